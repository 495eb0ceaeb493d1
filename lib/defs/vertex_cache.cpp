#include "lib/defs/vertex_cache.h"

#include "lib/defs/def_types.h"
#include "lib/defs/def_utils.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/texture_def.h"

#include "framework/core/file_names.h"
#include "framework/core/numbers.h"
#include "framework/core/sysutils.h"
#include "framework/json/json.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

namespace vantrel {

using fmx::TJSONArray;
using fmx::TJSONNumber;
using fmx::TJSONObject;
using fmx::TJSONValue;

namespace {

// The capacity a reader asks for is a hint that may come from a file's own counts; reserving
// beyond this would let a header claim gigabytes before a single value is read.
constexpr Cardinal MaxPresize = 1u << 16;

[[noreturn]] void RaiseRange(const char* AWhat, Int64 AIndex, size_t ACount)
{
    throw fmx::EArgumentOutOfRangeException(
        fmx::Format("invalid index for %s: %d (source holds %d)", {AWhat, AIndex, static_cast<Int64>(ACount)}));
}

template <class T> const T& At(const std::vector<T>& AList, Int64 AIndex, const char* AWhat)
{
    if (AIndex < 0 || static_cast<uint64_t>(AIndex) >= AList.size()) RaiseRange(AWhat, AIndex, AList.size());
    return AList[static_cast<size_t>(AIndex)];
}

void CheckTextureChannel(Integer AIndex)
{
    if (AIndex < 0 || AIndex >= MaxVertexTextureChannels)
        throw fmx::EArgumentOutOfRangeException(
            fmx::Format("invalid texture channel: %d (0 to %d)", {AIndex, MaxVertexTextureChannels - 1}));
}

void CheckColorChannel(Integer AIndex)
{
    if (AIndex < 0 || AIndex >= MaxVertexColorChannels)
        throw fmx::EArgumentOutOfRangeException(
            fmx::Format("invalid color channel: %d (0 to %d)", {AIndex, MaxVertexColorChannels - 1}));
}

[[noreturn, gnu::noinline, gnu::cold]] void RaiseChannelCounts(const TVertexID& AVertex)
{
    if (AVertex.Textures.Count < 0 || AVertex.Textures.Count > MaxVertexTextureChannels)
        throw fmx::EArgumentOutOfRangeException(fmx::Format(
            "invalid texture channel count: %d (0 to %d)", {AVertex.Textures.Count, MaxVertexTextureChannels}));
    throw fmx::EArgumentOutOfRangeException(
        fmx::Format("invalid color channel count: %d (0 to %d)", {AVertex.Colors.Count, MaxVertexColorChannels}));
}

// Checked for every corner: the test is inline, the message built only when it fails.
inline void CheckChannelCounts(const TVertexID& AVertex)
{
    if (AVertex.Textures.Count < 0 || AVertex.Textures.Count > MaxVertexTextureChannels || AVertex.Colors.Count < 0 ||
        AVertex.Colors.Count > MaxVertexColorChannels)
        RaiseChannelCounts(AVertex);
}

[[noreturn, gnu::noinline, gnu::cold]] void RaisePositionIndex(Integer AIndex, size_t APositions)
{
    throw fmx::Exception(
        fmx::Format("invalid index for vertex position coordinate: %d < %d", {AIndex, static_cast<Int64>(APositions)}));
}

void CheckValueCount(const TSingleArray& AValue, size_t ANeeded, const char* AWhat)
{
    if (AValue.size() < ANeeded)
        throw fmx::EArgumentOutOfRangeException(fmx::Format(
            "%s needs %d values, %d given", {AWhat, static_cast<Int64>(ANeeded), static_cast<Int64>(AValue.size())}));
}

TPoint3D PointOf(const TSingleArray& AValue, const char* AWhat)
{
    CheckValueCount(AValue, 3, AWhat);
    return TPoint3D(AValue[0], AValue[1], AValue[2]);
}

void FillPoints(TPoint3DArray& AList, const TSingleArray& ASource)
{
    AList.clear();
    const size_t n = ASource.size() / 3;
    AList.reserve(n);
    for (size_t k = 0; k < n; ++k) AList.emplace_back(ASource[3 * k], ASource[3 * k + 1], ASource[3 * k + 2]);
}

TPointF UV(Single AU, Single AV, bool AConvertToUV) { return TPointF(AU, AConvertToUV ? 1.0f - AV : AV); }

// The source indices a memo entry of the cache keeps against a corner's (the counts are at
// most 2 and 1 for a kept corner).
template <class TMemo> bool SameCorner(const TMemo& AMemo, const TVertexID& AVertex)
{
    bool same = AMemo.Position == AVertex.Position && AMemo.Normal == AVertex.Normal &&
        AMemo.Binormal == AVertex.Binormal && AMemo.Tangent == AVertex.Tangent &&
        AMemo.SmoothGroup == AVertex.SmoothGroup && AMemo.TextureCount == AVertex.Textures.Count &&
        AMemo.ColorCount == AVertex.Colors.Count;
    for (int i = 0; i < AVertex.Textures.Count && same; ++i)
        same = AMemo.Textures[static_cast<size_t>(i)] == AVertex.Textures.Indices[static_cast<size_t>(i)];
    return same && (AVertex.Colors.Count == 0 || AMemo.Color == AVertex.Colors.Indices[0]);
}

template <class TMemo> void Remember(TMemo& AMemo, const TVertexID& AVertex, Cardinal AIndex, uint32_t AGeneration)
{
    AMemo.Position = AVertex.Position;
    AMemo.Normal = AVertex.Normal;
    AMemo.Binormal = AVertex.Binormal;
    AMemo.Tangent = AVertex.Tangent;
    AMemo.SmoothGroup = AVertex.SmoothGroup;
    AMemo.TextureCount = AVertex.Textures.Count;
    AMemo.ColorCount = AVertex.Colors.Count;
    AMemo.Textures = {AVertex.Textures.Indices[0], AVertex.Textures.Indices[1]};
    AMemo.Color = AVertex.Colors.Indices[0];
    AMemo.Generation = AGeneration;
    AMemo.Vertex = AIndex;
}

// Entry AIndex of a source of three values per point read in place.
template <class TView> TPoint3D ViewPoint(const TView& AView, size_t AIndex)
{
    const Single* p = AView.Data + 3 * AIndex;
    return TPoint3D(p[0], p[1], p[2]);
}

// The fields that make a vertex's identity, as 32-bit words in the order of GetHash. DedupHash
// reads the same fields: a field added here goes there too.
// Inlined into each hash: a call per corner with a sink in memory cost more than the hashing.
template <class TSink> [[gnu::always_inline]] inline void PutVertexIdentity(TSink& ASink, const TVertexData& AVertex)
{
    auto put = [&ASink](Single AValue) { ASink.Put(std::bit_cast<uint32_t>(AValue)); };
    auto putVector = [&put](const TPoint3D& AValue) {
        put(AValue.X);
        put(AValue.Y);
        put(AValue.Z);
    };
    putVector(AVertex.Position);
    putVector(AVertex.Normal);
    putVector(AVertex.Binormal);
    putVector(AVertex.Tangent);
    for (size_t i = 0; i < std::min<size_t>(2, AVertex.TexCoords.size()); ++i) {
        put(AVertex.TexCoords[i].X);
        put(AVertex.TexCoords[i].Y);
    }
    for (size_t i = 0; i < std::min<size_t>(2, AVertex.Colors.size()); ++i) {
        const TAlphaColorF& c = AVertex.Colors[i];
        put(c.R);
        put(c.G);
        put(c.B);
        put(c.A);
    }
    ASink.Put(static_cast<uint32_t>(AVertex.SmoothGroup));
    ASink.Put(static_cast<uint32_t>(AVertex.Flags.Mask() & 0xFF)); // flag byte, three zero bytes
}

// Little-endian writer over the fixed hash buffer.
class THashBuffer
{
public:
    void Put(uint32_t AValue)
    {
        for (int i = 0; i < 4; ++i) FBytes[FPos++] = static_cast<Byte>(AValue >> (8 * i));
    }
    uint32_t Crc() const { return static_cast<uint32_t>(crc32(0, FBytes.data(), static_cast<uInt>(FBytes.size()))); }

private:
    std::array<Byte, 104> FBytes{};
    size_t FPos = 0;
};

// The de-duplication table's own hash, over the same fields as GetHash (the four vectors, the
// first two texture and colour channels, smoothing group and flags): vertices with equal bytes
// meet in one probe run, at a fraction of the cost of CRC-32 over the padded buffer. The fields
// are mixed 64 bits at a time; binormal and tangent only when a bit of them is set, as most
// vertices leave both zero (a different hash for different bytes is all the table needs).
class TDedupHash
{
public:
    void Put(uint64_t AValue)
    {
        FHash = (FHash ^ AValue) * 0x9E3779B97F4A7C15ull;
        FHash ^= FHash >> 29;
    }
    void PutWords(const void* AData, size_t ACount)
    {
        const auto* bytes = static_cast<const unsigned char*>(AData);
        for (size_t i = 0; i < ACount; ++i) {
            uint64_t w;
            std::memcpy(&w, bytes + 8 * i, 8);
            Put(w);
        }
    }
    // The same for a count known here: no loop per corner.
    template <size_t N> void PutWords(const void* AData)
    {
        const auto* bytes = static_cast<const unsigned char*>(AData);
        [&]<size_t... I>(std::index_sequence<I...>)
        {
            uint64_t w[N];
            std::memcpy(w, bytes, 8 * N);
            (Put(w[I]), ...);
        }
        (std::make_index_sequence<N>());
    }
    uint32_t Value() const { return static_cast<uint32_t>(FHash ^ (FHash >> 32)); }

private:
    uint64_t FHash = 0x243F6A8885A308D3ull;
};

inline uint64_t Word(const void* AData)
{
    uint64_t w;
    std::memcpy(&w, AData, sizeof w);
    return w;
}

// Two values as one of TDedupHash's words, the first in the low half (as they lie in memory).
inline uint64_t Pair(Single ALow, Single AHigh)
{
    return std::bit_cast<uint32_t>(ALow) | static_cast<uint64_t>(std::bit_cast<uint32_t>(AHigh)) << 32;
}

uint32_t DedupHash(const TVertexData& AVertex)
{
    static_assert(offsetof(TVertexData, Normal) == offsetof(TVertexData, Position) + 12 &&
        offsetof(TVertexData, Binormal) == offsetof(TVertexData, Position) + 24 &&
        offsetof(TVertexData, Tangent) == offsetof(TVertexData, Position) + 36);
    static_assert(sizeof(TPointF) == 8 && sizeof(TAlphaColorF) == 16);
    TDedupHash h;
    h.PutWords<3>(&AVertex.Position); // position and normal, 24 bytes
    const auto* frame = reinterpret_cast<const unsigned char*>(&AVertex.Binormal);
    if ((Word(frame) | Word(frame + 8) | Word(frame + 16)) != 0) h.PutWords<3>(frame);
    if (AVertex.TexCoords.size() >= 2)
        h.PutWords<2>(AVertex.TexCoords.data());
    else if (AVertex.TexCoords.size() == 1)
        h.PutWords<1>(AVertex.TexCoords.data());
    h.PutWords(AVertex.Colors.data(), 2 * std::min<size_t>(2, AVertex.Colors.size()));
    h.Put(static_cast<uint64_t>(static_cast<uint32_t>(AVertex.SmoothGroup)) |
        static_cast<uint64_t>(AVertex.Flags.Mask() & 0xFF) << 32);
    return h.Value();
}

// Equal bytes are one value before any tolerance: inf - inf is NaN and NaN compares false, so a
// difference test alone would keep two copies of a vertex with an infinite or NaN component.
bool SameBits(Single A, Single B) { return std::bit_cast<uint32_t>(A) == std::bit_cast<uint32_t>(B); }

// A loop of word compares, not memcmp: the counts are small and a library call per compare
// costs more. AWords 8-byte words from each.
inline bool SameWords(const void* A, const void* B, size_t AWords)
{
    const auto* a = static_cast<const unsigned char*>(A);
    const auto* b = static_cast<const unsigned char*>(B);
    for (size_t i = 0; i < AWords; ++i)
        if (Word(a + 8 * i) != Word(b + 8 * i)) return false;
    return true;
}

// Byte-equal in every field Equals compares: then Equals holds without a tolerance test, and a
// repeated corner (the common case) is settled by a few word compares.
[[gnu::always_inline]] inline bool SameBytes(const TVertexData& A, const TVertexData& B)
{
    static_assert(sizeof(TPointF) == 8 && sizeof(TAlphaColorF) == 16);
    // The four vectors lie in a row (see DedupHash): 48 bytes, six words.
    const auto* a = reinterpret_cast<const unsigned char*>(&A.Position);
    const auto* b = reinterpret_cast<const unsigned char*>(&B.Position);
    if (((Word(a) ^ Word(b)) | (Word(a + 8) ^ Word(b + 8)) | (Word(a + 16) ^ Word(b + 16)) |
            (Word(a + 24) ^ Word(b + 24)) | (Word(a + 32) ^ Word(b + 32)) | (Word(a + 40) ^ Word(b + 40))) != 0)
        return false;
    const size_t texCount = A.TexCoords.size(), colorCount = A.Colors.size();
    return A.SmoothGroup == B.SmoothGroup && A.Flags == B.Flags && texCount == B.TexCoords.size() &&
        colorCount == B.Colors.size() && SameWords(A.TexCoords.data(), B.TexCoords.data(), texCount) &&
        SameWords(A.Colors.data(), B.Colors.data(), 2 * colorCount);
}

bool Near(Single A, Single B, Single ATol) { return SameBits(A, B) || std::fabs(A - B) <= ATol; }

bool SameVector(const TPoint3D& A, const TPoint3D& B)
{
    constexpr Single Tol = 1e-4f;
    return Near(A.X, B.X, Tol) && Near(A.Y, B.Y, Tol) && Near(A.Z, B.Z, Tol);
}

bool SameSingle(Single A, Single B)
{
    if (SameBits(A, B)) return true;
    Single tol = std::max(std::fabs(A), std::fabs(B)) * 1.25e-6f;
    if (tol == 0) tol = 6.25e-37f;
    return std::fabs(A - B) <= tol;
}

bool SameColor(const TAlphaColorF& A, const TAlphaColorF& B)
{
    constexpr Single Tol = 1.5259e-5f;
    return Near(A.R, B.R, Tol) && Near(A.G, B.G, Tol) && Near(A.B, B.B, Tol) && Near(A.A, B.A, Tol);
}

const TJSONValue* RequiredValue(const TJSONObject* AValue, std::string_view AName, const char* AWhat)
{
    const TJSONValue* v = AValue ? AValue->GetValue(AName) : nullptr;
    if (!v) throw fmx::Exception(std::string("failed to load vertexdata from json - ") + AWhat + " not found");
    return v;
}

// Splits at characters 1..32 and hands every non-empty token with its decimal separator on.
template <class F> void ScanTokens(std::string_view AText, F&& AOnToken)
{
    char separator = fmx::TFormatSettings::Invariant().DecimalSeparator;
    std::string token;
    for (const char ch : AText) {
        const auto code = static_cast<unsigned char>(ch);
        if (code >= 1 && code <= 32) {
            if (!token.empty()) AOnToken(token, separator);
            token.clear();
            continue;
        }
        if (ch == '.' || ch == ',') separator = ch;
        token += ch;
    }
    if (!token.empty()) AOnToken(token, separator);
}

} // namespace

// ---------------------------------------------------------------- TVertexData

std::unique_ptr<TJSONObject> ToJSON(const TVertexData& AVertex)
{
    auto json = std::make_unique<TJSONObject>();
    json->AddPair("Position", Point3DToStr(AVertex.Position, ' '));
    json->AddPair("Normal", Point3DToStr(AVertex.Normal, ' '));
    json->AddPair("Binormal", Point3DToStr(AVertex.Binormal, ' '));
    json->AddPair("Tangent", Point3DToStr(AVertex.Tangent, ' '));
    if (!AVertex.TexCoords.empty()) {
        auto array = std::make_unique<TJSONArray>();
        for (const TPointF& t : AVertex.TexCoords) array->Add(PointFToStr(t, ' '));
        json->AddPair("TexCoords", std::move(array));
    }
    if (!AVertex.Colors.empty()) {
        auto array = std::make_unique<TJSONArray>();
        for (const TAlphaColorF& c : AVertex.Colors) array->Add(Float4ToStr(c.R, c.G, c.B, c.A, true, ' '));
        json->AddPair("Colors", std::move(array));
    }
    json->AddPair("SmoothGroup", AVertex.SmoothGroup);
    return json;
}

void FromJSON(TVertexData& AVertex, const TJSONObject* AValue)
{
    AVertex.Position = StrToPoint3D(RequiredValue(AValue, "Position", "position")->Value());
    AVertex.Normal = StrToPoint3D(RequiredValue(AValue, "Normal", "normal")->Value());
    AVertex.Binormal = StrToPoint3D(RequiredValue(AValue, "Binormal", "binormal")->Value());
    AVertex.Tangent = StrToPoint3D(RequiredValue(AValue, "Tangent", "tangent")->Value());

    if (const auto* array = dynamic_cast<const TJSONArray*>(AValue->GetValue("TexCoords"))) {
        AVertex.TexCoords.resize(static_cast<size_t>(array->Count()));
        for (int i = 0; i < array->Count(); ++i)
            AVertex.TexCoords[static_cast<size_t>(i)] = StrToPointF(array->Items(i)->Value());
    } else {
        AVertex.TexCoords.clear();
    }
    if (const auto* array = dynamic_cast<const TJSONArray*>(AValue->GetValue("Colors"))) {
        AVertex.Colors.resize(static_cast<size_t>(array->Count()));
        for (int i = 0; i < array->Count(); ++i) {
            const TFloat4 f = StrToFloat4(array->Items(i)->Value());
            AVertex.Colors[static_cast<size_t>(i)] = TAlphaColorF(f[0], f[1], f[2], f[3]);
        }
    } else {
        AVertex.Colors.clear();
    }

    const auto* group = dynamic_cast<const TJSONNumber*>(RequiredValue(AValue, "SmoothGroup", "smoothgroup"));
    if (!group) throw fmx::Exception("failed to load vertexdata from json - smoothgroup contains invalid value");
    try {
        AVertex.SmoothGroup = JSONNumberToInt(*group);
    } catch (const fmx::EConvertError&) {
        // A number outside the 32-bit range is as unusable as a text.
        throw fmx::Exception("failed to load vertexdata from json - smoothgroup contains invalid value");
    }
}

uint64_t GetHash(const TVertexData& AVertex)
{
    THashBuffer buffer;
    PutVertexIdentity(buffer, AVertex);
    return buffer.Crc();
}

bool Equals(const TVertexData& A, const TVertexData& B)
{
    if (!SameVector(A.Position, B.Position) || !SameVector(A.Normal, B.Normal) || !SameVector(A.Binormal, B.Binormal) ||
        !SameVector(A.Tangent, B.Tangent))
        return false;
    if (A.SmoothGroup != B.SmoothGroup || !(A.Flags == B.Flags)) return false;
    if (A.TexCoords.size() != B.TexCoords.size() || A.Colors.size() != B.Colors.size()) return false;
    for (size_t i = 0; i < A.TexCoords.size(); ++i)
        if (!SameSingle(A.TexCoords[i].X, B.TexCoords[i].X) || !SameSingle(A.TexCoords[i].Y, B.TexCoords[i].Y))
            return false;
    for (size_t i = 0; i < A.Colors.size(); ++i)
        if (!SameColor(A.Colors[i], B.Colors[i])) return false;
    return true;
}

// ---------------------------------------------------------------- TVertexID

uint64_t TVertexID::GetHash() const
{
    CheckChannelCounts(*this);
    // The decimal text is fed character by character as it is made. It holds only digits, '-'
    // and ';', so folding letters to lower case changes nothing and is left out.
    uint64_t h = 0;
    auto feed = [&h](Integer AValue) {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof(digits), AValue).ptr;
        for (const char* p = digits; p != end; ++p) {
            h ^= static_cast<unsigned char>(*p);
            // A 32-bit style rotation carried out on 64 bits; the stored hashes depend on it.
            h = (h >> 27) | (h << 5);
        }
        h ^= static_cast<unsigned char>(';');
        h = (h >> 27) | (h << 5);
    };
    for (Integer v : {Position, Normal, Binormal, Tangent, SmoothGroup}) feed(v);
    for (int i = 0; i < Textures.Count; ++i) feed(Textures.Indices[static_cast<size_t>(i)]);
    for (int i = 0; i < Colors.Count; ++i) feed(Colors.Indices[static_cast<size_t>(i)]);
    return h;
}

