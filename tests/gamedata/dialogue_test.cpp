/*
 * Exercises the dialogue model, its XML form and its run time. Model tests build trees of
 * dialogues, items and events and check ids, lookup, copying and character links. File tests save
 * a system to text, load it back and compare both trees recursively. Run-time tests attach a
 * recorder to the system's callbacks, drive start, skip, pause and select, and compare the
 * recorded lines in exact order. Timers read a hand-stepped clock, so time-outs come from the
 * tests and not from waiting.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "framework/core/dateutils.h"
#include "framework/core/log.h"
#include "framework/core/timers.h"
#include "lib/gamedata/dialogue.h"
#include "tests/support/test_support.h"

using namespace vantrel;
using fmx::TValue;
using test_support::MessageOf;

namespace {

// The timers' clock, stepped by hand.
int64_t gNowNs = 0;
// Handed to the timers as a plain function pointer, which can carry no state, so the time lives in
// a namespace-level variable.
int64_t FakeNow() { return gNowNs; }

// Installs FakeNow for the lifetime of one test and takes it out again in the destructor. Tests
// declare it before the system, so it is destroyed after it. gNowNs is not reset between tests;
// time just carries on, and only differences matter.
struct FakeClock {
    FakeClock() { fmx::SetTimeStampSource(&FakeNow); }
    ~FakeClock() { fmx::SetTimeStampSource(nullptr); }
    void Advance(int64_t ms)
    {
        // The clock counts nanoseconds: Advance(500) adds 500,000,000.
        gNowNs += ms * 1000000;
        // Due timers run inside this call, so a test can check their effects as soon as Advance
        // returns. The time moves in one jump and the timers are processed once per call, however
        // long the step.
        fmx::ProcessTimers();
    }
};

// Resolves a fixture against the test source directory instead of the working directory.
std::string Fixture(const std::string& name)
{
    return (std::filesystem::path(SHAPELOOM_TEST_SOURCE_DIR) / "fixtures" / name).string();
}

// Declared ahead because ExpectSameItems and ExpectSameItem call each other to walk nested items.
void ExpectSameItem(const TVantrelDialogueItem* a, const TVantrelDialogueItem* b);

// Checks what items, events and characters have in common. The ident is streamed into the messages
// so that a failure deep in a tree names its node.
void ExpectSameBase(const TVantrelDialogueParameterizedItem* a, const TVantrelDialogueParameterizedItem* b)
{
    EXPECT_EQ(a->Ident(), b->Ident());
    EXPECT_EQ(a->Enabled(), b->Enabled()) << a->Ident();
    // EXPECT_FLOAT_EQ tolerates four units in the last place, which leaves room for a position
    // that has been through decimal text.
    EXPECT_FLOAT_EQ(a->Position().X, b->Position().X) << a->Ident();
    EXPECT_FLOAT_EQ(a->Position().Y, b->Position().Y) << a->Ident();
    EXPECT_TRUE(SameParameters(a->Parameters(), b->Parameters())) << a->Ident();
}

void ExpectSameItems(const TVantrelDialogueItemCollection* a, const TVantrelDialogueItemCollection* b)
{
    // A fatal assertion returns from this helper alone: the loop can't index past the shorter
    // collection, and the caller goes on with its own checks.
    ASSERT_EQ(a->Count(), b->Count());
    for (int i = 0; i < a->Count(); ++i) ExpectSameItem(a->Items(i), b->Items(i));
}

// Compares one item, then its events, then its children, so the recursion covers the whole
// subtree.
void ExpectSameItem(const TVantrelDialogueItem* a, const TVantrelDialogueItem* b)
{
    ExpectSameBase(a, b);
    EXPECT_EQ(a->Kind(), b->Kind());
    // OwnDisplayName is used because DisplayName may show the character's name instead, which
    // would hide a difference in the item's own.
    EXPECT_EQ(a->OwnDisplayName(), b->OwnDisplayName());
    EXPECT_EQ(a->Character(), b->Character());
    EXPECT_EQ(a->Reference(), b->Reference());
    EXPECT_EQ(a->DisplayTime(), b->DisplayTime());
    EXPECT_TRUE(a->Text() == b->Text()) << a->Ident();
    // If the counts differ, the function returns here, and this item's events and children are not
    // compared.
    ASSERT_EQ(a->Events()->Count(), b->Events()->Count());
    for (int i = 0; i < a->Events()->Count(); ++i) {
        const TVantrelDialogueItemEvent* ea = a->Events()->Items(i);
        const TVantrelDialogueItemEvent* eb = b->Events()->Items(i);
        ExpectSameBase(ea, eb);
        EXPECT_EQ(ea->OwnerEvent(), eb->OwnerEvent());
        EXPECT_EQ(ea->Kind(), eb->Kind());
        EXPECT_EQ(ea->Trigger(), eb->Trigger());
        EXPECT_EQ(ea->Scope(), eb->Scope());
        EXPECT_EQ(ea->Iterations(), eb->Iterations());
        EXPECT_TRUE(ea->Data() == eb->Data());
    }
    ExpectSameItems(a->Items(), b->Items());
}

// Pairs dialogues, characters and items by index, so order counts as well as content. For the
// dialogue itself, ident and enabled state are compared; the round-trip test looks for its
// position in the saved text.
void ExpectSameSystem(const TVantrelDialogueSystem& a, const TVantrelDialogueSystem& b)
{
    EXPECT_EQ(a.Id(), b.Id());
    EXPECT_EQ(a.Language(), b.Language());
    ASSERT_EQ(a.Dialogues()->Count(), b.Dialogues()->Count());
    for (int i = 0; i < a.Dialogues()->Count(); ++i) {
        const TVantrelDialogue* da = a.Dialogues()->Items(i);
        const TVantrelDialogue* db = b.Dialogues()->Items(i);
        EXPECT_EQ(da->Ident(), db->Ident());
        EXPECT_EQ(da->Enabled(), db->Enabled());
        ASSERT_EQ(da->Characters()->Count(), db->Characters()->Count());
        for (int c = 0; c < da->Characters()->Count(); ++c) {
            ExpectSameBase(da->Characters()->Items(c), db->Characters()->Items(c));
            EXPECT_EQ(da->Characters()->Items(c)->Name(), db->Characters()->Items(c)->Name());
        }
        ExpectSameItems(da->Items(), db->Items());
    }
}

std::string SaveToText(TVantrelDialogueSystem& s)
{
    fmx::TStringStream out;
    s.SaveToStream(out);
    return out.DataString();
}

// Loads into a fresh system, so the result holds just what the text brought. Loading into a used
// one would add to the dialogues already there.
std::unique_ptr<TVantrelDialogueSystem> LoadText(const std::string& text)
{
    fmx::TStringStream in(text);
    auto s = std::make_unique<TVantrelDialogueSystem>();
    s->LoadFromStream(in);
    return s;
}

// A system four item levels deep with events, characters and parameters of every kind the
// file keeps.
std::unique_ptr<TVantrelDialogueSystem> BuildDeepSystem()
{
    auto s = std::make_unique<TVantrelDialogueSystem>();
    // Quotes, angle brackets and an ampersand have to be escaped in an XML attribute, so the id
    // tests escaping in both directions.
    s->SetId("quest \"<one>\" & more");
    s->SetLanguage(2);
    // Both dialogues are alike but for ident and enabled state. Idents such as "007" and "i0"
    // therefore occur twice in the system, and a lookup has to stay within its own dialogue.
    for (int n = 0; n < 2; ++n) {
        TVantrelDialogue* d = s->Dialogues()->Add();
        d->SetIdent("d" + std::to_string(n));
        d->SetEnabled(n == 0);
        d->SetPosition({120.f, 35.5f});
        TVantrelDialogueCharacter* c = d->Characters()->Add();
        c->SetIdent("007");
        c->SetName("Bond");
        c->AddParameter("licence", TValue(int32_t(7)));
        // 1 << 40 is 1099511627776, too large for 32 bits, so a reader that took whole numbers as
        // int32 would damage it.
        c->AddParameter("big", TValue(int64_t(1) << 40));
        // Starts at the dialogue and moves to the new item at the end of each pass, so i0 holds
        // i1, i1 holds i2 and i2 holds i3.
        TVantrelDialogueParentItem* parent = d;
        for (int level = 0; level < 4; ++level) {
            TVantrelDialogueItem* item = parent->Items()->Add();
            item->SetIdent("i" + std::to_string(level));
            item->SetKind(level % 2 ? TVantrelDialogueItemKind::Answer : TVantrelDialogueItemKind::Question);
            item->SetDisplayName("Name " + std::to_string(level));
            item->SetDisplayTime(level * 100);
            // A quarter is exact in binary. Level 1 gives (1.25, -1), and level 0 gives a y of
            // minus zero, which compares equal to zero.
            item->SetPosition({float(level) + 0.25f, -float(level)});
            // The text contains "]]>", the end mark of a CDATA section, besides quotes and an
            // ampersand. A writer that put it unsplit into CDATA would produce a broken file.
            item->Text().AddOrSetValue("en-us", "Say <\"hi\"> & ]]> bye");
            item->Text().AddOrSetValue("de-de", "Hallo");
            // A float without a fraction is the hard case: written as "2" it could not be told
            // from an integer.
            item->AddParameter("ratio", TValue(2.0));
            item->AddParameter("flag", TValue(true));
            item->AddParameter("code", TValue(std::string("1.50x")));
            if (level == 1) item->SetCharacter("007");
            TVantrelDialogueItemEvent* e = item->Events()->Add();
            e->SetIdent("e" + std::to_string(level));
            // The enum values are made from the level: kinds 5 to 8 and triggers 0 to 3, a
            // different pair on each level.
            e->SetKind(TVantrelDialogueEventKind(level + 5));
            e->SetTrigger(TVantrelDialogueEventTrigger(level));
            // Level 0 leaves scope, owner event and reference empty, so empty strings pass through
            // the file too.
            e->SetScope(level ? "ui" : "");
            e->SetIterations(level);
            e->SetOwnerEvent(level ? "owner" : "");
            e->SetEnabled(level != 2);
            e->Data().AddOrSetValue("*", "target");
            e->AddParameter("property", TValue(std::string("Caption")));
            // The reference is added after the item as its sibling, so index 0 in each collection
            // remains the item that carries the next level. On levels 1 to 3 it points up the tree
            // to i0.
            TVantrelDialogueItem* ref = parent->Items()->Add();
            ref->SetIdent("ref" + std::to_string(level));
            ref->SetKind(TVantrelDialogueItemKind::Reference);
            ref->SetReference(level ? "i0" : "");
            ref->SetDisplayName("r");
            parent = item;
        }
    }
    return s;
}

} // namespace

// ------------------------------------------------------------------ model

TEST(DialogueModel, DefaultsAndGeneratedIds)
{
    TVantrelDialogueSystem s;
    // rfind with start position 0 is a prefix test: it returns 0 if the string begins with the
    // text and npos otherwise.
    EXPECT_EQ(s.Id().rfind("TVantrelDialogueSystem_", 0), 0u);
    // The prefix with its underscore is 23 characters long; what follows must be one to four
    // digits.
    std::string digits = s.Id().substr(23);
    EXPECT_TRUE(!digits.empty() && digits.size() <= 4 && digits.find_first_not_of("0123456789") == std::string::npos);
    s.ClearAll();
    EXPECT_EQ(s.Id(), "");

    TVantrelDialogue* d = s.Dialogues()->Add();
    TVantrelDialogueItem* item = d->Items()->Add();
    EXPECT_EQ(item->Kind(), TVantrelDialogueItemKind::Flow);
    EXPECT_TRUE(item->Enabled());
    EXPECT_EQ(item->DisplayTime(), 0);
    EXPECT_EQ(item->Ident().rfind("TVantrelDialogueItem_", 0), 0u);
    // A new item with neither name nor character shows its class name.
    EXPECT_EQ(item->DisplayName(), "TVantrelDialogueItem");
    TVantrelDialogueItemEvent* e = item->Events()->Add();
    EXPECT_EQ(e->Kind(), TVantrelDialogueEventKind::Misc);
    EXPECT_EQ(e->Trigger(), TVantrelDialogueEventTrigger::OnBegin);
    EXPECT_EQ(e->Ident().rfind("TVantrelDialogueItemEvent_", 0), 0u);
}

TEST(DialogueModel, NewIdsAreUniqueWithinASystem)
{
    // 300 random draws from 10000 numbers collide with a probability above 98%.
    TVantrelDialogueSystem s;
    TVantrelDialogue* d = s.Dialogues()->Add();
    std::set<std::string> ids;
    // The set drops duplicates, so 300 entries mean that no two ids were alike.
    for (int i = 0; i < 300; ++i) ids.insert(d->Items()->Add()->Ident());
    EXPECT_EQ(ids.size(), 300u);
}

TEST(DialogueModel, ItemsLiveOnlyInItemCollections)
{
    TVantrelDialogueSystem s;
    // The constructor throws, so the new expression releases the storage itself. The count checked
    // next shows that no half-built item stays in the collection.
    EXPECT_EQ(MessageOf<fmx::Exception>([&] { new TVantrelDialogueItem(s.Dialogues()); }),
        "invalid collection type - TVantrelDialogueCustomCollection expected, but TVantrelDialogueCollection found");
    EXPECT_EQ(s.Dialogues()->Count(), 0);
    fmx::TCollection plain(fmx::TCollection::ItemClassOf<fmx::TCollectionItem>());
    // Just the start of the message is compared, up to the point where the found type is named.
    EXPECT_EQ(MessageOf<fmx::Exception>([&] {
        new TVantrelDialogue(&plain);
    }).rfind("invalid collection type - TVantrelDialogueSystemCollection expected, but ", 0),
        0u);
    EXPECT_EQ(plain.Count(), 0);
}

TEST(DialogueModel, CharactersResolveLazilyAndAreUnreferencedWhenFreed)
{
    TVantrelDialogueSystem s;
    TVantrelDialogue* d = s.Dialogues()->Add();
    TVantrelDialogueCharacter* anna = d->Characters()->Add();
    anna->SetIdent("c1");
    anna->SetName("Anna");
    TVantrelDialogueItem* top = d->Items()->Add();
    top->SetCharacter("Anna"); // by name
    // SetCharacter takes a text, and the lookup matches it against name as well as ident: "Anna"
    // here, "c1" for the deeper item.
    EXPECT_EQ(top->CharacterRef(), anna);
    EXPECT_EQ(top->DisplayName(), "Anna");
    TVantrelDialogueItem* deep = top->Items()->Add()->Items()->Add();
    deep->SetCharacter("c1");
    TVantrelDialogueItem* unresolved = top->Items()->Add();
    unresolved->SetCharacter("nobody");
    EXPECT_EQ(unresolved->ResolvedCharacter(), nullptr);

    // A second dialogue whose item resolved to another character stays untouched.
    TVantrelDialogue* other = s.Dialogues()->Add();
    TVantrelDialogueCharacter* bob = other->Characters()->Add();
    bob->SetName("Bob");
    TVantrelDialogueItem* bobItem = other->Items()->Add();
    // After setting the object itself, Character() returns bob's ident, a generated one here since
    // only the name was set.
    bobItem->SetCharacterRef(bob);

    // Deleting the character must clear its links at every depth. top was resolved by name; deep
    // sits two levels further down, uses the ident and was never asked for its character in this
    // test. "nobody" matches no character, so that text has to stay.
    delete anna;
    EXPECT_EQ(top->Character(), "");
    EXPECT_EQ(top->ResolvedCharacter(), nullptr);
    EXPECT_EQ(deep->Character(), "");
    EXPECT_EQ(unresolved->Character(), "nobody");
    EXPECT_EQ(bobItem->ResolvedCharacter(), bob);
    EXPECT_EQ(bobItem->Character(), bob->Ident());

    // Freeing everything never walks items already freed (ASan would tell).
    s.ClearDialogues();
    EXPECT_EQ(s.Dialogues()->Count(), 0);
}

TEST(DialogueModel, FindItemIsDepthFirst)
{
    TVantrelDialogueSystem s;
    TVantrelDialogue* d = s.Dialogues()->Add();
    TVantrelDialogueItem* a = d->Items()->Add();
    TVantrelDialogueItem* deep = a->Items()->Add()->Items()->Add();
    deep->SetIdent("x");
    TVantrelDialogueItem* later = d->Items()->Add();
    // Both items are now called "x". deep is two levels below the first top item, later is the
    // second top item. Depth-first search reaches deep first, although later is nearer the root.
    later->SetIdent("x");
    EXPECT_EQ(d->FindItem("x"), deep);
    // Idents are compared with case.
    EXPECT_EQ(d->FindItem("X"), nullptr);
    // The index refers to the dialogue's direct items, so this finds later at 1, where FindItem
    // returned deep.
    EXPECT_EQ(d->FindItemIndex("x"), 1);
    // An item's own search includes the item itself.
    EXPECT_EQ(later->FindItem("x"), later);
}

TEST(DialogueModel, CloneAndAssign)
{
    auto src = BuildDeepSystem();
    TVantrelDialogue* d = src->Dialogues()->Items(0);
    // The source is started and given a current item, so the checks on the copy show that run
    // state is not carried over.
    d->Start();
    d->StartItem(d->Items()->Items(0));
    auto* copy = static_cast<TVantrelDialogue*>(d->Clone(src->Dialogues()));
    EXPECT_FALSE(copy->Started());
    EXPECT_EQ(copy->CurrentItem(), nullptr);
    EXPECT_EQ(copy->Ident(), d->Ident());
    EXPECT_EQ(copy->Characters()->Count(), 1);
    // i3 is on the fourth level, so finding it with both texts shows that the copy reaches the
    // bottom of the tree.
    EXPECT_EQ(copy->FindItem("i3")->Text().Count(), 2);
    EXPECT_EQ(copy->FindItem("i1")->Character(), "007");
    d->Stop();

    std::unique_ptr<TVantrelDialogueSystem> clone(src->Clone(nullptr));
    ExpectSameSystem(*src, *clone);

    fmx::TObject marker;
    src->AddVariable("player", &marker);
    TVantrelDialogueSystem target;
    target.AddVariable("player", &marker);
    // Assign brings the source's variables over without first dropping those of the target. A name
    // held by both therefore raises the duplicate error instead of being replaced.
    EXPECT_EQ(MessageOf<fmx::EListError>([&] { target.Assign(src.get()); }), "Duplicates not allowed");
}

TEST(DialogueModel, ExtraStreamProperties)
{
    TVantrelDialogueSystem s;
    TVantrelDialogueItem* item = s.Dialogues()->Add()->Items()->Add();
    item->SetPosition({1.5f, 2.f});
    item->Text().AddOrSetValue("en-us", "Hi \"there\"");
    item->AddParameter("n", TValue(int32_t(3)));
    TVantrelExtraProperties props;
    item->WriteExtraProperties(props);
    ASSERT_EQ(props.size(), 3u);
    EXPECT_EQ(props[0].first, "Position");
    // This form uses brackets and a comma, unlike the XML attribute, which writes a position as
    // "120;35.5". The two are not interchangeable.
    EXPECT_EQ(props[0].second, "(1.5,2)");

    TVantrelDialogueItem* back = s.Dialogues()->Items(0)->Items()->Add();
    for (const auto& [name, text] : props) back->ReadExtraProperty(name, text);
    EXPECT_FLOAT_EQ(back->Position().X, 1.5f);
    EXPECT_FLOAT_EQ(back->Position().Y, 2.f);
    EXPECT_TRUE(back->Text() == item->Text());
    EXPECT_TRUE(SameParameters(back->Parameters(), item->Parameters()));

    // The coordinates are read independently: "abc" is no number and leaves X at 1.5, while Y
    // still becomes 7.
    back->ReadExtraProperty("Position", "(abc,7)");
    EXPECT_FLOAT_EQ(back->Position().X, 1.5f);
    EXPECT_FLOAT_EQ(back->Position().Y, 7.f);
    // The wording of this error is not fixed by the test; it only has to be raised, and as
    // EInvalidCast.
    EXPECT_NE(
        MessageOf<fmx::EInvalidCast>([&] { back->ReadExtraProperty("TextMap", "[1]"); }), test_support::kNoException);
}

// ------------------------------------------------------------------ file

TEST(DialogueFile, FourLevelSystemRoundTrips)
{
    auto src = BuildDeepSystem();
    std::string text = SaveToText(*src);
    // Matches the XML declaration, the CRLF after it and the start of the root tag, and prints the
    // whole text on failure.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<dialogues", 0), 0u) << text;
    EXPECT_NE(text.find("position=\"120;35.5\""), std::string::npos);
    EXPECT_NE(text.find("<param name=\"ratio\">2.0</param>"), std::string::npos);
    EXPECT_NE(text.find("<param name=\"big\">1099511627776</param>"), std::string::npos);
    // An empty reference is still written, as an empty attribute. It comes from ref0, which has no
    // target.
    EXPECT_NE(text.find("ref=\"\""), std::string::npos);
    // Several nodes can supply this: the second dialogue is disabled, and so is event e2 in both
    // dialogues.
    EXPECT_NE(text.find("enabled=\"false\""), std::string::npos);

    auto back = LoadText(text);
    ExpectSameSystem(*src, *back);
    // Kinds survive: the float stays a float, the 64-bit integer whole, "1.50x" a string.
    TValue v = back->Dialogues()->Items(0)->FindItem("i2")->GetParameter("ratio");
    EXPECT_EQ(v.Kind(), fmx::tkFloat);
    // Characters keep their parameters through the same path as items; this one needs more than 32
    // bits.
    EXPECT_EQ(back->Dialogues()->Items(0)->Characters()->Items(0)->GetParameter("big").AsInt64(), int64_t(1) << 40);
    EXPECT_TRUE(back->Dialogues()->Items(0)->FindItem("i1")->GetParameter("flag").AsBoolean());

    // Reading the same text again adds every dialogue a second time.
    fmx::TStringStream again(text);
    back->LoadFromStream(again);
    EXPECT_EQ(back->Dialogues()->Count(), 4);
}

// The expected values mirror the fixture, so a change in either has to be matched in the other.
TEST(DialogueFile, HandWrittenFixture)
{
    TVantrelDialogueSystem s;
    s.LoadFromFile(Fixture("handwritten.dlg"));
    EXPECT_EQ(s.Id(), "007");
    EXPECT_EQ(s.Language(), 3);
    ASSERT_EQ(s.Dialogues()->Count(), 1);
    TVantrelDialogue* d = s.Dialogues()->Items(0);
    EXPECT_FLOAT_EQ(d->Position().X, 12.5f);
    EXPECT_FLOAT_EQ(d->Position().Y, -3.f);
    TVantrelDialogueCharacter* c = d->Characters()->Items(0);
    EXPECT_EQ(c->Name(), "Anna");
    EXPECT_FLOAT_EQ(c->Position().X, 0.f); // a single number
    EXPECT_EQ(c->GetParameter("age").AsInteger(), 30);
    EXPECT_DOUBLE_EQ(c->GetParameter("mood").AsExtended(), 1.5);

    // "007" is the system's id as well; the two don't interfere, because this search covers the
    // dialogue's items.
    TVantrelDialogueItem* q = d->FindItem("007");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->Kind(), TVantrelDialogueItemKind::Question);
    EXPECT_EQ(q->CharacterRef(), c);
    EXPECT_EQ(q->DisplayTime(), 1500);
    EXPECT_FLOAT_EQ(q->Position().X, 0.f);
    EXPECT_FLOAT_EQ(q->Position().Y, 4.f);
    // The expected text has non-ASCII letters and markup characters, so it covers both UTF-8 and
    // unescaping. This source has to stay saved as UTF-8 for the bytes to match.
    EXPECT_EQ(q->GetCurrentText(), "Grüß Gott <&>");
    TVantrelDialogueItemEvent* e1 = q->FindEventById("e1");
    EXPECT_EQ(e1->Kind(), TVantrelDialogueEventKind::Redirect);
    // An event read without a trigger gets Undefined, whereas one created in code starts with
    // OnBegin.
    EXPECT_EQ(e1->Trigger(), TVantrelDialogueEventTrigger::Undefined); // missing trigger
    EXPECT_EQ(e1->Scope(), "UI");
    EXPECT_EQ(e1->Iterations(), 2);
    EXPECT_EQ(e1->GetCurrentData(), "a1");
    TVantrelDialogueItemEvent* e2 = q->FindEventById("e2");
    EXPECT_EQ(e2->Kind(), TVantrelDialogueEventKind::Misc);
    EXPECT_EQ(e2->Trigger(), TVantrelDialogueEventTrigger::OnEnd);
    EXPECT_EQ(d->FindItem("a1")->OwnDisplayName(), "Yes");
    TVantrelDialogueItem* r1 = d->FindItem("r1");
    EXPECT_EQ(r1->Reference(), "007");
    EXPECT_FALSE(r1->Enabled());
    TVantrelDialogueItem* x = d->FindItem("x");
    // This item reads as None, while an item created in code starts as Flow; the loader doesn't
    // simply leave the default in place.
    EXPECT_EQ(x->Kind(), TVantrelDialogueItemKind::None);
    EXPECT_EQ(x->DisplayTime(), 0);
}

TEST(DialogueFile, StructureErrors)
{
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"<dialog id=\"a\"><dialogue/></dialog>", "invalid xml structure - \"dialogues\" tag expected"},
        {"<?xml version=\"1.0\"?><other/>", "invalid xml structure - \"dialogues\" tag expected"},
        {"<dialogues id=\"kept\" default-lang=\"de-de\"></dialogues>",
            "invalid xml structure - no child nodes inside of \"dialogues\" tag"},
    };
    // Each case gets a fresh system, so nothing left by one failed load can influence the next.
    for (const Case& c : cases) {
        TVantrelDialogueSystem s;
        fmx::TStringStream in(c.text);
        EXPECT_EQ(MessageOf<EVantrelDialogueReaderException>([&] { s.LoadFromStream(in); }), c.message) << c.text;
    }
    TVantrelDialogueSystem s;
    fmx::TStringStream in("<dialogues id=\"kept\" default-lang=\"DE-DE\"/>");
    // The id is applied before the missing child nodes raise the error, so a failed load still
    // leaves "kept" in the system. Loading is not all or nothing.
    EXPECT_NE(MessageOf<EVantrelDialogueReaderException>([&] { s.LoadFromStream(in); }), test_support::kNoException);
    EXPECT_EQ(s.Id(), "kept");
    EXPECT_EQ(s.Language(), 0);

    // The dialogue tag is never closed, so this is not well-formed XML. The check accepts any
    // fmx::Exception, as the wording is not fixed here.
    fmx::TStringStream broken("<dialogues><dialogue></dialogues>");
    EXPECT_NE(MessageOf<fmx::Exception>([&] { s.LoadFromStream(broken); }), test_support::kNoException);

    // Empty sections add nothing.
    fmx::TStringStream empty("<dialogues><dialogue id=\"d\"><characters/><items><item id=\"i\"><events/><params/>"
                             "<items/></item></items></dialogue></dialogues>");
    TVantrelDialogueSystem t;
    t.LoadFromStream(empty);
    EXPECT_EQ(t.Dialogues()->Items(0)->Items()->Items(0)->Events()->Count(), 0);
}

// ------------------------------------------------------------------ run time

namespace {

// The object that scripted events act on: an allowed setter writes Caption, and an allowed method
// appends to Calls. Its class info is what the allow lists below are registered under.
class TScoreBoard : public fmx::TObject
{
    FMX_CLASS_INFO(TScoreBoard, fmx::TObject, "Tests")
public:
    std::string Caption;
    std::vector<std::string> Calls;
};

// Records every notification as one line.
struct Recorder {
    std::vector<std::string> log;
    // The handlers capture this, so the recorder must not be moved or destroyed while the system
    // can still call them.
    void Attach(TVantrelDialogueSystem& s)
    {
        // Skips can report items as pointers that may be null, and "nil" makes those printable.
        // The handler captures this lambda by copy, since it is local to Attach.
        auto id = [](const TVantrelDialogueItem* i) { return i ? i->Ident() : std::string("nil"); };
        // The number is the count of items on offer: "start d 1" means that one can be chosen.
        s.OnStartDialogue = [this](TVantrelDialogue* d, const std::vector<TVantrelDialogueItem*>& items) {
            log.push_back("start " + d->Ident() + " " + std::to_string(items.size()));
        };
        s.OnStopDialogue = [this](TVantrelDialogue* d) { log.push_back("stop " + d->Ident()); };
        s.OnPauseDialogue = [this](TVantrelDialogue* d) { log.push_back("pause " + d->Ident()); };
        s.OnSkippedDialogue = [this, id](TVantrelDialogue*, TVantrelDialogueItem* a, TVantrelDialogueItem* b) {
            log.push_back("skipped " + id(a) + ">" + id(b));
        };
        s.OnSkipAvailability = [this](TVantrelDialogue*, TVantrelDialogueItem* i, bool flow) {
            log.push_back("skippable " + i->Ident() + (flow ? " yes" : " no"));
        };
        s.OnBeginDialogueItem = [this](TVantrelDialogueItem* i, const std::vector<TVantrelDialogueItem*>&) {
            log.push_back("begin " + i->Ident());
        };
        s.OnEndDialogueItem = [this](TVantrelDialogueItem* i) { log.push_back("end " + i->Ident()); };
        s.OnBeginItemTimeout = [this](TVantrelDialogueItem* i, int32_t t) {
            log.push_back("timer " + i->Ident() + " " + std::to_string(t));
        };
        s.OnEndItemTimeout = [this](TVantrelDialogueItem* i) { log.push_back("timeout " + i->Ident()); };
        // The bool passed by reference is left as it came, so recording does not alter the run.
        s.OnBeginDialogueItemEvent = [this](TVantrelDialogueItemEvent* e, fmx::TObject*, bool&) {
            log.push_back("event " + e->Ident());
        };
        s.OnEndDialogueItemEvent = [this](TVantrelDialogueItemEvent* e, fmx::TObject*) {
            log.push_back("event-end " + e->Ident());
        };
    }
    // Returns the lines and leaves the log empty, so each check covers just what happened since
    // the previous Take.
    std::vector<std::string> Take() { return std::exchange(log, {}); }
};

// The collection owns the new item; the pointer is for further set-up. With the default time of 0
// no timer starts, which is why zero-time items record no "timer" line.
TVantrelDialogueItem* AddItem(
    TVantrelDialogueParentItem* parent, const std::string& id, TVantrelDialogueItemKind kind, int32_t time = 0)
{
    TVantrelDialogueItem* i = parent->Items()->Add();
    i->SetIdent(id);
    i->SetKind(kind);
    i->SetDisplayTime(time);
    return i;
}

// Scope, data and iterations keep their defaults; tests fill them in through the returned pointer.
// The trigger is OnBegin unless given, so such events run when the item begins.
TVantrelDialogueItemEvent* AddEvent(TVantrelDialogueItem* item, const std::string& id, TVantrelDialogueEventKind kind,
    TVantrelDialogueEventTrigger trigger = TVantrelDialogueEventTrigger::OnBegin)
{
    TVantrelDialogueItemEvent* e = item->Events()->Add();
    e->SetIdent(id);
    e->SetKind(kind);
    e->SetTrigger(trigger);
    return e;
}

using V = std::vector<std::string>;
using K = TVantrelDialogueItemKind;

} // namespace

TEST(DialogueRunTime, StartAndStopWithoutItemsOrStart)
{
    TVantrelDialogueSystem s;
    Recorder r;
    r.Attach(s);
    TVantrelDialogue* d = s.Dialogues()->Add();
    // Without items Start has nothing to offer and leaves the dialogue unstarted. Stop and Pause
    // on an idle dialogue then have to be silent as well.
    d->Start();
    EXPECT_FALSE(d->Started());
    d->Stop();
    d->Pause();
    EXPECT_FALSE(d->Paused());
    EXPECT_TRUE(r.Take().empty());
}

TEST(DialogueRunTime, TimeoutChainOfFlowItems)
{
    FakeClock clock;
    TVantrelDialogueSystem s;
    Recorder r;
    r.Attach(s);
    TVantrelDialogue* d = s.Dialogues()->Add();
    d->SetIdent("d");
    TVantrelDialogueItem* f = AddItem(d, "f", K::Flow, 2000);
    AddEvent(f, "fb", TVantrelDialogueEventKind::Text);
    AddEvent(f, "ft", TVantrelDialogueEventKind::Text, TVantrelDialogueEventTrigger::OnTimeout);
    AddEvent(f, "fe", TVantrelDialogueEventKind::Text, TVantrelDialogueEventTrigger::OnEnd);
    TVantrelDialogueItem* c1 = AddItem(f, "c1", K::Flow, 500);
    AddItem(f, "c2", K::Flow);

    d->Start();
    // Start merely announces the available items; nothing begins until StartItem picks one.
    d->StartItem(d->GetAvailableItems().front());
    // The timer is announced before the begin event runs. Of the three events only fb appears,
    // since the others wait for the time-out and the end.
    EXPECT_EQ(r.Take(), (V{"start d 1", "begin f", "timer f 2000", "event fb", "skippable f yes"}));
    // One millisecond short of the 2000, so nothing may happen yet.
    clock.Advance(1999);
    EXPECT_TRUE(r.Take().empty());
    clock.Advance(1);
    EXPECT_EQ(d->CurrentItem(), c1);
    // At 2000 ms the time-out event runs first, then the end event. The events are closed together
    // when the item ends, in the order they were added, just before "end f". Of the two children
    // the first, c1, is taken.
    EXPECT_EQ(r.Take(),
        (V{"timeout f", "event ft", "event fe", "event-end fb", "event-end ft", "event-end fe", "end f", "begin c1",
            "timer c1 500", "skippable c1 yes"}));
    // c1 has no children: its time-out ends the dialogue.
    clock.Advance(500);
    EXPECT_FALSE(d->Started());
    EXPECT_EQ(d->CurrentItem(), nullptr);
    EXPECT_EQ(r.Take(), (V{"timeout c1", "end c1", "stop d"}));
}

TEST(DialogueRunTime, SkipPauseAndSelect)
{
    FakeClock clock;
    TVantrelDialogueSystem s;
    Recorder r;
    r.Attach(s);
    TVantrelDialogue* d = s.Dialogues()->Add();
    d->SetIdent("d");
    TVantrelDialogueItem* f1 = AddItem(d, "f1", K::Flow);
    TVantrelDialogueItem* f2 = AddItem(f1, "f2", K::Flow);
    TVantrelDialogueItem* f3 = AddItem(f2, "f3", K::Flow);
    TVantrelDialogueItem* q = AddItem(f3, "q", K::Question, 1000);
    TVantrelDialogueItem* a1 = AddItem(q, "a1", K::Answer, 400);
    TVantrelDialogueItem* a2 = AddItem(q, "a2", K::Answer);
    AddItem(a1, "after", K::Question);
    TVantrelDialogueItem* off = AddItem(a2, "off", K::Flow);
    off->SetEnabled(false);

    d->Start();
    d->StartItem(f1);
    r.Take();
    // With true, Skip moves on by a single flow item, from f1 to f2. The "skipped" line comes
    // last, after the new item has begun.
    d->Skip(true);
    EXPECT_EQ(d->CurrentItem(), f2);
    EXPECT_EQ(r.Take(), (V{"end f1", "begin f2", "skippable f2 yes", "skipped f1>f2"}));
    // With false, Skip runs on to the next item that is not a flow. f3 is passed over without a
    // begin or end line, and the dialogue stops at q.
    d->Skip(false);
    EXPECT_EQ(d->CurrentItem(), q);
    EXPECT_EQ(r.Take(), (V{"end f2", "begin q", "timer q 1000", "skippable q no", "skipped f2>q"}));
    d->Skip(false); // a question waits for the player
    EXPECT_TRUE(r.Take().empty());

    // The answers run their own timers; pause holds them and the question's.
    a1->Start();
    r.Take();
    d->Pause();
    EXPECT_TRUE(d->Paused());
    EXPECT_EQ(r.Take(), (V{"pause d"}));
    // Longer than both running timers, 400 ms for a1 and 1000 ms for q, so either would fire if
    // the pause did not hold it.
    clock.Advance(5000);
    EXPECT_TRUE(r.Take().empty());
    // The second call resumes the dialogue and records nothing, since the pause callback belongs
    // to pausing alone.
    d->Pause();
    EXPECT_FALSE(d->Paused());
    EXPECT_TRUE(r.Take().empty());
    clock.Advance(400);
    // The paused 5000 ms don't count. After 400 ms of running time a1 is due, while q still has
    // 600 ms left. The time-out of an answer neither ends it nor selects it.
    EXPECT_EQ(r.Take(), (V{"timeout a1"}));

    d->SelectItem(q); // not an answer
    EXPECT_TRUE(r.Take().empty());
    d->SelectItem(a2); // only disabled children: the dialogue ends
    EXPECT_FALSE(d->Started());
    // a1 was started earlier and has not ended, so it is closed along with q, and before it,
    // although a2 was the one chosen.
    EXPECT_EQ(r.Take(), (V{"end a1", "end q", "stop d"}));
}

TEST(DialogueRunTime, PauseWithoutCurrentItemOnlySetsPaused)
{
    TVantrelDialogueSystem s;
    Recorder r;
    r.Attach(s);
    TVantrelDialogue* d = s.Dialogues()->Add();
    AddItem(d, "a", K::Flow);
    d->Start();
    r.Take();
    // The dialogue is started but no item has been chosen. The flag changes, yet the pause
    // callback is not raised, as it is when an item is current.
    d->Pause();
    EXPECT_TRUE(d->Paused());
    EXPECT_TRUE(r.Take().empty());
}

TEST(DialogueRunTime, ReferencesAndStartItemErrors)
{
    FakeClock clock;
    TVantrelDialogueSystem s;
    Recorder r;
    r.Attach(s);
    TVantrelDialogue* d = s.Dialogues()->Add();
    TVantrelDialogueItem* target = AddItem(d, "t", K::Question);
    TVantrelDialogueItem* ref = AddItem(d, "r", K::Reference, 300);
    ref->SetReference("t");
    TVantrelDialogueItem* dangling = AddItem(d, "x", K::Reference, 300);
    dangling->SetReference("nothing");

    d->Start();
    r.Take();
    // StartItem follows the reference at once: t begins, while r records nothing and its 300 ms
    // play no part.
    d->StartItem(ref);
    EXPECT_EQ(d->CurrentItem(), target);
    EXPECT_EQ(r.Take(), (V{"begin t", "skippable t no"}));
    // t is current already, so starting it again does nothing.
    d->StartItem(target);
    EXPECT_TRUE(r.Take().empty());

    ref->Start(); // started directly, it waits its time and then starts the target
    clock.Advance(300);
    // No "begin t" follows the time-out, because the target is still the current item.
    EXPECT_EQ(r.Take(), (V{"begin r", "timer r 300", "timeout r"}));
    // With a target that can't be found the time-out passes quietly, whereas StartItem throws for
    // the same item further down.
    dangling->Start();
    clock.Advance(300);
    EXPECT_EQ(r.Take(), (V{"begin x", "timer x 300", "timeout x"}));

    TVantrelDialogue* other = s.Dialogues()->Add();
    TVantrelDialogueItem* foreign = AddItem(other, "f", K::Flow);
    EXPECT_EQ(MessageOf<fmx::Exception>([&] { d->StartItem(nullptr); }), "invalid dialogue item - empty");
    EXPECT_EQ(MessageOf<fmx::Exception>([&] { d->StartItem(foreign); }),
        "invalid dialogue item - not belonging to this dialogue");
    EXPECT_EQ(
        MessageOf<fmx::Exception>([&] { d->StartItem(dangling); }), "invalid dialogue item - reference not found");
    // None of the three refused calls may have moved the current item.
    EXPECT_EQ(d->CurrentItem(), target);
}

TEST(DialogueRunTime, IterationsAndLanguage)
{
    TVantrelDialogueSystem s;
    int redirects = 0;
    TVantrelDialogue* d = s.Dialogues()->Add();
    TVantrelDialogueItem* a = AddItem(d, "a", K::Question);
    TVantrelDialogueItem* b = AddItem(d, "b", K::Question);
    s.OnBeginDialogueItem = [&](TVantrelDialogueItem* i, const std::vector<TVantrelDialogueItem*>&) {
        if (i == b) ++redirects;
    };
    TVantrelDialogueItemEvent* e = AddEvent(a, "e", TVantrelDialogueEventKind::Redirect);
    e->Data().AddOrSetValue("en-us", "b");
    e->SetIterations(2);
    int seen = 0;
    s.OnBeginDialogueItemEvent = [&](TVantrelDialogueItemEvent*, fmx::TObject*, bool&) { ++seen; };
    d->Start();
    // With two iterations the first run is reported to the handler but does not redirect; the
    // second one does. That gives seen = 2 and redirects = 1.
    e->Execute();
    EXPECT_EQ(redirects, 0);
    e->Execute();
    EXPECT_EQ(redirects, 1);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(d->CurrentItem(), b);

    a->Text().AddOrSetValue("*", "any");
    a->Text().AddOrSetValue("en-us", "english");
    // Language 2 has no text of its own on a, so "*" is used, in preference to the "en-us" entry.
    // b has no "*", so it yields an empty string and not its "en-uk" text.
    s.SetLanguage(2);
    EXPECT_EQ(a->GetCurrentText(), "any");
    b->Text().AddOrSetValue("en-uk", "british");
    EXPECT_EQ(b->GetCurrentText(), "");
    // Language 1 selects "en-uk".
    s.SetLanguage(1);
    EXPECT_EQ(b->GetCurrentText(), "british");
}

TEST(DialogueRunTime, AllowListedMethodsAndProperties)
{
    TVantrelDialogueSystem s;
    TScoreBoard board;
    s.AddVariable("board", &board);
    // A method is allowed by class, name and argument kinds. The event's "property" and "value"
    // parameters arrive as args[0] and args[1], so "points" and the integer 5, accepted where a
    // float is declared, become "points=5".
    s.Scripting().AllowMethod(TScoreBoard::ClassInfo(), "Score", {fmx::tkUString, fmx::tkFloat},
        [](fmx::TObject* o, const std::vector<TValue>& args) {
            static_cast<TScoreBoard*>(o)->Calls.push_back(
                args[0].AsString() + "=" + std::to_string(int(args[1].AsExtended())));
        });
    s.Scripting().AllowProperty(TScoreBoard::ClassInfo(), "Caption", fmx::tkUString,
        [](fmx::TObject* o, const TValue& v) { static_cast<TScoreBoard*>(o)->Caption = v.AsString(); });
    // This setter throws, to show that a failure is logged and the events after it still run.
    s.Scripting().AllowProperty(TScoreBoard::ClassInfo(), "Broken", fmx::tkUString,
        [](fmx::TObject*, const TValue&) { throw fmx::Exception("setter failed"); });

    TVantrelDialogue* d = s.Dialogues()->Add();
    TVantrelDialogueItem* item = AddItem(d, "i", K::Question);
    // Builds a method event that still lacks "value", so each caller decides whether and with
    // which type to add it.
    auto method = [&](const std::string& name) {
        TVantrelDialogueItemEvent* e = AddEvent(item, name, TVantrelDialogueEventKind::Method);
        e->SetScope("board");
        e->Data().AddOrSetValue("en-us", name);
        e->AddParameter("property", TValue(std::string("points")));
        return e;
    };
    method("Score"); // without "value": nothing happens
    TVantrelDialogueItemEvent* ok = method("Score");
    ok->AddParameter("value", TValue(int32_t(5)));
    TVantrelDialogueItemEvent* unknown = method("Destroy");
    unknown->AddParameter("value", TValue(int32_t(1)));
    // "five" can't serve as the float argument, so the call is logged as a failure and the method
    // is not run.
    TVantrelDialogueItemEvent* wrongType = method("Score");
    wrongType->AddParameter("value", TValue(std::string("five")));

    // For these events the parameter's name is the property to set, and the parameter's value is
    // what it is set to.
    auto property = [&](const std::string& id, const std::string& name, const TValue& value) {
        TVantrelDialogueItemEvent* e = AddEvent(item, id, TVantrelDialogueEventKind::ObjProperty);
        e->SetScope("board");
        e->AddParameter(name, value);
        return e;
    };
    property("p1", "Caption", TValue(std::string("Round 2")));
    property("p2", "Broken", TValue(std::string("x")));
    property("p3", "Tag", TValue(int32_t(3)));
    // An integer for a string property is refused, so Caption must still read "Round 2"
    // afterwards.
    property("p4", "Caption", TValue(int32_t(3)));
    TVantrelDialogueItemEvent* after = property("p5", "Caption", TValue(std::string("last")));
    // If a disabled event ran, Caption would end up as "last".
    after->SetEnabled(false);

    fmx::TLogCapture logs;
    // The events trigger on begin, so this one call runs the enabled ones in the order they were
    // added.
    item->Start();
    EXPECT_EQ(board.Calls, (V{"points=5"}));
    EXPECT_EQ(board.Caption, "Round 2");
    std::vector<std::string> lines = logs.Lines();
    // Five failures: Destroy, Score with "five", Broken, Tag and the integer Caption. The Score
    // event without "value" logs nothing. The assertion is fatal because the lines are indexed
    // next.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find("\"Destroy\" is not an allowed method"), std::string::npos);
    EXPECT_EQ(lines[1].rfind("failure in event.execute(method) on calling method: \"Score\" - ", 0), 0u);
    EXPECT_EQ(lines[2], "failure in event.execute(method) on setting property: \"Broken\" - setter failed");
    EXPECT_NE(lines[3].find("\"Tag\" is not an allowed property"), std::string::npos);
    EXPECT_EQ(lines[4].rfind("failure in event.execute(method) on setting property: \"Caption\" - ", 0), 0u);
}

TEST(DialogueRunTime, ScopeResolution)
{
    TVantrelDialogueSystem s;
    TVantrelDialogue* d = s.Dialogues()->Add();
    TVantrelDialogueItem* item = AddItem(d, "both", K::Question);
    fmx::TObject ui, variable;
    item->SetUIElement(&ui);
    s.AddVariable("both", &variable);
    s.AddVariable("var", &variable);
    TVantrelDialogueItemEvent* e = AddEvent(item, "e", TVantrelDialogueEventKind::Text);
    // An empty scope and "SELF" give the event, "UI" the item's element. "both" names an item and
    // a variable, and the item wins; "var" shows that variables come after that. An unknown scope
    // gives null.
    struct Case {
        const char* scope;
        fmx::TObject* expected;
    } cases[] = {{"", e}, {"SELF", e}, {"UI", &ui}, {"both", item}, {"var", &variable}, {"none", nullptr}};
    for (const Case& c : cases) {
        e->SetScope(c.scope);
        EXPECT_EQ(e->GetScopeObject(), c.expected) << c.scope;
    }
}

TEST(DialogueRunTime, MutualRedirectStopsAtTheGuard)
{
    TVantrelDialogueSystem s;
    TVantrelDialogue* d = s.Dialogues()->Add();
    TVantrelDialogueItem* a = AddItem(d, "a", K::Question);
    TVantrelDialogueItem* b = AddItem(d, "b", K::Question);
    // Each item's begin event redirects to the other one, so the calls nest inside each other.
    // Without a limit this would go on until the stack ran out.
    AddEvent(a, "ea", TVantrelDialogueEventKind::Redirect)->Data().AddOrSetValue("en-us", "b");
    AddEvent(b, "eb", TVantrelDialogueEventKind::Redirect)->Data().AddOrSetValue("en-us", "a");
    int begins = 0;
    s.OnBeginDialogueItem = [&](TVantrelDialogueItem*, const std::vector<TVantrelDialogueItem*>&) { ++begins; };
    fmx::TLogCapture logs;
    d->Start();
    d->StartItem(a);
    // The bounds are wide on purpose of scope: more than 2 shows that redirects were followed,
    // fewer than 200 that they were cut off, without tying the test to an exact depth.
    EXPECT_GT(begins, 2);
    EXPECT_LT(begins, 200);
    EXPECT_TRUE(logs.Contains("redirects nested too deeply"));
    // A redirect naming no item does nothing.
    TVantrelDialogueItemEvent* none = AddEvent(a, "none", TVantrelDialogueEventKind::Redirect);
    none->Data().AddOrSetValue("en-us", "missing");
    // Which item is current depends on where the guard cut in, so it is read here and not named.
    TVantrelDialogueItem* before = d->CurrentItem();
    none->Execute();
    EXPECT_EQ(d->CurrentItem(), before);
}

TEST(DialogueRunTime, OutsideASystemNoHandlersAndEnUs)
{
    // A collection without an owner has no system behind it, hence no handlers, variables or
    // chosen language. The text then comes from "en-us", although "de-de" was added first.
    TVantrelDialogueCollection loose(nullptr);
    TVantrelDialogue* d = loose.Add();
    TVantrelDialogueItem* item = AddItem(d, "i", K::Flow);
    item->Text().AddOrSetValue("de-de", "Hallo");
    item->Text().AddOrSetValue("en-us", "Hello");
    EXPECT_EQ(item->GetCurrentText(), "Hello");
    // A method event needs a system's allow list; here there is none, and beginning the item still
    // has to work.
    AddEvent(item, "e", TVantrelDialogueEventKind::Method)->Data().AddOrSetValue("en-us", "Anything");
    d->Start();
    d->StartItem(item);
    EXPECT_EQ(d->CurrentItem(), item);
    d->Stop();
    EXPECT_FALSE(d->Started());
}
