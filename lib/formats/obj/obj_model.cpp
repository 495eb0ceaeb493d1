#include "lib/formats/obj/obj_model.h"

#include "framework/core/checked_reader.h"
#include "framework/core/classes.h"
#include "framework/core/cpu_features.h"
#include "framework/core/file_names.h"
#include "framework/core/log.h"
#include "framework/core/numbers.h"
#include "framework/core/short_decimal.h"
#include "framework/core/streams.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/loader.h"
#include "lib/defs/material_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/formats/reader_front_end.h"
#include "lib/formats/stream_lines.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unordered_map>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define OBJ_STREAMED_VERTICES 1
#endif

namespace vantrel {

namespace fs = std::filesystem;

namespace {

using fmx::LowerAscii;
using fmx::SameText;

bool StartsWithLower(std::string_view lowered, std::string_view prefix)
{
    return lowered.substr(0, prefix.size()) == prefix;
}

// The folder of a file path with a trailing "/", empty for a bare name.
std::string FolderOf(const std::string& APath)
{
    std::string p = APath;
    for (char& c : p)
        if (c == '\\') c = '/';
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

enum TStatement : int {
    stNone = 0,
    stObject = 1,
    stVertex = 2,
    stTexCoord = 3,
    stNormal = 4,
    stGroup = 5,
    stSmooth = 6,
    stMergeGroup = 7,
    stMtlLib = 8,
    stUseMtl = 9,
    stMapLib = 10,
    stUseMap = 11,
    stPoint = 12,
    stLine = 13,
    stFace = 14
};

// Codes of the table of OBJ statements; statements the reader refuses have codes 15 to 36.
int ClassifyStatement(std::string_view ALine)
{
    if (ALine.empty()) return 0;
    char head[12];
    const size_t n = std::min(ALine.size(), sizeof head);
    for (size_t i = 0; i < n; ++i) head[i] = LowerAscii(ALine[i]);
    const std::string_view l(head, n);
    const char second = n > 1 ? l[1] : 0;
    const bool blank2 = second == ' ' || second == '\t';
    auto is = [&](std::string_view p) { return StartsWithLower(l, p); };
    switch (l[0]) {
    case 'b': return is("bmat ") ? 34 : is("bevel") ? 24 : 0;
    case 'c':
        return is("cstype ")  ? 32
            : is("curv ")     ? 15
            : is("curv2 ")    ? 16
            : is("c_interp ") ? 25
            : is("con")       ? 36
            : is("ctech")     ? 30
                              : 0;
    case 'd': return is("deg ") ? 33 : is("d_interp") ? 26 : 0;
    case 'e': return is("end") ? 19 : 0;
    case 'f': return blank2 ? stFace : 0;
    case 'g': return blank2 || n == 1 ? stGroup : 0;
    case 'h': return is("hole ") ? 21 : 0;
    case 'l': return blank2 ? stLine : is("lod") ? 27 : 0;
    case 'm':
        return is("mtllib ") || is("mtllib\t") ? stMtlLib : is("maplib ") ? stMapLib : is("mg ") ? stMergeGroup : 0;
    case 'o': return blank2 ? stObject : 0;
    case 'p': return blank2 ? stPoint : is("parm ") ? 18 : 0;
    case 's':
        return blank2          ? stSmooth
            : is("shadow_obj") ? 28
            : is("step ")      ? 35
            : is("stech")      ? 31
            : is("surf ")      ? 17
            : is("scrv ")      ? 22
            : is("sp ")        ? 23
                               : 0;
    case 't': return is("trim ") ? 20 : is("trace_obj") ? 29 : 0;
    case 'u': return is("usemtl ") || is("usemtl\t") ? stUseMtl : is("usemap ") ? stUseMap : 0;
    case 'v': return blank2 ? stVertex : second == 'n' ? stNormal : second == 't' ? stTexCoord : 0;
    default: return 0;
    }
}

const char* RefusedStatement(int ACode)
{
    switch (ACode) {
    case 7: return "merging groups (mg) not supported";
    case 15: return "curves (curv) not supported";
    case 16: return "2D curves (curv2) not supported";
    case 17: return "surfaces (surf) not supported";
    case 18: return "curves or surfaces (parm) not supported";
    case 19: return "statement end (end) not supported";
    case 20: return "trimming not supported";
    case 21: return "holes (hole) not supported";
    case 22: return "special curves (scrv) not supported";
    case 23: return "special points (sp) not supported";
    case 24: return "bevel interpolation (bevel) not supported";
    case 25: return "color interpolation (c_interp) not supported";
    case 26: return "dissolve interpolation (d_interp) not supported";
    case 27: return "level of detail (lo) not supported";
    case 28: return "step shadow casting (shadow_obj) not supported";
    case 29: return "ray tracing (trace_obj) not supported";
    case 30: return "curve approximation technique (ctech) not supported";
    case 31: return "surface approximation technique (stech) not supported";
    case 32: return "cubic bezier surfaces (cstype) not supported";
    case 33: return "curves or surfaces (deg) not supported";
    case 34: return "basis matrix for curves or surfaces (bmat) not supported";
    case 35: return "step size (step) not supported";
    case 36: return "Connect (con) not supported";
    default: return nullptr;
    }
}

// The blanks a statement may start with (a CR ends the line).
bool IsLeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// What a byte is to the readers of face and vertex lines: one load instead of a chain of
// comparisons per byte. A blank is what fmx::IsBlank takes, a line's end aside.
enum TByteClass : uint8_t { bcOther, bcBlank, bcLineEnd };
constexpr auto ByteClasses = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 1; c <= 32; ++c) t[size_t(c)] = bcBlank;
    t['\n'] = t['\r'] = bcLineEnd;
    return t;
}();
[[gnu::always_inline]] inline uint8_t ClassOf(char c) { return ByteClasses[uint8_t(c)]; }
bool IsLineEnd(char c) { return ClassOf(c) == bcLineEnd; }
// A blank between the words of a line.
bool IsInlineBlank(char c) { return ClassOf(c) == bcBlank; }

// The end of the line at p: its LF or CR, or e.
const char* LineEnd(const char* p, const char* e)
{
    const void* lf = std::memchr(p, '\n', size_t(e - p));
    const char* end = lf ? static_cast<const char*>(lf) : e;
    const void* cr = std::memchr(p, '\r', size_t(end - p));
    return cr ? static_cast<const char*>(cr) : end;
}

// Up to N numbers of a vertex statement at p, as ReadNumbers gives them: the line's end, or
// null where a word is not a short decimal (ReadNumbers decides). The cursor goes in and out by
// value and the count is fixed, so the numbers stay in registers.
template <size_t N>
[[gnu::always_inline]] inline const char* ReadPlainNumbers(const char* p, const char* e, float (&AOut)[N])
{
#pragma GCC unroll 4
    for (size_t n = 0; n < N; ++n) {
        while (p < e && IsInlineBlank(*p)) ++p;
        if (p == e || IsLineEnd(*p)) return p;
        p = fmx::ParseShortFloat(p, e, AOut[n]);
        if (!p || (p < e && ClassOf(*p) == bcOther)) return nullptr;
    }
    // Words past the last number are not read.
    while (p < e && !IsLineEnd(*p)) ++p;
    return p;
}

#ifdef FMX_SHORT_DECIMAL_VECTOR
const bool kOBJHasAvx2 = fmx::CpuHasAvx2();

// ReadPlainNumbers with each number read from a window of bytes at once: out of line, as only a
// function compiled for AVX2 may hold the window scan.
template <size_t N> [[gnu::target("avx2"), gnu::noinline]] const char* ReadPlainNumbersVector(
    const char* p, const char* e, float (&AOut)[N])
{
#pragma GCC unroll 4
    for (size_t n = 0; n < N; ++n) {
        while (p < e && IsInlineBlank(*p)) ++p;
        if (p == e || IsLineEnd(*p)) return p;
        p = fmx::ParseShortFloatVector(p, e, AOut[n]);
        if (!p) return nullptr;
        // The byte after the number ends the line, or is a blank passed at once.
        if (p < e) {
            const uint8_t after = ClassOf(*p);
            if (after == bcOther) return nullptr;
            if (after == bcLineEnd) return p;
            ++p;
        }
    }
    while (p < e && !IsLineEnd(*p)) ++p;
    return p;
}
#endif

// The numbers of a vertex statement, through the window scan where the processor has it.
template <size_t N>
[[gnu::always_inline]] inline const char* ReadVertexNumbers(const char* p, const char* e, float (&AOut)[N])
{
#ifdef FMX_SHORT_DECIMAL_VECTOR
    if (kOBJHasAvx2) return ReadPlainNumbersVector(p, e, AOut);
#endif
    return ReadPlainNumbers(p, e, AOut);
}

// Up to AMax numbers of a text. Invariant numbers first; a line that holds anything else is
// read by the shared float-list rules (decimal commas, non-numbers as 0).
size_t ReadNumbers(std::string_view AText, float* AOut, size_t AMax)
{
    size_t n = 0;
    const char* p = AText.data();
    const char* const e = p + AText.size();
    while (n < AMax) {
        // The words as fmx::NextWord cuts them, without a call per word.
        while (p < e && fmx::IsBlank(*p)) ++p;
        if (p == e) break;
        const char* const word = p;
        while (p < e && !fmx::IsBlank(*p)) ++p;
        if (!fmx::ParseFloatWord(std::string_view(word, size_t(p - word)), AOut[n])) {
            const TSingleArray all = ParseFloatArray(AText, 32);
            n = std::min(all.size(), AMax);
            for (size_t i = 0; i < n; ++i) AOut[i] = all[i];
            return n;
        }
        ++n;
    }
    return n;
}

// Map keywords: channel and the material kind they call for.
struct TTextureMappingType {
    const char* N;
    TColorChannelDef CD;
    TMaterialDefKind MK;
};
const TTextureMappingType TextureMappings[] = {
    {"map_Kd", TColorChannelDef::Diffuse, TMaterialDefKind::mkDefault},
    {"map_Ka", TColorChannelDef::Ambient, TMaterialDefKind::mkDefault},
    {"map_Ks", TColorChannelDef::Specular, TMaterialDefKind::mkDefault},
    {"map_Ke", TColorChannelDef::Emissive, TMaterialDefKind::mkDefault},
    {"map_Ns", TColorChannelDef::Specular, TMaterialDefKind::mkDefault},
    {"map_d", TColorChannelDef::Opacity, TMaterialDefKind::mkDefault},
    {"map_Bump", TColorChannelDef::Normal, TMaterialDefKind::mkNormalMap},
    {"bump", TColorChannelDef::Normal, TMaterialDefKind::mkBumpMap},
    {"disp", TColorChannelDef::Displacement, TMaterialDefKind::mkDefault},
    {"refl", TColorChannelDef::Reflection, TMaterialDefKind::mkDefault},
    {"map_Pm", TColorChannelDef::Metalness, TMaterialDefKind::mkPBR},
    {"map_Pr", TColorChannelDef::Roughness, TMaterialDefKind::mkPBR},
};

struct TMapOption {
    const char* Word;
    int Args;
};
const TMapOption MapOptions[] = {{"-blendu", 1}, {"-blendv", 1}, {"-clamp", 1}, {"-imfchan", 1}, {"-mm", 2}, {"-o", 3},
    {"-s", 3}, {"-t", 3}, {"-texres", 1}, {"-bm", 1}};

} // namespace

