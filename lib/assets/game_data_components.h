#pragma once
// The components the dialogue, inventory and skills assets make: each holds the game-data
// system it reads from the asset's bytes. RegisterGameDataComponents installs their makers.

#include <memory>

#include "lib/assets/assets_manager.h"
#include "lib/gamedata/dialogue.h"
#include "lib/gamedata/inventory.h"
#include "lib/gamedata/skills.h"

namespace vantrel {

class TVantrelDialogueComponent : public TVantrelGameDataComponent
{
public:
    TVantrelDialogueComponent();
    void LoadFromStream(fmx::TStream& AStream) override { FSystem->LoadFromStream(AStream); }
    TVantrelDialogueSystem* DialogueSystem() const { return FSystem; }

private:
    TVantrelDialogueSystem* FSystem; // owned as a component
};

class TVantrelInventoryComponent : public TVantrelGameDataComponent
{
public:
    TVantrelInventoryComponent();
    void LoadFromStream(fmx::TStream& AStream) override { FInventory->LoadFromStream(AStream); }
    TVantrelInventory* Inventory() const { return FInventory; }

private:
    TVantrelInventory* FInventory;
};

class TVantrelSkillSystemComponent : public TVantrelGameDataComponent
{
public:
    TVantrelSkillSystemComponent();
    void LoadFromStream(fmx::TStream& AStream) override { FSystem->LoadFromStream(AStream); }
    TVantrelSkillSystem* SkillSystem() const { return FSystem; }

private:
    TVantrelSkillSystem* FSystem;
};

// Installs the makers of the three game-data components (start-up calls it once).
void RegisterGameDataComponents();
// Removes them again.
void UnregisterGameDataComponents();

} // namespace vantrel
