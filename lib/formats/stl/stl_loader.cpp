#include "lib/formats/stl/stl_loader.h"

#include "framework/core/checked_reader.h"
#include "framework/core/large_block.h"
#include "framework/core/streams.h"
#include "lib/formats/stream_lines.h"
#include "lib/defs/material_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>

namespace vantrel {

namespace {

std::atomic<int32_t> ModelCounter{0};
std::unique_ptr<TVantrelLoaderSTL> Instance;

constexpr size_t HeaderSize = 80;
constexpr size_t RecordSize = 50;
// The material "default" of every STL model: light grey.
constexpr TMaterialDefKind STLMaterialKind = TMaterialDefKind::mkColor;
const TAlphaColorF STLMaterialDiffuse(211.f / 255.f, 211.f / 255.f, 211.f / 255.f, 1.f);

bool IsSTLBlank(char c)
{
    constexpr uint64_t Blanks =
        (uint64_t(1) << 8) | (uint64_t(1) << 9) | (uint64_t(1) << 10) | (uint64_t(1) << 13) | (uint64_t(1) << 32);
    return static_cast<unsigned char>(c) <= 32 && ((Blanks >> static_cast<unsigned char>(c)) & 1);
}

bool IsNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ',' || c == 'E' || c == 'e';
}

// Tokens of ASCII STL: runs of characters other than the blanks, read line by line so that
// errors name the line. A token stays valid until the next one is read.
class TSTLTokens
{
public:
    TSTLTokens(fmx::TStream& AStream, std::string_view AName, uint64_t ALeft) : FCursor(AStream, AName, ALeft)
    {
        // The text after "solid" belongs to the first line.
        FCursor.NextLine(FLine);
        // A file on one line, or a solid without a name, has its first facet here.
        const size_t facet = FLine.find("facet");
        const std::string_view name = facet == std::string_view::npos ? FLine : FLine.substr(0, facet);
        FName = std::string(fmx::TrimBlanks(name));
        FLine = facet == std::string_view::npos ? std::string_view() : FLine.substr(facet);
    }

    const std::string& SolidName() const { return FName; }

    bool Next(std::string_view& AToken)
    {
        for (;;) {
            size_t i = 0;
            while (i < FLine.size() && IsSTLBlank(FLine[i])) ++i;
            if (i < FLine.size()) {
                size_t j = i;
                while (j < FLine.size() && !IsSTLBlank(FLine[j])) ++j;
                AToken = FLine.substr(i, j - i);
                FLine = FLine.substr(j);
                return true;
            }
            if (!FCursor.NextLine(FLine)) return false;
        }
    }

    void SkipRestOfLine() { FLine = {}; }

    float Number()
    {
        std::string_view t;
        if (!Next(t)) FCursor.Fail("unexpected end of file, number expected");
        float v = 0;
        if (fmx::ParseFloatWord(t, v)) return v;
        // Writers under a decimal-comma locale.
        std::string s(t);
        for (char& c : s)
            if (c == ',') c = '.';
        for (char c : s)
            if (!IsNumberChar(c)) Fail("invalid number string found: \"" + std::string(t) + "\"");
        if (!fmx::ParseFloatWord(s, v)) Fail("invalid number string found: \"" + std::string(t) + "\"");
        return v;
    }

    TPoint3D Point()
    {
        const float x = Number();
        const float y = Number();
        const float z = Number();
        return TPoint3D(x, y, z);
    }

    [[noreturn]] void Fail(const std::string& AMessage) const { FCursor.Fail(AMessage); }

private:
    TStreamLines FCursor;
    std::string_view FLine;
    std::string FName;
};

} // namespace

// The cache's merging (AddTriangle with the counter-clockwise order) without a vertex record
// per corner: an STL vertex is a position and a facet normal (binary vertices add the same
// grey), so two corners are one vertex when those bytes are equal, which is how the cache's
// merging finds them. Vertices are kept as 24-byte records behind an open-addressing table of
// 32-bit vertex numbers sized from the triangle count, and written to the mesh's buffers once.
class TSTLVertexMerge
{
public:
    // Stands for "no normal" (the cache's corner without a normal index) in ASCII files: a
    // NaN that no number text parses to, kept out of the vertex buffer. Binary files always
    // give a normal, so there these bits are a NaN like any other.
    static constexpr uint32_t NoNormalBits = 0x7FA5A5A5u;

