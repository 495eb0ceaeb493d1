/*
 * Drives a 3D scene inside a 2D control: it owns the main renderer, keeps lists of lights and
 * render passes, and chooses the camera. Setters store a value in the viewport first and then push
 * it to whatever context or renderer exists, so a renderer built later by CreateRenderer can be
 * given the stored state again. Changes end in Repaint or Invalidate, while the fixed-rate timer
 * supplies regular ticks. FLock guards the pass list and light removal, and is taken again by the
 * same thread on some paths. Listed objects are not owned by the lists; Notification takes them
 * out when they are freed.
 */
#include "lib/viewport/viewport.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "framework/core/log.h"
#include "framework/core/timers.h"
#include "framework/ui/forms.h"
#include "framework/ui/messaging.h"
#include "lib/context/context.h"
#include "lib/context/opengl_windows_context.h"
#include "lib/context/texturing.h"
#include "lib/passes/composite_renderer.h"
#include "lib/passes/renderer.h"
#include "lib/scene/camera.h"
#include "lib/scene/light.h"
#include "lib/viewport/timer.h"

namespace vantrel {

namespace {
// Marks the controller and camera of the viewport's own design rig. DoAddObject compares against
// it so that the rig's camera is not adopted as the scene camera in design state.
constexpr intptr_t DesignRigTag = 0xFFFE;

// The search starts at AOwner itself and climbs the owner chain, not the parent chain. It gives
// null when no form is found, which the constructor accepts.
fmx::TCommonCustomForm* FindForm(fmx::TComponent* AOwner)
{
    for (fmx::TComponent* c = AOwner; c; c = c->Owner())
        if (auto* form = dynamic_cast<fmx::TCommonCustomForm*>(c)) return form;
    return nullptr;
}
} // namespace

// The class is looked up by name, so this code needs no sky box type at compile time. A null
// object or a name that finds no class gives false.
bool IsSkyBox(const fmx::TObject* AObject)
{
    fmx::TClass cls = fmx::FindClassByName(SkyBoxClass);
    return AObject && cls && AObject->InheritsFrom(cls);
}

// ---------------------------------------------------------------- life cycle

TVantrelViewport::TVantrelViewport(fmx::TComponent* AOwner) : fmx::TControl(AOwner)
{
    RegisterOpenGLWindowsContext();
    if (!AOwner) throw fmx::Exception("owner component not set");
    // A form without a native window yet is skipped, and the context class then gets no handle
    // from here.
    if (fmx::TCommonCustomForm* form = FindForm(AOwner))
        if (form->NativeWindow()) TCustomContextWindowsClass::SetWindowHandle(form->NativeWindow());

    FDiagnostics = TRenderingDiagnostics::Create(false);
    FFog = TVantrelFogSettings::Create(false, 2, 0.001f, 100.0f, 500.0f);
    // A cube around the origin with an edge of 128 units, from -64 to 64 on each axis.
    FSceneBounds = fmx::TBoundingBox(fmx::TPoint3D(-64, -64, -64), fmx::TPoint3D(64, 64, 64));
    FNearPlane = DefaultNearPlane;
    FFarPlane = DefaultFarPlane;
    AutoCapture = true;

    FDesignPosition = std::make_unique<fmx::TPosition3D>();
    FDesignRotationAngle = std::make_unique<fmx::TPosition3D>();
    // Both handlers test the rig pointer, because the rig is created further down and Notification
    // can clear it later.
    FDesignPosition->OnChange = [this](fmx::TPosition3D* APos) {
        if (FDesignCameraX) FDesignCameraX->Position().SetPoint(APos->GetPoint());
    };
    FDesignRotationAngle->OnChange = [this](fmx::TPosition3D* AAngle) {
        if (!FDesignCameraX) return;
        // Quaternion and angles go back to neutral before the new angles are set, so the result
        // depends on those angles alone and not on the rotation the rig had. The zeroing uses the
        // variant without a change notification, leaving the last call as the one that turns the
        // rig.
        FDesignCameraX->SetQuaternion(fmx::TQuaternion3D::Identity());
        FDesignCameraX->RotationAngle().SetPointNoChange(fmx::TPoint3D(0, 0, 0));
        FDesignCameraX->RotationAngle().SetPoint(AAngle->GetPoint());
    };

    // The design rig: a controller child with its camera; neither is stored in forms.
    FDesignCameraX = new TVantrelSmoothCameraController(this);
    FDesignCameraX->SetName("DesignCameraTarget");
    FDesignCameraX->SetTag(DesignRigTag);
    FDesignCameraX->Locked = true;
    FDesignCameraX->Position().SetPoint(FDesignPosition->GetPoint());
    FDesignCameraX->RotationAngle().SetPoint(FDesignRotationAngle->GetPoint());
    // Kept disabled while the viewport is half built; it is enabled again as the constructor's
    // last step but one.
    FDesignCameraX->SetEnabled(false);
    // The controller is the camera's owner, which is why deleting the controller is enough to free
    // both and why Notification clears both pointers together.
    FDesignCamera = new fmx::TCamera(FDesignCameraX);
    FDesignCamera->SetName("DesignCamera");
    FDesignCamera->SetTag(DesignRigTag);
    FDesignCamera->Locked = true;
    FDesignCameraX->SetCamera(FDesignCamera);
    FDesignCameraX->SetParent(this);

    if (Designing()) {
        FDesignTimer = new fmx::TTimer(this);
        // At most four refreshes a second at 250 ms, since the fixed-rate timer is not started in
        // design state.
        FDesignTimer->SetInterval(250);
        FDesignTimer->OnTimer = fmx::TNotifyEvent::Of<&TVantrelViewport::DesignTimerTick>(this);
        FDesignTimer->SetEnabled(true);
    }

    // The subscription captures this, so the id must be kept: the destructor needs it to
    // unsubscribe before the object is gone.
    FScaleChangedId = fmx::TMessageManager::DefaultManager().SubscribeToMessage<fmx::TScaleChangedMessage>(
        [this](const fmx::TObject*, const fmx::TMessageBase&) { ScaleChanged(); });

    // An owner that is no visual object, such as a plain component, leaves the viewport without a
    // parent.
    if (auto* parent = dynamic_cast<fmx::TFmxObject*>(AOwner)) SetParent(parent);
    SetAlign(fmx::TAlignLayout::Client);
    if (GetWidth() <= 0 || GetHeight() <= 0) SetSize(100, 100);
    FDepthStencil = true;
    SetColor(0xFF000000);
    FInvalidated = false;
    // Set directly and not through SetUseFixedFrameRate, so the timer stays stopped here; it runs
    // once that setter is called with true outside design state.
    FUseFixedFrameRate = true;
    // Only computes the step at this point, 1000 / 60 = 16 ms, because the timer does not exist
    // yet. It is handed over right after the timer is created.
    SetFixedFrameRate(60);

    FFixedInterval = std::make_unique<TVantrelTimer>();
    FFixedInterval->SetInterval(FFrameRateStep);
    FFixedInterval->SetOnTimer(TOnTimerEvent::Of<&TVantrelViewport::FixedIntervalTick>(this));

    UpdateDisplayRefreshRate();
    FTimerService = fmx::Application().TimerService();
    if (!FTimerService) throw fmx::Exception("IFMXTimerService is not supported on this platform");
    Invalidate();

    FDesignCameraX->SetViewport(FUsingDesignCamera ? this : nullptr);
    FDesignCameraX->SetEnabled(true);
    // From here on SetRendererType also resizes, which needs a fully built viewport.
    FConstructing = false;
}

TVantrelViewport::~TVantrelViewport()
{
    Destroying();
    // The timer's queued ticks and its loop refer to this viewport: stop them first.
    if (FFixedInterval) {
        // Clearing the handler first means that a firing already on its way finds no viewport
        // method to call. Destroying the timer then joins its thread and drops the queued firings.
        FFixedInterval->SetOnTimer({});
        FFixedInterval.reset();
    }
    if (FDesignCameraX) {
        // The controller must let go of the viewport before it is deleted, while the viewport's
        // members are still intact.
        FDesignCameraX->SetViewport(nullptr);
        delete FDesignCameraX; // frees the design camera with it
        FDesignCameraX = nullptr;
        FDesignCamera = nullptr;
    }
    // Passes and lights go with the children; they must not find the lists half gone.
    std::vector<TVantrelRenderPassController*> passes = FRenderPasses ? *FRenderPasses : decltype(passes){};
    // The walk uses a copy because a pass that is detached may take itself out of FRenderPasses,
    // which would invalidate iterators over the original.
    for (TVantrelRenderPassController* p : passes) p->SetViewport(nullptr);
    FRenderPasses.reset();
    fmx::TMessageManager::DefaultManager().Unsubscribe(FScaleChangedId);
    DestroyComponents();
    while (!Children().empty()) delete Children().back();
    // This pointer owns nothing and may refer to FRenderer or to a pass's renderer, so it is
    // cleared before the main renderer is freed.
    FCurrentRenderer = nullptr;
    FRenderer.reset();
    FBitmap.reset();
    FLights.clear();
    FRenderingList.clear();
}

void TVantrelViewport::DesignTimerTick(fmx::TObject*)
{
    if (ParentedVisible()) Invalidate();
}

// Drops every plain pointer the viewport holds to a component that is being freed. It relies on
// the FreeNotification calls made when cameras, lights, passes and 3D children are taken in.
void TVantrelViewport::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    fmx::TControl::Notification(AComponent, AOperation);
    if (AOperation != fmx::opRemove) return;
    if (AComponent == FCamera) FCamera = nullptr;
    // Losing the controller means losing its camera too, so both go; the other branch covers the
    // camera being freed alone.
    if (AComponent == FDesignCameraX) {
        FDesignCameraX = nullptr;
        FDesignCamera = nullptr;
    } else if (FDesignCamera && AComponent == FDesignCamera) {
        FDesignCamera = nullptr;
    }
    if (AComponent == FDesignTimer) FDesignTimer = nullptr;
    // A freed object is told about while its own destructors have run already: it is found
    // by its address, a cast would no longer see its class.
    auto same = [AComponent](auto* AItem) { return static_cast<fmx::TComponent*>(AItem) == AComponent; };
    FLights.erase(std::remove_if(FLights.begin(), FLights.end(), same), FLights.end());
    if (FRenderPasses) {
        std::lock_guard guard(FLock);
        FRenderPasses->erase(std::remove_if(FRenderPasses->begin(), FRenderPasses->end(), same), FRenderPasses->end());
    }
    FRenderingList.erase(std::remove_if(FRenderingList.begin(), FRenderingList.end(), same), FRenderingList.end());
}

