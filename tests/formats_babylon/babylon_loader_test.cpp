/*
 * Feeds small Babylon scenes, written as JSON text, to the loader and checks the model that comes
 * back. A scene builder joins light, material and mesh snippets into one document, the fixture's
 * loader reads it, and lookup helpers find meshes in the resulting tree by position or id. The
 * checks cover values, parent links, sub-meshes, the order of transforms and triangle corners, and
 * the exact messages for broken input. Most scenes use a path in a folder that does not exist,
 * since the text is passed in directly; only the scene with texture files needs a real folder.
 */
#include "lib/formats/babylon/babylon_loader.h"

#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/material_def.h"
#include "lib/defs/texture_def.h"
#include "lib/formats/babylon/babylon_model.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/test_support.h"

#include <cmath>
#include <numbers>

using namespace vantrel;
using reader_test::Load;

namespace {

// Returns null for a missing list, an index past the end or an entry that is not a TMeshDef. The
// pointer is borrowed, so the model has to outlive it.
TMeshDef* Child(const TMeshDef* AMesh, size_t AIndex)
{
    if (!AMesh->Meshes() || AIndex >= AMesh->Meshes()->size()) return nullptr;
    return dynamic_cast<TMeshDef*>((*AMesh->Meshes())[AIndex].get());
}

// Searches depth first and returns the first match; AMesh itself is not compared. An entry that is
// not a TMeshDef is passed over together with whatever lies below it.
TMeshDef* FindMesh(const TMeshDef* AMesh, const std::string& AId)
{
    if (!AMesh->Meshes()) return nullptr;
    for (const auto& c : *AMesh->Meshes()) {
        auto* m = dynamic_cast<TMeshDef*>(c.get());
        if (!m) continue;
        if (m->Id() == AId) return m;
        if (TMeshDef* found = FindMesh(m, AId)) return found;
    }
    return nullptr;
}

// A scene writer: each mesh is a list of members; the quad's six indices draw two triangles.
struct TScene {
    // Each string is one complete JSON object and goes into the text unescaped, so a caller can
    // also write members the loader should reject or ignore.
    std::vector<std::string> Lights, Materials, Meshes;

    // The camera list is fixed as empty. A list left unfilled becomes [], which keeps the text
    // valid JSON.
    std::string Text() const
    {
        auto join = [](const std::vector<std::string>& v) {
            std::string s;
            // The comma goes before each element but the first, because JSON allows none after the
            // last.
            for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + v[i];
            return s;
        };
        return "{\"cameras\":[],\"lights\":[" + join(Lights) + "],\"materials\":[" + join(Materials) +
            "],\"meshes\":[" + join(Meshes) + "]}";
    }
};

// A unit square in the plane z = 0 with normals along +Z, split into the triangles (0,1,2) and
// (0,2,3). It has no braces and no outer commas, so the caller adds those around it.
const char* const QuadData = "\"positions\":[0,0,0, 1,0,0, 1,1,0, 0,1,0],\"normals\":[0,0,1, 0,0,1, 0,0,1, 0,0,1],"
                             "\"uvs\":[0,0, 1,0, 1,1, 0,1],\"indices\":[0,1,2, 0,2,3]";

class BabylonReader : public ::testing::Test
{
protected:
    // One loader serves all loads within a test, so a load that raised must not disturb the next
    // one.
    TVantrelLoaderBabylon loader;
    // The path's folder does not exist, so a texture file named by a scene cannot be found there;
    // the path also appears in several of the expected messages.
    std::string Message(const std::string& AText)
    {
        return test_support::MessageOf<fmx::Exception>([&] { Load(loader, AText, "/nonexistent/s.babylon"); });
    }
};

} // namespace

