// Material sources made from definitions: the class each kind gives and its configuration, the
// reuse of a source for one definition, and sources loaded from and stored to definitions
// (through JSON too), with the parallax and PBR sources' slots and extensions.

#include <gmock/gmock.h>

#include <array>
#include <optional>

#include "framework/json/json.h"
#include "lib/materials/layered_material.h"
#include "lib/materials/material_behaviour.h"
#include "lib/materials/material_factory.h"
#include "lib/materials/pbr_material.h"
#include "lib/scene/transform.h"
#include "lib/scene/model_link.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/support/test_support.h"

namespace vantrel::materialtesting {
namespace {

using K = TMaterialDefKind;

// The definition's JSON text without the model's name, which differs per model object.
std::string TextWithoutModel(const TMaterialDef& ADef)
{
    // The tree is edited before it becomes text, so two definitions compare equal when all but
    // their "Model" pair matches, such as one made with a model and one made with nullptr.
    auto json = ADef.ToJSON();
    json->RemovePair("Model");
    return json->ToJSON();
}

// Serves as the owner handed to CreateMaterial. The tests need its component list and no scene
// hierarchy, so the build step is empty.
class TOwner : public TVantrelTransform
{
    FMX_CLASS_INFO(TOwner, TVantrelTransform, "Tests.Materials")
public:
    using TVantrelTransform::TVantrelTransform;
    void BuildHierarchyFromDefinition(TTransformDef*) override { }
};

// GoogleTest builds a new fixture for each test, so ids and the owner's component count start
// afresh. The owner is declared after the model and so is destroyed first: sources it owns go
// before the definitions their TagObject points to.
class MaterialFactory : public gltesting::GLTest
{
protected:
    TModelDef model{nullptr, nullptr};
    TOwner owner;

