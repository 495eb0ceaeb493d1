// The real viewer driven as a user drives it: started on an Xvfb server of the suite's own, its
// window read back from the server and mouse and keys given through XTest. The start-up sample
// stands and walks and the program ends when its window is closed; a folder typed into the
// selection window's folder field leads to a model that shows, and the main window still takes
// the mouse afterwards; a broken file's error shows whole above its OK button, and after OK
// the last model is still there and the window still takes input. The fixture is
// viewer_fixture.h.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "framework/core/streams.h"
#include "framework/graphics/bitmap.h"
#include "framework/zip/zlib_streams.h"
// Last: Xlib's macros.
#include "tests/app/viewer_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace viewertest;

template <class T> void Append(std::vector<uint8_t>& AOut, std::initializer_list<T> AValues)
{
    for (T v : AValues) {
        uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T));
        AOut.insert(AOut.end(), bytes, bytes + sizeof(T));
    }
}

// A cube of side 1 that moves to and fro along X once a second (a node animation), as glTF.
void WriteAnimatedGltf(const fs::path& APath)
{
    WriteMovingCube(APath, 0.5f, {0.0f, 0.5f, 1.0f}, {-1.5f, 1.5f, -1.5f});
}

// A public STL (assimp's test models), else a cube of our own.
void WriteStl(const fs::path& APath)
{
    const fs::path wuson = "/usr/share/assimp/models/STL/Wuson.stl";
    std::error_code ec;
    if (fs::is_regular_file(wuson, ec)) {
        fs::copy_file(wuson, APath, fs::copy_options::overwrite_existing, ec);
        if (!ec) return;
    }
    std::ofstream out(APath);
    out << "solid cube\n";
    const float p[8][3] = {
        {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
    const int tris[12][3] = {{0, 3, 2}, {0, 2, 1}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4}, {2, 3, 7}, {2, 7, 6},
        {1, 2, 6}, {1, 6, 5}, {0, 4, 7}, {0, 7, 3}};
    for (const auto& t : tris) {
        out << " facet normal 0 0 0\n  outer loop\n";
        for (int i : t) out << "   vertex " << p[i][0] << ' ' << p[i][1] << ' ' << p[i][2] << '\n';
        out << "  endloop\n endfacet\n";
    }
    out << "endsolid cube\n";
}

// Binary glTF: the document and its one buffer.
void WriteGlb(const fs::path& APath, std::string AJson, std::vector<uint8_t> ABinary)
{
    while (AJson.size() % 4) AJson += ' ';
    while (ABinary.size() % 4) ABinary.push_back(0);
    std::vector<uint8_t> out;
    Append<uint32_t>(out, {0x46546C67u, 2u, uint32_t(12 + 8 + AJson.size() + 8 + ABinary.size())});
    Append<uint32_t>(out, {uint32_t(AJson.size()), 0x4E4F534Au});
    out.insert(out.end(), AJson.begin(), AJson.end());
    Append<uint32_t>(out, {uint32_t(ABinary.size()), 0x004E4942u});
    out.insert(out.end(), ABinary.begin(), ABinary.end());
    std::ofstream(APath, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

// A skinned column as Blender writes a character: the mesh and the root joint under an
// "Armature" node. The column is 0.5 x 2 x 0.5, its upper half on a second joint that a one
// second animation bends by 30 degrees and back.
void WriteSkinnedGlb(const fs::path& APath)
{
    std::vector<uint8_t> data;
    std::vector<std::string> views, accessors;
    auto view = [&](size_t AAt, const std::string& AAccessor) {
        views.push_back(R"({"buffer":0,"byteOffset":)" + std::to_string(AAt) + R"(,"byteLength":)" +
            std::to_string(data.size() - AAt) + "}");
        accessors.push_back(R"({"bufferView":)" + std::to_string(views.size() - 1) + "," + AAccessor + "}");
        while (data.size() % 4) data.push_back(0);
    };
    // Three rings of four corners at heights 0, 1 and 2; the middle ring on both joints.
    size_t at = data.size();
    for (int ring = 0; ring < 3; ++ring)
        for (const auto& [x, z] : {std::pair{-0.25f, -0.25f}, {0.25f, -0.25f}, {0.25f, 0.25f}, {-0.25f, 0.25f}})
            Append<float>(data, {x, float(ring), z});
    view(at, R"("componentType":5126,"count":12,"type":"VEC3","min":[-0.25,0,-0.25],"max":[0.25,2,0.25])");
    at = data.size();
    for (int i = 0; i < 12; ++i) Append<uint8_t>(data, {0, 1, 0, 0});
    view(at, R"("componentType":5121,"count":12,"type":"VEC4")");
    at = data.size();
    for (int ring = 0; ring < 3; ++ring)
        for (int i = 0; i < 4; ++i) Append<float>(data, {1 - ring * 0.5f, ring * 0.5f, 0, 0});
    view(at, R"("componentType":5126,"count":12,"type":"VEC4")");
    at = data.size();
    std::vector<uint16_t> indices;
    for (uint16_t ring = 0; ring < 2; ++ring)
        for (uint16_t k = 0; k < 4; ++k) {
            const uint16_t a = ring * 4 + k, b = ring * 4 + (k + 1) % 4;
            indices.insert(indices.end(), {a, b, uint16_t(b + 4), a, uint16_t(b + 4), uint16_t(a + 4)});
        }
    indices.insert(indices.end(), {0, 2, 1, 0, 3, 2, 8, 9, 10, 8, 10, 11});
    for (uint16_t i : indices) Append<uint16_t>(data, {i});
    view(at, R"("componentType":5123,"count":)" + std::to_string(indices.size()) + R"(,"type":"SCALAR")");
    at = data.size();
    Append<float>(
        data, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1});
    view(at, R"("componentType":5126,"count":2,"type":"MAT4")");
    at = data.size();
    Append<float>(data, {0, 0.5f, 1});
    view(at, R"("componentType":5126,"count":3,"type":"SCALAR","min":[0],"max":[1])");
    at = data.size();
    const float s = std::sin(3.14159265f / 12), c = std::cos(3.14159265f / 12);
    Append<float>(data, {0, 0, 0, 1, 0, 0, s, c, 0, 0, 0, 1});
    view(at, R"("componentType":5126,"count":3,"type":"VEC4")");
    auto join = [](const std::vector<std::string>& AItems) {
        std::string r;
        for (const std::string& item : AItems) r += (r.empty() ? "" : ",") + item;
        return r;
    };
    const std::string json =
        R"({"asset":{"version":"2.0","generator":"Khronos glTF Blender I/O"},"scene":0,)"
        R"("scenes":[{"nodes":[0]}],)"
        R"("nodes":[{"name":"Armature","children":[1,2]},)"
        R"({"name":"Body","mesh":0,"skin":0},{"name":"Hips","children":[3]},{"name":"Tip","translation":[0,1,0]}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"JOINTS_0":1,"WEIGHTS_0":2},"indices":3,"material":0}]}],)"
        R"("materials":[{"name":"skin","pbrMetallicRoughness":{"baseColorFactor":[0.8,0.3,0.2,1]}}],)"
        R"("skins":[{"inverseBindMatrices":4,"joints":[2,3],"skeleton":2}],)"
        R"("animations":[{"name":"bend","channels":[{"sampler":0,"target":{"node":3,"path":"rotation"}}],)"
        R"("samplers":[{"input":5,"output":6}]}],)"
        R"("buffers":[{"byteLength":)" +
        std::to_string(data.size()) + R"(}],"bufferViews":[)" + join(views) + R"(],"accessors":[)" + join(accessors) +
        "]}";
    WriteGlb(APath, json, data);
}

// A cube that a baked matrix animation moves to and fro along X once a second, in a Z-up
// COLLADA document, as Blender writes animated objects.
void WriteAnimatedDae(const fs::path& APath)
{
    std::string points, frames;
    for (int i = 0; i < 8; ++i)
        points += std::string(i & 1 ? " 0.5" : " -0.5") + (i & 2 ? " 0.5" : " -0.5") + (i & 4 ? " 0.5" : " -0.5");
    const auto matrix = [](float AX) { return "1 0 0 " + std::to_string(AX) + " 0 1 0 0 0 0 1 0 0 0 0 1"; };
    for (float x : {-1.5f, 1.5f, -1.5f}) frames += matrix(x) + " ";
    std::ofstream(APath)
        << R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<asset><contributor><authoring_tool>Blender 2.79.0</authoring_tool></contributor><unit name="meter" meter="1"/><up_axis>Z_UP</up_axis></asset>
<library_effects><effect id="red-effect"><profile_COMMON><technique sid="common"><phong><diffuse><color sid="diffuse">0.8 0.1 0.1 1</color></diffuse></phong></technique></profile_COMMON></effect></library_effects>
<library_materials><material id="red" name="red"><instance_effect url="#red-effect"/></material></library_materials>
<library_geometries><geometry id="cube-mesh" name="cube"><mesh>
<source id="cube-pos"><float_array id="cube-pos-array" count="24">)"
        << points << R"(</float_array>
<technique_common><accessor source="#cube-pos-array" count="8" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="cube-verts"><input semantic="POSITION" source="#cube-pos"/></vertices>
<triangles material="red-material" count="12"><input semantic="VERTEX" source="#cube-verts" offset="0"/>
<p>0 2 1 1 2 3 4 5 6 5 7 6 0 1 4 1 5 4 2 6 3 3 6 7 0 4 2 2 4 6 1 3 5 3 7 5</p></triangles>
</mesh></geometry></library_geometries>
<library_animations><animation id="cart_move">
<source id="t"><float_array id="t-array" count="3">0 0.5 1</float_array><technique_common><accessor source="#t-array" count="3" stride="1"><param name="TIME" type="float"/></accessor></technique_common></source>
<source id="m"><float_array id="m-array" count="48">)"
        << frames
        << R"(</float_array><technique_common><accessor source="#m-array" count="3" stride="16"><param name="TRANSFORM" type="float4x4"/></accessor></technique_common></source>
<source id="i"><Name_array id="i-array" count="3">LINEAR LINEAR LINEAR</Name_array><technique_common><accessor source="#i-array" count="3" stride="1"><param name="INTERPOLATION" type="name"/></accessor></technique_common></source>
<sampler id="s"><input semantic="INPUT" source="#t"/><input semantic="OUTPUT" source="#m"/><input semantic="INTERPOLATION" source="#i"/></sampler>
<channel source="#s" target="cart/transform"/></animation></library_animations>
<library_visual_scenes><visual_scene id="Scene" name="Scene"><node id="cart" name="cart" type="NODE"><matrix sid="transform">)"
        << matrix(-1.5f) << R"(</matrix>
