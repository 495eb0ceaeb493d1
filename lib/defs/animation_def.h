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

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

class TAnimationDef;


enum class TKeyUnifyFlag : uint8_t {
    AbsoluteKeyTransform, EqualBaseTransformCheck, InverseTransform, InverseBaseTransform, EvaluateGlobalTransform
};
using TKeyUnifyFlags = fmx::TSet<TKeyUnifyFlag>;

enum class TUnifyInterpolatorOption : uint8_t { EulerXYZ, EulerYXZ, EulerZXY, EulerZYX, EulerYZX, EulerXZY };
using TUnifyInterpolatorOptions = fmx::TSet<TUnifyInterpolatorOption>;

// Called once per merged key before the key's inversion and base transform; may change the
// key's time, matrix and interpolation.
using TUnifyInterpolatorTransformationProc =
    std::function<void(TAnimationStageDef* AStage, Single& AKey, TMatrix3D& AMatrix, TInterpolationType& AInterpolation)>;

class TAnimationStageDef : public TCustomDef {
    VANTREL_DEF_CLASS(TAnimationStageDef, TCustomDef)
public:
    using TInterpolatorList = std::vector<std::unique_ptr<TCustomDef>>;

    explicit TAnimationStageDef(TAnimationDef* AAnimation) : FAnimation(AAnimation) {}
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
    TAnimationDef* FAnimation; // not owned
    TCustomDef* FReference = nullptr; // not owned
    TInterpolatorList FInterpolators;
};

class TAnimationDef : public TCustomDef {
    VANTREL_DEF_CLASS(TAnimationDef, TCustomDef)
public:
    using TStageList = std::vector<std::unique_ptr<TAnimationStageDef>>;

    // Not added to AModel: the caller does that.
    explicit TAnimationDef(TModelDef* AModel) : FModel(AModel) {}
    ~TAnimationDef() override;

    TModelDef* Model() const { return FModel; }
    const TStageList& Stages() const { return FStages; }
    TAnimationCachingFlags CachingFlags = 0;
    TAnimationBufferingState BufferingState = TAnimationBufferingState::None;
    Integer FrameRate() const { return FFrameRate; }
    // A different rate is stored and the frame data prepared again.
    void SetFrameRate(Integer AValue);
    Integer FrameCount() const { return FFrameCount; }
    double Duration() const { return FDuration; }

    // Null is ignored; a stage whose Id is already listed raises. Takes the stage over.
    TAnimationStageDef* AddStage(std::unique_ptr<TAnimationStageDef> AStage);
    TAnimationStageDef* FindStageById(std::string_view AId) const;
    double GetDurationInSeconds() const;
    Int64 GetDurationInMilliseconds() const;
    // Ceil(seconds × FrameRate); a count beyond the 32-bit range raises.
    Integer ComputeFrameCount(double ADurationInSeconds) const;
    Integer ComputeFrameCount(Int64 ADurationInMS) const;
    Integer ComputeFrameCount() const;
    // Duration and FrameCount from the keys.
    void PrepareAnimationData();

    // Merges each stage's position, rotation and scale interpolators into one matrix
    // interpolator. A failing stage is logged and left as far as it got.
    virtual void UnifyInterpolators(TUnifyInterpolatorOptions AOptions,
                                    const TUnifyInterpolatorTransformationProc& ACallback);

    Int64 GetSize() const override;
    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;

private:
    void UnifyStage(TAnimationStageDef* AStage, TUnifyInterpolatorOptions AOptions,
                    const TUnifyInterpolatorTransformationProc& ACallback);

    TModelDef* FModel; // not owned
    TStageList FStages;
    Integer FFrameRate = 60;
    Integer FFrameCount = 0;
    double FDuration = 0;
};

} // namespace vantrel
