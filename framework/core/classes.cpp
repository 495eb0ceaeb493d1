/*
 * Gives framework objects run-time class names, a registry that finds classes by name, components
 * that own other components, and collections that own items. Registration and look-up share two
 * sorted vectors behind one mutex; the component and collection code takes no lock of its own.
 * Owners hold children in unique_ptr lists, and a child being deleted has its owner release it
 * first, so that list and child do not both free it. RemoveComponent and RemoveItem notify before
 * they unlink, while the child can still be found. Between BeginUpdate and EndUpdate, collection
 * changes are held back and end in one Update call.
 */
#include "framework/core/classes.h"

#include <algorithm>
#include <cxxabi.h>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace fmx {

// ---------------------------------------------------------------- TObject

TObject::~TObject() { delete static_cast<std::recursive_mutex*>(FMonitor.load(std::memory_order_acquire)); }

namespace {

std::string DemangledName(const std::type_info& type)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string full = (status == 0 && demangled) ? demangled : type.name();
    // __cxa_demangle allocates its result with malloc, so it must go back through free, and only
    // after the copy above. On failure the pointer is null, which free accepts.
    std::free(demangled);
    // Drop the namespaces: "fmx::TComponent" -> "TComponent" (template arguments kept).
    size_t templ = full.find('<');
    // The search starts at the first '<' so that scopes inside template arguments are not taken
    // for the class's own. "fmx::TDictionary<std::string, int>" has its '<' at 16, finds "::" at 3
    // and loses five characters, leaving "TDictionary<std::string, int>".
    size_t scope = full.rfind("::", templ);
    if (scope != std::string::npos && (templ == std::string::npos || scope < templ)) full.erase(0, scope + 2);
    return full;
}

} // namespace

std::string TObject::ClassName() const
{
    // Demangling is slow; names are asked for often (messages, look-ups by class name).
    // Never destroyed, so that destructors running at exit can still ask.
    static auto* lock = new std::mutex;
    static auto* names = new std::unordered_map<std::type_index, std::string>;
    // typeid looks at the dynamic type, so a base method gets the derived name. Inside a
    // destructor it gives the class whose destructor is running, not the one that was created.
    const std::type_info& type = typeid(*this);
    std::lock_guard guard(*lock);
    auto it = names->find(type);
    if (it == names->end()) it = names->emplace(type, DemangledName(type)).first;
    return it->second;
}

std::string TObject::QualifiedClassName() const
{
    std::string name = ClassName();
    TClass cls = ClassType();
    // ClassType may answer with an ancestor when the object's own class declares no class info. A
    // TFoo derived from TComponent without the macro has the name "TFoo" but the class info
    // "TComponent"; the names differ, so plain "TFoo" is returned instead of the ancestor's unit
    // and name.
    if (cls && cls->Name == name) return cls->QualifiedName();
    return name;
}

TClass TObject::ClassInfo()
{
    static const TClassInfo info{"TObject", "System", nullptr, [](const TObject* o) { return o != nullptr; },
        [](TComponent*) -> TObject* { return new TObject(); }};
    return &info;
}

std::string TClassInfo::QualifiedName() const
{
    if (UnitName.empty()) return std::string(Name);
    std::string r(UnitName);
    r += '.';
    r += Name;
    return r;
}

bool TClassInfo::InheritsFrom(const TClassInfo* other) const
{
    // Classes are compared by address, which works because each ClassInfo returns the one static
    // record of its class. A null other matches nothing and gives false.
    for (const TClassInfo* c = this; c; c = c->Parent)
        if (c == other) return true;
    return false;
}

// ---------------------------------------------------------------- class registry

