/*
 * Keeps keyed animation curves, reads and writes them as JSON, and blends a value between the two
 * keys around a time. Keys are built in raw memory blocks owned by FBlocks, while FKeys lists them
 * in the order they were added and runs their destructors. A lookup finds a neighbouring pair by
 * time, turns the time into a fraction and hands both values to the virtual Blend of the concrete
 * kind, which also supplies the JSON text converters. The binary search is only valid once
 * KeysAscend has held. Matrix blending and span subdivision are free functions that need no
 * interpolator.
 */
#include "lib/defs/interpolators.h"

#include "lib/defs/animation_def.h"
#include "lib/utils/math.h"
#include "lib/utils/quaternions.h"

#include "framework/core/sysutils.h"
#include "framework/json/json.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vantrel {

using fmx::TJSONArray;
using fmx::TJSONNull;
using fmx::TJSONNumber;
using fmx::TJSONObject;
using fmx::TJSONString;
using fmx::TJSONValue;

// ---------------------------------------------------------------- keys

template <class T> std::unique_ptr<TJSONObject> TInterpolatorKeyDef<T>::ToJSON(TSerializeFunc ASerialize) const
{
    auto json = std::make_unique<TJSONObject>();
    json->AddPair("Key", double{Key});
    // The enumerator's number is what gets saved, so the order of TInterpolationType is part of
    // the file format.
    json->AddPair("Interpolation", static_cast<int32_t>(Interpolation));
    json->AddPair("Value", ASerialize(Value));
    return json;
}

// Fields are set as they are read: a raise over the interpolation leaves the new Key already
// stored. A null AValue ends in the same exception as a missing "Key".
template <class T>
void TInterpolatorKeyDef<T>::FromJSON(TModelDef* /*AModel*/, const TJSONObject* AValue, TUnserializeFunc AUnserialize)
{
    const TJSONValue* key = AValue ? AValue->GetValue("Key") : nullptr;
    if (!key) throw fmx::Exception("failed to load interpolator key - key value not found");
    Key = static_cast<Single>(fmx::JSONCast<TJSONNumber>(key).AsDouble());
    const TJSONValue* interpolation = AValue->GetValue("Interpolation");
    if (!interpolation) throw fmx::Exception("failed to load interpolator key - key interpolation method not found");
    const Integer kind = JSONNumberToInt(fmx::JSONCast<TJSONNumber>(interpolation));
    // Players index their easing tables by it.
    if (kind < 0 || kind >= InterpolationTypeCount)
        fmx::RaiseFmt("failed to load interpolator key - invalid interpolation method %d", {kind});
    Interpolation = static_cast<TInterpolationType>(kind);
    if (const TJSONValue* value = AValue->GetValue("Value")) Value = AUnserialize(*value);
}

// ---------------------------------------------------------------- generic interpolator

template <class T> void TInterpolatorDef<T>::GrowBlocks(size_t AMinimum)
{
    // Raw, aligned memory with no keys in it yet; TKeyBlock's deleter frees it with the same
    // alignment. Resetting FBlockUsed gives up any slots still free in the previous block, since
    // only the last block is ever filled.
    TKeyBlock block;
    block.Data.reset(::operator new (AMinimum * sizeof(TKey), std::align_val_t{alignof(TKey)}));
    block.Capacity = AMinimum;
    FBlocks.push_back(std::move(block));
    FBlockUsed = 0;
}

// Returns the slot without claiming it; the caller raises FBlockUsed once the key is built. Adding
// keys one at a time from empty makes blocks of 4, 4, 8 and 16 slots.
template <class T> void* TInterpolatorDef<T>::NextKeySlot()
{
    // Blocks grow with the keys, as a vector would, but are never moved: keys stay in place.
    if (FBlocks.empty() || FBlockUsed == FBlocks.back().Capacity) GrowBlocks(std::max<size_t>(4, FKeys.size()));
    // The list has room before a key is made, so that a made key always gets its owner.
    if (FKeys.size() == FKeys.capacity()) FKeys.reserve(std::max<size_t>(4, 2 * FKeys.capacity()));
    return static_cast<char*>(FBlocks.back().Data.get()) + FBlockUsed * sizeof(TKey);
}

