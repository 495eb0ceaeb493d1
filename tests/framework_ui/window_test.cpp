#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/threads.h"
#include "framework/gl/native_context.h"
#include "framework/gl/native_window.h"
#include "framework/ui/dialogs.h"
#include "framework/ui/forms.h"
#include "framework/ui/std_controls.h"
#include "tests/framework_gl/gl_harness.h"
// Last: Xlib's macros.
#include "tests/framework_ui/x_input.h"

using namespace fmx;
using gltest::TRgba;

namespace {

// A form on a real window under an Xvfb server of the suite's own.
class FormWindow : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!gltest::TXvfbServer::Executable()) return;
        Server = std::make_unique<gltest::TXvfbServer>();
        if (!Server->Start(&StartError)) Server.reset();
    }

    static void TearDownTestSuite()
    {
        gl::TNativeContext::DestroyShared();
        Server.reset();
    }

    void SetUp() override
    {
        if (!gltest::TXvfbServer::Executable()) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs xvfb)";
        ASSERT_TRUE(Server) << "Xvfb did not start: " << StartError;
        FDisplay = std::make_unique<gltest::TScopedEnv>("DISPLAY", Server->Display().c_str());
        FHeadless = std::make_unique<gltest::TScopedEnv>(gl::HeadlessEnvVar, nullptr);
        gl::TNativeContext::DestroyShared();
    }

    void TearDown() override
    {
        // No window may outlive the test: the display goes with the suite.
        gl::TNativeContext::DestroyShared();
        FHeadless.reset();
        FDisplay.reset();
    }

    // Runs the loop and takes screenshots until the pixel matches or two seconds have passed.
    static gltest::TScreenshot ScreenshotWhen(int x, int y, TRgba expected)
    {
        gltest::TScreenshot shot;
        for (int attempt = 0; attempt < 40; ++attempt) {
            Application().ProcessMessages();
            shot = Server->Screenshot();
            if (gltest::Near(shot.At(x, y), expected)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return shot;
    }

    static std::unique_ptr<gltest::TXvfbServer> Server;
    static std::string StartError;
    std::unique_ptr<gltest::TScopedEnv> FDisplay, FHeadless;
};

std::unique_ptr<gltest::TXvfbServer> FormWindow::Server;
std::string FormWindow::StartError;

} // namespace

TEST_F(FormWindow, AFormShowsItsImageWithTheControlsDrawnOverIt)
{
    ASSERT_TRUE(TApplication::HasDisplay());
    {
        TForm form;
        form.SetCaption("Form1");
        form.SetClientSize(320, 200);
        form.Fill = TAlphaColors::Blue;
        auto* panel = new TPanel(&form);
        panel->SetParent(&form);
        panel->Color = TAlphaColors::Red;
        panel->SetBounds(200, 100, 100, 80);
        auto* button = new TButton(&form);
        button->SetParent(&form);
        button->SetText("Open ...");
        button->SetHeight(32);
        button->SetAlign(TAlignLayout::MostTop);
        form.Show();
        ASSERT_NE(form.NativeWindow(), nullptr);
        EXPECT_TRUE(form.HasOverlay());

        const TRgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
        const gltest::TScreenshot shot = ScreenshotWhen(250, 140, red);
        EXPECT_TRUE(gltest::ColorNear(shot.At(250, 140), red)) << "the panel, painted on the canvas";
        EXPECT_TRUE(gltest::ColorNear(shot.At(100, 150), blue)) << "the form's fill";
        EXPECT_FALSE(gltest::Near(shot.At(4, 16), blue, 10)) << "the button, drawn by the overlay";
        EXPECT_EQ(form.BackBuffer().GetPixel(4, 16), TAlphaColors::Blue)
            << "with the overlay the canvas leaves the button to it";

        // The window's close button closes the form; a resize reaches the layout.
        form.NativeWindow()->SetSize(400, 240);
        for (int i = 0; i < 50 && form.GetClientWidth() != 400; ++i) Application().HandleMessage(10);
        EXPECT_EQ(form.GetClientWidth(), 400);
        EXPECT_EQ(button->GetWidth(), 400.0f);
        form.NativeWindow()->SetShouldClose(true);
        Application().ProcessMessages();
        EXPECT_FALSE(form.GetVisible());
    }
    EXPECT_TRUE(gl::TNativeContext::HasShared());
}