namespace {

// Qualified names are compared where the class infos keep their parts ("Unit", ".",
// "TName"), in std::string's order, so that no string is built per registration or look-up.
int CompareChars(std::string_view a, std::string_view b) { return a.compare(b); }

// The class's qualified name against text.
int CompareQualified(TClass cls, std::string_view text)
{
    const std::string_view unit = cls->UnitName;
    if (unit.empty()) return CompareChars(cls->Name, text);
    // Only the length both have is compared here; a difference inside it settles the order before
    // the dot or the short name matters.
    const size_t n = std::min(unit.size(), text.size());
    if (int c = CompareChars(unit.substr(0, n), text.substr(0, n))) return c;
    if (text.size() <= unit.size()) return 1; // text ends inside the unit; the name is longer
    // Bytes compare as unsigned, as std::string does, or names with bytes above 127 would sort
    // differently here than in the other comparisons. With unit "Sys" and text "System", the
    // prefix "Sys" is equal, then '.' (46) meets 't' (116), so the class sorts first.
    const unsigned char dot = '.', next = static_cast<unsigned char>(text[unit.size()]);
    if (next != dot) return dot < next ? -1 : 1;
    return CompareChars(cls->Name, text.substr(unit.size() + 1));
}

// Concatenated parts against concatenated parts.
int CompareParts(std::initializer_list<std::string_view> a, std::initializer_list<std::string_view> b)
{
    // Walks both lists as if each were one joined string, comparing the longest run both sides
    // have at hand and then refilling whichever ran out. {"A.B", ".", "TX"} and {"A", ".", "B.TX"}
    // split differently, yet match run by run and give 0, since both spell "A.B.TX".
    auto ia = a.begin(), ib = b.begin();
    std::string_view ra, rb;
    for (;;) {
        while (ra.empty() && ia != a.end()) ra = *ia++;
        while (rb.empty() && ib != b.end()) rb = *ib++;
        if (ra.empty() || rb.empty()) return ra.empty() ? (rb.empty() ? 0 : -1) : 1;
        const size_t n = std::min(ra.size(), rb.size());
        if (int c = CompareChars(ra.substr(0, n), rb.substr(0, n))) return c;
        ra.remove_prefix(n);
        rb.remove_prefix(n);
    }
}

// Two classes' qualified names. Classes of one unit, the usual case, differ by name alone.
int CompareQualified(TClass a, TClass b)
{
    // One literal in one header: the same characters, most often at the same address.
    const bool sameUnit = (a->UnitName.data() == b->UnitName.data() && a->UnitName.size() == b->UnitName.size()) ||
        a->UnitName == b->UnitName;
    // The comparisons here must all give the same order as the joined names, because the vector is
    // sorted class against class but searched with plain text as well. A shortcut that ordered
    // differently would break the binary search.
    if (sameUnit) return CompareChars(a->Name, b->Name);
    if (b->UnitName.empty()) return CompareQualified(a, b->Name);
    if (a->UnitName.empty()) {
        // Only b has a unit here, so the text comparison runs the other way round and its sign is
        // turned back.
        const int c = CompareQualified(b, a->Name);
        return c < 0 ? 1 : (c > 0 ? -1 : 0);
    }
    return CompareParts({a->UnitName, ".", a->Name}, {b->UnitName, ".", b->Name});
}

// Both indexes are vectors sorted by their key; the keys are the class infos' own names,
// which are static, like the class infos that registration requires to outlive it.
struct TClassRegistry {
    TClassRegistry()
    {
        // Enough for every class the engine registers, so start-up does not regrow them.
        ByQualifiedName.reserve(128);
        ByName.reserve(128);
    }
    std::mutex Lock;
    std::vector<TClass> ByQualifiedName; // the last registration of a qualified name
    std::vector<TClass> ByName;          // the first registration of a short name

    template <class Key> std::vector<TClass>::iterator QualifiedSlot(Key key)
    {
        // Returns the place where key is or would be inserted, so a result other than end() does
        // not yet mean a match; IsQualified decides that. Key is either a class or a text and
        // picks the matching CompareQualified. Call it with Lock held, and use the iterator before
        // the vector changes.
        return std::lower_bound(ByQualifiedName.begin(), ByQualifiedName.end(), key,
            [](TClass c, Key k) { return CompareQualified(c, k) < 0; });
    }
    template <class Key> bool IsQualified(std::vector<TClass>::iterator it, Key key) const
    {
        return it != ByQualifiedName.end() && CompareQualified(*it, key) == 0;
    }
    std::vector<TClass>::iterator NameSlot(std::string_view name)
    {
        return std::lower_bound(
            ByName.begin(), ByName.end(), name, [](TClass c, std::string_view n) { return c->Name < n; });
    }
    bool IsName(std::vector<TClass>::iterator it, std::string_view name) const
    {
        return it != ByName.end() && (*it)->Name == name;
    }
};

TClassRegistry& Registry()
{
    static auto* registry = new TClassRegistry; // never destroyed: used until exit
    return *registry;
}

} // namespace

