// The viewport's fixed-rate timer on the wall clock: how many firings reach the main thread in
// two seconds at 60 frames a second (interval 1000 div 60 = 16 ms, about 62 a second), the rate
// the timer itself reports, and how soon a shortened interval takes effect on a loop that sleeps
// towards a long one. The figures depend on the machine's load, which is why they are measured
// here and not asserted by a test.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "framework/core/threads.h"
#include "lib/viewport/timer.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantrel::TVantrelTimer;
using vantrel::TVantrelTimerMode;

class TTickCounter : public fmx::TObject
{
public:
    void OnTimer(fmx::TObject*) { ++Ticks; }
    vantrel::TOnTimerEvent Handler() { return vantrel::TOnTimerEvent::Of<&TTickCounter::OnTimer>(this); }
    int Ticks = 0;
};

// Runs the main-thread queue, as the application loop does, until the time is up or the
// condition holds.
template <class F> void PumpUntil(Clock::time_point AEnd, F&& ADone)
{
    while (Clock::now() < AEnd && !ADone()) fmx::CheckSynchronize(5);
}

void BM_TimerSixtyFramesASecond(benchmark::State& state)
{
    const auto mode = state.range(0) == 0 ? TVantrelTimerMode::Synchronized : TVantrelTimerMode::Enqueued;
    double ticks = 0, fps = 0;
    for (auto _ : state) {
        TTickCounter counter;
        auto timer = std::make_unique<TVantrelTimer>();
        timer->SetMode(mode);
        timer->SetInterval(1000 / 60);
        timer->SetOnTimer(counter.Handler());
        timer->SetActive(true);
        PumpUntil(Clock::now() + std::chrono::seconds(2), [] { return false; });
        fps = timer->FPS();
        timer.reset();
        ticks = counter.Ticks;
    }
    state.counters["firings_in_2s"] = ticks;
    state.counters["reported_fps"] = fps;
    state.SetLabel(mode == TVantrelTimerMode::Synchronized ? "Synchronized" : "Enqueued");
}
BENCHMARK(BM_TimerSixtyFramesASecond)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// From a 60 s interval to 10 ms: the first firing should follow at once, not at the end of the
// one-second rate window the loop sleeps towards.
void BM_TimerShortenedIntervalWakesTheLoop(benchmark::State& state)
{
    for (auto _ : state) {
        TTickCounter counter;
        TVantrelTimer timer;
        timer.SetInterval(60000);
        timer.SetOnTimer(counter.Handler());
        timer.SetActive(true);
        PumpUntil(Clock::now() + std::chrono::milliseconds(50), [] { return false; });
        const auto start = Clock::now();
        timer.SetInterval(10);
        PumpUntil(start + std::chrono::seconds(5), [&] { return counter.Ticks > 0; });
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_TimerShortenedIntervalWakesTheLoop)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
