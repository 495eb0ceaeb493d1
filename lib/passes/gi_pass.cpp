/*
 * Fills a uniform block and binds textures so that a pixel shader can trace cones through a voxel
 * volume for each pixel of the screen. The pass owns the material source, the material holds the
 * block, and the pass's property setters write straight through to the material. DoApply refreshes
 * the per-draw fields (lights, canvas size, matrices, voxel data) and pushes the block as its last
 * step. The volume belongs to a separate voxelize pass, which is watched through free
 * notifications because it can go away first. Without a volume the shader leaves out both kinds of
 * cone and only light scattering remains.
 */
#include "lib/passes/gi_pass.h"

#include <string>

#include "framework/core/sysutils.h"
#include "framework/scene3d/context3d.h"
#include "lib/context/context.h"
#include "lib/passes/pass_glsl.h"
#include "lib/passes/renderer.h"
#include "lib/passes/viewport_link.h"
#include "lib/passes/voxelize_pass.h"

namespace vantrel {

namespace {

using fmx::TContextShaderVariable;
using VK = fmx::TContextShaderVariableKind;

// The block must match TGlobalIllumShaderData byte for byte. Two matrices take 128 bytes and
// _CanvasSize 16, so _VoxelCenter starts at 144; _GlobalIllum at 156 fills the fourth slot of that
// vec3. Four more scalars end at 176, a multiple of 16 as std140 wants for the array, and 8 lights
// of 144 bytes give 1328, the size the header asserts. A field added on one side only would shift
// all that follow it. MAX_LIGHTS has to equal the length of the struct's Lights array.
constexpr const char* GlobalIllumBlock = R"(#define MAX_LIGHTS 8
#define DIST_FACTOR 1.1f
#define CONSTANT 1.0f
#define LINEAR 0.0f
#define QUADRATIC 1.0f
layout(std140, binding = 0) uniform GlobalIllumShaderData
{
  mat4 _ViewMatrix;
  mat4 _ProjMatrix;
  vec4 _CanvasSize;
  vec3 _VoxelCenter;
  int _GlobalIllum;
  int _VoxelSize;
  float _ShadowStrength;
  float _Reflection;
  int _NumberOfLights;
  Light _Lights[MAX_LIGHTS];
};
uniform sampler2D _PositionTexture;
uniform sampler2D _NormalsTexture;
uniform sampler3D _VoxelGeometry;
in vec4 TEX0;
layout(location = 0) out vec4 o_FragColor;
vec4 tex2D(sampler2D s, vec2 uv) { return texture(s, uv); }
vec4 tex3D(sampler3D s, vec3 uv) { return texture(s, uv); }
)";

// The levels' half edges are those of the voxelize pass; a level is an eighth of the depth.
constexpr const char* GlobalIllumCones = R"(const int VOXEL_LEVEL_HARDCAP = 7;
const vec3 VOXEL_SIZE = vec3(1.0, 1.0, 1.0 / 8.0);
const float SCALINGS[8] = float[8](2.0, 4.0, 8.0, 16.0, 32.0, 48.0, 64.0, 128.0);
bool isInsideOfVoxel(vec3 p)
{
  return abs(p.x) < 1.0 && abs(p.y) < 1.0 && abs(p.z) < 1.0;
}
vec3 scaleAndBias(vec3 p, int level)
{
  return (p / SCALINGS[level] + 1.0) / 2.0;
}
int getLevelOfDetail(vec3 p)
{
  float d = length(p);
  if (d > 64.0) return 7;
  if (d > 48.0) return 6;
  if (d > 32.0) return 5;
  if (d > 16.0) return 4;
  if (d > 8.0) return 3;
  if (d > 4.0) return 2;
  if (d > 2.0) return 1;
  return 0;
}
float getVoxel(int level, vec3 q)
{
  return tex3D(_VoxelGeometry, vec3(q.x, q.y, q.z / 8.0 + float(level) / 8.0)).a;
}
// A pass without voxels has a size of 0: one step then ends every cone.
float voxelSize()
{
  return max(float(_VoxelSize), 1.0);
}
float traceShadowCone(vec3 AOrigin, vec3 ADirection, float AMaxDistance)
{
  const float aperture = 0.75;
  const float start = 0.1;
  const float factor = 8.0;
  float maxDistance = min(AMaxDistance, SCALINGS[VOXEL_LEVEL_HARDCAP]);
  vec3 origin = AOrigin - _VoxelCenter;
  float c = tan(aperture / 2.0);
  float f[8];
  for (int i = 0; i < 8; ++i)
    f[i] = max(0.015, SCALINGS[i] / voxelSize());
  float occlusion = 0.0;
  float distance = start;
  while (distance < maxDistance && occlusion < 0.95) {
    vec3 p = origin + ADirection * distance;
    int level = getLevelOfDetail(p);
    vec3 q = scaleAndBias(p, level);
    if (!isInsideOfVoxel(q * 2.0 - 1.0))
      break;
    float v = getVoxel(level, q) * smoothstep(0.0, maxDistance, sqrt(distance) * factor);
    occlusion += (1.0 - occlusion) * v;
    distance += max(f[level], f[level] * distance * c);
  }
  return occlusion * _ShadowStrength;
}
vec4 getVoxelDiffuse(int level, vec3 q)
{
  return tex3D(_VoxelGeometry, vec3(q.x, q.y, q.z / 8.0 + float(level) / 8.0));
}
vec3 traceReflectionCone(vec3 AOrigin, vec3 ADirection)
{
  const float aperture = 0.65;
  const float start = 0.1;
  const float maxDistance = 128.0;
  const float factor = 4.0;
  vec3 origin = AOrigin - _VoxelCenter;
  float c = tan(aperture / 2.0);
  float f[8];
  for (int i = 0; i < 8; ++i)
    f[i] = max(0.025, SCALINGS[i] / voxelSize());
  vec3 color = vec3(0.0);
  float alpha = 0.0;
  float distance = start;
  while (distance < maxDistance && alpha < 1.0) {
    vec3 p = origin + ADirection * distance;
    int level = getLevelOfDetail(p);
    vec3 q = scaleAndBias(p, level);
    if (!isInsideOfVoxel(q * 2.0 - 1.0))
      break;
    float weight = smoothstep(0.0, maxDistance, sqrt(distance) * factor);
    vec4 v = getVoxelDiffuse(level, q);
    color += v.rgb * weight;
    alpha += v.a * weight;
    distance += max(f[level], f[level] * 0.5 * distance * c);
  }
  return clamp(color, 0.0, 1.0);
}
vec3 desaturate(vec3 AColor, float AAmount)
{
  vec3 gray = vec3(dot(AColor, vec3(0.299, 0.587, 0.114)));
  return mix(AColor, gray, AAmount);
}
vec2 computeScreenPos(vec3 APosition)
{
  vec4 clip = _ProjMatrix * _ViewMatrix * vec4(APosition, 1.0);
  clip /= clip.w;
  return clamp(clip.xy * 0.5 + 0.5, 0.0, 1.0);
}
vec2 computeLightScreenDir(Light ALight, vec4 ADirection)
{
  if (ALight._LightType == 1)
    return TEX0.xy - computeScreenPos(ALight._Position.xyz);
  return (_ProjMatrix * _ViewMatrix * vec4(-ADirection.xyz, 0.0)).xy;
}
vec3 lightScattering(Light ALight, vec4 ADirection, float ADistance, float AAttenuation)
{
  float intensity = ALight._Scattering.x;
  if (intensity < 0.0001)
    return vec3(0.0);
  float exposure = ALight._Scattering.y;
  float decay = ALight._Scattering.z;
  float density = ALight._Scattering.w;
  const float weight = 5.56;
  const int samples = 100;
  vec2 step = computeLightScreenDir(ALight, ADirection) * density / float(samples);
  vec2 uv = TEX0.xy;
  float running = 1.0;
  vec3 sum = vec3(0.0);
  for (int i = 0; i < samples; ++i) {
    uv -= step;
    sum += abs(tex2D(_NormalsTexture, uv).rgb) * running * weight;
    running *= decay;
  }
  sum = 1.0 - desaturate(sum, 1.0) * exposure;
  return sum * ALight._Diffuse.rgb * ALight._Intensity * AAttenuation * intensity;
}
void main()
{
  vec4 l_Color = vec4(0.0);
  vec3 l_Position = tex2D(_PositionTexture, TEX0.xy).xyz;
  // Without voxels there is nothing to trace: an unbound volume would read as fully occluded.
  bool l_Voxels = _GlobalIllum > 0;
  if (l_Voxels && _Reflection > 0.0001)
    l_Color.rgb += traceReflectionCone(l_Position, tex2D(_NormalsTexture, TEX0.xy).xyz) * _Reflection;
  float l_Shadow = 0.0;
  vec3 l_Scattering = vec3(0.0);
  int l_Count = min(_NumberOfLights, MAX_LIGHTS);
  for (int i = 0; i < l_Count; ++i) {
    vec4 l_Direction;
    vec3 l_HalfVector;
    float l_Distance = GetLightDir(_Lights[i], l_Position, l_Direction, l_HalfVector);
    float l_Attenuation = getAttenuation(_Lights[i], l_Distance, l_HalfVector);
    if (l_Voxels)
      l_Shadow += traceShadowCone(l_Position, l_Direction.xyz, l_Distance);
    l_Scattering += lightScattering(_Lights[i], l_Direction, l_Distance, l_Attenuation);
  }
  l_Color.rgb += l_Scattering;
  l_Color.a = clamp(l_Shadow * 0.4, 0.0, 1.0);
  o_FragColor = l_Color;
  return;
}
)";

