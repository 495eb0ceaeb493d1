// Physically based shading (metallic-roughness, or specular-glossiness with a specular map),
// the environment map terms, and tone mapping.

#include "lib/materials/glsl_text.h"
#include "lib/materials/material_glsl_nodes.h"

namespace vantrel {

using detail::Emit;

// The order decides which curve wins when several are defined. A shorter list under the fixed
// bound of ten would leave null pointers at the end, which ActiveToneMapping would pass to Defined
// as names. The extern declaration in the header gives this const array external linkage.
const char* const ToneMappingDefines[10] = {"TONEMAP_EXPOSURE", "TONEMAP_ACES_NARKOWICZ", "TONEMAP_ACES_HILL",
    "TONEMAP_ACES_HILL_EXPOSURE_BOOST", "TONEMAP_REINHARD", "TONEMAP_LUMABASED_REINHARD",
    "TONEMAP_WP_LUMABASED_REINHARD", "TONEMAP_ROMBINDAHOUSE", "TONEMAP_FILMIC", "TONEMAP_UNCHARTED2"};

const char* ActiveToneMapping(const TVantrelNodeBuilder& builder)
{
    for (const char* d : ToneMappingDefines)
        if (builder.Defined(d)) return d;
    return nullptr;
}

// TVantrelGLSLPBRPrepareNode uses PBR_Epsilon, PBR_EmissiveFac, Fdielectric and
// applyIorToRoughness from this text, so it has to stand ahead of main. The gate is PBR alone,
// wider than that node's, so the names exist whenever it writes.
std::string TVantrelGLSLPBRFuncsNode::ToString() const
{
    if (!Has("PBR")) return {};
    // GLSL needs a function before its first call, so the short F_Schlick overloads follow the
    // full ones. alphaRoughness is roughness already squared; V_GGX and D_GGX square it once more.
    // V_GGX includes the division by 4 * NdotL * NdotV: with both cosines 1 it gives 0.5 / 2 =
    // 0.25, so BRDF_specularGGX just multiplies its terms. Schlick_to_F0 caps x5 at 0.9999 to keep
    // its divisor above zero.
    return Emit(*this, R"(const float PBR_PI = 3.141592653589793;
const float PBR_Epsilon = 0.002;
const float PBR_EmissiveFac = 0.3;
const vec3 Fdielectric = vec3(0.04);

vec2 getIBLSamplePointGGXLUT(float ANdotV, float ARoughness){
  return clamp(vec2(ANdotV, ARoughness), vec2(0.0, 0.0), vec2(1.0, 1.0));
}

vec3 getIBLRadianceLambertian(vec3 AIrradiance, float ANdotV, float ARoughness, vec3 ADiffuseColor, vec3 AF0, float ASpecularWeight){
  vec3 l_Fr = max(vec3(1.0 - ARoughness), AF0) - AF0;
  vec3 l_k_S = AF0 + l_Fr * pow(clamp(1.0 - ANdotV, 0.0, 1.0), 5.0);
  vec3 l_FssEss = ASpecularWeight * l_k_S;
  float l_Ems = 1.0;
  vec3 l_F_avg = ASpecularWeight * (AF0 + (1.0 - AF0) / 21.0);
  vec3 l_FmsEms = l_Ems * l_FssEss * l_F_avg / (1.0 - l_F_avg * l_Ems);
  vec3 l_k_D = ADiffuseColor * (1.0 - l_FssEss + l_FmsEms);
  return (l_FmsEms + l_k_D) * AIrradiance;
}

vec3 getIBLRadianceGGX(vec3 ASpecularLight, float ANdotV, float ARoughness, vec3 AF0, float ASpecularWeight){
  vec3 l_Fr = max(vec3(1.0 - ARoughness), AF0) - AF0;
  vec3 l_k_S = AF0 + l_Fr * pow(clamp(1.0 - ANdotV, 0.0, 1.0), 5.0);
  return ASpecularWeight * ASpecularLight * l_k_S;
}

float applyIorToRoughness(float ARoughness, float AIor){
  return ARoughness * clamp(AIor * 2.0 - 2.0, 0.0, 1.0);
}

vec3 F_Schlick(vec3 f0, vec3 f90, float VdotH){
  return f0 + (f90 - f0) * pow(clamp(1.0 - VdotH, 0.0, 1.0), 5.0);
}

float F_Schlick(float f0, float f90, float VdotH){
  return f0 + (f90 - f0) * pow(clamp(1.0 - VdotH, 0.0, 1.0), 5.0);
}

float F_Schlick(float f0, float VdotH){
  return F_Schlick(f0, 1.0, VdotH);
}

vec3 F_Schlick(vec3 f0, float f90, float VdotH){
  return f0 + (f90 - f0) * pow(clamp(1.0 - VdotH, 0.0, 1.0), 5.0);
}

vec3 F_Schlick(vec3 f0, float VdotH){
  return F_Schlick(f0, 1.0, VdotH);
}

vec3 Schlick_to_F0(vec3 f, vec3 f90, float VdotH){
  float x5 = clamp(pow(clamp(1.0 - VdotH, 0.0, 1.0), 5.0), 0.0, 0.9999);
  return (f - f90 * x5) / (1.0 - x5);
}

float Schlick_to_F0(float f, float f90, float VdotH){
  float x5 = clamp(pow(clamp(1.0 - VdotH, 0.0, 1.0), 5.0), 0.0, 0.9999);
  return (f - f90 * x5) / (1.0 - x5);
}

vec3 Schlick_to_F0(vec3 f, float VdotH){
  return Schlick_to_F0(f, vec3(1.0), VdotH);
}

float Schlick_to_F0(float f, float VdotH){
  return Schlick_to_F0(f, 1.0, VdotH);
}

float V_GGX(float NdotL, float NdotV, float alphaRoughness){
  float a = alphaRoughness * alphaRoughness;
  float GGXV = NdotL * sqrt(NdotV * NdotV * (1.0 - a) + a);
  float GGXL = NdotV * sqrt(NdotL * NdotL * (1.0 - a) + a);
  float GGX = GGXV + GGXL;
  if(GGX > 0.0)
    return 0.5 / GGX;
  return 0.0;
}

float D_GGX(float NdotH, float alphaRoughness){
  float a = alphaRoughness * alphaRoughness;
  float f = (NdotH * NdotH) * (a - 1.0) + 1.0;
  return a / (PBR_PI * f * f);
}

float lambdaSheenNumericHelper(float x, float alphaG){
  float oneMinusAlphaSq = (1.0 - alphaG) * (1.0 - alphaG);
  float a = mix(21.5473, 25.3245, oneMinusAlphaSq);
  float b = mix(3.82987, 3.32435, oneMinusAlphaSq);
  float c = mix(0.19823, 0.16801, oneMinusAlphaSq);
  float d = mix(-1.97760, -1.27393, oneMinusAlphaSq);
  float e = mix(-4.32054, -4.85967, oneMinusAlphaSq);
  return a / (1.0 + b * pow(x, c)) + d * x + e;
}

float lambdaSheen(float cosTheta, float alphaG){
  if(abs(cosTheta) < 0.5)
    return exp(lambdaSheenNumericHelper(cosTheta, alphaG));
  return exp(2.0 * lambdaSheenNumericHelper(0.5, alphaG) - lambdaSheenNumericHelper(1.0 - cosTheta, alphaG));
}

float V_Sheen(float NdotL, float NdotV, float sheenRoughness){
  sheenRoughness = max(sheenRoughness, 0.000001);
  float alphaG = sheenRoughness * sheenRoughness;
  return clamp(1.0 / ((1.0 + lambdaSheen(NdotV, alphaG) + lambdaSheen(NdotL, alphaG)) * (4.0 * NdotV * NdotL)), 0.0, 1.0);
}

float D_Charlie(float sheenRoughness, float NdotH){
  sheenRoughness = max(sheenRoughness, 0.000001);
  float alphaG = sheenRoughness * sheenRoughness;
  float invR = 1.0 / alphaG;
  float cos2h = NdotH * NdotH;
  float sin2h = 1.0 - cos2h;
  return (2.0 + invR) * pow(sin2h, invR * 0.5) / (2.0 * PBR_PI);
}

vec3 BRDF_lambertian(vec3 f0, vec3 f90, vec3 diffuseColor, float specularWeight, float VdotH){
  return (1.0 - specularWeight * F_Schlick(f0, f90, VdotH)) * (diffuseColor / PBR_PI);
}

vec3 BRDF_specularGGX(vec3 f0, vec3 f90, float alphaRoughness, float specularWeight, float VdotH, float NdotL, float NdotV, float NdotH){
  vec3 F = F_Schlick(f0, f90, VdotH);
  float Vis = V_GGX(NdotL, NdotV, alphaRoughness);
  float D = D_GGX(NdotH, alphaRoughness);
  return specularWeight * F * Vis * D;
}

vec3 BRDF_specularSheen(vec3 sheenColor, float sheenRoughness, float NdotL, float NdotV, float NdotH){
  float sheenDistribution = D_Charlie(sheenRoughness, NdotH);
  float sheenVisibility = V_Sheen(NdotL, NdotV, sheenRoughness);
  return sheenColor * sheenDistribution * sheenVisibility;
}

)");
}

// Picks a map or a material value for each shading input and declares the results as locals
// without a block of their own, so later statements can read them. TVantrelGLSLAddEnvironmentNode
// relies on several of these names; renaming one here breaks it.
std::string TVantrelGLSLPBRPrepareNode::ToString() const
{
    if (!Has("LIGHTING") || !Has("PBR")) return {};
    // The maps are read at the texturing coordinate, which exists only with texturing on.
    const bool T = Has("PBR_TEX") && Has("USE_TEXTURE"), A = Has("PBR_TEX_ALBEDO") && Has("USE_TEXTURE0"),
               M = Has("PBR_TEX_METALLIC"), R = Has("PBR_TEX_ROUGHNESS"), O = Has("PBR_TEX_AO"),
               E = Has("PBR_TEX_EMISSIVE"), S = detail::SpecularGlossiness(*this);
    std::string s;
    // With T off, BaseColor and Alpha keep what earlier statements left in them. With T on they
    // are overwritten, so anything blended into BaseColor before this point is lost.
    if (T) {
        if (A)
            s += R"(  vec4 l_AlbedoTexColor = tex2D(_Texture0, LOCALS.TexCoord0).rgba;
  LOCALS.BaseColor = sRGBToLinear(l_AlbedoTexColor);
  LOCALS.Alpha = LOCALS.BaseColor.a;
)";
        else
            s += R"(  LOCALS.BaseColor = _Material[0]._Diffuse.rgba;
  LOCALS.Alpha = LOCALS.BaseColor.a;
)";
    }
    s += "  vec3 l_Albedo = LOCALS.BaseColor.rgb;\n";
    // Without its map, metallic or roughness is scaled by the albedo's luma: a grey of 0.4 gives
    // 0.4 * 2.25 = 0.9, and a material factor of 0.5 makes that 0.45. Both fallbacks need T off or
    // a missing map, and in those cases this local is declared.
    if (!(T && M && R && O))
        s += "  float l_GrayScaleFlt = (0.299 * l_Albedo.r + 0.587 * l_Albedo.g + 0.114 * l_Albedo.b) * 2.25;\n";
    // Metallic, roughness and occlusion read the blue, green and red channels, so one packed
    // texture can serve all three. A texel of 0.5 with factor 0.8 gives 0.4; one at or below
    // PBR_Epsilon skips the factor and is raised to 0.002 by the max that follows.
    if (T && M)
        s += R"(  float l_Metallic = tex2D(_MetalnessTexture, LOCALS.TexCoord0).b;
  if(l_Metallic > PBR_Epsilon)
    l_Metallic *= _PassData[0]._PBRMetallic;
)";
    else
        s += "  float l_Metallic = l_GrayScaleFlt * _PassData[0]._PBRMetallic;\n";
    s += "  l_Metallic = max(l_Metallic, PBR_Epsilon);\n";
    if (T && R)
        s += R"(  float l_Roughness = tex2D(_RoughnessTexture, LOCALS.TexCoord0).g;
  if(l_Roughness > PBR_Epsilon)
    l_Roughness *= _PassData[0]._PBRRoughness;
)";
    else
        s += "  float l_Roughness = l_GrayScaleFlt * _PassData[0]._PBRRoughness;\n";
    s += "  l_Roughness = max(l_Roughness, PBR_Epsilon);\n";
    if (T && O)
        s += R"(  float l_AO = tex2D(_AmbientOcclusionTexture, LOCALS.TexCoord0).r;
  if(l_AO > PBR_Epsilon)
    l_AO *= _PassData[0]._PBRAO;
)";
    else
        s += "  float l_AO = _PassData[0]._PBRAO;\n";
    s += "  l_AO = max(l_AO, PBR_Epsilon);\n";
    // The conditional is the right side of +=, and T && E is its test. Emissive is scaled in
    // place, so its colour must already be in LOCALS when this statement runs.
    s += T && E
        ? "  LOCALS.Emissive = LOCALS.Emissive * tex2D(_EmissiveTexture, LOCALS.TexCoord0).rgb * PBR_EmissiveFac;\n"
        : "  LOCALS.Emissive *= PBR_EmissiveFac;\n";
    // A shininess above 1 is taken as a percentage: 32 becomes 0.32, while 1.0 stays 1.0.
    s += R"(  vec3 N = LOCALS.Normal.xyz;
  vec3 V = LOCALS.FragViewDir.xyz;
  float l_NdotV = max(0.0, dot(N, V));
  float l_Shininess = _Material[0]._Shininess;
  if(l_Shininess > 1.0)
    l_Shininess = l_Shininess / 100.0;
  float l_SpecularWeight = 1.0;
  vec3 F90 = vec3(1.0);
  float ior = 1.5;
  LOCALS.Shading = vec2(1.0, 1.0);
  float l_LightIntensity = 0.0;
)";
    // With S, gloss replaces the roughness found above: shininess 50 and a map alpha of 0.8 give 1
    // - 0.5 * 0.8 = 0.6, and diffuse is cut by the strongest F0 channel. Otherwise ior 1.5 makes
    // the clamp in applyIorToRoughness 1, so roughness passes unchanged; metallic 0 gives F0 0.04
    // and the full albedo, metallic 1 gives F0 equal to the albedo and no diffuse.
    if (S)
        s += R"(  vec3 F0 = _Material[0]._Specular.rgb;
  l_Roughness = l_Shininess;
  vec4 l_SGSample = sRGBToLinear(tex2D(_SpecularMapTexture, LOCALS.TexCoord0).rgba);
  l_Roughness *= l_SGSample.a;
  F0 *= l_SGSample.rgb;
  float l_F0Max = max(max(F0.r, F0.g), F0.b);
  l_Roughness = 1.0 - l_Roughness;
  vec3 l_CDiff = l_Albedo * (1.0 - l_F0Max);
)";
    else
        s += R"(  vec3 l_CDiff = mix(l_Albedo, vec3(0.0), l_Metallic);
  l_Roughness = applyIorToRoughness(l_Roughness, ior);
  vec3 F0 = mix(Fdielectric, l_Albedo, l_Metallic);
)";
    // The square must come after both branches, as each assigns l_Roughness; 0.6 gives 0.36. The
    // sums start at zero because light is added to them afterwards, as
    // TVantrelGLSLAddEnvironmentNode does.
    s += R"(  float l_AlphaRoughness = l_Roughness * l_Roughness;
  LOCALS.Diffuse = vec3(0.0);
  LOCALS.Specular = vec3(0.0);
  LOCALS.Ambient = vec3(0.0);
)";
    return Emit(*this, s);
}

