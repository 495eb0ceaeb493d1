#pragma once
// The render-pass controller: the component behind every render pass. The render context,
// the materials and the list drawing see it through IVantrelRenderPassController
// (lib/context/pass_controller.h); here it adds its renderer, its viewport and its control
// filters.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/core/classes.h"
#include "framework/core/fmx_object.h"
#include "framework/math/math3d.h"
#include "framework/scene3d/materials.h"
#include "framework/scene3d/types3d.h"
#include "lib/context/context_types.h"
#include "lib/context/pass_controller.h"

namespace fmx {
class TContext3D;
class TControl3D;
class TTexture;
class TVertexBuffer;
class TIndexBuffer;
} // namespace fmx

namespace vantrel {

class TFrameBufferObject;
class TRenderer;
class TVantrelTextureBitmap;
class TRenderPass;
class IVantrelViewport;
class TVantrelRenderPassController;

enum class TRendererType : uint8_t { ForwardRenderer, LegacyRenderer };
enum class TRendererFlag : uint8_t { IgnoreRenderTargets, IgnoreCompositeCtrl, IgnoreEmissiveBlur, IgnoreGlobalIllum };
using TRendererFlags = fmx::TEnumSet<TRendererFlag, uint8_t>;

using TRenderPassEvent = std::function<void(
    TVantrelRenderPassController* ASender, fmx::TContext3D* AContext, int32_t ACount, TRenderPass* APass)>;

class TVantrelController : public fmx::TFmxObject
{
    FMX_CLASS_INFO(TVantrelController, fmx::TFmxObject, "Vantrel.Controller")
public:
    explicit TVantrelController(fmx::TComponent* AOwner = nullptr) : fmx::TFmxObject(AOwner) { }
    virtual void SetEnabled(bool AValue) { FEnabled = AValue; }
    virtual bool GetEnabled() const { return FEnabled; }

protected:
    bool FEnabled = true;
};

// A scene control a pass draws or leaves out (not owned).
class TVantrelManagedControl : public fmx::TCollectionItem
{
    FMX_CLASS_INFO(TVantrelManagedControl, fmx::TCollectionItem, "Vantrel.Controller")
public:
    explicit TVantrelManagedControl(fmx::TCollection* ACollection) : fmx::TCollectionItem(ACollection) { }
    std::string DisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AName) { FName = AName; }
    fmx::TControl3D* GetControl() const { return FControl; }
    void SetControl(fmx::TControl3D* AControl) { FControl = AControl; }
    void AssignTo(fmx::TPersistent* ADest) const override;

private:
    std::string FName;
    fmx::TControl3D* FControl = nullptr; // not owned
};

class TVantrelManagedControls : public fmx::TOwnedCollection
{
public:
    explicit TVantrelManagedControls(fmx::TPersistent* AOwner)
        : fmx::TOwnedCollection(AOwner, ItemClassOf<TVantrelManagedControl>())
    { }
    TVantrelManagedControl* Item(int AIndex) const { return ItemAs<TVantrelManagedControl>(AIndex); }
    int IndexOf(const fmx::TControl3D* ACtrl) const;
    bool Contains(const fmx::TControl3D* ACtrl) const { return IndexOf(ACtrl) >= 0; }
    TVantrelManagedControl* GetManagedControl(const fmx::TControl3D* ACtrl) const;
    void Remove(const fmx::TControl3D* ACtrl);
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation);
};

class TVantrelRenderPassController : public TVantrelController, public IVantrelRenderPassController
{
    FMX_CLASS_INFO(TVantrelRenderPassController, TVantrelController, "Vantrel.Controller")
public:
    explicit TVantrelRenderPassController(fmx::TComponent* AOwner = nullptr);
    ~TVantrelRenderPassController() override;

    // Runs once, after the most derived constructor (the system's AfterConstruction): defaults,
    // renderer, matrices, control collections.
    void Initialize();

    // ---- what the render context asks
    bool GetEnabled() const override { return FEnabled; }
    void SetEnabled(bool AValue) override { FEnabled = AValue; }
    TRenderPassRenderingProc GetRenderProc() const override { return FRenderProc; }
    void SetRenderProc(TRenderPassRenderingProc AValue) { FRenderProc = AValue; }
    TRenderPassMethod GetMethod() const override { return FMethod; }
    void SetMethod(TRenderPassMethod AValue) { FMethod = AValue; }
    int32_t GetIterations() const override { return FIterations; }
    virtual void SetIterations(int32_t AValue) { FIterations = AValue; }
    // The pass material source (each pass creates and frees its own).
    fmx::TMaterialSource* GetShader() const override { return FShader; }
    virtual void SetShader(fmx::TMaterialSource* AValue) { FShader = AValue; }
    uint64_t GetFrameCount() const { return FFrameCount; }
    void IncFrameCount() override { ++FFrameCount; }
    bool RenderingSkipped() const override { return FDoSkipRendering; }
    virtual void SkipRendering() { FDoSkipRendering = true; }
    void ResetSkippedRendering() override { FDoSkipRendering = false; }

