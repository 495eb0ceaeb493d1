#pragma once
// Text helpers shared by the GLSL node sources (not part of the public interface).

#include <cstring>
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
    // Copied in runs up to the next character that changes (a line end, a "v" that may start
    // "vars."), not a compare and an append a character.
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        const char* run = p;
        while (run != end && *run != '\n' && (structs || *run != 'v')) ++run;
        out.append(p, size_t(run - p));
        if (run == end) break;
        if (*run == '\n') {
            out += "\r\n";
            p = run + 1;
        } else if (end - run >= 5 && std::memcmp(run, "vars.", 5) == 0) {
            p = run + 5;
        } else {
            out += 'v';
            p = run + 1;
        }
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
