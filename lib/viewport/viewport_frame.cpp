// The viewport's frame: paint, the fixed-rate tick, one frame into the renderer, the list
// procedures that passes call back, the per-frame rendering list, manual rendering, resizing.

#include <cmath>

#include "framework/core/log.h"
#include "framework/core/sysutils.h"
#include "framework/ui/canvas.h"
#include "framework/ui/forms.h"
#include "lib/context/context.h"
#include "lib/context/texturing.h"
#include "lib/passes/composite_renderer.h"
#include "lib/passes/renderer.h"
#include "lib/scene/camera.h"
#include "lib/viewport/timer.h"
#include "lib/viewport/viewport.h"

namespace vantrel {

namespace {
// Rounds halves to even, as the platform's Round does.
int32_t RoundEven(float AValue) { return static_cast<int32_t>(std::nearbyint(AValue)); }

// Releases a lock that the caller has already taken: declare it directly after Lock(), since it
// does not lock by itself. It covers the early returns and exceptions that follow. RenderFrame
// holds the lock while the list methods below take it again, so the lock has to allow nesting on
// one thread.
struct TUnlock {
    TVantrelViewport& Viewport;
    ~TUnlock() { Viewport.Unlock(); }
};
} // namespace

void TVantrelViewport::LogRenderError(const std::string& AMessage)
{
    // insert() reports whether the text was new, so the set remembers messages for the viewport's
    // whole life. An error that comes back later with the same text stays silent, while texts that
    // differ only in a number are each logged.
    if (FLoggedErrors.insert(AMessage).second) fmx::Log.d("<ERROR> rendering failed - " + AMessage);
}

// ---------------------------------------------------------------- paint

void TVantrelViewport::DrawImage(fmx::TCanvas& ACanvas)
{
    // The source rectangle is in bitmap pixels and the target in local units, so the draw undoes
    // the viewport scale: at scale 1.5 a 600 pixel wide bitmap fills a 400 unit wide control.
    // Before the first resize there is no bitmap and only the frames and overlays appear.
    if (FBitmap && !FBitmap->IsEmpty())
        ACanvas.DrawBitmap(*FBitmap,
            fmx::TRectF(0, 0, static_cast<float>(FBitmap->Width()), static_cast<float>(FBitmap->Height())), LocalRect(),
            AbsoluteOpacity(), true);
    // Over the image: drawn before it, the opaque frame would cover the design frame whole.
    if (Designing()) {
        const fmx::TRectF r = LocalRect();
        fmx::TStrokeBrush brush(fmx::TBrushKind::Solid, 0xA0909090);
        brush.Dash = fmx::TStrokeDash::Dash;
        ACanvas.DrawRect(fmx::TRectF(r.Left + 0.5f, r.Top + 0.5f, r.Right - 0.5f, r.Bottom - 0.5f), 0, 0,
            fmx::AllCorners, AbsoluteOpacity(), brush);
    }
    if (FEditMode) DrawEditOverlay(ACanvas);
    FDiagnostics.EndDrawCycle();
    if (FDiagnostics.Enabled) FDiagnostics.DrawOverlay(ACanvas);
}

void TVantrelViewport::DrawEditOverlay(fmx::TCanvas& ACanvas)
{
    const fmx::TRectF r = LocalRect();
    // The stroke is centred on its rectangle, so insetting by half the thickness keeps it inside
    // the control: with the left edge at 0 and thickness 3, the line runs along 1.5 and covers 0
    // to 3.
    fmx::TStrokeBrush brush(fmx::TBrushKind::Solid, 0xFFFFFF00);
    brush.Thickness = 3;
    ACanvas.DrawRect(fmx::TRectF(r.Left + 1.5f, r.Top + 1.5f, r.Right - 1.5f, r.Bottom - 1.5f), 0, 0, fmx::AllCorners,
        AbsoluteOpacity(), brush);
    // Zeros are shown when there is no design camera or controller. The position is the camera's
    // absolute one, while the angles come from the controller.
    fmx::TPoint3D pos(0, 0, 0), angle(0, 0, 0);
    if (FDesignCamera) pos = FDesignCamera->GetAbsolutePosition();
    if (FDesignCameraX) angle = FDesignCameraX->RotationAngle().GetPoint();
    ACanvas.Stroke.Color = 0xFFFFFF00;
    ACanvas.Fill.Color = 0xFFFFFF00;
    ACanvas.FillText(r,
        fmx::Format("Pos=(%n, %n, %n), Rotation=(%n, %n, %n)", {pos.X, pos.Y, pos.Z, angle.X, angle.Y, angle.Z}), true,
        0.5f, fmx::TTextAlign::Leading, fmx::TTextAlign::Center);
}

// Chooses between rendering a frame now and showing the last image. With the timer thread running,
// paints only show what FixedIntervalTick rendered; otherwise the paint calls RenderFrame itself,
// unless manual mode or the rendering lock forbids it. FDrawing turns away a paint that arrives
// while a frame is being drawn.
void TVantrelViewport::Paint()
{
    if (!GetVisible() || !ParentedVisible() || FDrawing) return;
    if (!dynamic_cast<TVantrelContext*>(GetContext()) || !FRenderer || !FRenderer->GetSharedContext()) return;
    fmx::TCanvas* canvas = PaintCanvas();
    if (!canvas) return;
    FDiagnostics.BeginDrawCycle();

    if (FUseFixedFrameRate && !Designing() && FFixedInterval) {
        // The timer is started by the first paint that needs it. Its state is asked again below
        // because the start may not take effect; in that case the paint carries on and renders the
        // frame itself.
        if (!FFixedInterval->GetActive()) FFixedInterval->SetActive(true);
        if (FFixedRendering.load() > 0) return;
        if (FFixedInterval->GetActive()) {
            // The ticks render; a paint only shows their last image.
            DrawImage(*canvas);
            return;
        }
    }

    // In design state the image gets a dashed frame (DrawImage).
    if (!Designing() && FManualRendering && !FDoManualRender) return;
    if (FDrawing) return;
    if (FLockRendering) {
        // No frame, but the last image stays on screen.
        DrawImage(*canvas);
        return;
    }
    FDrawing = true;
    try {
        RenderFrame();
    } catch (const std::exception& e) {
        // The error ends here, so the code below still clears FDrawing and draws the image of the
        // last frame that succeeded.
        LogRenderError(e.what());
    }
    FDrawing = false;
    DrawImage(*canvas);
}

// ---------------------------------------------------------------- fixed-rate tick

void TVantrelViewport::FixedIntervalTick(fmx::TObject*)
{
    // This test is repeated after ProcessMessages, because dispatching messages can run other
    // handlers, including another tick, before this one goes on.
    if (HasState(fmx::csDestroying) || !GetVisible() || !ParentedVisible() || FFixedRendering.load() > 0) return;
    FDiagnostics.BeginFrame();
    fmx::Application().ProcessMessages();
    // Messages may have freed or hidden the viewport's form, or started a frame.
    if (HasState(fmx::csDestroying) || !ParentedVisible() || FFixedRendering.load() > 0) return;
    FFixedRendering.fetch_add(1);
    fmx::TCanvas* canvas = Canvas();
    // RenderFrame gives up unless the canvas is inside a scene, so the scene is opened before it.
    // EndScene below must run only if this call succeeded.
    const bool began = canvas && canvas->BeginScene();
    bool drawingSet = false;
    try {
        if (!FDrawing) {
            // drawingSet records that this tick set FDrawing. If RenderFrame throws, the flag is
            // cleared after the catch; if another frame already owned it, the tick leaves it
            // alone. It is cleared before PaintTo so that it covers the rendering only.
            FDrawing = drawingSet = true;
            RenderFrame();
            FDrawing = drawingSet = false;
            fmx::TRectF rect = UpdateRect();
            if (!dynamic_cast<fmx::TCommonCustomForm*>(GetParent())) rect = LocalRect();
            InvalidateRect(rect);
            // Draws the 2D children; this control's Paint returns (a tick is running) and the
            // requested repaint shows the new image.
            if (began) PaintTo(*canvas, rect);
        }
    } catch (const std::exception& e) {
        // A broken frame must not stop the ticks: it is logged once and the next tick tries again.
        LogRenderError(e.what());
    }
    if (drawingSet) FDrawing = false;
    if (began) canvas->EndScene();
    FFixedRendering.fetch_sub(1);
    FDiagnostics.EndFrame(RenderPassEstimate(), static_cast<int32_t>(FRenderingList.size()));
}

int32_t TVantrelViewport::RenderPassEstimate() const
{
    const int32_t registered = FRenderPasses ? static_cast<int32_t>(FRenderPasses->size()) : 0;
    // The renderer's own values count: it clamps what the viewport stores unchanged.
    if (auto* forward = dynamic_cast<const TForwardRenderer*>(FRenderer.get()))
        return EstimateRenderPasses(true, forward->GetGlobalIllumDetail(), forward->GetGlobalIllumSoftness(),
            forward->GetEmissiveBlur(), forward->GetFXAA(), registered);
    // For other renderers only the registered controllers are passed on as a count; the effect
    // values are zero.
    return EstimateRenderPasses(false, 0, 0, 0, 0, registered);
}

// ---------------------------------------------------------------- one frame

void TVantrelViewport::RenderFrame()
{
    if (!GetContext()) {
        fmx::Log.d("rendering aborted - context not assigned");
        return;
    }
    if (FLockRendering) return;
    Lock();
    TUnlock unlock{*this};
    fmx::TCanvas* canvas = Canvas();
    if (!canvas || canvas->BeginSceneCount() <= 0) return;
    // Sends out the 2D drawing queued so far before the 3D context starts to draw.
    canvas->Flush();
    auto* ctx = dynamic_cast<TVantrelContext*>(GetContext());
    if (!ctx) return;
    DesignTimeMode = Designing();
    if (!ctx->GetRenderPasses() || ctx->GetRenderPasses()->Count() == 0) UpdateRenderPasses();

    // Passes and controls may change the global blending while they draw, so it is put back on
    // both the normal and the failing path.
    const TBlendSetting savedBlending = ctx->GetGlobalBlending();
    try {
        const double t0 = FTimerService->GetTick();
        ApplyLightSettings(ctx);
        ctx->ResetRenderPasses();
        TVantrelContext::ResetDrawCallDiagnostics();
        // Lets a pass call back for the complete main pass or for the plain list. The object lives
        // on this block's stack, so a pass must not keep the pointer after the frame.
        TRenderContext rc = TRenderContext::Create(
            ctx, this, [this](PRenderContext ARc) { RenderMainPass(ARc); },
            [this](PRenderContext ARc) { RenderRenderList(ARc); });
        // Collecting can register lights found in the tree, after the light settings were applied
        // above. A changed count applies them again, so a new light already counts in its first
        // frame.
        const size_t lightsBefore = FLights.size();
        CollectRenderingList();
        if (FLights.size() != lightsBefore) ApplyLightSettings(ctx);
        // These start values stay in use if GetCurrentCamera does not fill them in; its result is
        // not checked.
        fmx::TMatrix3D cameraMatrix = fmx::TMatrix3D::Identity();
        float angleOfView = 45.0f;
        GetCurrentCamera(cameraMatrix, angleOfView);
        ctx->SetOriginalCameraMatrix(cameraMatrix);
        ctx->PreProcessing(&rc);
        // Pre-processing may have left another renderer current. RenderMainPass draws into the
        // current one, so the main renderer has to be selected again first.
        SetCurrentRenderer(FRenderer.get());
        FRenderer->BeginMainRenderPass(cameraMatrix, angleOfView);
        try {
            RenderMainPass(&rc);
        } catch (...) {
            // Closes the pass that was begun above before the error travels on; otherwise the
            // renderer would stay inside it.
            FRenderer->EndMainRenderPass();
            throw;
        }
        FRenderer->EndMainRenderPass();
        if (auto* mainCtx = dynamic_cast<TVantrelContext*>(FRenderer->GetSharedContext())) mainCtx->PostProcessing(&rc);
        FRenderTime += FTimerService->GetTick() - t0;
        ++FRenderCycles;
    } catch (...) {
        ctx->SetGlobalBlending(savedBlending);
        throw;
    }
    ctx->SetGlobalBlending(savedBlending);

    // Averages over at least 0.05 seconds of rendering, not counting the wait between frames.
    // Three frames of 0.02 s give 0.06 s, hence 20 ms per frame and 50 FPS. Time and cycles grow
    // together, so the divisor is at least 1 here; a failed frame adds to neither.
    if (FRenderTime >= 0.05) {
        FFPS = 1000.0 / ((FRenderTime / FRenderCycles) * 1000.0);
        if (FDiagnostics.Enabled) {
            FDiagnostics.PaintingTime = FRenderTime;
            FDiagnostics.PaintingCycles = FRenderCycles;
            FDiagnostics.PaintingFPS = FFPS;
            // The draw-call counters are reset at the start of each frame, so these values
            // describe the latest frame, while the painting time and cycles above cover the whole
            // averaging period.
            const TDrawCallDiagnostics d = TVantrelContext::DrawCallDiagnostics();
            FDiagnostics.DrawCalls = d.DrawCalls;
            FDiagnostics.DrawInstances = d.Instances;
            FDiagnostics.TotalVertexCount = d.Vertices;
            FDiagnostics.TotalIndexCount = d.Indices;
        }
        FRenderCycles = 0;
        FRenderTime = 0;
    }
    PresentFrame();
}

void TVantrelViewport::PresentFrame()
{
    TRenderer* r = GetCurrentRenderer();
    if (!r || !FBitmap) return;
    fmx::TContext3D* source = r->GetSharedContext();
    // An attached renderer's image takes precedence over the current renderer's own. Detaching it
    // makes the next frame fall back to the own image unless a pass attaches one again.
    if (TRenderer* attached = r->GetAttachedRenderer()) {
        // A pass hands its image over for one frame.
        source = attached->GetSharedContext();
        r->SetAttachedRenderer(nullptr);
    }
    if (source)
        source->CopyToBitmap(
            *FBitmap, fmx::TRectF(0, 0, static_cast<float>(FBitmap->Width()), static_cast<float>(FBitmap->Height())));
}

// Draws into whichever renderer is current, so a pass that calls back with its own renderer
// selected gets the scene there. Opaque controls come before translucent ones, which blend over
// them. A Begin call that returns false skips its phase together with the matching End.
void TVantrelViewport::RenderMainPass(PRenderContext ARenderContext)
{
    TRenderer* r = GetCurrentRenderer();
    if (!r) return;
    if (r->BeginOpaqueRendering()) {
        try {
            RenderRenderListByMode(true);
        } catch (...) {
            r->EndOpaqueRendering();
            throw;
        }
        r->EndOpaqueRendering();
    }
    if (r->BeginTranslucentRendering()) {
        try {
            RenderRenderListByMode(false);
        } catch (...) {
            r->EndTranslucentRendering();
            throw;
        }
        r->EndTranslucentRendering();
    }
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(r)) composite->Composite(ARenderContext);
}

