#include "lib/formats/fbx/fbx_model.h"

#include "framework/core/checked_reader.h"
#include "framework/core/debug_log.h"
#include "framework/core/file_names.h"
#include "framework/core/log.h"
#include "framework/core/streams.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/loader.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/interpolators.h"
#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/material_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/texture_def.h"
#include "lib/formats/reader_front_end.h"
#include "lib/utils/math.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

namespace fs = std::filesystem;

// One animation curve as FBX evaluates it: each key's attribute (flags and data, shared by
// KeyAttrRefCount consecutive keys) sets how the span to the next key is filled. The keys are
// read where the file stores them when they are "l" times and "f" values in time order, as files
// write them; other keys are converted (and sorted) into the curve's own lists. The attributes'
// arrays are read in place too: a list per key of each made most of the cost of reading a curve.
struct TFBXCurve {
    static constexpr int64_t Constant = 0x2, Cubic = 0x8, ConstantNext = 0x100;
    static constexpr int64_t WeightedRight = 0x1000000, WeightedNextLeft = 0x2000000;

    size_t Keys = 0;
    const uint8_t* TimeBytes = nullptr;  // Keys int64_t: the file's, or OwnTimes'
    const uint8_t* ValueBytes = nullptr; // Keys float: the file's, or OwnValues'
    std::vector<int64_t> OwnTimes;
    std::vector<float> OwnValues;
    // Each key's attribute where there are several (attribute 0 for all otherwise).
    std::vector<uint32_t> Attributes;
    const TFBXProperty* FlagArray = nullptr; // per attribute ("i", "l"); linear past its end
    // The first attribute's flags, read once: most curves have that one only, and each sample
    // asks for its span's flags.
    int64_t FirstFlags = 0x4;
    const TFBXProperty* DataArray = nullptr; // four per attribute ("f", "d"); 0 past its end

    size_t Count() const { return Keys; }
    int64_t Time(size_t i) const
    {
        int64_t v;
        std::memcpy(&v, TimeBytes + 8 * i, 8);
        return v;
    }
    float Value(size_t i) const
    {
        float v;
        std::memcpy(&v, ValueBytes + 4 * i, 4);
        return v;
    }
    size_t Attribute(size_t i) const { return Attributes.empty() ? 0 : Attributes[i]; }
    int64_t Flags(size_t i) const
    {
        const size_t a = Attribute(i);
        if (a == 0) return FirstFlags;
        return FlagArray && a < FlagArray->Elements() ? FlagArray->Int64At(a) : 0x4;
    }
    float Data(size_t i, size_t j) const
    {
        const size_t at = Attribute(i) * 4 + j;
        return DataArray && at < DataArray->Elements() ? DataArray->SingleAt(at) : 0.0f;
    }
    int64_t Kind(size_t i) const
    {
        const int64_t f = Flags(i);
        return (f & 0x4) ? 0x4 : (f & Cubic) ? Cubic : (f & Constant) ? Constant : 0x4;
    }
    // A weight of the packed pair (ten-thousandths), 1/3 where the key has none.
    float Weight(size_t i, bool ANextLeft) const
    {
        if (!(Flags(i) & (ANextLeft ? WeightedNextLeft : WeightedRight))) return 1.0f / 3;
        const float packed = Data(i, 2);
        uint32_t bits;
        std::memcpy(&bits, &packed, 4);
        const float w = float(ANextLeft ? bits >> 16 : bits & 0xFFFF) / 9999.0f;
        return std::clamp(w, 0.0f, 1.0f);
    }
    // The value at ATicks. ASpan is where the span search starts (0 at first) and becomes the
    // span found: samples taken at ascending times step through the spans, where a binary search
    // for each was most of the cost of making the keys. The key times ascend (the reader sorts
    // them), so either way the span is the last one starting at or before ATicks.
    float At(double ATicks, size_t& ASpan) const
    {
        const size_t n = Count();
        if (n == 0) return 0;
        if (ATicks <= double(Time(0))) return Value(0);
        if (ATicks >= double(Time(n - 1))) return Value(n - 1);
        size_t i = 0;
        if (ASpan + 1 < n && double(Time(ASpan)) <= ATicks) {
            // Stops before the last key, whose time lies after ATicks.
            for (i = ASpan; double(Time(i + 1)) <= ATicks;) ++i;
        } else {
            // The last key at or before ATicks: the first key after it, less one.
            size_t lo = 0, count = n;
            while (count > 0) {
                const size_t half = count / 2;
                if (!(ATicks < double(Time(lo + half)))) {
                    lo += half + 1;
                    count -= half + 1;
                } else {
                    count = half;
                }
            }
            i = lo - 1;
        }
        ASpan = i;
        const double t0 = double(Time(i)), t1 = double(Time(i + 1));
        const double v0 = Value(i), v1 = Value(i + 1);
        if (t1 <= t0) return Value(i + 1);
        const double x = (ATicks - t0) / (t1 - t0);
        switch (Kind(i)) {
        case Constant: return (Flags(i) & ConstantNext) ? Value(i + 1) : Value(i);
        case Cubic: {
            // A Bezier span: slopes per second, control points at the weights' fractions of
            // the span (a third each without weights, where it is the Hermite cubic).
            const double span = (t1 - t0) / double(FBXTicksPerSecond);
            const double d0 = Data(i, 0), d1 = Data(i, 1);
            const double w0 = Weight(i, false), w1 = Weight(i, true);
            const double y1 = v0 + d0 * w0 * span, y2 = v1 - d1 * w1 * span;
            const double x1 = w0, x2 = 1 - w1;
            auto bez = [](double a, double b, double c, double d, double u) {
                const double m = 1 - u;
                return m * m * m * a + 3 * m * m * u * b + 3 * m * u * u * c + u * u * u * d;
            };
            double lo = 0, hi = 1, u = x;
            for (int k = 0; k < 40; ++k) {
                u = (lo + hi) / 2;
                (bez(0, x1, x2, 1, u) < x ? lo : hi) = u;
            }
            return float(bez(v0, y1, y2, v1, u));
        }
        default: return float(v0 + (v1 - v0) * x);
        }
    }
    // The key times plus what a linear reading needs to follow the curve: a step just before
    // (or after) each constant span's end, and samples at 30 a second in cubic spans.
    void AddSampleTimes(std::vector<int64_t>& ATimes) const
    {
        const size_t n = Count();
        // Samples beyond the keys stay within a budget: a file of many long cubic spans must
        // not grow its keys without bound.
        size_t budget = std::max<size_t>(4 * n, 100000);
        for (size_t i = 0; i < n; ++i) {
            const int64_t time = Time(i);
            ATimes.push_back(time);
            int64_t span = 0;
            if (i + 1 == n) continue;
            const int64_t next = Time(i + 1);
            if (next <= time || __builtin_sub_overflow(next, time, &span)) continue;
            switch (Kind(i)) {
            case Constant: {
                const int64_t step = std::max<int64_t>(1, std::min<int64_t>(span / 1000, FBXTicksPerSecond / 1000));
                ATimes.push_back((Flags(i) & ConstantNext) ? time + step : next - step);
                break;
            }
            case Cubic: {
                const double seconds = double(span) / double(FBXTicksPerSecond);
                int pieces = int(std::clamp(std::ceil(seconds * 30), 1.0, 32.0));
                if (size_t(pieces) > budget) pieces = 1;
                budget -= size_t(pieces - 1);
                for (int k = 1; k < pieces; ++k) ATimes.push_back(time + int64_t(double(span) * k / pieces));
                break;
            }
            default: break;
            }
        }
    }
};

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string ObjectName(const TFBXNode* ANode)
{
    return ANode->Properties().size() < 2 ? std::string() : FBXObjectName(ANode->Properties()[1]->TextView());
}

// The value of an "L" property, read in place (a short payload reads as 0).
int64_t LongOf(const TFBXProperty& AProperty)
{
    int64_t v = 0;
    const TFBXBytes& d = AProperty.Data().Data;
    if (d.size() >= sizeof v) std::memcpy(&v, d.data(), sizeof v);
    return v;
}

bool IsSkeletonType(TFBXNodeType t) { return t == TFBXNodeType::ntNull || t == TFBXNodeType::ntLimbNode; }

constexpr int MaxTreeDepth = 256;

bool IsLoadableModel(TFBXNodeType t)
{
    return t == TFBXNodeType::ntMesh || t == TFBXNodeType::ntNull || t == TFBXNodeType::ntLimbNode ||
        t == TFBXNodeType::ntLine || t == TFBXNodeType::ntNurbsCurve;
}

TFBXMappingInformationType ReadMappingInformationType(const TFBXNode* ALayer)
{
    const TFBXNode* n = ALayer->FindFirstNode("MappingInformationType");
    if (!n || n->Properties().size() != 1) return TFBXMappingInformationType::ByPolygonVertex;
    const std::string t = n->PropertyText(0);
    if (t == "ByPolygon") return TFBXMappingInformationType::ByPolygon;
    if (t == "ByVertex" || t == "ByVertice") return TFBXMappingInformationType::ByVertex;
    if (t == "ByEdge") return TFBXMappingInformationType::ByEdge;
    if (t == "AllSame") return TFBXMappingInformationType::AllSame;
    return TFBXMappingInformationType::ByPolygonVertex;
}

TFBXReferenceInformationType ReadReferenceInformationType(const TFBXNode* ALayer)
{
    const TFBXNode* n = ALayer->FindFirstNode("ReferenceInformationType");
    if (!n || n->Properties().size() != 1) return TFBXReferenceInformationType::Direct;
    const std::string t = n->PropertyText(0);
    if (t == "IndexToDirect" || t == "Index") return TFBXReferenceInformationType::IndexToDirect;
    return TFBXReferenceInformationType::Direct;
}

// The first property of ALayer's child AName, a "d" or "f" array; null when there is none.
const TFBXProperty* FloatProperty(const TFBXNode* ALayer, const char* AName, bool ARequired)
{
    const TFBXProperty* p = ALayer->FindNodeProperty(AName, 0);
    if (!p) {
        if (ARequired) ThrowReaderError("\"" + std::string(AName) + "\" node in \"Geometry\" node not found");
        return nullptr;
    }
    if (p->TypeCode() != 'd' && p->TypeCode() != 'f')
        ThrowReaderError("invalid data type in \"" + std::string(AName) + "\" property");
    return p;
}

// That property's values as Single, three by three as points, straight into a source list of
// the cache.
void ReadPoints(const TFBXNode* ALayer, const char* AName, bool ARequired, TPoint3DArray& AOut)
{
    AOut.clear();
    if (const TFBXProperty* p = FloatProperty(ALayer, AName, ARequired))
        p->SingleGroups(3, AOut, [](const float* v) { return TPoint3D(v[0], v[1], v[2]); });
}

std::vector<int32_t> ReadInts(const TFBXNode* ALayer, const char* AName, const char* AWhat)
{
    const TFBXProperty* p = ALayer->FindNodeProperty(AName, 0);
    if (!p) return {};
    if (p->TypeCode() != 'i' && p->TypeCode() != 'l') ThrowReaderError(AWhat);
    return p->IntegerArray();
}

// The index array of an IndexToDirect layer ("i" only), read only when its node has exactly
// one property.
TFBXIntView ReadIndexArray(
    const TFBXNode* ALayer, const char* AName, TFBXReferenceInformationType ARef, std::vector<int32_t>& AStore)
{
    if (ARef != TFBXReferenceInformationType::IndexToDirect) return {};
    const TFBXNode* n = ALayer->FindFirstNode(AName);
    if (!n || n->Properties().size() != 1) return {};
    if (n->Properties()[0]->TypeCode() != 'i')
        ThrowReaderError("invalid typecast of an FBX value (\"" + std::string(AName) + "\" must be an \"i\" array)");
    return n->Properties()[0]->IntegerView(AStore);
}

[[noreturn, gnu::noinline, gnu::cold]] void RaiseByEdge(const char* ALayer)
{
    ThrowReaderError(std::string("TFBXModel.LoadGeometryFromNode(): ") + ALayer + "Index.ByEdge not supported yet");
}

[[noreturn, gnu::noinline, gnu::cold]] void RaiseOutsideIndex(const char* ALayer, int64_t ASlot, size_t ASize)
{
    ThrowReaderError(fmx::Format(
        "%s index %d lies outside its index array of %d entries", {ALayer, int64_t(ASlot), int64_t(ASize)}));
}

[[noreturn, gnu::noinline, gnu::cold]] void RaiseOutsideElements(const char* ALayer, int64_t AElement, size_t ASize)
{
    ThrowReaderError(fmx::Format(
        "%s element %d lies outside its array of %d elements", {ALayer, int64_t(AElement), int64_t(ASize)}));
}

// A layer's element for one corner; -1 for none. Every number from the file is checked against
// the array it indexes. Runs for every corner of every layer: in line, the errors out of it.
[[gnu::always_inline]] inline int32_t LayerElement(TFBXMappingInformationType AMap, TFBXReferenceInformationType ARef,
    TFBXIntView AIdx, size_t AElements, int32_t ACounter, int32_t AControlPoint, const char* ALayer)
{
    int64_t slot = 0;
    switch (AMap) {
    case TFBXMappingInformationType::ByPolygonVertex:
    case TFBXMappingInformationType::ByPolygon: slot = ACounter; break;
    case TFBXMappingInformationType::ByVertex: slot = AControlPoint; break;
    case TFBXMappingInformationType::AllSame: slot = 0; break;
    case TFBXMappingInformationType::ByEdge: RaiseByEdge(ALayer);
    }
    int64_t element = slot;
    if (ARef == TFBXReferenceInformationType::IndexToDirect) {
        if (slot < 0 || size_t(slot) >= AIdx.size()) RaiseOutsideIndex(ALayer, slot, AIdx.size());
        element = AIdx[size_t(slot)];
    }
    if (element < 0 || size_t(element) >= AElements) RaiseOutsideElements(ALayer, element, AElements);
    return int32_t(element);
}

bool Present(const TPoint3D& p) { return p.X * p.X + p.Y * p.Y + p.Z * p.Z > 1e-7f; }
bool Present(const TVector3D& v) { return v.X * v.X + v.Y * v.Y + v.Z * v.Z > 1e-7f; }
TPoint3D Point(const TVector3D& v) { return TPoint3D(v.X, v.Y, v.Z); }

