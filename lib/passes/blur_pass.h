#pragma once
// A pass that blurs one input texture into its own output by drawing a screen quad: a radial
// kernel with tone mapping, a fixed 19-tap kernel and a 35-tap Gaussian, the last two in
// ping-pong mode (even iterations horizontal from the base texture, odd ones vertical from the
// previous result). Variants blur a composite renderer's emissive image, a global-illumination
// pass's output and a variance shadow map.

#include <cstdint>
#include <memory>

#include "lib/passes/pass_controller.h"
#include "lib/passes/pass_materials.h"

namespace fmx {
class TContextShader;
}

namespace vantrel {

class TVantrelTexture;

enum class TPassBlurType : uint8_t { RadialBlur, FastBlur, GaussianBlur };
enum class TPassBlurMode : uint8_t { Horizontal, Vertical };

class TBlurMaterial : public TVantrelRenderPassMaterial
{
public:
    explicit TBlurMaterial(TVantrelRenderPassMaterialSource* ASource) : TVantrelRenderPassMaterial(ASource) { }
    ~TBlurMaterial() override;
    std::string ClassName() const override { return "TBlurMaterial"; }

    TPassBlurType GetBlurType() const { return FBlurType; }
    virtual void SetBlurType(TPassBlurType AValue) { FBlurType = AValue; }
    TPassBlurMode GetBlurMode() const { return FBlurMode; }
    void SetBlurMode(TPassBlurMode AValue) { FBlurMode = AValue; }
    float GetBlurAmount() const { return FBlurAmount; }
    // Kept within 0 to 15.
    virtual void SetBlurAmount(float AValue);
    fmx::TTexture* GetInputTextureField() const { return FInputTexture; }
    void SetInputTexture(fmx::TTexture* AValue);
    float GetExposure() const { return FExposure; }
    void SetExposure(float AValue) { FExposure = AValue; }
    // The texture blurred at the next draw: the input pass's output, else the context's target.
    virtual fmx::TTexture* GetInputTexture(fmx::TContext3D* AContext);

protected:
    void DoInitialize() override;
    void DoApply(fmx::TContext3D& AContext) override;

    TPassBlurType FBlurType = TPassBlurType::RadialBlur;
    TPassBlurMode FBlurMode = TPassBlurMode::Horizontal;
    fmx::TContextShader* FFastBlurH = nullptr; // not owned: the shader manager's
    fmx::TContextShader* FFastBlurV = nullptr;
    fmx::TContextShader* FGaussBlurH = nullptr;
    fmx::TContextShader* FGaussBlurV = nullptr;
    float FBlurAmount = 3.0f;
    fmx::TTexture* FInputTexture = nullptr; // not owned
    float FExposure = 1.0f;
};

class TEmissiveBlurMaterial : public TBlurMaterial
{
public:
    using TBlurMaterial::TBlurMaterial;
    std::string ClassName() const override { return "TEmissiveBlurMaterial"; }
    fmx::TTexture* GetInputTexture(fmx::TContext3D*) override { return FInputTexture; }
};

class TGlobalIllumBlurMaterial : public TBlurMaterial
{
public:
    explicit TGlobalIllumBlurMaterial(TVantrelRenderPassMaterialSource* ASource) : TBlurMaterial(ASource)
    {
        FBlurAmount = 1.0f;
    }
    std::string ClassName() const override { return "TGlobalIllumBlurMaterial"; }
    fmx::TTexture* GetInputTexture(fmx::TContext3D*) override { return FInputTexture; }
};

class TVSMBlurMaterial : public TBlurMaterial
{
public:
    explicit TVSMBlurMaterial(TVantrelRenderPassMaterialSource* ASource) : TBlurMaterial(ASource)
    {
        FBlurAmount = 5.0f;
    }
    std::string ClassName() const override { return "TVSMBlurMaterial"; }
};

class TBlurMaterialSource : public TVantrelRenderPassMaterialSource
{
public:
    using TVantrelRenderPassMaterialSource::TVantrelRenderPassMaterialSource;
    TBlurMaterial* Blur() { return static_cast<TBlurMaterial*>(GetMaterial()); }
    int32_t GetIteration() const { return FIteration; }
    void SetIteration(int32_t AValue) { FIteration = AValue; }
    // The input pass's output becomes the material's input texture.
    void UpdateFromPasses() override;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
    int32_t FIteration = 0;
};

class TEmissiveBlurMaterialSource : public TBlurMaterialSource
{
public:
    using TBlurMaterialSource::TBlurMaterialSource;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

class TGlobalIllumBlurMaterialSource : public TBlurMaterialSource
{
public:
    using TBlurMaterialSource::TBlurMaterialSource;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

class TVSMBlurMaterialSource : public TBlurMaterialSource
{
public:
    using TBlurMaterialSource::TBlurMaterialSource;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

class TVantrelRenderPassBlur : public TVantrelRenderPassController
{
    FMX_CLASS_INFO(TVantrelRenderPassBlur, TVantrelRenderPassController, "Vantrel.Controller.Passes.CustomBlur")
public:
    explicit TVantrelRenderPassBlur(fmx::TComponent* AOwner = nullptr);
    ~TVantrelRenderPassBlur() override;

