#include "lib/defs/animation_def.h"

#include "lib/defs/animation_caching.h"

#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/model_def.h"
#include "lib/defs/skeleton_def.h"
#include "lib/utils/math.h"
#include "lib/utils/quaternions.h"

#include "framework/core/log.h"
#include "framework/core/syncobjs.h"
#include "framework/core/sysutils.h"
#include "framework/json/json.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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
            TCustomDef* target = AModel->FindJointById(r);
            if (!target) target = AModel->FindChildById(r, true);
            SetReference(target);
        }
        ForEachJSONChild(AValue, "Interpolators", [&](const TJSONObject& obj) {
            const std::string type = ReadJSONString(&obj, "Type", std::string());
            std::unique_ptr<TCustomInterpolatorDef> inter = CreateInterpolatorByType(type, this);
            if (!inter) fmx::RaiseFmt("invalid interpolator type found: %s", {type});
            TCustomDef* added = AddInterpolator(std::move(inter));
            added->FromJSON(AModel, &obj);
        });
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const fmx::Exception& e) {
        fmx::RaiseFmt("failed to load animation stage %s - %s", {FId, e.Message()});
    }
}

// ---------------------------------------------------------------- TAnimationDef

TAnimationDef::TAnimationDef(TModelDef* AModel) : FModel(AModel) { }

TAnimationDef::~TAnimationDef()
{
    FBuffers.reset();
    FStages.clear();
}

void TAnimationDef::SetFrameRate(Integer AValue)
{
    if (AValue == FFrameRate) return;
    FFrameRate = AValue;
    PrepareAnimationData();
}

TAnimationStageDef* TAnimationDef::AddStage(std::unique_ptr<TAnimationStageDef> AStage)
{
    if (!AStage) return nullptr;
    // A listed stage has its Id listed too, so a second owner of it never gets this far.
    if (FindStageById(AStage->Id())) fmx::RaiseFmt("TAnimationDef: Stage with id %s already exists", {AStage->Id()});
    return FStages.emplace_back(std::move(AStage)).get();
}

TAnimationStageDef* TAnimationDef::AddStage(TAnimationStageDef* AListed)
{
    if (!AListed) return nullptr;
    if (std::none_of(FStages.begin(), FStages.end(), [&](const auto& s) { return s.get() == AListed; }))
        throw fmx::EInvalidOperation(
            fmx::Format("stage \"%s\" is not listed: a new stage is added with its ownership", {AListed->Id()}));
    fmx::RaiseFmt("TAnimationDef: Stage with id %s already exists", {AListed->Id()});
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
    fmx::TObjectLock lock(this);
    if (FBuffers)
        for (auto& entry : *FBuffers) entry.Value->SetFrameCount(FFrameCount);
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
    ForEachJSONChild(AValue, "Stages", [&](const TJSONObject& obj) {
        auto stage = std::make_unique<TAnimationStageDef>(this);
        stage->FromJSON(AModel, &obj);
        AddStage(std::move(stage));
    });
}

// ---------------------------------------------------------------- unification

void TAnimationDef::UnifyInterpolators(
    TUnifyInterpolatorOptions AOptions, const TUnifyInterpolatorTransformationProc& ACallback)
{
    UnifyInterpolators(AOptions, ACallback, nullptr);
}

void TAnimationDef::UnifyInterpolators(TUnifyInterpolatorOptions AOptions,
    const TUnifyInterpolatorTransformationProc& ACallback, const TUnifyInterpolatorReplacesFunc& AReplaces)
{
    for (const auto& s : FStages)
        UnifyStage(s.get(), AOptions, ACallback, ACallback && AReplaces && AReplaces(s.get()));
}

