#pragma once
// The SketchUp reader (".skp"): the model is read through the vendor's C library, loaded for
// the length of each load (lib/formats/skp/skp_api.h).

#include "lib/assets/loader.h"
#include "lib/defs/material_def.h"
#include "lib/defs/model_def.h"
#include "lib/formats/skp/skp_api.h"

#include <string>

namespace vantrel {

class TVertexCache;

class TVantrelLoaderSKP : public TVantrelLoader
{
    FMX_CLASS_INFO(TVantrelLoaderSKP, TVantrelLoader, "Vantrel.SKP.Loader")
public:
    // The library reads the file by its name: no stream is opened for it.
    TVantrelLoaderSKP();
    TModelDefPtr LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions) override;
};

// Marks the materials this reader made.
class TSKPMaterialDef : public TMaterialDef
{
public:
    using TMaterialDef::TMaterialDef;
};

class TSKPModel : public TModelDef
{
public:
    TSKPModel(TMeshDef* AOwner, fmx::TObject* APackage);
    ~TSKPModel() override;

    // Reads the file AFilename through the library; the stream is not used.
    void LoadFromStream(fmx::TStream* AStream, const std::string& AFilename);

    // "skp_default_material", owned by the model's material dictionary.
    TSKPMaterialDef* DefaultMaterial() const { return FDefaultMaterial; }

private:
    void LoadMaterials();
    TSKPMaterialDef* LoadMaterial(PSUMaterialRef AMatRef);
    void LoadTexture(PSUMaterialRef AMatRef, TSKPMaterialDef* AMaterial);
    TMeshDef* LoadFaces(TVertexCache& ACache, TMeshDef* AParent, PSUEntitiesRef AEntities);
    void LinkMaterial(TMeshDef* AMesh, PSUMaterialRef AMatRef);
    void LinkMaterialOfElement(TMeshDef* AMesh, PSUDrawingElementRef AElement);
    void LoadGroups(TVertexCache& ACache, TMeshDef* AParent, PSUEntitiesRef AEntities);
    void LoadInstances(TVertexCache& ACache, TMeshDef* AParent, PSUEntitiesRef AEntities);

    PSUModelRef FHandle = nullptr;
    TSKPMaterialDef* FDefaultMaterial = nullptr;
    int FInstanceDepth = 0;
};

// Creates the reader and registers it under ".skp"; the finalisation frees it.
void InitializeSKPLoaderUnit();
void FinalizeSKPLoaderUnit();

} // namespace vantrel
