/*
 * Models branching conversations as a tree of owned collections and holds the state needed to play
 * them. A system owns dialogues, a dialogue owns characters and items, and an item owns events and
 * further items. The node classes build on one another: first ident, enabled flag and position,
 * then parameters, then child items. Links across the tree, such as an item's character or an
 * event's scope, are stored as text beside the nodes, so they can be saved and loaded. While a
 * dialogue runs, it keeps the current item and its paused items, items keep their own started flag
 * and timer, and the system offers the callbacks through which an application follows along.
 */
#pragma once
// Dialogue systems: dialogues with characters and a tree of items (questions, answers, flow
// lines, references), item events, their XML file and the run time that drives them on
// main-thread timers.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/classes.h"
#include "framework/core/rtti.h"
#include "framework/core/streams.h"
#include "framework/core/sysutils.h"
#include "framework/math/math3d.h"
#include "lib/gamedata/game_data_text.h"
#include "lib/gamedata/language_map.h"
#include "lib/gamedata/parameters_map.h"

namespace fmx {
class TTimer;
}

namespace vantrel {

class TQd_XmlElement;
class TVantrelDialogueSystem;
class TVantrelDialogue;
class TVantrelDialogueItem;
class TVantrelDialogueItemEvent;
class TVantrelDialogueCharacter;

// The values index the name table that the reader and writer use for the kind attribute: Question
// is 1, and entry 1 is "question". Inserting, moving or removing a value needs the same change in
// that table.
enum class TVantrelDialogueItemKind : uint8_t { None, Question, Answer, Flow, Reference };
// Also an index into a name table of the same order. ObjProperty is value 6 and entry 6 reads
// "property", so the file's spelling differs from the enum name there.
enum class TVantrelDialogueEventKind : uint8_t {
    Text,
    Image,
    Audio,
    Video,
    Animation,
    Method,
    ObjProperty,
    Redirect,
    Timer,
    Misc
};
// Undefined has to stay first: the reader sets it up front and searches the trigger names from
// index 1, so a missing or unknown trigger ends as Undefined.
enum class TVantrelDialogueEventTrigger : uint8_t { Undefined, OnBegin, OnEnd, OnTimeout };

class EVantrelDialogueReaderException : public fmx::Exception
{
public:
    using Exception::Exception;
};

// Objects that events address by name; not owned.
class TVantrelDialogueVariables : public fmx::TDictionary<std::string, fmx::TObject*>
{
public:
    // With nil the content stays.
    void Assign(const TVantrelDialogueVariables* ASource);
};

class TVantrelDialogueParameters : public TVantrelParametersMap
{ };

// What Method and ObjProperty events may reach. A file names methods and properties by text;
// only those the application listed here (per class, with their argument kinds) are ever
// called or set.
class TVantrelDialogueScriptTable
{
public:
    using TMethodCode = std::function<void(fmx::TObject* AInstance, const std::vector<fmx::TValue>& AArgs)>;
    using TPropertyCode = std::function<void(fmx::TObject* AInstance, const fmx::TValue& AValue)>;

    // Arguments are checked against AArgKinds (count and kind; an integer is accepted for a
    // float or 64-bit integer argument) before ACode runs.
    void AllowMethod(
        fmx::TClass AClass, const std::string& AName, std::vector<fmx::TTypeKind> AArgKinds, TMethodCode ACode);
    // The value is checked against AKind (same widening) before ACode runs.
    void AllowProperty(fmx::TClass AClass, const std::string& AName, fmx::TTypeKind AKind, TPropertyCode ACode);
    void Clear();

