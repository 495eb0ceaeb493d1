#pragma once
// The object model: TObject, TPersistent, TComponent with ownership, names and free
// notifications, TCollection of owned items, and the insertion-ordered TDictionary.

#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/core/sysutils.h"

namespace fmx {

class TObject;
class TComponent;
class TFiler;

// A class as a run-time value: its name, unit and parent, how to recognise instances
// and, for concrete classes, how to make one. Declared in a class body by FMX_CLASS_INFO.
struct TClassInfo {
    std::string_view Name;              // "TMeshDef"
    std::string_view UnitName;          // "Vantrel.DefTypes"
    const TClassInfo* Parent = nullptr; // the nearest ancestor that declares its class info
    bool (*IsInstance)(const TObject*) = nullptr;
    TObject* (*Create)(TComponent* owner) = nullptr; // null for abstract classes
    std::string QualifiedName() const;
    // This class or one derived from it.
    bool InheritsFrom(const TClassInfo* other) const;
};
using TClass = const TClassInfo*;

class TObject
{
public:
    TObject() = default;
    TObject(const TObject&) : TObject() { }
    TObject& operator=(const TObject&) { return *this; }
    virtual ~TObject();

    // The class name without namespace ("TComponent"), from the C++ type.
    std::string ClassName() const;
    // "Unit.TName" when the object's own class declares FMX_CLASS_INFO, else ClassName().
    std::string QualifiedClassName() const;
    // The run-time class: the nearest class (this one or an ancestor) that declares
    // FMX_CLASS_INFO; TObject's own otherwise.
    virtual TClass ClassType() const { return ClassInfo(); }
    static TClass ClassInfo();
    bool InheritsFrom(TClass cls) const { return cls && cls->IsInstance && cls->IsInstance(this); }

private:
    friend class TMonitor;
    // The object's monitor (a recursive mutex), made on first TMonitor::Enter.
    mutable std::atomic<void*> FMonitor{nullptr};
};

// Frees an object the caller owns and clears the reference first, as the platform does,
// so that code run by the destructor never sees the dying object through it.
template <class T> void FreeAndNil(T*& obj)
{
    T* p = obj;
    obj = nullptr;
    delete p;
}

// Declares the run-time class of a TObject descendant, inside its class body:
//   class TMeshDef : public TCustomDef { FMX_CLASS_INFO(TMeshDef, TCustomDef, "Vantrel.DefTypes") ... };
// A class with a public constructor taking a TComponent* owner (or none) gets a factory,
// so that it can be made from its registered name.
#define FMX_CLASS_INFO(Class, ParentClass, Unit)                                                                       \
public:                                                                                                                \
    static ::fmx::TClass ClassInfo()                                                                                   \
    {                                                                                                                  \
        static const ::fmx::TClassInfo info{#Class, Unit, ParentClass::ClassInfo(),                                    \
            [](const ::fmx::TObject* o) { return dynamic_cast<const Class*>(o) != nullptr; },                          \
            ::fmx::detail::FactoryOf<Class>()};                                                                        \
        return &info;                                                                                                  \
    }                                                                                                                  \
    ::fmx::TClass ClassType() const override { return ClassInfo(); }                                                   \
                                                                                                                       \
private:

namespace detail {
template <class T> constexpr TObject* (*FactoryOf())(TComponent*)
{
    if constexpr (std::is_abstract_v<T>)
        return nullptr;
    else if constexpr (std::is_constructible_v<T, TComponent*>)
        return [](TComponent* owner) -> TObject* { return new T(owner); };
    else if constexpr (std::is_default_constructible_v<T>)
        return [](TComponent*) -> TObject* { return new T(); };
    else
        return nullptr;
}
} // namespace detail

// The class registry used for streaming and for look-ups by qualified name.
// Registration happens in the start-up init functions; look-ups may run anywhere. The
// registry keeps the class info's own names, so a class info outlives its registration.
void RegisterClass(TClass cls);
void UnRegisterClass(TClass cls);
// By qualified name ("Vantrel.DefTypes.TMeshDef") or plain class name; null when unknown.
TClass FindClassByName(std::string_view name);

class EComponentError : public Exception
{
public:
    using Exception::Exception;
};

class TPersistent : public TObject
{
    FMX_CLASS_INFO(TPersistent, TObject, "System.Classes")
public:
    // Copies from source. Classes that can take a given source override Assign; classes
    // that can fill a given target override AssignTo. Neither: EConvertError
    // "Cannot assign a <source> to a <target>".
    virtual void Assign(const TPersistent* source);

protected:
    friend class TReader;
    friend class TWriter;
    // The data that the form stream keeps besides the published properties (framework/core/filer.h).
    virtual void DefineProperties(TFiler&) { }
    virtual void AssignTo(TPersistent* dest) const;
    [[noreturn]] void AssignError(const TPersistent* source) const;
};

enum TOperation { opInsert, opRemove };

enum TComponentStateFlag : uint32_t {
    csLoading = 1u << 0,
    csReading = 1u << 1,
    csWriting = 1u << 2,
    csDestroying = 1u << 3,
    csDesigning = 1u << 4,
    csAncestor = 1u << 5,
    csUpdating = 1u << 6,
    csFixups = 1u << 7,
    csFreeNotification = 1u << 8,
    csInline = 1u << 9,
    csDesignInstance = 1u << 10,
};
using TComponentState = uint32_t;

// A component is owned by its Owner (which frees it) or by whoever created it without
// one. Create owned components with `new TX(owner)`: the owner takes them over. Deleting
// an owned component removes it from its owner first.
class TComponent : public TPersistent
{
    FMX_CLASS_INFO(TComponent, TPersistent, "System.Classes")
public:
    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    // Raises EComponentError for a name that is not an identifier or that the owner has.
    virtual void SetName(const std::string& newName);
    intptr_t Tag() const { return FTag; }
    void SetTag(intptr_t tag) { FTag = tag; }