bool ScalingPresent(const TPoint3D& s)
{
    const bool zero = std::fabs(s.X) <= 1e-7f && std::fabs(s.Y) <= 1e-7f && std::fabs(s.Z) <= 1e-7f;
    return !zero && Present(TPoint3D(s.X - 1, s.Y - 1, s.Z - 1));
}

// Where a curve's last sample stopped: the first key not before its time. Samples at times
// that do not go back walk on from there (the stage is sampled at every key of every curve, in
// time order), which finds the key a binary search from the start finds, as the keys ascend.
struct TCurveCursor {
    size_t At = 0;
    Single Last = -std::numeric_limits<Single>::infinity();
};

// The curve's value at the normalized time AKey: interpolated between the keys around it,
// else the key at that time, else the nearer end's value. AAscending: the curve's KeysAscend,
// so that the first key not before AKey bounds the pair around it (ACursor then walks on).
TPoint3D SampleCurve(const TPoint3DInterpolatorDef& ACurve, Single AKey, bool AAscending, TCurveCursor& ACursor)
{
    TPoint3D value;
    const auto& keys = ACurve.Keys();
    if (!AAscending) {
        size_t pair = 0;
        if (ACurve.FindPair(AKey, false, pair) && ACurve.BlendKeys(pair, AKey, value)) return value;
        for (const auto& k : keys)
            if (k->Key == AKey) return k->Value;
        return AKey <= keys.front()->Key ? keys.front()->Value : keys.back()->Value;
    }
    size_t at = 0;
    if (AKey >= ACursor.Last) {
        at = ACursor.At;
        while (at < keys.size() && keys[at]->Key < AKey) ++at;
    } else {
        at = size_t(std::lower_bound(keys.begin(), keys.end(), AKey, [](const auto& AK, Single AT) {
            return AK->Key < AT;
        }) - keys.begin());
    }
    ACursor.At = at;
    ACursor.Last = AKey;
    if (at < keys.size()) {
        // The pair ending at the first key not before AKey; on the first key itself, the first
        // pair (when there are two keys).
        if (at > 0) {
            if (ACurve.BlendKeys(at - 1, AKey, value)) return value;
        } else if (keys.size() >= 2 && keys[0]->Key == AKey && ACurve.BlendKeys(0, AKey, value)) {
            return value;
        }
        if (keys[at]->Key == AKey) return keys[at]->Value;
    }
    return AKey <= keys.front()->Key ? keys.front()->Value : keys.back()->Value;
}

// True when every entry is +0 or a normal number: then the product with the identity gives
// the matrix back bit for bit. The sums of such a product turn a -0 entry into +0, and what
// becomes of an infinite, undefined or subnormal one depends on the entries and the mode.
bool KeptByIdentity(const TMatrix3D& AMatrix)
{
    static_assert(sizeof(TMatrix3D) == 16 * sizeof(uint32_t));
#if defined(__SSE2__)
    // Four entries at a time: the test runs twice for every animation key composed.
    const __m128i exponentMask = _mm_set1_epi32(0x7F800000), zero = _mm_setzero_si128();
    __m128i bad = zero;
    for (int row = 0; row < 4; ++row) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&AMatrix) + row);
        const __m128i exponent = _mm_and_si128(b, exponentMask);
        const __m128i extreme = _mm_or_si128(_mm_cmpeq_epi32(exponent, zero), _mm_cmpeq_epi32(exponent, exponentMask));
        bad = _mm_or_si128(bad, _mm_andnot_si128(_mm_cmpeq_epi32(b, zero), extreme));
    }
    return _mm_movemask_epi8(bad) == 0;
#else
    uint32_t bits[16];
    std::memcpy(bits, &AMatrix, sizeof bits);
    for (const uint32_t b : bits) {
        const uint32_t exponent = (b >> 23) & 0xFF;
        if (b != 0 && (exponent == 0 || exponent == 0xFF)) return false;
    }
    return true;
#endif
}

// A product taken factor by factor, left to right. A factor known to be the identity is left
// out whenever that gives the same bits, and so is the product so far while it is still the
// identity (AFirstIdentity: the first factor is): most nodes have no pivots or offsets, and the
// product runs for every node and every animation key.
class TProduct
{
public:
    TProduct(const TMatrix3D& AFirst, bool AFirstIdentity) : FValue(AFirst), FIdentity(AFirstIdentity) { }
    void Times(const TMatrix3D& AFactor, bool AIdentity)
    {
        if (AIdentity) {
            if (FKept < 0) FKept = KeptByIdentity(FValue) ? 1 : 0;
            if (FKept) return;
        } else if (FIdentity && KeptByIdentity(AFactor)) {
            FValue = AFactor;
            FIdentity = false;
            FKept = 1;
            return;
        }
        FValue = FValue * AFactor;
        FIdentity = false;
        FKept = -1;
    }
    const TMatrix3D& Value() const { return FValue; }

private:
    TMatrix3D FValue;
    bool FIdentity;
    int FKept = -1; // unknown until asked
};

TMatrix3D MatrixFromArray(const std::vector<float>& v)
{
    TMatrix3D m;
    float* e[16] = {&m.m11, &m.m12, &m.m13, &m.m14, &m.m21, &m.m22, &m.m23, &m.m24, &m.m31, &m.m32, &m.m33, &m.m34,
        &m.m41, &m.m42, &m.m43, &m.m44};
    for (size_t i = 0; i < 16; ++i) *e[i] = i < v.size() ? v[i] : 0.0f;
    return m;
}

// A "KTime" (or other whole-number) entry of a node's own properties; false without one.
bool TimeEntry(const TFBXNode* ANode, std::string_view AName, int64_t& AValue)
{
    const TFBXNodeList* groups = ANode->FindNodes("Properties70");
    if (!groups) return false;
    for (const auto& g : *groups)
        if (const TFBXNodeList* entries = g->FindNodes("P"))
            for (const auto& e : *entries)
                if (e->PropertyView(0) == AName && e->Properties().size() > 4) {
                    const TFBXValue v = e->Properties()[4]->Value();
                    if (!v.IsOrdinal()) return false;
                    AValue = v.Int;
                    return true;
                }
    return false;
}

// The node's geometric transform applied to its own control points and directions: normals by
// the inverse transpose, tangents and binormals by the matrix, each made unit again.
void BakeGeometry(TFBXCache& ACache, const TMatrix3D& G)
{
    for (TPoint3D& p : ACache.PositionSource()) p = p * G;
    TMatrix3D direction = G;
    direction.m41 = direction.m42 = direction.m43 = 0;
    // A geometric scaling of zero has no inverse: the normals then keep their directions.
    const TMatrix3D normal = std::fabs(direction.Determinant()) > 1e-20f ? direction.Inverse().Transpose() : direction;
    auto turn = [](TPoint3DArray& AArray, const TMatrix3D& M) {
        for (TPoint3D& v : AArray) {
            const TPoint3D t = v * M;
            const float l = std::sqrt(t.X * t.X + t.Y * t.Y + t.Z * t.Z);
            v = l > 0 ? t / l : t;
        }
    };
    turn(ACache.NormalSource(), normal);
    turn(ACache.TangentSource(), direction);
    turn(ACache.BinormalSource(), direction);
}

// The storage of a mesh's big sources freed; small ones keep theirs for the next mesh, which
// empties and refills them (a small load would pay their allocations again).
void ReleaseSources(TFBXCache& ACache)
{
    constexpr size_t Big = 1 << 20; // bytes
    auto release = [](auto& AList) {
        using TList = std::remove_reference_t<decltype(AList)>;
        if (AList.capacity() * sizeof(typename TList::value_type) >= Big) TList().swap(AList);
    };
    release(ACache.PositionSource());
    release(ACache.NormalSource());
    release(ACache.BinormalSource());
    release(ACache.TangentSource());
    release(*ACache.GetTextureSourceArray(0));
}

} // namespace

TFBXModel::TFBXModel(TMeshDef* AOwner, fmx::TObject* APackage) : TModelDef(AOwner, APackage) { }

TFBXModel::~TFBXModel()
{
    FDefinitions.clear();
    FCache.reset();
}

// ---- file structure

void TFBXModel::LoadFromStream(std::unique_ptr<TModelBytes> ABytes, std::unique_ptr<TFBXCache> ACache)
{
    FCache = std::move(ACache);
    TFBXCache& cache = *FCache;
    const TModelBytes& bytes = *cache.FileBytes.emplace_back(std::move(ABytes));
    fmx::TCheckedReader reader(bytes.data(), bytes.size(), &ThrowReaderError, "FBX");
    reader.SetDepthLimit(32);
    ReadFileStructure(reader, cache, false);
    LoadGlobalSettings();
    TFBXNode* connections = FindLastNode("Connections");
    if (!connections) ThrowReaderError("failed to find \"Connections\" node in file structure");
    LoadConnectionsFromNode(connections, cache, false);
    if (TFBXNode* definitions = FindFirstNode("Definitions")) LoadDefinitionsFromNode(definitions);
    TFBXNode* objects = FindLastNode("Objects");
    if (!objects) ThrowReaderError("failed to find \"Objects\" node in file structure (1)");
    LoadObjectsFromNode(objects, cache);
}

void TFBXModel::ReadFileStructure(fmx::TCheckedReader& AReader, TFBXCache& ACache, bool ASeparated)
{
    const uint8_t* head = AReader.Peek(sizeof(TFBXHeader), "file header");
    TFBXHeader header;
    std::memcpy(&header, head, sizeof header);
    // Every accepted version has zero upper bytes; a header without any zero byte is text.
    if (std::memchr(head, 0, sizeof(TFBXHeader)) == nullptr) {
        if (std::memcmp(head, "Kaydara FBX Binary", 18) == 0)
            ThrowReaderError("damaged FBX header: its zero bytes are missing (was the file converted as text?)");
        ThrowReaderError("ASCII FBX files are not supported (only binary FBX)");
    }
    AReader.Skip(sizeof(TFBXHeader));
    if (ASeparated) {
        if (header.Version != ACache.Header.Version)
            ThrowReaderError("failed to load separated file - versions are not equal");
    } else {
        ACache.Header = header;
        const std::string magic(header.Kaydara, strnlen(header.Kaydara, sizeof header.Kaydara));
        // Header chatter is for debugging only: the console carries warnings and errors.
        fmx::DebugLog("\"%s\", Version: %d", {magic, int64_t(header.Version)});
        switch (header.Version) {
        case 7100:
        case 7200:
        case 7300:
        case 7400: break;
        case 7500:
        case 7600:
        case 7700:
            fmx::DebugLog(
                "FBX format v7.%d detected - Entering experimental mode", {int64_t((header.Version - 7000) / 100)});
            break;
        default:
            ThrowReaderError(
                fmx::Format("version %d of FBX format not supported (only v7.1 - v7.7)", {int64_t(header.Version)}));
        }
    }

    TFBXNode* firstNode = ReadFBXNodeRecord(AReader, ACache, false).get();
    ACache.Nodes.push_back(firstNode);
    if (!ASeparated) {
        ACache.Root = firstNode;
        ACache.NodeByHash[0] = firstNode;
    } else {
        int64_t key = 1;
        while (ACache.NodeByHash.count(key)) ++key;
        ACache.NodeByHash[key] = firstNode;
    }
    while (AReader.Remaining() > 0) {
        TFBXNodeRef node = ReadFBXNodeRecord(AReader, ACache, true);
        if (!node) break;
        ACache.Nodes.push_back(node);
    }
}

TFBXNode* TFBXModel::FindFirstNode(std::string_view AName) const
{
    if (FCache)
        for (const auto& n : FCache->Nodes)
            if (n->Name() == AName) return n.get();
    return nullptr;
}

TFBXNode* TFBXModel::FindLastNode(std::string_view AName) const
{
    if (FCache)
        for (auto it = FCache->Nodes.rbegin(); it != FCache->Nodes.rend(); ++it)
            if ((*it)->Name() == AName) return it->get();
    return nullptr;
}

TTransformDef* TFBXModel::FindChildById(std::string_view AId, bool AThrowException)
{
    if (TTransformDef* found = TModelDef::FindChildById(AId, false)) return found;
    return TModelDef::FindChildById(std::string(AId) + "_Seg", AThrowException);
}

void TFBXModel::LoadGlobalSettings()
{
    FUpAxis = TFBXAxis::axisY;
    FUpAxisSign = -1;
    FFrontAxis = TFBXAxis::axisZ;
    FFrontAxisSign = -1;
    FCoordAxis = TFBXAxis::axisX;
    FCoordAxisSign = -1;
    FOriginalUpAxis = TFBXAxis::axisY;
    FOriginalUpAxisSign = -1;
    FUnitScaleFactor = FOriginalUnitScaleFactor = 1.0;
    FAmbientColor = TAlphaColorF(0, 0, 0, 1);
    FDefaultCamera.clear();
    FTimeMode = FTimeProtocol = FSnapOnFrameMode = 0;
    FTimeSpanStart = FTimeSpanStop = 0;
    FCustomFrameRate = -1.0;
    FTimeMarker.clear();
    FCurrentTimeMarker = -1;

    TFBXNode* settings = FindFirstNode("GlobalSettings");
    if (!settings) return;
    const TFBXNodeList* groups = settings->FindNodes("Properties70");
    if (!groups) return;
    auto axis = [](const TFBXValue& v, TFBXAxis& out) {
        const int64_t n = v.AsInt64();
        if (n >= 0 && n <= 2) out = TFBXAxis(n);
    };
    for (const auto& group : *groups) {
        const TFBXNodeList* entries = group->FindNodes("P");
        if (!entries) continue;
        for (const auto& p : *entries) {
            // The object name of the entry, in place: the bytes before a \0 or \1 separator.
            std::string_view name = p->PropertyView(0);
            name = name.substr(0, std::min(name.size(), name.find_first_of(std::string_view("\0\1", 2))));
            static constexpr std::string_view Known[] = {"UpAxis", "UpAxisSign", "FrontAxis", "FrontAxisSign",
                "CoordAxis", "CoordAxisSign", "OriginalUpAxis", "OriginalUpAxisSign", "UnitScaleFactor",
                "OriginalUnitScaleFactor", "AmbientColor", "DefaultCamera", "TimeMode", "TimeProtocol",
                "SnapOnFrameMode", "TimeSpanStart", "TimeSpanStop", "CustomFrameRate", "TimeMarker",
                "CurrentTimeMarker"};
            size_t known = 0;
            while (known < std::size(Known) && Known[known] != name) ++known;
            if (known == std::size(Known)) continue;
            const TFBXValue v = p->GetPropertyValue();
            switch (known) {
            case 0: axis(v, FUpAxis); break;
            case 1: FUpAxisSign = int8_t(v.AsInt64()); break;
            case 2: axis(v, FFrontAxis); break;
            case 3: FFrontAxisSign = int8_t(v.AsInt64()); break;
            case 4: axis(v, FCoordAxis); break;
            case 5: FCoordAxisSign = int8_t(v.AsInt64()); break;
            case 6: axis(v, FOriginalUpAxis); break;
            case 7: FOriginalUpAxisSign = int8_t(v.AsInt64()); break;
            case 8: FUnitScaleFactor = v.AsDouble(); break;
            case 9: FOriginalUnitScaleFactor = v.AsDouble(); break;
            case 10: FAmbientColor = v.AsColor(); break;
            case 11: FDefaultCamera = v.AsString(); break;
            case 12: FTimeMode = int32_t(v.AsInt64()); break;
            case 13: FTimeProtocol = int32_t(v.AsInt64()); break;
            case 14: FSnapOnFrameMode = int32_t(v.AsInt64()); break;
            case 15: FTimeSpanStart = v.AsInt64(); break;
            case 16: FTimeSpanStop = v.AsInt64(); break;
            case 17: FCustomFrameRate = v.AsDouble(); break;
            case 18: FTimeMarker = v.AsString(); break;
            case 19: FCurrentTimeMarker = int32_t(v.AsInt64()); break;
            }
        }
    }
}

