/*
 * Supplies a camera that can be loaded from a camera definition, and a controller that moves a
 * camera smoothly by mouse. The controller puts its own handlers into a viewport and keeps the
 * earlier ones, to call them and to put them back later. Mouse input does not move the camera
 * directly: a left drag, for one, only adds to an impulse, and a timer turns impulses into steps,
 * shrinking them as it goes. Turning and shifting act on the controller, height and distance on
 * the camera, which SetCamera makes the controller's child and aims at it.
 */
#include "lib/scene/camera.h"

#include <algorithm>
#include <cmath>

#include "framework/core/filer.h"
#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/model_def.h"
#include "lib/scene/duplicator.h"
#include "lib/scene/light.h"

namespace vantrel {

using Kind = TVantrelSmoothCameraControlType;

// ---------------------------------------------------------------- TVantrelCamera

TVantrelCamera::TVantrelCamera(TComponent* AOwner) : fmx::TCamera(AOwner), FDefs(NewSelfDefinition<TCameraDef>(AOwner))
{ }

TVantrelCamera::~TVantrelCamera() = default;

TMatrix3D TVantrelCamera::GetPerspectiveMatrix() const { throw fmx::Exception(""); }

// The flag is raised before the inherited call, so whatever that call sets off already finds it
// set.
void TVantrelCamera::MatrixChanged()
{
    FUpdateNeeded = true;
    fmx::TCamera::MatrixChanged();
}

// A null definition leaves the camera as it is. The scaling by (1,-1,-1) has determinant 1, so it
// is a pure turn and mirrors nothing: the local axis (0,0,1) becomes (0,0,-1) before the
// definition's transform acts on it.
void TVantrelCamera::LoadFromDefinition(TCameraDef* ADef)
{
    if (!ADef) return;
    FDefs.Set(ADef);
    // A name given earlier is kept.
    if (Name().empty()) SetName(ADef->GetQualifiedComponentName());
    // The target is looked up by name at this moment, so it must exist before the camera is
    // loaded. If nothing is found, or the hit is no 3D control, the camera ends up without a
    // target.
    SetTarget(dynamic_cast<fmx::TControl3D*>(fmx::FindGlobalComponent(ADef->Target)));
    SetFOV(ADef->FOV);
    // A model file's camera looks down its -Z with +Y up; a camera here looks along its +Z with
    // -Y up (TCamera::GetCameraMatrix). A half turn about its X axis keeps the file's view.
    SetLocalMatrixDecomposed(
        this, TMatrix3D::CreateScaling(TPoint3D(1, -1, -1)) * ADef->Transform(), true, true, true, true);
}

// Takes any fmx::TCamera as source and ignores other objects. The source's absolute position goes
// into the local Position, so both cameras share a place only while this one's parent adds no
// transform.
void TVantrelCamera::AssignFrom(fmx::TObject* ASource)
{
    auto* source = dynamic_cast<fmx::TCamera*>(ASource);
    if (!source) return;
    // The own turn goes first (angles and quaternion), so that the copied angles alone make
    // the new one.
    RotationAngle().SetPointNoChange(TPoint3D(0, 0, 0));
    SavedRotationAngle = TPoint3D(0, 0, 0);
    SetQuaternion(fmx::TQuaternion3D::Identity());
    Position().SetPoint(source->GetAbsolutePosition());
    RotationAngle().SetPoint(source->RotationAngle().GetPoint());
    SetTarget(source->GetTarget());
    SetAngleOfView(source->GetAngleOfView());
    if (dynamic_cast<TVantrelCamera*>(ASource)) FUpdateNeeded = true;
}

// Lets streams that contain these two properties load, although the camera keeps neither value.
// There is no writer and the last argument is false, so they are not written back.
void TVantrelCamera::DefineProperties(fmx::TFiler& AFiler)
{
    fmx::TCamera::DefineProperties(AFiler);
    // The value has to be read even though it is dropped; otherwise the reader would stand on it
    // when it expects the next property.
    const auto drop = [](fmx::TReader& AReader) { (void)AReader.ReadFloat(); };
    AFiler.DefineProperty("NearPlane", drop, {}, false);
    AFiler.DefineProperty("FarPlane", drop, {}, false);
}

// Draws the camera symbol and its line of sight, at design time only. Without a target both follow
// the camera's own axes; with one, the symbol is turned toward it and the line is drawn in world
// coordinates.
void TVantrelCamera::DoRender(fmx::TContext3D& AContext)
{
    if (Tag() == 0xFFFE || !AContext.Valid() || !HasState(fmx::csDesigning)) return;
    constexpr fmx::TAlphaColor Body = 0xFF60A799, Lens = 0xFF9C60A7;
    auto symbol = [&AContext] {
        AContext.FillCube(TPoint3D(0, 0, 0), TPoint3D(0.8f, 0.8f, 0.8f), 1, Body);
        AContext.FillCube(TPoint3D(0, 0, 0.5f), TPoint3D(0.3f, 0.3f, 1.4f), 1, Lens);
    };
    fmx::TControl3D* target = GetTarget();
    if (!target) {
        symbol();
        AContext.DrawLine(TPoint3D(0, 0, 0), TPoint3D(0, 0, 1000), 1, Lens);
        return;
    }
    const TPoint3D eye = GetAbsolutePosition();
    // Points from the target back to the eye, hence the negative factors below. Eye (0,0,-10) and
    // a target at the origin give (0,0,-1), and the line runs from the eye through the target to
    // (0,0,990).
    const TPoint3D d = (eye - target->GetAbsolutePosition()).Normalize();
    const TMatrix3D saved = AContext.GetCurrentMatrix();
    // Puts the context's matrix back on every way out, also when a drawing call raises. It holds a
    // reference to the saved matrix, so it must be declared after it.
    struct TRestore {
        fmx::TContext3D& Context;
        const TMatrix3D& Matrix;
        ~TRestore() { Context.SetMatrix(Matrix); }
    } restore{AContext, saved};
    // A look-at matrix takes the world into the camera's view; its inverse does the opposite and
    // turns the symbol toward the target. Multiplying by the saved matrix then puts it where the
    // camera stands.
    AContext.SetMatrix(TMatrix3D::CreateLookAtDirRH(TPoint3D(0, 0, 0), -d, TPoint3D(0, -1, 0)).Inverse() * saved);
    symbol();
    // The eye is an absolute position, so the camera's own matrix must not be applied to it again.
    AContext.SetMatrix(TMatrix3D::Identity());
    AContext.DrawLine(eye, eye + d * -1000.0f, 1, Lens);
}

void TVantrelCamera::CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator)
{
    ADuplicator->CopyControl3DFields(this, ASource);
    auto* source = dynamic_cast<fmx::TCamera*>(ASource);
    if (!source) return;
    SetAngleOfView(source->GetAngleOfView());
    // The target goes through the duplicator, which decides what the new camera refers to and
    // hands it to the callback.
    ADuplicator->CopyReference<fmx::TControl3D>(
        this, source->GetTarget(), [this](fmx::TControl3D* t) { SetTarget(t); });
    if (auto* camera = dynamic_cast<TVantrelCamera*>(ASource)) {
        // A definition the source made for itself goes with the source.
        if (camera->FDefs.Current() != camera->FDefs.Own()) FDefs.Set(camera->FDefs.Current());
        FUpdateNeeded = camera->FUpdateNeeded;
    }
}

