// The colour a vertex gets from properties that leave some channels out: a missing alpha is
// opaque on every path the reader takes (written straight into the buffers, through the vertex
// cache when meshes are split, as a point cloud without faces, from a face's colour list).
#include "lib/assets/loader.h"
#include "lib/defs/mesh_def.h"
#include "lib/formats/ply/ply_loader.h"
#include "tests/support/reader_test_support.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// Loads small ASCII PLY texts with mesh splitting off and on, and compares the colour of the
// vertex at the origin with the one expected. The table in the test supplies the parts of each
// file, and FirstColour sets the loader's split settings, loads, restores them and looks the
// vertex up. The mesh is searched for depth first, parent before children, because the vertices
// may sit in a child mesh; null means that no mesh holds any.
const TMeshDef* FirstMeshWithVertices(const TMeshDef* AMesh)
{
    if (AMesh->VertexSource() && AMesh->VertexSource()->GetLength() > 0) return AMesh;
    if (AMesh->Meshes())
        for (const auto& child : *AMesh->Meshes())
            if (const TMeshDef* m = FirstMeshWithVertices(dynamic_cast<const TMeshDef*>(child.get()))) return m;
    return nullptr;
}

TAlphaColorF FirstColour(const std::string& bytes, bool split)
{
    // The split settings are static and so shared by every later load in the process; they are
    // saved here and put back on both ways out.
    const bool splitting = TVantrelLoader::MeshSplitting;
    const Cardinal size = TVantrelLoader::MeshSplitPartSize;
    TVantrelLoader::MeshSplitting = split;
    TVantrelLoader::MeshSplitPartSize = 1000;
    TVantrelLoaderPLY loader;
    TModelDefPtr model;
    try {
        model = reader_test::Load(loader, bytes, "m.ply");
    } catch (...) {
        TVantrelLoader::MeshSplitting = splitting;
        TVantrelLoader::MeshSplitPartSize = size;
        throw;
    }
    TVantrelLoader::MeshSplitting = splitting;
    TVantrelLoader::MeshSplitPartSize = size;
    const TMeshDef* mesh = FirstMeshWithVertices(model.get());
    if (!mesh) {
        // A non-fatal failure, since gtest's fatal assertions cannot be used in a function that
        // returns a value. The caller goes on to compare a default colour.
        ADD_FAILURE() << "no mesh";
        return {};
    }
    // The vertex at position (0, 0, 0): the first that every fixture writes.
    const auto* v = mesh->VertexSource();
    // Found by position, not by index, so the check does not depend on the order in which a path
    // stores vertices. X and Y are enough: the other two vertices are at (1, 0) and (0, 1).
    for (int32_t i = 0; i < v->GetLength(); ++i)
        if (v->GetVertex(i).X == 0 && v->GetVertex(i).Y == 0) return v->GetColorF(0, i);
    ADD_FAILURE() << "no vertex at the origin";
    return {};
}

} // namespace

TEST(PLYColourAlpha, MissingChannelsAndAlpha)
{
    const std::string head = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                             "property float z\n";
    const std::string triangle = "element face 1\nproperty list uchar int vertex_indices\n";
    struct Case {
        const char* name;
        std::string properties, faceElement, values, faceLine;
        TAlphaColorF expect;
    };
    // Integer channels are scaled by 255: 51 gives 0.2 and 102 gives 0.4. The other two vertices
    // are black wherever colours are given per vertex, so a mix-up of vertices would show. In the
    // last case the list holds 9 floats, three for each corner, and the first three colour vertex
    // 0.
    const Case cases[] = {
        {"uchar red, green, blue", "property uchar red\nproperty uchar green\nproperty uchar blue\n", triangle,
            "0 0 0 255 51 0\n1 0 0 0 0 0\n0 1 0 0 0 0\n", "3 0 1 2\n", TAlphaColorF(1, 0.2f, 0, 1)},
        {"float red, green, blue", "property float red\nproperty float green\nproperty float blue\n", triangle,
            "0 0 0 0.25 0.5 0.75\n1 0 0 0 0 0\n0 1 0 0 0 0\n", "3 0 1 2\n", TAlphaColorF(0.25f, 0.5f, 0.75f, 1)},
        {"red alone", "property uchar red\n", triangle, "0 0 0 102\n1 0 0 0\n0 1 0 0\n", "3 0 1 2\n",
            TAlphaColorF(0.4f, 0, 0, 1)},
        {"uchar alpha given", "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n",
            triangle, "0 0 0 0 0 255 51\n1 0 0 0 0 0 0\n0 1 0 0 0 0 0\n", "3 0 1 2\n", TAlphaColorF(0, 0, 1, 0.2f)},
        {"no colour at all", "", triangle, "0 0 0\n1 0 0\n0 1 0\n", "3 0 1 2\n", TAlphaColorF(0.75f, 0.75f, 0.75f, 1)},
        {"a point cloud", "property uchar red\nproperty uchar green\nproperty uchar blue\n", "",
            "0 0 0 0 255 0\n1 0 0 0 0 0\n0 1 0 0 0 0\n", "", TAlphaColorF(0, 1, 0, 1)},
        {"a face's colour list", "",
            "element face 1\nproperty list uchar int vertex_indices\nproperty list uchar float rgb\n",
            "0 0 0\n1 0 0\n0 1 0\n", "3 0 1 2 9 0.2 0.4 0.6 0 0 0 0 0 0\n", TAlphaColorF(0.2f, 0.4f, 0.6f, 1)},
    };
    for (const Case& c : cases) {
        // The colour properties must come straight after the head, because a PLY property belongs
        // to the element declared last, here the vertex.
        const std::string bytes = head + c.properties + c.faceElement + "end_header\n" + c.values + c.faceLine;
        for (bool split : {false, true}) {
            const TAlphaColorF got = FirstColour(bytes, split);
            const std::string where = std::string(c.name) + (split ? ", split" : ", direct");
            // The tolerance is one step of an 8-bit channel, so a path that stores bytes passes
            // too: 0.25 becomes 64 / 255, about 0.251.
            EXPECT_NEAR(got.R, c.expect.R, 1.f / 255) << where;
            EXPECT_NEAR(got.G, c.expect.G, 1.f / 255) << where;
            EXPECT_NEAR(got.B, c.expect.B, 1.f / 255) << where;
            EXPECT_NEAR(got.A, c.expect.A, 1.f / 255) << where;
        }
    }
}
