/*
 * Connects a viewport to a renderer that draws one pass off screen, and registers that pass with
 * the viewport's context. Setting the viewport or its size creates, resizes or rebuilds the
 * renderer, and UpdateRenderPass then registers a pass made on the renderer's own context. During
 * a frame the pass calls back: the renderer becomes the viewport's current one, camera and colours
 * are set, and the end steps undo this in reverse order. Nearly everything depends on the
 * renderer's shared context, so most methods do nothing or return a neutral value while it is
 * null. Control filters decide separately what a pass leaves out.
 */
#include "lib/passes/pass_controller.h"

#include <cmath>
#include <mutex>
#include <set>

#include "framework/core/log.h"
#include "framework/scene3d/context3d.h"
#include "framework/scene3d/mesh_data.h"
#include "framework/scene3d/objects3d.h"
#include "lib/context/context.h"
#include "lib/context/rendering.h"
#include "lib/passes/pass_materials.h"
#include "lib/passes/renderer.h"
#include "lib/passes/viewport_link.h"
#include "lib/scene/control.h"

namespace vantrel {

namespace {

// Halves to even, as the platform rounds.
int32_t RoundEven(double AValue) { return static_cast<int32_t>(std::nearbyint(AValue)); }

// Logical size of the viewport, without its scale. std::lround takes halves away from zero, so a
// width of 100.5 gives 101 here, where RoundEven would give 100.
fmx::TPoint RoundedSize(IVantrelViewport* AViewport)
{
    return {static_cast<int32_t>(std::lround(AViewport->GetWidth())),
        static_cast<int32_t>(std::lround(AViewport->GetHeight()))};
}

} // namespace

// The cast yields null when the viewport found does not implement IVantrelViewport, so callers
// have to test the result.
IVantrelViewport* FindHostViewport(fmx::TComponent* AObject)
{
    return dynamic_cast<IVantrelViewport*>(FindViewport(AObject));
}

// ---------------------------------------------------------------- managed controls

void TVantrelManagedControl::AssignTo(fmx::TPersistent* ADest) const
{
    // Only the control reference is handed over; the target item keeps its own display name. Other
    // target classes go to the base class.
    if (auto* d = dynamic_cast<TVantrelManagedControl*>(ADest)) {
        d->FControl = FControl;
        return;
    }
    fmx::TCollectionItem::AssignTo(ADest);
}

// A linear search that returns the first match or -1. A null argument matches an item whose
// control was cleared by Notification.
int TVantrelManagedControls::IndexOf(const fmx::TControl3D* ACtrl) const
{
    for (int i = 0; i < Count(); ++i)
        if (Item(i)->GetControl() == ACtrl) return i;
    return -1;
}

TVantrelManagedControl* TVantrelManagedControls::GetManagedControl(const fmx::TControl3D* ACtrl) const
{
    const int i = IndexOf(ACtrl);
    return i < 0 ? nullptr : Item(i);
}

void TVantrelManagedControls::Remove(const fmx::TControl3D* ACtrl)
{
    const int i = IndexOf(ACtrl);
    if (i >= 0) Delete(i);
}

// Clears the pointer to a freed control but keeps its item. Count therefore does not shrink, and
// an allow list whose controls are all gone still restricts the pass.
void TVantrelManagedControls::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    if (AOperation != fmx::opRemove) return;
    // The stored pointer is cast up to the component type, so the component being removed is only
    // compared by address and may be of any class.
    for (int i = 0; i < Count(); ++i)
        if (static_cast<fmx::TComponent*>(Item(i)->GetControl()) == AComponent) Item(i)->SetControl(nullptr);
}

// ---------------------------------------------------------------- life

TVantrelRenderPassController::TVantrelRenderPassController(fmx::TComponent* AOwner) : TVantrelController(AOwner) { }

// Leaves the viewport first, while the renderer still exists, because a registered pass refers to
// the renderer's context. Virtual calls made here reach this class's versions, not those of a
// derived pass.
TVantrelRenderPassController::~TVantrelRenderPassController()
{
    FEnabled = false;
    // An exception leaving a destructor would end the program, so a failure while detaching is
    // dropped and the remaining members are still freed.
    try {
        SetViewport(nullptr);
    } catch (...) { }
    FIgnoredControls.reset();
    FAllowedControls.reset();
    FreeRenderer();
    FRectVBuffer.reset();
    FRectIBuffer.reset();
}

