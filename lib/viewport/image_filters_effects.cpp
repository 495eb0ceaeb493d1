/*
 * Builds the blur, glow and reflection shaders as text and feeds them their parameters. Blur and
 * both glows work in two passes: the first spreads the input along x, the second spreads that
 * result along y, and SetupPass sets the tap spacing for the axis of its pass. The kernels, the
 * tap function and the alpha sum are text blocks joined in that order, since each later block uses
 * names from the earlier ones. The reflection is a single pass without a kernel.
 */
#include "lib/viewport/image_filters_effects.h"

#include <charconv>

#include "lib/viewport/image_filters_glsl.h"

namespace vantrel {

using fmx::Single;
using fmx::TFilterValueRec;
using K = fmx::TContextShaderVariableKind;

// Symmetric about 0. The weights are those of the framework's kernel, whose taps ran from -8
// to +10 about a mirror axis at +1 and so moved the image by a pixel; here the axis is the
// sampled pixel itself.
const float BlurKernel[BlurTapCount] = {0.03887254f, 0.0431734808f, 0.0473619401f, 0.051319249f, 0.0549249202f,
    0.058062654f, 0.0606265292f, 0.0625268966f, 0.0636955872f, 0.03887254f, 0.0636955872f, 0.0625268966f, 0.0606265292f,
    0.058062654f, 0.0549249202f, 0.051319249f, 0.0473619401f, 0.0431734808f, 0.03887254f};

// Symmetric about index 7, the sampled pixel. The sum above 1 makes AlphaSum reach about 1.07 deep
// inside an opaque area.
const float GlowKernel[GlowTapCount] = {0.034537863f, 0.0481169038f, 0.0599573553f, 0.0717819855f, 0.082568936f,
    0.0912527889f, 0.0968955457f, 0.0988529697f, 0.0968955457f, 0.0912527889f, 0.082568936f, 0.0717819855f,
    0.0599573553f, 0.0481169038f, 0.034537863f};

namespace {

// The direction in which a pass spreads its taps. Splitting the work by axis costs 19 + 19 samples
// a pixel for the blur, where a square kernel would need 19 * 19 = 361.
enum class TAxis { Horizontal, Vertical };

// Writes the shortest text that reads back as the same float, with a point whatever the locale. A
// whole number comes out of to_chars without one, so 1 becomes "1.0" and stays a float literal in
// GLSL.
std::string FloatText(float AValue)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, AValue);
    // to_chars writes no terminating zero, so the end comes from result.ptr.
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// "const float Weights[n] = float[n](...);" and the sampling offset along the axis.
std::string KernelDeclarations(const float* AWeights, int ACount, TAxis AAxis)
{
    std::string text = "const int TapCount = " + std::to_string(ACount) + ";\nconst float Weights[" +
        std::to_string(ACount) + "] = float[" + std::to_string(ACount) + "](";
    for (int i = 0; i < ACount; ++i) text += (i ? ", " : "") + FloatText(AWeights[i]);
    // Width is the image size divided by the tap spacing in pixels. For 100 pixels and a spacing
    // of 2 it is 50, and the last blur tap lies (18 - 9) / 50 = 0.18 of the image away, or 18
    // pixels.
    text += ");\nuniform sampler2D _Input;\nuniform float _Width;\n\n";
    // Tap i sits at offset i - TapCount / 2, in units of 1 / Width; the shifted coordinate is
    // clamped to the image before sampling.
    text += "vec2 Tap(int i)\n{\n    float o = float(i - TapCount / 2) / _Width;\n    return clamp(TEX0 + ";
    // The clamp that follows this offset makes taps beyond the image repeat its border, so
    // Sample's transparent result for outside positions does not darken the edges.
    text += AAxis == TAxis::Horizontal ? "vec2(o, 0.0)" : "vec2(0.0, o)";
    text += ", 0.0, 1.0);\n}\n";
    return text;
}

// The weights add up to 1, so an area of one colour keeps that colour and its alpha.
std::string BlurShader(TAxis AAxis)
{
    return KernelDeclarations(BlurKernel, BlurTapCount, AAxis) + R"(
void main()
{
    vec4 sum = vec4(0.0);
    for (int i = 0; i < TapCount; ++i)
        sum += Weights[i] * Sample(_Input, Tap(i));
    FragColor = sum;
}
)";
}

// Needs TapCount, Weights, _Input and Tap from KernelDeclarations, so it has to be appended after
// that text. Only alpha is summed, which is why the glows take no colour from the image.
constexpr const char* AlphaSumFunction = R"(
float AlphaSum()
{
    float a = 0.0;
    for (int i = 0; i < TapCount; ++i)
        a += Weights[i] * Sample(_Input, Tap(i)).a;
    return a;
}
)";

