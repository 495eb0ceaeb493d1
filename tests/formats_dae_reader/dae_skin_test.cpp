// A hand-made two-bone skin with an animation, the loader's archive and animation-file paths,
// referenced documents, and damaged corpus files.

#include "lib/formats/dae/dae_loader.h"

#include "framework/core/log.h"
#include "framework/core/streams.h"
#include "lib/assets/assets_manager.h"
#include "lib/defs/interpolators.h"
#include "lib/defs/material_def.h"
#include "lib/defs/texture_def.h"
#include "lib/formats/dae/dae_model.h"
#include "lib/utils/zip_file.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/test_support.h"

#include <cmath>

using namespace vantrel;
using test_support::MessageOf;

namespace {

// All tests of this file that load through it share one instance. A load after a failed one
// therefore also shows that the failure left nothing behind that disturbs the next document.
TVantrelLoaderDAE& SkinLoader()
{
    static TVantrelLoaderDAE loader;
    return loader;
}

// The default path matters to the results: the animation of a document takes its id from it, and
// the first test expects "mem.dae". Ownership moves to a pointer of the COLLADA model type.
std::unique_ptr<TDAEModel> SkinRead(const std::string& ABytes, const std::string& APath = "mem.dae")
{
    auto model = reader_test::Load(SkinLoader(), ABytes, APath);
    return std::unique_ptr<TDAEModel>(dynamic_cast<TDAEModel*>(model.release()));
}

// Bone1 at the origin, Bone2 one unit up as its child. Vertex 0 follows Bone1, vertex 1 Bone2,
// vertex 2 both (0.25, 0.75). Bone2 turns from 0 to 90 degrees about Z over two seconds.
const char* kSkinned = R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
 <library_geometries><geometry id="Body-mesh" name="Body">
  <mesh><source id="pos"><float_array id="pa" count="9">1 0 0  1 1 0  0 2 0</float_array>
    <technique_common><accessor source="#pa" count="3" stride="3"/></technique_common></source>
   <vertices id="verts"><input semantic="POSITION" source="#pos"/></vertices>
   <triangles count="1"><input semantic="VERTEX" source="#verts" offset="0"/><p>0 1 2</p></triangles></mesh>
 </geometry></library_geometries>
 <library_controllers><controller id="Skin" name="Rig"><skin source="#Body-mesh">
   <bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</bind_shape_matrix>
   <source id="Skin-joints"><Name_array id="jn" count="2">Bone1
     Bone2</Name_array></source>
   <source id="Skin-bind"><float_array id="ba" count="32">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1
     1 0 0 0 0 1 0 -1 0 0 1 0 0 0 0 1</float_array>
    <technique_common><accessor source="#ba" count="2" stride="16"/></technique_common></source>
   <source id="Skin-weights"><float_array id="wa" count="3">1 0.25 0.75</float_array></source>
   <joints><input semantic="JOINT" source="#Skin-joints"/><input semantic="INV_BIND_MATRIX" source="#Skin-bind"/></joints>
   <vertex_weights count="3"><input semantic="WEIGHT" source="#Skin-weights" offset="1"/>
    <input semantic="JOINT" source="#Skin-joints" offset="0"/>
    <vcount>1 1 2</vcount><v>0 0  1 0  0 1 1 2</v></vertex_weights>
 </skin></controller></library_controllers>
 <library_animations>
  <animation id="Bone2-anim">
   <source id="t"><float_array id="ta" count="2">0 2</float_array></source>
   <source id="m"><float_array id="ma" count="32">1 0 0 0 0 1 0 1 0 0 1 0 0 0 0 1
     0 -1 0 0 1 0 0 1 0 0 1 0 0 0 0 1</float_array>
    <technique_common><accessor source="#ma" count="2" stride="16"/></technique_common></source>
   <source id="i"><Name_array id="ia" count="2">LINEAR BOUNCE</Name_array></source>
   <sampler id="s"><input semantic="INPUT" source="#t"/><input semantic="OUTPUT" source="#m"/>
    <input semantic="INTERPOLATION" source="#i"/></sampler>
   <channel source="#s" target="Bone2/transform"/>
   <animation id="inner">
    <source id="t2"><float_array id="t2a" count="2">0 1</float_array></source>
    <source id="a2"><float_array id="a2a" count="2">0 45</float_array>
     <technique_common><accessor source="#a2a" count="2" stride="1"/></technique_common></source>
    <sampler id="s2"><input semantic="INPUT" source="#t2"/><input semantic="OUTPUT" source="#a2"/></sampler>
    <channel source="#s2" target="Bone1/rotateZ.ANGLE"/>
   </animation>
  </animation>
 </library_animations>
 <library_visual_scenes><visual_scene id="Scene">
  <node id="Armature" name="Armature">
   <node id="Bone1" sid="Bone1" name="Bone1" type="JOINT">
    <node id="Bone2" sid="Bone2" name="Bone2" type="JOINT"><translate>0 1 0</translate></node>
   </node>
  </node>
  <node id="Body" name="Body"><instance_controller url="#Skin"><skeleton>#Bone1</skeleton></instance_controller></node>
 </visual_scene></library_visual_scenes>
</COLLADA>)";

