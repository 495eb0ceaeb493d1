#pragma once
// The one shared OpenGL context of the process and the context class registered with the
// framework. On Linux the shared context comes from framework/gl: EGL without a display, the
// GLX context of a GLFW window with one; a 4.3 compatibility profile, 24 colour and 16 depth
// bits, entry points by name.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/context/backend.h"
#include "lib/context/opengl_context.h"

namespace vantrel {

class TCustomContextWindowsClass : public TVantrelContextOpenGLESClass
{
public:
    std::string ClassName() const override { return "TCustomContextWindows"; }
    std::unique_ptr<fmx::TContext3D> CreateFromWindow(
        void* parent, int32_t width, int32_t height, fmx::TMultisample multisample, bool depthStencil) const override;
    std::unique_ptr<fmx::TContext3D> CreateFromTexture(
        fmx::TTexture* texture, fmx::TMultisample multisample, bool depthStencil) const override;

    void CreateSharedContext() const override;
    void DestroySharedContext() const override;
    bool PlatformIsContextAvailable() const override;
    bool Valid() const override;
    int32_t PlatformMaxLightCount() const override { return 32; }
    fmx::TContextStyles PlatformStyle() const override { return {fmx::TContextStyle::RenderTargetFlipped}; }
    fmx::TContextShaderArch PlatformShaderArch() const override { return fmx::TContextShaderArch::GLSL; }
    bool PlatformTextureCompressionAllowed() const override;
    void PlatformSetPixelState(
        int32_t width, int32_t height, int32_t depth, int32_t bytesPerPixel, int32_t pitch) const override;

    // The window (a fmx::gl::TNativeWindow, not owned) the next shared context takes.
    static void SetWindowHandle(void* handle);
    static void* GetWindowHandle();
    // Set once any Windows context object was destroyed: no shared context is made after that.
    static bool IsClosed();
    // Objects in the locked list (freed entries count as empty).
    static int32_t LockedListCount();
};

class TContextOpenGLWindowsClass : public TCustomContextWindowsClass
{
public:
    std::string ClassName() const override { return "TContextOpenGLWindows"; }
    std::unique_ptr<fmx::TContext3D> CreateFromWindow(
        void* parent, int32_t width, int32_t height, fmx::TMultisample multisample, bool depthStencil) const override;
    std::unique_ptr<fmx::TContext3D> CreateFromTexture(
        fmx::TTexture* texture, fmx::TMultisample multisample, bool depthStencil) const override;
    bool Valid() const override;
};

const TCustomContextWindowsClass& CustomContextWindowsClass();
const TContextOpenGLWindowsClass& ContextOpenGLWindowsClass();

class TCustomContextWindows : public TVantrelContextOpenGLES
{
public:
    // The plain constructor: no framework context initialisation (the shared-context object).
    TCustomContextWindows() = default;
    ~TCustomContextWindows() override;

    const fmx::TContext3DClass& GetClass() const override { return CustomContextWindowsClass(); }

    // Compiles one GL shader object; the result is its GL name as decimal text (the caller owns
    // the object), empty without a context.
    std::string CompileShader(uint32_t type, const std::vector<uint8_t>& code);

    uintptr_t GetHWND() const { return FHWND; }
    uintptr_t GetHDC() const { return FHDC; }
    uintptr_t GetNativeContext() const { return FContext; }

protected:
    void DoCreateBuffer() override { }

    uintptr_t FHWND = 0;
    uintptr_t FHDC = 0;
    uintptr_t FContext = 0; // the fmx::gl::TNativeContext, owned by framework/gl

    friend class TCustomContextWindowsClass;
};

class TContextOpenGLWindows : public TCustomContextWindows
{
public:
    TContextOpenGLWindows(
        void* parent, int32_t width, int32_t height, fmx::TMultisample multisample, bool depthStencil);
    TContextOpenGLWindows(fmx::TTexture* texture, fmx::TMultisample multisample, bool depthStencil);
    ~TContextOpenGLWindows() override;

    const fmx::TContext3DClass& GetClass() const override { return ContextOpenGLWindowsClass(); }

protected:
    void DoCreateBuffer() override;
};

void RegisterOpenGLWindowsContext();
void UnregisterOpenGLWindowsContext();

// The OpenGL implementation classes of every abstract object of the context units.
TContextBackend OpenGLContextBackend();

// Start-up and shut-down of the OpenGL units: the OpenGL backend record is installed (an empty
// one at shut-down), the GL error drain is installed and the context class registered.
void InitializeOpenGLContextUnits();
void FinalizeOpenGLContextUnits();

} // namespace vantrel
