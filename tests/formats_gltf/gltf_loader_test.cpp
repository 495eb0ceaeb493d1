#include "lib/formats/gltf/gltf_loader.h"

#include "framework/core/log.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/interpolators.h"
#include "lib/defs/material_def.h"
#include "lib/defs/skeleton_def.h"
#include "lib/formats/gltf/gltf_model.h"
#include "tests/formats_gltf/gltf_test_support.h"
#include "tests/scene_anim/anim_fixtures.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <cmath>

using namespace vantrel;
using gltf_test::TDoc;
using reader_test::Child;
using reader_test::Corners;
using reader_test::Load;
namespace fs = std::filesystem;

namespace {

// A document with one quad mesh used by the listed scene nodes; APrimitive replaces the
// primitive's members, ANodes the "nodes" array.
TDoc QuadDoc(const std::string& ANodes = "[{\"name\":\"Quad\",\"mesh\":0}]", const std::string& APrimitiveExtra = "")
{
    TDoc doc;
    int p, n, i;
    gltf_test::AddQuad(doc, p, n, i);
    doc.Rest = "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
        ",\"NORMAL\":" + std::to_string(n) + "},\"indices\":" + std::to_string(i) + APrimitiveExtra +
        "}]}],\"nodes\":" + ANodes + ",\"scenes\":[{\"nodes\":[0]}]";
    return doc;
}

class GLTFReader : public ::testing::Test
{
protected:
    TVantrelLoaderGLTF gltf;
    TVantrelLoaderGLB glb;

    std::string Message(const std::string& AText, const std::string& APath = "/nonexistent/m.gltf")
    {
        return test_support::MessageOf<fmx::Exception>([&] { Load(gltf, AText, APath); });
    }
    std::string GlbMessage(const std::string& ABytes)
    {
        return test_support::MessageOf<fmx::Exception>([&] { Load(glb, ABytes, "/nonexistent/m.glb"); });
    }
};

} // namespace

TEST_F(GLTFReader, EmbeddedSideFileAndGlbFormsGiveEqualMeshes)
{
    const TDoc doc = QuadDoc();
    test_support::TempDir dir("gltf_forms");
    fs::create_directories(dir.Path() / "bin dir");
    reader_test::WriteFile(dir.Path() / "bin dir" / "data.bin", doc.Bin());

    auto embedded = Load(gltf, doc.Embedded(), dir / "a.gltf");
    // An escaped "/" and a percent escape name the same file.
    auto external = Load(gltf, doc.External("bin%20dir\\/data.bin"), dir / "b.gltf");
    auto binary = Load(glb, doc.Glb(), dir / "c.glb");
    EXPECT_EQ(embedded->Id().substr(0, 9), "GLTFModel");
    EXPECT_EQ(binary->Id().substr(0, 8), "GLBModel");

    for (const TModelDef* model : {embedded.get(), external.get(), binary.get()}) {
        TMeshDef* quad = Child(model, 0);
        ASSERT_NE(quad, nullptr);
        EXPECT_EQ(quad->Id(), "Quad");
        EXPECT_EQ(quad->VertexSource()->GetLength(), 4);
        EXPECT_EQ(quad->IndexSource()->GetLength(), 6);
        ASSERT_NE(quad->Material(), nullptr);
        EXPECT_EQ(quad->Material()->Id(), "gltf_default_material");
        EXPECT_EQ(Corners(quad), Corners(Child(embedded.get(), 0)));
        EXPECT_FLOAT_EQ(quad->VertexSource()->GetNormal(0).Z, 1.f);
    }
    // Each triangle's winding is reversed: (0, 1, 2) gives 0, 2, 1.
    const auto c = Corners(Child(embedded.get(), 0));
    EXPECT_EQ(c[0], TPoint3D(0, 0, 0));
    EXPECT_EQ(c[1], TPoint3D(1, 1, 0));
    EXPECT_EQ(c[2], TPoint3D(1, 0, 0));
}

TEST_F(GLTFReader, DocumentAndBufferErrors)
{
    const TDoc doc = QuadDoc();
    const std::string embedded = doc.Embedded();
    auto replaced = [&](const std::string& AFrom, const std::string& ATo) {
        std::string s = embedded;
        s.replace(s.find(AFrom), AFrom.size(), ATo);
        return s;
    };
    const std::string b64 = embedded.substr(embedded.find("base64,") + 7, 16);
    const struct {
        std::string Text;
        std::string Message;
    } cases[] = {
        {"not json",
            "failed to read gltf json file \"/nonexistent/m.gltf\" - JSON parse error at offset 1: Invalid value."},
        {"{\"bufferViews\":[],\"accessors\":[]}", "buffers node not found"},
        {"{\"buffers\":[],\"accessors\":[]}", "bufferViews node not found"},
        {"{\"buffers\":[],\"bufferViews\":[]}", "accessor node not found"},
        {"{\"buffers\":[{}],\"bufferViews\":[],\"accessors\":[]}", "missing \"uri\" property in \"buffer\" object"},
        {"{\"buffers\":[{\"uri\":\"data:application/gltf-buffer,AAAA\"}],\"bufferViews\":[],\"accessors\":[]}",
            "invalid embedded data container - missing information"},
        {"{\"buffers\":[{\"uri\":\"data:text/plain;base64,AAAA\"}],\"bufferViews\":[],\"accessors\":[]}",
            "invalid embedded data format - \"application/gltf-buffer\"|\"application/octet-stream\" expected"},
        {"{\"buffers\":[{\"uri\":\"data:application/octet-stream;hex,00\"}],\"bufferViews\":[],\"accessors\":[]}",
            "invalid embedded data container format - currently only \"base64\" supported"},
        {"{\"buffers\":[{\"uri\":\"missing.bin\"}],\"bufferViews\":[],\"accessors\":[]}",
            "buffer file \"/nonexistent/missing.bin\" not found"},
        {replaced("\"buffer\":0", "\"buffer\":\"0\""), "\"buffer\" property not found or of invalid type"},
        {replaced("{\"bufferView\":0,", "{"), "\"bufferView\" property not found or of invalid type"},
        {replaced(",\"count\":4", ""), "accessor \"count\" property not found"},
        {replaced(",\"count\":4", ",\"count\":4,\"sparse\":{}"), "sparse accessor not supported"},
        // Four positions claimed as five read past their view.
        {replaced(",\"count\":4", ",\"count\":5"), "invalid buffer access - max. accessor size exceeded"},
        {replaced(",\"count\":4", ",\"count\":2147483647"), "invalid buffer access - max. accessor size exceeded"},
        // An element type of no known size takes a byte per element: a count alone asks for nothing.
        {[&] {
             std::string t = replaced(",\"count\":4", ",\"count\":250000000");
             const std::string vec3 = "\"type\":\"VEC3\"";
             return t.replace(t.find(vec3), vec3.size(), "\"type\":\"TEC3\"");
         }(),
            "invalid buffer access - max. accessor size exceeded"},
        // A VEC4 accessor read as positions does not fit a position.
        {replaced("\"type\":\"VEC3\"", "\"type\":\"VEC4\""),
            "accessor element of 16 bytes does not fit the 12 bytes of the value read"},
        {replaced("\"scenes\":[{\"nodes\":[0]}]", "\"scene\":1,\"scenes\":[{\"nodes\":[0]}]"),
            "scene 1 not found (1 scenes)"},
        {replaced(",\"indices\":2", ",\"indices\":0"), "unexpected index array component type"},
        {replaced("\"indices\":2", "\"indices\":2,\"material\":3"), "failed to request material at index #3"},
        {replaced("\"mesh\":0", "\"mesh\":4"), "mesh not found at index #4"},
        {replaced("{\"primitives\":[", "{\"other\":["), "primitives not found or not valid array"},
    };
    (void)b64;
    for (const auto& c : cases) EXPECT_EQ(Message(c.Text), c.Message) << c.Text.substr(0, 120);
}

TEST_F(GLTFReader, AccessorStrideAndComponentSizes)
{
    TDoc doc;
    // Two positions of 12 bytes, 32 bytes apart.
    std::vector<float> strided(16, 9.f);
    strided[0] = 1, strided[1] = 2, strided[2] = 3, strided[8] = 4, strided[9] = 5, strided[10] = 6;
    const int a = doc.Add(strided, 5126, "VEC3", 2, 32);
    const int b = doc.Add(std::vector<uint8_t>{1, 2, 3, 4}, 5124, "SCALAR", 4);
    doc.Rest = "\"nodes\":[],\"scenes\":[{\"nodes\":[]}]";
    auto model = Load(gltf, doc.Embedded(), "/nonexistent/m.gltf");
    auto* g = dynamic_cast<TGLTFModel*>(model.get());
    ASSERT_NE(g, nullptr);
    const auto points = g->GetAccessor(a).AsVec3FArray();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1], TPoint3D(4, 5, 6));
    EXPECT_EQ(g->GetAccessor(b).Component, TGLTFComponentType::ctUnknown);
    EXPECT_EQ(g->GetAccessor(b).GetDataSize(), 0u);
    EXPECT_EQ(g->GetAccessor(b).AsUByteArray(), std::vector<uint8_t>(4, 0));
}

