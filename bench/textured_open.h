/*
 * Creates model files on disk and a ready viewer to open them in. Each fixture function returns
 * the path of its model and does the generating or copying only when that file does not exist yet,
 * so later runs reuse the folder. Viewer hands out one shared TViewer, whose constructor starts
 * the engine, builds the form, camera and light, and paints once. A benchmark loads a returned
 * path into that viewport, paints the form and can then ask DrawnPixels whether anything showed.
 */
#pragma once
// The textured models that the opening benchmarks share, and the viewer they open in: a skinned
// glTF with three 2048x2048 PNG textures and an X3D scene with two such textures (both written
// here, once, into a folder under the temporary folder), the public spider.fbx of
// assimp-testmodels with its JPEG textures copied beside it, and an OBJ of 200 meshes sharing 4
// materials. The viewer: Mesa's software rasteriser, headless, 1280x720, legacy renderer, a
// camera on +Z looking at the origin and a point light beside it.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "framework/gl/native_context.h"
#include "framework/graphics/bitmap.h"
#include "framework/ui/forms.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/model_component.h"
#include "lib/context/texturing.h"
#include "lib/scene/scene_classes.h"
#include "lib/viewport/engine_startup.h"
#include "lib/viewport/viewport.h"

namespace textured_open {

using namespace vantrel;
namespace fs = std::filesystem;

inline constexpr int Width = 1280, Height = 720;
// Only SpiderFbx reads from here; the other fixtures do not need the package to be installed.
inline const fs::path Models = "/usr/share/assimp/models";

// The path is worked out and the folder created on the first call only. Its contents outlive the
// process, so after changing a generator the old files must be deleted for the change to show.
inline fs::path FixtureFolder()
{
    static const fs::path folder = [] {
        fs::path p = fs::temp_directory_path() / "shapeloom_textured_open";
        fs::create_directories(p);
        return p;
    }();
    return folder;
}

// A 2048x2048 image of some detail (it compresses about as a photograph's PNG does not, but
// is no flat colour either).
inline void WriteTexture(const fs::path& APath, uint32_t ASeed)
{
    // An existing file is kept whatever the seed, so each seed needs a file name of its own.
    if (fs::exists(APath)) return;
    const int n = 2048;
    fmx::TBitmap bmp(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Dividing by 4 gives every 4x4 block one hash value. The unsigned products wrap
            // round, which is well defined, and the shift below mixes higher bits into the low six
            // that are used.
            uint32_t h = uint32_t(x / 4) * 73856093u ^ uint32_t(y / 4) * 19349663u ^ ASeed;
            h ^= h >> 13;
            // Red and green are ramps: x = 1024 gives 127 and x = 2047 gives 254. Blue is at most
            // 63 + 127 = 190, so it cannot spill into green.
            const uint32_t r = uint32_t(x * 255 / n), g = uint32_t(y * 255 / n), b = (h & 0x3F) + ((x ^ y) & 0x7F);
            bmp.SetPixel(x, y, 0xFF000000u | (r << 16) | (g << 8) | (b & 0xFF));
        }
    bmp.SaveToFile(APath.string());
}

// Copies the bytes as they lie in memory, so T must be trivially copyable, and the host must be
// little-endian to match the byte order of glTF buffers.
template <class T> inline void Append(std::string& ABin, const T& AValue)
{
    ABin.append(reinterpret_cast<const char*>(&AValue), sizeof(T));
}

// A 128x128 grid (32,258 triangles) skinned to two joints, with colour, normal and
// metal-roughness maps.
inline fs::path SkinnedGltf()
{
    const fs::path folder = FixtureFolder() / "skinned";
    const fs::path file = folder / "scene.gltf";
    // The glTF is written after its textures and scene.bin, so its presence stands for the whole
    // set.
    if (fs::exists(file)) return file;
    fs::create_directories(folder);
    WriteTexture(folder / "base.png", 1);
    WriteTexture(folder / "normal.png", 2);
    WriteTexture(folder / "mr.png", 3);
    const int n = 128;
    std::string pos, nor, uv, joints, weights, idx, ibm;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float fx = float(x) / (n - 1), fy = float(y) / (n - 1);
            // x runs from -1 to 1 and y from 0 to 2; the min and max of the position accessor
            // below repeat these bounds and must change with them.
            for (float v : {fx * 2 - 1, fy * 2, 0.0f}) Append(pos, v);
            for (float v : {0.0f, 0.0f, 1.0f}) Append(nor, v);
            // v is flipped because glTF counts it from the top of the image: the highest row gets
            // 0.
            for (float v : {fx, 1 - fy}) Append(uv, v);
            // Four 16-bit indices per vertex, matching component type 5123. The last two slots are
            // fillers with zero weight.
            for (uint16_t j : {uint16_t(0), uint16_t(1), uint16_t(0), uint16_t(0)}) Append(joints, j);
            // The bottom row follows joint 0 alone and the top row joint 1 alone, with a linear
            // blend between; the sum is always 1.
            for (float w : {1 - fy, fy, 0.0f, 0.0f}) Append(weights, w);
        }
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            const uint32_t a = uint32_t(y * n + x), b = a + 1, c = a + uint32_t(n), d = c + 1;
            // The first cell gives 0, 1, 129 and 0, 129, 128, counter-clockwise seen from +Z,
            // which agrees with the normals.
            for (uint32_t i : {a, b, d, a, d, c}) Append(idx, i);
        }
    // Two column-major 4x4 matrices: i % 5 == 0 picks the diagonal and element 13 is the y
    // translation. The -1 cancels the second joint's translation of +1, so the bind pose leaves
    // the mesh unmoved.
    for (float t : {0.0f, -1.0f})
        for (int i = 0; i < 16; ++i) Append(ibm, (i % 5 == 0) ? 1.0f : (i == 13 ? t : 0.0f));
    // The order fixes the buffer view numbers 0 to 6 that the accessors below name.
    const std::string parts[] = {pos, nor, uv, joints, weights, idx, ibm};
    std::string bin, views;
    for (const std::string& p : parts) {
        if (!views.empty()) views += ",";
        // The offset is the size of bin before this part is appended: the normals start at 16,384
        // * 12 = 196,608. Every part's length is a multiple of four, so no padding is needed for
        // alignment.
        views += "{\"buffer\":0,\"byteOffset\":" + std::to_string(bin.size()) +
            ",\"byteLength\":" + std::to_string(p.size()) + "}";
        bin += p;
    }
    // The temporary stream closes at the end of the statement, so the data is written out before
    // the glTF that names it.
    std::ofstream(folder / "scene.bin", std::ios::binary) << bin;
    const std::string count = std::to_string(n * n), icount = std::to_string((n - 1) * (n - 1) * 6);
    std::ofstream(file) << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1]}],
