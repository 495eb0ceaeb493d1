// The passes that render the scene again: the environment cube map in a room of six coloured
// walls, the mirror view's math and a mirrored object in the reflection image, and the
// refraction clip plane; the default material sampling their images in the main pass.

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "lib/context/context.h"
#include "lib/materials/default_material.h"
#include "lib/passes/blur_pass.h"
#include "lib/passes/composite_renderer.h"
#include "lib/passes/environment_pass.h"
#include "lib/passes/reflection_passes.h"
#include "lib/scene/camera.h"
#include "lib/scene/light.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/passes_render/render_support.h"
#include "tests/support/test_support.h"

namespace vantrel::passrender {
namespace {

using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TVector3D;
using test_support::TViewportStandIn;

// Level 0 of one face of a cube map, RGBA floats, rows as GL keeps them.
std::vector<float> ReadFace(fmx::TTexture* ACube, int AFace, int ASize)
{
    std::vector<float> values(size_t(ASize * ASize * 4));
    glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(ACube->GetHandle()));
    passfx::PackPlainly();
    glGetTexImage(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + AFace), 0, GL_RGBA, GL_FLOAT, values.data());
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    return values;
}

TVector3D Rgb(const std::vector<float>& AImage, int AWidth, int x, int y)
{
    const size_t i = size_t((y * AWidth + x) * 4);
    return {AImage[i], AImage[i + 1], AImage[i + 2], AImage[i + 3]};
}

MATCHER_P(NearColor, expected, "")
{
    return std::fabs(arg.X - expected.X) < 0.02f && std::fabs(arg.Y - expected.Y) < 0.02f &&
        std::fabs(arg.Z - expected.Z) < 0.02f;
}

class ScenePassesGL : public gltesting::GLTest
{
protected:
    void SetUp() override
    {
        gltesting::GLTest::SetUp();
        Viewport = std::make_unique<TViewportStandIn>(32, 32);
    }
    void TearDown() override
    {
        Surface.reset();
        Viewport.reset();
        gltesting::GLTest::TearDown();
    }
    void Add(const TMeshData& AMesh, const TVector3D& AColor)
    {
        auto& s = Sources.emplace_back(std::make_unique<TSceneSource>(AColor));
        Viewport->Opaque.push_back(Draw(AMesh, s.get()));
    }
    // Drawn in the main pass only: a surface that samples a pass's image must stay out of that
    // pass (the real viewport leaves such a target out through the pass's ignored controls).
    void AddToMainPass(const TMeshData& AMesh, fmx::TMaterialSource* ASource)
    {
        Viewport->Opaque.push_back([this, draw = Draw(AMesh, ASource)](fmx::TContext3D& c) {
            if (Viewport->GetCurrentRenderer() == Viewport->MainRenderer()) draw(c);
        });
    }
    // An unlit default material whose colour is its base colour: white diffuse, nothing else.
    TVantrelDefaultMaterialSource& MakeSurface()
    {
        Surface = std::make_unique<TVantrelDefaultMaterialSource>();
        Surface->SetDiffuseF({1, 1, 1, 1});
        Surface->SetAmbientF({0, 0, 0, 1});
        Surface->SetSpecularF({0, 0, 0, 1});
        Surface->SetEmissiveF({0, 0, 0, 1});
        return *Surface;
    }
    // The main image's colour where the world point appears (rows top to bottom).
    TVector3D MainImageAt(const TPoint3D& APoint) const
    {
        const TMatrix3D m = Viewport->CameraMatrix * Viewport->Context()->GetCurrentProjectionMatrix();
        const TPoint3D ndc = passfx::Project(APoint, m);
        const int x = int((ndc.X + 1) / 2 * 32), y = int((1 - ndc.Y) / 2 * 32);
        const uint32_t c = Viewport->At(std::clamp(x, 0, 31), std::clamp(y, 0, 31));
        return {float((c >> 16) & 0xFF) / 255, float((c >> 8) & 0xFF) / 255, float(c & 0xFF) / 255, 1};
    }
    template <class TPass> TPass* MakePass(const std::string& AId)
    {
        auto* pass = new TPass(Viewport.get());
        pass->Initialize();
        pass->SetViewport(Viewport.get());
        pass->SetId(AId);
        return pass;
    }