// Being noreturn, it lets code after a failed-cast check use the pointer without a further null
// test.
[[noreturn]] void InvalidCast() { throw fmx::EInvalidCast("Invalid class typecast"); }

} // namespace

// ---------------------------------------------------------------- material

TGlobalIllumMaterial::TGlobalIllumMaterial(TVantrelRenderPassMaterialSource* ASource)
    : TVantrelRenderPassMaterial(ASource)
{
    // Reflection stays at 0, and the shader skips the reflection cone at 0.0001 or less, so a new
    // material has shadows but no reflections.
    FShaderData.ShadowStrength = 0.4f;
}

TGlobalIllumMaterial::~TGlobalIllumMaterial()
{
    // Both textures are borrowed, so the pointers are only dropped here, not freed.
    FPositionTexture = FNormalsTexture = nullptr;
    // The program points at this object's block: it must not outlive it.
    if (FVertexShader && FPixelShader) TVantrelContext::ReleaseProgram(FVertexShader, FPixelShader);
    // The names are built from this object's address, as in DoInitialize, and must stay the same
    // in both places.
    fmx::TShaderManager::UnregisterShader(detail::Numbered("global.illum", this, ".fvs"));
    fmx::TShaderManager::UnregisterShader(detail::Numbered("global.illum", this, ".fps"));
}

