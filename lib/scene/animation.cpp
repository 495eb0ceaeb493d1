// The model animation, the animation manager and the start-up registration of the unit.

#include "lib/scene/animation.h"

#include <cmath>

#include "framework/core/log.h"
#include "framework/core/sysutils.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/def_utils.h"
#include "lib/defs/interpolators.h"
#include "lib/defs/model_def.h"
#include "lib/scene/duplicator.h"
#include "lib/scene/mesh.h"
#include "lib/scene/model_link.h"
#include "lib/scene/transform.h"

namespace vantrel {

// ---------------------------------------------------------------- TVantrelAnimation

TVantrelAnimation::TVantrelAnimation(TComponent* AOwner) : fmx::TFmxObject(AOwner)
{
    // The skeleton is a component of this animation, but code elsewhere can still free it. The
    // free notification lets Notification reset FSkeleton, which is why most methods test the
    // pointer before using it.
    FSkeleton = new TSkeletonKeyAnimation(this);
    FSkeleton->FreeNotification(this);
}

// Sets the manager reference without entering the dictionary, because Id() has nothing to report
// until a definition is loaded. The caller registers the animation later through SetAnimation or
// AddAnimation.
TVantrelAnimation* TVantrelAnimation::CreateEx(TVantrelAnimationManager* AManager)
{
    auto* anim = new TVantrelAnimation(AManager);
    anim->FManager = AManager;
    if (AManager) anim->FreeNotification(AManager);
    return anim;
}

TVantrelAnimation::~TVantrelAnimation()
{
    // Leaving the manager first removes the dictionary entry and the current mark while this
    // object is still whole. Id() reads the definition here, so a definition has to outlive the
    // animations made from it. A manager that frees an animation itself sets FManager to null
    // beforehand and so skips this step.
    if (FManager) FManager->ExtractAnimation(Id(), this);
    if (FSkeleton) {
        // The member is cleared before the delete, so that nothing called during the deletion can
        // reach a half-destroyed skeleton through FSkeleton.
        TSkeletonKeyAnimation* s = FSkeleton;
        FSkeleton = nullptr;
        delete s;
    }
}

void TVantrelAnimation::Notification(TComponent* AComponent, fmx::TOperation AOperation)
{
    fmx::TFmxObject::Notification(AComponent, AOperation);
    if (AOperation != fmx::opRemove) return;
    if (AComponent == FSkeleton) FSkeleton = nullptr;
    // A manager on its way out is only forgotten, with no call to ExtractAnimation on it.
    if (AComponent == FManager) FManager = nullptr;
}

std::string TVantrelAnimation::Id() const { return FDef ? FDef->Id() : std::string(); }

// The id is taken once and used for both managers. Extraction has to precede SetAnimation, and it
// does not free this object; SetAnimation on the new manager does free a different animation that
// already holds the id. Passing the present manager takes the entry out and puts it back.
void TVantrelAnimation::SetManager(TVantrelAnimationManager* AValue)
{
    const std::string id = Id();
    if (FManager) {
        FManager->ExtractAnimation(id, this);
        RemoveFreeNotification(FManager);
    }
    FManager = AValue;
    if (FManager) {
        FreeNotification(FManager);
        FManager->SetAnimation(id, this);
    }
}

void TVantrelAnimation::LoadFromAnimationDef(TAnimationDef* ADef)
{
    if (!ADef) return;
    // Definition and name are set even when there is no parent. The animation then has an id but
    // no interpolators, and its duration and frame count stay as they were.
    FDef = ADef;
    SetName(MakeUniqueComponentName(Owner(), ADef->Id()));
    fmx::TFmxObject* parent = GetParent();
    if (!parent) return;
    auto* model = dynamic_cast<TVantrelControl*>(parent);
    if (!model) throw fmx::EInvalidCast("Invalid class typecast");

    // An interpolator whose target cannot be bound (no reference, no such control, or a
    // property the control does not have) is logged and skipped: the rest of the animation and
    // of the model still load.
    for (const auto& stage : ADef->Stages()) {
        if (!stage) continue;
        for (const auto& inter : stage->Interpolators()) {
            TCustomDef* ref = stage->Reference();
            const char* noReference = nullptr;
            const char* missing = nullptr;
            // This chain sorts the interpolator by kind and picks its log texts. The variable
            // missing also acts as a switch further down: it stays null for transformations alone,
            // which selects the search by definition object instead of by id. A kind not listed is
            // passed over without a log line.
            if (dynamic_cast<TTransformationInterpolatorDef*>(inter.get()))
                noReference = "transformation interpolator definition %s reference not set";
            else if (dynamic_cast<TPoint3DInterpolatorDef*>(inter.get()))
                noReference = "point3d interpolator definition %s reference not set",
                missing = "position interpolator - target %s not found";
            else if (dynamic_cast<TVector3DInterpolatorDef*>(inter.get()))
                noReference = "vector3D interpolator definition %s reference not set",
                missing = "orientation interpolator - target %s not found";
            else if (dynamic_cast<TQuaternion3DInterpolatorDef*>(inter.get()))
                noReference = "Quaternion3D interpolator definition %s reference not set",
                missing = "orientation interpolator - target %s not found";
            else if (dynamic_cast<TMeshInterpolatorDef*>(inter.get()))
                noReference = "mesh interpolator definition %s reference not set",
                missing = "vertex interpolator - target %s not found";
            else
                continue;
            if (!ref) {
                fmx::Log.d("<WARNING> " + fmx::Format(noReference, {stage->Id()}) + " - skipped");
                continue;
            }
            TVantrelControl* target = nullptr;
            if (!missing) {
                // A transformation is bound to the control made from exactly this definition
                // object, while the other kinds below accept a control whose definition has the
                // same id.
                target = dynamic_cast<TVantrelControl*>(model->FindControlByDefDeepSearch(ref));
                if (!target) {
                    fmx::Log.d("%s interpolator - target %s not found", {Name(), ref->Id()});
                    continue;
                }
            } else {
                target = dynamic_cast<TVantrelControl*>(model->FindControlByDeepSearch(ref->Id()));
                if (!target) {
                    fmx::Log.d("<WARNING> " + fmx::Format(missing, {ref->Id()}) + " - skipped");
                    continue;
                }
            }
            auto* idef = static_cast<TCustomInterpolatorDef*>(inter.get());
            TPropertyKeyAnimation* key = nullptr;
            // The tests repeat the order of the chain above. Other kinds have already been skipped
            // there, so the last branch can only be a mesh interpolator.
            if (dynamic_cast<TTransformationInterpolatorDef*>(idef))
                key = new TTransformationKeyAnimation(this);
            else if (dynamic_cast<TPoint3DInterpolatorDef*>(idef))
                key = new TPoint3DKeyAnimation(this);
            else if (dynamic_cast<TVector3DInterpolatorDef*>(idef))
                key = new TVector3DKeyAnimation(this);
            else if (dynamic_cast<TQuaternion3DInterpolatorDef*>(idef))
                key = new TQuaternion3DKeyAnimation(this);
            else
                key = new TCoordinateKeyAnimation(this);
            // An empty path leaves the property name the key animation already has, and the check
            // below then resolves that name.
            if (!idef->Path.empty()) key->SetPropertyName(idef->Path);
            // Paths resolve through the registered properties: a path that names nothing on
            // its target would animate nothing.
            if (!fmx::ResolveAnimProperty(target, key->PropertyName()).Valid()) {
                fmx::Log.d("<WARNING> %s interpolator - property %s not found on %s - skipped",
                    {Name(), key->PropertyName(), target->QualifiedName()});
                // At this point the key has neither a parent nor a place in the skeleton's list,
                // so deleting it leaves no reference to undo.
                delete key;
                continue;
            }
            // Parent and property name must both be set before AddInterpolator, because it
            // resolves the one against the other. The keys come last, once the target is among the
            // elements.
            key->SetParent(target);
            FSkeleton->AddInterpolator(key);
            key->AddElement(target, true);
            key->LoadFromInterpolatorDef(idef);
        }
    }
    FDuration = ADef->GetDurationInSeconds();
    FFrameRate = 60;
    // Frames are counted at 60 per second and a started frame counts as a whole one: 1.5 s gives
    // 90 frames, 0.51 s gives 30.6 and so 31.
    FFrameCount = static_cast<Integer>(std::ceil(FDuration * 60.0));
    FSkeleton->SetParent(parent);
    FSkeleton->Duration = static_cast<Single>(FDuration);
}

// Makes this the manager's current animation without stopping the one that was current before.
// PlayAnimation does that through SetCurrent ahead of this call.
void TVantrelAnimation::Start()
{
    if (FSkeleton) FSkeleton->SetEnabled(true);
    if (FManager) FManager->FCurrent = this;
}

// The manager's current mark stays, so a stopped animation can be resumed or restarted as the
// current one.
void TVantrelAnimation::Stop()
{
    if (FSkeleton) FSkeleton->SetEnabled(false);
}

void TVantrelAnimation::Reset()
{
    if (FSkeleton) FSkeleton->Reset();
}

void TVantrelAnimation::SetSpeed(Single ASpeed)
{
    if (FSkeleton) FSkeleton->SetSpeed(ASpeed);
}

void TVantrelAnimation::SetFixedCacheFrame(Integer AFrameNr)
{
    // With 90 frames, 89 is kept and 90 becomes 0. A negative number passes through and means that
    // no frame is fixed, so GetCurrentCachedFrame follows the clock.
    FFixedCacheFrame = AFrameNr >= FFrameCount ? 0 : AFrameNr;
}

TMeshBufferObject* TVantrelAnimation::GetCurrentCachedFrame(TMeshDef* AMeshDef)
{
    // A fixed frame does not lift the need for a running skeleton: once the animation has stopped,
    // the caller gets null whatever FFixedCacheFrame holds.
    if (HasState(fmx::csDestroying) || !AMeshDef || !FSkeleton || !FSkeleton->Running() || !FDef) return nullptr;
    Integer frame = FFixedCacheFrame;
    if (frame < 0)
        // Halves to even, as the platform's Round.
        frame = static_cast<Integer>(std::nearbyint(static_cast<double>(FFrameCount) * FSkeleton->TransitionTime()));
    // With 61 frames and a transition time of 0.5 the product is 30.5 and frame 30 is asked for;
    // with 91 frames it is 45.5 and gives 46.
    return FDef->GetNextCacheFrame(AMeshDef, frame);
}

void TVantrelAnimation::SetSource(const std::string& AValue)
{
    // The source can be set once only. After a definition is loaded, a further call logs a warning
    // and changes nothing.
    if (FDef) {
        fmx::Log.d("<WARNING> Existing TVantrelAnimation \"%s\" cannot be replaced with \"%s\"", {FDef->Id(), AValue});
        return;
    }
    // Both casts look at the parent, not at the component owner, so the animation must be placed
    // under its model before the source is set.
    auto* link = dynamic_cast<IVantrelSceneModel*>(GetParent());
    auto* model = dynamic_cast<TVantrelControl*>(GetParent());
    if (!link || !model) {
        fmx::Log.d("<WARNING> Owner of TVantrelAnimation \"%s\" not a TVantrelModel", {AValue});
        return;
    }
    TVantrelAnimationManager* manager = link->GetAnimationManager();
    if (!manager) {
        fmx::Log.d("<WARNING> Missing AnimationManager in TVantrelModel \"%s\"", {AValue});
        return;
    }
    // SetAnimation would free the animation that holds the name, so a taken name is turned down
    // before anything is registered.
    if (manager->GetAnimation(AValue)) {
        fmx::Log.d("<WARNING> Animation \"%s\" already exists in TVantrelModel", {AValue});
        return;
    }
    if (!FManager) {
        FManager = manager;
        FreeNotification(manager);
    }
    // Registration comes before the file is read. If loading then fails, the failure is logged and
    // the animation stays in the dictionary under this name, without a definition when none was
    // obtained.
    FManager->SetAnimation(AValue, this);
    auto* modelDef = dynamic_cast<TModelDef*>(model->Def());
    if (!modelDef) {
        fmx::Log.d("<WARNING> TVantrelModel definition of animation \"%s\" not assigned", {AValue});
        return;
    }
    std::string path = ModelFolderOf(modelDef->Filename());
    // A folder "models/hero" and the value "walk.anim" give "models/hero/walk.anim". With an empty
    // folder the value alone is the path, with no leading slash.
    if (!path.empty() && path.back() != '/') path += '/';
    path += AValue;
    try {
        TAnimationDef* def = link->LoadAnimationDefFromFile(modelDef, path);
        LoadFromAnimationDef(def);
    } catch (const std::exception&) {
        fmx::Log.d("<ERROR> failed to auto-load TVantrelAnimation \"%s\" from \"%s\"", {AValue, path});
    }
}

// Runs after CopyFieldsFrom, which supplies the definition behind Id() and the manager reference.
// Without that manager the duplication ends with an exception.
void TVantrelAnimation::DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator)
{
    auto* src = dynamic_cast<TVantrelAnimation*>(ASource);
    // A skeleton that has no parent yet goes under the clone of the source skeleton's parent. One
    // that is already placed is left where it is.
    if (FSkeleton && !FSkeleton->GetParent() && src && src->FSkeleton && ADuplicator)
        if (auto* parent = dynamic_cast<fmx::TFmxObject*>(ADuplicator->FindClone(src->FSkeleton->GetParent())))
            FSkeleton->SetParent(parent);
    if (!FManager) throw fmx::Exception("failed to duplicate animation - missing animation manager reference");
    if (FManager->AddAnimation(Id(), this)) return; // the id is taken: this one stays out
    if (!src || !src->FManager) return;
    // The current mark is taken over only if the clone's manager has none yet. A running source
    // goes further: Start makes this animation current in any case.
    if (src->FManager->FCurrent == src && !FManager->FCurrent) FManager->FCurrent = this;
    if (src->IsRunning()) Start();
}

