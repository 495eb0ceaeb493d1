// The vertex-stage nodes, the texture, bump, parallax and packing libraries, and the fragment
// statements around the lighting (the lighting, shadow and fog nodes are in
// material_glsl_lighting.cpp, the physically based ones in material_glsl_pbr.cpp).

#include "lib/materials/glsl_text.h"
#include "lib/materials/material_glsl_nodes.h"

namespace vantrel {

using detail::Emit;

// ---------------------------------------------------------------- vertex stage

std::string TVantrelGLSLTransformFuncsNode::ToString() const
{
    // Matrices apply from right to left: model, then view, then projection. The normal is
    // normalized again because the matrix may scale it.
    return Emit(*this, R"(vec4 TransformModel(mat4 AModelMatrix, vec4 APosition){
  return AModelMatrix * APosition;
}

vec4 TransformShapeloomProjection(mat4 AProjectionMatrix, mat4 AViewMatrix, mat4 AModelMatrix, vec4 APosition){
  return AProjectionMatrix * AViewMatrix * AModelMatrix * APosition;
}

vec3 TransformModelNormal(mat3 AMatrix, vec3 ANormal){
  return normalize(AMatrix * ANormal);
}

)");
}

std::string TVantrelGLSLGetTextureFuncsNode::ToString() const
{
    // The conversions use a plain power of 2.2: a linear 0.5 becomes about 0.73 in sRGB, and an
    // sRGB 0.5 about 0.22 in linear. The vec4 overload leaves alpha as it is, since alpha is not
    // gamma encoded.
    std::string s = R"(const float GAMMA = 2.2;
const float INV_GAMMA = 1.0 / GAMMA;

vec3 linearTosRGB(vec3 AColor){
  return pow(AColor, vec3(INV_GAMMA));
}

vec3 sRGBToLinear(vec3 AColor){
  return pow(AColor, vec3(GAMMA));
}

vec4 sRGBToLinear(vec4 AColor){
  return vec4(sRGBToLinear(AColor.rgb), AColor.a);
}

float sFloatToLinear(float AValue){
  return pow(AValue, GAMMA);
}

)";
    // The reflection and refraction nodes sample through the wrappers too, also on materials
    // whose texturing is off (a Phong definition with "Reflectivity" and no diffuse texture).
    const bool wrappers =
        Has("USE_TEXTURE") || Has("ENVIRONMENT") || Has("DISPLACEMENT") || Has("REFLECTION") || Has("REFRACTION");
    if (wrappers) {
        // The wrappers give both language generations the same names, so the other nodes need not
        // know which sampling built-ins exist. The older set has no tex3D.
        if (Has("DEPRECATED"))
            s += R"(vec4 tex2D(sampler2D ASampler, vec2 ACoord){
  return texture2D(ASampler, ACoord);
}

vec4 tex2DProj(sampler2D ASampler, vec4 ACoord){
  return texture2DProj(ASampler, ACoord);
}

vec4 texCube(samplerCube ASampler, vec3 ACoord){
  return textureCube(ASampler, ACoord);
}

)";
        else
            s += R"(vec4 tex2D(sampler2D ASampler, vec2 ACoord){
  return texture(ASampler, ACoord);
}

vec4 tex2DProj(sampler2D ASampler, vec4 ACoord){
  return textureProj(ASampler, ACoord);
}

vec4 tex3D(sampler3D ASampler, vec3 ACoord){
  return texture(ASampler, ACoord);
}

vec4 texCube(samplerCube ASampler, vec3 ACoord){
  return texture(ASampler, ACoord);
}

)";
    }
    // The readers need the wrappers, and the normal reader the unpacking of the lit fragment
    // stage; elsewhere they would name functions the program does not have.
    if (Has("PACKED_NORMAL") && wrappers) {
        // Common_UnpackNormal comes from TVantrelGLSLPackingFuncsNode, whose text must stand
        // before this one, since GLSL needs the declaration first.
        if (Has("FRAGMENTSHADER") && Has("LIGHTING"))
            s += R"(vec3 Texture_GetNormal(sampler2D ASampler, vec2 ACoord){
  return Common_UnpackNormal(tex2D(ASampler, ACoord).rgb);
}

)";
        s += R"(vec4 Texture_GetColor(sampler2D ASampler, vec2 ACoord){
  return tex2D(ASampler, ACoord);
}

)";
    }
    return Emit(*this, s);
}

std::string TVantrelGLSLMatricesOutNode::ToString() const
{
    if (!Has("VERTEXSHADER")) return {};
    // Only line breaks are written, one more when shadows are on.
    return Has("SHADOW") ? "\r\n\r\n" : "\r\n";
}

