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

namespace vantrel::detail {

// "\n" becomes CR LF; a text that already has CR LF keeps it.
inline std::string CrLf(std::string_view AText)
{
    std::string out;
    out.reserve(AText.size() + AText.size() / 16);
    for (size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '\n' && (i == 0 || AText[i - 1] != '\r'))
            out += '\r';
        out += AText[i];
    }
    return out;
}

inline std::string PassProgramText(std::string_view ABody, int ALineBreaks = 3)
{
    std::string text = "#version 430";
    for (int i = 0; i < ALineBreaks; ++i)
        text += "\r\n";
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
    return fmx::TShaderManager::RegisterShaderFromData(
        AName, static_cast<fmx::TContextShaderKind>(AKind), "",
        {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, std::move(code), std::move(AVariables))});
}

} // namespace vantrel::detail