void TFBXModel::LoadConnectionsFromNode(TFBXNode* ANode, TFBXCache& ACache, bool AReplace)
{
    size_t entries = 0;
    for (const auto& group : ANode->Nodes()) entries += group.second.size();
    ACache.Connections.Reserve(entries);
    for (const auto& [name, list] : ANode->Nodes()) {
        for (const auto& c : list) {
            const auto& props = c->Properties();
            if (props.size() <= 2) continue;
            if (props[0]->TypeCode() != 'S') ThrowReaderError("invalid datatype for connection-property \"kind\"");
            const std::string_view kindText = props[0]->TextView();
            TFBXConnectionKind kind;
            if (kindText == "OO")
                kind = TFBXConnectionKind::fbxOO;
            else if (kindText == "OP")
                kind = TFBXConnectionKind::fbxOP;
            else if (kindText == "PP")
                kind = TFBXConnectionKind::fbxPP;
            else
                ThrowReaderError("unknown connection type: " + std::string(kindText));
            if (props[1]->TypeCode() != 'L') ThrowReaderError("invalid datatype for connection-property \"node.1\"");
            if (props[2]->TypeCode() != 'L') ThrowReaderError("invalid datatype for connection-property \"node.2\"");
            const int64_t id1 = LongOf(*props[1]), id2 = LongOf(*props[2]);
            std::string data;
            if (kind != TFBXConnectionKind::fbxOO) {
                if (props.size() < 4) ThrowReaderError("connection entry without its property name");
                if (props[3]->TypeCode() != 'S')
                    ThrowReaderError("invalid datatype for connection-property \"propertyname\"");
                data = props[3]->Text();
            }
            auto n1 = ACache.NodeByHash.find(id1), n2 = ACache.NodeByHash.find(id2);
            if (n1 == ACache.NodeByHash.end() || n2 == ACache.NodeByHash.end()) continue;
            if (AReplace)
                ACache.Connections.AddOrReplaceConnection(kind, n1->second, n2->second, data);
            else
                ACache.Connections.AddConnection(kind, n1->second, n2->second, data);
        }
    }
}

void TFBXModel::LoadDefinitionsFromNode(TFBXNode* ANode)
{
    if (const TFBXNodeList* types = ANode->FindNodes("ObjectType"))
        for (const auto& t : *types) LoadDefinitionFromNode(t.get());
}

void TFBXModel::LoadDefinitionFromNode(TFBXNode* ANode)
{
    auto def = std::make_unique<TFBXDefinition>();
    def->Id = ANode->NodeTypeCode();
    TFBXDefinition* d = def.get();
    FDefinitions.push_back(std::move(def));
    TFBXNode* tmpl = ANode->FindFirstNode("PropertyTemplate");
    if (!tmpl) return;
    d->TypeCode = tmpl->NodeTypeCode();
    if (const TFBXNodeList* groups = tmpl->FindNodes("Properties70"))
        for (const auto& group : *groups)
            if (const TFBXNodeList* entries = group->FindNodes("P"))
                for (const auto& p : *entries) d->AddProperty(p->PropertyView(0), p->GetPropertyValue());
}

TFBXDefinition* TFBXModel::FindDefinition(std::string_view AName) const
{
    for (const auto& d : FDefinitions)
        if (d->Id == AName) return d.get();
    return nullptr;
}

void TFBXModel::LoadObjectsFromNode(TFBXNode* ANode, TFBXCache& ACache)
{
    LoadModelsFromNode(ANode, ACache);
    LoadSkeletonsFromNode(ANode, ACache);
    for (const auto& s : ACache.Skeletons) CreateArmature(s.get());
    LoadDeformersFromNode(ANode, ACache);
    if (const TFBXNodeList* stacks = ANode->FindNodes("AnimationStack"))
        for (const auto& s : *stacks) LoadAnimationStackFromNode(s.get(), ACache);
}

// ---- model tree

void TFBXModel::LoadModelsFromNode(TFBXNode* ANode, TFBXCache& ACache)
{
    LoadMaterialsFromNode(ANode, ACache);
    if (const TFBXNodeList* models = ANode->FindNodes("Model"))
        for (const auto& m : *models) LoadModelFromNode(m.get(), ACache);
}

bool TFBXModel::EvaluateTransform(TFBXNode* ANode, TMatrix3D& AMatrix, TPoint3D& ASign)
{
    ANode->SetDefinition(FindDefinition(ANode->Name()));
    // A limb node is evaluated for its segment and again for its joint: the same values. The
    // note on a geometric scaling of zero is given each time, as the composition gives it.
    if (auto known = FTransforms.find(ANode); known != FTransforms.end()) {
        AMatrix = known->second.Matrix;
        ASign = known->second.Sign;
        if (known->second.ZeroScaling) NoteZeroGeometricScaling();
        return true;
    }
    const TFBXNode::TTransformEntries entries = ANode->TransformEntries();
    AMatrix = ComposeTransform(ANode, entries, ANode->GetTransformPoint(0, entries.Point(0)),
        ANode->GetTransformPoint(1, entries.Point(1)), ANode->GetTransformPoint(2, entries.Point(2)), &ASign);
    FTransforms.emplace(ANode, TKnownTransform{AMatrix, ASign, ZeroGeometricScaling(FLastPivots.GeometricScaling)});
    return true;
}

bool TFBXModel::ZeroGeometricScaling(const TPoint3D& AScaling)
{
    return ScalingPresent(AScaling) &&
        (std::fabs(AScaling.X) <= 1e-7f || std::fabs(AScaling.Y) <= 1e-7f || std::fabs(AScaling.Z) <= 1e-7f);
}

void TFBXModel::NoteZeroGeometricScaling()
{
    fmx::Log.d("cannot invert geometric scaling matrix with a 0.0 scale component");
}

TFBXNode* TFBXModel::ModelParentOf(TFBXNode* ANode) const
{
    for (const TFBXConnection* c : FCache->Connections.ConnectionsOf(ANode))
        if (c->Node1 == ANode && c->Node2 != ANode && c->Node2->Name() == "Model") return c->Node2;
    return nullptr;
}

TMatrix3D TFBXModel::GlobalOf(TFBXNode* ANode)
{
    if (auto known = FGlobals.find(ANode); known != FGlobals.end()) return known->second;
    // Up to the first node whose world is known (or the root), then down again: each step
    // needs its parent's world only.
    std::vector<TFBXNode*> chain;
    std::unordered_set<const TFBXNode*> seen;
    for (TFBXNode* n = ANode; n && !FGlobals.count(n) && seen.insert(n).second; n = ModelParentOf(n)) {
        if (chain.size() > size_t(MaxTreeDepth))
            ThrowReaderError(fmx::Format("model hierarchy nested deeper than %d levels", {int64_t(MaxTreeDepth)}));
        chain.push_back(n);
    }
    TMatrix3D world = TMatrix3D::Identity();
    for (size_t i = chain.size(); i-- > 0;) {
        TFBXNode* n = chain[i];
        TFBXNode* parent = ModelParentOf(n);
        auto up = parent ? FGlobals.find(parent) : FGlobals.end();
        TMatrix3D local;
        TPoint3D sign;
        // A node met again on its own way up (a loop) counts as a root.
        if (!FGlobalBusy.insert(n).second) return TMatrix3D::Identity();
        EvaluateTransform(n, local, sign);
        FGlobalBusy.erase(n);
        world = up != FGlobals.end() ? local * up->second : local;
        FGlobals[n] = world;
    }
    return world;
}

namespace {

// The rotation of a world matrix's upper block (row form: the rows are the images of the axes),
// by Gram-Schmidt on its rows; a mirroring stays in the scaling part.
TMatrix3D RotationPart(const TMatrix3D& M)
{
    auto row = [&](int r) { return TPoint3D(M(r, 0), M(r, 1), M(r, 2)); };
    auto dot = [](const TPoint3D& a, const TPoint3D& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; };
    auto unit = [&](const TPoint3D& v, const TPoint3D& fallback) {
        const float l = std::sqrt(dot(v, v));
        return l > 1e-12f ? v / l : fallback;
    };
    const TPoint3D x = unit(row(0), TPoint3D(1, 0, 0));
    TPoint3D y = row(1) - x * dot(row(1), x);
    if (dot(y, y) <= 1e-24f) y = std::fabs(x.X) < 0.9f ? TPoint3D(1, 0, 0) - x * x.X : TPoint3D(0, 1, 0) - x * x.Y;
    y = unit(y, TPoint3D(0, 1, 0));
    const TPoint3D z(x.Y * y.Z - x.Z * y.Y, x.Z * y.X - x.X * y.Z, x.X * y.Y - x.Y * y.X);
    return TMatrix3D::Create(x, y, z);
}

TMatrix3D Upper(const TMatrix3D& M)
{
    TMatrix3D u = M;
    u.m14 = u.m24 = u.m34 = 0;
    u.m41 = u.m42 = u.m43 = 0;
    u.m44 = 1;
    return u;
}

} // namespace

TFBXModel::TPivots TFBXModel::PivotsOf(TFBXNode* ANode) { return PivotsOf(ANode, ANode->TransformEntries()); }

TFBXModel::TPivots TFBXModel::PivotsOf(TFBXNode* ANode, const TFBXNode::TTransformEntries& AEntries)
{
    using E = TFBXNode::TTransformEntries;
    TPivots p;
    p.RotationOffset = ANode->GetTransformVector(4, AEntries.Vector(4));
    p.RotationPivot = ANode->GetTransformVector(5, AEntries.Vector(5));
    p.PreRotation = ANode->GetTransformVector(0, AEntries.Vector(0));
    p.PostRotation = ANode->GetTransformVector(1, AEntries.Vector(1));
    p.ScalingOffset = ANode->GetTransformVector(2, AEntries.Vector(2));
    p.ScalingPivot = ANode->GetTransformVector(3, AEntries.Vector(3));
    p.GeometricScaling = ANode->GetTransformPoint(3, AEntries.Point(3));
    p.GeometricRotation = ANode->GetTransformPoint(4, AEntries.Point(4));
    p.GeometricTranslation = ANode->GetTransformPoint(5, AEntries.Point(5));
    const int64_t order = ANode->IntegerEntry("RotationOrder", 0, AEntries.Found[E::RotationOrder]);
    p.RotationOrder = order >= 0 && order <= 5 ? int(order) : 0;
    p.RotationActive = ANode->IntegerEntry("RotationActive", 0, AEntries.Found[E::RotationActive]) != 0;
    p.RotationSpaceForLimitOnly =
        ANode->IntegerEntry("RotationSpaceForLimitOnly", 0, AEntries.Found[E::RotationSpaceForLimitOnly]) != 0;
    const TFBXInheritType inherit = ANode->InheritType(AEntries.Found[E::Inherit]);
    p.InheritType = inherit == TFBXInheritType::eInheritRrSs ? 0 : inherit == TFBXInheritType::eInheritRrs ? 2 : 1;
    if (p.InheritType != 1) {
        if (TFBXNode* parent = ModelParentOf(ANode)) {
            const TMatrix3D world = Upper(GlobalOf(parent));
            // Row form: world = scale part * rotation part.
            p.ParentScale = world * RotationPart(world).Transpose();
            parent->SetDefinition(FindDefinition(parent->Name()));
            p.ParentLocalScaling = parent->LclScaling();
        } else {
            p.InheritType = 1;
        }
        // The definition of this node again: the parent's walk set others.
        ANode->SetDefinition(FindDefinition(ANode->Name()));
    }
    return p;
}

TMatrix3D TFBXModel::EulerRotation(const TPoint3D& AAngles, int AOrder)
{
    const TMatrix3D x = TMatrix3D::CreateRotationX(fmx::DegToRad(AAngles.X));
    const TMatrix3D y = TMatrix3D::CreateRotationY(fmx::DegToRad(AAngles.Y));
    const TMatrix3D z = TMatrix3D::CreateRotationZ(fmx::DegToRad(AAngles.Z));
    // Row vectors: the first factor turns first.
    switch (AOrder) {
    case 1: return x * z * y;
    case 2: return y * z * x;
    case 3: return y * x * z;
    case 4: return z * x * y;
    case 5: return z * y * x;
    default: return x * y * z;
    }
}

TMatrix3D TFBXModel::GeometryMatrix(const TPivots& APivots)
{
    const TPoint3D gs = APivots.GeometricScaling, gr = APivots.GeometricRotation, gt = APivots.GeometricTranslation;
    TMatrix3D g = TMatrix3D::Identity();
    if (ScalingPresent(gs)) g = g * TMatrix3D::CreateScaling(gs);
    if (Present(gr)) g = g * EulerRotation(gr, 0);
    if (Present(gt)) g = g * TMatrix3D::CreateTranslation(gt);
    return g;
}

