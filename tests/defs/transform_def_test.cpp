/*
 * Checks how a transform node keeps, walks and searches its children, and how it turns itself into
 * JSON and back. Trees are built by hand with AddNew or read from JSON text, and the results are
 * then looked up with FindChildById or by casting entries of Children(). Reads are often given a
 * model, because references are resolved against it and lights and cameras are stored in its
 * lists; reads with a null model show what happens without those. Written JSON is often compared
 * as literal text, so a changed pair order or number format fails here.
 */
#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"
#include "lib/defs/skeleton_def.h"
#include "lib/defs/transform_def.h"

#include "framework/core/sysutils.h"
#include "framework/json/json.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace vantrel;
using fmx::TJSONObject;

using test_support::MessageOf;

namespace {

using test_support::ParseObject;

using test_support::AddNew;

// The ids of the children the traversal visits, in visiting order.
std::vector<std::string> Visit(TTransformDef& root, bool deep, const std::string& stopAt = {})
{
    std::vector<std::string> seen;
    // The id is recorded before the comparison, so the child whose callback returns false still
    // appears in the result.
    root.Traverse(deep, [&](TTransformDef*, Integer, TTransformDef* child) {
        seen.push_back(child->Id());
        return child->Id() != stopAt;
    });
    return seen;
}

} // namespace

TEST(TransformDef, ChildrenPairAppearsWithTheList)
{
    TTransformDef node(nullptr);
    node.SetId("n");
    // A node that has had no child yet has no list, so no "Children" pair is written. A missing
    // owner is written as null, and the default transform as sixteen numbers with seven decimals.
    EXPECT_EQ(node.ToJSON()->ToJSON(),
        R"({"Type":"Vantrel.DefTypes.TTransformDef","Id":"n","Owner":null,"Properties":[],)"
        R"("Transform":"1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 )"
        R"(0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000"})");

    TTransformDef* child = AddNew(node, "c");
    // The first 9 characters are the opening bracket, the brace and the quoted "Type" key with its
    // colon, enough to show an array of typed objects.
    EXPECT_EQ(node.ToJSON()->GetValue("Children")->ToJSON().substr(0, 9), R"([{"Type":)");
    EXPECT_EQ(child->ToJSON()->GetValue("Owner")->Value(), "n");
    node.RemoveChild(child);
    // The list outlives its last child, so the pair stays and holds an empty array.
    EXPECT_EQ(node.ToJSON()->GetValue("Children")->ToJSON(), "[]");
}

TEST(TransformDef, ChildListOwnership)
{
    TTransformDef node(nullptr);
    // Naming an owner in the constructor does not put the node in that owner's list. AddChild does
    // that, and returns the new index, here 0.
    auto owned = std::make_unique<TTransformDef>(&node);
    TTransformDef* child = owned.get();
    EXPECT_EQ(node.AddChild(std::move(owned)), 0);
    // Adding a listed node again changes nothing.
    EXPECT_EQ(node.AddChild(child), -1);
    // The plain pointer form transfers no ownership, so it refuses a node that is not listed yet.
    // The count of 1 below shows that this stack object did not get into the owning list.
    TTransformDef stranger(nullptr);
    EXPECT_THROW(node.AddChild(&stranger), fmx::EInvalidOperation);
    EXPECT_EQ(node.Children()->size(), 1u);

    // Ownership goes back to the caller. Because extracted keeps the node alive, child can still
    // be passed to the two calls below, which find it unlisted and do nothing.
    std::unique_ptr<TTransformDef> extracted = node.ExtractChild(child);
    EXPECT_EQ(extracted.get(), child);
    EXPECT_TRUE(node.Children()->empty());
    EXPECT_EQ(node.ExtractChild(child), nullptr);
    node.RemoveChild(child); // not a child: nothing
    node.AddChild(std::move(extracted));
    AddNew(node, "b");
    node.ClearChildren();
    // Clearing empties the list but does not drop it, so Children() is still not null.
    ASSERT_NE(node.Children(), nullptr);
    EXPECT_TRUE(node.Children()->empty());
}

