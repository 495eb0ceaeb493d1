#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"

#include "framework/core/classes.h"
#include "framework/json/json.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <regex>

using namespace vantrel;
using fmx::TJSONObject;
using fmx::TValue;

namespace {

using test_support::ParseObject;

using test_support::AddNew;

enum class TSide { Left, Right, Both };
FMX_ENUM_TYPEINFO(TSide, "TSide", "Left", "Right", "Both")

// A model class of a format reader that, as cameras and materials do, appends a second "Type"
// pair holding a kind name and reads the kind back from whichever "Type" pair holds one.
class TKindModelDef : public TModelDef
{
    VANTREL_DEF_CLASS(TKindModelDef, TModelDef)
public:
    TKindModelDef() : TModelDef(nullptr, nullptr) { }
    std::string Kind = "Plain";

    std::unique_ptr<TJSONObject> ToJSON() const override
    {
        auto json = TModelDef::ToJSON();
        json->AddPair("Type", Kind);
        return json;
    }
    using TModelDef::FromJSON;
    void FromJSON(const TJSONObject* AValue) override
    {
        TModelDef::FromJSON(AValue);
        for (const auto& pair : *AValue)
            if (pair->Name() == "Type" && pair->JsonValue()->Value().rfind("Vantrel.", 0) != 0)
                Kind = pair->JsonValue()->Value();
    }
};

// Records the late-resolve calls it gets.
class TProbeDef : public TCustomDef
{
public:
    std::string Target;
    TCustomDef* Found = nullptr;
    int Calls = 0;
    bool Result = true;
    bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) override
    {
        ++Calls;
        Found = AModel->FindDefById(ReadJSONString(AValue, "Late", Target));
        return Result;
    }
};

// A model that registers the probe while its own "Owner" is looked up, at the start of the
// read, the way a mesh registers a material reference that names a material not read yet.
class TProbeModelDef : public TModelDef
{
public:
    TProbeModelDef() : TModelDef(nullptr, nullptr) { }
    TProbeDef Probe;
    const TJSONObject* ProbeJSON = nullptr;
    TCustomDef* FindDefById(std::string_view AId) override
    {
        if (AId == "register") AddLateResolve(&Probe, ProbeJSON);
        return TModelDef::FindDefById(AId);
    }
};

// Every kind of tagged value a property bag can hold.
void FillEveryKind(TProperties& p, fmx::TComponent* component)
{
    p.Add("empty", TValue());
    p.Add("int", TValue(-42));
    p.Add("int64", TValue(int64_t{5000000000}));
    p.Add("int64small", TValue(int64_t{7}));
    p.Add("cardinal", TValue::From(uint32_t{4000000000u}));
    p.Add("bool", TValue(true));
    p.Add("boolfalse", TValue(false));
    p.Add("enum", TValue::From(TSide::Both));
    p.Add("set", TValue::From(fmx::TSet<TSide>{TSide::Left, TSide::Both}));
    p.Add("single", TValue(0.1f));
    p.Add("double", TValue(1234.5678));
    p.Add("whole", TValue(2.0));
    p.Add("tiny", TValue(1e-7));
    p.Add("huge", TValue(1.5e20));
    p.Add("text", TValue("line\nquote\" back\\ slash/ \xC3\xA4"));
    p.Add("char", TValue::From('c'));
    p.Add("object", TValue(static_cast<fmx::TObject*>(component)));
    p.Add("nullobject", TValue(static_cast<fmx::TObject*>(nullptr)));
    p.Add("pointer", TValue::From(static_cast<void*>(nullptr)));
    p.Add("point", TValue::From(fmx::TPoint(-3, 4)));
    p.Add("pointf", TValue::From(TPointF(0.1f, -2.5f)));
    p.Add("point3d", TValue::From(TPoint3D(1, 0.3f, -7)));
    p.Add("vector3d", TValue::From(TVector3D(1, 2, 3, 0.7f)));
    fmx::TMatrix m = fmx::TMatrix::Identity();
    m.m31 = 0.2f;
    p.Add("matrix", TValue::From(m));
    p.Add("matrix3d", TValue::From(TMatrix3D::CreateRotationY(0.3f)));
    p.Add("color", AlphaColorValue(0xFF102030));
    p.Add("colorf", TValue::From(TAlphaColorF(0.25f, 0.5f, 0.1f, 1)));
    p.Add("uniform", TValue::From(TUBOUniformDef{"u_Light", 5, 2, 8, "0 0 1"}));
    p.Add("quaternion", TValue::From(TQuaternion3D({0, 0.6f, 0}, 0.8f)));
}

} // namespace

TEST(ModelDef, IdsAreUnique)
{
    TModelDef a(nullptr, nullptr);
    TModelDef b(nullptr, nullptr);
    EXPECT_TRUE(std::regex_match(a.Id(), std::regex("Model_[0-9]+")));
    EXPECT_NE(a.Id(), b.Id());
    EXPECT_EQ(a.ToJSON()->GetValue("Type")->Value(), "Vantrel.DefTypes.TModelDef");
    fmx::TObject package;
    TModelDef c(nullptr, &package);
    EXPECT_EQ(c.Package(), &package);
}

TEST(ModelDef, FindDefById)
{
    TModelDef model(nullptr, nullptr);
    model.SetId("Scene");
    TTransformDef* arm = AddNew(model, "Arm");
    EXPECT_EQ(model.FindDefById("Scene"), &model);
    EXPECT_EQ(model.FindDefById("scene"), nullptr); // the model itself by exact text only
    EXPECT_EQ(model.FindDefById("#arm"), arm);      // the tree ignores case
    EXPECT_EQ(model.FindDefById("Leg"), nullptr);
}

