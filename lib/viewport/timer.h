#pragma once
// The fixed-rate timer thread of a viewport: fires at a fixed interval in milliseconds and hands
// each firing to the main (user-interface) thread, waiting for it (Synchronized) or queuing it
// (Enqueued). It measures how many times a second it fired.
//
// Between two firings the thread sleeps until the next one is due (or the rate window closes),
// so it costs no processor time while it waits; setting Interval, Active or terminating wakes it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "framework/core/method_event.h"
#include "framework/core/threads.h"

namespace vantrel {

enum class TVantrelTimerMode : uint8_t { Synchronized = 0, Enqueued = 1 };

// The handler; its argument is the timer.
using TOnTimerEvent = fmx::TMethodEvent<fmx::TObject* /*sender*/>;

class TVantrelTimer : public fmx::TThread
{
public:
    // Created suspended with Interval 1000: nothing fires until Active is set.
    TVantrelTimer();
    // Stops the loop and waits for it; a synchronised firing that runs meanwhile completes
    // first, queued firings that have not run yet are dropped.
    ~TVantrelTimer() override;

    TVantrelTimerMode GetMode() const { return FMode.load(std::memory_order_relaxed); }
    void SetMode(TVantrelTimerMode AValue);
    int32_t GetInterval() const { return FInterval.load(std::memory_order_relaxed); }
    // Below 0 counts as 0 (a firing on every pass); takes effect at the next comparison.
    void SetInterval(int32_t AValue);
    TOnTimerEvent GetOnTimer() const;
    void SetOnTimer(TOnTimerEvent AValue);

    // Started and not suspended. Setting True starts the thread the first time and resumes it
    // later; False suspends it before its next firing.
    bool GetActive() const;
    void SetActive(bool AValue);

    // Firings per second of the last completed one-second window that held a firing; 0 before.
    float FPS() const { return FLastFPS.load(std::memory_order_relaxed); }
    // Firings since the thread started (also those without a handler).
    int64_t TotalFirings() const { return FTotalFirings.load(std::memory_order_relaxed); }

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    void Fire();

    mutable std::mutex FLock; // guards FOnTimer and FSuspended; FWake waits on it
    std::condition_variable FWake;
    std::atomic<TVantrelTimerMode> FMode{TVantrelTimerMode::Synchronized};
    std::atomic<int32_t> FInterval{1000};
    TOnTimerEvent FOnTimer;
    bool FSuspended = true;
    std::atomic<float> FLastFPS{0.0f};
    std::atomic<int64_t> FTotalFirings{0};
};

// The timer interval in milliseconds for a viewport's frame rate: 1000 div the rate. With VSync
// outside design state a known display refresh rate (above 0) caps the rate. A frame rate
// below 1 counts as 1, so that the interval is always defined (at most 1000 ms).
int32_t FrameRateStep(int32_t AFixedFrameRate, bool AVSync, int32_t ADisplayRefreshRate, bool ADesigning);

} // namespace vantrel
