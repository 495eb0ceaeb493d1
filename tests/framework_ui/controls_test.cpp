/*
 * Checks how a form lays out its controls and which control an input reaches. Tests call the
 * form's own input methods with points in form coordinates; the form finds the control there, and
 * that control's handlers write text lines into a log whose content and order are then compared.
 * The fixture provides one laid-out form for the tests, which add further controls where needed.
 * The later tests cover selection in lists, 3D objects hosted inside a 2D control, and gestures
 * made from window input.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/scene3d/objects3d.h"
#include "framework/ui/forms.h"
#include "framework/ui/std_controls.h"
#include "tests/framework_gl/gl_harness.h"

using namespace fmx;

namespace {

// What reached which control, in order.
class TLog2D : public TObject
{
public:
    void Down(TObject* s, TMouseButton, TShiftState, float x, float y) { Add(s, "down", x, y); }
    void Up(TObject* s, TMouseButton, TShiftState, float x, float y) { Add(s, "up", x, y); }
    void Move(TObject* s, TShiftState, float x, float y) { Add(s, "move", x, y); }
    void Click(TObject* s) { Add(s, "click", 0, 0); }
    void Wheel(TObject* s, TShiftState, int delta, bool& handled)
    {
        // The delta goes where the other lines have x, so a wheel step of 120 is logged as "wheel
        // 120,0".
        Add(s, "wheel", static_cast<float>(delta), 0);
        // The answer decides the event's path: false passes it on to the parent, true ends it
        // here.
        handled = HandleWheel;
    }
    void Gesture(TObject* s, const TGestureEventInfo& info, bool& handled)
    {
        // The id and distance are logged as plain numbers, so the expected lines contain 259 for a
        // zoom and 260 for a pan.
        Add(s, "gesture " + std::to_string(info.GestureID) + " " + std::to_string(info.Distance), info.Location.X,
            info.Location.Y);
        handled = true;
    }
    void Change(TObject* s) { Add(s, "change", 0, 0); }

    void Hook(TControl& c)
    {
        // Replaces the handlers the control had for these four events. Wheel, gesture and change
        // events are not hooked here; the tests that need them assign those themselves.
        c.OnMouseDown = TMouseEvent::Of<&TLog2D::Down>(this);
        c.OnMouseUp = TMouseEvent::Of<&TLog2D::Up>(this);
        c.OnMouseMove = TMouseMoveEvent::Of<&TLog2D::Move>(this);
        c.OnClick = TNotifyEvent::Of<&TLog2D::Click>(this);
    }

    std::vector<std::string> Lines;
    bool HandleWheel = false;

private:
    void Add(TObject* s, const std::string& what, float x, float y)
    {
        // A null sender, or one that is not a TComponent, has no name to read and is logged as
        // "?".
        auto* c = dynamic_cast<TComponent*>(s);
        Lines.push_back((c ? c->Name() : std::string("?")) + " " + what + " " + std::to_string(static_cast<int>(x)) +
            "," + std::to_string(static_cast<int>(y)));
    }
};

// Owner and parent are separate: the owner goes to the constructor, the parent places the control
// in the tree. The tests here pass the form as owner whatever the parent is, and apart from one
// cube they do not delete what they get back.
template <class T> T* Add(TFmxObject* parent, TComponent* owner, const std::string& name)
{
    auto* c = new T(owner);
    c->SetName(name);
    c->SetParent(parent);
    return c;
}

// The main window's layout: a button across the top, a vertical slider on the right, a
// horizontal one across the bottom and a client area between them.
class FormFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Form = std::make_unique<TForm>();
        Form->SetClientSize(400, 300);
        Panel = Add<TPanel>(Form.get(), Form.get(), "Panel");
        Panel->SetAlign(TAlignLayout::Client);
        Button = Add<TButton>(Panel, Form.get(), "Button");
        Button->SetHeight(32);
        Button->SetAlign(TAlignLayout::MostTop);
        Right = Add<TTrackBar>(Panel, Form.get(), "Right");
        Right->SetOrientation(TOrientation::Vertical);
        Right->SetWidth(19);
        // The order is left, top, right, bottom: 32 above and below, 16 on the right.
        Right->SetMargins(TBounds(0, 32, 16, 32));
        Right->SetAlign(TAlignLayout::Right);
        Bottom = Add<TTrackBar>(Panel, Form.get(), "Bottom");
        Bottom->SetHeight(19);
        Bottom->SetMargins(TBounds(128, 0, 32, 16));
        Bottom->SetAlign(TAlignLayout::MostBottom);
        Form->Show();
    }

    // Has to stay ahead of Form: members are built in this order and destroyed in reverse, so the
    // variable is set for as long as the form exists.
    gltest::TScopedEnv FHeadless{gl::HeadlessEnvVar, "1"};
    std::unique_ptr<TForm> Form;
    TPanel* Panel = nullptr;
    TButton* Button = nullptr;
    TTrackBar* Right = nullptr;
    TTrackBar* Bottom = nullptr;
    TLog2D Log;
};

} // namespace

TEST_F(FormFixture, AlignmentPlacesTheControlsWithTheirMargins)
{
    EXPECT_EQ(Panel->AbsoluteRect(), TRectF(0, 0, 400, 300));
    EXPECT_EQ(Button->AbsoluteRect(), TRectF(0, 0, 400, 32));
    // MostBottom comes before Right: the right slider stands on what is left above it.
    EXPECT_EQ(Bottom->AbsoluteRect(), TRectF(128, 300 - 16 - 19, 400 - 32, 300 - 16));
    // In numbers: the bottom slider takes 19 + 16 = 35, leaving 265. The right one then runs from
    // 32 (button) + 32 = 64 down to 265 - 32 = 233, and from 365 to 384 across.
    EXPECT_EQ(Right->AbsoluteRect(), TRectF(400 - 16 - 19, 32 + 32, 400 - 16, 300 - 35 - 32));

    // The new size must reach the controls without a call to Realign.
    Form->SetClientSize(500, 400);
    EXPECT_EQ(Button->AbsoluteRect(), TRectF(0, 0, 500, 32));
    EXPECT_EQ(Right->AbsoluteRect().Left, 500 - 16 - 19);
}

TEST_F(FormFixture, MouseInputReachesTheControlUnderThePointInItsOwnCoordinates)
{
    Log.Hook(*Button);
    Log.Hook(*Panel);
    Form->MouseMove({}, 10, 100);
    EXPECT_TRUE(Panel->IsMouseOver());
    EXPECT_FALSE(Button->IsMouseOver());
    // The press comes without a move before it, yet it must shift the mouse-over state from the
    // panel to the button.
    Form->MouseDown(TMouseButton::mbLeft, {}, 50, 10);
    EXPECT_FALSE(Panel->IsMouseOver());
    EXPECT_TRUE(Button->IsMouseOver());
    Form->MouseUp(TMouseButton::mbLeft, {}, 52, 12);
    // A press on the button that is released over the panel is no click.
    Form->MouseDown(TMouseButton::mbLeft, {}, 50, 10);
    // The button does not hold on to the mouse as a slider does, so the release goes to the panel
    // under the point and neither control gets a click.
    Form->MouseUp(TMouseButton::mbLeft, {}, 50, 100);
    EXPECT_EQ(Log.Lines,
        (std::vector<std::string>{"Panel move 10,100", "Button down 50,10", "Button up 52,12", "Button click 0,0",
            "Button down 50,10", "Panel up 50,100"}));
}

TEST_F(FormFixture, DisabledHiddenAndNonHitTestControlsLetThePointThrough)
{
    EXPECT_EQ(Form->ObjectAtPoint({50, 10}), Button);
    Button->SetEnabled(false);
    EXPECT_EQ(Form->ObjectAtPoint({50, 10}), Panel);
    // Each condition is undone before the next one is set, so the three are tested apart from each
    // other.
    Button->SetEnabled(true);
    Button->HitTest = false;
    EXPECT_EQ(Form->ObjectAtPoint({50, 10}), Panel);
    Button->HitTest = true;
    Button->SetVisible(false);
    EXPECT_EQ(Form->ObjectAtPoint({50, 10}), Panel);
    // The form is 400 wide, so this point hits nothing, not even the panel that fills it.
    EXPECT_EQ(Form->ObjectAtPoint({450, 10}), nullptr);
}

TEST_F(FormFixture, ACapturingSliderFollowsTheMouseOutsideItselfAndClampsItsValue)
{
    Bottom->SetMin(0);
    Bottom->SetMax(359);
    int changes = 0;
    // Uses the event's plain form, a function plus a data pointer handed back as its first
    // argument. The counter's address travels as a TObject pointer and is cast back before use; it
    // is never used as a TObject.
    Bottom->OnChange = TNotifyEvent(
        [](TObject* data, TObject*) { ++*reinterpret_cast<int*>(data); }, reinterpret_cast<TObject*>(&changes));
    const TRectF r = Bottom->AbsoluteRect();
    // The middle of the slider maps to the middle of its range: 359 / 2 = 179.5. This is the first
    // change, and the move to the maximum is the second.
    Form->MouseDown(TMouseButton::mbLeft, {}, r.Left + r.Width() / 2, r.Top + 5);
    EXPECT_NEAR(Bottom->GetValue(), 179.5f, 0.01f);
    Form->MouseMove({}, r.Right + 100, 0); // far outside: still the slider's, at its maximum
    EXPECT_EQ(Bottom->GetValue(), 359.0f);
    Form->MouseUp(TMouseButton::mbLeft, {}, r.Right + 100, 0);
    // After the release the position no longer matters; had the slider still been dragging, its
    // left end would have given 0 and a third change.
    Form->MouseMove({}, r.Left, r.Top + 5); // released: no longer dragging
    EXPECT_EQ(Bottom->GetValue(), 359.0f);
    EXPECT_EQ(changes, 2);

    Bottom->SetValue(400); // clamped; no change, no event
    EXPECT_EQ(Bottom->GetValue(), 359.0f);
    EXPECT_EQ(changes, 2);
    Bottom->SetValue(-3);
    EXPECT_EQ(Bottom->GetValue(), 0.0f);
    EXPECT_EQ(changes, 3);
}

TEST_F(FormFixture, TheWheelBubblesUpUntilAControlHandlesIt)
{
    Button->OnMouseWheel = TMouseWheelEvent::Of<&TLog2D::Wheel>(&Log);
    Panel->OnMouseWheel = TMouseWheelEvent::Of<&TLog2D::Wheel>(&Log);
    // Neither handler claims the event, so it goes from the button to its parent, the panel.
    Form->MouseWheel({}, 120, 50, 10);
    EXPECT_EQ(Log.Lines, (std::vector<std::string>{"Button wheel 120,0", "Panel wheel 120,0"}));
    Log.Lines.clear();
    Log.HandleWheel = true;
    // Now the button's handler sets handled, and the panel no longer sees the event.
    Form->MouseWheel({}, -120, 50, 10);
    EXPECT_EQ(Log.Lines, (std::vector<std::string>{"Button wheel -120,0"}));
}

TEST_F(FormFixture, AGestureGoesToTheNearestControlThatAsksForIt)
{
    Panel->Touch.InteractiveGestures = {TInteractiveGesture::Zoom, TInteractiveGesture::Pan};
    Panel->OnGesture = TGestureEvent::Of<&TLog2D::Gesture>(&Log);
    TGestureEventInfo info;
    info.GestureID = igiZoom;
    info.Location = {50, 10}; // over the button, which asks for no gesture
    info.Distance = 250;
    // True because the handler that got the gesture marked it as handled. The button is passed
    // over, having asked for none, and its parent gets it.
    EXPECT_TRUE(Form->Gesture(info));
    info.GestureID = igiPan;
    info.Location = {100, 150};
    info.Flags = {TInteractiveGestureFlag::gfBegin};
    EXPECT_TRUE(Form->Gesture(info));
    EXPECT_EQ(Log.Lines, (std::vector<std::string>{"Panel gesture 259 250 50,10", "Panel gesture 260 250 100,150"}));
    // Outside the form there is no control to start from, so the answer is false and nothing is
    // logged.
    info.Location = {1000, 1000};
    EXPECT_FALSE(Form->Gesture(info));
}

TEST_F(FormFixture, ListsAndComboBoxesKeepAValidSelection)
{
    auto* combo = Add<TComboBox>(Panel, Form.get(), "Combo");
    combo->SetBounds(16, 200, 100, 32);
    combo->OnChange = TNotifyEvent::Of<&TLog2D::Change>(&Log);
    for (const char* axis : {"X", "Y", "Z"}) combo->Add(axis);
    combo->SetItemIndex(0);
    combo->SetItemIndex(0);
    // Three entries make 0 to 2 valid, so 7 clears the selection to -1. That is the second change;
    // setting 0 again had raised none, hence two lines in the log.
    combo->SetItemIndex(7);
    EXPECT_EQ(combo->GetItemIndex(), -1);
    EXPECT_EQ(combo->Selected(), "");
    EXPECT_EQ(Log.Lines, (std::vector<std::string>{"Combo change 0,0", "Combo change 0,0"}));

    auto* list = Add<TListBox>(Panel, Form.get(), "List");
    list->SetBounds(150, 50, 100, 100);
    Log.Hook(*list);
    for (const char* entry : {"..", "/home/", "/home/a.obj"}) list->Add(entry);
    // Rows are 19 high and the list starts at 50, so 50 + 38 + 3 = 91 is three pixels into the
    // third row, index 2.
    Form->MouseDown(TMouseButton::mbLeft, {}, 160, 50 + 19 * 2 + 3);
    Form->MouseUp(TMouseButton::mbLeft, {}, 160, 50 + 19 * 2 + 3);
    EXPECT_EQ(list->Selected(), "/home/a.obj");
    EXPECT_EQ(Log.Lines.back(), "List click 0,0");
    // Removing an entry above the selection moves the index from 2 to 1, so the same entry stays
    // selected.
    list->Delete(0);
    EXPECT_EQ(list->GetItemIndex(), 1);
    list->Clear();
    EXPECT_EQ(list->GetItemIndex(), -1);
}

namespace {

// A 2D control that hosts a 3D scene, as the viewport does: its 3D children find it as their
// viewport, and it answers them for points over it.
class THost3D : public TControl, public IViewport3D
{
public:
    using TControl::TControl;
    // No context and no camera: the 3D children must work with a viewport that cannot draw.
    TContext3D* GetContext() override { return nullptr; }
    TCamera* GetCurrentCamera() override { return nullptr; }
    void NeedRender() override { ++RenderRequests; }
    TFmxObject* ObjectAtPoint(const TPointF& AScreenPoint) override
    {
        TFmxObject* hit = TControl::ObjectAtPoint(AScreenPoint);
        // The normal 2D search goes first, so a 2D child on top, such as the label, wins. Only a
        // hit on the host itself in its left half is handed to Target; the right half stays the
        // host's.
        if (hit == this && Target && AScreenPoint.X < AbsoluteRect().CenterPoint().X) return Target;
        return hit;
    }
    int RenderRequests = 0;
    TControl3D* Target = nullptr;
};

class TLog3D : public TObject
{
public:
    void Down(TObject*, TMouseButton, TShiftState, float x, float y) { Points.push_back({x, y}); }
    std::vector<TPointF> Points;
};

} // namespace

TEST_F(FormFixture, AControlHostsThreeDimensionalChildren)
{
    auto* host = Add<THost3D>(Panel, Form.get(), "Host");
    host->SetAlign(TAlignLayout::Client);
    auto* dummy = Add<TDummy>(host, Form.get(), "Dummy");
    // The cube hangs under the dummy, not directly under the host, so finding its viewport means
    // walking up more than one parent.
    auto* cube = Add<TControl3D>(dummy, Form.get(), "Cube");
    auto* label = Add<TLabel>(host, Form.get(), "Label");
    label->SetBounds(10, 10, 50, 20);
    host->Target = cube;

    EXPECT_EQ(cube->GetViewport(), host);
    const int before = host->RenderRequests;
    // Moving a 3D object must reach the viewport as a render request, counted by NeedRender.
    cube->Position().SetX(1);
    EXPECT_GT(host->RenderRequests, before);

    // Layout and painting of the 2D tree pass the 3D children by.
    Form->Realign();
    EXPECT_EQ(host->AbsoluteRect(), TRectF(0, 32, 400 - 35, 300 - 35));
    Form->PaintRects();

    TLog3D log;
    cube->OnMouseDown = TMouseEvent::Of<&TLog3D::Down>(&log);
    const TRectF r = host->AbsoluteRect();
    Form->MouseDown(TMouseButton::mbLeft, {}, r.Left + 20, r.Top + 100);
    Form->MouseUp(TMouseButton::mbLeft, {}, r.Left + 20, r.Top + 100);
    ASSERT_EQ(log.Points.size(), 1u);
    // The cube receives the point in form coordinates, (20, 132). Made local to the host, which
    // starts at y = 32, it would be (20, 100).
    EXPECT_EQ(log.Points[0], TPointF(r.Left + 20, r.Top + 100));
    EXPECT_EQ(Form->ObjectAtPoint({r.Right - 10, r.Top + 100}), host);

    // Deleting a child must take it out of its parent's list, or the dummy would keep a dangling
    // pointer.
    delete cube;
    EXPECT_EQ(dummy->ChildrenCount(), 0);
}

// Without touch input a window makes gestures from the mouse: a zoom from Ctrl and the wheel
// (the distance starts at 100), a pan while the right button is held.
TEST_F(FormFixture, WindowInputBecomesZoomAndPanGestures)
{
    Panel->Touch.InteractiveGestures = {TInteractiveGesture::Zoom, TInteractiveGesture::Pan};
    std::vector<std::string> got;
    struct TSink : TObject {
        std::vector<std::string>* Got;
        void On(TObject*, const TGestureEventInfo& AInfo, bool& AHandled)
        {
            // Begin is tested before end, and a gesture with neither flag counts as a move.
            std::string flags = AInfo.Flags.Contains(TInteractiveGestureFlag::gfBegin) ? "begin"
                : AInfo.Flags.Contains(TInteractiveGestureFlag::gfEnd)                 ? "end"
                                                                                       : "move";
            Got->push_back(std::to_string(AInfo.GestureID) + " " + flags + " " + std::to_string(AInfo.Distance) + " " +
                std::to_string(static_cast<int>(AInfo.Location.X)));
            AHandled = true;
        }
    } sink;
    sink.Got = &got;
    Panel->OnGesture = TGestureEvent::Of<&TSink::On>(&sink);
    // The first zoom yields two gestures, a begin at distance 100 and a move to 110. The distance
    // adds up over calls, so the next one moves to 110 - 30 = 80 without a new begin.
    Form->WindowZoom(10, {100, 100});
    Form->WindowZoom(-30, {100, 100});
    Form->WindowPan({}, {90, 100}); // no pan has begun: nothing
    Form->WindowPan({TInteractiveGestureFlag::gfBegin}, {100, 100});
    Form->WindowPan({}, {120, 100});
    // Ends the pan, so the call after it is ignored just like the one before the begin.
    Form->WindowPan({TInteractiveGestureFlag::gfEnd}, {130, 100});
    Form->WindowPan({}, {140, 100});
    EXPECT_EQ(got,
        (std::vector<std::string>{"259 begin 100 100", "259 move 110 100", "259 move 80 100", "260 begin 0 100",
            "260 move 0 120", "260 end 0 130"}));
}
