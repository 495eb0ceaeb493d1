#include "lib/formats/ply/ply_loader.h"

#include "framework/core/checked_reader.h"
#include "framework/core/classes.h"
#include "framework/core/log.h"
#include "lib/assets/loader.h"
#include "lib/defs/material_def.h"
#include "lib/formats/ply/ply_direct.h"
#include "lib/formats/ply/ply_elements.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

namespace vantrel {

namespace {

std::atomic<int32_t> ModelCounter{0};
std::unique_ptr<TVantrelLoaderPLY> Instance;

using namespace ply;

// Names as views: a comparison checks the length first, without a strlen.
struct TTypeName {
    std::string_view Name;
    T Type;
};
const TTypeName TypeNames[] = {
    {"char", T::plyChar},
    {"uchar", T::plyUChar},
    {"short", T::plyShort},
    {"ushort", T::plyUShort},
    {"int", T::plyInt},
    {"uint", T::plyUInt},
    {"float", T::plyFloat},
    {"double", T::plyDouble},
    {"int8", T::plyInt8},
    {"uint8", T::plyUInt8},
    {"int16", T::plyInt16},
    {"uint16", T::plyUInt16},
    {"int32", T::plyInt32},
    {"uint32", T::plyUInt32},
    {"float32", T::plyFloat32},
    {"float64", T::plyFloat64},
};

struct TKindName {
    std::string_view Name;
    K Kind;
};
const TKindName KindNames[] = {
    {"x", K::plyPosX},
    {"y", K::plyPosY},
    {"z", K::plyPosZ},
    {"nx", K::plyNormalX},
    {"ny", K::plyNormalY},
    {"nz", K::plyNormalZ},
    {"confidence", K::plyConfidence},
    {"red", K::plyCRed},
    {"green", K::plyCGreen},
    {"blue", K::plyCBlue},
    {"vertex1", K::plyEdgeVertex1},
    {"vertex2", K::plyEdgeVertex2},
    {"vertex_index", K::plyVertexIndex},
    {"vertex_indices", K::plyVertexIndex},
    {"texcoord", K::plyTexCoord},
    {"u", K::plyTexCoordU},
    {"v", K::plyTexCoordV},
    {"s", K::plyTexCoordS},
    {"t", K::plyTexCoordT},
    {"rgb", K::plyRGB},
    {"alpha", K::plyAlpha},
};

// The header's lines as the framework's text cursor splits them (LF, CR LF or a lone CR end a
// line) and counts them for messages; the line end is searched for, not tested for at every
// character. A header is a few short lines, and this is most of a small file's load.
class THeaderLines
{
public:
    THeaderLines(std::string_view AText, std::string_view AName) : FText(AText), FName(AName) { }

