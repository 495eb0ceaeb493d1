// Humanoids, interpolators, time sensors and routes of the X3D reader.

#include "tests/formats_x3d/x3d_test_support.h"

#include "lib/defs/animation_def.h"
#include "lib/defs/interpolators.h"
#include "lib/defs/skeleton_def.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace x3d_test;

namespace {

// Separates with single spaces, as list attributes in the scene text are written, and gives an
// empty string for an empty vector. std::to_string is avoided because it would pad 0.5 to
// 0.500000.
std::string List(const std::vector<float>& AValues)
{
    std::string r;
    for (float v : AValues) r += (r.empty() ? "" : " ") + fmx::FloatToStr(v);
    return r;
}

// The same for index lists: {0, 1, 2} gives "0 1 2".
std::string List(const std::vector<int>& AValues)
{
    std::string r;
    for (int v : AValues) r += (r.empty() ? "" : " ") + std::to_string(v);
    return r;
}

// A humanoid with a root joint and one child, a skin shape in the humanoid and an orientation
// interpolator routed from a time sensor to the child joint.
struct THumanoidFixture {
    // An index and the weight at the same position belong together. Point 2 is shared by both
    // joints, with 0.5 from the root and 0.5 from the arm.
    std::vector<int> RootIndices{0, 1, 2};
    std::vector<float> RootWeights{1, 1, 0.5f};
    std::vector<int> ArmIndices{2, 3};
    // One longer than ArmIndices on purpose; the 0.7 has no point and must not reach the model.
    std::vector<float> ArmWeights{0.5f, 1, 0.7f};
    std::vector<float> Keys{0, 0.5f, 1};
    // Four numbers for each key, an axis and then an angle in radians: turns about z by 0, 0.785
    // and 1.57, roughly 0, 45 and 90 degrees. Three keys need 3 * 4 = 12 numbers, so a change to
    // Keys has to be matched here.
    std::vector<float> Values{0, 0, 1, 0, 0, 0, 1, 0.785f, 0, 0, 1, 1.57f};
    float Cycle = 2.5f;

    // The order of the two routes matters. The one from the sensor makes the animation stage, and
    // the one to the joint looks that stage up and fails if it is not there yet.
    std::string Text() const
    {
        return Scene("<HAnimHumanoid DEF='Hum' translation='0 1 0'>"
                     "<HAnimJoint DEF='root' containerField='skeleton' center='0 0 0' skinCoordIndex='" +
            List(RootIndices) + "' skinCoordWeight='" + List(RootWeights) +
            "' llimit='0 0 0' ulimit='1 1 1'>"
            "<HAnimJoint DEF='arm' center='1 0 0' skinCoordIndex='" +
            List(ArmIndices) + "' skinCoordWeight='" + List(ArmWeights) +
            "'/></HAnimJoint>"
            "<Shape DEF='skin'><IndexedFaceSet coordIndex='0 1 2 3 -1'>"
            "<Coordinate point='0 0 0 1 0 0 1 1 0 0 1 0'/></IndexedFaceSet></Shape>"
            "</HAnimHumanoid>"
            "<TimeSensor DEF='clock' cycleInterval='" +
            fmx::FloatToStr(Cycle) +
            "' loop='true'/>"
            "<OrientationInterpolator DEF='bend' key='" +
            List(Keys) + "' keyValue='" + List(Values) +
            "'/>"
            "<ROUTE fromNode='clock' fromField='fraction_changed' toNode='bend' toField='set_fraction'/>"
            "<ROUTE fromNode='bend' fromField='value_changed' toNode='arm' toField='set_rotation'/>");
    }
};

} // namespace