// ---------------------------------------------------------------- TVertexCache

TVertexCache::TVertexCache(Cardinal ADefaultCapacity) : FIndexMap(std::make_unique<TVertexIndexMap>())
{
    FPresize = std::min(ADefaultCapacity, MaxPresize);
}

TVertexCache::~TVertexCache() { FDestroyed = true; }

void TVertexCache::ResetAvailability()
{
    NormalsAvailable = false;
    TangentsAvailable = false;
    BinormalsAvailable = false;
    TexCoordsAvailable = false;
    TexCoordsST = false;
}

void TVertexCache::ClearBuffers()
{
    ForgetCorners();
    ResetAvailability();
    FSizedFromPositions = false;
    DropViews();
    FPositionSource.clear();
    FNormalSource.clear();
    FBinormalSource.clear();
    FTangentSource.clear();
    for (auto& list : FTextureSources) list.clear();
    for (auto& list : FColorSources) list.clear();
    ClearMaps();
}

void TVertexCache::ClearAll()
{
    ClearBuffers();
    FVertices.clear();
    FIndices.clear();
    FClearedCapacity = FVertices.capacity();
}

void TVertexCache::ClearMaps()
{
    ForgetCorners();
    FMemoLookUps = FMemoHits = 0;
    FMemoOff = false;
    FIndexMap->Clear();
    FVertexMap.clear();
    decltype(FVertexHashes)().swap(FVertexHashes); // assigning {} would keep the memory
    FVertexHashCount = 0;
}

