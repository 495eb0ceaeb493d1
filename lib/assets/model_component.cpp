/*
 * Builds a tree of controls from a model definition and tears it down again. Load requests for
 * files, streams and ready definitions meet in BuildFromLoaded, which takes over the loader's
 * result, calls LoadFromDefinition, bakes animations on request and offers the definition to the
 * request's asset. Content named by Source comes either through a package of the assets manager
 * or, without a package name, from embedded data that is written after the first read of the file.
 * The definition must be released before the controls built from it are deleted, an order that
 * Clear and the destructor both keep.
 */
#include "lib/assets/model_component.h"

#include "framework/core/filer.h"
#include "framework/core/log.h"
#include "framework/core/rtti.h"
#include "framework/core/sysutils.h"
#include "framework/ui/dialogs.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/loader.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"
#include "lib/defs/skeleton_def.h"
#include "lib/formats/v3d/v3d_exporter.h"
#include "lib/materials/default_material.h"
#include "lib/scene/armature.h"
#include "lib/scene/camera.h"
#include "lib/scene/duplicator.h"
#include "lib/scene/light.h"

namespace vantrel {

using fmx::TValue;

namespace {

// Opaque, with alpha in the top byte; a new wireframe material has this colour until a definition
// supplies another.
constexpr fmx::TAlphaColor Yellow = 0xFFFFFF00;

// Walks the visual children at every depth. A child that is no TVantrelControl is still descended
// into, as controls may sit below it. AObject's own link is left alone, and ReleaseDef drops that
// one last.
void ClearDefLinks(fmx::TFmxObject* AObject)
{
    for (fmx::TFmxObject* child : AObject->Children()) {
        if (auto* control = dynamic_cast<TVantrelControl*>(child)) control->SetDef(nullptr);
        ClearDefLinks(child);
    }
}

// Visits a mesh before its sub-meshes, depth first. VisitMeshes starts with the model itself, so
// the model's own mesh definition and data come first.
void VisitMesh(TVantrelMesh* AMesh, const IAnimationBakeModel::TMeshVisitor& AVisit)
{
    AVisit(AMesh->MeshDef(), AMesh->GetMeshData());
    for (TVantrelMesh* sub : AMesh->Meshes()) VisitMesh(sub, AVisit);
}

// Gives zero the flags type, so that calls to Create pick the form taking caching flags and not
// the one that takes an extension in the same place.
TAnimationCachingFlags NoCaching() { return 0; }

// The hook sits in a function-local static, which is constructed on first use, so it can be set
// before this unit's own globals are initialised.
TModelLoadWindow& LoadWindow()
{
    static TModelLoadWindow window;
    return window;
}

// SetSource passes a callback that captures its locals by reference and reads the outcome straight
// afterwards. A window hook therefore has to run ALoad to its end before it returns.
void RunInModelLoadWindow(const std::string& ATitle, const std::function<void()>& ALoad)
{
    if (const TModelLoadWindow& window = LoadWindow())
        window(ATitle, ALoad);
    else
        ALoad();
}

// The texture cache stays with the embedded data when the definition goes (Clear, a new
// Source): entries that borrow the definition's bitmaps get copies of their own first.
void OwnCachedBitmaps(std::unique_ptr<TVantrelBitmapCache>& ACache)
{
    if (!ACache) return;
    bool borrowed = false;
    // One borrowed entry is enough to rebuild the whole cache: with five entries of which one only
    // refers to its bitmap, all five are entered anew below.
    for (int i = 0; i < ACache->Count(); ++i) borrowed = borrowed || ACache->Items(i)->IsOnlyRef();
    if (!borrowed) return;
    auto owned = std::make_unique<TVantrelBitmapCache>(nullptr);
    for (int i = 0; i < ACache->Count(); ++i) {
        const TVantrelBitmapCacheEntry* from = ACache->Items(i);
        TVantrelBitmapCacheEntry* to = owned->AddEntry();
        to->SetFilename(from->Filename());
        to->SetBitmap(from->Bitmap());
    }
    // The old cache is replaced only after every entry has been carried over, so an exception in
    // the loop leaves it as it was. Raw pointers to the old cache object are dead from here on.
    ACache = std::move(owned);
}

} // namespace

// An empty function switches back to loading without a window.
void SetModelLoadWindow(TModelLoadWindow AWindow) { LoadWindow() = std::move(AWindow); }

// ---------------------------------------------------------------- life

TVantrelModel::TVantrelModel(TComponent* AOwner) : TVantrelMesh(AOwner)
{
    CreateDefaults();
    HitTest = false;
}

TVantrelModel::~TVantrelModel()
{
    // The embedded data and texture cache go first, so ReleaseDef finds no cache and makes no
    // bitmap copies for a model that is going away. ReleaseDef itself must run here, while the
    // children still exist, because it has to cut their links to the definition.
    FBinaryData.reset();
    FTextureCache.reset();
    if (FAnimationManager) {
        TVantrelAnimationManager* manager = FAnimationManager;
        // The field is cleared before the delete, so nothing that runs during the manager's
        // destruction can reach it through the model.
        FAnimationManager = nullptr;
        delete manager;
    }
    FInterpolators.Clear();
    DestroyWireframeMaterial();
    ReleaseDef();
}

// Shared by the constructor and Clear. On a model in use it empties the existing manager and adds
// a wireframe material only if there is none.
void TVantrelModel::CreateDefaults()
{
    FInterpolators.Clear();
    CreateAnimationManager();
    CreateWireframeMaterial();
}

void TVantrelModel::CreateAnimationManager()
{
    // An existing manager is emptied, not replaced, so pointers to it stay valid across Clear,
    // which spares its class when it destroys owned components.
    if (FAnimationManager) {
        FAnimationManager->Clear();
        return;
    }
    FAnimationManager = new TVantrelAnimationManager(this);
    // Should the manager be freed from elsewhere, Notification resets the field; the other methods
    // test it for null before use.
    FAnimationManager->FreeNotification(this);
}

void TVantrelModel::CreateWireframeMaterial()
{
    // A material already present stays, whatever its kind. ApplyDefinitionProperties therefore
    // removes the old one before it asks for a colour material.
    if (FWireframeMat) return;
    // Created without an owner, so DestroyWireframeMaterial is what frees it.
    auto* source = new fmx::TColorMaterialSource(nullptr);
    source->SetColor(Yellow);
    FWireframeMat = source;
}

void TVantrelModel::DestroyWireframeMaterial()
{
    if (FWireframeMat) {
        fmx::TMaterialSource* m = FWireframeMat;
        FWireframeMat = nullptr;
        delete m;
    }
}

// The order is fixed: cached bitmaps are copied while the definition still has them, then the
// children let go of their parts of it, and only then does the model drop its hold, which may free
// the definition. Without a definition nothing happens.
void TVantrelModel::ReleaseDef()
{
    TCustomDef* def = Def();
    if (!def) return;
    OwnCachedBitmaps(FTextureCache);
    ClearDefLinks(this);
    // The model's hold goes; a definition that nothing else keeps or holds goes with it.
    SetDef(nullptr);
}

void TVantrelModel::Notification(TComponent* AComponent, fmx::TOperation AOperation)
{
    TVantrelMesh::Notification(AComponent, AOperation);
    if (AOperation != fmx::opRemove) return;
    if (AComponent == FWireframeMat) FWireframeMat = nullptr;
    if (AComponent == FAnimationManager) FAnimationManager = nullptr;
    for (auto it = FInterpolators.begin(); it != FInterpolators.end(); ++it)
        if (it->Value == AComponent) {
            // The key is copied because the original lies inside the entry being removed, and the
            // loop ends at once because the removal may invalidate the iterator.
            FInterpolators.Remove(std::string(it->Key));
            break;
        }
    // The cached package no longer goes by PackageName in the manager (renamed or gone): the
    // name and the cache are dropped.
    if (!FPackageName.empty() && FPackage && FAssetsManager && AComponent != FAssetsManager &&
        FAssetsManager->GetPackage(FPackageName) != FPackage) {
        FPackage = nullptr;
        FPackageName.clear();
    }
    // Losing the manager empties the model: SetAssetsManager(nullptr) unsubscribes, forgets the
    // manager and calls Clear. The package pointer is dropped beforehand so that nothing on that
    // path uses it.
    if (AComponent == FAssetsManager) {
        FPackage = nullptr;
        FPackageName.clear();
        SetAssetsManager(nullptr);
    }
}

// Removes everything built from a definition but keeps FSource, the package fields, the binary
// data and the texture cache. SetSource and LoadFromBinaryData rely on this, since they clear
// first and then load from those very members.
void TVantrelModel::Clear()
{
    ReleaseDef();
    if (FAnimationManager) FAnimationManager->Clear();
    FInterpolators.Clear();
    // Empties the list only; the meshes themselves are deleted as children or owned components
    // further down.
    FMeshes.clear();
    // The names are collected into a list of their own first, so the loop does not walk FControls
    // while RemoveControl works on it.
    for (const auto& name : std::vector<std::string>([this] {
             std::vector<std::string> keys;
             for (const auto& p : FControls) keys.push_back(p.Key);
             return keys;
         }()))
        RemoveControl(name);
    while (ChildrenCount() > 0) {
        fmx::TFmxObject* child = GetChild(ChildrenCount() - 1);
        // A child owned by the model or by nobody is deleted. One with another owner is merely
        // detached, because that owner will free it and a delete here would pull it away from its
        // owner.
        if (child->Owner() == this || !child->Owner())
            delete child;
        else
            child->SetParent(nullptr);
    }
    // Sweeps up owned components that were not visual children. The animation manager and
    // animations are spared, the manager so that CreateDefaults can reuse it.
    DestroyComponentsButIgnoreClass({TVantrelAnimationManager::ClassInfo(), TVantrelAnimation::ClassInfo()});
    // A default wireframe material is a child of the model and has just been deleted, with
    // Notification resetting FWireframeMat. This call then puts the yellow colour material in its
    // place.
    CreateDefaults();
}

// ---------------------------------------------------------------- definition

TModelDef* TVantrelModel::ModelDef() const { return dynamic_cast<TModelDef*>(Def()); }

TModelMetaDef* TVantrelModel::MetaData() const
{
    TModelDef* def = ModelDef();
    return def ? def->MetaData() : nullptr;
}

// Null is ignored, whereas a definition of any other type than TModelDef raises EInvalidCast
// before the model is changed.
void TVantrelModel::LoadFromDefinition(TCustomDef* ADef)
{
    if (!ADef) return;
    auto* def = dynamic_cast<TModelDef*>(ADef);
    if (!def) throw fmx::EInvalidCast("Invalid class typecast");
    LoadFromDefinition(def);
}

void TVantrelModel::LoadFromDefinition(TModelDef* ADef)
{
    if (!ADef) return;
    // A different definition clears the old content and is then held. Passing the one already held
    // skips both steps, so the hold is not taken twice.
    if (Def() != ADef) {
        // The objects built from the definition held so far go with it.
        if (Def()) Clear();
        SetDef(ADef);
    }
    // Names come from the definition only where the model has none, so names set by the caller
    // before loading survive.
    if (QualifiedName().empty()) SetQualifiedName(ADef->Id());
    if (Name().empty()) SetName(ADef->GetQualifiedComponentName());
    ADef->IncCopyCount();

    // Cameras and lights start out directly under the model and are noted here with their
    // definitions for the re-parenting pass that follows the armatures.
    std::vector<std::pair<fmx::TControl3D*, TTransformDef*>> placed;
    if (const TCameraDefList* cameras = ADef->Cameras())
        for (const auto& c : *cameras) {
            auto* camera = new TVantrelCamera(this);
            camera->SetParent(this);
            camera->LoadFromDefinition(c.get());
            placed.emplace_back(camera, camera->Def());
        }
    if (const TLightDefList* lights = ADef->Lights())
        for (const auto& l : *lights) {
            auto* light = new TVantrelLight(this);
            light->SetParent(this);
            light->LoadFromDefinition(l.get());
            placed.emplace_back(light, light->Def());
        }
    BuildHierarchyFromDefinition(ADef);
    RebuildCollections();
    if (const TArmatureDefList* armatures = ADef->Armatures())
        for (const auto& a : *armatures) {
            auto* armature = new TVantrelArmature(this);
            armature->SetParent(this);
            armature->LoadFromDefinition(a.get());
        }
    // A camera or light whose definition has an owner goes under the 3D control that the
    // global component look-up knows by that owner's id (the model's own nodes are not
    // searched).
    for (const auto& [control, def] : placed) {
        TTransformDef* owner = def ? def->GetOwner() : nullptr;
        // A camera or light without an owner, or whose owner is not found, simply stays under the
        // model.
        if (!owner) continue;
        if (auto* target = dynamic_cast<fmx::TControl3D*>(fmx::FindGlobalComponent(owner->Id())))
            control->SetParent(target);
    }
    if (const TAnimationDefList* animations = ADef->Animations(); animations && FAnimationManager)
        for (const auto& a : *animations) AddAnimationFromDef(a.get());
    // Has to come last: the joint settings reach only armatures that already exist, and the stored
    // current animation is played only if the manager already has animations.
    ApplyDefinitionProperties(ADef);
}

// The kept flag is set before the build, so ADef stays with the caller even when the build throws.
// It also stops HandDefinitionTo from giving ADef to an asset.
void TVantrelModel::LoadFromBorrowedDefinition(TModelDef* ADef)
{
    if (!ADef) return;
    // The caller keeps ADef: no model's release frees it.
    ADef->SetKept(true);
    LoadFromDefinition(ADef);
}

// The animation is created for the manager, parented under the model and registered under the
// definition's id before its content is loaded. A missing definition or manager gives null.
TVantrelAnimation* TVantrelModel::AddAnimationFromDef(TAnimationDef* ADef)
{
    if (!ADef || !FAnimationManager) return nullptr;
    TVantrelAnimation* anim = TVantrelAnimation::CreateEx(FAnimationManager);
    anim->SetParent(this);
    FAnimationManager->SetAnimation(ADef->Id(), anim);
    anim->LoadFromAnimationDef(ADef);
    return anim;
}

void TVantrelModel::ApplyDefinitionProperties(TTransformDef* ADef)
{
    TVantrelMesh::ApplyDefinitionProperties(ADef);
    // Removes the material that CreateDefaults made. A new one appears below only if the wireframe
    // is on and a material kind is stored; otherwise the model has none after this call.
    DestroyWireframeMaterial();
    const TProperties* props = ADef ? ADef->Properties() : nullptr;
    if (!props) return;
    // A property missing from the definition leaves the present value as it is, here and for the
    // other settings.
    if (auto* v = props->Find("Wireframe")) FWireframe = v->AsBoolean();
    if (FWireframe)
        if (auto* kind = props->Find("WireframeMaterial")) {
            const TValue* color = props->Find("WireframeColor");
            if (kind->AsString() == "Color") {
                // FWireframeMat is null at this point, so the call is certain to create a colour
                // material and the static_cast below holds. Without a stored colour the material
                // stays yellow.
                CreateWireframeMaterial();
                if (color)
                    static_cast<fmx::TColorMaterialSource*>(FWireframeMat)
                        ->SetColor(color->AsType<fmx::TAlphaColorF>().ToAlphaColor());
            } else if (kind->AsString() == "Default") {
                // This kind is owned by the model and is also its child, so Clear deletes it with
                // the other children. The free notification resets FWireframeMat when that
                // happens.
                auto* source = new TVantrelDefaultMaterialSource(this);
                source->SetParent(this);
                FWireframeMat = source;
                FWireframeMat->FreeNotification(this);
                if (color) source->SetDiffuse(color->AsType<fmx::TAlphaColorF>().ToAlphaColor());
            }
        }
    if (auto* v = props->Find("ShowJoints")) SetShowJoints(v->AsBoolean());
    if (auto* v = props->Find("JointsColor")) SetJointsColor(v->AsType<fmx::TAlphaColorF>().ToAlphaColor());
    if (auto* v = props->Find("AssetsManager"); v && !FAssetsManager) {
        // Stored only: setting the manager here must not reload or clear the model mid-build.
        TComponent* owner = Owner();
        // The stored name is tried first among the owner's direct components. Only if nothing has
        // that name does the deep search take a component whose class is exactly
        // TVantrelAssetsManager. A component of the right name but another class yields no
        // manager, and a model without an owner finds none either.
        TComponent* found = owner ? owner->FindComponent(v->AsString()) : nullptr;
        if (!found && owner)
            found = FindComponentDeepSearchByFilter(
                owner, [](TComponent* c) { return c->ClassType() == TVantrelAssetsManager::ClassInfo(); });
        FAssetsManager = dynamic_cast<TVantrelAssetsManager*>(found);
        if (FAssetsManager) FAssetsManager->FreeNotification(this);
    }
    if (auto* v = props->Find("PackageName")) FPackageName = v->AsString();
    // Written to the field and not through SetSource, which would clear the model that is just
    // being built. The package name above is likewise only stored, and Package() resolves it when
    // first asked.
    if (auto* v = props->Find("Source")) FSource = v->AsString();
    if (auto* v = props->Find("CurrentAnimation"); v && FAnimationManager && !FAnimationManager->Animations().IsEmpty())
        FAnimationManager->PlayAnimation(v->AsString());
}

void TVantrelModel::StoreToDefinition(TCustomDef* ADef)
{
    TVantrelMesh::StoreToDefinition(ADef);
    auto* def = dynamic_cast<TTransformDef*>(ADef);
    if (!def) return;
    // The texture cache is applied only to a whole model definition; any other transform
    // definition gets just the properties below.
    if (auto* model = dynamic_cast<TModelDef*>(ADef); model && FTextureCache)
        model->ApplyBitmapCache(FTextureCache.get());
    TProperties& props = *def->Properties();
    props.AddOrSetValue("Wireframe", TValue(FWireframe));
    // The kind is stored as "Color" or "Default", the two words ApplyDefinitionProperties compares
    // against. Without a material neither the kind nor a colour is written.
    if (auto* color = dynamic_cast<fmx::TColorMaterialSource*>(FWireframeMat)) {
        props.AddOrSetValue("WireframeMaterial", TValue(std::string("Color")));
        props.AddOrSetValue("WireframeColor", TValue::From(fmx::TAlphaColorF::Create(color->GetColor())));
    } else if (auto* source = dynamic_cast<TVantrelDefaultMaterialSource*>(FWireframeMat)) {
        props.AddOrSetValue("WireframeMaterial", TValue(std::string("Default")));
        props.AddOrSetValue("WireframeColor", TValue::From(source->GetDiffuseF()));
    }
    props.AddOrSetValue("ShowJoints", TValue(ShowJoints()));
    props.AddOrSetValue("JointsColor", TValue::From(fmx::TAlphaColorF::Create(JointsColor())));
    if (FAnimationManager) props.AddOrSetValue("AnimationManager", TValue(FAnimationManager->Name()));
    props.AddOrSetValue(
        "CurrentAnimation", TValue(FAnimationManager ? FAnimationManager->CurrentAnimationName() : std::string()));
    // The component name is stored because ApplyDefinitionProperties looks the manager up by it
    // among the owner's components.
    if (FAssetsManager) props.AddOrSetValue("AssetsManager", TValue(FAssetsManager->Name()));
    props.AddOrSetValue("PackageName", TValue(FPackageName));
    props.AddOrSetValue("Source", TValue(FSource));
}

// ---------------------------------------------------------------- joints

TVantrelArmature* TVantrelModel::GetFirstArmature() const
{
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* a = dynamic_cast<TVantrelArmature*>(Components(i))) return a;
    return nullptr;
}

