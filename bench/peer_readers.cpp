// Our readers beside the fastest dedicated library of each format, like for like: the peer's
// parse plus the steps ours does that it skips (fan triangulation, and for the formats whose
// readers merge vertices the de-duplication into one indexed vertex buffer with meshoptimizer's
// meshopt_generateVertexRemap):
//   OBJ   fast_obj, fanned into one vertex per corner (ours keeps corners too)
//   PLY   miniply (positions, normals, texture coordinates, colours, triangulated faces), remapped
//   glTF  cgltf (parse, buffers, every triangle primitive's attributes unpacked), remapped
//   FBX   ufbx (every mesh's faces triangulated, position, normal and uv per corner), remapped
//   STL   a plain reader (binary records, or ASCII "normal"/"vertex" lines), remapped
//   COLLADA, X3D: pugixml's parse of the document alone, the lower bound of any DOM reader.
// A peer whose library is missing (../shared/peers absent, meshoptimizer or pugixml not
// installed) is skipped with a message.
//
// Two kinds of input:
// BM_PeerGrid/<extension>: a 1M-triangle grid written as OBJ by the benchmark and converted by
//   "assimp export" to COLLADA, FBX, GLB, glTF + bin, X3D, binary PLY and binary STL (skipped with
//   a message when assimp-utils is missing); the OBJ side reads the written grid itself, and
//   for FBX both sides read a copy whose child lists end with the null record (see FbxGrid).
// BM_PeerCorpus/<extension>: every file of Debian's assimp-testmodels with that extension that both
//   sides read; the geometric mean of the per-file ratios (for glTF, GLB and FBX also of the
//   files with and without images). Files one side refuses are counted and left out.
//
// Every figure is a share of the peer's speed: peer time / our time, above 1 ours is faster.
// - warm ("share"): both sides in this process, rounds interleaved, the median CPU time of this
//   thread per load; glibc keeps freed memory for reuse (no mmap, no trim: the same heap
//   settings for both), and each load's result is freed outside the timed span.
// - cold ("cold_share"): one load in a fresh process of this program per side and round, with the
//   default heap; the load's own CPU time, its minor page faults ("faults", "peer_faults") and
//   the process's peak resident memory ("peak_MB", "peer_peak_MB", "memory_ratio" = ours /
//   peer's; the program's own few MB included on both sides).
// SHAPELOOM_BENCH_VERBOSE=1 prints every corpus file's times to stderr. SHAPELOOM_PEER_CHILD=d:<file>
// with SHAPELOOM_PEER_CHILD_OUT=<out> writes our definition of the file as JSON (see BM_PeerChild).
#include "bench/child_run.h"
#include "framework/core/streams.h"
#include "lib/assets/assets_manager.h"
#include "framework/json/json.h"
#include "lib/defs/model_def.h"
#include "lib/formats/dae/dae_loader.h"
#include "lib/formats/fbx/fbx_loader.h"
#include "lib/formats/gltf/gltf_loader.h"
#include "lib/formats/obj/obj_loader.h"
#include "lib/formats/ply/ply_loader.h"
#include "lib/formats/stl/stl_loader.h"
#include "lib/formats/x3d/x3d_loader.h"

#if SHAPELOOM_PEER_LIBS
#include "cgltf/cgltf.h"
#include "fast_obj/fast_obj.h"
#include "miniply/miniply.h"
#include "ufbx/ufbx.h"
#endif
#if SHAPELOOM_PEER_MESHOPT
#include <meshoptimizer.h>
#endif
#if SHAPELOOM_PEER_PUGIXML
#include <pugixml.hpp>
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

#include <unistd.h>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

constexpr int GridN = 708; // 708 x 708 quads: 1,002,528 triangles

// What one load leaves; freed by the caller outside the timed span. Null: the side refused.
using THeld = std::shared_ptr<void>;
using TLoad = THeld (*)(const fs::path&);

struct TPeerFormat {
    const char* Ext;      // our reader's extension, and the corpus files'
    const char* ExportId; // "assimp export -f" id
    const char* Peer;     // the peer's name
};
const TPeerFormat Formats[] = {{".dae", "collada", "pugixml"}, {".fbx", "fbx", "ufbx"}, {".glb", "glb2", "cgltf"},
    {".gltf", "gltf2", "cgltf"}, {".x3d", "x3d", "pugixml"}, {".ply", "plyb", "miniply"},
    {".stl", "stlb", "plain STL reader"}, {".obj", "obj", "fast_obj"}};
constexpr int FormatCount = int(sizeof Formats / sizeof Formats[0]);

const char* const AssimpTool = "/usr/bin/assimp";
const char* const CorpusDir = "/usr/share/assimp/models";

// A folder of its own for the files of this grid writer: grids that an earlier writer left (its
// OBJ lost most faces past index 99999) are not taken up again.
fs::path Folder() { return fs::temp_directory_path() / "shapeloom_bench_peer_grid2"; }

bool Verbose()
{
    const char* v = std::getenv("SHAPELOOM_BENCH_VERBOSE");
    return v && *v && *v != '0';
}

