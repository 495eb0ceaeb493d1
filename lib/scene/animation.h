#pragma once
// Key-frame animation of a model: property key animations (one per animated property of an
// object, values kept per target object), the skeleton key animation that drives them with one
// clock, the point animation, the model animation built from an animation definition with its
// baked-frame playback, and the animation manager that keeps a model's animations by id.
//
// Ownership: a TVantrelAnimation owns its skeleton animation and its key animations (as
// components); the manager's dictionary owns the animations (an animation that leaves it is
// freed; one freed elsewhere leaves it).

#include <memory>
#include <string>
#include <vector>

#include "framework/core/classes.h"
#include "framework/scene3d/ani_timer.h"
#include "lib/defs/def_types.h"
#include "lib/scene/control.h"

namespace vantrel {

class TAnimationDef;
class TMeshBufferObject;
class TMeshDef;
class TVantrelAnimationManager;
class TVantrelMesh;

using TPoint3DArray = std::vector<TPoint3D>;

// ---------------------------------------------------------------- keys

class TKey
{
public:
    virtual ~TKey() = default;
    Single Key = 0;
};

// A key's value per target component; the entry under null is the default value.
template <class T> class TValueKey : public TKey
{
public:
    // The component's value, else the default, else the kind's fallback.
    T GetValue(fmx::TComponent* AIndex) const
    {
        if (const T* v = FValues.Find(AIndex)) return *v;
        if (const T* v = FValues.Find(nullptr)) return *v;
        return Fallback();
    }
    void SetValue(fmx::TComponent* AIndex, const T& AValue) { FValues.AddOrSetValue(AIndex, AValue); }
    void SetDefaultValue(const T& AValue) { SetValue(nullptr, AValue); }
    T GetDefaultValue() const { return GetValue(nullptr); }
    fmx::TDictionary<fmx::TComponent*, T>& Values() { return FValues; }
    static T Fallback();

private:
    fmx::TDictionary<fmx::TComponent*, T> FValues;
};

using TPoint3DKey = TValueKey<TPoint3D>;
using TVector3DKey = TValueKey<fmx::TVector3D>;
using TQuaternion3DKey = TValueKey<fmx::TQuaternion3D>;
using TTransformationKey = TValueKey<TMatrix3D>;
using TCoordinateKey = TValueKey<TPoint3DArray>;

// ---------------------------------------------------------------- key animations

class TPropertyKeyAnimation : public fmx::TCustomPropertyAnimation, public IDuplicatable, public IDuplicateFields
{
    FMX_CLASS_INFO(TPropertyKeyAnimation, fmx::TCustomPropertyAnimation, scene_units::Animation)
public:
    using TElements = fmx::TDictionary<fmx::TComponent*, bool>;

    explicit TPropertyKeyAnimation(TComponent* AOwner = nullptr);
    ~TPropertyKeyAnimation() override;

    const std::string& QualifiedName() const { return FQualifiedName; }
    void SetQualifiedName(const std::string& AValue) { FQualifiedName = AValue; }
    // Not owned; an element that is freed leaves the list.
    const TElements& Elements() const { return FElements; }
    TCustomDef* Def() const { return FDef; }
    Single TransitionTime() const { return FTransitionTime; }
    bool StartFromCurrent = false;

    void AddElement(fmx::TComponent* AElement, bool AValue);
    void AddElements(const TElements* AElements);
    // Back to the first frame, for stepping by hand.
    void ResetCaching();
    // One step outside the timer: ignores the running and pause flags and never stops.
    void ProcessCachingTick(Single ATime, Single ADeltaTime);
    void Stop() override;
    void DoDuplicate(TComponent*, TVantrelDuplicator*) override { }
    // The timing, the property, the definition (shared) and the elements, each element the
    // clone of the source's (set once it is cloned).
    void CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    // A definition of another class raises EInvalidCast.
    virtual void LoadFromInterpolatorDef(TCustomDef* ADef) = 0;
    virtual void Transform(const TMatrix3D& AMat) = 0;

protected:
    friend class TSkeletonKeyAnimation;
    void Notification(TComponent* AComponent, fmx::TOperation AOperation) override;
    // The element's resolved property, kept until Stop or ResetCaching.
    const fmx::TAnimResolution& ResolveElement(fmx::TComponent* AElement);
    // The last segment of PropertyName.
    std::string LastPathSegment() const;

