/*
 * Wraps OpenGL buffer names, frame buffer names and render-target attachments in objects that
 * other code creates through the factories registered in AddOpenGLBufferClasses. A buffer object
 * acts on whatever is bound to its target, so Bind has to come before Push or SynchronizedMap. A
 * frame buffer gains textures or render buffers in steps that bind it for their own duration and
 * end with a completeness check. Prepare and Clear then work on the frame buffer bound at that
 * moment, which the caller must have bound. Nesting runs through the engine context's stack: Bind
 * pushes an entry, and Unbind pops it and returns to the enclosing one.
 */
#include "lib/context/opengl_buffers.h"

#include <epoxy/gl.h>

#include <vector>

#include "framework/scene3d/textures.h"
#include "lib/context/backend.h"
#include "lib/context/context.h"
#include "lib/context/opengl_textures.h"
#include "lib/context/shader.h"

namespace vantrel {

namespace {
// The three factories have plain function signatures because their addresses go into the backend
// table; ownership of the new object passes to the caller.
std::unique_ptr<TBufferObject> MakeBufferObject(TBufferUsage usage, TBufferBindingTarget target, void* context)
{
    return std::make_unique<TOpenGLBufferObject>(usage, target, context);
}
std::unique_ptr<TFrameBufferObject> MakeFrameBufferObject(
    fmx::TContext3D* context, bool isMultisampleBuffer, fmx::TMultisample multisample)
{
    return std::make_unique<TOpenGLFrameBufferObject>(context, isMultisampleBuffer, multisample);
}
std::unique_ptr<TFBOTextureMap> MakeTextureMap(TFrameBufferObject* fbo)
{
    return std::make_unique<TOpenGLFBOTextureMap>(fbo);
}

constexpr const char* SErrorInContextMethodQuoted = "Error in context method \"%s\".";

// Raises an exception that names the step in text when a GL error is pending, and does nothing
// otherwise. GL keeps an error until it is read, so one caused by an earlier call can surface
// under this step's name.
void ReportPending(const void* where, const char* text)
{
    if (HasGLError()) RaiseContextException(where, SErrorInContextMethodQuoted, {text});
}
} // namespace

uint32_t BufferUsageToGL(TBufferUsage usage)
{
    // Indexed by the ordinal of TBufferUsage, so the order must follow the enum. The values have
    // gaps and cannot be computed: ordinal 2 gives 0x88E2, ordinal 3 gives 0x88E4. An ordinal past
    // the end gives 0.
    static constexpr uint32_t Values[] = {0x88E0, 0x88E1, 0x88E2, 0x88E4, 0x88E5, 0x88E6, 0x88E8, 0x88E9, 0x88EA};
    const auto i = static_cast<size_t>(usage);
    return i < std::size(Values) ? Values[i] : 0;
}

uint32_t BufferTargetToGL(TBufferBindingTarget target)
{
    // Indexed by the ordinal of TBufferBindingTarget. The values follow no numeric order, so a new
    // enum member needs its entry at the matching position or the later targets shift.
    static constexpr uint32_t Values[] = {
        0x8892, 0x8F36, 0x8F37, 0x8F3F, 0x8893, 0x88EB, 0x88EC, 0x8C2A, 0x8C8E, 0x8A11};
    const auto i = static_cast<size_t>(target);
    return i < std::size(Values) ? Values[i] : 0;
}

uint32_t BufferAccessToGL(TBufferAccessMode mode)
{
    // A value outside the enum falls through to 0, which GL rejects as an access mode.
    switch (mode) {
    case TBufferAccessMode::ReadOnly: return GL_READ_ONLY;
    case TBufferAccessMode::WriteOnly: return GL_WRITE_ONLY;
    case TBufferAccessMode::ReadWrite: return GL_READ_WRITE;
    }
    return 0;
}

// ---------------------------------------------------------------- buffer objects

TOpenGLBufferObject::TOpenGLBufferObject(TBufferUsage usage, TBufferBindingTarget target, void* context)
    : TBufferObject(usage, target, context)
{
    // glGenBuffers reserves a name and no more; the buffer itself comes into being at its first
    // glBindBuffer. The destructor's glIsBuffer test depends on this difference.
    GLuint handle = 0;
    glGenBuffers(1, &handle);
    FHandle = handle;
}

TOpenGLBufferObject::~TOpenGLBufferObject()
{
    if (FHandle == 0) return;
    GLuint handle = FHandle;
    // A name that was never bound has no buffer behind it, and invalidating it is an error.
    if (glIsBuffer(handle)) glInvalidateBufferData(handle);
    // GL releases the storage and resets bindings of this name in the current context to 0.
    glDeleteBuffers(1, &handle);
}

// Returns the byte size recorded by the last Push, or 0 after Clear, so that a caller can
// recognise an empty buffer; the draw code does so by testing for less than 1. The flag is no
// counter: a second Bind without an Unbind between throws.
intptr_t TOpenGLBufferObject::Bind()
{
    if (FBinded) throw fmx::Exception("failed to bind - buffer object already bound");
    glBindBuffer(BufferTargetToGL(FTarget), FHandle);
    FBinded = true;
    return static_cast<intptr_t>(FSize);
}

// Leaves the target at 0, not at what was bound before Bind, so a caller that needs the earlier
// binding has to make it again. Calling it twice throws, which cleanup code must allow for.
void TOpenGLBufferObject::Unbind()
{
    if (!FBinded) throw fmx::Exception("failed to unbind - buffer object not bound");
    FBinded = false;
    glBindBuffer(BufferTargetToGL(FTarget), 0);
}

// Gives the buffer bound to the target a new store, so this object must be the bound one;
// otherwise the bytes land elsewhere while FSize is recorded here. The contents are replaced, not
// extended: a push of 480 bytes followed by one of 120 leaves 120. Null data reserves the size
// with undefined contents.
void TOpenGLBufferObject::Push(const void* data, int64_t size)
{
    glBufferData(BufferTargetToGL(FTarget), static_cast<GLsizeiptr>(size), data, BufferUsageToGL(FUsage));
    FSize = size;
}

// May be called inside or outside a Bind and Unbind pair, since it makes the binding it needs
// itself.
void TOpenGLBufferObject::Clear()
{
    FSize = 0;
    Unlink();
    // The data store is given up (size 0); the GL name stays.
    const GLenum target = BufferTargetToGL(FTarget);
    glBindBuffer(target, FHandle);
    glBufferData(target, 0, nullptr, BufferUsageToGL(FUsage));
    // Inside a Bind the binding has to survive, or FBinded would claim a binding that GL no longer
    // has.
    if (!FBinded) glBindBuffer(target, 0);
}

// Maps the store of the buffer bound to the target, so Bind must come first. The pointer is valid
// until SynchronizedUnmap, and glMapBuffer returns null when the mapping fails.
void* TOpenGLBufferObject::SynchronizedMap(TBufferAccessMode mode)
{
    return glMapBuffer(BufferTargetToGL(FTarget), BufferAccessToGL(mode));
}

void TOpenGLBufferObject::SynchronizedUnmap() { glUnmapBuffer(BufferTargetToGL(FTarget)); }

// Reads one GL error, which also clears it, and throws if there was one. The resource text needs
// one %s, which receives for example "TOpenGLBufferObject (Error = 1281)".
void TOpenGLBufferObject::CheckError(const char* resource) const
{
    const GLenum code = glGetError();
    if (code != 0)
        throw fmx::Exception(fmx::Format(
            resource, {fmx::Format("%s (Error = %d)", {"TOpenGLBufferObject", static_cast<int64_t>(code)})}));
}

// Has to run before LinkWithShaderProgram, which ties the program's block to the number stored
// here. The binding goes to GL_UNIFORM_BUFFER whatever FTarget is, and glBindBufferBase replaces
// the general binding of that target as well.
void TOpenGLBufferObject::LinkWithBindingPoint(Cardinal bindingPoint, bool errorCheck)
{
    FBindingPoint = bindingPoint;
    glBindBufferBase(GL_UNIFORM_BUFFER, bindingPoint, FHandle);
    if (errorCheck) CheckError("TBufferObject.LinkWithBindingPoint failed: %s");
}

// Connects a named uniform block of the program to this buffer's binding point and, while the
// buffer is bound, uploads data too. The block index is looked up while FLinked is false and then
// kept, so the kept index belongs to the program and block name of the call that set it.
void TOpenGLBufferObject::LinkWithShaderProgram(
    TShaderProgram* program, const std::string& blockName, const void* data, int64_t size, bool errorCheck)
{
    const GLuint prog = program ? static_cast<GLuint>(program->GetProg()) : 0;
    constexpr const char* linkFailed = "TBufferObject.LinkWithShaderProgram failed: %s";
    if (!FLinked) {
        FBlockIndex = glGetUniformBlockIndex(prog, blockName.c_str());
        // The name is unknown to the program, or the block was dropped by the shader linker as
        // unused. FLinked stays false, so the next call looks it up again. The signed cast prints
        // the index as -1 instead of 4294967295.
        if (FBlockIndex == GL_INVALID_INDEX)
            throw fmx::Exception(fmx::Format("TBufferObject.LinkWithShaderProgram failed: invalid uniform block index "
                                             "(program=%d, index=%d, name=%s)",
                {static_cast<int64_t>(prog), static_cast<int64_t>(static_cast<int32_t>(FBlockIndex)), blockName}));
        if (errorCheck) CheckError(linkFailed);
        FLinked = true;
    }
    // Repeated on each call, so that a binding point changed by a later LinkWithBindingPoint
    // reaches the program without a new lookup.
    glUniformBlockBinding(prog, FBlockIndex, FBindingPoint);
    if (errorCheck) CheckError(linkFailed);
    // Outside a Bind no buffer of ours is known to be current, so data and size are ignored and
    // the call just links.
    if (FBinded) {
        glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(size), data, GL_DYNAMIC_DRAW);
        if (errorCheck) CheckError(linkFailed);
    }
}