// ---------------------------------------------------------------- controller

TVantrelSmoothCameraController::TVantrelSmoothCameraController(TComponent* AOwner) : fmx::TDummy(AOwner)
{
    // The four handlers are built once and kept, because RestoreViewportHandlers compares the
    // viewport's handlers with them to tell whether its own are still in place.
    FOnInternalMouseDown = fmx::TMouseEvent::Of<&TVantrelSmoothCameraController::InternalMouseDown>(this);
    FOnInternalMouseUp = fmx::TMouseEvent::Of<&TVantrelSmoothCameraController::InternalMouseUp>(this);
    FOnInternalMouseMove = fmx::TMouseMoveEvent::Of<&TVantrelSmoothCameraController::InternalMouseMove>(this);
    FOnInternalMouseWheel = fmx::TMouseWheelEvent::Of<&TVantrelSmoothCameraController::InternalMouseWheel>(this);
    FTimer = new fmx::TTimer(this);
    // 33 ms makes about 30 steps a second. DoTimer measures the time that really passed, so a late
    // tick gives a longer step and not a slower movement.
    FTimer->SetInterval(33);
    FTimer->SetEnabled(true);
    FTimer->OnTimer = fmx::TNotifyEvent::Of<&TVantrelSmoothCameraController::DoTimer>(this);
    FStopWatch = fmx::TStopwatch::StartNew();
}