    // False when the class (or an ancestor) lists no method of that name. Raises
    // EInvalidCast for a wrong number or kind of arguments; ACode's errors pass on.
    bool Invoke(fmx::TObject* AInstance, const std::string& AName, const std::vector<fmx::TValue>& AArgs) const;
    // Const, like Invoke: a call may change the instance but leaves the lists of allowed entries
    // as they are.
    bool SetProperty(fmx::TObject* AInstance, const std::string& AName, const fmx::TValue& AValue) const;

private:
    // One allowed method. ArgKinds holds a kind per argument in call order, so its size is also
    // the number of arguments a call has to bring; an empty list stands for a method without
    // arguments.
    struct TMethod {
        fmx::TClass Class;
        std::string Name;
        std::vector<fmx::TTypeKind> ArgKinds;
        TMethodCode Code;
    };
    struct TProperty {
        fmx::TClass Class;
        std::string Name;
        fmx::TTypeKind Kind;
        TPropertyCode Code;
    };
    // An entry can match through an ancestor of the instance's class as well as the class itself,
    // which a lookup by one exact key could not answer.
    std::vector<TMethod> FMethods;
    std::vector<TProperty> FProperties;
};

// ------------------------------------------------------------------ collections

class TVantrelDialogueSystemCollection : public fmx::TOwnedCollection
{
public:
    using TOwnedCollection::TOwnedCollection;
    // The owner as a system; null without owner; EInvalidCast for an owner of another class.
    virtual TVantrelDialogueSystem* DialogueSystem() const;
};

class TVantrelDialogueCollection : public TVantrelDialogueSystemCollection
{
public:
    explicit TVantrelDialogueCollection(TVantrelDialogueSystem* AOwner);
    TVantrelDialogue* Items(int AIndex) const;
    // The new node belongs to this collection. The caller gets a pointer to fill it in and must
    // not delete it.
    TVantrelDialogue* Add();
};

// Base for the collections that sit below a dialogue. Their owner is a node and not the system, so
// the inherited DialogueSystem, which casts the owner to a system, would raise EInvalidCast; the
// override has to go through the dialogue instead.
class TVantrelDialogueCustomCollection : public TVantrelDialogueSystemCollection
{
public:
    using TVantrelDialogueSystemCollection::TVantrelDialogueSystemCollection;
    virtual TVantrelDialogue* Dialogue() const;
    TVantrelDialogueSystem* DialogueSystem() const override;
};

class TVantrelDialogueCharacterCollection : public TVantrelDialogueCustomCollection
{
public:
    explicit TVantrelDialogueCharacterCollection(TVantrelDialogue* AOwner);
    TVantrelDialogueCharacter* Items(int AIndex) const;
    TVantrelDialogueCharacter* Add();
};

// Can hang from a dialogue or from another item, so the way up to the dialogue may take several
// steps. For an item on the second level, the collection's owner is an item, and that item's own
// collection belongs to the dialogue.
class TVantrelDialogueItemCollection : public TVantrelDialogueCustomCollection
{
public:
    // Owner: a dialogue or an item.
    explicit TVantrelDialogueItemCollection(fmx::TPersistent* AOwner);
    TVantrelDialogueItem* Items(int AIndex) const;
    TVantrelDialogueItem* Add();
    TVantrelDialogue* Dialogue() const override;
    TVantrelDialogueSystem* DialogueSystem() const override;
    // Typed as the general collection item because the owner may be a dialogue or an item; a
    // caller that needs one of the two has to test with a cast.
    virtual fmx::TCollectionItem* Parent() const;
};

class TVantrelDialogueItemEventCollection : public TVantrelDialogueCustomCollection
{
public:
    explicit TVantrelDialogueItemEventCollection(TVantrelDialogueItem* AOwner);
    TVantrelDialogueItemEvent* Items(int AIndex) const;
    TVantrelDialogueItemEvent* Add();
    // The way up from an event starts here: the constructor takes an item as owner, and the
    // dialogue and the system lie above that item.
    virtual TVantrelDialogueItem* DialogueItem() const;
    TVantrelDialogue* Dialogue() const override;
    TVantrelDialogueSystem* DialogueSystem() const override;
};

// ------------------------------------------------------------------ nodes

class TVantrelDialogueCustomItem : public fmx::TCollectionItem
{
    FMX_CLASS_INFO(TVantrelDialogueCustomItem, fmx::TCollectionItem, "Vantrel.Utils.Dialogues")
public:
    explicit TVantrelDialogueCustomItem(fmx::TCollection* ACollection);