// ---------------------------------------------------------------- texture map

void TextureAttachTargets(fmx::TTexture* texture, uint32_t& bindTarget, uint32_t& attachTarget)
{
    // A framework texture carries no kind and counts as 2D. A cube map is the case where the two
    // targets differ: it is bound as a whole, but a frame buffer takes one face, the one in
    // AttachedCubeMapFace.
    auto* vt = dynamic_cast<TVantrelTexture*>(texture);
    if (!vt) {
        bindTarget = attachTarget = GL_TEXTURE_2D;
    } else if (vt->Kind == TVantrelTextureKind::CubeMap) {
        bindTarget = GL_TEXTURE_CUBE_MAP;
        attachTarget = CubeMapFaceToGL(vt->AttachedCubeMapFace);
    } else {
        uint32_t binding;
        vt->GetBindingAndKind(binding, bindTarget);
        attachTarget = bindTarget;
    }
}

// Detaches a colour texture from the frame buffer bound at the moment, so the owner in FFBO must
// be bound. For depth and stencil just the map entry is cleared; Reset detaches those two points
// itself.
void TOpenGLFBOTextureMap::RemoveTexture(TRenderTarget target)
{
    fmx::TTexture* texture = FTargets[static_cast<size_t>(target)];
    if (texture && target != TRenderTarget::Depth && target != TRenderTarget::Stencil) {
        uint32_t bindTarget, attachTarget;
        TextureAttachTargets(texture, bindTarget, attachTarget);
        glFramebufferTexture2D(GL_FRAMEBUFFER, FFBO->RenderTargetToValue(target), attachTarget, 0, 0);
    }
    FTargets[static_cast<size_t>(target)] = nullptr;
}

