#pragma once
// Two pre passes that render the scene a second time with the objects' own materials into a
// texture the default material samples: a planar mirror seen from the mirror image of the
// camera, and a refraction image seen from the camera with everything in front of a surface
// clipped away.

#include <cstdint>
#include <memory>
#include <string>

#include "framework/math/math3d.h"
#include "framework/scene3d/objects3d.h"
#include "lib/passes/pass_controller.h"

namespace vantrel {

class TVantrelContext;

class TVantrelRenderPassRefraction : public TVantrelRenderPassController, public IVantrelRefractionPass
{
    FMX_CLASS_INFO(TVantrelRenderPassRefraction, TVantrelRenderPassController, "Vantrel.Controller.Passes.Refraction")
public:
    explicit TVantrelRenderPassRefraction(fmx::TComponent* AOwner = nullptr);

    bool GetClippingEnabled() const { return FClippingEnabled; }
    void SetClippingEnabled(bool AValue) { FClippingEnabled = AValue; }
    const fmx::TPoint3D& GetSurfacePosition() const { return FSurfacePosition.GetPoint(); }
    void SetSurfacePosition(const fmx::TPoint3D& AValue) { FSurfacePosition.SetPoint(AValue); }
    const fmx::TPoint3D& GetSurfaceNormal() const { return FSurfaceNormal.GetPoint(); }
    // Stored normalised.
    void SetSurfaceNormal(const fmx::TPoint3D& AValue) { FSurfaceNormal.SetPoint(AValue.Normalize()); }
    float GetSurfaceCutOff() const { return FSurfaceCutOff; }
    void SetSurfaceCutOff(float AValue) { FSurfaceCutOff = AValue; }
    // The clip plane the pass renders with: the surface normal and its distance.
    TPlaneF ClipPlane() const;

    // The position texture of the pass's composite renderer; nil without a renderer.
    fmx::TTexture* GetOutputDepthTexture() override;
    // The refraction image is screen-aligned: the bias alone, whatever ABias says.
    TMatrix3D GetTextureMatrix(fmx::TContext3D* AContext, bool AUseBias) const override;
    virtual void SetupMatrices(fmx::TContext3D* AContext);

    // Component streams: "SurfacePositionPoint" and "SurfaceNormalVector" set the surface from a
    // point text "(x,y,z)"; they are read, never written. Other names are ignored.
    virtual void ReadExtraProperty(const std::string& AName, const std::string& AText);

protected:
    void InitDefaults() override;
    void DoBeginSetup(int32_t ACount, TRenderPass* APass) override;
    void DoEndSetup(int32_t ACount, TRenderPass* APass) override;

private:
    bool FClippingEnabled = true;
    fmx::TPosition3D FSurfacePosition{fmx::TPoint3D(0, 0, 0)};
    fmx::TPosition3D FSurfaceNormal{fmx::TPoint3D(0, 1, 0)};
    float FSurfaceCutOff = 0;
};

// The view of a planar mirror for an eye at AEye looking along ADirection: the mirrored eye
// looking at the point where the view meets the mirror, and the angle of view (degrees) that
// spans AMirrorSize from that distance. False when the eye does not look at the mirror's front.
struct TMirrorView {
    TMatrix3D View = TMatrix3D::Identity();
    fmx::TPoint3D MirroredEye;
    float AngleOfView = 45.0f;
};
bool ComputeMirrorView(const fmx::TPoint3D& AEye, const fmx::TPoint3D& ADirection, const fmx::TPoint3D& AMirrorPosition,
    const fmx::TPoint3D& AMirrorNormal, float AMirrorSize, TMirrorView& AView);

class TVantrelRenderPassReflection : public TVantrelRenderPassController, public IVantrelReflectionPass
{
    FMX_CLASS_INFO(TVantrelRenderPassReflection, TVantrelRenderPassController, "Vantrel.Controller.Passes.Reflection")
public:
    explicit TVantrelRenderPassReflection(fmx::TComponent* AOwner = nullptr);

    // The camera that is mirrored; nil: the viewport's current camera.
    fmx::TCamera* GetCamera() const { return FOrigCamera; }
    void SetCamera(fmx::TCamera* AValue);
    // When set, its position is the mirror position.
    fmx::TControl3D* GetTarget() const { return FTarget; }
    void SetTarget(fmx::TControl3D* AValue);
    const fmx::TPoint3D& GetMirrorPosition() const { return FMirrorPosition.GetPoint(); }
    void SetMirrorPosition(const fmx::TPoint3D& AValue) { FMirrorPosition.SetPoint(AValue); }
    const fmx::TPoint3D& GetMirrorNormal() const { return FMirrorNormal.GetPoint(); }
    // Stored normalised.
    void SetMirrorNormal(const fmx::TPoint3D& AValue) { FMirrorNormal.SetPoint(AValue.Normalize()); }
    float GetMirrorSize() const { return FMirrorSize; }
    void SetMirrorSize(float AValue) { FMirrorSize = AValue; }
    float GetAngleOfView() const { return FAngleOfView; }
    const fmx::TPoint3D& GetMirroredEye() const { return FMirroredEye; }

    using TVantrelRenderPassController::GetViewMatrix;
    TMatrix3D GetViewMatrix(fmx::TContext3D* AContext) override;
    using TVantrelRenderPassController::GetProjectionMatrix;
    TMatrix3D GetProjectionMatrix(fmx::TContext3D*) override { return FProjMatrix; }
    virtual void SetupMatrices(fmx::TContext3D* AContext);

    // Component streams: "MirrorPositionPoint" and "MirrorNormalVector" set the mirror from a
    // point text "(x,y,z)"; they are read, never written. Other names are ignored.
    virtual void ReadExtraProperty(const std::string& AName, const std::string& AText);

protected:
    void InitDefaults() override;
    void DoBeginSetup(int32_t ACount, TRenderPass* APass) override;
    void DoEndSetup(int32_t ACount, TRenderPass* APass) override;
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation) override;

private:
    // The mirrored camera's eye and direction, and its angle of view.
    bool CameraView(fmx::TPoint3D& AEye, fmx::TPoint3D& ADirection, float& AAngle);

    fmx::TCamera* FOrigCamera = nullptr; // not owned
    fmx::TControl3D* FTarget = nullptr;  // not owned
    float FAngleOfView = 45.0f;
    fmx::TPosition3D FMirrorPosition{fmx::TPoint3D(0, 0, 0)};
    fmx::TPosition3D FMirrorNormal{fmx::TPoint3D(0, -1, 0)};
    float FMirrorSize = 10.0f;
    fmx::TPoint3D FMirroredEye;
};

// Form streaming knows both passes.
void RegisterReflectionPassClasses();
void UnregisterReflectionPassClasses();

} // namespace vantrel
