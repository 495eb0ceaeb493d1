/*
 * Pins down how material, shader, texture and sampler definitions are read from JSON, written back
 * and tied to their model. Most tests create a TModelDef first, because a material registers
 * itself there by Id and a texture registers its asset there; declaring the model first also makes
 * it outlive them. Round trips compare the written text, so the order of members counts as well as
 * their values. The bitmap tests install a plain texture bitmap class for their duration, and the
 * tests that need image files write small PNGs into a temporary folder.
 */
#include "tests/support/assets_environment.h"
#include "tests/support/test_support.h"
#include "lib/assets/assets_manager.h"
#include "lib/context/backend.h"
#include "lib/defs/material_def.h"
#include "lib/defs/model_def.h"
#include "framework/core/file_names.h"

#include "tests/defs_model/test_util.h"

#include <gtest/gtest.h>

using namespace vantrel;
using defs_model_test::ParseObject;

using test_support::MessageOf;

namespace {

// Texture bitmap whose update hooks do nothing, so a test can create one and look at its pixels
// and wrap modes without an upload.
class TPlainTextureBitmap : public TVantrelTextureBitmap
{
public:
    using TVantrelTextureBitmap::UpdateCubeMapFace;
    // An override hides the base's other overloads of the same name, which is why the
    // using-declaration stands above it.
    void UpdateCubeMapFace(TVantrelCubeMapFace, fmx::TTexture*, const void*, int32_t) override { }
    void UpdateBuffer(const void*) override { }
    void Update3DSlice(int32_t, const void*) override { }
};

TContextBackend PlainTextureBitmaps()
{
    // Works on a copy of the current backend and replaces one factory, so the remaining hooks stay
    // as they were.
    TContextBackend backend = ContextBackend();
    backend.TextureBitmapClass = [] { return std::unique_ptr<TVantrelTextureBitmap>(new TPlainTextureBitmap); };
    return backend;
}

// Keeps the backend scope as a member. Declared first in a test, it is in place before a bitmap is
// created and goes after the test's other locals.
struct TextureBitmapClassScope {
    TContextBackendScope FScope{PlainTextureBitmaps()};
};

// The JSON object is a temporary that lives until the outer call has turned it into text.
std::string Text(const TCustomDef& ADef) { return ADef.ToJSON()->ToJSON(); }

} // namespace

TEST(MaterialDef, MembersReadOnlyForTheirKindAndDefaults)
{
    TModelDef model(nullptr, nullptr);
    TMaterialDef fresh(&model, "m1");
    auto json = fresh.ToJSON();
    EXPECT_EQ(json->GetValue("Kind")->Value(), "0");
    EXPECT_EQ(json->GetValue("ShadingModel"), nullptr);
    // Constructing the material with a model is enough to make it findable by Id; AddMaterial was
    // not called.
    EXPECT_EQ(model.GetMaterial("m1"), &fresh);

    TMaterialDef back(nullptr, "");
    // Both members get values other than their defaults and are then removed from the JSON. The 16
    // and 0.0 below show that reading resets a missing member and does not keep what was there.
    back.ParallaxLevels = 3;
    back.AlphaCutoff = 0.7f;
    json->RemovePair("ParallaxLevels");
    json->RemovePair("AlphaCutoff");
    back.FromJSON(nullptr, json.get());
    EXPECT_TRUE(back.UseTexturing);
    EXPECT_EQ(back.ParallaxLevels, 16);
    EXPECT_EQ(back.AlphaCutoff, 0.0f);
    EXPECT_EQ(back.TypeName, "Vantrel.DefTypes.TMaterialDef"); // the first "Type"
    EXPECT_EQ(back.Id(), "m1");

    TMaterialDef custom(nullptr, "");
    // Kind is read as a number. With 9, mkCustom, and no UseTexturing member, texturing ends up
    // off.
    custom.FromJSON(nullptr, ParseObject(R"({"Kind":9})").get());
    EXPECT_EQ(custom.Kind, TMaterialDefKind::mkCustom);
    EXPECT_FALSE(custom.UseTexturing);

    struct Case {
        const char* json;
        bool useClipping;
    };
    // Without a UseClipping member the plane decides: "0 0 0 0.5" has a non-zero part and turns
    // clipping on, "0 0 0 0" leaves it off. An explicit false wins over a non-zero plane.
    for (const Case& c :
        {Case{R"({"Clipping":"0 0 0 0.5"})", true}, Case{R"({"Clipping":"0 0 0 0.5","UseClipping":false})", false},
            Case{R"({"Clipping":"0 0 0 0"})", false}}) {
        TMaterialDef m(nullptr, "");
        m.FromJSON(nullptr, ParseObject(c.json).get());
        EXPECT_EQ(m.UseClipping, c.useClipping) << c.json;
    }
}

