// A mirrored FBX node drawn for real (llvmpipe through EGL): a quad facing the camera, once
// plain and once mirrored by a negative scaling, is seen both times with the same shading;
// with the winding or the normals wrong the mirrored one is culled away or shaded as seen
// from behind.

#include "tests/formats_fbx/fbx_writer.h"
#include "tests/support/viewport_stand_in.h"

#include "framework/core/log.h"
#include "lib/assets/model_component.h"
#include "lib/viewport/engine_startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace fbx_render {

namespace fs = std::filesystem;
using namespace fbx_test;

// A unit quad facing +z (counter-clockwise seen from +z), normals +z, as model AId.
void Quad(Scene& AScene, int64_t AId, const std::string& AName, std::vector<Node> AEntries)
{
    AScene.Model(AId, AName, "Mesh", std::move(AEntries));
    AScene.Objects.push_back(N("Geometry", {L(AId + 1000), S(ObjName(AName, "Geometry")), S("Mesh")},
        {N("Vertices", {ArrD({-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0})}),
            N("PolygonVertexIndex", {ArrI({0, 1, 2, -4})}),
            Layer("LayerElementNormal", "ByControlPoint", "Direct",
                {N("Normals", {ArrD({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1})})})}));
    AScene.OO(AId + 1000, AId);
    AScene.OO(AId, 0);
}

uint32_t Channels(uint32_t APixel) { return APixel & 0x00FFFFFFu; }

fs::path WriteScene(const Scene& AScene, const std::string& AStem)
{
    const fs::path file = fs::temp_directory_path() / (AStem + "_" + std::to_string(::getpid()) + ".fbx");
    std::ofstream out(file, std::ios::binary);
    const std::string bytes = AScene.Bytes();
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return file;
}

// A blue picture seen from (0, 0, ACameraZ) towards the origin, lit from the camera's side when
// asked: the quads' fronts face it.
void LookFrom(test_support::TViewportStandIn& AViewport, float ACameraZ, bool ALit)
{
    AViewport.Color = 0xFF0000FF;
    AViewport.CameraMatrix = fmx::TMatrix3D::CreateLookAtRH({0, 0, ACameraZ}, {0, 0, 0}, {0, 1, 0});
    if (!ALit) return;
    vantrel::TVantrelShaderLight lamp;
    lamp.LightType = 0;
    lamp.Direction = {0, 0, -1, 0};
    lamp.Position = {0, 0, ACameraZ, 1};
    lamp.Diffuse = fmx::TAlphaColorF(1, 1, 1, 1);
    lamp.ConstantAttenuation = 1;
    lamp.Intensity = 1;
    lamp.Enabled = 1;
    AViewport.Lights = {lamp};
}

// The model component for a file, its warnings kept out of the test's log.
std::unique_ptr<vantrel::TVantrelModel> LoadQuietly(test_support::TViewportStandIn& AViewport, const fs::path& AFile)
{
    fmx::TLogCapture quiet;
    return std::unique_ptr<vantrel::TVantrelModel>(
        vantrel::TVantrelModel::LoadNewModelFromFile(&AViewport, nullptr, AFile.string(), {}));
}

// The pixel of the 64 x 64 picture where a point of the scene is drawn.
uint32_t PixelOf(test_support::TViewportStandIn& AViewport, const fmx::TPoint3D& APoint)
{
    const fmx::TMatrix3D m = AViewport.CameraMatrix * AViewport.Context()->GetCurrentProjectionMatrix();
    const fmx::TPoint3D& p = APoint;
    const fmx::TVector3D c(p.X * m.m11 + p.Y * m.m21 + p.Z * m.m31 + m.m41,
        p.X * m.m12 + p.Y * m.m22 + p.Z * m.m32 + m.m42, p.X * m.m13 + p.Y * m.m23 + p.Z * m.m33 + m.m43,
        p.X * m.m14 + p.Y * m.m24 + p.Z * m.m34 + m.m44);
    const int x = int((c.X / c.W * 0.5f + 0.5f) * 64), y = int((0.5f - c.Y / c.W * 0.5f) * 64);
    return AViewport.Image[size_t(std::clamp(y, 0, 63) * 64 + std::clamp(x, 0, 63))];
}

TEST(FBXRender, AMirroredNodeIsDrawnMirroredOnceWithItsFrontFaces)
{
    vantrel::InitializeEngine();
    vantrel::RegisterSceneClasses();
    Scene s;
    Quad(s, 100, "Plain", {P3("Lcl Translation", "Lcl Translation", -2, 0, 0)});
    Quad(s, 200, "Mirrored",
        {P3("Lcl Translation", "Lcl Translation", 2, 0, 0), P3("Lcl Scaling", "Lcl Scaling", -1, 1, 1)});
    // Mirrored twice (by the node and by its geometric scaling): front faces again.
    Quad(s, 300, "Twice",
        {P3("Lcl Translation", "Lcl Translation", 0, 2.5, 0), P3("Lcl Scaling", "Lcl Scaling", -1, 1, 1),
            P3("GeometricScaling", "Vector3D", -1, 1, 1)});
    const fs::path file = WriteScene(s, "fbx_render");
    test_support::TViewportStandIn viewport(64, 64);
    LookFrom(viewport, 12, true);
    std::unique_ptr<vantrel::TVantrelModel> model = LoadQuietly(viewport, file);
    fs::remove(file);
    ASSERT_NE(model, nullptr);
    model->SetParent(&viewport);
    viewport.Frame();
    auto pixel = [&](const fmx::TPoint3D& p) { return PixelOf(viewport, p); };
    const uint32_t background = pixel({0, -3.5f, 0});
    const uint32_t plain = pixel({-2, 0, 0}), mirrored = pixel({2, 0, 0}), twice = pixel({0, 2.5f, 0});
    EXPECT_NE(Channels(plain), Channels(background));
    EXPECT_EQ(Channels(mirrored), Channels(plain)) << std::hex << mirrored << " " << plain;
    EXPECT_EQ(Channels(twice), Channels(plain)) << std::hex << twice << " " << plain;
    model.reset();
}