    bool IsPrimitivesKindSupported(uint8_t) const override { return true; }
    fmx::TTexture* GetOutputTexture() override;
    void BeginRenderPassRendering(
        fmx::TContext3D* AContext, fmx::TAlphaColor AFill, float ADepth, uint32_t AStencil) override;
    void EndRenderPassRendering(fmx::TContext3D* AContext) override;
    fmx::TPoint ComputeRenderingSize(fmx::TContext3D* AContext, int32_t AWidth, int32_t AHeight) override;
    void RenderToContext(fmx::TContext3D* AContext, fmx::TTexture* ATexture, const fmx::TRectF& ARect,
        const fmx::TPointF& ADstPos) override;
    TMatrix3D GetTextureMatrix(fmx::TContext3D* AContext, bool AUseBias) const override;
    // The input pass of Shader.
    TVantrelRenderPassController* GetInputPass() const override;

    // ---- the controller
    const std::string& GetId() const { return FId; }
    virtual void SetId(const std::string& AValue);
    TRenderPassType Get_Type() const { return FType; }
    virtual void Set_Type(TRenderPassType AValue);
    IVantrelViewport* GetViewport() const { return FViewport; }
    virtual void SetViewport(IVantrelViewport* AValue);
    void LinkViewport(IVantrelViewport* AViewport);
    TRendererType GetRendererType() const { return FRendererType; }
    virtual void SetRendererType(TRendererType AValue);
    TRendererFlags GetRendererFlags() const { return FRendererFlags; }
    void SetRendererFlags(TRendererFlags AValue) { FRendererFlags = AValue; }
    TRenderer* GetRenderer() const { return FRenderer; }
    void SetRenderer(TRenderer* AValue);
    TRenderer* GetPreviousRenderer() const { return FPreviousRenderer; }
    bool GetOwnsRenderer() const { return FOwnedRenderer && FOwnedRenderer.get() == FRenderer; }
    bool GetOverwriteColor() const { return FOverwriteColor; }
    virtual void SetOverwriteColor(bool AValue);
    fmx::TAlphaColor GetBackgroundColor() const { return FBackgroundColor; }
    virtual void SetBackgroundColor(fmx::TAlphaColor AValue);
    const fmx::TPoint& GetViewportSize() const { return FViewportSize; }
    virtual void SetViewportSize(const fmx::TPoint& AValue);
    virtual int32_t GetViewportWidth();
    virtual void SetViewportWidth(int32_t AValue);
    virtual int32_t GetViewportHeight();
    virtual void SetViewportHeight(int32_t AValue);
    void SetViewportSizeAndScaleWithoutResize(IVantrelViewport* AViewport, const fmx::TPoint& ASize, float AScale);
    bool GetOverwriteViewportSize() const { return FOverwriteViewportSize; }
    void SetOverwriteViewportSize(bool AValue) { FOverwriteViewportSize = AValue; }
    bool GetScaleViewportSize() const { return FScaleViewportSize; }
    void SetScaleViewportSize(bool AValue) { FScaleViewportSize = AValue; }
    float GetViewportScale() const { return FViewportScale; }
    void SetViewportScale(float AValue) { FViewportScale = AValue; }
    TBlendSettings& Blendings() { return FBlendings; }
    const TMatrix3D& GetPrevViewMatrix() const { return FPrevViewMatrix; }
    const TMatrix3D& GetPrevProjMatrix() const { return FPrevProjMatrix; }
    const TMatrix3D& GetBiasMatrix() const override { return FBiasMatrix; }
    void SetTextureMatrix(const TMatrix3D& AValue) { FTextureMatrix = AValue; }

    TVantrelManagedControls* AllowedControls() { return EnsureAllowedControls(); }
    void SetAllowedControls(const TVantrelManagedControls* AValue);
    TVantrelManagedControls* IgnoredControls() { return EnsureIgnoredControls(); }
    void SetIgnoredControls(const TVantrelManagedControls* AValue);
    virtual void AllowControl(fmx::TControl3D* ACtrl);
    virtual void IgnoreControl(fmx::TControl3D* ACtrl);
    bool IsControlIgnored(fmx::TControl3D* ACtrl) override;