TMatrix3D TFBXModel::ComposeTransform(
    TFBXNode* ANode, const TPoint3D& AT, const TPoint3D& AR, const TPoint3D& AS, TPoint3D* ASign)
{
    return ComposeTransform(ANode, ANode->TransformEntries(), AT, AR, AS, ASign);
}

TMatrix3D TFBXModel::ComposeTransform(TFBXNode* ANode, const TFBXNode::TTransformEntries& AEntries, const TPoint3D& AT,
    const TPoint3D& AR, const TPoint3D& AS, TPoint3D* ASign)
{
    FLastPivots = PivotsOf(ANode, AEntries);
    return ComposeTransform(FLastPivots, AT, AR, AS, ASign);
}

TMatrix3D TFBXModel::ComposeTransform(
    const TPivots& APivots, const TPoint3D& AT, const TPoint3D& AR, const TPoint3D& AS, TPoint3D* ASign)
{
    return ComposeTransform(TPivotFactors::Of(APivots), AT, AR, AS, ASign);
}

TFBXModel::TPivotFactors TFBXModel::TPivotFactors::Of(const TPivots& APivots)
{
    const TMatrix3D I = TMatrix3D::Identity();
    const TVector3D roff = APivots.RotationOffset, rp = APivots.RotationPivot;
    // Pre- and post-rotation always turn in XYZ order, whatever the node's own order.
    const bool prePost = APivots.RotationActive && !APivots.RotationSpaceForLimitOnly;
    const TVector3D none(0, 0, 0, 0);
    const TVector3D rpre = prePost ? APivots.PreRotation : none, rpost = prePost ? APivots.PostRotation : none;
    const TVector3D soff = APivots.ScalingOffset, sp = APivots.ScalingPivot;

    TPivotFactors f;
    f.Roff = Present(roff) ? TMatrix3D::CreateTranslation(Point(roff)) : I;
    f.Rp = Present(rp) ? TMatrix3D::CreateTranslation(Point(rp)) : I;
    f.RpInv = Present(rp) ? TMatrix3D::CreateTranslation(-Point(rp)) : I;
    f.Rpre = Present(rpre) ? EulerRotation(Point(rpre), 0) : I;
    // FBX undoes the post-rotation: its factor is the inverse (the transpose) of the rotation.
    f.RpostInv = Present(rpost) ? EulerRotation(Point(rpost), 0).Transpose() : I;
    f.Soff = Present(soff) ? TMatrix3D::CreateTranslation(Point(soff)) : I;
    f.Sp = Present(sp) ? TMatrix3D::CreateTranslation(Point(sp)) : I;
    f.SpInv = Present(sp) ? TMatrix3D::CreateTranslation(-Point(sp)) : I;
    const bool absent[7] = {
        !Present(sp), !Present(soff), !Present(rp), !Present(rpost), !Present(rpre), !Present(rp), !Present(roff)};
    std::copy(std::begin(absent), std::end(absent), f.Identity);
    f.RotationOrder = APivots.RotationOrder;
    if (APivots.InheritType != 1) {
        // RrSs: the parent's scaling acts after the child's rotation, in the child's frame:
        // S * P * Rl * P^-1 in place of S * Rl. Rrs: the parent's own scaling is left out as
        // well (S * Sp^-1 * P * Rl * P^-1), where Sp is the parent's "Lcl Scaling".
        f.Inherit = true;
        f.InheritLead = APivots.ParentScale;
        f.InheritTail = APivots.ParentScale.Inverse();
        if (APivots.InheritType == 2) {
            const TPoint3D ps = APivots.ParentLocalScaling;
            auto inv = [](float v) { return std::fabs(v) > 1e-12f ? 1.0f / v : 1.0f; };
            f.InheritLead = TMatrix3D::CreateScaling(TPoint3D(inv(ps.X), inv(ps.Y), inv(ps.Z))) * f.InheritLead;
        }
    }
    f.ZeroScaling = ZeroGeometricScaling(APivots.GeometricScaling);
    return f;
}

TMatrix3D TFBXModel::ComposeTransform(
    const TPivotFactors& AFactors, const TPoint3D& AT, const TPoint3D& AR, const TPoint3D& AS, TPoint3D* ASign)
{
    if (ASign) *ASign = TPoint3D(1, 1, 1);
    const TMatrix3D I = TMatrix3D::Identity();
    const bool tPresent = Present(AT), rPresent = Present(AR), sPresent = ScalingPresent(AS);

    if (sPresent && ASign) {
        if (AS.X < 0) ASign->X = -ASign->X;
        if (AS.Y < 0) ASign->Y = -ASign->Y;
        if (AS.Z < 0) ASign->Z = -ASign->Z;
    }
    if (ASign && AFactors.ZeroScaling) NoteZeroGeometricScaling();

    // Row vectors: the leftmost factor acts first. The matrix stays in the file's axes, as the
    // vertex positions, the skin's cluster matrices and the animation keys do.
    // SpInv * S * Sp * Soff * RpInv * RpostInv * R * Rpre * Rp * Roff * T
    const bool* absent = AFactors.Identity;
    const TMatrix3D S = sPresent ? TMatrix3D::CreateScaling(AS) : I;
    const TMatrix3D R = rPresent ? EulerRotation(AR, AFactors.RotationOrder) : I;
    TProduct m(AFactors.SpInv, absent[0]);
    m.Times(S, !sPresent);
    m.Times(AFactors.Sp, absent[0]);
    m.Times(AFactors.Soff, absent[1]);
    m.Times(AFactors.RpInv, absent[2]);
    m.Times(AFactors.RpostInv, absent[3]);
    m.Times(R, !rPresent);
    m.Times(AFactors.Rpre, absent[4]);
    m.Times(AFactors.Rp, absent[5]);
    m.Times(AFactors.Roff, absent[6]);
    m.Times(tPresent ? TMatrix3D::CreateTranslation(AT) : I, !tPresent);
    if (!AFactors.Inherit) return m.Value();
    // The pivots move the translation only: the upper block is S * Rpost^-1 R Rpre, whose
    // parent-dependent form replaces it.
    TMatrix3D local = m.Value();
    const TMatrix3D block = S * AFactors.InheritLead * (AFactors.RpostInv * R * AFactors.Rpre) * AFactors.InheritTail;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) local(r, c) = block(r, c);
    return local;
}

TTransformDef* TFBXModel::LoadModelFromNode(TFBXNode* ANode, TFBXCache& ACache)
{
    if (!ANode) return nullptr;
    if (auto it = FLoadedNodes.find(ANode); it != FLoadedNodes.end()) return it->second;
    const TFBXNodeType type = ANode->NodeType();
    if (type != TFBXNodeType::ntMesh && type != TFBXNodeType::ntNull && type != TFBXNodeType::ntLimbNode &&
        type != TFBXNodeType::ntLine && type != TFBXNodeType::ntNurbsCurve)
        return nullptr;
    const std::string name = ObjectName(ANode);
    if (TTransformDef* existing = FindChildById(name, false)) {
        if (!dynamic_cast<TSegmentDef*>(existing)) {
            fmx::Log.d("transform `%s` already loaded - ignored", {name});
            return nullptr;
        }
        fmx::Log.d("segment `%s` with equal name identified - bad namings in FBX file, but we continue", {name});
    }
    if (!FLoading.insert(ANode).second) ThrowReaderError("model node \"" + name + "\" is its own ancestor");
    if (FLoading.size() > size_t(MaxTreeDepth))
        ThrowReaderError(fmx::Format("model hierarchy nested deeper than %d levels", {int64_t(MaxTreeDepth)}));
    struct TUnmark {
        std::unordered_set<const TFBXNode*>& Set;
        const TFBXNode* Node;
        ~TUnmark() { Set.erase(Node); }
    } unmark{FLoading, ANode};

    const TFBXConnectionList& conns = ACache.Connections.ConnectionsOf(ANode);
    // The parent is the nearest ancestor model that becomes a definition: a camera or a light
    // between them is passed over.
    auto modelParent = [&](TFBXNode* ANodeOf) -> TFBXNode* {
        for (const TFBXConnection* c : ACache.Connections.ConnectionsOf(ANodeOf))
            if (c->Node1 == ANodeOf && c->Node2 != ANodeOf && c->Node2->Name() == "Model") return c->Node2;
        return nullptr;
    };
    TTransformDef* parent = nullptr;
    std::unordered_set<const TFBXNode*> seen{ANode};
    for (TFBXNode* up = modelParent(ANode); up && seen.insert(up).second; up = modelParent(up)) {
        if ((parent = LoadModelFromNode(up, ACache))) break;
        if (IsLoadableModel(up->NodeType())) {
            // Not made again (a mesh of the same name exists): attach to that one.
            parent = FindChildById(ObjectName(up), true);
            break;
        }
    }

    // The definition tree is walked recursively everywhere; a file cannot nest it without bound.
    int depth = 0;
    for (const TTransformDef* up = parent; up; up = up->GetOwner())
        if (++depth > MaxTreeDepth)
            ThrowReaderError(fmx::Format("model hierarchy nested deeper than %d levels", {int64_t(MaxTreeDepth)}));

    TMatrix3D matrix;
    TPoint3D sign;
    if (type == TFBXNodeType::ntMesh) {
        auto owned = std::make_unique<TMeshDef>(this);
        TMeshDef* mesh = owned.get();
        mesh->SetId(name);
        ACache.Clear();
        if (parent) {
            owned->AssignOwner(parent);
            parent->AddChild(std::move(owned));
        } else {
            AddMesh(std::move(owned));
        }
        FLoadedNodes[ANode] = mesh;
        EvaluateTransform(ANode, matrix, sign);
        // The scaling is in the matrix already, negative components included: a mirrored
        // node is mirrored once.
        mesh->SetTransform(matrix);
        TPivots own;
        own.GeometricScaling = ANode->GeometricScaling();
        own.GeometricRotation = ANode->GeometricRotation();
        own.GeometricTranslation = ANode->GeometricTranslation();
        const TMatrix3D geometryMatrix = GeometryMatrix(own);
        // Faces seen mirrored in the world (an odd number of mirrorings on the way) are drawn
        // with their back faces.
        double det = geometryMatrix.Determinant();
        for (const TTransformDef* up = mesh; up; up = up->GetOwner()) det *= up->Transform().Determinant();
        FillMaterialMap(ANode, ACache);
        for (const TFBXConnection* c : conns) {
            TFBXNode* geometry = c->Node1->Name() == "Geometry" ? c->Node1
                : c->Node2->Name() == "Geometry"                ? c->Node2
                                                                : nullptr;
            if (geometry) {
                LoadGeometryFromNode(geometry, ACache, mesh, TVertexOrder::CCW, geometryMatrix, det < 0);
                break;
            }
        }
        return mesh;
    }
    auto segment = std::make_unique<TSegmentDef>(this);
    segment->SetId(name + "_Seg");
    segment->SetReferenceId(name);
    EvaluateTransform(ANode, matrix, sign);
    segment->SetTransform(matrix);
    TTransformDef* made = segment.get();
    FLoadedNodes[ANode] = made;
    if (parent) {
        segment->AssignOwner(parent);
        parent->AddChild(std::move(segment));
    } else {
        AddChild(std::move(segment));
    }
    return made;
}

// ---- geometry

void TFBXModel::FillMaterialMap(TFBXNode* AModelNode, TFBXCache& ACache)
{
    // Only the connected materials stay in the map: it is built from empty, where a blank list
    // of 64 entries per mesh was made and cut back.
    ACache.MaterialMap.Materials.clear();
    for (const TFBXConnection* c : ACache.Connections.ConnectionsOf(AModelNode)) {
        TFBXNode* m = nullptr;
        if (c->Node2 == AModelNode && c->Node1->Name() == "Material")
            m = c->Node1;
        else if (c->Node1 == AModelNode && c->Node2->Name() == "Material")
            m = c->Node2;
        if (!m) continue;
        TFBXMaterialNode& e = ACache.MaterialMap.Materials.emplace_back();
        e.Index = c->Index;
        e.Node = m;
        e.Name = ObjectName(m);
        // Each material node has its own definition, also when object names repeat.
        auto own = FMaterialByNode.find(m);
        e.Def = own != FMaterialByNode.end() ? own->second : GetMaterial(e.Name + "Mat");
    }
    ACache.MaterialMap.Sort();
}

TMaterialDef* TFBXModel::NewDefaultMaterial(const std::string& AId)
{
    if (TMaterialDef* existing = GetMaterial(AId)) return existing;
    auto material = std::make_unique<TMaterialDef>(this, AId);
    material->Diffuse = FDiffuseColor;
    return AddMaterial(AId, std::move(material));
}

