/*
 * Covers the model definition as a whole: its Id and filename, meta tags, the list of texture
 * assets, the exchange with a bitmap cache, and face normals across child meshes. The largest test
 * builds a full model, writes it as JSON, reads that into a new model and expects the same text
 * again, then checks that references lead to objects of the new model. Ownership matters
 * throughout: materials and meshes are handed over as unique_ptr, while textures take a raw asset
 * pointer and a flag that says whether they own it.
 */
#include "tests/support/assets_environment.h"
#include "tests/support/test_support.h"
#include "lib/assets/assets_manager.h"
#include "lib/defs/load_options.h"
#include "lib/defs/model_def.h"

#include "tests/defs_model/test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

using namespace vantrel;
using defs_model_test::ParseObject;

using test_support::MessageOf;

namespace {

// Makes an asset with a known path and GUID that the caller owns. If the file is absent, the
// import just records the name and the bitmap stays null, so tests can match assets by name
// without image files.
std::unique_ptr<TVantrelTextureAsset> RecordedAsset(const std::string& APath, const std::string& AId)
{
    auto asset = std::make_unique<TVantrelTextureAsset>(nullptr);
    asset->SetId(fmx::TGUID::Create(AId));
    // Where std::filesystem does not count the backslash as a separator, a path such as
    // "tex\wood.png" has no parent and the base folder becomes empty.
    asset->SetBaseFolder(std::filesystem::path(APath).parent_path().string());
    asset->ImportFromStream(APath, nullptr, TAssetImportFlags{});
    return asset;
}

} // namespace

TEST(ModelDef, NewModelAndItsJSON)
{
    TModelDef a(nullptr, nullptr), b(nullptr, nullptr);
    // The default Id is "Model_" and a number, and two models made one after the other must not
    // share it.
    EXPECT_TRUE(std::regex_match(a.Id(), std::regex("Model_[0-9]+")));
    EXPECT_NE(a.Id(), b.Id());
    auto json = a.ToJSON();
    // These two sections are written even when empty, whereas the ones in the loop below are left
    // out.
    EXPECT_EQ(json->GetValue("Behaviours")->ToJSON(), "[]");
    EXPECT_EQ(json->GetValue("Materials")->ToJSON(), "[]");
    EXPECT_NE(json->GetValue("MetaData"), nullptr);
    for (const char* absent : {"Lights", "Cameras", "Armatures", "Controllers", "Animations"})
        EXPECT_EQ(json->GetValue(absent), nullptr) << absent;

    a.SetFilename("C:\\my models\\a+b.dae");
    const std::string text = a.ToJSON()->ToJSON();
    // The filename is written URL-encoded. A blank becomes "+", so a real plus has to become %2B,
    // and ":" and "\" become %3A and %5C.
    EXPECT_NE(text.find(R"("Filename":"C%3A%5Cmy+models%5Ca%2Bb.dae")"), std::string::npos);
    TModelDef back(nullptr, nullptr);
    back.FromJSON(ParseObject(text).get());
    EXPECT_EQ(back.Filename(), "C:\\my models\\a+b.dae");
    EXPECT_EQ(back.Id(), a.Id());
    // Decoded from left to right: "100" stays, "%%" gives one percent sign, "+" a blank, and
    // %C3%A4 the two UTF-8 bytes of one character.
    back.FromJSON(ParseObject(R"({"Filename":"100%%+%C3%A4"})").get());
    EXPECT_EQ(back.Filename(), "100% \xC3\xA4");
    // G is not a hex digit, so the escape raises an error and is not kept as plain text.
    EXPECT_THROW(back.FromJSON(ParseObject(R"({"Filename":"bad%G1"})").get()), fmx::EConvertError);
}

TEST(ModelDef, MalformedSectionsRaise)
{
    struct Case {
        const char* json;
        // Null means that the wording is left open and some exception is enough.
        const char* message;
    };
    for (const Case& c : {
             // The section and index in front of the message lead to the failing entry:
             // Behaviours[0] is the first one.
             Case{R"({"Behaviours":[{"Type":"TOtherBehaviour"}]})",
                 "Behaviours[0]: reading model data failed - unsupported behaviour class \"TOtherBehaviour\" found"},
             Case{R"({"Behaviours":{}})", nullptr}, Case{R"({"Behaviours":[3]})", nullptr},
             Case{R"({"Materials":"x"})", nullptr}, Case{R"({"MetaData":[]})", nullptr},
             Case{R"({"Materials":[{"Id":"a"},{"Id":"a"}]})", nullptr}, // the same Id twice
         }) {
        // Built anew for each row, because a failed read may leave the model partly filled.
        TModelDef model(nullptr, nullptr);
        const std::string error = MessageOf([&] { model.FromJSON(ParseObject(c.json).get()); });
        if (c.message)
            EXPECT_EQ(error, c.message) << c.json;
        else
            EXPECT_NE(error, test_support::kNoException) << c.json;
    }
    // A missing "Type" counts as a material behaviour.
    TModelDef model(nullptr, nullptr);
    model.FromJSON(ParseObject(R"({"Behaviours":[{"Id":"b"}]})").get());
    EXPECT_NE(model.FindBehaviourById("b"), nullptr);
}

