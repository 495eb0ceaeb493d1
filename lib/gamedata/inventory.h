/*
 * Declares the data model of a game inventory: one component owns five collections, whose items
 * link to each other by raw pointer. Templates describe what can exist; a collectable is a
 * quantity actually held and points back to its template, which may point to a group. Collect and
 * DropCollectedItem change the holdings, while a manufacturer checks a list of collectables
 * against its recipe and starts a process that counts down on a timer and reports through events.
 * In XML the links are stored as ids, and a loading cache turns them into pointers once the
 * objects exist.
 */
#pragma once
// The inventory: item groups, templates, manufacturers (recipes), collected items and visual
// items with their image lists; collecting, dropping, upgrading and timed manufacturing on
// main-thread timers; the inventory XML file.
//
// Removal: an item taken out of the inventory is destroyed once every reference to it is
// cleared. Inside an event handler or a manufacturing tick nothing is destroyed at once: it is
// buried and freed from the main-thread queue, so no callback ever runs on freed storage.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/classes.h"
#include "framework/core/rtti.h"
#include "framework/core/streams.h"
#include "framework/graphics/bitmap.h"
#include "lib/gamedata/game_data_text.h"
#include "lib/gamedata/language_map.h"
#include "lib/gamedata/parameters_map.h"

namespace fmx {
// Only declared here, so a std::unique_ptr to it can be a member, but the constructor and
// destructor of the class that holds it must be defined where the full timer type is known.
class TTimer;
}

namespace vantrel {

// Used only through pointers in this header, which spares includers the XML library.
class TQd_XmlElement;
class TVantrelInventory;
class TVantrelInventoryGroup;
class TVantrelInventoryItemTemplate;
class TVantrelInventoryCollectable;
class TVantrelInventoryManufacturer;
class TVantrelInventoryManufacturingProcess;
class TVantrelInventoryLoadingCache;

// None has the value 0, so a value-initialised state can't be mistaken for Allowed. Allowed
// answers the question put to IsCollectable; Collected is the outcome that gives Build a
// collectable to return.
enum class TVantrelInventoryCollectState : uint8_t {
    None,
    Allowed,
    Collected,
    QuantityExceeded,
    Disabled,
    NotFound,
    Missing
};
// Both a manufacturer and a process carry a kind. The process receives its own at construction and
// has no setter for it, so a later SetKind on the manufacturer doesn't reach it through this
// interface.
enum class TManufacturingProcessKind : uint8_t { NewItem, Upgrading, Downgrading };
// Sent to OnNotify with the manufacturer and process concerned. mntAborted can also come from a
// process destructor, so a handler must not keep the process pointer it is given.
enum class TManufacturingNotificationType : uint8_t { mntStarted, mntPaused, mntAborted, mntCompleted, mntProcessing };
// What happened to a collected item.
enum class TInventoryItemAction : uint8_t { cnAdded, cnExtracted, cnRemoved };

using TOnInventoryItemNotify = std::function<void(
    TVantrelInventory* AInventory, TVantrelInventoryCollectable* AItem, TInventoryItemAction AAction)>;
using TOnInventoryAddManufacturing =
    std::function<void(TVantrelInventory* AInventory, TVantrelInventoryManufacturingProcess* AProcess)>;
class TVantrelInventoryVisualItem;
using TOnInventoryLoadResource = std::function<void(TVantrelInventory* AInventory, int AResIdx,
    const std::string& AResource, TVantrelInventoryVisualItem* AItem, fmx::TBitmap& ADestBitmap)>;
using TOnManufacturingNotify = std::function<void(TVantrelInventoryManufacturer* AManufacturer,
    TVantrelInventoryManufacturingProcess* AProcess, TManufacturingNotificationType AType)>;
using TOnManufacturingProduced = std::function<void(TVantrelInventoryManufacturer* AManufacturer,
    TVantrelInventoryManufacturingProcess* AProcess, TVantrelInventoryCollectable* AItem)>;

using TVantrelInventoryItemList = std::vector<TVantrelInventoryCollectable*>;

// A name per language; in the file its "lang" children sit straight in the "name" element.
class TVantrelInventoryLanguageMap : public TVantrelLanguageMap
{
public:
    // Hides the three-argument ToXml of the base class: through this type the longer form can be
    // called only with the base class named explicitly.
    void ToXml(TQd_XmlElement* AElement) const { TVantrelLanguageMap::ToXml("", false, AElement); }
};

// Named typed values; in the file one "param" (attribute "id") per entry.
class TVantrelInventoryParameters : public TVantrelParametersMap
{
public:
    void ToXml(TQd_XmlElement* AElement) const;
    void FromXml(const TQd_XmlElement* AElement);
};

// ------------------------------------------------------------------ collections

class TVantrelInventoryCustomCollection : public fmx::TOwnedCollection
{
public:
    using TOwnedCollection::TOwnedCollection;
    // Lets an item reach the inventory through the collection that holds it, so items need no
    // inventory pointer of their own.
    TVantrelInventory* Inventory() const;
    void ToXml(TQd_XmlElement* ASection) const;
    // Empties the collection first; every child element becomes an item.
    void FromXml(const TQd_XmlElement* ASection, TVantrelInventoryLoadingCache* ACache);
};

class TVantrelInventoryGroupCollection : public TVantrelInventoryCustomCollection
{
public:
    explicit TVantrelInventoryGroupCollection(TVantrelInventory* AOwner);
    TVantrelInventoryGroup* Items(int AIndex) const;
};

class TVantrelInventoryItemCollection : public TVantrelInventoryCustomCollection
{
public:
    explicit TVantrelInventoryItemCollection(TVantrelInventory* AOwner);
    TVantrelInventoryItemTemplate* ItemTemplates(int AIndex) const;
};

// Serves both as the inventory's collected items and as the store inside a manufacturing process.
// Finding a collectable in such a collection therefore doesn't prove that it counts among the
// collected items.
class TVantrelInventoryCollectablesCollection : public TVantrelInventoryCustomCollection
{
public:
    explicit TVantrelInventoryCollectablesCollection(TVantrelInventory* AOwner);
    TVantrelInventoryCollectable* Items(int AIndex) const;
    // Hands out a separate vector of pointers, so a caller can go through it while the collection
    // itself changes. It owns nothing: a collectable destroyed in the meantime leaves a dangling
    // pointer in the vector.
    TVantrelInventoryItemList ToArray() const;
};

class TVantrelInventoryManufacturerCollection : public TVantrelInventoryCustomCollection
{
public:
    explicit TVantrelInventoryManufacturerCollection(TVantrelInventory* AOwner);
    TVantrelInventoryManufacturer* Items(int AIndex) const;
};

// ------------------------------------------------------------------ items

class TVantrelInventoryCustomItem : public fmx::TCollectionItem
{
    FMX_CLASS_INFO(TVantrelInventoryCustomItem, fmx::TCollectionItem, "Vantrel.Utils.Inventory")
public:
    explicit TVantrelInventoryCustomItem(fmx::TCollection* ACollection) : fmx::TCollectionItem(ACollection) { }