// ---------------------------------------------------------------- children

void TVantrelViewport::DoAddObject(fmx::TFmxObject* AObject)
{
    fmx::TControl::DoAddObject(AObject);
    auto* ctrl = dynamic_cast<fmx::TControl3D*>(AObject);
    // 2D children take no part in the scene lists, so nothing is rebuilt for them.
    if (!ctrl) return;
    // Tree members that go without leaving the tree first must not stay in the lists.
    ctrl->FreeNotification(this);
    RebuildRenderingList();
    // In design state the camera added last becomes the scene camera, without the user having to
    // assign it.
    if (Designing())
        if (auto* camera = dynamic_cast<fmx::TCamera*>(ctrl); camera && camera->Tag() != DesignRigTag)
            SetCamera(camera);
}

void TVantrelViewport::DoRemoveObject(fmx::TFmxObject* AObject)
{
    fmx::TControl::DoRemoveObject(AObject);
    if (!dynamic_cast<fmx::TControl3D*>(AObject)) return;
    // The lights are removed for the whole subtree: taking out a group that holds a lamp must also
    // take the lamp out of FLights, although only the group is reported here.
    RemoveLightsOf(AObject);
    RebuildRenderingList();
    Repaint();
}

void TVantrelViewport::RemoveLightsOf(fmx::TFmxObject* AObject)
{
    if (auto* light = dynamic_cast<fmx::TLight*>(AObject)) RemoveLight(light);
    for (fmx::TFmxObject* child : AObject->Children()) RemoveLightsOf(child);
}

