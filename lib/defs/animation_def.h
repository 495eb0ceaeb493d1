#pragma once
// Animation definitions: an animation is a named list of stages; a stage animates one joint or
// transform of the same model through its interpolators. Also the merge of a stage's separate
// position, rotation and scale interpolators into one matrix interpolator.
//
// A model owns its animations, an animation its stages, a stage its interpolators. The back
// references (Model, Animation, Stage) and a stage's Reference do not own.

#include "lib/defs/animation_types.h"
#include "lib/defs/interpolators.h"

#include "framework/core/sets.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fmx {
class TIndexBuffer;
class TVertexBuffer;
} // namespace fmx

namespace vantrel {

class TAnimationDef;
class TAnimationBuffer;
class TAnimationBuffers;
class TMeshBufferObject;
class TMeshDef;

enum class TKeyUnifyFlag : uint8_t {
    AbsoluteKeyTransform,
    EqualBaseTransformCheck,
    InverseTransform,
    InverseBaseTransform,
    EvaluateGlobalTransform
};
using TKeyUnifyFlags = fmx::TSet<TKeyUnifyFlag>;

enum class TUnifyInterpolatorOption : uint8_t { EulerXYZ, EulerYXZ, EulerZXY, EulerZYX, EulerYZX, EulerXZY };
using TUnifyInterpolatorOptions = fmx::TSet<TUnifyInterpolatorOption>;

// Called once per merged key before the key's inversion and base transform; may change the
// key's time, matrix and interpolation.
using TUnifyInterpolatorTransformationProc = std::function<void(
    TAnimationStageDef* AStage, Single& AKey, TMatrix3D& AMatrix, TInterpolationType& AInterpolation)>;
// True for a stage whose every key matrix the callback sets whole, from values of its own: the
// merge then leaves the sources' matrix uncomputed and hands the callback the identity.
using TUnifyInterpolatorReplacesFunc = std::function<bool(const TAnimationStageDef* AStage)>;

class TAnimationStageDef : public TCustomDef
{
    VANTREL_DEF_CLASS(TAnimationStageDef, TCustomDef)
public:
    using TInterpolatorList = std::vector<std::unique_ptr<TCustomDef>>;

    explicit TAnimationStageDef(TAnimationDef* AAnimation) : FAnimation(AAnimation) { }
    ~TAnimationStageDef() override;

    TAnimationDef* Animation() const { return FAnimation; }
    TCustomDef* Reference() const { return FReference; }
    virtual void SetReference(TCustomDef* AValue) { FReference = AValue; }
    const TInterpolatorList& Interpolators() const { return FInterpolators; }
    TKeyUnifyFlags KeyUnifyFlags;

    // Appends without any check and takes AInter over; returns it.
    virtual TCustomDef* AddInterpolator(std::unique_ptr<TCustomDef> AInter);
    // Removes and frees AInter; nothing when it is not listed.
    void RemoveInterpolator(const TCustomDef* AInter);
    virtual TCustomDef* FindInterpolatorById(std::string_view AName) const;
    // The longest Duration of the stage's interpolators.
    Single GetDurationInSeconds() const;

    Int64 GetSize() const override;
    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    // "Reference": a joint of the model, else a transform of its tree (raising when it names
    // neither); null or missing is no reference. Errors are raised as
    // "failed to load animation stage %s - %s".
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;

private:
    TAnimationDef* FAnimation;        // not owned
    TCustomDef* FReference = nullptr; // not owned
    TInterpolatorList FInterpolators;
};

class TAnimationDef : public TCustomDef
{
    VANTREL_DEF_CLASS(TAnimationDef, TCustomDef)
public:
    using TStageList = std::vector<std::unique_ptr<TAnimationStageDef>>;

    // Not added to AModel: the caller does that.
    explicit TAnimationDef(TModelDef* AModel);
    ~TAnimationDef() override;