TEST(TransformDef, TraverseStopsOnlyTheLevel)
{
    TTransformDef root(nullptr);
    TTransformDef* a = AddNew(root, "a");
    AddNew(*a, "a1");
    AddNew(*a, "a2");
    AddNew(root, "b");
    EXPECT_EQ(Visit(root, true), (std::vector<std::string>{"a", "a1", "a2", "b"}));
    EXPECT_EQ(Visit(root, false), (std::vector<std::string>{"a", "b"}));
    // False for the first child of a nested node ends that level; "b" still follows.
    EXPECT_EQ(Visit(root, true, "a1"), (std::vector<std::string>{"a", "a1", "b"}));
    // False at the top ends it all; the stopping child is not descended into.
    EXPECT_EQ(Visit(root, true, "a"), (std::vector<std::string>{"a"}));

    TTransformDef leaf(nullptr);
    EXPECT_TRUE(Visit(leaf, true).empty());
    // An empty callback is accepted and the walk does nothing.
    root.Traverse(true, nullptr);

    // A procedure that removes children ends the loop instead of reading past the list.
    int calls = 0;
    // The root holds "a" and "b" when the walk starts. The first call empties the list, so index 1
    // is past the end and "b" is not visited.
    root.Traverse(false, [&](TTransformDef* parent, Integer, TTransformDef*) {
        ++calls;
        parent->ClearChildren();
        return true;
    });
    EXPECT_EQ(calls, 1);
}

TEST(TransformDef, FindChildById)
{
    TTransformDef root(nullptr);
    root.SetId("root");
    TTransformDef* arm = AddNew(root, "Arm");
    TTransformDef* hand = AddNew(*arm, "Hand");
    AddNew(root, "Leg");

    // The second argument chooses what a miss does: false returns null, true raises with the
    // searched id in the message.
    EXPECT_EQ(root.FindChildById("hand", false), hand);
    EXPECT_EQ(root.FindChildById("#HAND", false), hand);
    EXPECT_EQ(root.FindChildById("#Arm", true), arm);
    EXPECT_EQ(root.FindChildById("root", false), nullptr); // never the node itself
    // One leading "#" is dropped before comparing. The second one stays part of the id, so nothing
    // matches.
    EXPECT_EQ(root.FindChildById("##Hand", false), nullptr);
    EXPECT_EQ(MessageOf([&] { root.FindChildById("Tail", true); }), "transform with id \"Tail\" not found");

    // A match ends its level: a same-named node in a later branch is the one recorded.
    TTransformDef* second = AddNew(root, "hand");
    // The walk descends into "Arm", records "Hand" and ends that level only. It then goes on at
    // the root level, where the new "hand" matches and replaces the first result.
    EXPECT_EQ(root.FindChildById("Hand", false), second);
    // Nor does the walk enter a match: a namesake below it is not reached.
    AddNew(*hand, "ARM");
    // "Arm" matches at the root level, which ends the search there before "ARM" below "Hand" could
    // replace it.
    EXPECT_EQ(root.FindChildById("arm", false), arm);
}

