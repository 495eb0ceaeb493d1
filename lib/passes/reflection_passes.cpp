/*
 * Sets up the camera, clip plane and context states for the refraction and reflection passes, and
 * takes them back when the pass ends. In both, DoBeginSetup activates clip plane 0 and calls
 * SetupMatrices, which stores the view, projection and texture matrices; DoEndSetup releases the
 * plane and selects front faces again. The reflection derives its view from ComputeMirrorView and
 * caches it behind FRecalcViewMatrix. Without a renderer or a TVantrelContext as shared context,
 * the setup steps added here are skipped.
 */
#include "lib/passes/reflection_passes.h"

#include <cmath>
#include <mutex>
#include <set>
#include <string>

#include "framework/core/log.h"
#include "framework/core/sysutils.h"
#include "framework/scene3d/context3d.h"
#include "lib/context/context.h"
#include "lib/passes/composite_renderer.h"
#include "lib/passes/viewport_link.h"
#include "lib/scene/control.h"

namespace vantrel {

namespace {

using S = fmx::TContextState;

// The pass's own renderer is a composite renderer with G-buffer targets but without emissive
// blur and global illumination.
const TRendererFlags SceneRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};

// The type, method, renderer type and flags come in as references because they are the calling
// pass's own fields. Both passes call this after the inherited InitDefaults, so these values
// replace whatever the base chose.
void SceneDefaults(TVantrelRenderPassController& APass, TRenderPassType& AType, TRenderPassMethod& AMethod,
    TRendererType& ARendererType, TRendererFlags& AFlags)
{
    AType = TRenderPassType::Pre;
    AMethod = TRenderPassMethod::RenderListToFBO;
    APass.SetRenderProc(TRenderPassRenderingProc::DefaultRendering);
    ARendererType = TRendererType::ForwardRenderer;
    AFlags = SceneRendererFlags;
}

// A set-up failure repeats every frame: it is logged once per distinct message and the frame
// goes on.
void ReportOnce(const std::string& AText)
{
    // The set lives as long as the program and is shared by all passes, so the lock guards it. A
    // message containing changing values would count as new each time and make the set grow.
    static std::mutex lock;
    static std::set<std::string> reported;
    std::scoped_lock guard(lock);
    if (reported.insert(AText).second) fmx::Log.d("<ERROR> " + AText);
}

} // namespace

// ---------------------------------------------------------------- refraction

TVantrelRenderPassRefraction::TVantrelRenderPassRefraction(fmx::TComponent* AOwner)
    : TVantrelRenderPassController(AOwner)
{ }

void TVantrelRenderPassRefraction::InitDefaults()
{
    TVantrelRenderPassController::InitDefaults();
    SceneDefaults(*this, FType, FMethod, FRendererType, FRendererFlags);
}

TPlaneF TVantrelRenderPassRefraction::ClipPlane() const
{
    const fmx::TPoint3D& n = FSurfaceNormal.GetPoint();
    // The plane satisfies n·x + d = 0, and a positive cut-off moves it against the normal. With
    // position (0,2,0), normal (0,1,0) and cut-off 0.5, d is -2 + 0.5 = -1.5, which puts the plane
    // at y = 1.5.
    return TPlaneF::Create(n, -FSurfacePosition.GetPoint().DotProduct(n) + FSurfaceCutOff);
}

fmx::TTexture* TVantrelRenderPassRefraction::GetOutputDepthTexture()
{
    if (!FRenderer) return nullptr;
    auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer);
    // A missing renderer is an ordinary state and gives null, but a renderer of another class is a
    // configuration error and throws.
    if (!composite) throw fmx::EInvalidCast("Invalid class typecast");
    return composite->GetPositionTexture();
}

TMatrix3D TVantrelRenderPassRefraction::GetTextureMatrix(fmx::TContext3D*, bool) const { return FBiasMatrix; }

