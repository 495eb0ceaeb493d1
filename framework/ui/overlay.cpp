#include "framework/ui/overlay.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <iterator>
#include <vector>

#include "framework/gl/native_context.h"
#include "framework/gl/native_window.h"
#include "framework/ui/std_controls.h"

namespace fmx {

namespace {

GLFWwindow* GlfwOf(TCommonCustomForm& form) { return static_cast<GLFWwindow*>(form.NativeWindow()->NativeHandle()); }

// Makes the overlay's ImGui context current for a scope and puts the previous one back.
class TContextScope
{
public:
    explicit TContextScope(ImGuiContext* AContext) : FPrevious(ImGui::GetCurrentContext())
    {
        ImGui::SetCurrentContext(AContext);
    }
    ~TContextScope() { ImGui::SetCurrentContext(FPrevious); }
    TContextScope(const TContextScope&) = delete;
    TContextScope& operator=(const TContextScope&) = delete;

private:
    ImGuiContext* FPrevious;
};

void RestoreShared()
{
    if (gl::TNativeContext::HasShared()) gl::TNativeContext::Shared().MakeCurrent();
}

// What a control's widget asked for in this frame; run after the frame has ended, because a
// handler may free controls, or open a modal form whose loop paints this window again.
using TActions = std::vector<std::function<void()>>;

bool BeginControlWindow(TControl& control)
{
    const TRectF r = control.AbsoluteRect();
    ImGui::SetNextWindowPos(ImVec2(r.Left, r.Top));
    ImGui::SetNextWindowSize(ImVec2(r.Width(), r.Height()));
    char id[40];
    std::snprintf(id, sizeof id, "##control%p", static_cast<void*>(&control));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    const bool open = ImGui::Begin(id, nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
            ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus |
            ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::PopStyleVar(3);
    // ImGui puts a new window that does not come to the front on focus behind all others: in
    // the order of the control tree, a child (the edit box's search button) would lie under
    // its parent and never get the mouse. Each frame restacks them as the tree paints them.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    return open;
}

// Unlike TextWrapped, which formats into a buffer of 3 kB, any length.
void WrappedText(const std::string& AText)
{
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(AText.data(), AText.data() + AText.size());
    ImGui::PopTextWrapPos();
}

void DrawControl(TControl& control, TActions& actions)
{
    const float w = control.GetWidth(), h = control.GetHeight();
    if (auto* button = dynamic_cast<TButton*>(&control)) {
        // "##" keeps the id apart from the text, which may be empty.
        if (ImGui::Button((button->GetText() + "##b").c_str(), ImVec2(w, h)))
            actions.push_back([button] { button->Click(); });
    } else if (auto* track = dynamic_cast<TTrackBar*>(&control)) {
        float v = track->GetValue();
        bool changed;
        if (track->GetOrientation() == TOrientation::Vertical) {
            // ImGui puts the minimum at the bottom; the track bar has it at the top.
            const float lo = track->GetMin(), hi = track->GetMax();
            float shown = lo + hi - v;
            changed = ImGui::VSliderFloat("##v", ImVec2(w, h), &shown, lo, hi, "");
            v = lo + hi - shown;
        } else {
            ImGui::SetNextItemWidth(w);
            changed = ImGui::SliderFloat("##v", &v, track->GetMin(), track->GetMax(), "%.2f");
        }
        if (changed) actions.push_back([track, v] { track->SetValue(v); });
    } else if (auto* combo = dynamic_cast<TComboBox*>(&control)) {
        ImGui::SetNextItemWidth(w);
        const std::string preview = combo->Selected();
        if (ImGui::BeginCombo("##c", preview.c_str())) {
            for (int i = 0; i < combo->Count(); ++i) {
                ImGui::PushID(i);
                if (ImGui::Selectable(((*combo)[i] + "##i").c_str(), i == combo->GetItemIndex()))
                    actions.push_back([combo, i] { combo->SetItemIndex(i); });
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    } else if (auto* list = dynamic_cast<TListBox*>(&control)) {
        if (ImGui::BeginListBox("##l", ImVec2(w, h))) {
            for (int i = 0; i < list->Count(); ++i) {
                ImGui::PushID(i);
                if (ImGui::Selectable(((*list)[i] + "##i").c_str(), i == list->GetItemIndex()))
                    actions.push_back([list, i] {
                        list->SetItemIndex(i);
                        list->Click();
                    });
                ImGui::PopID();
            }
            ImGui::EndListBox();
        }
    } else if (auto* check = dynamic_cast<TCheckBox*>(&control)) {
        bool checked = check->GetIsChecked();
        if (ImGui::Checkbox((check->GetText() + "##c").c_str(), &checked))
            actions.push_back([check, checked] { check->SetIsChecked(checked); });
    } else if (auto* edit = dynamic_cast<TEdit*>(&control)) {
        std::string text = edit->GetText();
        ImGui::SetNextItemWidth(w);
        const ImGuiInputTextFlags flags = edit->ReadOnly ? ImGuiInputTextFlags_ReadOnly : 0;
        if (ImGui::InputText("##e", &text, flags)) actions.push_back([edit, text] { edit->Type(text); });
    } else if (auto* memo = dynamic_cast<TMemo*>(&control)) {
        if (memo->ReadOnly) {
            // ImGui's multi-line input does not wrap: a text to read is drawn wrapped, in a
            // frame that scrolls when it is longer than the memo.
            ImGui::BeginChild("##m", ImVec2(w, h), true);
            WrappedText(memo->GetText());
            ImGui::EndChild();
        } else {
            std::string text = memo->GetText();
            if (ImGui::InputTextMultiline("##m", &text, ImVec2(w, h)))
                actions.push_back([memo, text] { memo->SetText(text); });
        }
    } else if (auto* group = dynamic_cast<TGroupBox*>(&control)) {
        ImGui::SetCursorPos(ImVec2(8, 0));
        ImGui::TextUnformatted(group->GetText().c_str());
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const ImVec2 origin = ImGui::GetWindowPos();
        draw->AddRect(
            ImVec2(origin.x, origin.y + 8), ImVec2(origin.x + w, origin.y + h), ImGui::GetColorU32(ImGuiCol_Border));
    } else if (auto* label = dynamic_cast<TLabel*>(&control)) {
        ImGui::PushStyleColor(ImGuiCol_Text,
            ImGui::ColorConvertU32ToFloat4(
                // ImGui packs ABGR; the control's colour is ARGB.
                (label->FontColor & 0xFF00FF00u) | ((label->FontColor >> 16) & 0xFF) |
                ((label->FontColor & 0xFF) << 16)));
        if (label->WordWrap) {
            // A text longer than the label scrolls inside it.
            ImGui::BeginChild("##t", ImVec2(w, h), false);
            WrappedText(label->GetText());
            ImGui::EndChild();
        } else
            ImGui::TextUnformatted(label->GetText().c_str());
        ImGui::PopStyleColor();
    }
}

bool IsStandardControl(TControl& control)
{
    return dynamic_cast<TButton*>(&control) || dynamic_cast<TTrackBar*>(&control) ||
        dynamic_cast<TComboBox*>(&control) || dynamic_cast<TListBox*>(&control) || dynamic_cast<TCheckBox*>(&control) ||
        dynamic_cast<TEdit*>(&control) || dynamic_cast<TLabel*>(&control) || dynamic_cast<TMemo*>(&control) ||
        dynamic_cast<TGroupBox*>(&control);
}

void DrawTree(const std::vector<TFmxObject*>& children, TActions& actions)
{
    for (TFmxObject* child : children) {
        auto* control = dynamic_cast<TControl*>(child);
        if (!control || !control->GetVisible()) continue;
        if (IsStandardControl(*control) && control->GetWidth() > 0 && control->GetHeight() > 0) {
            if (!control->GetEnabled()) ImGui::BeginDisabled();
            if (BeginControlWindow(*control)) DrawControl(*control, actions);
            ImGui::End();
            if (!control->GetEnabled()) ImGui::EndDisabled();
        }
        DrawTree(control->Children(), actions);
    }
}

} // namespace

TCommonCustomForm::TOverlay::TOverlay(TCommonCustomForm& AForm) : Form(AForm)
{
    IMGUI_CHECKVERSION();
    ImGuiContext* previous = ImGui::GetCurrentContext();
    Context = ImGui::CreateContext();
    ImGui::SetCurrentContext(Context);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsLight();
    // Forms are mostly white: frames need their border to show.
    ImGui::GetStyle().FrameBorderSize = 1.0f;
    Form.NativeWindow()->MakeCurrent();
    ImGui_ImplGlfw_InitForOpenGL(GlfwOf(Form), false);
    ImGui_ImplOpenGL3_Init("#version 130");
    RestoreShared();
    ImGui::SetCurrentContext(previous);
}

TCommonCustomForm::TOverlay::~TOverlay()
{
    {
        TContextScope scope(Context);
        Form.NativeWindow()->MakeCurrent();
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
    }
    if (ImGui::GetCurrentContext() == Context) ImGui::SetCurrentContext(nullptr);
    ImGui::DestroyContext(Context);
    RestoreShared();
}

bool TCommonCustomForm::TOverlay::OverControl(double AX, double AY) const
{
    // ImGui tells what the pointer is over only from a frame drawn since it got there; a press
    // right after a move must not slip past a control to what lies under it.
    auto* control =
        dynamic_cast<TControl*>(Form.ObjectAtPoint(TPointF(static_cast<float>(AX), static_cast<float>(AY))));
    return control && IsStandardControl(*control);
}

bool TCommonCustomForm::TOverlay::ForwardMouseButton(int AButton, int AAction, int)
{
    TContextScope scope(Context);
    double x = PointerX, y = PointerY;
    if (!PointerKnown) glfwGetCursorPos(GlfwOf(Form), &x, &y);
    if (AButton >= 0 && AButton < static_cast<int>(std::size(ButtonDown))) {
        const bool down = AAction == GLFW_PRESS;
        // A drag's end while still held gets a frame of its own, so a slider takes where the
        // drag went before the release ends it.
        const ImVec2 last = QueuedButtons.empty()
            ? ImGui::GetIO().MousePos
            : ImVec2(static_cast<float>(QueuedButtons.back().X), static_cast<float>(QueuedButtons.back().Y));
        bool held = ButtonDown[AButton];
        for (const TButtonEvent& e : QueuedButtons)
            if (e.Button == AButton) held = e.Down;
        if (!down && held && (last.x != static_cast<float>(x) || last.y != static_cast<float>(y)))
            QueuedButtons.push_back({AButton, true, x, y});
        QueuedButtons.push_back({AButton, down, x, y});
    }
    Form.Invalidate(); // ImGui sees input in the frames that follow
    return ImGui::GetIO().WantCaptureMouse || OverControl(x, y);
}

bool TCommonCustomForm::TOverlay::ForwardScroll(double ADx, double ADy)
{
    TContextScope scope(Context);
    ImGui_ImplGlfw_ScrollCallback(GlfwOf(Form), ADx, ADy);
    Form.Invalidate();
    double x = PointerX, y = PointerY;
    if (!PointerKnown) glfwGetCursorPos(GlfwOf(Form), &x, &y);
    return ImGui::GetIO().WantCaptureMouse || OverControl(x, y);
}

void TCommonCustomForm::TOverlay::ForwardKey(int AKey, int AScancode, int AAction, int AMods)
{
    TKeyEvent event;
    event.Key = AKey;
    event.Scancode = AScancode;
    event.Action = AAction;
    event.Mods = AMods;
    QueuedKeys.push_back(event);
    Form.Invalidate();
}

void TCommonCustomForm::TOverlay::ForwardChar(unsigned int ACodePoint)
{
    TKeyEvent event;
    event.CodePoint = ACodePoint;
    QueuedKeys.push_back(event);
    Form.Invalidate();
}

namespace {
// Whether ImGui must see the key's press in a frame of its own: the keys of its key map (the
// letters there only as shortcuts, with Ctrl) and the modifiers. Other keys only type their
// characters, which ImGui queues itself.
bool KeyStateMatters(int AKey, int AMods)
{
    switch (AKey) {
    case GLFW_KEY_TAB:
    case GLFW_KEY_LEFT:
    case GLFW_KEY_RIGHT:
    case GLFW_KEY_UP:
    case GLFW_KEY_DOWN:
    case GLFW_KEY_PAGE_UP:
    case GLFW_KEY_PAGE_DOWN:
    case GLFW_KEY_HOME:
    case GLFW_KEY_END:
    case GLFW_KEY_INSERT:
    case GLFW_KEY_DELETE:
    case GLFW_KEY_BACKSPACE:
    case GLFW_KEY_ENTER:
    case GLFW_KEY_ESCAPE:
    case GLFW_KEY_KP_ENTER:
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL:
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT:
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT:
    case GLFW_KEY_LEFT_SUPER:
    case GLFW_KEY_RIGHT_SUPER: return true;
    default: return (AMods & (GLFW_MOD_CONTROL | GLFW_MOD_SUPER)) != 0;
    }
}
} // namespace

void TCommonCustomForm::TOverlay::FeedQueuedKeys()
{
    // ImGui sees a key as the state it is in at a frame's start, and an edit box inserts a
    // frame's characters before it acts on its keys. So a frame takes events up to the
    // release or second press of a key that matters pressed in the same frame, or a character
    // after such a press; the rest waits for the next frame.
    std::vector<int> pressed;
    size_t taken = 0;
    for (; taken < QueuedKeys.size(); ++taken) {
        const TKeyEvent& e = QueuedKeys[taken];
        if (e.Key < 0) {
            if (!pressed.empty()) break;
            ImGui_ImplGlfw_CharCallback(GlfwOf(Form), e.CodePoint);
            continue;
        }
        const bool pressedHere = std::find(pressed.begin(), pressed.end(), e.Key) != pressed.end();
        if ((e.Action == GLFW_RELEASE || e.Action == GLFW_PRESS) && pressedHere) break;
        if (e.Action == GLFW_PRESS && KeyStateMatters(e.Key, e.Mods)) pressed.push_back(e.Key);
        ImGui_ImplGlfw_KeyCallback(GlfwOf(Form), e.Key, e.Scancode, e.Action, e.Mods);
    }
    QueuedKeys.erase(QueuedKeys.begin(), QueuedKeys.begin() + static_cast<std::ptrdiff_t>(taken));
    if (!QueuedKeys.empty()) Form.Invalidate();
}

void TCommonCustomForm::TOverlay::ForwardFocus(bool AFocused)
{
    TContextScope scope(Context);
    ImGui_ImplGlfw_WindowFocusCallback(GlfwOf(Form), AFocused ? GLFW_TRUE : GLFW_FALSE);
    Form.Invalidate();
}

void TCommonCustomForm::TOverlay::ForwardCursorEnter(bool AEntered)
{
    if (AEntered == PointerInside) return;
    PointerInside = AEntered;
    TContextScope scope(Context);
    ImGui_ImplGlfw_CursorEnterCallback(GlfwOf(Form), AEntered ? GLFW_TRUE : GLFW_FALSE);
    Form.Invalidate();
}

void TCommonCustomForm::TOverlay::ForwardCursorPos(double AX, double AY)
{
    // A move inside the window means the pointer is in it, whether or not an enter event
    // came (none comes for a pointer that was there when the window appeared).
    ForwardCursorEnter(true);
    PointerKnown = true;
    PointerX = AX;
    PointerY = AY;
}

void TCommonCustomForm::TOverlay::FeedQueuedButtons()
{
    // The backend has read the buttons' and the pointer's state of now. A frame takes one
    // queued change, at the place where it happened; with none left the state of now stands.
    ImGuiIO& io = ImGui::GetIO();
    if (QueuedButtons.empty()) {
        for (size_t i = 0; i < std::size(ButtonDown); ++i) ButtonDown[i] = io.MouseDown[i];
        return;
    }
    const TButtonEvent e = QueuedButtons.front();
    QueuedButtons.erase(QueuedButtons.begin());
    ButtonDown[e.Button] = e.Down;
    for (size_t i = 0; i < std::size(ButtonDown); ++i) io.MouseDown[i] = ButtonDown[i];
    io.MousePos = ImVec2(static_cast<float>(e.X), static_cast<float>(e.Y));
    if (!QueuedButtons.empty()) Form.Invalidate();
}

bool TCommonCustomForm::TOverlay::WantsMouse() const
{
    Form.Invalidate();
    TContextScope scope(Context);
    return ImGui::GetIO().WantCaptureMouse;
}

void TCommonCustomForm::TOverlay::Render()
{
    TContextScope scope(Context);
    FeedQueuedKeys();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    FeedQueuedButtons();
    ImGui::NewFrame();
    TActions actions;
    DrawTree(Form.Children(), actions);
    // Open drop-downs stay over the controls restacked after them.
    for (const ImGuiPopupData& popup : GImGui->OpenPopupStack)
        if (popup.Window) ImGui::BringWindowToDisplayFront(popup.Window);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    Pending.insert(Pending.end(), actions.begin(), actions.end());
    // Pressed buttons and drags need the frames that follow.
    if (FirstFrame || ImGui::IsAnyItemActive() || ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId))
        Form.Invalidate();
    FirstFrame = false;
}

void TCommonCustomForm::TOverlay::RunPendingActions()
{
    TActions actions;
    actions.swap(Pending);
    for (auto& action : actions) action();
}

} // namespace fmx
