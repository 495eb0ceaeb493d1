/*
 * Builds the GLSL source text of the sky box's vertex and pixel shaders by joining constant
 * pieces, so code common to several shaders exists once. Each shader starts with the version line
 * and the uniform block, goes on with its stage's inputs and outputs, and ends with a main of its
 * own. Data runs from the uniform block and the vertex attributes through the v_ variables to the
 * pixel stage, where each main computes a colour, passes it to writeCommonOutputs and then writes
 * o_Emissive itself. The functions hold no state and make no graphics calls, so they can be called
 * in any order. A field added to TSkyBoxShaderData needs its counterpart at the same byte offset
 * in the uniform block.
 */
#include "lib/viewport/skybox_shaders.h"

namespace vantrel::skybox_glsl {

namespace {

// GLSL accepts only white space and comments before #version, so this piece has to come first in
// every list given to Join. It also carries its own line end, because a directive reaches to the
// end of its line. Version 430 covers the binding qualifier on the uniform block, which core GLSL
// has had since 420.
const char* const Version = "#version 430\n";

// The block mirrors TSkyBoxShaderData; std140 puts the paddings where the record has them.
const char* const UniformBlock = R"(
struct TCloudParams {
    vec3 EyeVertPos;
    vec3 Fade;
    vec4 CloudColor;
    int CloudIterations;
    float CloudFrequency;
    float CloudAmplitude;
};

struct TStarsParams {
    vec3 EyeVertPos;
    vec2 TexCoord;
    float TimeInfo;
    float StarDensity;
    float StarProbe;
    float StarSize;
    float StarSpark;
    float StarBrightness;
    vec4 StarColor;
};

layout(std140, binding = 0) uniform SkyBoxShaderData {
    mat4 _ShapeloomProjMatrix;
    mat4 _ModelMatrix;
    mat4 _ViewMatrix;
    mat4 _ProjMatrix;
    vec4 _TimeInfo;
    vec4 _EyePos;
    vec4 _Diffuse;
    vec4 _Emissive;
    vec4 _Resolution;
    vec2 _CrescentOfs;
    float _CrescentMoon;
    float _MoonSurface;
    float _DepolarizationFactor;
    float _Luminance;
    float _MieCoefficient;
    float _MieDirectionalG;
    float _MieV;
    float _MieZenithLength;
    vec4 _MieKCoefficient;
    vec3 _Primaries;
    float _NumMolecules;
    float _Rayleigh;
    float _RayleighZenithLength;
    float _RefractiveIndex;
    float _SunAngularDiameterDegrees;
    float _SunIntensityFactor;
    float _SunIntensityFalloffSteepness;
    float _TonemapWeighting;
    float _Turbidity;
    float _Inclination;
    float _Azimuth;
    float _StarDensity;
    float _StarProbe;
    float _StarSize;
    float _StarSpark;
    float _StarBrightness;
    vec4 _StarColor;
    vec4 _CloudColor;
    int _CloudIterations;
    float _CloudFrequency;
    float _CloudAmplitude;
    int _FogMode;
    float _FogDensity;
    float _FogStart;
    float _FogEnd;
    vec4 _FogColor;
    vec4 _Settings;
};
)";

// The attributes have no layout locations, so the program side has to match them by name; renaming
// one here breaks that match. Only what both vertex shaders read belongs here, and the texture
// coordinate is declared by the procedural main alone.
const char* const VertexInputs = R"(
in vec3 a_Position;
in vec3 a_Normal;
)";

// These must agree in name and type with the "in" variables of PixelCommon, since without
// locations the linker pairs them by name. Both vertex mains write all four, so a pixel shader
// built on PixelCommon finds its inputs filled whichever vertex shader it is linked with.
// v_TexCoord0 is a vec3 because the cube map is looked up with a direction.
const char* const VertexOutputs = R"(
out vec3 v_TexCoord0;
out vec4 v_Position;
out vec4 v_EyeVertPos;
out vec3 v_Normal;
)";

// Only the ratio of the components matters in a cube map lookup, so the size of the box does not
// change the picture: (250, 50, -100) and (2.5, 0.5, -1) both hit the same point of the positive X
// face. As the direction is taken before _ModelMatrix, the picture turns with the box.
// v_EyeVertPos is the position after the model matrix, not relative to the eye; computeFog
// subtracts _EyePos from it.
const char* const CubeMapVertexMain = R"(
void main()
{
    vec4 p = vec4(a_Position, 1.0);
    // The object-space position is the direction into the cube map.
    v_TexCoord0 = a_Position;
    v_Position = _ShapeloomProjMatrix * p;
    v_EyeVertPos = _ModelMatrix * p;
    v_Normal = (_ModelMatrix * vec4(a_Normal, 1.0)).xyz;
    gl_Position = v_Position;
}
)";