bool TVantrelModel::ShowJoints()
{
    TVantrelArmature* a = GetFirstArmature();
    return a && a->ShowJoints();
}

void TVantrelModel::SetShowJoints(bool AValue)
{
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* a = dynamic_cast<TVantrelArmature*>(Components(i))) a->SetShowJoints(AValue);
}

// Without an armature the result is 0, a fully transparent colour, and StoreToDefinition saves
// that value.
fmx::TAlphaColor TVantrelModel::JointsColor()
{
    TVantrelArmature* a = GetFirstArmature();
    return a ? a->JointsRenderColor() : 0;
}

void TVantrelModel::SetJointsColor(fmx::TAlphaColor AValue)
{
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* a = dynamic_cast<TVantrelArmature*>(Components(i))) a->SetJointsRenderColor(AValue);
}

// ---------------------------------------------------------------- interpolators, searches

void TVantrelModel::AddInterpolator(const std::string& AName, TPropertyKeyAnimation* AInterpolator)
{
    // Names are unique, and a second use raises instead of replacing the first. The model does not
    // take ownership here: it asks for a notification, and Notification removes the entry when the
    // interpolator is freed. A null interpolator may be registered and just reserves the name.
    if (FInterpolators.ContainsKey(AName))
        throw fmx::Exception(fmx::Format("interpolator %s already exists in %s", {AName, QualifiedName()}));
    FInterpolators.Add(AName, AInterpolator);
    if (AInterpolator) AInterpolator->FreeNotification(this);
}