std::string SanitizeName(std::string_view AName)
{
    std::string r(AName);
    for (char& c : r)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) c = '_';
    return r;
}

// ---------------------------------------------------------------------------------- arena

TOBJArena::TOBJArena(uint64_t AExpected) : FNextBlock(size_t(std::clamp<uint64_t>(AExpected, MinBlock, MaxBlock))) { }

void* TOBJArena::Take(size_t ABytes)
{
    const size_t n = (ABytes + 15) & ~size_t(15);
    if (n < ABytes) throw std::bad_alloc();
    if (n > FLeft) {
        const size_t size = std::max(FNextBlock, n);
        FBlocks.reserve(FBlocks.size() + 1);
        FNext = static_cast<char*>(fmx::AllocateLargeBlock(size));
        FBlocks.push_back(FNext);
        FLeft = size;
        FNextBlock = std::min(2 * FNextBlock, MaxBlock);
    }
    void* p = FNext;
    FNext += n;
    FLeft -= n;
    return p;
}

void TOBJArena::Release()
{
    for (void* b : FBlocks) fmx::FreeLargeBlock(b);
    FBlocks = {};
    FNext = nullptr;
    FLeft = 0;
}

// ---------------------------------------------------------------------------------- cache

TOBJCache::TOBJCache(Cardinal ADefaultCapacity, uint64_t AExpectedBytes)
    : TVertexCache(ADefaultCapacity), Arena(AExpectedBytes)
{
    UseBuffersAsArray = false;
}

TVertexData TOBJCache::GetVertex(const TOBJVertexID& AVertex)
{
    TVertexData v;
    if (AVertex.Position < 0 || size_t(AVertex.Position) >= Positions.Size())
        ThrowReaderError(
            "invalid index for vertex position coordinate: " + std::to_string(int64_t(AVertex.Position) + 1));
    v.Position = Positions[size_t(AVertex.Position)];
    v.SmoothGroup = AVertex.SmoothGroup;
    if (AVertex.UVCoords >= 0) {
        v.TexCoords.push_back(
            size_t(AVertex.UVCoords) < UVCoords.Size() ? UVCoords[size_t(AVertex.UVCoords)] : TPointF(0, 0));
    } else {
        v.Flags.Include(TVertexDataFlag::CalcTexCoords);
    }
    if (AVertex.Normal >= 0 && size_t(AVertex.Normal) < Normals.Size())
        v.Normal = Normals[size_t(AVertex.Normal)];
    else
        v.Flags.Include(TVertexDataFlag::CalcNormals);
    v.Flags.Include(TVertexDataFlag::CalcTangents);
    return v;
}

void TOBJCache::ReleaseLists()
{
    Positions.Clear();
    Normals.Clear();
    UVCoords.Clear();
    Arena.Release();
}

void TOBJCache::CompleteFilledMeshes()
{
    for (const TOBJFilledMesh& f : Filled) {
        // Every corner is a vertex of its own, in order: the indices count up.
        auto indices = std::make_unique<fmx::TIndexBuffer>(0, fmx::TIndexFormat::UInt32);
        indices->SetLengthForOverwrite(int32_t(f.Vertices));
        uint32_t* index = reinterpret_cast<uint32_t*>(indices->GetBuffer());
        for (uint32_t k = 0; k < f.Vertices; ++k) index[k] = k;
        f.Mesh->AdoptBuffers(nullptr, std::move(indices));
        NormalsAvailable = f.NormalsAvailable;
        TangentsAvailable = false;
        TexCoordsAvailable = f.TexCoordsAvailable;
        TVantrelLoader::AutoCalculateVertexData(f.Mesh, this);
    }
    Filled.clear();
}

Integer TOBJCache::AddPolygon(Integer AIndexOffset, const TOBJVertexID* ACorners, size_t ACount,
    TVertexDataArray& AVertices, TTriangleIndexArray& AIndices)
{
    if (ACount < 3) return AIndexOffset;
    for (size_t i = 1; i + 1 < ACount; ++i) {
        const Cardinal base = Cardinal(AVertices.size());
        AVertices.push_back(GetVertex(ACorners[0]));
        AVertices.push_back(GetVertex(ACorners[i + 1]));
        AVertices.push_back(GetVertex(ACorners[i]));
        AIndices.push_back(TTriangleIndex{base, base + 1, base + 2});
        AIndexOffset += 3;
    }
    return AIndexOffset;
}

// -------------------------------------------------------------------------------- segment

TOBJSegment::TOBJSegment(TOBJSegment* AParent, std::string AName, TOBJArena& AArena)
    : FName(std::move(AName)), FParent(AParent), FArena(AArena), FFaceVertices(AArena)
{ }

TOBJSegment* TOBJSegment::AddSegment(std::string AName)
{
    FSegments.push_back(std::make_unique<TOBJSegment>(this, std::move(AName), FArena));
    FSegments.back()->FIndex = FSegments.size() - 1;
    return FSegments.back().get();
}

bool TOBJSegment::Precedes(const TOBJSegment* AOther) const
{
    // Both lifted to the same depth, then side by side up to the children of a common parent,
    // whose order decides; an ancestor comes before its descendants.
    const auto depth = [](const TOBJSegment* s) {
        size_t d = 0;
        for (; s->FParent; s = s->FParent) ++d;
        return d;
    };
    const TOBJSegment* a = this;
    const TOBJSegment* b = AOther;
    const size_t ownDepth = depth(a), otherDepth = depth(b);
    for (size_t d = ownDepth; d > otherDepth; --d) a = a->FParent;
    for (size_t d = otherDepth; d > ownDepth; --d) b = b->FParent;
    if (a == b) return ownDepth < otherDepth;
    while (a->FParent != b->FParent) {
        a = a->FParent;
        b = b->FParent;
    }
    return a->FIndex < b->FIndex;
}

