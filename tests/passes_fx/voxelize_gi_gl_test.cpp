// The voxelize and global illumination passes on the headless GL context: a few axis-aligned
// quads voxelised at the lowest detail and the 3D image read back against the voxels the test
// computes for every level; the shadow term of the GI pass against a CPU ray cast.

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "framework/core/log.h"
#include "lib/context/context.h"
#include "lib/context/frustum.h"
#include "lib/passes/gi_pass.h"
#include "lib/passes/voxelize_pass.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/passes_fx/passes_fx_support.h"
#include "tests/support/viewport_stand_in.h"

namespace vantrel::passfx {
namespace {

using fmx::TPoint3D;
using test_support::TViewportStandIn;

constexpr int Voxels = 32; // the lowest detail

// Made at the lowest detail from the start (the default size would allocate a large image).
template <class TPass> class TSmallVoxels : public TPass
{
public:
    using TPass::TPass;

protected:
    void InitDefaults() override
    {
        TPass::InitDefaults();
        this->FVoxelSize = Voxels;
    }
};

// An axis-aligned quad: its plane (axis, coordinate) and its extent along the two other axes.
struct TAxisQuad {
    int Axis;
    float Plane;
    float Lo[3], Hi[3]; // the plane axis's entries are unused
};

// What the image must hold at a voxel: 1 filled, 0 empty, -1 undecided (a pixel centre on an
// edge, where the fill rule decides).
using TExpected = std::vector<int8_t>;

TExpected ExpectedVoxels(const std::vector<TAxisQuad>& AQuads, const TPoint3D& ACenter)
{
    TExpected expected(size_t(Voxels) * Voxels * Voxels * VoxelLevels, 0);
    auto index = [](int x, int y, int z) { return (size_t(z) * Voxels + y) * Voxels + x; };
    for (int level = 0; level < VoxelLevels; ++level) {
        const float s = VoxelLevelScales[level];
        for (const TAxisQuad& q : AQuads) {
            const float plane = (q.Plane - ACenter[q.Axis]) / s;
            if (std::fabs(plane) >= 1) continue;
            const int depth = std::min(int(0.5f * (plane + 1) * Voxels), Voxels - 1);
            // The rasterised axes: (z, y) for an x quad, (x, z) for a y quad, (x, y) for a z quad.
            const int a = q.Axis == 0 ? 2 : 0, b = q.Axis == 1 ? 2 : 1;
            for (int j = 0; j < Voxels; ++j)
                for (int i = 0; i < Voxels; ++i) {
                    const float u = ((i + 0.5f) / Voxels * 2 - 1) * s + ACenter[a];
                    const float v = ((j + 0.5f) / Voxels * 2 - 1) * s + ACenter[b];
                    auto side = [](float p, float lo, float hi) {
                        constexpr float eps = 1e-4f;
                        if (p > lo + eps && p < hi - eps) return 1;
                        return p < lo - eps || p > hi + eps ? 0 : -1;
                    };
                    const int su = side(u, q.Lo[a], q.Hi[a]), sv = side(v, q.Lo[b], q.Hi[b]);
                    const int state = su == 0 || sv == 0 ? 0 : (su == 1 && sv == 1 ? 1 : -1);
                    if (state == 0) continue;
                    int voxel[3];
                    voxel[q.Axis] = depth;
                    voxel[a] = i;
                    voxel[b] = j;
                    int8_t& e = expected[index(voxel[0], voxel[1], voxel[2] + level * Voxels)];
                    if (state == 1)
                        e = 1;
                    else if (e == 0)
                        e = -1;
                }
        }
    }
    return expected;
}

TMeshData QuadsMesh(const std::vector<TAxisQuad>& AQuads)
{
    TMeshData mesh;
    for (const TAxisQuad& q : AQuads) {
        const int a = q.Axis == 0 ? 2 : 0, b = q.Axis == 1 ? 2 : 1;
        auto corner = [&](float u, float v) {
            float p[3];
            p[q.Axis] = q.Plane;
            p[a] = u;
            p[b] = v;
            return TPoint3D(p[0], p[1], p[2]);
        };
        mesh.Quad(
            corner(q.Lo[a], q.Lo[b]), corner(q.Hi[a], q.Lo[b]), corner(q.Hi[a], q.Hi[b]), corner(q.Lo[a], q.Hi[b]));
    }
    return mesh;
}

class VoxelizeGL : public gltesting::GLTest
{
protected:
    void SetUp() override
    {
        gltesting::GLTest::SetUp();
        Viewport = std::make_unique<TViewportStandIn>(16, 16);
        Viewport->CameraMatrix = fmx::TMatrix3D::CreateLookAtRH(Eye, {0, 0, 0}, {0, 1, 0});
    }
    void TearDown() override
    {
        Viewport.reset();
        gltesting::GLTest::TearDown();
    }

