// Where nodes place their meshes when the transforms do not commute: a child below a parent
// that is turned and scaled unevenly, and a skinned mesh instanced two levels down.
#include "lib/formats/dae/dae_loader.h"

#include "lib/formats/dae/dae_model.h"
#include "tests/support/reader_test_support.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

std::unique_ptr<TDAEModel> ReadPlaced(const std::string& AScene)
{
    static TVantrelLoaderDAE loader;
    const std::string text = R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
 <library_geometries><geometry id="G"><mesh>
   <source id="pos"><float_array id="pa" count="9">0 0 0  0 1 0  0 0 1</float_array>
    <technique_common><accessor source="#pa" count="3" stride="3"/></technique_common></source>
   <vertices id="verts"><input semantic="POSITION" source="#pos"/></vertices>
   <triangles count="1"><input semantic="VERTEX" source="#verts" offset="0"/><p>0 1 2</p></triangles></mesh>
 </geometry></library_geometries>
 <library_controllers><controller id="Skin"><skin source="#G">
   <bind_shape_matrix>1 0 0 1  0 1 0 0  0 0 1 0  0 0 0 1</bind_shape_matrix>
   <source id="Skin-joints"><Name_array id="jn" count="1">Bone</Name_array></source>
   <source id="Skin-bind"><float_array id="ba" count="16">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</float_array></source>
   <source id="Skin-weights"><float_array id="wa" count="1">1</float_array></source>
   <joints><input semantic="JOINT" source="#Skin-joints"/><input semantic="INV_BIND_MATRIX" source="#Skin-bind"/></joints>
   <vertex_weights count="3"><input semantic="JOINT" source="#Skin-joints" offset="0"/>
    <input semantic="WEIGHT" source="#Skin-weights" offset="1"/>
    <vcount>1 1 1</vcount><v>0 0 0 0 0 0</v></vertex_weights>
 </skin></controller></library_controllers>
 <library_visual_scenes><visual_scene id="Scene">
  <node id="Bone" sid="Bone" type="JOINT"/>)" +
        AScene + R"(
 </visual_scene></library_visual_scenes>
</COLLADA>)";
    auto model = reader_test::Load(loader, text, "mem.dae");
    return std::unique_ptr<TDAEModel>(dynamic_cast<TDAEModel*>(model.release()));
}

void ExpectPlaced(const TMatrix3D& AMatrix, const std::vector<std::pair<TPoint3D, TPoint3D>>& APoints)
{
    for (const auto& [in, out] : APoints) {
        const TPoint3D got = in * AMatrix;
        EXPECT_NEAR(got.X, out.X, 1e-5f) << "(" << in.X << ", " << in.Y << ", " << in.Z << ")";
        EXPECT_NEAR(got.Y, out.Y, 1e-5f) << "(" << in.X << ", " << in.Y << ", " << in.Z << ")";
        EXPECT_NEAR(got.Z, out.Z, 1e-5f) << "(" << in.X << ", " << in.Y << ", " << in.Z << ")";
    }
}

// The parent turns a quarter about Z after scaling x by 2 (column vectors: P = R S); the
// child moves by (1, 0, 0). World = R S (T p): worked out by hand for each point.
const std::string TurnedParent = R"(<node id="P"><rotate>0 0 1 90</rotate><scale>2 1 1</scale>)";

} // namespace

TEST(DAEPlacement, AChildBelowATurnedUnevenlyScaledParent)
{
    const auto model = ReadPlaced(
        TurnedParent + R"(<node id="C"><translate>1 0 0</translate><instance_geometry url="#G"/></node></node>)");
    TTransformDef* mesh = model->FindChildById("G", true);
    ASSERT_NE(mesh, nullptr);
    // (0, 0, 0) -> (1, 0, 0) -> (2, 0, 0) -> (0, 2, 0); (0, 1, 0) -> (1, 1, 0) -> (2, 1, 0) -> (-1, 2, 0).
    ExpectPlaced(mesh->Transform(),
        {{TPoint3D(0, 0, 0), TPoint3D(0, 2, 0)}, {TPoint3D(0, 1, 0), TPoint3D(-1, 2, 0)},
            {TPoint3D(0, 0, 1), TPoint3D(0, 2, 1)}});
}

TEST(DAEPlacement, ASkinnedMeshTwoLevelsDownTakesItsBindShapeThenThePathOnce)
{
    const auto model = ReadPlaced(TurnedParent +
        R"(<node id="C"><translate>1 0 0</translate><node id="Q"><translate>0 0 5</translate>
             <instance_controller url="#Skin"><skeleton>#Bone</skeleton></instance_controller></node></node></node>)");
    TTransformDef* mesh = model->FindChildById("G", true);
    ASSERT_NE(mesh, nullptr);
    // Bind shape (1, 0, 0), Q (0, 0, 5), C (1, 0, 0), then the parent (which does not commute
    // with the bind shape's move): (0, 1, 0) -> (1, 1, 0) -> (1, 1, 5) -> (2, 1, 5) -> (4, 1, 5) -> (-1, 4, 5).
    ExpectPlaced(mesh->Transform(),
        {{TPoint3D(0, 0, 0), TPoint3D(0, 4, 5)}, {TPoint3D(0, 1, 0), TPoint3D(-1, 4, 5)},
            {TPoint3D(0, 0, 1), TPoint3D(0, 4, 6)}});
}