std::string LowerExt(const fs::path& APath)
{
    std::string e = APath.extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e;
}

// SHAPELOOM_PEER_REPEAT=N: the child mode loads N times (warm, for a profiler or a before/after
// comparison of two builds), reporting the median.
int Repeats()
{
    const char* n = std::getenv("SHAPELOOM_PEER_REPEAT");
    return n ? std::max(1, std::atoi(n)) : 1;
}

// The warm heap: freed memory stays with the process and is handed out again, large blocks
// included. A fresh process (the cold runs) keeps glibc's defaults.
const bool WarmHeap = [] {
    if (!std::getenv("SHAPELOOM_PEER_CHILD") || Repeats() > 1) {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, INT32_MAX);
    }
    return true;
}();

// The grid as OBJ: shared corners with a little relief and texture coordinates, one normal, two
// triangles per quad.
fs::path GridObj()
{
    const fs::path p = Folder() / "grid.obj";
    if (fs::exists(p)) return p;
    fs::create_directories(Folder());
    std::string s;
    s.reserve(80u << 20);
    // Two face lines of six-digit indices take 100 characters: the buffer has room for more,
    // and a line that did not fit would stop the benchmark rather than write a broken grid.
    char b[256];
    const auto put = [&](int n) {
        if (n < 0 || size_t(n) >= sizeof b) std::abort();
        s.append(b, size_t(n));
    };
    const int side = GridN + 1;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double u = double(x) / GridN, v = double(y) / GridN;
            put(std::snprintf(
                b, sizeof b, "v %.6g %.6g %.6g\nvt %.6g %.6g\n", u, v, 0.05 * ((x * 7 + y * 13) % 17) / 17.0, u, v));
        }
    s += "vn 0 0 1\n";
    for (int y = 0; y < GridN; ++y)
        for (int x = 0; x < GridN; ++x) {
            const int a = y * side + x + 1, c = a + side + 1, d = a + side;
            put(std::snprintf(b, sizeof b, "f %d/%d/1 %d/%d/1 %d/%d/1\nf %d/%d/1 %d/%d/1 %d/%d/1\n", a, a, a + 1, a + 1,
                c, c, a, a, c, c, d, d));
        }
    const fs::path part = p.string() + ".part";
    std::ofstream(part, std::ios::binary) << s;
    fs::rename(part, p);
    return p;
}

// assimp's binary FBX writer ends no node's child list with the null record; ufbx reads the
// children of a top-level node up to that record alone, so it runs on into the next node and the
// footer and refuses the grid. The copy both sides read has the records (a few hundred bytes in
// 176 MB); nodes, values and footer are the export's. Empty (with the reason) when the export
// is not the binary form this expects.
fs::path FbxGrid(const fs::path& AExport, std::string& AWhy)
{
    const fs::path p = Folder() / "grid-ended.fbx";
    if (fs::exists(p) && fs::last_write_time(p) >= fs::last_write_time(AExport)) return p;
    std::ifstream in(AExport, std::ios::binary);
    const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr size_t Magic = 27; // "Kaydara FBX Binary  \0\x1a\0" and the version
    AWhy = "the FBX export is not binary FBX as expected";
    if (d.size() < Magic || d.compare(0, 18, "Kaydara FBX Binary") != 0) return {};
    uint32_t version;
    std::memcpy(&version, d.data() + 23, 4);
    const bool wide = version >= 7500;
    const size_t word = wide ? 8 : 4, header = 3 * word + 1;
    const auto get = [&](size_t at) {
        uint64_t v = 0;
        std::memcpy(&v, d.data() + at, word);
        return v;
    };
    std::string out = d.substr(0, Magic);
    const auto put = [&](size_t at, uint64_t v) { std::memcpy(out.data() + at, &v, word); };
    // Copies the list of nodes in [AAt, AEnd), ends it with the null record, and returns where
    // the source's list ended (past its record if it had one).
    bool fits = true;
    const auto copyList = [&](auto&& self, size_t AAt, size_t AEnd) -> size_t {
        while (fits && AAt + header <= AEnd) {
            const uint64_t end = get(AAt), valuesLen = get(AAt + 2 * word);
            const uint8_t nameLen = uint8_t(d[AAt + 3 * word]);
            if (end == 0 && nameLen == 0) {
                out.append(header, '\0');
                return AAt + header;
            }
            const size_t values = AAt + header + nameLen;
            if (end <= AAt || end > AEnd || valuesLen > end - values) {
                fits = false;
                break;
            }
            const size_t at = out.size();
            out.append(d, AAt, values + valuesLen - AAt);
            const size_t children = values + valuesLen;
            if (children < end && self(self, children, end) != end) fits = false;
            put(at, out.size());
            AAt = end;
        }
        out.append(header, '\0');
        return AAt;
    };
    // The top level ends at its own null record; the footer after it is kept as written.
    const size_t top = copyList(copyList, Magic, d.size());
    if (!fits) return {};
    out.append(d, top, std::string::npos);
    const fs::path part = p.string() + ".part";
    std::ofstream(part, std::ios::binary) << out;
    fs::rename(part, p);
    return p;
}

