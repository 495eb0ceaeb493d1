/*
 * Keeps a registry of named controls in each parent and gives controls unique component names,
 * deep searches, duplication and their render states; free functions walk the component tree, set
 * local matrices and turn small records into text and back. SetQualifiedName enters a control in
 * its parent's registry, while a change of parent or the control's destruction takes it out. The
 * control searches follow these registries and miss whatever was not registered, whereas the
 * FindComponent functions follow ownership or parents. In duplication CopyFieldsFrom copies plain
 * fields and DoDuplicate rebuilds the registry from the clones. Each Read/Write pair shares one
 * bracketed, comma-separated format.
 */
#include "lib/scene/control.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "framework/core/guid.h"
#include "framework/core/log.h"
#include "framework/core/numbers.h"
#include "lib/context/context.h"
#include "lib/context/context_types.h"
#include "lib/scene/duplicator.h"
#include "lib/utils/geometry.h"
#include "lib/utils/math.h"

namespace vantrel {

using fmx::Format;

namespace {

bool IsGloballyUnique(const std::string& AName)
{
    // The hook is loaded once, so the pointer tested is the pointer called. When set, it decides
    // alone and the global lookup is not consulted.
    if (auto proc = fmx::IsUniqueGlobalComponentNameProc.load()) return proc(AName);
    return fmx::FindGlobalComponent(AName) == nullptr;
}

// A name has to be free both globally and among the owner's components; without an owner only the
// global test counts.
bool NamePasses(TComponent* AComponent, const std::string& AName)
{
    return IsGloballyUnique(AName) && !(AComponent->Owner() && AComponent->Owner()->FindComponent(AName));
}

// Builds the class name without its leading T, an underscore and the lowercase digits of a new
// GUID, so a TVantrelCamera gets "VantrelCamera_" followed by the digits. Braces and dashes are
// dropped.
std::string GeneratedName(const TComponent* AComponent)
{
    std::string cls = AComponent->ClassName();
    if (!cls.empty() && cls[0] == 'T') cls.erase(0, 1);
    std::string guid = fmx::TGUID::NewGuid().ToString();
    std::string hex;
    for (char c : guid)
        if (c != '{' && c != '}' && c != '-') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return cls + "_" + hex;
}

} // namespace

// ---------------------------------------------------------------- TVantrelControl

TVantrelControl::TVantrelControl(TComponent* AOwner) : fmx::TControl3D(AOwner) { Opaque = true; }

TVantrelControl::~TVantrelControl()
{
    // Children go with their parent; each one leaves this registry and its owner as it goes.
    while (ChildrenCount() > 0) {
        TFmxObject* child = GetChild(ChildrenCount() - 1);
        // Detaching comes before the delete, while the child is still a complete object: its
        // SetParent override can then remove it from this registry, and its own destructor no
        // longer finds a parent to call back.
        child->SetParent(nullptr);
        delete child;
    }
    if (auto* parent = dynamic_cast<TVantrelControl*>(GetParent())) parent->RemoveControl(this);
    // What is left in the registry are controls that are not children. They live on, so they must
    // stop notifying an object that is about to vanish.
    for (auto& entry : FControls) entry.Value->RemoveFreeNotification(this);
    FControls.Clear();
}

// A taken name is replaced by a generated one instead of being refused, so callers must read
// Name() afterwards rather than assume they got what they asked for. An empty name skips the
// check.
void TVantrelControl::SetName(const std::string& ANewName)
{
    if (ANewName == Name()) return;
    std::string name = ANewName;
    if (!ANewName.empty() && !NamePasses(this, ANewName)) {
        // Each attempt uses a new GUID. If all 11 candidates are taken, the requested name goes to
        // the inherited setter unchanged.
        for (int attempt = 0; attempt < 11; ++attempt) {
            std::string candidate = GeneratedName(this);
            if (NamePasses(this, candidate)) {
                name = candidate;
                break;
            }
        }
    }
    fmx::TControl3D::SetName(name);
}

// Leaving the old parent also loses the key held there, and this method does not carry it over to
// the new parent; MoveControlTo does that.
void TVantrelControl::SetParent(TFmxObject* AParent)
{
    if (AParent == GetParent()) return;
    // The old parent's registry must not keep a control that now lives elsewhere.
    if (auto* old = dynamic_cast<TVantrelControl*>(GetParent())) old->RemoveControl(this);
    fmx::TControl3D::SetParent(AParent);
    // Runs after the inherited call, so the hook already sees the new parent through GetParent().
    ParentChangedHook(AParent);
}

// The control is registered only if its parent is already a TVantrelControl at this moment;
// otherwise the name is just stored. Set the parent first.
void TVantrelControl::SetQualifiedName(const std::string& AValue)
{
    FQualifiedName = AValue;
    if (auto* parent = dynamic_cast<TVantrelControl*>(GetParent())) parent->AddControl(FQualifiedName, this);
}

void TVantrelControl::Notification(TComponent* AComponent, fmx::TOperation AOperation)
{
    fmx::TControl3D::Notification(AComponent, AOperation);
    if (AOperation == fmx::opRemove)
        if (auto* control = dynamic_cast<TVantrelControl*>(AComponent)) RemoveControl(control);
}

// Reverse lookup by a linear scan. An empty result means "not registered", which MoveControlTo
// relies on; a control held under several keys yields the first one met.
std::string TVantrelControl::GetControlName(TVantrelControl* AControl) const
{
    for (const auto& entry : FControls)
        if (entry.Value == AControl) return entry.Key;
    return {};
}

void TVantrelControl::AddControl(const std::string& AName, TVantrelControl* AControl)
{
    // Tested before anything changes, so a duplicate name raises and leaves the registry as it
    // was.
    if (FControls.ContainsKey(AName))
        throw fmx::Exception(Format("control \"%s\" already exists in %s", {AName, FQualifiedName}));
    FControls.Add(AName, AControl);
    // Registered controls are not owned: the registry hears when one is freed.
    if (AControl) AControl->FreeNotification(this);
}

void TVantrelControl::RemoveControl(const std::string& AName) { FControls.Remove(AName); }

void TVantrelControl::RemoveControl(TVantrelControl* AControl)
{
    // Keys are collected first because removing entries would disturb the running iteration. One
    // control may be held under several names, and all of them go.
    std::vector<std::string> keys;
    for (const auto& entry : FControls)
        if (entry.Value == AControl) keys.push_back(entry.Key);
    for (const auto& key : keys) FControls.Remove(key);
}

// Hands over registration, ownership and parent, in that order. The name must be free in
// ANewOwner, since AddControl raises on a duplicate. An unregistered control is moved without
// being registered.
void TVantrelControl::MoveControlTo(TVantrelControl* AControl, TVantrelControl* ANewOwner)
{
    if (!AControl || !ANewOwner) return;
    const std::string name = GetControlName(AControl);
    if (!name.empty()) {
        RemoveControl(name);
        ANewOwner->AddControl(name, AControl);
    }
    ANewOwner->InsertComponent(AControl);
    // Re-parenting would drop the key just added to the new owner when it is the old parent.
    if (AControl->GetParent() != ANewOwner) {
        const bool registered = !name.empty();
        AControl->SetParent(ANewOwner);
        if (registered && !ANewOwner->FControls.ContainsKey(name)) ANewOwner->AddControl(name, AControl);
    }
}

// Looks at this registry before going down, so a key here wins over the same key deeper. The
// control itself is not tested, only what is registered below it.
TComponent* TVantrelControl::FindControlByDeepSearch(const std::string& AName)
{
    if (AName.empty()) return nullptr;
    if (auto* hit = FControls.Find(AName)) return *hit;
    for (auto& entry : FControls)
        if (TComponent* found = entry.Value->FindControlByDeepSearch(AName)) return found;
    return nullptr;
}

// Compares definitions by pointer and, unlike the search by name, tests this control first. Clones
// share their source's definition, so the first match in walk order is returned.
TComponent* TVantrelControl::FindControlByDefDeepSearch(const TCustomDef* ADef)
{
    // Without this test a null argument would match the first control that has no definition.
    if (!ADef) return nullptr;
    if (ADef == FDef) return this;
    for (auto& entry : FControls)
        if (TComponent* found = entry.Value->FindControlByDefDeepSearch(ADef)) return found;
    return nullptr;
}

// Collects every match instead of stopping at the first. The stored flag tells how it matched:
// false for the registry key, true for the referenced name.
void TVantrelControl::FindControlsByDeepSearch(const std::string& AName, fmx::TDictionary<TComponent*, bool>* AResult)
{
    if (AName.empty()) return;
    if (!AResult) throw fmx::Exception("result list not assigned");
    for (auto& entry : FControls) {
        if (entry.Key == AName)
            AResult->Add(entry.Value, false);
        else if (auto* mesh = dynamic_cast<IReferencedName*>(entry.Value); mesh && mesh->GetReferencedName() == AName)
            AResult->Add(entry.Value, true);
        // Goes down below matching controls as well, since a match can contain further ones.
        entry.Value->FindControlsByDeepSearch(AName, AResult);
    }
}

TBoundingBox TVantrelControl::GetAbsoluteBoundingBox()
{
    return TransformBoundingBox(GetBoundingBox(), GetAbsoluteMatrix());
}

void TVantrelControl::DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator)
{
    auto* source = dynamic_cast<TVantrelControl*>(ASource);
    if (!source || !ADuplicator) return;
    for (auto& entry : source->FControls) {
        // Copied because the lambdas below may run after this loop, when the entry reference is no
        // longer valid.
        const std::string key = entry.Key;
        // Skips a key that is already present, because the clone may have been registered on
        // another path and AddControl would raise.
        auto add = [this, key](fmx::TObject* clone) {
            if (auto* control = dynamic_cast<TVantrelControl*>(clone); control && !FControls.ContainsKey(key))
                AddControl(key, control);
        };
        // A control cloned later in the walk (a sibling's child) is registered when its clone
        // exists; the warning is for one that never gets one.
        if (fmx::TObject* clone = ADuplicator->FindClone(entry.Value))
            add(clone);
        else
            ADuplicator->AddLateResolve(entry.Value, add, this, [key] {
                fmx::Log.d("<WARNING> TVantrelControl.DoDuplicate - cannot find duplicated control %s", {key});
            });
    }
}

