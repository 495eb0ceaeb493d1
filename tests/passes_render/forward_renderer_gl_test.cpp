// The forward renderer on the headless GL context: the G-buffer read back and composited on the
// CPU against the composite image, the settings that switch the embedded passes, FXAA against a
// CPU evaluation of the same filter, and the setters' clamps.

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "lib/context/context.h"
#include "lib/passes/blur_pass.h"
#include "lib/passes/composite_renderer.h"
#include "lib/passes/deferred_composite_pass.h"
#include "lib/passes/fxaa_pass.h"
#include "lib/passes/gi_pass.h"
#include "lib/passes/voxelize_pass.h"
#include "lib/materials/default_material.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/passes_render/render_support.h"
#include "tests/support/test_support.h"

namespace vantrel::passrender {
namespace {

using fmx::TMatrix3D;
using fmx::TPoint3D;
using test_support::TViewportStandIn;

constexpr int W = 40, H = 32;

struct TRGB {
    float R = 0, G = 0, B = 0;
};

TRGB Grey(const TRGB& c, float s)
{
    const float l = c.R * 0.2125f + c.G * 0.7154f + c.B * 0.0721f;
    return {l + (c.R - l) * s, l + (c.G - l) * s, l + (c.B - l) * s};
}

class ForwardRendererGL : public gltesting::GLTest
{
protected:
    void SetUp() override
    {
        gltesting::GLTest::SetUp();
        Viewport = std::make_unique<TViewportStandIn>(W, H);
        Viewport->CameraMatrix = TMatrix3D::CreateLookAtRH({0, 0, 5}, {0, 0, 0}, {0, 1, 0});
        Viewport->Color = 0xFF000000;
    }
    void TearDown() override
    {
        // The renderer goes first: its embedded controllers are the viewport's components.
        Renderer.reset();
        Viewport.reset();
        gltesting::GLTest::TearDown();
    }
    TForwardRenderer& Make(TRendererFlags AFlags = {})
    {
        Renderer = std::make_unique<TForwardRenderer>("Fwd", Viewport.get(), AFlags, nullptr);
        return *Renderer;
    }
    TGBufferSource& Source(const fmx::TVector3D& AColor, bool ATranslucent, const fmx::TVector3D& AEmissive = {})
    {
        auto& s = Sources.emplace_back(std::make_unique<TGBufferSource>());
        s->Mat()->Color = AColor;
        s->Mat()->Translucent = ATranslucent;
        s->Mat()->Emissive = AEmissive;
        return *s;
    }
    // An opaque quad over the whole view, two overlapping translucent quads on its left.
    void Scene()
    {
        Viewport->Opaque.push_back(Draw(Back, &Source({0.8f, 0.3f, 0.1f, 1}, false, {0.0f, 0.25f, 0.0f, 0})));
        Viewport->Translucent.push_back(Draw(Front1, &Source({0.1f, 0.2f, 0.9f, 0.5f}, true)));
        Viewport->Translucent.push_back(Draw(Front2, &Source({0.0f, 0.9f, 0.2f, 0.25f}, true)));
    }
    std::vector<float> Composite() { return passfx::ReadFloats(Renderer->GetCompositeTexture()->GetTexture(), 4); }