TVantrelSmoothCameraController::~TVantrelSmoothCameraController()
{
    // Comes first, so that the viewport no longer calls into a controller that is being taken
    // apart.
    RestoreViewportHandlers();
    if (FCamera) FCamera->RemoveFreeNotification(this);
    FCamera = nullptr;
    FTimer->SetEnabled(false);
    delete FTimer;
    FTimer = nullptr;
}

// Camera, viewport and timer can be freed before the controller. Clearing the pointers is what
// makes the tests for null in DoTimer and in the copying code work.
void TVantrelSmoothCameraController::Notification(TComponent* AComponent, fmx::TOperation AOperation)
{
    fmx::TDummy::Notification(AComponent, AOperation);
    if (AOperation != fmx::opRemove) return;
    if (AComponent == FCamera) FCamera = nullptr;
    if (AComponent == FTimer) FTimer = nullptr;
    if (AComponent == FViewport) {
        // The viewport is being freed: its handlers no longer matter, and its own parts are
        // already gone, so they are not written back.
        FViewport = nullptr;
        FOnStoredMouseDown = {};
        FOnStoredMouseUp = {};
        FOnStoredMouseMove = {};
        FOnStoredMouseWheel = {};
    }
}

void TVantrelSmoothCameraController::DoRender(fmx::TContext3D& AContext)
{
    if ((!ShowController && !HasState(fmx::csDesigning)) || !AContext.Valid()) return;
    const TPoint3D size(GetWidth(), GetHeight(), GetDepth());
    try {
        AContext.DrawCube(TPoint3D(0, 0, 0), size * (1.0f / 8), 1, 0xFFFFFFFF);
        AContext.DrawCube(TPoint3D(0, 0, 0), size * (1.0f / 4), 1, 0xFFFF0000);
    } catch (const std::exception&) {
        // A symbol that cannot be drawn is left out.
    }
}

// Binds the camera as a child that looks at the controller, so turning the controller swings the
// camera around it. Null only releases the present camera from notification.
void TVantrelSmoothCameraController::SetCamera(fmx::TCamera* AValue)
{
    if (FCamera && FCamera != AValue) FCamera->RemoveFreeNotification(this);
    FCamera = AValue;
    if (!FCamera) return;
    FCamera->FreeNotification(this);
    FCamera->SetParent(this);
    FCamera->SetTarget(this);
    // A camera standing exactly on its target has no direction to look in, so it gets a default
    // offset. A position that differs from zero on at least one axis is kept.
    const TPoint3D p = FCamera->Position().GetPoint();
    if (std::fabs(p.X) <= 1e-7f && std::fabs(p.Y) <= 1e-7f && std::fabs(p.Z) <= 1e-7f)
        FCamera->Position().SetPoint(TPoint3D(0, -10, -25));
}

// Gives the viewport its earlier handlers back and forgets them. FViewport itself keeps its value
// here: SetViewport replaces it next, and the destructor has no more use for it.
void TVantrelSmoothCameraController::RestoreViewportHandlers()
{
    auto* input = dynamic_cast<IVantrelViewportInput*>(FViewport);
    if (input) {
        // Only where the viewport still holds the controller's own handler.
        if (input->ViewportOnMouseDown() == FOnInternalMouseDown) input->ViewportOnMouseDown() = FOnStoredMouseDown;
        if (input->ViewportOnMouseUp() == FOnInternalMouseUp) input->ViewportOnMouseUp() = FOnStoredMouseUp;
        if (input->ViewportOnMouseMove() == FOnInternalMouseMove) input->ViewportOnMouseMove() = FOnStoredMouseMove;
        if (input->ViewportOnMouseWheel() == FOnInternalMouseWheel) input->ViewportOnMouseWheel() = FOnStoredMouseWheel;
        FViewport->RemoveFreeNotification(this);
    }
    FOnStoredMouseDown = {};
    FOnStoredMouseUp = {};
    FOnStoredMouseMove = {};
    FOnStoredMouseWheel = {};
}

