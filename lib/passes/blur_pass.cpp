/*
 * Blurs a texture by drawing a screen quad, in one iteration for the radial type and by default in
 * two, horizontal then vertical, for the fast and Gaussian types. A pass owns a material source,
 * the source creates the material, and the material holds the pixel programs and the settings that
 * the pass properties forward to. For each iteration DoBeginSetup records its number and, in
 * ping-pong mode, selects the input and attaches the target; DoApply then picks the program and
 * fills its uniforms. Both rely on the same parity: odd iterations read the ping-pong texture and
 * blur vertically.
 */
#include "lib/passes/blur_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/core/sysutils.h"
#include "framework/scene3d/context3d.h"
#include "framework/scene3d/textures.h"
#include "lib/context/context.h"
#include "lib/context/texturing.h"
#include "lib/passes/pass_glsl.h"
#include "lib/passes/renderer.h"
#include "lib/passes/viewport_link.h"

namespace vantrel {

namespace {

using fmx::TContextShaderVariable;
using fmx::TContextState;
using VK = fmx::TContextShaderVariableKind;

// The radius has two components because texture coordinates are relative: DoApply divides by width
// and height separately, which keeps the blur round in pixels on an input that is not square.
constexpr const char* RadialUniforms = R"(uniform sampler2D _Input;
uniform vec2 _Radius;
uniform float _Exposure;
in vec4 v_Position;
in vec4 TEX0;
layout(location = 0) out vec4 o_FragColor;
)";

// Shared by the fast and Gaussian programs, which is why FastVariables can describe both. _Width
// is a divisor in each of them, so a larger value moves the samples closer together.
constexpr const char* FastUniforms = R"(uniform sampler2D _Input;
uniform float _Width;
in vec4 v_Position;
in vec4 TEX0;
layout(location = 0) out vec4 o_FragColor;
)";

constexpr const char* Sampling = R"(vec4 tex2D(sampler2D s, vec2 uv) { return texture(s, uv); }
vec4 tex2DProj(sampler2D s, vec4 uv) { return textureProj(s, uv); }
vec4 tex3D(sampler3D s, vec3 uv) { return texture(s, uv); }
vec4 texCube(samplerCube s, vec3 uv) { return texture(s, uv); }
)";

// Of the programs built here only the radial one includes this block. toneMap scales by the
// exposure, applies the Narkowicz curve with its clamp to 0..1 and then the 1/2.2 gamma, so an
// exposure of 0 gives black.
constexpr const char* ToneMapping = R"(const float GAMMA = 2.2;
const float INV_GAMMA = 1.0 / GAMMA;
const mat3 ACESInputMat = mat3(0.59719, 0.07600, 0.02840, 0.35458, 0.90834, 0.13383, 0.04823, 0.01566, 0.83777);
const mat3 ACESOutputMat = mat3(1.60475, -0.10208, -0.00327, -0.53108, 1.10813, -0.07276, -0.07367, -0.00605, 1.07602);
vec3 linearTosRGB(vec3 color) { return pow(color, vec3(INV_GAMMA)); }
vec3 sRGBToLinear(vec3 srgbIn) { return vec3(pow(srgbIn.xyz, vec3(GAMMA))); }
vec4 sRGBToLinear(vec4 srgbIn) { return vec4(sRGBToLinear(srgbIn.xyz), srgbIn.w); }
float sFloatToLinear(float v) { return pow(v, GAMMA); }
vec3 toneMapACES_Narkowicz(vec3 color)
{
  const float A = 2.51;
  const float B = 0.03;
  const float C = 2.43;
  const float D = 0.59;
  const float E = 0.14;
  return clamp((color * (A * color + B)) / (color * (C * color + D) + E), 0.0, 1.0);
}
vec3 RRTAndODTFit(vec3 color)
{
  vec3 a = color * (color + 0.0245786) - 0.000090537;
  vec3 b = color * (0.983729 * color + 0.4329510) + 0.238081;
  return a / b;
}
vec3 toneMapACES_Hill(vec3 color)
{
  color = ACESInputMat * color;
  color = RRTAndODTFit(color);
  color = ACESOutputMat * color;
  return clamp(color, 0.0, 1.0);
}
vec3 toneMap(vec3 color, float exposure)
{
  return linearTosRGB(toneMapACES_Narkowicz(color * exposure));
}
)";