    // The model takes ownership of the definition through the unique_ptr; the returned pointer is
    // borrowed and valid only while the model keeps it. The id is given twice, as the key in the
    // model and to the definition itself.
    TMaterialDef* Def(const std::string& AId, K AKind)
    {
        auto* d = model.AddMaterial(AId, std::make_unique<TMaterialDef>(&model, AId));
        d->Kind = AKind;
        return d;
    }
};

TEST_F(MaterialFactory, EveryKindGivesItsSourceClass)
{
    struct Case {
        K Kind;
        const char* Class;
    };
    // Default, colour and Lambert share one class, and a value outside the listed kinds, here 42,
    // falls back to that class too. The custom kind gives the plain default source instead.
    const Case cases[] = {
        {K::mkDefault, "TVantrelLambertMaterialSource"},
        {K::mkColor, "TVantrelLambertMaterialSource"},
        {K::mkLambert, "TVantrelLambertMaterialSource"},
        {K::mkPhong, "TVantrelPhongMaterialSource"},
        {K::mkBlinnPhong, "TVantrelBlinnMaterialSource"},
        {K::mkNormalMap, "TVantrelNormalMapMaterialSource"},
        {K::mkBumpMap, "TVantrelBumpMapMaterialSource"},
        {K::mkLayered, "TVantrelLayeredMaterialSource"},
        {K::mkVertexColor, "TVantrelVertexColorMaterialSource"},
        {K::mkCustom, "TVantrelDefaultMaterialSource"},
        {K::mkPBR, "TVantrelPBRMaterialSource"},
        {static_cast<K>(42), "TVantrelLambertMaterialSource"},
    };
    for (const Case& c : cases) {
        // The id carries the number of the kind, so the last row registers "m42".
        TMaterialDef* d = Def("m" + std::to_string(static_cast<int>(c.Kind)), c.Kind);
        fmx::TMaterialSource* s = TVantrelMaterial::CreateMaterial(&owner, d);
        // Stops the test before a null source is dereferenced below.
        ASSERT_NE(s, nullptr) << c.Class;
        EXPECT_EQ(s->ClassName(), c.Class);
        EXPECT_EQ(s->Owner(), &owner) << c.Class;
        // TagObject is read through the default source class, hence the cast; a source outside
        // that family would skip this check and not fail it.
        if (auto* ds = dynamic_cast<TVantrelDefaultMaterialSource*>(s)) {
            EXPECT_EQ(ds->TagObject, d) << c.Class;
        }
    }
    // A null definition gives no source, not the Lambert fallback.
    EXPECT_EQ(TVantrelMaterial::CreateMaterial(&owner, nullptr), nullptr);
}

TEST_F(MaterialFactory, KindsSwitchTexturingAsTheirRulesSay)
{
    // The static_casts in this test rely on the class per kind that EveryKindGivesItsSourceClass
    // checks.
    auto* phong =
        static_cast<TVantrelDefaultMaterialSource*>(TVantrelMaterial::CreateMaterial(&owner, Def("p", K::mkPhong)));
    EXPECT_FALSE(phong->GetUseTexturing());
    EXPECT_FALSE(phong->GetUseTexture0());
    // Without a diffuse texture the bump map turns texturing off, the normal map only texture 0.
    auto* bump =
        static_cast<TVantrelDefaultMaterialSource*>(TVantrelMaterial::CreateMaterial(&owner, Def("b", K::mkBumpMap)));
    EXPECT_FALSE(bump->GetUseTexturing());
    auto* normal =
        static_cast<TVantrelDefaultMaterialSource*>(TVantrelMaterial::CreateMaterial(&owner, Def("n", K::mkNormalMap)));
    EXPECT_TRUE(normal->GetUseTexturing());
    EXPECT_FALSE(normal->GetUseTexture0());

    // Three different values, so a factor copied into the wrong bias would show.
    TMaterialDef* pbrDef = Def("r", K::mkPBR);
    pbrDef->Metallic = 0.4f;
    pbrDef->Roughness = 0.6f;
    pbrDef->AO = 0.8f;
    auto* pbr = static_cast<TVantrelPBRMaterialSource*>(TVantrelMaterial::CreateMaterial(&owner, pbrDef));
    EXPECT_FLOAT_EQ(pbr->GetMetallicBias(), 0.4f);
    EXPECT_FLOAT_EQ(pbr->GetRoughnessBias(), 0.6f);
    EXPECT_FLOAT_EQ(pbr->GetAOBias(), 0.8f);
    // The factory sets the intensity to 1, while a PBR source built directly starts at 0.1, as
    // NewPBRSourceStartsWithItsValuesAndNineSlots shows.
    EXPECT_FLOAT_EQ(pbr->GetNormalIntensity(), 1.0f);
    // With no textures in the definition the factory has to turn these switches off: a source
    // built directly starts with the albedo and AO defines set, and with the parallax one.
    EXPECT_FALSE(pbr->GetUsePBRAlbedoTexture() || pbr->GetUsePBRMetallicTexture() || pbr->GetUsePBRAOTexture());
    EXPECT_FALSE(pbr->GetUseParallaxOcclusion());
}

// Each PBR map alone turns its own switch on and leaves the others off; the definition's
// emissive colour stays, with an emissive map too (the program multiplies the two).
TEST_F(MaterialFactory, PBRMapsSwitchTheirOwnTextures)
{
    using C = TColorChannelDef;
    using S = TVantrelPBRMaterialSource;
    struct Case {
        const char* Name;
        std::optional<C> Channel;
        // A pointer to a member of the base class. The table fills it from S, which compiles only
        // because the getters are declared in the base: a member of the derived class does not
        // convert to this type.
        bool (TVantrelDefaultMaterialSource::*Switch)();
    };
    const Case cases[] = {
        {"none", std::nullopt, nullptr},
        {"diffuse", C::Diffuse, &S::GetUsePBRAlbedoTexture},
        {"metalness", C::Metalness, &S::GetUsePBRMetallicTexture},
        {"roughness", C::Roughness, &S::GetUsePBRRoughnessTexture},
        {"AO", C::AO, &S::GetUsePBRAOTexture},
        {"emissive", C::Emissive, &S::GetUsePBREmissiveTexture},
        {"specular", C::Specular, &S::GetUsePBRSpecularTexture},
    };
    // Skips the "none" row, whose Switch is null and must not be called.
    const Case* switches = cases + 1;
    const TAlphaColorF emissive{0.4f, 0.2f, 0.1f, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TMaterialDef* d = Def(std::string("pbr ") + c.Name, K::mkPBR);
        d->Emissive = emissive;
        // The channel alone decides which switch goes on, so the texture argument can stay null.
        if (c.Channel) d->AddTexture(*c.Channel, nullptr, false);
        auto* s = dynamic_cast<S*>(TVantrelMaterial::CreateMaterial(&owner, d));
        ASSERT_NE(s, nullptr);
        // Compares row addresses to find the one switch that should be on. For "diffuse" only the
        // albedo getter must return true and the other five false; for "none" no address matches,
        // so all six must be false.
        for (const Case* other = switches; other != std::end(cases); ++other)
            EXPECT_EQ((s->*other->Switch)(), other == &c) << other->Name;
        const TAlphaColorF got = s->GetEmissiveF();
        EXPECT_FLOAT_EQ(got.R, emissive.R);
        EXPECT_FLOAT_EQ(got.G, emissive.G);
        EXPECT_FLOAT_EQ(got.B, emissive.B);
        EXPECT_FLOAT_EQ(got.A, emissive.A);
        // Texturing stays on whatever the maps: the slots are the source's own.
        EXPECT_TRUE(s->GetUseTexturing());
        // The slot exists in every row, also where the definition has no emissive map.
        EXPECT_NE(s->FindBitmapEntryByName("EmissiveTexture"), nullptr);
    }
    // A definition without an emissive colour (black) lets the map shine: opaque white.
    TMaterialDef* d = Def("pbr emissive map, no colour", K::mkPBR);
    // The alpha of 0.5 shows that black is judged by its colour parts alone, and that the alpha is
    // replaced by 1 as well.
    d->Emissive = TAlphaColorF{0, 0, 0, 0.5f};
    d->AddTexture(C::Emissive, nullptr, false);
    auto* s = dynamic_cast<S*>(TVantrelMaterial::CreateMaterial(&owner, d));
    ASSERT_NE(s, nullptr);
    const TAlphaColorF got = s->GetEmissiveF();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::array<float, 4>{got.R, got.G, got.B, got.A}), (std::array<float, 4>{1, 1, 1, 1}));
}

