#include "lib/defs/animation_def.h"

#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/model_def.h"
#include "lib/defs/skeleton_def.h"
#include "lib/utils/math.h"
#include "lib/utils/quaternions.h"

#include "framework/core/log.h"
#include "framework/core/sysutils.h"
#include "framework/json/json.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel {

using fmx::TJSONArray;
using fmx::TJSONNull;
using fmx::TJSONObject;
using fmx::TJSONString;
using fmx::TJSONValue;

// ---------------------------------------------------------------- TAnimationStageDef

TAnimationStageDef::~TAnimationStageDef()
{
    FAnimation = nullptr;
    FInterpolators.clear();
}

TCustomDef* TAnimationStageDef::AddInterpolator(std::unique_ptr<TCustomDef> AInter)
{
    if (!AInter) return nullptr;
    return FInterpolators.emplace_back(std::move(AInter)).get();
}

void TAnimationStageDef::RemoveInterpolator(const TCustomDef* AInter)
{
    auto it = std::find_if(FInterpolators.begin(), FInterpolators.end(), [&](auto& p) { return p.get() == AInter; });
    if (it == FInterpolators.end()) return;
    std::unique_ptr<TCustomDef> gone = std::move(*it);
    FInterpolators.erase(it);
}

TCustomDef* TAnimationStageDef::FindInterpolatorById(std::string_view AName) const
{
    for (const auto& i : FInterpolators)
        if (i->Id() == AName) return i.get();
    return nullptr;
}

Single TAnimationStageDef::GetDurationInSeconds() const
{
    Single d = 0;
    for (const auto& i : FInterpolators)
        if (auto* inter = dynamic_cast<const TCustomInterpolatorDef*>(i.get())) d = std::max(d, inter->Duration);
    return d;
}

Int64 TAnimationStageDef::GetSize() const
{
    Int64 size = TCustomDef::GetSize() + static_cast<Int64>(sizeof(TInterpolatorList));
    for (const auto& i : FInterpolators) size += i->GetSize();
    return size;
}

std::unique_ptr<TJSONObject> TAnimationStageDef::ToJSON() const
{
    std::unique_ptr<TJSONObject> json = TCustomDef::ToJSON();
    json->AddPair("Animation", FAnimation ? FAnimation->Id() : std::string());
    if (FReference)
        json->AddPair("Reference", FReference->Id());
    else
        json->AddPair("Reference", std::make_unique<TJSONNull>());
    auto inters = std::make_unique<TJSONArray>();
    for (const auto& i : FInterpolators) inters->AddElement(i->ToJSON());
    json->AddPair("Interpolators", std::move(inters));
    return json;
}

void TAnimationStageDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    try {
        // A stage written without a target says "Reference": null; it reads back as none.
        auto* ref = dynamic_cast<const TJSONString*>(AValue ? AValue->GetValue("Reference") : nullptr);
        if (ref) {
            const std::string& r = ref->Text();
            if (!AModel) fmx::RaiseFmt("transform with id \"%s\" not found", {r});
            const auto& findJoint = ModelDefLinks().FindJointById;
            TCustomDef* target = findJoint ? findJoint(AModel, r) : nullptr;
            if (!target) target = AModel->FindChildById(r, true);
            SetReference(target);
        }
        const TJSONValue* inters = AValue ? AValue->GetValue("Interpolators") : nullptr;
        if (!inters) return;
        for (const auto& element : fmx::JSONCast<TJSONArray>(inters)) {
            const auto& obj = fmx::JSONCast<TJSONObject>(element.get());
            const std::string type = ReadJSONString(&obj, "Type", std::string());
            std::unique_ptr<TCustomInterpolatorDef> inter = CreateInterpolatorByType(type, this);
            if (!inter) fmx::RaiseFmt("invalid interpolator type found: %s", {type});
            TCustomDef* added = AddInterpolator(std::move(inter));
            added->FromJSON(AModel, &obj);
        }
    } catch (const fmx::Exception& e) {
        fmx::RaiseFmt("failed to load animation stage %s - %s", {FId, e.Message()});
    }
}

// ---------------------------------------------------------------- TAnimationDef