std::string TVantrelGLSLGetVertexPositionNode::ToString() const
{
    // A w of 1 lets the matrices apply their translation.
    return "  LOCALS.Position = vec4(a_Position, 1.0);\r\n";
}

std::string TVantrelGLSLDisplacementMappingGetNode::ToString() const
{
    // Displace has w = 0, so adding it leaves the position's w at 1. The map scales the normal
    // component by component: a normal of (0, 1, 0), a map value of 0.5, axis factors of 1 and a
    // strength w of 2 move the vertex by 1 along y. The tex2D wrapper is available because
    // DISPLACEMENT is among the defines that emit it.
    if (!Has("DISPLACEMENT") || !Declares("DisplacementMapTexture")) return {};
    return Emit(*this, R"(  LOCALS.Displace = vec4(tex2D(_DisplacementMapTexture, a_TexCoord0).rgb, 0.0);
  LOCALS.Displace = _Material[0]._Displacement.w * (vec4(a_Normal, 0.0) * LOCALS.Displace * vec4(_Material[0]._Displacement.xyz, 0.0));
)");
}

std::string TVantrelGLSLDisplacementMappingApplyNode::ToString() const
{
    // The condition must stay the same as in the node that computes Displace. This step belongs
    // after that one and before the output node, which transforms Position.
    return Has("DISPLACEMENT") && Declares("DisplacementMapTexture") ? "  LOCALS.Position += LOCALS.Displace;\r\n\r\n"
                                                                     : std::string();
}

std::string TVantrelGLSLClippingPlaneGetNode::ToString() const
{
    // The local copy is read by TVantrelGLSLVertexPositionOutputNode when it computes the clip
    // distance under the same define.
    return Has("CLIPPINGPLANE") ? "  LOCALS.ClippingPlane = _ClippingPlane;\r\n" : std::string();
}

std::string TVantrelGLSLVertexShaderOutputNode::ToString() const
{
    // Position has to be final here, displacement included, because the world and clip positions
    // are both derived from it.
    std::string s = R"(  LOCALS.TransfVertexPos = (a_ModelMatrix * LOCALS.Position);
  LOCALS.TransfVertexPos.xyz = LOCALS.TransfVertexPos.xyz / LOCALS.TransfVertexPos.w;
  LOCALS.WorldViewProjVertPos = (_ProjectionMatrix * _ViewMatrix * a_ModelMatrix * LOCALS.Position);
  LOCALS.TexCoord0 = a_TexCoord0;
  LOCALS.Color0 = a_Color;
)";
    // Coordinate set 0 is copied unconditionally above; sets 1 to 3 exist only with their own
    // define.
    for (const char* n : {"1", "2", "3"})
        if (Has(std::string("USE_TEXCOORD") + n))
            s += std::string("  LOCALS.TexCoord") + n + " = a_TexCoord" + n + ";\n";
    // With a normal map or parallax the normal and tangent go through the model matrix itself, and
    // w = 0 drops the translation. Otherwise the inverse transpose is used, which keeps normals
    // perpendicular under uneven scaling: with a scale of (2, 1, 1) the normal (1, 1, 0) becomes
    // (0.5, 1, 0) before it is normalized.
    if (Has("POM") || Has("NORMALMAP"))
        s += R"(  LOCALS.Normal = normalize((a_ModelMatrix * vec4(a_Normal, 0.0)).xyz);
  LOCALS.Tangent = normalize((a_ModelMatrix * vec4(a_Tangent, 0.0)).xyz);
)";
    else
        s += R"(  mat3 l_NormalMatrix = mat3(transpose(inverse(a_ModelMatrix)));
  LOCALS.Normal = normalize(l_NormalMatrix * a_Normal);
  LOCALS.Tangent = normalize(l_NormalMatrix * a_Tangent);
)";
    // The third axis is the cross product of normal and tangent, taken in model space and then
    // transformed.
    s += "  LOCALS.Binormal = normalize((a_ModelMatrix * vec4(cross(a_Normal, a_Tangent), 0.0)).xyz);\n";
    // These are projective coordinates; the division by w happens in the fragment stage through
    // tex2DProj.
    if (Has("REFLECTION"))
        s += "  vars.v_ReflProjTextureCoords = (_PassData[0]._ReflectTextureMatrix * a_ModelMatrix) * "
             "LOCALS.Position;\n";
    return Emit(*this, s);
}

