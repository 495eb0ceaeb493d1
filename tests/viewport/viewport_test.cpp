// The viewport's settings, cameras, edit mode and frame-rate step, without drawing; and the
// fixed-rate road, where the timer's ticks render and paints only show the image.

#include <gmock/gmock.h>

#include <chrono>

#include "framework/core/threads.h"
#include "lib/viewport/timer.h"
#include "tests/support/test_support.h"
#include "tests/viewport/viewport_fixture.h"

namespace vantrel::viewporttest {
namespace {

// Fixture for tests that check settings through getters and setters without a rendered frame. Each
// test gets a fresh form and viewport, so a changed setting cannot reach the next test.
class ViewportSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterSceneClasses();
        RegisterViewportClasses();
        form = std::make_unique<fmx::TForm>(nullptr);
        viewport = new TVantrelViewport(form.get());
    }
    // Declared before the form because members are destroyed in reverse order: the form, and the
    // viewport it owns, go while the variable is still set.
    gltest::TScopedEnv headless{fmx::gl::HeadlessEnvVar, "1"};
    std::unique_ptr<fmx::TForm> form;
    TVantrelViewport* viewport = nullptr; // owned by the form
};

TEST_F(ViewportSettings, ConstructionNeedsAnOwnerAndLeavesNoRenderer)
{
    // The constructor throws, so v never comes to exist; MessageOf hands back the exception's text
    // for the comparison.
    EXPECT_EQ(test_support::MessageOf([] { TVantrelViewport v(nullptr); }), "owner component not set");
    EXPECT_EQ(viewport->GetMainPassRenderer(), nullptr);
    EXPECT_EQ(viewport->GetContext(), nullptr);
    EXPECT_EQ(viewport->FPS(), 0);
    EXPECT_EQ(viewport->GetParent(), form.get());
    EXPECT_EQ(viewport->GetAlign(), fmx::TAlignLayout::Client);
    EXPECT_EQ(viewport->GetColor(), 0xFF000000u);
    // The starting step equals the one a rate of 60 gives, and the timer already holds it although
    // it is not running yet.
    EXPECT_EQ(viewport->GetFrameRateStep(), 16);
    EXPECT_EQ(viewport->Timer()->GetInterval(), 16);
    EXPECT_FALSE(viewport->Timer()->GetActive());
    EXPECT_TRUE(viewport->GetUsingDesignCamera());
    EXPECT_EQ(viewport->GetCurrentCamera(), viewport->GetDesignCamera());
    EXPECT_EQ(viewport->GetDesignCameraController()->GetViewport(), viewport);
    EXPECT_EQ(viewport->FogSettings().Mode, 2);
    EXPECT_FLOAT_EQ(viewport->GetFogEnd(), 500.0f);
    EXPECT_EQ(viewport->GetSaturation(), fmx::TPoint3D(0, 1.5f, 0));
}

// Values outside a range move to its nearest end: 20 becomes 15, 12.5 becomes 10 and -1 becomes 0.
// The detail of 99 and the reflection strength of 3 come back unchanged, which shows that the
// setters do not share one upper limit.
TEST_F(ViewportSettings, PostProcessingValuesAreClampedToTheirRanges)
{
    viewport->SetEmissiveBlur(20);
    viewport->SetFXAA(-1);
    viewport->SetShadowStrength(12.5f);
    viewport->SetGlobalIllumSoftness(-1);
    viewport->SetGlobalIllumDetail(99);
    viewport->SetReflectionStrength(3);
    EXPECT_EQ(viewport->GetEmissiveBlur(), 15);
    EXPECT_EQ(viewport->GetFXAA(), 0);
    EXPECT_FLOAT_EQ(viewport->GetShadowStrength(), 10.0f);
    EXPECT_FLOAT_EQ(viewport->GetGlobalIllumSoftness(), 0.0f);
    EXPECT_EQ(viewport->GetGlobalIllumDetail(), 99);
    EXPECT_FLOAT_EQ(viewport->GetReflectionStrength(), 3.0f);

    // The opaque saturation is the X of the saturation point: (0, 1.5, 0) becomes (2, 1.5, 0),
    // with the other two parts untouched.
    viewport->SetOpaqueSaturation(2);
    EXPECT_EQ(viewport->GetSaturation(), fmx::TPoint3D(2, 1.5f, 0));
    viewport->SetCompositeSaturation(0.5f);
    // Index 7 lies beyond the point's three parts and still reads the composite value. The 0.5
    // differs from 2, 1.5 and 0, so it can only come from the setter just called.
    EXPECT_FLOAT_EQ(viewport->GetSaturationIndex(7), 0.5f);

    viewport->SetMultisample(fmx::TMultisample::FourSamples);
    // The getter may return something other than what was set: a request for four samples is kept
    // as two.
    EXPECT_EQ(viewport->GetMultisample(), fmx::TMultisample::TwoSamples);

    viewport->SetFogColor(0xFF336699);
    EXPECT_EQ(viewport->GetFogColor(), 0xFF336699u);
}