// An accessor's "type" is read in either case; a near name is no type.
TEST(GLTFDataTypes, NamesInEitherCase)
{
    const std::pair<const char*, TGLTFDataType> cases[] = {{"SCALAR", TGLTFDataType::dtScalar},
        {"scalar", TGLTFDataType::dtScalar}, {"Vec2", TGLTFDataType::dtVec2}, {"VEC3", TGLTFDataType::dtVec3},
        {"vec4", TGLTFDataType::dtVec4}, {"MAT2", TGLTFDataType::dtMat2}, {"mAt3", TGLTFDataType::dtMat3},
        {"MAT4", TGLTFDataType::dtMat4}, {"VEC", TGLTFDataType::dtUndefined}, {"VEC33", TGLTFDataType::dtUndefined},
        {"SCALAR ", TGLTFDataType::dtUndefined}, {"", TGLTFDataType::dtUndefined},
        {"V\xC3\x89"
         "C3",
            TGLTFDataType::dtUndefined}};
    for (const auto& [text, type] : cases) EXPECT_EQ(GLTFDataTypeFromText(text), type) << text;
}

// The typed reads no primitive uses: each element takes its bytes in storage order.
TEST_F(GLTFReader, SignedIntegerAndThreeByThreeReads)
{
    TDoc doc;
    const int bytes = doc.Add(std::vector<int8_t>{-1, 2, -3}, 5120, "SCALAR", 3);
    const int shorts = doc.Add(std::vector<int16_t>{-300, 7}, 5122, "SCALAR", 2);
    const int pairs = doc.Add(std::vector<uint32_t>{1, 2, 3, 4}, 5125, "VEC2", 2);
    const int quads = doc.Add(std::vector<uint32_t>{5, 6, 7, 8}, 5125, "VEC4", 1);
    std::vector<float> nine(9);
    for (int i = 0; i < 9; ++i) nine[size_t(i)] = float(i + 1);
    const int mat3 = doc.Add(nine, 5126, "MAT3", 1);
    doc.Rest = "\"nodes\":[],\"scenes\":[{\"nodes\":[]}]";
    auto model = Load(gltf, doc.Embedded(), "/nonexistent/m.gltf");
    auto* g = dynamic_cast<TGLTFModel*>(model.get());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetAccessor(bytes).AsByteArray(), (std::vector<uint8_t>{255, 2, 253}));
    EXPECT_EQ(g->GetAccessor(shorts).AsShortArray(), (std::vector<int16_t>{-300, 7}));
    const auto v2 = g->GetAccessor(pairs).AsVec2IArray();
    ASSERT_EQ(v2.size(), 2u);
    EXPECT_EQ(v2[1].X, 3);
    EXPECT_EQ(v2[1].Y, 4);
    const auto v4 = g->GetAccessor(quads).AsVec4IArray();
    ASSERT_EQ(v4.size(), 1u);
    EXPECT_EQ(v4[0].X, 5);
    EXPECT_EQ(v4[0].W, 8);
    const auto m = g->GetAccessor(mat3).AsMatrixArray();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].ex, TPoint3D(1, 2, 3));
    EXPECT_EQ(m[0].ez, TPoint3D(7, 8, 9));
    // An element wider than the value read raises rather than being cut.
    EXPECT_THROW(g->GetAccessor(pairs).AsShortArray(), EVantrelLoaderException);

    TGLTFBuffer buffer;
    buffer.LoadStreamFromBase64String("aGVs\\bG8=");
    EXPECT_EQ(std::string(buffer.Data.begin(), buffer.Data.end()), "hello");
    EXPECT_TRUE(buffer.URI.empty());
}

TEST_F(GLTFReader, NodeTransformsInstancesAndPrimitives)
{
    // Node 0: a plain node scaled by 2 and moved by (1, 0, 0), holding node 1 (the quad) and
    // node 2 (the quad again, under a matrix that also names a translation, which is ignored).
    const std::string nodes = "[{\"scale\":[2,2,2],\"translation\":[1,0,0],\"children\":[1,2]},"
                              "{\"name\":\"Body\",\"mesh\":0},"
                              "{\"name\":\"Body\",\"mesh\":0,\"translation\":[5,5,5],"
                              "\"matrix\":[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,3,1]}]";
    auto model = Load(gltf, QuadDoc(nodes).Embedded(), "/nonexistent/m.gltf");
    ASSERT_EQ(model->Meshes()->size(), 2u);
    TMeshDef* first = Child(model.get(), 0);
    TMeshDef* second = Child(model.get(), 1);
    EXPECT_EQ(first->Id(), "Body");
    EXPECT_EQ(second->Id(), "Body_0");
    // Under a plain node a mesh hangs at the model with its global transformation: scaled, then moved.
    EXPECT_EQ(TPoint3D(1, 0, 0) * first->Transform(), TPoint3D(3, 0, 0));
    EXPECT_EQ(TPoint3D(0, 0, 0) * second->Transform(), TPoint3D(1, 0, 6));
    // One mesh used twice gives a filled definition per use.
    EXPECT_EQ(first->IndexSource()->GetLength(), 6);
    EXPECT_EQ(second->IndexSource()->GetLength(), 6);
}

// A node given as translation, rotation and scale: the point is scaled, then turned by the
// rotation (x, y, z, w), normalised first, then moved. The quaternion is twice the unit
// quarter turn about Z; with scale (2, 1, 3) and translation (1, 2, 3), worked out by hand:
// (1,0,0) -> (2,0,0) -> (0,2,0) -> (1,4,3); (0,1,0) -> (0,1,0) -> (-1,0,0) -> (0,2,3);
// (0,0,1) -> (0,0,3) -> (0,0,3) -> (1,2,6). Under a parent turned a quarter about X,
// (1,0,0) goes on to (1,-3,4).
TEST_F(GLTFReader, NodeRotationIsNormalisedAndComposedAfterScaleBeforeTranslation)
{
    const float h = 2 * std::sqrt(0.5f);
    const std::string q = "[0,0," + std::to_string(h) + "," + std::to_string(h) + "]";
    const std::string nodes = "[{\"name\":\"Body\",\"mesh\":0,\"scale\":[2,1,3],\"translation\":[1,2,3],"
                              "\"rotation\":" +
        q +
        "},"
        "{\"rotation\":[" +
        std::to_string(std::sqrt(0.5f)) + ",0,0," + std::to_string(std::sqrt(0.5f)) +
        "],\"children\":[2]},"
        "{\"name\":\"Inner\",\"mesh\":0,\"scale\":[2,1,3],\"translation\":[1,2,3],"
        "\"rotation\":" +
        q + "}]";
    TDoc doc = QuadDoc(nodes);
    doc.Rest.replace(doc.Rest.find("\"scenes\":[{\"nodes\":[0]}]"), std::string("\"scenes\":[{\"nodes\":[0]}]").size(),
        "\"scenes\":[{\"nodes\":[0,1]}]");
    auto model = Load(gltf, doc.Embedded(), "/nonexistent/m.gltf");
    TMeshDef* body = Child(model.get(), 0);
    ASSERT_NE(body, nullptr);
    const TMatrix3D m = body->Transform();
    const struct {
        TPoint3D In, Out;
    } cases[] = {{{1, 0, 0}, {1, 4, 3}}, {{0, 1, 0}, {0, 2, 3}}, {{0, 0, 1}, {1, 2, 6}}, {{0, 0, 0}, {1, 2, 3}}};
    for (const auto& c : cases) {
        const TPoint3D p = c.In * m;
        EXPECT_NEAR(p.X, c.Out.X, 1e-5f) << c.In.X << c.In.Y << c.In.Z;
        EXPECT_NEAR(p.Y, c.Out.Y, 1e-5f) << c.In.X << c.In.Y << c.In.Z;
        EXPECT_NEAR(p.Z, c.Out.Z, 1e-5f) << c.In.X << c.In.Y << c.In.Z;
    }
    // The mesh under the turned plain node carries the whole path.
    TMeshDef* inner = Child(model.get(), 1);
    ASSERT_NE(inner, nullptr);
    const TPoint3D p = TPoint3D(1, 0, 0) * inner->Transform();
    EXPECT_NEAR(p.X, 1, 1e-5f);
    EXPECT_NEAR(p.Y, -3, 1e-5f);
    EXPECT_NEAR(p.Z, 4, 1e-5f);
}

