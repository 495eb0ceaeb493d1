/*
 * Draws one screen quad that merges a set of G-buffer textures into an opaque colour, through a
 * material, the source that makes it and the pass that drives both. The pass keeps no texture or
 * number of its own: its setters hand them to the material, which stores them until DoApply binds
 * them for a draw. The global illumination pass is the exception; the pass holds it, and DoApply
 * asks it for its texture at draw time. Numeric settings travel in one uniform block whose memory
 * lies inside the material, which ties the lifetime of the shader program to that of the material.
 */
#include "lib/passes/deferred_composite_pass.h"

#include <algorithm>

#include "framework/scene3d/context3d.h"
#include "lib/context/context.h"
#include "lib/context/shader.h"
#include "lib/passes/blur_pass.h"
#include "lib/passes/pass_glsl.h"
#include "lib/passes/renderer.h"
#include "lib/passes/viewport_link.h"

namespace vantrel {

namespace {

using VK = fmx::TContextShaderVariableKind;

// Has to equal the block name in the shader text below. DoApply looks the block up by this name to
// find out whether the current program still needs it registered.
constexpr const char* BlockName = "CompositeShaderData";

// After the shared light record.
constexpr const char* CompositePixel = R"(#define MAX_LIGHTS 8
layout(std140, binding = 0) uniform CompositeShaderData
{
  vec3 _VoxelCenter;
  int _GlobalIllum;
  vec3 _Saturation;
  int _EmissiveBlur;
  int _VoxelSize;
  float _ShadowLimit;
  float _Reflection;
  int _NumberOfLights;
  Light _Lights[MAX_LIGHTS];
};
uniform sampler2D _AlbedoTexture;
uniform sampler2D _TranslucentAlbedoTexture;
uniform sampler2D _AlphaTexture;
uniform sampler2D _PositionTexture;
uniform sampler2D _NormalsTexture;
uniform sampler2D _EmissiveTexture;
uniform sampler2D _GlobalIllumination;
in vec4 TEX0;
layout(location = 0) out vec4 o_FragColor;
vec4 tex2D(sampler2D s, vec2 uv) { return texture(s, uv); }
vec4 tex2DProj(sampler2D s, vec4 uv) { return textureProj(s, uv); }
vec4 tex3D(sampler3D s, vec3 uv) { return texture(s, uv); }
vec4 texCube(samplerCube s, vec3 uv) { return texture(s, uv); }
const vec3 W = vec3(0.2125, 0.7154, 0.0721);
vec3 saturate(vec3 c, vec3 w, float s)
{
  return mix(vec3(dot(c, w)), c, s);
}
vec3 merge(vec2 uv)
{
  vec4 accum = tex2D(_TranslucentAlbedoTexture, uv);
  float weight = accum.a;
  vec3 colour = tex2D(_AlbedoTexture, uv).rgb;
  if (_Saturation.x > 0.001)
    colour = saturate(colour, W, _Saturation.x);
  if (weight <= 0.00000001)
    return colour;
  float a = tex2D(_AlphaTexture, uv).r;
  accum.rgb = accum.rgb / weight;
  if (_Saturation.y > 0.001)
    accum.rgb = saturate(accum.rgb, W, _Saturation.y);
  colour = colour * (1.0 - a) + accum.rgb * a;
  if (_Saturation.z > 0.001)
    colour = saturate(colour, W, _Saturation.z);
  return colour;
}
void main()
{
  vec2 uv = TEX0.xy;
  vec3 colour = merge(uv);
  if (_EmissiveBlur > 0)
    colour += tex2D(_EmissiveTexture, uv).rgb;
  if (_GlobalIllum > 0) {
    vec4 g = tex2D(_GlobalIllumination, uv);
    colour += g.rgb * _Reflection;
    colour = colour * clamp(1.0 - g.a, _ShadowLimit, 1.0);
  }
  o_FragColor = vec4(colour, 1.0);
}
)";

} // namespace

// ---------------------------------------------------------------- material

TDeferredCompositeMaterial::TDeferredCompositeMaterial(TVantrelRenderPassMaterialSource* ASource)
    : TVantrelRenderPassMaterial(ASource)
{ }

