#pragma once
// Shared by the X3D reader tests: loading a document text and reaching into the model.

#include "lib/defs/material_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"
#include "lib/formats/x3d/x3d_loader.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/test_support.h"

#include <string>
#include <vector>

namespace x3d_test {

using namespace vantrel;

// A document whose scene holds ABody.
inline std::string Scene(const std::string& ABody)
{
    return "<?xml version=\"1.0\"?>\n<X3D profile='Immersive'><Scene>" + ABody + "</Scene></X3D>\n";
}

inline TModelDefPtr Load(const std::string& AText, const std::string& APath = "scene.x3d")
{
    static TVantrelLoaderX3D loader;
    return reader_test::Load(loader, AText, APath);
}

inline std::string Failure(const std::string& AText, const std::string& APath = "scene.x3d")
{
    return test_support::MessageOf<EVantrelLoaderException>([&] { Load(AText, APath); });
}

inline std::vector<TMeshDef*> Meshes(const TMeshDef& AModel)
{
    std::vector<TMeshDef*> r;
    if (AModel.Meshes())
        for (const auto& child : *AModel.Meshes())
            if (auto* m = dynamic_cast<TMeshDef*>(child.get())) r.push_back(m);
    return r;
}

inline int VertexCount(const TMeshDef* AMesh) { return AMesh->VertexSource() ? AMesh->VertexSource()->GetLength() : 0; }
inline int IndexCount(const TMeshDef* AMesh) { return AMesh->IndexSource() ? AMesh->IndexSource()->GetLength() : 0; }

// The corner positions of the mesh in index order.
inline std::vector<TPoint3D> Corners(const TMeshDef* AMesh)
{
    std::vector<TPoint3D> r;
    for (int i = 0; i < IndexCount(AMesh); ++i)
        r.push_back(AMesh->VertexSource()->GetVertex(int32_t(AMesh->IndexSource()->GetIndex(i))));
    return r;
}

} // namespace x3d_test
