/*
 * Declares the uniform block, the material that owns it, the source that creates the material and
 * the pass that exposes both to a renderer. Textures and settings enter through the pass and are
 * stored in the material, so they live only as long as the material does. Textures and the global
 * illumination pass are borrowed, while the shader source is owned by the pass. The layout of the
 * block is shared with the shader text, and the assertions below guard it at compile time.
 */
#pragma once
// The deferred composite pass: turns a composite renderer's G-buffer into the final colour
// image (weighted blended translucency resolved, saturation, emissive light, global
// illumination). The renderer embeds it and runs it once per frame; it draws through that
// renderer into its composite texture and is never registered with a context.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/math/math3d.h"
#include "lib/context/context_types.h"
#include "lib/passes/pass_controller.h"
#include "lib/passes/pass_materials.h"

namespace vantrel {

class TShaderProgram;

// The std140 block "CompositeShaderData" (binding 0).
struct TCompositeShaderData {
    // std140 aligns a vec3 to 16 bytes but lets a following scalar use the last four. Each point
    // is therefore followed by a 4-byte member: 12 + 4 = 16, which puts Saturation at offset 16
    // without padding.
    fmx::TPoint3D VoxelCenter;
    int32_t GlobalIllum = 0;
    fmx::TPoint3D Saturation;
    int32_t EmissiveBlur = 0;
    int32_t VoxelSize = 0;
    // Lower bound of the darkening factor: however strong the occlusion, at least a tenth of the
    // colour remains by default.
    float ShadowLimit = 0.1f;
    float Reflection = 1.0f;
    int32_t NumberOfLights = 0;
    // The length must equal MAX_LIGHTS in the shader text; NumberOfLights says how many entries
    // hold a light.
    TVantrelShaderLight Lights[8];
};
// 48 bytes of settings and eight lights of 144 bytes each make 48 + 1152 = 1200. A changed member
// that breaks this would shift what the shader reads, so it has to be changed in the shader block
// too.
static_assert(sizeof(TCompositeShaderData) == 1200);
static_assert(offsetof(TCompositeShaderData, Saturation) == 16);
static_assert(offsetof(TCompositeShaderData, NumberOfLights) == 44);
static_assert(offsetof(TCompositeShaderData, Lights) == 48);

// Holds the state of one composite draw. The shader program keeps the address of FShaderData, so
// the object must stay at its place until its destructor has released the program.
class TDeferredCompositeMaterial : public TVantrelRenderPassMaterial
{
public:
    explicit TDeferredCompositeMaterial(TVantrelRenderPassMaterialSource* ASource);
    ~TDeferredCompositeMaterial() override;
    std::string ClassName() const override { return "TDeferredCompositeMaterial"; }

    fmx::TTexture* GetAlbedoTexture() const { return FAlbedoTexture; }
    void SetAlbedoTexture(fmx::TTexture* AValue) { SetTexture(FAlbedoTexture, AValue); }
    fmx::TTexture* GetTranslucentAlbedoTexture() const { return FTranslucentAlbedoTexture; }
    void SetTranslucentAlbedoTexture(fmx::TTexture* AValue) { SetTexture(FTranslucentAlbedoTexture, AValue); }
    fmx::TTexture* GetAlphaTexture() const { return FAlphaTexture; }
    void SetAlphaTexture(fmx::TTexture* AValue) { SetTexture(FAlphaTexture, AValue); }
    fmx::TTexture* GetPositionTexture() const { return FPositionTexture; }
    void SetPositionTexture(fmx::TTexture* AValue) { SetTexture(FPositionTexture, AValue); }
    fmx::TTexture* GetNormalsTexture() const { return FNormalsTexture; }
    void SetNormalsTexture(fmx::TTexture* AValue) { SetTexture(FNormalsTexture, AValue); }
    fmx::TTexture* GetEmissiveTexture() const { return FEmissiveTexture; }
    void SetEmissiveTexture(fmx::TTexture* AValue) { SetTexture(FEmissiveTexture, AValue); }
    const fmx::TPoint3D& GetSaturation() const { return FShaderData.Saturation; }
    // Writes straight into the block and sends no change notice, unlike the texture setters. The
    // value reaches the shader with the push in the next DoApply.
    void SetSaturation(const fmx::TPoint3D& AValue) { FShaderData.Saturation = AValue; }
    int32_t GetEmissiveBlur() const { return FShaderData.EmissiveBlur; }
    // Stores the number as given; the range is enforced by the pass's setter.
    void SetEmissiveBlur(int32_t AValue) { FShaderData.EmissiveBlur = AValue; }
    const TCompositeShaderData& ShaderData() const { return FShaderData; }

protected:
    void DoInitialize() override;
    void DoApply(fmx::TContext3D& AContext) override;

private:
    // Common body of the texture setters, which pass the member to change by reference.
    void SetTexture(fmx::TTexture*& AField, fmx::TTexture* AValue);

