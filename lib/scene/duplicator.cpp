/*
 * Clones a tree of owned components depth first and re-links references that pointed inside the
 * source tree. A clone enters the source-to-clone map before its fields are copied and its
 * children are cloned, so references to it can be redirected from then on; references whose target
 * has no clone yet wait in a list that is retried at every new map entry. Parents without a clone
 * wait in a second map, which is worked through at the end of the run. The maps outlive a
 * successful run, so a later run can link to clones made earlier, while a run that throws puts
 * them back.
 */
#include "lib/scene/duplicator.h"

#include <algorithm>
#include <utility>

#include "framework/core/fmx_object.h"
#include "framework/core/log.h"
#include "framework/scene3d/materials.h"
#include "framework/scene3d/objects3d.h"
#include "lib/scene/control.h"

namespace vantrel {

namespace {

using TObjectPairs = std::vector<std::pair<TObject*, TObject*>>;

TObjectPairs Snapshot(const TVantrelDuplicator::TObjectMap& AMap)
{
    TObjectPairs pairs;
    for (const auto& pair : AMap) pairs.emplace_back(pair.Key, pair.Value);
    return pairs;
}

// The map is cleared first because adding a key that is still present would raise the duplicate
// error.
void Restore(TVantrelDuplicator::TObjectMap& AMap, const TObjectPairs& APairs)
{
    AMap.Clear();
    for (const auto& [key, value] : APairs) AMap.Add(key, value);
}

} // namespace

TVantrelDuplicator::TVantrelDuplicator()
{
    // Assigning another handler to the public event replaces this one; the DoDuplicate hooks then
    // run only if the new handler calls them.
    OnDuplicate = TOnVantrelDuplicate::Of<&TVantrelDuplicator::BuiltInOnDuplicate>(this);
}

TVantrelDuplicator::~TVantrelDuplicator() = default;

TComponent* TVantrelDuplicator::Duplicate(TComponent* AObj, TComponent* AOwner, TDuplicationFlags AFlags)
{
    // The class stays in the list after the run, so later runs of the same duplicator share
    // material sources too, with or without the flag.
    if (AFlags.Contains(TDuplicationFlag::dfIgnoreMaterials)) {
        fmx::TClass materials = fmx::TMaterialSource::ClassInfo();
        if (std::find(FIgnoreClasses.begin(), FIgnoreClasses.end(), materials) == FIgnoreClasses.end())
            FIgnoreClasses.push_back(materials);
    }
    // A refused duplication (a hook or a constructor raises) frees what it made and leaves the
    // maps as they were, so that no freed clone stays in them.
    const auto objectMap = Snapshot(FObjectMap);
    const auto resolveParent = Snapshot(FResolveParent);
    const std::vector<TVantrelLateResolveEntry> lateResolve = FLateResolve;
    // A mark instead of a reset: on failure only clones recorded after this point are freed.
    const size_t made = FMade.size();
    TComponent* clone = nullptr;
    try {
        clone = RawDuplicate(AObj, AOwner);
    } catch (...) {
        Restore(FObjectMap, objectMap);
        Restore(FResolveParent, resolveParent);
        FLateResolve = lateResolve;
        FreeMadeSince(made);
        throw;
    }
    // The run succeeded, so its clones are dropped from the list and a later failure cannot delete
    // them.
    FMade.resize(made);
    RunLateResolve();
    // Reports references still open. The entry itself stays pending, as a later run may clone its
    // target; clearing the callback before the call makes sure it is reported once only. The
    // explicit null is needed because a moved-from std::function has an unspecified value.
    for (auto& entry : FLateResolve) {
        if (!entry.OnUnresolved) continue;
        auto report = std::move(entry.OnUnresolved);
        entry.OnUnresolved = nullptr;
        report();
    }
    // Done last, when every parent inside the tree has its clone. A root whose parent lies outside
    // the copied tree and was never cloned ends in the warning: its parent is not set here and is
    // left to the caller.
    for (auto& pair : FResolveParent) {
        auto* cloneObject = dynamic_cast<fmx::TFmxObject*>(pair.Key);
        auto* parentClone = dynamic_cast<fmx::TFmxObject*>(FindClone(pair.Value));
        if (cloneObject && parentClone) {
            cloneObject->SetParent(parentClone);
        } else if (cloneObject) {
            fmx::Log.d("<WARNING> failed to resolve parent object - duplicated object not found for %s.%s",
                {cloneObject->ClassName(), cloneObject->Name()});
        }
    }
    return clone;
}

// Matches descendants as well: with TMaterialSource in the list, every class derived from it is
// ignored. A null class is not.
bool TVantrelDuplicator::ClassIgnored(fmx::TClass AClass) const
{
    if (!AClass) return false;
    return std::any_of(FIgnoreClasses.begin(), FIgnoreClasses.end(),
        [AClass](fmx::TClass ignored) { return AClass->InheritsFrom(ignored); });
}

bool TVantrelDuplicator::Ignored(const TObject* AObject) const
{
    return std::any_of(FIgnoreClasses.begin(), FIgnoreClasses.end(),
        [AObject](fmx::TClass ignored) { return AObject->InheritsFrom(ignored); });
}

// Waiting references are set at once. RawDuplicate calls this before CopyFields, so a setter may
// receive a clone that is constructed but not filled yet.
void TVantrelDuplicator::AddObjectMap(TObject* ASource, TObject* AClone)
{
    FObjectMap.Add(ASource, AClone);
    RunLateResolve();
}

void TVantrelDuplicator::AddLateResolve(
    TObject* ASource, std::function<void(TObject*)> AField, TObject* AClone, std::function<void()> AOnUnresolved)
{
    FLateResolve.push_back({ASource, std::move(AField), AClone, std::move(AOnUnresolved)});
}

void TVantrelDuplicator::RunLateResolve()
{
    size_t i = 0;
    // The index moves on only past entries that stay. When entry 1 of 0, 1, 2 is resolved and
    // erased, the old entry 2 slides to index 1 and is examined next.
    while (i < FLateResolve.size()) {
        TObject* clone = FindClone(FLateResolve[i].Source);
        if (!clone) {
            ++i;
            continue;
        }
        // Setting the field may clone nothing, but copy the entry out first all the same.
        auto entry = std::move(FLateResolve[i]);
        FLateResolve.erase(FLateResolve.begin() + static_cast<std::ptrdiff_t>(i));
        if (entry.Field) entry.Field(clone);
    }
}

TObject* TVantrelDuplicator::FindClone(TObject* ASource) const
{
    TObject* clone = nullptr;
    return ASource && FObjectMap.TryGetValue(ASource, clone) ? clone : nullptr;
}

// The order of steps matters: the map entry comes before the field copy, so that an object can
// refer to itself, and the parent is set before the children are cloned, so that they can walk up
// from their own parent.
TComponent* TVantrelDuplicator::RawDuplicate(TComponent* ASource, TComponent* AOwner)
{
    if (Ignored(ASource)) {
        // Mapped to itself, so that references in the clones keep pointing at the shared object.
        // The check is needed because the object can be met again and a second Add raises.
        if (!FObjectMap.ContainsKey(ASource)) AddObjectMap(ASource, ASource);
        fmx::Log.d("<WARNING> [RawDuplicate] Class ignored for duplication %s", {ASource->ClassName()});
        return ASource;
    }
    // Reached, for example, when the same source is passed to this duplicator twice: the second
    // call returns the first clone, and AOwner has no effect.
    if (auto* existing = dynamic_cast<TComponent*>(FindClone(ASource))) {
        fmx::Log.d(
            "<WARNING> [RawDuplicate] Component already duplicated %s.%s", {ASource->ClassName(), ASource->Name()});
        return existing;
    }
    // The clone is made from the source's registered class: a class that declares none would
    // come out as an ancestor.
    fmx::TClass cls = ASource->ClassType();
    if (!cls || cls->Name != ASource->ClassName() || !cls->Create)
        throw fmx::EInvalidOperation(fmx::Format("class %s cannot be duplicated", {ASource->ClassName()}));
    fmx::TObject* made = cls->Create(AOwner);
    auto* clone = dynamic_cast<TComponent*>(made);
    if (!clone) {
        delete made;
        throw fmx::EInvalidOperation(fmx::Format("class %s cannot be duplicated", {ASource->ClassName()}));
    }
    // Recorded before the steps that run class hooks, so that an exception from one of them still
    // gets this clone freed.
    FMade.push_back(clone);
    AddObjectMap(ASource, clone);
    CopyFields(clone, ASource);

    if (auto* source = dynamic_cast<fmx::TFmxObject*>(ASource); source && source->GetParent()) {
        auto* cloneObject = dynamic_cast<fmx::TFmxObject*>(clone);
        if (auto* parentClone = dynamic_cast<fmx::TFmxObject*>(FindClone(source->GetParent())))
            cloneObject->SetParent(parentClone);
        else
            FResolveParent.AddOrSetValue(clone, source->GetParent());
    }
    DuplicateChildren(ASource, clone);
    // Runs after the whole subtree is copied, so a child's hook comes before its owner's, and
    // siblings further on may not be cloned yet.
    OnDuplicate(ASource, clone, this);
    return clone;
}

void TVantrelDuplicator::FreeMadeSince(size_t AFirst)
{
    // Clones made under another clone go with it: only those whose owner was not made here are
    // freed, the latest first.
    std::vector<TComponent*> made(FMade.begin() + static_cast<std::ptrdiff_t>(AFirst), FMade.end());
    FMade.resize(AFirst);
    std::vector<TComponent*> roots;
    // Climbs the owner chain until it meets another clone of this run or the end. If A and C have
    // an outside owner and B is owned by A, the roots are A and C; C is deleted first, then A,
    // which takes B along.
    for (TComponent* clone : made) {
        TComponent* owner = clone->Owner();
        while (owner && std::find(made.begin(), made.end(), owner) == made.end()) owner = owner->Owner();
        if (!owner) roots.push_back(clone);
    }
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) delete *it;
}