void RegisterClass(TClass cls)
{
    if (!cls) return;
    auto& r = Registry();
    std::lock_guard lock(r.Lock);
    // Replacing the pointer in place keeps the vector sorted, since old and new entry have equal
    // keys. Registering the same class twice therefore adds nothing.
    if (auto q = r.QualifiedSlot(cls); r.IsQualified(q, cls))
        *q = cls;
    else
        r.ByQualifiedName.insert(q, cls);
    // The first registration of a short name wins.
    if (auto n = r.NameSlot(cls->Name); !r.IsName(n, cls->Name)) r.ByName.insert(n, cls);
}

void UnRegisterClass(TClass cls)
{
    if (!cls) return;
    auto& r = Registry();
    std::lock_guard lock(r.Lock);
    // The pointer is checked as well as the name: another class info may have taken over this
    // qualified name, or may have been first with the short name, and its entry must stay.
    if (auto q = r.QualifiedSlot(cls); r.IsQualified(q, cls) && *q == cls) r.ByQualifiedName.erase(q);
    if (auto n = r.NameSlot(cls->Name); r.IsName(n, cls->Name) && *n == cls) r.ByName.erase(n);
}

TClass FindClassByName(std::string_view name)
{
    auto& r = Registry();
    std::lock_guard lock(r.Lock);
    // The qualified index goes first, so a full match beats a short name.
    // "System.Classes.TComponent" can be found here, while "TComponent" normally falls through to
    // the short names. Both look-ups are case-sensitive, unlike component names.
    if (auto q = r.QualifiedSlot(name); r.IsQualified(q, name)) return *q;
    if (auto n = r.NameSlot(name); r.IsName(n, name)) return *n;
    return nullptr;
}

// ---------------------------------------------------------------- TPersistent

void TPersistent::Assign(const TPersistent* source)
{
    // Copying is tried from both sides: a target that does not know the source lands here and asks
    // the source to fill it. If the source does not override AssignTo either, the base version
    // calls back the target's AssignError, so the message names both classes. A null source is
    // reported as "nil".
    if (source) {
        source->AssignTo(this);
        return;
    }
    AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* dest) const { dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) const
{
    std::string sourceName = source ? source->ClassName() : "nil";
    throw EConvertError(Format("Cannot assign a %s to a %s", {sourceName, ClassName()}));
}

// ---------------------------------------------------------------- names

bool IsValidIdent(std::string_view text)
{
    if (text.empty()) return false;
    // Letters are tested by ASCII range, not by locale, so accented letters and other UTF-8 bytes
    // are refused. "_a1" passes; "1a" and "a.b" do not.
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!alpha(text[0])) return false;
    for (char c : text)
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