// ---------------------------------------------------------------- frame buffers

TOpenGLFrameBufferObject::TOpenGLFrameBufferObject(
    fmx::TContext3D* context, bool isMultisampleBuffer, fmx::TMultisample multisample)
    : TFrameBufferObject(context, isMultisampleBuffer, multisample)
{
    // Called here and not left to the base constructor: a virtual call made while the base is
    // being built would not reach this class's overrides. The destructor calls Done for the same
    // reason.
    Init();
}

TOpenGLFrameBufferObject::~TOpenGLFrameBufferObject() { Done(); }

void TOpenGLFrameBufferObject::CreateFrameBuffer()
{
    // An existing name is kept together with its attachments, so a repeated call neither leaks nor
    // empties the frame buffer.
    if (FHandle == 0) {
        GLuint handle = 0;
        glGenFramebuffers(1, &handle);
        FHandle = handle;
    }
}

void TOpenGLFrameBufferObject::DestroyFrameBuffer()
{
    if (FHandle != 0) {
        GLuint handle = FHandle;
        glDeleteFramebuffers(1, &handle);
        // With the handle at 0 a second call does nothing, and CreateFrameBuffer can make a new
        // name.
        FHandle = 0;
    }
}

void TOpenGLFrameBufferObject::Bind(fmx::TContext3D* context)
{
    if (FHandle == 0) return;
    glBindFramebuffer(GL_FRAMEBUFFER, FHandle);
    if (auto* c = dynamic_cast<TVantrelContext*>(context)) c->PushFBO(this);
}

