// How a COLLADA document names what it uses: skin joints by a node's sid, name or id, a
// controller used by two instances, a geometry of two elements bound by bind_material, the up
// axis and the "...skeleton" form of a skeleton url; and the controller's joint-node walk.

#include "lib/formats/dae/dae_loader.h"

#include "framework/core/log.h"
#include "lib/defs/material_def.h"
#include "lib/formats/dae/dae_model.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/test_support.h"

using namespace vantrel;
using test_support::MessageOf;

namespace {

// Parses one document held in memory and hands the caller ownership of the model. A document the
// reader refuses surfaces as an exception from here, which the failure checks below catch with
// MessageOf.
std::unique_ptr<TDAEModel> Read(const std::string& ABytes)
{
    // One loader serves every call, so each test also runs on a loader that may have read other
    // documents before; nothing from an earlier read may show in a later model.
    static TVantrelLoaderDAE loader;
    auto model = reader_test::Load(loader, ABytes, "mem.dae");
    // release() gives up the base pointer so that the returned unique_ptr of the derived type
    // becomes the single owner.
    return std::unique_ptr<TDAEModel>(dynamic_cast<TDAEModel*>(model.release()));
}

// Builds the text of a small skinned document: one triangle bound to two nested joints under a
// plain node "Armature". The defaults form a document that loads; a test changes the fields it is
// about and then calls Text(), which reads them afresh each time.
struct TSkinDoc {
    // Attributes of the two joint nodes (id, sid, name) and the names the skin lists.
    std::string Bone1 = R"(id="Bone1" sid="Bone1" name="Bone1")";
    std::string Bone2 = R"(id="Bone2" sid="Bone2" name="Bone2")";
    // Goes into a Name_array whose count is fixed at 2, with two inverse bind matrices beside it,
    // so keep exactly two names here. Their order decides which matrix and which weights each
    // joint gets.
    std::string Joints = "Bone1 Bone2";
    std::string Skeleton = "#Bone1";
    // Sixteen numbers, row by row, with the translation as the last number of the first three
    // rows. The default is the identity, which leaves the mesh where it is.
    std::string BindShape = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";
    // Each instance becomes a scene node of its own, Body0, Body1 and so on, all pointing at the
    // one controller "Skin".
    int Instances = 1;
    // A whole asset element, placed ahead of the libraries; left empty, the document has none.
    std::string Asset;

    // The v list holds pairs of joint index and weight index, and vcount deals them out as 1, 1
    // and 2 pairs. Vertex 0 follows joint 0 with weight 1, vertex 1 follows joint 1 with weight 1,
    // and vertex 2 is split 0.25 to joint 0 and 0.75 to joint 1. The second bind matrix moves y by
    // -1, undoing the second joint's translate of 0 1 0.
    std::string Text() const
    {
        std::string nodes;
        for (int i = 0; i < Instances; ++i)
            nodes += "<node id=\"Body" + std::to_string(i) + "\"><instance_controller url=\"#Skin\"><skeleton>" +
                Skeleton + "</skeleton></instance_controller></node>";
        return R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">)" +
            Asset + R"(
 <library_geometries><geometry id="Body-mesh"><mesh>
   <source id="pos"><float_array id="pa" count="9">1 0 0  1 1 0  0 2 0</float_array>
    <technique_common><accessor source="#pa" count="3" stride="3"/></technique_common></source>
   <vertices id="verts"><input semantic="POSITION" source="#pos"/></vertices>
   <triangles count="1"><input semantic="VERTEX" source="#verts" offset="0"/><p>0 1 2</p></triangles></mesh>
 </geometry></library_geometries>
 <library_controllers><controller id="Skin"><skin source="#Body-mesh">
   <bind_shape_matrix>)" +
            BindShape + R"(</bind_shape_matrix>
   <source id="Skin-joints"><Name_array id="jn" count="2">)" +
            Joints + R"(</Name_array></source>
   <source id="Skin-bind"><float_array id="ba" count="32">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1
     1 0 0 0 0 1 0 -1 0 0 1 0 0 0 0 1</float_array></source>
   <source id="Skin-weights"><float_array id="wa" count="3">1 0.25 0.75</float_array></source>
   <joints><input semantic="JOINT" source="#Skin-joints"/><input semantic="INV_BIND_MATRIX" source="#Skin-bind"/></joints>
   <vertex_weights count="3"><input semantic="JOINT" source="#Skin-joints" offset="0"/>
    <input semantic="WEIGHT" source="#Skin-weights" offset="1"/>
    <vcount>1 1 2</vcount><v>0 0  1 0  0 1 1 2</v></vertex_weights>
 </skin></controller></library_controllers>
 <library_visual_scenes><visual_scene id="Scene">
  <node id="Armature"><node )" +
            Bone1 + R"( type="JOINT"><node )" + Bone2 +
            R"( type="JOINT"><translate>0 1 0</translate></node></node></node>)" + nodes + R"(
 </visual_scene></library_visual_scenes>