void TVantrelAnimation::CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator)
{
    auto* source = dynamic_cast<TVantrelAnimation*>(ASource);
    if (!source) return;
    // The definition is shared by pointer, so the source and its clone report the same id. They
    // can both be registered because each belongs to a different manager.
    FDef = source->FDef;
    UseTransform = source->UseTransform;
    TransformMatrix = source->TransformMatrix;
    FDuration = source->FDuration;
    FFrameCount = source->FFrameCount;
    FFrameRate = source->FFrameRate;
    FFixedCacheFrame = source->FFixedCacheFrame;
    if (FSkeleton && source->FSkeleton) FSkeleton->CopyFieldsFrom(source->FSkeleton, ADuplicator);
    // The manager is cloned before its animations (they are its components), so the clone
    // finds the copy's manager here; DoDuplicate registers it there.
    ADuplicator->CopyReference<TVantrelAnimationManager>(
        this, source->FManager, [this](TVantrelAnimationManager* AManager) {
            // The notification from the former manager is dropped before the pointer changes,
            // since afterwards nothing would remember which manager to detach from. An unchanged
            // manager needs neither step.
            if (FManager == AManager) return;
            if (FManager) RemoveFreeNotification(FManager);
            FManager = AManager;
            FreeNotification(FManager);
        });
}

