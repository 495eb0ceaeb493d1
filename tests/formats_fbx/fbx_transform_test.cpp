// Node placement as FBX defines it: rotation order, active rotations, geometric transforms,
// negative scaling, inheritance and "Limb" skeletons. Every expected matrix is worked out by
// hand from v' = v Sp^-1 S Sp Soff Rp^-1 Rpost^-1 R Rpre Rp Roff T (row vectors, right-handed
// turns: X by 90 takes y to z, Y by 90 takes z to x, Z by 90 takes x to y).

#include "lib/formats/fbx/fbx_loader.h"

#include "lib/defs/animation_def.h"
#include "lib/defs/interpolators.h"
#include "lib/defs/skeleton_def.h"
#include "lib/formats/fbx/fbx_model.h"
#include "tests/formats_fbx/fbx_writer.h"
#include "tests/support/reader_test_support.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace vantrel;
using namespace fbx_test;

namespace {

// The images of e_x, e_y, e_z (rows 1 to 3) and of the origin (row 4).
using TImages = std::vector<std::vector<float>>;

void ExpectImages(const TMatrix3D& m, const TImages& AExpected, float ATolerance = 1e-5f)
{
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(m(r, k), AExpected[size_t(r)][size_t(k)], ATolerance) << r << "," << k;
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(m(r, 3), 0, 1e-6f);
    EXPECT_NEAR(m(3, 3), 1, 1e-6f);
}

TMatrix3D WorldOf(const TTransformDef* ADef)
{
    TMatrix3D m = TMatrix3D::Identity();
    for (const TTransformDef* d = ADef; d; d = d->GetOwner()) m = m * d->Transform();
    return m;
}

// A unit triangle geometry (0,0,0), (1,0,0), (0,1,0) with one normal per corner along +z.
Node Triangle(int64_t id)
{
    return N("Geometry", {L(id), S(ObjName("tri", "Geometry")), S("Mesh")},
        {N("Vertices", {ArrD({0, 0, 0, 1, 0, 0, 0, 1, 0})}), N("PolygonVertexIndex", {ArrI({0, 1, -3})}),
            Layer("LayerElementNormal", "ByPolygonVertex", "Direct",
                {N("Normals", {ArrD({0, 0, 1, 0, 0, 1, 0, 0, 1})})})});
}

// A mesh model with a triangle of its own, under AParent (0: the root).
void AddMesh(Scene& AScene, int64_t AId, const std::string& AName, int64_t AParent, std::vector<Node> AEntries)
{
    AScene.Model(AId, AName, "Mesh", std::move(AEntries));
    AScene.Objects.push_back(Triangle(AId + 1000));
    AScene.OO(AId + 1000, AId);
    AScene.OO(AId, AParent);
}

Node Enum(const std::string& AName, int32_t AValue) { return P(AName, "enum", {I(AValue)}); }
Node Bool(const std::string& AName, bool AValue) { return P(AName, "bool", {I(AValue ? 1 : 0)}); }

class FBXTransformTest : public ::testing::Test
{
protected:
    TVantrelLoaderFBX loader;
    TModelDefPtr Read(const Scene& s) { return reader_test::Load(loader, s.Bytes(), "scene.fbx"); }
    static TMeshDef* MeshOf(TModelDef* AModel, const std::string& AId)
    {
        return dynamic_cast<TMeshDef*>(AModel->FindChildById(AId, true));
    }
    // The mesh's vertices in the world match the points, in any order.
    static void ExpectWorldCorners(const TMeshDef* AMesh, const std::vector<TPoint3D>& APoints)
    {
        std::vector<TPoint3D> got;
        const TMatrix3D w = WorldOf(AMesh);
        for (int i = 0; i < AMesh->VertexSource()->GetLength(); ++i)
            got.push_back(AMesh->VertexSource()->GetVertex(i) * w);
        ASSERT_EQ(got.size(), APoints.size());
        for (const TPoint3D& p : APoints) {
            const bool found = std::any_of(got.begin(), got.end(), [&](const TPoint3D& q) {
                return std::fabs(p.X - q.X) < 1e-5f && std::fabs(p.Y - q.Y) < 1e-5f && std::fabs(p.Z - q.Z) < 1e-5f;
            });
            EXPECT_TRUE(found) << p.X << " " << p.Y << " " << p.Z;
        }
    }
};

} // namespace

