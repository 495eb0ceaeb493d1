/*
 * Tests lights, cameras and vertex groups for ownership and for what survives a trip through JSON.
 * Most tests build definitions in memory, write them with ToJSON, parse the text again and load it
 * into a fresh object, so that nothing can be carried over except through the text. Lights and
 * cameras end up in lists held by the model, while their owner may be a node deeper in the tree.
 * Camera owners are settled in a late step after reading, and a vertex group draws on the vertices
 * of the mesh that owns it.
 */
#include "tests/defs_anim/model_lists.h"

#include <gtest/gtest.h>

#include <regex>

using namespace vantrel;
using defs_anim::ParseObject;

TEST(LightDef, RegistersWithItsModelOnceAndIsNotAChild)
{
    TModelDef model(nullptr, nullptr);
    auto node = std::make_unique<TTransformDef>(&model);
    TTransformDef* nodeRaw = node.get();
    model.AddChild(std::move(node));

    // Create returns a plain pointer; the list in the model holds the owning one, in order of
    // creation.
    TLightDef* a = TLightDef::Create(&model);
    TLightDef* b = TLightDef::Create(nodeRaw); // indirect owner: still the model's list
    ASSERT_EQ(model.Lights()->size(), 2u);
    EXPECT_EQ((*model.Lights())[0].get(), a);
    EXPECT_EQ((*model.Lights())[1].get(), b);
    EXPECT_EQ(b->GetOwner(), nodeRaw);
    // The node's child list is still null, not merely empty, so creating a light under a node must
    // not touch it.
    EXPECT_EQ(nodeRaw->Children(), nullptr);

    // This transform has no parent, so no model can be reached from it and there is no list to
    // hold the light.
    TTransformDef loose(nullptr);
    EXPECT_THROW(TLightDef::Create(&loose), fmx::EArgumentException);
}

TEST(LightDef, DefaultJSONFormAndTypeNames)
{
    TLightDef light(nullptr);
    light.SetId("l1");
    auto json = light.ToJSON();
    const std::string text = json->ToJSON();
    EXPECT_NE(text.find("\"Intensity\":100,"), std::string::npos) << text;
    // 0.0034 has no exact single-precision form; widened to double it prints as
    // 0.00340000004507601, which is why the text shows more digits than were set.
    EXPECT_NE(text.find("\"ScatteringExposure\":0.00340000004507601"), std::string::npos) << text;
    EXPECT_EQ(ReadJSONString(json.get(), "Diffuse", ""), "1.0000 1.0000 1.0000 1.0000");
    EXPECT_EQ(ReadJSONString(json.get(), "Direction", ""), "0.0000000 1.0000000 0.0000000");
    EXPECT_EQ(ReadJSONString(json.get(), "LightType", ""), "Point");

    struct {
        const char* Text;
        TLightType Expected;
    } cases[] = {{"Directional", TLightType::Directional}, {"Spot", TLightType::Spot}, {"spot", TLightType::Point},
        {"Point", TLightType::Point}};
    // Each read starts from Spot, so a fallback is visible: "spot" differs only in case, is not
    // recognised, and sets Point instead of leaving the old value.
    for (auto& c : cases) {
        TLightDef read(nullptr);
        read.LightType = TLightType::Spot;
        read.FromJSON(nullptr, ParseObject(std::string("{\"LightType\":\"") + c.Text + "\"}").get());
        EXPECT_EQ(read.LightType, c.Expected) << c.Text;
    }
}

