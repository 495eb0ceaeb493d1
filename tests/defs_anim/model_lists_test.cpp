/*
 * Tests the lists a model keeps beside its child tree: lights, cameras, armatures, controllers and
 * animations. One helper fills a model in which these parts refer to each other, and the tests
 * write it, read it back and search it. References travel as ids in the JSON and must come back as
 * pointers to the objects of the newly read model. The remaining tests cover lookup rules, the
 * wording of errors, and which sections are written or accepted.
 */
#include "tests/support/test_support.h"
#include "tests/defs_anim/model_lists.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vantrel;
using defs_anim::ParseObject;

using test_support::MessageOf;

namespace {

// A model with a mesh, a light, a camera under the mesh, an armature hip -> leg, a skinned
// controller on the mesh and an animation of the leg.
void BuildModel(TModelDef& model)
{
    // The order below matters: the mesh and the joints must exist before the controller, the
    // animation stage and the camera can point at them.
    model.SetId("model");
    auto body = std::make_unique<TMeshDef>(&model);
    body->SetId("body");
    // The plain pointer is taken before the move, because the unique_ptr is empty afterwards. It
    // stays valid as long as the model owns the mesh.
    TMeshDef* bodyRaw = body.get();
    model.AddChild(std::move(body));

    auto armature = std::make_unique<TArmatureDef>(&model);
    armature->SetId("rig");
    auto hip = std::make_unique<TJointDef>(armature.get());
    hip->SetId("hip");
    TJointDef* hipRaw = hip.get();
    armature->SetRoot(std::move(hip));
    auto leg = std::make_unique<TJointDef>(armature.get());
    leg->SetId("leg");
    leg->SetParent(hipRaw);
    TJointDef* legRaw = hipRaw->AddJoint(std::move(leg));
    TArmatureDef* rig = model.AddArmature(std::move(armature));

    TControllerDef* ctrl = model.AddController(std::make_unique<TControllerDef>(bodyRaw));
    ctrl->SetId("ctrl1");
    ctrl->SetSkin(std::make_unique<TSkinDef>(ctrl));
    ctrl->Skin()->SetId("skin1");
    TJointRefDef* r = ctrl->Skin()->LinkJoint(legRaw);
    // Weights and indices run in parallel and must have equal length: here vertex 0 follows the
    // leg with full weight.
    r->Weights = {1};
    r->Indices = {0};
    // The skeleton reference names the hip, where the joint hierarchy starts, and is separate from
    // the linked joint, which is the leg.
    ctrl->Skin()->AddSkeleton(std::make_unique<TJointRefDef>(hipRaw, ctrl, true));
    // The armature keeps only a plain pointer to the controller; the model owns it.
    rig->AddController(ctrl);

    TAnimationDef* anim = model.AddEmptyAnimation("walk");
    auto stage = std::make_unique<TAnimationStageDef>(anim);
    stage->SetId("leg_stage");
    stage->SetReference(legRaw);
    anim->AddStage(std::move(stage));

    TLightDef::Create(&model)->SetId("sun");
    // The camera is created on the mesh but is kept in the model's camera list, which the round
    // trip checks.
    TCameraDef::Create(bodyRaw)->SetId("cam");
}

} // namespace