// The grid converted by "assimp export"; empty (with the reason) when that cannot be done.
fs::path GridIn(const TPeerFormat& AFormat, std::string& AWhy)
{
    if (!fs::exists(AssimpTool)) {
        AWhy = "assimp-utils not installed (no /usr/bin/assimp): the grid files cannot be made";
        return {};
    }
    if (AFormat.Ext == std::string(".obj")) return GridObj(); // the source itself, not a re-export
    const fs::path p = Folder() / (std::string("grid") + AFormat.Ext);
    if (fs::exists(p)) return AFormat.Ext == std::string(".fbx") ? FbxGrid(p, AWhy) : p;
    const fs::path obj = GridObj();
    const bench_support::ChildRun run = bench_support::RunChild(
        [] {}, {AssimpTool, "export", obj.string(), p.string(), std::string("-f") + AFormat.ExportId});
    if (run.Seconds < 0 || !fs::exists(p)) {
        AWhy = std::string("assimp export -f") + AFormat.ExportId + " failed";
        fs::remove(p);
        return {};
    }
    return AFormat.Ext == std::string(".fbx") ? FbxGrid(p, AWhy) : p;
}

// ---------------------------------------------------------------- our side

std::unique_ptr<TVantrelLoader> OurLoader(const std::string& AExt)
{
    if (AExt == ".dae") return std::make_unique<TVantrelLoaderDAE>();
    if (AExt == ".fbx") return std::make_unique<TVantrelLoaderFBX>();
    if (AExt == ".glb") return std::make_unique<TVantrelLoaderGLB>();
    if (AExt == ".gltf") return std::make_unique<TVantrelLoaderGLTF>();
    if (AExt == ".x3d") return std::make_unique<TVantrelLoaderX3D>();
    if (AExt == ".ply") return std::make_unique<TVantrelLoaderPLY>();
    if (AExt == ".stl") return std::make_unique<TVantrelLoaderSTL>();
    if (AExt == ".obj") return std::make_unique<TVantrelLoaderOBJ>();
    return nullptr;
}

THeld LoadOurs(const fs::path& APath)
{
    static const bool registered = [] {
        RegisterAssetClasses();
        return true;
    }();
    (void)registered;
    try {
        const auto loader = OurLoader(LowerExt(APath));
        if (!loader) return nullptr; // a format this benchmark does not compare (".zae")
        fmx::TFileStream stream(APath.string(), fmx::fmOpenRead | fmx::fmShareDenyNone);
        TModelDefPtr model =
            loader->LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create(APath.string(), nullptr, nullptr));
        if (!model) return nullptr;
        return std::make_shared<TModelDefPtr>(std::move(model));
    } catch (const std::exception& e) {
        if (Verbose()) std::fprintf(stderr, "%s: ours refused it: %s\n", APath.c_str(), e.what());
        return nullptr;
    }
}

// ---------------------------------------------------------------- the peers

// One indexed vertex buffer of Stride floats a vertex.
struct TPeerMesh {
    size_t Stride = 0;
    std::vector<float> Vertices;
    std::vector<uint32_t> Indices;
};
using TPeerMeshes = std::vector<TPeerMesh>;

#if SHAPELOOM_PEER_MESHOPT
// The de-duplication ours does: equal vertices (all their bytes) become one, in the order of
// first use. AIndices null: every vertex a corner of its own.
TPeerMesh Remap(const std::vector<float>& AVertices, size_t AStride, const std::vector<uint32_t>* AIndices)
{
    TPeerMesh m;
    m.Stride = AStride;
    const size_t count = AStride ? AVertices.size() / AStride : 0;
    const size_t corners = AIndices ? AIndices->size() : count;
    std::vector<unsigned int> remap(count);
    const size_t unique = meshopt_generateVertexRemap(
        remap.data(), AIndices ? AIndices->data() : nullptr, corners, AVertices.data(), count, AStride * sizeof(float));
    m.Indices.resize(corners);
    meshopt_remapIndexBuffer(m.Indices.data(), AIndices ? AIndices->data() : nullptr, corners, remap.data());
    m.Vertices.resize(unique * AStride);
    meshopt_remapVertexBuffer(m.Vertices.data(), AVertices.data(), count, AStride * sizeof(float), remap.data());
    return m;
}
#endif

