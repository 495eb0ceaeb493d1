// Joints and armatures: the skin arrays by controller index, inverse bind and offset matrices,
// vertex weights, and the two-bone strip skinned on the CPU, drawn, and baked.

#include <cmath>

#include "framework/core/log.h"
#include "lib/context/buffers.h"
#include "tests/defs_cache/bake_fixture.h"
#include "tests/scene_anim/anim_gl_fixture.h"
#include "tests/support/test_support.h"

namespace vantrel::animtest {
namespace {

using Skinning = AnimTest;

TVantrelJoint* Joint(TVantrelModel& AModel, const std::string& AId)
{
    return dynamic_cast<TVantrelJoint*>(AModel.FindControlByDeepSearch(AId));
}

TEST_F(Skinning, SkinArraysAreAddressedByControllerIndex)
{
    TVantrelJoint joint;
    TMeshDef target(nullptr);
    TControllerDef ctrl(&target);
    ctrl.SetIndex(16);
    const TMatrix3D m = TMatrix3D::CreateTranslation(TPoint3D(1, 2, 3));
    EXPECT_EQ(joint.LocalBindTransform(&ctrl), TMatrix3D::Identity());
    EXPECT_EQ(joint.CurrentOffsetMatrix(&ctrl), TMatrix3D::Identity());
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { joint.SetLocalBindTransformMatrix(&ctrl, m); }),
        "invalid controller index to set LocalBindTransform in HAnim joint - max. 16 controllers allowed");
    ctrl.SetIndex(15);
    joint.SetLocalBindTransformMatrix(&ctrl, m);
    EXPECT_EQ(joint.LocalBindTransform(&ctrl), m);
    EXPECT_EQ(
        test_support::MessageOf<fmx::Exception>([&] { joint.LoadFromDefinition(static_cast<TJointDef*>(nullptr)); }),
        "failed to load joint instance - definition missing");
}

TEST_F(Skinning, StripBuildsItsJointTreeAndWeights)
{
    TStrip strip;
    auto model = std::make_unique<TVantrelModel>(nullptr);
    model->LoadFromBorrowedDefinition(strip.Model.get());
    TVantrelArmature* armature = model->GetFirstArmature();
    ASSERT_NE(armature, nullptr);
    ASSERT_EQ(armature->Skeletons().size(), 1u);
    TVantrelJoint* bone0 = Joint(*model, "bone0");
    TVantrelJoint* bone1 = Joint(*model, "bone1");
    ASSERT_NE(bone0, nullptr);
    ASSERT_NE(bone1, nullptr);
    EXPECT_TRUE(bone0->IsSkeletonRoot());
    EXPECT_FALSE(bone1->IsSkeletonRoot());
    EXPECT_EQ(bone1->Armature(), armature);
    EXPECT_EQ(armature->FindJoint(strip.Bone1), bone1);
    EXPECT_EQ(bone0->FindJoint(strip.Bone1), bone1);
    ASSERT_EQ(armature->Meshes().size(), 1u);
    TVertexJointsList* joints = armature->Meshes()[0]->VertexJoints();
    ASSERT_NE(joints, nullptr);
    ASSERT_EQ(joints->Count(), 10);
    EXPECT_EQ(joints->GetItem(0).JointsCount, 1);
    EXPECT_EQ(joints->GetItem(4).JointsCount, 2);
    // Inverse binds from the bind transforms: bone 0 at (-0.8, 0, 0), bone 1 at the origin.
    EXPECT_TRUE(Near(TPoint3D(0, 0, 0) * bone0->InverseBindTransform(strip.Controller), TPoint3D(0.8f, 0, 0)));
    EXPECT_TRUE(Near(TPoint3D(0, 0, 0) * bone1->InverseBindTransform(strip.Controller), TPoint3D(0, 0, 0)));

    // ShowJoints reaches every joint below; the colour reads from the first root.
    armature->SetShowJoints(true);
    EXPECT_TRUE(bone1->ShowJoint());
    EXPECT_TRUE(model->ShowJoints());
    model->SetJointsColor(0xFF00FF00);
    EXPECT_EQ(bone1->JointRenderColor(), 0xFF00FF00u);
    TVantrelArmature empty;
    EXPECT_EQ(empty.JointsRenderColor(), 0xFFFFFFFFu);
}

