// Symbols drawn for real on the headless context (64x64, looked at from (0, 0, 10) with the
// context's 45 degree view): the smooth camera controller's two cube outlines, the camera's
// design-time cubes and line of sight; and a mesh on the framework's context, which has no
// shader lights.

#include <gmock/gmock.h>

#include <cmath>
#include <functional>

#include "framework/core/sysutils.h"
#include "lib/context/opengl_context.h"
#include "lib/scene/camera.h"
#include "lib/scene/control.h"
#include "lib/scene/mesh.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/scene/mesh_fixtures.h"
#include "tests/scene/scene_fixtures.h"

namespace vantrel::scenetest {
namespace {

using gltesting::ExtentOf;
using gltesting::TExtent;
using gltesting::TImage;

constexpr uint32_t CameraBlack = 0xFF000000;
constexpr uint32_t White = 0xFFFFFFFF;
constexpr uint32_t CameraRed = 0xFFFF0000;
constexpr uint32_t Body = 0xFF60A799;
constexpr uint32_t Lens = 0xFF9C60A7;

// The width in pixels of a cube of edge AEdge at the origin, seen from distance 10 through a
// pinhole with a 45 degree field of view on 64 pixels: its front face is the widest.
float ExpectedWidth(float AEdge)
{
    const float half = AEdge / 2;
    return 64 * (half / (10 - half)) / std::tan(fmx::DegToRad(22.5f));
}

class SymbolGL : public gltesting::TextureTargetGLTest<TVantrelContextOpenGLES>
{
protected:
    void SetUp() override
    {
        gltesting::TextureTargetGLTest<TVantrelContextOpenGLES>::SetUp();
        RegisterSceneForTests();
    }

    TImage Draw(const std::function<void()>& ADraw)
    {
        EXPECT_TRUE(context->BeginScene());
        context->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, CameraBlack, 1.0f, 0);
        context->SetCameraMatrix(TMatrix3D::CreateLookAtRH(TPoint3D(0, 0, 10), TPoint3D(0, 0, 0), TPoint3D(0, 1, 0)));
        context->SetContextState(fmx::TContextState::csAllFace);
        ADraw();
        context->EndScene();
        TImage image;
        image.Width = image.Height = 64;
        image.Pixels.assign(64 * 64, 0xDEADBEEF);
        context->CopyToBits(image.Pixels.data(), 64 * 4, fmx::TRectF(0, 0, 64, 64));
        return image;
    }
};

TEST_F(SymbolGL, ShownControllerDrawsTwoOutlinesAnEighthAndAQuarterOfItsSize)
{
    TVantrelSmoothCameraController controller;
    controller.SetSize(16, 16, 16);
    EXPECT_EQ(ExtentOf(Draw([&] { controller.Render(*context); }), White).Count, 0) << "hidden by default";

    controller.ShowController = true;
    const TImage image = Draw([&] { controller.Render(*context); });
    const TExtent white = ExtentOf(image, White), red = ExtentOf(image, CameraRed);
    ASSERT_GT(white.Count, 0);
    ASSERT_GT(red.Count, 0);
    EXPECT_NEAR(white.X1 - white.X0 + 1, ExpectedWidth(2), 2);
    EXPECT_NEAR(red.X1 - red.X0 + 1, ExpectedWidth(4), 2);
    EXPECT_NEAR(red.Y1 - red.Y0 + 1, ExpectedWidth(4), 2);
    // Both about the origin, the centre of the image.
    EXPECT_NEAR((white.X0 + white.X1) / 2.0, 31.5, 1);
    EXPECT_NEAR((red.Y0 + red.Y1) / 2.0, 31.5, 1);
}

TEST_F(SymbolGL, CameraDrawsItsSymbolAtDesignTimeOnly)
{
    TVantrelCamera camera;
    const auto draw = [&] { return Draw([&] { camera.Render(*context); }); };
    EXPECT_EQ(ExtentOf(draw(), Body).Count, 0) << "outside design time";

    EnableDesigning(&camera);
    // Without target: the body, the lens towards +z (in front, at the centre) and the line of
    // sight along +z, which ends in the centre too.
    TImage image = draw();
    const TExtent body = ExtentOf(image, Body), lens = ExtentOf(image, Lens);
    ASSERT_GT(body.Count, 0);
    ASSERT_GT(lens.Count, 0);
    EXPECT_NEAR(body.X1 - body.X0 + 1, ExpectedWidth(0.8f), 2);
    EXPECT_EQ(image.At(32, 32), Lens);
    // The lens sits inside the body's outline, narrower.
    EXPECT_LT(body.X0, lens.X0);
    EXPECT_GT(body.X1, lens.X1);
    // Its front face: 0.3 wide at z = 1.2.
    EXPECT_NEAR(lens.X1 - lens.X0 + 1, 64 * (0.15f / (10 - 1.2f)) / std::tan(fmx::DegToRad(22.5f)), 1.5);

    // With a target to the right, the line of sight runs from the camera towards it.
    TVantrelGroup target;
    target.Position().SetPoint(TPoint3D(5, 0, 0));
    camera.SetTarget(&target);
    image = draw();
    EXPECT_GT(ExtentOf(image, Body).Count, 0);
    int right = 0, left = 0;
    for (int x = 0; x < 64; ++x) {
        const bool onRow = image.At(x, 31) == Lens || image.At(x, 32) == Lens;
        if (x > 48 && onRow) ++right;
        if (x < 16 && onRow) ++left;
    }
    EXPECT_GT(right, 10);
    EXPECT_EQ(left, 0);
    camera.SetTarget(nullptr);

    // The design camera of a viewport (tag $FFFE) draws nothing.
    camera.SetTag(0xFFFE);
    EXPECT_EQ(ExtentOf(draw(), Body).Count, 0);
}

// The framework's own context, without the engine's shader lights: it counts draw calls.
class TPlainClass : public fmx::TContext3DClass
{
public:
    std::string ClassName() const override { return "TPlainSceneContext"; }
    std::unique_ptr<fmx::TContext3D> CreateFromWindow(void*, int32_t, int32_t, fmx::TMultisample, bool) const override
    {
        return nullptr;
    }
    std::unique_ptr<fmx::TContext3D> CreateFromTexture(fmx::TTexture*, fmx::TMultisample, bool) const override
    {
        return nullptr;
    }
    void InitializeTexture(fmx::TTexture&) const override { }
    void FinalizeTexture(fmx::TTexture&) const override { }
    void InitializeShader(fmx::TContextShader&) const override { }
};
const TPlainClass GPlainClass;

class TPlainContext : public fmx::TContext3D
{
public:
    TPlainContext() { InitFromWindow(nullptr, 64, 64, fmx::TMultisample::None, false); }
    const fmx::TContext3DClass& GetClass() const override { return GPlainClass; }
    int Draws = 0;

protected:
    void DoDrawPrimitivesBatch(
        uint8_t, const void*, const void*, const fmx::TVertexDeclaration&, int32_t, int32_t, int32_t, int32_t) override
    {
        ++Draws;
    }
};

TEST_F(SymbolGL, AMeshDrawsOnlyOnAContextWithShaderLights)
{
    TModelDef model(nullptr, nullptr);
    TMeshDef* quad = AddQuadDef(model, "quad", -1, 1);
    TVantrelMesh mesh;
    mesh.LoadFromDefinition(quad);
    TPlainContext plain;
    ASSERT_TRUE(plain.BeginScene());
    mesh.Render(plain);
    plain.EndScene();
    EXPECT_EQ(plain.Draws, 0);
}

} // namespace
} // namespace vantrel::scenetest
