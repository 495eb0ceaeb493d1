/*
 * Implements the backend-neutral part of a 3D context: capability queries go to the default
 * context class, and the backend supplies programs and extensions. A frame runs from
 * BeginSceneRendering through DoBeginScene and the draws to EndSceneRendering, which must match
 * each successful begin because the canvas lock is held in between. Draws reach DoDrawPrimitives,
 * which applies the current pass's material and repeats the geometry for the intermediate passes.
 * Frame buffers and render passes sit on stacks in the context, while shader programs, the current
 * program, extensions and draw counters are globals shared by all contexts.
 */
#include "lib/context/context.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/core/log.h"
#include "framework/core/rtti.h"
#include "framework/graphics/bitmap.h"
#include "framework/scene3d/shaders.h"
#include "lib/context/backend.h"
#include "lib/context/texturing.h"

namespace vantrel {

using fmx::TMatrix3D;

// InitContext copies both planes into the context, so a change here reaches a context only when it
// is next initialised.
Single DefaultNearPlane = 0.1f;
Single DefaultFarPlane = 10000.0f;
// When true, DoDrawPrimitives swallows framework exceptions instead of passing them on, and shader
// builds are told about the mode.
bool DesignTimeMode = false;
// Zero means the blending table is not in use: GetBlendingByIndex then answers with the default
// setting and ApplyProcessDefaultBlending does nothing.
int32_t MaxDrawBuffersLimit = 0;

namespace {
// The programs all contexts share; made on first use, freed with the shared context or at the
// unit's finalisation (ClearPrograms), while GL is still there.
std::unique_ptr<std::vector<std::unique_ptr<TShaderProgram>>> GSharedProgramList;
// Points into GSharedProgramList without owning the program, so it has to be cleared before that
// program is freed. While it is null, struct uniforms are not uploaded.
TShaderProgram* GCurrentProgram = nullptr;
std::unique_ptr<TExtensions> GGlobalExtensions;
// Counts open scenes over all contexts, whereas FBeginSceneCount counts those of one context. It
// is changed while the canvas lock is held.
int32_t GSceneNesting = 0;
bool GDefaultBlendingFetched = false;
// Each counter is atomic by itself, but the four are not updated as one, so a reader on another
// thread can catch a draw half counted.
std::atomic<int64_t> GDrawCalls{0}, GDrawInstances{0}, GDrawVertices{0}, GDrawIndices{0};

// Brings a clip plane index into 0..7: -3 becomes 0 and 12 becomes 7, so an index out of range
// addresses the nearest end plane and raises no error.
int Clamp8(int32_t i) { return i < 0 ? 0 : (i > 7 ? 7 : i); }

// Turns homogeneous coordinates into a point: (2, 4, 6, 2) gives (1, 2, 3).
fmx::TPoint3D VectorToPoint(const fmx::TVector3D& v)
{
    // A W this close to zero marks a direction, or would blow the quotient up, so X, Y and Z are
    // returned undivided.
    if (std::fabs(v.W) < 1e-4f) return {v.X, v.Y, v.Z};
    return {v.X / v.W, v.Y / v.W, v.Z / v.W};
}
} // namespace

fmx::TIndexBufferSupport TVantrelContextClass::IndexBufferSupport() const
{
    // Called for its side effect: the first query creates the shared extensions object. The answer
    // does not depend on it.
    TVantrelContext::GlobalExtensions();
    return fmx::TIndexBufferSupport::Int32;
}

// ---------------------------------------------------------------- class level

const TVantrelContextClass* TVantrelContext::PlatformClass()
{
    // The cast gives null when no default class is set or when it is of another kind. The callers
    // here take null as "no platform" and use a fallback or do nothing.
    return dynamic_cast<const TVantrelContextClass*>(fmx::TContextManager::DefaultContextClass());
}

// Generates one forwarding method per line. The return type is taken from the fallback, so the
// fallback needs the exact type declared in the header; that is why zero is written int32_t(0) and
// the empty text std::string().
#define VANTREL_FORWARD(name, platform, fallback)                                                                      \
    auto TVantrelContext::name()->decltype(fallback)                                                                   \
    {                                                                                                                  \
        const TVantrelContextClass* c = PlatformClass();                                                               \
        return c ? c->platform() : fallback; /* NOLINT(bugprone-macro-parentheses): a member name */                   \
    }
VANTREL_FORWARD(MaxTextureSize, PlatformMaxTextureSize, int32_t(0))
VANTREL_FORWARD(MaxTexture3DSize, PlatformMaxTexture3DSize, int32_t(0))
VANTREL_FORWARD(MaxTextureImageUnits, PlatformMaxTextureImageUnits, int32_t(0))
VANTREL_FORWARD(MaxVertexShaderUniformBlocks, PlatformMaxVertexShaderUniformBlocks, int32_t(0))
VANTREL_FORWARD(MaxFragmentShaderUniformBlocks, PlatformMaxFragmentShaderUniformBlocks, int32_t(0))
VANTREL_FORWARD(MaxUniformBlockSize, PlatformMaxUniformBlockSize, int32_t(0))
VANTREL_FORWARD(MaxDrawBuffers, PlatformMaxDrawBuffers, int32_t(0))
VANTREL_FORWARD(MaxLightCount, PlatformMaxLightCount, int32_t(0))
VANTREL_FORWARD(Style, PlatformStyle, fmx::TContextStyles())
VANTREL_FORWARD(TextureCompressionAllowed, PlatformTextureCompressionAllowed, false)
VANTREL_FORWARD(DirectStateAccess, PlatformDirectStateAccess, int32_t(0))
VANTREL_FORWARD(IsContextAvailable, PlatformIsContextAvailable, false)
VANTREL_FORWARD(GetVendorName, PlatformGetVendorName, std::string())
VANTREL_FORWARD(GetRendererName, PlatformGetRendererName, std::string())
VANTREL_FORWARD(GetVersion, PlatformGetVersion, std::string())
VANTREL_FORWARD(GetExtensionString, PlatformGetExtensionString, std::string())
VANTREL_FORWARD(GetShaderArch, PlatformShaderArch, fmx::TContextShaderArch::GLSL)
#undef VANTREL_FORWARD

bool TVantrelContext::HasAnyErrors()
{
    const TVantrelContextClass* c = PlatformClass();
    return c ? c->PlatformHasAnyErrors() : false;
}

bool TVantrelContext::HasAnyErrors(uint32_t& code)
{
    // Cleared first, so that a caller who puts the code into a message has a defined value even
    // without a platform class.
    code = 0;
    const TVantrelContextClass* c = PlatformClass();
    return c ? c->PlatformHasAnyErrors(code) : false;
}

void TVantrelContext::DoSetTextureFiltering(
    fmx::TTexture* texture, fmx::TTextureStyles styles, int32_t kind, int32_t internalFormat)
{
    if (const TVantrelContextClass* c = PlatformClass())
        c->PlatformSetTextureFiltering(texture, styles, kind, internalFormat);
}

void TVantrelContext::SetPixelState(int32_t width, int32_t height, int32_t depth, int32_t bpp, int32_t pitch)
{
    if (const TVantrelContextClass* c = PlatformClass()) c->PlatformSetPixelState(width, height, depth, bpp, pitch);
}

void TVantrelContext::UnsetPixelState()
{
    if (const TVantrelContextClass* c = PlatformClass()) c->PlatformUnsetPixelState();
}

TExtensions* TVantrelContext::GlobalExtensions()
{
    // Created on first demand. Until the backend has installed its factory the result stays null,
    // and a later call tries again. The global keeps ownership, so the pointer is good until
    // FinalizeContextUnit.
    if (!GGlobalExtensions && ContextBackend().ExtensionsClass) GGlobalExtensions = ContextBackend().ExtensionsClass();
    return GGlobalExtensions.get();
}

// The caller owns the result. A null bitmap gives null, while an empty bitmap, or one that cannot
// be mapped, gives a texture that has its size but no pixels uploaded.
std::unique_ptr<fmx::TTexture> TVantrelContext::BitmapToTexture(fmx::TBitmap* bitmap)
{
    if (!bitmap) return nullptr;
    std::unique_ptr<fmx::TTexture> texture = TVantrelTexture::Create();
    texture->SetSize(bitmap->Width(), bitmap->Height());
    if (bitmap->IsEmpty()) return texture;
    fmx::TBitmapData data;
    if (bitmap->Map(fmx::TMapAccess::Read, data)) {
        try {
            // The upload needs an existing texture object; SetSize may or may not have led to one,
            // so the handle decides.
            if (texture->GetHandle() == 0) texture->Initialize();
            texture->UpdateTexture(data.Data, data.Pitch);
        } catch (...) {
            // The bitmap must not stay mapped when the upload throws, so it is unmapped here and
            // again on the normal path below.
            bitmap->Unmap(data);
            throw;
        }
        bitmap->Unmap(data);
    }
    return texture;
}

void TVantrelContext::ResetDrawCallDiagnostics()
{
    // The counters are cleared one after another, so a draw counted on another thread meanwhile
    // may survive in some of them and not in others.
    GDrawCalls.exchange(0);
    GDrawInstances.exchange(0);
    GDrawVertices.exchange(0);
    GDrawIndices.exchange(0);
}

TDrawCallDiagnostics TVantrelContext::DrawCallDiagnostics()
{
    return {GDrawCalls.load(), GDrawInstances.load(), GDrawVertices.load(), GDrawIndices.load()};
}

void TVantrelContext::AddDrawCallDiagnostics(int64_t calls, int64_t instances, int64_t vertices, int64_t indices)
{
    GDrawCalls.fetch_add(calls);
    GDrawInstances.fetch_add(instances);
    GDrawVertices.fetch_add(vertices);
    GDrawIndices.fetch_add(indices);
}

// ---------------------------------------------------------------- construction

void TVantrelContext::CreateFromWindow(
    void* parent, int32_t width, int32_t height, fmx::TMultisample multisample, bool depthStencil)
{
    // An existing stack is kept, because PushFBO may already have made one and put buffers on it.
    if (!FFBOStack) FFBOStack = std::make_unique<std::vector<TFrameBufferObject*>>();
    FPointThreshold = 5.0f;
    FPointSizeMin = 1.0f;
    FPointSizeMax = 512.0f;
    InitFromWindow(parent, width, height, multisample, depthStencil);
}

void TVantrelContext::CreateFromTexture(fmx::TTexture* texture, fmx::TMultisample multisample, bool depthStencil)
{
    InitFromTexture(texture, multisample, depthStencil);
    // Comes after InitFromTexture here, so this makes the stack only if nothing was pushed during
    // initialisation.
    if (!FFBOStack) FFBOStack = std::make_unique<std::vector<TFrameBufferObject*>>();
    FSmoothTargets = TSmoothTargets();
    // Checked before the passes and the buffers are made, so an invalid context ends here without
    // them.
    if (!Valid()) throw fmx::Exception("TVantrelContext.CreateFromTexture failed - invalid context");
    FPointThreshold = 5.0f;
    FPointSizeMin = 1.0f;
    FPointSizeMax = 512.0f;
    FPasses = std::make_unique<TRenderPasses>(this);
    // The callback keeps a bare pointer to the context. That works because the context owns
    // FPasses and frees it in Done. If the callback fires during that release, ForgetRenderPass
    // finds the other lists already null.
    FPasses->OnLeaving = [this](TRenderPass* pass) { ForgetRenderPass(pass); };
    CreateBuffer();
}

void TVantrelContext::InitContext()
{
    // The base runs first, so the planes set below replace whatever it may have put there.
    fmx::TContext3D::InitContext();
    FNearPlane = DefaultNearPlane;
    FFarPlane = DefaultFarPlane;
    FShaderLights.clear();
}

void TVantrelContext::Done()
{
    // The destructor calls this too, so an explicit earlier call must turn the later one into a
    // no-op.
    if (FDone) return;
    FDone = true;
    FFBOStack.reset();
    // The stack and the intermediate list hold bare pointers to passes. They go before FPasses, so
    // no list still names a pass while the registry is being released.
    FRenderPassStack.reset();
    FIntermediatePasses.reset();
    FCurrentPass = nullptr;
    FPasses.reset();
    DestroyInstanceBuffer();
    FShaderLights.clear();
    DoFreeBuffer();
}

// Derived parts are already gone when this runs, so virtual calls made within Done reach this
// class's versions. A derived class that relies on its own overrides has to call Done in its own
// destructor.
TVantrelContext::~TVantrelContext() { Done(); }

void TVantrelContext::DoFreeBuffer()
{
    FDefaultMSFrameBuf.reset();
    FDefaultFrameBuf.reset();
    FTranslucentBuf.reset();
}

void TVantrelContext::DoResize()
{
    // An invalid context keeps its buffers as they are, whatever the new width and height.
    if (!Valid()) return;
    // True only when the context draws straight into its own texture, without a multisample buffer
    // in front of it.
    if (FTexture && FDefaultFrameBuf && !FDefaultMSFrameBuf &&
        FDefaultFrameBuf->GetTextureByRenderTarget(TRenderTarget::Color_0) == FTexture) {
        // Rendering into a texture: the texture takes the new size and stays colour target 0.
        FDefaultFrameBuf->Reset();
        // The texture is finalised before it is given new dimensions, and AttachTexture then hooks
        // it up again at that size.
        FTexture->Finalize();
        FTexture->SetSize(FWidth, FHeight);
        FDefaultFrameBuf->AttachTexture(this, FTexture, TRenderTarget::Color_0);
    }
    if (FDefaultMSFrameBuf)
        FDefaultMSFrameBuf->Resize(FWidth, FHeight);
    else if (FDefaultFrameBuf)
        FDefaultFrameBuf->Resize(FWidth, FHeight);
    if (FTranslucentBuf) FTranslucentBuf->Resize(FWidth, FHeight);
}

// ---------------------------------------------------------------- scenes

int32_t TVantrelContext::SceneNestingCount() { return GSceneNesting; }

// A true result leaves the canvas lock held until the matching EndSceneRendering; false or an
// exception has already released it. Calls may nest, and the nested ones only raise the counters.
bool TVantrelContext::BeginSceneRendering()
{
    fmx::TCanvasLock::Lock();
    bool result = false;
    ++GSceneNesting;
    try {
        // A scene is already open on this context, so DoBeginScene is skipped and the frame goes
        // on with the same binding and viewport.
        if (FBeginSceneCount != 0) {
            result = FBeginSceneCount > 0;
        } else {
            // States are pushed before the scene begins, so that they hold what was set before
            // DoBeginScene changes anything.
            const bool pushed = PushStatesForNestedScene();
            result = DoBeginScene();
            if (!result && pushed) {
                // A begin that failed gets no end, so the pushed states are popped here and the
                // flag that marks them is dropped.
                FStatesPushedForScene = false;
                PopContextStates();
            }
        }
    } catch (...) {
        // The counter is lowered before the lock is released, since the lock is what guards it.
        --GSceneNesting;
        fmx::TCanvasLock::Unlock();
        throw;
    }
    if (!result) {
        // No matching end will come for a scene that did not begin.
        --GSceneNesting;
        fmx::TCanvasLock::Unlock();
        return false;
    }
    // Raised only after success, so that EndSceneRendering can recognise the outermost scene by a
    // count of one.
    ++FBeginSceneCount;
    return true;
}

void TVantrelContext::EndSceneRendering()
{
    // The clean-up sits in a destructor so that it also runs when DoEndScene throws. Otherwise the
    // canvas lock would stay held and the counters would be one too high.
    struct TFinish {
        TVantrelContext* C;
        ~TFinish()
        {
            if (C->FBeginSceneCount > 0) --C->FBeginSceneCount;
            --GSceneNesting;
            fmx::TCanvasLock::Unlock();
        }
    } finish{this};
    // After two nested begins the count is 2: the inner end only lowers it to 1, and the outer end
    // finds 1 and closes the scene. The count is lowered after DoEndScene, so it still reads 1
    // while that runs.
    if (FBeginSceneCount == 1) DoEndScene();
}

bool TVantrelContext::DoBeginScene()
{
    if (!Valid()) return false;
    // Has to precede SetContextSize below, because DoEndScene goes back to the stored viewport.
    StorePreviousContextSize();
    int32_t width, height;
    // A texture already measures in pixels. Without one the context size is multiplied by the
    // scale and rounded: a width of 101 at scale 1.5 gives 151.5 and so 152.
    if (fmx::TTexture* t = GetCurrentTexture()) {
        width = t->GetWidth();
        height = t->GetHeight();
    } else {
        width = static_cast<int32_t>(std::lround(FWidth * FScale));
        height = static_cast<int32_t>(std::lround(FHeight * FScale));
    }
    SetContextSize(0, 0, width, height);
    uint32_t code = 0;
    // This also reports an error still pending from work done before the scene, so the cause may
    // lie earlier than this call.
    if (HasAnyErrors(code))
        RaiseContextException(this, ContextResources::SCannotBeginRenderingScene, {ClassName(), code});
    if (!CanBeginScene()) return false;
    const bool result = fmx::TContext3D::DoBeginScene();
    // With no frame buffer bound, drawing needs a target, so the default one is bound. The flag is
    // set only if that put something on the stack, which lets DoEndScene unbind just what was
    // bound here.
    if (FFBOStack && FFBOStack->empty()) {
        BindDefaultBuffer();
        if (!FFBOStack->empty()) FDefaultBufferFallbackBind = true;
    }
    return result;
}

void TVantrelContext::DoEndScene()
{
    if (!Valid()) return;
    SetContextSize(FOldViewport);
    uint32_t code = 0;
    // Read before the unbinding, so that the code belongs to the scene itself, and raised as the
    // last step.
    const bool failed = HasAnyErrors(code);
    // The fallback binding and the pushed states are undone before an error leaves, so that a
    // failed frame does not leave the default buffer bound for the next one.
    if (FDefaultBufferFallbackBind) {
        if (FFBOStack && !FFBOStack->empty()) UnbindDefaultBuffer();
        FDefaultBufferFallbackBind = false;
    }
    fmx::TContext3D::DoEndScene();
    if (failed) RaiseContextException(this, ContextResources::SCannotEndRenderingScene, {ClassName(), code});
}

// ---------------------------------------------------------------- states and matrices

void TVantrelContext::SetContextStates(fmx::TContextStates states)
{
    // Marks that a whole set is being applied, which SetContextState can look at. It is a counter
    // and not a flag, so that overlapping calls keep it above zero until the last one is through.
    FMultipleSetContextState.fetch_add(1);
    try {
        // States are applied in the order of the enumeration, not in the order the caller listed
        // them. If two of them affect the same setting, the one with the higher ordinal wins.
        for (int i = 0; i < fmx::ContextStateCount; ++i)
            if (states.Contains(static_cast<fmx::TContextState>(i)))
                SetContextState(static_cast<fmx::TContextState>(i));
    } catch (...) {
        FMultipleSetContextState.fetch_sub(1);
        throw;
    }
    FMultipleSetContextState.fetch_sub(1);
    // Gets the complete set once the counter has dropped again; it is not reached if one of the
    // single states threw.
    DoSetContextStates(states);
}

// Installs a matrix from outside. Clearing the flag makes GetProjectionMatrix return it unchanged
// until something asks for a recalculation.
void TVantrelContext::SetProjectionMatrix(const TMatrix3D& m)
{
    FProjectionMatrix = m;
    FRecalcProjectionMatrix = false;
}

namespace {
// Judges by two elements, the X scale and the X offset. A matrix that differs from identity only
// elsewhere, say m22 = 2, still counts as identity.
bool IsRenderToIdentity(const TMatrix3D& m) { return !(m.m41 != 0 || m.m11 != 1); }
} // namespace

TMatrix3D TVantrelContext::GetProjectionMatrix()
{
    if (!FRecalcProjectionMatrix) return FProjectionMatrix;
    // A height of zero would divide by zero, so the aspect falls back to 1. A size of 800 by 400
    // gives 2.
    const float aspect = std::fabs(static_cast<float>(FHeight)) < 1e-12f ? 1.0f : static_cast<float>(FWidth) / FHeight;
    TMatrix3D m = TMatrix3D::CreatePerspectiveFovRH(fmx::DegToRad(FCurrentAngleOfView), aspect, FNearPlane, FFarPlane);
    // Vectors multiply from the left, so factors take effect from left to right: perspective
    // first, then the render-to matrix, then the offset.
    if (!IsRenderToIdentity(FRenderToMatrix)) m = m * FRenderToMatrix;
    // Applied after the projection, the offset is multiplied by W and survives the later division:
    // an X of 1 moves the picture by half the viewport width at every depth.
    m = m * TMatrix3D::CreateTranslation(fmx::TPoint3D(FCenterOffset.X, FCenterOffset.Y, 0));
    // The matrix and its inverse are stored together before the flag is cleared, so cached readers
    // get a matching pair.
    FProjectionMatrix = m;
    FInvProjectionMatrix = m.Inverse();
    FRecalcProjectionMatrix = false;
    return m;
}

// Maps context coordinates to the screen: X runs from 0 to the width, and Y from 0 at the top to
// the height. A render-to matrix that counts as set replaces the whole construction.
TMatrix3D TVantrelContext::GetScreenMatrix()
{
    if (!FRecalcScreenMatrix) return FScreenMatrix;
    TMatrix3D result;
    if (!IsRenderToIdentity(FRenderToMatrix)) {
        result = FRenderToMatrix;
    } else {
        const float w = static_cast<float>(FWidth), h = static_cast<float>(FHeight);
        // Serves only as a yardstick: its X scale, 2 / w, is what the perspective below has to
        // reproduce in the plane Z = 0.
        const TMatrix3D o = TMatrix3D::CreateOrthoOffCenterRH(0, h, w, 0, FNearPlane, FFarPlane);
        const float aspect = std::fabs(h) < 1e-12f ? 1.0f : w / h;
        TMatrix3D p = TMatrix3D::CreatePerspectiveFovRH(fmx::Pi / 6.0f, aspect, FNearPlane, FFarPlane);
        // Puts the plane Z = 0 two units in front of the eye, so that its points have a clip W of
        // 2.
        p = TMatrix3D::CreateTranslation(fmx::TPoint3D(0, 0, -2)) * p;
        // The ratio between the wanted X scale and the one the perspective gives. The translation
        // just applied leaves m11 unchanged.
        const float s = o.m11 / p.m11;
        // The factor 2 cancels the division by W = 2. After centring, with w = 800, X = 0 ends at
        // -1 and X = 800 at 1. The minus sign on Y makes it grow downwards, and Z is turned over
        // too.
        p = TMatrix3D::CreateScaling(fmx::TPoint3D(2 * s, -2 * s, -2 * s)) * p;
        p = TMatrix3D::CreateTranslation(fmx::TPoint3D(-w / 2, -h / 2, 0)) * p;
        result = p;
    }
    FScreenMatrix = result;
    FInvScreenMatrix = result.Inverse();
    FRecalcScreenMatrix = false;
    return result;
}

// ---------------------------------------------------------------- blending

TBlendSettings TVantrelContext::GetBlendings() { return FBlendingBuffers; }

void TVantrelContext::ApplyProcessDefaultBlending()
{
    // Once per process, when the first context is made: done on the first read of the table it
    // landed inside a draw, after the material had set its blending, and blended what it drew.
    if (GDefaultBlendingFetched || MaxDrawBuffersLimit <= 0 || !IsContextAvailable()) return;
    // Set before the call, so that the default is not applied twice even if the call throws or
    // leads back here.
    GDefaultBlendingFetched = true;
    SetBlendingByIndex(0, GetDefaultBlending());
}

void TVantrelContext::SetBlendings(const TBlendSettings& value)
{
    const TBlendSettings copy = value; // value may be our own table
    // The stored table is reset first, so nothing of the old settings remains for an index that
    // SetBlendingByIndex does not take.
    FBlendingBuffers.fill(TBlendSetting());
    // The literal 32 has to fit the size of TBlendSettings, as the subscript is not checked.
    for (int32_t i = 0; i < 32; ++i) SetBlendingByIndex(i, copy[static_cast<size_t>(i)]);
}

// With a limit of 8, index 7 reads the table, while 8 and -1 get the default setting. No error is
// raised.
TBlendSetting TVantrelContext::GetBlendingByIndex(int32_t index) const
{
    if (MaxDrawBuffersLimit > 0 && index >= 0 && index < MaxDrawBuffersLimit)
        return FBlendingBuffers[static_cast<size_t>(index)];
    return TBlendSetting::Create(false);
}

uint32_t TVantrelContext::MemoryBarrierFlagsToValue(TMemoryBarrierFlags flags)
{
    uint32_t result = 0;
    // The bound is the highest flag ordinal handled here. A flag added after 12 would be ignored
    // until this is raised.
    for (int i = 0; i <= 12; ++i)
        if (flags.Contains(static_cast<TMemoryBarrierFlag>(i)))
            result |= MemoryBarrierFlagToValue(static_cast<TMemoryBarrierFlag>(i));
    return result;
}

// ---------------------------------------------------------------- frame buffers

void TVantrelContext::BindDefaultBuffer()
{
    // The multisample buffer comes first when there is one. With neither buffer nothing is bound,
    // which is why DoBeginScene looks at the stack again afterwards.
    if (FDefaultMSFrameBuf)
        FDefaultMSFrameBuf->Bind(this);
    else if (FDefaultFrameBuf)
        FDefaultFrameBuf->Bind(this);
}

void TVantrelContext::UnbindDefaultBuffer()
{
    // Makes the same choice as BindDefaultBuffer, so the multisample buffer must not be created or
    // freed between the two calls, or the wrong buffer would be unbound.
    if (FDefaultMSFrameBuf)
        FDefaultMSFrameBuf->Unbind(this);
    else if (FDefaultFrameBuf)
        FDefaultFrameBuf->Unbind(this);
}

TFrameBufferObject* TVantrelContext::GetCurrentlyBoundBuffer() const
{
    // Null means that no buffer was pushed on this context's stack.
    if (!FFBOStack || FFBOStack->empty()) return nullptr;
    return FFBOStack->back();
}

void TVantrelContext::AttachTextureToDefaultBuffer(fmx::TTexture* texture, TRenderTarget target)
{
    if (!texture || !FDefaultFrameBuf) return;
    // An attachment needs a texture object, so a texture without a handle is initialised first.
    if (texture->GetHandle() == 0) texture->Initialize();
    FDefaultFrameBuf->AttachTexture(this, texture, target);
}

void TVantrelContext::AttachTextureToTranslucentBuffer(fmx::TTexture* texture, TRenderTarget target)
{
    if (!texture || !FTranslucentBuf) return;
    if (texture->GetHandle() == 0) texture->Initialize();
    FTranslucentBuf->AttachTexture(this, texture, target);
}

// Hands the depth buffer of the default target to the translucent one, so that translucent drawing
// can be tested against the depth of the scene already drawn.
void TVantrelContext::LinkDepthBufferToTranslucentBuffer()
{
    if (!FTranslucentBuf) return;
    fmx::TPoint size;
    // The size is worked out as in DoBeginScene, so the attachment agrees with the viewport of the
    // scene.
    if (fmx::TTexture* t = GetCurrentTexture())
        size = fmx::TPoint(t->GetWidth(), t->GetHeight());
    else
        size = fmx::TPoint(
            static_cast<int32_t>(std::lround(FWidth * FScale)), static_cast<int32_t>(std::lround(FHeight * FScale)));
    // The depth of the scene is in the buffer BindDefaultBuffer picks, so the multisample one has
    // priority here as well.
    TFrameBufferObject* source = FDefaultMSFrameBuf ? FDefaultMSFrameBuf.get() : FDefaultFrameBuf.get();
    if (!source) return;
    FTranslucentBuf->AttachDepthBuffer(source->GetDepthBuf(), size);
}

fmx::TTexture* TVantrelContext::GetCurrentTexture() const
{
    // A bound frame buffer decides alone: if it has no texture at colour target 0 the result is
    // what it returns for that, and FTexture is not consulted.
    if (TFrameBufferObject* fbo = GetCurrentlyBoundBuffer())
        return fbo->GetTextureByRenderTarget(TRenderTarget::Color_0);
    return FTexture;
}

fmx::TTexture* TVantrelContext::GetDefaultTexture() const
{
    return FDefaultFrameBuf ? FDefaultFrameBuf->GetTextureByRenderTarget(TRenderTarget::Color_0) : nullptr;
}

void TVantrelContext::PushFBO(TFrameBufferObject* fbo)
{
    if (!FFBOStack) FFBOStack = std::make_unique<std::vector<TFrameBufferObject*>>();
    // The stack does not own the buffers. A buffer has to be popped before it is freed, or
    // GetCurrentlyBoundBuffer would return a dangling pointer.
    FFBOStack->push_back(fbo);
}

TFrameBufferObject* TVantrelContext::PopFBO()
{
    if (!FFBOStack || FFBOStack->empty()) return nullptr;
    TFrameBufferObject* top = FFBOStack->back();
    FFBOStack->pop_back();
    return top;
}

// ---------------------------------------------------------------- shader programs

TShaderProgram* TVantrelContext::GetCurrentProgram() { return GCurrentProgram; }

int32_t TVantrelContext::SharedProgramCount()
{
    return GSharedProgramList ? static_cast<int32_t>(GSharedProgramList->size()) : 0;
}

namespace {
// A linear search whose key is the pair of vertex and pixel shader handles. Geometry and
// tessellation shaders take no part in it.
TShaderProgram* FindProgram(uintptr_t vs, uintptr_t ps)
{
    if (!GSharedProgramList) return nullptr;
    for (auto& p : *GSharedProgramList)
        if (p->GetVS() == vs && p->GetPS() == ps) return p.get();
    return nullptr;
}
} // namespace

// Looks up without creating. The result belongs to the shared list and goes stale once the program
// is removed.
TShaderProgram* TVantrelContext::GetProgram(fmx::TContextShader* vs, fmx::TContextShader* ps) const
{
    if (!vs || !ps || !IsContextAvailable() || vs->GetHandle() == 0 || ps->GetHandle() == 0 || !GSharedProgramList)
        return nullptr;
    return FindProgram(vs->GetHandle(), ps->GetHandle());
}

void TVantrelContext::RemoveProgram(TShaderProgram* program)
{
    if (!program || !GSharedProgramList) return;
    // Compares pointers only, so a program that is not in the list is left alone.
    for (auto it = GSharedProgramList->begin(); it != GSharedProgramList->end(); ++it)
        if (it->get() == program) {
            if (GCurrentProgram == program) GCurrentProgram = nullptr;
            // Taken out before the erase, so the program is destroyed on return, when the list no
            // longer contains it and is whole again.
            std::unique_ptr<TShaderProgram> freed = std::move(*it);
            GSharedProgramList->erase(it);
            return;
        }
}

void TVantrelContext::RemoveProgram(fmx::TContextShader* vs, fmx::TContextShader* ps)
{
    RemoveProgram(GetProgram(vs, ps));
}

// Programs are found by handle, so this has to run while both shaders still have theirs; with a
// zero handle nothing is released.
void TVantrelContext::ReleaseProgram(fmx::TContextShader* vs, fmx::TContextShader* ps)
{
    if (!vs || !ps || !IsContextAvailable() || vs->GetHandle() == 0 || ps->GetHandle() == 0 || !GSharedProgramList)
        return;
    RemoveProgram(FindProgram(vs->GetHandle(), ps->GetHandle()));
}

void TVantrelContext::ClearPrograms()
{
    if (!GSharedProgramList) return;
    // Cleared before the programs go, as it points to one of them.
    GCurrentProgram = nullptr;
    // Out of the global first, so that no look-up during a program's release finds the list.
    std::unique_ptr<std::vector<std::unique_ptr<TShaderProgram>>> list = std::move(GSharedProgramList);
    list.reset();
}

// Returns the cached program for the vertex and pixel pair or builds and stores a new one. Null
// means that no context is available or that one of the two has no handle yet. The context may be
// null, in which case the default class builds the program.
TShaderProgram* TVantrelContext::FindOrCreateProgram(TVantrelContext* context, fmx::TContextShader* vs,
    fmx::TContextShader* gs, fmx::TContextShader* tse, fmx::TContextShader* tsc, fmx::TContextShader* ps)
{
    if (!IsContextAvailable() || !vs || !ps || vs->GetHandle() == 0 || ps->GetHandle() == 0) return nullptr;
    if (TShaderProgram* found = FindProgram(vs->GetHandle(), ps->GetHandle())) return found;
    const fmx::TContext3DClass* cls = context ? &context->GetClass() : fmx::TContextManager::DefaultContextClass();
    std::unique_ptr<TShaderProgram> program = TShaderProgram::Create(cls, vs, gs, tse, tsc, ps);
    // The list is also made anew here after ClearPrograms has taken the old one away.
    if (!GSharedProgramList) GSharedProgramList = std::make_unique<std::vector<std::unique_ptr<TShaderProgram>>>();
    TShaderProgram* result = program.get();
    GSharedProgramList->push_back(std::move(program));
    if (HasAnyErrors())
        RaiseContextException(
            context, "cannot activated created shader program: %s", {cls ? cls->ClassName() : std::string("?")});
    return result;
}

void TVantrelContext::UseShaders(TVantrelContext* context, fmx::TContextShader* vs, fmx::TContextShader* gs,
    fmx::TContextShader* tse, fmx::TContextShader* tsc, fmx::TContextShader* ps)
{
    if (!IsContextAvailable() || !vs || !ps || vs->GetHandle() == 0 || ps->GetHandle() == 0) return;
    TShaderProgram* program = FindOrCreateProgram(context, vs, gs, tse, tsc, ps);
    // Recorded before activation, so the global names the new program while Use runs. If no
    // program came back it becomes null and the backend's default is activated instead.
    GCurrentProgram = program;
    if (program)
        program->Use();
    else if (ContextBackend().ShaderProgramClass)
        ContextBackend().ShaderProgramClass->ActivateDefault();
}

void TVantrelContext::SetShaders(fmx::TContextShader* vs, fmx::TContextShader* gs, fmx::TContextShader* tse,
    fmx::TContextShader* tsc, fmx::TContextShader* ps)
{
    if (!vs || !ps) return;
    // Handles are made before UseShaders, which returns without a word when the vertex or pixel
    // shader has none. The other three stages are optional and may be null.
    for (fmx::TContextShader* s : {vs, ps, gs, tse, tsc})
        if (s && s->GetHandle() == 0) fmx::TContextManager::InitializeShader(s);
    if (IsContextAvailable()) UseShaders(this, vs, gs, tse, tsc, ps);
}

void TVantrelContext::DoSetShaders(fmx::TContextShader* vs, fmx::TContextShader* ps)
{
    // Unlike SetShaders this does not initialise the shaders, so both need a handle already or the
    // call has no effect.
    if (IsContextAvailable()) UseShaders(this, vs, nullptr, nullptr, nullptr, ps);
}

// Returns the handle of the built shader, or 0 when no context is available. An invalid default
// class throws instead, and so does a driver error after the build.
uintptr_t TVantrelContext::CompileShaderSource(int32_t shaderType, const std::vector<uint8_t>& source)
{
    const fmx::TContext3DClass* cls = fmx::TContextManager::DefaultContextClass();
    if (!cls || !cls->Valid()) throw fmx::Exception("cannot compile shader source - invalid context class");
    if (!IsContextAvailable()) return 0;
    if (!ContextBackend().ShaderProgramClass) fmx::InternalError("no shader program class installed");
    const uintptr_t handle = ContextBackend().ShaderProgramClass->BuildShader(shaderType, source, DesignTimeMode);
    if (HasAnyErrors()) {
        // The source carries a terminating zero.
        std::string text(source.begin(), source.end());
        if (!text.empty()) text.pop_back();
        RaiseShaderCompileException(
            nullptr, DesignTimeMode, ContextResources::SCannotCreateShader, cls->ClassName(), "", text);
    }
    return handle;
}

// ---------------------------------------------------------------- passes

void TVantrelContext::ExecuteRenderPass(TRenderPass* pass, PRenderContext renderContext)
{
    // A pass without a begin callback is skipped entirely, as is a call without a render context.
    if (!pass || !pass->OnBeginRendering || !renderContext) return;
    IVantrelRenderPassController* controller = pass->GetController();
    if (!controller) throw fmx::EInvalidCast("Invalid class typecast");
    // A reference into the render context rather than a copy, so the context has to outlive the
    // loop.
    const TRenderListProc& listProc = controller->GetRenderProc() == TRenderPassRenderingProc::ListRendering
        ? renderContext->ListRenderingProc
        : renderContext->DefaultRenderingProc;
    if (!pass->BeginScene()) return;
    try {
        int32_t n = pass->GetIterations();
        // Zero iterations count as one, while a negative number runs none, though the scene is
        // still opened and closed.
        if (n == 0) n = 1;
        for (int32_t i = 0; i < n; ++i) {
            pass->OnBeginRendering(this, i, pass);
            // Read after the begin callback in every round, so that callback can still change the
            // method. A method not listed draws nothing here, but both callbacks run.
            switch (controller->GetMethod()) {
            case TRenderPassMethod::RenderListToFBO:
                if (listProc) listProc(renderContext);
                break;
            case TRenderPassMethod::RectToFBO:
                controller->RenderToContext(this, controller->GetOutputTexture(),
                    fmx::TRectF(0, 0, static_cast<float>(FWidth), static_cast<float>(FHeight)), fmx::TPointF(0, 0));
                break;
            }
            if (pass->OnEndRendering) pass->OnEndRendering(this, i, pass);
        }
    } catch (...) {
        // BeginScene succeeded, so EndScene has to follow even when a callback or the drawing
        // throws.
        pass->EndScene();
        throw;
    }
    pass->EndScene();
}

// False says that no pass is registered at all. With passes registered the result is true, even if
// none is of the requested type.
bool TVantrelContext::ExecuteRenderPasses(TRenderPassType type, PRenderContext renderContext)
{
    if (!renderContext || !FPasses || FPasses->Count() == 0) return false;
    // The loop runs over a local list, so a callback may change the registry. It must not free a
    // pass still waiting in this list, as the pointers here are not updated.
    std::vector<TRenderPass*> passes;
    if (type == TRenderPassType::Pre)
        passes = FPasses->GetPreProcessingPasses();
    else if (type == TRenderPassType::Post)
        passes = FPasses->GetPostProcessingPasses();
    for (TRenderPass* p : passes) ExecuteRenderPass(p, renderContext);
    return true;
}

void TVantrelContext::BeginRenderPass(TRenderPass* pass)
{
    if (!FRenderPassStack) FRenderPassStack = std::make_unique<std::vector<TRenderPass*>>();
    // After beginning A and then B, B is current; one EndRenderPass makes A current again.
    // DoDrawPrimitives takes its material from the current pass.
    FRenderPassStack->push_back(pass);
    FCurrentPass = pass;
}

void TVantrelContext::EndRenderPass()
{
    // An end without a begin is tolerated and leaves no pass current.
    if (FRenderPassStack && !FRenderPassStack->empty()) FRenderPassStack->pop_back();
    FCurrentPass = FRenderPassStack && !FRenderPassStack->empty() ? FRenderPassStack->back() : nullptr;
}

void TVantrelContext::ForgetRenderPass(TRenderPass* pass)
{
    // A pass that leaves the registry is freed: no list of the context may keep it.
    const auto drop = [pass](std::vector<TRenderPass*>* list) {
        // Removes every occurrence, because a pass that was begun twice is on the stack twice.
        if (list) list->erase(std::remove(list->begin(), list->end(), pass), list->end());
    };
    drop(FIntermediatePasses.get());
    drop(FRenderPassStack.get());
    // Done after the stack has been cleared of the pass, so the new top cannot be the same pass
    // again.
    if (FCurrentPass == pass)
        FCurrentPass = FRenderPassStack && !FRenderPassStack->empty() ? FRenderPassStack->back() : nullptr;
}

void TVantrelContext::AddIntermediatePass(TRenderPass* pass)
{
    if (!FIntermediatePasses) FIntermediatePasses = std::make_unique<std::vector<TRenderPass*>>();
    // A pass is listed once. A duplicate would make DoDrawPrimitives draw the geometry one more
    // time.
    for (TRenderPass* p : *FIntermediatePasses)
        if (p == pass) return;
    FIntermediatePasses->push_back(pass);
}

// ---------------------------------------------------------------- drawing

void TVantrelContext::DirectDrawPrimitives(fmx::TPrimitivesKind kind, const void* vertices, const void* indices,
    const fmx::TVertexDeclaration& decl, int32_t vertexSize, int32_t vertexCount, int32_t indexSize, int32_t indexCount)
{
    // Both overloads reduce their enumeration to the same byte, so the values of the two must stay
    // distinct where they mean different things.
    DoDirectDrawPrimitives(
        static_cast<uint8_t>(kind), vertices, indices, decl, vertexSize, vertexCount, indexSize, indexCount);
}

void TVantrelContext::DirectDrawPrimitives(TVantrelPrimitivesKind kind, const void* vertices, const void* indices,
    const fmx::TVertexDeclaration& decl, int32_t vertexSize, int32_t vertexCount, int32_t indexSize, int32_t indexCount)
{
    DoDirectDrawPrimitives(
        static_cast<uint8_t>(kind), vertices, indices, decl, vertexSize, vertexCount, indexSize, indexCount);
}

void TVantrelContext::DoDirectDrawPrimitives(uint8_t kind, const void* vertices, const void* indices,
    const fmx::TVertexDeclaration& decl, int32_t vertexSize, int32_t vertexCount, int32_t indexSize, int32_t indexCount)
{
    DoDrawPrimitives(kind, vertices, indices, decl, vertexSize, vertexCount, indexSize, indexCount);
}

// Draws the geometry once for the current pass and once more for each intermediate pass that has a
// shader. A material that was applied is reset on the normal and on the failing path. Driver
// errors are checked once, after the last of these draws.
void TVantrelContext::DoDrawPrimitives(uint8_t kind, const void* vertices, const void* indices,
    const fmx::TVertexDeclaration& decl, int32_t vertexSize, int32_t vertexCount, int32_t indexSize, int32_t indexCount)
{
    try {
        TRenderPass* pass = FCurrentPass;
        fmx::TMaterial* m = nullptr;
        if (pass) {
            // An unsupported kind ends the call quietly, intermediate passes included.
            if (!pass->IsPrimitivesKindSupported(kind)) return;
            if (fmx::TMaterialSource* src = pass->GetControllerShader()) {
                // Without a controller shader the material stays null, which ResetMaterial
                // accepts, and the draw uses whatever material the caller has set.
                m = fmx::TMaterialSource::ValidMaterial(src);
                if (pass->OnApplyMaterial) pass->OnApplyMaterial(nullptr, m);
                ApplyMaterial(m);
            }
        }
        try {
            fmx::TContext3D::DoDrawPrimitives(
                kind, vertices, indices, decl, vertexSize, vertexCount, indexSize, indexCount);
            if (FIntermediatePasses)
                for (TRenderPass* ip : *FIntermediatePasses) {
                    fmx::TMaterialSource* src = ip->GetControllerShader();
                    if (!src) continue;
                    fmx::TMaterial* mi = fmx::TMaterialSource::ValidMaterial(src);
                    ApplyMaterial(mi);
                    try {
                        fmx::TContext3D::DoDrawPrimitives(
                            kind, vertices, indices, decl, vertexSize, vertexCount, indexSize, indexCount);
                    } catch (...) {
                        // Undone innermost first: this material here, then that of the current
                        // pass in the outer handler.
                        ResetMaterial(mi);
                        throw;
                    }
                    ResetMaterial(mi);
                }
        } catch (...) {
            ResetMaterial(m);
            throw;
        }
        ResetMaterial(m);
        if (HasAnyErrors())
            RaiseContextException(this, ContextResources::SErrorInContextMethodPlatform, {"DoDrawPrimitives"});
        // The backend is left on its default program after the draw, so the next draw has to
        // activate its own.
        if (IsContextAvailable() && ContextBackend().ShaderProgramClass)
            ContextBackend().ShaderProgramClass->ActivateDefault();
    } catch (const fmx::Exception&) {
        // Only framework exceptions are caught. They are dropped at design time and passed on
        // otherwise; any other exception leaves either way.
        if (!DesignTimeMode) throw;
    }
}

void TVantrelContext::ApplyMaterial(fmx::TMaterial* material)
{
    if (!material) return;
    // Runs first, so that the variables set below go to the shaders this material has chosen.
    material->Apply(*this);
    using P = fmx::TMaterial::TProperty;
    // The material answers with the name of its shader variable for the matrix. An empty name
    // means it does not use that matrix, and it is skipped.
    std::string name = material->GetMaterialProperty(P::ShapeloomProjection);
    if (!name.empty()) fmx::TContext3D::SetShaderVariable(name, GetCurrentModelViewProjectionMatrix());
    name = material->GetMaterialProperty(P::Shapeloom);
    if (!name.empty()) fmx::TContext3D::SetShaderVariable(name, FCurrentMatrix);
    name = material->GetMaterialProperty(P::ShapeloomInverseTranspose);
    // Normals need the inverse transpose to stay perpendicular under uneven scaling: a scale of
    // (2, 1, 1) turns into (0.5, 1, 1) for them.
    if (!name.empty()) fmx::TContext3D::SetShaderVariable(name, FCurrentMatrix.Inverse().Transpose());
}

void TVantrelContext::ResetMaterial(fmx::TMaterial* material)
{
    if (material) material->Reset(*this);
}

// ---------------------------------------------------------------- lights

int32_t TVantrelContext::AddLight(const fmx::TLightDescription& light)
{
    // Both overloads append to both lists, so one index names the same light in either of them.
    FLights.push_back(light);
    FShaderLights.push_back(TVantrelShaderLight::Create(light));
    return static_cast<int32_t>(FShaderLights.size()) - 1;
}

int32_t TVantrelContext::AddLight(const TVantrelShaderLight& light)
{
    FLights.push_back(light.ToLightDescription());
    FShaderLights.push_back(light);
    return static_cast<int32_t>(FShaderLights.size()) - 1;
}

void TVantrelContext::RemoveLight(int32_t index)
{
    // Later lights move down: with three lights, removing index 0 turns index 2 into 1, so indices
    // kept by callers have to be adjusted. Each list is checked against its own size.
    if (index < 0) return;
    if (index < static_cast<int32_t>(FLights.size())) FLights.erase(FLights.begin() + index);
    if (index < static_cast<int32_t>(FShaderLights.size())) FShaderLights.erase(FShaderLights.begin() + index);
}

void TVantrelContext::ClearLights()
{
    FLights.clear();
    FShaderLights.clear();
}

// ---------------------------------------------------------------- instances

void TVantrelContext::CreateInstanceBuffer()
{
    // Does nothing when the buffer exists, so SetInstances can call it every time.
    if (!FInstanceVAO) FInstanceVAO = CreateBufferObject(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, this);
}

void TVantrelContext::DestroyInstanceBuffer() { FInstanceVAO.reset(); }

void TVantrelContext::SetInstances(int32_t count, const void* data)
{
    // Stored before the early return, so a count of zero or less still takes effect. The buffer
    // and its old contents are kept in that case.
    FInstanceCount = count;
    if (count <= 0) return;
    CreateInstanceBuffer();
    FInstanceVAO->Bind();
    try {
        // The data must hold 64 bytes for each instance, so 10 instances need 640. The count is
        // widened first, because 40 million instances already exceed what 32 bits can hold.
        FInstanceVAO->Push(data, static_cast<int64_t>(count) * 64);
    } catch (...) {
        FInstanceVAO->Unbind();
        throw;
    }
    FInstanceVAO->Unbind();
}

// ---------------------------------------------------------------- shader variables

void TVantrelContext::SetShaderVariable(const std::string& name, const TMatrix3D& matrix, bool asMat4)
{
    // Chooses between passing the matrix on as one matrix variable and the inherited route.
    if (asMat4)
        DoSetShaderVariableMatrix(name, matrix);
    else
        fmx::TContext3D::SetShaderVariable(name, matrix);
}

void TVantrelContext::DoSetShaderVariable(const std::string& name, const TMatrix3D& m)
{
    // After the transposition each of the four vectors holds a column of the original, the first
    // being m11, m21, m31, m41. A shader gets one output component as the dot product of such a
    // vector with the position.
    const TMatrix3D t = m.Transpose();
    const fmx::TVector3D rows[4] = {{t.m11, t.m12, t.m13, t.m14}, {t.m21, t.m22, t.m23, t.m24},
        {t.m31, t.m32, t.m33, t.m34}, {t.m41, t.m42, t.m43, t.m44}};
    fmx::TContext3D::SetShaderVariable(name, rows, 4);
}

void TVantrelContext::SetShaderVariableInt(const std::string& name, int32_t value)
{
    DoSetShaderVariableInt(name, &value, 0);
}

void TVantrelContext::SetShaderVariableArrayOfStruct(
    const std::string& name, const fmx::TTypeInfo* type, int32_t count, const void* data)
{
    // The callee advances the pointer it is given, so it gets a local one and the caller's stays
    // where it is.
    const uint8_t* cursor = static_cast<const uint8_t*>(data);
    DoSetShaderVariableArrayOfStruct(name, type, count, cursor);
}

namespace {

// The field types the struct upload can tell apart. Other stands for those it refuses with an
// exception.
enum class TUniformFieldKind : uint8_t {
    Int32,
    Boolean,
    Enumeration,
    Single,
    Double,
    PointF,
    Point3D,
    Vector3D,
    AlphaColorF,
    Matrix3D,
    StaticArray,
    Other
};

TUniformFieldKind UniformFieldKind(const fmx::TRecordField& f)
{
    const fmx::TTypeInfo* t = f.FieldType;
    if (!t) return TUniformFieldKind::Other;
    // Tested before the kind, because FieldType then describes one element and would otherwise be
    // taken for a single field of that type.
    if (f.IsStaticArray) return TUniformFieldKind::StaticArray;
    switch (t->Kind) {
    // Integers of any size but 4 bytes are refused, as the upload copies exactly 4.
    case fmx::tkInteger: return t->Size == 4 ? TUniformFieldKind::Int32 : TUniformFieldKind::Other;
    case fmx::tkEnumeration: return t->IsBoolean ? TUniformFieldKind::Boolean : TUniformFieldKind::Enumeration;
    case fmx::tkFloat:
        return t->Size == 4 ? TUniformFieldKind::Single
            : t->Size == 8  ? TUniformFieldKind::Double
                            : TUniformFieldKind::Other;
    case fmx::tkRecord:
        // Records are recognised by the identity of their type information, not by name or layout.
        // Any other nested record is refused unless it comes in a static array.
        if (t == fmx::TypeInfoOf<fmx::TPointF>()) return TUniformFieldKind::PointF;
        if (t == fmx::TypeInfoOf<fmx::TPoint3D>()) return TUniformFieldKind::Point3D;
        if (t == fmx::TypeInfoOf<fmx::TVector3D>()) return TUniformFieldKind::Vector3D;
        if (t == fmx::TypeInfoOf<fmx::TAlphaColorF>()) return TUniformFieldKind::AlphaColorF;
        if (t == fmx::TypeInfoOf<fmx::TMatrix3D>()) return TUniformFieldKind::Matrix3D;
        return TUniformFieldKind::Other;
    default: return TUniformFieldKind::Other;
    }
}

} // namespace

// Uploads an array of records field by field, using the run-time type description for names and
// offsets. Static arrays inside a record are handled by recursion. The pointer ends just past the
// last element, but stays unmoved when there is no context, no current program or nothing to
// upload.
void TVantrelContext::DoSetShaderVariableArrayOfStruct(
    const std::string& name, const fmx::TTypeInfo* type, int32_t count, const uint8_t*& data)
{
    if (!IsContextAvailable() || !GCurrentProgram || count <= 0) return;
    if (!type)
        throw fmx::Exception("TVantrelContext.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!");
    // Holds for the recursion too, so a static array field must consist of records; one of plain
    // floats ends here.
    if (type->Kind != fmx::tkRecord) throw fmx::EInvalidCast("Invalid class typecast");
    if (type->Fields.empty())
        throw fmx::Exception("TVantrelContext.DoSetShaderVariableArrayOfStruct - structure fields missing");

    // Single vectors and smaller values go out as one four-component vector, with the unused
    // components set to zero.
    auto vec = [&](const std::string& n, const fmx::TVector3D& v) { fmx::TContext3D::SetShaderVariable(n, &v, 1); };
    for (int32_t k = 0; k < count; ++k) {
        // Field offsets count from the start of the element, so this base stays fixed while the
        // fields are walked.
        const uint8_t* element = data;
        for (const fmx::TRecordField& f : type->Fields) {
            // For the name "u", element 2 and field "a" this gives "u[2].a". In a nested array it
            // becomes the new base name, as in "u[2].b[1].c".
            const std::string uniform = fmx::Format("%s[%d].%s", {name, k, f.Name});
            const uint8_t* p = element + f.Offset;
            switch (UniformFieldKind(f)) {
            case TUniformFieldKind::Int32: {
                int32_t v;
                // The fields are copied out instead of being read through a cast pointer, because
                // a packed record may leave them unaligned.
                std::memcpy(&v, p, 4);
                DoSetShaderVariableInt(uniform, &v, 0);
                break;
            }
            case TUniformFieldKind::Boolean: {
                // Boolean (1 byte) and LongBool (4 bytes): any non-zero byte is True.
                bool set = false;
                // Looks at no less than one byte and no more than eight, whatever size the type
                // reports.
                for (size_t b = 0; b < std::max<size_t>(f.FieldType->Size, 1) && b < 8; ++b) set = set || p[b] != 0;
                int32_t v = set ? 1 : 0;
                DoSetShaderVariableInt(uniform, &v, 0);
                break;
            }
            case TUniformFieldKind::Enumeration: {
                // Starts at zero because an enumeration may take one or two bytes. On a
                // little-endian machine those land in the low end and the rest stays zero.
                int32_t v = 0;
                std::memcpy(&v, p, std::min<size_t>(f.FieldType->Size, 4));
                DoSetShaderVariableInt(uniform, &v, 0);
                break;
            }
            case TUniformFieldKind::Single: {
                float v;
                std::memcpy(&v, p, 4);
                vec(uniform, {v, 0, 0, 0});
                break;
            }
            case TUniformFieldKind::Double: {
                double v;
                std::memcpy(&v, p, 8);
                // Narrowed to single precision, so digits beyond that are lost.
                vec(uniform, {static_cast<float>(v), 0, 0, 0});
                break;
            }
            case TUniformFieldKind::PointF: {
                fmx::TPointF v;
                std::memcpy(&v, p, sizeof v);
                vec(uniform, {v.X, v.Y, 0, 0});
                break;
            }
            case TUniformFieldKind::Point3D: {
                fmx::TPoint3D v;
                std::memcpy(&v, p, sizeof v);
                vec(uniform, {v.X, v.Y, v.Z, 0});
                break;
            }
            case TUniformFieldKind::Vector3D: {
                fmx::TVector3D v;
                std::memcpy(&v, p, sizeof v);
                vec(uniform, v);
                break;
            }
            case TUniformFieldKind::AlphaColorF: {
                TAlphaColorF v;
                std::memcpy(&v, p, sizeof v);
                vec(uniform, {v.R, v.G, v.B, v.A});
                break;
            }
            case TUniformFieldKind::Matrix3D: {
                TMatrix3D v;
                std::memcpy(&v, p, sizeof v);
                DoSetShaderVariableMatrix(uniform, v);
                break;
            }
            case TUniformFieldKind::StaticArray: {
                // A separate pointer for the recursion, so the position in the outer array is not
                // disturbed.
                const uint8_t* inner = p;
                DoSetShaderVariableArrayOfStruct(uniform, f.FieldType, static_cast<int32_t>(f.ElementCount), inner);
                break;
            }
            default:
                // Raised in the middle of the walk, so fields before this one have already been
                // uploaded.
                throw fmx::Exception(
                    fmx::Format("structure field \"%s\" - type not supported in shader language!", {f.Name}));
            }
        }
        // Steps by the whole record, padding included: three records of 32 bytes move it by 96.
        data += type->Size;
    }
    if (HasAnyErrors()) RaiseContextException(this, ContextResources::SShaderVariableNotFound, {name});
}

// ---------------------------------------------------------------- clipping, frustum, boundary

void TVantrelContext::ActivateClipPlane(int32_t index, const TPlaneF& plane)
{
    // The index is clamped, so activating plane 9 overwrites plane 7. The same holds for the other
    // clip plane methods.
    TClipPlaneF& e = FClippingPlanes[static_cast<size_t>(Clamp8(index))];
    e.Plane = plane;
    e.Enabled = true;
}

void TVantrelContext::DeactivateClipPlane(int32_t index)
{
    TClipPlaneF& e = FClippingPlanes[static_cast<size_t>(Clamp8(index))];
    // The plane is zeroed as well as disabled, so activating it again requires the equation to be
    // passed once more.
    e.Plane = TPlaneF::Create(0, 0, 0, 0);
    e.Enabled = false;
}

const TClipPlaneF* TVantrelContext::GetClippingPlane(int32_t index) const
{
    // Not null for any index. It points into the context, so it shows later changes and is valid
    // as long as the context lives.
    return &FClippingPlanes[static_cast<size_t>(Clamp8(index))];
}

bool TVantrelContext::IsClippingPlaneActive(int32_t index) const
{
    return FClippingPlanes[static_cast<size_t>(Clamp8(index))].Enabled;
}

void TVantrelContext::SetFrustum(const TVantrelFrustum& frustum)
{
    FFrustum = frustum;
    // Derived from the frustum and stored beside it, so both have to be set together, as here.
    FFrustumBox = frustum.ToBoundingBox();
}

// Takes the picking ray for a screen point and walks along it as far as its start lies from the
// world origin. No depth is read, so the result need not lie on a drawn object.
fmx::TPoint3D TVantrelContext::ScreenToWorld(const fmx::TPointF& screenPos, fmx::TProjection projection)
{
    fmx::TVector3D pos, dir;
    Pick(screenPos.X, screenPos.Y, projection, pos, dir);
    const float l = pos.Length();
    // With pos (0, 0, -10), dir (0, 0, 1) and W zero in both, the length is 10 and the result is
    // the origin.
    return VectorToPoint(pos + dir * l);
}

void TVantrelContext::LogDrawCall(
    const std::string& method, const TShaderProgram* program, const fmx::TTexture* texture, int32_t index)
{
    // A missing object is printed as a question mark, so the zero set here does not reach the log
    // and cannot be mistaken for a real handle of 0.
    const int64_t prog = program ? static_cast<int64_t>(program->GetProg()) : 0;
    const int64_t tex = texture ? static_cast<int64_t>(texture->GetHandle()) : 0;
    if (program && texture)
        fmx::Log.d(fmx::Format("%s - Program = %d, Texture = %d, Index = %d", {method, prog, tex, index}));
    else if (program)
        fmx::Log.d(fmx::Format("%s - Program = %d, Texture = ?, Index = %d", {method, prog, index}));
    else if (texture)
        fmx::Log.d(fmx::Format("%s - Program = ?, Texture = %d, Index = %d", {method, tex, index}));
    else
        fmx::Log.d(fmx::Format("%s - Program = ?, Texture = ?, Index = %d", {method, index}));
}

// ---------------------------------------------------------------- unit

void InitializeContextUnit()
{
    // Overwrites whatever was assigned earlier, so a program that wants other planes has to set
    // them after this call and before it creates its contexts.
    DefaultNearPlane = 0.1f;
    DefaultFarPlane = 10000.0f;
    ShaderCompileErrorsRaise = true;
}

void FinalizeContextUnit()
{
    // Does nothing if the programs were already freed with the shared context. They go before the
    // extensions object, which is then still there while they are released.
    TVantrelContext::ClearPrograms();
    GGlobalExtensions.reset();
}

} // namespace vantrel