TComponent* TVantrelAnimation::GetOwnedCounterpart(TComponent* ASourceComponent, TComponent* ASource)
{
    auto* source = dynamic_cast<TVantrelAnimation*>(ASource);
    // Any component other than the source's own skeleton gives null, which says that this object
    // holds no ready-made counterpart for it.
    return source && ASourceComponent && ASourceComponent == source->FSkeleton ? FSkeleton : nullptr;
}

// ---------------------------------------------------------------- TVantrelAnimationManager

TVantrelAnimationManager::TVantrelAnimationManager(TComponent* AOwner)
    : fmx::TComponent(AOwner), FMesh(dynamic_cast<TVantrelMesh*>(AOwner))
{ }

// Frees the animations while FAnimations still exists. The base destructor runs only after the
// members of this class are gone.
TVantrelAnimationManager::~TVantrelAnimationManager() { Clear(); }

void TVantrelAnimationManager::Notification(TComponent* AComponent, fmx::TOperation AOperation)
{
    fmx::TComponent::Notification(AComponent, AOperation);
    if (AOperation != fmx::opRemove) return;
    if (AComponent == FCurrent) FCurrent = nullptr;
    if (AComponent == FMesh) FMesh = nullptr;
    // An animation freed elsewhere leaves the dictionary.
    for (auto it = FAnimations.begin(); it != FAnimations.end(); ++it)
        if (it->Value == AComponent) {
            // The search goes by value, so it also finds an animation stored under a name that
            // differs from its Id(), as SetSource may do. The key is copied because Remove
            // destroys the string it would otherwise refer to, and the loop must end here because
            // the iterator is no longer valid.
            FAnimations.Remove(std::string(it->Key));
            break;
        }
}

