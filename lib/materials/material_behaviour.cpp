/*
 * Lets behaviours take part in building and applying a default material's shaders. An item in the
 * material's collection links one behaviour to that material: SetBehaviour runs the attach and
 * detach hooks on both shader nodes, and later calls pass shader updates, uniform block
 * registration and each apply on to the behaviour. The item owns the uniform block's memory but
 * not the behaviour, which may be freed first.
 */
#include "lib/materials/material_behaviour.h"

#include <cstdlib>

#include "framework/core/guid.h"
#include "lib/context/shader.h"
#include "lib/defs/material_def.h"
#include "lib/materials/default_material.h"

namespace vantrel {

// ---------------------------------------------------------------- behaviour

TVantrelMaterialBehaviour::TVantrelMaterialBehaviour(fmx::TComponent* AOwner)
    : fmx::TFmxObject(AOwner), FUniqueID(fmx::GUIDToString(fmx::TGUID::NewGuid()))
{ }

// The definition is only forgotten, not deleted.
TVantrelMaterialBehaviour::~TVantrelMaterialBehaviour() { FDef = nullptr; }

// Replaces the fresh GUID from the constructor with the stored id, so a behaviour keeps its
// identity across saving and loading. Definitions of another type change nothing.
void TVantrelMaterialBehaviour::LoadFromDefinition(TCustomDef* ADef)
{
    if (auto* def = dynamic_cast<TMaterialBehaviourDef*>(ADef)) FUniqueID = def->Id();
}

void TVantrelMaterialBehaviour::StoreToDefinition(TCustomDef* ADef) const
{
    if (auto* def = dynamic_cast<TMaterialBehaviourDef*>(ADef)) def->SetId(FUniqueID);
}

// ---------------------------------------------------------------- item

TVantrelMaterialBehaviourItem::~TVantrelMaterialBehaviourItem() { SetUBO(nullptr, 0); }

// Takes over ABuffer and frees the block held before. A block with a positive size must therefore
// come from malloc, and (nullptr, 0) just lets go of the current one.
void TVantrelMaterialBehaviourItem::SetUBO(void* ABuffer, int32_t ASize)
{
    if (FUBO && FUBOSize > 0) std::free(FUBO);
    FUBO = ABuffer;
    FUBOSize = ASize;
}

// Does nothing unless the item sits in a collection that belongs to a TVantrelDefaultMaterial.
// Null detaches the current behaviour.
void TVantrelMaterialBehaviourItem::SetBehaviour(TVantrelMaterialBehaviour* AValue)
{
    auto* collection = dynamic_cast<TVantrelMaterialBehaviourCollection*>(Collection());
    auto* material = collection ? dynamic_cast<TVantrelDefaultMaterial*>(collection->GetMaterial()) : nullptr;
    if (!material) return;
    using K = fmx::TContextShaderKind;
    // The old behaviour has to undo its shader changes before the pointer is replaced and the new
    // one makes its own.
    if (FBehaviour && FBehaviour != AValue) {
        FBehaviour->DoOnRemoveShader(material->VertexShaderNode(), K::VertexShader);
        FBehaviour->DoOnRemoveShader(material->FragmentShaderNode(), K::PixelShader);
        if (FBehaviour->OnDetached) FBehaviour->OnDetached(material);
    }
    FBehaviour = AValue;
    if (FBehaviour) {
        FBehaviour->DoOnCreateShader(material->VertexShaderNode(), K::VertexShader);
        FBehaviour->DoOnCreateShader(material->FragmentShaderNode(), K::PixelShader);
        if (FBehaviour->OnAttached) FBehaviour->OnAttached(material);
    }
    // Comes last, after the hooks have changed the shader nodes, so the program is updated from
    // their final state.
    material->UpdateShaderProgram();
}

void TVantrelMaterialBehaviourItem::OnRegisterUniformBuffer(fmx::TMaterial*, fmx::TContext3D*, TShaderProgram* AProgram)
{
    if (!FBehaviour) return;
    std::string name;
    void* buffer = nullptr;
    int32_t size = 0;
    // False means that the behaviour has no uniform block, and any block already held stays.
    if (!FBehaviour->DoOnRegisterUniformBuffer(name, buffer, size)) return;
    // The item keeps the block even if there is no program to register it with.
    SetUBO(buffer, size);
    if (AProgram) AProgram->RegisterUniformBuffer(name, buffer, size);
}

void TVantrelMaterialBehaviourItem::OnUpdateShader(TVantrelNodeBuilder* ABuilder, fmx::TContextShaderKind AKind)
{
    if (FBehaviour) FBehaviour->DoOnUpdateShader(ABuilder, AKind);
}

void TVantrelMaterialBehaviourItem::Apply(fmx::TMaterial* AMaterial, fmx::TContext3D* AContext)
{
    if (!FBehaviour) return;
    // Asked again on each apply until FInitialized is true, and always before the behaviour's own
    // Apply, which may use the block.
    if (!FBehaviour->FInitialized) FBehaviour->DoOnInitializeUniformBuffer(AMaterial, FBehaviour->FInitialized);
    FBehaviour->Apply(AMaterial, AContext, this);
}

void TVantrelMaterialBehaviourItem::BehaviourRemoved(fmx::TComponent* AComponent)
{
    // Only the pointer is cleared. The detach hooks are not run, since the behaviour is already
    // going away.
    if (AComponent && AComponent == FBehaviour) FBehaviour = nullptr;
}

void TVantrelMaterialBehaviourItem::Assign(const fmx::TPersistent* ASource)
{
    // The uniform block is not copied: two items holding one pointer would both free it.
    if (const auto* src = dynamic_cast<const TVantrelMaterialBehaviourItem*>(ASource)) {
        FName = src->FName;
        FBehaviour = src->FBehaviour;
        return;
    }
    fmx::TCollectionItem::Assign(ASource);
}

// ---------------------------------------------------------------- collection

void TVantrelMaterialBehaviourCollection::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    if (AOperation != fmx::opRemove) return;
    // Items stay in the collection without a behaviour, so the count and indices hold during the
    // loop.
    for (int i = 0; i < Count(); ++i) Item(i)->BehaviourRemoved(AComponent);
}

void RegisterMaterialBehaviourClasses() { fmx::RegisterClass(TVantrelMaterialBehaviour::ClassInfo()); }
void UnregisterMaterialBehaviourClasses() { fmx::UnRegisterClass(TVantrelMaterialBehaviour::ClassInfo()); }

} // namespace vantrel