    TVantrelRenderPassVoxelize* MakeVoxelize()
    {
        auto* pass = new TSmallVoxels<TVantrelRenderPassVoxelize>(Viewport.get());
        pass->Initialize();
        pass->SetViewport(Viewport.get());
        pass->SetId("voxels");
        return pass;
    }

    // The viewport sets the frustum of the camera before it draws its list; so does this.
    TViewportStandIn::TDraw CameraFrustum()
    {
        return [this](fmx::TContext3D& c) {
            dynamic_cast<TVantrelContext&>(c).SetFrustum(
                TVantrelFrustum::Create(45, 1, 1, 100, Eye, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}));
        };
    }

    const TPoint3D Eye{0, 0, 4};
    std::unique_ptr<TViewportStandIn> Viewport;
};

TEST_F(VoxelizeGL, EveryLevelHoldsExactlyTheVoxelsItsQuadsCover)
{
    // Edges on voxel boundaries of the finest levels, planes inside a voxel at every level.
    const std::vector<TAxisQuad> quads = {
        {2, 0.0625f, {-0.5f, -0.25f, 0}, {0.5f, 0.5f, 0}},
        {0, 0.8125f, {0, -0.5f, 0}, {0, 0, 0.75f}},
        {1, -1.1875f, {-1.5f, 0, -1.0f}, {-0.5f, 0, 0.25f}},
    };
    const TMeshData mesh = QuadsMesh(quads);
    TMeshData line;
    line.Vertices = {{-1.5f, 1.5f, -1.5f, 0, 0, 1}, {1.5f, 1.5f, 1.5f, 0, 0, 1}};
    line.Indices = {0, 1};
    auto* pass = MakeVoxelize();
    EXPECT_EQ(pass->GetVoxelSize(), Voxels);
    EXPECT_EQ(pass->GetIterations(), VoxelLevels);
    Viewport->Opaque = {CameraFrustum(), Draw(mesh, nullptr), Draw(line, nullptr, fmx::TPrimitivesKind::Lines)};
    Viewport->Frame();

    // The camera 4 units from the origin looks at it: the centre is 4 units ahead, the origin.
    EXPECT_EQ(pass->GetVoxelCenter(), TPoint3D(0, 0, 0));
    fmx::TTexture* image = pass->GetTexture3D();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(pass->GetOutputTexture(), image);
    const std::vector<uint8_t> texels = ReadBytes(image, GL_TEXTURE_3D);
    ASSERT_EQ(texels.size(), size_t(Voxels) * Voxels * Voxels * VoxelLevels * 4);
    const TExpected expected = ExpectedVoxels(quads, {0, 0, 0});
    int filled = 0, undecided = 0, wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const uint8_t alpha = texels[i * 4 + 3];
        if (expected[i] < 0) {
            ++undecided;
            continue;
        }
        filled += expected[i];
        if (alpha != (expected[i] ? 255 : 0) && ++wrong <= 5)
            ADD_FAILURE() << "voxel " << i % Voxels << "," << i / Voxels % Voxels << "," << i / (Voxels * Voxels)
                          << " holds alpha " << int(alpha);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(filled, 150);
    EXPECT_LT(undecided, filled / 4);
    // Unlit, a voxel holds the emissive share of the white material.
    const size_t some = std::find(expected.begin(), expected.end(), 1) - expected.begin();
    EXPECT_NEAR(texels[some * 4], 0.1 * 255, 1.5);

    // The next frame clears the image first: nothing drawn, nothing held.
    Viewport->Opaque = {CameraFrustum()};
    Viewport->Frame();
    const std::vector<uint8_t> empty = ReadBytes(image, GL_TEXTURE_3D);
    EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](uint8_t v) { return v == 0; }));
}