TEST(MaterialDef, FullRoundTripIsIdenticalText)
{
    TModelDef model(nullptr, nullptr);
    // The model owns the behaviour. The material below only refers to it, so a reader needs a
    // model that has the same behaviour.
    TMaterialBehaviourDef* behaviour = model.AddNewMaterialBehaviour();
    behaviour->PrefabClass = "TPulse";
    behaviour->Properties()->Add("Speed", fmx::TValue(2.5));

    TMaterialDef m(&model, "mat");
    m.Kind = TMaterialDefKind::mkCustom;
    m.ShadingModel = TVantrelShadingModel::smPBR;
    m.UseSpecular = true;
    m.Diffuse = {0.1f, 0.2f, 0.3f, 0.4f};
    m.Tonemapping = TVantrelTonemapping::tmFilmic;
    // Shader source is kept as separate lines. Both "\r\n" and "\n" end a line, and the final one
    // adds no empty third line, as the last check of this test shows.
    m.AddShader("vs", TContextShaderKindEx::GeometryShader, "line 1\r\nline 2\n", TShaderLanguage::HLSL);
    m.AddExtension("ext")->Properties()->Add("Flag", fmx::TValue(true));
    ASSERT_NE(m.AddMaterialBehaviourRef("pulse", behaviour), nullptr);
    TTextureDef* t = m.AddTexture(TColorChannelDef::Normal, nullptr, false);
    t->Tiling = {2, 3};
    // AddTexture starts with vertical flipping set, so it is cleared to carry an empty set through
    // the round trip.
    t->Flipping = {};
    t->Sampler()->WrapS = TVantrelTextureWrap::MirroredRepeat;
    t->AddExtension("KHR_texture_transform");

    const std::string text = Text(m);
    TModelDef model2(nullptr, nullptr);
    // Gives the second model its own copy of the behaviour, with the same Id, before the material
    // is read. The reference can then resolve to that copy and not to the object in the first
    // model.
    model2.FromJSON(ParseObject(R"({"Behaviours":[)" + Text(*behaviour) + "]}").get());
    TMaterialDef back(&model2, "");
    back.FromJSON(&model2, ParseObject(text).get());
    back.TypeName.clear(); // the reader takes the base's "Type"
    std::string text2 = Text(back);
    // "Model" names the owning model, which differs here.
    const std::string a = ParseObject(text)->GetValue("Model")->Value(),
                      b = ParseObject(text2)->GetValue("Model")->Value();
    // The find cannot miss, since b was parsed from this same text and a model name, "Model_" and
    // a number, needs no JSON escaping. A miss would make replace throw.
    text2.replace(text2.find(b), b.size(), a);
    EXPECT_EQ(text, text2);
    ASSERT_NE(back.GetMaterialBehaviourRef(behaviour->Id()), nullptr);
    // The pointer must be the second model's behaviour; equal Ids alone would not prove that.
    EXPECT_EQ(back.GetMaterialBehaviourRefByDisplayName("pulse")->Reference, model2.Behaviours()->front().get());
    ASSERT_NE(back.GetShader(TContextShaderKindEx::GeometryShader), nullptr);
    EXPECT_EQ(back.GetShader("vs")->SourceCode, (std::vector<std::string>{"line 1", "line 2"}));
}

