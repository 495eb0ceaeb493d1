#pragma once
// The fixture of the tests that drive the real viewer as a user does: an Xvfb server of the
// suite's own, the viewer started on it, its window read back from the server and mouse and keys
// given through XTest. Every wait is on what the window shows, never on a fixed time alone: a
// busy machine (two loaded cores) delays the picture, it does not change it.
//
// The windows sit at the screen's origin (there is no window manager): the main window is
// 1024 x 640, the selection window (640 x 480) and the message box open over its top left.
//
// Include it last: x_input.h brings Xlib's macros.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "tests/app/viewer_process.h"
#include "tests/framework_gl/gl_harness.h"
#include "tests/framework_ui/x_input.h"

namespace viewertest {

using gltest::TRgba;
using gltest::TScreenshot;

inline constexpr int WindowWidth = 1024, WindowHeight = 640;
// The viewport's picture without the controls over it.
inline constexpr int PictureLeft = 0, PictureTop = 40, PictureRight = 980, PictureBottom = 590;

inline int Distance(TRgba a, TRgba b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }
inline int Brightness(TRgba a) { return a.r + a.g + a.b; }
// Neither the black clear colour nor the white of an unpainted form.
inline bool SkyLike(TRgba a) { return Brightness(a) > 90 && Brightness(a) < 700; }
inline bool White(TRgba a) { return a.r > 250 && a.g > 250 && a.b > 250; }
// A list entry chosen, with the pointer off it: pale blue. Held or under the pointer it is a
// strong blue whether chosen or not.
inline bool ChosenEntry(TRgba a) { return !White(a) && a.r > 150 && a.b > 235; }
// The selection window covers the main window's top left, white where the list is.
inline bool SelectionShown(const TScreenshot& s)
{
    return s.Width == WindowWidth && White(s.At(300, 200)) && White(s.At(600, 300));
}

// The pixels of the picture that differ from a reference picture.
struct TRegion {
    int Count = 0;
    int Left = 1 << 20, Top = 1 << 20, Right = -1, Bottom = -1;
    int Width() const { return Count ? Right - Left + 1 : 0; }
    int Height() const { return Count ? Bottom - Top + 1 : 0; }
    float CentreX() const { return (Left + Right) / 2.0f; }
    float CentreY() const { return (Top + Bottom) / 2.0f; }
};

inline TRegion Difference(const TScreenshot& A, const TScreenshot& B, int AThreshold = 40)
{
    TRegion r;
    for (int y = PictureTop; y < PictureBottom; ++y)
        for (int x = PictureLeft; x < PictureRight; ++x)
            if (Distance(A.At(x, y), B.At(x, y)) > AThreshold) {
                ++r.Count;
                r.Left = std::min(r.Left, x);
                r.Right = std::max(r.Right, x);
                r.Top = std::min(r.Top, y);
                r.Bottom = std::max(r.Bottom, y);
            }
    return r;
}

inline std::ostream& operator<<(std::ostream& AOut, const TRegion& ARegion)
{
    return AOut << ARegion.Count << " pixels in " << ARegion.Width() << " x " << ARegion.Height() << " at ("
                << ARegion.Left << ", " << ARegion.Top << ")";
}

// For the data URIs of the glTF fixtures.
inline std::string Base64(const std::vector<uint8_t>& AData)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < AData.size(); i += 3) {
        const uint32_t n = (uint32_t(AData[i]) << 16) | (i + 1 < AData.size() ? uint32_t(AData[i + 1]) << 8 : 0) |
            (i + 2 < AData.size() ? uint32_t(AData[i + 2]) : 0);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < AData.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < AData.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

// A cube of side 2 * AHalfSide whose node moves along X through AMovesX at ATimes (seconds,
// linear keys), as a glTF with its data in a data URI.
inline void WriteMovingCube(const std::filesystem::path& APath, float AHalfSide, const std::vector<float>& ATimes,
    const std::vector<float>& AMovesX)
{
    std::vector<uint8_t> data;
    const auto put = [&](auto AValue) {
        uint8_t b[sizeof AValue];
        std::memcpy(b, &AValue, sizeof AValue);
        data.insert(data.end(), b, b + sizeof AValue);
    };
    for (int i = 0; i < 8; ++i)
        for (int axis : {1, 2, 4}) put(i & axis ? AHalfSide : -AHalfSide);
    const size_t indicesAt = data.size();
    for (uint16_t v :
        {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5})
        put(v);
    const size_t timesAt = data.size();
    for (float t : ATimes) put(t);
    const size_t movesAt = data.size();
    for (float x : AMovesX) {
        put(x);
        put(0.0f);
        put(0.0f);
    }
    const size_t size = data.size();
    const auto number = [](float AValue) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", double(AValue));
        return std::string(text);
    };
    const std::string half = number(AHalfSide), keys = std::to_string(ATimes.size());
    std::ofstream(APath)
        << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],)"
        << R"("nodes":[{"name":"Cube","mesh":0}],)"
        << R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
        << R"("animations":[{"name":"move","channels":[{"sampler":0,"target":{"node":0,"path":"translation"}}],)"
        << R"("samplers":[{"input":2,"output":3,"interpolation":"LINEAR"}]}],)"
        << R"("buffers":[{"byteLength":)" << size << R"(,"uri":"data:application/octet-stream;base64,)" << Base64(data)
        << R"("}],)"
        << R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":)" << indicesAt << "},"
        << R"({"buffer":0,"byteOffset":)" << indicesAt << R"(,"byteLength":)" << timesAt - indicesAt << "},"
        << R"({"buffer":0,"byteOffset":)" << timesAt << R"(,"byteLength":)" << movesAt - timesAt << "},"
        << R"({"buffer":0,"byteOffset":)" << movesAt << R"(,"byteLength":)" << size - movesAt << "}],"
        << R"("accessors":[)"
        << R"({"bufferView":0,"componentType":5126,"count":8,"type":"VEC3","min":[-)" << half << ",-" << half << ",-"
        << half << "],\"max\":[" << half << "," << half << "," << half << "]},"
        << R"({"bufferView":1,"componentType":5123,"count":36,"type":"SCALAR"},)"
        << R"({"bufferView":2,"componentType":5126,"count":)" << keys << R"(,"type":"SCALAR","min":[)"
        << number(ATimes.front()) << "],\"max\":[" << number(ATimes.back()) << "]},"
        << R"({"bufferView":3,"componentType":5126,"count":)" << keys << R"(,"type":"VEC3"}]})";
}