TEST_F(VoxelizeGL, CentreLiesAheadOfTheCameraByTheFocalLength)
{
    auto* pass = MakeVoxelize();
    pass->SetFocalLength(0.25f); // kept within 1 … 50
    EXPECT_EQ(pass->GetFocalLength(), 1.0f);
    // The centre moves when an object is voxelised.
    const TMeshData mesh = QuadsMesh({{2, 0.0625f, {-0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}}});
    Viewport->Opaque = {CameraFrustum(), Draw(mesh, nullptr)};
    Viewport->Frame();
    EXPECT_EQ(pass->GetVoxelCenter(), TPoint3D(0, 0, 3));
    pass->SetFocalLength(80);
    EXPECT_EQ(pass->GetFocalLength(), 50.0f);
    // Farther than the camera is from the origin: the distance to the origin bounds it.
    Viewport->Frame();
    EXPECT_EQ(pass->GetVoxelCenter(), TPoint3D(0, 0, 0));
}

TEST_F(VoxelizeGL, VoxelSizeFollowsTheDetailAndTheDevice)
{
    struct TCase {
        int Detail, Size;
    };
    for (const TCase& c : {TCase{0, 64}, TCase{8, 64}, TCase{1, 32}, TCase{4, 192}, TCase{7, 512}}) {
        int detail = c.Detail;
        EXPECT_EQ(TVantrelRenderPassVoxelize::GetVoxelSizeFromDetail(nullptr, detail), c.Size) << c.Detail;
        EXPECT_EQ(detail, c.Detail);
    }
    // With a context the device's 3D size bounds the eight levels.
    const int limit = TVantrelContext::MaxTexture3DSize();
    ASSERT_GT(limit, 0);
    const int sizes[] = {0, 32, 64, 128, 192, 256, 384, 512};
    int fitting = 7;
    while (fitting > 0 && sizes[fitting] * 8 > limit) --fitting;
    fmx::TLogCapture log;
    int detail = 7;
    EXPECT_EQ(TVantrelRenderPassVoxelize::GetVoxelSizeFromDetail(Viewport->Context(), detail),
        fitting > 0 ? sizes[fitting] : 32);
    EXPECT_EQ(detail, fitting);
    EXPECT_EQ(log.Contains("voxel detail 7 exceeds the 3D texture size"), fitting < 7);

    auto* pass = MakeVoxelize();
    pass->SetVoxelSize(63); // down to a multiple of 32
    EXPECT_EQ(pass->GetVoxelSize(), 32);
    pass->SetVoxelSize(5); // no image has fewer than 32 voxels along an edge
    EXPECT_EQ(pass->GetVoxelSize(), 32);
    // The image takes its memory at the first frame that voxelises.
    ASSERT_NE(pass->GetTexture3D(), nullptr);
    EXPECT_EQ(pass->GetTexture3D()->GetHandle(), 0u);
    Viewport->Frame();
    EXPECT_NE(pass->GetTexture3D()->GetHandle(), 0u);
    EXPECT_TRUE(pass->IsPrimitivesKindSupported(uint8_t(fmx::TPrimitivesKind::Triangles)));
    EXPECT_FALSE(pass->IsPrimitivesKindSupported(uint8_t(fmx::TPrimitivesKind::Lines)));
    EXPECT_FALSE(pass->IsPrimitivesKindSupported(uint8_t(fmx::TPrimitivesKind::Points)));
}

// ---------------------------------------------------------------- global illumination

constexpr int G = 24;            // the G-buffer's size
constexpr float GiFloorHalf = 2; // the floor the G-buffer holds, z = 0
const TPoint3D BlockLo{-0.5f, -0.5f, 0.5f}, BlockHi{0.5f, 0.5f, 1.5f};
const TPoint3D LampPos{1.0f, 0.5f, 5.0f};