<instance_geometry url="#cube-mesh"><bind_material><technique_common><instance_material symbol="red-material" target="#red"/></technique_common></bind_material></instance_geometry></node>
</visual_scene></library_visual_scenes><scene><instance_visual_scene url="#Scene"/></scene></COLLADA>)";
}

// A square of side 3 with its front to the viewer's camera (on -Z), with an X3D 4 material whose colour map (a red and
// blue checker, "maps/colour.png") and normal map (flat) sit inside it.
void WriteTexturedX3d(const fs::path& APath)
{
    const fs::path folder = APath.parent_path() / "maps";
    fs::create_directories(folder);
    {
        fmx::TBitmap colour(8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) colour.SetPixel(x, y, (x / 4 + y / 4) % 2 ? 0xFFE6281Eu : 0xFF1E28E6u);
        colour.SaveToFile((folder / "colour.png").string());
        fmx::TBitmap normal(4, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) normal.SetPixel(x, y, 0xFF8080FFu);
        normal.SaveToFile((folder / "normal.png").string());
    }
    std::ofstream(APath) << R"(<?xml version="1.0" encoding="UTF-8"?>
<X3D profile="Interchange" version="4.0"><Scene><Shape><Appearance><Material diffuseColor="1 1 1">
<ImageTexture containerField="diffuseTexture" url='"maps/colour.png"'/>
<ImageTexture containerField="normalTexture" url='"maps/normal.png"'/></Material></Appearance>
<IndexedFaceSet solid="false" coordIndex="0 3 2 1 -1" texCoordIndex="0 3 2 1 -1">
<Coordinate point="-1.5 -1.5 0 1.5 -1.5 0 1.5 1.5 0 -1.5 1.5 0"/><TextureCoordinate point="0 0 1 0 1 1 0 1"/>
</IndexedFaceSet></Shape></Scene></X3D>
)";
}