TEST(TransformDef, OwnersModelAndTransformations)
{
    TModelDef model(nullptr, nullptr);
    TTransformDef* a = AddNew(model, "a");
    TTransformDef* b = AddNew(*a, "b");
    EXPECT_EQ(b->GetModel(), &model);
    EXPECT_EQ(model.GetModel(), nullptr); // the root has no owner
    EXPECT_EQ(b->GetOwner(), a);
    EXPECT_EQ(b->OwnerId(), "a");

    a->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
    b->SetTransform(TMatrix3D::CreateScaling({2, 2, 2}));
    // The product runs from the root down to the node. Translation by 1 times scaling by 2 puts
    // the offset at 2, while the opposite order leaves it at 1, so a swapped product would fail.
    EXPECT_EQ(b->GetAbsoluteTransformation(), model.Transform() * a->Transform() * b->Transform());
    // This one leaves the owners out: b yields its scaling alone, although a above it is
    // translated.
    EXPECT_EQ(b->EvaluateGlobalTransformation(), b->Transform());

    // An owner that is no transform node: the typed accessor refuses, the plain one does not.
    TCustomDef other;
    other.SetId("o");
    TTransformDef loose(&other);
    EXPECT_THROW(loose.GetOwner(), fmx::EInvalidCast);
    EXPECT_EQ(loose.GetOwnerRef(), &other);
    EXPECT_EQ(loose.GetModel(), nullptr);
    // The climb ends at an owner that is no transform node, so the node's own matrix is the whole
    // result.
    EXPECT_EQ(loose.GetAbsoluteTransformation(), loose.Transform());
    loose.SetOwnerRef(nullptr);
    EXPECT_EQ(loose.OwnerId(), "");

    // The tree stays a tree.
    EXPECT_THROW(a->AssignOwner(b), fmx::EInvalidOperation);
    // A node may be neither its own owner nor owned by its descendant, since climbing the owners
    // would then not end. The refused calls leave the old owner in place.
    EXPECT_THROW(a->AssignOwner(a), fmx::EInvalidOperation);
    EXPECT_EQ(a->GetOwner(), &model);
}

TEST(TransformDef, QualifiedComponentName)
{
    TTransformDef node(nullptr);
    node.SetId("3D Mesh.001");
    // The space and the dot become underscores, and a further underscore goes in front because the
    // id starts with a digit.
    EXPECT_EQ(node.GetQualifiedComponentName(), "_3D_Mesh_001");
    node.IncCopyCount();
    node.IncCopyCount();
    EXPECT_EQ(node.CopyCount(), 2);
    // The copy count is appended once it has been raised, so two increments give "_Copy2".
    EXPECT_EQ(node.GetQualifiedComponentName(), "_3D_Mesh_001_Copy2");
}

TEST(TransformDef, ReadingChildrenByType)
{
    auto json = ParseObject(R"({"Type":"Vantrel.DefTypes.TTransformDef","Id":"root","Owner":null,
        "Properties":[{"Name":"k","Value":1}],"Transform":"2 0 0 0 0 2 0 0 0 0 2 0 1 2 3 1","Children":[
          {"Type":"Vantrel.DefTypes.TTransformDef","Id":"t"},
          {"Type":"Vantrel.DefTypes.TGroupDef","Id":"g"},
          {"Type":"vantrel.deftypes.ttransformdef","Id":"lower"},
          {"Id":"untyped","Owner":"elsewhere"},
          {"Type":"Vantrel.DefTypes.TSegmentDef","Id":"s","Reference":"t"}]})");
    TModelDef model(nullptr, nullptr);
    // The root names the model as its owner but is not added to the model's children. The
    // unresolved segment reference below depends on that.
    TTransformDef root(&model);
    root.FromJSON(&model, json.get());
    EXPECT_EQ(root.Id(), "root");
    EXPECT_EQ(root.OwnerId(), model.Id()); // constructed with an owner: "Owner" not read
    EXPECT_EQ(root.Properties()->Items("k").AsInteger(), 1);
    // Translation sits in the fourth row, "1 2 3 1", so m42 is its second number.
    EXPECT_EQ(root.Transform().m42, 2);
    ASSERT_EQ(root.Children()->size(), 5u);
    const auto& c = *root.Children();
    EXPECT_EQ(c[0]->ClassName(), "TTransformDef");
    EXPECT_EQ(c[1]->ClassName(), "TMeshDef"); // groups are read as meshes
    EXPECT_EQ(c[2]->ClassName(), "TMeshDef"); // the table is case-sensitive
    EXPECT_EQ(c[3]->ClassName(), "TMeshDef");
    // The parent that reads the child becomes its owner, and the "elsewhere" in the text is
    // ignored.
    EXPECT_EQ(c[3]->GetOwner(), &root);
    EXPECT_EQ(c[3]->OwnerId(), "root");
    auto* seg = dynamic_cast<TSegmentDef*>(c[4].get());
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(seg->ReferenceId(), "t");
    EXPECT_EQ(seg->Reference(), nullptr); // root is not yet in the model's tree

    // An array entry that is not an object fails as a cast error instead of being skipped.
    EXPECT_THROW(root.FromJSON(&model, ParseObject(R"({"Children":[1]})").get()), fmx::EInvalidCast);
}