bool SameText(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::string LowerCase(std::string_view AText)
{
    std::string out(AText);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

// Folds case with the same LowerAscii as SameText. Keys that TIStringEqual calls equal must hash
// alike, so "Name" and "NAME" give one value; a change to the folding in one place has to be made
// in the other.
size_t TIStringHash::operator()(std::string_view s) const noexcept
{
    // FNV-1a over the lower-cased bytes.
    uint64_t h = 1469598103934665603ull;
    for (char c : s) {
        h ^= static_cast<uint8_t>(LowerAscii(c));
        h *= 1099511628211ull;
    }
    return static_cast<size_t>(h);
}

bool TIStringEqual::operator()(std::string_view a, std::string_view b) const noexcept { return SameText(a, b); }

// ---------------------------------------------------------------- global names

std::atomic<TIsUniqueGlobalComponentName> IsUniqueGlobalComponentNameProc{nullptr};

namespace {
struct TGlobalFinders {
    std::mutex Lock;
    std::vector<TFindGlobalComponent> Procs;
};
TGlobalFinders& GlobalFinders()
{
    static TGlobalFinders finders;
    return finders;
}
} // namespace

void RegisterFindGlobalComponentProc(TFindGlobalComponent proc)
{
    auto& g = GlobalFinders();
    std::lock_guard guard(g.Lock);
    // A procedure is kept once however often it is registered, so a single unregister takes it out
    // again. Null is ignored, which lets FindGlobalComponent call each entry unchecked.
    if (proc && std::find(g.Procs.begin(), g.Procs.end(), proc) == g.Procs.end()) g.Procs.push_back(proc);
}

void UnregisterFindGlobalComponentProc(TFindGlobalComponent proc)
{
    auto& g = GlobalFinders();
    std::lock_guard guard(g.Lock);
    g.Procs.erase(std::remove(g.Procs.begin(), g.Procs.end(), proc), g.Procs.end());
}

TComponent* FindGlobalComponent(std::string_view name)
{
    // The procedures run on a copy, outside the lock, so that one of them may register or
    // unregister without deadlocking. In return, a procedure unregistered by another thread during
    // the walk can still be called from the copy.
    std::vector<TFindGlobalComponent> procs;
    {
        auto& g = GlobalFinders();
        std::lock_guard guard(g.Lock);
        procs = g.Procs;
    }
    for (auto proc : procs)
        if (TComponent* c = proc(name)) return c;
    return nullptr;
}

// ---------------------------------------------------------------- TComponent

TComponent::TComponent(TComponent* owner)
{
    // The owner's opInsert notification runs from here, before constructors of derived classes
    // have run. Overrides of Notification must not rely on the derived part of a component that is
    // just being inserted. Its name is still empty at this point.
    if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent()
{
    // The order matters: the state flag goes up first, so that code run by the later steps can see
    // it. Outside listeners are told next, then the children are freed, and last the owner lets
    // go. Derived destructors have already finished, so virtual calls on this object reach the
    // TComponent versions.
    Destroying();
    // Everyone holding a reference to us hears of it before we go.
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        auto& back = other->FFreeNotifies;
        // Each link is held at both ends. Dropping the other end before the call leaves no pointer
        // to this object in other's list, even if an override of Notification does not call the
        // base.
        back.erase(std::remove(back.begin(), back.end(), this), back.end());
        other->Notification(this, opRemove);
    }
    DestroyComponents();
    if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::Destroying()
{
    // Stops repeated marking, both when a destructor runs after an owner has already marked the
    // whole tree and when Destroying was called by hand.
    if (FComponentState & csDestroying) return;
    FComponentState |= csDestroying;
    for (auto& c : FComponents) c->Destroying();
}

void TComponent::SetDesigning(bool value)
{
    SetComponentStateFlag(csDesigning, value);
    for (auto& c : FComponents) c->SetDesigning(value);
}

void TComponent::SetComponentStateFlag(TComponentStateFlag flag, bool on)
{
    if (on)
        FComponentState |= flag;
    else
        FComponentState &= ~static_cast<uint32_t>(flag);
}

TComponent* TComponent::Components(int index) const
{
    if (index < 0 || index >= ComponentCount()) throw EListError(Format("List index out of bounds (%d)", {index}));
    return FComponents[static_cast<size_t>(index)].get();
}

int TComponent::ComponentIndex() const
{
    if (!FOwner) return -1;
    const auto& list = FOwner->FComponents;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == this) return static_cast<int>(i);
    return -1;
}

TComponent* TComponent::FindComponent(std::string_view name) const
{
    if (name.empty()) return nullptr;
    for (const auto& c : FComponents)
        if (SameText(c->FName, name)) return c.get();
    return nullptr;
}

void TComponent::SetName(const std::string& newName)
{
    if (FName == newName) return;
    if (!newName.empty() && !IsValidIdent(newName))
        throw EComponentError(Format("'%s' is not a valid component name", {newName}));
    // The owner checks the name against the siblings. Without an owner the component's own
    // ValidateRename still runs, with a null component that the base lets pass, so overrides see
    // the change too. FName is set only after these checks, so a refused name leaves the old one.
    if (FOwner)
        FOwner->ValidateRename(this, FName, newName);
    else
        ValidateRename(nullptr, FName, newName);
    FName = newName;
}

void TComponent::ValidateRename(TComponent* component, const std::string& curName, const std::string& newName)
{
    // A change of case alone is let through, because FindComponent ignores case and would find the
    // component itself: "button1" to "Button1" is no clash. An empty new name passes too, so many
    // siblings may be unnamed.
    if (component && !SameText(curName, newName) && component->FOwner == this && FindComponent(newName))
        throw EComponentError(Format("A component named %s already exists", {newName}));
}

void TComponent::InsertComponent(TComponent* component)
{
    if (!component) return;
    ValidateInsert(component);
    // One owner never holds two components of one name: FindComponent relies on it.
    if (!component->FName.empty() && FindComponent(component->FName))
        throw EComponentError(Format("A component named %s already exists", {component->FName}));
    // The checks above come first, so a refused component stays with its old owner. The old owner
    // must release it before Insert, or two unique_ptr lists would hold the same object.
    if (component->FOwner) component->FOwner->RemoveComponent(component);
    Insert(component);
    Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component)
{
    if (!component || component->FOwner != this) return;
    // Sent while the component is still in the list, so handlers can still look it up. Remove then
    // releases it without freeing, and the caller becomes responsible for it.
    Notification(component, opRemove);
    Remove(component);
}

void TComponent::Insert(TComponent* component)
{
    FComponents.emplace_back(component);
    component->FOwner = this;
}

void TComponent::Remove(TComponent* component)
{
    for (auto it = FComponents.begin(); it != FComponents.end(); ++it) {
        if (it->get() == component) {
            (void)it->release(); // the caller holds it and owns it again
            FComponents.erase(it);
            break;
        }
    }
    component->FOwner = nullptr;
}

void TComponent::DestroyComponents()
{
    while (!FComponents.empty()) {
        TComponent* last = FComponents.back().get();
        // Siblings that asked for notifications hear of it; the rest are going anyway.
        if (last->FComponentState & csFreeNotification)
            RemoveComponent(last);
        else
            Remove(last);
        // Both branches have cleared FOwner, so the destructor does not call back into this owner.
        // The loop takes the new last entry on each pass, so it copes with a destructor that
        // removes siblings.
        delete last;
    }
}

void TComponent::FreeNotification(TComponent* component)
{
    if (!component || component == this) return;
    // Components of one owner hear of each other through the owner's notification.
    if (!FOwner || component->FOwner != FOwner) {
        if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end()) {
            FFreeNotifies.push_back(component);
            // Makes the link mutual. The call back from there finds component already listed and
            // stops, so the recursion ends after one round with both lists and both flags set.
            // Siblings skip the lists and set just the flag, which DestroyComponents reads.
            component->FreeNotification(this);
        }
    }
    FComponentState |= csFreeNotification;
}

void TComponent::RemoveNotification(TComponent* component)
{
    FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), component), FFreeNotifies.end());
}