    std::unique_ptr<TViewportStandIn> Viewport;
    std::vector<std::unique_ptr<TSceneSource>> Sources;
    std::unique_ptr<TVantrelDefaultMaterialSource> Surface;
    std::vector<std::unique_ptr<TMeshData>> Meshes;
    TMeshData& Mesh()
    {
        Meshes.push_back(std::make_unique<TMeshData>());
        return *Meshes.back();
    }
    void AddRoom();
    // A red box above a mirror on the floor (y = 0, facing up), seen from (0, 4, 6).
    TVantrelRenderPassReflection* BoxOverMirror()
    {
        TMeshData& box = Mesh();
        box.Box({-0.6f, 0.5f, -0.6f}, {0.6f, 1.7f, 0.6f});
        Add(box, {1, 0, 0, 1});
        Viewport->CameraMatrix = TMatrix3D::CreateLookAtRH({0, 4, 6}, {0, 0, 0}, {0, 1, 0});
        auto* reflection = MakePass<TVantrelRenderPassReflection>("mirror");
        reflection->SetMirrorNormal({0, 1, 0});
        reflection->SetMirrorSize(12);
        if (auto* r = dynamic_cast<TCompositeRenderer*>(reflection->GetRenderer())) r->SetFXAA(0);
        return reflection;
    }
};

// The walls of a room from -5 to 5 on each axis; the +X wall's upper half has a colour of its own.
const TVector3D WallPx{1, 0, 0, 1}, WallPxUp{1, 1, 0, 1}, WallNx{0, 1, 1, 1}, WallPy{0, 1, 0, 1}, WallNy{1, 0, 1, 1},
    WallPz{0, 0, 1, 1}, WallNz{0.5f, 0.5f, 0.5f, 1};

void ScenePassesGL::AddRoom()
{
    const float r = 5;
    const auto wall = [this](const TPoint3D& a, const TPoint3D& b, const TPoint3D& c, const TPoint3D& d,
                          const TVector3D& AColor) {
        TMeshData& m = Mesh();
        m.Quad(a, b, c, d);
        Add(m, AColor);
    };
    wall({r, -r, -r}, {r, -r, r}, {r, 0, r}, {r, 0, -r}, WallPx);
    wall({r, 0, -r}, {r, 0, r}, {r, r, r}, {r, r, -r}, WallPxUp);
    wall({-r, -r, -r}, {-r, -r, r}, {-r, r, r}, {-r, r, -r}, WallNx);
    wall({-r, r, -r}, {r, r, -r}, {r, r, r}, {-r, r, r}, WallPy);
    wall({-r, -r, -r}, {r, -r, -r}, {r, -r, r}, {-r, -r, r}, WallNy);
    wall({-r, -r, r}, {r, -r, r}, {r, r, r}, {-r, r, r}, WallPz);
    wall({-r, -r, -r}, {r, -r, -r}, {r, r, -r}, {-r, r, -r}, WallNz);
}

TEST_F(ScenePassesGL, EnvironmentCubeFacesShowTheirWalls)
{
    AddRoom();
    auto* env = MakePass<TVantrelRenderPassEnvironment>("env");
    env->SetMapSize(16);
    env->SetUseEmbeddedLight(false);
    ASSERT_EQ(env->GetRenderer()->ClassName(), "TForwardRenderer");
    Viewport->Frame();
    fmx::TTexture* cube = env->GetOutputTexture();
    ASSERT_NE(cube, nullptr);
    ASSERT_EQ(cube->GetWidth(), 16);
    // GL face order: +X, -X, +Y, -Y, +Z, -Z.
    const TVector3D expected[6] = {WallPx, WallNx, WallPy, WallNy, WallPz, WallNz};
    for (int f = 0; f < 6; ++f) {
        const std::vector<float> face = ReadFace(cube, f, 16);
        const int x = f == 0 ? 8 : 8, y = f == 0 ? 12 : 8; // +X: below the middle (the face's t grows downward)
        EXPECT_THAT(Rgb(face, 16, x, y), NearColor(expected[f])) << "face " << f;
    }
    // The cube map's t runs downward on the side faces: the first rows of +X see the upper half.
    EXPECT_THAT(Rgb(ReadFace(cube, 0, 16), 16, 8, 3), NearColor(WallPxUp));
    EXPECT_FALSE(dynamic_cast<TVantrelContext*>(env->GetRenderer()->GetSharedContext())->IsTranslucentRendering());
}