// An unknown name and a name registered with null both give null.
TPropertyKeyAnimation* TVantrelModel::FindInterpolator(const std::string& AName) const
{
    TPropertyKeyAnimation* const* found = FInterpolators.Find(AName);
    return found ? *found : nullptr;
}

TPropertyKeyAnimation* TVantrelModel::FindInterpolatorByDef(const TCustomDef* ADef) const
{
    for (const auto& p : FInterpolators)
        if (p.Value && p.Value->Def() == ADef) return p.Value;
    return nullptr;
}

// Interpolators are looked at before the controls, so one of them wins over a control of the same
// name. The search by definition keeps the same order.
TComponent* TVantrelModel::FindControlByDeepSearch(const std::string& AName)
{
    if (TPropertyKeyAnimation* i = FindInterpolator(AName)) return i;
    return TVantrelMesh::FindControlByDeepSearch(AName);
}

TComponent* TVantrelModel::FindControlByDefDeepSearch(const TCustomDef* ADef)
{
    if (TPropertyKeyAnimation* i = FindInterpolatorByDef(ADef)) return i;
    return TVantrelMesh::FindControlByDefDeepSearch(ADef);
}

void TVantrelModel::FindControlsByDeepSearch(const std::string& AName, fmx::TDictionary<TComponent*, bool>* AResult)
{
    // An empty name ends the search before the list is examined, so a missing list raises only for
    // a real name.
    if (AName.empty()) return;
    if (!AResult) throw fmx::Exception("result list not assigned");
    if (TPropertyKeyAnimation* i = FindInterpolator(AName)) AResult->Add(i, false);
    TVantrelMesh::FindControlsByDeepSearch(AName, AResult);
}