TDeferredCompositeMaterial::~TDeferredCompositeMaterial()
{
    // The textures belong to others, so the pointers are only dropped and nothing is freed here.
    FAlbedoTexture = FTranslucentAlbedoTexture = FAlphaTexture = nullptr;
    FPositionTexture = FNormalsTexture = FEmissiveTexture = nullptr;
    // The program points at this object's block: it must not outlive it.
    if (FVertexShader && FPixelShader) TVantrelContext::ReleaseProgram(FVertexShader, FPixelShader);
    // The two names must be built exactly as in DoInitialize, or the shaders registered there
    // would stay behind in the manager.
    fmx::TShaderManager::UnregisterShader(detail::Numbered("deferred.composite", this, ".fvs"));
    fmx::TShaderManager::UnregisterShader(detail::Numbered("deferred.composite", this, ".fps"));
}

// AField refers to the member the public setter picked, so one body serves the six texture
// setters. The change notice goes out even when the pointer is unchanged, so assigning the same
// texture again still counts as a change.
void TDeferredCompositeMaterial::SetTexture(fmx::TTexture*& AField, fmx::TTexture* AValue)
{
    if (AField != AValue) AField = AValue;
    NotifyChanged();
}

void TDeferredCompositeMaterial::DoInitialize()
{
    using detail::Numbered;
    using detail::PassProgramText;
    // The instance number in the names gives each material its own program, which matters because
    // a program holds the address of one material's block.
    FVertexShader = detail::RegisterPassShader(Numbered("deferred.composite", this, ".fvs"),
        TContextShaderKindEx::VertexShader, PassProgramText(detail::ScreenQuadVertex, 1),
        {fmx::TContextShaderVariable("ShapeloomProjMatrix", VK::Matrix, 0, 4)});
    // The light struct has to come before CompositePixel, whose uniform block declares an array of
    // it. The variable names lack the leading underscore that the shader text uses.
    FPixelShader = detail::RegisterPassShader(Numbered("deferred.composite", this, ".fps"),
        TContextShaderKindEx::PixelShader, PassProgramText(detail::PassLightStruct() + CompositePixel),
        {fmx::TContextShaderVariable("AlbedoTexture", VK::Texture, 0, 0),
            fmx::TContextShaderVariable("TranslucentAlbedoTexture", VK::Texture, 1, 0),
            fmx::TContextShaderVariable("AlphaTexture", VK::Texture, 2, 0),
            fmx::TContextShaderVariable("PositionTexture", VK::Texture, 3, 0),
            fmx::TContextShaderVariable("NormalsTexture", VK::Texture, 4, 0),
            fmx::TContextShaderVariable("EmissiveTexture", VK::Texture, 5, 0),
            fmx::TContextShaderVariable("GlobalIllumination", VK::Texture, 6, 0)});
}

// Selects the shaders, makes sure the program knows the block, fills the block and the variables,
// and pushes the block last. A context of another class cannot take these calls and raises an
// exception.
void TDeferredCompositeMaterial::DoApply(fmx::TContext3D& AContext)
{
    auto* c = dynamic_cast<TVantrelContext*>(&AContext);
    if (!c) throw fmx::EInvalidCast("Invalid class typecast");
    // Must come first, because the program fetched next is the one these shaders select.
    AContext.SetShaders(FVertexShader, FPixelShader);
    TShaderProgram* program = TVantrelContext::GetCurrentProgram();
    // A program made again for the same shaders (after a context reset) lacks the block too.
    if (program && (!FShaderDataRegistered || !program->GetUniformBufferByName(BlockName))) {
        // Hands over the address of FShaderData, so later writes to the struct need no new
        // registration, just the push at the end.
        program->RegisterUniformBuffer(BlockName, &FShaderData, static_cast<int64_t>(sizeof(FShaderData)));
        FShaderDataRegistered = true;
    }
    TVantrelRenderPassController* owner = FSource ? FSource->GetOwnerPass() : nullptr;
    // Without an owning pass there is no projection to draw with. The shaders stay selected, but
    // no variable is set and the block is not pushed.
    if (!owner) return;
    // Lights are copied anew on each apply, so a light switched on or off shows in the next draw.
    // The target array has eight entries, as many as the shader declares.
    FShaderData.NumberOfLights = detail::CopyEnabledShaderLights(*c, FShaderData.Lights);
    c->SetShaderVariable("ShapeloomProjMatrix", owner->GetCurrentShapeloomProjectionMatrix(), true);
    c->SetShaderVariable("AlbedoTexture", FAlbedoTexture);
    c->SetShaderVariable("TranslucentAlbedoTexture", FTranslucentAlbedoTexture);
    c->SetShaderVariable("AlphaTexture", FAlphaTexture);
    c->SetShaderVariable("PositionTexture", FPositionTexture);
    c->SetShaderVariable("NormalsTexture", FNormalsTexture);
    c->SetShaderVariable("EmissiveTexture", FEmissiveTexture);
    // The source knows its owner only as a general controller; an owner of another class simply
    // counts as having no global illumination.
    auto* pass = dynamic_cast<TVantrelRenderPassDeferredComposite*>(owner);
    TVantrelRenderPassController* gi = pass ? pass->GetGlobalIllumPass() : nullptr;
    if (gi) {
        // Turns on the shader branch that adds the light times Reflection and then darkens by the
        // texture's alpha, never below ShadowLimit. With alpha 0.95 and a limit of 0.1, the factor
        // is 0.1 and not 0.05.
        FShaderData.GlobalIllum = 1;
        auto* blur = dynamic_cast<TVantrelRenderPassGlobalIllumBlur*>(gi);
        // A blur pass is asked for its final output, since that is a different getter from the
        // plain output of other passes.
        c->SetShaderVariable("GlobalIllumination", blur ? blur->GetFinalOutputTexture() : gi->GetOutputTexture());
    } else {
        FShaderData.VoxelCenter = fmx::TPoint3D(0, 0, 0);
        // Makes the shader skip the GlobalIllumination sampler, which gets no texture on this
        // path.
        FShaderData.GlobalIllum = 0;
    }
    // Has to follow the writes to the lights and the GlobalIllum switch, or the draw would use the
    // values of the previous push.
    if (program) program->PushUniformBuffers();
}