TEST(X3DHumanoid, AGeneratedHumanoidGivesTheArmatureWeightsAndKeysWritten)
{
    // The expectations below read the same fields the scene text is made from, so a changed value
    // changes both sides.
    const THumanoidFixture f;
    auto model = Load(f.Text());
    ASSERT_NE(model->Armatures(), nullptr);
    ASSERT_EQ(model->Armatures()->size(), 1u);
    TArmatureDef* armature = (*model->Armatures())[0].get();
    EXPECT_EQ(armature->Id(), "Hum");
    ASSERT_NE(armature->Root(), nullptr);
    EXPECT_EQ(armature->Root()->Id(), "root");
    ASSERT_NE(armature->Root()->Joints(), nullptr);
    ASSERT_EQ(armature->Root()->Joints()->size(), 1u);
    TJointDef* arm = (*armature->Root()->Joints())[0].get();
    EXPECT_EQ(arm->Id(), "arm");
    EXPECT_EQ(arm->Parent(), armature->Root());

    ASSERT_EQ(model->Controllers()->size(), 1u);
    TControllerDef* controller = (*model->Controllers())[0].get();
    // Controller and skin have no node of their own in the scene; their ids are a prefix followed
    // by the humanoid's DEF.
    EXPECT_EQ(controller->Id(), "Ctrl_Hum");
    EXPECT_EQ(armature->Controllers(), std::vector<TControllerDef*>{controller});
    TSkinDef* skin = controller->Skin();
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->Id(), "Skin_Hum");
    ASSERT_EQ(skin->Skeletons().size(), 1u);
    // The skeleton entry refers to the armature's own root joint and not to a copy.
    EXPECT_EQ(skin->Skeletons()[0]->Joint(), armature->Root());
    // The nested joint is linked as well, although just the root counts as a skeleton.
    ASSERT_EQ(skin->LinkedJoints().size(), 2u);

    TJointRefDef* rootRef = skin->GetJointRef("root");
    ASSERT_NE(rootRef, nullptr);
    EXPECT_EQ(rootRef->Indices, TIntegerArray(f.RootIndices.begin(), f.RootIndices.end()));
    EXPECT_EQ(rootRef->Weights, TSingleArray(f.RootWeights.begin(), f.RootWeights.end()));
    EXPECT_EQ(rootRef->UpperLimit, TSingleArray({1, 1, 1}));
    // Three weights for two indices: both cut to two.
    TJointRefDef* armRef = skin->GetJointRef("arm");
    ASSERT_NE(armRef, nullptr);
    EXPECT_EQ(armRef->Indices, TIntegerArray({2, 3}));
    EXPECT_EQ(armRef->Weights, TSingleArray({0.5f, 1}));

    // The shape in the humanoid is the skin's target and takes the humanoid's matrix.
    const auto meshes = Meshes(*model);
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0]->Id(), "skin");
    EXPECT_EQ(controller->Target(), meshes[0]);
    // The shape has no transform of its own, so the 1 can only be the humanoid's translation of '0
    // 1 0'.
    EXPECT_FLOAT_EQ((TPoint3D(0, 0, 0) * meshes[0]->Transform()).Y, 1);

    ASSERT_NE(model->Animations(), nullptr);
    ASSERT_EQ(model->Animations()->size(), 1u);
    TAnimationDef* animation = (*model->Animations())[0].get();
    EXPECT_EQ(animation->Id(), "Animation1");
    EXPECT_EQ(model->CurrentAnimation(), animation);
    // A stage is named after its interpolator, here "Stage_" and the DEF bend.
    TAnimationStageDef* stage = animation->FindStageById("Stage_bend");
    ASSERT_NE(stage, nullptr);
    // A route to a joint ends at the skin's reference to it, the object that also holds indices
    // and weights, and not at the joint definition.
    EXPECT_EQ(stage->Reference(), armRef);
    ASSERT_EQ(stage->Interpolators().size(), 1u);
    auto* inter = dynamic_cast<TVector3DInterpolatorDef*>(stage->Interpolators()[0].get());
    ASSERT_NE(inter, nullptr);
    EXPECT_EQ(inter->Id(), "bend");
    // Duration and Loop are attributes of the time sensor and arrive here through its route to the
    // interpolator.
    EXPECT_FLOAT_EQ(inter->Duration, f.Cycle);
    EXPECT_TRUE(inter->Loop);
    ASSERT_EQ(inter->Keys().size(), f.Keys.size());
    for (size_t k = 0; k < f.Keys.size(); ++k) {
        EXPECT_FLOAT_EQ(inter->Keys()[k]->Key, f.Keys[k]);
        // Key k begins at value 4 * k. For k = 1 that is 4, so Z is Values[6] = 1 and the angle in
        // W is Values[7] = 0.785.
        const TVector3D& v = inter->Keys()[k]->Value;
        // Axis and angle as written.
        EXPECT_FLOAT_EQ(v.X, f.Values[4 * k]);
        EXPECT_FLOAT_EQ(v.Z, f.Values[4 * k + 2]);
        EXPECT_FLOAT_EQ(v.W, f.Values[4 * k + 3]);
    }
}