    TComponentState ComponentState() const { return FComponentState; }
    bool HasState(TComponentStateFlag flag) const { return (FComponentState & flag) != 0; }
    void SetDesigning(bool value);

    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int index) const;
    int ComponentIndex() const;
    // Owned component by name, case-insensitive; null for an empty name or none.
    TComponent* FindComponent(std::string_view name) const;

    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);
    // Frees the owned components, last first. Destructors of derived classes call it
    // when their children must go while the derived part still exists.
    void DestroyComponents();
    // Marks the component and its owned components as being destroyed.
    void Destroying();

    // Called once streaming has filled the component; clears csLoading.
    virtual void Loaded() { SetComponentStateFlag(csLoading, false); }

    // After this, component receives Notification(this, opRemove) when this is freed
    // (and this is told when component is freed).
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

protected:
    friend class TReader; // sets the loading and reading states
    // opInsert / opRemove of an owned component, and the free notifications. The base
    // passes it on to the owned components; overrides call it.
    virtual void Notification(TComponent* component, TOperation operation);
    virtual void ValidateRename(TComponent* component, const std::string& curName, const std::string& newName);
    virtual void ValidateInsert(TComponent*) { }
    void SetComponentStateFlag(TComponentStateFlag flag, bool on);

private:
    void Insert(TComponent* component);
    void Remove(TComponent* component);
    void RemoveNotification(TComponent* component);

    TComponent* FOwner = nullptr;
    std::string FName;
    intptr_t FTag = 0;
    TComponentState FComponentState = 0;
    std::vector<std::unique_ptr<TComponent>> FComponents; // freed by DestroyComponents
    std::vector<TComponent*> FFreeNotifies;               // not owned
};

// Global component names (forms and the like), as the platform keeps them: look-up
// procedures that the user-interface layer registers, and an optional hook that decides
// alone whether a name is unique.
using TFindGlobalComponent = TComponent* (*)(std::string_view name);
void RegisterFindGlobalComponentProc(TFindGlobalComponent proc);
void UnregisterFindGlobalComponentProc(TFindGlobalComponent proc);
// The first component a registered procedure finds under that name; null when none.
TComponent* FindGlobalComponent(std::string_view name);
using TIsUniqueGlobalComponentName = bool (*)(std::string_view name);
extern std::atomic<TIsUniqueGlobalComponentName> IsUniqueGlobalComponentNameProc;

// True when text is a valid Pascal identifier (letter or '_', then letters, digits, '_').
bool IsValidIdent(std::string_view text);

class TCollection;

