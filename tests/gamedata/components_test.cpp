/*
 * Feeds short XML texts through an assets package and checks that each one yields an asset whose
 * component holds the parsed system. The path is the same three times: stream, asset cast,
 * component cast, then a lookup in the model. Components are registered before the first asset is
 * read and unregistered at the end.
 */
#include <gtest/gtest.h>

#include "lib/assets/game_data_components.h"

using namespace vantrel;

TEST(GameDataComponents, AssetsReadTheirSystems)
{
    RegisterGameDataComponents();
    {
        // The inner block destroys the manager, with what it owns, before the components are
        // unregistered.
        TVantrelAssetsManager manager;
        TVantrelAssetsPackage* package = manager.AddEmptyPackage("P");

        fmx::TStringStream dlg(
            "<dialogues id=\"talk\"><dialogue id=\"d\"><items><item id=\"007\"/></items></dialogue></dialogues>");
        auto* talk = dynamic_cast<TVantrelDialogueAsset*>(package->GetAssetFromStream(5, "intro.dlg", &dlg));
        ASSERT_NE(talk, nullptr);
        auto* dialogue = dynamic_cast<TVantrelDialogueComponent*>(talk->DialogueSystem());
        ASSERT_NE(dialogue, nullptr);
        EXPECT_EQ(dialogue->DialogueSystem()->Id(), "talk");
        // The id is kept as text: "007" is found with its leading zeros, which a number would
        // lose.
        EXPECT_NE(dialogue->DialogueSystem()->Dialogues()->Items(0)->FindItem("007"), nullptr);

        fmx::TStringStream iff("<inventory><templates><template id=\"gem\" enabled=\"True\"/></templates></inventory>");
        auto* stock = dynamic_cast<TVantrelInventoryAsset*>(package->GetAssetFromStream(6, "stock.iff", &iff));
        ASSERT_NE(stock, nullptr);
        auto* inventory = dynamic_cast<TVantrelInventoryComponent*>(stock->Inventory());
        ASSERT_NE(inventory, nullptr);
        EXPECT_NE(inventory->Inventory()->FindItemTemplate("gem"), nullptr);

        fmx::TStringStream ssf("<skillsystem id=\"Hero\"><language>1</language></skillsystem>");
        auto* skills = dynamic_cast<TVantrelSkillsAsset*>(package->GetAssetFromStream(9, "hero.ssf", &ssf));
        ASSERT_NE(skills, nullptr);
        auto* system = dynamic_cast<TVantrelSkillSystemComponent*>(skills->SkillSystem());
        ASSERT_NE(system, nullptr);
        EXPECT_EQ(system->SkillSystem()->Name(), "Hero");
        EXPECT_EQ(system->SkillSystem()->Language(), 1);
    }
    UnregisterGameDataComponents();
}
