/*
 * Renders scene depth into floating-point maps, either as a plain depth pass or as seen from a
 * light for shadow mapping. The materials write the depth in one of several forms, and the passes
 * set up the target, the states and the matrices around them. For a light, the view is computed
 * first, then the projection is narrowed to the scene's depth range, and their product is kept as
 * the texture matrix. Two flags carry the outcome from the matrix setup to the end of the pass:
 * one for a light that gives no view, one for a fitted projection. DoEndSetup uses them to undo
 * what the setup changed in the shared context.
 */
#include "lib/passes/depth_passes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/core/sysutils.h"
#include "framework/scene3d/context3d.h"
#include "framework/scene3d/objects3d.h"
#include "lib/context/context.h"
#include "lib/context/frustum.h"
#include "lib/context/texturing.h"
#include "lib/passes/pass_glsl.h"
#include "lib/passes/renderer.h"
#include "lib/passes/viewport_link.h"

namespace vantrel {

namespace {

using fmx::TContextShaderVariable;
using fmx::TContextState;
using VK = fmx::TContextShaderVariableKind;

// Passes no depth on; the matching pixel shader reads it from the rasterizer.
constexpr const char* DepthVertex = R"(in vec3 a_Position;
uniform mat4 _ShapeloomProjMatrix;
void main()
{
  gl_Position = _ShapeloomProjMatrix * vec4(a_Position, 1.0);
}
)";

// Hands on the position after the model and view matrices but before projection, so its z changes
// linearly with distance. The on-screen position still comes from the combined matrix.
constexpr const char* DepthVertexMVZ = R"(in vec3 a_Position;
uniform mat4 _ShapeloomProjMatrix;
uniform mat4 _ModelMatrix;
uniform mat4 _ViewMatrix;
out vec4 v_Position;
void main()
{
  v_Position = (_ViewMatrix * _ModelMatrix) * vec4(a_Position, 1.0);
  gl_Position = _ShapeloomProjMatrix * vec4(a_Position, 1.0);
}
)";

// Hands on the full clip position, so the pixel shader gets z and w before the perspective
// division.
constexpr const char* DepthVertexMVPZ = R"(in vec3 a_Position;
uniform mat4 _ShapeloomProjMatrix;
out vec4 v_Position;
void main()
{
  v_Position = _ShapeloomProjMatrix * vec4(a_Position, 1.0);
  gl_Position = v_Position;
}
)";

// Stores the window depth of the fragment, the same value the depth test uses.
constexpr const char* DepthPixel = R"(layout(location = 0) out float o_FragColor;
void main()
{
  o_FragColor = gl_FragCoord.z;
}
)";

// Writes the z it receives unchanged and undivided. Its meaning depends on the vertex shader it is
// paired with: view-space z from DepthVertexMVZ, clip z from DepthVertexMVPZ.
constexpr const char* DepthPixelZ = R"(in vec4 v_Position;
layout(location = 0) out float o_FragColor;
void main()
{
  o_FragColor = v_Position.z;
}
)";

// The second moment carries the depth's slope as well, which keeps light bleeding down at
// steep surfaces.
constexpr const char* VSMPixel = R"(in vec4 v_Position;
layout(location = 0) out vec2 o_FragColor;
void main()
{
  float depth = (v_Position.z / v_Position.w) * 0.5 + 0.5;
  float moment1 = depth;
  float dx = dFdx(depth);
  float dy = dFdy(depth);
  float moment2 = depth * depth + 0.25 * (dx * dx + dy * dy);
  o_FragColor = vec2(moment1, moment2);
}
)";

// The one variable that all three vertex shaders share: a matrix of four registers at index 0.
TContextShaderVariable ProjVariable() { return TContextShaderVariable("ShapeloomProjMatrix", VK::Matrix, 0, 4); }

// With the test and the depth writes both on, the nearest surface wins whatever the drawing order.
const fmx::TContextStates DepthStates{TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace};

// Depth values are stored, never blended with what the map held.
void StoreUnblended(TVantrelContext& AContext)
{
    using B = TBlendFactor;
    // A source factor of one and a destination factor of zero also describe plain replacement, in
    // line with the disabled blending.
    AContext.SetGlobalBlending(
        TBlendSetting::Create(false, TBlendEquationFunc::befAdd, B::bfOne, B::bfZero, B::bfOne, B::bfZero));
}