void TVantrelControl::CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator)
{
    // The general 3D fields are copied from any source; the ones below need a TVantrelControl.
    ADuplicator->CopyControl3DFields(this, ASource);
    auto* source = dynamic_cast<TVantrelControl*>(ASource);
    if (!source) return;
    FQualifiedName = source->FQualifiedName; // the registry is rebuilt by DoDuplicate
    FDef = source->FDef;                     // shared with the source
    FFrustumCullingCheck = source->FFrustumCullingCheck;
}

// Runs a duplicator that lives only for this call, with the flag to ignore materials. A request
// for a proxy raises before any work starts.
TComponent* TVantrelControl::Duplicate(TComponent* AOwner, bool AAsProxy)
{
    if (AAsProxy) throw fmx::EInvalidOperation("proxy objects are not supported");
    TVantrelDuplicator duplicator;
    return duplicator.Duplicate(this, AOwner, {TDuplicationFlag::dfIgnoreMaterials});
}

// Deletes the owned components except those of the given classes or their descendants. An empty
// list keeps none.
void TVantrelControl::DestroyComponentsButIgnoreClass(std::initializer_list<fmx::TClass> AClasses)
{
    int i = 0;
    while (i < ComponentCount()) {
        TComponent* component = Components(i);
        const bool keep = std::any_of(
            AClasses.begin(), AClasses.end(), [component](fmx::TClass cls) { return component->InheritsFrom(cls); });
        // The index moves only past a kept component, because a deleted one leaves the list and
        // the next slides into its place. With keep, B, C the index stops at 1 while B and then C
        // are deleted there.
        if (keep)
            ++i;
        else
            delete component;
    }
}

