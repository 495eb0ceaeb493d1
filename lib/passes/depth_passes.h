#pragma once
// Passes that render the scene's depth into a texture of their own: a depth pass seen from the
// viewport's camera, and two shadow-map passes seen from a light (plain depth, and the two
// depth moments of a variance shadow map). While one renders, every object of the render list
// is drawn with the pass's material.

#include <cstdint>
#include <memory>

#include "framework/math/colors.h"
#include "framework/math/math3d.h"
#include "lib/passes/pass_controller.h"
#include "lib/passes/pass_materials.h"

namespace fmx {
class TContextShader;
class TLight;
} // namespace fmx

namespace vantrel {

class TVantrelContext;
struct TVantrelFrustum;
class TVantrelTextureBitmap;

enum class TDepthMethod : uint8_t { dmDefault, dmMVPPosZ, dmShapeloomPosZ };

class TCustomDepthMaterial : public TVantrelRenderPassMaterial
{
public:
    explicit TCustomDepthMaterial(TVantrelRenderPassMaterialSource* ASource) : TVantrelRenderPassMaterial(ASource) { }
    ~TCustomDepthMaterial() override;
    std::string ClassName() const override { return "TCustomDepthMaterial"; }
    TDepthMethod GetDepthMethod() const { return FDepthMethod; }
    void SetDepthMethod(TDepthMethod AValue) { FDepthMethod = AValue; }

protected:
    void DoInitialize() override;
    void DoApply(fmx::TContext3D& AContext) override;

    TDepthMethod FDepthMethod = TDepthMethod::dmDefault;
    fmx::TContextShader* FVertexShaderMVZ = nullptr;  // not owned: the shader manager's
    fmx::TContextShader* FVertexShaderMVPZ = nullptr; // not owned
    fmx::TContextShader* FPixelShaderZ = nullptr;     // not owned
};

class TSMStoreDepthMaterial : public TCustomDepthMaterial
{
public:
    using TCustomDepthMaterial::TCustomDepthMaterial;
    std::string ClassName() const override { return "TSMStoreDepthMaterial"; }
};

class TVSMStoreDepthMaterial : public TCustomDepthMaterial
{
public:
    using TCustomDepthMaterial::TCustomDepthMaterial;
    std::string ClassName() const override { return "TVSMStoreDepthMaterial"; }

protected:
    void DoInitialize() override;
    void DoApply(fmx::TContext3D& AContext) override;
};

class TCustomDepthMaterialSource : public TVantrelRenderPassMaterialSource
{
public:
    using TVantrelRenderPassMaterialSource::TVantrelRenderPassMaterialSource;
    TDepthMethod GetDepthMethod();
    void SetDepthMethod(TDepthMethod AValue);
    void UpdateFromPasses() override { }

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

// The light both shadow-map sources keep.
class TLightDepthMaterialSource : public TCustomDepthMaterialSource
{
public:
    using TCustomDepthMaterialSource::TCustomDepthMaterialSource;
    fmx::TLight* GetLight() const { return FLight; }
    void SetLight(fmx::TLight* AValue) { FLight = AValue; }

protected:
    fmx::TLight* FLight = nullptr; // not owned; the pass clears it when the light goes
};

class TSMStoreDepthMaterialSource : public TLightDepthMaterialSource
{
public:
    using TLightDepthMaterialSource::TLightDepthMaterialSource;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

class TVSMStoreDepthMaterialSource : public TLightDepthMaterialSource
{
public:
    using TLightDepthMaterialSource::TLightDepthMaterialSource;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

class TVantrelRenderPassCustomDepth : public TVantrelRenderPassController, public IVantrelCustomDepthPass
{
    FMX_CLASS_INFO(TVantrelRenderPassCustomDepth, TVantrelRenderPassController, "Vantrel.Controller.Passes.CustomDepth")
public:
    explicit TVantrelRenderPassCustomDepth(fmx::TComponent* AOwner = nullptr);
    ~TVantrelRenderPassCustomDepth() override;

    TDepthMethod GetDepthMethod() const;
    void SetDepthMethod(TDepthMethod AValue);
    fmx::TPoint GetMapSize() const { return GetViewportSize(); }
    void SetMapSize(const fmx::TPoint& AValue);
    float GetDefaultDepth() const { return FDefaultDepth; }
    void SetDefaultDepth(float AValue) { FDefaultDepth = AValue; }
    fmx::TAlphaColor GetDefaultColor() const { return FDefaultColor; }

