// The depth and shadow-map passes on the headless GL context: a floor and a box under a spot
// light, the map read back against a CPU ray cast, the lit image against the shadow region the
// test computes, the variance moments, and the light view's edge cases.

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "framework/core/log.h"
#include "framework/scene3d/objects3d.h"
#include "lib/context/context.h"
#include "lib/context/frustum.h"
#include "lib/materials/default_material.h"
#include "lib/passes/depth_passes.h"
#include "lib/passes/pass_glsl.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/passes_fx/passes_fx_support.h"
#include "tests/support/viewport_stand_in.h"

namespace vantrel::passfx {
namespace {

using fmx::TMatrix3D;
using fmx::TPoint3D;
using test_support::TViewportStandIn;

constexpr int W = 48, H = 32, MapSize = 48;
const TPoint3D BoxLo{-0.5f, -0.5f, 0}, BoxHi{0.5f, 0.5f, 1};
constexpr float FloorHalf = 3.0f;

// The nearest hit of the ray o + t d (t > tMin) with the box or the floor; its t.
std::optional<float> CastScene(const TPoint3D& o, const TPoint3D& d, float tMin = 1e-4f)
{
    std::optional<float> best;
    // Slabs of the box.
    float t0 = -1e30f, t1 = 1e30f;
    bool miss = false;
    for (int a = 0; a < 3 && !miss; ++a) {
        if (std::fabs(d[a]) < 1e-12f) {
            miss = o[a] < BoxLo[a] || o[a] > BoxHi[a];
            continue;
        }
        float ta = (BoxLo[a] - o[a]) / d[a], tb = (BoxHi[a] - o[a]) / d[a];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    if (!miss && t0 <= t1) {
        const float t = t0 > tMin ? t0 : (t1 > tMin ? t1 : -1);
        if (t > 0) best = t;
    }
    if (std::fabs(d.Z) > 1e-12f) {
        const float t = -o.Z / d.Z;
        const TPoint3D p = o + d * t;
        if (t > tMin && std::fabs(p.X) <= FloorHalf && std::fabs(p.Y) <= FloorHalf && (!best || t < *best)) best = t;
    }
    return best;
}

TMeshData Floor()
{
    TMeshData mesh;
    mesh.Quad(
        {-FloorHalf, -FloorHalf, 0}, {FloorHalf, -FloorHalf, 0}, {FloorHalf, FloorHalf, 0}, {-FloorHalf, FloorHalf, 0});
    return mesh;
}

TMeshData Box()
{
    TMeshData mesh;
    mesh.Box(BoxLo, BoxHi);
    return mesh;
}

// A light at APosition whose local +Z axis is ADirection (its ray is the opposite).
void PlaceLight(fmx::TLight& ALight, const TPoint3D& APosition, const TPoint3D& ADirection)
{
    const TPoint3D z = ADirection.Normalize();
    const TPoint3D helper = std::fabs(z.Y) < 0.9f ? TPoint3D(0, 1, 0) : TPoint3D(1, 0, 0);
    const TPoint3D x = helper.CrossProduct(z).Normalize();
    const TPoint3D y = z.CrossProduct(x);
    ALight.SetLocalMatrix(
        TMatrix3D(x.X, x.Y, x.Z, 0, y.X, y.Y, y.Z, 0, z.X, z.Y, z.Z, 0, APosition.X, APosition.Y, APosition.Z, 1));
}

// Samples the shadow map with the pass's biased texture matrix: white where lit, dark in shadow.
class TShadowProbeMaterial : public fmx::TCustomMaterial
{
public:
    fmx::TTexture* Map = nullptr;
    TMatrix3D ShadowMatrix = TMatrix3D::Identity();
    std::string GetMaterialProperty(TProperty AProperty) const override
    {
        return AProperty == TProperty::ShapeloomProjection ? "MVP" : std::string();
    }

protected:
    void DoInitialize() override
    {
        using K = fmx::TContextShaderVariableKind;
        FVertexShader =
            RegisterTestShader("test-shadow-probe.fvs", fmx::TContextShaderKind::VertexShader, R"(#version 430
in vec3 a_Position;
uniform vec4 _MVP[4];
uniform mat4 _ShadowMatrix;
out vec4 v_Shadow;
void main()
{
  vec4 p = vec4(a_Position, 1.0);
  v_Shadow = _ShadowMatrix * p;
  gl_Position = vec4(dot(p, _MVP[0]), dot(p, _MVP[1]), dot(p, _MVP[2]), dot(p, _MVP[3]));
}
)",
                {fmx::TContextShaderVariable("MVP", K::Matrix, 0, 4),
                    fmx::TContextShaderVariable("ShadowMatrix", K::Matrix, 1, 4)});
        FPixelShader = RegisterTestShader("test-shadow-probe.fps", fmx::TContextShaderKind::PixelShader, R"(#version 430
uniform sampler2D _Map;
in vec4 v_Shadow;
out vec4 o_Color;
void main()
{
  vec3 s = v_Shadow.xyz / v_Shadow.w;
  float d = texture(_Map, s.xy).r;
  o_Color = s.z > d + 0.0015 ? vec4(0.2, 0.2, 0.2, 1.0) : vec4(1.0);
}
)",
            {fmx::TContextShaderVariable("Map", K::Texture, 0, 0)});
    }
    void DoApply(fmx::TContext3D& AContext) override
    {
        fmx::TCustomMaterial::DoApply(AContext);
        dynamic_cast<TVantrelContext&>(AContext).SetShaderVariable("ShadowMatrix", ShadowMatrix, true);
        AContext.SetShaderVariable("Map", Map);
    }
};
class TShadowProbeSource : public fmx::TMaterialSource
{
public:
    TShadowProbeMaterial* Probe() { return static_cast<TShadowProbeMaterial*>(GetMaterial()); }

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override { return std::make_unique<TShadowProbeMaterial>(); }
};

class DepthPassesGL : public gltesting::GLTest
{
protected:
    void SetUp() override
    {
        gltesting::GLTest::SetUp();
        Viewport = std::make_unique<TViewportStandIn>(W, H);
        Viewport->CameraMatrix = TMatrix3D::CreateLookAtRH({-1.0f, -4.5f, 6.0f}, {0, 0, 0.3f}, {0, 0, 1});
        // One draw per object, as meshes draw.
        Viewport->Opaque.push_back(Draw(FloorMesh, &Probe));
        Viewport->Opaque.push_back(Draw(BoxMesh, &Probe));
        // The light above and to the side, aimed at the box.
        PlaceLight(Light, LightPos, LightPos - TPoint3D(0, 0, 0.5f));
    }
    void TearDown() override
    {
        Viewport.reset();
        gltesting::GLTest::TearDown();
    }