"nodes":[{"mesh":0,"skin":0},{"children":[2]},{"translation":[0,1,0]}],
"skins":[{"joints":[1,2],"inverseBindMatrices":6}],
"meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2,"JOINTS_0":3,"WEIGHTS_0":4},
"indices":5,"material":0}]}],
"materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0},"metallicRoughnessTexture":{"index":2}},
"normalTexture":{"index":1}}],
"textures":[{"source":0,"sampler":0},{"source":1,"sampler":0},{"source":2,"sampler":0}],
"samplers":[{}],
"images":[{"uri":"base.png"},{"uri":"normal.png"},{"uri":"mr.png"}],
"buffers":[{"uri":"scene.bin","byteLength":)" +
            std::to_string(bin.size()) + R"(}],
"bufferViews":[)" +
            views + R"(],
"accessors":[{"bufferView":0,"componentType":5126,"count":)" +
            count + R"(,"type":"VEC3","min":[-1,0,0],"max":[1,2,0]},
{"bufferView":1,"componentType":5126,"count":)" +
            count + R"(,"type":"VEC3"},
{"bufferView":2,"componentType":5126,"count":)" +
            count + R"(,"type":"VEC2"},
{"bufferView":3,"componentType":5123,"count":)" +
            count + R"(,"type":"VEC4"},
{"bufferView":4,"componentType":5126,"count":)" +
            count + R"(,"type":"VEC4"},
{"bufferView":5,"componentType":5125,"count":)" +
            icount + R"(,"type":"SCALAR"},
{"bufferView":6,"componentType":5126,"count":2,"type":"MAT4"}]})";
    return file;
}

