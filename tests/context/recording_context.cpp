/*
 * Sets up and takes down the fake graphics backend and creates recording contexts from a window or
 * a texture. The environment's constructor clears the journal, resets the shared class object,
 * registers it and installs factories for the fakes. The destructor undoes this in an order that
 * lets programs be released while the class and backend are still in place.
 */
#include "recording_context.h"

namespace vantrel::testing {

TRecordingContextClass& RecordingClass()
{
    // One object for the whole process, created on first use. Contexts return it by reference, so
    // its address must not change.
    static TRecordingContextClass cls;
    return cls;
}

std::unique_ptr<fmx::TContext3D> TRecordingContextClass::CreateFromWindow(
    void* parent, int32_t w, int32_t h, fmx::TMultisample, bool) const
{
    return std::make_unique<TRecordingContext>(parent, w, h);
}

std::unique_ptr<fmx::TContext3D> TRecordingContextClass::CreateFromTexture(
    fmx::TTexture* t, fmx::TMultisample, bool) const
{
    return std::make_unique<TRecordingContext>(t);
}

TRecordingContext::TRecordingContext(fmx::TTexture* texture, bool withFrameBuffers)
{
    CreateFromTexture(texture, fmx::TMultisample::None, true);
    if (withFrameBuffers) FDefaultFrameBuf = std::make_unique<TFakeFrameBuffer>(this, "default");
}

namespace {
// Has static lifetime, because the backend keeps only its address.
const TFakeShaderProgramClass GProgramClass;
}

TRecordingEnvironment::TRecordingEnvironment()
{
    Journal().clear();
    // Assigns over the existing object, so limits, pending error and handle counter return to
    // their defaults while references stay valid.
    RecordingClass() = TRecordingContextClass();
    fmx::TContextManager::RegisterContext(&RecordingClass(), true);
    TContextBackend backend;
    backend.FBOTextureMapClass = [](TFrameBufferObject* fbo) -> std::unique_ptr<TFBOTextureMap> {
        return std::make_unique<TFakeTextureMap>(fbo);
    };
    backend.FrameBufferObjectClass = [](fmx::TContext3D* c, bool ms,
                                         fmx::TMultisample) -> std::unique_ptr<TFrameBufferObject> {
        return std::make_unique<TFakeFrameBuffer>(c, "made", ms);
    };
    backend.BufferObjectClass = [](TBufferUsage u, TBufferBindingTarget t, void* c) -> std::unique_ptr<TBufferObject> {
        // Counted here and not in the constructor, so only buffers made through the backend are
        // included.
        ++TFakeBufferObject::Created();
        return std::make_unique<TFakeBufferObject>(u, t, c);
    };
    backend.ShaderProgramClass = &GProgramClass;
    InstallContextBackend(backend);
    MaxDrawBuffersLimit = 8;
    DesignTimeMode = false;
}

TRecordingEnvironment::~TRecordingEnvironment()
{
    // Cached programs go first, before the class they belong to is unregistered and the factories
    // are replaced by empty ones.
    TVantrelContext::ClearPrograms();
    fmx::TContextManager::UnregisterContext(&RecordingClass());
    InstallContextBackend({});
    MaxDrawBuffersLimit = 0;
    DesignTimeMode = false;
}

} // namespace vantrel::testing