// The viewer has two windows (the main one and the selection window): each has its own overlay,
// and freeing one leaves the other working.
TEST_F(FormWindow, TwoFormsWithWindowsPaintApart)
{
    auto first = std::make_unique<TForm>();
    first->SetClientSize(200, 100);
    first->Fill = TAlphaColors::Red;
    auto* open = new TButton(first.get());
    open->SetParent(first.get());
    open->SetBounds(10, 10, 80, 30);
    first->Show();
    {
        TForm second;
        second.SetClientSize(120, 60);
        second.Fill = TAlphaColors::Lime;
        auto* select = new TButton(&second);
        select->SetParent(&second);
        select->SetBounds(10, 10, 60, 30);
        second.Show();
        ASSERT_TRUE(first->HasOverlay());
        ASSERT_TRUE(second.HasOverlay());
        // Without a window manager both sit at the top-left corner, the newer one on top.
        const gltest::TScreenshot shot = ScreenshotWhen(100, 50, TRgba{0, 255, 0, 255});
        EXPECT_TRUE(gltest::ColorNear(shot.At(100, 50), TRgba{0, 255, 0, 255}));
        EXPECT_TRUE(gltest::ColorNear(shot.At(150, 80), TRgba{255, 0, 0, 255}));
    }
    first->Invalidate();
    const gltest::TScreenshot shot = ScreenshotWhen(100, 50, TRgba{255, 0, 0, 255});
    EXPECT_TRUE(gltest::ColorNear(shot.At(100, 50), TRgba{255, 0, 0, 255}));
    EXPECT_FALSE(gltest::Near(shot.At(20, 20), TRgba{255, 0, 0, 255}, 10)) << "the first form's button";
    first.reset();
}

// ---------------------------------------------------------------- input as a user gives it

