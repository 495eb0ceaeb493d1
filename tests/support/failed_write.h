#pragma once
// A writer run twice onto one path, the second time failing midway: under a file size limit
// (RLIMIT_FSIZE with SIGXFSZ ignored) or on a full file system (a small tmpfs, where the test
// may mount one). Both run in a forked child, so that neither the limit nor the mount reaches
// the test program; the child reports what it saw through a pipe.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <iostream>

namespace test_support {

enum class TWriteFault { SizeLimit, FullDisk };

struct TWriterCase {
    std::string Name;
    // The file's name inside the test folder.
    std::string FileName;
    // Writes a small file, and then a large one (by default under 4 KiB and over 128 KiB).
    std::function<void(const std::string& path)> WriteSmall;
    std::function<void(const std::string& path)> WriteLarge;
    // The exception the writer's area raises.
    std::function<bool(const std::exception&)> IsAreaError;
    // The size limit and the file system's size: the small file must fit both, the large one
    // neither (a writer whose files are all small passes smaller ones).
    rlim_t SizeLimit = 32768;
    size_t DiskBytes = 65536;
    std::vector<TWriteFault> Faults = {TWriteFault::SizeLimit, TWriteFault::FullDisk};
};

template <class E> bool IsA(const std::exception& e) { return dynamic_cast<const E*>(&e) != nullptr; }

// What the child saw. Unavailable: the file system could not be mounted (the test skips).
struct TFailedWrite {
    bool Unavailable = false;
    bool Threw = false;
    bool AreaError = false;
    // The file after the failure is byte for byte the first one.
    bool Kept = false;
    // Files other than the target left in the folder (a temporary not cleaned up).
    int Strays = 0;
    std::string Message;
    std::string ChildFailure;
};

inline std::optional<std::string> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace detail {

inline void WriteAll(int fd, const std::string& text)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

// The scenario inside the child; returns the report text.
inline std::string RunScenario(const TWriterCase& c, TWriteFault fault, const std::string& folder)
{
    namespace fs = std::filesystem;
    if (fault == TWriteFault::FullDisk) {
        // A mount namespace of its own: the tmpfs goes away with the child.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(c.DiskBytes)).c_str()) != 0)
            return "unavailable\n";
    }
    const std::string path = folder + "/" + c.FileName;
    try {
        c.WriteSmall(path);
    } catch (const std::exception& e) {
        return std::string("child\nthe first write failed: ") + e.what();
    }
    const std::optional<std::string> before = ReadWholeFile(path);
    if (!before) return "child\nthe first write left no file";
    if (fault == TWriteFault::SizeLimit) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{c.SizeLimit, c.SizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "child\nsetrlimit failed";
    }
    bool threw = false, area = false;
    std::string message;
    try {
        c.WriteLarge(path);
    } catch (const std::exception& e) {
        threw = true;
        area = c.IsAreaError(e);
        message = e.what();
    }
    int strays = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != c.FileName) ++strays;
    const bool kept = ReadWholeFile(path) == before;
    return "ran\n" + std::to_string(threw) + std::to_string(area) + std::to_string(kept) + "\n" +
        std::to_string(strays) + "\n" + message;
}

} // namespace detail

// Runs the case in a forked child under the fault. The folder must exist and be empty.
inline TFailedWrite RunFailedWrite(const TWriterCase& c, TWriteFault fault, const std::string& folder)
{
    TFailedWrite result;
    int fds[2];
    if (::pipe(fds) != 0) {
        result.ChildFailure = "pipe failed";
        return result;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
        try {
            report = detail::RunScenario(c, fault, folder);
        } catch (const std::exception& e) {
            report = std::string("child\n") + e.what();
        }
        detail::WriteAll(fds[1], report);
        ::close(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        report.append(buf, size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::istringstream in(report);
    std::string kind;
    std::getline(in, kind);
    if (kind == "unavailable") {
        result.Unavailable = true;
    } else if (kind == "ran") {
        std::string flags, strays;
        std::getline(in, flags);
        std::getline(in, strays);
        result.Threw = flags.size() == 3 && flags[0] == '1';
        result.AreaError = flags.size() == 3 && flags[1] == '1';
        result.Kept = flags.size() == 3 && flags[2] == '1';
        result.Strays = std::atoi(strays.c_str());
        std::getline(in, result.Message, '\0');
    } else {
        std::getline(in, result.ChildFailure, '\0');
        if (result.ChildFailure.empty())
            result.ChildFailure = "the child ended without a report (status " + std::to_string(status) + ")";
    }
    return result;
}

// Both faults for every case: the second write raises the area's exception naming the file and
// the cause, and leaves the first file as it was, with no temporary beside it.
inline void ExpectFailedWritesKeepTheFile(const std::vector<TWriterCase>& cases, const std::string& folder)
{
    namespace fs = std::filesystem;
    bool mounted = false;
    for (const TWriterCase& c : cases) {
        for (TWriteFault fault : c.Faults) {
            const char* cause = fault == TWriteFault::SizeLimit ? "File too large" : "No space left on device";
            SCOPED_TRACE(c.Name + (fault == TWriteFault::SizeLimit ? " (size limit)" : " (full disk)"));
            const fs::path dir = fs::path(folder) / (c.Name + (fault == TWriteFault::SizeLimit ? "_limit" : "_full"));
            fs::create_directories(dir);
            const TFailedWrite r = RunFailedWrite(c, fault, dir.string());
            if (r.Unavailable) continue;
            if (fault == TWriteFault::FullDisk) mounted = true;
            ASSERT_TRUE(r.ChildFailure.empty()) << r.ChildFailure;
            EXPECT_TRUE(r.Threw);
            EXPECT_TRUE(r.AreaError) << r.Message;
            EXPECT_NE(r.Message.find(c.FileName), std::string::npos) << r.Message;
            EXPECT_NE(r.Message.find(cause), std::string::npos) << r.Message;
            EXPECT_TRUE(r.Kept);
            EXPECT_EQ(r.Strays, 0);
        }
    }
    if (!mounted) std::cout << "[  NOTE    ] no tmpfs could be mounted: the full-disk runs were skipped\n";
}

} // namespace test_support