// Compares by component with an absolute tolerance, as the skinned points pass through several
// single-precision matrix products.
void ExpectPointNear(const TPoint3D& A, const TPoint3D& B)
{
    EXPECT_NEAR(A.X, B.X, 1e-4);
    EXPECT_NEAR(A.Y, B.Y, 1e-4);
    EXPECT_NEAR(A.Z, B.Z, 1e-4);
}

} // namespace

TEST(DAESkin, TwoBonesGiveExactWeightsBindPosesAndKeys)
{
    // The capture has to exist before the load, because the message about the skipped channel is
    // written while the document is being read.
    fmx::TLogCapture log;
    const auto model = SkinRead(kSkinned);
    ASSERT_NE(model->Controllers(), nullptr);
    ASSERT_EQ(model->Controllers()->size(), 1u);
    auto* controller = dynamic_cast<TDAEController*>((*model->Controllers())[0].get());
    ASSERT_NE(controller, nullptr);
    // The armature name comes from the controller's name attribute, "Rig", and not from its id,
    // "Skin".
    EXPECT_EQ(controller->FArmature, "Rig");
    // Compares pointers: the controller must deform the very mesh object in the model's tree, not
    // a copy of it.
    EXPECT_EQ(controller->Target(), model->FindChildById("Body-mesh", true));
    TDAESkin* skin = controller->DAESkin();
    // The id is the skin's source as written, with its "#", followed by "_skin".
    EXPECT_EQ(skin->Id(), "#Body-mesh_skin");
    EXPECT_EQ(skin->FJointIds, (std::vector<std::string>{"Bone1", "Bone2"})); // split across the line break
    ASSERT_EQ(skin->LinkedJoints().size(), 2u);
    const TJointRefDef* bone1 = skin->GetJointRef(std::string_view("Bone1"));
    const TJointRefDef* bone2 = skin->GetJointRef(std::string_view("Bone2"));
    ASSERT_TRUE(bone1 && bone2);
    // The v list holds pairs of joint and weight index, shared out by vcount 1 1 2. "0 0" gives
    // vertex 0 to Bone1 with weight 1, "1 0" gives vertex 1 to Bone2 with weight 1, and "0 1 1 2"
    // gives vertex 2 to Bone1 with 0.25 and to Bone2 with 0.75. The WEIGHT input is declared first
    // but has offset 1, so the offsets decide the order, not the declarations.
    EXPECT_EQ(bone1->Indices, (TIntegerArray{0, 2}));
    EXPECT_EQ(bone1->Weights, (TSingleArray{1.0f, 0.25f}));
    EXPECT_EQ(bone2->Indices, (TIntegerArray{1, 2}));
    EXPECT_EQ(bone2->Weights, (TSingleArray{1.0f, 0.75f}));
    // The document's row-major inverse bind matrix of Bone2 (translation -1 in y) lands with
    // its translation in the fourth row.
    EXPECT_FLOAT_EQ(bone2->InvBindMatrix().m42, -1.f);
    // In the document the -1 stands in row two, column four. A matrix copied without transposing
    // would show it here and leave m42 at zero.
    EXPECT_FLOAT_EQ(bone2->InvBindMatrix().m24, 0.f);
    ASSERT_EQ(skin->Skeletons().size(), 1u);
    // The skeleton element's "#Bone1" is resolved to the joint, whose own id has no "#".
    EXPECT_EQ(skin->Skeletons()[0]->Joint()->Id(), "Bone1");
    ASSERT_EQ((*model->Armatures())[0]->Controllers().size(), 1u);

    // One stage for Bone2: the nested animation's channel is no matrix channel and is skipped.
    EXPECT_TRUE(log.Contains("Bone1/rotateZ.ANGLE of animation inner is not a matrix channel"));
    ASSERT_NE(model->Animations(), nullptr);
    TAnimationDef* animation = (*model->Animations())[0].get();
    // The id is the path handed to the loader, which in this case is a bare file name.
    EXPECT_EQ(animation->Id(), "mem.dae");
    ASSERT_EQ(animation->Stages().size(), 1u);
    auto* stage = dynamic_cast<TDAEAnimationStage*>(animation->Stages()[0].get());
    EXPECT_EQ(stage->Id(), "Bone2-anim");
    // The channel target is "Bone2/transform": the part before the slash picks the joint, and the
    // stage points at the model's own joint object.
    EXPECT_EQ(stage->Reference(), model->FindJointById("Bone2"));
    ASSERT_EQ(stage->Interpolators().size(), 1u);
    auto* interpolator = dynamic_cast<TTransformationInterpolatorDef*>(stage->Interpolators()[0].get());
    ASSERT_NE(interpolator, nullptr);
    EXPECT_EQ(interpolator->Id(), "Bone2-anim_Interpolator_0");
    // The input times are 0 and 2 seconds. The interpolator keeps the length apart and stores its
    // keys as shares of it, so the second key is 2 / 2 = 1 and not 2.
    EXPECT_FLOAT_EQ(interpolator->Duration, 2.f);
    ASSERT_EQ(interpolator->KeysCount(), 2);
    EXPECT_FLOAT_EQ(interpolator->Keys()[0]->Key, 0.f);
    EXPECT_FLOAT_EQ(interpolator->Keys()[1]->Key, 1.f);
    // BOUNCE is the second entry of the INTERPOLATION source, so the modes are matched to the keys
    // by position.
    EXPECT_EQ(interpolator->Keys()[1]->Interpolation, TInterpolationType::Bounce);

    // The pose half-way: Bone2 turned by 45 degrees about its own origin (0, 1, 0).
    Single key = 0;
    TInterpolationType type;
    TMatrix3D local;
    // The time is passed as a share of the duration: 0.5 stands for one second of the two.
    ASSERT_TRUE(interpolator->ComputeInterpolatedKey(0.5f, key, type, local));
    const TJointDef* joint1 = bone1->Joint();
    const TMatrix3D global1 = joint1->Transform();
    // Points are row vectors, so the factor on the left acts first: Bone2's animated pose, then
    // its parent's. The key matrix already holds Bone2's offset of one unit in y, which must not
    // be added again.
    const TMatrix3D global2 = local * global1;
    // Joint references count vertices as the document does; the mesh's index map leads from
    // there to the vertices made.
    const std::vector<TPoint3D> positions{{1, 0, 0}, {1, 1, 0}, {0, 2, 0}};
    auto* mesh = dynamic_cast<TMeshDef*>(controller->Target());
    // The made vertices may be ordered differently from the document's, so they are looked up
    // through the index map; the first entry for a document vertex is enough to compare its
    // position.
    const auto made = mesh->GetVertexPositions();
    for (Cardinal i = 0; i < 3; ++i) ExpectPointNear(made[mesh->VertexIndexMap()->Items(i)[0]], positions[i]);
    std::vector<TPoint3D> skinned(3, TPoint3D(0, 0, 0));
    // Adds one joint's share to the skinned points. Read from left to right, a point goes through
    // the bind shape, then into the joint's space by the inverse bind matrix, then out by the
    // joint's present pose. The sum is right without a division because the weights of each vertex
    // add up to 1.
    const auto apply = [&](const TJointRefDef* ARef, const TMatrix3D& AGlobal) {
        const TMatrix3D m = skin->BindShapeMatrix() * ARef->InvBindMatrix() * AGlobal;
        for (size_t k = 0; k < ARef->Indices.size(); ++k) {
            const TPoint3D p = positions[size_t(ARef->Indices[k])] * m;
            skinned[size_t(ARef->Indices[k])] = skinned[size_t(ARef->Indices[k])] + p * ARef->Weights[k];
        }
    };
    apply(bone1, global1);
    apply(bone2, global2);
    // The sine and the cosine of 45 degrees, about 0.7071.
    const float h = std::sqrt(0.5f);
    ExpectPointNear(skinned[0], TPoint3D(1, 0, 0));
    // Vertex 1 at (1, 1, 0) becomes (1, 0, 0) relative to Bone2, turns to (h, h, 0), and is moved
    // back up by one.
    ExpectPointNear(skinned[1], TPoint3D(h, 1 + h, 0));
    // Vertex 2 at (0, 2, 0) keeps its place under Bone1, which gives 0.25 * 2 = 0.5 in y. Under
    // Bone2 it goes to (0, 1, 0), turns to (-h, h, 0) and ends at (-h, 1 + h, 0), taken with
    // weight 0.75. The sum is about (-0.530, 1.780, 0).
    ExpectPointNear(skinned[2], TPoint3D(0.75f * -h, 0.5f + 0.75f * (1 + h), 0));
}

