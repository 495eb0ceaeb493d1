/*
 * Exercises the inventory from collecting and crafting to its file format, image lists and
 * property streaming. Shop pairs an inventory with one log that its event handlers fill, and tests
 * empty the log between steps to check the exact order of events. Timed recipes run on
 * ManualClock, which must be created before the Shop so that it outlives it. The file tests build
 * a sample, save it to text, load that into a second inventory and compare the two item by item,
 * or check that a failed load left the saved text as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/core/dateutils.h"
#include "framework/core/log.h"
#include "framework/core/threads.h"
#include "framework/core/timers.h"
#include "lib/gamedata/inventory.h"
#include "tests/support/test_support.h"

using namespace vantrel;
using fmx::TValue;
using test_support::MessageOf;
using S = TVantrelInventoryCollectState;

namespace {

// Fake time in nanoseconds. It is global because the time source is a plain function, and it is
// not set back between tests, so only differences in time may be relied on.
int64_t gClockNs = 0;
int64_t ClockNow() { return gClockNs; }

struct ManualClock {
    ManualClock() { fmx::SetTimeStampSource(&ClockNow); }
    ~ManualClock()
    {
        // Runs what is still queued for the main thread while the fake time is in force; the null
        // source then takes it out of use.
        fmx::CheckSynchronize(0);
        fmx::SetTimeStampSource(nullptr);
    }
    // One tick of every due timer per step of 100 ms, then the main-thread queue.
    void Run(int steps)
    {
        for (int i = 0; i < steps; ++i) {
            // 100 ms in nanoseconds. Going forward in small steps rather than one jump lets a
            // process log one "processing" for each 100 ms, which the expected event lists count
            // on.
            gClockNs += 100 * 1000000LL;
            fmx::ProcessTimers();
            fmx::CheckSynchronize(0);
        }
    }
};

const char* ActionName(TInventoryItemAction a)
{
    switch (a) {
    case TInventoryItemAction::cnAdded: return "added";
    case TInventoryItemAction::cnExtracted: return "extracted";
    case TInventoryItemAction::cnRemoved: return "removed";
    }
    return "?";
}

const char* NotifyName(TManufacturingNotificationType t)
{
    // The enumerator's value is the index, so the names must keep the order of the enum and a new
    // enumerator needs its name here.
    const char* names[] = {"started", "paused", "aborted", "completed", "processing"};
    return names[size_t(t)];
}

// All handlers write to the same log, so the order between item, process and recipe events can be
// tested. They capture this, so a Shop must not be moved; a test that has to destroy one early
// keeps it behind a pointer.
struct Shop {
    std::vector<std::string> log; // outlives the inventory, whose destruction still reports
    TVantrelInventory inv;
    Shop()
    {
        inv.OnItemNotify = [this](TVantrelInventory*, TVantrelInventoryCollectable* c, TInventoryItemAction a) {
            log.push_back(std::string(ActionName(a)) + " " + c->Id() + " " + std::to_string(c->Quantity()));
        };
        inv.OnAddManufacturing = [this](TVantrelInventory*, TVantrelInventoryManufacturingProcess* p) {
            log.push_back("process " + p->Manufacturer()->Id());
        };
    }
    // A maximum of 0 means no limit, which suits tests that are not about limits; a template
    // straight from AddItemTemplate would stop at 10.
    TVantrelInventoryItemTemplate* Template(const std::string& id, int32_t max = 0, bool pooled = true)
    {
        TVantrelInventoryItemTemplate* t = inv.AddItemTemplate(id);
        t->SetMaxQuantity(max);
        t->SetIsPooled(pooled);
        return t;
    }
    TVantrelInventoryCollectable* Give(TVantrelInventoryItemTemplate* t, int32_t count)
    {
        S state;
        return inv.Collect(t, count, state);
    }
    void Watch(TVantrelInventoryManufacturer* m)
    {
        m->OnNotify = [this](TVantrelInventoryManufacturer*, TVantrelInventoryManufacturingProcess*,
                          TManufacturingNotificationType t) { log.push_back(NotifyName(t)); };
        m->OnProduced = [this](TVantrelInventoryManufacturer*, TVantrelInventoryManufacturingProcess*,
                            TVantrelInventoryCollectable* c) { log.push_back("produced " + c->Id()); };
    }
    // Hands over the log and leaves it empty, so each check sees just the events since the last
    // Take.
    std::vector<std::string> Take() { return std::exchange(log, {}); }
};

using V = std::vector<std::string>;

// The whole inventory as text. Equal texts before and after a failed load are the tests' evidence
// that nothing changed.
std::string SaveText(TVantrelInventory& inv)
{
    fmx::TStringStream out;
    inv.SaveToStream(out);
    return out.DataString();
}

void LoadText(TVantrelInventory& inv, const std::string& text)
{
    fmx::TStringStream in(text);
    inv.LoadFromStream(in);
}

} // namespace

TEST(InventoryModel, DefaultsAndLookUps)
{
    TVantrelInventory inv;
    TVantrelInventoryItemTemplate* t = inv.AddItemTemplate("Sword");
    EXPECT_EQ(t->MaxQuantity(), 10);
    EXPECT_FLOAT_EQ(t->Weight(), 0.5f);
    EXPECT_FLOAT_EQ(t->MaxWeight(), 5.f);
    EXPECT_TRUE(t->IsPooled());
    EXPECT_EQ(t->ImageIndex(), -1);
    TVantrelInventoryManufacturer* m = inv.AddManufacturer("forge");
    EXPECT_EQ(m->TimeNeeded(), 3000);
    EXPECT_EQ(m->Kind(), TManufacturingProcessKind::NewItem);
    EXPECT_EQ(inv.AddGroup("g")->MaxQuantity(), 0);
    // Look-ups are case-sensitive, and a second template with a taken id is accepted but stays
    // hidden behind the first.
    EXPECT_EQ(inv.FindItemTemplate("sword"), nullptr);
    TVantrelInventoryItemTemplate* second = inv.AddItemTemplate("Sword");
    EXPECT_EQ(inv.FindItemTemplate("Sword"), t);
    EXPECT_NE(second, t);

    TVantrelInventoryItemTemplate* iron = inv.AddItemTemplate("iron");
    TVantrelInventoryItemTemplate* coal = inv.AddItemTemplate("coal");
    m->AddIngredient("iron", 2);
    m->AddIngredient(coal, 1);
    m->AddIngredient(coal, 0); // ignored
    m->AddResultItem("Sword", 1);
    EXPECT_EQ(m->GetDescriptionString(), "forge: iron(2) + coal(1) => (Sword(1))");
    (void)iron;

    t->Name().AddOrSetValue("en-us", "Sword");
    t->Name().AddOrSetValue("de-de", "Schwert");
    S state;
    // The names were set on the template alone, yet the collectable answers with them, in the
    // language chosen afterwards: 2 selects the de-de name.
    TVantrelInventoryCollectable* c = inv.Collect(t, state);
    inv.SetLanguage(2);
    EXPECT_EQ(c->GetCurrentName(), "Schwert");

    TVantrelInventoryVisualItemCollection* views = inv.VisualItems();
    EXPECT_EQ(views->GetImageLODSize(1).X, 64);
    views->SetImageLODSize(0, {10, 10});
    EXPECT_EQ(views->GetImageLODSize(2).Y, 128);
    views->SetImageLODSize(1, {1, 2});
    // Setting {0, 0} on level 0 resets level 1 as well: the {1, 2} just stored there gives way to
    // 64 again.
    views->SetImageLODSize(0, {0, 0});
    EXPECT_EQ(views->GetImageLODSize(1).X, 64);
}

TEST(InventoryOperations, CollectLimits)
{
    // A limit may be reached but not passed: 2 + 1 fits into 3, while 2 + 5 is refused as a whole.
    // A group limit of 3 stops a template that would allow 10. A group limit of 0 sets none, so 9
    // + 1 still fits the template's 10. A template limit of 0 lifts the group's too, as 20 + 1
    // passes with a group limit of 3.
    struct Case {
        int32_t group; // -1: no group
        int32_t tmpl;
        bool pooled;
        int held; // units collected one by one first
        int32_t count;
        S expected;
    } cases[] = {
        {-1, 3, true, 2, 1, S::Allowed},
        {-1, 3, true, 3, 1, S::QuantityExceeded},
        {-1, 3, true, 2, 5, S::QuantityExceeded}, // the count takes part
        {3, 10, true, 3, 1, S::QuantityExceeded},
        {0, 10, true, 9, 1, S::Allowed},
        {3, 0, true, 20, 1, S::Allowed},
        {-1, 2, false, 2, 1, S::QuantityExceeded},
        {-1, 0, false, 5, 1, S::Allowed},
    };
    for (const Case& c : cases) {
        Shop shop;
        TVantrelInventoryItemTemplate* t = shop.Template("t", c.tmpl, c.pooled);
        if (c.group >= 0) {
            TVantrelInventoryGroup* g = shop.inv.AddGroup("g");
            g->SetMaxQuantity(c.group);
            t->SetGroup(g);
        }
        for (int i = 0; i < c.held; ++i) ASSERT_NE(shop.Give(t, 1), nullptr);
        S state;
        TVantrelInventoryCollectable* got = shop.inv.Collect(t, c.count, state);
        // Allowed is the answer of a check; a Collect that goes through reports Collected, so the
        // expected state is translated.
        EXPECT_EQ(state, c.expected == S::Allowed ? S::Collected : c.expected)
            << c.group << "/" << c.tmpl << "/" << c.pooled << "/" << c.held << "+" << c.count;
        EXPECT_EQ(got != nullptr, c.expected == S::Allowed);
    }

    Shop shop;
    TVantrelInventoryItemTemplate* single = shop.Template("single", 2, false);
    shop.Give(single, 1);
    shop.Give(single, 1);
    EXPECT_EQ(shop.inv.FindCollectedItems(single).size(), 2u);
    TVantrelInventoryItemTemplate* door = shop.Template("door");
    TVantrelInventoryItemTemplate* key = shop.Template("key");
    door->AddDependency(key, 1);
    EXPECT_EQ(shop.inv.IsCollectable(door), S::Missing);
    shop.Give(key, 1);
    EXPECT_EQ(shop.inv.IsCollectable(door), S::Allowed);
    TVantrelInventoryGroup* off = shop.inv.AddGroup("off");
    off->SetEnabled(false);
    door->SetGroup(off);
    EXPECT_EQ(shop.inv.IsCollectable(door), S::Disabled);
    S state;
    EXPECT_EQ(shop.inv.Collect(shop.inv.FindItemTemplate("none"), state), nullptr);
    EXPECT_EQ(state, S::NotFound);
}

TEST(InventoryOperations, CollectAndDropEvents)
{
    Shop shop;
    TVantrelInventoryItemTemplate* gem = shop.Template("gem");
    TVantrelInventoryCollectable* c = shop.Give(gem, 5);
    shop.Give(gem, 1); // pooled: no event
    EXPECT_EQ(c->Quantity(), 6);
    shop.inv.DropCollectedItem(c, 2);
    EXPECT_EQ(c->Quantity(), 4);
    EXPECT_EQ(shop.Take(), (V{"added gem 5", "extracted gem 4"}));
    // Dropping the full quantity brings it down to 0 before the event, and the collectable leaves
    // the inventory, so c is not used again.
    shop.inv.DropCollectedItem(c, 4);
    EXPECT_EQ(shop.Take(), (V{"removed gem 0"}));
    EXPECT_EQ(shop.inv.CollectedItems()->Count(), 0);

    shop.Give(gem, 3);
    // A count of -1 takes the collectable whole. Unlike a drop by number it leaves the quantity
    // alone, so the event still shows 3.
    shop.inv.DropCollectedItem(shop.inv.FindFirstCollectedItem(gem), -1);
    EXPECT_EQ(shop.Take(), (V{"added gem 3", "removed gem 3"}));
    shop.inv.DropCollectedItem(gem, false); // nothing held
    EXPECT_TRUE(shop.Take().empty());
}

TEST(InventoryOperations, RecipesConsumeIngredients)
{
    Shop shop;
    TVantrelInventoryItemTemplate* iron = shop.Template("iron");
    TVantrelInventoryItemTemplate* sword = shop.Template("sword", 1);
    TVantrelInventoryManufacturer* forge = shop.inv.AddManufacturer("forge");
    forge->AddIngredient(iron, 3);
    forge->AddResultItem(sword, 1);
    forge->SetTimeNeeded(0);
    shop.Watch(forge);

    TVantrelInventoryCollectable* five = shop.Give(iron, 5);
    shop.Take();
    EXPECT_EQ(shop.inv.Manufacture(TVantrelInventoryItemList{}), nullptr);
    ASSERT_NE(shop.inv.Manufacture({five}), nullptr);
    EXPECT_EQ(five->Quantity(), 2);
    // Order of an untimed recipe: the process is announced, the ingredients go, the result is
    // added, and only then come completion and the produced item. Without a time, neither
    // "started" nor "processing" is logged.
    EXPECT_EQ(shop.Take(), (V{"process forge", "extracted iron 2", "added sword 1", "completed", "produced sword"}));
    EXPECT_EQ(forge->ProcessCount(), 1); // a process without time stays

    // Two non-pooled lumps of 2: the first moves into the process, the second gives one.
    iron->SetIsPooled(false);
    shop.inv.DropCollectedItem(five, -1);
    TVantrelInventoryCollectable* a = shop.Give(iron, 2);
    TVantrelInventoryCollectable* b = shop.Give(iron, 2);
    // Pooling may return only now: switched on earlier, the second lump would have merged into the
    // first.
    iron->SetIsPooled(true);
    shop.Take();
    EXPECT_TRUE(forge->Verify({a, b}));
    EXPECT_FALSE(forge->Verify({a}));
    // The sword is at its limit: the ingredients go, nothing is produced.
    shop.inv.Manufacture({a, b});
    // The first lump gives both of its units, the second the one still lacking, which leaves 2 - 1
    // = 1.
    EXPECT_EQ(b->Quantity(), 1);
    EXPECT_EQ(shop.Take(), (V{"process forge", "removed iron 2", "extracted iron 1", "completed"}));
    EXPECT_EQ(shop.inv.FindCollectedItems(iron).size(), 1u);
}

TEST(InventoryOperations, TimedManufactureEventOrder)
{
    ManualClock clock;
    Shop shop;
    TVantrelInventoryItemTemplate* wood = shop.Template("wood");
    TVantrelInventoryItemTemplate* plank = shop.Template("plank");
    TVantrelInventoryManufacturer* saw = shop.inv.AddManufacturer("saw");
    saw->AddIngredient(wood, 1);
    saw->AddResultItem(plank, 2);
    saw->SetTimeNeeded(300);
    shop.Watch(saw);
    TVantrelInventoryCollectable* log = shop.Give(wood, 1);
    shop.Take();

    TVantrelInventoryManufacturingProcess* p = shop.inv.Manufacture({log});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(shop.Take(), (V{"process saw", "removed wood 1", "started"}));
    clock.Run(1);
    EXPECT_EQ(p->Progress(), 100);
    // Pause toggles: time passing now adds no progress, and the second call resumes from 100. Both
    // calls log "paused".
    p->Pause();
    clock.Run(5);
    EXPECT_EQ(p->Progress(), 100);
    p->Pause();
    clock.Run(4);
    EXPECT_EQ(shop.Take(),
        (V{"processing", "paused", "paused", "processing", "processing", "added plank 2", "completed", "produced plank",
            "aborted"}));
    // A timed process is removed once it is done, which logs a last "aborted" after "completed",
    // so p is not used past this point.
    EXPECT_EQ(saw->ProcessCount(), 0);
    EXPECT_EQ(shop.inv.FindFirstCollectedItem(plank)->Quantity(), 2);
}

TEST(InventoryOperations, RemovalWithLiveReferences)
{
    ManualClock clock;
    // Held by pointer so that the test can destroy the shop while the clock and its own locals
    // live on.
    auto shop = std::make_unique<Shop>();
    TVantrelInventoryItemTemplate* ore = shop->Template("ore");
    TVantrelInventoryItemTemplate* bar = shop->Template("bar");
    TVantrelInventoryItemTemplate* ingot = shop->Template("ingot");
    // Sets up bar as ingot's downgrade item and dependency and, below, as the smelter's result, so
    // removing bar has three references to clear.
    bar->SetUpgradeItem(ingot);
    ingot->SetDowngradeItem(bar);
    ingot->AddDependency(bar, 1);
    TVantrelInventoryGroup* metals = shop->inv.AddGroup("metals");
    ore->SetGroup(metals);
    TVantrelInventoryManufacturer* smelter = shop->inv.AddManufacturer("smelter");
    smelter->AddIngredient(ore, 1);
    smelter->AddResultItem(bar, 1);
    smelter->SetTimeNeeded(500);
    shop->Watch(smelter);
    shop->Give(ore, 1);
    TVantrelInventoryManufacturingProcess* p = shop->inv.Manufacture(shop->inv.CollectedItems()->ToArray());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Collectables()->Count(), 1);

    // The template goes while a running process holds a collectable of it.
    shop->inv.RemoveItemTemplate(ore);
    shop->inv.RemoveGroup(metals);
    EXPECT_EQ(shop->inv.FindGroup("metals"), nullptr);
    // The process keeps its collectable, but the link to the removed template is null; code that
    // walks a running process has to expect that.
    EXPECT_EQ(p->Collectables()->Items(0)->Template(), nullptr);
    EXPECT_EQ(smelter->Ingredients().Count(), 0);
    shop->inv.RemoveItemTemplate(bar);
    EXPECT_EQ(ingot->DowngradeItem(), nullptr);
    EXPECT_EQ(ingot->Dependency().Count(), 0);
    EXPECT_EQ(smelter->ResultItems().Count(), 0);

    // A handler removes the manufacturer from inside its own tick.
    shop->Take();
    // Replaces the handler set by Watch, so that the first tick removes the very manufacturer that
    // is calling.
    smelter->OnNotify = [&](TVantrelInventoryManufacturer* m, TVantrelInventoryManufacturingProcess*,
                            TManufacturingNotificationType t) {
        shop->log.push_back(NotifyName(t));
        if (t == TManufacturingNotificationType::mntProcessing) shop->inv.RemoveManufacturer(m);
    };
    // Three steps for a process of 500 ms: without the removal there would be three "processing"
    // events; a single one shows that the ticks ended with the manufacturer.
    clock.Run(3);
    EXPECT_EQ(shop->Take(), (V{"processing", "aborted"}));
    EXPECT_EQ(shop->inv.Manufacturers()->Count(), 0);

    // Destroying the inventory while a process runs aborts it.
    TVantrelInventoryManufacturer* kiln = shop->inv.AddManufacturer("kiln");
    kiln->AddIngredient(ingot, 1);
    kiln->SetTimeNeeded(1000);
    shop->Watch(kiln);
    shop->Give(ingot, 1);
    shop->inv.Manufacture(shop->inv.CollectedItems()->ToArray());
    shop->Take();
    // The shop's log dies with the shop, so the last event goes to a local that is still there
    // after the reset.
    std::vector<std::string> seen;
    kiln->OnNotify = [&](TVantrelInventoryManufacturer*, TVantrelInventoryManufacturingProcess*,
                         TManufacturingNotificationType t) { seen.push_back(NotifyName(t)); };
    shop.reset();
    EXPECT_EQ(seen, (V{"aborted"}));
}

TEST(InventoryOperations, UpgradeReusesItsManufacturer)
{
    Shop shop;
    TVantrelInventoryItemTemplate* bronze = shop.Template("bronze");
    TVantrelInventoryItemTemplate* silver = shop.Template("silver");
    bronze->SetUpgradeItem(silver);
    TVantrelInventoryCollectable* c = shop.Give(bronze, 2);
    EXPECT_TRUE(c->IsUpgradable());
    EXPECT_FALSE(c->IsDowngradable());
    shop.inv.Upgrade(c);
    // The first call creates a manufacturer named after the template, "bronze-Upgrade"; the second
    // finds it and adds a process, so one manufacturer ends with two.
    shop.inv.Upgrade(c);
    ASSERT_EQ(shop.inv.Manufacturers()->Count(), 1);
    TVantrelInventoryManufacturer* m = shop.inv.FindManufacturer("bronze-Upgrade");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Kind(), TManufacturingProcessKind::Upgrading);
    EXPECT_EQ(m->ProcessCount(), 2);
    silver->SetEnabled(false);
    EXPECT_EQ(shop.inv.Upgrade(c), nullptr);
}

// ------------------------------------------------------------------ file

namespace {

// Checks what the custom items share. Parameters are reached only through TVantrelInventoryItem,
// so they are compared only if both casts succeed.
void ExpectSameItem(const TVantrelInventoryCustomItem* a, const TVantrelInventoryCustomItem* b)
{
    EXPECT_EQ(a->Id(), b->Id());
    EXPECT_EQ(a->Enabled(), b->Enabled()) << a->Id();
    EXPECT_TRUE(a->Name() == b->Name()) << a->Id();
    auto* ia = dynamic_cast<const TVantrelInventoryItem*>(a);
    auto* ib = dynamic_cast<const TVantrelInventoryItem*>(b);
    if (ia && ib) {
        EXPECT_TRUE(SameParameters(ia->Parameters(), ib->Parameters())) << a->Id();
    }
}

// Turns a list into text such as "ironx2;coalx1;", so that order, templates and quantities are
// compared at once. An entry without a template shows as "-".
std::string Recipe(const TVantrelInventoryCustomIngredientList& l)
{
    std::string s;
    for (int i = 0; i < l.Count(); ++i)
        s += (l.Items(i)->Template() ? l.Items(i)->Template()->Id() : "-") + "x" +
            std::to_string(l.Items(i)->Quantity()) + ";";
    return s;
}

// Items are matched by position, so the order has to survive the file as well. The counts are
// asserted before each loop because a shorter second list would be indexed past its end; a failed
// assert leaves this function, not the calling test.
void ExpectSameInventory(const TVantrelInventory& a, const TVantrelInventory& b)
{
    ASSERT_EQ(a.Groups()->Count(), b.Groups()->Count());
    for (int i = 0; i < a.Groups()->Count(); ++i) {
        ExpectSameItem(a.Groups()->Items(i), b.Groups()->Items(i));
        EXPECT_EQ(a.Groups()->Items(i)->MaxQuantity(), b.Groups()->Items(i)->MaxQuantity());
        EXPECT_FLOAT_EQ(a.Groups()->Items(i)->MaxWeight(), b.Groups()->Items(i)->MaxWeight());
    }
    ASSERT_EQ(a.ItemTemplates()->Count(), b.ItemTemplates()->Count());
    for (int i = 0; i < a.ItemTemplates()->Count(); ++i) {
        const TVantrelInventoryItemTemplate* ta = a.ItemTemplates()->ItemTemplates(i);
        const TVantrelInventoryItemTemplate* tb = b.ItemTemplates()->ItemTemplates(i);
        ExpectSameItem(ta, tb);
        auto id = [](const TVantrelInventoryCustomItem* x) { return x ? x->Id() : std::string("-"); };
        EXPECT_EQ(id(ta->Group()), id(tb->Group()));
        EXPECT_EQ(id(ta->UpgradeItem()), id(tb->UpgradeItem()));
        EXPECT_EQ(id(ta->DowngradeItem()), id(tb->DowngradeItem()));
        EXPECT_EQ(ta->MaxQuantity(), tb->MaxQuantity());
        EXPECT_FLOAT_EQ(ta->Weight(), tb->Weight());
        EXPECT_FLOAT_EQ(ta->MaxWeight(), tb->MaxWeight());
        EXPECT_EQ(ta->IsPooled(), tb->IsPooled());
        EXPECT_EQ(ta->ImageIndex(), tb->ImageIndex());
        EXPECT_EQ(Recipe(ta->Dependency()), Recipe(tb->Dependency()));
    }
    ASSERT_EQ(a.Manufacturers()->Count(), b.Manufacturers()->Count());
    for (int i = 0; i < a.Manufacturers()->Count(); ++i) {
        const TVantrelInventoryManufacturer* ma = a.Manufacturers()->Items(i);
        const TVantrelInventoryManufacturer* mb = b.Manufacturers()->Items(i);
        ExpectSameItem(ma, mb);
        EXPECT_EQ(ma->TimeNeeded(), mb->TimeNeeded());
        EXPECT_EQ(Recipe(ma->Ingredients()), Recipe(mb->Ingredients()));
        EXPECT_EQ(Recipe(ma->Dependency()), Recipe(mb->Dependency()));
        EXPECT_EQ(Recipe(ma->ResultItems()), Recipe(mb->ResultItems()));
    }
    ASSERT_EQ(a.CollectedItems()->Count(), b.CollectedItems()->Count());
    for (int i = 0; i < a.CollectedItems()->Count(); ++i) {
        const TVantrelInventoryCollectable* ca = a.CollectedItems()->Items(i);
        const TVantrelInventoryCollectable* cb = b.CollectedItems()->Items(i);
        ExpectSameItem(ca, cb);
        EXPECT_EQ(ca->Template() ? ca->Template()->Id() : "-", cb->Template() ? cb->Template()->Id() : "-");
        EXPECT_EQ(ca->Quantity(), cb->Quantity());
        EXPECT_FLOAT_EQ(ca->Weight(), cb->Weight());
    }
    ASSERT_EQ(a.VisualItems()->Count(), b.VisualItems()->Count());
    for (int i = 0; i < a.VisualItems()->Count(); ++i) {
        EXPECT_EQ(a.VisualItems()->Items(i)->DisplayName(), b.VisualItems()->Items(i)->DisplayName());
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(a.VisualItems()->Items(i)->GetResource(r), b.VisualItems()->Items(i)->GetResource(r));
    }
}

// Holds values that a careless round trip would spoil: the ids "007" and "1.50" would become 7 and
// 1.5 if read as numbers, and the group's name contains markup and "]]>", the end mark of a CDATA
// section.
void FillSample(TVantrelInventory& inv)
{
    TVantrelInventoryGroup* g = inv.AddGroup("007");
    g->SetMaxQuantity(4);
    g->SetMaxWeight(2.5f);
    g->Name().AddOrSetValue("en-us", "Tools & <stuff> ]]> more");
    TVantrelInventoryItemTemplate* hammer = inv.AddItemTemplate("1.50");
    hammer->SetGroup(g);
    hammer->SetWeight(0.1f);
    hammer->SetMaxWeight(2.5f);
    hammer->SetIsPooled(false);
    hammer->SetImageIndex(1);
    // Parameters of different types, as the type has to come back too. 5000000000 does not fit in
    // 32 bits, "True story" begins like a boolean but is text, and an empty value must not vanish.
    hammer->Parameters().AddOrSetValue("power", TValue(1.5));
    hammer->Parameters().AddOrSetValue("hits", TValue(int32_t(3)));
    hammer->Parameters().AddOrSetValue("huge", TValue(int64_t(5000000000LL)));
    hammer->Parameters().AddOrSetValue("label", TValue(std::string("True story")));
    hammer->Parameters().AddOrSetValue("none", TValue());
    TVantrelInventoryItemTemplate* nail = inv.AddItemTemplate("nail");
    nail->SetEnabled(false);
    hammer->SetUpgradeItem(nail); // a template written later in the file
    nail->SetDowngradeItem(hammer);
    TVantrelInventoryManufacturer* m = inv.AddManufacturer("bench");
    m->AddIngredient(nail, 3);
    m->AddResultItem(hammer, 1);
    m->AddDependency(hammer, 1);
    m->SetTimeNeeded(1200);
    S state;
    // Has to come before the dependency on nails is added: no nail is held, so the hammer would
    // then count as missing a dependency and c would be null.
    TVantrelInventoryCollectable* c = inv.Collect(hammer, state);
    c->Name().AddOrSetValue("de-de", "Mein \"Hammer\"");
    c->Parameters().AddOrSetValue("worn", TValue(true));
    hammer->AddDependency(nail, 2);
    inv.AddVisualItem(-1, "hammer view", "h0.png", "h1.png", "", "hammer.v3d");
}

} // namespace

TEST(InventoryFile, SaveLoadDeepCompare)
{
    TVantrelInventory src;
    FillSample(src);
    std::string text = SaveText(src);
    // 2.5 is written in both forms in one file, so weights do not all go through the same
    // formatting; changing either form changes saved files.
    EXPECT_NE(text.find("max-weight=\"2.50\""), std::string::npos);
    EXPECT_NE(text.find("max-weight=\"2.5\""), std::string::npos);
    EXPECT_NE(text.find("weight=\"0.1\""), std::string::npos);
    EXPECT_NE(text.find("<param id=\"power\">1.5</param>"), std::string::npos);
    TVantrelInventory back;
    LoadText(back, text);
    ExpectSameInventory(src, back);
    TValue v;
    ASSERT_TRUE(back.FindItemTemplate("1.50")->Parameters().TryGetValue("huge", v));
    EXPECT_EQ(v.AsInt64(), 5000000000LL);
    // Compares addresses within the loaded inventory: the link must lead to its own nail, which
    // comes later in the file than the hammer.
    EXPECT_EQ(back.FindItemTemplate("1.50")->UpgradeItem(), back.FindItemTemplate("nail"));

    std::unique_ptr<TVantrelInventory> clone(src.Clone());
    ExpectSameInventory(src, *clone);
}

TEST(InventoryFile, FailedReadsLeaveTheInventory)
{
    TVantrelInventory inv;
    FillSample(inv);
    const std::string before = SaveText(inv);
    struct Case {
        const char* text;
        const char* message; // null: the XML layer's own message
    } cases[] = {
        {"<inventory><groups><group id=\"a\"></groups></inventory>", nullptr},
        {"<?xml version=\"1.0\"?><stock/>", "missing \"inventory\" tag in xml"},
        {"", "missing \"inventory\" tag in xml"},
    };
    for (const Case& c : cases) {
        std::string msg = MessageOf<fmx::Exception>([&] { LoadText(inv, c.text); });
        if (c.message)
            EXPECT_EQ(msg, c.message);
        else
            EXPECT_NE(msg, test_support::kNoException);
        EXPECT_EQ(SaveText(inv), before) << c.text;
    }
    test_support::TempDir dir("inventory_missing");
    EXPECT_NE(MessageOf<fmx::Exception>([&] { inv.LoadFromFile(dir / "none.iff"); }), test_support::kNoException);
}

TEST(InventoryFile, DefaultsOfMissingAttributesAndLegacyResult)
{
    TVantrelInventory inv;
    // With its attributes missing, a loaded template gets 0 for limit and weights and is disabled,
    // unlike one from AddItemTemplate with its 10, 0.5 and 5; pooling stays on.
    LoadText(inv,
        "<inventory path=\"\"><templates><template id=\"t\" upgrade-item=\"later\" downgrade-item=\"nobody\"/>"
        "<template id=\"later\" enabled=\"True\"/></templates>"
        "<manufacturers><manufacturer id=\"m\"><result><in template=\"t\" quantity=\"5\"/></result>"
        "<results><in template=\"later\"/><in template=\"ghost\" quantity=\"2\"/></results></manufacturer>"
        "</manufacturers><items><collectable id=\"c\" template=\"ghost\"/></items></inventory>");
    TVantrelInventoryItemTemplate* t = inv.FindItemTemplate("t");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->IsPooled());
    EXPECT_EQ(t->MaxQuantity(), 0);
    EXPECT_FLOAT_EQ(t->Weight(), 0.f);
    EXPECT_FLOAT_EQ(t->MaxWeight(), 0.f);
    EXPECT_FALSE(t->Enabled());
    // "later" stands after the template that names it and is still found; the unknown "nobody"
    // becomes null without an error.
    EXPECT_EQ(t->UpgradeItem(), inv.FindItemTemplate("later"));
    EXPECT_EQ(t->DowngradeItem(), nullptr);
    TVantrelInventoryManufacturer* m = inv.FindManufacturer("m");
    EXPECT_EQ(m->TimeNeeded(), 3000);
    // Entries from result and results end up in one list. A missing quantity counts as 1, and the
    // unknown "ghost" keeps its place and quantity without a template.
    EXPECT_EQ(Recipe(m->ResultItems()), "tx5;laterx1;-x2;");
    EXPECT_EQ(inv.CollectedItems()->Items(0)->Template(), nullptr);
    EXPECT_EQ(inv.FileName(), "");
}

// ------------------------------------------------------------------ image lists

namespace {
void WritePng(const std::string& path, int32_t w, int32_t h, fmx::TAlphaColor color)
{
    fmx::TBitmap bmp(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) bmp.SetPixel(x, y, color);
    bmp.SaveToFile(path);
}
} // namespace

TEST(InventoryImages, ListsFromPngFilesBesideTheInventory)
{
    test_support::TempDir dir("inventory_images");
    std::filesystem::create_directories(dir.Path() / "pack");
    WritePng(dir / "pack/red.png", 4, 4, 0xFFFF0000);
    WritePng(dir / "outside.png", 4, 4, 0xFF00FF00);
    {
        TVantrelInventory inv;
        inv.AddVisualItem(-1, "red", "red.png", "red.png", "missing.png", "");
        inv.AddVisualItem(-1, "escape", "../outside.png", dir / "outside.png", "", "");
        inv.SaveToFile(dir / "pack/stock.iff");
    }
    TVantrelInventory inv;
    inv.LoadFromFile(dir / "pack/stock.iff");
    // Has to start before the first list is asked for, because the warnings are logged while a
    // list is built.
    fmx::TLogCapture logs;
    const TVantrelInventoryImageList& lod0 = inv.ImageListLOD0();
    // A refused image still gets its entry, so positions in the list match those of the visual
    // items.
    ASSERT_EQ(lod0.Images.size(), 2u);
    EXPECT_EQ(lod0.IndexOf("escape"), 1);
    EXPECT_EQ(lod0.Images[0].Bitmap.Width(), 24);
    EXPECT_EQ(lod0.Images[0].Bitmap.GetPixel(23, 23), 0xFFFF0000u);
    // Neither "../" nor an absolute name is read, though both files exist.
    EXPECT_EQ(lod0.Images[1].Bitmap.GetPixel(0, 0), 0u);
    const TVantrelInventoryImageList& lod1 = inv.ImageListLOD1();
    EXPECT_EQ(lod1.Images[0].Bitmap.Height(), 64);
    EXPECT_EQ(lod1.Images[1].Bitmap.GetPixel(5, 5), 0u);
    EXPECT_EQ(inv.ImageListLOD2().Images[0].Bitmap.GetPixel(0, 0), 0u);
    EXPECT_TRUE(logs.Contains("<WARNING> [LOD #0] visual item #1 - image refused: ../outside.png"));
    EXPECT_TRUE(logs.Contains("[LOD #1] visual item #1 - image refused: "));
    EXPECT_TRUE(logs.Contains("[LOD #2] visual item #0 - image not found: "));

    // Built once until the visual items change.
    inv.ImageListLOD1();
    EXPECT_EQ(inv.ImageListBuildCount(1), 1);
    // No item has this name, yet the call marks the lists as changed, and the next access builds
    // again.
    inv.RemoveVisualItem("nobody");
    inv.ImageListLOD1();
    EXPECT_EQ(inv.ImageListBuildCount(1), 2);

    std::vector<std::string> asked;
    inv.OnLoadResource = [&](TVantrelInventory*, int level, const std::string& res, TVantrelInventoryVisualItem*,
                             fmx::TBitmap& bmp) {
        asked.push_back(std::to_string(level) + ":" + res);
        bmp.SetPixel(0, 0, 0xFF0000FF);
    };
    inv.SetImageListsModified();
    EXPECT_EQ(inv.ImageListLOD2().Images[1].Bitmap.GetPixel(0, 0), 0xFF0000FFu);
    // Only level 2 was asked for. The handler is called for each visual item in order, even for
    // the one with no name at that level.
    EXPECT_EQ(asked, (V{"2:missing.png", "2:"}));

    // Read from a stream, the file's "path" names the folder but never widens the look-up.
    inv.SaveToFile(dir / "pack/stock.iff"); // now with its folder as "path"
    TVantrelInventory streamed;
    fmx::TFileStream in(dir / "pack/stock.iff", fmx::fmOpenRead);
    streamed.LoadFromStream(in);
    EXPECT_EQ(streamed.FileName(), dir / "pack/");
    // The file red.png lies in that folder, yet the pixel stays empty: a folder named by the
    // stream's own content is not read from.
    EXPECT_EQ(streamed.ImageListLOD0().Images[0].Bitmap.GetPixel(0, 0), 0u);
}

TEST(InventoryStreaming, ExtraPropertiesAndLateResolution)
{
    TVantrelInventory src;
    FillSample(src);
    TVantrelInventoryItemTemplate* hammer = src.FindItemTemplate("1.50");
    TVantrelExtraProperties props;
    hammer->WriteExtraProperties(props);
    std::vector<std::string> names;
    for (const auto& p : props) names.push_back(p.first);
    // The order of the entries is part of what is checked. The hammer has no downgrade item, and
    // there is no entry for one.
    EXPECT_EQ(names, (V{"NameMap", "ParameterMap", "GroupID", "UpgradeItemID"}));

    // Streamed into a fresh inventory: the references wait until loading is done.
    TVantrelInventory dst;
    dst.AddGroup("007");
    TVantrelInventoryItemTemplate* copy = dst.AddItemTemplate("1.50");
    for (const auto& [name, text] : props) copy->ReadExtraProperty(name, text);
    // The group with this id exists already, but the link is still unset: ids are only remembered
    // while reading, and Loaded turns them into pointers.
    EXPECT_EQ(copy->Group(), nullptr);
    EXPECT_TRUE(SameParameters(copy->Parameters(), hammer->Parameters()));
    TVantrelInventoryItemTemplate* nail = dst.AddItemTemplate("nail");
    dst.Loaded();
    EXPECT_EQ(copy->Group(), dst.FindGroup("007"));
    EXPECT_EQ(copy->UpgradeItem(), nail);

    TVantrelInventoryCollectable* c = src.CollectedItems()->Items(0);
    props.clear();
    c->WriteExtraProperties(props);
    ASSERT_EQ(props.back().first, "TemplateID");
    EXPECT_EQ(props.back().second, "1.50");
    EXPECT_NE(
        MessageOf<fmx::EInvalidCast>([&] { copy->ReadExtraProperty("NameMap", "[]"); }), test_support::kNoException);
}

TEST(InventoryFile, AValueThatDoesNotConvertLeavesTheInventory)
{
    TVantrelInventory inv;
    FillSample(inv);
    const std::string before = SaveText(inv);
    // Well-formed XML whose second template carries a quantity that is no integer.
    EXPECT_NE(MessageOf<fmx::Exception>([&] {
        // Template a converts before b fails, so a load that changed the inventory as it went
        // along would leave traces. New content may take over only once all of it has been
        // converted.
        LoadText(inv,
            "<inventory><templates><template id=\"a\"/><template id=\"b\" max-quantity=\"many\"/>"
            "</templates></inventory>");
    }),
        test_support::kNoException);
    EXPECT_EQ(SaveText(inv), before);
}
