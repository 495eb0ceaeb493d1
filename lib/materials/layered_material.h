#pragma once
// A material that draws a mesh several times: first with a program of its own that writes only
// position and depth, then once per layer with that layer's material source, blended over the
// first pass. The drawing loop belongs to the OpenGL context, which asks for the layers.

#include <cstdint>
#include <memory>
#include <string>

#include "framework/core/classes.h"
#include "framework/scene3d/materials.h"
#include "lib/context/context.h"
#include "lib/defs/def_types.h"

namespace vantrel {

class TVantrelLayeredMaterialSource;

class TVantrelLayeredMaterialItem : public fmx::TCollectionItem
{
    FMX_CLASS_INFO(TVantrelLayeredMaterialItem, fmx::TCollectionItem, "Vantrel.Material.Layered")
public:
    explicit TVantrelLayeredMaterialItem(fmx::TCollection* ACollection) : fmx::TCollectionItem(ACollection) { }
    std::string DisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AName) { FName = AName; }
    fmx::TMaterialSource* GetMaterial() const { return FMaterial; }
    void SetMaterial(fmx::TMaterialSource* AValue) { FMaterial = AValue; }
    void Assign(const fmx::TPersistent* ASource) override;

private:
    std::string FName;
    fmx::TMaterialSource* FMaterial = nullptr; // not owned
};

class TVantrelLayeredMaterialCollection : public fmx::TOwnedCollection
{
public:
    explicit TVantrelLayeredMaterialCollection(fmx::TPersistent* AOwner)
        : fmx::TOwnedCollection(AOwner, ItemClassOf<TVantrelLayeredMaterialItem>())
    { }
    TVantrelLayeredMaterialItem* Item(int AIndex) const { return ItemAs<TVantrelLayeredMaterialItem>(AIndex); }
    // A layer whose source goes loses it.
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation);
};

class TVantrelLayeredMaterial : public fmx::TCustomMaterial, public IVantrelLayeredMaterial
{
public:
    explicit TVantrelLayeredMaterial(TVantrelLayeredMaterialSource* ASource);
    ~TVantrelLayeredMaterial() override;
    std::string ClassName() const override { return "TVantrelLayeredMaterial"; }

    TVantrelLayeredMaterialSource* Source() const { return FSource; }
    int32_t GetMaterialsCount() const override;
    TVantrelLayeredMaterialItem* GetMaterialItem(fmx::TContext3D* AContext, int32_t AIndex) const;
    fmx::TMaterial* GetLayerMaterial(int32_t AIndex) override;
    std::string GetMaterialProperty(TProperty AProperty) const override;
    // "Layered-<n>": n is unique to the material object for the life of the process.
    std::string ProgramName() const;

protected:
    void DoInitialize() override;
    void DoApply(fmx::TContext3D& AContext) override;

private:
    TVantrelLayeredMaterialSource* FSource; // not owned
    int64_t FSerial;
};

class TVantrelLayeredMaterialSource : public fmx::TMaterialSource
{
    FMX_CLASS_INFO(TVantrelLayeredMaterialSource, fmx::TMaterialSource, "Vantrel.Material.Layered")
public:
    explicit TVantrelLayeredMaterialSource(fmx::TComponent* AOwner = nullptr);
    ~TVantrelLayeredMaterialSource() override;

    TVantrelLayeredMaterialCollection* Materials() const { return FMaterials.get(); }
    void SetMaterials(const TVantrelLayeredMaterialCollection* AValue);
    // Appends a layer; the layer's source is watched, not owned.
    TVantrelLayeredMaterialItem* AddLayer(const std::string& AName, fmx::TMaterialSource* AMaterial);

    // The definition the source was made from (not owned).
    TCustomDef* TagObject = nullptr;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation) override;

private:
    std::unique_ptr<TVantrelLayeredMaterialCollection> FMaterials;
};

} // namespace vantrel