TEST(DAESkin, BadWeightListsRaiseAndMissingJointsAreDroppedWithTheirData)
{
    const std::string doc(kSkinned);
    // Changes the first occurrence in a copy of the document. If the text searched for is not
    // there, find gives npos and replace throws std::out_of_range, so an edit of kSkinned that no
    // longer matches shows up as a failure and not as an unchanged document.
    const auto replaced = [&](const std::string& AFrom, const std::string& ATo) {
        std::string d = doc;
        d.replace(d.find(AFrom), AFrom.size(), ATo);
        return d;
    };
    const auto error = [&](const std::string& ADoc) {
        return MessageOf<EVantrelLoaderException>([&] { SkinRead(ADoc); });
    };
    // vcount adds up to four influences, which need eight numbers. With six, the second influence
    // of vertex 2 has no data.
    EXPECT_NE(error(replaced("<v>0 0  1 0  0 1 1 2</v>", "<v>0 0  1 0  0 1</v>")).find("invalid vertex weight index"),
        std::string::npos);
    // Joint index 5, while the document lists two joints.
    EXPECT_NE(
        error(replaced("<v>0 0  1 0  0 1 1 2</v>", "<v>0 0  5 0  0 1 1 2</v>")).find("invalid vertex weight index"),
        std::string::npos);
    // Weight index 9, while the weight source holds three values.
    EXPECT_NE(
        error(replaced("<v>0 0  1 0  0 1 1 2</v>", "<v>0 0  1 9  0 1 1 2</v>")).find("invalid vertex weight index"),
        std::string::npos);
    // A token that is no integer: the list quoted with its line breaks and tabs as blanks.
    EXPECT_NE(error(replaced("<v>0 0  1 0  0 1 1 2</v>", "<v>0 0\n1 0\t0 1 1 2.5</v>"))
                  .find("unexpected value in integer array string - \"2.5\" in \"0 0 1 0 0 1 1 2.5\" found"),
        std::string::npos);
    // Blanks separate the numbers, a comma does not, so "1,0" is one bad token. The line break
    // before it appears as a blank in the quoted list.
    EXPECT_NE(error(replaced("<vcount>1 1 2</vcount>", "<vcount>1\n1,0 2</vcount>"))
                  .find("unexpected value in integer array string - \"1,0\" in \"1 1,0 2\" found"),
        std::string::npos);
    // The declared count is checked against the values present; a shorter list is not filled up.
    EXPECT_NE(error(replaced("count=\"3\">1 0.25 0.75", "count=\"4\">1 0.25 0.75")).find("(3 found, but 4 expected)"),
        std::string::npos);
    // The names are still there, but without the count attribute the array is taken as giving no
    // joints.
    EXPECT_NE(
        error(replaced("<Name_array id=\"jn\" count=\"2\">", "<Name_array id=\"jn\">")).find("joints not defined"),
        std::string::npos);

    // Joint -1 is the bind shape: the influence is skipped.
    auto model = SkinRead(replaced("<v>0 0  1 0  0 1 1 2</v>", "<v>-1 0  1 0  0 1 1 2</v>"));
    auto* skin = dynamic_cast<TDAEController*>((*model->Controllers())[0].get())->DAESkin();
    // Vertex 0 was the one moved to joint -1, so of Bone1's former {0, 2} just vertex 2 remains.
    EXPECT_EQ(skin->GetJointRef(std::string_view("Bone1"))->Indices, (TIntegerArray{2}));

    // A joint id that names no joint goes, with its weights and bind pose; Bone2 keeps its own.
    fmx::TLogCapture log;
    // Ghost takes position 0 and Bone2 stays at position 1. The assignment releases the previous
    // model, so the skin pointer taken from it must be fetched again before use.
    model = SkinRead(replaced("Bone1\n     Bone2</Name_array>", "Ghost Bone2</Name_array>"));
    EXPECT_TRUE(log.Contains("failed to find joint with id Ghost"));
    skin = dynamic_cast<TDAEController*>((*model->Controllers())[0].get())->DAESkin();
    ASSERT_EQ(skin->LinkedJoints().size(), 1u);
    const TJointRefDef* bone2 = skin->GetJointRef(std::string_view("Bone2"));
    // These are the influences the v list gives to joint index 1. Had the remaining joint been
    // renumbered to 0 before its data was matched, it would have got Ghost's {0, 2}.
    EXPECT_EQ(bone2->Indices, (TIntegerArray{1, 2}));
    // The -1 stands in the second bind matrix; the first is the identity and would give 0. So the
    // matrix, too, is chosen by the joint's position in the document.
    EXPECT_FLOAT_EQ(bone2->InvBindMatrix().m42, -1.f);
}