</COLLADA>)";
    }
};

// Gives null unless the model has exactly one controller definition, so a test that gets a pointer
// has also shown that no second one was made. The model keeps ownership: the pointer is good only
// while the model lives.
TDAEController* OnlyController(const TDAEModel& AModel)
{
    if (!AModel.Controllers() || AModel.Controllers()->size() != 1) return nullptr;
    return dynamic_cast<TDAEController*>((*AModel.Controllers())[0].get());
}

} // namespace

// A joint's id is its node's sid, else name, else id; the skin may list any of the three.
TEST(DAEJointNames, SkinJointsAreFoundBySidNameOrId)
{
    // Joints is what the skin lists, while Joint1 and Joint2 are the ids the model's joints must
    // end up with. The two differ on purpose: in "by name" the skin lists Bone1.L but the joint is
    // B1, because the sid wins as the joint's id.
    struct TCase {
        const char* Name;
        std::string Bone1, Bone2, Joints, Joint1, Joint2;
    } cases[] = {
        {"by sid", R"(id="Arm_B1" sid="B1" name="Bone1.L")", R"(id="Arm_B2" sid="B2" name="Bone2.L")", "B1 B2", "B1",
            "B2"},
        {"by name", R"(id="Arm_B1" sid="B1" name="Bone1.L")", R"(id="Arm_B2" sid="B2" name="Bone2.L")",
            "Bone1.L Bone2.L", "B1", "B2"},
        {"by id", R"(id="Arm_B1" sid="B1" name="Bone1.L")", R"(id="Arm_B2" sid="B2" name="Bone2.L")", "Arm_B1 Arm_B2",
            "B1", "B2"},
        {"name without sid", R"(id="Arm_B1" name="Bone1.L")", R"(id="Arm_B2" name="Bone2.L")", "Arm_B1 Bone2.L",
            "Bone1.L", "Bone2.L"},
        {"id alone", R"(id="Arm_B1")", R"(id="Arm_B2")", "Arm_B1 Arm_B2", "Arm_B1", "Arm_B2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSkinDoc doc;
        doc.Bone1 = c.Bone1;
        doc.Bone2 = c.Bone2;
        doc.Joints = c.Joints;
        // A skeleton url goes by the node's id, and every case gives the first node the id Arm_B1,
        // whatever the skin lists.
        doc.Skeleton = "#Arm_B1";
        // The capture has to exist before Read, since a joint that isn't found is reported while
        // the document loads.
        fmx::TLogCapture log;
        const auto model = Read(doc.Text());
        EXPECT_FALSE(log.Contains("failed to find joint"));
        ASSERT_NE(model->FindJointById(c.Joint1), nullptr);
        TDAEController* controller = OnlyController(*model);
        ASSERT_NE(controller, nullptr);
        TDAESkin* skin = controller->DAESkin();
        ASSERT_EQ(skin->LinkedJoints().size(), 2u);
        const TJointRefDef* bone2 = skin->GetJointRef(std::string_view(c.Joint2));
        ASSERT_NE(bone2, nullptr);
        EXPECT_EQ(bone2->Joint(), model->FindJointById(c.Joint2));
        // Joint 1 appears in the pairs (1 0) of vertex 1 and (1 2) of vertex 2, hence vertices 1
        // and 2 with weights[0] = 1 and weights[2] = 0.75.
        EXPECT_EQ(bone2->Indices, (TIntegerArray{1, 2}));
        EXPECT_EQ(bone2->Weights, (TSingleArray{1.0f, 0.75f}));
        // The file has -1 at the end of the second row; in memory the translation sits in the
        // fourth row, so it arrives as m42 rather than m24.
        EXPECT_FLOAT_EQ(bone2->InvBindMatrix().m42, -1.f);
        ASSERT_EQ(skin->Skeletons().size(), 1u);
        EXPECT_EQ(skin->Skeletons()[0]->Joint()->Id(), c.Joint1);
    }
    // A name no node carries is still dropped (logged), and a second one refuses the skin.
    TSkinDoc doc;
    doc.Joints = "Bone1 Nobody";
    fmx::TLogCapture log;
    // The temporary model lives until the end of the full expression, so the controller and skin
    // pointers are still good when size() is read.
    EXPECT_EQ(OnlyController(*Read(doc.Text()))->DAESkin()->LinkedJoints().size(), 1u);
    EXPECT_TRUE(log.Contains("skin #Body-mesh_skin failed to find joint with id Nobody"));
    // With both names unknown the exception names Nemo, the second, which shows that the first one
    // alone did not stop the load.
    doc.Joints = "Nobody Nemo";
    EXPECT_NE(MessageOf<EVantrelLoaderException>([&] {
        Read(doc.Text());
    }).find("skin #Body-mesh_skin failed to find joint with id Nemo"),
        std::string::npos);
}

// Exporters write "#<node>skeleton" for the node itself.
TEST(DAEJointNames, SkeletonUrlWithTheSkeletonSuffixNamesItsNode)
{
    TSkinDoc doc;
    // No node has the id Bone1skeleton, so the url can only resolve once the suffix is taken off.
    doc.Skeleton = "#Bone1skeleton";
    const auto model = Read(doc.Text());
    TDAESkin* skin = OnlyController(*model)->DAESkin();
    ASSERT_EQ(skin->Skeletons().size(), 1u);
    EXPECT_EQ(skin->Skeletons()[0]->Joint()->Id(), "Bone1");
}

// The bind-shape matrix moves the skinned mesh once, however many instances use the controller.
TEST(DAEControllerInstances, BindShapeMatrixIsAppliedOnceForTwoInstances)
{
    TSkinDoc doc;
    doc.BindShape = "2 0 0 1  0 2 0 2  0 0 2 3  0 0 0 1"; // row-major: scale 2, translation (1, 2, 3)
    doc.Instances = 2;
    const auto model = Read(doc.Text());
    ASSERT_NE(OnlyController(*model), nullptr);
    // Applied twice, the matrix would give scale 4 and translation (3, 6, 9), since 2 * (2x + t) +
    // t = 4x + 3t. The values below therefore tell one application from two.
    const TMatrix3D m = model->FindChildById("Body-mesh", true)->Transform();
    EXPECT_FLOAT_EQ(m.m11, 2.f);
    EXPECT_FLOAT_EQ(m.m22, 2.f);
    EXPECT_FLOAT_EQ(m.m41, 1.f);
    EXPECT_FLOAT_EQ(m.m42, 2.f);
    EXPECT_FLOAT_EQ(m.m43, 3.f);
    // The file's first row ends in 1, so a matrix copied without transposing would have 1 here
    // instead of 0.
    EXPECT_FLOAT_EQ(m.m14, 0.f);
}

// Each element of a geometry keeps its own symbol; bind_material maps each to its material.
TEST(DAEControllerInstances, TwoElementGeometryTakesBothBoundMaterials)
{
    // Two triangles elements share one vertex source but carry different material symbols. The
    // second is written SYMB while its binding says symB, so it is bound only if case is ignored.
    const std::string doc = R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
 <library_effects><effect id="fxA"/><effect id="fxB"/></library_effects>
 <library_materials><material id="matA" name="matA"><instance_effect url="#fxA"/></material>
  <material id="matB" name="matB"><instance_effect url="#fxB"/></material></library_materials>
 <library_geometries><geometry id="G"><mesh>
   <source id="pos"><float_array id="pa" count="12">0 0 0 1 0 0 1 1 0 0 1 0</float_array>
    <technique_common><accessor source="#pa" count="4" stride="3"/></technique_common></source>
   <vertices id="verts"><input semantic="POSITION" source="#pos"/></vertices>
   <triangles count="1" material="symA"><input semantic="VERTEX" source="#verts" offset="0"/><p>0 1 2</p></triangles>
   <triangles count="1" material="SYMB"><input semantic="VERTEX" source="#verts" offset="0"/><p>0 2 3</p></triangles>
 </mesh></geometry></library_geometries>
 <library_visual_scenes><visual_scene id="Scene"><node id="N"><instance_geometry url="#G"><bind_material>
  <technique_common><instance_material symbol="symA" target="#matA"/><instance_material symbol="symB" target="#matB"/>
  </technique_common></bind_material></instance_geometry></node></visual_scene></library_visual_scenes>
</COLLADA>)";
    const auto model = Read(doc);
    auto* mesh = dynamic_cast<TMeshDef*>(model->FindChildById("G", true));
    ASSERT_NE(mesh, nullptr);
    ASSERT_NE(mesh->Meshes(), nullptr);
    ASSERT_EQ(mesh->Meshes()->size(), 2u);
    const auto* a = dynamic_cast<TCustomMeshDef*>((*mesh->Meshes())[0].get());
    const auto* b = dynamic_cast<TCustomMeshDef*>((*mesh->Meshes())[1].get());
    // Both casts and both materials are checked in one go because the lines below dereference all
    // of them.
    ASSERT_TRUE(a && b && a->Material() && b->Material());
    EXPECT_EQ(a->Material()->Reference, model->GetMaterial("matA"));
    EXPECT_EQ(a->Material()->Id(), "matA");
    // The symbol matches a sub-mesh ignoring letter case.
    EXPECT_EQ(b->Material()->Reference, model->GetMaterial("matB"));
    // Without this, the matA comparison above would also hold if the lookup and the reference were
    // both null.
    EXPECT_NE(model->GetMaterial("matA"), nullptr);
}

