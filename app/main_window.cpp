/*
 * Builds the viewer window in code and keeps one model's scale and rotation tied to two sliders,
 * an axis list and the touch gestures. The constructor makes the component tree and hooks up the
 * handlers, FormCreate loads the start-up model, and Button1Click leads through the selection
 * window to DoOnSelectFile, which swaps the model. The rotation itself lives in the model:
 * ComboBox1Change copies the selected angle to the slider, TrackBar2Change copies it back, and
 * FShowingAngle breaks the circle between them. The model can vanish on its own, so Notification
 * clears VantrelModel1 and the handlers test it before use.
 */
#include "app/main_window.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>

#include "app/file_selection.h"
#include "framework/core/log.h"
#include "framework/core/timers.h"
#include "framework/scene3d/objects3d.h"
#include "framework/ui/dialogs.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/model_component.h"
#include "lib/scene/animation.h"
#include "lib/viewport/skybox.h"
#include "lib/viewport/viewport.h"

namespace shapeloom {

using namespace fmx;
using vantrel::TVantrelModel;

std::string ExecutableFolder()
{
    std::error_code ec;
    // On Linux this link points to the running binary, so the result does not depend on the
    // current directory.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

// When the executable's folder is "", this yields the relative path "samples/...", which is
// resolved against the current directory.
std::string SamplePath() { return (std::filesystem::path(ExecutableFolder()) / "samples" / SampleFileName).string(); }

float WrapDegrees(float ADegrees)
{
    // fmod of an infinity is NaN, and NaN would pass through both comparisons below, so such input
    // is turned into 0 first.
    if (!std::isfinite(ADegrees)) return 0;
    // fmod keeps the sign of its first argument: 725 gives 5, while -90 stays -90 and needs the
    // added 360 to become 270.
    float wrapped = std::fmod(ADegrees, 360.0f);
    if (wrapped < 0) wrapped += 360.0f;
    // fmod of a tiny negative value plus 360 rounds to 360 in single precision.
    return wrapped >= 360.0f ? 0.0f : wrapped;
}

namespace {

// The model's angle about axis 0 = X, 1 = Y, 2 = Z; null for any other index.
float* AngleOf(TPoint3D& AAngles, int AAxis)
{
    // The pointer leads into the caller's point. Callers pass a local copy, so a change reaches
    // the model only through a later SetPoint.
    switch (AAxis) {
    case 0: return &AAngles.X;
    case 1: return &AAngles.Y;
    case 2: return &AAngles.Z;
    // An index of -1, meaning no axis is selected, ends up here, so callers have to test the
    // result before using it.
    default: return nullptr;
    }
}

void SetupSky(vantrel::TVantrelSkyBox* ASky)
{
    // The box surrounds the whole scene and would otherwise be in the way of pointer hits.
    ASky->HitTest = false;
    ASky->Scale().SetY(-1);
    // At this size the box encloses the camera, which stands 10 units from the centre, and stays
    // far inside the far plane of 10000.
    ASky->SetSize(TPoint3D(500, 500, 500));
    ASky->Opaque = true;
    ASky->SetFrustumCullingCheck(false);
    ASky->SetMode(vantrel::TVantrelSkyBoxMode::ProceduralSkyBox);
    ASky->SetAllowFog(true);
    ASky->SetCrescent(true);
    ASky->SetCrescentMoon(0.03f);
    ASky->SetCrescentOfsX(-0.5f);
    ASky->SetMoonSurface(0.5f);
    ASky->SetDepolarizationFactor(0.01f);
    ASky->SetDiffuse(TAlphaColors::White);
    ASky->SetEmissive(0x003333FF);
    ASky->SetLuminance(1.1735f);
    ASky->SetMieCoefficient(0.0191f);
    ASky->SetMieDirectionalG(0.793f);
    ASky->SetMieV(4.042f);
    ASky->SetMieZenithLength(1600.0f);
    ASky->SetMieKCoefficientX(0.686f);
    ASky->SetMieKCoefficientY(0.678f);
    ASky->SetMieKCoefficientZ(0.666f);
    ASky->SetMieKCoefficientW(1.0f);
    ASky->SetPrimariesA(4.5e-07f);
    ASky->SetPrimariesB(5.5e-07f);
    ASky->SetPrimariesC(6.8e-07f);
    ASky->SetNumMolecules(2.542e+25f);
    ASky->SetRayleigh(6.77f);
    ASky->SetRayleighZenithLength(1425.0f);
    ASky->SetRefractiveIndex(1.000633f);
    ASky->SetSunAngularDiameterDegrees(1e-09f);
    ASky->SetSunIntensityFactor(2069.0f);
    ASky->SetSunIntensityFalloffSteepness(2.26f);
    ASky->SetTonemapWeighting(10.0f);
    ASky->SetTurbidity(4.75f);
    ASky->SetInclination(0.4f);
    ASky->SetAzimuth(0.22f);
    // Stars and clouds are switched off, though their parameters are set all the same.
    ASky->SetStarsEnabled(false);
    ASky->SetStarDensity(100.0f);
    ASky->SetStarProbe(32.0f);
    ASky->SetStarSize(120.0f);
    ASky->SetStarSpark(0.2f);
    ASky->SetStarBrightness(3.0f);
    ASky->SetStarColor(TAlphaColors::White);
    ASky->SetCloudsEnabled(false);
    ASky->SetCloudColor(TAlphaColors::White);
    ASky->SetCloudIterations(4);
    ASky->SetCloudFrequency(0.02f);
    ASky->SetCloudAmplitude(4.0f);
}

} // namespace

// The component tree in the order a form stream would make it.
TForm1::TForm1(TComponent* AOwner) : TForm(AOwner), StartupFile(SamplePath())
{
    SetName("Form1");
    SetCaption("Form1");
    SetClientSize(1024, 640);

    GestureManager1 = new TGestureManager(this);
    GestureManager1->SetName("GestureManager1");
    GestureManager1->Sensitivity = 80;

    VantrelViewport1 = new vantrel::TVantrelViewport(this);
    VantrelViewport1->SetName("VantrelViewport1");
    VantrelViewport1->SetSize(1024, 640);
    VantrelViewport1->SetAlign(TAlignLayout::Client);
    VantrelViewport1->SetRendererType(vantrel::TRendererType::ForwardRenderer);
    VantrelViewport1->SetManualRendering(false);
    VantrelViewport1->SetFixedFrameRate(60);
    VantrelViewport1->SetUseFixedFrameRate(true);
    VantrelViewport1->SetFrustumCulling(true);
    VantrelViewport1->SetHighRes(false);
    VantrelViewport1->SetVSync(false);
    VantrelViewport1->SetNearPlane(0.1f);
    VantrelViewport1->SetFarPlane(10000.0f);
    VantrelViewport1->SetFog(false);
    VantrelViewport1->SetFogDensity(0.001f);
    VantrelViewport1->SetFogStart(100.0f);
    VantrelViewport1->SetFogEnd(500.0f);
    VantrelViewport1->SetFogColor(TAlphaColors::Black);
    VantrelViewport1->SetSaturation(TPoint3D(0, 1.5f, 0));
    VantrelViewport1->SetEmissiveBlur(0);
    VantrelViewport1->SetGlobalIllumDetail(0);
    VantrelViewport1->SetGlobalIllumSoftness(1.0f);
    VantrelViewport1->SetShadowStrength(0.4f);
    VantrelViewport1->SetFXAA(1);
    VantrelViewport1->SetDiagnosticsActive(false);
    VantrelViewport1->SetColor(TAlphaColors::Black);
    // The gesture manager has to exist by now, which is why it is made before the viewport.
    VantrelViewport1->Touch.GestureManager = GestureManager1;
    // These two gestures are the ones VantrelViewport1Gesture has cases for, so a further gesture
    // needs a change in both places.
    VantrelViewport1->Touch.InteractiveGestures = {TInteractiveGesture::Zoom, TInteractiveGesture::Pan};
    VantrelViewport1->OnGesture = TGestureEvent::Of<&TForm1::VantrelViewport1Gesture>(this);

    // The dummy is both the camera's parent and its target: turning it would swing the camera
    // around the centre at a constant distance of 10.
    Dummy1 = new TDummy(this);
    Dummy1->SetName("Dummy1");
    Dummy1->SetParent(VantrelViewport1);
    Dummy1->SetSize(1, 1, 1);

    Camera1 = new TCamera(this);
    Camera1->SetName("Camera1");
    Camera1->SetParent(Dummy1);
    Camera1->SetAngleOfView(45);
    Camera1->Position().SetPoint(TPoint3D(0, 0, -10));
    Camera1->SetTarget(Dummy1);
    VantrelViewport1->SetCamera(Camera1);
    VantrelViewport1->SetUsingDesignCamera(false);

    Button1 = AddAlignedControl<TButton>(VantrelViewport1, this, TAlignLayout::MostTop, 32);
    Button1->SetName("Button1");
    Button1->SetText("Open ...");
    Button1->OnClick = TNotifyEvent::Of<&TForm1::Button1Click>(this);

    TrackBar1 = new TTrackBar(this);
    TrackBar1->SetName("TrackBar1");
    TrackBar1->SetParent(VantrelViewport1);
    TrackBar1->SetOrientation(TOrientation::Vertical);
    TrackBar1->SetWidth(19);
    TrackBar1->SetMargins(TBounds(0, 32, 16, 32));
    TrackBar1->SetAlign(TAlignLayout::Right);
    // A minimum above zero keeps the slider from collapsing the model to a point.
    TrackBar1->SetMin(0.01f);
    TrackBar1->SetValue(1.0f);
    // Hooked up after the start values are set, so that building the slider does not run the
    // handler.
    TrackBar1->OnChange = TNotifyEvent::Of<&TForm1::TrackBar1Change>(this);

    TrackBar2 =
        AddAlignedControl<TTrackBar>(VantrelViewport1, this, TAlignLayout::MostBottom, 19, TBounds(128, 0, 32, 16));
    TrackBar2->SetName("TrackBar2");
    TrackBar2->SetMin(0);
    // 360 would be the same angle as 0, so the slider stops one degree short of it.
    TrackBar2->SetMax(359);
    TrackBar2->SetValue(0);
    TrackBar2->OnChange = TNotifyEvent::Of<&TForm1::TrackBar2Change>(this);

    Light1 = new TLight(this);
    Light1->SetName("Light1");
    Light1->SetParent(VantrelViewport1);
    Light1->LightType = TLightType::Point;
    Light1->Color = TAlphaColors::White;
    Light1->SpotCutOff = 180;
    Light1->Position().SetPoint(TPoint3D(0, -8, -10));

    // Owned by the viewport, as every later model is.
    VantrelModel1 = new TVantrelModel(VantrelViewport1);
    VantrelModel1->SetName("VantrelModel1");
    VantrelModel1->SetParent(VantrelViewport1);
    // X is also the axis selected at first, so the angle slider starts at 90 once FormCreate has
    // shown the angle.
    VantrelModel1->RotationAngle().SetX(90);
    VantrelModel1->SetSize(1, 1, 1);
    VantrelModel1->Opaque = true;
    VantrelModel1->SetFrustumCullingCheck(true);
    VantrelModel1->SetWrapMode(TMeshWrapMode::Original);
    // The viewport owns the model, so the form has to ask to be told of its destruction. Without
    // this, VantrelModel1 could dangle.
    VantrelModel1->FreeNotification(this);

    ComboBox1 = new TComboBox(this);
    ComboBox1->SetName("ComboBox1");
    ComboBox1->SetParent(VantrelViewport1);
    // The order must match the indices in AngleOf, as the item index is passed there unchanged.
    for (const char* axis : {"X", "Y", "Z"}) ComboBox1->Add(axis);
    ComboBox1->SetItemIndex(0);
    ComboBox1->Anchors = {TAnchorKind::akLeft, TAnchorKind::akBottom};
    ComboBox1->SetPosition(TPointF(16, 600));
    ComboBox1->SetSize(100, 32);
    ComboBox1->OnChange = TNotifyEvent::Of<&TForm1::ComboBox1Change>(this);

    VantrelSkyBox1 = new vantrel::TVantrelSkyBox(this);
    VantrelSkyBox1->SetName("VantrelSkyBox1");
    VantrelSkyBox1->SetParent(VantrelViewport1);
    SetupSky(VantrelSkyBox1);

    // Part of the stored tree; it has no handler.
    Timer1 = new TTimer(this);
    Timer1->SetName("Timer1");
    Timer1->SetInterval(100);

    VantrelAssetsManager1 = new vantrel::TVantrelAssetsManager(this);
    VantrelAssetsManager1->SetName("VantrelAssetsManager1");
    VantrelAssetsManager1->LOD = vantrel::TVantrelLevelOfDetail::LowQuality;

    // Loading is left to FormCreate, so StartupFile can still be changed after construction.
    OnCreate = TNotifyEvent::Of<&TForm1::FormCreate>(this);
}

void TForm1::Notification(TComponent* AComponent, TOperation AOperation)
{
    TForm::Notification(AComponent, AOperation);
    // The field is compared by address, so the removal of another component leaves it alone. When
    // DoOnSelectFile deletes the old model, this runs before the new one is stored.
    if (AOperation == opRemove && AComponent == VantrelModel1) VantrelModel1 = nullptr;
}

void TForm1::StartAnimation()
{
    if (!VantrelModel1 || !VantrelModel1->AnimationManager()) return;
    auto* manager = VantrelModel1->AnimationManager();
    // A model without animations is an ordinary case, so the count is tested before the current
    // one is asked for.
    if (manager->Animations().Count() > 0)
        if (auto* current = manager->Current()) current->Start();
}

void TForm1::FormCreate(TObject*)
{
    // The package is made once, before the first load, because DoOnSelectFile passes the same one
    // for every later model.
    FPackage = VantrelAssetsManager1->AddEmptyPackage("TestPackage");
    // Without the sample (or a reader for it) the viewer still runs, with the sky and the light.
    try {
        // This fills the model object the constructor made, whereas DoOnSelectFile gets a new
        // object for each file.
        VantrelModel1->LoadFromFile(FPackage, StartupFile, {});
    } catch (const std::exception& e) {
        Log.d("<ERROR> start-up model \"%s\" not loaded: %s", {StartupFile, std::string(e.what())});
    }
    StartAnimation();
    if (VantrelModel1) {
        // With hit testing off, the model does not take the pointer input that the viewport needs
        // for its gestures.
        VantrelModel1->HitTest = false;
        VantrelModel1->SetWrapMode(TMeshWrapMode::Fit);
    }
    ComboBox1Change(this);
}

void TForm1::Button1Click(TObject*)
{
    // SelectFile returns only after the callback has run. The lambda then stays stored in fmSelect
    // with its pointer to this form, but nothing calls it until the next SelectFile replaces it.
    SelectFile([this](const std::string& ASelected) { DoOnSelectFile(ASelected); });
}

void TForm1::DoOnSelectFile(const std::string& ASelected)
{
    if (ASelected.empty()) return;
    // Load first: a failed open must not leave the window without the model it had.
    TVantrelModel* model = nullptr;
    try {
        model = TVantrelModel::LoadNewModelFromFile(VantrelViewport1, FPackage, ASelected, {});
    } catch (const std::exception& e) {
        const std::string message = "\"" + ASelected + "\" could not be opened: " + e.what();
        Log.d("<ERROR> " + message);
        ShowMessage(message);
        return;
    }
    // The old model must go before the field is reassigned, because Notification recognises it by
    // comparing with the field. If the field is already null, the delete does nothing.
    delete VantrelModel1; // the free notification clears the field
    VantrelModel1 = model;
    // The notification belongs to one object, so each new model has to be registered again.
    VantrelModel1->FreeNotification(this);
    VantrelModel1->SetParent(VantrelViewport1);
    // The scale comes from the slider, so a zoom made by gesture on the old model is not carried
    // over. Times 100 it becomes a zoom distance: a slider at 1.5 restarts the zoom at 150, which
    // the gesture handler turns back into 1.5.
    const float v = TrackBar1->GetValue();
    VantrelModel1->Scale().SetPoint(TPoint3D(v, v, v));
    // The wheel zooms the new model from the scale it was given, not from the last one's zoom.
    RestartWindowZoom(static_cast<int>(std::lround(v * 100)));
    StartAnimation();
    ComboBox1Change(this);
}

float TForm1::ModelAngle() const
{
    if (!VantrelModel1) return 0;
    // The angle is returned as the model holds it, without wrapping: after a pan it can be -10
    // while the slider shows 350.
    TPoint3D angles = VantrelModel1->RotationAngle().GetPoint();
    const float* angle = AngleOf(angles, ComboBox1->GetItemIndex());
    return angle ? *angle : 0;
}

void TForm1::ComboBox1Change(TObject*)
{
    if (!VantrelModel1) return;
    TPoint3D angles = VantrelModel1->RotationAngle().GetPoint();
    const float* angle = AngleOf(angles, ComboBox1->GetItemIndex());
    if (!angle) return;
    // SetValue can call TrackBar2Change before it returns. For a model at -30 the slider gets 330,
    // and without the flag that 330 would be written back to the model.
    FShowingAngle = true;
    try {
        TrackBar2->SetValue(WrapDegrees(*angle));
    } catch (...) {
        // The flag must also fall when SetValue throws, or the angle slider would have no effect
        // from then on.
        FShowingAngle = false;
        throw;
    }
    FShowingAngle = false;
}

void TForm1::TrackBar1Change(TObject*)
{
    if (!VantrelModel1) return;
    const float v = TrackBar1->GetValue();
    // The slider value is the scale factor itself, equal on all three axes, and replaces whatever
    // scale a zoom gesture had set.
    VantrelModel1->Scale().SetPoint(TPoint3D(v, v, v));
}

void TForm1::TrackBar2Change(TObject*)
{
    if (!VantrelModel1 || FShowingAngle) return;
    // All three angles are read and written back together, so that turning about one axis leaves
    // the other two as they were.
    TPoint3D angles = VantrelModel1->RotationAngle().GetPoint();
    float* angle = AngleOf(angles, ComboBox1->GetItemIndex());
    if (!angle) return;
    *angle = TrackBar2->GetValue();
    VantrelModel1->RotationAngle().SetPoint(angles);
}

void TForm1::VantrelViewport1Gesture(TObject*, const TGestureEventInfo& AEventInfo, bool& AHandled)
{
    // The first and last events of a gesture change nothing on the model; they are still marked as
    // handled.
    const bool beginOrEnd = AEventInfo.Flags.Contains(TInteractiveGestureFlag::gfBegin) ||
        AEventInfo.Flags.Contains(TInteractiveGestureFlag::gfEnd);
    switch (AEventInfo.GestureID) {
    case igiZoom:
        if (VantrelModel1 && !beginOrEnd) {
            // The distance sets the scale outright and does not multiply the present one: 150
            // gives 1.5 whatever the scale was before.
            const float d = static_cast<float>(AEventInfo.Distance / 100.0);
            VantrelModel1->Scale().SetPoint(TPoint3D(d, d, d));
        }
        AHandled = true;
        break;
    case igiPan:
        if (VantrelModel1 && !beginOrEnd) {
            // Five units of horizontal travel make one degree, and moving left counts as positive:
            // from X 300 to 250 adds 10 degrees. Vertical movement is ignored.
            const float dx = (FLastPos.X - AEventInfo.Location.X) / 5.0f;
            TPoint3D angles = VantrelModel1->RotationAngle().GetPoint();
            if (float* angle = AngleOf(angles, ComboBox1->GetItemIndex())) {
                *angle += dx;
                VantrelModel1->RotationAngle().SetPoint(angles);
            }
            // Moves the slider along with the pan. The sum in the model is left unwrapped; only
            // the slider's value is wrapped.
            ComboBox1Change(this);
        }
        // Stored on the begin event too, so the first real step is measured from where this pan
        // started and not from where the last one ended.
        FLastPos = AEventInfo.Location;
        AHandled = true;
        break;
    default: AHandled = false; break;
    }
}

} // namespace shapeloom
