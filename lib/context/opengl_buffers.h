#pragma once
// GL buffer objects (vertex, index, uniform and the other targets), frame buffer objects with
// texture attachments and render buffers, and their render-target texture map.

#include <cstdint>
#include <string>

#include "lib/context/buffers.h"

namespace vantrel {

struct TContextBackend;

uint32_t BufferUsageToGL(TBufferUsage usage);
uint32_t BufferTargetToGL(TBufferBindingTarget target);
uint32_t BufferAccessToGL(TBufferAccessMode mode);

class TOpenGLBufferObject : public TBufferObject
{
public:
    TOpenGLBufferObject(TBufferUsage usage, TBufferBindingTarget target, void* context);
    ~TOpenGLBufferObject() override;

    intptr_t Bind() override;
    void Unbind() override;
    void Push(const void* data, int64_t size) override;
    void* SynchronizedMap(TBufferAccessMode mode) override;
    void SynchronizedUnmap() override;
    void Clear() override;
    void LinkWithBindingPoint(Cardinal bindingPoint, bool errorCheck) override;
    void LinkWithShaderProgram(TShaderProgram* program, const std::string& blockName, const void* data, int64_t size,
        bool errorCheck) override;

private:
    void CheckError(const char* resource) const;
};

class TOpenGLFBOTextureMap : public TFBOTextureMap
{
public:
    using TFBOTextureMap::TFBOTextureMap;
    void RemoveTexture(TRenderTarget target) override;
    using TFBOTextureMap::RemoveTexture;
};

class TOpenGLFrameBufferObject : public TFrameBufferObject
{
public:
    TOpenGLFrameBufferObject(fmx::TContext3D* context, bool isMultisampleBuffer, fmx::TMultisample multisample);
    ~TOpenGLFrameBufferObject() override;

    bool CheckFrameBufferStatus() override;
    void CreateFrameBuffer() override;
    void DestroyFrameBuffer() override;
    void Reset() override;
    void CheckMaxAttachments(TRenderTarget target) override;
    void AttachTexture(fmx::TContext3D* context, fmx::TTexture* texture, TRenderTarget target) override;
    void CreateRenderBuffer(int32_t width, int32_t height) override;
    void DestroyRenderBuffer() override;
    void CreateDepthBuffer(int32_t width, int32_t height) override;
    void DestroyDepthBuffer() override;
    void AttachDepthBuffer(Cardinal buffer, fmx::TPoint size) override;
    // Pushes itself on an engine context's frame-buffer stack.
    void Bind(fmx::TContext3D* context) override;
    // Pops itself and binds the enclosing frame buffer of the stack (0 when there is none).
    void Unbind(fmx::TContext3D* context) override;
    Cardinal RenderTargetToValue(TRenderTarget target) override;
    void Resize(int32_t width, int32_t height) override;
    void Prepare(TRenderTargets targets) override;
    using TFrameBufferObject::Clear;
    void Clear(
        TRenderTargets targets, const TAlphaColorF& color, Single depth, Cardinal stencil, bool forceDraw) override;
};

// The texture target and attachment target of a texture as a frame buffer sees it.
void TextureAttachTargets(fmx::TTexture* texture, uint32_t& bindTarget, uint32_t& attachTarget);

// Puts this unit's classes into ABackend (OpenGLContextBackend).
void AddOpenGLBufferClasses(TContextBackend& ABackend);

} // namespace vantrel
