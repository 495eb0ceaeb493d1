#include "lib/formats/stl/stl_loader.h"

#include "framework/core/checked_reader.h"
#include "framework/core/streams.h"
#include "lib/defs/material_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace vantrel {

namespace {

std::atomic<int32_t> ModelCounter{0};
std::unique_ptr<TVantrelLoaderSTL> Instance;

constexpr size_t HeaderSize = 80;
constexpr size_t RecordSize = 50;

bool IsSTLBlank(char c) { return c == 8 || c == 9 || c == 10 || c == 13 || c == 32; }

bool IsNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ',' || c == 'E' || c == 'e';
}

// Lines of a stream, read in blocks and numbered as the text cursor numbers them (LF, CR LF or
// a lone CR end a line), so that a large ASCII file is never held whole. A view stays valid
// until the next call.
class TStreamLines {
public:
    TStreamLines(fmx::TStream& AStream, std::string_view AName) : FStream(AStream), FName(AName) {}

    bool NextLine(std::string_view& ALine)
    {
        for (;;) {
            const char* b = FBuffer.data() + FPos;
            const size_t left = FBuffer.size() - FPos;
            size_t i = FScanned;
            while (i < left && b[i] != '\n' && b[i] != '\r')
                ++i;
            // A CR that ends the block may be the first half of CR LF: the block after decides.
            if (i < left && !(b[i] == '\r' && i + 1 == left && !FEnd)) {
                ALine = std::string_view(b, i);
                FPos += i + 1;
                if (b[i] == '\r' && i + 1 < left && b[i + 1] == '\n')
                    ++FPos;
                FScanned = 0;
                ++FLine;
                return true;
            }
            if (FEnd) {
                FScanned = 0;
                if (left == 0)
                    return false;
                ALine = std::string_view(b, left);
                FPos = FBuffer.size();
                ++FLine;
                return true;
            }
            // Scanning goes on where it stopped, so a long line is not searched again.
            FScanned = i;
            Refill();
        }
    }

    // "<message> (<file> at line <n>)", as the text cursor words it.
    [[noreturn]] void Fail(std::string_view AMessage) const
    {
        ThrowReaderError(std::string(AMessage) + " (" + (FName.empty() ? std::string() : FName + " ") + "at line " +
                         std::to_string(FLine) + ")");
    }

private:
    static constexpr size_t BlockSize = size_t(1) << 20;

    void Refill()
    {
        FBuffer.erase(0, FPos);
        FPos = 0;
        const size_t kept = FBuffer.size();
        FBuffer.resize(kept + BlockSize);
        const int64_t got = FStream.Read(FBuffer.data() + kept, int64_t(BlockSize));
        FBuffer.resize(kept + size_t(std::max<int64_t>(got, 0)));
        if (got <= 0)
            FEnd = true;
    }

    fmx::TStream& FStream;
    std::string FName;
    std::string FBuffer;
    size_t FPos = 0;
    size_t FScanned = 0; // of the line being sought, how much was searched
    size_t FLine = 0;
    bool FEnd = false;
};

// Tokens of ASCII STL: runs of characters other than the blanks, read line by line so that
// errors name the line. A token stays valid until the next one is read.
class TSTLTokens {
public:
    TSTLTokens(fmx::TStream& AStream, std::string_view AName) : FCursor(AStream, AName)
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
            while (i < FLine.size() && IsSTLBlank(FLine[i]))
                ++i;
            if (i < FLine.size()) {
                size_t j = i;
                while (j < FLine.size() && !IsSTLBlank(FLine[j]))
                    ++j;
                AToken = FLine.substr(i, j - i);
                FLine = FLine.substr(j);
                return true;
            }
            if (!FCursor.NextLine(FLine))
                return false;
        }
    }

    void SkipRestOfLine() { FLine = {}; }

    float Number()
    {
        std::string_view t;
        if (!Next(t))
            FCursor.Fail("unexpected end of file, number expected");
        float v = 0;
        if (fmx::ParseFloatWord(t, v))
            return v;
        // Writers under a decimal-comma locale.
        std::string s(t);
        for (char& c : s)
            if (c == ',') c = '.';
        for (char c : s)
            if (!IsNumberChar(c))
                Fail("invalid number string found: \"" + std::string(t) + "\"");
        if (!fmx::ParseFloatWord(s, v))
            Fail("invalid number string found: \"" + std::string(t) + "\"");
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

TSTLCache::TSTLCache(Cardinal ADefaultCapacity)
    : TDefaultMaterialCache(ADefaultCapacity, TMaterialDefKind::mkColor,
                            TAlphaColorF(211.f / 255.f, 211.f / 255.f, 211.f / 255.f, 1.f))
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
        if (!IsSTLBlank(c) && c != 's')
            break;
        ++i;
    }
    if (!solid)
        return true;
    const size_t after = i + 5;
    // A binary file whose size is exactly what its count announces is binary, whatever its
    // header says: exporters write "solid" into binary headers.
    if (AData.size() >= HeaderSize + 4) {
        uint32_t count;
        std::memcpy(&count, AData.data() + HeaderSize, 4);
        if (uint64_t(HeaderSize) + 4 + uint64_t(count) * RecordSize == ASize && count > 0)
            return true;
    }
    if (AData.substr(after, 1024).find("facet") == std::string_view::npos)
        return true;
    AStart = after;
    return false;
}

