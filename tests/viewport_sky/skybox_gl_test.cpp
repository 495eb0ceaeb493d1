// The sky box drawn for real on the headless context into a floating-point target, seen from
// its centre through the engine's right-handed perspective camera: the blank sky is exactly its
// colour (fogged only when it allows fog), a cube map of six colours shows each along its axis,
// the procedural sky is finite and not constant, and the block's registration belongs to the
// material's own programs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/context/rendering.h"
#include "lib/context/shader.h"
#include "lib/viewport/skybox.h"
#include "tests/support/test_support.h"
#include "tests/viewport_sky/sky_fixture.h"

namespace vantrel::skytest {
namespace {

using fmx::TContextState;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using test_support::MessageOf;

constexpr int Size = 24;

struct TRGBA {
    float R, G, B, A;
};

class SkyBoxGL : public gltesting::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // Floats keep what the shader wrote: no clamping, NaN and infinities visible.
        texture = TVantrelTexture::Create();
        texture->Components = TPixelFormatEx::RGBA32F;
        texture->Format = TPixelFormatEx::RGBA;
        texture->DataType = TVantrelTextureDataType::dtFloat;
        texture->SetSize(Size, Size);
        texture->SetStyle({fmx::TTextureStyle::RenderTarget});
        auto made = fmx::TContextManager::CreateFromTexture(texture.get(), fmx::TMultisample::None, true);
        context.reset(dynamic_cast<TVantrelContext*>(made.release()));
        ASSERT_TRUE(context);
    }
    void TearDown() override
    {
        context.reset();
        texture.reset();
        GLTest::TearDown();
    }

    // The camera at AEye (the box's centre by default) looking along ADirection; the pixels
    // bottom row first.
    std::vector<TRGBA> Draw(TVantrelSkyBox& ASky, const TPoint3D& ADirection, const TPoint3D& AUp = {0, 1, 0},
        const TPoint3D& AEye = {0, 0, 0})
    {
        std::vector<TRGBA> pixels(Size * Size, TRGBA{-7, -7, -7, -7});
        EXPECT_TRUE(context->BeginScene());
        context->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
        context->SetContextState(TContextState::csZTestOn);
        context->SetContextState(TContextState::csZWriteOn);
        context->SetContextState(TContextState::csAlphaBlendOff);
        context->SetCameraMatrix(TMatrix3D::CreateLookAtDirRH(AEye, ADirection, AUp));
        context->SetProjectionMatrix(TMatrix3D::CreatePerspectiveFovRH(1.0f, 1.0f, 1.0f, 2000.0f));
        try {
            ASky.Render(*context);
        } catch (...) {
            context->EndScene();
            throw;
        }
        glReadPixels(0, 0, Size, Size, GL_RGBA, GL_FLOAT, pixels.data());
        context->EndScene();
        return pixels;
    }

    std::unique_ptr<TVantrelTexture> texture;
    std::unique_ptr<TVantrelContext> context;
};

const TPoint3D Axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
TPoint3D UpFor(const TPoint3D& ADirection) { return ADirection.Y != 0 ? TPoint3D{0, 0, 1} : TPoint3D{0, 1, 0}; }

TEST_F(SkyBoxGL, BlankSkyIsExactlyItsColourInEveryDirection)
{
    TVantrelSkyBox sky;
    sky.SetMode(TVantrelSkyBoxMode::Blank);
    sky.SkyMaterial()->SetDiffuse({0.2f, 0.4f, 0.6f, 1});
    // Fog is on in the context, but the sky does not take it.
    context->SetFog(TVantrelFogSettings::Create(true, 2, 0.01f, 1, 300));
    sky.SetAllowFog(false);
    for (const TPoint3D& dir : Axes) {
        SCOPED_TRACE(std::to_string(dir.X) + " " + std::to_string(dir.Y) + " " + std::to_string(dir.Z));
        for (const TRGBA& p : Draw(sky, dir, UpFor(dir))) {
            ASSERT_EQ(p.R, 0.2f);
            ASSERT_EQ(p.G, 0.4f);
            ASSERT_EQ(p.B, 0.6f);
            ASSERT_EQ(p.A, 1.0f);
        }
    }
}

