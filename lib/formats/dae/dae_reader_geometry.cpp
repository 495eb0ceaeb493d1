// The geometry half of the COLLADA reader: a mesh's sources, the inputs of "vertices" and of
// the primitive elements, and the corners of "triangles", "polylist" and "polygons" through
// the vertex cache into the mesh (or one sub-mesh or vertex group per primitive element).

#include "lib/formats/dae/dae_model.h"

#include "framework/core/checked_reader.h"
#include "framework/core/file_names.h"
#include "framework/core/log.h"
#include "lib/assets/loader.h"
#include "lib/defs/vertex_cache.h"
#include "lib/formats/dae/dae_reader_util.h"
#include "lib/formats/dae/schema/dae_interfaces.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vantrel {

using namespace dae;

namespace {

enum class TSourceMode : uint8_t { Vertex, Normal, BiNormal, Tangent, TexCoord, Color };
constexpr size_t SourceModeCount = 6;

struct TDAEVertexSource {
    std::string Id;
    TUnsetSingleArray Data;
    Integer Stride = 1;
    // The accessor's params: how many, and the names of the first two (views into the
    // document, which outlives the read).
    size_t ParamCount = 0;
    std::string_view Params[2];

    // Accessors named S and T count v from the other edge of the image.
    bool ConvertToUVCoordinates() const
    {
        if (ParamCount != 2) return false;
        const std::string a = UpperCase(Params[0]), b = UpperCase(Params[1]);
        return (a == "S" && b == "T") || (a == "T" && b == "S");
    }
};

struct TSourceSemantic {
    bool FUsed = false;
    const TDAEVertexSource* FSource = nullptr;
    Integer FOffset = 0;
    Integer FSetId = -1;
    std::vector<TSourceSemantic> FMultiple; // TexCoord and Color: one entry per set number
};

using TInputTable = std::array<TSourceSemantic, SourceModeCount>;

const TDAEVertexSource* FindVertexSource(std::string_view AUrl, const std::vector<TDAEVertexSource>& ASources)
{
    for (const auto& s : ASources)
        if (UrlMatches(AUrl, s.Id)) return &s;
    return nullptr;
}

bool ModeOf(std::string_view ASemantic, bool APrimitive, TSourceMode& AMode)
{
    static const std::pair<const char*, TSourceMode> names[] = {{"NORMAL", TSourceMode::Normal},
        {"TEXCOORD", TSourceMode::TexCoord}, {"BINORMAL", TSourceMode::BiNormal}, {"TANGENT", TSourceMode::Tangent},
        {"COLOR", TSourceMode::Color}};
    if (fmx::SameText(ASemantic, APrimitive ? "VERTEX" : "POSITION")) {
        AMode = TSourceMode::Vertex;
        return true;
    }
    for (const auto& [name, mode] : names)
        if (fmx::SameText(ASemantic, name)) {
            AMode = mode;
            return true;
        }
    return false;
}

// One primitive element's reading state.
struct TPrimitiveReader {
    TDAEModel& Model;
    const TInputTable& V;
    TInputTable P;
    Integer Stride = 1;
    std::string Where; // "<triangles> of geometry "x"" for messages
    const TUnsetIntegerArray* Indices = nullptr;

    Integer Index(size_t ABase, Integer ACorner, Integer AOffset) const
    {
        const uint64_t at = uint64_t(ABase) + uint64_t(ACorner) * uint64_t(Stride) + uint64_t(AOffset);
        if (at >= Indices->size())
            Model.Fail("index list of " + Where + " is too short (" + std::to_string(Indices->size()) + " indices)");
        const Integer value = (*Indices)[size_t(at)];
        if (value < 0) Model.Fail("negative index " + std::to_string(value) + " in " + Where);
        return value;
    }

