// Forward lighting: the light functions, the lights loop and its per-light nodes, the shadow
// library, the merge of the light sums with the material colours, and fog.

#include "framework/core/sysutils.h"
#include "lib/materials/glsl_text.h"
#include "lib/materials/material_glsl_nodes.h"

namespace vantrel {

using detail::Emit;

namespace {

// The light functions take the light as a value with the varying block, else as an index into
// _Lights; the bodies are the same.
std::string LightFunction(const TVantrelNodeEntity& node, bool structs, std::string text)
{
    // Shader text is written once in its by-value form and rewritten here for the index form. The
    // parameter goes first; "int ALight" no longer matches the search, so restarting from the
    // beginning still ends. A nested call such as GetDirLightDir(ALight, ...) needs no edit,
    // because in either form it passes on what it received.
    if (!structs) {
        for (size_t at; (at = text.find("Light ALight")) != std::string::npos;) text.replace(at, 12, "int ALight");
        // Member reads become array reads: ALight._Position turns into _Lights[ALight]._Position.
        for (size_t at = 0; (at = text.find("ALight._", at)) != std::string::npos;) {
            text.replace(at, 8, "_Lights[ALight]._");
            // The inserted text is 17 characters long, so the search resumes right behind it; the
            // two must change together.
            at += 17;
        }
    }
    return Emit(node, text);
}

} // namespace

// The direction is the light's own axis negated, so it is the same for all fragments. The half
// vector is not a parameter here, which is why GetLightDir fills it before the call.
std::string TVantrelGLSLGetDirLightDirectionFuncNode::ToString() const
{
    if (!Has("LIGHTING")) return {};
    return LightFunction(
        *this, Has("VARYING_STRUCTS"), R"(float GetDirLightDir(Light ALight, vec3 APosition, inout vec4 ADirection){
  float l_Dist = length(ALight._Position.xyz - APosition);
  ADirection = -ALight._Direction;
  return l_Dist;
}

)");
}

// The direction is the unit vector from the fragment towards the light, with w set to 0. The
// returned distance comes from the same vector before it is normalized.
std::string TVantrelGLSLGetPointLightDirectionFuncNode::ToString() const
{
    if (!Has("LIGHTING")) return {};
    return LightFunction(*this, Has("VARYING_STRUCTS"),
        R"(float GetPointLightDir(Light ALight, vec3 APosition, inout vec4 ADirection, inout vec3 AHalfVector){
  vec3 l_VP = ALight._Position.xyz - APosition;
  ADirection = vec4(normalize(l_VP), 0.0);
  AHalfVector = normalize(l_VP - APosition);
  return length(l_VP);
}

)");
}

// A spot light reports its own axis negated, w included, because computeSpotFalloff unpacks the
// cone from that w. The vector towards the light travels separately in AHalfVector, which
// computeSpotFalloff and getAttenuation read.
std::string TVantrelGLSLGetSpotLightDirectionFuncNode::ToString() const
{
    if (!Has("LIGHTING")) return {};
    return LightFunction(*this, Has("VARYING_STRUCTS"),
        R"(float GetSpotLightDir(Light ALight, vec3 APosition, inout vec4 ADirection, inout vec3 AHalfVector){
  vec3 l_VP = ALight._Position.xyz - APosition;
  ADirection = -ALight._Direction;
  AHalfVector = normalize(l_VP);
  return length(l_VP);
}

)");
}

// Type 0 is directional, 1 is point, and any other value is handled as a spot light. The three
// functions called must stand earlier in the program text, since GLSL needs a declaration before
// use. Both results are out parameters, so the directional case has to zero the half vector
// itself.
std::string TVantrelGLSLGetLightDirectionFuncNode::ToString() const
{
    if (!Has("LIGHTING")) return {};
    return LightFunction(*this, Has("VARYING_STRUCTS"),
        R"(float GetLightDir(Light ALight, vec3 APosition, out vec4 ADirection, out vec3 AHalfVector){
  if(ALight._LightType == 0){
    AHalfVector = vec3(0.0, 0.0, 0.0);
    return GetDirLightDir(ALight, APosition, ADirection);
  }
  if(ALight._LightType == 1)
    return GetPointLightDir(ALight, APosition, ADirection, AHalfVector);
  return GetSpotLightDir(ALight, APosition, ADirection, AHalfVector);
}

)");
}

