/*
 * Checks that OpenGL contexts can be made, switched, dropped and drawn with while no X display is
 * usable. Each test overrides or unsets DISPLAY for its scope and works around the one shared
 * context of the process, which can outlive the test. DrawAndCheckTriangle is the common proof
 * that the current context really renders: it builds its own target, program and mesh, then reads
 * pixels back. As GL state stays with the shared context, drawing code puts back the depth test
 * and program it changed.
 */
#include <gtest/gtest.h>

#include "framework/gl/native_context.h"
#include "framework/gl/native_window.h"
#include "tests/framework_gl/gl_harness.h"
#include "tests/framework_gl/triangle_check.h"
#include "tests/support/test_support.h"

using fmx::gl::TContextBackend;
using fmx::gl::TNativeContext;
using gltest::ColorNear;
using gltest::TRgba;

namespace {

// a_Position gets location 0 from CompileProgram, which is the index TTriangleMesh feeds. With w
// at 1, the mesh's z goes through unchanged to normalised device depth.
const char* const TriangleVertex = R"(#version 430
in vec3 a_Position;
void main() { gl_Position = vec4(a_Position, 1.0); }
)";

const char* const TriangleFragment = R"(#version 430
uniform vec4 u_Color;
out vec4 o_Color;
void main() { o_Color = u_Color; }
)";