// Whether the segment from AFrom to ATo crosses the box grown by AMargin on every side.
bool Crosses(const TPoint3D& AFrom, const TPoint3D& ATo, float AMargin)
{
    const TPoint3D d = ATo - AFrom;
    float t0 = 0, t1 = 1;
    for (int a = 0; a < 3; ++a) {
        const float lo = BlockLo[a] - AMargin, hi = BlockHi[a] + AMargin;
        if (std::fabs(d[a]) < 1e-9f) {
            if (AFrom[a] < lo || AFrom[a] > hi) return false;
            continue;
        }
        float ta = (lo - AFrom[a]) / d[a], tb = (hi - AFrom[a]) / d[a];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    return t0 <= t1;
}

TPoint3D FloorPoint(int x, int y)
{
    return {-GiFloorHalf + 2 * GiFloorHalf * (x + 0.5f) / G, -GiFloorHalf + 2 * GiFloorHalf * (y + 0.5f) / G, 0};
}

// A float G-buffer texture of G x G texels, (x, y) with y from the bottom row.
std::unique_ptr<TVantrelTexture> GBufferTexture(const std::function<TPoint3D(int, int)>& AValue)
{
    auto t = TVantrelTexture::Create();
    t->Components = TPixelFormatEx::RGBA32F;
    t->Format = TPixelFormatEx::RGBA;
    t->DataType = TVantrelTextureDataType::dtFloat;
    t->SetMinFilter(fmx::TTextureFilter::Nearest);
    t->SetMagFilter(fmx::TTextureFilter::Nearest);
    t->SetSize(G, G);
    t->Initialize();
    std::vector<float> texels(G * G * 4);
    for (int y = 0; y < G; ++y)
        for (int x = 0; x < G; ++x) {
            const TPoint3D v = AValue(x, y);
            float* p = &texels[size_t(y * G + x) * 4];
            p[0] = v.X, p[1] = v.Y, p[2] = v.Z, p[3] = 1;
        }
    t->UpdateTexture(texels.data(), G * 16);
    return t;
}

class GlobalIllumGL : public gltesting::GLTest
{
protected:
    void SetUp() override
    {
        gltesting::GLTest::SetUp();
        Viewport = std::make_unique<TViewportStandIn>(G, G);
        Viewport->CameraMatrix = fmx::TMatrix3D::CreateLookAtRH({0, 0, 4}, {0, 0, 0}, {0, 1, 0});
        TVantrelShaderLight lamp;
        lamp.LightType = 1; // point
        lamp.Position = {LampPos.X, LampPos.Y, LampPos.Z, 1};
        lamp.Diffuse = TAlphaColorF(1, 1, 1, 1);
        lamp.Intensity = 1;
        lamp.Enabled = 1; // no scattering: the shadow alone reaches the image
        Viewport->Lights = {lamp};
        Positions = GBufferTexture(FloorPoint);
        Normals = GBufferTexture([](int, int) { return TPoint3D(0, 0, 1); });
        Block.Box(BlockLo, BlockHi);
        // Only the block is voxelised: the floor is in the G-buffer alone, so it cannot shade itself.
        Viewport->Opaque = {Draw(Block, nullptr)};
        Voxelize = new TSmallVoxels<TVantrelRenderPassVoxelize>(Viewport.get());
        Voxelize->Initialize();
        Voxelize->SetViewport(Viewport.get());
        Voxelize->SetId("voxels");
        Gi = new TVantrelRenderPassGlobalIllum(Viewport.get());
        Gi->Initialize();
        Gi->SetViewport(Viewport.get());
        Gi->SetId("gi");
        Gi->SetPosition(Positions.get());
        Gi->SetNormals(Normals.get());
        Gi->SetVoxelGeometry(Voxelize);
    }
    void TearDown() override
    {
        Viewport.reset();
        gltesting::GLTest::TearDown();
    }
    // The voxels of a frame, then the GI pass as its composite renderer runs it.
    std::vector<uint8_t> Run()
    {
        Viewport->Frame();
        std::unique_ptr<TRenderPass> instance = Gi->CreateRenderPassInstance(Viewport->GetContext());
        TRenderContext rc = TRenderContext::Create(Viewport->GetContext(), Viewport.get(), nullptr, nullptr);
        Viewport->Context()->ExecuteRenderPass(instance.get(), &rc);
        return ReadBytes(Gi->GetOutputTexture());
    }

    std::unique_ptr<TViewportStandIn> Viewport;
    std::unique_ptr<TVantrelTexture> Positions, Normals;
    TMeshData Block;
    TVantrelRenderPassVoxelize* Voxelize = nullptr;
    TVantrelRenderPassGlobalIllum* Gi = nullptr;
};

TEST_F(GlobalIllumGL, ShadowTermIsAboveZeroOnlyWhereTheBlockHidesTheLight)
{
    EXPECT_EQ(Gi->GetShadowStrength(), 0.4f);
    EXPECT_EQ(Gi->GetReflectionStrength(), 0.0f);
    const std::vector<uint8_t> image = Run();
    ASSERT_EQ(image.size(), size_t(G * G * 4));
    int shaded = 0, lit = 0;
    for (int y = 0; y < G; ++y)
        for (int x = 0; x < G; ++x) {
            const TPoint3D p = FloorPoint(x, y);
            const uint8_t* texel = &image[size_t(y * G + x) * 4];
            // No reflection and no scattering: rgb stays black.
            EXPECT_EQ(texel[0] + texel[1] + texel[2], 0) << x << "," << y;
            // Cones are a voxel wide or so: the margins leave the penumbra out.
            if (Crosses(p, LampPos, -0.15f)) {
                ++shaded;
                EXPECT_GT(texel[3], 10) << "in shadow at " << x << "," << y;
            } else if (!Crosses(p, LampPos, 0.25f)) {
                ++lit;
                EXPECT_EQ(texel[3], 0) << "lit at " << x << "," << y;
            }
        }
    EXPECT_GT(shaded, 20);
    EXPECT_GT(lit, G * G / 2);

    // A stronger shadow darkens the same pixels more.
    const size_t under = size_t((G / 2 - 2) * G + G / 2 - 2) * 4 + 3;
    ASSERT_TRUE(Crosses(FloorPoint(G / 2 - 2, G / 2 - 2), LampPos, -0.15f));
    Gi->SetShadowStrength(0.8f);
    EXPECT_GT(Run()[under], image[under] + 5);
}

// Light scattering over a G-buffer whose normals are all (0, 0, 1): each of the 100 samples adds
// |normal| x 5.56 x the decay so far, so the sum's luminance is 0.114 x 5.56 x (1 + k + ... + k^99);
// the colour is (1 - that x exposure) x diffuse x intensity x the scattering intensity x the
// passes' fixed falloff 1 / (1 + d^2) of the distance d to the point light.
TEST_F(GlobalIllumGL, LightScatteringIsTheDecayingSumOfTheNormals)
{
    TVantrelShaderLight& lamp = Viewport->Lights[0];
    const TPoint3D at{0.3f, -0.2f, 1.2f};
    lamp.Position = {at.X, at.Y, at.Z, 1};
    lamp.Diffuse = TAlphaColorF(1, 0.8f, 0.6f, 1);
    lamp.Intensity = 0.9f;
    const float intensity = 2.0f, exposure = 0.1f, decay = 0.9f, density = 0.5f;
    lamp.Scattering = {intensity, exposure, decay, density};
    Viewport->Opaque.clear(); // no voxels in the way: only the rgb is looked at
    const std::vector<uint8_t> image = Run();
    ASSERT_EQ(image.size(), size_t(G * G * 4));
    double sum = 0, running = 1;
    for (int i = 0; i < 100; ++i) {
        sum += 5.56 * running;
        running *= decay;
    }
    const double base = 1 - 0.114 * sum * exposure;
    const double diffuse[3] = {1, 0.8, 0.6};
    int bright = 0;
    for (int y = 0; y < G; ++y)
        for (int x = 0; x < G; ++x) {
            const TPoint3D p = FloorPoint(x, y);
            const double d = (at - p).Length();
            const double factor = base * lamp.Intensity * intensity / (1 + d * d);
            const uint8_t* texel = &image[size_t(y * G + x) * 4];
            for (int k = 0; k < 3; ++k) {
                const double expected = std::clamp(factor * diffuse[k], 0.0, 1.0) * 255;
                EXPECT_NEAR(texel[k], expected, 2.0) << x << "," << y << " channel " << k;
            }
            bright += factor > 0.2;
        }
    EXPECT_GT(bright, 10);
    // Without scattering intensity the rgb is black.
    lamp.Scattering = {0, exposure, decay, density};
    const std::vector<uint8_t> dark = Run();
    for (size_t i = 0; i < dark.size(); i += 4) EXPECT_EQ(dark[i] + dark[i + 1] + dark[i + 2], 0) << i / 4;
}

// The reflection cone evaluated here from its steps over the voxels read back from the image:
// origin relative to the centre, the level by the distance from the centre, the sample point
// scaled into that level's eighth of the depth, linear filtering with a black border, the
// weight smoothstep(0, 128, sqrt(d) x 4), and the step max(f, f x 0.5 x d x tan(0.325)).
struct TVoxelImage {
    const std::vector<uint8_t>& Texels;
    int Size; // the edge of one level; the depth is 8 levels

    double Texel(int x, int y, int z, int k) const
    {
        if (x < 0 || y < 0 || z < 0 || x >= Size || y >= Size || z >= Size * VoxelLevels) return 0; // the border
        return Texels[((size_t(z) * Size + y) * Size + x) * 4 + k] / 255.0;
    }
    // GL's linear filter at the texture coordinate (u, v, w).
    std::array<double, 4> Sample(double u, double v, double w) const
    {
        const double c[3] = {u * Size - 0.5, v * Size - 0.5, w * Size * VoxelLevels - 0.5};
        int i[3];
        double a[3];
        for (int k = 0; k < 3; ++k) {
            i[k] = int(std::floor(c[k]));
            a[k] = c[k] - i[k];
        }
        std::array<double, 4> out{};
        for (int corner = 0; corner < 8; ++corner) {
            const int dx = corner & 1, dy = (corner >> 1) & 1, dz = corner >> 2;
            const double weight = (dx ? a[0] : 1 - a[0]) * (dy ? a[1] : 1 - a[1]) * (dz ? a[2] : 1 - a[2]);
            for (int k = 0; k < 4; ++k) out[size_t(k)] += weight * Texel(i[0] + dx, i[1] + dy, i[2] + dz, k);
        }
        return out;
    }
};

std::array<double, 3> ReflectionCone(
    const TVoxelImage& AVoxels, const TPoint3D& ACenter, const TPoint3D& AOrigin, const TPoint3D& ADirection)
{
    const double scalings[8] = {2, 4, 8, 16, 32, 48, 64, 128};
    const double c = std::tan(0.65 / 2);
    std::array<double, 3> colour{};
    double alpha = 0, distance = 0.1;
    while (distance < 128 && alpha < 1) {
        double p[3];
        for (int k = 0; k < 3; ++k) p[k] = AOrigin[k] - ACenter[k] + ADirection[k] * distance;
        const double d = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const int level = d > 64 ? 7 : d > 48 ? 6 : d > 32 ? 5 : d > 16 ? 4 : d > 8 ? 3 : d > 4 ? 2 : d > 2 ? 1 : 0;
        const double s = scalings[level];
        if (std::fabs(p[0]) >= s || std::fabs(p[1]) >= s || std::fabs(p[2]) >= s) break;
        double q[3];
        for (int k = 0; k < 3; ++k) q[k] = (p[k] / s + 1) / 2;
        const double t = std::clamp(std::sqrt(distance) * 4 / 128, 0.0, 1.0);
        const double weight = t * t * (3 - 2 * t);
        const std::array<double, 4> v = AVoxels.Sample(q[0], q[1], q[2] / 8 + level / 8.0);
        for (int k = 0; k < 3; ++k) colour[size_t(k)] += v[size_t(k)] * weight;
        alpha += v[3] * weight;
        const double f = std::max(0.025, s / AVoxels.Size);
        distance += std::max(f, f * 0.5 * distance * c);
    }
    for (double& v : colour) v = std::clamp(v, 0.0, 1.0);
    return colour;
}

// The floor looks up through a stack of lit sheets 16 to 34 units above it: the cones along its
// tilted normals reach them where the weights are a few per cent a step, and the drawn colour
// is the cone's sum times the reflection strength.
TEST_F(GlobalIllumGL, ReflectionConeSumsTheVoxelsItPassesThrough)
{
    TMeshData sheets;
    for (float z = 16; z <= 34; z += 3) // facing down, toward the floor and the light
        sheets.Quad({-40, 40, z}, {40, 40, z}, {40, -40, z}, {-40, -40, z});
    // A camera off the axis puts the voxels' centre off the origin, so the cone's origin moves.
    const TPoint3D eye{3, 2, 4};
    Viewport->Opaque = {[&](fmx::TContext3D& c) {
                            dynamic_cast<TVantrelContext&>(c).SetFrustum(
                                TVantrelFrustum::Create(45, 1, 1, 100, eye, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}));
                        },
        Draw(sheets, nullptr)};
    // Shining up, so the sheets' undersides face it; the voxels' falloff 1 / (1 + d^2) takes d
    // from the light's position to the fragment in level units, so the light sits at the centre.
    TVantrelShaderLight sun;
    sun.LightType = 0;
    sun.Direction = {0, 0, 1, 0};
    sun.Position = {0, 0, 0, 1};
    sun.Diffuse = TAlphaColorF(1, 0.6f, 0.3f, 1);
    sun.ConstantAttenuation = 1;
    sun.Intensity = 1;
    sun.Enabled = 1;
    Viewport->Lights = {sun};
    auto normal = [](int x, int y) {
        return TPoint3D(0.8f * (x + 0.5f - G / 2.0f) / G, 0.8f * (y + 0.5f - G / 2.0f) / G, 1).Normalize();
    };
    std::unique_ptr<TVantrelTexture> tilted = GBufferTexture(normal);
    Gi->SetNormals(tilted.get());
    const float strength = 0.8f;
    Gi->SetReflectionStrength(strength);
    const std::vector<uint8_t> image = Run();
    ASSERT_EQ(image.size(), size_t(G * G * 4));
    const std::vector<uint8_t> texels = ReadBytes(Voxelize->GetTexture3D(), GL_TEXTURE_3D);
    ASSERT_EQ(texels.size(), size_t(Voxels) * Voxels * Voxels * VoxelLevels * 4);
    const TVoxelImage voxels{texels, Voxels};
    const TPoint3D centre = Voxelize->GetVoxelCenter();
    // E + D x min(10, |E|)
    EXPECT_NEAR((centre - TPoint3D(3, 2, 4 - eye.Length())).Length(), 0, 1e-4);
    double brightest = 0;
    for (int y = 0; y < G; ++y)
        for (int x = 0; x < G; ++x) {
            const std::array<double, 3> cone = ReflectionCone(voxels, centre, FloorPoint(x, y), normal(x, y));
            const uint8_t* texel = &image[size_t(y * G + x) * 4];
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(texel[k], cone[size_t(k)] * strength * 255, 2.5) << x << "," << y << " channel " << k;
            brightest = std::max(brightest, cone[0]);
        }
    // The sheets are seen: the sum is well above a byte, and coloured by the light.
    EXPECT_GT(brightest * strength * 255, 30);
    EXPECT_GT(image[size_t((G / 2) * G + G / 2) * 4], image[size_t((G / 2) * G + G / 2) * 4 + 2] + 10);
    Gi->SetNormals(Normals.get());
}

TEST_F(GlobalIllumGL, WithoutVoxelsNothingIsShadowed)
{
    auto* other = new TVantrelRenderPassGlobalIllum(Viewport.get());
    Gi->SetVoxelGeometry(other); // not a voxelize pass
    EXPECT_EQ(Gi->GetVoxelGeometry(), nullptr);
    Gi->SetVoxelGeometry(Voxelize);
    delete Voxelize; // the pass forgets it
    EXPECT_EQ(Gi->GetVoxelGeometry(), nullptr);
    const std::vector<uint8_t> image = Run();
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t v) { return v == 0; }));
}

} // namespace
} // namespace vantrel::passfx