// ---------------------------------------------------------------- list procedures

void TVantrelViewport::RenderRenderList(PRenderContext)
{
    Lock();
    TUnlock unlock{*this};
    if (FRenderingList.empty()) return;
    fmx::TContext3D* context = GetContext();
    TRenderPass* pass = nullptr;
    if (context) {
        // Built from the context's current matrices on every call, because a pass may draw with a
        // camera other than the main one; culling with an older frustum would drop the wrong
        // controls.
        FFrustum = TVantrelFrustum::Create(context->GetCurrentProjectionMatrix(), context->GetCurrentCameraMatrix(),
            context->GetCurrentCameraMatrix().EyePosition());
        FUpdateFrustum = false;
        if (auto* ctx = dynamic_cast<TVantrelContext*>(context)) {
            ctx->SetFrustum(FFrustum);
            pass = ctx->GetCurrentPass();
        }
    }
    IVantrelRenderPassController* controller = pass ? pass->GetController() : nullptr;
    if (auto* ctx = dynamic_cast<TVantrelContext*>(context)) ctx->SetSceneBoundary(FSceneBounds);
    FDiagnostics.RenderedObjects = 0;
    // Renderable takes a bounds argument it may write to; the scratch box keeps such writes away
    // from FSceneBounds, which was just handed to the context.
    fmx::TBoundingBox scratch = fmx::TBoundingBox::Empty();
    // Controls may leave the list while it is drawn.
    for (size_t i = 0; i < FRenderingList.size(); ++i) {
        fmx::TControl3D* ctrl = FRenderingList[i];
        if (controller && controller->IsControlIgnored(ctrl)) continue;
        if (context &&
            TVantrelRenderingHelper::Renderable(ctrl, FFrustum, ComponentState(), scratch, FFrustumCulling, true)) {
            ctrl->Render(*context);
            ++FDiagnostics.RenderedObjects;
        }
    }
}