// Two textured quads of 64x64 cells each.
inline fs::path TexturedX3d()
{
    const fs::path folder = FixtureFolder() / "x3d";
    const fs::path file = folder / "scene.x3d";
    if (fs::exists(file)) return file;
    fs::create_directories(folder);
    WriteTexture(folder / "colour.png", 4);
    WriteTexture(folder / "detail.png", 5);
    std::string shapes;
    // 65 points a side make 64 cells.
    const int n = 65;
    for (int s = 0; s < 2; ++s) {
        std::string points, uvs, index;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // The first quad spans x from -1.1 to -0.1 and the second from 0 to 1, leaving a
                // gap of 0.1.
                points += std::to_string(float(x) / (n - 1) + float(s) * 1.1f - 1.1f) + " " +
                    std::to_string(float(y) / (n - 1) - 0.5f) + " 0 ";
                uvs += std::to_string(float(x) / (n - 1)) + " " + std::to_string(float(y) / (n - 1)) + " ";
            }
        for (int y = 0; y + 1 < n; ++y)
            for (int x = 0; x + 1 < n; ++x) {
                const int a = y * n + x;
                // One four-cornered face per cell, closed by -1: the first is 0 1 66 65 -1.
                index += std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + n + 1) + " " +
                    std::to_string(a + n) + " -1 ";
            }
        // The url is a list of strings, hence the double quotes inside the single-quoted
        // attribute. No separate texture index is given, so coordIndex also selects the texture
        // coordinates, which must keep the order of the points.
        shapes += std::string("<Shape><Appearance><Material diffuseColor='1 1 1'/><ImageTexture url='\"") +
            (s == 0 ? "colour.png" : "detail.png") + "\"'/></Appearance><IndexedFaceSet coordIndex='" + index +
            "'><Coordinate point='" + points + "'/><TextureCoordinate point='" + uvs + "'/></IndexedFaceSet></Shape>\n";
    }
    std::ofstream(file)
        << "<?xml version='1.0' encoding='UTF-8'?>\n<X3D profile='Interchange' version='3.3'><Scene>\n" + shapes +
            "</Scene></X3D>\n";
    return file;
}

// spider.fbx names its JPEG textures by bare name: they are copied beside it.
inline fs::path SpiderFbx()
{
    const fs::path folder = FixtureFolder() / "spider";
    const fs::path file = folder / "spider.fbx";
    if (fs::exists(file)) return file;
    // The empty path tells the caller that the package is absent; the benchmarks then skip the
    // case with an error message.
    if (!fs::exists(Models / "FBX/spider.fbx")) return {};
    fs::create_directories(folder);
    fs::copy_file(Models / "FBX/spider.fbx", file);
    // The textures come from the package's OBJ folder; a name not found there is passed over.
    for (const char* t :
        {"SpiderTex.jpg", "drkwood2.jpg", "engineflare1.jpg", "wal67ar_small.jpg", "wal69ar_small.jpg"})
        if (fs::exists(Models / "OBJ" / t)) fs::copy_file(Models / "OBJ" / t, folder / t);
    return file;
}

