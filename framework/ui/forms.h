#pragma once
// Forms and the application object with its message loop. A form is the root of a 2D control
// tree; with a display it has a native window (GLFW) that shows its back buffer, with the
// standard controls drawn over it by Dear ImGui; without one it is a form without a window
// that still lays out, paints into its back buffer and dispatches input given to it, so that
// everything runs headless.
//
// The loop, each pass: window events, the main-thread queue (TThread::Queue, Synchronize),
// the component timers (ProcessTimers), the animation timer (TAniThread, at most 60 steps a
// second), then the repaint of every form that asked for one.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/fmx_object.h"
#include "framework/core/method_event.h"
#include "framework/core/timers.h"
#include "framework/graphics/bitmap.h"
#include "framework/ui/canvas.h"
#include "framework/ui/controls.h"

namespace fmx {

namespace gl {
class TNativeWindow;
}

using TModalResult = int32_t;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrClose = 8;

enum class TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };
enum class TWindowState : uint8_t { wsNormal, wsMinimized, wsMaximized };
enum class TFormPosition : uint8_t { Designed, Default, ScreenCenter, MainFormCenter, OwnerFormCenter };
enum class TFmxFormBorderStyle : uint8_t { None, Single, Sizeable, ToolWindow, SizeToolWin };

using TCloseEvent = TMethodEvent<TObject* /*sender*/, TCloseAction& /*action*/>;

class TCommonCustomForm : public TFmxObject
{
    FMX_CLASS_INFO(TCommonCustomForm, TFmxObject, "FMX.Forms")
public:
    explicit TCommonCustomForm(TComponent* AOwner = nullptr);
    ~TCommonCustomForm() override;

    const std::string& GetCaption() const { return FCaption; }
    void SetCaption(const std::string& AValue);
    int GetClientWidth() const { return FClientWidth; }
    int GetClientHeight() const { return FClientHeight; }
    // Values below 1 count as 1.
    void SetClientSize(int AWidth, int AHeight);
    TRectF ClientRect() const { return {0, 0, static_cast<float>(FClientWidth), static_cast<float>(FClientHeight)}; }
    TAlphaColor Fill = TAlphaColors::White;
    TWindowState WindowState = TWindowState::wsNormal;
    TFormPosition Position = TFormPosition::Designed;
    TFmxFormBorderStyle BorderStyle = TFmxFormBorderStyle::Sizeable;

    // Showing makes the native window when a display exists (Application().HasDisplay()).
    void Show();
    void Hide();
    bool GetVisible() const { return FVisible; }
    void SetVisible(bool AValue) { AValue ? Show() : Hide(); }
    void BringToFront();
    // OnClose decides the action: caHide (the default) hides, caFree hides and frees the form
    // from the loop (Release), caNone keeps it open. The main form's closing ends the
    // application's loop.
    void Close();
    // Frees the form from the loop once the current event is over. Only for forms created with
    // new (and owned by nobody, or by an owner that lets go of it as its components do).
    void Release();
    // Shows the form and runs the loop until ModalResult is set or the form closes; closing
    // any other way gives mrCancel. The form is hidden afterwards.
    TModalResult ShowModal();
    TModalResult GetModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult AValue) { FModalResult = AValue; }
    bool InModalLoop() const { return FModal; }

    TNotifyEvent OnCreate;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TCloseEvent OnClose;

    // ---- painting: the form's back buffer, drawn by its canvas
    TCanvas& Canvas() { return FCanvas; }
    const TBitmap& BackBuffer() const { return FBackBuffer; }
    void Invalidate() { FNeedsPaint = true; }
    void InvalidateRect(const TRectF&) { FNeedsPaint = true; }
    bool NeedsPaint() const { return FNeedsPaint; }
    // Repaints now: clears to Fill, paints the control tree and shows the result in the
    // window when there is one. Nothing while the form is hidden.
    void PaintRects();
    // Scene pixels per logical pixel: the window's content scale (1 without a window). A change
    // is sent as a TScaleChangedMessage.
    float GetSceneScale() const { return FSceneScale; }
    void SetSceneScale(float AValue);

    // ---- input in client coordinates, as the window delivers it; tests call these directly.
    // A press goes to the control under the point, which keeps the mouse until the release
    // when it has AutoCapture; a release over the pressed control clicks it.
    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY);
    void MouseMove(TShiftState AShift, float AX, float AY);
    void MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY);
    // To the control under the mouse, then up its parents until one handles it.
    void MouseWheel(TShiftState AShift, int AWheelDelta, float AX, float AY);
    // To the control under Location that asks for this gesture (its Touch.InteractiveGestures)
    // or has a gesture handler, then up its parents until one handles it. True when handled.
    bool Gesture(const TGestureEventInfo& AEventInfo);
    TFmxObject* ObjectAtPoint(const TPointF& AScreenPoint);
    TControl* Captured() const { return FCaptured; }
    void Capture(TControl* AControl);
    void ReleaseCapture(TControl* AControl);

    void Realign();
    gl::TNativeWindow* NativeWindow() const { return FWindow.get(); }
    // Whether the standard controls are drawn by the window's Dear ImGui overlay.
    bool HasOverlay() const { return FOverlay != nullptr; }

    // Called by the loop: window events of this form (close button, resize).
    void HandleWindowEvents();
    // Gestures made from the window's mouse input: a pan while the right button is held, or
    // the left one pressed on a control that asks for the pan gesture (begin on the press, end
    // on the release); a zoom from the wheel with Ctrl held, or over a control that asks for
    // the zoom gesture (the distance starts at 100 and changes by ASteps, 10 for a notch).
    void WindowPan(TInteractiveGestureFlags AFlags, TPointF ALocation);
    void WindowZoom(int ASteps, TPointF ALocation);
    // Ends the wheel's zoom without an event: the next notch begins a new zoom at
    // AStartDistance (at least 1), as a new pinch starts from the fingers' new distance.
    void RestartWindowZoom(int AStartDistance = 100);
    // The wheel's zoom distance; 0 while no zoom runs.
    int WindowZoomDistance() const { return FZoomDistance; }
    // Whether the control under APoint itself asks for the gesture (its InteractiveGestures).
    bool WantsGestureAt(int AGestureID, const TPointF& APoint) const;

    struct TOverlay;
    TOverlay& Overlay();

