// Animations: every matrix channel of every animation (nested ones included) becomes a matrix
// key interpolator of the stage that drives the channel's target node.

#include "lib/formats/dae/dae_model.h"

#include "framework/core/checked_reader.h"
#include "framework/core/cpu_features.h"
#include "framework/core/log.h"
#include "lib/assets/loader.h"
#include "lib/defs/interpolators.h"
#include "lib/defs/vertex_cache.h"
#include "lib/formats/dae/dae_reader_util.h"
#include "lib/formats/dae/schema/dae_interfaces.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <unordered_map>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define DAE_PRODUCTS_AVX 1
#endif

namespace vantrel {

using namespace dae;

namespace {

constexpr int MaxAnimationDepth = 64;

TInterpolationType InterpolationOf(std::string_view AName)
{
    static const char* const names[] = {"LINEAR", "QUADRATIC", "CUBIC", "QUARTIC", "QUINTIC", "SINUSOIDAL",
        "EXPONENTIAL", "CIRCULAR", "ELASTIC", "BACK", "BOUNCE"};
    for (int i = 0; i < InterpolationTypeCount; ++i)
        if (AName == names[i]) return TInterpolationType(i);
    return TInterpolationType::Linear;
}

// The float_array numbers of a source (none without one), the list sized by its count
// attribute rather than by a pass that counts the tokens first.
TSingleArray SourceFloats(const fmx::TXMLChildElement* ASource)
{
    if (!ASource) return {};
    fmx::TXMLChildElement array = ASource->FirstElementView("float_array");
    return array ? ReadFloats(array.Text(), CountHint(array)) : TSingleArray();
}

int64_t AccessorStride(const TDAEModel& AModel, const fmx::TXMLChildElement& ASource)
{
    if (const fmx::TXMLChildElement common = ASource.FirstElementView("technique_common"))
        if (const fmx::TXMLChildElement accessor = common.FirstElementView("accessor"))
            return IntAttr(AModel, accessor, "stride", 1, 1, 1 << 20);
    return 1;
}

// Whether the identity times M (or M times the identity) gives M's very bits: each entry
// then sums its own value with zeros, which leaves every finite value but -0 as it is.
bool IdentityKeepsBits(const TMatrix3D& M)
{
    static_assert(sizeof(TMatrix3D) == 16 * sizeof(uint32_t));
    uint32_t bits[16];
    std::memcpy(bits, &M, sizeof bits);
    uint32_t bad = 0;
    for (uint32_t b : bits) bad |= uint32_t((b & 0x7F800000u) == 0x7F800000u) | uint32_t(b == 0x80000000u);
    return bad == 0;
}

// R[j] = A[j] * B[j * ABStep] for j < AN (ABStep 0: one B for all), or A[j] * B[AAt[j]] where
// AAt is given: a path's keys take one product per node and key.
#if DAE_PRODUCTS_AVX
// Each entry the same sum in the same order as operator* makes it, ((a1 b1 + a2 b2) + a3 b3) +
// a4 b4 of single products (no fused multiply-add), so the same bits. Two rows of R at a time:
// B's rows stand in both halves of a register, and one in-lane shuffle of two rows of A gives
// each half its own row's entry.
__attribute__((target("avx"))) void MultiplyEachAVX(
    const TMatrix3D* A, const TMatrix3D* B, size_t ABStep, const uint32_t* AAt, TMatrix3D* R, size_t AN)
{
    static_assert(sizeof(TMatrix3D) == 16 * sizeof(Single));
    for (size_t j = 0; j < AN; ++j) {
        const Single* b = &B[AAt ? AAt[j] : j * ABStep].m11;
        const __m256 b1 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(b)),
                     b2 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(b + 4)),
                     b3 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(b + 8)),
                     b4 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(b + 12));
        const Single* a = &A[j].m11;
        Single* r = &R[j].m11;
#pragma GCC unroll 2
        for (int i = 0; i < 16; i += 8) {
            const __m256 rows = _mm256_loadu_ps(a + i);
            __m256 sum = _mm256_mul_ps(_mm256_permute_ps(rows, 0x00), b1);
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_permute_ps(rows, 0x55), b2));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_permute_ps(rows, 0xAA), b3));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_permute_ps(rows, 0xFF), b4));
            _mm256_storeu_ps(r + i, sum);
        }
    }
}
#endif

void MultiplyEach(const TMatrix3D* A, const TMatrix3D* B, size_t ABStep, const uint32_t* AAt, TMatrix3D* R, size_t AN)
{
#if DAE_PRODUCTS_AVX
    if (fmx::CpuHasAvx()) return MultiplyEachAVX(A, B, ABStep, AAt, R, AN);
#endif
    for (size_t j = 0; j < AN; ++j) ::new (R + j) TMatrix3D(A[j] * B[AAt ? AAt[j] : j * ABStep]);
}