TEST_F(ScenePassesGL, StaticEnvironmentRendersOnceUntilInvalidated)
{
    TMeshData& floor = Mesh();
    floor.Quad({-5, -1, -5}, {5, -1, -5}, {5, -1, 5}, {-5, -1, 5});
    Add(floor, {1, 1, 1, 1});
    auto* env = MakePass<TVantrelRenderPassEnvironment>("env");
    env->SetMapSize(8);
    env->SetIsDynamic(false);
    env->SetUseEmbeddedLight(false);
    Viewport->Frame();
    EXPECT_FALSE(env->GetEnabled()) << "six faces drawn, then the pass stops";
    const uint64_t frames = env->GetFrameCount();
    Viewport->Frame();
    EXPECT_EQ(env->GetFrameCount(), frames) << "a disabled pass does not run";
    env->SetPosition({0, 0.5f, 0});
    EXPECT_TRUE(env->GetEnabled());
    Viewport->Frame();
    EXPECT_FALSE(env->GetEnabled());
    EXPECT_EQ(env->GetFrameCount(), frames + 1);
    // The camera is back where the frame found it.
    EXPECT_EQ(env->GetPosition().Y, 0.5f);
}

TEST_F(ScenePassesGL, EnvironmentEmbeddedLightJoinsTheFrameOnly)
{
    auto* env = MakePass<TVantrelRenderPassEnvironment>("env");
    env->SetMapSize(8);
    size_t seen = 0;
    // Looked at as each drawing of the map begins (the stand-in's list rendering refills the lights).
    env->OnBeginSetup = [&](TVantrelRenderPassController*, fmx::TContext3D* c, int32_t ACount, TRenderPass*) {
        if (ACount == 0) seen = dynamic_cast<TVantrelContext*>(c)->GetShaderLights().size();
    };
    Viewport->Frame();
    EXPECT_EQ(seen, 1u) << "the embedded light while the map is drawn";
    EXPECT_FALSE(env->GetEmbeddedLight()->Enabled);
    env->SetUseEmbeddedLight(false);
    Viewport->Frame();
    EXPECT_EQ(seen, 0u);
    EXPECT_FALSE(env->GetEmbeddedLight()->Enabled);
}

TEST(EnvironmentPass, SizesOffsetsAndTargets)
{
    gltesting::EnsureOpenGL();
    TViewportStandIn viewport(8, 8);
    auto* env = new TVantrelRenderPassEnvironment(&viewport);
    env->Initialize();
    EXPECT_EQ(env->GetIterations(), 6);
    env->SetMapSize(100);
    EXPECT_EQ(env->GetMapSize(), 128);
    env->SetMapSize(256);
    EXPECT_EQ(env->GetMapSize(), 256);
    env->SetViewportSize({100, 300});
    EXPECT_EQ(env->GetViewportSize(), fmx::TPoint(512, 512));
    env->SetCenterOffset(4, 2);
    EXPECT_EQ(env->FacePosition(4), TPoint3D(0, -2, 0)) << "the top face's camera moves toward negative Y";

    fmx::TControl3D a(&viewport), b(&viewport);
    fmx::TControl3D aChild(&a);
    env->SetTarget(&a);
    EXPECT_TRUE(env->IsControlIgnored(&a));
    EXPECT_TRUE(env->IsControlIgnored(&aChild));
    env->SetTarget(&b);
    EXPECT_FALSE(env->IsControlIgnored(&a)) << "the entry that named A no longer does";
    EXPECT_TRUE(env->IsControlIgnored(&aChild)) << "entries added for A's children stay";
    EXPECT_TRUE(env->IsControlIgnored(&b));
    EXPECT_EQ(env->GetTarget(), &b);
}

