#pragma once
// Clock and user-interface timers shared by the game-data systems (dialogue item timers,
// manufacturing ticks). Timers fire only from TVantrelGameTimers::Pump, which the application
// loop calls on the main thread (tests call it after moving a fake clock), so handlers run
// where the game-data objects live. Time is a 64-bit monotonic millisecond count.
#include <cstdint>
#include <functional>
#include <memory>

namespace vantrel {

class TVantrelGameClock {
public:
    virtual ~TVantrelGameClock() = default;
    virtual uint64_t NowMs() const = 0;
};

// Steady clock of the process.
class TVantrelSystemClock final : public TVantrelGameClock {
public:
    uint64_t NowMs() const override;
};

// Moved by hand; for tests and replays.
class TVantrelFakeClock final : public TVantrelGameClock {
public:
    uint64_t NowMs() const override { return FNow; }
    void Advance(uint64_t ms) { FNow += ms; }
private:
    uint64_t FNow = 0;
};

// A repeating timer: while enabled, its handler runs once each time Interval ms have passed
// since it was enabled (or since it last fired). Changing the interval or enabling again
// restarts the period.
class TVantrelGameTimer {
public:
    TVantrelGameTimer();
    ~TVantrelGameTimer();
    TVantrelGameTimer(const TVantrelGameTimer&) = delete;
    TVantrelGameTimer& operator=(const TVantrelGameTimer&) = delete;

    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    std::function<void()> OnTimer;

private:
    friend class TVantrelGameTimers;
    uint32_t FInterval = 1000;
    bool FEnabled = false;
    uint64_t FDue = 0;
};

class TVantrelGameTimers {
public:
    // Replaces the clock of every timer (null: the system clock); returns the previous one.
    static std::shared_ptr<TVantrelGameClock> SetClock(std::shared_ptr<TVantrelGameClock> clock);
    static uint64_t NowMs();
    // Runs the handlers of every due timer, earliest first. A timer freed or disabled by an
    // earlier handler is not run. Returns the number of handlers run.
    static int Pump();
};

} // namespace vantrel