// Destroys the renderer only if this controller made it; one set from outside is merely forgotten.
// Both pointers must be cleared together, since FRenderer may point at the owned object.
void TVantrelRenderPassController::FreeRenderer()
{
    FOwnedRenderer.reset();
    FRenderer = nullptr;
}

void TVantrelRenderPassController::Initialize()
{
    if (FInitialized) return;
    // Set before the work starts, so a call that arrives during set-up returns at once, and a
    // set-up that throws is not run again.
    FInitialized = true;
    // Must come before CreateRenderer, which needs the renderer type, the flags and the viewport
    // found here.
    InitDefaults();
    CreateRenderer();
    RefreshRenderer();
    FRecalcViewMatrix = FRecalcProjMatrix = true;
    FTextureMatrix = TMatrix3D::Identity();
    // Maps clip coordinates from -1..1 to texture coordinates 0..1 on all three axes: each is
    // halved, then the last row adds 0.5. So -1 becomes 0, 0 becomes 0.5 and 1 becomes 1.
    FBiasMatrix = TMatrix3D(0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1);
    EnsureAllowedControls();
    EnsureIgnoredControls();
}

void TVantrelRenderPassController::InitDefaults()
{
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FBlendings = {};
    FRendererType = TRendererType::ForwardRenderer;
    FRendererFlags = TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    FIterations = 1;
    // Only links the viewport. SetViewport would also create the renderer and add the pass to the
    // viewport, before Initialize has finished its own steps.
    if (IVantrelViewport* v = FindHostViewport(this)) LinkViewport(v);
}

void TVantrelRenderPassController::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    TVantrelController::Notification(AComponent, AOperation);
    if (AOperation != fmx::opRemove) return;
    if (FViewport && dynamic_cast<IVantrelViewport*>(AComponent) == FViewport) {
        // During destruction the pointer is just dropped. Otherwise the full detach runs, which
        // also unregisters the pass from the viewport's context.
        if (HasState(fmx::csDestroying))
            FViewport = nullptr;
        else
            SetViewport(nullptr);
    }
    // The lists may not exist yet, as notifications can arrive before Initialize has created them.
    if (FAllowedControls) FAllowedControls->Notification(AComponent, AOperation);
    if (FIgnoredControls) FIgnoredControls->Notification(AComponent, AOperation);
}

// ---------------------------------------------------------------- id, type, viewport

void TVantrelRenderPassController::SetId(const std::string& AValue)
{
    const std::string old = FId;
    FId = AValue;
    // Both ids are removed: the old entry is out of date, and an entry already held under the new
    // id would otherwise be taken for this controller's pass by UpdateRenderPass.
    if (old != AValue) UnregisterRenderPass(old, AValue);
    // A pass without an id does not trigger an update here; a change of type follows the same
    // rule.
    if (!FId.empty() && FViewport) FViewport->UpdateRenderPasses();
}

void TVantrelRenderPassController::Set_Type(TRenderPassType AValue)
{
    FType = AValue;
    if (!FId.empty() && FViewport) FViewport->UpdateRenderPasses();
}

void TVantrelRenderPassController::UnregisterRenderPass(const std::string& AOldId, const std::string& ANewId)
{
    if (FViewport) UnregisterFromContext(FViewport->GetContext(), AOldId, ANewId);
}

// Removes the entries from the given context's registry. Callers that want to drop a single id
// pass it twice. Contexts of another class, or without a registry, are ignored.
void TVantrelRenderPassController::UnregisterFromContext(
    fmx::TContext3D* AContext, const std::string& AOldId, const std::string& ANewId)
{
    auto* c = dynamic_cast<TVantrelContext*>(AContext);
    if (!c || !c->GetRenderPasses()) return;
    c->GetRenderPasses()->Remove(AOldId);
    c->GetRenderPasses()->Remove(ANewId);
}

// Records the viewport with its size and scale, but neither creates a renderer nor registers
// anything. SetViewport does the complete job.
void TVantrelRenderPassController::LinkViewport(IVantrelViewport* AViewport)
{
    FViewport = AViewport;
    if (!AViewport) return;
    // A viewport freed first is forgotten through its free notification.
    if (auto* component = dynamic_cast<fmx::TComponent*>(AViewport)) component->FreeNotification(this);
    FViewportSize = RoundedSize(AViewport);
    FViewportScale = AViewport->GetViewportScale();
}