void TVantrelRenderPassRefraction::SetupMatrices(fmx::TContext3D* AContext)
{
    if (!AContext) return;
    FProjMatrix = GetProjectionMatrix();
    FViewMatrix = GetViewMatrix();
    AContext->SetCameraMatrix(FViewMatrix);
    TMatrix3D camera;
    float angle = 45.0f;
    // The camera matrix is fetched because the call delivers both; just the angle is used here.
    // Without a current camera the context keeps its angle.
    if (FViewport && FViewport->GetCurrentCamera(camera, angle)) AContext->SetCameraAngleOfView(angle);
    FTextureMatrix = FViewMatrix * FProjMatrix;
}

void TVantrelRenderPassRefraction::DoBeginSetup(int32_t ACount, TRenderPass* APass)
{
    TVantrelRenderPassController::DoBeginSetup(ACount, APass);
    auto* c = dynamic_cast<TVantrelContext*>(SharedContext());
    if (!FRenderer || !c) return;
    // A framework exception is reported and stops here, so the frame continues; steps after the
    // failing one are left undone.
    try {
        c->SetContextStates({S::csZTestOn, S::csZWriteOn, S::csColorWriteOn, S::csScissorOff, S::csFrontFace});
        if (FClippingEnabled)
            c->ActivateClipPlane(0, ClipPlane());
        else
            c->DeactivateClipPlane(0);
        SetupMatrices(c);
    } catch (const fmx::Exception& e) {
        ReportOnce("TVantrelRenderPassRefraction.DoOnRenderPass: " + e.Message());
    }
}

void TVantrelRenderPassRefraction::DoEndSetup(int32_t ACount, TRenderPass* APass)
{
    TVantrelRenderPassController::DoEndSetup(ACount, APass);
    auto* c = dynamic_cast<TVantrelContext*>(SharedContext());
    if (!FRenderer || !c) return;
    if (FClippingEnabled) c->DeactivateClipPlane(0);
    c->SetContextState(S::csFrontFace);
}

namespace {
// The point of a stream text read over the current one: a malformed text keeps the components it
// did not reach.
fmx::TPoint3D ReadPointOver(const std::string& AText, fmx::TPoint3D ACurrent)
{
    ReadPoint3DField(AText, ACurrent);
    return ACurrent;
}
} // namespace

void TVantrelRenderPassRefraction::ReadExtraProperty(const std::string& AName, const std::string& AText)
{
    // Names match exactly, including case. The values go through the setters, so a normal read
    // from a stream is normalised like one set in code.
    if (AName == "SurfacePositionPoint")
        SetSurfacePosition(ReadPointOver(AText, GetSurfacePosition()));
    else if (AName == "SurfaceNormalVector")
        SetSurfaceNormal(ReadPointOver(AText, GetSurfaceNormal()));
}

// ---------------------------------------------------------------- mirror view

bool ComputeMirrorView(const fmx::TPoint3D& AEye, const fmx::TPoint3D& ADirection, const fmx::TPoint3D& AMirrorPosition,
    const fmx::TPoint3D& AMirrorNormal, float AMirrorSize, TMirrorView& AView)
{
    // Example: eye (0,3,4), direction (0,-0.6,-0.8), mirror at the origin with normal (0,1,0).
    // facing is -0.6, t is -3 / -0.6 = 5 and the hit is the origin. The ray reflects to
    // (0,0.6,-0.8), so the mirrored eye is (0,-3,4). AView is written only on success.
    const fmx::TPoint3D n = AMirrorNormal.Normalize();
    const fmx::TPoint3D d = ADirection.Normalize();
    // Where the view ray meets the mirror plane; a miss keeps the mirror position.
    fmx::TPoint3D hit = AMirrorPosition;
    const float facing = d.DotProduct(n);
    if (std::fabs(facing) > 1e-12f) {
        const float t = (AMirrorPosition - AEye).DotProduct(n) / facing;
        // A negative t means the plane lies behind the eye along the ray; the mirror position then
        // stays the aim point, as it does for a ray parallel to the plane.
        if (t >= 0) hit = AEye + d * t;
    }
    const fmx::TPoint3D toMirror = hit - AEye;
    const float s = toMirror.Length();
    // An eye on the aim point has no direction to it, and the division by s below would fail.
    if (s <= 1e-12f) return false;
    const fmx::TPoint3D v = toMirror * (1.0f / s);
    const fmx::TPoint3D back = n * -1.0f;
    // The line to the aim point must run against the normal, so an eye behind the mirror or in its
    // plane is refused.
    if (back.DotProduct(v) <= 0) return false;
    // v reflected about -n; the mirrored eye lies as far behind the mirror.
    const fmx::TPoint3D r = v - back * (2.0f * v.DotProduct(back));
    AView.MirroredEye = hit - r * s;
    // Half the mirror size over the distance is the tangent of half the angle: size 10 at distance
    // 5 gives 2 * atan(1) = 90 degrees.
    AView.AngleOfView = fmx::RadToDeg(2.0f * std::atan((AMirrorSize / 2.0f) / s));
    AView.View = TMatrix3D::CreateLookAtRH(AView.MirroredEye, hit, fmx::TPoint3D(0, 1, 0));
    return true;
}