// One viewer per test, one X server per suite. Dir is the test's own folder (kept when the test
// fails, with the viewer's log and the screenshots the test kept).
class TViewerFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!gltest::TXvfbServer::Executable()) return;
        Server = std::make_unique<gltest::TXvfbServer>();
        if (!Server->Start(&StartError, "1280x800x24")) Server.reset();
        if (Server) TakeSkyAlone();
    }
    static void TearDownTestSuite()
    {
        Server.reset();
        SkyAlone = {};
    }

    void SetUp() override
    {
        if (!gltest::TXvfbServer::Executable())
            GTEST_SKIP() << "Xvfb is not installed, so the viewer cannot be driven (scripts/deps.sh installs xvfb)";
        ASSERT_TRUE(Server) << "Xvfb did not start: " << StartError;
        ASSERT_EQ(SkyAlone.Width, WindowWidth) << "the viewer without a model showed no sky:\n" << SkyAloneLog;
        // Short: the selection list shows full paths, and its entries must leave room to click.
        static int tests = 0;
        Dir = std::filesystem::temp_directory_path() /
            ("drive_" + std::to_string(::getpid()) + "_" + std::to_string(++tests));
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir / "home");
        Log = Dir / "viewer.log";
        User = std::make_unique<xinput::TXInput>(Server->Display());
        ASSERT_TRUE(User->Connected()) << "no XTest on " << Server->Display();
        Viewer = std::make_unique<TViewerProcess>(Server->Display(), Log, HomeIn(Dir / "home"));
        ASSERT_TRUE(Viewer->Started());
        WaitForFirstFrame(*Viewer, *User, Log);
    }
    void TearDown() override
    {
        Viewer.reset();
        User.reset();
        if (!HasFailure()) std::filesystem::remove_all(Dir);
    }

    TScreenshot Grab() const { return User->Grab(0, 0, WindowWidth, WindowHeight); }

    // A screenshot kept beside the viewer's log (the folder stays when the test fails).
    void Keep(const TScreenshot& AShot, const std::string& AName) const
    {
        std::ofstream out(Dir / (AName + ".ppm"), std::ios::binary);
        out << "P6\n" << AShot.Width << ' ' << AShot.Height << "\n255\n";
        for (const TRgba& p : AShot.Pixels) out << p.r << p.g << p.b;
    }

    // Retries AReady on fresh screenshots for up to ASeconds; the last screenshot.
    TScreenshot GrabWhen(const std::function<bool(const TScreenshot&)>& AReady, double ASeconds = 40) const
    {
        TScreenshot shot;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(ASeconds);
        do {
            shot = Grab();
            if (AReady(shot)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return shot;
    }

    // A pause as a user makes between looking and acting: input is never timed by it, every
    // outcome is waited for on the picture.
    static void Settle(int AMilliseconds = 700)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
    }

    // The first of fresh screenshots that hardly differs from the one before it (AFrom first).
    // A few pixels may change, as a tiny zoomed model's.
    TScreenshot Steady(TScreenshot AFrom) const
    {
        return GrabWhen([&](const TScreenshot& s) {
            const bool still = Difference(s, AFrom, 30).Count < 20;
            AFrom = s;
            return still;
        });
    }

    // The picture with the model's pixels all but gone.
    static bool IsSky(const TScreenshot& AShot)
    {
        return AShot.Width == SkyAlone.Width && Difference(AShot, SkyAlone).Count < 60;
    }

    // The model zoomed away (Ctrl and the wheel, 12 notches down: scale 0.01) until the picture
    // is the sky of a viewer without a model; that picture. A wheel lost to a busy machine is
    // turned again.
    TScreenshot Sky()
    {
        TScreenshot shot;
        for (int attempt = 0; attempt < 3; ++attempt) {
            User->MoveTo(500, 300);
            User->KeyDown(XK_Control_L);
            User->Wheel(false, 12);
            User->KeyUp(XK_Control_L);
            shot = GrabWhen(IsSky, 20);
            if (IsSky(shot)) break;
        }
        EXPECT_TRUE(IsSky(shot)) << "the model is still in the picture after zooming it away: "
                                 << Difference(shot, SkyAlone);
        return shot;
    }

    // "Open ..." -> the folder typed into the folder field -> its one file (or the entry ARow,
    // counting ".." as 0: sub-folders come before the files) -> "Select". Each step waits for
    // the window to show the last one's outcome; a step lost to a busy machine is given again,
    // as a user would.
    void OpenThroughTheSelectionWindow(const std::filesystem::path& AFolder, int ARow = 1)
    {
        const int rowTop = 51 + 17 * ARow, rowMiddle = rowTop + 7;
        TScreenshot shown;
        for (int attempt = 0; attempt < 3 && !SelectionShown(shown); ++attempt) {
            User->Click(512, 16);
            shown = GrabWhen(SelectionShown, attempt == 2 ? 40 : 8);
        }
        ASSERT_TRUE(SelectionShown(shown)) << "the selection window did not open";
        Settle(300);
        // The entry's text, then its highlight once chosen.
        auto entryShown = [&](const TScreenshot& s) {
            for (int x = 4; x < 200; ++x)
                for (int y = rowTop; y < rowTop + 14; ++y)
                    if (Brightness(s.At(x, y)) < 200) return true;
            return false;
        };
        TScreenshot listed;
        for (int attempt = 0; attempt < 3; ++attempt) {
            User->Click(200, 377); // the folder field
            User->Key(XK_a, true);
            User->Type(AFolder.string());
            Settle(500);           // a user looks at what was typed before clicking on
            User->Click(586, 400); // its search button
            listed = GrabWhen(entryShown, 10);
            if (entryShown(listed)) break;
        }
        Keep(listed, "selection_" + AFolder.filename().string());
        ASSERT_TRUE(entryShown(listed)) << "the folder's entries are not listed";
        // The pointer goes on to "Select", and from there the entry must show chosen.
        TScreenshot chosen;
        for (int attempt = 0; attempt < 3 && !ChosenEntry(chosen.Width ? chosen.At(630, rowMiddle) : TRgba{});
             ++attempt) {
            User->Click(100, rowMiddle);
            User->MoveTo(320, 448);
            chosen = GrabWhen([&](const TScreenshot& s) { return ChosenEntry(s.At(630, rowMiddle)); }, 10);
        }
        Keep(chosen, "chosen_" + AFolder.filename().string());
        const TRgba entry = chosen.At(630, rowMiddle);
        ASSERT_TRUE(ChosenEntry(entry)) << "the entry is not chosen: " << int(entry.r) << ", " << int(entry.g) << ", "
                                        << int(entry.b);
        // "Select": the window closes (the load runs after it, the picture standing meanwhile).
        for (int attempt = 0; attempt < 3; ++attempt) {
            User->Click(320, 448);
            const TScreenshot closed = GrabWhen([](const TScreenshot& s) { return !White(s.At(300, 200)); }, 8);
            if (!White(closed.At(300, 200))) break;
        }
    }

    // The first picture after an opening that shows a model: the selection window gone and,
    // as the last model was zoomed away (Sky), model pixels over the sky. AAlso: what else the
    // picture must show before it counts (a colour map's colours, say).
    TScreenshot Shown(const TScreenshot& ASky, const std::function<bool(const TScreenshot&)>& AAlso = {}) const
    {
        return GrabWhen([&](const TScreenshot& s) {
            return !White(s.At(300, 200)) && Difference(s, ASky).Count > 400 && (!AAlso || AAlso(s));
        });
    }

    // Moves the scale slider's thumb (at value 1 near the top of its track) down the track.
    void DragScaleSlider() { User->Drag(998, 119, 998, 119 + 180); }

    inline static std::unique_ptr<gltest::TXvfbServer> Server;
    inline static std::string StartError;
    // The picture of a viewer that has no model (its sample missing): what a picture whose
    // model is zoomed away shows.
    inline static TScreenshot SkyAlone;
    inline static std::string SkyAloneLog;
    std::filesystem::path Dir, Log;
    std::unique_ptr<xinput::TXInput> User;
    std::unique_ptr<TViewerProcess> Viewer;

private:
    static std::vector<std::pair<std::string, std::string>> HomeIn(const std::filesystem::path& AHome)
    {
        return {{"HOME", AHome.string()}, {"XDG_CONFIG_HOME", AHome.string()}};
    }

    // Before its first frame the window shows the form's white fill; then the sky.
    static void WaitForFirstFrame(
        TViewerProcess& AViewer, const xinput::TXInput& AUser, const std::filesystem::path& ALog)
    {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(AViewer.Running(&status)) << "the viewer ended with status " << status << ":\n"
                                                  << ReadAll(ALog);
            const TScreenshot shot = AUser.Grab(0, 0, WindowWidth, WindowHeight);
            if (shot.Width == WindowWidth && SkyLike(shot.At(500, 300)) && SkyLike(shot.At(200, 500))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        FAIL() << "no first frame in 60 s";
    }

    // A copy of the executable in a folder without the sample starts with the sky alone.
    static void TakeSkyAlone()
    {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("drive_sky_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "home");
        std::error_code ec;
        std::filesystem::copy_file(ViewerExecutable(), folder / "shapeloom", ec);
        if (ec) {
            SkyAloneLog = "the executable could not be copied: " + ec.message();
            return;
        }
        const std::filesystem::path log = folder / "viewer.log";
        xinput::TXInput user(Server->Display());
        {
            TViewerProcess viewer(Server->Display(), log, HomeIn(folder / "home"), (folder / "shapeloom").string());
            WaitForFirstFrame(viewer, user, log);
            // The sky stands still from its first frame on; two alike pictures confirm it.
            TScreenshot last = user.Grab(0, 0, WindowWidth, WindowHeight);
            for (int i = 0; i < 100; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                TScreenshot shot = user.Grab(0, 0, WindowWidth, WindowHeight);
                if (Difference(shot, last, 10).Count == 0 && SkyLike(shot.At(500, 300))) {
                    SkyAlone = std::move(shot);
                    break;
                }
                last = std::move(shot);
            }
        }
        SkyAloneLog = ReadAll(log);
        std::filesystem::remove_all(folder);
    }
};

} // namespace viewertest