// An object without IVantrelViewportInput is refused and the present viewport stays hooked. Null
// unhooks it and leaves the controller without mouse input.
void TVantrelSmoothCameraController::SetViewport(fmx::TFmxObject* AValue)
{
    if (AValue && !dynamic_cast<IVantrelViewportInput*>(AValue)) return;
    if (AValue == FViewport) return;
    // The old viewport must be served first, because the stored handlers belong to it and are
    // overwritten below.
    RestoreViewportHandlers();
    FViewport = AValue;
    auto* input = dynamic_cast<IVantrelViewportInput*>(FViewport);
    if (!input) return;
    // Read before the four are replaced. Read afterwards, they would be the controller's own
    // handlers, and each would then call itself without end.
    FOnStoredMouseDown = input->ViewportOnMouseDown();
    FOnStoredMouseUp = input->ViewportOnMouseUp();
    FOnStoredMouseMove = input->ViewportOnMouseMove();
    FOnStoredMouseWheel = input->ViewportOnMouseWheel();
    input->ViewportOnMouseDown() = FOnInternalMouseDown;
    input->ViewportOnMouseUp() = FOnInternalMouseUp;
    input->ViewportOnMouseMove() = FOnInternalMouseMove;
    input->ViewportOnMouseWheel() = FOnInternalMouseWheel;
    FViewport->FreeNotification(this);
}

void TVantrelSmoothCameraController::SetEnabled(bool AValue)
{
    FTimer->SetEnabled(AValue);
    if (AValue) {
        // The watch restarts so that the pause does not count as elapsed time. After 10 seconds
        // off, the first step would otherwise be computed with 10 seconds instead of about 0.033.
        FStopWatch.Reset();
        FStopWatch.Start();
    }
}

void TVantrelSmoothCameraController::InternalMouseDown(
    fmx::TObject* ASender, fmx::TMouseButton AButton, fmx::TShiftState AShift, float AX, float AY)
{
    // Opens a drag and records where it began, so the first move is measured from the press and
    // not from an older position. The viewport's earlier handler is called afterwards.
    FMouseMove = true;
    FLastMousePos = fmx::TPointF(AX, AY);
    FOnStoredMouseDown(ASender, AButton, AShift, AX, AY);
}

void TVantrelSmoothCameraController::InternalMouseUp(
    fmx::TObject* ASender, fmx::TMouseButton AButton, fmx::TShiftState AShift, float AX, float AY)
{
    FMouseMove = false;
    FOnStoredMouseUp(ASender, AButton, AShift, AX, AY);
}

// Turns mouse movement into impulses or shifts while a button is held. The left button wins if
// both are down. With the right button, vertical movement goes to Y when the Shift key is held and
// to Z otherwise.
void TVantrelSmoothCameraController::InternalMouseMove(
    fmx::TObject* ASender, fmx::TShiftState AShift, float AX, float AY)
{
    using fmx::TShiftStateItem;
    if (FMouseMove) {
        const fmx::TPointF delta(AX - FLastMousePos.X, AY - FLastMousePos.Y);
        if (AShift.Contains(TShiftStateItem::ssLeft))
            AddImpulse(delta);
        else if (AShift.Contains(TShiftStateItem::ssRight)) {
            if (AShift.Contains(TShiftStateItem::ssShift))
                Shift(TPoint3D(delta.X, delta.Y, 0));
            else
                Shift(TPoint3D(delta.X, 0, -delta.Y));
        }
        // Moved on with each event, so deltas do not overlap: a press at X 100 with moves to 105
        // and 112 gives 5 and then 7.
        FLastMousePos = fmx::TPointF(AX, AY);
    }
    FOnStoredMouseMove(ASender, AShift, AX, AY);
}

// A wheel delta of 120 zooms by 120 * 0.15 = 18, or by 240 with Shift held. The event is marked
// handled before the stored handler runs, so that handler still has the last word.
void TVantrelSmoothCameraController::InternalMouseWheel(
    fmx::TObject* ASender, fmx::TShiftState AShift, int AWheelDelta, bool& AHandled)
{
    const bool fast = AShift.Contains(fmx::TShiftStateItem::ssShift);
    Zoom(static_cast<float>(AWheelDelta) * (fast ? 2.0f : 0.15f));
    AHandled = true;
    FOnStoredMouseWheel(ASender, AShift, AWheelDelta, AHandled);
}

// Offsets add up until the timer uses them, with Y negated: (3,2) followed by (4,-1) changes the
// impulse by 7 in X and by -1 in Y.
void TVantrelSmoothCameraController::AddImpulse(const fmx::TPointF& AOfs)
{
    Impulse.X += AOfs.X;
    Impulse.Y -= AOfs.Y;
}