    bool NextLine(std::string_view& ALine)
    {
        if (FPos >= FText.size()) return false;
        const char* b = FText.data() + FPos;
        const size_t left = FText.size() - FPos;
        // Searched within a bounded span, so that a body without LF is not searched again for
        // every line of a header that ends its lines with CR.
        const size_t span = std::min<size_t>(left, 256);
        size_t i;
        if (const void* lf = std::memchr(b, '\n', span)) {
            i = size_t(static_cast<const char*>(lf) - b);
            if (const void* cr = std::memchr(b, '\r', i)) i = size_t(static_cast<const char*>(cr) - b);
        } else {
            i = 0;
            while (i < left && b[i] != '\n' && b[i] != '\r') ++i;
        }
        ALine = std::string_view(b, i);
        FPos += i;
        if (i < left) {
            // CR LF counts as one line end.
            if (b[i] == '\r' && i + 1 < left && b[i + 1] == '\n') ++FPos;
            ++FPos;
        }
        ++FLine;
        return true;
    }
    size_t Line() const { return FLine; }
    size_t Offset() const { return FPos; }
    [[noreturn]] void Fail(std::string_view AMessage) const
    {
        ThrowReaderError(fmx::ReaderErrorText(AMessage, FName, "line", FLine));
    }

private:
    std::string_view FText;
    std::string_view FName;
    size_t FPos = 0;
    size_t FLine = 0;
};

// The next word of a line, as fmx::NextWord takes it, without the call.
inline bool NextHeaderWord(std::string_view& AText, std::string_view& AWord)
{
    const char* p = AText.data();
    const size_t n = AText.size();
    size_t i = 0;
    while (i < n && fmx::IsBlank(p[i])) ++i;
    if (i == n) {
        AText = {};
        return false;
    }
    size_t j = i;
    while (j < n && !fmx::IsBlank(p[j])) ++j;
    AWord = std::string_view(p + i, j - i);
    AText = std::string_view(p + j, n - j);
    return true;
}

// Word comparisons that the compiler expands in place: most fail on the length.
template <size_t N> inline bool Is(std::string_view AWord, const char (&ALiteral)[N])
{
    return AWord.size() == N - 1 && std::memcmp(AWord.data(), ALiteral, N - 1) == 0;
}
inline bool SameName(std::string_view AWord, std::string_view AName)
{
    return AWord.size() == AName.size() && !AWord.empty() && AWord[0] == AName[0] &&
        std::memcmp(AWord.data(), AName.data(), AWord.size()) == 0;
}

// The element data of one file into the vertex cache, from either source: both walk exactly
// the same values.
template <class Source> bool ReadData(Source& src, const TPLYHeader& AHeader, TPLYCache& ACache)
{
    bool hasFaces = false;
    TInstanceValues values;
    TPolygonID polygon;
    std::vector<int64_t> corner; // built vertex of each vertex index, -1 before its first use

    for (const auto& e : AHeader.Elements) {
        if (!IsActive(e)) continue;
        BeginElement(src, e);
        const bool isVertex = e._Type == TPLYElementType::plyVertex;
        const bool isFace = e._Type == TPLYElementType::plyFace;
        if (e._Type == TPLYElementType::plyEdge) hasFaces = true;
        const TAlphaColorF defaultColor = DefaultColor(e);
        if (isVertex) {
            const size_t n = ACache.PositionSource().size() + size_t(e.Count);
            ACache.PositionSource().reserve(n);
            ACache.NormalSource().reserve(n);
            ACache.GetTextureSourceArray(0)->reserve(n);
            ACache.GetColorSourceArray(0)->reserve(n);
            ACache.Vertices().reserve(ACache.Vertices().size() + size_t(e.Count));
        } else if (isFace) {
            ACache.Indices().reserve(ACache.Indices().size() + size_t(e.Count));
        }

        for (Integer inst = 0; inst < e.Count; ++inst) {
            BeginInstance(src, e, inst);
            ReadInstance(src, e, ACache.PositionSource().size(), defaultColor, values, ACache);
            const auto& indices = values.Indices;
            const auto& texcoords = values.TexCoords;
            const auto& colors = values.Colors;
            if (isVertex) {
                ACache.AddPositionSource(values.Pos);
                ACache.AddNormalSource(values.Normal);
                ACache.AddTextureSource(0, values.UV, ACache.TexCoordsST);
                ACache.AddColorSource(0, values.Color);
            } else if (isFace) {
                hasFaces = true;
                if (indices.size() < 3) continue;
                if (texcoords.empty() && colors.empty()) {
                    // Every corner of vertex i is the same vertex: it is merged once, and the
                    // fan gets the same vertices, indices and index map as AddPolygon gives.
                    if (corner.size() < ACache.PositionSource().size())
                        corner.resize(ACache.PositionSource().size(), -1);
                    const auto built = [&](Cardinal i) {
                        if (corner[i] < 0) {
                            TVertexID c;
                            c.Position = Integer(i);
                            c.Normal = Integer(i);
                            if (ACache.TexCoordsAvailable) {
                                c.Textures.Count = 1;
                                c.Textures.Indices[0] = Integer(i);
                            }
                            c.Colors.Count = 1;
                            c.Colors.Indices[0] = Integer(i);
                            corner[i] = int64_t(ACache.AddUniqueCorner(c));
                            if (ACache.RecordIndexMap) ACache.IndexMap().AddIndex(i, Cardinal(corner[i]));
                        }
                        return Cardinal(corner[i]);
                    };
                    for (size_t k = 1; k + 1 < indices.size(); ++k) {
                        // The fan triangle (c0, ck, ck+1), counter-clockwise: (c0, ck+1, ck).
                        const Cardinal a = built(indices[0]), b = built(indices[k + 1]), d = built(indices[k]);
                        ACache.Indices().push_back(TTriangleIndex{a, b, d});
                    }
                    continue;
                }
                polygon.assign(indices.size(), TVertexID{});
                for (size_t k = 0; k < indices.size(); ++k) {
                    TVertexID& c = polygon[k];
                    c.Position = Integer(indices[k]);
                    c.Normal = Integer(indices[k]);
                    if (!texcoords.empty()) {
                        const TPointF t(2 * k < texcoords.size() ? texcoords[2 * k] : 0.f,
                            2 * k + 1 < texcoords.size() ? texcoords[2 * k + 1] : 0.f);
                        c.Textures.Count = 1;
                        c.Textures.Indices[0] = ACache.AddTextureSource(0, t, false);
                    } else if (ACache.TexCoordsAvailable) {
                        c.Textures.Count = 1;
                        c.Textures.Indices[0] = Integer(indices[k]);
                    }
                    c.Colors.Count = 1;
                    if (colors.size() >= 3 * (k + 1)) {
                        // A face colour list gives each corner its own colour, three values a corner.
                        c.Colors.Indices[0] = ACache.AddColorSource(
                            0, TAlphaColorF(colors[3 * k], colors[3 * k + 1], colors[3 * k + 2], 1.f));
                    } else {
                        c.Colors.Indices[0] = Integer(indices[k]);
                    }
                }
                ACache.AddPolygon(0, polygon, ACache.Vertices(), ACache.Indices(), TVertexOrder::CCW);
            }
        }
    }
    if (!hasFaces) {
        if (!ACache.PositionSource().empty()) ACache.AddPoints(0, ACache.Vertices(), ACache.PointIndices());
        ACache.ClearBuffers();
    }
    return hasFaces;
}

} // namespace

bool TPLYElement::ContainsColorProperty() const
{
    for (const auto& p : Properties)
        if (p.Kind == K::plyCRed || p.Kind == K::plyCGreen || p.Kind == K::plyCBlue) return true;
    return false;
}

namespace {
// The material "default" of every PLY model (a file cannot give one).
constexpr TMaterialDefKind PLYMaterialKind = TMaterialDefKind::mkVertexColor;
const TAlphaColorF PLYMaterialDiffuse(0.75f, 0.75f, 0.75f, 1.f);
} // namespace

TPLYCache::TPLYCache(Cardinal ADefaultCapacity)
    : TDefaultMaterialCache(ADefaultCapacity, PLYMaterialKind, PLYMaterialDiffuse)
{
    // The mesh takes no index map.
    RecordIndexMap = false;
}

void TPLYCache::GiveDefaultMaterial(TMeshDef* AMesh) { UseDefaultMaterial(AMesh, PLYMaterialKind, PLYMaterialDiffuse); }

size_t TVantrelLoaderPLY::ReadHeader(std::string_view AData, TPLYHeader& AHeader, std::string_view AName)
{
    AHeader = TPLYHeader{};
    THeaderLines c(AData, AName);
    std::string_view line;
    if (!c.NextLine(line) || !Is(fmx::TrimBlanks(line), "ply"))
        ThrowReaderError("invalid PLY text file format - missing \"ply\" header");
    auto type = [&](std::string_view w) {
        for (const auto& t : TypeNames)
            if (SameName(w, t.Name)) return t.Type;
        c.Fail("unknown datatype " + std::string(w));
    };
    while (c.NextLine(line)) {
        std::string_view rest = line, word;
        if (!NextHeaderWord(rest, word)) continue;
        if (Is(word, "end_header")) return c.Offset();
        if (Is(word, "comment")) {
            AHeader.Comments.emplace_back(fmx::TrimBlanks(rest));
        } else if (Is(word, "obj_info")) {
            const std::string info(fmx::TrimBlanks(rest));
            AHeader.ObjInfo.push_back(info);
            const size_t eq = info.find('=');
            if (eq != std::string::npos) {
                std::string key(fmx::TrimBlanks(std::string_view(info).substr(0, eq)));
                std::string value(fmx::TrimBlanks(std::string_view(info).substr(eq + 1)));
                const size_t eq2 = value.find('=');
                if (eq2 != std::string::npos)
                    value = std::string(fmx::TrimBlanks(std::string_view(value).substr(0, eq2)));
                if (fmx::SameText(key, "unit") && fmx::SameText(value, "meter")) AHeader._Unit = TPLYUnit::plyMeter;
            }
        } else if (Is(word, "format")) {
            std::string_view f, ver;
            NextHeaderWord(rest, f);
            if (Is(f, "ascii"))
                AHeader.Format = TPLYFormat::PLY_ascii;
            else if (Is(f, "binary_big_endian"))
                AHeader.Format = TPLYFormat::PLY_binary_big_endian;
            else if (Is(f, "binary_little_endian"))
                AHeader.Format = TPLYFormat::PLY_binary_little_endian;
            else
                c.Fail("unexpected text fileformat \"" + std::string(f) + "\"");
            if (NextHeaderWord(rest, ver)) {
                if (Is(ver, "1.0")) // what every writer puts there
                    AHeader.TextFormatVersion = 1.0f;
                else
                    fmx::ParseFloatWord(ver, AHeader.TextFormatVersion);
            }
        } else if (Is(word, "element")) {
            std::string_view name, count;
            NextHeaderWord(rest, name);
            TPLYElement e;
            e.Name = std::string(name);
            e._Type = Is(name, "vertex") ? TPLYElementType::plyVertex
                : Is(name, "face")       ? TPLYElementType::plyFace
                : Is(name, "edge")       ? TPLYElementType::plyEdge
                : Is(name, "material")   ? TPLYElementType::plyMaterial
                                         : TPLYElementType::plyCustom;
            const bool named = NextHeaderWord(rest, count);
            // Up to ten digits: the integer, as the general parse would give it.
            uint64_t digits = 0;
            size_t k = 0;
            for (; k < count.size() && k < 10 && static_cast<unsigned>(count[k] - '0') < 10; ++k)
                digits = digits * 10 + uint64_t(count[k] - '0');
            if (named && k > 0 && k == count.size() && digits <= 2147483647u) {
                e.Count = Integer(digits);
            } else {
                double n = 0;
                if (!named || !fmx::ParseDoubleWord(count, n) || !(n >= 0) || n > 2147483647.0)
                    c.Fail("invalid element count \"" + std::string(count) + "\"");
                e.Count = Integer(std::llround(n));
            }
            // Room for the usual few, so that they do not grow one by one.
            e.Properties.reserve(8);
            if (AHeader.Elements.empty()) AHeader.Elements.reserve(4);
            AHeader.Elements.push_back(std::move(e));
        } else if (Is(word, "property")) {
            if (AHeader.Elements.empty()) c.Fail("property outside an element");
            TPLYElementProperty p;
            std::string_view w1, w2, w3, w4;
            NextHeaderWord(rest, w1);
            std::string_view name;
            if (Is(w1, "list")) {
                NextHeaderWord(rest, w2);
                NextHeaderWord(rest, w3);
                NextHeaderWord(rest, w4);
                p.ListType = TPLYListType::plyList;
                p.IndexType = type(w2);
                p.DataType = type(w3);
                name = w4;
            } else {
                p.DataType = type(w1);
                NextHeaderWord(rest, w2);
                name = w2;
            }
            for (const auto& k : KindNames)
                if (SameName(name, k.Name)) {
                    p.Kind = k.Kind;
                    break;
                }
            AHeader.Elements.back().Properties.push_back(p);
        } else {
            TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::UnknownElement,
                fmx::Format(
                    "PLY header line skipped (line %d): %s", {int64_t(c.Line()), std::string(line.substr(0, 80))}),
                "line " + std::to_string(c.Line()));
        }
    }
    c.Fail("missing \"end_header\" in PLY header");
}