void TVertexCache::ClearVirtualData()
{
    ClearMaps();
    ResetAvailability();
    FVertices.clear();
    FIndices.clear();
    FClearedCapacity = FVertices.capacity();
}

namespace {

// Emptied; freed when the storage is big enough to matter at a load's peak.
template <class TList> void ReleaseList(TList& AList)
{
    if (AList.capacity() * sizeof(typename TList::value_type) >= fmx::LargeBlockThreshold)
        TList().swap(AList);
    else
        AList.clear();
}

} // namespace

void TVertexCache::ReleaseLookUps()
{
    ForgetCorners();
    FVertexMap.clear();
    decltype(FVertexHashes)().swap(FVertexHashes);
    FVertexHashCount = 0;
}

void TVertexCache::ReleaseVertices()
{
    ReleaseLookUps();
    ReleaseList(FVertices);
    FClearedCapacity = FVertices.capacity();
}

void TVertexCache::ReleaseIndices()
{
    if (IndexKind == TCacheIndexKind::ikPointIndex)
        ReleaseList(FPointIndices);
    else
        ReleaseList(FIndices);
}

void TVertexCache::DoOnCreateSubMesh(TMeshDef*, TMeshDef*) { }

TMaterialDef* TVertexCache::DoOnCreateDefaultMaterial(TMeshDef*) { return nullptr; }

TMaterialRefDef* TVertexCache::DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial)
{
    return AMesh && AMaterial ? AMesh->Material() : nullptr;
}

// ---- sources

Integer TVertexCache::AddPositionSource(const TSingleArray& AValue)
{
    ForgetCorners();
    if (FViews) TakeOverViews();
    return AppendSource(FPositionSource, PointOf(AValue, "position"));
}
Integer TVertexCache::AddPositionSource(const TPoint3D& AValue)
{
    ForgetCorners();
    if (FViews) TakeOverViews();
    return AppendSource(FPositionSource, AValue);
}
Integer TVertexCache::AddNormalSource(const TSingleArray& AValue)
{
    ForgetCorners();
    if (FViews) TakeOverViews();
    return AppendSource(FNormalSource, PointOf(AValue, "normal"));
}
Integer TVertexCache::AddNormalSource(const TPoint3D& AValue)
{
    ForgetCorners();
    if (FViews) TakeOverViews();
    return AppendSource(FNormalSource, AValue);
}
Integer TVertexCache::AddBinormalSource(const TSingleArray& AValue)
{
    ForgetCorners();
    return AppendSource(FBinormalSource, PointOf(AValue, "binormal"));
}
Integer TVertexCache::AddBinormalSource(const TPoint3D& AValue)
{
    ForgetCorners();
    return AppendSource(FBinormalSource, AValue);
}
Integer TVertexCache::AddTangentSource(const TSingleArray& AValue)
{
    ForgetCorners();
    return AppendSource(FTangentSource, PointOf(AValue, "tangent"));
}
Integer TVertexCache::AddTangentSource(const TPoint3D& AValue)
{
    ForgetCorners();
    return AppendSource(FTangentSource, AValue);
}

Integer TVertexCache::AddTangentSource(const TVector3DArray& AValue)
{
    ForgetCorners();
    Integer last = -1;
    for (const TVector3D& v : AValue) last = AppendSource(FTangentSource, TPoint3D(v.X, v.Y, v.Z));
    return last;
}