// The horizontal shader leaves its sum in alpha with black colour, and the vertical one sums that
// alpha again and colours it. For the inner glow the first pass stores 1 - AlphaSum, so the second
// spreads the emptiness around a shape inwards. AMacOriginal matters only for the vertical inner
// shader.
std::string GlowShader(TAxis AAxis, bool AInner, bool AMacOriginal = false)
{
    std::string text = KernelDeclarations(GlowKernel, GlowTapCount, AAxis) + AlphaSumFunction;
    if (AAxis == TAxis::Horizontal) {
        text += AInner ? "void main() { FragColor = vec4(0.0, 0.0, 0.0, 1.0 - AlphaSum()); }\n"
                       : "void main() { FragColor = vec4(0.0, 0.0, 0.0, AlphaSum()); }\n";
        return text;
    }
    // Declared only in the vertical shader, so SetupPass may set FillColor in the second pass
    // alone.
    text += "uniform vec4 _FillColor;\n";
    if (!AInner) return text + "void main() { FragColor = _FillColor * AlphaSum(); }\n";
    text += "uniform sampler2D _Original;\n";
    // The alpha of the untouched image cuts the glow off outside the shape. The two variants
    // differ only in whether that image is read upside down.
    text += AMacOriginal ? "void main() { float o = Sample(_Original, vec2(TEX0.x, 1.0 - TEX0.y)).a;\n"
                         : "void main() { float o = Sample(_Original, TEX0).a;\n";
    return text + "    FragColor = _FillColor * AlphaSum() * o; }\n";
}

// The top row of the output shows the image's bottom row. With _Length 0.5, a pixel a quarter of
// the way down has t = 0.25 / 0.5 = 0.5 and gets half strength, times _Opacity. All four channels
// are scaled together, alpha included.
constexpr const char* ReflectionShader = R"(
uniform sampler2D _Input;
uniform float _Opacity;
uniform float _Length;

void main()
{
    vec4 c = Sample(_Input, vec2(TEX0.x, 1.0 - TEX0.y));
    // A zero length reflects nothing (rather than dividing by it).
    float t = _Length > 0.0 ? clamp((1.0 - TEX0.y) / _Length, 0.0, 1.0) : 1.0;
    FragColor = c * (1.0 - t) * _Opacity;
}
)";

fmx::TContextShaderVariables InputAndWidth()
{
    return {filter_glsl::Texture("Input", 0), filter_glsl::Value("Width", K::Float)};
}

fmx::TContextShaderVariables WithFillColor()
{
    auto vars = InputAndWidth();
    vars.push_back(filter_glsl::Value("FillColor", K::Vector));
    return vars;
}

} // namespace

// ---------------------------------------------------------------- Gaussian blur

TVantrelGaussianBlurFilter::TVantrelGaussianBlurFilter() : TFilter(FilterAttr())
{
    // The order matters: the shader for pass 0 spreads along x and the one for pass 1 along y,
    // matching the sizes chosen in SetupPass. The c_str() pointers need to live only for the call,
    // as PixelShaderText copies the text into a new string.
    FShaders = {
        filter_glsl::RegisterPixelShader("gaussianblurh.fps", BlurShader(TAxis::Horizontal).c_str(), InputAndWidth()),
        filter_glsl::RegisterPixelShader("gaussianblurv.fps", BlurShader(TAxis::Vertical).c_str(), InputAndWidth())};
    FPassCount = 2;
}

fmx::TFilterRec TVantrelGaussianBlurFilter::FilterAttr()
{
    return {"GaussianBlur", "An effect that GaussianBlurs.",
        {TFilterValueRec::Float("BlurAmount", "The GaussianBlur factor.", 1, 0.01f, 10)}};
}

void TVantrelGaussianBlurFilter::SetupPass(int32_t APass)
{
    BindPassShaders(APass);
    const Single b = ValuesAsFloat("BlurAmount");
    const Single size = static_cast<Single>(APass == 0 ? InputWidth() : InputHeight());
    // Places neighbouring taps BlurAmount pixels apart: 200 pixels at an amount of 2 give a Width
    // of 100, a step of 1/100 of the image. The declared minimum of 0.01 keeps the divisor above
    // zero.
    SetShaderVariable("Width", size / b);
}

// ---------------------------------------------------------------- glow

TVantrelGlowFilter::TVantrelGlowFilter() : TFilter(FilterAttr())
{
    FShaders = {
        filter_glsl::RegisterPixelShader("glowh.fps", GlowShader(TAxis::Horizontal, false).c_str(), InputAndWidth()),
        filter_glsl::RegisterPixelShader("glowv.fps", GlowShader(TAxis::Vertical, false).c_str(), WithFillColor())};
    FPassCount = 2;
}