    static void SetIndex(TVertexID& AId, TSourceMode AMode, Integer AIndex, Integer ASet)
    {
        switch (AMode) {
        case TSourceMode::Vertex: AId.Position = AIndex; break;
        case TSourceMode::Normal: AId.Normal = AIndex; break;
        case TSourceMode::BiNormal: AId.Binormal = AIndex; break;
        case TSourceMode::Tangent: AId.Tangent = AIndex; break;
        case TSourceMode::TexCoord:
            if (ASet >= 0 && ASet < MaxVertexTextureChannels) {
                AId.Textures.Indices[size_t(ASet)] = AIndex;
                if (ASet >= AId.Textures.Count) AId.Textures.Count = int8_t(ASet + 1);
            }
            break;
        case TSourceMode::Color:
            if (ASet >= 0 && ASet < MaxVertexColorChannels) {
                AId.Colors.Indices[size_t(ASet)] = AIndex;
                if (ASet >= AId.Colors.Count) AId.Colors.Count = int8_t(ASet + 1);
            }
            break;
        }
    }

    // One index a corner takes, in the order Corner sets them.
    struct TStep {
        TSourceMode Mode;
        bool FromVertex; // the VERTEX index, else the one at Offset
        Integer Offset;
        Integer Set;
        // Where SetIndex writes in a TVertexID (byte offset), -1 for nowhere.
        int Field = -1;
    };
    std::vector<TStep> Steps;
    // The channel counts SetIndex leaves after every step from a blank corner, and so after
    // every corner of the element.
    int8_t TextureCount = 0, ColorCount = 0;

    // Every offset lies inside a corner's indices: the callers check each face's indices
    // against the list's end, so a corner reads them without a check of its own.
    bool OffsetsInside = false;

    // The steps of every corner, once the inputs are read.
    void Plan()
    {
        Steps.clear();
        for (size_t m = 0; m < SourceModeCount; ++m) {
            const auto mode = TSourceMode(m);
            if (V[m].FSource) {
                // What "vertices" supplies is indexed through the VERTEX index, texture and
                // colour channel 0 included.
                const bool channel = mode == TSourceMode::TexCoord || mode == TSourceMode::Color;
                Steps.push_back({mode, true, 0, channel ? 0 : V[m].FSetId});
            } else if (!P[m].FMultiple.empty()) {
                for (const auto& e : P[m].FMultiple)
                    if (e.FSource) Steps.push_back({mode, false, e.FOffset, e.FSetId});
            } else if (P[m].FSource) {
                Steps.push_back({mode, false, P[m].FOffset, P[m].FSetId});
            }
        }
        // Each step's field, found by what SetIndex writes into a probe.
        TVertexID blank = Blank();
        for (TStep& s : Steps) {
            TVertexID probe;
            std::memset(static_cast<void*>(&probe), 0, sizeof probe); // padding too: only the field holds -7
            SetIndex(probe, s.Mode, -7, s.Set);
            const auto* bytes = reinterpret_cast<const unsigned char*>(&probe);
            for (size_t at = 0; at + sizeof(Integer) <= sizeof(TVertexID); at += alignof(Integer)) {
                Integer value;
                std::memcpy(&value, bytes + at, sizeof value);
                if (value == -7) s.Field = int(at);
            }
            SetIndex(blank, s.Mode, 0, s.Set);
        }
        TextureCount = blank.Textures.Count;
        ColorCount = blank.Colors.Count;
        const auto inside = [&](Integer AOffset) { return AOffset >= 0 && AOffset < Stride; };
        OffsetsInside = inside(P[size_t(TSourceMode::Vertex)].FOffset);
        for (const TStep& s : Steps) OffsetsInside = OffsetsInside && (s.FromVertex || inside(s.Offset));
    }

    [[noreturn, gnu::noinline, gnu::cold]] void FailNegative(Integer AValue) const
    {
        Model.Fail("negative index " + std::to_string(AValue) + " in " + Where);
    }

    Integer Checked(Integer AValue) const
    {
        if (AValue < 0) [[unlikely]]
            FailNegative(AValue);
        return AValue;
    }

