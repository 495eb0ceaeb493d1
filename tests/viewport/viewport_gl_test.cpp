// The viewport on a headless form: frames drawn for real, culling by the draw counters,
// picking, screen-world conversions, screenshots and the statistics overlay.

#include <gmock/gmock.h>

#include <atomic>
#include <cmath>

#include "framework/core/dateutils.h"
#include "framework/graphics/bitmap.h"
#include "framework/scene3d/texture_bitmap.h"
#include "lib/context/context.h"
#include "lib/materials/material_factory.h"
#include "lib/passes/composite_renderer.h"
#include "lib/passes/renderer.h"
#include "tests/support/recording_pass.h"
#include "tests/viewport/viewport_fixture.h"

namespace vantrel::viewporttest {
namespace {

TEST_F(ViewportGL, AOneMeshSceneShowsTheClearColourAtTheCornersAndTheMeshAtTheCentre)
{
    TVantrelMesh* mesh = AddQuad(Red);
    Paint();
    ASSERT_NE(viewport->Bitmap(), nullptr);
    EXPECT_EQ(viewport->Bitmap()->Width(), Size);
    for (auto [x, y] : {std::pair{0, 0}, {Size - 1, 0}, {0, Size - 1}, {Size - 1, Size - 1}})
        EXPECT_EQ(Pixel(x, y), Blue) << x << "," << y;
    EXPECT_EQ(Pixel(Size / 2, Size / 2), Red);
    // The paint put the image on the form.
    EXPECT_EQ(form->BackBuffer().GetPixel(Size / 2, Size / 2), Red);
    EXPECT_EQ(form->BackBuffer().GetPixel(1, 1), Blue);
    // The design rig (controller and camera), the target dummy, the camera, the mesh.
    ASSERT_EQ(viewport->RenderingList().size(), 5u);
    EXPECT_EQ(viewport->RenderingList().back(), mesh);
}

TEST_F(ViewportGL, AMeshOutsideTheFrustumIsNotDrawnUnlessItSkipsTheTest)
{
    AddQuad(Red);
    TVantrelMesh* far = AddQuad(Red, fmx::TPoint3D(1000, 0, 0));
    Paint();
    EXPECT_EQ(TVantrelContext::DrawCallDiagnostics().DrawCalls, 1);

    far->SetFrustumCullingCheck(false);
    Paint();
    EXPECT_EQ(TVantrelContext::DrawCallDiagnostics().DrawCalls, 2);

    // Culling off leaves every engine control in.
    far->SetFrustumCullingCheck(true);
    viewport->SetFrustumCulling(false);
    Paint();
    EXPECT_EQ(TVantrelContext::DrawCallDiagnostics().DrawCalls, 2);
}

TEST_F(ViewportGL, ObjectAtPointAnswersTheMeshAtTheCentreTheViewportAtACornerAndNothingOutside)
{
    TVantrelMesh* mesh = AddQuad(Red);
    Paint();
    EXPECT_EQ(viewport->ObjectAtPoint(fmx::TPointF(Size / 2.0f, Size / 2.0f)), mesh);
    EXPECT_EQ(viewport->ObjectAtPoint(fmx::TPointF(2, 2)), viewport);
    EXPECT_EQ(viewport->ObjectAtPoint(fmx::TPointF(Size + 10.0f, 5)), nullptr);
    EXPECT_EQ(form->ObjectAtPoint(fmx::TPointF(Size / 2.0f, Size / 2.0f)), mesh);
}

TEST_F(ViewportGL, RayCastIntersectTakesOnlyControlsWithMouseHandlers)
{
    struct TMoves : fmx::TObject {
        void Move(fmx::TObject*, fmx::TShiftState, float, float) { ++Count; }
        int Count = 0;
    } moves;
    TVantrelMesh* mesh = AddQuad(Red);
    Paint();
    const fmx::TPointF centre(Size / 2.0f, Size / 2.0f);
    EXPECT_EQ(viewport->RayCastIntersect(centre), nullptr);
    mesh->OnMouseMove = fmx::TMouseMoveEvent::Of<&TMoves::Move>(&moves);
    EXPECT_EQ(viewport->RayCastIntersect(centre), mesh);
    EXPECT_EQ(moves.Count, 1);
    EXPECT_EQ(viewport->RayCastIntersect(fmx::TPointF(1, 1)), nullptr);
}

TEST_F(ViewportGL, ScreenToWorldAndBackRoundTrips)
{
    Paint();
    for (const fmx::TPointF p : {fmx::TPointF(32, 32), fmx::TPointF(5, 50), fmx::TPointF(60, 3)}) {
        const fmx::TPoint3D world = viewport->ScreenToWorld(p);
        const fmx::TPointF back = viewport->WorldToScreen(world);
        EXPECT_NEAR(back.X, p.X, 0.01f);
        EXPECT_NEAR(back.Y, p.Y, 0.01f);
    }
    // The centre lies on the camera's line of sight.
    const fmx::TPoint3D centre = viewport->ScreenToWorld(fmx::TPointF(32, 32));
    EXPECT_NEAR(centre.X, 0, 1e-3);
    EXPECT_NEAR(centre.Y, 0, 1e-3);

    viewport->SetCamera(nullptr);
    EXPECT_EQ(viewport->ScreenToWorld(fmx::TPointF(32, 32)), fmx::TPoint3D(0, 0, 0));
    EXPECT_EQ(viewport->WorldToScreen(fmx::TPoint3D(1, 2, 3)), fmx::TPointF(0, 0));
}

TEST_F(ViewportGL, AScreenshotHasTheViewportsSizeAndTheLastImage)
{
    AddQuad(Red);
    std::unique_ptr<fmx::TBitmap> before = viewport->MakeScreenshot();
    ASSERT_EQ(before->Width(), Size);
    ASSERT_EQ(before->Height(), Size);
    EXPECT_EQ(before->GetPixel(Size / 2, Size / 2), 0x00000000u); // no frame yet: transparent

    Paint();
    std::unique_ptr<fmx::TBitmap> shot = viewport->MakeScreenshot();
    EXPECT_EQ(shot->Width(), Size);
    EXPECT_EQ(shot->GetPixel(Size / 2, Size / 2), Red);
    EXPECT_EQ(shot->GetPixel(0, 0), Blue);
}

int YellowPixels(const fmx::TBitmap& ABitmap)
{
    int n = 0;
    for (int y = 0; y < ABitmap.Height(); ++y)
        for (int x = 0; x < ABitmap.Width(); ++x)
            n += (ABitmap.GetPixel(x, y) & 0x00FFFF00u) == 0x00FFFF00u && (ABitmap.GetPixel(x, y) & 0xFFu) < 0x40u;
    return n;
}

TEST_F(ViewportGL, TheStatisticsOverlayIsPaintedOnlyWhileActive)
{
    form->SetClientSize(256, 440);
    viewport->SetColor(0xFF000000);
    Paint();
    EXPECT_EQ(YellowPixels(form->BackBuffer()), 0);
    viewport->SetDiagnosticsActive(true);
    Paint();
    EXPECT_GT(YellowPixels(form->BackBuffer()), 200);
    EXPECT_EQ(viewport->Diagnostics().DrawCycles, 1);
}

TEST_F(ViewportGL, AResizeBelowOnePixelIsLoggedAndKeepsTheRenderer)
{
    fmx::TLogCapture log;
    viewport->SetAlign(fmx::TAlignLayout::None);
    viewport->SetSize(0, Size);
    EXPECT_TRUE(log.Contains("ERROR: Illegal viewport resize(0, 64)"));
    EXPECT_EQ(viewport->GetMainPassRenderer()->GetSize().X, Size);
}

TEST_F(ViewportGL, ARenderErrorIsLoggedOnceAndTheNextFramesStillDraw)
{
    struct TBroken : fmx::TControl3D {
        using fmx::TControl3D::TControl3D;
        void Render(fmx::TContext3D&) override { throw fmx::Exception("broken control"); }
    };
    auto* broken = new TBroken(viewport);
    broken->Opaque = true;
    broken->SetParent(viewport);
    fmx::TLogCapture log;
    Paint();
    Paint();
    int lines = 0;
    for (const std::string& line : log.Lines()) lines += line.find("broken control") != std::string::npos;
    EXPECT_EQ(lines, 1);

    delete broken;
    AddQuad(Red);
    Paint();
    EXPECT_EQ(Pixel(Size / 2, Size / 2), Red);
}

// The flag is the state of the viewport that draws: making another viewport leaves it alone,
// and a frame sets it from its own viewport (not designed here).
TEST_F(ViewportGL, DesignTimeModeFollowsTheViewportThatRenders)
{
    DesignTimeMode = true; // as a designed viewport's frame leaves it
    delete new TVantrelViewport(form.get());
    EXPECT_TRUE(DesignTimeMode);
    Paint();
    EXPECT_FALSE(DesignTimeMode);
}

TEST_F(ViewportGL, LockedRenderingKeepsTheLastImageAndManualRenderingWaitsForRenderManual)
{
    AddQuad(Red);
    Paint();
    viewport->SetColor(0xFF00FF00);
    viewport->SetLockRendering(true);
    Paint();
    EXPECT_EQ(Pixel(0, 0), Blue);
    EXPECT_EQ(form->BackBuffer().GetPixel(0, 0), Blue);

    viewport->SetLockRendering(false);
    viewport->SetManualRendering(true);
    Paint();
    EXPECT_EQ(Pixel(0, 0), Blue);
    viewport->RenderManual();
    EXPECT_EQ(Pixel(0, 0), 0xFF00FF00u);
}

// Sky boxes come first in the rendering list, in the reverse of the order met; the rest
// follows the tree depth first. A stand-in of the sky box class is registered under its
// name when the real one is not (the registry knows a class by unit and class name).
class TVantrelSkyBox : public TVantrelMesh
{
    FMX_CLASS_INFO(TVantrelSkyBox, TVantrelMesh, "Vantrel.SkyBox")
public:
    using TVantrelMesh::TVantrelMesh;
};

TEST_F(ViewportGL, TheRenderingListPutsSkyBoxesFirstAndLeavesOutHiddenSubtrees)
{
    fmx::TClass skyClass = fmx::FindClassByName(SkyBoxClass);
    if (!skyClass) {
        fmx::RegisterClass(TVantrelSkyBox::ClassInfo());
        skyClass = TVantrelSkyBox::ClassInfo();
    }
    ASSERT_NE(skyClass->Create, nullptr);
    TVantrelMesh* a = AddQuad(Red);
    auto* sky1 = dynamic_cast<fmx::TControl3D*>(skyClass->Create(viewport));
    sky1->SetParent(viewport);
    TVantrelMesh* b = AddQuad(Red);
    TVantrelMesh* inner = AddQuad(Red);
    inner->SetParent(b);
    auto* sky2 = dynamic_cast<fmx::TControl3D*>(skyClass->Create(viewport));
    sky2->SetParent(viewport);
    auto* hidden = new fmx::TDummy(viewport);
    hidden->SetParent(viewport);
    hidden->SetVisible(false);
    TVantrelMesh* underHidden = AddQuad(Red);
    underHidden->SetParent(hidden);

    viewport->CollectRenderingList();
    fmx::TControl3D* rig = viewport->GetDesignCameraController();
    const std::vector<fmx::TControl3D*> expected = {
        sky2, sky1, rig, viewport->GetDesignCamera(), target, camera, a, b, inner, hidden};
    EXPECT_EQ(viewport->RenderingList(), expected);
}

} // namespace
} // namespace vantrel::viewporttest