TEST(TransformDef, LightAndCameraChildrenJoinTheModelsLists)
{
    TModelDef model(nullptr, nullptr);
    model.FromJSON(ParseObject(R"({"Children":[{"Type":"Vantrel.DefTypes.TTransformDef","Id":"node","Children":[
        {"Type":"Vantrel.DefTypes.TLightDef","Id":"lamp","LightType":"Spot"},
        {"Type":"Vantrel.DefTypes.TCameraDef","Id":"eye","FOV":30}]}]})")
                       .get());
    TTransformDef* node = model.FindChildById("node", true);
    TLightDef* lamp = model.FindLightById("lamp");
    TCameraDef* eye = model.FindCameraById("eye");
    ASSERT_NE(lamp, nullptr);
    ASSERT_NE(eye, nullptr);
    EXPECT_EQ(lamp->LightType, TLightType::Spot);
    EXPECT_FLOAT_EQ(eye->FOV, 30);
    // Moving to the model's list does not change the owner: the lamp still belongs to the node it
    // was nested in.
    EXPECT_EQ(lamp->GetOwner(), node);
    EXPECT_EQ(node->Children()->size(), 0u); // in the model's lists, not the tree

    // Written once: in the model's lists.
    const std::string text = model.ToJSON()->ToJSON();
    // First and last position coincide, so the quoted id does not occur twice in the text.
    EXPECT_EQ(text.find("\"lamp\""), text.rfind("\"lamp\"")) << text;
    EXPECT_EQ(text.find("\"eye\""), text.rfind("\"eye\"")) << text;

    // Outside a model there are no lists: the node keeps them as children.
    TTransformDef loose(nullptr);
    // The light type is still recognised without a model; only the place where it is stored
    // changes.
    loose.FromJSON(nullptr, ParseObject(R"({"Children":[{"Type":"Vantrel.DefTypes.TLightDef","Id":"l"}]})").get());
    ASSERT_EQ(loose.Children()->size(), 1u);
    EXPECT_EQ((*loose.Children())[0]->ClassName(), "TLightDef");
}

TEST(TransformDef, SkinAndJointChildrenAreOwnedByTheirParent)
{
    TModelDef model(nullptr, nullptr);
    TTransformDef node(&model);
    node.FromJSON(&model,
        ParseObject(R"({"Children":[
        {"Type":"Vantrel.DefTypes.TSkinDef","Id":"skin"},
        {"Type":"Vantrel.DefTypes.TJointDef","Id":"joint"},
        {"Type":"Vantrel.DefTypes.TArmatureDef","Id":"arm","Children":[{"Type":"Vantrel.DefTypes.TJointDef","Id":"j2"}]}]})")
            .get());
    const auto& c = *node.Children();
    ASSERT_EQ(c.size(), 3u);
    auto* skin = dynamic_cast<TSkinDef*>(c[0].get());
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->GetOwnerRef(), &node);
    EXPECT_EQ(skin->Controller(), nullptr);
    auto* joint = dynamic_cast<TJointDef*>(c[1].get());
    ASSERT_NE(joint, nullptr);
    EXPECT_EQ(joint->GetOwnerRef(), &node);
    EXPECT_EQ(joint->OwnerId(), node.Id());
    // A joint placed directly under a transform node has no armature. The one nested in the
    // armature below knows it and gets index 1, as numbering does not start at 0.
    EXPECT_EQ(joint->Armature(), nullptr);
    auto* arm = dynamic_cast<TArmatureDef*>(c[2].get());
    ASSERT_NE(arm, nullptr);
    EXPECT_EQ(arm->GetOwnerRef(), &node);
    auto* j2 = dynamic_cast<TJointDef*>((*arm->Children())[0].get());
    ASSERT_NE(j2, nullptr);
    EXPECT_EQ(j2->Armature(), arm);
    EXPECT_EQ(j2->ArmatureIndex(), 1);
}

