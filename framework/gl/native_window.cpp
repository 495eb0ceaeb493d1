/*
 * Opens a GLFW window with its own GL context and shows CPU-side RGBA images in it. The
 * constructor makes the shared context first, then takes a hold on GLFW that the destructor gives
 * back. Each GL step here works on whichever context is current, so the code switches to the
 * window's context, does its work and then puts the shared one back. Present keeps one texture and
 * one frame buffer between calls and copies the image through them into the window's back buffer.
 */
#include "framework/gl/native_window.h"

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "framework/gl/glfw_platform.h"
#include "framework/gl/native_context.h"

namespace fmx::gl {

namespace {

GLFWwindow* Glfw(void* window) { return static_cast<GLFWwindow*>(window); }

// Asks HasShared first because Shared() would make a context where none exists, which a window
// being destroyed must not cause.
void RestoreShared()
{
    if (TNativeContext::HasShared()) TNativeContext::Shared().MakeCurrent();
}

} // namespace

TNativeWindow::TNativeWindow(int width, int height, const std::string& title)
{
    if (width <= 0 || height <= 0) RaiseFmt<EArgumentOutOfRangeException>("invalid window size %dx%d", {width, height});
    // The shared context comes first, so that with a display it is the GLX one we share with.
    TNativeContext::Shared();
    // Stands outside the try so that the catch block's ReleaseGlfw answers only an AcquireGlfw
    // that succeeded.
    detail::AcquireGlfw();
    try {
        GLFWwindow* share = detail::SharedContextWindow();
        FWindow = detail::CreateContextWindow(width, height, title.c_str(), share, "window");
        FShares = share != nullptr;
        // The frame pace is the viewport timer's, not the display's.
        detail::ReleaseEglCurrent();
        glfwMakeContextCurrent(Glfw(FWindow));
        // The swap interval belongs to the current context, so the window's context has to be
        // current before this call.
        glfwSwapInterval(0);
        RestoreShared();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the window and the hold on GLFW
        // are given back here.
        if (FWindow) glfwDestroyWindow(Glfw(FWindow));
        FWindow = nullptr;
        detail::ReleaseGlfw();
        throw;
    }
}

TNativeWindow::~TNativeWindow()
{
    if (!FWindow) return;
    // The frame buffer's name means something only in this window's context, and a sharing context
    // would keep the texture alive after the window is gone, so both are deleted while the window
    // still exists.
    if (FPresentTexture || FPresentFrameBuffer) {
        MakeCurrent();
        ReleasePresentObjects();
    }
    if (glfwGetCurrentContext() == Glfw(FWindow)) glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(Glfw(FWindow));
    FWindow = nullptr;
    detail::ReleaseGlfw();
    try {
        RestoreShared();
    } catch (const Exception&) {
        // Nothing current is a state the next MakeCurrent recovers from.
    }
}

// Needs the window's context current. Zeroing the names and the size makes a later Present start
// afresh.
void TNativeWindow::ReleasePresentObjects()
{
    if (FPresentFrameBuffer) glDeleteFramebuffers(1, &FPresentFrameBuffer);
    if (FPresentTexture) glDeleteTextures(1, &FPresentTexture);
    FPresentFrameBuffer = 0;
    FPresentTexture = 0;
    FPresentWidth = FPresentHeight = 0;
}

void TNativeWindow::SetSize(int width, int height)
{
    if (width <= 0 || height <= 0) RaiseFmt<EArgumentOutOfRangeException>("invalid window size %dx%d", {width, height});
    glfwSetWindowSize(Glfw(FWindow), width, height);
}

int TNativeWindow::Width() const
{
    int w = 0, h = 0;
    glfwGetWindowSize(Glfw(FWindow), &w, &h);
    return w;
}

int TNativeWindow::Height() const
{
    int w = 0, h = 0;
    glfwGetWindowSize(Glfw(FWindow), &w, &h);
    return h;
}

int TNativeWindow::FramebufferWidth() const
{
    int w = 0, h = 0;
    glfwGetFramebufferSize(Glfw(FWindow), &w, &h);
    return w;
}

int TNativeWindow::FramebufferHeight() const
{
    int w = 0, h = 0;
    glfwGetFramebufferSize(Glfw(FWindow), &w, &h);
    return h;
}

void TNativeWindow::Show() { glfwShowWindow(Glfw(FWindow)); }

void TNativeWindow::Hide() { glfwHideWindow(Glfw(FWindow)); }

bool TNativeWindow::IsVisible() const { return glfwGetWindowAttrib(Glfw(FWindow), GLFW_VISIBLE) == GLFW_TRUE; }

bool TNativeWindow::ShouldClose() const { return glfwWindowShouldClose(Glfw(FWindow)) == GLFW_TRUE; }

// Only sets the flag that ShouldClose reads; the window stays open until its owner destroys it.
void TNativeWindow::SetShouldClose(bool value)
{
    glfwSetWindowShouldClose(Glfw(FWindow), value ? GLFW_TRUE : GLFW_FALSE);
}

void TNativeWindow::MakeCurrent()
{
    detail::ReleaseEglCurrent();
    glfwMakeContextCurrent(Glfw(FWindow));
}

void TNativeWindow::SwapBuffers() { glfwSwapBuffers(Glfw(FWindow)); }

void TNativeWindow::Present(const uint8_t* rgba, int width, int height, int stride, bool swap)
{
    if (!rgba || width <= 0 || height <= 0)
        RaiseFmt<EArgumentException>("invalid image to present (%dx%d)", {width, height});
    if (stride == 0) stride = width * 4;
    // GL counts the row length in whole pixels, hence the multiple of 4. For 100 pixels the least
    // stride is 400; 416 is accepted and becomes a row length of 104.
    if (stride < width * 4 || stride % 4 != 0)
        RaiseFmt<EArgumentException>("invalid row stride %d for an image %d pixels wide", {stride, width});

    MakeCurrent();
    // Clears errors left by earlier GL work, so that the one read after the blit comes from this
    // call.
    while (glGetError() != GL_NO_ERROR) { }
    if (!FPresentTexture) {
        glGenTextures(1, &FPresentTexture);
        glGenFramebuffers(1, &FPresentFrameBuffer);
    }
    glBindTexture(GL_TEXTURE_2D, FPresentTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, stride / 4);
    // The stored size starts at 0 x 0 and width and height are positive here, so the first call
    // allocates the texture; later images of the same size only overwrite its pixels.
    if (width != FPresentWidth || height != FPresentHeight) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        FPresentWidth = width;
        FPresentHeight = height;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    }
    // Unpack state stays with the context, and a leftover row length would skew later uploads by
    // other code.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);