// ---------------------------------------------------------------------------------- loader

namespace {
// Builds an archive in memory, with the entries in the order given. The result is raw bytes that
// may contain zeros, which a std::string holds because its length is kept apart.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& AEntries)
{
    fmx::TMemoryStream stream;
    TVantrelZipFile zip;
    zip.Open(&stream, zmWrite);
    for (const auto& [name, bytes] : AEntries) zip.Add(TBytes(bytes.begin(), bytes.end()), name, zcDeflate);
    // A zip ends with its central directory, so the archive must be closed before its bytes are
    // taken.
    zip.Close();
    const auto* m = reinterpret_cast<const char*>(stream.Memory());
    // Copies the bytes out, since the stream and its memory end with this function.
    return std::string(m, m + stream.Size());
}

int64_t TotalIndices(const TModelDef& AModel) { return reader_test::Totals(AModel).Indices; }
} // namespace

TEST(DAELoader, ZippedDocumentsLoadAsThePlainOne)
{
    // The plain document's index count is the yardstick: an archive case passes when the same
    // geometry comes out of it.
    const int64_t plain = TotalIndices(*SkinRead(kSkinned));
    const std::string doc(kSkinned);
    // To find the entry "sub/my model.dae", the leading "./" must be dropped and %20 turned into a
    // blank.
    const std::string manifest = "<?xml version=\"1.0\"?><dae_root>./sub/my%20model.dae</dae_root>";
    // The "<broken" entries are decoys that would raise if chosen. In the first case the archive
    // is named .dae, so its content must give it away, and the top-level Model.DAE wins over an
    // earlier nested entry. In the second the manifest wins over a top-level document. In the
    // third a nested document is taken because there is no other.
    struct TCase {
        const char* Name;
        std::string Bytes;
        const char* Path;
    } cases[] = {
        {"dae inside a zip", Zip({{"readme.txt", "x"}, {"deep/other.DAE", "<broken"}, {"Model.DAE", doc}}), "m.dae"},
        {"zae with manifest", Zip({{"sub/my model.dae", doc}, {"manifest.xml", manifest}, {"a.dae", "<broken"}}),
            "m.zae"},
        {"only a nested entry", Zip({{"deep/m.dae", doc}}), "m.zae"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TotalIndices(*SkinRead(c.Bytes, c.Path)), plain);
    }
    EXPECT_NE(MessageOf<EVantrelLoaderException>([] {
        SkinRead(Zip({{"a.txt", "x"}}), "m.zae");
    }).find("zip archive holds no COLLADA document"),
        std::string::npos);

    // The skip stands here so that the hand-made archives above are tested even when the corpus is
    // absent.
    READER_SKIP_WITHOUT_CORPUS();
    const auto dir = reader_test::CorpusDir() / "Collada";
    const int64_t duck = TotalIndices(*SkinRead(reader_test::ReadFile(dir / "duck.dae"), (dir / "duck.dae").string()));
    for (const char* name : {"duck.zae", "duck_nomanifest.zae"})
        EXPECT_EQ(TotalIndices(*SkinRead(reader_test::ReadFile(dir / name), dir / name)), duck) << name;
}