TEST_F(MaterialFactory, ShininessFromSpecPowStaysInItsRange)
{
    struct Case {
        float SpecPow, Shininess;
    };
    // Fractions are scaled by 100, so 0.25 gives 25. Larger values are rounded up to a whole
    // number, 12.2 to 13 and 64.5 to 65, then capped at 100, so 300 and 500 both give 100. Zero is
    // raised to the lower limit of 1.
    for (const Case& c : {Case{0.25f, 25}, Case{0.5f, 50}, Case{12.2f, 13}, Case{64.5f, 65}, Case{300, 100},
             Case{500, 100}, Case{0, 1}}) {
        EXPECT_FLOAT_EQ(TVantrelMaterial::ShininessFromSpecPow(c.SpecPow), c.Shininess) << c.SpecPow;
        TMaterialDef d(nullptr, "");
        d.SpecPow = c.SpecPow;
        TVantrelDefaultMaterialSource s;
        // Loading must apply the same rule as the static function, so each value is checked both
        // ways.
        s.LoadFromDefinition(&d);
        EXPECT_FLOAT_EQ(s.GetShininess(), c.Shininess) << c.SpecPow;
    }
}

TEST_F(MaterialFactory, ReferencesShareOneSourcePerDefinition)
{
    TMaterialDef* d = Def("shared", K::mkBlinnPhong);
    // This reference is made from the definition itself, so two calls with it must return the same
    // source object.
    auto ref = MakeMaterialRef(d);
    fmx::TMaterialSource* first = TVantrelMaterial::CreateMaterial(&owner, &model, ref.get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TVantrelMaterial::CreateMaterial(&owner, &model, ref.get()), first);

    // This reference knows only an id, so the definition has to be found through the model. The
    // Blinn class below shows that the lookup reached "shared".
    TMaterialRefDef unresolved;
    unresolved.SetId("shared");
    fmx::TMaterialSource* byId = TVantrelMaterial::CreateMaterial(&owner, &model, &unresolved);
    ASSERT_NE(byId, nullptr);
    EXPECT_EQ(byId->ClassName(), "TVantrelBlinnMaterialSource");
    unresolved.SetId("nowhere");
    EXPECT_EQ(TVantrelMaterial::CreateMaterial(&owner, &model, &unresolved), nullptr);
    // Without a model the result is null even for a reference that was made from its definition.
    EXPECT_EQ(TVantrelMaterial::CreateMaterial(&owner, nullptr, ref.get()), nullptr);
}

