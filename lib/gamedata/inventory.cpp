/*
 * Keeps an inventory in memory: groups and item templates, the items collected from them,
 * manufacturers that turn items into others, and images for display. Collecting passes through
 * IsCollectable, which checks limits and dependencies; a manufacturing process takes its
 * ingredients out of the collected items and counts down on a timer. Loading fills a second
 * inventory, resolves references by id and moves the items over. Objects refer to each other by
 * plain pointers, so removal clears those first and then hands the object to Bury, which delays
 * freeing while a callback runs. FLock is taken again in nested calls and must allow that.
 */
#include "lib/gamedata/inventory.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "framework/core/file_names.h"
#include "framework/core/log.h"
#include "framework/core/numbers.h"
#include "framework/core/threads.h"
#include "framework/core/timers.h"
#include "framework/json/json.h"
#include "lib/gamedata/game_data_text.h"
#include "lib/utils/xml_document.h"
#include "framework/core/file_writer.h"

namespace vantrel {

namespace {

// No caller adds the new element to its parent or frees it: the parent passed to the constructor
// is what ties it into the document.
TQd_XmlElement* NewElement(TQd_XmlElement* parent, const std::string& name)
{
    return new TQd_XmlElement(parent->document(), parent, "", name);
}

// v starts as def, so a value that getAttribute leaves untouched gives the default just as a
// missing attribute does. AttrBool and AttrFloat work the same way.
int32_t AttrInt(const TQd_XmlElement* e, const char* name, int32_t def)
{
    if (!e->findAttribute(name)) return def;
    int32_t v = def;
    e->getAttribute(name, v);
    return v;
}

bool AttrBool(const TQd_XmlElement* e, const char* name, bool def)
{
    if (!e->findAttribute(name)) return def;
    bool v = def;
    e->getAttribute(name, v);
    return v;
}

float AttrFloat(const TQd_XmlElement* e, const char* name, float def)
{
    if (!e->findAttribute(name)) return def;
    double v = def;
    e->getAttribute(name, v);
    return static_cast<float>(v);
}

// Ids and references are taken as written ("007" stays "007").
std::string AttrText(const TQd_XmlElement* e, const char* name) { return e->attribute_raw(name); }

const TQd_XmlElement* FirstElement(const TQd_XmlElement* e, const char* name) { return e ? e->find(name) : nullptr; }

// A null element or one without children is an empty loop, so callers can pass the result of
// FirstElement without testing it. Nodes of a kind other than qdDefault are skipped.
template <class F> void ForElements(const TQd_XmlElement* e, F&& f)
{
    if (!e || !e->nodes()) return;
    for (const TQd_XmlElement* c : *e->nodes())
        if (c->kind() == qdDefault) f(c);
}

// Nearest-neighbour scaling to the level's size.
fmx::TBitmap Resized(const fmx::TBitmap& src, int32_t w, int32_t h)
{
    fmx::TBitmap out(w, h);
    if (src.IsEmpty() || w <= 0 || h <= 0) return out;
    // A target pixel takes the source pixel at x * source width / w: going from 128 to 24 wide,
    // column 23 reads 23 * 128 / 24 = 122. The product is formed in 64 bits so that it cannot
    // overflow for wide bitmaps.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            out.SetPixel(
                x, y, src.GetPixel(int32_t(int64_t(x) * src.Width() / w), int32_t(int64_t(y) * src.Height() / h)));
    return out;
}

// A resource name may not leave the folder of its file.
bool IsRefusedResource(const std::string& name)
{
    // An empty name is not refused; FillImage reports it as not found.
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\' || fmx::IsDriveQualified(name)) return true;
    std::string slashed = fmx::SlashedPath(name);
    size_t start = 0;
    // Pieces between slashes are compared whole: "a/../b" is refused at its second piece, while
    // "a..b" is one piece and passes. The <= lets the last piece be looked at, even an empty one
    // after a trailing slash.
    while (start <= slashed.size()) {
        size_t end = slashed.find('/', start);
        if (end == std::string::npos) end = slashed.size();
        if (slashed.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

} // namespace

// ------------------------------------------------------------------ maps

void TVantrelInventoryParameters::ToXml(TQd_XmlElement* AElement) const
{
    for (const auto& [name, value] : Entries()) {
        TQd_XmlElement* p = NewElement(AElement, "param");
        p->setAttribute_raw("id", name);
        // The text carries the type: a float 3 is written as "3.0" and comes back as a float,
        // while an integer 3 is written as "3".
        p->setRawValue(GameDataValueToText(value));
    }
}

// Adds to the map without emptying it, so a caller that wants just the file's entries clears it
// first. Entries without an id are skipped, and of two with the same id the later one wins.
void TVantrelInventoryParameters::FromXml(const TQd_XmlElement* AElement)
{
    ForElements(AElement, [&](const TQd_XmlElement* p) {
        if (p->name() == "param" && p->findAttribute("id"))
            AddOrSetValue(p->attribute_raw("id"), GameDataTextToValue(p->getRawValue()));
    });
}

// ------------------------------------------------------------------ collections

TVantrelInventory* TVantrelInventoryCustomCollection::Inventory() const
{
    // Null when the collection has no owner or one of another class. Items reach their inventory
    // through this cast, which is why callers test the result.
    return dynamic_cast<TVantrelInventory*>(Owner());
}

void TVantrelInventoryCustomCollection::ToXml(TQd_XmlElement* ASection) const
{
    for (int i = 0; i < Count(); ++i)
        static_cast<const TVantrelInventoryCustomItem*>(TCollection::Items(i))->ToXml(ASection);
}

// Empties the collection even when the section is missing, since ForElements then does nothing
// after Clear. A child element becomes an item whatever its tag; the item class handed to the
// collection's constructor is what makes the static_cast valid.
void TVantrelInventoryCustomCollection::FromXml(const TQd_XmlElement* ASection, TVantrelInventoryLoadingCache* ACache)
{
    Clear();
    ForElements(ASection,
        [&](const TQd_XmlElement* e) { static_cast<TVantrelInventoryCustomItem*>(Add())->FromXml(e, ACache); });
}

TVantrelInventoryGroupCollection::TVantrelInventoryGroupCollection(TVantrelInventory* AOwner)
    : TVantrelInventoryCustomCollection(AOwner, ItemClassOf<TVantrelInventoryGroup>())
{ }
TVantrelInventoryGroup* TVantrelInventoryGroupCollection::Items(int AIndex) const
{
    return ItemAs<TVantrelInventoryGroup>(AIndex);
}

TVantrelInventoryItemCollection::TVantrelInventoryItemCollection(TVantrelInventory* AOwner)
    : TVantrelInventoryCustomCollection(AOwner, ItemClassOf<TVantrelInventoryItemTemplate>())
{ }
TVantrelInventoryItemTemplate* TVantrelInventoryItemCollection::ItemTemplates(int AIndex) const
{
    return ItemAs<TVantrelInventoryItemTemplate>(AIndex);
}

TVantrelInventoryCollectablesCollection::TVantrelInventoryCollectablesCollection(TVantrelInventory* AOwner)
    : TVantrelInventoryCustomCollection(AOwner, ItemClassOf<TVantrelInventoryCollectable>())
{ }
TVantrelInventoryCollectable* TVantrelInventoryCollectablesCollection::Items(int AIndex) const
{
    return ItemAs<TVantrelInventoryCollectable>(AIndex);
}
TVantrelInventoryItemList TVantrelInventoryCollectablesCollection::ToArray() const
{
    // The array holds plain pointers to items the collection still owns, so an entry is good only
    // as long as its item lives.
    TVantrelInventoryItemList r;
    for (int i = 0; i < Count(); ++i) r.push_back(Items(i));
    return r;
}

TVantrelInventoryManufacturerCollection::TVantrelInventoryManufacturerCollection(TVantrelInventory* AOwner)
    : TVantrelInventoryCustomCollection(AOwner, ItemClassOf<TVantrelInventoryManufacturer>())
{ }
TVantrelInventoryManufacturer* TVantrelInventoryManufacturerCollection::Items(int AIndex) const
{
    return ItemAs<TVantrelInventoryManufacturer>(AIndex);
}

// ------------------------------------------------------------------ items

TVantrelInventory* TVantrelInventoryCustomItem::Inventory() const
{
    // An item outside a collection has no inventory, so after Discard this gives null. Ingredients
    // held by a process still find theirs, because that collection is owned by the inventory too.
    auto* c = dynamic_cast<TVantrelInventoryCustomCollection*>(Collection());
    return c ? c->Inventory() : nullptr;
}

std::string TVantrelInventoryCustomItem::GetCurrentName() const
{
    TVantrelInventory* inv = Inventory();
    std::string text;
    // "en-us" stands in when the item has no inventory, not when a translation is missing: the
    // current language is the one key tried.
    FName.TryGetValue(inv ? inv->GetCurrentLanguageName() : std::string("en-us"), text);
    return text;
}

// Writes the part common to the item classes and returns the element, so that overrides can add
// their own attributes and children to it. The tag comes from GetIdentifier.
TQd_XmlElement* TVantrelInventoryCustomItem::ToXml(TQd_XmlElement* AParent) const
{
    TQd_XmlElement* e = NewElement(AParent, GetIdentifier());
    e->setAttribute_raw("id", FId);
    e->addAttribute("enabled", FEnabled);
    FName.ToXml(NewElement(e, "name"));
    return e;
}

// A missing enabled attribute counts as disabled, and a missing name element leaves the names as
// they are. The cache goes unused here because nothing at this level refers to another object.
void TVantrelInventoryCustomItem::FromXml(const TQd_XmlElement* AElement, TVantrelInventoryLoadingCache*)
{
    if (!AElement) return;
    FId = AttrText(AElement, "id");
    FEnabled = AttrBool(AElement, "enabled", false);
    if (const TQd_XmlElement* name = FirstElement(AElement, "name")) FName.FromXml(name);
}

// Overrides copy their own fields first and then call up to here. A source that is no inventory
// item at all is passed on to TCollectionItem::Assign.
void TVantrelInventoryCustomItem::Assign(const fmx::TPersistent* ASource)
{
    auto* src = dynamic_cast<const TVantrelInventoryCustomItem*>(ASource);
    if (!src) {
        TCollectionItem::Assign(ASource);
        return;
    }
    FId = src->FId;
    FName.Assign(&src->FName);
    FEnabled = src->FEnabled;
    FData = src->FData;
}

void TVantrelInventoryCustomItem::WriteExtraProperties(TVantrelExtraProperties& AProps) const
{
    AProps.emplace_back("NameMap", FName.ToJSON()->ToJSON());
}

// Overrides pick out their own property names and hand the others down to here. A name that no
// level knows is ignored, so a stream with further properties can still be read.
void TVantrelInventoryCustomItem::ReadExtraProperty(const std::string& AName, const std::string& AText)
{
    if (AName != "NameMap") return;
    FName.Clear();
    FName.FromJSON(ParseMapText(AText).get());
}

void TVantrelInventoryItem::WriteExtraProperties(TVantrelExtraProperties& AProps) const
{
    TVantrelInventoryCustomItem::WriteExtraProperties(AProps);
    AProps.emplace_back("ParameterMap", FParameters.ToJSON()->ToJSON());
}

void TVantrelInventoryItem::ReadExtraProperty(const std::string& AName, const std::string& AText)
{
    if (AName != "ParameterMap") {
        TVantrelInventoryCustomItem::ReadExtraProperty(AName, AText);
        return;
    }
    // Without the clear, parameters missing from the text would survive beside the ones it brings.
    FParameters.Clear();
    FParameters.FromJSON(ParseMapText(AText).get());
}

TQd_XmlElement* TVantrelInventoryItem::ToXml(TQd_XmlElement* AParent) const
{
    TQd_XmlElement* e = TVantrelInventoryCustomItem::ToXml(AParent);
    FParameters.ToXml(NewElement(e, "params"));
    return e;
}

void TVantrelInventoryItem::FromXml(const TQd_XmlElement* AElement, TVantrelInventoryLoadingCache* ACache)
{
    if (!AElement) return;
    TVantrelInventoryCustomItem::FromXml(AElement, ACache);
    // The map's FromXml only adds, so the old entries must go first; with no params element the
    // map ends up empty.
    FParameters.Clear();
    FParameters.FromXml(FirstElement(AElement, "params"));
}

void TVantrelInventoryItem::Assign(const fmx::TPersistent* ASource)
{
    if (auto* src = dynamic_cast<const TVantrelInventoryItem*>(ASource)) SetParameters(&src->FParameters);
    TVantrelInventoryCustomItem::Assign(ASource);
}

// Copies entry by entry into the item's own map, so the two maps can change separately afterwards.
// Null just empties it.
void TVantrelInventoryItem::SetParameters(const TVantrelParametersMap* AValue)
{
    FParameters.Clear();
    if (AValue)
        for (const auto& [k, v] : AValue->Entries()) FParameters.AddOrSetValue(k, v);
}

// ------------------------------------------------------------------ recipe lists

TQd_XmlElement* TVantrelInventoryIngredient::ToXml(TQd_XmlElement* AParent) const
{
    TQd_XmlElement* e = NewElement(AParent, "in");
    // An entry without a template writes no reference and is read back the same way, with its
    // quantity kept.
    if (FTemplate) e->setAttribute_raw("template", FTemplate->Id());
    e->addAttribute("quantity", FQuantity);
    return e;
}

void TVantrelInventoryIngredient::FromXml(const TQd_XmlElement* AElement, TVantrelInventoryLoadingCache* ACache)
{
    if (!AElement) return;
    if (AElement->findAttribute("template")) {
        std::string id = AttrText(AElement, "template");
        FTemplate = ACache ? ACache->Inventory()->FindItemTemplate(id) : nullptr;
        // The id may belong to a template that is read later. The cache then keeps this entry's
        // address, and Resolve sets the pointer once the templates exist, so the entry must stay
        // at that address until then.
        if (!FTemplate && ACache) ACache->IngredientReferences.emplace_back(this, id);
    }
    // A missing quantity means one piece.
    FQuantity = AttrInt(AElement, "quantity", 1);
}

TVantrelInventoryIngredient* TVantrelInventoryCustomIngredientList::Add(
    TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity)
{
    // Entries are held by unique_ptr, so the returned pointer stays good when the vector grows and
    // ends with the removal of its entry. Template and quantity are taken unchecked; the
    // manufacturer's methods filter them in AddEntry.
    FItems.push_back(std::make_unique<TVantrelInventoryIngredient>(ATemplate, AQuantity));
    return FItems.back().get();
}

void TVantrelInventoryCustomIngredientList::RemoveTemplate(const TVantrelInventoryItemTemplate* ATemplate)
{
    // A recipe may name a template more than once, so all its entries go. Pointers are compared,
    // not ids.
    std::erase_if(FItems, [&](const auto& e) { return e->Template() == ATemplate; });
}

void TVantrelInventoryCustomIngredientList::Assign(const TVantrelInventoryCustomIngredientList* ASource)
{
    // Assigning a list to itself would otherwise clear the source before it is copied.
    if (ASource == this) return;
    FItems.clear();
    if (ASource)
        for (const auto& e : ASource->FItems) Add(e->Template(), e->Quantity());
}

void TVantrelInventoryCustomIngredientList::ToXml(TQd_XmlElement* AElement) const
{
    for (const auto& e : FItems) e->ToXml(AElement);
}

void TVantrelInventoryCustomIngredientList::FromXml(
    const TQd_XmlElement* AElement, TVantrelInventoryLoadingCache* ACache)
{
    // Appends to what is there; the manufacturer relies on this to keep a single result it has
    // already added. Moving the unique_ptr into the list leaves the entry at its address, which a
    // pending reference in the cache needs.
    ForElements(AElement, [&](const TQd_XmlElement* c) {
        auto entry = std::make_unique<TVantrelInventoryIngredient>(nullptr, 0);
        entry->FromXml(c, ACache);
        FItems.push_back(std::move(entry));
    });
}

// ------------------------------------------------------------------ group, template, collectable

int TVantrelInventoryGroup::CountCollectables() const
{
    // Items are counted, not quantities: one pooled item holding 50 adds 1. Without an inventory
    // the loop condition fails at once and the result is 0.
    TVantrelInventory* inv = Inventory();
    int n = 0;
    for (int i = 0; inv && i < inv->CollectedItems()->Count(); ++i) {
        TVantrelInventoryCollectable* c = inv->CollectedItems()->Items(i);
        if (c->Template() && c->Template()->Group() == this) ++n;
    }
    return n;
}

TQd_XmlElement* TVantrelInventoryGroup::ToXml(TQd_XmlElement* AParent) const
{
    TQd_XmlElement* e = TVantrelInventoryCustomItem::ToXml(AParent);
    e->addAttribute("max-quantity", FMaxQuantity);
    // Written with two decimals, so 1.236 is saved as "1.24". Weights of templates and
    // collectables go through GameDataShortFloat and keep their full value.
    e->setAttribute_raw("max-weight", fmx::FormatFloat("0.00", FMaxWeight, fmx::TFormatSettings::Invariant()));
    return e;
}

void TVantrelInventoryGroup::FromXml(const TQd_XmlElement* AElement, TVantrelInventoryLoadingCache* ACache)
{
    if (!AElement) return;
    TVantrelInventoryCustomItem::FromXml(AElement, ACache);
    FMaxQuantity = AttrInt(AElement, "max-quantity", 0);
    FMaxWeight = AttrFloat(AElement, "max-weight", 0);
}

void TVantrelInventoryGroup::Assign(const fmx::TPersistent* ASource)
{
    if (auto* src = dynamic_cast<const TVantrelInventoryGroup*>(ASource)) {
        FMaxQuantity = src->FMaxQuantity;
        FMaxWeight = src->FMaxWeight;
    }
    TVantrelInventoryCustomItem::Assign(ASource);
}

TQd_XmlElement* TVantrelInventoryItemTemplate::ToXml(TQd_XmlElement* AParent) const
{
    TQd_XmlElement* e = TVantrelInventoryItem::ToXml(AParent);
    // References are saved as ids, and only when set; on reading, a missing attribute leaves the
    // pointer null.
    if (FGroup) e->setAttribute_raw("group", FGroup->Id());
    e->addAttribute("max-quantity", FMaxQuantity);
    e->setAttribute_raw("weight", GameDataShortFloat(FWeight));
    e->setAttribute_raw("max-weight", GameDataShortFloat(FMaxWeight));
    e->addAttribute("is-pooled", FIsPooled);
    if (FUpgradeItem) e->setAttribute_raw("upgrade-item", FUpgradeItem->Id());
    if (FDowngradeItem) e->setAttribute_raw("downgrade-item", FDowngradeItem->Id());
    e->addAttribute("image-index", FImageIndex);
    FDependency.ToXml(NewElement(e, "dependencies"));
    return e;
}

void TVantrelInventoryItemTemplate::FromXml(const TQd_XmlElement* AElement, TVantrelInventoryLoadingCache* ACache)
{
    if (!AElement) return;
    TVantrelInventoryItem::FromXml(AElement, ACache);
    // During a file load the cache names the inventory being filled; without a cache the
    // template's own inventory is searched.
    TVantrelInventory* inv = ACache ? ACache->Inventory() : Inventory();
    std::string group = AttrText(AElement, "group");
    // An unknown group gets no pending entry and stays null. This is why LoadFromStream reads the
    // groups before the templates.
    FGroup = !group.empty() && inv ? inv->FindGroup(group) : nullptr;
    FImageIndex = AttrInt(AElement, "image-index", -1);
    FMaxQuantity = AttrInt(AElement, "max-quantity", 0);
    FIsPooled = AttrBool(AElement, "is-pooled", true);
    FMaxWeight = AttrFloat(AElement, "max-weight", 0);
    FWeight = AttrFloat(AElement, "weight", 0);
    FDependency.FromXml(FirstElement(AElement, "dependencies"), ACache);
    // Handles links between templates. If the first template in a file upgrades to the second, the
    // second does not exist yet, so the pair goes to pending and Resolve completes it; a link to a
    // template already read is set at once.
    auto link = [&](const char* name, TVantrelInventoryItemTemplate*& field,
                    std::vector<std::pair<TVantrelInventoryItemTemplate*, std::string>>& pending) {
        field = nullptr;
        if (!AElement->findAttribute(name)) return;
        std::string id = AttrText(AElement, name);
        field = inv ? inv->FindItemTemplate(id) : nullptr;
        if (!field && ACache) pending.emplace_back(this, id);
    };
    // The reference parameter needs a target even without a cache. The lambda adds to pending only
    // when there is a cache, so this vector stays empty.
    static std::vector<std::pair<TVantrelInventoryItemTemplate*, std::string>> none;
    link("upgrade-item", FUpgradeItem, ACache ? ACache->Upgrade : none);
    link("downgrade-item", FDowngradeItem, ACache ? ACache->Downgrade : none);
}

void TVantrelInventoryItemTemplate::Assign(const fmx::TPersistent* ASource)
{
    if (auto* src = dynamic_cast<const TVantrelInventoryItemTemplate*>(ASource)) {
        FGroup = src->FGroup;
        FMaxQuantity = src->FMaxQuantity;
        FWeight = src->FWeight;
        FMaxWeight = src->FMaxWeight;
        FIsPooled = src->FIsPooled;
        // The dependency list gets entries of its own, while group, upgrade and downgrade are
        // copied as pointers. The copy therefore depends on the same catalogue objects as the
        // source.
        FDependency.Assign(&src->FDependency);
        FUpgradeItem = src->FUpgradeItem;
        FDowngradeItem = src->FDowngradeItem;
        FImageIndex = src->FImageIndex;
    }
    TVantrelInventoryItem::Assign(ASource);
}

void TVantrelInventoryItemTemplate::WriteExtraProperties(TVantrelExtraProperties& AProps) const
{
    TVantrelInventoryItem::WriteExtraProperties(AProps);
    if (FGroup) AProps.emplace_back("GroupID", FGroup->Id());
    if (FUpgradeItem) AProps.emplace_back("UpgradeItemID", FUpgradeItem->Id());
    if (FDowngradeItem) AProps.emplace_back("DowngradeItemID", FDowngradeItem->Id());
}

// The object an id names may not have been streamed in yet, so the address of the field is queued
// and LateResolve fills it. The class passed must match the field's pointer type, because
// LateResolve casts the address by it.
void TVantrelInventoryItemTemplate::ReadExtraProperty(const std::string& AName, const std::string& AText)
{
    TVantrelInventory* inv = Inventory();
    if (AName == "GroupID") {
        if (inv && !AText.empty()) inv->AddToLateResolve(TVantrelInventoryGroup::ClassInfo(), AText, &FGroup);
    } else if (AName == "UpgradeItemID") {
        if (inv && !AText.empty())
            inv->AddToLateResolve(TVantrelInventoryItemTemplate::ClassInfo(), AText, &FUpgradeItem);
    } else if (AName == "DowngradeItemID") {
        if (inv && !AText.empty())
            inv->AddToLateResolve(TVantrelInventoryItemTemplate::ClassInfo(), AText, &FDowngradeItem);
    } else {
        TVantrelInventoryItem::ReadExtraProperty(AName, AText);
    }
}

TVantrelInventoryCollectable* TVantrelInventoryItemTemplate::Build()
{
    TVantrelInventory* inv = Inventory();
    if (!inv) return nullptr;
    TVantrelInventoryCollectState state;
    TVantrelInventoryCollectable* c = inv->Collect(this, state);
    // For a pooled template this can be the stack that was already there, now larger, and not a
    // new item.
    return state == TVantrelInventoryCollectState::Collected ? c : nullptr;
}

TVantrelInventoryIngredient* TVantrelInventoryItemTemplate::AddDependency(const std::string& AId, int32_t AQuantity)
{
    TVantrelInventory* inv = Inventory();
    TVantrelInventoryItemTemplate* t = inv ? inv->FindItemTemplate(AId) : nullptr;
    // An unknown id adds nothing and returns null.
    return t ? AddDependency(t, AQuantity) : nullptr;
}

TVantrelInventoryIngredient* TVantrelInventoryItemTemplate::AddDependency(
    TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity)
{
    return FDependency.Add(ATemplate, AQuantity);
}

void TVantrelInventoryItemTemplate::RemoveDependency(const std::string& AId)
{
    TVantrelInventory* inv = Inventory();
    if (TVantrelInventoryItemTemplate* t = inv ? inv->FindItemTemplate(AId) : nullptr) RemoveDependency(t);
}

std::string TVantrelInventoryCollectable::GetCurrentName() const
{
    // A name set on the item itself wins; the template's name in the current language fills in for
    // an empty one.
    std::string own = TVantrelInventoryItem::GetCurrentName();
    if (own.empty() && FTemplate) return FTemplate->GetCurrentName();
    return own;
}

TQd_XmlElement* TVantrelInventoryCollectable::ToXml(TQd_XmlElement* AParent) const
{
    TQd_XmlElement* e = TVantrelInventoryItem::ToXml(AParent);
    if (FTemplate) e->setAttribute_raw("template", FTemplate->Id());
    e->addAttribute("quantity", FQuantity);
    e->setAttribute_raw("weight", GameDataShortFloat(FWeight));
    return e;
}

void TVantrelInventoryCollectable::FromXml(const TQd_XmlElement* AElement, TVantrelInventoryLoadingCache* ACache)
{
    if (!AElement) return;
    TVantrelInventoryItem::FromXml(AElement, ACache);
    FTemplate = nullptr;
    if (AElement->findAttribute("template")) {
        std::string id = AttrText(AElement, "template");
        TVantrelInventory* inv = ACache ? ACache->Inventory() : Inventory();
        FTemplate = inv ? inv->FindItemTemplate(id) : nullptr;
        // LoadFromStream reads templates before items, so there a failed lookup means that no
        // template has this id. Resolve then finds nothing either, and the item stays without a
        // template.
        if (!FTemplate && ACache) ACache->CollectableReferences.emplace_back(this, id);
    }
    FQuantity = AttrInt(AElement, "quantity", 1);
    FWeight = AttrFloat(AElement, "weight", 0);
}

void TVantrelInventoryCollectable::Assign(const fmx::TPersistent* ASource)
{
    if (auto* src = dynamic_cast<const TVantrelInventoryCollectable*>(ASource)) {
        FTemplate = src->FTemplate;
        FQuantity = src->FQuantity;
        FWeight = src->FWeight;
    }
    TVantrelInventoryItem::Assign(ASource);
}

void TVantrelInventoryCollectable::WriteExtraProperties(TVantrelExtraProperties& AProps) const
{
    TVantrelInventoryItem::WriteExtraProperties(AProps);
    if (FTemplate) AProps.emplace_back("TemplateID", FTemplate->Id());
}

void TVantrelInventoryCollectable::ReadExtraProperty(const std::string& AName, const std::string& AText)
{
    if (AName != "TemplateID") {
        TVantrelInventoryItem::ReadExtraProperty(AName, AText);
        return;
    }
    if (TVantrelInventory* inv = Inventory(); inv && !AText.empty())
        inv->AddToLateResolve(TVantrelInventoryItemTemplate::ClassInfo(), AText, &FTemplate);
}

bool TVantrelInventoryCollectable::IsUpgradable() const
{
    // Only the existence and the enabled state of the target are tested. Quantity limits come into
    // play later, when the finished process collects its result.
    return FTemplate && FTemplate->UpgradeItem() && FTemplate->UpgradeItem()->Enabled();
}

bool TVantrelInventoryCollectable::IsDowngradable() const
{
    return FTemplate && FTemplate->DowngradeItem() && FTemplate->DowngradeItem()->Enabled();
}

// ------------------------------------------------------------------ manufacturing

TVantrelInventoryManufacturingProcess::TVantrelInventoryManufacturingProcess(
    TVantrelInventoryManufacturer* AManufacturer, TManufacturingProcessKind AKind)
    : FManufacturer(AManufacturer), FKind(AKind)
{
    // The inventory owns this collection, so items moved into it can still reach the inventory
    // through Inventory().
    FCollectables =
        std::make_unique<TVantrelInventoryCollectablesCollection>(AManufacturer ? AManufacturer->Inventory() : nullptr);
}

TVantrelInventoryManufacturingProcess::~TVantrelInventoryManufacturingProcess()
{
    // A retired process has reported its end in RemoveProcess and has lost its manufacturer. One
    // destroyed in another way reports here, which needs the manufacturer to be alive still.
    if (!FRetired) {
        DropTimer();
        FManufacturingProgress = 0;
        Notify(TManufacturingNotificationType::mntAborted);
    }
    FManufacturingTimer.reset();
}

int32_t TVantrelInventoryManufacturingProcess::Progress() const
{
    // FManufacturingProgress holds the time left, not the time done: with 3000 needed and 2900
    // left the result is 100. It is 0 both before a start and after the end.
    if (!FManufacturer || FManufacturingProgress <= 0) return 0;
    return FManufacturer->TimeNeeded() - FManufacturingProgress;
}

bool TVantrelInventoryManufacturingProcess::IsRunning() const
{
    return FManufacturingTimer && FManufacturingTimer->GetEnabled();
}

void TVantrelInventoryManufacturingProcess::Notify(TManufacturingNotificationType AType)
{
    if (!FManufacturer || !FManufacturer->OnNotify) return;
    // The scope marks a callback as running, so what the handler discards is parked by Bury and
    // not freed beneath the code that called it.
    TVantrelInventory::TCallbackScope scope(FManufacturer->Inventory());
    FManufacturer->OnNotify(FManufacturer, this, AType);
}

void TVantrelInventoryManufacturingProcess::DropTimer()
{
    if (!FManufacturingTimer) return;
    // Unhooked and disabled before it is handed over, so a timer waiting to be freed can no longer
    // call into the process.
    FManufacturingTimer->OnTimer = {};
    FManufacturingTimer->SetEnabled(false);
    // The timer may be the one whose tick is running: never freed inside it.
    TVantrelInventory* inv = FManufacturer ? FManufacturer->Inventory() : nullptr;
    if (inv)
        inv->Bury(std::unique_ptr<fmx::TObject>(FManufacturingTimer.release()));
    else
        FManufacturingTimer.reset();
}

void TVantrelInventoryManufacturingProcess::Start(const TVantrelInventoryItemList& AItems)
{
    if (!FManufacturer) return;
    // With no time needed, everything happens inside this call: ingredients go, results arrive and
    // mntCompleted is sent, without a timer and without mntStarted.
    if (FManufacturer->TimeNeeded() <= 0) {
        ConsumeIngredients(AItems);
        Complete();
        return;
    }
    // A second start of a running process is ignored; it would take the ingredients again and
    // reset the countdown.
    if (FManufacturingTimer && FManufacturingTimer->GetEnabled()) return;
    FManufacturingProgress = FManufacturer->TimeNeeded();
    if (!FManufacturingTimer) {
        FManufacturingTimer = std::make_unique<fmx::TTimer>(nullptr);
        FManufacturingTimer->SetEnabled(false);
        FManufacturingTimer->SetInterval(100);
        FManufacturingTimer->OnTimer =
            fmx::TNotifyEvent::Of<&TVantrelInventoryManufacturingProcess::DoManufacturingTimer>(this);
    }
    // The ingredients leave before the timer runs and before mntStarted is sent, so the handler
    // already sees the inventory without them.
    ConsumeIngredients(AItems);
    FManufacturingTimer->SetEnabled(true);
    Notify(TManufacturingNotificationType::mntStarted);
}

void TVantrelInventoryManufacturingProcess::ConsumeIngredients(const TVantrelInventoryItemList& AItems)
{
    TVantrelInventory* inv = FManufacturer->Inventory();
    if (!inv) return;
    // What is still needed per template id, lowered as items are taken; offered items beyond the
    // need stay in the inventory. Items taken whole move to FCollectables and belong to the
    // process from then on.
    std::map<std::string, int64_t> need = FManufacturer->CountIngredients();
    for (TVantrelInventoryCollectable* c : AItems) {
        // Only what the inventory still holds can be consumed.
        if (!c || c->Collection() != inv->CollectedItems() || !c->Template()) continue;
        auto it = need.find(c->Template()->Id());
        if (it == need.end() || it->second <= 0) continue;
        int64_t& n = it->second;
        bool move = true;
        if (c->Template()->IsPooled()) {
            // With 3 needed and a stack of 5, the stack stays with 2 and the need is met. With 5
            // needed and a stack of 3, the whole stack moves and 2 are still to be found. An exact
            // match moves the stack, so no stack of 0 is left.
            if (n < c->Quantity()) {
                c->SetQuantity(c->Quantity() - static_cast<int32_t>(n));
                n = 0;
                move = false;
                inv->NotifyItem(c, TInventoryItemAction::cnExtracted);
            } else {
                n -= c->Quantity();
            }
        } else {
            // An item that is not pooled counts as one piece.
            n -= 1;
        }
        if (move) {
            // The handler is told while the item is still in the inventory and may move or drop it
            // itself, so the collection is checked again before the move.
            inv->NotifyItem(c, TInventoryItemAction::cnRemoved);
            if (c->Collection() == inv->CollectedItems()) c->SetCollection(FCollectables.get());
        }
    }
}

void TVantrelInventoryManufacturingProcess::DoManufacturingTimer(fmx::TObject*)
{
    // A handler that lets the timer fire again must not start a second pass inside the first.
    if (FIsInTimer || !FManufacturer) return;
    // The scope covers the whole tick: a process that an mntProcessing handler removes is parked
    // by Bury, so the remaining lines still have an object to work on.
    TVantrelInventory::TCallbackScope scope(FManufacturer->Inventory());
    FIsInTimer = true;
    bool finished = false;
    // With 300 needed, three ticks find 300, 200 and 100 left and report mntProcessing. The fourth
    // finds 0 and completes, so completion comes one tick after the time has run down.
    if (FManufacturingProgress > 0) {
        Notify(TManufacturingNotificationType::mntProcessing);
    } else {
        Complete();
        finished = true;
    }
    FManufacturingProgress -= 100;
    FIsInTimer = false;
    // Comes last because RemoveProcess takes the process out of its manufacturer and clears
    // FManufacturer.
    if (finished) FManufacturer->RemoveProcess(this);
}

void TVantrelInventoryManufacturingProcess::Pause()
{
    // Works as a switch: a second call lets the timer run on from the time left. mntPaused is sent
    // in both directions, so a handler that must tell them apart asks IsRunning.
    if (FManufacturingTimer) FManufacturingTimer->SetEnabled(!FManufacturingTimer->GetEnabled());
    Notify(TManufacturingNotificationType::mntPaused);
}

// Without ADestroy the process stays with its manufacturer and can be started anew, with a new
// timer. Ingredients already taken remain in FCollectables and are not given back.
void TVantrelInventoryManufacturingProcess::Abort(bool ADestroy)
{
    DropTimer();
    FManufacturingProgress = 0;
    Notify(TManufacturingNotificationType::mntAborted);
    if (ADestroy && FManufacturer) FManufacturer->RemoveProcess(this);
}

void TVantrelInventoryManufacturingProcess::Complete()
{
    DropTimer();
    FManufacturingProgress = 0;
    if (!FManufacturer) return;
    TVantrelInventory::TCallbackScope scope(FManufacturer->Inventory());
    // Results are collected before mntCompleted is sent, so its handler can find them in the
    // inventory. OnProduced follows with one call per result, and a pooled result may be a stack
    // that existed before.
    std::vector<TVantrelInventoryCollectable*> produced = FManufacturer->Produce();
    Notify(TManufacturingNotificationType::mntCompleted);
    if (FManufacturer->OnProduced)
        for (TVantrelInventoryCollectable* c : produced) FManufacturer->OnProduced(FManufacturer, this, c);
}

// The processes end in the destructor body, while the lists and handlers that RemoveProcess uses
// still exist.
TVantrelInventoryManufacturer::~TVantrelInventoryManufacturer() { ClearProcesses(); }

void TVantrelInventoryManufacturer::ClearProcesses()
{
    while (!FProcesses.empty()) RemoveProcess(FProcesses.back().get());
}

void TVantrelInventoryManufacturer::RemoveProcess(TVantrelInventoryManufacturingProcess* AProcess)
{
    auto it = std::find_if(FProcesses.begin(), FProcesses.end(), [&](const auto& p) { return p.get() == AProcess; });
    if (it == FProcesses.end()) return;
    // Out of the list before a handler is called, so a handler that calls RemoveProcess or
    // ClearProcesses does not meet this process again.
    std::unique_ptr<TVantrelInventoryManufacturingProcess> p = std::move(*it);
    FProcesses.erase(it);
    // What its destruction reports, now, while the manufacturer is certainly there.
    p->DropTimer();
    p->FManufacturingProgress = 0;
    // Sent for a completed process as well: its handler sees mntCompleted and then mntAborted on
    // removal. FRetired keeps the destructor from reporting the end once more.
    p->Notify(TManufacturingNotificationType::mntAborted);
    p->FRetired = true;
    // DropTimer and Notify reach the inventory through this pointer, so it is cleared after them.
    // From here on the process may outlive its manufacturer while it waits to be freed.
    p->FManufacturer = nullptr;
    if (TVantrelInventory* inv = Inventory()) inv->Bury(std::unique_ptr<fmx::TObject>(p.release()));
}

bool TVantrelInventoryManufacturer::CheckDependency() const
{
    TVantrelInventory* inv = Inventory();
    for (int i = 0; i < FDependency.Count(); ++i) {
        const TVantrelInventoryIngredient* d = FDependency.Items(i);
        // Dependencies must be held but are not used up, since ConsumeIngredients looks at the
        // ingredients alone. Quantities are summed over the items of the template; without an
        // inventory the sum stays 0.
        int64_t held = 0;
        for (TVantrelInventoryCollectable* c :
            inv ? inv->FindCollectedItems(d->Template()) : TVantrelInventoryItemList{})
            held += c->Quantity();
        if (held < d->Quantity()) return false;
    }
    return true;
}

std::map<std::string, int64_t> TVantrelInventoryManufacturer::CountIngredients() const
{
    std::map<std::string, int64_t> r;
    // Entries for the same id add up: ore(2) and ore(3) need 5 ore. Entries whose template is gone
    // are passed over.
    for (int i = 0; i < FIngredients.Count(); ++i)
        if (FIngredients.Items(i)->Template())
            r[FIngredients.Items(i)->Template()->Id()] += FIngredients.Items(i)->Quantity();
    return r;
}

std::map<std::string, int64_t> TVantrelInventoryManufacturer::CountItems(const TVantrelInventoryItemList& AItems)
{
    std::map<std::string, int64_t> r;
    for (TVantrelInventoryCollectable* c : AItems)
        if (c && c->Template()) r[c->Template()->Id()] += c->Quantity();
    return r;
}

// The dependencies are looked up in the inventory, while the ingredients are counted in the
// offered items alone. A recipe without ingredients never matches, and offering more than is
// needed is accepted.
bool TVantrelInventoryManufacturer::Verify(const TVantrelInventoryItemList& AItems) const
{
    if (!CheckDependency()) return false;
    std::map<std::string, int64_t> need = CountIngredients();
    if (need.empty()) return false;
    std::map<std::string, int64_t> have = CountItems(AItems);
    if (have.empty()) return false;
    for (const auto& [id, q] : need) {
        auto it = have.find(id);
        if (it == have.end() || it->second < q) return false;
    }
    return true;
}

namespace {
TVantrelInventoryItemTemplate* LookUp(const TVantrelInventoryManufacturer* m, const std::string& id)
{
    TVantrelInventory* inv = m->Inventory();
    return inv ? inv->FindItemTemplate(id) : nullptr;
}
void AddEntry(TVantrelInventoryCustomIngredientList& list, TVantrelInventoryItemTemplate* t, int32_t q)
{
    // Unknown ids arrive here as null and are dropped silently, as are quantities below 1, so the
    // recipe lists gain no such entries through these methods.
    if (t && q > 0) list.Add(t, q);
}
} // namespace

void TVantrelInventoryManufacturer::AddIngredient(const std::string& AId, int32_t AQuantity)
{
    AddIngredient(LookUp(this, AId), AQuantity);
}
void TVantrelInventoryManufacturer::AddIngredient(TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity)
{
    AddEntry(FIngredients, ATemplate, AQuantity);
}
void TVantrelInventoryManufacturer::RemoveIngredient(const std::string& AId)
{
    if (auto* t = LookUp(this, AId)) FIngredients.RemoveTemplate(t);
}
void TVantrelInventoryManufacturer::AddDependency(const std::string& AId, int32_t AQuantity)
{
    AddDependency(LookUp(this, AId), AQuantity);
}
void TVantrelInventoryManufacturer::AddDependency(TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity)
{
    AddEntry(FDependency, ATemplate, AQuantity);
}
void TVantrelInventoryManufacturer::RemoveDependency(const std::string& AId)
{
    if (auto* t = LookUp(this, AId)) FDependency.RemoveTemplate(t);
}
void TVantrelInventoryManufacturer::AddResultItem(const std::string& AId, int32_t AQuantity)
{
    AddResultItem(LookUp(this, AId), AQuantity);
}
void TVantrelInventoryManufacturer::AddResultItem(TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity)
{
    AddEntry(FResultItems, ATemplate, AQuantity);
}
void TVantrelInventoryManufacturer::RemoveResultItem(const std::string& AId)
{
    if (auto* t = LookUp(this, AId)) FResultItems.RemoveTemplate(t);
}

std::vector<TVantrelInventoryCollectable*> TVantrelInventoryManufacturer::Produce()
{
    std::vector<TVantrelInventoryCollectable*> r;
    TVantrelInventory* inv = Inventory();
    if (!inv) return r;
    for (int i = 0; i < FResultItems.Count(); ++i) {
        TVantrelInventoryIngredient* e = FResultItems.Items(i);
        if (!e->Template()) continue;
        TVantrelInventoryCollectState state;
        // The whole quantity takes part in the limit test.
        TVantrelInventoryCollectable* c = inv->Collect(e->Template(), std::max(1, e->Quantity()), state);
        // A result over the limit is left out whole: with a limit of 5, 3 held and 3 to add, 6
        // exceeds 5 and nothing is collected. The other results are still tried.
        if (state == TVantrelInventoryCollectState::Collected && c) r.push_back(c);
    }
    return r;
}

TVantrelInventoryManufacturingProcess* TVantrelInventoryManufacturer::Start(const TVantrelInventoryItemList& AItems)
{
    FProcesses.push_back(std::make_unique<TVantrelInventoryManufacturingProcess>(this, FKind));
    TVantrelInventoryManufacturingProcess* p = FProcesses.back().get();
    TVantrelInventory* inv = Inventory();
    if (inv && inv->OnAddManufacturing) {
        // Subscribers learn of the process before it starts, so they can prepare for mntStarted,
        // or for mntCompleted when no time is needed.
        TVantrelInventory::TCallbackScope scope(inv);
        inv->OnAddManufacturing(inv, p);
    }
    p->Start(AItems);
    return p;
}

std::string TVantrelInventoryManufacturer::GetDescriptionString() const
{
    auto list = [](const TVantrelInventoryCustomIngredientList& l) {
        std::string s;
        for (int i = 0; i < l.Count(); ++i) {
            if (i) s += " + ";
            s += (l.Items(i)->Template() ? l.Items(i)->Template()->Id() : std::string()) + "(" +
                std::to_string(l.Items(i)->Quantity()) + ")";
        }
        return s;
    };
    // Gives text such as "smelt: ore(2) + coal(1) => (bar(1))". An entry without a template shows
    // just its quantity in brackets.
    return Id() + ": " + list(FIngredients) + " => (" + list(FResultItems) + ")";
}

TQd_XmlElement* TVantrelInventoryManufacturer::ToXml(TQd_XmlElement* AParent) const
{
    TQd_XmlElement* e = TVantrelInventoryCustomItem::ToXml(AParent);
    e->addAttribute("time-needed", FTimeNeeded);
    FResultItems.ToXml(NewElement(e, "results"));
    FDependency.ToXml(NewElement(e, "dependencies"));
    FIngredients.ToXml(NewElement(e, "ingredients"));
    return e;
}

void TVantrelInventoryManufacturer::FromXml(const TQd_XmlElement* AElement, TVantrelInventoryLoadingCache* ACache)
{
    if (!AElement) return;
    TVantrelInventoryCustomItem::FromXml(AElement, ACache);
    // The default of 3000 runs down in steps of 100, which makes 30 ticks of mntProcessing before
    // the completing one.
    FTimeNeeded = AttrInt(AElement, "time-needed", 3000);
    if (const TQd_XmlElement* legacy = FirstElement(AElement, "result"))
        if (const TQd_XmlElement* in = FirstElement(legacy, "in")) {
            // Read into a temporary entry because FResultItems.Add builds one of its own. If the
            // template was not found, FromXml has just put the temporary's address last in the
            // cache, and that address is dead after this block.
            auto entry = std::make_unique<TVantrelInventoryIngredient>(nullptr, 0);
            entry->FromXml(in, ACache);
            FResultItems.Add(entry->Template(), entry->Quantity());
            // A pending reference must name the entry that stays in the list.
            if (ACache && !ACache->IngredientReferences.empty() &&
                ACache->IngredientReferences.back().first == entry.get())
                ACache->IngredientReferences.back().first = FResultItems.Items(FResultItems.Count() - 1);
        }
    // The list's FromXml appends, so these results join one taken from the single "result" element
    // above.
    FResultItems.FromXml(FirstElement(AElement, "results"), ACache);
    FDependency.FromXml(FirstElement(AElement, "dependencies"), ACache);
    FIngredients.FromXml(FirstElement(AElement, "ingredients"), ACache);
}

void TVantrelInventoryManufacturer::Assign(const fmx::TPersistent* ASource)
{
    if (auto* src = dynamic_cast<const TVantrelInventoryManufacturer*>(ASource)) {
        FIngredients.Assign(&src->FIngredients);
        FDependency.Assign(&src->FDependency);
        FResultItems.Assign(&src->FResultItems);
        FKind = src->FKind;
        FTimeNeeded = src->FTimeNeeded;
        // The target's processes do not survive the change of recipe. Their mntAborted goes to the
        // handler it had before, since OnNotify is replaced afterwards.
        ClearProcesses();
        OnNotify = src->OnNotify;
        OnProduced = src->OnProduced;
    }
    TVantrelInventoryCustomItem::Assign(ASource);
}

// ------------------------------------------------------------------ visual items

void TVantrelInventoryVisualItem::Assign(const fmx::TPersistent* ASource)
{
    auto* src = dynamic_cast<const TVantrelInventoryVisualItem*>(ASource);
    if (!src) {
        TCollectionItem::Assign(ASource);
        return;
    }
    // The inventory's image lists are not marked as modified here; SetVisualItems does that for a
    // whole collection.
    FName = src->FName;
    FResources = src->FResources;
}

namespace {
// The position is the resource index: 0 to 2 are the images of the three detail levels and 3 is
// the model file. Saved files depend on these names and on their order here.
const char* const kResourceTags[] = {"image_lod_0", "image_lod_1", "image_lod_2", "model_file"};
}

TQd_XmlElement* TVantrelInventoryVisualItem::ToXml(TQd_XmlElement* AParent) const
{
    TQd_XmlElement* e = NewElement(AParent, "view");
    e->setAttribute_raw("id", FName);
    for (int i = 0; i < 4; ++i) NewElement(e, kResourceTags[i])->setRawValue(FResources[size_t(i)]);
    return e;
}

void TVantrelInventoryVisualItem::FromXml(const TQd_XmlElement* AElement)
{
    if (!AElement) return;
    FName = AttrText(AElement, "id");
    // A tag missing from the file leaves that resource as it was.
    for (int i = 0; i < 4; ++i)
        if (const TQd_XmlElement* c = FirstElement(AElement, kResourceTags[i]))
            FResources[size_t(i)] = c->getRawValue();
}

TVantrelInventoryVisualItemCollection::TVantrelInventoryVisualItemCollection(TVantrelInventory* AOwner)
    : TOwnedCollection(AOwner, ItemClassOf<TVantrelInventoryVisualItem>())
{ }

TVantrelInventoryVisualItem* TVantrelInventoryVisualItemCollection::Items(int AIndex) const
{
    return ItemAs<TVantrelInventoryVisualItem>(AIndex);
}

TImageSize TVantrelInventoryVisualItemCollection::GetImageLODSize(int ALevel)
{
    // Filled on first use, with a first size of 0 by 0 meaning not yet set. The sizes of the other
    // two levels are overwritten with it. A level outside the table throws in at().
    if (FImageLODSizes[0].X == 0 && FImageLODSizes[0].Y == 0) FImageLODSizes = {{{24, 24}, {64, 64}, {128, 128}}};
    return FImageLODSizes.at(size_t(ALevel));
}

void TVantrelInventoryVisualItemCollection::ToXml(TQd_XmlElement* ASection) const
{
    for (int i = 0; i < Count(); ++i) Items(i)->ToXml(ASection);
}

void TVantrelInventoryVisualItemCollection::FromXml(const TQd_XmlElement* ASection)
{
    Clear();
    ForElements(
        ASection, [&](const TQd_XmlElement* e) { static_cast<TVantrelInventoryVisualItem*>(Add())->FromXml(e); });
}

void TVantrelInventoryVisualItemCollection::Exchange(int AIndex1, int AIndex2)
{
    if (AIndex1 == AIndex2) return;
    fmx::TCollectionItem* a = TCollection::Items(AIndex1);
    fmx::TCollectionItem* b = TCollection::Items(AIndex2);
    // Two moves make the swap. Exchanging 1 and 3 in A B C D E first gives A C D B E, then D goes
    // to 1 and the order is A D C B E.
    a->SetIndex(AIndex2);
    b->SetIndex(AIndex1);
}

int TVantrelInventoryImageList::IndexOf(const std::string& AName) const
{
    // The first of several equal names wins. Positions match the visual items, as GetImageList
    // adds one entry for each of them.
    for (size_t i = 0; i < Images.size(); ++i)
        if (Images[i].Name == AName) return static_cast<int>(i);
    return -1;
}

// ------------------------------------------------------------------ inventory

TVantrelInventory::TVantrelInventory(fmx::TComponent* AOwner) : fmx::TComponent(AOwner)
{
    // The collections get this object as owner, and that is what Inventory() of collections and
    // items later finds.
    FGroups = std::make_unique<TVantrelInventoryGroupCollection>(this);
    FItemTemplates = std::make_unique<TVantrelInventoryItemCollection>(this);
    FManufacturers = std::make_unique<TVantrelInventoryManufacturerCollection>(this);
    FCollectedItems = std::make_unique<TVantrelInventoryCollectablesCollection>(this);
    FVisualItems = std::make_unique<TVantrelInventoryVisualItemCollection>(this);
}

// The collections are reset by hand in the body, while the object is still a TVantrelInventory:
// items look it up by a dynamic_cast of their owner and call Bury on it. Queued calls are removed
// first because they hold this pointer.
TVantrelInventory::~TVantrelInventory()
{
    std::lock_guard lock(FLock);
    fmx::TThread::RemoveQueuedEvents(this);
    // Manufacturers go first: their processes report to handlers and use the inventory, and their
    // recipes point at templates.
    FManufacturers.reset();
    // From here on Bury frees at once, since no queued Reap will come to do it.
    FDestroying = true;
    Reap();
    FCollectedItems.reset();
    FItemTemplates.reset();
    FGroups.reset();
    FVisualItems.reset();
    Reap();
}

void TVantrelInventory::NotifyItem(TVantrelInventoryCollectable* AItem, TInventoryItemAction AAction)
{
    if (!OnItemNotify) return;
    TCallbackScope scope(this);
    OnItemNotify(this, AItem, AAction);
}

// Takes ownership in either case. At depth 0 the object dies when the method returns; inside a
// callback it is parked, because code further up the call chain may still be using it.
void TVantrelInventory::Bury(std::unique_ptr<fmx::TObject> AObject)
{
    if (!AObject) return;
    if (FCallbackDepth == 0 || FDestroying) return; // freed here by the unique_ptr
    FGraveyard.push_back(std::move(AObject));
    if (!FReapQueued) {
        // One queued Reap serves whatever is buried until it runs.
        FReapQueued = true;
        fmx::TThread::ForceQueue(this, [this] { Reap(); });
    }
}

void TVantrelInventory::Reap()
{
    FReapQueued = false;
    // Freeing one may bury more (a process's collectables): repeat until none is left.
    while (!FGraveyard.empty()) {
        // The list is moved out before it is freed, so objects buried by those destructors go into
        // an empty FGraveyard and not into the vector being cleared.
        auto objects = std::move(FGraveyard);
        FGraveyard.clear();
        objects.clear();
    }
}

// AAddr must be the address of a pointer field of exactly the type AClass stands for, and the
// object holding it must live until LateResolve has run.
void TVantrelInventory::AddToLateResolve(fmx::TClass AClass, const std::string& AId, void* AAddr)
{
    std::lock_guard lock(FLock);
    FLateResolveList.push_back({AClass, AId, AAddr});
}

void TVantrelInventory::LateResolve()
{
    std::lock_guard lock(FLock);
    // The class tells which pointer type lies behind the address. An id without a match leaves the
    // field untouched.
    for (const TLateResolve& r : FLateResolveList) {
        if (!r.Addr) continue;
        if (r.Class == TVantrelInventoryGroup::ClassInfo()) {
            if (TVantrelInventoryGroup* g = FindGroup(r.ID)) *static_cast<TVantrelInventoryGroup**>(r.Addr) = g;
        } else if (r.Class == TVantrelInventoryItemTemplate::ClassInfo()) {
            if (TVantrelInventoryItemTemplate* t = FindItemTemplate(r.ID))
                *static_cast<TVantrelInventoryItemTemplate**>(r.Addr) = t;
        }
    }
    // The addresses are fields of items that may go later: never used twice.
    FLateResolveList.clear();
}

void TVantrelInventory::Loaded()
{
    fmx::TComponent::Loaded();
    // The objects of the stream exist by now, so ids resolve whatever the order in which they were
    // read.
    LateResolve();
}

void TVantrelInventory::Discard(fmx::TCollectionItem* AItem)
{
    if (!AItem) return;
    // Out of its collection first, so that searches and loops no longer meet the item while it
    // waits to be freed. Pointers to it held elsewhere must have been cleared by the caller.
    AItem->SetCollection(nullptr);
    Bury(std::unique_ptr<fmx::TObject>(AItem));
}

void TVantrelInventory::SetVisualItems(const TVantrelInventoryVisualItemCollection* AValue)
{
    // Marks the image lists as outdated, so that GetImageList builds them again on the next call.
    SetImageListsModified();
    FVisualItems->Assign(AValue);
}

std::string TVantrelInventory::GetCurrentLanguageName() const { return LanguageIndexToId(FLanguage); }

// --- image lists

void TVantrelInventory::FillImage(
    int ALevel, int AIndex, TVantrelInventoryVisualItem* AItem, fmx::TBitmap& ABitmap, TImageSize ASize)
{
    const std::string& res = AItem->GetResource(ALevel);
    // A handler replaces the file search altogether and gets the bitmap already made in the
    // level's size.
    if (OnLoadResource) {
        TCallbackScope scope(this);
        OnLoadResource(this, ALevel, res, AItem, ABitmap);
        return;
    }
    // The warnings do not stop the build: the bitmap stays as it was made, so later images keep
    // their positions in the list.
    auto warn = [&](const char* what, const std::string& name) {
        fmx::Log.d("<WARNING> [LOD #%d] visual item #%d - %s: %s", {ALevel, AIndex, what, name});
    };
    if (IsRefusedResource(res)) {
        warn("image refused", res);
        return;
    }
    // Only the folder of the file actually read: never the working folder, never "path".
    if (res.empty() || FLoadedFolder.empty()) {
        warn("image not found", res);
        return;
    }
    // FLoadedFolder ends with its separator, either from ExtractFilePath or as "./", so the name
    // can be appended directly.
    std::string full = fmx::SlashedPath(FLoadedFolder + res);
    std::error_code ec;
    // The joined path is checked as well as the name: the file must lie within the loaded folder
    // and be a regular file.
    if (!fmx::IsInsideFolder(fmx::SlashedPath(FLoadedFolder), full) || !std::filesystem::is_regular_file(full, ec)) {
        warn("image not found", full);
        return;
    }
    fmx::TBitmap loaded;
    loaded.LoadFromFile(full);
    ABitmap = Resized(loaded, ASize.X, ASize.Y);
}

const TVantrelInventoryImageList& TVantrelInventory::GetImageList(int ALevel)
{
    auto& list = FImageLists.at(size_t(ALevel));
    // A list is built when first asked for and again after a change, separately per level. The
    // returned reference ends with the next rebuild of that level.
    if (list && !FImageListsModified[size_t(ALevel)]) return *list;
    auto fresh = std::make_unique<TVantrelInventoryImageList>();
    for (int i = 0; i < FVisualItems->Count(); ++i) {
        TVantrelInventoryVisualItem* item = FVisualItems->Items(i);
        TImageSize size = FVisualItems->GetImageLODSize(ALevel);
        TVantrelInventoryImageList::TEntry entry{item->DisplayName(), fmx::TBitmap(size.X, size.Y)};
        FillImage(ALevel, i, item, entry.Bitmap, size);
        fresh->Images.push_back(std::move(entry));
    }
    // Replaces the old list only when the new one is complete, so an exception while loading an
    // image keeps both the old list and the modified mark.
    list = std::move(fresh);
    FImageListsModified[size_t(ALevel)] = false;
    ++FBuildCounts[size_t(ALevel)];
    return *list;
}

TVantrelInventoryVisualItem* TVantrelInventory::AddVisualItem(int AIndex, const std::string& ADisplayName,
    const std::string& AImage0, const std::string& AImage1, const std::string& AImage2, const std::string& AModelFile)
{
    std::lock_guard lock(FLock);
    SetImageListsModified();
    auto* v = static_cast<TVantrelInventoryVisualItem*>(FVisualItems->Add());
    v->SetDisplayName(ADisplayName);
    v->SetResource(0, AImage0);
    v->SetResource(1, AImage1);
    v->SetResource(2, AImage2);
    v->SetResource(3, AModelFile);
    // The new item already counts: with 3 items before, 0 to 3 are valid positions. Any other
    // index, such as -1, leaves it at the end.
    if (AIndex >= 0 && AIndex < FVisualItems->Count()) v->SetIndex(AIndex);
    return v;
}

void TVantrelInventory::RemoveVisualItem(const std::string& ADisplayName)
{
    std::lock_guard lock(FLock);
    SetImageListsModified();
    // Deleted at once, without the delay that Discard gives other objects; if a name occurs twice,
    // the first item goes.
    if (TVantrelInventoryVisualItem* v = GetVisualItemByName(ADisplayName)) delete v;
}

void TVantrelInventory::ClearVisualItems()
{
    std::lock_guard lock(FLock);
    SetImageListsModified();
    FVisualItems->Clear();
}

TVantrelInventoryVisualItem* TVantrelInventory::GetVisualItemByName(const std::string& ADisplayName) const
{
    for (int i = 0; i < FVisualItems->Count(); ++i)
        if (FVisualItems->Items(i)->DisplayName() == ADisplayName) return FVisualItems->Items(i);
    return nullptr;
}

// --- catalogue

TVantrelInventoryItemTemplate* TVantrelInventory::AddItemTemplate(const std::string& AId)
{
    std::lock_guard lock(FLock);
    auto* t = static_cast<TVantrelInventoryItemTemplate*>(FItemTemplates->Add());
    t->SetId(AId);
    return t;
}

// Searches in collection order and returns the first match. AddItemTemplate does not check for
// duplicates, so a second template with the same id is not found by id.
TVantrelInventoryItemTemplate* TVantrelInventory::FindItemTemplate(const std::string& AId) const
{
    for (int i = 0; i < FItemTemplates->Count(); ++i)
        if (FItemTemplates->ItemTemplates(i)->Id() == AId) return FItemTemplates->ItemTemplates(i);
    return nullptr;
}

void TVantrelInventory::RemoveItemTemplate(const std::string& AId)
{
    if (TVantrelInventoryItemTemplate* t = FindItemTemplate(AId)) RemoveItemTemplate(t);
}

// Clears the pointers to a template that is about to go: in recipes, in ingredients held by
// processes, in links between templates and in collected items. A new field that points at a
// template must be cleared here too.
void TVantrelInventory::ForgetTemplate(const TVantrelInventoryItemTemplate* ATemplate)
{
    for (int i = 0; i < FManufacturers->Count(); ++i) {
        TVantrelInventoryManufacturer* m = FManufacturers->Items(i);
        m->Ingredients().RemoveTemplate(ATemplate);
        m->ResultItems().RemoveTemplate(ATemplate);
        m->Dependency().RemoveTemplate(ATemplate);
        for (int p = 0; p < m->ProcessCount(); ++p) {
            // Ingredients already taken are no longer among the collected items, so they need a
            // pass of their own.
            TVantrelInventoryCollectablesCollection* held = m->Processes(p)->Collectables();
            for (int c = 0; c < held->Count(); ++c)
                if (held->Items(c)->Template() == ATemplate) held->Items(c)->SetTemplate(nullptr);
        }
    }
    for (int i = 0; i < FItemTemplates->Count(); ++i) {
        TVantrelInventoryItemTemplate* t = FItemTemplates->ItemTemplates(i);
        t->Dependency().RemoveTemplate(ATemplate);
        if (t->UpgradeItem() == ATemplate) t->SetUpgradeItem(nullptr);
        if (t->DowngradeItem() == ATemplate) t->SetDowngradeItem(nullptr);
    }
    // RemoveItemTemplate drops the collected items first, but a handler called on the way may have
    // collected more.
    for (int i = 0; i < FCollectedItems->Count(); ++i)
        if (FCollectedItems->Items(i)->Template() == ATemplate) FCollectedItems->Items(i)->SetTemplate(nullptr);
}

void TVantrelInventory::RemoveItemTemplate(TVantrelInventoryItemTemplate* ATemplate)
{
    std::lock_guard lock(FLock);
    if (!ATemplate || ATemplate->Collection() != FItemTemplates.get()) return;
    // The drop comes before ForgetTemplate because it finds the items by their template pointer,
    // which ForgetTemplate sets to null.
    DropCollectedItem(ATemplate, true);
    ForgetTemplate(ATemplate);
    Discard(ATemplate);
}

TVantrelInventoryItemList TVantrelInventory::FindCollectedItems(const std::string& AId) const
{
    // Compares the item's own id, which Collect copies from the template. The overload taking a
    // template compares pointers, so the two can differ once an item's id is changed.
    TVantrelInventoryItemList r;
    for (int i = 0; i < FCollectedItems->Count(); ++i)
        if (FCollectedItems->Items(i)->Id() == AId) r.push_back(FCollectedItems->Items(i));
    return r;
}

TVantrelInventoryItemList TVantrelInventory::FindCollectedItems(const TVantrelInventoryItemTemplate* ATemplate) const
{
    TVantrelInventoryItemList r;
    for (int i = 0; i < FCollectedItems->Count(); ++i)
        if (FCollectedItems->Items(i)->Template() == ATemplate) r.push_back(FCollectedItems->Items(i));
    return r;
}

TVantrelInventoryCollectable* TVantrelInventory::FindFirstCollectedItem(const std::string& AId) const
{
    auto r = FindCollectedItems(AId);
    return r.empty() ? nullptr : r.front();
}

TVantrelInventoryCollectable* TVantrelInventory::FindFirstCollectedItem(
    const TVantrelInventoryItemTemplate* ATemplate) const
{
    for (int i = 0; i < FCollectedItems->Count(); ++i)
        if (FCollectedItems->Items(i)->Template() == ATemplate) return FCollectedItems->Items(i);
    return nullptr;
}

TVantrelInventoryGroup* TVantrelInventory::AddGroup(const std::string& AId)
{
    std::lock_guard lock(FLock);
    auto* g = static_cast<TVantrelInventoryGroup*>(FGroups->Add());
    g->SetId(AId);
    return g;
}

TVantrelInventoryGroup* TVantrelInventory::FindGroup(const std::string& AId) const
{
    for (int i = 0; i < FGroups->Count(); ++i)
        if (FGroups->Items(i)->Id() == AId) return FGroups->Items(i);
    return nullptr;
}

void TVantrelInventory::RemoveGroup(const std::string& AId)
{
    if (TVantrelInventoryGroup* g = FindGroup(AId)) RemoveGroup(g);
}

void TVantrelInventory::RemoveGroup(TVantrelInventoryGroup* AGroup)
{
    std::lock_guard lock(FLock);
    if (!AGroup || AGroup->Collection() != FGroups.get()) return;
    // Templates outlive their group and simply lose it; after that, only their own limit applies
    // to them.
    for (int i = 0; i < FItemTemplates->Count(); ++i)
        if (FItemTemplates->ItemTemplates(i)->Group() == AGroup) FItemTemplates->ItemTemplates(i)->SetGroup(nullptr);
    Discard(AGroup);
}

TVantrelInventoryManufacturer* TVantrelInventory::AddManufacturer(const std::string& AId)
{
    std::lock_guard lock(FLock);
    auto* m = static_cast<TVantrelInventoryManufacturer*>(FManufacturers->Add());
    m->SetId(AId);
    return m;
}

TVantrelInventoryManufacturer* TVantrelInventory::FindManufacturer(const std::string& AId) const
{
    for (int i = 0; i < FManufacturers->Count(); ++i)
        if (FManufacturers->Items(i)->Id() == AId) return FManufacturers->Items(i);
    return nullptr;
}

void TVantrelInventory::RemoveManufacturer(const std::string& AId)
{
    if (TVantrelInventoryManufacturer* m = FindManufacturer(AId)) RemoveManufacturer(m);
}

void TVantrelInventory::RemoveManufacturer(TVantrelInventoryManufacturer* AManufacturer)
{
    std::lock_guard lock(FLock);
    if (!AManufacturer || AManufacturer->Collection() != FManufacturers.get()) return;
    // Its processes end first, so no buried manufacturer keeps ticking.
    AManufacturer->ClearProcesses();
    Discard(AManufacturer);
}

void TVantrelInventory::Clear()
{
    // The order follows the pointers: manufacturers and items refer to templates, and templates to
    // groups, so what refers goes before what is referred to. RemoveManufacturer also ends running
    // processes. Items are discarded without a cnRemoved call.
    std::lock_guard lock(FLock);
    while (FManufacturers->Count() > 0) RemoveManufacturer(FManufacturers->Items(FManufacturers->Count() - 1));
    while (FCollectedItems->Count() > 0) Discard(FCollectedItems->Items(FCollectedItems->Count() - 1));
    while (FItemTemplates->Count() > 0) Discard(FItemTemplates->ItemTemplates(FItemTemplates->Count() - 1));
    while (FGroups->Count() > 0) Discard(FGroups->Items(FGroups->Count() - 1));
    SetImageListsModified();
    FVisualItems->Clear();
}

// --- collecting

TVantrelInventoryCollectState TVantrelInventory::IsCollectable(
    const TVantrelInventoryItemTemplate* ATemplate, int32_t ACount) const
{
    using S = TVantrelInventoryCollectState;
    std::lock_guard lock(FLock);
    if (!ATemplate) return S::NotFound;
    if (!ATemplate->Enabled()) return S::Disabled;
    TVantrelInventoryGroup* group = ATemplate->Group();
    if (group && !group->Enabled()) return S::Disabled;
    int64_t limit = ATemplate->MaxQuantity();
    // A group limit can only tighten the template's own: 5 for the group and 10 for the template
    // give 5. A group limit of 0 sets none.
    if (group && group->MaxQuantity() != 0) limit = std::min<int64_t>(group->MaxQuantity(), ATemplate->MaxQuantity());
    int64_t held = 0;
    if (ATemplate->IsPooled()) {
        // Collect keeps adding to the first item of a pooled template, so that one item holds the
        // quantity.
        if (TVantrelInventoryCollectable* c = FindFirstCollectedItem(ATemplate)) held = c->Quantity();
    } else {
        for (TVantrelInventoryCollectable* c : FindCollectedItems(ATemplate)) held += c->Quantity();
    }
    // With a limit of 5 and 4 held, one more is allowed and two are not. A count below 1 is tested
    // as 1, and a limit of 0 means unlimited.
    if (limit > 0 && held + std::max(ACount, 1) > limit) return S::QuantityExceeded;
    for (int i = 0; i < ATemplate->Dependency().Count(); ++i) {
        const TVantrelInventoryIngredient* d = ATemplate->Dependency().Items(i);
        int64_t have = 0;
        for (TVantrelInventoryCollectable* c : FindCollectedItems(d->Template())) have += c->Quantity();
        // Dependencies have to be held in full at this moment; nothing is taken from them.
        if (have < d->Quantity()) return S::Missing;
    }
    return S::Allowed;
}

TVantrelInventoryCollectState TVantrelInventory::IsCollectable(const std::string& AId, int32_t ACount) const
{
    // An unknown id becomes null, which the other overload reports as NotFound.
    return IsCollectable(FindItemTemplate(AId), ACount);
}

TVantrelInventoryCollectable* TVantrelInventory::Collect(const std::string& AId)
{
    TVantrelInventoryCollectState state;
    return Collect(FindItemTemplate(AId), 1, state);
}

TVantrelInventoryCollectable* TVantrelInventory::Collect(
    TVantrelInventoryItemTemplate* ATemplate, TVantrelInventoryCollectState& AState)
{
    return Collect(ATemplate, 1, AState);
}

TVantrelInventoryCollectable* TVantrelInventory::Collect(
    TVantrelInventoryItemTemplate* ATemplate, int32_t ACount, TVantrelInventoryCollectState& AState)
{
    // The lock spans both the test and the change, so the quantity cannot move between them on
    // another thread that honours the lock.
    std::lock_guard lock(FLock);
    AState = TVantrelInventoryCollectState::None;
    if (!ATemplate) {
        AState = TVantrelInventoryCollectState::NotFound;
        return nullptr;
    }
    AState = IsCollectable(ATemplate, ACount);
    if (AState != TVantrelInventoryCollectState::Allowed) return nullptr;
    if (ATemplate->IsPooled())
        if (TVantrelInventoryCollectable* c = FindFirstCollectedItem(ATemplate)) {
            // A larger stack is no new item, so OnItemNotify is not called here.
            c->SetQuantity(c->Quantity() + ACount);
            AState = TVantrelInventoryCollectState::Collected;
            return c;
        }
    auto* c = static_cast<TVantrelInventoryCollectable*>(FCollectedItems->Add());
    // The item is filled in before cnAdded is sent, so the handler sees its template, id, quantity
    // and weight.
    c->SetTemplate(ATemplate);
    c->SetId(ATemplate->Id());
    c->SetQuantity(ACount);
    c->SetWeight(ATemplate->Weight());
    NotifyItem(c, TInventoryItemAction::cnAdded);
    AState = TVantrelInventoryCollectState::Collected;
    return c;
}

void TVantrelInventory::DropCollectedItem(const std::string& AId, bool ADropAll)
{
    if (TVantrelInventoryItemTemplate* t = FindItemTemplate(AId)) DropCollectedItem(t, ADropAll);
}

void TVantrelInventory::DropCollectedItem(TVantrelInventoryCollectable* AItem, int32_t ACount)
{
    std::lock_guard lock(FLock);
    if (!AItem || AItem->Collection() != FCollectedItems.get()) return;
    // Only pooled items can be reduced in part; others go whole whatever the count. -1 asks for
    // the whole stack.
    if (AItem->Template() && AItem->Template()->IsPooled() && ACount != -1) {
        AItem->SetQuantity(AItem->Quantity() - ACount);
        // Dropping 2 of 5 leaves 3 and reports cnExtracted. Dropping 5 or more leaves nothing, and
        // the stack is removed below.
        if (AItem->Quantity() > 0) {
            NotifyItem(AItem, TInventoryItemAction::cnExtracted);
            return;
        }
    }
    NotifyItem(AItem, TInventoryItemAction::cnRemoved);
    // The handler may have moved the item elsewhere, and then it is no longer this inventory's to
    // discard.
    if (AItem->Collection() == FCollectedItems.get()) Discard(AItem);
}

void TVantrelInventory::DropCollectedItem(TVantrelInventoryItemTemplate* ATemplate, bool ADropAll)
{
    std::lock_guard lock(FLock);
    // Works on a copy of the pointers, because Discard changes the collection during the loop.
    TVantrelInventoryItemList items = FindCollectedItems(ATemplate);
    // erase, not resize: GCC 12 at -O3 sees resize's growing path and warns of bounds.
    if (!ADropAll && items.size() > 1) items.erase(items.begin() + 1, items.end());
    for (TVantrelInventoryCollectable* c : items) {
        // An earlier handler may have dropped this item already. Bury then only parked it, so its
        // collection can still be asked for.
        if (c->Collection() != FCollectedItems.get()) continue;
        NotifyItem(c, TInventoryItemAction::cnRemoved);
        if (c->Collection() == FCollectedItems.get()) Discard(c);
    }
}

// --- manufacturing

TVantrelInventoryManufacturer* TVantrelInventory::GetSuitableManufacturer(const TVantrelInventoryItemList& AItems) const
{
    // The first match in collection order decides, so when several recipes fit, their order
    // matters.
    for (int i = 0; i < FManufacturers->Count(); ++i)
        if (FManufacturers->Items(i)->Enabled() && FManufacturers->Items(i)->Verify(AItems))
            return FManufacturers->Items(i);
    return nullptr;
}

std::vector<TVantrelInventoryManufacturer*> TVantrelInventory::GetSuitableManufacturers(
    const TVantrelInventoryItemList& AItems) const
{
    std::vector<TVantrelInventoryManufacturer*> r;
    for (int i = 0; i < FManufacturers->Count(); ++i)
        if (FManufacturers->Items(i)->Enabled() && FManufacturers->Items(i)->Verify(AItems))
            r.push_back(FManufacturers->Items(i));
    return r;
}

TVantrelInventoryManufacturingProcess* TVantrelInventory::DoManufacture(
    TVantrelInventoryManufacturer* AManufacturer, const TVantrelInventoryItemList& AItems)
{
    // Neither the enabled state nor the recipe is checked here, so the manufacturer should come
    // from GetSuitableManufacturer or have been verified otherwise.
    if (!AManufacturer || AItems.empty()) return nullptr;
    return AManufacturer->Start(AItems);
}

TVantrelInventoryManufacturingProcess* TVantrelInventory::Manufacture(const TVantrelInventoryItemList& AItems)
{
    return DoManufacture(GetSuitableManufacturer(AItems), AItems);
}

TVantrelInventoryManufacturingProcess* TVantrelInventory::Manufacture(
    TVantrelInventoryManufacturer* AManufacturer, const TVantrelInventoryItemList& AItems)
{
    // A manufacturer chosen by the caller has to pass the tests that GetSuitableManufacturer
    // applies during its search.
    if (!AManufacturer || AItems.empty() || !AManufacturer->Enabled() || !AManufacturer->Verify(AItems)) return nullptr;
    return AManufacturer->Start(AItems);
}

namespace {
TVantrelInventoryManufacturingProcess* Regrade(TVantrelInventory* inv, TVantrelInventoryCollectable* item, bool up)
{
    if (!item || !(up ? item->IsUpgradable() : item->IsDowngradable())) return nullptr;
    TVantrelInventoryItemTemplate* from = item->Template();
    // The id is built from the template, so "sword" gets "sword-Upgrade". A manufacturer with that
    // id is used again; a new one joins the ordinary manufacturers and is saved with them.
    const std::string id = from->Id() + (up ? "-Upgrade" : "-Downgrade");
    TVantrelInventoryManufacturer* m = inv->FindManufacturer(id);
    if (!m) {
        m = inv->AddManufacturer(id);
        m->SetKind(up ? TManufacturingProcessKind::Upgrading : TManufacturingProcessKind::Downgrading);
        // One piece in and one piece out, whatever the quantity of the item.
        m->AddIngredient(from, 1);
        m->AddResultItem(up ? from->UpgradeItem() : from->DowngradeItem(), 1);
    }
    return m->Start({item});
}
} // namespace

TVantrelInventoryManufacturingProcess* TVantrelInventory::Upgrade(TVantrelInventoryCollectable* AItem)
{
    // Held across the search and the adding of the manufacturer, so two calls cannot both find it
    // missing and create it twice.
    std::lock_guard lock(FLock);
    return Regrade(this, AItem, true);
}

TVantrelInventoryManufacturingProcess* TVantrelInventory::Downgrade(TVantrelInventoryCollectable* AItem)
{
    std::lock_guard lock(FLock);
    return Regrade(this, AItem, false);
}

// --- files

void TVantrelInventory::SaveToFile(const std::string& AFileName)
{
    fmx::WriteFileAtomically(AFileName, [&](fmx::TStream& stream) { SaveToStream(stream); });
}

void TVantrelInventory::SaveToStream(fmx::TStream& AStream)
{
    std::lock_guard lock(FLock);
    TQd_XmlDocument doc;
    auto decl = std::make_unique<TQd_XmlElement>(&doc, nullptr, "", "xml");
    // The XML declaration is itself the root element, with inventory as its child; LoadFromStream
    // allows for this when it looks for the tag.
    decl->setKind(qdDocument);
    decl->setAttribute_raw("version", "1.0");
    decl->setAttribute_raw("encoding", "UTF-8");
    TQd_XmlElement* root = decl.get();
    doc.setRoot(std::move(decl));
    TQd_XmlElement* inv = NewElement(root, "inventory");
    // Saves the folder part of FFileName. A loaded "data/" yields "data/" again, so the value
    // survives repeated saving and loading.
    inv->setAttribute_raw("path", fmx::ExtractFilePath(FFileName));
    FVisualItems->ToXml(NewElement(inv, "visual_items"));
    FGroups->ToXml(NewElement(inv, "groups"));
    FItemTemplates->ToXml(NewElement(inv, "templates"));
    FManufacturers->ToXml(NewElement(inv, "manufacturers"));
    FCollectedItems->ToXml(NewElement(inv, "items"));
    // Written from the start of the stream, whatever its position was.
    AStream.SetPosition(0);
    doc.saveToStream(&AStream, true);
}

void TVantrelInventory::LoadFromFile(const std::string& AFileName)
{
    fmx::TFileStream stream(AFileName, fmx::fmOpenRead);
    FFileName = AFileName;
    LoadFromStream(stream);
    // Set after the load because LoadFromStream clears it. A name without a folder gives "./", as
    // an empty string would make FillImage look for no file.
    FLoadedFolder = fmx::ExtractFilePath(AFileName);
    if (FLoadedFolder.empty()) FLoadedFolder = "./";
}

void TVantrelInventory::LoadFromStream(fmx::TStream& AStream)
{
    TQd_XmlDocument doc;
    doc.loadFromStream(&AStream);
    const TQd_XmlElement* inv = doc.root();
    // The root may be the inventory element itself or an element that contains it.
    if (inv && inv->name() != "inventory") inv = inv->find("inventory");
    if (!inv || inv->kind() != qdDefault) throw fmx::Exception("missing \"inventory\" tag in xml");

    // Filled apart first: a file that fails anywhere leaves this inventory as it was.
    TVantrelInventory fresh(nullptr);
    {
        // Bound to the inventory being filled, so ids are looked up among the objects of this file
        // and not among the old ones.
        TVantrelInventoryLoadingCache cache(&fresh);
        fresh.FFileName = AttrText(inv, "path");
        fresh.FVisualItems->FromXml(FirstElement(inv, "visual_items"));
        // Groups come before templates, which look their group up directly. Other references may
        // point forward, as the cache keeps those it could not resolve.
        fresh.FGroups->FromXml(FirstElement(inv, "groups"), &cache);
        fresh.FItemTemplates->FromXml(FirstElement(inv, "templates"), &cache);
        fresh.FManufacturers->FromXml(FirstElement(inv, "manufacturers"), &cache);
        fresh.FCollectedItems->FromXml(FirstElement(inv, "items"), &cache);
        // Runs before the move below, since the cache searches the collections of fresh and these
        // are empty afterwards.
        cache.Resolve();
    }

    std::lock_guard lock(FLock);
    // The file has been read in full by now, so the old content can go. Running processes end here
    // and report mntAborted.
    Clear();
    // The items keep their references to each other: they only change collections.
    auto move = [](fmx::TCollection* from, fmx::TCollection* to) {
        while (from->Count() > 0) from->Items(0)->SetCollection(to);
    };
    // The objects themselves change hands, so pointers between templates, groups and items stay
    // good when fresh is destroyed.
    move(fresh.FVisualItems.get(), FVisualItems.get());
    move(fresh.FGroups.get(), FGroups.get());
    move(fresh.FItemTemplates.get(), FItemTemplates.get());
    move(fresh.FManufacturers.get(), FManufacturers.get());
    move(fresh.FCollectedItems.get(), FCollectedItems.get());
    // A saved path replaces the name that LoadFromFile has just set; an empty one leaves that name
    // in place. FillImage does not use it and relies on FLoadedFolder.
    if (!fresh.FFileName.empty()) FFileName = fresh.FFileName;
    SetImageListsModified();
    // A stream read has no folder of its own: images then come through OnLoadResource.
    FLoadedFolder.clear();
}

// Second pass over the references that named something not yet read. Ids still unknown are passed
// over and leave their pointers null.
void TVantrelInventoryLoadingCache::Resolve()
{
    for (auto& [c, id] : CollectableReferences)
        if (TVantrelInventoryItemTemplate* t = FInventory->FindItemTemplate(id)) c->SetTemplate(t);
    for (auto& [e, id] : IngredientReferences)
        if (TVantrelInventoryItemTemplate* t = FInventory->FindItemTemplate(id)) e->SetTemplate(t);
    for (auto& [t, id] : Upgrade)
        if (TVantrelInventoryItemTemplate* target = FInventory->FindItemTemplate(id)) t->SetUpgradeItem(target);
    for (auto& [t, id] : Downgrade)
        if (TVantrelInventoryItemTemplate* target = FInventory->FindItemTemplate(id)) t->SetDowngradeItem(target);
}

TVantrelInventory* TVantrelInventory::Clone() const
{
    // The copy is made through the saved form, so it holds what the XML holds: event handlers and
    // running processes are not part of it. The caller receives a new object with the same owner.
    fmx::TMemoryStream stream;
    const_cast<TVantrelInventory*>(this)->SaveToStream(stream);
    auto* copy = new TVantrelInventory(Owner());
    try {
        copy->LoadFromStream(stream);
    } catch (...) {
        // A copy that could not be filled is freed before the error goes on to the caller.
        delete copy;
        throw;
    }
    return copy;
}

} // namespace vantrel