void TOpenGLFrameBufferObject::Unbind(fmx::TContext3D* context)
{
    // Without an engine context there is no stack to consult, so the default frame buffer is
    // restored.
    auto* c = dynamic_cast<TVantrelContext*>(context);
    if (!c) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return;
    }
    // The pop must come before the query. With A bound and then B inside it, unbinding B pops B,
    // finds A as current and binds A's handle.
    c->PopFBO();
    // Back to the frame buffer this one was nested in, not to the one just left.
    TFrameBufferObject* enclosing = c->GetCurrentlyBoundBuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, enclosing ? enclosing->GetHandle() : 0);
}

// Judges the frame buffer bound to GL_FRAMEBUFFER, not this object as such; FHandle merely labels
// the message. Returns true when complete, returns false for the two attachment codes while no
// texture is in the map, and throws in the other cases.
bool TOpenGLFrameBufferObject::CheckFrameBufferStatus()
{
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) return true;
    // Decides between a quiet false and an exception for those two codes. After a false, Prepare
    // and Clear return without touching GL.
    const bool hasTextures = FTextures && FTextures->Count() > 0;
    const std::string head = "error #%d: failed to use framebuffer-object #%d\r\n";
    auto raise = [&](const char* text) {
        // Both placeholders sit in head, and text is appended to the same format string, so the
        // texts must hold no percent sign.
        throw fmx::Exception(fmx::Format(head + text, {static_cast<int64_t>(status), static_cast<int64_t>(FHandle)}));
    };
    constexpr const char* incompleteAttachment =
        "Not all framebuffer attachment points are framebuffer attachment complete. This means that at least one "
        "attachment point with a renderbuffer or texture attached has its attached object no longer in existence or "
        "has an attached image with a width or height of zero, or the color attachment point has a "
        "non-color-renderable "
        "image attached, or the depth attachment point has a non-depth-renderable image attached, or the stencil "
        "attachment point has a non-stencil-renderable image attached.";
    constexpr const char* dimensions = "Not all attached images have the same width and height.";
    constexpr const char* restrictions =
        "The combination of internal formats of the attached images violates an implementation-dependent set of "
        "restrictions.";
    switch (status) {
    case 0x8CD6:
        if (hasTextures) raise(incompleteAttachment);
        return false;
    case 0x8CD7:
        if (hasTextures) raise(dimensions);
        return false;
    case 0x8CDD: raise(restrictions); break;
    default: raise("unexpected error");
    }
    return false;
}

void TOpenGLFrameBufferObject::CheckMaxAttachments(TRenderTarget target)
{
    const int index = static_cast<int>(target);
    if (index < static_cast<int>(TRenderTarget::Color_1)) return;
    // Color_0 takes one attachment too, hence the 2: Color_1 needs 0 + 2 = 2 and Color_4 needs 3 +
    // 2 = 5.
    const int needed = index - static_cast<int>(TRenderTarget::Color_1) + 2;
    GLint available = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &available);
    if (available < needed) throw fmx::Exception("failed to attach texture to FBO - not enough attachments available");
}

Cardinal TOpenGLFrameBufferObject::RenderTargetToValue(TRenderTarget target)
{
    switch (target) {
    case TRenderTarget::Color_0: return GL_COLOR_ATTACHMENT0;
    case TRenderTarget::Depth: return GL_DEPTH_ATTACHMENT;
    case TRenderTarget::Stencil: return GL_STENCIL_ATTACHMENT;
    default: break;
    }
    // The colour targets from Color_1 on have consecutive ordinals, as GL's attachments do, so
    // Color_5 becomes GL_COLOR_ATTACHMENT1 + 4, which is GL_COLOR_ATTACHMENT5. Values outside the
    // range fall back to attachment 0.
    const int index = static_cast<int>(target);
    if (index >= static_cast<int>(TRenderTarget::Color_1) && index <= static_cast<int>(TRenderTarget::Color_15))
        return GL_COLOR_ATTACHMENT1 + static_cast<Cardinal>(index - static_cast<int>(TRenderTarget::Color_1));
    return GL_COLOR_ATTACHMENT0;
}