TEST_F(MaterialFactory, LayeredDefinitionMakesOneLayerPerSubMaterial)
{
    TMaterialDef* d = Def("layers", K::mkLayered);
    // The layered definition takes ownership and returns the added one, so its kind can be set in
    // the same statement.
    d->AddLayeredMaterial(std::make_unique<TMaterialDef>(&model, "l1"))->Kind = K::mkPhong;
    d->AddLayeredMaterial(std::make_unique<TMaterialDef>(&model, "l2"))->Kind = K::mkPBR;
    auto* s = dynamic_cast<TVantrelLayeredMaterialSource*>(TVantrelMaterial::CreateMaterial(&owner, d));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->Materials()->Count(), 2);
    EXPECT_EQ(s->Materials()->Item(0)->GetMaterial()->ClassName(), "TVantrelPhongMaterialSource");
    EXPECT_EQ(s->Materials()->Item(1)->GetMaterial()->ClassName(), "TVantrelPBRMaterialSource");
    EXPECT_EQ(s->Materials()->Item(1)->GetMaterial()->Owner(), &owner);
    // The layered source and its two layer sources make three: the layers belong to the same owner
    // and not to the layered source.
    EXPECT_EQ(owner.ComponentCount(), 3);
}

// ---------------------------------------------------------------- parallax and PBR sources

TEST_F(MaterialFactory, NewPBRSourceStartsWithItsValuesAndNineSlots)
{
    // Built without the factory, so the values below are those of the constructor.
    TVantrelPBRMaterialSource pbr;
    EXPECT_EQ(pbr.GetShadingModel(), TVantrelShadingModel::smPBR);
    EXPECT_FLOAT_EQ(pbr.GetNormalIntensity(), 0.1f);
    const TAlphaColorF ambient = pbr.GetAmbientF();
    EXPECT_FLOAT_EQ(ambient.R, 0.03f);
    EXPECT_FLOAT_EQ(ambient.A, 1.0f);
    std::vector<std::string> names;
    for (int i = 0; i < pbr.Bitmaps()->Count(); ++i) names.push_back(pbr.Bitmaps()->Entry(i)->GetName());
    // ElementsAre checks the order of the slots as well as their names.
    EXPECT_THAT(names,
        ::testing::ElementsAre("Texture0", "NormalMapTexture", "DisplacementMapTexture", "POMTexture",
            "MetalnessTexture", "RoughnessTexture", "AmbientOcclusionTexture", "EmissiveTexture",
            "SpecularMapTexture"));
    const TVantrelGLSLFragmentShader* fs = pbr.Material()->FragmentShaderNode();
    for (const char* d : {"PBR", "PBR_TEX_ALBEDO", "PBR_TEX_AO", "POM", "POM_DISCARD"})
        EXPECT_TRUE(fs->Defined(d)) << d;

    // Shadows add only the first shadow map, the one the shading samples.
    pbr.SetShadows(true);
    EXPECT_NE(pbr.FindBitmapEntryByName("ShadowMapTexture0"), nullptr);
    EXPECT_EQ(pbr.FindBitmapEntryByName("ShadowMapTexture1"), nullptr);
    // The nine slots from the start plus the one shadow map.
    EXPECT_EQ(pbr.Bitmaps()->Count(), 10);

    // The getter throws once its slot has been removed, and the message names both the class and
    // the slot.
    EXPECT_EQ(test_support::MessageOf<EVantrelMaterialException>([&] {
        TVantrelPBRMaterialSource designLess;
        designLess.RemoveBitmap("MetalnessTexture");
        designLess.GetMetalnessTexture();
    }),
        "TVantrelPBRMaterialSource.MetalnessTexture not activated in material");
}

