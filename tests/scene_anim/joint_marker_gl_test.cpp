// Joint markers drawn for real: the cube outline at each shown joint in its colour, the white
// line to the parent joint (none to a skeleton root), nothing for hidden joints, and the
// context's matrix given back.

#include "tests/scene_anim/anim_gl_fixture.h"

namespace vantrel::animtest {
namespace {

// The strip's two bones and a third, bone2, 0.6 to the right of bone1 (at the origin). With the
// camera and projection left out, absolute places are clip coordinates.
class JointMarkerGL : public ModelDrawGL
{
protected:
    void SetUp() override
    {
        ModelDrawGL::SetUp();
        auto bone2 = std::make_unique<TJointDef>(strip.Armature);
        bone2->SetId("bone2");
        bone2->SetTransform(TMatrix3D::CreateTranslation(TPoint3D(0.6f, 0, 0)));
        bone2->SetParent(strip.Bone1);
        strip.Bone1->SetParent(strip.Bone0); // as the readers link them
        strip.Bone1->AddJoint(std::move(bone2));
        model = std::make_unique<TVantrelModel>(nullptr);
        model->LoadFromBorrowedDefinition(strip.Model.get());
        for (const char* id : {"bone0", "bone1", "bone2"})
            joints.push_back(dynamic_cast<TVantrelJoint*>(model->FindControlByDeepSearch(id)));
        for (TVantrelJoint* j : joints) ASSERT_NE(j, nullptr);
    }

    gltesting::TImage DrawMarkers()
    {
        BeginClipScene();
        for (TVantrelJoint* j : joints) j->Render(*context);
        return EndAndRead();
    }

    TStrip strip;
    std::unique_ptr<TVantrelModel> model;
    std::vector<TVantrelJoint*> joints;
};

constexpr uint32_t Red = 0xFFFF0000, Green = 0xFF00FF00, White = 0xFFFFFFFF;

TEST_F(JointMarkerGL, ShownJointsDrawTheirCubeAndALineToANonRootParent)
{
    // Hidden by default: nothing at all.
    gltesting::TImage image = DrawMarkers();
    EXPECT_EQ(Count(image, 0, 63, 0, 63, 0xFF000000), 64 * 64);

    // Shown from the root down; bone2 in green.
    joints[0]->SetShowJoint(true);
    for (TVantrelJoint* j : joints) EXPECT_TRUE(j->ShowJoint());
    joints[2]->SetJointRenderColor(Green);
    image = DrawMarkers();

    // bone1's cube (edge 0.25 about the origin): edges near columns and rows 28 and 36, empty
    // inside, nothing outside.
    EXPECT_GT(Count(image, 27, 28, 29, 35, Red), 5) << "left edge";
    EXPECT_GT(Count(image, 35, 36, 29, 35, Red), 5) << "right edge";
    EXPECT_GT(Count(image, 29, 35, 27, 28, Red), 5) << "top edge";
    EXPECT_GT(Count(image, 29, 35, 35, 36, Red), 5) << "bottom edge";
    EXPECT_EQ(Count(image, 29, 31, 29, 30, Red), 0) << "inside";
    EXPECT_EQ(Count(image, 12, 24, 20, 44, Red), 0) << "between bone0 and bone1";
    // bone0's cube at x = -0.8 and bone2's at x = 0.6 (columns 47 .. 55) in its own colour.
    EXPECT_GT(Count(image, 2, 3, 29, 35, Red), 5);
    EXPECT_GT(Count(image, 47, 48, 29, 35, Green), 5);
    EXPECT_EQ(Count(image, 40, 63, 0, 63, Red), 0);

    // bone2's parent bone1 is no skeleton root: a white line from bone2 to bone1 along y = 0.
    EXPECT_GT(Count(image, 38, 45, 31, 32, White), 6);
    // bone1's parent is the root: no line from bone1 to bone0.
    EXPECT_EQ(Count(image, 0, 26, 0, 63, White), 0);
}

TEST_F(JointMarkerGL, TheMarkerDrawsInAbsolutePlacesAndGivesTheMatrixBack)
{
    joints[1]->SetShowJoint(true);
    joints[1]->SetJointRenderSize(TPoint3D(0.5f, 0.5f, 0.5f));
    BeginClipScene();
    // Whatever matrix the caller had, the marker sits at the joint's absolute place.
    const TMatrix3D callers = TMatrix3D::CreateTranslation(TPoint3D(0.5f, 0.5f, 0));
    context->SetMatrix(callers);
    joints[1]->RenderJointMarker(context.get());
    EXPECT_EQ(context->GetCurrentMatrix(), callers);
    joints[1]->RenderJointMarker(nullptr); // no context: nothing
    const gltesting::TImage image = EndAndRead();
    // Edges 0.5 about the origin: columns and rows 24 and 40.
    EXPECT_GT(Count(image, 23, 24, 26, 38, Red), 8);
    EXPECT_GT(Count(image, 39, 40, 26, 38, Red), 8);
    EXPECT_EQ(Count(image, 42, 63, 0, 63, Red), 0);
}

} // namespace
} // namespace vantrel::animtest