// A triangle over the lower-left half of clip space (its hypotenuse runs corner to corner),
// at depth `z`.
struct TTriangleMesh {
    GLuint VertexArray = 0, Buffer = 0;
    explicit TTriangleMesh(float z)
    {
        const float vertices[] = {-1, -1, z, 1, -1, z, -1, 1, z};
        glGenVertexArrays(1, &VertexArray);
        // Bound before the attribute calls, because the vertex array records them together with
        // the buffer bound at that moment. Draw therefore needs to bind nothing but the vertex
        // array.
        glBindVertexArray(VertexArray);
        glGenBuffers(1, &Buffer);
        glBindBuffer(GL_ARRAY_BUFFER, Buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    }
    void Draw() const
    {
        glBindVertexArray(VertexArray);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    // The context that made the objects must still be current here, as their names mean nothing in
    // an unrelated one.
    ~TTriangleMesh()
    {
        glBindVertexArray(0);
        glDeleteBuffers(1, &Buffer);
        glDeleteVertexArrays(1, &VertexArray);
    }
};

} // namespace

// Clears a 64x64 target to dark blue, draws the half triangle in orange and checks both sides
// of the diagonal; the context must be current.
void DrawAndCheckTriangle()
{
    gltest::TOffscreenTarget target(64, 64);
    // An ASSERT leaves only this helper, so the calling test carries on after a failure.
    ASSERT_TRUE(target.IsComplete()) << std::hex << target.Status();
    std::string log;
    const GLuint program = gltest::CompileProgram(TriangleVertex, TriangleFragment, &log);
    ASSERT_NE(program, 0u) << log;

    target.Bind();
    // The shared context may come from an earlier test, so the state this drawing relies on is set
    // explicitly.
    glDisable(GL_DEPTH_TEST);
    glClearColor(0.0f, 0.0f, 0.4f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(program);
    glUniform4f(glGetUniformLocation(program, "u_Color"), 1.0f, 0.5f, 0.0f, 1.0f);
    {
        TTriangleMesh mesh(0.0f);
        mesh.Draw();
    }
    glUseProgram(0);
    glDeleteProgram(program);

    const TRgba background{0, 0, 102, 255};
    // 0.5 * 255 is 127.5, which may be stored as 127 or 128; ColorNear's tolerance accepts either.
    // The background blue is exact: 0.4 * 255 = 102.
    const TRgba orange{255, 128, 0, 255};
    // A pixel centre lies inside the triangle when x + y < 63, so (60, 2) with sum 62 is just
    // covered and (40, 40) with sum 80 is not.
    EXPECT_TRUE(ColorNear(target.At(4, 4), orange));
    EXPECT_TRUE(ColorNear(target.At(20, 20), orange));
    EXPECT_TRUE(ColorNear(target.At(60, 2), orange));
    EXPECT_TRUE(ColorNear(target.At(59, 59), background));
    EXPECT_TRUE(ColorNear(target.At(40, 40), background));
    EXPECT_TRUE(ColorNear(target.At(2, 58), orange));
    // Coverage: the lower-left half, give or take the diagonal.
    int covered = 0;
    for (const TRgba& p : target.ReadPixels()) covered += ColorNear(p, orange) ? 1 : 0;
    // 2016 pixels lie below the diagonal and 64 have their centre exactly on it, 2080 together.
    // The tolerance of 64 allows for the rasteriser leaving out the whole diagonal.
    EXPECT_NEAR(covered, 64 * 65 / 2, 64);
    EXPECT_NO_GL_ERROR();
}

// Makes a second context beside the shared one, draws in it and returns to the shared one.
// Creation must leave the current context alone; only MakeCurrent switches.
void CheckSeparateContext(TContextBackend backend)
{
    auto& shared = gltest::HeadlessContext();
    auto context = TNativeContext::Create(backend);
    EXPECT_EQ(context->Backend(), backend);
    EXPECT_TRUE(context->IsHeadless());
    EXPECT_TRUE(shared.IsCurrent()) << "making a context must not change the current one";
    EXPECT_FALSE(context->IsCurrent());
    EXPECT_TRUE(context->IsCompatibilityProfile());
    // Folds the version into one number, so 4.3 becomes 43 and 4.6 becomes 46.
    EXPECT_GE(context->MajorVersion() * 10 + context->MinorVersion(), 43);

    context->MakeCurrent();
    EXPECT_TRUE(context->IsCurrent());
    EXPECT_FALSE(shared.IsCurrent());
    DrawAndCheckTriangle();
    context.reset();
    // The context just destroyed was the current one, so the shared context has to be made current
    // again before the GL error query below.
    shared.MakeCurrent();
    EXPECT_TRUE(shared.IsCurrent());
    EXPECT_NO_GL_ERROR();
}

TEST(NativeContext, HeadlessSharedContextIsCurrentGL43Compatibility)
{
    gltest::TScopedEnv noDisplay("DISPLAY", nullptr);
    auto& context = gltest::HeadlessContext();
    EXPECT_TRUE(context.IsHeadless());
    EXPECT_TRUE(context.IsCurrent());
    EXPECT_EQ(&context, &TNativeContext::Shared());
    EXPECT_TRUE(context.MajorVersion() > 4 || (context.MajorVersion() == 4 && context.MinorVersion() >= 3))
        << context.Version();
    EXPECT_TRUE(context.IsCompatibilityProfile());
    EXPECT_FALSE(context.Vendor().empty());
    EXPECT_FALSE(context.Renderer().empty());
    // Comparing with a direct glGetString call shows that the stored version text belongs to the
    // context that is current.
    EXPECT_EQ(context.Version(), reinterpret_cast<const char*>(glGetString(GL_VERSION)));

    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    EXPECT_TRUE(mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT);
    // Compatibility-only state answers without an error.
    GLint depth = -1;
    // A core profile rejects this query with an error and leaves depth at -1, so reading 0 shows
    // that the compatibility state is there.
    glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 0);
    EXPECT_NO_GL_ERROR();
}

TEST(NativeContext, DrawsATriangleIntoAFrameBufferWithDepth)
{
    gltest::TScopedEnv noDisplay("DISPLAY", nullptr);
    gltest::HeadlessContext();
    DrawAndCheckTriangle();

    // The depth attachment works: a triangle behind the first one leaves it unchanged.
    gltest::TOffscreenTarget target(64, 64);
    const GLuint program = gltest::CompileProgram(TriangleVertex, TriangleFragment);
    ASSERT_NE(program, 0u);
    target.Bind();
    glClearColor(0, 0, 0, 1);
    // Depth is cleared to the far end, so with GL_LESS the first triangle passes everywhere it
    // covers.
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glUseProgram(program);
    const GLint color = glGetUniformLocation(program, "u_Color");
    // With the default depth range, z of -0.5 and 0.5 become depths 0.25 and 0.75. The red
    // triangle is drawn second and still fails GL_LESS against the green one.
    TTriangleMesh front(-0.5f), back(0.5f);
    glUniform4f(color, 0, 1, 0, 1);
    front.Draw();
    glUniform4f(color, 1, 0, 0, 1);
    back.Draw();
    glDisable(GL_DEPTH_TEST);
    glUseProgram(0);
    glDeleteProgram(program);
    EXPECT_TRUE(ColorNear(target.At(10, 10), TRgba{0, 255, 0, 255}));
    // Outside both triangles (60 + 60 is well past the diagonal), so the clear colour must remain.
    EXPECT_TRUE(ColorNear(target.At(60, 60), TRgba{0, 0, 0, 255}));
    EXPECT_NO_GL_ERROR();
}

TEST(NativeContext, EntryPointsAndExtensionsByName)
{
    gltest::TScopedEnv noDisplay("DISPLAY", nullptr);
    gltest::HeadlessContext();
    using TGetString = const GLubyte* (*)(GLenum);
    auto getString = reinterpret_cast<TGetString>(fmx::gl::GetProcAddress("glGetString"));
    ASSERT_NE(getString, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(getString(GL_VERSION)), TNativeContext::Shared().Version().c_str());
    // Compute shaders entered core OpenGL in 4.3, the lowest version these tests accept.
    EXPECT_NE(fmx::gl::GetProcAddress("glDispatchCompute"), nullptr);

    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    ASSERT_GT(count, 0);
    const std::string first = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, 0));
    // Checking the first and last entries catches a lookup that stops one short at either end of
    // the list.
    const std::string last = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, count - 1));
    EXPECT_TRUE(fmx::gl::HasExtension(first));
    EXPECT_TRUE(fmx::gl::HasExtension(last));
    // Whole names only.
    EXPECT_FALSE(fmx::gl::HasExtension(first.substr(0, first.size() - 1)));
    EXPECT_FALSE(fmx::gl::HasExtension(first + "_x"));
    EXPECT_FALSE(fmx::gl::HasExtension(""));
    EXPECT_FALSE(fmx::gl::HasExtension("GL_NO_SUCH_extension"));
    EXPECT_NO_GL_ERROR();
}