// Takes one step on one axis: part of the impulse is used up, and the value moves by the square
// root of that part. With impulse 20, limit 50, damping 2, intensity 10 and 0.033 s, ln 20 * 2 =
// 5.99 is taken off, 14.01 remains, and the value rises by 10 * 0.033 * 2.45 = 0.81. AImpulse is
// changed in place for the next tick.
float TVantrelSmoothCameraController::AxisStep(Kind AType, float AValue, float& AImpulse, float ALimit, float ADamping,
    float AIntensity, float ADeltaTime, float AMin, float AMax, bool ANormalize)
{
    float v = AValue;
    OnBeforeModify(this, AType, v);
    const float s = AImpulse > 0 ? 1.0f : (AImpulse < 0 ? -1.0f : 0.0f);
    // The cut keeps the sign: -80 with a limit of 50 becomes -50.
    if (std::fabs(AImpulse) > ALimit) AImpulse = s * ALimit;
    // The decay only ever shrinks the impulse toward 0: never past it, never up from below 1
    // (where the logarithm turns negative) or with a negative damping.
    float magnitude = 0;
    // An impulse of zero is left out, because its logarithm is minus infinity. For a size of 1 or
    // less the result is 0 with a positive damping, so neither impulse nor value changes.
    if (s != 0) magnitude = std::clamp(std::log(std::fabs(AImpulse)) * ADamping, 0.0f, std::fabs(AImpulse));
    const float dec = s * magnitude;
    AImpulse -= dec;
    v += s * (AIntensity * ADeltaTime) * std::sqrt(std::fabs(dec));
    // Brings an angle into 0 up to but not including 360: 370 becomes 10. fmod keeps the sign, so
    // -10 needs the added turn to become 350. A tiny negative angle can round to exactly 360
    // there, which the last test sets to 0.
    if (ANormalize) {
        v = std::fmod(v, 360.0f);
        if (v < 0) v += 360.0f;
        if (v >= 360.0f) v = 0;
    }
    // The limits act after the wrap, so for an angle they have to be given in the 0 to 360 range.
    // AMin must not exceed AMax, as std::clamp requires.
    v = std::clamp(v, AMin, AMax);
    OnAfterModify(this, AType, v);
    return v;
}

namespace {
// Undoes the step's brackets also when a handler raises.
struct TStepGuard {
    bool& Updating;
    IVantrelViewportInput* Viewport;
    ~TStepGuard()
    {
        Updating = false;
        if (Viewport) Viewport->EndUpdate();
    }
};
} // namespace