void TVantrelRenderPassController::SetViewport(IVantrelViewport* AValue)
{
    if (FViewport && FViewport != AValue) FViewport->RemoveRenderPass(this);
    // Must run before FViewport changes, because the registry is reached through the old
    // viewport's context.
    UnregisterRenderPass(FId, FId);
    FViewport = AValue;
    if (!AValue) return;
    if (auto* component = dynamic_cast<fmx::TComponent*>(AValue)) component->FreeNotification(this);
    // Size and scale are read from the viewport only when one of them is still unset, so a size
    // chosen earlier survives. A size of 640 by 0 counts as unset and is replaced.
    if (FViewportSize.X == 0 || FViewportSize.Y == 0 || FViewportScale == 0) LinkViewport(AValue);
    if (!FRenderer)
        CreateRenderer();
    else
        ResizeRenderer(FViewportSize, FViewportScale);
    // Rebuilds the renderer before the viewport is told about the pass, so that AddRenderPass
    // receives a controller whose renderer is already in place.
    RefreshRenderer();
    AValue->AddRenderPass(this);
}

void TVantrelRenderPassController::SetViewportSize(const fmx::TPoint& AValue)
{
    FViewportSize = AValue;
    FRecalcViewMatrix = FRecalcProjMatrix = true;
    if (FRenderer) ResizeRenderer(FViewportSize, FViewportScale);
}

// Not a plain getter: it marks both matrices for recalculation and resizes the renderer. That is
// how a size set through SetViewportWidth or SetViewportHeight, which leave the renderer alone,
// can reach it.
int32_t TVantrelRenderPassController::GetViewportWidth()
{
    FRecalcViewMatrix = FRecalcProjMatrix = true;
    if (FRenderer) ResizeRenderer(FViewportSize, FViewportScale);
    return FViewportSize.X;
}

void TVantrelRenderPassController::SetViewportWidth(int32_t AValue)
{
    FViewportSize.X = AValue;
    FRecalcViewMatrix = FRecalcProjMatrix = true;
}

// Marks the matrices for recalculation as the width getter does, but leaves the renderer's size as
// it is.
int32_t TVantrelRenderPassController::GetViewportHeight()
{
    FRecalcViewMatrix = FRecalcProjMatrix = true;
    return FViewportSize.Y;
}

void TVantrelRenderPassController::SetViewportHeight(int32_t AValue)
{
    FViewportSize.Y = AValue;
    FRecalcViewMatrix = FRecalcProjMatrix = true;
}

// Stores the values for later use; the renderer keeps its present size until something resizes or
// rebuilds it. A null viewport leaves the current one in place.
void TVantrelRenderPassController::SetViewportSizeAndScaleWithoutResize(
    IVantrelViewport* AViewport, const fmx::TPoint& ASize, float AScale)
{
    FViewportSize = ASize;
    FViewportScale = AScale;
    if (AViewport) FViewport = AViewport;
    FRecalcViewMatrix = FRecalcProjMatrix = true;
}

// ---------------------------------------------------------------- renderer

void TVantrelRenderPassController::SetRenderer(TRenderer* AValue)
{
    // Besides saving work, this keeps the owned renderer alive when it is handed back to its own
    // controller; FreeRenderer would destroy it before the assignment.
    if (AValue == FRenderer) return;
    FreeRenderer();
    FRenderer = AValue;
}

// Replaces the current renderer, even one set from outside. Without a viewport no new one is made,
// and SetViewport creates it later.
void TVantrelRenderPassController::SetRendererType(TRendererType AValue)
{
    FRendererType = AValue;
    FreeRenderer();
    CreateRenderer();
}

void TVantrelRenderPassController::CreateRenderer()
{
    if (!FViewport) return;
    // The old renderer goes before the type is checked, so after an unsupported type throws,
    // FRenderer is null rather than out of date.
    FreeRenderer();
    if (FRendererType != TRendererType::ForwardRenderer && FRendererType != TRendererType::LegacyRenderer)
        throw fmx::Exception("renderer type not supported in render-pass " + FId);
    // The namespace must be written out, since the member function of the same name hides the free
    // function. The callback captures this controller, which owns the renderer and frees it in its
    // destructor.
    FOwnedRenderer = vantrel::CreateRenderer(FRendererType, FId, this, FRendererFlags,
        [this](TRenderer* ASender, const fmx::TPoint& ASize, float AScale,
            std::unique_ptr<TVantrelTextureBitmap>& ATexture) {
            DoCreateCompositeTexture(ASender, ASize, AScale, ATexture);
        });
    FRenderer = FOwnedRenderer.get();
}