// Matrices kept under 64-bit keys in one open-addressed array: no allocation per matrix, and
// a look-up is a multiply and a probe or two. A caller whose key is a hash of something longer
// confirms a match itself (ASame, given the matrix's number in the order they were added).
class TKeptMatrices
{
public:
    size_t Size() const { return FMatrices.size(); }

    template <class TSame> const TMatrix3D* Find(uint64_t AKey, TSame&& ASame) const
    {
        if (FSlots.empty()) return nullptr;
        for (size_t s = SlotOf(AKey);; s = (s + 1) & FMask) {
            const TSlot& slot = FSlots[s];
            if (slot.Index == 0) return nullptr;
            if (slot.Key == AKey && ASame(slot.Index - 1)) return &FMatrices[slot.Index - 1];
        }
    }
    const TMatrix3D* Find(uint64_t AKey) const
    {
        return Find(AKey, [](size_t) { return true; });
    }
    // The number of the matrix under AKey, or -1.
    int64_t IndexOf(uint64_t AKey) const
    {
        const TMatrix3D* found = Find(AKey);
        return found ? found - FMatrices.data() : -1;
    }
    // The matrices by number, valid until the next Add.
    const TMatrix3D* Data() const { return FMatrices.data(); }

    // The added matrix's number.
    uint32_t Add(uint64_t AKey, const TMatrix3D& AMatrix)
    {
        if (2 * (FMatrices.size() + 1) > FSlots.size()) Grow();
        FMatrices.push_back(AMatrix);
        Place(AKey, uint32_t(FMatrices.size()));
        return uint32_t(FMatrices.size() - 1);
    }

    void Clear()
    {
        FSlots = {};
        FMatrices = {};
        FMask = 0;
        FShift = 64;
    }

private:
    struct TSlot {
        uint64_t Key;
        uint32_t Index; // one more than the matrix's, 0 for a free slot
    };

    size_t SlotOf(uint64_t AKey) const { return size_t((AKey * 0x9E3779B97F4A7C15ull) >> FShift); }

    void Place(uint64_t AKey, uint32_t AIndex)
    {
        size_t s = SlotOf(AKey);
        while (FSlots[s].Index != 0) s = (s + 1) & FMask;
        FSlots[s] = {AKey, AIndex};
    }

    void Grow()
    {
        const size_t count = FSlots.empty() ? 64 : 2 * FSlots.size();
        std::vector<TSlot> old(count, TSlot{0, 0});
        old.swap(FSlots);
        FMask = count - 1;
        FShift = 64 - unsigned(std::countr_zero(count));
        for (const TSlot& slot : old)
            if (slot.Index != 0) Place(slot.Key, slot.Index);
    }

    std::vector<TSlot> FSlots;
    std::vector<TMatrix3D> FMatrices;
    size_t FMask = 0;
    unsigned FShift = 64;
};

} // namespace

void TDAEModel::LoadAnimations(TXMLLibrary_animations_type& ALibrary)
{
    // Read in place: nothing of an animation is wrapped.
    for (auto& animation : ALibrary.ItemElements("animation")) LoadAnimation(animation, 0);
}

void TDAEModel::LoadAnimation(const fmx::TXMLChildElement& AAnimation, int ADepth)
{
    if (ADepth > MaxAnimationDepth)
        Fail("animations nested deeper than " + std::to_string(MaxAnimationDepth) + " levels");
    TAnimationDef* animation = CurrentAnimation();
    const std::string id(AAnimation.AttributeText("id"));
    // The sources by id, gathered once for all the channels' inputs: first match wins. The
    // items of the source and sampler lists are walked in place.
    std::vector<std::pair<std::string_view, fmx::TXMLChildElement>> sourceIds;
    bool gathered = false;
    const auto findSource = [&](std::string_view AUrl) -> const fmx::TXMLChildElement* {
        if (!gathered) {
            size_t n = 0;
            for ([[maybe_unused]] auto& source : AAnimation.ItemElements("source")) ++n;
            sourceIds.reserve(n);
            for (auto& source : AAnimation.ItemElements("source"))
                sourceIds.emplace_back(source.AttributeText("id"), source);
            gathered = true;
        }
        const std::string_view id = StripHash(AUrl);
        for (const auto& [sourceId, source] : sourceIds)
            if (sourceId == id) return &source;
        return nullptr;
    };

    for (auto& channel : AAnimation.Elements("channel")) {
        const std::string target(channel.AttributeText("target"));
        const std::string first = target.substr(0, target.find('/'));
        if (first.empty()) continue;
        TDAEVisualNode* node = FindNodeByUrl(first, true);
        const std::string_view samplerId = StripHash(channel.AttributeText("source"));
        fmx::TXMLChildElement sampler;
        for (auto& s : AAnimation.ItemElements("sampler"))
            if (s.AttributeText("id") == samplerId) {
                sampler = s;
                break;
            }
        if (!sampler) continue;
        const fmx::TXMLChildElement *input = nullptr, *output = nullptr, *interpolation = nullptr;
        for (auto& in : sampler.Elements("input")) {
            const std::string_view semantic = in.AttributeText("semantic");
            if (semantic == "INPUT")
                input = findSource(in.AttributeText("source"));
            else if (semantic == "OUTPUT")
                output = findSource(in.AttributeText("source"));
            else if (semantic == "INTERPOLATION")
                interpolation = findSource(in.AttributeText("source"));
        }
        if (output && AccessorStride(*this, *output) != 16) {
            if (input && RecordElementChannel(node, target, SourceFloats(input), SourceFloats(output))) continue;
            fmx::Log.d(
                "<NOTICE> channel " + target + " of animation " + id + " is not a matrix channel and is skipped");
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
                if (fmx::TXMLChildElement names = interpolation->FirstElementView("Name_array")) {
                    std::string_view text = names.Text(), name;
                    while (fmx::NextWord(text, name)) types.push_back(InterpolationOf(name));
                }
            times = SourceFloats(input);
            if (!times.empty() && times.back() > 0) {
                duration = times.back();
                for (Single& t : times) t /= duration;
            }
            // A last time of 0 (one key at the start) keeps its times and the duration 1.
        }
        auto* added = static_cast<TTransformationInterpolatorDef*>(stage->AddInterpolator(std::move(interpolator)));
        added->AddKeys(times, values, types);
        added->Duration = duration;
    }

    for (auto& nested : AAnimation.ItemElements("animation")) LoadAnimation(nested, ADepth + 1);
}

