/*
 * Builds and tears down the GL context shared by the process, compiles shaders in it and offers
 * window and texture contexts to the fmx context manager. InitializeOpenGLContextUnits installs
 * the error fetch and the backend, then registers the class; the shared context itself is made on
 * demand by CreateSharedContext, which Valid, CompileShader and the window constructor call. What
 * these steps share lives in State(): the window handle, the current shared instance, the owning
 * list and a closed flag. FinalizeOpenGLContextUnits undoes the set-up in reverse order.
 */
#include "lib/context/opengl_windows_context.h"

#include <epoxy/gl.h>

#include <mutex>

#include "framework/core/debug_log.h"
#include "framework/core/log.h"
#include "framework/gl/native_context.h"
#include "lib/context/opengl_buffers.h"
#include "lib/context/opengl_shaders.h"
#include "lib/context/opengl_textures.h"

namespace vantrel {

namespace {
const TCustomContextWindowsClass GCustomClass;
const TContextOpenGLWindowsClass GWindowsClass;

// The unit's process-wide state; GL work touches it on the main thread only, the list has
// its own lock.
struct TWindowsState {
    TCustomContextWindows* Shared = nullptr; // owned by the locked list
    void* WindowHandle = nullptr;
    // Set by the destructor of any TCustomContextWindows and cleared nowhere, so
    // CreateSharedContext builds nothing from then on.
    bool Closed = false;
    std::mutex ListLock;
    // Null until the first shared context is made. A destroyed context leaves a null entry behind,
    // so code walking the list must expect empty pointers.
    std::unique_ptr<std::vector<std::unique_ptr<TCustomContextWindows>>> List;
};
TWindowsState& State()
{
    // A function-local static is built on the first call, so the state is ready whichever static
    // initializer asks for it first.
    static TWindowsState state;
    return state;
}

// The error drain may only reach the GL while the shared context lives.
uint32_t FetchGLError()
{
    const TCustomContextWindows* shared = State().Shared;
    // Calling glGetError without a current context is undefined, so a missing or empty shared
    // context answers 0, which is GL_NO_ERROR.
    if (!shared || shared->GetNativeContext() == 0) return 0;
    return glGetError();
}
} // namespace

const TCustomContextWindowsClass& CustomContextWindowsClass() { return GCustomClass; }
const TContextOpenGLWindowsClass& ContextOpenGLWindowsClass() { return GWindowsClass; }

// ---------------------------------------------------------------- class level

void TCustomContextWindowsClass::SetWindowHandle(void* handle) { State().WindowHandle = handle; }
void* TCustomContextWindowsClass::GetWindowHandle() { return State().WindowHandle; }
bool TCustomContextWindowsClass::IsClosed() { return State().Closed; }

// Counts slots, not living contexts: after one create and one DestroySharedContext it still gives
// 1, and it drops to 0 once UnregisterOpenGLWindowsContext takes the list away.
int32_t TCustomContextWindowsClass::LockedListCount()
{
    TWindowsState& s = State();
    std::scoped_lock lock(s.ListLock);
    return s.List ? static_cast<int32_t>(s.List->size()) : 0;
}

// At this level CreateFromWindow, CreateFromTexture and Valid only throw;
// TContextOpenGLWindowsClass has the working versions.
std::unique_ptr<fmx::TContext3D> TCustomContextWindowsClass::CreateFromWindow(
    void*, int32_t, int32_t, fmx::TMultisample, bool) const
{
    throw fmx::Exception("Missing method: TCustomContextWindows.CreateFromWindow()");
}

std::unique_ptr<fmx::TContext3D> TCustomContextWindowsClass::CreateFromTexture(
    fmx::TTexture*, fmx::TMultisample, bool) const
{
    throw fmx::Exception("Missing method: TCustomContextWindows.CreateFromTexture()");
}

bool TCustomContextWindowsClass::Valid() const
{
    throw fmx::Exception("Missing method: TCustomContextWindows.Valid()");
}

void TCustomContextWindowsClass::CreateSharedContext() const
{
    TWindowsState& s = State();
    // Repeated calls are cheap and harmless, which lets callers ask for the context wherever they
    // need it.
    if (s.Closed || s.Shared) return;
    try {
        auto object = std::make_unique<TCustomContextWindows>();
        TCustomContextWindows* shared = object.get();
        {
            // The lock covers the list alone; the GL work below runs after it is released.
            std::scoped_lock lock(s.ListLock);
            if (!s.List) s.List = std::make_unique<std::vector<std::unique_ptr<TCustomContextWindows>>>();
            s.List->push_back(std::move(object));
        }
        // Set before the native context exists. If making that context fails, Shared stays set
        // while FContext was never filled in, so later calls return at the top rather than try
        // again.
        s.Shared = shared;
        shared->FHWND = reinterpret_cast<uintptr_t>(s.WindowHandle);
        shared->FHDC = shared->FHWND;
        // framework/gl makes the context: EGL surfaceless without a display, GLX on one; 4.3
        // compatibility profile, 24 colour and 16 depth bits, double-buffered where there is a
        // window. Entry points are looked up by name by libepoxy on first use.
        fmx::gl::TNativeContext& native = fmx::gl::TNativeContext::Shared();
        // The context has to be current before the version strings and the draw-buffer limit below
        // can be read from the GL.
        native.MakeCurrent();
        // Holds the address of the native context as an integer; nonzero means usable, and
        // DoCreateBuffer casts it back to the pointer.
        shared->FContext = reinterpret_cast<uintptr_t>(&native);
        fmx::DebugLog(TVantrelContext::GetVendorName());
        fmx::DebugLog(TVantrelContext::GetRendererName());
        fmx::DebugLog(TVantrelContext::GetVersion());
        fmx::DebugLog(TVantrelContext::GetExtensionString());
        GLint drawBuffers = 0;
        glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
        MaxDrawBuffersLimit = drawBuffers;
    } catch (const fmx::Exception& e) {
        RaiseInitializationException(nullptr, "Failed to initialize context: %s", {e.Message()});
    }
}

void TCustomContextWindowsClass::DestroySharedContext() const
{
    TWindowsState& s = State();
    if (!s.Shared) return;
    // Takes ownership out of the list under the lock and deletes after it is released. The
    // destructor then does its GL teardown without holding ListLock, which is not recursive and
    // would deadlock if taken again.
    std::unique_ptr<TCustomContextWindows> freed;
    {
        std::scoped_lock lock(s.ListLock);
        if (s.List)
            for (auto& entry : *s.List)
                if (entry.get() == s.Shared) freed = std::move(entry); // the entry stays, empty
    }
    freed.reset();
    s.Shared = nullptr;
}

bool TCustomContextWindowsClass::PlatformIsContextAvailable() const
{
    // Asking is enough to create the context, so this query can have side effects and can raise
    // the initialization error.
    CreateSharedContext();
    const TCustomContextWindows* shared = State().Shared;
    return shared && shared->FContext != 0;
}

bool TCustomContextWindowsClass::PlatformTextureCompressionAllowed() const
{
    TExtensions* extensions = TVantrelContext::GlobalExtensions();
    return extensions && extensions->GetExtension("GL_ARB_texture_compression");
}

// Saves the client pixel-store state, then describes the rows of the coming upload. The push is
// not undone here, so a matching pop has to follow elsewhere.
void TCustomContextWindowsClass::PlatformSetPixelState(
    int32_t width, int32_t /*height*/, int32_t depth, int32_t bytesPerPixel, int32_t pitch) const
{
    // The default-state push comes with the EXT extension only; the ARB one lacks that call.
    if (TVantrelContext::DirectStateAccess() == 2000)
        glPushClientAttribDefaultEXT(GL_CLIENT_PIXEL_STORE_BIT);
    else
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // Read after the push, so the stored depth includes the entry just added.
    glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &OpenGLClientAttribDepth);
    // Only flat 4-byte data with padded rows needs a row length, which GL counts in pixels: width
    // 100 and pitch 512 differ from 400 bytes, giving 512 / 4 = 128. A pitch of 400 takes the
    // other branch, as does any positive depth.
    if (depth <= 0 && bytesPerPixel == 4 && pitch != width * bytesPerPixel && pitch > 0) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch / bytesPerPixel);
    } else {
        // Rows are read as tightly packed: alignment 1 adds no padding, and row length 0 makes GL
        // use the width of the upload itself.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
}

