#pragma once
// One measured run in a child process: wall time and peak resident memory of a piece of work in
// this program (no arguments), or of another program (AArgs: its path and arguments, its
// output discarded). A failing child gives negative values.

#include "bench/cpu_time.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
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

template <class Work> ChildRun RunChild(Work AWork, const std::vector<std::string>& AArgs = {})
{
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (AArgs.empty()) {
            AWork();
            _exit(0);
        }
        std::vector<char*> argv;
        for (const auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout)) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    ChildRun r;
    r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.PeakMB = double(usage.ru_maxrss) / 1024.0;
    r.PageFaults = double(usage.ru_minflt);
    r.UserMs = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3;
    r.SysMs = usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
    return r;
}

// Runs ALoad in a child, and "assimp info -r" on the same file when assimp-utils is installed,
// in interleaved rounds; reports the medians of both sides' time, CPU times and peak memory, the
// best times, and their ratios, as counters. One round is not enough on a virtual machine whose
// host takes freed memory back: a run that gets such memory pays the host's faults, and a single
// pair's ratio then swings by a factor of three.
template <class Work>
void ReportPeakBesideAssimp(benchmark::State& AState, const std::string& APath, Work ALoad, int ARounds = 5)
{
    const bool peer = std::filesystem::exists("/usr/bin/assimp");
    std::vector<ChildRun> ours, theirs;
    for (auto _ : AState)
        for (int round = 0; round < ARounds; ++round) {
            ours.push_back(RunChild(ALoad));
            if (peer) theirs.push_back(RunChild([] {}, {"/usr/bin/assimp", "info", APath, "-r"}));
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
        report(theirs, "assimp_");
        AState.counters["speedup"] = median(theirs, &ChildRun::Seconds) / median(ours, &ChildRun::Seconds);
        AState.counters["best_speedup"] = best(theirs) / best(ours);
        AState.counters["memory_ratio"] = median(ours, &ChildRun::PeakMB) / median(theirs, &ChildRun::PeakMB);
    }
}

} // namespace bench_support