std::string TVantrelGLSLAddEnvironmentNode::ToString() const
{
    if (!Has("ENVIRONMENT")) return {};
    const bool pbr = Has("PBR");
    // The PBR text uses l_Roughness, l_AO, l_NdotV, F0 and l_SpecularWeight, which
    // TVantrelGLSLPBRPrepareNode declares only with LIGHTING; without them the shader would not
    // compile.
    if (pbr && !Has("LIGHTING")) return {};
    std::string s = R"(  vec3 l_InvFragViewDir = normalize(LOCALS.FragViewDir.xyz);
  vec3 l_EnvNormal = vars.v_TBN[2];
)";
    // PBR adds to the Diffuse and Specular sums, so it must run after they are cleared. The other
    // branch blends into BaseColor in turn, so reflection covers refraction: with both powers at
    // 0.5 the result is 0.25 base, 0.25 refraction and 0.5 reflection. There mix runs over four
    // components, so alpha is blended too.
    if (pbr)
        // The level line carries no line break: the next statement follows on the same line.
        s += "  float l_MipMapLevel = l_Roughness * 8.0;"
             R"(  if(_PassData[0]._RefractionPower > 0.0){
    vec3 l_RefrDir = vars.v_TransfVertPos.xyz + refract(l_InvFragViewDir, l_EnvNormal, 1.0 / 1.52);
    vec4 l_EnvTex = texture(_EnvironmentTexture, l_RefrDir, l_MipMapLevel);
    LOCALS.Diffuse += (l_EnvTex.rgb * _PassData[0]._RefractionPower) * l_AO;
  }
  if(_PassData[0]._ReflectionPower > 0.0){
    vec3 l_ReflDir = vars.v_TransfVertPos.xyz + -reflect(l_InvFragViewDir, l_EnvNormal);
    vec4 l_EnvTex = texture(_EnvironmentTexture, l_ReflDir, l_MipMapLevel);
    l_EnvTex.rgb *= _PassData[0]._ReflectionPower;
    LOCALS.Specular += getIBLRadianceGGX(l_EnvTex.rgb, l_NdotV, l_Roughness, F0, l_SpecularWeight);
  }
)";
    else
        s += R"(  if(_PassData[0]._RefractionPower > 0.0){
    vec3 l_RefrDir = vars.v_TransfVertPos.xyz + refract(l_InvFragViewDir, l_EnvNormal, 1.0 / 1.52);
    vec4 l_EnvTex = texCube(_EnvironmentTexture, l_RefrDir);
    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_EnvTex, _PassData[0]._RefractionPower);
  }
  if(_PassData[0]._ReflectionPower > 0.0){
    vec3 l_ReflDir = vars.v_TransfVertPos.xyz + reflect(l_InvFragViewDir, l_EnvNormal);
    vec4 l_EnvTex = texCube(_EnvironmentTexture, l_ReflDir);
    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_EnvTex, _PassData[0]._ReflectionPower);
  }
)";
    return Emit(*this, s);
}