    // ATriangles is the file's count when AExact (binary: the index buffer is made at once),
    // else an estimate (ASCII).
    TSTLVertexMerge(uint64_t ATriangles, bool AExact) : FTextNormals(!AExact)
    {
        if (AExact && 3 * ATriangles > uint64_t(INT32_MAX))
            ThrowReaderError("STL mesh too large: " + std::to_string(ATriangles) + " triangles");
        // An estimate only reserves (what is not used never becomes resident), and the table
        // it sizes starts smaller, growing when the mesh proves larger.
        const uint64_t hint = AExact ? ATriangles : std::min<uint64_t>(ATriangles, uint64_t(1) << 24);
        if (AExact) {
            // Not zeroed: the corners are written in order, and the buffer is cut to those.
            FIndexBuffer = std::make_unique<fmx::TIndexBuffer>(0, fmx::TIndexFormat::UInt32);
            FIndexBuffer->SetLengthForOverwrite(int32_t(3 * hint));
            FIndexData = reinterpret_cast<Cardinal*>(FIndexBuffer->GetBuffer());
        } else {
            FIndexList.reserve(size_t(3 * hint));
        }
        // A closed mesh uses about half a vertex per triangle, one of distinct facet normals
        // three.
        FVertices.reserve(size_t(3 * hint));
        // A small binary mesh gets room for three distinct corners a facet at once (a few hundred
        // KiB at most): its facets often share no corners, and a rebuild of the table would cost
        // more than the room.
        const uint64_t want = AExact ? (hint <= SmallMesh ? 6 * hint : 2 * hint) : hint;
        size_t slots = 64;
        while (slots < want) slots *= 2;
        FSlots.assign(slots, EmptySlot);
        // The recent corners need no more entries than the table has slots: a small mesh then
        // clears a few hundred bytes rather than the whole 16 KiB.
        while (FRecentBits > 6 && (size_t(1) << FRecentBits) > slots) --FRecentBits;
        std::fill_n(FRecent.begin(), size_t(1) << FRecentBits, EmptySlot);
    }

    static TPoint3D NoNormal()
    {
        const float n = std::bit_cast<float>(NoNormalBits);
        return TPoint3D(n, n, n);
    }

    // The file's corners A, B, C of one facet, stored as (A, C, B). Triangles are merged a few
    // at a time: the table slots their corners look at are asked for when they are queued, so
    // that the reads (nearly always misses in a large table) overlap.
    void AddTriangle(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C, const TPoint3D& ANormal)
    {
        TQueued& q = FQueue[FQueued++];
        q.Corners[0] = TVertex{A, ANormal};
        q.Corners[1] = TVertex{C, ANormal};
        q.Corners[2] = TVertex{B, ANormal};
        const size_t mask = FSlots.size() - 1;
        for (int k = 0; k < 3; ++k) {
            q.Hashes[k] = Hash(q.Corners[k]);
            __builtin_prefetch(FSlots.data() + (q.Hashes[k] & mask));
        }
        if (FQueued == QueueSize) Flush();
    }

    // Merges the queued triangles; Fill starts with it.
    void Flush()
    {
        for (size_t t = 0; t < FQueued; ++t) {
            const TQueued& q = FQueue[t];
            Cardinal index[3];
            for (int k = 0; k < 3; ++k) index[k] = Add(q.Corners[k], q.Hashes[k]);
            if (FIndexData) {
                std::memcpy(FIndexData + FIndexCount, index, sizeof index);
                FIndexCount += 3;
            } else {
                FIndexList.insert(FIndexList.end(), index, index + 3);
            }
        }
        FQueued = 0;
    }

    size_t VertexCount() const { return FVertices.size(); }
    size_t TriangleCount() const { return (FIndexData ? FIndexCount : FIndexList.size()) / 3; }

    // The mesh's buffers, or the cache's lists where the generic filling has to run (mesh
    // splitting); ACache's hooks give the material either way.
    void Fill(TMeshDef& AMesh, bool AColors);

private:
    struct TVertex {
        TPoint3D Position;
        TPoint3D Normal;
    };
    static constexpr uint32_t EmptySlot = 0xFFFFFFFFu;
    static constexpr uint64_t SmallMesh = uint64_t(1) << 14; // triangles

    static uint32_t Hash(const TVertex& AVertex)
    {
        uint64_t w[3];
        std::memcpy(w, &AVertex, sizeof w);
        // The three words are mixed side by side rather than one after another: a chain of
        // dependent multiplications was the larger part of queueing a facet.
        const uint64_t h = (w[0] * 0x9E3779B97F4A7C15ull) ^ std::rotl(w[1] * 0xBF58476D1CE4E5B9ull, 21) ^
            std::rotl(w[2] * 0x94D049BB133111EBull, 43);
        return uint32_t(((h ^ (h >> 29)) * 0xD6E8FEB86659FD93ull) >> 32);
    }