void TGlobalIllumMaterial::SetPositionTexture(fmx::TTexture* AValue)
{
    // Setting the same texture again does not notify, so this can be called for every frame at no
    // cost to listeners.
    if (FPositionTexture == AValue) return;
    FPositionTexture = AValue;
    NotifyChanged();
}

void TGlobalIllumMaterial::SetNormalsTexture(fmx::TTexture* AValue)
{
    if (FNormalsTexture == AValue) return;
    FNormalsTexture = AValue;
    NotifyChanged();
}

void TGlobalIllumMaterial::DoInitialize()
{
    using detail::Numbered;
    using detail::PassProgramText;
    // The address in the name keeps the shaders of several materials apart. That matters here
    // because each program is tied to one material's block.
    FVertexShader = detail::RegisterPassShader(Numbered("global.illum", this, ".fvs"),
        TContextShaderKindEx::VertexShader, PassProgramText(detail::ScreenQuadVertex),
        {TContextShaderVariable("ShapeloomProjMatrix", VK::Matrix, 0, 4)});
    // The order of the text matters, as GLSL needs a name declared before its use: the Light
    // struct comes before the block that holds an array of it, and the light functions come before
    // main, which calls GetLightDir and getAttenuation.
    FPixelShader = detail::RegisterPassShader(Numbered("global.illum", this, ".fps"), TContextShaderKindEx::PixelShader,
        PassProgramText(detail::PassLightStruct() + GlobalIllumBlock + detail::PassLightFunctions + GlobalIllumCones),
        {TContextShaderVariable("PositionTexture", VK::Texture, 1, 0),
            TContextShaderVariable("NormalsTexture", VK::Texture, 2, 0),
            TContextShaderVariable("VoxelGeometry", VK::Texture, 3, 0)});
}