void TVantrelAnimationManager::Clear()
{
    // Stops the current animation before anything is freed.
    SetCurrent(nullptr);
    while (!FAnimations.IsEmpty()) {
        // Each round starts again from the first entry, because removing an entry and deleting an
        // animation can both change the dictionary. Id and pointer are copied out before the entry
        // goes.
        auto first = FAnimations.begin();
        const std::string id = first->Key;
        TVantrelAnimation* anim = first->Value;
        FAnimations.Remove(id);
        if (anim) {
            // With the entry gone and the manager reference cleared, the animation's destructor
            // does not call back into ExtractAnimation.
            anim->FManager = nullptr;
            delete anim;
        }
    }
}

TVantrelAnimation* TVantrelAnimationManager::GetAnimation(const std::string& AId) const
{
    TVantrelAnimation* const* found = FAnimations.Find(AId);
    // Null stands for an unknown id as well as for an entry that holds a null animation.
    return found ? *found : nullptr;
}

TVantrelAnimation* TVantrelAnimationManager::GetAnimation(const TAnimationDef* ADef) const
{
    return ADef ? GetAnimation(ADef->Id()) : nullptr;
}

// A result other than null means the id was refused and the passed animation still belongs to the
// caller. FManager is not set here or in SetAnimation; an animation without it does not become
// current in Start.
TVantrelAnimation* TVantrelAnimationManager::AddAnimation(const std::string& AId, TVantrelAnimation* AAnimation)
{
    if (TVantrelAnimation* taken = GetAnimation(AId)) return taken;
    FAnimations.Add(AId, AAnimation);
    if (AAnimation) AAnimation->FreeNotification(this);
    return nullptr;
}