    // The pass made at the test's map size (a resized pass renderer is a case of its own).
    template <class TPass> class TSmall : public TPass
    {
    public:
        using TPass::TPass;

    protected:
        void InitDefaults() override
        {
            TPass::InitDefaults();
            this->FViewportSize = fmx::TPoint(MapSize, MapSize);
        }
    };
    template <class TPass> TPass* MakePass(const std::string& AId)
    {
        TPass* pass = new TSmall<TPass>(Viewport.get());
        pass->Initialize();
        pass->SetViewport(Viewport.get());
        pass->SetId(AId);
        return pass;
    }

    // Expected window depth of each map texel from a ray cast through the light's view; NaN
    // where nothing is hit or where a neighbour hits another surface (edges are left out).
    std::vector<float> ExpectedMap(const TMatrix3D& ABiased)
    {
        const TMatrix3D inverse = ABiased.Inverse();
        std::vector<float> depth(MapSize * MapSize, NAN);
        std::vector<int> surface(MapSize * MapSize, -1);
        for (int y = 0; y < MapSize; ++y)
            for (int x = 0; x < MapSize; ++x) {
                const float u = (x + 0.5f) / MapSize, v = (y + 0.5f) / MapSize;
                const TPoint3D nearP = Project({u, v, 0.5f}, inverse), farP = Project({u, v, 1.0f}, inverse);
                const TPoint3D dir = (farP - nearP).Normalize();
                if (auto t = CastScene(nearP, dir)) {
                    const TPoint3D hit = nearP + dir * *t;
                    depth[size_t(y * MapSize + x)] = Project(hit, ABiased).Z;
                    surface[size_t(y * MapSize + x)] = hit.Z < 1e-3f ? 0 : 1;
                }
            }
        std::vector<float> robust(depth.size(), NAN);
        for (int y = 1; y + 1 < MapSize; ++y)
            for (int x = 1; x + 1 < MapSize; ++x) {
                const int s = surface[size_t(y * MapSize + x)];
                bool same = s >= 0;
                for (int dy = -1; dy <= 1 && same; ++dy)
                    for (int dx = -1; dx <= 1 && same; ++dx) same = surface[size_t((y + dy) * MapSize + x + dx)] == s;
                if (same) robust[size_t(y * MapSize + x)] = depth[size_t(y * MapSize + x)];
            }
        return robust;
    }