Integer TVertexCache::AddTextureSource(Integer AIndex, const TSingleArray& AValue, bool AConvertToUV)
{
    ForgetCorners();
    CheckTextureChannel(AIndex);
    CheckValueCount(AValue, 2, "texture coordinate");
    return AddTextureSource(AIndex, TPointF(AValue[0], AValue[1]), AConvertToUV);
}

Integer TVertexCache::AddTextureSource(Integer AIndex, const TPointF& AValue, bool AConvertToUV)
{
    ForgetCorners();
    CheckTextureChannel(AIndex);
    if (FViews) TakeOverViews();
    return AppendSource(FTextureSources[static_cast<size_t>(AIndex)], UV(AValue.X, AValue.Y, AConvertToUV));
}

Integer TVertexCache::AddColorSource(Integer AIndex, const TSingleArray& AValue)
{
    ForgetCorners();
    CheckColorChannel(AIndex);
    CheckValueCount(AValue, 4, "color");
    return AddColorSource(AIndex, TAlphaColorF(AValue[0], AValue[1], AValue[2], AValue[3]));
}

Integer TVertexCache::AddColorSource(Integer AIndex, const TAlphaColorF& AValue)
{
    ForgetCorners();
    CheckColorChannel(AIndex);
    return AppendSource(FColorSources[static_cast<size_t>(AIndex)], AValue);
}

void TVertexCache::SetPositionSource(const TSingleArray& ASource)
{
    ForgetCorners();
    FPositionView = {};
    FillPoints(FPositionSource, ASource);
    FSizedFromPositions = false;
}
void TVertexCache::SetNormalSource(const TSingleArray& ASource)
{
    ForgetCorners();
    FNormalView = {};
    FillPoints(FNormalSource, ASource);
}
void TVertexCache::SetBiNormalSource(const TSingleArray& ASource)
{
    ForgetCorners();
    FillPoints(FBinormalSource, ASource);
}
void TVertexCache::SetTangentSource(const TSingleArray& ASource)
{
    ForgetCorners();
    FillPoints(FTangentSource, ASource);
}

void TVertexCache::SetNormalSource(const TSingleArray& ASource, const TMatrix3D& ATransform)
{
    ForgetCorners();
    FNormalView = {};
    FillPoints(FNormalSource, ASource);
    for (TPoint3D& n : FNormalSource) {
        n = n * ATransform;
        if (n.Length() > 0) n = n.Normalize();
    }
}

void TVertexCache::SetTextureSource(Integer AIndex, const TSingleArray& ASource, bool AConvertToUV, Integer AStride)
{
    ForgetCorners();
    CheckTextureChannel(AIndex);
    if (AStride < 2)
        throw fmx::EArgumentOutOfRangeException(
            fmx::Format("invalid texture coordinate stride: %d (at least 2)", {AStride}));
    FTextureViews[static_cast<size_t>(AIndex)] = {};
    TPointFArray& list = FTextureSources[static_cast<size_t>(AIndex)];
    list.clear();
    const size_t stride = static_cast<size_t>(AStride);
    const size_t n = ASource.size() / stride;
    list.reserve(n);
    for (size_t k = 0; k < n; ++k) list.push_back(UV(ASource[k * stride], ASource[k * stride + 1], AConvertToUV));
}

void TVertexCache::SetColorSource(Integer AIndex, const TSingleArray& ASource)
{
    ForgetCorners();
    CheckColorChannel(AIndex);
    TAlphaColorFArray& list = FColorSources[static_cast<size_t>(AIndex)];
    list.clear();
    const size_t n = ASource.size() / 4;
    list.reserve(n);
    for (size_t k = 0; k < n; ++k)
        list.emplace_back(ASource[4 * k], ASource[4 * k + 1], ASource[4 * k + 2], ASource[4 * k + 3]);
}

void TVertexCache::UsePositionSource(std::span<const Single> ASource)
{
    ForgetCorners();
    FPositionSource.clear();
    FPositionView = {ASource.data(), ASource.size() / 3, 3, false};
    FViews = true;
    FSizedFromPositions = false;
}

void TVertexCache::UseNormalSource(std::span<const Single> ASource)
{
    ForgetCorners();
    FNormalSource.clear();
    FNormalView = {ASource.data(), ASource.size() / 3, 3, false};
    FViews = true;
}

void TVertexCache::UseTextureSource(Integer AIndex, std::span<const Single> ASource, bool AConvertToUV, Integer AStride)
{
    ForgetCorners();
    CheckTextureChannel(AIndex);
    if (AStride < 2)
        throw fmx::EArgumentOutOfRangeException(
            fmx::Format("invalid texture coordinate stride: %d (at least 2)", {AStride}));
    FTextureSources[static_cast<size_t>(AIndex)].clear();
    const size_t stride = static_cast<size_t>(AStride);
    FTextureViews[static_cast<size_t>(AIndex)] = {ASource.data(), ASource.size() / stride, stride, AConvertToUV};
    FViews = true;
}

void TVertexCache::DropViews()
{
    FPositionView = {};
    FNormalView = {};
    FTextureViews.fill({});
    FViews = false;
}

void TVertexCache::TakeOverViews()
{
    const auto points = [](const TSourceView& AView, TPoint3DArray& AList) {
        if (!AView.Data) return;
        AList.clear();
        AList.reserve(AView.Count);
        for (size_t k = 0; k < AView.Count; ++k)
            AList.emplace_back(AView.Data[3 * k], AView.Data[3 * k + 1], AView.Data[3 * k + 2]);
    };
    points(FPositionView, FPositionSource);
    points(FNormalView, FNormalSource);
    for (size_t i = 0; i < FTextureViews.size(); ++i) {
        const TSourceView& view = FTextureViews[i];
        if (!view.Data) continue;
        TPointFArray& list = FTextureSources[i];
        list.clear();
        list.reserve(view.Count);
        for (size_t k = 0; k < view.Count; ++k)
            list.push_back(UV(view.Data[k * view.Stride], view.Data[k * view.Stride + 1], view.Flip));
    }
    DropViews();
}

TPointFArray* TVertexCache::GetTextureSourceArray(Integer AIndex)
{
    ForgetCorners();
    if (AIndex < 0 || AIndex >= MaxVertexTextureChannels) return nullptr;
    if (FViews) TakeOverViews();
    return &FTextureSources[static_cast<size_t>(AIndex)];
}

TAlphaColorFArray* TVertexCache::GetColorSourceArray(Integer AIndex)
{
    ForgetCorners();
    if (AIndex < 0 || AIndex >= MaxVertexColorChannels) return nullptr;
    return &FColorSources[static_cast<size_t>(AIndex)];
}

// ---- faces

TVertexData TVertexCache::GetVertex(const TVertexID& AVertex)
{
    TVertexData v = TVertexData::Create();
    FillVertex(AVertex, v);
    return v;
}