// 32 directions of 8 samples each around the centre sample; the sum is divided by 8 x 32 - 15.
constexpr const char* RadialMain = R"(void main()
{
  const float Pi2 = 6.28318530718;
  const int Directions = 32;
  const int Quality = 8;
  vec4 Color = tex2D(_Input, TEX0.xy);
  for (int k = 0; k < Directions; ++k)
  {
    float d = float(k) * Pi2 / float(Directions);
    for (int q = 1; q <= Quality; ++q)
    {
      float i = float(q) / float(Quality);
      Color += tex2D(_Input, TEX0.xy + vec2(cos(d), sin(d)) * _Radius * i);
    }
  }
  Color /= float(Quality * Directions - 15);
  o_FragColor = vec4(toneMap(Color.rgb, _Exposure), Color.a);
}
)";

// The 19 weights add up to about 1, so the generated shader can sum the samples without dividing
// and keeps the brightness of an even area. Changed weights must keep that sum.
constexpr float FastWeights[19] = {0.03887254f, 0.0431734808f, 0.0473619401f, 0.051319249f, 0.0549249202f, 0.058062654f,
    0.0606265292f, 0.0625268966f, 0.0636955872f, 0.03887254f, 0.0636955872f, 0.0625268966f, 0.0606265292f, 0.058062654f,
    0.0549249202f, 0.051319249f, 0.0473619401f, 0.0431734808f, 0.03887254f};

// Writes the loop out as 19 separate sample lines, with offsets and weights as literals. The
// horizontal and vertical programs differ only in which component of the offset is zero.
std::string FastTaps(bool AVertical)
{
    std::string text = "void main()\n{\n  vec4 sum = vec4(0.0);\n";
    // k + 8 runs from 0 to 18 and covers FastWeights exactly; changing these bounds means resizing
    // the table. For k = -8 the horizontal offset text is vec2(-8.0 / _Width, 0.0).
    for (int k = -8; k <= 10; ++k) {
        const std::string offset = std::to_string(k) + ".0 / _Width";
        const std::string shift = AVertical ? "vec2(0.0, " + offset + ")" : "vec2(" + offset + ", 0.0)";
        char weight[32];
        std::snprintf(weight, sizeof weight, "%.10g", static_cast<double>(FastWeights[k + 8]));
        // The clamp keeps samples near the border inside the texture, so the edge is repeated
        // whatever wrap mode the texture has.
        text += "  sum += tex2D(_Input, clamp(TEX0.xy + " + shift + ", 0.0, 1.0)) * " + weight + ";\n";
    }
    return text + "  o_FragColor = sum;\n}\n";
}

// KERNEL_SIZE / 2 is an integer division, so the GaussianBlur loop runs from -17 to 17, 35
// samples. Dividing by the summed weights keeps the brightness for each sigma and cancels the
// constant factor in gauss.
constexpr const char* GaussFunctions = R"(#define PI 3.14159265
#define KERNEL_SIZE 35
float gauss(float x, float sigma)
{
  return 1.0 / (2.0 * PI * sigma * sigma) * exp(-(x * x) / (2.0 * sigma * sigma));
}
float gauss(float x, float y, float sigma)
{
  return 1.0 / (2.0 * PI * sigma * sigma) * exp(-(x * x + y * y) / (2.0 * sigma * sigma));
}
struct pixel_info
{
  vec2 uv;
  vec2 texelSize;
};
vec4 GaussianBlur(sampler2D tex, pixel_info info, float sigma, vec2 dir)
{
  vec4 color = vec4(0.0);
  float sum = 0.0;
  for (int k = -(KERNEL_SIZE / 2); k <= KERNEL_SIZE / 2; ++k)
  {
    float weight = gauss(float(k), sigma) + gauss(float(k) + 1.0, sigma);
    color += tex2D(tex, info.uv + float(k) * info.texelSize * dir) * weight;
    sum += weight;
  }
  return color / sum;
}
vec4 GaussianBlurLinearSampling(sampler2D tex, pixel_info info, float sigma, vec2 dir)
{
  vec4 color = vec4(0.0);
  float sum = 0.0;
  for (int k = -(KERNEL_SIZE / 2); k <= KERNEL_SIZE / 2; k += 2)
  {
    float weight = gauss(float(k), sigma) + gauss(float(k) + 1.0, sigma);
    color += tex2D(tex, info.uv + (float(k) + 0.5) * info.texelSize * dir) * weight;
    sum += weight;
  }
  return color / sum;
}
)";

