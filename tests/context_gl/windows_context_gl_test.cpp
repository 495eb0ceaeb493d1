// The shared context and the registered context class: registration, the headless shared
// context, shader compilation, pixel-store state, destruction for good, and a GLFW window
// under Xvfb showing a frame the context rendered.

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

#include "framework/core/log.h"
#include "framework/gl/native_window.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/support/test_support.h"

namespace vantrel::gltesting {
namespace {

// Checks the process-wide shared GL context, the context classes registered on top of it, and the
// compile and pixel-store helpers that work in it. The fixture tests run in the headless context
// that EnsureOpenGL makes once, so they have to undo any shared state they change. Destroying that
// context is permanent, so that test does it in a child process. The last test avoids the fixture,
// because it needs a GLX context made under its own X server before any other exists.
class WindowsContextGL : public GLTest
{ };

TEST_F(WindowsContextGL, RegistersAsTheDefaultClassEachTime)
{
    // Has to exist before the first registration, since it is the source of the lines counted
    // below.
    fmx::TLogCapture log;
    RegisterOpenGLWindowsContext();
    RegisterOpenGLWindowsContext();
    EXPECT_EQ(fmx::TContextManager::DefaultContextClass(), &ContextOpenGLWindowsClass());
    int registering = 0, registered = 0;
    for (const std::string& line : log.Lines()) {
        // A comparison adds 1 when the whole line matches. Two calls must give two of both
        // messages, so a second registration may not return early.
        registering += line == "Registering Vantrel3D TContextOpenGLWindows context ...";
        registered += line == "Vantrel3D TContextOpenGLWindows context registered";
    }
    EXPECT_EQ(registering, 2);
    EXPECT_EQ(registered, 2);
}

TEST_F(WindowsContextGL, SharedContextIsOneHeadlessCompatibilityContext)
{
    const fmx::gl::TNativeContext& native = fmx::gl::TNativeContext::Shared();
    EXPECT_TRUE(native.IsHeadless());
    EXPECT_TRUE(native.IsCompatibilityProfile());
    // Major and minor version are joined into one number, so 4.3 becomes 43 and 4.6 becomes 46.
    EXPECT_GE(native.MajorVersion() * 10 + native.MinorVersion(), 43) << native.Version();
    EXPECT_TRUE(ContextOpenGLWindowsClass().Valid());
    EXPECT_TRUE(TVantrelContext::IsContextAvailable());
    GLint drawBuffers = 0;
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
    // The engine's limit has to equal what the driver reports, because loops over the draw buffers
    // run up to it.
    EXPECT_EQ(MaxDrawBuffersLimit, drawBuffers);
    EXPECT_GE(TCustomContextWindowsClass::LockedListCount(), 1);
    // Every context made afterwards issues its work in the same shared context.
    auto texture = TVantrelTexture::Create();
    texture->SetSize(8, 8);
    auto a = fmx::TContextManager::CreateFromTexture(texture.get(), fmx::TMultisample::None, false);
    auto* windows = dynamic_cast<TContextOpenGLWindows*>(a.get());
    ASSERT_NE(windows, nullptr);
    EXPECT_EQ(windows->GetNativeContext(), 0u) << "only the shared-context object holds the native context";
    EXPECT_FALSE(windows->GetSupportMS());
    // The base class has no Valid of its own and raises, in contrast to the OpenGL class checked
    // above.
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { CustomContextWindowsClass().Valid(); }),
        "Missing method: TCustomContextWindows.Valid()");
}

TEST_F(WindowsContextGL, WindowContextKeepsItsWindowAndMakesNoFrameBuffers)
{
    int window = 0; // any address stands for the window here
    // Four samples are requested on purpose: the context must still report no multisample support
    // and hold no frame buffer of its own.
    auto made = fmx::TContextManager::CreateFromWindow(&window, 100, 50, fmx::TMultisample::FourSamples, true);
    auto* c = dynamic_cast<TContextOpenGLWindows*>(made.get());
    ASSERT_NE(c, nullptr);
    // The window is kept for the class as a whole, not in this one context.
    EXPECT_EQ(TCustomContextWindowsClass::GetWindowHandle(), &window);
    EXPECT_EQ(c->GetWidth(), 100);
    EXPECT_FALSE(c->GetSupportMS());
    EXPECT_EQ(c->GetDefaultFrameBuf(), nullptr);
    EXPECT_EQ(c->GetPointOrigin(), GL_UPPER_LEFT);
    // The stored address is that of a local variable, so it is cleared before the variable goes
    // out of scope.
    TCustomContextWindowsClass::SetWindowHandle(nullptr);
}