namespace vantrel::viewporttest {
namespace {

// Notes whether it is drawn into the main renderer's context or a pass's.
class TJournalMesh : public TVantrelMesh
{
public:
    TJournalMesh(fmx::TComponent* AOwner, TVantrelViewport* AViewport, std::vector<std::string>& AJournal)
        : TVantrelMesh(AOwner), FViewport(AViewport), FJournal(AJournal)
    { }
    void Render(fmx::TContext3D& AContext) override
    {
        FJournal.push_back(&AContext == FViewport->GetMainPassRenderer()->GetSharedContext() ? "main" : "pass");
        TVantrelMesh::Render(AContext);
    }

private:
    TVantrelViewport* FViewport;
    std::vector<std::string>& FJournal;
};

TEST_F(ViewportGL, PassesRunAroundTheMainPassAndAnIgnoredControlIsLeftOutOfThatPassOnly)
{
    std::vector<std::string> journal;
    auto* mesh = new TJournalMesh(viewport, viewport, journal);
    mesh->SetFrustumCullingCheck(false);
    mesh->Opaque = true;
    mesh->SetParent(viewport);
    auto* pre = new test_support::TRecordingPass(viewport, TRenderPassType::Pre, journal, 2);
    auto* post = new test_support::TRecordingPass(viewport, TRenderPassType::Post, journal, 2);
    for (auto* p : {pre, post}) {
        p->Initialize();
        p->SetViewport(viewport);
    }
    pre->SetId("pre");
    post->SetId("post");
    viewport->AddRenderPass(pre); // a second registration adds nothing
    ASSERT_EQ(viewport->RenderPasses()->size(), 2u);

    Paint();
    EXPECT_THAT(
        journal, ::testing::ElementsAre("pre 0", "pass", "pre 1", "pass", "main", "post 0", "pass", "post 1", "pass"));
    EXPECT_EQ(viewport->GetMainPassRenderer()->GetAttachedRenderer(), nullptr);
    EXPECT_EQ(viewport->GetCurrentRenderer(), viewport->GetMainPassRenderer());

    journal.clear();
    pre->IgnoreControl(mesh);
    Paint();
    EXPECT_THAT(journal, ::testing::ElementsAre("pre 0", "pre 1", "main", "post 0", "pass", "post 1", "pass"));

    // A freed pass leaves the viewport's list.
    delete post;
    EXPECT_EQ(viewport->RenderPasses()->size(), 1u);
}

} // namespace
} // namespace vantrel::viewporttest