// Sigma is fixed at 7, so the blur amount acts through _Width alone: one step is 1 / _Width, and
// the outermost sample lies 17 / _Width from the centre.
std::string GaussMain(bool AVertical)
{
    return std::string(
               "void main()\n{\n  pixel_info info;\n  info.uv = TEX0.xy;\n  info.texelSize = 1.0 / vec2(_Width);\n"
               "  o_FragColor = GaussianBlur(_Input, info, 7.0, ") +
        (AVertical ? "vec2(0.0, 1.0)" : "vec2(1.0, 0.0)") + ");\n}\n";
}

// The names lack the underscore of the GLSL uniforms; DoApply uses these same spellings when it
// sets the values.
fmx::TContextShaderVariables FastVariables()
{
    return {TContextShaderVariable("Input", VK::Texture, 0, 0), TContextShaderVariable("Width", VK::Float, 1, 1)};
}

// The quad comes in the target's pixels (see the controller's screen-quad draw): the platform's
// 2D scene maps them with its screen matrix, top row up.
TMatrix3D ScreenQuadMatrix(const fmx::TContext3D& AContext)
{
    // The lower limit of 1 avoids a division by zero on an empty context. For 200 x 100, pixel (0,
    // 0) maps to (-1, 1) and pixel (200, 100) to (1, -1); the offset sits in the last row because
    // vectors are rows here.
    const float w = std::max(1, AContext.GetWidth()), h = std::max(1, AContext.GetHeight());
    return TMatrix3D(2.0f / w, 0, 0, 0, 0, -2.0f / h, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1);
}

} // namespace

// ---------------------------------------------------------------- material

TBlurMaterial::~TBlurMaterial()
{
    // Programs are pairs of the one vertex shader with each pixel shader, so they are released
    // pair by pair while the shader pointers are still registered. Null entries, as after an
    // initialisation that did not run, are skipped.
    for (fmx::TContextShader* ps : {FPixelShader, FFastBlurH, FFastBlurV, FGaussBlurH, FGaussBlurV})
        if (FVertexShader && ps) TVantrelContext::ReleaseProgram(FVertexShader, ps);
    // The names are rebuilt from the same prefixes and this pointer as in DoInitialize; a prefix
    // changed in one place must be changed in the other.
    fmx::TShaderManager::UnregisterShader(detail::Numbered("CustomBlur", this, ".fvs"));
    for (const char* prefix :
        {"CustomRadialBlurH", "CustomFastBlurH", "CustomFastBlurV", "CustomGaussBlurH", "CustomGaussBlurV"})
        fmx::TShaderManager::UnregisterShader(detail::Numbered(prefix, this, ".fps"));
}

// Out of range values are limited, not rejected: 20 becomes 15, and a negative amount becomes 0,
// which DoApply handles separately.
void TBlurMaterial::SetBlurAmount(float AValue) { FBlurAmount = std::clamp(AValue, 0.0f, 15.0f); }

void TBlurMaterial::SetInputTexture(fmx::TTexture* AValue)
{
    // Setting the same texture again returns early, so the repeated calls made for each iteration
    // raise no needless change notification.
    if (AValue == FInputTexture) return;
    FInputTexture = AValue;
    NotifyChanged();
}