bool TContextOpenGLWindowsClass::Valid() const
{
    // Creates the shared context if needed, so validity is judged by a real attempt.
    CreateSharedContext();
    return State().Shared != nullptr && State().Shared->GetNativeContext() != 0;
}

std::unique_ptr<fmx::TContext3D> TContextOpenGLWindowsClass::CreateFromWindow(
    void* parent, int32_t width, int32_t height, fmx::TMultisample multisample, bool depthStencil) const
{
    return std::make_unique<TContextOpenGLWindows>(parent, width, height, multisample, depthStencil);
}

std::unique_ptr<fmx::TContext3D> TContextOpenGLWindowsClass::CreateFromTexture(
    fmx::TTexture* texture, fmx::TMultisample multisample, bool depthStencil) const
{
    return std::make_unique<TContextOpenGLWindows>(texture, multisample, depthStencil);
}

// ---------------------------------------------------------------- instances

TCustomContextWindows::~TCustomContextWindows()
{
    TWindowsState& s = State();
    s.Closed = true;
    // Only the shared instance takes the native context down with it. Shared is cleared first, so
    // FetchGLError answers 0 during the teardown below.
    if (s.Shared == this) {
        s.Shared = nullptr;
        if (FContext != 0) {
            // Objects of the context go first, while it is still current.
            Done();
            TVantrelContext::ClearPrograms();
            FContext = 0;
            fmx::gl::TNativeContext::DestroyShared();
        }
    }
}