void TVantrelViewport::RenderRenderListByMode(bool AOpaque)
{
    Lock();
    TUnlock unlock{*this};
    if (FRenderingList.empty()) return;
    fmx::TContext3D* context = GetContext();
    auto* ctx = dynamic_cast<TVantrelContext*>(context);
    // Unlike RenderRenderList, this method accepts no foreign context; a missing context merely
    // leaves nothing drawn.
    if (context && !ctx) throw fmx::EInvalidCast("Invalid class typecast");
    TRenderPass* pass = nullptr;
    if (ctx) {
        FFrustum = TVantrelFrustum::Create(ctx->GetCurrentProjectionMatrix(), ctx->GetCurrentCameraMatrix(),
            ctx->GetCurrentCameraMatrix().EyePosition());
        FUpdateFrustum = false;
        ctx->SetFrustum(FFrustum);
        pass = ctx->GetCurrentPass();
        ctx->SetSceneBoundary(FSceneBounds);
    }
    IVantrelRenderPassController* controller = pass ? pass->GetController() : nullptr;
    FDiagnostics.RenderedObjects = 0;
    fmx::TBoundingBox scratch = fmx::TBoundingBox::Empty();
    // Indexing with the size read again each round stays in bounds if a control's Render shortens
    // the list; iterators would be invalidated.
    for (size_t i = 0; i < FRenderingList.size(); ++i) {
        fmx::TControl3D* ctrl = FRenderingList[i];
        // The two calls from RenderMainPass split the list by this flag, so a control is
        // considered in exactly one of the phases.
        if (ctrl->Opaque != AOpaque) continue;
        if (controller && controller->IsControlIgnored(ctrl)) continue;
        if (ctx &&
            TVantrelRenderingHelper::Renderable(ctrl, FFrustum, ComponentState(), scratch, FFrustumCulling, true)) {
            ctrl->Render(*ctx);
            ++FDiagnostics.RenderedObjects;
        }
    }
}

