/*
 * Smooths jagged edges in a finished image by drawing it through an edge-blurring pixel shader,
 * once or several times over. The pass owns a material source, the source makes the material, and
 * the material holds the two shaders and a borrowed pointer to the input texture. For each
 * iteration DoBeginSetup chooses the texture to read and the one to draw into, DoApply binds the
 * input for the draw, and DoEndSetup puts the 3D state back. The material's input pointer is
 * shared state: the last value set before the draw decides what is read.
 */
#include "lib/passes/fxaa_pass.h"

#include <algorithm>

#include "framework/scene3d/context3d.h"
#include "lib/context/context.h"
#include "lib/context/texturing.h"
#include "lib/passes/pass_glsl.h"
#include "lib/passes/renderer.h"
#include "lib/passes/viewport_link.h"

namespace vantrel {

namespace {

using VK = fmx::TContextShaderVariableKind;

// Four diagonal neighbours give the brightness slope, and the blur runs along the edge, across
// that slope. With NW = NE = 1 and SW = SE = 0, dir is (-2, 0), reduce is 2 * 0.03125 = 0.0625 and
// rcp is 16, so -32 is clamped to -8 texels. Result a averages two taps a sixth of that to either
// side (1.33 texels); b averages four, adding taps at half of it (4 texels). When b's brightness
// leaves the range of the five first samples, a is used. FXAA_REDUCE_MIN keeps the division from
// hitting zero in black areas.
constexpr const char* FXAAPixel = R"(uniform sampler2D _Input;in vec4 v_Position;
in vec4 TEX0;
layout (location = 0) out vec4 o_FragColor;
vec4 tex2D(sampler2D s, vec2 uv) { return texture(s, uv); }
vec4 tex2DProj(sampler2D s, vec4 uv) { return textureProj(s, uv); }
vec4 tex3D(sampler3D s, vec3 uv) { return texture(s, uv); }
vec4 texCube(samplerCube s, vec3 uv) { return texture(s, uv); }
#define FXAA_REDUCE_MIN (1.0 / 128.0)
#define FXAA_REDUCE_MUL (1.0 / 8.0)
#define FXAA_SPAN_MAX 8.0
vec4 fxaa(sampler2D tex, vec2 uv)
{
  vec2 inverse = 1.0 / vec2(textureSize(tex, 0));
  vec3 luma = vec3(0.299, 0.587, 0.114);
  float lumaNW = dot(tex2D(tex, uv + vec2(-1.0, -1.0) * inverse).rgb, luma);
  float lumaNE = dot(tex2D(tex, uv + vec2(1.0, -1.0) * inverse).rgb, luma);
  float lumaSW = dot(tex2D(tex, uv + vec2(-1.0, 1.0) * inverse).rgb, luma);
  float lumaSE = dot(tex2D(tex, uv + vec2(1.0, 1.0) * inverse).rgb, luma);
  float lumaM = dot(tex2D(tex, uv).rgb, luma);
  float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));
  float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));
  vec2 dir;
  dir.x = -((lumaNW + lumaNE) - (lumaSW + lumaSE));
  dir.y = ((lumaNW + lumaSW) - (lumaNE + lumaSE));
  float reduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * (0.25 * FXAA_REDUCE_MUL), FXAA_REDUCE_MIN);
  float rcp = 1.0 / (min(abs(dir.x), abs(dir.y)) + reduce);
  dir = clamp(dir * rcp, vec2(-FXAA_SPAN_MAX), vec2(FXAA_SPAN_MAX)) * inverse;
  vec4 a = 0.5 * (tex2D(tex, uv + dir * (1.0 / 3.0 - 0.5)) + tex2D(tex, uv + dir * (2.0 / 3.0 - 0.5)));
  vec4 b = a * 0.5 + 0.25 * (tex2D(tex, uv + dir * (0.0 / 3.0 - 0.5)) + tex2D(tex, uv + dir * (3.0 / 3.0 - 0.5)));
  float lumaB = dot(b.rgb, luma);
  if (lumaB < lumaMin || lumaB > lumaMax)
    return a;
  return b;
}
void main(){    o_FragColor = fxaa(_Input, TEX0.xy);    return;}
)";

} // namespace

// ---------------------------------------------------------------- material

TFXAAMaterial::TFXAAMaterial(TVantrelRenderPassMaterialSource* ASource) : TVantrelRenderPassMaterial(ASource) { }

TFXAAMaterial::~TFXAAMaterial()
{
    // Either shader is null when DoInitialize has not filled it in, and then there is no program
    // to release.
    if (FVertexShader && FPixelShader) TVantrelContext::ReleaseProgram(FVertexShader, FPixelShader);
    // The names contain this object's address, so they must be built exactly as in DoInitialize to
    // find the same entries.
    fmx::TShaderManager::UnregisterShader(detail::Numbered("FXAA", this, ".fvs"));
    fmx::TShaderManager::UnregisterShader(detail::Numbered("FXAA", this, ".fps"));
}

