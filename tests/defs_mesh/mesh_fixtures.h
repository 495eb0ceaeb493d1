#pragma once
// Generated meshes and helpers shared by the mesh definition tests.

#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"

#include "framework/json/json.h"
#include "tests/support/test_support.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace meshtest {

using namespace vantrel;

using test_support::ParseObject;

// A UV sphere of radius r around the origin with shared vertices: one vertex per pole, the
// seam closed by wrapping indices, so every vertex normal is the analytic one. Triangles are
// wound so that the face normal (p1 - p0) x (p1 - p2) points outward.
inline void FillUVSphere(TMeshDef& mesh, int rings, int segments, Single r)
{
    constexpr double Pi = 3.141592653589793;
    std::vector<TVertexData> vertices;
    auto add = [&](double theta, double phi, double u, double v) {
        TVertexData d;
        const TPoint3D n(static_cast<Single>(std::sin(theta) * std::cos(phi)), static_cast<Single>(std::cos(theta)),
            static_cast<Single>(std::sin(theta) * std::sin(phi)));
        d.Position = n * r;
        d.Normal = n;
        d.Tangent = TPoint3D(static_cast<Single>(-std::sin(phi)), 0, static_cast<Single>(std::cos(phi)));
        d.Binormal = n.CrossProduct(d.Tangent);
        d.TexCoords = {TPointF(static_cast<Single>(u), static_cast<Single>(v))};
        d.Colors = {TAlphaColorF::Create(static_cast<Single>(u), static_cast<Single>(v), 0.5f, 1.0f)};
        vertices.push_back(d);
    };
    add(0, 0, 0.5, 0); // north pole: 0
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
            add(Pi * i / rings, 2 * Pi * j / segments, double(j) / segments, double(i) / rings);
    add(Pi, 0, 0.5, 1); // south pole: last
    const Cardinal south = static_cast<Cardinal>(vertices.size() - 1);
    auto at = [&](int ring, int seg) { return static_cast<Cardinal>(1 + (ring - 1) * segments + (seg % segments)); };
    std::vector<TTriangleIndex> triangles;
    for (int j = 0; j < segments; ++j) triangles.push_back({0, at(1, j), at(1, j + 1)});
    for (int i = 1; i + 1 < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            triangles.push_back({at(i, j), at(i + 1, j), at(i, j + 1)});
            triangles.push_back({at(i, j + 1), at(i + 1, j), at(i + 1, j + 1)});
        }
    for (int j = 0; j < segments; ++j) triangles.push_back({at(rings - 1, j), south, at(rings - 1, j + 1)});
    mesh.AddVertices(vertices, 0, static_cast<Int64>(vertices.size()));
    mesh.AddIndices(triangles, 0, static_cast<Int64>(triangles.size()), 0);
    mesh.BoundingBoxChanged();
}

// A unit cube centred on the origin with 24 vertices (4 per face, face normals) and 36 indices.
inline void FillCube(TMeshDef& mesh)
{
    const TPoint3D normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    std::vector<TVertexData> vertices;
    std::vector<TTriangleIndex> triangles;
    for (const TPoint3D& n : normals) {
        // Two axes spanning the face.
        const TPoint3D a = std::fabs(n.X) > 0 ? TPoint3D(0, 1, 0) : TPoint3D(1, 0, 0);
        const TPoint3D b = n.CrossProduct(a);
        const Cardinal base = static_cast<Cardinal>(vertices.size());
        const Single uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 4; ++k) {
            TVertexData d;
            d.Position = n * 0.5f + a * (uv[k][0] - 0.5f) + b * (uv[k][1] - 0.5f);
            d.Normal = n;
            d.Tangent = a;
            d.Binormal = b;
            d.TexCoords = {TPointF(uv[k][0], uv[k][1])};
            vertices.push_back(d);
        }
        triangles.push_back({base, base + 1, base + 2});
        triangles.push_back({base, base + 2, base + 3});
    }
    mesh.AddVertices(vertices, 0, static_cast<Int64>(vertices.size()));
    mesh.AddIndices(triangles, 0, static_cast<Int64>(triangles.size()), 0);
    mesh.BoundingBoxChanged();
}

} // namespace meshtest