void TFBXModel::LoadGeometryFromNode(TFBXNode* ANode, TFBXCache& ACache, TMeshDef* AMesh, TVertexOrder AOrder,
    const TMatrix3D& AGeometry, bool AMirrored)
{
    ACache.Clear();
    ACache.ClearBuffers();
    TAddPolygonStruct s;
    bool materialsAllSame = false;
    if (TFBXNode* layer = ANode->FindFirstNode("LayerElementMaterial")) {
        s.MaterialMap = ReadInts(layer, "Materials", "invalid data type in \"Materials\" property");
        materialsAllSame = ReadMappingInformationType(layer) == TFBXMappingInformationType::AllSame;
    }

    ReadPoints(ANode, "Vertices", true, ACache.PositionSource());
    if (AMirrored) AMesh->SetFaceOrientation(TFaceOrientation::BackFace);
    // Without a normal layer the normals are computed from the faces.
    if (TFBXNode* layer = ANode->FindFirstNode("LayerElementNormal")) {
        ReadPoints(layer, "Normals", false, ACache.NormalSource());
        s.NormalCount = ACache.NormalSource().size();
        s.NormMapType = ReadMappingInformationType(layer);
        s.NormRefType = ReadReferenceInformationType(layer);
        s.NormIdxArr = ReadIndexArray(layer, "NormalsIndex", s.NormRefType, s.NormIdxStore);
        s.NormalsAvailable = layer->FindFirstNode("Normals") != nullptr;
    }
    if (TFBXNode* layer = ANode->FindFirstNode("LayerElementBinormal")) {
        ReadPoints(layer, "Binormals", false, ACache.BinormalSource());
        s.BinormalCount = ACache.BinormalSource().size();
        s.BinormMapType = ReadMappingInformationType(layer);
        s.BinormRefType = ReadReferenceInformationType(layer);
        s.BinormIdxArr = ReadIndexArray(layer, "BinormalsIndex", s.BinormRefType, s.BinormIdxStore);
        s.BinormalsAvailable = layer->FindFirstNode("Binormals") != nullptr;
    }
    if (TFBXNode* layer = ANode->FindFirstNode("LayerElementTangent")) {
        ReadPoints(layer, "Tangents", false, ACache.TangentSource());
        s.TangentCount = ACache.TangentSource().size();
        s.TangentMapType = ReadMappingInformationType(layer);
        s.TangentRefType = ReadReferenceInformationType(layer);
        s.TangentIdxArr = ReadIndexArray(layer, "TangentsIndex", s.TangentRefType, s.TangentIdxStore);
        s.TangentsAvailable = layer->FindFirstNode("Tangents") != nullptr;
    }
    if (TFBXNode* layer = ANode->FindFirstNode("LayerElementUV")) {
        TPointFArray& uv = *ACache.GetTextureSourceArray(0);
        uv.clear();
        if (const TFBXProperty* p = FloatProperty(layer, "UV", false))
            p->SingleGroups(2, uv, [](const float* v) { return TPointF(v[0], v[1]); });
        s.UVCount = uv.size();
        s.UVMapType = ReadMappingInformationType(layer);
        s.UVRefType = ReadReferenceInformationType(layer);
        s.UVIdxArr = ReadIndexArray(layer, "UVIndex", s.UVRefType, s.UVIdxStore);
        s.UVAvailable = layer->FindFirstNode("UV") != nullptr;
    }
    if (AGeometry != TMatrix3D::Identity()) BakeGeometry(ACache, AGeometry);
    {
        const TFBXProperty* p = ANode->FindNodeProperty("PolygonVertexIndex", 0);
        if (!p) ThrowReaderError("\"PolygonVertexIndex\" node in \"Geometry\" node not found");
        if (p->TypeCode() != 'i' && p->TypeCode() != 'l')
            ThrowReaderError("invalid data type in \"PolygonVertexIndex\" property");
        s.OrigIdxArr = p->IntegerView(s.OrigIdxStore);
    }
    const std::vector<TFBXMaterialNode>& materials = ACache.MaterialMap.Materials;
    s.MaterialsCount = int32_t(materials.size());

    std::vector<std::vector<TTriangleIndex>> groups;
    // One material number for the whole mesh: no per-material split.
    if (materialsAllSame) s.MaterialMap.resize(std::min<size_t>(s.MaterialMap.size(), 1));
    AddPolygons(ACache, AMesh, s, AOrder, groups);

    size_t first = 0;
    if (materialsAllSame && !s.MaterialMap.empty() && s.MaterialMap[0] >= 0 && s.MaterialMap[0] < s.MaterialsCount)
        first = size_t(s.MaterialMap[0]);
    TMaterialDef* material = first < materials.size() ? materials[first].Def : nullptr;
    if (!material) material = NewDefaultMaterial("default-" + AMesh->Id());
    AMesh->SetMaterialReference(material);

    if (materials.size() > 1) {
        for (size_t k = 0; k < groups.size(); ++k) {
            if (groups[k].empty()) continue;
            auto group = std::make_unique<TVertexGroupDef>(AMesh);
            TVertexGroupDef* g = group.get();
            g->SetId(fmx::Format("%s_VertexGroup%d", {AMesh->Id(), int64_t(k)}));
            AMesh->AddMesh(std::move(group));
            TMaterialDef* gm = materials[k].Def ? materials[k].Def : NewDefaultMaterial("default-" + g->Id());
            g->SetMaterialReference(gm);
            std::vector<Cardinal> idx;
            idx.reserve(groups[k].size() * 3);
            for (const TTriangleIndex& t : groups[k]) idx.insert(idx.end(), t.begin(), t.end());
            g->AddIndices(std::span<const Cardinal>(idx), 0, Int64(idx.size()), 0);
        }
    }
}

void TFBXModel::AddPolygons(TFBXCache& ACache, TMeshDef* AMesh, TAddPolygonStruct& s, TVertexOrder AOrder,
    std::vector<std::vector<TTriangleIndex>>& ATriangles)
{
    ACache.ClearVirtualData();
    ATriangles.clear();
    if (s.MaterialsCount >= 2 && s.MaterialMap.size() >= 2) ATriangles.resize(size_t(s.MaterialsCount));
    const TFBXIntView idx = s.OrigIdxArr;
    const size_t positions = ACache.PositionSource().size();
    // A corner makes at most one vertex: room for them all at once spares the list's regrowth,
    // each a copy of every vertex made so far into fresh pages (meshes with per-corner normals
    // or texture coordinates make more vertices than control points). What stays unused is
    // never touched.
    ReserveLarge(ACache.Vertices(), idx.size());
    // The fans' triangles: every polygon of n corners gives n - 2 (a polygon ends at a negative
    // index, the last one also at the end); the index list is made once at its size.
    size_t polygons = idx.empty() || idx.back() >= 0 ? 1 : 0;
    for (size_t i = 0; i < idx.size(); ++i) polygons += idx[i] < 0;
    if (idx.size() > 2 * polygons) ReserveLarge(ACache.Indices(), idx.size() - 2 * polygons);
    int32_t cNorm = 0, cBinorm = 0, cTangent = 0, cUV = 0;
    // Each layer's counter moves per corner or per polygon, by its mapping.
    auto step = [](TFBXMappingInformationType AMap, TFBXMappingInformationType AEach) -> int32_t {
        return AMap == AEach ? 1 : 0;
    };
    const TFBXMappingInformationType corner = TFBXMappingInformationType::ByPolygonVertex,
                                     whole = TFBXMappingInformationType::ByPolygon;
    const int32_t normCorner = step(s.NormMapType, corner), normPolygon = step(s.NormMapType, whole);
    const int32_t binormCorner = step(s.BinormMapType, corner), binormPolygon = step(s.BinormMapType, whole);
    const int32_t tangentCorner = step(s.TangentMapType, corner), tangentPolygon = step(s.TangentMapType, whole);
    const int32_t uvCorner = step(s.UVMapType, corner), uvPolygon = step(s.UVMapType, whole);
    // Polygons go to the cache a run at a time: it makes the corners of a run ahead of their
    // look-up, so that the table slots they probe are fetched meanwhile. A corner spans three
    // cache lines (room for every texture channel): a run of 128 stays in the first-level cache
    // from its making to its look-up, where a run of 1024 had to be fetched back.
    constexpr size_t RunCorners = 128;
    // Corners are written over run after run and mesh after mesh: every corner of a mesh sets
    // the same fields, and those a mesh may set are reset for it; the others stay as made.
    std::vector<TVertexID>& corners = ACache.RunCorners;
    if (corners.size() < std::min(idx.size(), RunCorners)) corners.resize(std::min(idx.size(), RunCorners));
    for (TVertexID& v : corners) {
        v.Normal = v.Binormal = v.Tangent = -1;
        v.Textures.Count = 0;
        v.Textures.Indices[0] = -1;
    }
    std::vector<Cardinal> sizes;
    size_t used = 0, firstPolygon = 0; // corners in the run; the number of its first polygon
    const auto flush = [&] {
        const size_t before = ACache.Indices().size();
        ACache.AddPolygons(
            0, std::span<const TVertexID>(corners.data(), used), sizes, ACache.Vertices(), ACache.Indices(), AOrder);
        if (!ATriangles.empty()) {
            const TTriangleIndexArray& indices = ACache.Indices();
            size_t at = before;
            for (size_t k = 0; k < sizes.size(); ++k) {
                const size_t triangles = sizes[k] >= 3 ? sizes[k] - 2 : 0;
                const size_t m = firstPolygon + k;
                if (m < s.MaterialMap.size()) {
                    const int32_t mat = s.MaterialMap[m];
                    if (mat >= 0 && mat < s.MaterialsCount)
                        ATriangles[size_t(mat)].insert(ATriangles[size_t(mat)].end(), indices.begin() + Int64(at),
                            indices.begin() + Int64(at + triangles));
                }
                at += triangles;
            }
        }
        firstPolygon += sizes.size();
        sizes.clear();
        used = 0;
    };
    // Layers mapped per corner, as most files map them all, step once per corner and never per
    // polygon: their loop knows it, and the choice by mapping per corner and layer leaves it.
    const auto perCorner = [&](bool AAvailable, TFBXMappingInformationType AMap) {
        return !AAvailable || AMap == corner;
    };
    const bool allPerCorner = perCorner(s.NormalsAvailable, s.NormMapType) &&
        perCorner(s.BinormalsAvailable, s.BinormMapType) && perCorner(s.TangentsAvailable, s.TangentMapType) &&
        perCorner(s.UVAvailable, s.UVMapType);
    const auto fill = [&]<bool PerCorner>() {
        // A layer that is not available is never read: its counter may step as it likes.
        const TFBXMappingInformationType normMap = PerCorner ? corner : s.NormMapType,
                                         binormMap = PerCorner ? corner : s.BinormMapType,
                                         tangentMap = PerCorner ? corner : s.TangentMapType,
                                         uvMap = PerCorner ? corner : s.UVMapType;
        // The layers' fields in locals: the corner stores below would otherwise have them read
        // again from the struct for every corner.
        const bool normals = s.NormalsAvailable, binormals = s.BinormalsAvailable, tangents = s.TangentsAvailable,
                   uvs = s.UVAvailable;
        const TFBXReferenceInformationType normRef = s.NormRefType, binormRef = s.BinormRefType,
                                           tangentRef = s.TangentRefType, uvRef = s.UVRefType;
        const TFBXIntView normIdx = s.NormIdxArr, binormIdx = s.BinormIdxArr, tangentIdx = s.TangentIdxArr,
                          uvIdx = s.UVIdxArr;
        const size_t normCount = s.NormalCount, binormCount = s.BinormalCount, tangentCount = s.TangentCount,
                     uvCount = s.UVCount;
        TVertexID* run = corners.data();
        size_t p = 0;
        while (p < idx.size()) {
            size_t e = p;
            while (e < idx.size() && idx[e] >= 0) ++e;
            const size_t last = e < idx.size() ? e : idx.size() - 1;
            const size_t n = last - p + 1;
            if (used + n > corners.size()) {
                flush();
                if (n > corners.size()) {
                    corners.resize(n);
                    run = corners.data();
                }
            }
            for (size_t q = p; q <= last; ++q) {
                // A polygon's last corner is stored negated (the last one of the array may not be).
                const int32_t cp = q == e ? ~idx[q] : idx[q];
                if (cp < 0 || size_t(cp) >= positions) {
                    ThrowReaderError(fmx::Format(
                        "control point %d lies outside the %d vertices", {int64_t(cp), int64_t(positions)}));
                }
                TVertexID& v = run[used + (q - p)];
                v.Position = cp;
                if (normals) v.Normal = LayerElement(normMap, normRef, normIdx, normCount, cNorm, cp, "Normal");
                if (binormals)
                    v.Binormal = LayerElement(binormMap, binormRef, binormIdx, binormCount, cBinorm, cp, "Binormal");
                if (tangents)
                    v.Tangent = LayerElement(tangentMap, tangentRef, tangentIdx, tangentCount, cTangent, cp, "Tangent");
                if (uvs) {
                    v.Textures.Count = 1;
                    v.Textures.Indices[0] = LayerElement(uvMap, uvRef, uvIdx, uvCount, cUV, cp, "UV");
                }
                cNorm += PerCorner ? 1 : normCorner;
                cBinorm += PerCorner ? 1 : binormCorner;
                cTangent += PerCorner ? 1 : tangentCorner;
                cUV += PerCorner ? 1 : uvCorner;
            }
            if (!PerCorner) {
                cNorm += normPolygon;
                cBinorm += binormPolygon;
                cTangent += tangentPolygon;
                cUV += uvPolygon;
            }
            used += n;
            sizes.push_back(Cardinal(n));
            p = last + 1;
        }
    };
    if (allPerCorner)
        fill.template operator()<true>();
    else
        fill.template operator()<false>();
    flush();
    // Every vertex holds its values now: the sources' storage goes before the mesh's buffers
    // are made, where it stood beside them at the peak of a big mesh's load (the next mesh
    // reads its own sources anew).
    ReleaseSources(ACache);
    // Availability follows what was read: a layer mapped per control point or once for all
    // still supplies its values.
    ACache.NormalsAvailable = s.NormalsAvailable;
    ACache.TangentsAvailable = s.TangentsAvailable;
    ACache.BinormalsAvailable = s.BinormalsAvailable;
    ACache.TexCoordsAvailable = s.UVAvailable;
    TVantrelLoader::LoadDefFromData(AMesh, &ACache);
    // The cache's map is cleared before the next mesh: the mesh takes it instead of a copy.
    AMesh->TakeVertexIndexMap(std::move(ACache.IndexMap()));
}

// ---- materials and textures

void TFBXModel::LoadMaterialsFromNode(TFBXNode* ANode, TFBXCache& ACache)
{
    if (const TFBXNodeList* materials = ANode->FindNodes("Material"))
        for (const auto& m : *materials) LoadMaterialFromNode(m.get(), ACache);
}

