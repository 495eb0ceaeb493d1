/*
 * Turns the scene's triangles into lit voxels in a 3D image that holds VoxelLevels cubes stacked
 * along its depth. The pass runs one iteration per level: DoBeginSetup gives the material the
 * level's scale and depth offset, and the material's DoApply uploads them with the lights. The
 * pixel shader then stores its colour straight into the image, so the 2D target of the legacy
 * renderer receives no colour. The image is remade together with the renderer, allocated and
 * cleared at level 0, and released to readers by the barriers in EndRenderPassRendering. An
 * allocation failure is kept in FSetupFailure and acted on by the next UpdateRenderPass, outside
 * the running pass.
 */
#include "lib/passes/voxelize_pass.h"

#include <algorithm>
#include <cmath>

#include "framework/core/log.h"
#include "framework/core/sysutils.h"
#include "framework/scene3d/context3d.h"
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

// Moves world positions into the cube of the current level, where -1 to 1 spans it on each axis:
// with scale 10 and centre 0, x = 5 becomes 0.5 and x = 10 lands on the face. The inverse
// transpose keeps normals perpendicular under uneven scaling. The gl_Position written here is
// replaced in the geometry shader.
constexpr const char* VoxelizeVertex = R"(in vec3 a_Position;
in vec3 a_Normal;
in mat4 a_ModelMatrix;
uniform mat4 _ShapeloomProjectionMatrix;
uniform float _SceneScale;
uniform vec3 _VoxelCenter;
out vec3 v_WorldPositionGeom;
out vec3 v_NormalGeom;
void main()
{
  v_WorldPositionGeom = ((a_ModelMatrix * vec4(a_Position, 1.0)).xyz - _VoxelCenter) / _SceneScale;
  v_NormalGeom = mat3(transpose(inverse(a_ModelMatrix))) * a_Normal;
  gl_Position = _ShapeloomProjectionMatrix * vec4(a_Position, 1.0);
}
)";

// Each triangle is rasterised along the axis it faces most, so that it covers as many voxels
// as it crosses.
constexpr const char* VoxelizeGeometry = R"(layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec3 v_WorldPositionGeom[];
in vec3 v_NormalGeom[];
out vec3 v_WorldPositionFrag;
out vec3 v_NormalFrag;
void main()
{
  vec3 p1 = v_WorldPositionGeom[1] - v_WorldPositionGeom[0];
  vec3 p2 = v_WorldPositionGeom[2] - v_WorldPositionGeom[0];
  vec3 n = abs(cross(p1, p2));
  float m = max(n.x, max(n.y, n.z));
  for (int i = 0; i < 3; ++i) {
    vec3 p = v_WorldPositionGeom[i];
    v_WorldPositionFrag = p;
    v_NormalFrag = v_NormalGeom[i];
    if (n.x == m)
      gl_Position = vec4(p.zyx, 1.0);
    else if (n.y == m)
      gl_Position = vec4(p.xzy, 1.0);
    else
      gl_Position = vec4(p.xyz, 1.0);
    EmitVertex();
  }
  EndPrimitive();
}
)";

// Stands ahead of the uniform block in the program text, because MAX_LIGHTS sets the length of its
// light array. That length has to agree with the Lights array of FVoxelizeParams.
constexpr const char* VoxelizePixelDefines = R"(#define MAX_LIGHTS 8
#define DIST_FACTOR 1.1f
#define CONSTANT 1.0f
#define LINEAR 0.0f
#define QUADRATIC 1.0f
)";

// FVoxelizeParams is uploaded as raw bytes into this block, so both must keep the same order and
// padding. Under std140 the material takes 48 bytes, _TextureOffset starts at 48, _NumberOfLights
// fills the gap at 60 and the lights begin at 64. A field added on one side only shifts everything
// after it.
constexpr const char* VoxelizePixelBlock = R"(struct TVoxelMaterial
{
  vec4 _DiffuseColor;
  vec4 _SpecularColor;
  float _DiffuseReflectivity;
  float _SpecularReflectivity;
  float _Emissivity;
  float _Transparency;
};
layout(std140, binding = 0) uniform VoxelizeShaderData
{
  TVoxelMaterial _Material;
  vec3 _TextureOffset;
  int _NumberOfLights;
  Light _Lights[MAX_LIGHTS];
};
layout(rgba8, binding = 0) uniform writeonly restrict image3D _Texture3D;
in vec3 v_WorldPositionFrag;
in vec3 v_NormalFrag;
)";