    // Pure virtual, which makes this class abstract. A further class that doesn't override it
    // keeps the identifier of its parent.
    virtual std::string GetIdentifier() const = 0;
    virtual std::string GetCurrentName() const;
    virtual TQd_XmlElement* ToXml(TQd_XmlElement* AParent) const;
    // The item may refer to others that come later in the document, so such references go into
    // ACache as ids and become pointers only when the cache is resolved. Don't follow links of a
    // freshly read item before that.
    virtual void FromXml(const TQd_XmlElement* AElement, TVantrelInventoryLoadingCache* ACache);
    void Assign(const fmx::TPersistent* ASource) override;
    // Component-stream storage beside the published properties ("NameMap", ...).
    virtual void WriteExtraProperties(TVantrelExtraProperties& AProps) const;
    // Raises EInvalidCast for a map text that is not a JSON object.
    virtual void ReadExtraProperty(const std::string& AName, const std::string& AText);

    const std::string& Id() const { return FId; }
    // A plain assignment: it doesn't look for another item with the same id and updates nothing
    // that remembers the old one. Callers that look items up by id must keep ids distinct
    // themselves.
    void SetId(const std::string& AValue) { FId = AValue; }
    TVantrelInventoryLanguageMap& Name() { return FName; }
    const TVantrelInventoryLanguageMap& Name() const { return FName; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    const fmx::TValue& Data() const { return FData; }
    void SetData(const fmx::TValue& AValue) { FData = AValue; }
    TVantrelInventory* Inventory() const;

private:
    std::string FId;
    TVantrelInventoryLanguageMap FName;
    bool FEnabled = true;
    fmx::TValue FData;
};

class TVantrelInventoryItem : public TVantrelInventoryCustomItem
{
    FMX_CLASS_INFO(TVantrelInventoryItem, TVantrelInventoryCustomItem, "Vantrel.Utils.Inventory")
public:
    using TVantrelInventoryCustomItem::TVantrelInventoryCustomItem;
    std::string GetIdentifier() const override { return "item"; }
    TQd_XmlElement* ToXml(TQd_XmlElement* AParent) const override;
    void FromXml(const TQd_XmlElement* AElement, TVantrelInventoryLoadingCache* ACache) override;
    void Assign(const fmx::TPersistent* ASource) override;

    // Works as a pair with ReadExtraProperty: a name written at one level of the class tree has to
    // be understood by the reader of that level, or the value is lost when the component is
    // streamed back.
    void WriteExtraProperties(TVantrelExtraProperties& AProps) const override;
    void ReadExtraProperty(const std::string& AName, const std::string& AText) override;

