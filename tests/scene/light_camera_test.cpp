// Lights and cameras from their definitions, and the smooth camera controller driven by
// mouse and wheel events on a hand-driven clock.

#include <gmock/gmock.h>

#include <cmath>

#include "framework/core/filer.h"
#include "framework/core/timers.h"
#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/model_def.h"
#include "lib/scene/camera.h"
#include "lib/scene/light.h"
#include "lib/utils/math.h"
#include "tests/scene/scene_fixtures.h"
#include "tests/support/def_free_watch.h"

namespace vantrel::scenetest {
namespace {

using fmx::TShiftState;
using fmx::TShiftStateItem;

class LightTest : public SceneTest
{ };

TEST_F(LightTest, SettersClamp)
{
    TVantrelLight light;
    struct Case {
        void (TVantrelLight::*Set)(float);
        float (TVantrelLight::*Get)() const;
        float In, Out;
    } cases[] = {
        {&TVantrelLight::SetIntensity, &TVantrelLight::GetIntensity, 15, 10},
        {&TVantrelLight::SetIntensity, &TVantrelLight::GetIntensity, -1, 0},
        {&TVantrelLight::SetScatteringIntensity, &TVantrelLight::GetScatteringIntensity, 11, 10},
        {&TVantrelLight::SetScatteringExposure, &TVantrelLight::GetScatteringExposure, 2, 1},
        {&TVantrelLight::SetScatteringDecay, &TVantrelLight::GetScatteringDecay, 3, 2},
        {&TVantrelLight::SetScatteringDensity, &TVantrelLight::GetScatteringDensity, -4, 0},
        {&TVantrelLight::SetScatteringDensity, &TVantrelLight::GetScatteringDensity, 5, 5},
    };
    for (const auto& c : cases) {
        (light.*c.Set)(c.In);
        EXPECT_FLOAT_EQ((light.*c.Get)(), c.Out) << c.In;
    }
    light.SetScattering(7, 1);
    EXPECT_EQ(light.GetScattering(7), 0);
}

TEST_F(LightTest, DefaultsAndDefinitionOwnership)
{
    {
        TVantrelLight light;
        EXPECT_TRUE(light.DefIsStandalone());
        ASSERT_NE(light.Def(), nullptr);
        EXPECT_EQ(light.Def()->GetOwnerRef(), nullptr);
        EXPECT_FLOAT_EQ(light.GetIntensity(), 1);
        EXPECT_EQ(light.GetAmbient(), fmx::TAlphaColorF::Create(0, 0, 0, 1));
        EXPECT_FLOAT_EQ(light.GetScatteringExposure(), 0.0034f);
    }
    // Under a mesh whose definition sits in a model, the model's light list keeps the light's
    // definition after the light is gone.
    TModelDef model(nullptr, nullptr);
    auto meshDefOwned = std::make_unique<TMeshDef>(&model);
    TMeshDef* meshDef = meshDefOwned.get();
    model.AddChild(std::move(meshDefOwned));
    TVantrelMesh mesh;
    mesh.SetDef(meshDef);
    const auto before = model.Lights() ? model.Lights()->size() : 0;
    auto* light = new TVantrelLight(&mesh);
    EXPECT_FALSE(light->DefIsStandalone());
    EXPECT_EQ(light->Def()->GetOwnerRef(), meshDef);
    ASSERT_NE(model.Lights(), nullptr);
    EXPECT_EQ(model.Lights()->size(), before + 1);
    delete light;
    EXPECT_EQ(model.Lights()->size(), before + 1);
    EXPECT_EQ(model.Lights()->back().get()->GetOwnerRef(), meshDef);
}

// The definition a light or camera made for itself, with no model list to keep it, goes with
// the object, not before; one it was loaded from is its keeper's: only referred to, and
// forgotten when the keeper frees it.
template <class TObject, class TDef> void CheckDefinitionLife()
{
    auto object = std::make_unique<TObject>();
    test_support::FreeWatch own(object->Def());
    auto loaded = std::make_unique<TDef>(nullptr);
    object->LoadFromDefinition(loaded.get());
    EXPECT_EQ(object->Def(), loaded.get());
    EXPECT_FALSE(own.Freed);
    loaded.reset();
    EXPECT_EQ(object->Def(), nullptr);
    object.reset();
    EXPECT_TRUE(own.Freed);
}

TEST_F(LightTest, OwnDefinitionGoesWithTheObjectALoadedOneIsReferredTo)
{
    CheckDefinitionLife<TVantrelLight, TLightDef>();
    CheckDefinitionLife<TVantrelCamera, TCameraDef>();
}

TEST_F(LightTest, BuiltFromDefinition)
{
    TLightDef def(nullptr);
    def.SetId("Sun light");
    def.LightType = fmx::TLightType::Spot;
    def.Diffuse = fmx::TAlphaColorF::Create(1, 0, 0, 1);
    def.Ambient = fmx::TAlphaColorF::Create(0.1f, 0.2f, 0.3f, 1);
    def.Specular = fmx::TAlphaColorF::Create(0.5f, 0.5f, 0.5f, 1);
    def.Intensity = 20;
    def.ConstantAttenuation = 0.5f;
    def.LinearAttenuation = 0.25f;
    def.QuadraticAttenuation = 0.125f;
    def.ScatteringExposure = 3;
    def.ScatteringDensity = 2;
    def.Direction = TPoint3D(10, 20, 30);
    def.SetTransform(TMatrix3D::CreateTranslation(TPoint3D(4, 5, 6)));

    TVantrelLight light;
    light.LoadFromDefinition(&def);
    EXPECT_EQ(light.Def(), &def);
    EXPECT_EQ(light.Name(), "Sun_light");
    EXPECT_EQ(light.LightType, fmx::TLightType::Spot);
    EXPECT_EQ(light.Color, 0xFFFF0000u);
    EXPECT_EQ(light.GetAmbient(), def.Ambient);
    EXPECT_EQ(light.GetSpecular(), def.Specular);
    EXPECT_FLOAT_EQ(light.GetIntensity(), 10);
    EXPECT_FLOAT_EQ(light.GetConstantAttenuation(), 0.5f);
    EXPECT_FLOAT_EQ(light.GetLinearAttenuation(), 0.25f);
    EXPECT_FLOAT_EQ(light.GetQuadraticAttenuation(), 0.125f);
    EXPECT_FLOAT_EQ(light.GetScatteringExposure(), 1);
    EXPECT_FLOAT_EQ(light.GetScatteringDensity(), 2);
    EXPECT_EQ(light.Position().GetPoint(), TPoint3D(4, 5, 6));
    EXPECT_EQ(light.RotationAngle().GetPoint(), TPoint3D(10, 20, 30));

    const TVantrelShaderLight shader = light.GetLightDescriptionEx();
    EXPECT_EQ(shader.Ambient, def.Ambient);
    EXPECT_FLOAT_EQ(shader.Intensity, 10);
    EXPECT_FLOAT_EQ(shader.QuadraticAttenuation, 0.125f);
    EXPECT_FLOAT_EQ(shader.Scattering.Y, 1);
    EXPECT_FLOAT_EQ(shader.Position.X, 4);
    EXPECT_TRUE(shader.IsEnabled());
}

class CameraTest : public SceneTest
{ };

TEST_F(CameraTest, BuiltFromDefinition)
{
    TVantrelGroup target;
    target.SetName("LookHere");
    static fmx::TComponent* found = nullptr;
    found = &target;
    auto finder = [](std::string_view name) -> fmx::TComponent* { return name == "LookHere" ? found : nullptr; };
    fmx::RegisterFindGlobalComponentProc(finder);

    TCameraDef def(nullptr);
    def.SetId("cam");
    def.Target = "LookHere";
    def.FOV = 60;
    const TMatrix3D m = TMatrix3D::CreateRotationY(fmx::DegToRad(30)) * TMatrix3D::CreateTranslation(TPoint3D(1, 2, 3));
    def.SetTransform(m);
    TVantrelCamera camera;
    EXPECT_TRUE(camera.Def() != nullptr);
    camera.LoadFromDefinition(&def);
    fmx::UnregisterFindGlobalComponentProc(finder);

    EXPECT_EQ(camera.Def(), &def);
    EXPECT_EQ(camera.Name(), "cam");
    EXPECT_EQ(camera.GetTarget(), &target);
    EXPECT_FLOAT_EQ(camera.GetFOV(), 60);
    // The file's camera looks down its -Z: turned half about X to look along +Z here.
    EXPECT_EQ(camera.GetLocalMatrix(), TMatrix3D::CreateScaling(TPoint3D(1, -1, -1)) * m);
    EXPECT_EQ(camera.Position().GetPoint(), TPoint3D(1, 2, 3));
    EXPECT_THROW(camera.GetPerspectiveMatrix(), fmx::Exception);

    TVantrelCamera copy;
    copy.AssignFrom(&camera);
    EXPECT_TRUE(copy.UpdateNeeded());
    EXPECT_EQ(copy.GetTarget(), &target);
    EXPECT_FLOAT_EQ(copy.GetAngleOfView(), 60);
    EXPECT_EQ(copy.Position().GetPoint(), camera.GetAbsolutePosition());
}

// A model file's camera looks down its -Z with +Y up (COLLADA, glTF, X3D): so it shows its
// scene, with a target on that line or without one, turned or not.
TEST_F(CameraTest, AFileCameraShowsWhatTheFileMeans)
{
    TVantrelGroup target;
    target.SetName("Ahead");
    static fmx::TComponent* found = nullptr;
    found = &target;
    auto finder = [](std::string_view name) -> fmx::TComponent* { return name == "Ahead" ? found : nullptr; };
    fmx::RegisterFindGlobalComponentProc(finder);
    for (const float turn : {0.0f, 90.0f, 200.0f})
        for (const bool withTarget : {false, true}) {
            SCOPED_TRACE(testing::Message() << "turned " << turn << (withTarget ? " with" : " without") << " target");
            // The file's camera at (1, 2, 3), turned about Y; its own axes in the world.
            const TMatrix3D m =
                TMatrix3D::CreateRotationY(fmx::DegToRad(turn)) * TMatrix3D::CreateTranslation(TPoint3D(1, 2, 3));
            const TPoint3D eye(1, 2, 3);
            const TPoint3D fileRight(m.m11, m.m12, m.m13), fileUp(m.m21, m.m22, m.m23), fileBack(m.m31, m.m32, m.m33);
            const TPoint3D ahead = eye - fileBack * 5.0f;
            target.Position().SetPoint(ahead);
            TCameraDef def(nullptr);
            def.SetTransform(m);
            if (withTarget) def.Target = "Ahead";
            TVantrelCamera camera;
            camera.LoadFromDefinition(&def);
            ASSERT_EQ(camera.GetTarget() != nullptr, withTarget);
            const TMatrix3D viewProjection =
                camera.GetCameraMatrix() * TMatrix3D::CreatePerspectiveFovRH(fmx::DegToRad(45), 1, 1, 100);
            auto clip = [&](TPoint3D p) { return (fmx::TVector3D(p, 1) * viewProjection).ToPoint3D(true); };
            EXPECT_NEAR(clip(ahead).X, 0, 1e-4f);
            EXPECT_NEAR(clip(ahead).Y, 0, 1e-4f);
            EXPECT_GT(clip(ahead + fileRight).X, 0.05f);
            EXPECT_NEAR(clip(ahead + fileRight).Y, 0, 1e-4f);
            EXPECT_GT(clip(ahead + fileUp).Y, 0.05f) << "the file's up is up on the screen";
            EXPECT_NEAR(clip(ahead + fileUp).X, 0, 1e-4f);
            const fmx::TVector3D inView = fmx::TVector3D(ahead, 1) * camera.GetCameraMatrix();
            EXPECT_LT(inView.Z, 0) << "in front of the camera";
        }
    fmx::UnregisterFindGlobalComponentProc(finder);
}

// A camera placed by a matrix, copied: the copy looks the same way, about one axis and about
// all three, also when it was turned before.
TEST_F(CameraTest, AssignFromCopiesTheTurn)
{
    const auto turn = [](float AX, float AY, float AZ) {
        return TMatrix3D::CreateRotationX(fmx::DegToRad(AX)) * TMatrix3D::CreateRotationY(fmx::DegToRad(AY)) *
            TMatrix3D::CreateRotationZ(fmx::DegToRad(AZ));
    };
    const TMatrix3D cases[] = {turn(0, 90, 0), turn(90, 0, 0), turn(0, 0, -90), turn(30, -50, 70)};
    for (const TMatrix3D& rotation : cases) {
        TCameraDef def(nullptr);
        def.SetTransform(rotation * TMatrix3D::CreateTranslation(TPoint3D(1, 2, 3)));
        TVantrelCamera camera;
        camera.LoadFromDefinition(&def);
        TVantrelCamera copy;
        copy.RotationAngle().SetPoint(TPoint3D(10, 20, 30));
        copy.AssignFrom(&camera);
        const TMatrix3D& a = copy.GetAbsoluteMatrix();
        const TMatrix3D& b = camera.GetAbsoluteMatrix();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(a(r, c), b(r, c), 1e-4) << "row " << r << " column " << c;
    }
}

// Older form streams: "NearPlane" and "FarPlane" are read (and dropped), nothing is written.
class TPlaneReader : public fmx::TReader
{
public:
    void DefineProperty(
        const std::string& AName, const TReaderProc& AReadData, const TWriterProc&, bool AHasData) override
    {
        Defined.push_back(AName);
        Written = Written || AHasData;
        if (AReadData && (AName == "NearPlane" || AName == "FarPlane")) AReadData(*this);
    }
    void DefineBinaryProperty(const std::string&, const TStreamProc&, const TStreamProc&, bool) override { }
    void ReadCollection(fmx::TCollection&) override { }
    double ReadFloat() override
    {
        ++Floats;
        return 0.5;
    }
    std::vector<std::string> Defined;
    int Floats = 0;
    bool Written = false;
};

TEST_F(CameraTest, LegacyPlanesAreReadAndDropped)
{
    TVantrelCamera camera;
    camera.SetAngleOfView(50);
    TPlaneReader reader;
    reader.ReadComponent(camera, nullptr);
    EXPECT_THAT(reader.Defined, ::testing::IsSupersetOf({"NearPlane", "FarPlane"}));
    EXPECT_EQ(reader.Floats, 2);
    EXPECT_FALSE(reader.Written);
    EXPECT_FLOAT_EQ(camera.GetAngleOfView(), 50);
}

// ---- the smooth camera controller

class ControllerTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        controller = std::make_unique<TVantrelSmoothCameraController>();
        camera = new TVantrelCamera(controller.get());
        controller->SetCamera(camera);
        viewport.SetName("");
        controller->SetViewport(&viewport);
    }
    void TearDown() override { controller.reset(); }
    // One timer tick, 33 ms after the previous one.
    void Tick()
    {
        clock.AdvanceMs(33);
        ASSERT_GE(fmx::ProcessTimers(), 1);
    }
    void Drag(float dx, float dy, TShiftState shift)
    {
        viewport.MouseDown(fmx::TMouseButton::mbLeft, shift, 100, 100);
        viewport.MouseMove(shift, 100 + dx, 100 + dy);
        viewport.MouseUp(fmx::TMouseButton::mbLeft, shift, 100 + dx, 100 + dy);
    }