#if SHAPELOOM_PEER_LIBS
THeld LoadFastObj(const fs::path& APath)
{
    fastObjMesh* obj = fast_obj_read(APath.c_str());
    if (!obj) return nullptr;
    // The fan (0, i + 1, i) of every face, a vertex per corner: position, uv, normal.
    size_t triangles = 0;
    for (unsigned f = 0; f < obj->face_count; ++f)
        if (obj->face_vertices[f] >= 3) triangles += obj->face_vertices[f] - 2;
    auto out = std::make_shared<TPeerMesh>();
    out->Stride = 8;
    out->Vertices.resize(triangles * 3 * 8);
    out->Indices.resize(triangles * 3);
    float* v = out->Vertices.data();
    const auto put = [&](const fastObjIndex& c) {
        std::memcpy(v, obj->positions + 3 * size_t(c.p), 3 * sizeof(float));
        std::memcpy(v + 3, obj->texcoords + 2 * size_t(c.t), 2 * sizeof(float));
        std::memcpy(v + 5, obj->normals + 3 * size_t(c.n), 3 * sizeof(float));
        v += 8;
    };
    size_t at = 0;
    for (unsigned f = 0; f < obj->face_count; ++f) {
        const unsigned n = obj->face_vertices[f];
        const fastObjIndex* c = obj->indices + at;
        for (unsigned i = 1; i + 1 < n; ++i) {
            put(c[0]);
            put(c[i + 1]);
            put(c[i]);
        }
        at += n;
    }
    for (size_t k = 0; k < out->Indices.size(); ++k) out->Indices[k] = uint32_t(k);
    fast_obj_destroy(obj);
    return out;
}
#endif

#if SHAPELOOM_PEER_LIBS && SHAPELOOM_PEER_MESHOPT
THeld LoadMiniply(const fs::path& APath)
{
    miniply::PLYReader reader(APath.c_str());
    if (!reader.valid()) return nullptr;
    std::vector<float> pos, normal, uv, color;
    std::vector<uint32_t> indices;
    uint32_t vertices = 0;
    bool gotVertices = false, gotFaces = false;
    uint32_t idx[3];
    for (; reader.has_element() && !(gotVertices && gotFaces); reader.next_element()) {
        if (reader.element_is(miniply::kPLYVertexElement) && reader.load_element() && reader.find_pos(idx)) {
            vertices = reader.num_rows();
            pos.resize(size_t(vertices) * 3);
            if (!reader.extract_properties(idx, 3, miniply::PLYPropertyType::Float, pos.data())) return nullptr;
            if (reader.find_normal(idx)) {
                normal.resize(size_t(vertices) * 3);
                reader.extract_properties(idx, 3, miniply::PLYPropertyType::Float, normal.data());
            }
            if (reader.find_texcoord(idx)) {
                uv.resize(size_t(vertices) * 2);
                reader.extract_properties(idx, 2, miniply::PLYPropertyType::Float, uv.data());
            }
            if (reader.find_color(idx)) {
                color.resize(size_t(vertices) * 3);
                reader.extract_properties(idx, 3, miniply::PLYPropertyType::Float, color.data());
            }
            gotVertices = true;
        } else if (reader.element_is(miniply::kPLYFaceElement) && reader.load_element() && reader.find_indices(idx)) {
            if (reader.requires_triangulation(idx[0])) {
                if (!gotVertices) return nullptr;
                indices.resize(size_t(reader.num_triangles(idx[0])) * 3);
                if (!reader.extract_triangles(
                        idx[0], pos.data(), vertices, miniply::PLYPropertyType::Int, indices.data()))
                    return nullptr;
            } else {
                indices.resize(size_t(reader.num_rows()) * 3);
                if (!reader.extract_list_property(idx[0], miniply::PLYPropertyType::Int, indices.data()))
                    return nullptr;
            }
            gotFaces = true;
        }
    }
    if (!gotVertices) return nullptr;
    const size_t stride = 3 + (normal.empty() ? 0 : 3) + (uv.empty() ? 0 : 2) + (color.empty() ? 0 : 3);
    std::vector<float> interleaved(size_t(vertices) * stride);
    for (size_t i = 0; i < vertices; ++i) {
        float* v = interleaved.data() + i * stride;
        std::memcpy(v, &pos[3 * i], 12), v += 3;
        if (!normal.empty()) std::memcpy(v, &normal[3 * i], 12), v += 3;
        if (!uv.empty()) std::memcpy(v, &uv[2 * i], 8), v += 2;
        if (!color.empty()) std::memcpy(v, &color[3 * i], 12);
    }
    for (uint32_t& i : indices)
        if (i >= vertices) return nullptr;
    auto out = std::make_shared<TPeerMeshes>();
    if (indices.empty()) {
        out->push_back(TPeerMesh{stride, std::move(interleaved), {}});
    } else {
        out->push_back(Remap(interleaved, stride, &indices));
    }
    return out;
}