bool TVantrelLoaderPLY::ReadASCIIData(
    std::string_view AData, size_t AOffset, const TPLYHeader& AHeader, TPLYCache& ACache, std::string_view AName)
{
    TPLYInput in(AData, AName);
    in.Advance(std::min(AOffset, AData.size()));
    TASCIISource src(in);
    return ReadData(src, AHeader, ACache);
}

bool TVantrelLoaderPLY::ReadBinaryData(
    std::string_view AData, size_t AOffset, const TPLYHeader& AHeader, TPLYCache& ACache, std::string_view AName)
{
    TPLYInput in(AData, AName);
    if (AOffset > AData.size()) in.Fail("seek past the end of data to " + std::to_string(AOffset), "byte", 0);
    in.Advance(AOffset);
    TBinarySource src(in, AHeader.Format == TPLYFormat::PLY_binary_big_endian);
    return ReadData(src, AHeader, ACache);
}

namespace {

// The header from the start of the input, which then stands at the element data. Only the
// header's own lines are held: blocks are read until the "end_header" line is complete.
void ReadHeaderFrom(TPLYInput& AInput, TPLYHeader& AHeader)
{
    size_t scanned = 0; // bytes of complete lines looked at
    bool first = true;  // the next line is the first of the file
    for (;;) {
        const char* b = AInput.Cursor();
        const size_t n = AInput.Available();
        const bool whole = AInput.Remaining() == n;
        // The whole rest of the data is at hand: nothing to look for before the header is read.
        bool complete = whole;
        while (!complete) {
            size_t i = scanned;
            while (i < n && b[i] != '\n' && b[i] != '\r') ++i;
            // A CR that ends the window may be the first half of CR LF: the next bytes decide.
            if (i == n || (b[i] == '\r' && i + 1 == n && !whole)) break;
            std::string_view line(b + scanned, i - scanned), word;
            if (first) {
                // Not PLY: ReadHeader says so without the rest of the file being read.
                if (fmx::TrimBlanks(line) != "ply") complete = true;
                first = false;
            } else if (fmx::NextWord(line, word) && word == "end_header") {
                complete = true;
            }
            scanned = i + 1;
        }
        if (complete || whole) {
            AInput.Advance(TVantrelLoaderPLY::ReadHeader(std::string_view(b, n), AHeader, AInput.Name()));
            return;
        }
        AInput.Ensure(std::max(n + TPLYInput::BlockSize, n + n / 2));
    }
}

} // namespace

