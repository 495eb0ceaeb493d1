#pragma once
// One measured run in a child process: wall time, CPU times, minor faults and the peak resident
// memory of a piece of work in this program (no arguments), or of another program (AArgs: its
// path and arguments, its output discarded). A failing child gives negative values; a peak that
// cannot be measured is -1.
//
// A forked child starts with this process's resident pages counted as its own, and Linux carries
// the forked image's high-water mark across an exec into the ru_maxrss that wait4 reports: that
// figure counts this process's heap whether the child execs or not. So the peaks are taken as:
// - work in this program: the load's own growth, measured in the child itself. Free heap
//   inherited from this process is handed back first (so that reusing it counts), the
//   high-water mark is reset to the resident size (/proc/self/clear_refs, "5"), and the peak is
//   the high-water mark after the work less the resident size before it.
// - another program: its own peak as a fresh process, run under /usr/bin/time (a small process
//   that execs nothing itself, whose child's ru_maxrss is that program's alone).

#include "bench/cpu_time.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench_support {

struct ChildRun {
    double Seconds = -1;
    double PeakMB = -1;
    double PageFaults = -1; // minor faults: fresh pages touched, each costly on a virtual machine
    double UserMs = -1, SysMs = -1;
};

namespace child_detail {

// A "key:" line of /proc/self/status in kB; -1 when absent.
inline double StatusKiB(const char* AKey)
{
    std::ifstream in("/proc/self/status");
    const std::string key(AKey);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0) return std::strtod(line.c_str() + key.size(), nullptr);
    return -1;
}

// In the forked child: the work's peak above what the child held when it began, in kB; -1 when
// the high-water mark cannot be reset.
template <class Work> double GrowthKiB(Work& AWork)
{
    malloc_trim(0);
    bool reset = false;
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        reset = std::fputs("5", f) >= 0;
        reset = std::fclose(f) == 0 && reset;
    }
    const double base = StatusKiB("VmRSS:");
    AWork();
    const double peak = StatusKiB("VmHWM:");
    return reset && base >= 0 && peak >= base ? peak - base : -1;
}

inline constexpr const char* kTime = "/usr/bin/time";

} // namespace child_detail