TEST_F(MaterialFactory, ParallaxDiscardEdgesSwitchesBothBuilders)
{
    TVantrelPOMMaterialSource pom;
    EXPECT_TRUE(pom.GetParallaxDiscardEdges());
    // The vertex shader's define is checked here; the PBR test above checks the same define in the
    // fragment shader.
    EXPECT_TRUE(pom.Material()->VertexShaderNode()->Defined("POM_DISCARD"));
    pom.SetParallaxDiscardEdges(false);
    EXPECT_FALSE(pom.GetParallaxDiscardEdges());
    EXPECT_FALSE(pom.Material()->VertexShaderNode()->Defined("POM_DISCARD"));
    // The define changes the shader text, so the program has to be waiting for an update after the
    // switch.
    EXPECT_TRUE(pom.Material()->GetUpdateShaderProgramPending());
    EXPECT_NE(pom.GetParallaxOcclusionMap(), nullptr);
}

// ---------------------------------------------------------------- definitions

TEST_F(MaterialFactory, LoadSwitchesTheMapsOfItsTextures)
{
    TMaterialDef d(&model, "tex");
    d.ShadingModel = TVantrelShadingModel::smBlinnPhong;
    d.AddTexture(TColorChannelDef::Normal, nullptr, false);
    TVantrelDefaultMaterialSource s;
    // Switched on beforehand, so the load has to turn it off again: the definition has a normal
    // map and no displacement map.
    s.SetUseDisplacementMapping(true);
    s.LoadFromDefinition(&d);
    EXPECT_TRUE(s.GetUseTexturing());
    EXPECT_TRUE(s.GetUseNormalMapping());
    EXPECT_FALSE(s.GetUseDisplacementMapping() || s.GetUseSpecularMapping() || s.GetUseEmissiveTexture());
    EXPECT_NE(s.FindBitmapEntryByName("NormalMapTexture"), nullptr);
    EXPECT_EQ(s.TagObject, &d);

    TMaterialDef specular(&model, "specular");
    specular.AddTexture(TColorChannelDef::Specular, nullptr, false);
    TVantrelDefaultMaterialSource s2;
    s2.LoadFromDefinition(&specular);
    // One specular map switches on both the specular term and its mapping.
    EXPECT_TRUE(s2.GetUseSpecular());
    EXPECT_TRUE(s2.GetUseSpecularMapping());
}