// Null and already listed lights are ignored, so a light counts once. This only extends the list;
// the contexts get the light when ApplyLightSettings next copies the list to them.
void TVantrelViewport::AddLight(fmx::TLight* ALight)
{
    if (!ALight || std::find(FLights.begin(), FLights.end(), ALight) != FLights.end()) return;
    FLights.push_back(ALight);
    ALight->FreeNotification(this);
}

void TVantrelViewport::RemoveLight(fmx::TLight* ALight)
{
    std::lock_guard guard(FLock);
    FLights.erase(std::remove(FLights.begin(), FLights.end(), ALight), FLights.end());
}

// ---------------------------------------------------------------- settings

void TVantrelViewport::SetRendererType(TRendererType AValue)
{
    // There is no comparison with the old value: setting the same type again builds a fresh
    // renderer.
    FRendererType = AValue;
    CreateRenderer();
    // A viewport made in code has its size already: without this it would wait for a resize
    // before it has an image to draw into. A renderer replaced at run time needs what a resize
    // gives it as well: the size times the viewport scale (the renderer takes the bare size
    // from its owner) and its render targets (the forward renderer's G-buffer and composite
    // chain).
    if (!FConstructing) Resize();
}

void TVantrelViewport::SetUseFixedFrameRate(bool AValue)
{
    FUseFixedFrameRate = AValue;
    // The timer is left alone in design state, where DesignTimerTick does the refreshing. The flag
    // is stored either way, as DoGetUpdateRect and FPS read it.
    if (!Designing() && FFixedInterval) FFixedInterval->SetActive(AValue);
}