// ---------------------------------------------------------------- the rendering list

void TVantrelViewport::CollectInto(fmx::TFmxObject* AParent, size_t& ASkyBoxes)
{
    for (fmx::TFmxObject* child : AParent->Children()) {
        auto* ctrl = dynamic_cast<fmx::TControl3D*>(child);
        if (!ctrl) continue;
        if (IsSkyBox(ctrl)) {
            // Sky boxes go to the front so that the scene is drawn after them. Finding A, S1, B,
            // S2 in this order, with S1 and S2 as sky boxes, gives S2, S1, A, B.
            FRenderingList.insert(FRenderingList.begin(), ctrl);
            ++ASkyBoxes;
        } else {
            FRenderingList.push_back(ctrl);
        }
        // The framework's lights do not register themselves: the tree walk finds them.
        if (auto* light = dynamic_cast<fmx::TLight*>(ctrl)) AddLight(light);
        // A hidden control is itself listed and left to the visibility test at drawing time, but
        // its children are not, and lights below it are not registered by this walk.
        if (ctrl->GetVisible()) CollectInto(ctrl, ASkyBoxes);
    }
}

void TVantrelViewport::CollectRenderingList()
{
    Lock();
    TUnlock unlock{*this};
    // Clearing comes before the update test, so a frame during BeginUpdate/EndUpdate draws no
    // controls instead of using pointers from an earlier list.
    FRenderingList.clear();
    if (IsUpdating()) return;
    size_t skyBoxes = 0;
    CollectInto(this, skyBoxes);
}