    // Class name, "_" and a number below 10000; unique within the node's system when it has one.
    std::string GetRandomId() const;
    // Pure, and neither the parameterized nor the parent class below implements it, so those
    // layers stay abstract. Dialogues, items, events and characters each supply their own.
    virtual fmx::TCollectionItem* Clone(fmx::TCollection* ACollection) const = 0;

    const std::string& Ident() const { return FIdent; }
    void SetIdent(const std::string& AValue) { FIdent = AValue; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    const fmx::TPointF& Position() const { return FPosition; }
    void SetPosition(const fmx::TPointF& AValue) { FPosition = AValue; }
    fmx::TObject* UIElement() const { return FUIElement; }
    // Keeps a bare pointer, and this class declares no destructor that could free it. Whoever owns
    // the element has to clear the pointer before the element goes away.
    void SetUIElement(fmx::TObject* AValue) { FUIElement = AValue; }
    // A node can exist without a system, which is why GetRandomId promises uniqueness just for
    // nodes that have one. Check the result before using it.
    TVantrelDialogueSystem* DialogueSystem() const;

    // What the node stores in a component stream beside its published properties.
    virtual void WriteExtraProperties(TVantrelExtraProperties& AProps) const;
    // Raises EInvalidCast for a map text that is not a JSON object.
    virtual void ReadExtraProperty(const std::string& AName, const std::string& AText);

protected:
    // Copies from this node into ADest, so this is the source and stays const. Each node class
    // that adds stored fields overrides it for its own part; a new field has to be added to that
    // override too, or copies will lack it.
    void AssignTo(fmx::TPersistent* ADest) const override;

private:
    std::string FIdent;
    // The file format relies on this default: the writer stores the enabled attribute for false
    // alone, and the reader leaves the field as it is when the attribute is absent.
    bool FEnabled = true;
    fmx::TPointF FPosition{0, 0};
    fmx::TObject* FUIElement = nullptr;
};

class TVantrelDialogueParameterizedItem : public TVantrelDialogueCustomItem
{
    FMX_CLASS_INFO(TVantrelDialogueParameterizedItem, TVantrelDialogueCustomItem, "Vantrel.Utils.Dialogues")
public:
    using TVantrelDialogueCustomItem::TVantrelDialogueCustomItem;

    // Hands out the map itself and not a copy, so changes made through it take effect in the node
    // at once.
    TVantrelDialogueParameters& Parameters() { return FParameters; }
    const TVantrelDialogueParameters& Parameters() const { return FParameters; }
    void SetParameters(const TVantrelDialogueParameters& AValue) { FParameters.Assign(&AValue); }
    // A name that exists already gets the new value, so a file that repeats a parameter ends up
    // with the last one.
    void AddParameter(const std::string& AName, const fmx::TValue& AValue) { FParameters.AddOrSetValue(AName, AValue); }
    fmx::TValue GetParameter(const std::string& AName) const;
    void RemoveParameter(const std::string& AName) { FParameters.Remove(AName); }

    void WriteExtraProperties(TVantrelExtraProperties& AProps) const override;
    void ReadExtraProperty(const std::string& AName, const std::string& AText) override;

protected:
    void AssignTo(fmx::TPersistent* ADest) const override;

private:
    TVantrelDialogueParameters FParameters;
};

// Common part of dialogues and items, the two node types with children. Code that fills or walks
// the tree can recurse over this type; the reader, for example, adds a new item through the
// parent's Items whichever of the two the parent is.
class TVantrelDialogueParentItem : public TVantrelDialogueParameterizedItem
{
    FMX_CLASS_INFO(TVantrelDialogueParentItem, TVantrelDialogueParameterizedItem, "Vantrel.Utils.Dialogues")
public:
    // Raises the plain exception "invalid collection type - ..." for another collection.
    explicit TVantrelDialogueParentItem(fmx::TCollection* ACollection);
    ~TVantrelDialogueParentItem() override;