TVantrelRenderPassController* OwnerPassOf(TVantrelRenderPassMaterialSource* ASource)
{
    // Null is a valid answer; the materials then use the context's own matrix.
    return ASource ? ASource->GetOwnerPass() : nullptr;
}

// Skips a pair with a missing shader, because a material may be destroyed before it was
// initialized or may register just some of the shaders.
void ReleasePairs(std::initializer_list<std::pair<fmx::TContextShader*, fmx::TContextShader*>> APairs)
{
    for (const auto& [vs, ps] : APairs)
        if (vs && ps) TVantrelContext::ReleaseProgram(vs, ps);
}

} // namespace

// ---------------------------------------------------------------- materials

TCustomDepthMaterial::~TCustomDepthMaterial()
{
    // The numbered programs are this instance's; "CustomDepthZ.fps" is shared and stays.
    ReleasePairs(
        {{FVertexShader, FPixelShader}, {FVertexShaderMVZ, FPixelShaderZ}, {FVertexShaderMVPZ, FPixelShaderZ}});
    // The prefixes cover what TCustomDepthMaterial and TVSMStoreDepthMaterial register in their
    // DoInitialize. A new numbered shader has to be added here too, and a new pairing in DoApply
    // to the list above.
    for (const char* prefix : {"CustomDepth", "CustomDepthMVZ", "CustomDepthMVPZ", "VSMStoreDepth"})
        fmx::TShaderManager::UnregisterShader(detail::Numbered(prefix, this, ".fvs"));
    for (const char* prefix : {"CustomDepth", "VSMStoreDepth"})
        fmx::TShaderManager::UnregisterShader(detail::Numbered(prefix, this, ".fps"));
}

// Registers all the variants at once, so a later change of the depth method only selects another
// pair in DoApply.
void TCustomDepthMaterial::DoInitialize()
{
    using detail::Numbered;
    using detail::PassProgramText;
    using detail::RegisterPassShader;
    const auto V = TContextShaderKindEx::VertexShader;
    const auto P = TContextShaderKindEx::PixelShader;
    FVertexShader =
        RegisterPassShader(Numbered("CustomDepth", this, ".fvs"), V, PassProgramText(DepthVertex), {ProjVariable()});
    FVertexShaderMVZ = RegisterPassShader(Numbered("CustomDepthMVZ", this, ".fvs"), V, PassProgramText(DepthVertexMVZ),
        {ProjVariable(), TContextShaderVariable("ModelMatrix", VK::Matrix, 1, 4),
            TContextShaderVariable("ViewMatrix", VK::Matrix, 2, 4)});
    FVertexShaderMVPZ = RegisterPassShader(
        Numbered("CustomDepthMVPZ", this, ".fvs"), V, PassProgramText(DepthVertexMVPZ), {ProjVariable()});
    FPixelShader = RegisterPassShader(Numbered("CustomDepth", this, ".fps"), P, PassProgramText(DepthPixel));
    // The name has no instance number because the text is the same for every material and needs no
    // per-instance data.
    FPixelShaderZ = RegisterPassShader("CustomDepthZ.fps", P, PassProgramText(DepthPixelZ));
}

void TCustomDepthMaterial::DoApply(fmx::TContext3D& AContext)
{
    // Chooses which depth is stored. For the two PosZ methods the pixel shader is the same and the
    // vertex shader decides; other values store the window depth.
    switch (FDepthMethod) {
    case TDepthMethod::dmMVPPosZ: AContext.SetShaders(FVertexShaderMVPZ, FPixelShaderZ); break;
    case TDepthMethod::dmShapeloomPosZ: AContext.SetShaders(FVertexShaderMVZ, FPixelShaderZ); break;
    default: AContext.SetShaders(FVertexShader, FPixelShader); break;
    }
    auto* c = dynamic_cast<TVantrelContext*>(&AContext);
    // The shaders are already set at this point, but states and variables need the library's own
    // context class.
    if (!c) return;
    c->SetContextStates(DepthStates);
    StoreUnblended(*c);
    TVantrelRenderPassController* pass = OwnerPassOf(FSource);
    // The owning pass knows the matrix it draws with, so it is preferred; the context's matrix
    // serves a material used without a pass.
    c->SetShaderVariable("ShapeloomProjMatrix",
        pass ? pass->GetCurrentShapeloomProjectionMatrix() : c->GetCurrentModelViewProjectionMatrix(), true);
    // Only DepthVertexMVZ declares these two matrices, so they are set for that method alone.
    if (FDepthMethod == TDepthMethod::dmShapeloomPosZ) {
        c->SetShaderVariable("ModelMatrix", c->GetCurrentMatrix(), true);
        c->SetShaderVariable("ViewMatrix", c->GetCurrentCameraMatrix(), true);
    }
}

