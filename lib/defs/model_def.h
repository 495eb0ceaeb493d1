#pragma once
// The root of one model definition: itself a mesh definition and the top node of the model's
// transform tree. It resolves identifiers for the definitions of its tree and keeps the list of
// references to resolve once the whole tree is read.
//
// The model-wide collections (materials, behaviours, lights, cameras, armatures, controllers,
// animations, meta data, texture assets) join the class with their definitions; FindDefById and
// FromJSON have their places marked for them.

#include "lib/defs/mesh_def.h"

#include <memory>
#include <string>
#include <string_view>

namespace vantrel {

class TModelDef : public TMeshDef {
    VANTREL_DEF_CLASS(TModelDef, TMeshDef)
public:
    // Id "Model_<n>" with a number unique to the instance. APackage is the asset package the
    // model belongs to (not owned).
    TModelDef(TMeshDef* AOwner, fmx::TObject* APackage);
    ~TModelDef() override;

    fmx::TObject* Package() const { return FPackage; }
    void SetPackage(fmx::TObject* AValue) { FPackage = AValue; }

    // The first hit of: the model itself (exact Id), the transform tree (FindChildById: case
    // ignored, leading "#" accepted); null otherwise.
    virtual TCustomDef* FindDefById(std::string_view AId);

    // Registers ADef to be called back with AValue (the JSON object it needs) once the whole
    // tree is read. Only while FromJSON runs; at other times nothing is registered.
    void AddLateResolve(TCustomDef* ADef, const fmx::TJSONObject* AValue);

    // The model's reader: the root is its own model. The two-argument form reads the mesh part.
    using TMeshDef::FromJSON;
    virtual void FromJSON(const fmx::TJSONObject* AValue);

private:
    using TLateResolveList = fmx::TDictionary<TCustomDef*, const fmx::TJSONObject*>;

    std::unique_ptr<TLateResolveList> FLateResolveList; // exists only while FromJSON runs
    fmx::TObject* FPackage = nullptr;                   // not owned
};

} // namespace vantrel
