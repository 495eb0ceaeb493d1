#pragma once
// One measured run in a child process: wall time and peak resident memory of a piece of work in
// this program (no arguments), or of another program (AArgs: its path and arguments, its
// output discarded). A failing child gives negative values.

#include <benchmark/benchmark.h>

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
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    ChildRun r;
    r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.PeakMB = double(usage.ru_maxrss) / 1024.0;
    r.PageFaults = double(usage.ru_minflt);
    r.UserMs = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3;
    r.SysMs = usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
    return r;
}

// Runs ALoad once in a child, and "assimp info -r" on the same file when assimp-utils is
// installed; reports both runs' time and peak memory, and their ratios, as counters.
template <class Work> void ReportPeakBesideAssimp(benchmark::State& AState, const std::string& APath, Work ALoad)
{
    ChildRun ours, theirs;
    for (auto _ : AState) {
        ours = RunChild(ALoad);
        if (std::filesystem::exists("/usr/bin/assimp"))
            theirs = RunChild([] {}, {"/usr/bin/assimp", "info", APath, "-r"});
    }
    AState.counters["ms"] = ours.Seconds * 1000;
    AState.counters["peak_MB"] = ours.PeakMB;
    AState.counters["faults"] = ours.PageFaults;
    AState.counters["user_ms"] = ours.UserMs;
    AState.counters["sys_ms"] = ours.SysMs;
    if (theirs.Seconds > 0) {
        AState.counters["assimp_ms"] = theirs.Seconds * 1000;
        AState.counters["assimp_peak_MB"] = theirs.PeakMB;
        AState.counters["assimp_faults"] = theirs.PageFaults;
        AState.counters["assimp_user_ms"] = theirs.UserMs;
        AState.counters["assimp_sys_ms"] = theirs.SysMs;
        AState.counters["speedup"] = theirs.Seconds / ours.Seconds;
        AState.counters["memory_ratio"] = ours.PeakMB / theirs.PeakMB;
    }
}

} // namespace bench_support