TEST_F(ViewportSettings, AnUnknownRendererTypeRaisesAndLeavesNoRenderer)
{
    EXPECT_EQ(test_support::MessageOf([this] { viewport->SetRendererType(static_cast<TRendererType>(7)); }),
        "unsupported renderer type set");
    // Both were null after construction, so these checks show that the refused call left nothing
    // half built behind.
    EXPECT_EQ(viewport->GetMainPassRenderer(), nullptr);
    EXPECT_EQ(viewport->GetContext(), nullptr);
}

TEST_F(ViewportSettings, TheFrameRateStepFollowsTheRateAndTheTimerTakesIt)
{
    struct TCase {
        int32_t Rate;
        int32_t Step;
    };
    // The step is 1000 divided by the rate, cut to a whole number: 1000 / 60 = 16.67 gives 16, and
    // 1000 / 30 gives 33. Rates below 1 count as 1, which avoids a division by zero and gives
    // 1000.
    for (const TCase c : {TCase{60, 16}, TCase{30, 33}, TCase{1000, 1}, TCase{0, 1000}, TCase{-5, 1000}}) {
        viewport->SetFixedFrameRate(c.Rate);
        EXPECT_EQ(viewport->GetFrameRateStep(), c.Step) << c.Rate;
        EXPECT_EQ(viewport->Timer()->GetInterval(), c.Step) << c.Rate;
    }
    // The last case set -5, so reading 1 here shows that the raised rate is what gets stored, not
    // just what the step is computed from.
    EXPECT_EQ(viewport->GetFixedFrameRate(), 1);
}

TEST_F(ViewportSettings, TheDesignCameraAssignedAsCameraStoresNothing)
{
    auto* camera = new fmx::TCamera(viewport);
    camera->SetParent(viewport);
    // The design camera is not accepted as the viewport's own camera, so GetCamera stays null
    // while GetCurrentCamera still has a camera to return.
    viewport->SetCamera(viewport->GetDesignCamera());
    EXPECT_EQ(viewport->GetCamera(), nullptr);
    EXPECT_EQ(viewport->GetCurrentCamera(), viewport->GetDesignCamera());

    viewport->SetCamera(camera);
    EXPECT_EQ(viewport->GetCurrentCamera(), viewport->GetDesignCamera()); // the design camera is in use
    // Leaving the design camera does two things: the assigned camera becomes current, and the
    // design controller lets go of the viewport.
    viewport->SetUsingDesignCamera(false);
    EXPECT_EQ(viewport->GetCurrentCamera(), camera);
    EXPECT_EQ(viewport->GetDesignCameraController()->GetViewport(), nullptr);
    // The viewport must drop its pointer when the camera dies, or GetCurrentCamera would return
    // freed memory. The design camera is still switched off here, so its return comes from the
    // fallback for a null camera.
    delete camera;
    EXPECT_EQ(viewport->GetCamera(), nullptr);
    EXPECT_EQ(viewport->GetCurrentCamera(), viewport->GetDesignCamera());
}

TEST_F(ViewportSettings, EditModeSavesAndRestoresTheCameraChoiceAndCulling)
{
    // Both settings start opposite to what edit mode forces, so that the forcing and the later
    // restoring each show as a change.
    viewport->SetUsingDesignCamera(false);
    viewport->SetFrustumCulling(true);
    viewport->SetEditMode(true);
    EXPECT_TRUE(viewport->GetUsingDesignCamera());
    EXPECT_FALSE(viewport->GetFrustumCulling());
    // Entering again changes nothing: the saved settings survive.
    viewport->SetEditMode(true);
    EXPECT_TRUE(viewport->GetEditMode());
    EXPECT_TRUE(viewport->GetUsingDesignCamera());
    // Had the second entry saved again, it would have stored edit mode's own values, and leaving
    // would bring back the design camera and culling off instead of the choices made at the start.
    viewport->ToggleEditMode();
    EXPECT_FALSE(viewport->GetEditMode());
    EXPECT_FALSE(viewport->GetUsingDesignCamera());
    EXPECT_TRUE(viewport->GetFrustumCulling());
}

