/*
 * Draws the surroundings of a point into a cube map, one face per iteration of a six-iteration
 * pass. A frame runs through BeginRenderPassRendering, then DoBeginSetup and DoEndSetup around
 * each face, then EndRenderPassRendering. The begin step saves the camera position and works out
 * the centre, the face steps move that same camera about, and the end step puts it back, so the
 * three must stay in this order. FFace and the camera position carry the current face into the
 * matrix methods. A static map switches the pass off after its sixth face, and
 * InvalidateEnvironment switches it on again.
 */
#include "lib/passes/environment_pass.h"

#include <algorithm>

#include "framework/scene3d/context3d.h"
#include "framework/scene3d/objects3d.h"
#include "lib/context/context.h"
#include "lib/context/texturing.h"
#include "lib/passes/composite_renderer.h"
#include "lib/passes/renderer.h"
#include "lib/passes/viewport_link.h"
#include "lib/scene/camera.h"
#include "lib/scene/control.h"
#include "lib/scene/light.h"

namespace vantrel {

namespace {

// Doubles from 1 until the value is reached: 100 gives 128, 128 stays 128, and zero or a negative
// value gives 1. Stopping at 1 << 30 keeps the shift from overflowing a signed 32-bit integer.
int32_t NextPowerOfTwo(int32_t AValue)
{
    int32_t p = 1;
    while (p < AValue && p < (1 << 30)) p <<= 1;
    return p;
}

// Each face looks along its axis with the cube map's up vector, so that the faces sample as
// the cube map expects.
struct TFace {
    // The row number is also the index into FCenterOffset, so reordering the rows would pair
    // offsets with the wrong faces.
    TVantrelCubeMapFace Face;
    fmx::TPoint3D Axis;
    fmx::TPoint3D Up;
};
// By iteration: front, back, left, right, top, bottom.
const std::array<TFace, 6> Faces = {{
    {TVantrelCubeMapFace::NegativeZ, {0, 0, -1}, {0, -1, 0}},
    {TVantrelCubeMapFace::PositiveZ, {0, 0, 1}, {0, -1, 0}},
    {TVantrelCubeMapFace::NegativeX, {-1, 0, 0}, {0, -1, 0}},
    {TVantrelCubeMapFace::PositiveX, {1, 0, 0}, {0, -1, 0}},
    {TVantrelCubeMapFace::NegativeY, {0, -1, 0}, {0, 0, -1}},
    {TVantrelCubeMapFace::PositiveY, {0, 1, 0}, {0, 0, 1}},
}};

} // namespace

TVantrelRenderPassEnvironment::TVantrelRenderPassEnvironment(fmx::TComponent* AOwner)
    : TVantrelRenderPassController(AOwner)
{
    FMapSize = 128;
    FIsDynamic = true;
    FUseEmbeddedLight = true;
}

TVantrelRenderPassEnvironment::~TVantrelRenderPassEnvironment()
{
    // Their owners free them.
    FCamera = nullptr;
    FLight = nullptr;
    FCubeMap = nullptr;
}

void TVantrelRenderPassEnvironment::InitDefaults()
{
    FMapSize = 128;
    TVantrelRenderPassController::InitDefaults();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FRenderProc = TRenderPassRenderingProc::DefaultRendering;
    FRendererFlags = TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    // One iteration per row of Faces; the iteration number picks the row.
    SetIterations(6);
    FRecalcViewMatrix = FRecalcProjMatrix = true;
    FShader = nullptr;
    // Guarded so that running the defaults again keeps the existing camera and light. A 90 degree
    // lens on a square face lets the six views meet at their edges without gaps or overlap.
    if (!FCamera) {
        FCamera = new TVantrelCamera(this);
        FCamera->SetAngleOfView(90.0f);
        FCamera->Position().SetPoint({0, 0, 0});
        FLight = new TVantrelLight(FCamera);
        FLight->SetParent(FCamera);
        FLight->LightType = fmx::TLightType::Point;
        FLight->Position().SetPoint({0, 0, 0});
        // Stays off outside the pass's own frame; BeginRenderPassRendering turns it on and
        // EndRenderPassRendering turns it off again.
        FLight->Enabled = false;
    }
}

void TVantrelRenderPassEnvironment::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    TVantrelRenderPassController::Notification(AComponent, AOperation);
    if (AOperation != fmx::opRemove) return;
    if (AComponent == FTarget) FTarget = nullptr;
    // The camera owns the light, so losing the camera means both pointers are dropped. The other
    // methods test FCamera and FLight for null because of this.
    if (AComponent == FCamera) {
        FCamera = nullptr;
        FLight = nullptr;
    }
}

