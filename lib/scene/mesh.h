#pragma once
// The renderable scene object (TVantrelMesh): a transform with the framework's mesh data, a
// material source, the mesh definition it was built from (a static one keeps the geometry in
// its own GPU buffer), sub-meshes, instances, per-vertex joints for skinning and the read-only
// collections of its materials, behaviours and sub-meshes. TVantrelVertexGroup draws its
// parent's vertices through its own indices.
//
// Definition ownership: a mesh refers to its definition without owning it, except for a
// standalone mesh definition (no model, no owner), which the meshes that refer to it share:
// the last one to let go frees it. A definition freed elsewhere tells its meshes, which drop
// the reference (a mesh without a definition draws nothing).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/classes.h"
#include "framework/scene3d/materials.h"
#include "framework/scene3d/mesh_data.h"
#include "lib/defs/def_types.h"
#include "lib/scene/mesh_instances.h"
#include "lib/scene/transform.h"

namespace vantrel {

class TControllerDef;
class TCustomMeshDef;
class TMaterialRefDef;
class TMeshBufferObject;
class TMeshDef;
class TModelDef;
class IVantrelRenderPassController;
class TVertexJointsList;
struct TVertexData;

using fmx::TMeshWrapMode;

// What a mesh asks of a material source beyond the framework's (the default material source
// implements it; the mesh sits below the materials).
class IVantrelMeshMaterialSource
{
public:
    virtual ~IVantrelMeshMaterialSource() = default;
    // Environment pass := APass, environment on, both powers, reflections and refractions off.
    virtual void SetEnvironmentMapping(IVantrelRenderPassController* APass, float AReflections, float ARefractions) = 0;
    // The environment reset; only when its pass is APass unless AAnyPass.
    virtual void UnsetEnvironmentMapping(IVantrelRenderPassController* APass, bool AAnyPass) = 0;
    virtual void SetPBRProperties(
        float AReflections, float ARefractions, float AAOBias, float ARoughness, float AMetalness) = 0;
    virtual void AttachMaterialBehaviour(fmx::TComponent* ABehaviour) = 0;
    virtual void DetachMaterialBehaviour(fmx::TComponent* ABehaviour) = 0;
    virtual bool MaterialBehaviourAttached(fmx::TComponent* ABehaviour) = 0;
    // The set behaviours of its behaviour collection, in order.
    virtual std::vector<fmx::TComponent*> GetMaterialBehaviours() = 0;
};

// What a mesh asks of the model it belongs to (the model component implements it).
class IVantrelMeshModel
{
public:
    virtual ~IVantrelMeshModel() = default;
    // True when the model's animation manager has a current animation; AFrame is then that
    // animation's baked buffer for ADef (null when it has none).
    virtual bool GetCurrentAnimationFrame(TMeshDef* ADef, TMeshBufferObject*& AFrame) = 0;
    virtual bool GetWireframe() = 0;
    virtual fmx::TMaterialSource* GetWireframeMaterial() = 0;
    virtual bool GetShowNormals() = 0;
    virtual fmx::TAlphaColor GetNormalsColor() = 0;
};

// The material factory the meshes build their material sources with (the materials unit
// installs it at start-up; none installed: meshes get no material). Runs on the main thread.
using TMeshMaterialFactory =
    std::function<fmx::TMaterialSource*(fmx::TComponent* AOwner, TModelDef* AModel, TMaterialRefDef* AMaterial)>;
void SetMeshMaterialFactory(TMeshMaterialFactory AFactory);
const TMeshMaterialFactory& GetMeshMaterialFactory();

using TMeshVertices = fmx::TDictionary<Integer, TVertexData>;

class TVantrelMesh : public TVantrelTransform, public IReferencedName, public IDefFreeNotification
{
    FMX_CLASS_INFO(TVantrelMesh, TVantrelTransform, scene_units::Mesh)
public:
    explicit TVantrelMesh(TComponent* AOwner = nullptr);
    ~TVantrelMesh() override;