void TVantrelLoaderSTL::ReadBinary(fmx::TStream& AStream, uint64_t ASize, TSTLCache& ACache, std::string_view AName)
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
    // Closed meshes have about half as many vertices as triangles; growing the vertex list
    // by doubling would move every vertex made so far several times.
    ACache.Vertices().reserve(ACache.Vertices().size() + count);
    ACache.Indices().reserve(ACache.Indices().size() + count);
    // Every vertex carries the same grey; one source entry serves them all.
    const Integer color = ACache.AddColorSource(0, TAlphaColorF(0.5f, 0.5f, 0.5f, 1.f));
    // A triangle's sources serve only that triangle (the mesh takes no index map), so they
    // are dropped once it is merged: the file's corners are not kept a second time.
    auto& positions = ACache.PositionSource();
    auto& normals = ACache.NormalSource();
    constexpr uint32_t BlockRecords = 4096;
    std::vector<uint8_t> block(size_t(std::min(count, BlockRecords)) * RecordSize);
    Integer offset = 0;
    for (uint32_t t = 0; t < count;) {
        const uint32_t n = std::min(count - t, BlockRecords);
        const int64_t bytes = int64_t(n) * int64_t(RecordSize);
        if (AStream.Read(block.data(), bytes) != bytes)
            ThrowReaderError("stream read error at triangle " + std::to_string(t) + " (" + std::string(AName) + ")");
        for (uint32_t k = 0; k < n; ++k, ++t) {
            float f[12];
            std::memcpy(f, block.data() + size_t(k) * RecordSize, sizeof f);
            positions.clear();
            normals.clear();
            TTriangleID tri;
            const Integer normal = ACache.AddNormalSource(TPoint3D(f[0], f[1], f[2]));
            for (int v = 0; v < 3; ++v) {
                tri[v].Position = ACache.AddPositionSource(TPoint3D(f[3 + v * 3], f[4 + v * 3], f[5 + v * 3]));
                tri[v].Normal = normal;
                tri[v].Colors.Count = 1;
                tri[v].Colors.Indices[0] = color;
            }
            offset = ACache.AddTriangle(offset, tri, ACache.Vertices(), ACache.Indices(), TVertexOrder::CCW);
        }
    }
}

void TVantrelLoaderSTL::ReadASCII(fmx::TStream& AStream, uint64_t ASize, TSTLCache& ACache, std::string_view AName)
{
    TSTLTokens tokens(AStream, AName);
    // A facet takes well over 128 bytes of text; sizing the lists once saves moving them as
    // they grow (only what is used becomes resident).
    const size_t facetsHint = size_t(std::min<uint64_t>(ASize / 128, uint64_t(1) << 26));
    ACache.Vertices().reserve(ACache.Vertices().size() + facetsHint);
    ACache.Indices().reserve(ACache.Indices().size() + facetsHint);
    TTriangleID tri;
    int vertexCount = 0;
    Integer normal = 0;
    Integer offset = 0;
    size_t facets = 0;
    bool inFacet = false;
    std::string_view tok;
    while (tokens.Next(tok)) {
        if (tok == "facet") {
            inFacet = true;
            // Earlier facets' sources are merged already and nothing refers to them again,
            // except normal 0, which a facet without a normal line takes.
            ACache.PositionSource().clear();
            if (ACache.NormalSource().size() > 1)
                ACache.NormalSource().resize(1);
            tri = TTriangleID{};
            vertexCount = 0;
            normal = 0;
        } else if (tok == "normal") {
            normal = ACache.AddNormalSource(tokens.Point());
        } else if (tok == "outer") {
            std::string_view l;
            if (!tokens.Next(l) || l != "loop")
                tokens.Fail("unknown token: " + std::string(l));
        } else if (tok == "vertex") {
            if (vertexCount == 3)
                tokens.Fail("invalid number of vertices for triangle");
            tri[vertexCount].Position = ACache.AddPositionSource(tokens.Point());
            ++vertexCount;
        } else if (tok == "endloop") {
            for (auto& v : tri)
                v.Normal = normal;
        } else if (tok == "endfacet") {
            if (vertexCount != 3)
                tokens.Fail("invalid number of vertices for triangle");
            offset = ACache.AddTriangle(offset, tri, ACache.Vertices(), ACache.Indices(), TVertexOrder::CCW);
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
    if (inFacet)
        tokens.Fail("unexpected end of file inside a facet");
    if (facets == 0)
        tokens.Fail("no facet found in ASCII STL file");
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
    TSTLCache cache(65535);
    // The start decides the encoding; binary records are then read in blocks, so a large
    // file is never held whole.
    const int64_t first = AStream ? AStream->Position() : 0;
    const int64_t total = AStream ? AStream->Size() : 0;
    if (first < 0 || total < first)
        ThrowReaderError("stream size unknown (" + name + ")");
    const uint64_t size = uint64_t(total - first);
    std::string head(size_t(std::min<uint64_t>(size, 2048)), '\0');
    if (!head.empty() && AStream->Read(head.data(), int64_t(head.size())) != int64_t(head.size()))
        ThrowReaderError("stream read error (" + name + ")");
    size_t start = 0;
    if (IsBinarySTL(head, size, start)) {
        if (size < HeaderSize + 4)
            ThrowReaderError("file too short for binary STL: " + std::to_string(size) + " bytes (" + name + ")");
        AStream->SetPosition(first);
        ReadBinary(*AStream, size, cache, name);
    } else {
        AStream->SetPosition(first + int64_t(start));
        ReadASCII(*AStream, size - start, cache, name);
    }
    LoadDefFromData(meshDef, &cache);
    EndModelRead(*model, AOptions);
    return model;
}

void InitializeSTLLoaderUnit()
{
    if (Instance)
        return;
    ModelCounter = 0;
    Instance = std::make_unique<TVantrelLoaderSTL>();
    RegisterReader(".stl", Instance.get());
}

void FinalizeSTLLoaderUnit()
{
    if (!Instance)
        return;
    UnregisterReader(".stl", Instance.get());
    Instance.reset();
}

} // namespace vantrel
