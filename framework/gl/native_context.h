#pragma once
// The native OpenGL context of the process: one current OpenGL 4.3+ compatibility-profile
// context in which all GL work runs, made through EGL when there is no display (tests, CI)
// and through a hidden GLFW window's GLX context when there is one. GL entry points come
// from libepoxy, which dispatches to whichever of the two is current.

#include <memory>
#include <string>
#include <string_view>

#include "framework/core/sysutils.h"

namespace fmx::gl {

class EOpenGLContextError : public Exception
{
public:
    using Exception::Exception;
};

enum class TContextBackend {
    EGLSurfaceless, // EGL_PLATFORM_SURFACELESS_MESA, no surface at all
    EGLPbuffer,     // EGL's default display with a 1x1 pbuffer
    GLX,            // a hidden GLFW window on the X display
};

const char* BackendName(TContextBackend backend);

using TGLProc = void (*)();

// Environment variable that forces the headless (EGL) shared context even when DISPLAY is set.
inline constexpr const char* HeadlessEnvVar = "SHAPELOOM_GL_HEADLESS";

// Every context asks for OpenGL 4.3 with the compatibility profile and no flags, 8 bits per
// colour channel, a 16-bit depth buffer, no stencil and, where there is a window, double
// buffering. A context that comes back older or without the compatibility profile is refused.
class TNativeContext
{
public:
    // The shared context, made on first use on the main thread and made current then. The
    // backend is chosen at that moment: headless when DISPLAY is empty or HeadlessEnvVar is set
    // to anything but "" or "0"; with a display GLX, falling back to EGL when GLX fails. EGL
    // tries the surfaceless platform first, then the default display with a pbuffer.
    // Raises EOpenGLContextError when no backend gives a usable context.
    static TNativeContext& Shared();
    static bool HasShared();
    // Frees the shared context (releasing the display connection when nothing else uses it).
    // A later Shared() makes a new one, chosen anew; the engine decides whether to allow that.
    static void DestroyShared();

    // A context of the given backend, apart from the shared one; not made current.
    static std::unique_ptr<TNativeContext> Create(TContextBackend backend);

    virtual ~TNativeContext();
    TNativeContext(const TNativeContext&) = delete;
    TNativeContext& operator=(const TNativeContext&) = delete;

    TContextBackend Backend() const { return FBackend; }
    bool IsHeadless() const { return FBackend != TContextBackend::GLX; }

    // Makes this context current on the calling thread, first releasing a context of the other
    // binding (EGL or GLX) that is current there: the GL dispatch refuses to switch otherwise.
    virtual void MakeCurrent() = 0;
    virtual bool IsCurrent() const = 0;
    // Entry point by name; nullptr when the implementation has none.
    virtual TGLProc GetProcAddress(const char* name) const = 0;

    // Read once, when the context was made.
    const std::string& Vendor() const { return FVendor; }
    const std::string& Renderer() const { return FRenderer; }
    const std::string& Version() const { return FVersion; }
    int MajorVersion() const { return FMajor; }
    int MinorVersion() const { return FMinor; }
    bool IsCompatibilityProfile() const { return FCompatibility; }

protected:
    explicit TNativeContext(TContextBackend backend) : FBackend(backend) { }
    // Reads the strings and version of the current context and refuses one below 4.3 or
    // without the compatibility profile.
    void ReadInfo();

private:
    TContextBackend FBackend;
    std::string FVendor, FRenderer, FVersion;
    int FMajor = 0, FMinor = 0;
    bool FCompatibility = false;
};

// Entry point by name through the shared context (made when it does not exist yet).
TGLProc GetProcAddress(const char* name);

// Whether the current context lists the extension (exact name, e.g. "GL_NVX_gpu_memory_info").
bool HasExtension(std::string_view name);

} // namespace fmx::gl
