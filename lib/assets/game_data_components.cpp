/*
 * Connects three game-data kinds to components that each create their own system in the
 * constructor, with themselves as its owner. Registration passes one maker per kind to
 * SetGameDataFactory, and unregistration passes null for the same kinds.
 */
#include "lib/assets/game_data_components.h"

namespace vantrel {

// The systems are owned components: they go with the asset's component.
TVantrelDialogueComponent::TVantrelDialogueComponent() : FSystem(new TVantrelDialogueSystem(this)) { }
TVantrelInventoryComponent::TVantrelInventoryComponent() : FInventory(new TVantrelInventory(this)) { }
TVantrelSkillSystemComponent::TVantrelSkillSystemComponent() : FSystem(new TVantrelSkillSystem(this)) { }

void RegisterGameDataComponents()
{
    // The maker captures nothing and builds a new component on every call, so two components never
    // share a dialogue system.
    SetGameDataFactory(TVantrelGameDataKind::Dialogue,
        [] { return std::unique_ptr<TVantrelGameDataComponent>(new TVantrelDialogueComponent); });
    SetGameDataFactory(TVantrelGameDataKind::Inventory,
        [] { return std::unique_ptr<TVantrelGameDataComponent>(new TVantrelInventoryComponent); });
    SetGameDataFactory(TVantrelGameDataKind::Skills,
        [] { return std::unique_ptr<TVantrelGameDataComponent>(new TVantrelSkillSystemComponent); });
}

void UnregisterGameDataComponents()
{
    SetGameDataFactory(TVantrelGameDataKind::Dialogue, nullptr);
    SetGameDataFactory(TVantrelGameDataKind::Inventory, nullptr);
    SetGameDataFactory(TVantrelGameDataKind::Skills, nullptr);
}

} // namespace vantrel
