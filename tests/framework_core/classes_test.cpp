/*
 * Exercises component ownership and notification, text folding, the class registry, assignment,
 * collections and dictionaries through small subclasses that record what reaches them. Destruction
 * order is observed through gLog: a test points it at a local vector, TTracked destructors append
 * to it, and the test sets it back to null before the vector dies. Other helpers count Update
 * calls, record Notification calls or delete dictionary values on a removal notice. Class
 * registration and the global look-up procedure outlive a single call, so the tests with hand-made
 * class infos or a look-up procedure remove them again before they end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/core/classes.h"
#include "tests/support/test_support.h"

using namespace fmx;

namespace {

// Borrowed, never owned. While it is null, TTracked objects die silently; left set past its test,
// it would make a later destructor push into a dead vector.
std::vector<std::string>* gLog = nullptr;

// Shows two things from outside: when it is destroyed, through its tag in gLog, and whether a
// removal notice arrived, through Ref turning null.
class TTracked : public TComponent
{
public:
    explicit TTracked(TComponent* owner, std::string tag = {}) : TComponent(owner), FTagText(std::move(tag)) { }
    ~TTracked() override
    {
        // This body runs before the base destructor, so a component logs itself ahead of the
        // children that the base then frees.
        if (gLog) gLog->push_back("free " + FTagText);
    }
    TComponent* Ref = nullptr;

protected:
    void Notification(TComponent* component, TOperation operation) override
    {
        TComponent::Notification(component, operation);
        // Compares addresses only and never looks into the component, which may already be partly
        // destroyed when opRemove arrives.
        if (operation == opRemove && component == Ref) Ref = nullptr;
    }

private:
    std::string FTagText;
};

class TBox : public TPersistent
{
public:
    int Value = 0;
    void Assign(const TPersistent* source) override
    {
        // The cast gives null for a foreign type and for a null source alike, so both fall through
        // to the base class, which raises the error.
        if (auto b = dynamic_cast<const TBox*>(source)) {
            Value = b->Value;
            return;
        }
        TPersistent::Assign(source);
    }
};

class TOther : public TPersistent
{ };

} // namespace

TEST(Component, OwnerFreesOwnedComponentsLastFirst)
{
    std::vector<std::string> log;
    gLog = &log;
    {
        auto owner = std::make_unique<TTracked>(nullptr, "owner");
        new TTracked(owner.get(), "a");
        new TTracked(owner.get(), "b");
        auto* c = new TTracked(owner.get(), "c");
        // Owned by c and not by owner, so the owner's count below stays at 3.
        new TTracked(c, "c1");
        EXPECT_EQ(owner->ComponentCount(), 3);
        EXPECT_EQ(owner->Components(2), c);
        EXPECT_EQ(c->Owner(), owner.get());
        EXPECT_EQ(c->ComponentIndex(), 2);
    }
    gLog = nullptr;
    // Children go from the last index down, each with its own subtree: c takes c1 with it before b
    // and a follow.
    EXPECT_EQ(log, (std::vector<std::string>{"free owner", "free c", "free c1", "free b", "free a"}));
}

TEST(Component, DeletingOwnedComponentLeavesOwner)
{
    TComponent owner;
    auto* a = new TComponent(&owner);
    auto* b = new TComponent(&owner);
    delete a;
    ASSERT_EQ(owner.ComponentCount(), 1);
    // b moves down from index 1 to 0 when a goes, which makes index 1 out of range.
    EXPECT_EQ(owner.Components(0), b);
    EXPECT_THROW(owner.Components(1), EListError);
}

TEST(Component, FreeNotificationClearsReferencesAcrossOwners)
{
    TComponent ownerA, ownerB;
    auto* holder = new TTracked(&ownerA);
    auto* target = new TTracked(&ownerB);
    holder->Ref = target;
    // The two have different owners, so neither owner can tell holder about target; this
    // registration is what carries the notice.
    target->FreeNotification(holder);
    delete target;
    EXPECT_EQ(holder->Ref, nullptr);

    // The link runs both ways: freeing the holder first must leave no dangling entry.
    auto* target2 = new TTracked(&ownerB);
    holder->Ref = target2;
    target2->FreeNotification(holder);
    delete holder;
    delete target2; // would touch the freed holder if the link were left behind
}

TEST(Component, SiblingsHearThroughTheirOwner)
{
    TComponent owner;
    auto* holder = new TTracked(&owner);
    auto* target = new TTracked(&owner);
    // Ref is a plain pointer, so only a removal notice can reset it when target is deleted.
    holder->Ref = target;
    target->FreeNotification(holder);
    delete target;
    EXPECT_EQ(holder->Ref, nullptr);
}

TEST(Component, SiblingReferenceClearedWhileOwnerIsDestroyed)
{
    std::vector<std::string> log;
    gLog = &log;
    auto owner = std::make_unique<TComponent>();
    auto* holder = new TTracked(owner.get(), "holder");
    auto* target = new TTracked(owner.get(), "target");
    holder->Ref = target;
    target->FreeNotification(holder);
    // target goes first (last owned); holder must not keep it
    owner.reset();
    gLog = nullptr;
    // The owner is a plain TComponent and leaves no line of its own. The order shows that target
    // died while holder was alive to be told.
    EXPECT_EQ(log, (std::vector<std::string>{"free target", "free holder"}));
}

TEST(Component, NamesAreCheckedWithinTheOwner)
{
    TComponent owner;
    auto* a = new TComponent(&owner);
    auto* b = new TComponent(&owner);
    a->SetName("Mesh");
    EXPECT_EQ(owner.FindComponent("mesh"), a);
    EXPECT_EQ(owner.FindComponent(""), nullptr);
    // The clash is found without regard to case, and the message carries the name as it was asked
    // for, MESH, not the stored Mesh.
    EXPECT_EQ(
        test_support::MessageOf<EComponentError>([&] { b->SetName("MESH"); }), "A component named MESH already exists");
    // A leading digit and a space are refused, while _Mesh_1 below passes: an underscore may lead
    // and digits may follow.
    EXPECT_THROW(b->SetName("3D"), EComponentError);
    EXPECT_THROW(b->SetName("a b"), EComponentError);
    a->SetName("mesh"); // same name in another case is no clash with itself
    b->SetName("_Mesh_1");
    EXPECT_EQ(owner.FindComponent("_mesh_1"), b);
    // Moving a named component into an owner that has the name fails and keeps it where it was.
    TComponent other;
    auto* c = new TComponent(&other);
    c->SetName("Mesh");
    EXPECT_THROW(owner.InsertComponent(c), EComponentError);
    EXPECT_EQ(c->Owner(), &other);
}

TEST(Component, ClassNames)
{
    TComponent c;
    EXPECT_EQ(c.ClassName(), "TComponent");
    // TTracked declares no class info and sits in an unnamed namespace, yet its plain C++ name
    // comes out.
    TTracked t(nullptr);
    EXPECT_EQ(t.ClassName(), "TTracked");
}

// Only ASCII letters fold, whatever the C locale says: UTF-8 bytes of other letters stay, so a
// multi-byte sequence is never cut into bytes of another character.
TEST(Text, LowerCaseFoldsAsciiLettersOnly)
{
    // The neighbours of the letter ranges, @ and [ around A to Z and the backquote and { around a
    // to z, would expose a bound that is off by one. The last row gives its length of 3 because a
    // plain literal would end at the embedded zero.
    const struct {
        std::string In, Out;
    } cases[] = {
        {"", ""},
        {"Model.OBJ", "model.obj"},
        {"AZaz@[`{09", "azaz@[`{09"},
        {"\xC3\x84rger.DAE", "\xC3\x84rger.dae"}, // "Ärger": the upper-case umlaut stays as it is
        {std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(LowerCase(c.In), c.Out) << c.In;
    EXPECT_TRUE(SameText(LowerCase("MiXeD"), "MIXED"));
}

namespace demo {
class TRegistered : public TComponent
{
    FMX_CLASS_INFO(TRegistered, TComponent, "Demo.Units")
public:
    using TComponent::TComponent;
};
// Its pure virtual F means no object can be made, so its class info must offer a null Create,
// which callers have to check before calling.
class TAbstractThing : public TObject
{
    FMX_CLASS_INFO(TAbstractThing, TObject, "Demo.Units")
public:
    virtual void F() = 0;
};
} // namespace demo

TEST(ClassRegistry, FindAndCreateByQualifiedName)
{
    RegisterClass(demo::TRegistered::ClassInfo());
    RegisterClass(demo::TAbstractThing::ClassInfo());
    TClass cls = FindClassByName("Demo.Units.TRegistered");
    ASSERT_EQ(cls, demo::TRegistered::ClassInfo());
    // The short name finds the class too, without its unit.
    EXPECT_EQ(FindClassByName("TRegistered"), cls);
    EXPECT_EQ(FindClassByName("Demo.Units.TMissing"), nullptr);
    ASSERT_NE(cls->Create, nullptr);
    EXPECT_EQ(FindClassByName("Demo.Units.TAbstractThing")->Create, nullptr);
    TComponent owner;
    // The new object belongs to owner, which frees it at the end of the test; deleting it here as
    // well is not needed.
    TObject* made = cls->Create(&owner);
    EXPECT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(made->QualifiedClassName(), "Demo.Units.TRegistered");
    EXPECT_TRUE(made->InheritsFrom(cls));
    EXPECT_FALSE(owner.InheritsFrom(cls));
    // InheritsFrom follows the chain of parents upwards: TRegistered reaches TComponent and
    // TObject, but TComponent does not reach TRegistered.
    EXPECT_TRUE(cls->InheritsFrom(TComponent::ClassInfo()));
    EXPECT_TRUE(cls->InheritsFrom(TObject::ClassInfo()));
    EXPECT_FALSE(TComponent::ClassInfo()->InheritsFrom(cls));
    // A class without its own class info reports its nearest declared ancestor, and its
    // own C++ name.
    TTracked tracked(nullptr);
    EXPECT_EQ(tracked.ClassType(), TComponent::ClassInfo());
    EXPECT_EQ(tracked.QualifiedClassName(), "TTracked");
    EXPECT_EQ(owner.QualifiedClassName(), "System.Classes.TComponent");
    UnRegisterClass(cls);
    EXPECT_EQ(FindClassByName("Demo.Units.TRegistered"), nullptr);
}

// Hand-made class infos whose units are prefixes of one another and whose qualified names
// sort differently from their units: the registry must find each by its exact name only.
TEST(ClassRegistry, QualifiedAndShortNamesFollowTheRegistrationRules)
{
    // The registry hands back these very addresses, so the infos are static and outlast their
    // registration. The short name comes first and the unit second: this one is found as
    // Reg.AB.TItem.
    static const TClassInfo inAB{"TItem", "Reg.AB", nullptr, nullptr, nullptr};
    static const TClassInfo inA{"TItem", "Reg.A", nullptr, nullptr, nullptr};
    static const TClassInfo inABC{"TOther", "Reg.AB.C", nullptr, nullptr, nullptr};
    // With no unit the name stands alone as the qualified name, dots included, so it sorts among
    // the members of Reg.AB without belonging to that unit.
    static const TClassInfo noUnit{"Reg.AB.TItem2", "", nullptr, nullptr, nullptr};
    static const TClassInfo againAB{"TItem", "Reg.AB", nullptr, nullptr, nullptr}; // same qualified name
    // The order counts: inAB goes before inA and so takes the short name TItem.
    for (TClass c : {&inAB, &inA, &inABC, &noUnit}) RegisterClass(c);

    // Pairs of a name to look up and the expected class. The null rows are near misses: a bare
    // unit, a trailing dot, a name one letter short, a wrong last digit, another separator and
    // another case.
    const std::vector<std::pair<std::string, TClass>> found{
        {"Reg.AB.TItem", &inAB},
        {"Reg.A.TItem", &inA},
        {"Reg.AB.C.TOther", &inABC},
        {"Reg.AB.TItem2", &noUnit},
        {"TItem", &inAB}, // the first registration of a short name
        {"TOther", &inABC},
        {"Reg.AB", nullptr},
        {"Reg.AB.", nullptr},
        {"Reg.AB.TIte", nullptr},
        {"Reg.AB.TItem3", nullptr},
        {"Reg.ABxTItem", nullptr},
        {"reg.ab.titem", nullptr}, // case matters
        {"", nullptr},
    };
    for (const auto& [name, cls] : found) EXPECT_EQ(FindClassByName(name), cls) << name;

    // A later registration of a qualified name takes it over; its short name stays taken.
    RegisterClass(&againAB);
    EXPECT_EQ(FindClassByName("Reg.AB.TItem"), &againAB);
    EXPECT_EQ(FindClassByName("TItem"), &inAB);
    // Unregistering a class that no longer owns a name leaves that name alone.
    UnRegisterClass(&inAB);
    EXPECT_EQ(FindClassByName("Reg.AB.TItem"), &againAB);
    // The freed short name is not passed on, although inA and againAB, both called TItem, are
    // still registered.
    EXPECT_EQ(FindClassByName("TItem"), nullptr);
    EXPECT_EQ(FindClassByName("Reg.A.TItem"), &inA);

    // inAB is left out because it was unregistered above.
    for (TClass c : {&againAB, &inA, &inABC, &noUnit}) UnRegisterClass(c);
    for (const char* name : {"Reg.AB.TItem", "Reg.A.TItem", "Reg.AB.C.TOther", "Reg.AB.TItem2", "TOther"})
        EXPECT_EQ(FindClassByName(name), nullptr) << name;
}

TEST(Persistent, AssignErrorNamesBothClasses)
{
    TBox a, b;
    b.Value = 7;
    a.Assign(&b);
    EXPECT_EQ(a.Value, 7);
    TOther o;
    EXPECT_EQ(test_support::MessageOf<EConvertError>([&] { a.Assign(&o); }), "Cannot assign a TOther to a TBox");
    // A null source is reported as nil in place of a class name.
    EXPECT_EQ(test_support::MessageOf<EConvertError>([&] { a.Assign(nullptr); }), "Cannot assign a nil to a TBox");
}

namespace {
// Copies Text from another TItem and leaves any other source to the base class, so a collection's
// Assign can be checked by content.
class TItem : public TCollectionItem
{
public:
    using TCollectionItem::TCollectionItem;
    std::string Text;
    void Assign(const TPersistent* source) override
    {
        if (auto s = dynamic_cast<const TItem*>(source)) {
            Text = s->Text;
            return;
        }
        TCollectionItem::Assign(source);
    }
};

class TCountingCollection : public TCollection
{
public:
    // Passing the item class makes Add and Insert create TItem objects, which the static_casts in
    // the tests rely on.
    TCountingCollection() : TCollection(ItemClassOf<TItem>()) { }
    int Updates = 0;

protected:
    // Counts change notices, so a test can tell one batched update from one for each item.
    void Update(TCollectionItem*) override { ++Updates; }
};
} // namespace

TEST(Collection, OwnsItemsAndKeepsOrder)
{
    TCountingCollection c;
    auto* a = static_cast<TItem*>(c.Add());
    a->Text = "a";
    auto* b = static_cast<TItem*>(c.Add());
    b->Text = "b";
    // Inserting at 0 pushes the others up, giving z, a, b.
    auto* z = static_cast<TItem*>(c.Insert(0));
    z->Text = "z";
    ASSERT_EQ(c.Count(), 3);
    EXPECT_EQ(c.ItemAs<TItem>(0)->Text, "z");
    EXPECT_EQ(a->Index(), 1);
    EXPECT_EQ(c.FindItemID(b->ID()), b);
    EXPECT_NE(a->ID(), b->ID());

    // Moving b to the front gives b, z, a, so index 1 is z in the Delete below and b, a remain.
    b->SetIndex(0);
    EXPECT_EQ(c.Items(0), b);
    c.Delete(1); // z
    ASSERT_EQ(c.Count(), 2);
    EXPECT_EQ(c.ItemAs<TItem>(1)->Text, "a");
    delete a; // removes itself
    EXPECT_EQ(c.Count(), 1);
    EXPECT_THROW(c.Items(1), EListError);
    EXPECT_THROW(c.Insert(5), EListError);

    TCountingCollection copy;
    // Gives copy an item of its own, so Assign has to replace old contents and not just append:
    // the count must be 2 afterwards, not 3.
    copy.Add();
    c.Add();
    c.ItemAs<TItem>(1)->Text = "c";
    // Read after the Add above, so that any update from that call is not counted against Assign.
    int before = copy.Updates;
    copy.Assign(&c);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.ItemAs<TItem>(0)->Text, "b");
    EXPECT_EQ(copy.ItemAs<TItem>(1)->Text, "c");
    EXPECT_EQ(copy.Updates, before + 1); // one update for the whole copy
    c.Clear();
    EXPECT_EQ(c.Count(), 0);
}

TEST(Collection, ItemMovesBetweenCollections)
{
    TCountingCollection a, b;
    TCollectionItem* item = a.Add();
    // The item itself moves: the same pointer stays valid, and b takes over its ownership from a.
    item->SetCollection(&b);
    EXPECT_EQ(a.Count(), 0);
    ASSERT_EQ(b.Count(), 1);
    EXPECT_EQ(item->Collection(), &b);
}

TEST(Dictionary, EnumeratesInInsertionOrder)
{
    TDictionary<std::string, int> d;
    const char* keys[] = {"zeta", "alpha", "mid", "beta", "omega"};
    for (int i = 0; i < 5; ++i) d.Add(keys[i], i);
    d.Remove("mid");
    d.AddOrSetValue("alpha", 10); // keeps its place
    d.AddOrSetValue("new", 11);
    std::vector<std::string> order;
    for (auto& p : d) order.push_back(p.Key + "=" + std::to_string(p.Value));
    // mid leaves no gap, alpha keeps second place with its new value, and new goes to the end, so
    // the count is 5 - 1 + 1 = 5.
    EXPECT_EQ(order, (std::vector<std::string>{"zeta=0", "alpha=10", "beta=3", "omega=4", "new=11"}));
    EXPECT_EQ(d.Keys().front(), "zeta");
    EXPECT_EQ(d.Count(), 5);
}

TEST(Dictionary, DuplicatesAndMissingKeys)
{
    TDictionary<std::string, int> d;
    d.Add("a", 1);
    EXPECT_EQ(test_support::MessageOf<EListError>([&] { d.Add("a", 2); }), "Duplicates not allowed");
    // The refused Add must not have overwritten the first value.
    EXPECT_EQ(d.Items("a"), 1);
    EXPECT_EQ(test_support::MessageOf<EListError>([&] { d.Items("b"); }), "Item not found");
    int v = 0;
    EXPECT_FALSE(d.TryGetValue("b", v));
    EXPECT_TRUE(d.TryGetValue("a", v));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(d.ContainsKey("a"));
    EXPECT_FALSE(d.ContainsKey("A"));
    // Extraction removes the entry and hands it to the caller, so a second attempt finds nothing
    // and returns an empty optional.
    auto pair = d.ExtractPair("a");
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->Value, 1);
    EXPECT_FALSE(d.ExtractPair("a").has_value());
}

namespace {
// A dictionary that owns its values through its notifications, as the engine's registries do.
class TOwningDictionary : public TDictionary<std::string, TComponent*>
{
public:
    // Clear has to run here, while the object is still a TOwningDictionary. In the base destructor
    // a virtual call no longer reaches this ValueNotify, and the values would leak.
    ~TOwningDictionary() override { Clear(); }

protected:
    void ValueNotify(TComponent* const& value, TCollectionNotification action) override
    {
        // Only cnDeleting frees the value; an extracted value passes to the caller, who must
        // delete it.
        if (action == TCollectionNotification::cnDeleting) delete value;
    }
};
} // namespace

TEST(Dictionary, NotificationsLetDerivedDictionariesOwn)
{
    std::vector<std::string> log;
    gLog = &log;
    {
        TOwningDictionary d;
        d.Add("a", new TTracked(nullptr, "a"));
        d.Add("b", new TTracked(nullptr, "b"));
        // Replacing a value counts as deleting the old one, so "free a" is logged at once, before
        // the dictionary ends.
        d.AddOrSetValue("a", new TTracked(nullptr, "a2"));
        EXPECT_EQ(log, std::vector<std::string>{"free a"});
        auto kept = d.ExtractPair("b");
        delete kept->Value;
    }
    gLog = nullptr;
    // "free b" comes from the caller's delete after the extraction, and "free a2" from Clear when
    // the dictionary leaves its scope.
    EXPECT_EQ(log, (std::vector<std::string>{"free a", "free b", "free a2"}));
}

TEST(Dictionary, CaseInsensitiveKeysAndUniqueValues)
{
    // Hash and equality both ignore case and must be changed together: keys that compare equal
    // have to hash alike. The values are move-only, so nothing in these calls may copy them.
    TDictionary<std::string, std::unique_ptr<int>, TIStringHash, TIStringEqual> d;
    d.Add("Key", std::make_unique<int>(3));
    EXPECT_TRUE(d.ContainsKey("KEY"));
    EXPECT_THROW(d.Add("kEY", nullptr), EListError);
    // Find returns a pointer to the stored unique_ptr, hence the two dereferences.
    EXPECT_EQ(**d.Find("key"), 3);
}

namespace {
TComponent* gGlobalForm = nullptr;
// Look-up procedure for the test below; null means this procedure does not know the name.
TComponent* FindForm(std::string_view name)
{
    return gGlobalForm && SameText(gGlobalForm->Name(), name) ? gGlobalForm : nullptr;
}
} // namespace

TEST(Component, GlobalComponentLookUp)
{
    TComponent form;
    form.SetName("MainForm");
    gGlobalForm = &form;
    // gGlobalForm is already set, so this null shows that look-up depends on the registration
    // alone.
    EXPECT_EQ(FindGlobalComponent("mainform"), nullptr);
    RegisterFindGlobalComponentProc(FindForm);
    EXPECT_EQ(FindGlobalComponent("mainform"), &form);
    EXPECT_EQ(FindGlobalComponent("Other"), nullptr);
    UnregisterFindGlobalComponentProc(FindForm);
    EXPECT_EQ(FindGlobalComponent("mainform"), nullptr);
    // form is a local, so the pointer must not outlast the test.
    gGlobalForm = nullptr;
}

namespace {
// Keeps each notice it receives in order, after the base class has handled it.
class TWatcher : public TComponent
{
public:
    using TComponent::TComponent;
    std::vector<std::pair<TComponent*, TOperation>> Seen;

protected:
    void Notification(TComponent* component, TOperation operation) override
    {
        TComponent::Notification(component, operation);
        Seen.emplace_back(component, operation);
    }
};
} // namespace

TEST(Component, OwnerHearsInsertAndRemoveAndMovesKeepOneOwner)
{
    TWatcher a, b;
    auto* c = new TComponent(&a);
    // Constructing c with an owner is enough to send the insert notice, and it arrives once.
    ASSERT_EQ(a.Seen.size(), 1u);
    EXPECT_EQ(a.Seen[0], std::make_pair(c, opInsert));
    b.InsertComponent(c); // moves: a lets go first
    EXPECT_EQ(a.Seen.back(), std::make_pair(c, opRemove));
    EXPECT_EQ(b.Seen.back(), std::make_pair(c, opInsert));
    EXPECT_EQ(a.ComponentCount(), 0);
    EXPECT_EQ(c->Owner(), &b);
    b.RemoveComponent(c); // the caller owns it now
    EXPECT_EQ(c->Owner(), nullptr);
    delete c;
    EXPECT_EQ(b.ComponentCount(), 0);
}
