#pragma once
// The viewport control: a 2D control on a form whose 3D children are the scene. It owns the
// renderer with its offscreen context, the design camera rig, the lights and render-pass lists,
// fog and post-processing settings, a fixed-rate timer thread and the bitmap of the last frame.
// Each frame (timer tick or paint) draws the flattened list of 3D descendants into the renderer
// and copies the image into the bitmap; a paint draws that bitmap onto the form's canvas.
//
// The frame is in viewport_frame.cpp, picking, conversions and screenshots in
// viewport_picking.cpp. Everything runs on the main thread; the timer thread only hands its
// ticks over.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/math/math3d.h"
#include "framework/scene3d/objects3d.h"
#include "framework/ui/controls.h"
#include "lib/context/frustum.h"
#include "lib/passes/pass_controller.h"
#include "lib/context/rendering.h"
#include "lib/passes/viewport_link.h"
#include "lib/scene/control.h"
#include "lib/viewport/diagnostics.h"

namespace fmx {
class IFMXTimerService;
class TBitmap;
class TTimer;
} // namespace fmx

namespace vantrel {

class TCompositeRenderer;
class TRenderer;
class TVantrelContext;
class TVantrelSmoothCameraController;
class TVantrelTextureBitmap;
class TVantrelTimer;

// The sky box's registered class name; the viewport finds sky boxes by it (the class sits
// beside the viewport and registers itself at start-up).
inline constexpr char SkyBoxClass[] = "Vantrel.SkyBox.TVantrelSkyBox";
bool IsSkyBox(const fmx::TObject* AObject);

// The visibility and frustum test of one 3D control, used by every render-list traversal.
class TVantrelRenderingHelper
{
public:
    static bool Renderable(fmx::TControl3D* ACtrl, const TVantrelFrustum& AFrustum,
        fmx::TComponentState AComponentState, fmx::TBoundingBox& ASceneBounds, bool AFrustumCulling,
        bool ACheckVisibility);
    static void UpdateSceneBounds(
        fmx::TControl3D* ACtrl, fmx::TComponentState AComponentState, fmx::TBoundingBox& ASceneBounds);
    // The absolute box of an engine control, the framework's global bounds otherwise.
    static fmx::TBoundingBox AbsoluteBounds(fmx::TControl3D* ACtrl);
    // Lights, dummies, cameras and sky boxes: always drawn, never part of the scene bounds.
    static bool IsUnbounded(const fmx::TControl3D* ACtrl);
};

class TVantrelViewport : public fmx::TControl,
                         public fmx::IViewport3D,
                         public IVantrelViewport,
                         public IVantrelViewportInput
{
    FMX_CLASS_INFO(TVantrelViewport, fmx::TControl, "Vantrel.Viewport")
public:
    // Raises "owner component not set" without an owner; the owner (as a framework object)
    // becomes the parent. No renderer exists until RendererType is assigned or a resize.
    explicit TVantrelViewport(fmx::TComponent* AOwner);
    ~TVantrelViewport() override;

    // ---- settings
    TRendererType GetRendererType() const { return FRendererType; }
    // Recreates the renderer whole (settings it does not copy return to its defaults).
    void SetRendererType(TRendererType AValue);
    bool GetManualRendering() const { return FManualRendering; }
    void SetManualRendering(bool AValue) { FManualRendering = AValue; }
    bool GetUseFixedFrameRate() const { return FUseFixedFrameRate; }
    virtual void SetUseFixedFrameRate(bool AValue);
    int32_t GetFixedFrameRate() const { return FFixedFrameRate; }
    // Below 1 counts as 1.
    void SetFixedFrameRate(int32_t AValue);
    int32_t GetFrameRateStep() const { return FFrameRateStep; }
    bool GetFrustumCulling() const { return FFrustumCulling; }
    void SetFrustumCulling(bool AValue) { FFrustumCulling = AValue; }
    bool GetHighRes() const { return FHighRes; }
    void SetHighRes(bool AValue);
    bool GetVSync() const { return FVSync; }
    void SetVSync(bool AValue);
    float GetNearPlane() const { return FNearPlane; }
    void SetNearPlane(float AValue);
    float GetFarPlane() const { return FFarPlane; }
    void SetFarPlane(float AValue);
    virtual bool GetFog() const { return FFog.Enabled; }
    virtual void SetFog(bool AValue);
    virtual uint8_t GetFogMode() const { return FFog.Mode; }
    virtual void SetFogMode(uint8_t AValue);
    virtual float GetFogDensity() const { return FFog.Density; }
    virtual void SetFogDensity(float AValue);
    virtual float GetFogStart() const { return FFog.FogStart; }
    virtual void SetFogStart(float AValue);
    virtual float GetFogEnd() const { return FFog.FogEnd; }
    virtual void SetFogEnd(float AValue);
    virtual fmx::TAlphaColor GetFogColor() const;
    virtual void SetFogColor(fmx::TAlphaColor AValue);
    virtual fmx::TAlphaColorF GetFogColorF() const { return FFog.Color; }
    virtual void SetFogColorF(const fmx::TAlphaColorF& AValue);
    const TVantrelFogSettings& FogSettings() const { return FFog; }
    virtual fmx::TPoint3D GetSaturation() const { return FSaturation; }
    virtual void SetSaturation(const fmx::TPoint3D& AValue);
    // 0 opaque (X), 1 translucent (Y); any other index reads the composite value (Z).
    virtual float GetSaturationIndex(int AIndex) const;
    virtual void SetSaturationIndex(int AIndex, float AValue);
    float GetOpaqueSaturation() const { return GetSaturationIndex(0); }
    void SetOpaqueSaturation(float AValue) { SetSaturationIndex(0, AValue); }
    float GetTranslucentSaturation() const { return GetSaturationIndex(1); }
    void SetTranslucentSaturation(float AValue) { SetSaturationIndex(1, AValue); }
    float GetCompositeSaturation() const { return GetSaturationIndex(2); }
    void SetCompositeSaturation(float AValue) { SetSaturationIndex(2, AValue); }
    virtual int32_t GetEmissiveBlur() const { return FEmissiveBlur; }
    virtual void SetEmissiveBlur(int32_t AValue);
    virtual int32_t GetGlobalIllumDetail() const { return FGlobalIllumDetail; }
    virtual void SetGlobalIllumDetail(int32_t AValue);
    virtual float GetGlobalIllumSoftness() const { return FGlobalIllumSoftness; }
    virtual void SetGlobalIllumSoftness(float AValue);
    virtual float GetShadowStrength() const { return FShadowStrength; }
    virtual void SetShadowStrength(float AValue);
    virtual float GetReflectionStrength() const { return FReflectionStrength; }
    virtual void SetReflectionStrength(float AValue);
    virtual int32_t GetFXAA() const { return FXAASteps; }
    virtual void SetFXAA(int32_t AValue);
    bool GetDiagnosticsActive() const { return FDiagnostics.Enabled; }
    void SetDiagnosticsActive(bool AValue) { FDiagnostics.Enabled = AValue; }
    fmx::TAlphaColor GetColor() override { return FFill; }
    // The renderer clears to it; repaints.
    void SetColor(fmx::TAlphaColor AValue);
    fmx::TMultisample GetMultisample() const { return FMultisample; }
    // The viewport always renders with two samples: assignments are ignored.
    void SetMultisample(fmx::TMultisample) { }
    bool GetLockRendering() const { return FLockRendering; }
    void SetLockRendering(bool AValue) { FLockRendering = AValue; }
    const fmx::TBoundingBox& GetSceneBounds() const override { return FSceneBounds; }
    void SetSceneBounds(const fmx::TBoundingBox& AValue) { FSceneBounds = AValue; }
    const TVantrelFrustum& CurrentFrustum() const { return FFrustum; }
    TRenderingDiagnostics& Diagnostics() { return FDiagnostics; }
    // False unless the context is an engine context with smoothing targets; then whether its
    // first blend setting is on.
    bool GetSmooth();
    // Applies the context's default smoothing (points, lines, polygons) whatever the value:
    // the context offers no way to switch smoothing off.
    void SetSmooth(bool AValue);
    fmx::TPosition3D& DesignPosition() { return *FDesignPosition; }
    fmx::TPosition3D& DesignRotationAngle() { return *FDesignRotationAngle; }

    // ---- cameras
    fmx::TCamera* GetCamera() const { return FCamera; }
    // The design camera stores null.
    void SetCamera(fmx::TCamera* AValue);
    bool GetUsingDesignCamera() const { return FUsingDesignCamera; }
    void SetUsingDesignCamera(bool AValue);
    bool GetEditMode() const { return FEditMode; }
    // The value it already has does nothing.
    void SetEditMode(bool AValue);
    virtual void ToggleEditMode();
    virtual void ResetDesignCamera();
    virtual fmx::TCamera* GetDesignCamera() const { return FDesignCamera; }
    virtual TVantrelSmoothCameraController* GetDesignCameraController() const { return FDesignCameraX; }

    // ---- renderers and contexts
    // The current renderer's shared context, or null.
    fmx::TContext3D* GetContext() override;
    TRenderer* GetCurrentRenderer() override;
    void SetCurrentRenderer(TRenderer* AValue) override;
    TRenderer* GetMainPassRenderer() override { return FRenderer.get(); }
    float GetViewportScale() override;
    float GetWidth() override { return fmx::TControl::GetWidth(); }
    float GetHeight() override { return fmx::TControl::GetHeight(); }
    fmx::TCamera* GetCurrentCamera() override;
    bool GetCurrentCamera(fmx::TMatrix3D& AMatrix, float& AAngleOfView) override;
    void NeedRender() override;
    // The render rate: 0 without a context; the timer thread's rate in fixed-rate mode.
    double FPS() const;

    virtual void ApplyRenderSettings(fmx::TContext3D* AContext);
    void ApplyLightSettings(fmx::TContext3D* AContext) override;
    virtual void ApplyRenderSettingsToContexts();
    virtual void ApplyRenderSettingsToRenderer();
    virtual void ApplyLightsToRenderer();

    // ---- lights (not owned; a freed light leaves the list)
    void AddLight(fmx::TLight* ALight);
    void RemoveLight(fmx::TLight* ALight);
    int LightCount() const { return static_cast<int>(FLights.size()); }
    fmx::TLight* Lights(int AIndex) const { return FLights[static_cast<size_t>(AIndex)]; }

    // ---- render passes (not owned)
    void AddRenderPass(TVantrelRenderPassController* AValue) override;
    void RemoveRenderPass(TVantrelRenderPassController* AController) override;
    void UpdateRenderPasses() override;
    virtual void UpdateRenderPassesOnResize();
    virtual void CleanupRenderPasses(TVantrelRenderPassController* AController);
    const std::vector<TVantrelRenderPassController*>* RenderPasses() const { return FRenderPasses.get(); }

    // ---- locking, updates, repaint
    virtual void Lock();
    virtual void Unlock();
    virtual void Invalidate();
    bool Invalidated() const { return FInvalidated; }
    virtual void ForceUpdateEffects() { Resize(); }
    void BeginUpdate() override;
    // Updates an engine camera that asks for it, then invalidates.
    void EndUpdate() override;
    virtual void EndUpdateWithoutInvalidate();
    virtual void UpdateDisplayRefreshRate();
    virtual void ScaleChanged() { Resize(); }

    // ---- frames (viewport_frame.cpp)
    // Draws one frame into the renderer and copies it into the bitmap. Needs the form's canvas
    // in a scene (paint and tick open one).
    virtual void RenderFrame();
    virtual void RenderMainPass(PRenderContext ARenderContext);
    void RenderRenderList(PRenderContext ARenderContext);
    void RenderRenderListByMode(bool AOpaque);
    virtual void CollectRenderingList();
    virtual void RebuildRenderingList();
    // Paints once now (for ManualRendering).
    virtual void RenderManual();
    // The timer thread's handler; runs on the main thread.
    void FixedIntervalTick(fmx::TObject* ASender);
    virtual void ResizeFilterContexts();
    const std::vector<fmx::TControl3D*>& RenderingList() const { return FRenderingList; }
    // The last image (null before the first resize).
    TVantrelTextureBitmap* Bitmap() const { return FBitmap.get(); }
    TVantrelTimer* Timer() const { return FFixedInterval.get(); }
    bool Drawing() const { return FDrawing; }

    // ---- picking, conversions, screenshots (viewport_picking.cpp)
    fmx::TFmxObject* ObjectAtPoint(const fmx::TPointF& AScreenPoint) override;
    virtual fmx::TFmxObject* FindTarget(const fmx::TPointF& AScreenPoint);
    virtual fmx::TControl3D* RayCastIntersect(const fmx::TPointF& AScreenPoint);
    // Points in the context's pixels (the control's local coordinates times ViewportScale).
    virtual fmx::TPoint3D ScreenToWorld(const fmx::TPointF& APoint2D);
    virtual fmx::TPointF WorldToScreen(const fmx::TPoint3D& APoint3D);
    // A copy of the last image at the form's scale s: a texture bitmap of bitmap scale s (its
    // texture is made only when asked for); the caller owns it.
    std::unique_ptr<fmx::TBitmap> MakeScreenshot();

    // ---- IVantrelViewportInput: the design controller takes over the mouse handlers
    fmx::TMouseEvent& ViewportOnMouseDown() override { return OnMouseDown; }
    fmx::TMouseEvent& ViewportOnMouseUp() override { return OnMouseUp; }
    fmx::TMouseMoveEvent& ViewportOnMouseMove() override { return OnMouseMove; }
    fmx::TMouseWheelEvent& ViewportOnMouseWheel() override { return OnMouseWheel; }

protected:
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation) override;
    void DoAddObject(fmx::TFmxObject* AObject) override;
    void DoRemoveObject(fmx::TFmxObject* AObject) override;
    bool CheckHitTest(bool AHitTest) const override;
    fmx::TRectF DoGetUpdateRect() override;
    void Paint() override;
    void Resize() override;

private:
    void CreateRenderer();
    void DesignTimerTick(fmx::TObject* ASender);
    void UpdateFrameRateStep();
    void SwapEditModeSettings();
    // The main renderer when it is a composite renderer, which takes the post-processing values.
    TCompositeRenderer* CompositeRenderer() const;
    // A new renderer's post-processing values.
    void ApplyPostProcessingToRenderer();
    void DrawImage(fmx::TCanvas& ACanvas);
    void DrawEditOverlay(fmx::TCanvas& ACanvas);
    void PresentFrame();
    // Passes per frame: the forward renderer's embedded chain and the registered controllers.
    int32_t RenderPassEstimate() const;
    // One log line per distinct message, so that a broken scene does not flood the log.
    void LogRenderError(const std::string& AMessage);
    void CollectInto(fmx::TFmxObject* AParent, size_t& ASkyBoxes);
    void RemoveLightsOf(fmx::TFmxObject* AObject);
    fmx::TFmxObject* PickChildren(const fmx::TPointF& AScreenPoint, bool ADropTarget);
    fmx::TFmxObject* DesignModelOf(fmx::TFmxObject* AObject);
    bool Designing() const { return HasState(fmx::csDesigning); }

