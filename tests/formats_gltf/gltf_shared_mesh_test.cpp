// A document mesh that several nodes use: decoded once, every use still gets definitions of
// its own, at its own place.

#include "lib/formats/gltf/gltf_loader.h"

#include "framework/core/log.h"
#include "lib/defs/material_def.h"
#include "tests/formats_gltf/gltf_test_support.h"
#include "tests/support/reader_test_support.h"

#include <cmath>
#include <set>

using namespace vantrel;
using gltf_test::TDoc;
using reader_test::Child;
using reader_test::Load;

// One mesh of three primitives (a quad with its material, a skipped line primitive, a quad
// without normals, whose normals are computed) used by three nodes: two at the model, moved
// apart, and one under the first. Each use gets definitions of its own with the file's
// geometry, its own place, the primitives' materials and the skip logged, whether the mesh
// is decoded once (the default) or for every use (split into parts, one triangle a part).
TEST(GLTFSharedMesh, AMeshUsedByManyNodesGivesEveryUseItsOwnDefinitions)
{
    TVantrelLoaderGLTF gltf;
    TDoc doc;
    int p, n, i;
    gltf_test::AddQuad(doc, p, n, i);
    const std::string pos = std::to_string(p), idx = std::to_string(i);
    doc.Rest = "\"materials\":[{\"name\":\"Red\"}],\"meshes\":[{\"primitives\":["
               "{\"attributes\":{\"POSITION\":" +
        pos + ",\"NORMAL\":" + std::to_string(n) + "},\"indices\":" + idx + ",\"material\":0}," +
        "{\"attributes\":{\"POSITION\":" + pos + "},\"mode\":1}," + "{\"attributes\":{\"POSITION\":" + pos +
        "},\"indices\":" + idx +
        "}]}],"
        "\"nodes\":[{\"name\":\"A\",\"mesh\":0,\"children\":[2]},"
        "{\"name\":\"B\",\"mesh\":0,\"translation\":[10,0,0]},"
        "{\"name\":\"C\",\"mesh\":0,\"translation\":[0,5,0]}],\"scenes\":[{\"nodes\":[0,1]}]";
    const bool splitting = TVantrelLoader::MeshSplitting;
    const size_t partSize = TVantrelLoader::MeshSplitPartSize;
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split into parts" : "whole meshes");
        TVantrelLoader::MeshSplitting = split;
        TVantrelLoader::MeshSplitPartSize = 1;
        fmx::TLogCapture log;
        auto model = Load(gltf, doc.Embedded(), "/nonexistent/m.gltf");
        TVantrelLoader::MeshSplitting = splitting;
        TVantrelLoader::MeshSplitPartSize = partSize;
        ASSERT_EQ(model->Meshes()->size(), 2u);
        TMeshDef* a = Child(model.get(), 0);
        TMeshDef* b = Child(model.get(), 1);
        ASSERT_EQ(a->Meshes()->size(), 3u); // two primitives, then node C
        TMeshDef* c = Child(a, 2);
        const struct {
            TMeshDef* Mesh;
            const char* Id;
            TPoint3D Corner; // where the quad's corner (1, 1, 0) lands in the model
        } uses[] = {{a, "A", {1, 1, 0}}, {b, "B", {11, 1, 0}}, {c, "C", {1, 6, 0}}};
        std::set<const void*> buffers;
        for (const auto& use : uses) {
            SCOPED_TRACE(use.Id);
            EXPECT_EQ(use.Mesh->Id(), use.Id);
            const TMatrix3D place = use.Mesh == c ? c->Transform() * a->Transform() : use.Mesh->Transform();
            EXPECT_EQ(TPoint3D(1, 1, 0) * place, use.Corner);
            for (size_t k = 0; k < 2; ++k) {
                TMeshDef* prim = Child(use.Mesh, k);
                EXPECT_EQ(prim->Id(), std::string(use.Id) + "_" + std::to_string(k));
                ASSERT_NE(prim->Material(), nullptr);
                EXPECT_EQ(prim->Material()->Id(), k == 0 ? "Red" : "gltf_default_material");
                // Split, the two triangles are parts of their own; whole, the primitive holds them.
                std::vector<TMeshDef*> parts;
                if (split)
                    for (size_t t = 0; t < 2; ++t) parts.push_back(Child(prim, t));
                else
                    parts.push_back(prim);
                size_t triangles = 0;
                for (TMeshDef* part : parts) {
                    ASSERT_NE(part->VertexSource(), nullptr);
                    EXPECT_TRUE(buffers.insert(part->VertexSource()).second) << "a vertex buffer held twice";
                    triangles += size_t(part->IndexSource()->GetLength()) / 3;
                    for (const TPoint3D& v : part->GetVertexPositions()) {
                        EXPECT_TRUE(v.Z == 0 && (v.X == 0 || v.X == 1) && (v.Y == 0 || v.Y == 1));
                    }
                    // The file's normals, or computed ones: the quad's face normal either way.
                    for (Integer v = 0; v < part->VertexSource()->GetLength(); ++v)
                        EXPECT_EQ(std::fabs(part->VertexSource()->GetNormal(v).Z), 1.f);
                }
                EXPECT_EQ(triangles, 2u);
            }
        }
        // The skipped primitive is told for every use.
        size_t told = 0;
        for (const std::string& line : log.Lines())
            told += line.find("TGLTFMeshNode.BuildPrimitive - line primitives not supported") != std::string::npos;
        EXPECT_EQ(told, 3u);
    }
}