// Dissolves a placeholder segment into the real object: for the id "Arm" it looks for "Arm_Seg",
// moves everything that segment owns to AObj and deletes it. The base search is called by its
// class name, so an interpolator of that name is not considered. Without a segment or AObj nothing
// changes.
void TVantrelModel::ResolvingSegment(const std::string& AId, TVantrelTransform* AObj)
{
    auto* segment = dynamic_cast<TVantrelSegment*>(TVantrelMesh::FindControlByDeepSearch(AId + "_Seg"));
    if (!segment || !AObj) return;
    // Runs backwards because every moved component leaves the list. With three components the
    // indices are 2, 1, 0, while counting upwards would skip one after each move.
    for (int i = segment->ComponentCount() - 1; i >= 0; --i) {
        TComponent* c = segment->Components(i);
        if (auto* control = dynamic_cast<TVantrelControl*>(c)) {
            segment->MoveControlTo(control, AObj);
        } else {
            // For a component that is not a control, ownership is moved by hand, and the visual
            // parent too if it can have one. Otherwise it would be deleted together with the
            // segment.
            segment->RemoveComponent(c);
            AObj->InsertComponent(c);
            if (auto* obj = dynamic_cast<fmx::TFmxObject*>(c)) obj->SetParent(AObj);
        }
    }
    // The parent forgets the segment before the delete, so it keeps no entry for a freed control.
    if (auto* parent = dynamic_cast<TVantrelControl*>(segment->GetParent())) parent->RemoveControl(segment);
    delete segment;
}