// ---------------------------------------------------------------- mirror

TEST(MirrorView, AngleEyeAndFallback)
{
    TMirrorView view;
    // The camera 10 units in front of a mirror of size 10.
    ASSERT_TRUE(ComputeMirrorView({0, -10, 0}, {0, 1, 0}, {0, 0, 0}, {0, -1, 0}, 10, view));
    EXPECT_NEAR(view.AngleOfView, 53.13f, 0.01f);
    EXPECT_NEAR(view.MirroredEye.Y, 10.0f, 1e-4f);
    // Seen at 45 degrees the eye mirrors across the plane.
    ASSERT_TRUE(ComputeMirrorView({0, -3, 3}, TPoint3D(0, 1, -1).Normalize(), {0, 0, 0}, {0, -1, 0}, 10, view));
    EXPECT_NEAR(view.MirroredEye.X, 0, 1e-4f);
    EXPECT_NEAR(view.MirroredEye.Y, 3, 1e-4f);
    EXPECT_NEAR(view.MirroredEye.Z, 3, 1e-4f);
    // Behind the mirror: no mirror view.
    EXPECT_FALSE(ComputeMirrorView({0, 10, 0}, {0, -1, 0}, {0, 0, 0}, {0, -1, 0}, 10, view));
    // In front but looking past it: the view goes through the mirror position instead.
    ASSERT_TRUE(ComputeMirrorView({0, -10, 0}, {1, 0, 0}, {0, 0, 0}, {0, -1, 0}, 10, view));
    EXPECT_NEAR(view.MirroredEye.Y, 10.0f, 1e-4f);
}

TEST(MirrorView, NormalsAreStoredNormalised)
{
    TVantrelRenderPassReflection reflection;
    reflection.SetMirrorNormal({0, 5, 0});
    EXPECT_EQ(reflection.GetMirrorNormal(), TPoint3D(0, 1, 0));
    TVantrelRenderPassRefraction refraction;
    refraction.SetSurfaceNormal({0, 1, 0});
    refraction.SetSurfacePosition({0, 2, 0});
    const TPlaneF plane = refraction.ClipPlane();
    EXPECT_EQ(plane, TPlaneF::Create(0, 1, 0, -2));
}

// The extra component-stream properties: the environment writes its camera position and reads it
// back; the mirror and the surface are only read, normals normalised, a malformed text keeping
// the components it did not reach.
TEST(ScenePassStreams, PositionsAndNormalsTravelAsPointTexts)
{
    gltesting::EnsureOpenGL();
    TViewportStandIn viewport(8, 8);
    auto* written = new TVantrelRenderPassEnvironment(&viewport);
    written->Initialize();
    written->SetPosition({1.5f, -2, 0.25f});
    TVantrelExtraProperties props;
    written->WriteExtraProperties(props);
    ASSERT_THAT(props, ::testing::ElementsAre(std::pair<std::string, std::string>("PositionPoint", "(1.5,-2,0.25)")));
    auto* read = new TVantrelRenderPassEnvironment(&viewport);
    read->Initialize();
    for (const auto& [name, text] : props) read->ReadExtraProperty(name, text);
    EXPECT_EQ(read->GetPosition(), TPoint3D(1.5f, -2, 0.25f));
    read->ReadExtraProperty("PositionPoint", "(7,oops,9)");
    EXPECT_EQ(read->GetPosition(), TPoint3D(7, -2, 0.25f));

    TVantrelRenderPassReflection mirror;
    mirror.ReadExtraProperty("MirrorPositionPoint", "(1,2,3)");
    mirror.ReadExtraProperty("MirrorNormalVector", "(0,5,0)");
    mirror.ReadExtraProperty("MirrorSize", "(9,9,9)");
    EXPECT_EQ(mirror.GetMirrorPosition(), TPoint3D(1, 2, 3));
    EXPECT_EQ(mirror.GetMirrorNormal(), TPoint3D(0, 1, 0));
    EXPECT_EQ(mirror.GetMirrorSize(), 10.0f) << "not a stream property of the pass";

    TVantrelRenderPassRefraction surface;
    surface.ReadExtraProperty("SurfacePositionPoint", "(0,2,0)");
    surface.ReadExtraProperty("SurfaceNormalVector", "(0,-3,0)");
    EXPECT_EQ(surface.ClipPlane(), TPlaneF::Create(0, -1, 0, 2));
    surface.ReadExtraProperty("SurfaceNormalVector", "garbage");
    EXPECT_EQ(surface.GetSurfaceNormal(), TPoint3D(0, -1, 0));
}

