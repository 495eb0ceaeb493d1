#include "lib/formats/ply/ply_loader.h"

#include "framework/core/checked_reader.h"
#include "framework/core/log.h"
#include "lib/defs/material_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

namespace vantrel {

namespace {

std::atomic<int32_t> ModelCounter{0};
std::unique_ptr<TVantrelLoaderPLY> Instance;

using K = TPLYElementPropertyKind;
using T = TPLYDataType;

struct TTypeName {
    const char* Name;
    T Type;
};
const TTypeName TypeNames[] = {
    {"char", T::plyChar},       {"uchar", T::plyUChar},     {"short", T::plyShort},     {"ushort", T::plyUShort},
    {"int", T::plyInt},         {"uint", T::plyUInt},       {"float", T::plyFloat},     {"double", T::plyDouble},
    {"int8", T::plyInt8},       {"uint8", T::plyUInt8},     {"int16", T::plyInt16},     {"uint16", T::plyUInt16},
    {"int32", T::plyInt32},     {"uint32", T::plyUInt32},   {"float32", T::plyFloat32}, {"float64", T::plyFloat64},
};

struct TKindName {
    const char* Name;
    K Kind;
};
const TKindName KindNames[] = {
    {"x", K::plyPosX},           {"y", K::plyPosY},           {"z", K::plyPosZ},
    {"nx", K::plyNormalX},       {"ny", K::plyNormalY},       {"nz", K::plyNormalZ},
    {"confidence", K::plyConfidence}, {"red", K::plyCRed},    {"green", K::plyCGreen},
    {"blue", K::plyCBlue},       {"vertex1", K::plyEdgeVertex1}, {"vertex2", K::plyEdgeVertex2},
    {"vertex_index", K::plyVertexIndex}, {"vertex_indices", K::plyVertexIndex}, {"texcoord", K::plyTexCoord},
    {"u", K::plyTexCoordU},      {"v", K::plyTexCoordV},      {"s", K::plyTexCoordS},
    {"t", K::plyTexCoordT},      {"rgb", K::plyRGB},          {"alpha", K::plyAlpha},
};

int Width(T t)
{
    switch (t) {
    case T::plyChar: case T::plyUChar: case T::plyInt8: case T::plyUInt8: return 1;
    case T::plyShort: case T::plyUShort: case T::plyInt16: case T::plyUInt16: return 2;
    case T::plyDouble: case T::plyFloat64: return 8;
    default: return 4;
    }
}

bool IsFloat(T t) { return t == T::plyFloat || t == T::plyDouble || t == T::plyFloat32 || t == T::plyFloat64; }

// One value of the data: its number, and whether its declared type is a floating-point one.
struct TValue {
    double Number = 0;
    bool Float = false;
};

// Binary values in either byte order, through the checked reader.
class TBinarySource {
public:
    TBinarySource(std::string_view AData, size_t AOffset, bool ABigEndian, std::string_view AName)
        : FReader(AData.data(), AData.size(), &ThrowReaderError, AName), FBig(ABigEndian)
    {
        FReader.Seek(AOffset);
    }

    bool AtEnd() const { return FReader.AtEnd(); }

    TValue Read(T t)
    {
        TValue v{0, IsFloat(t)};
        switch (t) {
        case T::plyChar: case T::plyInt8: v.Number = FReader.Read<int8_t>(); break;
        case T::plyUChar: case T::plyUInt8: v.Number = FReader.Read<uint8_t>(); break;
        case T::plyShort: case T::plyInt16: v.Number = Get<int16_t>(); break;
        case T::plyUShort: case T::plyUInt16: v.Number = Get<uint16_t>(); break;
        case T::plyInt: case T::plyInt32: v.Number = Get<int32_t>(); break;
        case T::plyUInt: case T::plyUInt32: v.Number = Get<uint32_t>(); break;
        case T::plyFloat: case T::plyFloat32: v.Number = Get<float>(); break;
        case T::plyDouble: case T::plyFloat64: v.Number = Get<double>(); break;
        }
        return v;
    }