void TVantrelRenderPassController::ApplyRenderer()
{
    if (FRenderer) FRenderer->Apply();
}

void TVantrelRenderPassController::ResizeRenderer(const fmx::TPoint& ASize, float AScale)
{
    if (FRenderer) FRenderer->Resize(ASize, AScale);
}

void TVantrelRenderPassController::SetRendererColor(const TAlphaColorF& AColor)
{
    if (FRenderer) FRenderer->SetColor(AColor);
}

// An owned renderer is made anew, while one from outside is only applied again, since replacing it
// would drop the caller's object. The size arguments are unused here but available to overrides.
void TVantrelRenderPassController::RebuildRenderer(fmx::TContext3D*, int32_t, int32_t)
{
    if (!FRenderer || GetOwnsRenderer()) CreateRenderer();
    ApplyRenderer();
}

void TVantrelRenderPassController::RefreshRenderer()
{
    if (!FViewport) return;
    if (FRenderer) FRenderer->Reset();
    // Unlike FViewportSize, this size includes the scale, and it is rounded after multiplying: a
    // width of 333 at scale 1.5 is 499.5 and becomes 500.
    const float scale = FViewport->GetViewportScale();
    const int32_t w = static_cast<int32_t>(std::lround(FViewport->GetWidth() * scale));
    const int32_t h = static_cast<int32_t>(std::lround(FViewport->GetHeight() * scale));
    if (FRenderer) RebuildRenderer(FRenderer->GetSharedContext(), w, h);
}

// Takes size and scale from the viewport again, replacing values set by hand, and then rebuilds
// the renderer.
void TVantrelRenderPassController::UpdateOnResize()
{
    FRecalcViewMatrix = FRecalcProjMatrix = true;
    if (!FViewport) return;
    FViewportSize = RoundedSize(FViewport);
    FViewportScale = FViewport->GetViewportScale();
    RefreshRenderer();
}

void TVantrelRenderPassController::DisableAfterSetupFailure(const std::exception& AError)
{
    // Shared by all controllers, hence the lock. The text starts with the class name, so two
    // passes of one class with the same error log it once, while another class logs its own line.
    static std::mutex lock;
    static std::set<std::string> logged;
    const std::string text = ClassName() + " - " + AError.what();
    {
        std::scoped_lock guard(lock);
        if (logged.insert(text).second) fmx::Log.d("<ERROR> %s", {text});
    }
    FEnabled = false;
    // The registered pass goes before the renderer is freed, because it was made on that
    // renderer's context.
    UnregisterRenderPass(FId, FId);
    FreeRenderer();
}

// Null when there is no renderer or the renderer has no context. The other methods use this as
// their test of whether the pass can draw.
fmx::TContext3D* TVantrelRenderPassController::SharedContext() const
{
    return FRenderer ? FRenderer->GetSharedContext() : nullptr;
}

TFrameBufferObject* TVantrelRenderPassController::GetFBO() const
{
    return FRenderer ? FRenderer->GetDefaultFrameBuf() : nullptr;
}

fmx::TTexture* TVantrelRenderPassController::GetFBOTexture() const
{
    return FRenderer && FRenderer->GetCompositeTexture() ? FRenderer->GetCompositeTexture()->GetTexture() : nullptr;
}

// ---------------------------------------------------------------- colours

void TVantrelRenderPassController::SetOverwriteColor(bool AValue)
{
    FOverwriteColor = AValue;
    ApplyBackgroundColor();
}

void TVantrelRenderPassController::SetBackgroundColor(fmx::TAlphaColor AValue)
{
    FBackgroundColor = AValue;
    ApplyBackgroundColor();
}

// The pass's own colour wins if overwriting is on, then the viewport's colour, then opaque black.
// It runs at the start of each execution too, so a changed viewport colour is picked up.
void TVantrelRenderPassController::ApplyBackgroundColor()
{
    if (!FRenderer) return;
    if (FOverwriteColor)
        SetRendererColor(TAlphaColorF::Create(FBackgroundColor));
    else if (FViewport)
        SetRendererColor(TAlphaColorF::Create(FViewport->GetColor()));
    else
        SetRendererColor(TAlphaColorF(0, 0, 0, 1));
}