TEST(DAEAsset, UpAxisIsReadAsWritten)
{
    struct {
        const char* Text;
        TDAEUpAxisType Axis;
    } cases[] = {{"X_UP", TDAEUpAxisType::X}, {"Y_UP", TDAEUpAxisType::Y}, {"Z_UP", TDAEUpAxisType::Z}};
    for (const auto& c : cases) {
        TSkinDoc doc;
        // The contributor element comes first so that the reader has to get past a sibling with
        // children of its own before it meets up_axis.
        doc.Asset = std::string("<asset><contributor><authoring_tool>Blender</authoring_tool></contributor><up_axis>") +
            c.Text + "</up_axis></asset>";
        EXPECT_EQ(Read(doc.Text())->UpAxis(), c.Axis) << c.Text;
    }
}

// The controller's joint-node walk, and the skin's clearing.
TEST(DAEControllerJoints, LoadJointsFindsEachJointNodeAndLinksItsJoint)
{
    TSkinDoc doc;
    doc.Bone1 = R"(id="Arm_B1" sid="B1" name="Bone1.L")";
    doc.Bone2 = R"(id="Arm_B2" sid="B2" name="Bone2.L")";
    doc.Joints = "B1 B2";
    doc.Skeleton = "#Arm_B1";
    const auto model = Read(doc.Text());
    TDAEController* controller = OnlyController(*model);
    ASSERT_NE(controller, nullptr);
    // Armature is the parent of both joint nodes and has no JOINT type itself, which the failure
    // cases further down rely on.
    TDAEVisualNode* armature = model->FindNodeByUrl("#Armature", true);
    // Loading has already linked the joints, so this call runs on a filled skin and must not link
    // them a second time.
    controller->LoadJoints(model.get(), armature);
    EXPECT_EQ(controller->FArmatureNode, armature);
    ASSERT_EQ(controller->FJointNodes.size(), 2u);
    // The nodes stand in the order of the skin's joint ids: B1 gives the node Arm_B1, B2 the node
    // after it.
    EXPECT_EQ(controller->FJointNodes[0], model->FindVisualNode("Arm_B1"));
    EXPECT_EQ(controller->FJointNodes[1]->FSid, "B2");
    EXPECT_EQ(controller->DAESkin()->LinkedJoints().size(), 2u) << "the joints linked already are kept";

    // Nothing happens without an armature node.
    controller->LoadJoints(model.get(), nullptr);
    // The armature is overwritten even by null, but the joint nodes found by the earlier call stay
    // as they were.
    EXPECT_EQ(controller->FArmatureNode, nullptr);
    EXPECT_EQ(controller->FJointNodes.size(), 2u);

    TDAESkin* skin = controller->DAESkin();
    // The ids are changed directly on the loaded skin. The new one is the third, and the message
    // counts from zero, hence "joint #2".
    skin->FJointIds.push_back("Nobody");
    EXPECT_EQ(MessageOf<EVantrelLoaderException>([&] { controller->LoadJoints(model.get(), armature); }),
        "joint #2 with id=Nobody not found");
    // This id does name a node, but one that is not a joint, so the walk gets past the node search
    // and fails at the next step with another message.
    skin->FJointIds.back() = "Armature";
    EXPECT_NE(
        MessageOf<EVantrelLoaderException>([&] { controller->LoadJoints(model.get(), armature); }).find("no joint"),
        std::string::npos);
    // An id equal to the skin's own stands for the armature node, whose own id names no joint.
    skin->FJointIds.back() = skin->Id();
    // This node's joint is known by its sid B1, so looking for a joint under the node id Arm_B1
    // fails. The message joins the skin's id and the armature node's id with a bar.
    auto* jointArmature = model->FindVisualNode("Arm_B1");
    EXPECT_EQ(MessageOf<EVantrelLoaderException>([&] { controller->LoadJoints(model.get(), jointArmature); }),
        "joint " + skin->Id() + "|Arm_B1 not found in model");

    skin->Cleanup();
    EXPECT_TRUE(skin->FJointIds.empty());
    EXPECT_TRUE(skin->FWeights.empty());
}