// Logs the ownership tree when ACompHierarchy is true, else the visual tree, which can differ as a
// child may have another owner. Each level is indented by four more spaces, and the address is
// printed as a decimal number by which an object can be matched between the two listings.
void TVantrelModel::DebugOut(bool ACompHierarchy)
{
    std::function<void(TComponent*, const std::string&)> components = [&](TComponent* c, const std::string& AIndent) {
        fmx::Log.d(
            "%s[%d]%s (%s)", {AIndent, static_cast<Int64>(reinterpret_cast<intptr_t>(c)), c->Name(), c->ClassName()});
        for (int i = 0; i < c->ComponentCount(); ++i) components(c->Components(i), AIndent + "    ");
    };
    std::function<void(fmx::TFmxObject*, const std::string&)> children = [&](fmx::TFmxObject* o,
                                                                             const std::string& AIndent) {
        const auto address = static_cast<Int64>(reinterpret_cast<intptr_t>(o));
        if (auto* c3d = dynamic_cast<fmx::TControl3D*>(o)) {
            // 3D controls also show their absolute matrix as sixteen numbers, row by row.
            const TMatrix3D& m = c3d->GetAbsoluteMatrix();
            std::string matrix;
            for (int r = 0; r < 4; ++r)
                for (int col = 0; col < 4; ++col) matrix += (matrix.empty() ? "" : " ") + fmx::FloatToStr(m(r, col));
            fmx::Log.d("%s[%d]%s (%s) [%s]", {AIndent, address, o->Name(), o->ClassName(), matrix});
        } else
            fmx::Log.d("%s[%d]%s (%s)", {AIndent, address, o->Name(), o->ClassName()});
        for (fmx::TFmxObject* child : o->Children()) children(child, AIndent + "    ");
    };
    if (ACompHierarchy)
        components(this, "");
    else
        children(this, "");
}

// ---------------------------------------------------------------- animations

TAnimationDef* TVantrelModel::LoadAnimationDefFromFile(TModelDef* AModel, const std::string& APath)
{
    // Adds the animation to the definition AModel only. No animation component is created, which
    // is what AddAnimationFromFile does on top of this.
    return TVantrelLoader::LoadUndefinedAnimationDefFromFile(AModel, APath);
}

namespace {
// ADef is the animation the reader added to the model's definition.
TVantrelAnimation* AddRead(TVantrelModel& AModel, TAnimationDef* ADef, TAnimationCachingFlags ACaching)
{
    // Creates the component first and bakes afterwards, naming just this animation's id so the
    // others are not baked again. Baking is skipped when no caching is asked for or the definition
    // is cached already. A null ADef, when the reader found no animation, gives null.
    TModelDef* model = AModel.ModelDef();
    if (!ADef || !model) return nullptr;
    TAnimationDef* def = ADef;
    TVantrelAnimation* anim = AModel.AddAnimationFromDef(def);
    if (def && !def->IsCached() && ACaching != 0) model->CacheAnimations({TValue(def->Id())}, ACaching, &AModel);
    return anim;
}
} // namespace

TVantrelAnimation* TVantrelModel::AddAnimationFromFile(const std::string& AFilename, TAnimationCachingFlags ACaching)
{
    // Checked before the loader is called, so without a definition or a manager the file is not
    // even opened.
    if (!ModelDef() || !FAnimationManager) return nullptr;
    return AddRead(*this, TVantrelLoader::LoadUndefinedAnimationDefFromFile(ModelDef(), AFilename), ACaching);
}

TVantrelAnimation* TVantrelModel::AddAnimationFromStream(
    fmx::TStream* AStream, const std::string& AFileName, TAnimationCachingFlags ACaching)
{
    if (!ModelDef() || !FAnimationManager) return nullptr;
    return AddRead(
        *this, TVantrelLoader::LoadUndefinedAnimationDefFromStream(ModelDef(), AStream, AFileName), ACaching);
}

// There are three outcomes: false with a null frame when no animation is current, true with a
// frame, and true with a null frame when the current animation has none cached for ADef. Callers
// have to test AFrame even after true.
bool TVantrelModel::GetCurrentAnimationFrame(TMeshDef* ADef, TMeshBufferObject*& AFrame)
{
    AFrame = nullptr;
    TVantrelAnimation* current = FAnimationManager ? FAnimationManager->Current() : nullptr;
    if (!current) return false;
    AFrame = current->GetCurrentCachedFrame(ADef);
    return true;
}

fmx::TComponent* TVantrelModel::FindAnimation(TAnimationDef* ADef)
{
    return FAnimationManager ? FAnimationManager->GetAnimation(ADef) : nullptr;
}

// Accepts the plain component that FindAnimation returns. Null or a component of another class is
// ignored, as in the three methods that follow.
void TVantrelModel::StartAnimation(fmx::TComponent* AAnimation)
{
    if (auto* a = dynamic_cast<TVantrelAnimation*>(AAnimation)) a->Start();
}

void TVantrelModel::StopAnimation(fmx::TComponent* AAnimation)
{
    if (auto* a = dynamic_cast<TVantrelAnimation*>(AAnimation)) a->Stop();
}

void TVantrelModel::ResetKeyAnimations(fmx::TComponent* AAnimation)
{
    auto* a = dynamic_cast<TVantrelAnimation*>(AAnimation);
    if (!a || !a->Skeleton()) return;
    // The skeleton's list may contain null entries, hence the test.
    for (TPropertyKeyAnimation* i : a->Skeleton()->Interpolators())
        if (i) i->ResetCaching();
}

void TVantrelModel::ProcessAnimationRemote(fmx::TComponent* AAnimation, float ATime, float ADeltaTime)
{
    if (auto* a = dynamic_cast<TVantrelAnimation*>(AAnimation); a && a->Skeleton())
        a->Skeleton()->ProcessAnimationRemote(ATime, ADeltaTime);
}

// Every armature of the model gets the same buffers, one after another in ownership order.
void TVantrelModel::AnimateSkins(TAnimationMeshBuffers* AMeshBuffers)
{
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* a = dynamic_cast<TVantrelArmature*>(Components(i))) a->AnimateSkin(AMeshBuffers);
}