TEST(MaterialDef, ShadersAndReferences)
{
    TShaderDef s;
    s.Kind = TContextShaderKindEx::TessCtrlShader;
    auto json = s.ToJSON();
    // This kind is written without a Kind member, and a reader that finds none takes VertexShader.
    // GeometryShader in the full round trip, by contrast, comes back as it was.
    EXPECT_EQ(json->GetValue("Kind"), nullptr);
    TShaderDef back;
    back.Kind = TContextShaderKindEx::PixelShader;
    TShaderDef fresh;
    fresh.FromJSON(nullptr, json.get());
    EXPECT_EQ(fresh.Kind, TContextShaderKindEx::VertexShader);

    TModelDef model(nullptr, nullptr);
    TMaterialDef m(&model, "m");
    // A reference needs both a name and a behaviour. After two refusals BehaviourRefs is still
    // null, not an empty list, so callers have to check it before use.
    EXPECT_EQ(m.AddMaterialBehaviourRef("", model.AddNewMaterialBehaviour()), nullptr);
    EXPECT_EQ(m.AddMaterialBehaviourRef("x", nullptr), nullptr);
    EXPECT_EQ(m.BehaviourRefs(), nullptr);

    TBehaviourDef b;
    // The default Id is a GUID in braces: 32 hex digits, 4 hyphens and 2 braces make 38
    // characters.
    EXPECT_EQ(b.Id().size(), 38u);
    EXPECT_EQ(b.Id().front(), '{');
    EXPECT_EQ(b.ToJSON()->ToJSON().find(R"("Type":"TBehaviourDef")") != std::string::npos, true);
}

TEST(MaterialDef, LayeredMaterialsHaveOneOwner)
{
    TModelDef model(nullptr, nullptr);
    // The constructor enters the material in the model by Id; AddMaterial then takes ownership and
    // returns the raw pointer, which stays valid while the model keeps the material.
    auto* layered = model.AddMaterial("layered", std::make_unique<TMaterialDef>(&model, "layered"));
    // Readers take the first "Type" as TypeName, so written names read back only in this form.
    layered->TypeName = "Vantrel.DefTypes.TMaterialDef";
    // Kind still has its default here. Adding and fetching both insist on mkLayered, so Kind has
    // to be set before the first sub-material.
    EXPECT_EQ(MessageOf([&] { layered->AddLayeredMaterial(std::make_unique<TMaterialDef>(&model, "x")); }),
        "cannot add submaterial to none layered material - set \"<TMaterialDef>.Kind\" at first to "
        "\"TMaterialDefKind.Layered\"");
    EXPECT_EQ(MessageOf([&] { layered->GetLayeredMaterialByIndex(0); }),
        "cannot get submaterial of none layered material - set \"<TMaterialDef>.Kind\" at first to "
        "\"TMaterialDefKind.Layered\"");
    EXPECT_EQ(model.GetMaterial("x"), nullptr); // the refused sub-material is gone, and its entry too
    layered->Kind = TMaterialDefKind::mkLayered;
    layered->AddLayeredMaterial(std::make_unique<TMaterialDef>(&model, "sub1"))->TypeName = layered->TypeName;
    layered->AddLayeredMaterial(std::make_unique<TMaterialDef>(&model, "sub2"))->TypeName = layered->TypeName;
    // Once the kind fits, an index beyond the two entries gives null and does not throw.
    EXPECT_EQ(layered->GetLayeredMaterialByIndex(5), nullptr);
    // A sub-material can be reached through its parent and through the model, and both give the
    // same object.
    EXPECT_EQ(layered->GetLayeredMaterial("sub2"), model.GetMaterial("sub2"));

    // Written once (nested), read back once: no duplicate Id, each freed once.
    const std::string text = model.ToJSON()->ToJSON();
    auto json = ParseObject(text);
    // The count is 1 because sub1 and sub2 are written inside "layered" and not a second time
    // beside it.
    EXPECT_EQ(dynamic_cast<fmx::TJSONArray*>(json->GetValue("Materials"))->Count(), 1);
    {
        TModelDef back(nullptr, nullptr);
        back.FromJSON(json.get());
        ASSERT_NE(back.GetMaterial("sub1"), nullptr);
        EXPECT_EQ(back.GetMaterial("sub1")->ParentMaterial(), back.GetMaterial("layered"));
        EXPECT_EQ(back.ToJSON()->ToJSON(), text);
        // Clearing destroys the sub-materials, so their entries in the model must go with them;
        // otherwise GetMaterial would return a dangling pointer.
        layered->ClearLayeredMaterials();
        EXPECT_EQ(model.GetMaterial("sub1"), nullptr);
    }

    // A non-layered material with "Materials" fails; wrong kinds of lists fail too.
    for (const char* bad : {R"({"Id":"a","Kind":0,"Materials":[{}]})", R"({"Id":"a","Textures":{}})",
             R"({"Id":"a","Shaders":[1]})", R"({"Id":"a","Extensions":"x"})"}) {
        // A new model for each row, so that one left half read by an exception cannot affect the
        // next.
        TModelDef m2(nullptr, nullptr);
        EXPECT_THROW(m2.FromJSON(ParseObject(std::string(R"({"Materials":[)") + bad + "]}").get()), std::exception)
            << bad;
    }
}