template <bool AViews, bool AHash> uint32_t TVertexCache::FillVertexFrom(const TVertexID& AVertex, TVertexData& AResult)
{
    const size_t positions = AViews ? PositionCount() : FPositionSource.size();
    if (AVertex.Position < 0 || static_cast<size_t>(AVertex.Position) >= positions)
        RaisePositionIndex(AVertex.Position, positions);
    CheckChannelCounts(AVertex);

    // The values are gathered in locals and hashed from there: a hash that read the stored
    // vertex back would wait on the stores of its fields.
    TVertexData& v = AResult;
    const TPoint3D position = AViews && FPositionView.Data
        ? ViewPoint(FPositionView, static_cast<size_t>(AVertex.Position))
        : FPositionSource[static_cast<size_t>(AVertex.Position)];
    TPoint3D normal(0, 0, 0), binormal(0, 0, 0), tangent(0, 0, 0);
    TVertexDataFlags flags;

    // Every entry is written once: the source's value, or the stand-in for a missing one.
    // A count, never negative. NOLINTNEXTLINE(bugprone-signed-char-misuse)
    const auto texCount = static_cast<size_t>(AVertex.Textures.Count);
    v.TexCoords.resize_for_overwrite(texCount);
    if (texCount == 0) flags.Include(TVertexDataFlag::CalcTexCoords);
    TPointF* tex = v.TexCoords.data();
    for (size_t i = 0; i < texCount; ++i) {
        const Integer idx = AVertex.Textures.Indices[i];
        if (const TSourceView& view = FTextureViews[i]; AViews && view.Data) {
            if (idx >= 0 && static_cast<size_t>(idx) < view.Count) {
                const Single* uv = view.Data + static_cast<size_t>(idx) * view.Stride;
                tex[i] = UV(uv[0], uv[1], view.Flip);
            } else {
                tex[i] = TPointF(0, 0);
            }
            continue;
        }
        const TPointFArray& channel = FTextureSources[i];
        tex[i] =
            idx >= 0 && static_cast<size_t>(idx) < channel.size() ? channel[static_cast<size_t>(idx)] : TPointF(0, 0);
    }

    const size_t normals = AViews && FNormalView.Data ? FNormalView.Count : FNormalSource.size();
    if (AVertex.Normal < 0 || static_cast<size_t>(AVertex.Normal) >= normals)
        flags.Include(TVertexDataFlag::CalcNormals);
    else
        normal = AViews && FNormalView.Data ? ViewPoint(FNormalView, static_cast<size_t>(AVertex.Normal))
                                            : FNormalSource[static_cast<size_t>(AVertex.Normal)];

    if (AVertex.Binormal >= 0 && !FBinormalSource.empty())
        binormal = At(FBinormalSource, AVertex.Binormal, "vertex binormal");

    if (AVertex.Tangent >= 0 && !FTangentSource.empty())
        tangent = At(FTangentSource, AVertex.Tangent, "vertex tangent");
    else
        flags.Include(TVertexDataFlag::CalcTangents);

    // A count, never negative. NOLINTNEXTLINE(bugprone-signed-char-misuse)
    const auto colorCount = static_cast<size_t>(AVertex.Colors.Count);
    v.Colors.resize_for_overwrite(colorCount);
    TAlphaColorF* colors = v.Colors.data();
    for (size_t i = 0; i < colorCount; ++i) {
        const Integer idx = AVertex.Colors.Indices[i];
        const TAlphaColorFArray& channel = FColorSources[i];
        colors[i] = idx >= 0 && static_cast<size_t>(idx) < channel.size() ? channel[static_cast<size_t>(idx)]
                                                                          : TAlphaColorF(0, 0, 0, 1);
    }

    v.Position = position;
    v.Normal = normal;
    v.Binormal = binormal;
    v.Tangent = tangent;
    v.SmoothGroup = AVertex.SmoothGroup;
    v.Flags = flags;
    if constexpr (!AHash) return 0;

    // DedupHash's words, in its order.
    TDedupHash h;
    h.Put(Pair(position.X, position.Y));
    h.Put(Pair(position.Z, normal.X));
    h.Put(Pair(normal.Y, normal.Z));
    const uint64_t frame[3] = {Pair(binormal.X, binormal.Y), Pair(binormal.Z, tangent.X), Pair(tangent.Y, tangent.Z)};
    if ((frame[0] | frame[1] | frame[2]) != 0) {
        h.Put(frame[0]);
        h.Put(frame[1]);
        h.Put(frame[2]);
    }
    // The texture coordinates and colours were stored whole: read back at their own size,
    // they come from the store at once.
    for (size_t i = 0; i < std::min<size_t>(2, texCount); ++i) h.Put(Pair(tex[i].X, tex[i].Y));
    for (size_t i = 0; i < std::min<size_t>(2, colorCount); ++i) {
        h.Put(Pair(colors[i].R, colors[i].G));
        h.Put(Pair(colors[i].B, colors[i].A));
    }
    h.Put(static_cast<uint64_t>(static_cast<uint32_t>(AVertex.SmoothGroup)) |
        static_cast<uint64_t>(flags.Mask() & 0xFF) << 32);
    return h.Value();
}

// Readers that fill the source lists take the code without a look at the views.
void TVertexCache::FillVertex(const TVertexID& AVertex, TVertexData& AResult)
{
    if (FViews)
        FillVertexFrom<true, false>(AVertex, AResult);
    else
        FillVertexFrom<false, false>(AVertex, AResult);
}

uint32_t TVertexCache::FillHashedVertex(const TVertexID& AVertex, TVertexData& AResult)
{
    return FViews ? FillVertexFrom<true, true>(AVertex, AResult) : FillVertexFrom<false, true>(AVertex, AResult);
}

bool TVertexCache::GetRunSources(TRunSources& ASources) const
{
    if (!FBinormalSource.empty() || !FTangentSource.empty()) return false;
    static_assert(sizeof(TPoint3D) == 3 * sizeof(Single) && sizeof(TPointF) == 2 * sizeof(Single));
    const auto points = [](const TSourceView& AView, const TPoint3DArray& AList) {
        return AView.Data ? AView : TSourceView{AList.empty() ? nullptr : &AList[0].X, AList.size(), 3, false};
    };
    ASources.Position = points(FPositionView, FPositionSource);
    ASources.Normal = points(FNormalView, FNormalSource);
    for (size_t i = 0; i < ASources.Textures.size(); ++i) {
        const TPointFArray& list = FTextureSources[i];
        ASources.Textures[i] = FTextureViews[i].Data
            ? FTextureViews[i]
            : TSourceView{list.empty() ? nullptr : &list[0].X, list.size(), 2, false};
    }
    return true;
}

[[gnu::always_inline]] inline uint32_t TVertexCache::FillRunVertex(
    const TRunSources& ASources, const TVertexID& AVertex, TVertexData& AResult) const
{
    // As FillVertexFrom: the same checks in the same order, the same values and flags. The
    // values are moved as the words the hash takes, not as floats.
    if (AVertex.Position < 0 || static_cast<size_t>(AVertex.Position) >= ASources.Position.Count)
        RaisePositionIndex(AVertex.Position, ASources.Position.Count);
    const Single* const position = ASources.Position.Data + 3 * static_cast<size_t>(AVertex.Position);
    const uint64_t positionXY = Word(position);
    const uint32_t positionZ = std::bit_cast<uint32_t>(position[2]);
    constexpr TVertexDataFlags Tangents{TVertexDataFlag::CalcTangents};
    TVertexDataFlags flags = Tangents;
    uint64_t normalXY = 0;
    uint32_t normalZ = 0;
    if (AVertex.Normal < 0 || static_cast<size_t>(AVertex.Normal) >= ASources.Normal.Count) {
        flags.Include(TVertexDataFlag::CalcNormals);
    } else {
        const Single* const normal = ASources.Normal.Data + 3 * static_cast<size_t>(AVertex.Normal);
        normalXY = Word(normal);
        normalZ = std::bit_cast<uint32_t>(normal[2]);
    }
    // A count, never negative. NOLINTNEXTLINE(bugprone-signed-char-misuse)
    const auto texCount = static_cast<size_t>(AVertex.Textures.Count);
    if (texCount == 0) flags.Include(TVertexDataFlag::CalcTexCoords);
    // Two named values rather than a loop over an array: the array would be kept in memory.
    const auto texture = [&](size_t AChannel) -> uint64_t {
        const Integer idx = AVertex.Textures.Indices[AChannel];
        const TSourceView& view = ASources.Textures[AChannel];
        if (idx < 0 || static_cast<size_t>(idx) >= view.Count) return 0;
        const Single* uv = view.Data + static_cast<size_t>(idx) * view.Stride;
        if (!view.Flip) return Word(uv);
        const TPointF t = UV(uv[0], uv[1], true);
        return Pair(t.X, t.Y);
    };
    const uint64_t tex0 = texCount > 0 ? texture(0) : 0;
    const uint64_t tex1 = texCount > 1 ? texture(1) : 0;

    TVertexData& v = AResult;
    static_assert(offsetof(TVertexData, Normal) == offsetof(TVertexData, Position) + 12 &&
        offsetof(TVertexData, Binormal) == offsetof(TVertexData, Position) + 24 &&
        offsetof(TVertexData, Tangent) == offsetof(TVertexData, Position) + 36);
    // Stored one word at a time: a block built on the stack and copied would be read back
    // before its parts have left the store queue.
    const uint64_t w0 = positionXY, w1 = positionZ | normalXY << 32, w2 = normalXY >> 32 | uint64_t{normalZ} << 32;
    auto* const vectors = reinterpret_cast<unsigned char*>(&v.Position);
    const uint64_t zero = 0;
    std::memcpy(vectors, &w0, 8);
    std::memcpy(vectors + 8, &w1, 8);
    std::memcpy(vectors + 16, &w2, 8);
    std::memcpy(vectors + 24, &zero, 8); // binormal and tangent
    std::memcpy(vectors + 32, &zero, 8);
    std::memcpy(vectors + 40, &zero, 8);
    v.TexCoords.resize_for_overwrite(texCount);
    // Both written whatever the count: the list holds room for two at least.
    static_assert(std::is_same_v<decltype(v.TexCoords), TSmallArray<TPointF, 2, uint16_t>>);
    std::memcpy(static_cast<void*>(v.TexCoords.data()), &tex0, sizeof tex0);
    std::memcpy(static_cast<void*>(v.TexCoords.data() + 1), &tex1, sizeof tex1);
    v.Colors.clear();
    v.SmoothGroup = AVertex.SmoothGroup;
    v.Flags = flags;

    TDedupHash h;
    h.Put(w0);
    h.Put(w1);
    h.Put(w2); // binormal and tangent zero: not hashed
    if (texCount > 0) h.Put(tex0);
    if (texCount > 1) h.Put(tex1);
    h.Put(static_cast<uint64_t>(static_cast<uint32_t>(AVertex.SmoothGroup)) |
        static_cast<uint64_t>(flags.Mask() & 0xFF) << 32);
    return h.Value();
}

