#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "framework/gl/native_context.h"
#include "framework/gl/native_window.h"
#include "framework/ui/forms.h"
#include "framework/ui/std_controls.h"
#include "tests/framework_gl/gl_harness.h"

using namespace fmx;
using gltest::TRgba;

namespace {

// A form on a real window under an Xvfb server of the suite's own.
class FormWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!gltest::TXvfbServer::Executable())
            return;
        Server = std::make_unique<gltest::TXvfbServer>();
        if (!Server->Start(&StartError))
            Server.reset();
    }

    static void TearDownTestSuite()
    {
        gl::TNativeContext::DestroyShared();
        Server.reset();
    }

    void SetUp() override
    {
        if (!gltest::TXvfbServer::Executable())
            GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs xvfb)";
        ASSERT_TRUE(Server) << "Xvfb did not start: " << StartError;
        FDisplay = std::make_unique<gltest::TScopedEnv>("DISPLAY", Server->Display().c_str());
        FHeadless = std::make_unique<gltest::TScopedEnv>(gl::HeadlessEnvVar, nullptr);
        gl::TNativeContext::DestroyShared();
    }

    void TearDown() override
    {
        // No window may outlive the test: the display goes with the suite.
        gl::TNativeContext::DestroyShared();
        FHeadless.reset();
        FDisplay.reset();
    }

    // Runs the loop and takes screenshots until the pixel matches or two seconds have passed.
    static gltest::TScreenshot ScreenshotWhen(int x, int y, TRgba expected)
    {
        gltest::TScreenshot shot;
        for (int attempt = 0; attempt < 40; ++attempt) {
            Application().ProcessMessages();
            shot = Server->Screenshot();
            if (gltest::Near(shot.At(x, y), expected))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return shot;
    }

    static std::unique_ptr<gltest::TXvfbServer> Server;
    static std::string StartError;
    std::unique_ptr<gltest::TScopedEnv> FDisplay, FHeadless;
};

std::unique_ptr<gltest::TXvfbServer> FormWindow::Server;
std::string FormWindow::StartError;

} // namespace

TEST_F(FormWindow, AFormShowsItsImageWithTheControlsDrawnOverIt)
{
    ASSERT_TRUE(TApplication::HasDisplay());
    {
        TForm form;
        form.SetCaption("Form1");
        form.SetClientSize(320, 200);
        form.Fill = TAlphaColors::Blue;
        auto* panel = new TPanel(&form);
        panel->SetParent(&form);
        panel->Color = TAlphaColors::Red;
        panel->SetBounds(200, 100, 100, 80);
        auto* button = new TButton(&form);
        button->SetParent(&form);
        button->SetText("Open ...");
        button->SetHeight(32);
        button->SetAlign(TAlignLayout::MostTop);
        form.Show();
        ASSERT_NE(form.NativeWindow(), nullptr);
        EXPECT_TRUE(form.HasOverlay());

        const TRgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
        const gltest::TScreenshot shot = ScreenshotWhen(250, 140, red);
        EXPECT_TRUE(gltest::ColorNear(shot.At(250, 140), red)) << "the panel, painted on the canvas";
        EXPECT_TRUE(gltest::ColorNear(shot.At(100, 150), blue)) << "the form's fill";
        EXPECT_FALSE(gltest::Near(shot.At(4, 16), blue, 10)) << "the button, drawn by the overlay";
        EXPECT_EQ(form.BackBuffer().GetPixel(4, 16), TAlphaColors::Blue)
            << "with the overlay the canvas leaves the button to it";

        // The window's close button closes the form; a resize reaches the layout.
        form.NativeWindow()->SetSize(400, 240);
        for (int i = 0; i < 50 && form.GetClientWidth() != 400; ++i)
            Application().HandleMessage(10);
        EXPECT_EQ(form.GetClientWidth(), 400);
        EXPECT_EQ(button->GetWidth(), 400.0f);
        form.NativeWindow()->SetShouldClose(true);
        Application().ProcessMessages();
        EXPECT_FALSE(form.GetVisible());
    }
    EXPECT_TRUE(gl::TNativeContext::HasShared());
}

// The viewer has two windows (the main one and the selection window): each has its own overlay,
// and freeing one leaves the other working.
TEST_F(FormWindow, TwoFormsWithWindowsPaintApart)
{
    auto first = std::make_unique<TForm>();
    first->SetClientSize(200, 100);
    first->Fill = TAlphaColors::Red;
    auto* open = new TButton(first.get());
    open->SetParent(first.get());
    open->SetBounds(10, 10, 80, 30);
    first->Show();
    {
        TForm second;
        second.SetClientSize(120, 60);
        second.Fill = TAlphaColors::Lime;
        auto* select = new TButton(&second);
        select->SetParent(&second);
        select->SetBounds(10, 10, 60, 30);
        second.Show();
        ASSERT_TRUE(first->HasOverlay());
        ASSERT_TRUE(second.HasOverlay());
        // Without a window manager both sit at the top-left corner, the newer one on top.
        const gltest::TScreenshot shot = ScreenshotWhen(100, 50, TRgba{0, 255, 0, 255});
        EXPECT_TRUE(gltest::ColorNear(shot.At(100, 50), TRgba{0, 255, 0, 255}));
        EXPECT_TRUE(gltest::ColorNear(shot.At(150, 80), TRgba{255, 0, 0, 255}));
    }
    first->Invalidate();
    const gltest::TScreenshot shot = ScreenshotWhen(100, 50, TRgba{255, 0, 0, 255});
    EXPECT_TRUE(gltest::ColorNear(shot.At(100, 50), TRgba{255, 0, 0, 255}));
    EXPECT_FALSE(gltest::Near(shot.At(20, 20), TRgba{255, 0, 0, 255}, 10)) << "the first form's button";
    first.reset();
}