// With w = 900.8 the inner cosine is 0.9 and the outer 0.8, so an l_CosTheta of 0.85 gives (0.85 -
// 0.8) / (0.9 - 0.8) = 0.5. A w of 0.001 or less makes step return 1, which lifts the lower clamp
// bound to the upper one; a larger w leaves it at 0.
std::string TVantrelGLSLGetSpotFalloffFuncNode::ToString() const
{
    if (!Has("LIGHTING")) return {};
    // The cone arrives packed in w of the negated light direction: the inner cosine times 1000
    // in the integer part, the outer cosine in the fraction.
    return Emit(*this, R"(float computeSpotFalloff(vec4 ADirection, vec3 AHalfVector){
  vec3 l_L = normalize(AHalfVector);
  float l_CosTheta = dot(-l_L, normalize(ADirection.xyz));
  float l_Inner = floor(ADirection.w) * 0.001;
  float l_Outer = fract(ADirection.w);
  return clamp((l_CosTheta - l_Outer) / (l_Inner - l_Outer), step(ADirection.w, 0.001), 1.0);
}

)");
}

// The base value is 1 over a polynomial of the distance: coefficients 1, 0 and 0.25 at distance 2
// give 1 / (1 + 0 + 1) = 0.5. The denominator must not be zero. Type 2 is also scaled by the
// cosine to the spot axis raised to _SpotExponent, and drops to 0 where that cosine is below
// _SpotCosCutoff.
std::string TVantrelGLSLGetLightAttenuationFuncNode::ToString() const
{
    if (!Has("LIGHTING")) return {};
    return LightFunction(
        *this, Has("VARYING_STRUCTS"), R"(float getAttenuation(Light ALight, float ADistance, vec3 AHalfVector){
  float l_Attenuation = 1.0 / (ALight._ConstantAttenuation + ALight._LinearAttenuation * ADistance + ALight._QuadraticAttenuation * ADistance * ADistance);
  if(ALight._LightType == 2){
    float l_Spot = dot(-AHalfVector, normalize(ALight._Direction.xyz));
    if(l_Spot < ALight._SpotCosCutoff)
      l_Spot = 0.0;
    else
      l_Spot = pow(l_Spot, ALight._SpotExponent);
    l_Attenuation *= l_Spot;
  }
  return l_Attenuation;
}

)");
}

std::string TVantrelGLSLGetShadingFuncsNode::ToString() const
{
    if (!Has("LIGHTING")) return {};
    std::string s = R"(float lightComputeDiffuse(vec3 N, vec3 L){
  return max(0.0, dot(N, L));
}

)";
    // At most one specular function is emitted, and PHONG wins when both defines are set.
    // TVantrelGLSLGetLightShadingNode picks the name it calls in the same order, so the two must
    // change together.
    if (Has("PHONG"))
        s += R"(float lightComputeSpecularPhong(vec3 N, vec3 V, vec3 L, float AShininess){
  return pow(max(dot(-reflect(L, N), V), 0.0), AShininess);
}

)";
    else if (Has("BLINNPHONG"))
        s += R"(float lightComputeSpecular(vec3 N, vec3 V, vec3 L, float AShininess){
  return pow(max(0.0, dot(normalize(V + L), N)), AShininess);
}

)";
    return Emit(*this, s);
}