void TOpenGLFrameBufferObject::AttachTexture(fmx::TContext3D* context, fmx::TTexture* texture, TRenderTarget target)
{
    if (!texture) return;
    // Checked before any GL state changes, so that a failure here needs no clean-up.
    CheckMaxAttachments(target);
    // The texture needs a GL name before it can be attached, so one that has none is initialised
    // now.
    if (texture->GetHandle() == 0) texture->Initialize();
    if (FTextures->TextureExists(target, texture)) return;
    if (!FContext) FContext = context;
    uint32_t bindTarget, attachTarget;
    TextureAttachTargets(texture, bindTarget, attachTarget);
    uint32_t binding = GL_TEXTURE_BINDING_2D;
    if (bindTarget == GL_TEXTURE_CUBE_MAP)
        binding = GL_TEXTURE_BINDING_CUBE_MAP;
    else if (bindTarget == GL_TEXTURE_3D)
        binding = GL_TEXTURE_BINDING_3D;
    else if (bindTarget == GL_TEXTURE_2D_ARRAY)
        binding = GL_TEXTURE_BINDING_2D_ARRAY;
    // The binding query depends on the bind target; the saved name belongs to the texture unit
    // active now and goes back to the same target in TRestore.
    GLint saved = 0;
    glGetIntegerv(binding, &saved);
    glBindTexture(bindTarget, static_cast<GLuint>(texture->GetHandle()));
    Bind(FContext);
    // Runs on normal return and when a later step throws, for instance the completeness check.
    // Without it the frame buffer would stay on the context's stack and the texture would stay
    // bound.
    struct TRestore {
        TOpenGLFrameBufferObject* Self;
        uint32_t Target;
        GLint Saved;
        ~TRestore()
        {
            Self->Unbind(Self->FContext);
            glBindTexture(Target, static_cast<GLuint>(Saved));
        }
    } restore{this, bindTarget, saved};
    if (static_cast<int>(target) >= RenderTargetCount)
        throw fmx::Exception("TFrameBufferObject.AttachTexture() - unsupported target");
    glFramebufferTexture2D(
        GL_FRAMEBUFFER, RenderTargetToValue(target), attachTarget, static_cast<GLuint>(texture->GetHandle()), 0);
    // Entered in the map before the check, because CheckFrameBufferStatus throws for a bad
    // attachment when the map holds a texture and otherwise just returns false.
    FTextures->AddTexture(texture, target);
    FSize = fmx::TPoint(texture->GetWidth(), texture->GetHeight());
    CheckFrameBufferStatus();
}

namespace {
// Binds the frame buffer for a scope.
struct TBoundScope {
    // With an engine context scopes can nest on one frame buffer: Resize holds a scope while
    // CreateDepthBuffer opens another, and the inner Unbind finds the same buffer still on the
    // stack and binds it again. The frame buffer must outlive the scope.
    TOpenGLFrameBufferObject* FBO;
    fmx::TContext3D* Context;
    TBoundScope(TOpenGLFrameBufferObject* fbo, fmx::TContext3D* context) : FBO(fbo), Context(context)
    {
        FBO->Bind(Context);
    }
    ~TBoundScope() { FBO->Unbind(Context); }
};
} // namespace

// Gives colour attachment 0 storage with FMSValue samples. Resize also comes here for a buffer
// that is not multisampled; in GL a sample count of 0 means ordinary storage. FRenderBuf is
// overwritten, so an earlier render buffer has to be destroyed first.
void TOpenGLFrameBufferObject::CreateRenderBuffer(int32_t width, int32_t height)
{
    TBoundScope bound(this, FContext);
    GLuint rb = 0;
    glGenRenderbuffers(1, &rb);
    FRenderBuf = rb;
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    FOwnsRenderBuf = true;
    FSize = fmx::TPoint(width, height);
    CheckFrameBufferStatus();
}

// Deletes the GL name if this object made it; a name without the ownership flag is just forgotten.
void TOpenGLFrameBufferObject::DestroyRenderBuffer()
{
    if (FOwnsRenderBuf && FRenderBuf != 0) {
        GLuint rb = FRenderBuf;
        glDeleteRenderbuffers(1, &rb);
    }
    FRenderBuf = 0;
    FOwnsRenderBuf = false;
}