TEST(ModelLists, RoundTripIsExactAndResolvesReferences)
{
    std::string written;
    {
        // The source model is destroyed at the end of this block, so the model read later can rely
        // on nothing but the text.
        TModelDef model(nullptr, nullptr);
        BuildModel(model);
        written = model.ToJSON()->ToJSON();
    }
    for (const char* key : {"\"Lights\"", "\"Cameras\"", "\"Armatures\"", "\"Controllers\"", "\"Animations\""})
        EXPECT_NE(written.find(key), std::string::npos) << key;

    TModelDef model(nullptr, nullptr);
    auto parsed = ParseObject(written);
    model.FromJSON(parsed.get());
    // Writing the loaded model again must give the same text, which also fixes the order of
    // sections and entries.
    EXPECT_EQ(model.ToJSON()->ToJSON(), written);

    // One owner each: neither the light nor the camera is duplicated or made a child.
    ASSERT_EQ(model.Lights()->size(), 1u);
    ASSERT_EQ(model.Cameras()->size(), 1u);
    TTransformDef* body = model.FindChildById("body", false);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(model.Cameras()->front()->GetOwnerRef(), body);
    EXPECT_EQ(body->Children(), nullptr);

    ASSERT_EQ(model.Controllers()->size(), 1u);
    TControllerDef* ctrl = model.Controllers()->front().get();
    EXPECT_EQ(ctrl->Index(), 0);
    // The target is compared by address, so it must be the body of this model and not another mesh
    // with the same id.
    EXPECT_EQ(ctrl->Target(), body);
    TJointDef* leg = model.FindJointById("leg");
    ASSERT_NE(leg, nullptr);
    EXPECT_EQ(ctrl->GetJointRef("leg")->Joint(), leg);
    EXPECT_EQ(model.Armatures()->front()->Controllers(), std::vector<TControllerDef*>{ctrl});
    EXPECT_EQ(model.FindAnimationById("walk")->Stages()[0]->Reference(), leg);

    // The second read of the same text into a fresh model gives the same text again.
    TModelDef again(nullptr, nullptr);
    // The parsed object is a temporary that lives until the end of this statement, long enough for
    // the read.
    again.FromJSON(ParseObject(model.ToJSON()->ToJSON()).get());
    EXPECT_EQ(again.ToJSON()->ToJSON(), written);
}

TEST(ModelLists, FindDefByIdAndFindControllerById)
{
    TModelDef model(nullptr, nullptr);
    BuildModel(model);
    EXPECT_EQ(model.FindDefById("model"), &model);
    // A leading # is ignored and letter case does not matter when a transform is searched by id;
    // the controller below follows the same rule.
    EXPECT_EQ(model.FindDefById("#BODY"), model.FindChildById("body", false));
    EXPECT_EQ(model.FindDefById("sun"), model.GetLight(0));
    EXPECT_EQ(model.FindDefById("cam"), model.GetCamera(0));
    EXPECT_EQ(model.FindDefById("walk"), model.FindAnimationById("walk"));
    EXPECT_EQ(model.FindDefById("#CTRL1"), model.Controllers()->front().get());
    EXPECT_EQ(model.FindDefById("rig"), model.FindArmatureById("rig"));
    EXPECT_EQ(model.FindDefById("leg"), model.FindJointById("leg"));
    EXPECT_EQ(model.FindDefById("nothing"), nullptr);
    EXPECT_EQ(model.FindDefById("SUN"), nullptr); // light ids are exact
    // An index outside the list, above or below, gives null instead of raising.
    EXPECT_EQ(model.GetLight(1), nullptr);
    EXPECT_EQ(model.GetCamera(-1), nullptr);
    EXPECT_EQ(model.FindArmatureById(""), nullptr);

    TControllerDef* ctrl = model.Controllers()->front().get();
    // The flag decides what a miss does: false returns null, true raises an exception that names
    // the id.
    EXPECT_EQ(model.FindControllerById("ctrl1", false), ctrl);
    EXPECT_EQ(model.FindControllerById("#ctrl1", true), ctrl);
    EXPECT_EQ(model.FindControllerById("CTRL1", true), ctrl);
    EXPECT_EQ(model.FindControllerById("ctrl2", false), nullptr);
    EXPECT_EQ(MessageOf([&] { model.FindControllerById("ctrl2", true); }), "controller with id \"ctrl2\" not found");
    TModelDef empty(nullptr, nullptr);
    EXPECT_EQ(MessageOf([&] { empty.FindControllerById("x", true); }), "controller with id \"x\" not found");

    TTransformDef* body = model.FindChildById("body", false);
    EXPECT_EQ(model.FindControllerByTransform(body, true), ctrl);
    // The wording differs: the filled model speaks of a "mesh", the model without controllers of a
    // "transform".
    EXPECT_EQ(
        MessageOf([&] { model.FindControllerByTransform(&model, true); }), "controller for mesh \"model\" not found");
    EXPECT_EQ(
        MessageOf([&] { empty.FindControllerByTransform(body, true); }), "controller for transform \"body\" not found");

    // A second controller gets the next index; the armature list takes an armature once.
    EXPECT_EQ(model.AddController(std::make_unique<TControllerDef>(body))->Index(), 1);
    TArmatureDef* rig = model.FindArmatureById("rig");
    // Passing a pointer the model already owns returns it and adds nothing, so the list still
    // holds one armature. An armature it does not own is refused below.
    EXPECT_EQ(model.AddArmature(rig), rig);
    EXPECT_EQ(model.Armatures()->size(), 1u);
    TArmatureDef stranger(nullptr);
    EXPECT_THROW(model.AddArmature(&stranger), fmx::EInvalidOperation);
    // The leg is not the root, so a joint further down also leads to its armature.
    EXPECT_EQ(model.GetArmatureBySkeleton(model.FindJointById("leg")), rig);
    EXPECT_EQ(model.GetArmatureBySkeleton(nullptr), nullptr);
}