    std::unique_ptr<TViewportStandIn> Viewport;
    std::unique_ptr<TForwardRenderer> Renderer;
    std::vector<std::unique_ptr<TGBufferSource>> Sources;
    TMeshData Back = QuadAt(-1, -1, 1, 1, 0.5f);
    TMeshData Front1 = QuadAt(-1, -1, 0.15f, 1, 0.0f);
    TMeshData Front2 = QuadAt(-1, -1, -0.3f, 1, -0.2f);
};

// The composite pixel is opaque x (1 - a) + (sum / weight) x a from the G-buffer's own values;
// without translucency the opaque colour comes through.
TEST_F(ForwardRendererGL, CompositeResolvesTheGBufferAsWeightedBlendedTransparency)
{
    Scene();
    TForwardRenderer& r = Make();
    r.SetFXAA(0);
    RenderFrame(*Viewport, r);
    const std::vector<float> albedo = passfx::ReadFloats(r.GetAlbedoTexture(), 4);
    const std::vector<float> accum = passfx::ReadFloats(r.GetTranslucentAlbedoTexture(), 4);
    const std::vector<float> alpha = passfx::ReadFloats(r.GetAlphaTexture(), 1);
    const std::vector<float> image = Composite();
    ASSERT_EQ(image.size(), size_t(W * H * 4));
    int translucent = 0, opaque = 0;
    for (int i = 0; i < W * H; ++i) {
        const float weight = accum[size_t(i * 4 + 3)];
        const float a = alpha[size_t(i)];
        for (int k = 0; k < 3; ++k) {
            const float o = albedo[size_t(i * 4 + k)];
            const float expected = weight <= 1e-8f ? o : o * (1 - a) + accum[size_t(i * 4 + k)] / weight * a;
            ASSERT_NEAR(image[size_t(i * 4 + k)], expected, 2.5f / 255) << "pixel " << i << " channel " << k;
        }
        ASSERT_NEAR(image[size_t(i * 4 + 3)], 1.0f, 1e-3f);
        (weight > 1e-8f ? translucent : opaque)++;
    }
    // Both kinds of pixel were there, and two layers overlap: coverage 1 - 0.5 x 0.75.
    EXPECT_GT(translucent, 0);
    EXPECT_GT(opaque, 0);
    EXPECT_NEAR(alpha[size_t(H / 2 * W + 2)], 0.625f, 2e-3f);
    EXPECT_NEAR(accum[size_t((H / 2 * W + 2) * 4 + 3)], 0.75f, 2e-3f);
    // The opaque colour itself (emissive is not added while EmissiveBlur is 0).
    const size_t right = size_t((H / 2 * W + W - 2) * 4);
    EXPECT_NEAR(image[right + 0], 0.8f, 2.5f / 255);
    EXPECT_NEAR(image[right + 1], 0.3f, 2.5f / 255);
}

TEST_F(ForwardRendererGL, SaturationAndEmissiveFollowTheSettings)
{
    Viewport->Opaque.push_back(Draw(Back, &Source({0.8f, 0.3f, 0.1f, 1}, false, {0.0f, 0.2f, 0.0f, 0})));
    const TRGB base{0.8f, 0.3f, 0.1f};
    struct TCase {
        float Saturation;
        TRGB Expected;
    };
    // 0.001 and less leave the colour alone; 1 is the colour itself; 0.5 halfway to grey; 2 away from grey.
    const TCase cases[] = {{0.001f, base}, {1.0f, base}, {0.5f, Grey(base, 0.5f)}, {2.0f, Grey(base, 2.0f)}};
    TForwardRenderer& r = Make({TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum});
    r.SetFXAA(0);
    for (const TCase& c : cases) {
        r.SetSaturation({c.Saturation, 0, 0});
        RenderFrame(*Viewport, r);
        const std::vector<float> image = Composite();
        const size_t at = size_t((H / 2 * W + W / 2) * 4);
        const auto clamp01 = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
        EXPECT_NEAR(image[at + 0], clamp01(c.Expected.R), 2.5f / 255) << c.Saturation;
        EXPECT_NEAR(image[at + 1], clamp01(c.Expected.G), 2.5f / 255) << c.Saturation;
        EXPECT_NEAR(image[at + 2], clamp01(c.Expected.B), 2.5f / 255) << c.Saturation;
    }
    // With emissive blur ignored, a blur above 0 adds the raw emissive texture.
    r.SetSaturation({0, 0, 0});
    r.SetEmissiveBlur(2);
    RenderFrame(*Viewport, r);
    const std::vector<float> image = Composite();
    EXPECT_NEAR(image[size_t((H / 2 * W + W / 2) * 4 + 1)], 0.5f, 2.5f / 255);
    // With the blur pass, its image of the emissive light is what is added.
    TForwardRenderer& blurred = Make({TRendererFlag::IgnoreGlobalIllum});
    blurred.SetFXAA(0);
    blurred.SetEmissiveBlur(2);
    RenderFrame(*Viewport, blurred);
    ASSERT_NE(blurred.GetEmissiveBlurCtrl(), nullptr);
    const std::vector<float> withBlur = Composite();
    auto* blur = dynamic_cast<TVantrelRenderPassBlur*>(blurred.GetEmissiveBlurCtrl());
    const std::vector<float> glow = passfx::ReadFloats(blur->GetFinalOutputTexture(), 4);
    ASSERT_EQ(glow.size(), size_t(W * H * 4));
    const size_t at = size_t((H / 2 * W + W / 2) * 4);
    EXPECT_GT(glow[at + 1], 0.1f);
    EXPECT_NEAR(withBlur[at + 1], std::min(1.0f, 0.3f + glow[at + 1]), 4.0f / 255);
    EXPECT_NEAR(withBlur[at + 0], std::min(1.0f, 0.8f + glow[at + 0]), 4.0f / 255);
}

// A stand-in for the global-illumination controllers: its output is a texture of one colour.
class TFlatPass : public TVantrelRenderPassController
{
public:
    using TVantrelRenderPassController::TVantrelRenderPassController;
    fmx::TTexture* GetOutputTexture() override { return Texture.get(); }
    void Fill(const TAlphaColorF& AColor)
    {
        Texture = TVantrelTexture::Create();
        Texture->SetSize(4, 4);
        Texture->Initialize();
        std::vector<uint32_t> bits(16, AColor.ToAlphaColor());
        Texture->UpdateTexture(bits.data(), 16);
    }
    std::unique_ptr<TVantrelTexture> Texture;
};

class TRendererWithFlatGI : public TForwardRenderer
{
public:
    using TForwardRenderer::TForwardRenderer;
    TFlatPass* Gi = nullptr;
    TFlatPass* Blur = nullptr;

protected:
    void CreateGlobalIllumPasses() override
    {
        FreeGlobalIllumPasses(false);
        FVoxelizeCtrl = new TFlatPass(FOwner);
        FGlobalIllumCtrl = Gi = new TFlatPass(FOwner);
        FGlobalIllumBlurCtrl = Blur = new TFlatPass(FOwner);
        Gi->Fill(TAlphaColorF(0.2f, 0, 0, 1));
        Blur->Fill(TAlphaColorF(0, 0, 0, 0));
    }
};

// With detail 3 and softness 0 the composite reads the GI pass itself; its alpha of 1 leaves the
// colour at the shadow floor of 0.1. With detail 0 no GI reaches the composite.
TEST_F(ForwardRendererGL, GlobalIllumAtFullShadowKeepsTheFloor)
{
    Viewport->Opaque.push_back(Draw(Back, &Source({0.8f, 0.3f, 0.1f, 1}, false)));
    Renderer = std::make_unique<TRendererWithFlatGI>(
        "Fwd", Viewport.get(), TRendererFlags{TRendererFlag::IgnoreEmissiveBlur}, nullptr);
    auto& r = static_cast<TRendererWithFlatGI&>(*Renderer);
    r.SetFXAA(0);
    r.SetGlobalIllumSoftness(0);
    r.SetGlobalIllumDetail(3);
    RenderFrame(*Viewport, r);
    EXPECT_EQ(r.GetDeferredCompositeCtrl()->GetGlobalIllumPass(), r.Gi);
    std::vector<float> image = Composite();
    const size_t at = size_t((H / 2 * W + W / 2) * 4);
    EXPECT_NEAR(image[at + 0], (0.8f + 0.2f) * 0.1f, 2.5f / 255);
    EXPECT_NEAR(image[at + 1], 0.3f * 0.1f, 2.5f / 255);
    r.SetGlobalIllumDetail(0);
    RenderFrame(*Viewport, r);
    EXPECT_EQ(r.GetDeferredCompositeCtrl()->GetGlobalIllumPass(), nullptr);
    image = Composite();
    EXPECT_NEAR(image[at + 0], 0.8f, 2.5f / 255);
}

TEST_F(ForwardRendererGL, OnlyTheFirstEightEnabledLightsReachTheCompositeBlock)
{
    Viewport->Opaque.push_back(Draw(Back, &Source({0.5f, 0.5f, 0.5f, 1}, false)));
    TVantrelShaderLight off;
    off.Enabled = 0;
    off.Intensity = 99;
    Viewport->Lights.push_back(off);
    for (int i = 0; i < 10; ++i) {
        TVantrelShaderLight l;
        l.Enabled = 1;
        l.Intensity = float(i);
        Viewport->Lights.push_back(l);
    }
    TForwardRenderer& r = Make();
    r.SetFXAA(0);
    RenderFrame(*Viewport, r);
    const TCompositeShaderData& data = r.GetDeferredCompositeCtrl()->Material()->ShaderData();
    EXPECT_EQ(data.NumberOfLights, 8);
    EXPECT_EQ(data.Lights[0].Intensity, 0.0f);
    EXPECT_EQ(data.Lights[7].Intensity, 7.0f);
}

// The same filter on the CPU, sampling as the GPU does (bilinear between texel centres).
class TCpuImage
{
public:
    TCpuImage(std::vector<float> APixels, int AWidth, int AHeight) : P(std::move(APixels)), Wd(AWidth), Ht(AHeight) { }
    // The images repeat, as the textures' samplers do.
    std::array<float, 4> Texel(int x, int y) const
    {
        x = ((x % Wd) + Wd) % Wd;
        y = ((y % Ht) + Ht) % Ht;
        const size_t i = size_t((y * Wd + x) * 4);
        return {P[i], P[i + 1], P[i + 2], P[i + 3]};
    }
    std::array<float, 4> Sample(float u, float v) const
    {
        const float x = u * Wd - 0.5f, y = v * Ht - 0.5f;
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const float fx = x - x0, fy = y - y0;
        std::array<float, 4> out{};
        const auto a = Texel(x0, y0), b = Texel(x0 + 1, y0), c = Texel(x0, y0 + 1), d = Texel(x0 + 1, y0 + 1);
        for (int k = 0; k < 4; ++k)
            out[size_t(k)] = (a[size_t(k)] * (1 - fx) + b[size_t(k)] * fx) * (1 - fy) +
                (c[size_t(k)] * (1 - fx) + d[size_t(k)] * fx) * fy;
        return out;
    }
    static float Luma(const std::array<float, 4>& c) { return c[0] * 0.299f + c[1] * 0.587f + c[2] * 0.114f; }
    std::array<float, 4> Fxaa(float u, float v) const
    {
        const float iu = 1.0f / Wd, iv = 1.0f / Ht;
        const float nw = Luma(Sample(u - iu, v - iv)), ne = Luma(Sample(u + iu, v - iv));
        const float sw = Luma(Sample(u - iu, v + iv)), se = Luma(Sample(u + iu, v + iv));
        const float m = Luma(Sample(u, v));
        const float lo = std::min({m, nw, ne, sw, se}), hi = std::max({m, nw, ne, sw, se});
        float dx = -((nw + ne) - (sw + se)), dy = (nw + sw) - (ne + se);
        const float reduce = std::max((nw + ne + sw + se) * (0.25f / 8.0f), 1.0f / 128.0f);
        const float rcp = 1.0f / (std::min(std::fabs(dx), std::fabs(dy)) + reduce);
        dx = std::clamp(dx * rcp, -8.0f, 8.0f) * iu;
        dy = std::clamp(dy * rcp, -8.0f, 8.0f) * iv;
        const auto at = [&](float t) { return Sample(u + dx * t, v + dy * t); };
        std::array<float, 4> a{}, b{};
        const auto s1 = at(1.0f / 3 - 0.5f), s2 = at(2.0f / 3 - 0.5f), s0 = at(-0.5f), s3 = at(0.5f);
        for (int k = 0; k < 4; ++k) {
            a[size_t(k)] = 0.5f * (s1[size_t(k)] + s2[size_t(k)]);
            b[size_t(k)] = a[size_t(k)] * 0.5f + 0.25f * (s0[size_t(k)] + s3[size_t(k)]);
        }
        const float lb = Luma(b);
        return lb < lo || lb > hi ? a : b;
    }