    // ---- properties
    // The cached owning model (a TVantrelMesh that implements IVantrelMeshModel).
    virtual TVantrelControl* GetModel();
    void SetModel(TVantrelControl* AValue);
    virtual fmx::TMeshData& GetMeshData() { return *FData; }
    TVantrelMeshInstances& Instances() { return *FInstances; }
    void SetInstances(const TVantrelMeshInstances& AValue) { FInstances->Assign(&AValue); }
    TMeshWrapMode WrapMode() const { return FWrapMode; }
    virtual void SetWrapMode(TMeshWrapMode AValue);
    bool ShowNormals() const { return FShowNormals; }
    void SetShowNormals(bool AValue) { FShowNormals = AValue; }
    fmx::TAlphaColor NormalsColor() const { return FNormalsColor; }
    void SetNormalsColor(fmx::TAlphaColor AValue) { FNormalsColor = AValue; }
    virtual fmx::TMaterialSource* MaterialSource() const { return FMaterialSource; }
    virtual void SetMaterialSource(fmx::TMaterialSource* AValue);
    std::string GetReferencedName() const override { return FReferencedName; }
    void SetReferencedName(const std::string& AValue) { FReferencedName = AValue; }
    TVertexJointsList* VertexJoints() const { return FVertexJoints.get(); }
    // Sub-meshes; not owned (they are children and components of their own owners).
    const std::vector<TVantrelMesh*>& Meshes() const { return FMeshes; }
    bool FlatShading() const { return FFlatShading; }
    void SetFlatShading(bool AValue);
    TVantrelMeshMaterialCollection* Materials() const { return FMaterials.get(); }
    TVantrelMeshBehaviourCollection* Behaviours() const { return FBehaviours.get(); }
    TVantrelMeshCollection* MeshCollection() const { return FMeshCollection.get(); }
    virtual std::vector<TPoint3D> GetCoordinates();
    virtual void SetCoordinates(const std::vector<TPoint3D>& AValue);
    virtual TMeshVertices* GetVertices() { return nullptr; }
    virtual void SetVertices(const TMeshVertices& AValue);
    virtual bool GetIsStatic() const;
    virtual void SetIsStatic(bool AValue);
    // The definition as a mesh definition; null without one or for another class.
    TMeshDef* MeshDef() const;

    // ---- overrides
    void SetDef(TCustomDef* AValue) override;
    void Loaded() override;
    void SetFrustumCullingCheck(bool AValue) override;
    void DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    void CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    void LoadFromDefinition(TCustomDef* ADef) override;
    void StoreToDefinition(TCustomDef* ADef) override;
    void BuildHierarchyFromDefinition(TTransformDef* ADef) override;
    void ApplyDefinitionProperties(TTransformDef* ADef) override;
    TBoundingBox GetBoundingBox() const override;
    void Render(fmx::TContext3D& AContext) override;
    // The framework's local ray test: the mesh's own, without the normal.
    bool RayCastIntersect(
        const fmx::TVector3D& ARayPos, const fmx::TVector3D& ARayDir, fmx::TVector3D& AIntersection) override;
    void DefinitionFreed(TCustomDef* ADef) override;

    // ---- on this mesh and every sub-mesh, recursively
    void ApplyMaterialSource(fmx::TMaterialSource* ASource);
    void ApplyMaterialToAll(fmx::TMaterialSource* AMaterial);
    virtual void SetTwoSide(bool AValue);
    // Above 1: opaque with opacity 1; otherwise (1 included) translucent with that opacity.
    virtual void SetOpacityValue(float AValue);
    virtual void SetVisibility(bool AValue);
    virtual void SetHitTestValue(bool AValue);
    void ComputeTangentsAndBinormals();
    void ComputeAllNormalsAndTangents();
    void SetEnvironmentMapping(IVantrelRenderPassController* ARenderPass, float AReflections, float ARefractions);
    void UnsetEnvironmentMapping(IVantrelRenderPassController* ARenderPass);
    void UnsetAllEnvironmentMappings();
    void SetPBRProperties(float AReflections, float ARefractions, float AAOBias, float ARoughness, float AMetalness);
    void AttachMaterialBehaviour(fmx::TComponent* ABehaviour);
    void DetachMaterialBehaviour(fmx::TComponent* ABehaviour);
    bool MaterialBehaviourAttached(fmx::TComponent* ABehaviour);