// Afterwards the missing keys fit in the last block without another allocation. With 3 keys in a
// block of 4 and ACount 10, 7 more are needed and 1 slot is free, so a new block of 7 is made and
// the free slot stays unused.
template <class T> void TInterpolatorDef<T>::ReserveKeys(size_t ACount)
{
    if (ACount <= FKeys.size()) return;
    const size_t more = ACount - FKeys.size();
    // Growing as a vector would when keys come in several calls.
    if (FKeys.capacity() < ACount) FKeys.reserve(std::max(ACount, 2 * FKeys.capacity()));
    if (FBlocks.empty() || FBlocks.back().Capacity - FBlockUsed < more) GrowBlocks(more);
}

// Appends at the end whatever the time, so keeping times ascending is up to the caller. The slot
// is counted only after the constructor returns; if that throws, the next key reuses the slot.
template <class T> typename TInterpolatorDef<T>::TKey* TInterpolatorDef<T>::AddKey(
    Single AKey, T AValue, TInterpolationType AInterpolation)
{
    TKey* key = new (NextKeySlot()) TKey(AKey, std::move(AValue), AInterpolation);
    ++FBlockUsed;
    return FKeys.emplace_back(key).get();
}

// The key starts at time 0, Linear, with a value-initialised value, and is already in the list
// before the caller fills it through the returned pointer.
template <class T> typename TInterpolatorDef<T>::TKey* TInterpolatorDef<T>::AddEmptyKey()
{
    TKey* key = new (NextKeySlot()) TKey();
    ++FBlockUsed;
    return FKeys.emplace_back(key).get();
}

template <class T> void TInterpolatorDef<T>::AddKeys(const std::vector<Single>& AKeyTimes,
    const std::vector<T>& AKeyValues, const TAnimationKeyInterpolationDynArray& AIntVals)
{
    // Differing lengths alone do not raise. This check guarantees that back() below has an element
    // whenever the times outnumber the values.
    if (AKeyTimes.size() != AKeyValues.size() && AKeyValues.empty())
        throw fmx::Exception("failed to add multiple interpolator keys - array length differs");
    ReserveKeys(FKeys.size() + AKeyTimes.size());
    for (size_t i = 0; i < AKeyTimes.size(); ++i) {
        const TInterpolationType kind = i < AIntVals.size() ? AIntVals[i] : TInterpolationType::Linear;
        // With times 0, 1, 2 and values a, b, the third key gets b.
        const T& value = i < AKeyValues.size() ? AKeyValues[i] : AKeyValues.back();
        AddKey(AKeyTimes[i], value, kind);
    }
}

// Meant to run once per curve: a second call finds the last key at 1.0 and overwrites Duration
// with 1.0, losing the real length.
template <class T> void TInterpolatorDef<T>::NormalizeKeyTimeValues()
{
    if (FKeys.empty()) return;
    if (FKeys.size() == 1) {
        AddKey(1.0f, FKeys[0]->Value, FKeys[0]->Interpolation);
        // A single key says nothing about length, so a positive Duration is kept.
        if (Duration <= 0) Duration = 1.0f;
        return;
    }
    // Times 0, 2, 5 give Duration 5 and become 0, 0.4, 1.
    Duration = FKeys.back()->Key;
    // A last time of zero or less cannot be scaled to 1.0, so the times stay as they are; within
    // 1e-6 of 1.0 scaling would only add rounding. Duration has taken the last time in either
    // case.
    if (Duration <= 0 || std::fabs(Duration - 1.0) <= 1e-6) return;
    const double d = Duration;
    for (auto& k : FKeys) k->Key = static_cast<Single>(k->Key / d);
}

