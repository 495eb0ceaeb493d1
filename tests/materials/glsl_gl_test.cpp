// The generated programs on llvmpipe: the std140 layout GL reports for "ShaderData" against the
// C++ image, a matrix of define sets that must compile and link, and a full-screen quad whose
// pixels are checked against the lighting, fog and tone-mapping formulas evaluated here.

#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>

#include "lib/context/context.h"
#include "lib/materials/material_glsl_nodes.h"
#include "lib/materials/shader_data.h"
#include "tests/materials/glsl_fixture.h"

namespace vantrel::materialtesting::glsl {
namespace {

using Texs = std::vector<TTexture>;

// Builds vertex and fragment shaders from define sets, links them and compares what GL reports or
// draws with values computed in C++. A test fills a TStagePair, and Link turns it into a program
// or a log. For pixel tests, Draw uploads a TVantrelShaderData block and renders a quad, then
// ExpectPixels calls back for the expected colour of sampled pixel centres. The reference formulas
// read the same block that was uploaded, so a changed light or material value moves both sides.
// The layout test underpins the rest, since Draw copies the C++ struct into the uniform buffer
// byte for byte.
class GeneratedProgramGL : public gltesting::GLTest
{ };

// ---------------------------------------------------------------- std140 layout

TEST_F(GeneratedProgramGL, UniformBlockLayoutEqualsTheCppImage)
{
    // One plain lit program is enough here: GL keeps the members of a std140 block active even
    // when the shader doesn't read them, so their offsets can be queried from it.
    TStagePair pair;
    pair.Define({"LIGHTING"});
    std::string log;
    const TLinked linked = Link(pair, log);
    ASSERT_TRUE(linked.Program) << log;
    const GLuint prog = static_cast<GLuint>(linked.Program->GetProg());

    // An unknown block name yields GL_INVALID_INDEX instead of a GL error, and the queries below
    // would then leave their outputs untouched, hence the assertion.
    const GLuint block = glGetUniformBlockIndex(prog, "ShaderData");
    ASSERT_NE(block, GL_INVALID_INDEX);
    GLint size = 0;
    glGetActiveUniformBlockiv(prog, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    // The literal catches a change made to the GLSL and the C++ struct alike, while the comparison
    // with sizeof catches a change to only one of them.
    EXPECT_EQ(size, 6352);
    EXPECT_EQ(static_cast<size_t>(size), sizeof(TVantrelShaderData));
    // Starts at -1 so that a failed query can't pass for binding 0. Draw binds its buffer at point
    // 0 and relies on this.
    GLint binding = -1;
    glGetActiveUniformBlockiv(prog, block, GL_UNIFORM_BLOCK_BINDING, &binding);
    EXPECT_EQ(binding, 0);

    using D = TVantrelShaderData;
    // GL reports offsets from the start of the block, so a nested member is expected at the base
    // of its outer structure plus its own offset within it.
    constexpr size_t M = offsetof(D, Material), L = offsetof(D, Lights), P = offsetof(D, PassData);
    // The second light tests the array stride: std140 may pad an array element, and
    // sizeof(TVantrelShaderLight) has to include that same padding or later lights would be read
    // from the wrong place.
    constexpr size_t L1 = L + sizeof(TVantrelShaderLight);
    // Pairs of GLSL name and expected byte offset. A texture entry takes 32 bytes with its tiling
    // at 16, so the tiling of entry 15 lies 15 * 32 + 16 = 496 bytes after the start of the array.
    // Checking the first and last elements of the texture and light arrays makes a wrong stride
    // add up to a visible error. A member added to the block needs a row here to be covered.
    const std::vector<std::pair<const char*, size_t>> members = {
        {"_ShapeloomProjectionMatrix", offsetof(D, ShapeloomProjectionMatrix)},
        {"_ViewMatrix", offsetof(D, ViewMatrix)},
        {"_ProjectionMatrix", offsetof(D, ProjectionMatrix)},
        {"_TimeInfo", offsetof(D, TimeInfo)},
        {"_EyePos", offsetof(D, EyePos)},
        {"_ViewDir", offsetof(D, ViewDir)},
        {"_ShadingModel", offsetof(D, ShadingModel)},
        {"_Material[0]._Emissive", M + offsetof(TVantrelShaderMaterial, Emissive)},
        {"_Material[0]._Clipping", M + offsetof(TVantrelShaderMaterial, Clipping)},
        {"_Material[0]._AlphaCutoff", M + offsetof(TVantrelShaderMaterial, AlphaCutoff)},
        {"_Material[0]._ToneMapExp", M + offsetof(TVantrelShaderMaterial, ToneMapExp)},
        {"_Material[0]._Displacement", M + offsetof(TVantrelShaderMaterial, Displacement)},
        {"_Material[0]._Features", M + offsetof(TVantrelShaderMaterial, Features)},
        {"_Material[0]._Shininess", M + offsetof(TVantrelShaderMaterial, Shininess)},
        {"_Material[0]._Textures", M + offsetof(TVantrelShaderMaterial, Textures)},
        {"_Material[0]._PoolTexturesOffset", M + offsetof(TVantrelShaderMaterial, PoolTexturesOffset)},
        {"_Material[0]._PoolTextures", M + offsetof(TVantrelShaderMaterial, PoolTextures)},
        {"_Material[0]._Texture[0]._Feature", M + offsetof(TVantrelShaderMaterial, Texture)},
        {"_Material[0]._Texture[0]._Tiling", M + offsetof(TVantrelShaderMaterial, Texture) + 16},
        {"_Material[0]._Texture[15]._Tiling", M + offsetof(TVantrelShaderMaterial, Texture) + 15 * 32 + 16},
        {"_Lights[0]._LightType", L},
        {"_Lights[0]._Position", L + offsetof(TVantrelShaderLight, Position)},
        {"_Lights[0]._Direction", L + offsetof(TVantrelShaderLight, Direction)},
        {"_Lights[0]._Scattering", L + offsetof(TVantrelShaderLight, Scattering)},
        {"_Lights[0]._SpotCutOff", L + offsetof(TVantrelShaderLight, SpotCutoff)},
        {"_Lights[0]._SpotCosCutoff", L + offsetof(TVantrelShaderLight, SpotCosCutoff)},
        {"_Lights[0]._SpotExponent", L + offsetof(TVantrelShaderLight, SpotExponent)},
        {"_Lights[0]._ConstantAttenuation", L + offsetof(TVantrelShaderLight, ConstantAttenuation)},
        {"_Lights[0]._QuadraticAttenuation", L + offsetof(TVantrelShaderLight, QuadraticAttenuation)},
        {"_Lights[0]._Intensity", L + offsetof(TVantrelShaderLight, Intensity)},
        {"_Lights[0]._Enabled", L + offsetof(TVantrelShaderLight, Enabled)},
        {"_Lights[1]._LightType", L1},
        {"_Lights[31]._Enabled", L + 31 * sizeof(TVantrelShaderLight) + offsetof(TVantrelShaderLight, Enabled)},
        {"_LightsCount", offsetof(D, LightsCount)},
        {"_Options", offsetof(D, Options)},
        {"_ShadingIntensity", offsetof(D, ShadingIntensity)},
        {"_Brightness", offsetof(D, Brightness)},
        {"_FogMode", offsetof(D, FogMode)},
        {"_FogDensity", offsetof(D, FogDensity)},
        {"_FogStart", offsetof(D, FogStart)},
        {"_FogEnd", offsetof(D, FogEnd)},
        {"_FogColor", offsetof(D, FogColor)},
        {"_FrustumMin", offsetof(D, FrustumMin)},
        {"_FrustumMax", offsetof(D, FrustumMax)},
        {"_SceneMin", offsetof(D, SceneMin)},
        {"_SceneMax", offsetof(D, SceneMax)},
        {"_BoundaryMin", offsetof(D, BoundaryMin)},
        {"_BoundaryMax", offsetof(D, BoundaryMax)},
        {"_ViewSize", offsetof(D, ViewSize)},
        {"_ClippingPlane", offsetof(D, ClippingPlane)},
        {"_PassData[0]._ShadowMapMatrix[0]", P},
        {"_PassData[0]._ReflectTextureMatrix", P + offsetof(TVantrelShaderPassData, ReflectTextureMatrix)},
        {"_PassData[0]._RefractTextureMatrix", P + offsetof(TVantrelShaderPassData, RefractTextureMatrix)},
        {"_PassData[0]._ReflectionPower", P + offsetof(TVantrelShaderPassData, ReflectionPower)},
        {"_PassData[0]._RefractionPower", P + offsetof(TVantrelShaderPassData, RefractionPower)},
        {"_PassData[0]._TranslucentDistance", P + offsetof(TVantrelShaderPassData, TranslucentDistance)},
        {"_PassData[0]._NormalIntensity", P + offsetof(TVantrelShaderPassData, NormalIntensity)},
        {"_PassData[0]._ParallaxLevels", P + offsetof(TVantrelShaderPassData, ParallaxLevels)},
        {"_PassData[0]._PBRMetallic", P + offsetof(TVantrelShaderPassData, PBRMetallic)},
        {"_PassData[0]._PBRRoughness", P + offsetof(TVantrelShaderPassData, PBRRoughness)},
        {"_PassData[0]._PBRAO", P + offsetof(TVantrelShaderPassData, PBRAO)},
    };
    // A name GL doesn't know stops the test, while a wrong offset only records a failure, so one
    // run lists the members that have moved.
    for (const auto& [name, offset] : members) {
        GLuint index = GL_INVALID_INDEX;
        glGetUniformIndices(prog, 1, &name, &index);
        ASSERT_NE(index, GL_INVALID_INDEX) << name;
        // Neither -1 can equal an expected offset or block index, so a query that writes nothing
        // fails the checks below.
        GLint glOffset = -1, glBlock = -1;
        glGetActiveUniformsiv(prog, 1, &index, GL_UNIFORM_OFFSET, &glOffset);
        glGetActiveUniformsiv(prog, 1, &index, GL_UNIFORM_BLOCK_INDEX, &glBlock);
        EXPECT_EQ(glOffset, static_cast<GLint>(offset)) << name;
        EXPECT_EQ(glBlock, static_cast<GLint>(block)) << name;
    }
    // The shadow matrices are an array of eight with a stride of one matrix.
    const char* shadow = "_PassData[0]._ShadowMapMatrix[0]";
    // Asking for element 0 of an array of basic type describes the whole array, so its size and
    // stride come from this one index. The stride of 64 is four columns of 16 bytes.
    GLuint index = GL_INVALID_INDEX;
    glGetUniformIndices(prog, 1, &shadow, &index);
    GLint count = 0, stride = 0;
    glGetActiveUniformsiv(prog, 1, &index, GL_UNIFORM_SIZE, &count);
    glGetActiveUniformsiv(prog, 1, &index, GL_UNIFORM_ARRAY_STRIDE, &stride);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(stride, 64);
}

// ---------------------------------------------------------------- define-set matrix

struct TDefineSet {
    // Label for failure messages only; it needn't be unique, as the defines are printed next to
    // it.
    const char* Name;
    // Added to both stages, in this order.
    std::vector<std::string> Defines;
    // Replaces the texture uniforms of both stages. An entry with only a name is a 2D texture.
    Texs Textures;
};

// Lists the fixed feature combinations, then adds two sets for each tone-mapping define. A new
// shader feature is covered only once a set here names its defines together with the textures it
// samples.
std::vector<TDefineSet> DefineSets()
{
    // The environment is sampled as a cube map, so its kind must be given; the default of TTexture
    // would declare a 2D sampler.
    const TTexture env{"EnvironmentTexture", TVantrelTextureKind::CubeMap};
    std::vector<TDefineSet> sets = {
        {"unlit", {}, {}},
        {"lambert", {"LIGHTING"}, {}},
        {"phong", {"LIGHTING", "PHONG", "USE_SPECULAR"}, {}},
        {"blinn", {"LIGHTING", "BLINNPHONG", "USE_SPECULAR"}, {}},
        {"textured",
            {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "USE_VERTEXCOLOR", "USE_TEXCOORD1", "USE_TEXCOORD2",
                "USE_TEXCOORD3", "SPECULARMAP"},
            {{"Texture0"}, {"SpecularMapTexture"}}},
        {"unlit textured", {"USE_TEXTURE", "USE_TEXTURE0", "USE_VERTEXCOLOR"}, {{"Texture0"}}},
        {"pbr", {"LIGHTING", "PBR"}, {}},
        {"pbr textures",
            {"LIGHTING", "PBR", "PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO",
                "PBR_TEX_EMISSIVE", "USE_TEXTURE", "USE_TEXTURE0"},
            {{"Texture0"}, {"MetalnessTexture"}, {"RoughnessTexture"}, {"AmbientOcclusionTexture"},
                {"EmissiveTexture"}}},
        {"pbr specular-glossiness", {"LIGHTING", "PBR", "PBR_TEX", "USE_TEXTURE", "SPECULARMAP", "SpecularMapTexture"},
            {{"SpecularMapTexture"}}},
        {"bump", {"LIGHTING", "NORMALMAP", "BUMP", "USE_TEXTURE", "USE_TEXTURE0"},
            {{"Texture0"}, {"NormalMapTexture"}}},
        {"bump untextured", {"LIGHTING", "NORMALMAP", "BUMP"}, {{"NormalMapTexture"}}},
        {"bump pbr", {"LIGHTING", "NORMALMAP", "BUMP", "PBR"}, {{"NormalMapTexture"}}},
        {"parallax", {"LIGHTING", "POM", "POM_DISCARD", "NORMALMAP", "BUMP", "USE_TEXTURE"},
            {{"POMTexture"}, {"NormalMapTexture"}}},
        {"shadow map", {"LIGHTING", "SHADOW", "SHADOWMAPPING"}, {{"ShadowMapTexture0"}}},
        {"variance shadow map", {"LIGHTING", "SHADOW", "VARIANCESHADOWMAPPING"}, {{"ShadowMapTexture0"}}},
        {"pbr shadow", {"LIGHTING", "PBR", "SHADOW", "SHADOWMAPPING"}, {{"ShadowMapTexture0"}}},
        {"environment", {"LIGHTING", "ENVIRONMENT"}, {env}},
        {"environment unlit", {"ENVIRONMENT"}, {env}},
        {"environment pbr", {"LIGHTING", "PBR", "ENVIRONMENT"}, {env}},
        {"reflection refraction", {"LIGHTING", "USE_TEXTURE", "REFLECTION", "REFRACTION"},
            {{"ReflectionTexture"}, {"RefractionTexture"}}},
        {"displacement", {"LIGHTING", "DISPLACEMENT", "DISPLACE_VAR"}, {{"DisplacementMapTexture"}}},
        {"clipping cut-off colour clip", {"CLIPPINGPLANE", "USE_ALPHACUTOFF", "USE_COLORCLIP"}, {}},
        {"point sprite", {"USE_POINTSPRITE", "USE_TEXTURE", "USE_TEXTURE0"}, {{"Texture0"}}},
        {"packed normal", {"LIGHTING", "PACKED_NORMAL", "USE_TEXTURE"}, {}},
        {"deferred", {"DEFERRED", "LIGHTING"}, {}},
        {"deferred pbr textured", {"DEFERRED", "LIGHTING", "PBR", "USE_TEXTURE", "USE_TEXTURE0"}, {{"Texture0"}}},
    };
    // Each operator is built into both the classic and the physically based path. The two sets
    // share a label, and the printed defines tell them apart.
    for (const char* tone : ToneMappingDefines) {
        sets.push_back({tone, {"LIGHTING", tone}, {}});
        sets.push_back({tone, {"LIGHTING", "PBR", tone}, {}});
    }
    return sets;
}

// Only building is checked here, nothing is drawn. Failures don't stop the loop, so one run
// reports the log of each set that fails.
TEST_F(GeneratedProgramGL, EveryDefineSetCompilesAndLinks)
{
    for (const auto& set : DefineSets()) {
        // A fresh pair for each set, because Define only adds: defines of an earlier set would
        // otherwise stay in the next program.
        TStagePair pair;
        pair.Define(set.Defines);
        // Called for empty lists too, since it first clears the texture uniforms the builders may
        // already hold.
        pair.Textures(set.Textures);
        std::string log;
        const TLinked linked = Link(pair, log);
        // The null test comes first because Link returns no program when a stage doesn't compile;
        // the log then holds the reason.
        EXPECT_TRUE(linked.Program && linked.Program->Available())
            << set.Name << " (" << ::testing::PrintToString(set.Defines) << "):\n"
            << log;
    }
}

// ---------------------------------------------------------------- pixels

constexpr int Size = 16;

// Double precision keeps the rounding of the reference formulas far below one byte step, so the
// tolerance is left to the rasteriser.
struct TVec3 {
    double x = 0, y = 0, z = 0;
};
TVec3 operator+(TVec3 a, TVec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
TVec3 operator-(TVec3 a, TVec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// Multiplies component by component, as GLSL does for two vec3 values; the scalar product is Dot.
TVec3 operator*(TVec3 a, TVec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
TVec3 operator*(TVec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(TVec3 a, TVec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Length(TVec3 a) { return std::sqrt(Dot(a, a)); }
// Needs a vector of non-zero length, or the result is NaN. The callers meet this because the eye
// and the lights they use lie in front of the quad's plane, z > 0, which also keeps the sum of
// view and light direction from vanishing.
TVec3 Normalize(TVec3 a) { return a * (1.0 / Length(a)); }
// Drops alpha. Where alpha acts as a weight, as it does for the emissive colour, the caller
// multiplies it in.
TVec3 Rgb(const TAlphaColorF& c) { return {c.R, c.G, c.B}; }
TVec3 Xyz(const TVector3D& v) { return {v.X, v.Y, v.Z}; }

// The block with identity matrices, one white-ish point light and the default material.
TVantrelShaderData BaseBlock()
{
    TVantrelShaderData d;
    // With identity matrices the quad's coordinates are model, world and clip coordinates at once,
    // which lets PixelPosition derive a surface point from the pixel index alone.
    d.ViewMatrix = d.ProjectionMatrix = d.ShapeloomProjectionMatrix = TMatrix3D::Identity();
    // Affects highlights and fog only; the projection doesn't depend on it.
    d.EyePos = {0, 0, 2, 1};
    // Starts from the default material so that fields not set below keep usable values.
    d.Material[0] = CreateDefaultShaderMaterial();
    auto& m = d.Material[0];
    // The channels and the four colours differ from each other, so a swapped channel or a swapped
    // term changes the picture.
    m.Ambient = {0.2f, 0.1f, 0.3f, 1};
    m.Diffuse = {0.8f, 0.6f, 0.4f, 1};
    m.Specular = {0.5f, 0.7f, 0.9f, 1};
    // Alpha weights the emissive colour: 0.5 turns it into an addition of 0.025, 0.05 and 0.01.
    m.Emissive = {0.05f, 0.1f, 0.02f, 0.5f};
    m.Shininess = 8;
    m.ToneMapExp = 1.5f;
    auto& l = d.Lights[0];
    // 1 is a point light. The shadow test sets 0 for a directional light and the spot test sets 2.
    l.LightType = 1;
    // Off the centre by different amounts in x and y, so the shading isn't symmetric and a
    // mirrored or transposed picture fails.
    l.Position = {0.5f, 0.25f, 1.5f, 1};
    l.Ambient = {0.1f, 0.2f, 0.1f, 1};
    l.Diffuse = {0.9f, 0.8f, 0.7f, 1};
    l.Specular = {1, 1, 1, 1};
    // Attenuation is 1 / (c + l * dist + q * dist * dist). Directly under the light, at distance
    // 1.5, that is 1 / (1 + 0.3 + 0.225), about 0.66.
    l.ConstantAttenuation = 1;
    l.LinearAttenuation = 0.2f;
    l.QuadraticAttenuation = 0.1f;
    l.Intensity = 1.2f;
    l.Enabled = 1;
    d.LightsCount = 1;
    d.ShadingIntensity = 0.9f;
    d.Brightness = 1;
    d.PassData[0].NormalIntensity = 1;
    return d;
}

// Position of the pixel centre on the quad, which spans the view in x and y at z = 0.
TVec3 PixelPosition(int px, int py) { return {(px + 0.5) / Size * 2 - 1, (py + 0.5) / Size * 2 - 1, 0}; }

// Classic lit colour of the fragment shader for the one point light of BaseBlock, normal +z.
enum class TSpecular { None, Blinn, Phong };

// Computes the light's terms, weights them with the material's colours and tints the sum. The
// diffuse colour enters twice, once on the light's diffuse sum and once on the whole sum as base
// colour, so it tints ambient and specular too. Attenuation also comes twice for diffuse and
// specular but once for ambient. These factors have to follow the shader's merge step, so change
// them only together with it.
TVec3 LitColor(const TVantrelShaderData& d, TVec3 p, TSpecular model)
{
    // True for Phong as well as Blinn: it only says that a specular term exists.
    const bool blinn = model != TSpecular::None;
    const auto& m = d.Material[0];
    const auto& l = d.Lights[0];
    const TVec3 n{0, 0, 1};
    const TVec3 vp = Xyz(l.Position) - p;
    const double dist = Length(vp);
    const TVec3 ldir = Normalize(vp);
    const double att =
        1.0 / (l.ConstantAttenuation + l.LinearAttenuation * dist + l.QuadraticAttenuation * dist * dist);
    // Clamped so that a light behind the surface adds nothing instead of subtracting.
    double diffuse = std::max(0.0, Dot(n, ldir));
    double specular = 0;
    if (blinn) {
        const TVec3 v = Normalize(Xyz(d.EyePos) - p);
        if (model == TSpecular::Blinn) {
            // Blinn compares the normal with the direction halfway between eye and light, whereas
            // Phong below compares the mirrored light with the eye. For the same shininess this
            // gives a wider highlight than Phong.
            specular = std::pow(std::max(0.0, Dot(Normalize(v + ldir), n)), m.Shininess);
        } else {
            // -reflect(L, N) = 2 (N.L) N - L
            const TVec3 r = n * (2 * Dot(n, ldir)) - ldir;
            // The clamp must come before the power, since a negative base with a fractional
            // exponent gives NaN.
            specular = std::pow(std::max(Dot(r, v), 0.0), m.Shininess);
        }
    }
    diffuse *= att * d.ShadingIntensity;
    specular *= att * d.ShadingIntensity;
    const TVec3 ambientSum = Rgb(l.Ambient);
    // The light's intensity scales the diffuse part only; ambient and specular don't get it.
    const TVec3 diffuseSum = Rgb(l.Diffuse) * (l.Intensity * diffuse);
    const TVec3 specularSum = blinn ? Rgb(l.Specular) * specular * Rgb(m.Specular) : TVec3{};
    TVec3 sum = Rgb(m.Ambient) * ambientSum + Rgb(m.Diffuse) * diffuseSum + specularSum;
    sum = sum * Rgb(m.Diffuse) * std::clamp(att, 0.0, 1.0);
    // Emission is added after the attenuation, so distance doesn't dim it. The result may exceed
    // 1, and ToBytes clamps it.
    return (sum + Rgb(m.Emissive) * m.Emissive.A) * d.Brightness;
}

// Unlit colour: the material's colours summed, times the diffuse base colour.
TVec3 UnlitColor(const TVantrelShaderData& d)
{
    // With the base block, red comes to (0.025 + 0.2 + 0.8 + 0.5) * 0.8 = 1.22, which would clip
    // to white. That is why the fog and tone-mapping tests lower the diffuse and specular colours
    // first.
    const auto& m = d.Material[0];
    return (Rgb(m.Emissive) * m.Emissive.A + Rgb(m.Ambient) + Rgb(m.Diffuse) + Rgb(m.Specular)) * Rgb(m.Diffuse) *
        d.Brightness;
}

double Fog(const TVantrelShaderData& d, TVec3 p)
{
    // Without the enable bit the mode bits don't matter. With it, linear is tested before
    // exponential, and neither bit means squared exponential.
    if ((d.FogMode & ShaderFogEnabled) == 0) return 1;
    const double dist = Length(p - Xyz(d.EyePos));
    double f;
    if (d.FogMode & ShaderFogLinear)
        f = (d.FogEnd - dist) / (d.FogEnd - d.FogStart);
    else if (d.FogMode & ShaderFogExp)
        f = std::exp(-dist * d.FogDensity);
    else
        f = std::exp(-(dist * d.FogDensity) * (dist * d.FogDensity));
    // The linear form exceeds 1 in front of the start distance and goes below 0 past the end
    // distance.
    return std::clamp(f, 0.0, 1.0);
}

// Converts a reference colour to the bytes a render target stores.
gltest::TRgba ToBytes(TVec3 c, double alpha)
{
    // Clamping comes first, as GL does on writing to a normalised target, and keeps the value
    // within a byte. Rounding is to the nearest step: 0.5 * 255 = 127.5 becomes 128.
    auto b = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return {b(c.x), b(c.y), b(c.z), b(alpha)};
}

// Tolerance of the pixel comparisons: the rasteriser's float evaluation and the byte rounding.
constexpr int Tolerance = 2;

// Draws the quad with the program and block into a cleared target; optional 1x1 textures by
// sampler name.
class QuadGL : public GeneratedProgramGL
{
protected:
    // One texture for Draw, filled with a single colour or with two texels side by side.
    struct TSampler {
        // The GLSL name with its leading underscore, such as "_Texture0", while the builders are
        // given "Texture0" through TStagePair::Textures.
        std::string Uniform;
        gltest::TRgba Texel;
        // A second texel makes a 2x1 texture clamped at its edges.
        std::optional<gltest::TRgba> Right = std::nullopt;
    };

    // Links, draws once and removes its GL objects again. The returned pointer is never null:
    // after a failed link the test is marked as failed and the target comes back undrawn, so
    // callers may dereference it without a check.
    std::unique_ptr<gltest::TOffscreenTarget> Draw(const TStagePair& pair, const TVantrelShaderData& data,
        const std::vector<TSampler>& samplers = {}, fmx::TPointF texCoord = {0.5f, 0.5f})
    {
        auto target = std::make_unique<gltest::TOffscreenTarget>(Size, Size);
        EXPECT_TRUE(target->IsComplete());
        std::string log;
        TLinked linked = Link(pair, log);
        if (!linked.Program) {
            ADD_FAILURE() << log;
            return target;
        }
        target->Bind();
        // State left by earlier code could hide the quad or mix its colour with the background, so
        // the tests that matter here are switched off. Blending in particular would weight the
        // output by its alpha.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        // Clears alpha to 0 as well, so a discarded fragment can be told from one that was drawn.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        // Must precede the glUniform1i calls below, which write to the program in use.
        linked.Program->Use();
        const GLuint prog = static_cast<GLuint>(linked.Program->GetProg());

        std::vector<GLuint> textures(samplers.size());
        if (!samplers.empty()) glGenTextures(static_cast<GLsizei>(samplers.size()), textures.data());
        for (size_t i = 0; i < samplers.size(); ++i) {
            // Units start at 1. A sampler uniform that isn't set reads unit 0, so leaving that one
            // out keeps a forgotten sampler from finding a test texture by accident.
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i) + 1);
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            // The default minifying filter expects mipmaps, and a texture with only level 0 would
            // then be incomplete and sample as black. Nearest filtering also keeps the two texels
            // of a 2x1 texture from blending.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            if (samplers[i].Right) {
                const gltest::TRgba texels[2] = {samplers[i].Texel, *samplers[i].Right};
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
            } else
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &samplers[i].Texel);
            // A name the program doesn't have gives location -1, which GL ignores silently; a
            // misspelt name therefore shows up only in the pixels.
            glUniform1i(glGetUniformLocation(prog, samplers[i].Uniform.c_str()), static_cast<GLint>(i) + 1);
        }
        glActiveTexture(GL_TEXTURE0);

        GLuint ubo = 0;
        glGenBuffers(1, &ubo);
        glBindBuffer(GL_UNIFORM_BUFFER, ubo);
        // The struct goes up as raw bytes, which works only while its layout equals the std140
        // block, the condition the layout test checks.
        glBufferData(GL_UNIFORM_BUFFER, sizeof data, &data, GL_STATIC_DRAW);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);

        // Corners in strip order: bottom left, bottom right, top left, top right. Two triangles
        // cover the whole target.
        const float quad[] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
        GLuint vao = 0, vbo = 0;
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        // Only the position comes from an array. The other attributes stay disabled, so the shader
        // reads the constant values set below for all four vertices.
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        // Constant attributes: normal +z, tangent +x, white vertex colour, identity model matrix.
        glVertexAttrib3f(1, 0, 0, 1);
        glVertexAttrib4f(2, 1, 1, 1, 1);
        // The same coordinate at each corner means that every fragment samples the same spot of a
        // texture.
        glVertexAttrib2f(6, texCoord.X, texCoord.Y);
        glVertexAttrib3f(11, 1, 0, 0);
        // A matrix attribute takes four consecutive locations, one per column, here 12 to 15. The
        // comparisons yield 1 or 0: column 2 becomes (0, 0, 1, 0).
        for (GLuint c = 0; c < 4; ++c) glVertexAttrib4f(12 + c, c == 0, c == 1, c == 2, c == 3);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

        glBindVertexArray(0);
        glDeleteVertexArrays(1, &vao);
        glDeleteBuffers(1, &vbo);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, 0);
        glDeleteBuffers(1, &ubo);
        if (!textures.empty()) glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
        // Switches away from the program before `linked` goes out of scope at the return.
        TOpenGLShaderProgram::ActivateDefault();
        return target;
    }

    // Every fourth pixel against the expected colour of its centre.
    void ExpectPixels(const gltest::TOffscreenTarget& target, const std::function<gltest::TRgba(TVec3)>& expected)
    {
        // Samples columns and rows 1, 5, 9 and 13, which makes 16 of the 256 pixels. PixelPosition
        // places row 0 at y = -0.9375, so the rows read back have to start at the bottom. Pixel 5,
        // for example, has its centre at 5.5 / 16 * 2 - 1 = -0.3125.
        const auto pixels = target.ReadPixels();
        for (int y = 1; y < Size; y += 4)
            for (int x = 1; x < Size; x += 4)
                EXPECT_TRUE(gltest::ColorNear(
                    pixels[static_cast<size_t>(y * Size + x)], expected(PixelPosition(x, y)), Tolerance))
                    << "pixel " << x << ", " << y << ": "
                    << ::testing::PrintToString(pixels[static_cast<size_t>(y * Size + x)]) << " expected "
                    << ::testing::PrintToString(expected(PixelPosition(x, y)));
    }
};

// The base case for the pixel tests: no specular term, so the eye position has no influence.
TEST_F(QuadGL, LambertFromAPointLight)
{
    TStagePair pair;
    pair.Define({"LIGHTING"});
    const TVantrelShaderData data = BaseBlock();
    const auto target = Draw(pair, data);
    ExpectPixels(
        *target, [&](TVec3 p) { return ToBytes(LitColor(data, p, TSpecular::None), data.Material[0].Diffuse.A); });
}

TEST_F(QuadGL, BlinnPhongAddsTheSpecularTerm)
{
    TStagePair pair;
    pair.Define({"LIGHTING", "BLINNPHONG", "USE_SPECULAR"});
    const TVantrelShaderData data = BaseBlock();
    const auto target = Draw(pair, data);
    ExpectPixels(*target, [&](TVec3 p) { return ToBytes(LitColor(data, p, TSpecular::Blinn), 1); });
    // The highlight is there: the pixel under the light is brighter than Lambert alone.
    const TVec3 under = PixelPosition(12, 10);
    // Compares two results of the reference formula, not pixels. It makes sure the chosen light
    // and material give a highlight at all; without one, the comparison above would pass for a
    // program that lacks the specular term.
    EXPECT_GT(LitColor(data, under, TSpecular::Blinn).x, LitColor(data, under, TSpecular::None).x + 0.05);
}

TEST_F(QuadGL, PhongReflectsTheLightAboutTheNormal)
{
    TStagePair pair;
    // "PHONG" wins when both are defined.
    pair.Define({"LIGHTING", "PHONG", "BLINNPHONG", "USE_SPECULAR"});
    TVantrelShaderData data = BaseBlock();
    // A lower exponent widens the highlight, so it reaches the sampled pixels.
    data.Material[0].Shininess = 5;
    const auto target = Draw(pair, data);
    ExpectPixels(*target, [&](TVec3 p) { return ToBytes(LitColor(data, p, TSpecular::Phong), 1); });
    // The two highlights differ where the pixels are compared.
    double apart = 0;
    // Walks sampled row 1 for the largest difference between the two models. The required 0.05 is
    // nearly 13 byte steps against a tolerance of 2, so a program that picked Blinn would fail the
    // comparison above.
    for (int x = 1; x < Size; x += 4)
        apart = std::max(apart,
            std::fabs(LitColor(data, PixelPosition(x, 1), TSpecular::Phong).x -
                LitColor(data, PixelPosition(x, 1), TSpecular::Blinn).x));
    EXPECT_GT(apart, 0.05);
}

// The physically based model for one point light, evaluated here from the metallic-roughness
// steps: Lambert diffuse and the GGX specular (Schlick Fresnel, Smith visibility, GGX
// distribution), the image-based F0 term, then the sRGB conversion and the light factors.
TVec3 PbrColor(const TVantrelShaderData& d, TVec3 p)
{
    // The lower bound keeps metallic, roughness and occlusion above zero.
    const double pi = 3.141592653589793, eps = 0.002;
    const auto& m = d.Material[0];
    const auto& l = d.Lights[0];
    const auto& pass = d.PassData[0];
    const TVec3 n{0, 0, 1}, v = Normalize(Xyz(d.EyePos) - p);
    // Without the PBR textures the prepare step runs before the base colour is taken, so the albedo
    // is the base colour's start value, white; the material's diffuse colour comes in at the merge.
    const TVec3 albedo{1, 1, 1};
    // The weights add up to 1, so white gives exactly the factor 2.25.
    const double grey = (0.299 * albedo.x + 0.587 * albedo.y + 0.114 * albedo.z) * 2.25;
    const double metallic = std::max(grey * pass.PBRMetallic, eps);
    double roughness = std::max(grey * pass.PBRRoughness, eps);
    const double ao = std::max(double(pass.PBRAO), eps);
    // Values above 1 are read as a percentage: 8 becomes 0.08, while 1 stays 1. The result scales
    // the specular term in the merge and doesn't sharpen the highlight.
    const double shininess = m.Shininess > 1 ? m.Shininess / 100.0 : m.Shininess;
    const double nDotV = std::max(0.0, Dot(n, v));
    // The metallic share has no diffuse reflection. With metallic 0.675, 0.325 of the albedo
    // remains.
    const TVec3 cDiff = albedo * (1 - metallic);
    // The factor is clamp(3 - 2) = 1, so the roughness passes through unchanged.
    roughness *= std::clamp(1.5 * 2 - 2, 0.0, 1.0);
    // Reflectance seen head on, blended from 0.04 for non-metals to the albedo for metals: 0.04 *
    // 0.325 + 0.675 = 0.688 in the test.
    const TVec3 f0 = TVec3{0.04, 0.04, 0.04} * (1 - metallic) + albedo * metallic;
    const double alpha = roughness * roughness;
    // The light.
    const TVec3 vp = Xyz(l.Position) - p;
    const double dist = Length(vp);
    const TVec3 ldir = Normalize(vp);
    const double att =
        1.0 / (l.ConstantAttenuation + l.LinearAttenuation * dist + l.QuadraticAttenuation * dist * dist);
    const TVec3 h = Normalize(v + ldir);
    const double nDotL = std::max(0.0, Dot(n, ldir)), nDotH = std::max(0.0, Dot(n, h)),
                 vDotH = std::max(0.0, Dot(v, h));
    // The light's intensity is left out here, since it is applied after the sRGB conversion at the
    // end.
    const TVec3 radiance = Rgb(l.Diffuse) * (att * nDotL);
    const double fw = std::pow(std::clamp(1 - vDotH, 0.0, 1.0), 5);
    const TVec3 fresnel = f0 + (TVec3{1, 1, 1} - f0) * fw;
    const double a2 = alpha * alpha;
    // Each cosine multiplies the root built from the other one. The 0.5 over their sum already
    // includes the division by 4 * nDotL * nDotV, so the specular term must not divide by it
    // again.
    const double ggxV = nDotL * std::sqrt(nDotV * nDotV * (1 - a2) + a2);
    const double ggxL = nDotV * std::sqrt(nDotL * nDotL * (1 - a2) + a2);
    // Both terms vanish when the cosines are zero; the check avoids dividing by zero there.
    const double visibility = ggxV + ggxL > 0 ? 0.5 / (ggxV + ggxL) : 0;
    const double f = nDotH * nDotH * (a2 - 1) + 1;
    // Peaks where the half vector meets the normal: f is then a2 and the value 1 / (pi * a2),
    // about 7.8 for roughness 0.45.
    const double distribution = a2 / (pi * f * f);
    // Light reflected by the Fresnel term isn't available for diffuse reflection, hence 1 -
    // fresnel.
    TVec3 diffuse = radiance * ((TVec3{1, 1, 1} - fresnel) * cDiff * (1 / pi));
    TVec3 specular = radiance * fresnel * (visibility * distribution);
    // The merge.
    diffuse = diffuse * Rgb(m.Diffuse) * ao;
    specular = specular * Rgb(m.Specular) * (shininess * ao);
    // Ambient is derived from the lit diffuse term, so it disappears where the light doesn't
    // reach. Occlusion acts on it twice, as the diffuse term already contains it. The light's own
    // ambient colour isn't used.
    const TVec3 ambient = diffuse * (Rgb(m.Ambient) * ao);
    // Lifts the grazing reflectance of smooth surfaces. In the test 1 - 0.45 = 0.55 lies below F0
    // = 0.688, so this is zero and the image-based term is simply F0 squared.
    const TVec3 fr =
        TVec3{std::max(1 - roughness, f0.x), std::max(1 - roughness, f0.y), std::max(1 - roughness, f0.z)} - f0;
    // getIBLRadianceGGX(F0, NdotV, roughness, F0, 1): the "specular light" F0 times k_S.
    specular = specular + f0 * (f0 + fr * std::pow(std::clamp(1 - nDotV, 0.0, 1.0), 5));
    TVec3 sum = (diffuse + specular + ambient * att) * (d.ShadingIntensity * att);
    // The order matters: intensity and the last attenuation factor are applied to the converted
    // value, and moving them before the power would change the result.
    sum = {std::pow(sum.x, 1 / 2.2), std::pow(sum.y, 1 / 2.2), std::pow(sum.z, 1 / 2.2)};
    // Divides by the light count, so the block must hold at least one light.
    sum = sum * (l.Intensity / d.LightsCount) * std::clamp(att, 0.0, 1.0);
    return (sum + Rgb(m.Emissive) * (m.Emissive.A * 0.3)) * d.Brightness;
}

TEST_F(QuadGL, PhysicallyBasedPointLight)
{
    TStagePair pair;
    pair.Define({"LIGHTING", "PBR"});
    TVantrelShaderData data = BaseBlock();
    auto& m = data.Material[0];
    m.Diffuse = {0.3f, 0.25f, 0.2f, 1};
    m.Specular = {0.9f, 0.8f, 0.7f, 1};
    // Just at the limit where the value is used as it is, so the specular term keeps its full
    // weight.
    m.Shininess = 1.0f;
    // The grey-scale estimate of the white albedo is 2.25: metallic 0.675, roughness 0.45.
    data.PassData[0].PBRMetallic = 0.3f;
    data.PassData[0].PBRRoughness = 0.2f;
    data.PassData[0].PBRAO = 0.9f;
    data.Lights[0].Position = {0.2f, 0.1f, 0.8f, 1};
    const auto target = Draw(pair, data);
    ExpectPixels(*target, [&](TVec3 p) { return ToBytes(PbrColor(data, p), 1); });
    // The highlight under the light stands out from the quad's edge.
    EXPECT_GT(PbrColor(data, PixelPosition(9, 9)).x, PbrColor(data, PixelPosition(1, 1)).x + 0.1);
}

// The light stays enabled in the block and only the count is zero, so the count alone has to stop
// the loop. What remains is about 6, 13 and 3 in bytes.
TEST_F(QuadGL, NoLightsLeaveTheEmissiveTerm)
{
    TStagePair pair;
    pair.Define({"LIGHTING"});
    TVantrelShaderData data = BaseBlock();
    data.LightsCount = 0;
    const auto target = Draw(pair, data);
    const auto& e = data.Material[0].Emissive;
    ExpectPixels(*target, [&](TVec3) { return ToBytes(Rgb(e) * e.A, 1); });
}

TEST_F(QuadGL, FogModesMixTowardsTheFogColor)
{
    struct TCase {
        int32_t Mode;
        const char* What;
    };
    // 0 off whatever the other bits; 1 (enabled, no mode) squared exponential; 3 linear; 5 exponential.
    for (const TCase c : {TCase{2, "off"}, TCase{1, "exp2"}, TCase{3, "linear"}, TCase{5, "exp"}}) {
        TStagePair pair;
        TVantrelShaderData data = BaseBlock();
        // Keeps the unlit colour below 1, with red at 0.825 * 0.5 = 0.41, so clipping can't hide a
        // wrong fog share.
        data.Material[0].Diffuse = {0.5f, 0.4f, 0.3f, 1};
        data.Material[0].Specular = {0.1f, 0.1f, 0.1f, 1};
        data.FogMode = c.Mode;
        // The sampled pixels lie about 2.02 to 2.31 from the eye, which is inside this range. The
        // linear share runs from roughly 0.65 to 0.46 and never reaches its clamp.
        data.FogStart = 1.5f;
        data.FogEnd = 3.0f;
        data.FogDensity = 0.35f;
        // Red falls towards the fog colour while green and blue rise, so swapped mix weights are
        // noticed.
        data.FogColor = {0.2f, 0.9f, 0.6f, 1};
        const auto target = Draw(pair, data);
        SCOPED_TRACE(c.What);
        ExpectPixels(*target, [&](TVec3 p) {
            const double f = Fog(data, p);
            const TVec3 color = UnlitColor(data) * f + Rgb(data.FogColor) * (1 - f);
            return ToBytes(color, 1);
        });
    }
}

// Each lambda below is a C++ counterpart of one operator, taking the unlit colour and the
// exposure. Whether a gamma step belongs to it differs from one operator to the next, so it is
// part of the lambda and not of the common loop.
TEST_F(QuadGL, ToneMappersOfTheClassicModel)
{
    // With exposure 0.8, e is 1.2. An input of 0.4125 becomes 0.4125 * 1.2 / 1.34 = 0.37 and,
    // after gamma, about 0.63.
    auto reinhard = [](TVec3 c, double exposure) {
        const double e = exposure * 1.5;
        auto f = [e](double v) { return std::pow(v * (e / (1 + v / e)), 1 / 2.2); };
        return TVec3{f(c.x), f(c.y), f(c.z)};
    };
    // No gamma step follows, because this curve already includes the display encoding. The max
    // keeps very dark input from going negative.
    auto filmic = [](TVec3 c, double exposure) {
        auto f = [exposure](double v) {
            v = std::max(0.0, v * exposure - 0.004);
            return (v * (6.2 * v + 0.5)) / (v * (6.2 * v + 1.7) + 0.06);
        };
        return TVec3{f(c.x), f(c.y), f(c.z)};
    };
    auto exposure = [](TVec3 c, double e) { return c * e; };
    auto each = [](TVec3 c, const std::function<double(double)>& f) { return TVec3{f(c.x), f(c.y), f(c.z)}; };
    auto gamma = [each](TVec3 c) { return each(c, [](double v) { return std::pow(v, 1 / 2.2); }); };
    // The fraction tends to 2.51 / 2.43, slightly above 1, for bright input, so it needs the
    // clamp.
    auto narkowicz = [each](TVec3 c, double e) {
        return each(c * e,
            [](double v) { return std::clamp((v * (2.51 * v + 0.03)) / (v * (2.43 * v + 0.59) + 0.14), 0.0, 1.0); });
    };
    // The GLSL matrices are given column by column; M v sums the columns scaled by v.
    auto times = [](const double(&m)[9], TVec3 v) {
        // m[0] to m[2] form the first column, so the x result takes entries 0, 3 and 6. Reading
        // the array row by row would transpose the matrix.
        return TVec3{m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
            m[2] * v.x + m[5] * v.y + m[8] * v.z};
    };
    auto hill = [each, times](TVec3 c) {
        // Entries 0, 3 and 6 add up to 1 in both matrices, and the other rows do so up to
        // rounding, so grey input stays grey.
        static const double in[9] = {0.59719, 0.07600, 0.02840, 0.35458, 0.90834, 0.13383, 0.04823, 0.01566, 0.83777};
        static const double out[9] = {
            1.60475, -0.10208, -0.00327, -0.53108, 1.10813, -0.07276, -0.07367, -0.00605, 1.07602};
        TVec3 v = each(times(in, c),
            [](double x) { return (x * (x + 0.0245786) - 0.000090537) / (x * (0.983729 * x + 0.4329510) + 0.238081); });
        // The output matrix has negative entries, so a saturated colour can fall below 0 before
        // this clamp.
        return each(times(out, v), [](double x) { return std::clamp(x, 0.0, 1.0); });
    };
    // Maps the luminance and scales the colour by the same ratio, which keeps its hue. A white of
    // 0 selects the plain curve; with white 2, luminance 2 maps to 2 * 1.5 / 3 = 1. Black input
    // would divide by zero, which the colours used here avoid.
    auto luma = [gamma](TVec3 c, double e, double white) {
        c = c * e;
        const double l = Dot(c, {0.2126, 0.7152, 0.0722});
        const double mapped = white > 0 ? l * (1 + l / (white * white)) / (1 + l) : l / (1 + l);
        return gamma(c * (mapped / l));
    };
    auto rombindahouse = [each, gamma](TVec3 c, double e) {
        return gamma(each(c * e, [](double v) { return std::exp(-1 / (2.72 * v + 0.15)); }));
    };
    // Subtracting E / F makes f(0) zero, so black stays black, and dividing by f(W) maps an input
    // of 11.2 to 1. The exposure is doubled before the curve.
    auto uncharted2 = [each, gamma](TVec3 c, double e) {
        const double A = 0.15, B = 0.50, C = 0.10, D = 0.20, E = 0.02, F = 0.30, W = 11.2;
        auto f = [=](double x) { return (x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F) - E / F; };
        return gamma(each(c * (2 * e), [=](double v) { return f(v) / f(W); }));
    };
    struct TCase {
        std::vector<std::string> Defines;
        std::function<TVec3(TVec3, double)> Map;
    };
    const TCase cases[] = {
        {{"TONEMAP_REINHARD"}, reinhard},
        {{"TONEMAP_FILMIC"}, filmic},
        // The exposure operator is tested first, so it wins over a later one.
        {{"TONEMAP_FILMIC", "TONEMAP_EXPOSURE"}, exposure},
        {{"TONEMAP_ACES_NARKOWICZ"}, narkowicz},
        {{"TONEMAP_ACES_HILL"}, [hill](TVec3 c, double e) { return hill(c * e); }},
        {{"TONEMAP_ACES_HILL_EXPOSURE_BOOST"}, [hill](TVec3 c, double e) { return hill(c * (e / 0.6)); }},
        {{"TONEMAP_LUMABASED_REINHARD"}, [luma](TVec3 c, double e) { return luma(c, e, 0); }},
        {{"TONEMAP_WP_LUMABASED_REINHARD"}, [luma](TVec3 c, double e) { return luma(c, e, 2.0); }},
        {{"TONEMAP_ROMBINDAHOUSE"}, rombindahouse},
        {{"TONEMAP_UNCHARTED2"}, uncharted2},
    };
    for (const auto& c : cases) {
        TStagePair pair;
        pair.Define(c.Defines);
        // The unlit colour becomes about 0.41, 0.24 and 0.18, three different points on each
        // curve.
        TVantrelShaderData data = BaseBlock();
        data.Material[0].Diffuse = {0.5f, 0.4f, 0.3f, 1};
        data.Material[0].Specular = {0.1f, 0.05f, 0.0f, 1};
        // Different from 1, so an operator that ignores the exposure or applies it twice fails.
        data.Material[0].ToneMapExp = 0.8f;
        const auto target = Draw(pair, data);
        // Names the first define only, so the filmic case and the one where exposure wins show the
        // same trace.
        SCOPED_TRACE(c.Defines.front());
        ExpectPixels(*target, [&](TVec3) { return ToBytes(c.Map(UnlitColor(data), data.Material[0].ToneMapExp), 1); });
    }
}

TEST_F(QuadGL, FlatOrEmptyNormalMapKeepsTheSurfaceNormal)
{
    // A flat map (0.5, 0.5, 1) and a black one both leave the geometric normal, so the bumped
    // program lights the quad as the plain one does.
    const TVantrelShaderData data = BaseBlock();
    // 128 decodes to 128 / 255 * 2 - 1 = 0.004, a tilt too small to pass the tolerance. Black
    // would decode to (-1, -1, -1), so the program has to recognise it as an empty map.
    for (const gltest::TRgba texel : {gltest::TRgba{128, 128, 255, 255}, gltest::TRgba{0, 0, 0, 255}}) {
        TStagePair pair;
        pair.Define({"LIGHTING", "NORMALMAP", "BUMP"});
        pair.Textures({{"NormalMapTexture"}});
        const auto target = Draw(pair, data, {{"_NormalMapTexture", texel}});
        SCOPED_TRACE(::testing::PrintToString(texel));
        ExpectPixels(*target, [&](TVec3 p) { return ToBytes(LitColor(data, p, TSpecular::None), 1); });
    }
}

TEST_F(QuadGL, TranslucentFragmentsBelowTheAlphaFloorAreDiscarded)
{
    TStagePair pair;
    // The two values enclose the floor. Both 0.002 * 255 = 0.51 and 0.003 * 255 = 0.77 would round
    // to 1 when written, so an alpha of 0 means the fragment was discarded and not merely rounded
    // away.
    for (const auto& [alpha, kept] : {std::pair{0.002f, false}, std::pair{0.003f, true}}) {
        TVantrelShaderData data = BaseBlock();
        data.Options = ShaderOptionTranslucent;
        // For translucent drawing the fragment's alpha is taken from this field, not from the
        // diffuse colour.
        data.Material[0].Features.X = alpha;
        const auto target = Draw(pair, data);
        const gltest::TRgba pixel = target->At(8, 8);
        EXPECT_EQ(pixel.a != 0, kept) << "alpha " << alpha << ": " << pixel;
    }
}

TEST_F(QuadGL, OneShadowMapHalvesTheColourWhateverTheLightCount)
{
    // The shadow matrix lifts every fragment to depth 0.5 over a map whose closest depth is 0:
    // every fragment is in shadow and keeps half its colour, with one light as with two.
    for (int32_t lights : {1, 2}) {
        TStagePair pair;
        pair.Define({"LIGHTING", "SHADOW", "SHADOWMAPPING"});
        pair.Textures({{"ShadowMapTexture0"}});
        TVantrelShaderData data = BaseBlock();
        auto& sun = data.Lights[0];
        sun.LightType = 0;
        // Shines straight down on the quad, so the cosine is 1 and, without distance attenuation,
        // each pixel has the same colour.
        sun.Direction = {0, 0, -1, 0};
        data.Lights[1] = TVantrelShaderLight(); // a directional light without colour
        data.LightsCount = lights;
        data.PassData[0].ShadowMapMatrix[0] = TMatrix3D::CreateTranslation({0, 0, 0.5f});
        const auto& m = data.Material[0];
        // Ambient isn't scaled by the shading intensity, and emission is added last. Red gives
        // (0.02 + 0.7776) * 0.8 + 0.025 = 0.66, which the shadow halves, emission included.
        const TVec3 lit = (Rgb(m.Ambient) * Rgb(sun.Ambient) +
                              Rgb(m.Diffuse) * Rgb(sun.Diffuse) * (sun.Intensity * data.ShadingIntensity)) *
                Rgb(m.Diffuse) +
            Rgb(m.Emissive) * m.Emissive.A;
        const auto target = Draw(pair, data, {{"_ShadowMapTexture0", {0, 0, 0, 255}}});
        SCOPED_TRACE(lights);
        ExpectPixels(*target, [&](TVec3) { return ToBytes(lit * 0.5, 1); });
    }
}

TEST_F(QuadGL, SpotOutsideItsConeAndDullSurfacesAddNothing)
{
    // A spot light pointing away (cut-off cosine 0.9) leaves only its ambient term, which the
    // zero scene attenuation removes as well: the emissive colour remains. A shininess of 0.001
    // gives no highlight, so Blinn-Phong equals Lambert.
    {
        TStagePair pair;
        pair.Define({"LIGHTING", "BLINNPHONG", "USE_SPECULAR"});
        TVantrelShaderData data = BaseBlock();
        auto& spot = data.Lights[0];
        spot.LightType = 2;
        // The light sits in front of the quad and points further away from it, so the angle to
        // each fragment is beyond 90 degrees and outside the cone.
        spot.Direction = {0, 0, 1, 0};
        spot.SpotCosCutoff = 0.9f;
        spot.SpotExponent = 2;
        const auto& e = data.Material[0].Emissive;
        const auto target = Draw(pair, data);
        ExpectPixels(*target, [&](TVec3) { return ToBytes(Rgb(e) * e.A, 1); });
    }
    {
        TStagePair pair;
        pair.Define({"LIGHTING", "BLINNPHONG", "USE_SPECULAR"});
        TVantrelShaderData data = BaseBlock();
        // Used as an exponent this would give nearly 1 everywhere, a highlight over the whole
        // quad. The expected Lambert colour shows that the program skips the term instead.
        data.Material[0].Shininess = 0.001f;
        const auto target = Draw(pair, data);
        ExpectPixels(*target, [&](TVec3 p) { return ToBytes(LitColor(data, p, TSpecular::None), 1); });
    }
}

TEST_F(QuadGL, TilingWrapsTheCoordinateItself)
{
    // The texture clamps at its edges, so only the program's own wrap can bring a coordinate
    // past 1 back to the left texel: 1.25 with tiling 1 reads at 0.25, 0.3 with tiling 2 at 0.6.
    const gltest::TRgba left{200, 0, 0, 255}, right{0, 0, 200, 255};
    struct TCase {
        float Coord, Tiling;
        gltest::TRgba Expected;
    };
    // The left texel covers 0 to 0.5 and the right one 0.5 to 1. The last case repeats the
    // coordinate of the second without tiling, which shows that the tiling causes the change of
    // texel.
    for (const TCase c : {TCase{1.25f, 1, left}, TCase{0.3f, 2, right}, TCase{0.3f, 1, left}}) {
        TStagePair pair;
        pair.Define({"USE_TEXTURE", "USE_TEXTURE0"});
        pair.Textures({{"Texture0"}});
        TVantrelShaderData data = BaseBlock();
        auto& m = data.Material[0];
        // Unlit with a texture: the colour sum times the texel; make the sum 1.
        m.Emissive = {0, 0, 0, 0};
        m.Ambient = {1, 1, 1, 1};
        m.Diffuse = m.Specular = {0, 0, 0, 1};
        m.Texture[0].Tiling[0] = m.Texture[0].Tiling[1] = c.Tiling;
        const auto target = Draw(pair, data, {{"_Texture0", left, right}}, {c.Coord, 0.5f});
        // One pixel is enough, because the coordinate is the same across the quad.
        EXPECT_TRUE(gltest::ColorNear(target->At(8, 8), c.Expected, Tolerance)) << c.Coord << " x " << c.Tiling;
    }
}

// The builder gets no context object here, yet it must pick up the texts of the GL context that is
// current.
TEST_F(GeneratedProgramGL, ContextTextsBecomeDefines)
{
    TVantrelGLSLFragmentShader b(nullptr);
    ASSERT_FALSE(b.Vendor().empty());
    EXPECT_EQ(b.Vendor(), TVantrelContext::GetVendorName());
    EXPECT_EQ(b.Renderer(), TVantrelContext::GetRendererName());
    auto upper = [](std::string s) {
        // The cast is needed because toupper is undefined for negative char values.
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    EXPECT_TRUE(b.Defined("MSWINDOWS"));
    EXPECT_TRUE(b.Defined(upper(b.Vendor())));
    EXPECT_TRUE(b.Defined(upper(b.Renderer()))); // spaces and all
    // Takes the version up to its first space; without a space, find returns npos and the whole
    // text is used.
    EXPECT_TRUE(b.Defined(upper(b.Version().substr(0, b.Version().find(' ')))));
    ASSERT_FALSE(b.Extensions().empty());
    for (const auto& e : b.Extensions()) {
        // An empty entry has no define to look for.
        if (!e.empty()) {
            EXPECT_TRUE(b.Defined(upper(e))) << e;
        }
    }
    // The list keeps the original spelling while the defines are upper case, so this name is
    // defined as GL_ARB_UNIFORM_BUFFER_OBJECT.
    EXPECT_THAT(b.Extensions(), ::testing::Contains("GL_ARB_uniform_buffer_object"));
    // None of them reaches the program.
    EXPECT_THAT(b.ToString(), ::testing::Not(::testing::HasSubstr(upper(b.Vendor()))));
}

} // namespace
} // namespace vantrel::materialtesting::glsl