void TOBJPolygonIDList::Add(const TOBJCorner* ACorners, size_t ACount)
{
    bool normals = false, uvs = false;
    for (size_t i = 0; i < ACount; ++i) {
        normals |= ACorners[i].Normal != -1;
        uvs |= ACorners[i].UVCoords != -1;
    }
    AddCorners(ACorners, ACount, normals, uvs);
    EndPolygon(ACount, ACount > 0 ? ACorners[0] : TOBJCorner{0, -1, -1});
}

void TOBJPolygonIDList::FailCornerCount(size_t ACount)
{
    ThrowReaderError("face of too many corners: " + std::to_string(ACount));
}

void TOBJSegment::AddPolygon(const TOBJCorner* ACorners, size_t ACount) { FFaceVertices.Add(ACorners, ACount); }

namespace {

// The polygons of a face list in order, each as its corners.
template <class F> void ForEachPolygon(const TOBJPolygonIDList& AFaces, F&& AOnPolygon)
{
    TOBJBlockList<TOBJPolygonRun>::TCursor<> runs(AFaces.Runs);
    TOBJBlockList<Integer>::TCursor<> positions(AFaces.Positions);
    TOBJBlockList<Integer>::TCursor<> normals(AFaces.Normals);
    TOBJBlockList<Integer>::TCursor<> uvs(AFaces.UVCoords);
    const bool hasNormals = AFaces.Normals.Size() > 0, hasUVs = AFaces.UVCoords.Size() > 0;
    std::vector<TOBJCorner> polygon;
    for (size_t p = 0; p < AFaces.Count();) {
        const TOBJPolygonRun run = runs.Next();
        polygon.resize(run.Corners);
        for (uint32_t k = 0; k < run.Count; ++k, ++p) {
            for (TOBJCorner& c : polygon) {
                c.Position = positions.Next();
                c.Normal = hasNormals ? normals.Next() : -1;
                c.UVCoords = hasUVs ? uvs.Next() : -1;
            }
            AOnPolygon(polygon);
        }
    }
}

} // namespace

void TOBJSegment::FillMesh(TMeshDef* AMesh, TOBJCache* ACache)
{
    const uint64_t count = FFaceVertices.Triangles * 3;
    if (count > uint64_t(INT32_MAX)) ThrowReaderError("too many face corners for one mesh: " + std::to_string(count));
    // The format follows the first vertex, as for a vertex list.
    TVertexFormats format{
        TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal, TVertexFormat::Tangent};
    if (FFaceVertices.First.UVCoords >= 0) format.Include(TVertexFormat::TexCoord0);
    // Every byte of a vertex is written below: zeroing the buffer first would be a pass of its own
    // over the largest block of the load.
    auto vertices = std::make_unique<fmx::TVertexBuffer>(ToPlatformVertexFormats(format), 0);
    vertices->SetLengthForOverwrite(int32_t(count));
    fmx::TVertexBuffer& vb = *vertices;
    uint8_t* const data = vb.GetBuffer();
    const size_t stride = size_t(vb.GetVertexSize());
    const int32_t posAt = vb.GetOffset(fmx::TVertexFormat::Vertex);
    const int32_t normalAt = vb.GetOffset(fmx::TVertexFormat::Normal);
    const int32_t uvAt = vb.GetOffset(fmx::TVertexFormat::TexCoord0);
    const auto positionSource = ACache->Positions.View();
    const auto normalSource = ACache->Normals.View();
    const auto uvSource = ACache->UVCoords.View();
    // A layout known at compile time (the two the format gives: position, normal, texture
    // coordinates or none, binormal, tangent) lets each vertex be written with a few stores
    // instead of calls.
    const auto write = [&](auto AStride, auto AUVAt, auto AStreamed) {
        constexpr size_t Known = decltype(AStride)::value;
        constexpr int32_t KnownUV = decltype(AUVAt)::value;
        constexpr bool Streamed = decltype(AStreamed)::value;
        static_assert(!Streamed || (Known % 8 == 0 && (KnownUV == 24 || KnownUV < 0)));
        const size_t size = Known ? Known : stride;
        const int32_t pos = Known ? 0 : posAt, normal = Known ? 12 : normalAt, uv = Known ? KnownUV : uvAt;
        // Copies, not the captured variables: the stores through the buffer's bytes would make
        // those be read again for every vertex.
        const auto positions = positionSource, normals = normalSource;
        const auto uvs = uvSource;
        uint8_t* v = data;
        const auto put = [&](const TOBJCorner& c) __attribute__((always_inline))
        {
            if (c.Position < 0 || size_t(c.Position) >= positions.Size) [[unlikely]]
                ThrowReaderError(
                    "invalid index for vertex position coordinate: " + std::to_string(int64_t(c.Position) + 1));
#ifdef OBJ_STREAMED_VERTICES
            if constexpr (Streamed) {
                // The vertex's words made in registers (position, normal, texture coordinates,
                // then zeros) and stored past the cache.
                const auto* const at = reinterpret_cast<const char*>(&positions[size_t(c.Position)]);
                uint64_t xy, nyz = 0, st = 0;
                uint32_t z, nx = 0;
                std::memcpy(&xy, at, 8);
                std::memcpy(&z, at + 8, 4);
                if (c.Normal >= 0 && size_t(c.Normal) < normals.Size) {
                    const auto* const n = reinterpret_cast<const char*>(&normals[size_t(c.Normal)]);
                    std::memcpy(&nx, n, 4);
                    std::memcpy(&nyz, n + 4, 8);
                }
                if constexpr (KnownUV >= 0)
                    if (c.UVCoords >= 0 && size_t(c.UVCoords) < uvs.Size) std::memcpy(&st, &uvs[size_t(c.UVCoords)], 8);
                auto* const w = reinterpret_cast<long long*>(v);
                _mm_stream_si64(w, (long long)xy);
                _mm_stream_si64(w + 1, (long long)(z | uint64_t(nx) << 32));
                _mm_stream_si64(w + 2, (long long)nyz);
                size_t k = 3;
                if constexpr (KnownUV >= 0) _mm_stream_si64(w + k++, (long long)st);
                for (; k < Known / 8; ++k) _mm_stream_si64(w + k, 0);
                v += Known;
                return;
            }
#endif
            std::memset(v, 0, Known ? Known : size);
            std::memcpy(v + pos, &positions[size_t(c.Position)], sizeof(TPoint3D));
            // A corner without a normal keeps a zero one to be computed.
            if (c.Normal >= 0 && size_t(c.Normal) < normals.Size)
                std::memcpy(v + normal, &normals[size_t(c.Normal)], sizeof(TPoint3D));
            if (uv >= 0 && c.UVCoords >= 0 && size_t(c.UVCoords) < uvs.Size)
                std::memcpy(v + uv, &uvs[size_t(c.UVCoords)], sizeof(TPointF));
            v += size;
        };
        // The fan (0, i + 1, i) of each polygon: the reverse of the file's winding.
        // The corners' blocks are freed as they are read: the vertices take their place.
        TOBJBlockList<TOBJPolygonRun>::TCursor<true> runs(FFaceVertices.Runs);
        TOBJBlockList<Integer>::TCursor<true> positionIDs(FFaceVertices.Positions);
        TOBJBlockList<Integer>::TCursor<true> normalIDs(FFaceVertices.Normals);
        TOBJBlockList<Integer>::TCursor<true> uvIDs(FFaceVertices.UVCoords);
        const bool hasNormals = FFaceVertices.Normals.Size() > 0, hasUVs = FFaceVertices.UVCoords.Size() > 0;
        const auto corner = [&]() __attribute__((always_inline))
        {
            TOBJCorner c;
            c.Position = positionIDs.Next();
            c.Normal = hasNormals ? normalIDs.Next() : -1;
            c.UVCoords = hasUVs ? uvIDs.Next() : -1;
            return c;
        };
        // The polygons of a run whose corners lie in the current block of every column, read
        // straight from the blocks: no check of a block's end per corner. AN, AU: the columns
        // of normals and texture coordinates exist.
        const auto polygonsInBlocks = [&](uint32_t ACorners, size_t ACount, auto AN, auto AU)
            __attribute__((always_inline))
        {
            const size_t items = ACount * ACorners;
            const Integer* const pi = positionIDs.Take(items);
            const Integer* const ni = AN ? normalIDs.Take(items) : nullptr;
            const Integer* const ui = AU ? uvIDs.Take(items) : nullptr;
            const auto at = [&](size_t i) __attribute__((always_inline))
            {
                return TOBJCorner{pi[i], AN ? ni[i] : -1, AU ? ui[i] : -1};
            };
            if (ACorners == 3) {
                for (size_t i = 0; i < items; i += 3) {
                    put(at(i));
                    put(at(i + 2));
                    put(at(i + 1));
                }
                return;
            }
            for (size_t i = 0; i < items; i += ACorners)
                for (size_t k = 1; k + 1 < ACorners; ++k) {
                    put(at(i));
                    put(at(i + k + 1));
                    put(at(i + k));
                }
        };
        const auto inBlocks = [&](uint32_t ACorners, size_t ACount) __attribute__((always_inline))
        {
            using TYes = std::true_type;
            using TNo = std::false_type;
            if (hasNormals && hasUVs)
                polygonsInBlocks(ACorners, ACount, TYes{}, TYes{});
            else if (hasNormals)
                polygonsInBlocks(ACorners, ACount, TYes{}, TNo{});
            else if (hasUVs)
                polygonsInBlocks(ACorners, ACount, TNo{}, TYes{});
            else
                polygonsInBlocks(ACorners, ACount, TNo{}, TNo{});
        };
        std::vector<TOBJCorner> polygon;
        const size_t polygons = FFaceVertices.Count();
        for (size_t p = 0; p < polygons;) {
            const TOBJPolygonRun run = runs.Next();
            p += run.Count;
            for (size_t k = 0; k < run.Count;) {
                size_t ready = positionIDs.Ready();
                if (hasNormals) ready = std::min(ready, normalIDs.Ready());
                if (hasUVs) ready = std::min(ready, uvIDs.Ready());
                if (const size_t n = std::min(ready / std::max<uint32_t>(run.Corners, 1), run.Count - k);
                    n > 0 && run.Corners > 0) {
                    inBlocks(run.Corners, n);
                    k += n;
                    continue;
                }
                // A polygon that crosses into a next block (or has no corners).
                polygon.resize(run.Corners);
                for (TOBJCorner& c : polygon) c = corner();
                for (size_t i = 1; i + 1 < polygon.size(); ++i) {
                    put(polygon[0]);
                    put(polygon[i + 1]);
                    put(polygon[i]);
                }
                ++k;
            }
        }
    };
    using TNone = std::integral_constant<int32_t, -1>;
    using TNo = std::false_type;
#ifdef OBJ_STREAMED_VERTICES
    const bool streamed = size_t(count) * stride >= StreamedVertexBytes && reinterpret_cast<uintptr_t>(data) % 8 == 0;
#endif
    const auto known = [&](auto AStride, auto AUVAt) {
#ifdef OBJ_STREAMED_VERTICES
        if (streamed) {
            write(AStride, AUVAt, std::true_type{});
            _mm_sfence();
            return;
        }
#endif
        write(AStride, AUVAt, TNo{});
    };
    if (stride == 56 && posAt == 0 && normalAt == 12 && uvAt == 24)
        known(std::integral_constant<size_t, 56>{}, std::integral_constant<int32_t, 24>{});
    else if (stride == 48 && posAt == 0 && normalAt == 12 && uvAt < 0)
        known(std::integral_constant<size_t, 48>{}, TNone{});
    else
        write(std::integral_constant<size_t, 0>{}, TNone{}, TNo{});
    FFaceVertices.Clear();
    // The indices come with the missing data, once the lists are freed.
    AMesh->AdoptBuffers(std::move(vertices), nullptr);
}

