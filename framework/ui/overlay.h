#pragma once
// Internal to framework/ui: the Dear ImGui layer of a form with a window. It draws the standard
// controls at their places over the form's image and drives them (clicks, slider drags, list
// choices), with one ImGui context per window so that forms do not share input state.

#include <functional>
#include <vector>

#include "framework/ui/forms.h"

struct ImGuiContext;

namespace fmx {

struct TCommonCustomForm::TOverlay {
    explicit TOverlay(TCommonCustomForm& AForm);
    ~TOverlay();
    TOverlay(const TOverlay&) = delete;
    TOverlay& operator=(const TOverlay&) = delete;

    // Input from the window reaches ImGui first; true when ImGui takes it (it is over one of
    // the controls it draws), so that the form does not dispatch it as well. Buttons are
    // queued with the pointer's place at the time and handed over one change a frame at that
    // place: ImGui itself would read the pointer when the frame is drawn, and on a slow frame
    // a click released over one control would land wherever the pointer has gone since.
    bool ForwardMouseButton(int AButton, int AAction, int AMods);
    bool ForwardScroll(double ADx, double ADy);
    // Keys and typed characters go to ImGui only (the edit boxes it draws). They are queued
    // and handed over at the next frames, so that a press and its release never fall into
    // one frame (ImGui would see neither) and keys keep their order with the characters.
    void ForwardKey(int AKey, int AScancode, int AAction, int AMods);
    void ForwardChar(unsigned int ACodePoint);
    void ForwardFocus(bool AFocused);
    // The pointer entered or left the window. ImGui reads the pointer's position only in the
    // window it knows the pointer is in, or in the focused one; a window that lost its focus
    // to a modal form that has closed since must still see the mouse.
    void ForwardCursorEnter(bool AEntered);
    // The pointer moved to (AX, AY) in the window, in the order of the window's events.
    void ForwardCursorPos(double AX, double AY);
    bool WantsMouse() const;

    // Draws the controls; the window's context is current with the form's image in its back
    // buffer.
    void Render();
    // Runs what the controls' widgets asked for in the last frame (clicks, new values), after
    // the frame is on screen: a handler may free controls or open a modal form.
    void RunPendingActions();

    TCommonCustomForm& Form;
    ImGuiContext* Context = nullptr;
    bool FirstFrame = true;
    bool PointerInside = false;
    std::vector<std::function<void()>> Pending;

    // A key (Key >= 0) or a typed character (Key < 0) not yet handed to ImGui.
    struct TKeyEvent {
        int Key = -1;
        int Scancode = 0;
        int Action = 0;
        int Mods = 0;
        unsigned int CodePoint = 0;
    };
    std::vector<TKeyEvent> QueuedKeys;

    // A mouse button's press or release not yet handed to ImGui, where the pointer was then.
    struct TButtonEvent {
        int Button = 0;
        bool Down = false;
        double X = 0, Y = 0;
    };
    std::vector<TButtonEvent> QueuedButtons;
    // The buttons as ImGui has seen them so far.
    bool ButtonDown[5] = {};
    // The pointer's last place from the window's events (none before the first).
    bool PointerKnown = false;
    double PointerX = 0, PointerY = 0;

private:
    // Whether the pointer is over a control that the overlay draws (and so drives).
    bool OverControl(double AX, double AY) const;
    // Hands ImGui the queued events that one frame can take.
    void FeedQueuedKeys();
    void FeedQueuedButtons();
};

} // namespace fmx