// Maps -1..1 to a voxel index: at size 128, 0 gives 64, and 1 gives 128, which is cut to 127.
// Depth is taken from the width because the image's own depth covers all levels; _TextureOffset
// then picks the level. imageStore does not blend, so one of the fragments that hit a voxel
// decides its colour. The spot cone packs two cosines into w: 950.8 means inner 0.95 and outer
// 0.8, so a cosine of 0.875 gives half the light.
constexpr const char* VoxelizePixelMain = R"(float computeSpotFalloff(vec4 ADirection, vec3 AHalfVector)
{
  vec3 l_L = normalize(AHalfVector);
  float l_CosTheta = dot(-l_L, normalize(ADirection.xyz));
  float l_Inner = floor(ADirection.w) * 0.001;
  float l_Outer = fract(ADirection.w);
  return clamp((l_CosTheta - l_Outer) / (l_Inner - l_Outer), step(ADirection.w, 0.001), 1.0);
}
vec3 calculateLight(int i)
{
  vec4 l_Direction;
  vec3 l_HalfVector;
  float l_Distance = GetLightDir(_Lights[i], v_WorldPositionFrag, l_Direction, l_HalfVector);
  float l_Attenuation = getAttenuation(_Lights[i], l_Distance, l_HalfVector);
  return max(dot(normalize(v_NormalFrag), l_Direction.xyz), 0.0) * l_Attenuation * _Lights[i]._Diffuse.rgb;
}
void main()
{
  vec3 l_Sum = vec3(0.0);
  int l_Count = min(_NumberOfLights, MAX_LIGHTS);
  for (int i = 0; i < l_Count; ++i)
    l_Sum += calculateLight(i);
  vec3 l_Color = (_Material._DiffuseReflectivity * _Material._DiffuseColor.rgb +
                  _Material._SpecularReflectivity * _Material._SpecularColor.rgb) * l_Sum +
                 clamp(_Material._Emissivity, 0.0, 1.0) * _Material._DiffuseColor.rgb;
  ivec3 l_Size = imageSize(_Texture3D);
  l_Size.z = l_Size.x;
  // A fragment on the far faces of the cube belongs to its last voxel, not to the next level.
  ivec3 l_Voxel = min(ivec3(0.5 * (v_WorldPositionFrag + 1.0) * vec3(l_Size)), l_Size - 1);
  imageStore(_Texture3D, l_Voxel + ivec3(_TextureOffset), vec4(l_Color, 1.0));
}
)";

} // namespace

namespace {

// The image binding of the 3D texture: the context binds it to image unit 0.
constexpr auto ImageVariableKind = static_cast<VK>(9);

// Numbers outside 1 to 7 get 64, the size of detail 2. The sizes are multiples of 32, as
// SetVoxelSize requires.
int32_t SizeOfDetail(int32_t ADetail)
{
    switch (ADetail) {
    case 1: return 32;
    case 2: return 64;
    case 3: return 128;
    case 4: return 192;
    case 5: return 256;
    case 6: return 384;
    case 7: return 512;
    default: return 64;
    }
}

// Eight levels of ASize voxels each lie along the depth: the device's 3D size bounds them.
bool DeviceHolds(int32_t ASize)
{
    const int32_t limit = TVantrelContext::MaxTexture3DSize();
    // A limit of zero or less counts as unknown and passes. Otherwise the whole stack has to fit:
    // with eight levels and a limit of 2048, 256 fits exactly and 384 would need 3072. The product
    // is taken in 64 bits so that it cannot overflow.
    return limit <= 0 || static_cast<int64_t>(ASize) * VoxelLevels <= limit;
}

} // namespace

