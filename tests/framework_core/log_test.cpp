#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "framework/core/debug_log.h"
#include "framework/core/log.h"

using namespace fmx;

namespace {

// What the body wrote to stderr (file descriptor 2), read back from a file put in its place.
template <class F> std::string StderrOf(F&& ABody)
{
    std::fflush(stderr);
    char path[] = "/tmp/shapeloom_log_test_XXXXXX";
    const int file = mkstemp(path);
    EXPECT_GE(file, 0);
    const int saved = dup(2);
    dup2(file, 2);
    ABody();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char chunk[4096];
    lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = read(file, chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
    close(file);
    unlink(path);
    return text;
}

} // namespace

// Without a sink the lines go to stderr each with its end, whole and in order, short ones and
// ones longer than the stack room a short line is put together in.
TEST(Log, LinesOfEveryLengthReachStderrWhole)
{
    std::string expected;
    const std::string text = StderrOf([&] {
        for (const size_t n :
            {size_t(0), size_t(1), size_t(510), size_t(511), size_t(512), size_t(513), size_t(5000)}) {
            std::string line(n, 'a');
            for (size_t i = 0; i < n; ++i) line[i] = char('a' + i % 26);
            Log.d(line);
            expected += line + '\n';
        }
        Log.d("%s has %d meshes", {"a.fbx", 4});
        expected += "a.fbx has 4 meshes\n";
    });
    EXPECT_EQ(text, expected);
}

// Debug lines reach an installed sink formatted like any line (a broken format as its text), and
// nothing else without VANTREL_DEBUG_LOG; once every capture has gone, they are dropped again.
TEST(Log, DebugLinesReachASinkAndOnlyASink)
{
    if (const char* v = std::getenv("VANTREL_DEBUG_LOG"); v && *v && std::string(v) != "0")
        GTEST_SKIP() << "VANTREL_DEBUG_LOG asks for debug lines on stderr";
    const std::string text = StderrOf([] {
        DebugLog("before any capture");
        TLogCapture outer;
        {
            TLogCapture inner;
            DebugLog("driver %s, %d units", {"llvmpipe", 8});
            DebugLog("bad %d", {"text"});
            EXPECT_EQ(inner.Lines(), (std::vector<std::string>{"driver llvmpipe, 8 units", "bad %d"}));
        }
        DebugLog("to the outer one");
        EXPECT_EQ(outer.Lines(), (std::vector<std::string>{"to the outer one"}));
    });
    EXPECT_EQ(StderrOf([] { DebugLog("after %s", {"all"}); }), "");
    EXPECT_EQ(text, "");
}