    TVantrelInventoryParameters& Parameters() { return FParameters; }
    const TVantrelInventoryParameters& Parameters() const { return FParameters; }
    // Takes the base map type, so values can come from a parameter map that wasn't made for an
    // inventory.
    virtual void SetParameters(const TVantrelParametersMap* AValue);

private:
    TVantrelInventoryParameters FParameters;
};

// One entry of a recipe list: a template and a quantity.
class TVantrelInventoryIngredient
{
public:
    // Stores both values unchecked. The template is only referenced, so it must outlive the entry
    // or be replaced through SetTemplate; the quantity may be zero or negative as far as this
    // class is concerned.
    TVantrelInventoryIngredient(TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity)
        : FTemplate(ATemplate), FQuantity(AQuantity)
    { }
    virtual ~TVantrelInventoryIngredient() = default;
    TVantrelInventoryItemTemplate* Template() const { return FTemplate; }
    void SetTemplate(TVantrelInventoryItemTemplate* AValue) { FTemplate = AValue; }
    int32_t Quantity() const { return FQuantity; }
    void SetQuantity(int32_t AValue) { FQuantity = AValue; }
    virtual TQd_XmlElement* ToXml(TQd_XmlElement* AParent) const;
    virtual void FromXml(const TQd_XmlElement* AElement, TVantrelInventoryLoadingCache* ACache);

private:
    TVantrelInventoryItemTemplate* FTemplate;
    int32_t FQuantity;
};

// Holds its entries through unique_ptr, so the list can't be copied by construction or assignment;
// Assign is the way to duplicate one. Entries sit on the heap, so a pointer returned by Add stays
// valid while the list grows and ends with RemoveTemplate, Clear or Assign.
class TVantrelInventoryCustomIngredientList
{
public:
    virtual ~TVantrelInventoryCustomIngredientList() = default;
    int Count() const { return static_cast<int>(FItems.size()); }
    // The index is converted to size_t before the checked access, so a negative one fails as well:
    // -1 becomes a huge number and at() throws std::out_of_range.
    TVantrelInventoryIngredient* Items(int AIndex) const { return FItems.at(size_t(AIndex)).get(); }
    TVantrelInventoryIngredient* Add(TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity);
    // Deletes every entry of that template.
    void RemoveTemplate(const TVantrelInventoryItemTemplate* ATemplate);
    void Clear() { FItems.clear(); }
    // Empties the list and copies the source's entries (each list owns its own).
    void Assign(const TVantrelInventoryCustomIngredientList* ASource);
    void ToXml(TQd_XmlElement* AElement) const;
    // Appends one entry per child element.
    void FromXml(const TQd_XmlElement* AElement, TVantrelInventoryLoadingCache* ACache);

private:
    std::vector<std::unique_ptr<TVantrelInventoryIngredient>> FItems;
};
// The three list types add no members; they only keep the roles apart at compile time. Assign
// accepts the common base, so entries can still be copied from one role to another.
class TVantrelInventoryIngredientList : public TVantrelInventoryCustomIngredientList
{ };
class TVantrelInventoryDependencyList : public TVantrelInventoryCustomIngredientList
{ };
class TVantrelInventoryResultItemList : public TVantrelInventoryCustomIngredientList
{ };

class TVantrelInventoryGroup : public TVantrelInventoryCustomItem
{
    FMX_CLASS_INFO(TVantrelInventoryGroup, TVantrelInventoryCustomItem, "Vantrel.Utils.Inventory")
public:
    using TVantrelInventoryCustomItem::TVantrelInventoryCustomItem;
    std::string GetIdentifier() const override { return "group"; }
    TQd_XmlElement* ToXml(TQd_XmlElement* AParent) const override;
    void FromXml(const TQd_XmlElement* AElement, TVantrelInventoryLoadingCache* ACache) override;
    void Assign(const fmx::TPersistent* ASource) override;

    int32_t MaxQuantity() const { return FMaxQuantity; }
    void SetMaxQuantity(int32_t AValue) { FMaxQuantity = AValue; }
    float MaxWeight() const { return FMaxWeight; }
    void SetMaxWeight(float AValue) { FMaxWeight = AValue; }
    // The group keeps no list of its members, only its two limits, so the number has to be worked
    // out at the call. Avoid calling it repeatedly in a tight loop.
    int CountCollectables() const;

private:
    int32_t FMaxQuantity = 0;
    float FMaxWeight = 0;
};

class TVantrelInventoryItemTemplate : public TVantrelInventoryItem
{
    FMX_CLASS_INFO(TVantrelInventoryItemTemplate, TVantrelInventoryItem, "Vantrel.Utils.Inventory")
public:
    using TVantrelInventoryItem::TVantrelInventoryItem;
    std::string GetIdentifier() const override { return "template"; }
    TQd_XmlElement* ToXml(TQd_XmlElement* AParent) const override;
    void FromXml(const TQd_XmlElement* AElement, TVantrelInventoryLoadingCache* ACache) override;
    void Assign(const fmx::TPersistent* ASource) override;
    void WriteExtraProperties(TVantrelExtraProperties& AProps) const override;
    void ReadExtraProperty(const std::string& AName, const std::string& AText) override;

    TVantrelInventoryGroup* Group() const { return FGroup; }
    // Only the link on this side is set. The group isn't told and takes no ownership, so it must
    // not be destroyed while a template still points to it.
    void SetGroup(TVantrelInventoryGroup* AValue) { FGroup = AValue; }
    int32_t MaxQuantity() const { return FMaxQuantity; }
    void SetMaxQuantity(int32_t AValue) { FMaxQuantity = AValue; }
    float Weight() const { return FWeight; }
    void SetWeight(float AValue) { FWeight = AValue; }
    float MaxWeight() const { return FMaxWeight; }
    void SetMaxWeight(float AValue) { FMaxWeight = AValue; }
    bool IsPooled() const { return FIsPooled; }
    void SetIsPooled(bool AValue) { FIsPooled = AValue; }
    TVantrelInventoryDependencyList& Dependency() { return FDependency; }
    const TVantrelInventoryDependencyList& Dependency() const { return FDependency; }
    TVantrelInventoryItemTemplate* UpgradeItem() const { return FUpgradeItem; }
    // UpgradeItem and DowngradeItem are independent links. Making B the upgrade of A doesn't make
    // A the downgrade of B; a two-way path needs both setters, one on each template.
    void SetUpgradeItem(TVantrelInventoryItemTemplate* AValue) { FUpgradeItem = AValue; }
    TVantrelInventoryItemTemplate* DowngradeItem() const { return FDowngradeItem; }
    void SetDowngradeItem(TVantrelInventoryItemTemplate* AValue) { FDowngradeItem = AValue; }
    int32_t ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int32_t AValue) { FImageIndex = AValue; }