TEST(DAELoader, ImagesOfAZippedDocumentComeFromTheArchiveFolder)
{
    READER_SKIP_WITHOUT_CORPUS();
    const auto collada = reader_test::CorpusDir() / "Collada";
    // Alone in a folder, so that no image beside the archive on disk can stand in.
    test_support::TempDir dir("dae_zae_images");
    // Gives null as soon as a link is absent, be it material, texture, asset or bitmap, so the
    // callers need one check. The pointer is not owned here; the caller keeps the model while it
    // uses the bitmap.
    const auto diffuse = [](TDAEModel& AModel, const char* AMaterial) -> fmx::TBitmap* {
        TMaterialDef* material = AModel.GetMaterial(AMaterial);
        TTextureDef* texture = material ? material->GetTexture(TColorChannelDef::Diffuse) : nullptr;
        return texture && texture->AssetRef() ? texture->AssetRef()->Bitmap() : nullptr;
    };
    for (const char* name : {"duck.zae", "duck_nomanifest.zae"}) {
        SCOPED_TRACE(name);
        reader_test::fs::copy_file(collada / name, dir / name);
        const auto model = SkinRead(reader_test::ReadFile(dir / name), dir / name);
        fmx::TBitmap* bitmap = diffuse(*model, "blinn3");
        ASSERT_NE(bitmap, nullptr);
        EXPECT_GT(bitmap->Width(), 0);
    }

    // The document in "sub/": names resolve in that folder of the archive; absolute names and
    // names that leave it fall back to the bare name there, never to another folder.
    const std::string jpg = reader_test::ReadFile(collada / "duck_sample.jpg");
    // Loads a document from sub/ of an archive and tells whether its diffuse image was decoded.
    // The archive has images at three levels, so a true or false result shows which folder was
    // searched. The path m.zae is not written to disk; the bytes come from memory.
    const auto textured = [&](const std::string& AInitFrom) {
        const std::string doc = R"(<?xml version="1.0"?><COLLADA><library_images><image id="img"><init_from>)" +
            AInitFrom + R"(</init_from></image></library_images>
            <library_effects><effect id="fx"><profile_COMMON><technique sid="t"><lambert><diffuse>
              <texture texture="img"/></diffuse></lambert></technique></profile_COMMON></effect></library_effects>
            <library_materials><material id="mat" name="mat"><instance_effect url="#fx"/></material></library_materials></COLLADA>)";
        fmx::TLogCapture log;
        const auto model = SkinRead(Zip({{"sub/doc.dae", doc}, {"sub/maps/a b.jpg", jpg}, {"sub/b.jpg", jpg},
                                        {"top.jpg", jpg}, {"sub/junk.jpg", "not an image"}}),
            dir / "m.zae");
        return diffuse(*model, "mat") != nullptr;
    };
    // The archive entry has a real blank in its name, so the escape must be decoded before the
    // lookup.
    EXPECT_TRUE(textured("maps/a%20b.jpg"));
    EXPECT_TRUE(textured("./maps/./a%20b.jpg"));
    EXPECT_TRUE(textured("file:///C:/work/b.jpg")); // the bare name beside the document
    // Leaves sub/, so the bare name b.jpg is tried beside the document, and sub/b.jpg exists.
    EXPECT_TRUE(textured("../../x/b.jpg"));
    EXPECT_FALSE(textured("../top.jpg")); // leaves sub/: looked for as sub/top.jpg
    // An absolute name is cut to top.jpg and looked for in sub/. The entry of that name in the
    // archive's root must not be used.
    EXPECT_FALSE(textured("/top.jpg"));
    // The entry is found, but its bytes are no image. The load still succeeds, without a bitmap.
    EXPECT_FALSE(textured("junk.jpg")); // does not decode
    EXPECT_FALSE(textured("missing.png"));
}