// The two variants take different parameters, and the plain map wins if both defines are set;
// TVantrelGLSLAddShadowNode tests in the same order so that its call fits. The plain variant's
// bias grows as the surface turns away from the light: a dot product of 0.5 gives 0.05 * 0.5 =
// 0.025, with 0.005 as the floor. Shadowed fragments and those beyond depth 1 get 0.5.
std::string TVantrelGLSLBasicShadowFuncsNode::ToString() const
{
    if (!Has("SHADOW")) return {};
    // The shadow matrix maps straight into shadow-map texture space (xy coordinates, z depth).
    if (Has("SHADOWMAPPING"))
        return Emit(*this, R"(const float c_MinVal = 0.5;

float ShadowCalculation(sampler2D AShadowMap, mat4 AShadowMatrix, mat4 AModelMatrix, vec4 ALightDir){
  vec4 l_Pos = AShadowMatrix * (AModelMatrix * vars.v_VertPos);
  vec3 l_Proj = l_Pos.xyz / l_Pos.w;
  if(l_Proj.z > 1.0)
    return c_MinVal;
  float l_Closest = texture(AShadowMap, l_Proj.xy).r;
  float l_Bias = max(0.05 * (1.0 - dot(vars.v_TBN[2], ALightDir.xyz)), 0.005);
  if(l_Proj.z - l_Bias > l_Closest)
    return c_MinVal;
  return 1.0;
}

)");
    // The lit share is estimated from the mean depth and mean squared depth. Moments 0.5 and 0.26
    // give a variance of 0.26 - 0.25 = 0.01; a fragment at depth 0.6 lies 0.1 behind, so the
    // result is 0.01 / (0.01 + 0.01) = 0.5. The floor of 0.00002 avoids a zero variance.
    // v_TransfVertPos already includes the model matrix, so it is not applied again.
    if (Has("VARIANCESHADOWMAPPING"))
        return Emit(*this, R"(float ShadowCalculation(sampler2D AShadowMap, mat4 AShadowMatrix, mat4 AModelMatrix){
  vec4 l_Pos = AShadowMatrix * vec4(vars.v_TransfVertPos, 1.0);
  vec3 l_Proj = l_Pos.xyz / l_Pos.w;
  vec2 l_Moments = texture(AShadowMap, l_Proj.xy).rg;
  if(l_Proj.z <= l_Moments.x)
    return 1.0;
  float l_Variance = max(l_Moments.y - l_Moments.x * l_Moments.x, 0.00002);
  float l_D = l_Proj.z - l_Moments.x;
  return l_Variance / (l_Variance + l_D * l_D);
}

)");
    return {};
}

// AFogMode is a bit set, so enabled linear fog is 1 + 2 = 3. The result is the share of scene
// colour that remains, with 1 meaning no fog: linear fog from 10 to 50 at distance 20 gives 30 /
// 40 = 0.75. Start and end must differ in linear mode. An enabled mode with neither the linear nor
// the EXP bit falls through to the squared exponential.
std::string TVantrelGLSLFogFuncNode::ToString() const
{
    return Emit(*this, R"(#define GLI_FOG_ENABLED        1
#define GLI_FOG_MODE_LINEAR    2
#define GLI_FOG_MODE_EXP       4
#define GLI_FOG_MODE_EXP2      8

float computeFog(int AFogMode, float AFogStart, float AFogEnd, float AFogDensity, vec3 APosition, vec3 AEyePos){
  if((AFogMode & GLI_FOG_ENABLED) == 0)
    return 1.0;
  float l_Dist = length(APosition - AEyePos);
  float l_Fog;
  if((AFogMode & GLI_FOG_MODE_LINEAR) != 0)
    l_Fog = (AFogEnd - l_Dist) / (AFogEnd - AFogStart);
  else if((AFogMode & GLI_FOG_MODE_EXP) != 0)
    l_Fog = exp(-l_Dist * AFogDensity);
  else{
    float l_Exp = l_Dist * AFogDensity;
    l_Fog = exp(-(l_Exp * l_Exp));
  }
  return clamp(l_Fog, 0.0, 1.0);
}

)");
}

// ---------------------------------------------------------------- lights loop

