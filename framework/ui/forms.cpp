/*
 * Connects GLFW windows to the 2D control tree and runs the application's loop. A window callback
 * finds its form through the window's user pointer, lets the overlay take mouse input first, and
 * otherwise passes it to the form, which hit-tests its tree and calls the control found. Changes
 * only ask for a repaint; the loop later paints the tree into a back buffer and presents it with
 * the overlay on top. Forms enter the application's list when constructed and leave it when
 * destroyed. Since handlers can free forms, code that runs handlers walks a copy of that list and
 * checks each form before using it.
 */
#include "framework/ui/forms.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdlib>

#include "framework/core/dateutils.h"
#include "framework/core/log.h"
#include "framework/core/threads.h"
#include "framework/gl/glfw_platform.h"
#include "framework/gl/native_context.h"
#include "framework/gl/native_window.h"
#include "framework/scene3d/ani_timer.h"
#include "framework/ui/messaging.h"
#include "framework/ui/overlay.h"

namespace fmx {

namespace {

// The stopwatches' clock, so that a test that steps it steps the tick too.
class TSteadyTimerService final : public IFMXTimerService
{
public:
    // Both operands become doubles before the division, so the result is in seconds with its
    // fraction kept.
    double GetTick() override
    {
        return static_cast<double>(TStopwatch::GetTimeStamp()) / static_cast<double>(TStopwatch::Frequency);
    }
};

// Answers null once DestroyWindow has cleared the pointer, which is why the callbacks test the
// result.
TCommonCustomForm* FormOf(GLFWwindow* window)
{
    return static_cast<TCommonCustomForm*>(glfwGetWindowUserPointer(window));
}

// GLFW's modifier bits say nothing about mouse buttons, so the held buttons are polled from the
// window and added.
TShiftState ShiftOf(GLFWwindow* window, int mods)
{
    TShiftState s;
    if (mods & GLFW_MOD_SHIFT) s.Include(TShiftStateItem::ssShift);
    if (mods & GLFW_MOD_ALT) s.Include(TShiftStateItem::ssAlt);
    if (mods & GLFW_MOD_CONTROL) s.Include(TShiftStateItem::ssCtrl);
    if (glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS) s.Include(TShiftStateItem::ssLeft);
    if (glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_RIGHT) == GLFW_PRESS) s.Include(TShiftStateItem::ssRight);
    if (glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_MIDDLE) == GLFW_PRESS) s.Include(TShiftStateItem::ssMiddle);
    return s;
}

// Rebuilds the modifier bits for the cursor and scroll callbacks, to which GLFW passes none. The
// left and right keys count alike.
int ModsOf(GLFWwindow* window)
{
    int mods = 0;
    if (glfwGetKey(window, GLFW_KEY_LEFT_SHIFT) == GLFW_PRESS || glfwGetKey(window, GLFW_KEY_RIGHT_SHIFT) == GLFW_PRESS)
        mods |= GLFW_MOD_SHIFT;
    if (glfwGetKey(window, GLFW_KEY_LEFT_CONTROL) == GLFW_PRESS ||
        glfwGetKey(window, GLFW_KEY_RIGHT_CONTROL) == GLFW_PRESS)
        mods |= GLFW_MOD_CONTROL;
    if (glfwGetKey(window, GLFW_KEY_LEFT_ALT) == GLFW_PRESS || glfwGetKey(window, GLFW_KEY_RIGHT_ALT) == GLFW_PRESS)
        mods |= GLFW_MOD_ALT;
    return mods;
}

// Exceptions must not cross GLFW's C callbacks: an event handler's failure is reported.
template <class F> void Guarded(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        Application().HandleException(e);
    }
}