    TManualClock clock; // before the controller: its stopwatch and timer read it
    TVantrelViewport viewport;
    std::unique_ptr<TVantrelSmoothCameraController> controller;
    TVantrelCamera* camera = nullptr;
};

TEST_F(ControllerTest, CameraIsAttachedAndMovedOffTheOrigin)
{
    EXPECT_EQ(camera->GetParent(), controller.get());
    EXPECT_EQ(camera->GetTarget(), controller.get());
    EXPECT_EQ(camera->Position().GetPoint(), TPoint3D(0, -10, -25));
    EXPECT_EQ(controller->GetInterval(), 33u);
    EXPECT_TRUE(controller->GetEnabled());
}

TEST_F(ControllerTest, LeftDragTurnsAndDecaysUntilTheThreshold)
{
    Drag(20, 0, TShiftState{TShiftStateItem::ssLeft});
    EXPECT_FLOAT_EQ(controller->Impulse.X, 20);

    // The step by hand: dec = ln(i) * 1.5, angle += 15 * dt * sqrt(dec).
    float impulse = 20, angle = 0;
    int ticks = 0;
    while (impulse >= 3.01f && ticks < 100) {
        Tick();
        const float dec = std::log(impulse) * 1.5f;
        impulse -= dec;
        angle += 15 * 0.033f * std::sqrt(dec);
        ++ticks;
        EXPECT_NEAR(controller->Impulse.X, impulse, 1e-4) << "tick " << ticks;
        EXPECT_NEAR(controller->RotationAngle().GetY(), angle, 1e-3) << "tick " << ticks;
    }
    EXPECT_GT(ticks, 1);
    EXPECT_LT(controller->Impulse.X, 3.01f);
    // Below the threshold nothing moves any more, and the impulse keeps its value.
    const float rest = controller->Impulse.X;
    Tick();
    Tick();
    EXPECT_FLOAT_EQ(controller->Impulse.X, rest);
    EXPECT_NEAR(controller->RotationAngle().GetY(), angle, 1e-3);
    EXPECT_GT(viewport.Updates, 0); // the steps are bracketed by the viewport's update
}