    // Per image pixel: 1 lit, 0 in shadow, -1 background or too close to an edge to tell.
    std::vector<int> ExpectedLighting()
    {
        fmx::TContext3D* c = Viewport->MainRenderer()->GetSharedContext();
        c->SetCameraMatrix(Viewport->CameraMatrix);
        c->SetCameraAngleOfView(Viewport->AngleOfView);
        const TMatrix3D inverse = (Viewport->CameraMatrix * c->GetCurrentProjectionMatrix()).Inverse();
        std::vector<int> lit(W * H, -1);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const float nx = (x + 0.5f) / W * 2 - 1, ny = 1 - (y + 0.5f) / H * 2;
                const TPoint3D a = Project({nx, ny, 0}, inverse), b = Project({nx, ny, 1}, inverse);
                const TPoint3D dir = (b - a).Normalize();
                auto t = CastScene(a, dir);
                if (!t) continue;
                const TPoint3D hit = a + dir * *t;
                const TPoint3D toHit = hit - LightPos;
                const float distance = toHit.Length();
                auto blocker = CastScene(LightPos, toHit / distance);
                lit[size_t(y * W + x)] = blocker && *blocker < distance - 0.02f ? 0 : 1;
            }
        std::vector<int> robust(lit.size(), -1);
        for (int y = 1; y + 1 < H; ++y)
            for (int x = 1; x + 1 < W; ++x) {
                const int v = lit[size_t(y * W + x)];
                bool same = v >= 0;
                for (int dy = -1; dy <= 1 && same; ++dy)
                    for (int dx = -1; dx <= 1 && same; ++dx) same = lit[size_t((y + dy) * W + x + dx)] == v;
                if (same) robust[size_t(y * W + x)] = v;
            }
        return robust;
    }

    TMeshData FloorMesh = Floor(), BoxMesh = Box();
    TShadowProbeSource Probe;
    const TPoint3D LightPos{2.5f, 1.0f, 5.0f};
    fmx::TLight Light;
    std::unique_ptr<TViewportStandIn> Viewport;
};

