/*
 * Checks how meshes and models are written to JSON text and read back. Two helpers carry the data:
 * RoundTrip turns a whole model into text and reads that into a second model, while ReadMesh wraps
 * a few JSON pairs in a minimal mesh object and reads it alone. The tests then compare buffers,
 * index widths, references, the text itself or the message of a raised exception. Each test builds
 * its own objects and shares no state with the others, so their order does not matter.
 */
#include "mesh_fixtures.h"

#include "framework/core/sysutils.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vantrel;
using namespace meshtest;
using fmx::TJSONObject;

namespace {

// Writes the model, reads the text into a fresh model and returns it.
std::unique_ptr<TModelDef> RoundTrip(const TModelDef& model, std::string* firstText = nullptr)
{
    // The first ToJSON builds the tree of JSON values, the second turns that tree into text. Going
    // through text matters: a number that loses digits when printed would go unnoticed if the tree
    // were handed over directly.
    const std::string text = model.ToJSON()->ToJSON();
    if (firstText) *firstText = text;
    // The parsed tree lives only until this function returns, while the copy lives on in the
    // caller, so a model must not depend on the tree after FromJSON.
    auto json = ParseObject(text);
    auto copy = std::make_unique<TModelDef>(nullptr, nullptr);
    copy->FromJSON(json.get());
    return copy;
}

// Compares index values only, not the width of the buffers: a 16-bit and a 32-bit buffer holding
// 0, 1, 2 count as the same. A missing buffer on either side gives false, even when both are
// missing.
bool SameIndices(const fmx::TIndexBuffer* a, const fmx::TIndexBuffer* b)
{
    if (!a || !b || a->GetLength() != b->GetLength()) return false;
    for (int32_t k = 0; k < a->GetLength(); ++k)
        if (a->GetIndex(k) != b->GetIndex(k)) return false;
    return true;
}

// A mesh read from the pairs of `body` added to an otherwise empty mesh object.
std::unique_ptr<TMeshDef> ReadMesh(const std::string& body)
{
    // The comma is added only for a non-empty body, since a trailing comma would not be valid
    // JSON. The body must therefore start with a key: "IndexCount":0 becomes
    // {"Type":...,"Id":"m","IndexCount":0}.
    auto json =
        ParseObject("{\"Type\":\"Vantrel.DefTypes.TMeshDef\",\"Id\":\"m\"" + (body.empty() ? "" : "," + body) + "}");
    auto mesh = std::make_unique<TMeshDef>(nullptr);
    // An exception raised here passes straight to the caller, with the mesh and the tree freed by
    // their owners on the way. The tests of rejected input rely on it.
    mesh->FromJSON(nullptr, json.get());
    return mesh;
}

} // namespace