    // ACount items of type t, checked against the bytes left before the reader walks them.
    void CheckItems(uint64_t ACount, T t, std::string_view AWhat) { FReader.NeedCount(ACount, Width(t), AWhat); }
    void SkipItems(uint64_t ACount, T t) { FReader.Skip(FReader.NeedCount(ACount, Width(t))); }
    // The instances of an element need at least AMinBytes each.
    void CheckInstances(uint64_t ACount, uint64_t AMinBytes, std::string_view AWhat)
    {
        if (AMinBytes > 0)
            FReader.NeedCount(ACount, AMinBytes, AWhat);
    }

    [[noreturn]] void Fail(const std::string& AMessage) const { FReader.Fail(AMessage); }

private:
    template <class V> V Get() { return FBig ? FReader.ReadBE<V>() : FReader.Read<V>(); }

    fmx::TCheckedReader FReader;
    bool FBig;
};

// Text values: one number per word, across lines.
class TASCIISource {
public:
    TASCIISource(std::string_view AData, size_t AOffset, std::string_view AName)
        : FText(AData.substr(std::min(AOffset, AData.size()))), FCursor(FText, &ThrowReaderError, AName)
    {
    }

    bool AtEnd()
    {
        // Only blanks left counts as the end.
        if (!FPending.empty())
            return false;
        return !FCursor.NextWord(FPending);
    }

    TValue Read(T t)
    {
        std::string_view w;
        if (!FPending.empty()) {
            w = FPending;
            FPending = {};
        } else if (!FCursor.NextWord(w)) {
            FCursor.Fail("unexpected end of data, number expected");
        }
        double d = 0;
        if (!fmx::ParseDoubleWord(w, d)) {
            std::string s(w);
            for (char& c : s)
                if (c == ',') c = '.';
            if (!fmx::ParseDoubleWord(s, d))
                FCursor.Fail("invalid number string found: \"" + std::string(w) + "\"");
        }
        return TValue{d, IsFloat(t)};
    }

    // Every value is at least one character and a blank.
    void CheckItems(uint64_t ACount, T, std::string_view AWhat) { CheckInstances(ACount, 2, AWhat); }
    void SkipItems(uint64_t ACount, T t)
    {
        for (uint64_t i = 0; i < ACount; ++i)
            Read(t);
    }
    void CheckInstances(uint64_t ACount, uint64_t AMinValues, std::string_view AWhat)
    {
        // Bounded by the whole body: enough to keep a count from sizing more than the file holds.
        uint64_t need = 0;
        if (AMinValues > 0 && (!fmx::CheckedMul(ACount, AMinValues, need) || need > FText.size() + 1))
            FCursor.Fail("count " + std::to_string(ACount) + " of " + std::string(AWhat) + " exceeds the data left");
    }