TVantrelGLSLLightsLoopNode::TVantrelGLSLLightsLoopNode(TVantrelNodeBuilder* builder) : TVantrelGLSLForLoopNode(builder)
{
    using Op = TVantrelShaderNodeOperator;
    auto i = TVantrelGLSLVariable::Build(builder, "i", TVantrelShaderNodeVariableType::stInt);
    // The address is taken before std::move(i) gives the node away, because the condition and the
    // increment still have to refer to it.
    const TVantrelNodeEntity* iNode = i.get();
    LoopVariable = TVantrelOperationNode::Build(
        builder, Op::snopAssign, std::move(i), TVantrelGLSLConstantValue::Build(builder, "", int32_t(0)));
    // Without a builder or its globals the count is null, and that null goes into the reference
    // node as it is.
    const TVantrelNodeEntity* count = builder && builder->Globals()
        ? builder->Globals()->FindNode<TVantrelVariableNode>("_LightsCount", true)
        : nullptr;
    // With i starting at 0 the body runs for indices 0 to _LightsCount - 1, and not at all when
    // there are no lights.
    Condition = TVantrelOperationNode::Build(builder, Op::snopLT, TVantrelReferenceNode::Build(builder, iNode),
        TVantrelReferenceNode::Build(builder, count));
    // The increment has one operand, so the second is null.
    LoopOp =
        TVantrelOperationNode::Build(builder, Op::snopPostInc, TVantrelReferenceNode::Build(builder, iNode), nullptr);
}

std::string TVantrelGLSLLightsLoopNode::ToString() const
{
    // Deferred programs get no loop even when lit. The per-light nodes below do not test DEFERRED
    // themselves, and their text names the loop variable i literally, so they belong inside this
    // loop.
    if (!Has("LIGHTING") || Has("DEFERRED")) return {};
    return TVantrelGLSLForLoopNode::ToString();
}

std::string TVantrelGLSLGetLightShadingNode::ToString() const
{
    if (!Has("LIGHTING")) return {};
    const bool structs = Has("VARYING_STRUCTS");
    // The argument has to fit the signature chosen by LightFunction: the light itself with the
    // varying block, its index otherwise.
    const std::string light = structs ? "_Lights[i]" : "i";
    // GetLightDir comes first because the falloff and the attenuation read the LightDir and
    // LightVec it fills. Directional lights keep an attenuation of 1 whatever their distance.
    // SceneAttenuation adds up over the lights and is clamped later in the merge.
    std::string s = "    LOCALS.LightType = _Lights[i]._LightType;\n"
                    "    LOCALS.LightDist = GetLightDir(" +
        light +
        ", vars.v_TransfVertPos, LOCALS.LightDir, LOCALS.LightVec);\n"
        R"(    float l_Falloff = 1.0;
    if(LOCALS.LightType == 2)
      l_Falloff = computeSpotFalloff(LOCALS.LightDir, LOCALS.LightVec);
    if(LOCALS.LightType == 0)
      LOCALS.Attenuation = 1.0;
    else
      LOCALS.Attenuation = getAttenuation()" +
        light + R"(, LOCALS.LightDist, LOCALS.LightVec);
    LOCALS.SceneAttenuation += LOCALS.Attenuation;
)";
    // This branch adds straight into Diffuse and Specular, so TVantrelGLSLLightingSumNode stays
    // silent under PBR. Shading is multiplied from light to light here, whereas the classic branch
    // assigns it afresh. V, N, F0 and the other material terms must already be in scope when the
    // loop starts.
    if (Has("PBR")) {
        if (structs)
            s += R"(    vec3 L = LOCALS.LightDir.xyz;
    vec3 H = normalize(V + L);
    l_LightIntensity += _Lights[i]._Intensity;
    float NdotL = max(0.0, dot(N, L));
    float NdotH = max(0.0, dot(N, H));
    float VdotH = max(0.0, dot(V, H));
    vec3 l_LightRad = _Lights[i]._Diffuse.rgb * LOCALS.Attenuation * NdotL;
    LOCALS.Diffuse += l_LightRad * BRDF_lambertian(F0, F90, l_CDiff, l_SpecularWeight, VdotH);
    LOCALS.Specular += l_LightRad * BRDF_specularGGX(F0, F90, l_AlphaRoughness, l_SpecularWeight, VdotH, NdotL, l_NdotV, NdotH);
    LOCALS.Shading *= (vec2(LOCALS.Attenuation) * vec2(l_Falloff));
)";
        return Emit(*this, s);
    }
    s += R"(    LOCALS.Shading.x = lightComputeDiffuse(LOCALS.Normal, LOCALS.LightDir.xyz);
    LOCALS.Shading.y = 0.0;
)";
    // With neither define there is no specular call, and Shading.y keeps the 0 assigned above.
    const char* specular = Has("PHONG") ? "lightComputeSpecularPhong"
        : Has("BLINNPHONG")             ? "lightComputeSpecular"
                                        : nullptr;
    // An exponent near 0 would make pow return about 1 almost everywhere and spread the highlight
    // over the whole surface, so such a shininess means no highlight.
    if (specular)
        s += std::string(R"(    if(_Material[0]._Shininess <= 0.001)
      LOCALS.Shading.y = 0.0;
    else
      LOCALS.Shading.y = )") +
            specular + "(LOCALS.Normal, LOCALS.FragViewDir, LOCALS.LightDir.xyz, _Material[0]._Shininess);\n";
    // Shading now holds this one light's result: a diffuse term of 0.8 with attenuation 0.5 and
    // falloff 0.5 becomes 0.2.
    s += "    LOCALS.Shading = LOCALS.Shading * vec2(LOCALS.Attenuation) * vec2(l_Falloff);\n";
    return Emit(*this, s);
}