TModelDefPtr TVantrelLoaderPLY::LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    TVantrelCurrentLoaderScope scope(this, AOptions);
    const std::string& name = AOptions.FileInfo.PathOrUID;
    std::optional<TPLYInput> input;
    if (AStream)
        input.emplace(*AStream, name);
    else
        input.emplace(std::string_view(), name);
    TModelDefPtr model(new TModelDef(nullptr, AOptions.Package));
    BeginModelRead(*model, AOptions, "PLY", ModelCounter);
    auto mesh = std::make_unique<TMeshDef>(model.get());
    mesh->SetId(model->Id() + "_Mesh1");
    TMeshDef* meshDef = mesh.get();
    model->AddMesh(std::move(mesh));

    TPLYHeader header;
    ReadHeaderFrom(*input, header);
    const bool ascii = header.Format == TPLYFormat::PLY_ascii;
    const bool big = header.Format == TPLYFormat::PLY_binary_big_endian;
    if (!(MeshSplitting && MeshSplitPartSize > 0) && CanFillDirectly(header)) {
        // The same definition as the cache would give, written straight into the buffers.
        if (ascii) {
            TASCIISource src(*input);
            FillMeshDirectly(src, header, meshDef);
        } else {
            TBinarySource src(*input, big);
            FillMeshDirectly(src, header, meshDef);
        }
    } else {
        TPLYCache cache(65535);
        bool faces;
        if (ascii) {
            TASCIISource src(*input);
            faces = ReadData(src, header, cache);
        } else {
            TBinarySource src(*input, big);
            faces = ReadData(src, header, cache);
        }
        cache.IndexKind = faces ? TCacheIndexKind::ikTriangleIndex : TCacheIndexKind::ikPointIndex;
        LoadDefFromData(meshDef, &cache);
    }
    EndModelRead(*model, AOptions);
    return model;
}

void InitializePLYLoaderUnit()
{
    if (Instance) return;
    ModelCounter = 0;
    Instance = std::make_unique<TVantrelLoaderPLY>();
    RegisterReader(".ply", Instance.get());
}

void FinalizePLYLoaderUnit()
{
    if (!Instance) return;
    UnregisterReader(".ply", Instance.get());
    Instance.reset();
}

} // namespace vantrel