void OnMouseButton(GLFWwindow* window, int button, int action, int mods)
{
    TCommonCustomForm* form = FormOf(window);
    if (!form) return;
    if (form->HasOverlay() && form->Overlay().ForwardMouseButton(button, action, mods)) return;
    // GLFW gives no position with a button event, so it is asked for.
    double x = 0, y = 0;
    glfwGetCursorPos(window, &x, &y);
    const TMouseButton b = button == GLFW_MOUSE_BUTTON_RIGHT ? TMouseButton::mbRight
        : button == GLFW_MOUSE_BUTTON_MIDDLE                 ? TMouseButton::mbMiddle
                                                             : TMouseButton::mbLeft;
    Guarded([&] {
        const TShiftState shift = ShiftOf(window, mods);
        const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
        // The right button pans wherever it is pressed; the left one where the control under
        // it asks for the pan gesture (the viewport outside its controls).
        const bool pans =
            b == TMouseButton::mbRight || (b == TMouseButton::mbLeft && form->WantsGestureAt(igiPan, {fx, fy}));
        if (action == GLFW_PRESS) {
            form->MouseDown(b, shift, fx, fy);
            if (pans) form->WindowPan(TInteractiveGestureFlags{TInteractiveGestureFlag::gfBegin}, {fx, fy});
        } else {
            form->MouseUp(b, shift, fx, fy);
            // The end is sent for either button, whether or not its press began a pan; WindowPan
            // drops it when none is running.
            if (b == TMouseButton::mbRight || b == TMouseButton::mbLeft)
                form->WindowPan(TInteractiveGestureFlags{TInteractiveGestureFlag::gfEnd}, {fx, fy});
        }
    });
}

void OnCursorPos(GLFWwindow* window, double x, double y)
{
    TCommonCustomForm* form = FormOf(window);
    if (!form) return;
    if (form->HasOverlay()) {
        // The overlay is told of every move, and only then asked whether it wants the mouse, so
        // the answer can take the new position into account.
        form->Overlay().ForwardCursorPos(x, y);
        if (form->Overlay().WantsMouse()) return;
    }
    Guarded([&] {
        const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
        form->MouseMove(ShiftOf(window, ModsOf(window)), fx, fy);
        // Empty flags mean a pan in progress. WindowPan ignores them unless a press began one, so
        // dragging from a control that did not ask for panning moves nothing.
        if (glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_RIGHT) == GLFW_PRESS ||
            glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS)
            form->WindowPan({}, {fx, fy});
    });
}

void OnCursorEnter(GLFWwindow* window, int entered)
{
    TCommonCustomForm* form = FormOf(window);
    if (form && form->HasOverlay()) form->Overlay().ForwardCursorEnter(entered == GLFW_TRUE);
}

// One wheel notch arrives as dy = 1. It becomes 10 units of zoom distance or a wheel delta of 120,
// depending on Ctrl and on the control under the cursor; a dy of 0.5 gives 5 or 60.
void OnScroll(GLFWwindow* window, double dx, double dy)
{
    TCommonCustomForm* form = FormOf(window);
    if (!form) return;
    if (form->HasOverlay() && form->Overlay().ForwardScroll(dx, dy)) return;
    double x = 0, y = 0;
    glfwGetCursorPos(window, &x, &y);
    Guarded([&] {
        const int mods = ModsOf(window);
        const TPointF at{static_cast<float>(x), static_cast<float>(y)};
        // The wheel zooms with Ctrl held, and without it over a control that asks for the
        // zoom gesture (the viewport outside its controls).
        if ((mods & GLFW_MOD_CONTROL) || form->WantsGestureAt(igiZoom, at))
            form->WindowZoom(static_cast<int>(dy * 10), at);
        else
            form->MouseWheel(ShiftOf(window, mods), static_cast<int>(dy * 120), at.X, at.Y);
    });
}

// Only the horizontal scale is used; the form keeps a single factor for both directions.
void OnContentScale(GLFWwindow* window, float xscale, float)
{
    if (TCommonCustomForm* form = FormOf(window)) Guarded([&] { form->SetSceneScale(xscale); });
}

void OnKey(GLFWwindow* window, int key, int scancode, int action, int mods)
{
    TCommonCustomForm* form = FormOf(window);
    if (form && form->HasOverlay()) form->Overlay().ForwardKey(key, scancode, action, mods);
}

void OnChar(GLFWwindow* window, unsigned int codePoint)
{
    TCommonCustomForm* form = FormOf(window);
    if (form && form->HasOverlay()) form->Overlay().ForwardChar(codePoint);
}

void OnFocus(GLFWwindow* window, int focused)
{
    TCommonCustomForm* form = FormOf(window);
    if (form && form->HasOverlay()) form->Overlay().ForwardFocus(focused == GLFW_TRUE);
}

// Only marks the form; the painting itself is left to the loop, outside the callback.
void OnRefresh(GLFWwindow* window)
{
    if (TCommonCustomForm* form = FormOf(window)) form->Invalidate();
}

} // namespace

// ---------------------------------------------------------------- form

TCommonCustomForm::TCommonCustomForm(TComponent* AOwner) : TFmxObject(AOwner) { Application().FForms.push_back(this); }