// Rotation (90, 90, 90) in each of the six orders: the first letter turns first. An animated
// rotation keeps the node's order.
TEST_F(FBXTransformTest, RotationOrderTurnsTheAxesInItsOrder)
{
    const TImages expected[6] = {
        {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}}, // XYZ
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 0}}, // XZY
        {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 0}}, // YZX
        {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 0, 0}}, // YXZ
        {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {0, 0, 0}}, // ZXY
        {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}, {0, 0, 0}}, // ZYX
    };
    for (int order = 0; order < 6; ++order) {
        SCOPED_TRACE(order);
        Scene s;
        AddMesh(s, 100, "Box", 0, {P3("Lcl Rotation", "Lcl Rotation", 90, 90, 90), Enum("RotationOrder", order)});
        // A curve turning the node from (0, 0, 0) to (90, 90, 90) in one second.
        s.Object("AnimationStack", 500, "Turn", "AnimStack", "");
        s.Object("AnimationLayer", 501, "Base", "AnimLayer", "");
        s.Object("AnimationCurveNode", 502, "R", "AnimCurveNode", "");
        s.OO(501, 500);
        s.OO(502, 501);
        s.OP(502, 100, "Lcl Rotation");
        const char* axes[] = {"d|X", "d|Y", "d|Z"};
        for (int c = 0; c < 3; ++c) {
            s.Object("AnimationCurve", 510 + c, "", "AnimCurve", "",
                {N("KeyVer", {I(4009)}), N("KeyTime", {ArrL({0, FBXTicksPerSecond})}),
                    N("KeyValueFloat", {ArrF({0, 90})}), N("KeyAttrFlags", {ArrI({0x4})})});
            s.OP(510 + c, 502, axes[c]);
        }
        auto model = Read(s);
        ExpectImages(MeshOf(model.get(), "Box")->Transform(), expected[order]);
        TAnimationStageDef* stage = (*model->Animations())[0]->FindStageById("Box");
        ASSERT_NE(stage, nullptr);
        auto* merged = dynamic_cast<TTransformationInterpolatorDef*>(stage->Interpolators()[0].get());
        ASSERT_NE(merged, nullptr);
        ExpectImages(merged->Keys().back()->Value, expected[order]);
    }
}

// Pre- and post-rotation count for an active rotation only, and not where the rotation space
// is for the limits alone. Pre-rotation Z 90 after the rotation X 90: e_x -> y, e_y -> z -> z,
// e_z -> -y -> x. Pre- and post-rotation turn in XYZ order whatever the node's order.
TEST_F(FBXTransformTest, PreAndPostRotationNeedAnActiveRotation)
{
    const TImages plain = {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {0, 0, 0}};
    const TImages withPre = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}};
    struct Case {
        const char* Name;
        std::vector<Node> Switches;
        const TImages* Expected;
    };
    const Case cases[] = {
        {"no RotationActive", {}, &plain},
        {"RotationActive 0", {Bool("RotationActive", false)}, &plain},
        {"RotationActive 1", {Bool("RotationActive", true)}, &withPre},
        {"limits only", {Bool("RotationActive", true), Bool("RotationSpaceForLimitOnly", true)}, &plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<Node> entries = {
            P3("Lcl Rotation", "Lcl Rotation", 90, 0, 0), P3("PreRotation", "Vector3D", 0, 0, 90)};
        for (const Node& n : c.Switches) entries.push_back(n);
        Scene s;
        AddMesh(s, 100, "Box", 0, entries);
        auto model = Read(s);
        ExpectImages(MeshOf(model.get(), "Box")->Transform(), *c.Expected);
    }
    // Post-rotation Y 90 (undone) and pre-rotation (90, 90, 0) in XYZ order, though the node's
    // order is YXZ, and no rotation of its own: e_x -> (Y by -90) z -> (X 90) -y -> (Y 90) -y;
    // e_y -> y -> z -> x; e_z -> -x -> -x -> z.
    Scene s;
    AddMesh(s, 100, "Box", 0,
        {P3("PreRotation", "Vector3D", 90, 90, 0), P3("PostRotation", "Vector3D", 0, 90, 0), Enum("RotationOrder", 3),
            Bool("RotationActive", true)});
    auto model = Read(s);
    ExpectImages(MeshOf(model.get(), "Box")->Transform(), {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}});
}