// ---------------------------------------------------------------- sizes

void TVantrelRenderPassEnvironment::SetMapSize(int32_t AValue)
{
    FMapSize = NextPowerOfTwo(std::max(AValue, 1));
    SetViewportSize({FMapSize, FMapSize});
    FRecalcProjMatrix = true;
}

void TVantrelRenderPassEnvironment::SetViewportSize(const fmx::TPoint& AValue)
{
    // Cube faces must be square, so the larger side decides: 300 x 200 becomes 512 x 512. FMapSize
    // is not changed here, and CreateRenderer takes its size from FMapSize.
    const int32_t side = NextPowerOfTwo(std::max({AValue.X, AValue.Y, 1}));
    TVantrelRenderPassController::SetViewportSize({side, side});
}

void TVantrelRenderPassEnvironment::SetViewportWidth(int32_t AValue) { SetViewportSize({AValue, AValue}); }
void TVantrelRenderPassEnvironment::SetViewportHeight(int32_t AValue) { SetViewportSize({AValue, AValue}); }

void TVantrelRenderPassEnvironment::CreateRenderer()
{
    FRendererFlags = TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    FViewportSize = {FMapSize, FMapSize};
    // Besides fixing the size, this flag makes GetProjectionMatrix build the square perspective
    // rather than borrow the shared context's projection.
    FOverwriteViewportSize = true;
    TVantrelRenderPassController::CreateRenderer();
    // A static pass may have switched itself off after an earlier drawing, so it is enabled again
    // to fill the map of the new renderer.
    if (!FIsDynamic) InvalidateEnvironment();
}

void TVantrelRenderPassEnvironment::ResizeRenderer(const fmx::TPoint& ASize, float AScale)
{
    TVantrelRenderPassController::ResizeRenderer(ASize, AScale);
    if (!FIsDynamic) InvalidateEnvironment();
}

void TVantrelRenderPassEnvironment::DoCreateCompositeTexture(
    TRenderer*, const fmx::TPoint& ASize, float AScale, std::unique_ptr<TVantrelTextureBitmap>& ATexture)
{
    std::unique_ptr<TVantrelTextureBitmap> map = TVantrelTextureBitmap::Create();
    map->BeginSetup();
    try {
        map->SetSize(ASize.X, ASize.Y);
        map->SetKind(TVantrelTextureKind::CubeMap);
        map->MipMapLevels = 9;
        map->Style = {fmx::TTextureStyle::MipMaps, fmx::TTextureStyle::RenderTarget};
        map->MinFilter = map->MagFilter = fmx::TTextureFilter::Linear;
        map->SetBitmapScale(AScale);
    } catch (...) {
        // EndSetup must match BeginSetup on the failure path too; the exception then goes on to
        // the caller and the unique_ptr frees the map.
        map->EndSetup();
        throw;
    }
    map->EndSetup();
    map->GetTexture()->SetTextureScale(AScale);
    // FCubeMap only observes the bitmap, and the pointer has to be taken before the move hands
    // ownership to ATexture.
    FCubeMap = map.get();
    ATexture = std::move(map);
}

fmx::TTexture* TVantrelRenderPassEnvironment::GetOutputTexture() { return FCubeMap ? FCubeMap->GetTexture() : nullptr; }

// ---------------------------------------------------------------- position and target

fmx::TPoint3D TVantrelRenderPassEnvironment::GetPosition() const
{
    return FCamera ? FCamera->GetAbsolutePosition() : fmx::TPoint3D(0, 0, 0);
}

void TVantrelRenderPassEnvironment::SetPosition(const fmx::TPoint3D& AValue)
{
    if (FCamera) FCamera->Position().SetPoint(AValue);
    InvalidateEnvironment();
}