bool TDAEModel::RecordElementChannel(
    TDAEVisualNode* ANode, const std::string& ATarget, std::vector<Single> ATimes, std::vector<Single> AValues)
{
    // "node/sid", "node/sid.MEMBER" or "node/sid(i)".
    const size_t slash = ATarget.find('/');
    if (!ANode || slash == std::string::npos || ATimes.empty()) return false;
    std::string_view sid = std::string_view(ATarget).substr(slash + 1);
    std::string member;
    if (const size_t dot = sid.find('.'); dot != std::string::npos) {
        member = UpperCase(sid.substr(dot + 1));
        sid = sid.substr(0, dot);
    } else if (const size_t paren = sid.find('('); paren != std::string::npos) {
        member = sid.substr(paren + 1, sid.find(')', paren) - paren - 1);
        sid = sid.substr(0, paren);
    }
    size_t element = ANode->FElements.size();
    for (size_t i = 0; i < ANode->FElements.size() && element == ANode->FElements.size(); ++i)
        if (!sid.empty() && ANode->FElements[i].Sid == sid) element = i;
    if (element == ANode->FElements.size()) return false;
    const auto& e = ANode->FElements[element];
    int index = -1;
    if (member == "X" || member == "0")
        index = 0;
    else if (member == "Y" || member == "1")
        index = 1;
    else if (member == "Z" || member == "2")
        index = 2;
    else if (member == "ANGLE" || member == "W" || member == "3")
        index = 3;
    else if (!member.empty())
        return false;
    if (e.Tag == "matrix" || (index >= 0 && size_t(index) >= e.Values.size())) return false;
    const size_t stride = index >= 0 ? 1 : e.Values.size();
    if (AValues.size() < ATimes.size() * stride)
        Fail("OUTPUT of channel " + ATarget + " holds " + std::to_string(AValues.size()) + " values for " +
            std::to_string(ATimes.size()) + " keys");
    FElementChannels.push_back({ANode, element, index, std::move(ATimes), std::move(AValues)});
    return true;
}

