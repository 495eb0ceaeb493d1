/*
 * Draws a frame into textures this renderer owns and turns them into the final image through
 * embedded passes. CreateBuffers makes the pass controllers and then the textures, and FreeBuffers
 * takes both down in that order. Composite runs the chain: it creates a missing pass instance at
 * first use, hands over the input textures and executes the steps so that each finds its input
 * already drawn. The setters clamp and store a value, then push it to a controller that exists;
 * the Create methods read the stored values again, so settings survive a rebuild. The forward
 * renderer adds the step that attaches the textures to the context's opaque and translucent frame
 * buffers.
 */
#include "lib/passes/composite_renderer.h"

#include <algorithm>

#include "framework/scene3d/context3d.h"
#include "lib/context/context.h"
#include "lib/context/texturing.h"
#include "lib/passes/blur_pass.h"
#include "lib/passes/deferred_composite_pass.h"
#include "lib/passes/fxaa_pass.h"
#include "lib/passes/gi_pass.h"
#include "lib/passes/viewport_link.h"
#include "lib/passes/voxelize_pass.h"

namespace vantrel {

namespace {

// Five targets serve six textures because Color_0 differs between the two frame buffers: albedo in
// the default one, translucent albedo in the translucent one. Color_1 to Color_4 hold the same
// textures in both.
constexpr TRenderTargets GBufferTargets{TRenderTarget::Color_0, TRenderTarget::Color_1, TRenderTarget::Color_2,
    TRenderTarget::Color_3, TRenderTarget::Color_4};

// The caller owns the returned texture. Each side is raised to at least 1, so a renderer that has
// no size yet still gets a usable texture: 0 by 720 becomes 1 by 720.
std::unique_ptr<TVantrelTexture> MakeTarget(const fmx::TPoint& ASize, float AScale, TPixelFormatEx AComponents,
    TPixelFormatEx AFormat, TVantrelTextureDataType AType)
{
    std::unique_ptr<TVantrelTexture> t = TVantrelTexture::Create();
    t->Components = AComponents;
    t->Format = AFormat;
    t->DataType = AType;
    t->SetStyle({fmx::TTextureStyle::RenderTarget});
    t->SetSize(std::max(ASize.X, 1), std::max(ASize.Y, 1));
    t->SetTextureScale(AScale);
    return t;
}

fmx::TTexture* Raw(const std::unique_ptr<TVantrelTexture>& ATexture) { return ATexture.get(); }

// Called when a chain step is due but its controller is null. As it never returns, the callers can
// use the controller straight after the check.
[[noreturn]] void Missing(const char* AWhat) { throw fmx::Exception(std::string("renderer do not contain ") + AWhat); }

} // namespace

const TMemoryBarrierFlags AllMemoryBarriers{TMemoryBarrierFlag::VertexAttribArrayBarrierBit,
    TMemoryBarrierFlag::ElementArrayBarrierBit, TMemoryBarrierFlag::UniformBarrierBit,
    TMemoryBarrierFlag::TextureFetchBarrierBit, TMemoryBarrierFlag::ShaderImageAccessBarrierBit,
    TMemoryBarrierFlag::CommandBarrierBit, TMemoryBarrierFlag::PixelBufferBarrierBit,
    TMemoryBarrierFlag::TextureUpdateBarrierBit, TMemoryBarrierFlag::BufferUpdateBarrierBit,
    TMemoryBarrierFlag::FrameBufferBarrierBit, TMemoryBarrierFlag::TransformFeedbackBarrierBit,
    TMemoryBarrierFlag::AtomicCounterBarrierBit, TMemoryBarrierFlag::ShaderStorageBarrierBit};

TCompositeRenderer::TCompositeRenderer(const std::string& AId, fmx::TComponent* AOwner, TRendererFlags AFlags,
    TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : TRenderer(AId, AOwner, AFlags, std::move(ACompositeTextureEvent))
{
    FRenderTargets = GBufferTargets;
}

TCompositeRenderer::~TCompositeRenderer()
{
    // The base destructor no longer reaches this class's FreeBuffers.
    FreeBuffers(true);
}

// These getters lend pointers that the renderer still owns. They are null until CreateBuffers has
// made the textures, and a rebuild invalidates what was returned earlier, so fetch them again
// rather than storing them.
fmx::TTexture* TCompositeRenderer::GetAlbedoTexture() const { return Raw(FAlbedoTexture); }
fmx::TTexture* TCompositeRenderer::GetTranslucentAlbedoTexture() const { return Raw(FTranslucentAlbedoTexture); }
fmx::TTexture* TCompositeRenderer::GetAlphaTexture() const { return Raw(FAlphaTexture); }
fmx::TTexture* TCompositeRenderer::GetPositionTexture() const { return Raw(FPositionTexture); }
fmx::TTexture* TCompositeRenderer::GetNormalsTexture() const { return Raw(FNormalsTexture); }
fmx::TTexture* TCompositeRenderer::GetEmissiveTexture() const { return Raw(FEmissiveTexture); }

// The owner may be the viewport itself or a pass controller that belongs to one. Any other owner,
// or none, gives null, since dynamic_cast of a null pointer is null.
IVantrelViewport* TCompositeRenderer::OwnerViewport() const
{
    if (auto* v = dynamic_cast<IVantrelViewport*>(FOwner)) return v;
    if (auto* pass = dynamic_cast<TVantrelRenderPassController*>(FOwner)) return pass->GetViewport();
    return nullptr;
}

// A translucent distance set before the context existed was only stored, so it is applied here as
// soon as there is a context to take it.
void TCompositeRenderer::CreateContext()
{
    TRenderer::CreateContext();
    if (TVantrelContext* c = Context()) c->SetTranslucentDistance(FTranslucentDistance);
}

// Whatever exists is freed first, so this also serves as a rebuild. The deferred composite has to
// be created before FXAA, because CreateFXAAPass makes nothing without that controller.
void TCompositeRenderer::CreateBuffers()
{
    FreeBuffers(false);
    CreateDeferredCompositePass();
    CreateEmissiveBlurPass();
    CreateGlobalIllumPasses();
    CreateFXAAPass();
    // With this flag the controllers exist but all six textures stay null, so code using the
    // textures has to allow for null.
    if (FFlags.Contains(TRendererFlag::IgnoreRenderTargets)) return;
    using F = TPixelFormatEx;
    using D = TVantrelTextureDataType;
    FAlbedoTexture = MakeTarget(FSize, FScale, F::RGBA8, F::BGRA, D::dtUnsignedByte);
    FTranslucentAlbedoTexture = MakeTarget(FSize, FScale, F::RGBA16F, F::BGRA, D::dtHalfFloat);
    FAlphaTexture = MakeTarget(FSize, FScale, F::R16F, F::Alpha, D::dtHalfFloat);
    FPositionTexture = MakeTarget(FSize, FScale, F::RGBA16F, F::BGRA, D::dtHalfFloat);
    // Clamping makes a lookup just outside the image return the nearest edge position; with repeat
    // it would return one from the opposite side of the screen.
    FPositionTexture->WrapS = FPositionTexture->WrapT = TVantrelTextureWrap::ClampToEdge;
    FNormalsTexture = MakeTarget(FSize, FScale, F::RGB16F, F::BGR, D::dtHalfFloat);
    // The emissive image has a fixed scale of 0.25 where the other five textures take FScale.
    FEmissiveTexture = MakeTarget(FSize, 0.25f, F::RGB8, F::BGR, D::dtUnsignedByte);
}

// AFinal is true only from the destructor and false when CreateBuffers rebuilds. The passes go
// before the textures because their controllers were given plain pointers to them.
void TCompositeRenderer::FreeBuffers(bool AFinal)
{
    FreeDeferredCompositePass(AFinal);
    FreeEmissiveBlurPass(AFinal);
    FreeGlobalIllumPasses(AFinal);
    FreeFXAAPass(AFinal);
    FreeTextures();
}

void TCompositeRenderer::FreeTextures()
{
    // The frame buffers must not keep freed textures: a new texture at the same address would
    // pass for the one attached.
    TVantrelContext* c = Context();
    for (auto* t : {&FAlbedoTexture, &FTranslucentAlbedoTexture, &FAlphaTexture, &FPositionTexture, &FNormalsTexture,
             &FEmissiveTexture}) {
        // Null entries are normal here: CreateBuffers frees before the first creation, and
        // IgnoreRenderTargets leaves all six unset.
        if (!*t) continue;
        if (c) {
            for (TFrameBufferObject* fbo : {c->GetDefaultFrameBuf(), c->GetTranslucentBuf()})
                if (fbo) fbo->DetachTexture(t->get());
        }
        t->reset();
    }
}

// Composite leaves the composite texture on Color_0 of the default buffer. The albedo texture has
// to be put back before each opaque phase, or the scene would be drawn straight into the final
// image.
bool TCompositeRenderer::BeginOpaqueRendering()
{
    if (TVantrelContext* c = Context()) c->AttachTextureToDefaultBuffer(Raw(FAlbedoTexture), TRenderTarget::Color_0);
    return TRenderer::BeginOpaqueRendering();
}

// ---------------------------------------------------------------- embedded passes

std::string TCompositeRenderer::EmbeddedId(const char* AInfix) const
{
    // The address is written as a decimal number and keeps ids apart when two live renderers share
    // an FId, for example "Main_FXAA_94371840" and "Main_FXAA_94375936".
    return FId + AInfix + std::to_string(reinterpret_cast<uintptr_t>(this));
}

void TCompositeRenderer::SizeEmbedded(TVantrelRenderPassController& AController)
{
    AController.SetViewportSizeAndScaleWithoutResize(OwnerViewport(), FSize, FScale);
}

void TCompositeRenderer::FreeController(
    TVantrelRenderPassController*& AController, std::unique_ptr<TRenderPass>& APass, bool AFinal)
{
    // The pass instance was created by the controller, so it is released while the controller
    // still exists.
    APass.reset();
    TVantrelRenderPassController* ctrl = AController;
    // AController is a reference to the caller's pointer. Clearing it before the delete means that
    // nothing called during the teardown can reach the dying controller through it.
    AController = nullptr;
    if (!ctrl) return;
    // A renderer replaced while its owner lives must not leave its controllers behind: they
    // would pile up with every replacement, and the voxelize one stays in the viewport's pass
    // list. Only an owner on its way out frees them itself, as its components.
    if (AFinal && (!FOwner || FOwner->HasState(fmx::csDestroying))) return;
    if (auto* v = dynamic_cast<IVantrelViewport*>(FOwner)) {
        v->RemoveRenderPass(ctrl);
    } else if (auto* pass = dynamic_cast<TVantrelRenderPassController*>(FOwner)) {
        // The pass that owns this renderer can outlive its viewport's working state, so a viewport
        // already being destroyed is left alone. One that is not a component has no such state and
        // counts as alive.
        auto* component = dynamic_cast<fmx::TComponent*>(pass->GetViewport());
        if (pass->GetViewport() && !(component && component->HasState(fmx::csDestroying)))
            pass->GetViewport()->RemoveRenderPass(ctrl);
    }
    delete ctrl;
}

void TCompositeRenderer::CreateDeferredCompositePass()
{
    FreeDeferredCompositePass(false);
    if (FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) return;
    auto* ctrl = new TVantrelRenderPassDeferredComposite(FOwner);
    FDeferredCompositeCtrl = ctrl;
    ctrl->Initialize();
    ctrl->SetId(EmbeddedId("_DeferredComposite_"));
    SizeEmbedded(*ctrl);
    ctrl->SetRenderer(this);
    ctrl->SetSaturation(FSaturation);
    ctrl->SetEmissiveBlur(FEmissiveBlur);
}

void TCompositeRenderer::CreateEmissiveBlurPass()
{
    FreeEmissiveBlurPass(false);
    if (FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur)) return;
    auto* ctrl = new TVantrelRenderPassEmissiveBlur(FOwner);
    FEmissiveBlurCtrl = ctrl;
    ctrl->Initialize();
    ctrl->SetId(EmbeddedId("_EmissiveBlur_"));
    SizeEmbedded(*ctrl);
    ctrl->ResizeRenderer(FSize, FScale);
    // FEmissiveBlur is a whole number from 0 to 15, the same range that TBlurMaterial keeps, so
    // the amount arrives unchanged.
    ctrl->SetBlurAmount(static_cast<float>(FEmissiveBlur));
}

// All three controllers are created even at detail 0, only disabled, so SetGlobalIllumDetail can
// switch them on later without a rebuild. They form a chain: the illumination pass reads the
// voxels and the blur reads the illumination.
void TCompositeRenderer::CreateGlobalIllumPasses()
{
    FreeGlobalIllumPasses(false);
    if (FFlags.Contains(TRendererFlag::IgnoreGlobalIllum)) return;
    const bool enabled = FGlobalIllumDetail > 0;
    auto* voxelize = new TVantrelRenderPassEmbeddedVoxelize(FOwner);
    FVoxelizeCtrl = voxelize;
    voxelize->Initialize();
    voxelize->SetId(EmbeddedId("_Voxelize_"));
    SizeEmbedded(*voxelize);
    // Of the embedded controllers made in this class, this is the only one also given the viewport
    // through SetViewport.
    voxelize->SetViewport(OwnerViewport());
    if (enabled) {
        // A local copy is passed so that FGlobalIllumDetail keeps its value whatever the call does
        // to its argument. At detail 0 the voxel size is left as it is until SetGlobalIllumDetail
        // sets one.
        int32_t detail = FGlobalIllumDetail;
        voxelize->SetVoxelSize(TVantrelRenderPassVoxelize::GetVoxelSizeFromDetail(Context(), detail));
    }
    voxelize->SetEnabled(enabled);

    auto* gi = new TVantrelRenderPassEmbeddedGlobalIllum(FOwner);
    FGlobalIllumCtrl = gi;
    gi->Initialize();
    gi->SetEnabled(enabled);
    gi->SetId(EmbeddedId("_GlobalIllum_"));
    SizeEmbedded(*gi);
    // Its own renderer was made at the viewport's size; it reads this one's G-buffer.
    gi->ResizeRenderer(FSize, FScale);
    gi->SetVoxelGeometry(voxelize);
    gi->SetShadowStrength(FShadowStrength);
    gi->SetReflectionStrength(FReflectionStrength);

    auto* blur = new TVantrelRenderPassGlobalIllumBlur(FOwner);
    FGlobalIllumBlurCtrl = blur;
    blur->Initialize();
    blur->SetEnabled(enabled);
    blur->SetId(EmbeddedId("_GlobalIllumBlur_"));
    SizeEmbedded(*blur);
    blur->ResizeRenderer(FSize, FScale);
    blur->SetBlurAmount(FGlobalIllumSoftness);
    blur->SetGlobalIllumPass(gi);
}

void TCompositeRenderer::CreateFXAAPass()
{
    FreeFXAAPass(false);
    // FXAA smooths the deferred composite's output, so without that controller there is nothing
    // for it to read.
    if (!FDeferredCompositeCtrl) return;
    auto* ctrl = new TVantrelRenderPassFXAA(FOwner);
    FFXAACtrl = ctrl;
    ctrl->Initialize();
    ctrl->SetId(EmbeddedId("_FXAA_"));
    SizeEmbedded(*ctrl);
    // Its own renderer was made at the viewport's size; the image it smooths has this one's.
    ctrl->ResizeRenderer(FSize, FScale);
    ctrl->SetIterations(FXAASteps);
    if (auto* source = dynamic_cast<TVantrelRenderPassMaterialSource*>(ctrl->GetShader()))
        source->SetInputPass(FDeferredCompositeCtrl);
}

void TCompositeRenderer::FreeDeferredCompositePass(bool AFinal)
{
    // The controller outlives this renderer when its owner frees it: it must not keep it.
    if (FDeferredCompositeCtrl && !AFinal) FDeferredCompositeCtrl->SetRenderer(nullptr);
    // FreeController takes a reference to a base class pointer, which the derived
    // FDeferredCompositeCtrl cannot bind to. Hence the base copy, with the member cleared by hand
    // before the call.
    TVantrelRenderPassController* ctrl = FDeferredCompositeCtrl;
    FDeferredCompositeCtrl = nullptr;
    FreeController(ctrl, FDeferredCompositePass, AFinal);
}

void TCompositeRenderer::FreeEmissiveBlurPass(bool AFinal)
{
    FreeController(FEmissiveBlurCtrl, FEmissiveBlurPass, AFinal);
}

void TCompositeRenderer::FreeGlobalIllumPasses(bool AFinal)
{
    FreeController(FVoxelizeCtrl, FVoxelizePass, AFinal);
    FreeController(FGlobalIllumCtrl, FGlobalIllumPass, AFinal);
    FreeController(FGlobalIllumBlurCtrl, FGlobalIllumBlurPass, AFinal);
}

void TCompositeRenderer::FreeFXAAPass(bool AFinal)
{
    TVantrelRenderPassController* ctrl = FFXAACtrl;
    FFXAACtrl = nullptr;
    FreeController(ctrl, FFXAAPass, AFinal);
}

// ---------------------------------------------------------------- the composite chain

void TCompositeRenderer::RenderGlobalIllum(PRenderContext ARenderContext)
{
    if (FFlags.Contains(TRendererFlag::IgnoreGlobalIllum) || FGlobalIllumDetail <= 0) return;
    TVantrelContext* c = Context();
    if (!FVoxelizeCtrl) Missing("global illumination voxelize render-pass");
    // The instance is made on the first frame that needs it, and again after FreeController or a
    // change of voxel size has reset it.
    if (!FVoxelizePass) FVoxelizePass = FVoxelizeCtrl->CreateRenderPassInstance(c);
    c->ExecuteRenderPass(FVoxelizePass.get(), ARenderContext);
    if (!FGlobalIllumCtrl) Missing("global illumination render-pass");
    if (!FGlobalIllumPass) {
        FGlobalIllumPass = FGlobalIllumCtrl->CreateRenderPassInstance(c);
        if (auto* gi = dynamic_cast<TVantrelRenderPassGlobalIllum*>(FGlobalIllumCtrl)) {
            // The textures are handed over only when the instance is made. That is enough because
            // FreeBuffers, which replaces the textures, also drops the instance, so the next frame
            // comes through here with the new ones.
            gi->SetPosition(Raw(FPositionTexture));
            gi->SetNormals(Raw(FNormalsTexture));
            gi->SetVoxelGeometry(FVoxelizeCtrl);
        }
    }
    c->ExecuteRenderPass(FGlobalIllumPass.get(), ARenderContext);
    if (!FGlobalIllumBlurCtrl) Missing("global illumination blurring render-pass");
    if (!FGlobalIllumBlurPass) {
        FGlobalIllumBlurPass = FGlobalIllumBlurCtrl->CreateRenderPassInstance(c);
        if (auto* blur = dynamic_cast<TVantrelRenderPassGlobalIllumBlur*>(FGlobalIllumBlurCtrl))
            blur->SetGlobalIllumPass(FGlobalIllumCtrl);
    }
    // At softness 0 the blur instance exists but is not run, and Composite then reads the
    // unblurred illumination instead.
    if (FGlobalIllumSoftness > 0) c->ExecuteRenderPass(FGlobalIllumBlurPass.get(), ARenderContext);
}

// Returns the texture the composite should use as its emissive input, which the caller does not
// own. With the blur flagged off or at amount 0 that is the emissive texture itself, and no pass
// runs.
fmx::TTexture* TCompositeRenderer::RenderEmissiveBlur(PRenderContext ARenderContext)
{
    if (FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur) || FEmissiveBlur <= 0) return Raw(FEmissiveTexture);
    if (!FEmissiveBlurCtrl) Missing("emissive blur render-pass");
    TVantrelContext* c = Context();
    auto* blur = dynamic_cast<TVantrelRenderPassEmissiveBlur*>(FEmissiveBlurCtrl);
    if (!FEmissiveBlurPass) {
        FEmissiveBlurPass = FEmissiveBlurCtrl->CreateRenderPassInstance(c);
        if (blur) {
            blur->SetBlurAmount(static_cast<float>(FEmissiveBlur));
            blur->SetEmissiveTexture(Raw(FEmissiveTexture));
        }
    }
    c->ExecuteRenderPass(FEmissiveBlurPass.get(), ARenderContext);
    // The creating method is virtual, so a subclass may have installed another kind of controller;
    // its ordinary output is used then.
    return blur ? blur->GetFinalOutputTexture() : FEmissiveBlurCtrl->GetOutputTexture();
}

