// Recipe and dependency checks at the boundary: exactly the quantity needed passes, one fewer
// fails, and consuming exactly a pooled collectable's quantity takes the whole collectable.
#include <gtest/gtest.h>

#include "lib/gamedata/inventory.h"

using namespace vantrel;

namespace {

// The events vector comes before inv, so it is destroyed after it and the handler never writes to
// a dead log. The handler holds this, so a Workbench must stay at its address.
struct Workbench {
    std::vector<std::string> events;
    TVantrelInventory inv;
    TVantrelInventoryItemTemplate* iron;
    TVantrelInventoryItemTemplate* coal;
    TVantrelInventoryItemTemplate* anvil;
    TVantrelInventoryItemTemplate* sword;
    TVantrelInventoryManufacturer* forge;
    Workbench()
    {
        inv.OnItemNotify = [this](TVantrelInventory*, TVantrelInventoryCollectable* c, TInventoryItemAction a) {
            // Any action but cnAdded and cnExtracted reads as removed. The quantity is the one
            // left at the time of the event, not the amount that moved: taking two coal of five
            // logs "extracted coal 3".
            events.push_back(std::string(a == TInventoryItemAction::cnAdded   ? "added"
                                     : a == TInventoryItemAction::cnExtracted ? "extracted"
                                                                              : "removed") +
                " " + c->Template()->Id() + " " + std::to_string(c->Quantity()));
        };
        iron = inv.AddItemTemplate("iron");
        coal = inv.AddItemTemplate("coal");
        anvil = inv.AddItemTemplate("anvil");
        sword = inv.AddItemTemplate("sword");
        forge = inv.AddManufacturer("forge");
        forge->AddIngredient(iron, 3);
        forge->AddIngredient(coal, 2);
        forge->AddResultItem(sword, 1);
        // No time needed lets Manufacture finish inside the call, so the events can be checked
        // right after it without a clock.
        forge->SetTimeNeeded(0);
    }
    TVantrelInventoryCollectable* Give(TVantrelInventoryItemTemplate* t, int32_t count)
    {
        TVantrelInventoryCollectState state;
        return inv.Collect(t, count, state);
    }
};

} // namespace

TEST(InventoryRecipeBounds, VerifyAndDependencyAtExactlyTheQuantityNeeded)
{
    struct Case {
        std::vector<int32_t> iron, coal; // collectables offered, by quantity
        int32_t anvils;                  // held, for a dependency of two (-1: no dependency)
        bool accepted;
    };
    const Case cases[] = {
        {{3}, {2}, -1, true},
        {{2}, {2}, -1, false},
        {{3}, {1}, -1, false},
        {{1, 2}, {1, 1}, -1, true}, // totals over several (unpooled) collectables
        {{1, 1}, {2}, -1, false},
        {{2, 1}, {1}, -1, false},
        {{4}, {3}, -1, true},
        {{3}, {}, -1, false},
        {{3}, {2}, 2, true},
        {{3}, {2}, 1, false},
        {{3}, {2}, 0, false},
    };
    for (const Case& c : cases) {
        // A fresh bench for each row keeps quantities and dependencies of one row out of the next.
        Workbench bench;
        // Pooled collects of one template merge: several collectables need unpooled templates.
        bench.iron->SetIsPooled(c.iron.size() < 2);
        bench.coal->SetIsPooled(c.coal.size() < 2);
        TVantrelInventoryItemList offered;
        for (int32_t q : c.iron) offered.push_back(bench.Give(bench.iron, q));
        for (int32_t q : c.coal) offered.push_back(bench.Give(bench.coal, q));
        // An anvil count of 0 still adds the dependency, with nothing held to meet it; only -1
        // leaves it out. The anvils are never put in the offer, as a dependency is looked up among
        // what the inventory holds.
        if (c.anvils >= 0) {
            bench.forge->AddDependency(bench.anvil, 2);
            if (c.anvils > 0) bench.Give(bench.anvil, c.anvils);
        }
        const std::string where = std::to_string(c.iron.size()) + " iron, " + std::to_string(c.coal.size()) +
            " coal, anvils " + std::to_string(c.anvils);
        EXPECT_EQ(bench.forge->CheckDependency(), c.anvils < 0 || c.anvils >= 2) << where;
        // Verify covers the dependency too: three iron and two coal with one anvil are refused
        // although the ingredients suffice.
        EXPECT_EQ(bench.forge->Verify(offered), c.accepted) << where;
        EXPECT_EQ(bench.inv.GetSuitableManufacturer(offered) == bench.forge, c.accepted) << where;
    }
}

TEST(InventoryRecipeBounds, ExactlyTheQuantityOfAPooledCollectableMovesItWhole)
{
    Workbench bench;
    TVantrelInventoryCollectable* iron = bench.Give(bench.iron, 3);
    TVantrelInventoryCollectable* coal = bench.Give(bench.coal, 5);
    // The two collects above logged "added" events, which would otherwise stand before those of
    // the recipe.
    bench.events.clear();
    ASSERT_NE(bench.inv.Manufacture({iron, coal}), nullptr);
    // Three iron needed of three held: the collectable leaves; two coal of five: lowered.
    EXPECT_EQ(bench.events, (std::vector<std::string>{"removed iron 3", "extracted coal 3", "added sword 1"}));
    EXPECT_TRUE(bench.inv.FindCollectedItems(bench.iron).empty());
    ASSERT_EQ(bench.inv.FindCollectedItems(bench.coal).size(), 1u);
    // The coal pointer is still good because its collectable stays held, with 5 - 2 = 3.
    EXPECT_EQ(coal->Quantity(), 3);
    EXPECT_EQ(bench.inv.FindCollectedItems(bench.sword).size(), 1u);
}