// A node url names the first node, in document order, whose id is the url less its "#" or the
// url itself, in any letter case; library nodes come before the scene's.
TEST(DAENodeUrls, FirstNodeInDocumentOrderWhateverTheCase)
{
    // Ids that differ only in case appear in the library and again in the scene, and the names
    // tell the two apart. One id starts with "#" itself, and one node has no id at all.
    const auto model = Read(R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
 <library_nodes><node id="lib" name="first lib"/><node id="Twice" name="library Twice"/></library_nodes>
 <library_visual_scenes><visual_scene id="S">
  <node id="Top" name="Top"><node id="child" name="child"/><node id="#hashed" name="hashed"/></node>
  <node id="twice" name="scene twice"/><node id="Lib" name="second lib"/><node name="no id"/>
 </visual_scene></library_visual_scenes>
 <scene><instance_visual_scene url="#S"/></scene>
</COLLADA>)");
    ASSERT_NE(model, nullptr);
    // "#hashed" matches the id "#hashed" as it stands, while "##hashed" matches it after losing
    // one "#". An empty url or a bare "#" must not pick the node without an id, and the trailing
    // space in "#Top " is not trimmed away.
    const struct {
        const char* Url;
        const char* Name; // of the node found; null: none
    } cases[] = {
        {"#Top", "Top"},
        {"top", "Top"},
        {"#CHILD", "child"},
        {"Child", "child"},
        {"#twice", "library Twice"},
        {"TWICE", "library Twice"},
        {"#lib", "first lib"},
        {"LIB", "first lib"},
        {"#hashed", "hashed"},
        {"##hashed", "hashed"},
        {"#HASHED", "hashed"},
        {"#", nullptr},
        {"", nullptr},
        {"#Top ", nullptr},
        {"#nothing", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        // With false a url that matches nothing gives null; the same lookup with true, at the end
        // of this test, throws.
        const TDAEVisualNode* node = model->FindNodeByUrl(c.Url, false);
        if (!c.Name) {
            EXPECT_EQ(node, nullptr);
            continue;
        }
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->FName, c.Name);
    }
    EXPECT_NE(MessageOf<EVantrelLoaderException>([&] {
        model->FindNodeByUrl("#nothing", true);
    }).find("Mesh ID #nothing not found"),
        std::string::npos);
}

