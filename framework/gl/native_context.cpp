/*
 * Creates OpenGL contexts that need no visible window and keeps one of them as the process-wide
 * shared context. Shared tries the backends in order and keeps the first that can be created and
 * made current; the EGL ones are built here, the GLX one comes from the GLFW side. Each EGL
 * context opens its display, makes itself current for a moment to read and check its version, then
 * restores what the thread had. Contexts on the same EGL display share a use count that decides
 * when it is terminated.
 */
#include "framework/gl/native_context.h"

#include <cstdlib>
#include <map>
#include <vector>

// EGL's platform header would otherwise pull in Xlib and its macros.
#define EGL_NO_X11
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include "framework/gl/glfw_platform.h"

namespace fmx::gl {

namespace {

// Used both to request an EGL context and to check any context in ReadInfo. The GLX window hints
// and some error texts spell out 4.3 themselves, so a change here has to be made there too.
constexpr EGLint RequestedMajor = 4;
constexpr EGLint RequestedMinor = 3;

// Left alive at exit on purpose: a context torn down by static destruction would talk to a
// display server or driver that may already be gone. DestroyShared is the orderly way.
std::unique_ptr<TNativeContext>& SharedSlot()
{
    static auto* shared = new std::unique_ptr<TNativeContext>();
    return *shared;
}

std::string EglFailure(const char* what)
{
    // eglGetError also resets the error, so this has to run before any other EGL call that follows
    // the failed one.
    return Format("%s failed (EGL error 0x%.4x)", {what, static_cast<unsigned>(eglGetError())});
}

// EGL displays are process-wide singletons per platform: terminating one kills every context
// on it, so each is terminated only when the last of our contexts on it goes.
std::map<EGLDisplay, int>& DisplayUsers()
{
    static auto* users = new std::map<EGLDisplay, int>();
    return *users;
}

void ReleaseDisplay(EGLDisplay display)
{
    auto& users = DisplayUsers();
    auto it = users.find(display);
    // With two contexts on a display, the first release takes the count from 2 to 1 and returns;
    // the second reaches 0, drops the entry and terminates. A later context on that display starts
    // again from a count of 1.
    if (it == users.end() || --it->second > 0) return;
    users.erase(it);
    eglTerminate(display);
}

class TEGLContext final : public TNativeContext
{
public:
    explicit TEGLContext(TContextBackend backend) : TNativeContext(backend)
    {
        try {
            Open();
        } catch (...) {
            // The destructor does not run when the constructor throws, so Close undoes as much as
            // Open had reached.
            Close();
            throw;
        }
    }

    ~TEGLContext() override { Close(); }

    void MakeCurrent() override
    {
        detail::ReleaseGlfwCurrent();
        // The bound API is state of the thread, not of the context, so it is set on each call: the
        // caller may be on another thread than the one that ran Open.
        eglBindAPI(EGL_OPENGL_API);
        if (!eglMakeCurrent(FDisplay, FSurface, FSurface, FContext))
            throw EOpenGLContextError(EglFailure("eglMakeCurrent"));
    }

    // Without the first test a closed context would count as current whenever the thread has none,
    // as both sides would be EGL_NO_CONTEXT.
    bool IsCurrent() const override { return FContext != EGL_NO_CONTEXT && eglGetCurrentContext() == FContext; }