TEST_F(BabylonReader, GeneratedSceneLoadsWithItsValues)
{
    test_support::TempDir dir("babylon_scene");
    // The files must exist, since a missing texture raises during the load, but their content is
    // no image. A load that decoded them would fail here.
    reader_test::WriteFile(dir.Path() / "wood.png", "not decoded during the load");
    reader_test::WriteFile(dir.Path() / "bump.png", "not decoded during the load");
    TScene scene;
    // Sun carries only a name, which then serves as its id. Types 1 and 2 are directional and
    // spot; 3 and 7 both end as point lights.
    scene.Lights = {"{\"name\":\"Sun\",\"type\":1,\"position\":[1,2,3],\"direction\":[0,-1,0],\"intensity\":0.5,"
                    "\"diffuse\":[1,0,0,0.5],\"specular\":[0,1,0]}",
        "{\"id\":\"Hemi\",\"type\":3}", "{\"id\":\"Odd\",\"type\":7}",
        "{\"id\":\"Cone\",\"type\":2,\"angle\":0.8,\"exponent\":2}"};
    // The second material has a number as its id and is found under the text "12". Its bump
    // texture has no name, so there is no file to look for.
    scene.Materials = {"{\"id\":\"Wood\",\"diffuse\":[0.5,0.25,0],\"specularPower\":32,\"specular\":[0,1,0,0.5],"
                       "\"diffuseTexture\":{\"name\":\"wood.png\"},\"bumpTexture\":{\"name\":\"bump.png\"}}",
        "{\"id\":12,\"emissive\":[0,0,1,0.25],\"bumpTexture\":{\"level\":1}}"};
    // The sub-meshes' material indices are 1, 0, 5 and 2, of which only 0 and 1 exist. Root has a
    // name instead of an id, and its "multi" matches none of the materials.
    scene.Meshes = {
        // Listed before its parent; two sub-meshes over the two triangles.
        std::string("{\"id\":\"Child\",\"parentId\":\"Root\",\"materialId\":\"Wood\",") + QuadData +
            ",\"subMeshes\":[{\"indexStart\":0,\"indexCount\":3,\"materialIndex\":1},"
            "{\"indexStart\":3,\"indexCount\":3,\"materialIndex\":0},{\"indexStart\":0,\"indexCount\":3,"
            "\"materialIndex\":5},{\"indexStart\":3,\"indexCount\":3,\"materialIndex\":2}]}",
        std::string("{\"name\":\"Root\",\"materialId\":\"multi\",\"position\":[1,0,0],\"scaling\":[2,2,2],") +
            QuadData + "}",
        std::string("{\"id\":\"Orphan\",\"parentId\":\"nobody\",\"rotation\":[0,") +
            std::to_string(std::numbers::pi / 2) + ",0]," + QuadData + "}",
    };
    auto model = Load(loader, scene.Text(), dir / "scene.babylon");
    // Only the prefix of the model's id is fixed here, not what follows it.
    EXPECT_EQ(model->Id().substr(0, 12), "BabylonModel");

    ASSERT_NE(model->Lights(), nullptr);
    ASSERT_EQ(model->Lights()->size(), 4u);
    const TLightDef& sun = *(*model->Lights())[0];
    EXPECT_EQ(sun.Id(), "Sun");
    EXPECT_EQ(sun.LightType, TLightType::Directional);
    // Points are row vectors multiplied from the left, so the origin lands on the light's
    // position.
    EXPECT_EQ(TPoint3D(0, 0, 0) * sun.Transform(), TPoint3D(1, 2, 3));
    EXPECT_EQ(sun.Direction, TPoint3D(0, -1, 0));
    EXPECT_FLOAT_EQ(sun.Intensity, 0.5f);
    // Lights keep a fourth colour number as alpha, and three numbers give alpha 1. Materials
    // differ, as checked below.
    EXPECT_FLOAT_EQ(sun.Diffuse.A, 0.5f);
    EXPECT_FLOAT_EQ(sun.Specular.A, 1.f);
    EXPECT_EQ((*model->Lights())[1]->LightType, TLightType::Point);
    EXPECT_EQ((*model->Lights())[2]->LightType, TLightType::Point);
    EXPECT_EQ((*model->Lights())[3]->LightType, TLightType::Spot);
    EXPECT_FLOAT_EQ((*model->Lights())[3]->SpotCutOff, 0.8f);

    TMaterialDef* wood = model->GetMaterial("Wood");
    TMaterialDef* numbered = model->GetMaterial("12");
    ASSERT_TRUE(wood && numbered);
    EXPECT_EQ(wood->Kind, TMaterialDefKind::mkNormalMap);
    EXPECT_FLOAT_EQ(wood->Diffuse.G, 0.25f);
    EXPECT_FLOAT_EQ(wood->Diffuse.A, 1.f);
    EXPECT_FLOAT_EQ(wood->SpecPow, 32.f);
    // A material's colours take no alpha from the file, and a power not given stays the default.
    EXPECT_FLOAT_EQ(wood->Specular.A, 1.f);
    EXPECT_FLOAT_EQ(numbered->Emissive.A, 1.f);
    // This material gives no specularPower.
    EXPECT_FLOAT_EQ(numbered->SpecPow, 0.5f);
    ASSERT_NE(wood->GetTexture(TColorChannelDef::Diffuse), nullptr);
    ASSERT_NE(wood->GetTexture(TColorChannelDef::Normal), nullptr);
    // The mere presence of bumpTexture sets the kind, but without a name no texture is created, so
    // the texture list stays null.
    EXPECT_EQ(numbered->Kind, TMaterialDefKind::mkNormalMap);
    EXPECT_EQ(numbered->Textures(), nullptr);

    // Root hangs at the model, Child under it, Orphan (unknown parent) at the model.
    ASSERT_EQ(model->Meshes()->size(), 2u);
    TMeshDef* root = FindMesh(model.get(), "Root");
    TMeshDef* child = FindMesh(model.get(), "Child");
    TMeshDef* orphan = FindMesh(model.get(), "Orphan");
    ASSERT_TRUE(root && child && orphan);
    // Child comes before Root in the file, so links can only be resolved once the meshes are known
    // by id.
    EXPECT_EQ(Child(root, 0), child);
    // Scale comes before the move: 1 * 2 + 1 = 3. Moving first would give (1 + 1) * 2 = 4.
    EXPECT_EQ(TPoint3D(1, 0, 0) * root->Transform(), TPoint3D(3, 0, 0));
    EXPECT_EQ(root->Material()->Id(), "multi");
    // An unknown material id is no error: the mesh keeps a material with that id, but its
    // Reference is null. Code that follows Reference has to expect this.
    EXPECT_EQ(root->Material()->Reference, nullptr);
    EXPECT_EQ(root->IndexSource()->GetLength(), 6);

    // Sub-meshes: no vertices of the mesh itself, children _1 to _4 with their materials.
    EXPECT_TRUE(!child->VertexSource() || child->VertexSource()->GetLength() == 0);
    ASSERT_EQ(child->Meshes()->size(), 4u);
    EXPECT_EQ(Child(child, 0)->Id(), "Child_1");
    EXPECT_EQ(Child(child, 1)->Id(), "Child_2");
    // The index counts through the scene's material list: 1 is the material "12" and 0 is Wood.
    // The mesh's own materialId, Wood, does not override it.
    EXPECT_EQ(Child(child, 0)->Material()->Reference, numbered);
    EXPECT_EQ(Child(child, 1)->Material()->Reference, wood);
    // An index past the list leaves the sub-mesh without a material instead of raising.
    EXPECT_EQ(Child(child, 2)->Material(), nullptr);
    EXPECT_EQ(Child(child, 3)->Material(), nullptr) << "index 2 is one past the two materials";
    EXPECT_EQ(Child(child, 0)->IndexSource()->GetLength(), 3);
    // The file's normals and texture coordinates hold for each sub-mesh.
    const TMeshDef* sub = Child(child, 1);
    for (int i = 0; i < sub->VertexSource()->GetLength(); ++i)
        EXPECT_FLOAT_EQ(sub->VertexSource()->GetNormal(i).Z, 1.f);
    // The corner (0, 1) belongs to vertex 3, which only the second triangle (0,2,3) uses. Finding
    // it shows that indexStart 3 was applied and that the coordinates followed their vertices.
    bool sawCorner = false;
    for (int i = 0; i < sub->VertexSource()->GetLength(); ++i)
        sawCorner |= sub->VertexSource()->GetTexCoord(0, i) == TPointF(0, 1);
    EXPECT_TRUE(sawCorner);

    // "rotation" is in radians and its second angle turns about Y as Babylon's RotationY does
    // (left-handed, row vectors: x' = x cos + z sin, z' = -x sin + z cos): (1, 0, 0) goes to -Z.
    const TPoint3D turned = TPoint3D(1, 0, 0) * orphan->Transform();
    // A tolerance is needed because std::to_string writes the angle with six decimals and the
    // matrix holds rounded sines and cosines.
    EXPECT_NEAR(turned.X, 0.f, 1e-5f);
    EXPECT_NEAR(turned.Y, 0.f, 1e-5f);
    EXPECT_NEAR(turned.Z, -1.f, 1e-5f);
}