    // The filter at every texel centre, stored as an 8-bit image stores it.
    std::vector<float> FxaaImage() const
    {
        std::vector<float> out(P.size());
        for (int y = 0; y < Ht; ++y)
            for (int x = 0; x < Wd; ++x) {
                const auto c = Fxaa((x + 0.5f) / Wd, (y + 0.5f) / Ht);
                for (int k = 0; k < 4; ++k) out[size_t((y * Wd + x) * 4 + k)] = std::round(c[size_t(k)] * 255) / 255;
            }
        return out;
    }

private:
    std::vector<float> P;
    int Wd, Ht;
};

TEST_F(ForwardRendererGL, FxaaOnAnAliasedEdgeMatchesTheCpuFilter)
{
    // A white triangle with a shallow edge over black: a staircase for the filter.
    TMeshData tri;
    tri.Vertices = {{-1, -1, 0, 0, 0, 1}, {1, -0.3f, 0, 0, 0, 1}, {-1, 0.9f, 0, 0, 0, 1}};
    tri.Indices = {0, 2, 1};
    Viewport->Opaque.push_back(Draw(tri, &Source({1, 1, 1, 1}, false)));
    TForwardRenderer& r = Make();
    ASSERT_EQ(r.GetFXAA(), 1);
    RenderFrame(*Viewport, r);
    ASSERT_NE(r.GetFXAACtrl(), nullptr);
    TRenderer* shown = r.GetAttachedRenderer();
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(shown, &r) << "the FXAA pass's image is what the renderer shows";
    const TCpuImage input(Composite(), W, H);
    const std::vector<float> output = passfx::ReadFloats(r.GetFXAACtrl()->GetFinalOutputTexture(), 4);
    ASSERT_EQ(output.size(), size_t(W * H * 4));
    int changed = 0;
    // The border is left out: the filter reaches up to four texels away and the image wraps.
    for (int y = 5; y < H - 5; ++y)
        for (int x = 5; x < W - 5; ++x) {
            const auto expected = input.Fxaa((x + 0.5f) / W, (y + 0.5f) / H);
            const auto original = input.Texel(x, y);
            for (int k = 0; k < 3; ++k) {
                const float got = output[size_t((y * W + x) * 4 + k)];
                ASSERT_NEAR(got, expected[size_t(k)], 4.0f / 255) << x << "," << y << " channel " << k;
                if (k == 0 && std::fabs(got - original[0]) > 0.05f) ++changed;
            }
        }
    EXPECT_GT(changed, 3) << "the edge was smoothed";
    // Flat regions keep their colour.
    EXPECT_NEAR(output[size_t((6 * W + 6) * 4)], 1.0f, 1.0f / 255);
}

// Several iterations smooth the previous result, not the image being drawn: the output equals
// the CPU filter applied as often, each intermediate stored in the image's 8 bits. A second frame
// starts again from the composite image and gives the same result.
TEST_F(ForwardRendererGL, FxaaIterationsEqualTheCpuFilterAppliedAsOften)
{
    TMeshData tri;
    tri.Vertices = {{-1, -1, 0, 0, 0, 1}, {1, -0.3f, 0, 0, 0, 1}, {-1, 0.9f, 0, 0, 0, 1}};
    tri.Indices = {0, 2, 1};
    Viewport->Opaque.push_back(Draw(tri, &Source({1, 1, 1, 1}, false)));
    for (int iterations : {2, 3}) {
        SCOPED_TRACE(::testing::Message() << iterations << " iterations");
        TForwardRenderer& r = Make();
        r.SetFXAA(iterations);
        RenderFrame(*Viewport, r);
        ASSERT_NE(r.GetFXAACtrl(), nullptr);
        ASSERT_EQ(r.GetFXAACtrl()->GetIterations(), iterations);
        std::vector<float> expected = Composite(), once;
        for (int i = 0; i < iterations; ++i) {
            expected = TCpuImage(expected, W, H).FxaaImage();
            if (i == 0) once = expected;
        }
        int differs = 0;
        for (size_t i = 0; i < once.size(); ++i) differs += std::fabs(once[i] - expected[i]) > 8.0f / 255;
        ASSERT_GT(differs, 0) << "the further iterations change the image";
        for (int frame = 0; frame < 2; ++frame) {
            if (frame == 1) RenderFrame(*Viewport, r);
            const std::vector<float> output = passfx::ReadFloats(r.GetFXAACtrl()->GetFinalOutputTexture(), 4);
            ASSERT_EQ(output.size(), size_t(W * H * 4));
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    for (int k = 0; k < 3; ++k)
                        ASSERT_NEAR(
                            output[size_t((y * W + x) * 4 + k)], expected[size_t((y * W + x) * 4 + k)], 4.0f / 255)
                            << "frame " << frame << " at " << x << "," << y << " channel " << k;
        }
    }
}

TEST_F(ForwardRendererGL, FxaaZeroShowsTheCompositeAndSkipsThePass)
{
    Viewport->Opaque.push_back(Draw(Back, &Source({0.2f, 0.4f, 0.6f, 1}, false)));
    TForwardRenderer& r = Make();
    r.SetFXAA(0);
    RenderFrame(*Viewport, r);
    EXPECT_NE(r.GetAttachedRenderer(), r.GetFXAACtrl()->GetRenderer());
    const std::vector<float> image = Composite();
    EXPECT_NEAR(image[size_t((H / 2 * W + W / 2) * 4 + 2)], 0.6f, 2.5f / 255);
}

TEST_F(ForwardRendererGL, WithoutTargetsAndCompositeItRendersIntoItsCompositeTexture)
{
    Viewport->Opaque.push_back(Draw(Back, &Source({0.2f, 0.4f, 0.6f, 1}, false)));
    TForwardRenderer& r = Make({TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl});
    EXPECT_EQ(r.GetDeferredCompositeCtrl(), nullptr);
    EXPECT_EQ(r.GetFXAACtrl(), nullptr);
    r.Apply();
    EXPECT_EQ(r.GetAlbedoTexture(), nullptr);
    // Its Composite has nothing to run.
    TRenderContext rc = TRenderContext::Create(r.GetSharedContext(), Viewport.get(), nullptr, nullptr);
    EXPECT_EQ(test_support::MessageOf([&] { r.Composite(&rc); }), "renderer do not contain composite render-pass");
    Viewport->SetCurrentRenderer(&r);
    fmx::TContext3D* c = r.GetSharedContext();
    r.BeginMainRenderPass(Viewport->CameraMatrix, 45);
    if (r.BeginOpaqueRendering()) Viewport->Opaque[0](*c);
    r.EndOpaqueRendering();
    r.EndMainRenderPass();
    Viewport->SetCurrentRenderer(nullptr);
    const std::vector<float> image = Composite();
    EXPECT_NEAR(image[size_t((H / 2 * W + W / 2) * 4 + 0)], 0.2f, 2.5f / 255);
    EXPECT_NEAR(image[size_t((H / 2 * W + W / 2) * 4 + 2)], 0.6f, 2.5f / 255);
}

// ---------------------------------------------------------------- without GL drawing

TEST(CompositeRendererSettings, SettersClampAndForwardToTheEmbeddedPasses)
{
    gltesting::EnsureOpenGL();
    TViewportStandIn viewport(8, 8);
    {
        TForwardRenderer r("R", &viewport, {}, nullptr);
        r.Apply();
        ASSERT_NE(r.GetDeferredCompositeCtrl(), nullptr);
        r.SetEmissiveBlur(20);
        EXPECT_EQ(r.GetEmissiveBlur(), 15);
        EXPECT_EQ(r.GetDeferredCompositeCtrl()->GetEmissiveBlur(), 15);
        r.GetDeferredCompositeCtrl()->SetEmissiveBlur(-3);
        EXPECT_EQ(r.GetDeferredCompositeCtrl()->GetEmissiveBlur(), 0);
        r.SetShadowStrength(12.5f);
        EXPECT_EQ(r.GetShadowStrength(), 10.0f);
        r.SetShadowStrength(-1);
        EXPECT_EQ(r.GetShadowStrength(), 0.0f);
        r.SetFXAA(9);
        EXPECT_EQ(r.GetFXAA(), 8);
        EXPECT_EQ(r.GetFXAACtrl()->GetIterations(), 8);
        r.SetGlobalIllumDetail(9);
        EXPECT_EQ(r.GetGlobalIllumDetail(), 7);
        r.SetGlobalIllumDetail(0);
        r.SetGlobalIllumSoftness(6);
        EXPECT_EQ(r.GetGlobalIllumSoftness(), 5.0f);
        r.SetTranslucentDistance(0.5f);
        EXPECT_EQ(r.GetTranslucentDistance(), 1.0f);
        EXPECT_EQ(dynamic_cast<TVantrelContext*>(r.GetSharedContext())->GetTranslucentDistance(), 1.0f);
        r.SetSaturation({0.5f, 0.25f, 2});
        EXPECT_EQ(r.GetDeferredCompositeCtrl()->GetSaturation().Z, 2.0f);
        // The embedded controllers are named after the renderer.
        EXPECT_THAT(r.GetDeferredCompositeCtrl()->GetId(), ::testing::StartsWith("R_DeferredComposite_"));
        EXPECT_THAT(r.GetFXAACtrl()->GetId(), ::testing::StartsWith("R_FXAA_"));
        ASSERT_NE(r.GetEmissiveBlurCtrl(), nullptr);
        EXPECT_EQ(dynamic_cast<TVantrelRenderPassBlur*>(r.GetEmissiveBlurCtrl())->GetBlurAmount(), 15.0f);
        // The global illumination passes: disabled at detail 0, the voxels sized from the detail.
        auto* gi = dynamic_cast<TVantrelRenderPassGlobalIllum*>(r.GetGlobalIllumCtrl());
        ASSERT_NE(gi, nullptr);
        EXPECT_THAT(gi->GetId(), ::testing::StartsWith("R_GlobalIllum_"));
        ASSERT_NE(gi->VoxelizePass(), nullptr);
        EXPECT_FALSE(gi->GetEnabled());
        EXPECT_FALSE(gi->VoxelizePass()->GetEnabled());
        EXPECT_EQ(gi->GetShadowStrength(), 0.0f);
        r.SetReflectionStrength(0.5f);
        EXPECT_EQ(gi->GetReflectionStrength(), 0.5f);
        r.SetGlobalIllumDetail(2);
        EXPECT_TRUE(gi->GetEnabled());
        EXPECT_TRUE(gi->VoxelizePass()->GetEnabled());
        EXPECT_EQ(gi->VoxelizePass()->GetVoxelSize(), 64);
    }
    // Without a shared context Composite does nothing.
    TForwardRenderer lone("L", nullptr, {}, nullptr);
    TRenderContext rc{};
    EXPECT_NO_THROW(lone.Composite(&rc));
}

TEST(CompositeRendererSettings, PassesGetAForwardRendererByDefault)
{
    gltesting::EnsureOpenGL();
    TViewportStandIn viewport(8, 8);
    auto* pass = new TVantrelRenderPassController(&viewport);
    pass->Initialize();
    pass->SetViewport(&viewport);
    EXPECT_EQ(pass->GetRenderer()->ClassName(), "TForwardRenderer");
    pass->SetRendererType(TRendererType::LegacyRenderer);
    EXPECT_EQ(pass->GetRenderer()->ClassName(), "TLegacyRenderer");
}

} // namespace
} // namespace vantrel::passrender

