#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <thread>

#include "framework/core/threads.h"
#include "lib/viewport/timer.h"

using vantrel::TOnTimerEvent;
using vantrel::TVantrelTimer;
using vantrel::TVantrelTimerMode;

namespace {

using Clock = std::chrono::steady_clock;

// Counts the firings that reach the main thread, and those that arrive anywhere else.
class TTickCounter : public fmx::TObject
{
public:
    void OnTimer(fmx::TObject* ASender)
    {
        if (!fmx::TThread::CurrentThreadIsMain()) ++OffMainThread;
        LastSender = ASender;
        ++Ticks;
    }
    TOnTimerEvent Handler() { return TOnTimerEvent::Of<&TTickCounter::OnTimer>(this); }

    int Ticks = 0;
    int OffMainThread = 0;
    fmx::TObject* LastSender = nullptr;
};

// Runs the main-thread queue for the given time, as the application loop does.
void PumpFor(std::chrono::milliseconds AFor)
{
    const auto end = Clock::now() + AFor;
    while (Clock::now() < end) fmx::CheckSynchronize(5);
}

// Runs the main-thread queue until the condition holds; false when it still fails after a time
// no loaded machine needs (the firings' rates are bench_viewport_timer's figures, not checks).
template <class F> bool PumpUntilDone(F&& ADone)
{
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!ADone()) {
        if (Clock::now() >= end) return false;
        fmx::CheckSynchronize(5);
    }
    return true;
}

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class TimerModes : public ::testing::TestWithParam<TVantrelTimerMode>
{ };

} // namespace

// 60 frames a second is an interval of 1000 div 60 = 16 ms. A firing never follows the last one
// sooner than that, so a loaded machine can only lower the counts below.
TEST_P(TimerModes, FiresOnTheMainThreadNoMoreOftenThanItsInterval)
{
    TTickCounter counter;
    auto timer = std::make_unique<TVantrelTimer>();
    timer->SetMode(GetParam());
    timer->SetInterval(1000 / 60);
    timer->SetOnTimer(counter.Handler());
    const auto start = Clock::now();
    timer->SetActive(true);
    // The rate of the first completed one-second window.
    ASSERT_TRUE(PumpUntilDone([&] { return counter.Ticks >= 20 && timer->FPS() > 0; }));
    const float fps = timer->FPS();
    timer.reset();
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();

    EXPECT_EQ(counter.OffMainThread, 0);
    EXPECT_LE(counter.Ticks, elapsedMs / 16 + 1);
    EXPECT_LE(fps, 1000.0f / 16 + 1);
}

INSTANTIATE_TEST_SUITE_P(BothHandOvers, TimerModes,
    ::testing::Values(TVantrelTimerMode::Synchronized, TVantrelTimerMode::Enqueued),
    [](const auto& info) { return info.param == TVantrelTimerMode::Synchronized ? "Synchronized" : "Enqueued"; });

TEST(TimerThread, StartsSuspendedAndFollowsActive)
{
    TTickCounter counter;
    TVantrelTimer timer;
    EXPECT_EQ(timer.GetInterval(), 1000);
    EXPECT_EQ(timer.GetMode(), TVantrelTimerMode::Synchronized);
    timer.SetInterval(5);
    timer.SetOnTimer(counter.Handler());
    PumpFor(std::chrono::milliseconds(60));
    EXPECT_FALSE(timer.GetActive());
    EXPECT_EQ(counter.Ticks, 0);

    timer.SetActive(true);
    EXPECT_TRUE(timer.GetActive());
    EXPECT_TRUE(PumpUntilDone([&] { return counter.Ticks > 0; }));
    EXPECT_EQ(counter.LastSender, &timer);

    timer.SetActive(false);
    EXPECT_FALSE(timer.GetActive());
    // The loop counts a firing under the lock that the switch takes: the firings counted by now
    // are all there will be, and those handed over before the switch still run.
    const int64_t stopped = timer.TotalFirings();
    EXPECT_TRUE(PumpUntilDone([&] { return counter.Ticks >= stopped; }));
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(counter.Ticks, stopped);
    EXPECT_EQ(timer.TotalFirings(), stopped);

    timer.SetActive(true);
    EXPECT_TRUE(PumpUntilDone([&] { return counter.Ticks > stopped; }));
}

TEST(TimerThread, ANewIntervalWakesTheSleepingLoop)
{
    TTickCounter counter;
    TVantrelTimer timer;
    timer.SetInterval(60000);
    timer.SetOnTimer(counter.Handler());
    timer.SetActive(true);
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(counter.Ticks, 0);
    timer.SetInterval(10);
    EXPECT_TRUE(PumpUntilDone([&] { return counter.Ticks >= 5; }));
}

TEST(TimerThread, CountsFiringsWithoutAHandlerAndTreatsANegativeIntervalAsZero)
{
    TVantrelTimer timer;
    timer.SetInterval(-5);
    EXPECT_EQ(timer.GetInterval(), 0);
    timer.SetInterval(2);
    timer.SetActive(true);
    EXPECT_TRUE(PumpUntilDone([&] { return timer.TotalFirings() > 10; }));
}

// The loop sleeps to its next firing instead of spinning: a slow timer costs next to no
// processor time.
TEST(TimerThread, SleepsBetweenFirings)
{
    TTickCounter counter;
    TVantrelTimer timer;
    timer.SetInterval(50);
    timer.SetOnTimer(counter.Handler());
    const double cpuBefore = ProcessCpuSeconds();
    timer.SetActive(true);
    PumpFor(std::chrono::milliseconds(600));
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    EXPECT_LT(cpu, 0.25) << "a spinning loop would use about 0.6 s";
    EXPECT_TRUE(PumpUntilDone([&] { return counter.Ticks >= 8; }));
}

// Destruction stops and joins the thread; firings already queued to the main thread do not
// reach a handler after that, and a synchronised firing waiting for the main thread does not
// block the destructor.
TEST(TimerThread, DestructionJoinsAndDropsPendingFirings)
{
    for (TVantrelTimerMode mode : {TVantrelTimerMode::Enqueued, TVantrelTimerMode::Synchronized}) {
        TTickCounter counter;
        {
            TVantrelTimer timer;
            timer.SetMode(mode);
            timer.SetInterval(0);
            timer.SetOnTimer(counter.Handler());
            timer.SetActive(true);
            // The main thread does not drain meanwhile: firings pile up (or one waits).
            const auto end = Clock::now() + std::chrono::seconds(30);
            while (timer.TotalFirings() == 0 && Clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_GT(timer.TotalFirings(), 0);
        }
        PumpFor(std::chrono::milliseconds(20));
        EXPECT_EQ(counter.Ticks, 0) << "mode " << static_cast<int>(mode);
    }
}

// A destructor that started the thread or waited for an interval would take the hour.
TEST(TimerThread, ANeverStartedTimerIsFreedWithoutWaiting)
{
    auto freed = std::make_shared<std::promise<void>>();
    std::future<void> done = freed->get_future();
    std::thread([freed] {
        {
            TVantrelTimer timer;
            timer.SetInterval(3'600'000);
        }
        freed->set_value();
    }).detach();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the destructor hangs";
}