// Searches linearly, so it also works on keys whose times are not in order. Both outputs are null
// when no pair is found.
template <class T> bool TInterpolatorDef<T>::FindKeys(Single ADelta, TKey*& AKeyStart, TKey*& AKeyStop) const
{
    AKeyStart = nullptr;
    AKeyStop = nullptr;
    size_t i = 0;
    if (!FindPair(ADelta, false, i)) return false;
    AKeyStart = FKeys[i].get();
    AKeyStop = FKeys[i + 1].get();
    return true;
}

// Equal neighbouring times pass. NaN is tested separately because a lone first key is compared
// with nothing.
template <class T> bool TInterpolatorDef<T>::KeysAscend() const
{
    for (size_t i = 0; i < FKeys.size(); ++i)
        if (std::isnan(FKeys[i]->Key) || (i > 0 && !(FKeys[i - 1]->Key <= FKeys[i]->Key))) return false;
    return true;
}

// Both searches must pick the same pair. For times 0, 1, 1, 2 and ADelta 1, the walk stops at pair
// 0, and lower_bound lands on index 1, less one gives 0 as well.
template <class T> bool TInterpolatorDef<T>::FindPair(Single ADelta, bool AAscending, size_t& AIndex) const
{
    if (!AAscending) {
        // Written as i + 1 < size because size - 1 would wrap around on an empty list.
        for (size_t i = 0; i + 1 < FKeys.size(); ++i)
            if (FKeys[i]->Key <= ADelta && ADelta <= FKeys[i + 1]->Key) {
                AIndex = i;
                return true;
            }
        return false;
    }
    // With ascending times the first pair around ADelta ends at the first key not before it;
    // only a time on the first key itself is taken by the first pair.
    const auto at = std::lower_bound(
        FKeys.begin(), FKeys.end(), ADelta, [](const auto& AKey, Single AT) { return AKey->Key < AT; });
    // Reached when the time lies after the last key or there are no keys.
    if (at == FKeys.end()) return false;
    if (at != FKeys.begin()) {
        AIndex = static_cast<size_t>(at - FKeys.begin()) - 1;
        return true;
    }
    // Turns away a time before the first key, a NaN time, and a single key, which forms no pair.
    if (FKeys.size() < 2 || !(FKeys[0]->Key == ADelta)) return false;
    AIndex = 0;
    return true;
}

// The result is a key in its own right at ADelta. It is marked Linear whatever the source keys
// carry, and their interpolation kinds do not shape the blend.
template <class T> bool TInterpolatorDef<T>::ComputeInterpolatedKey(
    Single ADelta, Single& AKey, TInterpolationType& AInterpolation, T& AValue) const
{
    TKey *start = nullptr, *stop = nullptr;
    if (!FindKeys(ADelta, start, stop)) return false;
    // Equal times would divide zero by zero below. With ascending keys this pair can only come up
    // at the very start, as with times 0, 0, 1 at ADelta 0.
    if (start->Key == stop->Key) return false;
    // Keys at 0.2 and 0.6 with ADelta 0.3 give a fraction of 0.25.
    const Single f = (ADelta - start->Key) / (stop->Key - start->Key);
    AKey = ADelta;
    AInterpolation = TInterpolationType::Linear;
    AValue = Blend(start->Value, stop->Value, f);
    return true;
}

// Pairs with the index from FindPair, sparing a second search. AIndex is not checked, and an
// ADelta outside the pair gives a fraction outside 0 to 1.
template <class T> bool TInterpolatorDef<T>::BlendKeys(size_t AIndex, Single ADelta, T& AValue) const
{
    const TKey* start = FKeys[AIndex].get();
    const TKey* stop = FKeys[AIndex + 1].get();
    if (start->Key == stop->Key) return false;
    AValue = Blend(start->Value, stop->Value, (ADelta - start->Key) / (stop->Key - start->Key));
    return true;
}

