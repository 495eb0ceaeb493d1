// A skinned mesh whose own node carries a transform, below a parent that also holds the skeleton:
// the parent reaches the vertices once, through the joints, and the mesh node's own transform
// not at all (glTF and COLLADA both skin into the joints' world). Checked on the scene's
// skinned vertices, against places worked by hand.
//
// The one rig, written in both formats:
//   Rig   turns a quarter about Z after scaling x by 2: (x, y, z) -> (-y, 2x, z);
//   Bone  under Rig, moved by (0, 2, 0), turned about Z from 0 at 0 s to 180 degrees at 1 s (glTF:
//         a key of 90 degrees at 0.5 s, as its quaternions cannot carry half a turn in one span);
//   Body  under Rig as well, moved by (0, 0, 5) and scaled by 3 (both to be ignored); its
//         three vertices (0, 0, 0), (0, 1, 0), (0, 0, 1) belong to Bone with weight 1;
//   the bind: v -> v + (1, -2, 0) (glTF: the inverse bind matrix; COLLADA: a bind shape move by
//   (1, 0, 0) and an inverse bind move by (0, -2, 0)).
// Skinned v = Rig Bone(t) (v + (1, -2, 0)). At rest Bone is the move alone: Rig (v + (1, 0, 0)).
// At 0.5 s Bone turns a quarter: (0, 0, 0) -> (1, -2, 0) -> (2, 1, 0) -> (2, 3, 0) -> (-3, 4, 0),
// and likewise for the others.

#include "tests/scene_pose/gltf_fixture.h"
#include "tests/scene_pose/pose_check.h"
#include "tests/support/test_support.h"

#include <fstream>