void TVantrelViewport::RebuildRenderingList()
{
    Lock();
    TUnlock unlock{*this};
    // Here the test comes before the clearing: during an update, or without children, the old list
    // stays. Unlike CollectRenderingList, this method takes direct children only and registers no
    // lights.
    if (Children().empty() || IsUpdating()) return;
    FRenderingList.clear();
    for (fmx::TFmxObject* child : Children())
        if (auto* ctrl = dynamic_cast<fmx::TControl3D*>(child)) {
            if (IsSkyBox(ctrl))
                FRenderingList.insert(FRenderingList.begin(), ctrl);
            else
                FRenderingList.push_back(ctrl);
        }
}

void TVantrelViewport::RenderManual()
{
    // Opens the gate that Paint checks in manual mode. The flag is lowered on both ways out, so
    // later paints do not render by themselves.
    FDoManualRender = true;
    Invalidate();
    fmx::TCanvas* canvas = Canvas();
    const bool began = canvas && canvas->BeginScene();
    try {
        if (began) PaintTo(*canvas, AbsoluteRect());
    } catch (...) {
        // Only PaintTo can throw inside the try, and it runs only with the scene begun, so ending
        // the scene needs no test here.
        canvas->EndScene();
        FDoManualRender = false;
        throw;
    }
    if (began) canvas->EndScene();
    FDoManualRender = false;
}

