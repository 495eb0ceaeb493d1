#pragma once
// The 3D scene objects (on the parent/children tree of TFmxObject): the change-notifying position,
// rotation and scale values, the base 3D control with local and absolute matrices, visibility,
// opacity, projection, render hooks and ray casts, and the dummy, camera and light.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/classes.h"
#include "framework/core/fmx_object.h"
#include "framework/core/method_event.h"
#include "framework/core/sets.h"
#include "framework/math/math3d.h"
#include "framework/scene3d/context3d.h"
#include "framework/scene3d/types3d.h"

namespace fmx {

class TControl3D;
class TCamera;

// Mouse input as controls receive it; handlers are code plus object (TMethodEvent).
enum class TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
enum class TShiftStateItem : uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateItem>;
using TMouseEvent = TMethodEvent<TObject* /*sender*/, TMouseButton, TShiftState, float /*x*/, float /*y*/>;
using TMouseMoveEvent = TMethodEvent<TObject* /*sender*/, TShiftState, float /*x*/, float /*y*/>;
using TMouseWheelEvent = TMethodEvent<TObject* /*sender*/, TShiftState, int /*wheelDelta*/, bool& /*handled*/>;

enum class TDragMode : uint8_t { dmManual, dmAutomatic };

// What a 3D control asks of the viewport it sits in (the viewport implements it).
class IViewport3D
{
public:
    virtual ~IViewport3D() = default;
    virtual TContext3D* GetContext() = 0;
    virtual TCamera* GetCurrentCamera() = 0;
    virtual void NeedRender() { }
};

// A point value whose changes are reported to its owner.
class TPosition3D
{
public:
    explicit TPosition3D(const TPoint3D& defaultValue = TPoint3D(0, 0, 0))
        : FPoint(defaultValue), FDefault(defaultValue)
    { }
    float GetX() const { return FPoint.X; }
    float GetY() const { return FPoint.Y; }
    float GetZ() const { return FPoint.Z; }
    void SetX(float v) { SetPoint({v, FPoint.Y, FPoint.Z}); }
    void SetY(float v) { SetPoint({FPoint.X, v, FPoint.Z}); }
    void SetZ(float v) { SetPoint({FPoint.X, FPoint.Y, v}); }
    const TPoint3D& GetPoint() const { return FPoint; }
    void SetPoint(const TPoint3D& p);
    // Stores without telling anybody (for owners that recompute on their own).
    void SetPointNoChange(const TPoint3D& p) { FPoint = p; }
    const TPoint3D& DefaultValue() const { return FDefault; }
    TVector3D GetVector() const { return TVector3D(FPoint, 1); }

    std::function<void(TPosition3D*)> OnChange;

private:
    TPoint3D FPoint;
    TPoint3D FDefault;
};

class TControl3D : public TFmxObject
{
    FMX_CLASS_INFO(TControl3D, TFmxObject, "FMX.Controls3D")
public:
    explicit TControl3D(TComponent* owner = nullptr);
    ~TControl3D() override;

    TPosition3D& Position() { return *FPosition; }
    TPosition3D& Scale() { return *FScale; }
    TPosition3D& RotationAngle() { return *FRotationAngle; }
    const TQuaternion3D& Quaternion() const { return FQuaternion; }
    void SetQuaternion(const TQuaternion3D& q);
    // Stores without rebuilding the local matrix (for callers that set the matrix themselves).
    void SetQuaternionNoChange(const TQuaternion3D& q) { FQuaternion = q; }

    float GetWidth() const { return FWidth; }
    float GetHeight() const { return FHeight; }
    float GetDepth() const { return FDepth; }
    void SetWidth(float v);
    void SetHeight(float v);
    void SetDepth(float v);
    void SetSize(float w, float h, float d);

    bool GetVisible() const { return FVisible; }
    void SetVisible(bool v);
    float GetOpacity() const { return FOpacity; }
    void SetOpacity(float v);
    // The product of the opacities up the chain of 3D parents.
    float GetAbsoluteOpacity() const;
    TProjection GetProjection() const { return FProjection; }
    void SetProjection(TProjection p);
    bool HitTest = true;
    bool ZWrite = true;
    bool TwoSide = false;
    bool Opaque = false;
    bool Locked = false;
    bool VisibleContextMenu = true;
    int16_t Cursor = 0; // the platform's cursor number; 0 is the default cursor
    TDragMode DragMode = TDragMode::dmManual;

    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TMouseWheelEvent OnMouseWheel;
    // Deliver input to the control: its own reaction (the Do* hooks), then its handler.
    void MouseDown(TMouseButton button, TShiftState shift, float x, float y);
    void MouseUp(TMouseButton button, TShiftState shift, float x, float y);
    void MouseMove(TShiftState shift, float x, float y);
    void MouseWheel(TShiftState shift, int wheelDelta, bool& handled);