namespace {

// Where a source's last read stopped: reads at times that do not go back walk on from there to
// the first key not before the time (what a binary search from the start finds, as the keys
// ascend), so that reading every key of a long curve in turn costs one pass over it.
struct TKeyCursor {
    size_t At = 0;
    Single Last = -std::numeric_limits<Single>::infinity();
};

// A source's value at ASeconds (its key times are fractions of its own Duration): the key at
// that time, else the blend of the keys around it, else the nearer end's value (AStart without
// keys). AKind becomes the interpolation of a key met exactly. AAscending: the key times are
// known to ascend (see KeysAscend), so the keys around the time are the pair the search found,
// and ACursor may be walked on.
template <class T> T ValueAt(const TInterpolatorDef<T>& ASource, double ASeconds, T AStart, bool& AOnKey,
    TInterpolationType& AKind, bool AAscending, TKeyCursor& ACursor)
{
    const auto& keys = ASource.Keys();
    AOnKey = false;
    if (keys.empty()) return AStart;
    const double d = std::fabs(static_cast<double>(ASource.Duration));
    const Single t = d > 0 ? static_cast<Single>(ASeconds / d) : 0;
    auto at = keys.begin();
    if (AAscending && t >= ACursor.Last) {
        size_t i = ACursor.At;
        while (i < keys.size() && keys[i]->Key < t) ++i;
        at += static_cast<std::ptrdiff_t>(i);
    } else {
        at = std::lower_bound(keys.begin(), keys.end(), t, [](const auto& AKey, Single AT) { return AKey->Key < AT; });
    }
    ACursor.At = static_cast<size_t>(at - keys.begin());
    ACursor.Last = t;
    if (at != keys.end() && (*at)->Key == t) {
        AOnKey = true;
        AKind = (*at)->Interpolation;
        return (*at)->Value;
    }
    if (t <= keys.front()->Key) return keys.front()->Value;
    if (t >= keys.back()->Key) return keys.back()->Value;
    // A time or a first key that is not a number: no key before it to blend from.
    if (at == keys.begin()) return keys.front()->Value;
    // Between the first key and the last, on none: with ascending times the first pair around t
    // (the one the general search finds by a walk from the start) is the one ending at `at`.
    if (AAscending) {
        if (ASource.BlendKeys(static_cast<size_t>(at - keys.begin()) - 1, t, AStart)) return AStart;
        return (*std::prev(at))->Value;
    }
    Single key = 0;
    TInterpolationType kind = TInterpolationType::Linear;
    if (ASource.ComputeInterpolatedKey(t, key, kind, AStart)) return AStart;
    return (*std::prev(at))->Value;
}

template <class T> bool KeysAscend(const TInterpolatorDef<T>* ASource) { return ASource && ASource->KeysAscend(); }

// The source's key times in seconds, appended as one run; ARunEnds gets the run's end.
template <class T>
void AddKeyTimes(const TInterpolatorDef<T>* ASource, std::vector<double>& ATimes, size_t* ARunEnds, size_t& ARunCount)
{
    if (!ASource) return;
    const double d = std::fabs(static_cast<double>(ASource->Duration));
    for (const auto& k : ASource->Keys()) ATimes.push_back(static_cast<double>(k->Key) * d);
    ARunEnds[ARunCount++] = ATimes.size();
}

// Times this close count as one.
bool SameKeyTime(double A, double B) { return std::fabs(A - B) <= 1e-7 * std::max(1.0, std::fabs(B)); }

// A run that ascends with numbers only and no negative zero: equal values of such runs are the
// same bits, so merged in any order they give what a sort gives.
bool RunAscends(const double* AFirst, const double* ALast)
{
    for (const double* p = AFirst; p != ALast; ++p)
        if (std::isnan(*p) || (*p == 0 && std::signbit(*p)) || (p != AFirst && !(p[-1] <= *p))) return false;
    return true;
}

// ATimes sorted, each time once (a time close to the last kept one is dropped). ATimes is the
// concatenation of ARunCount runs, one per source. Readers give each source's keys in order,
// and the sources of a node mostly share their times: a run equal to one before is dropped,
// one run left needs no sort, more are merged; a run out of order makes it a sort.
void SortKeyTimes(std::vector<double>& ATimes, const size_t* ARunEnds, size_t ARunCount)
{
    ATimes.reserve(2 * ATimes.size()); // the merge is written behind the runs: they must not move
    const double* data = ATimes.data();
    const double* heads[5];
    const double* ends[5];
    size_t runs = 0, begin = 0;
    bool ordered = true;
    for (size_t r = 0; r < ARunCount; ++r) {
        const double* first = data + begin;
        const double* last = data + ARunEnds[r];
        begin = ARunEnds[r];
        const size_t bytes = static_cast<size_t>(last - first) * sizeof(double);
        bool repeat = false;
        for (size_t k = 0; k < runs && !repeat; ++k)
            repeat = static_cast<size_t>(ends[k] - heads[k]) * sizeof(double) == bytes &&
                std::memcmp(heads[k], first, bytes) == 0;
        if (repeat) continue;
        ordered = ordered && RunAscends(first, last);
        heads[runs] = first;
        ends[runs] = last;
        ++runs;
    }
    if (!ordered) {
        std::sort(ATimes.begin(), ATimes.end());
        ATimes.erase(std::unique(ATimes.begin(), ATimes.end(), SameKeyTime), ATimes.end());
        return;
    }
    if (runs <= 1) { // the first run is the only one: it starts the list
        ATimes.resize(runs == 0 ? 0 : static_cast<size_t>(ends[0] - data));
        ATimes.erase(std::unique(ATimes.begin(), ATimes.end(), SameKeyTime), ATimes.end());
        return;
    }
    const size_t count = ATimes.size();
    for (;;) {
        size_t least = runs;
        for (size_t r = 0; r < runs; ++r)
            if (heads[r] != ends[r] && (least == runs || *heads[r] < *heads[least])) least = r;
        if (least == runs) break;
        const double t = *heads[least]++;
        if (ATimes.size() == count || !SameKeyTime(ATimes.back(), t)) ATimes.push_back(t);
    }
    ATimes.erase(ATimes.begin(), ATimes.begin() + static_cast<std::ptrdiff_t>(count));
}

Integer EulerOrderOf(TUnifyInterpolatorOptions AOptions)
{
    for (int i = 0; i <= static_cast<int>(TUnifyInterpolatorOption::EulerXZY); ++i)
        if (AOptions.Contains(static_cast<TUnifyInterpolatorOption>(i))) return i;
    return 0;
}

bool MatrixNear(const TMatrix3D& A, const TMatrix3D& B, Single ATolerance)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(std::fabs(A(r, c) - B(r, c)) <= ATolerance)) return false;
    return true;
}

