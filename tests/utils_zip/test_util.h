#pragma once
// Temporary folders and the outside tools (python3, unzip, gzip) that check our archives.

#include "framework/core/streams.h"
#include "tests/support/test_support.h"
#include "tests/support/command_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace ziptest {

namespace fs = std::filesystem;

using test_support::TempDir;

inline void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream f(path, std::ios::binary);
    f << data;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs a shell command; its exit status (0 for success).
inline int RunTool(const std::string& command)
{
    return test_support::RunCommand(command + " >/dev/null 2>&1").ExitCode();
}

// Runs a Python script written to a file in dir, with the given arguments.
inline int RunPython(const TempDir& dir, const std::string& script, const std::string& args = "")
{
    std::string path = dir / "check.py";
    WriteFile(path, script);
    return RunTool("python3 '" + path + "' " + args);
}

// Bytes that compress somewhat but not trivially, the same on every run.
inline std::string SampleData(size_t n, uint32_t seed = 1)
{
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>("abcdefgh \n0123"[(x >> 16) % 14]);
    }
    return s;
}

inline fmx::TBytes Bytes(const std::string& s) { return fmx::TBytes(s.begin(), s.end()); }
inline std::string Text(const fmx::TBytes& b) { return std::string(b.begin(), b.end()); }

} // namespace ziptest