THeld LoadCgltf(const fs::path& APath)
{
    cgltf_options options{};
    cgltf_data* data = nullptr;
    if (cgltf_parse_file(&options, APath.c_str(), &data) != cgltf_result_success) return nullptr;
    const std::unique_ptr<cgltf_data, void (*)(cgltf_data*)> owned(data, cgltf_free);
    if (cgltf_load_buffers(&options, data, APath.c_str()) != cgltf_result_success) return nullptr;
    auto out = std::make_shared<TPeerMeshes>();
    std::vector<float> column, interleaved;
    for (cgltf_size m = 0; m < data->meshes_count; ++m)
        for (cgltf_size p = 0; p < data->meshes[m].primitives_count; ++p) {
            const cgltf_primitive& prim = data->meshes[m].primitives[p];
            if (prim.type != cgltf_primitive_type_triangles) continue;
            // Position, normal, tangent, the first uv and colour channels, as the file has them.
            const cgltf_accessor* columns[5] = {};
            for (cgltf_size a = 0; a < prim.attributes_count; ++a) {
                const cgltf_attribute& at = prim.attributes[a];
                if (at.type == cgltf_attribute_type_position) columns[0] = at.data;
                if (at.type == cgltf_attribute_type_normal) columns[1] = at.data;
                if (at.type == cgltf_attribute_type_tangent) columns[2] = at.data;
                if (at.type == cgltf_attribute_type_texcoord && at.index == 0) columns[3] = at.data;
                if (at.type == cgltf_attribute_type_color && at.index == 0) columns[4] = at.data;
            }
            if (!columns[0]) continue;
            const size_t count = columns[0]->count;
            size_t stride = 0;
            for (const cgltf_accessor* c : columns)
                if (c) stride += cgltf_num_components(c->type);
            interleaved.assign(count * stride, 0.f);
            size_t offset = 0;
            for (const cgltf_accessor* c : columns) {
                if (!c) continue;
                const size_t n = cgltf_num_components(c->type);
                if (c->count != count) return nullptr;
                column.resize(count * n);
                if (cgltf_accessor_unpack_floats(c, column.data(), column.size()) != column.size()) return nullptr;
                for (size_t i = 0; i < count; ++i)
                    std::memcpy(&interleaved[i * stride + offset], &column[i * n], n * sizeof(float));
                offset += n;
            }
            std::vector<uint32_t> indices;
            if (prim.indices) {
                indices.resize(prim.indices->count);
                if (cgltf_accessor_unpack_indices(prim.indices, indices.data(), 4, indices.size()) != indices.size())
                    return nullptr;
                for (uint32_t i : indices)
                    if (i >= count) return nullptr;
            } else {
                indices.resize(count);
                for (size_t i = 0; i < count; ++i) indices[i] = uint32_t(i);
            }
            indices.resize(indices.size() - indices.size() % 3); // as ours, an incomplete triangle dropped
            out->push_back(Remap(interleaved, stride, &indices));
        }
    return out;
}

THeld LoadUfbx(const fs::path& APath)
{
    ufbx_load_opts opts{};
    ufbx_error error;
    ufbx_scene* scene = ufbx_load_file(APath.c_str(), &opts, &error);
    if (!scene) return nullptr;
    auto out = std::make_shared<TPeerMeshes>();
    std::vector<uint32_t> tri;
    std::vector<float> corners;
    for (size_t m = 0; m < scene->meshes.count; ++m) {
        const ufbx_mesh& mesh = *scene->meshes.data[m];
        tri.resize(mesh.max_face_triangles * 3);
        corners.clear();
        corners.reserve(mesh.num_triangles * 3 * 8);
        for (size_t f = 0; f < mesh.faces.count; ++f) {
            const uint32_t n = ufbx_triangulate_face(tri.data(), tri.size(), &mesh, mesh.faces.data[f]);
            for (uint32_t k = 0; k < 3 * n; ++k) {
                const uint32_t i = tri[k];
                const ufbx_vec3 p = ufbx_get_vertex_vec3(&mesh.vertex_position, i);
                const ufbx_vec3 nrm =
                    mesh.vertex_normal.exists ? ufbx_get_vertex_vec3(&mesh.vertex_normal, i) : ufbx_vec3{};
                const ufbx_vec2 uv = mesh.vertex_uv.exists ? ufbx_get_vertex_vec2(&mesh.vertex_uv, i) : ufbx_vec2{};
                const float v[8] = {float(p.x), float(p.y), float(p.z), float(nrm.x), float(nrm.y), float(nrm.z),
                    float(uv.x), float(uv.y)};
                corners.insert(corners.end(), v, v + 8);
            }
        }
        out->push_back(Remap(corners, 8, nullptr));
    }
    ufbx_free_scene(scene);
    return out;
}
#endif