void TVSMStoreDepthMaterial::DoInitialize()
{
    using detail::Numbered;
    using detail::PassProgramText;
    // Uses the vertex shader with the clip position, since the pixel shader divides z by w itself.
    FVertexShader = detail::RegisterPassShader(Numbered("VSMStoreDepth", this, ".fvs"),
        TContextShaderKindEx::VertexShader, PassProgramText(DepthVertexMVPZ), {ProjVariable()});
    // The shader maps z/w to depth and adds a slope term to its square. A z/w of 0 gives depth
    // 0.5; with a change of 0.02 per pixel in x and none in y, the second moment is 0.25 + 0.25 *
    // 0.0004 = 0.2501.
    FPixelShader = detail::RegisterPassShader(
        Numbered("VSMStoreDepth", this, ".fps"), TContextShaderKindEx::PixelShader, PassProgramText(VSMPixel));
}

void TVSMStoreDepthMaterial::DoApply(fmx::TContext3D& AContext)
{
    AContext.SetShaders(FVertexShader, FPixelShader);
    auto* c = dynamic_cast<TVantrelContext*>(&AContext);
    // Unlike the custom depth material, this one raises an exception for a foreign context.
    if (!c) throw fmx::EInvalidCast("Invalid class typecast");
    c->SetContextStates(DepthStates);
    StoreUnblended(*c);
    TVantrelRenderPassController* pass = OwnerPassOf(FSource);
    c->SetShaderVariable("ShapeloomProjMatrix",
        pass ? pass->GetCurrentShapeloomProjectionMatrix() : c->GetCurrentModelViewProjectionMatrix(), true);
}

// ---------------------------------------------------------------- sources

std::unique_ptr<fmx::TMaterial> TCustomDepthMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return std::make_unique<TCustomDepthMaterial>(this);
}

std::unique_ptr<fmx::TMaterial> TSMStoreDepthMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return std::make_unique<TSMStoreDepthMaterial>(this);
}

std::unique_ptr<fmx::TMaterial> TVSMStoreDepthMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return std::make_unique<TVSMStoreDepthMaterial>(this);
}

TDepthMethod TCustomDepthMaterialSource::GetDepthMethod()
{
    auto* m = dynamic_cast<TCustomDepthMaterial*>(GetMaterial());
    // A material of another class, or none, reads as the default method.
    return m ? m->GetDepthMethod() : TDepthMethod::dmDefault;
}

void TCustomDepthMaterialSource::SetDepthMethod(TDepthMethod AValue)
{
    // The method is stored in the material and not in the source, so without a matching material
    // the call has no effect.
    if (auto* m = dynamic_cast<TCustomDepthMaterial*>(GetMaterial())) m->SetDepthMethod(AValue);
}

// ---------------------------------------------------------------- custom depth pass

TVantrelRenderPassCustomDepth::TVantrelRenderPassCustomDepth(fmx::TComponent* AOwner)
    : TVantrelRenderPassController(AOwner)
{ }

TVantrelRenderPassCustomDepth::~TVantrelRenderPassCustomDepth()
{
    // FShader is only an alias of the owned source and must not outlive it.
    FShader = nullptr;
    FOwnedShader.reset();
}

