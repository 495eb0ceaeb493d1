#include "lib/formats/gltf/gltf_model.h"

#include "framework/core/checked_reader.h"
#include "framework/core/file_names.h"
#include "framework/core/guid.h"
#include "framework/core/log.h"
#include "framework/core/netencoding.h"
#include "framework/core/streams.h"
#include "framework/core/sysutils.h"
#include "framework/json/base64.h"
#include "framework/json/json.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/loader.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/interpolators.h"
#include "lib/defs/material_def.h"
#include "lib/formats/reader_front_end.h"
#include "lib/utils/math.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace fs = std::filesystem;
using fmx::TJSONArray;
using fmx::TJSONKind;
using fmx::TJSONNumber;
using fmx::TJSONObject;
using fmx::TJSONString;
using fmx::TJSONValue;

namespace {

[[noreturn]] void Fail(const std::string& AMessage) { ThrowReaderError(AMessage); }

// The components of a key value, and back.
std::array<float, 4> Parts(const TPoint3D& A) { return {A.X, A.Y, A.Z, 0}; }
std::array<float, 4> Parts(const TQuaternion3D& A) { return {A.ImagPart.X, A.ImagPart.Y, A.ImagPart.Z, A.RealPart}; }
template <class T> T FromParts(const std::array<float, 4>& A);
template <> TPoint3D FromParts<TPoint3D>(const std::array<float, 4>& A) { return TPoint3D(A[0], A[1], A[2]); }
template <> TQuaternion3D FromParts<TQuaternion3D>(const std::array<float, 4>& A)
{
    return TQuaternion3D(TPoint3D(A[0], A[1], A[2]), A[3]).Normalize();
}

// A sampler's keys (times in seconds) as keys the player blends linearly (spherically for
// rotations), which is what LINEAR means. A STEP key holds its value until just before the
// next key; a CUBICSPLINE span (values held as in-tangent, value, out-tangent) is sampled from
// its Hermite curve at even steps.
template <class T> struct TTrack {
    std::vector<float> Times; // seconds
    std::vector<T> Values;
    bool Empty() const { return Times.empty(); }
};

template <class T>
TTrack<T> SampledKeys(const std::vector<float>& ATimes, const std::vector<T>& AValues, const std::string& AKind)
{
    constexpr int CubicSteps = 8;
    const bool cubic = AKind == "CUBICSPLINE", step = AKind == "STEP";
    const size_t n = std::min(ATimes.size(), cubic ? AValues.size() / 3 : AValues.size());
    if (n == 0) Fail("animation sampler output holds no values");
    TTrack<T> track;
    const auto value = [&](size_t k) { return cubic ? AValues[3 * k + 1] : AValues[k]; };
    for (size_t k = 0; k < n; ++k) {
        track.Times.push_back(ATimes[k]);
        track.Values.push_back(value(k));
        if (k + 1 == n) break;
        const float t0 = ATimes[k], t1 = ATimes[k + 1], span = t1 - t0;
        if (!(span > 0)) continue;
        if (step) {
            track.Times.push_back(t1 - std::min(span * 0.01f, 1e-4f));
            track.Values.push_back(value(k));
        } else if (cubic) {
            const auto p0 = Parts(AValues[3 * k + 1]), m0 = Parts(AValues[3 * k + 2]);
            const auto p1 = Parts(AValues[3 * (k + 1) + 1]), m1 = Parts(AValues[3 * (k + 1)]);
            for (int i = 1; i < CubicSteps; ++i) {
                const float f = float(i) / CubicSteps, f2 = f * f, f3 = f2 * f;
                std::array<float, 4> r{};
                for (size_t c = 0; c < 4; ++c)
                    r[c] = (2 * f3 - 3 * f2 + 1) * p0[c] + (f3 - 2 * f2 + f) * span * m0[c] +
                        (-2 * f3 + 3 * f2) * p1[c] + (f3 - f2) * span * m1[c];
                track.Times.push_back(t0 + span * f);
                track.Values.push_back(FromParts<T>(r));
            }
        }
    }
    return track;
}

// The track into AInter: its duration the last time, its key times fractions of it.
template <class T> void AddTrackKeys(TInterpolatorDef<T>& AInter, const TTrack<T>& ATrack)
{
    std::vector<float> times = ATrack.Times;
    const float duration = times.back();
    // A track that ends at time 0 keeps its times (no division by zero).
    if (duration != 0.f)
        for (float& t : times) t /= duration;
    AInter.AddKeys(times, ATrack.Values, TAnimationKeyInterpolationDynArray(times.size(), TInterpolationType::Linear));
    AInter.Duration = duration;
}

// A track's value at ASeconds: held before its first and after its last key, blended between.
TPoint3D TrackValue(const TTrack<TPoint3D>& ATrack, float ASeconds)
{
    const auto& t = ATrack.Times;
    if (ASeconds <= t.front()) return ATrack.Values.front();
    if (ASeconds >= t.back()) return ATrack.Values.back();
    const size_t k = size_t(std::upper_bound(t.begin(), t.end(), ASeconds) - t.begin()) - 1;
    const float f = (ASeconds - t[k]) / (t[k + 1] - t[k]);
    return ATrack.Values[k] + (ATrack.Values[k + 1] - ATrack.Values[k]) * f;
}

std::array<float, 4> Slerp(std::array<float, 4> A, std::array<float, 4> B, float AF)
{
    double d = 0;
    for (size_t i = 0; i < 4; ++i) d += double(A[i]) * B[i];
    if (d < 0) {
        for (float& v : B) v = -v;
        d = -d;
    }
    double wa = 1 - AF, wb = AF;
    if (d < 0.9995) {
        const double th = std::acos(std::min(1.0, d)), sn = std::sin(th);
        wa = std::sin((1 - AF) * th) / sn;
        wb = std::sin(AF * th) / sn;
    }
    std::array<float, 4> r{};
    for (size_t i = 0; i < 4; ++i) r[i] = float(wa * A[i] + wb * B[i]);
    return r;
}

TQuaternion3D TrackValue(const TTrack<TQuaternion3D>& ATrack, float ASeconds)
{
    const auto& t = ATrack.Times;
    if (ASeconds <= t.front()) return ATrack.Values.front();
    if (ASeconds >= t.back()) return ATrack.Values.back();
    const size_t k = size_t(std::upper_bound(t.begin(), t.end(), ASeconds) - t.begin()) - 1;
    const float f = (ASeconds - t[k]) / (t[k + 1] - t[k]);
    return FromParts<TQuaternion3D>(Slerp(Parts(ATrack.Values[k]), Parts(ATrack.Values[k + 1]), f));
}

// The turn, in degrees, between two rotations.
double TurnBetween(const TQuaternion3D& A, const TQuaternion3D& B)
{
    const auto a = Parts(A.Normalize()), b = Parts(B.Normalize());
    double d = 0;
    for (size_t i = 0; i < 4; ++i) d += double(a[i]) * b[i];
    return 2 * std::acos(std::min(1.0, std::fabs(d))) * 180 / 3.14159265358979323846;
}

// The channels of one node, in seconds.
struct TNodeTracks {
    TTrack<TPoint3D> Translation, Scale;
    TTrack<TQuaternion3D> Rotation;
};

// Nesting of the node hierarchy is bounded so that hostile files cannot recurse without end.
constexpr int MaxNodeDepth = 256;

std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

bool EndsWithNoCase(std::string_view AText, std::string_view ASuffix)
{
    return AText.size() >= ASuffix.size() &&
        fmx::LowerCase(std::string(AText.substr(AText.size() - ASuffix.size()))) ==
        fmx::LowerCase(std::string(ASuffix));
}

// A value of one of the object model's final classes, told by its kind; null for another.
template <class T> const T* As(const TJSONValue* AValue)
{
    return AValue && AValue->Kind() == T::kKind ? static_cast<const T*>(AValue) : nullptr;
}

// Member look-ups. A member asked for as an array or object that has another kind fails with
// the object model's type error; numeric and string members of another kind count as absent.
const TJSONArray* ArrayMember(const TJSONObject& AObject, std::string_view AName)
{
    TJSONValue* v = AObject.GetValue(AName);
    return v ? &fmx::JSONCast<TJSONArray>(v) : nullptr;
}

const TJSONObject* ObjectMember(const TJSONObject& AObject, std::string_view AName)
{
    TJSONValue* v = AObject.GetValue(AName);
    return v && v->Kind() == TJSONKind::Object ? static_cast<const TJSONObject*>(v) : nullptr;
}

bool IntMember(const TJSONObject& AObject, std::string_view AName, int64_t& AValue)
{
    const auto* n = As<TJSONNumber>(AObject.GetValue(AName));
    if (!n) return false;
    AValue = int64_t(n->AsDouble());
    return true;
}

bool FloatMember(const TJSONObject& AObject, std::string_view AName, double& AValue)
{
    const auto* n = As<TJSONNumber>(AObject.GetValue(AName));
    if (!n) return false;
    AValue = n->AsDouble();
    return true;
}

bool StringMember(const TJSONObject& AObject, std::string_view AName, std::string& AValue)
{
    const auto* s = As<TJSONString>(AObject.GetValue(AName));
    if (!s) return false;
    AValue = s->Text();
    return true;
}

const TJSONObject& ObjectAt(const TJSONArray& AArray, int AIndex)
{
    return fmx::JSONCast<TJSONObject>(AArray.Items(AIndex));
}

Integer ToInteger(int64_t AValue) { return Integer(std::clamp<int64_t>(AValue, INT32_MIN, INT32_MAX)); }

// Up to ACount numbers of an array member into AOut; entries that are not numbers stay as they are.
int ReadNumbers(const TJSONArray& AArray, float* AOut, int ACount)
{
    int n = 0;
    for (int i = 0; i < AArray.Count() && i < ACount; ++i, ++n)
        if (const auto* v = As<TJSONNumber>(AArray.Items(i))) AOut[i] = float(v->AsDouble());
    return n;
}

bool IsRegularFile(const std::string& APath)
{
    std::error_code ec;
    return !APath.empty() && fs::is_regular_file(fs::path(APath), ec);
}

std::string ImageExtension(const TJSONObject& AImage, const std::string& AName)
{
    std::string mime;
    if (StringMember(AImage, "mimeType", mime)) {
        mime = fmx::LowerCase(mime);
        if (mime == "image/jpg") return ".jpg";
        if (mime == "image/jpeg") return ".jpeg";
        if (mime == "image/png") return ".png";
        if (mime == "image/bmp") return ".bmp";
        if (mime == "image/tga") return ".tga";
        if (mime == "image/dds") return ".dds";
        return {};
    }
    std::string ext = fmx::LowerCase(fmx::ExtractFileExt(AName));
    for (const char* known : {".jpg", ".jpeg", ".png", ".bmp", ".tga", ".dds"})
        if (ext == known) return ext;
    return {};
}

std::string MediaTypeExtension(std::string AMedia)
{
    AMedia = fmx::LowerCase(AMedia);
    if (AMedia == "image/jpeg" || AMedia == "image/jpg") return ".jpg";
    if (AMedia == "image/png") return ".png";
    if (AMedia == "image/bmp") return ".bmp";
    if (AMedia == "image/tga") return ".tga";
    if (AMedia == "image/dds") return ".dds";
    return {};
}

void CopyColor(TAlphaColorF& ATarget, const float* ABuffer)
{
    ATarget = TAlphaColorF(ABuffer[0], ABuffer[1], ABuffer[2], ABuffer[3]);
}

float Clamp01(double v, float AMax = 1.f) { return float(std::clamp(v, 0.0, double(AMax))); }

TGLTFModel* ModelOf(TMeshDef* AParent)
{
    if (auto* m = dynamic_cast<TGLTFModel*>(AParent)) return m;
    return AParent ? dynamic_cast<TGLTFModel*>(AParent->GetModel()) : nullptr;
}

std::unique_ptr<TJointRefDef> MakeJointRef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone)
{
    return std::make_unique<TGLTFJointRef>(AJoint, AController, AIsStandalone);
}

// Restores a pointer of the cache when a walk step ends, errors included.
template <class T> class TRestore
{
public:
    TRestore(T*& ASlot, T* AValue) : FSlot(ASlot), FOld(ASlot) { FSlot = AValue; }
    ~TRestore() { FSlot = FOld; }
    TRestore(const TRestore&) = delete;
    TRestore& operator=(const TRestore&) = delete;

private:
    T*& FSlot;
    T* FOld;
};

} // namespace