TEST_F(WindowsContextGL, CompileShaderKeepsVersionLinesFirst)
{
    auto texture = TVantrelTexture::Create();
    texture->SetSize(8, 8);
    auto made = fmx::TContextManager::CreateFromTexture(texture.get(), fmx::TMultisample::None, false);
    auto* c = dynamic_cast<TCustomContextWindows*>(made.get());
    ASSERT_NE(c, nullptr);
    // The ES precision line never goes in front of a "#version" line.
    const std::string modern =
        c->CompileShader(GL_FRAGMENT_SHADER, Bytes("#version 430\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n"));
    // The handle comes back as decimal text. The check has to precede stoul, which throws on an
    // empty string.
    ASSERT_FALSE(modern.empty());
    const GLuint a = static_cast<GLuint>(std::stoul(modern));
    GLint status = 0;
    glGetShaderiv(a, GL_COMPILE_STATUS, &status);
    EXPECT_EQ(status, GL_TRUE);
    // A legacy source (GLSL 1.10, which knows no precision statement) compiles as it is.
    const std::string legacy = c->CompileShader(GL_FRAGMENT_SHADER, Bytes("void main() { gl_FragColor = vec4(1.0); }"));
    const GLuint b = static_cast<GLuint>(std::stoul(legacy));
    glGetShaderiv(b, GL_COMPILE_STATUS, &status);
    EXPECT_EQ(status, GL_TRUE);
    // The test holds these handles only as numbers, so it deletes the shader objects itself.
    glDeleteShader(a);
    glDeleteShader(b);
    const std::string raised = test_support::MessageOf<fmx::EContext3DException>(
        [&] { c->CompileShader(GL_VERTEX_SHADER, Bytes("#version 430\nvoid main() { gl_Position = nothing; }\n")); });
    EXPECT_THAT(raised, ::testing::HasSubstr("Cannot create vertex shader: TContextOpenGLWindows"));
    EXPECT_THAT(raised, ::testing::HasSubstr("nothing"));
    // The failed shader object is the GL's only leftover; drop whatever GL error it caused.
    gltest::DrainGLErrors();
}

TEST_F(WindowsContextGL, PixelStateFollowsThePitchAndIsUndone)
{
    // Starts from -1, so a query that fails is not mistaken for a real 0.
    auto integer = [](GLenum name) {
        GLint v = -1;
        glGetIntegerv(name, &v);
        return v;
    };
    const GLint depthBefore = integer(GL_CLIENT_ATTRIB_STACK_DEPTH);
    // The row length is the pitch in pixels: 32 bytes at 4 bytes per pixel make 8, although the
    // image is only 4 wide. The call pushes one level on the client attribute stack, so it must be
    // paired with UnsetPixelState.
    TVantrelContext::SetPixelState(4, 2, 0, 4, 32);
    EXPECT_EQ(integer(GL_UNPACK_ROW_LENGTH), 8);
    EXPECT_EQ(integer(GL_UNPACK_ALIGNMENT), 4);
    EXPECT_EQ(integer(GL_CLIENT_ATTRIB_STACK_DEPTH), depthBefore + 1);
    TVantrelContext::UnsetPixelState();
    EXPECT_EQ(integer(GL_CLIENT_ATTRIB_STACK_DEPTH), depthBefore);
    EXPECT_EQ(integer(GL_UNPACK_ROW_LENGTH), 0);
    // Tightly packed rows and 3D uploads: alignment 1, no row length.
    TVantrelContext::SetPixelState(4, 2, 0, 4, 16);
    EXPECT_EQ(integer(GL_UNPACK_ALIGNMENT), 1);
    EXPECT_EQ(integer(GL_UNPACK_ROW_LENGTH), 0);
    TVantrelContext::UnsetPixelState();
}