void TFBXModel::LoadMaterialFromNode(TFBXNode* ANode, TFBXCache& ACache)
{
    if (ANode->Nodes().empty()) return;
    std::string id = ObjectName(ANode) + "Mat";
    for (int n = 1; FindMaterialById(id); ++n) id += "_" + std::to_string(n);
    auto owned = std::make_unique<TMaterialDef>(this, id);
    owned->Diffuse = FDiffuseColor;
    TMaterialDef* mat = AddMaterial(id, std::move(owned));
    FMaterialByNode[ANode] = mat;

    auto colour = [](const TFBXValue& v, TAlphaColorF& out) {
        const TAlphaColorF c = v.AsColor();
        if (std::fabs(c.R) > 1e-7f || std::fabs(c.G) > 1e-7f || std::fabs(c.B) > 1e-7f) out = c;
    };
    bool opacitySeen = false;
    std::optional<float> transparency;
    if (TFBXNode* group = ANode->FindFirstNode("Properties70")) {
        if (const TFBXNodeList* entries = group->FindNodes("P")) {
            for (const auto& p : *entries) {
                if (p->Properties().empty()) continue;
                const std::string name = p->PropertyText(0);
                if (name == "AmbientColor")
                    colour(p->GetPropertyValue(), mat->Ambient);
                else if (name == "DiffuseColor")
                    colour(p->GetPropertyValue(), mat->Diffuse);
                else if (name == "EmissiveColor")
                    colour(p->GetPropertyValue(), mat->Emissive);
                else if (name == "SpecularColor")
                    colour(p->GetPropertyValue(), mat->Specular);
                else if (name == "ReflectionColor")
                    colour(p->GetPropertyValue(), mat->ReflectionColor);
                else if (name == "Shininess")
                    mat->SpecPow = float(p->GetPropertyValue().AsDouble());
                else if (name == "ReflectionFactor")
                    mat->ReflectionPower = float(p->GetPropertyValue().AsDouble());
                else if (name == "Reflectivity")
                    mat->UseReflection = p->GetPropertyValue().AsDouble() > 1e-4;
                else if (name == "Opacity") {
                    opacitySeen = true;
                    mat->Opacity = float(p->GetPropertyValue().AsDouble());
                    mat->UseOpacity = mat->Opacity < 1.0f;
                } else if (name == "TransparencyFactor") {
                    transparency = float(p->GetPropertyValue().AsDouble());
                } else if (name == "ShadingModel") {
                    const std::string t = p->GetPropertyValue().AsString();
                    mat->Kind = t == "Phong" ? TMaterialDefKind::mkPhong
                        : t == "Lambert"     ? TMaterialDefKind::mkLambert
                        : t == "Blinn"       ? TMaterialDefKind::mkBlinnPhong
                                             : TMaterialDefKind::mkDefault;
                } else if (StartsWith(name, "Maya|")) {
                    static const char* const Pbr[] = {"baseColor", "normalCamera", "emissionColor", "metalness",
                        "diffuseRoughness", "TEX_color_map", "TEX_normal_map", "TEX_emissive_map", "TEX_metallic_map",
                        "TEX_roughness_map", "TEX_ao_map"};
                    const std::string rest = name.substr(5);
                    if (std::any_of(std::begin(Pbr), std::end(Pbr), [&](const char* k) { return rest == k; }))
                        mat->Kind = TMaterialDefKind::mkPBR;
                } else if (StartsWith(name, "3dsMax|")) {
                    static const char* const Pbr[] = {"Parameters|base_color_map", "Parameters|bump_map",
                        "Parameters|emission_map", "Parameters|metalness_map", "Parameters|roughness_map",
                        "main|base_color_map", "main|norm_map", "main|emit_color_map", "main|ao_map",
                        "main|opacity_map", "3dsMax|main|metalness_map", "3dsMax|main|specular_map"};
                    const std::string rest = name.substr(7);
                    if (std::any_of(std::begin(Pbr), std::end(Pbr), [&](const char* k) { return rest == k; }))
                        mat->Kind = TMaterialDefKind::mkPBR;
                }
            }
        }
    }
    // A transparency factor is the complement of the opacity; the opacity wins when both exist.
    if (!opacitySeen && transparency) {
        mat->Opacity = 1.0f - *transparency;
        mat->UseOpacity = mat->Opacity < 1.0f;
    }

    for (const TFBXConnection* c : ACache.Connections.ConnectionsOf(ANode)) {
        if (c->Node1->Name() == "Texture")
            LoadTextureFromNode(mat, c->Node1, c->Data, ACache);
        else if (c->Node2->Name() == "Texture")
            LoadTextureFromNode(mat, c->Node2, c->Data, ACache);
        else if (c->Node1->Name() == "LayeredTexture")
            LoadLayeredTextureFromNode(mat, c->Node1, ACache);
        else if (c->Node2->Name() == "LayeredTexture")
            LoadLayeredTextureFromNode(mat, c->Node2, ACache);
    }

    const TTextureDefList* textures = mat->Textures();
    if (textures && !textures->empty() &&
        (mat->Kind == TMaterialDefKind::mkDefault || mat->Kind == TMaterialDefKind::mkLambert ||
            mat->Kind == TMaterialDefKind::mkPhong || mat->Kind == TMaterialDefKind::mkBlinnPhong)) {
        if (mat->TextureChannelExists(TColorChannelDef::Normal)) {
            mat->Kind = mat->TextureChannelExists(TColorChannelDef::Specular) ? TMaterialDefKind::mkPBR
                                                                              : TMaterialDefKind::mkNormalMap;
        } else if (mat->TextureChannelExists(TColorChannelDef::Specular)) {
            mat->UseSpecular = true;
        }
    }
}

bool TFBXModel::ResolveTexturePath(const std::string& ACandidate, std::string& APath) const
{
    // The name where it leads (inside the model's folder), else beside the model, else in the
    // "textures" folder beside it; the resolver refuses what lies outside.
    const std::string folder = fmx::ExtractFilePath(fmx::SlashedPath(Filename()));
    const std::string root = TVantrelLoader::CurrentSideFileRoot();
    std::string key = ACandidate;
    key.append(1, '\0').append(folder).append(1, '\0').append(root);
    auto known = FResolvedTextures.find(key);
    if (known == FResolvedTextures.end()) {
        auto resolve = [&](const std::string& AName) -> const fmx::TSideFile& {
            std::string nameKey = AName;
            nameKey.append(1, '\0').append(folder).append(1, '\0').append(root);
            auto it = FSideFiles.find(nameKey);
            if (it == FSideFiles.end())
                it = FSideFiles.emplace(std::move(nameKey), fmx::ResolveSideFile(folder, AName, root)).first;
            return it->second;
        };
        TResolvedTexture r;
        fmx::TSideFile file = resolve(ACandidate);
        const std::string fileName = fmx::ExtractFileName(fmx::SlashedPath(ACandidate));
        const std::string inTextures = folder + "textures/" + fileName;
        if (!file.Found() && !fileName.empty() && fileName != "." && fileName != "..") {
            const fmx::TSideFile& other = resolve("textures/" + fileName);
            file.Path = other.Path;
            if (file.Refused.empty()) file.Refused = other.Refused;
        }
        if (file.Found()) {
            r.Found = true;
            r.Path = file.Path;
        } else {
            if (!file.Refused.empty()) r.Warning = "<WARNING> " + file.RefusedMessage();
            r.Path = fileName.empty() ? std::string() : inTextures; // the last place looked at
        }
        known = FResolvedTextures.emplace(std::move(key), std::move(r)).first;
    }
    const TResolvedTexture& r = known->second;
    if (!r.Warning.empty()) TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::SideFile, r.Warning, ACandidate);
    APath = r.Path;
    return r.Found;
}

void TFBXModel::LoadTextureFromNode(
    TMaterialDef* AMaterial, TFBXNode* ANode, const std::string& AData, TFBXCache& ACache)
{
    if (ANode->Nodes().empty()) return;
    TColorChannelDef channel;
    if (AData.empty() || AData == "DiffuseColor")
        channel = TColorChannelDef::Diffuse;
    else if (AData == "AmbientColor")
        channel = TColorChannelDef::Ambient;
    else if (AData == "EmissiveColor")
        channel = TColorChannelDef::Emissive;
    else if (AData == "SpecularColor" || AData == "Bump")
        channel = TColorChannelDef::Specular;
    else if (AData == "NormalMap")
        channel = TColorChannelDef::Normal;
    else if (AData == "Maya|metalness")
        channel = TColorChannelDef::Metalness;
    else if (AData == "Maya|diffuseRoughness")
        channel = TColorChannelDef::Roughness;
    else if (StartsWith(AData, "Maya|"))
        channel = TColorChannelDef::Diffuse;
    else
        return;

    std::string path, lastTried;
    bool found = false;
    auto attempt = [&](const std::string& candidate) {
        if (found || candidate.empty()) return;
        found = ResolveTexturePath(candidate, path);
        lastTried = path;
    };
    std::string candidate;
    if (const TFBXNode* media = ANode->FindFirstNode("Media")) {
        candidate = FBXObjectName(media->PropertyText(0));
        attempt(candidate);
    }
    if (const TFBXNode* rel = ANode->FindFirstNode("RelativeFilename")) {
        candidate = rel->PropertyText(0);
        attempt(candidate);
    }
    if (!found && !candidate.empty()) {
        const std::string ext = fs::path(candidate).extension().string();
        for (const char* alt : {".png", ".jpg", ".jpeg"}) {
            if (found || ext == alt) continue;
            attempt(fs::path(candidate).replace_extension(alt).string());
        }
    }

    auto* package = dynamic_cast<TVantrelAssetsPackage*>(Package());
    auto* owner = dynamic_cast<TVantrelAsset*>(Asset());
    if (found) {
        if (package) {
            if (auto* asset = dynamic_cast<TVantrelTextureAsset*>(package->GetOwnerAssetFromFile(owner, 1, path)))
                AMaterial->AddTexture(channel, asset, false);
        } else {
            auto asset = std::make_unique<TVantrelTextureAsset>(nullptr);
            asset->ImportFromFile(path, {});
            AMaterial->AddTexture(channel, asset.release(), true);
        }
        return;
    }
    const std::string name = lastTried.empty() ? candidate : lastTried;
    for (const TFBXConnection* c : ACache.Connections.ConnectionsOf(ANode)) {
        if (c->Kind != TFBXConnectionKind::fbxOO) continue;
        TFBXNode* video = c->Other(ANode);
        if (video->Name() != "Video") continue;
        const TFBXProperty* content = video->FindNodeProperty("Content", 0);
        if (!content || content->TypeCode() != 'R' || content->Data().Data.empty() || name.empty()) continue;
        fmx::TPointerStream stream(content->Data().Data.data(), int64_t(content->Data().Data.size()));
        // Embedded bytes that do not decode cost the texture, not the model.
        try {
            if (package) {
                if (auto* asset =
                        dynamic_cast<TVantrelTextureAsset*>(package->GetOwnerAssetFromStream(owner, 1, name, &stream)))
                    AMaterial->AddTexture(channel, asset, false);
            } else {
                auto asset = std::make_unique<TVantrelTextureAsset>(nullptr);
                asset->ImportFromStream(name, &stream, {TAssetImportFlag::Cached});
                AMaterial->AddTexture(channel, asset.release(), true);
            }
        } catch (const fmx::EInternalError&) {
            throw;
        } catch (const std::exception& e) {
            TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::MissingTexture,
                fmx::Format("<WARNING> embedded texture \"%s\" not decoded - %s - texture left out",
                    {name, std::string(e.what())}),
                name);
        }
    }
}

void TFBXModel::LoadLayeredTextureFromNode(TMaterialDef* AMaterial, TFBXNode* ANode, TFBXCache& ACache)
{
    for (const TFBXConnection* c : ACache.Connections.ConnectionsOf(ANode)) {
        TFBXNode* texture = c->Node1->Name() == "Texture" ? c->Node1
            : c->Node2->Name() == "Texture"               ? c->Node2
                                                          : nullptr;
        if (texture) {
            LoadTextureFromNode(AMaterial, texture, c->Data, ACache);
            return;
        }
    }
}

// ---- skeletons and skins

TFBXNode* TFBXModel::FindSkeletonParent(TFBXNode* ANode, TFBXCache& ACache) const
{
    for (const TFBXConnection* c : ACache.Connections.ConnectionsOf(ANode))
        if (c->Kind == TFBXConnectionKind::fbxOO && c->Node1 == ANode && c->Node2 != ANode &&
            c->Node2->Name() == "Model" && IsSkeletonType(c->Node2->NodeType()))
            return c->Node2;
    return nullptr;
}

void TFBXModel::LoadSkeletonsFromNode(TFBXNode* ANode, TFBXCache& ACache)
{
    const TFBXNodeList* models = ANode->FindNodes("Model");
    if (!models) return;
    for (const auto& m : *models) {
        TFBXNode* node = m.get();
        const TFBXNodeType type = node->NodeType();
        if (!IsSkeletonType(type) || FindSkeletonParent(node, ACache)) continue;
        if (type == TFBXNodeType::ntLimbNode) {
            if (!ACache.DefaultSkeleton) {
                ACache.Skeletons.push_back(std::make_unique<TFBXSkeleton>(int(ACache.Skeletons.size())));
                TFBXSkeleton* s = ACache.Skeletons.back().get();
                s->Root = TFBXJoint::Create(nullptr, nullptr);
                s->CacheJoint(s->Root.get());
                ACache.DefaultSkeleton = s;
            }
            ACache.DefaultSkeleton->Transform = TMatrix3D::Identity();
            BuildSkeletonJoints(node, ACache.DefaultSkeleton, ACache.DefaultSkeleton->Root.get(), ACache);
        } else {
            ACache.Skeletons.push_back(std::make_unique<TFBXSkeleton>(int(ACache.Skeletons.size())));
            TFBXSkeleton* s = ACache.Skeletons.back().get();
            TMatrix3D matrix;
            TPoint3D sign;
            EvaluateTransform(node, matrix, sign);
            s->Transform = matrix;
            s->RootNode = node;
            BuildSkeletonJoints(node, s, nullptr, ACache);
        }
    }
}

TFBXJoint* TFBXModel::BuildSkeletonJoints(
    TFBXNode* ANode, TFBXSkeleton* ASkeleton, TFBXJoint* AParent, TFBXCache& ACache)
{
    if (!ANode) return nullptr;
    // A node reached twice (two parents, or a loop in the file) joins one place only.
    if (!FVisitedJoints.insert(ANode).second) return nullptr;
    int depth = 0;
    for (const TFBXJoint* up = AParent; up; up = up->Parent)
        if (++depth > MaxTreeDepth)
            ThrowReaderError(fmx::Format("skeleton nested deeper than %d joints", {int64_t(MaxTreeDepth)}));
    std::unique_ptr<TFBXJoint> owned = TFBXJoint::Create(ANode, nullptr);
    TFBXJoint* joint = owned.get();
    AddJointDeformers(joint, ACache);
    joint->Parent = AParent;
    if (AParent) {
        AParent->AddJoint(std::move(owned));
    } else if (!ASkeleton->Root && IsSkeletonType(ANode->NodeType()) && !FindSkeletonParent(ANode, ACache)) {
        ASkeleton->Root = std::move(owned);
    } else {
        return nullptr;
    }
    for (const TFBXConnection* c : ACache.Connections.ConnectionsOf(ANode))
        if (c->Kind == TFBXConnectionKind::fbxOO && c->Node2 == ANode && c->Node1 != ANode &&
            c->Node1->Name() == "Model" && IsSkeletonType(c->Node1->NodeType()))
            BuildSkeletonJoints(c->Node1, ASkeleton, joint, ACache);
    return joint;
}