// ---------------------------------------------------------------- material

TVoxelizeMaterial::TVoxelizeMaterial(TVantrelRenderPassMaterialSource* ASource) : TVantrelRenderPassMaterial(ASource)
{
    // With these values an unlit surface still stores 0.1 * white. A light sum of 1 gives 0.75 +
    // 0.5 * 0.5 + 0.1 = 1.1, which the rgba8 image holds as 1.
    TVoxelMaterial& m = FVoxelizeParams.Material;
    m.DiffuseColor = fmx::TVector3D{1, 1, 1, 1};
    m.SpecularColor = fmx::TVector3D{0.5f, 0.5f, 0.5f, 1};
    m.DiffuseReflectivity = 0.75f;
    m.SpecularReflectivity = 0.5f;
    m.Emissivity = 0.1f;
    m.Transparency = 0;
    FVoxelizeParams.TextureOffset = fmx::TPoint3D(0, 0, 0);
    FVoxelizeParams.NumberOfLights = 0;
}

TVoxelizeMaterial::~TVoxelizeMaterial()
{
    // The program points at this object's block: it must not outlive it.
    if (FVertexShader && FPixelShader) TVantrelContext::ReleaseProgram(FVertexShader, FPixelShader);
    // The names must be built exactly as in DoInitialize, or the shaders stay registered after
    // their material is gone.
    for (const char* extension : {".fvs", ".fgs", ".fps"})
        fmx::TShaderManager::UnregisterShader(detail::Numbered("Voxelize", this, extension));
}

void TVoxelizeMaterial::DoInitialize()
{
    using detail::Numbered;
    using detail::PassProgramText;
    using detail::RegisterPassShader;
    FVertexShader = RegisterPassShader(Numbered("Voxelize", this, ".fvs"), TContextShaderKindEx::VertexShader,
        PassProgramText(VoxelizeVertex),
        {TContextShaderVariable("ShapeloomProjectionMatrix", VK::Matrix, 0, 4),
            TContextShaderVariable("SceneScale", VK::Float, 1, 1),
            TContextShaderVariable("VoxelCenter", VK::Float3, 2, 1)});
    FGeometryShader = RegisterPassShader(
        Numbered("Voxelize", this, ".fgs"), TContextShaderKindEx::GeometryShader, PassProgramText(VoxelizeGeometry, 4));
    TContextShaderVariable image("Texture3D", ImageVariableKind, 1, 0);
    // Must equal the binding of _Texture3D in the pixel shader.
    image.TextureUnit = 0;
    // The pieces are joined in the order GLSL needs, each name declared before its use: defines,
    // light struct, block, light functions, main.
    FPixelShader = RegisterPassShader(Numbered("Voxelize", this, ".fps"), TContextShaderKindEx::PixelShader,
        PassProgramText(std::string(VoxelizePixelDefines) + detail::PassLightStruct() + VoxelizePixelBlock +
            detail::PassLightFunctions + VoxelizePixelMain),
        {image});
}