    TPassBlurType GetBlurType();
    void SetBlurType(TPassBlurType AValue);
    TPassBlurMode GetBlurMode();
    void SetBlurMode(TPassBlurMode AValue);
    float GetBlurAmount();
    void SetBlurAmount(float AValue);
    float GetExposure();
    void SetExposure(float AValue);
    bool GetPingPongMode() const { return FPingPongMode; }
    void SetPingPongMode(bool AValue) { FPingPongMode = AValue; }
    // A radial blur runs once whatever is asked.
    void SetIterations(int32_t AValue) override;
    void CreateRenderer() override;
    void ResizeRenderer(const fmx::TPoint& ASize, float AScale) override;
    virtual fmx::TTexture* GetFinalOutputTexture();
    TBlurMaterialSource* BlurSource() const { return dynamic_cast<TBlurMaterialSource*>(FShader); }

protected:
    void InitDefaults() override;
    virtual TBlurMaterialSource* CreateShaderSource();
    void DoBeginSetup(int32_t ACount, TRenderPass* APass) override;
    void DoEndSetup(int32_t ACount, TRenderPass* APass) override;

    std::unique_ptr<TBlurMaterialSource> FOwnedShader;
    // Holds an even iteration's result for the odd one after it, so that no iteration reads
    // the texture it draws into.
    std::unique_ptr<TVantrelTexture> FPingPongTexture;
    bool FPingPongMode = true;
    fmx::TTexture* FBaseTexture = nullptr; // not owned: the first input of a ping-pong sequence
};

class TVantrelRenderPassEmissiveBlur : public TVantrelRenderPassBlur
{
    FMX_CLASS_INFO(TVantrelRenderPassEmissiveBlur, TVantrelRenderPassBlur, "Vantrel.Controller.Passes.EmissiveBlur")
public:
    using TVantrelRenderPassBlur::TVantrelRenderPassBlur;
    fmx::TTexture* GetEmissiveTexture() const;
    void SetEmissiveTexture(fmx::TTexture* AValue);
    bool IsInternalRenderPass() const override { return true; }

protected:
    TBlurMaterialSource* CreateShaderSource() override;
};

class TVantrelRenderPassGlobalIllumBlur : public TVantrelRenderPassBlur
{
    FMX_CLASS_INFO(
        TVantrelRenderPassGlobalIllumBlur, TVantrelRenderPassBlur, "Vantrel.Controller.Passes.GlobalIllumBlur")
public:
    using TVantrelRenderPassBlur::TVantrelRenderPassBlur;
    TVantrelRenderPassController* GetGlobalIllumPass() const { return FGlobalIllumPass; }
    void SetGlobalIllumPass(TVantrelRenderPassController* AValue);
    // The input is taken from the GI pass again at the next setup.
    void UpdateTexture() { FDoUpdateTexture = true; }
    bool IsInternalRenderPass() const override { return true; }

protected:
    TBlurMaterialSource* CreateShaderSource() override;
    void DoBeginSetup(int32_t ACount, TRenderPass* APass) override;
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation) override;
    void RefreshInput();

    TVantrelRenderPassController* FGlobalIllumPass = nullptr; // not owned
    bool FDoUpdateTexture = false;
};

class TVantrelRenderPassVSMBlur : public TVantrelRenderPassBlur, public IVantrelVSMBlurPass
{
    FMX_CLASS_INFO(TVantrelRenderPassVSMBlur, TVantrelRenderPassBlur, "Vantrel.Controller.Passes.VSMBlur")
public:
    using TVantrelRenderPassBlur::TVantrelRenderPassBlur;
    TVantrelRenderPassController* GetVSMStoreDepth() const override;
    void SetVSMStoreDepth(TVantrelRenderPassController* AValue);

protected:
    void InitDefaults() override;
    TBlurMaterialSource* CreateShaderSource() override;
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation) override;
};

} // namespace vantrel