    // One unit through the inventory; the collectable only when it was Collected.
    virtual TVantrelInventoryCollectable* Build();
    TVantrelInventoryIngredient* AddDependency(const std::string& AId, int32_t AQuantity);
    TVantrelInventoryIngredient* AddDependency(TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity);
    void RemoveDependency(const std::string& AId);
    // Removes every entry for the template, not just the first: with entries of 2 and 3 units for
    // it, both disappear.
    void RemoveDependency(const TVantrelInventoryItemTemplate* ATemplate) { FDependency.RemoveTemplate(ATemplate); }
    void ClearDependencies() { FDependency.Clear(); }

private:
    TVantrelInventoryGroup* FGroup = nullptr;
    // The defaults agree with one another: ten units at a weight of 0.5 come to 5.0, which is
    // exactly the default weight limit. Changing one of the three usually calls for a look at the
    // other two.
    int32_t FMaxQuantity = 10;
    float FWeight = 0.5f;
    float FMaxWeight = 5.0f;
    bool FIsPooled = true;
    TVantrelInventoryDependencyList FDependency;
    TVantrelInventoryItemTemplate* FUpgradeItem = nullptr;
    TVantrelInventoryItemTemplate* FDowngradeItem = nullptr;
    // Image indexes start at 0, so -1 matches no image.
    int32_t FImageIndex = -1;
};

class TVantrelInventoryCollectable : public TVantrelInventoryItem
{
    FMX_CLASS_INFO(TVantrelInventoryCollectable, TVantrelInventoryItem, "Vantrel.Utils.Inventory")
public:
    using TVantrelInventoryItem::TVantrelInventoryItem;
    std::string GetIdentifier() const override { return "collectable"; }
    std::string GetCurrentName() const override;
    TQd_XmlElement* ToXml(TQd_XmlElement* AParent) const override;
    void FromXml(const TQd_XmlElement* AElement, TVantrelInventoryLoadingCache* ACache) override;
    void Assign(const fmx::TPersistent* ASource) override;
    void WriteExtraProperties(TVantrelExtraProperties& AProps) const override;
    void ReadExtraProperty(const std::string& AName, const std::string& AText) override;

    TVantrelInventoryItemTemplate* Template() const { return FTemplate; }
    // Changes the link and nothing else: quantity and weight keep their values, even if the new
    // template has a different unit weight.
    void SetTemplate(TVantrelInventoryItemTemplate* AValue) { FTemplate = AValue; }
    int32_t Quantity() const { return FQuantity; }
    // Bypasses the inventory: no limit is checked, no event is raised, the weight isn't adjusted,
    // and 0 doesn't remove the collectable. Use Collect and DropCollectedItem where those effects
    // are wanted.
    void SetQuantity(int32_t AValue) { FQuantity = AValue; }
    float Weight() const { return FWeight; }
    void SetWeight(float AValue) { FWeight = AValue; }
    virtual bool IsUpgradable() const;
    virtual bool IsDowngradable() const;

private:
    TVantrelInventoryItemTemplate* FTemplate = nullptr;
    int32_t FQuantity = 1;
    float FWeight = 0;
};

// One run of a recipe. The manufacturer's list owns it, and it reaches the manufacturer through a
// raw pointer, so it must never outlive it. When the destructor raises mntAborted, the handler
// sees an object that is about to vanish and may read it but not store it.
class TVantrelInventoryManufacturingProcess : public fmx::TObject
{
public:
    TVantrelInventoryManufacturingProcess(
        TVantrelInventoryManufacturer* AManufacturer, TManufacturingProcessKind AKind);
    // Raises mntAborted (unless the process was already retired by its manufacturer).
    virtual ~TVantrelInventoryManufacturingProcess();
    // A copy would share the manufacturer link and report a second abort of its own, so one run
    // stays one object.
    TVantrelInventoryManufacturingProcess(const TVantrelInventoryManufacturingProcess&) = delete;
    TVantrelInventoryManufacturingProcess& operator=(const TVantrelInventoryManufacturingProcess&) = delete;

    TVantrelInventoryManufacturer* Manufacturer() const { return FManufacturer; }
    TManufacturingProcessKind Kind() const { return FKind; }
    // Elapsed milliseconds while time remains, else 0.
    int32_t Progress() const;
    // Despite the field's name, this is the time left, not the time spent. Progress therefore
    // reads 0 both before the start, when nothing remains yet, and after the end, so it can't tell
    // a finished run from one that hasn't begun.
    int32_t Remaining() const { return FManufacturingProgress; }
    // Pause is a toggle, so two calls cancel out. Ask here first when a definite state is needed
    // rather than a change of state.
    bool IsRunning() const;
    // The process owns this collection, so the pointer is good only as long as the process lives.
    TVantrelInventoryCollectablesCollection* Collectables() const { return FCollectables.get(); }

