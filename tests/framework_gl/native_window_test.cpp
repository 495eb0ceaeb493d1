#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "framework/gl/native_context.h"
#include "framework/gl/native_window.h"
#include "tests/framework_gl/gl_harness.h"
#include "tests/framework_gl/triangle_check.h"

using fmx::gl::TContextBackend;
using fmx::gl::TNativeContext;
using fmx::gl::TNativeWindow;
using gltest::ColorNear;
using gltest::TRgba;

namespace {

// One Xvfb server for the suite. Every test leaves no window and no GLX context behind:
// the X connection must be closed before the server goes, or Xlib ends the process.
class XvfbWindow : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!gltest::TXvfbServer::Executable()) return;
        Server = std::make_unique<gltest::TXvfbServer>();
        if (!Server->Start(&StartError)) Server.reset();
    }

    static void TearDownTestSuite()
    {
        TNativeContext::DestroyShared();
        Server.reset();
    }

    void SetUp() override
    {
        if (!gltest::TXvfbServer::Executable()) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs xvfb)";
        ASSERT_TRUE(Server) << "Xvfb did not start: " << StartError;
    }

    void TearDown() override { TNativeContext::DestroyShared(); }

    // Screenshots until the pixel at (x, y) matches or two seconds have passed: the server draws
    // the swapped frame asynchronously.
    static gltest::TScreenshot ScreenshotWhen(int x, int y, TRgba expected)
    {
        gltest::TScreenshot shot;
        for (int attempt = 0; attempt < 40; ++attempt) {
            TNativeWindow::PollEvents();
            shot = Server->Screenshot();
            if (gltest::Near(shot.At(x, y), expected)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return shot;
    }

    static std::unique_ptr<gltest::TXvfbServer> Server;
    static std::string StartError;
};

std::unique_ptr<gltest::TXvfbServer> XvfbWindow::Server;
std::string XvfbWindow::StartError;

} // namespace