    fmx::TTexture* FAlbedoTexture = nullptr;            // not owned
    fmx::TTexture* FTranslucentAlbedoTexture = nullptr; // not owned
    fmx::TTexture* FAlphaTexture = nullptr;             // not owned
    fmx::TTexture* FPositionTexture = nullptr;          // not owned
    fmx::TTexture* FNormalsTexture = nullptr;           // not owned
    fmx::TTexture* FEmissiveTexture = nullptr;          // not owned
    // The memory that the registered uniform block reads from on each push.
    TCompositeShaderData FShaderData{};
    // Tells that the block was registered at least once. DoApply also asks the current program,
    // because a rebuilt one has lost the registration.
    bool FShaderDataRegistered = false;
};

// Creates the composite material on behalf of the owning pass, which the material reaches through
// this source while it is applied.
class TDeferredCompositeMaterialSource : public TVantrelRenderPassMaterialSource
{
public:
    using TVantrelRenderPassMaterialSource::TVantrelRenderPassMaterialSource;
    // Deliberately does nothing: the textures are set through the pass's properties and are not
    // collected from other passes.
    void UpdateFromPasses() override { }

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

// Thin front for the material: apart from the global illumination pass, the properties read and
// write the material's state and have no effect while there is none.
class TVantrelRenderPassDeferredComposite : public TVantrelRenderPassController
{
    FMX_CLASS_INFO(TVantrelRenderPassDeferredComposite, TVantrelRenderPassController,
        "Vantrel.Controller.Passes.Deferred.Composite")
public:
    explicit TVantrelRenderPassDeferredComposite(fmx::TComponent* AOwner = nullptr);
    ~TVantrelRenderPassDeferredComposite() override;

    fmx::TTexture* GetAlbedo() const;
    void SetAlbedo(fmx::TTexture* AValue);
    fmx::TTexture* GetTranslucentAlbedo() const;
    void SetTranslucentAlbedo(fmx::TTexture* AValue);
    fmx::TTexture* GetAlpha() const;
    void SetAlpha(fmx::TTexture* AValue);
    fmx::TTexture* GetPosition() const;
    void SetPosition(fmx::TTexture* AValue);
    fmx::TTexture* GetNormals() const;
    void SetNormals(fmx::TTexture* AValue);
    fmx::TTexture* GetEmissive() const;
    void SetEmissive(fmx::TTexture* AValue);
    fmx::TPoint3D GetSaturation() const;
    void SetSaturation(const fmx::TPoint3D& AValue);
    int32_t GetEmissiveBlur() const;
    // Clamped to 0 … 15.
    void SetEmissiveBlur(int32_t AValue);
    // Read by the material in DoApply; null turns global illumination off in the shader.
    TVantrelRenderPassController* GetGlobalIllumPass() const { return FGlobalIllumPass; }
    void SetGlobalIllumPass(TVantrelRenderPassController* AValue);

    void CreateRenderer() override;
    bool IsInternalRenderPass() const override { return true; }
    // May return null, so callers have to test it.
    TDeferredCompositeMaterial* Material() const;

protected:
    void InitDefaults() override;
    // Virtual so that a derived pass can supply another source. The returned pointer stays owned
    // by the pass.
    virtual fmx::TMaterialSource* CreateShaderSource();
    void DoBeginSetup(int32_t ACount, TRenderPass* APass) override;
    void DoEndSetup(int32_t ACount, TRenderPass* APass) override;
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation) override;

private:
    // Owner of what FShader points to; the destructor clears FShader before it resets this.
    std::unique_ptr<fmx::TMaterialSource> FOwnedShader;
    // Kept valid by a free notification: Notification sets it to null when that pass is removed.
    TVantrelRenderPassController* FGlobalIllumPass = nullptr; // not owned
};

} // namespace vantrel