// The 2D texture coordinate is widened with 1.0 to fit the shared vec3. The sky itself is computed
// per pixel from v_EyeVertPos: the view direction is that position minus _EyePos, while stars and
// clouds use the position directly as their noise coordinate. Moving or scaling the box therefore
// shifts their pattern, even when the view direction stays the same.
const char* const ProceduralVertexMain = R"(
in vec2 a_TexCoord0;

void main()
{
    vec4 p = vec4(a_Position, 1.0);
    v_Normal = normalize((_ModelMatrix * vec4(a_Normal, 1.0)).xyz);
    v_TexCoord0 = vec3(a_TexCoord0.x, a_TexCoord0.y, 1.0);
    v_Position = _ShapeloomProjMatrix * p;
    v_EyeVertPos = _ModelMatrix * p;
    gl_Position = v_Position;
}
)";

// Inputs, the five render targets, fog and texture helpers shared by every pixel shader.
const char* const PixelCommon = R"(
in vec3 v_TexCoord0;
in vec4 v_Position;
in vec4 v_EyeVertPos;
in vec3 v_Normal;

layout(location = 0) out vec4 o_Albedo;
layout(location = 1) out float o_Alpha;
layout(location = 2) out vec4 o_Position;
layout(location = 3) out vec3 o_Normals;
layout(location = 4) out vec3 o_Emissive;

const int GLI_FOG_ENABLED = 1;
const int GLI_FOG_MODE_LINEAR = 2;
const int GLI_FOG_MODE_EXP = 4;
const int GLI_FOG_MODE_EXP2 = 8;

vec4 tex2D(sampler2D s, vec2 c) { return texture(s, c); }
vec4 tex2DProj(sampler2D s, vec4 c) { return textureProj(s, c); }
vec4 tex3D(sampler3D s, vec3 c) { return texture(s, c); }
vec4 texCube(samplerCube s, vec3 c) { return texture(s, c); }

// The fraction of the own colour that remains after the fog.
float computeFog(int mode, float fogStart, float fogEnd, float density, vec3 vertPos, vec3 eyePos)
{
    if ((mode & GLI_FOG_ENABLED) == 0)
        return 1.0;
    float dist = length(vertPos - eyePos);
    float f;
    if ((mode & GLI_FOG_MODE_LINEAR) != 0)
        f = (fogEnd - dist) / (fogEnd - fogStart);
    else if ((mode & GLI_FOG_MODE_EXP) != 0)
        f = exp(-dist * density);
    else
        f = exp(-(dist * density) * (dist * density));
    return clamp(f, 0.0, 1.0);
}

void writeCommonOutputs(vec4 c)
{
    o_Albedo = mix(c, _FogColor, 1.0 - computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, v_EyeVertPos.xyz, _EyePos.xyz));
    o_Alpha = 0.0;
    o_Position = vec4(v_EyeVertPos.xyz, v_Position.z);
    o_Normals = v_Normal;
}
)";

// The sampler stands outside the uniform block because GLSL allows no opaque types inside one. Fog
// is mixed into o_Albedo only and c keeps its value, so the glow is not fogged. For example, texel
// red 0.8 with diffuse red 0.5 gives 0.4; with emissive red 1 and alpha 0.5 the glow is 0.2, and
// with a remaining fraction of 0.25 and fog red 1 the albedo is 0.25 * 0.4 + 0.75 = 0.85.
const char* const CubeMapPixelMain = R"(
uniform samplerCube _CubeMap;

void main()
{
    vec4 c = texCube(_CubeMap, v_TexCoord0) * _Diffuse;
    writeCommonOutputs(c);
    o_Emissive = c.rgb * (_Emissive.rgb * _Emissive.a);
}
)";

// The flat colour is still subject to fog. The zero has to be written because writeCommonOutputs
// leaves o_Emissive to the caller, and an output that is never assigned has an undefined value.
const char* const BlankPixelMain = R"(
void main()
{
    writeCommonOutputs(_Diffuse);
    o_Emissive = vec3(0.0);
}
)";