void TFBXModel::AddJointDeformers(TFBXJoint* AJoint, TFBXCache& ACache)
{
    for (const TFBXConnection* c : ACache.Connections.ConnectionsOf(AJoint->Node)) {
        if (c->Kind != TFBXConnectionKind::fbxOO) continue;
        TFBXNode* other = c->Node1 == AJoint->Node ? c->Node2 : c->Node1;
        const TFBXNodeType t = other->NodeType();
        if (other->Name() == "Deformer" && (t == TFBXNodeType::ntSkin || t == TFBXNodeType::ntCluster))
            AJoint->AddDeformer(other);
    }
}

std::unique_ptr<TJointDef> TFBXModel::CreateJointDef(TFBXJoint* AJoint, TArmatureDef* AArmature, TJointDef* AParent)
{
    auto def = std::make_unique<TJointDef>(AArmature);
    def->SetId(FBXObjectName(AJoint->Name));
    def->SetParent(AParent);
    if (AJoint->Node) {
        TMatrix3D matrix;
        TPoint3D sign;
        EvaluateTransform(AJoint->Node, matrix, sign);
        def->SetTransform(matrix);
    }
    for (const auto& child : AJoint->Joints) def->AddJoint(CreateJointDef(child.get(), AArmature, def.get()));
    return def;
}

void TFBXModel::CreateArmature(TFBXSkeleton* ASkeleton)
{
    if (!ASkeleton->Root) return;
    if (ASkeleton->Armature) {
        fmx::Log.d("armature for skeleton `%s` already exists", {ASkeleton->GetName()});
        return;
    }
    auto owned = std::make_unique<TArmatureDef>(this);
    TArmatureDef* armature = owned.get();
    armature->SetId(ASkeleton->GetName());
    AddArmature(std::move(owned));
    ASkeleton->Armature = armature;
    armature->SetTransform(TMatrix3D::Identity());
    armature->SetRoot(CreateJointDef(ASkeleton->Root.get(), armature, nullptr));
}

void TFBXModel::LoadDeformersFromNode(TFBXNode* ANode, TFBXCache& ACache)
{
    if (const TFBXNodeList* deformers = ANode->FindNodes("Deformer"))
        for (const auto& d : *deformers) LoadDeformerFromNode(d.get(), ACache);
}

void TFBXModel::LoadDeformerFromNode(TFBXNode* ANode, TFBXCache& ACache)
{
    if (ANode->Properties().size() <= 2 || ANode->NodeType() != TFBXNodeType::ntSkin) return;
    const std::string name = ObjectName(ANode);
    const TFBXConnectionList& conns = ACache.Connections.ConnectionsOf(ANode);

    TTransformDef* target = nullptr;
    for (const TFBXConnection* c : conns) {
        if (target) break;
        if (c->Kind != TFBXConnectionKind::fbxOO) continue;
        TFBXNode* geometry = c->Other(ANode);
        if (geometry->Name() != "Geometry" || geometry->NodeType() != TFBXNodeType::ntMesh) continue;
        for (const TFBXConnection* g : ACache.Connections.ConnectionsOf(geometry)) {
            TFBXNode* model = g->Other(geometry);
            if (model->Name() == "Model" && model->NodeType() == TFBXNodeType::ntMesh) {
                target = FindChildById(ObjectName(model), true);
                break;
            }
        }
    }
    if (!target) ThrowReaderError("target not found for deformer " + name);

    std::string id;
    if (name.empty())
        id = "Controller" + std::to_string(++ACache.ControllerCount) + "Deformer";
    else
        id = name + "Deformer";
    if (FindControllerById(id, false)) {
        const std::string renamed = id + "_" + target->Id();
        fmx::Log.d("controller \"%s\" already exists - renaming to \"%s\"", {id, renamed});
        id = renamed;
    }

    std::vector<TFBXNode*> clusters;
    for (const TFBXConnection* c : conns) {
        if (c->Kind != TFBXConnectionKind::fbxOO) continue;
        TFBXNode* other = c->Other(ANode);
        if (other->Name() == "Deformer" && other->NodeType() == TFBXNodeType::ntCluster) clusters.push_back(other);
    }

    TArmatureDef* armature = nullptr;
    if (TFBXSkeleton* s = ACache.GetSkeletonByDeformer(ANode)) armature = s->Armature;
    for (size_t i = 0; !armature && i < clusters.size(); ++i)
        if (TFBXSkeleton* s = ACache.GetSkeletonByDeformer(clusters[i])) armature = s->Armature;
    if (!armature && ACache.DefaultSkeleton) armature = ACache.DefaultSkeleton->Armature;
    if (!armature) armature = FindArmatureById("Armature");
    if (!armature || !armature->Root()) {
        fmx::Log.d("cannot find armature for animation controller \"%s\"", {id});
        return;
    }
    auto* mesh = dynamic_cast<TMeshDef*>(target);
    if (!mesh) {
        fmx::Log.d("animation controller \"%s\" target \"%s\" is not a mesh - we do not support other targets",
            {id, target->Id()});
        return;
    }

    auto ownedCtrl = std::make_unique<TControllerDef>(mesh);
    TControllerDef* ctrl = ownedCtrl.get();
    ctrl->SetId(id);
    AddController(std::move(ownedCtrl));
    armature->AddController(ctrl);
    ctrl->SetSkin(std::make_unique<TSkinDef>(ctrl));
    TSkinDef* skin = ctrl->Skin();
    skin->SetId(id + "Skin");

    const TJointRefDefClass refClass = [](TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone) {
        return std::unique_ptr<TJointRefDef>(std::make_unique<TFBXJointRefDef>(AJoint, AController, AIsStandalone));
    };
    skin->AddSkeleton(std::make_unique<TFBXJointRefDef>(armature->Root(), ctrl, true));
    TJointRefDef* rootRef = skin->LinkJoint(armature->Root(), refClass);
    skin->AdjustBindPosesArrayLength(rootRef->LinkIndex());
    skin->BindPoses()[size_t(rootRef->LinkIndex())] = mesh->Transform().Inverse();

    for (TFBXNode* cluster : clusters) {
        TJointDef* joint = nullptr;
        for (const TFBXConnection* c : ACache.Connections.ConnectionsOf(cluster)) {
            if (c->Kind != TFBXConnectionKind::fbxOO) continue;
            TFBXNode* other = c->Other(cluster);
            if (other->Name() == "Model" && other->NodeType() == TFBXNodeType::ntLimbNode)
                if ((joint = FindJointById(ObjectName(other)))) break;
        }
        if (!joint) ThrowReaderError("deformer joint id not found");
        auto* ref = dynamic_cast<TFBXJointRefDef*>(skin->LinkJoint(joint, refClass));
        if (!ref) ThrowReaderError("failed to link joint with skin");
        auto matrix = [&](const char* AName, TMatrix3D& AOut) {
            const TFBXProperty* p = cluster->FindNodeProperty(AName, 0);
            if (!p) return false;
            if (p->TypeCode() != 'd' && p->TypeCode() != 'f')
                ThrowReaderError("invalid data type in \"" + std::string(AName) + "\" property of deformer");
            // Sixteen values, translation last: the engine's row-vector layout as it stands.
            AOut = MatrixFromArray(p->SingleArray());
            return true;
        };
        matrix("Transform", ref->FBXTransform);
        matrix("TransformAssociateModel", ref->FBXTransformAssociateModel);
        matrix("TransformLink", ref->FBXTransformLink);
        skin->AdjustBindPosesArrayLength(ref->LinkIndex());
        skin->BindPoses()[size_t(ref->LinkIndex())] = ref->FBXTransform;
        ref->LinkSubJoints(ctrl);
        if (const TFBXProperty* w = cluster->FindNodeProperty("Weights", 0)) {
            if (w->TypeCode() != 'd' && w->TypeCode() != 'f')
                ThrowReaderError("invalid data type in \"Weights\" property of deformer");
            ref->Weights = w->SingleArray();
        }
        if (const TFBXProperty* ix = cluster->FindNodeProperty("Indexes", 0)) {
            if (ix->TypeCode() != 'i' && ix->TypeCode() != 'l')
                ThrowReaderError("invalid data type in \"Indexes\" property of deformer");
            ref->Indices = ix->IntegerArray();
        }
        // Weights and indices pair up one to one.
        const size_t n = std::min(ref->Weights.size(), ref->Indices.size());
        ref->Weights.resize(n);
        ref->Indices.resize(n);
    }
    // Meshes skinned in part are common: their free vertices carry no weight and keep none,
    // where the plain normalisation would refuse the whole file.
    // Weights that cannot be brought to one (all zero, not finite) are the file's fault.
    Integer unweighted = 0;
    try {
        unweighted = skin->NormalizeJointVertexWeights(0.01f, true);
    } catch (const fmx::EInternalError&) {
        throw;
    } catch (const fmx::Exception& e) {
        ThrowReaderError("skin \"" + skin->Id() + "\": " + e.Message());
    }
    if (unweighted > 0) fmx::Log.d("skin \"%s\": %d vertices carry no joint weight", {skin->Id(), int64_t(unweighted)});
}

// ---- animation

TAnimationDef* TFBXModel::LoadAnimationStackFromNode(TFBXNode* ANode, TFBXCache& ACache)
{
    if (ANode->Properties().size() < 3) return nullptr;
    std::string id = ACache.SeparatedAnimationFile.empty()
        ? ObjectName(ANode)
        : fs::path(ACache.SeparatedAnimationFile).filename().string();
    while (FindAnimationById(id)) id += "_" + std::to_string(ANode->Id());
    auto owned = std::make_unique<TAnimationDef>(this);
    owned->SetId(id);
    TAnimationDef* animation = AddAnimation(std::move(owned));
    // The take plays its own span of the timeline (its keys may run on past it, into the span
    // of the next take); without a span its keys are taken as they stand.
    FTakeStart = 0;
    FTakeStop = -1;
    int64_t start = 0, stop = 0;
    if (TimeEntry(ANode, "LocalStop", stop) && (TimeEntry(ANode, "LocalStart", start), stop > start)) {
        FTakeStart = start;
        FTakeStop = stop;
    }
    FPendingStages.clear();
    for (const TFBXConnection* c : ACache.Connections.ConnectionsOf(ANode)) {
        if (c->Kind != TFBXConnectionKind::fbxOO) continue;
        TFBXNode* layer = c->Other(ANode);
        if (layer->Name() == "AnimationLayer") LoadAnimationLayerFromNode(layer, ACache, animation);
    }
    for (const auto& stage : animation->Stages())
        if (auto pending = FPendingStages.find(stage.get()); pending != FPendingStages.end())
            AddPendingKeys(stage.get(), pending->second);
    FPendingStages.clear();
    // Each key becomes the node's whole local matrix, composed from the curves' translation,
    // rotation and scaling at the key's time exactly as the node's own transform is (pivots,
    // offsets, pre- and post-rotation included); a property without a curve keeps its value.
    // The node's own values are the same for every key of its stage: read once per stage.
    // The stage's curves of translation, rotation and scaling (the last of each path with keys)
    // stay the same while its keys are unified: found once per stage.
    struct TStageBase {
        TPoint3D T, R, S;
        TPivotFactors Factors;
        const TPoint3DInterpolatorDef* Curves[3] = {};
        bool Ascending[3] = {};
        TCurveCursor Cursors[3] = {};
    };
    std::unordered_map<const TAnimationStageDef*, TStageBase> bases;
    // The keys come stage by stage: the last stage's base is kept at hand, not looked up in the
    // two maps again for every key.
    const TAnimationStageDef* lastStage = nullptr;
    TStageBase* lastBase = nullptr;
    const auto compose = [this](TStageBase& b, Single AKey, TMatrix3D& AMatrix) {
        TPoint3D t = b.T, r = b.R, s = b.S;
        if (b.Curves[0]) t = SampleCurve(*b.Curves[0], AKey, b.Ascending[0], b.Cursors[0]);
        if (b.Curves[1]) r = SampleCurve(*b.Curves[1], AKey, b.Ascending[1], b.Cursors[1]);
        if (b.Curves[2]) s = SampleCurve(*b.Curves[2], AKey, b.Ascending[2], b.Cursors[2]);
        AMatrix = ComposeTransform(b.Factors, t, r, s, nullptr);
    };
    animation->UnifyInterpolators(
        TUnifyInterpolatorOptions{TUnifyInterpolatorOption::EulerXYZ},
        [this, &bases, &lastStage, &lastBase, &compose](
            TAnimationStageDef* AStage, Single& AKey, TMatrix3D& AMatrix, TInterpolationType&) {
            if (AStage == lastStage) {
                if (lastBase) compose(*lastBase, AKey, AMatrix);
                return;
            }
            lastStage = AStage;
            lastBase = nullptr;
            auto it = FStageNodes.find(AStage);
            if (it == FStageNodes.end()) return;
            auto base = bases.find(AStage);
            if (base == bases.end()) {
                TFBXNode* node = it->second;
                node->SetDefinition(FindDefinition(node->Name()));
                const TFBXNode::TTransformEntries entries = node->TransformEntries();
                base = bases
                           .emplace(AStage,
                               TStageBase{node->GetTransformPoint(0, entries.Point(0)),
                                   node->GetTransformPoint(1, entries.Point(1)),
                                   node->GetTransformPoint(2, entries.Point(2)),
                                   TPivotFactors::Of(PivotsOf(node, entries))})
                           .first;
                for (const auto& d : AStage->Interpolators()) {
                    auto* p = dynamic_cast<const TPoint3DInterpolatorDef*>(d.get());
                    if (!p || p->KeysCount() == 0) continue;
                    const int slot = p->Path == "Position.Point" ? 0
                        : p->Path == "RotationAngle.Point"       ? 1
                        : p->Path == "Scale.Point"               ? 2
                                                                 : -1;
                    if (slot >= 0) base->second.Curves[slot] = p;
                }
                for (int slot = 0; slot < 3; ++slot)
                    if (const TPoint3DInterpolatorDef* p = base->second.Curves[slot])
                        base->second.Ascending[slot] = p->KeysAscend();
            }
            lastBase = &base->second;
            compose(base->second, AKey, AMatrix);
        },
        // The matrix of a stage with its node is composed here alone.
        [this](const TAnimationStageDef* AStage) { return FStageNodes.contains(AStage); });
    return animation;
}

