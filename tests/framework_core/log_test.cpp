#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "framework/core/debug_log.h"
#include "framework/core/log.h"
#include "tests/support/test_support.h"

using namespace fmx;

namespace {

// How many bytes have reached stderr so far (inside StderrOf's body).
size_t StderrSize()
{
    struct stat st { };
    EXPECT_EQ(fstat(2, &st), 0);
    return size_t(st.st_size);
}

} // namespace

// Without a sink the lines go to stderr each with its end, whole and in order, short ones and
// ones longer than the stack room a short line is put together in.
TEST(Log, LinesOfEveryLengthReachStderrWhole)
{
    std::string expected;
    const std::string text = test_support::StderrOf([&] {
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
    const std::string text = test_support::StderrOf([] {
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
    EXPECT_EQ(test_support::StderrOf([] { DebugLog("after %s", {"all"}); }), "");
    EXPECT_EQ(text, "");
}

// A batch's lines reach stderr only when the outermost batch ends, whole, in order and in one
// piece: a nested batch does not write them early, a long line and an empty one come through.
// Another thread's lines are not gathered into this thread's batch.
TEST(LogBatch, LinesGoOutTogetherWhenTheOutermostBatchEnds)
{
    const std::string longLine(5000, 'x');
    std::string fromThread;
    const std::string text = test_support::StderrOf([&] {
        TLogBatch outer;
        Log.d("first");
        {
            TLogBatch inner;
            Log.d("");
            Log.d(longLine);
        }
        EXPECT_EQ(StderrSize(), 0u);
        std::thread([] { Log.d("other thread"); }).join();
        EXPECT_EQ(StderrSize(), std::string("other thread\n").size());
        Log.d("%s has %d meshes", {"a.fbx", 4});
        EXPECT_EQ(StderrSize(), std::string("other thread\n").size());
    });
    EXPECT_EQ(text, "other thread\nfirst\n\n" + longLine + "\na.fbx has 4 meshes\n");
    // Once the batch has ended, a line goes out at once again.
    EXPECT_EQ(test_support::StderrOf([] {
        Log.d("alone");
        EXPECT_EQ(StderrSize(), 6u);
    }),
        "alone\n");
}

// An exception that unwinds the batch loses none of its lines.
TEST(LogBatch, AnExceptionStillWritesTheLines)
{
    const std::string text = test_support::StderrOf([] {
        try {
            TLogBatch batch;
            Log.d("warning one");
            Log.d("warning two");
            throw std::runtime_error("bad file");
        } catch (const std::runtime_error&) { }
    });
    EXPECT_EQ(text, "warning one\nwarning two\n");
}

// A long run is written on the way whenever the gathered text reaches the limit, in whole
// lines, so the gathered text stays bounded.
TEST(LogBatch, ALongRunIsWrittenOnTheWayInWholeLines)
{
    const std::string line(999, 'w'); // 1000 bytes with its end
    std::string expected;
    const std::string text = test_support::StderrOf([&] {
        TLogBatch batch;
        const size_t perWrite = (TLogBatch::BatchLimit + 999) / 1000;
        for (size_t i = 0; i < perWrite - 1; ++i) {
            Log.d(line);
            expected += line + '\n';
        }
        EXPECT_EQ(StderrSize(), 0u);
        Log.d(line);
        expected += line + '\n';
        EXPECT_EQ(StderrSize(), perWrite * 1000);
        Log.d("tail");
        expected += "tail\n";
        EXPECT_EQ(StderrSize(), perWrite * 1000);
    });
    EXPECT_EQ(text, expected);
}

// An installed sink still sees every line as it is logged, batch or not, and stderr nothing.
TEST(LogBatch, ASinkSeesEachLineAtOnce)
{
    const std::string text = test_support::StderrOf([] {
        TLogCapture capture;
        TLogBatch batch;
        Log.d("one");
        EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"one"}));
        Log.d("two %d", {2});
        EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"one", "two 2"}));
    });
    EXPECT_EQ(text, "");
}