void TCompositeRenderer::RenderFXAA(PRenderContext ARenderContext)
{
    // Zero steps switch smoothing off while the controller stays in place.
    if (FXAASteps <= 0) return;
    if (!FFXAACtrl) Missing("fxaa render-pass");
    if (!FFXAAPass) {
        FFXAAPass = FFXAACtrl->CreateRenderPassInstance(Context());
        FFXAACtrl->SetIterations(FXAASteps);
        // Composite has already run the deferred composite when this is reached, so its output
        // exists by the time it is taken as input here.
        FFXAACtrl->SetCompositeInputTexture(
            FDeferredCompositeCtrl ? FDeferredCompositeCtrl->GetOutputTexture() : nullptr);
    }
    Context()->ExecuteRenderPass(FFXAAPass.get(), ARenderContext);
}

// The order is fixed by the data: illumination and emissive blur produce inputs of the deferred
// composite, and FXAA works on its result. Without a context the call does nothing, while a
// missing controller throws.
void TCompositeRenderer::Composite(PRenderContext ARenderContext)
{
    TVantrelContext* c = Context();
    if (!c) return;
    c->SetMemoryBarrierBits(AllMemoryBarriers);
    RenderGlobalIllum(ARenderContext);
    fmx::TTexture* emissive = RenderEmissiveBlur(ARenderContext);
    if (!FDeferredCompositeCtrl) Missing("composite render-pass");
    if (!FDeferredCompositePass) FDeferredCompositePass = FDeferredCompositeCtrl->CreateRenderPassInstance(c);
    // This takes the albedo texture off Color_0 before the composite samples it, since reading a
    // texture that is also the current render target gives undefined results. The two steps above
    // run before the switch.
    if (FCompositeTexture) c->AttachTextureToDefaultBuffer(FCompositeTexture->GetTexture(), TRenderTarget::Color_0);
    TVantrelRenderPassDeferredComposite& ctrl = *FDeferredCompositeCtrl;
    // The inputs are set on every call, not just at instance creation, because the emissive
    // texture and the illumination source depend on settings that can change between frames.
    ctrl.SetAlbedo(Raw(FAlbedoTexture));
    ctrl.SetTranslucentAlbedo(Raw(FTranslucentAlbedoTexture));
    ctrl.SetAlpha(Raw(FAlphaTexture));
    ctrl.SetPosition(Raw(FPositionTexture));
    ctrl.SetNormals(Raw(FNormalsTexture));
    ctrl.SetEmissive(emissive);
    ctrl.SetEmissiveBlur(FEmissiveBlur);
    // Picks the illumination source to match what RenderGlobalIllum ran. Detail 0 gives none;
    // detail 3 with softness 2 gives the blur; detail 3 with softness 0 gives the illumination
    // pass directly, as the blur's output would be out of date.
    if (FGlobalIllumDetail <= 0)
        ctrl.SetGlobalIllumPass(nullptr);
    else
        ctrl.SetGlobalIllumPass(FGlobalIllumSoftness > 0 ? FGlobalIllumBlurCtrl : FGlobalIllumCtrl);
    c->ExecuteRenderPass(FDeferredCompositePass.get(), ARenderContext);
    RenderFXAA(ARenderContext);
}