// A bound vertex is placed by the bind-shape matrix first and then taken into the joint's space
// by the file's inverse bind matrix (row vectors: v * shape * inverse bind). With a scale by 2
// and a move by (0, 5, 0), (1, 0, 0) lands at (2, 5, 0); the other order would give (2, 10, 0).
TEST_F(Skinning, TheBindShapeMatrixComesBeforeTheInverseBindMatrix)
{
    for (bool identityShape : {true, false}) {
        TStrip strip;
        TJointRefDef* ref = strip.Controller->Skin()->GetJointRef(strip.Bone1);
        ref->SetInvBindMatrix(TMatrix3D::CreateTranslation(TPoint3D(0, 5, 0)));
        if (!identityShape) strip.Controller->Skin()->SetBindShapeMatrix(TMatrix3D::CreateScaling(TPoint3D(2, 2, 2)));
        auto model = std::make_unique<TVantrelModel>(nullptr);
        model->LoadFromBorrowedDefinition(strip.Model.get());
        const TPoint3D moved = TPoint3D(1, 0, 0) * Joint(*model, "bone1")->InverseBindTransform(strip.Controller);
        EXPECT_TRUE(Near(moved, identityShape ? TPoint3D(1, 5, 0) : TPoint3D(2, 5, 0))) << identityShape;
    }
}

TEST_F(Skinning, WeightsBelowOneKeepTheRestOfTheBindPosition)
{
    // One record at (2, 0, 0) with one joint of weight 0.5 and an identity offset stays there;
    // weight 1 and an offset by (1, 0, 0) moves it by exactly that; no joints keep it.
    TArmatureDef adef(nullptr);
    auto jd = std::make_unique<TJointDef>(&adef);
    TJointDef* jdef = jd.get();
    adef.SetRoot(std::move(jd));
    TVantrelArmature armature;
    auto* joint = new TVantrelJoint(&armature);
    joint->SetParent(&armature);
    armature.LinkJoint(jdef, joint);
    TMeshDef target(nullptr);
    TControllerDef ctrl(&target);
    ctrl.SetIndex(0);

    TVertexJoints half;
    half.Position = TPoint3D(2, 0, 0);
    half.Add(jdef, 0.5f);
    EXPECT_TRUE(Near(armature.SkinnedPosition(half, &ctrl), TPoint3D(2, 0, 0)));
    TVertexJoints none;
    none.Position = TPoint3D(2, 0, 0);
    EXPECT_TRUE(Near(armature.SkinnedPosition(none, &ctrl), TPoint3D(2, 0, 0)));

    joint->SetLocalTransformMatrix(TMatrix3D::CreateTranslation(TPoint3D(1, 0, 0)));
    joint->PrepareSkinAnimationStep(&ctrl);
    TVertexJoints full;
    full.Position = TPoint3D(2, 0, 0);
    full.Add(jdef, 1);
    EXPECT_TRUE(Near(armature.SkinnedPosition(full, &ctrl), TPoint3D(3, 0, 0)));

    // A record whose joint the armature does not know is a list error.
    TJointDef stranger(&adef);
    TVertexJoints lost;
    lost.Add(&stranger, 1);
    EXPECT_EQ(
        test_support::MessageOf<fmx::EListError>([&] { armature.SkinnedPosition(lost, &ctrl); }), "Item not found");
}