TEST(LightDef, RoundTripKeepsEveryValue)
{
    TLightDef light(nullptr);
    light.SetId("sun");
    light.LightType = TLightType::Spot;
    light.Direction = {0.25f, -1, 0.5f};
    light.Diffuse = {0.5f, 0.25f, 0.125f, 1};
    light.Ambient = {0.1f, 0.2f, 0.3f, 0.4f};
    light.Intensity = 42.5f;
    light.SpotCutOff = 30;
    light.ScatteringDensity = 0.5f;
    auto json = light.ToJSON();
    TLightDef read(nullptr);
    read.FromJSON(nullptr, ParseObject(json->ToJSON()).get());
    // Comparing the two texts covers each written field at once, including those without a check
    // of their own below.
    EXPECT_EQ(read.ToJSON()->ToJSON(), json->ToJSON());
    EXPECT_EQ(read.Diffuse, light.Diffuse);
    EXPECT_EQ(read.LightType, TLightType::Spot);
}

TEST(LightDef, QualifiedComponentName)
{
    TLightDef light(nullptr);
    // Without an id the name is the kind plus a number. regex_match has to match the whole name,
    // so extra characters would fail here.
    EXPECT_TRUE(std::regex_match(light.GetQualifiedComponentName(), std::regex("Light_[0-9]+")));
    light.SetId("key light");
    // The space in the id becomes an underscore in the qualified name.
    EXPECT_EQ(light.GetQualifiedComponentName(), "key_light");
    TCameraDef camera(nullptr);
    EXPECT_TRUE(std::regex_match(camera.GetQualifiedComponentName(), std::regex("Camera_[0-9]+")));
}

TEST(CameraDef, KindIsWrittenAsSecondTypeAndReadFromAnyTypePair)
{
    TCameraDef camera(nullptr);
    camera._Type = TCameraType::OrthographicCamera;
    auto json = camera.ToJSON();
    ASSERT_GE(json->Count(), 2);
    // Two pairs share the name "Type". Lookup by name yields the class name, so the camera kind
    // can only be found by walking the pairs, as the loop below does.
    EXPECT_EQ(ReadJSONString(json.get(), "Type", ""), "Vantrel.DefTypes.TCameraDef");
    int types = 0;
    for (auto& p : *json) types += p->Name() == "Type";
    EXPECT_EQ(types, 2);

    TCameraDef read(nullptr);
    read.FromJSON(nullptr, ParseObject(json->ToJSON()).get());
    EXPECT_EQ(read._Type, TCameraType::OrthographicCamera);

    TCameraDef plain(nullptr);
    // Starting from orthographic shows that reading resets the kind: the only "Type" here is the
    // class name, which selects no kind, so perspective is taken. The absent far plane likewise
    // reads as 1000.
    plain._Type = TCameraType::OrthographicCamera;
    plain.FromJSON(nullptr, ParseObject(R"({"Type":"Vantrel.DefTypes.TCameraDef","FOV":60})").get());
    EXPECT_EQ(plain._Type, TCameraType::PerspectiveCamera);
    EXPECT_FLOAT_EQ(plain.FOV, 60);
    EXPECT_FLOAT_EQ(plain.FarPlane, 1000);
}

TEST(CameraDef, OwnerIsResolvedLateThroughTheModel)
{
    TModelDef model(nullptr, nullptr);
    model.SetId("model");
    TCameraDef* owned = TCameraDef::Create(&model);
    owned->SetId("cam1");
    owned->Target = "model";
    auto loose = std::make_unique<TCameraDef>(nullptr);
    loose->SetId("cam2");
    auto json = model.ToJSON();
    auto looseJSON = loose->ToJSON();

    TModelDef read(nullptr, nullptr);
    // The id must match the one written, since the camera's owner and target refer to the model by
    // it.
    read.SetId("model");
    auto parsed = ParseObject(json->ToJSON());
    read.FromJSON(parsed.get());
    ASSERT_EQ(read.Cameras()->size(), 1u); // not duplicated by the round trip
    EXPECT_EQ((*read.Cameras())[0]->GetOwnerRef(), &read);
    EXPECT_EQ((*read.Cameras())[0]->Target, "model");
    EXPECT_EQ(read.Children(), nullptr);

    // The text comes from a camera that had no owner. Resolution still reports success and leaves
    // the owner reference null, although the constructor was given a model.
    TCameraDef noOwner(&read);
    auto looseParsed = ParseObject(looseJSON->ToJSON());
    noOwner.FromJSON(&read, looseParsed.get());
    EXPECT_TRUE(noOwner.LateResolveFromJSON(&read, looseParsed.get()));
    EXPECT_EQ(noOwner.GetOwnerRef(), nullptr);
}