    // The pointers in AItems must be valid collectables at the time of the call; the list itself
    // isn't modified.
    void Start(const TVantrelInventoryItemList& AItems);
    // Flips the running state of the timer.
    virtual void Pause();
    // With ADestroy the manufacturer then removes the process.
    virtual void Abort(bool ADestroy);
    virtual void Complete();

private:
    // These two classes may touch the private state directly, FRetired included, so a change to
    // the rules below has to be checked in all three classes.
    friend class TVantrelInventoryManufacturer;
    friend class TVantrelInventory;
    void DoManufacturingTimer(fmx::TObject*);
    void ConsumeIngredients(const TVantrelInventoryItemList& AItems);
    void DropTimer();
    void Notify(TManufacturingNotificationType AType);

    TVantrelInventoryManufacturer* FManufacturer;
    TManufacturingProcessKind FKind;
    bool FIsInTimer = false;
    // While this is false, destroying the process raises mntAborted. Whoever ends a run in another
    // way has to set it beforehand, or listeners get an abort on top of the real outcome.
    bool FRetired = false;
    int32_t FManufacturingProgress = 0;
    std::unique_ptr<fmx::TTimer> FManufacturingTimer;
    std::unique_ptr<TVantrelInventoryCollectablesCollection> FCollectables;
};

class TVantrelInventoryManufacturer : public TVantrelInventoryCustomItem
{
    FMX_CLASS_INFO(TVantrelInventoryManufacturer, TVantrelInventoryCustomItem, "Vantrel.Utils.Inventory")
public:
    using TVantrelInventoryCustomItem::TVantrelInventoryCustomItem;
    ~TVantrelInventoryManufacturer() override;
    std::string GetIdentifier() const override { return "manufacturer"; }
    TQd_XmlElement* ToXml(TQd_XmlElement* AParent) const override;
    void FromXml(const TQd_XmlElement* AElement, TVantrelInventoryLoadingCache* ACache) override;
    void Assign(const fmx::TPersistent* ASource) override;

    TVantrelInventoryIngredientList& Ingredients() { return FIngredients; }
    const TVantrelInventoryIngredientList& Ingredients() const { return FIngredients; }
    TVantrelInventoryDependencyList& Dependency() { return FDependency; }
    const TVantrelInventoryDependencyList& Dependency() const { return FDependency; }
    TVantrelInventoryResultItemList& ResultItems() { return FResultItems; }
    const TVantrelInventoryResultItemList& ResultItems() const { return FResultItems; }
    TManufacturingProcessKind Kind() const { return FKind; }
    void SetKind(TManufacturingProcessKind AValue) { FKind = AValue; }
    int32_t TimeNeeded() const { return FTimeNeeded; }
    void SetTimeNeeded(int32_t AValue) { FTimeNeeded = AValue; }
    int ProcessCount() const { return static_cast<int>(FProcesses.size()); }
    // Indexes move when a process leaves the list: of three, once process 0 is removed the former
    // 1 becomes 0. Go from the last to the first when removing during a loop, and don't keep an
    // index across calls that may end a run.
    TVantrelInventoryManufacturingProcess* Processes(int AIndex) const { return FProcesses.at(size_t(AIndex)).get(); }

    // Takes the process out of the list and destroys it (deferred inside a callback).
    virtual void RemoveProcess(TVantrelInventoryManufacturingProcess* AProcess);
    virtual bool CheckDependency() const;
    // Only answers a question: being const, it leaves the recipe as it is, and the list passed in
    // can't be changed through it either.
    virtual bool Verify(const TVantrelInventoryItemList& AItems) const;
    void AddIngredient(const std::string& AId, int32_t AQuantity);
    void AddIngredient(TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity);
    void RemoveIngredient(const std::string& AId);
    void AddDependency(const std::string& AId, int32_t AQuantity);
    void AddDependency(TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity);
    void RemoveDependency(const std::string& AId);
    void AddResultItem(const std::string& AId, int32_t AQuantity);
    void AddResultItem(TVantrelInventoryItemTemplate* ATemplate, int32_t AQuantity);
    void RemoveResultItem(const std::string& AId);
    void ClearIngredients() { FIngredients.Clear(); }
    void ClearDependencies() { FDependency.Clear(); }
    void ClearResultItems() { FResultItems.Clear(); }
    // Returns a list because a recipe may have several result entries.
    virtual std::vector<TVantrelInventoryCollectable*> Produce();
    // The returned process stays owned by this manufacturer and must not be deleted by the caller;
    // use RemoveProcess to end its life.
    virtual TVantrelInventoryManufacturingProcess* Start(const TVantrelInventoryItemList& AItems);
    virtual std::string GetDescriptionString() const;
    // Sums in 64 bits, so large 32-bit quantities can't overflow: two entries of 2,000,000,000
    // make 4,000,000,000, well past the int32_t maximum of 2,147,483,647. CountItems returns the
    // same map type, which lets required and supplied totals be compared key by key.
    std::map<std::string, int64_t> CountIngredients() const;
    static std::map<std::string, int64_t> CountItems(const TVantrelInventoryItemList& AItems);

    TOnManufacturingNotify OnNotify;
    TOnManufacturingProduced OnProduced;

private:
    friend class TVantrelInventory;
    void ClearProcesses();