void TVantrelControl::Render(fmx::TContext3D& AContext)
{
    // A non-opaque control still tests depth but does not write it, so that it does not hide
    // things drawn behind it later. The states are set before the inherited Render, and only on a
    // TVantrelContext.
    if (!Opaque && ZWrite)
        if (auto* context = dynamic_cast<TVantrelContext*>(&AContext))
            context->SetContextStates(fmx::TContextStates{
                fmx::TContextState::csZTestOn, fmx::TContextState::csZWriteOff, fmx::TContextState::csAllFace});
    fmx::TControl3D::Render(AContext);
}

// ---------------------------------------------------------------- component tree

namespace {

// Depth-first walk over owned components, not over children by parent. The start component is
// tested first, and the first hit ends the walk.
template <class Pred> TComponent* DeepSearch(TComponent* AComponent, const Pred& APred)
{
    if (!AComponent) return nullptr;
    if (APred(AComponent)) return AComponent;
    for (int i = 0; i < AComponent->ComponentCount(); ++i)
        if (TComponent* found = DeepSearch(AComponent->Components(i), APred)) return found;
    return nullptr;
}

} // namespace

// An empty name is not rejected: it matches the first component without a name.
TComponent* FindComponentDeepSearch(TComponent* AComponent, std::string_view AName)
{
    return DeepSearch(AComponent, [AName](TComponent* c) { return c->Name() == AName; });
}

