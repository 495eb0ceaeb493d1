/*
 * Keeps one process-wide list of timers and one replaceable clock, and runs due handlers when Pump
 * is called. Timers join the list on construction and leave it on destruction, and enabling one
 * sets its due time from the clock. Nothing here locks, so all calls belong on one thread.
 */
#include "lib/utils/gamedata/game_timers.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace vantrel {

namespace {
struct TTimerState {
    std::shared_ptr<TVantrelGameClock> Clock = std::make_shared<TVantrelSystemClock>();
    std::vector<TVantrelGameTimer*> Timers;
};
TTimerState& State()
{
    static TTimerState state;
    return state;
}
bool Alive(TVantrelGameTimer* t)
{
    auto& v = State().Timers;
    return std::find(v.begin(), v.end(), t) != v.end();
}
} // namespace

uint64_t TVantrelSystemClock::NowMs() const
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TVantrelGameTimer::TVantrelGameTimer() { State().Timers.push_back(this); }

TVantrelGameTimer::~TVantrelGameTimer()
{
    auto& v = State().Timers;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void TVantrelGameTimer::SetInterval(uint32_t value)
{
    FInterval = value;
    if (FEnabled) FDue = TVantrelGameTimers::NowMs() + FInterval;
}

void TVantrelGameTimer::SetEnabled(bool value)
{
    FEnabled = value;
    if (value) FDue = TVantrelGameTimers::NowMs() + FInterval;
}

std::shared_ptr<TVantrelGameClock> TVantrelGameTimers::SetClock(std::shared_ptr<TVantrelGameClock> clock)
{
    auto old = State().Clock;
    State().Clock = clock ? std::move(clock) : std::make_shared<TVantrelSystemClock>();
    return old;
}

uint64_t TVantrelGameTimers::NowMs() { return State().Clock->NowMs(); }

int TVantrelGameTimers::Pump()
{
    int count = 0;
    const uint64_t now = NowMs();
    // One pass over the timers due now; handlers may free, add or re-arm timers.
    std::vector<TVantrelGameTimer*> due;
    for (TVantrelGameTimer* t : State().Timers)
        if (t->FEnabled && t->FDue <= now) due.push_back(t);
    std::stable_sort(due.begin(), due.end(), [](auto* a, auto* b) { return a->FDue < b->FDue; });
    for (TVantrelGameTimer* t : due) {
        // Alive must come first, since the other tests read the timer and an earlier handler may
        // have freed it.
        if (!Alive(t) || !t->FEnabled || t->FDue > now) continue;
        // Set before the handler runs, so that a new interval set there is not overwritten. Missed
        // periods are not made up: with interval 100, a timer due at 100 and pumped at 350 fires
        // once and is next due at 450.
        t->FDue = now + std::max<uint32_t>(t->FInterval, 1);
        ++count;
        if (t->OnTimer) t->OnTimer();
    }
    return count;
}

} // namespace vantrel