uint32_t TVertexCache::FillRunOrHashedVertex(
    const TRunSources& ASources, const TVertexID& AVertex, TVertexData& AResult)
{
    return static_cast<uint8_t>(AVertex.Textures.Count) <= 2 && AVertex.Colors.Count == 0
        ? FillRunVertex(ASources, AVertex, AResult)
        : FillHashedVertex(AVertex, AResult);
}

void TVertexCache::GrowVertexHashes(size_t AVertices)
{
    // At most half full; a growing table doubles.
    const size_t target = std::max({AVertices, 2 * FVertexHashCount, size_t{32}});
    size_t size = 64;
    while (size < 2 * target) size *= 2;
    if (size <= FVertexHashes.size()) return;
    static_assert(EmptySlot == 0xFFFFFFFFu && std::is_trivially_copyable_v<THashSlot>);
    decltype(FVertexHashes) old;
    old.resize(size);
    std::memset(static_cast<void*>(old.data()), 0xFF, size * sizeof(THashSlot));
    old.swap(FVertexHashes);
    const size_t mask = FVertexHashes.size() - 1;
    // Reinserted in table order from a free slot on (no probe run crosses one): the entries of
    // one hash keep their relative order.
    size_t start = 0;
    while (start < old.size() && old[start].Vertex != EmptySlot) ++start;
    for (size_t k = 0; k < old.size(); ++k) {
        const THashSlot& slot = old[(start + k) & (old.size() - 1)];
        if (slot.Vertex == EmptySlot) continue;
        size_t i = slot.Hash & mask;
        while (FVertexHashes[i].Vertex != EmptySlot) i = (i + 1) & mask;
        FVertexHashes[i] = slot;
    }
}

void TVertexCache::SizeForFaces(const TVertexDataArray& AVertices, size_t ALookUps)
{
    // What the load is known to make: the room a reader reserved in the vertex list sizes the
    // table. The positions are no such count (a file may give one per corner, which merge into
    // far fewer vertices), but they bound the index map's keys, and room that the vertex list
    // does not fill costs no memory. Neither is a claim of a file's header: both are data in
    // memory already.
    size_t room = AVertices.capacity() - AVertices.size();
    size_t positions = 0;
    if (!FSizedFromPositions) {
        positions = PositionCount();
        FSizedFromPositions = positions > 0;
    }
    // The cache's own list emptied for the next mesh keeps the storage of the largest mesh so
    // far: unless the reader reserved anew, that room says nothing of this mesh, and a table
    // sized from it would be filled for every small mesh. The positions then start it (the
    // table grows when they undercount).
    if (&AVertices == &FVertices && AVertices.empty() && AVertices.capacity() == FClearedCapacity)
        room = std::min(room, positions);
    FExpectedVertices = std::max(room, positions);
    // A list the reader left without room: the capacity hint, but no more than the positions
    // (a few hundred of them want no table for tens of thousands; it grows when they undercount).
    size_t start = room;
    if (room == 0 && AVertices.capacity() == 0) start = positions > 0 ? std::min(FPresize, positions) : FPresize;
    // That is what the load may make, mostly well above what it does (corners that repeat a
    // vertex merge, six to one in a grid given per corner): a big table starts at a quarter of
    // it and doubles when that undercounts. It is filled whole when made, and a table for every
    // corner would be the biggest block of the load. A small one is made at once: growing it
    // step by step costs more than its room (a model of many small meshes makes one a mesh).
    constexpr size_t WholeTableVertices = size_t{1} << 16;
    GrowVertexHashes(std::max(start <= WholeTableVertices ? start : start / 4, ALookUps));
    if (RecordIndexMap && positions > 0 && FIndexMap->IsEmpty()) FIndexMap->ReserveKeys(positions);
}

void TVertexCache::MakeVertexRoom(TVertexDataArray& AVertices)
{
    if (AVertices.size() >= EmptySlot) throw fmx::ERangeError("vertex cache: too many vertices for 32-bit indices");
    if (AVertices.capacity() == 0) {
        // Room for the expected vertices at once: a list grown by doubling copies every
        // vertex again each time, and a big one is filled faster on huge pages.
        AVertices.reserve(std::max(FPresize, FExpectedVertices));
        const size_t bytes = AVertices.capacity() * sizeof(TVertexData);
        if (bytes >= fmx::LargeBlockThreshold) fmx::AdviseHugePages(AVertices.data(), bytes);
    }
}

[[gnu::always_inline]] inline Cardinal TVertexCache::Append(
    const TVertexData& AVertex, uint32_t AHash, size_t ASlot, TVertexDataArray& AVertices)
{
    // The list's first vertex and the index limit take a call of their own: the look-ups that
    // append keep fewer registers.
    if (AVertices.capacity() == 0 || AVertices.size() >= EmptySlot) [[unlikely]]
        MakeVertexRoom(AVertices);
    AVertices.push_back(AVertex);
    const auto index = static_cast<Cardinal>(AVertices.size() - 1);
    FVertexHashes[ASlot] = THashSlot{AHash, index};
    ++FVertexHashCount;
    return index;
}

[[gnu::always_inline]] inline Cardinal TVertexCache::Probe(
    const TVertexData& AVertex, uint32_t AHash, TVertexDataArray& AVertices)
{
    const size_t mask = FVertexHashes.size() - 1;
    for (size_t slot = AHash & mask;; slot = (slot + 1) & mask) {
        const THashSlot entry = FVertexHashes[slot];
        if (entry.Vertex == EmptySlot) return AddAt(AVertex, AHash, slot, AVertices);
        // As in LookUpOrAdd, an entry past the list matches nothing.
        if (entry.Hash == AHash && entry.Vertex < AVertices.size() &&
            (SameBytes(AVertex, AVertices[entry.Vertex]) || Equals(AVertex, AVertices[entry.Vertex])))
            return entry.Vertex;
    }
}

Cardinal TVertexCache::LookUpOrAdd(const TVertexData& AVertex, uint32_t AHash, TVertexDataArray& AVertices)
{
    const size_t mask = FVertexHashes.size() - 1;
    size_t slot = AHash & mask;
    for (; FVertexHashes[slot].Vertex != EmptySlot; slot = (slot + 1) & mask) {
        const THashSlot& entry = FVertexHashes[slot];
        // An entry past the list means the caller switched lists without ClearMaps; such an
        // entry cannot match anything in this list.
        if (entry.Hash == AHash && entry.Vertex < AVertices.size() &&
            (SameBytes(AVertex, AVertices[entry.Vertex]) || Equals(AVertex, AVertices[entry.Vertex])))
            return entry.Vertex;
    }
    return Append(AVertex, AHash, slot, AVertices);
}

Cardinal TVertexCache::AddAt(const TVertexData& AVertex, uint32_t AHash, size_t ASlot, TVertexDataArray& AVertices)
{
    return Append(AVertex, AHash, ASlot, AVertices);
}