TEST_F(MaterialFactory, StoreLoadAndJsonRoundTripKeepTheSource)
{
    // The values set here differ from one another, and the AO texture is turned off against its
    // starting state, so a field lost on the way shows up after loading.
    TVantrelPBRMaterialSource a;
    a.SetDiffuseF({0.2f, 0.4f, 0.6f, 1});
    a.SetShininess(40);
    a.SetMetallicBias(0.3f);
    a.SetParallaxLevels(32);
    a.SetUseParallaxOcclusion(true);
    a.SetShadingIntensity(0.7f);
    a.SetUsePBRAOTexture(false);
    a.SetDisplacementX(0.3f);
    a.SetVertexShader({"// user vertex code"});

    TMaterialDef d(&model, "stored");
    a.StoreToDefinition(&d);
    EXPECT_EQ(d.TypeName, a.QualifiedClassName());
    // Shininess is stored unscaled. On loading, 40 is already a whole number within the limits, so
    // it comes back as 40.
    EXPECT_FLOAT_EQ(d.SpecPow, 40);
    ASSERT_NE(d.GetExtension("Displacement"), nullptr);
    // Setting DisplacementX does not turn displacement mapping on, so the stored flag is false
    // although the extension is written.
    EXPECT_FALSE(d.GetExtension("Displacement")->Properties()->Find("DisplacementMap")->AsBoolean());
    const TExtensionDef* pom = d.GetExtension("ParallaxOcclusionMapping");
    ASSERT_NE(pom, nullptr);
    EXPECT_TRUE(pom->Properties()->Find("UseParallaxOcclusion")->AsBoolean());
    EXPECT_EQ(pom->Properties()->Find("ParallaxLevels")->AsInteger(), 32);
    ASSERT_NE(d.GetExtension("PBR"), nullptr);
    // One texture for each of the nine slots of a new PBR source.
    EXPECT_EQ(d.Textures()->size(), 9u);

    TModelDef other(nullptr, nullptr);
    TMaterialDef viaJson(&other, "");
    // The JSON tree is a temporary that lives until the end of this statement, long enough for
    // FromJSON to read it through the raw pointer.
    viaJson.FromJSON(&other, d.ToJSON().get());

    // The same checks run on the definition stored directly and on its copy made through JSON.
    for (TMaterialDef* def : {&d, &viaJson}) {
        TVantrelPBRMaterialSource b;
        b.LoadFromDefinition(def);
        const TAlphaColorF c = b.GetDiffuseF();
        EXPECT_FLOAT_EQ(c.G, 0.4f);
        EXPECT_FLOAT_EQ(b.GetShininess(), 40);
        EXPECT_FLOAT_EQ(b.GetMetallicBias(), 0.3f);
        EXPECT_EQ(b.GetParallaxLevels(), 32);
        EXPECT_TRUE(b.GetUseParallaxOcclusion());
        EXPECT_FLOAT_EQ(b.GetShadingIntensity(), 0.7f);
        EXPECT_FALSE(b.GetUsePBRAOTexture());
        EXPECT_TRUE(b.GetUsePBRAlbedoTexture());
        EXPECT_FLOAT_EQ(b.GetDisplacementX(), 0.3f);
        EXPECT_THAT(b.GetVertexShader(), ::testing::ElementsAre("// user vertex code"));
        // Has the same id as the first definition, so that the id cannot make the texts differ;
        // the missing model is dealt with by TextWithoutModel.
        TMaterialDef again(nullptr, "stored");
        b.StoreToDefinition(&again);
        // Comparing the whole text also covers what the checks above do not name one by one.
        EXPECT_TRUE(TextWithoutModel(again) == TextWithoutModel(d));
    }
}

// Stands for the model component the sources recognise up their owner chain by its scene interface.
class TVantrelModel : public fmx::TFmxObject, public IVantrelSceneModel
{
    FMX_CLASS_INFO(TVantrelModel, fmx::TFmxObject, "Vantrel.Model")
public:
    using fmx::TFmxObject::TFmxObject;
    // The tests use this component only for its place in the owner and parent chains, so its scene
    // methods are stubs.
    TVantrelAnimationManager* GetAnimationManager() override { return nullptr; }
    void ResolvingSegment(const std::string&, TVantrelTransform*) override { }
    void DebugOut(bool) override { }
    TAnimationDef* LoadAnimationDefFromFile(TModelDef*, const std::string&) override { return nullptr; }
};

