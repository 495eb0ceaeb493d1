// The real viewer plays motion at the file's own speed: an opened glTF cube that slides across
// and jumps back once per clip does so at the clip's length, however few frames the viewer
// draws. Driven as viewer_driving_test.cpp drives it (Xvfb, XTest, screenshots).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

// Last: Xlib's macros.
#include "tests/app/viewer_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace viewertest;

// The mean column of the picture's pixels that differ from the sky; -1 when none does.
double CentreX(const TScreenshot& AShot, const TScreenshot& ASky)
{
    double sum = 0;
    long n = 0;
    for (int y = PictureTop; y < PictureBottom; y += 2)
        for (int x = PictureLeft; x < PictureRight; x += 2)
            if (Distance(AShot.At(x, y), ASky.At(x, y)) > 40) sum += x, ++n;
    return n > 50 ? sum / double(n) : -1;
}

// A cube that slides from left to right over APeriod seconds (keys at 0 and APeriod) and, as
// the clip loops, jumps back to the left once per APeriod.
void WriteSlidingCube(const fs::path& APath, float APeriod)
{
    WriteMovingCube(APath, 0.4f, {0.0f, APeriod}, {-1.5f, 1.5f});
}

struct TTimedShot {
    double Seconds; // when it was taken, from the first one
    TScreenshot Shot;
};

class ViewerMotion : public viewertest::TViewerFixture
{
protected:
    // Screenshots as fast as they come for ASeconds, each with its time.
    std::vector<TTimedShot> Film(double ASeconds)
    {
        std::vector<TTimedShot> film;
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const auto before = std::chrono::steady_clock::now();
            TScreenshot shot = Grab();
            const auto after = std::chrono::steady_clock::now();
            const double at = std::chrono::duration<double>(before - start).count() / 2 +
                std::chrono::duration<double>(after - start).count() / 2;
            film.push_back({at, std::move(shot)});
            if (at > ASeconds) break;
        }
        return film;
    }
};

TEST_F(ViewerMotion, AnOpenedGltfPlaysAtItsClipsLength)
{
    constexpr float Period = 1.5f;
    fs::create_directories(Dir / "slide");
    WriteSlidingCube(Dir / "slide" / "slide.gltf", Period);
    const TScreenshot sky = Sky();
    OpenThroughTheSelectionWindow(Dir / "slide");
    const TScreenshot shown = Shown(sky);
    ASSERT_GE(CentreX(shown, sky), 0) << "the cube is not in the picture";

    // The cube's place in every screenshot; a jump back to the left marks a new cycle.
    const std::vector<TTimedShot> film = Film(4 * Period + 0.5);
    std::vector<double> xs, ts;
    for (const TTimedShot& f : film)
        if (const double x = CentreX(f.Shot, sky); x >= 0) xs.push_back(x), ts.push_back(f.Seconds);
    ASSERT_GT(xs.size(), 10u);
    const double lo = *std::min_element(xs.begin(), xs.end()), hi = *std::max_element(xs.begin(), xs.end());
    ASSERT_GT(hi - lo, 50) << "the cube does not move";
    // A jump happened between two screenshots: it is placed half way, give or take half the gap
    // (on a busy machine a screenshot can take a few tenths of a second).
    std::vector<double> jumps, spans;
    for (size_t i = 1; i < xs.size(); ++i)
        if (xs[i - 1] - xs[i] > 0.5 * (hi - lo)) {
            jumps.push_back((ts[i - 1] + ts[i]) / 2);
            spans.push_back((ts[i] - ts[i - 1]) / 2);
        }
    ASSERT_GE(jumps.size(), 2u) << "fewer than two cycles seen in " << 4 * Period << " s";
    for (size_t i = 1; i < jumps.size(); ++i) {
        EXPECT_NEAR(jumps[i] - jumps[i - 1], Period, 0.25 * Period + spans[i] + spans[i - 1]) << "cycle " << i;
    }
    // Between jumps it moves left to right: at a quarter of its way after a quarter of the cycle
    // (counted from the first jump, as uncertain as that).
    for (size_t i = 1; i < xs.size(); ++i) {
        if (ts[i] > jumps[0] + 0.2 * Period && ts[i] < jumps[0] + 0.3 * Period) {
            EXPECT_NEAR((xs[i] - lo) / (hi - lo), (ts[i] - jumps[0]) / Period, 0.15 + spans[0] / Period)
                << "at " << ts[i] << " s";
        }
    }
}

} // namespace