TEST(TextureDef, WordsAndDefaults)
{
    TModelDef model(nullptr, nullptr);
    TMaterialDef m(&model, "m");
    TTextureDef* fresh = m.AddTexture(TColorChannelDef::Diffuse, nullptr, false);
    EXPECT_TRUE(fresh->Flipping.Contains(TTextureFlipping::Vertical));

    struct Case {
        const char* json;
        bool vertical, horizontal;
        TVantrelTextureWrap wrapS;
    };
    // Rows without Flipping end with no flips. A top-level wrap word has its surrounding blanks
    // ignored, and "repeat" means Repeated there, while "repeated" is unknown and falls back to
    // ClampToEdge. The Sampler object has its own words: there "REPEATED" is accepted.
    for (const Case& c : {
             Case{R"({"Flipping":""})", false, false, TVantrelTextureWrap::ClampToEdge},
             Case{R"({"Flipping":"Vertical,Horizontal"})", true, true, TVantrelTextureWrap::ClampToEdge},
             Case{R"({"WrapS":"repeat"})", false, false, TVantrelTextureWrap::Repeated},
             Case{R"({"WrapS":" Mirrored_Repeat "})", false, false, TVantrelTextureWrap::MirroredRepeat},
             Case{R"({"WrapS":"repeated"})", false, false, TVantrelTextureWrap::ClampToEdge},
             Case{R"({"Sampler":{"WrapS":"REPEATED"}})", false, false, TVantrelTextureWrap::Repeated},
         }) {
        TTextureDef t(&m, TColorChannelDef::Diffuse, nullptr, false);
        t.FromJSON(&model, ParseObject(c.json).get());
        EXPECT_EQ(t.Flipping.Contains(TTextureFlipping::Vertical), c.vertical) << c.json;
        EXPECT_EQ(t.Flipping.Contains(TTextureFlipping::Horizontal), c.horizontal) << c.json;
        EXPECT_EQ(t.WrapS(), c.wrapS) << c.json;
    }

    TSamplerDef s;
    // Set to R8 beforehand, so that RGBA8 afterwards shows the out-of-range 200 being replaced by
    // the default and not just skipped.
    s.InternalFormat = TPixelFormatEx::R8;
    s.FromJSON(nullptr, ParseObject(R"({"Kind":"CUBEMAP","MinFilter":"nearest","InternalFormat":200})").get());
    EXPECT_EQ(s.InternalFormat, TPixelFormatEx::RGBA8); // missing or out of range: RGBA8
    // The words match the enumerators despite different letter case: "CUBEMAP" gives CubeMap and
    // "nearest" gives Nearest.
    EXPECT_EQ(s.TextureKind, TVantrelTextureKind::CubeMap);
    EXPECT_EQ(s.MinFilter, fmx::TTextureFilter::Nearest);

    TTextureDef t(&m, TColorChannelDef::Diffuse, nullptr, false);
    // The asset's "Type" must name a texture asset. Another asset class is refused by name, and a
    // missing "Type" has a message of its own.
    EXPECT_EQ(MessageOf([&] {
        t.FromJSON(&model, ParseObject(R"({"Asset":{"Type":"Vantrel.AssetsManager.TVantrelModelAsset"}})").get());
    }),
        "TextureDef contains a not compatible asset: Vantrel.AssetsManager.TVantrelModelAsset");
    EXPECT_EQ(MessageOf([&] { t.FromJSON(&model, ParseObject(R"({"Asset":{"Id":"x"}})").get()); }),
        "failed to load asset - type not set");
    EXPECT_THROW(t.FromJSON(&model, ParseObject(R"({"Extensions":{}})").get()), std::exception);
    // A texture may be built without a material, but it finds its package by way of the material,
    // so asking for the package throws.
    TTextureDef orphan(nullptr, TColorChannelDef::Diffuse, nullptr, false);
    EXPECT_EQ(
        MessageOf([&] { orphan.GetAssetsPackage(); }), "failed to get package - material of TTextureDef not assigned");
}