void TVertexCache::AddSharedIndexVertices(std::span<const Cardinal> AIndices, size_t ATangents,
    const TVertexID& ATemplate, Cardinal* AVertexOf, size_t& ADone, TVertexDataArray& AVertices)
{
    // One loop here rather than a reader's loop calling in twice per corner: making a corner and
    // its look-up are inlined, and the corners' records stay in place between the two.
    ADone = 0;
    const size_t count = AIndices.size();
    if (count == 0) return;
    if (FVertexHashes.empty()) SizeForFaces(AVertices, count);
    // The room for all at once: a look-up finds the first equal vertex of its hash, and those
    // keep their order in a table of any size.
    EnsureVertexHashRoom(count);
    constexpr size_t Ahead = 7;
    constexpr size_t Depth = Ahead + 1;
    if (FAhead.size() < Depth) {
        FAhead.resize(Depth);
        FAheadHashes.resize(Depth);
    }
    TVertexData* const ahead = FAhead.data();
    uint32_t* const aheadHashes = FAheadHashes.data();
    const size_t mask = FVertexHashes.size() - 1;
    TVertexID id = ATemplate;
    TRunSources sources;
    // The channel counts are the template's for every corner.
    const bool run = GetRunSources(sources) && static_cast<uint8_t>(id.Textures.Count) <= 2 && id.Colors.Count == 0;
    size_t made = 0, next = 0;
    bool making = false;
    try {
        for (; next < count; ++next) {
            making = true;
            for (; made < count && made <= next + Ahead; ++made) {
                const auto v = static_cast<Integer>(AIndices[made]);
                id.Position = id.Normal = v;
                id.Tangent = static_cast<size_t>(v) < ATangents ? v : -1;
                id.Textures.Indices[0] = v;
                TVertexData& vertex = ahead[made % Depth];
                const uint32_t hash = run ? FillRunVertex(sources, id, vertex) : FillHashedVertex(id, vertex);
                aheadHashes[made % Depth] = hash;
                __builtin_prefetch(&FVertexHashes[hash & mask]);
            }
            making = false;
            // LookUpOrAdd, inline: most of these corners are new vertices.
            const TVertexData& vertex = ahead[next % Depth];
            const uint32_t hash = aheadHashes[next % Depth];
            size_t slot = hash & mask;
            for (; FVertexHashes[slot].Vertex != EmptySlot; slot = (slot + 1) & mask) {
                const THashSlot& entry = FVertexHashes[slot];
                if (entry.Hash == hash && entry.Vertex < AVertices.size() &&
                    (SameBytes(vertex, AVertices[entry.Vertex]) || Equals(vertex, AVertices[entry.Vertex])))
                    break;
            }
            AVertexOf[AIndices[next]] = FVertexHashes[slot].Vertex != EmptySlot ? FVertexHashes[slot].Vertex
                                                                                : Append(vertex, hash, slot, AVertices);
            ADone = next + 1;
        }
    } catch (...) {
        if (!making) throw;
        // The corners made before the bad one are added, as one at a time would have.
        for (; next < made; ++next) {
            AVertexOf[AIndices[next]] = LookUpOrAdd(ahead[next % Depth], aheadHashes[next % Depth], AVertices);
            ADone = next + 1;
        }
        throw;
    }
}

TVertexCache::TCornerMemo* TVertexCache::MemoSlot(const TVertexID& AVertex)
{
    if (FMemoOff || AVertex.Textures.Count < 0 || AVertex.Textures.Count > 2 || AVertex.Colors.Count < 0 ||
        AVertex.Colors.Count > 1)
        return nullptr;
    if (FMemo.empty()) FMemo.resize(std::clamp<size_t>(std::bit_ceil(size_t{FPresize}), 64, 1024), TCornerMemo{});
    const uint32_t h = (static_cast<uint32_t>(AVertex.Position) * 0x9E3779B1u) ^
        (static_cast<uint32_t>(AVertex.Normal) * 0x85EBCA77u) ^
        (static_cast<uint32_t>(AVertex.Textures.Indices[0]) * 0xC2B2AE3Du);
    return &FMemo[(h >> 16) & (FMemo.size() - 1)];
}

Cardinal TVertexCache::AddUniqueVertex(const TVertexData& AVertex, TVertexDataArray& AVertices)
{
    if (FVertexHashes.empty()) SizeForFaces(AVertices);
    EnsureVertexHashRoom(1);
    return LookUpOrAdd(AVertex, DedupHash(AVertex), AVertices);
}

Integer TVertexCache::AddTriangle(Integer AIndexOffset, const TTriangleID& ATriangle, TVertexDataArray& AVertices,
    TTriangleIndexArray& AIndices, TVertexOrder AVertexOrder)
{
    return AddCorners(AIndexOffset, ATriangle[0], ATriangle[1], ATriangle[2], AVertices, AIndices, AVertexOrder);
}

Integer TVertexCache::AddCorners(Integer AIndexOffset, const TVertexID& A, const TVertexID& B, const TVertexID& C,
    TVertexDataArray& AVertices, TTriangleIndexArray& AIndices, TVertexOrder AVertexOrder)
{
    // CW keeps the winding (b, c, a); CCW reverses it (a, c, b).
    const std::array<const TVertexID*, 3> corners = AVertexOrder == TVertexOrder::CW
        ? std::array<const TVertexID*, 3>{&B, &C, &A}
        : std::array<const TVertexID*, 3>{&A, &C, &B};
    if (FVertexHashes.empty()) SizeForFaces(AVertices);
    EnsureVertexHashRoom(3);
    TTriangleIndex triple{};
    if (FMemoOff) {
        // Corners that do not repeat: made, hashed and their table slots fetched together
        // (the probes are cache misses, and three at once cost about one).
        std::array<uint32_t, 3> hashes{};
        size_t made = 0;
        try {
            for (; made < 3; ++made) {
                hashes[made] = FillHashedVertex(*corners[made], FScratch[made]);
                __builtin_prefetch(&FVertexHashes[hashes[made] & (FVertexHashes.size() - 1)]);
            }
        } catch (...) {
            // As one corner at a time: the corners before the bad one are in the list.
            for (size_t k = 0; k < made; ++k) LookUpOrAdd(FScratch[k], hashes[k], AVertices);
            throw;
        }
        for (size_t k = 0; k < 3; ++k) triple[k] = LookUpOrAdd(FScratch[k], hashes[k], AVertices);
        return AddTriple(AIndexOffset, corners, triple, AIndices);
    }
    if (&AVertices != FMemoList || AVertices.size() != FMemoListSize) {
        ForgetCorners();
        FMemoList = &AVertices;
    }
    // Corners met before give their vertex again; the others are made and hashed first, and
    // their table slots fetched together: the probes are cache misses, and three at once cost
    // about one.
    std::array<TCornerMemo*, 3> memo{};
    std::array<bool, 3> known{};
    for (size_t k = 0; k < 3; ++k) {
        memo[k] = MemoSlot(*corners[k]);
        known[k] = memo[k] && memo[k]->Generation == FMemoGeneration && SameCorner(*memo[k], *corners[k]);
        if (known[k]) triple[k] = memo[k]->Vertex;
    }
    // The first few hundred corners tell whether corners repeat at all.
    if (FMemoLookUps < 384 && !FMemoOff) {
        FMemoLookUps += 3;
        FMemoHits += uint32_t(known[0]) + uint32_t(known[1]) + uint32_t(known[2]);
        FMemoOff = FMemoLookUps >= 384 && 8 * FMemoHits < FMemoLookUps;
    }
    std::array<uint32_t, 3> hashes{};
    size_t made = 0;
    try {
        for (; made < 3; ++made) {
            if (known[made]) continue;
            TVertexData& v = FScratch[made];
            hashes[made] = FillHashedVertex(*corners[made], v);
            __builtin_prefetch(&FVertexHashes[hashes[made] & (FVertexHashes.size() - 1)]);
        }
    } catch (...) {
        // As one corner at a time: the corners before the bad one are in the list.
        for (size_t k = 0; k < made; ++k)
            if (!known[k]) LookUpOrAdd(FScratch[k], hashes[k], AVertices);
        FMemoListSize = AVertices.size();
        throw;
    }
    for (size_t k = 0; k < 3; ++k) {
        if (known[k]) continue;
        triple[k] = LookUpOrAdd(FScratch[k], hashes[k], AVertices);
        if (memo[k]) Remember(*memo[k], *corners[k], triple[k], FMemoGeneration);
    }
    FMemoListSize = AVertices.size();
    return AddTriple(AIndexOffset, corners, triple, AIndices);
}

