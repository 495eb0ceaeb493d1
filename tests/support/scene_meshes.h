#pragma once
// The meshes a built model holds and their vertices in world space, as the renderer places
// them (the mesh's own matrix, then its absolute one). Header only, like the rest of this folder.

#include <vector>

#include "framework/core/fmx_object.h"
#include "lib/scene/mesh.h"

namespace test_support {

// Every mesh below AObject, depth first.
inline void CollectMeshes(fmx::TFmxObject* AObject, std::vector<vantrel::TVantrelMesh*>& AOut)
{
    for (fmx::TFmxObject* child : AObject->Children()) {
        if (auto* mesh = dynamic_cast<vantrel::TVantrelMesh*>(child)) AOut.push_back(mesh);
        CollectMeshes(child, AOut);
    }
}

// Every mesh's vertices in world space, mesh by mesh.
inline std::vector<vantrel::TPoint3D> WorldVertices(const std::vector<vantrel::TVantrelMesh*>& AMeshes)
{
    std::vector<vantrel::TPoint3D> out;
    for (vantrel::TVantrelMesh* mesh : AMeshes) {
        const fmx::TVertexBuffer& vb = mesh->GetMeshData().GetVertexBuffer();
        const vantrel::TMatrix3D m = mesh->GetMeshMatrix() * mesh->GetAbsoluteMatrix();
        for (int i = 0; i < vb.GetLength(); ++i) out.push_back(vb.GetVertex(i) * m);
    }
    return out;
}

} // namespace test_support