TEST(TextureDef, BitmapInstanceFlipsOnce)
{
    // Comes first so that the bitmap created by the import below is of the plain class.
    TextureBitmapClassScope installed;
    defs_model_test::TempDir dir;
    defs_model_test::WritePng(dir / "models/a.png", 2, 2);
    TModelDef model(nullptr, nullptr);
    model.SetFilename(dir / "models/m.v3d");
    TMaterialDef m(&model, "m");
    // The test keeps ownership of this asset: AddTexture gets the raw pointer and false, so
    // texture and model merely refer to it.
    auto asset = std::make_unique<TVantrelTextureAsset>(nullptr);
    asset->SetBaseFolder(dir / "models");
    asset->ImportFromStream(dir / "models/a.png", nullptr, TAssetImportFlags{});
    TTextureDef* t = m.AddTexture(TColorChannelDef::Diffuse, asset.get(), false);
    ASSERT_EQ(model.TextureAssets().size(), 1u);

    // With two rows, a vertical flip swaps them: after one flip (0,0) shows the old (0,1), and
    // after a second it would show top again. The colours must differ, or the checks below would
    // prove nothing.
    const fmx::TAlphaColor top = asset->Bitmap()->GetPixel(0, 0), bottom = asset->Bitmap()->GetPixel(0, 1);
    ASSERT_NE(top, bottom);
    // No clone is asked for, so the default vertical flip is done in place on the asset's own
    // bitmap, and other users of the asset see it too.
    fmx::TBitmap* b = t->GetAssetBitmapInstance(false).Bitmap;
    ASSERT_EQ(b, asset->Bitmap());
    EXPECT_EQ(b->GetPixel(0, 0), bottom);
    t->GetAssetBitmapInstance(false);
    EXPECT_EQ(b->GetPixel(0, 0), bottom); // still flipped once
    // With the flag cleared, the next request turns the bitmap back. Its state follows Flipping,
    // not the number of requests.
    t->Flipping = {};
    t->GetAssetBitmapInstance(false);
    EXPECT_EQ(b->GetPixel(0, 0), top);

    TTextureDef::TBitmapInstance clone = t->GetAssetBitmapInstance(true);
    ASSERT_NE(clone.Bitmap, b);
    // For a clone, Bitmap points at the object held by Owned, so the pointer is good only as long
    // as the instance lives.
    EXPECT_EQ(clone.Bitmap, clone.Owned.get());
    EXPECT_EQ(clone.Bitmap->GetPixel(0, 0), top);

    // Having no asset is not an error and gives a null bitmap. An asset whose file could not be
    // loaded is one, as the end of this test shows.
    TTextureDef none(&m, TColorChannelDef::Diffuse, nullptr, false);
    EXPECT_EQ(none.GetAssetBitmapInstance(false).Bitmap, nullptr);
    auto missing = std::make_unique<TVantrelTextureAsset>(nullptr);
    missing->SetBaseFolder(dir / "models");
    // Importing an absent file does not throw; the asset keeps its name without a bitmap, and the
    // failure appears when an instance is requested.
    missing->ImportFromStream(dir / "models/missing.png", nullptr, TAssetImportFlags{});
    TTextureDef t2(&m, TColorChannelDef::Diffuse, missing.get(), false);
    EXPECT_EQ(MessageOf([&] { t2.GetAssetBitmapInstance(false); }),
        "failed to request bitmap instance of texture asset - texture was not loaded physically yet");
    model.ClearTextureAssets(); // before the assets this test owns go
}