// Past a few look-ups the geometry URLs are answered from an index: the same first mesh of a
// deep walk whose id is the URL, or the URL less its "#", in any letter case.
TEST(DAEGeometryUrls, ManyInstancesFindTheFirstMatchingMesh)
{
    // The order matters, as the first match wins: Dup stands before dup, G2 before "#G2", and "#H"
    // before H.
    const char* const ids[] = {
        "G0", "G1", "G2", "G3", "G4", "G5", "G6", "G7", "G8", "G9", "G10", "G11", "Dup", "dup", "#G2", "#H", "H"};
    std::string geometries;
    for (const char* id : ids)
        geometries += std::string("<geometry id=\"") + id + R"("><mesh>
   <source id="p"><float_array id="a" count="9">1 0 0  1 1 0  0 2 0</float_array>
    <technique_common><accessor source="#a" count="3" stride="3"/></technique_common></source>
   <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
   <triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles></mesh></geometry>)";
    // The row order is part of the test, because the nodes are written and read in this order and
    // the number of look-ups so far decides which way a url is answered. For "#G2" both G2 and
    // "#G2" match and the earlier G2 wins; for "#H" the id "#H" comes first; "h" matches only H.
    const struct {
        const char* Url;
        const char* Mesh; // the id of the mesh the node places
    } cases[] = {
        // Found by walking the definitions.
        {"#G0", "G0"},
        {"#g1", "G1"},
        {"G3", "G3"},
        {"#G4", "G4"},
        {"#G6", "G6"},
        {"#G8", "G8"},
        {"#G9", "G9"},
        {"#g10", "G10"},
        // From here on by the index.
        {"#G11", "G11"},
        {"#g5", "G5"},
        {"g7", "G7"},
        {"#DUP", "Dup"},
        {"#G2", "G2"},
        {"#H", "#H"},
        {"h", "H"},
    };
    // Node N0 places the first case's geometry, N1 the second's, and so on, so that a result can
    // be traced back to its row by the node's id.
    std::string nodes;
    for (size_t i = 0; i < std::size(cases); ++i)
        nodes += "<node id=\"N" + std::to_string(i) + "\"><instance_geometry url=\"" + cases[i].Url + "\"/></node>";
    const auto model = Read(R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
 <library_geometries>)" +
        geometries + R"(</library_geometries>
 <library_visual_scenes><visual_scene id="S">)" +
        nodes + R"(</visual_scene></library_visual_scenes>
 <scene><instance_visual_scene url="#S"/></scene>
</COLLADA>)");
    ASSERT_NE(model, nullptr);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].Url);
        const TDAEVisualNode* node = model->FindNodeByUrl("#N" + std::to_string(i), false);
        ASSERT_NE(node, nullptr);
        // Checked before indexing: each node has one instance_geometry and so must place exactly
        // one mesh.
        ASSERT_EQ(node->FMesh.size(), 1u);
        ASSERT_NE(node->FMesh[0], nullptr);
        EXPECT_EQ(node->FMesh[0]->Id(), cases[i].Mesh);
    }
    // The unknown url comes after all the rows above, so it is the index that has to report the
    // miss, with the url quoted as written.
    EXPECT_NE(MessageOf<EVantrelLoaderException>([&] {
        Read(R"(<?xml version="1.0"?><COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
 <library_geometries>)" +
            geometries + R"(</library_geometries><library_visual_scenes><visual_scene id="S">)" + nodes +
            R"(<node id="X"><instance_geometry url="#nothing"/></node></visual_scene></library_visual_scenes>
 <scene><instance_visual_scene url="#S"/></scene></COLLADA>)");
    }).find("Mesh ID #nothing not found"),
        std::string::npos);
}