void TComponent::RemoveFreeNotification(TComponent* component)
{
    if (!component) return;
    RemoveNotification(component);
    component->RemoveNotification(this);
}

void TComponent::Notification(TComponent* component, TOperation operation)
{
    if (operation == opRemove && component) RemoveFreeNotification(component);
    // Owned components may remove themselves or siblings while we walk.
    size_t i = FComponents.size();
    while (i > 0) {
        --i;
        // Brings the index back into range after a call that shortened the list. With five
        // components, if the call on index 4 leaves two, the next index 3 is too high and becomes
        // 1. Going backwards also means that removing the current entry shifts none that are still
        // to come.
        if (i >= FComponents.size()) {
            if (FComponents.empty()) break;
            i = FComponents.size() - 1;
        }
        FComponents[i]->Notification(component, operation);
    }
}

// ---------------------------------------------------------------- TCollection

TCollectionItem::TCollectionItem(TCollection* collection)
{
    if (collection) SetCollection(collection);
}

TCollectionItem::~TCollectionItem()
{
    // Derived destructors have run by now, so a Notify override called through RemoveItem may use
    // only what TCollectionItem itself holds.
    if (FCollection) FCollection->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* collection)
{
    if (collection == FCollection) return;
    // RemoveItem releases the item rather than freeing it, so it survives the move. The new
    // collection gives it a fresh ID from its own counter and puts it last.
    if (FCollection) FCollection->RemoveItem(this);
    if (collection) collection->InsertItem(this);
}

int TCollectionItem::Index() const
{
    if (!FCollection) return -1;
    const auto& items = FCollection->FItems;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == this) return static_cast<int>(i);
    return -1;
}

void TCollectionItem::SetIndex(int value)
{
    int cur = Index();
    if (cur < 0 || cur == value) return;
    auto& items = FCollection->FItems;
    if (value < 0 || value >= static_cast<int>(items.size()))
        throw EListError(Format("List index out of bounds (%d)", {value}));
    // The item is taken out before the insert, so value is its final position. Moving A from 0 to
    // 2 in A, B, C, D leaves B, C, D and then gives B, C, A, D. IDs do not change.
    std::unique_ptr<TCollectionItem> self = std::move(items[static_cast<size_t>(cur)]);
    items.erase(items.begin() + cur);
    items.insert(items.begin() + value, std::move(self));
    Changed(true);
}