void TFXAAMaterial::SetInputTexture(fmx::TTexture* AValue)
{
    // NotifyChanged runs even when the pointer stays the same. A null value makes the next DoApply
    // look for an input again.
    if (FInputTexture != AValue) FInputTexture = AValue;
    NotifyChanged();
}

fmx::TTexture* TFXAAMaterial::GetInputTexture(fmx::TContext3D* AContext)
{
    // Whatever is found below is stored, so later calls return it until SetInputTexture replaces
    // it. An input pass with no output yields null; the context's texture is tried only when there
    // is no input pass.
    if (FInputTexture || !FSource) return FInputTexture;
    if (TVantrelRenderPassController* input = FSource->GetInputPass())
        FInputTexture = input->GetOutputTexture();
    else if (auto* c = dynamic_cast<TVantrelContext*>(AContext))
        FInputTexture = c->GetCurrentTexture();
    return FInputTexture;
}

void TFXAAMaterial::DoInitialize()
{
    using detail::Numbered;
    using detail::PassProgramText;
    // Each material registers its own pair under names built from its address, so two FXAA
    // materials do not share an entry.
    FVertexShader = detail::RegisterPassShader(Numbered("FXAA", this, ".fvs"), TContextShaderKindEx::VertexShader,
        PassProgramText(detail::ScreenQuadVertexWithPosition, 1),
        {fmx::TContextShaderVariable("ShapeloomProjMatrix", VK::Matrix, 0, 4)});
    FPixelShader = detail::RegisterPassShader(Numbered("FXAA", this, ".fps"), TContextShaderKindEx::PixelShader,
        PassProgramText(FXAAPixel), {fmx::TContextShaderVariable("Input", VK::Texture, 0, 0)});
}

void TFXAAMaterial::DoApply(fmx::TContext3D& AContext)
{
    // The shaders are set on whatever context comes in, but the variables below need a
    // TVantrelContext.
    AContext.SetShaders(FVertexShader, FPixelShader);
    auto* c = dynamic_cast<TVantrelContext*>(&AContext);
    if (!c) return;
    // Without an owner pass the context's own model-view-projection matrix places the quad.
    TVantrelRenderPassController* owner = FSource ? FSource->GetOwnerPass() : nullptr;
    c->SetShaderVariable("ShapeloomProjMatrix",
        owner ? owner->GetCurrentShapeloomProjectionMatrix() : c->GetCurrentModelViewProjectionMatrix(), true);
    fmx::TTexture* input = GetInputTexture(c);
    // At design time a missing input is accepted and a null texture is passed on; at run time it
    // raises.
    const bool designing = FSource && FSource->HasState(fmx::csDesigning);
    if (!input && !designing) throw fmx::Exception("fxaa pass - input texture empty");
    c->SetShaderVariable("Input", input);
}

// ---------------------------------------------------------------- source

void TFXAAMaterialSource::UpdateFromPasses()
{
    // Without an input pass the material keeps the texture it was given, for example by
    // SetCompositeInputTexture.
    if (!FInputPass) return;
    if (auto* m = dynamic_cast<TFXAAMaterial*>(GetMaterial())) m->SetInputTexture(FInputPass->GetOutputTexture());
}

std::unique_ptr<fmx::TMaterial> TFXAAMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    // The material keeps this source and asks it for the input pass and the owner pass when it is
    // applied.
    return std::make_unique<TFXAAMaterial>(this);
}

// ---------------------------------------------------------------- pass

