#pragma once
// The platform's component timer. Timers fire from the application loop, which calls
// ProcessTimers; they read the stopwatch clock (SetTimeStampSource), so tests step time by
// hand and fire them without waiting.

#include <cstdint>

#include "framework/core/classes.h"
#include "framework/core/method_event.h"

namespace fmx {

using TNotifyEvent = TMethodEvent<TObject*>;

class TTimer : public TComponent
{
    FMX_CLASS_INFO(TTimer, TComponent, "FMX.Types")
public:
    explicit TTimer(TComponent* owner = nullptr);
    ~TTimer() override;

    // Milliseconds between two ticks; 0 never fires.
    uint32_t GetInterval() const { return FInterval; }
    void SetInterval(uint32_t value);
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool value);
    TNotifyEvent OnTimer;

    // Runs OnTimer once (what a due tick does).
    void DoOnTimer() { OnTimer(this); }

private:
    friend int ProcessTimers();
    void Restart();

    uint32_t FInterval = 1000;
    bool FEnabled = true;
    int64_t FDue = 0; // time stamp (ns) of the next tick
};

// Fires every enabled timer whose interval has run out since it was enabled or last fired
// (one tick per call however late it is); returns how many fired. Main thread only.
int ProcessTimers();

} // namespace fmx