TComponent* FindComponentDeepSearchByClass(TComponent* AComponent, fmx::TClass AClass)
{
    return DeepSearch(AComponent, [AClass](TComponent* c) { return c->InheritsFrom(AClass); });
}

// An empty callback finds nothing instead of being called.
TComponent* FindComponentDeepSearchByFilter(TComponent* AComponent, const TComponentSearchFunc& ACallback)
{
    if (!ACallback) return nullptr;
    return DeepSearch(AComponent, ACallback);
}

// Appends to AReturn without clearing it, an owner before the components it owns.
void FindAllComponentsByClass(TComponent* AComponent, fmx::TClass AClass, std::vector<TComponent*>& AReturn)
{
    if (!AComponent) return;
    if (AComponent->InheritsFrom(AClass)) AReturn.push_back(AComponent);
    for (int i = 0; i < AComponent->ComponentCount(); ++i)
        FindAllComponentsByClass(AComponent->Components(i), AClass, AReturn);
}

// Returns the text and writes no log itself. The indent doubles per level: starting with two
// spaces the levels get 2, 4 and 8, while an empty indent keeps all lines flush left.
std::string LogComponentHierarchy(TComponent* AComponent, const std::string& AIndent)
{
    if (!AComponent) return {};
    std::string out = AIndent + Format("%s (%s)", {AComponent->Name(), AComponent->ClassName()}) + "\r\n";
    for (int i = 0; i < AComponent->ComponentCount(); ++i)
        out += LogComponentHierarchy(AComponent->Components(i), AIndent + AIndent);
    return out;
}

void EnableDesigning(TComponent* AComponent)
{
    if (AComponent) AComponent->SetDesigning(true);
}

void DisableDesigning(TComponent* AComponent)
{
    if (AComponent) AComponent->SetDesigning(false);
}

// AObject itself is not tested. The owner serves as the starting point only when there is no
// parent, and from there the walk follows parents alone.
TFmxObject* FindComponentUpwards(TFmxObject* AObject, fmx::TClass AClass)
{
    if (!AObject || !AClass) return nullptr;
    TFmxObject* start = AObject->GetParent();
    if (!start) start = dynamic_cast<TFmxObject*>(AObject->Owner());
    for (TFmxObject* o = start; o; o = o->GetParent())
        if (o->InheritsFrom(AClass)) return o;
    return nullptr;
}

// The name is looked up as a class name; an unknown class gives null.
TFmxObject* FindComponentUpwards(TFmxObject* AObject, std::string_view AQualifiedName)
{
    fmx::TClass cls = fmx::FindClassByName(AQualifiedName);
    return cls ? FindComponentUpwards(AObject, cls) : nullptr;
}

namespace {

// Recognises a viewport by the interface it implements, not by its class, so any object with
// IVantrelViewportInput counts.
bool IsViewport(const TFmxObject* AObject) { return dynamic_cast<const IVantrelViewportInput*>(AObject) != nullptr; }

} // namespace

// Accepts any component: one that is not a TFmxObject has no parent here, so the search starts at
// its owner.
TFmxObject* FindViewport(TComponent* AObject)
{
    if (!AObject) return nullptr;
    auto* object = dynamic_cast<TFmxObject*>(AObject);
    TFmxObject* start = object ? object->GetParent() : nullptr;
    if (!start) start = dynamic_cast<TFmxObject*>(AObject->Owner());
    for (TFmxObject* o = start; o; o = o->GetParent())
        if (IsViewport(o)) return o;
    return nullptr;
}

// Climbs parents, not owners, despite the name. An object without a parent gives null, not itself.
TFmxObject* FindTopOwner(TFmxObject* AObject)
{
    if (!AObject || !AObject->GetParent()) return nullptr;
    TFmxObject* top = AObject->GetParent();
    while (top->GetParent()) top = top->GetParent();
    return top;
}

// Follows parents only; without a parent the result is null, where FindComponentUpwards would try
// the owner.
TFmxObject* FindParentOfClass(TFmxObject* AObject, fmx::TClass AClass)
{
    if (!AObject || !AClass) return nullptr;
    for (TFmxObject* o = AObject->GetParent(); o; o = o->GetParent())
        if (o->InheritsFrom(AClass)) return o;
    return nullptr;
}

