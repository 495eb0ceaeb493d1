#pragma once
// The composite renderer renders deferred into a G-buffer of six textures, resolves the
// translucent list by weighted blended order-independent transparency, and runs a chain of
// embedded passes (voxelisation, global illumination and its blur, emissive blur, deferred
// composite, FXAA). The forward renderer binds the G-buffer as its context's render targets.

#include <cstdint>
#include <memory>
#include <string>

#include "framework/math/math3d.h"
#include "lib/context/rendering.h"
#include "lib/passes/renderer.h"

namespace vantrel {

// Every memory barrier bit: what the composite chain and the environment map wait for.
extern const TMemoryBarrierFlags AllMemoryBarriers;

class TVantrelRenderPassDeferredComposite;
class TVantrelRenderPassFXAA;
class TVantrelTexture;

class TCompositeRenderer : public TRenderer
{
public:
    TCompositeRenderer(const std::string& AId, fmx::TComponent* AOwner, TRendererFlags AFlags,
        TOnRendererCreateCompositeTexture ACompositeTextureEvent);
    ~TCompositeRenderer() override;
    std::string ClassName() const override { return "TCompositeRenderer"; }

    fmx::TTexture* GetAlbedoTexture() const;
    fmx::TTexture* GetTranslucentAlbedoTexture() const;
    fmx::TTexture* GetAlphaTexture() const;
    fmx::TTexture* GetPositionTexture() const;
    fmx::TTexture* GetNormalsTexture() const;
    fmx::TTexture* GetEmissiveTexture() const;
    TVantrelRenderPassController* GetEmissiveBlurCtrl() const { return FEmissiveBlurCtrl; }
    TVantrelRenderPassController* GetGlobalIllumCtrl() const { return FGlobalIllumCtrl; }
    TVantrelRenderPassDeferredComposite* GetDeferredCompositeCtrl() const { return FDeferredCompositeCtrl; }
    TVantrelRenderPassFXAA* GetFXAACtrl() const { return FFXAACtrl; }

    float GetTranslucentDistance() const { return FTranslucentDistance; }
    void SetTranslucentDistance(float AValue);
    const fmx::TPoint3D& GetSaturation() const { return FSaturation; }
    void SetSaturation(const fmx::TPoint3D& AValue);
    int32_t GetEmissiveBlur() const { return FEmissiveBlur; }
    void SetEmissiveBlur(int32_t AValue);
    int32_t GetGlobalIllumDetail() const { return FGlobalIllumDetail; }
    void SetGlobalIllumDetail(int32_t AValue);
    float GetGlobalIllumSoftness() const { return FGlobalIllumSoftness; }
    void SetGlobalIllumSoftness(float AValue);
    float GetShadowStrength() const { return FShadowStrength; }
    void SetShadowStrength(float AValue);
    float GetReflectionStrength() const { return FReflectionStrength; }
    void SetReflectionStrength(float AValue);
    int32_t GetFXAA() const { return FXAASteps; }
    void SetFXAA(int32_t AValue);

    bool BeginOpaqueRendering() override;
    // After the translucent list: the composite chain into the composite texture.
    virtual void Composite(PRenderContext ARenderContext);

protected:
    void CreateContext() override;
    void CreateBuffers() override;
    void FreeBuffers(bool AFinal) override;

    virtual void CreateDeferredCompositePass();
    virtual void CreateEmissiveBlurPass();
    virtual void CreateGlobalIllumPasses();
    virtual void CreateFXAAPass();
    virtual void FreeDeferredCompositePass(bool AFinal);
    virtual void FreeEmissiveBlurPass(bool AFinal);
    virtual void FreeGlobalIllumPasses(bool AFinal);
    virtual void FreeFXAAPass(bool AFinal);
    virtual fmx::TTexture* RenderEmissiveBlur(PRenderContext ARenderContext);
    virtual void RenderGlobalIllum(PRenderContext ARenderContext);
    virtual void RenderFXAA(PRenderContext ARenderContext);

    // The embedded controller's id: this renderer's id, the infix and this object's address.
    std::string EmbeddedId(const char* AInfix) const;
    // Gives a new embedded controller this renderer's size and scale and its viewport.
    void SizeEmbedded(TVantrelRenderPassController& AController);
    // Removes the controller from its viewport and frees it (AFinal: the owner frees it).
    void FreeController(TVantrelRenderPassController*& AController, std::unique_ptr<TRenderPass>& APass, bool AFinal);
    IVantrelViewport* OwnerViewport() const;

    std::unique_ptr<TVantrelTexture> FAlbedoTexture;
    std::unique_ptr<TVantrelTexture> FTranslucentAlbedoTexture;
    std::unique_ptr<TVantrelTexture> FAlphaTexture;
    std::unique_ptr<TVantrelTexture> FPositionTexture;
    std::unique_ptr<TVantrelTexture> FNormalsTexture;
    std::unique_ptr<TVantrelTexture> FEmissiveTexture;
    // Controllers are components of the renderer's owner; the pass instances are the renderer's.
    TVantrelRenderPassController* FVoxelizeCtrl = nullptr;
    std::unique_ptr<TRenderPass> FVoxelizePass;
    TVantrelRenderPassController* FGlobalIllumCtrl = nullptr;
    std::unique_ptr<TRenderPass> FGlobalIllumPass;
    TVantrelRenderPassController* FGlobalIllumBlurCtrl = nullptr;
    std::unique_ptr<TRenderPass> FGlobalIllumBlurPass;
    TVantrelRenderPassController* FEmissiveBlurCtrl = nullptr;
    std::unique_ptr<TRenderPass> FEmissiveBlurPass;
    TVantrelRenderPassDeferredComposite* FDeferredCompositeCtrl = nullptr;
    std::unique_ptr<TRenderPass> FDeferredCompositePass;
    TVantrelRenderPassFXAA* FFXAACtrl = nullptr;
    std::unique_ptr<TRenderPass> FFXAAPass;
    float FTranslucentDistance = 10.0f;
    fmx::TPoint3D FSaturation{0, 0, 0};
    int32_t FEmissiveBlur = 0;
    int32_t FGlobalIllumDetail = 0;
    float FGlobalIllumSoftness = 1.0f;
    float FShadowStrength = 0.4f;
    float FReflectionStrength = 0.0f;
    int32_t FXAASteps = 1;

private:
    void FreeTextures();
};

class TForwardRenderer : public TCompositeRenderer
{
public:
    TForwardRenderer(const std::string& AId, fmx::TComponent* AOwner, TRendererFlags AFlags,
        TOnRendererCreateCompositeTexture ACompositeTextureEvent);
    std::string ClassName() const override { return "TForwardRenderer"; }

protected:
    void AttachRenderTargets() override;
};

} // namespace vantrel