    // Null once FreeItems has run, so code that can be reached during destruction has to check it.
    TVantrelDialogueItemCollection* Items() const { return FItems.get(); }
    void SetItems(const TVantrelDialogueItemCollection* AValue);
    virtual void UnrefCharacter(const TVantrelDialogueCharacter* ACharacter);

    TVantrelDialogueItem* FindItem(const std::string& AId) const;
    int FindItemIndex(const std::string& AId) const;
    std::vector<TVantrelDialogueItem*> GetAvailableItems() const;
    void ClearItems();

protected:
    void AssignTo(fmx::TPersistent* ADest) const override;
    // Frees the child items first (a derived destructor needs them gone while it still exists).
    void FreeItems() { FItems.reset(); }

private:
    // As a member of the base class it would by default be destroyed after the members of derived
    // classes are gone. FreeItems exists so that a derived destructor can bring this forward.
    std::unique_ptr<TVantrelDialogueItemCollection> FItems;
};

// Root of one conversation and keeper of its run state. The started and paused flags and the
// current item have getters but no public setters, and the writer does not save them, so a
// dialogue read from a file is neither started nor paused.
class TVantrelDialogue : public TVantrelDialogueParentItem
{
    FMX_CLASS_INFO(TVantrelDialogue, TVantrelDialogueParentItem, "Vantrel.Utils.Dialogues")
public:
    explicit TVantrelDialogue(fmx::TCollection* ACollection);
    ~TVantrelDialogue() override;

    fmx::TCollectionItem* Clone(fmx::TCollection* ACollection) const override;

    TVantrelDialogueCharacterCollection* Characters() const { return FCharacters.get(); }
    void SetCharacters(const TVantrelDialogueCharacterCollection* AValue);
    TVantrelDialogueItem* CurrentItem() const { return FCurrentItem; }
    bool Started() const { return FStarted; }
    bool Paused() const { return FPaused; }

    virtual void Start();
    virtual void Stop();
    // Toggles; only while started.
    virtual void Pause();
    virtual void Skip(bool ASingleSkip);
    virtual void StartItem(TVantrelDialogueItem* AItem);
    virtual void SelectItem(TVantrelDialogueItem* AItem);
    virtual TVantrelDialogueCharacter* FindCharacterById(const std::string& AId) const;
    virtual TVantrelDialogueCharacter* FindCharacterByName(const std::string& AName) const;

    // True once the destructor has freed the items (the character clean-up skips it).
    bool ItemsFreed() const { return Items() == nullptr; }

protected:
    void AssignTo(fmx::TPersistent* ADest) const override;

private:
    // Gives items access to the current item and the paused list, for which there is no public
    // setter.
    friend class TVantrelDialogueItem;
    // Being a member of the derived class, this would by default be destroyed before the items in
    // the base class, although items can point at characters. The destructor has to free the items
    // first to turn that order round.
    std::unique_ptr<TVantrelDialogueCharacterCollection> FCharacters;
    // Points into the item tree without owning anything, and is null while no item is current. It
    // must not outlive the item it refers to.
    TVantrelDialogueItem* FCurrentItem = nullptr;
    bool FStarted = false;
    bool FPaused = false;
    // Bare pointers to items that the tree owns. Code that frees items has to make sure none of
    // them stays listed here.
    std::vector<TVantrelDialogueItem*> FPausedItems;
};

// One class serves all kinds of item: the kind is a field and not a subclass, so it can change
// after creation. Some fields matter for certain kinds alone; the file, for instance, carries a
// reference just for items of kind Reference.
class TVantrelDialogueItem : public TVantrelDialogueParentItem
{
    FMX_CLASS_INFO(TVantrelDialogueItem, TVantrelDialogueParentItem, "Vantrel.Utils.Dialogues")
public:
    // Raises "invalid collection type - TVantrelDialogueCustomCollection expected, ..." outside
    // an item collection.
    explicit TVantrelDialogueItem(fmx::TCollection* ACollection);
    ~TVantrelDialogueItem() override;