namespace vantrel::passrender {
namespace {

// The real default material in the forward renderer: quads in the world seen by the camera at
// (0, 0, 5), unlit, so that each draws (emissive + ambient + diffuse + specular) x diffuse.
class ForwardRendererDefaultMaterialGL : public ForwardRendererGL
{
protected:
    TVantrelDefaultMaterialSource& Unlit(const TAlphaColorF& ADiffuse, const TAlphaColorF& AEmissive = {0, 0, 0, 0})
    {
        auto& s = Materials.emplace_back(std::make_unique<TVantrelDefaultMaterialSource>());
        s->SetDiffuseF(ADiffuse);
        s->SetEmissiveF(AEmissive);
        s->SetAmbientF({0, 0, 0, 1});
        s->SetSpecularF({0, 0, 0, 1});
        return *s;
    }
    // A world quad at depth z from x0 to x1, over the whole height of the view.
    static TMeshData WorldQuad(float x0, float x1, float z) { return QuadAt(x0, -4, x1, 4, z); }
    // The texel at the fractions (u, v) of a texture read as RGBA floats.
    static std::array<float, 4> At(fmx::TTexture* ATexture, float u, float v)
    {
        const std::vector<float> t = passfx::ReadFloats(ATexture, 4);
        const int w = ATexture->GetWidth(), h = ATexture->GetHeight();
        const size_t i = size_t((int(v * h) * w + int(u * w)) * 4);
        return {t[i], t[i + 1], t[i + 2], t[i + 3]};
    }
    // The composite's texel at the fractions (u, v).
    std::array<float, 4> CompositeAt(float u, float v)
    {
        return At(Renderer->GetCompositeTexture()->GetTexture(), u, v);
    }

