#pragma once
// The Babylon (".babylon") scene reader: one JSON object whose lights, materials with their
// textures and meshes with transforms, vertex data, sub-meshes and parent links become a model
// definition. Cameras, skeletons, animations and the other members are not read.

#include "lib/defs/model_def.h"
#include "lib/defs/vertex_cache.h"

#include <memory>
#include <string>
#include <vector>

namespace fmx {
class TJSONObject;
class TStream;
} // namespace fmx

namespace vantrel {

class TBabylonCache : public TVertexCache
{
public:
    explicit TBabylonCache(Cardinal ADefaultCapacity) : TVertexCache(ADefaultCapacity) { UseBuffersAsArray = false; }
    TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef*) override { return nullptr; }
    TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef*, TMaterialDef*) override { return nullptr; }

    // Each whole group of three indices a, b, c as the corners c, b, a; a trailing incomplete
    // group is dropped.
    void AddTriangles(const std::vector<Integer>& AIndices);
};

struct TBabylonMeshBufferItem {
    std::string Id;
    std::string ParentId;
    std::unique_ptr<TMeshDef> Mesh; // until it is attached to its parent
    TMeshDef* MeshRef = nullptr;    // not owned
    std::string MaterialId;
};

class TBabylonModel : public TModelDef
{
    VANTREL_DEF_CLASS(TBabylonModel, TModelDef)
public:
    TBabylonModel(TMeshDef* AOwner, fmx::TObject* APackage);
    ~TBabylonModel() override;

    virtual void LoadFromFile(const std::string& AFileName);
    virtual void LoadFromStream(fmx::TStream* AStream, const std::string& APath);
    void LoadFromText(std::string ABytes, const std::string& APath);

    const std::vector<TMaterialDef*>& OrderedMaterials() const { return FOrderedMaterials; }

private:
    void LoadScene(const fmx::TJSONObject& AScene);
    void LoadLight(const fmx::TJSONObject& AValue);
    void LoadBabylonMaterial(const fmx::TJSONObject& AValue);
    TTextureDef* LoadBabylonTexture(const fmx::TJSONObject& AValue, TMaterialDef* AMaterial, TColorChannelDef AChannel);
    void LoadMeshes(const fmx::TJSONArray& AValue);
    void LoadMesh(const fmx::TJSONObject& AValue, TBabylonMeshBufferItem& AItem);
    void LoadSubMesh(const fmx::TJSONObject& AValue, TMeshDef* AParent, const std::vector<Integer>& AIndices);

    std::vector<TMaterialDef*> FOrderedMaterials; // the model's materials; not owned
    TBabylonCache* FCache = nullptr;              // alive only during a load
};

} // namespace vantrel