TEST_F(WindowsContextGL, DestroyedSharedContextIsNeverMadeAgain)
{
    // In this style the child starts the test program afresh and does not continue from a fork of
    // a process that may have driver threads. It runs SetUp again and so has a shared context of
    // its own to destroy.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ContextOpenGLWindowsClass().DestroySharedContext();
            const bool gone = !ContextOpenGLWindowsClass().Valid() && !TVantrelContext::IsContextAvailable() &&
                TCustomContextWindowsClass::IsClosed() && !fmx::gl::TNativeContext::HasShared();
            bool refused = false;
            auto texture = TVantrelTexture::Create();
            texture->SetSize(8, 8);
            try {
                // The result is dropped because the call should throw; if it returns, refused
                // stays false and the child exits with 1.
                fmx::TContextManager::CreateFromTexture(texture.get(), fmx::TMultisample::None, false);
            } catch (const fmx::Exception& e) {
                // An exception with another text does not count as the refusal, so an unrelated
                // failure cannot pass.
                refused = e.Message().find("invalid context") != std::string::npos;
            }
            std::exit(gone && refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Under Xvfb the shared context is the GLX one of framework/gl; a window shows the frame a
// texture context rendered. Needs a process of its own (CTest runs every test alone).
TEST(WindowsContextXvfb, AWindowShowsAFrameRenderedInTheSharedContext)
{
    if (!gltest::TXvfbServer::Executable()) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs xvfb)";
    // An existing context cannot be exchanged for one on the new display, so the test steps aside
    // instead of failing.
    if (fmx::gl::TNativeContext::HasShared())
        GTEST_SKIP() << "the shared context of this process already exists; run this test alone";
    gltest::TXvfbServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    // Both variables are set before the shared context is made, because its backend is settled at
    // that point; GLX is checked further down.
    gltest::TScopedEnv display("DISPLAY", server.Display().c_str());
    gltest::TScopedEnv headless(fmx::gl::HeadlessEnvVar, nullptr);
    InitializeOpenGLContextUnits();
    {
        // The inner block ends the window's life before FinalizeOpenGLContextUnits takes the
        // shared context down.
        fmx::gl::TNativeWindow window(64, 64, "shared context frame");
        TCustomContextWindowsClass::SetWindowHandle(&window);
        auto texture = TVantrelTexture::Create();
        texture->SetSize(64, 64);
        auto made = fmx::TContextManager::CreateFromTexture(texture.get(), fmx::TMultisample::None, true);
        auto* context = dynamic_cast<TVantrelContextOpenGLES*>(made.get());
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(fmx::gl::TNativeContext::Shared().Backend(), fmx::gl::TContextBackend::GLX);
        EXPECT_TRUE(window.SharesContext());

        ASSERT_TRUE(context->BeginScene());
        context->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, 0xFF3366CC, 1.0f, 0);
        context->EndScene();
        std::vector<uint32_t> bgra(64 * 64, 0);
        context->CopyToBits(bgra.data(), 64 * 4, fmx::TRectF(0, 0, 64, 64));
        std::vector<uint8_t> rgba(64 * 64 * 4);
        for (size_t i = 0; i < bgra.size(); ++i) {
            // Reorders 0xAARRGGBB into the bytes R, G, B, A: 0xFF3366CC becomes 33, 66, CC, FF,
            // the colour expected on the screen.
            rgba[i * 4 + 0] = static_cast<uint8_t>(bgra[i] >> 16);
            rgba[i * 4 + 1] = static_cast<uint8_t>(bgra[i] >> 8);
            rgba[i * 4 + 2] = static_cast<uint8_t>(bgra[i]);
            rgba[i * 4 + 3] = static_cast<uint8_t>(bgra[i] >> 24);
        }
        window.Show();
        const gltest::TRgba expected{0x33, 0x66, 0xCC, 0xFF};
        gltest::TScreenshot shot;
        // Showing a window takes an unknown time, so the frame is presented again on each try,
        // with pauses that add up to about two seconds at most.
        for (int attempt = 0; attempt < 40; ++attempt) {
            window.Present(rgba.data(), 64, 64);
            fmx::gl::TNativeWindow::PollEvents();
            shot = server.Screenshot();
            // The width is checked before the pixel is read, so a screenshot that is still empty
            // just leads to another try.
            if (shot.Width > 32 && gltest::Near(shot.At(32, 32), expected)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Guards the reads below, which go as far as column 61.
        ASSERT_GT(shot.Width, 60);
        EXPECT_TRUE(gltest::ColorNear(shot.At(32, 32), expected));
        // Points near two opposite corners show that the frame fills the window and not just its
        // middle.
        EXPECT_TRUE(gltest::ColorNear(shot.At(2, 2), expected));
        EXPECT_TRUE(gltest::ColorNear(shot.At(61, 61), expected));
        // The context goes before the texture it draws into, and both go while the shared context
        // still exists.
        made.reset();
        texture.reset();
    }
    FinalizeOpenGLContextUnits();
    EXPECT_FALSE(fmx::gl::TNativeContext::HasShared());
}

} // namespace
} // namespace vantrel::gltesting
