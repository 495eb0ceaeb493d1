#pragma once
// What the engine's filter units share: the common head of every filter pixel shader and its
// registration (internal to lib/viewport/image_filters*).

#include <cstdint>
#include <string>

#include "framework/scene3d/types3d.h"

namespace fmx {
class TContextShader;
}

namespace vantrel::filter_glsl {

// The version line, TEX0, the colour output and Sample(s, p): transparent black outside
// [0, 1], else the texture clamped to its edge texels (so that filtering at the image's border
// never wraps around to the opposite edge).
std::string PixelShaderText(const char* ABody);

// A GLSL pixel shader of that body, registered under AName with its variables.
fmx::TContextShader* RegisterPixelShader(
    const std::string& AName, const char* ABody, fmx::TContextShaderVariables AVariables);

fmx::TContextShaderVariable Texture(const char* AName, int32_t AUnit);
fmx::TContextShaderVariable Value(const char* AName, fmx::TContextShaderVariableKind AKind);

// The nearest integer, halves to even; 0 for a value that is not finite, the int32 limits
// beyond them.
int32_t RoundHalfEven(double AValue);

} // namespace vantrel::filter_glsl
