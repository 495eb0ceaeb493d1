#include "framework/core/timers.h"

#include <algorithm>
#include <vector>

#include "framework/core/dateutils.h"

namespace fmx {

namespace {
// The live timers; main thread only, as the platform's timers are.
std::vector<TTimer*>& LiveTimers()
{
    static auto* timers = new std::vector<TTimer*>; // never destroyed: timers may outlive statics
    return *timers;
}
} // namespace

TTimer::TTimer(TComponent* owner) : TComponent(owner)
{
    LiveTimers().push_back(this);
    Restart();
}

TTimer::~TTimer()
{
    auto& timers = LiveTimers();
    timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
}

void TTimer::Restart() { FDue = TStopwatch::GetTimeStamp() + static_cast<int64_t>(FInterval) * 1000000; }

void TTimer::SetInterval(uint32_t value)
{
    if (value == FInterval) return;
    FInterval = value;
    Restart();
}

void TTimer::SetEnabled(bool value)
{
    if (value == FEnabled) return;
    FEnabled = value;
    if (value) Restart();
}

int ProcessTimers()
{
    // A handler may free or create timers: walk a copy and skip those gone meanwhile.
    const std::vector<TTimer*> snapshot = LiveTimers();
    int fired = 0;
    for (TTimer* timer : snapshot) {
        const auto& live = LiveTimers();
        if (std::find(live.begin(), live.end(), timer) == live.end()) continue;
        if (!timer->FEnabled || timer->FInterval == 0) continue;
        const int64_t now = TStopwatch::GetTimeStamp();
        if (now < timer->FDue) continue;
        timer->FDue = now + static_cast<int64_t>(timer->FInterval) * 1000000;
        ++fired;
        timer->DoOnTimer();
    }
    return fired;
}

} // namespace fmx