namespace {

// A user at the X server: runs AScript on its own thread with its own connection while this
// thread runs the application loop (modal loops nest in it as they do for a user), until the
// script ends or a minute has passed.
void RunAsUser(const std::string& ADisplay, const std::function<void(xinput::TXInput&)>& AScript)
{
    std::atomic<bool> done{false};
    std::string failure;
    std::thread user([&] {
        xinput::TXInput input(ADisplay);
        if (!input.Connected())
            failure = "no XTest connection to " + ADisplay;
        else
            AScript(input);
        done = true;
        glfwPostEmptyEvent();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline) Application().HandleMessage(5);
    user.join();
    Application().ProcessMessages();
    EXPECT_TRUE(failure.empty()) << failure;
}

// On the main thread, from the user's: AValue() there, retried until it equals AExpected or two
// seconds have passed; the last value.
template <class T> T EventuallyOnMain(const std::function<T()>& AValue, const T& AExpected)
{
    T value{};
    for (int i = 0; i < 40; ++i) {
        TThread::Synchronize(nullptr, [&] { value = AValue(); });
        if (value == AExpected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return value;
}

bool WaitFlag(const std::atomic<bool>& AFlag)
{
    for (int i = 0; i < 200 && !AFlag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A window needs its first frames before its controls take a click.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return AFlag;
}

struct TClicks : TObject {
    int Count = 0;
    TCommonCustomForm* Modal = nullptr;
    std::atomic<bool> ModalShown{false};
    void OpenClick(TObject*)
    {
        ++Count;
        Modal->ShowModal();
        ModalShown = false;
    }
    void ModalShow(TObject*) { ModalShown = true; }
};

} // namespace

// The main form's controls keep taking the mouse after a modal form opened from one of them has
// closed, however often: the closed window's focus must not leave the main window blind.
TEST_F(FormWindow, AfterAModalFormHasClosedTheWindowStillTakesTheMouse)
{
    TClicks clicks;
    TForm main;
    main.SetClientSize(320, 200);
    Application().SetMainForm(&main);
    auto* open = new TButton(&main);
    open->SetParent(&main);
    open->SetText("Open");
    open->SetBounds(200, 150, 100, 30);
    open->OnClick = TNotifyEvent::Of<&TClicks::OpenClick>(&clicks);
    auto* track = new TTrackBar(&main);
    track->SetParent(&main);
    track->SetBounds(10, 170, 180, 19);
    track->SetMax(100);
    TForm modal;
    modal.SetClientSize(120, 60);
    modal.OnShow = TNotifyEvent::Of<&TClicks::ModalShow>(&clicks);
    auto* ok = new TButton(&modal);
    ok->SetParent(&modal);
    ok->SetText("OK");
    ok->SetBounds(10, 10, 80, 30);
    ok->ModalResult = mrOk;
    clicks.Modal = &modal;
    main.Show();

    RunAsUser(Server->Display(), [&](xinput::TXInput& AUser) {
        // A busy machine (the whole suite at once) needs time for the window's first frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        for (int round = 1; round <= 3; ++round) {
            AUser.Click(250, 165);
            EXPECT_TRUE(WaitFlag(clicks.ModalShown)) << "round " << round << ": the modal form did not open";
            AUser.Click(50, 25); // the modal form's OK, over the main window's top left
            EXPECT_EQ(EventuallyOnMain<bool>([&] { return modal.GetVisible(); }, false), false);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        AUser.Drag(20, 179, 150, 179);
        EXPECT_GT(EventuallyOnMain<float>([&] { return track->GetValue(); }, 72.0f), 30.0f)
            << "the slider follows a drag";
    });
    EXPECT_EQ(clicks.Count, 3);
    Application().SetMainForm(nullptr);
}

// A click counts where it was given: its press and release, and the pointer's move on to another
// control, all reach the loop before the window's next frame (as on a machine too slow to draw
// between them). The click still goes to the control under it, not to the one the pointer went
// to, and a drag that ended meanwhile still moves the slider to where it ended.
TEST_F(FormWindow, AClickCountsWhereItWasGivenThoughThePointerMovedOnBeforeTheNextFrame)
{
    TForm form;
    form.SetClientSize(320, 200);
    form.Fill = TAlphaColors::Blue;
    auto* list = new TListBox(&form);
    list->SetParent(&form);
    list->SetBounds(10, 10, 300, 100);
    list->Add("first");
    list->Add("second");
    struct TCounter : TObject {
        int Clicks = 0;
        void On(TObject*) { ++Clicks; }
    } button, listClicks;
    list->OnClick = TNotifyEvent::Of<&TCounter::On>(&listClicks);
    auto* track = new TTrackBar(&form);
    track->SetParent(&form);
    track->SetBounds(10, 120, 300, 19);
    track->SetMax(100);
    auto* ok = new TButton(&form);
    ok->SetParent(&form);
    ok->SetText("OK");
    ok->SetBounds(10, 150, 300, 30);
    ok->OnClick = TNotifyEvent::Of<&TCounter::On>(&button);
    form.Show();
    // The controls are drawn (the button is no longer the form's fill) before the first click.
    for (int i = 0; i < 40 && gltest::Near(Server->Screenshot().At(160, 165), TRgba{0, 0, 255, 255}, 10); ++i)
        Application().HandleMessage(50);
    ASSERT_FALSE(gltest::Near(Server->Screenshot().At(160, 165), TRgba{0, 0, 255, 255}, 10)) << "no button drawn";

    xinput::TXInput user(Server->Display());
    ASSERT_TRUE(user.Connected());
    user.Pause = nullptr; // the loop does not run between the events: they all wait for it
    struct TCase {
        const char* Name;
        int X, Y;               // the press
        int ReleaseX, ReleaseY; // the release
        int ToX, ToY;           // where the pointer goes right after it
        int ListIndex;          // the list's entry afterwards (-1 none)
        int ButtonClicks;       // the button's clicks afterwards
        bool SliderMoved;       // the slider's value past its middle afterwards
    };
    const TCase cases[] = {
        {"an entry, then on to the button", 60, 37, 60, 37, 160, 165, 1, 0, false},
        {"the button, then on to an entry", 160, 165, 160, 165, 60, 20, -1, 1, false},
        {"an entry, the pointer staying", 60, 20, 60, 20, 60, 20, 0, 0, false},
        {"a drag along the slider, then on to an entry", 14, 129, 280, 129, 60, 37, -1, 0, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        list->SetItemIndex(-1);
        track->SetValue(0);
        button.Clicks = listClicks.Clicks = 0;
        user.MoveTo(300, 190); // over no control
        for (int i = 0; i < 10; ++i) Application().HandleMessage(10);
        user.MoveTo(c.X, c.Y);
        user.Press(1);
        for (int i = 1; i <= 4; ++i) user.MoveTo(c.X + (c.ReleaseX - c.X) * i / 4, c.Y + (c.ReleaseY - c.Y) * i / 4);
        user.Release(1);
        user.MoveTo(c.ToX, c.ToY);
        auto done = [&] { return button.Clicks + listClicks.Clicks > 0 || track->GetValue() > 0; };
        for (int i = 0; i < 100 && !done(); ++i) Application().HandleMessage(20);
        // Frames enough for a click in the wrong place to show as well.
        for (int i = 0; i < 10; ++i) Application().HandleMessage(10);
        EXPECT_EQ(list->GetItemIndex(), c.ListIndex);
        EXPECT_EQ(listClicks.Clicks, c.ListIndex >= 0 ? 1 : 0);
        EXPECT_EQ(button.Clicks, c.ButtonClicks);
        EXPECT_EQ(track->GetValue() > 50, c.SliderMoved) << track->GetValue();
    }
}

// The edit box takes the usual editing keys, each pressed and released at once as a fast typist
// or a tool gives them: moving, deleting both ways, select all and paste.
TEST_F(FormWindow, AnEditBoxTakesTheEditingKeys)
{
    TForm form;
    form.SetClientSize(320, 100);
    auto* edit = new TEdit(&form);
    edit->SetParent(&form);
    edit->SetBounds(10, 10, 300, 30);
    form.Show();
    auto text = [&] { return edit->GetText(); };

    RunAsUser(Server->Display(), [&](xinput::TXInput& AUser) {
        // A busy machine (the whole suite at once) needs time for the window's first frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        AUser.Click(150, 25);
        AUser.Type("abc");
        EXPECT_EQ(EventuallyOnMain<std::string>(text, "abc"), "abc");
        AUser.Key(XK_Home);
        AUser.Key(XK_Delete);
        EXPECT_EQ(EventuallyOnMain<std::string>(text, "bc"), "bc");
        AUser.Key(XK_End);
        AUser.Key(XK_BackSpace);
        EXPECT_EQ(EventuallyOnMain<std::string>(text, "b"), "b");
        AUser.Key(XK_Left);
        AUser.Type("x");
        AUser.Key(XK_Right);
        AUser.Type("y");
        EXPECT_EQ(EventuallyOnMain<std::string>(text, "xby"), "xby");
        AUser.Key(XK_a, true);
        AUser.Type("/tmp/x/");
        EXPECT_EQ(EventuallyOnMain<std::string>(text, "/tmp/x/"), "/tmp/x/") << "select all, then typing replaces";
        TThread::Synchronize(nullptr, [&] {
            glfwSetClipboardString(static_cast<GLFWwindow*>(form.NativeWindow()->NativeHandle()), "/srv/pasted/");
        });
        AUser.Key(XK_a, true);
        AUser.Key(XK_v, true);
        EXPECT_EQ(EventuallyOnMain<std::string>(text, "/srv/pasted/"), "/srv/pasted/");
    });
}

// A left drag and the plain wheel over a control that asks for the pan and zoom gestures make
// them; over a standard control they stay that control's.
TEST_F(FormWindow, ALeftDragPansAndTheWheelZoomsWhereTheControlAsksForThem)
{
    TForm form;
    form.SetClientSize(320, 200);
    auto* button = new TButton(&form);
    button->SetParent(&form);
    button->SetText("Open ...");
    button->SetHeight(32);
    button->SetAlign(TAlignLayout::MostTop);
    auto* panel = new TPanel(&form);
    panel->SetParent(&form);
    panel->SetAlign(TAlignLayout::Client);
    panel->Touch.InteractiveGestures = {TInteractiveGesture::Zoom, TInteractiveGesture::Pan};
    struct TSink : TObject {
        std::vector<std::string> Got;
        void On(TObject*, const TGestureEventInfo& AInfo, bool& AHandled)
        {
            const char* flags = AInfo.Flags.Contains(TInteractiveGestureFlag::gfBegin) ? "begin"
                : AInfo.Flags.Contains(TInteractiveGestureFlag::gfEnd)                 ? "end"
                                                                                       : "move";
            Got.push_back(std::string(AInfo.GestureID == igiPan ? "pan " : "zoom ") + flags);
            AHandled = true;
        }
    } sink;
    panel->OnGesture = TGestureEvent::Of<&TSink::On>(&sink);
    form.Show();

    RunAsUser(Server->Display(), [&](xinput::TXInput& AUser) {
        // A busy machine (the whole suite at once) needs time for the window's first frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        AUser.Drag(100, 16, 200, 16); // on the button
        AUser.Drag(100, 120, 160, 120, 1, 3);
        AUser.MoveTo(150, 120);
        AUser.Wheel(true);
        AUser.MoveTo(150, 16);
        AUser.Wheel(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    EXPECT_EQ(sink.Got,
        (std::vector<std::string>{
            "pan begin", "pan move", "pan move", "pan move", "pan end", "zoom begin", "zoom move"}));
}

// The message box keeps its OK button in view below a wrapped text, also when the text is
// longer than the box can show (it scrolls then).
TEST_F(FormWindow, AMessageBoxKeepsItsButtonBelowTheWrappedText)
{
    for (const std::string& message : {std::string("Short."), std::string(3000, 'x') + " end"}) {
        SCOPED_TRACE(message.size());
        bool checked = false;
        TThread::ForceQueue(nullptr, [&] {
            TCommonCustomForm* box = Application().Forms().back();
            TButton* ok = nullptr;
            TLabel* text = nullptr;
            for (TFmxObject* child : box->Children()) {
                ok = ok ? ok : dynamic_cast<TButton*>(child);
                text = text ? text : dynamic_cast<TLabel*>(child);
            }
            ASSERT_NE(ok, nullptr);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(ok->GetText(), "OK");
            EXPECT_EQ(text->GetText(), message);
            EXPECT_TRUE(text->WordWrap);
            EXPECT_LE(ok->AbsoluteRect().Bottom, static_cast<float>(box->GetClientHeight()));
            EXPECT_LE(text->AbsoluteRect().Bottom, ok->AbsoluteRect().Top);
            EXPECT_GE(text->GetHeight(), 17.0f);
            EXPECT_LE(box->GetClientHeight(), 420);
            EXPECT_GE(box->GetClientWidth(), 480);
            checked = true;
            box->SetModalResult(mrOk);
        });
        ShowMessage(message);
        EXPECT_TRUE(checked);
    }
}