// Each curve is written as a toneMap function with the same signature, so the caller need not know
// which is active. linearTosRGB and INV_GAMMA are used but not declared in this text, so their
// declarations must stand ahead of it.
std::string TVantrelGLSLToneMappingFuncsNode::ToString() const
{
    const char* active = ActiveToneMapping(*FBuilder);
    if (!active) return {};
    // A std::string makes the == tests below compare text; on bare pointers they would compare
    // addresses.
    const std::string d = active;
    // Used by the exposure and the three ACES curves, which convert to sRGB only with PBR. Filmic
    // returns its curve's value as it is, and the other curves apply gamma with or without PBR.
    const char* srgb = Has("PBR") ? "  return linearTosRGB(AColor);\n" : "  return AColor;\n";
    const char* gamma = "  return pow(AColor, vec3(INV_GAMMA));\n";
    std::string s;
    // Shared by the two Hill variants. GLSL fills a mat3 column by column, so the first three
    // numbers are a column. The rows of ACESInputMat add up to 1 (0.59719 + 0.35458 + 0.04823), so
    // a neutral grey stays neutral.
    const char* aces =
        R"(const mat3 ACESInputMat = mat3(0.59719, 0.07600, 0.02840, 0.35458, 0.90834, 0.13383, 0.04823, 0.01566, 0.83777);
const mat3 ACESOutputMat = mat3(1.60475, -0.10208, -0.00327, -0.53108, 1.10813, -0.07276, -0.07367, -0.00605, 1.07602);

vec3 RRTAndODTFit(vec3 AColor){
  vec3 l_A = AColor * (AColor + 0.0245786) - 0.000090537;
  vec3 l_B = AColor * (0.983729 * AColor + 0.4329510) + 0.238081;
  return l_A / l_B;
}

vec3 toneMapACES_Hill(vec3 AColor){
  AColor = ACESInputMat * AColor;
  AColor = RRTAndODTFit(AColor);
  AColor = ACESOutputMat * AColor;
  return clamp(AColor, 0.0, 1.0);
}

)";
    // The last else takes whatever is left, which is TONEMAP_UNCHARTED2, so a new define needs its
    // own branch before it. At exposure 1, before gamma, Reinhard turns 1 into 1.5 / (1 + 1 / 1.5)
    // = 0.9, the luma version maps luma 1 to 0.5, the white-point version maps luma 2 to 2 * 1.5 /
    // 3 = 1, and Uncharted 2 doubles its input, so 5.6 reaches W and becomes 1.
    if (d == "TONEMAP_EXPOSURE")
        s = std::string("vec3 toneMap(vec3 AColor, float AExposure){\n  AColor *= AExposure;\n") + srgb + "}\n\n";
    else if (d == "TONEMAP_ACES_NARKOWICZ")
        s = std::string(R"(vec3 toneMapACES_Narkowicz(vec3 AColor){
  const float A = 2.51;
  const float B = 0.03;
  const float C = 2.43;
  const float D = 0.59;
  const float E = 0.14;
  return clamp((AColor * (A * AColor + B)) / (AColor * (C * AColor + D) + E), 0.0, 1.0);
}