TEST(TextureDef, BitmapInstanceCarriesTheSamplersWrapModes)
{
    TextureBitmapClassScope installed;
    TModelDef model(nullptr, nullptr);
    TMaterialDef m(&model, "m");
    auto asset = std::make_unique<TVantrelTextureAsset>(nullptr);
    std::unique_ptr<TVantrelTextureBitmap> bitmap = TVantrelTextureBitmap::Create(2, 2);
    // Taken before the move. The asset keeps the same object, so raw stays valid as long as the
    // asset does.
    TVantrelTextureBitmap* raw = bitmap.get();
    asset->ImportFromCachedBitmap("t.png", std::move(bitmap));
    asset->SetIsStandalone(false); // a cached standalone asset would hand out a clone
    TTextureDef t(&m, TColorChannelDef::Diffuse, asset.get(), false);
    t.Flipping = {};
    // A different mode for each axis, so that a mix-up of S, T and R would be noticed.
    t.SetWrapS(TVantrelTextureWrap::MirroredRepeat);
    t.SetWrapT(TVantrelTextureWrap::ClampToBorder);
    t.SetWrapR(TVantrelTextureWrap::Clamp);
    ASSERT_EQ(t.GetAssetBitmapInstance(false).Bitmap, raw);
    EXPECT_EQ(raw->WrapS, TVantrelTextureWrap::MirroredRepeat);
    EXPECT_EQ(raw->WrapT, TVantrelTextureWrap::ClampToBorder);
    EXPECT_EQ(raw->WrapR, TVantrelTextureWrap::Clamp);
    // The asset is declared after the model and so destroyed before it. The model's list has to be
    // emptied while its raw pointers are still valid.
    model.ClearTextureAssets();
}

TEST(TextureDef, FileBorneNamesStayInTheModelFolder)
{
    defs_model_test::TempDir dir;
    defs_model_test::WritePng(dir / "models/tex/in.png", 1, 1);
    defs_model_test::WritePng(dir / "models/beside.png", 1, 1);
    defs_model_test::WritePng(dir / "outside.png", 1, 1);
    const std::string folder = dir / "models";
    struct Case {
        std::string name;
        std::string expected;
    };
    // Relative names inside the folder work with either slash. A full path is reduced to its last
    // component, which counts if that file lies in the folder: "C:\x\beside.png" finds beside.png,
    // but the full path of outside.png finds nothing. "other/../../outside.png" goes down one
    // level and up two, so it leaves the folder and gives an empty path although the file exists.
    for (const Case& c : {Case{"tex/in.png", folder + "/tex/in.png"}, Case{"tex\\in.png", folder + "/tex/in.png"},
             Case{"../outside.png", ""}, Case{dir / "outside.png", ""},
             Case{"C:\\x\\beside.png", folder + "/beside.png"}, Case{"other/../../outside.png", ""}, Case{"..", ""},
             Case{"", ""}, Case{"/etc/../" + (dir / "models/beside.png"), folder + "/beside.png"}}) {
        EXPECT_EQ(fmx::ResolveSideFile(folder + "/", c.name).Path, c.expected) << c.name;
    }

    // A texture read from a file with an escaping name records it and opens nothing.
    TModelDef model(nullptr, nullptr);
    model.SetFilename(dir / "models/m.v3d");
    TMaterialDef m(&model, "m");
    TTextureDef t(&m, TColorChannelDef::Diffuse, nullptr, false);
    // The name is percent-encoded: "..%2F..%2Foutside.png" decodes to "../../outside.png". The
    // folder check therefore has to work on the decoded name.
    t.FromJSON(&model,
        ParseObject(R"({"Asset":{"Type":"TVantrelTextureAsset","Id":"{8A2F7E4C-4C1B-4C55-9F0E-6B8D4E2B1A01}",)"
                    R"("Filename":"..%2F..%2Foutside.png"}})")
            .get());
    ASSERT_NE(t.AssetRef(), nullptr);
    // This model has no package, so the asset made while reading belongs to the texture itself.
    EXPECT_TRUE(t.IsAssetOwner);
    EXPECT_EQ(t.AssetRef()->Bitmap(), nullptr);
}