TEST(DAELoader, AnimationFilesAddTheirAnimationsToTheModel)
{
    test_support::TempDir dir("dae_anim");
    reader_test::WriteFile(dir / "walk.dae", kSkinned);
    auto options = TVantrelLoadOptions::Create(dir / "model.dae", nullptr, nullptr);
    // The absent file comes first on purpose: its failure is logged and the files after it must
    // still be read.
    options.AdditionalAnimations = {dir / "missing.dae", dir / "walk.dae"};
    fmx::TLogCapture log;
    fmx::TStringStream stream(kSkinned);
    auto model = SkinLoader().LoadModelDefFromStream(&stream, options);
    EXPECT_TRUE(log.Contains("failed to load animation from file implicitly:\r\n" + (dir / "missing.dae")));
    // One animation from the model's own document and one from walk.dae; the absent file leaves no
    // empty entry.
    ASSERT_EQ(model->Animations()->size(), 2u);
    EXPECT_EQ((*model->Animations())[1]->Id(), "walk.dae");
    // Ids are matched against the receiving model, so the added stage moves that model's joint and
    // holds no pointer into the animation file's own scene.
    EXPECT_EQ((*model->Animations())[1]->Stages()[0]->Reference(), model->FindJointById("Bone2"));

    // Onto a model of another reader: refused with the reader's explanation.
    TModelDef other(nullptr, nullptr);
    fmx::TStringStream again(kSkinned);
    EXPECT_NE(MessageOf<EVantrelLoaderException>([&] {
        SkinLoader().LoadAnimationDefFromStream(&other, &again, "x.dae");
    }).find("is not compatible with TDAEModel"),
        std::string::npos);
    // Without a model there is nothing to attach to: the result is null and no exception is
    // raised.
    EXPECT_EQ(SkinLoader().LoadAnimationDefFromStream(nullptr, &again, "x.dae"), nullptr);
}