// ---------------------------------------------------------------- registration

void TVantrelRenderPassController::UpdateRenderPass()
{
    if (!FViewport) {
        IVantrelViewport* v = FindHostViewport(this);
        if (!v) return;
        SetViewport(v);
    }
    auto* c = dynamic_cast<TVantrelContext*>(FViewport->GetContext());
    // Internal passes are not entered in the registry.
    if (!c || !SharedContext() || IsInternalRenderPass()) return;
    TRenderPasses* passes = c->GetRenderPasses();
    TRenderPass* pass = passes->Get(FId);
    // A resized renderer has a new context: the registered pass must not keep the freed one.
    if (pass && pass->GetContext() != SharedContext()) {
        passes->Remove(FId);
        pass = nullptr;
    }
    if (!pass) {
        auto fresh = std::make_unique<TRenderPass>(SharedContext(), this);
        fresh->SetId(FId);
        // The raw pointer stays valid after the unique_ptr is moved, because only ownership
        // changes hands.
        pass = fresh.get();
        if (FId.empty()) {
            // The registry leaves a pass without an id alone: this controller keeps it.
            FUnnamedPass = std::move(fresh);
            passes->Lend(FId, *pass);
        } else {
            passes->AddOrSetValue(FId, std::move(fresh));
        }
        // Done only for a newly made pass, so that repeated updates do not add the same pass
        // again.
        if (FType == TRenderPassType::Intermediate) c->AddIntermediatePass(pass);
    }
    SetUpPass(*pass);
}

std::unique_ptr<TRenderPass> TVantrelRenderPassController::CreateRenderPassInstance(fmx::TContext3D*)
{
    if (!SharedContext()) return nullptr;
    auto pass = std::make_unique<TRenderPass>(SharedContext(), this);
    SetUpPass(*pass);
    return pass;
}

void TVantrelRenderPassController::SetUpPass(TRenderPass& APass)
{
    APass.SetId(FId);
    APass.Set_Type(FType);
    APass.SetMethod(FMethod);
    // The callbacks capture this controller, so it has to outlive each pass it sets up.
    APass.OnBeginRendering = [this](fmx::TContext3D* AContext, int32_t ACount, TRenderPass* APass) {
        DoBeginRendering(AContext, ACount, APass);
    };
    APass.OnEndRendering = [this](fmx::TContext3D* AContext, int32_t ACount, TRenderPass* APass) {
        DoEndRendering(AContext, ACount, APass);
    };
    // Comes last, so that a derived class can change the id, type, method or callbacks set above.
    DoUpdateRenderPass(&APass);
}

// ---------------------------------------------------------------- one execution

void TVantrelRenderPassController::BindRenderer()
{
    auto* c = dynamic_cast<TVantrelContext*>(SharedContext());
    if (!c) return;
    c->BindDefaultBuffer();
    c->BeginScene();
}

void TVantrelRenderPassController::UnbindRenderer()
{
    auto* c = dynamic_cast<TVantrelContext*>(SharedContext());
    if (!c) return;
    c->EndScene();
    c->UnbindDefaultBuffer();
}

void TVantrelRenderPassController::BeginRenderPassRendering(fmx::TContext3D*, fmx::TAlphaColor, float, uint32_t)
{
    if (!FViewport || !SharedContext()) return;
    // There is one field for the earlier renderer, so each begin needs its end before the next
    // begin; a nested begin would overwrite the value to restore.
    FPreviousRenderer = FViewport->GetCurrentRenderer();
    FViewport->SetCurrentRenderer(FRenderer);
    FViewport->ApplyLightSettings(SharedContext());
    BindRenderer();
}

void TVantrelRenderPassController::EndRenderPassRendering(fmx::TContext3D*)
{
    if (!SharedContext()) return;
    // The buffer is released before the viewport is checked, so this still happens if the viewport
    // was removed during the pass.
    UnbindRenderer();
    if (!FViewport) return;
    FViewport->SetCurrentRenderer(FPreviousRenderer);
    // A post pass attaches its renderer to the one that was current before it, which links its
    // result to that renderer.
    if (FType == TRenderPassType::Post && FPreviousRenderer) FPreviousRenderer->SetAttachedRenderer(FRenderer);
}