// Registers all five pixel shaders at once, so that a later change of type or direction only makes
// DoApply choose another pointer.
void TBlurMaterial::DoInitialize()
{
    using detail::Numbered;
    using detail::PassProgramText;
    using detail::RegisterPassShader;
    const auto P = TContextShaderKindEx::PixelShader;
    FVertexShader = RegisterPassShader(Numbered("CustomBlur", this, ".fvs"), TContextShaderKindEx::VertexShader,
        PassProgramText(detail::ScreenQuadVertexWithPosition),
        {TContextShaderVariable("ShapeloomProjMatrix", VK::Matrix, 0, 4)});
    FPixelShader = RegisterPassShader(Numbered("CustomRadialBlurH", this, ".fps"), P,
        PassProgramText(std::string(RadialUniforms) + Sampling + ToneMapping + RadialMain),
        {TContextShaderVariable("Input", VK::Texture, 0, 0), TContextShaderVariable("Radius", VK::Float2, 1, 1),
            TContextShaderVariable("Exposure", VK::Float, 2, 1)});
    FFastBlurH = RegisterPassShader(Numbered("CustomFastBlurH", this, ".fps"), P,
        PassProgramText(std::string(FastUniforms) + Sampling + FastTaps(false)), FastVariables());
    FFastBlurV = RegisterPassShader(Numbered("CustomFastBlurV", this, ".fps"), P,
        PassProgramText(std::string(FastUniforms) + Sampling + FastTaps(true)), FastVariables());
    FGaussBlurH = RegisterPassShader(Numbered("CustomGaussBlurH", this, ".fps"), P,
        PassProgramText(std::string(FastUniforms) + Sampling + GaussFunctions + GaussMain(false)), FastVariables());
    FGaussBlurV = RegisterPassShader(Numbered("CustomGaussBlurV", this, ".fps"), P,
        PassProgramText(std::string(FastUniforms) + Sampling + GaussFunctions + GaussMain(true)), FastVariables());
}

fmx::TTexture* TBlurMaterial::GetInputTexture(fmx::TContext3D* AContext)
{
    // An input pass takes precedence; without one, a TVantrelContext supplies its current texture.
    // Either result overwrites FInputTexture, even with null. The stored texture is used unchanged
    // only when there is no source, or neither an input pass nor a TVantrelContext.
    if (FSource) {
        if (TVantrelRenderPassController* input = FSource->GetInputPass())
            FInputTexture = input->GetOutputTexture();
        else if (auto* c = dynamic_cast<TVantrelContext*>(AContext))
            FInputTexture = c->GetCurrentTexture();
    }
    return FInputTexture;
}