// Atmospheric scattering (Rayleigh and Mie), sun or moon disk, Voronoi stars and fbm clouds,
// tone-mapped; the engine's up direction is -Y.
const char* const ProceduralPixelMain = R"(
const float SB_PI = 3.141592653589793238462643383279502884197169;
const vec3 UP = vec3(0.0, -1.0, 0.0);
const float SunCoeff = 450000.0;
const float A = 0.15;
const float B = 0.50;
const float C = 0.10;
const float D = 0.20;
const float E = 0.02;
const float F = 0.30;

float hash(vec3 p)
{
    return fract(sin(p.x * 15.32758341 + p.y * 39.786792357 + p.z * 59.4583127 + 7.5312) * 43758.236237153) - 0.5;
}

vec3 hash3(vec3 p)
{
    vec3 q = vec3(dot(p, vec3(1.0, 57.0, 113.0)), dot(p, vec3(57.0, 113.0, 1.0)), dot(p, vec3(113.0, 1.0, 57.0)));
    return fract(sin(q) * 43758.5453);
}

vec3 voronoi3(vec3 x, float density, float probe, float size)
{
    vec3 cell = floor(x);
    vec3 f = fract(x);
    float id = 0.0;
    vec2 res = vec2(100.0);
    for (int k = -1; k <= 1; k++)
        for (int j = -1; j <= 1; j++)
            for (int i = -1; i <= 1; i++) {
                vec3 b = vec3(float(i), float(j), float(k));
                vec3 r = b - f + hash3(cell + b);
                float d = dot(r, r) * density;
                if (d < res.x) {
                    id = dot(cell + b, vec3(1.0, 57.0, 113.0));
                    res = vec2(d, res.x);
                } else if (d < res.y) {
                    res.y = d;
                }
            }
    return vec3(pow(1.0 / sqrt(res.x), size * probe), sqrt(res.y), abs(id));
}

float fade(float t) { return t * t * t * (t * (6.0 * t - 15.0) + 10.0); }

float grad3D(float h0, vec3 pos)
{
    int h = int(10000.0 * h0) & 15;
    float u = h < 8 ? pos.x : pos.y;
    float v = h < 4 ? pos.y : ((h == 12 || h == 14) ? pos.x : pos.z);
    return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}

float perlinNoise3D(vec3 pos)
{
    vec3 i = floor(pos);
    vec3 f = pos - i;
    float u = fade(f.x);
    float v = fade(f.y);
    float w = fade(f.z);
    float g000 = grad3D(hash(i), f);
    float g100 = grad3D(hash(i + vec3(1.0, 0.0, 0.0)), f - vec3(1.0, 0.0, 0.0));
    float g010 = grad3D(hash(i + vec3(0.0, 1.0, 0.0)), f - vec3(0.0, 1.0, 0.0));
    float g110 = grad3D(hash(i + vec3(1.0, 1.0, 0.0)), f - vec3(1.0, 1.0, 0.0));
    float g001 = grad3D(hash(i + vec3(0.0, 0.0, 1.0)), f - vec3(0.0, 0.0, 1.0));
    float g101 = grad3D(hash(i + vec3(1.0, 0.0, 1.0)), f - vec3(1.0, 0.0, 1.0));
    float g011 = grad3D(hash(i + vec3(0.0, 1.0, 1.0)), f - vec3(0.0, 1.0, 1.0));
    float g111 = grad3D(hash(i + vec3(1.0, 1.0, 1.0)), f - vec3(1.0, 1.0, 1.0));
    return mix(mix(mix(g000, g100, u), mix(g010, g110, u), v), mix(mix(g001, g101, u), mix(g011, g111, u), v), w);
}

float fbm(TCloudParams p)
{
    float sum = 0.0;
    float frequency = p.CloudFrequency;
    float amplitude = p.CloudAmplitude;
    // A stored configuration is read unclamped: the octaves stay within the setter's range so
    // that a hostile file cannot stall the GPU.
    int octaves = min(p.CloudIterations, 16);
    for (int i = 0; i < octaves; i++) {
        sum += perlinNoise3D(p.EyeVertPos * frequency) * amplitude;
        amplitude *= 0.5;
        frequency *= 2.0;
    }
    return sum;
}

vec3 clouds(TCloudParams p)
{
    if (p.CloudIterations <= 0 || p.CloudColor.a <= 0.0001)
        return vec3(0.0);
    return p.CloudColor.rgb * fbm(p) * p.Fade * p.CloudColor.a;
}