// Picks the overwritten size, the requested size or, if a requested side is not positive, the
// context's size. Both scales then apply in turn with rounding after each: 101 by 51 at viewport
// scale 1.5 gives 152 by 76, and at context scale 2 gives 304 by 152.
fmx::TPoint TVantrelRenderPassController::ComputeRenderingSize(fmx::TContext3D*, int32_t AWidth, int32_t AHeight)
{
    fmx::TContext3D* shared = SharedContext();
    if (!shared) return {};
    fmx::TPoint size;
    if (FOverwriteViewportSize)
        size = FViewportSize;
    else if (AWidth <= 0 || AHeight <= 0)
        size = {shared->GetWidth(), shared->GetHeight()};
    else
        size = {AWidth, AHeight};
    if (FScaleViewportSize)
        size = {RoundEven(size.X * double(FViewportScale)), RoundEven(size.Y * double(FViewportScale))};
    const double scale = shared->GetScale();
    return {RoundEven(size.X * scale), RoundEven(size.Y * scale)};
}

// Events nest around the drawing: OnBeginRender, OnBeginSetup, then OnEndSetup and OnEndRender.
void TVantrelRenderPassController::DoBeginRendering(fmx::TContext3D*, int32_t ACount, TRenderPass* APass)
{
    if (OnBeginRender && FRenderer) OnBeginRender(this, SharedContext(), ACount, APass);
    DoBeginSetup(ACount, APass);
}

void TVantrelRenderPassController::DoBeginSetup(int32_t ACount, TRenderPass* APass)
{
    // The camera may have moved since the last execution, so the cached view matrix is not reused.
    FRecalcViewMatrix = true;
    if (fmx::TContext3D* shared = SharedContext()) {
        FPrevViewMatrix = shared->GetCurrentCameraMatrix();
        FPrevProjMatrix = shared->GetCurrentProjectionMatrix();
    }
    ApplyBackgroundColor();
    // This event, unlike the other three, fires without a renderer too, so its handler may get a
    // null context.
    if (OnBeginSetup) OnBeginSetup(this, SharedContext(), ACount, APass);
}

void TVantrelRenderPassController::DoEndRendering(fmx::TContext3D*, int32_t ACount, TRenderPass* APass)
{
    DoEndSetup(ACount, APass);
    if (OnEndRender && FRenderer) OnEndRender(this, SharedContext(), ACount, APass);
}

void TVantrelRenderPassController::DoEndSetup(int32_t ACount, TRenderPass* APass)
{
    // Runs before the camera is restored, so the handler still finds the camera the pass was
    // using.
    if (OnEndSetup && FRenderer) OnEndSetup(this, SharedContext(), ACount, APass);
    FRecalcViewMatrix = true;
    if (fmx::TContext3D* shared = SharedContext()) shared->SetCameraMatrix(FPrevViewMatrix);
}