TEST(MeshJSON, SphereAndCubeRoundTripExactly)
{
    TModelDef model(nullptr, nullptr);
    auto sphere = std::make_unique<TMeshDef>(&model);
    sphere->SetId("sphere");
    FillUVSphere(*sphere, 12, 24, 1.7f);
    sphere->SetTransform(TMatrix3D::CreateTranslation({0.1f, -2.5f, 3.0f}));
    sphere->SetFaceOrientation(TFaceOrientation::TwoFace);
    // Three pairs under two keys: 3 holds 7 and 9, 0 holds 1. After reading, Count must therefore
    // be 2, not 3, and the values of key 3 must keep their order.
    TVertexIndexMap map;
    map.AddIndex(3, 7);
    map.AddIndex(3, 9);
    map.AddIndex(0, 1);
    sphere->AddVertexIndexMap(map, 0);
    // The instance refers to the sphere by plain pointer. That pointer stays good when the sphere
    // moves into the model below, because only the ownership moves, not the object.
    auto instance = std::make_unique<TMeshInstanceDef>(sphere.get());
    instance->Position = {1, 2, 3};
    sphere->Instances().push_back(std::move(instance));
    auto cube = std::make_unique<TMeshDef>(&model);
    cube->SetId("cube");
    FillCube(*cube);
    // The colours go through the 32-bit form of the JSON text.
    cube->SetVertexFormat(cube->VertexFormat() + TVertexFormats{TVertexFormat::Color1});
    {
        // The cube's buffer has no room for the added colour, so its contents are copied into a
        // new, wider buffer that then replaces it. Tangents and binormals are not carried over.
        auto vb = CopyVertexBuffer(*cube->VertexSource());
        auto withColor = std::make_unique<fmx::TVertexBuffer>(
            fmx::TVertexFormats::FromBits(vb->GetFormat().ToBits() | (1u << 3)), vb->GetLength());
        for (int32_t i = 0; i < vb->GetLength(); ++i) {
            withColor->SetVertex(i, vb->GetVertex(i));
            withColor->SetNormal(i, vb->GetNormal(i));
            withColor->SetTexCoord(0, i, vb->GetTexCoord(0, i));
            // Gives each vertex its own colour with the top byte full: vertex 1 gets 0xFF010203,
            // vertex 2 gets 0xFF020406. All of them lie above the signed 32-bit range, so a signed
            // conversion on the way would show.
            withColor->SetColor(1, i, 0xFF000000u | static_cast<uint32_t>(i * 0x010203));
        }
        cube->SetVertices(withColor.get());
    }
    // Taken before the moves below, which leave both unique pointers null. The model owns the
    // meshes from then on, so these pointers are good as long as it lives.
    TMeshDef* sphereRaw = sphere.get();
    TMeshDef* cubeRaw = cube.get();
    model.AddMesh(std::move(sphere));
    model.AddMesh(std::move(cube));

    std::string first;
    auto copy = RoundTrip(model, &first);
    // Writing the copy again must give the same text, which also covers the members that are not
    // compared one by one below.
    EXPECT_EQ(copy->ToJSON()->ToJSON(), first);

    auto* s = copy->FindMeshById("sphere", true);
    auto* c = copy->FindMeshById("cube", true);
    // Float colours are not part of the JSON form: compare all but them.
    auto stored = [](const fmx::TVertexBuffer& b) {
        auto f = b.GetFormat();
        for (auto x : {fmx::TVertexFormat::ColorF0, fmx::TVertexFormat::ColorF1}) f.Exclude(x);
        return f;
    };
    for (auto [orig, read] : {std::pair{sphereRaw, s}, std::pair{cubeRaw, c}}) {
        // ASSERT rather than EXPECT, because the next lines dereference the buffer. The length
        // check below likewise guards the loop, which indexes both buffers by the length of the
        // first.
        ASSERT_NE(read->VertexSource(), nullptr);
        const auto& a = *orig->VertexSource();
        const auto& b = *read->VertexSource();
        ASSERT_EQ(a.GetLength(), b.GetLength());
        for (int32_t i = 0; i < a.GetLength(); ++i) {
            // Exact equality, with no tolerance: the decimal text must carry enough digits to give
            // back the very same single-precision value.
            EXPECT_EQ(a.GetVertex(i), b.GetVertex(i));
            EXPECT_EQ(a.GetNormal(i), b.GetNormal(i));
            EXPECT_EQ(a.GetTangent(i), b.GetTangent(i));
            EXPECT_EQ(a.GetBiNormal(i), b.GetBiNormal(i));
            EXPECT_EQ(a.GetTexCoord(0, i).X, b.GetTexCoord(0, i).X);
            EXPECT_EQ(a.GetTexCoord(0, i).Y, b.GetTexCoord(0, i).Y);
            if (stored(a).Contains(fmx::TVertexFormat::Color1)) {
                EXPECT_EQ(a.GetColor(1, i), b.GetColor(1, i));
            }
        }
        EXPECT_TRUE(SameIndices(orig->IndexSource(), read->IndexSource()));
        EXPECT_EQ(orig->Transform(), read->Transform());
        EXPECT_EQ(orig->FaceOrientation(), read->FaceOrientation());
    }
    ASSERT_EQ(s->VertexIndexMap()->Count(), 2);
    EXPECT_EQ(s->VertexIndexMap()->Items(3), (std::vector<Cardinal>{7, 9}));
    ASSERT_EQ(s->Instances().size(), 1u);
    EXPECT_EQ(s->Instances()[0]->Position, TPoint3D(1, 2, 3));
    // The instance must point to the sphere of the copy, not to the one it was written from.
    EXPECT_EQ(s->Instances()[0]->MeshRef(), s);
}