// Keys count at their fixed sizeof; spare slots in the blocks are not included.
template <class T> Int64 TInterpolatorDef<T>::GetSize() const
{
    Int64 size = TCustomDef::GetSize() + static_cast<Int64>(sizeof(TKeyList));
    for (const auto& k : FKeys) size += k->GetSize();
    return size;
}

template <class T> std::unique_ptr<TJSONObject> TInterpolatorDef<T>::ToJSON() const
{
    std::unique_ptr<TJSONObject> json = TCustomDef::ToJSON();
    json->AddPair("Type", std::string(ClassType()->Name));
    // Only the stage's id is written. FromJSON below does not read it; the stage comes from the
    // constructor.
    if (FStage)
        json->AddPair("Stage", FStage->Id());
    else
        json->AddPair("Stage", std::make_unique<TJSONNull>());
    json->AddPair("Duration", double{Duration});
    json->AddPair("Loop", Loop);
    json->AddPair("Path", Path);
    auto keys = std::make_unique<TJSONArray>();
    for (const auto& k : FKeys) keys->AddElement(k->ToJSON(Serializer()));
    json->AddPair("Keys", std::move(keys));
    return json;
}

// Loaded keys are appended to any already present, so this expects a newly made interpolator. If a
// key raises, that key and the ones before it remain in the list.
template <class T> void TInterpolatorDef<T>::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    Duration = static_cast<Single>(ReadJSONFloat(AValue, "Duration", 1.0));
    // A missing "Loop" switches looping off, although a newly constructed interpolator has it on.
    Loop = ReadJSONBoolean(AValue, "Loop", false);
    // dynamic_cast passes null through, so a missing "Path" and one that is not a TJSONString
    // raise alike.
    auto* path = dynamic_cast<const TJSONString*>(AValue ? AValue->GetValue("Path") : nullptr);
    if (!path) throw fmx::Exception("failed to load interpolator path - property path value not found");
    Path = path->Text();
    ForEachJSONChild(
        AValue, "Keys", [&](const TJSONObject& obj) { AddEmptyKey()->FromJSON(AModel, &obj, Unserializer()); });
}

// The template bodies exist only in this source file, so other sources link against these
// instantiations. A new value type needs its lines here and matching extern lines in the header.
template class TInterpolatorKeyDef<TPoint3D>;
template class TInterpolatorKeyDef<TVector3D>;
template class TInterpolatorKeyDef<TQuaternion3D>;
template class TInterpolatorKeyDef<TMatrix3D>;
template class TInterpolatorKeyDef<TPoint3DArray>;
template class TInterpolatorDef<TPoint3D>;
template class TInterpolatorDef<TVector3D>;
template class TInterpolatorDef<TQuaternion3D>;
template class TInterpolatorDef<TMatrix3D>;
template class TInterpolatorDef<TPoint3DArray>;

// ---------------------------------------------------------------- the five kinds

namespace {

std::unique_ptr<TJSONValue> Text(std::string AText) { return std::make_unique<TJSONString>(std::move(AText)); }

// The rotation of a platform quaternion in the engine's quaternion form. QuaternionFromMatrix
// reads the platform matrix in the opposite sense, so the matrix is transposed first: a key's
// own rotation comes back, not its inverse.
TQuaternion RotationOf(const TQuaternion3D& q) { return QuaternionFromMatrix(q.ToMatrix3D().Transpose()); }

} // namespace

// The fraction is not clamped; beyond 0 to 1 the point continues along the same line.
TPoint3D TPoint3DInterpolatorDef::Blend(const TPoint3D& A, const TPoint3D& B, Single AFraction) const
{
    return A + (B - A) * AFraction;
}
TPoint3DInterpolatorDef::TKey::TSerializeFunc TPoint3DInterpolatorDef::Serializer() const
{
    // The converter types are plain function pointers, so these lambdas must not capture anything.
    return [](const TPoint3D& v) { return Text(Point3DToStr(v, ' ')); };
}
TPoint3DInterpolatorDef::TKey::TUnserializeFunc TPoint3DInterpolatorDef::Unserializer() const
{
    return [](const TJSONValue& v) { return StrToPoint3D(v.Value()); };
}