void TGlobalIllumMaterial::DoApply(fmx::TContext3D& AContext)
{
    auto* c = dynamic_cast<TVantrelContext*>(&AContext);
    // Unlike the FXAA material, which returns quietly, this one raises on a context of another
    // type.
    if (!c) InvalidCast();
    c->SetShaders(FVertexShader, FPixelShader);
    // Fetched after SetShaders, so that it is the program of this shader pair.
    TShaderProgram* program = TVantrelContext::GetCurrentProgram();
    // A program made again for the same shaders (after a context reset) lacks the block too.
    if (program && (!FShaderDataRegistered || !program->GetUniformBufferByName("GlobalIllumShaderData"))) {
        // The program keeps the address of FShaderData, not a copy of its values. Later changes to
        // the fields therefore need only a push, with no new registration.
        program->RegisterUniformBuffer(
            "GlobalIllumShaderData", &FShaderData, static_cast<int64_t>(sizeof(FShaderData)));
        FShaderDataRegistered = true;
    }
    // Without an owner pass the shaders are set but no variable or block field is refreshed. An
    // owner of another type is treated as an error instead.
    if (!FSource || !FSource->GetOwnerPass()) return;
    auto* owner = dynamic_cast<TVantrelRenderPassGlobalIllum*>(FSource->GetOwnerPass());
    if (!owner) InvalidCast();
    // The lights are copied into the block's fixed array of 8, and the shader also limits its loop
    // to 8.
    FShaderData.NumberOfLights = detail::CopyEnabledShaderLights(*c, FShaderData.Lights);
    c->SetShaderVariable("ShapeloomProjMatrix", owner->GetCurrentShapeloomProjectionMatrix(), true);
    FShaderData.CanvasSize =
        fmx::TVector3D{static_cast<float>(c->GetWidth()), static_cast<float>(c->GetHeight()), 0, 0};
    c->SetShaderVariable("PositionTexture", FPositionTexture);
    c->SetShaderVariable("NormalsTexture", FNormalsTexture);
    // Stays null both without a voxelize pass and when that pass has no 3D texture yet; the two
    // cases are handled alike below.
    fmx::TTexture* voxels = nullptr;
    if (TVantrelRenderPassVoxelize* voxelize = owner->VoxelizePass()) voxels = voxelize->GetTexture3D();
    if (voxels) {
        TVantrelRenderPassVoxelize& voxelize = *owner->VoxelizePass();
        FShaderData.GlobalIllum = 1;
        c->SetShaderVariable("VoxelGeometry", voxels);
        // The cones subtract this centre and pick a level by distance from it. A point 10 units
        // away along x is beyond 8 but not 16, so level 3 with half edge 16 is used: x becomes (10
        // / 16 + 1) / 2 = 0.8125, and a centred z reads the volume at 0.5 / 8 + 3 / 8 = 0.4375.
        FShaderData.VoxelCenter = voxelize.GetVoxelCenter();
        // Sets the base step of the cones: half edge divided by size. With a size of 128, level 3
        // steps at least 16 / 128 = 0.125 units, and level 0 gets 2 / 128 = 0.0156, just above the
        // shadow cone's floor of 0.015. The step grows with distance, so far samples are coarser.
        FShaderData.VoxelSize = voxelize.GetVoxelSize();
        // The shader uses the view and projection matrices only for scattering, to find a light's
        // position or direction on the screen.
        FShaderData.ViewMatrix = voxelize.GetViewMatrix(nullptr);
    } else {
        // Each voxel field is written in this branch too, otherwise values from an earlier draw
        // with voxels would stay in the block. GlobalIllum = 0 is what turns both cones off; alpha
        // then comes out as 0, meaning no shadow.
        FShaderData.ViewMatrix = c->GetCurrentCameraMatrix();
        FShaderData.VoxelCenter = fmx::TPoint3D(0, 0, 0);
        FShaderData.VoxelSize = 0;
        FShaderData.GlobalIllum = 0;
    }
    FShaderData.ProjMatrix = c->GetCurrentProjectionMatrix();
    // Has to come after the last write to FShaderData: a field changed later reaches the shader
    // only with the next DoApply.
    if (program) program->PushUniformBuffers();
}