// One tick: first the shift, then turn, height and distance. FIsUpdating keeps a second tick from
// starting inside the first, for instance when a handler processes messages.
void TVantrelSmoothCameraController::DoTimer(fmx::TObject*)
{
    if (!FCamera || FIsUpdating) return;
    auto* viewport = dynamic_cast<IVantrelViewportInput*>(FViewport);
    if (viewport) viewport->BeginUpdate();
    FIsUpdating = true;
    TStepGuard guard{FIsUpdating, viewport};

    // Seconds since the previous step; the watch restarts at once, so the time spent in this step
    // counts toward the next one.
    const float dt = static_cast<float>(FStopWatch.ElapsedMilliseconds()) / 1000.0f;
    FStopWatch.Reset();
    FStopWatch.Start();

    const Kind shiftKinds[3] = {Kind::scctShiftX, Kind::scctShiftY, Kind::scctShiftZ};
    float* shiftImpulse[3] = {&ShiftImpulse.X, &ShiftImpulse.Y, &ShiftImpulse.Z};
    float shift[3] = {0, 0, 0};
    bool shifted = false;
    for (int i = 0; i < 3; ++i) {
        // An axis rests once its impulse falls below the damping plus 0.01; with a damping of 1
        // that is 1.01. The small remainder is not cleared and adds to the next push.
        if (!Types.Contains(shiftKinds[i]) || std::fabs(*shiftImpulse[i]) < ShiftDamping + 0.01f) continue;
        // Starts from 0 because the result is an offset and not a coordinate, so the limits bound
        // a single step to 1000 units either way.
        shift[i] = AxisStep(shiftKinds[i], 0, *shiftImpulse[i], ShiftImpulseLimit, ShiftDamping, ShiftIntensity, dt,
            -1000, 1000, false);
        shifted = true;
    }
    if (shifted) {
        // The offsets follow the camera's axes, so a shift goes sideways, up or forward as seen on
        // screen. It is the controller that moves, and the camera comes along as its child.
        const fmx::TVector3D left = FCamera->GetAbsoluteLeft();
        const fmx::TVector3D dir = FCamera->GetAbsoluteDirection();
        const fmx::TVector3D up = FCamera->GetAbsoluteUp();
        const TPoint3D p = Position().GetPoint();
        Position().SetPoint(TPoint3D(p.X + left.X * shift[0] + dir.X * shift[2] + up.X * shift[1],
            p.Y + left.Y * shift[0] + dir.Y * shift[2] + up.Y * shift[1],
            p.Z + left.Z * shift[0] + dir.Z * shift[2] + up.Z * shift[1]));
    }
    // Turns the controller, not the camera, which therefore circles around it. The resting
    // threshold uses twice the damping here, unlike the other axes.
    if (Types.Contains(Kind::scctRotateY) && std::fabs(Impulse.X) >= 2 * Damping.X + 0.01f) {
        const float v = AxisStep(Kind::scctRotateY, RotationAngle().GetY(), Impulse.X, ImpulseLimit.X, Damping.X,
            Intensity.X, dt, LimitX.X, LimitX.Y, true);
        RotationAngle().SetY(v);
    }
    if (Types.Contains(Kind::scctMoveY) && std::fabs(Impulse.Y) >= Damping.Y + 0.01f) {
        const float v = AxisStep(Kind::scctMoveY, FCamera->Position().GetY(), Impulse.Y, ImpulseLimit.Y, Damping.Y,
            Intensity.Y, dt, LimitY.X, LimitY.Y, false);
        // Tested again because AxisStep calls the modify handlers, and one of them may have
        // released the camera.
        if (FCamera) FCamera->Position().SetY(v);
    }
    if (FCamera && Types.Contains(Kind::scctZoom) && std::fabs(Impulse.Z) >= Damping.Z + 0.01f) {
        const float v = AxisStep(Kind::scctZoom, FCamera->Position().GetZ(), Impulse.Z, ImpulseLimit.Z, Damping.Z,
            Intensity.Z, dt, LimitZ.X, LimitZ.Y, false);
        if (FCamera) FCamera->Position().SetZ(v);
    }
}

// Copies the settings, including impulses still running, so the copy carries on the source's
// movement.
void TVantrelSmoothCameraController::CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator)
{
    ADuplicator->CopyControl3DFields(this, ASource);
    auto* source = dynamic_cast<TVantrelSmoothCameraController*>(ASource);
    if (!source) return;
    ShowController = source->ShowController;
    Types = source->Types;
    Impulse = source->Impulse;
    ImpulseLimit = source->ImpulseLimit;
    Intensity = source->Intensity;
    Damping = source->Damping;
    LimitX = source->LimitX;
    LimitY = source->LimitY;
    LimitZ = source->LimitZ;
    ShiftImpulse = source->ShiftImpulse;
    ShiftImpulseLimit = source->ShiftImpulseLimit;
    ShiftDamping = source->ShiftDamping;
    ShiftIntensity = source->ShiftIntensity;
    if (FTimer && source->FTimer) {
        FTimer->SetInterval(source->FTimer->GetInterval());
        FTimer->SetEnabled(source->FTimer->GetEnabled());
    }
    ADuplicator->CopyHandler(this, OnBeforeModify, source->OnBeforeModify);
    ADuplicator->CopyHandler(this, OnAfterModify, source->OnAfterModify);
    // Camera and viewport go through the setters and not straight into the fields, because
    // parenting, aiming and hooking the mouse handlers happen there.
    ADuplicator->CopyReference<fmx::TCamera>(this, source->FCamera, [this](fmx::TCamera* c) { SetCamera(c); });
    ADuplicator->CopyReference<fmx::TFmxObject>(
        this, source->FViewport, [this](fmx::TFmxObject* v) { SetViewport(v); });
}

// The constructor already gave the copy a timer of its own, so the source's timer is matched with
// that one. For any other component the answer is null.
TComponent* TVantrelSmoothCameraController::GetOwnedCounterpart(TComponent* ASourceComponent, TComponent* ASource)
{
    auto* source = dynamic_cast<TVantrelSmoothCameraController*>(ASource);
    return source && ASourceComponent == source->FTimer ? FTimer : nullptr;
}

} // namespace vantrel