// The order matters. While the controls are destroyed, the form's DoRemoveObject and Notification
// may still run, so its members, window and list entry must still be there. The window goes next,
// and the form leaves the application's list last.
TCommonCustomForm::~TCommonCustomForm()
{
    // This also drops the deletion that Release may have queued, which would otherwise run on a
    // form already gone.
    TThread::RemoveQueuedEvents(this);
    // The controls go while the form they sit on is still whole.
    DestroyComponents();
    DestroyWindow();
    auto& forms = Application().FForms;
    forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
    if (Application().MainForm() == this) Application().SetMainForm(nullptr);
}

// The text is kept even without a window; CreateWindow uses it later, or the form's name when it
// is empty.
void TCommonCustomForm::SetCaption(const std::string& AValue)
{
    FCaption = AValue;
    if (FWindow) glfwSetWindowTitle(static_cast<GLFWwindow*>(FWindow->NativeHandle()), FCaption.c_str());
}

// Sizes below 1 are raised to 1. The fields are set before the window is resized, so once the
// window has that size HandleWindowEvents sees no difference and does not lay out a second time.
void TCommonCustomForm::SetClientSize(int AWidth, int AHeight)
{
    AWidth = std::max(AWidth, 1);
    AHeight = std::max(AHeight, 1);
    if (AWidth == FClientWidth && AHeight == FClientHeight) return;
    FClientWidth = AWidth;
    FClientHeight = AHeight;
    if (FWindow) FWindow->SetSize(AWidth, AHeight);
    Realign();
    Invalidate();
}

void TCommonCustomForm::CreateWindow()
{
    FWindow = std::make_unique<gl::TNativeWindow>(FClientWidth, FClientHeight, FCaption.empty() ? Name() : FCaption);
    auto* window = static_cast<GLFWwindow*>(FWindow->NativeHandle());
    // Set before the callbacks are installed, because each of them finds its form through this
    // pointer.
    glfwSetWindowUserPointer(window, this);
    glfwSetMouseButtonCallback(window, OnMouseButton);
    glfwSetCursorPosCallback(window, OnCursorPos);
    glfwSetCursorEnterCallback(window, OnCursorEnter);
    glfwSetScrollCallback(window, OnScroll);
    glfwSetWindowRefreshCallback(window, OnRefresh);
    glfwSetWindowContentScaleCallback(window, OnContentScale);
    glfwSetKeyCallback(window, OnKey);
    glfwSetCharCallback(window, OnChar);
    glfwSetWindowFocusCallback(window, OnFocus);
    // A post from another thread wakes a loop that waits for window events.
    TThread::SetWakeMainThread([] { glfwPostEmptyEvent(); });
    FOverlay = std::make_unique<TOverlay>(*this);
    float xscale = 1, yscale = 1;
    // The callback reports only later changes of the scale, so the initial value is read here.
    glfwGetWindowContentScale(window, &xscale, &yscale);
    SetSceneScale(xscale);
}

void TCommonCustomForm::SetSceneScale(float AValue)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    // The field is set before the message goes out, so listeners that ask the form read the new
    // scale.
    if (!(AValue > 0) || AValue == FSceneScale) return;
    FSceneScale = AValue;
    TMessageManager::DefaultManager().SendMessage(this, TScaleChangedMessage(this));
    Invalidate();
}

// The overlay draws in the window's context, so it goes first. The user pointer is cleared before
// the window is destroyed, so a callback raised meanwhile finds no form.
void TCommonCustomForm::DestroyWindow()
{
    FOverlay.reset();
    if (FWindow) {
        glfwSetWindowUserPointer(static_cast<GLFWwindow*>(FWindow->NativeHandle()), nullptr);
        FWindow.reset();
    }
    bool anyWindow = false;
    for (TCommonCustomForm* form : Application().Forms()) anyWindow = anyWindow || (form != this && form->FWindow);
    // The wake function posts a GLFW event, which is of use only while some form has a window for
    // the loop to wait on.
    if (!anyWindow) TThread::SetWakeMainThread(nullptr);
}

// The window is created at the first showing and kept by Hide. Without a display the form still
// becomes visible, is laid out and runs DoShow, only with no window behind it.
void TCommonCustomForm::Show()
{
    if (FVisible) return;
    if (!FWindow && TApplication::HasDisplay()) CreateWindow();
    if (FWindow) {
        if (WindowState == TWindowState::wsMaximized)
            glfwMaximizeWindow(static_cast<GLFWwindow*>(FWindow->NativeHandle()));
        FWindow->Show();
        // Takes over the size the window really got, for instance when maximised, so that Realign
        // and DoShow work with it.
        HandleWindowEvents();
    }
    FVisible = true;
    Realign();
    DoShow();
    Invalidate();
}