std::string TVantrelGLSLAdjustPointSizeNode::ToString() const
{
    // Must follow the output node, whose clip-space w serves as the distance; its lower clamp
    // prevents a division by zero. For size 1, a view ratio of 2 and a distance of 4 the result is
    // (1 * 2 * 2 / 4) * 2 = 2. An a_Color2 that is practically zero counts as size 1. The whole
    // vector is passed on, because the atlas function reads rotation, alpha scale and fade from
    // its y, z and w.
    if (!Has("USE_POINTSPRITE")) return {};
    return Emit(*this, R"(  const float SIZE_MULTIPLIER = 2.0;
  float l_SpriteDist = clamp(LOCALS.WorldViewProjVertPos.w, 0.00001, 1000.0);
  float l_SpriteSize = a_Color2.x;
  if(length(a_Color2) < 0.00001)
    l_SpriteSize = 1.0;
  float l_Ratio = _ViewSize.x / _ViewSize.y;
  gl_PointSize = ((l_SpriteSize * SIZE_MULTIPLIER * l_Ratio) / l_SpriteDist) * l_Ratio;
  vars.v_ParticleSettings = a_Color2;
  vars.v_ParticleTimeInfo = a_Color3;
)");
}

std::string TVantrelGLSLVertexPositionOutputNode::ToString() const
{
    std::string s;
    // The value is positive on one side of the plane and negative on the other;
    // TVantrelGLSLClippingPlaneNode discards the negative side.
    if (Has("CLIPPINGPLANE"))
        s += "  vars.v_ClipDistance = dot(vec4(LOCALS.TransfVertexPos.xyz, 1.0), LOCALS.ClippingPlane);\n";
    // The columns are tangent, binormal and normal in that order. Fragment code takes v_TBN[2] as
    // the surface normal, so the order must not change.
    s += R"(  vars.v_TBN = mat3(LOCALS.Tangent, LOCALS.Binormal, LOCALS.Normal);
  vars.v_TBN_UT = mat3(a_Tangent, cross(a_Normal, a_Tangent), a_Normal);
  vars.v_TexCoord0 = LOCALS.TexCoord0;
)";
    for (const char* n : {"1", "2", "3"})
        if (Has(std::string("USE_TEXCOORD") + n))
            s += std::string("  vars.v_TexCoord") + n + " = LOCALS.TexCoord" + n + ";\n";
    // v_VertPos is the position before the model matrix and v_TransfVertPos the one after it. The
    // two shadow variants start from different ones, so they cannot be swapped.
    s += R"(  vars.v_Color0 = LOCALS.Color0;
  vars.v_VertPos = LOCALS.Position;
  vars.v_TransfVertPos = LOCALS.TransfVertexPos.xyz;
  vars.v_WorldViewProjVertPos = LOCALS.WorldViewProjVertPos;
  gl_Position = LOCALS.WorldViewProjVertPos;
)";
    // TVantrelGLSLAddShadowNode hands this matrix to ShadowCalculation.
    if (Has("VARYING_STRUCTS")) s += "  vars.v_ModelMatrix = a_ModelMatrix;\n";
    if (Has("DISPLACEMENT") && Has("DISPLACE_VAR") && Has("VARYING_STRUCTS"))
        s += "  vars.v_Displace = LOCALS.Displace;\n";
    return Emit(*this, s);
}

// ---------------------------------------------------------------- fragment libraries

std::string TVantrelGLSLPackingFuncsNode::ToString() const
{
    // Unpacking maps 0..1 to -1..1, so a stored 0.5 becomes 0; Common_PackNormal is the reverse of
    // Common_UnpackNormal. Texture_GetNormal depends on these functions being emitted under the
    // same defines.
    if (!Has("LIGHTING") || !Has("PACKED_NORMAL")) return {};
    return Emit(*this, R"(vec3 Common_UnpackNormal(vec3 ANormal){
  return ANormal * 2.0 - 1.0;
}

vec3 Common_UnpackNormalLA(vec4 ANormal){
  vec3 l_Normal = ANormal.agb;
  l_Normal.b = sqrt(1.0 - l_Normal.x * l_Normal.x - l_Normal.y * l_Normal.y);
  return l_Normal * 2.0 - 1.0;
}

vec3 Common_PackNormal(vec3 ANormal){
  return ANormal * 0.5 + 0.5;
}

)");
}

