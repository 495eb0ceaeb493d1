#pragma once
// The 2D control tree: a control has a position and size inside its parent control (or form),
// aligns its 2D children, paints itself and its children on the form's canvas and receives
// mouse, wheel and gesture input in its local coordinates. Its children may also be 3D
// controls (TControl3D): the tree holds them, the control that hosts them (the viewport)
// draws them; layout, painting and hit tests of the 2D tree leave them alone.
//
// Screen coordinates are the form's client coordinates: forms are not placed on a desktop.

#include <cstdint>
#include <string>

#include "framework/core/fmx_object.h"
#include "framework/core/method_event.h"
#include "framework/core/sets.h"
#include "framework/core/timers.h"
#include "framework/math/math3d.h"
#include "framework/scene3d/objects3d.h"

namespace fmx {

class TCanvas;
class TCommonCustomForm;

enum class TAlignLayout : uint8_t {
    None,
    Top,
    Left,
    Right,
    Bottom,
    MostTop,
    MostBottom,
    MostLeft,
    MostRight,
    Client,
    Contents,
    Center,
    VertCenter,
    HorzCenter,
    Horizontal,
    Vertical,
    Scale,
    Fit,
    FitLeft,
    FitRight
};

enum class TAnchorKind : uint8_t { akLeft, akTop, akRight, akBottom };
using TAnchors = TSet<TAnchorKind>;

// Margins and paddings: the space kept free on each side.
struct TBounds {
    float Left = 0, Top = 0, Right = 0, Bottom = 0;
    TBounds() = default;
    TBounds(float AAll) : Left(AAll), Top(AAll), Right(AAll), Bottom(AAll) { }
    TBounds(float ALeft, float ATop, float ARight, float ABottom)
        : Left(ALeft), Top(ATop), Right(ARight), Bottom(ABottom)
    { }
};

// Gestures as the platform numbers them.
enum class TInteractiveGesture : uint8_t { Zoom, Pan, Rotate, TwoFingerTap, PressAndTap, LongTap, DoubleTap };
using TInteractiveGestures = TSet<TInteractiveGesture>;
constexpr int igiZoom = 259;
constexpr int igiPan = 260;
constexpr int igiRotate = 261;
constexpr int igiTwoFingerTap = 262;
constexpr int igiPressAndTap = 263;
constexpr int igiLongTap = 264;
constexpr int igiDoubleTap = 265;
int GestureIDOf(TInteractiveGesture AGesture);

enum class TInteractiveGestureFlag : uint8_t { gfBegin, gfInertia, gfEnd };
using TInteractiveGestureFlags = TSet<TInteractiveGestureFlag>;

struct TGestureEventInfo {
    int GestureID = 0;
    TPointF Location{0, 0}; // screen coordinates
    TInteractiveGestureFlags Flags;
    int Distance = 0; // zoom: the distance between the two touch points
    double Angle = 0;
    TPointF TapLocation{0, 0};
};

using TGestureEvent = TMethodEvent<TObject* /*sender*/, const TGestureEventInfo&, bool& /*handled*/>;
using TOnPaintEvent = TMethodEvent<TObject* /*sender*/, TCanvas&, const TRectF&>;

// The component that turns input into gestures for the controls that ask for them.
class TGestureManager : public TComponent
{
    FMX_CLASS_INFO(TGestureManager, TComponent, "FMX.Gestures")
public:
    using TComponent::TComponent;
    // 0..100: how far input must move before it counts as a gesture.
    float Sensitivity = 80.0f;
};

// What a control takes part in of touch input.
struct TTouchManager {
    TInteractiveGestures InteractiveGestures;
    TGestureManager* GestureManager = nullptr; // not owned
};

class TControl : public TFmxObject
{
    FMX_CLASS_INFO(TControl, TFmxObject, "FMX.Controls")
public:
    explicit TControl(TComponent* AOwner = nullptr);
    ~TControl() override;

    // ---- geometry (in the parent's coordinates; a form's client area for a top control)
    TPointF GetPosition() const { return FPosition; }
    void SetPosition(const TPointF& AValue);
    float GetWidth() const { return FWidth; }
    float GetHeight() const { return FHeight; }
    void SetWidth(float AValue) { SetSize(AValue, FHeight); }
    void SetHeight(float AValue) { SetSize(FWidth, AValue); }
    // Negative sizes count as 0.
    void SetSize(float AWidth, float AHeight);
    void SetBounds(float ALeft, float ATop, float AWidth, float AHeight);
    TRectF LocalRect() const { return {0, 0, FWidth, FHeight}; }
    TRectF BoundsRect() const { return {FPosition.X, FPosition.Y, FPosition.X + FWidth, FPosition.Y + FHeight}; }
    // In the form's client coordinates.
    TRectF AbsoluteRect() const;
    TPointF LocalToAbsolute(const TPointF& APoint) const;
    TPointF AbsoluteToLocal(const TPointF& APoint) const;
    TPointF LocalToScreen(const TPointF& APoint) const { return LocalToAbsolute(APoint); }
    TPointF ScreenToLocal(const TPointF& APoint) const { return AbsoluteToLocal(APoint); }