    // A fresh corner: what no step sets keeps these values.
    static TVertexID Blank()
    {
        TVertexID id;
        id.SmoothGroup = -1;
        return id;
    }

    // Sets the indices of a corner of a face whose indices the caller has found inside the
    // list. Every corner of an element takes the same steps, so AId may hold the element's
    // previous corner: each index it holds is set again.
    // Inline: it is called for every corner, and its steps are few.
    [[gnu::always_inline]] void Fill(TVertexID& AId, size_t ABase, Integer ACorner) const
    {
        if (!OffsetsInside) [[unlikely]] {
            FillChecked(AId, ABase, ACorner);
            return;
        }
        const Integer* const row = Indices->data() + ABase + size_t(ACorner) * size_t(Stride);
        const Integer vertex = Checked(row[P[size_t(TSourceMode::Vertex)].FOffset]);
        auto* const bytes = reinterpret_cast<unsigned char*>(&AId);
        for (const TStep& s : Steps) {
            const Integer value = s.FromVertex ? vertex : Checked(row[s.Offset]);
            if (s.Field >= 0) std::memcpy(bytes + s.Field, &value, sizeof value);
        }
        AId.Textures.Count = TextureCount;
        AId.Colors.Count = ColorCount;
    }

    // Fill for an element whose offsets do not all lie inside a corner's indices.
    [[gnu::noinline]] void FillChecked(TVertexID& AId, size_t ABase, Integer ACorner) const
    {
        const Integer vertex = Index(ABase, ACorner, P[size_t(TSourceMode::Vertex)].FOffset);
        for (const TStep& s : Steps)
            SetIndex(AId, s.Mode, s.FromVertex ? vertex : Index(ABase, ACorner, s.Offset), s.Set);
    }
};

// Triangles handed to the cache a run at a time (AddTriangles makes the corners of a run ahead
// of their look-ups). The corners of a slot are those of an earlier triangle of the element until
// filled again, as Fill expects.
struct TTriangleRun {
    static constexpr size_t Length = 64;
    TVertexCache& Cache;
    Integer Counter = 0;
    std::vector<TTriangleID> Items{};
    size_t Count = 0;

    // The next triangle's slot; Push adds it to the run.
    TTriangleID& Next()
    {
        if (Count == Items.size()) {
            if (Items.empty()) Items.reserve(Length);
            Items.push_back({TPrimitiveReader::Blank(), TPrimitiveReader::Blank(), TPrimitiveReader::Blank()});
        }
        return Items[Count];
    }
    void Push()
    {
        if (++Count == Length) Flush();
    }
    // The triangles AAdd pushes, then the run into the cache; when AAdd fails, the triangles
    // before the failure go in first, as triangles added one by one would have.
    template <class F> void Feed(F&& AAdd)
    {
        try {
            AAdd();
        } catch (...) {
            Flush();
            throw;
        }
        Flush();
    }
    // The run into the cache.
    void Flush()
    {
        const size_t n = Count;
        Count = 0; // emptied first: a run the cache refuses is not added again
        if (n > 0)
            Counter = Cache.AddTriangles(Counter, std::span<const TTriangleID>(Items.data(), n), Cache.Vertices(),
                Cache.Indices(), TVertexOrder::CCW);
    }
};

// The inputs of <vertices> (the items of its input list, read in place).
TInputTable MapVertexInputs(
    TDAEModel& AModel, TXMLVertices_type& AVertices, const std::vector<TDAEVertexSource>& ASources)
{
    TInputTable table;
    for (auto& input : AVertices.ItemElements("input")) {
        const std::string_view semantic = input.AttributeText("semantic");
        TSourceMode mode;
        if (!ModeOf(semantic, false, mode))
            AModel.Fail("unsupported input semantic type <" + std::string(semantic) + ">");
        const TDAEVertexSource* source = FindVertexSource(input.AttributeText("source"), ASources);
        TSourceSemantic& r = table[size_t(mode)];
        r = TSourceSemantic{true, source, 0, -1, std::move(r.FMultiple)};
        if (mode == TSourceMode::TexCoord || mode == TSourceMode::Color) {
            r.FOffset = -1;
            if (r.FMultiple.empty()) r.FMultiple.resize(1);
            r.FMultiple[0].FUsed = true;
            r.FMultiple[0].FSource = source;
        }
    }
    return table;
}

} // namespace