TEST_F(ViewportSettings, ResetDesignCameraActsOnlyInEditMode)
{
    fmx::TCamera* design = viewport->GetDesignCamera();
    design->Position().SetPoint(fmx::TPoint3D(1, 2, 3));
    viewport->ResetDesignCamera();
    EXPECT_EQ(design->Position().GetPoint(), fmx::TPoint3D(1, 2, 3));
    viewport->SetEditMode(true);
    // The controller is moved off zero first; otherwise its check below would pass even if the
    // reset left it alone.
    viewport->GetDesignCameraController()->Position().SetPoint(fmx::TPoint3D(4, 4, 4));
    viewport->ResetDesignCamera();
    EXPECT_EQ(design->Position().GetPoint(), fmx::TPoint3D(0, -5, -20));
    EXPECT_EQ(viewport->GetDesignCameraController()->Position().GetPoint(), fmx::TPoint3D(0, 0, 0));
}

TEST_F(ViewportSettings, DesignPositionMovesTheDesignController)
{
    // The viewport keeps no design position of its own: a point written through this accessor is
    // read back from the controller, and the rotation angle works the same way.
    viewport->DesignPosition().SetPoint(fmx::TPoint3D(1, 2, 3));
    EXPECT_EQ(viewport->GetDesignCameraController()->Position().GetPoint(), fmx::TPoint3D(1, 2, 3));
    viewport->DesignRotationAngle().SetPoint(fmx::TPoint3D(0, 90, 0));
    EXPECT_EQ(viewport->GetDesignCameraController()->RotationAngle().GetPoint(), fmx::TPoint3D(0, 90, 0));
}

// ---------------------------------------------------------------- fixed-rate road

// Runs the application loop until ADone holds; false when it still does not after 30 s (a
// slow machine or a sanitizer makes frames slow, so the test waits for ticks, not for time).
template <class F> bool PumpUntil(F ADone)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tested before the deadline, so one that already holds returns true without
    // handling a message. It runs again after every message and should have no side effects. The
    // deadline is only looked at between messages, so a long handler can overrun it.
    while (!ADone()) {
        if (std::chrono::steady_clock::now() > end) return false;
        fmx::Application().HandleMessage(2);
    }
    return true;
}

TEST_F(ViewportGL, InFixedRateModeTheTicksRenderAndPaintsShowTheirImage)
{
    AddQuad(Red);
    viewport->SetUseFixedFrameRate(true);
    EXPECT_TRUE(viewport->Timer()->GetActive());
    TVantrelTimer& timer = *viewport->Timer();
    // No bitmap may exist until a tick has rendered, so the pointer is tested before the pixel is
    // read. ASSERT stops the test here, since the later steps build on this first image.
    ASSERT_TRUE(PumpUntil([&] { return viewport->Bitmap() && Pixel(Size / 2, Size / 2) == Red; }));
    // The loop's paint shows the tick's image.
    ASSERT_TRUE(PumpUntil([&] { return form->BackBuffer().GetPixel(Size / 2, Size / 2) == Red; }));
    // The corner lies outside the quad and shows the background, which the locked part below uses
    // to detect a new frame.
    EXPECT_EQ(form->BackBuffer().GetPixel(0, 0), Blue);

    // Locked: the ticks go on and draw nothing new.
    viewport->SetLockRendering(true);
    // A frame drawn despite the lock would turn the corner green, so a corner that stays blue
    // proves that nothing was rendered.
    viewport->SetColor(0xFF00FF00);
    // Counted after locking, so the three further firings waited for all happen under the lock.
    const int64_t firings = timer.TotalFirings();
    ASSERT_TRUE(PumpUntil([&] { return timer.TotalFirings() >= firings + 3; }));
    EXPECT_EQ(Pixel(0, 0), Blue);
    viewport->SetLockRendering(false);
    // Nothing but the unlocking happens here: a following tick picks up the colour set during the
    // lock.
    EXPECT_TRUE(PumpUntil([&] { return Pixel(0, 0) == 0xFF00FF00u; }));

    viewport->SetUseFixedFrameRate(false);
    EXPECT_FALSE(timer.GetActive());
}

} // namespace
} // namespace vantrel::viewporttest

