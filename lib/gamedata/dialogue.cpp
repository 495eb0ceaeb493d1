/*
 * Plays branching dialogues and keeps their data. A system owns dialogues, a dialogue owns
 * characters and a tree of items, and an item owns child items and events; each finds its dialogue
 * and system by climbing the owners of its collection. StartItem moves the dialogue to one current
 * item, and a timeout, a chosen answer, a skip or a redirect event leads to the next StartItem.
 * The application follows along through optional handlers on the system, and events reach its
 * objects only through the script table. Starting and stopping can nest through events and
 * handlers, so flags are set before those run.
 */
#include "lib/gamedata/dialogue.h"

#include <random>

#include "framework/core/log.h"
#include "framework/core/numbers.h"
#include "framework/core/timers.h"
#include "framework/json/json.h"
#include "lib/gamedata/game_data_text.h"
#include "framework/core/file_writer.h"

namespace vantrel {

namespace {

// A redirect chain deeper than this is a loop in the data.
constexpr int kMaxRedirectDepth = 64;

// Gives 0 to 9999, both included. Each thread has a generator of its own, seeded once, so no lock
// is needed.
int RandomBelow10000()
{
    thread_local std::mt19937 gen{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, 9999)(gen);
}

// Being noreturn lets a function with a result end in a call of this one, as the item collection's
// Dialogue() does.
[[noreturn]] void Fail(const std::string& AMessage) { throw fmx::Exception(AMessage); }

std::string MapText(const std::unique_ptr<fmx::TJSONObject>& AObj) { return AObj->ToJSON(); }

// Accepts the wanted kind itself and otherwise only widening: an integer where int64 or float is
// wanted, and an int64 where float is wanted. A float for an integer is refused.
bool KindAccepts(fmx::TTypeKind AWanted, const fmx::TValue& AValue)
{
    fmx::TTypeKind k = AValue.Kind();
    if (k == AWanted) return true;
    if ((AWanted == fmx::tkFloat || AWanted == fmx::tkInt64) && k == fmx::tkInteger) return true;
    if (AWanted == fmx::tkFloat && k == fmx::tkInt64) return true;
    return false;
}

// Names the collection for the error messages of the constructors. A null pointer fails all the
// casts and comes out as "nil".
std::string CollectionClassName(const fmx::TCollection* c)
{
    if (dynamic_cast<const TVantrelDialogueCollection*>(c)) return "TVantrelDialogueCollection";
    if (dynamic_cast<const TVantrelDialogueCharacterCollection*>(c)) return "TVantrelDialogueCharacterCollection";
    if (dynamic_cast<const TVantrelDialogueItemCollection*>(c)) return "TVantrelDialogueItemCollection";
    if (dynamic_cast<const TVantrelDialogueItemEventCollection*>(c)) return "TVantrelDialogueItemEventCollection";
    return c ? c->ClassName() : std::string("nil");
}

// Declared ahead because the two searches call each other: items hold collections, and collections
// hold items.
bool CustomItemHasIdent(const fmx::TCollection* c, const std::string& id);

bool ParentHasIdent(const TVantrelDialogueParentItem* p, const std::string& id)
{
    return p->Items() && CustomItemHasIdent(p->Items(), id);
}

bool CustomItemHasIdent(const fmx::TCollection* c, const std::string& id)
{
    for (int i = 0; i < c->Count(); ++i) {
        // The static_cast needs collections whose elements are TVantrelDialogueCustomItem, as
        // those of dialogues, characters, items and events are. The search goes depth first
        // through characters, events and child items, so a miss costs a walk through the whole
        // tree.
        auto* node = static_cast<const TVantrelDialogueCustomItem*>(c->Items(i));
        if (node->Ident() == id) return true;
        if (auto* d = dynamic_cast<const TVantrelDialogue*>(node)) {
            if (d->Characters() && CustomItemHasIdent(d->Characters(), id)) return true;
        }
        if (auto* it = dynamic_cast<const TVantrelDialogueItem*>(node)) {
            if (it->Events() && CustomItemHasIdent(it->Events(), id)) return true;
        }
        if (auto* p = dynamic_cast<const TVantrelDialogueParentItem*>(node))
            if (ParentHasIdent(p, id)) return true;
    }
    return false;
}

// Tries the system's language, then the "*" entry, then "en-us". With the language "de" and a map
// of "*" and "en-us", the "*" text is returned. An entry that exists but is empty counts as found.
std::string LookUpText(const TVantrelLanguageMap& AMap, const TVantrelDialogueSystem* ASystem)
{
    std::string text;
    // Outside a system the language is "en-us".
    if (ASystem && AMap.TryGetValue(ASystem->LanguageName(), text)) return text;
    if (AMap.TryGetValue("*", text)) return text;
    if (AMap.TryGetValue("en-us", text)) return text;
    return "";
}

} // namespace

// ------------------------------------------------------------------ variables, script table

void TVantrelDialogueVariables::Assign(const TVantrelDialogueVariables* ASource)
{
    // Without the test for itself, Clear would empty the source before it is copied.
    if (!ASource || ASource == this) return;
    Clear();
    for (const auto& p : *ASource) Add(p.Key, p.Value);
}

// Only what is entered here can be called by an event. Invoke takes the first entry that fits name
// and class, so an entry for a derived class has to be added before one of the same name for its
// base.
void TVantrelDialogueScriptTable::AllowMethod(
    fmx::TClass AClass, const std::string& AName, std::vector<fmx::TTypeKind> AArgKinds, TMethodCode ACode)
{
    FMethods.push_back({AClass, AName, std::move(AArgKinds), std::move(ACode)});
}

void TVantrelDialogueScriptTable::AllowProperty(
    fmx::TClass AClass, const std::string& AName, fmx::TTypeKind AKind, TPropertyCode ACode)
{
    FProperties.push_back({AClass, AName, AKind, std::move(ACode)});
}

void TVantrelDialogueScriptTable::Clear()
{
    FMethods.clear();
    FProperties.clear();
}

bool TVantrelDialogueScriptTable::Invoke(
    fmx::TObject* AInstance, const std::string& AName, const std::vector<fmx::TValue>& AArgs) const
{
    // A result of false means that nothing allowed matched, which the caller logs; arguments that
    // do not fit an allowed method throw instead.
    if (!AInstance) return false;
    for (const TMethod& m : FMethods) {
        if (m.Name != AName || !AInstance->InheritsFrom(m.Class)) continue;
        // The first entry that fits name and class settles the call. A wrong number of arguments
        // throws and does not send the search on, so methods cannot be overloaded by their
        // arguments.
        if (m.ArgKinds.size() != AArgs.size())
            throw fmx::EInvalidCast(fmx::Format(
                "method %s takes %d arguments, %d given", {AName, int(m.ArgKinds.size()), int(AArgs.size())}));
        for (size_t i = 0; i < AArgs.size(); ++i)
            if (!KindAccepts(m.ArgKinds[i], AArgs[i]))
                throw fmx::EInvalidCast(fmx::Format("argument %d of method %s has the wrong type", {int(i), AName}));
        m.Code(AInstance, AArgs);
        return true;
    }
    return false;
}

bool TVantrelDialogueScriptTable::SetProperty(
    fmx::TObject* AInstance, const std::string& AName, const fmx::TValue& AValue) const
{
    // The same contract as Invoke: false for a property that is not allowed, an exception for a
    // value of the wrong kind.
    if (!AInstance) return false;
    for (const TProperty& p : FProperties) {
        if (p.Name != AName || !AInstance->InheritsFrom(p.Class)) continue;
        if (!KindAccepts(p.Kind, AValue))
            throw fmx::EInvalidCast(fmx::Format("property %s cannot take that value", {AName}));
        p.Code(AInstance, AValue);
        return true;
    }
    return false;
}

// ------------------------------------------------------------------ collections

TVantrelDialogueSystem* TVantrelDialogueSystemCollection::DialogueSystem() const
{
    // A collection without an owner belongs to no system and gives null, while an owner of another
    // class is an error and throws.
    fmx::TPersistent* owner = Owner();
    if (!owner) return nullptr;
    auto* s = dynamic_cast<TVantrelDialogueSystem*>(owner);
    if (!s) throw fmx::EInvalidCast("Invalid class typecast");
    return s;
}

TVantrelDialogueCollection::TVantrelDialogueCollection(TVantrelDialogueSystem* AOwner)
    : TVantrelDialogueSystemCollection(AOwner, ItemClassOf<TVantrelDialogue>())
{ }
TVantrelDialogue* TVantrelDialogueCollection::Items(int AIndex) const { return ItemAs<TVantrelDialogue>(AIndex); }
TVantrelDialogue* TVantrelDialogueCollection::Add() { return static_cast<TVantrelDialogue*>(TCollection::Add()); }

TVantrelDialogue* TVantrelDialogueCustomCollection::Dialogue() const
{
    fmx::TPersistent* owner = Owner();
    if (!owner) return nullptr;
    auto* d = dynamic_cast<TVantrelDialogue*>(owner);
    if (!d) throw fmx::EInvalidCast("Invalid class typecast");
    return d;
}

TVantrelDialogueSystem* TVantrelDialogueCustomCollection::DialogueSystem() const
{
    TVantrelDialogue* d = Dialogue();
    return d ? d->DialogueSystem() : nullptr;
}

TVantrelDialogueCharacterCollection::TVantrelDialogueCharacterCollection(TVantrelDialogue* AOwner)
    : TVantrelDialogueCustomCollection(AOwner, ItemClassOf<TVantrelDialogueCharacter>())
{ }
TVantrelDialogueCharacter* TVantrelDialogueCharacterCollection::Items(int AIndex) const
{
    return ItemAs<TVantrelDialogueCharacter>(AIndex);
}
TVantrelDialogueCharacter* TVantrelDialogueCharacterCollection::Add()
{
    return static_cast<TVantrelDialogueCharacter*>(TCollection::Add());
}

TVantrelDialogueItemCollection::TVantrelDialogueItemCollection(fmx::TPersistent* AOwner)
    : TVantrelDialogueCustomCollection(AOwner, ItemClassOf<TVantrelDialogueItem>())
{ }
TVantrelDialogueItem* TVantrelDialogueItemCollection::Items(int AIndex) const
{
    return ItemAs<TVantrelDialogueItem>(AIndex);
}
TVantrelDialogueItem* TVantrelDialogueItemCollection::Add()
{
    return static_cast<TVantrelDialogueItem*>(TCollection::Add());
}

TVantrelDialogue* TVantrelDialogueItemCollection::Dialogue() const
{
    // Items lie either directly in a dialogue or below another item. In the second case the call
    // climbs one level through the parent item and repeats until it meets the dialogue. Unlike the
    // base class, a list without an owner throws here.
    fmx::TPersistent* owner = Owner();
    if (auto* d = dynamic_cast<TVantrelDialogue*>(owner)) return d;
    if (auto* i = dynamic_cast<TVantrelDialogueItem*>(owner)) return i->Dialogue();
    Fail("invalid owner of TVantrelDialogueItem - GetDialogue() failed");
}

TVantrelDialogueSystem* TVantrelDialogueItemCollection::DialogueSystem() const
{
    fmx::TPersistent* owner = Owner();
    TVantrelDialogue* d = dynamic_cast<TVantrelDialogue*>(owner);
    if (!d) {
        if (auto* i = dynamic_cast<TVantrelDialogueItem*>(owner)) d = i->Dialogue();
    }
    if (!d) Fail("invalid owner of TVantrelDialogueItem - GetDialogueSystem() failed");
    return d->DialogueSystem();
}

fmx::TCollectionItem* TVantrelDialogueItemCollection::Parent() const
{
    // The dialogue for items at the top and the enclosing item for nested ones, as both are
    // collection items. Callers that need an item must cast, as SelectItem does.
    return dynamic_cast<fmx::TCollectionItem*>(Owner());
}

TVantrelDialogueItemEventCollection::TVantrelDialogueItemEventCollection(TVantrelDialogueItem* AOwner)
    : TVantrelDialogueCustomCollection(AOwner, ItemClassOf<TVantrelDialogueItemEvent>())
{ }
TVantrelDialogueItemEvent* TVantrelDialogueItemEventCollection::Items(int AIndex) const
{
    return ItemAs<TVantrelDialogueItemEvent>(AIndex);
}
TVantrelDialogueItemEvent* TVantrelDialogueItemEventCollection::Add()
{
    return static_cast<TVantrelDialogueItemEvent*>(TCollection::Add());
}
TVantrelDialogueItem* TVantrelDialogueItemEventCollection::DialogueItem() const
{
    return dynamic_cast<TVantrelDialogueItem*>(Owner());
}
TVantrelDialogue* TVantrelDialogueItemEventCollection::Dialogue() const
{
    TVantrelDialogueItem* i = DialogueItem();
    return i ? i->Dialogue() : nullptr;
}
TVantrelDialogueSystem* TVantrelDialogueItemEventCollection::DialogueSystem() const
{
    TVantrelDialogueItem* i = DialogueItem();
    return i ? i->DialogueSystem() : nullptr;
}

// ------------------------------------------------------------------ custom item

TVantrelDialogueCustomItem::TVantrelDialogueCustomItem(fmx::TCollection* ACollection)
    : fmx::TCollectionItem(ACollection)
{ }

std::string TVantrelDialogueCustomItem::GetRandomId() const
{
    const std::string prefix = ClassName() + "_";
    TVantrelDialogueSystem* system = nullptr;
    // The climb to the system throws when an owner has the wrong class. An ident can be made
    // without a system, so that counts as having none.
    try {
        system = DialogueSystem();
    } catch (const fmx::Exception&) {
        system = nullptr;
    }
    // Without a system there is nothing to compare with, and during reading the check, which walks
    // the whole tree, is left out. In both cases the ident may occur twice.
    if (!system || system->Reading()) return prefix + std::to_string(RandomBelow10000());
    // A few random tries, then the first free number; a full number space keeps a duplicate.
    for (int attempt = 0; attempt < 32; ++attempt) {
        std::string id = prefix + std::to_string(RandomBelow10000());
        if (!system->ContainsIdent(id)) return id;
    }
    for (int n = 0; n < 10000; ++n) {
        std::string id = prefix + std::to_string(n);
        if (!system->ContainsIdent(id)) return id;
    }
    return prefix + std::to_string(RandomBelow10000());
}

TVantrelDialogueSystem* TVantrelDialogueCustomItem::DialogueSystem() const
{
    auto* c = dynamic_cast<TVantrelDialogueSystemCollection*>(Collection());
    return c ? c->DialogueSystem() : nullptr;
}

void TVantrelDialogueCustomItem::AssignTo(fmx::TPersistent* ADest) const
{
    auto* d = dynamic_cast<TVantrelDialogueCustomItem*>(ADest);
    if (!d) {
        TCollectionItem::AssignTo(ADest);
        return;
    }
    // The ident is copied too and replaces the random one from the constructor, so a clone within
    // the same system shares its ident with the source.
    d->FIdent = FIdent;
    d->FEnabled = FEnabled;
    d->FUIElement = FUIElement;
    d->FPosition = FPosition;
}

void TVantrelDialogueCustomItem::WriteExtraProperties(TVantrelExtraProperties& AProps) const
{
    // Invariant settings keep the decimal sign a point whatever the user's locale, so the comma
    // between the numbers stays the only one: 1.5 and 2 give "(1.5,2)".
    const auto& fs = fmx::TFormatSettings::Invariant();
    // Appended piece by piece: GCC 12 at -O3 takes "(" + string for an overlapping copy.
    std::string text = "(";
    text += fmx::FloatToStr(FPosition.X, fs);
    text += ',';
    text += fmx::FloatToStr(FPosition.Y, fs);
    text += ')';
    AProps.emplace_back("Position", std::move(text));
}

void TVantrelDialogueCustomItem::ReadExtraProperty(const std::string& AName, const std::string& AText)
{
    if (AName != "Position") return;
    std::vector<std::string> pieces;
    std::string cur;
    // Splits at brackets and commas, and the text before the opening bracket is a piece as well.
    // "(1.5,2)" gives "", "1.5", "2" and "", so X is piece 1 and Y is piece 2.
    for (char c : AText) {
        if (c == '(' || c == ',' || c == ')') {
            pieces.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    pieces.push_back(cur);
    double v = 0;
    const auto& fs = fmx::TFormatSettings::Invariant();
    // A piece that is absent or no number leaves its coordinate as it was.
    if (pieces.size() > 1 && fmx::TryStrToFloat(pieces[1], v, fs)) FPosition.X = static_cast<float>(v);
    if (pieces.size() > 2 && fmx::TryStrToFloat(pieces[2], v, fs)) FPosition.Y = static_cast<float>(v);
}

// ------------------------------------------------------------------ parameterized item

fmx::TValue TVantrelDialogueParameterizedItem::GetParameter(const std::string& AName) const
{
    // An unknown name gives an empty TValue, not an error.
    fmx::TValue v;
    FParameters.TryGetValue(AName, v);
    return v;
}

void TVantrelDialogueParameterizedItem::AssignTo(fmx::TPersistent* ADest) const
{
    // Nothing of the destination's map is cleared first: the parameters are added to it. In Clone
    // the destination is new, so it ends up with just these.
    TVantrelDialogueCustomItem::AssignTo(ADest);
    if (auto* d = dynamic_cast<TVantrelDialogueParameterizedItem*>(ADest))
        for (const auto& [k, v] : FParameters.Entries()) d->FParameters.Add(k, v);
}

void TVantrelDialogueParameterizedItem::WriteExtraProperties(TVantrelExtraProperties& AProps) const
{
    TVantrelDialogueCustomItem::WriteExtraProperties(AProps);
    AProps.emplace_back("ParameterMap", MapText(FParameters.ToJSON()));
}

void TVantrelDialogueParameterizedItem::ReadExtraProperty(const std::string& AName, const std::string& AText)
{
    // Each class takes the property it wrote itself and passes other names to its base, so
    // "Position" travels up to TVantrelDialogueCustomItem, which ignores what it does not know.
    if (AName != "ParameterMap") {
        TVantrelDialogueCustomItem::ReadExtraProperty(AName, AText);
        return;
    }
    // Cleared first, so that the text read replaces the map and does not mix with it.
    FParameters.Clear();
    FParameters.FromJSON(ParseMapText(AText).get());
}

// ------------------------------------------------------------------ parent item

TVantrelDialogueParentItem::TVantrelDialogueParentItem(fmx::TCollection* ACollection)
    : TVantrelDialogueParameterizedItem(ACollection)
{
    if (!dynamic_cast<TVantrelDialogueSystemCollection*>(ACollection))
        Fail("invalid collection type - TVantrelDialogueSystemCollection expected, but " +
            CollectionClassName(ACollection) + " found");
    // The list's owner is this object; through it the child items find their dialogue.
    FItems = std::make_unique<TVantrelDialogueItemCollection>(this);
}

TVantrelDialogueParentItem::~TVantrelDialogueParentItem() = default;

void TVantrelDialogueParentItem::SetItems(const TVantrelDialogueItemCollection* AValue)
{
    // Each item is cloned into this object's own list, so the two trees have no items in common.
    FItems->Clear();
    if (!AValue) return;
    for (int i = 0; i < AValue->Count(); ++i) AValue->Items(i)->Clone(FItems.get());
}

void TVantrelDialogueParentItem::UnrefCharacter(const TVantrelDialogueCharacter* ACharacter)
{
    if (!FItems) return;
    for (int i = 0; i < FItems->Count(); ++i) {
        TVantrelDialogueItem* child = FItems->Items(i);
        // Pointer and name go together: with the name left, CharacterRef would look the character
        // up again. An item that only names the character and has not resolved it yet keeps the
        // name.
        if (child->FCharacterRef && child->FCharacterRef == ACharacter) {
            child->FCharacterRef = nullptr;
            child->FCharacter.clear();
        }
        child->UnrefCharacter(ACharacter);
    }
}

TVantrelDialogueItem* TVantrelDialogueParentItem::FindItem(const std::string& AId) const
{
    // The search includes the item itself and then goes depth first, so with a duplicate ident the
    // first in tree order is found. A dialogue is no item and is searched from its children on.
    if (auto* self = dynamic_cast<const TVantrelDialogueItem*>(this))
        if (self->Ident() == AId) return const_cast<TVantrelDialogueItem*>(self);
    if (!FItems) return nullptr;
    for (int i = 0; i < FItems->Count(); ++i)
        if (TVantrelDialogueItem* found = FItems->Items(i)->FindItem(AId)) return found;
    return nullptr;
}

int TVantrelDialogueParentItem::FindItemIndex(const std::string& AId) const
{
    // Looks at the direct children only, unlike FindItem, and gives -1 when none has the ident.
    for (int i = 0; FItems && i < FItems->Count(); ++i)
        if (FItems->Items(i)->Ident() == AId) return i;
    return -1;
}

std::vector<TVantrelDialogueItem*> TVantrelDialogueParentItem::GetAvailableItems() const
{
    std::vector<TVantrelDialogueItem*> r;
    // Enabled direct children in list order. The order matters: the callers that move a dialogue
    // on take the first.
    for (int i = 0; FItems && i < FItems->Count(); ++i)
        if (FItems->Items(i)->Enabled()) r.push_back(FItems->Items(i));
    return r;
}

void TVantrelDialogueParentItem::ClearItems()
{
    if (FItems) FItems->Clear();
}

void TVantrelDialogueParentItem::AssignTo(fmx::TPersistent* ADest) const
{
    TVantrelDialogueParameterizedItem::AssignTo(ADest);
    if (auto* d = dynamic_cast<TVantrelDialogueParentItem*>(ADest))
        for (int i = 0; FItems && i < FItems->Count(); ++i) FItems->Items(i)->Clone(d->FItems.get());
}

// ------------------------------------------------------------------ dialogue

TVantrelDialogue::TVantrelDialogue(fmx::TCollection* ACollection) : TVantrelDialogueParentItem(ACollection)
{
    FCharacters = std::make_unique<TVantrelDialogueCharacterCollection>(this);
    SetIdent(GetRandomId());
}

TVantrelDialogue::~TVantrelDialogue()
{
    // Both are emptied before the items are freed, as the destructor of each item looks for itself
    // in them.
    FCurrentItem = nullptr;
    FPausedItems.clear();
    // Items have to go while this object is still a TVantrelDialogue. In the base destructor the
    // cast by which they find their dialogue would fail. They also go before the characters, which
    // then have no references left to drop.
    FreeItems();
    FCharacters.reset();
}

fmx::TCollectionItem* TVantrelDialogue::Clone(fmx::TCollection* ACollection) const
{
    // The constructor puts the new dialogue into ACollection, and Assign then overwrites the ident
    // it has just drawn.
    auto* d = new TVantrelDialogue(ACollection);
    d->Assign(this);
    return d;
}

void TVantrelDialogue::SetCharacters(const TVantrelDialogueCharacterCollection* AValue)
{
    FCharacters->Clear();
    if (!AValue) return;
    for (int i = 0; i < AValue->Count(); ++i) AValue->Items(i)->Clone(FCharacters.get());
}

void TVantrelDialogue::AssignTo(fmx::TPersistent* ADest) const
{
    TVantrelDialogueParentItem::AssignTo(ADest);
    auto* d = dynamic_cast<TVantrelDialogue*>(ADest);
    if (!d) return;
    // The state of play is not copied: a copy is stopped, even if the source is running.
    d->FCurrentItem = nullptr;
    d->FStarted = false;
    d->FPaused = false;
    d->FPausedItems.clear();
    for (int i = 0; i < FCharacters->Count(); ++i) FCharacters->Items(i)->Clone(d->FCharacters.get());
}

TVantrelDialogueCharacter* TVantrelDialogue::FindCharacterById(const std::string& AId) const
{
    for (int i = 0; i < FCharacters->Count(); ++i)
        if (FCharacters->Items(i)->Ident() == AId) return FCharacters->Items(i);
    return nullptr;
}

TVantrelDialogueCharacter* TVantrelDialogue::FindCharacterByName(const std::string& AName) const
{
    for (int i = 0; i < FCharacters->Count(); ++i)
        if (FCharacters->Items(i)->Name() == AName) return FCharacters->Items(i);
    return nullptr;
}

void TVantrelDialogue::Start()
{
    FStarted = false;
    FPaused = false;
    // A dialogue without items stays stopped and the handler is not told.
    if (!Items() || Items()->Count() == 0) return;
    FStarted = true;
    TVantrelDialogueSystem* s = DialogueSystem();
    // No item is started here. The handler gets the enabled items at the top, and play begins with
    // the first StartItem.
    if (s && s->OnStartDialogue) s->OnStartDialogue(this, GetAvailableItems());
}

void TVantrelDialogue::Stop()
{
    // Stops the whole tree, not just the current item, so that no timer below stays on.
    for (int i = 0; Items() && i < Items()->Count(); ++i) Items()->Items(i)->Stop(true);
    TVantrelDialogueSystem* s = DialogueSystem();
    // The stop above can come back here: a started Flow item without children calls Stop of its
    // dialogue when it ends. That inner call reports the stop and clears FStarted, so the outer
    // one finds it false and does not report it twice.
    if (FStarted && s && s->OnStopDialogue) s->OnStopDialogue(this);
    FStarted = false;
    FPaused = false;
    FCurrentItem = nullptr;
}

void TVantrelDialogue::Pause()
{
    if (!FStarted) return;
    // Works as a switch: a second call resumes, by switching on just the timers that the first had
    // switched off.
    if (FPaused) {
        for (TVantrelDialogueItem* item : FPausedItems) item->FTimer->SetEnabled(true);
        FPausedItems.clear();
        FPaused = false;
        return;
    }
    FPaused = true;
    FPausedItems.clear();
    // Without a current item there is no timer to hold: only the flag is set.
    if (!FCurrentItem) return;
    // The answers of a question may have timers of their own beside the question's. Only those
    // that are running are noted, so that resuming does not start one that was off.
    if (FCurrentItem->Kind() == TVantrelDialogueItemKind::Question) {
        for (TVantrelDialogueItem* child : FCurrentItem->GetAvailableItems())
            if (child->FTimer->GetEnabled()) {
                child->FTimer->SetEnabled(false);
                FPausedItems.push_back(child);
            }
    }
    if (FCurrentItem->FTimer->GetEnabled()) {
        FCurrentItem->FTimer->SetEnabled(false);
        FPausedItems.push_back(FCurrentItem);
    }
    TVantrelDialogueSystem* s = DialogueSystem();
    if (s && s->OnPauseDialogue) s->OnPauseDialogue(this);
}

void TVantrelDialogue::Skip(bool ASingleSkip)
{
    if (!FStarted || !FCurrentItem || FCurrentItem->Kind() != TVantrelDialogueItemKind::Flow) return;
    TVantrelDialogueItem* from = FCurrentItem;
    TVantrelDialogueItem* cur = from;
    // Goes down the first enabled children. From Flow A over Flow B to Question C, a single skip
    // starts B and a full skip starts C. B is then passed over without being started, so its
    // events do not run. Where no child is left, the dialogue stops.
    for (;;) {
        std::vector<TVantrelDialogueItem*> children = cur->GetAvailableItems();
        if (children.empty()) {
            Stop();
            break;
        }
        TVantrelDialogueItem* child = children.front();
        if (ASingleSkip || child->Kind() != TVantrelDialogueItemKind::Flow) {
            StartItem(child);
            break;
        }
        cur = child;
    }
    TVantrelDialogueSystem* s = DialogueSystem();
    // After a stop FCurrentItem is null, and the handler gets that as the item reached.
    if (s && s->OnSkippedDialogue) s->OnSkippedDialogue(this, from, FCurrentItem);
}

void TVantrelDialogue::StartItem(TVantrelDialogueItem* AItem)
{
    if (!AItem) Fail("invalid dialogue item - empty");
    // An item of another dialogue would become current here while its own dialogue knew nothing of
    // it.
    if (AItem->Dialogue() != this) Fail("invalid dialogue item - not belonging to this dialogue");
    if (AItem->Kind() == TVantrelDialogueItemKind::Reference) {
        // Follows one reference only. If the target is a reference itself, it is started as an
        // item and moves on in DoExecTimer.
        TVantrelDialogueItem* target = FindItem(AItem->Reference());
        if (!target) Fail("invalid dialogue item - reference not found");
        AItem = target;
    }
    // Starting the current item again changes nothing: its timer runs on and its events are not
    // repeated.
    if (AItem == FCurrentItem) return;
    if (FStarted && FCurrentItem) {
        TVantrelDialogueItem* old = FCurrentItem;
        // Cleared before the old item ends, so that its end events and handlers do not find an
        // ending item as the current one.
        FCurrentItem = nullptr;
        old->Stop(false);
    }
    // Set before Start, so that begin events and handlers already see the new item as current.
    FCurrentItem = AItem;
    AItem->Start();
    TVantrelDialogueSystem* s = DialogueSystem();
    // The begin events may have redirected or stopped the dialogue by now. Hence the field is read
    // again, and it may be null or another item than AItem.
    if (s && s->OnSkipAvailability && FCurrentItem)
        s->OnSkipAvailability(this, FCurrentItem, FCurrentItem->Kind() == TVantrelDialogueItemKind::Flow);
}

void TVantrelDialogue::SelectItem(TVantrelDialogueItem* AItem)
{
    if (!AItem || AItem->Kind() != TVantrelDialogueItemKind::Answer) return;
    // Ends the answers beside the chosen one, with their timers. An answer at the top has the
    // dialogue as its parent, for which the cast gives null.
    if (auto* question = dynamic_cast<TVantrelDialogueItem*>(AItem->Parent()))
        question->StopItems(TVantrelDialogueItemKind::Answer);
    // The answer itself is not started: play goes on with its first enabled child, or ends if it
    // has none.
    std::vector<TVantrelDialogueItem*> children = AItem->GetAvailableItems();
    if (!children.empty())
        StartItem(children.front());
    else if (TVantrelDialogue* d = AItem->Dialogue())
        d->Stop();
}

// ------------------------------------------------------------------ item

TVantrelDialogueItem::TVantrelDialogueItem(fmx::TCollection* ACollection) : TVantrelDialogueParentItem(ACollection)
{
    // Stricter than the base class: a list of dialogues passes the base's test but cannot hold
    // items.
    if (!dynamic_cast<TVantrelDialogueCustomCollection*>(ACollection))
        Fail("invalid collection type - TVantrelDialogueCustomCollection expected, but " +
            CollectionClassName(ACollection) + " found");
    FEvents = std::make_unique<TVantrelDialogueItemEventCollection>(this);
    FTimer = std::make_unique<fmx::TTimer>(nullptr);
    FTimer->SetEnabled(false);
    // The interval is only a filler while the timer is off; Start puts in the display time before
    // switching it on.
    FTimer->SetInterval(3600000);
    FTimer->OnTimer = fmx::TNotifyEvent::Of<&TVantrelDialogueItem::OnTimer>(this);
    SetIdent(GetRandomId());
}

TVantrelDialogueItem::~TVantrelDialogueItem()
{
    // Nothing of the dialogue may point at a freed item.
    if (Collection()) {
        // Looking for the dialogue throws if an owner has the wrong class. An exception that
        // leaves a destructor ends the program, so it stops here.
        try {
            if (TVantrelDialogue* d = Dialogue()) {
                if (d->FCurrentItem == this) d->FCurrentItem = nullptr;
                std::erase(d->FPausedItems, this);
            }
        } catch (const fmx::Exception&) { }
    }
    if (FTimer) {
        // Switched off before it is freed, as the timer's handler is bound to this object.
        FTimer->SetEnabled(false);
        FTimer.reset();
    }
    FEvents.reset();
    FText.Clear();
    // The children are freed while this object is still a TVantrelDialogueItem, since they find
    // the dialogue through a cast of their parent.
    FreeItems();
}

fmx::TCollectionItem* TVantrelDialogueItem::Clone(fmx::TCollection* ACollection) const
{
    auto* d = new TVantrelDialogueItem(ACollection);
    d->Assign(this);
    return d;
}

std::string TVantrelDialogueItem::DisplayName() const
{
    if (!FDisplayName.empty()) return FDisplayName;
    // Looking the character up may store the pointer that was found, hence the const_cast in a
    // const method.
    if (auto* c = const_cast<TVantrelDialogueItem*>(this)->CharacterRef()) return c->Name();
    return "TVantrelDialogueItem";
}

void TVantrelDialogueItem::SetCharacter(const std::string& AValue)
{
    FCharacter = AValue;
    if (!AValue.empty() && !FCharacterRef) CharacterRef();
}

TVantrelDialogueCharacter* TVantrelDialogueItem::CharacterRef()
{
    // The name is resolved on demand, first as an ident and then as a character's name, and a hit
    // is kept. A miss is not kept, so a character added later is found at the next call.
    if (!FCharacterRef && !FCharacter.empty()) {
        TVantrelDialogue* d = Collection() ? Dialogue() : nullptr;
        if (d) {
            FCharacterRef = d->FindCharacterById(FCharacter);
            if (!FCharacterRef) FCharacterRef = d->FindCharacterByName(FCharacter);
        }
    }
    return FCharacterRef;
}

void TVantrelDialogueItem::SetCharacterRef(TVantrelDialogueCharacter* AValue)
{
    FCharacterRef = AValue;
    // Nil clears the name as well, so the item names no character at all.
    FCharacter = AValue ? AValue->Ident() : std::string();
}

void TVantrelDialogueItem::SetEvents(const TVantrelDialogueItemEventCollection* AValue)
{
    FEvents->Clear();
    if (!AValue) return;
    for (int i = 0; i < AValue->Count(); ++i) AValue->Items(i)->Clone(FEvents.get());
}

fmx::TCollectionItem* TVantrelDialogueItem::Parent() const
{
    auto* c = dynamic_cast<TVantrelDialogueItemCollection*>(Collection());
    return c ? c->Parent() : nullptr;
}

TVantrelDialogue* TVantrelDialogueItem::Dialogue() const
{
    auto* c = dynamic_cast<TVantrelDialogueItemCollection*>(Collection());
    return c ? c->Dialogue() : nullptr;
}

void TVantrelDialogueItem::AssignTo(fmx::TPersistent* ADest) const
{
    TVantrelDialogueParentItem::AssignTo(ADest);
    auto* d = dynamic_cast<TVantrelDialogueItem*>(ADest);
    if (!d) return;
    d->FKind = FKind;
    d->FDisplayName = FDisplayName;
    d->FReference = FReference;
    d->FDisplayTime = FDisplayTime;
    d->FCharacter = FCharacter;
    // The source's pointer leads to a character of the source's dialogue. Left null, it is
    // resolved by name among the characters of the copy's own dialogue.
    d->FCharacterRef = nullptr;
    for (int i = 0; i < FEvents->Count(); ++i) FEvents->Items(i)->Clone(d->FEvents.get());
    for (const auto& [k, v] : FText.Entries()) d->FText.Add(k, v);
}

std::vector<TVantrelDialogueItemEvent*> TVantrelDialogueItem::GetAvailableEvents(
    TVantrelDialogueEventTrigger ATrigger) const
{
    std::vector<TVantrelDialogueItemEvent*> r;
    for (int i = 0; i < FEvents->Count(); ++i) {
        TVantrelDialogueItemEvent* e = FEvents->Items(i);
        if (e->Enabled() && e->Trigger() == ATrigger) r.push_back(e);
    }
    return r;
}

TVantrelDialogueItemEvent* TVantrelDialogueItem::FindEventById(const std::string& AId) const
{
    for (int i = 0; i < FEvents->Count(); ++i)
        if (FEvents->Items(i)->Ident() == AId) return FEvents->Items(i);
    return nullptr;
}

std::string TVantrelDialogueItem::GetCurrentText() const { return LookUpText(FText, DialogueSystem()); }

void TVantrelDialogueItem::ExecuteEvents(TVantrelDialogueEventTrigger ATrigger)
{
    // The list is made before the first event runs, so the loop does not depend on what an event
    // does to the item's event list. An event disabled in the meantime is turned away by Execute.
    for (TVantrelDialogueItemEvent* e : GetAvailableEvents(ATrigger)) e->Execute();
}

void TVantrelDialogueItem::Start()
{
    if (FStarted) return;
    // Set before handlers and events run, so a Start that comes back to this item returns at once.
    FStarted = true;
    TVantrelDialogue* d = Dialogue();
    // Needed when an item is started directly: StartItem has already set the current item.
    if (d && !d->FCurrentItem) d->FCurrentItem = this;
    TVantrelDialogueSystem* s = DialogueSystem();
    if (s && s->OnBeginDialogueItem) s->OnBeginDialogueItem(this, GetAvailableItems());
    // The timer is set before the begin events run. If one of them redirects, this item is stopped
    // inside that call and its timer goes off with it; set afterwards, the timer would run for an
    // item that has already ended.
    FTimer->SetEnabled(false);
    // With a display time of 0 or less there is no timeout: the item stays until something else
    // moves the dialogue on.
    if (FDisplayTime > 0) {
        FTimer->SetInterval(static_cast<uint32_t>(FDisplayTime));
        FTimer->SetEnabled(true);
        if (s && s->OnBeginItemTimeout) s->OnBeginItemTimeout(this, FDisplayTime);
    }
    ExecuteEvents(TVantrelDialogueEventTrigger::OnBegin);
}

void TVantrelDialogueItem::Stop(bool ADeep)
{
    // The children end before their parent, each with its whole subtree.
    if (ADeep)
        for (int i = 0; Items() && i < Items()->Count(); ++i) Items()->Items(i)->Stop(true);
    FTimer->SetEnabled(false);
    if (!FStarted) return;
    // Cleared before the end events, which may lead back here, for instance by stopping the
    // dialogue. The second call then returns above, and the events run once.
    FStarted = false;
    ExecuteEvents(TVantrelDialogueEventTrigger::OnEnd);
    StopEvents();
    TVantrelDialogueSystem* s = DialogueSystem();
    if (s && s->OnEndDialogueItem) s->OnEndDialogueItem(this);
    // A Flow item without children is the end of its branch, so its end is also the end of the
    // dialogue.
    if (FKind == TVantrelDialogueItemKind::Flow && Items()->Count() == 0)
        if (TVantrelDialogue* d = Dialogue()) d->Stop();
}

void TVantrelDialogueItem::StopItems(TVantrelDialogueItemKind AKind)
{
    for (TVantrelDialogueItem* child : GetAvailableItems())
        if (child->Kind() == AKind) child->Stop(false);
}

void TVantrelDialogueItem::StopEvents()
{
    TVantrelDialogueSystem* s = DialogueSystem();
    for (int i = 0; i < FEvents->Count(); ++i) {
        TVantrelDialogueItemEvent* e = FEvents->Items(i);
        // Each enabled event is reported as ended, whatever its trigger and whether or not it has
        // run.
        if (e->Enabled() && s && s->OnEndDialogueItemEvent) s->OnEndDialogueItemEvent(e, nullptr);
    }
}

void TVantrelDialogueItem::DoExecTimer()
{
    // Makes the timer fire once per start of the item.
    FTimer->SetEnabled(false);
    TVantrelDialogueSystem* s = DialogueSystem();
    if (s && s->OnEndItemTimeout) s->OnEndItemTimeout(this);
    // The timeout events run before the item's own step, so they still find the item as it was
    // shown.
    ExecuteEvents(TVantrelDialogueEventTrigger::OnTimeout);
    TVantrelDialogue* d = Dialogue();
    switch (FKind) {
    case TVantrelDialogueItemKind::Question: Stop(false); break;
    case TVantrelDialogueItemKind::Flow: {
        std::vector<TVantrelDialogueItem*> children = GetAvailableItems();
        if (!children.empty() && d) d->StartItem(children.front());
        // If this item was the current one, StartItem has already stopped it and this call does
        // nothing. It counts when there was no enabled child: without any children the dialogue
        // ends here.
        Stop(false);
        break;
    }
    // A reference that finds no target leaves the dialogue where it is, whereas StartItem throws
    // in that case.
    case TVantrelDialogueItemKind::Reference:
        if (d)
            if (TVantrelDialogueItem* target = d->FindItem(FReference)) d->StartItem(target);
        break;
    default: break;
    }
}

void TVantrelDialogueItem::WriteExtraProperties(TVantrelExtraProperties& AProps) const
{
    TVantrelDialogueParentItem::WriteExtraProperties(AProps);
    AProps.emplace_back("TextMap", MapText(FText.ToJSON()));
}

void TVantrelDialogueItem::ReadExtraProperty(const std::string& AName, const std::string& AText)
{
    if (AName != "TextMap") {
        TVantrelDialogueParentItem::ReadExtraProperty(AName, AText);
        return;
    }
    FText.Clear();
    FText.FromJSON(ParseMapText(AText).get());
}

// ------------------------------------------------------------------ event

TVantrelDialogueItemEvent::TVantrelDialogueItemEvent(fmx::TCollection* ACollection)
    : TVantrelDialogueParameterizedItem(ACollection)
{
    SetIdent(GetRandomId());
}

fmx::TCollectionItem* TVantrelDialogueItemEvent::Clone(fmx::TCollection* ACollection) const
{
    auto* d = new TVantrelDialogueItemEvent(ACollection);
    d->Assign(this);
    return d;
}

TVantrelDialogueItem* TVantrelDialogueItemEvent::DialogueItem() const
{
    auto* c = dynamic_cast<TVantrelDialogueItemEventCollection*>(Collection());
    return c ? c->DialogueItem() : nullptr;
}

void TVantrelDialogueItemEvent::AssignTo(fmx::TPersistent* ADest) const
{
    TVantrelDialogueParameterizedItem::AssignTo(ADest);
    auto* d = dynamic_cast<TVantrelDialogueItemEvent*>(ADest);
    if (!d) return;
    d->FOwnerEvent = FOwnerEvent;
    d->FKind = FKind;
    d->FTrigger = FTrigger;
    d->FScope = FScope;
    d->FIterations = FIterations;
    // The count is copied with the limit, so a copy goes on counting from where the source stands.
    d->FIterationCount = FIterationCount;
    for (const auto& [k, v] : FData.Entries()) d->FData.Add(k, v);
}

std::string TVantrelDialogueItemEvent::GetCurrentData() const { return LookUpText(FData, DialogueSystem()); }

fmx::TObject* TVantrelDialogueItemEvent::GetScopeObject()
{
    if (FScope.empty() || fmx::SameText(FScope, "self")) return this;
    TVantrelDialogueItem* item = DialogueItem();
    if (fmx::SameText(FScope, "ui")) return item ? item->UIElement() : nullptr;
    // Items are looked up before variables, so a variable with the same name as an item's ident is
    // hidden by the item. A name that fits neither gives null.
    if (item)
        if (TVantrelDialogue* d = item->Dialogue())
            if (TVantrelDialogueItem* found = d->FindItem(FScope)) return found;
    TVantrelDialogueSystem* s = DialogueSystem();
    return s ? s->GetVariable(FScope) : nullptr;
}

void TVantrelDialogueItemEvent::Execute()
{
    if (!Enabled()) return;
    TVantrelDialogueSystem* s = DialogueSystem();
    fmx::TObject* scope = GetScopeObject();
    bool handled = false;
    // The handler can set handled to suppress the built-in action. The run is counted below all
    // the same.
    if (s && s->OnBeginDialogueItemEvent) s->OnBeginDialogueItemEvent(this, scope, handled);
    if (FIterations > 0) {
        // The action waits until the limit is reached: with FIterations 3, runs 1 and 2 are held
        // back, while run 3 and those after it act. A limit of 0 acts at once.
        ++FIterationCount;
        if (FIterationCount < FIterations) handled = true;
    }
    if (handled) return;
    TVantrelDialogueItem* item = DialogueItem();
    switch (FKind) {
    case TVantrelDialogueEventKind::Method: {
        const std::string name = GetCurrentData();
        // Both keys must be present, yet all parameters are passed as arguments, in the order of
        // the map. An allowed method therefore needs an argument kind for each of them.
        if (!item || !scope || name.empty() || !Parameters().ContainsKey("property") ||
            !Parameters().ContainsKey("value"))
            return;
        std::vector<fmx::TValue> args;
        for (const auto& e : Parameters().Entries()) args.push_back(e.second);
        // A call that fails, for instance through a wrong number of arguments, is logged, and the
        // dialogue plays on.
        try {
            if (!s || !s->Scripting().Invoke(scope, name, args))
                fmx::Log.d("<NOTICE> event.execute(method): \"" + name + "\" is not an allowed method of " +
                    scope->ClassName());
        } catch (const std::exception& e) {
            fmx::Log.d("failure in event.execute(method) on calling method: \"" + name + "\" - " + e.what());
        }
        return;
    }
    case TVantrelDialogueEventKind::ObjProperty: {
        if (!item || !scope || Parameters().Count() == 0) return;
        // Only the first parameter counts: its key is the property's name and its value what is
        // set.
        const auto& [name, value] = Parameters().Entries().front();
        try {
            if (!s || !s->Scripting().SetProperty(scope, name, value))
                fmx::Log.d("<NOTICE> event.execute(property): \"" + name + "\" is not an allowed property of " +
                    scope->ClassName());
        } catch (const std::exception& e) {
            fmx::Log.d("failure in event.execute(method) on setting property: \"" + name + "\" - " + e.what());
        }
        return;
    }
    case TVantrelDialogueEventKind::Redirect: {
        if (!item) return;
        TVantrelDialogue* d = item->Dialogue();
        if (!d) return;
        // The event's data holds the ident of the target and is looked up by language like a text,
        // so a "*" entry serves all languages without one of their own.
        TVantrelDialogueItem* target = d->FindItem(GetCurrentData());
        if (!target) return;
        // StartItem runs the begin events of its target inside this call, so two items that
        // redirect to each other would nest without end. With 64 redirects open, the next one is
        // dropped and logged.
        if (s && s->FRedirectDepth >= kMaxRedirectDepth) {
            fmx::Log.d(
                "<WARNING> event.execute(redirect): redirects nested too deeply at \"" + Ident() + "\" - stopped");
            return;
        }
        if (s) ++s->FRedirectDepth;
        // The count has to go down on both ways out. Otherwise each failed redirect would use up
        // one level for good, until redirects were refused altogether.
        try {
            d->StartItem(target);
        } catch (...) {
            if (s) --s->FRedirectDepth;
            throw;
        }
        if (s) --s->FRedirectDepth;
        return;
    }
    default: return;
    }
}

void TVantrelDialogueItemEvent::WriteExtraProperties(TVantrelExtraProperties& AProps) const
{
    TVantrelDialogueParameterizedItem::WriteExtraProperties(AProps);
    AProps.emplace_back("DataMap", MapText(FData.ToJSON()));
}

void TVantrelDialogueItemEvent::ReadExtraProperty(const std::string& AName, const std::string& AText)
{
    if (AName != "DataMap") {
        TVantrelDialogueParameterizedItem::ReadExtraProperty(AName, AText);
        return;
    }
    FData.Clear();
    FData.FromJSON(ParseMapText(AText).get());
}

// ------------------------------------------------------------------ character

TVantrelDialogueCharacter::TVantrelDialogueCharacter(fmx::TCollection* ACollection)
    : TVantrelDialogueParameterizedItem(ACollection)
{
    SetIdent(GetRandomId());
}

TVantrelDialogueCharacter::~TVantrelDialogueCharacter()
{
    TVantrelDialogueSystem* s = nullptr;
    // A destructor must not let the exception of a wrong owner out, so such a character counts as
    // having no system.
    try {
        s = DialogueSystem();
    } catch (const fmx::Exception&) {
        s = nullptr;
    }
    // References are dropped in all dialogues of the system. While the system is being destroyed
    // this is left out, as its list of dialogues is no longer there to walk.
    if (s && !s->Destroying())
        s->UnrefCharacter(this);
    else if (auto* c = dynamic_cast<TVantrelDialogueCustomCollection*>(Collection())) {
        // A dialogue outside a system still drops its own references.
        if (TVantrelDialogue* d = c->Dialogue(); d && !d->ItemsFreed() && !s) d->UnrefCharacter(this);
    }
}

fmx::TCollectionItem* TVantrelDialogueCharacter::Clone(fmx::TCollection* ACollection) const
{
    auto* d = new TVantrelDialogueCharacter(ACollection);
    d->Assign(this);
    return d;
}

void TVantrelDialogueCharacter::AssignTo(fmx::TPersistent* ADest) const
{
    // Tested before anything is copied, so a destination of the wrong class is left unchanged.
    auto* d = dynamic_cast<TVantrelDialogueCharacter*>(ADest);
    if (!d) throw fmx::EInvalidCast("Invalid class typecast");
    TVantrelDialogueParameterizedItem::AssignTo(ADest);
    d->FName = FName;
}

// ------------------------------------------------------------------ system

TVantrelDialogueSystem::TVantrelDialogueSystem(fmx::TComponent* AOwner) : fmx::TComponent(AOwner)
{
    FId = "TVantrelDialogueSystem_" + std::to_string(RandomBelow10000());
    FDialogues = std::make_unique<TVantrelDialogueCollection>(this);
    FVariables = std::make_unique<TVantrelDialogueVariables>();
}

TVantrelDialogueSystem::~TVantrelDialogueSystem()
{
    // Set first: the characters freed with the dialogues would otherwise call back into
    // UnrefCharacter, and by then FDialogues is already null.
    FDestroying = true;
    FVariables.reset();
    FDialogues.reset();
}

TVantrelDialogueSystem* TVantrelDialogueSystem::Clone(fmx::TComponent* AOwner) const
{
    auto* s = new TVantrelDialogueSystem(AOwner);
    try {
        s->Assign(this);
    } catch (...) {
        // A copy that fails halfway is freed before the exception goes on to the caller.
        delete s;
        throw;
    }
    return s;
}

void TVantrelDialogueSystem::Assign(const fmx::TPersistent* ASource)
{
    auto* src = dynamic_cast<const TVantrelDialogueSystem*>(ASource);
    if (!src) {
        TComponent::Assign(ASource);
        return;
    }
    // Without this test the loop below would clone into the list it is walking, whose count grows
    // with each step, and would not end.
    if (src == this) return;
    // Id, language and handlers are replaced, but dialogues and variables are added to those
    // already here. The dialogues are cloned; the variables lead to the same objects as in the
    // source.
    FId = src->FId;
    FLanguage = src->FLanguage;
    for (int i = 0; i < src->FDialogues->Count(); ++i) src->FDialogues->Items(i)->Clone(FDialogues.get());
    for (const auto& p : *src->FVariables) FVariables->Add(p.Key, p.Value);
    OnBeginDialogueItemEvent = src->OnBeginDialogueItemEvent;
    OnEndDialogueItemEvent = src->OnEndDialogueItemEvent;
    OnBeginDialogueItem = src->OnBeginDialogueItem;
    OnEndDialogueItem = src->OnEndDialogueItem;
    OnStartDialogue = src->OnStartDialogue;
    OnStopDialogue = src->OnStopDialogue;
    OnPauseDialogue = src->OnPauseDialogue;
    OnSkippedDialogue = src->OnSkippedDialogue;
    OnSkipAvailability = src->OnSkipAvailability;
    OnBeginItemTimeout = src->OnBeginItemTimeout;
    OnEndItemTimeout = src->OnEndItemTimeout;
}

void TVantrelDialogueSystem::SetDialogues(const TVantrelDialogueCollection* AValue)
{
    FDialogues->Clear();
    if (!AValue) return;
    for (int i = 0; i < AValue->Count(); ++i) AValue->Items(i)->Clone(FDialogues.get());
}

TVantrelDialogue* TVantrelDialogueSystem::FindDialogue(const std::string& AId) const
{
    for (int i = 0; i < FDialogues->Count(); ++i)
        if (FDialogues->Items(i)->Ident() == AId) return FDialogues->Items(i);
    return nullptr;
}

bool TVantrelDialogueSystem::ContainsIdent(const std::string& AId) const
{
    // The list is null while the system is being destroyed, and then no ident is found.
    return FDialogues && CustomItemHasIdent(FDialogues.get(), AId);
}

void TVantrelDialogueSystem::AddVariable(const std::string& AName, fmx::TObject* AObject)
{
    FVariables->AddOrSetValue(AName, AObject);
}
void TVantrelDialogueSystem::RemoveVariable(const std::string& AName) { FVariables->Remove(AName); }
fmx::TObject* TVantrelDialogueSystem::GetVariable(const std::string& AName) const
{
    // Stays null for an unknown name, which an event then treats as having no scope object.
    fmx::TObject* o = nullptr;
    FVariables->TryGetValue(AName, o);
    return o;
}

void TVantrelDialogueSystem::LoadFromStream(fmx::TStream& AStream)
{
    TVantrelDialogueReader reader;
    reader.AddFromStream(AStream, this);
}

void TVantrelDialogueSystem::LoadFromFile(const std::string& AFileName)
{
    fmx::TFileStream stream(AFileName, fmx::fmOpenRead);
    stream.SetPosition(0);
    LoadFromStream(stream);
}

void TVantrelDialogueSystem::SaveToStream(fmx::TStream& AStream)
{
    TVantrelDialogueWriter writer;
    writer.SaveToStream(this, &AStream);
}

void TVantrelDialogueSystem::SaveToFile(const std::string& AFileName)
{
    fmx::WriteFileAtomically(AFileName, [&](fmx::TStream& stream) { SaveToStream(stream); });
}

void TVantrelDialogueSystem::ClearVariables() { FVariables->Clear(); }
void TVantrelDialogueSystem::ClearDialogues() { FDialogues->Clear(); }
void TVantrelDialogueSystem::ClearAll()
{
    // The id goes as well, while language and handlers stay as they are.
    FId.clear();
    ClearDialogues();
    ClearVariables();
}

void TVantrelDialogueSystem::UnrefCharacter(const TVantrelDialogueCharacter* ACharacter)
{
    for (int i = 0; i < FDialogues->Count(); ++i) {
        TVantrelDialogue* d = FDialogues->Items(i);
        // A dialogue in its destructor has freed its items before its characters, so there is
        // nothing left to drop in it.
        if (!d->ItemsFreed()) d->UnrefCharacter(ACharacter);
    }
}

} // namespace vantrel