void TBlurMaterial::DoApply(fmx::TContext3D& AContext)
{
    auto* source = dynamic_cast<TBlurMaterialSource*>(FSource);
    // The cast yields null when the source belongs to something other than a blur pass; the
    // direction then comes from FBlurMode.
    auto* pass = dynamic_cast<TVantrelRenderPassBlur*>(source ? source->GetOwnerPass() : nullptr);
    const bool pingPong = pass && pass->GetPingPongMode();
    // In ping-pong mode the iteration number overrides FBlurMode: iteration 0 is horizontal and
    // iteration 1 vertical, matching the texture swap in DoBeginSetup.
    const bool vertical = pingPong ? (source && source->GetIteration() % 2 != 0) : FBlurMode == TPassBlurMode::Vertical;
    fmx::TContextShader* pixel = FPixelShader;
    if (FBlurType == TPassBlurType::FastBlur)
        pixel = vertical ? FFastBlurV : FFastBlurH;
    else if (FBlurType == TPassBlurType::GaussianBlur)
        pixel = vertical ? FGaussBlurV : FGaussBlurH;
    AContext.SetShaders(FVertexShader, pixel);
    auto* c = dynamic_cast<TVantrelContext*>(&AContext);
    // With row vectors the left factor applies first: the current matrix places the quad in
    // pixels, then the screen matrix takes pixels to clip space.
    if (c) c->SetShaderVariable("ShapeloomProjMatrix", c->GetCurrentMatrix() * ScreenQuadMatrix(*c), true);

    fmx::TTexture* input = GetInputTexture(&AContext);
    // A missing input is an error at run time, but in the form designer the material simply draws
    // without one, since passes may not be connected yet.
    if (!input) {
        if (!(source && source->HasState(fmx::csDesigning))) throw fmx::Exception("blur pass - input texture empty");
        return;
    }
    AContext.SetShaderVariable("Input", input);
    // A single float travels in the first component of a vector, with a count of 1; Width below is
    // passed the same way.
    const fmx::TVector3D exposure(FExposure, 0, 0, 0);
    AContext.SetShaderVariable("Exposure", &exposure, 1);
    if (FBlurType == TPassBlurType::FastBlur || FBlurType == TPassBlurType::GaussianBlur) {
        const float extent =
            static_cast<float>(FBlurMode == TPassBlurMode::Horizontal ? input->GetWidth() : input->GetHeight());
        // One sample step becomes FBlurAmount pixels along the chosen extent: 1000 pixels and an
        // amount of 5 give a Width of 200, and 1 / 200 of the texture is 5 pixels. An amount of 0
        // uses 32 instead of dividing by zero.
        const fmx::TVector3D width(FBlurAmount > 0 ? extent / FBlurAmount : 32.0f, 0, 0, 0);
        AContext.SetShaderVariable("Width", &width, 1);
    } else {
        // The outermost ring lies four pixels away for each unit of blur: an amount of 5 on a 1000
        // pixel wide input gives 20 / 1000 = 0.02. At 0 the radius is zero and all samples fall on
        // the centre.
        const float a = FBlurAmount * 4.0f;
        float w = static_cast<float>(input->GetWidth()), h = static_cast<float>(input->GetHeight());
        if (FBlurAmount <= 0) {
            w = static_cast<float>(AContext.GetWidth());
            h = static_cast<float>(AContext.GetHeight());
        }
        const fmx::TVector3D radius(w > 0 ? a / w : 0, h > 0 ? a / h : 0, 0, 0);
        AContext.SetShaderVariable("Radius", &radius, 1);
    }
}

// ---------------------------------------------------------------- sources

std::unique_ptr<fmx::TMaterial> TBlurMaterialSource::CreateMaterial()
{
    // The overrides in the derived sources do not call this one, so each has to set FHasMaterial
    // itself before it creates its own material type.
    FHasMaterial = true;
    return std::make_unique<TBlurMaterial>(this);
}

std::unique_ptr<fmx::TMaterial> TEmissiveBlurMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return std::make_unique<TEmissiveBlurMaterial>(this);
}

std::unique_ptr<fmx::TMaterial> TGlobalIllumBlurMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return std::make_unique<TGlobalIllumBlurMaterial>(this);
}

std::unique_ptr<fmx::TMaterial> TVSMBlurMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return std::make_unique<TVSMBlurMaterial>(this);
}

void TBlurMaterialSource::UpdateFromPasses()
{
    // Without an input pass the texture already stored in the material stays as it is.
    if (FInputPass) Blur()->SetInputTexture(FInputPass->GetOutputTexture());
}

// ---------------------------------------------------------------- blur pass

TVantrelRenderPassBlur::TVantrelRenderPassBlur(fmx::TComponent* AOwner) : TVantrelRenderPassController(AOwner)
{
    FIterations = 1;
    FPingPongMode = true;
}

TVantrelRenderPassBlur::~TVantrelRenderPassBlur()
{
    // FShader only borrows the object that FOwnedShader owns, so it is cleared first and never
    // points to a destroyed source.
    FShader = nullptr;
    FOwnedShader.reset();
    // The renderer's context may still have it attached: the renderer goes first.
    FreeRenderer();
    FPingPongTexture.reset();
}