    TVantrelInventoryIngredientList FIngredients;
    TVantrelInventoryDependencyList FDependency;
    TVantrelInventoryResultItemList FResultItems;
    TManufacturingProcessKind FKind = TManufacturingProcessKind::NewItem;
    int32_t FTimeNeeded = 3000;
    // Declared last, so the processes are destroyed first, while the recipe lists and the event
    // handlers still exist. Process destructors call back into the manufacturer, so keep new
    // members above this one.
    std::vector<std::unique_ptr<TVantrelInventoryManufacturingProcess>> FProcesses;
};

// ------------------------------------------------------------------ visual items

class TVantrelInventoryVisualItem : public fmx::TCollectionItem
{
    FMX_CLASS_INFO(TVantrelInventoryVisualItem, fmx::TCollectionItem, "Vantrel.Utils.Inventory")
public:
    explicit TVantrelInventoryVisualItem(fmx::TCollection* ACollection) : fmx::TCollectionItem(ACollection) { }
    std::string DisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) { FName = AValue; }
    // 0-2: the image of that level, 3: the model file.
    const std::string& GetResource(int AIndex) const { return FResources.at(size_t(AIndex)); }
    // Accepts indexes 0 to 3 and throws std::out_of_range for others. It doesn't mark the image
    // lists, so a new image shows only after SetImageListModified for that level or another cause
    // for a rebuild.
    void SetResource(int AIndex, const std::string& AValue) { FResources.at(size_t(AIndex)) = AValue; }
    void Assign(const fmx::TPersistent* ASource) override;
    virtual TQd_XmlElement* ToXml(TQd_XmlElement* AParent) const;
    virtual void FromXml(const TQd_XmlElement* AElement);

private:
    std::string FName;
    std::array<std::string, 4> FResources;
};

struct TImageSize {
    int32_t X = 0; // width
    int32_t Y = 0; // height
};

class TVantrelInventoryVisualItemCollection : public fmx::TOwnedCollection
{
public:
    explicit TVantrelInventoryVisualItemCollection(TVantrelInventory* AOwner);
    TVantrelInventoryVisualItem* Items(int AIndex) const;
    // Level 0 at 0 x 0 puts back the defaults 24, 64 and 128 square.
    TImageSize GetImageLODSize(int ALevel);
    // Stores the size without marking the level as modified; mark it on the inventory to have its
    // images built again at the new size. Valid levels are 0 to 2.
    void SetImageLODSize(int ALevel, TImageSize AValue) { FImageLODSizes.at(size_t(ALevel)) = AValue; }
    void ToXml(TQd_XmlElement* ASection) const;
    void FromXml(const TQd_XmlElement* ASection);
    // Order has meaning in this collection, since item i supplies image i. Swapping two items also
    // swaps which picture an image index stands for once the lists are rebuilt.
    void Exchange(int AIndex1, int AIndex2);

private:
    // Starts zeroed, which is the very condition under which GetImageLODSize restores the
    // defaults. That is also why the getter isn't const.
    std::array<TImageSize, 3> FImageLODSizes{};
};

// The images of one level: the visual item at index i is image i.
struct TVantrelInventoryImageList {
    // The name travels with the bitmap, so an image can be found by name as well as by position.
    struct TEntry {
        std::string Name;
        fmx::TBitmap Bitmap;
    };
    std::vector<TEntry> Images;
    int IndexOf(const std::string& AName) const;
};

// ------------------------------------------------------------------ the inventory

class TVantrelInventory : public fmx::TComponent
{
    FMX_CLASS_INFO(TVantrelInventory, fmx::TComponent, "Vantrel.Utils.Inventory")
public:
    explicit TVantrelInventory(fmx::TComponent* AOwner = nullptr);
    ~TVantrelInventory() override;

    // This and the other collection accessors are const but return pointers through which the
    // contents can be changed. The inventory keeps ownership, so callers must not delete them.
    TVantrelInventoryItemCollection* ItemTemplates() const { return FItemTemplates.get(); }
    TVantrelInventoryGroupCollection* Groups() const { return FGroups.get(); }
    TVantrelInventoryManufacturerCollection* Manufacturers() const { return FManufacturers.get(); }
    TVantrelInventoryCollectablesCollection* CollectedItems() const { return FCollectedItems.get(); }
    TVantrelInventoryVisualItemCollection* VisualItems() const { return FVisualItems.get(); }
    void SetVisualItems(const TVantrelInventoryVisualItemCollection* AValue);
    const std::string& FileName() const { return FFileName; }
    int32_t Language() const { return FLanguage; }
    // Only stores the number: no event is raised and the image lists keep their marks.
    void SetLanguage(int32_t AValue) { FLanguage = AValue; }

    // Rebuilt first when missing or marked.
    virtual const TVantrelInventoryImageList& GetImageList(int ALevel);
    // The reference is to a list owned by the inventory. Fetch it again instead of storing it, as
    // a later request may rebuild the level.
    const TVantrelInventoryImageList& ImageListLOD0() { return GetImageList(0); }
    const TVantrelInventoryImageList& ImageListLOD1() { return GetImageList(1); }
    const TVantrelInventoryImageList& ImageListLOD2() { return GetImageList(2); }
    void SetImageListsModified() { FImageListsModified = {true, true, true}; }
    // Drops the marks without building anything, so existing lists are then served as they are
    // even if visual items have changed. A list that is missing is still built on request.
    void UnsetImageListsModified() { FImageListsModified = {false, false, false}; }
    void SetImageListModified(int ALevel) { FImageListsModified.at(size_t(ALevel)) = true; }
    void UnsetImageListModified(int ALevel) { FImageListsModified.at(size_t(ALevel)) = false; }
    // How often a level was built (for callers that cache by it).
    int ImageListBuildCount(int ALevel) const { return FBuildCounts.at(size_t(ALevel)); }