void TVantrelDuplicator::DuplicateChildren(TComponent* ASource, TComponent* AClone)
{
    // Snapshot: the walk must not see components that cloning adds to the source's owner.
    std::vector<TComponent*> children;
    children.reserve(static_cast<size_t>(ASource->ComponentCount()));
    for (int i = 0; i < ASource->ComponentCount(); ++i) children.push_back(ASource->Components(i));
    auto* hooks = dynamic_cast<IDuplicateFields*>(AClone);
    for (TComponent* child : children) {
        // A sub-object the clone's constructor already made is mapped instead of cloned, or the
        // clone would hold two. Only its children are walked: neither CopyFields nor OnDuplicate
        // runs for it, so its own state has to be copied by the owner's hook.
        TComponent* counterpart = hooks ? hooks->GetOwnedCounterpart(child, ASource) : nullptr;
        if (counterpart && counterpart != child) {
            if (!FObjectMap.ContainsKey(child)) {
                AddObjectMap(child, counterpart);
                DuplicateChildren(child, counterpart);
            } else {
                fmx::Log.d("<WARNING> [DuplicateChildren] Child component already duplicated %s.%s",
                    {child->ClassName(), child->Name()});
            }
            continue;
        }
        RawDuplicate(child, AClone);
    }
}

void TVantrelDuplicator::CopyFields(TComponent* AClone, TComponent* ASource)
{
    AClone->SetTag(ASource->Tag());
    if (!ASource->Name().empty()) {
        try {
            AClone->SetName(ASource->Name());
        } catch (const fmx::EComponentError&) {
            // The name is taken in the new owner: the clone stays unnamed.
        }
    }
    // A class with this interface is in full charge: its override must see to the 3D state as
    // well, through the inherited copy or CopyControl3DFields. Without it, a component that is no
    // TControl3D gets just its tag and name.
    if (auto* hooks = dynamic_cast<IDuplicateFields*>(AClone))
        hooks->CopyFieldsFrom(ASource, this);
    else
        CopyControl3DFields(AClone, ASource);
}