TVector3D TVector3DInterpolatorDef::Blend(const TVector3D& A, const TVector3D& B, Single AFraction) const
{
    return QuaternionToVector3D(QuaternionSlerp(AFraction, QuaternionFromVector(A), QuaternionFromVector(B)));
}
TVector3DInterpolatorDef::TKey::TSerializeFunc TVector3DInterpolatorDef::Serializer() const
{
    return [](const TVector3D& v) { return Text(Vector3DToStr(v, ' ')); };
}
TVector3DInterpolatorDef::TKey::TUnserializeFunc TVector3DInterpolatorDef::Unserializer() const
{
    return [](const TJSONValue& v) { return StrToVector3D(v.Value()); };
}

TQuaternion3D TQuaternion3DInterpolatorDef::Blend(
    const TQuaternion3D& A, const TQuaternion3D& B, Single AFraction) const
{
    return QuaternionToQuaternion3D(QuaternionSlerp(AFraction, RotationOf(A), RotationOf(B)));
}
TQuaternion3DInterpolatorDef::TKey::TSerializeFunc TQuaternion3DInterpolatorDef::Serializer() const
{
    return [](const TQuaternion3D& v) { return Text(Quaternion3DToStr(v, ' ')); };
}
TQuaternion3DInterpolatorDef::TKey::TUnserializeFunc TQuaternion3DInterpolatorDef::Unserializer() const
{
    return [](const TJSONValue& v) {
        // The text holds four numbers, which the vector parser already reads, so it is borrowed
        // here.
        const TVector3D q = StrToVector3D(v.Value());
        return TQuaternion3D(TPoint3D(q.X, q.Y, q.Z), q.W);
    };
}

// Treats a matrix as scale times rotation times translation, in that order. The split and the
// final product must agree on it.
TMatrix3D BlendTransformation(const TMatrix3D& A, const TMatrix3D& B, Single AFraction)
{
    const TPoint3D tA = GetMatrixTranslation(A), tB = GetMatrixTranslation(B);
    const TPoint3D t = tA + (tB - tA) * AFraction;
    // A mirroring matrix keeps its mirror in the scale (on x), so that what is left to read as
    // a rotation is one.
    const auto scaleOf = [](const TMatrix3D& m) {
        TPoint3D s = GetMatrixScale(m);
        const Single det = m.m11 * (m.m22 * m.m33 - m.m23 * m.m32) - m.m12 * (m.m21 * m.m33 - m.m23 * m.m31) +
            m.m13 * (m.m21 * m.m32 - m.m22 * m.m31);
        // A negative determinant means a mirror. If m mirrors y and the lengths are 1, 1, 1, the
        // scale becomes -1, 1, 1; dividing it out leaves -1, -1, 1 on the diagonal, a half turn
        // about z.
        if (det < 0) s.X = -s.X;
        return s;
    };
    const TPoint3D sA = scaleOf(A), sB = scaleOf(B);
    // The rotation is read from the matrix with its scale divided out: read from a scaled matrix,
    // a key's own rotation would not come back at the key's time.
    const auto rotation = [](const TMatrix3D& m, const TPoint3D& s) {
        // The inverse scale goes on the left because scale is the first factor of m; on the right
        // it would not cancel.
        return QuaternionFromMatrix(TMatrix3D::CreateScaling(s).Inverse() * m);
    };
    const TQuaternion q = QuaternionSlerp(AFraction, rotation(A, sA), rotation(B, sB));
    // The matrices were read above without the transpose RotationOf applies, so q turns in the
    // opposite sense. Transposing here undoes that; changing only one side would reverse the
    // rotation.
    const TMatrix3D r = QuaternionToQuaternion3D(q).ToMatrix3D().Transpose();
    // Signs blend too: from -1 to 1 the x scale is 0 at fraction 0.5.
    const TPoint3D s = sA + (sB - sA) * AFraction;
    return TMatrix3D::CreateScaling(s) * r * TMatrix3D::CreateTranslation(t);
}