// The surfaceless path on its own, apart from the shared context, which stays current around
// it. (The pbuffer path needs EGL's default display, an X one: see the Xvfb tests.)
TEST(NativeContext, MakesASeparateSurfacelessContextThatDraws)
{
    gltest::TScopedEnv noDisplay("DISPLAY", nullptr);
    CheckSeparateContext(TContextBackend::EGLSurfaceless);
}

TEST(NativeContext, ChoosesTheBackendWhenItIsFirstMade)
{
    struct TCase {
        const char* Display;
        const char* Headless;
    };
    // A display that cannot be opened falls back to EGL; the variable forces EGL even with one.
    const TCase cases[] = {
        {nullptr, nullptr},
        {"", nullptr},
        {":4711", nullptr},
        {":4711", "1"},
        {nullptr, "0"},
    };
    gltest::PinGLDrivers(); // the cases make and drop the only context in turn
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("DISPLAY=") + (c.Display ? c.Display : "(unset)") +
            " headless=" + (c.Headless ? c.Headless : "(unset)"));
        // Both variables must be in place before Shared() makes the context, since that is when
        // the backend gets chosen.
        gltest::TScopedEnv display("DISPLAY", c.Display);
        gltest::TScopedEnv headless(fmx::gl::HeadlessEnvVar, c.Headless);
        // Without this, Shared() would hand back the previous case's context and the new
        // environment would have no effect.
        TNativeContext::DestroyShared();
        EXPECT_FALSE(TNativeContext::HasShared());
        auto& context = TNativeContext::Shared();
        EXPECT_TRUE(TNativeContext::HasShared());
        EXPECT_TRUE(context.IsHeadless());
        EXPECT_EQ(context.Backend(), TContextBackend::EGLSurfaceless);
        EXPECT_TRUE(context.IsCurrent());
        DrawAndCheckTriangle();
    }
    // Drops the last case's context, so the next user makes one under its own environment.
    TNativeContext::DestroyShared();
}

TEST(NativeContext, CreatingAGLXContextWithoutADisplayFails)
{
    gltest::TScopedEnv noDisplay("DISPLAY", nullptr);
    // Made first, so that there is a current context which the two failures below could disturb.
    auto& shared = gltest::HeadlessContext();
    // Holds the text of the exception, not a context; likewise window below.
    const std::string context =
        test_support::MessageOf<fmx::gl::EOpenGLContextError>([] { TNativeContext::Create(TContextBackend::GLX); });
    EXPECT_NE(context.find("cannot open the display"), std::string::npos) << context;
    const std::string window =
        test_support::MessageOf<fmx::gl::EOpenGLContextError>([] { fmx::gl::TNativeWindow w(64, 64, "no display"); });
    EXPECT_NE(window.find("cannot open the display"), std::string::npos) << window;
    // The failures leave the shared context current and usable.
    EXPECT_TRUE(shared.IsCurrent());
    DrawAndCheckTriangle();
}