    void CreateRenderer() override;
    void ResizeRenderer(const fmx::TPoint& ASize, float AScale) override;
    virtual void SetupMatrices(fmx::TContext3D* AContext);

protected:
    void InitDefaults() override;
    virtual fmx::TMaterialSource* CreateShaderSource();
    void DoCreateCompositeTexture(TRenderer* ASender, const fmx::TPoint& ASize, float AScale,
        std::unique_ptr<TVantrelTextureBitmap>& ATexture) override;
    void DoBeginSetup(int32_t ACount, TRenderPass* APass) override;
    void DoEndSetup(int32_t ACount, TRenderPass* APass) override;
    void KeepMapEmptyWithoutLightView(TVantrelContext& AContext);
    // The shadow-map passes' shared part: their light (kept in the source), the light view,
    // a square map by default, and the light forgotten when it goes.
    fmx::TLight* ShadowLight() const;
    void SetShadowLight(fmx::TLight* AValue);
    TMatrix3D ShadowViewMatrix(fmx::TContext3D* AContext);
    TMatrix3D ShadowProjectionMatrix(fmx::TContext3D* AContext);
    void ShadowDefaults();
    void ForgetRemovedLight(fmx::TComponent* AComponent, fmx::TOperation AOperation);
    void MakeMapTexture(
        const fmx::TPoint& ASize, float AScale, bool ATwoMoments, std::unique_ptr<TVantrelTextureBitmap>& ATexture);

    std::unique_ptr<fmx::TMaterialSource> FOwnedShader;
    fmx::TAlphaColor FDefaultColor = 0xFF000000;
    float FDefaultDepth = 1.0f;
    // Set by a light view that could not be built (a light without a direction).
    bool FNoLightView = false;
    // Set while the context draws with a projection fitted to the scene (restored at the end).
    bool FFittedProjection = false;
};

// The view of a light for a shadow map (both shadow-map passes use it): from the light's
// position along its ray, moved onto the camera frustum's plane that rejects the light. A light
// without a direction (a zero ray) has no view: the answer is false and the caller keeps the
// camera's.
bool ComputeLightView(fmx::TLight& ALight, const TVantrelFrustum* AFrustum, fmx::TMatrix3D& AView);

// The near and far planes of a light view fitted to the scene box seen from it, kept within the
// configured ANear..AFar (which hold the answer). The map stores window depth in half floats: with
// a near plane far below the scene's distance every depth crowds just below 1 and a caster and
// its receiver differ by less than the shadow test's bias. False (planes kept) for an empty box,
// one without extent, or one wholly outside the configured range.
bool FitLightDepthRange(const fmx::TMatrix3D& AView, const fmx::TBoundingBox& AScene, float& ANear, float& AFar);

class TVantrelRenderPassSMStoreDepth : public TVantrelRenderPassCustomDepth, public IVantrelShadowMapPass
{
    FMX_CLASS_INFO(
        TVantrelRenderPassSMStoreDepth, TVantrelRenderPassCustomDepth, "Vantrel.Controller.Passes.SMStoreDepth")
public:
    using TVantrelRenderPassCustomDepth::TVantrelRenderPassCustomDepth;
    fmx::TLight* GetLight() const;
    void SetLight(fmx::TLight* AValue);
    using TVantrelRenderPassController::GetViewMatrix;
    TMatrix3D GetViewMatrix(fmx::TContext3D* AContext) override;
    using TVantrelRenderPassController::GetProjectionMatrix;
    TMatrix3D GetProjectionMatrix(fmx::TContext3D* AContext) override { return ShadowProjectionMatrix(AContext); }
    bool IsVarianceShadowMap() const override { return false; }

protected:
    void InitDefaults() override;
    fmx::TMaterialSource* CreateShaderSource() override;
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation) override;
};

class TVantrelRenderPassVSMStoreDepth : public TVantrelRenderPassCustomDepth, public IVantrelShadowMapPass
{
    FMX_CLASS_INFO(
        TVantrelRenderPassVSMStoreDepth, TVantrelRenderPassCustomDepth, "Vantrel.Controller.Passes.VSMStoreDepth")
public:
    using TVantrelRenderPassCustomDepth::TVantrelRenderPassCustomDepth;
    fmx::TLight* GetLight() const;
    void SetLight(fmx::TLight* AValue);
    using TVantrelRenderPassController::GetViewMatrix;
    TMatrix3D GetViewMatrix(fmx::TContext3D* AContext) override;
    using TVantrelRenderPassController::GetProjectionMatrix;
    TMatrix3D GetProjectionMatrix(fmx::TContext3D* AContext) override { return ShadowProjectionMatrix(AContext); }
    bool IsVarianceShadowMap() const override { return true; }

protected:
    void InitDefaults() override;
    fmx::TMaterialSource* CreateShaderSource() override;
    void DoCreateCompositeTexture(TRenderer* ASender, const fmx::TPoint& ASize, float AScale,
        std::unique_ptr<TVantrelTextureBitmap>& ATexture) override;
    void DoBeginSetup(int32_t ACount, TRenderPass* APass) override;
    void DoEndSetup(int32_t ACount, TRenderPass* APass) override;
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation) override;
};

// Form streaming knows the depth pass (the shadow-map passes are made in code).
void RegisterDepthPassClasses();
void UnregisterDepthPassClasses();

} // namespace vantrel