void TCommonCustomForm::Hide()
{
    if (!FVisible) return;
    if (FWindow) FWindow->Hide();
    FVisible = false;
    DoHide();
}

void TCommonCustomForm::BringToFront()
{
    if (FWindow && FVisible) glfwFocusWindow(static_cast<GLFWwindow*>(FWindow->NativeHandle()));
}

// OnClose can change the action, and caNone keeps the form open. Closing the main form ends the
// application. A modal form is not released even with caFree, because ShowModal still uses it
// after its loop.
void TCommonCustomForm::Close()
{
    TCloseAction action = TCloseAction::caHide;
    OnClose(this, action);
    if (action == TCloseAction::caNone) return;
    // Closing a modal form without a choice counts as a cancel; the result also ends the loop in
    // ShowModal.
    if (FModal && FModalResult == mrNone) FModalResult = mrCancel;
    Hide();
    if (Application().MainForm() == this)
        Application().Terminate();
    else if (action == TCloseAction::caFree && !FModal)
        Release();
}

void TCommonCustomForm::Release()
{
    // Freed from the loop, after the handler that closed it has returned; the entry goes with
    // the form when something frees it first.
    TThread::ForceQueue(this, [this] { delete this; });
}

namespace {
// The form whose window has the keyboard focus, else the main form; null without windows.
TCommonCustomForm* ActiveForm()
{
    for (TCommonCustomForm* form : Application().Forms())
        if (form->NativeWindow() && form->GetVisible() &&
            glfwGetWindowAttrib(static_cast<GLFWwindow*>(form->NativeWindow()->NativeHandle()), GLFW_FOCUSED))
            return form;
    return Application().MainForm();
}

// Gives the focus back to the form that had it before a modal form: without a window
// manager nobody else does, and the closed window's focus would go to no window at all.
void Reactivate(TCommonCustomForm* AForm, TCommonCustomForm* AModal)
{
    // The earlier form may have been freed during the modal loop, so its address is looked up in
    // the list before it is used.
    const auto& forms = Application().Forms();
    if (AForm && AForm != AModal && std::find(forms.begin(), forms.end(), AForm) != forms.end()) AForm->BringToFront();
}
} // namespace

// Runs a nested message loop until a result is set, the form is hidden or the application
// terminates. The loop serves all forms, so the others go on painting and receiving input
// meanwhile.
TModalResult TCommonCustomForm::ShowModal()
{
    // Taken before Show, which can move the focus to this form.
    TCommonCustomForm* previous = ActiveForm();
    FModal = true;
    // Cleared before Show, so a result set by a handler that Show runs is kept and ends the loop
    // at once.
    FModalResult = mrNone;
    Show();
    try {
        while (FModalResult == mrNone && FVisible && !Application().Terminated()) Application().HandleMessage(5);
        // A modal result set by a control closes the form the usual way.
        if (FVisible) Close();
    } catch (...) {
        FModal = false;
        Hide();
        Reactivate(previous, this);
        throw;
    }
    FModal = false;
    // Reached without a result when the form was hidden directly or the application terminated;
    // the caller gets a cancel.
    if (FModalResult == mrNone) FModalResult = mrCancel;
    // Hides a form that OnClose kept open with caNone; after an ordinary Close it does nothing.
    Hide();
    Reactivate(previous, this);
    return FModalResult;
}

void TCommonCustomForm::DoAddObject(TFmxObject* AObject)
{
    TFmxObject::DoAddObject(AObject);
    Realign();
    Invalidate();
}

// A removed child must not stay the target of capture, press or hover, or the next mouse event
// would go to a control no longer on the form.
void TCommonCustomForm::DoRemoveObject(TFmxObject* AObject)
{
    TFmxObject::DoRemoveObject(AObject);
    if (AObject == FCaptured) FCaptured = nullptr;
    if (AObject == FPressed) FPressed = nullptr;
    if (AObject == FMouseOver) FMouseOver = nullptr;
    Realign();
    Invalidate();
}

// Covers controls that are destroyed, including those deeper in the tree, for which DoRemoveObject
// of the form does not run.
void TCommonCustomForm::Notification(TComponent* AComponent, TOperation AOperation)
{
    TFmxObject::Notification(AComponent, AOperation);
    if (AOperation == opRemove) {
        if (AComponent == FCaptured) FCaptured = nullptr;
        if (AComponent == FPressed) FPressed = nullptr;
        if (AComponent == FMouseOver) FMouseOver = nullptr;
    }
}