namespace vantrel::viewporttest {
namespace {

// The engine's default material (the factory the start-up installs) on a quad lit from the
// camera's side, drawn by the forward renderer: G-buffer, composite chain and FXAA.
class ForwardViewportGL : public ViewportGL
{
protected:
    void SetUp() override
    {
        ViewportGL::SetUp();
        SetMeshMaterialFactory([](fmx::TComponent* AOwner, TModelDef* AModel, TMaterialRefDef* ARef) {
            return TVantrelMaterial::CreateMaterial(dynamic_cast<TVantrelControl*>(AOwner), AModel, ARef);
        });
        viewport->SetRendererType(TRendererType::ForwardRenderer);
        auto* light = new fmx::TLight(viewport);
        light->SetParent(viewport);
        light->RotationAngle().SetPoint(fmx::TPoint3D(0, 180, 0)); // shines along -z, onto the quad
    }
};

TEST_F(ForwardViewportGL, AOneMeshSceneShowsTheClearColourAtTheCornersAndTheMeshAtTheCentre)
{
    TRenderer* renderer = viewport->GetMainPassRenderer();
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->ClassName(), "TForwardRenderer");
    EXPECT_EQ(viewport->GetCurrentRenderer(), renderer);
    AddQuad(Red);
    // FXAA 1 shows the FXAA pass's image, 0 the composite image of the renderer itself; the
    // second frame of each runs on the pass instances the first one made.
    for (int32_t fxaa : {1, 0}) {
        viewport->SetFXAA(fxaa);
        for (int frame = 0; frame < 2; ++frame) {
            Paint();
            for (auto [x, y] : {std::pair{0, 0}, {Size - 1, 0}, {0, Size - 1}, {Size - 1, Size - 1}})
                EXPECT_EQ(Pixel(x, y), Blue)
                    << "fxaa " << fxaa << " at " << x << "," << y << ": " << std::hex << Pixel(x, y);
            EXPECT_EQ(Pixel(Size / 2, Size / 2), Red)
                << "fxaa " << fxaa << ": " << std::hex << Pixel(Size / 2, Size / 2);
            EXPECT_EQ(renderer->GetAttachedRenderer(), nullptr); // the hand-over lasts one frame
        }
    }
    EXPECT_EQ(form->BackBuffer().GetPixel(Size / 2, Size / 2), Red);
    EXPECT_EQ(form->BackBuffer().GetPixel(1, 1), Blue);
}

TEST_F(ForwardViewportGL, AResizedOrHighResViewportRemakesTheChainAtItsNewSize)
{
    AddQuad(Red);
    Paint();
    form->SetClientSize(2 * Size, Size);
    Paint();
    ASSERT_EQ(viewport->Bitmap()->Width(), 2 * Size);
    EXPECT_EQ(Pixel(Size, Size / 2), Red);
    EXPECT_EQ(Pixel(1, Size / 2), Blue);

    // A renderer made while the viewport renders at twice its size takes that size too.
    form->SetClientSize(Size, Size);
    form->SetSceneScale(2.0f);
    viewport->SetHighRes(true);
    viewport->SetRendererType(TRendererType::ForwardRenderer);
    EXPECT_EQ(viewport->GetMainPassRenderer()->GetSize().X, 2 * Size);
    Paint();
    ASSERT_EQ(viewport->Bitmap()->Width(), 2 * Size);
    EXPECT_EQ(Pixel(Size, Size), Red);
    EXPECT_EQ(Pixel(2, 2), Blue);
}

// Timer frames count the forward renderer's embedded passes: the G-buffer and the composite,
// then one for FXAA, and its voxelize controller, which sits in the viewport's pass list even
// while global illumination is off; the legacy renderer has none of them, and the replaced
// renderer leaves no controller behind.
TEST_F(ForwardViewportGL, TheStatisticsCountTheForwardRenderersPasses)
{
    AddQuad(Red);
    viewport->SetDiagnosticsActive(true);
    auto thirtyTicks = [this] {
        for (int i = 0; i < 30; ++i) viewport->FixedIntervalTick(nullptr);
        return viewport->Diagnostics().RenderPasses;
    };
    EXPECT_EQ(thirtyTicks(), 4);
    viewport->SetFXAA(0);
    EXPECT_EQ(thirtyTicks(), 3);
    viewport->SetRendererType(TRendererType::LegacyRenderer);
    EXPECT_EQ(thirtyTicks(), 0);
    EXPECT_EQ(viewport->Diagnostics().TotalFrames, 90);
    EXPECT_EQ(Pixel(Size / 2, Size / 2), Red);
}

TEST_F(ForwardViewportGL, PostProcessingValuesReachTheRendererAndANewRendererTakesAllButTheSoftness)
{
    auto* renderer = dynamic_cast<TCompositeRenderer*>(viewport->GetMainPassRenderer());
    ASSERT_NE(renderer, nullptr);
    viewport->SetSaturation(fmx::TPoint3D(0.5f, 1, 2));
    viewport->SetEmissiveBlur(20);
    viewport->SetGlobalIllumDetail(99); // the viewport stores it, the renderer clamps
    viewport->SetGlobalIllumSoftness(2.5f);
    viewport->SetShadowStrength(12.5f);
    viewport->SetReflectionStrength(3);
    viewport->SetFXAA(4);
    viewport->SetFarPlane(500);
    auto expectForwarded = [this](TCompositeRenderer& r, float ASoftness) {
        EXPECT_EQ(r.GetSaturation(), fmx::TPoint3D(0.5f, 1, 2));
        EXPECT_EQ(r.GetEmissiveBlur(), 15);
        EXPECT_EQ(r.GetGlobalIllumDetail(), 7);
        EXPECT_FLOAT_EQ(r.GetGlobalIllumSoftness(), ASoftness);
        EXPECT_FLOAT_EQ(r.GetShadowStrength(), 10.0f);
        EXPECT_FLOAT_EQ(r.GetReflectionStrength(), 3.0f);
        EXPECT_EQ(r.GetFXAA(), 4);
        EXPECT_EQ(viewport->GetGlobalIllumDetail(), 99);
    };
    expectForwarded(*renderer, 2.5f);

    viewport->SetRendererType(TRendererType::ForwardRenderer);
    auto* again = dynamic_cast<TCompositeRenderer*>(viewport->GetMainPassRenderer());
    ASSERT_NE(again, nullptr);
    expectForwarded(*again, 1.0f); // the renderer's own default until the property is set again
    EXPECT_EQ(static_cast<TVantrelContext*>(viewport->GetContext())->GetFarPlane(), viewport->GetFarPlane());
    viewport->SetGlobalIllumSoftness(2.5f);
    EXPECT_FLOAT_EQ(again->GetGlobalIllumSoftness(), 2.5f);

    // The legacy renderer takes none of them; the viewport keeps its values.
    viewport->SetRendererType(TRendererType::LegacyRenderer);
    viewport->SetFXAA(2);
    EXPECT_EQ(viewport->GetMainPassRenderer()->ClassName(), "TLegacyRenderer");
    EXPECT_EQ(viewport->GetFXAA(), 2);
}

} // namespace
} // namespace vantrel::viewporttest