    TAlignLayout GetAlign() const { return FAlign; }
    void SetAlign(TAlignLayout AValue);
    TBounds GetMargins() const { return FMargins; }
    void SetMargins(const TBounds& AValue);
    TBounds GetPadding() const { return FPadding; }
    void SetPadding(const TBounds& AValue);
    TAnchors Anchors{TAnchorKind::akLeft, TAnchorKind::akTop};
    // Places the aligned 2D children inside the local rectangle less the padding.
    void Realign();

    // ---- state
    bool GetVisible() const { return FVisible; }
    void SetVisible(bool AValue);
    // Visible, and every parent control and the form too.
    bool ParentedVisible() const;
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool AValue);
    float GetOpacity() const { return FOpacity; }
    void SetOpacity(float AValue);
    float AbsoluteOpacity() const;
    bool HitTest = true;
    bool ClipChildren = false;
    bool AutoCapture = false;
    bool Locked = false;
    bool CanFocus = true;
    int16_t Cursor = 0;
    TTouchManager Touch;

    TControl* ParentControl() const;
    // The form the control sits on, through its parents; null when it is on none.
    TCommonCustomForm* Form() const;
    // The form's canvas, or null.
    TCanvas* Canvas() const;
    // The form's scale of scene pixels to logical ones (1 on a form without a window).
    float SceneScale() const;

    // The framework's update bracket: while it is open the control does not realign.
    virtual void BeginUpdate();
    virtual void EndUpdate();
    bool IsUpdating() const { return FUpdating > 0; }

    // ---- painting
    // Asks the form for a repaint of the control's rectangle.
    void Repaint();
    void InvalidateRect(const TRectF& ARect);
    // The rectangle a repaint covers, in the form's coordinates.
    TRectF UpdateRect() { return DoGetUpdateRect(); }
    // Paints the control and its 2D children on ACanvas, which is in a scene; the control's
    // local (0, 0) lands on ARect's top-left.
    void PaintTo(TCanvas& ACanvas, const TRectF& ARect);
    TOnPaintEvent OnPainting;
    TOnPaintEvent OnPaint;

    // ---- input: each reaches the control in its local coordinates; the Do... hooks run
    // first, then the handler.
    virtual void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY);
    virtual void MouseMove(TShiftState AShift, float AX, float AY);
    virtual void MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY);
    virtual void MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled);
    virtual void MouseClick(TMouseButton AButton, TShiftState AShift, float AX, float AY);
    virtual void DoMouseEnter();
    virtual void DoMouseLeave();
    // A gesture event for this control; Handled tells the form to stop looking further up.
    virtual void CMGesture(const TGestureEventInfo& AEventInfo, bool& AHandled);
    virtual void Click();
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TMouseWheelEvent OnMouseWheel;
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TGestureEvent OnGesture;
    TNotifyEvent OnResize;
    TNotifyEvent OnResized;
    bool IsMouseOver() const { return FIsMouseOver; }
    bool Pressed() const { return FPressed; }

    // The object under a point in screen coordinates: the deepest visible, hit-testable 2D
    // child (last painted first), else this control when it takes hits there; null outside.
    // The viewport answers 3D objects, which is why the answer is an object of the tree.
    virtual TFmxObject* ObjectAtPoint(const TPointF& AScreenPoint);
    // Whether the control takes input at a local point.
    virtual bool PointInObjectLocal(float AX, float AY) const;

protected:
    virtual void Paint() { }
    virtual void Painting() { }
    virtual void AfterPaint() { }
    virtual void Resize();
    virtual bool CheckHitTest(bool AHitTest) const { return AHitTest; }
    virtual TRectF DoGetUpdateRect();
    void DoAddObject(TFmxObject* AObject) override;
    void DoRemoveObject(TFmxObject* AObject) override;
    void ParentChanged() override;
    // The canvas of the paint in progress (null outside Paint).
    TCanvas* PaintCanvas() const { return FPaintCanvas; }
    // Whether the form draws the standard controls with its window's overlay instead.
    bool ControlsDrawnByOverlay() const;

private:
    friend class TCommonCustomForm;
    void PaintTree(TCanvas& ACanvas, const TPointF& AOrigin, const TRectF& AClip);
    void ParentRealign();
    void SetMouseOver(bool AValue);

    TPointF FPosition{0, 0};
    float FWidth = 0, FHeight = 0;
    TAlignLayout FAlign = TAlignLayout::None;
    TBounds FMargins, FPadding;
    bool FVisible = true;
    bool FEnabled = true;
    float FOpacity = 1;
    int FUpdating = 0;
    bool FRealigning = false;
    bool FIsMouseOver = false;
    bool FPressed = false;
    TCanvas* FPaintCanvas = nullptr; // not owned
};

// A new control of class T owned by AOwner under AParent, for windows built in code: the
// height and margins are set before the alignment, which places it with them.
template <class T> T* AddAlignedControl(
    TFmxObject* AParent, TComponent* AOwner, TAlignLayout AAlign, float AHeight, const TBounds& AMargins = {})
{
    auto* control = new T(AOwner);
    control->SetParent(AParent);
    control->SetHeight(AHeight);
    control->SetMargins(AMargins);
    control->SetAlign(AAlign);
    return control;
}

} // namespace fmx