TEST(X3DHumanoid, IdsWithoutDefAndMisplacedJointsAndShapes)
{
    auto model = Load(Scene("<HAnimHumanoid><HAnimJoint DEF='a'/><HAnimJoint DEF='b'/></HAnimHumanoid>"));
    TArmatureDef* armature = (*model->Armatures())[0].get();
    // Without a DEF the id stays empty, which leaves the bare prefixes for the controller and the
    // skin.
    EXPECT_EQ(armature->Id(), "");
    EXPECT_EQ((*model->Controllers())[0]->Id(), "Ctrl_");
    EXPECT_EQ((*model->Controllers())[0]->Skin()->Id(), "Skin_");
    // The first joint is root and skeleton; the second is linked but neither.
    EXPECT_EQ(armature->Root()->Id(), "a");
    EXPECT_EQ((*model->Controllers())[0]->Skin()->Skeletons().size(), 1u);
    EXPECT_EQ((*model->Controllers())[0]->Skin()->LinkedJoints().size(), 2u);

    // Each pair is a scene body and a fragment of the message it must cause. In turn: a shape
    // below a joint, which offers no mesh to put it in, a USE of an unknown name, one DEF on two
    // joints, and a humanoid nested in a joint.
    const std::pair<std::string, std::string> failures[] = {
        {"<HAnimHumanoid><HAnimJoint DEF='j'><HAnimSegment><Shape/></HAnimSegment></HAnimJoint></HAnimHumanoid>",
            "parent definition not TMeshDef"},
        {"<HAnimHumanoid><HAnimJoint USE='nobody'/></HAnimHumanoid>",
            "failed to link joint with armature - joint nobody not found"},
        {"<HAnimHumanoid><HAnimJoint DEF='j'/><HAnimJoint DEF='j'/></HAnimHumanoid>", "defined twice"},
        {"<HAnimHumanoid><HAnimJoint DEF='j'><HAnimHumanoid/></HAnimJoint></HAnimHumanoid>", "inside another humanoid"},
    };
    for (const auto& [body, message] : failures)
        EXPECT_NE(Failure(Scene(body)).find(message), std::string::npos) << body << "\n" << Failure(Scene(body));
}

TEST(X3DRoutes, SensorsAndInterpolatorsFillOneAnimation)
{
    // The mesh has three points, so the 18 numbers of morph are 6 points, three for each of its 2
    // keys. Its keyValue is written before key, so the split must not depend on the order of the
    // attributes.
    auto model = Load(
        Scene("<Shape DEF='moving'><IndexedFaceSet coordIndex='0 1 2'><Coordinate DEF='pts' point='0 0 0 1 0 0 0 1 0'/>"
              "</IndexedFaceSet></Shape>"
              "<TimeSensor DEF='slow' cycleInterval='4' loop='true'/><TimeSensor DEF='bare'/>"
              "<CoordinateInterpolator DEF='morph' keyValue='0 0 0 1 0 0 0 1 0 0 0 1 2 0 0 0 2 0' key='0 1'/>"
              "<PositionInterpolator DEF='slide' key='0 1' keyValue='0 0 0, 5 0 0'/>"
              "<ROUTE fromNode='slow' toNode='morph'/><ROUTE fromNode='slow' toNode='morph'/>"
              "<ROUTE fromNode='morph' toNode='pts'/>"
              "<ROUTE fromNode='bare' toNode='slide'/>"));
    ASSERT_EQ(model->Animations()->size(), 1u);
    TAnimationDef* animation = (*model->Animations())[0].get();
    EXPECT_EQ(animation->Id(), "Animation1");
    // Two sensors drive two interpolators, yet there is one animation with a stage for each
    // interpolator.
    ASSERT_EQ(animation->Stages().size(), 2u);

    TAnimationStageDef* morph = animation->FindStageById("Stage_morph");
    ASSERT_EQ(morph->Interpolators().size(), 1u); // routed twice, made once
    // The route leads to the Coordinate node, while the stage refers to the mesh that uses those
    // points.
    EXPECT_EQ(morph->Reference(), Meshes(*model).at(0));
    auto* mesh = dynamic_cast<TMeshInterpolatorDef*>(morph->Interpolators()[0].get());
    ASSERT_NE(mesh, nullptr);
    EXPECT_FLOAT_EQ(mesh->Duration, 4);
    EXPECT_TRUE(mesh->Loop);
    ASSERT_EQ(mesh->Keys().size(), 2u);
    ASSERT_EQ(mesh->Keys()[1]->Value.size(), 3u);
    EXPECT_FLOAT_EQ(mesh->Keys()[1]->Value[1].X, 2); // points 3 to 5 for the second key

    auto* slide =
        dynamic_cast<TPoint3DInterpolatorDef*>(animation->FindStageById("Stage_slide")->Interpolators()[0].get());
    ASSERT_NE(slide, nullptr);
    // The sensor bare sets neither attribute, and the interpolator then keeps a duration of 0 and
    // no loop.
    EXPECT_FLOAT_EQ(slide->Duration, 0);
    EXPECT_FALSE(slide->Loop);
    // The values are written with a comma between the points, which has to count as a separator.
    EXPECT_FLOAT_EQ(slide->Keys()[1]->Value.X, 5);
}