void TVantrelRenderPassEnvironment::WriteExtraProperties(TVantrelExtraProperties& AProps) const
{
    AProps.emplace_back("PositionPoint", WritePoint3DField(GetPosition()));
}

void TVantrelRenderPassEnvironment::ReadExtraProperty(const std::string& AName, const std::string& AText)
{
    if (AName != "PositionPoint") return;
    // A malformed text keeps the components it did not reach.
    fmx::TPoint3D p = GetPosition();
    ReadPoint3DField(AText, p);
    SetPosition(p);
}

void TVantrelRenderPassEnvironment::SetTarget(fmx::TControl3D* AValue)
{
    if (FTarget) {
        // The entries that named the previous target no longer do.
        Notification(FTarget, fmx::opRemove);
        if (FTarget) FTarget = nullptr;
    }
    FTarget = AValue;
    if (AValue) {
        // Asks to be told when the target is freed, so that Notification can clear FTarget before
        // it dangles.
        AValue->FreeNotification(this);
        IgnoreControl(AValue);
    }
}

void TVantrelRenderPassEnvironment::SetCenterOffsets(
    float AFront, float ABack, float ALeft, float ARight, float ATop, float ABottom)
{
    FCenterOffset = {AFront, ABack, ALeft, ARight, ATop, ABottom};
}

void TVantrelRenderPassEnvironment::SetCenterOffsets(float AValue) { FCenterOffset.fill(AValue); }

// Shifts the eye from the frame's centre along the face's own axis: with the centre at (1,0,0) and
// a right offset (index 3) of 2, the result is (3,0,0). AIndex must be 0 to 5, and the centre is
// the one stored by the latest BeginRenderPassRendering.
fmx::TPoint3D TVantrelRenderPassEnvironment::FacePosition(int AIndex) const
{
    return FStoredTargetPos + Faces[size_t(AIndex)].Axis * FCenterOffset[size_t(AIndex)];
}

void TVantrelRenderPassEnvironment::InvalidateEnvironment()
{
    // An enabled pass needs nothing, as it draws in the next frame anyway.
    if (FRenderer && FViewport && !FEnabled) SetEnabled(true);
}

// ---------------------------------------------------------------- matrices

TMatrix3D TVantrelRenderPassEnvironment::GetViewMatrix(fmx::TContext3D*)
{
    if (!FCamera) return TMatrix3D::Identity();
    const fmx::TPoint3D eye = FCamera->GetAbsolutePosition();
    // The direction comes from the table, not from the camera's rotation; the camera supplies only
    // the eye point.
    const TFace& face = Faces[size_t(std::clamp(FFace, 0, 5))];
    return TMatrix3D::CreateLookAtRH(eye, eye + face.Axis, face.Up);
}

TMatrix3D TVantrelRenderPassEnvironment::GetProjectionMatrix(fmx::TContext3D*)
{
    if (!FRecalcProjMatrix) return FProjMatrix;
    if (FOverwriteViewportSize) {
        const float angle = FCamera ? FCamera->GetAngleOfView() : 90.0f;
        FProjMatrix = TMatrix3D::CreatePerspectiveFovRH(fmx::DegToRad(angle), 1.0f, 0.1f, 1000.0f);
    } else if (fmx::TContext3D* shared = SharedContext()) {
        FProjMatrix = shared->GetCurrentProjectionMatrix();
    } else {
        // With no source for a projection the old matrix is returned and the recalculation flag
        // stays set, so the next call tries again.
        return FProjMatrix;
    }
    FRecalcProjMatrix = false;
    return FProjMatrix;
}

void TVantrelRenderPassEnvironment::SetupMatrices(fmx::TContext3D* AContext)
{
    auto* c = dynamic_cast<TVantrelContext*>(AContext);
    if (!c) return;
    FViewMatrix = GetViewMatrix(c);
    FProjMatrix = GetProjectionMatrix(c);
    c->SetCameraMatrix(FViewMatrix);
    c->SetCameraAngleOfView(FCamera ? FCamera->GetAngleOfView() : 90.0f);
    // After the angle: setting it asks the context to recompute its own projection.
    c->SetProjectionMatrix(FProjMatrix);
    // View comes first, then projection, which takes a world position to the clip space of the
    // current face.
    FTextureMatrix = FViewMatrix * FProjMatrix;
}