protected:
    void DoAddObject(TFmxObject* AObject) override;
    void DoRemoveObject(TFmxObject* AObject) override;
    void Notification(TComponent* AComponent, TOperation AOperation) override;
    virtual void DoShow() { OnShow(this); }
    virtual void DoHide() { OnHide(this); }

private:
    friend class TControl;
    void CreateWindow();
    void DestroyWindow();
    void Present();
    TControl* ControlAt(const TPointF& APoint) const;
    void TrackMouseOver(TControl* AControl);

    std::string FCaption;
    int FClientWidth = 640;
    int FClientHeight = 480;
    bool FVisible = false;
    bool FModal = false;
    TModalResult FModalResult = mrNone;
    bool FNeedsPaint = true;
    TBitmap FBackBuffer;
    TCanvas FCanvas{&FBackBuffer};
    std::unique_ptr<gl::TNativeWindow> FWindow;
    std::unique_ptr<TOverlay> FOverlay;
    TControl* FCaptured = nullptr;  // not owned; cleared when it goes
    TControl* FPressed = nullptr;   // not owned; the control a press went to
    TControl* FMouseOver = nullptr; // not owned
    TPointF FMousePos{0, 0};
    float FSceneScale = 1.0f;
    bool FPanning = false;
    int FZoomDistance = 0;
    int FZoomStart = 100;
};

// The form class of the platform's designer; the same as the common form here.
class TForm : public TCommonCustomForm
{
    FMX_CLASS_INFO(TForm, TCommonCustomForm, "FMX.Forms")
public:
    using TCommonCustomForm::TCommonCustomForm;
};

// The platform's timer service: a high-resolution tick in seconds.
class IFMXTimerService
{
public:
    virtual ~IFMXTimerService() = default;
    virtual double GetTick() = 0;
};

class TApplication : public TComponent
{
    FMX_CLASS_INFO(TApplication, TComponent, "FMX.Forms")
public:
    explicit TApplication(TComponent* AOwner = nullptr);
    ~TApplication() override;

    void Initialize() { }
    // A form owned by the application; the first one made becomes the main form.
    template <class T> T* CreateForm()
    {
        auto* form = new T(this);
        if (!FMainForm) FMainForm = form;
        if (auto* common = dynamic_cast<TCommonCustomForm*>(form)) common->OnCreate(common);
        return form;
    }
    TCommonCustomForm* MainForm() const { return FMainForm; }
    void SetMainForm(TCommonCustomForm* AForm) { FMainForm = AForm; }

    // Shows the main form and runs the loop until Terminate (or the main form closes).
    void Run();
    // One pass of the loop without waiting.
    void ProcessMessages();
    // One pass that waits up to ATimeoutMs for work when there is none.
    void HandleMessage(uint32_t ATimeoutMs = 5);
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    void ResetTerminated() { FTerminated = false; }

    // An exception out of an event handler or a queued call: reported, the loop goes on.
    // The default writes "<ERROR> " and the message to the log.
    std::function<void(const std::exception&)> OnException;
    void HandleException(const std::exception& AError);

    // Whether forms get native windows: a display is named (DISPLAY) and the headless switch
    // of framework/gl is not set.
    static bool HasDisplay();
    // The refresh rate of the primary display in Hz; 0 when there is none or it is unknown.
    static int DisplayRefreshRate();
    // Whether the left Alt key is held in a window of the application (false without one).
    static bool IsLeftAltDown();
    std::shared_ptr<IFMXTimerService> TimerService() const { return FTimerService; }

    // The forms that exist, in the order they were made.
    const std::vector<TCommonCustomForm*>& Forms() const { return FForms; }

    // Steps per second of the platform's animation timer, which the loop drives.
    static constexpr double AnimationFrameRate = 60;

private:
    friend class TCommonCustomForm;
    void PaintForms();
    // One step of the animation timer when its interval has passed since the last one.
    void StepAnimations();

    TCommonCustomForm* FMainForm = nullptr; // not owned by this field
    bool FTerminated = false;
    std::vector<TCommonCustomForm*> FForms; // not owned
    std::shared_ptr<IFMXTimerService> FTimerService;
    double FLastAnimationStep = 0;
};

// The application object, made on first use; the forms it owns go with it at exit.
TApplication& Application();

} // namespace fmx