// Must follow the shading node in the same iteration, because the next light overwrites Shading.
// The ambient part is added without attenuation or falloff.
std::string TVantrelGLSLLightingSumNode::ToString() const
{
    if (!Has("LIGHTING") || Has("PBR")) return {};
    std::string s = R"(    LOCALS.Shading *= _ShadingIntensity;
    LOCALS.Ambient += _Lights[i]._Ambient.rgb;
    LOCALS.Diffuse += _Lights[i]._Diffuse.rgb * _Lights[i]._Intensity * LOCALS.Shading.x;
)";
    if (Has("USE_SPECULAR")) s += "    LOCALS.Specular += _Lights[i]._Specular.rgb * LOCALS.Shading.y;\n";
    return Emit(*this, s + "\n");
}

std::string TVantrelGLSLAddShadowNode::ToString() const
{
    // The plain variant reads LOCALS.LightDir, so this has to run after the shading node of the
    // same iteration. The v_ModelMatrix passed here is written by the vertex stage only with
    // VARYING_STRUCTS.
    if (!Has("LIGHTING") || !Has("SHADOW")) return {};
    // There is one shadow map: its factor is taken once (with the first light), not summed per
    // light, where with two lights the clamped sum would hide every shadow.
    if (Has("SHADOWMAPPING"))
        return Emit(*this, R"(    if(i == 0)
      LOCALS.ShadowSum = ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], vars.v_ModelMatrix, LOCALS.LightDir);
)");
    if (Has("VARIANCESHADOWMAPPING"))
        return Emit(*this, R"(    if(i == 0)
      LOCALS.ShadowSum = ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], vars.v_ModelMatrix);
)");
    return {};
}

// ---------------------------------------------------------------- merge and fog