    // Local: scale x rotation x translation (row vectors). Absolute: local x the parent's absolute.
    const TMatrix3D& GetLocalMatrix() const { return FLocalMatrix; }
    void SetLocalMatrix(const TMatrix3D& m);
    // As SetLocalMatrix, without the repaint.
    void SetLocalMatrixNoRepaint(const TMatrix3D& m);
    const TMatrix3D& GetAbsoluteMatrix();
    const TMatrix3D& GetInvAbsoluteMatrix();
    TPoint3D GetAbsolutePosition();
    TVector3D GetAbsoluteDirection();
    // The normalised first (left) and second (up) rows of the absolute matrix.
    TVector3D GetAbsoluteLeft();
    TVector3D GetAbsoluteUp();
    // Marks the absolute matrices of this control and its 3D children for recalculation.
    void RecalcAbsolute();
    virtual void RebuildLocalMatrix();
    bool IsLoading() const { return HasState(csLoading); }

    TPoint3D LocalToAbsolute3D(const TPoint3D& p);
    TPoint3D AbsoluteToLocal3D(const TPoint3D& p);
    TVector3D LocalToAbsoluteVector(const TVector3D& v);
    TVector3D AbsoluteToLocalVector(const TVector3D& v);

    // The control's box in local coordinates (its size about the origin).
    virtual TBoundingBox GetBoundingBox() const;
    // Ray given in local coordinates; default: the control's box.
    virtual bool RayCastIntersect(const TVector3D& rayPos, const TVector3D& rayDir, TVector3D& intersection);

    IViewport3D* GetViewport() const;
    TContext3D* GetContext() const;
    // Sets the model matrix and draws: DoRender, then OnRender.
    virtual void Render(TContext3D& context);
    TMethodEvent<TControl3D* /*sender*/, TContext3D&> OnRender;
    // Asks the viewport for a new frame; inside an update bracket of the control or of one of
    // its 3D parents the request waits for the bracket's end.
    void Repaint();
    // The update bracket: nests; closing the outermost one repaints once when a repaint was
    // asked for inside it.
    void BeginUpdate() { ++FUpdating; }
    void EndUpdate();
    bool IsUpdating() const { return FUpdating > 0; }

    // The matrix-changed handler bound to position, scale and rotation changes.
    virtual void MatrixChanged();
    // Angles stored on the last rotation; cleared when a whole matrix or quaternion is set.
    TPoint3D SavedRotationAngle{0, 0, 0};

protected:
    virtual void DoRender(TContext3D&) { }
    virtual void Resize3D() { }
    virtual void DoMouseDown(TMouseButton, TShiftState, float, float) { }
    virtual void DoMouseUp(TMouseButton, TShiftState, float, float) { }
    virtual void DoMouseMove(TShiftState, float, float) { }
    virtual void DoMouseWheel(TShiftState, int, bool&) { }
    void ParentChanged() override { RecalcAbsolute(); }
    TControl3D* Parent3D() const { return dynamic_cast<TControl3D*>(GetParent()); }

    std::unique_ptr<TPosition3D> FPosition;
    std::unique_ptr<TPosition3D> FScale;
    std::unique_ptr<TPosition3D> FRotationAngle;
    TQuaternion3D FQuaternion;
    TMatrix3D FLocalMatrix = TMatrix3D::Identity();
    TMatrix3D FAbsoluteMatrix = TMatrix3D::Identity();
    TMatrix3D FInvAbsoluteMatrix = TMatrix3D::Identity();
    bool FRecalcAbsolute = true;
    bool FRecalcInvAbsolute = true;
    float FWidth = 1, FHeight = 1, FDepth = 1;
    bool FVisible = true;
    float FOpacity = 1;
    TProjection FProjection = TProjection::Camera;
    int32_t FUpdating = 0;
    bool FRepaintDeferred = false;
};

// An invisible node that carries children (and cameras) through the scene.
class TDummy : public TControl3D
{
    FMX_CLASS_INFO(TDummy, TControl3D, "FMX.Objects3D")
public:
    using TControl3D::TControl3D;
};

class TCamera : public TControl3D
{
    FMX_CLASS_INFO(TCamera, TControl3D, "FMX.Controls3D")
public:
    explicit TCamera(TComponent* owner = nullptr);
    ~TCamera() override;
    float GetAngleOfView() const { return FAngleOfView; }
    void SetAngleOfView(float degrees)
    {
        FAngleOfView = degrees;
        Repaint();
    }
    TControl3D* GetTarget() const { return FTarget; }
    void SetTarget(TControl3D* target);
    // The view matrix: looking at the target when there is one, else the inverse of the
    // absolute matrix (the camera looks along its local -Z).
    TMatrix3D GetCameraMatrix();

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    float FAngleOfView = 45.0f;
    TControl3D* FTarget = nullptr; // not owned; cleared when it is freed
};

class TLight : public TControl3D
{
    FMX_CLASS_INFO(TLight, TControl3D, "FMX.Controls3D")
public:
    explicit TLight(TComponent* owner = nullptr) : TControl3D(owner) { }
    bool Enabled = true;
    TLightType LightType = TLightType::Directional;
    TAlphaColor Color = 0xFFFFFFFF;
    float SpotCutOff = 180.0f;
    float SpotExponent = 0.0f;
    // Position and direction (the local +Z axis) in absolute coordinates.
    TLightDescription GetLightDescription();
};

} // namespace fmx