// Transforms that do not commute, composed down a path. P (plain) scales x by 2, turns a quarter
// about Z and moves by (0, 0, 1): (x, y, z) -> (-y, 2x, z + 1). C below it is a matrix (column
// major) turning a quarter about X and moving by (1, 0, 0): (x, y, z) -> (x + 1, -z, y). Leaf below
// C moves by (0, 1, 0). Outer (a mesh, no transform of its own) also hangs under P and holds Inner,
// which scales y by 3 and moves by (0, 1, 0). Worked by hand, child first:
//   Leaf (0,0,0) -> (0,1,0) -> (1,0,1) -> (0,2,2); (1,0,0) -> (1,1,0) -> (2,0,1) -> (0,4,2);
//        (0,0,1) -> (0,1,1) -> (1,-1,1) -> (1,2,2);
//   Inner (0,1,0) -> (0,4,0) -> (-4,0,1); (1,0,0) -> (1,1,0) -> (-1,2,1).
TEST_F(GLTFReader, NodePathsUnderATurnedUnevenlyScaledParentComposeChildFirst)
{
    const float h = std::sqrt(0.5f);
    const std::string nodes = "[{\"scale\":[2,1,1],\"rotation\":[0,0," + std::to_string(h) + "," + std::to_string(h) +
        "],\"translation\":[0,0,1],\"children\":[1,3]},"
        "{\"matrix\":[1,0,0,0, 0,0,1,0, 0,-1,0,0, 1,0,0,1],\"children\":[2]},"
        "{\"name\":\"Leaf\",\"mesh\":0,\"translation\":[0,1,0]},"
        "{\"name\":\"Outer\",\"mesh\":0,\"children\":[4]},"
        "{\"name\":\"Inner\",\"mesh\":0,\"scale\":[1,3,1],\"translation\":[0,1,0]}]";
    auto model = Load(gltf, QuadDoc(nodes).Embedded(), "/nonexistent/m.gltf");
    auto* leaf = dynamic_cast<TMeshDef*>(model->FindChildById("Leaf", false));
    auto* outer = dynamic_cast<TMeshDef*>(model->FindChildById("Outer", false));
    auto* inner = dynamic_cast<TMeshDef*>(model->FindChildById("Inner", false));
    ASSERT_TRUE(leaf && outer && inner);
    EXPECT_EQ(Child(outer, 0), inner);
    const TMatrix3D innerWorld = inner->Transform() * outer->Transform();
    const struct {
        const char* Name;
        const TMatrix3D& World;
        TPoint3D In, Out;
    } cases[] = {
        {"Leaf", leaf->Transform(), {0, 0, 0}, {0, 2, 2}},
        {"Leaf", leaf->Transform(), {1, 0, 0}, {0, 4, 2}},
        {"Leaf", leaf->Transform(), {0, 0, 1}, {1, 2, 2}},
        {"Inner", innerWorld, {0, 1, 0}, {-4, 0, 1}},
        {"Inner", innerWorld, {1, 0, 0}, {-1, 2, 1}},
    };
    for (const auto& c : cases) {
        const TPoint3D p = c.In * c.World;
        EXPECT_NEAR(p.X, c.Out.X, 1e-5f) << c.Name << " " << c.In.X << c.In.Y << c.In.Z;
        EXPECT_NEAR(p.Y, c.Out.Y, 1e-5f) << c.Name << " " << c.In.X << c.In.Y << c.In.Z;
        EXPECT_NEAR(p.Z, c.Out.Z, 1e-5f) << c.Name << " " << c.In.X << c.In.Y << c.In.Z;
    }
}

TEST_F(GLTFReader, MeshUnderMeshKeepsItsLocalTransform)
{
    const std::string nodes = "[{\"name\":\"Outer\",\"mesh\":0,\"translation\":[1,0,0],\"children\":[1]},"
                              "{\"name\":\"Inner\",\"mesh\":0,\"translation\":[0,2,0]}]";
    auto model = Load(gltf, QuadDoc(nodes).Embedded(), "/nonexistent/m.gltf");
    TMeshDef* outer = Child(model.get(), 0);
    TMeshDef* inner = Child(outer, 0);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(TPoint3D(0, 0, 0) * inner->Transform(), TPoint3D(0, 2, 0));
    EXPECT_EQ(TPoint3D(0, 0, 0) * inner->Transform() * outer->Transform(), TPoint3D(1, 2, 0));
}

TEST_F(GLTFReader, NodeCyclesAndSharedChildrenAreRefused)
{
    EXPECT_EQ(Message(QuadDoc("[{\"mesh\":0,\"children\":[1]},{\"children\":[0]}]").Embedded()),
        "node 0 is reached twice in the node hierarchy");
    EXPECT_EQ(Message(QuadDoc("[{\"mesh\":0,\"children\":[1,1]},{}]").Embedded()),
        "node 1 is reached twice in the node hierarchy");
    EXPECT_EQ(Message(QuadDoc("[{\"mesh\":0,\"children\":[0]}]").Embedded()),
        "node 0 is reached twice in the node hierarchy");
    // A chain deeper than the limit.
    std::string deep = "[";
    for (int i = 0; i < 400; ++i) deep += std::string(i ? "," : "") + "{\"children\":[" + std::to_string(i + 1) + "]}";
    deep += ",{}]";
    EXPECT_EQ(Message(QuadDoc(deep).Embedded()), "node hierarchy nested deeper than 256 levels");
}

TEST_F(GLTFReader, PrimitivesModesAndSequentialIndices)
{
    TDoc doc;
    int p, n, i;
    gltf_test::AddQuad(doc, p, n, i);
    const std::string pos = std::to_string(p);
    doc.Rest = "\"meshes\":[{\"primitives\":["
               "{\"attributes\":{\"POSITION\":" +
        pos + "},\"indices\":" + std::to_string(i) +
        "},"
        "{\"attributes\":{\"POSITION\":" +
        pos +
        "},\"mode\":1},"
        "{\"attributes\":{\"POSITION\":" +
        pos +
        "}}]}],"
        "\"nodes\":[{\"name\":\"M\",\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}]";
    fmx::TLogCapture log;
    auto model = Load(gltf, doc.Embedded(), "/nonexistent/m.gltf");
    TMeshDef* mesh = Child(model.get(), 0);
    ASSERT_NE(mesh, nullptr);
    // The line primitive is logged and skipped; the other two become M_0 and M_1.
    ASSERT_EQ(mesh->Meshes()->size(), 2u);
    EXPECT_EQ(Child(mesh, 0)->Id(), "M_0");
    EXPECT_EQ(Child(mesh, 1)->Id(), "M_1");
    EXPECT_TRUE(log.Contains("<ERROR><GLTF> TGLTFMeshNode.BuildPrimitive - line primitives not supported"));
    // Without indices the four positions make one triangle (the fourth is left over).
    EXPECT_EQ(Child(mesh, 1)->IndexSource()->GetLength(), 3);
}

// Every mode but triangles is skipped with its own whole line in the log, modes outside the
// list (above and below it) with the general one.
TEST_F(GLTFReader, SkippedPrimitiveModesLogTheirLine)
{
    const std::pair<int, const char*> cases[] = {{0, "point primitives not supported"},
        {1, "line primitives not supported"}, {2, "line_loop primitives not supported"},
        {3, "line_strip primitives not supported"}, {5, "triangle_strip primitives not supported"},
        {6, "triangle_fan primitives not supported"}, {7, "unsupported rendering mode, only triangles allowed"},
        {-1, "unsupported rendering mode, only triangles allowed"}};
    for (const auto& [mode, text] : cases) {
        TDoc doc;
        int p, n, i;
        gltf_test::AddQuad(doc, p, n, i);
        doc.Rest = "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
            "},\"mode\":" + std::to_string(mode) +
            "}]}],\"nodes\":[{\"name\":\"M\",\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}]";
        fmx::TLogCapture log;
        auto model = Load(gltf, doc.Embedded(), "/nonexistent/m.gltf");
        ASSERT_NE(model, nullptr) << mode;
        const std::vector<std::string> lines = log.Lines();
        EXPECT_EQ(
            std::count(lines.begin(), lines.end(), std::string("<ERROR><GLTF> TGLTFMeshNode.BuildPrimitive - ") + text),
            1)
            << mode;
    }
}

