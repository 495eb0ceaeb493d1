#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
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
class TTickCounter : public fmx::TObject {
public:
    void OnTimer(fmx::TObject* ASender)
    {
        if (!fmx::TThread::CurrentThreadIsMain())
            ++OffMainThread;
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
    while (Clock::now() < end)
        fmx::CheckSynchronize(5);
}

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class TimerModes : public ::testing::TestWithParam<TVantrelTimerMode> {};

} // namespace

// 60 frames a second is an interval of 1000 div 60 = 16 ms, about 62 firings a second.
TEST_P(TimerModes, FiresAboutSixtyTimesASecondOnTheMainThread)
{
    TTickCounter counter;
    auto timer = std::make_unique<TVantrelTimer>();
    timer->SetMode(GetParam());
    timer->SetInterval(1000 / 60);
    timer->SetOnTimer(counter.Handler());
    timer->SetActive(true);
    PumpFor(std::chrono::milliseconds(2000));
    const float fps = timer->FPS();
    timer.reset();

    // Generous below: a loaded machine delays some firings, never adds any.
    EXPECT_GE(counter.Ticks, 90);
    EXPECT_LE(counter.Ticks, 130);
    EXPECT_EQ(counter.OffMainThread, 0);
    EXPECT_GT(fps, 45.0f);
    EXPECT_LT(fps, 66.0f);
}

INSTANTIATE_TEST_SUITE_P(BothHandOvers, TimerModes,
                         ::testing::Values(TVantrelTimerMode::Synchronized, TVantrelTimerMode::Enqueued),
                         [](const auto& info) {
                             return info.param == TVantrelTimerMode::Synchronized ? "Synchronized" : "Enqueued";
                         });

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
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_GT(counter.Ticks, 0);
    EXPECT_EQ(counter.LastSender, &timer);

    timer.SetActive(false);
    EXPECT_FALSE(timer.GetActive());
    PumpFor(std::chrono::milliseconds(30)); // a firing handed over before the switch may still run
    const int stopped = counter.Ticks;
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(counter.Ticks, stopped);

    timer.SetActive(true);
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_GT(counter.Ticks, stopped);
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
    PumpFor(std::chrono::milliseconds(200));
    EXPECT_GE(counter.Ticks, 5);
}

TEST(TimerThread, CountsFiringsWithoutAHandlerAndTreatsANegativeIntervalAsZero)
{
    TVantrelTimer timer;
    timer.SetInterval(-5);
    EXPECT_EQ(timer.GetInterval(), 0);
    timer.SetInterval(2);
    timer.SetActive(true);
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_GT(timer.TotalFirings(), 10);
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
    EXPECT_GE(counter.Ticks, 8);
    EXPECT_LT(cpu, 0.25) << "a spinning loop would use about 0.6 s";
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
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_GT(timer.TotalFirings(), 0);
        }
        PumpFor(std::chrono::milliseconds(20));
        EXPECT_EQ(counter.Ticks, 0) << "mode " << static_cast<int>(mode);
    }
}

TEST(TimerThread, ANeverStartedTimerIsFreedAtOnce)
{
    const auto start = Clock::now();
    { TVantrelTimer timer; }
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}