    std::string FQualifiedName;
    TElements FElements;
    TCustomDef* FDef = nullptr; // not owned
    Single FTransitionTime = 0;
    fmx::TDictionary<fmx::TComponent*, fmx::TAnimResolution> FBuffer;
};

// The part the five value kinds share: the keys, the key search, the write of the blended
// value and the load from an interpolator definition.
template <class T> class TTypedKeyAnimation : public TPropertyKeyAnimation
{
public:
    using TKeyType = TValueKey<T>;
    using TKeyList = std::vector<std::unique_ptr<TKeyType>>;

    using TPropertyKeyAnimation::TPropertyKeyAnimation;
    TKeyList& Keys() { return FKeys; }
    TKeyType* AddKey(Single ATime);
    // The keys too; a value kept for an element belongs to the element's clone.
    void CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator) override;

protected:
    virtual T Interpolate(const T& A, const T& B, Single AFraction) const = 0;
    // The property to read on the element for StartFromCurrent.
    virtual std::string StartPropertyName(fmx::TComponent* AElement) const;
    void FirstFrame() override;
    void ProcessAnimation() override;
    template <class TDef> void LoadKeys(TCustomDef* ADef);

    TKeyList FKeys;
};

class TPoint3DKeyAnimation : public TTypedKeyAnimation<TPoint3D>
{
    FMX_CLASS_INFO(TPoint3DKeyAnimation, TPropertyKeyAnimation, scene_units::Animation)
public:
    explicit TPoint3DKeyAnimation(TComponent* AOwner = nullptr);
    void LoadFromInterpolatorDef(TCustomDef* ADef) override;
    void Transform(const TMatrix3D&) override;

protected:
    TPoint3D Interpolate(const TPoint3D& A, const TPoint3D& B, Single AFraction) const override;
};

class TVector3DKeyAnimation : public TTypedKeyAnimation<fmx::TVector3D>
{
    FMX_CLASS_INFO(TVector3DKeyAnimation, TPropertyKeyAnimation, scene_units::Animation)
public:
    explicit TVector3DKeyAnimation(TComponent* AOwner = nullptr);
    void LoadFromInterpolatorDef(TCustomDef* ADef) override;
    void Transform(const TMatrix3D&) override;

protected:
    fmx::TVector3D Interpolate(const fmx::TVector3D& A, const fmx::TVector3D& B, Single AFraction) const override;
    std::string StartPropertyName(fmx::TComponent* AElement) const override;
};

class TQuaternion3DKeyAnimation : public TTypedKeyAnimation<fmx::TQuaternion3D>
{
    FMX_CLASS_INFO(TQuaternion3DKeyAnimation, TPropertyKeyAnimation, scene_units::Animation)
public:
    explicit TQuaternion3DKeyAnimation(TComponent* AOwner = nullptr);
    void LoadFromInterpolatorDef(TCustomDef* ADef) override;
    void Transform(const TMatrix3D&) override;

protected:
    fmx::TQuaternion3D Interpolate(
        const fmx::TQuaternion3D& A, const fmx::TQuaternion3D& B, Single AFraction) const override;
    std::string StartPropertyName(fmx::TComponent* AElement) const override;
};

class TTransformationKeyAnimation : public TTypedKeyAnimation<TMatrix3D>
{
    FMX_CLASS_INFO(TTransformationKeyAnimation, TPropertyKeyAnimation, scene_units::Animation)
public:
    explicit TTransformationKeyAnimation(TComponent* AOwner = nullptr);
    void LoadFromInterpolatorDef(TCustomDef* ADef) override;
    // Every stored matrix (defaults included) := matrix × AMat.
    void Transform(const TMatrix3D& AMat) override;

protected:
    // Rigid: scale, rotation and translation blended apart (BlendTransformation).
    TMatrix3D Interpolate(const TMatrix3D& A, const TMatrix3D& B, Single AFraction) const override;
};

class TCoordinateKeyAnimation : public TTypedKeyAnimation<TPoint3DArray>
{
    FMX_CLASS_INFO(TCoordinateKeyAnimation, TPropertyKeyAnimation, scene_units::Animation)
public:
    explicit TCoordinateKeyAnimation(TComponent* AOwner = nullptr);
    void LoadFromInterpolatorDef(TCustomDef* ADef) override;
    void Transform(const TMatrix3D&) override;

protected:
    // The length of A; a vertex that B lacks keeps A's position.
    TPoint3DArray Interpolate(const TPoint3DArray& A, const TPoint3DArray& B, Single AFraction) const override;
};

