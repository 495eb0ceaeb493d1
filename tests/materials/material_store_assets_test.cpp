// A source stored to a definition: its images travel in standalone texture assets owned by the
// model, and unresolved behaviour references are logged when it is loaded again.
#include <gtest/gtest.h>

#include "framework/core/log.h"
#include "lib/defs/model_def.h"
#include "lib/defs/texture_assets.h"
#include "lib/materials/default_material.h"
#include "lib/materials/material_behaviour.h"
#include "lib/scene/model_link.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/support/assets_environment.h"

namespace vantrel::materialtesting {
namespace {

constexpr fmx::TAlphaColor Marked = 0xFF102030;

const TTextureDef* TextureOf(const TMaterialDef& ADef, TColorChannelDef AChannel)
{
    if (!ADef.Textures()) return nullptr;
    for (const auto& t : *ADef.Textures())
        if (t && t->Channel == AChannel) return t.get();
    return nullptr;
}

class MaterialStoreAssets : public gltesting::GLTest
{ };

TEST_F(MaterialStoreAssets, StoredImagesTravelInStandaloneAssetsTheModelOwns)
{
    TVantrelDefaultMaterialSource source;
    source.SetUseTexturing(true);
    source.SetUseTexture0(true);
    fmx::TBitmap image(3, 2);
    image.SetPixel(1, 1, Marked);
    source.SetTexture(&image);

    TModelDef model(nullptr, nullptr);
    TMaterialDef def(&model, "stored");
    source.StoreToDefinition(&def);

    const TTextureDef* t = TextureOf(def, TColorChannelDef::Diffuse);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->AssetRef(), nullptr);
    const TDefTextureAssets& assets = DefTextureAssets();
    EXPECT_TRUE(model.OwnsTextureAsset(t->AssetRef()));
    EXPECT_TRUE(assets.IsStandalone(t->AssetRef()));
    EXPECT_EQ(assets.OriginalFilename(t->AssetRef()), "Texture0.png");
    const fmx::TBitmap* stored = assets.Bitmap(t->AssetRef());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->Width(), 3);
    EXPECT_EQ(stored->Height(), 2);
    EXPECT_EQ(stored->GetPixel(1, 1), Marked);

    // The stored copy is the definition's own: changing the source's image later leaves it.
    fmx::TBitmap other(1, 1);
    source.SetTexture(&other);
    EXPECT_EQ(assets.Bitmap(t->AssetRef())->GetPixel(1, 1), Marked);

    TVantrelDefaultMaterialSource reloaded;
    reloaded.LoadFromDefinition(&def);
    const TVantrelTextureBitmap* back = reloaded.FindBitmapByName("Texture0");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Width(), 3);
    EXPECT_EQ(back->GetPixel(1, 1), Marked);
}

TEST_F(MaterialStoreAssets, WithoutAModelOnlyTheSettingsAreStored)
{
    TVantrelDefaultMaterialSource source;
    source.SetUseTexturing(true);
    source.SetUseTexture0(true);
    fmx::TBitmap image(2, 2);
    source.SetTexture(&image);
    TMaterialDef loose(nullptr, "loose");
    source.StoreToDefinition(&loose); // no model to own an asset: none is made (and none leaks)
    const TTextureDef* t = TextureOf(loose, TColorChannelDef::Diffuse);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->AssetRef(), nullptr);
}

// Stands for the model component the source recognises up its owner chain by its scene interface.
class TStandInModel : public fmx::TFmxObject, public IVantrelSceneModel
{
    FMX_CLASS_INFO(TStandInModel, fmx::TFmxObject, "Vantrel.Model")
public:
    using fmx::TFmxObject::TFmxObject;
    TVantrelAnimationManager* GetAnimationManager() override { return nullptr; }
    void ResolvingSegment(const std::string&, TVantrelTransform*) override { }
    void DebugOut(bool) override { }
    TAnimationDef* LoadAnimationDefFromFile(TModelDef*, const std::string&) override { return nullptr; }
};

TEST_F(MaterialStoreAssets, AnUnresolvedBehaviourReferenceIsLoggedAndTheLoadGoesOn)
{
    TStandInModel component;
    TMaterialBehaviourDef gone;
    TModelDef model(nullptr, nullptr);
    TMaterialDef def(&model, "withGhost");
    TBehaviourRefDef* ref = def.AddMaterialBehaviourRef("ghost", &gone);
    ref->Reference = nullptr; // as a file's reference that named no behaviour of the model
    auto* source = new TVantrelDefaultMaterialSource(&component);
    fmx::TLogCapture log;
    source->LoadFromDefinition(&def);
    EXPECT_TRUE(log.Contains("failed to find material behaviour reference \"" + ref->Id() +
        "\" (\"ghost\") on loading material from definition"))
        << ::testing::PrintToString(log.Lines());
    EXPECT_EQ(source->GetBehaviours()->Count(), 0);
}

} // namespace
} // namespace vantrel::materialtesting