// ---------------------------------------------------------------- reflection

TVantrelRenderPassReflection::TVantrelRenderPassReflection(fmx::TComponent* AOwner)
    : TVantrelRenderPassController(AOwner)
{ }

void TVantrelRenderPassReflection::InitDefaults()
{
    TVantrelRenderPassController::InitDefaults();
    SceneDefaults(*this, FType, FMethod, FRendererType, FRendererFlags);
}

void TVantrelRenderPassReflection::SetCamera(fmx::TCamera* AValue)
{
    // The old camera's notification is dropped before the pointer changes. The new one's lets
    // Notification clear the unowned pointer when that camera is destroyed.
    if (FOrigCamera) FOrigCamera->RemoveFreeNotification(this);
    FOrigCamera = AValue;
    if (AValue) AValue->FreeNotification(this);
}

void TVantrelRenderPassReflection::SetTarget(fmx::TControl3D* AValue)
{
    if (FTarget) FTarget->RemoveFreeNotification(this);
    FTarget = AValue;
    if (AValue) AValue->FreeNotification(this);
}

void TVantrelRenderPassReflection::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    TVantrelRenderPassController::Notification(AComponent, AOperation);
    if (AOperation != fmx::opRemove) return;
    // The checks are independent, so a component set in both roles clears both pointers.
    if (AComponent == FOrigCamera) FOrigCamera = nullptr;
    if (AComponent == FTarget) FTarget = nullptr;
}

bool TVantrelRenderPassReflection::CameraView(fmx::TPoint3D& AEye, fmx::TPoint3D& ADirection, float& AAngle)
{
    TMatrix3D view;
    // An assigned camera takes precedence over the viewport's. With neither, the result is false
    // and the eye and direction stay unset.
    if (FOrigCamera) {
        view = FOrigCamera->GetCameraMatrix();
        AAngle = FOrigCamera->GetAngleOfView();
    } else if (!FViewport || !FViewport->GetCurrentCamera(view, AAngle)) {
        return false;
    }
    // The view looks down its local -Z; its inverse places the eye in the world.
    const TMatrix3D world = view.Inverse();
    AEye = fmx::TPoint3D(world.m41, world.m42, world.m43);
    ADirection = fmx::TPoint3D(-world.m31, -world.m32, -world.m33);
    return true;
}

