// The real viewer executable started under an Xvfb server of the suite's own, as a user starts
// it: its screenshot shows the procedural sky filling the window with the widgets over it, and
// it logs the start-up sample it could not read instead of ending.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Last: Xlib's macros.
#include "tests/app/viewer_fixture.h"

namespace {

namespace fs = std::filesystem;
using gltest::TRgba;

using viewertest::Brightness;
using viewertest::Distance;
using viewertest::ReadAll;
using viewertest::SkyLike;
using viewertest::TViewerProcess;

TEST(ViewerExecutable, ShowsTheSkyAndTheWidgetsUnderXvfb)
{
    if (!gltest::TXvfbServer::Executable()) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs xvfb)";
    gltest::TXvfbServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error, "1280x800x24")) << error;

    const fs::path log = fs::temp_directory_path() / ("shapeloom_run_" + std::to_string(::getpid()) + ".log");
    TViewerProcess viewer(server.Display(), log);
    ASSERT_TRUE(viewer.Started());

    // The window (1024 x 640 at the origin; no window manager moves it): the button bar along
    // the top, the scale slider at the right, the angle slider and the axis list at the bottom.
    const int skyX = 500, skyY = 300;
    gltest::TScreenshot shot;
    int status = 0;
    bool running = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        running = viewer.Running(&status);
        if (!running) break;
        shot = server.Screenshot();
        // Before the first frame the window shows the form's white fill.
        if (SkyLike(shot.At(skyX, skyY)) && Distance(shot.At(512, 16), shot.At(512, 60)) > 30) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(running) << "the viewer ended with status " << status << ":\n" << ReadAll(log);
    ASSERT_EQ(shot.Width, 1280);

    // The sky: lit, not the black clear colour, and not one flat colour.
    EXPECT_TRUE(SkyLike(shot.At(skyX, skyY))) << shot.At(skyX, skyY);
    EXPECT_TRUE(SkyLike(shot.At(200, 100))) << shot.At(200, 100);
    EXPECT_NE(shot.At(200, 100), shot.At(700, 550)) << "the sky is no flat colour";
    // The widgets over it.
    EXPECT_GT(Distance(shot.At(512, 16), shot.At(512, 60)), 30) << "the \"Open ...\" button";
    EXPECT_GT(Brightness(shot.At(998, 300)), 600) << "the scale slider's track";
    EXPECT_GT(Brightness(shot.At(700, 614)), 600) << "the angle slider's track";
    EXPECT_GT(Brightness(shot.At(40, 609)), 600) << "the axis list";
    // Outside the window the screen stays black.
    EXPECT_EQ(Brightness(shot.At(1200, 700)), 0);

    EXPECT_EQ(ReadAll(log).find("<ERROR> start-up model"), std::string::npos) << "the sample loads:\n" << ReadAll(log);
    fs::remove(log);
}

} // namespace