// Three coloured bars along the axes (each 2 long and 0.2 thick, from the origin), gzipped.
void WriteAxesX3dz(const fs::path& APath)
{
    std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<X3D profile="Interchange" version="3.3"><Scene>)";
    const char* colours[] = {"1 0 0", "0 1 0", "0 0 1"};
    for (int axis = 0; axis < 3; ++axis) {
        std::string points;
        for (int i = 0; i < 8; ++i) {
            float p[3] = {i & 1 ? 0.1f : -0.1f, i & 2 ? 0.1f : -0.1f, i & 4 ? 0.1f : -0.1f};
            p[axis] = p[axis] > 0 ? 2.0f : 0.0f;
            points += std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + " ";
        }
        text += std::string(R"(<Shape><Appearance><Material diffuseColor=")") + colours[axis] +
            R"("/></Appearance><IndexedFaceSet solid="false" coordIndex="0 2 3 1 -1 4 5 7 6 -1 0 1 5 4 -1 2 6 7 3 -1 0 4 6 2 -1 1 3 7 5 -1"><Coordinate point=")" +
            points + R"("/></IndexedFaceSet></Shape>)";
    }
    text += "</Scene></X3D>\n";
    fmx::TFileStream file(APath.string(), fmx::fmCreate);
    fmx::TZCompressionStream gzip(file, fmx::TZCompressionLevel::zcDefault, 31);
    gzip.Write(text.data(), int64_t(text.size()));
    gzip.Finish();
}

