#pragma once
// The tiles the renderer benchmarks draw: flat grids of 100 triangles, each in its own static
// GPU buffer, so that a frame pays one draw call per mesh.

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/context/buffers.h"

namespace bench_support {

#pragma pack(push, 1)
struct TTileVertex {
    float X, Y, Z;
    float NX, NY, NZ;
};
#pragma pack(pop)
inline const fmx::TVertexDeclaration TileDeclaration = {
    {fmx::TVertexFormat::Vertex, 0}, {fmx::TVertexFormat::Normal, 12}};

// 10 x 5 cells, two triangles a cell, in the square (x, y) .. (x + size, y + size).
inline std::unique_ptr<vantrel::TMeshBufferObject> Tile(float x, float y, float size, int32_t& vertexCount)
{
    using namespace vantrel;
    std::vector<TTileVertex> vertices;
    std::vector<uint32_t> indices;
    const int columns = 10, rows = 5;
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c)
            vertices.push_back({x + size * c / columns, y + size * r / rows, 0.0f, 0, 0, -1});
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const uint32_t a = static_cast<uint32_t>(r * (columns + 1) + c), b = a + 1;
            const uint32_t d = a + columns + 1, e = d + 1;
            indices.insert(indices.end(), {a, b, e, a, e, d});
        }
    auto mesh = std::make_unique<TMeshBufferObject>();
    mesh->SetStaticBuffer(mesh.get());
    mesh->PushData(
        TMeshBufferComponent::All, vertices.data(), static_cast<int64_t>(vertices.size() * sizeof(TTileVertex)));
    mesh->PushData(TMeshBufferComponent::Indices, indices.data(), static_cast<int64_t>(indices.size() * 4));
    vertexCount = static_cast<int32_t>(vertices.size());
    return mesh;
}

} // namespace bench_support