    fmx::TCollectionItem* Clone(fmx::TCollection* ACollection) const override;
    std::string DisplayName() const override;
    void SetDisplayName(const std::string& AValue) { FDisplayName = AValue; }
    // Returns the stored field without going through the virtual DisplayName, for callers that
    // need exactly what SetDisplayName was given.
    const std::string& OwnDisplayName() const { return FDisplayName; }

    TVantrelDialogueItemKind Kind() const { return FKind; }
    void SetKind(TVantrelDialogueItemKind AValue) { FKind = AValue; }
    const std::string& Character() const { return FCharacter; }
    void SetCharacter(const std::string& AValue);
    // Not const, because it may resolve the character text to a node and keep the result. Use
    // ResolvedCharacter where no lookup may happen, such as during destruction.
    TVantrelDialogueCharacter* CharacterRef();
    void SetCharacterRef(TVantrelDialogueCharacter* AValue);
    // The resolved reference without resolving.
    TVantrelDialogueCharacter* ResolvedCharacter() const { return FCharacterRef; }
    const std::string& Reference() const { return FReference; }
    void SetReference(const std::string& AValue) { FReference = AValue; }
    int32_t DisplayTime() const { return FDisplayTime; }
    void SetDisplayTime(int32_t AValue) { FDisplayTime = AValue; }
    TVantrelDialogueItemEventCollection* Events() const { return FEvents.get(); }
    void SetEvents(const TVantrelDialogueItemEventCollection* AValue);
    TVantrelLanguageMap& Text() { return FText; }
    const TVantrelLanguageMap& Text() const { return FText; }
    fmx::TCollectionItem* Parent() const;
    TVantrelDialogue* Dialogue() const;
    bool IsStarted() const { return FStarted; }
    // Owned by the item and null as long as no timer has been created, so callers check for null
    // and do not free it.
    fmx::TTimer* Timer() const { return FTimer.get(); }

    std::vector<TVantrelDialogueItemEvent*> GetAvailableEvents(TVantrelDialogueEventTrigger ATrigger) const;
    TVantrelDialogueItemEvent* FindEventById(const std::string& AId) const;
    std::string GetCurrentText() const;
    virtual void Start();
    virtual void Stop(bool ADeep);
    virtual void StopItems(TVantrelDialogueItemKind AKind);
    virtual void StopEvents();
    // The display time has run out (the timer's handler).
    virtual void DoExecTimer();

    void WriteExtraProperties(TVantrelExtraProperties& AProps) const override;
    void ReadExtraProperty(const std::string& AName, const std::string& AText) override;

protected:
    void AssignTo(fmx::TPersistent* ADest) const override;

private:
    friend class TVantrelDialogue;
    friend class TVantrelDialogueParentItem;
    // Fits the timer's handler signature, drops the sender and calls the virtual DoExecTimer, so
    // an override there also takes effect when the timer fires.
    void OnTimer(fmx::TObject*) { DoExecTimer(); }
    void ExecuteEvents(TVantrelDialogueEventTrigger ATrigger);