// Draws the pass as one rectangle into the shared context. Outside design mode only RectToFBO is
// accepted and a target texture is required; in design mode these checks are skipped and a missing
// shader material just ends the call.
void TVantrelRenderPassController::RenderToContext(
    fmx::TContext3D*, fmx::TTexture* ATexture, const fmx::TRectF& ARect, const fmx::TPointF&)
{
    auto* c = dynamic_cast<TVantrelContext*>(SharedContext());
    if (!c) return;
    const bool designing = HasState(fmx::csDesigning);
    if (!designing) {
        if (FMethod == TRenderPassMethod::RenderListToFBO)
            throw fmx::Exception("TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch");
        if (FMethod != TRenderPassMethod::RectToFBO)
            throw fmx::Exception("TRenderPassMethod.<unknown> failed - unsupported for rendering branch");
        if (!ATexture) throw fmx::Exception("RenderToContext failed - invalid destination texture");
    }
    if (!c->BeginScene()) return;
    // Ends the scene on every way out from here, including the early return and the exceptions
    // below.
    struct TSceneEnd {
        fmx::TContext3D* Context;
        ~TSceneEnd() { Context->EndScene(); }
    } sceneEnd{c};
    const fmx::TPoint size(static_cast<int32_t>(ARect.Width()), static_cast<int32_t>(ARect.Height()));
    if (!FRectVBuffer || !FRectIBuffer || !(size == FRectLastSize)) {
        FRectVBuffer = std::make_unique<fmx::TVertexBuffer>(
            fmx::TVertexFormats{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::TexCoord0}, 4);
        // The corners are in triangle-strip order: top left, top right, bottom left, bottom right.
        // Four vertices thus give two triangles, matching the 4 and 2 in the draw call. The
        // texture's vertical axis is flipped, with 1 at the top edge.
        const fmx::TPoint3D corners[4] = {{ARect.Left, ARect.Top, 0}, {ARect.Right, ARect.Top, 0},
            {ARect.Left, ARect.Bottom, 0}, {ARect.Right, ARect.Bottom, 0}};
        const fmx::TPointF coords[4] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
        for (int i = 0; i < 4; ++i) {
            FRectVBuffer->SetVertex(i, corners[i]);
            FRectVBuffer->SetTexCoord(0, i, coords[i]);
        }
        FRectIBuffer = std::make_unique<fmx::TIndexBuffer>(0, fmx::TIndexFormat::UInt16);
        FRectLastSize = size;
    }
    if (!dynamic_cast<TVantrelRenderPassMaterial*>(fmx::TMaterialSource::ValidMaterial(FShader))) {
        if (!designing) throw fmx::Exception("pass-controller: failed to render to context - missing material shader");
        return;
    }
    c->SetMatrix(TMatrix3D::Identity());
    c->SetContextStates({fmx::TContextState::cs2DScene, fmx::TContextState::csZTestOff, fmx::TContextState::csZWriteOff,
        fmx::TContextState::csScissorOff, fmx::TContextState::csFrontFace});
    const TBlendSettings saved = c->GetBlendings();
    c->SetBlendings(FBlendings);
    try {
        c->DirectDrawPrimitives(TVantrelPrimitivesKind::TriangleStrip, FRectVBuffer->GetBuffer(), nullptr,
            FRectVBuffer->GetVertexDeclarations(), FRectVBuffer->GetVertexSize(), 4, 2, 0);
    } catch (...) {
        // The context is shared by whatever draws after this pass, so its blending is put back on
        // failure as well as on success.
        c->SetBlendings(saved);
        throw;
    }
    c->SetBlendings(saved);
}

// ---------------------------------------------------------------- matrices and output

TMatrix3D TVantrelRenderPassController::GetTextureMatrix(fmx::TContext3D*, bool AUseBias) const
{
    // The bias stands on the right, so the texture matrix applies first and its result is then
    // moved into the 0..1 range.
    return AUseBias ? FTextureMatrix * FBiasMatrix : FTextureMatrix;
}

TVantrelRenderPassController* TVantrelRenderPassController::GetInputPass() const
{
    auto* source = dynamic_cast<TVantrelRenderPassMaterialSource*>(FShader);
    return source ? source->GetInputPass() : nullptr;
}

fmx::TTexture* TVantrelRenderPassController::GetOutputTexture()
{
    if (!FViewport) return nullptr;
    if (fmx::TTexture* t = GetFBOTexture()) return t;
    fmx::Log.d("<WARNING> %s - Output-Texture not assigned, maybe because Viewport not linked", {ClassName()});
    return nullptr;
}

TMatrix3D TVantrelRenderPassController::GetCurrentShapeloomProjectionMatrix()
{
    fmx::TContext3D* shared = SharedContext();
    return shared ? shared->GetCurrentModelViewProjectionMatrix() : TMatrix3D::Identity();
}

TMatrix3D TVantrelRenderPassController::GetViewMatrix()
{
    return FRenderer ? GetViewMatrix(SharedContext()) : TMatrix3D::Identity();
}

// Returns the cached matrix until the flag is set again. The viewport's camera comes first, then
// the shared context's, then the argument's, then identity; whichever is used is cached, identity
// included.
TMatrix3D TVantrelRenderPassController::GetViewMatrix(fmx::TContext3D* AContext)
{
    if (FRecalcViewMatrix) {
        TMatrix3D camera;
        float angle = 0;
        if (FViewport && FViewport->GetCurrentCamera(camera, angle))
            FViewMatrix = camera;
        else if (fmx::TContext3D* shared = SharedContext())
            FViewMatrix = shared->GetCurrentCameraMatrix();
        else if (AContext)
            FViewMatrix = AContext->GetCurrentCameraMatrix();
        else
            FViewMatrix = TMatrix3D::Identity();
        FRecalcViewMatrix = false;
    }
    return FViewMatrix;
}

TMatrix3D TVantrelRenderPassController::GetProjectionMatrix()
{
    return FRenderer ? GetProjectionMatrix(SharedContext()) : TMatrix3D::Identity();
}