    virtual TVantrelInventoryManufacturingProcess* DoManufacture(
        TVantrelInventoryManufacturer* AManufacturer, const TVantrelInventoryItemList& AItems);
    virtual TVantrelInventory* Clone() const;
    virtual void Clear();
    virtual std::string GetCurrentLanguageName() const;
    virtual void RemoveVisualItem(const std::string& ADisplayName);
    virtual void ClearVisualItems();
    virtual TVantrelInventoryVisualItem* GetVisualItemByName(const std::string& ADisplayName) const;
    TVantrelInventoryVisualItem* AddVisualItem(int AIndex, const std::string& ADisplayName, const std::string& AImage0,
        const std::string& AImage1, const std::string& AImage2, const std::string& AModelFile);

    virtual TVantrelInventoryItemTemplate* AddItemTemplate(const std::string& AId);
    virtual void RemoveItemTemplate(const std::string& AId);
    virtual void RemoveItemTemplate(TVantrelInventoryItemTemplate* ATemplate);
    virtual TVantrelInventoryItemTemplate* FindItemTemplate(const std::string& AId) const;
    virtual TVantrelInventoryItemList FindCollectedItems(const std::string& AId) const;
    virtual TVantrelInventoryItemList FindCollectedItems(const TVantrelInventoryItemTemplate* ATemplate) const;
    virtual TVantrelInventoryCollectable* FindFirstCollectedItem(const std::string& AId) const;
    virtual TVantrelInventoryCollectable* FindFirstCollectedItem(const TVantrelInventoryItemTemplate* ATemplate) const;
    TVantrelInventoryGroup* AddGroup(const std::string& AId);
    TVantrelInventoryGroup* FindGroup(const std::string& AId) const;
    virtual void RemoveGroup(const std::string& AId);
    virtual void RemoveGroup(TVantrelInventoryGroup* AGroup);
    TVantrelInventoryManufacturer* AddManufacturer(const std::string& AId);
    TVantrelInventoryManufacturer* FindManufacturer(const std::string& AId) const;
    virtual void RemoveManufacturer(const std::string& AId);
    virtual void RemoveManufacturer(TVantrelInventoryManufacturer* AManufacturer);

    // The count takes part: holdings may never pass the limit.
    TVantrelInventoryCollectState IsCollectable(
        const TVantrelInventoryItemTemplate* ATemplate, int32_t ACount = 1) const;
    TVantrelInventoryCollectState IsCollectable(const std::string& AId, int32_t ACount = 1) const;
    // Has no way to tell why nothing was collected; use an overload with AState when the reason
    // matters. A derived class that overrides just one Collect overload hides the others unless it
    // repeats them with a using declaration.
    virtual TVantrelInventoryCollectable* Collect(const std::string& AId);
    virtual TVantrelInventoryCollectable* Collect(
        TVantrelInventoryItemTemplate* ATemplate, TVantrelInventoryCollectState& AState);
    virtual TVantrelInventoryCollectable* Collect(
        TVantrelInventoryItemTemplate* ATemplate, int32_t ACount, TVantrelInventoryCollectState& AState);
    // The two forms with a bool take an id or a template. Passing true along with a collectable
    // picks the count form instead, where it turns into 1 and means one unit rather than all; use
    // -1 there.
    virtual void DropCollectedItem(const std::string& AId, bool ADropAll);
    // -1 drops the whole collectable.
    virtual void DropCollectedItem(TVantrelInventoryCollectable* AItem, int32_t ACount);
    virtual void DropCollectedItem(TVantrelInventoryItemTemplate* ATemplate, bool ADropAll);
    // One set of items may fit several recipes. Use the plural form when the choice between them
    // matters.
    virtual TVantrelInventoryManufacturer* GetSuitableManufacturer(const TVantrelInventoryItemList& AItems) const;
    virtual std::vector<TVantrelInventoryManufacturer*> GetSuitableManufacturers(
        const TVantrelInventoryItemList& AItems) const;
    virtual TVantrelInventoryManufacturingProcess* Manufacture(const TVantrelInventoryItemList& AItems);
    virtual TVantrelInventoryManufacturingProcess* Manufacture(
        TVantrelInventoryManufacturer* AManufacturer, const TVantrelInventoryItemList& AItems);
    // Returns the process, not the new item: the work takes time, and the result is announced
    // through the manufacturer's OnProduced.
    virtual TVantrelInventoryManufacturingProcess* Upgrade(TVantrelInventoryCollectable* AItem);
    virtual TVantrelInventoryManufacturingProcess* Downgrade(TVantrelInventoryCollectable* AItem);

    virtual void SaveToFile(const std::string& AFileName);
    virtual void SaveToStream(fmx::TStream& AStream);
    // Relative image names are then looked up beside this file.
    virtual void LoadFromFile(const std::string& AFileName);
    // Parses first: a malformed document leaves the inventory as it was.
    virtual void LoadFromStream(fmx::TStream& AStream);

    // Runs the buried objects' destruction now (the main-thread queue does it otherwise).
    void Reap();