namespace vantrel::viewporttest {
namespace {

TEST_F(ViewportGL, LightsInTheTreeReachTheContextAndAFreedLightLeaves)
{
    AddQuad(Red);
    auto* light = new fmx::TLight(viewport);
    light->SetParent(viewport);
    Paint();
    ASSERT_EQ(viewport->LightCount(), 1);
    EXPECT_EQ(viewport->Lights(0), light);
    auto* ctx = static_cast<TVantrelContext*>(viewport->GetContext());
    EXPECT_EQ(ctx->GetShaderLights().size(), 1u);
    delete light;
    EXPECT_EQ(viewport->LightCount(), 0);
    Paint();
    EXPECT_EQ(ctx->GetShaderLights().size(), 0u);
    EXPECT_EQ(Pixel(Size / 2, Size / 2), Red);
}

} // namespace
} // namespace vantrel::viewporttest

namespace vantrel::viewporttest {
namespace {

TEST_F(ViewportGL, HighResRendersAtTheFormsScaleAndFollowsItsChanges)
{
    AddQuad(Red);
    viewport->SetHighRes(true);
    EXPECT_EQ(viewport->Bitmap()->Width(), Size); // the form's scale is 1
    form->SetSceneScale(2.0f);
    EXPECT_FLOAT_EQ(viewport->GetViewportScale(), 2.0f);
    ASSERT_EQ(viewport->Bitmap()->Width(), 2 * Size);
    EXPECT_EQ(viewport->GetMainPassRenderer()->GetSize().Y, 2 * Size);
    Paint();
    EXPECT_EQ(Pixel(Size, Size), Red);
    EXPECT_EQ(Pixel(2, 2), Blue);
    EXPECT_EQ(viewport->MakeScreenshot()->Width(), 2 * Size);
    // Picking takes screen points and finds the scaled image's pixels.
    EXPECT_NE(viewport->ObjectAtPoint(fmx::TPointF(Size / 2.0f, Size / 2.0f)), viewport);
}

} // namespace
} // namespace vantrel::viewporttest