void TVantrelRenderPassCustomDepth::InitDefaults()
{
    TVantrelRenderPassController::InitDefaults();
    // The composite renderers come later; a depth pass needs no more than one image anyway.
    FRendererType = TRendererType::LegacyRenderer;
    // Runs before the main passes and draws the render list into a frame buffer of its own.
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FRenderProc = TRenderPassRenderingProc::ListRendering;
    // The map needs just geometry, so the composite targets and effects are left out.
    FRendererFlags = TRendererFlags{TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
        TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    FDefaultColor = 0xFF000000;
    FDefaultDepth = 1.0f;
    // No matrices exist yet, so both are marked for calculation.
    FRecalcViewMatrix = FRecalcProjMatrix = true;
    // The call is virtual: the shadow passes get their own source here, although this code runs as
    // part of their base defaults.
    FShader = CreateShaderSource();
}

fmx::TMaterialSource* TVantrelRenderPassCustomDepth::CreateShaderSource()
{
    // Replaces a source made earlier, which is destroyed at once. The caller has to store the
    // result in FShader, or FShader would still point at the old one.
    FOwnedShader = std::make_unique<TCustomDepthMaterialSource>(this);
    return FOwnedShader.get();
}

TDepthMethod TVantrelRenderPassCustomDepth::GetDepthMethod() const
{
    // The shader may be replaced by a source of another class, hence the cast and the default
    // answer.
    auto* s = dynamic_cast<TCustomDepthMaterialSource*>(FShader);
    return s ? s->GetDepthMethod() : TDepthMethod::dmDefault;
}

void TVantrelRenderPassCustomDepth::SetDepthMethod(TDepthMethod AValue)
{
    if (auto* s = dynamic_cast<TCustomDepthMaterialSource*>(FShader)) s->SetDepthMethod(AValue);
}

void TVantrelRenderPassCustomDepth::SetMapSize(const fmx::TPoint& AValue)
{
    SetViewportSize(AValue);
    // The projection depends on the proportions of the viewport, so the cached one no longer fits.
    FRecalcProjMatrix = true;
}

// A library exception during creation disables the pass instead of reaching the caller; other
// exception types still pass through.
void TVantrelRenderPassCustomDepth::CreateRenderer()
{
    try {
        TVantrelRenderPassController::CreateRenderer();
    } catch (const fmx::Exception& e) {
        DisableAfterSetupFailure(e);
    }
    // The renderer can be missing after a failure. Only the first colour target is needed, because
    // the depth shaders have one output.
    if (FRenderer) FRenderer->SetRenderTargets(TRenderTargets{TRenderTarget::Color_0});
}

// Resizing can fail in the same way as creation and is handled alike.
void TVantrelRenderPassCustomDepth::ResizeRenderer(const fmx::TPoint& ASize, float AScale)
{
    try {
        TVantrelRenderPassController::ResizeRenderer(ASize, AScale);
    } catch (const fmx::Exception& e) {
        DisableAfterSetupFailure(e);
    }
}

// Builds a half-float map with one channel for plain depth or two channels for depth and its
// second moment. ATexture is assigned at the very end, so a failure leaves the caller's previous
// map in place.
void TVantrelRenderPassCustomDepth::MakeMapTexture(
    const fmx::TPoint& ASize, float AScale, bool ATwoMoments, std::unique_ptr<TVantrelTextureBitmap>& ATexture)
{
    std::unique_ptr<TVantrelTextureBitmap> map = TVantrelTextureBitmap::Create();
    // Must be matched by EndSetup on each path, which is why the catch block below closes the
    // setup before it rethrows.
    map->BeginSetup();
    try {
        map->Style = {fmx::TTextureStyle::RenderTarget};
        map->SetSize(ASize.X, ASize.Y);
        map->SetBitmapScale(AScale);
        map->SetDataType(TVantrelTextureDataType::dtHalfFloat);
        map->SetComponents(ATwoMoments ? TPixelFormatEx::RG16F : TPixelFormatEx::R16F);
        map->SetFormat(ATwoMoments ? TPixelFormatEx::RG : TPixelFormatEx::R);
        map->MinFilter = map->MagFilter = fmx::TTextureFilter::Linear;
        // Together with the white border this makes a lookup outside the map return 1, the
        // farthest depth, so areas the light's view does not cover are not in shadow.
        map->WrapS = map->WrapT = TVantrelTextureWrap::ClampToBorder;
        map->BorderColor = TAlphaColorF(1, 1, 1, 1);
    } catch (...) {
        map->EndSetup();
        throw;
    }
    map->EndSetup();
    fmx::TTexture* texture = map->GetTexture();
    // Style and filters are set on the texture as well as on the bitmap.
    texture->SetStyle({fmx::TTextureStyle::RenderTarget});
    texture->SetMinFilter(map->MinFilter);
    texture->SetMagFilter(map->MagFilter);
    // Sampling happens through the texture: it carries the wrap and the border colour.
    if (TVantrelTexture* t = map->GetVantrelTexture()) {
        t->WrapS = map->WrapS;
        t->WrapT = map->WrapT;
        t->BorderColor = map->BorderColor;
    }
    texture->SetTextureScale(AScale);
    // Ownership moves to the caller, and a map held there before is destroyed.
    ATexture = std::move(map);
}

void TVantrelRenderPassCustomDepth::DoCreateCompositeTexture(
    TRenderer*, const fmx::TPoint& ASize, float AScale, std::unique_ptr<TVantrelTextureBitmap>& ATexture)
{
    // One channel; the variance pass overrides this method to ask for two.
    MakeMapTexture(ASize, AScale, false, ATexture);
}

// The order matters: states and clearing come first, then the matrices, and the check for a
// missing light view last, because the matrix setup is what finds that out.
void TVantrelRenderPassCustomDepth::DoBeginSetup(int32_t ACount, TRenderPass* APass)
{
    TVantrelRenderPassController::DoBeginSetup(ACount, APass);
    auto* c = dynamic_cast<TVantrelContext*>(SharedContext());
    if (!FRenderer || !c) return;
    c->SetContextStates(DepthStates);
    // Depth values are stored, never blended with what the map held (the context's default
    // blending adds).
    c->DisableBlendingBuffers();
    // Clears the colour as well as the depth buffer, since the colour target is the map that later
    // passes sample.
    c->ClearEx({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, FDefaultColor, FDefaultDepth, 0);
    if (TFrameBufferObject* fbo = c->GetDefaultFrameBuf()) fbo->Prepare(TRenderTargets{TRenderTarget::Color_0});
    SetupMatrices(c);
    KeepMapEmptyWithoutLightView(*c);
}

void TVantrelRenderPassCustomDepth::KeepMapEmptyWithoutLightView(TVantrelContext& AContext)
{
    // The flag is set by ShadowViewMatrix, so this must run after SetupMatrices.
    if (!FNoLightView) return;
    // The farthest depth everywhere, and nothing drawn over it: no fragment is in shadow.
    AContext.ClearEx({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, 0xFFFFFFFF, FDefaultDepth, 0);
    // Clearing comes before this switch, which would otherwise block it as well. DoEndSetup turns
    // colour writing on again.
    AContext.SetContextState(TContextState::csColorWriteOff);
}

void TVantrelRenderPassCustomDepth::DoEndSetup(int32_t ACount, TRenderPass* APass)
{
    if (auto* c = dynamic_cast<TVantrelContext*>(SharedContext())) {
        // The context is shared, so colour writing left off would blank whatever is drawn next.
        if (FNoLightView) c->SetContextState(TContextState::csColorWriteOn);
        // The context builds its own projection again from its planes.
        if (FFittedProjection) c->InvalidateMatrices();
    }
    // Each frame decides anew whether the projection is fitted.
    FFittedProjection = false;
    TVantrelRenderPassController::DoEndSetup(ACount, APass);
}

// Sends the pass's view and projection to the context and keeps their product for looking up the
// map later.
void TVantrelRenderPassCustomDepth::SetupMatrices(fmx::TContext3D* AContext)
{
    if (!AContext) return;
    const TMatrix3D view = GetViewMatrix(AContext);
    const TMatrix3D projection = GetProjectionMatrix(AContext);
    // Vectors are multiplied from the left in this math, so the view applies first and the
    // projection second.
    FTextureMatrix = view * projection;
    AContext->SetCameraMatrix(view);
    TMatrix3D camera;
    float angle = 45.0f;
    // Only the camera's angle is used; the view set above stays in force.
    if (FViewport && FViewport->GetCurrentCamera(camera, angle)) AContext->SetCameraAngleOfView(angle);
    // After the angle, which asks the context to recompute its own projection from its planes.
    if (FFittedProjection)
        if (auto* c = dynamic_cast<TVantrelContext*>(AContext)) c->SetProjectionMatrix(projection);
}

// ---------------------------------------------------------------- light view

namespace {

// Up points along negative Y.
const fmx::TPoint3D LightUp{0, -1, 0};

// Directional and spot lights look along the ray, while other types look at the origin. For a ray
// of (0, 1, 0) the cross product with LightUp is zero, so (0, 0, 1) becomes the up vector.
fmx::TMatrix3D LookFrom(fmx::TLightType AType, const fmx::TPoint3D& AEye, const fmx::TPoint3D& ARay)
{
    // A ray along the up vector has no sideways axis: look with the depth axis as up instead.
    const fmx::TPoint3D up = ARay.CrossProduct(LightUp).LengthSquared() < 1e-12f ? fmx::TPoint3D(0, 0, 1) : LightUp;
    if (AType == fmx::TLightType::Directional || AType == fmx::TLightType::Spot)
        return fmx::TMatrix3D::CreateLookAtDirRH(AEye, ARay, up);
    return fmx::TMatrix3D::CreateLookAtRH(AEye, fmx::TPoint3D(0, 0, 0), up);
}

} // namespace

// Writes the light's view matrix and returns false if the light has no usable direction, in which
// case AView is untouched. A light outside the given frustum is moved along its ray to the plane
// the frustum test reports, when that plane lies ahead.
bool ComputeLightView(fmx::TLight& ALight, const TVantrelFrustum* AFrustum, fmx::TMatrix3D& AView)
{
    const fmx::TLightDescription light = ALight.GetLightDescription();
    const fmx::TPoint3D position = light.Position;
    fmx::TPoint3D ray;
    if (light.LightType == fmx::TLightType::Directional || light.LightType == fmx::TLightType::Spot)
        ray = -light.Direction;
    else
        ray = -position.Normalize();
    // A zero ray (no direction, or a point light at the origin it looks at) gives no view.
    if (ray.LengthSquared() < 1e-12f || !std::isfinite(ray.LengthSquared())) return false;
    // Unit length makes the t computed below a distance in world units.
    ray = ray.Normalize();
    // Set before the frustum is looked at, so the early returns that follow already carry a valid
    // view from the light's own position.
    AView = LookFrom(light.LightType, position, ray);
    if (!AFrustum) return true;
    fmx::TVector3D plane;
    if (AFrustum->IsPointInFrustum(position, plane)) return true;
    const fmx::TPoint3D normal(plane.X, plane.Y, plane.Z);
    // A point x lies on the plane where normal · x + W = 0. For a unit normal, normal * -W
    // satisfies that.
    const fmx::TPoint3D onPlane = normal * -plane.W;
    const float denominator = ray.DotProduct(normal);
    // The ray runs parallel to the plane and never meets it, so the division below would have no
    // meaningful result.
    if (std::fabs(denominator) < 1e-12f) return true;
    // Distance along the ray to the plane. With normal (0, 0, 1), W = -5, a light at z = 1 and ray
    // (0, 0, 1), the plane is at z = 5 and t = 4 / 1 = 4, so the eye moves to z = 5.
    const float t = (onPlane - position).DotProduct(normal) / denominator;
    // A negative t means that the plane lies behind the light, and the eye stays where it is.
    if (t < 0 || !std::isfinite(t)) return true;
    AView = LookFrom(light.LightType, position + ray * t, ray);
    return true;
}

// ANear and AFar come in as the widest allowed range and go out narrowed to the scene. On false
// they keep their values, so the caller can carry on with its own planes.
bool FitLightDepthRange(const fmx::TMatrix3D& AView, const fmx::TBoundingBox& AScene, float& ANear, float& AFar)
{
    // A box without extent is the context's unset boundary, not a scene.
    if (AScene.IsEmpty() || (AScene.Width() <= 0 && AScene.Height() <= 0 && AScene.Depth() <= 0)) return false;
    float lo = std::numeric_limits<float>::max(), hi = -std::numeric_limits<float>::max();
    // The bits of i pick minimum or maximum for each axis. For i = 5, binary 101, the corner is
    // Max.X, Min.Y, Max.Z.
    for (int i = 0; i < 8; ++i) {
        const fmx::TPoint3D p((i & 1) ? AScene.Max.X : AScene.Min.X, (i & 2) ? AScene.Max.Y : AScene.Min.Y,
            (i & 4) ? AScene.Max.Z : AScene.Min.Z);
        // The view looks down its -Z axis.
        const float depth = -(p.X * AView.m13 + p.Y * AView.m23 + p.Z * AView.m33 + AView.m43);
        // One unusable corner makes the whole range unreliable, so the fit is given up.
        if (!std::isfinite(depth)) return false;
        lo = std::min(lo, depth);
        hi = std::max(hi, depth);
    }
    // A little room, so that surfaces on the box's faces are not clipped.
    const float margin = 0.01f * (hi - lo) + 1e-4f * std::fabs(hi);
    // For depths 10 to 30 the margin is 0.2 + 0.003 = 0.203, so the range becomes 9.797 to 30.203.
    // The second term keeps the range open when all corners share one nonzero depth.
    lo -= margin;
    hi += margin;
    // The scene lies wholly in front of the near plane or beyond the far plane, so there is
    // nothing to fit to.
    if (hi <= ANear || lo >= AFar) return false;
    // The fit can only tighten the range. If the light stands inside the box, lo is negative and
    // the incoming near plane stays.
    const float nearPlane = std::max(ANear, lo), farPlane = std::min(AFar, hi);
    // Written as a negation so that a NaN also counts as a failure.
    if (!(farPlane > nearPlane)) return false;
    ANear = nearPlane;
    AFar = farPlane;
    return true;
}

TMatrix3D TVantrelRenderPassCustomDepth::ShadowProjectionMatrix(fmx::TContext3D* AContext)
{
    // The light and the scene move between frames: never the cached one.
    FRecalcProjMatrix = true;
    // Called on the base class by name for the unfitted matrix, which is also the answer whenever
    // one of the conditions below fails.
    TMatrix3D projection = TVantrelRenderPassController::GetProjectionMatrix(AContext);
    FFittedProjection = false;
    if (!ShadowLight() || !FOverwriteViewportSize || !FViewport) return projection;
    // Besides giving the matrix, this call refreshes FNoLightView, which is tested next.
    const TMatrix3D view = GetViewMatrix(AContext);
    auto* shared = dynamic_cast<TVantrelContext*>(SharedContext());
    if (FNoLightView || !shared) return projection;
    float nearPlane = shared->GetNearPlane(), farPlane = shared->GetFarPlane();
    // The viewport's own box: its contexts get it only once their render list runs.
    if (!FitLightDepthRange(view, FViewport->GetSceneBounds(), nearPlane, farPlane)) return projection;
    // The same perspective with the fitted planes: only its depth terms change.
    const float q = farPlane / (nearPlane - farPlane);
    // For planes 1 and 3, q is -1.5 and m43 is -1.5. A point at z = -1 gets depth 1.5 - 1.5 = 0,
    // and one at z = -3 gets (4.5 - 1.5) / 3 = 1.
    projection.m33 = q;
    projection.m43 = nearPlane * q;
    // The cached matrix must match the returned one, or later readers would see the unfitted
    // planes.
    FProjMatrix = projection;
    // Tells SetupMatrices to put this projection into the context and DoEndSetup to discard it
    // afterwards.
    FFittedProjection = true;
    return projection;
}

// The light is kept in the shader source. A source that is not made for lights gives null, which
// turns the light handling off.
fmx::TLight* TVantrelRenderPassCustomDepth::ShadowLight() const
{
    auto* s = dynamic_cast<TLightDepthMaterialSource*>(FShader);
    return s ? s->GetLight() : nullptr;
}

void TVantrelRenderPassCustomDepth::SetShadowLight(fmx::TLight* AValue)
{
    auto* s = dynamic_cast<TLightDepthMaterialSource*>(FShader);
    if (!s) return;
    // The old light's entry goes first, so that assigning the same light again still ends with a
    // valid notification.
    if (s->GetLight()) s->GetLight()->RemoveFreeNotification(this);
    s->SetLight(AValue);
    if (AValue) AValue->FreeNotification(this);
    // The cached view belongs to the previous light.
    FRecalcViewMatrix = true;
}

// Gives the light's view, or the ordinary view if no light is set. If a light is set but yields no
// view, the ordinary one is returned with FNoLightView raised, so the matrices stay usable while
// the map is kept empty.
TMatrix3D TVantrelRenderPassCustomDepth::ShadowViewMatrix(fmx::TContext3D* AContext)
{
    FNoLightView = false;
    fmx::TLight* light = ShadowLight();
    if (!light) return TVantrelRenderPassController::GetViewMatrix(AContext);
    const TVantrelFrustum* frustum = nullptr;
    // The frustum comes from the viewport's context, not from the shared one in which the map is
    // drawn.
    if (FViewport)
        if (auto* c = dynamic_cast<TVantrelContext*>(FViewport->GetContext())) frustum = &c->GetFrustum();
    TMatrix3D view;
    if (ComputeLightView(*light, frustum, view)) return view;
    FNoLightView = true;
    return TVantrelRenderPassController::GetViewMatrix(AContext);
}

// Gives the map a fixed size of its own, independent of the viewport. ShadowProjectionMatrix fits
// the planes only while this override is on.
void TVantrelRenderPassCustomDepth::ShadowDefaults()
{
    FViewportSize = fmx::TPoint(1024, 1024);
    FOverwriteViewportSize = true;
}

void TVantrelRenderPassCustomDepth::ForgetRemovedLight(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    // The light is compared as a component because that is the type the notification delivers.
    // Once cleared, the pass falls back to the ordinary view.
    if (AOperation == fmx::opRemove && AComponent && AComponent == static_cast<fmx::TComponent*>(ShadowLight()))
        if (auto* s = dynamic_cast<TLightDepthMaterialSource*>(FShader)) s->SetLight(nullptr);
}

// ---------------------------------------------------------------- shadow map

void TVantrelRenderPassSMStoreDepth::InitDefaults()
{
    TVantrelRenderPassCustomDepth::InitDefaults();
    // Has to follow the base defaults so that the fixed map size is not overwritten.
    ShadowDefaults();
}

fmx::TMaterialSource* TVantrelRenderPassSMStoreDepth::CreateShaderSource()
{
    FOwnedShader = std::make_unique<TSMStoreDepthMaterialSource>(this);
    return FOwnedShader.get();
}

fmx::TLight* TVantrelRenderPassSMStoreDepth::GetLight() const { return ShadowLight(); }
void TVantrelRenderPassSMStoreDepth::SetLight(fmx::TLight* AValue) { SetShadowLight(AValue); }
TMatrix3D TVantrelRenderPassSMStoreDepth::GetViewMatrix(fmx::TContext3D* AContext)
{
    // Bypasses the cached view and computes the light's view on each call, so a moved light takes
    // effect at once.
    return ShadowViewMatrix(AContext);
}

void TVantrelRenderPassSMStoreDepth::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    TVantrelRenderPassCustomDepth::Notification(AComponent, AOperation);
    // Runs after the base class has handled the removal.
    ForgetRemovedLight(AComponent, AOperation);
}

// ---------------------------------------------------------------- variance shadow map

void TVantrelRenderPassVSMStoreDepth::InitDefaults()
{
    TVantrelRenderPassCustomDepth::InitDefaults();
    // Applied last, so the map size set here stands.
    ShadowDefaults();
}

fmx::TMaterialSource* TVantrelRenderPassVSMStoreDepth::CreateShaderSource()
{
    FOwnedShader = std::make_unique<TVSMStoreDepthMaterialSource>(this);
    return FOwnedShader.get();
}

fmx::TLight* TVantrelRenderPassVSMStoreDepth::GetLight() const { return ShadowLight(); }
void TVantrelRenderPassVSMStoreDepth::SetLight(fmx::TLight* AValue) { SetShadowLight(AValue); }
TMatrix3D TVantrelRenderPassVSMStoreDepth::GetViewMatrix(fmx::TContext3D* AContext)
{
    // Same light view as for the plain shadow map; only the stored values differ.
    return ShadowViewMatrix(AContext);
}

void TVantrelRenderPassVSMStoreDepth::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    TVantrelRenderPassCustomDepth::Notification(AComponent, AOperation);
    ForgetRemovedLight(AComponent, AOperation);
}

void TVantrelRenderPassVSMStoreDepth::DoCreateCompositeTexture(
    TRenderer*, const fmx::TPoint& ASize, float AScale, std::unique_ptr<TVantrelTextureBitmap>& ATexture)
{
    // Two channels, for the depth and its second moment.
    MakeMapTexture(ASize, AScale, true, ATexture);
}

// Sets states and matrices a second time, on top of what the base setup did.
void TVantrelRenderPassVSMStoreDepth::DoBeginSetup(int32_t ACount, TRenderPass* APass)
{
    TVantrelRenderPassCustomDepth::DoBeginSetup(ACount, APass);
    auto* c = dynamic_cast<TVantrelContext*>(SharedContext());
    if (!FRenderer || !c) return;
    FRecalcViewMatrix = true;
    // Turns colour writing on, which undoes the switch-off the base setup made for a light without
    // a view.
    c->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csColorWriteOn,
        TContextState::csFrontFace});
    SetupMatrices(c);
    // Needed again for that reason: without it, geometry would be drawn into a map that should
    // stay empty.
    KeepMapEmptyWithoutLightView(*c);
}

void TVantrelRenderPassVSMStoreDepth::DoEndSetup(int32_t ACount, TRenderPass* APass)
{
    // Depth test and depth writing are switched off before the base class restores colour writing
    // and the matrices.
    if (FRenderer && SharedContext())
        if (auto* c = dynamic_cast<TVantrelContext*>(SharedContext()))
            c->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csFrontFace});
    TVantrelRenderPassCustomDepth::DoEndSetup(ACount, APass);
}

// Registers the custom depth pass alone; the unregistering function must name the same class.
void RegisterDepthPassClasses() { fmx::RegisterClass(TVantrelRenderPassCustomDepth::ClassInfo()); }
void UnregisterDepthPassClasses() { fmx::UnRegisterClass(TVantrelRenderPassCustomDepth::ClassInfo()); }

} // namespace vantrel