// The geometric transform moves the node's own geometry, never its children.
TEST_F(FBXTransformTest, GeometricTransformPlacesOnlyTheNodesOwnGeometry)
{
    Scene s;
    AddMesh(s, 100, "Parent", 0,
        {P3("Lcl Translation", "Lcl Translation", 10, 0, 0), P3("GeometricTranslation", "Vector3D", 0, 0, 5),
            P3("GeometricRotation", "Vector3D", 0, 0, 90), P3("GeometricScaling", "Vector3D", 2, 2, 2)});
    AddMesh(s, 200, "Child", 100, {P3("Lcl Translation", "Lcl Translation", 0, 1, 0)});
    auto model = Read(s);
    TMeshDef* parent = MeshOf(model.get(), "Parent");
    TMeshDef* child = MeshOf(model.get(), "Child");
    EXPECT_EQ(child->GetOwner(), parent);
    // Parent corners: scaled by 2, turned about Z by 90, moved by (0, 0, 5), then by (10, 0, 0).
    ExpectWorldCorners(parent, {{10, 0, 5}, {10, 2, 5}, {8, 0, 5}});
    // The normals turn with the geometry: +z stays +z under a turn about Z.
    const fmx::TVertexBuffer* vb = parent->VertexSource();
    for (int i = 0; i < vb->GetLength(); ++i) EXPECT_NEAR(vb->GetNormal(i).Z, 1, 1e-5f);
    // The child: its own translation under the parent's, nothing of the parent's geometry.
    ExpectWorldCorners(child, {{10, 1, 0}, {11, 1, 0}, {10, 2, 0}});
}

// A negative scaling mirrors once: the matrix holds the file's scaling, the translation keeps
// its sign, and a mesh seen mirrored in the world draws its back faces (twice mirrored: its
// front faces again).
TEST_F(FBXTransformTest, NegativeScalingMirrorsOnce)
{
    Scene s;
    AddMesh(s, 100, "Flipped", 0,
        {P3("Lcl Translation", "Lcl Translation", 1, 2, 3), P3("Lcl Scaling", "Lcl Scaling", -1, -1, -1)});
    AddMesh(
        s, 200, "Offset", 0, {P3("Lcl Scaling", "Lcl Scaling", -1, 1, 1), P3("ScalingOffset", "Vector3D", 20, 0, 0)});
    AddMesh(s, 300, "Twice", 200, {P3("Lcl Scaling", "Lcl Scaling", 1, 1, -1)});
    AddMesh(s, 400, "Geometric", 0, {P3("GeometricScaling", "Vector3D", 1, -1, 1)});
    auto model = Read(s);
    TMeshDef* flipped = MeshOf(model.get(), "Flipped");
    ExpectImages(flipped->Transform(), {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {1, 2, 3}});
    EXPECT_EQ(flipped->FaceOrientation(), TFaceOrientation::BackFace);
    TMeshDef* offset = MeshOf(model.get(), "Offset");
    ExpectImages(offset->Transform(), {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {20, 0, 0}});
    EXPECT_EQ(offset->FaceOrientation(), TFaceOrientation::BackFace);
    EXPECT_EQ(MeshOf(model.get(), "Twice")->FaceOrientation(), TFaceOrientation::FrontFace);
    // A mirroring geometric scaling: the corner (0, 1, 0) lands at (0, -1, 0), back faces drawn.
    TMeshDef* geometric = MeshOf(model.get(), "Geometric");
    ExpectWorldCorners(geometric, {{0, 0, 0}, {1, 0, 0}, {0, -1, 0}});
    EXPECT_EQ(geometric->FaceOrientation(), TFaceOrientation::BackFace);
}