TAnimationDef* TFBXModel::LoadAnimationStacksFromNode(TFBXNode* ANode, TFBXCache& ACache)
{
    if (const TFBXNodeList* stacks = ANode->FindNodes("AnimationStack"))
        for (const auto& s : *stacks)
            if (TAnimationDef* a = LoadAnimationStackFromNode(s.get(), ACache)) return a;
    return nullptr;
}

void TFBXModel::LoadAnimationLayerFromNode(TFBXNode* ANode, TFBXCache& ACache, TAnimationDef* AAnimation)
{
    for (const TFBXConnection* c : ACache.Connections.ConnectionsOf(ANode)) {
        if (c->Kind != TFBXConnectionKind::fbxOO) continue;
        TFBXNode* curveNode = c->Other(ANode);
        if (curveNode->Name() == "AnimationCurveNode") LoadAnimationCurveNodeFromNode(curveNode, ACache, AAnimation);
    }
}

void TFBXModel::LoadAnimationCurveNodeFromNode(TFBXNode* ANode, TFBXCache& ACache, TAnimationDef* AAnimation)
{
    const TFBXConnectionList& conns = ACache.Connections.ConnectionsOf(ANode);
    TAnimationStageDef* stage = nullptr;
    for (const TFBXConnection* c : conns) {
        if (c->Kind != TFBXConnectionKind::fbxOP) continue;
        TFBXNode* model = c->Node1 == ANode ? c->Node2 : c->Node2 == ANode ? c->Node1 : nullptr;
        if (!model || model->Name() != "Model") continue;
        const std::string j = ObjectName(model);
        // A joint, or else the mesh or segment made for the node: plain nodes move too.
        TTransformDef* target = FindJointById(j);
        if (!target)
            if (auto it = FLoadedNodes.find(model); it != FLoadedNodes.end()) target = it->second;
        if (!target) return;
        if (stage)
            ThrowReaderError(
                "stage already detected - multiple stages for a single AnimationCurveNode not allowed in Vantrel3D");
        stage = AAnimation->FindStageById(j);
        if (!stage) {
            auto owned = std::make_unique<TAnimationStageDef>(AAnimation);
            owned->SetId(j);
            owned->SetReference(target);
            stage = AAnimation->AddStage(std::move(owned));
        }
        FStageNodes[stage] = model;
    }
    if (ANode->Properties().size() < 3) return;
    const std::string c = ObjectName(ANode);
    if (!stage) {
        fmx::Log.d("stage not found - skipping AnimationCurveNode \"%s\"", {c});
        return;
    }
    if (c == "T" || c == "R" || c == "S") {
        LoadPoint3DCurves(ANode, ACache, stage, conns);
        return;
    }
    static const char* const Ignored[] = {"DeformPercent", "lockInfluenceWeights", "lockInfluenceWeights1",
        "lockInfluenceWeights2", "Visibility", "blendOrient1", "GameIKBlend", "FK_IK_Blend", "filmboxTypeID",
        "Light_Color", "Light_Multiplier", "liw", "velocity", "height"};
    if (std::none_of(std::begin(Ignored), std::end(Ignored), [&](const char* k) { return c == k; }))
        fmx::Log.d("interpolator type \"%s\" for AnimationCurveNode not supported", {c});
}

void TFBXModel::LoadPoint3DCurves(
    TFBXNode* ANode, TFBXCache&, TAnimationStageDef* AStage, const TFBXConnectionList& AConnections)
{
    std::shared_ptr<const TFBXCurve> curves[3];
    for (const TFBXConnection* conn : AConnections) {
        if (conn->Kind != TFBXConnectionKind::fbxOP) continue;
        TFBXNode* curve = nullptr;
        if (conn->Node1 == ANode && conn->Node2->Name() == "AnimationCurve")
            curve = conn->Node2;
        else if (conn->Node1->Name() == "AnimationCurve")
            curve = conn->Node1;
        if (!curve) continue;
        int component;
        if (conn->Data == "d|X")
            component = 0;
        else if (conn->Data == "d|Y")
            component = 1;
        else if (conn->Data == "d|Z")
            component = 2;
        else
            ThrowReaderError("invalid Point3D value array index = \"" + conn->Data + "\"");
        // The curve's arrays in one pass over its children's names, not a search for each.
        enum { ValueArray, TimeArray, FlagArray, DataArray, RefCountArray, ArrayCount };
        const TFBXProperty* arrays[ArrayCount] = {};
        for (const auto& [name, list] : curve->Nodes()) {
            const int which = name == "KeyValueFloat" ? ValueArray
                : name == "KeyTime"                   ? TimeArray
                : name == "KeyAttrFlags"              ? FlagArray
                : name == "KeyAttrDataFloat"          ? DataArray
                : name == "KeyAttrRefCount"           ? RefCountArray
                                                      : -1;
            if (which < 0 || list.empty() || list.front()->Properties().empty()) continue;
            arrays[which] = list.front()->Properties()[0].get();
        }
        auto ck = std::make_shared<TFBXCurve>();
        const TFBXProperty* v = arrays[ValueArray];
        const TFBXProperty* t = arrays[TimeArray];
        if (v && v->TypeCode() != 'd' && v->TypeCode() != 'f')
            ThrowReaderError("invalid data type in \"KeyValueFloat\" property of AnimationCurve");
        if (t && t->TypeCode() != 'i' && t->TypeCode() != 'l')
            ThrowReaderError("invalid data type in \"KeyTime\" property of AnimationCurve");
        if (const TFBXProperty* f = arrays[FlagArray]) {
            if (f->TypeCode() != 'i' && f->TypeCode() != 'l')
                ThrowReaderError("invalid data type in \"KeyAttrFlags\" property of AnimationCurve");
            ck->FlagArray = f;
            ck->FirstFlags = f->Elements() > 0 ? f->Int64At(0) : 0x4;
        }
        if (const TFBXProperty* d = arrays[DataArray])
            if (d->TypeCode() == 'f' || d->TypeCode() == 'd') ck->DataArray = d;
        const TFBXProperty* refCounts = arrays[RefCountArray];
        if (refCounts && refCounts->TypeCode() != 'i' && refCounts->TypeCode() != 'l') refCounts = nullptr;
        const size_t times = t ? t->Elements() : 0, values = v ? v->Elements() : 0;
        if (times != values) fmx::Log.d("%s: Times=%d, Values=%d", {AStage->Id(), int64_t(times), int64_t(values)});
        const size_t n = std::min(times, values);
        ck->Keys = n;
        if (n > 0 && t->TypeCode() == 'l' && v->TypeCode() == 'f') {
            ck->TimeBytes = t->Data().Data.data();
            ck->ValueBytes = v->Data().Data.data();
        } else if (n > 0) {
            ck->OwnTimes.resize(n);
            ck->OwnValues.resize(n);
            for (size_t k = 0; k < n; ++k) {
                ck->OwnTimes[k] = t->Int64At(k);
                ck->OwnValues[k] = v->SingleAt(k);
            }
            ck->TimeBytes = reinterpret_cast<const uint8_t*>(ck->OwnTimes.data());
            ck->ValueBytes = reinterpret_cast<const uint8_t*>(ck->OwnValues.data());
        }
        // Each key's attribute: a run of KeyAttrRefCount keys shares one (one attribute for all
        // keys with at most one count).
        const size_t counts = refCounts ? refCounts->Elements() : 0;
        if (counts > 1) {
            ck->Attributes.resize(n);
            size_t attribute = 0;
            int64_t left = refCounts->Int64At(0);
            for (size_t k = 0; k < n; ++k) {
                while (left <= 0 && attribute + 1 < counts) left = refCounts->Int64At(++attribute);
                if (left > INT64_MIN) --left;
                ck->Attributes[k] = uint32_t(attribute);
            }
        }
        bool sorted = true;
        for (size_t k = 1; k < n && sorted; ++k) sorted = ck->Time(k - 1) <= ck->Time(k);
        if (!sorted) {
            std::vector<size_t> order(n);
            for (size_t i = 0; i < n; ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return ck->Time(x) < ck->Time(y); });
            std::vector<int64_t> sortedTimes(n);
            std::vector<float> sortedValues(n);
            std::vector<uint32_t> sortedAttributes(ck->Attributes.empty() ? 0 : n);
            for (size_t k = 0; k < n; ++k) {
                sortedTimes[k] = ck->Time(order[k]);
                sortedValues[k] = ck->Value(order[k]);
                if (!sortedAttributes.empty()) sortedAttributes[k] = ck->Attributes[order[k]];
            }
            ck->OwnTimes = std::move(sortedTimes);
            ck->OwnValues = std::move(sortedValues);
            ck->Attributes = std::move(sortedAttributes);
            ck->TimeBytes = reinterpret_cast<const uint8_t*>(ck->OwnTimes.data());
            ck->ValueBytes = reinterpret_cast<const uint8_t*>(ck->OwnValues.data());
        }
        curves[component] = std::move(ck);
    }
    // Curves carry the node's own property values, so every key is composed into the node's
    // whole local matrix (see LoadAnimationStackFromNode): none is relative to its rest pose.
    AStage->KeyUnifyFlags = TKeyUnifyFlags{TKeyUnifyFlag::AbsoluteKeyTransform};
    const std::string c = ObjectName(ANode);
    const std::string path = c == "T" ? "Position.Point" : c == "R" ? "RotationAngle.Point" : "Scale.Point";
    const std::string interpId = AStage->Id() + "_" + path;
    auto* interp = dynamic_cast<TPoint3DInterpolatorDef*>(AStage->FindInterpolatorById(interpId));
    if (!interp) {
        auto owned = std::make_unique<TPoint3DInterpolatorDef>(AStage);
        owned->SetId(interpId);
        owned->Path = path;
        interp = static_cast<TPoint3DInterpolatorDef*>(AStage->AddInterpolator(std::move(owned)));
    }

    // The keys are made once the whole take is read, for all channels of the stage at once.
    TPendingStage& pending = FPendingStages[AStage];
    const int slot = c == "T" ? 0 : c == "R" ? 1 : 2;
    pending.Interpolators[slot] = interp;
    for (int k = 0; k < 3; ++k)
        if (curves[k]) pending.Curves[slot][k] = std::move(curves[k]);
}

void TFBXModel::AddPendingKeys(TAnimationStageDef* AStage, const TPendingStage& APending)
{
    // Linear keys that follow the curves as FBX evaluates them, at the union of the key times
    // of all the stage's channels (each channel of a stage then has the same keys, as the
    // merge into one transformation a key expects), within the take's span when it has one
    // (its ends included, so that the clip lasts the take's own span).
    std::vector<int64_t> ticks;
    for (int slot = 0; slot < 3; ++slot)
        for (int k = 0; k < 3; ++k)
            if (APending.Interpolators[slot] && APending.Curves[slot][k])
                APending.Curves[slot][k]->AddSampleTimes(ticks);
    int64_t origin = 0;
    if (FTakeStop > FTakeStart) {
        ticks.erase(
            std::remove_if(ticks.begin(), ticks.end(), [&](int64_t t) { return t < FTakeStart || t > FTakeStop; }),
            ticks.end());
        ticks.push_back(FTakeStart);
        ticks.push_back(FTakeStop);
        origin = FTakeStart;
    }
    std::sort(ticks.begin(), ticks.end());
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    if (!ticks.empty() && FTakeStop <= FTakeStart) origin = std::min<int64_t>(0, ticks.front());
    std::vector<float> times;
    times.reserve(ticks.size());
    for (const int64_t t : ticks) times.push_back(float((double(t) - double(origin)) / double(FBXTicksPerSecond)));
    TFBXNode* node = nullptr;
    if (auto found = FStageNodes.find(AStage); found != FStageNodes.end()) {
        node = found->second;
        node->SetDefinition(FindDefinition(node->Name()));
    }
    for (int slot = 0; slot < 3; ++slot) {
        TPoint3DInterpolatorDef* interp = APending.Interpolators[slot];
        if (!interp) continue;
        // A component without a curve keeps the node's own value.
        TPoint3D rest = slot == 2 ? TPoint3D(1, 1, 1) : TPoint3D(0, 0, 0);
        if (node) rest = slot == 0 ? node->LclTranslation() : slot == 1 ? node->LclRotation() : node->LclScaling();
        std::vector<TPoint3D> values;
        values.reserve(ticks.size());
        const TAnimationKeyInterpolationDynArray types(ticks.size(), TInterpolationType::Linear);
        size_t spans[3] = {};
        for (const int64_t t : ticks) {
            TPoint3D v = rest;
            for (int k = 0; k < 3; ++k)
                if (const auto& curve = APending.Curves[slot][k]; curve && curve->Count() > 0)
                    v[k] = curve->At(double(t), spans[k]);
            values.push_back(v);
        }
        interp->AddKeys(times, values, types);
        interp->NormalizeKeyTimeValues();
    }
}

TAnimationDef* TFBXModel::AddAnimationFromStream(
    std::unique_ptr<TModelBytes> ABytes, const std::string& AFileName, TFBXCache& ACache)
{
    struct TClear {
        TFBXCache& Cache;
        ~TClear() { Cache.SeparatedAnimationFile.clear(); }
    } clear{ACache};
    ACache.SeparatedAnimationFile = AFileName;
    const TModelBytes& bytes = *ACache.FileBytes.emplace_back(std::move(ABytes));
    fmx::TCheckedReader reader(bytes.data(), bytes.size(), &ThrowReaderError, "FBX");
    reader.SetDepthLimit(32);
    const size_t before = ACache.Nodes.size();
    ReadFileStructure(reader, ACache, true);
    auto findNew = [&](std::string_view name) -> TFBXNode* {
        for (size_t i = ACache.Nodes.size(); i > before; --i)
            if (ACache.Nodes[i - 1]->Name() == name) return ACache.Nodes[i - 1].get();
        return FindFirstNode(name);
    };
    TFBXNode* connections = findNew("Connections");
    if (!connections) ThrowReaderError("failed to find \"Connections\" node in file structure");
    LoadConnectionsFromNode(connections, ACache, true);
    TFBXNode* objects = findNew("Objects");
    if (!objects) ThrowReaderError("failed to find \"Objects\" node in file structure");
    return LoadAnimationStacksFromNode(objects, ACache);
}

} // namespace vantrel