vec3 toneMap(vec3 AColor, float AExposure){
  AColor = toneMapACES_Narkowicz(AColor * AExposure);
)") + srgb + "}\n\n";
    else if (d == "TONEMAP_ACES_HILL")
        s = std::string(aces) +
            "vec3 toneMap(vec3 AColor, float AExposure){\n  AColor = toneMapACES_Hill(AColor * AExposure);\n" + srgb +
            "}\n\n";
    else if (d == "TONEMAP_ACES_HILL_EXPOSURE_BOOST")
        s = std::string(aces) +
            "vec3 toneMap(vec3 AColor, float AExposure){\n  AColor = toneMapACES_Hill((AColor * AExposure) / 0.6);\n" +
            srgb + "}\n\n";
    else if (d == "TONEMAP_REINHARD")
        s = std::string(R"(vec3 toneMap(vec3 AColor, float AExposure){
  float l_Exposure = AExposure * 1.5;
  AColor *= l_Exposure / (1.0 + AColor / l_Exposure);
)") + gamma +
            "}\n\n";
    else if (d == "TONEMAP_LUMABASED_REINHARD")
        s = std::string(R"(vec3 toneMap(vec3 AColor, float AExposure){
  AColor *= AExposure;
  float l_Luma = dot(AColor, vec3(0.2126, 0.7152, 0.0722));
  float l_ToneMappedLuma = l_Luma / (1.0 + l_Luma);
  AColor *= l_ToneMappedLuma / l_Luma;
)") + gamma +
            "}\n\n";
    else if (d == "TONEMAP_WP_LUMABASED_REINHARD")
        s = std::string(R"(vec3 toneMap(vec3 AColor, float AExposure){
  float l_White = 2.0;
  AColor *= AExposure;
  float l_Luma = dot(AColor, vec3(0.2126, 0.7152, 0.0722));
  float l_ToneMappedLuma = l_Luma * (1.0 + l_Luma / (l_White * l_White)) / (1.0 + l_Luma);
  AColor *= l_ToneMappedLuma / l_Luma;
)") + gamma +
            "}\n\n";
    else if (d == "TONEMAP_ROMBINDAHOUSE")
        s = std::string(R"(vec3 toneMap(vec3 AColor, float AExposure){
  AColor *= AExposure;
  AColor = exp(-1.0 / (2.72 * AColor + 0.15));
)") + gamma +
            "}\n\n";
    else if (d == "TONEMAP_FILMIC")
        s = R"(vec3 toneMap(vec3 AColor, float AExposure){
  AColor *= AExposure;
  AColor = max(vec3(0.0), AColor - 0.004);
  AColor = (AColor * (6.2 * AColor + 0.5)) / (AColor * (6.2 * AColor + 1.7) + 0.06);
  return AColor;
}

)";
    else
        s = std::string(R"(vec3 Uncharted2Tonemap(vec3 x){
  const float A = 0.15;
  const float B = 0.50;
  const float C = 0.10;
  const float D = 0.20;
  const float E = 0.02;
  const float F = 0.30;
  return ((x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F)) - E / F;
}

vec3 toneMap(vec3 AColor, float AExposure){
  const float W = 11.2;
  AColor *= 2.0 * AExposure;
  AColor = Uncharted2Tonemap(AColor) / Uncharted2Tonemap(vec3(W));
)") + gamma +
            "}\n\n";
    return Emit(*this, s);
}

std::string TVantrelGLSLTonemappingNode::ToString() const
{
    // With PBR the toneMap function is still written, but this node adds no call. Both nodes ask
    // ActiveToneMapping, so a call written here has its function.
    if (Has("PBR") || !ActiveToneMapping(*FBuilder)) return {};
    // Returned without Emit, so the line carries its own line break. It overwrites SumColor and so
    // must follow the statements that build that sum.
    return "  LOCALS.SumColor = toneMap(LOCALS.SumColor, _Material[0]._ToneMapExp);\r\n";
}

} // namespace vantrel
