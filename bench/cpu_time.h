#pragma once
// Timing for benchmarks that set our code beside a peer's in interleaved rounds: CPU time of this
// thread, and the median and quartiles of the rounds.

#include <algorithm>
#include <ctime>
#include <vector>

namespace bench_support {

// CPU time of this thread (page faults included): the machine is shared, and waiting for a
// core would otherwise land on whichever side happened to wait.
inline double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <class F> double CpuSecondsOf(F&& f)
{
    const double t0 = CpuSeconds();
    f();
    return CpuSeconds() - t0;
}

// The value at fraction q of the sorted values (0.5: the median, 0.25 and 0.75: the quartiles).
inline double Quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}
inline double Median(const std::vector<double>& v) { return Quantile(v, 0.5); }

// The median and the middle half, so that a round disturbed by the rest of the machine shows as
// spread rather than moving the figure.
struct TSpread {
    double Median, Low, High;
};
inline TSpread SpreadOf(const std::vector<double>& v)
{
    return {Quantile(v, 0.5), Quantile(v, 0.25), Quantile(v, 0.75)};
}

} // namespace bench_support