TEST_F(DepthPassesGL, ShadowMapHoldsTheDepthSeenFromTheSpotLight)
{
    Light.LightType = fmx::TLightType::Spot;
    auto* pass = MakePass<TVantrelRenderPassSMStoreDepth>("shadow");
    pass->SetLight(&Light);
    Viewport->Frame();

    EXPECT_TRUE(pass->GetOverwriteViewportSize());
    fmx::TTexture* map = pass->GetOutputTexture();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetWidth(), MapSize);
    const std::vector<float> texels = ReadFloats(map, 1);
    const TMatrix3D biased = pass->GetTextureMatrix(nullptr, true);
    const std::vector<float> expected = ExpectedMap(biased);
    int compared = 0, mismatches = 0;
    for (size_t i = 0; i < texels.size(); ++i) {
        if (std::isnan(expected[i])) continue;
        ++compared;
        mismatches += std::fabs(texels[i] - expected[i]) > 1.5e-3f;
    }
    EXPECT_GT(compared, MapSize * MapSize / 2);
    EXPECT_EQ(mismatches, 0);

    // The box top is nearer to the light than the floor beside it.
    const TPoint3D top = Project({0, 0, 1}, biased), floor = Project({-2.0f, 1.5f, 0}, biased);
    auto at = [&](const TPoint3D& s) { return texels[size_t(int(s.Y * MapSize) * MapSize + int(s.X * MapSize))]; };
    EXPECT_LT(at(top), at(floor) - 2e-3f);

    // Outside the map the border is white: nothing there is in shadow.
    GLfloat border[4] = {};
    GLint wrap = 0;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(map->GetHandle()));
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_THAT(border, ::testing::ElementsAre(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(wrap, GL_CLAMP_TO_BORDER);
}

TEST_F(DepthPassesGL, LitRenderShowsTheShadowWhereTheLightIsHidden)
{
    Light.LightType = fmx::TLightType::Spot;
    auto* shadow = MakePass<TVantrelRenderPassSMStoreDepth>("shadow");
    shadow->SetLight(&Light);
    // The scene lit by the same light as a point light: its cone leaves nothing dark.
    TVantrelShaderLight lamp = TVantrelShaderLight::Create(Light.GetLightDescription());
    lamp.LightType = 1;
    lamp.Enabled = 1;
    Viewport->Lights = {lamp};
    TVantrelDefaultMaterialSource source;
    source.SetDiffuseF(TAlphaColorF(1, 1, 1, 1));
    // The shadow factor is taken in the light loop: an unlit material has none.
    source.SetUseLighting(true);
    source.SetShadows(true);
    source.SetShadowMapPass(0, shadow);
    Viewport->Opaque = {Draw(FloorMesh, &source), Draw(BoxMesh, &source)};
    auto& lightContext = dynamic_cast<TVantrelContext&>(*shadow->GetRenderer()->GetSharedContext());
    const float defaultNear = lightContext.GetNearPlane();
    const std::vector<int> expected = ExpectedLighting();
    auto level = [](uint32_t c) { return int((c >> 16) & 0xFF) + int((c >> 8) & 0xFF) + int(c & 0xFF); };
    // The default planes with the scene box the viewport hands its context (the light's planes
    // are fitted to it), and a near plane of 2 without a box (the configured planes as they are).
    const struct {
        const char* Name;
        float Near;
        fmx::TBoundingBox Box;
    } cases[] = {
        {"default planes, scene box", defaultNear,
            fmx::TBoundingBox({-FloorHalf, -FloorHalf, 0}, {FloorHalf, FloorHalf, BoxHi.Z})},
        {"near plane 2", 2.0f, fmx::TBoundingBox()},
    };
    for (const auto& run : cases) {
        SCOPED_TRACE(run.Name);
        // The viewport hands its planes and scene box to every context at each frame.
        Viewport->SetNearPlane(run.Near);
        Viewport->SetSceneBounds(run.Box);
        source.SetShadows(true);
        Viewport->Frame();
        const std::vector<uint32_t> shaded = Viewport->Image;
        // The same frame without shadows is the reference each pixel is compared with.
        source.SetShadows(false);
        Viewport->Frame();
        const std::vector<uint32_t> plain = Viewport->Image;

        int inShadow = 0, lit = 0, wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y * W + x);
                if (expected[i] < 0 || level(plain[i]) < 60) continue;
                // A shadowed fragment keeps half its colour.
                const double ratio = double(level(shaded[i])) / level(plain[i]);
                const bool ok = expected[i] ? ratio > 0.95 : ratio > 0.4 && ratio < 0.6;
                (expected[i] ? lit : inShadow)++;
                if (!ok && ++wrong <= 5)
                    ADD_FAILURE() << (expected[i] ? "lit" : "shadowed") << " pixel " << x << "," << y << " keeps "
                                  << ratio;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(inShadow, 8);
        EXPECT_GT(lit, 200);
    }
    EXPECT_FLOAT_EQ(lightContext.GetNearPlane(), 2.0f); // the fit leaves the configured planes alone
}

TEST_F(DepthPassesGL, ShadowProjectionIsFittedToTheSceneBox)
{
    Light.LightType = fmx::TLightType::Spot;
    auto* pass = MakePass<TVantrelRenderPassSMStoreDepth>("shadow");
    pass->SetLight(&Light);
    Viewport->SetSceneBounds(fmx::TBoundingBox({-FloorHalf, -FloorHalf, 0}, {FloorHalf, FloorHalf, BoxHi.Z}));
    Viewport->Frame();
    const TMatrix3D biased = pass->GetTextureMatrix(nullptr, true);
    // The scene spans most of the map's depth range, so box top and floor are far apart in it.
    const TPoint3D top = Project({0, 0, 1}, biased), floor = Project({-2.0f, 1.5f, 0}, biased);
    EXPECT_GT(floor.Z - top.Z, 0.05f);
    const std::vector<float> texels = ReadFloats(pass->GetOutputTexture(), 1);
    const std::vector<float> expected = ExpectedMap(biased);
    int compared = 0, mismatches = 0;
    for (size_t i = 0; i < texels.size(); ++i)
        if (!std::isnan(expected[i])) {
            ++compared;
            mismatches += std::fabs(texels[i] - expected[i]) > 1.5e-3f;
        }
    EXPECT_GT(compared, MapSize * MapSize / 2);
    EXPECT_EQ(mismatches, 0);
}

