#pragma once
// How the pass materials hand their GLSL to the shader manager (not part of the public
// interface): "#version 430" and three line breaks before the body, CR LF line ends, ASCII
// bytes with the terminating zero the engine's sources carry, names numbered per material.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/scene3d/shaders.h"
#include "lib/context/context_types.h"

namespace vantrel {
class TVantrelContext;
}

namespace vantrel::detail {

// "\n" becomes CR LF; a text that already has CR LF keeps it.
inline std::string CrLf(std::string_view AText)
{
    std::string out;
    out.reserve(AText.size() + AText.size() / 16);
    for (size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '\n' && (i == 0 || AText[i - 1] != '\r')) out += '\r';
        out += AText[i];
    }
    return out;
}

inline std::string PassProgramText(std::string_view ABody, int ALineBreaks = 3)
{
    std::string text = "#version 430";
    for (int i = 0; i < ALineBreaks; ++i) text += "\r\n";
    return text + CrLf(ABody);
}

// The decimal address of the material object: every instance registers programs of its own.
inline std::string Numbered(const char* APrefix, const void* AObject, const char* AExtension)
{
    return std::string(APrefix) + "-" + std::to_string(reinterpret_cast<uintptr_t>(AObject)) + AExtension;
}

inline fmx::TContextShader* RegisterPassShader(const std::string& AName, TContextShaderKindEx AKind,
    const std::string& AText, fmx::TContextShaderVariables AVariables = {})
{
    std::vector<uint8_t> code(AText.begin(), AText.end());
    code.push_back(0);
    // The framework's kind carries the engine's stage number (2 is the geometry stage).
    return fmx::TShaderManager::RegisterShaderFromData(AName, static_cast<fmx::TContextShaderKind>(AKind), "",
        {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, std::move(code), std::move(AVariables))});
}

// GLSL the screen passes that light the scene share (deferred composite, voxelize, global
// illumination): the std140 light record, the four light-direction functions and the
// attenuation (they need CONSTANT, LINEAR, QUADRATIC).
const std::string& PassLightStruct();
extern const char* const PassLightFunctions;
// The context's enabled lights in list order, at most eight, into ALights; answers their count.
int32_t CopyEnabledShaderLights(const TVantrelContext& AContext, TVantrelShaderLight (&ALights)[8]);

// The vertex shader of the screen passes that draw one quad with its texture coordinates
// (deferred composite, global illumination).
inline constexpr const char* ScreenQuadVertex = R"(in vec3 a_Position;
in vec2 a_TexCoord0;
uniform mat4 _ShapeloomProjMatrix;
out vec4 TEX0;
void main()
{
  TEX0 = vec4(a_TexCoord0, 0.0, 1.0);
  gl_Position = _ShapeloomProjMatrix * vec4(a_Position, 1.0);
}
)";

// The same quad that also hands its position on as v_Position (blur and FXAA programs read it).
inline constexpr const char* ScreenQuadVertexWithPosition = R"(in vec3 a_Position;
in vec2 a_TexCoord0;
uniform mat4 _ShapeloomProjMatrix;
out vec4 v_Position;
out vec4 TEX0;
void main()
{
  v_Position = vec4(a_Position, 1.0);
  TEX0 = vec4(a_TexCoord0, 0.0, 1.0);
  gl_Position = _ShapeloomProjMatrix * vec4(a_Position, 1.0);
}
)";

} // namespace vantrel::detail