TMeshDef* TOBJSegment::GetMesh(TMeshDef* AParent, TOBJCache* ACache)
{
    if (!ACache) ThrowReaderError("failed to apply cache to mesh - cache not assigned");
    auto owned = std::make_unique<TMeshDef>(AParent);
    TMeshDef* mesh = owned.get();
    mesh->SetId(SanitizeName(FName));
    if (AParent) AParent->AddMesh(std::move(owned));
    if (FMaterial) mesh->SetMaterialReference(FMaterial);

    ACache->Vertices().clear();
    ACache->Indices().clear();
    ACache->ClearMaps();
    const uint64_t triangles = FFaceVertices.Triangles;
    const TOBJCorner& first = FFaceVertices.First;
    const bool split = TVantrelLoader::MeshSplitting && TVantrelLoader::MeshSplitPartSize > 0 &&
        triangles > TVantrelLoader::MeshSplitPartSize;
    if (FFaceVertices.HasFirst && !split) {
        // Corners are never shared, so the vertex buffer is written straight from the corners:
        // the same buffer, indices and computed data as the vertex list would give, without a
        // vertex record per corner on the way.
        TOBJFilledMesh filled{
            mesh, first.Normal >= 0 && size_t(first.Normal) < ACache->Normals.Size(), first.UVCoords >= 0};
        FillMesh(mesh, ACache);
        filled.Vertices = uint32_t(triangles * 3);
        // The normal and tangent passes recurse into sub-meshes: a mesh that gets children is
        // completed now, before it has any, the others once the sources are freed.
        ACache->Filled.push_back(filled);
        if (!FSegments.empty()) ACache->CompleteFilledMeshes();
    } else if (FFaceVertices.HasFirst) {
        ACache->Vertices().reserve(size_t(triangles) * 3);
        std::vector<TOBJVertexID> ids;
        ForEachPolygon(FFaceVertices, [&](const std::vector<TOBJCorner>& c) {
            ids.resize(c.size());
            for (size_t i = 0; i < c.size(); ++i) ids[i] = c[i].ToVertexID();
            ACache->AddPolygon(0, ids.data(), ids.size(), ACache->Vertices(), ACache->Indices());
        });
        FFaceVertices.Clear();
        const TVertexData& v0 = ACache->Vertices().front();
        ACache->NormalsAvailable = !v0.Flags.Contains(TVertexDataFlag::CalcNormals);
        ACache->TangentsAvailable = !v0.Flags.Contains(TVertexDataFlag::CalcTangents);
        ACache->TexCoordsAvailable = !v0.Flags.Contains(TVertexDataFlag::CalcTexCoords);
        TVantrelLoader::LoadDefFromData(mesh, ACache);
        // The mesh has its copy; the next segment starts empty (assigning {} would keep the memory).
        TVertexDataArray().swap(ACache->Vertices());
        TTriangleIndexArray().swap(ACache->Indices());
    }
    FFaceVertices.Clear();
    for (const auto& child : FSegments) child->GetMesh(mesh, ACache);
    return mesh;
}

// ---------------------------------------------------------------------------------- model

// The state of one read of OBJ text.
class TOBJModel::TReader
{
public:
    // ALeft: the bytes of the text; AExpectedBytes: a guess of what the lists will take.
    TReader(TOBJModel& AModel, fmx::TStream& AStream, const std::string& AName, uint64_t ALeft, uint64_t AExpectedBytes)
        : FModel(AModel), FCursor(AStream, AName, ALeft), FCache(65535, AExpectedBytes)
    { }

    TStreamLines& Lines() { return FCursor; }

    // Reads every statement of the text, block by block.
    void Run();
    // The mesh tree of the segments read.
    void Build();

private:
    void ReadStatement(std::string_view ALine, int ACode);
    void ReadLine(std::string_view ALine, bool& AAfterFace);
    void ReadFace(std::string_view ALine);
    bool ReadPlainFace(const char*& p, const char* e);
    // The end of the corner at p, or null for a spelling the general rules read.
    [[gnu::noinline]] const char* ReadPlainCorner(const char* p, const char* e, TOBJCorner& AOut);
    void AddFace();
    void NoteHighestPosition(Integer AHighest);
    [[noreturn]] void FailFaceCorners();
    void ReadVertexData(std::string_view ALine, int ACode);
    TOBJSegment* AddGroupSegment(std::string_view AName);
    // Keeps ASegment, just added, for the look-up by its name in lower case, AKey.
    void NoteSegment(TOBJSegment* ASegment, std::string AKey);
    Integer ResolveIndex(std::string_view APart, size_t ACount, bool APosition);
    [[noreturn]] void Fail(const std::string& AMessage) { FCursor.Fail(AMessage); }