// ---------------------------------------------------------------- one frame

void TVantrelRenderPassEnvironment::BeginRenderPassRendering(
    fmx::TContext3D* AContext, fmx::TAlphaColor AFill, float ADepth, uint32_t AStencil)
{
    auto* shared = dynamic_cast<TVantrelContext*>(SharedContext());
    if (!FRenderer || !shared) return;
    FStoredCameraPos = FCamera ? FCamera->Position().GetPoint() : fmx::TPoint3D(0, 0, 0);
    // With a target, the camera position acts as an offset from it: camera (0,1,0) and target
    // (5,0,0) give the centre (5,1,0).
    FStoredTargetPos = FTarget ? FStoredCameraPos + FTarget->GetAbsolutePosition() : FStoredCameraPos;
    TVantrelRenderPassController::BeginRenderPassRendering(AContext, AFill, ADepth, AStencil);
    // After the viewport's lights are in: the embedded light joins them for this frame.
    if (FUseEmbeddedLight && FLight) {
        FLight->Enabled = true;
        // The index is kept so that the end of the frame removes this very light from the context.
        FLightIndex = shared->AddLight(FLight->GetLightDescriptionEx());
    }
}

void TVantrelRenderPassEnvironment::DoBeginSetup(int32_t ACount, TRenderPass* APass)
{
    TVantrelRenderPassController::DoBeginSetup(ACount, APass);
    if (!FCamera) return;
    FFace = std::clamp(ACount, 0, 5);
    FCamera->RotationAngle().SetPoint({0, 0, 0});
    if (FCubeMap) {
        FCubeMap->SetAttachedCubeMapFace(Faces[size_t(FFace)].Face);
        if (TVantrelTexture* t = FCubeMap->GetVantrelTexture()) t->AttachedCubeMapFace = Faces[size_t(FFace)].Face;
    }
    FCamera->Position().SetPoint(FacePosition(FFace));
    // Must come last, since the view matrix reads both FFace and the camera position set above.
    SetupMatrices(SharedContext());
}

void TVantrelRenderPassEnvironment::DoEndSetup(int32_t ACount, TRenderPass* APass)
{
    TVantrelRenderPassController::DoEndSetup(ACount, APass);
    // The pass goes off once its frame has ended: the end of a render pass runs only while the
    // pass is enabled, and a map left without that end step had no mip levels, kept the
    // embedded light in the context and left the context inside the pass.
    if (!FIsDynamic && ACount > 4) FDisableAfterFrame = true;
}

void TVantrelRenderPassEnvironment::EndRenderPassRendering(fmx::TContext3D* AContext)
{
    TVantrelRenderPassController::EndRenderPassRendering(AContext);
    if (FCamera) FCamera->Position().SetPoint(FStoredCameraPos);
    if (auto* shared = dynamic_cast<TVantrelContext*>(SharedContext())) {
        if (FUseEmbeddedLight && FLight) {
            // A negative index means no light was added, so there is nothing to remove.
            if (FLightIndex >= 0) shared->RemoveLight(FLightIndex);
            FLightIndex = -1;
            FLight->Enabled = false;
        }
        // The barrier comes before the mip levels are built, because they read the texels that the
        // face drawing has just written. Building them here does it once per frame, after the
        // faces are drawn.
        shared->SetMemoryBarrierBits(AllMemoryBarriers);
        if (FCubeMap)
            if (TVantrelTexture* t = FCubeMap->GetVantrelTexture()) t->GenerateMipMap();
    }
    if (FDisableAfterFrame) {
        // Cleared before disabling, so that a later InvalidateEnvironment starts a fresh round of
        // six faces.
        FDisableAfterFrame = false;
        SetEnabled(false);
    }
}

void RegisterEnvironmentPassClasses() { fmx::RegisterClass(TVantrelRenderPassEnvironment::ClassInfo()); }
void UnregisterEnvironmentPassClasses() { fmx::UnRegisterClass(TVantrelRenderPassEnvironment::ClassInfo()); }

} // namespace vantrel
