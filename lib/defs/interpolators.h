#pragma once
// Interpolator definitions: the keys (time, interpolation, value) that drive one property of an
// animation stage's target, and the blend of a value between two keys.
//
// The generic TInterpolatorDef<T> is instantiated for the five value kinds in interpolators.cpp
// only; TCustomInterpolatorDef is the common, non-generic part that stages and the merge of
// interpolators work with.

#include "lib/defs/def_types.h"

#include "framework/scene3d/interpolation_type.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace vantrel {

class TAnimationStageDef;

// The platform's interpolation kinds; definitions only carry them, one per key.
using fmx::InterpolationTypeCount;
using fmx::TInterpolationType;
using TAnimationKeyInterpolationDynArray = std::vector<TInterpolationType>;

template <class T> class TInterpolatorKeyDef
{
public:
    // Converters between a key's value and its JSON value (a string of numbers).
    using TSerializeFunc = std::unique_ptr<fmx::TJSONValue> (*)(const T& AValue);
    using TUnserializeFunc = T (*)(const fmx::TJSONValue& AValue);

    TInterpolatorKeyDef() = default;
    TInterpolatorKeyDef(Single AKey, T AValue, TInterpolationType AInterpolation)
        : Key(AKey), Interpolation(AInterpolation), Value(std::move(AValue))
    { }
    virtual ~TInterpolatorKeyDef() = default;

    Single Key = 0;
    TInterpolationType Interpolation = TInterpolationType::Linear;
    T Value{};

    virtual Int64 GetSize() const { return sizeof(*this); }
    virtual std::unique_ptr<fmx::TJSONObject> ToJSON(TSerializeFunc ASerialize) const;
    // "Key" and "Interpolation" are required; an interpolation outside the enumeration raises.
    // Without "Value" the key keeps a zero value.
    virtual void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue, TUnserializeFunc AUnserialize);
};

class TCustomInterpolatorDef : public TCustomDef
{
    VANTREL_DEF_CLASS(TCustomInterpolatorDef, TCustomDef)
public:
    // The interpolator is not added to AStage: the caller does that.
    explicit TCustomInterpolatorDef(TAnimationStageDef* AStage) : FStage(AStage) { }
    ~TCustomInterpolatorDef() override { FStage = nullptr; }

    TAnimationStageDef* Stage() const { return FStage; }
    Single Duration = 1;
    bool Loop = true;
    std::string Path;

    virtual Integer KeysCount() const = 0;
    virtual void NormalizeKeyTimeValues() = 0;

protected:
    TAnimationStageDef* FStage; // not owned
};