    TOBJModel& FModel;
    TStreamLines FCursor;
    TOBJCache FCache;
    std::unique_ptr<TOBJSegment> FRoot;
    // Each name in lower case and its first segment in a depth-first walk of the tree.
    std::unordered_map<std::string, TOBJSegment*> FSegmentsByName;
    std::vector<TOBJCorner> FCorners;
    // The corners of the plain face being read, room for FPlainRoom (never empty).
    std::unique_ptr<TOBJCorner[]> FPlainCorners = std::make_unique_for_overwrite<TOBJCorner[]>(16);
    size_t FPlainRoom = 16;
    // The highest position a face named before that position was read, with its line: OBJ
    // may reference ahead, so the check waits for the end of the file.
    Integer FMaxPosition = -1;
    size_t FMaxPositionLine = 0;
};

void TOBJModel::TReader::Run()
{
    FModel.FSegmentCounter = 1;
    FModel.FCurrentName = "OBJ";
    FRoot = std::make_unique<TOBJSegment>(nullptr, "OBJ_" + std::to_string(FModel.FSegmentCounter), FCache.Arena);
    FModel.FMainSegment = FRoot.get();
    FModel.FCurrentSegment = FRoot.get();
    NoteSegment(FRoot.get(), fmx::LowerCase(FRoot->Name()));
    ++FModel.FSegmentCounter;

    // One pass over the bytes: faces and vertex data, nearly every line of a big file, are read
    // where they stand; any other line (or one of those in a form the fast readers do not take)
    // is cut out and read by the general rules.
    bool afterFace = false;
    size_t lineNumber = 0;
    std::string_view span;
    // The cursor is told the line number only before what may report it: the vertex lines read
    // here go without the store.
    for (;;) {
        FCursor.SetLine(lineNumber);
        if (!FCursor.NextSpan(span)) break;
        const char* p = span.data();
        const char* const e = p + span.size();
        while (p < e) {
            ++lineNumber;
            // Leading blanks and blank lines carry no statement. Trailing blanks stay: "usemtl "
            // names the material "" and starts a group of its own.
            while (p < e && IsLeadingBlank(*p)) ++p;
            if (p < e && !IsLineEnd(*p) && *p != '#') {
                const char* const line = p;
                const bool plain = e - p > 1 && (p[1] == ' ' || p[1] == '\t');
                bool done = false;
                if (plain && *p == 'f') {
                    const char* q = p + 1;
                    FCursor.SetLine(lineNumber);
                    if ((done = ReadPlainFace(q, e))) {
                        p = q;
                        afterFace = true;
                    }
                } else if (*p == 'v' && e - p > 2 && (plain || ((p[1] == 't' || p[1] == 'n') && IsInlineBlank(p[2])))) {
                    if (p[1] == 't') {
                        float v[2] = {0, 0};
                        if (const char* q = ReadVertexNumbers(p + 2, e, v)) {
                            FCache.UVCoords.Add(TPointF(v[0], v[1]));
                            p = q;
                            done = true;
                        }
                    } else {
                        float v[3] = {0, 0, 0};
                        if (const char* q = ReadVertexNumbers(p + 2, e, v)) {
                            (p[1] == 'n' ? FCache.Normals : FCache.Positions).Add(TPoint3D(v[0], v[1], v[2]));
                            p = q;
                            done = true;
                        }
                    }
                    if (done) afterFace = false;
                }
                if (!done) {
                    p = LineEnd(p, e);
                    FCursor.SetLine(lineNumber);
                    ReadLine(std::string_view(line, size_t(p - line)), afterFace);
                }
            } else {
                p = LineEnd(p, e);
            }
            // Past the line's end: LF, CR LF or a lone CR.
            if (p < e) p += *p == '\r' && e - p > 1 && p[1] == '\n' ? 2 : 1;
        }
    }
    if (FMaxPosition >= 0 && size_t(FMaxPosition) >= FCache.Positions.Size())
        FCursor.Fail("invalid index for vertex position coordinate: " + std::to_string(int64_t(FMaxPosition) + 1) +
            " of " + std::to_string(FCache.Positions.Size()) + " positions (first used at line " +
            std::to_string(FMaxPositionLine) + ")");
}

void TOBJModel::TReader::ReadLine(std::string_view ALine, bool& AAfterFace)
{
    const bool plain = ALine.size() > 1 && (ALine[1] == ' ' || ALine[1] == '\t');
    const int code = plain && ALine[0] == 'f' ? stFace : plain && ALine[0] == 'v' ? stVertex : ClassifyStatement(ALine);
    if (code == stFace) {
        ReadFace(ALine);
        AAfterFace = true;
        return;
    }
    // A statement of no known kind directly after faces (such as "vp") is dropped quietly.
    if (code == stNone && AAfterFace) {
        AAfterFace = false;
        return;
    }
    AAfterFace = false;
    ReadStatement(ALine, code);
}

void TOBJModel::TReader::Build()
{
    FRoot->GetMesh(&FModel, &FCache);
    // Every buffer is written: the sources and faces go before the passes that compute the
    // rest allocate theirs.
    FCache.ReleaseLists();
    FCache.CompleteFilledMeshes();
}

void TOBJModel::TReader::ReadStatement(std::string_view ALine, int ACode)
{
    switch (ACode) {
    case stNone: {
        // The texts joined as they stand: a warning per line of a file that holds many costs a
        // format's parse each.
        const std::string line = std::to_string(FCursor.Line());
        std::string text = "*.OBJ loading: unknown statement skipped (line ";
        text.append(line).append("): ").append(ALine.substr(0, 80));
        TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::UnknownElement, text, "line " + line);
        return;
    }
    case stObject: FModel.FCurrentName = std::string(ALine.size() > 2 ? ALine.substr(2) : std::string_view()); return;
    case stVertex:
    case stTexCoord:
    case stNormal: ReadVertexData(ALine, ACode); return;
    case stGroup: FModel.FCurrentSegment = AddGroupSegment(fmx::TrimBlanks(ALine.substr(1))); return;
    case stSmooth: {
        const std::string_view v = fmx::TrimBlanks(ALine.substr(2));
        if (v == "off") return;
        int64_t group = 0;
        if (!fmx::ParseIntWord(v, group)) Fail("invalid smoothing group \"" + std::string(v) + "\"");
        FModel.FSmoothGroup = group;
        return;
    }
    case stMtlLib: {
        std::string name(fmx::TrimBlanks(ALine.substr(7)));
        if (const size_t hash = name.find('#'); hash != std::string::npos)
            name = std::string(fmx::TrimBlanks(std::string_view(name).substr(0, hash)));
        if (name.empty()) return;
        std::string ext = fmx::LowerCase(fs::path(name).extension().string());
        if (ext != ".mtl") name += ".mtl";
        FModel.LoadMaterialLibrary(name);
        return;
    }
    case stUseMtl: {
        const std::string id(fmx::TrimBlanks(fmx::TrimBlanks(ALine).substr(6)));
        FModel.FCurrentMaterial = FModel.GetMaterial(id);
        FModel.FCurrentSegment = AddGroupSegment(id);
        return;
    }
    case stMapLib: fmx::Log.d("*.OBJ loading: maplib ignored"); return;
    case stUseMap: fmx::Log.d("*.OBJ loading: usemap ignored"); return;
    case stPoint:
    case stLine:
        TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::SkippedPrimitive,
            std::string(ACode == stPoint ? "points not supported for: " : "lines not supported for: ")
                .append(ALine.substr(0, 80)),
            "line " + std::to_string(FCursor.Line()));
        return;
    default:
        if (const char* refused = RefusedStatement(ACode)) Fail(refused);
        return;
    }
}

void TOBJModel::TReader::ReadVertexData(std::string_view ALine, int ACode)
{
    float v[3] = {0, 0, 0};
    const std::string_view text = ALine.substr(std::min<size_t>(2, ALine.size()));
    if (ACode == stTexCoord) {
        ReadNumbers(text, v, 2);
        FCache.UVCoords.Add(TPointF(v[0], v[1]));
    } else {
        ReadNumbers(text, v, 3);
        if (ACode == stVertex)
            FCache.Positions.Add(TPoint3D(v[0], v[1], v[2]));
        else
            FCache.Normals.Add(TPoint3D(v[0], v[1], v[2]));
    }
}

Integer TOBJModel::TReader::ResolveIndex(std::string_view APart, size_t ACount, bool APosition)
{
    APart = fmx::TrimBlanks(APart);
    int64_t i = 0;
    if (!fmx::ParseIntWord(APart, i)) Fail("invalid face index \"" + std::string(APart) + "\"");
    // Negative indices count back from the last entry read so far.
    if (i < 0)
        i += int64_t(ACount);
    else
        i -= 1;
    if (APosition && (i < 0 || i > INT32_MAX))
        Fail("invalid index for vertex position coordinate: " + std::string(APart));
    if (i < -1 || i > INT32_MAX) i = -1;
    return Integer(i);
}