void TCommonCustomForm::PaintRects()
{
    if (!FVisible) return;
    // Cleared before painting, so that a repaint requested by a paint handler is kept for the next
    // turn.
    FNeedsPaint = false;
    if (FBackBuffer.Width() != FClientWidth || FBackBuffer.Height() != FClientHeight) {
        if (FCanvas.BeginSceneCount() > 0) {
            FNeedsPaint = true; // a scene is open (a control paints outside the loop): next time
            return;
        }
        FBackBuffer.SetSize(FClientWidth, FClientHeight);
    }
    if (!FCanvas.BeginScene()) return;
    // Ends the scene even when a control's paint throws; otherwise the scene count would stay
    // raised and later paints would not be presented.
    struct TSceneGuard {
        TCanvas& Canvas;
        ~TSceneGuard()
        {
            Canvas.SetOffset({0, 0});
            Canvas.ResetClipRect();
            Canvas.EndScene();
        }
    } guard{FCanvas};
    FCanvas.SetOffset({0, 0});
    FCanvas.ResetClipRect();
    FCanvas.Clear(Fill);
    // Children are painted in list order, later ones on top; ObjectAtPoint walks the list
    // backwards to match. Children that are not TControl are passed over.
    for (TFmxObject* child : Children())
        if (auto* c = dynamic_cast<TControl*>(child)) c->PaintTree(FCanvas, c->GetPosition(), ClientRect());
    // A count of 1 means that only this call's scene is open. Inside an outer scene the image is
    // not finished yet, so it is not shown.
    if (FCanvas.BeginSceneCount() == 1) Present();
}

void TCommonCustomForm::Present()
{
    if (!FWindow) return;
    // The back buffer is BGRA; the window takes RGBA.
    const int w = FBackBuffer.Width(), h = FBackBuffer.Height();
    // The cast comes first so that the product is computed in size_t and not in int.
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    const uint8_t* src = FBackBuffer.Bits();
    for (size_t i = 0; i < rgba.size(); i += 4) {
        // Red and blue change places: the bytes 10, 20, 30, 255 become 30, 20, 10, 255.
        rgba[i] = src[i + 2];
        rgba[i + 1] = src[i + 1];
        rgba[i + 2] = src[i];
        rgba[i + 3] = src[i + 3];
    }
    // With an overlay the last argument is false and the buffers are swapped below, after the
    // overlay has drawn over the image.
    FWindow->Present(rgba.data(), w, h, 0, !FOverlay);
    if (FOverlay) {
        // The window's context is current and the image is in its back buffer.
        FOverlay->Render();
        FWindow->SwapBuffers();
        // Drawing the overlay left the window's context current; the shared one is restored for GL
        // work that follows.
        if (gl::TNativeContext::HasShared()) gl::TNativeContext::Shared().MakeCurrent();
    }
}

void TCommonCustomForm::HandleWindowEvents()
{
    if (!FWindow) return;
    if (FWindow->ShouldClose()) {
        // The request is cleared before Close, so a close refused by OnClose is not repeated on
        // every turn of the loop.
        FWindow->SetShouldClose(false);
        Close();
        return;
    }
    const int w = FWindow->Width(), h = FWindow->Height();
    // A size of zero, as a minimised window can report, is ignored and the last layout stays.
    if (w > 0 && h > 0 && (w != FClientWidth || h != FClientHeight)) {
        FClientWidth = w;
        FClientHeight = h;
        Realign();
        Invalidate();
    }
}

// ---------------------------------------------------------------- input

TFmxObject* TCommonCustomForm::ObjectAtPoint(const TPointF& AScreenPoint)
{
    const auto& children = Children();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (auto* c = dynamic_cast<TControl*>(*it))
            if (TFmxObject* hit = c->ObjectAtPoint(AScreenPoint)) return hit;
    return nullptr;
}

namespace {
// The 2D control that receives input for a hit: the hit itself, or the control hosting a 3D
// object.
TControl* HostControl(TFmxObject* AObject)
{
    for (TFmxObject* o = AObject; o; o = o->GetParent())
        if (auto* c = dynamic_cast<TControl*>(o)) return c;
    return nullptr;
}
} // namespace