template <class T> class TInterpolatorDef : public TCustomInterpolatorDef
{
public:
    using TKey = TInterpolatorKeyDef<T>;
    // The keys live in the interpolator's blocks (one heap object per key made loads of many
    // small curves pay an allocation and a free per key); the list only ends their lives.
    struct TKeyEnd {
        void operator()(TKey* AKey) const { AKey->~TKey(); }
    };
    using TKeyList = std::vector<std::unique_ptr<TKey, TKeyEnd>>;

    explicit TInterpolatorDef(TAnimationStageDef* AStage) : TCustomInterpolatorDef(AStage) { }
    TInterpolatorDef(const TInterpolatorDef&) = delete;
    TInterpolatorDef& operator=(const TInterpolatorDef&) = delete;

    const TKeyList& Keys() const { return FKeys; }
    Integer KeysCount() const override { return static_cast<Integer>(FKeys.size()); }

    TKey* AddKey(Single AKey, T AValue, TInterpolationType AInterpolation);
    TKey* AddEmptyKey();
    // Missing values repeat the last given one, missing interpolations are Linear, surplus
    // values are ignored; values empty while times are not raises.
    virtual void AddKeys(const std::vector<Single>& AKeyTimes, const std::vector<T>& AKeyValues,
        const TAnimationKeyInterpolationDynArray& AIntVals);
    // Duration := the last key's time and the times scaled to end at 1.0 (one key: a second
    // key at 1.0 is added).
    void NormalizeKeyTimeValues() override;
    // The first neighbouring pair with start <= ADelta <= stop.
    bool FindKeys(Single ADelta, TKey*& AKeyStart, TKey*& AKeyStop) const;
    // Every key time a number and none before the one ahead of it.
    bool KeysAscend() const;
    // The index of the first key of the pair FindKeys finds. AAscending (the caller knows
    // KeysAscend) lets a binary search find it; samples taken at every key of a long curve
    // walked the keys from the start for each.
    bool FindPair(Single ADelta, bool AAscending, size_t& AIndex) const;
    // True with the outputs set when two keys of different times bracket ADelta; the outputs
    // stay untouched otherwise.
    virtual bool ComputeInterpolatedKey(
        Single ADelta, Single& AKey, TInterpolationType& AInterpolation, T& AValue) const;
    // ComputeInterpolatedKey's value for the neighbouring keys AIndex and AIndex + 1 (both must
    // exist) as the pair around ADelta: false, AValue untouched, when their times are equal.
    bool BlendKeys(size_t AIndex, Single ADelta, T& AValue) const;
    // Room for ACount keys in all.
    void ReserveKeys(size_t ACount);

    Int64 GetSize() const override;
    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;

protected:
    // The value at AFraction between A (0) and B (1).
    virtual T Blend(const T& A, const T& B, Single AFraction) const = 0;
    virtual typename TKey::TSerializeFunc Serializer() const = 0;
    virtual typename TKey::TUnserializeFunc Unserializer() const = 0;

    // Declared before FKeys: the keys end before their blocks are freed.
    struct TKeyBlock {
        struct TFree {
            void operator()(void* AData) const { ::operator delete (AData, std::align_val_t{alignof(TKey)}); }
        };
        std::unique_ptr<void, TFree> Data;
        size_t Capacity = 0;
    };
    std::vector<TKeyBlock> FBlocks;
    size_t FBlockUsed = 0; // keys placed in the last block
    TKeyList FKeys;

private:
    // Storage for one more key: the last block's next slot, else a new block.
    void* NextKeySlot();
    void GrowBlocks(size_t AMinimum);
};

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are a class and a type name, which cannot stand in parentheses
#define VANTREL_INTERPOLATOR_CLASS(Class, T)                                                                           \
    class Class : public TInterpolatorDef<T>                                                                           \
    {                                                                                                                  \
        VANTREL_DEF_CLASS(Class, TCustomInterpolatorDef)                                                               \
    public:                                                                                                            \
        explicit Class(TAnimationStageDef* AStage) : TInterpolatorDef<T>(AStage) { }                                   \
                                                                                                                       \
    protected:                                                                                                         \
        T Blend(const T& A, const T& B, Single AFraction) const override;                                              \
        TKey::TSerializeFunc Serializer() const override;                                                              \
        TKey::TUnserializeFunc Unserializer() const override;
// NOLINTEND(bugprone-macro-parentheses)

// Linear blend per component.
VANTREL_INTERPOLATOR_CLASS(TPoint3DInterpolatorDef, TPoint3D)
};
// The vector taken as a quaternion (x, y, z, w), blended spherically.
VANTREL_INTERPOLATOR_CLASS(TVector3DInterpolatorDef, TVector3D)
}
;
// Spherical blend of the two rotations.
VANTREL_INTERPOLATOR_CLASS(TQuaternion3DInterpolatorDef, TQuaternion3D)
}
;
// Translation and scale blended linearly, rotation spherically.
VANTREL_INTERPOLATOR_CLASS(TTransformationInterpolatorDef, TMatrix3D)
}
;
// Key frames of whole point sets; there is no blend of them.
VANTREL_INTERPOLATOR_CLASS(TMeshInterpolatorDef, TPoint3DArray)
public:
// Always raises.
bool ComputeInterpolatedKey(
    Single ADelta, Single& AKey, TInterpolationType& AInterpolation, TPoint3DArray& AValue) const override;
}
;

#undef VANTREL_INTERPOLATOR_CLASS

// The rigid blend of two transformation matrices at AFraction (0 gives A, 1 gives B): each is
// taken apart into scale, rotation and translation; scale and translation blend linearly, the
// rotation along the shorter arc. In-between poses neither shear nor shrink, as blending the
// sixteen entries would make them.
TMatrix3D BlendTransformation(const TMatrix3D& A, const TMatrix3D& B, Single AFraction);

// The largest turn, in degrees, that one span between two matrix keys may carry: a rotation
// blend takes the shorter arc, so a turn of half a circle or more between two source keys is
// only kept when the span gets keys between; and a point carried round by a turning parent
// moves along a chord between keys, which at 15 degrees stays within 0.9% of its radius.
inline constexpr double MaxTurnPerSpan = 15.0;
// A bound on the keys one span gets (a long chain of nodes each turning whole circles adds up).
inline constexpr int MaxStepsPerSpan = 1024;
// ATimes (sorted) with keys added at even steps inside every span i whose turn ATurns[i] (in
// degrees, between ATimes[i] and ATimes[i + 1]) exceeds MaxTurnPerSpan, at most MaxStepsPerSpan
// steps a span.
// Every reader that turns rotation sources into matrix keys subdivides through this.
std::vector<Single> SubdivideTurningSpans(const std::vector<Single>& ATimes, const std::vector<double>& ATurns);

// The interpolator class for the text of a "Type" pair, with or without the "Vantrel.DefTypes."
// prefix; null for any other text.
std::unique_ptr<TCustomInterpolatorDef> CreateInterpolatorByType(std::string_view AType, TAnimationStageDef* AStage);

extern template class TInterpolatorKeyDef<TPoint3D>;
extern template class TInterpolatorKeyDef<TVector3D>;
extern template class TInterpolatorKeyDef<TQuaternion3D>;
extern template class TInterpolatorKeyDef<TMatrix3D>;
extern template class TInterpolatorKeyDef<TPoint3DArray>;
extern template class TInterpolatorDef<TPoint3D>;
extern template class TInterpolatorDef<TVector3D>;
extern template class TInterpolatorDef<TQuaternion3D>;
extern template class TInterpolatorDef<TMatrix3D>;
extern template class TInterpolatorDef<TPoint3DArray>;

} // namespace vantrel