// ---------------------------------------------------------------- resizing

void TVantrelViewport::Resize()
{
    fmx::TControl::Resize();
    // The constructor sizes the control before its parts exist: the renderer comes with the
    // first RendererType assignment or the first resize after it.
    if (FConstructing) return;
    const float s = GetViewportScale();
    // Halves go to the even neighbour: at scale 1.5 a width of 333 gives 499.5 and becomes 500,
    // while 335 gives 502.5 and becomes 502.
    const int32_t w = RoundEven(fmx::TControl::GetWidth() * s);
    const int32_t h = RoundEven(fmx::TControl::GetHeight() * s);
    // Returning here keeps the previous renderer size and bitmap, so a control collapsed to
    // nothing does not lose its last image.
    if (w < 1 || h < 1) {
        fmx::Log.d(fmx::Format("ERROR: Illegal viewport resize(%d, %d)", {w, h}));
        return;
    }
    SetCurrentRenderer(nullptr);
    // The renderer must exist and have its new size before the lights and settings go to it and
    // its context; Apply follows once they are set.
    if (!FRenderer) CreateRenderer();
    FRenderer->Resize(fmx::TPoint(w, h), s);
    ApplyLightsToRenderer();
    ApplyRenderSettings(FRenderer->GetSharedContext());
    FRenderer->Apply();

    // The bitmap is replaced, not resized, so a pointer obtained earlier from Bitmap() is no
    // longer valid after a resize.
    FBitmap.reset();
    FBitmap = TVantrelTextureBitmap::Create();
    FBitmap->BeginSetup();
    FBitmap->Style = {fmx::TTextureStyle::RenderTarget};
    FBitmap->SetComponents(TPixelFormatEx::RGBA8);
    FBitmap->SetFormat(TPixelFormatEx::BGRA);
    FBitmap->SetDataType(TVantrelTextureDataType::dtUnsignedByte);
    FBitmap->SetSize(w, h);
    FBitmap->SetBitmapScale(s);
    FBitmap->EndSetup();

    // Runs after the renderer and bitmap have their new size; the closing Invalidate requests a
    // repaint because the new bitmap holds no frame yet.
    UpdateRenderPassesOnResize();
    ResizeFilterContexts();
    Invalidate();
}

// The framework here has no image-filter manager with contexts of its own to resize.
void TVantrelViewport::ResizeFilterContexts() { }

} // namespace vantrel