// A mirror on the floor (y = 0) facing up; a red box above it, a blue sheet under it. The
// reflection image shows the box where the biased texture matrix puts it: the sheet is clipped.
TEST_F(ScenePassesGL, ReflectionShowsTheMirroredObject)
{
    TMeshData& under = Mesh();
    under.Quad({-20, -0.5f, -20}, {20, -0.5f, -20}, {20, -0.5f, 20}, {-20, -0.5f, 20});
    Add(under, {0, 0, 1, 1});
    TVantrelRenderPassReflection* reflection = BoxOverMirror();
    Viewport->Frame();
    EXPECT_NEAR(reflection->GetMirroredEye().Y, -4.0f, 1e-3f);
    EXPECT_NEAR(reflection->GetMirroredEye().Z, 6.0f, 1e-3f);
    EXPECT_FALSE(
        dynamic_cast<TVantrelContext*>(reflection->GetRenderer()->GetSharedContext())->IsClippingPlaneActive(0));
    const TMatrix3D biased = reflection->GetTextureMatrix(nullptr, true);
    const std::vector<float> image = passfx::ReadFloats(reflection->GetOutputTexture(), 4);
    const int w = reflection->GetRenderer()->GetSharedContext()->GetWidth();
    const int h = reflection->GetRenderer()->GetSharedContext()->GetHeight();
    const TPoint3D uv = passfx::Project({0, 1.1f, 0}, biased);
    ASSERT_GT(uv.X, 0.1f);
    ASSERT_LT(uv.X, 0.9f);
    ASSERT_GT(uv.Y, 0.1f);
    ASSERT_LT(uv.Y, 0.9f);
    EXPECT_THAT(Rgb(image, w, int(uv.X * w), int(uv.Y * h)), NearColor(TVector3D(1, 0, 0, 1)));
    // Beside the box the sheet under the mirror is clipped away: the fill colour shows.
    const TPoint3D aside = passfx::Project({3, 0.2f, 0}, biased);
    EXPECT_THAT(Rgb(image, w, int(aside.X * w), int(aside.Y * h)), NearColor(TVector3D(0, 0, 0, 1)));
}

