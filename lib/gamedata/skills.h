#pragma once
// Skill systems: groups of skills whose values grow with their level along a curve, and
// sub-skills that take over at the last level. Level-ups take time: pending ones are processes
// that the system's worker thread starts and, once elapsed, applies on the main thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/classes.h"
#include "framework/core/guid.h"
#include "framework/core/rtti.h"
#include "framework/core/streams.h"
#include "framework/core/threads.h"
#include "framework/math/math3d.h"
#include "lib/gamedata/language_map.h"

namespace vantrel {

class TQd_XmlElement;
class TVantrelSkillSystem;
class TVantrelSkillGroup;
class TVantrelSkill;

enum class TVantrelSkillLevelInterpolation : uint8_t {
    LinearInterpolation,
    LogarithmicInterpolation,
    ExponentialInterpolation,
    ExponentialMinus1Interpolation
};

// Prefix, separator and a number below 10000.
std::string MakeRandomName(const std::string& APrefix, const std::string& ASeparator);

class TVantrelCustomSkillCollection : public fmx::TOwnedCollection
{
public:
    using TOwnedCollection::TOwnedCollection;
    virtual TVantrelSkillSystem* SkillSystem() const = 0;
    // Every child element becomes an item, whatever its name; appends.
    void FromXml(const TQd_XmlElement* AElement);
    void ToXml(const std::string& AName, TQd_XmlElement* AParent) const;
};

class TVantrelSkillGroupCollection : public TVantrelCustomSkillCollection
{
public:
    explicit TVantrelSkillGroupCollection(TVantrelSkillSystem* AOwner);
    TVantrelSkillGroup* Items(int AIndex) const;
    TVantrelSkillSystem* SkillSystem() const override;
};

class TVantrelSkillCollection : public TVantrelCustomSkillCollection
{
public:
    explicit TVantrelSkillCollection(TVantrelSkillGroup* AOwner);
    TVantrelSkill* Items(int AIndex) const;
    TVantrelSkillGroup* Group() const;
    TVantrelSkillSystem* SkillSystem() const override;
};

class TVantrelCustomSkillEntity : public fmx::TCollectionItem
{
    FMX_CLASS_INFO(TVantrelCustomSkillEntity, fmx::TCollectionItem, "Vantrel.Utils.SkillSystem")
public:
    explicit TVantrelCustomSkillEntity(fmx::TCollection* ACollection);

    const fmx::TGUID& GUID() const { return FGUID; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    TVantrelLanguageMap& NameMap() { return FName; }
    const TVantrelLanguageMap& NameMap() const { return FName; }
    int32_t Icon() const { return FIcon; }
    void SetIcon(int32_t AValue) { FIcon = AValue; }
    const fmx::TPointF& Position() const { return FPosition; }
    void SetPosition(const fmx::TPointF& AValue) { FPosition = AValue; }
    // The stored identifier ("id" in the file); the class name until one is given.
    std::string DisplayName() const override { return FDisplayName; }
    void SetDisplayName(const std::string& AValue) { FDisplayName = AValue; }

    // In the current language.
    virtual std::string GetName() const;
    virtual void SetName(const std::string& AValue);
    virtual std::string GetNames(const std::string& ALanguageId) const;
    // An empty text removes the language.
    virtual void SetNames(const std::string& ALanguageId, const std::string& AText);
    virtual TVantrelSkillSystem* SkillSystem() const;
    virtual void FromXmlChild(const TQd_XmlElement* AChild);
    virtual std::string GetIdentifier() const = 0;
    virtual void FromXml(const TQd_XmlElement* AElement);
    virtual TQd_XmlElement* ToXml(TQd_XmlElement* AParent) const;
    void Assign(const fmx::TPersistent* ASource) override;

private:
    fmx::TGUID FGUID;
    bool FEnabled = true;
    TVantrelLanguageMap FName;
    int32_t FIcon = -1;
    fmx::TPointF FPosition{0, 0};
    std::string FDisplayName;
};

class TVantrelSkillGroup : public TVantrelCustomSkillEntity
{
    FMX_CLASS_INFO(TVantrelSkillGroup, TVantrelCustomSkillEntity, "Vantrel.Utils.SkillSystem")
public:
    explicit TVantrelSkillGroup(fmx::TCollection* ACollection);
    ~TVantrelSkillGroup() override;