TEST_F(XvfbWindow, AGLFWWindowGetsTheSharedContextAndPresentsAClearedFrame)
{
    gltest::TScopedEnv display("DISPLAY", Server->Display().c_str());
    gltest::TScopedEnv headless(fmx::gl::HeadlessEnvVar, nullptr);
    TNativeContext::DestroyShared();
    {
        auto& shared = TNativeContext::Shared();
        EXPECT_EQ(shared.Backend(), TContextBackend::GLX);
        EXPECT_FALSE(shared.IsHeadless());
        EXPECT_TRUE(shared.IsCurrent());
        EXPECT_TRUE(shared.IsCompatibilityProfile());
        EXPECT_GE(shared.MajorVersion() * 10 + shared.MinorVersion(), 43) << shared.Version();
        EXPECT_NE(fmx::gl::GetProcAddress("glBlitFramebuffer"), nullptr);
        DrawAndCheckTriangle();
        {
            // Hand-over between the bindings on one thread: an EGL context made and used
            // beside the GLX one, which is current again afterwards.
            auto egl = TNativeContext::Create(TContextBackend::EGLSurfaceless);
            EXPECT_TRUE(shared.IsCurrent());
            egl->MakeCurrent();
            EXPECT_TRUE(egl->IsCurrent());
            EXPECT_FALSE(shared.IsCurrent());
            DrawAndCheckTriangle();
            shared.MakeCurrent();
            EXPECT_TRUE(shared.IsCurrent());
            EXPECT_FALSE(egl->IsCurrent());
        }
        DrawAndCheckTriangle();

        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glBindTexture(GL_TEXTURE_2D, 0);

        TNativeWindow window(200, 150, "cleared frame");
        EXPECT_TRUE(window.SharesContext());
        EXPECT_FALSE(window.IsVisible());
        EXPECT_TRUE(shared.IsCurrent()) << "making a window must leave the shared context current";
        EXPECT_EQ(window.Width(), 200);
        EXPECT_EQ(window.Height(), 150);
        EXPECT_FALSE(window.ShouldClose());
        window.SetShouldClose(true);
        EXPECT_TRUE(window.ShouldClose());
        window.SetShouldClose(false);

        window.Show();
        EXPECT_TRUE(window.IsVisible());
        window.MakeCurrent();
        EXPECT_FALSE(shared.IsCurrent());
        // The shared context's texture is visible in the window's context.
        EXPECT_TRUE(glIsTexture(texture));
        ASSERT_EQ(window.FramebufferWidth(), 200);
        ASSERT_EQ(window.FramebufferHeight(), 150);
        glViewport(0, 0, 200, 150);
        glClearColor(0.2f, 0.4f, 0.8f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_NO_GL_ERROR();
        window.SwapBuffers();
        glFinish();

        // Without a window manager the window sits at the screen's top-left corner.
        const TRgba blue{51, 102, 204, 255};
        const gltest::TScreenshot shot = ScreenshotWhen(100, 75, blue);
        ASSERT_EQ(shot.Width, 640);
        ASSERT_EQ(shot.Height, 480);
        EXPECT_TRUE(ColorNear(shot.At(1, 1), blue));
        EXPECT_TRUE(ColorNear(shot.At(100, 75), blue));
        EXPECT_TRUE(ColorNear(shot.At(198, 148), blue));
        EXPECT_FALSE(gltest::Near(shot.At(400, 300), blue)) << "the clear colour spilled outside the window";

        shared.MakeCurrent();
        glDeleteTextures(1, &texture);
        window.Hide();
        EXPECT_FALSE(window.IsVisible());
        window.SetSize(120, 90);
        TNativeWindow::PollEvents();
        EXPECT_EQ(window.Width(), 120);
        EXPECT_EQ(window.Height(), 90);
    }
    EXPECT_NO_GL_ERROR();
}

TEST_F(XvfbWindow, AHeadlessContextMadeBeforeTheDisplayAppearedPresentsItsImage)
{
    gltest::TScopedEnv headless(fmx::gl::HeadlessEnvVar, nullptr);
    std::vector<uint8_t> image;
    const int w = 96, h = 64;
    {
        gltest::TScopedEnv noDisplay("DISPLAY", nullptr);
        TNativeContext::DestroyShared();
        ASSERT_TRUE(TNativeContext::Shared().IsHeadless());
        // The upper half red and the lower half green, read back bottom-up and turned into
        // the top-down rows a bitmap has.
        gltest::TOffscreenTarget target(w, h);
        target.Bind();
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, h / 2, w, h / 2);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        const std::vector<TRgba> pixels = target.ReadPixels();
        image.resize(size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            std::memcpy(&image[size_t(y) * w * 4], &pixels[size_t(h - 1 - y) * w], size_t(w) * 4);
        EXPECT_NO_GL_ERROR();
    }

    gltest::TScopedEnv display("DISPLAY", Server->Display().c_str());
    auto& shared = TNativeContext::Shared();
    EXPECT_TRUE(shared.IsHeadless()) << "the shared context stays what it was made as";
    {
        TNativeWindow window(w, h, "present");
        EXPECT_FALSE(window.SharesContext());
        window.Show();
        window.Present(image.data(), w, h);
        EXPECT_TRUE(shared.IsCurrent()) << "Present hands back to the shared context";

        const TRgba red{255, 0, 0, 255}, green{0, 255, 0, 255};
        const gltest::TScreenshot shot = ScreenshotWhen(w / 2, 4, red);
        EXPECT_TRUE(ColorNear(shot.At(w / 2, 4), red));
        EXPECT_TRUE(ColorNear(shot.At(2, h / 2 - 2), red));
        EXPECT_TRUE(ColorNear(shot.At(w / 2, h - 4), green));
        EXPECT_TRUE(ColorNear(shot.At(w - 2, h / 2 + 2), green));

        // A smaller image is stretched over the whole window; a bad one is refused.
        const std::vector<uint8_t> white(4 * 4 * 4, 255);
        window.Present(white.data(), 4, 4);
        const gltest::TScreenshot stretched = ScreenshotWhen(w / 2, h - 4, TRgba{255, 255, 255, 255});
        EXPECT_TRUE(ColorNear(stretched.At(w - 2, h - 2), TRgba{255, 255, 255, 255}));
        EXPECT_THROW(window.Present(white.data(), 4, 4, 8), fmx::EArgumentException);
        EXPECT_THROW(window.Present(nullptr, 4, 4), fmx::EArgumentException);
    }
    // The headless context is still the one that draws.
    EXPECT_TRUE(shared.IsCurrent());
    DrawAndCheckTriangle();
}

TEST_F(XvfbWindow, TheHeadlessVariableKeepsTheSharedContextOffTheDisplay)
{
    gltest::TScopedEnv display("DISPLAY", Server->Display().c_str());
    gltest::TScopedEnv headless(fmx::gl::HeadlessEnvVar, "1");
    TNativeContext::DestroyShared();
    EXPECT_EQ(TNativeContext::Shared().Backend(), TContextBackend::EGLSurfaceless);
    // Windows still open on the display, with a context of their own.
    TNativeWindow window(32, 32, "forced headless");
    EXPECT_FALSE(window.SharesContext());
}

// EGL's default display is the X display: the pbuffer path.
TEST_F(XvfbWindow, MakesASeparatePbufferContextOnTheDefaultDisplay)
{
    gltest::TScopedEnv display("DISPLAY", Server->Display().c_str());
    CheckSeparateContext(TContextBackend::EGLPbuffer);
}