TEST_F(ControllerTest, VerticalLeftDragsMoveTheCameraTheirWayAndTurnNothing)
{
    // Dragging down (+y on the screen) gives a negative up/down impulse, which moves the
    // camera's Y down from 0; dragging up the other way. The step by hand: dec = s * ln(|i|) *
    // 1.5, y += s * 1 * dt * sqrt(|dec|).
    for (const float dy : {20.0f, -20.0f}) {
        SCOPED_TRACE(dy);
        camera->Position().SetPoint(TPoint3D(0, 0, -25));
        controller->Impulse = TPoint3D(0, 0, 0);
        controller->RotationAngle().SetY(0);
        Drag(0, dy, TShiftState{TShiftStateItem::ssLeft});
        EXPECT_FLOAT_EQ(controller->Impulse.X, 0);
        EXPECT_FLOAT_EQ(controller->Impulse.Y, -dy);
        float impulse = -dy, y = 0;
        const float s = dy > 0 ? -1.0f : 1.0f;
        for (int tick = 1; tick <= 4; ++tick) {
            Tick();
            const float dec = s * std::log(std::fabs(impulse)) * 1.5f;
            impulse -= dec;
            y += s * 0.033f * std::sqrt(std::fabs(dec));
            EXPECT_NEAR(controller->Impulse.Y, impulse, 1e-4) << "tick " << tick;
            EXPECT_NEAR(camera->Position().GetY(), y, 1e-4) << "tick " << tick;
        }
        EXPECT_TRUE(dy > 0 ? y < -0.1f : y > 0.1f);
        EXPECT_FLOAT_EQ(controller->RotationAngle().GetY(), 0);
        EXPECT_FLOAT_EQ(camera->Position().GetZ(), -25);
    }
}