TEST(LightDepthRange, FitsTheBoxSeenFromTheLightWithinTheConfiguredPlanes)
{
    // Looking down -Z from the origin: a box at depth d spans depths d.
    const TMatrix3D view = TMatrix3D::Identity();
    const struct {
        const char* Name;
        fmx::TBoundingBox Box;
        float Near, Far;
        bool Fitted;
        float FitNear, FitFar;
    } cases[] = {
        {"in front", fmx::TBoundingBox({-1, -1, -10}, {1, 1, -5}), 0.1f, 10000, true, 4.949f, 10.051f},
        {"around the light", fmx::TBoundingBox({-1, -1, -10}, {1, 1, 5}), 0.1f, 10000, true, 0.1f, 10.151f},
        {"beyond the far plane", fmx::TBoundingBox({-1, -1, -10}, {1, 1, -5}), 0.1f, 8, true, 4.949f, 8},
        {"behind the light", fmx::TBoundingBox({-1, -1, 5}, {1, 1, 10}), 0.1f, 10000, false, 0.1f, 10000},
        {"unset (a point)", fmx::TBoundingBox(), 0.1f, 10000, false, 0.1f, 10000},
        {"empty", fmx::TBoundingBox::Empty(), 0.1f, 10000, false, 0.1f, 10000},
    };
    for (const auto& c : cases) {
        float nearPlane = c.Near, farPlane = c.Far;
        EXPECT_EQ(FitLightDepthRange(view, c.Box, nearPlane, farPlane), c.Fitted) << c.Name;
        EXPECT_NEAR(nearPlane, c.FitNear, 1e-4f) << c.Name;
        EXPECT_NEAR(farPlane, c.FitFar, 1e-4f) << c.Name;
    }
    // A light that is turned and moved: from (6, 8, 0) towards the origin a point p lies at the
    // depth (p - eye) . (-0.6, -0.8, 0), so the box of half-edge 1 spans 10 -+ 1.4, widened by
    // 1% of its span and 1e-4 of its far depth.
    const TMatrix3D turned = TMatrix3D::CreateLookAtRH({6, 8, 0}, {0, 0, 0}, {0, 0, 1});
    float nearPlane = 0.1f, farPlane = 10000;
    ASSERT_TRUE(FitLightDepthRange(turned, fmx::TBoundingBox({-1, -1, -1}, {1, 1, 1}), nearPlane, farPlane));
    const float margin = 0.01f * 2.8f + 1e-4f * 11.4f;
    EXPECT_NEAR(nearPlane, 8.6f - margin, 1e-3f);
    EXPECT_NEAR(farPlane, 11.4f + margin, 1e-3f);
}

// Clip-space positions, red at half alpha; the material turns blending off for draw buffer 0.
class TUnblendedMaterial : public fmx::TCustomMaterial
{
protected:
    void DoInitialize() override
    {
        FVertexShader = RegisterTestShader("test-unblended.fvs", fmx::TContextShaderKind::VertexShader, R"(#version 430
in vec3 a_Position;
void main()
{
  gl_Position = vec4(a_Position.xy, 0.0, 1.0);
}
)");
        FPixelShader = RegisterTestShader("test-unblended.fps", fmx::TContextShaderKind::PixelShader, R"(#version 430
out vec4 o_Color;
void main()
{
  o_Color = vec4(1.0, 0.0, 0.0, 0.5);
}
)");
    }
    void DoApply(fmx::TContext3D& AContext) override
    {
        fmx::TCustomMaterial::DoApply(AContext);
        dynamic_cast<TVantrelContext&>(AContext).SetBlendingByIndex(0, TBlendSetting::Create(false));
    }
};
class TUnblendedSource : public fmx::TMaterialSource
{
protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override { return std::make_unique<TUnblendedMaterial>(); }
};