    TModelDef* Model() const { return FModel; }
    const TStageList& Stages() const { return FStages; }
    TAnimationCachingFlags CachingFlags = 0;
    // Read by the skinning of other threads without the lock.
    TAnimationBufferingState BufferingState() const { return FBufferingState.load(); }
    void SetBufferingState(TAnimationBufferingState AValue) { FBufferingState.store(AValue); }
    Integer FrameRate() const { return FFrameRate; }
    // A different rate is stored and the frame data prepared again.
    void SetFrameRate(Integer AValue);
    Integer FrameCount() const { return FFrameCount; }
    double Duration() const { return FDuration; }

    // Null is ignored; a stage whose Id is already listed raises. Takes the new stage over.
    TAnimationStageDef* AddStage(std::unique_ptr<TAnimationStageDef> AStage);
    // For a stage that is already listed: its Id is taken, so it raises as above and the list
    // keeps it; any other stage raises EInvalidOperation (a borrowed pointer is never adopted).
    TAnimationStageDef* AddStage(TAnimationStageDef* AListed);
    TAnimationStageDef* FindStageById(std::string_view AId) const;
    double GetDurationInSeconds() const;
    Int64 GetDurationInMilliseconds() const;
    // Ceil(seconds × FrameRate); a count beyond the 32-bit range raises.
    Integer ComputeFrameCount(double ADurationInSeconds) const;
    Integer ComputeFrameCount(Int64 ADurationInMS) const;
    Integer ComputeFrameCount() const;
    // Duration and FrameCount from the keys; every frame buffer is resized to the count.
    void PrepareAnimationData();

    // ---- baked frames (animation_caching.cpp). All but FinalizeCaching run under the
    // object's own recursive lock, which Cache holds for the whole bake, so a renderer asking
    // for a frame waits until a running bake of this animation has ended.
    bool IsCached() const { return BufferingState() != TAnimationBufferingState::None; }
    bool IsCacheable() const { return CachingFlags != 0; }
    // Null until the first InitializeCaching.
    TAnimationBuffers* Buffers() const { return FBuffers.get(); }
    // ACache must be a TAnimationCaching (else EInvalidCast); bakes this animation with it.
    virtual void Cache(fmx::TObject* ACache);
    // A buffer for AMesh (unless it is the model) and, in turn, for its mesh children; a mesh
    // that already has one raises the dictionary's duplicate error. Null does nothing.
    virtual void InitializeCaching(TMeshDef* AMesh);
    // The buffer to fill for AMesh; null once Ready or when AMesh has none.
    virtual TAnimationBuffer* StartCaching(TMeshDef* AMesh);
    // Stores the buffer's next frame from AVertices as AFlags say; AIndices must be given but
    // is not used (the frames share the mesh's indices).
    virtual void CacheFrame(TAnimationBuffer* ABuffer, fmx::TVertexBuffer* AVertices, fmx::TIndexBuffer* AIndices,
        TAnimationCachingFlags AFlags);
    virtual void StopCaching(TAnimationBuffer* ABuffer);
    virtual void FinalizeCaching();
    // Once Ready: frame AFrame of AMesh, the first frame for a number outside the frames, null
    // when the mesh has no buffer or no frames.
    virtual TMeshBufferObject* GetNextCacheFrame(TMeshDef* AMesh, Integer AFrame);

    // Merges each stage's position, rotation and scale interpolators into one matrix
    // interpolator. A failing stage is logged and left as far as it got.
    virtual void UnifyInterpolators(
        TUnifyInterpolatorOptions AOptions, const TUnifyInterpolatorTransformationProc& ACallback);
    void UnifyInterpolators(TUnifyInterpolatorOptions AOptions, const TUnifyInterpolatorTransformationProc& ACallback,
        const TUnifyInterpolatorReplacesFunc& AReplaces);

    Int64 GetSize() const override;
    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;

private:
    void UnifyStage(TAnimationStageDef* AStage, TUnifyInterpolatorOptions AOptions,
        const TUnifyInterpolatorTransformationProc& ACallback, bool AReplaced);

    TModelDef* FModel; // not owned
    TStageList FStages;
    Integer FFrameRate = 60;
    Integer FFrameCount = 0;
    double FDuration = 0;
    std::atomic<TAnimationBufferingState> FBufferingState{TAnimationBufferingState::None};
    std::unique_ptr<TAnimationBuffers> FBuffers;
};

} // namespace vantrel