// Transforms that do not commute, in the format's row-vector order: scale, then the Euler
// rotation (about Z, then X, then Y), then the position; a child's own transform comes before its
// parent's. A scales x by 2, pitches and yaws a quarter each (x' = x, y' = -z, z' = y about X;
// x' = z, z' = -x about Y) and moves by (0, 0, 5). B under A turns a quarter about Z by its
// quaternion (x onto y) and moves by (1, 0, 0). Worked by hand:
//   A (1,0,0) -> (2,0,0) -> (2,0,0) -> (0,0,-2) -> (0,0,3); (0,1,0) -> (0,0,1) -> (1,0,0) -> (1,0,5);
//     (0,0,1) -> (0,-1,0) -> (0,-1,0) -> (0,-1,5);
//   B (0,0,0) -> (1,0,0) -> A (0,0,3); (1,0,0) -> (0,1,0) -> (1,1,0) -> (2,1,0) -> (2,0,1) -> (1,0,-2) -> (1,0,3).
TEST_F(BabylonReader, ScaleEulerTurnsAndPositionComposeInTheFormatsOrder)
{
    // Equal z and w in the quaternion mean a half angle of 45 degrees, hence a quarter turn. Both
    // are written as 0.707107, which is close enough for the 1e-5 used below.
    const std::string half = std::to_string(std::numbers::pi / 2), h = std::to_string(std::sqrt(0.5));
    TScene scene;
    scene.Meshes = {std::string("{\"id\":\"A\",\"scaling\":[2,1,1],\"rotation\":[") + half + "," + half +
            ",0],\"position\":[0,0,5]," + QuadData + "}",
        std::string("{\"id\":\"B\",\"parentId\":\"A\",\"rotationQuaternion\":[0,0,") + h + "," + h +
            "],\"position\":[1,0,0]," + QuadData + "}"};
    auto model = Load(loader, scene.Text(), "/nonexistent/s.babylon");
    TMeshDef* a = FindMesh(model.get(), "A");
    TMeshDef* b = FindMesh(model.get(), "B");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(Child(a, 0), b);
    // With row vectors the left factor acts first, so B's own transform precedes A's. Swapped, B's
    // origin would go to (0,0,5) and then (1,0,5) instead of (0,0,3).
    const TMatrix3D bWorld = b->Transform() * a->Transform();
    // World is a reference, so the product for B is kept in a local that outlives the table.
    const struct {
        const char* Name;
        const TMatrix3D& World;
        TPoint3D In, Out;
    } cases[] = {
        {"A", a->Transform(), {1, 0, 0}, {0, 0, 3}},
        {"A", a->Transform(), {0, 1, 0}, {1, 0, 5}},
        {"A", a->Transform(), {0, 0, 1}, {0, -1, 5}},
        {"B", bWorld, {0, 0, 0}, {0, 0, 3}},
        {"B", bWorld, {1, 0, 0}, {1, 0, 3}},
    };
    // A's three rows send the unit vectors through, which exposes a swapped axis or a wrong sign;
    // B's two rows then test the composition.
    for (const auto& c : cases) {
        const TPoint3D p = c.In * c.World;
        EXPECT_NEAR(p.X, c.Out.X, 1e-5f) << c.Name << " " << c.In.X << c.In.Y << c.In.Z;
        EXPECT_NEAR(p.Y, c.Out.Y, 1e-5f) << c.Name << " " << c.In.X << c.In.Y << c.In.Z;
        EXPECT_NEAR(p.Z, c.Out.Z, 1e-5f) << c.Name << " " << c.In.X << c.In.Y << c.In.Z;
    }
}