// A model fitted into its 1 x 1 x 1 box (the wrap mode the viewer gives its start-up model) is
// drawn there however its node places the geometry: a quad of side 2 under a node that scales
// it by 100 (as exporters write centimetres) and moves it 30 along X, or turns it a quarter
// about Z, ends up a square of side 1 about the origin (the moves keep the origin inside the
// node's box: the model's own empty box counts as a point there). Fitted before the node's own transform,
// the quad was moved by the node's factor out of the picture.
TEST(FBXRender, AFittedModelIsDrawnInItsBoxWhateverItsNodesScaleAndPlaceIt)
{
    vantrel::InitializeEngine();
    vantrel::RegisterSceneClasses();
    struct TCase {
        const char* Name;
        std::vector<Node> Entries;
    };
    const TCase cases[] = {
        {"scaled by 100 and moved",
            {P3("Lcl Translation", "Lcl Translation", 30, 0, 0), P3("Lcl Scaling", "Lcl Scaling", 100, 100, 100)}},
        {"turned and scaled",
            {P3("Lcl Rotation", "Lcl Rotation", 0, 0, 90), P3("Lcl Scaling", "Lcl Scaling", 100, 100, 100),
                P3("Lcl Translation", "Lcl Translation", 0, -40, 0)}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Scene s;
        Quad(s, 100, "Quad", c.Entries);
        const fs::path file = WriteScene(s, "fbx_fit");
        test_support::TViewportStandIn viewport(64, 64);
        LookFrom(viewport, 3, true);
        std::unique_ptr<vantrel::TVantrelModel> model = LoadQuietly(viewport, file);
        fs::remove(file);
        ASSERT_NE(model, nullptr);
        model->SetParent(&viewport);
        model->SetWrapMode(fmx::TMeshWrapMode::Fit);
        viewport.Frame();
        auto drawn = [&](float AX, float AY) { return Channels(PixelOf(viewport, {AX, AY, 0})) != 0x0000FFu; };
        // Inside the square of side 1 about the origin, and outside it.
        for (const auto& [x, y] : {std::pair{0.0f, 0.0f}, {0.4f, 0.4f}, {-0.4f, -0.4f}, {0.4f, -0.4f}, {-0.4f, 0.4f}})
            EXPECT_TRUE(drawn(x, y)) << "not drawn at (" << x << ", " << y << ")";
        for (const auto& [x, y] : {std::pair{0.65f, 0.0f}, {-0.65f, 0.0f}, {0.0f, 0.65f}, {0.0f, -0.65f}})
            EXPECT_FALSE(drawn(x, y)) << "drawn outside the box at (" << x << ", " << y << ")";
        model.reset();
    }
}

// The public spider (assimp's test models: 18 meshes, each under a node scaled by 100), fitted:
// it is drawn about the origin, within the box's projection, and fills a fair part of it.
TEST(FBXRender, TheFittedSpiderIsDrawnAboutTheOrigin)
{
    const fs::path file = "/usr/share/assimp/models/FBX/spider.fbx";
    if (!fs::is_regular_file(file)) GTEST_SKIP() << file << " is not installed (assimp-testmodels)";
    vantrel::InitializeEngine();
    vantrel::RegisterSceneClasses();
    test_support::TViewportStandIn viewport(64, 64);
    LookFrom(viewport, 3, false);
    // Quiet: its textures are named by paths of the machine that wrote it.
    std::unique_ptr<vantrel::TVantrelModel> model = LoadQuietly(viewport, file);
    model->SetParent(&viewport);
    model->SetWrapMode(fmx::TMeshWrapMode::Fit);
    viewport.Frame();
    // At distance 3 with a 45 degree view the picture is 2.49 units across: the fitted box
    // (side 1, seen from its front at 2.5 and its back at 3.5) spans at most 64 / 2.07 = 31 pixels.
    int drawn = 0, left = 64, right = -1, top = 64, bottom = -1;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (Channels(viewport.Image[size_t(y * 64 + x)]) != 0x0000FFu) {
                ++drawn;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    EXPECT_GT(drawn, 60) << "the spider is not in the picture";
    EXPECT_GE(left, 16);
    EXPECT_LE(right, 47);
    EXPECT_GE(top, 16);
    EXPECT_LE(bottom, 47);
    model.reset();
}

} // namespace fbx_render