// With an overwritten size the perspective is built from that size, for example 1920 by 1080 gives
// an aspect of about 1.78 and a zero height gives 1. Otherwise the context's current projection is
// taken.
TMatrix3D TVantrelRenderPassController::GetProjectionMatrix(fmx::TContext3D*)
{
    if (!FRecalcProjMatrix) return FProjMatrix;
    auto* shared = dynamic_cast<TVantrelContext*>(SharedContext());
    if (FOverwriteViewportSize) {
        TMatrix3D camera;
        float angle = 45.0f;
        // The angle is set again because a failed camera query may have written to it.
        if (!FViewport || !FViewport->GetCurrentCamera(camera, angle)) angle = 45.0f;
        const float aspect = FViewportSize.Y == 0 ? 1.0f : float(FViewportSize.X) / float(FViewportSize.Y);
        FProjMatrix = TMatrix3D::CreatePerspectiveFovRH(fmx::DegToRad(angle), aspect,
            shared ? shared->GetNearPlane() : 0.1f, shared ? shared->GetFarPlane() : 10000.0f);
    } else if (SharedContext()) {
        FProjMatrix = SharedContext()->GetCurrentProjectionMatrix();
    } else {
        // Leaves the flag set, so the projection is calculated once a context exists.
        return FProjMatrix;
    }
    FRecalcProjMatrix = false;
    return FProjMatrix;
}

// ---------------------------------------------------------------- control filters

TVantrelManagedControls* TVantrelRenderPassController::EnsureAllowedControls()
{
    if (!FAllowedControls) FAllowedControls = std::make_unique<TVantrelManagedControls>(this);
    return FAllowedControls.get();
}

TVantrelManagedControls* TVantrelRenderPassController::EnsureIgnoredControls()
{
    if (!FIgnoredControls) FIgnoredControls = std::make_unique<TVantrelManagedControls>(this);
    return FIgnoredControls.get();
}

// A null argument leaves the present list unchanged; it does not clear it.
void TVantrelRenderPassController::SetAllowedControls(const TVantrelManagedControls* AValue)
{
    if (AValue) EnsureAllowedControls()->Assign(AValue);
}

void TVantrelRenderPassController::SetIgnoredControls(const TVantrelManagedControls* AValue)
{
    if (AValue) EnsureIgnoredControls()->Assign(AValue);
}

namespace {
void AddControl(TVantrelManagedControls& AList, fmx::TControl3D* ACtrl)
{
    // The duplicate test also ends the recursion. A control already listed is not walked again, so
    // children it gained later are not added through it.
    if (!ACtrl || AList.Contains(ACtrl)) return;
    auto* item = static_cast<TVantrelManagedControl*>(AList.Add());
    item->SetControl(ACtrl);
    item->SetDisplayName(ACtrl->Name());
    // Sub-meshes are owned 3D children: they come in through the owned components.
    for (int i = 0; i < ACtrl->ComponentCount(); ++i)
        if (auto* child = dynamic_cast<fmx::TControl3D*>(ACtrl->Components(i))) AddControl(AList, child);
}
} // namespace

void TVantrelRenderPassController::AllowControl(fmx::TControl3D* ACtrl) { AddControl(*EnsureAllowedControls(), ACtrl); }
void TVantrelRenderPassController::IgnoreControl(fmx::TControl3D* ACtrl)
{
    AddControl(*EnsureIgnoredControls(), ACtrl);
}

// A null control counts as ignored. An empty allow list restricts nothing, and the ignore list
// wins over the allow list: with A and B allowed and B ignored, A is drawn while B and any
// unlisted C are left out.
bool TVantrelRenderPassController::IsControlIgnored(fmx::TControl3D* ACtrl)
{
    if (!ACtrl) return true;
    const bool ignored = FIgnoredControls && FIgnoredControls->Contains(ACtrl);
    if (FAllowedControls && FAllowedControls->Count() > 0) return !FAllowedControls->Contains(ACtrl) || ignored;
    return ignored;
}

void RegisterControllerClasses()
{
    fmx::RegisterClass(TVantrelController::ClassInfo());
    fmx::RegisterClass(TVantrelRenderPassController::ClassInfo());
}

// Works in the reverse order of registration, so the derived class is removed before its base.
void UnregisterControllerClasses()
{
    fmx::UnRegisterClass(TVantrelRenderPassController::ClassInfo());
    fmx::UnRegisterClass(TVantrelController::ClassInfo());
}

} // namespace vantrel