void TDAEModel::ComposeElementChannels(TAnimationDef* AAnimation)
{
    if (!AAnimation || FElementChannels.empty()) return;
    // Per driven node: its elements' kinds, where each one's numbers start in one flat list
    // (the node's own numbers), and the channels that drive it.
    struct TDriven {
        std::vector<TDAEElementKind> Kinds;
        std::vector<size_t> Offsets; // one more than the elements
        std::vector<Single> Values;
        std::vector<const TElementChannel*> Channels;
        std::vector<const TElementChannel*> Turning; // the channels of a rotate's angle
        size_t TurningCount = 0;
        // The channels' key times sorted without repeats, when none is NaN or -0 (then a
        // path's times sort the same from these as from every channel's own).
        std::vector<Single> Times;
        bool TimesPlain = true;
        // The local matrices at the times of the last path that asked (the meshes below one
        // animated node mostly ask at the same times); once a path asks at other times, the
        // matrices composed so far are kept by node and the bits of their time (placed).
        std::vector<Single> LastTimes;
        std::vector<TMatrix3D> LastLocals;
        // Once kept by time: the numbers of those matrices among the kept ones, in place of
        // copies of them.
        std::vector<uint32_t> LastAt;
        bool Refilled = false;
        uint64_t Ordinal = 0;     // in order
        uint64_t Key = 0;         // the ordinal of the first node alike, its own if none
        bool Twinned = false;     // alike another node
        uint32_t Shape = 0;       // nodes of one shape have like kinds and offsets
        bool SharedShape = false; // another driven node has this shape
    };
    std::unordered_map<TDAEVisualNode*, TDriven> byNode;
    std::vector<TDAEVisualNode*> order;
    // The channels and times of each node counted first (by placeholders), so that every list
    // is sized once.
    byNode.reserve(FElementChannels.size());
    for (const auto& c : FElementChannels) {
        auto [it, added] = byNode.try_emplace(c.Node);
        if (added) order.push_back(c.Node);
        it->second.Times.resize(it->second.Times.size() + c.Times.size());
        it->second.Channels.push_back(nullptr);
    }
    for (size_t i = 0; i < order.size(); ++i) {
        TDAEVisualNode* node = order[i];
        TDriven& d = byNode.find(node)->second;
        d.Ordinal = i;
        const size_t channels = d.Channels.size(), times = d.Times.size();
        d.Channels.clear();
        d.Channels.reserve(channels);
        d.Times.clear();
        d.Times.reserve(times);
        size_t values = 0;
        for (const auto& e : node->FElements) values += e.Values.size();
        d.Kinds.reserve(node->FElements.size());
        d.Offsets.reserve(node->FElements.size() + 1);
        d.Values.reserve(values);
        d.Offsets.push_back(0);
        for (const auto& e : node->FElements) {
            d.Kinds.push_back(ElementKindOf(e.Tag));
            d.Values.insert(d.Values.end(), e.Values.begin(), e.Values.end());
            d.Offsets.push_back(d.Values.size());
        }
    }
    // Only a rotate's angle turns.
    const auto turns = [](const TDriven& d, const TElementChannel& c) {
        return d.Kinds[c.Element] == TDAEElementKind::Rotate && (c.Member < 0 || c.Member == 3);
    };
    for (const auto& c : FElementChannels) {
        TDriven& d = byNode.find(c.Node)->second;
        d.TurningCount += turns(d, c);
    }
    for (TDAEVisualNode* node : order) {
        TDriven& d = byNode.find(node)->second;
        d.Turning.reserve(d.TurningCount);
    }
    for (const auto& c : FElementChannels) {
        TDriven& d = byNode.find(c.Node)->second;
        d.Channels.push_back(&c);
        if (turns(d, c)) d.Turning.push_back(&c);
    }
    for (auto& [node, d] : byNode) {
        for (const TElementChannel* c : d.Channels)
            for (Single t : c->Times) {
                d.TimesPlain = d.TimesPlain && !std::isnan(t) && !(t == 0 && std::signbit(t));
                d.Times.push_back(t);
            }
        if (!d.TimesPlain) continue;
        std::sort(d.Times.begin(), d.Times.end());
        d.Times.erase(std::unique(d.Times.begin(), d.Times.end()), d.Times.end());
    }
    // The key at or before t: the last k whose successors up to k are <= t, scanning from the
    // first. Ordered times without NaN give the same k by bisection, which long channels need
    // (every key of every channel of a node is asked for).
    std::vector<char> ordered(FElementChannels.size());
    for (size_t i = 0; i < FElementChannels.size(); ++i) {
        const std::vector<Single>& times = FElementChannels[i].Times;
        ordered[i] = std::none_of(times.begin(), times.end(), [](Single v) { return std::isnan(v); }) &&
            std::is_sorted(times.begin(), times.end());
    }
    const auto isOrdered = [&](const TElementChannel* c) { return ordered[size_t(c - FElementChannels.data())] != 0; };
    const auto keyAt = [&](const TElementChannel* c, Single t) {
        const std::vector<Single>& times = c->Times;
        if (times.size() > 1 && isOrdered(c) && !std::isnan(t))
            return size_t(std::upper_bound(times.begin() + 1, times.end(), t) - (times.begin() + 1));
        size_t k = 0;
        while (k + 1 < times.size() && times[k + 1] <= t) ++k;
        return k;
    };
    std::vector<Single> numbers; // reused: assigning keeps its buffer
    // Nodes that share their elements' kinds and sizes (their shape) and their numbers at a
    // time share the matrix too (a rig of like parts turning alike): composed once, by those
    // bits.
    {
        std::map<std::pair<std::vector<TDAEElementKind>, std::vector<size_t>>, uint32_t> shapes;
        std::vector<uint32_t> users;
        for (TDAEVisualNode* node : order) {
            TDriven& d = byNode.find(node)->second;
            auto [it, added] = shapes.try_emplace({d.Kinds, d.Offsets}, uint32_t(shapes.size()));
            d.Shape = it->second;
            if (added) users.push_back(0);
            ++users[d.Shape];
        }
        for (auto& [node, d] : byNode) d.SharedShape = users[d.Shape] > 1;
    }
    // Nodes of one shape with the same numbers and the same channels, bit for bit and in the
    // same order, have the same local matrix at every time: those are kept under the first
    // one's ordinal, so that like parts turning alike compose each time once.
    {
        const auto sameBits = [](const std::vector<Single>& A, const std::vector<Single>& B) {
            return A.size() == B.size() &&
                (A.empty() || std::memcmp(A.data(), B.data(), A.size() * sizeof(Single)) == 0);
        };
        const auto alike = [&](const TDriven& A, const TDriven& B) {
            if (A.Shape != B.Shape || A.Channels.size() != B.Channels.size() || !sameBits(A.Values, B.Values))
                return false;
            for (size_t i = 0; i < A.Channels.size(); ++i) {
                const TElementChannel &a = *A.Channels[i], &b = *B.Channels[i];
                if (a.Element != b.Element || a.Member != b.Member || !sameBits(a.Times, b.Times) ||
                    !sameBits(a.Values, b.Values))
                    return false;
            }
            return true;
        };
        const auto bitsHash = [](uint64_t AHash, const std::vector<Single>& AValues) {
            AHash = (AHash ^ AValues.size()) * 0xFF51AFD7ED558CCDull;
            for (Single v : AValues) AHash = (AHash ^ std::bit_cast<uint32_t>(v)) * 0x100000001B3ull;
            return AHash ^ (AHash >> 29);
        };
        std::unordered_map<uint64_t, std::vector<TDriven*>> firsts;
        for (TDAEVisualNode* node : order) {
            TDriven& d = byNode.find(node)->second;
            d.Key = d.Ordinal;
            if (!d.SharedShape) continue;
            uint64_t hash = bitsHash(d.Shape, d.Values);
            for (const TElementChannel* c : d.Channels)
                hash = bitsHash(bitsHash(hash ^ (c->Element << 8) ^ uint64_t(c->Member + 1), c->Times), c->Values);
            std::vector<TDriven*>& candidates = firsts[hash];
            for (TDriven* first : candidates)
                if (alike(*first, d)) {
                    d.Key = first->Key;
                    first->Twinned = d.Twinned = true;
                    break;
                }
            if (d.Key == d.Ordinal) candidates.push_back(&d);
        }
    }
    // Composed matrices by their shape and numbers; the numbers of the i-th are at i times the
    // shape's count in composedNumbers.
    constexpr size_t MaxComposedMatrices = 1u << 16, MaxComposedNumbers = 1u << 22;
    TKeptMatrices composed;
    std::vector<Single> composedNumbers;
    std::vector<uint32_t> composedAt;
    // A node's local matrix at time t: every driven value linear between its channel's keys,
    // held before the first and after the last.
    const auto localOf = [&](const TDriven& d, Single t) {
        numbers.assign(d.Values.begin(), d.Values.end());
        for (const TElementChannel* c : d.Channels) {
            const size_t at = d.Offsets[c->Element];
            const size_t stride = c->Member >= 0 ? 1 : d.Offsets[c->Element + 1] - at;
            const size_t k = keyAt(c, t);
            Single f = 0;
            size_t next = k;
            if (k + 1 < c->Times.size() && t > c->Times[k]) {
                next = k + 1;
                f = (t - c->Times[k]) / (c->Times[next] - c->Times[k]);
            }
            for (size_t j = 0; j < stride; ++j) {
                const Single a = c->Values[k * stride + j], b = c->Values[next * stride + j];
                numbers[at + (c->Member >= 0 ? size_t(c->Member) : j)] = a + (b - a) * f;
            }
        }
        uint64_t hash = 0;
        const size_t count = numbers.size();
        if (d.SharedShape) {
            hash = (uint64_t(d.Shape) + 1) * 0xD6E8FEB86659FD93ull;
            for (Single v : numbers) hash = (hash ^ std::bit_cast<uint32_t>(v)) * 0xFF51AFD7ED558CCDull;
            hash ^= hash >> 31;
            const auto same = [&](size_t AIndex) {
                return composedAt[2 * AIndex] == d.Shape &&
                    std::memcmp(composedNumbers.data() + composedAt[2 * AIndex + 1], numbers.data(),
                        count * sizeof(Single)) == 0;
            };
            if (const TMatrix3D* found = composed.Find(hash, same)) return *found;
        }
        TMatrix3D m = TMatrix3D::Identity();
        for (size_t i = 0; i < d.Kinds.size(); ++i) ApplyNodeElement(m, d.Kinds[i], numbers.data() + d.Offsets[i]);
        if (d.SharedShape) {
            if (composed.Size() >= MaxComposedMatrices || composedNumbers.size() + count > MaxComposedNumbers) {
                composed.Clear();
                composedNumbers = {};
                composedAt = {};
            }
            composedAt.push_back(d.Shape);
            composedAt.push_back(uint32_t(composedNumbers.size()));
            composedNumbers.insert(composedNumbers.end(), numbers.begin(), numbers.end());
            composed.Add(hash, m);
        }
        return m;
    };
    // The local matrices of a driven node at a path's times, kept per node and time; a bounded
    // number of them.
    constexpr size_t MaxPlacedMatrices = 1u << 18;
    TKeptMatrices placed;
    size_t lastLocals = 0; // the matrices of every node's LastLocals
    // A node's local matrices at a path's times: Base[j], or Base[At[j]] where At is given (the
    // kept matrices, valid until the next is kept).
    struct TLocals {
        const TMatrix3D* Base;
        const uint32_t* At;
    };
    const auto lastOf = [&](const TDriven& d) {
        return d.Refilled ? TLocals{placed.Data(), d.LastAt.data()} : TLocals{d.LastLocals.data(), nullptr};
    };
    const auto localsFor = [&](TDriven& d, const std::vector<Single>& ATimes) -> TLocals {
        const size_t n = ATimes.size();
        if (d.LastTimes.size() == n && std::memcmp(d.LastTimes.data(), ATimes.data(), n * sizeof(Single)) == 0)
            return lastOf(d);
        // Asked at other times than before: from here on the matrices are kept by time too.
        const bool keyed = d.Refilled || !d.LastTimes.empty() || d.Twinned;
        if (placed.Size() + lastLocals + 2 * n + d.LastTimes.size() > MaxPlacedMatrices) {
            for (auto& [node, other] : byNode) {
                other.LastTimes = {};
                other.LastLocals = {};
                other.LastAt = {};
            }
            placed.Clear();
            lastLocals = 0;
        }
        const size_t held = d.Refilled ? d.LastAt.size() : d.LastLocals.size();
        const auto keyOf = [&](Single t) { return d.Key << 32 | std::bit_cast<uint32_t>(t); };
        if (keyed && !d.Refilled) {
            for (size_t j = 0; j < d.LastTimes.size(); ++j)
                if (!placed.Find(keyOf(d.LastTimes[j]))) placed.Add(keyOf(d.LastTimes[j]), d.LastLocals[j]);
            d.LastLocals = {};
        }
        d.Refilled = keyed;
        lastLocals = lastLocals - held + n;
        if (!keyed) {
            d.LastLocals.resize(n);
            for (size_t j = 0; j < n; ++j) d.LastLocals[j] = localOf(d, ATimes[j]);
        } else {
            d.LastAt.resize(n);
            for (size_t j = 0; j < n; ++j) {
                const uint64_t key = keyOf(ATimes[j]);
                const int64_t found = placed.IndexOf(key);
                d.LastAt[j] = found >= 0 ? uint32_t(found) : placed.Add(key, localOf(d, ATimes[j]));
            }
        }
        d.LastTimes = ATimes;
        return lastOf(d);
    };
    // The key times of the given nodes' channels; a span over which an angle turns by more
    // than the keys' blend can carry gets keys between (SubdivideTurningSpans). TSpans holds the times sorted without
    // repeats and the turn (summed over the path's angles) over each span between neighbours.
    struct TSpans {
        std::vector<Single> Times;
        std::vector<double> Turns;
    };
    std::vector<Single> merged, values;
    // Sorted lists without repeats, NaN or -0: their union is what sorting them all together
    // gives, bit for bit. False when ATimes already holds every one of AMore.
    const auto unite = [&](std::vector<Single>& ATimes, const std::vector<Single>& AMore) {
        if (ATimes.size() == AMore.size() && std::equal(ATimes.begin(), ATimes.end(), AMore.begin())) return false;
        merged.clear();
        std::set_union(ATimes.begin(), ATimes.end(), AMore.begin(), AMore.end(), std::back_inserter(merged));
        if (merged.size() == ATimes.size()) return false;
        ATimes.swap(merged);
        return true;
    };
    // The turns of a node's angles over the spans of ordered times without NaN, added to the
    // turns already there: the turns of nested nodes add up along a path, and a path's matrix
    // turns by their sum. Each channel's keys are walked once.
    // A channel's angle at t, between its key k (the one at or before t) and the next, as the
    // composed matrices take it: a span's turn counts where the channel has no key.
    const auto angleAt = [](const TElementChannel* c, size_t k, size_t stride, size_t j, Single t) {
        const Single a = c->Values[k * stride + j];
        if (k + 1 >= c->Times.size() || !(t > c->Times[k])) return a;
        const Single f = (t - c->Times[k]) / (c->Times[k + 1] - c->Times[k]);
        return a + (c->Values[(k + 1) * stride + j] - a) * f;
    };
    const auto addTurns = [&](TSpans& ASpans, const TDriven& d) {
        const std::vector<Single>& times = ASpans.Times;
        for (const TElementChannel* c : d.Turning) {
            const size_t stride = c->Member >= 0 ? 1 : 4, j = c->Member >= 0 ? 0 : 3;
            const bool walk = isOrdered(c);
            size_t k = 0;
            values.resize(times.size());
            for (size_t i = 0; i < times.size(); ++i) {
                if (walk)
                    while (k + 1 < c->Times.size() && c->Times[k + 1] <= times[i]) ++k;
                else
                    k = keyAt(c, times[i]);
                values[i] = angleAt(c, k, stride, j, times[i]);
            }
            for (size_t i = 0; i < ASpans.Turns.size(); ++i)
                ASpans.Turns[i] += double(std::fabs(values[i + 1] - values[i]));
        }
    };
    const auto plainPath = [](const std::vector<TDriven*>& ADriven) {
        return std::all_of(ADriven.begin(), ADriven.end(), [](const TDriven* d) { return !d || d->TimesPlain; });
    };
    const auto spansOf = [&](const std::vector<TDriven*>& ADriven) {
        TSpans spans;
        std::vector<Single>& times = spans.Times;
        if (plainPath(ADriven)) {
            for (const TDriven* d : ADriven)
                if (d) unite(times, d->Times);
            spans.Turns.assign(times.empty() ? 0 : times.size() - 1, 0.0);
            for (const TDriven* d : ADriven)
                if (d) addTurns(spans, *d);
            return spans;
        }
        std::vector<const TElementChannel*> channels;
        for (const TDriven* d : ADriven)
            if (d) {
                for (const TElementChannel* c : d->Channels)
                    times.insert(times.end(), c->Times.begin(), c->Times.end());
                channels.insert(channels.end(), d->Turning.begin(), d->Turning.end());
            }
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        spans.Turns.assign(times.empty() ? 0 : times.size() - 1, 0.0);
        for (size_t i = 0; i < spans.Turns.size(); ++i)
            for (const TElementChannel* c : channels) {
                const size_t stride = c->Member >= 0 ? 1 : 4, j = c->Member >= 0 ? 0 : 3;
                const auto at = [&](Single t) { return angleAt(c, keyAt(c, t), stride, j, t); };
                spans.Turns[i] += double(std::fabs(at(times[i + 1]) - at(times[i])));
            }
        return spans;
    };
    const auto keyTimes = [](const TSpans& ASpans) { return SubdivideTurningSpans(ASpans.Times, ASpans.Turns); };
    // The spans of the path from a placement up, kept per placement: the meshes below one
    // node share its path's spans, which a nested chain would otherwise redo for each mesh.
    // For paths of plain times only; a bounded number of times kept.
    constexpr size_t MaxSpanTimes = 1u << 20;
    size_t spanTimes = 0;
    std::vector<std::shared_ptr<const TSpans>> spansByEntry;
    std::vector<size_t> spanEntries; // the entries set in spansByEntry
    const auto noSpans = std::make_shared<const TSpans>();
    const auto pathSpans = [&](size_t AEntry, const std::vector<TDriven*>& ADriven) {
        if (spansByEntry.empty()) spansByEntry.resize(FPlacements.size());
        if (spanTimes > MaxSpanTimes) {
            for (size_t e : spanEntries) spansByEntry[e] = nullptr;
            spanEntries.clear();
            spanTimes = 0;
        }
        // ADriven[i] drives the node of the i-th entry up from AEntry.
        std::vector<size_t> entries;
        std::shared_ptr<const TSpans> above = noSpans;
        for (int64_t e = int64_t(AEntry); e >= 0; e = FPlacements[size_t(e)].Parent) {
            if (spansByEntry[size_t(e)]) {
                above = spansByEntry[size_t(e)];
                break;
            }
            entries.push_back(size_t(e));
        }
        for (size_t i = entries.size(); i-- > 0;) {
            if (const TDriven* d = ADriven[i]) {
                auto spans = std::make_shared<TSpans>();
                spans->Times = above->Times;
                if (!unite(spans->Times, d->Times)) {
                    spans->Turns = above->Turns;
                    addTurns(*spans, *d);
                } else {
                    spans->Turns.assign(spans->Times.size() - 1, 0.0);
                    for (size_t j = i; j < ADriven.size(); ++j)
                        if (ADriven[j]) addTurns(*spans, *ADriven[j]);
                }
                spanTimes += spans->Times.size();
                above = std::move(spans);
            }
            spansByEntry[entries[i]] = above;
            spanEntries.push_back(entries[i]);
        }
        return above;
    };
    const auto addKeys = [&](TAnimationStageDef* AStage, std::vector<Single>& ATimes, const TMatrix3DArray& AValues) {
        auto interpolator = std::make_unique<TTransformationInterpolatorDef>(AStage);
        interpolator->SetId(AStage->Id() + "_Interpolator_" + std::to_string(AStage->Interpolators().size()));
        Single duration = 1;
        if (!ATimes.empty() && ATimes.back() > 0) {
            duration = ATimes.back();
            for (Single& t : ATimes) t /= duration;
        }
        auto* added = static_cast<TTransformationInterpolatorDef*>(AStage->AddInterpolator(std::move(interpolator)));
        added->AddKeys(ATimes, AValues, {});
        added->Duration = duration;
    };
    const auto newStage = [&](const std::string& AId) {
        auto made = std::make_unique<TDAEAnimationStage>(AAnimation);
        std::string stageId = AId;
        while (stageId.empty() || AAnimation->FindStageById(stageId))
            stageId = "animation_" + std::to_string(++FUnnamedStages);
        made->SetId(stageId);
        return static_cast<TDAEAnimationStage*>(AAnimation->AddStage(std::move(made)));
    };

    std::vector<TDriven*> driven; // per path node, none for a still one
    TMatrix3DArray keys, next;
    // A joint moves by its own local matrix.
    for (TDAEVisualNode* node : order) {
        if (!node->IsJoint()) continue;
        TDriven& d = byNode.find(node)->second;
        driven.assign(1, &d);
        std::vector<Single> times = keyTimes(spansOf(driven));
        keys.clear();
        keys.reserve(times.size());
        for (Single t : times) keys.push_back(localOf(d, t));
        TDAEAnimationStage* stage = nullptr;
        if (auto it = FStageByNode.find(node); it != FStageByNode.end())
            stage = it->second;
        else
            stage = FStageByNode[node] = newStage(node->FId);
        stage->FTarget = node;
        addKeys(stage, times, keys);
    }
    // A mesh stands at the end of its path: each placed mesh below an animated plain node
    // gets keys of the whole path's matrix, so a turning node carries everything under it.
    std::vector<TDAEVisualNode*> path;
    for (const auto& [mesh, entry] : FMeshPlacements) {
        path.clear();
        driven.clear();
        bool animated = false;
        for (int64_t e = int64_t(entry); e >= 0; e = FPlacements[size_t(e)].Parent) {
            TDAEVisualNode* n = FPlacements[size_t(e)].Node;
            auto it = byNode.find(n);
            path.push_back(n);
            driven.push_back(it == byNode.end() ? nullptr : &it->second);
            animated = animated || (it != byNode.end() && !n->IsJoint());
        }
        if (!animated) continue;
        std::vector<Single> times = keyTimes(plainPath(driven) ? *pathSpans(entry, driven) : spansOf(driven));
        // Node by node along the path, every time at once: each key is the same product
        // (the path's matrices from the mesh's node up, in that order) as one at a time.
        keys.resize(times.size());
        for (size_t i = 0; i < path.size(); ++i) {
            const TLocals locals = driven[i] ? localsFor(*driven[i], times) : TLocals{nullptr, nullptr};
            const TMatrix3D& still = path[i]->FTransformation;
            if (i == 0) {
                // The identity times a finite matrix without -0 gives that matrix bit for bit.
                for (size_t j = 0; j < keys.size(); ++j) {
                    const TMatrix3D& f = !locals.Base ? still : locals.Base[locals.At ? locals.At[j] : j];
                    keys[j] = IdentityKeepsBits(f) ? f : TMatrix3D::Identity() * f;
                }
            } else {
                // Into the other list: each product is made in place there, not copied.
                const size_t n = keys.size();
                next.resize(n);
                const TMatrix3D* from = keys.data();
                TMatrix3D* to = next.data();
                if (locals.Base)
                    MultiplyEach(from, locals.Base, 1, locals.At, to, n);
                else
                    MultiplyEach(from, &still, 0, nullptr, to, n);
                keys.swap(next);
            }
        }
        TDAEAnimationStage* stage = newStage(mesh->Id());
        stage->SetReference(mesh);
        addKeys(stage, times, keys);
    }
    FElementChannels.clear();
}