std::string TVantrelGLSLMergedColorOutputNode::ToString() const
{
    std::string s;
    // Without lighting the material colours are simply added and tint the base colour; the
    // emissive alpha acts as its strength.
    if (!Has("LIGHTING"))
        s = "  LOCALS.SumColor = (_Material[0]._Emissive.rgb * _Material[0]._Emissive.a + _Material[0]._Ambient.rgb + "
            "_Material[0]._Diffuse.rgb + _Material[0]._Specular.rgb) * LOCALS.BaseColor.rgb;\n";
    else if (!Has("PBR"))
        s = R"(  LOCALS.Specular *= LOCALS.SpecularColor;
  LOCALS.SumColor = _Material[0]._Ambient.rgb * LOCALS.Ambient + _Material[0]._Diffuse.rgb * LOCALS.Diffuse + LOCALS.Specular;
  LOCALS.SumColor = clamp(LOCALS.SceneAttenuation, 0.0, 1.0) * (LOCALS.SumColor * LOCALS.BaseColor.rgb);
  LOCALS.SumColor += LOCALS.Emissive;
)";
    else {
        const bool sg = detail::SpecularGlossiness(*this);
        // Order matters: Ambient is derived from Diffuse after this scaling, and before the
        // specular part is added to Diffuse further down.
        s = "  LOCALS.Diffuse *= _Material[0]._Diffuse.rgb * l_AO;\n";
        s += sg ? "  LOCALS.Specular *= l_AO;\n"
                : "  LOCALS.Specular *= _Material[0]._Specular.rgb * l_Shininess * l_AO;\n";
        s += "  LOCALS.Ambient = LOCALS.Diffuse * (_Material[0]._Ambient.rgb * l_AO);\n";
        // The image-based radiance is added here only when ENVIRONMENT is not defined.
        if (!Has("ENVIRONMENT"))
            s += "  vec3 l_Radiance = getIBLRadianceGGX(F0, l_NdotV, l_Roughness, F0, l_SpecularWeight);\n"
                 "  LOCALS.Specular += l_Radiance;\n";
        // The summed intensities become an average, so 1 and 2 over two lights give 1.5. The test
        // avoids dividing by zero when there are no lights.
        s += R"(  if(_LightsCount > 0)
    l_LightIntensity = l_LightIntensity / float(_LightsCount);
  else
    l_LightIntensity = 1.0;
  LOCALS.Diffuse += LOCALS.Specular;
  LOCALS.Diffuse += LOCALS.Ambient * LOCALS.Shading.y;
  LOCALS.SumColor = LOCALS.Diffuse * _ShadingIntensity * LOCALS.Shading.x;
)";
        // Either tone mapping or the plain sRGB conversion runs, not both. FBuilder is
        // dereferenced, so a PBR material needs a builder.
        s += ActiveToneMapping(*FBuilder) ? "  LOCALS.SumColor = toneMap(LOCALS.SumColor, _Material[0]._ToneMapExp);\n"
                                          : "  LOCALS.SumColor = linearTosRGB(LOCALS.SumColor);\n";
        // Intensity and attenuation scale the colour after the conversion; the emissive part comes
        // last so that neither dims it.
        s += R"(  LOCALS.SumColor *= l_LightIntensity;
  LOCALS.SumColor *= clamp(LOCALS.SceneAttenuation, 0.0, 1.0);
  LOCALS.SumColor += LOCALS.Emissive;
)";
    }
    // The shadow factor covers the whole sum, the emissive part included.
    // TVantrelGLSLAddShadowNode assigns ShadowSum only for the first light.
    if (Has("LIGHTING") && Has("SHADOW"))
        s += "  LOCALS.ShadowSum = clamp(LOCALS.ShadowSum, 0.0, 1.0);\n  LOCALS.SumColor *= LOCALS.ShadowSum;\n";
    return Emit(*this, s);
}

// Reads back the output colour, so it must run after that has been written. A computeFog result of
// 0.75 mixes in 25 percent of _FogColor, alpha included.
std::string TVantrelGLSLFogApplyNode::ToString() const
{
    const char* target = Has("DEPRECATED") ? "gl_FragColor" : "o_Albedo";
    return std::string("  ") + target + " = mix(" + target +
        ", _FogColor, 1.0 - computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, LOCALS.TransfVertPos.xyz, "
        "_EyePos.xyz));\r\n";
}

} // namespace vantrel