TEST(ModelDef, MetaTags)
{
    TModelDef model(nullptr, nullptr);
    TModelMetaDef* meta = model.MetaData();
    meta->SetPolygons(5);
    meta->SetVertices(5000000000LL); // beyond 32 bits
    meta->SetTitle("Car");
    meta->SetMobileSuitable(true);
    meta->SetTagAsFloat("Scale", 0.25);
    EXPECT_EQ(MessageOf([&] {
        meta->SetTag("Bad", fmx::TValue::From(TPoint3D{1, 2, 3}));
    }),
        "TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed");
    EXPECT_THROW(meta->SetTag("Empty", fmx::TValue()), fmx::Exception);
    // The five tags are the ones set above; the two refused calls left nothing behind.
    EXPECT_EQ(meta->Tags().Count(), 5);

    const std::string text = meta->ToJSON()->ToJSON();
    EXPECT_NE(text.find(R"("Polygons":5,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("Vertices":5000000000,)"), std::string::npos) << text;
    TModelMetaDef back;
    back.FromJSON(nullptr, ParseObject(text).get());
    EXPECT_EQ(back.Vertices(), 5000000000LL);
    EXPECT_EQ(back.Title(), "Car");
    EXPECT_TRUE(back.MobileSuitable());
    EXPECT_EQ(back.GetTagAsFloat("Scale"), 0.25);
    // Equal text also shows that reading keeps the order of the tags.
    EXPECT_EQ(back.ToJSON()->ToJSON(), text);

    // Reads into the same object again and replaces its tags: the five old ones together with a,
    // b, c and q would already make nine, but the count below is 6. The quotes inside the name
    // "\"q\"" are stripped, so that tag is found as q.
    back.FromJSON(nullptr,
        ParseObject(R"({"Id":"m","a":1.5,"b":7,"c":1e5,"d":[1],"e":null,"f":{},"\"q\"":"x"," g ":false,)"
                    R"("h":99999999999999999999})")
            .get());
    EXPECT_EQ(back.GetTag("a").Kind(), fmx::tkFloat);
    // A whole number is kept as a 64-bit integer, while 1.5 above becomes a float.
    EXPECT_EQ(back.GetTag("b").Kind(), fmx::tkInt64);
    EXPECT_EQ(back.GetTagAsInt("b"), 7);
    EXPECT_EQ(back.GetTag("c").Kind(), fmx::tkFloat); // an exponent reads as a double
    EXPECT_EQ(back.GetTagAsFloat("c"), 1e5);
    EXPECT_TRUE(back.GetTag("d").IsEmpty());
    EXPECT_EQ(back.GetTagAsString("q"), "x");
    EXPECT_FALSE(back.GetTagAsBool("g"));
    EXPECT_EQ(back.GetTagAsInt("h"), 0); // no 64-bit integer
    EXPECT_EQ(back.Tags().Count(), 6);
    // A text tag is not turned into a number or 0; asking for it as an integer throws.
    EXPECT_THROW(back.GetTagAsInt("q"), fmx::EInvalidCast);
}