// A two-bone arm whose bind pose is turned, so that an inverse bind matrix taken on the wrong
// side, or a bind transform composed with its parent the wrong way round, moves the vertices
// elsewhere. Row vectors: a matrix's first three rows are the images of the axes, the fourth
// the translation. Bone 0 is turned by 90 degrees about Z (X onto Y) and placed at (1, 0, 0);
// bone 1 sits 2 along bone 0's X, i.e. at (1, 2, 0), turned the same way.
struct TTurnedArm {
    static constexpr TMatrix3D Bind0{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
    static constexpr TMatrix3D Bind1{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1};
    // Their inverses of the world bind placements, written out: bone 0 turned back by 90
    // degrees after moving by (-1, 0, 0); bone 1 likewise and then by (-2, 0, 0) along its X.
    static constexpr TMatrix3D InvBind0{0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
    static constexpr TMatrix3D InvBind1{0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, -2, 1, 0, 1};
    // The pose: bone 0 turned by 180 degrees at (1, 0, 0); bone 1 turned by 90 degrees more.
    static constexpr TMatrix3D Pose0{-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
    static constexpr TMatrix3D Pose1{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1};

    // Vertex 0 lies 1 along bone 0's X, vertex 1 1 along bone 1's X, vertex 2 at (0, 2, 0)
    // belongs to both by halves.
    const TPoint3D Bind[3] = {{1, 1, 0}, {1, 3, 0}, {0, 2, 0}};
    // In the pose bone 0's X points to -X: vertex 0 at (1, 0, 0) - (1, 0, 0). Bone 1 stands at
    // (1, 0, 0) - (2, 0, 0) with its X along -Y: vertex 1 at (-1, -1, 0). Vertex 2 is (2, 1) in
    // bone 0's frame, (-1, -1, 0) in the pose, and (0, 1) in bone 1's frame, (0, 0, 0) in the
    // pose: halfway between, (-0.5, -0.5, 0).
    const TPoint3D Posed[3] = {{0, 0, 0}, {-1, -1, 0}, {-0.5f, -0.5f, 0}};

    std::unique_ptr<TModelDef> Model = std::make_unique<TModelDef>(nullptr, nullptr);
    TJointDef* Bone0 = nullptr;
    TJointDef* Bone1 = nullptr;
    TControllerDef* Controller = nullptr;

    explicit TTurnedArm(bool AGivenInverseBinds)
    {
        auto mesh = std::make_unique<TMeshDef>(Model.get());
        mesh->SetId("arm");
        std::vector<TVertexData> vertices;
        for (const TPoint3D& p : Bind) {
            TVertexData v;
            v.Position = p;
            v.Normal = TPoint3D(0, 0, 1);
            vertices.push_back(v);
        }
        const std::vector<TTriangleIndex> triangles = {{0, 1, 2}};
        mesh->AddVertices(vertices, 0, static_cast<Int64>(vertices.size()));
        mesh->AddIndices(triangles, 0, 1, 0);
        TMeshDef* target = mesh.get();
        Model->AddMesh(std::move(mesh));

        TArmatureDef* armature = Model->AddArmature(std::make_unique<TArmatureDef>(Model.get()));
        armature->SetId("rig");
        auto bone0 = std::make_unique<TJointDef>(armature);
        bone0->SetId("upper");
        bone0->SetTransform(Bind0);
        Bone0 = bone0.get();
        armature->SetRoot(std::move(bone0));
        auto bone1 = std::make_unique<TJointDef>(armature);
        bone1->SetId("lower");
        bone1->SetTransform(Bind1);
        Bone1 = Bone0->AddJoint(std::move(bone1));

        Controller = Model->AddController(std::make_unique<TControllerDef>(target));
        Controller->SetId("skin");
        Controller->SetSkin(std::make_unique<TSkinDef>(Controller));
        TSkinDef* skin = Controller->Skin();
        TJointRefDef* r0 = skin->LinkJoint(Bone0);
        TJointRefDef* r1 = skin->LinkJoint(Bone1);
        r0->Indices = {0, 2};
        r0->Weights = {1, 0.5f};
        r1->Indices = {1, 2};
        r1->Weights = {1, 0.5f};
        if (AGivenInverseBinds) {
            r0->SetInvBindMatrix(InvBind0);
            r1->SetInvBindMatrix(InvBind1);
        }
        skin->AddSkeleton(std::make_unique<TJointRefDef>(Bone0, Controller, true));
        armature->AddController(Controller);
    }
};

TEST_F(Skinning, ATurnedBindPoseSkinsToTheHandComputedPlaces)
{
    for (bool given : {false, true}) {
        SCOPED_TRACE(given ? "inverse binds given by the skin" : "inverse binds from the bind transforms");
        TTurnedArm arm(given);
        auto model = std::make_unique<TVantrelModel>(nullptr);
        model->LoadFromBorrowedDefinition(arm.Model.get());
        TVantrelArmature* armature = model->GetFirstArmature();
        ASSERT_NE(armature, nullptr);
        ASSERT_EQ(armature->Meshes().size(), 1u);
        TVantrelJoint* upper = Joint(*model, "upper");
        TVantrelJoint* lower = Joint(*model, "lower");
        ASSERT_NE(upper, nullptr);
        ASSERT_NE(lower, nullptr);
        // The bind places of the joints' origins, undone by their inverse binds.
        EXPECT_TRUE(Near(TPoint3D(1, 0, 0) * upper->InverseBindTransform(arm.Controller), TPoint3D(0, 0, 0)));
        EXPECT_TRUE(Near(TPoint3D(1, 2, 0) * lower->InverseBindTransform(arm.Controller), TPoint3D(0, 0, 0)));
        EXPECT_TRUE(Near(TPoint3D(1, 3, 0) * lower->InverseBindTransform(arm.Controller), TPoint3D(1, 0, 0)));

        const fmx::TVertexBuffer& vb = armature->Meshes()[0]->GetMeshData().GetVertexBuffer();
        ASSERT_EQ(vb.GetLength(), 3);
        armature->AnimateSkin(nullptr);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(Near(vb.GetVertex(i), arm.Bind[i])) << "at rest, vertex " << i;

        upper->SetLocalTransformMatrix(TTurnedArm::Pose0);
        lower->SetLocalTransformMatrix(TTurnedArm::Pose1);
        armature->AnimateSkin(nullptr);
        for (int i = 0; i < 3; ++i) {
            const TPoint3D p = vb.GetVertex(i);
            EXPECT_TRUE(Near(p, arm.Posed[i])) << "posed, vertex " << i << ": " << p.X << " " << p.Y << " " << p.Z;
        }
    }
}

TEST_F(Skinning, ReferenceIndicesAreCheckedOrMapped)
{
    TStrip strip;
    strip.Controller->Skin()->GetJointRef(strip.Bone1)->Indices.push_back(10);
    strip.Controller->Skin()->GetJointRef(strip.Bone1)->Weights.push_back(1);
    auto model = std::make_unique<TVantrelModel>(nullptr);
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { model->LoadFromBorrowedDefinition(strip.Model.get()); }),
        "invalid index on TVertexJointsList (6 / 10");
}

TEST_F(Skinning, MappedReferenceIndicesSkipWhatLiesOutside)
{
    TStrip strip;
    auto model = std::make_unique<TVantrelModel>(nullptr);
    model->LoadFromBorrowedDefinition(strip.Model.get());
    // Source vertex 4 (bone 1's weight 0.5) became vertices 0, 2 and 7 of a two-vertex list:
    // 2 is the first past its end.
    TMeshDef mapped(nullptr);
    TVertexIndexMap map;
    map.AddIndex(4, 0);
    map.AddIndex(4, 2);
    map.AddIndex(4, 7);
    mapped.AddVertexIndexMap(map, 0);
    TVertexJointsList list(strip.Controller, 2);
    Joint(*model, "bone1")->ApplyJointInfoToArmature(strip.Controller, &list, &mapped);
    ASSERT_EQ(list.GetItem(0).JointsCount, 1);
    EXPECT_EQ(list.GetItem(0).JointsArray[0], strip.Bone1);
    EXPECT_FLOAT_EQ(list.GetItem(0).WeightsArray[0], 0.5f);
    EXPECT_EQ(list.GetItem(1).JointsCount, 0);

    // A reference with fewer weights than indices: the indices without one weigh nothing.
    strip.Controller->Skin()->GetJointRef(strip.Bone1)->Weights.clear();
    TVertexJointsList unweighted(strip.Controller, 2);
    Joint(*model, "bone1")->ApplyJointInfoToArmature(strip.Controller, &unweighted, &mapped);
    ASSERT_EQ(unweighted.GetItem(0).JointsCount, 1);
    EXPECT_EQ(unweighted.GetItem(0).WeightsArray[0], 0.0f);
}

TEST_F(Skinning, ControllerTargetMustExist)
{
    TStrip strip;
    TMeshDef ghost(nullptr);
    ghost.SetId("ghost");
    strip.Controller->SetTarget(&ghost);
    auto model = std::make_unique<TVantrelModel>(nullptr);
    fmx::TLogCapture log;
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { model->LoadFromBorrowedDefinition(strip.Model.get()); }),
        "failed to link target to armature - control `ghost` not found");
}