std::string TVantrelGLSLGetTextureAtlasFuncNode::ToString() const
{
    // The point coordinate is turned about the tile centre by y degrees, then scaled to the tile
    // and offset by the base coordinate. Alpha passes through log(1 + a), so a full 1 becomes
    // about 0.69 before z scales it. A w above 0.1 fades the sprite towards its rim: with w = 2, a
    // distance of 0.5 from the centre leaves 0.25. False means alpha is 0.04 or less, and callers
    // then discard the fragment.
    if (!Has("USE_TEXTURE_ATLAS")) return {};
    return Emit(*this,
        R"(bool GetTextureAtlasColor(sampler2D ATexture, vec2 ABaseCoord, vec4 ASettings, vec2 APointCoord, vec2 ATileSize, out vec4 AColor){
  vec2 l_PointCoord = APointCoord;
  if(abs(ASettings.y) > 0.0001){
    float l_Rot = radians(ASettings.y);
    vec2 l_P = l_PointCoord - vec2(0.5, 0.5);
    l_PointCoord = vec2(cos(l_Rot) * l_P.x + sin(l_Rot) * l_P.y + 0.5, cos(l_Rot) * l_P.y - sin(l_Rot) * l_P.x + 0.5);
  }
  AColor = texture(ATexture, ABaseCoord + l_PointCoord * ATileSize);
  AColor.a = clamp(log(1.0 + AColor.a), 0.0, 1.0) * ASettings.z;
  if(ASettings.w > 0.1)
    AColor.a *= clamp(pow(1.0 - distance(l_PointCoord, vec2(0.5, 0.5)), ASettings.w), 0.0, 1.0);
  return AColor.a > 0.04;
}

)");
}

std::string TVantrelGLSLBumpFuncsNode::ToString() const
{
    if (!Has("BUMP")) return {};
    const bool pom = Has("POM");
    std::string s;
    // Rebuilds z from x and y on the assumption of a unit normal, so x * x + y * y must not exceed
    // 1.
    if (!pom)
        s += R"(vec3 ConvertDirectXNormalToOpenGL(vec3 ANormal){
  return vec3(ANormal.x, ANormal.y, sqrt(1.0 - ANormal.x * ANormal.x - ANormal.y * ANormal.y));
}

)";
    // The map's normal is in tangent space: x along the tangent, z along the surface normal
    // (TBN holds tangent, binormal and normal as its columns). A map without data (black) keeps
    // the surface normal.
    s += R"(vec3 CalcBumpedNormal(mat3 ATBN, float AIntensity, sampler2D ANormalMap, vec2 ATexCoord){
  vec3 l_Normal = texture(ANormalMap, ATexCoord).rgb;
  if(length(l_Normal) < 0.001)
    return normalize(ATBN[2]);
  l_Normal = normalize(l_Normal * 2.0 - 1.0);
)";
    // Scaling z changes how far the normal tilts: (0.6, 0, 0.8) at intensity 0.5 becomes about
    // (0.83, 0, 0.55), a stronger bump, while values above 1 flatten it. With POM the intensity
    // does not touch the normal and drives the parallax step instead.
    if (!pom)
        s += R"(  l_Normal.z *= AIntensity;
  l_Normal = normalize(l_Normal);
)";
    // BumpSum returns the base texture as it is; the normal has no influence on the result.
    s += R"(  return normalize(ATBN * l_Normal);
}

vec4 BumpSum(sampler2D ABaseTexture, vec2 ATexCoord, vec3 ANormal){
  return texture(ABaseTexture, ATexCoord);
}

)";
    return Emit(*this, s);
}

std::string TVantrelGLSLPOMFuncsNode::ToString() const
{
    // The view ray is marched through depth layers until it lies below the map's surface. A view
    // straight down uses 4 layers and a grazing one up to ALevels: with 32 levels and a view z of
    // 0.5 it takes 18. The last two samples are then blended, so gaps of -0.05 and 0.05 meet
    // halfway. The view direction must be in tangent space with a z other than zero, since the
    // step divides by it. textureLod is used because implicit derivatives are not reliable inside
    // such a loop.
    if (!Has("POM")) return {};
    return Emit(*this,
        R"(vec2 ParallaxOcclusionMapping(float AIntensity, int ALevels, sampler2D ADepthMap, vec2 AUV, vec3 AViewDir, float APivot){
  float l_MinLayers = 4.0;
  float l_MaxLayers = float(ALevels);
  float l_Layers = mix(l_MaxLayers, l_MinLayers, max(dot(vec3(0.0, 0.0, 1.0), AViewDir), 0.0));
  float l_LayerDepth = 1.0 / l_Layers;
  vec2 l_Step = AViewDir.xy / AViewDir.z / l_Layers * AIntensity;
  vec2 l_CurUV = AUV + APivot * l_Step;
  float l_CurDepth = textureLod(ADepthMap, l_CurUV, 0.0).r;
  float l_Depth = 0.0;
  for(int l_I = 0; l_I < int(l_Layers); l_I++){
    if(l_Depth > l_CurDepth)
      break;
    l_CurUV -= l_Step;
    l_CurDepth = textureLod(ADepthMap, l_CurUV, 0.0).r;
    l_Depth += l_LayerDepth;
  }
  vec2 l_PrevUV = l_CurUV + l_Step;
  float l_End = l_CurDepth - l_Depth;
  float l_Start = textureLod(ADepthMap, l_PrevUV, 0.0).r - l_Depth + l_LayerDepth;
  return mix(l_CurUV, l_PrevUV, l_End / (l_End - l_Start));
}

)");
}