    TVantrelSkillCollection* Skills() const { return FSkills.get(); }
    std::string GetIdentifier() const override { return "group"; }
    void FromXmlChild(const TQd_XmlElement* AChild) override;
    TQd_XmlElement* ToXml(TQd_XmlElement* AParent) const override;
    void Assign(const fmx::TPersistent* ASource) override;

    virtual TVantrelSkill* AddSkill();
    virtual TVantrelSkill* FindSkillByName(const std::string& AName) const;
    virtual TVantrelSkill* FindSkillByGUID(const fmx::TGUID& AGUID) const;
    // Creates the map when null (the caller owns it).
    virtual void GetActivatedSkills(std::unique_ptr<std::map<std::string, TVantrelSkill*>>& AMap) const;

private:
    std::unique_ptr<TVantrelSkillCollection> FSkills;
};

class TVantrelSkillProcess;

class TVantrelSkill : public TVantrelSkillGroup
{
    FMX_CLASS_INFO(TVantrelSkill, TVantrelSkillGroup, "Vantrel.Utils.SkillSystem")
public:
    explicit TVantrelSkill(fmx::TCollection* ACollection);

    std::string GetIdentifier() const override { return "skill"; }
    void FromXmlChild(const TQd_XmlElement* AChild) override;
    TQd_XmlElement* ToXml(TQd_XmlElement* AParent) const override;
    void Assign(const fmx::TPersistent* ASource) override;

    bool Activated() const { return FActivated; }
    void SetActivated(bool AValue) { FActivated = AValue; }
    float Value() const { return FValue; }
    void SetValue(float AValue) { FValue = AValue; }
    float Factor() const { return FFactor; }
    void SetFactor(float AValue) { FFactor = AValue; }
    TVantrelSkillLevelInterpolation Interpolation() const { return FInterpolation; }
    void SetInterpolation(TVantrelSkillLevelInterpolation AValue) { FInterpolation = AValue; }
    int32_t Level() const { return FLevel; }
    void SetLevel(int32_t AValue) { FLevel = AValue; }
    int32_t MaxLevel() const { return FMaxLevel; }
    void SetMaxLevel(int32_t AValue) { FMaxLevel = AValue; }
    int32_t LevelingTime() const { return FLevelingTime; }
    void SetLevelingTime(int32_t AValue) { FLevelingTime = AValue; }
    const fmx::TValue& Data() const { return FData; }
    void SetData(const fmx::TValue& AValue) { FData = AValue; }
    TVantrelSkillGroup* Group() const;

    // The value the level-up from ALevel reaches. The logarithmic curve keeps AValue where
    // the logarithm has no finite value (level or factor 0 or below).
    virtual float ComputeNextValue(int32_t ALevel, float AValue, float AFactor) const;
    bool CanHandOver(const TVantrelSkill* ADestination) const;
    virtual bool ApplyLevel(int32_t ALevel, float AValue, TVantrelSkill* ADestination);
    virtual bool ApplyProcess(const TVantrelSkillProcess* AProcess);
    // Null when the skill handed over at once, or while a level-up of it is pending.
    virtual TVantrelSkillProcess* StartLevelingUp();
    virtual TVantrelSkillProcess* StartLevelingUp(TVantrelSkill* ADestination);

private:
    bool FActivated = false;
    float FValue = 1.0f;
    float FFactor = 1.0f;
    TVantrelSkillLevelInterpolation FInterpolation = TVantrelSkillLevelInterpolation::LinearInterpolation;
    int32_t FLevel = 0;
    int32_t FMaxLevel = 0;
    int32_t FLevelingTime = 1000;
    fmx::TValue FData;
};

// One pending level-up. Times are milliseconds of the 64-bit monotonic tick count.
class TVantrelSkillProcess
{
public:
    TVantrelSkillProcess(
        TVantrelSkill* ASkill, TVantrelSkill* ADestination, int32_t ATotalTime, int32_t AToLevel, float ANewValue);
    virtual ~TVantrelSkillProcess() = default;

