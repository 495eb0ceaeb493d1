/*
 * Builds an offscreen context on a composite texture and brackets the drawing of opaque and
 * translucent objects into it. A change of size or scale goes through DoResize, which drops
 * buffers, context and texture and then makes texture, context and buffers anew. The drawing calls
 * fetch the context through Context() and do nothing, or return false, while there is none. The
 * opaque pair belongs before the translucent pair, since it clears the depth that translucent
 * objects are tested against. The base class collects translucent colour in a separate buffer,
 * while the legacy class blends it over the opaque image.
 */
#include "lib/passes/renderer.h"

#include <cmath>

#include "framework/scene3d/context3d.h"
#include "lib/context/context.h"
#include "lib/passes/composite_renderer.h"
#include "lib/passes/viewport_link.h"

namespace vantrel {

namespace {
using B = TBlendFactor;
// Zero in all four channels, the start value that the summing blends of the translucent pass need.
const TAlphaColorF Transparent{0, 0, 0, 0};
} // namespace

TRenderer::TRenderer(const std::string& AId, fmx::TComponent* AOwner, TRendererFlags AFlags,
    TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : OnCreateCompositeTexture(std::move(ACompositeTextureEvent)), FId(AId), FFlags(AFlags), FOwner(AOwner)
{
    // Virtual calls made from here reach the TRenderer versions, because the derived part does not
    // exist yet. A derived class that overrides CreateContext or CreateBuffers has to do its own
    // setup in its own constructor.
    TakeSizeFromOwner();
}

TRenderer::~TRenderer()
{
    // In a destructor this call reaches the empty base version, so a derived class has to release
    // its buffers in its own destructor.
    FreeBuffers(true);
    // The context renders into the texture: it goes first.
    FSharedContext.reset();
    FCompositeTexture.reset();
}

void TRenderer::TakeSizeFromOwner()
{
    if (auto* viewport = dynamic_cast<IVantrelViewport*>(FOwner)) {
        // Rounds to the nearest pixel, halves away from zero: a width of 799.5 gives 800.
        FSize = {static_cast<int32_t>(std::lround(viewport->GetWidth())),
            static_cast<int32_t>(std::lround(viewport->GetHeight()))};
        FScale = viewport->GetViewportScale();
    } else if (auto* pass = dynamic_cast<TVantrelRenderPassController*>(FOwner)) {
        FSize = pass->GetViewportSize();
        FScale = pass->GetViewportScale();
    } else {
        // With any other owner the renderer stays at 64 x 64 and scale 1 without a context until a
        // resize makes one.
        return;
    }
    CreateContext();
}

// Null both when no context exists and when it is of another type; callers treat the two cases
// alike.
TVantrelContext* TRenderer::Context() const { return dynamic_cast<TVantrelContext*>(FSharedContext.get()); }

TFrameBufferObject* TRenderer::GetDefaultFrameBuf() const
{
    TVantrelContext* c = Context();
    return c ? c->GetDefaultFrameBuf() : nullptr;
}

TFrameBufferObject* TRenderer::GetTranslucentBuf() const
{
    TVantrelContext* c = Context();
    return c ? c->GetTranslucentBuf() : nullptr;
}

void TRenderer::SetSize(const fmx::TPoint& AValue)
{
    if (!(AValue == FSize)) DoResize(AValue, FScale);
}

void TRenderer::SetScale(float AValue)
{
    if (AValue != FScale) DoResize(FSize, AValue);
}

void TRenderer::DoResize(const fmx::TPoint& ASize, float AScale)
{
    // Compares with the live context and not with FSize, so a call with unchanged values still
    // builds a missing context. Resize to 64 x 64 at scale 1 does so on a fresh renderer, while
    // SetSize with the same size returns before it gets here.
    if (FSharedContext && FSharedContext->GetWidth() == ASize.X && FSharedContext->GetHeight() == ASize.Y &&
        FSharedContext->GetScale() == AScale)
        return;
    FSize = ASize;
    FScale = AScale;
    CreateContext();
    // Has to follow CreateContext, which frees the buffers of the old context first.
    CreateBuffers();
}

void TRenderer::CreateContext()
{
    try {
        FreeBuffers(false);
        FSharedContext.reset();
        FCompositeTexture.reset();
    } catch (const fmx::Exception& e) {
        // Each stage adds its own text to the message, so the log tells which step failed. After a
        // failure in any later stage the context is null, and the Begin calls return false until a
        // resize succeeds.
        throw fmx::Exception("Failed to destroy renderer context, before creating a new one - " + e.Message());
    }
    fmx::TTexture* texture = nullptr;
    try {
        texture = CreateCompositeTexture();
    } catch (const fmx::Exception& e) {
        throw fmx::Exception("Failed to create renderer composite texture - " + e.Message());
    }
    try {
        FSharedContext = fmx::TContextManager::CreateFromTexture(texture, FMultisample, true);
    } catch (const fmx::Exception& e) {
        throw fmx::Exception("Failed to create renderer context - " + e.Message());
    }
}

fmx::TTexture* TRenderer::CreateCompositeTexture()
{
    FCompositeTexture.reset();
    // The handler may fill FCompositeTexture through the reference. If it leaves it empty, the
    // code below makes a plain 2D render target of FSize.
    if (OnCreateCompositeTexture) OnCreateCompositeTexture(this, FSize, FScale, FCompositeTexture);
    if (FCompositeTexture) return FCompositeTexture->GetTexture();
    FCompositeTexture = TVantrelTextureBitmap::Create();
    FCompositeTexture->BeginSetup();
    FCompositeTexture->Style = {fmx::TTextureStyle::RenderTarget};
    FCompositeTexture->SetComponents(TPixelFormatEx::RGBA8);
    FCompositeTexture->SetFormat(TPixelFormatEx::BGRA);
    FCompositeTexture->SetDataType(TVantrelTextureDataType::dtUnsignedByte);
    FCompositeTexture->SetSize(FSize.X, FSize.Y);
    FCompositeTexture->SetBitmapScale(FScale);
    FCompositeTexture->EndSetup();
    fmx::TTexture* texture = FCompositeTexture->GetTexture();
    texture->SetStyle({fmx::TTextureStyle::RenderTarget});
    texture->SetTextureScale(FScale);
    return texture;
}

void TRenderer::Apply()
{
    if (TVantrelContext* c = Context()) {
        // The hook for a derived class's targets runs before the opaque depth is linked to the
        // translucent buffer. That link lets opaque surfaces hide the translucent objects behind
        // them.
        AttachRenderTargets();
        c->LinkDepthBufferToTranslucentBuffer();
    }
}

void TRenderer::Reset()
{
    TVantrelContext* c = Context();
    if (!c) return;
    if (c->GetDefaultFrameBuf()) c->GetDefaultFrameBuf()->Reset();
    if (c->GetTranslucentBuf()) c->GetTranslucentBuf()->Reset();
}

void TRenderer::BeginMainRenderPass(const fmx::TMatrix3D& ACamera, float AAngleOfView)
{
    TVantrelContext* c = Context();
    if (!c) return;
    c->BeginSceneRendering();
    // A scissor rectangle left over from earlier drawing would crop the clears and the scene.
    c->SetContextState(fmx::TContextState::csScissorOff);
    c->SetCameraMatrix(ACamera);
    c->SetCameraAngleOfView(AAngleOfView);
}

void TRenderer::EndMainRenderPass()
{
    if (TVantrelContext* c = Context()) c->EndSceneRendering();
}

bool TRenderer::BeginOpaqueRendering()
{
    TVantrelContext* c = Context();
    if (!c) return false;
    c->SetContextStates(
        {fmx::TContextState::csZTestOn, fmx::TContextState::csZWriteOn, fmx::TContextState::csFrontFace});
    c->BindDefaultBuffer();
    const bool result = c->BeginScene();
    c->DisableBlendingBuffers();
    TFrameBufferObject* fbo = c->GetDefaultFrameBuf();
    if (fbo) {
        // Works on a copy, so that Depth is cleared but never becomes part of the colour targets
        // given to Prepare. With FRenderTargets = {Color_0}, the clear covers {Color_0, Depth} and
        // Prepare gets {Color_0}.
        TRenderTargets targets = FRenderTargets;
        targets.Include(TRenderTarget::Depth);
        fbo->Clear(targets, FColor, 1.0f, 0, false);
        // These extra targets start at zero and not at the background colour. One that is also in
        // FRenderTargets is cleared twice, and the zero wins because it comes last.
        for (TRenderTarget t : {TRenderTarget::Color_2, TRenderTarget::Color_3, TRenderTarget::Color_4})
            fbo->Clear(t, Transparent, 1.0f, 0, false);
        // Comes after the clears, since they also touch targets that are not in FRenderTargets.
        fbo->Prepare(FRenderTargets);
    }
    return result;
}

void TRenderer::EndOpaqueRendering()
{
    if (TVantrelContext* c = Context()) {
        c->UnbindDefaultBuffer();
        c->EndScene();
    }
}

bool TRenderer::BeginTranslucentRendering()
{
    TVantrelContext* c = Context();
    if (!c) return false;
    c->SetTranslucentRendering(true);
    c->SetContextState(fmx::TContextState::csZTestOn);
    TFrameBufferObject* fbo = c->GetTranslucentBuf();
    if (fbo) {
        fbo->Bind(c);
        // Only colour is cleared. Clearing depth would lose the opaque depth linked in Apply, and
        // translucent objects would show through walls.
        fbo->Clear(TRenderTarget::Color_0, Transparent, 1.0f, 0, false);
        fbo->Clear(TRenderTarget::Color_1, Transparent, 1.0f, 0, false);
    }
    const bool result = c->BeginScene();
    c->SetMemoryBarrierBit(TMemoryBarrierFlag::FrameBufferBarrierBit);
    c->EnableBlendingBuffers();
    const auto add = TBlendEquationFunc::befAdd;
    // Target 0 is a plain sum: 0.25 and then 0.5 give 0.75, in either order, so the objects need
    // no sorting for it.
    c->SetBlendingByIndex(0, TBlendSetting::Create(true, add, B::bfOne, B::bfOne, B::bfOne, B::bfOne));
    // Target 1 gathers coverage as src + dst * (1 - src). From the cleared 0, two layers of 0.5
    // give 0.5 and then 0.75, which is 1 - 0.5 * 0.5 and again does not depend on the order.
    c->SetBlendingByIndex(
        1, TBlendSetting::Create(true, add, B::bfOne, B::bfOneMinusSrcColor, B::bfOne, B::bfOneMinusSrcAlpha));
    for (int i = 2; i <= 4; ++i)
        c->SetBlendingByIndex(i, TBlendSetting::Create(true, add, B::bfOne, B::bfOne, B::bfOne, B::bfOne));
    if (fbo) fbo->Prepare(FRenderTargets);
    return result;
}

void TRenderer::EndTranslucentRendering()
{
    TVantrelContext* c = Context();
    if (!c) return;
    c->EndScene();
    if (TFrameBufferObject* fbo = c->GetTranslucentBuf()) fbo->Unbind(c);
    c->SetTranslucentRendering(false);
    // Takes up the barrier bit set in BeginTranslucentRendering, now that the draws it concerns
    // are done.
    c->FetchMemoryBarrierBit();
    c->SetContextState(fmx::TContextState::csAlphaBlendOff);
}

// ---------------------------------------------------------------- legacy

TLegacyRenderer::TLegacyRenderer(const std::string& AId, fmx::TComponent* AOwner, TRendererFlags AFlags,
    TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : TRenderer(AId, AOwner, AFlags, std::move(ACompositeTextureEvent))
{
    FRenderTargets = TRenderTargets{TRenderTarget::Color_0};
}

bool TLegacyRenderer::BeginOpaqueRendering()
{
    TVantrelContext* c = Context();
    if (!c) return false;
    c->SetContextStates(
        {fmx::TContextState::csZTestOn, fmx::TContextState::csZWriteOn, fmx::TContextState::csFrontFace});
    c->BindDefaultBuffer();
    const bool result = c->BeginScene();
    c->DisableBlendingBuffers();
    if (TFrameBufferObject* fbo = c->GetDefaultFrameBuf()) {
        TRenderTargets targets = FRenderTargets;
        targets.Include(TRenderTarget::Depth);
        fbo->Clear(targets, FColor, 1.0f, 0, false);
        if (FCompositeTexture) c->AttachTextureToDefaultBuffer(FCompositeTexture->GetTexture(), TRenderTarget::Color_0);
        fbo->Prepare(FRenderTargets);
    }
    return result;
}

bool TLegacyRenderer::BeginTranslucentRendering()
{
    TVantrelContext* c = Context();
    if (!c) return false;
    c->SetTranslucentRendering(true);
    // Nothing is cleared here, because the opaque image in the same buffer is what the translucent
    // objects blend over.
    c->SetContextStates(
        {fmx::TContextState::csZTestOn, fmx::TContextState::csZWriteOn, fmx::TContextState::csFrontFace});
    c->BindDefaultBuffer();
    const bool result = c->BeginScene();
    c->EnableBlendingBuffers();
    // Result is src + dst * (1 - src): a source of 0.5 over an opaque 0.8 gives 0.5 + 0.4 = 0.9.
    c->SetBlendingByIndex(0,
        TBlendSetting::Create(
            true, TBlendEquationFunc::befAdd, B::bfOne, B::bfOneMinusSrcColor, B::bfOne, B::bfOneMinusSrcAlpha));
    if (TFrameBufferObject* fbo = c->GetDefaultFrameBuf()) fbo->Prepare(FRenderTargets);
    return result;
}

void TLegacyRenderer::EndTranslucentRendering()
{
    if (TVantrelContext* c = Context()) {
        c->UnbindDefaultBuffer();
        c->EndScene();
        c->SetTranslucentRendering(false);
    }
}

// ---------------------------------------------------------------- factory

std::unique_ptr<TRenderer> CreateRenderer(TRendererType AType, const std::string& AId, fmx::TComponent* AOwner,
    TRendererFlags AFlags, TOnRendererCreateCompositeTexture ACompositeTextureEvent)
{
    switch (AType) {
    case TRendererType::ForwardRenderer:
        return std::make_unique<TForwardRenderer>(AId, AOwner, AFlags, std::move(ACompositeTextureEvent));
    case TRendererType::LegacyRenderer:
        return std::make_unique<TLegacyRenderer>(AId, AOwner, AFlags, std::move(ACompositeTextureEvent));
    }
    // Reached by a value outside the handled cases, such as one cast from a number; callers get an
    // exception and never a null renderer.
    throw fmx::Exception("renderer type not supported: " + std::to_string(static_cast<int>(AType)));
}

} // namespace vantrel