// ---------------------------------------------------------------- settings

void TCompositeRenderer::SetTranslucentDistance(float AValue)
{
    // Kept within 1 to 10000, so 0.2 is stored as 1. Without a context the value waits for
    // CreateContext.
    FTranslucentDistance = std::clamp(AValue, 1.0f, 10000.0f);
    if (TVantrelContext* c = Context()) c->SetTranslucentDistance(FTranslucentDistance);
}

void TCompositeRenderer::SetSaturation(const fmx::TPoint3D& AValue)
{
    FSaturation = AValue;
    if (FDeferredCompositeCtrl) FDeferredCompositeCtrl->SetSaturation(AValue);
}

void TCompositeRenderer::SetEmissiveBlur(int32_t AValue)
{
    // A request for 20 is stored as 15, and -3 as 0, which makes RenderEmissiveBlur skip the pass.
    // Both controllers receive the clamped value, so they agree with the renderer.
    FEmissiveBlur = std::clamp(AValue, 0, 15);
    if (FDeferredCompositeCtrl) FDeferredCompositeCtrl->SetEmissiveBlur(FEmissiveBlur);
    if (auto* blur = dynamic_cast<TVantrelRenderPassEmissiveBlur*>(FEmissiveBlurCtrl))
        blur->SetBlurAmount(static_cast<float>(FEmissiveBlur));
}