TEST_F(SkyBoxGL, FogAllowedMixesTheFogColourByDistance)
{
    TVantrelSkyBox sky;
    sky.SetMode(TVantrelSkyBoxMode::Blank);
    sky.SkyMaterial()->SetDiffuse({1, 1, 1, 1});
    struct TCase {
        const char* Name;
        uint8_t Mode;
        float EyeZ;
        double (*Remains)(double ADistance);
    };
    // The centre pixel looks at the face at z = 250; the sky finds the eye in the camera matrix.
    const TCase cases[] = {
        {"linear", 2, 0, [](double d) { return (1000 - d) / (1000 - 1); }},
        {"linear, eye moved", 2, 100, [](double d) { return (1000 - d) / (1000 - 1); }},
        {"exponential", 4, 0, [](double d) { return std::exp(-d * 0.004); }},
        {"exponential, eye moved", 4, -100, [](double d) { return std::exp(-d * 0.004); }},
        {"squared exponential (no mode bit)", 0, 0, [](double d) { return std::exp(-(d * 0.004) * (d * 0.004)); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVantrelFogSettings fog = TVantrelFogSettings::Create(true, c.Mode, 0.004f, 1, 1000);
        fog.Color = {0, 0, 0.5f, 1};
        context->SetFog(fog);
        const std::vector<TRGBA> pixels = Draw(sky, {0, 0, 1}, {0, 1, 0}, {0, 0, c.EyeZ});
        const TRGBA centre = pixels[Size / 2 * Size + Size / 2];
        // The pixel centre is a little off the axis: the distance is right within 0.1%.
        const double f = c.Remains(250.0 - c.EyeZ);
        EXPECT_NEAR(centre.R, f, 0.003);
        EXPECT_NEAR(centre.B, f + (1 - f) * 0.5, 0.003);
    }
}

TEST_F(SkyBoxGL, SixColourCubeMapShowsEachColourAlongItsAxis)
{
    TVantrelSkyBox sky;
    sky.SetMode(TVantrelSkyBoxMode::CubeMapSkyBox);
    // PositiveX, NegativeX, PositiveY, NegativeY, PositiveZ, NegativeZ.
    const uint32_t colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    for (int face = 0; face < 6; ++face) {
        const fmx::TBitmap side = Solid(4, 4, colours[face]);
        sky.SetTexture(static_cast<TVantrelCubeMapFace>(face), &side);
    }
    sky.SkyMaterial()->SetDiffuse({1, 1, 0.5f, 1});
    for (int axis = 0; axis < 6; ++axis) {
        const TPoint3D dir = Axes[axis];
        // The box is flipped in Y: looking up the world's +Y meets the cube map's -Y.
        const int face = dir.Y > 0 ? 3 : dir.Y < 0 ? 2 : axis;
        SCOPED_TRACE("axis " + std::to_string(axis));
        const uint32_t c = colours[face];
        for (const TRGBA& p : Draw(sky, dir, UpFor(dir))) {
            ASSERT_NEAR(p.R, ((c >> 16) & 0xFF) / 255.0f, 1e-3);
            ASSERT_NEAR(p.G, ((c >> 8) & 0xFF) / 255.0f, 1e-3);
            ASSERT_NEAR(p.B, (c & 0xFF) / 255.0f * 0.5f, 1e-3);
        }
        EXPECT_FALSE(sky.CubeMapUpdatePending());
        EXPECT_NE(sky.SkyMaterial()->GetCubeMap(), nullptr);
    }
}

TEST_F(SkyBoxGL, CubeMapSidesMustShareTheirSizeButEmptySidesAreSkipped)
{
    TVantrelSkyBox sky;
    sky.SetMode(TVantrelSkyBoxMode::CubeMapSkyBox);
    // Without sides nothing is uploaded and the material has no cube map.
    Draw(sky, {0, 0, 1});
    EXPECT_EQ(sky.SkyMaterial()->GetCubeMap(), nullptr);
    const fmx::TBitmap small = Solid(8, 8, 0xFF808080), large = Solid(16, 16, 0xFF808080);
    for (int face = 1; face < 6; ++face) // PositiveX stays empty
        sky.SetTexture(static_cast<TVantrelCubeMapFace>(face), &small);
    EXPECT_EQ(MessageOf<EVantrelSkyBoxException>([&] { Draw(sky, {0, 0, 1}); }), test_support::kNoException);

    sky.SetTexture(TVantrelCubeMapFace::PositiveZ, &large);
    EXPECT_EQ(MessageOf<EVantrelSkyBoxException>([&] {
        Draw(sky, {0, 0, 1});
    }),
        "All cubemap textures must have equal dimensions! (width 8 <> 16 or height 8 <> 16)");
    // Not retried until a side changes again.
    EXPECT_FALSE(sky.CubeMapUpdatePending());
    EXPECT_EQ(MessageOf<EVantrelSkyBoxException>([&] { Draw(sky, {0, 0, 1}); }), test_support::kNoException);
}

TEST_F(SkyBoxGL, ProceduralSkyIsFiniteAndNotConstant)
{
    struct TCase {
        const char* Name;
        bool Stars, Clouds;
        float CrescentMoon;
    };
    for (TCase c : {TCase{"viewer's sky", false, false, 0.03f}, TCase{"stars and clouds", true, true, 0.03f},
             TCase{"inverse crescent", false, true, -1}, TCase{"no moon", true, false, 0}}) {
        SCOPED_TRACE(c.Name);
        TVantrelSkyBox sky;
        sky.SetStarsEnabled(c.Stars);
        sky.SetCloudsEnabled(c.Clouds);
        if (c.CrescentMoon < 0)
            sky.SetCrescent(false);
        else
            sky.SetCrescentMoon(c.CrescentMoon);
        float lowest = 1e30f, highest = -1e30f;
        for (const TPoint3D& dir : Axes)
            for (const TRGBA& p : Draw(sky, dir, UpFor(dir))) {
                for (float v : {p.R, p.G, p.B}) {
                    ASSERT_TRUE(std::isfinite(v));
                    lowest = std::min(lowest, v);
                    highest = std::max(highest, v);
                }
                ASSERT_EQ(p.A, 1.0f);
            }
        EXPECT_GT(highest - lowest, 0.1f);
        EXPECT_GT(highest, 0.2f);
    }
}

TEST_F(SkyBoxGL, StoredCloudOctavesBeyondTheRangeDrawAsTheMostTheSetterAllows)
{
    // A configuration file is read unclamped; the shader still draws at most 16 octaves.
    TVantrelSkyBox sky;
    sky.SetStarsEnabled(false); // they twinkle with the time
    sky.SetCloudIterations(16);
    const std::vector<TRGBA> bounded = Draw(sky, {0, 0, 1});
    TSkyBoxShaderData data = sky.GetConfiguration();
    data.CloudIterations = 2000000000;
    sky.SetConfiguration(data);
    const std::vector<TRGBA> stored = Draw(sky, {0, 0, 1});
    for (size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(std::memcmp(&stored[i], &bounded[i], sizeof(TRGBA)), 0) << i;
}

TEST_F(SkyBoxGL, BlockRegistrationBelongsToTheMaterialsOwnPrograms)
{
    const int32_t programsBefore = TVantrelContext::SharedProgramCount();
    auto first = std::make_unique<TVantrelSkyBox>();
    TVantrelSkyBox second;
    TVantrelSkyBoxMaterial& a = *first->SkyMaterial();
    TVantrelSkyBoxMaterial& b = *second.SkyMaterial();
    auto blockOf = [&](TVantrelSkyBoxMaterial& m, fmx::TContextShader* ps) -> const void* {
        TShaderProgram* program = context->GetProgram(m.ProceduralVertexShader(), ps);
        if (!program) return nullptr;
        TUniformBufferStruct* block = program->GetUniformBufferByName("SkyBoxShaderData");
        return block ? block->Data : nullptr;
    };

    first->SetMode(TVantrelSkyBoxMode::Blank);
    Draw(*first, {0, 0, 1});
    Draw(second, {0, 0, 1}); // procedural: its program is now the current one
    EXPECT_EQ(blockOf(a, a.BlankPixelShader()), &a.ShaderData());
    EXPECT_EQ(blockOf(b, b.ProceduralPixelShader()), &b.ShaderData());

    // A's switch clears A's previous program, not the current program of B.
    first->SetMode(TVantrelSkyBoxMode::ProceduralSkyBox);
    Draw(*first, {0, 0, 1});
    EXPECT_EQ(blockOf(b, b.ProceduralPixelShader()), &b.ShaderData());
    EXPECT_EQ(blockOf(a, a.BlankPixelShader()), nullptr);
    EXPECT_EQ(blockOf(a, a.ProceduralPixelShader()), &a.ShaderData());
    // And back: registered again.
    first->SetMode(TVantrelSkyBoxMode::Blank);
    Draw(*first, {0, 0, 1});
    EXPECT_EQ(blockOf(a, a.BlankPixelShader()), &a.ShaderData());
    EXPECT_EQ(TVantrelContext::SharedProgramCount(), programsBefore + 3);

    // The material's programs, with the block at its record, go with it; B's stays.
    first.reset();
    EXPECT_EQ(TVantrelContext::SharedProgramCount(), programsBefore + 1);
    EXPECT_EQ(blockOf(b, b.ProceduralPixelShader()), &b.ShaderData());
    const std::vector<TRGBA> pixels = Draw(second, {0, 0, 1});
    EXPECT_TRUE(std::isfinite(pixels[0].R));
}

} // namespace
} // namespace vantrel::skytest