// The forms H-Anim files are written in: the skeleton's joints by DEF with the humanoid's
// joint list as USE, sensors and interpolators inside a group, routes inside a Transform and
// inside the humanoid itself; each route still reaches its joint.
TEST(X3DRoutes, JointsNamedThroughDefAndUseAndRoutesInsideGroupsAreResolved)
{
    const std::string text = Scene(
        "<HAnimHumanoid DEF='Hum'>"
        "<HAnimJoint DEF='hanim_root' containerField='skeleton' skinCoordIndex='0 1' skinCoordWeight='1 1'>"
        "<HAnimJoint DEF='hanim_l_hip' skinCoordIndex='2' skinCoordWeight='1'/></HAnimJoint>"
        "<HAnimJoint USE='hanim_root' containerField='joints'/><HAnimJoint USE='hanim_l_hip' containerField='joints'/>"
        "<Shape DEF='skin'><IndexedFaceSet coordIndex='0 1 2 -1'><Coordinate point='0 0 0 1 0 0 1 1 0'/>"
        "</IndexedFaceSet></Shape>"
        "<ROUTE fromNode='Animate_root_rotation' toNode='hanim_root'/>"
        "</HAnimHumanoid>"
        "<Group><TimeSensor DEF='clock' cycleInterval='2' loop='true'/>"
        "<OrientationInterpolator DEF='Animate_hip_rotation' key='0 1' keyValue='0 0 1 0 0 0 1 1.5'/>"
        "<OrientationInterpolator DEF='Animate_root_rotation' key='0 1' keyValue='0 1 0 0 0 1 0 1'/></Group>"
        "<Transform><ROUTE fromNode='clock' toNode='Animate_hip_rotation'/>"
        "<ROUTE fromNode='clock' toNode='Animate_root_rotation'/></Transform>"
        "<ROUTE fromNode='Animate_hip_rotation' toNode='hanim_l_hip'/>");
    // The humanoid's route comes before the sensor's: that order is refused, as written.
    EXPECT_NE(
        Failure(text).find("animation stage definition Stage_Animate_root_rotation not found"), std::string::npos);

    // The same scene with that one route moved behind the sensor's routes. It is cut out before
    // the insert position is searched, because the cut shifts the text after it. The new place is
    // just before the last route, inside a Transform so that the route is still nested.
    std::string ordered = text;
    const std::string inHumanoid = "<ROUTE fromNode='Animate_root_rotation' toNode='hanim_root'/>";
    ordered.erase(ordered.find(inHumanoid), inHumanoid.size());
    ordered.insert(ordered.find("<ROUTE fromNode='Animate_hip_rotation'"), "<Transform>" + inHumanoid + "</Transform>");
    auto model = Load(ordered);
    ASSERT_NE(model->Animations(), nullptr);
    const TAnimationDef* animation = (*model->Animations())[0].get();
    ASSERT_EQ(animation->Stages().size(), 2u);
    for (const auto& [stageId, jointId] :
        {std::pair<std::string, std::string>{"Stage_Animate_hip_rotation", "hanim_l_hip"},
            {"Stage_Animate_root_rotation", "hanim_root"}}) {
        const TAnimationStageDef* stage = animation->FindStageById(stageId);
        ASSERT_NE(stage, nullptr) << stageId;
        // The reference has a general type; a null cast would mean that the route reached
        // something other than a joint of the skin.
        const auto* ref = dynamic_cast<const TJointRefDef*>(stage->Reference());
        ASSERT_NE(ref, nullptr) << stageId;
        EXPECT_EQ(ref->Id(), jointId);
        ASSERT_EQ(stage->Interpolators().size(), 1u);
        // The sensor's cycleInterval of 2, which shows that the routes inside the Transform took
        // effect as well.
        EXPECT_FLOAT_EQ(dynamic_cast<const TCustomInterpolatorDef*>(stage->Interpolators()[0].get())->Duration, 2.f);
    }
    // The joints listed again by USE add no joints of their own.
    EXPECT_EQ((*model->Armatures())[0]->Root()->Id(), "hanim_root");
}