namespace vantrel::viewporttest {
namespace {

// ---------------------------------------------------------------- the render-list test

class RenderingHelper : public ::testing::Test
{
protected:
    void SetUp() override { RegisterSceneClasses(); }
    // Looking from (0, 0, 10) at the origin.
    TVantrelFrustum frustum =
        TVantrelFrustum::Create(fmx::TMatrix3D::CreatePerspectiveFovRH(fmx::DegToRad(45), 1, 0.1f, 100),
            fmx::TMatrix3D::CreateLookAtRH(fmx::TPoint3D(0, 0, 10), fmx::TPoint3D(0, 0, 0), fmx::TPoint3D(0, 1, 0)),
            fmx::TPoint3D(0, 0, 10));
};

TEST_F(RenderingHelper, VisibilityDesignStateCullingAndTheSceneBounds)
{
    TVantrelMesh inside, outside;
    // Far outside the view: at the origin, 10 from the eye, a 45 degree field reaches only 10 *
    // tan(22.5) = 4.1 to each side.
    outside.Position().SetPoint(fmx::TPoint3D(1000, 0, 0));
    fmx::TControl3D plainOutside;
    plainOutside.Position().SetPoint(fmx::TPoint3D(1000, 0, 0));
    fmx::TLight light;
    light.Position().SetPoint(fmx::TPoint3D(1000, 0, 0));
    const fmx::TComponentState run = 0, design = fmx::csDesigning;

    struct TCase {
        const char* What;
        fmx::TControl3D* Control;
        fmx::TComponentState State;
        bool Culling, Renderable;
    };
    // The outside mesh is dropped only with culling on at run time; design state overrides
    // culling. The plain control at the same place is refused even with culling off, where the
    // mesh passes, and the light passes wherever it stands.
    const TCase cases[] = {
        {"mesh in view", &inside, run, true, true},
        {"mesh out of view", &outside, run, true, false},
        {"mesh out of view, culling off", &outside, run, false, true},
        {"mesh out of view in design state", &outside, design, true, true},
        {"framework control out of view, culling off", &plainOutside, run, false, false},
        {"light anywhere", &light, run, true, true},
    };
    for (const TCase& c : cases) {
        // Renderable can extend the box it is given, so each case starts from an empty one.
        fmx::TBoundingBox bounds = fmx::TBoundingBox::Empty();
        EXPECT_EQ(
            TVantrelRenderingHelper::Renderable(c.Control, frustum, c.State, bounds, c.Culling, true), c.Renderable)
            << c.What;
    }
    fmx::TBoundingBox scratch;
    EXPECT_FALSE(TVantrelRenderingHelper::Renderable(nullptr, frustum, run, scratch, true, true));

    // A mesh that skips the test is drawn out of view and extends the bounds; a light never does.
    outside.SetFrustumCullingCheck(false);
    fmx::TBoundingBox bounds = fmx::TBoundingBox::Empty();
    EXPECT_TRUE(TVantrelRenderingHelper::Renderable(&outside, frustum, run, bounds, true, true));
    EXPECT_TRUE(TVantrelRenderingHelper::Renderable(&light, frustum, run, bounds, true, true));
    EXPECT_FLOAT_EQ(bounds.Max.X, 1000.0f); // a mesh without data is a point at its position

    // Hidden: left out at run time; in design state drawn unless locked.
    inside.SetVisible(false);
    EXPECT_FALSE(TVantrelRenderingHelper::Renderable(&inside, frustum, run, bounds, true, true));
    EXPECT_TRUE(TVantrelRenderingHelper::Renderable(&inside, frustum, design, bounds, true, true));
    inside.Locked = true;
    EXPECT_FALSE(TVantrelRenderingHelper::Renderable(&inside, frustum, design, bounds, true, true));
    // The mesh is still hidden and locked; with the last argument false its visibility is not
    // asked for, and being in view is enough.
    EXPECT_TRUE(TVantrelRenderingHelper::Renderable(&inside, frustum, run, bounds, true, false));
}

TEST_F(ViewportSettings, InDesignStateTheDesignCameraIsCurrentTheTimerStaysOffAndACameraChildIsTaken)
{
    auto* own = new fmx::TCamera(viewport);
    own->SetParent(viewport);
    viewport->SetCamera(own);
    viewport->SetUsingDesignCamera(false);
    // Set after the own camera is assigned and the design camera switched off, to show that design
    // state overrides both choices.
    viewport->SetDesigning(true);
    EXPECT_EQ(viewport->GetCurrentCamera(), viewport->GetDesignCamera());
    // At run time the same call starts the timer; in design state the setting is taken without any
    // ticks.
    viewport->SetUseFixedFrameRate(true);
    EXPECT_FALSE(viewport->Timer()->GetActive());
    auto* added = new fmx::TCamera(viewport);
    // Giving the new camera a parent is enough: it replaces the one assigned earlier without
    // another SetCamera call.
    added->SetParent(viewport);
    EXPECT_EQ(viewport->GetCamera(), added);
}

} // namespace
} // namespace vantrel::viewporttest