TEST_F(BabylonReader, TrianglesAreTakenInReverseOrder)
{
    TScene scene;
    scene.Meshes = {"{\"id\":\"T\",\"positions\":[0,0,0, 1,0,0, 0,1,0],\"indices\":[0,1,2,0]}"};
    auto model = Load(loader, scene.Text(), "/nonexistent/s.babylon");
    TMeshDef* t = Child(model.get(), 0);
    ASSERT_EQ(t->IndexSource()->GetLength(), 3);
    // The trailing single index is dropped.
    std::vector<TPoint3D> corners;
    // Corners are read through the index list because the order of the stored vertices need not be
    // the file's.
    for (int i = 0; i < 3; ++i) corners.push_back(t->VertexSource()->GetVertex(int32_t(t->IndexSource()->GetIndex(i))));
    // The file's (a, b, c) is handed over as (c, b, a), which the counter-clockwise add stores
    // as (c, a, b).
    ASSERT_EQ(corners.size(), 3u);
    // With a = (0,0,0), b = (1,0,0) and c = (0,1,0), the stored order is c, a, b. That is a
    // rotation of a, b, c, so the winding comes out as in the file.
    EXPECT_EQ(corners[0], TPoint3D(0, 1, 0));
    EXPECT_EQ(corners[1], TPoint3D(0, 0, 0));
    EXPECT_EQ(corners[2], TPoint3D(1, 0, 0));
    // Two trailing indices make no triangle either.
    scene.Meshes = {"{\"id\":\"T\",\"positions\":[0,0,0, 1,0,0, 0,1,0],\"indices\":[0,1,2,0,1]}"};
    // The model returned by Load is a temporary that lives until the end of this statement, so the
    // borrowed child pointer must not be kept beyond it.
    EXPECT_EQ(Child(Load(loader, scene.Text(), "/nonexistent/s.babylon").get(), 0)->IndexSource()->GetLength(), 3);
}