void TVantrelRenderPassBlur::InitDefaults()
{
    // The base defaults come first, because the lines below replace some of them.
    TVantrelRenderPassController::InitDefaults();
    // The composite renderers come later; one image is all a blur needs.
    FRendererType = TRendererType::LegacyRenderer;
    FType = TRenderPassType::Post;
    FMethod = TRenderPassMethod::RectToFBO;
    FRendererFlags = TRendererFlags{TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
        TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    using B = TBlendFactor;
    FBlendings[0] = TBlendSetting::Create(false, TBlendEquationFunc::befAdd, B::bfOne, B::bfOne, B::bfOne, B::bfOne);
    // Needs the settings above in place only for the pass itself; the derived passes supply their
    // own CreateShaderSource to get a matching source type. FShader stays a borrowed pointer.
    FShader = CreateShaderSource();
}

TBlurMaterialSource* TVantrelRenderPassBlur::CreateShaderSource()
{
    FOwnedShader = std::make_unique<TBlurMaterialSource>(this);
    return FOwnedShader.get();
}

// The blur settings live in the material and not in the pass. These accessors dereference
// BlurSource() directly, so they may be called only once InitDefaults has created the source.
TPassBlurType TVantrelRenderPassBlur::GetBlurType() { return BlurSource()->Blur()->GetBlurType(); }

void TVantrelRenderPassBlur::SetBlurType(TPassBlurType AValue)
{
    // The type must be stored before SetIterations runs, since that method reads it back. In the
    // other order, a change from radial to Gaussian would still see the radial type and reduce 2
    // to 1.
    BlurSource()->Blur()->SetBlurType(AValue);
    SetIterations(AValue == TPassBlurType::RadialBlur ? 1 : 2);
}

TPassBlurMode TVantrelRenderPassBlur::GetBlurMode() { return BlurSource()->Blur()->GetBlurMode(); }
void TVantrelRenderPassBlur::SetBlurMode(TPassBlurMode AValue) { BlurSource()->Blur()->SetBlurMode(AValue); }
float TVantrelRenderPassBlur::GetBlurAmount() { return BlurSource()->Blur()->GetBlurAmount(); }
void TVantrelRenderPassBlur::SetBlurAmount(float AValue) { BlurSource()->Blur()->SetBlurAmount(AValue); }
float TVantrelRenderPassBlur::GetExposure() { return BlurSource()->Blur()->GetExposure(); }
void TVantrelRenderPassBlur::SetExposure(float AValue) { BlurSource()->Blur()->SetExposure(AValue); }

void TVantrelRenderPassBlur::SetIterations(int32_t AValue)
{
    TBlurMaterialSource* source = BlurSource();
    // The radial program covers all directions in one draw, so other counts are ignored for it, as
    // they are when there is no source yet.
    const bool radial = !source || source->Blur()->GetBlurType() == TPassBlurType::RadialBlur;
    FIterations = radial ? 1 : AValue;
}

void TVantrelRenderPassBlur::CreateRenderer()
{
    // A framework exception disables this pass instead of reaching the caller; exceptions of
    // unrelated types still pass through.
    try {
        TVantrelRenderPassController::CreateRenderer();
    } catch (const fmx::Exception& e) {
        DisableAfterSetupFailure(e);
    }
}

void TVantrelRenderPassBlur::ResizeRenderer(const fmx::TPoint& ASize, float AScale)
{
    try {
        TVantrelRenderPassController::ResizeRenderer(ASize, AScale);
    } catch (const fmx::Exception& e) {
        DisableAfterSetupFailure(e);
    }
}

fmx::TTexture* TVantrelRenderPassBlur::GetFinalOutputTexture()
{
    // The last iteration in ping-pong mode draws into the FBO texture, for odd and even counts
    // alike, so that is where the finished image lies and not in the ping-pong texture.
    if (FPingPongMode && FRenderer) return GetFBOTexture();
    return GetOutputTexture();
}

void TVantrelRenderPassBlur::DoBeginSetup(int32_t ACount, TRenderPass* APass)
{
    TVantrelRenderPassController::DoBeginSetup(ACount, APass);
    auto* c = dynamic_cast<TVantrelContext*>(SharedContext());
    if (!FRenderer || !c) return;
    TMemoryBarrierFlags all;
    // The loop relies on the flags being numbered without gaps from 0 to ShaderStorageBarrierBit,
    // which is included.
    for (int f = 0; f <= static_cast<int>(TMemoryBarrierFlag::ShaderStorageBarrierBit); ++f)
        all.Include(static_cast<TMemoryBarrierFlag>(f));
    c->SetMemoryBarrierBits(all);
    c->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csColorWriteOn,
        TContextState::csFrontFace});
    TMatrix3D camera;
    float angle = 45.0f;
    // If there is no viewport or it has no current camera, the context keeps its camera and angle;
    // the 45 degrees are then not applied.
    if (FViewport && FViewport->GetCurrentCamera(camera, angle)) {
        c->SetCameraMatrix(camera);
        c->SetCameraAngleOfView(angle);
    }
    TBlurMaterialSource* source = BlurSource();
    if (!source) return;
    // Stored before the ping-pong check below, because DoApply reads it from the source to choose
    // the direction.
    source->SetIteration(ACount);
    if (!FPingPongMode) return;
    TBlurMaterial* blur = source->Blur();
    fmx::TTexture* output = GetFBOTexture();
    // With two iterations, 0 reads the base texture and draws into the ping-pong texture, and 1
    // reads that and draws into the output. With a single iteration, 0 draws straight into the
    // output.
    if (ACount % 2 != 0) {
        // The previous iteration drew into the ping-pong texture; this one draws the output.
        blur->SetInputTexture(
            FPingPongTexture ? static_cast<fmx::TTexture*>(FPingPongTexture.get()) : GetOutputTexture());
        if (output) c->AttachTextureToDefaultBuffer(output, TRenderTarget::Color_0);
    } else {
        // The first even iteration remembers the original input, since the odd one replaces the
        // material's input with the ping-pong texture. It is kept for later frames, so code that
        // sets a new input has to clear FBaseTexture.
        if (!FBaseTexture)
            FBaseTexture = blur->GetInputTextureField();
        else
            blur->SetInputTexture(FBaseTexture);
        // An odd iteration follows: this one's result goes to the ping-pong texture.
        if (output && ACount + 1 < FIterations) {
            // Created on first use and again when the output size changes, so both iterations work
            // at the same resolution. Size and style have to be set before Initialize.
            if (!FPingPongTexture || FPingPongTexture->GetWidth() != output->GetWidth() ||
                FPingPongTexture->GetHeight() != output->GetHeight()) {
                FPingPongTexture = TVantrelTexture::Create();
                FPingPongTexture->SetSize(output->GetWidth(), output->GetHeight());
                FPingPongTexture->SetStyle({fmx::TTextureStyle::RenderTarget});
                FPingPongTexture->Initialize();
            }
            c->AttachTextureToDefaultBuffer(FPingPongTexture.get(), TRenderTarget::Color_0);
        } else if (output) {
            c->AttachTextureToDefaultBuffer(output, TRenderTarget::Color_0);
        }
    }
    // Must follow the attachment above, so that it clears the texture this iteration draws into
    // and not the one it is about to read.
    if (TFrameBufferObject* fbo = GetFBO()) fbo->Clear(TRenderTarget::Color_0, TAlphaColorF(0, 0, 0, 0), 1.0f, 0, true);
}