namespace vantrel::viewporttest {
namespace {

// The clock behind the stopwatches and the viewport's tick, stepped by hand.
std::atomic<int64_t> gNow{0};
int64_t FakeNow() { return gNow.load(); }

// Each draw takes 2.5 ms of the stepped clock: a frame's render time is exactly that.
class TSlowControl : public fmx::TControl3D
{
public:
    using fmx::TControl3D::TControl3D;
    void Render(fmx::TContext3D&) override { gNow += 2'500'000; }
};

TEST_F(ViewportGL, TwentyFramesInFiftyMillisecondsGiveFourHundredFramesPerSecond)
{
    gNow = 1'000'000'000;
    fmx::SetTimeStampSource(&FakeNow);
    struct TRestore {
        ~TRestore() { fmx::SetTimeStampSource(nullptr); }
    } restore;
    auto* slow = new TSlowControl(viewport);
    slow->Opaque = true;
    slow->SetParent(viewport);
    viewport->SetDiagnosticsActive(true);
    for (int frame = 1; frame < 20; ++frame) Paint();
    // 47.5 ms: the rate window is still open.
    EXPECT_EQ(viewport->FPS(), 0);
    EXPECT_EQ(viewport->Diagnostics().PaintingCycles, 0);
    Paint();
    EXPECT_NEAR(viewport->FPS(), 400, 1e-6);
    const TRenderingDiagnostics& d = viewport->Diagnostics();
    EXPECT_NEAR(d.PaintingTime, 0.05, 1e-9);
    EXPECT_EQ(d.PaintingCycles, 20);
    EXPECT_NEAR(d.PaintingFPS, 400, 1e-6);
    // The window starts again: the rate stays until the next 50 ms are full.
    Paint();
    EXPECT_NEAR(viewport->FPS(), 400, 1e-6);
}

TEST_F(ViewportGL, InDesignStateThePaintFramesTheImageWithADashedLine)
{
    auto isBlue = [this](int x, int y) { return form->BackBuffer().GetPixel(x, y) == Blue; };
    Paint();
    for (int x : {0, 1, 4, 10}) EXPECT_TRUE(isBlue(x, 0)) << x; // no frame at run time

    viewport->SetDesigning(true);
    Paint();
    // A one-pixel line on the outermost pixels, in dashes of three pixels on and three off,
    // grey blended over the image (0xA0909090).
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {2, 0}, {6, 0}, {Size - 2, Size - 1}, {0, 7}, {Size - 1, 13}}) {
        const fmx::TAlphaColor p = form->BackBuffer().GetPixel(x, y);
        const fmx::TAlphaColorRec c(p);
        EXPECT_TRUE(c.R > 0x40 && c.R == c.G && c.B > c.R) << x << "," << y << " " << std::hex << p;
    }
    for (auto [x, y] : {std::pair{3, 0}, {5, 0}, {9, 0}, {0, 4}, {1, 1}, {Size / 2, 1}, {Size - 2, Size - 2}})
        EXPECT_TRUE(isBlue(x, y)) << x << "," << y;
}

} // namespace
} // namespace vantrel::viewporttest