vec3 stars(TStarsParams p)
{
    if (p.StarDensity < 1.0 || p.StarSize < 0.0001)
        return vec3(0.0);
    float density = 1000.0 - p.StarDensity;
    float size = 1.0 / (p.StarSize * 0.1);
    float sparkle = sin((p.TimeInfo * p.StarSpark + hash(p.EyeVertPos)) * 4.0);
    if (sparkle < 0.1)
        sparkle = 0.1;
    return p.StarColor.rgb * voronoi3(p.EyeVertPos * size, density, p.StarProbe, sparkle).x * p.StarBrightness;
}

vec3 totalRayleigh(vec3 lambda, float n, float pn, float N)
{
    return (8.0 * pow(SB_PI, 3.0) * pow(pow(n, 2.0) - 1.0, 2.0) * (6.0 + 3.0 * pn)) /
           (3.0 * N * pow(lambda, vec3(4.0)) * (6.0 - 7.0 * pn));
}

vec3 totalMie(vec3 lambda, vec3 K, float T, float v)
{
    float c = 0.2 * T * 1.0e-17;
    return 0.434 * c * SB_PI * pow((2.0 * SB_PI) / lambda, vec3(v - 2.0)) * K;
}

float rayleighPhase(float x) { return (3.0 / (16.0 * SB_PI)) * (1.0 + x * x); }

float henyeyGreensteinPhase(float x, float g)
{
    return (1.0 / (4.0 * SB_PI)) * ((1.0 - g * g) / pow(1.0 - 2.0 * g * x + g * g, 1.5));
}

float sunIntensity(float z, float factor, float steepness)
{
    return factor * max(0.0, 1.0 - exp(-((SB_PI / 1.95 - acos(z)) / steepness)));
}

vec3 Uncharted2Tonemap(vec3 W)
{
    return ((W * (A * W + C * B) + D * E) / (W * (A * W + B) + D * F)) - E / F;
}

vec3 ProceduralSky(inout vec3 e)
{
    vec3 P = v_EyeVertPos.xyz;
    vec3 viewDir = normalize(P - _EyePos.xyz);
    // The camera position over the viewport's pixel size shifts the sun.
    float theta = SB_PI * (_Inclination - _EyePos.y / _Resolution.y - 0.5);
    float phi = 2.0 * SB_PI * (_Azimuth - _EyePos.x / _Resolution.x - 0.5);
    vec3 sunPos = vec3(400000.0 * cos(phi), -400000.0 * sin(phi) * sin(theta), -400000.0 * sin(phi) * cos(theta));
    float sunfade = 1.0 - clamp(1.0 - exp(sunPos.y / SunCoeff), 0.0, 1.0);

    vec3 betaR = totalRayleigh(_Primaries, _RefractiveIndex, _DepolarizationFactor, _NumMolecules) *
                 (_Rayleigh - (1.0 - sunfade));
    vec3 betaM = totalMie(_Primaries, _MieKCoefficient.xyz, _Turbidity, _MieV) * _MieCoefficient;

    float zenith = acos(max(0.0, dot(UP, viewDir)));
    float denom = cos(zenith) + 0.15 * pow(93.885 - zenith * 180.0 / SB_PI, -1.253);
    float sR = _RayleighZenithLength / denom;
    float sM = _MieZenithLength / denom;
    vec3 Fex = exp(-(betaR * sR + betaM * sM));

    vec3 sunDir = normalize(sunPos);
    float cosTheta = dot(viewDir, sunDir);
    vec3 betaRTheta = betaR * rayleighPhase(cosTheta * 0.5 + 0.5);
    vec3 betaMTheta = betaM * henyeyGreensteinPhase(cosTheta, _MieDirectionalG);
    float sunE = sunIntensity(dot(sunDir, UP), _SunIntensityFactor, _SunIntensityFalloffSteepness);

    vec3 q = sunE * ((betaRTheta + betaMTheta) / (betaR + betaM));
    vec3 Lin = pow(q * (1.0 - Fex), vec3(1.5));
    Lin *= mix(vec3(1.0), pow(q * Fex, vec3(0.5)), clamp(pow(1.0 - dot(UP, sunDir), 5.0), 0.0, 1.0));

    // The diameter goes to cos() as it is stored.
    float cosD = cos(_SunAngularDiameterDegrees);
    float disk = smoothstep(cosD, cosD + 0.00002, cosTheta);

    if (abs(_CrescentMoon) > 0.0001) {
        if (_MoonSurface > 0.0) {
            float s = perlinNoise3D(P);
            s = 1.0 - clamp(smoothstep(s, s + 1.0, _MoonSurface), 0.0, 1.0);
            disk *= s;
        }
        cosD = cos(_SunAngularDiameterDegrees * 0.98);
        vec3 shadowDir = normalize(sunPos + vec3(40000.0 * _CrescentOfs.x, 40000.0 * _CrescentOfs.y, 0.0));
        cosTheta = dot(viewDir, shadowDir);
        float shadow = disk * _CrescentMoon * 0.005;
        float t = smoothstep(cosD, cosD + 0.00002, cosTheta);
        if (_CrescentMoon > 0.0)
            disk = mix(disk, 0.0, t) + shadow;
        else
            disk = mix(0.0, disk, t) + shadow;
    }

    vec3 L0 = 0.1 * Fex + sunE * 19000.0 * Fex * disk;
    vec3 col = (Lin + L0) * 0.04 + vec3(0.0, 0.001, 0.0025) * 0.3;

    if (_Settings.x > 0.1) {
        TStarsParams sp = TStarsParams(P, v_TexCoord0.xy, _TimeInfo.x, _StarDensity, _StarProbe, _StarSize,
                                       _StarSpark, _StarBrightness, _StarColor);
        e = stars(sp);
        col += e;
    }
    if (_Settings.y > 0.1) {
        TCloudParams cp = TCloudParams(P, vec3(1.0 - sunfade), _CloudColor, _CloudIterations, _CloudFrequency,
                                       _CloudAmplitude);
        col += clouds(cp);
    }

    vec3 whiteScale = 1.0 / Uncharted2Tonemap(vec3(_TonemapWeighting));
    vec3 cur = Uncharted2Tonemap(log2(2.0 / pow(_Luminance, 4.0)) * col);
    vec3 colour = cur * whiteScale;
    return pow(colour, vec3(1.0 / (1.2 + 1.2 * sunfade)));
}