    // ---- instances
    int AddInstance(const TMatrix3D& ATransform) { return FInstances->AddInstance(ATransform, false, {}); }
    int AddInstanceItem(const std::string& AName, const TMatrix3D& ATransform)
    {
        return FInstances->AddInstance(ATransform, true, AName);
    }
    TVantrelMeshInstance* AddInstanceItem(const std::string& AName);
    bool DeleteInstance(int AIndex) { return FInstances->DeleteInstance(AIndex); }
    void ClearInstances() { FInstances->ClearInstances(); }
    TMatrix3D GetInstance(int AIndex) const { return FInstances->GetInstance(AIndex); }
    void SetInstance(int AIndex, const TMatrix3D& AValue) { FInstances->SetInstance(AIndex, AValue); }
    // Every sub-mesh's cache := each matrix of AInstances x ABaseTransform, then its sub-meshes.
    virtual void UpdateSubMeshInstances(const TMatrix3D& ABaseTransform, const std::vector<TMatrix3D>& AInstances);

    // ---- geometry and drawing
    virtual std::unique_ptr<fmx::TVertexBuffer> CreateVertexBuffer();
    virtual void DoRenderNormals(fmx::TControl3D* ASender, fmx::TContext3D& AContext);
    // Lists AMesh as a sub-mesh unless it is listed.
    void AddSubMesh(TVantrelMesh* AMesh);
    virtual void RegisterInParentMesh();
    virtual void UnregisterFromParentMesh();
    virtual void ApplyDefinitionToMeshData(TMeshDef* ADef, fmx::TMeshData* AData);
    virtual void GenerateVertexJoints(const TControllerDef* AController, const TMatrix3D& ABindShapeMatrix);
    bool VertexJointsExist() const;
    void ClearVertexJoints();
    // Mesh-data space to control space, by the wrap mode; never raises (identity).
    virtual TMatrix3D GetMeshMatrix() const;
    virtual TBoundingBox GetUnwrappedBoundingBox() const;
    // The ray in the mesh's local space; the nearest hit of the sub-meshes and the own
    // geometry. A miss leaves (0,0,0) and the normal (0,-1,0). Everything stays in that space:
    // a sub-mesh is asked with the ray taken into its own space (through its local matrix) and
    // its hit brought back, and the definition is tested with the mesh matrix alone (identity
    // for the absolute one), so the answer does not depend on where the mesh sits in the scene.
    virtual bool RayCastIntersect(
        const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection, TPoint3D& ANormal);

protected:
    void Notification(TComponent* AComponent, fmx::TOperation AOperation) override;
    void DoAddObject(fmx::TFmxObject* AObject) override;
    void DoRemoveObject(fmx::TFmxObject* AObject) override;
    // Steps after the inherited render: a model draws nothing, any other mesh its data.
    void DoRender(fmx::TContext3D& AContext) override;
    // The draw itself (steps after the buffer choice), for the vertex group to reuse.
    virtual void RenderMeshData(fmx::TContext3D& AContext);
    // Runs the material factory on the main thread and applies the material definition.
    void LoadMaterial(TMeshDef* ADef);
    void RebuildCollections();
    void CalcTangentBinormals();

    TVantrelControl* FModel = nullptr; // not owned; cleared when it is freed
    std::unique_ptr<fmx::TMeshData> FData;
    std::unique_ptr<TVantrelMeshInstances> FInstances;
    TMeshWrapMode FWrapMode = TMeshWrapMode::Original;
    bool FShowNormals = false;
    fmx::TAlphaColor FNormalsColor = 0xFFFF0000;
    fmx::TMaterialSource* FMaterialSource = nullptr; // not owned; cleared when it is freed
    std::string FReferencedName;
    std::unique_ptr<TVertexJointsList> FVertexJoints;
    std::vector<TVantrelMesh*> FMeshes;
    bool FFlatShading = false;
    std::unique_ptr<TVantrelMeshMaterialCollection> FMaterials;
    std::unique_ptr<TVantrelMeshBehaviourCollection> FBehaviours;
    std::unique_ptr<TVantrelMeshCollection> FMeshCollection;
};

class TVantrelVertexGroup : public TVantrelMesh
{
    FMX_CLASS_INFO(TVantrelVertexGroup, TVantrelMesh, scene_units::Mesh)
public:
    using TVantrelMesh::TVantrelMesh;
    // The parent's vertices first (the group's indices are checked against them), then the
    // group's own indices.
    void ApplyDefinitionToMeshData(TMeshDef* ADef, fmx::TMeshData* AData) override;

protected:
    // Follows the parent when it replaced its vertex buffer since the group was built.
    void RenderMeshData(fmx::TContext3D& AContext) override;
};

} // namespace vantrel