void TVantrelDuplicator::CopyControl3DFields(TComponent* AClone, TComponent* ASource)
{
    auto* clone = dynamic_cast<fmx::TControl3D*>(AClone);
    auto* source = dynamic_cast<fmx::TControl3D*>(ASource);
    if (!clone || !source) return;
    clone->Position().SetPointNoChange(source->Position().GetPoint());
    clone->Scale().SetPointNoChange(source->Scale().GetPoint());
    clone->RotationAngle().SetPointNoChange(source->RotationAngle().GetPoint());
    clone->SetQuaternionNoChange(source->Quaternion());
    clone->SavedRotationAngle = source->SavedRotationAngle;
    // The matrix is copied as it stands instead of being worked out from the position, scale and
    // rotation set above.
    clone->SetLocalMatrixNoRepaint(source->GetLocalMatrix());
    clone->SetSize(source->GetWidth(), source->GetHeight(), source->GetDepth());
    clone->SetVisible(source->GetVisible());
    clone->SetOpacity(source->GetOpacity());
    clone->SetProjection(source->GetProjection());
    clone->HitTest = source->HitTest;
    clone->ZWrite = source->ZWrite;
    clone->TwoSide = source->TwoSide;
    clone->Opaque = source->Opaque;
    clone->Locked = source->Locked;
    clone->VisibleContextMenu = source->VisibleContextMenu;
    clone->Cursor = source->Cursor;
    clone->DragMode = source->DragMode;
    // A handler whose target is not cloned yet leaves a late entry holding the address of this
    // event field, so the clone must outlive the entry.
    CopyHandler(clone, clone->OnMouseDown, source->OnMouseDown);
    CopyHandler(clone, clone->OnMouseUp, source->OnMouseUp);
    CopyHandler(clone, clone->OnMouseMove, source->OnMouseMove);
    CopyHandler(clone, clone->OnMouseWheel, source->OnMouseWheel);
    CopyHandler(clone, clone->OnRender, source->OnRender);
}

void TVantrelDuplicator::BuiltInOnDuplicate(TComponent* ASource, TComponent* AClone, TVantrelDuplicator* ADuplicator)
{
    if (auto* hook = dynamic_cast<IDuplicatable*>(AClone)) hook->DoDuplicate(ASource, ADuplicator);
}

// A derived class is no match. The name is compared too, because a class that registers none of
// its own reports its ancestor's class type.
TComponent* FindComponentByExactClass(TComponent* AComponent, fmx::TClass AClass)
{
    if (!AComponent) return nullptr;
    if (AComponent->ClassType() == AClass && AComponent->ClassName() == AClass->Name) return AComponent;
    for (int i = 0; i < AComponent->ComponentCount(); ++i)
        if (TComponent* found = FindComponentByExactClass(AComponent->Components(i), AClass)) return found;
    return nullptr;
}

} // namespace vantrel