void main()
{
    vec3 e = vec3(0.0);
    vec4 c = vec4(ProceduralSky(e), 1.0) * _Diffuse;
    writeCommonOutputs(c);
    o_Emissive = e * (_Emissive.rgb * _Emissive.a);
}
)";

// Appends the pieces in the order given, with no separator. The order matters, as GLSL wants names
// declared before use: the block before the helpers that read it, the helpers before main. The raw
// string pieces begin and end with a line break, which keeps neighbours apart; a new piece should
// do the same. Pointers must not be null, and an empty list gives an empty string.
std::string Join(std::initializer_list<const char*> APieces)
{
    std::string text;
    for (const char* piece : APieces) text += piece;
    return text;
}

} // namespace

std::string CubeMapVertexShader()
{
    // The pixel shaders use the same UniformBlock constant, which keeps the declarations identical
    // in both stages, as linking requires. Under std140 a vec4 starts at a multiple of 16:
    // _MieZenithLength ends at byte 376, so _MieKCoefficient moves to 384, just past Reserve1. A
    // float may fill the rest of a vec3, so _NumMolecules sits at 412, right after _Primaries at
    // 400.
    return Join({Version, UniformBlock, VertexInputs, VertexOutputs, CubeMapVertexMain});
}

std::string ProceduralVertexShader()
{
    // VertexInputs and the main's own a_TexCoord0 together form the attribute list, so the mesh
    // has to supply texture coordinates for this shader.
    return Join({Version, UniformBlock, VertexInputs, VertexOutputs, ProceduralVertexMain});
}

// PixelCommon has to precede the main, which calls its texCube and writeCommonOutputs.
std::string CubeMapPixelShader() { return Join({Version, UniformBlock, PixelCommon, CubeMapPixelMain}); }

// TCloudParams and TStarsParams, which this main fills, come from the UniformBlock piece. With the
// eye at x = y = 0, inclination 0 and azimuth 0.25 give theta = -pi/2 and phi = -pi/2, so the sun
// stands at (0, -400000, 0), straight up. sunfade is then exp(-400000 / 450000), about 0.41, and
// clouds are scaled by about 0.59. With the sun at or below the horizon sunfade is 1 and the
// clouds vanish. Stars and clouds are added only while _Settings.x and _Settings.y exceed 0.1, and
// only the stars feed o_Emissive.
std::string ProceduralPixelShader() { return Join({Version, UniformBlock, PixelCommon, ProceduralPixelMain}); }

// Needs neither a sampler nor texture coordinates; from the vertex stage it uses just the
// positions and the normal, through writeCommonOutputs.
std::string BlankPixelShader() { return Join({Version, UniformBlock, PixelCommon, BlankPixelMain}); }

} // namespace vantrel::skybox_glsl