    TVantrelSkill* Skill() const { return FSkill; }
    TVantrelSkill* Destination() const { return FDestination; }
    int32_t ToLevel() const { return FToLevel; }
    float NewValue() const { return FNewValue; }
    int64_t StartTime() const { return FStartTime; }
    int32_t TotalTime() const { return FTotalTime; }
    bool IsStarted() const { return FStartTime > 0; }
    bool IsElapsed() const;
    // Elapsed milliseconds; 0 before the start.
    int64_t Progress() const;

    virtual void Start();
    // Raises when a named skill or destination is not a direct skill of a group.
    virtual void FromXml(TVantrelSkillSystem* ASystem, const TQd_XmlElement* AElement);
    virtual TQd_XmlElement* ToXml(TQd_XmlElement* AParent) const;

    static int64_t Now();

private:
    TVantrelSkill* FSkill;
    TVantrelSkill* FDestination;
    int32_t FToLevel;
    float FNewValue;
    int64_t FStartTime = 0;
    int32_t FTotalTime;
};

class TVantrelSkillProcessThread : public fmx::TThread
{
public:
    // Starts unless ACreateSuspended.
    explicit TVantrelSkillProcessThread(bool ACreateSuspended, TVantrelSkillSystem* ASystem = nullptr);
    ~TVantrelSkillProcessThread() override;

    virtual void AddProcess(std::unique_ptr<TVantrelSkillProcess> AProcess);
    // Discards every pending process, the one being handed over included.
    virtual void ClearProcesses();
    // Runs f with the pending processes, under the list's lock.
    template <class F> void WithProcesses(F&& f)
    {
        std::lock_guard lock(FMutex);
        f(const_cast<const std::vector<std::unique_ptr<TVantrelSkillProcess>>&>(FProcesses));
    }
    // Discards the pending processes for which APred holds (the one being handed over included).
    void DiscardProcesses(const std::function<bool(const TVantrelSkillProcess*)>& APred);
    bool HasPendingFor(const TVantrelSkill* ASkill);
    int PendingCount();
    // Milliseconds between two passes.
    void SetPassInterval(uint32_t AMs) { FPassInterval = AMs; }

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    std::mutex FMutex;
    std::condition_variable FWake;
    std::vector<std::unique_ptr<TVantrelSkillProcess>> FProcesses;
    // Taken out of the list while the main thread applies it; null otherwise.
    TVantrelSkillProcess* FHandingOver = nullptr;
    bool FHandOverCancelled = false;
    std::atomic<bool> FShuttingDown{false};
    uint32_t FPassInterval = 500;
};

class TVantrelSkillSystem : public fmx::TComponent
{
    FMX_CLASS_INFO(TVantrelSkillSystem, fmx::TComponent, "Vantrel.Utils.SkillSystem")
public:
    explicit TVantrelSkillSystem(fmx::TComponent* AOwner = nullptr);
    ~TVantrelSkillSystem() override;

    int32_t Language() const { return FLanguage; }
    void SetLanguage(int32_t AValue) { FLanguage = AValue; }
    TVantrelSkillGroupCollection* Groups() const { return FGroups.get(); }
    const fmx::TPointF& Position() const { return FPosition; }
    void SetPosition(const fmx::TPointF& AValue) { FPosition = AValue; }
    TVantrelSkillProcessThread* Leveling() const { return FLeveling.get(); }

    virtual void SaveToStream(fmx::TStream& AStream);
    virtual void SaveToFile(const std::string& AFileName);
    // Appends to what the system holds.
    virtual void LoadFromStream(fmx::TStream& AStream);
    // A missing file raises the file-open error.
    virtual void LoadFromFile(const std::string& AFileName);
    virtual std::string GetCurrentLanguageId() const;
    virtual TVantrelSkillGroup* AddGroup();
    // Takes the group out of Groups; the caller owns it.
    virtual std::unique_ptr<TVantrelSkillGroup> RemoveGroup(TVantrelSkillGroup* AGroup);
    virtual TVantrelSkill* FindSkillByGUID(const fmx::TGUID& AGUID) const;

private:
    int32_t FLanguage = 0;
    std::unique_ptr<TVantrelSkillGroupCollection> FGroups;
    fmx::TPointF FPosition{0, 0};
    std::unique_ptr<TVantrelSkillProcessThread> FLeveling;
};

} // namespace vantrel