std::unique_ptr<fmx::TMaterial> TDeferredCompositeMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return std::make_unique<TDeferredCompositeMaterial>(this);
}

// ---------------------------------------------------------------- pass

TVantrelRenderPassDeferredComposite::TVantrelRenderPassDeferredComposite(fmx::TComponent* AOwner)
    : TVantrelRenderPassController(AOwner)
{ }

TVantrelRenderPassDeferredComposite::~TVantrelRenderPassDeferredComposite()
{
    // FShader points at the object FOwnedShader owns. Clearing it first leaves no dangling pointer
    // for the base destructor, which runs after this one.
    FShader = nullptr;
    FOwnedShader.reset();
}

void TVantrelRenderPassDeferredComposite::InitDefaults()
{
    // The base defaults come first so that the assignments below win over them.
    TVantrelRenderPassController::InitDefaults();
    FType = TRenderPassType::Post;
    FBlendings = {};
    FRenderer = nullptr;
    FMethod = TRenderPassMethod::RectToFBO;
    using B = TBlendFactor;
    // Blending is off for the first target: the quad writes a finished colour, which must replace
    // what is there.
    FBlendings[0] = TBlendSetting::Create(false, TBlendEquationFunc::befAdd, B::bfOne, B::bfOne, B::bfOne, B::bfOne);
    FShader = CreateShaderSource();
}

fmx::TMaterialSource* TVantrelRenderPassDeferredComposite::CreateShaderSource()
{
    // A second call returns the existing source, so the material and the textures set on it
    // survive.
    if (!FOwnedShader) FOwnedShader = std::make_unique<TDeferredCompositeMaterialSource>(this);
    return FOwnedShader.get();
}

// The pass has no renderer of its own: the composite renderer sets itself.
void TVantrelRenderPassDeferredComposite::CreateRenderer() { }

TDeferredCompositeMaterial* TVantrelRenderPassDeferredComposite::Material() const
{
    // Gives null when the shader has no valid material or one of another class. The accessors
    // below rely on this and test the result.
    return dynamic_cast<TDeferredCompositeMaterial*>(fmx::TMaterialSource::ValidMaterial(FShader));
}

// Generates a getter and setter pair that forwards to the material. Without a material the getter
// returns null and the setter drops the value, so a texture has to be set again once a material
// exists.
#define COMPOSITE_TEXTURE_PROPERTY(Name, Field)                                                                        \
    fmx::TTexture* TVantrelRenderPassDeferredComposite::Get##Name() const                                              \
    {                                                                                                                  \
        TDeferredCompositeMaterial* m = Material();                                                                    \
        return m ? m->Get##Field() : nullptr;                                                                          \
    }                                                                                                                  \
    void TVantrelRenderPassDeferredComposite::Set##Name(fmx::TTexture* AValue)                                         \
    {                                                                                                                  \
        if (TDeferredCompositeMaterial* m = Material()) m->Set##Field(AValue);                                         \
    }