// Indices packed in their view, at an offset that leaves them unaligned, or spread by a view's
// stride, in both widths: the same mesh from each. An accessor that reaches past its view is
// refused whichever way it would be read.
TEST_F(GLTFReader, IndexAccessorsPackedUnalignedOrStrided)
{
    const auto bytesOf = [](const auto& AValues, size_t ALead) {
        std::vector<uint8_t> bytes(ALead, 0xEE);
        const auto* at = reinterpret_cast<const uint8_t*>(AValues.data());
        bytes.insert(bytes.end(), at, at + AValues.size() * sizeof(AValues[0]));
        return bytes;
    };
    const std::vector<uint16_t> short6{0, 1, 2, 0, 2, 3};
    const std::vector<uint32_t> long6{0, 1, 2, 0, 2, 3};
    const uint32_t x = 0xDEADBEEFu;
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        int Component, Count, Stride, Offset;
        std::string Message; // empty: loads
    } cases[] = {
        {"16-bit packed", bytesOf(short6, 0), 5123, 6, 0, 0, ""},
        {"16-bit unaligned", bytesOf(short6, 1), 5123, 6, 0, 1, ""},
        {"32-bit unaligned", bytesOf(long6, 2), 5125, 6, 0, 2, ""},
        {"32-bit strided", bytesOf(std::vector<uint32_t>{0, x, 1, x, 2, x, 0, x, 2, x, 3, x}, 0), 5125, 6, 8, 0, ""},
        {"32-bit past its view", bytesOf(long6, 0), 5125, 7, 0, 0,
            "invalid buffer access - max. accessor size exceeded"},
        {"16-bit unaligned past its view", bytesOf(short6, 1), 5123, 7, 0, 1,
            "invalid buffer access - max. accessor size exceeded"},
    };
    for (const auto& c : cases) {
        TDoc doc;
        int p, n, quadIndices;
        gltf_test::AddQuad(doc, p, n, quadIndices);
        const int i = doc.Add(c.Bytes, c.Component, "SCALAR", c.Count, c.Stride);
        doc.Rest = "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
            "},\"indices\":" + std::to_string(i) +
            "}]}],\"nodes\":[{\"name\":\"M\",\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}]";
        std::string text = doc.Embedded();
        const std::string accessor = "{\"bufferView\":" + std::to_string(i) + ",";
        text.insert(text.find(accessor) + accessor.size(), "\"byteOffset\":" + std::to_string(c.Offset) + ",");
        if (!c.Message.empty()) {
            EXPECT_EQ(Message(text), c.Message) << c.Name;
            continue;
        }
        auto model = Load(gltf, text, "/nonexistent/m.gltf");
        TMeshDef* mesh = Child(model.get(), 0);
        ASSERT_NE(mesh, nullptr) << c.Name;
        // Corners in the order (a, c, b): positions 0, 2, 1 make vertices 0, 1, 2, then 3 makes 3.
        std::vector<uint32_t> indices;
        for (int k = 0; k < mesh->IndexSource()->GetLength(); ++k) indices.push_back(mesh->IndexSource()->GetIndex(k));
        EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 0, 3, 1})) << c.Name;
        ASSERT_EQ(mesh->VertexSource()->GetLength(), 4) << c.Name;
        EXPECT_EQ(mesh->VertexSource()->GetVertex(3), TPoint3D(0, 1, 0)) << c.Name;
        std::vector<std::pair<Cardinal, std::vector<Cardinal>>> map;
        for (const auto& e : *mesh->VertexIndexMap()) map.push_back({e.Key, {e.Value.begin(), e.Value.end()}});
        EXPECT_EQ(
            map, (std::vector<std::pair<Cardinal, std::vector<Cardinal>>>{{0, {0}}, {2, {1}}, {1, {2}}, {3, {3}}}))
            << c.Name;
    }
}

// Attribute names that differ in their last character name different sets: the mesh's texture
// coordinates are those of "TEXCOORD_0" wherever it stands among the attributes, and a primitive
// with "TEXCOORD_1" alone has none of its own (the buffer holds the first set only).
TEST_F(GLTFReader, TheFirstTextureSetIsTakenByItsOwnName)
{
    for (const bool withFirst : {true, false}) {
        TDoc doc;
        const int p = doc.AddFloats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
        const int t0 = doc.AddFloats({0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f}, "VEC2", 2);
        const int t1 = doc.AddFloats({0.875f, 0.0625f, 0.1875f, 0.3125f, 0.4375f, 0.5625f}, "VEC2", 2);
        const int i = doc.Add(std::vector<uint16_t>{0, 1, 2}, 5123, "SCALAR", 3);
        doc.Rest = "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
            ",\"TEXCOORD_1\":" + std::to_string(t1) +
            (withFirst ? ",\"TEXCOORD_0\":" + std::to_string(t0) : std::string()) +
            "},\"indices\":" + std::to_string(i) +
            "}]}],\"nodes\":[{\"name\":\"M\",\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}]";
        auto model = Load(gltf, doc.Embedded(), "/nonexistent/m.gltf");
        const fmx::TVertexBuffer& vb = *Child(model.get(), 0)->VertexSource();
        ASSERT_EQ(vb.GetLength(), 3);
        const float u[] = {0.125f, 0.375f, 0.625f}, v[] = {0.25f, 0.5f, 0.75f};
        for (int32_t k = 0; k < 3; ++k) {
            // The file's vertex that this one was made from, by its position.
            const TPoint3D at = vb.GetVertex(k);
            const int j = at.X == 1 ? 1 : at.Y == 1 ? 2 : 0;
            const TPointF want = withFirst ? TPointF(u[j], v[j]) : TPointF(0, 0);
            EXPECT_EQ(vb.GetTexCoord(0, k), want) << withFirst << " vertex " << j;
        }
    }
}

TEST_F(GLTFReader, RepeatedAndEqualCornersShareVerticesAndTheIndexMap)
{
    // Corners are emitted in the order (a, c, b); position 4 equals position 1, so it makes no
    // vertex of its own. A big primitive first, then a small one that names high positions:
    // each gets its vertices, triangles and map from its own indices alone.
    TDoc doc;
    std::vector<float> big;
    for (int k = 0; k < 300; ++k) big.insert(big.end(), {float(k), float(k % 7), 0});
    std::vector<uint32_t> bigIndices;
    for (uint32_t k = 0; k + 2 < 300; ++k) bigIndices.insert(bigIndices.end(), {k, k + 1, k + 2});
    const int bp = doc.AddFloats(big, "VEC3", 3);
    const int bi = doc.Add(bigIndices, 5125, "SCALAR", int(bigIndices.size()));
    const int p = doc.AddFloats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}, "VEC3", 3);
    const int i = doc.Add(std::vector<uint8_t>{0, 1, 2, 2, 1, 3, 4, 0, 3}, 5121, "SCALAR", 9);
    const int hi = doc.Add(std::vector<uint16_t>{299, 150, 299}, 5123, "SCALAR", 3);
    const auto prim = [](int APos, int AIdx) {
        return "{\"attributes\":{\"POSITION\":" + std::to_string(APos) + "},\"indices\":" + std::to_string(AIdx) + "}";
    };
    doc.Rest = "\"meshes\":[{\"primitives\":[" + prim(bp, bi) + "," + prim(p, i) + "," + prim(bp, hi) +
        "]}],\"nodes\":[{\"name\":\"M\",\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}]";
    auto model = Load(gltf, doc.Embedded(), "/nonexistent/m.gltf");
    TMeshDef* mesh = Child(model.get(), 0);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->Meshes()->size(), 3u);
    const auto indices = [](TMeshDef* AMesh) {
        std::vector<uint32_t> r;
        for (int k = 0; k < AMesh->IndexSource()->GetLength(); ++k) r.push_back(AMesh->IndexSource()->GetIndex(k));
        return r;
    };
    const auto map = [](TMeshDef* AMesh) {
        std::vector<std::pair<Cardinal, std::vector<Cardinal>>> r;
        if (AMesh->VertexIndexMap())
            for (const auto& e : *AMesh->VertexIndexMap()) r.push_back({e.Key, {e.Value.begin(), e.Value.end()}});
        return r;
    };
    using TMap = std::vector<std::pair<Cardinal, std::vector<Cardinal>>>;

    TMeshDef* small = Child(mesh, 1);
    EXPECT_EQ(small->VertexSource()->GetLength(), 4);
    EXPECT_EQ(indices(small), (std::vector<uint32_t>{0, 1, 2, 1, 3, 2, 2, 3, 0}));
    EXPECT_EQ(map(small), (TMap{{0, {0}}, {2, {1}}, {1, {2}}, {3, {3}}, {4, {2}}}));

    TMeshDef* high = Child(mesh, 2);
    EXPECT_EQ(high->VertexSource()->GetLength(), 2);
    EXPECT_EQ(indices(high), (std::vector<uint32_t>{0, 0, 1}));
    EXPECT_EQ(map(high), (TMap{{299, {0}}, {150, {1}}}));
    EXPECT_EQ(high->VertexSource()->GetVertex(1), TPoint3D(150, 150 % 7, 0));

    TMeshDef* first = Child(mesh, 0);
    EXPECT_EQ(first->VertexSource()->GetLength(), 300);
    EXPECT_EQ(map(first).size(), 300u);
}