TEST_F(DepthPassesGL, MaterialDrawnFirstInAProcessDoesNotBlend)
{
    // Run alone (as ctest runs it), this is the process's first draw and first read of the table.
    TVantrelContext* c = Viewport->Context();
    TUnblendedSource source;
    TMeshData quad;
    quad.Quad({-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0});
    ASSERT_TRUE(c->BeginScene());
    c->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, 0xFF0000FF, 1.0f, 0);
    Draw(quad, &source)(*c);
    // Reading the table changes nothing either.
    c->GetBlendings();
    EXPECT_FALSE(glIsEnabledi(GL_BLEND, 0));
    c->EndScene();
    std::vector<uint32_t> pixels(size_t(W * H));
    c->CopyToBits(pixels.data(), W * 4, fmx::TRectF(0, 0, W, H));
    const uint32_t p = pixels[size_t(H / 2 * W + W / 2)];
    EXPECT_EQ((p >> 16) & 0xFF, 255u); // red as drawn, not mixed with the blue under it
    EXPECT_EQ(p & 0xFF, 0u);
}

TEST_F(DepthPassesGL, VarianceMapStoresTheDepthAndItsSquare)
{
    Light.LightType = fmx::TLightType::Spot;
    auto* plain = MakePass<TVantrelRenderPassSMStoreDepth>("shadow");
    auto* variance = MakePass<TVantrelRenderPassVSMStoreDepth>("vsm");
    plain->SetLight(&Light);
    variance->SetLight(&Light);
    Viewport->Frame();
    const std::vector<float> depth = ReadFloats(plain->GetOutputTexture(), 1);
    const std::vector<float> moments = ReadFloats(variance->GetOutputTexture(), 2);
    const std::vector<float> expected = ExpectedMap(variance->GetTextureMatrix(nullptr, true));
    int compared = 0, mismatches = 0;
    for (size_t i = 0; i < depth.size(); ++i) {
        if (std::isnan(expected[i])) continue;
        ++compared;
        const float m1 = moments[2 * i], m2 = moments[2 * i + 1];
        mismatches += std::fabs(m1 - depth[i]) > 1.5e-3f || std::fabs(m2 - m1 * m1) > 2e-3f || m2 < m1 * m1 - 1e-3f;
    }
    EXPECT_GT(compared, MapSize * MapSize / 2);
    EXPECT_EQ(mismatches, 0);
}

TEST_F(DepthPassesGL, DepthPassFromTheCameraCanStoreViewSpaceZ)
{
    // Straight down from 6 units above the floor.
    Viewport->CameraMatrix = TMatrix3D::CreateLookAtRH({0, 0, 6}, {0, 0, 0}, {0, 1, 0});
    auto* pass = new TVantrelRenderPassCustomDepth(Viewport.get());
    pass->Initialize();
    pass->SetViewport(Viewport.get());
    pass->SetId("depth");
    EXPECT_EQ(pass->GetMapSize(), fmx::TPoint(W, H));
    pass->SetDepthMethod(TDepthMethod::dmShapeloomPosZ);
    EXPECT_EQ(pass->GetDepthMethod(), TDepthMethod::dmShapeloomPosZ);
    Viewport->Frame();
    const std::vector<float> z = ReadFloats(pass->GetOutputTexture(), 1);
    ASSERT_EQ(z.size(), size_t(W * H));
    EXPECT_FLOAT_EQ(z[size_t(H / 2 * W + W / 2)], -5.0f); // the box top
    EXPECT_FLOAT_EQ(z[size_t(2 * W + W / 2)], -6.0f);     // the floor
    EXPECT_EQ(z[0], 0.0f);                                // nothing drawn: the clear colour's red

    // Window depth with the default method: the floor farther than the box.
    pass->SetDepthMethod(TDepthMethod::dmDefault);
    Viewport->Frame();
    const std::vector<float> window = ReadFloats(pass->GetOutputTexture(), 1);
    EXPECT_GT(window[size_t(2 * W + W / 2)], window[size_t(H / 2 * W + W / 2)]);
    EXPECT_GT(window[size_t(H / 2 * W + W / 2)], 0.5f);
}

