#pragma once
// Golden-digest tests: a generator makes hundreds of inputs, each outcome is reduced to one line
// ("<case> <digest>"), and the lines must equal the file recorded when the behaviour was last
// accepted. Setting SHAPELOOM_WRITE_DIGESTS to a path writes the lines there, to record anew.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

// Xorshift: the generators' inputs must be the same on every platform, which <random>'s
// distributions do not promise. AStream keeps two generators' sequences apart.
class TRandom
{
public:
    TRandom(uint32_t ASeed, uint32_t AStream) : FState(ASeed * 2654435761u + AStream) { }
    uint32_t Next()
    {
        FState ^= FState << 13;
        FState ^= FState >> 17;
        FState ^= FState << 5;
        return FState;
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
    bool Chance(uint32_t percent) { return Below(100) < percent; }

private:
    uint32_t FState;
};

// FNV-1a: stable across platforms and runs, which the recorded files need.
inline uint64_t Digest(const std::string& s)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

// ARecorded is relative to the tests folder; ADescribe(i) shows case i when its line differs.
inline void ExpectLinesAsRecorded(const std::vector<std::string>& ALines, const std::filesystem::path& ARecorded,
    const std::function<std::string(size_t)>& ADescribe)
{
    if (const char* out = std::getenv("SHAPELOOM_WRITE_DIGESTS")) {
        std::ofstream f(out);
        for (const auto& l : ALines) f << l << "\n";
    }
    std::ifstream f(std::filesystem::path(SHAPELOOM_TEST_DATA).parent_path() / ARecorded);
    ASSERT_TRUE(f) << "digest file missing: " << ARecorded;
    std::vector<std::string> golden;
    for (std::string l; std::getline(f, l);) golden.push_back(l);
    ASSERT_EQ(golden.size(), ALines.size());
    for (size_t i = 0; i < ALines.size(); ++i) EXPECT_EQ(ALines[i], golden[i]) << "case " << i << ":\n" << ADescribe(i);
}

} // namespace test_support