// One packed buffer with 24 depth and 8 stencil bits serves both attachment points.
void TOpenGLFrameBufferObject::CreateDepthBuffer(int32_t width, int32_t height)
{
    TBoundScope bound(this, FContext);
    GLuint db = 0;
    glGenRenderbuffers(1, &db);
    FDepthBuf = db;
    glBindRenderbuffer(GL_RENDERBUFFER, db);
    // The sample count has to match that of the colour attachment, or the frame buffer is
    // incomplete.
    if (FIsMultisampleBuffer)
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_DEPTH24_STENCIL8, width, height);
    else
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, db);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, db);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    FOwnsDepthBuf = true;
    FSize = fmx::TPoint(width, height);
    CheckFrameBufferStatus();
}

void TOpenGLFrameBufferObject::DestroyDepthBuffer()
{
    if (FOwnsDepthBuf && FDepthBuf != 0) {
        GLuint db = FDepthBuf;
        glDeleteRenderbuffers(1, &db);
    }
    FDepthBuf = 0;
    FOwnsDepthBuf = false;
}

// Uses a render buffer that stays the caller's: FDepthBuf and FOwnsDepthBuf are not set, so
// DestroyDepthBuffer will not delete it. Its storage is allocated anew at the given size, which
// discards what it held.
void TOpenGLFrameBufferObject::AttachDepthBuffer(Cardinal buffer, fmx::TPoint size)
{
    TBoundScope bound(this, FContext);
    glBindRenderbuffer(GL_RENDERBUFFER, buffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, size.X, size.Y);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, buffer);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    CheckFrameBufferStatus();
}

void TOpenGLFrameBufferObject::Reset()
{
    if (FHandle == 0 || !FTextures || FTextures->Count() == 0) return;
    // Has to be open before RemoveAll, since RemoveTexture detaches from whichever frame buffer is
    // bound.
    TBoundScope bound(this, FContext);
    FTextures->RemoveAll();
    // Attaching texture 0 empties the point whatever sits there, a render buffer included; Resize
    // attaches the depth buffer again for that case.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    FTextures->Clear();
}

void TOpenGLFrameBufferObject::Resize(int32_t width, int32_t height)
{
    FSize = fmx::TPoint(width, height);
    TBoundScope bound(this, FContext);
    // New storage on an existing name keeps its attachment, so the multisample branch just
    // reallocates. The sample count stays FMSValue, so colour and depth still agree.
    if (FIsMultisampleBuffer) {
        if (FRenderBuf != 0) {
            glBindRenderbuffer(GL_RENDERBUFFER, FRenderBuf);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_RGBA8, width, height);
        }
        if (FDepthBuf != 0) {
            glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuf);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_DEPTH24_STENCIL8, width, height);
        } else {
            CreateDepthBuffer(width, height);
        }
    } else {
        if (FRenderBuf != 0) {
            glBindRenderbuffer(GL_RENDERBUFFER, FRenderBuf);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        } else if (!FTextures || !FTextures->GetTextureByTarget(TRenderTarget::Color_0)) {
            // A texture at colour 0 stays the target: a render buffer there would hide it.
            CreateRenderBuffer(width, height);
        }
        if (FDepthBuf != 0) {
            glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuf);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
            // Reset may have detached it along with the attached textures.
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, FDepthBuf);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepthBuf);
        } else {
            CreateDepthBuffer(width, height);
        }
    }
    // The branches that reuse a name leave it bound, so the binding is dropped here for all of
    // them.
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    CheckFrameBufferStatus();
}

// Chooses which attachments the fragment outputs write to, in the frame buffer bound now. Position
// in the list is the output number: Color_1 and Color_3 send output 0 to attachment 1 and output 1
// to attachment 3.
void TOpenGLFrameBufferObject::Prepare(TRenderTargets targets)
{
    if (!CheckFrameBufferStatus()) return;
    std::vector<GLenum> buffers;
    for (int i = 0; i < RenderTargetCount; ++i) {
        const auto t = static_cast<TRenderTarget>(i);
        if (t == TRenderTarget::Depth || t == TRenderTarget::Stencil || !targets.Contains(t)) continue;
        buffers.push_back(RenderTargetToValue(t));
    }
    // With depth or stencil alone the list is empty and the draw buffers stay as they were.
    if (!buffers.empty()) glDrawBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
    ReportPending(this, "TFrameBufferObject.Prepare()");
}