TEST_F(ControllerTest, VerticalRightDragsShiftForwardOrUpWithShift)
{
    // Without Shift a drag up (-y) pushes the controller along the view direction, with Shift
    // a drag down (+y) along the camera's up vector; one step moves it by s * 0.5 * dt *
    // sqrt(ln(|i|) * 1.5) along that axis.
    const struct {
        TShiftState Shift;
        float Dy;
        TPoint3D Impulse;
    } cases[] = {
        {TShiftState{TShiftStateItem::ssRight}, -8, TPoint3D(0, 0, 8)},
        {TShiftState{TShiftStateItem::ssRight}, 8, TPoint3D(0, 0, -8)},
        {TShiftState{TShiftStateItem::ssRight, TShiftStateItem::ssShift}, 8, TPoint3D(0, 8, 0)},
        {TShiftState{TShiftStateItem::ssRight, TShiftStateItem::ssShift}, -8, TPoint3D(0, -8, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Dy);
        controller->ShiftImpulse = TPoint3D(0, 0, 0);
        controller->Position().SetPoint(TPoint3D(0, 0, 0));
        viewport.MouseDown(fmx::TMouseButton::mbRight, c.Shift, 50, 50);
        viewport.MouseMove(c.Shift, 50, 50 + c.Dy);
        viewport.MouseUp(fmx::TMouseButton::mbRight, c.Shift, 50, 50 + c.Dy);
        EXPECT_EQ(controller->ShiftImpulse, c.Impulse);
        const bool alongView = c.Impulse.Z != 0;
        const float i = alongView ? c.Impulse.Z : c.Impulse.Y;
        const float s = i > 0 ? 1.0f : -1.0f;
        const float step = s * 0.5f * 0.033f * std::sqrt(std::log(std::fabs(i)) * 1.5f);
        const fmx::TVector3D axis = alongView ? camera->GetAbsoluteDirection() : camera->GetAbsoluteUp();
        Tick();
        const TPoint3D p = controller->Position().GetPoint();
        EXPECT_NEAR(p.X, axis.X * step, 1e-5);
        EXPECT_NEAR(p.Y, axis.Y * step, 1e-5);
        EXPECT_NEAR(p.Z, axis.Z * step, 1e-5);
        EXPECT_FLOAT_EQ(controller->Impulse.Y, 0);
    }
}

TEST_F(ControllerTest, ImpulseLimitsRangesAndNormalisedRotation)
{
    controller->AddXImpulse(200);
    Tick();
    // Cut to 75 first, then decayed once.
    EXPECT_NEAR(controller->Impulse.X, 75 - std::log(75.0f) * 1.5f, 1e-4);

    // Turning backwards wraps into [0, 360) and the rotation range clamps.
    controller->Impulse.X = -50;
    Tick();
    EXPECT_GE(controller->RotationAngle().GetY(), 0);
    EXPECT_LT(controller->RotationAngle().GetY(), 360);

    // The zoom never takes the camera beyond -100 or -1.
    controller->Intensity.Z = 1000;
    bool handled = false;
    for (int i = 0; i < 40; ++i) {
        viewport.MouseWheel(TShiftState{TShiftStateItem::ssShift}, 120, handled);
        Tick();
        ASSERT_LE(camera->Position().GetZ(), -1);
    }
    EXPECT_TRUE(handled);
    EXPECT_FLOAT_EQ(camera->Position().GetZ(), -1);
    controller->Impulse.Z = -50;
    controller->LimitZ = fmx::TPointF(-30, -1);
    for (int i = 0; i < 200; ++i) {
        controller->Impulse.Z = -50;
        Tick();
    }
    EXPECT_FLOAT_EQ(camera->Position().GetZ(), -30);
}

TEST_F(ControllerTest, DecayNeverGrowsOrFlipsAnImpulse)
{
    // 60 is cut to the limit 50, and ln(50) * 50 is far beyond 50: the impulse stops at 0
    // instead of flipping to -145. A negative damping would make it grow: it stays.
    struct Case {
        float Damping, Start, Expected;
    } cases[] = {{50, 60, 0}, {-2, 10, 10}};
    for (const auto& c : cases) {
        controller->Damping.Y = c.Damping;
        controller->Impulse.Y = c.Start;
        Tick();
        EXPECT_FLOAT_EQ(controller->Impulse.Y, c.Expected) << c.Damping;
        EXPECT_GE(camera->Position().GetY(), controller->LimitY.X);
        EXPECT_LE(camera->Position().GetY(), controller->LimitY.Y);
    }
}

TEST_F(ControllerTest, RightDragShiftsAndHandlersChainAndRestore)
{
    // The viewport's own handlers are kept and still called.
    struct TSpy : fmx::TObject {
        int Downs = 0;
        void Down(fmx::TObject*, fmx::TMouseButton, TShiftState, float, float) { ++Downs; }
    } spy;
    TVantrelSmoothCameraController other;
    TVantrelViewport second;
    const auto own = fmx::TMouseEvent::Of<&TSpy::Down>(&spy);
    second.OnMouseDown = own;
    other.SetViewport(&second);
    EXPECT_NE(second.OnMouseDown, own);
    second.MouseDown(fmx::TMouseButton::mbLeft, {}, 0, 0);
    EXPECT_EQ(spy.Downs, 1);
    other.SetViewport(nullptr);
    EXPECT_EQ(second.OnMouseDown, own);

    // Not a viewport: nothing changes.
    TVantrelGroup notViewport;
    controller->SetViewport(&notViewport);
    EXPECT_EQ(controller->GetViewport(), &viewport);

    // Right drag: shift along the camera's left axis and forward.
    viewport.MouseDown(fmx::TMouseButton::mbRight, TShiftState{TShiftStateItem::ssRight}, 0, 0);
    viewport.MouseMove(TShiftState{TShiftStateItem::ssRight}, 10, -5);
    EXPECT_EQ(controller->ShiftImpulse, TPoint3D(10, 0, 5));
    const TPoint3D before = controller->Position().GetPoint();
    Tick();
    EXPECT_NE(controller->Position().GetPoint(), before);
    EXPECT_LT(controller->ShiftImpulse.X, 10);
}

TEST_F(ControllerTest, FreedViewportAndCameraAreForgotten)
{
    {
        TVantrelSmoothCameraController local;
        auto* vp = new TVantrelViewport();
        local.SetViewport(vp);
        delete vp;
        EXPECT_EQ(local.GetViewport(), nullptr);
    }
    delete camera;
    EXPECT_EQ(controller->GetCamera(), nullptr);
    Tick(); // a step without a camera does nothing
    camera = nullptr;
}

} // namespace
} // namespace vantrel::scenetest