void TVantrelViewport::SetFixedFrameRate(int32_t AValue)
{
    // A rate of 0 or below is stored as 1, which gives the longest interval, 1000 ms.
    FFixedFrameRate = std::max(AValue, 1);
    UpdateFrameRateStep();
}

void TVantrelViewport::SetVSync(bool AValue)
{
    FVSync = AValue;
    UpdateFrameRateStep();
}

// Recomputes the interval from all its inputs and passes it to the timer if there is one. With a
// rate of 60 the step is 16 ms; with VSync on a 50 Hz display it is 1000 / 50 = 20 ms. An unknown
// refresh rate of 0 falls back to the 16 ms, and in design state VSync is ignored.
void TVantrelViewport::UpdateFrameRateStep()
{
    FFrameRateStep = FrameRateStep(FFixedFrameRate, FVSync, FDiagnostics.DisplayRefreshRate, Designing());
    if (FFixedInterval) FFixedInterval->SetInterval(FFrameRateStep);
}

void TVantrelViewport::SetHighRes(bool AValue)
{
    FHighRes = AValue;
    // The switch changes GetViewportScale, and with it the pixel size of the image, so a repaint
    // alone would not do.
    Resize();
}

// Like the far plane and the fog setters below, this keeps the value in the viewport and copies it
// to the contexts in use. With no renderer the copy does nothing, and CreateRenderer applies the
// stored value later.
void TVantrelViewport::SetNearPlane(float AValue)
{
    FNearPlane = AValue;
    ApplyRenderSettingsToContexts();
}

void TVantrelViewport::SetFarPlane(float AValue)
{
    FFarPlane = AValue;
    ApplyRenderSettingsToContexts();
}

void TVantrelViewport::SetFog(bool AValue)
{
    FFog.Enabled = AValue;
    ApplyRenderSettingsToContexts();
}

void TVantrelViewport::SetFogMode(uint8_t AValue)
{
    FFog.Mode = AValue;
    ApplyRenderSettingsToContexts();
}

void TVantrelViewport::SetFogDensity(float AValue)
{
    FFog.Density = AValue;
    ApplyRenderSettingsToContexts();
}

void TVantrelViewport::SetFogStart(float AValue)
{
    FFog.FogStart = AValue;
    ApplyRenderSettingsToContexts();
}

void TVantrelViewport::SetFogEnd(float AValue)
{
    FFog.FogEnd = AValue;
    ApplyRenderSettingsToContexts();
}

fmx::TAlphaColor TVantrelViewport::GetFogColor() const { return FFog.Color.ToAlphaColor(); }

// The colour is held as floating-point components; this setter and GetFogColor convert at the
// boundary, while SetFogColorF stores without conversion.
void TVantrelViewport::SetFogColor(fmx::TAlphaColor AValue)
{
    FFog.Color = fmx::TAlphaColorF::Create(AValue);
    ApplyRenderSettingsToContexts();
}

void TVantrelViewport::SetFogColorF(const fmx::TAlphaColorF& AValue)
{
    FFog.Color = AValue;
    ApplyRenderSettingsToContexts();
}

// Null when there is no renderer or when it is not a composite one. The post-processing setters
// depend on this: they store the value regardless and forward it only if a result comes back.
TCompositeRenderer* TVantrelViewport::CompositeRenderer() const
{
    return dynamic_cast<TCompositeRenderer*>(FRenderer.get());
}

void TVantrelViewport::ApplyPostProcessingToRenderer()
{
    TCompositeRenderer* r = CompositeRenderer();
    // The stored values then simply wait for a renderer that can use them.
    if (!r) return;
    // The softness is not among them: a new renderer keeps its own until the property is set.
    r->SetSaturation(FSaturation);
    r->SetEmissiveBlur(FEmissiveBlur);
    r->SetGlobalIllumDetail(FGlobalIllumDetail);
    r->SetShadowStrength(FShadowStrength);
    r->SetReflectionStrength(FReflectionStrength);
    r->SetFXAA(FXAASteps);
}

void TVantrelViewport::SetSaturation(const fmx::TPoint3D& AValue)
{
    FSaturation = AValue;
    if (TCompositeRenderer* r = CompositeRenderer()) r->SetSaturation(FSaturation);
}