// ---------------------------------------------------------------- fragment main

std::string TVantrelGLSLClippingPlaneNode::ToString() const
{
    // Two switches are needed: the define compiles the test in, and bit 0x01 of _Options turns it
    // on at run time.
    if (!Has("FRAGMENTSHADER") || !Has("CLIPPINGPLANE")) return {};
    return Emit(*this, R"(  const int c_ClipPlaneFlag = 0x01;
  if(((_Options & c_ClipPlaneFlag) == c_ClipPlaneFlag) && (vars.v_ClipDistance < 0.0)){
    discard;
  }
)");
}

std::string TVantrelGLSLSpecularColorNode::ToString() const
{
    if (!Has("LIGHTING")) return {};
    // This is the starting value; TVantrelGLSLSpecularMapNode adds to it, so it must come first.
    // Zero makes the classic merge drop the highlight unless a map contributes.
    return Has("USE_SPECULAR") ? "  LOCALS.SpecularColor = _Material[0]._Specular.rgb;\r\n"
                               : "  LOCALS.SpecularColor = vec3(0.0);\r\n";
}

std::string TVantrelGLSLEmissiveColorNode::ToString() const
{
    // Alpha serves as the strength of the emissive colour. The local is assigned in both cases
    // because the merge adds it whenever the material is lit.
    return Has("USE_EMISSIVE") ? "  LOCALS.Emissive = _Material[0]._Emissive.rgb * _Material[0]._Emissive.a;\r\n"
                               : "  LOCALS.Emissive = vec3(0.0);\r\n";
}

std::string TVantrelGLSLGetTransfVertPosNode::ToString() const
{
    // The view direction, parallax and fog nodes read this local, so it has to be set before them.
    return Emit(*this, R"(  LOCALS.TransfVertPos = vars.v_TransfVertPos.xyz;
  LOCALS.FragDepth = gl_FragCoord.z;
)");
}

std::string TVantrelGLSLGetNormalNode::ToString() const
{
    // With BUMP the normal is left to the parallax and bump nodes.
    return Has("BUMP") ? std::string() : Emit(*this, "  LOCALS.Normal = vars.v_TBN[2];\n");
}

std::string TVantrelGLSLGetFragViewDirNode::ToString() const
{
    // Points from the surface to the eye, as the specular functions expect.
    return "  LOCALS.FragViewDir = normalize(_EyePos.xyz - LOCALS.TransfVertPos.xyz);\r\n";
}

std::string TVantrelGLSLTextureCoordsNode::ToString() const
{
    if (!Has("USE_TEXTURE")) return {};
    std::string s;
    for (const char* n : {"0", "1", "2", "3"}) {
        // Set 0 is always handled; the others only with their define, because their varyings are
        // not written without it.
        if (n[0] != '0' && !Has(std::string("USE_TEXCOORD") + n)) continue;
        const std::string t = std::string("LOCALS.TexCoord") + n, l = std::string("l_Tiling") + n;
        s += "  " + t + " = vars.v_TexCoord" + n + ";\n";
        // All sets share the tiling of the first texture.
        s += "  vec2 " + l + " = _Material[0]._Texture[0]._Tiling;\n";
        // The wrap keeps coordinates within 0..1: 0.75 with a tiling of 2 gives 1.5 and ends at
        // 0.5. GLSL's mod rounds down, so -0.25 becomes 0.75.
        s += "  " + t + " = vec2(mod(" + t + ".x * " + l + ".x, 1.0), mod(" + t + ".y * " + l + ".y, 1.0));\n";
    }
    return Emit(*this, s);
}