class ViewerDriving : public viewertest::TViewerFixture
{ };

// Step 1 and 4: the sample stands near the centre and walks; closing the window ends the
// program cleanly; the console holds no driver chatter.
TEST_F(ViewerDriving, TheSampleStandsAndWalksAndClosingTheWindowEndsTheProgram)
{
    const TScreenshot first = Grab();
    // A later picture in which the figure has moved.
    const TScreenshot later = GrabWhen([&](const TScreenshot& s) { return Difference(first, s, 30).Count >= 30; }, 10);
    const TScreenshot sky = Sky();
    const TRegion figure = Difference(first, sky);
    EXPECT_GE(figure.Height(), 60) << "the sample: " << figure;
    EXPECT_GT(figure.Height(), 3 * figure.Width() / 2) << "the sample stands upright: " << figure;
    EXPECT_LT(std::fabs(figure.CentreX() - WindowWidth / 2.0f), 120) << figure;
    EXPECT_LT(std::fabs(figure.CentreY() - WindowHeight / 2.0f), 120) << figure;
    EXPECT_GE(Difference(first, later, 30).Count, 30) << "the picture stays the same for 10 s: the walk does not play";

    // The window's close button: the window manager's delete request, sent by hand here.
    Display* display = XOpenDisplay(Server->Display().c_str());
    ASSERT_NE(display, nullptr);
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window mainWindow = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name) {
                if (std::string(name) == "Form1") mainWindow = children[i];
                XFree(name);
            }
        }
        XFree(children);
    }
    ASSERT_NE(mainWindow, 0u) << "no window named Form1";
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = mainWindow;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", 0);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", 0));
    XSendEvent(display, mainWindow, 0, NoEventMask, &event);
    XSync(display, 0);
    XCloseDisplay(display);
    int status = 0;
    bool running = true;
    for (int i = 0; i < 150 && (running = Viewer->Running(&status)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(running) << "the viewer is still running 15 s after its window was closed";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;

    const std::string output = viewertest::ReadAll(Log);
    EXPECT_EQ(output.find("GL_ARB_"), std::string::npos) << "the GL extension list on the console";
    EXPECT_EQ(output.find("context registered"), std::string::npos);
    EXPECT_LT(output.size(), 2000u) << output.substr(0, 300);
}

// Step 2: a typed folder in the selection window leads to a model (a public STL) that shows;
// after that the scale slider and a left drag still change the picture.
TEST_F(ViewerDriving, AModelOpenedFromATypedFolderShowsAndTheWindowStillTakesTheMouse)
{
    fs::create_directories(Dir / "stl");
    WriteStl(Dir / "stl" / "model.stl");
    const TScreenshot sky = Sky();

    OpenThroughTheSelectionWindow(Dir / "stl");
    const TScreenshot opened = Shown(sky);
    const TRegion model = Difference(opened, sky);
    Keep(opened, "opened");
    ASSERT_GT(model.Count, 400) << "the STL is not in the picture: " << model;
    EXPECT_LT(std::fabs(model.CentreX() - WindowWidth / 2.0f), 200) << model;

    DragScaleSlider();
    const TScreenshot scaled = GrabWhen([&](const TScreenshot& s) { return Difference(opened, s).Count > 400; }, 10);
    EXPECT_GT(Difference(opened, scaled).Count, 400) << "the scale slider changes nothing after the selection";
    // The slider's last steps may still be drawing: the turn is told from a picture that stands.
    const TScreenshot before = Steady(scaled);
    User->Drag(300, 450, 500, 450);
    const TScreenshot turned = GrabWhen([&](const TScreenshot& s) { return Difference(before, s).Count > 400; }, 10);
    EXPECT_GT(Difference(before, turned).Count, 400) << "a left drag changes nothing after the selection";
}

// Step 2 with an animated glTF: it shows and its node animation plays.
TEST_F(ViewerDriving, AnAnimatedGltfOpenedThroughTheSelectionWindowPlays)
{
    fs::create_directories(Dir / "gltf");
    WriteAnimatedGltf(Dir / "gltf" / "moving.gltf");
    const TScreenshot sky = Sky();
    OpenThroughTheSelectionWindow(Dir / "gltf");
    const TScreenshot moving = Shown(sky);
    const TRegion cube = Difference(moving, sky);
    EXPECT_GT(cube.Count, 400) << "the glTF is not in the picture: " << cube;
    const TScreenshot later = GrabWhen([&](const TScreenshot& s) { return Difference(moving, s, 30).Count > 100; }, 10);
    EXPECT_GT(Difference(moving, later, 30).Count, 100) << "the glTF's animation does not play";
}

// Every kind of model that once loaded to an unchanged sky, opened one after another through the
// selection window: a skinned GLB as Blender writes it, an animated Z-up COLLADA, an X3D whose
// maps sit in its X3D 4 material, and a gzipped X3D. Each puts pixels in the picture; an
// animated one moves; the textured one shows its checker's red and blue, not a flat colour.
TEST_F(ViewerDriving, EveryKindOfModelThatLoadsIsSeen)
{
    struct TCase {
        const char* Folder;
        const char* File;
        void (*Write)(const fs::path&);
        bool Animated, Textured;
        int Row; // of the file in the selection window (the X3D's maps folder comes first)
    };
    const TCase cases[] = {
        {"glb", "character.glb", WriteSkinnedGlb, true, false, 1},
        {"dae", "cart.dae", WriteAnimatedDae, true, false, 1},
        {"x3d", "cat.x3d", WriteTexturedX3d, false, true, 2},
        {"x3dz", "axes.x3dz", WriteAxesX3dz, false, false, 1},
    };
    for (const TCase& c : cases) {
        fs::create_directories(Dir / c.Folder);
        c.Write(Dir / c.Folder / c.File);
    }
    // The colour map's red and blue among the model's pixels.
    const auto checker = [](const TScreenshot& AShot, const TScreenshot& ASky) {
        int red = 0, blue = 0;
        for (int y = PictureTop; y < PictureBottom; ++y)
            for (int x = PictureLeft; x < PictureRight; ++x) {
                const TRgba p = AShot.At(x, y);
                if (Distance(p, ASky.At(x, y)) <= 40) continue;
                red += p.r > p.b + 60 && p.r > p.g + 40;
                blue += p.b > p.r + 60 && p.b > p.g + 40;
            }
        return std::pair{red, blue};
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        // The last model zoomed away first: the picture that follows "Select" shows the last
        // model until the new one is loaded, and only the new one can cover the sky.
        const TScreenshot sky = Sky();
        OpenThroughTheSelectionWindow(Dir / c.Folder, c.Row);
        const TScreenshot shown = Shown(sky, [&](const TScreenshot& s) {
            if (!c.Textured) return true;
            const auto [red, blue] = checker(s, sky);
            return red > 200 && blue > 200;
        });
        Keep(shown, std::string("shown_") + c.Folder);
        const TRegion model = Difference(shown, sky);
        EXPECT_GT(model.Count, 400) << "the model is not in the picture: " << model;
        if (c.Animated) {
            const TScreenshot later =
                GrabWhen([&](const TScreenshot& s) { return Difference(shown, s, 30).Count > 100; }, 10);
            EXPECT_GT(Difference(shown, later, 30).Count, 100) << "the animation does not play";
        }
        if (c.Textured) {
            const auto [red, blue] = checker(shown, sky);
            EXPECT_GT(red, 200) << "the colour map's red is not drawn";
            EXPECT_GT(blue, 200) << "the colour map's blue is not drawn";
        }
    }
}

// The wheel's zoom goes with the model: zoomed down five notches, then opened again, the model
// starts from the scale slider's size, and one notch up makes it a tenth larger than that.
TEST_F(ViewerDriving, TheWheelZoomDoesNotCarryOverToTheNextModel)
{
    fs::create_directories(Dir / "stl");
    WriteStl(Dir / "stl" / "model.stl");
    const TScreenshot sky = Sky();
    // Reopened, the zoomed picture stays until the new model is drawn: the new one is the first
    // picture that differs from it and is wider (a notch still on its way under load only makes
    // the old one narrower; if the zoom carries over, no picture is, and the wait ends with the
    // zoomed picture, which fails the width check below).
    const auto open = [&](const TScreenshot* AWas) {
        OpenThroughTheSelectionWindow(Dir / "stl");
        return Steady(Shown(sky, [&](const TScreenshot& s) {
            return !AWas ||
                (Difference(s, *AWas, 30).Count > 400 && Difference(s, sky).Width() > Difference(*AWas, sky).Width());
        }));
    };
    const TRegion first = Difference(open(nullptr), sky);
    ASSERT_GT(first.Count, 400) << first;
    // The wheel on the picture (not on a control) zooms.
    User->MoveTo(500, 300);
    User->Wheel(false, 5);
    const TScreenshot zoomed =
        Steady(GrabWhen([&](const TScreenshot& s) { return Difference(s, sky).Width() < first.Width() * 3 / 4; }, 10));
    ASSERT_LT(Difference(zoomed, sky).Width(), first.Width() * 3 / 4) << "the wheel does not zoom";

    const TRegion reopened = Difference(open(&zoomed), sky);
    EXPECT_NEAR(reopened.Width(), first.Width(), first.Width() / 20) << reopened;
    User->MoveTo(500, 300);
    User->Wheel(true, 1);
    const TScreenshot up = Steady(
        GrabWhen([&](const TScreenshot& s) { return Difference(s, sky).Width() > reopened.Width() * 21 / 20; }, 10));
    const TRegion larger = Difference(up, sky);
    Keep(up, "one_notch_up");
    EXPECT_GT(larger.Width(), reopened.Width() * 21 / 20) << "one notch up from the new model's size: " << larger;
    EXPECT_LT(larger.Width(), reopened.Width() * 13 / 10) << larger;
}

// A skinned FBX character (assimp's public "huesitos"; its bind pose is about 5 units high at
// the smallest scale, in front of the camera) keeps its shape: shrunk to that scale it is in
// the picture, not triangles stretched from one side of the picture to the other.
TEST_F(ViewerDriving, ASkinnedFbxCharacterKeepsItsShape)
{
    const fs::path file = "/usr/share/assimp/models/FBX/huesitos.fbx";
    if (!fs::is_regular_file(file)) GTEST_SKIP() << file << " is not installed (assimp-testmodels)";
    fs::create_directories(Dir / "fbx");
    fs::copy_file(file, Dir / "fbx" / file.filename());
    const TScreenshot sky = Sky();
    OpenThroughTheSelectionWindow(Dir / "fbx");
    GrabWhen([&](const TScreenshot& s) { return !White(s.At(300, 200)); });
    // The wheel with Ctrl, twelve notches down: the smallest scale, 0.01.
    User->MoveTo(500, 300);
    User->KeyDown(XK_Control_L);
    User->Wheel(false, 12);
    User->KeyUp(XK_Control_L);
    const auto across = [](const TRegion& ARegion) {
        return ARegion.Left <= PictureLeft + 2 && ARegion.Right >= PictureRight - 3;
    };
    const TScreenshot small = GrabWhen([&](const TScreenshot& s) {
        const TRegion r = Difference(s, sky);
        return r.Count > 100 && !across(r);
    });
    Keep(small, "skinned_fbx");
    const TRegion figure = Difference(small, sky);
    EXPECT_GT(figure.Count, 100) << "the character is not in the picture: " << figure;
    EXPECT_FALSE(across(figure)) << "stretched across the picture: " << figure;
}

// Step 3: a broken file's error shows whole, wrapped, above a visible OK button; after OK the
// last model is still shown and the window takes input.
TEST_F(ViewerDriving, ABrokenFilesErrorShowsWholeAndTheViewerGoesOnAfterOK)
{
    fs::create_directories(Dir / "stl");
    WriteStl(Dir / "stl" / "model.stl");
    fs::create_directories(Dir / "broken");
    std::ofstream(Dir / "broken" / "broken.stl") << "solid x\n facet normal 0 0 1\n  outer loop\n   vertex 0 0";
    const TScreenshot sky = Sky();
    OpenThroughTheSelectionWindow(Dir / "stl");
    const TScreenshot last = Shown(sky);
    Keep(last, "last");
    ASSERT_GT(Difference(last, sky).Count, 400) << "the STL is not in the picture";

    OpenThroughTheSelectionWindow(Dir / "broken");
    // The box at the top left: white, with the light blue OK button in the middle of its bottom.
    // Its width from its top row, its height from a column in its right margin.
    auto boxRight = [](const TScreenshot& s) {
        int x = 2;
        while (x < WindowWidth && White(s.At(x, 4))) ++x;
        return x;
    };
    auto boxBottom = [&](const TScreenshot& s) {
        const int x = std::max(0, boxRight(s) - 4);
        int y = 0;
        while (y < WindowHeight && White(s.At(x, y))) ++y;
        return y;
    };
    const TScreenshot report = GrabWhen(
        [&](const TScreenshot& s) {
            return boxRight(s) > 100 && boxBottom(s) > 100 && !White(s.At(300, 200)) && !White(s.At(600, 300));
        },
        30);
    Keep(report, "report");
    const int right = boxRight(report);
    const int bottom = boxBottom(report);
    ASSERT_GT(right, 100) << "no message box";
    ASSERT_GT(bottom, 100) << "no message box";
    // The OK button: the rows of the box's middle column that are neither white nor text.
    const int middle = right / 2;
    int okTop = -1, okBottom = -1;
    for (int y = 0; y < bottom; ++y) {
        const TRgba p = report.At(middle, y);
        const bool button = p.b > 200 && p.r < 235 && p.b > p.r + 15;
        if (button && okTop < 0) okTop = y;
        if (button) okBottom = y;
    }
    ASSERT_GE(okTop, 0) << "no OK button in the box (" << right << " x " << bottom << ")";
    EXPECT_GE(okBottom - okTop, 16) << "the OK button is cut";
    EXPECT_LT(okBottom, bottom) << "the OK button is cut";
    // The text: dark pixels above the button, on more than one line, none at the box's right edge.
    int lines = 0;
    bool inLine = false;
    int nearEdge = 0;
    for (int y = 0; y < okTop; ++y) {
        bool dark = false;
        for (int x = 0; x < right; ++x)
            if (Brightness(report.At(x, y)) < 300) {
                dark = true;
                nearEdge += x >= right - 6;
            }
        lines += dark && !inLine;
        inLine = dark;
    }
    EXPECT_GE(lines, 2) << "the message is not wrapped";
    EXPECT_EQ(nearEdge, 0) << "the message runs into the box's edge";

    User->Click(middle, (okTop + okBottom) / 2);
    const TScreenshot after = GrabWhen([&](const TScreenshot& s) { return Difference(s, last).Count < 50; }, 10);
    EXPECT_LT(Difference(after, last).Count, 50) << "the last model is not shown as before";
    DragScaleSlider();
    const TScreenshot scaled = GrabWhen([&](const TScreenshot& s) { return Difference(after, s).Count > 400; }, 10);
    EXPECT_GT(Difference(after, scaled).Count, 400) << "the window takes no input after the error";
}

} // namespace