namespace {
// The pass renderer has no G-buffer and draws into its composite texture.
const TRendererFlags AllIgnored{TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
    TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
} // namespace

TVantrelRenderPassFXAA::TVantrelRenderPassFXAA(fmx::TComponent* AOwner) : TVantrelRenderPassController(AOwner) { }

TVantrelRenderPassFXAA::~TVantrelRenderPassFXAA()
{
    // FShader may point into FOwnedShader, so it is cleared before the object behind it is
    // destroyed.
    FShader = nullptr;
    FOwnedShader.reset();
}

void TVantrelRenderPassFXAA::InitDefaults()
{
    // The base defaults come first, because the lines below override some of them.
    TVantrelRenderPassController::InitDefaults();
    FType = TRenderPassType::Post;
    FMethod = TRenderPassMethod::RectToFBO;
    FRendererFlags = AllIgnored;
    using B = TBlendFactor;
    FBlendings[0] = TBlendSetting::Create(false, TBlendEquationFunc::befAdd, B::bfOne, B::bfOne, B::bfOne, B::bfOne);
    FIterations = 1;
    // CreateShaderSource replaces the owned source, so a repeated call would leave FShader
    // dangling if it were not cleared first.
    FShader = nullptr;
    FOwnedShader.reset();
    FShader = CreateShaderSource();
}

fmx::TMaterialSource* TVantrelRenderPassFXAA::CreateShaderSource()
{
    // Each call destroys the previous source, and pointers returned earlier die with it. The
    // caller gets a borrowed pointer.
    FOwnedShader = std::make_unique<TFXAAMaterialSource>(this);
    return FOwnedShader.get();
}

void TVantrelRenderPassFXAA::CreateRenderer()
{
    // Set again right before the renderer is made, so a change to the flags since InitDefaults has
    // no effect on it.
    FRendererFlags = AllIgnored;
    TVantrelRenderPassController::CreateRenderer();
}

TFXAAMaterial* TVantrelRenderPassFXAA::Material() const
{
    // Gives null when FShader has no valid material or one of another type; callers have to check.
    return dynamic_cast<TFXAAMaterial*>(fmx::TMaterialSource::ValidMaterial(FShader));
}

void TVantrelRenderPassFXAA::SetCompositeInputTexture(fmx::TTexture* ATexture)
{
    if (!FShader) return;
    // If the old base stayed, iteration 0 would put it back over ATexture. With null, iteration 0
    // adopts the material's input as the new base.
    FBaseTexture = nullptr;
    if (TFXAAMaterial* m = Material()) m->SetInputTexture(ATexture);
}

fmx::TTexture* TVantrelRenderPassFXAA::GetFinalOutputTexture()
{
    if (FRenderer && FRenderer->GetCompositeTexture()) return FRenderer->GetCompositeTexture()->GetTexture();
    return GetOutputTexture();
}

void TVantrelRenderPassFXAA::DoBeginSetup(int32_t ACount, TRenderPass* APass)
{
    TVantrelRenderPassController::DoBeginSetup(ACount, APass);
    auto* c = dynamic_cast<TVantrelContext*>(SharedContext());
    if (!c) return;
    using S = fmx::TContextState;
    c->SetContextStates({S::csZTestOff, S::csZWriteOff, S::csColorWriteOn, S::csFrontFace});
    TMatrix3D camera;
    float angle = 45.0f;
    // Without a viewport camera the context keeps the camera and angle it had; 45 is then not
    // used.
    if (FViewport && FViewport->GetCurrentCamera(camera, angle)) {
        c->SetCameraMatrix(camera);
        c->SetCameraAngleOfView(angle);
    }
    TFXAAMaterial* m = Material();
    if (!m) return;
    // Each further iteration smooths the previous result. A texture read while it is drawn into
    // gives undefined results, so the iterations alternate between the pass's image and a second
    // texture, arranged so that the last one draws the pass's image.
    fmx::TTexture* output = GetFBOTexture();
    const int32_t iterations = std::max(FIterations, 1);
    // Counted back from the last iteration, which has to land in the output. With 3 iterations,
    // ACount 0, 1, 2 draw into output, ping-pong, output; with 2 they draw into ping-pong, output.
    const bool intoOutput = (iterations - 1 - ACount) % 2 == 0;
    fmx::TTexture* target = intoOutput || !output ? output : PingPongTexture(output);
    if (ACount == 0) {
        // The first iteration always starts from the composite image.
        if (!FBaseTexture)
            FBaseTexture = m->GetInputTexture();
        else
            m->SetInputTexture(FBaseTexture);
    } else {
        // Reads the texture the previous iteration drew: the ping-pong texture when drawing into
        // the output, the output otherwise.
        m->SetInputTexture(intoOutput && output ? PingPongTexture(output) : GetOutputTexture());
    }
    // Attached before the clear below, so that the clear falls on this iteration's target.
    if (target) c->AttachTextureToDefaultBuffer(target, TRenderTarget::Color_0);
    if (ACount == 0)
        if (TFrameBufferObject* fbo = c->GetDefaultFrameBuf())
            fbo->Clear(TRenderTarget::Color_0, TAlphaColorF(0, 0, 0, 0), 1.0f, 0, true);
}

fmx::TTexture* TVantrelRenderPassFXAA::PingPongTexture(fmx::TTexture* AOutput)
{
    // AOutput must not be null. While the size matches, the same texture comes back, so one
    // iteration can read what the previous one drew.
    if (!FPingPongTexture || FPingPongTexture->GetWidth() != AOutput->GetWidth() ||
        FPingPongTexture->GetHeight() != AOutput->GetHeight()) {
        FPingPongTexture = TVantrelTexture::Create();
        // The same format and filters: the next iteration samples it as it would the image.
        FPingPongTexture->Assign(AOutput);
        // Emptied before Initialize so that no pixel data taken over from AOutput goes into the
        // new texture; its content comes from drawing.
        FPingPongTexture->Buffer = nullptr;
        FPingPongTexture->BufferSize = 0;
        FPingPongTexture->SetStyle({fmx::TTextureStyle::RenderTarget});
        FPingPongTexture->Initialize();
    }
    return FPingPongTexture.get();
}

void TVantrelRenderPassFXAA::DoEndSetup(int32_t ACount, TRenderPass* APass)
{
    // Mirrors DoBeginSetup, where the base runs first: here it runs last, and also without a
    // TVantrelContext.
    if (auto* c = dynamic_cast<TVantrelContext*>(SharedContext())) {
        using S = fmx::TContextState;
        // The quad was drawn as a 2D scene; what comes next draws in 3D.
        c->SetContextStates({S::csZTestOff, S::csZWriteOff, S::csFrontFace, S::cs3DScene});
    }
    TVantrelRenderPassController::DoEndSetup(ACount, APass);
}

} // namespace vantrel