#if SHAPELOOM_PEER_MESHOPT
// The plain STL reader: binary when the size is the records' (84 + 50 per facet), else ASCII
// "normal" and "vertex" lines. Corners as (position, normal), merged.
THeld LoadPlainStl(const fs::path& APath)
{
    std::FILE* f = std::fopen(APath.c_str(), "rb");
    if (!f) return nullptr;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::vector<char> bytes(size_t(std::max(size, 0L)) + 1);
    const bool read = size >= 0 && std::fread(bytes.data(), 1, size_t(size), f) == size_t(size);
    std::fclose(f);
    if (!read) return nullptr;
    bytes[size_t(size)] = 0;
    std::vector<float> corners;
    uint32_t count = 0;
    if (size >= 84) std::memcpy(&count, bytes.data() + 80, 4);
    if (size >= 84 && uint64_t(size) == 84 + 50 * uint64_t(count)) {
        corners.resize(size_t(count) * 18);
        const char* r = bytes.data() + 84;
        float* c = corners.data();
        for (uint32_t t = 0; t < count; ++t, r += 50) {
            float rec[12];
            std::memcpy(rec, r, sizeof rec);
            for (int k = 0; k < 3; ++k, c += 6) {
                std::memcpy(c, rec + 3 + 3 * k, 12);
                std::memcpy(c + 3, rec, 12);
            }
        }
    } else {
        float normal[3] = {};
        for (char* s = bytes.data(); *s;) {
            while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') ++s;
            const bool isNormal = std::strncmp(s, "facet normal", 12) == 0,
                       isVertex = std::strncmp(s, "vertex", 6) == 0;
            if (isNormal || isVertex) {
                s += isNormal ? 12 : 6;
                float p[3];
                for (float& x : p) x = std::strtof(s, &s);
                if (isNormal) {
                    std::memcpy(normal, p, sizeof p);
                } else {
                    corners.insert(corners.end(), p, p + 3);
                    corners.insert(corners.end(), normal, normal + 3);
                }
            }
            while (*s && *s != '\n') ++s;
        }
        if (corners.empty()) return nullptr;
    }
    return std::make_shared<TPeerMesh>(Remap(corners, 6, nullptr));
}
#endif

#if SHAPELOOM_PEER_PUGIXML
THeld LoadPugixml(const fs::path& APath)
{
    auto doc = std::make_shared<pugi::xml_document>();
    if (!doc->load_file(APath.c_str())) return nullptr;
    return doc;
}
#endif

// The peer of a format; null (with the reason) when it is not built in.
TLoad PeerLoad(const std::string& AExt, std::string& AWhy)
{
    AWhy = "peer not built in (";
#if SHAPELOOM_PEER_LIBS
    if (AExt == ".obj") return LoadFastObj;
#endif
#if SHAPELOOM_PEER_LIBS && SHAPELOOM_PEER_MESHOPT
    if (AExt == ".ply") return LoadMiniply;
    if (AExt == ".glb" || AExt == ".gltf") return LoadCgltf;
    if (AExt == ".fbx") return LoadUfbx;
#endif
#if SHAPELOOM_PEER_MESHOPT
    if (AExt == ".stl") return LoadPlainStl;
#endif
#if SHAPELOOM_PEER_PUGIXML
    if (AExt == ".dae" || AExt == ".x3d") return LoadPugixml;
#endif
    AWhy += AExt == ".dae" || AExt == ".x3d" ? "libpugixml-dev" : "../shared/peers and libmeshoptimizer-dev";
    AWhy += " missing at configure time)";
    return nullptr;
}

// ---------------------------------------------------------------- measuring

// CPU seconds per load over ATimes loads; each result is freed after its clock stops.
double SecondsOf(TLoad ALoad, const fs::path& APath, int ATimes, bool& AOk)
{
    double total = 0;
    for (int i = 0; i < ATimes; ++i) {
        const double t0 = bench_support::CpuSeconds();
        THeld held = ALoad(APath);
        total += bench_support::CpuSeconds() - t0;
        AOk = AOk && held != nullptr;
        held.reset();
    }
    return total / ATimes;
}

struct TPair {
    double Ours = -1, Theirs = -1; // median seconds per load; negative when that side failed
};

// Interleaved rounds; a round times a batch of loads of at least ~20 ms, so that a small file's
// figure is not the clock's. One untimed load per side first (file cache, first-use costs).
TPair Compare(TLoad APeer, const fs::path& APath, int ARounds)
{
    TPair r;
    bool oursOk = true, theirsOk = true;
    const double oursFirst = SecondsOf(LoadOurs, APath, 1, oursOk);
    const double theirsFirst = SecondsOf(APeer, APath, 1, theirsOk);
    const auto batch = [](double first) { return std::clamp(int(0.02 / std::max(first, 1e-6)), 1, 200); };
    const int oursBatch = batch(oursFirst), theirsBatch = batch(theirsFirst);
    std::vector<double> ours, theirs;
    for (int round = 0; round < ARounds; ++round) {
        if (oursOk) ours.push_back(SecondsOf(LoadOurs, APath, oursBatch, oursOk));
        if (theirsOk) theirs.push_back(SecondsOf(APeer, APath, theirsBatch, theirsOk));
    }
    if (oursOk) r.Ours = bench_support::Median(ours);
    if (theirsOk) r.Theirs = bench_support::Median(theirs);
    return r;
}

struct TCold {
    double Seconds = -1, Faults = -1, PeakMB = -1; // medians; negative when the side failed
};

fs::path ChildOut() { return fs::temp_directory_path() / ("shapeloom_peer_child_" + std::to_string(getpid())); }