    TGLProc GetProcAddress(const char* name) const override
    {
        // EGL may return a non-null address for a function the context does not support, so a
        // result is no proof of support; check the version or HasExtension.
        return reinterpret_cast<TGLProc>(eglGetProcAddress(name));
    }

private:
    void Open()
    {
        const bool surfaceless = Backend() == TContextBackend::EGLSurfaceless;
        if (surfaceless) {
            // Querying EGL_NO_DISPLAY lists the client extensions, which can be read before there
            // is a display. Both are needed for the platform call below.
            if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base") ||
                !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
                throw EOpenGLContextError("EGL has no surfaceless platform");
            FDisplay = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        } else {
            FDisplay = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        }
        if (FDisplay == EGL_NO_DISPLAY) throw EOpenGLContextError(EglFailure("eglGetDisplay"));
        EGLint major = 0, minor = 0;
        if (!eglInitialize(FDisplay, &major, &minor)) throw EOpenGLContextError(EglFailure("eglInitialize"));
        // Counted only after eglInitialize succeeds. FInitialized records that this object holds
        // one use, so that Close gives back exactly that one.
        ++DisplayUsers()[FDisplay];
        FInitialized = true;
        if (!eglBindAPI(EGL_OPENGL_API)) throw EOpenGLContextError(EglFailure("eglBindAPI(EGL_OPENGL_API)"));

        const EGLint configAttribs[] = {
            EGL_SURFACE_TYPE,
            EGL_PBUFFER_BIT,
            EGL_RENDERABLE_TYPE,
            EGL_OPENGL_BIT,
            EGL_RED_SIZE,
            8,
            EGL_GREEN_SIZE,
            8,
            EGL_BLUE_SIZE,
            8,
            EGL_DEPTH_SIZE,
            16,
            EGL_NONE,
        };
        EGLConfig config = nullptr;
        EGLint count = 0;
        // Finding no match is not a failure for eglChooseConfig: it succeeds with a count of 0,
        // which is handled separately below.
        if (!eglChooseConfig(FDisplay, configAttribs, &config, 1, &count))
            throw EOpenGLContextError(EglFailure("eglChooseConfig"));
        // False for the pbuffer backend, and also for the surfaceless one when the display cannot
        // make a context current without a surface; both then get a 1x1 pbuffer.
        const bool noSurface = surfaceless && epoxy_has_egl_extension(FDisplay, "EGL_KHR_surfaceless_context");
        if (count < 1) {
            // Rendering goes into frame buffer objects, so a surfaceless context needs no
            // config where the display allows that.
            if (!noSurface || !epoxy_has_egl_extension(FDisplay, "EGL_KHR_no_config_context"))
                throw EOpenGLContextError("EGL has no OpenGL config with 24 colour and 16 depth bits");
            // Reached only when noSurface is true, so this value never goes to
            // eglCreatePbufferSurface, which needs a real config.
            config = EGL_NO_CONFIG_KHR;
        }

        const EGLint contextAttribs[] = {
            EGL_CONTEXT_MAJOR_VERSION,
            RequestedMajor,
            EGL_CONTEXT_MINOR_VERSION,
            RequestedMinor,
            EGL_CONTEXT_OPENGL_PROFILE_MASK,
            EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
            EGL_NONE,
        };
        FContext = eglCreateContext(FDisplay, config, EGL_NO_CONTEXT, contextAttribs);
        if (FContext == EGL_NO_CONTEXT)
            throw EOpenGLContextError(EglFailure("eglCreateContext (OpenGL 4.3 compatibility profile)"));

        if (!noSurface) {
            const EGLint surfaceAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
            FSurface = eglCreatePbufferSurface(FDisplay, config, surfaceAttribs);
            if (FSurface == EGL_NO_SURFACE) throw EOpenGLContextError(EglFailure("eglCreatePbufferSurface"));
        }

        // The info is read in this context; whatever was current before, of either binding,
        // is current again after.
        GLFWwindow* previousGlx = detail::SuspendGlfwCurrent();
        const detail::TEglBinding previousEgl = detail::SuspendEglCurrent();
        auto restore = [&] {
            // The new context is released explicitly because both resume functions do nothing when
            // there was no earlier context, which would leave this one current.
            eglMakeCurrent(FDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            detail::ResumeEglCurrent(previousEgl);
            detail::ResumeGlfwCurrent(previousGlx);
        };
        try {
            MakeCurrent();
            ReadInfo();
        } catch (...) {
            restore();
            throw;
        }
        restore();
    }

    void Close()
    {
        if (FDisplay == EGL_NO_DISPLAY) return;
        // A context destroyed while current lives on until it is released, so it is released
        // first. The display goes last, since terminating it invalidates what was made on it. The
        // members then return to their empty values, and a second call stops at the first test.
        if (IsCurrent()) eglMakeCurrent(FDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (FSurface != EGL_NO_SURFACE) eglDestroySurface(FDisplay, FSurface);
        if (FContext != EGL_NO_CONTEXT) eglDestroyContext(FDisplay, FContext);
        if (FInitialized) ReleaseDisplay(FDisplay);
        FSurface = EGL_NO_SURFACE;
        FContext = EGL_NO_CONTEXT;
        FDisplay = EGL_NO_DISPLAY;
        FInitialized = false;
    }

    EGLDisplay FDisplay = EGL_NO_DISPLAY;
    EGLContext FContext = EGL_NO_CONTEXT;
    EGLSurface FSurface = EGL_NO_SURFACE;
    bool FInitialized = false;
};

// Decides only whether GLX is tried at all. A headless variable of "1" rules it out even with
// DISPLAY set; unset, empty or "0" leaves the choice to DISPLAY, where an empty value counts as no
// display.
bool WantsDisplay()
{
    const char* headless = std::getenv(HeadlessEnvVar);
    if (headless && *headless && std::string_view(headless) != "0") return false;
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

} // namespace

namespace detail {

void ReleaseEglCurrent()
{
    const EGLContext current = eglGetCurrentContext();
    if (current != EGL_NO_CONTEXT)
        eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

TEglBinding SuspendEglCurrent()
{
    TEglBinding binding;
    binding.Context = eglGetCurrentContext();
    if (binding.Context == EGL_NO_CONTEXT) return {};
    // Display and surfaces are read before the release, after which EGL would no longer report
    // them.
    binding.Display = eglGetCurrentDisplay();
    binding.Draw = eglGetCurrentSurface(EGL_DRAW);
    binding.Read = eglGetCurrentSurface(EGL_READ);
    eglMakeCurrent(binding.Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    return binding;
}

void ResumeEglCurrent(const TEglBinding& binding)
{
    // An empty binding changes nothing, so a GLX context that is current stays so.
    if (binding.Context == EGL_NO_CONTEXT) return;
    ReleaseGlfwCurrent();
    eglBindAPI(EGL_OPENGL_API);
    eglMakeCurrent(binding.Display, binding.Draw, binding.Read, binding.Context);
}

} // namespace detail

const char* BackendName(TContextBackend backend)
{
    switch (backend) {
    case TContextBackend::EGLSurfaceless: return "EGL surfaceless";
    case TContextBackend::EGLPbuffer: return "EGL pbuffer";
    case TContextBackend::GLX: return "GLX";
    }
    return "unknown";
}

TNativeContext::~TNativeContext() = default;

// Needs this context to be current, which is why the constructors call it between MakeCurrent and
// their restore. It throws when the context is too old or not a compatibility one, and so makes
// the construction fail.
void TNativeContext::ReadInfo()
{
    auto text = [](GLenum name) {
        const auto* s = reinterpret_cast<const char*>(glGetString(name));
        return std::string(s ? s : "");
    };
    FVendor = text(GL_VENDOR);
    FRenderer = text(GL_RENDERER);
    FVersion = text(GL_VERSION);
    // A context too old to know one of these queries raises a GL error and leaves the variable at
    // 0, which then fails the checks below.
    GLint major = 0, minor = 0, mask = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    // Clears errors left by those queries, so that later code does not take them for its own.
    while (glGetError() != GL_NO_ERROR) { }
    FMajor = major;
    FMinor = minor;
    FCompatibility = (mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0;
    // 4.2 fails on the minor number, while 4.6 and 5.0 pass.
    if (major < RequestedMajor || (major == RequestedMajor && minor < RequestedMinor))
        RaiseFmt<EOpenGLContextError>(
            "OpenGL %d.%d is needed, the context has %s", {RequestedMajor, RequestedMinor, FVersion});
    if (!FCompatibility)
        RaiseFmt<EOpenGLContextError>("the OpenGL context (%s) lacks the compatibility profile", {FVersion});
}

// The new context is not left current: its constructor has put back what the thread had before.
// Failures arrive as EOpenGLContextError.
std::unique_ptr<TNativeContext> TNativeContext::Create(TContextBackend backend)
{
    if (backend == TContextBackend::GLX) return detail::CreateGlxContext();
    return std::make_unique<TEGLContext>(backend);
}

// The call that creates the context leaves it current on the calling thread; later calls just
// return it, so a caller that needs it current must see to that with MakeCurrent.
TNativeContext& TNativeContext::Shared()
{
    auto& shared = SharedSlot();
    if (shared) return *shared;

    std::vector<TContextBackend> order;
    if (WantsDisplay()) order.push_back(TContextBackend::GLX);
    order.push_back(TContextBackend::EGLSurfaceless);
    order.push_back(TContextBackend::EGLPbuffer);

    std::string failures;
    for (TContextBackend backend : order) {
        try {
            auto context = Create(backend);
            context->MakeCurrent();
            // Stored only after MakeCurrent has succeeded, so when every backend fails the slot
            // stays empty and the next call tries them all again.
            shared = std::move(context);
            return *shared;
        } catch (const EOpenGLContextError& e) {
            // Only this exception type moves on to the next backend. Each reason is kept, so the
            // final message reads like "GLX: ...; EGL surfaceless: ...; EGL pbuffer: ...".
            if (!failures.empty()) failures += "; ";
            failures += BackendName(backend);
            failures += ": ";
            failures += e.Message();
        }
    }
    throw EOpenGLContextError("no OpenGL 4.3 compatibility-profile context: " + failures);
}

bool TNativeContext::HasShared() { return SharedSlot() != nullptr; }

// References obtained from Shared() dangle after this; the next Shared() call builds a new context
// and chooses the backend afresh.
void TNativeContext::DestroyShared() { SharedSlot().reset(); }

// May create the shared context, and leave it current, as a side effect of the first look-up.
TGLProc GetProcAddress(const char* name) { return TNativeContext::Shared().GetProcAddress(name); }

// Asks the context current on this thread, not necessarily the shared one. Whole names are
// compared, so a name that is only the beginning of a longer one does not match. Each call walks
// the list again, so keep the result where it is needed often.
bool HasExtension(std::string_view name)
{
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto* ext = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (ext && name == ext) return true;
    }
    return false;
}

} // namespace fmx::gl