// Stands for the mesh, which looks for sources from its model.
class TVantrelMesh : public TVantrelTransform
{
    FMX_CLASS_INFO(TVantrelMesh, TVantrelTransform, "Vantrel.Mesh")
public:
    using TVantrelTransform::TVantrelTransform;
    void BuildHierarchyFromDefinition(TTransformDef*) override { }
};

TEST_F(MaterialFactory, MeshFindsTheSourceItsModelAlreadyHas)
{
    TVantrelModel component;
    TMaterialDef* d = Def("fromModel", K::mkPhong);
    // Made without an owner and then inserted into the component, so the source belongs to the
    // model component and not to the mesh that asks for it later.
    fmx::TMaterialSource* made = TVantrelMaterial::CreateMaterial(nullptr, d);
    component.InsertComponent(made);
    auto ref = MakeMaterialRef(d);
    TVantrelMesh mesh;
    mesh.SetParent(&component);
    // The mesh is the owner passed in, yet the result must be the source found in its parent, not
    // a new one.
    EXPECT_EQ(TVantrelMaterial::CreateMaterial(&mesh, &model, ref.get()), made);
    // The mesh is a local object and is destroyed before the component, so it is detached first
    // and the component keeps no child that is gone.
    mesh.SetParent(nullptr);
}

// Does nothing to shaders or materials; the test needs only an object that a definition can be
// matched to.
class TNullBehaviour : public TVantrelMaterialBehaviour
{
public:
    using TVantrelMaterialBehaviour::TVantrelMaterialBehaviour;
    bool DoOnRegisterUniformBuffer(std::string&, void*&, int32_t&) override { return false; }
    void DoOnCreateShader(TVantrelNodeBuilder*, fmx::TContextShaderKind) override { }
    void DoOnUpdateShader(TVantrelNodeBuilder*, fmx::TContextShaderKind) override { }
    void DoOnRemoveShader(TVantrelNodeBuilder*, fmx::TContextShaderKind) override { }
    void Apply(fmx::TMaterial*, fmx::TContext3D*, TVantrelMaterialBehaviourItem*) override { }
};

TEST_F(MaterialFactory, BehaviourReferencesAttachTheModelsBehaviourOnce)
{
    TVantrelModel component;
    // Owned by the component, which is where the source looks for a behaviour with the referenced
    // definition.
    auto* behaviour = new TNullBehaviour(&component);
    TMaterialBehaviourDef behaviourDef;
    behaviour->SetDef(&behaviourDef);
    // No behaviour has this definition set, so the reference to it must be skipped without adding
    // an item.
    TMaterialBehaviourDef elsewhere;

    TMaterialDef d(&model, "withBehaviour");
    d.AddMaterialBehaviourRef("tint", &behaviourDef);
    d.AddMaterialBehaviourRef("missing", &elsewhere);
    // Shares its owner with the behaviour, so the search up the owner chain can reach it.
    auto* s = new TVantrelDefaultMaterialSource(&component);
    s->LoadFromDefinition(&d);
    // The second load must not attach the behaviour again: two references loaded twice still leave
    // one item.
    s->LoadFromDefinition(&d);
    ASSERT_EQ(s->GetBehaviours()->Count(), 1);
    EXPECT_EQ(s->GetBehaviours()->Item(0)->GetBehaviour(), behaviour);

    TMaterialDef stored(nullptr, "");
    s->StoreToDefinition(&stored);
    // Storing writes the reference back, and it is found by the behaviour's definition.
    ASSERT_NE(stored.GetMaterialBehaviourRef(&behaviourDef), nullptr);
}

TEST_F(MaterialFactory, NonMaterialDefinitionsAreIgnored)
{
    TExtensionDef other;
    TVantrelDefaultMaterialSource s;
    // An extension definition is no material definition, so both calls must leave without effect;
    // a real load would have set TagObject.
    s.LoadFromDefinition(&other);
    s.StoreToDefinition(&other);
    EXPECT_EQ(s.TagObject, nullptr);
}

} // namespace
} // namespace vantrel::materialtesting
