#pragma once
// The engine's camera (the framework's camera with a definition and an update flag for the
// passes that mirror it) and the smooth camera controller, which turns mouse input on a
// viewport into impulses that decay over time: orbiting about its Y axis, moving the camera
// up and down, zooming along the camera's Z and shifting along the camera's axes.

#include <cstdint>

#include "framework/core/dateutils.h"
#include "framework/core/timers.h"
#include "framework/scene3d/objects3d.h"
#include "lib/defs/def_types.h"
#include "lib/scene/control.h"
#include "lib/scene/light.h"

namespace vantrel {

class TCameraDef;

class TVantrelCamera : public fmx::TCamera, public IDuplicateFields
{
    FMX_CLASS_INFO(TVantrelCamera, fmx::TCamera, scene_units::Camera)
public:
    // Makes a definition of its own and holds it, as the light does.
    explicit TVantrelCamera(TComponent* AOwner = nullptr);
    ~TVantrelCamera() override;

    TCameraDef* Def() const { return FDefs.Current(); }
    bool UpdateNeeded() const { return FUpdateNeeded; }
    float GetFOV() const { return GetAngleOfView(); }
    void SetFOV(float AValue) { SetAngleOfView(AValue); }
    // There is no perspective matrix here: raises a plain exception with an empty message.
    TMatrix3D GetPerspectiveMatrix() const;

    void MatrixChanged() override;
    virtual void LoadFromDefinition(TCameraDef* ADef);
    virtual void Update() { }
    // Absolute position, rotation angles, target and angle of view of another camera.
    void AssignFrom(fmx::TObject* ASource);
    void CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    // Older form streams carry "NearPlane" and "FarPlane": read and dropped, never written.
    void DefineProperties(fmx::TFiler& AFiler) override;

protected:
    // The design-time symbol: two cubes and the line of sight (towards the target when there
    // is one). Nothing for the design camera (tag $FFFE) or outside design time.
    void DoRender(fmx::TContext3D& AContext) override;

private:
    TSelfDefLink<TCameraDef> FDefs;
    bool FUpdateNeeded = false;
};

enum class TVantrelSmoothCameraControlType : uint8_t {
    scctRotateY,
    scctMoveY,
    scctZoom,
    scctShiftX,
    scctShiftY,
    scctShiftZ
};
using TVantrelSmoothCameraControlTypes = fmx::TSet<TVantrelSmoothCameraControlType>;
// The handler may change the value (the last argument).
using TOnCameraControllerEvent = fmx::TMethodEvent<fmx::TObject* /*sender*/, TVantrelSmoothCameraControlType, float&>;

class TVantrelSmoothCameraController : public fmx::TDummy, public IDuplicateFields
{
    FMX_CLASS_INFO(TVantrelSmoothCameraController, fmx::TDummy, scene_units::Camera)
public:
    explicit TVantrelSmoothCameraController(TComponent* AOwner = nullptr);
    // Gives the viewport its handlers back.
    ~TVantrelSmoothCameraController() override;

    fmx::TCamera* GetCamera() const { return FCamera; }
    // The camera becomes a child aimed at the controller; one at the origin moves to (0, -10, -25).
    virtual void SetCamera(fmx::TCamera* AValue);
    fmx::TFmxObject* GetViewport() const { return FViewport; }
    // Only a viewport (or null); its mouse handlers are kept and replaced by the controller's.
    virtual void SetViewport(fmx::TFmxObject* AValue);
    virtual uint32_t GetInterval() const { return FTimer->GetInterval(); }
    virtual void SetInterval(uint32_t AValue) { FTimer->SetInterval(AValue); }
    virtual bool GetEnabled() const { return FTimer->GetEnabled(); }
    virtual void SetEnabled(bool AValue);
    fmx::TTimer* Timer() const { return FTimer; }

    virtual void AddImpulse(const fmx::TPointF& AOfs);
    virtual void AddXImpulse(float AAngle) { Impulse.X += AAngle; }
    virtual void AddYImpulse(float AAngle) { Impulse.Y -= AAngle; }
    virtual void Zoom(float AStrength) { Impulse.Z += AStrength; }
    virtual void Shift(const TPoint3D& AOfs) { ShiftImpulse = ShiftImpulse + AOfs; }
    // One step of all movements (the timer's tick).
    virtual void DoTimer(fmx::TObject* ASender);

    bool ShowController = false;
    TVantrelSmoothCameraControlTypes Types{TVantrelSmoothCameraControlType::scctRotateY,
        TVantrelSmoothCameraControlType::scctMoveY, TVantrelSmoothCameraControlType::scctZoom,
        TVantrelSmoothCameraControlType::scctShiftX, TVantrelSmoothCameraControlType::scctShiftY,
        TVantrelSmoothCameraControlType::scctShiftZ};
    TPoint3D Impulse{0, 0, 0}; // X rotation, Y up/down, Z zoom
    TPoint3D ImpulseLimit{75, 50, 50};
    TPoint3D Intensity{15, 1, 1};
    TPoint3D Damping{1.5f, 1.5f, 1};
    fmx::TPointF LimitX{0, 360};    // rotation range
    fmx::TPointF LimitY{-10, 10};   // camera Y range
    fmx::TPointF LimitZ{-100, -1};  // camera Z range
    TPoint3D ShiftImpulse{0, 0, 0}; // along the camera's left, up and view axes
    float ShiftImpulseLimit = 65;
    float ShiftDamping = 1.5f;
    float ShiftIntensity = 0.5f;
    TOnCameraControllerEvent OnBeforeModify;
    TOnCameraControllerEvent OnAfterModify;

    void CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    TComponent* GetOwnedCounterpart(TComponent* ASourceComponent, TComponent* ASource) override;

protected:
    void Notification(TComponent* AComponent, fmx::TOperation AOperation) override;
    // With ShowController, or at design time: two cube outlines at the origin, an eighth and a
    // quarter of the controller's size.
    void DoRender(fmx::TContext3D& AContext) override;

private:
    void InternalMouseDown(
        fmx::TObject* ASender, fmx::TMouseButton AButton, fmx::TShiftState AShift, float AX, float AY);
    void InternalMouseUp(fmx::TObject* ASender, fmx::TMouseButton AButton, fmx::TShiftState AShift, float AX, float AY);
    void InternalMouseMove(fmx::TObject* ASender, fmx::TShiftState AShift, float AX, float AY);
    void InternalMouseWheel(fmx::TObject* ASender, fmx::TShiftState AShift, int AWheelDelta, bool& AHandled);
    void RestoreViewportHandlers();
    float AxisStep(TVantrelSmoothCameraControlType AType, float AValue, float& AImpulse, float ALimit, float ADamping,
        float AIntensity, float ADeltaTime, float AMin, float AMax, bool ANormalize);

    fmx::TCamera* FCamera = nullptr;      // not owned
    fmx::TFmxObject* FViewport = nullptr; // not owned
    fmx::TTimer* FTimer = nullptr;        // owned (a component of the controller)
    fmx::TStopwatch FStopWatch;
    bool FIsUpdating = false;
    bool FMouseMove = false;
    fmx::TPointF FLastMousePos{0, 0};
    fmx::TMouseEvent FOnInternalMouseUp, FOnInternalMouseDown;
    fmx::TMouseMoveEvent FOnInternalMouseMove;
    fmx::TMouseWheelEvent FOnInternalMouseWheel;
    fmx::TMouseEvent FOnStoredMouseUp, FOnStoredMouseDown;
    fmx::TMouseMoveEvent FOnStoredMouseMove;
    fmx::TMouseWheelEvent FOnStoredMouseWheel;
};

} // namespace vantrel