std::string TVantrelGLSLPOMApplyNode::ToString() const
{
    if (!Has("POM")) return {};
    // A vector multiplied from the left uses the transposed matrix, which for perpendicular unit
    // axes is the inverse, so eye and fragment move from world into tangent space. The normal set
    // here is the fallback that a normal map may replace later.
    std::string s = R"(  LOCALS.Normal = vars.v_TBN[2];
  mat3 l_TBN2 = vars.v_TBN;
  vec3 l_POMEyePos = _EyePos.xyz * l_TBN2;
  vec3 l_POMFragPos = LOCALS.TransfVertPos.xyz * l_TBN2;
  vec3 l_POMViewDir = normalize(l_POMEyePos - l_POMFragPos);
)";
    // V is flipped before the march, and the shifted result replaces TexCoord0. This therefore has
    // to run after the tiling and before the nodes that sample with that coordinate.
    if (Has("USE_TEXTURE") && Declares("POMTexture")) {
        s += R"(  vec2 l_POM_UV = vec2(LOCALS.TexCoord0.x, 1.0 - LOCALS.TexCoord0.y);
  LOCALS.TexCoord0 = ParallaxOcclusionMapping(_PassData[0]._NormalIntensity, _PassData[0]._ParallaxLevels, _POMTexture, l_POM_UV, l_POMViewDir.xyz, 0.0);
)";
        // The tiled coordinate lies within 0..1, so a value outside it means that the parallax
        // shift has left the tile.
        if (Has("POM_DISCARD"))
            s +=
                R"(  if(LOCALS.TexCoord0.x > 1.0 || LOCALS.TexCoord0.y > 1.0 || LOCALS.TexCoord0.x < 0.0 || LOCALS.TexCoord0.y < 0.0){
    discard;
  }
)";
    }
    return Emit(*this, s);
}

std::string TVantrelGLSLGetBumpNormalNode::ToString() const
{
    if (!Has("LIGHTING") || !Has("NORMALMAP") || !Has("BUMP") || !Declares("NormalMapTexture")) return {};
    // With texturing on, the local coordinate already carries tiling and parallax; without it that
    // local is not filled, so the raw varying is used.
    const char* coord = Has("USE_TEXTURE") ? "LOCALS.TexCoord0" : "vars.v_TexCoord0";
    return Emit(*this,
        std::string("  LOCALS.Normal = CalcBumpedNormal(vars.v_TBN, _PassData[0]._NormalIntensity, "
                    "_NormalMapTexture, ") +
            coord + ");\n");
}

std::string TVantrelGLSLGetBaseColorNode::ToString() const
{
    const bool bump = Has("BUMP"), pbr = Has("PBR"), lit = Has("LIGHTING");
    const bool tex = Has("USE_TEXTURE") && Has("USE_TEXTURE0"), vc = Has("USE_VERTEXCOLOR");
    // Lit PBR materials with bump get no base colour from this node.
    if (bump && pbr && lit) return {};
    std::string s;
    // The alpha line is emitted after the colour line, so "LOCALS.BaseColor.a" reads the value
    // just assigned.
    auto row = [&s](const char* color, const char* alpha) {
        s += std::string("  LOCALS.BaseColor = ") + color + ";\n  LOCALS.Alpha = " + alpha + ";\n";
    };
    // The cases are tried in order, and without PBR bump wins over the atlas. Bump without a base
    // texture falls back to the material's diffuse colour.
    if (bump && !pbr && tex)
        row("BumpSum(_Texture0, LOCALS.TexCoord0, LOCALS.Normal)", "LOCALS.BaseColor.a");
    else if (bump && !pbr)
        row("_Material[0]._Diffuse", "LOCALS.BaseColor.a");
    else if (Has("USE_TEXTURE_ATLAS") && Has("USE_POINTSPRITE")) {
        // gl_PointCoord runs over the sprite and picks the spot inside the tile, while the varying
        // carries size, rotation, alpha scale and fade for each particle. The function fills
        // BaseColor through its out parameter even when it returns false.
        s +=
            R"(  if(!GetTextureAtlasColor(_Texture0, LOCALS.TexCoord0, vars.v_ParticleSettings, gl_PointCoord, _TextureSize, LOCALS.BaseColor)){
    discard;
  }
  o_Albedo = LOCALS.BaseColor;
  LOCALS.Alpha = LOCALS.BaseColor.a;
)";
    } else if (Has("USE_TEXTURE_ATLAS")) {
        s += R"(  vec2 l_OfsTexCoord0 = LOCALS.TexCoord0 / _TextureSize + _TextureOfs;
  if(!GetTextureAtlasColor(_Texture0, l_OfsTexCoord0, vec4(0.0, 1.0, 0.0, 1.0), vec2(0.0, 0.0), _TextureSize, LOCALS.BaseColor)){
    discard;
  }
  o_Albedo = LOCALS.BaseColor;
  LOCALS.Alpha = LOCALS.BaseColor.a;
)";
    } else if (lit) {
        if (tex && vc)
            row("tex2D(_Texture0, LOCALS.TexCoord0) * vars.v_Color0", "LOCALS.BaseColor.a * vars.v_Color0.a");
        else if (tex)
            row("tex2D(_Texture0, LOCALS.TexCoord0)", "LOCALS.BaseColor.a");
        else if (vc)
            row("vars.v_Color0", "vars.v_Color0.a");
        else
            row("_Material[0]._Diffuse", "_Material[0]._Diffuse.a");
    } else {
        // Without lighting the colour sources have the same priority as above: texture times
        // vertex colour, texture, vertex colour, then the material.
        if (tex && vc)
            row("tex2D(_Texture0, LOCALS.TexCoord0) * vars.v_Color0", "LOCALS.BaseColor.a");
        else if (tex)
            row("tex2D(_Texture0, LOCALS.TexCoord0)", "LOCALS.BaseColor.a");
        else if (vc)
            row("vars.v_Color0", "LOCALS.BaseColor.a");
        else
            row("_Material[0]._Diffuse", "LOCALS.BaseColor.a");
    }
    // Older shaders write to the built-in gl_FragColor. The new name does not contain the old one,
    // so the loop ends.
    if (Has("DEPRECATED"))
        for (size_t at; (at = s.find("o_Albedo")) != std::string::npos;) s.replace(at, 8, "gl_FragColor");
    return Emit(*this, s);
}