TEST(ModelDef, OwnersResolveThroughTheModel)
{
    // A root that names itself as its owner keeps none: the tree must stay acyclic.
    TModelDef model(nullptr, nullptr);
    model.FromJSON(
        ParseObject(R"({"Id":"M","Owner":"M","Children":[{"Type":"Vantrel.DefTypes.TTransformDef","Id":"c"}]})").get());
    EXPECT_EQ(model.GetOwnerRef(), nullptr);
    EXPECT_EQ(model.OwnerId(), "M");
    EXPECT_EQ(model.FindChildById("c", true)->GetAbsoluteTransformation(), TMatrix3D::Identity());

    // A loose node read against the model finds its owner there.
    TTransformDef loose(nullptr);
    loose.FromJSON(&model, ParseObject(R"({"Id":"x","Owner":"C"})").get());
    EXPECT_EQ(loose.GetOwner(), model.FindChildById("c", true));
    TTransformDef unknown(nullptr);
    unknown.FromJSON(&model, ParseObject(R"({"Id":"y","Owner":"nowhere"})").get());
    EXPECT_EQ(unknown.GetOwnerRef(), nullptr);
    EXPECT_EQ(unknown.OwnerId(), "nowhere");
}

TEST(ModelDef, LateResolutionRunsOnceAfterTheWholeTree)
{
    TProbeModelDef model;
    auto probeJSON = ParseObject(R"({"Late":"last"})");
    model.ProbeJSON = probeJSON.get();
    auto json =
        ParseObject(R"({"Id":"M","Owner":"register","Children":[{"Type":"Vantrel.DefTypes.TTransformDef","Id":"first"},
        {"Type":"Vantrel.DefTypes.TTransformDef","Id":"last"}]})");
    model.FromJSON(json.get());
    EXPECT_EQ(model.Probe.Calls, 1);
    EXPECT_EQ(model.Probe.Found, model.FindChildById("last", true)); // read after it registered

    // Outside FromJSON there is nothing to register with.
    model.FindDefById("register");
    model.Probe.Result = false;
    model.FromJSON(ParseObject(R"({"Id":"M2"})").get());
    EXPECT_EQ(model.Probe.Calls, 1);

    // One pass per read, even when the call asks to stay registered.
    model.FromJSON(ParseObject(R"({"Id":"M3","Owner":"register"})").get());
    EXPECT_EQ(model.Probe.Calls, 2);
    model.FromJSON(ParseObject(R"({"Id":"M4"})").get());
    EXPECT_EQ(model.Probe.Calls, 2);

    // A failing read keeps what was read and drops the pending registrations.
    TProbeModelDef failing;
    failing.ProbeJSON = probeJSON.get();
    EXPECT_THROW(
        failing.FromJSON(ParseObject(R"({"Id":"M5","Owner":"register","Children":[{"Id":"ok"},"bad"]})").get()),
        fmx::EInvalidCast);
    EXPECT_EQ(failing.Id(), "M5");
    EXPECT_EQ(failing.Children()->size(), 1u);
    EXPECT_EQ(failing.Probe.Calls, 0);
    failing.FromJSON(ParseObject(R"({"Id":"M6"})").get());
    EXPECT_EQ(failing.Probe.Calls, 0);
}

TEST(ModelDef, TreeWithEveryTaggedValueKindRoundTripsToIdenticalText)
{
    fmx::TComponent component;
    TKindModelDef model;
    model.SetId("Model");
    model.Kind = "Rigged";
    FillEveryKind(*model.Properties(), &component);
    TTransformDef* a = AddNew(model, "a");
    a->SetTransform(TMatrix3D::CreateTranslation({1.25f, -2, 0.1f}) * TMatrix3D::CreateRotationZ(0.7f));
    FillEveryKind(*a->Properties(), &component);
    TMeshDef* mesh = AddNew<TMeshDef>(*a, "mesh \"one\"");
    mesh->Properties()->Add("only", TValue(1));
    TSegmentDef* seg = AddNew<TSegmentDef>(model, "seg");
    seg->SetReferenceId("mesh \"one\"");
    TTransformDef* emptied = AddNew(model, "emptied");
    AddNew(*emptied, "gone");
    emptied->ClearChildren();

    const std::string first = model.ToJSON()->ToJSON();
    TKindModelDef back;
    back.FromJSON(ParseObject(first).get());
    const std::string second = back.ToJSON()->ToJSON();
    EXPECT_EQ(first, second);

    // Both "Type" pairs are kept in their order; the base read the first, the class the second.
    auto json = back.ToJSON();
    std::vector<std::string> types;
    for (const auto& pair : *json)
        if (pair->Name() == "Type") types.push_back(pair->JsonValue()->Value());
    EXPECT_EQ(types, (std::vector<std::string>{"Vantrel.DefTypes.TKindModelDef", "Rigged"}));
    EXPECT_EQ(back.Kind, "Rigged");
    EXPECT_EQ(json->Pairs(0)->Name(), "Type");
    EXPECT_EQ(json->Pairs(1)->Name(), "Id");

    // The segment found its target, which was read before it.
    auto* segBack = dynamic_cast<TSegmentDef*>(back.FindChildById("seg", true));
    ASSERT_NE(segBack, nullptr);
    EXPECT_EQ(segBack->Reference(), back.FindChildById("mesh \"one\"", true));
    EXPECT_EQ(back.FindChildById("a", true)->Properties()->Count(), model.Properties()->Count());
    ASSERT_NE(back.FindChildById("emptied", true)->Children(), nullptr);
}