// ------------------------------------------------------------------------------ types

TGLTFDataType GLTFDataTypeFromText(std::string_view AText)
{
    const std::string t = Upper(std::string(AText));
    if (t == "SCALAR") return TGLTFDataType::dtScalar;
    if (t == "VEC2") return TGLTFDataType::dtVec2;
    if (t == "VEC3") return TGLTFDataType::dtVec3;
    if (t == "VEC4") return TGLTFDataType::dtVec4;
    if (t == "MAT2") return TGLTFDataType::dtMat2;
    if (t == "MAT3") return TGLTFDataType::dtMat3;
    if (t == "MAT4") return TGLTFDataType::dtMat4;
    return TGLTFDataType::dtUndefined;
}

TGLTFComponentType GLTFComponentTypeFromNumber(int64_t AValue)
{
    switch (AValue) {
    case 5120: return TGLTFComponentType::ctByte;
    case 5121: return TGLTFComponentType::ctUByte;
    case 5122: return TGLTFComponentType::ctShort;
    case 5123: return TGLTFComponentType::ctUShort;
    case 5125: return TGLTFComponentType::ctUInt;
    case 5126: return TGLTFComponentType::ctFloat;
    default: return TGLTFComponentType::ctUnknown;
    }
}

uint32_t GLTFComponentCount(TGLTFDataType AType)
{
    switch (AType) {
    case TGLTFDataType::dtScalar: return 1;
    case TGLTFDataType::dtVec2: return 2;
    case TGLTFDataType::dtVec3: return 3;
    case TGLTFDataType::dtVec4: return 4;
    case TGLTFDataType::dtMat2: return 4;
    case TGLTFDataType::dtMat3: return 9;
    case TGLTFDataType::dtMat4: return 16;
    default: return 0;
    }
}

uint32_t GLTFComponentSize(TGLTFComponentType AType)
{
    switch (AType) {
    case TGLTFComponentType::ctByte:
    case TGLTFComponentType::ctUByte: return 1;
    case TGLTFComponentType::ctShort:
    case TGLTFComponentType::ctUShort: return 2;
    case TGLTFComponentType::ctUInt:
    case TGLTFComponentType::ctFloat: return 4;
    default: return 0;
    }
}

uint32_t TGLTFAccessor::GetDataSizeWithStride() const
{
    return GetDataSize() + uint32_t(BufferView ? std::max<Integer>(BufferView->ByteStride, 0) : 0);
}

void TGLTFBuffer::LoadStreamFromBase64(std::string_view AData)
{
    URI.clear();
    // Decoded straight into the buffer's storage.
    Data.resize(fmx::TBase64Encoding::MaxDecodedSize(AData.size()));
    Data.resize(fmx::TBase64Encoding(0).DecodeStringToBytes(AData, Data.data()));
}

void TGLTFBuffer::LoadStreamFromBase64String(std::string_view AData)
{
    // Text and bytes are one here: the decoded UTF-8 is kept as it stands.
    LoadStreamFromBase64(AData);
}

template <class T> std::vector<T> TGLTFAccessor::Read() const
{
    static_assert(std::is_trivially_copyable_v<T>);
    const uint64_t e = GetDataSize();
    if (e > sizeof(T))
        Fail("accessor element of " + std::to_string(e) + " bytes does not fit the " + std::to_string(sizeof(T)) +
            " bytes of the value read");
    if (!BufferView || !BufferView->Buffer) Fail("accessor without buffer view");
    if (Count < 0 || ByteOffset < 0 || BufferView->ByteOffset < 0 || BufferView->ByteLength < 0 ||
        BufferView->ByteStride < 0)
        Fail("invalid buffer access - max. accessor size exceeded");
    std::vector<T> result;
    if (Count == 0) return result;
    const TGLTFBytes& data = BufferView->Buffer->Data;
    const uint64_t stride = BufferView->ByteStride > 0 ? uint64_t(BufferView->ByteStride) : e;
    const uint64_t viewStart = uint64_t(BufferView->ByteOffset);
    const uint64_t viewEnd = BufferView->HasByteLength ? viewStart + uint64_t(BufferView->ByteLength) : data.size();
    const uint64_t start = viewStart + uint64_t(ByteOffset);
    // The last element's end, every size in 64 bits; an element of no bytes still needs a byte
    // per element so that a count alone cannot ask for memory.
    const uint64_t extent = start + (uint64_t(Count) - 1) * stride + std::max<uint64_t>(e, 1);
    if (extent > viewEnd || extent > data.size() || viewEnd > data.size())
        Fail("invalid buffer access - max. accessor size exceeded");
    ReserveLarge(result, size_t(Count));
    result.resize(size_t(Count));
    if (stride == sizeof(T) && e == sizeof(T)) {
        // Tightly packed whole elements: one copy.
        std::memcpy(static_cast<void*>(result.data()), data.data() + start, size_t(Count) * sizeof(T));
        return result;
    }
    for (uint64_t i = 0; i < uint64_t(Count); ++i) {
        auto* out = reinterpret_cast<uint8_t*>(&result[size_t(i)]);
        std::memset(out, 0, sizeof(T));
        std::memcpy(out, data.data() + start + i * stride, size_t(e));
    }
    return result;
}

template std::vector<uint8_t> TGLTFAccessor::Read<uint8_t>() const;
template std::vector<int16_t> TGLTFAccessor::Read<int16_t>() const;
template std::vector<TVector2I> TGLTFAccessor::Read<TVector2I>() const;
template std::vector<TVector4I> TGLTFAccessor::Read<TVector4I>() const;
template std::vector<TMat3> TGLTFAccessor::Read<TMat3>() const;
template std::vector<uint16_t> TGLTFAccessor::Read<uint16_t>() const;
template std::vector<uint32_t> TGLTFAccessor::Read<uint32_t>() const;
template std::vector<float> TGLTFAccessor::Read<float>() const;
template std::vector<TPointF> TGLTFAccessor::Read<TPointF>() const;
template std::vector<TPoint3D> TGLTFAccessor::Read<TPoint3D>() const;
template std::vector<TVector3D> TGLTFAccessor::Read<TVector3D>() const;
template std::vector<TVector4UB> TGLTFAccessor::Read<TVector4UB>() const;
template std::vector<TVector4US> TGLTFAccessor::Read<TVector4US>() const;
template std::vector<TQuaternion3D> TGLTFAccessor::Read<TQuaternion3D>() const;
template std::vector<TAlphaColorF> TGLTFAccessor::Read<TAlphaColorF>() const;
template std::vector<TMatrix3D> TGLTFAccessor::Read<TMatrix3D>() const;

// ------------------------------------------------------------------------------ cache

namespace {

// AValues after the source's entries; into an empty source they move whole.
template <class TList> void AppendSource(TList& ASource, TList AValues)
{
    if (ASource.empty())
        ASource = std::move(AValues);
    else
        ASource.insert(ASource.end(), AValues.begin(), AValues.end());
}

} // namespace

template <class T> void TGLTFCache::AddTriangles(const std::vector<T>& AIndices)
{
    // What AddTriangle does for each triangle (corners in its counter-clockwise order), with one
    // shortcut: every attribute is taken at the corner's own index, so an index met before makes
    // the same vertex again, and the de-duplication's answer for it is reused. An index past the
    // positions takes the full path, which raises AddTriangle's error.
    const size_t positions = PositionSource().size();
    // A tangent list shorter than the positions leaves the rest to be computed, as short normal,
    // texture and colour lists do.
    const size_t tangents = TangentSource().size();
    constexpr Cardinal NotMade = 0xFFFFFFFFu;
    // One slot per position: every valid index is remembered, however few indices there are.
    std::vector<Cardinal> made(positions, NotMade);
    TVertexDataArray& vertices = Vertices();
    TTriangleIndexArray& indices = Indices();
    // The room left in the vertex list sizes the cache's de-duplication table; the room a
    // bigger primitive before this one left behind would make a small one fill a big table.
    const size_t expected = std::min(positions, AIndices.size());
    if (vertices.empty() && vertices.capacity() > 2 * expected + 64) TVertexDataArray().swap(vertices);
    ReserveLarge(vertices, expected);
    ReserveLarge(indices, indices.size() + AIndices.size() / 3);
    // An index met again makes the vertex met before, which its key lists already: the map
    // takes each key once, when its vertex is made. Into an empty map the key is new then.
    TVertexIndexMap& map = IndexMap();
    const bool freshMap = map.IsEmpty();
    TVertexID id;
    id.Textures.Count = 1;
    id.Binormal = -1;
    id.SmoothGroup = 0;
    Cardinal* const madeAt = made.data();
    // The vertex of an index not met before: made, de-duplicated and recorded.
    const auto make = [&](size_t v) __attribute__((noinline))->Cardinal
    {
        id.Position = id.Normal = Integer(v);
        id.Tangent = v < tangents ? Integer(v) : -1;
        id.Textures.Indices[0] = Integer(v);
        FillVertex(id, FCorner);
        const Cardinal vertex = AddUniqueVertex(FCorner, vertices);
        if (v < positions) madeAt[v] = vertex; // FillVertex raised for any other
        if (RecordIndexMap) {
            if (freshMap)
                map.Add(Cardinal(v), {vertex});
            else
                map.AddIndex(Cardinal(v), vertex);
        }
        return vertex;
    };
    const auto corner = [&](size_t v) -> Cardinal {
        if (v < positions) [[likely]] {
            const Cardinal m = madeAt[v];
            if (m != NotMade) return m;
        }
        return make(v);
    };
    const T* const at = AIndices.data();
    // A trailing incomplete triangle is dropped.
    const size_t count = AIndices.size() - AIndices.size() % 3;
    // The indices in the order they are first met, up to the first triangle with an index that
    // raises: their vertices are made in that order in one batch (whose table look-ups overlap),
    // then the triangles before that one take them. From it on, corner by corner as before, so
    // that the error comes with what one corner at a time leaves.
    constexpr Cardinal Pending = NotMade - 1; // no list holds 2^32 - 2 vertices
    std::vector<Cardinal> firstUse;
    size_t checked = 0;
    for (; checked < count; checked += 3) {
        const size_t a = size_t(at[checked]), b = size_t(at[checked + 1]), c = size_t(at[checked + 2]);
        if (a >= positions || b >= positions || c >= positions) break;
        for (const size_t v : {a, c, b})
            if (madeAt[v] == NotMade) {
                madeAt[v] = Pending;
                firstUse.push_back(Cardinal(v));
            }
    }
    AddUniqueVertices(
        firstUse.size(), id, vertices,
        [&](size_t k, TVertexID& AID) {
            const Integer v = Integer(firstUse[k]);
            AID.Position = AID.Normal = v;
            AID.Tangent = size_t(v) < tangents ? v : -1;
            AID.Textures.Indices[0] = v;
        },
        [&](size_t k, Cardinal vertex) {
            const Cardinal v = firstUse[k];
            madeAt[v] = vertex;
            if (RecordIndexMap) {
                if (freshMap)
                    map.Add(v, {vertex});
                else
                    map.AddIndex(v, vertex);
            }
        });
    for (size_t i = 0; i < checked; i += 3)
        indices.push_back(TTriangleIndex{madeAt[at[i]], madeAt[at[i + 2]], madeAt[at[i + 1]]});
    for (size_t i = checked; i < count; i += 3) {
        if constexpr (sizeof(T) >= 4)
            for (int k = 0; k < 3; ++k) {
                const uint64_t v = uint64_t(at[i + size_t(k)]);
                if (v > uint64_t(INT32_MAX)) Fail("invalid index for vertex position coordinate: " + std::to_string(v));
            }
        // Corners in the order (a, c, b), made one after the other.
        TTriangleIndex triple;
        triple[0] = corner(size_t(at[i]));
        triple[1] = corner(size_t(at[i + 2]));
        triple[2] = corner(size_t(at[i + 1]));
        indices.push_back(triple);
    }
}

template void TGLTFCache::AddTriangles<uint8_t>(const std::vector<uint8_t>&);
template void TGLTFCache::AddTriangles<uint16_t>(const std::vector<uint16_t>&);
template void TGLTFCache::AddTriangles<uint32_t>(const std::vector<uint32_t>&);

// ------------------------------------------------------------------------------ nodes