void TVoxelizeMaterial::DoApply(fmx::TContext3D& AContext)
{
    auto* c = dynamic_cast<TVantrelContext*>(&AContext);
    if (!c) throw fmx::EInvalidCast("Invalid class typecast");
    // Has to come first: the current program fetched below is the one these shaders select.
    c->SetShaders(FVertexShader, FGeometryShader, FTessEvalShader, nullptr, FPixelShader);
    TShaderProgram* program = TVantrelContext::GetCurrentProgram();
    // A program made again for the same shaders (after a context reset) lacks the block too.
    if (program && (!FParamsInitialized || !program->GetUniformBufferByName("VoxelizeShaderData"))) {
        // Registers the address of FVoxelizeParams and not a snapshot, so later changes to the
        // struct reach the shader with the push at the end of this method.
        program->RegisterUniformBuffer(
            "VoxelizeShaderData", &FVoxelizeParams, static_cast<int64_t>(sizeof(FVoxelizeParams)));
        FParamsInitialized = true;
    }
    // Hidden surfaces and back faces must leave voxels too, so neither depth test nor culling may
    // drop fragments. Colour writes are off because the output goes through imageStore;
    // EndRenderPassRendering turns them on again.
    c->SetContextStates({TContextState::csZTestOff, TContextState::csAlphaBlendOff, TContextState::csColorWriteOff,
        TContextState::csAllFace});
    // The per-instance model matrix carries the object's place; a plain draw has none yet.
    if (c->GetInstanceCount() == 0) {
        const fmx::TMatrix3D model = c->GetCurrentMatrix();
        c->SetInstances(1, &model);
    }
    c->SetShaderVariable("ShapeloomProjectionMatrix", c->GetCurrentModelViewProjectionMatrix(), true);
    const TVantrelFrustum& frustum = c->GetFrustum();
    // Puts the cube ahead of the camera, but never further along the view than the camera is from
    // the world origin. With a unit direction and focal length 10, a camera 20 units out that
    // looks at the origin centres the cube 10 units ahead; one 4 units out centres it on the
    // origin.
    FVoxelCenter = frustum.FPos + frustum.FDir * std::min(FFocalLength, frustum.FPos.Length());
    const fmx::TVector3D center{FVoxelCenter.X, FVoxelCenter.Y, FVoxelCenter.Z, 1};
    const fmx::TVector3D scale{FSceneScale, 0, 0, 0};
    c->SetShaderVariable("VoxelCenter", &center, 1);
    c->SetShaderVariable("SceneScale", &scale, 1);
    // The returned count bounds the shader's light loop, so entries left in the array from an
    // earlier frame are not read.
    FVoxelizeParams.NumberOfLights = detail::CopyEnabledShaderLights(*c, FVoxelizeParams.Lights);
    auto* pass = dynamic_cast<TVantrelRenderPassVoxelize*>(FSource ? FSource->GetOwnerPass() : nullptr);
    if (pass && pass->GetVoxels())
        if (TVantrelTexture* voxels = pass->GetVoxels()->GetVantrelTexture()) {
            // Stays false while the pass writes the image; EndRenderPassRendering sets it back to
            // true.
            voxels->ImageAccessable = false;
            c->SetShaderVariable("Texture3D", voxels);
        }
    // Comes last, so that the light data written above is part of the upload.
    if (program) program->PushUniformBuffers();
}

std::unique_ptr<fmx::TMaterial> TVoxelizeMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return std::make_unique<TVoxelizeMaterial>(this);
}

// ---------------------------------------------------------------- pass

TVantrelRenderPassVoxelize::TVantrelRenderPassVoxelize(fmx::TComponent* AOwner) : TVantrelRenderPassController(AOwner)
{ }

TVantrelRenderPassVoxelize::~TVantrelRenderPassVoxelize()
{
    // The renderer's context may still point at the voxel texture through its pass: both go first.
    FreeRenderer();
    // FShader only points into FOwnedShader, so it is cleared before its target is destroyed.
    FShader = nullptr;
    FOwnedShader.reset();
    FVoxels.reset();
}

void TVantrelRenderPassVoxelize::InitDefaults()
{
    // Set before the base defaults run, so that anything they trigger finds a usable size.
    FVoxelSize = 128;
    TVantrelRenderPassController::InitDefaults();
    // One image is all the pass renderer needs (its draws write the 3D image only).
    FRendererType = TRendererType::LegacyRenderer;
    // One iteration per level; the iteration number reaches DoBeginSetup as ACount and selects the
    // level there.
    SetIterations(VoxelLevels);
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FRenderProc = TRenderPassRenderingProc::ListRendering;
    FRecalcViewMatrix = FRecalcProjMatrix = true;
    FShader = CreateShaderSource();
}

fmx::TMaterialSource* TVantrelRenderPassVoxelize::CreateShaderSource()
{
    FOwnedShader = std::make_unique<TVoxelizeMaterialSource>(this);
    return FOwnedShader.get();
}