TEST(X3DRoutes, UnsupportedRoutesAndUnusableInterpolatorsAreSkipped)
{
    // Put in front of each body below, so that every route has a sensor t, a touch sensor and a
    // Transform to name.
    const std::string sensor = "<TimeSensor DEF='t' cycleInterval='1'/><TouchSensor DEF='touch'/>"
                               "<Transform DEF='tr'><Shape/></Transform>";
    // In turn: an interpolator routed to a Transform, a touch sensor as source, a time sensor
    // routed straight to a Transform, an interpolator without keys, three keys for two positions,
    // and three keys for two points. None of them may stop the scene from loading.
    const char* const skipped[] = {
        "<PositionInterpolator DEF='p' key='0 1' keyValue='0 0 0 1 1 1'/>"
        "<ROUTE fromNode='t' toNode='p'/><ROUTE fromNode='p' toNode='tr'/>",
        "<ROUTE fromNode='touch' toNode='t'/>",
        "<ROUTE fromNode='t' toNode='tr'/>",
        "<PositionInterpolator DEF='p'/><ROUTE fromNode='t' toNode='p'/>",
        "<PositionInterpolator DEF='p' key='0 0.5 1' keyValue='0 0 0 1 1 1'/><ROUTE fromNode='t' toNode='p'/>"
        "<HAnimHumanoid><HAnimJoint DEF='j'/></HAnimHumanoid><ROUTE fromNode='p' toNode='j'/>",
        "<CoordinateInterpolator DEF='c' key='0 1 2' keyValue='0 0 0 1 1 1'/><ROUTE fromNode='t' toNode='c'/>",
    };
    for (const char* body : skipped) {
        TModelDefPtr model;
        EXPECT_NO_THROW(model = Load(Scene(sensor + body))) << body;
        // True for the first body alone. Its interpolator is usable and gets a stage from the
        // sensor, and just the route to the Transform is dropped, so the check for empty stages
        // does not apply to it.
        const bool routedOnce = std::string(body).find("key='0 1' keyValue='0 0 0 1 1 1'") != std::string::npos;
        // EXPECT_NO_THROW lets the test go on after a failure, so model can still be null here.
        if (model && !routedOnce) {
            EXPECT_TRUE(!model->Animations() || (*model->Animations())[0]->Stages().empty()) << body;
        }
    }

    // A missing fromNode gives the same message as an unknown one. In the fourth entry the names
    // exist, but the route to the joint comes before the one from the sensor, so there is no stage
    // yet.
    const std::pair<std::string, std::string> failures[] = {
        {"<ROUTE fromNode='nobody' toNode='t'/>", "x3d routing failed - fromNode not found"},
        {"<ROUTE toNode='t'/>", "x3d routing failed - fromNode not found"},
        {"<ROUTE fromNode='t' toNode='nobody'/>", "x3d timesensor routing failed - toNode not found"},
        {"<PositionInterpolator DEF='p' key='0' keyValue='0 0 0'/><HAnimHumanoid><HAnimJoint DEF='j'/></HAnimHumanoid>"
         "<ROUTE fromNode='p' toNode='j'/><ROUTE fromNode='t' toNode='p'/>",
            "x3d interpolation routing failed - animation stage definition Stage_p not found"},
        {"<PositionInterpolator DEF='p' key='0' keyValue='0 0 0'/><ROUTE fromNode='t' toNode='p'/>"
         "<ROUTE fromNode='p' toNode='nobody'/>",
            "x3d interpolation routing failed - toNode could not be found"},
    };
    // The whole message is compared here, not a fragment as for the humanoids.
    for (const auto& [body, message] : failures) EXPECT_EQ(Failure(Scene(sensor + body)), message) << body;
}