    // New items start as Flow, but the reader sets None before it looks at the file. An item whose
    // kind attribute is missing or unknown therefore loads as None and not as Flow.
    TVantrelDialogueItemKind FKind = TVantrelDialogueItemKind::Flow;
    std::string FDisplayName;
    std::string FCharacter;
    // Resolved form of FCharacter, not owned. The text is what gets saved, so this pointer can be
    // dropped and looked up again, but it must not stay set once the character is freed.
    TVantrelDialogueCharacter* FCharacterRef = nullptr;
    std::string FReference;
    // The writer omits the value when it is zero or less, and the reader then leaves this default
    // in place.
    int32_t FDisplayTime = 0;
    std::unique_ptr<TVantrelDialogueItemEventCollection> FEvents;
    TVantrelLanguageMap FText;
    bool FStarted = false;
    // TTimer is just forward-declared in this header, and unique_ptr needs the complete type to
    // delete it. The item's destructor is therefore declared above and has to be defined where the
    // timer's header is included.
    std::unique_ptr<fmx::TTimer> FTimer;
};

class TVantrelDialogueItemEvent : public TVantrelDialogueParameterizedItem
{
    FMX_CLASS_INFO(TVantrelDialogueItemEvent, TVantrelDialogueParameterizedItem, "Vantrel.Utils.Dialogues")
public:
    explicit TVantrelDialogueItemEvent(fmx::TCollection* ACollection);

    fmx::TCollectionItem* Clone(fmx::TCollection* ACollection) const override;

    // Plain text taken over without a check that such an event exists, so the order in which
    // events are loaded does not matter.
    const std::string& OwnerEvent() const { return FOwnerEvent; }
    void SetOwnerEvent(const std::string& AValue) { FOwnerEvent = AValue; }
    TVantrelDialogueEventKind Kind() const { return FKind; }
    void SetKind(TVantrelDialogueEventKind AValue) { FKind = AValue; }
    TVantrelDialogueEventTrigger Trigger() const { return FTrigger; }
    void SetTrigger(TVantrelDialogueEventTrigger AValue) { FTrigger = AValue; }
    const std::string& Scope() const { return FScope; }
    void SetScope(const std::string& AValue) { FScope = AValue; }
    int32_t Iterations() const { return FIterations; }
    void SetIterations(int32_t AValue) { FIterations = AValue; }
    // Run-time value beside the stored Iterations. It has no public setter and is not written to
    // the file, so a loaded event starts at 0.
    int32_t IterationCount() const { return FIterationCount; }
    TVantrelLanguageMap& Data() { return FData; }
    const TVantrelLanguageMap& Data() const { return FData; }
    TVantrelDialogueItem* DialogueItem() const;

    std::string GetCurrentData() const;
    fmx::TObject* GetScopeObject();
    virtual void Execute();

    void WriteExtraProperties(TVantrelExtraProperties& AProps) const override;
    void ReadExtraProperty(const std::string& AName, const std::string& AText) override;

protected:
    void AssignTo(fmx::TPersistent* ADest) const override;

private:
    std::string FOwnerEvent;
    TVantrelDialogueEventKind FKind = TVantrelDialogueEventKind::Misc;
    // Applies to events made in code. Events read from a file get the trigger named there, or
    // Undefined when it is missing or unknown.
    TVantrelDialogueEventTrigger FTrigger = TVantrelDialogueEventTrigger::OnBegin;
    std::string FScope;
    int32_t FIterations = 0;
    int32_t FIterationCount = 0;
    TVantrelLanguageMap FData;
};

class TVantrelDialogueCharacter : public TVantrelDialogueParameterizedItem
{
    FMX_CLASS_INFO(TVantrelDialogueCharacter, TVantrelDialogueParameterizedItem, "Vantrel.Utils.Dialogues")
public:
    explicit TVantrelDialogueCharacter(fmx::TCollection* ACollection);
    ~TVantrelDialogueCharacter() override;