void TVantrelModel::VisitMeshes(const TMeshVisitor& AVisit) { VisitMesh(this, AVisit); }

void TVantrelModel::DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator)
{
    TVantrelMesh::DoDuplicate(ASource, ADuplicator);
    auto* source = dynamic_cast<TVantrelModel*>(ASource);
    if (!source) return;
    // The fields are set directly, because SetAssetsManager would reload or clear the duplicate
    // that has just been filled. The notification is still needed so that Notification can drop a
    // manager that is freed.
    FAssetsManager = source->FAssetsManager;
    if (FAssetsManager) FAssetsManager->FreeNotification(this);
    FPackage = source->Package();
    // The name is taken from the package that was actually found. If the source has a package name
    // that does not resolve, the duplicate ends up with an empty one.
    FPackageName = FPackage ? FPackage->DisplayName() : std::string();
}

// Each model creates its own animation manager in the constructor, so the source's manager
// corresponds to the one already here and does not need a copy.
fmx::TComponent* TVantrelModel::GetOwnedCounterpart(TComponent* ASourceComponent, TComponent* ASource)
{
    auto* source = dynamic_cast<TVantrelModel*>(ASource);
    if (source && ASourceComponent && ASourceComponent == source->FAnimationManager) return FAnimationManager;
    return TVantrelMesh::GetOwnedCounterpart(ASourceComponent, ASource);
}

// ---------------------------------------------------------------- package, source, embedded data

TVantrelAssetsPackage* TVantrelModel::Package()
{
    // The package recorded in the loaded definition takes precedence over the cached one. The
    // manager is asked by name only while nothing is cached, and a hit is remembered in FPackage.
    // The result may be null.
    if (TModelDef* def = ModelDef())
        if (auto* package = dynamic_cast<TVantrelAssetsPackage*>(def->Package())) FPackage = package;
    if (!FPackage && FAssetsManager && !FPackageName.empty()) FPackage = FAssetsManager->GetPackage(FPackageName);
    return FPackage;
}

// With a manager, a package and a source the model is loaded again; without a package it is
// emptied. A package without a source leaves the content alone.
void TVantrelModel::ReloadOrClear()
{
    if (FAssetsManager && Package() && !FSource.empty())
        SetSource(FSource);
    else if (!Package())
        Clear();
}

void TVantrelModel::SetAssetsManager(TVantrelAssetsManager* AValue)
{
    if (!AValue) {
        // Only an actual change to null clears the model, so setting null on a model without a
        // manager does no harm to its content.
        if (FAssetsManager) {
            FAssetsManager->RemoveFreeNotification(this);
            FAssetsManager = nullptr;
            FPackageName.clear();
            FPackage = nullptr;
            Clear();
        }
        return;
    }
    if (AValue != FAssetsManager) FPackage = nullptr;
    if (FAssetsManager) FAssetsManager->RemoveFreeNotification(this);
    FAssetsManager = AValue;
    FAssetsManager->FreeNotification(this);
    Package();
    ReloadOrClear();
}

void TVantrelModel::SetPackageName(const std::string& AValue)
{
    if (AValue.empty() && !FPackageName.empty()) {
        FPackage = nullptr;
        FPackageName.clear();
        Clear();
        return;
    }
    // Package() looks a name up only while no package is cached, so the old pointer has to go
    // before the call below.
    FPackage = nullptr;
    FPackageName = AValue;
    Package();
    ReloadOrClear();
}

void TVantrelModel::SetSource(const std::string& AValue)
{
    // Clears in every case, even for an unchanged or empty source. It runs before the cache is
    // dropped and leaves FSource alone, so the comparison below still sees the old name.
    Clear();
    // The embedded data belongs to the old source and goes with it. Assigning the same source
    // again keeps the data, so the model is then restored from memory without touching the file.
    if (AValue != FSource) {
        FBinaryData.reset();
        FTextureCache.reset();
    }
    FSource = AValue;
    if (FPackageName.empty()) {
        if (FBinaryData && FBinaryData->Size() > 0) {
            LoadFromBinaryData();
            return;
        }
        // While the component is being streamed in, the file is not read: embedded data arrives
        // through the BinaryData property, whose reader loads the model itself.
        if (HasState(fmx::csLoading) || FSource.empty()) return;
        TVantrelLoadOptions options = TVantrelLoadOptions::Create(FSource, NoCaching(), nullptr, nullptr, nullptr);
        options.FileInfo.StrictFilename = true;
        bool failed = false;
        RunInModelLoadWindow("Loading model ...", [&] {
            try {
                LoadFromFile(options);
            } catch (const fmx::EInternalError&) {
                throw; // a program fault, not a broken file
            } catch (const std::exception& e) {
                failed = true;
                fmx::ShowMessage(std::string("Failed to load model data: ") + e.what());
            }
        });
        // After a failed read nothing is embedded. FSource keeps the new name and the model stays
        // without content from it.
        if (failed) return;
        try {
            // Embeds what was just read, so the next assignment of this source finds FBinaryData
            // and needs no file.
            if (ModelDef()) UpdateBinaryData();
        } catch (const fmx::EInternalError&) {
            throw; // a program fault, not a broken file
        } catch (const std::exception& e) {
            fmx::ShowMessage(std::string("Failed to store model data in binary storage: ") + e.what());
        }
        return;
    }
    // The package route needs a manager, a source and a package that resolves; if one is missing,
    // the model stays empty. Unlike the file route above, it shows no message, and a loading error
    // goes on to the caller.
    if (!FAssetsManager || FSource.empty()) return;
    TVantrelAssetsPackage* package = Package();
    if (!package) return;
    TVantrelLoadOptions options = TVantrelLoadOptions::Create(FSource, NoCaching(), package, nullptr);
    options.FileInfo.StrictFilename = true;
    // For a file request on an existing model, ModelRequestExtension treats an explicit ".v3d" as
    // a cue to use the file name's own extension, so a source "tree.obj" goes to the reader of
    // ".obj".
    options.FileInfo.Ext = ".v3d";
    // An asset found here that already holds the definition supplies it without a read; an empty
    // one receives the definition after the build.
    options.Asset = TVantrelLoader::FindExistingAssetInPackage(options);
    LoadFromFile(options);
}