// Returns the GL shader name as decimal text, or an empty string when no context is available;
// compile and GL errors are raised as exceptions.
std::string TCustomContextWindows::CompileShader(uint32_t type, const std::vector<uint8_t>& code)
{
    GetClass(); // the class decides nothing here; the shared context is the one to compile in
    CustomContextWindowsClass().CreateSharedContext();
    if (!TVantrelContext::IsContextAvailable()) return {};
    // Trailing zero bytes are cut off because the source goes to GL with an explicit length, which
    // would make them part of the shader text.
    std::string source(code.begin(), code.end());
    while (!source.empty() && source.back() == '\0') source.pop_back();
    // The precision line means something to OpenGL ES only: desktop GLSL without a "#version"
    // line (1.10) rejects it, and a "#version" line must stay the first line of its source.
    if (type == GL_FRAGMENT_SHADER && source.rfind("#version", 0) != 0 &&
        TVantrelContext::GetVersion().rfind("OpenGL ES", 0) == 0)
        source = std::string("precision highp   float;") + '\r' + source;
    const GLuint shader = glCreateShader(type);
    const GLchar* text = source.c_str();
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) {
        GLint logLength = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
        // GL_INFO_LOG_LENGTH counts the terminating zero but the written length does not: a
        // reported 11 yields 10 characters, and the resize drops the rest.
        std::string log(static_cast<size_t>(std::max(logLength, 0)), '\0');
        if (logLength > 0) {
            GLsizei written = 0;
            glGetShaderInfoLog(shader, logLength, &written, log.data());
            log.resize(static_cast<size_t>(std::max<GLsizei>(written, 0)));
        }
        fmx::Log.d(log);
        RaiseContextException(this,
            type == GL_VERTEX_SHADER ? "Cannot create vertex shader: %s - %s" : "Cannot create pixel shader: %s - %s",
            {ClassName(), log});
    }
    if (HasGLError()) RaiseContextException(this, "Cannot create shader: %s", {ClassName()});
    // Name 7 becomes "7"; callers turn the text back into a number to use the shader.
    return std::to_string(shader);
}