    std::vector<std::unique_ptr<TVantrelDefaultMaterialSource>> Materials;
};

// Frame 1 draws an emissive quad on the left, frame 2 the same quad on the right: the left
// half of every target is back at its clear value, so the quad leaves no trail.
TEST_F(ForwardRendererDefaultMaterialGL, MovedEmissiveQuadLeavesNoTrail)
{
    TForwardRenderer& r = Make({TRendererFlag::IgnoreGlobalIllum});
    r.SetFXAA(0);
    r.SetEmissiveBlur(1);
    TMeshData left = WorldQuad(-6, 0, 0), right = WorldQuad(0, 6, 0);
    TVantrelDefaultMaterialSource& glow = Unlit({0.5f, 0.5f, 0.5f, 1}, {0, 0.6f, 0, 1});
    Viewport->Opaque = {Draw(left, &glow)};
    RenderFrame(*Viewport, r);
    ASSERT_NEAR(At(r.GetEmissiveTexture(), 0.25f, 0.5f)[1], 0.6f, 2.5f / 255);
    ASSERT_LT(At(r.GetPositionTexture(), 0.25f, 0.5f)[0], -0.5f); // the fragment's world position
    Viewport->Opaque = {Draw(right, &glow)};
    RenderFrame(*Viewport, r);
    EXPECT_NEAR(At(r.GetEmissiveTexture(), 0.75f, 0.5f)[1], 0.6f, 2.5f / 255);
    for (fmx::TTexture* t : {r.GetEmissiveTexture(), r.GetPositionTexture(), r.GetNormalsTexture()}) {
        const auto texel = At(t, 0.25f, 0.5f);
        EXPECT_THAT(std::vector<float>(texel.begin(), texel.begin() + 3), ::testing::Each(0.0f));
    }
    // The composite adds no glow where the quad was (the blur's reach is a few pixels).
    const auto image = CompositeAt(0.1f, 0.5f);
    EXPECT_NEAR(image[1], 0.0f, 2.5f / 255);
}

// A translucent quad (alpha 0.25) over an opaque one composites as opaque x 0.75 + translucent x
// 0.25 from the first frame of a renderer on, and again in the first frame after a resize.
TEST_F(ForwardRendererDefaultMaterialGL, FirstFrameCompositesTranslucencyOverTheOpaqueColour)
{
    const TAlphaColorF back{0.8f, 0.5f, 0.2f, 1}, front{0.2f, 0.4f, 0.9f, 0.25f};
    TMeshData behind = WorldQuad(-6, 6, 0), over = WorldQuad(-6, 0, 1);
    Viewport->Opaque = {Draw(behind, &Unlit(back))};
    Viewport->Translucent = {Draw(over, &Unlit(front))};
    auto expected = [&](int k) {
        const float o = (&back.R)[k] * (&back.R)[k], t = (&front.R)[k] * (&front.R)[k];
        return o * 0.75f + t * 0.25f;
    };
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame == 0 ? "new renderer" : frame == 1 ? "second frame" : "after a resize");
        if (frame == 0) {
            TForwardRenderer& r = Make();
            r.SetFXAA(0);
        }
        if (frame == 2) Renderer->Resize({W + 8, H}, 1.0f);
        RenderFrame(*Viewport, *Renderer);
        EXPECT_NEAR(At(Renderer->GetAlphaTexture(), 0.25f, 0.5f)[0], 0.25f, 2e-3f);
        const auto left = CompositeAt(0.25f, 0.5f), right = CompositeAt(0.75f, 0.5f);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(left[size_t(k)], expected(k), 2.5f / 255) << "channel " << k;
            EXPECT_NEAR(right[size_t(k)], (&back.R)[k] * (&back.R)[k], 2.5f / 255) << "channel " << k;
        }
    }
}

} // namespace
} // namespace vantrel::passrender