TEST(VertexGroupDef, DrawsFromItsOwnersVerticesAndKeepsItsIndices)
{
    TMeshDef mesh(nullptr);
    mesh.SetId("mesh");
    std::vector<TVertexData> v(100);
    for (int i = 0; i < 100; ++i) v[i].Position = {Single(i), 0, 0};
    mesh.AddVertices(v, 0, 100);
    auto group = std::make_unique<TVertexGroupDef>(&mesh);
    group->SetId("group");
    TVertexGroupDef* g = group.get();
    mesh.AddChild(std::move(group));
    EXPECT_EQ(g->VertexSource(), mesh.VertexSource());
    // Deliberately unsorted, with both ends of the valid range 0..99, so that sorting or
    // renumbering would show.
    const Cardinal idx[] = {99, 0, 42};
    g->AddIndices(idx, 0, 3, 0);

    auto json = mesh.ToJSON();
    auto* children = dynamic_cast<fmx::TJSONArray*>(json->GetValue("Children"));
    ASSERT_NE(children, nullptr);
    auto& groupJSON = fmx::JSONCast<fmx::TJSONObject>(children->Items(0));
    // The group writes no vertices of its own; they are stored once, with the mesh.
    EXPECT_EQ(ReadJSONInteger(&groupJSON, "VertexCount", -1), 0);

    TMeshDef read(nullptr);
    read.FromJSON(nullptr, ParseObject(json->ToJSON()).get());
    ASSERT_NE(read.Children(), nullptr);
    auto* rg = dynamic_cast<TVertexGroupDef*>((*read.Children())[0].get());
    ASSERT_NE(rg, nullptr);
    // After reading, the group must point at the vertices of the newly read mesh rather than hold
    // a second set.
    EXPECT_EQ(rg->VertexSource(), read.VertexSource());
    ASSERT_NE(rg->IndexSource(), nullptr);
    ASSERT_EQ(rg->IndexSource()->GetLength(), 3);
    EXPECT_EQ(rg->IndexSource()->GetIndex(0), 99u);
    EXPECT_EQ(rg->IndexSource()->GetIndex(2), 42u);

    // With 100 vertices the last valid index is 99, so 100 is one too many. Reading accepts it;
    // the range check comes only when the group is applied to mesh data below.
    TVertexGroupDef bad(&read);
    bad.FromJSON(
        nullptr, ParseObject(R"({"Id":"g","IndexCount":2,"IndicesDataType":"Values","Indices":[1,100]})").get());
    TVertexGroupDef notArray(&read);
    // Indices of type "Values" must be a JSON array; a string raises.
    EXPECT_THROW(
        notArray.FromJSON(nullptr, ParseObject(R"({"IndexCount":1,"IndicesDataType":"Values","Indices":"1"})").get()),
        fmx::Exception);

    fmx::TMeshData data;
    // The mesh goes first to supply the vertices, then the group supplies its indices. Afterwards
    // the buffers hold 100 vertices and 3 indices.
    read.ApplyToMeshData(&data);
    rg->ApplyToMeshData(&data);
    EXPECT_EQ(data.GetVertexBuffer().GetLength(), 100);
    ASSERT_EQ(data.GetIndexBuffer().GetLength(), 3);
    EXPECT_EQ(data.GetIndexBuffer().GetIndex(1), 0u);
    // An index beyond the vertices is refused before anything is drawn from it.
    EXPECT_THROW(bad.ApplyToMeshData(&data), fmx::ERangeError);
    // The refused group has left the three earlier indices in place.
    EXPECT_EQ(data.GetIndexBuffer().GetLength(), 3);
}