enum class TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TCollectionItem : public TPersistent
{
    FMX_CLASS_INFO(TCollectionItem, TPersistent, "System.Classes")
public:
    // Adds itself to collection when given (the collection then owns it).
    explicit TCollectionItem(TCollection* collection);
    ~TCollectionItem() override;
    TCollectionItem(const TCollectionItem&) = delete;
    TCollectionItem& operator=(const TCollectionItem&) = delete;

    TCollection* Collection() const { return FCollection; }
    // Moves the item to another collection (null: the caller owns it afterwards).
    void SetCollection(TCollection* collection);
    int ID() const { return FID; }
    int Index() const;
    void SetIndex(int value);
    virtual std::string DisplayName() const { return ClassName(); }

protected:
    // Tells the collection that this item changed (all items when allItems).
    void Changed(bool allItems);

private:
    friend class TCollection;
    TCollection* FCollection = nullptr;
    int FID = 0;
};

// A list of owned items of one class; Add makes an item of that class.
class TCollection : public TPersistent
{
    FMX_CLASS_INFO(TCollection, TPersistent, "System.Classes")
public:
    using TItemFactory = std::function<TCollectionItem*(TCollection*)>;
    template <class T> static TItemFactory ItemClassOf()
    {
        return [](TCollection* c) -> TCollectionItem* { return new T(c); };
    }

    explicit TCollection(TItemFactory itemClass);
    ~TCollection() override;
    TCollection(const TCollection&) = delete;
    TCollection& operator=(const TCollection&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    TCollectionItem* Items(int index) const;
    template <class T> T* ItemAs(int index) const { return static_cast<T*>(Items(index)); }
    TCollectionItem* Add();
    TCollectionItem* Insert(int index);
    void Delete(int index);
    void Clear();
    TCollectionItem* FindItemID(int id) const;
    // Clears and adds one item per source item, each Assign-ed from it.
    void Assign(const TPersistent* source) override;

    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }
    virtual TPersistent* Owner() const { return nullptr; }

protected:
    // An item changed (null: the whole collection). Runs outside BeginUpdate/EndUpdate.
    virtual void Update(TCollectionItem*) { }
    virtual void Notify(TCollectionItem*, TCollectionNotification) { }
    void Changed();

private:
    friend class TCollectionItem;
    void InsertItem(TCollectionItem* item);
    void RemoveItem(TCollectionItem* item);

    TItemFactory FItemClass;
    std::vector<std::unique_ptr<TCollectionItem>> FItems;
    int FNextID = 0;
    int FUpdateCount = 0;
};

// A collection that knows the object it belongs to.
class TOwnedCollection : public TCollection
{
public:
    TOwnedCollection(TPersistent* owner, TItemFactory itemClass) : TCollection(std::move(itemClass)), FOwner(owner) { }
    TPersistent* Owner() const override { return FOwner; }

private:
    TPersistent* FOwner;
};

template <class K, class V> struct TPair {
    K Key;
    V Value;
};

// ASCII case-insensitive hashing and comparison for text keys.
struct TIStringHash {
    size_t operator()(std::string_view s) const noexcept;
};
struct TIStringEqual {
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};
bool SameText(std::string_view a, std::string_view b) noexcept;
// One byte in lower case if it is an ASCII letter.
inline char LowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// The text with its ASCII letters in lower case; other bytes (UTF-8 included) stay, so the
// result does not depend on the C locale.
std::string LowerCase(std::string_view AText);