void TCollectionItem::Changed(bool allItems)
{
    if (FCollection && FCollection->FUpdateCount == 0) FCollection->Update(allItems ? nullptr : this);
}

TCollection::TCollection(TItemFactory itemClass) : FItemClass(std::move(itemClass)) { }

TCollection::~TCollection()
{
    FUpdateCount = 1; // no Update calls while going
    while (!FItems.empty()) {
        TCollectionItem* last = FItems.back().release();
        FItems.pop_back();
        // Cleared before the delete so that the item's destructor skips RemoveItem. No Notify call
        // is made for items freed this way.
        last->FCollection = nullptr;
        delete last;
    }
}

TCollectionItem* TCollection::Items(int index) const
{
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", {index}));
    return FItems[static_cast<size_t>(index)].get();
}

TCollectionItem* TCollection::Add()
{
    if (!FItemClass) throw EInvalidOperation("Collection has no item class");
    TCollectionItem* item = FItemClass(this);
    // A factory made by ItemClassOf passes the collection to the item's constructor, which has
    // normally joined it already; a factory that makes a loose item is completed here. In the
    // first case cnAdded goes out before the derived item is fully built.
    if (item->FCollection != this) item->SetCollection(this);
    return item;
}

TCollectionItem* TCollection::Insert(int index)
{
    // Index equal to Count is allowed and appends: Add puts the item there and SetIndex finds
    // nothing to move. The surrounding update block turns the two changes into one Update, and the
    // catch keeps the count balanced when either step throws.
    if (index < 0 || index > Count()) throw EListError(Format("List index out of bounds (%d)", {index}));
    BeginUpdate();
    TCollectionItem* item = nullptr;
    try {
        item = Add();
        item->SetIndex(index);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    return item;
}

void TCollection::Delete(int index)
{
    TCollectionItem* item = Items(index);
    // Sent while the item is whole. Its destructor then causes a cnExtracting as well, so one
    // Delete gives two notifications, whereas Clear gives only the second for each item.
    Notify(item, TCollectionNotification::cnDeleting);
    delete item; // removes itself
}

void TCollection::Clear()
{
    if (FItems.empty()) return;
    BeginUpdate();
    try {
        while (!FItems.empty()) delete FItems.back().get();
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int id) const
{
    for (const auto& item : FItems)
        if (item->FID == id) return item.get();
    return nullptr;
}

void TCollection::Assign(const TPersistent* source)
{
    auto* other = dynamic_cast<const TCollection*>(source);
    if (!other) {
        TPersistent::Assign(source);
        return;
    }
    // Assigning to itself must stop here, because the Clear below would empty the source before it
    // was read.
    if (other == this) return;
    BeginUpdate();
    try {
        Clear();
        // The copies get new IDs, as the counter is not reset by Clear. If copying an item throws,
        // the old items are gone and those added so far remain, including the one that failed.
        for (const auto& item : other->FItems) Add()->Assign(item.get());
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TCollection::EndUpdate()
{
    // Nested blocks count, so only the outermost EndUpdate reports, and it does so even if nothing
    // changed. A call without a matching BeginUpdate is ignored and cannot take the count below
    // zero.
    if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TCollection::Changed()
{
    if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* item)
{
    FItems.emplace_back(item);
    item->FCollection = this;
    item->FID = FNextID++;
    // Comes after the list, owner and ID are set, so a handler can already ask the item for its
    // Index and ID.
    Notify(item, TCollectionNotification::cnAdded);
    Changed();
}

void TCollection::RemoveItem(TCollectionItem* item)
{
    Notify(item, TCollectionNotification::cnExtracting);
    for (auto it = FItems.begin(); it != FItems.end(); ++it) {
        if (it->get() == item) {
            (void)it->release(); // the caller holds the item and owns it again
            FItems.erase(it);
            break;
        }
    }
    item->FCollection = nullptr;
    // Reported after the item has left, so Update sees the shorter list, while cnExtracting above
    // still saw the item in its place.
    Changed();
}

} // namespace fmx