TGLTFNode::~TGLTFNode() = default;

TGLTFNode* TGLTFNode::AddNode(std::unique_ptr<TGLTFNode> ANode)
{
    FNodes.push_back(std::move(ANode));
    return FNodes.back().get();
}

void TGLTFNode::ToMesh(TGLTFCache& ACache, TMeshDef* AParent)
{
    for (const auto& n : FNodes) n->ToMesh(ACache, AParent);
}

void TGLTFNode::ToJoint(TGLTFCache& ACache, TGLTFJoint* AParent, const TMatrix3D& ATransform)
{
    const TMatrix3D t = GetTransformationMatrix() * ATransform;
    for (const auto& n : FNodes) n->ToJoint(ACache, AParent, t);
}

void TGLTFNode::DoPostLinking(TGLTFCache& ACache, TMeshDef* AParent)
{
    for (const auto& n : FNodes) n->DoPostLinking(ACache, AParent);
}

void TGLTFNode::Traverse(const TMatrix3D& ATransform)
{
    for (const auto& n : FNodes) n->Traverse(ATransform);
}

std::string TGLTFNode::ToString() const
{
    std::string s = std::to_string(FIndex) + ":" + FName + "\r\n";
    for (const auto& n : FNodes) s += n->ToString();
    return s;
}

TMatrix3D TGLTFTransformNode::GetTransformationMatrix() const
{
    if (!FIsSeparated) return FMatrix;
    return TMatrix3D::Identity() * TMatrix3D::CreateScaling(FScale) * FRotation.Normalize().ToMatrix3D() *
        TMatrix3D::CreateTranslation(FTranslation);
}

void TGLTFTransformNode::Traverse(const TMatrix3D& ATransform)
{
    FGlobalTransform = GetTransformationMatrix() * ATransform;
    for (const auto& n : FNodes) n->Traverse(FGlobalTransform);
}

std::string TGLTFTransformNode::ToString() const
{
    TPoint3D pos = FTranslation, scale = FScale;
    TQuaternion3D rot = FRotation;
    if (!FIsSeparated) {
        pos = TPoint3D(FMatrix.m41, FMatrix.m42, FMatrix.m43);
        scale = TPoint3D(TPoint3D(FMatrix.m11, FMatrix.m12, FMatrix.m13).Length(),
            TPoint3D(FMatrix.m21, FMatrix.m22, FMatrix.m23).Length(),
            TPoint3D(FMatrix.m31, FMatrix.m32, FMatrix.m33).Length());
        rot = TQuaternion3D::Create(FMatrix);
    }
    auto n = [](float v) { return fmx::Format("%n", {double(v)}); };
    std::string s = std::to_string(FIndex) + ":" + FName + " [pos=(" + n(pos.X) + "; " + n(pos.Y) + "; " + n(pos.Z) +
        "), scale=(" + n(scale.X) + "; " + n(scale.Y) + "; " + n(scale.Z) + "), rot=(" + n(rot.ImagPart.X) + "; " +
        n(rot.ImagPart.Y) + "; " + n(rot.ImagPart.Z) + ", " + n(rot.RealPart) + ")]\r\n";
    for (const auto& c : FNodes) s += c->ToString();
    return s;
}

void TGLTFMeshNode::ToMesh(TGLTFCache& ACache, TMeshDef* AParent)
{
    if (!AParent) return;
    TGLTFModel* model = ACache.FModel;
    std::string id = FName;
    auto& used = ACache.FUsedMeshIds[AParent];
    if (used.empty() && AParent->Meshes())
        for (const auto& c : *AParent->Meshes()) used.insert(c->Id());
    while (!id.empty() && used.count(id)) id += "_0";
    used.insert(id);
    auto owned = std::make_unique<TGLTFMesh>(AParent);
    TGLTFMesh* mesh = owned.get();
    if (id.empty()) {
        const size_t n = AParent->Meshes() ? AParent->Meshes()->size() + 1 : 1;
        id = AParent->Id() + "_Mesh_" + std::to_string(n);
    }
    mesh->SetId(id);
    mesh->SetGlobalTransform(GetGlobalTransformation());
    // The mesh's transform is relative to the definition it hangs under: the nearest mesh
    // above it (plain nodes between add no level), or the model.
    if (const auto* parentMesh = dynamic_cast<const TGLTFMesh*>(AParent))
        mesh->SetTransform(GetGlobalTransformation() * parentMesh->GlobalTransform().Inverse());
    else
        mesh->SetTransform(GetGlobalTransformation());
    AParent->AddMesh(std::move(owned));
    FMeshDef = mesh;

    const TJSONObject* docMesh = model->GetDocumentMesh(FMeshIndex);
    model->NoteMeshUse(FMeshIndex, mesh);
    const TJSONValue* prims = docMesh->GetValue("primitives");
    if (!prims || prims->Kind() != TJSONKind::Array) Fail("primitives not found or not valid array");
    const auto& list = static_cast<const TJSONArray&>(*prims);
    for (int i = 0; i < list.Count(); ++i) BuildPrimitive(ACache, mesh, &ObjectAt(list, i), list.Count() > 1);
    for (const auto& n : FNodes) n->ToMesh(ACache, mesh);
}

void TGLTFMeshNode::BuildPrimitive(TGLTFCache& ACache, TGLTFMesh* AMesh, const TJSONObject* APrimitive, bool ASubMesh)
{
    if (!APrimitive) return;
    if (!AMesh) Fail("failed to build primitive - parent mesh not assigned");
    TGLTFModel* model = ACache.FModel;
    int64_t mode = 4;
    IntMember(*APrimitive, "mode", mode);
    if (mode != 4) {
        const char* msg = mode == 0 ? "point primitives not supported"
            : mode == 1             ? "line primitives not supported"
            : mode == 2             ? "line_loop primitives not supported"
            : mode == 3             ? "line_strip primitives not supported"
            : mode == 5             ? "triangle_strip primitives not supported"
            : mode == 6             ? "triangle_fan primitives not supported"
                                    : "unsupported rendering mode, only triangles allowed";
        fmx::Log.d("<ERROR><GLTF> TGLTFMeshNode.BuildPrimitive - %s", {std::string(msg)});
        return;
    }
    TGLTFMesh* target = AMesh;
    if (ASubMesh) {
        const size_t n = AMesh->Meshes() ? AMesh->Meshes()->size() : 0;
        auto sub = std::make_unique<TGLTFMesh>(AMesh);
        sub->SetId(AMesh->Id() + "_" + std::to_string(n));
        sub->SetGlobalTransform(AMesh->GlobalTransform());
        target = sub.get();
        AMesh->AddMesh(std::move(sub));
    }
    const TJSONObject* attributes = ObjectMember(*APrimitive, "attributes");
    if (!attributes) Fail("missing \"attributes\" property in primitive");
    ACache.ClearAll();
    int64_t index = 0;
    auto isFloat = [](const TGLTFAccessor& a) { return a.Component == TGLTFComponentType::ctFloat; };
    static constexpr const char* TexCoordNames[4] = {"TEXCOORD_0", "TEXCOORD_1", "TEXCOORD_2", "TEXCOORD_3"};
    static constexpr const char* ColorNames[4] = {"COLOR_0", "COLOR_1", "COLOR_2", "COLOR_3"};
    static constexpr const char* JointNames[4] = {"JOINTS_0", "JOINTS_1", "JOINTS_2", "JOINTS_3"};
    static constexpr const char* WeightNames[4] = {"WEIGHTS_0", "WEIGHTS_1", "WEIGHTS_2", "WEIGHTS_3"};
    if (IntMember(*attributes, "POSITION", index)) {
        const TGLTFAccessor& a = model->GetAccessor(index);
        if (!isFloat(a)) Fail("position attribute component type not supported");
        AppendSource(ACache.PositionSource(), a.AsVec3FArray());
    }
    if (IntMember(*attributes, "NORMAL", index)) {
        ACache.NormalsAvailable = true;
        const TGLTFAccessor& a = model->GetAccessor(index);
        if (!isFloat(a)) Fail("normal attribute component type not supported");
        AppendSource(ACache.NormalSource(), a.AsVec3FArray());
    }
    if (IntMember(*attributes, "TANGENT", index)) {
        ACache.TangentsAvailable = true;
        const TGLTFAccessor& a = model->GetAccessor(index);
        if (!isFloat(a)) Fail("tangent attribute component type not supported");
        ACache.AddTangentSource(a.AsVec4FArray());
    }
    for (int n = 0; n < 4; ++n)
        if (IntMember(*attributes, TexCoordNames[n], index)) {
            ACache.TexCoordsAvailable = true;
            const TGLTFAccessor& a = model->GetAccessor(index);
            if (!isFloat(a))
                Fail("TEXCOORD_" + std::to_string(n) + " attribute component type not supported - FLOAT expected");
            AppendSource(*ACache.GetTextureSourceArray(n), a.AsVec2FArray());
        }
    for (int n = 0; n < 4; ++n)
        if (IntMember(*attributes, ColorNames[n], index)) {
            const TGLTFAccessor& a = model->GetAccessor(index);
            if (!isFloat(a))
                Fail("COLOR_" + std::to_string(n) + " attribute component type not supported - FLOAT expected");
            AppendSource(*ACache.GetColorSourceArray(n), a.AsAlphaColorFArray());
        }
    for (int n = 0; n < 4; ++n)
        if (IntMember(*attributes, JointNames[n], index)) {
            const TGLTFAccessor& a = model->GetAccessor(index);
            std::vector<TVector4US> joints;
            if (a.Component == TGLTFComponentType::ctUByte) {
                const auto b = a.AsVec4UBArray();
                joints.resize(b.size());
                for (size_t i = 0; i < b.size(); ++i) joints[i].SetVector4UB(b[i]);
            } else if (a.Component == TGLTFComponentType::ctUShort) {
                joints = a.AsVec4USArray();
            } else {
                Fail("unexpected component type for joints_" + std::to_string(n) + " data");
            }
            target->AddJointsSource(n, std::move(joints));
        }
    for (int n = 0; n < 4; ++n)
        if (IntMember(*attributes, WeightNames[n], index)) {
            const TGLTFAccessor& a = model->GetAccessor(index);
            std::vector<TVector3D> weights;
            if (a.Component == TGLTFComponentType::ctUByte) {
                for (const auto& w : a.AsVec4UBArray())
                    weights.push_back(TVector3D(w.X / 255.f, w.Y / 255.f, w.Z / 255.f, w.W / 255.f));
            } else if (a.Component == TGLTFComponentType::ctUShort) {
                for (const auto& w : a.AsVec4USArray())
                    weights.push_back(TVector3D(w.X / 65535.f, w.Y / 65535.f, w.Z / 65535.f, w.W / 65535.f));
            } else if (a.Component == TGLTFComponentType::ctFloat) {
                weights = a.AsVec4FArray();
            } else {
                Fail("unexpected component type for weights_" + std::to_string(n) + " data");
            }
            target->AddWeightsSource(n, std::move(weights));
        }

    const TJSONValue* indices = APrimitive->GetValue("indices");
    if (indices && indices->Kind() == TJSONKind::Number) {
        IntMember(*APrimitive, "indices", index);
        const TGLTFAccessor& a = model->GetAccessor(index);
        switch (a.Component) {
        case TGLTFComponentType::ctUByte: ACache.AddTriangles(a.AsUByteArray()); break;
        case TGLTFComponentType::ctUShort: ACache.AddTriangles(a.AsUShortArray()); break;
        case TGLTFComponentType::ctUInt: ACache.AddTriangles(a.AsUIntArray()); break;
        default: Fail("unexpected index array component type");
        }
    } else {
        // Without indices the vertices are the triangles, in order.
        std::vector<uint32_t> sequential(ACache.PositionSource().size());
        for (size_t i = 0; i < sequential.size(); ++i) sequential[i] = uint32_t(i);
        ACache.AddTriangles(sequential);
    }

    TMaterialDef* material = model->EmptyMaterial();
    if (IntMember(*APrimitive, "material", index)) material = model->GetMaterialByIndex(index);
    if (material) target->SetMaterial(MakeMaterialRef(material));

    TVantrelLoader::LoadDefFromData(target, &ACache);
    target->AddVertexIndexMap(ACache.IndexMap(), 0);
    ACache.ClearAll();
}