// InheritType under a parent scaled (2, 1, 1), the child turned about Z by 90 and moved by
// (0, 1, 0). RSrs: world = local * parent: e_x -> y, e_y -> -x -> (-2, 0, 0). RrSs: the parent's
// scaling acts before the child's rotation: e_x -> (2, 0, 0) -> (0, 2, 0), e_y -> (-1, 0, 0).
// Rrs: the parent's scaling is not inherited: e_x -> (0, 1, 0), e_y -> (-1, 0, 0). The
// translation is the parent's image of (0, 1, 0) in all three.
TEST_F(FBXTransformTest, InheritTypesTakeTheParentsScalingAsDefined)
{
    const TImages expected[3] = {
        {{0, 2, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, // 0 RrSs
        {{0, 1, 0}, {-2, 0, 0}, {0, 0, 1}, {0, 1, 0}}, // 1 RSrs
        {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, // 2 Rrs
    };
    for (int type = 0; type < 3; ++type) {
        SCOPED_TRACE(type);
        Scene s;
        s.Model(100, "Root", "Null", {P3("Lcl Scaling", "Lcl Scaling", 2, 1, 1)});
        s.OO(100, 0);
        AddMesh(s, 200, "Child", 100,
            {P3("Lcl Translation", "Lcl Translation", 0, 1, 0), P3("Lcl Rotation", "Lcl Rotation", 0, 0, 90),
                Enum("InheritType", type)});
        auto model = Read(s);
        ExpectImages(WorldOf(MeshOf(model.get(), "Child")), expected[type]);
    }
    // Rrs under a grandparent scaled by 3 and a parent scaled by 2: only the parent's own
    // scaling is left out (e_x -> 3 e_y).
    Scene s;
    s.Model(100, "Grand", "Null", {P3("Lcl Scaling", "Lcl Scaling", 3, 3, 3)});
    s.Model(101, "Root", "Null", {P3("Lcl Scaling", "Lcl Scaling", 2, 2, 2)});
    s.OO(100, 0);
    s.OO(101, 100);
    AddMesh(s, 200, "Child", 101, {P3("Lcl Rotation", "Lcl Rotation", 0, 0, 90), Enum("InheritType", 2)});
    auto model = Read(s);
    ExpectImages(WorldOf(MeshOf(model.get(), "Child")), {{0, 3, 0}, {-3, 0, 0}, {0, 0, 3}, {0, 0, 0}});
}

// A MotionBuilder skeleton of "Limb" nodes is a skeleton: it gets its armature and the skin on
// it its controller.
TEST_F(FBXTransformTest, LimbNodesOfOlderFilesMakeASkeleton)
{
    Scene s;
    AddMesh(s, 100, "Body", 0, {});
    s.Model(300, "Hips", "Limb", {P3("Lcl Translation", "Lcl Translation", 0, 1, 0), Enum("InheritType", 0)});
    s.Model(301, "Spine", "Limb", {P3("Lcl Translation", "Lcl Translation", 0, 2, 0), Enum("InheritType", 0)});
    s.OO(300, 0);
    s.OO(301, 300);
    s.Object("Deformer", 400, "Skin", "Deformer", "Skin");
    s.OO(400, 1100);
    s.Object("Deformer", 401, "HipsCluster", "SubDeformer", "Cluster",
        {N("Indexes", {ArrI({0, 1, 2})}), N("Weights", {ArrD({1, 1, 1})})});
    s.OO(401, 400);
    s.OO(300, 401);
    auto model = Read(s);
    ASSERT_NE(model->Armatures(), nullptr);
    ASSERT_EQ(model->Armatures()->size(), 1u);
    TJointDef* spine = model->FindJointById("Spine");
    ASSERT_NE(spine, nullptr);
    EXPECT_EQ(spine->Parent(), model->FindJointById("Hips"));
    EXPECT_NEAR(spine->Transform().m42, 2, 1e-6f);
    ASSERT_NE(model->Controllers(), nullptr);
    ASSERT_EQ(model->Controllers()->size(), 1u);
    EXPECT_NE((*model->Controllers())[0]->Skin()->GetJointRef("Hips"), nullptr);
}