    bool IsNoNormal(const TPoint3D& ANormal) const
    {
        return FTextNormals && std::bit_cast<uint32_t>(ANormal.X) == NoNormalBits;
    }
    // Gives a list's memory back (assigning {} would keep its capacity).
    template <class TList> static void Release(TList& AList) { TList().swap(AList); }

    Cardinal Add(const TVertex& v, uint32_t hash)
    {
        static_assert(sizeof(TVertex) == 24);
        if (FVertices.size() >= size_t(INT32_MAX))
            ThrowReaderError("STL mesh too large: more than " + std::to_string(INT32_MAX) + " vertices");
        // Equal bytes are one vertex, a NaN or infinite component too, as in the cache.
        // Neighbouring facets share corners: most corners are found among the recent ones
        // without reaching into the table, which is far larger than the caches.
        uint32_t& recent = FRecent[hash >> (32 - FRecentBits)];
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): equal bytes are meant (no padding)
        if (recent != EmptySlot && std::memcmp(&FVertices[recent], &v, sizeof v) == 0) return recent;
        if (2 * (FUsed + 1) > FSlots.size()) Grow();
        const size_t mask = FSlots.size() - 1;
        for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const uint32_t found = FSlots[slot];
            if (found == EmptySlot) {
                FVertices.push_back(v);
                FSlots[slot] = Cardinal(FVertices.size() - 1);
                ++FUsed;
                recent = FSlots[slot];
                return recent;
            }
            // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): equal bytes are meant
            if (std::memcmp(&FVertices[found], &v, sizeof v) == 0) {
                recent = found;
                return found;
            }
        }
    }

    void Grow()
    {
        // Where facets share no corners (each its own normal) the vertices come to three per
        // triangle, past the table sized for fewer: the size then follows the share of new
        // corners so far, so that the table is rebuilt once rather than at every doubling.
        size_t size = 2 * FSlots.size();
        if (FIndexData && FIndexCount > 0) {
            const uint64_t corners = uint64_t(FIndexBuffer->GetLength());
            const uint64_t expected = uint64_t(FUsed) * corners / FIndexCount;
            while (size < 2 * expected && size < (size_t(1) << 31)) size *= 2;
        }
        std::vector<uint32_t, fmx::TLargeBlockAllocator<uint32_t>> slots(size, EmptySlot);
        const size_t mask = slots.size() - 1;
        for (const uint32_t found : FSlots) {
            if (found == EmptySlot) continue;
            size_t slot = Hash(FVertices[found]) & mask;
            while (slots[slot] != EmptySlot) slot = (slot + 1) & mask;
            slots[slot] = found;
        }
        FSlots.swap(slots);
    }

    bool FTextNormals;
    std::vector<TVertex, fmx::TLargeBlockAllocator<TVertex>> FVertices;
    std::vector<uint32_t, fmx::TLargeBlockAllocator<uint32_t>> FSlots;
    size_t FUsed = 0;
    static constexpr int RecentBits = 12;
    int FRecentBits = RecentBits; // entries in use: 2^FRecentBits, the rest never touched
    std::array<uint32_t, size_t(1) << RecentBits> FRecent;
    struct TQueued {
        TVertex Corners[3];
        uint32_t Hashes[3];
    };
    static constexpr size_t QueueSize = 16;
    std::array<TQueued, QueueSize> FQueue;
    size_t FQueued = 0;
    std::unique_ptr<fmx::TIndexBuffer> FIndexBuffer; // exact count: written in place
    Cardinal* FIndexData = nullptr;
    size_t FIndexCount = 0;
    std::vector<Cardinal, fmx::TLargeBlockAllocator<Cardinal>> FIndexList; // estimated count
};