TEST(DAELoader, AFailedLoadLeavesNoAssetInThePackage)
{
    TVantrelAssetsManager manager;
    TVantrelAssetsPackage* package = manager.AddEmptyPackage("P");
    // The document stops inside an open element, so reading fails after the load has begun.
    fmx::TStringStream stream(std::string("<?xml version=\"1.0\"?><COLLADA><library_geometries>"));
    auto options = TVantrelLoadOptions::Create("/m/broken.dae", package, nullptr);
    EXPECT_THROW(SkinLoader().LoadModelDefFromStream(&stream, options), EVantrelLoaderException);
    // The package outlives the failed load, so an asset entered for the model's file name must be
    // gone again when the exception arrives.
    EXPECT_EQ(package->GetGroup(0)->FindAssetByFilename("/m/broken.dae", false), nullptr);
}

TEST(DAELoader, ReferencedDocumentsResolveInsideTheFolderOnly)
{
    test_support::TempDir dir("dae_refs");
    const auto scene = [](const std::string& ANodes) {
        return "<?xml version=\"1.0\"?><COLLADA><library_visual_scenes><visual_scene id=\"S\">" + ANodes +
            "</visual_scene></library_visual_scenes></COLLADA>";
    };
    reader_test::WriteFile(dir / "parts.dae", scene("<node id=\"Arm\"><translate>1 2 3</translate></node>"));
    // a.dae and b.dae name each other, so following the references without a check would not end.
    reader_test::WriteFile(dir / "a.dae", scene("<node id=\"A\"><instance_node url=\"b.dae#B\"/></node>"));
    reader_test::WriteFile(dir / "b.dae", scene("<node id=\"B\"><instance_node url=\"a.dae#A\"/></node>"));

    // Two references into one file read it once.
    auto model = SkinRead(
        scene("<node id=\"N\"><instance_node url=\"parts.dae#Arm\"/><instance_node url=\"parts.dae#arm\"/></node>"),
        dir / "main.dae");
    const TDAEVisualNode* n = model->FindNodeByUrl("#N", true);
    ASSERT_EQ(n->FChildren.size(), 2u);
    // Both entries are the same node object and not two equal copies, so a node can appear more
    // than once among the children.
    EXPECT_EQ(n->FChildren[0], n->FChildren[1]);
    EXPECT_FLOAT_EQ(n->FChildren[0]->FTransformation.m42, 2.f);

    const auto error = [&](const std::string& AUrl) {
        return MessageOf<EVantrelLoaderException>(
            [&] { SkinRead(scene("<node id=\"N\"><instance_node url=\"" + AUrl + "\"/></node>"), dir / "main.dae"); });
    };
    // The chain is main.dae to a.dae to b.dae and back to a.dae. The main document itself is not
    // part of the circle.
    EXPECT_NE(error("a.dae#A").find("circular reference"), std::string::npos);
    EXPECT_NE(error("../x.dae#A").find("outside the document's folder"), std::string::npos);
    EXPECT_NE(error("/etc/x.dae#A").find("outside the document's folder"), std::string::npos);
    // The name stays inside the folder, so it is not refused. The absent file shows up as a
    // reference that could not be resolved, quoted with its full url.
    EXPECT_NE(error("missing.dae#A").find("Mesh ID missing.dae#A not found"), std::string::npos);
}