void TVantrelModel::SetBinaryData(fmx::TStream* AStream)
{
    if (!FBinaryData)
        FBinaryData = std::make_unique<fmx::TMemoryStream>();
    else
        FBinaryData->Clear();
    if (AStream && AStream->Size() > 0) {
        // The whole stream is copied from its start, whatever the position, and the caller's
        // position is put back afterwards.
        const int64_t position = AStream->Position();
        AStream->SetPosition(0);
        FBinaryData->CopyFrom(*AStream, AStream->Size());
        AStream->SetPosition(position);
        FBinaryData->SetPosition(0);
    }
    // Without a source the data is just stored. With one, a null or empty AStream leaves the
    // buffer empty, and LoadFromBinaryData then only clears the model.
    if (!FSource.empty()) LoadFromBinaryData();
}

void TVantrelModel::DefineProperties(fmx::TFiler& AFiler)
{
    // TextureCache is defined ahead of BinaryData and has to stay there: reading BinaryData loads
    // the model at once, and that load takes its bitmaps from the cache.
    TVantrelMesh::DefineProperties(AFiler);
    AFiler.DefineProperty(
        "TextureCache",
        [this](fmx::TReader& AReader) {
            if (!FTextureCache) FTextureCache = std::make_unique<TVantrelBitmapCache>(nullptr);
            // The last argument of each definition says whether there is something to write, so
            // the writers are not called while their member is null.
            AReader.ReadCollection(*FTextureCache);
        },
        [this](fmx::TWriter& AWriter) { AWriter.WriteCollection(*FTextureCache); }, FTextureCache != nullptr);
    AFiler.DefineBinaryProperty(
        "BinaryData",
        [this](fmx::TStream& AStream) {
            if (!FBinaryData)
                FBinaryData = std::make_unique<fmx::TMemoryStream>();
            else
                FBinaryData->Clear();
            AStream.SetPosition(0);
            FBinaryData->CopyFrom(AStream, AStream.Size());
            FBinaryData->SetPosition(0);
            LoadFromBinaryData();
        },
        [this](fmx::TStream& AStream) {
            // Loading leaves the position somewhere in the buffer, so it is rewound before the
            // full size is copied out.
            FBinaryData->SetPosition(0);
            AStream.CopyFrom(*FBinaryData, FBinaryData->Size());
        },
        FBinaryData != nullptr);
}

void TVantrelModel::LoadFromBinaryData()
{
    Clear();
    if (!FBinaryData || FBinaryData->Size() == 0) return;
    FBinaryData->SetPosition(0);
    // The extension is fixed because UpdateBinaryData writes this format whatever the source was.
    // A model once read from "car.obj" still has its embedded data read as ".v3d", and FSource
    // serves only as the path.
    TVantrelLoadOptions options = TVantrelLoadOptions::Create(FSource, ".v3d", nullptr, nullptr);
    // Lent as a raw pointer, null when there is no cache; the model remains the owner.
    options.BitmapCache = FTextureCache.get();
    LoadFromStream(FBinaryData.get(), options);
}

void TVantrelModel::UpdateBinaryData()
{
    TModelDef* def = ModelDef();
    if (!def) return;
    if (!FTextureCache) FTextureCache = std::make_unique<TVantrelBitmapCache>(nullptr);
    // The bitmaps are collected before the export. Entries may merely refer to bitmaps of the
    // definition, which is why ReleaseDef makes copies before it lets the definition go.
    def->RequestBitmapCache(FTextureCache.get());
    if (!FBinaryData)
        FBinaryData = std::make_unique<fmx::TMemoryStream>();
    else
        FBinaryData->Clear();
    TVantrelV3DExporter exporter;
    exporter.SetFormat(TVantrelV3DFormat::BSONFormat);
    exporter.SetBeautified(false);
    exporter.SetZipped(true);
    exporter.SaveToStream(def, *FBinaryData);
    FBinaryData->SetPosition(0);
}

// ---------------------------------------------------------------- loading