TEST(ModelDef, TextureAssetMatching)
{
    defs_model_test::TempDir dir;
    TModelDef model(nullptr, nullptr);
    auto listed = RecordedAsset("tex/wood.png", "{00000000-0000-0000-0000-000000000001}");
    model.RegisterTextureAsset(listed.get());
    // Registering the same asset again is ignored, so the list stays at one entry.
    model.RegisterTextureAsset(listed.get());
    EXPECT_EQ(model.TextureAssets().size(), 1u);
    // The three GUIDs differ, so the matches here rest on names. Each path ends in wood.png,
    // whatever folder or slash comes before it.
    auto other = RecordedAsset("tex\\wood.png", "{00000000-0000-0000-0000-000000000002}");
    EXPECT_EQ(model.TryGetTextureAsset(other.get()), listed.get());
    EXPECT_TRUE(model.TextureAssetExists(other.get())); // not by OriginalFilename, but the bare Filename matches
    auto byName = RecordedAsset("elsewhere/wood.png", "{00000000-0000-0000-0000-000000000003}");
    EXPECT_EQ(model.TryGetTextureAsset(byName.get()), listed.get());
    EXPECT_TRUE(model.TextureAssetExists(byName.get())); // the same bare Filename
    // A model is no texture asset. The lookup answers null, but registering it throws, which keeps
    // foreign objects out of the list.
    EXPECT_EQ(model.TryGetTextureAsset(&model), nullptr);
    EXPECT_THROW(model.RegisterTextureAsset(&model), fmx::EInvalidCast);
    model.ClearTextureAssets(); // not standalone: stays alive
    EXPECT_EQ(listed->Filename(), "wood.png");
}

// A model with meshes, layered materials, textures whose files are present and absent,
// behaviours, extensions and meta data: written, read and written again gives the same text.
TEST(ModelDef, WholeModelRoundTrip)
{
    defs_model_test::TempDir dir;
    defs_model_test::WritePng(dir / "models/wood.png", 4, 2);
    const std::string qualified = "Vantrel.DefTypes.TMaterialDef";

    TModelDef model(nullptr, nullptr);
    model.SetFilename(dir / "models/car.v3d");
    auto body = std::make_unique<TMeshDef>(&model);
    body->SetId("body");
    // Takes body's address as parent while the unique_ptr still holds it. The later moves hand
    // over ownership but do not move the objects, so the parent pointer stays right.
    auto wheel = std::make_unique<TMeshDef>(body.get());
    wheel->SetId("wheel");
    body->AddChild(std::move(wheel));
    model.AddChild(std::move(body));

    TMaterialBehaviourDef* behaviour = model.AddNewMaterialBehaviour();
    behaviour->PrefabClass = "TBlink";
    behaviour->Properties()->Add("Rate", fmx::TValue(int32_t(3)));

    TMaterialDef* paint = model.AddMaterial("paint", std::make_unique<TMaterialDef>(&model, "paint"));
    // Reading sets TypeName to the qualified name. Setting it here beforehand lets the first text
    // equal the second.
    paint->TypeName = qualified;
    paint->Kind = TMaterialDefKind::mkPBR;
    paint->Roughness = 0.25f;
    auto wood = RecordedAsset(dir / "models/wood.png", "{11111111-0000-0000-0000-000000000001}");
    auto absent = RecordedAsset(dir / "models/absent.png", "{11111111-0000-0000-0000-000000000002}");
    // Kept because release() gives the asset away below; the Ambient texture shares it through
    // this pointer.
    TVantrelTextureAsset* woodRaw = wood.get();
    // True makes the texture the owner, so the unique_ptr has to let go of the asset, or it would
    // be deleted twice.
    paint->AddTexture(TColorChannelDef::Diffuse, wood.release(), true)->AddExtension("tex_ext");
    paint->AddTexture(TColorChannelDef::Normal, absent.release(), true);
    // False, because the Diffuse texture already owns this asset. After reading, the same split is
    // expected: one owner and one plain user.
    paint->AddTexture(TColorChannelDef::Ambient, woodRaw, false)->Flipping = {};
    paint->AddMaterialBehaviourRef("blink", behaviour);
    paint->AddExtension("mat_ext")->Properties()->Add("Gloss", fmx::TValue(0.5));
    paint->AddShader("ps", TContextShaderKindEx::PixelShader, "void main() {}\n", TShaderLanguage::GLSL);

    TMaterialDef* layers = model.AddMaterial("layers", std::make_unique<TMaterialDef>(&model, "layers"));
    layers->TypeName = qualified;
    layers->Kind = TMaterialDefKind::mkLayered;
    for (const char* id : {"coat", "base"})
        layers->AddLayeredMaterial(std::make_unique<TMaterialDef>(&model, id))->TypeName = qualified;

    model.MetaData()->SetTitle("Car");
    // Above the signed 32-bit maximum of 2,147,483,647, so a detour through a 32-bit integer would
    // change it.
    model.MetaData()->SetPolygons(3000000000LL);
    // Three textures but two assets: wood is used twice and listed once.
    ASSERT_EQ(model.TextureAssets().size(), 2u);

    const std::string text = model.ToJSON()->ToJSON();
    auto json = ParseObject(text);
    TModelDef back(nullptr, nullptr);
    back.FromJSON(json.get());
    EXPECT_EQ(back.ToJSON()->ToJSON(), text);

    // Every reference resolved.
    ASSERT_NE(back.FindChildById("WHEEL", false), nullptr);
    TMaterialDef* paint2 = back.GetMaterial("paint");
    ASSERT_NE(paint2, nullptr);
    ASSERT_EQ(back.Behaviours()->size(), 1u);
    // Compared with the new model's own behaviour, so a pointer left to the first model would
    // fail.
    EXPECT_EQ(paint2->GetMaterialBehaviourRefByDisplayName("blink")->Reference, back.Behaviours()->front().get());
    ASSERT_NE(back.GetMaterial("coat"), nullptr);
    EXPECT_EQ(back.GetMaterial("coat")->ParentMaterial(), back.GetMaterial("layers"));
    TTextureDef* diffuse = paint2->GetTexture(TColorChannelDef::Diffuse);
    TTextureDef* ambient = paint2->GetTexture(TColorChannelDef::Ambient);
    TTextureDef* normal = paint2->GetTexture(TColorChannelDef::Normal);
    ASSERT_TRUE(diffuse && ambient && normal);
    ASSERT_NE(diffuse->AssetRef(), nullptr);
    EXPECT_EQ(ambient->AssetRef(), diffuse->AssetRef()); // shared, owned once
    EXPECT_TRUE(diffuse->IsAssetOwner);
    EXPECT_FALSE(ambient->IsAssetOwner);
    EXPECT_EQ(back.TextureAssets().size(), 2u);
    ASSERT_NE(diffuse->AssetRef()->Bitmap(), nullptr); // present beside the model
    EXPECT_EQ(diffuse->AssetRef()->Bitmap()->Width(), 4);
    ASSERT_NE(normal->AssetRef(), nullptr);
    EXPECT_EQ(normal->AssetRef()->Bitmap(), nullptr); // absent: recorded only
    EXPECT_EQ(back.MetaData()->Polygons(), 3000000000LL);
    // The exact size is left open; it must just exceed that of the meta data alone, here taken
    // from the first model.
    EXPECT_GT(back.GetSize(), model.MetaData()->GetSize());
}