TContextOpenGLWindows::TContextOpenGLWindows(
    void* parent, int32_t width, int32_t height, fmx::TMultisample multisample, bool depthStencil)
{
    FSupportMS = false;
    // The handle must be stored before CreateSharedContext, which copies it into the shared
    // instance. If a shared context already exists, that one keeps its old handle.
    TCustomContextWindowsClass::SetWindowHandle(parent);
    TVantrelContextOpenGLES::CreateFromWindow(parent, width, height, multisample, depthStencil);
    ContextOpenGLWindowsClass().CreateSharedContext();
    ApplyProcessDefaultBlending();
}

// Unlike the window constructor, this one neither stores a window handle nor asks for the shared
// context itself.
TContextOpenGLWindows::TContextOpenGLWindows(fmx::TTexture* texture, fmx::TMultisample multisample, bool depthStencil)
{
    FSupportMS = false;
    TVantrelContextOpenGLES::CreateFromTexture(texture, multisample, depthStencil);
    ApplyProcessDefaultBlending();
}

// Done runs here while the object is still a complete TContextOpenGLWindows; in the base
// destructor, virtual calls would no longer reach this class.
TContextOpenGLWindows::~TContextOpenGLWindows() { Done(); }

void TContextOpenGLWindows::DoCreateBuffer()
{
    // Without a shared context or a texture to draw into, no buffers are made and no error is
    // raised.
    if (!State().Shared || !FTexture) return;
    if (FHDC != 0 && FContext != 0) {
        reinterpret_cast<fmx::gl::TNativeContext*>(FContext)->MakeCurrent();
        State().Shared = this;
    }
    FDefaultFrameBuf = CreateFrameBufferObject(this, false, fmx::TMultisample::None);
    FDefaultFrameBuf->AttachTexture(this, FTexture, TRenderTarget::Color_0);
    if (FDepthStencil) FDefaultFrameBuf->CreateDepthBuffer(FWidth, FHeight);
    FTranslucentBuf = CreateFrameBufferObject(this, false, fmx::TMultisample::None);
    // GL keeps an error flag until it is read, so one check at the end covers the buffer calls
    // above.
    if (HasGLError())
        throw fmx::EContext3DException(fmx::Format("error: cannot create render buffers %s", {ClassName()}));
}

// ---------------------------------------------------------------- registration

void RegisterOpenGLWindowsContext()
{
    fmx::DebugLog("Registering Vantrel3D TContextOpenGLWindows context ...");
    fmx::TContextManager::RegisterContext(&GWindowsClass, true);
    fmx::DebugLog("Vantrel3D TContextOpenGLWindows context registered");
}

void UnregisterOpenGLWindowsContext()
{
    fmx::DebugLog("Unregistering Vantrel3D TContextOpenGLWindows context...");
    // The context is destroyed while the class is still registered and the backend still
    // installed, since the teardown clears programs and other GL objects.
    GWindowsClass.DestroySharedContext();
    fmx::DebugLog("Vantrel3D TContextOpenGLWindows context unregistered");
    fmx::TContextManager::UnregisterContext(&GWindowsClass);
    TWindowsState& s = State();
    std::unique_ptr<std::vector<std::unique_ptr<TCustomContextWindows>>> list;
    {
        std::scoped_lock lock(s.ListLock);
        // Moved out under the lock and freed after it, as in DestroySharedContext.
        list = std::move(s.List);
    }
    list.reset();
}

TContextBackend OpenGLContextBackend()
{
    TContextBackend backend;
    AddOpenGLShaderProgramClass(backend);
    AddOpenGLTextureClasses(backend);
    AddOpenGLBufferClasses(backend);
    return backend;
}

void InitializeOpenGLContextUnits()
{
    // The error fetch and the backend are in place before registration makes the context class
    // reachable through the manager.
    SetGLErrorFetch(&FetchGLError);
    InstallContextBackend(OpenGLContextBackend());
    RegisterOpenGLWindowsContext();
}

void FinalizeOpenGLContextUnits()
{
    // Must come first: destroying the shared context still relies on the backend and error fetch
    // that the next two calls remove.
    UnregisterOpenGLWindowsContext();
    InstallContextBackend({});
    SetGLErrorFetch(nullptr);
}

} // namespace vantrel