void TVantrelRenderPassBlur::DoEndSetup(int32_t ACount, TRenderPass* APass)
{
    if (FRenderer)
        if (auto* c = dynamic_cast<TVantrelContext*>(SharedContext())) {
            // Depth testing and writing are switched off again before the base class finishes,
            // whatever the drawing in between left set.
            c->SetContextState(TContextState::csZTestOff);
            c->SetContextState(TContextState::csZWriteOff);
            c->SetContextState(TContextState::csFrontFace);
        }
    TVantrelRenderPassController::DoEndSetup(ACount, APass);
}

// ---------------------------------------------------------------- emissive blur

TBlurMaterialSource* TVantrelRenderPassEmissiveBlur::CreateShaderSource()
{
    FOwnedShader = std::make_unique<TEmissiveBlurMaterialSource>(this);
    return FOwnedShader.get();
}

fmx::TTexture* TVantrelRenderPassEmissiveBlur::GetEmissiveTexture() const
{
    auto* source = dynamic_cast<TBlurMaterialSource*>(FShader);
    return source ? source->Blur()->GetInputTextureField() : nullptr;
}

void TVantrelRenderPassEmissiveBlur::SetEmissiveTexture(fmx::TTexture* AValue)
{
    // Forgets the remembered input, otherwise the next even iteration would put the previous
    // texture back.
    FBaseTexture = nullptr;
    if (TBlurMaterialSource* source = BlurSource()) source->Blur()->SetInputTexture(AValue);
}