void TSTLVertexMerge::Fill(TMeshDef& AMesh, bool AColors)
{
    Flush();
    // As the generic filling: nothing at all for a mesh without vertices.
    if (FVertices.empty()) return;
    const TAlphaColorF grey(0.5f, 0.5f, 0.5f, 1.f);
    const size_t triangles = TriangleCount();
    const Cardinal* indices = FIndexData ? FIndexData : FIndexList.data();
    const auto normalOf = [this](const TVertex& v) { return IsNoNormal(v.Normal) ? TPoint3D(0, 0, 0) : v.Normal; };
    if (TVantrelLoader::MeshSplitting && TVantrelLoader::MeshSplitPartSize > 0 &&
        triangles > TVantrelLoader::MeshSplitPartSize) {
        // The parts are cut from the cache's lists.
        TSTLCache cache(65535);
        TVertexDataArray& vertices = cache.Vertices();
        vertices.reserve(FVertices.size());
        for (const TVertex& v : FVertices) {
            TVertexData d;
            d.Position = v.Position;
            d.Normal = normalOf(v);
            if (AColors) d.Colors.push_back(grey);
            vertices.push_back(std::move(d));
        }
        Release(FVertices);
        Release(FSlots);
        TTriangleIndexArray& list = cache.Indices();
        list.reserve(triangles);
        for (size_t t = 0; t < triangles; ++t)
            list.push_back(TTriangleIndex{indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]});
        FIndexBuffer.reset();
        Release(FIndexList);
        TVantrelLoader::LoadDefFromData(&AMesh, &cache);
        return;
    }

    // The merging is done: its table goes before the mesh's buffers take memory.
    Release(FSlots);
    // The format a vertex list of these vertices gives.
    TVertexData first;
    if (AColors) first.Colors.push_back(grey);
    AMesh.SetVertexFormatByVertexData(&first);
    auto vb = std::make_unique<fmx::TVertexBuffer>(ToPlatformVertexFormats(AMesh.VertexFormat()), 0);
    vb->SetLengthForOverwrite(int32_t(FVertices.size()));
    uint8_t* data = vb->GetBuffer();
    const size_t stride = size_t(vb->GetVertexSize());
    const int32_t posAt = vb->GetOffset(fmx::TVertexFormat::Vertex);
    const int32_t normalAt = vb->GetOffset(fmx::TVertexFormat::Normal);
    const int32_t binormalAt = vb->GetOffset(fmx::TVertexFormat::BiNormal);
    const int32_t tangentAt = vb->GetOffset(fmx::TVertexFormat::Tangent);
    const int32_t colorAt = vb->GetOffset(fmx::TVertexFormat::ColorF0);
    // The buffer is not zeroed first: each record is written whole, its tangent frame as zeros
    // (the tangent pass fills it in), or cleared first should the format hold anything more.
    const size_t written = 24 + (binormalAt >= 0 ? 12 : 0) + (tangentAt >= 0 ? 12 : 0) + (colorAt >= 0 ? 16 : 0);
    const bool clear = written != stride;
    const TPoint3D zero(0, 0, 0);
    // Stored as a vertex list stores a colour: through its 32-bit form (worked out only when
    // the records hold one).
    const TAlphaColorF stored = colorAt >= 0 ? TAlphaColorF::Create(grey.ToAlphaColor()) : TAlphaColorF();
    for (const TVertex& v : FVertices) {
        if (clear) std::memset(data, 0, stride);
        const TPoint3D n = normalOf(v);
        std::memcpy(data + posAt, &v.Position, sizeof v.Position);
        std::memcpy(data + normalAt, &n, sizeof n);
        if (binormalAt >= 0) std::memcpy(data + binormalAt, &zero, sizeof zero);
        if (tangentAt >= 0) std::memcpy(data + tangentAt, &zero, sizeof zero);
        if (colorAt >= 0) std::memcpy(data + colorAt, &stored, sizeof stored);
        data += stride;
    }
    Release(FVertices);
    std::unique_ptr<fmx::TIndexBuffer> ib;
    if (FIndexBuffer) {
        ib = std::move(FIndexBuffer);
        ib->SetLength(int32_t(FIndexCount));
    } else {
        ib = std::make_unique<fmx::TIndexBuffer>(0, fmx::TIndexFormat::UInt32);
        ib->SetLengthForOverwrite(int32_t(FIndexList.size()));
        if (!FIndexList.empty()) std::memcpy(ib->GetBuffer(), FIndexList.data(), FIndexList.size() * sizeof(Cardinal));
        Release(FIndexList);
    }
    FIndexData = nullptr;
    AMesh.AdoptBuffers(std::move(vb), std::move(ib));
    // No cache on this path (its tables are large for a small file): its hooks and flags as a
    // fresh one gives them.
    UseDefaultMaterial(&AMesh, STLMaterialKind, STLMaterialDiffuse);
    TVantrelLoader::AutoCalculateVertexData(&AMesh, false, false, false);
}