namespace pose_check {
namespace {

const TPose AtRest = {{0, 2, 0}, {-1, 2, 0}, {0, 2, 1}};
const TPose HalfWay = {{-3, 4, 0}, {-3, 2, 0}, {-3, 4, 1}};

std::string PointsText(const TPose& APose)
{
    std::string s;
    for (const TPoint3D& p : APose)
        s += "(" + TGLTFWriter::Num(p.X) + ", " + TGLTFWriter::Num(p.Y) + ", " + TGLTFWriter::Num(p.Z) + ") ";
    return s;
}

void ExpectSkinnedAsWorkedOut(const std::string& AFile)
{
    pose_sampler::TPoseSampler sampler(AFile);
    ASSERT_TRUE(sampler.Loaded()) << sampler.Error();
    const TPose rest = sampler.BindPose();
    EXPECT_EQ(rest.size(), 3u) << PointsText(rest);
    EXPECT_LE(SetDistance(rest, AtRest), 1e-4) << "at rest: " << PointsText(rest);
    const TPose half = sampler.PoseAt(0.5);
    EXPECT_LE(SetDistance(half, HalfWay), 1e-4) << "at 0.5 s: " << PointsText(half);
    // The independent evaluation of the same file agrees with the places worked by hand.
    const TReference reference = ReferenceAt(AFile, {0, 0.5});
    ASSERT_TRUE(reference.Error.empty()) << reference.Error;
    EXPECT_LE(SetDistance(reference.Poses[0], AtRest), 1e-5) << "reference: " << PointsText(reference.Poses[0]);
    EXPECT_LE(SetDistance(reference.Poses[1], HalfWay), 1e-5) << "reference: " << PointsText(reference.Poses[1]);
}

TEST_F(PoseCheck, GltfSkinnedNodeTransformIsNotAppliedAndTheSharedParentOnce)
{
    test_support::TempDir dir("skinned_node_gltf");
    TGLTFWriter w;
    const int pos = w.Floats({0, 0, 0, 0, 1, 0, 0, 0, 1}, "VEC3", true);
    const int jnt = w.Joints({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const int wgt = w.Floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "VEC4");
    const int idx = w.Indices({0, 1, 2});
    TColumnMatrix bind;
    bind.M[12] = 1, bind.M[13] = -2;
    std::vector<float> ibm;
    bind.AppendTo(ibm);
    const int ibms = w.Floats(ibm, "MAT4");
    const int times = w.Floats({0, 0.5f, 1}, "SCALAR", true);
    std::vector<float> turns;
    for (double a : {0.0, 90.0, 180.0})
        for (float v : TurnZ(a)) turns.push_back(v);
    const int values = w.Floats(turns, "VEC4");
    const std::vector<float> quarter = TurnZ(90);
    const std::string file = dir / "skinned_node.gltf";
    w.Write(file,
        "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":["
        "{\"name\":\"Rig\",\"rotation\":[0,0," +
            TGLTFWriter::Num(quarter[2]) + "," + TGLTFWriter::Num(quarter[3]) +
            "],\"scale\":[2,1,1],\"children\":[1,2]},"
            "{\"name\":\"Bone\",\"translation\":[0,2,0]},"
            "{\"name\":\"Body\",\"mesh\":0,\"skin\":0,\"translation\":[0,0,5],\"scale\":[3,3,3]}],"
            "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" +
            std::to_string(pos) + ",\"JOINTS_0\":" + std::to_string(jnt) + ",\"WEIGHTS_0\":" + std::to_string(wgt) +
            "},\"indices\":" + std::to_string(idx) +
            "}]}],"
            "\"skins\":[{\"joints\":[1],\"skeleton\":1,\"inverseBindMatrices\":" +
            std::to_string(ibms) +
            "}],"
            "\"animations\":[{\"channels\":[{\"sampler\":0,\"target\":{\"node\":1,\"path\":\"rotation\"}}],"
            "\"samplers\":[{\"input\":" +
            std::to_string(times) + ",\"output\":" + std::to_string(values) + "}]}]");
    ExpectSkinnedAsWorkedOut(file);
}

TEST_F(PoseCheck, ColladaSkinnedNodeTransformIsNotAppliedAndTheSharedParentOnce)
{
    test_support::TempDir dir("skinned_node_dae");
    const std::string doc = R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
 <asset><up_axis>Y_UP</up_axis></asset>
 <library_geometries><geometry id="G"><mesh>
   <source id="pos"><float_array id="pa" count="9">0 0 0  0 1 0  0 0 1</float_array>
    <technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/>
     <param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
   <vertices id="verts"><input semantic="POSITION" source="#pos"/></vertices>
   <triangles count="1"><input semantic="VERTEX" source="#verts" offset="0"/><p>0 1 2</p></triangles></mesh>
 </geometry></library_geometries>
 <library_controllers><controller id="Skin"><skin source="#G">
   <bind_shape_matrix>1 0 0 1  0 1 0 0  0 0 1 0  0 0 0 1</bind_shape_matrix>
   <source id="Skin-joints"><Name_array id="jn" count="1">Bone</Name_array>
    <technique_common><accessor source="#jn" count="1" stride="1"><param name="JOINT" type="name"/></accessor>
    </technique_common></source>
   <source id="Skin-bind"><float_array id="ba" count="16">1 0 0 0  0 1 0 -2  0 0 1 0  0 0 0 1</float_array>
    <technique_common><accessor source="#ba" count="1" stride="16"><param name="TRANSFORM" type="float4x4"/>
    </accessor></technique_common></source>
   <source id="Skin-weights"><float_array id="wa" count="1">1</float_array>
    <technique_common><accessor source="#wa" count="1" stride="1"><param name="WEIGHT" type="float"/></accessor>
    </technique_common></source>
   <joints><input semantic="JOINT" source="#Skin-joints"/><input semantic="INV_BIND_MATRIX" source="#Skin-bind"/></joints>
   <vertex_weights count="3"><input semantic="JOINT" source="#Skin-joints" offset="0"/>
    <input semantic="WEIGHT" source="#Skin-weights" offset="1"/>
    <vcount>1 1 1</vcount><v>0 0 0 0 0 0</v></vertex_weights>
 </skin></controller></library_controllers>
 <library_animations><animation id="turn">
   <source id="turn-in"><float_array id="ti" count="2">0 1</float_array>
    <technique_common><accessor source="#ti" count="2" stride="1"><param name="TIME" type="float"/></accessor>
    </technique_common></source>
   <source id="turn-out"><float_array id="to" count="2">0 180</float_array>
    <technique_common><accessor source="#to" count="2" stride="1"><param name="ANGLE" type="float"/></accessor>
    </technique_common></source>
   <source id="turn-ip"><Name_array id="tp" count="2">LINEAR LINEAR</Name_array>
    <technique_common><accessor source="#tp" count="2" stride="1"><param name="INTERPOLATION" type="name"/>
    </accessor></technique_common></source>
   <sampler id="turn-s"><input semantic="INPUT" source="#turn-in"/><input semantic="OUTPUT" source="#turn-out"/>
    <input semantic="INTERPOLATION" source="#turn-ip"/></sampler>
   <channel source="#turn-s" target="Bone/rz.ANGLE"/>
 </animation></library_animations>
 <library_visual_scenes><visual_scene id="Scene">
  <node id="Rig" name="Rig"><rotate>0 0 1 90</rotate><scale>2 1 1</scale>
   <node id="Bone" sid="Bone" name="Bone" type="JOINT"><translate sid="t">0 2 0</translate>
    <rotate sid="rz">0 0 1 0</rotate></node>
   <node id="Body" name="Body"><translate>0 0 5</translate><scale>3 3 3</scale>
    <instance_controller url="#Skin"><skeleton>#Bone</skeleton></instance_controller></node>
  </node>
 </visual_scene></library_visual_scenes>
 <scene><instance_visual_scene url="#Scene"/></scene>
</COLLADA>)";
    const std::string file = dir / "skinned_node.dae";
    std::ofstream(file) << doc;
    ExpectSkinnedAsWorkedOut(file);
}

} // namespace
} // namespace pose_check