void TGLTFJointNode::ToMesh(TGLTFCache& ACache, TMeshDef* AParent)
{
    if (AParent) TGLTFNode::ToMesh(ACache, AParent);
}

void TGLTFJointNode::ToJoint(TGLTFCache& ACache, TGLTFJoint* AParent, const TMatrix3D& ATransform)
{
    TArmatureDef* armature = ACache.FCurrentArmature;
    if (!armature) {
        TGLTFNode::ToJoint(ACache, AParent, ATransform);
        return;
    }
    TGLTFModel* model = ACache.FModel;
    TGLTFJoint* parentJoint = ACache.FCurrentJoint;
    TControllerDef* controller = armature->Controllers().empty() ? nullptr : armature->Controllers().front();
    auto* skin = controller ? dynamic_cast<TGLTFSkin*>(controller->Skin()) : nullptr;
    if (!skin) {
        TGLTFNode::ToJoint(ACache, AParent, ATransform);
        return;
    }
    auto make = [&]() {
        auto joint = std::make_unique<TGLTFJoint>(armature);
        joint->SetId(model->UniqueJointId(FName));
        joint->NodeIndex = FIndex;
        joint->LocalTransform = GetTransformationMatrix();
        joint->GlobalTransform = GetGlobalTransformation();
        // The joint stands where its node does in the rest pose: a child joint by the node's
        // own matrix, a root by its whole path (the armature sits at the model's origin).
        joint->SetTransform(
            parentJoint && FIndex != skin->FSkeletonId ? joint->LocalTransform : joint->GlobalTransform);
        return joint;
    };
    auto root = [&](std::unique_ptr<TGLTFJoint> AJoint) {
        TGLTFJoint* raw = AJoint.get();
        skin->SetTransform(ATransform);
        // The armature keeps its first root; further top joints of the skin stay with the model.
        if (!armature->Root())
            armature->SetRoot(std::move(AJoint));
        else
            model->ExtraRootJoints().push_back(std::move(AJoint));
        skin->AddSkeleton(MakeJointRef(raw, controller, true));
        skin->LinkJoint(raw, &MakeJointRef);
        return raw;
    };
    TGLTFJoint* made = nullptr;
    if (FIndex == skin->FSkeletonId) {
        made = root(make());
    } else if (std::find(skin->FJointIds.begin(), skin->FJointIds.end(), FIndex) == skin->FJointIds.end()) {
        fmx::Log.d("node %s in hierarchy, but not attached to skin", {FName});
    } else if (parentJoint) {
        auto joint = make();
        joint->SetParent(parentJoint);
        made = joint.get();
        skin->LinkJoint(made, &MakeJointRef);
        parentJoint->AddJoint(std::move(joint));
    } else {
        made = root(make());
    }
    if (made) {
        FJointDef = made;
        skin->FNodeJoints[FIndex] = made;
    }
    TRestore<TGLTFJoint> current(ACache.FCurrentJoint, made);
    const TMatrix3D t = GetTransformationMatrix() * ATransform;
    for (const auto& n : FNodes) n->ToJoint(ACache, made, t);
}

void TGLTFJointNode::DoPostLinking(TGLTFCache& ACache, TMeshDef* AParent)
{
    TRestore<TGLTFJoint> current(ACache.FCurrentJoint, FJointDef);
    TGLTFNode::DoPostLinking(ACache, AParent);
}

void TGLTFSkinMeshNode::DoPostLinking(TGLTFCache& ACache, TMeshDef* AParent)
{
    TGLTFModel* model = ModelOf(AParent);
    if (!model) Fail("model reference not set in parent node");
    const auto* armatures = model->Armatures();
    if (!armatures || FSkinIndex < 0 || size_t(FSkinIndex) >= armatures->size())
        Fail("armature reference not found at index " + std::to_string(FSkinIndex));
    TArmatureDef* armature = (*armatures)[size_t(FSkinIndex)].get();
    TControllerDef* controller = armature->Controllers().empty() ? nullptr : armature->Controllers().front();
    auto* skin = controller ? dynamic_cast<TGLTFSkin*>(controller->Skin()) : nullptr;
    if (!skin) Fail("armature reference not found at index " + std::to_string(FSkinIndex));
    if (FMeshIndex < 0 || size_t(FMeshIndex) >= model->OrderedMeshes().size())
        Fail("failed to post-link mesh-skin-node - invalid mesh index");
    if (!FMeshDef) Fail("mesh not found - possibly invalid mesh index");

    // Each primitive mesh carries its own joint and weight sets, so each is linked on its own:
    // the skin's controller takes the first, further ones get a controller with a copy of it.
    std::vector<TGLTFMesh*> targets;
    if (!FMeshDef->Joints().empty() || !FMeshDef->Meshes())
        targets.push_back(FMeshDef);
    else
        for (const auto& child : *FMeshDef->Meshes())
            if (auto* m = dynamic_cast<TGLTFMesh*>(child.get()); m && !m->Joints().empty()) targets.push_back(m);
    if (targets.empty()) targets.push_back(FMeshDef);
    for (TGLTFMesh* target : targets) {
        if (controller->Target() == model || controller->Target() == nullptr) {
            controller->SetTarget(target);
            continue;
        }
        auto ctrl = std::make_unique<TControllerDef>(target);
        ctrl->SetId(controller->Id() + "_" + std::to_string(armature->Controllers().size()));
        TControllerDef* added = model->AddController(std::move(ctrl));
        armature->AddController(added);
        auto copy = std::make_unique<TGLTFSkin>(added, model);
        copy->SetId(skin->Id());
        copy->FSkeletonId = skin->FSkeletonId;
        copy->FJointIds = skin->FJointIds;
        copy->FNodeJoints = skin->FNodeJoints;
        copy->BindPoses() = skin->BindPoses();
        copy->SetTransform(skin->Transform());
        for (const TJointRefDef* s : skin->Skeletons()) copy->AddSkeleton(MakeJointRef(s->Joint(), added, true));
        for (const auto& r : skin->LinkedJoints()) copy->LinkJoint(r->Joint(), &MakeJointRef);
        added->SetSkin(std::move(copy));
    }

    TRestore<TArmatureDef> currentArmature(ACache.FCurrentArmature, armature);
    TRestore<TSkinDef> currentSkin(ACache.FCurrentSkin, skin);
    TGLTFNode::DoPostLinking(ACache, FMeshDef);
}

// ------------------------------------------------------------------------ definitions

void TGLTFMesh::AddJointsSource(Integer AIndex, std::vector<TVector4US> AData)
{
    if (AIndex < 0 || AIndex > 15) return;
    if (FJoints.size() <= size_t(AIndex)) FJoints.resize(size_t(AIndex) + 1);
    FJoints[size_t(AIndex)] = std::move(AData);
}

void TGLTFMesh::AddWeightsSource(Integer AIndex, std::vector<TVector3D> AData)
{
    if (AIndex < 0 || AIndex > 15) return;
    if (FWeights.size() <= size_t(AIndex)) FWeights.resize(size_t(AIndex) + 1);
    FWeights[size_t(AIndex)] = std::move(AData);
}

void TGLTFJointRef::ApplyBindPose(const TSkinDef* ASkin)
{
    if (!ASkin) {
        SetInvBindMatrix(TMatrix3D::Identity());
        return;
    }
    const Integer index = ASkin->GetJointIndex(Id());
    if (index < 0) {
        fmx::Log.d("failed to apply bind pose - joint %s in linked list not found", {Id()});
        return;
    }
    // The file's inverse bind matrix of the joint when it has one; the rest pose otherwise.
    const auto* skin = dynamic_cast<const TGLTFSkin*>(ASkin);
    const auto* joint = dynamic_cast<const TGLTFJoint*>(Joint());
    if (skin && joint) {
        const auto at = std::find(skin->FJointIds.begin(), skin->FJointIds.end(), joint->NodeIndex);
        const size_t pos = size_t(at - skin->FJointIds.begin());
        if (at != skin->FJointIds.end() && pos < skin->BindPoses().size()) {
            SetInvBindMatrix(skin->BindPoses()[pos]);
            return;
        }
    }
    SetInvBindMatrix(joint ? joint->GlobalTransform.Inverse() : TMatrix3D::Identity());
}

void TGLTFJointRef::LinkSubJoints(TControllerDef* ACtrl)
{
    auto* skin = ACtrl ? dynamic_cast<TGLTFSkin*>(ACtrl->Skin()) : nullptr;
    ApplyBindPose(skin);
    Indices.clear();
    Weights.clear();
    if (skin) skin->GetAffectedJointVerticesAndWeights(this, Indices, Weights);
}

void TGLTFSkin::GetAffectedJointVerticesAndWeights(
    const TJointRefDef* AJoint, TIntegerArray& AVertices, TSingleArray& AWeights) const
{
    AVertices.clear();
    AWeights.clear();
    try {
        if (!AJoint) Fail("joint reference not assigned");
        if (!AJoint->Joint()) Fail("joint not assigned");
        if (GetJointIndex(AJoint->Id()) < 0) Fail("joint reference not found in skin");
        TTransformDef* target = Target();
        if (!target) Fail("linked skin mesh not found");
        if (const auto* mesh = dynamic_cast<const TGLTFMesh*>(target)) {
            if (mesh->Weights().empty() || mesh->Joints().empty()) Fail("List index out of bounds (0)");
            const auto& weights = mesh->Weights()[0];
            const auto& joints = mesh->Joints()[0];
            if (joints.size() < weights.size())
                Fail("joint set 0 of mesh " + mesh->Id() + " is shorter than its weight set 0 (" +
                    std::to_string(joints.size()) + " < " + std::to_string(weights.size()) + ")");
            const auto* joint = dynamic_cast<const TGLTFJoint*>(AJoint->Joint());
            const Integer node = joint ? joint->NodeIndex : -1;
            // JOINTS values index the skin's "joints" list, whose entries are node indices.
            for (size_t j = 0; j < weights.size(); ++j) {
                const float w[4] = {weights[j].X, weights[j].Y, weights[j].Z, weights[j].W};
                for (int k = 0; k < 4; ++k) {
                    const size_t v = joints[j][k];
                    if (v < FJointIds.size() && FJointIds[v] == node && w[k] > 0.f) {
                        AVertices.push_back(Integer(j));
                        AWeights.push_back(w[k]);
                        break;
                    }
                }
            }
        } else if (!dynamic_cast<const TModelDef*>(target)) {
            Fail(std::string("linked skin mesh is not a valid gltf mesh, but a ") + target->ClassName() + " instead");
        }
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const fmx::Exception& e) {
        Fail("failed to get affected vertices and weights - " + e.Message());
    }
}

void TGLTFSkin::LinkJoints(TGLTFModel* AModel)
{
    try {
        for (const Integer index : FJointIds) {
            auto* node = dynamic_cast<TGLTFJointNode*>(AModel->NodeAt(index));
            if (!node) Fail("node is not a joint-node");
            // The joint made for this skin's armature (a node may be a joint of several skins).
            const auto found = FNodeJoints.find(index);
            TGLTFJoint* joint = found != FNodeJoints.end() ? found->second : nullptr;
            if (!joint) Fail("joint node do not built a joint def already");
            auto* ref = dynamic_cast<TGLTFJointRef*>(LinkJoint(joint, &MakeJointRef));
            if (ref) ref->LinkSubJoints(Controller());
        }
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const fmx::Exception& e) {
        Fail("failed to link joints to skin - " + e.Message());
    }
}

TGLTFImageDef::TGLTFImageDef() = default;
TGLTFImageDef::~TGLTFImageDef() = default;

// ------------------------------------------------------------------------------ model

TGLTFModel::TGLTFModel(TMeshDef* AOwner, fmx::TObject* APackage) : TModelDef(AOwner, APackage) { }

TGLTFModel::~TGLTFModel()
{
    FScene.reset();
    FNodes.clear();
    FOrderedMeshes.clear();
}

void TGLTFModel::LoadFromFile(const std::string& AFileName)
{
    fmx::TFileStream stream(AFileName, fmx::fmOpenRead | fmx::fmShareDenyNone);
    LoadFromStream(&stream, AFileName, TVantrelLoadOptions::Create(AFileName, nullptr, nullptr));
}

void TGLTFModel::LoadFromStream(fmx::TStream* AStream, const std::string& APath, const TVantrelLoadOptions& AOpts)
{
    if (AStream) AStream->SetPosition(0);
    const std::string bytes = ReadModelBytes(AStream);
    LoadFromText(bytes, APath, AOpts);
}