TEST_F(BabylonReader, EmptyAndBrokenScenes)
{
    auto model = Load(loader, "{}", "/nonexistent/s.babylon");
    EXPECT_EQ(model->Id().substr(0, 12), "BabylonModel");
    // Without meshes the list is null rather than empty, so callers must test the pointer first.
    EXPECT_EQ(model->Meshes(), nullptr);

    // Messages are compared in full. A cycle is reported even for a mesh that is its own parent,
    // and for two meshes it names A, the first listed. In the index case one position triple gives
    // one vertex, so index 5 fails the bound as "5 < 1", while a negative index has a message
    // without a bound.
    const struct {
        std::string Text, Message;
    } cases[] = {
        {"nope",
            "failed to read babylon json file \"/nonexistent/s.babylon\" - JSON parse error at offset 1: Invalid "
            "value."},
        {"[1]", "babylon file \"/nonexistent/s.babylon\" holds no JSON object"},
        {"{\"meshes\":[{\"positions\":[]}]}", "mesh id not set: {\"positions\":[]}"},
        {"{\"meshes\":[{\"id\":\"A\"},{\"id\":\"A\"}]}", "mesh id \"A\" used by two meshes"},
        {"{\"meshes\":[{\"id\":\"A\",\"parentId\":\"A\"}]}", "parent links of mesh \"A\" form a cycle"},
        {"{\"meshes\":[{\"id\":\"A\",\"parentId\":\"B\"},{\"id\":\"B\",\"parentId\":\"A\"}]}",
            "parent links of mesh \"A\" form a cycle"},
        {"{\"meshes\":[{\"id\":\"A\",\"position\":[1,2]}]}", "\"position\" needs 3 numbers, 2 given"},
        {"{\"meshes\":[{\"id\":\"A\",\"positions\":[0,0,0],\"indices\":[0,0,5]}]}",
            "failed to read babylon scene - invalid index for vertex position coordinate: 5 < 1"},
        {"{\"meshes\":[{\"id\":\"A\",\"indices\":[-1,0,0]}]}", "invalid index for vertex position coordinate: -1"},
        {"{\"meshes\":[{\"id\":\"A\",\"indices\":[0,0,0],\"subMeshes\":[1]}]}",
            "failed to read babylon scene - Invalid class typecast"},
        {"{\"materials\":[{\"id\":\"M\",\"diffuseTexture\":{\"name\":\"gone.png\"}}]}",
            "texture file \"/nonexistent/gone.png\" not found"},
    };
    // The failed loads run one after another on the same loader, so each case also shows that the
    // one before left it usable.
    for (const auto& c : cases) EXPECT_EQ(Message(c.Text), c.Message) << c.Text;
}

TEST_F(BabylonReader, MutatedScenesRaiseOrLoad)
{
    // The scene is small but holds a material, a quad with normals and texture coordinates, and a
    // sub-mesh, so changes to the text can strike each of these parts of the reader.
    TScene scene;
    scene.Materials = {"{\"id\":\"M\",\"diffuse\":[1,1,1]}"};
    scene.Meshes = {std::string("{\"id\":\"Q\",\"materialId\":\"M\",") + QuadData +
        ",\"subMeshes\":[{\"indexStart\":0,\"indexCount\":6,\"materialIndex\":0}]}"};
    EXPECT_GT(reader_test::ExpectMutationsAreSafe(loader, scene.Text(), "/nonexistent/s.babylon"), 0);
}

TEST_F(BabylonReader, RegistersUnderItsExtension)
{
    // Registration changes a list shared through TVantrelLoader, so the matching finalize call
    // below must follow, or the entry would remain for later tests in the same process. The lookup
    // key includes the dot.
    InitializeBabylonLoaderUnit();
    EXPECT_NE(dynamic_cast<TVantrelLoaderBabylon*>(TVantrelLoader::GetLoaderByExtension(".babylon")), nullptr);
    FinalizeBabylonLoaderUnit();
    EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(".babylon"), nullptr);
}