TEST(TransformDef, ReadingErrorsNameTheirKeyPath)
{
    // Each level puts its own key and index in front of the inner message. In the first case the
    // number 1 fails as "Children[0]", and the outer level adds "Children[1]." before it.
    for (const auto& [json, message] : std::vector<std::pair<const char*, const char*>>{
             {R"({"Children":[{},{"Children":[1]}]})", "Children[1].Children[0]: Invalid class typecast"},
             {R"({"Children":[{"Meshes":[{},{},{},{"VertexCount":1,"VerticesDataType":"Values","Vertices":[]}]}]})",
                 "Children[0].Meshes[3].Vertices: invalid json data type for \"Vertices\""},
         }) {
        // Every case gets a fresh model and node, so children kept from a failed read cannot
        // affect the next one.
        TModelDef model(nullptr, nullptr);
        TTransformDef node(&model);
        EXPECT_EQ(MessageOf([&] { node.FromJSON(&model, ParseObject(json).get()); }), message) << json;
    }
    // The error keeps its class.
    TTransformDef node(nullptr);
    EXPECT_THROW(node.FromJSON(nullptr, ParseObject(R"({"Children":[{"Children":[1]}]})").get()), fmx::EInvalidCast);
}

TEST(TransformDef, SegmentReferencesResolveAgainstWhatIsRead)
{
    auto json = ParseObject(R"({"Id":"m","Children":[
          {"Type":"Vantrel.DefTypes.TSegmentDef","Id":"early","Reference":"target"},
          {"Type":"Vantrel.DefTypes.TTransformDef","Id":"target"},
          {"Type":"Vantrel.DefTypes.TSegmentDef","Id":"late","Reference":"#TARGET"}]})");
    TModelDef model(nullptr, nullptr);
    model.FromJSON(json.get());
    auto* early = dynamic_cast<TSegmentDef*>(model.FindChildById("early", true));
    auto* late = dynamic_cast<TSegmentDef*>(model.FindChildById("late", true));
    ASSERT_TRUE(early && late);
    // The target had not been read when "early" looked it up, and the reference stays null after
    // the whole read. "late" comes after the target and finds it, with "#" and case ignored.
    EXPECT_EQ(early->Reference(), nullptr);
    EXPECT_EQ(early->ReferenceId(), "target");
    EXPECT_EQ(late->Reference(), model.FindChildById("target", true));
    // The id text is written even when the reference is unresolved, so saving does not lose it.
    EXPECT_EQ(early->ToJSON()->GetValue("Reference")->Value(), "target");
    TSegmentDef blank(nullptr);
    EXPECT_EQ(blank.ToJSON()->GetValue("Reference")->ToJSON(), "\"\"");
}