TSTLCache::TSTLCache(Cardinal ADefaultCapacity)
    : TDefaultMaterialCache(ADefaultCapacity, STLMaterialKind, STLMaterialDiffuse)
{
    // The mesh takes no index map, and an STL has one position per corner.
    RecordIndexMap = false;
}

bool TVantrelLoaderSTL::IsBinarySTL(std::string_view AData, size_t& AStart)
{
    return IsBinarySTL(AData, AData.size(), AStart);
}

bool TVantrelLoaderSTL::IsBinarySTL(std::string_view AData, uint64_t ASize, size_t& AStart)
{
    AStart = 0;
    const size_t scan = std::min(AData.size(), HeaderSize);
    size_t i = 0;
    bool solid = false;
    while (i < scan) {
        if (AData.compare(i, 5, "solid") == 0) {
            solid = true;
            break;
        }
        const char c = AData[i];
        if (!IsSTLBlank(c) && c != 's') break;
        ++i;
    }
    if (!solid) return true;
    const size_t after = i + 5;
    // A binary file whose size is exactly what its count announces is binary, whatever its
    // header says: exporters write "solid" into binary headers.
    if (AData.size() >= HeaderSize + 4) {
        uint32_t count;
        std::memcpy(&count, AData.data() + HeaderSize, 4);
        if (uint64_t(HeaderSize) + 4 + uint64_t(count) * RecordSize == ASize && count > 0) return true;
    }
    if (AData.substr(after, 1024).find("facet") == std::string_view::npos) return true;
    AStart = after;
    return false;
}

std::unique_ptr<TSTLVertexMerge> TVantrelLoaderSTL::ReadBinary(
    fmx::TStream& AStream, uint64_t ASize, std::string_view AName)
{
    uint8_t head[HeaderSize + 4] = {};
    const uint64_t headSize = std::min<uint64_t>(ASize, sizeof head);
    if (AStream.Read(head, int64_t(headSize)) != int64_t(headSize))
        ThrowReaderError("stream read error (" + std::string(AName) + ")");
    // The checks run on the sizes alone: the records are read in blocks below, and the
    // reader never reaches past the header it was given.
    fmx::TCheckedReader r(head, size_t(ASize), &ThrowReaderError, AName);
    r.Skip(HeaderSize, "STL header");
    if (r.Remaining() < 4)
        r.Fail("unexpected end of data reading triangle count: 4 bytes needed, " + std::to_string(r.Remaining()) +
            " left");
    uint32_t count;
    std::memcpy(&count, head + HeaderSize, 4);
    r.Skip(4);
    // Checked before anything is sized by the count.
    r.NeedCount(count, RecordSize, "triangles");
    auto merge = std::make_unique<TSTLVertexMerge>(count, true);
    constexpr uint32_t BlockRecords = 4096;
    // Every byte of a block is read into before it is used: no zeros first.
    const std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(std::min(count, BlockRecords)) * RecordSize]);
    for (uint32_t t = 0; t < count;) {
        const uint32_t n = std::min(count - t, BlockRecords);
        const int64_t bytes = int64_t(n) * int64_t(RecordSize);
        if (AStream.Read(block.get(), bytes) != bytes)
            ThrowReaderError("stream read error at triangle " + std::to_string(t) + " (" + std::string(AName) + ")");
        for (uint32_t k = 0; k < n; ++k, ++t) {
            TPoint3D p[4];
            std::memcpy(p, block.get() + size_t(k) * RecordSize, sizeof p);
            merge->AddTriangle(p[1], p[2], p[3], p[0]);
        }
    }
    return merge;
}