    std::unique_ptr<TVantrelTextureBitmap> FBitmap;
    bool FEditMode = false;
    bool FStoredUsingDesignCamera = false;
    bool FStoredFrustumCulling = false;
    TRendererType FRendererType = TRendererType::ForwardRenderer;
    std::unique_ptr<TRenderer> FRenderer;
    TRenderer* FCurrentRenderer = nullptr;                    // not owned; null means FRenderer
    fmx::TCamera* FCamera = nullptr;                          // not owned; cleared when it is freed
    fmx::TCamera* FDesignCamera = nullptr;                    // owned by the design controller
    TVantrelSmoothCameraController* FDesignCameraX = nullptr; // owned (a component of this)
    fmx::TTimer* FDesignTimer = nullptr;                      // owned (a component of this), design state only
    std::unique_ptr<fmx::TPosition3D> FDesignPosition;
    std::unique_ptr<fmx::TPosition3D> FDesignRotationAngle;
    fmx::TAlphaColor FFill = 0xFF000000;
    fmx::TMultisample FMultisample = fmx::TMultisample::TwoSamples;
    bool FUsingDesignCamera = true;
    bool FDrawing = false;
    std::vector<fmx::TControl3D*> FRenderingList; // not owned; rebuilt every frame
    int FScaleChangedId = 0;
    std::vector<fmx::TLight*> FLights; // not owned
    bool FDepthStencil = true;
    bool FInvalidated = false;
    std::unique_ptr<std::vector<TVantrelRenderPassController*>> FRenderPasses; // not owned
    std::shared_ptr<fmx::IFMXTimerService> FTimerService;
    double FRenderTime = 0;
    int32_t FRenderCycles = 0;
    double FFPS = 0;
    bool FUseFixedFrameRate = true;
    int32_t FFixedFrameRate = 60;
    std::unique_ptr<TVantrelTimer> FFixedInterval;
    int32_t FFrameRateStep = 16;
    std::atomic<int32_t> FFixedRendering{0};
    bool FManualRendering = false;
    bool FDoManualRender = false;
    bool FHighRes = false;
    bool FVSync = false;
    float FNearPlane = 0.1f;
    float FFarPlane = 10000.0f;
    bool FLockRendering = false;
    std::recursive_mutex FLock;
    fmx::TBoundingBox FSceneBounds;
    TVantrelFrustum FFrustum;
    bool FFrustumCulling = true;
    bool FUpdateFrustum = true;
    TVantrelFogSettings FFog;
    fmx::TPoint3D FSaturation{0, 1.5f, 0};
    int32_t FEmissiveBlur = 0;
    int32_t FGlobalIllumDetail = 0;
    float FGlobalIllumSoftness = 1.0f;
    float FShadowStrength = 0.4f;
    float FReflectionStrength = 0;
    int32_t FXAASteps = 1;
    TRenderingDiagnostics FDiagnostics;
    bool FConstructing = true;
    std::set<std::string> FLoggedErrors;
};

// Start-up: the viewport class in the class registry (form streaming and the scene's look-up
// by name); the shut-down removes it.
void RegisterViewportClasses();
void UnregisterViewportClasses();

} // namespace vantrel