    fmx::TCollectionItem* Clone(fmx::TCollection* ACollection) const override;
    const std::string& Name() const { return FName; }
    // Stores the name unchecked, so two characters of a dialogue can share one. Use the ident
    // where a character has to be told apart.
    void SetName(const std::string& AValue) { FName = AValue; }

protected:
    void AssignTo(fmx::TPersistent* ADest) const override;

private:
    std::string FName;
};

// ------------------------------------------------------------------ the system

using TOnBeginDialogueItemEvent =
    std::function<void(TVantrelDialogueItemEvent* AEvent, fmx::TObject* AScope, bool& AHandled)>;
using TOnEndDialogueItemEvent = std::function<void(TVantrelDialogueItemEvent* AEvent, fmx::TObject* AScope)>;
using TOnBeginDialogueItem =
    std::function<void(TVantrelDialogueItem* AItem, const std::vector<TVantrelDialogueItem*>& AItems)>;
using TOnEndDialogueItem = std::function<void(TVantrelDialogueItem* AItem)>;
using TOnStartDialogue =
    std::function<void(TVantrelDialogue* ADialogue, const std::vector<TVantrelDialogueItem*>& AItems)>;
using TOnStopDialogue = std::function<void(TVantrelDialogue* ADialogue)>;
using TOnPauseDialogue = std::function<void(TVantrelDialogue* ADialogue)>;
using TOnSkippedDialogue =
    std::function<void(TVantrelDialogue* ADialogue, TVantrelDialogueItem* ABeginItem, TVantrelDialogueItem* AEndItem)>;
using TOnSkipAvailability =
    std::function<void(TVantrelDialogue* ADialogue, TVantrelDialogueItem* AItem, bool AIsAvailable)>;
using TOnBeginItemTimeout = std::function<void(TVantrelDialogueItem* AItem, int32_t ATime)>;
using TOnEndItemTimeout = std::function<void(TVantrelDialogueItem* AItem)>;

// Holds what all its dialogues share: language, variables, script table and callbacks. An
// application sets these up before it starts a dialogue, since loading a file brings in just the
// id, the language and the dialogues.
class TVantrelDialogueSystem : public fmx::TComponent
{
    FMX_CLASS_INFO(TVantrelDialogueSystem, fmx::TComponent, "Vantrel.Utils.Dialogues")
public:
    explicit TVantrelDialogueSystem(fmx::TComponent* AOwner = nullptr);
    ~TVantrelDialogueSystem() override;

    virtual TVantrelDialogueSystem* Clone(fmx::TComponent* AOwner) const;
    void Assign(const fmx::TPersistent* ASource) override;

    const std::string& Id() const { return FId; }
    void SetId(const std::string& AValue) { FId = AValue; }
    int32_t Language() const { return FLanguage; }
    // Just stores the index and raises no callback, so a display that should follow a change of
    // language has to be refreshed by the caller.
    void SetLanguage(int32_t AValue) { FLanguage = AValue; }
    std::string LanguageName() const { return LanguageIndexToId(FLanguage); }
    TVantrelDialogueCollection* Dialogues() const { return FDialogues.get(); }
    void SetDialogues(const TVantrelDialogueCollection* AValue);
    // Dereferences the pointer without a check, so the map has to exist for as long as anyone may
    // call this.
    TVantrelDialogueVariables& Variables() { return *FVariables; }
    // Filled by the application. The reader does not touch this table, so loading a file cannot
    // widen what its events may call or set.
    TVantrelDialogueScriptTable& Scripting() { return FScripting; }
    const TVantrelDialogueScriptTable& Scripting() const { return FScripting; }

    TVantrelDialogue* FindDialogue(const std::string& AId) const;
    // Whether any node of the system carries the id.
    bool ContainsIdent(const std::string& AId) const;

    // Registers the object without taking ownership, so the application has to remove the variable
    // before it frees the object.
    virtual void AddVariable(const std::string& AName, fmx::TObject* AObject);
    virtual void RemoveVariable(const std::string& AName);
    virtual fmx::TObject* GetVariable(const std::string& AName) const;
    // Reads a whole dialogue file, adding to what the system holds.
    virtual void LoadFromStream(fmx::TStream& AStream);
    virtual void LoadFromFile(const std::string& AFileName);
    virtual void SaveToStream(fmx::TStream& AStream);
    virtual void SaveToFile(const std::string& AFileName);
    virtual void ClearVariables();
    virtual void ClearDialogues();
    virtual void ClearAll();
    virtual void UnrefCharacter(const TVantrelDialogueCharacter* ACharacter);