// Index 0 is X and 1 is Y; any other index reads Z, so no index is rejected. SetSaturationIndex
// maps in the same way.
float TVantrelViewport::GetSaturationIndex(int AIndex) const
{
    switch (AIndex) {
    case 0: return FSaturation.X;
    case 1: return FSaturation.Y;
    default: return FSaturation.Z;
    }
}

void TVantrelViewport::SetSaturationIndex(int AIndex, float AValue)
{
    // Changes one component in a copy and goes through SetSaturation, so the renderer always
    // receives the complete triple.
    fmx::TPoint3D s = FSaturation;
    switch (AIndex) {
    case 0: s.X = AValue; break;
    case 1: s.Y = AValue; break;
    default: s.Z = AValue; break;
    }
    SetSaturation(s);
}

void TVantrelViewport::SetEmissiveBlur(int32_t AValue)
{
    // The clamped value is what is stored and forwarded: 20 becomes 15 and -3 becomes 0. The other
    // clamping setters here work the same way with their own limits.
    FEmissiveBlur = std::clamp(AValue, 0, 15);
    if (TCompositeRenderer* r = CompositeRenderer()) r->SetEmissiveBlur(FEmissiveBlur);
}

void TVantrelViewport::SetGlobalIllumDetail(int32_t AValue)
{
    // No range is applied here, unlike in the neighbouring setters; the renderer receives the
    // number as given.
    FGlobalIllumDetail = AValue;
    if (TCompositeRenderer* r = CompositeRenderer()) r->SetGlobalIllumDetail(FGlobalIllumDetail);
}

void TVantrelViewport::SetGlobalIllumSoftness(float AValue)
{
    FGlobalIllumSoftness = std::clamp(AValue, 0.0f, 5.0f);
    if (TCompositeRenderer* r = CompositeRenderer()) r->SetGlobalIllumSoftness(FGlobalIllumSoftness);
}

void TVantrelViewport::SetShadowStrength(float AValue)
{
    FShadowStrength = std::clamp(AValue, 0.0f, 10.0f);
    if (TCompositeRenderer* r = CompositeRenderer()) r->SetShadowStrength(FShadowStrength);
}

void TVantrelViewport::SetReflectionStrength(float AValue)
{
    FReflectionStrength = std::clamp(AValue, 0.0f, 10.0f);
    if (TCompositeRenderer* r = CompositeRenderer()) r->SetReflectionStrength(FReflectionStrength);
}

void TVantrelViewport::SetFXAA(int32_t AValue)
{
    FXAASteps = std::clamp(AValue, 0, 8);
    if (TCompositeRenderer* r = CompositeRenderer()) r->SetFXAA(FXAASteps);
}

void TVantrelViewport::SetColor(fmx::TAlphaColor AValue)
{
    FFill = AValue;
    // Without a renderer the colour waits in FFill, from which CreateRenderer fills each new one.
    if (FRenderer) FRenderer->SetColor(fmx::TAlphaColorF::Create(AValue));
    Repaint();
}

// False without a context of the engine's own kind or without smooth targets. Otherwise the first
// blending entry answers for the whole context.
bool TVantrelViewport::GetSmooth()
{
    auto* c = dynamic_cast<TVantrelContext*>(GetContext());
    if (!c || c->GetSmoothTargets().Empty()) return false;
    return c->GetBlendings()[0].Enabled;
}

void TVantrelViewport::SetSmooth(bool)
{
    if (auto* c = dynamic_cast<TVantrelContext*>(GetContext())) c->SetSmoothMode(TSmoothSetting::Create());
}

// ---------------------------------------------------------------- renderers and contexts