std::string TVantrelGLSLAlphaCutoffNode::ToString() const
{
    // _AlphaCutoff.x switches the test on at run time and y is the threshold. The alpha of the
    // base colour is compared, not LOCALS.Alpha.
    if (!Has("USE_ALPHACUTOFF")) return {};
    return "  if( (_Material[0]._AlphaCutoff.x > 0.01) && (LOCALS.BaseColor.a < _Material[0]._AlphaCutoff.y)){\r\n"
           "    discard;\r\n  }\r\n";
}

std::string TVantrelGLSLSpecularMapNode::ToString() const
{
    // The map is read at the texturing coordinate, which exists only with texturing on (a
    // normal-map definition stored without texturing still carries the map's define).
    if (!Has("LIGHTING") || !Has("SPECULARMAP") || !Has("USE_TEXTURE") || !Declares("SpecularMapTexture")) return {};
    // Adds to the colour set by TVantrelGLSLSpecularColorNode, so it must run after that node and
    // before the merge multiplies Specular by it.
    return "  LOCALS.SpecularColor += tex2D(_SpecularMapTexture, LOCALS.TexCoord0).rgb;\r\n";
}

std::string TVantrelGLSLAddReflectionNode::ToString() const
{
    // A power of 0.25 takes a quarter from the reflection and the rest from the base colour. It
    // must run after the base colour is set and before the merge uses it. LOCALS.Alpha is not
    // touched.
    if (!Has("REFLECTION")) return {};
    return Emit(*this, R"(  if(_PassData[0]._ReflectionPower > 0.0){
    vec4 l_ReflTex = tex2DProj(_ReflectionTexture, vars.v_ReflProjTextureCoords);
    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_ReflTex, _PassData[0]._ReflectionPower);
  }
)");
}

std::string TVantrelGLSLAddRefractionNode::ToString() const
{
    // Samples with the plain varying coordinate, without tiling or parallax, and mixes on top of
    // whatever BaseColor holds at this point.
    if (!Has("REFRACTION")) return {};
    return Emit(*this, R"(  if(_PassData[0]._RefractionPower > 0.0){
    vec4 l_RefrTex = tex2D(_RefractionTexture, vars.v_TexCoord0);
    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_RefrTex, _PassData[0]._RefractionPower);
  }
)");
}

// Takes effect only before the colour output node copies SumColor.
std::string TVantrelGLSLBrightnessColorNode::ToString() const { return "  LOCALS.SumColor *= _Brightness;\r\n"; }

std::string TVantrelGLSLFragColorOutputNode::ToString() const
{
    // Fog, colour clipping and the transparency node read this output back, so they have to come
    // after it. _Features.x works as an overall opacity.
    const char* target = Has("DEPRECATED") ? "gl_FragColor" : "o_Albedo";
    return std::string("  LOCALS.Alpha *= _Material[0]._Features.x;\r\n  ") + target +
        " = vec4(LOCALS.SumColor, LOCALS.Alpha);\r\n";
}

