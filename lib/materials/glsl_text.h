#pragma once
// Text helpers shared by the GLSL node sources (not part of the public interface).

#include <string>
#include <string_view>

#include "lib/materials/material_nodes.h"

namespace vantrel::detail {

// The node's GLSL as written in the sources: "\n" becomes CR LF, and without the varying block
// ("VARYING_STRUCTS") the varyings are addressed by bare name (the "vars." prefix dropped).
inline std::string Emit(const TVantrelNodeEntity& node, std::string_view text)
{
    const bool structs = node.Builder() && node.Builder()->Defined("VARYING_STRUCTS");
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (!structs && text.compare(i, 5, "vars.") == 0) {
            i += 4;
            continue;
        }
        if (text[i] == '\n') out += '\r';
        out += text[i];
    }
    return out;
}

// The specular-glossiness form of the physically based steps: its define, and its map sampled at
// the texturing coordinate, so texturing on and the map's sampler declared.
inline bool SpecularGlossiness(const TVantrelNodeEntity& node)
{
    const TVantrelNodeBuilder* b = node.Builder();
    return b && b->Defined("SpecularMapTexture") && b->Defined("USE_TEXTURE") && node.Declares("SpecularMapTexture");
}

} // namespace vantrel::detail
