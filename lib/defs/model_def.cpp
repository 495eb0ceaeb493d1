#include "lib/defs/model_def.h"

#include "framework/json/json.h"

#include <cstdint>
#include <vector>

namespace vantrel {

TModelDef::TModelDef(TMeshDef* AOwner, fmx::TObject* APackage) : TMeshDef(AOwner), FPackage(APackage)
{
    // The instance's address: unique among the models alive in the process.
    FId = "Model_" + std::to_string(reinterpret_cast<uintptr_t>(this));
}

TModelDef::~TModelDef() = default;

TCustomDef* TModelDef::FindDefById(std::string_view AId)
{
    if (FId == AId) return this;
    if (TTransformDef* t = FindChildById(AId, false)) return t;
    // Lights, cameras, animations, controllers, armatures and joints are asked next, in that
    // order, once the model holds them.
    return nullptr;
}

void TModelDef::AddLateResolve(TCustomDef* ADef, const fmx::TJSONObject* AValue)
{
    if (FLateResolveList && ADef) FLateResolveList->AddOrSetValue(ADef, AValue);
}

void TModelDef::FromJSON(const fmx::TJSONObject* AValue)
{
    // Freed on every way out, so that no registration outlives the JSON it points into.
    struct ListGuard {
        std::unique_ptr<TLateResolveList>& list;
        ~ListGuard() { list.reset(); }
    } guard{FLateResolveList};
    FLateResolveList = std::make_unique<TLateResolveList>();

    // "Filename", "Behaviours" and "Materials" are read here, before the mesh part.
    TMeshDef::FromJSON(this, AValue);
    // "Lights", "Cameras", "Armatures", "Controllers", "Animations" and "MetaData" follow.

    // One pass; registrations made during it are not visited.
    std::vector<std::pair<TCustomDef*, const fmx::TJSONObject*>> pending;
    pending.reserve(static_cast<size_t>(FLateResolveList->Count()));
    for (const auto& p : *FLateResolveList) pending.emplace_back(p.Key, p.Value);
    for (const auto& [def, json] : pending)
        if (def->LateResolveFromJSON(this, json)) FLateResolveList->Remove(def);
}

} // namespace vantrel