TControl* TCommonCustomForm::ControlAt(const TPointF& APoint) const
{
    // The cast is needed because ObjectAtPoint is not a const method.
    return HostControl(const_cast<TCommonCustomForm*>(this)->ObjectAtPoint(APoint));
}

void TCommonCustomForm::Capture(TControl* AControl) { FCaptured = AControl; }

// Only the control that holds the capture can give it up; a call for another control changes
// nothing.
void TCommonCustomForm::ReleaseCapture(TControl* AControl)
{
    if (FCaptured == AControl) FCaptured = nullptr;
}

void TCommonCustomForm::TrackMouseOver(TControl* AControl)
{
    if (AControl == FMouseOver) return;
    TControl* old = FMouseOver;
    // Updated before the handlers run, so a nested call for the same control returns at once. The
    // old control hears of the leave before the new one hears of the enter.
    FMouseOver = AControl;
    if (old) old->SetMouseOver(false);
    if (AControl) AControl->SetMouseOver(true);
}

void TCommonCustomForm::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    FMousePos = {AX, AY};
    TFmxObject* hit = ObjectAtPoint(FMousePos);
    // A 3D object gets the form's coordinates unchanged and takes no part in capture, press or
    // click tracking.
    if (auto* c3 = dynamic_cast<TControl3D*>(hit)) {
        c3->MouseDown(AButton, AShift, AX, AY);
        return;
    }
    auto* c = dynamic_cast<TControl*>(hit);
    if (!c) return;
    TrackMouseOver(c);
    // Capture and press are recorded before the handler is called, so if the handler frees the
    // control, its removal clears them again.
    if (c->AutoCapture) FCaptured = c;
    if (AButton == TMouseButton::mbLeft) FPressed = c;
    const TPointF local = c->ScreenToLocal(FMousePos);
    c->MouseDown(AButton, AShift, local.X, local.Y);
}

void TCommonCustomForm::MouseMove(TShiftState AShift, float AX, float AY)
{
    FMousePos = {AX, AY};
    // While captured, a control gets every move, even outside its bounds, where local coordinates
    // can be negative or exceed its size. Hover tracking pauses until the release.
    if (FCaptured) {
        const TPointF local = FCaptured->ScreenToLocal(FMousePos);
        FCaptured->MouseMove(AShift, local.X, local.Y);
        return;
    }
    TFmxObject* hit = ObjectAtPoint(FMousePos);
    // Over a 3D object the control that hosts it counts as the one under the mouse.
    TrackMouseOver(HostControl(hit));
    if (auto* c3 = dynamic_cast<TControl3D*>(hit)) {
        c3->MouseMove(AShift, AX, AY);
    } else if (auto* c = dynamic_cast<TControl*>(hit)) {
        const TPointF local = c->ScreenToLocal(FMousePos);
        c->MouseMove(AShift, local.X, local.Y);
    }
}

void TCommonCustomForm::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    FMousePos = {AX, AY};
    TFmxObject* hit = ObjectAtPoint(FMousePos);
    TControl* target = FCaptured ? FCaptured : dynamic_cast<TControl*>(hit);
    if (!FCaptured) {
        if (auto* c3 = dynamic_cast<TControl3D*>(hit)) {
            c3->MouseUp(AButton, AShift, AX, AY);
            return;
        }
    }
    // The press is moved to a local and the form's state is reset before any handler runs, so a
    // handler that starts a new capture keeps it. Releasing either the left or another button ends
    // the capture, but only the left one can produce a click.
    TControl* pressed = AButton == TMouseButton::mbLeft ? FPressed : nullptr;
    if (AButton == TMouseButton::mbLeft) FPressed = nullptr;
    FCaptured = nullptr;
    if (!target) return;
    const TPointF local = target->ScreenToLocal(FMousePos);
    target->MouseUp(AButton, AShift, local.X, local.Y);
    // A click is a press and a release on the same control (the release may have freed it:
    // the free notification has cleared FPressed then, and hit is looked up again).
    if (pressed && pressed == dynamic_cast<TControl*>(ObjectAtPoint(FMousePos)) && pressed->GetEnabled())
        pressed->MouseClick(AButton, AShift, local.X, local.Y);
}

// A 3D object is offered the wheel first, then the hosting control and its parents in turn, until
// one sets handled.
void TCommonCustomForm::MouseWheel(TShiftState AShift, int AWheelDelta, float AX, float AY)
{
    FMousePos = {AX, AY};
    bool handled = false;
    TFmxObject* hit = ObjectAtPoint(FMousePos);
    if (auto* c3 = dynamic_cast<TControl3D*>(hit)) c3->MouseWheel(AShift, AWheelDelta, handled);
    for (TControl* c = HostControl(hit); c && !handled; c = c->ParentControl())
        c->MouseWheel(AShift, AWheelDelta, handled);
}

