#pragma once
// The environment pass renders the scene around a point into the six faces of a cube map, one
// face per iteration, with the objects' own materials. A dynamic map is redrawn every frame; a
// static one is drawn once and the pass then disables itself until the environment is
// invalidated. The target object (the one showing the reflection) is left out.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/math/math3d.h"
#include "lib/passes/pass_controller.h"
#include "lib/gamedata/game_data_text.h"

namespace vantrel {

class TVantrelCamera;
class TVantrelLight;
class TVantrelTextureBitmap;

class TVantrelRenderPassEnvironment : public TVantrelRenderPassController, public IVantrelEnvironmentPass
{
    FMX_CLASS_INFO(TVantrelRenderPassEnvironment, TVantrelRenderPassController, "Vantrel.Controller.Passes.Environment")
public:
    explicit TVantrelRenderPassEnvironment(fmx::TComponent* AOwner = nullptr);
    ~TVantrelRenderPassEnvironment() override;

    TVantrelCamera* GetCamera() const { return FCamera; }
    TVantrelLight* GetEmbeddedLight() const { return FLight; }
    bool GetUseEmbeddedLight() const { return FUseEmbeddedLight; }
    void SetUseEmbeddedLight(bool AValue) { FUseEmbeddedLight = AValue; }
    int32_t GetMapSize() const { return FMapSize; }
    // Raised to the next power of two.
    void SetMapSize(int32_t AValue);
    TVantrelTextureBitmap* GetCubeMap() const { return FCubeMap; }
    bool GetIsDynamic() const { return FIsDynamic; }
    void SetIsDynamic(bool AValue) { FIsDynamic = AValue; }
    fmx::TPoint3D GetPosition() const;
    void SetPosition(const fmx::TPoint3D& AValue);
    fmx::TControl3D* GetTarget() const { return FTarget; }
    void SetTarget(fmx::TControl3D* AValue);
    // Front, back, left, right, top, bottom.
    float GetCenterOffset(int AIndex) const { return FCenterOffset[size_t(AIndex)]; }
    void SetCenterOffset(int AIndex, float AValue) { FCenterOffset[size_t(AIndex)] = AValue; }
    void SetCenterOffsets(float AFront, float ABack, float ALeft, float ARight, float ATop, float ABottom);
    void SetCenterOffsets(float AValue);
    // Where the camera of face AIndex sits for this frame.
    fmx::TPoint3D FacePosition(int AIndex) const;

    // Enables a disabled pass that has a renderer and a viewport (a static map redraws once).
    void InvalidateEnvironment();

    // Component streams: "PositionPoint", the camera position as "(x,y,z)", stands for Position,
    // which is not stored itself. Reading other names does nothing.
    virtual void WriteExtraProperties(TVantrelExtraProperties& AProps) const;
    virtual void ReadExtraProperty(const std::string& AName, const std::string& AText);

    // The larger side, raised to a power of two, for both sides.
    void SetViewportSize(const fmx::TPoint& AValue) override;
    void SetViewportWidth(int32_t AValue) override;
    void SetViewportHeight(int32_t AValue) override;
    void CreateRenderer() override;
    void ResizeRenderer(const fmx::TPoint& ASize, float AScale) override;

    fmx::TTexture* GetOutputTexture() override;
    using TVantrelRenderPassController::GetViewMatrix;
    TMatrix3D GetViewMatrix(fmx::TContext3D* AContext) override;
    using TVantrelRenderPassController::GetProjectionMatrix;
    TMatrix3D GetProjectionMatrix(fmx::TContext3D* AContext) override;
    virtual void SetupMatrices(fmx::TContext3D* AContext);

    void BeginRenderPassRendering(
        fmx::TContext3D* AContext, fmx::TAlphaColor AFill, float ADepth, uint32_t AStencil) override;
    void EndRenderPassRendering(fmx::TContext3D* AContext) override;

protected:
    void InitDefaults() override;
    void DoCreateCompositeTexture(TRenderer* ASender, const fmx::TPoint& ASize, float AScale,
        std::unique_ptr<TVantrelTextureBitmap>& ATexture) override;
    void DoBeginSetup(int32_t ACount, TRenderPass* APass) override;
    void DoEndSetup(int32_t ACount, TRenderPass* APass) override;
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation) override;

private:
    TVantrelCamera* FCamera = nullptr; // owned as a component
    TVantrelLight* FLight = nullptr;   // owned by the camera
    int32_t FLightIndex = -1;
    bool FUseEmbeddedLight = true;
    int32_t FMapSize = 128;
    TVantrelTextureBitmap* FCubeMap = nullptr; // the renderer's composite texture
    bool FIsDynamic = true;
    fmx::TPoint3D FStoredCameraPos;
    fmx::TPoint3D FStoredTargetPos;
    std::array<float, 6> FCenterOffset{};
    fmx::TControl3D* FTarget = nullptr; // not owned
    int32_t FFace = 0;
    // A static map has drawn its last face: the pass goes off when the frame ends.
    bool FDisableAfterFrame = false;
};

void RegisterEnvironmentPassClasses();
void UnregisterEnvironmentPassClasses();

} // namespace vantrel
