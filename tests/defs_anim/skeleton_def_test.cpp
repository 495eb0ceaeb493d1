/*
 * Tests armatures and the skins that bind a mesh to their joints. Joints form a tree owned from
 * the armature's root, and a skin links to joints through references that carry weights, vertex
 * indices and bind poses. The tests follow that path from numbering and lookup, through combined
 * transformations, to per-vertex joint lists with their limit. The last two cover the errors
 * raised when JSON names joints or controllers the model does not have.
 */
#include "tests/support/test_support.h"
#include "tests/defs_anim/model_lists.h"

#include "lib/utils/math.h"

#include <gtest/gtest.h>

using namespace vantrel;
using defs_anim::ParseObject;

using test_support::MessageOf;

namespace {

// Hands the joint to its parent, or makes it the armature's root when parent is null, and returns
// a plain pointer for the test to use. The id must be new among the parent's children: a duplicate
// is refused and destroyed, which would leave the returned pointer dangling.
TJointDef* NewJoint(TArmatureDef* a, TJointDef* parent, const std::string& id)
{
    auto j = std::make_unique<TJointDef>(a);
    j->SetId(id);
    j->SetParent(parent);
    TJointDef* raw = j.get();
    if (parent)
        parent->AddJoint(std::move(j));
    else
        a->SetRoot(std::move(j));
    return raw;
}

} // namespace

TEST(JointDef, NumberingLookupsAndDuplicateChildren)
{
    TArmatureDef armature(nullptr);
    EXPECT_EQ(armature.Id(), "default");
    TJointDef* root = NewJoint(&armature, nullptr, "root");
    TJointDef* a = NewJoint(&armature, root, "a");
    TJointDef* b = NewJoint(&armature, a, "b");
    TJointDef* c = NewJoint(&armature, root, "c");
    // Numbering starts at 1 with the root, so a is 2, b is 3 and c is 4.
    EXPECT_EQ(root->ArmatureIndex(), 1);
    EXPECT_EQ(c->ArmatureIndex(), 4);
    EXPECT_EQ(armature.FindJointById("root"), root);
    EXPECT_EQ(armature.FindJointById("b"), b);
    EXPECT_EQ(armature.FindJointById("B"), nullptr); // exact ids
    // The search covers the joints below the root but not the root itself. The count follows the
    // same rule: a, b and c make 3, nested ones included.
    EXPECT_EQ(root->FindJointById("root"), nullptr);
    EXPECT_EQ(root->JointsCount(), 3);

    auto dup = std::make_unique<TJointDef>(&armature);
    dup->SetId("a");
    EXPECT_EQ(root->AddJoint(std::move(dup)), nullptr);
    ASSERT_EQ(root->Joints()->size(), 2u);
    EXPECT_EQ((*root->Joints())[0].get(), a); // the first child stays

    a->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
    root->SetTransform(TMatrix3D::CreateScaling({2, 2, 2}));
    b->SetTransform(TMatrix3D::CreateTranslation({0, 1, 0}));
    // The point stands on the left, so a joint's own matrix applies before its parent's: (0,0,0)
    // moves to (0,1,0), then (1,1,0), and the scale makes it (2,2,0). With the scale first the
    // result would be (1,1,0).
    const TPoint3D p = TPoint3D(0, 0, 0) * b->EvaluateGlobalTransformation();
    EXPECT_EQ(p, TPoint3D(2, 2, 0)); // b, then a, then the root's scale
}

TEST(SkinDef, LinkingBindPosesAndJointTransformations)
{
    TArmatureDef armature(nullptr);
    TJointDef* root = NewJoint(&armature, nullptr, "root");
    TJointDef* arm = NewJoint(&armature, root, "arm");
    TTransformDef mesh(nullptr);
    TControllerDef controller(&mesh);
    controller.SetSkin(std::make_unique<TSkinDef>(&controller));
    TSkinDef* skin = controller.Skin();
    EXPECT_EQ(skin->Target(), &mesh);

    TJointRefDef* r0 = skin->LinkJoint(root);
    TJointRefDef* r1 = skin->LinkJoint(arm);
    // Linking a joint a second time returns the existing reference, so its weights stay in one
    // place.
    EXPECT_EQ(skin->LinkJoint(arm), r1);
    // Link indices start at 0, unlike armature indices, and also select the bind pose that belongs
    // to the joint.
    EXPECT_EQ(r1->LinkIndex(), 1);
    EXPECT_EQ(skin->GetJointIndex("arm"), 1);
    EXPECT_EQ(controller.GetJointRef(arm), r1);
    EXPECT_EQ(skin->LinkedJointsToString(), "root, arm");
    EXPECT_EQ(r0->Target(), &mesh);
    EXPECT_TRUE(skin->BindShapeMatrixIsIdentity());

    // Fewer bind poses than linked joints: a clear error, not a read past the array.
    TMatrix3DArray out;
    EXPECT_NE(MessageOf([&] { skin->GetSkeletonJointTransformations(out, TMatrix3D::Identity()); }),
        test_support::kNoException);
    // The argument is the highest index, not the length: 0 leaves one pose for two linked joints,
    // which is still too few, and 1 below gives two.
    skin->AdjustBindPosesArrayLength(0);
    EXPECT_NE(MessageOf([&] { skin->ApplyBindPoses(); }), test_support::kNoException);

    skin->AdjustBindPosesArrayLength(1);
    ASSERT_EQ(skin->BindPoses().size(), 2u);
    skin->BindPoses()[0] = TMatrix3D::Identity();
    skin->BindPoses()[1] = TMatrix3D::CreateTranslation({0, 2, 0});
    arm->SetTransform(TMatrix3D::CreateTranslation({0, 3, 0}));
    // For the arm, y goes from 1 to 2 by the scale, to 5 by the joint's move, and to 3 as the bind
    // pose's 2 is taken off. Scaling last would give 4.
    skin->GetSkeletonJointTransformations(out, TMatrix3D::CreateScaling({2, 2, 2}));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(TPoint3D(0, 1, 0) * out[1], TPoint3D(0, 3, 0)); // scale 2, then +3 - 2
    skin->ApplyBindPoses();
    EXPECT_TRUE(r1->IsInvBindMatrixAvailable());
    // The second joint reference receives the second pose unchanged.
    EXPECT_EQ(r1->InvBindMatrix(), skin->BindPoses()[1]);

    EXPECT_EQ(MessageOf([&] { r0->IsSkeletonRoot(nullptr); }), "armature parameter expected - parameter is empty");
    EXPECT_EQ(
        MessageOf([&] { skin->CalculateInverseBindTransformMatrix(TMatrix3D::Identity()); }), "TODO: not working yet!");
}