TEST(DAELoader, TruncatedAndFlippedCorpusFilesRaiseOrLoad)
{
    READER_SKIP_WITHOUT_CORPUS();
    int raised = 0, variants = 0;
    for (const auto& f : reader_test::CorpusFiles({".dae", ".zae"})) {
        const std::string bytes = reader_test::ReadFile(f);
        if (bytes.size() > 400'000) continue; // the larger files add time, not cases
        SCOPED_TRACE(f.string());
        fmx::TLogCapture quiet;
        raised += reader_test::ExpectMutationsAreSafe(SkinLoader(), bytes, f.string());
        // The total counts 31 variants for each call of the helper above. Should the helper make a
        // different number, this must change with it, or the share checked at the end is wrong.
        variants += 31;
        // Cut in the middle, a document cannot be whole.
        for (size_t cut : {bytes.size() / 3, bytes.size() / 2})
            EXPECT_THROW(SkinRead(bytes.substr(0, cut), f.string()), EVantrelLoaderException) << cut;
    }
    std::printf("%d of %d variants raised\n", raised, variants);
    // More than a third of the variants must raise, which shows that the damage is noticed at all.
    // With no file read both sides are 0 and the check fails, so an empty corpus does not pass
    // unseen.
    EXPECT_GT(raised, variants / 3);
}