    virtual void CreateRenderer();
    virtual void ApplyRenderer();
    virtual void ResizeRenderer(const fmx::TPoint& ASize, float AScale);
    virtual void SetRendererColor(const TAlphaColorF& AColor);
    virtual void RebuildRenderer(fmx::TContext3D* AContext, int32_t AWidth, int32_t AHeight);
    virtual void RefreshRenderer();
    virtual void ApplyBackgroundColor();
    virtual void UpdateOnResize();
    virtual void UpdateRenderPass();
    // A pass on the renderer's context that is registered nowhere; null without a context.
    virtual std::unique_ptr<TRenderPass> CreateRenderPassInstance(fmx::TContext3D* AContext);
    virtual bool IsInternalRenderPass() const { return false; }
    virtual void UnregisterFromContext(fmx::TContext3D* AContext, const std::string& AOldId, const std::string& ANewId);
    virtual void UnregisterRenderPass(const std::string& AOldId, const std::string& ANewId);
    virtual TMatrix3D GetCurrentShapeloomProjectionMatrix();
    virtual TMatrix3D GetViewMatrix();
    virtual TMatrix3D GetViewMatrix(fmx::TContext3D* AContext);
    virtual TMatrix3D GetProjectionMatrix();
    virtual TMatrix3D GetProjectionMatrix(fmx::TContext3D* AContext);
    // The pass renderer's default frame buffer and composite texture.
    TFrameBufferObject* GetFBO() const;
    fmx::TTexture* GetFBOTexture() const;

    // Callbacks of one execution (the render pass calls them).
    virtual void DoBeginRendering(fmx::TContext3D* AContext, int32_t ACount, TRenderPass* APass);
    virtual void DoEndRendering(fmx::TContext3D* AContext, int32_t ACount, TRenderPass* APass);

    TRenderPassEvent OnBeginSetup, OnEndSetup, OnBeginRender, OnEndRender;

protected:
    virtual void InitDefaults();
    virtual void DoBeginSetup(int32_t ACount, TRenderPass* APass);
    virtual void DoEndSetup(int32_t ACount, TRenderPass* APass);
    virtual void DoUpdateRenderPass(TRenderPass*) { }
    // The handler of the own renderer's composite-texture request: a pass whose output is not
    // the renderer's default image makes it here; left empty, the renderer makes its default.
    virtual void DoCreateCompositeTexture(
        TRenderer*, const fmx::TPoint&, float, std::unique_ptr<TVantrelTextureBitmap>&)
    { }
    virtual void BindRenderer();
    virtual void UnbindRenderer();
    TVantrelManagedControls* EnsureAllowedControls();
    TVantrelManagedControls* EnsureIgnoredControls();
    fmx::TContext3D* SharedContext() const;
    // A set-up that failed (a texture the context cannot make, a program that does not build):
    // logged once per distinct message; the pass leaves the context's passes and is disabled,
    // so that the frame goes on without it.
    void DisableAfterSetupFailure(const std::exception& AError);
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation) override;
    void FreeRenderer();
    // Id, kind, method and the execution callbacks of a pass of this controller, registered or not.
    void SetUpPass(TRenderPass& APass);

    std::unique_ptr<fmx::TVertexBuffer> FRectVBuffer;
    std::unique_ptr<fmx::TIndexBuffer> FRectIBuffer;
    fmx::TPoint FRectLastSize;
    std::string FId;
    TRenderPassType FType = TRenderPassType::Pre;
    IVantrelViewport* FViewport = nullptr; // not owned
    TRenderPassRenderingProc FRenderProc = TRenderPassRenderingProc::DefaultRendering;
    TRendererType FRendererType = TRendererType::ForwardRenderer;
    TRendererFlags FRendererFlags;
    TRenderer* FRenderer = nullptr;            // the one in use: FOwnedRenderer, or one set from outside (not owned)
    std::unique_ptr<TRenderer> FOwnedRenderer; // the one CreateRenderer made
    TRenderer* FPreviousRenderer = nullptr;    // not owned
    bool FOverwriteColor = false;
    fmx::TAlphaColor FBackgroundColor = 0;
    fmx::TMaterialSource* FShader = nullptr; // not owned here: the pass that made it frees it
    int32_t FIterations = 1;
    uint64_t FFrameCount = 0;
    bool FDoSkipRendering = false;
    TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
    TBlendSettings FBlendings{};
    TMatrix3D FPrevViewMatrix = TMatrix3D::Identity();
    TMatrix3D FPrevProjMatrix = TMatrix3D::Identity();
    TMatrix3D FViewMatrix = TMatrix3D::Identity();
    bool FRecalcViewMatrix = true;
    TMatrix3D FProjMatrix = TMatrix3D::Identity();
    bool FRecalcProjMatrix = true;
    TMatrix3D FTextureMatrix = TMatrix3D::Identity();
    TMatrix3D FBiasMatrix = TMatrix3D::Identity();
    fmx::TPoint FViewportSize;
    bool FOverwriteViewportSize = false;
    bool FScaleViewportSize = false;
    float FViewportScale = 1.0f;
    std::unique_ptr<TVantrelManagedControls> FAllowedControls;
    std::unique_ptr<TVantrelManagedControls> FIgnoredControls;
    // The pass registered under the empty id, lent to the registry (which owns only named ones).
    std::unique_ptr<TRenderPass> FUnnamedPass;
    bool FInitialized = false;
};

void RegisterControllerClasses();
void UnregisterControllerClasses();

} // namespace vantrel