TEST(VertexJoints, FirstWeightWinsAndSixteenIsTheLimit)
{
    TArmatureDef armature(nullptr);
    std::vector<std::unique_ptr<TJointDef>> joints;
    // Seventeen joints are one more than a vertex can hold, so the last one triggers the error.
    for (int i = 0; i < 17; ++i) joints.push_back(std::make_unique<TJointDef>(&armature));
    TVertexJoints v = TVertexJoints::Create(0);
    v.Add(joints[0].get(), 0.25f);
    // The second weight for the same joint is dropped, neither added to the first nor put in its
    // place.
    v.Add(joints[0].get(), 0.75f);
    EXPECT_EQ(v.JointsCount, 1);
    EXPECT_FLOAT_EQ(v.WeightsArray[0], 0.25f);
    // Joint 0 is already in, so these fifteen fill the list to exactly sixteen.
    for (int i = 1; i < 16; ++i) v.Add(joints[i].get(), 0.1f);
    EXPECT_EQ(v.JointsCount, 16);
    EXPECT_EQ(MessageOf([&] { v.Add(joints[16].get(), 0.1f); }),
        "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints on a single vertex");

    // Three entries allow the indices 0 to 2. Both 3 and -1 must raise instead of reaching outside
    // the list.
    TVertexJointsList list(nullptr, 3);
    EXPECT_EQ(list.Count(), 3);
    list.SetItem(2, v);
    EXPECT_EQ(list.GetItem(2).JointsCount, 16);
    EXPECT_THROW(list.GetItem(3), fmx::ERangeError);
    EXPECT_THROW(list.GetItemPtr(-1), fmx::ERangeError);
}

TEST(SkinDef, ReadErrorsAreWrappedWithTheSkinId)
{
    TModelDef model(nullptr, nullptr);
    auto armature = std::make_unique<TArmatureDef>(&model);
    // The model needs a real joint, so that the last case gets past the lookup and fails on its
    // counts: two weights against one index.
    NewJoint(armature.get(), nullptr, "root");
    model.AddArmature(std::move(armature));
    TTransformDef mesh(nullptr);

    struct {
        const char* Json;
        const char* Message;
    } cases[] = {
        {R"({"Id":"s1","LinkedJoints":[{"Joint":"nope"}]})",
            "failed to load skin definition s1 - joint nope not found in model"},
        {R"({"Id":"s1","LinkedJoints":[{"Joint":5}]})",
            "failed to load skin definition s1 - invalid json value for \"Joint\""},
        {R"({"Id":"s1","LinkedJoints":[7]})", "failed to load skin definition s1 - invalid json value"},
        {R"({"Id":"s1","Skeleton":"gone"})",
            "failed to load skin definition s1 - skeleton joint gone not found in model"},
        {R"({"Id":"s1","LinkedJoints":[{"Joint":"root","Weights":"0.5 0.5","Indices":"1"}]})",
            "failed to load skin definition s1 - joint reference root holds 2 weights for 1 indices"},
    };
    // A new controller and skin for each case keep a half-finished load from affecting the next
    // one.
    for (auto& c : cases) {
        TControllerDef controller(&mesh);
        TSkinDef skin(&controller);
        EXPECT_EQ(MessageOf([&] { skin.FromJSON(&model, ParseObject(c.Json).get()); }), c.Message) << c.Json;
    }
    TControllerDef controller(&mesh);
    TSkinDef skin(&controller);
    // Without a model no joint can be looked up, and this is reported even though the entry does
    // not name a joint.
    EXPECT_EQ(MessageOf([&] { skin.FromJSON(nullptr, ParseObject(R"({"Id":"s2","LinkedJoints":[{}]})").get()); }),
        "failed to load skin definition s2 - model not assigned in controller-mesh");
}

TEST(ArmatureDef, LateResolutionWithAMissingControllerRaises)
{
    TModelDef model(nullptr, nullptr);
    // The model has no controllers, so the id in the list cannot be turned into a pointer. Late
    // resolution raises then, rather than leaving a null entry in the armature's list.
    TArmatureDef armature(&model);
    auto json = ParseObject(R"({"Controllers":["ctrl9"]})");
    EXPECT_EQ(
        MessageOf([&] { armature.LateResolveFromJSON(&model, json.get()); }), "controller with id \"ctrl9\" not found");
}