// One load in a fresh process of this program: its CPU time and faults as the child measured
// them, its peak as /usr/bin/time saw it.
bool ColdRun(const char* ASide, const fs::path& APath, TCold& ARun)
{
    setenv("SHAPELOOM_PEER_CHILD", (std::string(ASide) + ":" + APath.string()).c_str(), 1);
    setenv("SHAPELOOM_PEER_CHILD_OUT", ChildOut().c_str(), 1);
    const bench_support::ChildRun run =
        bench_support::RunChild([] {}, {"/proc/self/exe", "--benchmark_filter=^BM_PeerChild"});
    unsetenv("SHAPELOOM_PEER_CHILD");
    unsetenv("SHAPELOOM_PEER_CHILD_OUT");
    std::ifstream in(ChildOut());
    const bool ok = run.Seconds > 0 && bool(in >> ARun.Seconds >> ARun.Faults);
    ARun.PeakMB = run.PeakMB;
    in.close();
    fs::remove(ChildOut());
    return ok;
}

// Interleaved fresh-process rounds of both sides.
std::pair<TCold, TCold> CompareCold(TLoad APeer, const fs::path& APath, int ARounds)
{
    (void)APeer;
    std::vector<double> t[2], f[2], m[2];
    bool ok[2] = {true, true};
    for (int round = 0; round < ARounds; ++round)
        for (int side = 0; side < 2; ++side) {
            TCold run;
            if (ok[side] && (ok[side] = ColdRun(side ? "p" : "o", APath, run))) {
                t[side].push_back(run.Seconds);
                f[side].push_back(run.Faults);
                m[side].push_back(run.PeakMB);
            }
        }
    TCold r[2];
    for (int side = 0; side < 2; ++side)
        if (ok[side])
            r[side] =
                TCold{bench_support::Median(t[side]), bench_support::Median(f[side]), bench_support::Median(m[side])};
    return {r[0], r[1]};
}

// The child's side of ColdRun; does nothing in a run of its own.
void BM_PeerChild(benchmark::State& AState)
{
    const char* job = std::getenv("SHAPELOOM_PEER_CHILD");
    const char* outPath = std::getenv("SHAPELOOM_PEER_CHILD_OUT");
    for (auto _ : AState)
        if (job && outPath && std::strlen(job) > 2) {
            const fs::path path(job + 2);
            if (job[0] == 'd') {
                // Our load's whole definition as JSON, to check that a change of
                // a reader's speed left its result bit for bit.
                const THeld held = LoadOurs(path);
                if (!held) _exit(1);
                std::ofstream(outPath) << (*static_cast<TModelDefPtr*>(held.get()))->ToJSON()->Format(1) << '\n';
                _exit(0);
            }
            std::string why;
            const TLoad load = job[0] == 'o' ? LoadOurs : PeerLoad(LowerExt(path), why);
            if (!load) _exit(1);
            // Repeated: the first load warms the heap, and the median of the others is reported.
            std::vector<double> times;
            for (int i = 1; i < Repeats(); ++i) {
                const double t0 = bench_support::CpuSeconds();
                THeld held = load(path);
                if (i > 1) times.push_back(bench_support::CpuSeconds() - t0); // the first only warms
            }
            rusage before{}, after{};
            getrusage(RUSAGE_SELF, &before);
            const double t0 = bench_support::CpuSeconds();
            THeld held = load(path);
            times.push_back(bench_support::CpuSeconds() - t0);
            getrusage(RUSAGE_SELF, &after);
            if (!held) _exit(1);
            const double seconds = bench_support::Median(times);
            std::ofstream(outPath) << seconds << ' ' << (after.ru_minflt - before.ru_minflt) << '\n';
            _exit(0);
        }
}
BENCHMARK(BM_PeerChild)->Iterations(1);

void PeerGrid(benchmark::State& AState, int AFormat)
{
    const TPeerFormat& format = Formats[AFormat];
    AState.SetLabel(std::string("grid") + format.Ext + " vs " + format.Peer);
    std::string why;
    const TLoad peer = PeerLoad(format.Ext, why);
    if (!peer) {
        AState.SkipWithError(why.c_str());
        return;
    }
    const fs::path path = GridIn(format, why);
    if (path.empty()) {
        AState.SkipWithError(why.c_str());
        return;
    }
    TPair pair;
    std::pair<TCold, TCold> cold;
    for (auto _ : AState) {
        pair = Compare(peer, path, 5);
        cold = CompareCold(peer, path, 3);
    }
    // A glTF document's buffer file is part of what is read.
    fs::path bin = path;
    bin.replace_extension(".bin");
    const bool separate = format.Ext == std::string(".gltf") && fs::exists(bin);
    AState.counters["MB"] = double(fs::file_size(path) + (separate ? fs::file_size(bin) : 0)) / 1e6;
    AState.counters["ms"] = pair.Ours * 1000;
    AState.counters["peer_ms"] = pair.Theirs * 1000;
    if (pair.Ours > 0 && pair.Theirs > 0) AState.counters["share"] = pair.Theirs / pair.Ours;
    const TCold &ours = cold.first, &theirs = cold.second;
    AState.counters["cold_ms"] = ours.Seconds * 1000;
    AState.counters["peer_cold_ms"] = theirs.Seconds * 1000;
    if (ours.Seconds > 0 && theirs.Seconds > 0) AState.counters["cold_share"] = theirs.Seconds / ours.Seconds;
    AState.counters["faults"] = ours.Faults;
    AState.counters["peer_faults"] = theirs.Faults;
    AState.counters["peak_MB"] = ours.PeakMB;
    AState.counters["peer_peak_MB"] = theirs.PeakMB;
    if (ours.PeakMB > 0 && theirs.PeakMB > 0) AState.counters["memory_ratio"] = ours.PeakMB / theirs.PeakMB;
    if (pair.Ours < 0) std::fprintf(stderr, "grid%s: our reader failed\n", format.Ext);
    if (pair.Theirs < 0) std::fprintf(stderr, "grid%s: %s failed to read it\n", format.Ext, format.Peer);
}