TAnimationDef::~TAnimationDef() { FStages.clear(); }

void TAnimationDef::SetFrameRate(Integer AValue)
{
    if (AValue == FFrameRate) return;
    FFrameRate = AValue;
    PrepareAnimationData();
}

TAnimationStageDef* TAnimationDef::AddStage(std::unique_ptr<TAnimationStageDef> AStage)
{
    if (!AStage) return nullptr;
    const bool listed =
        std::any_of(FStages.begin(), FStages.end(), [&](auto& s) { return s.get() == AStage.get(); });
    if (FindStageById(AStage->Id())) {
        const std::string id = AStage->Id();
        if (listed) (void)AStage.release(); // the list's own object: not freed here
        fmx::RaiseFmt("TAnimationDef: Stage with id %s already exists", {id});
    }
    if (listed) return AStage.release();
    return FStages.emplace_back(std::move(AStage)).get();
}

TAnimationStageDef* TAnimationDef::FindStageById(std::string_view AId) const
{
    for (const auto& s : FStages)
        if (s->Id() == AId) return s.get();
    return nullptr;
}

double TAnimationDef::GetDurationInSeconds() const
{
    double d = 0;
    for (const auto& s : FStages) d = std::max(d, static_cast<double>(s->GetDurationInSeconds()));
    return d;
}

namespace {

// The truncated value, plus one when the fraction is positive; beyond the 32-bit range raises.
Integer CeilToInteger(double AValue, const std::string& AId)
{
    if (!(std::fabs(AValue) < static_cast<double>(std::numeric_limits<Integer>::max())))
        fmx::RaiseFmt("animation %s: frame count out of range", {AId});
    const double t = std::trunc(AValue);
    return static_cast<Integer>(t) + (AValue - t > 0 ? 1 : 0);
}

} // namespace

Int64 TAnimationDef::GetDurationInMilliseconds() const { return CeilToInteger(GetDurationInSeconds() * 1000, FId); }

Integer TAnimationDef::ComputeFrameCount(double ADurationInSeconds) const
{
    return CeilToInteger(ADurationInSeconds * FFrameRate, FId);
}

Integer TAnimationDef::ComputeFrameCount(Int64 ADurationInMS) const
{
    return ComputeFrameCount(static_cast<double>(ADurationInMS) / 1000.0);
}

Integer TAnimationDef::ComputeFrameCount() const { return ComputeFrameCount(GetDurationInSeconds()); }

void TAnimationDef::PrepareAnimationData()
{
    FDuration = GetDurationInSeconds();
    FFrameCount = ComputeFrameCount(FDuration);
}

Int64 TAnimationDef::GetSize() const
{
    Int64 size = TCustomDef::GetSize() + static_cast<Int64>(sizeof(TStageList));
    for (const auto& s : FStages) size += s->GetSize();
    return size;
}

std::unique_ptr<TJSONObject> TAnimationDef::ToJSON() const
{
    std::unique_ptr<TJSONObject> json = TCustomDef::ToJSON();
    auto stages = std::make_unique<TJSONArray>();
    for (const auto& s : FStages) stages->AddElement(s->ToJSON());
    json->AddPair("Stages", std::move(stages));
    return json;
}

void TAnimationDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    const TJSONValue* stages = AValue ? AValue->GetValue("Stages") : nullptr;
    if (!stages) return;
    for (const auto& element : fmx::JSONCast<TJSONArray>(stages)) {
        const auto& obj = fmx::JSONCast<TJSONObject>(element.get());
        auto stage = std::make_unique<TAnimationStageDef>(this);
        stage->FromJSON(AModel, &obj);
        AddStage(std::move(stage));
    }
}

// ---------------------------------------------------------------- unification

void TAnimationDef::UnifyInterpolators(TUnifyInterpolatorOptions AOptions,
                                       const TUnifyInterpolatorTransformationProc& ACallback)
{
    for (const auto& s : FStages) UnifyStage(s.get(), AOptions, ACallback);
}

void TAnimationDef::UnifyStage(TAnimationStageDef* AStage, TUnifyInterpolatorOptions AOptions,
                               const TUnifyInterpolatorTransformationProc& ACallback)
{
}

} // namespace vantrel
