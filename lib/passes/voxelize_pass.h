#pragma once
// The voxelize pass: the lit scene written into a 3D image for the global illumination pass to
// trace cones through. The image holds eight nested cubes (levels) around a centre ahead of the
// camera, side by side along its depth; every level has the same voxel resolution and covers a
// larger part of the world. Each frame the render list is drawn once per level.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/math/math3d.h"
#include "lib/context/context_types.h"
#include "lib/passes/pass_controller.h"
#include "lib/passes/pass_materials.h"

namespace fmx {
class TContextShader;
}

namespace vantrel {

class TVantrelContext;
class TVantrelTextureBitmap;

#pragma pack(push, 1)
// std140 as the shader sees it.
struct TVoxelMaterial {
    fmx::TVector3D DiffuseColor;
    fmx::TVector3D SpecularColor;
    float DiffuseReflectivity;
    float SpecularReflectivity;
    float Emissivity;
    float Transparency;
};
static_assert(sizeof(TVoxelMaterial) == 48);

struct TVoxelizeShaderData {
    TVoxelMaterial Material;
    fmx::TPoint3D TextureOffset;
    int32_t NumberOfLights;
    TVantrelShaderLight Lights[8];
};
#pragma pack(pop)
static_assert(sizeof(TVoxelizeShaderData) == 1216);

// The half edges of the eight levels, in scene units.
inline constexpr float VoxelLevelScales[8] = {2, 4, 8, 16, 32, 48, 64, 128};
inline constexpr int32_t VoxelLevels = 8;

class TVoxelizeMaterial : public TVantrelRenderPassMaterial
{
public:
    explicit TVoxelizeMaterial(TVantrelRenderPassMaterialSource* ASource);
    ~TVoxelizeMaterial() override;
    std::string ClassName() const override { return "TVoxelizeMaterial"; }

    float GetSceneScale() const { return FSceneScale; }
    void SetSceneScale(float AValue) { FSceneScale = AValue; }
    const fmx::TPoint3D& GetTextureOffset() const { return FVoxelizeParams.TextureOffset; }
    void SetTextureOffset(const fmx::TPoint3D& AValue) { FVoxelizeParams.TextureOffset = AValue; }
    const fmx::TPoint3D& GetVoxelCenter() const { return FVoxelCenter; }
    float GetFocalLength() const { return FFocalLength; }
    void SetFocalLength(float AValue) { FFocalLength = AValue; }
    const TVoxelizeShaderData& ShaderData() const { return FVoxelizeParams; }

protected:
    void DoInitialize() override;
    void DoApply(fmx::TContext3D& AContext) override;

    fmx::TContextShader* FGeometryShader = nullptr; // not owned: the shader manager's
    fmx::TContextShader* FTessEvalShader = nullptr; // never set: no tessellation stage
    float FSceneScale = 64.0f;
    fmx::TPoint3D FVoxelCenter{0, 0, 0};
    float FFocalLength = 10.0f;
    bool FParamsInitialized = false;
    TVoxelizeShaderData FVoxelizeParams{};
};

class TVoxelizeMaterialSource : public TVantrelRenderPassMaterialSource
{
public:
    using TVantrelRenderPassMaterialSource::TVantrelRenderPassMaterialSource;
    void UpdateFromPasses() override { }

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

class TVantrelRenderPassVoxelize : public TVantrelRenderPassController
{
    FMX_CLASS_INFO(TVantrelRenderPassVoxelize, TVantrelRenderPassController, "Vantrel.Controller.Passes.Voxelize")
public:
    explicit TVantrelRenderPassVoxelize(fmx::TComponent* AOwner = nullptr);
    ~TVantrelRenderPassVoxelize() override;

    // The edge of one level in voxels for a detail level (1 … 7). With a context, the detail is
    // lowered until its texture (eight levels deep) fits the device; the lowered detail is
    // handed back, and a lowering is logged.
    static int32_t GetVoxelSizeFromDetail(fmx::TContext3D* AContext, int32_t& ADetail);

    int32_t GetVoxelSize() const { return FVoxelSize; }
    // Rounded down to a multiple of 32 and capped at 512 (and at what the device holds).
    void SetVoxelSize(int32_t AValue);
    float GetFocalLength() const;
    void SetFocalLength(float AValue);
    fmx::TPoint3D GetVoxelCenter() const;
    fmx::TTexture* GetTexture3D() const;
    TVantrelTextureBitmap* GetVoxels() const { return FVoxels.get(); }
    TVoxelizeMaterial* Material() const;

    fmx::TTexture* GetOutputTexture() override;
    // A voxel image the device refused in the last frame disables the pass here, between frames.
    void UpdateRenderPass() override;
    bool IsPrimitivesKindSupported(uint8_t AKind) const override;
    void CreateRenderer() override;
    void EndRenderPassRendering(fmx::TContext3D* AContext) override;
    using TVantrelRenderPassController::GetProjectionMatrix;
    TMatrix3D GetProjectionMatrix(fmx::TContext3D* AContext) override;
    virtual void SetupMatrices(fmx::TContext3D* AContext);

protected:
    void InitDefaults() override;
    virtual fmx::TMaterialSource* CreateShaderSource();
    void DoCreateCompositeTexture(TRenderer* ASender, const fmx::TPoint& ASize, float AScale,
        std::unique_ptr<TVantrelTextureBitmap>& ATexture) override;
    void DoBeginSetup(int32_t ACount, TRenderPass* APass) override;
    void DoUpdateRenderPass(TRenderPass* APass) override;
    // The image takes its memory at the first frame that needs it: a renderer makes its voxelize
    // pass whether or not its detail asks for global illumination. False when the device refused.
    bool AllocateVoxels();

    std::unique_ptr<fmx::TMaterialSource> FOwnedShader;
    std::unique_ptr<TVantrelTextureBitmap> FVoxels;
    int32_t FVoxelSize = 128;
    std::optional<std::string> FSetupFailure;
};

class TVantrelRenderPassEmbeddedVoxelize : public TVantrelRenderPassVoxelize
{
    FMX_CLASS_INFO(TVantrelRenderPassEmbeddedVoxelize, TVantrelRenderPassVoxelize, "Vantrel.Controller.Passes.Voxelize")
public:
    using TVantrelRenderPassVoxelize::TVantrelRenderPassVoxelize;
    bool IsInternalRenderPass() const override { return true; }
};

} // namespace vantrel