TVoxelizeMaterial* TVantrelRenderPassVoxelize::Material() const
{
    // Null when the source is of another kind or gives no valid material; the accessors below then
    // fall back to defaults or do nothing.
    return dynamic_cast<TVoxelizeMaterial*>(fmx::TMaterialSource::ValidMaterial(FShader));
}

int32_t TVantrelRenderPassVoxelize::GetVoxelSizeFromDetail(fmx::TContext3D* AContext, int32_t& ADetail)
{
    // Without a context, or for a detail of zero or less, the table value is returned without
    // testing it against the device.
    if (!AContext || ADetail <= 0) return SizeOfDetail(ADetail);
    const int32_t asked = ADetail;
    int32_t size = SizeOfDetail(ADetail);
    // Lowers the caller's ADetail until its size fits. With eight levels and a limit of 2048,
    // detail 6 (384, needing 3072) drops to 5 (256, needing 2048), and the caller sees both the
    // new size and the new detail.
    while (ADetail > 0) {
        size = SizeOfDetail(ADetail);
        if (DeviceHolds(size)) break;
        --ADetail;
    }
    // Detail 0 tells the caller that not even the smallest size fitted; the table would answer 64
    // for it, so 32 is set by hand.
    if (ADetail == 0) size = 32;
    if (ADetail != asked)
        fmx::Log.d("<WARNING> voxel detail %d exceeds the 3D texture size %d of the device, lowered to %d",
            {asked, TVantrelContext::MaxTexture3DSize(), ADetail});
    return size;
}

void TVantrelRenderPassVoxelize::SetVoxelSize(int32_t AValue)
{
    // No texture can be made at 0: the smallest level has 32 voxels along each edge.
    int32_t size = std::clamp(AValue / 32 * 32, 32, 512);
    // Goes down in steps of 32 until the stack fits the device, and stops at 32 even if that is
    // still too large.
    if (!DeviceHolds(size)) {
        const int32_t asked = size;
        while (size > 32 && !DeviceHolds(size)) size -= 32;
        fmx::Log.d("<WARNING> %s - voxel size %d exceeds the 3D texture size %d of the device, lowered to %d",
            {ClassName(), asked, TVantrelContext::MaxTexture3DSize(), size});
    }
    FVoxelSize = size;
    FRecalcViewMatrix = FRecalcProjMatrix = true;
    // Needed because the image gets its size only when it is created along with the renderer.
    CreateRenderer();
}

float TVantrelRenderPassVoxelize::GetFocalLength() const
{
    TVoxelizeMaterial* m = Material();
    return m ? m->GetFocalLength() : 10.0f;
}

void TVantrelRenderPassVoxelize::SetFocalLength(float AValue)
{
    // Keeps the focal length between 1 and 50; without a material the value is dropped.
    if (TVoxelizeMaterial* m = Material()) m->SetFocalLength(std::clamp(AValue, 1.0f, 50.0f));
}

fmx::TPoint3D TVantrelRenderPassVoxelize::GetVoxelCenter() const
{
    TVoxelizeMaterial* m = Material();
    return m ? m->GetVoxelCenter() : fmx::TPoint3D(0, 0, 0);
}

fmx::TTexture* TVantrelRenderPassVoxelize::GetTexture3D() const { return FVoxels ? FVoxels->GetTexture() : nullptr; }

fmx::TTexture* TVantrelRenderPassVoxelize::GetOutputTexture()
{
    // A pass without a viewport is an expected state and returns null silently; the warning is for
    // a linked pass that has no image.
    if (!FViewport) return nullptr;
    if (FVoxels) return FVoxels->GetTexture();
    fmx::Log.d("<WARNING> %s - Output-Texture not assigned, maybe because Viewport not linked", {ClassName()});
    return nullptr;
}

bool TVantrelRenderPassVoxelize::IsPrimitivesKindSupported(uint8_t AKind) const
{
    // The geometry shader takes whole triangles as input, so lines and points cannot go through
    // it.
    return AKind == static_cast<uint8_t>(fmx::TPrimitivesKind::Triangles);
}