    glBindFramebuffer(GL_READ_FRAMEBUFFER, FPresentFrameBuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FPresentTexture, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    // A blit is clipped by the scissor box, so one left enabled would cut the image.
    glDisable(GL_SCISSOR_TEST);
    const int fbWidth = FramebufferWidth();
    const int fbHeight = FramebufferHeight();
    // Texture row 0 is the image's top row: the blit turns it upside down into GL's bottom-up
    // frame buffer.
    const GLenum filter = (fbWidth == width && fbHeight == height) ? GL_NEAREST : GL_LINEAR;
    // The destination's y runs from fbHeight down to 0: in a window 600 pixels high, source row 0
    // lands at the top edge, y = 600.
    glBlitFramebuffer(0, 0, width, height, 0, fbHeight, fbWidth, 0, GL_COLOR_BUFFER_BIT, filter);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    const GLenum error = glGetError();
    while (glGetError() != GL_NO_ERROR) { }
    if (swap) {
        SwapBuffers();
        RestoreShared();
    }
    // Raised last, so with swap the shared context is already current again when the caller sees
    // the exception.
    if (error != GL_NO_ERROR) RaiseFmt<EOpenGLContextError>("presenting the image failed (GL error 0x%.4x)", {error});
}

void TNativeWindow::PollEvents()
{
    // Static, so it can be called while GLFW is not running; then it does nothing.
    if (detail::GlfwActive()) glfwPollEvents();
}

} // namespace fmx::gl