namespace {

// A plain decimal index ("12", "-3") at p, which moves past its digits; false for anything else.
[[gnu::always_inline]] inline bool ScanIndex(const char*& p, const char* e, int64_t& AValue)
{
    const bool negative = p < e && *p == '-';
    if (negative) ++p;
    const char* const digits = p;
    int64_t v = 0;
    if (e - p >= 8) {
        uint64_t first = 0;
        const unsigned n = fmx::ScanDigits(p, e, first);
        v = int64_t(first);
        p += n;
        if (n < 8) {
            AValue = negative ? -v : v;
            return n > 0;
        }
    }
    while (p < e && static_cast<unsigned>(*p - '0') < 10) {
        if (p - digits == 18) return false;
        v = v * 10 + (*p - '0');
        ++p;
    }
    AValue = negative ? -v : v;
    return p != digits;
}

// A texture or normal index as ResolveIndex gives it.
Integer OtherIndex(int64_t i, size_t ACount)
{
    i = i < 0 ? i + int64_t(ACount) : i - 1;
    return i < -1 || i > INT32_MAX ? -1 : Integer(i);
}

// The bytes a corner of FastCorner's form may span, with the word read past its last digits.
constexpr ptrdiff_t FastCornerBytes = 24;

// The corner at p when its indices are positive and of one to seven digits, as exporters write
// them: each index is one word's scan, with no check of the end (the caller leaves at least
// FastCornerBytes) and no sign, overflow or range cases. Gives the indices that ScanIndex and
// OtherIndex give the same text, and returns the corner's end; null for any other form, for the
// general scan to decide.
[[gnu::always_inline]] inline const char* FastCorner(const char* p, TOBJCorner& AOut)
{
    const char* q = p;
    // One to seven digits at q, which moves past them; q + 8 bounds the word's scan.
    const auto index = [&q](Integer & AValue) __attribute__((always_inline))
    {
        uint64_t v = 0;
        const unsigned n = fmx::ScanDigits(q, q + 8, v);
        if (n - 1 >= 7) return false;
        q += n;
        AValue = Integer(v) - 1;
        return true;
    };
    // The indices in the order of the text: position, texture coordinates, normal. One loop over
    // them keeps a single copy of the scan and its constants.
    Integer ids[3] = {0, -1, -1};
    if (!index(ids[0]) || ids[0] < 0) return nullptr;
    for (int k = 1; k < 3 && *q == '/'; ++k) {
        ++q;
        if (k == 1 && *q == '/') continue; // "p//n"
        if (!index(ids[k])) return nullptr;
    }
    if (ClassOf(*q) == bcOther) return nullptr;
    AOut = TOBJCorner{ids[0], ids[2], ids[1]};
    return q;
}

#ifdef FMX_SHORT_DECIMAL_VECTOR
// Corners of FastCorner's form read from one 16-byte window each, into AOut from ACount on while
// there is room below ARoom: the digits are classified at once, and each index's run goes to the
// end of its own eight lanes of a 32-byte register (the lanes before it cleared), summed with
// multiply-adds as the window scan of decimals sums its two runs. Each run must lie in the window
// and seventeen bytes be left. Stops at the line's end or at a
// corner it does not take, which FastCorner or the general scan then read; returns where.
// The indices are FastCorner's: the same runs of one to seven digits, as numbers less one.
// The shuffle indices of a run of L digits (0 to 7) at byte S of a window, for the eight lanes
// that sum it: lane i takes byte S + i - (8 - L), so that the run ends at the last lane; an index
// with its top bit set clears its lane: those before the run, and all eight where L is 0.
constexpr auto RunLanes = [] {
    std::array<std::array<uint64_t, 8>, 16> t{};
    for (unsigned s = 0; s < 16; ++s)
        for (unsigned l = 0; l < 8; ++l)
            for (unsigned i = 0; i < 8; ++i)
                t[s][l] |= uint64_t(i < 8 - l ? 0x80 : (s + i - (8 - l)) & 0xFF) << (8 * i);
    return t;
}();

[[gnu::target("avx2"), gnu::noinline]] const char* FastCornersVector(
    const char* p, const char* e, TOBJCorner* AOut, size_t ARoom, size_t& ACount)
{
    size_t count = ACount;
    for (; count < ARoom; ++count) {
        while (p < e && IsInlineBlank(*p)) ++p;
        if (e - p < 17) break;
        const __m128i values = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'));
        const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
        // Bit i for a digit at p[i]; the bits above the window count as stops.
        const uint32_t stops = ~uint32_t(_mm_movemask_epi8(isDigit));
        unsigned q = unsigned(__builtin_ctz(stops));
        if (q - 1 >= 7) break;
        // The lanes of the runs of position, texture coordinates and normal.
        const uint64_t positionLanes = RunLanes[0][q];
        uint64_t uvLanes = RunLanes[0][0], normalLanes = RunLanes[0][0];
        // The run at q, which moves past it. A run up to the window's last byte that goes on
        // past it is refused by the check of the byte after the corner, the seventeenth at most.
        const auto run = [&](uint64_t & ALanes) __attribute__((always_inline))
        {
            const unsigned n = unsigned(__builtin_ctz(stops >> q));
            if (n - 1 >= 7) return false;
            ALanes = RunLanes[q][n];
            q += n;
            return true;
        };
        if (p[q] == '/') {
            ++q;
            bool normal = p[q] == '/'; // "p//n"
            if (normal)
                ++q;
            else if (!run(uvLanes))
                break;
            else if ((normal = p[q] == '/'))
                ++q;
            if (normal && !run(normalLanes)) break;
        }
        const uint8_t after = ClassOf(p[q]);
        if (after == bcOther) break;
        const __m256i index =
            _mm256_set_epi64x(int64_t(RunLanes[0][0]), int64_t(normalLanes), int64_t(uvLanes), int64_t(positionLanes));
        const __m256i digits = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(values), index);
        const __m256i pairs = _mm256_maddubs_epi16(digits, _mm256_set1_epi16(0x010A));
        const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
        const __m256i octets = _mm256_madd_epi16(_mm256_packus_epi32(quads, quads), _mm256_set1_epi32(0x00012710));
        const uint64_t positionAndUV = uint64_t(_mm_cvtsi128_si64(_mm256_castsi256_si128(octets)));
        const uint32_t normal = uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(octets, 1)));
        const uint32_t position = uint32_t(positionAndUV);
        if (position == 0) break;
        // A run the corner lacks sums to 0: index -1, none.
        AOut[count] = TOBJCorner{Integer(position) - 1, Integer(normal) - 1, Integer(positionAndUV >> 32) - 1};
        // A corner at the line's end is the face's last: no window past it is read. The blank
        // after any other is passed at once.
        if (after == bcLineEnd) {
            p += q;
            ++count;
            break;
        }
        p += q + 1;
    }
    ACount = count;
    return p;
}
#endif

} // namespace

// A corner of a plain face in any spelling FastCorner leaves: signs, long digit runs, or near
// the end of the text. Out of line, so that the face loop keeps its registers for the usual form.
const char* TOBJModel::TReader::ReadPlainCorner(const char* p, const char* e, TOBJCorner& AOut)
{
    AOut = TOBJCorner{0, -1, -1};
    int64_t v = 0;
    if (!ScanIndex(p, e, v)) return nullptr;
    v = v < 0 ? v + int64_t(FCache.Positions.Size()) : v - 1;
    if (v < 0 || v > INT32_MAX) return nullptr;
    AOut.Position = Integer(v);
    if (p < e && *p == '/') {
        ++p;
        if (p < e && *p == '/') {
            ++p;
            if (!ScanIndex(p, e, v)) return nullptr;
            AOut.Normal = OtherIndex(v, FCache.Normals.Size());
        } else {
            if (!ScanIndex(p, e, v)) return nullptr;
            AOut.UVCoords = OtherIndex(v, FCache.UVCoords.Size());
            if (p < e && *p == '/') {
                ++p;
                if (!ScanIndex(p, e, v)) return nullptr;
                AOut.Normal = OtherIndex(v, FCache.Normals.Size());
            }
        }
    }
    return p < e && ClassOf(*p) == bcOther ? nullptr : p;
}