void TVantrelViewport::CreateRenderer()
{
    // Cleared before the renderer is freed, so it never points at a dead object. It also makes the
    // SetCurrentRenderer call at the end see a change even if the new renderer lands on the old
    // one's address; otherwise that call would return early.
    FCurrentRenderer = nullptr;
    FRenderer.reset();
    char id[40];
    // The viewport's address makes the id distinct among living viewports. The text needs at most
    // 9 characters, 20 digits and the terminator, 30 bytes of the 40.
    std::snprintf(id, sizeof id, "Viewport@%" PRIu64, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
    switch (FRendererType) {
    case TRendererType::ForwardRenderer:
        FRenderer = std::make_unique<TForwardRenderer>(id, this, TRendererFlags{}, nullptr);
        break;
    case TRendererType::LegacyRenderer:
        FRenderer = std::make_unique<TLegacyRenderer>(id, this, TRendererFlags{}, nullptr);
        break;
    // The old renderer is already gone when this throws, so GetContext gives null afterwards.
    default: throw fmx::Exception("unsupported renderer type set");
    }
    // Settings reach the new renderer before it becomes current, each taken from the viewport's
    // stored fields.
    FRenderer->SetColor(fmx::TAlphaColorF::Create(FFill));
    ApplyRenderSettingsToRenderer();
    ApplyLightsToRenderer();
    ApplyPostProcessingToRenderer();
    SetCurrentRenderer(FRenderer.get());
}

fmx::TContext3D* TVantrelViewport::GetContext()
{
    TRenderer* r = GetCurrentRenderer();
    return r ? r->GetSharedContext() : nullptr;
}

TRenderer* TVantrelViewport::GetCurrentRenderer()
{
    // Falls back to the main renderer whenever no pass has set its own, and remembers that choice.
    // The result is null only while there is no main renderer.
    if (!FCurrentRenderer) FCurrentRenderer = FRenderer.get();
    return FCurrentRenderer;
}

// Passes use this to put their own renderer in front and to give the main one back. Lights are
// copied when the main renderer returns or when the new one has a separate context; a renderer
// sharing the main context already has them there.
void TVantrelViewport::SetCurrentRenderer(TRenderer* AValue)
{
    if (AValue == FCurrentRenderer) return;
    FCurrentRenderer = AValue;
    if (AValue == FRenderer.get()) {
        ApplyLightsToRenderer();
    } else if (AValue && FRenderer && AValue->GetSharedContext() != FRenderer->GetSharedContext()) {
        // The pass's context takes the main context's lights and settings.
        ApplyLightSettings(AValue->GetSharedContext());
    }
    ApplyRenderSettingsToContexts();
}

// 1 means one image pixel per logical unit. The scene scale applies only with high resolution on
// and a form present, so a scale of 1.5 makes a 200 unit wide viewport 300 pixels wide.
float TVantrelViewport::GetViewportScale() { return FHighRes && Form() ? SceneScale() : 1.0f; }

void TVantrelViewport::ApplyRenderSettings(fmx::TContext3D* AContext)
{
    // The cast gives null for a null context as well as for one of another kind, so callers need
    // not test first.
    if (auto* c = dynamic_cast<TVantrelContext*>(AContext)) {
        c->SetNearPlane(FNearPlane);
        c->SetFarPlane(FFarPlane);
        c->SetFog(FFog);
    }
}

void TVantrelViewport::ApplyLightSettings(fmx::TContext3D* AContext)
{
    auto* c = dynamic_cast<TVantrelContext*>(AContext);
    if (!c) return;
    // Cleared before the refill, so repeated calls replace the lights instead of adding them up.
    c->ClearLights();
    for (fmx::TLight* light : FLights) {
        // The engine's own lights hand over their extended description; the framework's plain
        // lights have only the basic one.
        if (auto* engineLight = dynamic_cast<TVantrelLight*>(light))
            c->AddLight(engineLight->GetLightDescriptionEx());
        else
            c->AddLight(light->GetLightDescription());
    }
}

// While a pass is current, its context and the main one can differ, and both must get the settings
// or the main image would keep the old ones. If they are the same context it is written once.
void TVantrelViewport::ApplyRenderSettingsToContexts()
{
    fmx::TContext3D* context = GetContext();
    ApplyRenderSettings(context);
    if (FRenderer && FRenderer->GetSharedContext() && FRenderer->GetSharedContext() != context)
        ApplyRenderSettings(FRenderer->GetSharedContext());
}

void TVantrelViewport::ApplyRenderSettingsToRenderer()
{
    if (FRenderer && FRenderer->GetSharedContext()) ApplyRenderSettings(FRenderer->GetSharedContext());
}

void TVantrelViewport::ApplyLightsToRenderer()
{
    // Through the virtual step, so that every context of the viewport gets the same lights.
    if (FRenderer) ApplyLightSettings(FRenderer->GetSharedContext());
}

// ---------------------------------------------------------------- cameras

fmx::TCamera* TVantrelViewport::GetCurrentCamera()
{
    // The design camera stands in when no scene camera is assigned, and takes precedence over an
    // assigned one in edit mode and design state. It can be null once the rig has been freed.
    if (!FCamera || FUsingDesignCamera || Designing()) return FDesignCamera;
    return FCamera;
}

bool TVantrelViewport::GetCurrentCamera(fmx::TMatrix3D& AMatrix, float& AAngleOfView)
{
    fmx::TCamera* camera = GetCurrentCamera();
    // On false both output arguments keep what the caller had in them.
    if (!camera) return false;
    AMatrix = camera->GetCameraMatrix();
    AAngleOfView = camera->GetAngleOfView();
    return true;
}

void TVantrelViewport::SetCamera(fmx::TCamera* AValue)
{
    // Assigning the rig's own camera counts as having no scene camera, so FCamera refers only to
    // cameras from outside the rig.
    if (AValue == FDesignCamera) AValue = nullptr;
    if (AValue == FCamera) return;
    if (FCamera) FCamera->RemoveFreeNotification(this);
    FCamera = AValue;
    if (FCamera) FCamera->FreeNotification(this);
    FUpdateFrustum = true;
    // If the design camera is the one showing, the change has no visible effect yet and no repaint
    // is asked for.
    if (GetContext() && !FUsingDesignCamera && !Designing()) NeedRender();
}

void TVantrelViewport::SetUsingDesignCamera(bool AValue)
{
    if (AValue == FUsingDesignCamera) return;
    FUsingDesignCamera = AValue;
    if (FDesignCameraX) {
        FDesignCameraX->SetViewport(AValue ? this : nullptr);
        FDesignCameraX->SetEnabled(AValue);
    }
    if (GetContext()) NeedRender();
}

// Decides by the old value of FEditMode, so it must run before the flag changes. Entering saves
// the camera choice and culling, then forces the design camera with culling off; leaving puts the
// saved pair back.
void TVantrelViewport::SwapEditModeSettings()
{
    if (FEditMode) {
        SetUsingDesignCamera(FStoredUsingDesignCamera);
        FFrustumCulling = FStoredFrustumCulling;
    } else {
        FStoredUsingDesignCamera = FUsingDesignCamera;
        FStoredFrustumCulling = FFrustumCulling;
        SetUsingDesignCamera(true);
        FFrustumCulling = false;
    }
}

void TVantrelViewport::SetEditMode(bool AValue)
{
    // Entering twice would store the edit settings over the saved ones and restore nothing.
    if (AValue == FEditMode) return;
    // Has to stay ahead of the assignment below: with the flag already flipped, entering would
    // restore stale values instead of saving the current ones.
    SwapEditModeSettings();
    FEditMode = AValue;
    if (FDesignCameraX) {
        // The rig can be moved only in edit mode; outside it both parts are locked again.
        FDesignCameraX->Locked = !AValue;
        if (FDesignCamera) FDesignCamera->Locked = !AValue;
        FDesignCameraX->SetViewport(FUsingDesignCamera ? this : nullptr);
        // Needed on leaving edit mode, when SetUsingDesignCamera(false) may have just disabled the
        // controller.
        FDesignCameraX->SetEnabled(true);
    }
    Invalidate();
}

void TVantrelViewport::ToggleEditMode()
{
    SetEditMode(!FEditMode);
    Invalidate();
}

void TVantrelViewport::ResetDesignCamera()
{
    // Outside edit mode the design camera keeps its place, and the call does nothing.
    if (!FEditMode || !FDesignCameraX) return;
    // Groups the moves into one update. The catch block closes it when a step throws, since an
    // open update would stay pending on the control.
    BeginUpdate();
    try {
        TVantrelSmoothCameraController& c = *FDesignCameraX;
        // The controller's parent is this 2D control: its position is its absolute one.
        c.Position().SetPoint(fmx::TPoint3D(0, 0, 0));
        c.SetQuaternion(fmx::TQuaternion3D::Identity());
        c.RotationAngle().SetPointNoChange(fmx::TPoint3D(0, 0, 0));
        if (FDesignCamera) {
            FDesignCamera->SetQuaternion(fmx::TQuaternion3D::Identity());
            FDesignCamera->RotationAngle().SetPointNoChange(fmx::TPoint3D(0, 0, 0));
            // The starting offset used for the design camera, set after its rotation is neutral.
            FDesignCamera->Position().SetPoint(fmx::TPoint3D(0, -5, -20));
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    Invalidate();
}

// ---------------------------------------------------------------- passes

void TVantrelViewport::AddRenderPass(TVantrelRenderPassController* AValue)
{
    {
        // The list is created on first use. A null or repeated pass adds nothing, yet the passes
        // are still updated below, after this block has given up the lock.
        std::lock_guard guard(FLock);
        if (!FRenderPasses) FRenderPasses = std::make_unique<std::vector<TVantrelRenderPassController*>>();
        if (AValue && std::find(FRenderPasses->begin(), FRenderPasses->end(), AValue) == FRenderPasses->end()) {
            FRenderPasses->push_back(AValue);
            AValue->FreeNotification(this);
        }
    }
    UpdateRenderPasses();
}

void TVantrelViewport::RemoveRenderPass(TVantrelRenderPassController* AController)
{
    if (!FRenderPasses) return;
    std::lock_guard guard(FLock);
    FRenderPasses->erase(std::remove(FRenderPasses->begin(), FRenderPasses->end(), AController), FRenderPasses->end());
}

void TVantrelViewport::UpdateRenderPasses()
{
    // Held during the whole walk, so a pass that calls AddRenderPass or RemoveRenderPass from its
    // update takes the lock a second time on the same thread. FLock must therefore allow recursive
    // locking.
    std::lock_guard guard(FLock);
    if (!FRenderPasses) return;
    // A pass may register or leave while it updates.
    const std::vector<TVantrelRenderPassController*> passes = *FRenderPasses;
    for (TVantrelRenderPassController* p : passes) p->UpdateRenderPass();
}

void TVantrelViewport::UpdateRenderPassesOnResize()
{
    std::lock_guard guard(FLock);
    if (!FRenderPasses) return;
    // A copy for the same reason as in UpdateRenderPasses: the list may change under the walk.
    const std::vector<TVantrelRenderPassController*> passes = *FRenderPasses;
    for (TVantrelRenderPassController* p : passes) p->UpdateOnResize();
}

void TVantrelViewport::CleanupRenderPasses(TVantrelRenderPassController* AController)
{
    std::lock_guard guard(FLock);
    // RemoveRenderPass locks again inside this guard, another place that depends on a recursive
    // FLock.
    if (FRenderPasses && !FRenderPasses->empty()) RemoveRenderPass(AController);
}

// ---------------------------------------------------------------- locking, updates

void TVantrelViewport::Lock() { FLock.lock(); }
// Every Lock needs a matching Unlock on the same thread. Until then other threads wait in
// RemoveLight and in the pass functions.
void TVantrelViewport::Unlock() { FLock.unlock(); }

void TVantrelViewport::Invalidate()
{
    // The flag is what sets this apart from NeedRender, which asks for a repaint and leaves
    // FInvalidated as it was.
    FInvalidated = true;
    Repaint();
}

void TVantrelViewport::NeedRender() { Repaint(); }

void TVantrelViewport::BeginUpdate() { fmx::TControl::BeginUpdate(); }

void TVantrelViewport::EndUpdate()
{
    fmx::TControl::EndUpdate();
    // A camera that put off its own update during the batch catches up before the repaint is
    // requested, so the next image uses its final position. A null or plain framework camera is
    // passed over.
    if (auto* camera = dynamic_cast<TVantrelCamera*>(FCamera); camera && camera->UpdateNeeded()) camera->Update();
    Invalidate();
}

// Closes an update without the camera catch-up and without a repaint; the caller has to see to
// both if they are needed.
void TVantrelViewport::EndUpdateWithoutInvalidate() { fmx::TControl::EndUpdate(); }

void TVantrelViewport::UpdateDisplayRefreshRate()
{
    // Only stores the rate. The timer interval takes it into account the next time
    // UpdateFrameRateStep runs.
    FDiagnostics.DisplayRefreshRate = fmx::TApplication::DisplayRefreshRate();
}

bool TVantrelViewport::CheckHitTest(bool AHitTest) const
{
    // In edit mode the viewport itself is not hit, whatever the caller passes. In design state the
    // left Alt key has the same effect for as long as it is held.
    if (FEditMode) return false;
    if (HasState(fmx::csDesigning) && fmx::TApplication::IsLeftAltDown()) return false;
    return fmx::TControl::CheckHitTest(AHitTest);
}

fmx::TRectF TVantrelViewport::DoGetUpdateRect()
{
    // At a fixed rate the whole control is redrawn on a tick, so its full area is reported instead
    // of the base class's choice.
    return FUseFixedFrameRate ? AbsoluteRect() : fmx::TControl::DoGetUpdateRect();
}

// Gives 0 until a renderer with a context exists. With the fixed rate on, the number is how often
// the timer fired per second, not how many images were finished; otherwise it is the viewport's
// own FFPS.
double TVantrelViewport::FPS() const
{
    const TRenderer* current = FCurrentRenderer ? FCurrentRenderer : FRenderer.get();
    if (!current || !current->GetSharedContext()) return 0;
    if (!FUseFixedFrameRate || !FFixedInterval) return FFPS;
    return FFixedInterval->FPS();
}

// ---------------------------------------------------------------- registration

void RegisterViewportClasses() { fmx::RegisterClass(TVantrelViewport::ClassInfo()); }
void UnregisterViewportClasses() { fmx::UnRegisterClass(TVantrelViewport::ClassInfo()); }

} // namespace vantrel