void TGLTFModel::LoadFromText(std::string_view AText, const std::string& APath, const TVantrelLoadOptions& AOpts)
{
    SetFilename(APath);
    FFolder = ModelFolderOf(APath);
    std::string_view text = AText;
    if (text.size() >= 3 && uint8_t(text[0]) == 0xEF && uint8_t(text[1]) == 0xBB && uint8_t(text[2]) == 0xBF)
        text.remove_prefix(3);
    // The document lives for this load only.
    std::unique_ptr<TJSONValue> root;
    try {
        root = TJSONObject::ParseTransientJSONValue(text, true);
    } catch (const fmx::EJSONParseException& e) {
        // The parser's reason and offset tell the user where the file went wrong.
        Fail("failed to read gltf json file \"" + APath + "\" - " + e.Message());
    }
    if (!root) Fail("failed to read gltf json file \"" + APath + "\"");
    // A small first size: every primitive starts the cache's tables anew, and most primitives
    // are small; a big one grows them (and reserves its vertex lists itself).
    TGLTFCache cache(64);
    cache.FModel = this;
    struct TCleanup {
        TGLTFModel& M;
        ~TCleanup()
        {
            M.FJSON = nullptr;
            M.FJSONNodes = M.FJSONMeshes = nullptr;
            M.FCache = nullptr;
            // The side files belong to the load that handed them in.
            M.FOptions.Storage.clear();
        }
    } cleanup{*this};
    try {
        FJSON = &fmx::JSONCast<TJSONObject>(root.get());
        RefuseVersion1(*FJSON);
        FCache = &cache;
        FOptions = AOpts;
        ReadDocument();
    } catch (const EVantrelLoaderException&) {
        throw;
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const fmx::Exception& e) {
        // Type and conversion errors of the object model become the reader's errors.
        Fail(e.Message());
    }
}

// A glTF 1.0 document keeps its tables as objects keyed by id, where 2.0 has arrays; without this
// test it would fail on the first table as a type error that names no cause.
void TGLTFModel::RefuseVersion1(const TJSONObject& ARoot) const
{
    std::string version;
    const TJSONObject* asset = ObjectMember(ARoot, "asset");
    const bool named = asset && StringMember(*asset, "version", version);
    const bool version1 =
        named ? version == "1" || version.starts_with("1.") : As<TJSONObject>(ARoot.GetValue("buffers")) != nullptr;
    if (version1) Fail("glTF 1.0 is not supported");
}

void TGLTFModel::ReadDocument()
{
    ReadBuffers();
    ReadBufferViews();
    ReadAccessors();
    ReadImages();
    ReadSamplers();
    ReadTextures();
    ReadMaterials();
    ReadScene();
    ReadSkins();
    BuildMeshes();
    BuildJoints();
    LinkSkins();
    ReadAnimations();
}

namespace {

// What ReadModelBytes reads, with its errors, straight into a buffer's storage.
TGLTFBytes ReadAllBytes(fmx::TStream& AStream)
{
    const int64_t size = AStream.Size();
    const int64_t pos = AStream.Position();
    if (size < 0 || pos < 0 || pos > size) ThrowReaderError("stream size unknown");
    const uint64_t n = uint64_t(size - pos);
    if (n > uint64_t(1) << 34) ThrowReaderError("file too large: " + std::to_string(n) + " bytes");
    TGLTFBytes bytes(static_cast<size_t>(n));
    if (n > 0 && AStream.Read(bytes.data(), int64_t(n)) != int64_t(n)) ThrowReaderError("stream read error");
    return bytes;
}

} // namespace

TGLTFBytes TGLTFModel::ReadSideFile(const std::string& APath, const char* AWhat, bool AFound, int64_t AMaxBytes) const
{
    // A small model's side file costs a few system calls: a file the resolver found is opened
    // once and asked what it is (O_NONBLOCK: should a pipe have taken its place since, the load
    // must not stall on it).
    const int fd = !AFound || APath.empty() ? -1 : ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        struct TCloser {
            int Fd;
            ~TCloser() { ::close(Fd); }
        } closer{fd};
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            Fail(std::string(AWhat) + " file \"" + APath + "\" not found");
        // Only what the model declares is read: a 36-byte buffer backed by a file of gigabytes
        // costs 36 bytes.
        uint64_t n = uint64_t(st.st_size);
        if (AMaxBytes >= 0) n = std::min(n, uint64_t(AMaxBytes));
        if (n > uint64_t(1) << 34) ThrowReaderError("file too large: " + std::to_string(n) + " bytes");
        TGLTFBytes bytes(static_cast<size_t>(n));
        size_t done = 0;
        while (done < n) {
            const ssize_t got = ::read(fd, bytes.data() + done, size_t(n - done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) ThrowReaderError("stream read error");
            done += size_t(got);
        }
        return bytes;
    }
    // Not found or not opened: the answers for a missing or unreadable file.
    if (!IsRegularFile(APath)) Fail(std::string(AWhat) + " file \"" + APath + "\" not found");
    fmx::TFileStream stream(APath, fmx::fmOpenRead | fmx::fmShareDenyNone);
    return ReadAllBytes(stream);
}

void TGLTFModel::ReadBuffers()
{
    FBuffers.clear();
    const TJSONArray* buffers = ArrayMember(*FJSON, "buffers");
    if (!buffers) Fail("buffers node not found");
    for (int i = 0; i < buffers->Count(); ++i) {
        const TJSONObject& entry = ObjectAt(*buffers, i);
        auto buffer = std::make_unique<TGLTFBuffer>();
        int64_t length = 0;
        const bool declared = IntMember(entry, "byteLength", length);
        if (declared) buffer->BufferLength = ToInteger(length);
        const TJSONValue* uriValue = entry.GetValue("uri");
        if (!uriValue) {
            fmx::TStream* bin = FOptions.GetStorage("BIN");
            if (!bin) Fail("missing \"uri\" property in \"buffer\" object");
            const int64_t size = bin->Size();
            const int64_t position = bin->Position();
            // The side file is handed in at its start; a second buffer finds it read.
            if (size - position < size) Fail("Stream read error");
            buffer->Data = ReadAllBytes(*bin);
            buffer->URI = "EMBEDDED";
        } else {
            const std::string uri = fmx::JSONCast<TJSONString>(uriValue).Text();
            if (uri.rfind("data:", 0) == 0) {
                // The parts between ":", ";" and ",", as views of the uri; the fourth is the data,
                // most of the uri, and the last part read.
                std::vector<std::string_view> parts;
                for (size_t from = 0; parts.size() < 4;) {
                    const size_t at = std::min({uri.find(':', from), uri.find(';', from), uri.find(',', from)});
                    parts.push_back(std::string_view(uri).substr(from, at == std::string::npos ? at : at - from));
                    if (at == std::string::npos) break;
                    from = at + 1;
                }
                if (parts.size() < 4) Fail("invalid embedded data container - missing information");
                const std::string media = fmx::LowerCase(parts[1]);
                if (media != "application/gltf-buffer" && media != "application/octet-stream")
                    Fail("invalid embedded data format - \"application/gltf-buffer\"|\"application/octet-stream\" "
                         "expected");
                if (fmx::LowerCase(parts[2]) != "base64")
                    Fail("invalid embedded data container format - currently only \"base64\" supported");
                buffer->LoadStreamFromBase64(parts[3]);
            } else {
                const std::string name = fmx::SlashedPath(fmx::PercentDecode(uri));
                const fmx::TSideFile file = fmx::ResolveSideFile(FFolder, name, FOptions.SideFileRoot);
                if (!file.Found() && !file.Refused.empty()) Fail(file.RefusedMessage());
                const std::string path = file.Found() ? file.Path : FFolder + name;
                buffer->Data = ReadSideFile(
                    path, "buffer", file.Found(), declared ? std::max<int64_t>(buffer->BufferLength, 0) : -1);
                buffer->URI = path;
            }
        }
        FBuffers.push_back(std::move(buffer));
    }
}

void TGLTFModel::ReadBufferViews()
{
    FViews.clear();
    const TJSONArray* views = ArrayMember(*FJSON, "bufferViews");
    if (!views) Fail("bufferViews node not found");
    for (int i = 0; i < views->Count(); ++i) {
        const TJSONObject& entry = ObjectAt(*views, i);
        int64_t index = 0, v = 0;
        if (!IntMember(entry, "buffer", index)) Fail("\"buffer\" property not found or of invalid type");
        if (index < 0 || size_t(index) >= FBuffers.size())
            Fail("buffer index " + std::to_string(index) + " out of range (" + std::to_string(FBuffers.size()) +
                " buffers)");
        auto view = std::make_unique<TGLTFBufferView>();
        view->Buffer = FBuffers[size_t(index)].get();
        if (IntMember(entry, "byteOffset", v)) view->ByteOffset = ToInteger(v);
        if (IntMember(entry, "byteLength", v)) {
            view->ByteLength = ToInteger(v);
            view->HasByteLength = true;
        }
        if (IntMember(entry, "byteStride", v)) view->ByteStride = ToInteger(v);
        if (IntMember(entry, "target", v)) view->Target = ToInteger(v);
        FViews.push_back(std::move(view));
    }
}

void TGLTFModel::ReadAccessors()
{
    FAccessors.clear();
    const TJSONArray* accessors = ArrayMember(*FJSON, "accessors");
    if (!accessors) Fail("accessor node not found");
    for (int i = 0; i < accessors->Count(); ++i) {
        const TJSONObject& entry = ObjectAt(*accessors, i);
        int64_t index = 0, v = 0;
        if (!IntMember(entry, "bufferView", index)) Fail("\"bufferView\" property not found or of invalid type");
        if (index < 0 || size_t(index) >= FViews.size())
            Fail("buffer view index " + std::to_string(index) + " out of range (" + std::to_string(FViews.size()) +
                " views)");
        auto accessor = std::make_unique<TGLTFAccessor>();
        accessor->BufferView = FViews[size_t(index)].get();
        if (IntMember(entry, "byteOffset", v)) accessor->ByteOffset = ToInteger(v);
        std::string type;
        if (StringMember(entry, "type", type)) accessor->_Type = GLTFDataTypeFromText(type);
        if (IntMember(entry, "componentType", v)) accessor->Component = GLTFComponentTypeFromNumber(v);
        if (!IntMember(entry, "count", v)) Fail("accessor \"count\" property not found");
        accessor->Count = ToInteger(v);
        if (ObjectMember(entry, "sparse")) Fail("sparse accessor not supported");
        FAccessors.push_back(std::move(accessor));
    }
}

const TGLTFAccessor& TGLTFModel::GetAccessor(int64_t AIndex) const
{
    if (AIndex < 0 || size_t(AIndex) >= FAccessors.size())
        Fail("accessor index " + std::to_string(AIndex) + " out of range (" + std::to_string(FAccessors.size()) +
            " accessors)");
    return *FAccessors[size_t(AIndex)];
}

std::string TGLTFModel::FindImageFile(const std::string& AName) const
{
    const fmx::TSideFile file =
        fmx::ResolveSideFile(FFolder, AName, FOptions.SideFileRoot, fmx::TSideFileSearch::Images);
    if (file.Found()) return file.Path;
    if (!file.Refused.empty()) Fail(file.RefusedMessage());
    Fail("image file \"" + AName + "\" not found");
}