void TVantrelAnimationManager::SetAnimation(const std::string& AId, TVantrelAnimation* AAnimation)
{
    TVantrelAnimation* old = GetAnimation(AId);
    // Setting the same animation again must not free it. The test also covers a null animation for
    // an unknown id, which adds no entry.
    if (old == AAnimation) return;
    if (old) {
        // The old animation is fully detached before it is freed: out of the dictionary, no longer
        // current, and without a manager to call back. The new one is then added afresh and so
        // comes last in the insertion order that PlayNextAnimation follows.
        FAnimations.Remove(AId);
        if (FCurrent == old) FCurrent = nullptr;
        old->FManager = nullptr;
        delete old;
    }
    FAnimations.Add(AId, AAnimation);
    if (AAnimation) AAnimation->FreeNotification(this);
}

void TVantrelAnimationManager::ExtractAnimation(const std::string& AId, TVantrelAnimation* AAnimation)
{
    // ContainsKey matters when AAnimation is null: an unknown id also yields null from
    // GetAnimation, and the comparison alone would then pass for an entry that does not exist.
    if (GetAnimation(AId) == AAnimation && FAnimations.ContainsKey(AId)) FAnimations.Remove(AId);
    if (FCurrent == AAnimation) FCurrent = nullptr;
}

TVantrelAnimation* TVantrelAnimationManager::GetFirstAnimation() const
{
    return FAnimations.IsEmpty() ? nullptr : FAnimations.begin()->Value;
}

TVantrelAnimation* TVantrelAnimationManager::GetLastAnimation() const
{
    TVantrelAnimation* last = nullptr;
    // The dictionary is walked from the front to its end, so the cost grows with the number of
    // animations.
    for (const auto& p : FAnimations) last = p.Value;
    return last;
}