// A turn of 40 degrees gives ceil(40 / 15) = 3 steps, so times 0 and 1 gain keys at 1/3 and 2/3.
// Exactly 15 degrees gives one step and adds nothing.
std::vector<Single> SubdivideTurningSpans(const std::vector<Single>& ATimes, const std::vector<double>& ATurns)
{
    std::vector<Single> out;
    out.reserve(ATimes.size());
    for (size_t i = 0; i < ATimes.size(); ++i) {
        out.push_back(ATimes[i]);
        // The last time starts no span, and spans without an entry in ATurns stay whole.
        if (i + 1 == ATimes.size() || i >= ATurns.size()) continue;
        // The cap is applied while still a double, so a huge turn cannot overflow the int. It
        // takes effect above 15360 degrees, and 1024 steps add 1023 keys.
        const int steps = int(std::min(double(MaxStepsPerSpan), std::ceil(ATurns[i] / MaxTurnPerSpan)));
        for (int k = 1; k < steps; ++k)
            out.push_back(ATimes[i] + (ATimes[i + 1] - ATimes[i]) * Single(k) / Single(steps));
    }
    return out;
}

TMatrix3D TTransformationInterpolatorDef::Blend(const TMatrix3D& A, const TMatrix3D& B, Single AFraction) const
{
    return BlendTransformation(A, B, AFraction);
}
TTransformationInterpolatorDef::TKey::TSerializeFunc TTransformationInterpolatorDef::Serializer() const
{
    return [](const TMatrix3D& v) { return Text(Matrix3DToStr(v, nullptr, ' ')); };
}
TTransformationInterpolatorDef::TKey::TUnserializeFunc TTransformationInterpolatorDef::Unserializer() const
{
    return [](const TJSONValue& v) { return StrToMatrix3D(v.Value()); };
}

// Blend is pure virtual in the base and needs a body. BlendKeys is not overridden and still gets
// here, yielding the earlier key's points at any fraction.
TPoint3DArray TMeshInterpolatorDef::Blend(const TPoint3DArray& A, const TPoint3DArray&, Single) const { return A; }
bool TMeshInterpolatorDef::ComputeInterpolatedKey(Single, Single&, TInterpolationType&, TPoint3DArray&) const
{
    throw fmx::Exception("TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
}
TMeshInterpolatorDef::TKey::TSerializeFunc TMeshInterpolatorDef::Serializer() const
{
    return [](const TPoint3DArray& v) { return Text(Point3DArrayToStr(v, ' ')); };
}
TMeshInterpolatorDef::TKey::TUnserializeFunc TMeshInterpolatorDef::Unserializer() const
{
    return [](const TJSONValue& v) { return StrToPoint3DArray(v.Value()); };
}

// Names are compared exactly, case included. An interpolator class not listed here cannot be made
// from its "Type" text, and callers must handle the null.
std::unique_ptr<TCustomInterpolatorDef> CreateInterpolatorByType(std::string_view AType, TAnimationStageDef* AStage)
{
    constexpr std::string_view prefix = "Vantrel.DefTypes.";
    if (AType.starts_with(prefix)) AType.remove_prefix(prefix.size());
    if (AType == "TTransformationInterpolatorDef") return std::make_unique<TTransformationInterpolatorDef>(AStage);
    if (AType == "TPoint3DInterpolatorDef") return std::make_unique<TPoint3DInterpolatorDef>(AStage);
    if (AType == "TVector3DInterpolatorDef") return std::make_unique<TVector3DInterpolatorDef>(AStage);
    if (AType == "TQuaternion3DInterpolatorDef") return std::make_unique<TQuaternion3DInterpolatorDef>(AStage);
    if (AType == "TMeshInterpolatorDef") return std::make_unique<TMeshInterpolatorDef>(AStage);
    return nullptr;
}

} // namespace vantrel
