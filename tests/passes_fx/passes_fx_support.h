#pragma once
// Shared pieces of the pass tests: a scene of a floor plane and a box drawn through the
// viewport stand-in, the read-back of float and byte textures, and GLSL registration for test
// materials.

#include <epoxy/gl.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/scene3d/context3d.h"
#include "framework/scene3d/materials.h"
#include "framework/scene3d/shaders.h"
#include "framework/scene3d/textures.h"
#include "tests/support/viewport_stand_in.h"

namespace vantrel::passfx {

#pragma pack(push, 1)
struct TVertex {
    float X, Y, Z;
    float NX, NY, NZ;
};
#pragma pack(pop)
inline const fmx::TVertexDeclaration Declaration = {{fmx::TVertexFormat::Vertex, 0}, {fmx::TVertexFormat::Normal, 12}};

struct TMeshData {
    std::vector<TVertex> Vertices;
    std::vector<uint16_t> Indices;

    void Quad(const fmx::TPoint3D& a, const fmx::TPoint3D& b, const fmx::TPoint3D& c, const fmx::TPoint3D& d)
    {
        const fmx::TPoint3D n = (b - a).CrossProduct(d - a).Normalize();
        const auto base = static_cast<uint16_t>(Vertices.size());
        for (const auto& p : {a, b, c, d}) Vertices.push_back({p.X, p.Y, p.Z, n.X, n.Y, n.Z});
        // The context's front faces wind clockwise.
        for (uint16_t i : {0, 2, 1, 0, 3, 2}) Indices.push_back(static_cast<uint16_t>(base + i));
    }
    // An axis-aligned box; the corners of each face are listed counter-clockwise seen from outside.
    void Box(const fmx::TPoint3D& lo, const fmx::TPoint3D& hi)
    {
        const float x0 = lo.X, y0 = lo.Y, z0 = lo.Z, x1 = hi.X, y1 = hi.Y, z1 = hi.Z;
        Quad({x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}); // +z
        Quad({x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}, {x0, y0, z0}); // -z
        Quad({x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}); // +x
        Quad({x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}, {x0, y0, z0}); // -x
        Quad({x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}); // +y
        Quad({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}); // -y
    }
};

// Draws the mesh with the material (a pass substitutes its own while it renders).
inline test_support::TViewportStandIn::TDraw Draw(
    const TMeshData& AMesh, fmx::TMaterialSource* ASource, fmx::TPrimitivesKind AKind = fmx::TPrimitivesKind::Triangles)
{
    return [&AMesh, ASource, AKind](fmx::TContext3D& c) {
        c.SetMatrix(fmx::TMatrix3D::Identity());
        c.SetContextState(fmx::TContextState::csAllFace);
        c.DrawPrimitives(AKind, AMesh.Vertices.data(), AMesh.Indices.data(), Declaration, sizeof(TVertex),
            static_cast<int32_t>(AMesh.Vertices.size()), 2, static_cast<int32_t>(AMesh.Indices.size()),
            ASource ? ASource->GetMaterial() : nullptr, 1.0f);
    };
}

// Tightly packed rows into client memory, whatever the context left set.
inline void PackPlainly()
{
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_IMAGES, 0);
}

// The texture's level 0 as floats (AComponents per texel, rows bottom first as GL keeps them).
// Binds the texture and answers the texel count of its level 0.
inline size_t BindAndCount(fmx::TTexture* ATexture, GLenum ATarget)
{
    GLint w = 0, h = 0, d = 1;
    glBindTexture(ATarget, static_cast<GLuint>(ATexture->GetHandle()));
    glGetTexLevelParameteriv(ATarget, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(ATarget, 0, GL_TEXTURE_HEIGHT, &h);
    if (ATarget == GL_TEXTURE_3D) glGetTexLevelParameteriv(ATarget, 0, GL_TEXTURE_DEPTH, &d);
    return static_cast<size_t>(w) * h * d;
}

inline std::vector<float> ReadFloats(fmx::TTexture* ATexture, int AComponents, GLenum ATarget = GL_TEXTURE_2D)
{
    std::vector<float> values(BindAndCount(ATexture, ATarget) * AComponents);
    const GLenum format = AComponents == 1 ? GL_RED : AComponents == 2 ? GL_RG : GL_RGBA;
    PackPlainly();
    glGetTexImage(ATarget, 0, format, GL_FLOAT, values.data());
    glBindTexture(ATarget, 0);
    return values;
}

inline std::vector<uint8_t> ReadBytes(fmx::TTexture* ATexture, GLenum ATarget = GL_TEXTURE_2D)
{
    std::vector<uint8_t> values(BindAndCount(ATexture, ATarget) * 4);
    PackPlainly();
    glGetTexImage(ATarget, 0, GL_RGBA, GL_UNSIGNED_BYTE, values.data());
    glBindTexture(ATarget, 0);
    return values;
}

inline fmx::TContextShader* RegisterTestShader(const std::string& AName, fmx::TContextShaderKind AKind,
    const std::string& AText, fmx::TContextShaderVariables AVariables = {})
{
    std::vector<uint8_t> code(AText.begin(), AText.end());
    code.push_back(0);
    return fmx::TShaderManager::RegisterShaderFromData(AName, AKind, AText,
        {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, std::move(code), std::move(AVariables))});
}

// p × M with row vectors, divided by w.
inline fmx::TPoint3D Project(const fmx::TPoint3D& p, const fmx::TMatrix3D& m)
{
    const float x = p.X * m.m11 + p.Y * m.m21 + p.Z * m.m31 + m.m41;
    const float y = p.X * m.m12 + p.Y * m.m22 + p.Z * m.m32 + m.m42;
    const float z = p.X * m.m13 + p.Y * m.m23 + p.Z * m.m33 + m.m43;
    const float w = p.X * m.m14 + p.Y * m.m24 + p.Z * m.m34 + m.m44;
    return {x / w, y / w, z / w};
}

} // namespace vantrel::passfx