namespace vantrel::viewporttest {
namespace {

// A viewport away from the form's origin: the ray cast takes screen points, as the pick does.
TEST_F(ViewportGL, RayCastIntersectConvertsTheScreenPointToTheViewport)
{
    struct TMoves : fmx::TObject {
        void Move(fmx::TObject*, fmx::TShiftState, float AX, float AY) { At = fmx::TPointF(AX, AY); }
        fmx::TPointF At{0, 0};
    } moves;
    form->SetClientSize(2 * Size, Size);
    viewport->SetAlign(fmx::TAlignLayout::None);
    viewport->SetBounds(Size, 0, Size, Size);
    TVantrelMesh* mesh = AddQuad(Red);
    mesh->OnMouseMove = fmx::TMouseMoveEvent::Of<&TMoves::Move>(&moves);
    Paint();
    ASSERT_EQ(Pixel(Size / 2, Size / 2), Red);
    const fmx::TPointF centre(Size * 1.5f, Size / 2.0f);
    EXPECT_EQ(viewport->ObjectAtPoint(centre), mesh);
    EXPECT_EQ(viewport->RayCastIntersect(centre), mesh);
    EXPECT_EQ(moves.At, centre) << "the handler gets the screen point";
    // The viewport-local point of the centre, taken as a screen point, lies left of it.
    EXPECT_EQ(viewport->RayCastIntersect(fmx::TPointF(Size / 2.0f, Size / 2.0f)), nullptr);
    EXPECT_EQ(viewport->RayCastIntersect(fmx::TPointF(Size + 2.0f, 2)), nullptr);
}

// The screenshot of a form at scale 2 is twice the viewport's size, says so in its bitmap scale,
// and shows the whole image.
TEST_F(ViewportGL, AScreenshotIsDrawnAtTheFormsScale)
{
    AddQuad(Red);
    form->SetSceneScale(2.0f);
    Paint();
    std::unique_ptr<fmx::TBitmap> shot = viewport->MakeScreenshot();
    ASSERT_EQ(shot->Width(), 2 * Size);
    ASSERT_EQ(shot->Height(), 2 * Size);
    auto* scaled = dynamic_cast<fmx::TTextureBitmap*>(shot.get());
    ASSERT_NE(scaled, nullptr);
    EXPECT_FLOAT_EQ(scaled->GetBitmapScale(), 2.0f);
    EXPECT_EQ(shot->GetPixel(Size, Size), Red);
    EXPECT_EQ(shot->GetPixel(2, 2), Blue);
    EXPECT_EQ(shot->GetPixel(2 * Size - 2, 2 * Size - 2), Blue);
}

} // namespace
} // namespace vantrel::viewporttest