    // References read from a component stream, filled once loading is done. AClass is the
    // group or template class; AAddr the reference field to fill.
    void AddToLateResolve(fmx::TClass AClass, const std::string& AId, void* AAddr);
    // Writes through the addresses handed to AddToLateResolve, so the objects holding those fields
    // must still be alive and in place. It has to run after the groups and templates exist,
    // because the ids are looked up among them.
    void LateResolve();
    void Loaded() override;

    // An event without a handler is an empty std::function, and calling one throws
    // std::bad_function_call, so test it before each call.
    TOnInventoryItemNotify OnItemNotify;
    TOnInventoryAddManufacturing OnAddManufacturing;
    TOnInventoryLoadResource OnLoadResource;

private:
    friend class TVantrelInventoryManufacturingProcess;
    friend class TVantrelInventoryManufacturer;
    friend class TVantrelInventoryLoadingCache;

    // While positive, destruction is deferred.
    struct TCallbackScope {
        // May be null, in which case the scope does nothing. Otherwise the inventory has to
        // outlive the scope, since the destructor writes to it.
        TVantrelInventory* I;
        explicit TCallbackScope(TVantrelInventory* i) : I(i)
        {
            // A counter rather than a flag, because handlers can trigger further events: the depth
            // goes 0, 1, 2 and back, and leaving the inner scope at 1 must not permit destruction
            // yet.
            if (I) ++I->FCallbackDepth;
        }
        ~TCallbackScope()
        {
            // Runs on exceptions too, so a throwing handler can't leave destruction deferred for
            // good. Use the scope as a plain local: a copy would lower the count without having
            // raised it.
            if (I) --I->FCallbackDepth;
        }
    };
    void NotifyItem(TVantrelInventoryCollectable* AItem, TInventoryItemAction AAction);
    // Takes ownership by value, so the caller must first release the object from whatever list
    // held it; otherwise it would be freed twice.
    void Bury(std::unique_ptr<fmx::TObject> AObject);
    // Destroys the item now or, inside a callback, later.
    void Discard(fmx::TCollectionItem* AItem);
    // Plain pointers to a template can sit in collectables, in ingredient, dependency and result
    // lists, and in the upgrade and downgrade links of other templates. A new field that points to
    // a template has to be covered as well, or it will dangle after a removal.
    void ForgetTemplate(const TVantrelInventoryItemTemplate* ATemplate);
    void FillImage(int ALevel, int AIndex, TVantrelInventoryVisualItem* AItem, fmx::TBitmap& ABitmap, TImageSize ASize);

    // Members are destroyed in reverse order: collected items, then manufacturers, templates and
    // groups. Anything still present thus goes before the objects it points to, so keep this
    // sequence when adding a collection.
    std::unique_ptr<TVantrelInventoryGroupCollection> FGroups;
    std::unique_ptr<TVantrelInventoryItemCollection> FItemTemplates;
    std::unique_ptr<TVantrelInventoryManufacturerCollection> FManufacturers;
    std::unique_ptr<TVantrelInventoryCollectablesCollection> FCollectedItems;
    std::unique_ptr<TVantrelInventoryVisualItemCollection> FVisualItems;
    std::string FFileName;
    // The folder of the file actually read; images are looked up only there.
    std::string FLoadedFolder;
    int32_t FLanguage = 0;
    std::array<std::unique_ptr<TVantrelInventoryImageList>, 3> FImageLists;
    // All false at first, yet the first request still builds a level because its list is missing.
    std::array<bool, 3> FImageListsModified{};
    std::array<int, 3> FBuildCounts{};
    int FCallbackDepth = 0;
    bool FReapQueued = false;
    bool FDestroying = false;
    // Holds objects by their common base, so processes and collection items can wait in one list.
    // It is declared after the collections and therefore emptied before them on destruction.
    std::vector<std::unique_ptr<fmx::TObject>> FGraveyard;
    // Addr is untyped, so Class is the only record of what kind of pointer the field expects. A
    // wrong pairing compiles without complaint and would store a pointer of the wrong type.
    struct TLateResolve {
        fmx::TClass Class;
        std::string ID;
        void* Addr;
    };
    std::vector<TLateResolve> FLateResolveList;
    // Mutable so that const methods can lock it too, and recursive so that a method holding it may
    // call another that locks it again on the same thread.
    mutable std::recursive_mutex FLock;
};

// Unresolved references while a file is read.
class TVantrelInventoryLoadingCache
{
public:
    explicit TVantrelInventoryLoadingCache(TVantrelInventory* AInventory) : FInventory(AInventory) { }
    TVantrelInventory* Inventory() const { return FInventory; }
    // These lists hold raw pointers into objects just read, so none of those may be destroyed
    // before Resolve has run. Upgrade and downgrade have separate lists because both concern a
    // template and the pair alone wouldn't say which link to set.
    std::vector<std::pair<TVantrelInventoryCollectable*, std::string>> CollectableReferences;
    std::vector<std::pair<TVantrelInventoryIngredient*, std::string>> IngredientReferences;
    std::vector<std::pair<TVantrelInventoryItemTemplate*, std::string>> Upgrade;
    std::vector<std::pair<TVantrelInventoryItemTemplate*, std::string>> Downgrade;
    void Resolve();

private:
    TVantrelInventory* FInventory;
};

} // namespace vantrel