TEST(GroupDef, MetadataPairs)
{
    TGroupDef group(nullptr);
    auto json = group.ToJSON();
    // Unset metadata leaves no pair at all, and reading such an object back leaves the timestamp
    // at 0.
    for (const char* key : {"Author", "Timestamp", "Version", "License", "Link", "Descr"})
        EXPECT_FALSE(HasJSONKey(json.get(), key)) << key;
    TGroupDef back(nullptr);
    back.FromJSON(nullptr, json.get());
    EXPECT_EQ(back.Timestamp, 0);

    group.Author = "me";
    group.Descr = "d";
    double stamp = 0;
    ASSERT_TRUE(TryDefTextToDateTime("2024-02-29 13:45:07", stamp));
    // Day 0 is 1899-12-30, which makes this date day 45351. The time is 49507 of 86400 seconds,
    // about 0.573 of a day.
    EXPECT_NEAR(stamp, 45351 + (13 * 3600 + 45 * 60 + 7) / 86400.0, 1e-9);
    group.Timestamp = stamp;
    json = group.ToJSON();
    EXPECT_EQ(json->GetValue("Timestamp")->Value(), "2024-02-29 13:45:07");
    EXPECT_EQ(json->Pairs(json->Count() - 1)->Name(), "Descr");
    back.FromJSON(nullptr, json.get());
    EXPECT_EQ(back.Author, "me");
    EXPECT_EQ(back.Version, "");
    EXPECT_NEAR(back.Timestamp, stamp, 1e-9);

    // An empty text keeps the value; an unreadable one gives 0.
    back.FromJSON(nullptr, ParseObject(R"({"Timestamp":""})").get());
    EXPECT_NEAR(back.Timestamp, stamp, 1e-9);
    for (const char* bad : {"2023-02-29 00:00:00", "2024-13-01 00:00:00", "2024-01-01T00:00:00", "yesterday"}) {
        // The stamp is set again before each read, so the 0 below must come from that read and not
        // from the previous one.
        back.Timestamp = stamp;
        back.FromJSON(nullptr, ParseObject(std::string(R"({"Timestamp":")") + bad + "\"}").get());
        EXPECT_EQ(back.Timestamp, 0) << bad;
    }
    EXPECT_EQ(DateTimeToDefText(1.5), "1899-12-31 12:00:00");
    // This is about 8.6 microseconds before midnight. It rounds up to the next day, and the date
    // has to carry over with the time.
    EXPECT_EQ(DateTimeToDefText(2.0 - 1e-10), "1900-01-01 00:00:00");
}

TEST(MeshInstanceDef, PointsAndMeshRef)
{
    TMeshDef mesh(nullptr);
    mesh.SetId("mesh");
    TMeshInstanceDef inst(&mesh);
    // The mesh given to the constructor stays the reference, although the text names "other". The
    // absent "Scale" keeps its default of zero, not one.
    inst.FromJSON(nullptr, ParseObject(R"({"Id":"i","Position":"1 2 3","MeshRef":"other"})").get());
    EXPECT_EQ(inst.Position, TPoint3D(1, 2, 3));
    EXPECT_EQ(inst.Scale, TPoint3D(0, 0, 0));
    EXPECT_EQ(inst.MeshRef(), &mesh);
    EXPECT_EQ(inst.ToJSON()->ToJSON(),
        R"({"Type":"Vantrel.DefTypes.TMeshInstanceDef","Id":"i","MeshRef":"mesh",)"
        R"("Position":"1.0000000 2.0000000 3.0000000","Scale":"0.0000000 0.0000000 0.0000000",)"
        R"("RotationAngle":"0.0000000 0.0000000 0.0000000","RotationCenter":"0.0000000 0.0000000 0.0000000"})");
    TMeshInstanceDef loose(nullptr);
    EXPECT_FALSE(HasJSONKey(loose.ToJSON().get(), "MeshRef"));

    TImageDef image;
    image.URI = "a.png";
    EXPECT_EQ(image.ToJSON()->ToJSON(), R"({"Type":"Vantrel.DefTypes.TImageDef","Id":""})");
}

TEST(TransformDef, DeepTreesReadAndSearch)
{
    // Close to the JSON reader's nesting limit (an object and an array per level).
    const int depth = 250;
    // Each level opens one object and one array, so 250 levels nest 500 deep. The second loop
    // closes them in matching pairs.
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += R"({"Type":"Vantrel.DefTypes.TTransformDef","Id":"n)" + std::to_string(i) + R"(","Children":[)";
    for (int i = 0; i < depth; ++i) text += "]}";
    TModelDef model(nullptr, nullptr);
    // The outermost object is read into the model itself, whatever its "Type" says. So "n0"
    // becomes the model's id and "n249" is the innermost node.
    model.FromJSON(ParseObject(text).get());
    TTransformDef* deepest = model.FindChildById("n249", true);
    EXPECT_EQ(deepest->GetModel(), &model);
    EXPECT_EQ(model.Id(), "n0");
    EXPECT_NO_THROW(ParseObject(model.ToJSON()->ToJSON())); // written back within the same limit
}