TEST(BitmapCache, FindAndReferences)
{
    TVantrelBitmapCache cache(nullptr);
    TVantrelBitmapCacheEntry* other = cache.AddEntry();
    other->SetFilename("C:\\other\\wood.png");
    cache.AddEntry()->SetFilename("WOOD.PNG");
    // This path is not listed, but its bare name equals that of the first entry, which is enough.
    // Letter case counts, so "wood.PNG" below matches neither wood.png nor WOOD.PNG.
    EXPECT_EQ(cache.FindBitmap("D:\\tex\\wood.png"), other);
    EXPECT_EQ(cache.FindBitmap("C:\\other\\wood.png"), other);
    EXPECT_EQ(cache.FindBitmap("wood.PNG"), nullptr);
    EXPECT_NE(cache.FindBitmap("WOOD.PNG"), nullptr);

    // Lives outside the block, so its width can still be read after the cache that refers to it is
    // gone.
    fmx::TBitmap borrowed(3, 3);
    {
        TVantrelBitmapCache refs(nullptr);
        TVantrelBitmapCacheEntry* e = refs.AddEntry();
        // Makes the entry a reference: it points at the caller's bitmap and must neither free nor
        // overwrite it, which is why the SetBitmap call below has no effect.
        e->SetBitmapReference("a.png", &borrowed);
        EXPECT_TRUE(e->IsOnlyRef());
        fmx::TBitmap small(1, 1);
        e->SetBitmap(&small); // ignored
        EXPECT_EQ(e->Bitmap(), &borrowed);
        EXPECT_EQ(borrowed.Width(), 3);

        // An entry that is not a reference copies the image, so it has the same width at another
        // address.
        other->SetBitmap(&borrowed);
        EXPECT_NE(other->Bitmap(), &borrowed);
        EXPECT_EQ(other->Bitmap()->Width(), 3);
        TVantrelBitmapCacheEntry* f = refs.AddEntry();
        other->AssignTo(f);
        EXPECT_EQ(f->Bitmap()->Width(), 3);
        // An entry can be assigned to another entry but not to a cache, which raises a conversion
        // error.
        EXPECT_THROW(other->AssignTo(&refs), fmx::EConvertError);
    }
    EXPECT_EQ(borrowed.Width(), 3); // the entry left it alive
}

