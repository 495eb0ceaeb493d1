/*
 * Gathers the view and scene values, one material, up to 32 lights and one pass record in a single
 * struct with fixed offsets. The option and fog constants are the bits stored in two of its
 * integer members. Because the assertions pin sizes and offsets, adding or resizing a member means
 * changing the GLSL block, the struct and the expected numbers together.
 */
#pragma once
// The CPU image of the "ShaderData" uniform block (std140, binding 0) that every program of the
// default material reads. Its layout must equal the GLSL declaration byte for byte; the
// static_asserts pin it. Matrices are stored as the engine keeps them (row vectors, row major),
// which a column-major GLSL mat4 reads as the transpose: M * v in GLSL is v * M here.

#include <cstddef>
#include <cstdint>

#include "lib/context/context_types.h"

namespace vantrel {

// Ten matrices of 64 bytes make 640, and eight 4-byte scalars add 32, which gives 672. That is a
// multiple of 16, as std140 requires of a struct used as an array element, so no padding is needed
// at the end.
struct TVantrelShaderPassData {
    TMatrix3D ShadowMapMatrix[8];
    TMatrix3D ReflectTextureMatrix;
    TMatrix3D RefractTextureMatrix;
    Single ReflectionPower = 0;
    Single RefractionPower = 0;
    Single TranslucentDistance = 0;
    Single NormalIntensity = 0;
    int32_t ParallaxLevels = 0;
    Single PBRMetallic = 0;
    Single PBRRoughness = 0;
    Single PBRAO = 0;
};
static_assert(sizeof(TVantrelShaderPassData) == 672);
static_assert(offsetof(TVantrelShaderPassData, ReflectTextureMatrix) == 512);
static_assert(offsetof(TVantrelShaderPassData, RefractTextureMatrix) == 576);
static_assert(offsetof(TVantrelShaderPassData, ReflectionPower) == 640);
static_assert(offsetof(TVantrelShaderPassData, RefractionPower) == 644);
static_assert(offsetof(TVantrelShaderPassData, TranslucentDistance) == 648);
static_assert(offsetof(TVantrelShaderPassData, NormalIntensity) == 652);
static_assert(offsetof(TVantrelShaderPassData, ParallaxLevels) == 656);
static_assert(offsetof(TVantrelShaderPassData, PBRMetallic) == 660);
static_assert(offsetof(TVantrelShaderPassData, PBRRoughness) == 664);
static_assert(offsetof(TVantrelShaderPassData, PBRAO) == 668);

// Bits of Options.
inline constexpr int32_t ShaderOptionClippingPlane = 0x01;
inline constexpr int32_t ShaderOptionTranslucent = 0x02;
// Bits of FogMode.
inline constexpr int32_t ShaderFogEnabled = 1;
// Each mode is a bit of its own and can be combined with ShaderFogEnabled: 1 | 2 gives 3, 1 | 8
// gives 9.
inline constexpr int32_t ShaderFogLinear = 2;
inline constexpr int32_t ShaderFogExp = 4;
inline constexpr int32_t ShaderFogExp2 = 8;

// Sizes the Lights array and so moves everything behind it: (5504 - 896) / 32 is 144 bytes for a
// light.
inline constexpr int32_t ShaderDataMaxLights = 32;

struct TVantrelShaderData {
    TMatrix3D ShapeloomProjectionMatrix;
    TMatrix3D ViewMatrix;
    TMatrix3D ProjectionMatrix;
    TVector3D TimeInfo;
    TVector3D EyePos;
    // Three plain floats instead of a 16-byte vector: a std140 vec3 takes 12 bytes and the next
    // int fills the fourth slot, 224 + 12 = 236.
    Single ViewDir[3] = {0, 0, 0};
    int32_t ShadingModel = 0;
    TVantrelShaderMaterial Material[1];
    TVantrelShaderLight Lights[ShaderDataMaxLights];
    // The eight 4-byte members from here to FogEnd fill 5504 to 5536, which puts FogColor on the
    // 16-byte boundary a vec4 needs.
    int32_t LightsCount = 0;
    int32_t Options = 0;
    Single ShadingIntensity = 0;
    Single Brightness = 0;
    int32_t FogMode = 0;
    Single FogDensity = 0;
    Single FogStart = 0;
    Single FogEnd = 0;
    TAlphaColorF FogColor;
    TVector3D FrustumMin;
    TVector3D FrustumMax;
    TVector3D SceneMin;
    TVector3D SceneMax;
    TVector3D BoundaryMin;
    TVector3D BoundaryMax;
    TVector3D ViewSize;
    TVector3D ClippingPlane;
    TVantrelShaderPassData PassData[1];
};
static_assert(sizeof(TVantrelShaderData) == 6352);
static_assert(offsetof(TVantrelShaderData, ViewMatrix) == 64);
static_assert(offsetof(TVantrelShaderData, ProjectionMatrix) == 128);
static_assert(offsetof(TVantrelShaderData, TimeInfo) == 192);
static_assert(offsetof(TVantrelShaderData, EyePos) == 208);
static_assert(offsetof(TVantrelShaderData, ViewDir) == 224);
static_assert(offsetof(TVantrelShaderData, ShadingModel) == 236);
static_assert(offsetof(TVantrelShaderData, Material) == 240);
static_assert(offsetof(TVantrelShaderData, Lights) == 896);
static_assert(offsetof(TVantrelShaderData, LightsCount) == 5504);
static_assert(offsetof(TVantrelShaderData, Options) == 5508);
static_assert(offsetof(TVantrelShaderData, ShadingIntensity) == 5512);
static_assert(offsetof(TVantrelShaderData, Brightness) == 5516);
static_assert(offsetof(TVantrelShaderData, FogMode) == 5520);
static_assert(offsetof(TVantrelShaderData, FogDensity) == 5524);
static_assert(offsetof(TVantrelShaderData, FogStart) == 5528);
static_assert(offsetof(TVantrelShaderData, FogEnd) == 5532);
static_assert(offsetof(TVantrelShaderData, FogColor) == 5536);
static_assert(offsetof(TVantrelShaderData, FrustumMin) == 5552);
// The members between FrustumMin and BoundaryMax are pinned only by their total size, 5 x 16 = 80
// bytes, so their order has to be compared with the GLSL by hand.
static_assert(offsetof(TVantrelShaderData, BoundaryMax) == 5632);
static_assert(offsetof(TVantrelShaderData, ViewSize) == 5648);
static_assert(offsetof(TVantrelShaderData, ClippingPlane) == 5664);
static_assert(offsetof(TVantrelShaderData, PassData) == 5680);

} // namespace vantrel