TEST_F(Skinning, CpuSkinnedStripMatchesTheReferenceAtEveryTime)
{
    TStrip strip;
    auto model = std::make_unique<TVantrelModel>(nullptr);
    model->LoadFromBorrowedDefinition(strip.Model.get());
    TVantrelArmature* armature = model->GetFirstArmature();
    TVantrelMesh* mesh = armature->Meshes()[0];
    model->AnimationManager()->PlayAnimation("bend");
    for (float step : {0.0f, 0.3f, 0.45f, 0.25f}) {
        if (step > 0) clock.Advance(step);
        const float f =
            std::min(1.0f, static_cast<float>(model->AnimationManager()->Current()->Skeleton()->CurrentTime()));
        armature->AnimateSkin(nullptr);
        const fmx::TVertexBuffer& vb = mesh->GetMeshData().GetVertexBuffer();
        for (int i = 0; i < vb.GetLength(); ++i)
            EXPECT_TRUE(Near(vb.GetVertex(i), strip.Expected(i, f), 1e-4f)) << "vertex " << i << " at " << f;
    }
    // Stopped, a non-cacheable current animation does not skin.
    model->AnimationManager()->Current()->Stop();
    mesh->GetMeshData().GetVertexBuffer().SetVertex(9, TPoint3D(7, 7, 7));
    armature->AnimateSkin(nullptr);
    EXPECT_EQ(mesh->GetMeshData().GetVertexBuffer().GetVertex(9), TPoint3D(7, 7, 7));
}