TEST(ModelLists, SectionsAbsentUntilUsedAndReadRules)
{
    TModelDef model(nullptr, nullptr);
    const std::string plain = model.ToJSON()->ToJSON();
    for (const char* key : {"\"Lights\"", "\"Cameras\"", "\"Armatures\"", "\"Controllers\"", "\"Animations\""})
        EXPECT_EQ(plain.find(key), std::string::npos) << key;
    // An unused list is null, so callers must test the pointer before asking for its size.
    EXPECT_EQ(model.Lights(), nullptr);
    const Int64 before = model.GetSize();
    model.AddEmptyAnimation("idle");
    EXPECT_GT(model.GetSize(), before);
    // The size is taken again after the animation was added, so the next comparison isolates the
    // effect of the light.
    const Int64 withAnimation = model.GetSize();
    TLightDef::Create(&model);
    EXPECT_EQ(model.GetSize(), withAnimation); // lights are not counted

    // Older files name the armatures "Humanoids"; with both, only "Armatures" is read.
    TModelDef old(nullptr, nullptr);
    old.FromJSON(ParseObject(R"({"Humanoids":[{"Id":"h","Root":{"Id":"hip"}}]})").get());
    ASSERT_NE(old.Humanoids(), nullptr);
    EXPECT_NE(old.FindHumanoidById("h"), nullptr);
    TModelDef both(nullptr, nullptr);
    both.FromJSON(ParseObject(R"({"Armatures":[{"Id":"a"}],"Humanoids":[{"Id":"h"}]})").get());
    ASSERT_EQ(both.Armatures()->size(), 1u);
    EXPECT_EQ(both.Armatures()->front()->Id(), "a");

    // The prefix gives the position in the array, so that a faulty entry can be found in a long
    // file. The first case has no mesh id at all, the second names one that does not exist.
    struct {
        const char* Json;
        const char* Message;
    } cases[] = {
        {R"({"Controllers":[{"Id":"c1"}]})", "Controllers[0]: failed to load controller c1 - mesh id not set"},
        {R"({"Controllers":[{"Id":"c1","Mesh":"nowhere"}]})",
            "Controllers[0]: transform with id \"nowhere\" not found"},
    };
    for (auto& c : cases) {
        TModelDef m(nullptr, nullptr);
        EXPECT_EQ(MessageOf([&] { m.FromJSON(ParseObject(c.Json).get()); }), c.Message) << c.Json;
    }
    TModelDef bad(nullptr, nullptr);
    // A section must be an array; an object in its place raises instead of being read as empty.
    EXPECT_THROW(bad.FromJSON(ParseObject(R"({"Lights":{}})").get()), fmx::Exception);
}