TVantrelAnimation* TVantrelAnimationManager::Current()
{
    // The selection is stored but not started, so the returned animation may be standing still.
    // CurrentAnimationName, by contrast, selects nothing and returns an empty name.
    if (!FCurrent) FCurrent = GetFirstAnimation();
    return FCurrent;
}

// Only stops the old animation; the new one is not started. Null leaves the manager without a
// current animation.
void TVantrelAnimationManager::SetCurrent(TVantrelAnimation* AValue)
{
    if (FCurrent && FCurrent != AValue) FCurrent->Stop();
    FCurrent = AValue;
}

std::string TVantrelAnimationManager::CurrentAnimationName() const { return FCurrent ? FCurrent->Id() : std::string(); }

// Asking for the animation that is already running lets it run on undisturbed. An unknown id
// returns null, and the current animation keeps playing.
TVantrelAnimation* TVantrelAnimationManager::PlayAnimation(const std::string& AId)
{
    if (FCurrent && FCurrent->Id() == AId) {
        if (!FCurrent->IsRunning()) {
            // Stop switches the skeleton off first, so that Start turns it from off to on even if
            // the run ended without a call to Stop.
            FCurrent->Stop();
            FCurrent->Start();
        }
        return FCurrent;
    }
    TVantrelAnimation* anim = GetAnimation(AId);
    if (!anim) return nullptr;
    // SetCurrent has to come before Start. Start overwrites the manager's FCurrent, and the
    // previous animation could then no longer be found and stopped.
    SetCurrent(anim);
    anim->Start();
    return anim;
}

// Compares by pointer where the other overload compares ids, and does not check that the animation
// is in the dictionary.
TVantrelAnimation* TVantrelAnimationManager::PlayAnimation(TVantrelAnimation* AAnim)
{
    if (!AAnim) return nullptr;
    if (FCurrent == AAnim) {
        if (!FCurrent->IsRunning()) {
            FCurrent->Stop();
            FCurrent->Start();
        }
        return FCurrent;
    }
    SetCurrent(AAnim);
    AAnim->Start();
    return AAnim;
}

// Follows insertion order and wraps around: with a, b and c, the one after c is a. A single
// animation is its own successor and restarts only if it has stopped. If the current animation is
// not in the dictionary, null is returned and nothing changes.
TVantrelAnimation* TVantrelAnimationManager::PlayNextAnimation()
{
    if (!FCurrent) return PlayAnimation(GetFirstAnimation());
    for (auto it = FAnimations.begin(); it != FAnimations.end(); ++it)
        if (it->Value == FCurrent) {
            ++it;
            return PlayAnimation(it == FAnimations.end() ? GetFirstAnimation() : it->Value);
        }
    return nullptr;
}

TVantrelAnimation* TVantrelAnimationManager::PlayPreviousAnimation()
{
    if (!FCurrent) return PlayAnimation(GetLastAnimation());
    TVantrelAnimation* previous = nullptr;
    for (const auto& p : FAnimations) {
        // With a, b and c, a has no predecessor and so wraps to c, while at c the loop has b at
        // hand.
        if (p.Value == FCurrent) return PlayAnimation(previous ? previous : GetLastAnimation());
        previous = p.Value;
    }
    return nullptr;
}

namespace {
// One value for the whole process, since the animation timer is shared too: a step forced for one
// model also delays the next forced step of another.
double GLastForcedStep = 0;
}

bool TVantrelAnimationManager::ForceStep(double AMinDeltaTime)
{
    fmx::TAniThread* timer = fmx::TAniThread::Existing();
    if (!timer) return true;
    const double tick = timer->GetTick();
    // The distance is taken without its sign, so a clock that jumps back far enough still allows a
    // step. With a minimum of 0.016 and a last step at 5.000, a tick of 5.010 is refused and 5.020
    // goes through. A minimum of 0 never refuses.
    if (AMinDeltaTime > std::fabs(tick - GLastForcedStep)) return false;
    timer->Step(tick);
    GLastForcedStep = tick;
    return true;
}

// ---------------------------------------------------------------- registration