std::string TVantrelGLSLColorClipNode::ToString() const
{
    // A fragment is dropped only when red, green and blue all lie closer to the clip colour than
    // the tolerance in its alpha; with 0.1, a difference of 0.2 in one channel keeps it.
    if (!Has("USE_COLORCLIP")) return {};
    std::string s =
        R"(  if((abs(o_Albedo.r - _Material[0]._Clipping.r) < _Material[0]._Clipping.a) && (abs(o_Albedo.g - _Material[0]._Clipping.g) < _Material[0]._Clipping.a) && (abs(o_Albedo.b - _Material[0]._Clipping.b) < _Material[0]._Clipping.a)){
    discard;
  }
)";
    if (Has("DEPRECATED"))
        for (size_t at; (at = s.find("o_Albedo")) != std::string::npos;) s.replace(at, 8, "gl_FragColor");
    return Emit(*this, s);
}

std::string TVantrelGLSLWeightedBlendedOITNode::ToString() const
{
    // The text writes several named outputs, which the older dialect with its gl_FragColor does
    // not declare.
    if (Has("DEPRECATED")) return {};
    std::string s = "  const int c_IsTranslucent = 0x02;\n";
    // Translucency is chosen at run time through bit 0x02, so one program serves both kinds of
    // geometry.
    const char* T = "((_Options & c_IsTranslucent) == c_IsTranslucent)";
    if (Has("DEFERRED")) {
        // Translucent fragments with an alpha below 0.003 are discarded, since they would add next
        // to nothing; opaque ones skip both branches and go on to the shared writes.
        s += std::string("  if(") + T + R"( && (LOCALS.Alpha >= 0.003)){
    o_Position = vec4(LOCALS.TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);
    o_Normals = LOCALS.Normal.xyz;
  }
  else if()" +
            T + R"(){
    discard;
  }
  o_Ambient = _Material[0]._Ambient.rgb;
  o_Emissive = LOCALS.Emissive;
  o_Specular = LOCALS.Specular.rgb;
)";
        // Atlas materials store the processed coordinate, others the one straight from the vertex
        // stage.
        s += Has("USE_TEXTURE_ATLAS") && Has("USE_TEXTURE")
            ? "  o_Components = vec4(LOCALS.TexCoord0.x, LOCALS.TexCoord0.y, 1.0, 1.0);\n"
            : "  o_Components = vec4(vars.v_TexCoord0.x, vars.v_TexCoord0.y, 1.0, 1.0);\n";
    } else {
        // For translucent fragments the w of o_Position holds the window depth here, while opaque
        // ones get the clip-space z in the last block.
        s += std::string("  if(") + T + R"( && (LOCALS.Alpha >= 0.003)){
    o_Position = vec4(LOCALS.TransfVertPos.xyz, LOCALS.FragDepth);
    o_Normals = LOCALS.Normal.xyz;
    o_Emissive = LOCALS.Emissive;
  }
  else if()" +
            T + R"(){
    discard;
  }
)";
    }
    // Colour is premultiplied by alpha and weighted so that near surfaces count more. A relative
    // depth of 0.5 gives 0.03 / 0.0625, about 0.48; with alpha 0.5 and a brightest channel of 1
    // the final weight is about 0.24. The clamp bounds the depth weight to 0.01..3000, and the
    // 1e-5 avoids dividing by zero at depth 0. o_Albedo is read back, so its final colour must
    // already be written.
    s += std::string("  if(") + T + R"(){
    vec4 l_WBOITColor = o_Albedo;
    float l_WBOITDepth = abs(vars.v_WorldViewProjVertPos.z / _EyePos.z);
    float l_WBOITDistWeight = clamp(0.03 / (1e-5 + pow(l_WBOITDepth, 4.0)), 1e-2, 3e3);
    float l_WBOITWeight = max(min(1.0, max(max(l_WBOITColor.r, l_WBOITColor.g), l_WBOITColor.b) * l_WBOITColor.a), l_WBOITColor.a) * l_WBOITDistWeight;
    o_Albedo = vec4(l_WBOITColor.rgb * l_WBOITColor.a, l_WBOITColor.a) * l_WBOITWeight;
    o_Alpha = l_WBOITColor.a;
    o_Emissive = LOCALS.Emissive;
  }
  else{
    o_Position = vec4(LOCALS.TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);
    o_Normals = LOCALS.Normal.xyz;
    o_Emissive = LOCALS.Emissive;
    o_Alpha = 1.0;
  }
)";
    return Emit(*this, s);
}

} // namespace vantrel