    [[noreturn]] void Fail(const std::string& AMessage) const { FCursor.Fail(AMessage); }

private:
    std::string_view FText;
    fmx::TTextCursor FCursor;
    std::string_view FPending;
};

Single ColorValue(const TValue& v) { return Single(v.Float ? v.Number : v.Number / 255.0); }

int64_t ListCount(const TValue& v) { return v.Float ? int64_t(std::llround(v.Number)) : int64_t(v.Number); }

// The element data of one file, from either source: both walk exactly the same values.
template <class Source>
bool ReadData(Source& src, const TPLYHeader& AHeader, TPLYCache& ACache, bool ABinary)
{
    bool hasFaces = false;
    std::vector<Cardinal> indices;
    std::vector<Single> texcoords, colors;
    TPolygonID polygon;
    std::vector<int64_t> corner; // built vertex of each vertex index, -1 before its first use
    TPointF uv(0, 0);

    for (const auto& e : AHeader.Elements) {
        if (e.Properties.empty() || e.Count <= 0)
            continue;
        // A body that ends before the instances its header announced is cut short.
        if (src.AtEnd())
            src.Fail("unexpected end of data: 0 of " + std::to_string(e.Count) + " instances of \"" + e.Name + "\"");
        // Each instance takes at least this much data: sized allocations wait for the check.
        uint64_t minSize = 0;
        for (const auto& p : e.Properties)
            minSize += ABinary ? uint64_t(Width(p.ListType == TPLYListType::plyList ? p.IndexType : p.DataType)) : 1;
        src.CheckInstances(uint64_t(e.Count), minSize, e.Name.empty() ? "element" : e.Name);

        const bool isVertex = e._Type == TPLYElementType::plyVertex;
        const bool isFace = e._Type == TPLYElementType::plyFace;
        if (e._Type == TPLYElementType::plyEdge) {
            fmx::Log.d("element \"edge\" not supported in Vantrel3D (%d instances)", {int64_t(e.Count)});
            hasFaces = true;
        } else if (e._Type == TPLYElementType::plyMaterial) {
            fmx::Log.d("element \"material\" not supported in Vantrel3D (%d instances)", {int64_t(e.Count)});
        } else if (e._Type == TPLYElementType::plyCustom) {
            fmx::Log.d("custom elements are not supported in Vantrel3D (\"%s\", %d instances)", {e.Name, int64_t(e.Count)});
        }
        const TAlphaColorF defaultColor = e.ContainsColorProperty() ? TAlphaColorF(0, 0, 0, 1)
                                                                   : TAlphaColorF(0.75f, 0.75f, 0.75f, 1);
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
            if (src.AtEnd())
                src.Fail("unexpected end of data: " + std::to_string(inst) + " of " + std::to_string(e.Count) +
                         " instances of \"" + e.Name + "\"");
            TPoint3D pos(0, 0, 0), normal(0, 0, 0);
            TAlphaColorF color = defaultColor;
            indices.clear();
            texcoords.clear();
            colors.clear();
            for (const auto& p : e.Properties) {
                if (p.ListType == TPLYListType::plyList) {
                    if (IsFloat(p.IndexType))
                        src.Fail("float values are not supported for list indices");
                    const int64_t count = ListCount(src.Read(p.IndexType));
                    const bool faceIndices = isFace && p.Kind == K::plyVertexIndex;
                    if (count < 0 || (faceIndices && count == 0))
                        src.Fail("Invalid element list length " + std::to_string(count));
                    src.CheckItems(uint64_t(count), p.DataType, "list items");
                    if (faceIndices) {
                        if (IsFloat(p.DataType) && ABinary)
                            src.Fail("float values are not supported for face index list");
                        for (int64_t i = 0; i < count; ++i) {
                            const TValue v = src.Read(p.DataType);
                            const double idx = v.Float ? std::round(v.Number) : v.Number;
                            if (idx < 0 || idx >= double(ACache.PositionSource().size()))
                                src.Fail("face index " + std::to_string(int64_t(idx)) + " outside the " +
                                         std::to_string(ACache.PositionSource().size()) + " vertices");
                            indices.push_back(Cardinal(idx));
                        }
                    } else if (p.Kind == K::plyTexCoord || p.Kind == K::plyRGB) {
                        auto& list = p.Kind == K::plyTexCoord ? texcoords : colors;
                        for (int64_t i = 0; i < count; ++i)
                            list.push_back(Single(src.Read(p.DataType).Number));
                    } else {
                        // A list of no use here: read past its items so the data stays in step.
                        src.SkipItems(uint64_t(count), p.DataType);
                    }
                    continue;
                }
                const TValue v = src.Read(p.DataType);
                const Single f = Single(v.Number);
                switch (p.Kind) {
                case K::plyPosX: pos.X = f; break;
                case K::plyPosY: pos.Y = f; break;
                case K::plyPosZ: pos.Z = f; break;
                case K::plyNormalX: normal.X = f; ACache.NormalsAvailable = true; break;
                case K::plyNormalY: normal.Y = f; break;
                case K::plyNormalZ: normal.Z = f; break;
                case K::plyTexCoordU: uv.X = f; ACache.TexCoordsAvailable = true; ACache.TexCoordsST = false; break;
                case K::plyTexCoordV: uv.Y = f; ACache.TexCoordsAvailable = true; ACache.TexCoordsST = false; break;
                case K::plyTexCoordS: uv.X = f; ACache.TexCoordsAvailable = true; ACache.TexCoordsST = true; break;
                case K::plyTexCoordT: uv.Y = f; ACache.TexCoordsAvailable = true; ACache.TexCoordsST = true; break;
                case K::plyCRed: color.R = ColorValue(v); break;
                case K::plyCGreen: color.G = ColorValue(v); break;
                case K::plyCBlue: color.B = ColorValue(v); break;
                case K::plyAlpha: color.A = ColorValue(v); break;
                default: break; // confidence, edge ends and properties of no use
                }
            }
            if (isVertex) {
                ACache.AddPositionSource(pos);
                ACache.AddNormalSource(normal);
                ACache.AddTextureSource(0, uv, ACache.TexCoordsST);
                ACache.AddColorSource(0, color);
            } else if (isFace) {
                hasFaces = true;
                if (indices.size() < 3)
                    continue;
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
                            if (ACache.RecordIndexMap)
                                ACache.IndexMap().AddIndex(i, Cardinal(corner[i]));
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
        if (!ACache.PositionSource().empty())
            ACache.AddPoints(0, ACache.Vertices(), ACache.PointIndices());
        ACache.ClearBuffers();
    }
    return hasFaces;
}

} // namespace

bool TPLYElement::ContainsColorProperty() const
{
    for (const auto& p : Properties)
        if (p.Kind == K::plyCRed || p.Kind == K::plyCGreen || p.Kind == K::plyCBlue)
            return true;
    return false;
}

TPLYCache::TPLYCache(Cardinal ADefaultCapacity)
    : TDefaultMaterialCache(ADefaultCapacity, TMaterialDefKind::mkVertexColor, TAlphaColorF(0.75f, 0.75f, 0.75f, 1.f))
{
    // The mesh takes no index map.
    RecordIndexMap = false;
}

size_t TVantrelLoaderPLY::ReadHeader(std::string_view AData, TPLYHeader& AHeader, std::string_view AName)
{
    AHeader = TPLYHeader{};
    fmx::TTextCursor c(AData, &ThrowReaderError, AName);
    std::string_view line;
    if (!c.NextLine(line) || fmx::TrimBlanks(line) != "ply")
        ThrowReaderError("invalid PLY text file format - missing \"ply\" header");
    auto type = [&](std::string_view w) {
        for (const auto& t : TypeNames)
            if (w == t.Name)
                return t.Type;
        c.Fail("unknown datatype " + std::string(w));
    };
    while (c.NextLine(line)) {
        std::string_view rest = line, word;
        if (!fmx::NextWord(rest, word))
            continue;
        if (word == "end_header")
            return c.Offset();
        if (word == "comment") {
            AHeader.Comments.emplace_back(fmx::TrimBlanks(rest));
        } else if (word == "obj_info") {
            const std::string info(fmx::TrimBlanks(rest));
            AHeader.ObjInfo.push_back(info);
            const size_t eq = info.find('=');
            if (eq != std::string::npos) {
                std::string key(fmx::TrimBlanks(std::string_view(info).substr(0, eq)));
                std::string value(fmx::TrimBlanks(std::string_view(info).substr(eq + 1)));
                const size_t eq2 = value.find('=');
                if (eq2 != std::string::npos)
                    value = std::string(fmx::TrimBlanks(std::string_view(value).substr(0, eq2)));
                for (auto* s : {&key, &value})
                    for (char& ch : *s)
                        ch = char(std::tolower(static_cast<unsigned char>(ch)));
                if (key == "unit" && value == "meter")
                    AHeader._Unit = TPLYUnit::plyMeter;
            }
        } else if (word == "format") {
            std::string_view f, ver;
            fmx::NextWord(rest, f);
            if (f == "ascii")
                AHeader.Format = TPLYFormat::PLY_ascii;
            else if (f == "binary_big_endian")
                AHeader.Format = TPLYFormat::PLY_binary_big_endian;
            else if (f == "binary_little_endian")
                AHeader.Format = TPLYFormat::PLY_binary_little_endian;
            else
                c.Fail("unexpected text fileformat \"" + std::string(f) + "\"");
            if (fmx::NextWord(rest, ver))
                fmx::ParseFloatWord(ver, AHeader.TextFormatVersion);
        } else if (word == "element") {
            std::string_view name, count;
            fmx::NextWord(rest, name);
            TPLYElement e;
            e.Name = std::string(name);
            e._Type = name == "vertex" ? TPLYElementType::plyVertex
                    : name == "face" ? TPLYElementType::plyFace
                    : name == "edge" ? TPLYElementType::plyEdge
                    : name == "material" ? TPLYElementType::plyMaterial
                    : TPLYElementType::plyCustom;
            double n = 0;
            if (!fmx::NextWord(rest, count) || !fmx::ParseDoubleWord(count, n) || !(n >= 0) || n > 2147483647.0)
                c.Fail("invalid element count \"" + std::string(count) + "\"");
            e.Count = Integer(std::llround(n));
            AHeader.Elements.push_back(std::move(e));
        } else if (word == "property") {
            if (AHeader.Elements.empty())
                c.Fail("property outside an element");
            TPLYElementProperty p;
            std::string_view w1, w2, w3, w4;
            fmx::NextWord(rest, w1);
            std::string_view name;
            if (w1 == "list") {
                fmx::NextWord(rest, w2);
                fmx::NextWord(rest, w3);
                fmx::NextWord(rest, w4);
                p.ListType = TPLYListType::plyList;
                p.IndexType = type(w2);
                p.DataType = type(w3);
                name = w4;
            } else {
                p.DataType = type(w1);
                fmx::NextWord(rest, w2);
                name = w2;
            }
            for (const auto& k : KindNames)
                if (name == k.Name)
                    p.Kind = k.Kind;
            AHeader.Elements.back().Properties.push_back(p);
        } else {
            fmx::Log.d("PLY header line skipped (line %d): %s", {int64_t(c.Line()), std::string(line.substr(0, 80))});
        }
    }
    c.Fail("missing \"end_header\" in PLY header");
}

bool TVantrelLoaderPLY::ReadASCIIData(std::string_view AData, size_t AOffset, const TPLYHeader& AHeader,
                                      TPLYCache& ACache, std::string_view AName)
{
    TASCIISource src(AData, AOffset, AName);
    return ReadData(src, AHeader, ACache, false);
}

bool TVantrelLoaderPLY::ReadBinaryData(std::string_view AData, size_t AOffset, const TPLYHeader& AHeader,
                                       TPLYCache& ACache, std::string_view AName)
{
    TBinarySource src(AData, AOffset, AHeader.Format == TPLYFormat::PLY_binary_big_endian, AName);
    return ReadData(src, AHeader, ACache, true);
}

TModelDefPtr TVantrelLoaderPLY::LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    TVantrelCurrentLoaderScope scope(this, AOptions);
    const std::string data = ReadModelBytes(AStream);
    TModelDefPtr model(new TModelDef(nullptr, AOptions.Package));
    BeginModelRead(*model, AOptions, "PLY", ModelCounter);
    auto mesh = std::make_unique<TMeshDef>(model.get());
    mesh->SetId(model->Id() + "_Mesh1");
    TMeshDef* meshDef = mesh.get();
    model->AddMesh(std::move(mesh));

    const std::string& name = AOptions.FileInfo.PathOrUID;
    TPLYCache cache(65535);
    TPLYHeader header;
    const size_t offset = ReadHeader(data, header, name);
    const bool faces = header.Format == TPLYFormat::PLY_ascii ? ReadASCIIData(data, offset, header, cache, name)
                                                              : ReadBinaryData(data, offset, header, cache, name);
    cache.IndexKind = faces ? TCacheIndexKind::ikTriangleIndex : TCacheIndexKind::ikPointIndex;
    LoadDefFromData(meshDef, &cache);
    EndModelRead(*model, AOptions);
    return model;
}

void InitializePLYLoaderUnit()
{
    if (Instance)
        return;
    ModelCounter = 0;
    Instance = std::make_unique<TVantrelLoaderPLY>();
    RegisterReader(".ply", Instance.get());
}

void FinalizePLYLoaderUnit()
{
    if (!Instance)
        return;
    UnregisterReader(".ply", Instance.get());
    Instance.reset();
}

} // namespace vantrel