TMatrix3D TVantrelRenderPassReflection::GetViewMatrix(fmx::TContext3D*)
{
    // Besides the matrix, a recalculation updates FAngleOfView, and on success FMirroredEye; a
    // cached call changes nothing.
    if (!FRecalcViewMatrix) return FViewMatrix;
    fmx::TPoint3D eye, direction;
    float angle = 45.0f;
    TMirrorView mirror;
    auto* shared = dynamic_cast<TVantrelContext*>(SharedContext());
    if (CameraView(eye, direction, angle) &&
        ComputeMirrorView(eye, direction, FMirrorPosition.GetPoint(), FMirrorNormal.GetPoint(), FMirrorSize, mirror)) {
        FViewMatrix = mirror.View;
        FAngleOfView = mirror.AngleOfView;
        FMirroredEye = mirror.MirroredEye;
    } else {
        // Behind the mirror or looking away from it: the camera flipped vertically.
        const TMatrix3D original = shared ? shared->GetOriginalCameraMatrix() : TMatrix3D::Identity();
        FViewMatrix = original * TMatrix3D::CreateScaling(fmx::TPoint3D(1, -1, 1));
        // When the camera was found but the mirror view was refused, this is that camera's own
        // angle. FMirroredEye keeps its previous value on this path.
        FAngleOfView = angle;
    }
    FRecalcViewMatrix = false;
    return FViewMatrix;
}

void TVantrelRenderPassReflection::SetupMatrices(fmx::TContext3D* AContext)
{
    if (!AContext) return;
    // Comes first because it may recalculate FAngleOfView, which is applied two lines further on.
    FViewMatrix = GetViewMatrix(AContext);
    AContext->SetCameraMatrix(FViewMatrix);
    AContext->SetCameraAngleOfView(FAngleOfView);
    // Taken after the angle is applied: the texture matrix must match the image drawn.
    FProjMatrix = AContext->GetCurrentProjectionMatrix();
    FTextureMatrix = FViewMatrix * FProjMatrix;
}

void TVantrelRenderPassReflection::DoBeginSetup(int32_t ACount, TRenderPass* APass)
{
    TVantrelRenderPassController::DoBeginSetup(ACount, APass);
    auto* c = dynamic_cast<TVantrelContext*>(SharedContext());
    if (!FRenderer || !c) return;
    // Copied before the clip plane and the matrices are built, since both read FMirrorPosition. A
    // target therefore overrides a position set directly or read from a stream.
    if (FTarget) FMirrorPosition.SetPoint(FTarget->Position().GetPoint());
    c->SetContextStates({S::csZTestOff, S::csZWriteOff, S::csBackFace});
    const fmx::TPoint3D& n = FMirrorNormal.GetPoint();
    // With position (0,2,0) and normal (0,-1,0), d is 2 and the plane -y + 2 = 0 passes through
    // the mirror at y = 2.
    c->ActivateClipPlane(0, TPlaneF::Create(n, -FMirrorPosition.GetPoint().DotProduct(n)));
    SetupMatrices(c);
}

void TVantrelRenderPassReflection::DoEndSetup(int32_t ACount, TRenderPass* APass)
{
    // The clip plane and face state are taken back before the inherited end step, the reverse of
    // the order in DoBeginSetup.
    if (auto* c = dynamic_cast<TVantrelContext*>(SharedContext()); FRenderer && c) {
        c->DeactivateClipPlane(0);
        c->SetContextState(S::csFrontFace);
    }
    TVantrelRenderPassController::DoEndSetup(ACount, APass);
}

void TVantrelRenderPassReflection::ReadExtraProperty(const std::string& AName, const std::string& AText)
{
    if (AName == "MirrorPositionPoint")
        SetMirrorPosition(ReadPointOver(AText, GetMirrorPosition()));
    else if (AName == "MirrorNormalVector")
        SetMirrorNormal(ReadPointOver(AText, GetMirrorNormal()));
}

void RegisterReflectionPassClasses()
{
    fmx::RegisterClass(TVantrelRenderPassRefraction::ClassInfo());
    fmx::RegisterClass(TVantrelRenderPassReflection::ClassInfo());
}

void UnregisterReflectionPassClasses()
{
    // Unregisters in the reverse order of registration.
    fmx::UnRegisterClass(TVantrelRenderPassReflection::ClassInfo());
    fmx::UnRegisterClass(TVantrelRenderPassRefraction::ClassInfo());
}

} // namespace vantrel