void TCompositeRenderer::SetGlobalIllumDetail(int32_t AValue)
{
    FGlobalIllumDetail = std::clamp(AValue, 0, 7);
    // Before the controllers exist the cast gives null and the detail is only stored. Detail 0
    // leaves the voxel size untouched, as the passes are about to be disabled.
    if (auto* voxelize = dynamic_cast<TVantrelRenderPassVoxelize*>(FVoxelizeCtrl); voxelize && FGlobalIllumDetail > 0) {
        int32_t detail = FGlobalIllumDetail;
        const int32_t size = TVantrelRenderPassVoxelize::GetVoxelSizeFromDetail(Context(), detail);
        // An unchanged size keeps the current renderer and pass instance, sparing both a rebuild.
        if (size != voxelize->GetVoxelSize()) {
            // The pass's renderer is made anew: the instance of the old one must go with it.
            FVoxelizePass.reset();
            voxelize->SetVoxelSize(size);
        }
    }
    // The three are switched together because each later pass depends on the one before it.
    for (TVantrelRenderPassController* ctrl : {FVoxelizeCtrl, FGlobalIllumCtrl, FGlobalIllumBlurCtrl})
        if (ctrl) ctrl->SetEnabled(FGlobalIllumDetail > 0);
}

void TCompositeRenderer::SetGlobalIllumSoftness(float AValue)
{
    // Kept within 0 to 5, so 7.5 becomes 5. Zero is more than a weak blur: the chain then bypasses
    // the blur pass.
    FGlobalIllumSoftness = std::clamp(AValue, 0.0f, 5.0f);
    if (auto* blur = dynamic_cast<TVantrelRenderPassGlobalIllumBlur*>(FGlobalIllumBlurCtrl))
        blur->SetBlurAmount(FGlobalIllumSoftness);
}
void TCompositeRenderer::SetShadowStrength(float AValue)
{
    // Without an illumination controller the strength is only stored, and CreateGlobalIllumPasses
    // applies it later. The reflection strength below works the same way.
    FShadowStrength = std::clamp(AValue, 0.0f, 10.0f);
    if (auto* gi = dynamic_cast<TVantrelRenderPassGlobalIllum*>(FGlobalIllumCtrl))
        gi->SetShadowStrength(FShadowStrength);
}