// The primitive elements share this frame; the kind decides how corners group into faces.
namespace {

enum class TPrimitiveKind : uint8_t { Triangles, Polylist, Polygons };

struct TPrimitiveElement {
    TPrimitiveKind Kind;
    fmx::TXMLNode* Node; // the document's, alive for the read
};

// The vertex cache's capacity hint: three corners a face by the count, at most 65535. Only a
// hint: for polygons of more corners the cache grows, and without a count it takes the most.
Cardinal CacheCapacity(const fmx::TXMLNode& AElement)
{
    constexpr Cardinal Most = 65535;
    int64_t count = 0;
    const auto text = AElement.GetAttribute("count");
    if (!text || !fmx::ParseIntWord(fmx::TrimBlanks(*text), count) || count < 0 || count > Most) return Most;
    return Cardinal(std::min<int64_t>(Most, 3 * count));
}

} // namespace

void TDAEModel::LoadGeometries(TXMLLibrary_geometries_type& ALibrary)
{
    auto list = ALibrary.Get_geometry();
    for (int i = 0; i < list->Count(); ++i) AddMesh(LoadGeometry(*At<TXMLGeometry_type>(*list, i)));
}

std::unique_ptr<TDAEMesh> TDAEModel::LoadGeometry(TXMLGeometry_type& AGeometry)
{
    // A geometry's lists are read once, here: their pages go back as soon as they are.
    const auto release = [&](std::string_view AText) {
        if (FDocument) FDocument->ReleaseText(AText);
    };
    auto mesh = std::make_unique<TDAEMesh>(this);
    mesh->SetId(Attr(AGeometry, "id"));
    mesh->FName = Attr(AGeometry, "name");
    auto meshElement = FindChild(AGeometry, "mesh");
    if (!meshElement) return mesh; // convex_mesh, spline, brep: not read
    auto& meshNode = *fmx::TXMLNode::CastNode<TXMLMesh_type>(meshElement);
    const std::string geometryName = "geometry \"" + mesh->Id() + "\"";

    // Sources
    // The items of the source list, read in place.
    std::vector<TDAEVertexSource> sources;
    size_t sourceCount = 0;
    for ([[maybe_unused]] auto& source : meshNode.ItemElements("source")) ++sourceCount;
    sources.resize(sourceCount);
    size_t i = 0;
    for (auto& source : meshNode.ItemElements("source")) {
        TDAEVertexSource& s = sources[i++];
        s.Id = source.AttributeText("id");
        if (fmx::TXMLChildElement array = source.FirstElementView("float_array")) {
            ReadFloats(array.Text(), s.Data, CountHint(array), FDocument);
            release(array.Text());
        }
        if (fmx::TXMLChildElement common = source.FirstElementView("technique_common"))
            if (fmx::TXMLChildElement accessor = common.FirstElementView("accessor")) {
                s.Stride = Integer(IntAttr(*this, accessor, "stride", 1, 1, 1 << 20));
                for (auto& param : accessor.Elements("param"))
                    if (s.ParamCount++ < 2) s.Params[s.ParamCount - 1] = param.AttributeText("name");
            }
    }

    TInputTable vertices;
    if (fmx::TXMLNode* v = meshNode.FirstElement("vertices"))
        vertices = MapVertexInputs(*this, *fmx::TXMLNode::CastNode<TXMLVertices_type>(v), sources);

    std::vector<TPrimitiveElement> elements;
    for (auto& child : meshNode.Elements()) {
        const std::string_view tag = child.LocalName();
        if (tag == "triangles")
            elements.push_back({TPrimitiveKind::Triangles, &child.Node()});
        else if (tag == "polylist")
            elements.push_back({TPrimitiveKind::Polylist, &child.Node()});
        else if (tag == "polygons")
            elements.push_back({TPrimitiveKind::Polygons, &child.Node()});
    }
    const bool subMeshes = elements.size() > 1;

    for (size_t e = 0; e < elements.size(); ++e) {
        fmx::TXMLNode& element = *elements[e].Node;
        const TPrimitiveKind kind = elements[e].Kind;
        TPrimitiveReader reader{
            *this, vertices, {}, 1, "<" + std::string(element.LocalNameView()) + "> of " + geometryName, nullptr, {}};

        // Inputs; the index stride counts every input's offset, the ignored ones too.
        Integer maxOffset = 0;
        for (auto& input : element.Elements("input")) {
            const std::string_view semantic = input.AttributeText("semantic");
            const Integer offset = Integer(IntAttr(*this, input, "offset", 0, 0, 1 << 16));
            maxOffset = std::max(maxOffset, offset);
            if (fmx::SameText(semantic, "TEXTANGENT")) continue;
            TSourceMode mode;
            if (!ModeOf(semantic, true, mode)) Fail("unsupported input semantic type <" + std::string(semantic) + ">");
            const TDAEVertexSource* source = FindVertexSource(input.AttributeText("source"), sources);
            TSourceSemantic& r = reader.P[size_t(mode)];
            if (mode == TSourceMode::TexCoord || mode == TSourceMode::Color) {
                const int64_t set = IntAttr(*this, input, "set", 0, INT32_MIN, INT32_MAX);
                const int64_t limit = mode == TSourceMode::TexCoord ? MaxVertexTextureChannels : MaxVertexColorChannels;
                if (set < 0 || set >= limit) {
                    TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::ClampedValue,
                        "<WARNING> " + std::string(semantic) + " set " + std::to_string(set) + " of " + reader.Where +
                            " skipped",
                        reader.Where);
                    continue;
                }
                r.FUsed = true;
                r.FSource = source;
                r.FOffset = -1;
                if (r.FMultiple.size() < size_t(set + 1)) r.FMultiple.resize(size_t(set + 1));
                r.FMultiple[size_t(set)] = TSourceSemantic{true, source, offset, Integer(set), {}};
            } else {
                r = TSourceSemantic{true, source, offset, -1, {}};
            }
        }
        reader.Stride = maxOffset + 1;
        reader.Plan();

        // The cache's sources: what "vertices" supplies wins over the primitive's own inputs.
        // Sized by the element's own count: a first table for 65535 vertices costs more than
        // reading a small mesh. The count is checked where the corners are read.
        TVertexCache cache(CacheCapacity(element));
        cache.UseBuffersAsArray = false;
        bool positions = false;
        size_t positionCount = 0;
        for (size_t m = 0; m < SourceModeCount; ++m) {
            const TSourceSemantic* r = vertices[m].FSource ? &vertices[m]
                : reader.P[m].FSource                      ? &reader.P[m]
                                                           : nullptr;
            if (!r) continue;
            const auto& data = r->FSource->Data;
            switch (TSourceMode(m)) {
            // Positions, normals and texture coordinates, most of a big mesh's data, are read
            // in place: the sources outlive the cache.
            case TSourceMode::Vertex:
                cache.UsePositionSource(data);
                positions = true;
                positionCount = data.size() / 3;
                break;
            case TSourceMode::Normal: cache.UseNormalSource(data); break;
            // Copied: the cache takes these into lists of its own.
            case TSourceMode::BiNormal: cache.SetBiNormalSource(TSingleArray(data.begin(), data.end())); break;
            case TSourceMode::Tangent: cache.SetTangentSource(TSingleArray(data.begin(), data.end())); break;
            case TSourceMode::TexCoord:
                for (size_t k = 0; k < r->FMultiple.size(); ++k)
                    if (const TDAEVertexSource* s = r->FMultiple[k].FSource) {
                        if (s->Stride < 2)
                            Fail("texture coordinate source \"" + s->Id + "\" of " + reader.Where + " has stride " +
                                std::to_string(s->Stride));
                        cache.UseTextureSource(Integer(k), s->Data, s->ConvertToUVCoordinates(), s->Stride);
                    }
                break;
            case TSourceMode::Color:
                for (size_t k = 0; k < r->FMultiple.size(); ++k)
                    if (const TDAEVertexSource* s = r->FMultiple[k].FSource)
                        cache.SetColorSource(Integer(k), TSingleArray(s->Data.begin(), s->Data.end()));
                break;
            }
        }
        if (!positions) Fail(reader.Where + " has no position source");

        // Corners. The lists are sized once: a big mesh's vertex list, grown by doubling, would be
        // copied a dozen times and held twice at its last step. Unique vertices are at most the
        // corners, and mostly no more than the positions.
        const auto reserve = [&](uint64_t ACorners, uint64_t ATriangles) {
            cache.Vertices().reserve(size_t(std::min<uint64_t>(ACorners, positionCount)));
            cache.Indices().reserve(size_t(ATriangles));
        };
        TTriangleRun run{cache};
        const auto polygon = [&](size_t ABase, int64_t ACorners) {
            if (uint64_t(ABase) + uint64_t(ACorners) * uint64_t(reader.Stride) > reader.Indices->size())
                Fail("index list of " + reader.Where + " is too short (" + std::to_string(reader.Indices->size()) +
                    " indices)");
            if (ACorners < 3) return; // a point or an edge has no face
            // The fan (c0, ck, ck+1) as the cache's AddPolygon makes it, each corner read once
            // and in order, without a list of them per face.
            TTriangleID* tri = &run.Next();
            reader.Fill((*tri)[0], ABase, 0);
            reader.Fill((*tri)[1], ABase, 1);
            for (int64_t c = 2; c < ACorners; ++c) {
                if (c > 2) {
                    const TTriangleID& last = *tri;
                    TTriangleID& fresh = run.Next();
                    fresh[0] = last[0];
                    fresh[1] = last[2];
                    tri = &fresh;
                }
                reader.Fill((*tri)[2], ABase, Integer(c));
                run.Push();
            }
        };
        TUnsetIntegerArray indices;
        if (kind == TPrimitiveKind::Triangles) {
            const int64_t count = IntAttr(*this, element, "count", 0, 0, INT32_MAX);
            const std::string_view text = ChildElementText(element, "p");
            ReadInts(text, indices, false, size_t(count) * 3 * size_t(reader.Stride));
            release(text);
            reader.Indices = &indices;
            if (uint64_t(count) * 3 * uint64_t(reader.Stride) > indices.size())
                Fail(reader.Where + ": " + std::to_string(count) + " triangles need " +
                    std::to_string(uint64_t(count) * 3 * uint64_t(reader.Stride)) + " indices, " +
                    std::to_string(indices.size()) + " given");
            reserve(3 * uint64_t(count), uint64_t(count));
            run.Feed([&] {
                for (int64_t t = 0; t < count; ++t) {
                    const size_t base = size_t(t) * 3 * size_t(reader.Stride);
                    TTriangleID& tri = run.Next();
                    for (Integer c = 0; c < 3; ++c) reader.Fill(tri[size_t(c)], base, c);
                    run.Push();
                }
            });
        } else if (kind == TPrimitiveKind::Polylist) {
            const int64_t count = IntAttr(*this, element, "count", 0, 0, INT32_MAX);
            // Both lists sized by what the counts say they hold, without a pass to count their
            // tokens (a hint only: a wrong count never changes a value, and it is checked below).
            TUnsetIntegerArray vcount;
            const std::string_view counts = ChildElementText(element, "vcount");
            ReadInts(counts, vcount, true, size_t(count));
            release(counts);
            uint64_t named = 0;
            for (size_t k = 0; k < std::min(size_t(count), vcount.size()); ++k)
                named += uint64_t(std::max<Integer>(vcount[k], 0));
            const uint64_t stride = uint64_t(reader.Stride);
            const std::string_view text = ChildElementText(element, "p");
            ReadInts(text, indices, false, named > SIZE_MAX / stride ? SIZE_MAX : size_t(named * stride));
            release(text);
            reader.Indices = &indices;
            if (uint64_t(count) > vcount.size())
                Fail(reader.Where + ": " + std::to_string(count) + " polygons but " + std::to_string(vcount.size()) +
                    " vertex counts");
            uint64_t corners = 0, faces = 0;
            for (int64_t k = 0; k < count; ++k)
                if (vcount[size_t(k)] >= 3)
                    corners += uint64_t(vcount[size_t(k)]), faces += uint64_t(vcount[size_t(k)] - 2);
            // Counts that the index list cannot back are refused below, before any is sized by them.
            if (corners * uint64_t(reader.Stride) <= indices.size()) reserve(corners, faces);
            size_t base = 0;
            run.Feed([&] {
                for (int64_t k = 0; k < count; ++k) {
                    if (vcount[size_t(k)] < 0) Fail("negative vertex count in " + reader.Where);
                    polygon(base, vcount[size_t(k)]);
                    base += size_t(vcount[size_t(k)]) * size_t(reader.Stride);
                }
            });
        } else {
            // One run for every <p>: each is read into the same list, and the run keeps the
            // corners it was given, not their indices (a <p> is mostly one quad: a run each would
            // hand the cache two triangles at a time).
            run.Feed([&] {
                for (auto& p : element.Elements("p")) {
                    ReadInts(p.Text(), indices);
                    reader.Indices = &indices;
                    polygon(0, int64_t(indices.size() / size_t(reader.Stride)));
                }
            });
        }
        // The index lists are done with: their room goes before the mesh's buffers are made.
        TUnsetIntegerArray().swap(indices);
        reader.Indices = nullptr;
        // After the geometry's last element so are its sources, which the cache read in place:
        // a big mesh's sources are as big as the vertices made from them.
        if (e + 1 == elements.size()) {
            cache.UsePositionSource({});
            cache.UseNormalSource({});
            for (Integer k = 0; k < MaxVertexTextureChannels; ++k) cache.UseTextureSource(k, {}, false, 2);
            for (TDAEVertexSource& s : sources) TUnsetSingleArray().swap(s.Data);
        }
        if (cache.Vertices().empty()) {
            TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::SkippedPrimitive,
                "<WARNING> " + reader.Where + " gives no vertex and is skipped", reader.Where);
            continue;
        }
        const TVertexDataFlags flags = cache.Vertices()[0].Flags;
        cache.NormalsAvailable = !flags.Contains(TVertexDataFlag::CalcNormals);
        cache.TangentsAvailable = cache.BinormalsAvailable = !flags.Contains(TVertexDataFlag::CalcTangents);
        cache.TexCoordsAvailable = !flags.Contains(TVertexDataFlag::CalcTexCoords);

        // Target
        TMeshDef* target = mesh.get();
        std::unique_ptr<TMeshDef> part;
        const std::string suffix = "_" + std::to_string(e);
        if (subMeshes) {
            if (kind == TPrimitiveKind::Polylist) {
                auto group = std::make_unique<TDAEVertexGroup>(mesh.get());
                group->FName = mesh->FName + suffix;
                part = std::move(group);
            } else {
                auto sub = std::make_unique<TDAEMesh>(mesh.get());
                sub->FName = mesh->FName + suffix;
                part = std::move(sub);
            }
            part->SetId(mesh->Id() + suffix);
            target = part.get();
        }
        if (!target->Material()) {
            auto ref = std::make_unique<TMaterialRefDef>();
            ref->SetId(Attr(element, "material"));
            target->SetMaterial(std::move(ref));
        }
        auto& vertexList = cache.Vertices();
        auto& triangles = cache.Indices();
        if (kind != TPrimitiveKind::Polylist) {
            TVantrelLoader::LoadDefFromData(target, &cache, vertexList, triangles);
            target->TakeVertexIndexMap(std::move(cache.IndexMap()));
        } else if (!subMeshes) {
            target->AddVertices(vertexList, 0, Int64(vertexList.size()));
            target->AddIndices(std::span<const TTriangleIndex>(triangles), 0, Int64(triangles.size()), 0);
            target->TakeVertexIndexMap(std::move(cache.IndexMap()));
            TVantrelLoader::AutoCalculateVertexData(target, &cache);
        } else {
            // The groups share the mesh's vertex buffer: each group's indices (and its index
            // map) are raised by the vertices earlier polylists left there.
            const Cardinal b = mesh->VertexSource() ? Cardinal(mesh->VertexSource()->GetLength()) : 0;
            mesh->AppendVertices(vertexList, 0, Int64(vertexList.size()));
            target->AddIndices(std::span<const TTriangleIndex>(triangles), 0, Int64(triangles.size()), Cardinal(0) - b);
            target->AddVertexIndexMap(cache.IndexMap(), b);
            mesh->AppendIndices(
                std::span<const TTriangleIndex>(triangles), 0, Int64(triangles.size()), Cardinal(0) - b);
            // Polylists may name the same positions: their vertices join the position's entry.
            TVertexIndexMap& map = *mesh->EditVertexIndexMap();
            for (const auto& item : cache.IndexMap())
                for (Cardinal v : item.Value) map.AddIndex(item.Key, v + b);
            TVantrelLoader::AutoCalculateVertexData(target, &cache);
        }
        if (part) mesh->AddMesh(std::move(part));
    }
    return mesh;
}