TEST(TextureDef, PackageAssetsAreFoundOrAdded)
{
    defs_model_test::TempDir dir;
    defs_model_test::WritePng(dir / "models/wood.png", 2, 2);
    RegisterAssetClasses();
    // Declared before the model, because the model keeps a pointer to a package of this manager.
    TVantrelAssetsManager manager;
    TVantrelAssetsPackage* package = manager.AddEmptyPackage("pkg");
    ASSERT_NE(package, nullptr);
    TModelDef model(nullptr, package);
    // Sets the folder in which the relative "wood.png" is looked up, so it must precede the
    // FromJSON calls.
    model.SetFilename(dir / "models/m.v3d");
    TMaterialDef m(&model, "m");
    const std::string asset =
        R"({"Asset":{"Type":"Vantrel.AssetsManager.TVantrelTextureAsset","Id":"{8A2F7E4C-4C1B-4C55-9F0E-6B8D4E2B1A02}","Filename":"wood.png"}})";
    TTextureDef* t1 = m.AddTexture(TColorChannelDef::Diffuse, nullptr, false);
    t1->FromJSON(&model, ParseObject(asset).get());
    ASSERT_NE(t1->AssetRef(), nullptr);
    // With a package, the asset is filed in the group that GetGroup(1) returns. The second read
    // finds it there by its GUID, so the count stays 1.
    EXPECT_EQ(t1->AssetRef()->Group(), package->GetGroup(1));
    TTextureDef* t2 = m.AddTexture(TColorChannelDef::Ambient, nullptr, false);
    t2->FromJSON(&model, ParseObject(asset).get());
    EXPECT_EQ(t2->AssetRef(), t1->AssetRef()); // the same GUID: the asset already in the group
    EXPECT_EQ(package->GetGroup(1)->Assets()->Count(), 1);
    ASSERT_NE(t1->AssetRef()->Bitmap(), nullptr);
    EXPECT_EQ(t1->AssetRef()->Bitmap()->Width(), 2);
}

TEST(MaterialDef, MeshMaterialReferences)
{
    TModelDef model(nullptr, nullptr);
    TMaterialDef* paint = model.AddMaterial("paint", std::make_unique<TMaterialDef>(&model, "paint"));
    // "paint" is already in the model, so the reference is resolved at once. It stores a plain
    // pointer; the model stays the owner.
    auto known = ReadMaterialRef(&model, "paint", nullptr);
    EXPECT_EQ(known->Reference, paint);
    EXPECT_EQ(known->ToJSON()->GetValue("Reference")->Value(), "paint");
    // An Id that is not known yet is no error. The reference keeps it for the late pass and until
    // then writes no Reference member.
    auto unknown = ReadMaterialRef(&model, "later", nullptr);
    EXPECT_EQ(unknown->Reference, nullptr);
    EXPECT_EQ(unknown->ToJSON()->GetValue("Reference"), nullptr);
    // The late pass finds a material defined after the reference was read.
    TMaterialDef* later = model.AddMaterial("later", std::make_unique<TMaterialDef>(&model, "later"));
    EXPECT_TRUE(unknown->LateResolveFromJSON(&model, nullptr));
    EXPECT_EQ(unknown->Reference, later);
    EXPECT_EQ(MakeMaterialRef(paint)->Id(), "paint");
    // No material gives no reference object at all, not one with an empty Reference.
    EXPECT_EQ(MakeMaterialRef(nullptr), nullptr);
}