TEST_F(DepthPassesGL, OverlappingTrianglesOfOneDrawKeepTheNearestDepth)
{
    Viewport->CameraMatrix = TMatrix3D::CreateLookAtRH({0, 0, 6}, {0, 0, 0}, {0, 1, 0});
    // Two quads one above the other in one draw, in both orders.
    TMeshData farFirst, nearFirst;
    farFirst.Quad({-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0});
    farFirst.Quad({-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1});
    nearFirst.Quad({-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1});
    nearFirst.Quad({-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0});
    auto* pass = new TVantrelRenderPassCustomDepth(Viewport.get());
    pass->Initialize();
    pass->SetViewport(Viewport.get());
    pass->SetId("depth");
    pass->SetDepthMethod(TDepthMethod::dmShapeloomPosZ);
    // Run alone (as ctest runs it), the first frame holds the process's first draw.
    for (const TMeshData* mesh : {&farFirst, &nearFirst}) {
        Viewport->Opaque = {Draw(*mesh, nullptr)};
        Viewport->Frame();
        const std::vector<float> z = ReadFloats(pass->GetOutputTexture(), 1);
        ASSERT_EQ(z.size(), size_t(W * H));
        EXPECT_FLOAT_EQ(z[size_t(H / 2 * W + W / 2)], -5.0f) << (mesh == &farFirst ? "far first" : "near first");
        EXPECT_FLOAT_EQ(z[size_t(H / 2 * W + W / 2 - 10)], -6.0f);
    }
}

TEST_F(DepthPassesGL, EveryDepthMaterialRegistersItsOwnProgramsAndSharesOne)
{
    auto* a = new TVantrelRenderPassCustomDepth(Viewport.get());
    auto* b = new TVantrelRenderPassCustomDepth(Viewport.get());
    a->Initialize();
    b->Initialize();
    for (auto* pass : {a, b}) {
        fmx::TMaterial* m = pass->GetShader()->GetMaterial();
        m->Initialize();
        for (const char* name : {"CustomDepth", "CustomDepthMVZ", "CustomDepthMVPZ"})
            EXPECT_NE(fmx::TShaderManager::GetShader(detail::Numbered(name, m, ".fvs")), nullptr) << name;
        EXPECT_NE(fmx::TShaderManager::GetShader(detail::Numbered("CustomDepth", m, ".fps")), nullptr);
    }
    EXPECT_NE(a->GetShader()->GetMaterial(), b->GetShader()->GetMaterial());
    EXPECT_NE(fmx::TShaderManager::GetShader("CustomDepthZ.fps"), nullptr);
    // Without a shader source the method reads as the default and writes are dropped.
    TVantrelRenderPassCustomDepth bare;
    EXPECT_EQ(bare.GetDepthMethod(), TDepthMethod::dmDefault);
    bare.SetDepthMethod(TDepthMethod::dmMVPPosZ);
    EXPECT_EQ(bare.GetDepthMethod(), TDepthMethod::dmDefault);
    EXPECT_EQ(bare.GetOutputTexture(), nullptr);
}

TEST_F(DepthPassesGL, FreedLightFallsBackToTheCameraView)
{
    auto* pass = MakePass<TVantrelRenderPassSMStoreDepth>("shadow");
    auto* light = new fmx::TLight(Viewport.get());
    PlaceLight(*light, LightPos, LightPos);
    pass->SetLight(light);
    Viewport->Frame();
    EXPECT_NE(pass->GetViewMatrix(nullptr), Viewport->CameraMatrix);
    delete light;
    EXPECT_EQ(pass->GetLight(), nullptr);
    Viewport->Frame();
    EXPECT_EQ(pass->GetViewMatrix(nullptr), Viewport->CameraMatrix);
}

TEST_F(DepthPassesGL, LightWithoutDirectionCastsNoShadow)
{
    auto* pass = MakePass<TVantrelRenderPassSMStoreDepth>("shadow");
    Light.LightType = fmx::TLightType::Spot;
    Light.SetLocalMatrix(TMatrix3D(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 5, 1)); // no +Z axis
    pass->SetLight(&Light);
    Viewport->Frame();
    const TMatrix3D m = pass->GetTextureMatrix(nullptr, true);
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col) EXPECT_TRUE(std::isfinite(m(r, col)));
    const std::vector<float> texels = ReadFloats(pass->GetOutputTexture(), 1);
    EXPECT_TRUE(std::all_of(texels.begin(), texels.end(), [](float v) { return v == 1.0f; }));
}