// The parents-only counterpart of FindViewport, with no step to the owner.
TFmxObject* FindParentViewport(TFmxObject* AObject)
{
    if (!AObject) return nullptr;
    for (TFmxObject* o = AObject->GetParent(); o; o = o->GetParent())
        if (IsViewport(o)) return o;
    return nullptr;
}

// ---------------------------------------------------------------- local matrices

void RebuildLocalMatrix(fmx::TControl3D* AControl)
{
    if (AControl) AControl->RebuildLocalMatrix();
}

// Stores AMatrix whole, whatever the flags say; they only choose which separate parts are updated
// to agree with it. A control that is still loading is left untouched.
void SetLocalMatrixDecomposed(
    fmx::TControl3D* AControl, const TMatrix3D& AMatrix, bool APosition, bool AScale, bool ARotation, bool ARepaint)
{
    if (!AControl || AControl->IsLoading()) return;
    if (APosition) AControl->Position().SetPointNoChange(GetMatrixTranslation(AMatrix));
    if (AScale) AControl->Scale().SetPointNoChange(GetMatrixScale(AMatrix));
    // Without ARotation these defaults are stored, so the rotation parts are reset, whereas
    // position and scale keep their old values when their flags are off.
    fmx::TQuaternion3D rotation = fmx::TQuaternion3D::Identity();
    TPoint3D angles(0, 0, 0);
    if (ARotation) {
        rotation = GetMatrixRotation(AMatrix);
        angles = QuaternionToRotationAngles(rotation);
    }
    AControl->RotationAngle().SetPointNoChange(angles);
    AControl->SavedRotationAngle = TPoint3D(0, 0, 0);
    // The quaternion and the matrix are stored without rebuilding from the parts.
    AControl->SetQuaternionNoChange(rotation);
    AControl->SetLocalMatrixNoRepaint(AMatrix);
    if (ARepaint) AControl->Repaint();
}

// ---------------------------------------------------------------- record text forms

namespace {

// Invariant settings keep the comma out of numbers. It separates the parts, so a decimal comma
// would split one number into two.
const fmx::TFormatSettings& Inv() { return fmx::TFormatSettings::Invariant(); }

std::string F(float AValue) { return fmx::FloatToStr(static_cast<double>(AValue), Inv()); }

// Splits at ",()" (the part before the first delimiter is dropped) and hands each part to
// AStore until one does not parse (AStore returns False).
template <class Store> void ReadParts(std::string_view AText, size_t ACount, const Store& AStore)
{
    // The parts are views into AText, valid only as long as that text. "(1,2,3)" yields "1", "2",
    // "3" and an empty part after the closing bracket, while "1,2" yields just "2".
    std::vector<std::string_view> parts;
    // npos means that no delimiter has been seen yet.
    size_t start = std::string_view::npos;
    // Runs one position past the end so that the end of the text closes the last part.
    for (size_t i = 0; i <= AText.size(); ++i) {
        const bool delim = i == AText.size() || AText[i] == ',' || AText[i] == '(' || AText[i] == ')';
        if (!delim) continue;
        if (start != std::string_view::npos) parts.push_back(AText.substr(start, i - start));
        start = i + 1;
    }
    // Values stored before a failure stay: "(1,x,3)" sets the first component and leaves the other
    // two as they were. Parts beyond ACount are ignored, which also drops the empty one at the
    // end.
    for (size_t i = 0; i < parts.size() && i < ACount; ++i)
        if (!AStore(i, parts[i])) return;
}

// ReadParts for float components: AStore takes the index and the number.
template <class Store> void ReadFloats(std::string_view AText, size_t ACount, const Store& AStore)
{
    ReadParts(AText, ACount, [&](size_t i, std::string_view part) {
        double v = 0;
        if (!fmx::TryStrToFloat(part, v, Inv())) return false;
        AStore(i, v);
        return true;
    });
}

// The opening bracket is required, since ReadParts discards whatever precedes the first delimiter.
std::string Join(std::initializer_list<std::string> AParts)
{
    std::string out = "(";
    bool first = true;
    for (const auto& p : AParts) {
        if (!first) out += ',';
        out += p;
        first = false;
    }
    return out + ")";
}

} // namespace

void ReadPointField(std::string_view AText, fmx::TPoint& AValue)
{
    ReadParts(AText, 2, [&](size_t i, std::string_view part) {
        int32_t v = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        // The whole part must be an integer that fits 32 bits. "4.5" stops at the point and is
        // refused, so "(3,4.5)" sets X to 3 and keeps Y.
        if (ec != std::errc() || end != part.data() + part.size()) return false;
        (i == 0 ? AValue.X : AValue.Y) = v;
        return true;
    });
}