// A dictionary that enumerates in insertion order, so that whatever is written from it
// comes out the same every time. Add of a present key raises EListError
// "Duplicates not allowed"; Items of a missing key raises EListError "Item not found".
template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>> class TDictionary : public TObject
{
public:
    using TPairType = TPair<K, V>;
    using iterator = typename std::list<TPairType>::iterator;
    using const_iterator = typename std::list<TPairType>::const_iterator;

    TDictionary() = default;
    TDictionary(const TDictionary& other)
    {
        for (const auto& p : other) Add(p.Key, p.Value);
    }
    TDictionary& operator=(const TDictionary& other)
    {
        if (this != &other) {
            Clear();
            for (const auto& p : other) Add(p.Key, p.Value);
        }
        return *this;
    }
    ~TDictionary() override
    {
        // Notifications are virtual: a derived class that acts on removal clears
        // itself in its own destructor; here the entries just go.
        FIndex.clear();
        FList.clear();
    }

    int Count() const { return static_cast<int>(FList.size()); }
    bool IsEmpty() const { return FList.empty(); }

    void Add(const K& key, V value)
    {
        if (FIndex.find(key) != FIndex.end()) throw EListError("Duplicates not allowed");
        FList.push_back(TPairType{key, std::move(value)});
        auto it = std::prev(FList.end());
        FIndex.emplace(it->Key, it);
        KeyNotify(it->Key, TCollectionNotification::cnAdded);
        ValueNotify(it->Value, TCollectionNotification::cnAdded);
    }
    // Replaces the value of a present key in place (its position is kept).
    void AddOrSetValue(const K& key, V value)
    {
        auto found = FIndex.find(key);
        if (found == FIndex.end()) {
            Add(key, std::move(value));
            return;
        }
        V old = std::move(found->second->Value);
        found->second->Value = std::move(value);
        ValueNotify(old, TCollectionNotification::cnDeleting);
        ValueNotify(found->second->Value, TCollectionNotification::cnAdded);
    }
    bool ContainsKey(const K& key) const { return FIndex.find(key) != FIndex.end(); }
    bool ContainsValue(const V& value) const
    {
        for (const auto& p : FList)
            if (p.Value == value) return true;
        return false;
    }
    bool TryGetValue(const K& key, V& value) const
    {
        auto found = FIndex.find(key);
        if (found == FIndex.end()) return false;
        value = found->second->Value;
        return true;
    }
    // The stored value, or null; valid until the entry is removed.
    V* Find(const K& key)
    {
        auto found = FIndex.find(key);
        return found == FIndex.end() ? nullptr : &found->second->Value;
    }
    const V* Find(const K& key) const
    {
        auto found = FIndex.find(key);
        return found == FIndex.end() ? nullptr : &found->second->Value;
    }
    V& Items(const K& key)
    {
        V* v = Find(key);
        if (!v) throw EListError("Item not found");
        return *v;
    }
    const V& Items(const K& key) const
    {
        const V* v = Find(key);
        if (!v) throw EListError("Item not found");
        return *v;
    }
    void SetItems(const K& key, V value)
    {
        V* v = Find(key);
        if (!v) throw EListError("Item not found");
        V old = std::move(*v);
        *v = std::move(value);
        ValueNotify(old, TCollectionNotification::cnDeleting);
        ValueNotify(*v, TCollectionNotification::cnAdded);
    }
    void Remove(const K& key)
    {
        auto found = FIndex.find(key);
        if (found == FIndex.end()) return;
        auto it = found->second;
        FIndex.erase(found);
        TPairType pair = std::move(*it);
        FList.erase(it);
        KeyNotify(pair.Key, TCollectionNotification::cnDeleting);
        ValueNotify(pair.Value, TCollectionNotification::cnDeleting);
    }
    // Takes the entry out without the deleting notification.
    std::optional<TPairType> ExtractPair(const K& key)
    {
        auto found = FIndex.find(key);
        if (found == FIndex.end()) return std::nullopt;
        auto it = found->second;
        FIndex.erase(found);
        TPairType pair = std::move(*it);
        FList.erase(it);
        KeyNotify(pair.Key, TCollectionNotification::cnExtracting);
        ValueNotify(pair.Value, TCollectionNotification::cnExtracting);
        return pair;
    }
    void Clear()
    {
        std::list<TPairType> old;
        old.swap(FList);
        FIndex.clear();
        for (auto& p : old) {
            KeyNotify(p.Key, TCollectionNotification::cnDeleting);
            ValueNotify(p.Value, TCollectionNotification::cnDeleting);
        }
    }

    std::vector<K> Keys() const
    {
        std::vector<K> r;
        r.reserve(FList.size());
        for (const auto& p : FList) r.push_back(p.Key);
        return r;
    }
    std::vector<V> Values() const
    {
        std::vector<V> r;
        r.reserve(FList.size());
        for (const auto& p : FList) r.push_back(p.Value);
        return r;
    }

    iterator begin() { return FList.begin(); }
    iterator end() { return FList.end(); }
    const_iterator begin() const { return FList.begin(); }
    const_iterator end() const { return FList.end(); }

protected:
    virtual void KeyNotify(const K&, TCollectionNotification) { }
    virtual void ValueNotify(const V&, TCollectionNotification) { }

private:
    std::list<TPairType> FList;
    std::unordered_map<K, iterator, Hash, Eq> FIndex;
};

} // namespace fmx
