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
    // the controls it draws), so that the form does not dispatch it as well.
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

private:
    // Whether the pointer is over a control that the overlay draws (and so drives).
    bool OverControl() const;
    // Hands ImGui the queued events that one frame can take.
    void FeedQueuedKeys();
};

} // namespace fmx