// Texture coordinates a primitive lacks are computed around the centre of the mesh's box as
// placed, so a mesh used at two places has different ones at each: the second use must get
// what a decode at its own place gives, not a copy of the first use's. A mesh of two primitives
// is parts without a place of their own, whose boxes and coordinates are the same at every use.
TEST(GLTFSharedMesh, ComputedTextureCoordinatesFollowEachUsesPlace)
{
    TVantrelLoaderGLTF gltf;
    TDoc doc;
    int p, n, i;
    gltf_test::AddQuad(doc, p, n, i);
    const std::string primitive =
        "{\"attributes\":{\"POSITION\":" + std::to_string(p) + "},\"indices\":" + std::to_string(i) + "}";
    for (const int primitives : {1, 2}) {
        SCOPED_TRACE(std::to_string(primitives) + " primitives");
        const std::string mesh =
            "\"meshes\":[{\"primitives\":[" + primitive + (primitives == 2 ? "," + primitive : std::string()) + "]}]";
        const std::string here = "{\"name\":\"Q\",\"mesh\":0}";
        const std::string there = "{\"name\":\"Q\",\"mesh\":0,\"translation\":[0.25,-3,0]}";
        // Every vertex's coordinates, primitive by primitive, of the model's child AChild.
        const auto texCoords = [&](const std::string& ANodes, const std::string& AScene, size_t AChild) {
            doc.Rest = mesh + ",\"nodes\":[" + ANodes + "],\"scenes\":[{\"nodes\":[" + AScene + "]}]";
            auto model = Load(gltf, doc.Embedded(), "/nonexistent/m.gltf");
            TMeshDef* use = Child(model.get(), AChild);
            std::vector<TPointF> result;
            for (int k = 0; k < primitives; ++k) {
                const fmx::TVertexBuffer* v = (primitives == 1 ? use : Child(use, size_t(k)))->VertexSource();
                for (Integer c = 0; c < v->GetLength(); ++c) result.push_back(v->GetTexCoord(0, c));
            }
            return result;
        };
        const auto alone = texCoords(there, "0", 0);
        ASSERT_EQ(alone.size(), 4u * size_t(primitives));
        for (const bool moved : {true, false}) {
            SCOPED_TRACE(moved ? "second use moved" : "both uses in one place");
            const auto shared = texCoords(here + "," + (moved ? there : here), "0,1", 1);
            const auto expected = moved ? alone : texCoords(here, "0", 0);
            ASSERT_EQ(shared.size(), expected.size());
            for (size_t k = 0; k < expected.size(); ++k) {
                EXPECT_EQ(shared[k].X, expected[k].X) << "vertex " << k;
                EXPECT_EQ(shared[k].Y, expected[k].Y) << "vertex " << k;
            }
        }
        // The place matters to a whole mesh, not to its parts.
        if (primitives == 1)
            EXPECT_NE(texCoords(here, "0", 0)[0].Y, alone[0].Y);
        else
            EXPECT_EQ(texCoords(here, "0", 0)[0].Y, alone[0].Y);
    }
}
