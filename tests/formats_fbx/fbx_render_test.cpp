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
    const fs::path file = fs::temp_directory_path() / ("fbx_render_" + std::to_string(::getpid()) + ".fbx");
    {
        std::ofstream out(file, std::ios::binary);
        const std::string bytes = s.Bytes();
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    test_support::TViewportStandIn viewport(64, 64);
    viewport.Color = 0xFF0000FF;
    viewport.CameraMatrix = fmx::TMatrix3D::CreateLookAtRH({0, 0, 12}, {0, 0, 0}, {0, 1, 0});
    // A light from the camera's side: the quads' fronts face it.
    vantrel::TVantrelShaderLight lamp;
    lamp.LightType = 0;
    lamp.Direction = {0, 0, -1, 0};
    lamp.Position = {0, 0, 12, 1};
    lamp.Diffuse = fmx::TAlphaColorF(1, 1, 1, 1);
    lamp.ConstantAttenuation = 1;
    lamp.Intensity = 1;
    lamp.Enabled = 1;
    viewport.Lights = {lamp};
    std::unique_ptr<vantrel::TVantrelModel> model;
    {
        fmx::TLogCapture quiet;
        model.reset(vantrel::TVantrelModel::LoadNewModelFromFile(&viewport, nullptr, file.string(), {}));
    }
    fs::remove(file);
    ASSERT_NE(model, nullptr);
    model->SetParent(&viewport);
    viewport.Frame();
    // Project the quads' centres into the image.
    const fmx::TMatrix3D m = viewport.CameraMatrix * viewport.Context()->GetCurrentProjectionMatrix();
    auto pixel = [&](const fmx::TPoint3D& p) {
        const fmx::TVector3D c(p.X * m.m11 + p.Y * m.m21 + p.Z * m.m31 + m.m41,
            p.X * m.m12 + p.Y * m.m22 + p.Z * m.m32 + m.m42, p.X * m.m13 + p.Y * m.m23 + p.Z * m.m33 + m.m43,
            p.X * m.m14 + p.Y * m.m24 + p.Z * m.m34 + m.m44);
        const int x = int((c.X / c.W * 0.5f + 0.5f) * 64), y = int((0.5f - c.Y / c.W * 0.5f) * 64);
        return viewport.Image[size_t(std::clamp(y, 0, 63) * 64 + std::clamp(x, 0, 63))];
    };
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
        const fs::path file = fs::temp_directory_path() / ("fbx_fit_" + std::to_string(::getpid()) + ".fbx");
        {
            std::ofstream out(file, std::ios::binary);
            const std::string bytes = s.Bytes();
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        test_support::TViewportStandIn viewport(64, 64);
        viewport.Color = 0xFF0000FF;
        viewport.CameraMatrix = fmx::TMatrix3D::CreateLookAtRH({0, 0, 3}, {0, 0, 0}, {0, 1, 0});
        vantrel::TVantrelShaderLight lamp;
        lamp.LightType = 0;
        lamp.Direction = {0, 0, -1, 0};
        lamp.Position = {0, 0, 3, 1};
        lamp.Diffuse = fmx::TAlphaColorF(1, 1, 1, 1);
        lamp.ConstantAttenuation = 1;
        lamp.Intensity = 1;
        lamp.Enabled = 1;
        viewport.Lights = {lamp};
        std::unique_ptr<vantrel::TVantrelModel> model;
        {
            fmx::TLogCapture quiet;
            model.reset(vantrel::TVantrelModel::LoadNewModelFromFile(&viewport, nullptr, file.string(), {}));
        }
        fs::remove(file);
        ASSERT_NE(model, nullptr);
        model->SetParent(&viewport);
        model->SetWrapMode(fmx::TMeshWrapMode::Fit);
        viewport.Frame();
        const fmx::TMatrix3D m = viewport.CameraMatrix * viewport.Context()->GetCurrentProjectionMatrix();
        auto drawn = [&](float AX, float AY) {
            const fmx::TVector3D p(AX * m.m11 + AY * m.m21 + m.m41, AX * m.m12 + AY * m.m22 + m.m42,
                AX * m.m13 + AY * m.m23 + m.m43, AX * m.m14 + AY * m.m24 + m.m44);
            const int x = int((p.X / p.W * 0.5f + 0.5f) * 64), y = int((0.5f - p.Y / p.W * 0.5f) * 64);
            return Channels(viewport.Image[size_t(std::clamp(y, 0, 63) * 64 + std::clamp(x, 0, 63))]) != 0x0000FFu;
        };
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
    viewport.Color = 0xFF0000FF;
    viewport.CameraMatrix = fmx::TMatrix3D::CreateLookAtRH({0, 0, 3}, {0, 0, 0}, {0, 1, 0});
    std::unique_ptr<vantrel::TVantrelModel> model;
    {
        fmx::TLogCapture quiet; // its textures are named by paths of the machine that wrote it
        model.reset(vantrel::TVantrelModel::LoadNewModelFromFile(&viewport, nullptr, file.string(), {}));
    }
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
