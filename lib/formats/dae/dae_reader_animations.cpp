// Animations: every matrix channel of every animation (nested ones included) becomes a matrix
// key interpolator of the stage that drives the channel's target node.

#include "lib/formats/dae/dae_model.h"

#include "framework/core/log.h"
#include "lib/defs/interpolators.h"
#include "lib/defs/vertex_cache.h"
#include "lib/formats/dae/dae_reader_util.h"
#include "lib/formats/dae/schema/dae_interfaces.h"

#include <algorithm>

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
            if (input && RecordElementChannel(node, target, SourceFloats(input), SourceFloats(output)))
                continue;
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

bool TDAEModel::RecordElementChannel(TDAEVisualNode* ANode, const std::string& ATarget, std::vector<Single> ATimes,
                                     std::vector<Single> AValues)
{
    // "node/sid", "node/sid.MEMBER" or "node/sid(i)".
    const size_t slash = ATarget.find('/');
    if (!ANode || slash == std::string::npos || ATimes.empty())
        return false;
    std::string sid = ATarget.substr(slash + 1), member;
    if (const size_t dot = sid.find('.'); dot != std::string::npos) {
        member = UpperCase(sid.substr(dot + 1));
        sid.resize(dot);
    } else if (const size_t paren = sid.find('('); paren != std::string::npos) {
        member = sid.substr(paren + 1, sid.find(')', paren) - paren - 1);
        sid.resize(paren);
    }
    size_t element = ANode->FElements.size();
    for (size_t i = 0; i < ANode->FElements.size() && element == ANode->FElements.size(); ++i)
        if (!sid.empty() && ANode->FElements[i].Sid == sid)
            element = i;
    if (element == ANode->FElements.size())
        return false;
    const auto& e = ANode->FElements[element];
    int index = -1;
    if (member == "X" || member == "0") index = 0;
    else if (member == "Y" || member == "1") index = 1;
    else if (member == "Z" || member == "2") index = 2;
    else if (member == "ANGLE" || member == "W" || member == "3") index = 3;
    else if (!member.empty()) return false;
    if (e.Tag == "matrix" || (index >= 0 && size_t(index) >= e.Values.size()))
        return false;
    const size_t stride = index >= 0 ? 1 : e.Values.size();
    if (AValues.size() < ATimes.size() * stride)
        Fail("OUTPUT of channel " + ATarget + " holds " + std::to_string(AValues.size()) + " values for " +
             std::to_string(ATimes.size()) + " keys");
    FElementChannels.push_back({ANode, element, index, std::move(ATimes), std::move(AValues)});
    return true;
}

void TDAEModel::ComposeElementChannels(TAnimationDef* AAnimation)
{
    if (!AAnimation || FElementChannels.empty())
        return;
    std::map<TDAEVisualNode*, std::vector<const TElementChannel*>> byNode;
    std::vector<TDAEVisualNode*> order;
    for (const auto& c : FElementChannels) {
        if (!byNode.count(c.Node))
            order.push_back(c.Node);
        byNode[c.Node].push_back(&c);
    }
    for (TDAEVisualNode* node : order) {
        const auto& channels = byNode[node];
        std::vector<Single> times;
        for (const TElementChannel* c : channels)
            times.insert(times.end(), c->Times.begin(), c->Times.end());
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        // Each key is the node's own local matrix with every driven value at that time (linear
        // between the channel's keys, held before the first and after the last).
        TMatrix3DArray values;
        for (Single t : times) {
            std::vector<TDAEVisualNode::TElement> elements = node->FElements;
            for (const TElementChannel* c : channels) {
                const size_t stride = c->Member >= 0 ? 1 : elements[c->Element].Values.size();
                size_t k = 0;
                while (k + 1 < c->Times.size() && c->Times[k + 1] <= t)
                    ++k;
                Single f = 0;
                size_t next = k;
                if (k + 1 < c->Times.size() && t > c->Times[k]) {
                    next = k + 1;
                    f = (t - c->Times[k]) / (c->Times[next] - c->Times[k]);
                }
                for (size_t j = 0; j < stride; ++j) {
                    const Single a = c->Values[k * stride + j], b = c->Values[next * stride + j];
                    elements[c->Element].Values[c->Member >= 0 ? size_t(c->Member) : j] = a + (b - a) * f;
                }
            }
            values.push_back(ComposeNodeElements(elements));
        }
        TDAEAnimationStage* stage = nullptr;
        if (auto it = FStageByNode.find(node); it != FStageByNode.end())
            stage = it->second;
        else {
            auto made = std::make_unique<TDAEAnimationStage>(AAnimation);
            std::string stageId = node->FId;
            while (stageId.empty() || AAnimation->FindStageById(stageId))
                stageId = "animation_" + std::to_string(++FUnnamedStages);
            made->SetId(stageId);
            stage = static_cast<TDAEAnimationStage*>(AAnimation->AddStage(std::move(made)));
            FStageByNode[node] = stage;
        }
        stage->FTarget = node;
        auto interpolator = std::make_unique<TTransformationInterpolatorDef>(stage);
        interpolator->SetId(stage->Id() + "_Interpolator_" + std::to_string(stage->Interpolators().size()));
        Single duration = 1;
        if (!times.empty() && times.back() > 0) {
            duration = times.back();
            for (Single& t : times)
                t /= duration;
        }
        auto* added = static_cast<TTransformationInterpolatorDef*>(stage->AddInterpolator(std::move(interpolator)));
        added->AddKeys(times, values, {});
        added->Duration = duration;
    }
    FElementChannels.clear();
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
        // A mesh is placed by the whole path to it: the keys, local to the node, take the path
        // above the node.
        if (!node->IsJoint() && dynamic_cast<TDAEMesh*>(found)) {
            TMatrix3D above = TMatrix3D::Identity();
            for (TDAEVisualNode* up = node->FParent; up; up = up->FParent)
                above = above * up->FTransformation;
            for (const auto& i : stage->Interpolators())
                if (auto* keys = dynamic_cast<TTransformationInterpolatorDef*>(i.get()))
                    for (const auto& k : keys->Keys())
                        k->Value = k->Value * above;
        }
    }
}

} // namespace vantrel