template <class TCorners> Integer TVertexCache::AddRun(Integer AIndexOffset, size_t ACount, TCorners&& ANextCorners,
    TVertexDataArray& AVertices, TTriangleIndexArray& AIndices, TVertexOrder AVertexOrder)
{
    Integer result = AIndexOffset;
    const size_t count = ACount;
    size_t next = 0; // the first triangle not added
    // While the memo is in use, one at a time: it looks at the corners as they are added.
    for (; next < count && !FMemoOff; ++next) {
        const std::array<const TVertexID*, 3> tri = ANextCorners();
        result = AddCorners(result, *tri[0], *tri[1], *tri[2], AVertices, AIndices, AVertexOrder);
    }
    if (next == count) return result;
    if (FVertexHashes.empty()) SizeForFaces(AVertices, 3 * (count - next));
    EnsureVertexHashRoom(3 * (count - next));

    // Triangle t's corners are made into ring slot t % Depth, Ahead triangles before it is looked up.
    constexpr size_t Ahead = 7;
    constexpr size_t Depth = Ahead + 1;
    if (FAhead.size() < 3 * Depth) {
        FAhead.resize(3 * Depth);
        FAheadHashes.resize(3 * Depth);
    }
    // The corners of the triangles in the ring, as they are emitted: each triangle is asked for
    // once, in turn, so that a caller can walk its faces without a list of them.
    std::array<std::array<const TVertexID*, 3>, Depth> ring;
    const auto takeCorners = [&](size_t t) -> const std::array<const TVertexID*, 3>& {
        const std::array<const TVertexID*, 3> tri = ANextCorners();
        // CW keeps the winding (b, c, a); CCW reverses it (a, c, b).
        return ring[t % Depth] = AVertexOrder == TVertexOrder::CW
            ? std::array<const TVertexID*, 3>{tri[1], tri[2], tri[0]}
            : std::array<const TVertexID*, 3>{tri[0], tri[2], tri[1]};
    };
    const size_t mask = FVertexHashes.size() - 1;
    const THashSlot* const table = FVertexHashes.data(); // the room is made: it stays
    TVertexData* const ahead = FAhead.data();
    uint32_t* const aheadHashes = FAheadHashes.data();
    TRunSources sources;
    const bool runSources = GetRunSources(sources);
    size_t made = next; // triangles whose corners are made
    size_t corner = 0;  // corners of triangle `made` made, while it is being made
    bool making = false;
    const auto lookUp = [&](size_t t) __attribute__((always_inline))
    {
        const size_t at = 3 * (t % Depth);
        TTriangleIndex triple;
        for (size_t k = 0; k < 3; ++k) triple[k] = Probe(ahead[at + k], aheadHashes[at + k], AVertices);
        result = AddTriple(result, ring[t % Depth], triple, AIndices);
    };
    try {
        for (; next < count; ++next) {
            making = true;
            for (; made < count && made <= next + Ahead; ++made) {
                const auto& corners = takeCorners(made);
                const size_t at = 3 * (made % Depth);
                for (corner = 0; corner < 3; ++corner) {
                    const TVertexID& id = *corners[corner];
                    TVertexData& v = ahead[at + corner];
                    const uint32_t hash =
                        runSources && static_cast<uint8_t>(id.Textures.Count) <= 2 && id.Colors.Count == 0
                        ? FillRunVertex(sources, id, v)
                        : FillHashedVertex(id, v);
                    aheadHashes[at + corner] = hash;
                    __builtin_prefetch(&table[hash & mask]);
                }
            }
            making = false;
            lookUp(next);
        }
    } catch (...) {
        if (!making) throw;
        // As one triangle at a time: the triangles before the bad corner's are added, and the
        // corners of its own before it are in the list.
        for (; next < made; ++next) lookUp(next);
        const size_t at = 3 * (made % Depth);
        for (size_t k = 0; k < corner; ++k) Probe(ahead[at + k], aheadHashes[at + k], AVertices);
        throw;
    }
    return result;
}

Integer TVertexCache::AddTriangles(Integer AIndexOffset, std::span<const TTriangleID> ATriangles,
    TVertexDataArray& AVertices, TTriangleIndexArray& AIndices, TVertexOrder AVertexOrder)
{
    const TTriangleID* tri = ATriangles.data();
    return AddRun(
        AIndexOffset, ATriangles.size(),
        [&tri] {
            const TTriangleID& t = *tri++;
            return std::array<const TVertexID*, 3>{&t[0], &t[1], &t[2]};
        },
        AVertices, AIndices, AVertexOrder);
}

Integer TVertexCache::AddPolygons(Integer AIndexOffset, std::span<const TVertexID> ACorners,
    std::span<const Cardinal> ASizes, TVertexDataArray& AVertices, TTriangleIndexArray& AIndices,
    TVertexOrder AVertexOrder)
{
    // The fan triangles (c0, ck, ck+1) of every polygon, counted (and the sizes checked) first,
    // then walked in place.
    size_t triangles = 0, first = 0;
    for (const Cardinal size : ASizes) {
        if (size > ACorners.size() - first)
            throw fmx::EArgumentOutOfRangeException(fmx::Format("polygon corners: %d past the %d given",
                {static_cast<Int64>(first) + size, static_cast<Int64>(ACorners.size())}));
        if (size >= 3) triangles += size - 2;
        first += size;
    }
    const TVertexID* polygon = ACorners.data(); // the first corner of the polygon being walked
    const Cardinal* size = ASizes.data();       // its corner count
    size_t k = 1;                               // its next triangle is (c0, ck, ck+1)
    return AddRun(
        AIndexOffset, triangles,
        [&]() -> std::array<const TVertexID*, 3> {
            // Asked for no more triangles than counted: a polygon with one left is ahead.
            while (k + 1 >= *size) {
                polygon += *size++;
                k = 1;
            }
            ++k;
            return {polygon, polygon + k - 1, polygon + k};
        },
        AVertices, AIndices, AVertexOrder);
}

Integer TVertexCache::AddTriple(Integer AIndexOffset, const std::array<const TVertexID*, 3>& ACorners,
    const TTriangleIndex& ATriple, TTriangleIndexArray& AIndices)
{
    ReserveOnFirstUse(AIndices);
    AIndices.push_back(ATriple);
    if (RecordIndexMap)
        for (size_t k = 0; k < 3; ++k) FIndexMap->AddIndex(static_cast<Cardinal>(ACorners[k]->Position), ATriple[k]);
    return AIndexOffset + 3;
}

Integer TVertexCache::AddPolygon(Integer AIndexOffset, const TPolygonID& APolygon, TVertexDataArray& AVertices,
    TTriangleIndexArray& AIndices, TVertexOrder AVertexOrder)
{
    Integer result = AIndexOffset;
    // The fan triangles (c0, ck, ck+1), taken from the polygon in place.
    for (size_t k = 1; k + 1 < APolygon.size(); ++k)
        result = AddCorners(result, APolygon[0], APolygon[k], APolygon[k + 1], AVertices, AIndices, AVertexOrder);
    return result;
}

Integer TVertexCache::AddPoints(Integer AIndexOffset, TVertexDataArray& AVertices, TCardinalList& AIndices)
{
    if (FViews) TakeOverViews();
    TVertexData v = TVertexData::Create();
    v.TexCoords.resize(1);
    v.Colors.resize(1);
    Integer last = 0;
    for (Int64 s = AIndexOffset; s < static_cast<Int64>(FPositionSource.size()); ++s) {
        v.Position = At(FPositionSource, s, "point position");
        v.Normal = At(FNormalSource, s, "point normal");
        v.TexCoords[0] = At(FTextureSources[0], s, "point texture coordinate");
        v.Colors[0] = At(FColorSources[0], s, "point color");
        if (AVertices.size() >= std::numeric_limits<Cardinal>::max())
            throw fmx::ERangeError("vertex cache: too many vertices for 32-bit indices");
        AVertices.push_back(v);
        const auto index = static_cast<Cardinal>(AVertices.size() - 1);
        AIndices.push_back(index);
        last = static_cast<Integer>(index);
    }
    return last;
}

// ---------------------------------------------------------------- text scanners

TSingleArray ParseFloatArray(std::string_view AText, Integer ACapacityStep)
{
    TSingleArray result;
    result.reserve(static_cast<size_t>(std::max<Integer>(ACapacityStep, 0)));
    ScanTokens(AText,
        [&](const std::string& token, char separator) { result.push_back(fmx::ParseFloatToken(token, separator)); });
    result.shrink_to_fit();
    return result;
}

std::vector<std::string> ParseStringArray(std::string_view AText, Integer ACapacityStep)
{
    std::vector<std::string> result;
    result.reserve(static_cast<size_t>(std::max<Integer>(ACapacityStep, 0)));
    ScanTokens(AText, [&](const std::string& token, char) { result.push_back(token); });
    result.shrink_to_fit();
    return result;
}

TIntegerArray ParseIntArray(std::string_view AText, Integer ACapacityStep)
{
    TIntegerArray result;
    result.reserve(static_cast<size_t>(std::max<Integer>(ACapacityStep, 0)));
    ScanTokens(AText, [&](const std::string& token, char) {
        if (token.find_first_of(".,") != std::string::npos)
            throw fmx::Exception(fmx::Format(
                "unexpected value in integer array string - \"%s\" in \"%s\" found", {token, std::string(AText)}));
        result.push_back(fmx::StrToInt(token));
    });
    result.shrink_to_fit();
    return result;
}

} // namespace vantrel