// ADef as a source of class T for the path AWant, given its path APath (the cheaper test first).
template <class T> T* SourceOf(TCustomDef* ADef, const std::string& APath, std::string_view AWant)
{
    return APath == AWant ? dynamic_cast<T*>(ADef) : nullptr;
}

} // namespace

void TAnimationDef::UnifyStage(TAnimationStageDef* AStage, TUnifyInterpolatorOptions AOptions,
    const TUnifyInterpolatorTransformationProc& ACallback, bool AReplaced)
{
    const TKeyUnifyFlags flags = AStage->KeyUnifyFlags;
    TMatrix3D base = TMatrix3D::Identity();
    auto* reference = dynamic_cast<const TTransformDef*>(AStage->Reference());
    if (reference && !flags.Contains(TKeyUnifyFlag::AbsoluteKeyTransform))
        base = flags.Contains(TKeyUnifyFlag::EvaluateGlobalTransform) ? reference->EvaluateGlobalTransformation()
                                                                      : reference->Transform();
    try {
        TVector3DInterpolatorDef* rotVector = nullptr;
        TQuaternion3DInterpolatorDef* quaternion = nullptr;
        TPoint3DInterpolatorDef *euler = nullptr, *position = nullptr, *scale = nullptr;
        bool anyDuration = false;
        Single duration = 0;
        for (const auto& def : AStage->Interpolators()) {
            TCustomDef* d = def.get();
            const auto* inter = dynamic_cast<const TCustomInterpolatorDef*>(d);
            if (!inter) continue;
            const std::string& path = inter->Path;
            if (auto* v = SourceOf<TVector3DInterpolatorDef>(d, path, "RotationAngle.Vector"))
                rotVector = v;
            else if (auto* q = SourceOf<TQuaternion3DInterpolatorDef>(d, path, "Quaternion"))
                quaternion = q;
            else if (auto* e = SourceOf<TPoint3DInterpolatorDef>(d, path, "RotationAngle.Point"))
                euler = e;
            else if (auto* p = SourceOf<TPoint3DInterpolatorDef>(d, path, "Position.Point"))
                position = p;
            else if (auto* sc = SourceOf<TPoint3DInterpolatorDef>(d, path, "Scale.Point"))
                scale = sc;
            else
                continue;
            // The stage lasts as long as its longest source: a clip ends at its last key.
            const Single own = static_cast<TCustomInterpolatorDef*>(d)->Duration;
            duration = anyDuration ? std::max(duration, own) : own;
            anyDuration = true;
        }
        if (!rotVector && !quaternion && !euler && !position && !scale) return;
        const bool hasRotation = rotVector || quaternion || euler;
        const bool scaleAscends = KeysAscend(scale), positionAscends = KeysAscend(position),
                   rotVectorAscends = KeysAscend(rotVector), quaternionAscends = KeysAscend(quaternion),
                   eulerAscends = KeysAscend(euler);
        const Integer order = EulerOrderOf(AOptions);

        // The merged keys stand at every source's key times (in seconds, each source on its own
        // clock), so that no source is read between its keys at a time it has none.
        std::vector<double> seconds;
        size_t keyCount = 0;
        for (const TCustomInterpolatorDef* source :
            std::initializer_list<const TCustomInterpolatorDef*>{scale, position, rotVector, quaternion, euler})
            if (source) keyCount += static_cast<size_t>(source->KeysCount());
        seconds.reserve(2 * keyCount); // the runs, then their merge
        size_t runEnds[5];
        size_t runCount = 0;
        AddKeyTimes(scale, seconds, runEnds, runCount);
        AddKeyTimes(position, seconds, runEnds, runCount);
        AddKeyTimes(rotVector, seconds, runEnds, runCount);
        AddKeyTimes(quaternion, seconds, runEnds, runCount);
        AddKeyTimes(euler, seconds, runEnds, runCount);
        SortKeyTimes(seconds, runEnds, runCount);
        const double span = std::fabs(static_cast<double>(duration));
        std::vector<Single> times;
        times.reserve(seconds.size());
        for (double t : seconds) times.push_back(span > 0 ? static_cast<Single>(t / span) : 0);
        // Euler angles turn linearly per component between their keys: a span that turns further
        // than a rotation blend carries gets keys between.
        if (euler && times.size() > 1) {
            std::vector<double> turns(times.size() - 1, 0.0);
            bool onKey = false;
            TInterpolationType kind = TInterpolationType::Linear;
            TKeyCursor walk;
            TPoint3D previous = ValueAt<TPoint3D>(*euler, seconds[0], {}, onKey, kind, eulerAscends, walk);
            for (size_t i = 0; i + 1 < seconds.size(); ++i) {
                const TPoint3D next = ValueAt<TPoint3D>(*euler, seconds[i + 1], {}, onKey, kind, eulerAscends, walk);
                turns[i] = std::max({std::fabs(double(next.X) - previous.X), std::fabs(double(next.Y) - previous.Y),
                    std::fabs(double(next.Z) - previous.Z)});
                previous = next;
            }
            times = SubdivideTurningSpans(times, turns);
        }
        // One key holds still over the whole clip.
        if (times.size() == 1) times.push_back(1);

        auto merged = std::make_unique<TTransformationInterpolatorDef>(AStage);
        merged->SetId(AStage->Id() + "_transform_merged_" + std::to_string(AStage->Interpolators().size()));
        merged->Duration = duration;
        auto* m = static_cast<TTransformationInterpolatorDef*>(AStage->AddInterpolator(std::move(merged)));
        m->ReserveKeys(times.size());

        TKeyCursor scaleAt, positionAt, rotVectorAt, quaternionAt, eulerAt;

        for (size_t i = 0; i < times.size(); ++i) {
            const double t = static_cast<double>(times[i]) * span;
            bool onKey = false;
            TInterpolationType si = TInterpolationType::Linear, ri = si, ti = si;
            TMatrix3D x = TMatrix3D::Identity();
            if (!AReplaced) {
                TMatrix3D ms = TMatrix3D::CreateScaling({1, 1, 1});
                TMatrix3D mr = TMatrix3D::Identity();
                TMatrix3D mt = TMatrix3D::CreateTranslation({0, 0, 0});
                if (scale)
                    ms = TMatrix3D::CreateScaling(
                        ValueAt<TPoint3D>(*scale, t, {1, 1, 1}, onKey, si, scaleAscends, scaleAt));
                if (rotVector) {
                    const TVector3D q = ValueAt<TVector3D>(
                        *rotVector, t, TVector3D(0, 0, 0, 0), onKey, ri, rotVectorAscends, rotVectorAt);
                    mr = TQuaternion3D({q.X, q.Y, q.Z}, q.W).ToMatrix3D();
                } else if (quaternion) {
                    mr = ValueAt<TQuaternion3D>(
                        *quaternion, t, TQuaternion3D::Identity(), onKey, ri, quaternionAscends, quaternionAt)
                             .ToMatrix3D();
                } else if (euler) {
                    mr = MatrixToMatrix3D(
                        EulerToMatrix(ValueAt<TPoint3D>(*euler, t, {}, onKey, ri, eulerAscends, eulerAt), order));
                }
                if (position)
                    mt = TMatrix3D::CreateTranslation(
                        ValueAt<TPoint3D>(*position, t, {}, onKey, ti, positionAscends, positionAt));
                x = (ms * mr) * mt;
            } else if (scale) {
                // Only the source whose interpolation the key takes is read.
                ValueAt<TPoint3D>(*scale, t, {1, 1, 1}, onKey, si, scaleAscends, scaleAt);
            } else if (position) {
                ValueAt<TPoint3D>(*position, t, {}, onKey, ti, positionAscends, positionAt);
            } else if (rotVector) {
                ValueAt<TVector3D>(*rotVector, t, TVector3D(0, 0, 0, 0), onKey, ri, rotVectorAscends, rotVectorAt);
            } else if (quaternion) {
                ValueAt<TQuaternion3D>(
                    *quaternion, t, TQuaternion3D::Identity(), onKey, ri, quaternionAscends, quaternionAt);
            } else if (euler) {
                ValueAt<TPoint3D>(*euler, t, {}, onKey, ri, eulerAscends, eulerAt);
            }

            Single key = times[i];
            TInterpolationType kind = TInterpolationType::Linear;
            if (hasRotation) kind = ri;
            if (position) kind = ti;
            if (scale) kind = si;
            if (ACallback) ACallback(AStage, key, x, kind);
            if (flags.Contains(TKeyUnifyFlag::InverseTransform)) x = x.Inverse();
            if (flags.Contains(TKeyUnifyFlag::EqualBaseTransformCheck) && i == 0 && MatrixNear(x, base, 1e-4f))
                base = TMatrix3D::Identity();
            x = flags.Contains(TKeyUnifyFlag::InverseBaseTransform) ? base * x : x * base;
            m->AddKey(key, x, kind);
        }

        for (const TCustomDef* source :
            std::initializer_list<const TCustomDef*>{scale, position, rotVector, quaternion, euler})
            if (source) AStage->RemoveInterpolator(source);
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const fmx::Exception& e) {
        fmx::Log.d("failed to unify stage interpolators: %s\r\n%s", {AStage->Id(), e.Message()});
    }
}

} // namespace vantrel