void TVantrelRenderPassVoxelize::CreateRenderer()
{
    // The raster grid matches one face of the cube, so a fragment covers one voxel across
    // whichever axis the triangle is projected along.
    FViewportSize = fmx::TPoint(FVoxelSize, FVoxelSize);
    FOverwriteViewportSize = true;
    FRendererFlags = TRendererFlags{TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
        TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    try {
        TVantrelRenderPassController::CreateRenderer();
    } catch (const fmx::Exception& e) {
        // A failed setup turns the pass off and does not reach the caller, who may only have set
        // the voxel size. FRenderer can be null afterwards, hence the test below.
        DisableAfterSetupFailure(e);
    }
    if (FRenderer) FRenderer->SetRenderTargets(TRenderTargets{TRenderTarget::Color_0});
}

// Leaves the texture reference untouched, which makes TRenderer::CreateCompositeTexture go on to
// build its default 2D target. The old voxels are freed before the new ones are made, so the two
// large images need not exist side by side.
void TVantrelRenderPassVoxelize::DoCreateCompositeTexture(
    TRenderer*, const fmx::TPoint&, float AScale, std::unique_ptr<TVantrelTextureBitmap>&)
{
    // The renderer keeps its own 2D target; the pass's output is the 3D image beside it.
    FVoxels.reset();
    std::unique_ptr<TVantrelTextureBitmap> voxels = TVantrelTextureBitmap::Create();
    voxels->BeginSetup();
    try {
        voxels->SetKind(TVantrelTextureKind::ImageTexture3D);
        voxels->Style = {};
        // All levels share one image along the depth: size 128 with eight levels makes 128 x 128 x
        // 1024.
        voxels->Set3DSize(FVoxelSize, FVoxelSize, FVoxelSize * VoxelLevels);
        voxels->SetBitmapScale(AScale);
        voxels->SetDataType(TVantrelTextureDataType::dtUnsignedByte);
        voxels->SetComponents(TPixelFormatEx::RGBA8);
        voxels->SetFormat(TPixelFormatEx::RGBA);
        voxels->MinFilter = voxels->MagFilter = fmx::TTextureFilter::Linear;
        voxels->WrapS = voxels->WrapT = voxels->WrapR = TVantrelTextureWrap::ClampToBorder;
    } catch (...) {
        // Closes the BeginSetup above on the error path as well. FVoxels stays null then, and the
        // local pointer frees the half-made bitmap.
        voxels->EndSetup();
        throw;
    }
    voxels->EndSetup();
    fmx::TTexture* texture = voxels->GetTexture();
    texture->SetMinFilter(voxels->MinFilter);
    texture->SetMagFilter(voxels->MagFilter);
    if (TVantrelTexture* t = voxels->GetVantrelTexture()) {
        // WrapS can stand for all three axes, because they were given the same mode above.
        t->WrapS = t->WrapT = t->WrapR = voxels->WrapS;
        t->BorderColor = voxels->BorderColor;
    }
    texture->SetTextureScale(AScale);
    // Handed over only when complete, so FVoxels is either null or fully set up.
    FVoxels = std::move(voxels);
}

bool TVantrelRenderPassVoxelize::AllocateVoxels()
{
    fmx::TTexture* texture = GetTexture3D();
    // True means that the pass may go on, not that memory was allocated: it also covers a missing
    // image, one that already has a handle and a context that is not available.
    if (!texture || texture->GetHandle() != 0 || !TVantrelContext::IsContextAvailable()) return true;
    try {
        texture->Initialize();
        return true;
    } catch (const fmx::Exception& e) {
        // Disabling now would leave the running pass half done: the frame goes on without voxels.
        FVoxels.reset();
        // Only the message is kept; UpdateRenderPass builds a new exception from it and disables
        // the pass.
        FSetupFailure = e.Message();
        return false;
    }
}

void TVantrelRenderPassVoxelize::UpdateRenderPass()
{
    if (FSetupFailure) {
        // Copies the failure and clears the field before disabling, so that one failure is handled
        // once and a pass enabled again starts afresh.
        const fmx::Exception failure(*FSetupFailure);
        FSetupFailure.reset();
        DisableAfterSetupFailure(failure);
        return;
    }
    TVantrelRenderPassController::UpdateRenderPass();
}

TMatrix3D TVantrelRenderPassVoxelize::GetProjectionMatrix(fmx::TContext3D*)
{
    // Voxel positions do not depend on this matrix, since the geometry shader writes gl_Position
    // from the cube coordinates. It goes into FTextureMatrix.
    FProjMatrix =
        TMatrix3D::CreateOrthoRH(static_cast<float>(FVoxelSize), static_cast<float>(FVoxelSize), 0.1f, 1000.0f);
    FRecalcProjMatrix = false;
    return FProjMatrix;
}

void TVantrelRenderPassVoxelize::SetupMatrices(fmx::TContext3D* AContext)
{
    if (!AContext) return;
    const TMatrix3D projection = GetProjectionMatrix(AContext);
    const TMatrix3D view = GetViewMatrix(AContext);
    AContext->SetCameraMatrix(view);
    TMatrix3D camera;
    float angle = 45.0f;
    // Only the angle is taken from the viewport's camera; the matrix it returns is not used, as
    // the view set above comes from GetViewMatrix.
    if (FViewport && FViewport->GetCurrentCamera(camera, angle)) AContext->SetCameraAngleOfView(angle);
    FTextureMatrix = view * projection;
}

void TVantrelRenderPassVoxelize::DoBeginSetup(int32_t ACount, TRenderPass* APass)
{
    TVantrelRenderPassController::DoBeginSetup(ACount, APass);
    auto* c = dynamic_cast<TVantrelContext*>(SharedContext());
    if (!FRenderer || !c) return;
    // Keeps the index inside VoxelLevelScales and the offset inside the image, whatever count is
    // passed.
    const int32_t level = std::clamp(ACount, 0, VoxelLevels - 1);
    if (TVoxelizeMaterial* m = Material()) {
        m->SetSceneScale(VoxelLevelScales[level]);
        // Moves the writes to the level's own slab: level 3 at size 128 starts at depth 384.
        m->SetTextureOffset(fmx::TPoint3D(0, 0, static_cast<float>(level * FVoxelSize)));
    }
    SetupMatrices(c);
    // Clearing happens at level 0 only, since at a later level it would wipe the slabs already
    // written. The order of the tests matters: AllocateVoxels can reset FVoxels, and its false
    // result keeps the pointer from being used.
    if (ACount == 0 && FVoxels && AllocateVoxels())
        if (TVantrelTexture* t = FVoxels->GetVantrelTexture()) t->Clear();
}

void TVantrelRenderPassVoxelize::EndRenderPassRendering(fmx::TContext3D* AContext)
{
    TVantrelRenderPassController::EndRenderPassRendering(AContext);
    auto* c = dynamic_cast<TVantrelContext*>(SharedContext());
    if (!c) return;
    // Undoes the csColorWriteOff of the material, which would otherwise silence later drawing in
    // this context.
    c->SetContextState(TContextState::csColorWriteOn);
    // The global illumination pass samples what the image stores wrote.
    c->SetMemoryBarrierBits(TMemoryBarrierFlags{
        TMemoryBarrierFlag::ShaderImageAccessBarrierBit, TMemoryBarrierFlag::TextureFetchBarrierBit});
    if (FVoxels)
        if (TVantrelTexture* t = FVoxels->GetVantrelTexture()) t->ImageAccessable = true;
    // In the designer only frames whose count divides by 30 (0, 30, 60) pass without this call,
    // which saves work while the form is edited.
    if (HasState(fmx::csDesigning) && GetFrameCount() % 30 != 0) SkipRendering();
}

void TVantrelRenderPassVoxelize::DoUpdateRenderPass(TRenderPass* APass)
{
    // The pass material is applied as it is: nothing to adjust per object.
    if (APass) APass->OnApplyMaterial = [](fmx::TMaterial*, fmx::TMaterial*) {};
}

} // namespace vantrel