std::unique_ptr<fmx::TMaterial> TGlobalIllumMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    // The material reaches the owner pass, and through it the voxelize pass, by way of this
    // source.
    return std::make_unique<TGlobalIllumMaterial>(this);
}

// ---------------------------------------------------------------- pass

TVantrelRenderPassGlobalIllum::TVantrelRenderPassGlobalIllum(fmx::TComponent* AOwner)
    : TVantrelRenderPassController(AOwner)
{ }

TVantrelRenderPassGlobalIllum::~TVantrelRenderPassGlobalIllum()
{
    // The voxelize pass would otherwise keep this object in its notification list and call it
    // after its destruction.
    if (FVoxelGeometryPass) FVoxelGeometryPass->RemoveFreeNotification(this);
    FVoxelGeometryPass = nullptr;
    // Cleared first because it may point to the source destroyed on the next line.
    FShader = nullptr;
    FOwnedShader.reset();
}

void TVantrelRenderPassGlobalIllum::InitDefaults()
{
    // The base runs first so that the values below win over its defaults.
    TVantrelRenderPassController::InitDefaults();
    FType = TRenderPassType::Post;
    FBlendings = {};
    FMethod = TRenderPassMethod::RectToFBO;
    FRendererFlags = TRendererFlags{TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
        TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    FShader = CreateShaderSource();
}

fmx::TMaterialSource* TVantrelRenderPassGlobalIllum::CreateShaderSource()
{
    // An existing source is kept, so calling InitDefaults again does not lose the textures and
    // strengths held by its material.
    if (!FOwnedShader) FOwnedShader = std::make_unique<TGlobalIllumMaterialSource>(this);
    return FOwnedShader.get();
}

void TVantrelRenderPassGlobalIllum::CreateRenderer()
{
    // Written again just before use, so that the renderer gets these flags whatever was set in
    // between.
    FRendererFlags = TRendererFlags{TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
        TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    try {
        TVantrelRenderPassController::CreateRenderer();
    } catch (const fmx::Exception& e) {
        // A setup failure switches the pass off instead of reaching the caller. Only
        // fmx::Exception and types derived from it are caught; others pass through.
        DisableAfterSetupFailure(e);
    }
}

TGlobalIllumMaterial& TVantrelRenderPassGlobalIllum::Material() const
{
    // Both casts are checked because FShader can be null or another source. The property accessors
    // below all go through here, so they raise too in that case, even the getters. The reference
    // belongs to the source and must not be kept beyond its life.
    auto* source = dynamic_cast<TGlobalIllumMaterialSource*>(FShader);
    if (!source) InvalidCast();
    auto* material = dynamic_cast<TGlobalIllumMaterial*>(source->GetMaterial());
    if (!material) InvalidCast();
    return *material;
}

fmx::TTexture* TVantrelRenderPassGlobalIllum::GetPosition() const { return Material().GetPositionTexture(); }
// Goes through the material's setter, which notifies when the texture changes; the strength
// setters further down write to the block without notifying.
void TVantrelRenderPassGlobalIllum::SetPosition(fmx::TTexture* AValue) { Material().SetPositionTexture(AValue); }
fmx::TTexture* TVantrelRenderPassGlobalIllum::GetNormals() const { return Material().GetNormalsTexture(); }
void TVantrelRenderPassGlobalIllum::SetNormals(fmx::TTexture* AValue) { Material().SetNormalsTexture(AValue); }
float TVantrelRenderPassGlobalIllum::GetShadowStrength() const { return Material().ShaderData().ShadowStrength; }
// Takes effect with the next push in DoApply. The shader sums the shadow over the lights and
// multiplies by 0.4, so at strength 0.4 one fully blocked light gives 1 * 0.4 * 0.4 = 0.16 in
// alpha.
void TVantrelRenderPassGlobalIllum::SetShadowStrength(float AValue) { Material().ShaderData().ShadowStrength = AValue; }
float TVantrelRenderPassGlobalIllum::GetReflectionStrength() const { return Material().ShaderData().Reflection; }
// Scales the colour of the reflection cone. At 0.0001 or less the shader does not trace that cone,
// which also saves its cost.
void TVantrelRenderPassGlobalIllum::SetReflectionStrength(float AValue) { Material().ShaderData().Reflection = AValue; }

TVantrelRenderPassController* TVantrelRenderPassGlobalIllum::GetVoxelGeometry() const { return FVoxelGeometryPass; }

void TVantrelRenderPassGlobalIllum::SetVoxelGeometry(TVantrelRenderPassController* AValue)
{
    // Another kind of pass turns into null here and so releases the voxelize pass held before.
    auto* voxelize = dynamic_cast<TVantrelRenderPassVoxelize*>(AValue);
    // Returning early avoids a needless removal and a second registration for the same pass.
    if (voxelize == FVoxelGeometryPass) return;
    if (FVoxelGeometryPass) FVoxelGeometryPass->RemoveFreeNotification(this);
    FVoxelGeometryPass = voxelize;
    // Registered so that Notification hears of the pass being destroyed; the pointer itself owns
    // nothing.
    if (FVoxelGeometryPass) FVoxelGeometryPass->FreeNotification(this);
}

void TVantrelRenderPassGlobalIllum::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    TVantrelRenderPassController::Notification(AComponent, AOperation);
    // Without this, DoApply would call into a destroyed pass. With null it takes the branch
    // without voxels. Both sides are compared as TComponent pointers, since AComponent may be of
    // any class.
    if (AOperation == fmx::opRemove && AComponent && AComponent == static_cast<fmx::TComponent*>(FVoxelGeometryPass))
        FVoxelGeometryPass = nullptr;
}

void TVantrelRenderPassGlobalIllum::DoBeginSetup(int32_t ACount, TRenderPass* APass)
{
    TVantrelRenderPassController::DoBeginSetup(ACount, APass);
    auto* c = dynamic_cast<TVantrelContext*>(SharedContext());
    // The base setup has already run at this point; only this pass's own states, clear and camera
    // are skipped.
    if (!FRenderer || !c) return;
    using S = fmx::TContextState;
    // Depth test, blending, stencil and scissor are off so that the quad writes every pixel
    // unchanged. Blending would spoil alpha, which carries the shadow amount.
    c->SetContextStates({S::cs2DScene, S::csZTestOff, S::csZWriteOff, S::csAlphaBlendOff, S::csStencilOff,
        S::csScissorOff, S::csFrontFace});
    if (TFrameBufferObject* fbo = c->GetDefaultFrameBuf()) {
        // Colour and depth are both cleared, but only the colour target is prepared for drawing,
        // as the quad neither tests nor writes depth.
        fbo->Clear(
            TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Depth}, TAlphaColorF(0, 0, 0, 1), 1.0f, 0, false);
        fbo->Prepare(TRenderTargets{TRenderTarget::Color_0});
    }
    // The quad is placed by the projection matrix set in DoApply, so the scene camera must not
    // move it.
    c->SetCameraMatrix(TMatrix3D::Identity());
    TMatrix3D camera;
    float angle = 45.0f;
    // Only the angle is taken over; the camera matrix is fetched because the call returns both.
    // Without a viewport camera the context's angle stays as it was.
    if (FViewport && FViewport->GetCurrentCamera(camera, angle)) c->SetCameraAngleOfView(angle);
}

void TVantrelRenderPassGlobalIllum::DoEndSetup(int32_t ACount, TRenderPass* APass)
{
    // The base ends the setup afterwards in either case; without a TVantrelContext there are
    // simply no states to put back.
    if (auto* c = dynamic_cast<TVantrelContext*>(SharedContext())) {
        using S = fmx::TContextState;
        // The quad was drawn as a 2D scene; what comes next draws in 3D.
        c->SetContextStates({S::csZTestOff, S::csZWriteOff, S::csFrontFace, S::cs3DScene});
    }
    TVantrelRenderPassController::DoEndSetup(ACount, APass);
}

} // namespace vantrel
