#pragma once
// The FXAA pass: fast approximate anti-aliasing of a composited image. A composite renderer
// runs it behind its deferred composite pass; the pass draws into its own renderer's image,
// which the main renderer then shows (it is a post pass).

#include <cstdint>
#include <memory>

#include "lib/passes/pass_controller.h"
#include "lib/passes/deferred_composite_pass.h"
#include "lib/passes/pass_materials.h"

namespace vantrel {

class TVantrelTexture;

class TFXAAMaterial : public TVantrelRenderPassMaterial
{
public:
    explicit TFXAAMaterial(TVantrelRenderPassMaterialSource* ASource);
    ~TFXAAMaterial() override;
    std::string ClassName() const override { return "TFXAAMaterial"; }

    fmx::TTexture* GetInputTexture() const { return FInputTexture; }
    void SetInputTexture(fmx::TTexture* AValue);
    // The remembered input; else the input pass's output, else what AContext renders into.
    virtual fmx::TTexture* GetInputTexture(fmx::TContext3D* AContext);

protected:
    void DoInitialize() override;
    void DoApply(fmx::TContext3D& AContext) override;

private:
    fmx::TTexture* FInputTexture = nullptr; // not owned
};

class TFXAAMaterialSource : public TVantrelRenderPassMaterialSource
{
public:
    using TVantrelRenderPassMaterialSource::TVantrelRenderPassMaterialSource;
    // Re-reads the input pass's output (after a context reset the old texture is gone).
    void UpdateFromPasses() override;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

class TVantrelRenderPassFXAA : public TVantrelRenderPassController
{
    FMX_CLASS_INFO(TVantrelRenderPassFXAA, TVantrelRenderPassController, "Vantrel.Controller.Passes.FXAA")
public:
    explicit TVantrelRenderPassFXAA(fmx::TComponent* AOwner = nullptr);
    ~TVantrelRenderPassFXAA() override;

    // The next first iteration reads ATexture (the remembered base texture is dropped).
    void SetCompositeInputTexture(fmx::TTexture* ATexture);
    virtual fmx::TTexture* GetFinalOutputTexture();
    bool IsInternalRenderPass() const override { return true; }
    void CreateRenderer() override;
    TFXAAMaterial* Material() const;

protected:
    void InitDefaults() override;
    virtual fmx::TMaterialSource* CreateShaderSource();
    void DoBeginSetup(int32_t ACount, TRenderPass* APass) override;
    void DoEndSetup(int32_t ACount, TRenderPass* APass) override;

private:
    // The second image of several iterations, sized as the pass's own image.
    fmx::TTexture* PingPongTexture(fmx::TTexture* AOutput);

    std::unique_ptr<fmx::TMaterialSource> FOwnedShader;
    fmx::TTexture* FBaseTexture = nullptr; // not owned
    std::unique_ptr<TVantrelTexture> FPingPongTexture;
};

} // namespace vantrel
