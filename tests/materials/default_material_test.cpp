// The default material and its source without drawing: program names, the defines the
// switches set, clamped values, the texture slots of the bitmap pool and the texture variables
// of an array pool. The texture bitmaps need the installed GL classes, hence the GL fixture.

#include <gmock/gmock.h>

#include <string>

#include "lib/materials/default_material.h"
#include "lib/passes/pass_controller.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/support/test_support.h"

namespace vantrel::materialtesting {
namespace {

using fmx::TContextShaderKind;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks the default material through its source: a test flips a switch on either one and reads
// back defines, generated text, program names or pool entries. GoogleTest builds a new fixture
// object for each test, so a test starts from a fresh source and no switch carries over. The GL
// base is constructed before the source member and destroyed after it.
class DefaultMaterial : public gltesting::GLTest
{
protected:
    TVantrelDefaultMaterialSource source;
    TVantrelDefaultMaterial& M() { return *source.Material(); }
    std::string Fragment() { return M().FragmentShaderNode()->ToString(); }
    // True only when both programs have the define. A false result would not tell which one lacks
    // it, so the tests for absence ask a single node instead.
    bool InBoth(const std::string& d)
    {
        return M().VertexShaderNode()->Defined(d) && M().FragmentShaderNode()->Defined(d);
    }
};

TEST_F(DefaultMaterial, ProgramNamesFollowTheGeneratedSources)
{
    const std::string vs = M().VertexProgramName(), fs = M().FragmentProgramName();
    // MatchesRegex must match the whole string, so the name is exactly the prefix, sixteen
    // upper-case hex digits and the extension.
    EXPECT_THAT(vs, ::testing::MatchesRegex("default-[0-9A-F]{16}\\.fvs"));
    EXPECT_THAT(fs, ::testing::MatchesRegex("default-[0-9A-F]{16}\\.fps"));
    // Equal sources, one name: the materials share one compiled program.
    TVantrelDefaultMaterialSource other;
    EXPECT_EQ(other.Material()->VertexProgramName(), vs);
    EXPECT_EQ(other.Material()->FragmentProgramName(), fs);
    // Another source, another name; the same change on the other material, the same name again.
    M().SetUseLighting(true);
    EXPECT_TRUE(M().GetUpdateShaderProgramPending());
    const std::string lit = M().FragmentProgramName();
    EXPECT_NE(lit, fs);
    other.Material()->SetUseLighting(true);
    EXPECT_EQ(other.Material()->FragmentProgramName(), lit);
    // A round trip through Phong: coming back to Blinn-Phong must give the earlier name, so the
    // name depends on the current switches and not on the changes that led there.
    M().SetShadingModel(TVantrelShadingModel::smPhong);
    EXPECT_NE(M().FragmentProgramName(), lit);
    M().SetShadingModel(TVantrelShadingModel::smBlinnPhong);
    EXPECT_EQ(M().FragmentProgramName(), lit);
}

TEST_F(DefaultMaterial, ShadingModelSwitchesTheModelDefinesInBothPrograms)
{
    EXPECT_EQ(M().GetShadingModel(), TVantrelShadingModel::smBlinnPhong);
    EXPECT_TRUE(InBoth("BLINNPHONG"));
    // Copied into a string so that the text survives the next switch. The begin and end iterators
    // come from two separate calls, which have to reach the same container.
    const std::string before(M().FragmentShaderSource().Code.begin(), M().FragmentShaderSource().Code.end());
    M().SetShadingModel(TVantrelShadingModel::smPhong);
    EXPECT_TRUE(InBoth("PHONG"));
    // The old model's name ends in the new one's, so finding PHONG says nothing about BLINNPHONG.
    // The check fails if even one program still has it.
    EXPECT_FALSE(M().VertexShaderNode()->Defined("BLINNPHONG") || M().FragmentShaderNode()->Defined("BLINNPHONG"));
    // Lighting stays on from here to the last comparison, so the detour through Lambert changes
    // nothing but the model.
    M().SetUseLighting(true);
    const std::string phong(M().FragmentShaderSource().Code.begin(), M().FragmentShaderSource().Code.end());
    EXPECT_NE(phong, before);
    // Lambert has no define of its own among these: it is the state in which none of the three is
    // set.
    M().SetShadingModel(TVantrelShadingModel::smLambert);
    for (const char* d : {"PHONG", "BLINNPHONG", "PBR"}) EXPECT_FALSE(M().FragmentShaderNode()->Defined(d)) << d;
    // The source text is a function of the defines: back to Phong gives Phong's text again.
    M().SetShadingModel(TVantrelShadingModel::smPhong);
    EXPECT_EQ(std::string(M().FragmentShaderSource().Code.begin(), M().FragmentShaderSource().Code.end()), phong);
}

TEST_F(DefaultMaterial, ValuePropertiesAreClamped)
{
    // One row per property and limit. The members are plain function pointers, to which the
    // generic lambdas convert because they capture nothing; their auto parameters are deduced from
    // these signatures.
    struct TCase {
        const char* Name;
        void (*Set)(TVantrelDefaultMaterial&, float);
        float (*Get)(const TVantrelDefaultMaterial&);
        float Written, Read;
    };
    // Each value written lies outside the range and must read back as the nearest limit:
    // ParallaxLevels 1 gives 4 and 1000 gives 256. That property is an integer and passes through
    // float, which is exact for numbers this small.
    const TCase cases[] = {
        {"ShadingIntensity", [](auto& m, float v) { m.SetShadingIntensity(v); },
            [](const auto& m) { return m.GetShadingIntensity(); }, 12, 10},
        {"Brightness", [](auto& m, float v) { m.SetBrightness(v); }, [](const auto& m) { return m.GetBrightness(); },
            -1, 0},
        {"Shininess", [](auto& m, float v) { m.SetShininess(v); }, [](const auto& m) { return m.GetShininess(); }, -5,
            0},
        {"Shininess high", [](auto& m, float v) { m.SetShininess(v); }, [](const auto& m) { return m.GetShininess(); },
            500, 100},
        {"ParallaxLevels", [](auto& m, float v) { m.SetParallaxLevels(int32_t(v)); },
            [](const auto& m) { return float(m.GetParallaxLevels()); }, 1, 4},
        {"ParallaxLevels high", [](auto& m, float v) { m.SetParallaxLevels(int32_t(v)); },
            [](const auto& m) { return float(m.GetParallaxLevels()); }, 1000, 256},
        {"MetallicBias", [](auto& m, float v) { m.SetMetallicBias(v); },
            [](const auto& m) { return m.GetMetallicBias(); }, 2, 1},
        {"NormalIntensity", [](auto& m, float v) { m.SetNormalIntensity(v); },
            [](const auto& m) { return m.GetNormalIntensity(); }, 11, 10},
        {"TonemappingExposure", [](auto& m, float v) { m.SetTonemappingExposure(v); },
            [](const auto& m) { return m.GetTonemappingExposure(); }, -3, 0},
    };
    // The rows run in order on one material. EXPECT does not stop the loop, so the name in the
    // message tells which row failed.
    for (const TCase& c : cases) {
        c.Set(M(), c.Written);
        EXPECT_FLOAT_EQ(c.Get(M()), c.Read) << c.Name;
    }
}

TEST_F(DefaultMaterial, ToneMappingKeepsAtMostOneDefine)
{
    M().SetTonemapping(TVantrelTonemapping::tmFilmic);
    EXPECT_TRUE(M().FragmentShaderNode()->Defined("TONEMAP_FILMIC"));
    M().SetTonemapping(TVantrelTonemapping::tmReinhard);
    EXPECT_FALSE(M().FragmentShaderNode()->Defined("TONEMAP_FILMIC"));
    EXPECT_TRUE(M().FragmentShaderNode()->Defined("TONEMAP_REINHARD"));
    M().SetTonemapping(TVantrelTonemapping::tmNone);
    // Searches every define for the common part of the names, so a tone mapping define not named
    // in this test would be caught too.
    for (const auto& [name, value] : M().FragmentShaderNode()->Defines())
        EXPECT_THAT(name, Not(HasSubstr("TONEMAP"))) << name;
}

TEST_F(DefaultMaterial, TextureMapSwitchesNeedTexturing)
{
    EXPECT_FALSE(source.GetUseNormalMapping());
    // This one call must also bring USE_TEXTURE and BUMP with it; the test does not switch
    // texturing on itself.
    source.SetUseNormalMapping(true);
    EXPECT_TRUE(InBoth("USE_TEXTURE") && InBoth("NORMALMAP") && InBoth("BUMP"));
    EXPECT_TRUE(source.GetUseNormalMapping());
    source.SetUseTexture0(true);
    // Texturing off treats the two maps differently: USE_TEXTURE0 is removed, while the normal
    // map's define stays and only its getter changes.
    source.SetUseTexturing(false);
    EXPECT_FALSE(source.GetUseNormalMapping()); // NORMALMAP stays, but without USE_TEXTURE it reads false
    EXPECT_FALSE(M().FragmentShaderNode()->Defined("USE_TEXTURE0"));
    source.SetUseAlphaCutoff(true);
    EXPECT_FLOAT_EQ(M().ShaderData().Material[0].AlphaCutoff[0], 1.0f);
    EXPECT_TRUE(M().FragmentShaderNode()->Defined("USE_ALPHACUTOFF"));
    // Alpha cutoff belongs to the fragment program alone, so the vertex program must not get the
    // define.
    EXPECT_FALSE(M().VertexShaderNode()->Defined("USE_ALPHACUTOFF"));
}

TEST_F(DefaultMaterial, NewSourceHasNoTextureSlotUntilTexture0IsUsed)
{
    EXPECT_EQ(source.FindBitmapEntryByName("Texture0"), nullptr);
    // Outside design mode the getter throws for a missing slot instead of returning null, and the
    // message names the slot.
    EXPECT_EQ(test_support::MessageOf<EVantrelMaterialException>([&] { source.GetTexture(); }),
        "Texture0 not activated in material");
    EXPECT_EQ(test_support::MessageOf<EVantrelMaterialException>([&] { source.GetNormalMap(); }),
        "NormalMapTexture not activated in material");
    // In design mode the same missing slot reads as null without an exception. The mode is
    // switched off again so that the remaining checks run under the normal rules.
    source.SetDesigning(true);
    EXPECT_EQ(source.GetTexture(), nullptr);
    source.SetDesigning(false);
    source.SetUseTexture0(true);
    // ASSERT leaves the test here if the slot is missing, because the lines below dereference the
    // result.
    ASSERT_NE(source.GetTexture(), nullptr);
    // The material's texture pool follows the bitmap pool.
    ASSERT_NE(M().FindTexturePoolEntryByName("Texture0"), nullptr);
    EXPECT_EQ(M().FindTexturePoolEntryByName("Texture0")->GetTexture(), source.GetTexture()->GetTexture());
    EXPECT_THAT(Fragment(), HasSubstr("_Texture0"));
}

TEST_F(DefaultMaterial, EnvironmentSwitchesReflectionsOff)
{
    source.SetReflections(true);
    EXPECT_TRUE(InBoth("REFLECTION"));
    ASSERT_NE(source.FindBitmapEntryByName("ReflectionTexture"), nullptr);
    // Environment is set while reflections are on, so it has to undo them completely: the getter,
    // the define and the bitmap slot all go before the cube map entry is checked.
    source.SetEnvironment(true);
    EXPECT_FALSE(source.GetReflections());
    EXPECT_FALSE(M().FragmentShaderNode()->Defined("REFLECTION"));
    EXPECT_EQ(source.FindBitmapEntryByName("ReflectionTexture"), nullptr);
    TVantrelBitmapPoolEntry* env = source.FindBitmapEntryByName("EnvironmentTexture");
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->GetTextureKind(), TVantrelTextureKind::CubeMap);
    EXPECT_TRUE(env->GetIsDynamic());
}

TEST_F(DefaultMaterial, VarianceShadowsDefineTheirMethodAndEightSlots)
{
    // The method is chosen before shadows are on here and changed while they are on further down,
    // so both orders are covered.
    source.SetShadowMethod(TVantrelShadowMethod::VarianceShadowMapping);
    source.SetShadows(true);
    EXPECT_TRUE(InBoth("SHADOW") && InBoth("VARIANCESHADOWMAPPING"));
    // SHADOWMAPPING is the tail of VARIANCESHADOWMAPPING, which is defined at this point, so this
    // also relies on Defined comparing whole names.
    EXPECT_FALSE(M().FragmentShaderNode()->Defined("SHADOWMAPPING"));
    EXPECT_TRUE(source.GetUseTexturing());
    for (int i = 0; i < 8; ++i)
        EXPECT_NE(source.FindBitmapEntryByName("ShadowMapTexture" + std::to_string(i)), nullptr) << i;
    source.SetShadowMethod(TVantrelShadowMethod::ShadowMapping);
    EXPECT_TRUE(InBoth("SHADOWMAPPING"));
    EXPECT_FALSE(M().FragmentShaderNode()->Defined("VARIANCESHADOWMAPPING"));
    source.SetShadows(false);
    EXPECT_EQ(source.FindBitmapEntryByName("ShadowMapTexture0"), nullptr);
}

TEST_F(DefaultMaterial, InputPassesAreKeptByName)
{
    TVantrelRenderPassController pass;
    source.SetDepthPass(&pass);
    EXPECT_TRUE(InBoth("DEPTH"));
    EXPECT_EQ(source.GetDepthPass(), &pass);
    // Clearing a pass keeps its key in the map with a null value, while the DEPTH define is
    // removed. The count is asserted first because at() throws for a missing key.
    source.SetDepthPass(nullptr);
    ASSERT_EQ(source.Inputs().count("DepthTexture"), 1u);
    EXPECT_EQ(source.Inputs().at("DepthTexture"), nullptr);
    EXPECT_FALSE(M().FragmentShaderNode()->Defined("DEPTH"));
    // The slot number becomes part of the input name, so index 3 is found as ShadowMapTexture3. A
    // slot that was never set reads as null.
    source.SetShadowMapPass(3, &pass);
    EXPECT_EQ(source.GetInput("ShadowMapTexture3"), &pass);
    EXPECT_EQ(source.GetShadowMapPass(2), nullptr);
}

TEST_F(DefaultMaterial, BitmapPoolHoldsAtMostSixteenEntries)
{
    const auto add = [&](const std::string& name) {
        source.AddBitmap(name, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, TVantrelTextureDataType::dtUnsignedByte,
            false, false, false, TContextShaderKind::PixelShader, TVantrelTextureKind::Texture2D);
    };
    // The rejected empty name must leave no entry behind, or the sixteen additions below would not
    // all fit.
    EXPECT_EQ(test_support::MessageOf<EVantrelMaterialException>([&] { add(""); }),
        "failed to add bitmap to pool - no entry name supplied!");
    for (int i = 0; i < 16; ++i) add("T" + std::to_string(i));
    EXPECT_EQ(source.Bitmaps()->Count(), 16);
    const std::string full = "failed to add bitmap to pool - maximum number of textures in pool reached = 16";
    EXPECT_EQ(test_support::MessageOf<EVantrelMaterialException>([&] { add("T16"); }), full);
    // T3 is already in the pool, yet the message is the one for a full pool: the limit is tested
    // before a repeated name could matter.
    EXPECT_EQ(test_support::MessageOf<EVantrelMaterialException>([&] { add("T3"); }), full);
}

TEST_F(DefaultMaterial, ArrayPoolDeclaresOneSamplerArrayForItsPlainFragmentTextures)
{
    source.Bitmaps()->SetDeclareAsArray(true);
    const auto add = [&](const std::string& name, bool dynamic) {
        source.AddBitmap(name, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, TVantrelTextureDataType::dtUnsignedByte,
            dynamic, false, false, TContextShaderKind::PixelShader, TVantrelTextureKind::Texture2D);
    };
    // The flag is set on the material's pool after each copy, so the result does not depend on
    // whether the copy carries it over.
    M().CopyBitmapPool(source.Bitmaps());
    M().Textures()->SetDeclareAsArray(true);
    int32_t index = 0;
    auto variables = M().DoGetTextureShaderVariables(TContextShaderKind::PixelShader, index);
    EXPECT_TRUE(variables.empty());
    // With no textures the list is empty, but the sampler array is still declared with one
    // element, since GLSL has no arrays of length zero.
    EXPECT_THAT(M().FragmentShaderNode()->ToString(), HasSubstr("PoolTexture[1]"));

    add("A", false);
    add("B", false);
    // The dynamic texture sits between plain ones to show that it keeps its own name and takes no
    // array element.
    add("Dyn", true);
    add("C", false);
    M().CopyBitmapPool(source.Bitmaps());
    M().Textures()->SetDeclareAsArray(true);
    index = 0;
    variables = M().DoGetTextureShaderVariables(TContextShaderKind::PixelShader, index);
    ASSERT_EQ(variables.size(), 4u);
    // Two counts run side by side. Array elements count plain textures only, so A, B and C become
    // 0, 1 and 2; Index counts every texture, so C has element 2 but Index 3.
    EXPECT_EQ(variables[0].Name, "PoolTexture[0]");
    EXPECT_EQ(variables[2].Name, "Dyn");
    EXPECT_EQ(variables[3].Name, "PoolTexture[2]");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(variables[static_cast<size_t>(i)].Index, i);
    // The index is passed by reference and moves on by one per variable, from 0 to 4 here, so a
    // caller can continue numbering from it.
    EXPECT_EQ(index, 4);
    EXPECT_EQ(M().ShaderData().Material[0].PoolTextures, 3);
    const std::string text = M().FragmentShaderNode()->ToString();
    EXPECT_THAT(text, HasSubstr("PoolTexture[3]"));
    EXPECT_THAT(text, HasSubstr("_Dyn"));

    EXPECT_EQ(test_support::MessageOf<EVantrelMaterialException>(
                  [&] { M().DoGetTextureShaderVariables(static_cast<TContextShaderKind>(7), index); }),
        "TVantrelDefaultMaterial.DoGetTextureShaderVariables - invalid shader kind");
}

TEST_F(DefaultMaterial, BehaviourWritesNeedADefaultMaterialAndDefinitionsCarryTheUniqueID)
{
    // A stub that counts create and remove calls per object and does nothing else; by returning
    // false it declines to supply a uniform buffer.
    class TNullBehaviour : public TVantrelMaterialBehaviour
    {
    public:
        using TVantrelMaterialBehaviour::TVantrelMaterialBehaviour;
        bool DoOnRegisterUniformBuffer(std::string&, void*&, int32_t&) override { return false; }
        void DoOnCreateShader(TVantrelNodeBuilder*, TContextShaderKind) override { ++Created; }
        void DoOnUpdateShader(TVantrelNodeBuilder*, TContextShaderKind) override { }
        void DoOnRemoveShader(TVantrelNodeBuilder*, TContextShaderKind) override { ++Removed; }
        void Apply(fmx::TMaterial*, fmx::TContext3D*, TVantrelMaterialBehaviourItem*) override { }
        int Created = 0, Removed = 0;
    };
    TNullBehaviour a, b;
    TVantrelMaterialBehaviourCollection loose(nullptr);
    TVantrelMaterialBehaviourItem* item = loose.AddItem();
    item->SetBehaviour(&a);
    // The collection was built without a material, so the item refuses the behaviour and stays
    // empty.
    EXPECT_EQ(item->GetBehaviour(), nullptr);

    item = M().Behaviours()->AddItem();
    item->SetBehaviour(&a);
    item->SetBehaviour(&a);
    // Two create calls for each of the two assignments. Assigning the same behaviour again creates
    // once more and does not remove first.
    EXPECT_EQ(a.Created, 4);
    EXPECT_EQ(a.Removed, 0);
    item->SetBehaviour(&b);
    // Replacing a removes it twice, not four times: removal does not mirror the number of earlier
    // create calls.
    EXPECT_EQ(a.Removed, 2);
    // A block that is not registered leaves the item's block alone.
    item->OnRegisterUniformBuffer(&M(), nullptr, nullptr);
    // The item holds b by now, and its DoOnRegisterUniformBuffer returns false, so the pointer
    // stays null.
    EXPECT_EQ(item->GetUBO(), nullptr);

    TMaterialBehaviourDef def;
    a.StoreToDefinition(&def);
    b.LoadFromDefinition(&def);
    EXPECT_EQ(b.GetUniqueID(), a.GetUniqueID());
    // A new object of the same class has another ID, so the match above must come from the
    // definition and not from the class.
    EXPECT_NE(a.GetUniqueID(), TNullBehaviour().GetUniqueID());
}

} // namespace
} // namespace vantrel::materialtesting