void TGLTFModel::ReadImages()
{
    FImages.clear();
    const TJSONArray* images = ArrayMember(*FJSON, "images");
    if (!images) return;
    for (int i = 0; i < images->Count(); ++i) {
        const TJSONObject& entry = ObjectAt(*images, i);
        int64_t viewIndex = 0;
        std::string uri, name;
        const TJSONValue* uriValue = entry.GetValue("uri");
        if (uriValue) uri = fmx::JSONCast<TJSONString>(uriValue).Text();
        if (IntMember(entry, "bufferView", viewIndex)) {
            if (viewIndex < 0 || size_t(viewIndex) >= FViews.size())
                Fail("buffer view index " + std::to_string(viewIndex) + " out of range (" +
                    std::to_string(FViews.size()) + " views)");
            const TGLTFBufferView& view = *FViews[size_t(viewIndex)];
            auto image = std::make_unique<TGLTFImageDef>();
            image->URI = "img-" + std::to_string(viewIndex) + ImageExtension(entry, {});
            image->SetId(image->URI);
            const auto& data = view.Buffer->Data;
            if (view.ByteOffset < 0 || view.ByteLength < 0 ||
                uint64_t(view.ByteOffset) + uint64_t(view.ByteLength) > data.size())
                Fail("Stream read error");
            image->Binary = std::make_unique<fmx::TMemoryStream>();
            image->Binary->Write(data.data() + view.ByteOffset, view.ByteLength);
            image->Binary->SetPosition(0);
            FImages.push_back(std::move(image));
            continue;
        }
        if (uri.rfind("data:", 0) == 0) {
            // An embedded image: "data:<media type>;base64,<data>".
            const size_t comma = uri.find(',');
            const std::string header =
                fmx::LowerCase(uri.substr(5, comma == std::string::npos ? std::string::npos : comma - 5));
            if (comma == std::string::npos || header.find(";base64") == std::string::npos)
                Fail("invalid embedded data container format - currently only \"base64\" supported");
            std::string ext = ImageExtension(entry, {});
            if (ext.empty()) ext = MediaTypeExtension(header.substr(0, header.find(';')));
            auto image = std::make_unique<TGLTFImageDef>();
            image->URI = "img-data" + std::to_string(i) + ext;
            image->SetId(image->URI);
            // The decoded bytes become the stream's own, at position 0.
            image->Binary = std::make_unique<fmx::TBytesStream>(
                fmx::TBase64Encoding(0).DecodeStringToBytes(std::string_view(uri).substr(comma + 1)));
            FImages.push_back(std::move(image));
            continue;
        }
        if (uriValue)
            name = fmx::PercentDecode(uri);
        else if (!StringMember(entry, "name", name))
            Fail("missing \"uri\" or \"name\" property in \"image\" object");
        const std::string ext = ImageExtension(entry, name);
        const std::string lowerExt = fmx::LowerCase(fmx::ExtractFileExt(name));
        const bool isJpeg = ext == ".jpg" || ext == ".jpeg";
        if (!ext.empty() && !EndsWithNoCase(name, ext) && !(isJpeg && (lowerExt == ".jpg" || lowerExt == ".jpeg")))
            name += ext;
        auto image = std::make_unique<TImageDef>();
        image->URI = FindImageFile(name);
        image->SetId(name);
        FImages.push_back(std::move(image));
    }
}

void TGLTFModel::ReadSamplers()
{
    FSamplers.clear();
    const TJSONArray* samplers = ArrayMember(*FJSON, "samplers");
    if (!samplers) return;
    for (int i = 0; i < samplers->Count(); ++i) {
        const TJSONObject& entry = ObjectAt(*samplers, i);
        auto sampler = std::make_unique<TSamplerDef>();
        int64_t v = 0;
        if (IntMember(entry, "magFilter", v))
            sampler->MagFilter = v == 9728 ? fmx::TTextureFilter::Nearest : fmx::TTextureFilter::Linear;
        if (IntMember(entry, "minFilter", v))
            sampler->MinFilter = v == 9728 ? fmx::TTextureFilter::Nearest : fmx::TTextureFilter::Linear;
        FSamplers.push_back(std::move(sampler));
    }
}

void TGLTFModel::ReadTextures()
{
    FTextures.clear();
    FTextureAssets.clear();
    const TJSONArray* textures = ArrayMember(*FJSON, "textures");
    if (!textures) return;
    auto* package = dynamic_cast<TVantrelAssetsPackage*>(Package());
    auto* owner = dynamic_cast<TVantrelAsset*>(Asset());
    // One asset per image, however many textures use it.
    std::vector<TVantrelTextureAsset*> imageAssets(FImages.size(), nullptr);
    for (int i = 0; i < textures->Count(); ++i) {
        const TJSONObject& entry = ObjectAt(*textures, i);
        const TJSONValue* source = entry.GetValue("source");
        if (!source) Fail("image source in texture not found");
        const double sourceIndex = fmx::JSONCast<TJSONNumber>(source).AsDouble();
        if (sourceIndex < 0 || sourceIndex >= double(FImages.size())) Fail("image source object not found");
        const size_t imageIndex = size_t(sourceIndex);
        TImageDef* image = FImages[imageIndex].get();
        TVantrelTextureAsset*& asset = imageAssets[imageIndex];
        if (!asset) {
            auto* binary = dynamic_cast<TGLTFImageDef*>(image);
            if (package) {
                TVantrelAsset* found = binary && binary->Binary
                    ? package->GetOwnerAssetFromStream(owner, 1, image->URI, binary->Binary.get())
                    : package->GetOwnerAssetFromFile(owner, 1, image->URI);
                asset = dynamic_cast<TVantrelTextureAsset*>(found);
            } else {
                auto made = std::make_unique<TVantrelTextureAsset>(nullptr);
                if (binary && binary->Binary) {
                    binary->Binary->SetPosition(0);
                    made->ImportFromStream(image->URI, binary->Binary.get(), {TAssetImportFlag::Cached});
                } else {
                    made->ImportFromFile(image->URI, {});
                }
                asset = made.get();
                AddStandaloneTextureAsset(std::move(made));
            }
        }
        FTextureAssets.push_back(asset);
        FTextures.push_back(std::make_unique<TTextureDef>(nullptr, TColorChannelDef::Diffuse, asset, false));
        int64_t sampler = 0;
        if (IntMember(entry, "sampler", sampler) && (sampler < 0 || size_t(sampler) >= FSamplers.size()))
            Fail("texture sampler given, but not found");
    }
}

void TGLTFModel::AttachTexture(TMaterialDef* AMaterial, Integer AIndex, TColorChannelDef AChannel)
{
    if (AIndex < 0) return;
    if (size_t(AIndex) >= FTextures.size())
        Fail("texture index " + std::to_string(AIndex) + " out of range (" + std::to_string(FTextures.size()) +
            " textures)");
    FTextures[size_t(AIndex)]->Channel = AChannel;
    TTextureDef* added = AMaterial->AddTexture(AChannel, FTextureAssets[size_t(AIndex)], Package() == nullptr);
    added->Flipping = {};
}

void TGLTFModel::ReadMaterials()
{
    FOrderedMaterials.clear();
    const std::string emptyId = "gltf_default_material";
    FEmptyMaterial = AddMaterial(emptyId, std::make_unique<TMaterialDef>(this, emptyId));
    const TJSONArray* materials = ArrayMember(*FJSON, "materials");
    if (!materials) return;
    for (int i = 0; i < materials->Count(); ++i) ReadMaterial(ObjectAt(*materials, i));
}

void TGLTFModel::ReadMaterial(const TJSONObject& AValue)
{
    std::string base;
    if (!StringMember(AValue, "name", base)) base = fmx::TGUID::NewGuid().ToString();
    // Names repeat in valid files: later ones get a suffix.
    std::string id = base;
    for (int& n = FNextSuffix["material:" + base]; GetMaterial(id);) id = base + "_" + std::to_string(++n);
    TMaterialDef* m = AddMaterial(id, std::make_unique<TMaterialDef>(this, id));
    FOrderedMaterials.push_back(m);

    Integer occlusion = -1, normal = -1, emissive = -1, diffuse = -1, metallic = -1, roughness = -1, specular = -1;
    auto indexOf = [](const TJSONObject* ARef, Integer& AIndex) {
        int64_t v = 0;
        if (ARef && IntMember(*ARef, "index", v)) AIndex = ToInteger(v);
    };
    indexOf(ObjectMember(AValue, "occlusionTexture"), occlusion);
    indexOf(ObjectMember(AValue, "normalTexture"), normal);
    indexOf(ObjectMember(AValue, "emissiveTexture"), emissive);

    float buffer[4] = {1, 1, 1, 1};
    // glTF's base colour factor is white when the file gives none; the definition's own grey
    // default would darken every base-colour texture by a factor the file never set.
    CopyColor(m->Diffuse, buffer);
    m->Specular = TAlphaColorF(0.5f, 0.5f, 0.5f, 1);
    m->SpecPow = 0.99999f;
    if (const TJSONArray* f = ArrayMember(AValue, "emissiveFactor")) {
        float e[4] = {1, 1, 1, 1};
        ReadNumbers(*f, e, 4);
        CopyColor(m->Emissive, e);
    }
    bool pbr = false;
    double v = 0;
    if (const TJSONObject* p = ObjectMember(AValue, "pbrMetallicRoughness")) {
        pbr = true;
        indexOf(ObjectMember(*p, "baseColorTexture"), diffuse);
        if (const TJSONObject* mr = ObjectMember(*p, "metallicRoughnessTexture")) {
            m->Metallic = m->Roughness = m->AO = 1;
            indexOf(mr, metallic);
            roughness = metallic;
        }
        if (const TJSONArray* f = ArrayMember(*p, "baseColorFactor")) {
            ReadNumbers(*f, buffer, 4);
            CopyColor(m->Diffuse, buffer);
        }
        if (FloatMember(*p, "metallicFactor", v)) {
            m->Metallic = Clamp01(v);
            if (metallic >= 0 && m->Metallic < 0.00001f) m->Metallic = 0.00001f;
        }
        if (FloatMember(*p, "roughnessFactor", v)) {
            m->Roughness = Clamp01(v);
            if (roughness >= 0 && m->Roughness < 0.00001f) m->Roughness = 0.00001f;
        }
    }
    if (const TJSONObject* ext = ObjectMember(AValue, "extensions")) {
        if (const TJSONObject* sg = ObjectMember(*ext, "KHR_materials_pbrSpecularGlossiness")) {
            if (!pbr) {
                m->Specular = TAlphaColorF(1, 1, 1, 1);
                m->SpecPow = 0.99999f;
                m->Metallic = m->Roughness = m->AO = 1;
                pbr = true;
            }
            if (const TJSONArray* f = ArrayMember(*sg, "diffuseFactor")) {
                ReadNumbers(*f, buffer, 4);
                CopyColor(m->Diffuse, buffer);
            }
            if (const TJSONObject* t = ObjectMember(*sg, "diffuseTexture")) {
                diffuse = -1;
                indexOf(t, diffuse);
            }
            if (FloatMember(*sg, "glossinessFactor", v)) m->SpecPow = Clamp01(v, 0.99999f);
            if (const TJSONArray* f = ArrayMember(*sg, "specularFactor")) {
                ReadNumbers(*f, buffer, 4);
                CopyColor(m->Specular, buffer);
            }
            if (const TJSONObject* t = ObjectMember(*sg, "specularGlossinessTexture")) {
                specular = -1;
                indexOf(t, specular);
            }
        }
        if (const TJSONObject* es = ObjectMember(*ext, "KHR_materials_emissive_strength"))
            m->Emissive.A = FloatMember(*es, "emissiveStrength", v) ? Clamp01(v / 10.0) : 1.f;
        if (const TJSONObject* sp = ObjectMember(*ext, "KHR_materials_specular")) {
            if (FloatMember(*sp, "specularFactor", v)) m->SpecPow = Clamp01(v, 0.99999f);
            if (const TJSONArray* f = ArrayMember(*sp, "specularColorFactor")) {
                ReadNumbers(*f, buffer, 4);
                CopyColor(m->Specular, buffer);
            }
        }
        if (ObjectMember(*ext, "KHR_materials_unlit")) m->UseLighting = false;
    }
    if (pbr) {
        m->Kind = TMaterialDefKind::mkPBR;
        AttachTexture(m, diffuse, TColorChannelDef::Diffuse);
        AttachTexture(m, specular, TColorChannelDef::Specular);
        AttachTexture(m, normal, TColorChannelDef::Normal);
        AttachTexture(m, occlusion, TColorChannelDef::AO);
        AttachTexture(m, roughness, TColorChannelDef::Roughness);
        AttachTexture(m, metallic, TColorChannelDef::Metalness);
        // The emission is the factor times the map, and the factor is black unless the file
        // writes one: a map under a black factor gives no light. It is left off, since the
        // material factory lets a map under a black colour shine in its own colours, as an
        // OBJ or FBX file's emissive map without a colour means.
        if (m->Emissive.R > 0 || m->Emissive.G > 0 || m->Emissive.B > 0)
            AttachTexture(m, emissive, TColorChannelDef::Emissive);
    } else {
        m->Kind = TMaterialDefKind::mkColor;
    }
    if (const TJSONValue* ds = AValue.GetValue("doubleSided")) m->DoubleSided = ds->Kind() == TJSONKind::True;
    std::string alphaMode;
    if (StringMember(AValue, "alphaMode", alphaMode)) {
        alphaMode = Upper(alphaMode);
        if (alphaMode == "MASK") {
            m->UseOpacity = m->UseAlphaCutoff = true;
            if (FloatMember(AValue, "alphaCutoff", v)) {
                m->AlphaCutoff = float(v);
            } else {
                m->AlphaCutoff = 0.5f;
                m->UseClipping = true;
                m->Clipping = TAlphaColorF(0, 0, 0, 0.05f);
            }
        } else if (alphaMode == "BLEND") {
            m->UseOpacity = true;
            m->Opacity = 0.75f;
        } else {
            m->UseOpacity = false;
        }
    }
}