// 200 grid meshes in one OBJ, four materials taking turns (no textures).
inline fs::path ManyMeshesObj()
{
    const fs::path folder = FixtureFolder() / "many";
    const fs::path file = folder / "many.obj";
    if (fs::exists(file)) return file;
    fs::create_directories(folder);
    std::ofstream mtl(folder / "many.mtl");
    const char* colours[] = {"1 0 0", "0 1 0", "0 0 1", "1 1 0"};
    for (int m = 0; m < 4; ++m) mtl << "newmtl m" << m << "\nKd " << colours[m] << "\n";
    std::ofstream obj(file);
    obj << "mtllib many.mtl\n";
    // OBJ numbers vertices from 1 and across the whole file, not per object, so part 1 uses 5 6 7
    // 8.
    int base = 1;
    for (int i = 0; i < 200; ++i) {
        // Twenty columns by ten rows: part 25 is column 5, row 1, at x = -0.5, y = -0.4. Quads of
        // 0.09 on a step of 0.1 do not touch.
        const float x = float(i % 20) * 0.1f - 1.0f, y = float(i / 20) * 0.1f - 0.5f;
        obj << "o part" << i << "\nusemtl m" << (i % 4) << "\n";
        obj << "v " << x << " " << y << " 0\nv " << x + 0.09f << " " << y << " 0\nv " << x + 0.09f << " " << y + 0.09f
            << " 0\nv " << x << " " << y + 0.09f << " 0\n";
        obj << "f " << base << " " << base + 1 << " " << base + 2 << " " << base + 3 << "\n";
        base += 4;
    }
    // Both streams are closed as the function returns, before the caller can open the path.
    return file;
}

// Holds the window and scene that the models are opened in. The constructor's order matters: the
// environment is set before the engine starts, and the camera and light are in place before the
// first paint.
struct TViewer {
    TViewer()
    {
        setenv(fmx::gl::HeadlessEnvVar, "1", 1);
        // The rasteriser works on this thread, so that its share shows in this thread's CPU time.
        setenv("LP_NUM_THREADS", "0", 0);
        // A static, so that a second TViewer would not start the engine again.
        static const bool ready = [] {
            InitializeEngine();
            return true;
        }();
        (void)ready;
        Form = std::make_unique<fmx::TForm>(nullptr);
        Form->SetClientSize(Width, Height);
        Form->Show();
        Viewport = new TVantrelViewport(Form.get());
        Viewport->SetUseFixedFrameRate(false);
        Viewport->SetRendererType(TRendererType::LegacyRenderer);
        auto* target = new fmx::TDummy(Viewport);
        target->SetParent(Viewport);
        auto* camera = new fmx::TCamera(Viewport);
        camera->SetParent(Viewport);
        camera->Position().SetPoint(fmx::TPoint3D(0, 0, 5));
        camera->SetTarget(target);
        Viewport->SetCamera(camera);
        // With the design camera on, the viewport would look through its built-in camera instead
        // of the one set above.
        Viewport->SetUsingDesignCamera(false);
        auto* light = new fmx::TLight(Viewport);
        light->LightType = fmx::TLightType::Point;
        light->Position().SetPoint(fmx::TPoint3D(0, 0, 5));
        light->SetParent(Viewport);
        Form->PaintRects(); // the context and the empty scene's programs exist before any load
    }
    // Takes the corner pixel as the background, so the count holds only while the model leaves
    // that corner free. Sampling every fourth pixel both ways gives at most 320 * 180 = 57,600 at
    // this size. Without a bitmap the result is 0.
    int64_t DrawnPixels() const
    {
        const TVantrelTextureBitmap* b = Viewport->Bitmap();
        if (!b) return 0;
        const fmx::TAlphaColor clear = b->GetPixel(0, 0);
        int64_t drawn = 0;
        for (int y = 0; y < b->Height(); y += 4)
            for (int x = 0; x < b->Width(); x += 4) drawn += b->GetPixel(x, y) != clear;
        return drawn;
    }
    std::unique_ptr<fmx::TForm> Form;
    TVantrelViewport* Viewport = nullptr; // owned by the form
};

// Built on the first call, not at program start, and then shared by all benchmarks, so each must
// delete its model before the next one measures.
inline TViewer& Viewer()
{
    static TViewer viewer;
    return viewer;
}

} // namespace textured_open
