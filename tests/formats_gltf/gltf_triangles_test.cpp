#include "lib/formats/gltf/gltf_loader.h"

#include "tests/formats_gltf/gltf_test_support.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/test_support.h"

#include <map>

using namespace vantrel;
using gltf_test::TDoc;
using reader_test::Child;
using reader_test::Load;

namespace {

using TMap = std::vector<std::pair<Cardinal, std::vector<Cardinal>>>;

struct TResult {
    std::vector<uint32_t> Indices;
    TMap Map;
};

// What the reader must make of indices into positions that are all distinct: corners taken as
// (a, c, b), a vertex per index in the order indices are first met, a trailing incomplete
// triangle dropped.
TResult Expected(const std::vector<uint32_t>& AIndices)
{
    TResult r;
    std::map<uint32_t, uint32_t> vertexOf;
    for (size_t t = 0; t + 2 < AIndices.size(); t += 3)
        for (const size_t k : {t, t + 2, t + 1}) {
            const auto [it, added] = vertexOf.emplace(AIndices[k], uint32_t(vertexOf.size()));
            if (added) r.Map.push_back({AIndices[k], {it->second}});
            r.Indices.push_back(it->second);
        }
    return r;
}

std::string Document(size_t APositions, const std::vector<uint32_t>& AIndices, int AComponent)
{
    TDoc doc;
    std::vector<float> positions;
    for (size_t k = 0; k < APositions; ++k) positions.insert(positions.end(), {float(k), float(k * k % 11), 1});
    const int p = doc.AddFloats(positions, "VEC3", 3);
    int i = 0;
    if (AComponent == 5121)
        i = doc.Add(std::vector<uint8_t>(AIndices.begin(), AIndices.end()), 5121, "SCALAR", int(AIndices.size()));
    else if (AComponent == 5123)
        i = doc.Add(std::vector<uint16_t>(AIndices.begin(), AIndices.end()), 5123, "SCALAR", int(AIndices.size()));
    else
        i = doc.Add(AIndices, 5125, "SCALAR", int(AIndices.size()));
    doc.Rest = "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
        "},\"indices\":" + std::to_string(i) + "}]}],\"nodes\":[{\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}]";
    return doc.Embedded();
}

} // namespace

// The first uses fill a list sized for every distinct index; these lists meet every position in
// the first triangle and then only repeat them, repeat a corner within a triangle, end on an
// incomplete triangle, or are long enough to wander in an order of their own.
TEST(GLTFTriangles, FirstUsesGiveTheVertexOrderTrianglesAndIndexMap)
{
    std::vector<uint32_t> wander;
    for (uint32_t k = 0; k < 301; ++k) wander.push_back((k * 37 + k / 5) % 97);
    struct TCase {
        const char* Label;
        size_t Positions;
        std::vector<uint32_t> Indices;
        int Component;
    };
    const TCase cases[] = {
        {"all met at once, then repeats", 3, {0, 1, 2, 0, 1, 2, 2, 1, 0, 1, 2, 0}, 5123},
        {"a corner twice in a triangle", 4, {1, 1, 2, 3, 2, 3, 3, 3, 3}, 5121},
        {"an incomplete triangle last", 5, {4, 0, 2, 2, 0, 1, 3, 4}, 5125},
        {"one triangle of one index", 1, {0, 0, 0}, 5121},
        {"more positions than indices", 1000, {999, 0, 500, 500, 999, 1}, 5123},
        {"a long wandering list", 97, wander, 5125},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        TVantrelLoaderGLTF gltf;
        auto model = Load(gltf, Document(c.Positions, c.Indices, c.Component), "/nonexistent/m.gltf");
        TMeshDef* mesh = Child(model.get(), 0);
        ASSERT_NE(mesh, nullptr);
        const TResult expected = Expected(c.Indices);
        TResult got;
        for (int k = 0; k < mesh->IndexSource()->GetLength(); ++k)
            got.Indices.push_back(mesh->IndexSource()->GetIndex(k));
        ASSERT_NE(mesh->VertexIndexMap(), nullptr);
        for (const auto& e : *mesh->VertexIndexMap()) got.Map.push_back({e.Key, {e.Value.begin(), e.Value.end()}});
        EXPECT_EQ(got.Indices, expected.Indices);
        EXPECT_EQ(got.Map, expected.Map);
        ASSERT_EQ(size_t(mesh->VertexSource()->GetLength()), expected.Map.size());
        for (const auto& [index, vertex] : expected.Map)
            EXPECT_EQ(mesh->VertexSource()->GetVertex(int(vertex[0])), TPoint3D(index, index * index % 11, 1));
    }
}

// An index past the positions stops the batch of first uses: the triangles before it are fine,
// and it raises the corner's own error, wherever it stands in its triangle.
TEST(GLTFTriangles, AnIndexPastThePositionsRaisesAfterGoodTriangles)
{
    const std::vector<uint32_t> lists[] = {
        {0, 1, 2, 2, 1, 0, 7, 1, 2},
        {0, 1, 2, 2, 1, 7},
        {0, 1, 2, 0, 7, 1, 2, 2, 2},
        {7, 7, 7},
    };
    for (const auto& list : lists)
        for (const int component : {5121, 5123, 5125}) {
            TVantrelLoaderGLTF gltf;
            EXPECT_EQ(test_support::MessageOf<fmx::Exception>(
                          [&] { Load(gltf, Document(3, list, component), "/nonexistent/m.gltf"); }),
                "invalid index for vertex position coordinate: 7 < 3")
                << list.size() << " indices, component " << component;
        }
}