// ---------------------------------------------------------------- GI blur

TBlurMaterialSource* TVantrelRenderPassGlobalIllumBlur::CreateShaderSource()
{
    FOwnedShader = std::make_unique<TGlobalIllumBlurMaterialSource>(this);
    return FOwnedShader.get();
}

void TVantrelRenderPassGlobalIllumBlur::RefreshInput()
{
    // The request is cleared even when there is no pass to read from, so it is not repeated in
    // each iteration.
    FDoUpdateTexture = false;
    if (BlurSource() && FGlobalIllumPass) {
        FBaseTexture = nullptr;
        BlurSource()->Blur()->SetInputTexture(FGlobalIllumPass->GetOutputTexture());
    }
}

void TVantrelRenderPassGlobalIllumBlur::SetGlobalIllumPass(TVantrelRenderPassController* AValue)
{
    // Removing the old registration before adding the new one also works when the same pass is set
    // twice. The notification lets Notification drop the pointer when that pass is destroyed.
    if (FGlobalIllumPass) FGlobalIllumPass->RemoveFreeNotification(this);
    FGlobalIllumPass = AValue;
    if (AValue) AValue->FreeNotification(this);
    RefreshInput();
}

void TVantrelRenderPassGlobalIllumBlur::DoBeginSetup(int32_t ACount, TRenderPass* APass)
{
    TVantrelRenderPassBlur::DoBeginSetup(ACount, APass);
    if (FDoUpdateTexture) RefreshInput();
}

void TVantrelRenderPassGlobalIllumBlur::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    TVantrelRenderPassBlur::Notification(AComponent, AOperation);
    if (AOperation == fmx::opRemove && AComponent && AComponent == FGlobalIllumPass) FGlobalIllumPass = nullptr;
}

// ---------------------------------------------------------------- VSM blur

void TVantrelRenderPassVSMBlur::InitDefaults()
{
    TVantrelRenderPassBlur::InitDefaults();
    FType = TRenderPassType::Pre;
    FViewportSize = fmx::TPoint(1024, 1024);
    FOverwriteViewportSize = true;
    // Assigned directly and not through SetIterations, so the radial rule there does not apply.
    // Two iterations give the fast and Gaussian types one horizontal and one vertical draw.
    FIterations = 2;
}

TBlurMaterialSource* TVantrelRenderPassVSMBlur::CreateShaderSource()
{
    FOwnedShader = std::make_unique<TVSMBlurMaterialSource>(this);
    return FOwnedShader.get();
}

TVantrelRenderPassController* TVantrelRenderPassVSMBlur::GetVSMStoreDepth() const
{
    // The source's input pass is the only record of this setting; the pass keeps no second pointer
    // that could get out of step.
    auto* source = dynamic_cast<TBlurMaterialSource*>(FShader);
    return source ? source->GetInputPass() : nullptr;
}

void TVantrelRenderPassVSMBlur::SetVSMStoreDepth(TVantrelRenderPassController* AValue)
{
    TBlurMaterialSource* source = BlurSource();
    if (!source) return;
    if (source->GetInputPass()) source->GetInputPass()->RemoveFreeNotification(this);
    source->SetInputPass(AValue);
    if (AValue) AValue->FreeNotification(this);
}

void TVantrelRenderPassVSMBlur::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    // Compared before the base class handles the removal, while the source still names its input
    // pass. Clearing it keeps UpdateFromPasses and GetInputTexture from using a destroyed pass.
    if (AOperation == fmx::opRemove && AComponent && AComponent == GetVSMStoreDepth())
        if (TBlurMaterialSource* source = BlurSource()) source->SetInputPass(nullptr);
    TVantrelRenderPassBlur::Notification(AComponent, AOperation);
}

} // namespace vantrel