// The clock of one model animation: drives its interpolators with a single time.
class TSkeletonKeyAnimation : public TPropertyKeyAnimation
{
    FMX_CLASS_INFO(TSkeletonKeyAnimation, TPropertyKeyAnimation, scene_units::Animation)
public:
    explicit TSkeletonKeyAnimation(TComponent* AOwner = nullptr);
    ~TSkeletonKeyAnimation() override;

    bool AutoRepaint = true;
    // Not owned (the model animation owns them); one that is freed leaves the list.
    const std::vector<TPropertyKeyAnimation*>& Interpolators() const { return FInterpolators; }

    // Appends it and resolves its property against its parent (set both first).
    void AddInterpolator(TPropertyKeyAnimation* AInter);
    // The baking step: every interpolator advances by ADeltaTime (ATime is not used).
    void ProcessAnimationRemote(Single ATime, Single ADeltaTime);
    void Reset();
    // A factor on every interpolator's duration (2 plays at half speed).
    void SetSpeed(Single ASpeed);
    // Not under an invisible parent control (logged).
    void Start() override;
    void Stop() override;
    void LoadFromInterpolatorDef(TCustomDef*) override { }
    // The interpolators too, as the clones of the source's in the source's order.
    void CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    // Stops at the first interpolator that cannot transform, with its error.
    void Transform(const TMatrix3D& AMat) override;

protected:
    void Notification(TComponent* AComponent, fmx::TOperation AOperation) override;
    void ProcessAnimation() override;

private:
    std::vector<TPropertyKeyAnimation*> FInterpolators;
};

// Moves a TPoint3D property from StartValue to StopValue.
class TPoint3DAnimation : public fmx::TCustomPropertyAnimation
{
    FMX_CLASS_INFO(TPoint3DAnimation, fmx::TCustomPropertyAnimation, scene_units::Animation)
public:
    explicit TPoint3DAnimation(TComponent* AOwner = nullptr);

    fmx::TPosition3D& StartValue() { return *FStartValue; }
    fmx::TPosition3D& StopValue() { return *FStopValue; }
    bool StartFromCurrent = false;
    void AssignTo(fmx::TPersistent* ADest) const override;

protected:
    void FirstFrame() override;
    void ProcessAnimation() override;

private:
    bool Qualifies() const;
    std::unique_ptr<fmx::TPosition3D> FStartValue;
    std::unique_ptr<fmx::TPosition3D> FStopValue;
};

// ---------------------------------------------------------------- model animation

class TVantrelAnimation : public fmx::TFmxObject, public IDuplicatable, public IDuplicateFields
{
    FMX_CLASS_INFO(TVantrelAnimation, fmx::TFmxObject, scene_units::Animation)
public:
    explicit TVantrelAnimation(TComponent* AOwner = nullptr);
    // Owned by AManager, which it refers to; not added to its dictionary.
    static TVantrelAnimation* CreateEx(TVantrelAnimationManager* AManager);
    ~TVantrelAnimation() override;

    TAnimationDef* Def() const { return FDef; }
    std::string Id() const;
    TVantrelAnimationManager* Manager() const { return FManager; }
    // Leaves the old manager's dictionary (not freed) and enters the new one's under Id.
    void SetManager(TVantrelAnimationManager* AValue);
    TSkeletonKeyAnimation* Skeleton() const { return FSkeleton; }
    bool IsRunning() const { return FSkeleton && FSkeleton->Running(); }
    bool IsPaused() const { return FSkeleton && FSkeleton->Pause(); }
    double Duration() const { return FDuration; }
    Integer FrameCount() const { return FFrameCount; }
    Integer FrameRate() const { return FFrameRate; }
    Integer FixedCacheFrame() const { return FFixedCacheFrame; }
    bool UseTransform = false;
    TMatrix3D TransformMatrix = TMatrix3D::Identity();

    std::string Source() const { return Id(); }
    // Loads the animation file AValue (relative to the model file's folder); failures are
    // logged, never raised.
    void SetSource(const std::string& AValue);