template <class Work> ChildRun RunChild(Work AWork, const std::vector<std::string>& AArgs = {})
{
    // The work's growth comes back through a pipe; another program's peak and faults through
    // the file /usr/bin/time writes.
    int fds[2] = {-1, -1};
    if (AArgs.empty() && pipe(fds) != 0) return {};
    const bool timed = !AArgs.empty() && access(child_detail::kTime, X_OK) == 0;
    const std::string timeOut =
        (std::filesystem::temp_directory_path() / ("shapeloom_child_run_" + std::to_string(getpid()) + ".txt"))
            .string();
    if (timed) std::filesystem::remove(timeOut);
    std::vector<std::string> args;
    if (timed) args = {child_detail::kTime, "-q", "-f", "%M %R", "-o", timeOut};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    // Under /usr/bin/time, "/proc/self/exe" would name time itself.
    if (timed && AArgs[0] == "/proc/self/exe") {
        std::error_code error;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error) args[args.size() - AArgs.size()] = self.string();
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (AArgs.empty()) {
            close(fds[0]);
            const double kib = child_detail::GrowthKiB(AWork);
            _exit(write(fds[1], &kib, sizeof kib) == sizeof kib ? 0 : 125);
        }
        if (!freopen("/dev/null", "w", stdout)) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    double growthKiB = -1;
    if (AArgs.empty()) {
        close(fds[1]);
        if (pid < 0 || read(fds[0], &growthKiB, sizeof growthKiB) != sizeof growthKiB) growthKiB = -1;
        close(fds[0]);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    ChildRun r;
    r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.PageFaults = double(usage.ru_minflt);
    r.UserMs = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3;
    r.SysMs = usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
    if (AArgs.empty()) {
        r.PeakMB = growthKiB >= 0 ? growthKiB / 1024.0 : -1;
    } else if (timed) {
        double kib = -1, faults = -1;
        if (std::ifstream in{timeOut}; in >> kib >> faults) {
            r.PeakMB = kib / 1024.0;
            r.PageFaults = faults;
        }
        std::filesystem::remove(timeOut);
    }
    return r;
}

// Runs ALoad in a child, and "assimp info -r" on the same file when assimp-utils is installed,
// in interleaved rounds; reports the medians of both sides' time, CPU times and peak memory, the
// best times, and their ratios, as counters. Both peaks are a load's own: ours is the growth
// RunChild measures, assimp's its process's peak less that of the program doing nothing
// ("assimp version", reported as assimp_base_MB). One round is not enough on a virtual machine whose
// host takes freed memory back: a run that gets such memory pays the host's faults, and a single
// pair's ratio then swings by a factor of three.
template <class Work>
void ReportPeakBesideAssimp(benchmark::State& AState, const std::string& APath, Work ALoad, int ARounds = 5)
{
    const bool peer = std::filesystem::exists("/usr/bin/assimp");
    std::vector<ChildRun> ours, theirs, idle;
    for (auto _ : AState)
        for (int round = 0; round < ARounds; ++round) {
            ours.push_back(RunChild(ALoad));
            if (!peer) continue;
            theirs.push_back(RunChild([] {}, {"/usr/bin/assimp", "info", APath, "-r"}));
            idle.push_back(RunChild([] {}, {"/usr/bin/assimp", "version"}));
        }
    const auto median = [](const std::vector<ChildRun>& runs, double ChildRun::*field) {
        std::vector<double> v;
        for (const ChildRun& r : runs) v.push_back(r.*field);
        return v.empty() ? -1.0 : Median(v);
    };
    const auto best = [](const std::vector<ChildRun>& runs) {
        double b = -1;
        for (const ChildRun& r : runs)
            if (r.Seconds > 0 && (b < 0 || r.Seconds < b)) b = r.Seconds;
        return b;
    };
    const auto report = [&](const std::vector<ChildRun>& runs, const std::string& prefix) {
        AState.counters[prefix + "ms"] = median(runs, &ChildRun::Seconds) * 1000;
        AState.counters[prefix + "best_ms"] = best(runs) * 1000;
        AState.counters[prefix + "peak_MB"] = median(runs, &ChildRun::PeakMB);
        AState.counters[prefix + "faults"] = median(runs, &ChildRun::PageFaults);
        AState.counters[prefix + "user_ms"] = median(runs, &ChildRun::UserMs);
        AState.counters[prefix + "sys_ms"] = median(runs, &ChildRun::SysMs);
    };
    report(ours, "");
    // A failed run shows as negative values: no ratio is made from it.
    const auto failed = [](const std::vector<ChildRun>& runs) {
        return std::any_of(runs.begin(), runs.end(), [](const ChildRun& r) { return r.Seconds <= 0; });
    };
    if (!theirs.empty() && !failed(theirs) && !failed(ours)) {
        const double base = failed(idle) ? -1 : median(idle, &ChildRun::PeakMB);
        for (ChildRun& r : theirs) r.PeakMB = base >= 0 && r.PeakMB >= base ? r.PeakMB - base : -1;
        report(theirs, "assimp_");
        AState.counters["assimp_base_MB"] = base;
        AState.counters["speedup"] = median(theirs, &ChildRun::Seconds) / median(ours, &ChildRun::Seconds);
        AState.counters["best_speedup"] = best(theirs) / best(ours);
        const double oursPeak = median(ours, &ChildRun::PeakMB), theirsPeak = median(theirs, &ChildRun::PeakMB);
        if (oursPeak > 0 && theirsPeak > 0) AState.counters["memory_ratio"] = oursPeak / theirsPeak;
    }
}

} // namespace bench_support