TMaterialDef* TGLTFModel::GetMaterialByIndex(int64_t AIndex) const
{
    if (AIndex < 0 || size_t(AIndex) >= FOrderedMaterials.size())
        Fail("failed to request material at index #" + std::to_string(AIndex));
    return FOrderedMaterials[size_t(AIndex)];
}

TGLTFNode* TGLTFModel::NodeAt(int64_t AIndex) const
{
    return AIndex >= 0 && size_t(AIndex) < FNodes.size() ? FNodes[size_t(AIndex)] : nullptr;
}

const TJSONObject* TGLTFModel::GetDocumentMesh(int64_t AIndex)
{
    if (!FJSONMeshes) {
        FJSONMeshes = ArrayMember(*FJSON, "meshes");
        if (!FJSONMeshes) Fail("meshes node not found");
    }
    if (FOrderedMeshes.empty()) FOrderedMeshes.resize(size_t(FJSONMeshes->Count()), nullptr);
    if (AIndex < 0 || AIndex >= FJSONMeshes->Count()) Fail("mesh not found at index #" + std::to_string(AIndex));
    return &ObjectAt(*FJSONMeshes, int(AIndex));
}

std::string TGLTFModel::UniqueJointId(const std::string& AName)
{
    std::string id = AName;
    for (int& n = FNextSuffix["joint:" + AName]; FJointIds.count(id);) id = AName + "_" + std::to_string(++n);
    FJointIds.insert(id);
    return id;
}

void TGLTFModel::NoteMeshUse(int64_t AIndex, TGLTFMesh* AMesh)
{
    if (AIndex >= 0 && size_t(AIndex) < FOrderedMeshes.size() && !FOrderedMeshes[size_t(AIndex)])
        FOrderedMeshes[size_t(AIndex)] = AMesh;
}

TGLTFNode* TGLTFModel::CreateNode(Integer AIndex, TGLTFNode* AParent, int ADepth)
{
    if (ADepth > MaxNodeDepth) Fail("node hierarchy nested deeper than " + std::to_string(MaxNodeDepth) + " levels");
    if (AIndex < 0 || AIndex >= FJSONNodes->Count())
        Fail("node index " + std::to_string(AIndex) + " out of range (" + std::to_string(FJSONNodes->Count()) +
            " nodes)");
    // A node is part of the tree once: a second parent or a cycle is refused.
    if (FNodes[size_t(AIndex)]) Fail("node " + std::to_string(AIndex) + " is reached twice in the node hierarchy");
    const TJSONObject& json = ObjectAt(*FJSONNodes, AIndex);
    std::string name;
    if (!StringMember(json, "name", name)) name = Id() + "_Node" + std::to_string(AIndex);
    int64_t mesh = -1, skin = -1, camera = -1;
    if (!IntMember(json, "mesh", mesh)) mesh = -1;
    if (!IntMember(json, "skin", skin)) skin = -1;
    if (!IntMember(json, "camera", camera)) camera = -1;
    std::unique_ptr<TGLTFTransformNode> node;
    if (mesh >= 0 || json.GetValue("mesh")) {
        if (skin >= 0) {
            auto n = std::make_unique<TGLTFSkinMeshNode>(AParent);
            n->FMeshIndex = ToInteger(mesh);
            n->FSkinIndex = ToInteger(skin);
            node = std::move(n);
        } else {
            auto n = std::make_unique<TGLTFMeshNode>(AParent);
            n->FMeshIndex = ToInteger(mesh);
            node = std::move(n);
        }
    } else if (camera >= 0) {
        auto n = std::make_unique<TGLTFCameraNode>(AParent);
        n->FCameraIndex = ToInteger(camera);
        node = std::move(n);
    } else {
        node = std::make_unique<TGLTFJointNode>(AParent);
    }
    node->FIndex = AIndex;
    node->FName = name;
    if (const TJSONArray* matrix = ArrayMember(json, "matrix")) {
        float m[16] = {};
        ReadNumbers(*matrix, m, 16);
        node->FMatrix = TMatrix3D::Create(std::span<const Single>(m, 16));
    } else {
        if (const TJSONArray* t = ArrayMember(json, "translation")) {
            float v[3] = {0, 0, 0};
            ReadNumbers(*t, v, 3);
            node->FTranslation = TPoint3D(v[0], v[1], v[2]);
            node->FIsSeparated = true;
        }
        if (const TJSONArray* r = ArrayMember(json, "rotation")) {
            float v[4] = {0, 0, 0, 0};
            ReadNumbers(*r, v, 4);
            node->FRotation = TQuaternion3D(TPoint3D(v[0], v[1], v[2]), v[3]);
            node->FIsSeparated = true;
        }
        if (const TJSONArray* s = ArrayMember(json, "scale")) {
            float v[3] = {0, 0, 0};
            ReadNumbers(*s, v, 3);
            node->FScale = TPoint3D(v[0], v[1], v[2]);
            node->FIsSeparated = true;
        }
    }
    TGLTFNode* raw = AParent->AddNode(std::move(node));
    FNodes[size_t(AIndex)] = raw;
    if (const TJSONArray* children = ArrayMember(json, "children"))
        for (int i = 0; i < children->Count(); ++i)
            if (const auto* c = As<TJSONNumber>(children->Items(i)))
                CreateNode(ToInteger(int64_t(c->AsDouble())), raw, ADepth + 1);
    return raw;
}

void TGLTFModel::ReadScene()
{
    int64_t sceneIndex = 0;
    if (!IntMember(*FJSON, "scene", sceneIndex)) sceneIndex = 0;
    const TJSONValue* scenesValue = FJSON->GetValue("scenes");
    if (!scenesValue || scenesValue->Kind() != TJSONKind::Array) Fail("scenes node not found");
    const auto& scenes = static_cast<const TJSONArray&>(*scenesValue);
    if (sceneIndex < 0 || sceneIndex >= scenes.Count())
        Fail("scene " + std::to_string(sceneIndex) + " not found (" + std::to_string(scenes.Count()) + " scenes)");
    const TJSONObject& scene = ObjectAt(scenes, int(sceneIndex));
    FScene.reset();
    FNodes.clear();
    FScene = std::make_unique<TGLTFSceneNode>(nullptr);
    FScene->FName = "Scene";
    const TJSONValue* nodesValue = FJSON->GetValue("nodes");
    if (!nodesValue || nodesValue->Kind() != TJSONKind::Array) Fail("nodes node not found");
    FJSONNodes = static_cast<const TJSONArray*>(nodesValue);
    FNodes.assign(size_t(FJSONNodes->Count()), nullptr);
    const TJSONValue* sceneNodes = scene.GetValue("nodes");
    if (!sceneNodes || sceneNodes->Kind() != TJSONKind::Array) Fail("scene nodes not found");
    for (const auto& entry : static_cast<const TJSONArray&>(*sceneNodes))
        if (const auto* n = As<TJSONNumber>(entry.get()))
            CreateNode(ToInteger(int64_t(n->AsDouble())), FScene.get(), 1);
    FScene->Traverse(TMatrix3D::Identity());
}

void TGLTFModel::ReadSkins()
{
    const TJSONArray* skins = ArrayMember(*FJSON, "skins");
    if (!skins) return;
    for (int i = 0; i < skins->Count(); ++i) {
        const TJSONObject& entry = ObjectAt(*skins, i);
        std::string name;
        if (!StringMember(entry, "name", name)) name = Id() + "_Skin" + std::to_string(i);
        auto armature = std::make_unique<TArmatureDef>(this);
        armature->SetId(Id() + "_Armature" + std::to_string(i));
        TArmatureDef* arm = AddArmature(std::move(armature));
        auto controller = std::make_unique<TControllerDef>(this);
        controller->SetId(arm->Id() + "_Controller" + std::to_string(i));
        TControllerDef* ctrl = AddController(std::move(controller));
        arm->AddController(ctrl);
        auto skin = std::make_unique<TGLTFSkin>(ctrl, this);
        skin->SetId(name);
        int64_t v = 0;
        if (IntMember(entry, "inverseBindMatrices", v)) {
            if (v < 0 || size_t(v) >= FAccessors.size())
                Fail("\"inverseBindMatrices\" accessor " + std::to_string(v) + " not found");
            skin->BindPoses() = FAccessors[size_t(v)]->AsMatrix3DArray();
        }
        if (const TJSONArray* joints = ArrayMember(entry, "joints"))
            for (const auto& j : *joints)
                skin->FJointIds.push_back(ToInteger(int64_t(fmx::JSONCast<TJSONNumber>(j.get()).AsDouble())));
        // A skin that names no skeleton root has none.
        skin->FSkeletonId = IntMember(entry, "skeleton", v) ? ToInteger(v) : -1;
        ctrl->SetSkin(std::move(skin));
    }
}

void TGLTFModel::BuildMeshes()
{
    if (FScene) FScene->ToMesh(*FCache, this);
}

void TGLTFModel::BuildJoints()
{
    if (!Armatures() || !FScene) return;
    for (const auto& armature : *Armatures()) {
        // Joint ids are unique within one armature.
        FJointIds.clear();
        for (auto it = FNextSuffix.begin(); it != FNextSuffix.end();)
            it = it->first.rfind("joint:", 0) == 0 ? FNextSuffix.erase(it) : std::next(it);
        TRestore<TArmatureDef> current(FCache->FCurrentArmature, armature.get());
        FScene->ToJoint(*FCache, nullptr, TMatrix3D::Identity());
    }
}

void TGLTFModel::LinkSkins()
{
    if (FScene) FScene->DoPostLinking(*FCache, this);
    if (!Controllers()) return;
    for (size_t i = 0; i < Controllers()->size(); ++i) {
        TControllerDef* ctrl = (*Controllers())[i].get();
        auto* skin = dynamic_cast<TGLTFSkin*>(ctrl->Skin());
        if (!skin) Fail("failed to post link joints to skin - controller skin not set");
        skin->LinkJoints(this);
    }
}

void TGLTFModel::ReadAnimations()
{
    const TJSONArray* animations = ArrayMember(*FJSON, "animations");
    if (!animations) return;
    for (int i = 0; i < animations->Count(); ++i) ReadAnimation(ObjectAt(*animations, i));
}