class BakedStrip : public bake::BakeTest
{
protected:
    void SetUp() override
    {
        bake::BakeTest::SetUp();
        RegisterSceneClasses();
        InitializeModelUnit();
    }
    void TearDown() override
    {
        FinalizeModelUnit();
        bake::BakeTest::TearDown();
    }
    TAnimClock clock;
};

TEST_F(BakedStrip, BakedFramesEqualTheCpuSkinnedOnes)
{
    TStrip strip(0.125f); // 8 frames
    auto model = std::make_unique<TVantrelModel>(nullptr);
    model->LoadFromBorrowedDefinition(strip.Model.get());
    // Through the bake's own model: the factory builds a model component for the definition.
    strip.Model->CacheAnimations({}, bake::Flags({TAnimationCachingFlag::VertexPosition}), nullptr);
    ASSERT_EQ(strip.Animation->BufferingState(), TAnimationBufferingState::Ready);
    const auto& buffer = *strip.Animation->Buffers()->Find(strip.Mesh);
    ASSERT_EQ(buffer->Frames().size(), 8u);
    const float frameTime = 0.125f / 7;
    for (size_t k = 0; k < buffer->Frames().size(); ++k) {
        const std::vector<float> f = bake::Floats(bake::Pushed(*buffer->Frames()[k], TMeshBufferComponent::Vertex));
        ASSERT_EQ(f.size(), 30u);
        // Each frame is skinned after one more step of the frame time (the end holds).
        const float at = std::min(1.0f, (static_cast<float>(k) + 1) * frameTime / 0.125f);
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(Near(TPoint3D(f[i * 3], f[i * 3 + 1], f[i * 3 + 2]), strip.Expected(i, at), 1e-4f))
                << "frame " << k << " vertex " << i;
    }
    // Once Ready the armature leaves the vertices to the frames.
    TVantrelArmature* armature = model->GetFirstArmature();
    TVantrelMesh* mesh = armature->Meshes()[0];
    model->AnimationManager()->PlayAnimation("bend");
    mesh->GetMeshData().GetVertexBuffer().SetVertex(9, TPoint3D(7, 7, 7));
    armature->AnimateSkin(nullptr);
    EXPECT_EQ(mesh->GetMeshData().GetVertexBuffer().GetVertex(9), TPoint3D(7, 7, 7));
}

// ---- drawn for real

using SkinnedStripGL = ModelDrawGL;

TEST_F(SkinnedStripGL, FramesAtTwoTimesDifferOnlyInTheBentPart)
{
    TStrip strip;
    strip.Mesh->SetMaterialReference(scenetest::AddMaterial(*strip.Model, "red", 0xFFFF0000));
    auto model = std::make_unique<TVantrelModel>(nullptr);
    model->LoadFromBorrowedDefinition(strip.Model.get());
    model->AnimationManager()->PlayAnimation("bend");
    const gltesting::TImage straight = Draw(*model);
    // Just short of the end: the skeleton clock loops back to the start at its duration.
    clock.Advance(0.99);
    const gltesting::TImage bent = Draw(*model);

    int leftCount = 0, changedLeft = 0, changedRight = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool changed = straight.At(x, y) != bent.At(x, y);
            // Left of column 1 (x = -0.4 in clip space) only bone 0 acts: the span from column 1
            // to the half-weighted column 2 already bends.
            if (x < 18) {
                leftCount += straight.At(x, y) == 0xFFFF0000;
                changedLeft += changed;
            } else if (x > 36)
                changedRight += changed;
        }
    EXPECT_GT(leftCount, 40);
    EXPECT_EQ(changedLeft, 0);
    EXPECT_GT(changedRight, 50); // the right half left its place
    // The bent half now stands across the middle column instead.
    int middleRed = 0;
    for (int y = 0; y < 64; ++y) middleRed += bent.At(32, y) == 0xFFFF0000;
    EXPECT_GT(middleRed, 10);
}

} // namespace
} // namespace vantrel::animtest