TEST(BitmapCache, ApplyAndRequest)
{
    TVantrelBitmapCache cache(nullptr);
    TVantrelBitmapCacheEntry* a = cache.AddEntry();
    a->SetFilename("tex/a.png");
    a->Bitmap()->SetSize(2, 2);
    // This entry has a name but gets no image size, and it still becomes an asset.
    cache.AddEntry()->SetFilename("b.jpg");

    TModelDef model(nullptr, nullptr);
    model.ApplyBitmapCache(&cache);
    ASSERT_EQ(model.TextureAssets().size(), 2u);
    TVantrelTextureAsset* asset = model.TextureAssets()[0];
    EXPECT_TRUE(asset->IsStandalone());
    EXPECT_TRUE(asset->Cached());
    EXPECT_EQ(asset->Extension(), ".png");
    // Ownership has passed to the asset and the entry has turned into a reference. Had it stayed
    // an owner, the bitmap would be freed twice, once by the cache and once by the model.
    EXPECT_TRUE(a->IsOnlyRef());
    EXPECT_EQ(a->Bitmap(), asset->Bitmap()); // taken over, not copied

    // Refilled with borrowed bitmaps, then handed to a second model: that one gets copies,
    // so each bitmap has one owner.
    TVantrelBitmapCache second(nullptr);
    model.RequestBitmapCache(&second);
    ASSERT_EQ(second.Count(), 2);
    EXPECT_EQ(second.Items(0)->Filename(), "tex/a.png");
    EXPECT_EQ(second.Items(0)->Bitmap(), asset->Bitmap());
    TModelDef model2(nullptr, nullptr);
    model2.ApplyBitmapCache(&second);
    ASSERT_EQ(model2.TextureAssets().size(), 2u);
    // The entries of second are references, so model2 cannot take their bitmaps over and has to
    // copy them.
    EXPECT_NE(model2.TextureAssets()[0]->Bitmap(), asset->Bitmap());
    EXPECT_EQ(model2.TextureAssets()[0]->Bitmap()->Width(), 2);

    TVantrelBitmapCache bad(nullptr);
    bad.AddEntry()->SetFilename("c.png");
    bad.AddEntry();
    TModelDef model3(nullptr, nullptr);
    EXPECT_EQ(MessageOf([&] { model3.ApplyBitmapCache(&bad); }), "AssetsManager.TextureAsset - filename empty");
    // Entries are applied in order and a failure does not undo earlier ones: c.png is registered
    // before the entry without a name throws, which leaves one asset.
    EXPECT_EQ(model3.TextureAssets().size(), 1u);
    // Both calls accept a null cache without throwing.
    model.ApplyBitmapCache(nullptr);
    model.RequestBitmapCache(nullptr);
}

TEST(ModelDef, WholeModelGeometryVisitsChildMeshesOnly)
{
    // Gives a mesh one triangle. Its edges (1,0,0) and (0,1,0) lie in the XY plane, so the normal
    // points along Z.
    auto triangle = [](TMeshDef& m) {
        std::vector<TVertexData> v(3);
        v[1].Position = {1, 0, 0};
        v[2].Position = {0, 1, 0};
        m.AddVertices(v, 0, 3);
        const Cardinal idx[] = {0, 1, 2};
        m.AddIndices(idx, 0, 3, 0);
    };
    TModelDef model(nullptr, nullptr);
    triangle(model); // the model's own mesh part is not processed
    auto child = std::make_unique<TMeshDef>(&model);
    triangle(*child);
    auto sub = std::make_unique<TMeshDef>(child.get());
    triangle(*sub);
    // Raw pointers are taken before the moves, which leave the unique_ptr empty while the meshes
    // keep their addresses.
    TMeshDef* subRaw = sub.get();
    child->AddChild(std::move(sub));
    TMeshDef* childRaw = child.get();
    model.AddChild(std::move(child));

    // A single call on the model must reach both the child and the mesh nested inside it.
    model.CalcFaceNormals(false);
    ASSERT_EQ(childRaw->FaceNormals().size(), 1u);
    // The sign depends on the winding, (0,0,1) or (0,0,-1), so only the length along Z is
    // compared.
    EXPECT_NEAR(std::abs(childRaw->FaceNormals()[0].Z), 1.0f, 1e-6f);
    EXPECT_EQ(subRaw->FaceNormals().size(), 1u);
    EXPECT_TRUE(model.FaceNormals().empty());
}