TEST_F(GLTFReader, AttributeListsShorterThanThePositionsAreTolerated)
{
    // Two of the quad's four corners carry each attribute; the rest are computed or left zero.
    const struct {
        const char* Name;
        const char* Type;
        std::vector<float> Values;
    } cases[] = {
        {"TANGENT", "VEC4", {1, 0, 0, 1, 0, 1, 0, 1}},
        {"NORMAL", "VEC3", {0, 0, 1, 0, 0, 1}},
        {"TEXCOORD_0", "VEC2", {0, 0, 1, 0}},
        {"COLOR_0", "VEC4", {1, 0, 0, 1, 0, 1, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDoc doc;
        int p, n, i;
        gltf_test::AddQuad(doc, p, n, i);
        const int a = doc.AddFloats(c.Values, c.Type, c.Type[3] - '0');
        doc.Rest = "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) + ",\"" + c.Name +
            "\":" + std::to_string(a) + "},\"indices\":" + std::to_string(i) +
            "}]}],\"nodes\":[{\"name\":\"Quad\",\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}]";
        TModelDefPtr model;
        ASSERT_NO_THROW(model = Load(gltf, doc.Embedded(), "/nonexistent/m.gltf"));
        TMeshDef* mesh = Child(model.get(), 0);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->IndexSource()->GetLength(), 6);
        if (std::string(c.Name) != "TANGENT") continue;
        // The corners with a tangent keep the file's (W dropped).
        const fmx::TVertexBuffer* vb = mesh->VertexSource();
        int kept = 0;
        for (int v = 0; v < vb->GetLength(); ++v) {
            const TPoint3D pos = vb->GetVertex(v), tangent = vb->GetTangent(v);
            if (pos == TPoint3D(0, 0, 0) && tangent == TPoint3D(1, 0, 0)) ++kept;
            if (pos == TPoint3D(1, 0, 0) && tangent == TPoint3D(0, 1, 0)) ++kept;
        }
        EXPECT_EQ(kept, 2);
    }
}

TEST_F(GLTFReader, MaterialsAndTextures)
{
    TDoc doc = QuadDoc("[{\"mesh\":0}]", ",\"material\":1");
    doc.Rest += ",\"images\":[{\"uri\":\"data:image/png;base64," + std::string(gltf_test::TinyPng) +
        "\"}],\"samplers\":[{\"magFilter\":9728}],\"textures\":[{\"source\":0,\"sampler\":0},{\"source\":0}],"
        "\"materials\":["
        "{\"name\":\"Same\",\"alphaMode\":\"mask\",\"normalTexture\":{\"index\":0},\"emissiveFactor\":[0.5,0.5,0.5],"
        " \"extensions\":{\"KHR_materials_emissive_strength\":{\"emissiveStrength\":5}}},"
        "{\"name\":\"Same\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0},"
        " \"metallicRoughnessTexture\":{\"index\":1},\"metallicFactor\":0,\"baseColorFactor\":[1,0,0,0.5]},"
        " \"normalTexture\":{\"index\":0},\"alphaMode\":\"BLEND\",\"doubleSided\":true},"
        "{\"name\":\"Plain\",\"pbrMetallicRoughness\":{\"metallicFactor\":0}}]";
    auto model = Load(gltf, doc.Embedded(), "/nonexistent/m.gltf");
    auto* g = dynamic_cast<TGLTFModel*>(model.get());
    ASSERT_EQ(g->OrderedMaterials().size(), 3u);
    TMaterialDef* mask = g->OrderedMaterials()[0];
    TMaterialDef* pbr = g->OrderedMaterials()[1];
    TMaterialDef* plain = g->OrderedMaterials()[2];
    // Duplicate names stay apart.
    EXPECT_EQ(mask->Id(), "Same");
    EXPECT_EQ(pbr->Id(), "Same_1");
    EXPECT_EQ(Child(model.get(), 0)->Material()->Reference, pbr);

    EXPECT_EQ(mask->Kind, TMaterialDefKind::mkColor);
    EXPECT_TRUE(mask->UseAlphaCutoff && mask->UseClipping);
    EXPECT_FLOAT_EQ(mask->AlphaCutoff, 0.5f);
    EXPECT_FLOAT_EQ(mask->Clipping.A, 0.05f);
    EXPECT_FLOAT_EQ(mask->Emissive.R, 0.5f);
    EXPECT_FLOAT_EQ(mask->Emissive.A, 0.5f);
    EXPECT_EQ(mask->Textures(), nullptr);

    EXPECT_EQ(pbr->Kind, TMaterialDefKind::mkPBR);
    EXPECT_FLOAT_EQ(pbr->Metallic, 0.00001f);
    EXPECT_FLOAT_EQ(pbr->Diffuse.A, 0.5f);
    EXPECT_FLOAT_EQ(pbr->Opacity, 0.75f);
    EXPECT_TRUE(pbr->DoubleSided);
    ASSERT_NE(pbr->Textures(), nullptr);
    EXPECT_EQ(pbr->Textures()->size(), 4u); // diffuse, normal, roughness, metalness
    // Both textures use one image: one asset, owned once by the model.
    EXPECT_EQ(pbr->GetTexture(TColorChannelDef::Diffuse)->AssetRef(),
        pbr->GetTexture(TColorChannelDef::Metalness)->AssetRef());
    EXPECT_EQ(model->TextureAssets().size(), 1u);
    EXPECT_EQ(g->Samplers()[0]->MagFilter, fmx::TTextureFilter::Nearest);

    EXPECT_FLOAT_EQ(plain->Metallic, 0.f);
    EXPECT_EQ(plain->Textures(), nullptr);
}

TEST_F(GLTFReader, ImagesAreFoundBesideTheModelIgnoringCase)
{
    test_support::TempDir dir("gltf_images");
    fs::create_directories(dir.Path() / "deep" / "er");
    reader_test::WriteFile(dir.Path() / "Tex.PNG", "png");
    reader_test::WriteFile(dir.Path() / "deep" / "er" / "far.png", "png");
    reader_test::WriteFile(dir.Path() / "my tex.png", "png");
    reader_test::WriteFile(dir.Path() / "100%.png", "png");
    TDoc doc = QuadDoc();
    // An escape is decoded; a percent sign that starts none stays as it is.
    doc.Rest += ",\"images\":[{\"uri\":\"tex\",\"mimeType\":\"image\\/png\"},{\"uri\":\"far.png\"},"
                "{\"uri\":\"my%20tex.png\"},{\"uri\":\"100%.png\"}]";
    auto model = Load(gltf, doc.Embedded(), dir / "m.gltf");
    auto* g = dynamic_cast<TGLTFModel*>(model.get());
    ASSERT_EQ(g->Images().size(), 4u);
    EXPECT_EQ(g->Images()[0]->URI, dir / "Tex.PNG");
    EXPECT_EQ(g->Images()[1]->URI, (dir.Path() / "deep" / "er" / "far.png").string());
    EXPECT_EQ(g->Images()[2]->URI, dir / "my tex.png");
    EXPECT_EQ(g->Images()[2]->Id(), "my tex.png");
    EXPECT_EQ(g->Images()[3]->URI, dir / "100%.png");

    TDoc missing = QuadDoc();
    missing.Rest += ",\"images\":[{\"uri\":\"none.png\"}]";
    EXPECT_EQ(Message(missing.Embedded(), dir / "m.gltf"), "image file \"none.png\" not found");
}

namespace {

// Two joints (root at the origin, child one unit up), one quad skinned to them, and an
// animation of the child: translation (LINEAR), rotation (CUBICSPLINE), a "weights" channel
// and a track whose keys all sit at time 0.
TDoc SkinDoc(int AJointCount = 4, bool ATwoPrimitives = false)
{
    TDoc doc;
    int p, n, i;
    gltf_test::AddQuad(doc, p, n, i);
    const int joints =
        doc.Add(std::vector<uint8_t>{0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 5121, "VEC4", AJointCount);
    const int weights = doc.AddFloats({1, 0, 0, 0, 0.25f, 0.75f, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "VEC4", 4);
    const int ibm = doc.AddFloats(
        {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1}, "MAT4", 16);
    const int times = doc.AddFloats({0, 0.5f, 2}, "SCALAR", 1);
    const int moves = doc.AddFloats({0, 1, 0, 0, 2, 0, 0, 3, 0}, "VEC3", 3);
    // Cubic-spline: in-tangent, value, out-tangent per key.
    std::vector<float> rotations;
    for (int k = 0; k < 3; ++k)
        for (int part = 0; part < 3; ++part) {
            const float v = part == 1 ? 1.f : 9.f;
            rotations.insert(rotations.end(), {0, 0, 0, v});
        }
    const int rot = doc.AddFloats(rotations, "VEC4", 4);
    const int zeroTimes = doc.AddFloats({0, 0}, "SCALAR", 1);
    const int zeroMoves = doc.AddFloats({0, 1, 0, 0, 1, 0}, "VEC3", 3);
    auto s = [](int v) { return std::to_string(v); };
    const std::string primitive = "{\"attributes\":{\"POSITION\":" + s(p) + ",\"JOINTS_0\":" + s(joints) +
        ",\"WEIGHTS_0\":" + s(weights) + "},\"indices\":" + s(i) + "}";
    doc.Rest = "\"meshes\":[{\"primitives\":[" + primitive + (ATwoPrimitives ? "," + primitive : "") +
        "]}],"
        "\"nodes\":[{\"name\":\"Skinned\",\"mesh\":0,\"skin\":0},{\"name\":\"Root\",\"children\":[2]},"
        "{\"name\":\"Tip\",\"translation\":[0,1,0]},{\"name\":\"Scene\",\"children\":[0,1]}],"
        "\"scenes\":[{\"nodes\":[3]}],"
        "\"skins\":[{\"joints\":[1,2],\"inverseBindMatrices\":" +
        s(ibm) +
        "}],"
        "\"animations\":[{\"samplers\":[{\"input\":" +
        s(times) + ",\"output\":" + s(moves) +
        "},"
        "{\"input\":" +
        s(times) + ",\"output\":" + s(rot) +
        ",\"interpolation\":\"CUBICSPLINE\"},"
        "{\"input\":" +
        s(zeroTimes) + ",\"output\":" + s(zeroMoves) +
        ",\"interpolation\":\"STEP\"}],"
        "\"channels\":[{\"sampler\":0,\"target\":{\"node\":2,\"path\":\"translation\"}},"
        "{\"sampler\":1,\"target\":{\"node\":2,\"path\":\"rotation\"}},"
        "{\"sampler\":0,\"target\":{\"node\":0,\"path\":\"weights\"}},"
        "{\"sampler\":2,\"target\":{\"node\":1,\"path\":\"scale\"}}]}]";
    return doc;
}

} // namespace

TEST_F(GLTFReader, SkinGivesJointsBindMatricesAndWeights)
{
    auto model = Load(gltf, SkinDoc().Embedded(), "/nonexistent/m.gltf");
    ASSERT_NE(model->Armatures(), nullptr);
    ASSERT_EQ(model->Armatures()->size(), 1u);
    TArmatureDef* armature = (*model->Armatures())[0].get();
    ASSERT_NE(armature->Root(), nullptr);
    EXPECT_EQ(armature->Root()->Id(), "Root");
    ASSERT_NE(armature->Root()->Joints(), nullptr);
    EXPECT_EQ((*armature->Root()->Joints())[0]->Id(), "Tip");

    TControllerDef* ctrl = armature->Controllers()[0];
    TSkinDef* skin = ctrl->Skin();
    EXPECT_EQ(ctrl->Target(), Child(model.get(), 0));
    ASSERT_EQ(skin->BindPoses().size(), 2u);
    EXPECT_FLOAT_EQ(skin->BindPoses()[1].m42, -1.f);
    ASSERT_EQ(skin->LinkedJoints().size(), 2u);
    const TJointRefDef* root = skin->GetJointRef("Root");
    const TJointRefDef* tip = skin->GetJointRef("Tip");
    ASSERT_TRUE(root && tip);
    EXPECT_EQ(tip->InvBindMatrix(), skin->BindPoses()[1]);
    EXPECT_TRUE(tip->IsInvBindMatrixAvailable());
    // Vertex 3 has no weight: it is in neither reference.
    // JOINTS values 0 and 1 name the skin's joints 1 (Root) and 2 (Tip).
    EXPECT_EQ(root->Indices, (TIntegerArray{0, 1}));
    EXPECT_EQ(root->Weights, (TSingleArray{1.f, 0.75f}));
    EXPECT_EQ(tip->Indices, (TIntegerArray{1, 2}));
    EXPECT_EQ(tip->Weights, (TSingleArray{0.25f, 1.f}));
}

TEST_F(GLTFReader, SkinnedPrimitivesAreLinkedEachOnItsOwn)
{
    auto model = Load(gltf, SkinDoc(4, true).Embedded(), "/nonexistent/m.gltf");
    TMeshDef* skinned = Child(model.get(), 0);
    ASSERT_EQ(skinned->Meshes()->size(), 2u);
    TArmatureDef* armature = (*model->Armatures())[0].get();
    ASSERT_EQ(armature->Controllers().size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        TControllerDef* ctrl = armature->Controllers()[k];
        EXPECT_EQ(ctrl->Target(), Child(skinned, k));
        const TJointRefDef* tip = ctrl->Skin()->GetJointRef("Tip");
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(tip->Indices, (TIntegerArray{1, 2}));
    }
}

// A rotor: a mesh node raised by (0, 2, 0) under a parent moved by (5, 0, 0), turned by its
// animation a half turn about Y over two seconds. Each key is the whole placement of the
// mesh (the rest translation kept, the parent's move added); the built model plays it.
TEST_F(GLTFReader, MeshNodesAreAnimated)
{
    TDoc doc =
        QuadDoc("[{\"translation\":[5,0,0],\"children\":[1]},{\"name\":\"Rotor\",\"mesh\":0,\"translation\":[0,2,0]}]");
    const int times = doc.AddFloats({0, 1, 2}, "SCALAR", 1);
    const float h = std::sqrt(0.5f);
    const int turns = doc.AddFloats({0, 0, 0, 1, 0, h, 0, h, 0, 1, 0, 0}, "VEC4", 4);
    doc.Rest += ",\"animations\":[{\"samplers\":[{\"input\":" + std::to_string(times) +
        ",\"output\":" + std::to_string(turns) +
        "}],\"channels\":[{\"sampler\":0,\"target\":{\"node\":1,\"path\":\"rotation\"}}]}]";
    auto model = Load(gltf, doc.Embedded(), "/nonexistent/m.gltf");
    TMeshDef* rotor = Child(model.get(), 0);
    ASSERT_NE(rotor, nullptr);
    ASSERT_NE(model->Animations(), nullptr);
    TAnimationDef* anim = (*model->Animations())[0].get();
    ASSERT_EQ(anim->Stages().size(), 1u);
    TAnimationStageDef* stage = anim->Stages()[0].get();
    EXPECT_EQ(stage->Reference(), rotor);
    ASSERT_EQ(stage->Interpolators().size(), 1u);
    auto* merged = dynamic_cast<TTransformationInterpolatorDef*>(stage->Interpolators()[0].get());
    ASSERT_NE(merged, nullptr);
    // Keys no more than 15 degrees of turn apart: each quarter turn takes six steps.
    ASSERT_EQ(merged->Keys().size(), 13u);
    // A half turn about Y: (1, 0, 0) -> (-1, 0, 0), then up by 2 and over by 5.
    const TPoint3D atRest = TPoint3D(1, 0, 0) * merged->Keys()[0]->Value;
    const TPoint3D turned = TPoint3D(1, 0, 0) * merged->Keys()[12]->Value;
    const TPoint3D rest = TPoint3D(1, 0, 0) * rotor->Transform();
    EXPECT_NEAR(atRest.X, rest.X, 1e-5f);
    EXPECT_NEAR(atRest.Y, rest.Y, 1e-5f);
    EXPECT_NEAR(rest.X, 6, 1e-5f);
    EXPECT_NEAR(turned.X, 4, 1e-5f);
    EXPECT_NEAR(turned.Y, 2, 1e-5f);
    EXPECT_NEAR(turned.Z, 0, 1e-5f);

    vantrel::animtest::TAnimClock clock;
    RegisterSceneClasses();
    auto built = std::make_unique<TVantrelModel>(nullptr);
    built->LoadFromBorrowedDefinition(model.get());
    TVantrelAnimation* played = built->AnimationManager()->GetAnimation(anim->Id());
    ASSERT_NE(played, nullptr);
    EXPECT_NEAR(played->Duration(), 2.0, 1e-6);
    auto* control = dynamic_cast<TVantrelMesh*>(built->FindControlByDeepSearch("Rotor"));
    ASSERT_NE(control, nullptr);
    built->AnimationManager()->PlayAnimation(anim->Id());
    clock.Advance(1.0);
    // A quarter turn: (1, 0, 0) -> (0, 0, -1), placed at (5, 2, 0).
    const TPoint3D quarter = TPoint3D(1, 0, 0) * control->GetTransformMatrix();
    EXPECT_NEAR(quarter.X, 5, 1e-3f);
    EXPECT_NEAR(quarter.Y, 2, 1e-3f);
    EXPECT_NEAR(quarter.Z, -1, 1e-3f);
    played->Stop();
}

TEST_F(GLTFReader, AnimationKeysTimesAndSkippedChannels)
{
    fmx::TLogCapture log;
    auto model = Load(gltf, SkinDoc().Embedded(), "/nonexistent/m.gltf");
    ASSERT_NE(model->Animations(), nullptr);
    TAnimationDef* anim = (*model->Animations())[0].get();
    EXPECT_EQ(anim->Id(), model->Id() + "_anim1");
    EXPECT_TRUE(log.Contains("\"weights\" not supported"));
    // Node 2 (Tip) has one stage; node 1 (Root) the zero-length track.
    TAnimationStageDef* tip = anim->FindStageById(anim->Id() + "_Stage2");
    TAnimationStageDef* root = anim->FindStageById(anim->Id() + "_Stage1");
    ASSERT_TRUE(tip && root);
    EXPECT_EQ(tip->Reference()->Id(), "Tip");
    ASSERT_FALSE(tip->Interpolators().empty());
    ASSERT_FALSE(root->Interpolators().empty());
    EXPECT_FLOAT_EQ(tip->GetDurationInSeconds(), 2.f);
    // The zero-length track keeps its keys at time 0 (no division by its length).
    for (const auto& inter : root->Interpolators()) {
        if (const auto* m = dynamic_cast<const TTransformationInterpolatorDef*>(inter.get())) {
            for (const auto& key : m->Keys()) EXPECT_TRUE(std::isfinite(key->Key));
        }
    }
}

TEST_F(GLTFReader, AnimationInterpolatorsBeforeUnification)
{
    // Read the same channels through the model's own steps and look at the raw keys: the
    // unification merges them, so the document is read with the stage interpolators intact
    // when the animation has a single channel.
    TDoc doc = SkinDoc();
    const size_t at = doc.Rest.find("\"channels\":[");
    doc.Rest =
        doc.Rest.substr(0, at) + "\"channels\":[{\"sampler\":1,\"target\":{\"node\":2,\"path\":\"rotation\"}}]}]";
    auto model = Load(gltf, doc.Embedded(), "/nonexistent/m.gltf");
    TAnimationDef* anim = (*model->Animations())[0].get();
    TAnimationStageDef* tip = anim->Stages()[0].get();
    ASSERT_EQ(tip->Interpolators().size(), 1u);
    const auto* inter = dynamic_cast<const TCustomInterpolatorDef*>(tip->Interpolators()[0].get());
    ASSERT_NE(inter, nullptr);
    EXPECT_FLOAT_EQ(inter->Duration, 2.f);
    if (const auto* q = dynamic_cast<const TQuaternion3DInterpolatorDef*>(inter)) {
        ASSERT_EQ(q->Keys().size(), 3u);
        EXPECT_FLOAT_EQ(q->Keys()[1]->Key, 0.25f);
        EXPECT_FLOAT_EQ(q->Keys()[2]->Key, 1.f);
        EXPECT_EQ(q->Keys()[1]->Interpolation, TInterpolationType::Cubic);
        // The value element of each key triple.
        EXPECT_FLOAT_EQ(q->Keys()[1]->Value.RealPart, 1.f);
    } else if (const auto* m = dynamic_cast<const TTransformationInterpolatorDef*>(inter)) {
        // Each cubic-spline span is sampled from its curve at eight steps; the file's own
        // keys stay among them.
        ASSERT_EQ(m->Keys().size(), 17u);
        EXPECT_FLOAT_EQ(m->Keys()[8]->Key, 0.25f);
        EXPECT_EQ(TQuaternion3D::Create(m->Keys()[8]->Value), TQuaternion3D::Identity());
    } else {
        FAIL() << "unexpected interpolator " << inter->ClassName();
    }
}

TEST_F(GLTFReader, SkinErrors)
{
    EXPECT_EQ(Message(SkinDoc(2).Embedded()),
        "failed to link joints to skin - failed to get affected vertices and weights - joint set 0 of mesh Skinned "
        "is shorter than its weight set 0 (2 < 4)");
    TDoc notJoint = SkinDoc();
    notJoint.Rest.replace(notJoint.Rest.find("\"joints\":[1,2]"), 14, "\"joints\":[0,2]");
    EXPECT_EQ(Message(notJoint.Embedded()), "failed to link joints to skin - node is not a joint-node");
}

TEST_F(GLTFReader, GlbContainer)
{
    // The chunk's bytes are looked at after the load: an accessor no primitive names keeps them.
    TDoc doc = QuadDoc();
    doc.Alias(0);
    const std::string json = doc.Json("{\"byteLength\":" + std::to_string(doc.Bin().size()) + "}");
    std::string wrongVersion = doc.Glb();
    wrongVersion[4] = 1;
    EXPECT_EQ(GlbMessage(wrongVersion), "Unsupported glTF version");
    std::string wrongLength = doc.Glb();
    wrongLength[8] = char(uint8_t(wrongLength[8]) - 4);
    EXPECT_EQ(GlbMessage(wrongLength), "File length does not match header.");
    std::string binFirst = doc.Glb();
    binFirst.replace(16, 4, "BIN\0", 4);
    EXPECT_EQ(GlbMessage(binFirst), "First chunk must be of type JSON");
    std::string secondNotBin = doc.Glb();
    secondNotBin.replace(20 + json.size() + 4, 4, "JSON");
    EXPECT_EQ(GlbMessage(secondNotBin), "Second chunk must be of type BIN if present");
    std::string longChunk = doc.Glb();
    longChunk[20 + json.size()] = char(uint8_t(longChunk[20 + json.size()]) + 1);
    EXPECT_EQ(GlbMessage(longChunk), "File length does not match chunk header.");
    EXPECT_NE(GlbMessage(json), std::string(test_support::kNoException));

    // Without a BIN chunk the document loads, and its buffer without "uri" finds no side file.
    EXPECT_EQ(GlbMessage(TDoc::MakeGlb(json, {}, false)), "missing \"uri\" property in \"buffer\" object");
    TDoc empty;
    empty.Rest = "\"nodes\":[],\"scenes\":[{\"nodes\":[]}]";
    const std::string noBuffers =
        "{\"buffers\":[],\"bufferViews\":[],\"accessors\":[],\"nodes\":[],\"scenes\":[{\"nodes\":[]}]}";
    EXPECT_EQ(GlbMessage(TDoc::MakeGlb(noBuffers, {}, false)), std::string(test_support::kNoException));
    // A second buffer without "uri" finds the chunk taken.
    std::string twice = json;
    twice.replace(twice.find("\"buffers\":[{"), 12, "\"buffers\":[{},{");
    EXPECT_EQ(GlbMessage(TDoc::MakeGlb(twice, doc.Bin())), "Stream read error");

    // The side file is registered on the load's own options.
    fmx::TStringStream stream(doc.Glb());
    auto options = TVantrelLoadOptions::Create("/nonexistent/m.glb", nullptr, nullptr);
    auto model = glb.LoadModelDefFromStream(&stream, options);
    EXPECT_TRUE(options.Storage.empty());
    auto* g = dynamic_cast<TGLTFModel*>(model.get());
    ASSERT_EQ(g->Buffers().size(), 1u);
    EXPECT_EQ(g->Buffers()[0]->URI, "EMBEDDED");
    EXPECT_EQ(std::string(g->Buffers()[0]->Data.begin(), g->Buffers()[0]->Data.end()), doc.Bin());
}

TEST_F(GLTFReader, AttributesShorterThanThePositionsLeaveTheirDefaults)
{
    // Four positions, the last two equal; normals and texture coordinates for the first two only.
    // The corners of indices 2 and 3 get no normal and the coordinate (0, 0): equal in every
    // value, they are one vertex.
    TDoc doc;
    const int p = doc.AddFloats({0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0}, "VEC3", 3);
    const int n = doc.AddFloats({0, 0, 1, 0, 0, 1}, "VEC3", 3);
    const int t = doc.AddFloats({0.25f, 0.5f, 0.75f, 1}, "VEC2", 2);
    const int i = doc.Add(std::vector<uint16_t>{0, 1, 2, 0, 1, 3}, 5123, "SCALAR", 6);
    doc.Rest = "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
        ",\"NORMAL\":" + std::to_string(n) + ",\"TEXCOORD_0\":" + std::to_string(t) +
        "},\"indices\":" + std::to_string(i) + "}]}],\"nodes\":[{\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}]";
    auto model = Load(gltf, doc.Embedded(), "/nonexistent/m.gltf");
    TMeshDef* mesh = Child(model.get(), 0);
    ASSERT_NE(mesh, nullptr);
    const auto* vertices = mesh->VertexSource();
    ASSERT_EQ(vertices->GetLength(), 3);
    // Each triangle's corners are taken as (a, c, b): indices 0, 2, 1 make vertices 0, 1, 2, and
    // index 3 then finds the vertex of index 2.
    std::vector<uint32_t> indices;
    for (int k = 0; k < mesh->IndexSource()->GetLength(); ++k) indices.push_back(mesh->IndexSource()->GetIndex(k));
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(vertices->GetTexCoord(0, 2), TPointF(0.75f, 1));
    EXPECT_EQ(vertices->GetTexCoord(0, 1), TPointF(0, 0));
    EXPECT_EQ(vertices->GetVertex(1), TPoint3D(1, 1, 0));
}

// A buffer's bytes go once the last primitive that reads them has its data; every other read
// still finds them. A count that missed a decode would make that decode fail to read.
TEST_F(GLTFReader, BuffersAreGivenBackOnceNothingStillToBeReadNeedsThem)
{
    TDoc doc;
    int p, n, i;
    gltf_test::AddQuad(doc, p, n, i);
    // The animation's times are a document of their own: an accessor no primitive names holds.
    TDoc timedDoc = doc;
    const int times = timedDoc.AddFloats({0, 1, 2, 3}, "SCALAR", 1);
    const std::string prim = "{\"attributes\":{\"POSITION\":" + std::to_string(p) + ",\"NORMAL\":" + std::to_string(n) +
        "},\"indices\":" + std::to_string(i) + "}";
    const std::string lines = "{\"mode\":1,\"attributes\":{\"POSITION\":" + std::to_string(p) + "}}";
    // The times are an attribute no decode reads; the animation then reads only accessors that
    // primitives name too.
    const std::string timed = "{\"attributes\":{\"POSITION\":" + std::to_string(p) +
        ",\"NORMAL\":" + std::to_string(n) + ",\"_TIMES\":" + std::to_string(times) +
        "},\"indices\":" + std::to_string(i) + "}";
    const std::string animation = ",\"animations\":[{\"samplers\":[{\"input\":" + std::to_string(times) +
        ",\"output\":" + std::to_string(p) +
        "}],\"channels\":[{\"sampler\":0,\"target\":{\"node\":0,\"path\":\"translation\"}}]}]";
    const std::string one = "[{\"mesh\":0}]";
    const std::string twoUses = "[{\"mesh\":0,\"children\":[1]},{\"mesh\":0}]";
    const std::string twoMeshes = "[{\"mesh\":0,\"children\":[1]},{\"mesh\":1}]";
    struct TCase {
        const char* Label;
        std::string Meshes, Nodes, Extra;
        bool Splitting, Alias, Kept;
        int64_t Vertices;
    };
    const TCase cases[] = {
        {"one use", "[{\"primitives\":[" + prim + "]}]", one, "", false, false, false, 4},
        {"a mesh of two nodes, decoded once", "[{\"primitives\":[" + prim + "]}]", twoUses, "", false, false, false, 8},
        {"a mesh of two nodes, decoded by each", "[{\"primitives\":[" + prim + "]}]", twoUses, "", true, false, false,
            8},
        {"two primitives", "[{\"primitives\":[" + prim + "," + prim + "]}]", one, "", false, false, false, 8},
        {"a skipped primitive first", "[{\"primitives\":[" + lines + "," + prim + "]}]", one, "", false, false, false,
            4},
        {"two meshes", "[{\"primitives\":[" + prim + "]},{\"primitives\":[" + prim + "]}]", twoMeshes, "", false, false,
            false, 8},
        {"a mesh no node uses", "[{\"primitives\":[" + prim + "]},{\"primitives\":[" + prim + "]}]", one, "", false,
            false, false, 4},
        {"an accessor no primitive names", "[{\"primitives\":[" + prim + "]}]", one, "", false, true, true, 4},
        {"an animation after the meshes", "[{\"primitives\":[" + timed + "]}]", one, animation, false, false, true, 4},
    };
    struct TRestoreSplitting {
        bool Was = TVantrelLoader::MeshSplitting;
        ~TRestoreSplitting() { TVantrelLoader::MeshSplitting = Was; }
    } restore;
    for (const TCase& c : cases) {
        TDoc d = c.Extra.empty() ? doc : timedDoc;
        if (c.Alias) d.Alias(p);
        d.Rest = "\"meshes\":" + c.Meshes + ",\"nodes\":" + c.Nodes + ",\"scenes\":[{\"nodes\":[0]}]" + c.Extra;
        TVantrelLoader::MeshSplitting = c.Splitting;
        for (const bool binary : {false, true}) {
            TModelDefPtr model;
            const std::string message = test_support::MessageOf<fmx::Exception>([&] {
                model =
                    binary ? Load(glb, d.Glb(), "/nonexistent/m.glb") : Load(gltf, d.Embedded(), "/nonexistent/m.gltf");
            });
            EXPECT_EQ(message, std::string(test_support::kNoException)) << c.Label;
            const auto* g = dynamic_cast<const TGLTFModel*>(model.get());
            if (!g) continue;
            ASSERT_EQ(g->Buffers().size(), 1u);
            EXPECT_EQ(g->Buffers()[0]->Data.size(), c.Kept ? d.Bin().size() : 0u) << c.Label;
            EXPECT_EQ(reader_test::Totals(*model).Vertices, c.Vertices) << c.Label;
            if (!c.Extra.empty()) {
                EXPECT_NE(model->Animations(), nullptr) << c.Label;
            }
        }
    }
}

TEST_F(GLTFReader, GlbBinaryChunkReadFromTheStream)
{
    TDoc doc = QuadDoc();
    doc.Alias(0); // keeps the chunk's bytes, looked at below
    const std::string json = doc.Json("{\"byteLength\":" + std::to_string(doc.Bin().size()) + "}");
    // A chunk of another kind after BIN (counted in the header's length) is not part of the buffer.
    std::string extra = doc.Glb() + std::string("\x04\0\0\0XTRAabcd", 12);
    const auto total = uint32_t(extra.size());
    extra.replace(8, 4, reinterpret_cast<const char*>(&total), 4);
    auto model = Load(glb, extra, "/nonexistent/m.glb");
    auto* g = dynamic_cast<TGLTFModel*>(model.get());
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->Buffers().size(), 1u);
    EXPECT_EQ(std::string(g->Buffers()[0]->Data.begin(), g->Buffers()[0]->Data.end()), doc.Bin());
    EXPECT_EQ(Child(model.get(), 0)->VertexSource()->GetLength(), 4);

    // A stream that claims more than it gives fails in the chunk it cuts short.
    struct TShortStream : fmx::TPointerStream {
        int64_t Cut;
        TShortStream(const std::string& ABytes, int64_t ACut)
            : fmx::TPointerStream(ABytes.data(), int64_t(ABytes.size())), Cut(ACut)
        { }
        int64_t Read(void* ABuffer, int64_t ACount) override
        {
            const int64_t left = std::max<int64_t>(0, Cut - Position());
            return fmx::TPointerStream::Read(ABuffer, std::min(ACount, left));
        }
    };
    const std::string bytes = doc.Glb();
    for (const int64_t cut : {int64_t(10), int64_t(20 + json.size() / 2), int64_t(bytes.size() - 3)}) {
        TShortStream stream(bytes, cut);
        EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] {
            glb.LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create("/nonexistent/m.glb", nullptr, nullptr));
        }),
            "stream read error")
            << cut;
    }

    // A file past 64 KiB is read up to its chunk, and the chunk on its own: the same buffer,
    // the same error when the stream gives out inside the chunk.
    const std::string bigBin = doc.Bin() + std::string(70000, '\x7f');
    const std::string big = TDoc::MakeGlb(doc.Json("{\"byteLength\":" + std::to_string(bigBin.size()) + "}"), bigBin);
    ASSERT_GT(big.size(), size_t{64} << 10);
    model = Load(glb, big, "/nonexistent/m.glb");
    g = dynamic_cast<TGLTFModel*>(model.get());
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->Buffers().size(), 1u);
    EXPECT_EQ(std::string(g->Buffers()[0]->Data.begin(), g->Buffers()[0]->Data.end()), bigBin);
    EXPECT_EQ(Child(model.get(), 0)->VertexSource()->GetLength(), 4);
    TShortStream cutBig(big, int64_t(big.size() - 3));
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] {
        glb.LoadModelDefFromStream(&cutBig, TVantrelLoadOptions::Create("/nonexistent/m.glb", nullptr, nullptr));
    }),
        "stream read error");
}