    // Set while the reader fills the system: new nodes skip the unique-id search (their ids
    // are replaced by the file's).
    bool Reading() const { return FReading; }
    void SetReading(bool AValue) { FReading = AValue; }
    bool Destroying() const { return FDestroying; }

    // Each of these callbacks may be left empty, and calling an empty std::function throws
    // std::bad_function_call, so test it before the call. AHandled is passed by reference so that
    // the handler can report back to the code that raised the event.
    TOnBeginDialogueItemEvent OnBeginDialogueItemEvent;
    TOnEndDialogueItemEvent OnEndDialogueItemEvent;
    TOnBeginDialogueItem OnBeginDialogueItem;
    TOnEndDialogueItem OnEndDialogueItem;
    TOnStartDialogue OnStartDialogue;
    TOnStopDialogue OnStopDialogue;
    TOnPauseDialogue OnPauseDialogue;
    TOnSkippedDialogue OnSkippedDialogue;
    TOnSkipAvailability OnSkipAvailability;
    TOnBeginItemTimeout OnBeginItemTimeout;
    TOnEndItemTimeout OnEndItemTimeout;

private:
    friend class TVantrelDialogueItem;
    friend class TVantrelDialogue;
    friend class TVantrelDialogueItemEvent;
    std::string FId;
    int32_t FLanguage = 0;
    std::unique_ptr<TVantrelDialogueVariables> FVariables;
    // Declared after the variables and so destroyed before them by member order; nodes that are
    // still going away can rely on the variable map being there.
    std::unique_ptr<TVantrelDialogueCollection> FDialogues;
    TVantrelDialogueScriptTable FScripting;
    bool FReading = false;
    bool FDestroying = false;
    // Depth of redirects started from events; a loop of redirects ends at the guard.
    int FRedirectDepth = 0;
};

// Reads dialogue files into systems.
class TVantrelDialogueReader
{
public:
    // The caller owns the new system.
    std::unique_ptr<TVantrelDialogueSystem> LoadFromFile(const std::string& AFileName);
    std::unique_ptr<TVantrelDialogueSystem> LoadFromStream(fmx::TStream& AStream);
    void AddFromFile(const std::string& AFileName, TVantrelDialogueSystem* ASystem);
    // Adds the file's dialogues after those the system holds; replaces its Id and Language.
    void AddFromStream(fmx::TStream& AStream, TVantrelDialogueSystem* ASystem);

private:
    void ReadDialogue(const TQd_XmlElement* ANode, TVantrelDialogue* ADialogue);
    // The parent arrives as a general collection item and is checked with a cast; anything but a
    // dialogue raises the reader's exception.
    void ReadCharacter(const TQd_XmlElement* ANode, fmx::TCollectionItem* AParent);
    void ReadItem(const TQd_XmlElement* ANode, fmx::TCollectionItem* AParent);
    void ReadEvent(const TQd_XmlElement* ANode, TVantrelDialogueItem* AItem);
    void ReadParams(const TQd_XmlElement* ANode, TVantrelDialogueParameterizedItem* AItem);
    void ReadCommon(const TQd_XmlElement* ANode, TVantrelDialogueCustomItem* AItem);
};

// Has no fields and so keeps nothing between calls; one writer can save several systems.
class TVantrelDialogueWriter
{
public:
    // With a null system or a null stream the call returns quietly, without writing or raising, so
    // a caller that must know has to check beforehand.
    void SaveToStream(const TVantrelDialogueSystem* ASystem, fmx::TStream* AStream);
    void SaveToFile(const TVantrelDialogueSystem* ASystem, const std::string& AFileName);
};

} // namespace vantrel
