#pragma once
// The one process-wide timer that drives property animations. Only its on/off switch lives
// here: work that steps animations by hand (the animation bake) turns it off meanwhile so the
// regular processing does not move anything between two steps.

#include <atomic>

namespace fmx {

class TAniThread {
public:
    TAniThread(const TAniThread&) = delete;
    TAniThread& operator=(const TAniThread&) = delete;

    // The shared timer, made (enabled) on first use.
    static TAniThread& Instance();
    // The shared timer when something has made it, else null; never makes it.
    static TAniThread* Existing();

    bool Enabled() const { return FEnabled.load(); }
    void SetEnabled(bool AValue) { FEnabled.store(AValue); }

private:
    TAniThread() = default;
    std::atomic<bool> FEnabled{true};
};

} // namespace fmx
