#pragma once
// Material behaviours extend a default material from outside: they add nodes and defines to its
// two builders, may contribute a uniform block of their own and update it before every draw.
// The material keeps them in a collection of items; an item owns the block its behaviour made.

#include <cstdint>
#include <functional>
#include <string>

#include "framework/core/classes.h"
#include "framework/core/fmx_object.h"
#include "framework/scene3d/types3d.h"

namespace fmx {
class TContext3D;
class TMaterial;
} // namespace fmx

namespace vantrel {

class TCustomDef;
class TMaterialBehaviourDef;
class TShaderProgram;
class TVantrelNodeBuilder;
class TVantrelMaterialBehaviourItem;

using TMaterialNotifyEvent = std::function<void(fmx::TMaterial* ASender)>;

class TVantrelMaterialBehaviour : public fmx::TFmxObject
{
    FMX_CLASS_INFO(TVantrelMaterialBehaviour, fmx::TFmxObject, "Vantrel.Material.Behaviour")
public:
    explicit TVantrelMaterialBehaviour(fmx::TComponent* AOwner = nullptr);
    ~TVantrelMaterialBehaviour() override;

    TMaterialBehaviourDef* GetDef() const { return FDef; }
    void SetDef(TMaterialBehaviourDef* ADef) { FDef = ADef; }
    const std::string& GetUniqueID() const { return FUniqueID; }
    void SetUniqueID(const std::string& AValue) { FUniqueID = AValue; }
    bool GetInitialized() const { return FInitialized; }

    virtual const void* GetReferenceID() const { return this; }
    // True when ABuffer (ASize bytes, from std::malloc) holds a new block named AName; the item
    // takes it over.
    virtual bool DoOnRegisterUniformBuffer(std::string& AName, void*& ABuffer, int32_t& ASize) = 0;
    virtual void DoOnInitializeUniformBuffer(fmx::TMaterial*, bool& AInitialized) { AInitialized = true; }
    virtual void DoOnCreateShader(TVantrelNodeBuilder* ABuilder, fmx::TContextShaderKind AKind) = 0;
    virtual void DoOnUpdateShader(TVantrelNodeBuilder* ABuilder, fmx::TContextShaderKind AKind) = 0;
    virtual void DoOnRemoveShader(TVantrelNodeBuilder* ABuilder, fmx::TContextShaderKind AKind) = 0;
    virtual void Apply(fmx::TMaterial* AMaterial, fmx::TContext3D* AContext, TVantrelMaterialBehaviourItem* AItem) = 0;
    // ADef must be a TMaterialBehaviourDef.
    virtual void LoadFromDefinition(TCustomDef* ADef);
    virtual void StoreToDefinition(TCustomDef* ADef) const;

    TMaterialNotifyEvent OnAttached;
    TMaterialNotifyEvent OnDetached;

private:
    friend class TVantrelMaterialBehaviourItem;
    TMaterialBehaviourDef* FDef = nullptr; // not owned
    std::string FUniqueID;
    bool FInitialized = false;
};

class TVantrelMaterialBehaviourItem : public fmx::TCollectionItem
{
    FMX_CLASS_INFO(TVantrelMaterialBehaviourItem, fmx::TCollectionItem, "Vantrel.Material.Behaviour")
public:
    explicit TVantrelMaterialBehaviourItem(fmx::TCollection* ACollection) : fmx::TCollectionItem(ACollection) { }
    ~TVantrelMaterialBehaviourItem() override;

    std::string DisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AName) { FName = AName; }
    TVantrelMaterialBehaviour* GetBehaviour() const { return FBehaviour; }
    // Ignored unless the collection belongs to a default material (see the .cpp).
    void SetBehaviour(TVantrelMaterialBehaviour* AValue);
    void* GetUBO() const { return FUBO; }
    int32_t GetUBOSize() const { return FUBOSize; }
    // Frees the held block first.
    void SetUBO(void* ABuffer, int32_t ASize);

    void OnRegisterUniformBuffer(fmx::TMaterial* AMaterial, fmx::TContext3D* AContext, TShaderProgram* AProgram);
    void OnUpdateShader(TVantrelNodeBuilder* ABuilder, fmx::TContextShaderKind AKind);
    void Apply(fmx::TMaterial* AMaterial, fmx::TContext3D* AContext);
    // The behaviour went away: forget it without running any hook.
    void BehaviourRemoved(fmx::TComponent* AComponent);

    void Assign(const fmx::TPersistent* ASource) override;

private:
    std::string FName;
    TVantrelMaterialBehaviour* FBehaviour = nullptr; // not owned
    void* FUBO = nullptr;                            // owned (std::malloc)
    int32_t FUBOSize = 0;
};

class TVantrelMaterialBehaviourCollection : public fmx::TCollection
{
public:
    explicit TVantrelMaterialBehaviourCollection(fmx::TMaterial* AMaterial)
        : fmx::TCollection(ItemClassOf<TVantrelMaterialBehaviourItem>()), FMaterial(AMaterial)
    { }

    fmx::TMaterial* GetMaterial() const { return FMaterial; }
    TVantrelMaterialBehaviourItem* Item(int AIndex) const { return ItemAs<TVantrelMaterialBehaviourItem>(AIndex); }
    TVantrelMaterialBehaviourItem* AddItem() { return static_cast<TVantrelMaterialBehaviourItem*>(Add()); }
    // Removal of a component: every item whose behaviour it is forgets it.
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation);

private:
    fmx::TMaterial* FMaterial; // the material this collection belongs to
};

// Registration of the behaviour class for streaming (start-up) and its removal (shut-down).
void RegisterMaterialBehaviourClasses();
void UnregisterMaterialBehaviourClasses();

} // namespace vantrel