std::string WritePointField(const fmx::TPoint& AValue)
{
    return Join({std::to_string(AValue.X), std::to_string(AValue.Y)});
}

void ReadPointFField(std::string_view AText, fmx::TPointF& AValue)
{
    ReadFloats(AText, 2, [&](size_t i, double v) { (i == 0 ? AValue.X : AValue.Y) = static_cast<float>(v); });
}

std::string WritePointFField(const fmx::TPointF& AValue) { return Join({F(AValue.X), F(AValue.Y)}); }

void ReadPoint3DField(std::string_view AText, fmx::TPoint3D& AValue)
{
    // The order of these pointers is the text format and has to match the writer; the same holds
    // for the other readers below.
    float* c[] = {&AValue.X, &AValue.Y, &AValue.Z};
    ReadFloats(AText, 3, [&](size_t i, double v) { *c[i] = static_cast<float>(v); });
}

std::string WritePoint3DField(const fmx::TPoint3D& AValue) { return Join({F(AValue.X), F(AValue.Y), F(AValue.Z)}); }

void ReadSize3DField(std::string_view AText, TSize3D& AValue)
{
    Integer* c[] = {&AValue.Width, &AValue.Height, &AValue.Depth};
    // Sizes are parsed as floating point and rounded with halves away from zero: 2.5 becomes 3 and
    // -2.5 becomes -3.
    ReadFloats(AText, 3, [&](size_t i, double v) { *c[i] = static_cast<Integer>(std::lround(v)); });
}

std::string WriteSize3DField(const TSize3D& AValue)
{
    // The integers pass through float, which holds whole numbers exactly up to 16777216.
    return Join({F(static_cast<float>(AValue.Width)), F(static_cast<float>(AValue.Height)),
        F(static_cast<float>(AValue.Depth))});
}

// Given only three components, as in "(1,2,3)", W keeps the value it had, because the empty fourth
// part does not parse.
void ReadVector3DField(std::string_view AText, fmx::TVector3D& AValue)
{
    float* c[] = {&AValue.X, &AValue.Y, &AValue.Z, &AValue.W};
    ReadFloats(AText, 4, [&](size_t i, double v) { *c[i] = static_cast<float>(v); });
}

std::string WriteVector3DField(const fmx::TVector3D& AValue)
{
    return Join({F(AValue.X), F(AValue.Y), F(AValue.Z), F(AValue.W)});
}

void ReadQuaternionField(std::string_view AText, fmx::TQuaternion3D& AValue)
{
    // The real part comes last, so the identity rotation reads "(0,0,0,1)". The values are stored
    // as read, without normalising.
    float* c[] = {&AValue.ImagPart.X, &AValue.ImagPart.Y, &AValue.ImagPart.Z, &AValue.RealPart};
    ReadFloats(AText, 4, [&](size_t i, double v) { *c[i] = static_cast<float>(v); });
}

std::string WriteQuaternionField(const fmx::TQuaternion3D& AValue)
{
    return Join({F(AValue.ImagPart.X), F(AValue.ImagPart.Y), F(AValue.ImagPart.Z), F(AValue.RealPart)});
}

void ReadAlphaColorFField(std::string_view AText, fmx::TAlphaColorF& AValue)
{
    // Alpha is the fourth component in the text, after red, green and blue.
    float* c[] = {&AValue.R, &AValue.G, &AValue.B, &AValue.A};
    ReadFloats(AText, 4, [&](size_t i, double v) { *c[i] = static_cast<float>(v); });
}

std::string WriteAlphaColorFField(const fmx::TAlphaColorF& AValue)
{
    return Join({F(AValue.R), F(AValue.G), F(AValue.B), F(AValue.A)});
}

void ReadPlaneFField(std::string_view AText, TPlaneF& AValue)
{
    // The three normal components come first and D last, as WritePlaneFField writes them.
    float* c[] = {&AValue.NX, &AValue.NY, &AValue.NZ, &AValue.D};
    ReadFloats(AText, 4, [&](size_t i, double v) { *c[i] = static_cast<float>(v); });
}

std::string WritePlaneFField(const TPlaneF& AValue)
{
    return Join({F(AValue.NX), F(AValue.NY), F(AValue.NZ), F(AValue.D)});
}

} // namespace vantrel
