/*
 * Drives the load options dialog, the log window and the progress window as a user would and
 * checks what they return, show and free. Execute blocks in the dialog's own message loop, so each
 * test first queues its clicks with WhenShown and reads the result once Execute returns. Most
 * tests run headless through the fixture; the last one starts an X server and lets the controls be
 * drawn for several frames. Closed windows are freed from the message queue, so ProcessMessages
 * has to run before forms are counted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/core/log.h"
#include "framework/core/threads.h"
#include "framework/gl/native_context.h"
#include "framework/ui/dialogs.h"
#include "lib/viewport/dialogs.h"
#include "tests/framework_gl/gl_harness.h"
#include "tests/support/test_support.h"

using namespace fmx;
using vantrel::TAnimationCachingFlag;
using vantrel::TAnimationCachingFlags;
using vantrel::TLoadOptionsForm;
using vantrel::TLoggingForm;
using vantrel::TProgressForm;
using vantrel::TVantrelLoadOptions;

namespace {

// An enumerator is the position of its bit and not the mask itself, hence the shift.
TAnimationCachingFlags Flags(std::initializer_list<TAnimationCachingFlag> AFlags)
{
    TAnimationCachingFlags bits = 0;
    for (auto f : AFlags) bits |= static_cast<TAnimationCachingFlags>(1u << static_cast<unsigned>(f));
    return bits;
}

// The dialogs are modal: what the user does is queued before they open, and runs from their loop.
class Dialogs : public ::testing::Test
{
protected:
    void TearDown() override
    {
        TOpenDialog::SetImplementation(nullptr);
        vantrel::FinalizeEngineDialogs();
        Application().ProcessMessages();
    }

    // Call this before Execute, which does not return until the dialog closes; AUser must
    // therefore end by closing it. AUser is copied into the queue, but whatever it captures by
    // reference has to live until Execute returns. If no dialog is open, the assertion leaves the
    // queued function and AUser is not run.
    static void WhenShown(std::function<void(TLoadOptionsForm&)> AUser)
    {
        TThread::ForceQueue(nullptr, [AUser] {
            ASSERT_NE(TLoadOptionsForm::Current(), nullptr);
            AUser(*TLoadOptionsForm::Current());
        });
    }

    gltest::TScopedEnv FHeadless{gl::HeadlessEnvVar, "1"};
};

// Only log windows count: the cast gives null for other forms, and the caption is then not
// compared.
int CountForms(const std::string& ACaption)
{
    const auto& forms = Application().Forms();
    return static_cast<int>(std::count_if(forms.begin(), forms.end(),
        [&](TCommonCustomForm* f) { return dynamic_cast<TLoggingForm*>(f) && f->GetCaption() == ACaption; }));
}

} // namespace

TEST_F(Dialogs, LoadOptionsStartAtUnlimitedTexturesAndKeepWhatTheDialogDoesNotShow)
{
    TVantrelLoadOptions in;
    in.FileInfo.PathOrUID = "/models/elf.dae";
    // A limit is set on purpose: the dialog ignores it and starts at "Unlimited", which comes back
    // as 0 x 0.
    in.TextureLimits = TPoint(512, 512);
    in.ImportLights = true;
    in.AdditionalAnimations = {"/models/walk.dae"};
    in.ExtractDirectory = "/tmp/x";
    WhenShown([](TLoadOptionsForm& d) {
        EXPECT_EQ(d.GetCaption(), "Load Options ...");
        EXPECT_EQ(d.Filename()->GetText(), "/models/elf.dae");
        EXPECT_TRUE(d.Filename()->ReadOnly);
        EXPECT_EQ(d.TextureLimits()->Selected(), "Unlimited");
        EXPECT_TRUE(d.ImportLights()->GetIsChecked());
        EXPECT_FALSE(d.ImportCameras()->GetIsChecked());
        EXPECT_EQ(d.AnimationList()->Count(), 0) << "the additional animations are not listed";
        // The OK button sits at the bottom of the 640 x 860 dialog.
        EXPECT_EQ(d.OKButton()->AbsoluteRect(), TRectF(8, 860 - 8 - 32, 640 - 8, 860 - 8));
        d.OKButton()->Click();
    });
    const TVantrelLoadOptions out = TLoadOptionsForm::Execute(in);
    EXPECT_EQ(out.TextureLimits, TPoint(0, 0));
    EXPECT_TRUE(out.ImportLights);
    EXPECT_FALSE(out.ImportCameras);
    EXPECT_EQ(out.AdditionalAnimations, std::vector<std::string>{"/models/walk.dae"});
    EXPECT_EQ(out.ExtractDirectory, "/tmp/x");
    EXPECT_EQ(out.FileInfo.PathOrUID, "/models/elf.dae");
    EXPECT_EQ(TLoadOptionsForm::Current(), nullptr);
}

TEST_F(Dialogs, TheCachingChoiceFollowsTheFlags)
{
    using F = TAnimationCachingFlag;
    // The third row shows that AllAttributes wins when both kinds are set and that VertexPosition
    // is then missing from the result. The fourth shows that Compressed is kept even without
    // caching.
    const struct {
        TAnimationCachingFlags In;
        const char* Shown;
        bool Compressed;
        TAnimationCachingFlags Out;
    } cases[] = {
        {Flags({}), "No Caching", false, Flags({})},
        {Flags({F::VertexPosition, F::Compressed}), "VertexPosition Only", true,
            Flags({F::VertexPosition, F::Compressed})},
        {Flags({F::AllAttributes, F::VertexPosition}), "All Attributes", false, Flags({F::AllAttributes})},
        {Flags({F::Compressed}), "No Caching", true, Flags({F::Compressed})},
    };
    for (const auto& c : cases) {
        TVantrelLoadOptions in;
        in.Caching = c.In;
        WhenShown([&](TLoadOptionsForm& d) {
            EXPECT_EQ(d.Caching()->Selected(), c.Shown);
            EXPECT_EQ(d.CompressedCache()->GetIsChecked(), c.Compressed);
            d.Close(); // the window's close button: the choices apply all the same
        });
        EXPECT_EQ(TLoadOptionsForm::Execute(in).Caching, c.Out) << c.Shown;
    }
}

TEST_F(Dialogs, UserChoicesAreApplied)
{
    // Takes the place of the system's file dialog: the function fills in Files, and returning true
    // stands for the user's confirmation.
    TOpenDialog::SetImplementation([](TOpenDialog& d) {
        EXPECT_EQ(d.Title, "Select an animation file ...");
        EXPECT_EQ(d.DefaultExt, ".dae");
        EXPECT_TRUE(d.Options.Contains(TOpenOption::ofAllowMultiSelect));
        d.Files = {"/a/run.dae", "/a/jump.dae", "/a/idle.dae"};
        return true;
    });
    WhenShown([](TLoadOptionsForm& d) {
        d.TextureLimits()->SetItemIndex(4);
        d.ImportCameras()->SetIsChecked(true);
        d.ImportAnims()->SetIsChecked(true);
        d.Caching()->SetItemIndex(2);
        d.AddAnimationButton()->Click();
        d.RemoveAnimationButton()->Click(); // nothing selected: nothing removed
        // Item 1 is /a/jump.dae, so run and idle are left, in their order.
        d.AnimationList()->SetItemIndex(1);
        d.RemoveAnimationButton()->Click();
        d.OKButton()->Click();
    });
    TVantrelLoadOptions in;
    in.AdditionalAnimations = {"/old.dae"};
    // Import of animations is checked in the dialog, so the listed files replace the input's
    // /old.dae rather than joining it.
    const TVantrelLoadOptions out = TLoadOptionsForm::Execute(in);
    EXPECT_EQ(out.TextureLimits, TPoint(1024, 1024));
    EXPECT_TRUE(out.ImportCameras);
    EXPECT_TRUE(out.ImportAnimations);
    EXPECT_EQ(out.Caching, Flags({TAnimationCachingFlag::VertexPosition}));
    EXPECT_EQ(out.AdditionalAnimations, (std::vector<std::string>{"/a/run.dae", "/a/idle.dae"}));

    // Unchecked, the listed files are not returned and the input's stay.
    WhenShown([](TLoadOptionsForm& d) {
        d.AddAnimationButton()->Click();
        EXPECT_EQ(d.AnimationList()->Count(), 3);
        d.OKButton()->Click();
    });
    EXPECT_EQ(TLoadOptionsForm::Execute(in).AdditionalAnimations, std::vector<std::string>{"/old.dae"});

    // A cancelled file dialog adds nothing.
    TOpenDialog::SetImplementation(nullptr);
    WhenShown([](TLoadOptionsForm& d) {
        d.ImportAnims()->SetIsChecked(true);
        d.AddAnimationButton()->Click();
        d.OKButton()->Click();
    });
    // The box is checked and the list empty, so the result is empty too: even the input's /old.dae
    // is gone.
    EXPECT_TRUE(TLoadOptionsForm::Execute(in).AdditionalAnimations.empty());
}

TEST_F(Dialogs, TheLogWindowIsSharedOnlyWhenAskedTo)
{
    // The last argument asks for the shared window. The second call finds the first one's form and
    // replaces its caption and text.
    TLoggingForm* first = TLoggingForm::Open("Shader", "first text", true);
    TLoggingForm* second = TLoggingForm::Open("Shader log", "second text", true);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second, TLoggingForm::Shared());
    EXPECT_EQ(second->GetCaption(), "Shader log");
    EXPECT_EQ(second->Memo()->GetText(), "second text");
    EXPECT_TRUE(second->Memo()->ReadOnly);
    EXPECT_TRUE(second->GetVisible());
    second->Close();
    // A window to be freed would go during this call, so the checks below show that the shared one
    // outlives its closing.
    Application().ProcessMessages();
    EXPECT_EQ(TLoggingForm::Shared(), second) << "closing the shared window only hides it";
    EXPECT_FALSE(second->GetVisible());

    TLoggingForm::Open("Own", "a", false);
    TLoggingForm* own = TLoggingForm::Open("Own", "b", false);
    EXPECT_EQ(CountForms("Own"), 2);
    own->Close();
    Application().ProcessMessages();
    EXPECT_EQ(CountForms("Own"), 1) << "a window of its own is freed when closed";
    // Loops over a copy, as closing a form may change the application's own list.
    for (TCommonCustomForm* f : std::vector<TCommonCustomForm*>(Application().Forms()))
        if (f->GetCaption() == "Own") f->Close();
    Application().ProcessMessages();
    EXPECT_EQ(CountForms("Own"), 0);
}

TEST_F(Dialogs, TheProgressWindowRunsItsProcedureOnTheMainThreadAfterASecond)
{
    TLogCapture log;
    const auto start = std::chrono::steady_clock::now();
    bool ran = false;
    // Open returns only after the procedure has run, so the captured locals are still alive and
    // ran can be checked right after. The framework's own Exception ends up in the log and does
    // not reach the caller, unlike the runtime_error in the next test.
    TProgressForm::Open("Loading ...", [&](TProgressForm* AForm) {
        ran = true;
        EXPECT_TRUE(TThread::CurrentThreadIsMain());
        EXPECT_TRUE(AForm->GetVisible());
        EXPECT_EQ(AForm->GetCaption(), "Loading ...");
        EXPECT_EQ(AForm->Label()->GetText(), "Loading ...");
        throw Exception("package is broken");
    });
    EXPECT_TRUE(ran);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_TRUE(log.Contains("<ERROR> package is broken"));
}

TEST_F(Dialogs, AnotherExceptionOfTheProcedureLeavesOpenAfterTheWindowClosed)
{
    const std::string message = test_support::MessageOf<std::runtime_error>(
        [] { TProgressForm::Open("Work", [](TProgressForm*) { throw std::runtime_error("not a framework error"); }); });
    EXPECT_EQ(message, "not a framework error");
    for (TCommonCustomForm* f : Application().Forms())
        EXPECT_FALSE(dynamic_cast<TProgressForm*>(f)) << "the window is gone";
}

// On a display the dialogs are windows whose controls Dear ImGui draws: every kind of control
// they hold goes through the overlay for a few frames.
TEST(DialogsOnADisplay, TheLoadOptionsDialogAndTheLogWindowDrawTheirControls)
{
    if (!gltest::TXvfbServer::Executable()) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs xvfb)";
    gltest::TXvfbServer server;
    std::string error;
    // The screen has to be large enough for the 640 x 860 dialog.
    ASSERT_TRUE(server.Start(&error, "800x900x24")) << error;
    {
        gltest::TScopedEnv display("DISPLAY", server.Display().c_str());
        gltest::TScopedEnv headless(gl::HeadlessEnvVar, nullptr);
        // An earlier test may have left a shared context made under the headless setting; without
        // this it would be used again here instead of one for the new display.
        gl::TNativeContext::DestroyShared();

        TLoggingForm* log = TLoggingForm::Open("Shader", "line 1\nline 2", false);
        ASSERT_NE(log->NativeWindow(), nullptr);

        // A few frames of the dialog, then OK.
        auto frames = std::make_shared<int>(0);
        std::function<void()> step;
        // Each run queues the next until the tenth clicks OK, so the dialog's loop gets to draw in
        // between. The queued copies share one counter through the pointer, but refer to step
        // itself, which must stay in scope until Execute returns.
        step = [frames, &step] {
            TLoadOptionsForm* d = TLoadOptionsForm::Current();
            ASSERT_NE(d, nullptr);
            // From the second step on the list has a row to draw. It also comes back in the
            // result, because ImportAnimations is set below.
            if (++*frames == 2) d->AnimationList()->Add("/a/run.dae");
            if (*frames < 10) {
                d->Invalidate();
                TThread::ForceQueue(nullptr, step);
                return;
            }
            d->OKButton()->Click();
        };
        TThread::ForceQueue(nullptr, step);
        TVantrelLoadOptions in;
        in.FileInfo.PathOrUID = "/models/elf.dae";
        in.ImportAnimations = true;
        const TVantrelLoadOptions out = TLoadOptionsForm::Execute(in);
        EXPECT_EQ(*frames, 10);
        EXPECT_EQ(out.AdditionalAnimations, std::vector<std::string>{"/a/run.dae"});

        log->Close();
        Application().ProcessMessages();
        vantrel::FinalizeEngineDialogs();
    }
    // Done while the server is still running, since server is declared outside the block, and
    // after the environment is restored, so later tests do not meet a context tied to this
    // display.
    gl::TNativeContext::DestroyShared();
}