void TOpenGLFrameBufferObject::Clear(
    TRenderTargets targets, const TAlphaColorF& color, Single depth, Cardinal stencil, bool forceDraw)
{
    if (!CheckFrameBufferStatus()) return;
    const GLfloat rgba[4] = {color.R, color.G, color.B, color.A};
    // glClearBufferfv addresses a draw-buffer slot, not an attachment: after Prepare([Color_0])
    // slots 1 and up are GL_NONE and a clear of Color_1 .. Color_4 would reach nothing. Each
    // colour target is therefore cleared through slot 0 set to its own attachment, and the
    // caller's draw buffers are put back afterwards (unless the one attachment is asked to stay).
    GLint boundFbo = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &boundFbo);
    // The default frame buffer has no GL_COLOR_ATTACHMENT points, so naming one in glDrawBuffers
    // would be an error there; unless forceDraw is set, its slots are cleared by index.
    const bool ownAttachments = boundFbo != 0;
    std::vector<GLenum> savedDrawBuffers;
    bool drawBuffersChanged = false;
    if (ownAttachments && !forceDraw) {
        GLint maxDrawBuffers = 0;
        glGetIntegerv(GL_MAX_DRAW_BUFFERS, &maxDrawBuffers);
        // Reads each slot and then trims the GL_NONE entries at the end: attachment 0, none,
        // attachment 2, none, none is kept as three entries. The inner gap must stay, as it holds
        // a position.
        for (GLint k = 0; k < maxDrawBuffers; ++k) {
            GLint value = GL_NONE;
            glGetIntegerv(GL_DRAW_BUFFER0 + k, &value);
            savedDrawBuffers.push_back(static_cast<GLenum>(value));
        }
        while (!savedDrawBuffers.empty() && savedDrawBuffers.back() == GL_NONE) savedDrawBuffers.pop_back();
    }
    for (int i = 0; i < RenderTargetCount; ++i) {
        const auto t = static_cast<TRenderTarget>(i);
        if (!targets.Contains(t)) continue;
        if (t == TRenderTarget::Depth) {
            const GLfloat d = depth;
            // glClearBufferfv obeys the depth write mask, so depth writes must be on for this to
            // have an effect.
            glClearBufferfv(GL_DEPTH, 0, &d);
            ReportPending(this, "TFrameBufferObject.Clear() - clearing depth");
        } else if (t == TRenderTarget::Stencil) {
            const GLint s = static_cast<GLint>(stencil);
            glClearBufferiv(GL_STENCIL, 0, &s);
            ReportPending(this, "TFrameBufferObject.Clear() - clearing stencil");
        } else {
            const int colorIndex = t == TRenderTarget::Color_0 ? 0 : i - static_cast<int>(TRenderTarget::Color_1) + 1;
            int drawBuffer = colorIndex;
            if (forceDraw || ownAttachments) {
                // The one attachment now sits in draw-buffer slot 0, so that is the slot to clear.
                const GLenum attachment = RenderTargetToValue(t);
                glDrawBuffers(1, &attachment);
                drawBuffer = 0;
                // With forceDraw nothing is put back, and the last colour attachment cleared
                // remains the single draw buffer.
                drawBuffersChanged = !forceDraw;
            }
            glClearBufferfv(GL_COLOR, drawBuffer, rgba);
            ReportPending(this, "TFrameBufferObject.Clear() - activating render target");
        }
    }
    if (drawBuffersChanged) {
        // Trimming left nothing because each slot was GL_NONE. One explicit entry restores that,
        // as GL sets the slots beyond the list to GL_NONE itself.
        if (savedDrawBuffers.empty()) savedDrawBuffers.push_back(GL_NONE);
        glDrawBuffers(static_cast<GLsizei>(savedDrawBuffers.size()), savedDrawBuffers.data());
    }
}

// Sets three entries of the table and leaves the others alone. It must run before code creates
// buffers through that table.
void AddOpenGLBufferClasses(TContextBackend& ABackend)
{
    ABackend.BufferObjectClass = &MakeBufferObject;
    ABackend.FrameBufferObjectClass = &MakeFrameBufferObject;
    ABackend.FBOTextureMapClass = &MakeTextureMap;
}

} // namespace vantrel