// The surface at y = 2 facing down keeps what lies below it; with clipping off both show.
TEST_F(ScenePassesGL, RefractionClipsGeometryAboveTheSurface)
{
    TMeshData& low = Mesh();
    low.Quad({-3, -3, 0}, {0, -3, 0}, {0, 1, 0}, {-3, 1, 0});
    TMeshData& high = Mesh();
    high.Quad({0, 3, 0}, {3, 3, 0}, {3, 6, 0}, {0, 6, 0});
    Add(low, {0, 1, 0, 1});
    Add(high, {1, 1, 0, 1});
    Viewport->CameraMatrix = TMatrix3D::CreateLookAtRH({0, 1.5f, 12}, {0, 1.5f, 0}, {0, 1, 0});
    auto* refraction = MakePass<TVantrelRenderPassRefraction>("water");
    refraction->SetSurfacePosition({0, 2, 0});
    refraction->SetSurfaceNormal({0, -1, 0});
    if (auto* r = dynamic_cast<TCompositeRenderer*>(refraction->GetRenderer())) r->SetFXAA(0);
    const auto colourAt = [&](const TPoint3D& p) {
        const TMatrix3D view = Viewport->CameraMatrix;
        auto* c = refraction->GetRenderer()->GetSharedContext();
        const TMatrix3D m = view * c->GetCurrentProjectionMatrix() * refraction->GetBiasMatrix();
        const TPoint3D uv = passfx::Project(p, m);
        const std::vector<float> image = passfx::ReadFloats(refraction->GetOutputTexture(), 4);
        return Rgb(image, c->GetWidth(), int(uv.X * c->GetWidth()), int(uv.Y * c->GetHeight()));
    };
    Viewport->Frame();
    EXPECT_THAT(colourAt({-1.5f, -1, 0}), NearColor(TVector3D(0, 1, 0, 1)));
    EXPECT_THAT(colourAt({1.5f, 4.5f, 0}), NearColor(TVector3D(0, 0, 0, 1)));
    EXPECT_FALSE(
        dynamic_cast<TVantrelContext*>(refraction->GetRenderer()->GetSharedContext())->IsClippingPlaneActive(0));
    EXPECT_EQ(refraction->GetTextureMatrix(nullptr, false), refraction->GetBiasMatrix());
    EXPECT_EQ(refraction->GetOutputDepthTexture(),
        dynamic_cast<TCompositeRenderer*>(refraction->GetRenderer())->GetPositionTexture());
    refraction->SetClippingEnabled(false);
    Viewport->Frame();
    EXPECT_THAT(colourAt({1.5f, 4.5f, 0}), NearColor(TVector3D(1, 1, 0, 1)));
    EXPECT_FALSE(
        dynamic_cast<TVantrelContext*>(refraction->GetRenderer()->GetSharedContext())->IsClippingPlaneActive(0));
}

// ---------------------------------------------------------------- the default material's inputs

// The mirror of ReflectionShowsTheMirroredObject as a floor drawn with the default material:
// where the mirrored eye sees the red box through the floor, the floor mixes red into its white
// at the reflection power; elsewhere it mixes in the reflection's black fill.
TEST_F(ScenePassesGL, ReflectiveFloorShowsTheReflectedBox)
{
    TVantrelRenderPassReflection* reflection = BoxOverMirror();
    TVantrelDefaultMaterialSource& floor = MakeSurface();
    floor.SetReflections(true);
    floor.SetReflectionPower(0.5f);
    floor.SetReflectionPass(reflection);
    TMeshData& plane = Mesh();
    plane.Quad({-20, 0, -20}, {20, 0, -20}, {20, 0, 20}, {-20, 0, 20});
    AddToMainPass(plane, &floor);
    Viewport->Frame();

    EXPECT_EQ(
        floor.Material()->ShaderData().PassData[0].ReflectTextureMatrix, reflection->GetTextureMatrix(nullptr, true));
    // The box itself, to pin where a world point lands in the image.
    EXPECT_THAT(MainImageAt({0, 1.1f, 0.6f}), NearColor(TVector3D(1, 0, 0, 1)));
    // The ray from the mirrored eye (0, -4, 6) to the box's inside point (0, 1.1, 0) crosses the
    // floor at z = 6 x (1 - 4 / 5.1); the camera sees that floor point in front of the box.
    const TPoint3D mirrored = reflection->GetMirroredEye();
    ASSERT_NEAR(mirrored.Y, -4.0f, 1e-3f);
    const float t = -mirrored.Y / (1.1f - mirrored.Y);
    const TPoint3D onFloor(0, 0, mirrored.Z * (1 - t));
    EXPECT_THAT(MainImageAt(onFloor), NearColor(TVector3D(1, 0.5f, 0.5f, 1)));
    EXPECT_THAT(MainImageAt({3, 0, 0}), NearColor(TVector3D(0.5f, 0.5f, 0.5f, 1)));

    // Power 0: the reflection step leaves the matrix and the shader mixes nothing in.
    floor.Material()->ShaderData().PassData[0].ReflectTextureMatrix = TMatrix3D::Identity();
    floor.SetReflectionPower(0);
    Viewport->Frame();
    EXPECT_EQ(floor.Material()->ShaderData().PassData[0].ReflectTextureMatrix, TMatrix3D::Identity());
    EXPECT_THAT(MainImageAt(onFloor), NearColor(TVector3D(1, 1, 1, 1)));

    // A pass over the reflection (a blur, say) is sampled with the matrix of the reflection.
    auto* blur = MakePass<TVantrelRenderPassBlur>("blur");
    auto* blurSource = dynamic_cast<TVantrelRenderPassMaterialSource*>(blur->GetShader());
    ASSERT_NE(blurSource, nullptr);
    blurSource->SetInputPass(reflection);
    ASSERT_EQ(blur->GetInputPass(), reflection);
    floor.SetReflectionPower(0.5f);
    floor.SetReflectionPass(blur);
    Viewport->Frame();
    EXPECT_EQ(
        floor.Material()->ShaderData().PassData[0].ReflectTextureMatrix, reflection->GetTextureMatrix(nullptr, true));
}

