#pragma once
// A top-level GLFW window on the X display, the native side of a form.

#include <cstdint>
#include <string>

namespace fmx::gl {

// A window with its own GL context. When the shared context is a GLX one the window's context
// shares its objects (textures, buffers, programs; not frame buffers or vertex arrays, which
// are never shared); when the shared context is headless, because it was made before a display
// appeared, the window's context stands alone and images reach it through Present.
// Main thread only. Raises EOpenGLContextError when there is no display or no context.
class TNativeWindow
{
public:
    // Made hidden; Show() puts it on screen. Width and height are the client size.
    TNativeWindow(int width, int height, const std::string& title);
    ~TNativeWindow();
    TNativeWindow(const TNativeWindow&) = delete;
    TNativeWindow& operator=(const TNativeWindow&) = delete;

    void SetSize(int width, int height);
    int Width() const;
    int Height() const;
    // The default frame buffer's size in pixels (equal to the client size on X).
    int FramebufferWidth() const;
    int FramebufferHeight() const;

    void Show();
    void Hide();
    bool IsVisible() const;

    bool ShouldClose() const;
    void SetShouldClose(bool value);

    // Whether objects of the shared context are visible in this window's context.
    bool SharesContext() const { return FShares; }

    // Makes the window's context current for drawing into its default frame buffer; switch
    // back with TNativeContext::Shared().MakeCurrent().
    void MakeCurrent();
    void SwapBuffers();

    // Shows an image of width x height RGBA pixels, rows top to bottom, `stride` bytes apart
    // (0: width * 4), stretched over the default frame buffer, and swaps. The shared context is
    // current again afterwards when it exists. Without `swap` the window's context stays current
    // with the image in its back buffer, for an overlay to draw over before SwapBuffers.
    void Present(const uint8_t* rgba, int width, int height, int stride = 0, bool swap = true);

    // The GLFWwindow, for the user-interface back ends.
    void* NativeHandle() const { return FWindow; }

    static void PollEvents();

private:
    void ReleasePresentObjects();

    void* FWindow = nullptr;
    bool FShares = false;
    uint32_t FPresentTexture = 0;
    uint32_t FPresentFrameBuffer = 0;
    int FPresentWidth = 0, FPresentHeight = 0;
};

} // namespace fmx::gl