std::unique_ptr<TSTLVertexMerge> TVantrelLoaderSTL::ReadASCII(
    fmx::TStream& AStream, uint64_t ASize, std::string_view AName)
{
    TSTLTokens tokens(AStream, AName, ASize);
    // A facet takes well over 128 bytes of text.
    auto merge = std::make_unique<TSTLVertexMerge>(ASize / 128, false);
    // The triangle under construction, as the cache's corner records hold it: a facet's
    // normal reaches its corners at "endloop"; a facet without a normal line takes the
    // file's first normal (source entry 0), none while no normal was read.
    TPoint3D corners[3];
    TPoint3D facetNormal, storedNormal = TSTLVertexMerge::NoNormal();
    TPoint3D firstNormal = TSTLVertexMerge::NoNormal();
    bool facetHasNormal = false;
    int vertexCount = 0;
    size_t facets = 0;
    bool inFacet = false;
    bool anyNormal = false;
    std::string_view tok;
    while (tokens.Next(tok)) {
        // The commonest token first.
        if (tok == "vertex") {
            if (vertexCount == 3) tokens.Fail("invalid number of vertices for triangle");
            corners[vertexCount] = tokens.Point();
            ++vertexCount;
        } else if (tok == "facet") {
            inFacet = true;
            for (auto& c : corners) c = TPoint3D(0, 0, 0);
            storedNormal = TSTLVertexMerge::NoNormal();
            facetHasNormal = false;
            vertexCount = 0;
        } else if (tok == "normal") {
            facetNormal = tokens.Point();
            facetHasNormal = true;
            if (!anyNormal) {
                firstNormal = facetNormal;
                anyNormal = true;
            }
        } else if (tok == "outer") {
            std::string_view l;
            if (!tokens.Next(l) || l != "loop") tokens.Fail("unknown token: " + std::string(l));
        } else if (tok == "endloop") {
            storedNormal = facetHasNormal ? facetNormal : firstNormal;
        } else if (tok == "endfacet") {
            if (vertexCount != 3) tokens.Fail("invalid number of vertices for triangle");
            merge->AddTriangle(corners[0], corners[1], corners[2], storedNormal);
            ++facets;
            inFacet = false;
        } else if (tok == "endsolid" || tok == "solid") {
            // The name after either keyword is free text; a file may hold several solids.
            tokens.SkipRestOfLine();
        } else {
            const char c = tok.empty() ? 0 : tok[0];
            if (c == 'e' || c == 'f' || c == 'n' || c == 'o' || c == 'v')
                tokens.Fail("unknown token: " + std::string(tok));
            break; // anything else ends the data
        }
    }
    if (inFacet) tokens.Fail("unexpected end of file inside a facet");
    if (facets == 0) tokens.Fail("no facet found in ASCII STL file");
    return merge;
}

TModelDefPtr TVantrelLoaderSTL::LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    TVantrelCurrentLoaderScope scope(this, AOptions);
    TModelDefPtr model(new TModelDef(nullptr, AOptions.Package));
    BeginModelRead(*model, AOptions, "STL", ModelCounter);
    auto mesh = std::make_unique<TMeshDef>(model.get());
    mesh->SetId(model->Id() + "_Mesh1");
    TMeshDef* meshDef = mesh.get();
    model->AddMesh(std::move(mesh));

    const std::string& name = AOptions.FileInfo.PathOrUID;
    // The start decides the encoding; binary records are then read in blocks, so a large
    // file is never held whole.
    const int64_t first = AStream ? AStream->Position() : 0;
    const int64_t total = AStream ? AStream->Size() : 0;
    if (first < 0 || total < first) ThrowReaderError("stream size unknown (" + name + ")");
    const uint64_t size = uint64_t(total - first);
    std::string head(size_t(std::min<uint64_t>(size, 2048)), '\0');
    if (!head.empty() && AStream->Read(head.data(), int64_t(head.size())) != int64_t(head.size()))
        ThrowReaderError("stream read error (" + name + ")");
    size_t start = 0;
    std::unique_ptr<TSTLVertexMerge> vertices;
    const bool binary = IsBinarySTL(head, size, start);
    // A file the first read took whole is read from those bytes rather than again.
    fmx::TPointerStream whole(head.data(), int64_t(head.size()));
    fmx::TStream& in = head.size() == size ? static_cast<fmx::TStream&>(whole) : *AStream;
    const int64_t origin = head.size() == size ? 0 : first;
    if (binary) {
        if (size < HeaderSize + 4)
            ThrowReaderError("file too short for binary STL: " + std::to_string(size) + " bytes (" + name + ")");
        in.SetPosition(origin);
        vertices = ReadBinary(in, size, name);
    } else {
        in.SetPosition(origin + int64_t(start));
        vertices = ReadASCII(in, size - start, name);
    }
    // Binary vertices carry a grey; ASCII ones no colour.
    vertices->Fill(*meshDef, binary);
    EndModelRead(*model, AOptions);
    return model;
}

void InitializeSTLLoaderUnit()
{
    if (Instance) return;
    ModelCounter = 0;
    Instance = std::make_unique<TVantrelLoaderSTL>();
    RegisterReader(".stl", Instance.get());
}

void FinalizeSTLLoaderUnit()
{
    if (!Instance) return;
    UnregisterReader(".stl", Instance.get());
    Instance.reset();
}

} // namespace vantrel