fmx::TFilterRec TVantrelGlowFilter::FilterAttr()
{
    return {"GlowFilter", "An effect that add glow.",
        {TFilterValueRec::Float("BlurAmount", "The blur factor.", 0.7f, 0.01f, 10),
            TFilterValueRec::Color("Color", "The glow color.", 0xFFFFD700)}};
}

void TVantrelGlowFilter::SetupPass(int32_t APass)
{
    BindPassShaders(APass);
    const Single b = ValuesAsFloat("BlurAmount");
    const Single size = static_cast<Single>(APass == 0 ? InputWidth() : InputHeight());
    // The extra 1.5 widens the spacing to 1.5 pixels times BlurAmount. At the default 0.7 the step
    // is 1.05 pixels and the outermost tap, number 7 from the middle, lies 7.35 pixels away.
    SetShaderVariable("Width", size / b / 1.5f);
    if (APass == 1) {
        const fmx::TAlphaColorRec c(ValuesAsColor("Color"));
        // Bytes become fractions of 1: the default 0xFFFFD700 gives red 1, green 215 / 255 =
        // 0.843, blue 0 and alpha 1.
        SetShaderVariable("FillColor", c.R / 255.0f, c.G / 255.0f, c.B / 255.0f, c.A / 255.0f);
    }
}

// ---------------------------------------------------------------- inner glow

TVantrelInnerGlowFilter::TVantrelInnerGlowFilter() : TFilter(FilterAttr())
{
    auto vertical = WithFillColor();
    // Placed after Input so that the two textures stand together at the front of the list, ahead
    // of Width and FillColor.
    vertical.insert(vertical.begin() + 1, filter_glsl::Texture("Original", 1));
    std::vector<fmx::TContextShaderSource> sources;
    // Both sources take a copy of the same variable list; they differ only in how the shader reads
    // _Original. This is why the vertical shader is registered directly and not through the
    // filter_glsl helper, which makes a single source.
    sources.push_back(ShaderSource(fmx::TContextShaderArch::GLSL,
        filter_glsl::PixelShaderText(GlowShader(TAxis::Vertical, true).c_str()), vertical));
    sources.push_back(ShaderSource(fmx::TContextShaderArch::Mac,
        filter_glsl::PixelShaderText(GlowShader(TAxis::Vertical, true, true).c_str()), vertical));
    FShaders = {filter_glsl::RegisterPixelShader(
                    "innerglowh.fps", GlowShader(TAxis::Horizontal, true).c_str(), InputAndWidth()),
        RegisterPixelShader("innerglowv.fps", std::move(sources))};
    FPassCount = 2;
}

fmx::TFilterRec TVantrelInnerGlowFilter::FilterAttr()
{
    return {"InnerGlowFilter", "An effect that add glow.",
        {TFilterValueRec::Float("BlurAmount", "The blur factor.", 0.7f, 0.01f, 10),
            TFilterValueRec::Color("Color", "The glow color.", 0xFFFFD700)}};
}

void TVantrelInnerGlowFilter::SetupPass(int32_t APass)
{
    BindPassShaders(APass);
    const Single b = ValuesAsFloat("BlurAmount");
    const Single size = static_cast<Single>(APass == 0 ? InputWidth() : InputHeight());
    SetShaderVariable("Width", size / b / 1.5f);
    if (APass == 1) {
        // In this pass Input is the result of the horizontal pass, so the source image has to be
        // bound separately for its alpha.
        SetShaderVariable("Original", InputTexture());
        const fmx::TAlphaColorRec c(ValuesAsColor("Color"));
        SetShaderVariable("FillColor", c.R / 255.0f, c.G / 255.0f, c.B / 255.0f, c.A / 255.0f);
    }
}

// ---------------------------------------------------------------- reflection

TVantrelReflectionFilter::TVantrelReflectionFilter() : TFilter(FilterAttr())
{
    // The variables are named like the parameters in FilterAttr; there is no SetupPass here, so
    // TFilter's own has to hand them over.
    FShaders = {filter_glsl::RegisterPixelShader("Reflection.fps", ReflectionShader,
        {filter_glsl::Texture("Input", 0), filter_glsl::Value("Opacity", K::Float),
            filter_glsl::Value("Length", K::Float)})};
}

// A Length of 0 is within the declared range; the shader then sets t to 1 and the output is fully
// transparent.
fmx::TFilterRec TVantrelReflectionFilter::FilterAttr()
{
    return {"ReflectionFilter", "An reflection effect.",
        {TFilterValueRec::Float("Opacity", "The opacity of result image.", 1, 0, 1),
            TFilterValueRec::Float("Length", "The length of reflection.", 0.5f, 0, 1)}};
}

} // namespace vantrel
