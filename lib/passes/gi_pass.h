#pragma once
// The global illumination pass: a screen pass over the G-buffer that traces cones through the
// voxel image of a voxelize pass. Per pixel it traces one reflection cone along the surface
// normal and, per light, a shadow cone toward the light, and adds a screen-space estimate of
// the light's scattering. Its image holds the reflected colour plus the scattering in rgb and
// the shadow amount in alpha; a composite renderer blurs it and combines it with the scene.

#include <cstdint>
#include <memory>

#include "framework/math/math3d.h"
#include "lib/context/context_types.h"
#include "lib/passes/pass_controller.h"
#include "lib/passes/pass_materials.h"

namespace vantrel {

class TVantrelRenderPassVoxelize;

#pragma pack(push, 1)
// std140 as the shader sees it.
struct TGlobalIllumShaderData {
    fmx::TMatrix3D ViewMatrix;
    fmx::TMatrix3D ProjMatrix;
    fmx::TVector3D CanvasSize;
    fmx::TPoint3D VoxelCenter;
    int32_t GlobalIllum;
    int32_t VoxelSize;
    float ShadowStrength;
    float Reflection;
    int32_t NumberOfLights;
    TVantrelShaderLight Lights[8];
};
#pragma pack(pop)
static_assert(sizeof(TGlobalIllumShaderData) == 1328);

class TGlobalIllumMaterial : public TVantrelRenderPassMaterial
{
public:
    explicit TGlobalIllumMaterial(TVantrelRenderPassMaterialSource* ASource);
    ~TGlobalIllumMaterial() override;
    std::string ClassName() const override { return "TGlobalIllumMaterial"; }

    fmx::TTexture* GetPositionTexture() const { return FPositionTexture; }
    virtual void SetPositionTexture(fmx::TTexture* AValue);
    fmx::TTexture* GetNormalsTexture() const { return FNormalsTexture; }
    virtual void SetNormalsTexture(fmx::TTexture* AValue);
    TGlobalIllumShaderData& ShaderData() { return FShaderData; }

protected:
    void DoInitialize() override;
    void DoApply(fmx::TContext3D& AContext) override;

    fmx::TTexture* FPositionTexture = nullptr; // not owned: the G-buffer's
    fmx::TTexture* FNormalsTexture = nullptr;  // not owned
    TGlobalIllumShaderData FShaderData{};
    bool FShaderDataRegistered = false;
};

class TGlobalIllumMaterialSource : public TVantrelRenderPassMaterialSource
{
public:
    using TVantrelRenderPassMaterialSource::TVantrelRenderPassMaterialSource;
    void UpdateFromPasses() override { }

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

class TVantrelRenderPassGlobalIllum : public TVantrelRenderPassController
{
    FMX_CLASS_INFO(
        TVantrelRenderPassGlobalIllum, TVantrelRenderPassController, "Vantrel.Controller.Passes.GlobalIllumination")
public:
    explicit TVantrelRenderPassGlobalIllum(fmx::TComponent* AOwner = nullptr);
    ~TVantrelRenderPassGlobalIllum() override;

    // These take the pass material; a pass whose shader is not this pass's raises.
    fmx::TTexture* GetPosition() const;
    void SetPosition(fmx::TTexture* AValue);
    fmx::TTexture* GetNormals() const;
    void SetNormals(fmx::TTexture* AValue);
    float GetShadowStrength() const;
    void SetShadowStrength(float AValue);
    float GetReflectionStrength() const;
    void SetReflectionStrength(float AValue);
    TVantrelRenderPassController* GetVoxelGeometry() const;
    // A pass that is not a voxelize pass is stored as none.
    void SetVoxelGeometry(TVantrelRenderPassController* AValue);
    TVantrelRenderPassVoxelize* VoxelizePass() const { return FVoxelGeometryPass; }

    bool IsInternalRenderPass() const override { return true; }
    void CreateRenderer() override;
    TGlobalIllumMaterial& Material() const;

protected:
    void InitDefaults() override;
    virtual fmx::TMaterialSource* CreateShaderSource();
    void DoBeginSetup(int32_t ACount, TRenderPass* APass) override;
    void DoEndSetup(int32_t ACount, TRenderPass* APass) override;
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation) override;

    std::unique_ptr<fmx::TMaterialSource> FOwnedShader;
    TVantrelRenderPassVoxelize* FVoxelGeometryPass = nullptr; // not owned
};

class TVantrelRenderPassEmbeddedGlobalIllum : public TVantrelRenderPassGlobalIllum
{
    FMX_CLASS_INFO(TVantrelRenderPassEmbeddedGlobalIllum, TVantrelRenderPassGlobalIllum,
        "Vantrel.Controller.Passes.GlobalIllumination")
public:
    using TVantrelRenderPassGlobalIllum::TVantrelRenderPassGlobalIllum;
};

} // namespace vantrel