TEST(MeshJSON, FreshMeshWritesTheDefaults)
{
    TMeshDef mesh(nullptr);
    const std::string text = mesh.ToJSON()->ToJSON();
    // Each part is searched for on its own, so the order of the members is left open, except
    // inside a part: the data type must stand directly before the vertices.
    for (const char* part : {"\"VertexFormat\":\"Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent\"",
             "\"IsStatic\":false", "\"VertexCount\":0", "\"VerticesDataType\":\"Values\",\"Vertices\":{}",
             "\"IndexFormat\":1", "\"IndexCount\":0", "\"Indices\":[]", "\"VertexIndexMap\":{}",
             "\"FaceOrientation\":0", "\"Material\":null", "\"Instances\":[]"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    // With a start position of 0, rfind can match only at the very beginning, so this is a test
    // for a prefix: the type comes first, then the empty id.
    EXPECT_EQ(text.rfind("{\"Type\":\"Vantrel.DefTypes.TMeshDef\",\"Id\":\"\"", 0), 0u);
}

TEST(MeshJSON, TwoVerticesFillOnlyTheFormatsArrays)
{
    TMeshDef mesh(nullptr);
    TVertexData a, b;
    a.Position = {1, 2, 3};
    b.Position = {0.1f, -4, 5};
    a.Normal = {0, 0, 1};
    b.Normal = {0, 1, 0};
    a.TexCoords = {TPointF(0.25f, 0.5f)};
    b.TexCoords = {TPointF(1, 0)};
    const TVertexData v[] = {a, b};
    mesh.AddVertices(v, 0, 2);
    auto json = mesh.ToJSON();
    auto* vertices = dynamic_cast<TJSONObject*>(json->GetValue("Vertices"));
    ASSERT_NE(vertices, nullptr);
    auto count = [&](const char* key) { return fmx::JSONCast<fmx::TJSONArray>(vertices->GetValue(key)).Count(); };
    // Arrays are flat: two vertices of three coordinates make 6 numbers, two texture coordinates
    // of two make 4. Attributes outside the mesh's format must count 0.
    EXPECT_EQ(count("Positions"), 6);
    EXPECT_EQ(count("Normals"), 6);
    EXPECT_EQ(count("TexCoord0"), 4);
    for (const char* key : {"TexCoord1", "TexCoord2", "TexCoord3", "Color0", "Color1", "Color2", "Color3"})
        EXPECT_EQ(count(key), 0) << key;
    // The single nearest to 0.1 is written with 15 significant digits, more than the 9 that are
    // enough to read any single back exactly. Whole numbers get no decimal point.
    EXPECT_EQ(vertices->GetValue("Positions")->ToJSON(), "[1,2,3,0.100000001490116,-4,5]");
}

TEST(MeshJSON, ColorsAreUnsignedARGB)
{
    auto mesh = ReadMesh("\"VertexFormat\":\"Vertex,Color0\",\"VertexCount\":1,\"VerticesDataType\":\"Values\","
                         "\"Vertices\":{\"Positions\":[0,0,0],\"Color0\":[4278190335]}");
    // 4278190335 is 0xFF0000FF. Handled as a signed 32-bit number it would be written back as
    // -16776961, which the search below would not find.
    EXPECT_EQ(mesh->VertexSource()->GetColor(0, 0), 0xFF0000FFu);
    EXPECT_NE(mesh->ToJSON()->ToJSON().find("\"Color0\":[4278190335]"), std::string::npos);
}

TEST(MeshJSON, IndicesWithoutFormatAre16BitAndWidenForLargeValues)
{
    const std::string positions =
        "\"VertexFormat\":\"Vertex\",\"VerticesDataType\":\"Values\",\"IndicesDataType\":\"Values\",";
    // No IndexFormat key here: the buffer and the mesh's own IndexFormat must both come out as
    // 16-bit.
    auto small = ReadMesh(positions +
        "\"VertexCount\":3,\"Vertices\":{\"Positions\":[0,0,0,1,0,0,0,1,0]},"
        "\"IndexCount\":3,\"Indices\":[0,1,2]");
    EXPECT_EQ(small->IndexSource()->GetFormat(), fmx::TIndexFormat::UInt16);
    EXPECT_EQ(small->IndexFormat(), fmx::TIndexFormat::UInt16);

    // 70000 vertices in value form, one triangle naming the last: 16 bits would truncate.
    std::string p = "[";
    for (int i = 0; i < 70000; ++i) p += i ? ",0,0,0" : "0,0,0";
    p += "]";
    // Cut to 16 bits, 69999 would become 4463, a valid vertex, so the range check alone could not
    // notice the loss.
    auto wide = ReadMesh(positions + "\"VertexCount\":70000,\"Vertices\":{\"Positions\":" + p +
        "},\"IndexFormat\":0,\"IndexCount\":3,\"Indices\":[0,1,69999]");
    EXPECT_EQ(wide->IndexSource()->GetFormat(), fmx::TIndexFormat::UInt32);
    EXPECT_EQ(wide->IndexSource()->GetIndex(2), 69999u);

    TMeshDef mesh(nullptr);
    mesh.CreateIndexSource(fmx::TIndexFormat::UInt16);
    const Cardinal values[] = {1, 2, 65536};
    // Takes only the first two values, which fit in 16 bits. The second call starts at position 2
    // and adds 65536, one past the largest 16-bit value, so the buffer must widen and keep the
    // indices it already has. The mesh has no vertices, so appending does not hold indices against
    // the vertex count.
    mesh.AppendIndices(std::span<const Cardinal>(values, 2), 0, 2, 0);
    EXPECT_EQ(mesh.IndexSource()->GetFormat(), fmx::TIndexFormat::UInt16);
    mesh.AppendIndices(values, 2, 1, 0);
    EXPECT_EQ(mesh.IndexSource()->GetFormat(), fmx::TIndexFormat::UInt32);
    EXPECT_EQ(mesh.IndexSource()->GetIndex(0), 1u);
    EXPECT_EQ(mesh.IndexSource()->GetIndex(2), 65536u);
}

TEST(MeshJSON, VertexIndexMap)
{
    const std::string base = "\"VertexFormat\":\"Vertex\",\"VertexCount\":1,\"VerticesDataType\":\"Values\","
                             "\"Vertices\":{\"Positions\":[0,0,0]},\"IndicesDataType\":\"Values\",";
    auto mesh = ReadMesh(base + "\"IndexCount\":1,\"Indices\":[0],\"VertexIndexMap\":{\"3\":[7,9]}");
    EXPECT_EQ(mesh->VertexIndexMap()->Items(3), (std::vector<Cardinal>{7, 9}));
    // With an IndexCount of 0 the map is passed over, even though its key and values are well
    // formed.
    auto notRead = ReadMesh(base + "\"IndexCount\":0,\"Indices\":[],\"VertexIndexMap\":{\"3\":[7,9]}");
    EXPECT_EQ(notRead->VertexIndexMap()->Count(), 0);
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>(
                  [&] { ReadMesh(base + "\"IndexCount\":1,\"Indices\":[0],\"VertexIndexMap\":{\"x3\":[7]}"); }),
        "unexpected value in VertexIndexMap - ordinal values expected, but \"x3\" found");
}

TEST(MeshJSON, MeshesArrayIsReadAsChildren)
{
    // The second element has no Type and must still be read as a mesh, found below by its id.
    auto mesh = ReadMesh("\"Meshes\":[{\"Type\":\"Vantrel.DefTypes.TMeshDef\",\"Id\":\"a\"},{\"Id\":\"b\"}]");
    ASSERT_NE(mesh->Meshes(), nullptr);
    EXPECT_EQ(mesh->Meshes()->size(), 2u);
    EXPECT_NE(mesh->FindMeshById("b", false), nullptr);
    EXPECT_FALSE(mesh->RenderByVertexGroups());
}

// Hostile input: each case must end in an exception of the framework's family, not a crash,
// a hang or a huge allocation.
TEST(MeshJSON, HostileInputRaises)
{
    // The three prefixes build on each other: v only names the format and the value form, tri adds
    // three valid vertices so that a case can fail on its indices, and triBytes does the same with
    // the indices in byte form.
    const std::string v = "\"VertexFormat\":\"Vertex\",\"VerticesDataType\":\"Values\",\"IndicesDataType\":\"Values\",";
    const std::string tri = v + "\"VertexCount\":3,\"Vertices\":{\"Positions\":[0,0,0,1,0,0,0,1,0]},";
    const std::string triBytes = "\"VertexFormat\":\"Vertex\",\"VerticesDataType\":\"Values\",\"VertexCount\":3,"
                                 "\"Vertices\":{\"Positions\":[0,0,0,1,0,0,0,1,0]},\"IndicesDataType\":\"Bytes\",";
    const struct {
        const char* name;
        std::string body;
        const char* message; // a part of the message, or null
    } cases[] = {
        {"huge vertex count", v + "\"VertexCount\":2000000000,\"Vertices\":{\"Positions\":[0,0,0]}", "VertexCount"},
        {"count without data", v + "\"VertexCount\":1000000000,\"Vertices\":{}", "VertexCount"},
        {"huge count in byte form", "\"VertexFormat\":\"Vertex\",\"VertexCount\":2000000000,\"Vertices\":\"1 2 3\"",
            "VertexCount"},
        {"count beyond 32 bits", v + "\"VertexCount\":99999999999,\"Vertices\":{}", nullptr},
        {"huge index count", tri + "\"IndexCount\":2000000000,\"Indices\":[0,1,2]", "IndexCount"},
        {"huge index count in byte form", triBytes + "\"IndexCount\":2000000000,\"Indices\":\"0 0\"", "IndexCount"},
        {"index out of range", tri + "\"IndexCount\":3,\"Indices\":[0,1,3]", "out of range"},
        {"negative index", tri + "\"IndexCount\":3,\"Indices\":[0,-1,2]", "negative index"},
        {"index beyond 32 bits", tri + "\"IndexCount\":3,\"Indices\":[0,1,4294967296]", nullptr},
        {"indices without vertices", v + "\"IndexCount\":3,\"Indices\":[0,1,2]", "out of range"},
        {"byte-form index out of range", triBytes + "\"IndexFormat\":0,\"IndexCount\":1,\"Indices\":\"9 0\"",
            "out of range"},
        {"more positions than vertices", v + "\"VertexCount\":2,\"Vertices\":{\"Positions\":[0,0,0,1,1,1,2,2,2]}",
            "more than"},
        {"incomplete vertex", v + "\"VertexCount\":2,\"Vertices\":{\"Positions\":[0,0,0,1,1]}", "incomplete"},
        {"member not in the format", v + "\"VertexCount\":1,\"Vertices\":{\"Positions\":[0,0,0],\"Normals\":[0,0,1]}",
            "no such member"},
        {"vertices not an object", v + "\"VertexCount\":1,\"Vertices\":[0,0,0]",
            "invalid json data type for \"Vertices\""},
        {"indices not an array", tri + "\"IndexCount\":1,\"Indices\":{}", "invalid json data type for \"Indices\""},
        {"position not a number", v + "\"VertexCount\":1,\"Vertices\":{\"Positions\":[0,true,0]}", "element 1"},
        {"position text not a number", v + "\"VertexCount\":1,\"Vertices\":{\"Positions\":[0,\"x\",0]}", "element 1"},
        {"colour out of range",
            "\"VertexFormat\":\"Vertex,Color0\",\"VerticesDataType\":\"Values\",\"VertexCount\":1,"
            "\"Vertices\":{\"Color0\":[4294967296]}",
            "colour"},
        {"index not a number", tri + "\"IndexCount\":1,\"Indices\":[\"0\"]", "integer expected"},
        {"map value not an array", tri + "\"IndexCount\":1,\"Indices\":[0],\"VertexIndexMap\":{\"1\":5}", nullptr},
        {"map key repeated", tri + "\"IndexCount\":1,\"Indices\":[0],\"VertexIndexMap\":{\"1\":[1],\"1\":[2]}",
            nullptr},
        {"index format out of range", tri + "\"IndexFormat\":7", "IndexFormat"},
        {"face orientation out of range", "\"FaceOrientation\":3", "FaceOrientation"},
        {"mesh element not an object", "\"Meshes\":[1]", nullptr},
        {"nested mesh hostile", "\"Meshes\":[{" + v + "\"VertexCount\":2000000000,\"Vertices\":{}}]", "VertexCount"},
    };
    for (const auto& c : cases) {
        // Each case is read in its own call, and the checks do not stop the test, so one failing
        // case does not hide the rest. A null message means that only the raising matters, not its
        // wording.
        const std::string raised = test_support::MessageOf<fmx::Exception>([&] { ReadMesh(c.body); });
        EXPECT_NE(raised, test_support::kNoException) << c.name;
        if (c.message) {
            EXPECT_NE(raised.find(c.message), std::string::npos) << c.name << ": " << raised;
        }
    }
}

TEST(MeshJSON, FewerValuesThanVerticesLeaveZeros)
{
    // Absent attributes of a present key are zero; that is not a hostile count.
    auto mesh = ReadMesh("\"VertexFormat\":\"Vertex,Normal\",\"VerticesDataType\":\"Values\",\"VertexCount\":2,"
                         "\"Vertices\":{\"Positions\":[1,2,3,4,5,6],\"Normals\":[0,0,1]}");
    // The three numbers in Normals cover vertex 0 alone, so vertex 1 gets a zero normal. Only
    // whole vertices may be left out: a partly filled one is rejected as incomplete.
    EXPECT_EQ(mesh->VertexSource()->GetNormal(1), TPoint3D());
    EXPECT_EQ(mesh->VertexSource()->GetVertex(1), TPoint3D(4, 5, 6));
}

#include "lib/defs/material_def.h"

TEST(MeshJSON, MaterialReferenceResolvesAfterTheWholeModel)
{
    TModelDef model(nullptr, nullptr);
    TMaterialDef* paint = model.AddMaterial("paint", std::make_unique<TMaterialDef>(&model, "paint"));
    auto mesh = std::make_unique<TMeshDef>(&model);
    mesh->SetId("m");
    FillCube(*mesh);
    mesh->SetMaterialReference(paint);
    ASSERT_NE(mesh->Material(), nullptr);
    EXPECT_EQ(mesh->Material()->Reference, paint);
    // Kept for the text comparison at the end, since the move below empties the unique pointer.
    const TMeshDef* original = mesh.get();
    model.AddMesh(std::move(mesh));

    std::string first;
    auto copy = RoundTrip(model, &first);
    EXPECT_NE(first.find("\"Material\":\"paint\""), std::string::npos);
    TMeshDef* read = copy->FindMeshById("m", true);
    ASSERT_NE(read->Material(), nullptr);
    EXPECT_EQ(read->Material()->Id(), "paint");
    // The name must lead to the material owned by the copy, not to the original paint. The null
    // check that follows is needed because this comparison would also hold if both sides were
    // null.
    EXPECT_EQ(read->Material()->Reference, copy->FindMaterialById("paint"));
    EXPECT_NE(read->Material()->Reference, nullptr);
    EXPECT_EQ(read->ToJSON()->ToJSON(), original->ToJSON()->ToJSON());

    // A name that no material has stays unresolved, without harm.
    auto lone = ReadMesh("\"Material\":\"nowhere\"");
    // The Material object itself must exist even when its name leads nowhere; only its Reference
    // is null, so code that uses it has to check the Reference too.
    ASSERT_NE(lone->Material(), nullptr);
    EXPECT_EQ(lone->Material()->Reference, nullptr);
}
