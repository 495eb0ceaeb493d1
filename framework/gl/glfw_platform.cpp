/*
 * Keeps GLFW initialised while it has users and wraps a hidden window as a GLX context.
 * AcquireGlfw must come before CreateContextWindow, and each successful one needs its ReleaseGlfw;
 * TGLXContext pairs them over its lifetime. The suspend, resume and release functions move the
 * thread between GLX and EGL, so that one binding is let go before the other is made current. A
 * failing GLFW call leaves its text in LastGlfwError through the callback, and the exception
 * thrown here picks it up.
 */
#include "framework/gl/glfw_platform.h"

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "framework/gl/native_context.h"

namespace fmx::gl::detail {

namespace {

int GlfwUsers = 0;
std::string LastGlfwError;

void OnGlfwError(int code, const char* description)
{
    LastGlfwError = description ? description : Format("GLFW error 0x%x", {code});
}

std::string TakeGlfwError()
{
    std::string message = LastGlfwError.empty() ? std::string("unknown GLFW error") : LastGlfwError;
    LastGlfwError.clear();
    return message;
}

class TGLXContext final : public TNativeContext
{
public:
    TGLXContext() : TNativeContext(TContextBackend::GLX)
    {
        // Outside the try block: if this throws, no use was counted, so Close must not give one
        // back.
        AcquireGlfw();
        try {
            FWindow = CreateContextWindow(1, 1, "shared context", nullptr, "GLX context");
            // The info is read in this context; whatever was current before is current after.
            GLFWwindow* previous = glfwGetCurrentContext();
            const TEglBinding egl = SuspendEglCurrent();
            auto restore = [&] {
                // GLX goes back before EGL: ResumeEglCurrent does nothing for an empty binding,
                // and for a real one it releases the GLFW context before it makes its own current.
                glfwMakeContextCurrent(previous);
                ResumeEglCurrent(egl);
            };
            MakeCurrent();
            try {
                ReadInfo();
            } catch (...) {
                restore();
                throw;
            }
            restore();
        } catch (...) {
            // A constructor that throws gets no destructor call, so the window and the GLFW use
            // are given back here.
            Close();
            throw;
        }
    }

    ~TGLXContext() override { Close(); }

    void MakeCurrent() override
    {
        ReleaseEglCurrent();
        glfwMakeContextCurrent(FWindow);
    }

    bool IsCurrent() const override { return FWindow && glfwGetCurrentContext() == FWindow; }

    TGLProc GetProcAddress(const char* name) const override
    {
        // GLFW wants a current context for the look-up; the addresses do not depend on it.
        if (glfwGetCurrentContext() != nullptr) return glfwGetProcAddress(name);
        const TEglBinding egl = SuspendEglCurrent();
        glfwMakeContextCurrent(FWindow);
        TGLProc proc = glfwGetProcAddress(name);
        glfwMakeContextCurrent(nullptr);
        ResumeEglCurrent(egl);
        return proc;
    }

    GLFWwindow* Window() const { return FWindow; }

private:
    void Close()
    {
        // The window goes before the GLFW use, as the last release terminates GLFW and destroys
        // its remaining windows. Both members are reset, so a second call does nothing.
        if (FWindow) {
            if (glfwGetCurrentContext() == FWindow) glfwMakeContextCurrent(nullptr);
            glfwDestroyWindow(FWindow);
            FWindow = nullptr;
        }
        if (FAcquired) {
            FAcquired = false;
            ReleaseGlfw();
        }
    }

    GLFWwindow* FWindow = nullptr;
    bool FAcquired = true;
};

} // namespace

void AcquireGlfw()
{
    if (GlfwUsers == 0) {
        glfwSetErrorCallback(OnGlfwError);
        LastGlfwError.clear();
        if (!glfwInit()) throw EOpenGLContextError("cannot open the display: " + TakeGlfwError());
    }
    // Counted only once glfwInit has succeeded, so a failed attempt leaves zero and the next one
    // tries again.
    ++GlfwUsers;
}

void ReleaseGlfw()
{
    if (GlfwUsers > 0 && --GlfwUsers == 0) glfwTerminate();
}

bool GlfwActive() { return GlfwUsers > 0; }

GLFWwindow* CreateContextWindow(int width, int height, const char* title, GLFWwindow* share, const char* what)
{
    // Window hints persist between calls, so they are reset first.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_NATIVE_CONTEXT_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_COMPAT_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_FALSE);
    glfwWindowHint(GLFW_RED_BITS, 8);
    glfwWindowHint(GLFW_GREEN_BITS, 8);
    glfwWindowHint(GLFW_BLUE_BITS, 8);
    glfwWindowHint(GLFW_DEPTH_BITS, 16);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
    LastGlfwError.clear();
    const TEglBinding egl = SuspendEglCurrent();
    GLFWwindow* window = glfwCreateWindow(width, height, title, nullptr, share);
    // Done before the check, so that the EGL context is put back on failure too.
    ResumeEglCurrent(egl);
    if (!window) throw EOpenGLContextError(std::string("cannot create the ") + what + ": " + TakeGlfwError());
    return window;
}

GLFWwindow* SharedContextWindow()
{
    // Tested first because Shared() would create a context.
    if (!TNativeContext::HasShared()) return nullptr;
    auto* glx = dynamic_cast<TGLXContext*>(&TNativeContext::Shared());
    return glx ? glx->Window() : nullptr;
}

std::unique_ptr<TNativeContext> CreateGlxContext() { return std::make_unique<TGLXContext>(); }

GLFWwindow* SuspendGlfwCurrent()
{
    // GLFW reports an error for a current-context query made before glfwInit.
    if (GlfwUsers == 0) return nullptr;
    GLFWwindow* window = glfwGetCurrentContext();
    if (window) glfwMakeContextCurrent(nullptr);
    return window;
}

void ResumeGlfwCurrent(GLFWwindow* window)
{
    if (!window || GlfwUsers == 0) return;
    ReleaseEglCurrent();
    glfwMakeContextCurrent(window);
}

void ReleaseGlfwCurrent()
{
    if (GlfwUsers > 0 && glfwGetCurrentContext() != nullptr) glfwMakeContextCurrent(nullptr);
}

} // namespace fmx::gl::detail