void TGLTFModel::ReadAnimation(const TJSONObject& AValue)
{
    const TJSONValue* channelsValue = AValue.GetValue("channels");
    if (!channelsValue || channelsValue->Kind() != TJSONKind::Array) Fail("missing channel list in animation");
    const TJSONValue* samplersValue = AValue.GetValue("samplers");
    if (!samplersValue || samplersValue->Kind() != TJSONKind::Array) Fail("missing sampler list in animation");
    const auto& channels = static_cast<const TJSONArray&>(*channelsValue);
    const auto& samplers = static_cast<const TJSONArray&>(*samplersValue);
    TAnimationDef* anim = AddAnimation(std::make_unique<TAnimationDef>(this));
    anim->SetId(Id() + "_anim" + std::to_string(Animations()->size()));
    std::vector<TAnimationStageDef*> stages(FNodes.size(), nullptr);
    std::vector<TNodeTracks> nodeTracks(FNodes.size());
    std::map<TAnimationStageDef*, TGLTFJointNode*> jointStages;

    for (int c = 0; c < channels.Count(); ++c) {
        const TJSONObject& channel = ObjectAt(channels, c);
        const TJSONObject* target = ObjectMember(channel, "target");
        if (!target) Fail("invalid channel target object");
        const TJSONValue* nodeValue = target->GetValue("node");
        if (!nodeValue) continue;
        int64_t nodeIndex = -1;
        if (!IntMember(*target, "node", nodeIndex) || nodeIndex < 0 || size_t(nodeIndex) >= FNodes.size())
            Fail("invalid node index for channel target");
        std::string path;
        if (!StringMember(*target, "path", path)) Fail("invalid channel target path");
        const std::string upper = Upper(path);
        std::string mapped;
        if (upper == "TRANSLATION")
            mapped = "Position.Point";
        else if (upper == "SCALE")
            mapped = "Scale.Point";
        else if (upper == "ROTATION")
            mapped = "Quaternion";
        else if (upper == "WEIGHTS") {
            TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::UnknownElement,
                "<WARNING> interpolation target path \"weights\" not supported in Vantrel3D - skipped channel", path);
            continue;
        } else {
            Fail("unknown interpolation target path \"" + path + "\"");
        }
        auto* jointNode = dynamic_cast<TGLTFJointNode*>(FNodes[size_t(nodeIndex)]);
        // A node no skin made a joint of places meshes as any other node does.
        if (jointNode && !jointNode->FJointDef) jointNode = nullptr;
        // Any other node moves the meshes it places (see below).
        auto* placing = jointNode ? nullptr : dynamic_cast<TGLTFTransformNode*>(FNodes[size_t(nodeIndex)]);
        if (!jointNode && !placing) {
            TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::UnknownElement,
                "<WARNING> invalid target node - only nodes of the scene are animated - skipped channel",
                "node " + std::to_string(nodeIndex));
            continue;
        }
        int64_t samplerIndex = 0;
        if (!IntMember(channel, "sampler", samplerIndex) || samplerIndex < 0 || samplerIndex >= samplers.Count())
            Fail("invalid channel sampler index");
        const TJSONObject& sampler = ObjectAt(samplers, int(samplerIndex));

        int64_t input = 0, output = 0;
        if (!IntMember(sampler, "input", input)) Fail("invalid sampler input index");
        if (input < 0 || size_t(input) >= FAccessors.size())
            Fail("\"input\" accessor " + std::to_string(input) + " not found");
        const TGLTFAccessor& in = *FAccessors[size_t(input)];
        if (in.Component != TGLTFComponentType::ctFloat) Fail("invalid \"input\" accessor type");
        std::vector<float> times = in.AsFloatArray();
        if (!IntMember(sampler, "output", output)) Fail("invalid sampler output index");
        if (output < 0 || size_t(output) >= FAccessors.size())
            Fail("\"output\" accessor " + std::to_string(output) + " not found");
        const TGLTFAccessor& out = *FAccessors[size_t(output)];
        if (out._Type != TGLTFDataType::dtVec3 && out._Type != TGLTFDataType::dtVec4)
            Fail("invalid \"output\" accessor type - invalid datatype");
        if (out.Component != TGLTFComponentType::ctFloat) Fail("unsupported sampler value component type");
        std::string interpolationText;
        StringMember(sampler, "interpolation", interpolationText);
        interpolationText = Upper(interpolationText);
        if (times.empty()) {
            TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::UnknownElement,
                "<WARNING> animation sampler without keys - skipped channel",
                "sampler " + std::to_string(samplerIndex));
            continue;
        }
        if ((out._Type == TGLTFDataType::dtVec3) != (mapped != "Quaternion"))
            Fail("invalid \"output\" accessor type - invalid datatype");
        TNodeTracks& tracks = nodeTracks[size_t(nodeIndex)];
        if (mapped == "Quaternion")
            tracks.Rotation = SampledKeys<TQuaternion3D>(times, out.AsQ3DFArray(), interpolationText);
        else
            (mapped == "Position.Point" ? tracks.Translation : tracks.Scale) =
                SampledKeys<TPoint3D>(times, out.AsVec3FArray(), interpolationText);
        if (!jointNode) continue;

        TAnimationStageDef*& stage = stages[size_t(nodeIndex)];
        if (!stage) {
            auto st = std::make_unique<TAnimationStageDef>(anim);
            st->SetId(anim->Id() + "_Stage" + std::to_string(nodeIndex));
            st->SetReference(jointNode->FJointDef);
            // The channels hold the node's whole local values, not changes to its rest pose.
            st->KeyUnifyFlags = TKeyUnifyFlags{TKeyUnifyFlag::AbsoluteKeyTransform};
            stage = anim->AddStage(std::move(st));
            jointStages[stage] = jointNode;
        }
        std::unique_ptr<TCustomInterpolatorDef> inter;
        if (mapped == "Quaternion") {
            auto q = std::make_unique<TQuaternion3DInterpolatorDef>(stage);
            AddTrackKeys(*q, tracks.Rotation);
            inter = std::move(q);
        } else {
            auto pt = std::make_unique<TPoint3DInterpolatorDef>(stage);
            AddTrackKeys(*pt, mapped == "Position.Point" ? tracks.Translation : tracks.Scale);
            inter = std::move(pt);
        }
        inter->Path = mapped;
        TCustomDef* added = stage->AddInterpolator(std::move(inter));
        added->SetId(stage->Id() + "_Inter" + std::to_string(stage->Interpolators().size()));
    }

    const auto restOf = [](const TGLTFTransformNode* ANode, TPoint3D& T, TQuaternion3D& R, TPoint3D& S) {
        T = ANode->FTranslation, S = ANode->FScale, R = ANode->FRotation;
        if (!ANode->FIsSeparated) {
            T = GetMatrixTranslation(ANode->FMatrix);
            S = GetMatrixScale(ANode->FMatrix);
            R = GetMatrixRotation(ANode->FMatrix);
        }
    };
    // A joint's property without a channel keeps the node's rest value while the others move.
    for (const auto& [stage, node] : jointStages) {
        TPoint3D t, sc;
        TQuaternion3D q;
        restOf(node, t, q, sc);
        const TNodeTracks& tracks = nodeTracks[size_t(node->Index())];
        const auto still = [&, stage = stage](auto AInter, const auto& AValue, const char* APath) {
            AInter->Path = APath;
            AInter->Duration = 0;
            AInter->AddKey(0, AValue, TInterpolationType::Linear);
            TCustomDef* added = stage->AddInterpolator(std::move(AInter));
            added->SetId(stage->Id() + "_Inter" + std::to_string(stage->Interpolators().size()));
        };
        if (tracks.Translation.Empty()) still(std::make_unique<TPoint3DInterpolatorDef>(stage), t, "Position.Point");
        if (tracks.Scale.Empty()) still(std::make_unique<TPoint3DInterpolatorDef>(stage), sc, "Scale.Point");
        if (tracks.Rotation.Empty()) still(std::make_unique<TQuaternion3DInterpolatorDef>(stage), q, "Quaternion");
    }

    // A mesh hangs under the nearest mesh above it (plain nodes between add no level): it moves
    // by the product of the local matrices from its node up to that mesh's node, each at its
    // channels' values. Every mesh below an animated node thus gets matrix keys of that
    // product at the key times of every channel on the way, with keys between where the way
    // turns further than a blend carries.
    for (TGLTFNode* n : FNodes) {
        auto* meshNode = dynamic_cast<TGLTFMeshNode*>(n);
        if (!meshNode || !meshNode->FMeshDef || dynamic_cast<TGLTFSkinMeshNode*>(meshNode)) continue;
        const TCustomDef* owner = meshNode->FMeshDef->GetOwner();
        std::vector<const TGLTFTransformNode*> way;
        bool animated = false;
        for (TGLTFNode* up = meshNode; up; up = up->Parent()) {
            auto* t = dynamic_cast<const TGLTFTransformNode*>(up);
            if (!t) break;
            if (up != meshNode)
                if (auto* m = dynamic_cast<const TGLTFMeshNode*>(up); m && m->FMeshDef && m->FMeshDef == owner) break;
            way.push_back(t);
            if (t->Index() >= 0 && size_t(t->Index()) < nodeTracks.size()) {
                const TNodeTracks& k = nodeTracks[size_t(t->Index())];
                animated = animated || !k.Translation.Empty() || !k.Rotation.Empty() || !k.Scale.Empty();
            }
        }
        if (!animated) continue;
        std::vector<float> seconds;
        const auto tracksOf = [&](const TGLTFTransformNode* ANode) -> const TNodeTracks* {
            return ANode->Index() >= 0 && size_t(ANode->Index()) < nodeTracks.size()
                ? &nodeTracks[size_t(ANode->Index())]
                : nullptr;
        };
        for (const TGLTFTransformNode* w : way)
            if (const TNodeTracks* k = tracksOf(w)) {
                seconds.insert(seconds.end(), k->Translation.Times.begin(), k->Translation.Times.end());
                seconds.insert(seconds.end(), k->Rotation.Times.begin(), k->Rotation.Times.end());
                seconds.insert(seconds.end(), k->Scale.Times.begin(), k->Scale.Times.end());
            }
        std::sort(seconds.begin(), seconds.end());
        seconds.erase(std::unique(seconds.begin(), seconds.end()), seconds.end());
        const auto localAt = [&](const TGLTFTransformNode* ANode, float ASeconds, TQuaternion3D* ARotation) {
            TPoint3D t, sc;
            TQuaternion3D q;
            restOf(ANode, t, q, sc);
            const TNodeTracks* k = tracksOf(ANode);
            const bool moved = k && (!k->Translation.Empty() || !k->Rotation.Empty() || !k->Scale.Empty());
            if (k && !k->Translation.Empty()) t = TrackValue(k->Translation, ASeconds);
            if (k && !k->Rotation.Empty()) q = TrackValue(k->Rotation, ASeconds);
            if (k && !k->Scale.Empty()) sc = TrackValue(k->Scale, ASeconds);
            if (ARotation) *ARotation = q;
            if (!moved) return ANode->GetTransformationMatrix();
            return TMatrix3D::CreateScaling(sc) * q.Normalize().ToMatrix3D() * TMatrix3D::CreateTranslation(t);
        };
        std::vector<double> turns(seconds.empty() ? 0 : seconds.size() - 1, 0.0);
        for (const TGLTFTransformNode* w : way) {
            const TNodeTracks* k = tracksOf(w);
            if (!k || k->Rotation.Empty()) continue;
            for (size_t i = 0; i + 1 < seconds.size(); ++i)
                turns[i] += TurnBetween(TrackValue(k->Rotation, seconds[i]), TrackValue(k->Rotation, seconds[i + 1]));
        }
        seconds = SubdivideTurningSpans(seconds, turns);
        const float duration = seconds.back();
        std::vector<float> keys;
        TMatrix3DArray values;
        for (float t : seconds) {
            TMatrix3D m = TMatrix3D::Identity();
            for (const TGLTFTransformNode* w : way) m = m * localAt(w, t, nullptr);
            keys.push_back(duration > 0 ? t / duration : 0);
            values.push_back(m);
        }
        // One key holds still over the whole clip.
        if (keys.size() == 1) {
            keys.push_back(1);
            values.push_back(values.back());
        }
        auto st = std::make_unique<TAnimationStageDef>(anim);
        st->SetId(anim->Id() + "_Stage" + std::to_string(meshNode->Index()));
        st->SetReference(meshNode->FMeshDef);
        st->KeyUnifyFlags = TKeyUnifyFlags{TKeyUnifyFlag::AbsoluteKeyTransform};
        TAnimationStageDef* stage = anim->AddStage(std::move(st));
        auto inter = std::make_unique<TTransformationInterpolatorDef>(stage);
        inter->AddKeys(keys, values, TAnimationKeyInterpolationDynArray(keys.size(), TInterpolationType::Linear));
        inter->Duration = duration;
        TCustomDef* added = stage->AddInterpolator(std::move(inter));
        added->SetId(stage->Id() + "_Inter1");
    }

    // A joint's key is its node's local matrix; a root joint's is taken into the model (the
    // armature sits at the model's origin), as its rest transform is.
    anim->UnifyInterpolators({}, [&](TAnimationStageDef* AStage, Single&, TMatrix3D& AMatrix, TInterpolationType&) {
        auto it = jointStages.find(AStage);
        if (it == jointStages.end()) return;
        auto* joint = dynamic_cast<TJointDef*>(AStage->Reference());
        if (joint && !joint->Parent() && it->second->Parent())
            AMatrix = AMatrix * it->second->Parent()->GetGlobalTransformation();
    });
}

} // namespace vantrel
