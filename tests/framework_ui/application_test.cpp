/*
 * Pumps the application's message loop by hand, with no window open, and checks what it gets done:
 * running posted calls, reporting their exceptions, firing timers, stepping animations and ending
 * modal and main-form loops. Work is posted with TThread::Queue, Synchronize or ForceQueue and
 * then run by HandleMessage, ProcessMessages, ShowModal or Run. The application object, the
 * default message manager and the animation clock outlive a single test, so a handler or clock
 * that captures a test's locals is taken out before that test returns.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/threads.h"
#include "framework/core/timers.h"
#include "framework/scene3d/ani_timer.h"
#include "framework/ui/forms.h"
#include "framework/ui/messaging.h"
#include "framework/ui/std_controls.h"
#include "tests/framework_gl/gl_harness.h"

using namespace fmx;

namespace {

// No test here may open a window: forms stay windowless whatever DISPLAY says.
class Headless : public ::testing::Test
{
protected:
    gltest::TScopedEnv FHeadless{gl::HeadlessEnvVar, "1"};
};

class TRecorder : public TObject
{
public:
    void OnEvent(TObject*) { Events.push_back("event"); }
    std::vector<std::string> Events;
};

} // namespace

TEST_F(Headless, TheLoopRunsQueuedAndSynchronizedCallsInTheOrderTheyWerePosted)
{
    std::vector<int> order;
    // The posted calls run on the test's thread, inside HandleMessage, so order needs no lock
    // although a worker posts to it.
    std::thread worker([&] {
        TThread::Queue(nullptr, [&] { order.push_back(1); });
        TThread::Queue(nullptr, [&] { order.push_back(2); });
        // Waits until the loop has run it, after the two before it.
        TThread::Synchronize(nullptr, [&] { order.push_back(3); });
        // Posted only once Synchronize has returned, so 4 cannot get ahead of 3.
        TThread::Queue(nullptr, [&] { order.push_back(4); });
    });
    // Pumping must come before the join: the worker sits in Synchronize until this thread's loop
    // runs call 3, so joining first would deadlock.
    for (int i = 0; i < 200 && order.size() < 4; ++i) Application().HandleMessage(10);
    worker.join();
    Application().ProcessMessages();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(Headless, AFailingQueuedCallIsReportedAndTheLoopGoesOn)
{
    std::vector<std::string> reported;
    // The handler holds a reference to the local list, so it has to be reset before the test
    // returns.
    Application().OnException = [&](const std::exception& e) { reported.push_back(e.what()); };
    bool after = false;
    // ForceQueue defers the call although it is posted from the loop's own thread; run on the
    // spot, the exception would leave the test body instead of reaching OnException.
    TThread::ForceQueue(nullptr, [] { throw Exception("queued call failed"); });
    TThread::ForceQueue(nullptr, [&] { after = true; });
    // Two passes, so the second call gets its turn whether or not a failure cuts short the pass it
    // happens in.
    Application().ProcessMessages();
    Application().ProcessMessages();
    Application().OnException = nullptr;
    EXPECT_EQ(reported, std::vector<std::string>{"queued call failed"});
    EXPECT_TRUE(after);
}

TEST_F(Headless, TheLoopFiresComponentTimers)
{
    TRecorder recorder;
    TTimer timer;
    timer.SetInterval(1);
    timer.OnTimer = TNotifyEvent::Of<&TRecorder::OnEvent>(&recorder);
    // Bounded to 100 passes, so a timer that never fires fails the test instead of hanging it.
    for (int i = 0; i < 100 && recorder.Events.empty(); ++i) Application().HandleMessage(2);
    EXPECT_FALSE(recorder.Events.empty());
}

TEST_F(Headless, ShowModalEndsWithTheModalResultOrWithCancelWhenClosed)
{
    auto form = std::make_unique<TForm>();
    EXPECT_EQ(form->NativeWindow(), nullptr);

    // A button with a modal result, clicked from the loop.
    auto* ok = new TButton(form.get());
    ok->SetParent(form.get());
    ok->ModalResult = mrOk;
    // Queued because ShowModal does not return until the form has a result; the click has to come
    // from the loop running inside it.
    TThread::ForceQueue(nullptr, [&] { ok->Click(); });
    EXPECT_EQ(form->ShowModal(), mrOk);
    EXPECT_FALSE(form->GetVisible());

    // Closing the window any other way.
    TThread::ForceQueue(nullptr, [&] { form->Close(); });
    // The same form is shown again: the mrOk of the first round must not carry over into this one.
    EXPECT_EQ(form->ShowModal(), mrCancel);
    EXPECT_FALSE(form->GetVisible());
}

TEST_F(Headless, ClosingTheMainFormEndsRun)
{
    auto* form = Application().CreateForm<TForm>();
    Application().SetMainForm(form);
    TThread::ForceQueue(nullptr, [&] { form->Close(); });
    Application().Run();
    EXPECT_TRUE(Application().Terminated());
    EXPECT_FALSE(form->GetVisible());
    delete form;
    EXPECT_EQ(Application().MainForm(), nullptr);
    // The terminated flag stays set after Run returns and would otherwise still be seen by later
    // tests in this process.
    Application().ResetTerminated();
}

TEST_F(Headless, TheMessageManagerDeliversByMessageClassUntilUnsubscribed)
{
    auto& manager = TMessageManager::DefaultManager();
    TForm form;
    std::vector<std::string> got;
    // Filled in by the second subscription below; the first listener captures it by reference and
    // so reads the real id at delivery time.
    int second = 0;
    const int first =
        manager.SubscribeToMessage<TScaleChangedMessage>([&](const TObject* ASender, const TMessageBase& AMessage) {
            const auto& m = static_cast<const TScaleChangedMessage&>(AMessage);
            got.push_back(ASender == &form && m.Value == &form ? "scale" : "other");
            manager.Unsubscribe(second); // stops the second listener from getting this message
        });
    second = manager.SubscribeToMessage<TScaleChangedMessage>(
        [&](const TObject*, const TMessageBase&) { got.push_back("second"); });
    // The first listener logs "scale" and drops the second while this message is still being
    // delivered, so "second" is never logged. The later change to 1.0 finds no listener, which
    // leaves one entry.
    form.SetSceneScale(2.0f);
    form.SetSceneScale(2.0f); // no change, no message
    EXPECT_EQ(form.GetSceneScale(), 2.0f);
    manager.Unsubscribe(first);
    form.SetSceneScale(1.0f);
    EXPECT_EQ(got, std::vector<std::string>{"scale"});
}

namespace {
class TCountingAnimation : public TAnimation
{
public:
    using TAnimation::TAnimation;
    int Frames = 0;

protected:
    void ProcessAnimation() override { ++Frames; }
};
} // namespace

// Animations move by themselves in a running application: the loop steps the animation timer,
// at most 60 times a second, with the time that has passed.
TEST_F(Headless, TheLoopStepsTheAnimationTimer)
{
    double now = 5000;
    // The timer reads this local variable as its time, so the test moves time by adding to now;
    // the clock is reset at the end, before now goes out of scope.
    TAniThread::Instance().SetClock([&] { return now; });
    TCountingAnimation animation;
    animation.Duration = 100;
    animation.Loop = true;
    animation.Start();
    // Start may already process a frame, so the count is compared with this value and not with
    // zero.
    const int started = animation.Frames;
    now += 0.5;
    Application().ProcessMessages();
    EXPECT_NEAR(animation.CurrentTime(), 0.5, 1e-4);
    EXPECT_EQ(animation.Frames, started + 1);
    now += 0.005;
    Application().ProcessMessages();
    EXPECT_NEAR(animation.CurrentTime(), 0.5, 1e-4) << "less than a 60th of a second later: no step";
    // The step covers the time since the last step, not since the last pass: 0.005 + 0.02 = 0.025
    // s, which is over 1/60 s (about 0.0167) and takes the animation from 0.5 to 0.525.
    now += 0.02;
    Application().ProcessMessages();
    EXPECT_NEAR(animation.CurrentTime(), 0.525, 1e-4);
    animation.Stop();
    TAniThread::Instance().SetClock(nullptr);
}
