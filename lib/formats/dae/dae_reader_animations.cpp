// Animations: every matrix channel of every animation (nested ones included) becomes a matrix
// key interpolator of the stage that drives the channel's target node.

#include "lib/formats/dae/dae_model.h"

#include "framework/core/log.h"
#include "lib/defs/interpolators.h"
#include "lib/defs/vertex_cache.h"
#include "lib/formats/dae/dae_reader_util.h"
#include "lib/formats/dae/schema/dae_interfaces.h"

namespace vantrel {

using namespace dae;

namespace {

constexpr int MaxAnimationDepth = 64;

TInterpolationType InterpolationOf(const std::string& AName)
{
    static const char* const names[] = {"LINEAR",      "QUADRATIC", "CUBIC",   "QUARTIC", "QUINTIC", "SINUSOIDAL",
                                        "EXPONENTIAL", "CIRCULAR",  "ELASTIC", "BACK",    "BOUNCE"};
    for (int i = 0; i < InterpolationTypeCount; ++i)
        if (AName == names[i])
            return TInterpolationType(i);
    return TInterpolationType::Linear;
}

// The float_array numbers of a source (none without one).
TSingleArray SourceFloats(const std::shared_ptr<TXMLSource_type>& ASource)
{
    if (!ASource)
        return {};
    auto array = FindChild(*ASource, "float_array");
    return array ? ParseFloatArray(array->Text(), 32) : TSingleArray();
}

int64_t AccessorStride(const TDAEModel& AModel, TXMLSource_type& ASource)
{
    if (auto common = FindChild(ASource, "technique_common"))
        if (auto accessor = FindChild(*common, "accessor"))
            return IntAttr(AModel, *accessor, "stride", 1, 1, 1 << 20);
    return 1;
}

} // namespace

void TDAEModel::LoadAnimations(TXMLLibrary_animations_type& ALibrary)
{
    auto list = ALibrary.Get_animation();
    for (int i = 0; i < list->Count(); ++i)
        LoadAnimation(*At<TXMLAnimation_type>(*list, i), 0);
}

void TDAEModel::LoadAnimation(TXMLAnimation_type& AAnimation, int ADepth)
{
    if (ADepth > MaxAnimationDepth)
        Fail("animations nested deeper than " + std::to_string(MaxAnimationDepth) + " levels");
    TAnimationDef* animation = CurrentAnimation();
    const std::string id = Attr(AAnimation, "id");
    auto sources = AAnimation.Get_source();
    auto samplers = AAnimation.Get_sampler();

    for (const auto& channel : ChildElements(AAnimation, "channel")) {
        const std::string target = Attr(*channel, "target");
        const std::string first = target.substr(0, target.find('/'));
        if (first.empty())
            continue;
        TDAEVisualNode* node = FindNodeByUrl(first, true);
        const std::string samplerId(StripHash(Attr(*channel, "source")));
        std::shared_ptr<TXMLSampler_type> sampler;
        for (int i = 0; i < samplers->Count() && !sampler; ++i) {
            auto s = At<TXMLSampler_type>(*samplers, i);
            if (Attr(*s, "id") == samplerId)
                sampler = s;
        }
        if (!sampler)
            continue;
        std::shared_ptr<TXMLSource_type> input, output, interpolation;
        for (const auto& in : ChildElements(*sampler, "input")) {
            const std::string semantic = Attr(*in, "semantic");
            if (semantic == "INPUT")
                input = FindSource(*sources, Attr(*in, "source"));
            else if (semantic == "OUTPUT")
                output = FindSource(*sources, Attr(*in, "source"));
            else if (semantic == "INTERPOLATION")
                interpolation = FindSource(*sources, Attr(*in, "source"));
        }
        if (output && AccessorStride(*this, *output) != 16) {
            fmx::Log.d("<NOTICE> channel " + target + " of animation " + id + " is not a matrix channel and is skipped");
            continue;
        }

        // One stage per node: channels of several animations that drive one node meet there.
        TDAEAnimationStage* stage = nullptr;
        if (auto it = FStageByNode.find(node); it != FStageByNode.end())
            stage = it->second;
        else {
            auto made = std::make_unique<TDAEAnimationStage>(animation);
            std::string stageId = id;
            while (stageId.empty() || animation->FindStageById(stageId))
                stageId = "animation_" + std::to_string(++FUnnamedStages);
            made->SetId(stageId);
            stage = static_cast<TDAEAnimationStage*>(animation->AddStage(std::move(made)));
            FStageByNode[node] = stage;
        }
        stage->FChannel = target;
        stage->FTarget = node;

        auto interpolator = std::make_unique<TTransformationInterpolatorDef>(stage);
        interpolator->SetId(stage->Id() + "_Interpolator_" + std::to_string(stage->Interpolators().size()));
        std::vector<Single> times;
        TMatrix3DArray values;
        TAnimationKeyInterpolationDynArray types;
        Single duration = 1;
        if (input && output) {
            values = MatricesFromRowMajor(*this, SourceFloats(output), "OUTPUT of channel " + target);
            if (interpolation)
                if (auto names = FindChild(*interpolation, "Name_array"))
                    for (const std::string& name : SplitWords(names->Text()))
                        types.push_back(InterpolationOf(name));
            times = SourceFloats(input);
            if (!times.empty() && times.back() > 0) {
                duration = times.back();
                for (Single& t : times)
                    t /= duration;
            }
            // A last time of 0 (one key at the start) keeps its times and the duration 1.
        }
        auto* added = static_cast<TTransformationInterpolatorDef*>(stage->AddInterpolator(std::move(interpolator)));
        added->AddKeys(times, values, types);
        added->Duration = duration;
    }

    auto nested = AAnimation.Get_animation();
    for (int i = 0; i < nested->Count(); ++i)
        LoadAnimation(*At<TXMLAnimation_type>(*nested, i), ADepth + 1);
}

void TDAEModel::ResolveStageTargets(TAnimationDef* AAnimation)
{
    if (!AAnimation)
        return;
    for (const auto& s : AAnimation->Stages()) {
        auto* stage = dynamic_cast<TDAEAnimationStage*>(s.get());
        if (!stage || !stage->FTarget)
            continue;
        TDAEVisualNode* node = stage->FTarget;
        TCustomDef* found = nullptr;
        for (const std::string* name : {&node->FSid, &node->FName, &node->FId}) {
            if (found || name->empty())
                continue;
            found = node->IsJoint() ? FindJointById(*name) : FindDefById(*name);
        }
        // A plain node drives what it places when nothing of the model bears its name.
        if (!found && !node->IsJoint())
            for (TDAEMesh* mesh : node->FMesh)
                if (!found && mesh)
                    found = mesh;
        if (!found) {
            if (node->IsJoint())
                Fail("failed to resolve animation stage target reference for #" + node->FId);
            fmx::Log.d("<WARNING> animation stage " + stage->Id() + " drives node #" + node->FId +
                       ", which places nothing of the model");
            continue;
        }
        stage->SetReference(found);
    }
}

} // namespace vantrel