// Faces as exporters write them (plain indices in the forms "p", "p/t", "p/t/n", "p//n") without
// cutting the line into words first; false, with nothing added, for anything else, which
// ReadFace reads by the general rules with their errors.
bool TOBJModel::TReader::ReadPlainFace(const char*& AAt, const char* e)
{
    // The corners are gathered here and go to the segment's columns once the whole face has
    // turned out plain.
    const char* p = AAt;
    TOBJCorner* corners = FPlainCorners.get();
    size_t room = FPlainRoom;
    size_t count = 0;
    for (;;) {
#ifdef FMX_SHORT_DECIMAL_VECTOR
        // As many corners as the window reading takes; the corner of the highest count a face
        // may have is left to the reading below, which refuses it.
        if (kOBJHasAvx2) p = FastCornersVector(p, e, corners, std::min(room, MaxFaceCorners), count);
#endif
        while (p < e && IsInlineBlank(*p)) ++p;
        if (p == e || IsLineEnd(*p)) break;
        // Each corner is read into its place: the one after the last always exists.
        if (count == room) [[unlikely]] {
            // Grown without clearing: only the corners read so far are kept.
            const size_t grown = std::max(count + 1, std::min(2 * room, MaxFaceCorners + 1));
            auto more = std::make_unique_for_overwrite<TOBJCorner[]>(grown);
            std::copy(corners, corners + count, more.get());
            FPlainCorners = std::move(more);
            corners = FPlainCorners.get();
            room = FPlainRoom = grown;
        }
        const char* q = e - p >= FastCornerBytes ? FastCorner(p, corners[count]) : nullptr;
        if (!q && !(q = ReadPlainCorner(p, e, corners[count]))) return false;
        if (count == MaxFaceCorners) FailFaceCorners();
        p = q;
        ++count;
    }
    // What the columns and the position check need, in a pass of its own: the loop above keeps
    // its registers for the scan.
    Integer highest = -1;
    bool anyNormal = false, anyUV = false;
    for (size_t i = 0; i < count; ++i) {
        highest = std::max(highest, corners[i].Position);
        anyNormal |= corners[i].Normal != -1;
        anyUV |= corners[i].UVCoords != -1;
    }
    TOBJPolygonIDList& faces = FModel.FCurrentSegment->FaceVertices();
    faces.AddCorners(corners, count, anyNormal, anyUV);
    faces.EndPolygon(count, count > 0 ? corners[0] : TOBJCorner{0, -1, -1});
    NoteHighestPosition(highest);
    AAt = p;
    return true;
}

// Each corner costs the mesh a vertex record of some fifty bytes per triangle it makes: a face
// of a million corners is no drawing, and one line of 64 MB would ask for gigabytes.
void TOBJModel::TReader::FailFaceCorners()
{
    FCursor.Fail(
        fmx::Format("face of more than %d corners, the most a face may have", {int64_t(TOBJModel::MaxFaceCorners)}));
}

void TOBJModel::TReader::NoteHighestPosition(Integer AHighest)
{
    // The face's highest position stands for all of its corners: if any of them is ahead of
    // the positions read and of the highest so far, that one is.
    if (AHighest > FMaxPosition && size_t(AHighest) >= FCache.Positions.Size()) {
        FMaxPosition = AHighest;
        FMaxPositionLine = FCursor.Line();
    }
}

void TOBJModel::TReader::AddFace()
{
    Integer highest = -1;
    for (const TOBJCorner& id : FCorners) highest = std::max(highest, id.Position);
    NoteHighestPosition(highest);
    // Faces of more corners than a fixed record holds are fanned like any other polygon.
    FModel.FCurrentSegment->AddPolygon(FCorners.data(), FCorners.size());
}

void TOBJModel::TReader::ReadFace(std::string_view ALine)
{
    const char* p = ALine.data() + 1;
    if (ReadPlainFace(p, ALine.data() + ALine.size())) return;
    FCorners.clear();
    std::string_view rest = ALine.substr(1), part;
    const size_t positions = FCache.Positions.Size();
    const size_t uvs = FCache.UVCoords.Size();
    const size_t normals = FCache.Normals.Size();
    while (fmx::NextWord(rest, part)) {
        TOBJCorner id{0, -1, -1};
        const size_t s1 = part.find('/');
        if (s1 == std::string_view::npos) {
            id.Position = ResolveIndex(part, positions, true);
        } else {
            const size_t s2 = part.find('/', s1 + 1);
            if (s2 != std::string_view::npos && part.find('/', s2 + 1) != std::string_view::npos)
                Fail("unsupported face parts size");
            id.Position = ResolveIndex(part.substr(0, s1), positions, true);
            const std::string_view uv =
                part.substr(s1 + 1, s2 == std::string_view::npos ? std::string_view::npos : s2 - s1 - 1);
            if (s2 == std::string_view::npos || !uv.empty()) id.UVCoords = ResolveIndex(uv, uvs, false);
            if (s2 != std::string_view::npos) id.Normal = ResolveIndex(part.substr(s2 + 1), normals, false);
        }
        if (FCorners.size() == MaxFaceCorners) FailFaceCorners();
        FCorners.push_back(id);
    }
    AddFace();
}

void TOBJModel::TReader::NoteSegment(TOBJSegment* ASegment, std::string AKey)
{
    const auto [at, added] = FSegmentsByName.try_emplace(std::move(AKey), ASegment);
    if (!added && ASegment->Precedes(at->second)) at->second = ASegment;
}

TOBJSegment* TOBJModel::TReader::AddGroupSegment(std::string_view AName)
{
    std::string name(AName);
    FModel.FCurrentName = name;
    // The first segment of that name in a depth-first walk from the main one, as a search of
    // the tree would find it, without the walk.
    std::string key = fmx::LowerCase(name);
    const auto at = FSegmentsByName.find(key);
    TOBJSegment* const found = at == FSegmentsByName.end() ? nullptr : at->second;
    if (found) {
        const std::string suffix = "_" + std::to_string(found->Segments().size() + 1);
        name += suffix;
        key += suffix;
    }
    TOBJSegment* raw = (found ? found : FModel.FMainSegment)->AddSegment(std::move(name));
    NoteSegment(raw, std::move(key));
    raw->SetMaterial(FModel.FCurrentMaterial ? FModel.FCurrentMaterial : FModel.FDefaultMaterial);
    return raw;
}

TOBJModel::TOBJModel(TMeshDef* AOwner, fmx::TObject* APackage) : TModelDef(AOwner, APackage)
{
    FDefaultMaterial =
        AddMaterial("obj_default_material", std::make_unique<TMaterialDef>(this, "obj_default_material"));
}

TOBJModel::~TOBJModel() { FDefaultMaterial = nullptr; }

void TOBJModel::LoadFromFile(const std::string& AFileName)
{
    fmx::TFileStream stream(AFileName, fmx::fmOpenRead | fmx::fmShareDenyNone);
    LoadFromStream(&stream, AFileName);
}

void TOBJModel::LoadFromStream(fmx::TStream* AStream, const std::string& APath)
{
    SetFilename(APath);
    fmx::TStringStream none;
    fmx::TStream& stream = AStream ? *AStream : none;
    // Corners and sources take about half the bytes of their text; the size is only a hint
    // (memory of the lists is touched as they fill).
    const int64_t start = stream.Position(), size = stream.Size();
    const uint64_t left = start >= 0 && size >= start ? uint64_t(size - start) : UINT64_MAX;
    std::optional<TReader> reader;
    reader.emplace(*this, stream, APath, left, left == UINT64_MAX ? 0 : left / 2);
    // A byte-order mark picks the encoding. UTF-8 (marked or not) is read in blocks as it
    // stands; UTF-16 is converted whole first.
    const std::string_view mark = reader->Lines().Peek(3);
    std::unique_ptr<fmx::TStringStream> converted;
    if (mark.size() >= 2 &&
        ((uint8_t(mark[0]) == 0xFF && uint8_t(mark[1]) == 0xFE) ||
            (uint8_t(mark[0]) == 0xFE && uint8_t(mark[1]) == 0xFF))) {
        reader.reset();
        stream.SetPosition(start);
        converted = std::make_unique<fmx::TStringStream>(DecodeTextBytes(ReadModelBytes(&stream)));
        const int64_t text = converted->Size() - converted->Position();
        reader.emplace(
            *this, *converted, APath, uint64_t(std::max<int64_t>(text, 0)), text > 0 ? uint64_t(text) / 2 : 0);
    } else if (mark == "\xEF\xBB\xBF") {
        reader->Lines().Skip(3);
    }
    try {
        reader->Run();
        converted.reset();
        reader->Build();
    } catch (...) {
        FMainSegment = FCurrentSegment = nullptr;
        throw;
    }
    FMainSegment = FCurrentSegment = nullptr;
}