namespace {

// Registration and its reversal both read this one table, so a new class needs adding only here.
// TPropertyKeyAnimation stands before the key animations derived from it, and that order is kept
// when registering.
fmx::TClass const* AnimationClasses(size_t& ACount)
{
    static const fmx::TClass classes[] = {TVantrelAnimation::ClassInfo(), TPropertyKeyAnimation::ClassInfo(),
        TPoint3DKeyAnimation::ClassInfo(), TVector3DKeyAnimation::ClassInfo(), TQuaternion3DKeyAnimation::ClassInfo(),
        TCoordinateKeyAnimation::ClassInfo(), TSkeletonKeyAnimation::ClassInfo(),
        TTransformationKeyAnimation::ClassInfo(), TPoint3DAnimation::ClassInfo()};
    ACount = sizeof(classes) / sizeof(classes[0]);
    return classes;
}

// The untyped pointer must have been made from a TObject pointer. One made from a derived class
// with several bases could hold another address, and the static cast would not correct it. An
// object of another class gives null.
template <class C> C* As(void* AObject) { return dynamic_cast<C*>(static_cast<fmx::TObject*>(AObject)); }

// Wraps typed accessors into the untyped form the registry stores. The callers name T and C
// explicitly because a lambda does not convert to a function pointer while template arguments are
// being deduced.
template <class T, class C>
fmx::TAnimProperty Property(const char* AName, fmx::TAnimPropertyKind AKind, T (*AGet)(C&), void (*ASet)(C&, const T&))
{
    fmx::TAnimProperty p;
    p.Name = AName;
    p.Kind = AKind;
    p.Get = [AGet](void* o) -> fmx::TAnimValue {
        C* c = As<C>(o);
        return c ? fmx::TAnimValue(AGet(*c)) : fmx::TAnimValue();
    };
    p.Set = [ASet](void* o, const fmx::TAnimValue& v) {
        C* c = As<C>(o);
        // The value must hold exactly T, as nothing is converted. A value of another type or an
        // object of another class is ignored silently.
        const T* value = std::get_if<T>(&v);
        if (c && value) ASet(*c, *value);
    };
    return p;
}

} // namespace

// Has to run before animations are loaded: LoadFromAnimationDef resolves property names through
// this registry and skips an interpolator whose name is not found.
void RegisterAnimationClasses()
{
    size_t count = 0;
    const fmx::TClass* classes = AnimationClasses(count);
    for (size_t i = 0; i < count; ++i) fmx::RegisterClass(classes[i]);

    using fmx::TAnimPropertyKind;
    fmx::RegisterAnimProperty(TVantrelTransform::ClassInfo(),
        Property<TMatrix3D, TVantrelTransform>(
            "TransformMatrix", TAnimPropertyKind::Record, [](TVantrelTransform& c) { return c.GetTransformMatrix(); },
            [](TVantrelTransform& c, const TMatrix3D& v) { c.SetTransformMatrix(v); }));
    fmx::RegisterAnimProperty(TVantrelTransform::ClassInfo(),
        Property<fmx::TVector3D, TVantrelTransform>(
            "Rotation", TAnimPropertyKind::Record, [](TVantrelTransform& c) { return c.GetRotation(); },
            [](TVantrelTransform& c, const fmx::TVector3D& v) { c.SetRotation(v); }));
    // Coordinates travel as whole arrays by value, so reading them costs a copy of all the
    // vertices.
    fmx::RegisterAnimProperty(TVantrelMesh::ClassInfo(),
        Property<TPoint3DArray, TVantrelMesh>(
            "Coordinates", TAnimPropertyKind::DynArray, [](TVantrelMesh& c) { return c.GetCoordinates(); },
            [](TVantrelMesh& c, const TPoint3DArray& v) { c.SetCoordinates(v); }));
}

void UnregisterAnimationClasses()
{
    size_t count = 0;
    const fmx::TClass* classes = AnimationClasses(count);
    // The index counts down from count and is used less one, because an unsigned index could never
    // fall below zero to end the loop. The named properties are left registered.
    for (size_t i = count; i > 0; --i) fmx::UnRegisterClass(classes[i - 1]);
}

} // namespace vantrel