TEST_F(DepthPassesGL, DefaultMaterialTakesTheBiasedMatrixOfItsShadowPasses)
{
    Light.LightType = fmx::TLightType::Spot;
    auto* shadow = MakePass<TVantrelRenderPassSMStoreDepth>("shadow");
    shadow->SetLight(&Light);
    auto* depth = MakePass<TVantrelRenderPassCustomDepth>("depth");
    TVantrelDefaultMaterialSource source;
    source.SetShadows(true);
    source.SetShadowMapPass(0, shadow);
    source.SetShadowMapPass(1, depth);            // a depth pass casts no shadow
    source.SetInput("ShadowMapTexture9", shadow); // there is no ninth light
    source.SetInput("ShadowMapTextureX", shadow);
    const TVantrelShaderPassData before = source.Material()->ShaderData().PassData[0];
    Viewport->Opaque = {Draw(FloorMesh, &source)};
    Viewport->Frame();
    const TVantrelShaderPassData& after = source.Material()->ShaderData().PassData[0];
    EXPECT_EQ(after.ShadowMapMatrix[0], shadow->GetTextureMatrix(nullptr, true));
    EXPECT_NE(after.ShadowMapMatrix[0], before.ShadowMapMatrix[0]);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(after.ShadowMapMatrix[i], before.ShadowMapMatrix[i]) << i;
}

TEST_F(DepthPassesGL, RendererThatCannotBeMadeDisablesThePassOnce)
{
    auto* pass = MakePass<TVantrelRenderPassSMStoreDepth>("shadow");
    pass->SetLight(&Light);
    fmx::TLogCapture log;
    // A type no renderer answers to (as a damaged stored form would give) fails the set-up.
    const auto unknown = static_cast<TRendererType>(7);
    pass->SetRendererType(unknown);
    pass->SetRendererType(unknown);
    EXPECT_FALSE(pass->GetEnabled());
    EXPECT_EQ(pass->GetRenderer(), nullptr);
    EXPECT_EQ(Viewport->Context()->GetRenderPasses()->Get("shadow"), nullptr);
    const auto lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& l) {
                      return l.rfind("<ERROR> ", 0) == 0 &&
                          l.find("renderer type not supported in render-pass shadow") != std::string::npos;
                  }),
        1);
    // The frame goes on without the pass.
    Viewport->Frame();
}

// ---------------------------------------------------------------- the light view

TEST(LightView, InsideTheFrustumTheLightKeepsItsPlace)
{
    const TVantrelFrustum frustum = TVantrelFrustum::Create(45, 1, 1, 100, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
    fmx::TLight light;
    light.LightType = fmx::TLightType::Directional;
    light.SetLocalMatrix(TMatrix3D::CreateTranslation({0, 0, -10}));
    TMatrix3D view;
    ASSERT_TRUE(ComputeLightView(light, &frustum, view));
    // Directional: along the ray, the opposite of the light's +Z axis.
    EXPECT_EQ(view, TMatrix3D::CreateLookAtDirRH({0, 0, -10}, {0, 0, -1}, {0, -1, 0}));
}

TEST(LightView, PointLightOutsideMovesOntoTheRejectingPlane)
{
    const TVantrelFrustum frustum = TVantrelFrustum::Create(45, 1, 1, 100, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
    fmx::TLight light;
    light.LightType = fmx::TLightType::Point;
    light.SetLocalMatrix(TMatrix3D::CreateTranslation({0, 0, -200}));
    TMatrix3D view;
    ASSERT_TRUE(ComputeLightView(light, &frustum, view));
    // Beyond the far plane: toward the origin until z = -100.
    const TMatrix3D expected = TMatrix3D::CreateLookAtRH({0, 0, -100}, {0, 0, 0}, {0, -1, 0});
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(view(r, c), expected(r, c), 1e-3f) << r << "," << c;

    // A ray straight down the up axis still gives a finite view.
    light.LightType = fmx::TLightType::Spot;
    light.SetLocalMatrix(TMatrix3D(1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 5, 0, 1)); // +Z axis is +Y
    ASSERT_TRUE(ComputeLightView(light, nullptr, view));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isfinite(view(r, c)));
}

} // namespace
} // namespace vantrel::passfx
