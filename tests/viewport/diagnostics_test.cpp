/*
 * Checks the frame and paint statistics, the overlay text and drawing made from them, the render
 * pass estimate and the timer interval for a frame rate. The timing tests replace the time source
 * with a counter that moves only through Advance, so each Begin and End pair measures an exact
 * time. Averages are published once per full clip, 30 frames or 1000 paints, which is why the
 * loops stop just before or right at such a boundary.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/dateutils.h"
#include "framework/graphics/bitmap.h"
#include "framework/ui/canvas.h"
#include "lib/viewport/diagnostics.h"
#include "lib/viewport/timer.h"

using vantrel::EstimateRenderPasses;
using vantrel::FrameRateStep;
using vantrel::TRenderingDiagnostics;

namespace {

// The stopwatches' clock, stepped by hand.
std::atomic<int64_t> gNow{0};
int64_t FakeNow() { return gNow.load(); }

class FakeClock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gNow = 1'000'000'000;
        fmx::SetTimeStampSource(&FakeNow);
    }
    void TearDown() override { fmx::SetTimeStampSource(nullptr); }
    // The clock counts nanoseconds: Advance(4000) adds 4,000,000, which is 4 ms.
    static void Advance(int64_t AMicroseconds) { gNow += AMicroseconds * 1000; }
};

// Splits at CR LF and keeps what follows the last break as a line of its own, so a text that ends
// in a break would give one more, empty line and change the count the overlay test expects.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 2;
    }
}

} // namespace

TEST_F(FakeClock, FrameAveragesChangeEveryThirtyFrames)
{
    TRenderingDiagnostics d = TRenderingDiagnostics::Create(true);
    EXPECT_EQ(d.AverageFrameTimeClip, 30);
    EXPECT_EQ(d.AverageDrawCycleClip, 1000);
    EXPECT_EQ(d.TotalFrames, 0);

    // 59 frames fill one clip of 30 and leave the second one frame short, so the averages must
    // still be those of the 4 ms frames.
    for (int frame = 1; frame <= 59; ++frame) {
        d.BeginFrame();
        Advance(frame <= 30 ? 4000 : 10'500); // 4 ms, later 10.5 ms (10 whole ms)
        d.EndFrame(7, frame);
        if (frame == 29) {
            EXPECT_EQ(d.AverageFrameTime, 0.0f);
            EXPECT_EQ(d.RenderPasses, 0);
        }
    }
    // After frame 30: 4 ms average; frames 31..59 are still being measured.
    EXPECT_FLOAT_EQ(d.AverageFrameTime, 4.0f);
    EXPECT_FLOAT_EQ(d.AverageFramesPerSecond, 250.0f);
    EXPECT_FLOAT_EQ(d.AverageFrameTicks, 4'000'000.0f);
    EXPECT_EQ(d.RenderPasses, 7);
    EXPECT_EQ(d.RenderListSize, 30);
    EXPECT_EQ(d.MeasureFrameCount, 29);
    EXPECT_EQ(d.TotalFrames, 59);
    // Each frame adds whole milliseconds: 30 * 4 + 29 * 10 = 410, the half of each 10.5 ms frame
    // being dropped.
    EXPECT_EQ(d.TotalFrameTimeInMS, 30 * 4 + 29 * 10);

    d.BeginFrame();
    Advance(10'500);
    d.EndFrame(8, -1); // no rendering list: its length stays
    // Frame 60 completes the second clip. Its average is 10 and not 10.5, as it comes from the
    // whole milliseconds, and the rate is 1000 / 10 = 100.
    EXPECT_FLOAT_EQ(d.AverageFrameTime, 10.0f);
    EXPECT_FLOAT_EQ(d.AverageFramesPerSecond, 100.0f);
    EXPECT_EQ(d.RenderListSize, 30);
    EXPECT_EQ(d.MeasureFrameCount, 0);
}

TEST_F(FakeClock, FramesShorterThanAMillisecondGiveNoRateRatherThanAnInfiniteOne)
{
    TRenderingDiagnostics d = TRenderingDiagnostics::Create(true);
    for (int frame = 0; frame < 30; ++frame) {
        d.BeginFrame();
        Advance(300);
        d.EndFrame(0, 0);
    }
    // 0.3 ms counts as 0 whole milliseconds, so the average is 0 and a rate of 1000 / 0 has to be
    // avoided. The ticks keep the true length, 300,000 ns.
    EXPECT_EQ(d.AverageFrameTime, 0.0f);
    EXPECT_EQ(d.AverageFramesPerSecond, 0.0f);
    EXPECT_FLOAT_EQ(d.AverageFrameTicks, 300'000.0f);
}

TEST_F(FakeClock, DisabledStatisticsCountNothing)
{
    TRenderingDiagnostics d = TRenderingDiagnostics::Create(false);
    d.BeginFrame();
    Advance(5000);
    d.EndFrame(1, 1);
    d.BeginDrawCycle();
    d.EndDrawCycle();
    EXPECT_EQ(d.TotalFrames, 0);
    EXPECT_EQ(d.DrawCycles, 0);
}

TEST_F(FakeClock, PaintAveragesChangeEveryThousandPaints)
{
    TRenderingDiagnostics d = TRenderingDiagnostics::Create(true);
    for (int paint = 0; paint < 1000; ++paint) {
        d.BeginDrawCycle();
        Advance(2000);
        d.EndDrawCycle();
    }
    EXPECT_EQ(d.DrawCycles, 1000);
    EXPECT_EQ(d.DrawCycleTimeInMS, 2000);
    EXPECT_FLOAT_EQ(d.AverageDrawCycleTime, 2.0f);
    EXPECT_EQ(d.MeasureDrawCycles, 0);
}

TEST(RenderingDiagnostics, TheOverlayTextHasItsTwentySixLines)
{
    TRenderingDiagnostics d = TRenderingDiagnostics::Create(true);
    d.TotalFrames = 1234567;
    d.AverageFrameTime = 16.666f;
    d.PaintingFPS = 1234.5;
    d.RenderedObjects = 3;
    d.DisplayRefreshRate = 60;
    const std::vector<std::string> lines = Lines(d.OverlayText());
    ASSERT_EQ(lines.size(), 26u);
    EXPECT_EQ(lines[0], "TotalFrames: 1234567");
    EXPECT_EQ(lines[3], std::string(39, '-'));
    EXPECT_EQ(lines[5], "AverageFrameTime: 16.67");
    EXPECT_EQ(lines[8], lines[3]);
    EXPECT_EQ(lines[20], "RenderedObjects: 3");
    EXPECT_EQ(lines[24], "PaintingFPS: 1,234.50");
    EXPECT_EQ(lines[25], "DisplayRefreshRate: 60");
    for (size_t i : {3u, 8u, 12u, 17u, 21u}) EXPECT_EQ(lines[i], lines[3]) << "line " << i;
}

TEST(RenderingDiagnostics, TheOverlayIsDrawnInYellowInsideItsRectangle)
{
    fmx::TBitmap target(300, 480);
    fmx::TCanvas canvas(&target);
    ASSERT_TRUE(canvas.BeginScene());
    canvas.Clear(fmx::TAlphaColors::Black);
    TRenderingDiagnostics::Create(true).DrawOverlay(canvas);
    canvas.EndScene();
    int inside = 0, outside = 0;
    for (int y = 0; y < target.Height(); ++y)
        for (int x = 0; x < target.Width(); ++x) {
            // Only pixels of full, opaque yellow count; edges blended with the black ground are
            // passed over.
            if (target.GetPixel(x, y) != 0xFFFFFF00u) continue;
            (x >= 16 && x < 240 && y >= 16 && y < 432 ? inside : outside)++;
        }
    EXPECT_GT(inside, 500);
    EXPECT_EQ(outside, 0);
}

TEST(RenderingDiagnostics, PassEstimate)
{
    struct Case {
        bool Forward;
        int GIDetail;
        float GISoftness;
        int EmissiveBlur, FXAA, Registered, Expected;
    };
    // With Forward off only the registered passes count, so the first row gives 0 in spite of its
    // other settings. With detail 1, a softness of 1 raises 4 to 5. The last row adds 3 registered
    // passes to that 5, and blur and FXAA together bring the other 2, which makes 10.
    const Case cases[] = {
        {false, 5, 1.0f, 3, 1, 0, 0},
        {false, 0, 0, 0, 0, 4, 4},
        {true, 0, 1.0f, 0, 0, 0, 2},
        {true, 1, 0, 0, 0, 0, 4},
        {true, 1, 1.0f, 0, 0, 0, 5},
        {true, 1, 1.0f, 2, 1, 3, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            EstimateRenderPasses(c.Forward, c.GIDetail, c.GISoftness, c.EmissiveBlur, c.FXAA, c.Registered), c.Expected)
            << c.Forward << " " << c.GIDetail << " " << c.GISoftness << " " << c.EmissiveBlur << " " << c.FXAA;
}

TEST(FrameRateStep, IntervalForAFrameRate)
{
    struct Case {
        int Rate;
        bool VSync;
        int Display;
        bool Designing;
        int Expected;
    };
    // The interval is 1000 / rate in whole milliseconds: 60 gives 16 and 2000 gives 0. With VSync
    // a known display rate of 50 gives 20 instead, but not while designing, nor when the display
    // rate is 0. Rates below one count as one, hence 1000.
    const Case cases[] = {
        {60, false, 0, false, 16},
        {30, false, 0, false, 33},
        {60, true, 50, false, 20},
        {60, true, 0, false, 16},
        {60, true, 50, true, 16},
        {0, false, 0, false, 1000},
        {-5, true, 0, false, 1000},
        {2000, false, 0, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameRateStep(c.Rate, c.VSync, c.Display, c.Designing), c.Expected)
            << c.Rate << " " << c.VSync << " " << c.Display << " " << c.Designing;
}