    virtual void LoadFromAnimationDef(TAnimationDef* ADef);
    virtual void Start();
    virtual void Stop();
    virtual void Reset();
    void SetSpeed(Single ASpeed);
    // A number at or beyond FrameCount is stored as 0.
    void SetFixedCacheFrame(Integer AFrameNr);
    void UnsetFixedCacheFrame() { FFixedCacheFrame = -1; }
    TMeshBufferObject* GetCurrentCachedFrame(TMeshDef* AMeshDef);
    // Registers the clone with its manager (the clone of the source's, which the field copy
    // links); the current animation of the source's manager is the current one of the clone's,
    // and a running one runs.
    void DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    // The definition (shared), the timing and the skeleton animation's fields; the manager
    // reference is the clone of the source's manager.
    void CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    // The skeleton animation the constructor made stands for the source's.
    TComponent* GetOwnedCounterpart(TComponent* ASourceComponent, TComponent* ASource) override;

    fmx::TFmxObject* FindViewport() { return vantrel::FindViewport(this); }
    fmx::TFmxObject* FindTopOwner() { return vantrel::FindTopOwner(this); }
    fmx::TFmxObject* FindComponentUpwards(fmx::TClass AClass) { return vantrel::FindComponentUpwards(this, AClass); }
    fmx::TFmxObject* FindComponentUpwards(const std::string& AQualifiedName)
    {
        return vantrel::FindComponentUpwards(this, std::string_view(AQualifiedName));
    }

protected:
    void Notification(TComponent* AComponent, fmx::TOperation AOperation) override;

private:
    friend class TVantrelAnimationManager;
    TAnimationDef* FDef = nullptr;                // not owned
    TVantrelAnimationManager* FManager = nullptr; // not owned
    TSkeletonKeyAnimation* FSkeleton = nullptr;   // owned as a component
    double FDuration = 0;
    Integer FFrameCount = 0;
    Integer FFrameRate = 0;
    Integer FFixedCacheFrame = -1;
};

class TVantrelAnimationManager : public fmx::TComponent, public IDuplicatable
{
    FMX_CLASS_INFO(TVantrelAnimationManager, fmx::TComponent, scene_units::Animation)
public:
    // Case-sensitive ids in insertion order; the values are owned (see the unit comment).
    using TAnimations = fmx::TDictionary<std::string, TVantrelAnimation*>;

    explicit TVantrelAnimationManager(TComponent* AOwner = nullptr);
    ~TVantrelAnimationManager() override;

    // The owner as a mesh; null for another owner.
    TVantrelMesh* Mesh() const { return FMesh; }
    const TAnimations& Animations() const { return FAnimations; }
    // Reading selects the first animation when none is current.
    TVantrelAnimation* Current();
    // Stops a different previous current animation.
    void SetCurrent(TVantrelAnimation* AValue);
    std::string CurrentAnimationName() const;
    void SetCurrentAnimationName(const std::string& AValue) { PlayAnimation(AValue); }

    virtual void Clear();
    TVantrelAnimation* GetAnimation(const std::string& AId) const;
    TVantrelAnimation* GetAnimation(const TAnimationDef* ADef) const;
    // A taken id returns the registered animation and adds nothing; else adds and returns null.
    TVantrelAnimation* AddAnimation(const std::string& AId, TVantrelAnimation* AAnimation);
    // Adds or replaces; a replaced other animation is freed.
    void SetAnimation(const std::string& AId, TVantrelAnimation* AAnimation);
    // Takes the entry of AId out when it is AAnimation, without freeing it.
    void ExtractAnimation(const std::string& AId, TVantrelAnimation* AAnimation);
    TVantrelAnimation* GetFirstAnimation() const;
    TVantrelAnimation* GetLastAnimation() const;
    TVantrelAnimation* PlayAnimation(const std::string& AId);
    TVantrelAnimation* PlayAnimation(TVantrelAnimation* AAnim);
    TVantrelAnimation* PlayNextAnimation();
    TVantrelAnimation* PlayPreviousAnimation();
    // One step of the animation timer by hand, unless the last forced step is less than
    // AMinDeltaTime ago (false then). True without an animation timer.
    static bool ForceStep(double AMinDeltaTime);
    void DoDuplicate(TComponent*, TVantrelDuplicator*) override { }

protected:
    void Notification(TComponent* AComponent, fmx::TOperation AOperation) override;

private:
    friend class TVantrelAnimation;
    TVantrelMesh* FMesh = nullptr;         // not owned
    TVantrelAnimation* FCurrent = nullptr; // not owned
    TAnimations FAnimations;
};

// Registers the animation classes with the class registry and the named properties the key
// animations write (transform matrix, rotation, mesh coordinates); the shut-down undoes the
// class registration in reverse.
void RegisterAnimationClasses();
void UnregisterAnimationClasses();

} // namespace vantrel