// A file that holds or names images (their decode is part of a load).
bool HasImages(const fs::path& APath)
{
    std::ifstream in(APath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string ext = LowerExt(APath);
    if (ext == ".gltf" || ext == ".glb") return bytes.find("\"images\"") != std::string::npos;
    if (ext == ".fbx") return bytes.find("Video") != std::string::npos || bytes.find("Texture") != std::string::npos;
    return false;
}

struct TMean {
    double LogSum = 0;
    int Count = 0;
    void Add(double ARatio) { LogSum += std::log(ARatio), ++Count; }
    double Value() const { return Count ? std::exp(LogSum / Count) : -1; }
};

void PeerCorpus(benchmark::State& AState, int AFormat)
{
    const TPeerFormat& format = Formats[AFormat];
    AState.SetLabel(std::string("corpus") + format.Ext + " vs " + format.Peer);
    std::string why;
    const TLoad peer = PeerLoad(format.Ext, why);
    if (!peer) {
        AState.SkipWithError(why.c_str());
        return;
    }
    if (!fs::is_directory(CorpusDir)) {
        AState.SkipWithError("assimp-testmodels not installed (/usr/share/assimp/models)");
        return;
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(CorpusDir))
        if (e.is_regular_file() && LowerExt(e.path()) == format.Ext) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    TMean all, withImages, withoutImages, cold, memory;
    int refusedOurs = 0, refusedTheirs = 0;
    double oursTotal = 0, theirsTotal = 0;
    for (auto _ : AState)
        for (const fs::path& f : files) {
            const TPair pair = Compare(peer, f, 5);
            refusedOurs += pair.Ours < 0;
            refusedTheirs += pair.Theirs < 0;
            if (pair.Ours < 0 || pair.Theirs < 0) continue;
            const auto [ours, theirs] = CompareCold(peer, f, 3);
            if (Verbose())
                std::fprintf(stderr,
                    "%-80s ours %8.3f ms  peer %8.3f ms  share %5.2f | cold %8.3f / %8.3f ms  peak %6.1f / %6.1f MB\n",
                    f.string().c_str(), pair.Ours * 1e3, pair.Theirs * 1e3, pair.Theirs / pair.Ours, ours.Seconds * 1e3,
                    theirs.Seconds * 1e3, ours.PeakMB, theirs.PeakMB);
            const double ratio = pair.Theirs / pair.Ours;
            all.Add(ratio);
            (HasImages(f) ? withImages : withoutImages).Add(ratio);
            if (ours.Seconds > 0 && theirs.Seconds > 0) cold.Add(theirs.Seconds / ours.Seconds);
            if (ours.PeakMB > 0 && theirs.PeakMB > 0) memory.Add(ours.PeakMB / theirs.PeakMB);
            oursTotal += pair.Ours;
            theirsTotal += pair.Theirs;
        }
    AState.counters["files"] = double(files.size());
    AState.counters["compared"] = all.Count;
    AState.counters["refused_ours"] = refusedOurs;
    AState.counters["refused_peer"] = refusedTheirs;
    AState.counters["share"] = all.Value();
    AState.counters["cold_share"] = cold.Value();
    AState.counters["memory_ratio"] = memory.Value();
    AState.counters["total_ms"] = oursTotal * 1e3;
    AState.counters["peer_total_ms"] = theirsTotal * 1e3;
    const std::string ext = format.Ext;
    if (ext == ".gltf" || ext == ".glb" || ext == ".fbx") {
        AState.counters["images_files"] = withImages.Count;
        AState.counters["images_share"] = withImages.Value();
        AState.counters["plain_share"] = withoutImages.Value();
    }
}

const bool Registered = [] {
    for (const char* kind : {"BM_PeerGrid/", "BM_PeerCorpus/"})
        for (int i = 0; i < FormatCount; ++i) {
            const bool grid = kind[7] == 'G';
            benchmark::RegisterBenchmark((kind + std::string(Formats[i].Ext + 1)).c_str(),
                [grid, i](benchmark::State& s) { grid ? PeerGrid(s, i) : PeerCorpus(s, i); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    return true;
}();

} // namespace