void TOBJModel::LoadFromText(std::string ABytes, const std::string& APath)
{
    fmx::TStringStream stream(ABytes);
    std::string().swap(ABytes);
    LoadFromStream(&stream, APath);
}

// ------------------------------------------------------------------------- material library

void TOBJModel::LoadMaterialLibrary(const std::string& AName)
{
    const std::string folder = FolderOf(Filename());
    const std::string root = TVantrelLoader::CurrentSideFileRoot();
    fmx::TSideFile file = fmx::ResolveSideFile(folder, AName, root);
    if (!file.Found()) {
        const fmx::TSideFile other =
            fmx::ResolveSideFile(folder, fs::path(fmx::SlashedPath(AName)).replace_extension(".mtl").string(), root);
        if (file.Refused.empty()) file.Refused = other.Refused;
        file.Path = other.Path;
    }
    if (!file.Found()) {
        if (!file.Refused.empty())
            TVantrelLoader::ReportWarning(
                TVantrelLoadWarningKind::SideFile, "<WARNING> " + file.RefusedMessage(), AName);
        return;
    }
    const std::string& path = file.Path;
    std::string text;
    try {
        fmx::TFileStream stream(path, fmx::fmOpenRead | fmx::fmShareDenyNone);
        // A material library is a page of text: one of gigabytes is no library, and reading it
        // whole would cost the load that much memory.
        if (const int64_t size = stream.Size(); size > MaxMaterialLibrarySize)
            ThrowReaderError(fmx::Format("material library \"%s\" of %d bytes exceeds the limit of %d bytes",
                {path, size, MaxMaterialLibrarySize}));
        text = DecodeTextBytes(ReadModelBytes(&stream));
    } catch (const fmx::EStreamError& e) {
        ThrowReaderError("cannot read material library \"" + path + "\" - " + e.Message());
    }
    ReadMaterialLibrary(text, path);
}

namespace {

// Numbers of a material line: a "," anywhere among the texts makes it the decimal separator.
float MtlNumber(std::string_view AText, bool AComma, const fmx::TTextCursor& ACursor)
{
    float v = 0;
    bool ok;
    if (AComma) {
        std::string s(AText);
        for (char& c : s)
            if (c == ',') c = '.';
        ok = fmx::ParseFloatWord(s, v);
    } else {
        ok = fmx::ParseFloatWord(AText, v);
    }
    if (!ok) ACursor.Fail("'" + std::string(AText) + "' is not a valid floating point value");
    return v;
}

TAlphaColorF MtlColor(const std::vector<std::string_view>& AWords, const fmx::TTextCursor& ACursor)
{
    const auto hasComma = [](std::string_view w) { return w.find(',') != std::string_view::npos; };
    const bool comma = hasComma(AWords[1]) || hasComma(AWords[2]) || hasComma(AWords[3]);
    return TAlphaColorF(MtlNumber(AWords[1], comma, ACursor), MtlNumber(AWords[2], comma, ACursor),
        MtlNumber(AWords[3], comma, ACursor), 1.f);
}

float MtlFloat(std::string_view AText, const fmx::TTextCursor& ACursor)
{
    return MtlNumber(AText, AText.find(',') != std::string_view::npos, ACursor);
}

} // namespace

void TOBJModel::ReadMaterialLibrary(std::string_view AText, const std::string& AName)
{
    const std::string folder = FolderOf(Filename());
    fmx::TTextCursor cursor(AText, &ThrowReaderError, AName);
    TMaterialDef* current = nullptr;
    float d = 1.f;
    TAlphaColorF tf(0, 0, 0, 0);
    auto finish = [&] {
        if (!current) return;
        const float alpha = 1.f - d;
        current->Clipping = TAlphaColorF(tf.R, tf.G, tf.B, alpha);
        current->UseClipping = std::fabs(1.f - alpha) > 0.01f;
    };
    std::string_view line;
    std::vector<std::string_view> words;
    while (cursor.NextLine(line)) {
        if (line.empty() || line[0] == '#') continue;
        words.clear();
        std::string_view rest = line, w;
        while (fmx::NextWord(rest, w)) words.push_back(w);
        if (words.empty()) continue; // a line of blanks says nothing
        const auto syntax = [&] { cursor.Fail("unexpected syntax in material library: " + std::string(line)); };
        const std::string_view key = words[0];
        if (SameText(key, "newmtl")) {
            finish();
            d = 1.f;
            tf = TAlphaColorF(0, 0, 0, 0);
            if (words.size() < 2) syntax();
            const std::string id(fmx::TrimBlanks(line.substr(size_t(words[1].data() - line.data()))));
            if (GetMaterial(id)) cursor.Fail("material \"" + id + "\" defined twice");
            current = AddMaterial(id, std::make_unique<TMaterialDef>(this, id));
            current->Kind = TMaterialDefKind::mkColor;
            continue;
        }
        if (!current) continue;
        bool mapped = false;
        // Every map keyword starts with one of these letters: most lines need no comparison.
        const char first = LowerAscii(key[0]);
        const bool mapLetter = first == 'm' || first == 'b' || first == 'd' || first == 'r';
        for (const auto& row : TextureMappings) {
            if (!mapLetter) break;
            if (!SameText(key, row.N)) continue;
            mapped = true;
            // Options and their values come before the file name, which may hold blanks.
            size_t i = 1;
            while (i < words.size() && !words[i].empty() && words[i][0] == '-') {
                int args = 0;
                for (const auto& o : MapOptions)
                    if (words[i] == o.Word) args = o.Args;
                i += 1 + size_t(args);
            }
            if (i >= words.size()) break; // no file named
            std::string file(fmx::TrimBlanks(line.substr(size_t(words[i].data() - line.data()))));
            for (char& c : file)
                if (c == '\\') c = '/';
            // Exporters often keep the folder they wrote from: the resolver looks for the bare
            // name beside the model when the name leads elsewhere.
            const fmx::TSideFile side = fmx::ResolveSideFile(folder, file, TVantrelLoader::CurrentSideFileRoot());
            if (!side.Found())
                cursor.Fail(side.Refused.empty() ? "texture file \"" + file + "\" not found" : side.RefusedMessage());
            const std::string& path = side.Path;
            TTextureDef* added = nullptr;
            if (TVantrelAssetsPackage* package = dynamic_cast<TVantrelAssetsPackage*>(Package())) {
                auto* owner = dynamic_cast<TVantrelAsset*>(Asset());
                if (auto* asset = dynamic_cast<TVantrelTextureAsset*>(package->GetOwnerAssetFromFile(owner, 1, path)))
                    added = current->AddTexture(row.CD, asset, false);
            } else {
                auto asset = std::make_unique<TVantrelTextureAsset>(nullptr);
                asset->ImportFromFile(path, {});
                added = current->AddTexture(row.CD, asset.release(), true);
            }
            if (added && (current->Kind < row.MK || current->Kind == TMaterialDefKind::mkColor)) current->Kind = row.MK;
            break;
        }
        if (mapped) continue;
        if (SameText(key, "Ka") || SameText(key, "Ks") || SameText(key, "Kd") || SameText(key, "Ke")) {
            if (words.size() < 4) syntax();
            const TAlphaColorF c = MtlColor(words, cursor);
            const char k = LowerAscii(key[1]);
            (k == 'a'          ? current->Ambient
                    : k == 's' ? current->Specular
                    : k == 'd' ? current->Diffuse
                               : current->Emissive) = c;
        } else if (SameText(key, "Ns")) {
            if (words.size() < 2) syntax();
            current->SpecPow = MtlFloat(words[1], cursor);
        } else if (SameText(key, "d")) {
            if (words.size() < 2) syntax();
            d = MtlFloat(words[1], cursor);
        } else if (SameText(key, "Tf")) {
            if (words.size() < 4) syntax();
            tf = MtlColor(words, cursor);
        } else if (SameText(key, "Sh")) {
            if (words.size() < 2) syntax();
            switch (fmx::Round(MtlFloat(words[1], cursor))) {
            case 1: current->Kind = TMaterialDefKind::mkLambert; break;
            case 2: current->Kind = TMaterialDefKind::mkPhong; break;
            case 3: current->Kind = TMaterialDefKind::mkBlinnPhong; break;
            default: current->Kind = TMaterialDefKind::mkDefault; break;
            }
        } else if (SameText(key, "Pr") || SameText(key, "Pm")) {
            // Without a value there is nothing to set.
            if (words.size() >= 2)
                (LowerAscii(key[1]) == 'r' ? current->Roughness : current->Metallic) = MtlFloat(words[1], cursor);
        }
    }
    finish();
}

} // namespace vantrel
