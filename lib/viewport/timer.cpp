#include "lib/viewport/timer.h"

#include <algorithm>

namespace vantrel {

namespace {
using TClock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

constexpr int64_t RateWindowMs = 1000;
} // namespace

TVantrelTimer::TVantrelTimer() = default;

TVantrelTimer::~TVantrelTimer()
{
    // The loop and the firings use this object's members: stop and join before they go.
    Terminate();
    WaitFor();
    RemoveQueuedEvents(this);
}

void TVantrelTimer::SetMode(TVantrelTimerMode AValue)
{
    std::lock_guard guard(FLock);
    FMode.store(AValue, std::memory_order_relaxed);
}

void TVantrelTimer::SetInterval(int32_t AValue)
{
    {
        std::lock_guard guard(FLock);
        FInterval.store(std::max(AValue, 0), std::memory_order_relaxed);
    }
    FWake.notify_all();
}

TOnTimerEvent TVantrelTimer::GetOnTimer() const
{
    std::lock_guard guard(FLock);
    return FOnTimer;
}

void TVantrelTimer::SetOnTimer(TOnTimerEvent AValue)
{
    std::lock_guard guard(FLock);
    FOnTimer = AValue;
}

bool TVantrelTimer::GetActive() const
{
    std::lock_guard guard(FLock);
    return Started() && !FSuspended;
}

void TVantrelTimer::SetActive(bool AValue)
{
    bool start = false;
    {
        std::lock_guard guard(FLock);
        FSuspended = !AValue;
        start = AValue && !Started();
    }
    if (start) Start();
    FWake.notify_all();
}

void TVantrelTimer::TerminatedSet()
{
    // Taking the lock orders the flag against a loop that is about to sleep: it either sees
    // the flag or is already waiting and gets the notification.
    {
        std::lock_guard guard(FLock);
    }
    FWake.notify_all();
}

void TVantrelTimer::Fire()
{
    // The handler is read when the firing runs on the main thread, so a handler cleared in
    // between is not called; a firing that runs after termination was asked for (the owner is
    // going) does nothing.
    auto proc = [this] {
        if (Terminated()) return;
        const TOnTimerEvent handler = GetOnTimer();
        handler(this);
    };
    if (!GetOnTimer()) return;
    if (GetMode() == TVantrelTimerMode::Synchronized)
        Synchronize(proc);
    else
        Queue(proc);
}

void TVantrelTimer::Execute()
{
    int64_t frameCount = 0;
    TClock::time_point lastFire = TClock::now();
    TClock::time_point windowStart = lastFire;
    std::unique_lock lock(FLock);
    while (!Terminated()) {
        if (FSuspended) {
            FWake.wait(lock);
            continue;
        }
        const int32_t interval = FInterval.load(std::memory_order_relaxed);
        // Whole milliseconds, so Interval 16 gives about 62 firings a second.
        if (duration_cast<milliseconds>(TClock::now() - lastFire).count() >= interval) {
            ++frameCount;
            FTotalFirings.fetch_add(1, std::memory_order_relaxed);
            // Measured from the start of this firing: a handler slower than the interval makes
            // the firings follow each other back to back.
            lastFire = TClock::now();
            lock.unlock();
            Fire();
            lock.lock();
        }
        const TClock::time_point now = TClock::now();
        const int64_t windowMs = duration_cast<milliseconds>(now - windowStart).count();
        if (windowMs >= RateWindowMs) {
            if (frameCount > 0)
                FLastFPS.store(
                    static_cast<float>(static_cast<double>(frameCount) / (static_cast<double>(windowMs) / 1000.0)),
                    std::memory_order_relaxed);
            frameCount = 0;
            windowStart = now;
        }
        if (Terminated() || FSuspended) continue;
        const TClock::time_point due = lastFire + milliseconds(FInterval.load(std::memory_order_relaxed));
        const TClock::time_point windowEnd = windowStart + milliseconds(RateWindowMs);
        const TClock::time_point wakeAt = std::min(due, windowEnd);
        if (wakeAt > TClock::now()) FWake.wait_until(lock, wakeAt);
    }
}

int32_t FrameRateStep(int32_t AFixedFrameRate, bool AVSync, int32_t ADisplayRefreshRate, bool ADesigning)
{
    const int32_t fixed = std::max(AFixedFrameRate, 1);
    int32_t rate = fixed;
    if (!ADesigning && AVSync) rate = std::min(fixed, ADisplayRefreshRate);
    return rate > 0 ? 1000 / rate : 1000 / fixed;
}

} // namespace vantrel