COMPOSITE_TEXTURE_PROPERTY(Albedo, AlbedoTexture)
COMPOSITE_TEXTURE_PROPERTY(TranslucentAlbedo, TranslucentAlbedoTexture)
COMPOSITE_TEXTURE_PROPERTY(Alpha, AlphaTexture)
COMPOSITE_TEXTURE_PROPERTY(Position, PositionTexture)
COMPOSITE_TEXTURE_PROPERTY(Normals, NormalsTexture)
COMPOSITE_TEXTURE_PROPERTY(Emissive, EmissiveTexture)
#undef COMPOSITE_TEXTURE_PROPERTY

fmx::TPoint3D TVantrelRenderPassDeferredComposite::GetSaturation() const
{
    TDeferredCompositeMaterial* m = Material();
    // The fallback is a default point, so a caller cannot tell a missing material from a material
    // holding that same value.
    return m ? m->GetSaturation() : fmx::TPoint3D();
}

void TVantrelRenderPassDeferredComposite::SetSaturation(const fmx::TPoint3D& AValue)
{
    if (TDeferredCompositeMaterial* m = Material()) m->SetSaturation(AValue);
}

int32_t TVantrelRenderPassDeferredComposite::GetEmissiveBlur() const
{
    TDeferredCompositeMaterial* m = Material();
    return m ? m->GetEmissiveBlur() : 0;
}

void TVantrelRenderPassDeferredComposite::SetEmissiveBlur(int32_t AValue)
{
    // The limit is applied here and not in the material, whose own setter stores any number. 20
    // becomes 15 and -3 becomes 0; the shader itself only tests for a value above zero.
    if (TDeferredCompositeMaterial* m = Material()) m->SetEmissiveBlur(std::clamp(AValue, 0, 15));
}

void TVantrelRenderPassDeferredComposite::SetGlobalIllumPass(TVantrelRenderPassController* AValue)
{
    // Assigning the same pass again must not touch its notification entry.
    if (AValue == FGlobalIllumPass) return;
    if (FGlobalIllumPass) FGlobalIllumPass->RemoveFreeNotification(this);
    FGlobalIllumPass = AValue;
    // The notification lets the pointer be cleared when the other pass is destroyed first; see
    // Notification.
    if (AValue) AValue->FreeNotification(this);
}

void TVantrelRenderPassDeferredComposite::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    TVantrelRenderPassController::Notification(AComponent, AOperation);
    // Without this, DoApply would ask a destroyed pass for its texture.
    if (AOperation == fmx::opRemove && AComponent == FGlobalIllumPass) FGlobalIllumPass = nullptr;
}

void TVantrelRenderPassDeferredComposite::DoBeginSetup(int32_t ACount, TRenderPass* APass)
{
    TVantrelRenderPassController::DoBeginSetup(ACount, APass);
    auto* c = dynamic_cast<TVantrelContext*>(SharedContext());
    if (!c) return;
    if (TFrameBufferObject* fbo = c->GetDefaultFrameBuf()) {
        // Opaque black and the farthest depth, so nothing of the previous frame remains under the
        // quad.
        fbo->Clear(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Depth}, TAlphaColorF::Create(0xFF000000), 1.0f,
            0, false);
        // Only the first colour target is prepared for drawing, since the pixel shader has a
        // single output.
        fbo->Prepare(TRenderTargets{TRenderTarget::Color_0});
    }
    // The quad needs no camera of its own, so the view is reset to identity.
    c->SetCameraMatrix(TMatrix3D::Identity());
    TMatrix3D camera;
    float angle = 45.0f;
    // Only the angle is taken from the viewport and its camera matrix is ignored. If the viewport
    // reports no camera, the context keeps the angle it has.
    if (FViewport && FViewport->GetCurrentCamera(camera, angle)) c->SetCameraAngleOfView(angle);
}

void TVantrelRenderPassDeferredComposite::DoEndSetup(int32_t ACount, TRenderPass* APass)
{
    // The quad was drawn as a 2D scene; the renderer's next lists draw in 3D.
    if (TVantrelContext* c = dynamic_cast<TVantrelContext*>(SharedContext()))
        c->SetContextState(fmx::TContextState::cs3DScene);
    // The base class finishes last, after the 3D state is back.
    TVantrelRenderPassController::DoEndSetup(ACount, APass);
}

} // namespace vantrel