namespace {
bool AsksForGesture(const TControl& AControl, int AGestureID)
{
    // The bound relies on DoubleTap being the last enumerator; a gesture added after it would not
    // be found.
    for (int g = 0; g <= static_cast<int>(TInteractiveGesture::DoubleTap); ++g)
        if (GestureIDOf(static_cast<TInteractiveGesture>(g)) == AGestureID &&
            AControl.Touch.InteractiveGestures.Contains(static_cast<TInteractiveGesture>(g)))
            return true;
    return false;
}
} // namespace

// Walks from the control under the point up through its parents until one handles the gesture. A
// control takes part when it has an OnGesture handler or lists the gesture among those it wants.
bool TCommonCustomForm::Gesture(const TGestureEventInfo& AEventInfo)
{
    bool handled = false;
    for (TControl* c = ControlAt(AEventInfo.Location); c && !handled; c = c->ParentControl()) {
        if (c->OnGesture || AsksForGesture(*c, AEventInfo.GestureID)) c->CMGesture(AEventInfo, handled);
    }
    return handled;
}

// Unlike Gesture, this asks only the topmost control at the point: one lying over the viewport
// hides the viewport's wish for the gesture.
bool TCommonCustomForm::WantsGestureAt(int AGestureID, const TPointF& APoint) const
{
    TControl* c = ControlAt(APoint);
    return c && AsksForGesture(*c, AGestureID);
}

// Between begin and end, calls with empty flags are passed on as moves; outside a pan they are
// dropped. A press, two moves and a release thus give begin, two plain events and end.
void TCommonCustomForm::WindowPan(TInteractiveGestureFlags AFlags, TPointF ALocation)
{
    if (AFlags.Contains(TInteractiveGestureFlag::gfBegin))
        FPanning = true;
    else if (!FPanning)
        return;
    // Reset before the event goes out, so a handler already sees the pan as over, yet the end
    // itself is still delivered.
    if (AFlags.Contains(TInteractiveGestureFlag::gfEnd)) FPanning = false;
    TGestureEventInfo info;
    info.GestureID = igiPan;
    info.Location = ALocation;
    info.Flags = AFlags;
    Gesture(info);
}

void TCommonCustomForm::WindowZoom(int ASteps, TPointF ALocation)
{
    // Each wheel step changes the distance between the "fingers"; a zoom begins at 100 unless
    // RestartWindowZoom said otherwise.
    TGestureEventInfo info;
    info.GestureID = igiZoom;
    info.Location = ALocation;
    // Zero means that no zoom has begun. From a start of 100, a first call with 10 steps sends a
    // begin event at 100 and then one at 110; a second call sends only 120.
    if (FZoomDistance == 0) {
        FZoomDistance = FZoomStart;
        info.Flags = {TInteractiveGestureFlag::gfBegin};
        info.Distance = FZoomDistance;
        Gesture(info);
    }
    // The lower limit of 1 keeps a long zoom out from reaching 0, which would start a new zoom on
    // the next call.
    FZoomDistance = std::max(1, FZoomDistance + ASteps);
    info.Flags = {};
    info.Distance = FZoomDistance;
    Gesture(info);
}

// Sends nothing itself: the next WindowZoom begins anew at this distance, which is raised to at
// least 1.
void TCommonCustomForm::RestartWindowZoom(int AStartDistance)
{
    FZoomDistance = 0;
    FZoomStart = std::max(1, AStartDistance);
}

// Valid only between CreateWindow and DestroyWindow, so callers check HasOverlay first.
TCommonCustomForm::TOverlay& TCommonCustomForm::Overlay() { return *FOverlay; }

// ---------------------------------------------------------------- application

TApplication::TApplication(TComponent* AOwner)
    : TComponent(AOwner), FTimerService(std::make_shared<TSteadyTimerService>())
{ }

// Forms owned by the application remove themselves from its list as they are destroyed, so they
// must go while that list still exists.
TApplication::~TApplication() { DestroyComponents(); }

TApplication& Application()
{
    static TApplication application;
    return application;
}

// Reads only the environment and opens no connection. With DISPLAY set to ":0", a headless
// variable that is unset, empty or "0" gives true, and any other value gives false.
bool TApplication::HasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    const char* headless = std::getenv(gl::HeadlessEnvVar);
    return !headless || !*headless || std::string_view(headless) == "0";
}