namespace {

template <class TIds> void IndexChildren(const TTransformDefList* AChildren, size_t& AOrder, TIds& AIds)
{
    if (!AChildren) return;
    for (const auto& child : *AChildren) {
        AIds.try_emplace(child->Id(), AOrder++, child.get());
        IndexChildren(child->Children(), AOrder, AIds);
    }
}

} // namespace

// FindChildById's answer from the index: the first definition in the deep walk whose id is the
// URL, or the URL less its "#", in any letter case.
TTransformDef* TDAEModel::IndexedChildById(std::string_view AUrl)
{
    if (!FMeshIndex.Built) {
        size_t order = 0;
        IndexChildren(Children(), order, FMeshIndex.Ids);
        FMeshIndex.Built = true;
    }
    const std::pair<size_t, TTransformDef*>* best = nullptr;
    if (auto it = FMeshIndex.Ids.find(AUrl); it != FMeshIndex.Ids.end()) best = &it->second;
    if (AUrl.starts_with('#'))
        if (auto it = FMeshIndex.Ids.find(AUrl.substr(1));
            it != FMeshIndex.Ids.end() && (!best || it->second.first < best->first))
            best = &it->second;
    return best ? best->second : nullptr;
}

TDAEMesh* TDAEModel::FindGeometryMesh(const std::string& AUrl, bool ARaise)
{
    constexpr size_t IndexAfter = 8; // look-ups a pass makes by walking before it indexes
    TTransformDef* found = AUrl.empty()                          ? nullptr
        : FMeshIndex.Active && ++FMeshIndex.Lookups > IndexAfter ? IndexedChildById(AUrl)
                                                                 : FindChildById(AUrl, false);
    if (!found && ARaise)
        throw EDAEError(
            "Mesh ID " + AUrl + " not found. File is corrupt. (in \"" + fmx::ExtractFileName(Filename()) + "\")");
    return dynamic_cast<TDAEMesh*>(found);
}

} // namespace vantrel
