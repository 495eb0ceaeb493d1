/*
 * Models a tree of skills that level up over time, and saves and loads it as XML. A system owns
 * groups, groups own skills, and a skill is itself a group, so skills can nest. StartLevelingUp
 * either hands activity over to another skill at once or queues a process that carries the new
 * level and value. A worker thread waits until the process's time has passed and then has the main
 * thread apply it through ApplyProcess. Processes hold plain pointers to skills, so they must be
 * dropped before the skills are.
 */
#include "lib/gamedata/skills.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <random>

#include "framework/core/log.h"
#include "framework/core/numbers.h"
#include "lib/gamedata/game_data_text.h"
#include "lib/utils/xml_document.h"
#include "framework/core/file_writer.h"

namespace vantrel {

namespace {

// Indexed by the ordinal of TVantrelSkillLevelInterpolation for both reading and writing, so the
// names must stay in the order of the enum.
const char* const kInterpolationNames[] = {
    "LinearInterpolation", "LogarithmicInterpolation", "ExponentialInterpolation", "ExponentialMinus1Interpolation"};

TQd_XmlElement* NewSkillElement(TQd_XmlElement* parent, const std::string& name)
{
    return new TQd_XmlElement(parent->document(), parent, "", name);
}

std::string SkillPositionText(const fmx::TPointF& p) { return GameDataShortFloat(p.X) + ";" + GameDataShortFloat(p.Y); }

fmx::TValue NodeValue(const TQd_XmlElement* e) { return GameDataTextToValue(e->getRawValue()); }

} // namespace

// Each thread has its own generator, so no lock is needed. The number runs from 0 to 9999 and is
// not checked against names in use, so a result such as "Group-42" can occur twice.
std::string MakeRandomName(const std::string& APrefix, const std::string& ASeparator)
{
    thread_local std::mt19937 gen{std::random_device{}()};
    return APrefix + ASeparator + std::to_string(std::uniform_int_distribution<int>(0, 9999)(gen));
}

// ------------------------------------------------------------------ collections

void TVantrelCustomSkillCollection::FromXml(const TQd_XmlElement* AElement)
{
    if (!AElement || !AElement->nodes()) return;
    // The element name is not checked: each qdDefault child becomes one new item, of the class the
    // collection was constructed with. The cast relies on that class deriving from
    // TVantrelCustomSkillEntity.
    for (const TQd_XmlElement* c : *AElement->nodes())
        if (c->kind() == qdDefault) static_cast<TVantrelCustomSkillEntity*>(Add())->FromXml(c);
}

void TVantrelCustomSkillCollection::ToXml(const std::string& AName, TQd_XmlElement* AParent) const
{
    TQd_XmlElement* section = NewSkillElement(AParent, AName);
    for (int i = 0; i < Count(); ++i)
        static_cast<const TVantrelCustomSkillEntity*>(TCollection::Items(i))->ToXml(section);
}

TVantrelSkillGroupCollection::TVantrelSkillGroupCollection(TVantrelSkillSystem* AOwner)
    : TVantrelCustomSkillCollection(AOwner, ItemClassOf<TVantrelSkillGroup>())
{ }
TVantrelSkillGroup* TVantrelSkillGroupCollection::Items(int AIndex) const { return ItemAs<TVantrelSkillGroup>(AIndex); }
TVantrelSkillSystem* TVantrelSkillGroupCollection::SkillSystem() const
{
    return dynamic_cast<TVantrelSkillSystem*>(Owner());
}

TVantrelSkillCollection::TVantrelSkillCollection(TVantrelSkillGroup* AOwner)
    : TVantrelCustomSkillCollection(AOwner, ItemClassOf<TVantrelSkill>())
{ }
TVantrelSkill* TVantrelSkillCollection::Items(int AIndex) const { return ItemAs<TVantrelSkill>(AIndex); }
TVantrelSkillGroup* TVantrelSkillCollection::Group() const { return dynamic_cast<TVantrelSkillGroup*>(Owner()); }
TVantrelSkillSystem* TVantrelSkillCollection::SkillSystem() const
{
    TVantrelSkillGroup* g = Group();
    return g ? g->SkillSystem() : nullptr;
}

// ------------------------------------------------------------------ entities

TVantrelCustomSkillEntity::TVantrelCustomSkillEntity(fmx::TCollection* ACollection)
    : fmx::TCollectionItem(ACollection), FGUID(fmx::TGUID::NewGuid())
{ }

// A name missing in the current language gives an empty text; no other language is tried. An
// entity outside a skill system uses "en-us".
std::string TVantrelCustomSkillEntity::GetName() const
{
    return GetNames(SkillSystem() ? SkillSystem()->GetCurrentLanguageId() : "en-us");
}

void TVantrelCustomSkillEntity::SetName(const std::string& AValue)
{
    FName.AddOrSetValue(SkillSystem() ? SkillSystem()->GetCurrentLanguageId() : "en-us", AValue);
}

std::string TVantrelCustomSkillEntity::GetNames(const std::string& ALanguageId) const
{
    std::string text;
    FName.TryGetValue(ALanguageId, text);
    return text;
}

void TVantrelCustomSkillEntity::SetNames(const std::string& ALanguageId, const std::string& AText)
{
    // An empty text removes the language's entry, while SetName stores an empty text as it is.
    if (AText.empty())
        FName.Remove(ALanguageId);
    else
        FName.AddOrSetValue(ALanguageId, AText);
}

// The way up goes from the collection to its owner: a nested skill's collection asks the skill
// that holds it, which asks its own collection, until the group collection answers with the
// system. An entity in no collection gets null.
TVantrelSkillSystem* TVantrelCustomSkillEntity::SkillSystem() const
{
    auto* c = dynamic_cast<TVantrelCustomSkillCollection*>(Collection());
    return c ? c->SkillSystem() : nullptr;
}

void TVantrelCustomSkillEntity::FromXmlChild(const TQd_XmlElement* AChild)
{
    if (AChild->name() == "name") FName.FromXml(AChild);
}

void TVantrelCustomSkillEntity::FromXml(const TQd_XmlElement* AElement)
{
    if (!AElement) return;
    // Absent attributes keep their current values, so a new entity read without "guid" stays under
    // the GUID it got at construction.
    if (AElement->findAttribute("guid")) FGUID = fmx::StringToGUID(AElement->attribute_raw("guid"));
    if (AElement->findAttribute("id")) FDisplayName = AElement->attribute_raw("id");
    if (AElement->findAttribute("enabled")) AElement->getAttribute("enabled", FEnabled);
    if (AElement->findAttribute("icon")) AElement->getAttribute("icon", FIcon);
    if (AElement->findAttribute("position")) FPosition = ParseGameDataPosition(AElement->attribute_raw("position"));
    if (!AElement->nodes()) return;
    // A skill handles its own tags in FromXmlChild and leaves the rest to the group, which passes
    // them to the entity for "name" and takes "skills" itself.
    for (const TQd_XmlElement* c : *AElement->nodes())
        if (c->kind() == qdDefault) FromXmlChild(c);
}

TQd_XmlElement* TVantrelCustomSkillEntity::ToXml(TQd_XmlElement* AParent) const
{
    TQd_XmlElement* e = NewSkillElement(AParent, GetIdentifier());
    e->setAttribute_raw("guid", FGUID.ToString());
    e->setAttribute_raw("id", DisplayName());
    e->addAttribute("enabled", FEnabled);
    e->addAttribute("icon", FIcon);
    e->setAttribute_raw("position", SkillPositionText(FPosition));
    FName.ToXml("name", true, e);
    return e;
}

void TVantrelCustomSkillEntity::Assign(const fmx::TPersistent* ASource)
{
    auto* src = dynamic_cast<const TVantrelCustomSkillEntity*>(ASource);
    if (!src) {
        TCollectionItem::Assign(ASource);
        return;
    }
    // The GUID is copied too, so source and copy look the same to a search by GUID, which returns
    // the first match.
    FGUID = src->FGUID;
    FEnabled = src->FEnabled;
    FName.Assign(&src->FName);
    FIcon = src->FIcon;
    FPosition = src->FPosition;
    FDisplayName = src->FDisplayName;
}

TVantrelSkillGroup::TVantrelSkillGroup(fmx::TCollection* ACollection) : TVantrelCustomSkillEntity(ACollection)
{
    FSkills = std::make_unique<TVantrelSkillCollection>(this);
    SetDisplayName("TVantrelSkillGroup");
    SetName(MakeRandomName("Group", "-"));
}

TVantrelSkillGroup::~TVantrelSkillGroup() = default;

void TVantrelSkillGroup::FromXmlChild(const TQd_XmlElement* AChild)
{
    TVantrelCustomSkillEntity::FromXmlChild(AChild);
    if (AChild->name() == "skills") FSkills->FromXml(AChild);
}

TQd_XmlElement* TVantrelSkillGroup::ToXml(TQd_XmlElement* AParent) const
{
    TQd_XmlElement* e = TVantrelCustomSkillEntity::ToXml(AParent);
    FSkills->ToXml("skills", e);
    return e;
}

void TVantrelSkillGroup::Assign(const fmx::TPersistent* ASource)
{
    TVantrelCustomSkillEntity::Assign(ASource);
    if (auto* src = dynamic_cast<const TVantrelSkillGroup*>(ASource)) FSkills->Assign(src->FSkills.get());
}

TVantrelSkill* TVantrelSkillGroup::AddSkill() { return static_cast<TVantrelSkill*>(FSkills->Add()); }

TVantrelSkill* TVantrelSkillGroup::FindSkillByName(const std::string& AName) const
{
    for (int i = 0; i < FSkills->Count(); ++i)
        if (FSkills->Items(i)->DisplayName() == AName) return FSkills->Items(i);
    return nullptr;
}

TVantrelSkill* TVantrelSkillGroup::FindSkillByGUID(const fmx::TGUID& AGUID) const
{
    for (int i = 0; i < FSkills->Count(); ++i)
        if (FSkills->Items(i)->GUID() == AGUID) return FSkills->Items(i);
    return nullptr;
}

// Adds to the map the caller passes and creates one only when it is null. Keys are display names,
// so of two activated skills with the same name the later one stays. The skills remain owned by
// the collection.
void TVantrelSkillGroup::GetActivatedSkills(std::unique_ptr<std::map<std::string, TVantrelSkill*>>& AMap) const
{
    if (!AMap) AMap = std::make_unique<std::map<std::string, TVantrelSkill*>>();
    for (int i = 0; i < FSkills->Count(); ++i)
        if (FSkills->Items(i)->Activated()) (*AMap)[FSkills->Items(i)->DisplayName()] = FSkills->Items(i);
}

// ------------------------------------------------------------------ skill

TVantrelSkill::TVantrelSkill(fmx::TCollection* ACollection) : TVantrelSkillGroup(ACollection)
{
    SetDisplayName("TVantrelSkill");
    // The group constructor has already run and stored a "Group-" name. Clearing the map drops it,
    // so that a skill starts with its "Skill-" name alone.
    NameMap().Clear();
    SetName(MakeRandomName("Skill", "-"));
}

TVantrelSkillGroup* TVantrelSkill::Group() const
{
    auto* c = dynamic_cast<TVantrelSkillCollection*>(Collection());
    return c ? c->Group() : nullptr;
}

void TVantrelSkill::FromXmlChild(const TQd_XmlElement* AChild)
{
    // Lower-casing applies to the tags tested here; the base classes get the element unchanged and
    // compare its name exactly.
    const std::string name = fmx::LowerCase(AChild->name());
    if (name == "activated")
        FActivated = NodeValue(AChild).AsBoolean();
    else if (name == "value")
        FValue = static_cast<float>(NodeValue(AChild).AsExtended());
    else if (name == "factor")
        FFactor = static_cast<float>(NodeValue(AChild).AsExtended());
    else if (name == "interpolation") {
        // A name of no curve computes as linear; the stored ordinal says which.
        const std::string& text = AChild->getRawValue();
        // 255 lies beyond kInterpolationNames and stays when no name matches; ToXml then writes no
        // curve name.
        FInterpolation = TVantrelSkillLevelInterpolation(255);
        for (size_t i = 0; i < std::size(kInterpolationNames); ++i)
            if (fmx::SameText(text, kInterpolationNames[i])) FInterpolation = TVantrelSkillLevelInterpolation(i);
    } else if (name == "level")
        FLevel = NodeValue(AChild).AsInteger();
    else if (name == "max-level")
        FMaxLevel = NodeValue(AChild).AsInteger();
    else if (name == "leveling-time")
        FLevelingTime = NodeValue(AChild).AsInteger();
    else if (name == "data")
        FData = NodeValue(AChild);
    else
        TVantrelSkillGroup::FromXmlChild(AChild);
}

TQd_XmlElement* TVantrelSkill::ToXml(TQd_XmlElement* AParent) const
{
    TQd_XmlElement* e = TVantrelSkillGroup::ToXml(AParent);
    NewSkillElement(e, "activated")->setRawValue(FActivated ? "True" : "False");
    NewSkillElement(e, "value")->setRawValue(GameDataShortFloat(FValue));
    NewSkillElement(e, "factor")->setRawValue(GameDataShortFloat(FFactor));
    size_t curve = size_t(FInterpolation);
    NewSkillElement(e, "interpolation")
        ->setRawValue(curve < std::size(kInterpolationNames) ? kInterpolationNames[curve] : "");
    NewSkillElement(e, "level")->setRawValue(std::to_string(FLevel));
    NewSkillElement(e, "max-level")->setRawValue(std::to_string(FMaxLevel));
    NewSkillElement(e, "leveling-time")->setRawValue(std::to_string(FLevelingTime));
    NewSkillElement(e, "data")->setRawValue(GameDataValueToText(FData));
    return e;
}

void TVantrelSkill::Assign(const fmx::TPersistent* ASource)
{
    TVantrelSkillGroup::Assign(ASource);
    if (auto* src = dynamic_cast<const TVantrelSkill*>(ASource)) {
        FActivated = src->FActivated;
        FValue = src->FValue;
        FFactor = src->FFactor;
        FInterpolation = src->FInterpolation;
        FLevel = src->FLevel;
        FMaxLevel = src->FMaxLevel;
        FLevelingTime = src->FLevelingTime;
        FData = src->FData;
    }
}

// Level 3, factor 0.5 and value 10 give x = 1.5 and so 11.5 on the linear default, which adds to
// the old value; the other curves compute from x instead.
float TVantrelSkill::ComputeNextValue(int32_t ALevel, float AValue, float AFactor) const
{
    const double x = double(ALevel) * double(AFactor);
    switch (FInterpolation) {
    case TVantrelSkillLevelInterpolation::LogarithmicInterpolation:
        // The logarithm has no finite value for an x of 0 or less, which level 0 gives, so the old
        // value stays.
        if (x <= 0) return AValue;
        // The constant is 1 / ln 2, which turns the natural logarithm into base 2: an x of 8 gives
        // 3.
        return static_cast<float>(std::log(x) * 1.4426950408889634);
    case TVantrelSkillLevelInterpolation::ExponentialInterpolation: return static_cast<float>(std::exp(x));
    // expm1 is exp(x) - 1 without the loss of precision for small x; level 0 gives 0 where the
    // plain exponential gives 1.
    case TVantrelSkillLevelInterpolation::ExponentialMinus1Interpolation: return static_cast<float>(std::expm1(x));
    default: return static_cast<float>(double(AValue) + x);
    }
}

bool TVantrelSkill::CanHandOver(const TVantrelSkill* ADestination) const
{
    // A maximum of 0 means there is nothing to climb, so the hand-over is open at once; with a
    // negative maximum neither test holds and the skill never hands over.
    bool atLast = FMaxLevel == 0 || (FMaxLevel > 0 && FLevel >= FMaxLevel);
    return atLast && ADestination && ADestination->Enabled();
}

bool TVantrelSkill::ApplyLevel(int32_t ALevel, float AValue, TVantrelSkill* ADestination)
{
    FValue = AValue;
    FLevel = ALevel;
    // Value and level go in first because CanHandOver reads FLevel. With a maximum of 3, a process
    // to level 3 stores 3 and then activates an enabled destination; one to level 2 only stores.
    if (!CanHandOver(ADestination)) return false;
    FActivated = false;
    ADestination->SetActivated(true);
    return true;
}

bool TVantrelSkill::ApplyProcess(const TVantrelSkillProcess* AProcess)
{
    return AProcess && ApplyLevel(AProcess->ToLevel(), AProcess->NewValue(), AProcess->Destination());
}

TVantrelSkillProcess* TVantrelSkill::StartLevelingUp()
{
    // Without a given destination the first sub-skill takes that part; if there is none, no
    // hand-over can follow.
    return StartLevelingUp(Skills()->Count() > 0 ? Skills()->Items(0) : nullptr);
}

// Null means either that the hand-over took place at once or that no process was queued. Otherwise
// the returned process belongs to the worker, which destroys it after the hand-over, so the
// pointer must not be kept.
TVantrelSkillProcess* TVantrelSkill::StartLevelingUp(TVantrelSkill* ADestination)
{
    if (CanHandOver(ADestination)) {
        ApplyLevel(FLevel, FValue, ADestination);
        return nullptr;
    }
    TVantrelSkillSystem* system = SkillSystem();
    if (!system || !system->Leveling()) return nullptr;
    // Two level-ups from the same level would both apply: the second waits for the first.
    if (system->Leveling()->HasPendingFor(this)) return nullptr;
    // Level and value are fixed now from the current state, and later changes to the skill do not
    // alter them: level 2, value 10 and factor 1.5 on the linear curve queue level 3 with 13.
    auto process = std::make_unique<TVantrelSkillProcess>(
        this, ADestination, FLevelingTime, FLevel + 1, ComputeNextValue(FLevel, FValue, FFactor));
    TVantrelSkillProcess* raw = process.get();
    system->Leveling()->AddProcess(std::move(process));
    return raw;
}

// ------------------------------------------------------------------ process

TVantrelSkillProcess::TVantrelSkillProcess(
    TVantrelSkill* ASkill, TVantrelSkill* ADestination, int32_t ATotalTime, int32_t AToLevel, float ANewValue)
    : FSkill(ASkill), FDestination(ADestination), FToLevel(AToLevel), FNewValue(ANewValue), FTotalTime(ATotalTime)
{ }

int64_t TVantrelSkillProcess::Now()
{
    // Never 0, which means "not started".
    return std::max<int64_t>(1, static_cast<int64_t>(fmx::TThread::GetTickCount64()));
}

bool TVantrelSkillProcess::IsElapsed() const { return IsStarted() && Now() - FStartTime >= FTotalTime; }

int64_t TVantrelSkillProcess::Progress() const { return IsStarted() ? std::max<int64_t>(0, Now() - FStartTime) : 0; }

void TVantrelSkillProcess::Start()
{
    // A second call changes nothing, so a start time restored by FromXml survives.
    if (FStartTime == 0) FStartTime = Now();
}

void TVantrelSkillProcess::FromXml(TVantrelSkillSystem* ASystem, const TQd_XmlElement* AElement)
{
    if (AElement->findAttribute("skill")) {
        FSkill = ASystem->FindSkillByGUID(fmx::StringToGUID(AElement->attribute_raw("skill")));
        if (!FSkill) throw fmx::Exception("failed to load leveling process - skill not found");
    }
    if (AElement->findAttribute("dest")) {
        FDestination = ASystem->FindSkillByGUID(fmx::StringToGUID(AElement->attribute_raw("dest")));
        if (!FDestination) throw fmx::Exception("failed to load leveling process - destination not found");
    }
    if (AElement->findAttribute("to-level")) AElement->getAttribute("to-level", FToLevel);
    if (AElement->findAttribute("new-value")) {
        double v = 0;
        AElement->getAttribute("new-value", v);
        FNewValue = static_cast<float>(v);
    }
    if (AElement->findAttribute("total-time")) AElement->getAttribute("total-time", FTotalTime);
    if (AElement->findAttribute("progress")) {
        int64_t progress = 0;
        fmx::TryStrToInt64(AElement->attribute_raw("progress"), progress);
        // The time already spent carries over; an unstarted process starts afresh.
        FStartTime = progress > 0 ? std::max<int64_t>(1, Now() - progress) : 0;
    }
}

TQd_XmlElement* TVantrelSkillProcess::ToXml(TQd_XmlElement* AParent) const
{
    TQd_XmlElement* e = NewSkillElement(AParent, "process");
    if (FSkill) e->setAttribute_raw("skill", FSkill->GUID().ToString());
    if (FDestination) e->setAttribute_raw("dest", FDestination->GUID().ToString());
    e->setAttribute_raw("to-level", std::to_string(FToLevel));
    e->setAttribute_raw("new-value", GameDataShortFloat(FNewValue));
    e->setAttribute_raw("total-time", std::to_string(FTotalTime));
    e->setAttribute_raw("progress", std::to_string(Progress()));
    return e;
}

// ------------------------------------------------------------------ worker

TVantrelSkillProcessThread::TVantrelSkillProcessThread(bool ACreateSuspended, TVantrelSkillSystem*)
{
    if (!ACreateSuspended) Start();
}

TVantrelSkillProcessThread::~TVantrelSkillProcessThread()
{
    // Set before the wait, because WaitFor can still run a queued hand-over, which then returns
    // without touching a skill.
    FShuttingDown = true;
    Terminate();
    // On the main thread WaitFor keeps serving the queue, so a hand-over under way ends.
    if (Started()) WaitFor();
    std::lock_guard lock(FMutex);
    FProcesses.clear();
}

void TVantrelSkillProcessThread::TerminatedSet()
{
    // Taking the lock first prevents a lost wake-up: the worker has then either yet to test
    // Terminated or is already waiting, and cannot be between the two.
    std::lock_guard lock(FMutex);
    FWake.notify_all();
}

void TVantrelSkillProcessThread::AddProcess(std::unique_ptr<TVantrelSkillProcess> AProcess)
{
    if (!AProcess) return;
    // The worker is not notified; it finds the process on its next pass.
    std::lock_guard lock(FMutex);
    FProcesses.push_back(std::move(AProcess));
}

void TVantrelSkillProcessThread::ClearProcesses()
{
    std::lock_guard lock(FMutex);
    FProcesses.clear();
    // The process being handed over is no longer in FProcesses, so it can only be stopped by the
    // flag that the callback in Execute reads.
    if (FHandingOver) FHandOverCancelled = true;
}

void TVantrelSkillProcessThread::DiscardProcesses(const std::function<bool(const TVantrelSkillProcess*)>& APred)
{
    std::lock_guard lock(FMutex);
    // APred runs with the lock held, for the listed processes and for the one being handed over.
    std::erase_if(FProcesses, [&](const std::unique_ptr<TVantrelSkillProcess>& p) { return APred(p.get()); });
    if (FHandingOver && APred(FHandingOver)) FHandOverCancelled = true;
}

bool TVantrelSkillProcessThread::HasPendingFor(const TVantrelSkill* ASkill)
{
    std::lock_guard lock(FMutex);
    // Until Synchronize returns, a process under hand-over counts as pending, though it has left
    // the list.
    if (FHandingOver && !FHandOverCancelled && FHandingOver->Skill() == ASkill) return true;
    for (const auto& p : FProcesses)
        if (p->Skill() == ASkill) return true;
    return false;
}

int TVantrelSkillProcessThread::PendingCount()
{
    std::lock_guard lock(FMutex);
    return static_cast<int>(FProcesses.size()) + (FHandingOver && !FHandOverCancelled ? 1 : 0);
}

// Runs pass after pass with the lock held, giving it up only for a hand-over and for the wait
// between passes. An unstarted process is started on the pass that first meets it and tested for
// its time from the next pass on, so even a total time of 0 is applied one pass later.
void TVantrelSkillProcessThread::Execute()
{
    std::unique_lock lock(FMutex);
    while (!Terminated()) {
        size_t i = 0;
        while (i < FProcesses.size() && !Terminated()) {
            TVantrelSkillProcess* p = FProcesses[i].get();
            if (!p->IsStarted()) {
                p->Start();
                ++i;
                continue;
            }
            if (!p->IsElapsed()) {
                ++i;
                continue;
            }
            // Out of the list for the hand-over: the main thread may take the lock meanwhile.
            std::unique_ptr<TVantrelSkillProcess> taken = std::move(FProcesses[i]);
            FProcesses.erase(FProcesses.begin() + static_cast<std::ptrdiff_t>(i));
            FHandingOver = taken.get();
            FHandOverCancelled = false;
            lock.unlock();
            try {
                // Synchronize waits for the callback on the main thread, and taken keeps p alive
                // meanwhile. The flag is read under the lock, and the lock is let go before
                // ApplyProcess, so that code run from there can call the locking methods.
                Synchronize([this, p] {
                    if (FShuttingDown) return;
                    {
                        std::lock_guard check(FMutex);
                        if (FHandOverCancelled) return;
                    }
                    if (p->Skill()) p->Skill()->ApplyProcess(p);
                });
            } catch (const std::exception& e) {
                // A failed process is not put back, so its level-up is dropped and the worker goes
                // on with the others.
                fmx::Log.d(std::string("<ERROR> skill level-up failed: ") + e.what());
            }
            lock.lock();
            FHandingOver = nullptr;
            // i is not advanced after a hand-over: the erase moved the next process to i, and the
            // loop compares with the current size, as the list may have changed while the lock was
            // open.
            taken.reset();
        }
        FWake.wait_for(lock, std::chrono::milliseconds(FPassInterval), [this] { return Terminated(); });
    }
}

// ------------------------------------------------------------------ system

TVantrelSkillSystem::TVantrelSkillSystem(fmx::TComponent* AOwner) : fmx::TComponent(AOwner)
{
    FGroups = std::make_unique<TVantrelSkillGroupCollection>(this);
    FLeveling = std::make_unique<TVantrelSkillProcessThread>(false, this);
    SetName(MakeRandomName("SkillSystem", "_"));
}

TVantrelSkillSystem::~TVantrelSkillSystem()
{
    // The worker goes first: its processes point into the groups, and its destructor waits until
    // the thread is done with them.
    FLeveling.reset();
    FGroups.reset();
}

std::string TVantrelSkillSystem::GetCurrentLanguageId() const { return LanguageIndexToId(FLanguage); }

TVantrelSkillGroup* TVantrelSkillSystem::AddGroup() { return static_cast<TVantrelSkillGroup*>(FGroups->Add()); }

std::unique_ptr<TVantrelSkillGroup> TVantrelSkillSystem::RemoveGroup(TVantrelSkillGroup* AGroup)
{
    // Only a top-level group of this system is accepted; a nested skill sits in another collection
    // and gives null.
    if (!AGroup || AGroup->Collection() != FGroups.get()) return nullptr;
    // Pending level-ups of its skills go with it: none may outlive the skill it names.
    auto inGroup = [AGroup](const TVantrelSkill* s) {
        // Climbs from the skill to its holder: for skill C inside skill B inside group A the loop
        // sees C, B and A. A plain group ends the climb, as it has no holder to ask.
        for (const TVantrelCustomSkillEntity* e = s; e;) {
            if (e == AGroup) return true;
            auto* skill = dynamic_cast<const TVantrelSkill*>(e);
            e = skill ? skill->Group() : nullptr;
        }
        return false;
    };
    FLeveling->DiscardProcesses([&](const TVantrelSkillProcess* p) {
        return (p->Skill() && inGroup(p->Skill())) || (p->Destination() && inGroup(p->Destination()));
    });
    // The group must leave the collection before the returned pointer takes it, or it would have
    // two owners.
    AGroup->SetCollection(nullptr);
    return std::unique_ptr<TVantrelSkillGroup>(AGroup);
}

TVantrelSkill* TVantrelSkillSystem::FindSkillByGUID(const fmx::TGUID& AGUID) const
{
    for (int i = 0; i < FGroups->Count(); ++i)
        if (TVantrelSkill* s = FGroups->Items(i)->FindSkillByGUID(AGUID)) return s;
    return nullptr;
}

void TVantrelSkillSystem::SaveToStream(fmx::TStream& AStream)
{
    TQd_XmlDocument doc;
    auto decl = std::make_unique<TQd_XmlElement>(&doc, nullptr, "", "xml");
    decl->setKind(qdDocument);
    decl->setAttribute_raw("version", "1.0");
    decl->setAttribute_raw("encoding", "UTF-8");
    decl->setAttribute_raw("standalone", "yes");
    TQd_XmlElement* root = decl.get();
    doc.setRoot(std::move(decl));
    TQd_XmlElement* system = NewSkillElement(root, "skillsystem");
    system->setAttribute_raw("id", Name());
    NewSkillElement(system, "language")->setRawValue(std::to_string(FLanguage));
    system->setAttribute_raw("position", SkillPositionText(FPosition));
    FGroups->ToXml("groups", system);
    TQd_XmlElement* processes = NewSkillElement(system, "processes");
    FLeveling->WithProcesses([&](const std::vector<std::unique_ptr<TVantrelSkillProcess>>& list) {
        for (const auto& p : list) p->ToXml(processes);
    });
    AStream.SetPosition(0);
    doc.saveToStream(&AStream, true);
}

void TVantrelSkillSystem::SaveToFile(const std::string& AFileName)
{
    fmx::WriteFileAtomically(AFileName, [&](fmx::TStream& stream) { SaveToStream(stream); });
}

void TVantrelSkillSystem::LoadFromStream(fmx::TStream& AStream)
{
    TQd_XmlDocument doc;
    doc.loadFromStream(&AStream);
    const TQd_XmlElement* system = doc.root();
    // A file from SaveToStream has the declaration as its root, with "skillsystem" below it; a
    // root that already is "skillsystem" is used directly.
    if (system && system->name() != "skillsystem") system = system->find("skillsystem");
    if (!system || system->kind() != qdDefault) throw fmx::Exception("root node \"skillsystem\" not found!");
    SetName(system->attribute_raw("id"));
    if (system->findAttribute("position")) FPosition = ParseGameDataPosition(system->attribute_raw("position"));
    if (!system->nodes() || system->nodes()->Count() == 0) throw fmx::Exception("skill groups not found!");
    for (const TQd_XmlElement* c : *system->nodes()) {
        if (c->kind() != qdDefault) continue;
        if (c->name() == "language")
            FLanguage = GameDataTextToValue(c->getRawValue()).AsInteger();
        else if (c->name() == "groups")
            FGroups->FromXml(c);
        else if (c->name() == "processes" && c->nodes()) {
            for (const TQd_XmlElement* pe : *c->nodes()) {
                if (pe->kind() != qdDefault || pe->name() != "process") continue;
                // A process that names no skill has nothing to apply to.
                if (!pe->findAttribute("skill")) continue;
                auto p = std::make_unique<TVantrelSkillProcess>(nullptr, nullptr, 0, 0, 0.f);
                // Throws when a GUID is not found among the groups read so far, so "groups" must
                // come before "processes" in the file, the order SaveToStream writes.
                p->FromXml(this, pe);
                FLeveling->AddProcess(std::move(p));
            }
        }
    }
}

void TVantrelSkillSystem::LoadFromFile(const std::string& AFileName)
{
    fmx::TFileStream stream(AFileName, fmx::fmOpenRead);
    LoadFromStream(stream);
}

} // namespace vantrel