// Answers 0 when the rate is not known: GLFW is not active, there is no monitor, or it has no
// video mode.
int TApplication::DisplayRefreshRate()
{
    if (!gl::detail::GlfwActive()) return 0;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    return mode ? mode->refreshRate : 0;
}

bool TApplication::IsLeftAltDown()
{
    for (TCommonCustomForm* form : Application().Forms())
        if (form->NativeWindow() &&
            glfwGetKey(static_cast<GLFWwindow*>(form->NativeWindow()->NativeHandle()), GLFW_KEY_LEFT_ALT) == GLFW_PRESS)
            return true;
    return false;
}

// An installed handler replaces the log entry; the error is not reported twice.
void TApplication::HandleException(const std::exception& AError)
{
    if (OnException) {
        OnException(AError);
        return;
    }
    Log.d(std::string("<ERROR> ") + AError.what());
}

void TApplication::PaintForms()
{
    // A form may be freed by a handler that a paint runs: walk a copy, skip the gone.
    const std::vector<TCommonCustomForm*> forms = FForms;
    for (TCommonCustomForm* form : forms) {
        // The address is looked up before the form is touched, since an earlier form's paint may
        // have freed this one.
        if (std::find(FForms.begin(), FForms.end(), form) == FForms.end()) continue;
        if (!form->GetVisible() || !form->NeedsPaint()) continue;
        try {
            form->PaintRects();
        } catch (const std::exception& e) {
            HandleException(e);
        }
    }
    // What the overlays' widgets did runs outside any paint: a handler may open a modal form.
    for (TCommonCustomForm* form : forms)
        if (std::find(FForms.begin(), FForms.end(), form) != FForms.end() && form->HasOverlay())
            Guarded([&] { form->Overlay().RunPendingActions(); });
}

// One turn of the loop: wait for events, run queued calls, timers and animations, then paint, so
// that changes made in this turn appear in it. Each stage catches its own errors, so a failing
// timer does not keep the forms from being painted.
void TApplication::HandleMessage(uint32_t ATimeoutMs)
{
    bool windows = false;
    for (TCommonCustomForm* form : FForms) {
        windows = windows || form->NativeWindow();
        if (form->GetVisible() && form->NeedsPaint()) ATimeoutMs = 0; // a repaint is due: no waiting
    }
    if (windows) {
        // Window events, or a post from another thread (which posts an empty event), end the wait.
        glfwWaitEventsTimeout(static_cast<double>(ATimeoutMs) / 1000.0);
        const std::vector<TCommonCustomForm*> forms = FForms;
        for (TCommonCustomForm* form : forms)
            if (std::find(FForms.begin(), FForms.end(), form) != FForms.end())
                Guarded([&] { form->HandleWindowEvents(); });
        // The waiting has been done on the window events, so CheckSynchronize only runs what is
        // queued.
        ATimeoutMs = 0;
    }
    try {
        CheckSynchronize(ATimeoutMs);
    } catch (const std::exception& e) {
        HandleException(e);
    }
    try {
        ProcessTimers();
    } catch (const std::exception& e) {
        HandleException(e);
    }
    StepAnimations();
    PaintForms();
}

void TApplication::StepAnimations()
{
    // The platform's animation timer runs on this thread at its frame rate; it exists once an
    // animation has started.
    TAniThread* animations = TAniThread::Existing();
    if (!animations || !animations->Enabled()) return;
    const double tick = animations->GetTick();
    // Steps come no closer together than one frame. The second condition covers a clock that went
    // backwards: with the last step at 10.0 and a tick of 3.0, waiting for the difference would
    // stall the animations, so a step is taken at once.
    if (tick - FLastAnimationStep < 1.0 / AnimationFrameRate && tick >= FLastAnimationStep) return;
    // Recorded before Process, so a step that throws is not retried until the next frame is due.
    FLastAnimationStep = tick;
    try {
        animations->Process();
    } catch (const std::exception& e) {
        HandleException(e);
    }
}

// A full turn without waiting, painting included, so handlers can run inside this call and the
// caller's state may have changed when it returns.
void TApplication::ProcessMessages() { HandleMessage(0); }

void TApplication::Run()
{
    // Reset so that the loop can run again after an earlier one was terminated.
    FTerminated = false;
    if (FMainForm) FMainForm->Show();
    while (!FTerminated) HandleMessage(5);
}

} // namespace fmx