TEST_F(GLTFReader, ModelIdsCountPerLoader)
{
    TVantrelLoaderGLB other;
    const std::string file = QuadDoc().Glb();
    auto a = Load(glb, file, "/nonexistent/a.glb");
    auto b = Load(glb, file, "/nonexistent/b.glb");
    const int na = std::stoi(a->Id().substr(8)), nb = std::stoi(b->Id().substr(8));
    EXPECT_EQ(nb, na + 1);
    auto c = Load(gltf, QuadDoc().Embedded(), "/nonexistent/c.gltf");
    EXPECT_EQ(c->Id().substr(0, 9), "GLTFModel");
}

TEST_F(GLTFReader, RegistersUnderItsExtensions)
{
    InitializeGLTFLoaderUnit();
    InitializeGLBLoaderUnit();
    EXPECT_NE(dynamic_cast<TVantrelLoaderGLTF*>(TVantrelLoader::GetLoaderByExtension(".gltf")), nullptr);
    EXPECT_NE(dynamic_cast<TVantrelLoaderGLB*>(TVantrelLoader::GetLoaderByExtension(".GLB")), nullptr);
    FinalizeGLBLoaderUnit();
    FinalizeGLTFLoaderUnit();
    EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(".gltf"), nullptr);
}

// An index beyond int64_t's range either way reads as the most negative one, which every check
// refuses as it refuses that number written out.
TEST_F(GLTFReader, NumbersBeyondAnyIndexReadAsTheMostNegative)
{
    const struct {
        const char* Label;
        std::string Nodes, Extra, Scene;
    } places[] = {
        {"a node's mesh", "[{\"mesh\":N}]", "", "0"},
        {"a child", "[{\"mesh\":0,\"children\":[N]}]", "", "0"},
        {"a scene's node", "[{\"mesh\":0}]", "", "N"},
        {"the indices", "[{\"mesh\":0}]", "N", "0"},
    };
    const auto text = [](const std::string& AForm, const char* ANumber) {
        std::string s = AForm;
        for (size_t at; (at = s.find('N')) != std::string::npos;) s.replace(at, 1, ANumber);
        return s;
    };
    for (const auto& p : places) {
        const auto message = [&](const char* ANumber) {
            TDoc doc = QuadDoc(text(p.Nodes, ANumber));
            if (!p.Extra.empty()) {
                const size_t at = doc.Rest.find("\"indices\":");
                doc.Rest.replace(at, doc.Rest.find('}', at) - at, "\"indices\":" + text(p.Extra, ANumber));
            }
            doc.Rest.replace(doc.Rest.rfind("[0]"), 3, "[" + text(p.Scene, ANumber) + "]");
            return Message(doc.Embedded());
        };
        const std::string written = message("-9223372036854775808");
        EXPECT_EQ(message("1e300"), written) << p.Label;
        EXPECT_EQ(message("-1e300"), written) << p.Label;
        EXPECT_EQ(message("9223372036854775808"), written) << p.Label;
    }
}