void TDAEModel::ResolveStageTargets(TAnimationDef* AAnimation)
{
    if (!AAnimation) return;
    for (const auto& s : AAnimation->Stages()) {
        auto* stage = dynamic_cast<TDAEAnimationStage*>(s.get());
        if (!stage || !stage->FTarget) continue;
        TDAEVisualNode* node = stage->FTarget;
        TCustomDef* found = nullptr;
        for (const std::string* name : {&node->FSid, &node->FName, &node->FId}) {
            if (found || name->empty()) continue;
            found = node->IsJoint() ? FindJointById(*name) : FindDefById(*name);
        }
        // A plain node drives what it places when nothing of the model bears its name.
        if (!found && !node->IsJoint())
            for (TDAEMesh* mesh : node->FMesh)
                if (!found && mesh) found = mesh;
        if (!found) {
            if (node->IsJoint()) Fail("failed to resolve animation stage target reference for #" + node->FId);
            TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::UnknownElement,
                "<WARNING> animation stage " + stage->Id() + " drives node #" + node->FId +
                    ", which places nothing of the model",
                node->FId);
            continue;
        }
        stage->SetReference(found);
        // A mesh, and a root joint, is placed by the whole path to it: the keys, local to the
        // node, take the path above the node.
        const auto* joint = dynamic_cast<const TJointDef*>(found);
        if ((!node->IsJoint() && dynamic_cast<TDAEMesh*>(found)) || (joint && !joint->Parent())) {
            const TMatrix3D above = node->PathAbove();
            for (const auto& i : stage->Interpolators())
                if (auto* keys = dynamic_cast<TTransformationInterpolatorDef*>(i.get()))
                    for (const auto& k : keys->Keys()) k->Value = k->Value * above;
        }
    }
}

} // namespace vantrel
