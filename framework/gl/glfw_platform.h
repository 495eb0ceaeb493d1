#pragma once
// Internal to framework/gl: the GLFW side (GLX contexts and windows) and the hand-over between
// the EGL and GLX bindings on one thread.

#include <memory>
#include <string>

struct GLFWwindow;

namespace fmx::gl {
class TNativeContext;
}

namespace fmx::gl::detail {

// GLFW is initialised while anything uses it and terminated with its last user, so that a
// later user connects to the display named by DISPLAY at that time.
// AcquireGlfw raises EOpenGLContextError with GLFW's own message when there is no display.
void AcquireGlfw();
void ReleaseGlfw();
bool GlfwActive();

// A window whose context has the house settings (4.3 compatibility, 24 colour and 16 depth
// bits, double-buffered), hidden. Raises EOpenGLContextError with `what` and GLFW's message.
GLFWwindow* CreateContextWindow(int width, int height, const char* title, GLFWwindow* share, const char* what);

// The window that carries the shared context when that is a GLX one, else nullptr.
GLFWwindow* SharedContextWindow();

std::unique_ptr<TNativeContext> CreateGlxContext();

// Release whatever context of that binding is current on this thread.
void ReleaseGlfwCurrent();
void ReleaseEglCurrent();

// The EGL binding current on this thread, to be put back after GLX work that must not find it
// current (GLFW makes a new window's context current for a moment while it creates it).
struct TEglBinding {
    void* Display = nullptr;
    void* Draw = nullptr;
    void* Read = nullptr;
    void* Context = nullptr;
};
TEglBinding SuspendEglCurrent();
void ResumeEglCurrent(const TEglBinding& binding);

// The same for the GLX side: the GLFW window whose context is current, released.
GLFWwindow* SuspendGlfwCurrent();
void ResumeGlfwCurrent(GLFWwindow* window);

} // namespace fmx::gl::detail