// A quad facing the camera in the middle of the room of coloured walls samples the cube map in
// the direction position + reflect(to the eye, normal), which at its centre is -Z: the -Z wall.
// A static map has disabled its pass after drawing and stays visible to the material; its frame
// ended like any other (mip levels made, embedded light gone).
TEST_F(ScenePassesGL, EnvironmentMappedQuadShowsTheWallOfItsDirection)
{
    AddRoom();
    Viewport->CameraMatrix = TMatrix3D::CreateLookAtRH({0, 0, 4}, {0, 0, 0}, {0, 1, 0});
    auto* env = MakePass<TVantrelRenderPassEnvironment>("env");
    env->SetMapSize(16);
    env->SetIsDynamic(false);
    TVantrelDefaultMaterialSource& surface = MakeSurface();
    surface.SetEnvironment(true);
    surface.SetReflectionPower(1);
    surface.SetEnvironmentPass(env);
    TMeshData& quad = Mesh();
    quad.Quad({-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0});
    ASSERT_GT(quad.Vertices[0].NZ, 0.5f) << "the quad faces the camera";
    AddToMainPass(quad, &surface);
    for (int frame = 0; frame < 2; ++frame) {
        Viewport->Frame();
        EXPECT_FALSE(env->GetEnabled());
        EXPECT_FALSE(env->GetEmbeddedLight()->Enabled);
        EXPECT_TRUE(Viewport->Context()->GetShaderLights().empty());
        EXPECT_THAT(MainImageAt({0, 0, 0}), NearColor(WallNz)) << "frame " << frame;
    }
    // The reflection matrix is the bias while the pass runs.
    surface.Material()->ShaderData().PassData[0].ReflectTextureMatrix = TMatrix3D::Identity();
    env->SetIsDynamic(true);
    env->InvalidateEnvironment();
    Viewport->Frame();
    EXPECT_TRUE(env->GetEnabled());
    EXPECT_EQ(surface.Material()->ShaderData().PassData[0].ReflectTextureMatrix, env->GetBiasMatrix());
    EXPECT_THAT(MainImageAt({0, 0, 0}), NearColor(WallNz));
}

// The refraction step hands the material the pass's matrix without the bias; a pass that is
// off or a refraction power of 0 leaves the block alone.
TEST_F(ScenePassesGL, RefractionMatrixReachesTheMaterialWhileThePassRuns)
{
    auto* refraction = MakePass<TVantrelRenderPassRefraction>("water");
    TVantrelDefaultMaterialSource& surface = MakeSurface();
    surface.SetRefractions(true);
    surface.SetRefractionPass(refraction);
    TMeshData& quad = Mesh();
    quad.Quad({-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0});
    AddToMainPass(quad, &surface);
    const auto matrix = [&] { return surface.Material()->ShaderData().PassData[0].RefractTextureMatrix; };
    const TMatrix3D untouched = matrix();
    ASSERT_NE(untouched, refraction->GetBiasMatrix());
    Viewport->Frame();
    EXPECT_EQ(matrix(), untouched) << "refraction power 0";
    surface.SetRefractionPower(0.5f);
    refraction->SetEnabled(false);
    Viewport->Frame();
    EXPECT_EQ(matrix(), untouched) << "pass disabled";
    refraction->SetEnabled(true);
    Viewport->Frame();
    EXPECT_EQ(matrix(), refraction->GetBiasMatrix());
}

} // namespace
} // namespace vantrel::passrender