void TVantrelModel::LoadFromFile(
    TVantrelAssetsPackage* APackage, const std::string& AFilename, TAnimationCachingFlags ACaching)
{
    LoadFromFile(TVantrelLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

void TVantrelModel::LoadFromFile(const TVantrelLoadOptions& AOptions)
{
    LoadUndefinedExistingModelFromFile(this, AOptions);
}

void TVantrelModel::LoadFromStream(
    TVantrelAssetsPackage* APackage, fmx::TStream* AStream, const std::string& APath, TAnimationCachingFlags ACaching)
{
    LoadFromStream(AStream, TVantrelLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

void TVantrelModel::LoadFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    LoadUndefinedExistingModelFromStream(this, AStream, AOptions);
}

TVantrelModel* TVantrelModel::LoadNewModelFromFile(
    TComponent* AOwner, TVantrelAssetsPackage* APackage, const std::string& AFilename, TAnimationCachingFlags ACaching)
{
    return LoadUndefinedModelFromFile(AOwner, TVantrelLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

TVantrelModel* TVantrelModel::LoadNewModelFromFile(TComponent* AOwner, const TVantrelLoadOptions& AOptions)
{
    return LoadUndefinedModelFromFile(AOwner, AOptions);
}

TVantrelModel* TVantrelModel::LoadNewModelFromStream(TComponent* AOwner, TVantrelAssetsPackage* APackage,
    fmx::TStream* AStream, const std::string& APath, TAnimationCachingFlags ACaching)
{
    return LoadUndefinedModelFromStream(
        AOwner, AStream, TVantrelLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

TVantrelModel* TVantrelModel::LoadNewModelFromStream(
    TComponent* AOwner, fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    return LoadUndefinedModelFromStream(AOwner, AStream, AOptions);
}

TVantrelModel* TVantrelModel::LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef, TAnimationCachingFlags ACaching)
{
    // Only Caching matters for a definition that is already there, so the other options keep their
    // defaults.
    TVantrelLoadOptions options;
    options.Caching = ACaching;
    return LoadModelFromDef(AOwner, ADef, options);
}

TVantrelModel* TVantrelModel::LoadNewModelFromDef(
    TComponent* AOwner, TModelDef* ADef, const TVantrelLoadOptions& AOptions)
{
    return LoadModelFromDef(AOwner, ADef, AOptions);
}

namespace {

void Bake(TVantrelModel* AModel, TModelDef* ADef, const TVantrelLoadOptions& AOptions)
{
    // No animation id is named here, in contrast to AddRead, which bakes just the one it added.
    if (ADef && AOptions.Caching != 0) ADef->CacheAnimations({}, AOptions.Caching, AModel);
}

} // namespace

void TVantrelModel::BuildFromLoaded(TVantrelLoadedModelDef ALoaded, const TVantrelLoadOptions& AOptions)
{
    // Taken over even when there is no definition, so the report always belongs to the latest
    // request and an older one does not linger.
    FLoadReport = std::move(ALoaded.Report);
    if (!ALoaded.Def) return;
    // The model's hold takes over from the handle: nothing else keeps the definition now.
    if (ALoaded.Owned && ALoaded.Owned.get() == ALoaded.Def) (void)ALoaded.Owned.release();
    LoadFromDefinition(ALoaded.Def);
    Bake(this, ALoaded.Def, AOptions);
    // Comes after build and bake, so if either throws, the asset stays empty and the definition
    // remains with the model.
    HandDefinitionTo(ALoaded.Asset);
}

TVantrelModel* TVantrelModel::BuildNewModel(
    TComponent* AOwner, TVantrelLoadedModelDef ALoaded, const TVantrelLoadOptions& AOptions)
{
    if (!ALoaded.Def) return nullptr;
    auto* model = new TVantrelModel(AOwner);
    try {
        model->BuildFromLoaded(std::move(ALoaded), AOptions);
    } catch (...) {
        // A half-built model with an owner is left to that owner. Without one nobody else could
        // reach it, so it is freed before the exception goes on.
        if (!AOwner) delete model;
        throw;
    }
    return model;
}

void TVantrelModel::HandDefinitionTo(TVantrelModelAsset* AAsset)
{
    // The request's model asset, still empty, takes the definition the model was built from,
    // unless something keeps it already (another asset, a parent, or it is standalone). The
    // models' holds stay and no longer free it.
    TModelDef* def = ModelDef();
    // A definition passed in by the caller comes without an asset and stops here, and an asset
    // that already has a model keeps it.
    if (!AAsset || AAsset->Model() || !def || def->IsKept()) return;
    AAsset->SetModel(TModelDefPtr(def));
}

namespace {

// A definition the caller gives: built as it stands, nothing handed to an asset.
TVantrelLoadedModelDef Given(TModelDef* ADef)
{
    // Owned stays empty, so BuildFromLoaded has no handle to release. The model still takes a
    // hold, and a definition nothing else keeps goes when the model releases it; a caller who
    // wants to retain it uses LoadFromBorrowedDefinition.
    TVantrelLoadedModelDef loaded;
    loaded.Def = ADef;
    return loaded;
}

} // namespace

TVantrelModel* TVantrelModel::LoadModelFromDef(TComponent* AOwner, TModelDef* ADef, const TVantrelLoadOptions& AOptions)
{
    return BuildNewModel(AOwner, Given(ADef), AOptions);
}

void TVantrelModel::LoadExistingModelFromDef(
    TVantrelModel* AModel, TModelDef* ADef, const TVantrelLoadOptions& AOptions)
{
    if (!ADef || !AModel) return;
    AModel->BuildFromLoaded(Given(ADef), AOptions);
}

// Each model request: the loading layer reads (or finds the package's definition), the model
// builds from the result and hands the definition to the request's asset.
TVantrelModel* TVantrelModel::LoadUndefinedModelFromStream(
    TComponent* AOwner, fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    return BuildNewModel(
        AOwner, TVantrelLoader::ReadModelRequest(AStream, AOptions, TVantrelModelRequest::FromStream), AOptions);
}

TVantrelModel* TVantrelModel::LoadUndefinedModelFromFile(TComponent* AOwner, const TVantrelLoadOptions& AOptions)
{
    return BuildNewModel(
        AOwner, TVantrelLoader::ReadModelRequest(nullptr, AOptions, TVantrelModelRequest::NewFromFile), AOptions);
}

void TVantrelModel::LoadUndefinedExistingModelFromStream(
    TVantrelModel* AModel, fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    // The read is finished before AModel is touched, so a file or stream that cannot be read
    // raises while the old content is still in place. The file form below works the same way.
    TVantrelLoadedModelDef loaded =
        TVantrelLoader::ReadModelRequest(AStream, AOptions, TVantrelModelRequest::FromStream);
    if (AModel) AModel->BuildFromLoaded(std::move(loaded), AOptions);
}

void TVantrelModel::LoadUndefinedExistingModelFromFile(TVantrelModel* AModel, const TVantrelLoadOptions& AOptions)
{
    // The request kind decides how the file is opened and enables the ".v3d" rule that SetSource
    // depends on for packages.
    TVantrelLoadedModelDef loaded =
        TVantrelLoader::ReadModelRequest(nullptr, AOptions, TVantrelModelRequest::ExistingFromFile);
    if (AModel) AModel->BuildFromLoaded(std::move(loaded), AOptions);
}

// ---------------------------------------------------------------- unit

void InitializeModelUnit()
{
    fmx::RegisterClass(TVantrelModel::ClassInfo());
    // Lets the animation caching create a model for a definition when it needs one. That model has
    // no owner and lives only as long as the returned pointer.
    TAnimationCaching::ModelFactory = [](TModelDef* ADef) -> std::unique_ptr<fmx::TComponent> {
        // The caching holds ADef while it lends it, so this model's release never frees it.
        auto model = std::make_unique<TVantrelModel>(nullptr);
        model->LoadFromDefinition(ADef);
        return model;
    };
}

void FinalizeModelUnit()
{
    // Undone in reverse order, so the caching can no longer create a model once its class is
    // unregistered.
    TAnimationCaching::ModelFactory = nullptr;
    fmx::UnRegisterClass(TVantrelModel::ClassInfo());
}

} // namespace vantrel