void TCompositeRenderer::SetReflectionStrength(float AValue)
{
    FReflectionStrength = std::clamp(AValue, 0.0f, 10.0f);
    if (auto* gi = dynamic_cast<TVantrelRenderPassGlobalIllum*>(FGlobalIllumCtrl))
        gi->SetReflectionStrength(FReflectionStrength);
}

void TCompositeRenderer::SetFXAA(int32_t AValue)
{
    // Kept within 0 to 8; each step is one iteration of the pass, and 0 makes RenderFXAA return at
    // once.
    FXAASteps = std::clamp(AValue, 0, 8);
    if (FFXAACtrl) FFXAACtrl->SetIterations(FXAASteps);
}

// ---------------------------------------------------------------- forward

TForwardRenderer::TForwardRenderer(const std::string& AId, fmx::TComponent* AOwner, TRendererFlags AFlags,
    TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : TCompositeRenderer(AId, AOwner, AFlags, std::move(ACompositeTextureEvent))
{
    FRenderTargets = GBufferTargets;
}

// Creates the context and the buffers on demand, so a renderer can be attached without being
// prepared first. If there is still no context, nothing is attached.
void TForwardRenderer::AttachRenderTargets()
{
    if (!FSharedContext) CreateContext();
    TVantrelContext* c = Context();
    if (!c) return;
    if (!FAlphaTexture || !FAlbedoTexture || !FTranslucentAlbedoTexture) CreateBuffers();
    // With neither G-buffer nor composite step, opaque and translucent drawing both go straight
    // into the composite texture. The return matters, because the attachments below would use
    // textures that were never made.
    if (FFlags.Contains(TRendererFlag::IgnoreRenderTargets) && FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) {
        if (FCompositeTexture) {
            c->AttachTextureToDefaultBuffer(FCompositeTexture->GetTexture(), TRenderTarget::Color_0);
            c->AttachTextureToTranslucentBuffer(FCompositeTexture->GetTexture(), TRenderTarget::Color_0);
        }
        return;
    }
    c->AttachTextureToDefaultBuffer(Raw(FAlbedoTexture), TRenderTarget::Color_0);
    c->AttachTextureToTranslucentBuffer(Raw(FTranslucentAlbedoTexture), TRenderTarget::Color_0);
    // Both frame buffers write these four textures, so translucent drawing adds to the same alpha,
    // position, normal and emissive data as opaque drawing. Only the colour on Color_0 stays
    // separate.
    const std::pair<TRenderTarget, fmx::TTexture*> shared[] = {{TRenderTarget::Color_1, Raw(FAlphaTexture)},
        {TRenderTarget::Color_2, Raw(FPositionTexture)}, {TRenderTarget::Color_3, Raw(FNormalsTexture)},
        {TRenderTarget::Color_4, Raw(FEmissiveTexture)}};
    for (const auto& [target, texture] : shared) {
        c->AttachTextureToDefaultBuffer(texture, target);
        c->AttachTextureToTranslucentBuffer(texture, target);
    }
}

} // namespace vantrel
