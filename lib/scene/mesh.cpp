/*
 * Ties a renderable mesh to its definition, material source, model and sub-meshes, and keeps its
 * vertex data in step with the definition. The model, material source and sub-meshes are not
 * owned: they are stored with a free notification, and Notification drops them when they go. The
 * definition is also held, so letting go of it may free it. Meshes list themselves in their
 * parent's FMeshes, and most tree-wide setters act on the mesh first and then recurse through that
 * list. A vertex group borrows its parent's vertices, so the parent's data has to be filled before
 * the group's.
 */
#include "lib/scene/mesh.h"

#include <algorithm>
#include <cmath>

#include "framework/core/rtti.h"
#include "framework/core/sysutils.h"
#include "framework/core/threads.h"
#include "lib/context/buffers.h"
#include "lib/context/context.h"
#include "lib/context/pass_controller.h"
#include "lib/defs/def_utils.h"
#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/material_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"
#include "lib/defs/skeleton_def.h"
#include "lib/defs/transform_def.h"
#include "lib/scene/duplicator.h"
#include "lib/utils/geometry.h"
#include "lib/utils/math.h"

namespace vantrel {

using fmx::Format;
using fmx::TValue;

namespace {

// A function-local static is built on first use, so a factory can be installed during another
// unit's static initialisation. It starts empty.
TMeshMaterialFactory& MaterialFactory()
{
    static TMeshMaterialFactory factory;
    return factory;
}

// Runs AProc and turns a standard exception into a framework one that names the failing method;
// AFormat needs one %s for the message. "bad index" thrown in the constructor's call comes out as
// "TVantrelMesh.Create(): bad index". The two clauses that rethrow unchanged come first because
// catch clauses are tried in order.
template <class F> void Wrapped(const char* AFormat, F&& AProc)
{
    try {
        AProc();
    } catch (const fmx::EAbort&) {
        throw;
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const std::exception& e) {
        throw fmx::Exception(Format(AFormat, {std::string(e.what())}));
    }
}

} // namespace

void SetMeshMaterialFactory(TMeshMaterialFactory AFactory) { MaterialFactory() = std::move(AFactory); }
const TMeshMaterialFactory& GetMeshMaterialFactory() { return MaterialFactory(); }

// ---------------------------------------------------------------- life

TVantrelMesh::TVantrelMesh(TComponent* AOwner)
    : TVantrelTransform(AOwner), FData(std::make_unique<fmx::TMeshData>()),
      FInstances(std::make_unique<TVantrelMeshInstances>(this)),
      FMaterials(std::make_unique<TVantrelMeshMaterialCollection>(this)),
      FBehaviours(std::make_unique<TVantrelMeshBehaviourCollection>(this)),
      FMeshCollection(std::make_unique<TVantrelMeshCollection>(this))
{
    // Gives the mesh data its vertex layout before any geometry exists. CreateVertexBuffer is
    // virtual, but during construction this class's version runs, so a subclass with another
    // layout has to assign its own buffer later.
    Wrapped("TVantrelMesh.Create(): %s", [this] { FData->AssignFromBuffers(CreateVertexBuffer(), nullptr); });
    OnRender = fmx::TMethodEvent<fmx::TControl3D*, fmx::TContext3D&>::Of<&TVantrelMesh::DoRenderNormals>(this);
}

TVantrelMesh::~TVantrelMesh()
{
    // Without this the parent's list would keep a pointer to a destroyed mesh, and its next
    // recursive setter would follow it.
    UnregisterFromParentMesh();
    // Sub-meshes are freed later by the control's destructor; this list must not outlive
    // its meaning for them.
    for (TVantrelMesh* sub : FMeshes) sub->RemoveFreeNotification(this);
    FMeshes.clear();
    // The material source and the model may outlive this mesh, so they must stop notifying it.
    if (FMaterialSource) FMaterialSource->RemoveFreeNotification(this);
    if (FModel) FModel->RemoveFreeNotification(this);
    // Frees a definition that nothing keeps when this was its last mesh; the meshes below
    // hear of it through the definitions' free notifications.
    SetDef(nullptr);
}

// The new definition is held and FDef switched before the old one is released. Releasing can free
// the old definition, and by then nothing in this mesh refers to it any more. Setting the same
// definition again returns early and leaves the holds as they are.
void TVantrelMesh::SetDef(TCustomDef* AValue)
{
    if (AValue == FDef) return;
    TCustomDef* old = FDef;
    if (AValue) {
        AValue->FreeNotification(this);
        AValue->Hold();
    }
    FDef = AValue;
    if (!old) return;
    old->RemoveFreeNotification(this);
    // Frees a definition that nothing keeps when this was its last mesh.
    TCustomDef::Release(old);
}

// A notice about any definition other than the current one is ignored. Nothing is released here,
// unlike in SetDef.
void TVantrelMesh::DefinitionFreed(TCustomDef* ADef)
{
    // The hold went with the definition.
    if (ADef == FDef) FDef = nullptr;
}

TMeshDef* TVantrelMesh::MeshDef() const { return dynamic_cast<TMeshDef*>(FDef); }

// ---------------------------------------------------------------- properties

TVantrelControl* TVantrelMesh::GetModel()
{
    // The search result is cached, so a mesh keeps its model until that is freed or SetModel
    // replaces it. With model > A > B, B asks A, A finds the model in its parent, and both store
    // it. A search that finds nothing is not cached and runs again on the next call. The model
    // test comes before the mesh test because a model is itself a mesh, and asking it for its
    // model would look above it.
    if (FModel) return FModel;
    TVantrelControl* model = nullptr;
    if (auto* parentModel = dynamic_cast<IVantrelMeshModel*>(GetParent()))
        model = dynamic_cast<TVantrelControl*>(parentModel);
    else if (auto* parentMesh = dynamic_cast<TVantrelMesh*>(GetParent()))
        model = parentMesh->GetModel();
    if (model) SetModel(model);
    return FModel;
}

// Keeps the stored pointer and the free notification paired: the old model is told to forget this
// mesh before the new one is asked to notify it. Null just detaches.
void TVantrelMesh::SetModel(TVantrelControl* AValue)
{
    if (AValue == FModel) return;
    if (FModel) FModel->RemoveFreeNotification(this);
    FModel = AValue;
    if (FModel) FModel->FreeNotification(this);
}

// Same pairing as in SetModel. Only this mesh changes; ApplyMaterialSource is the call that
// reaches the sub-meshes.
void TVantrelMesh::SetMaterialSource(fmx::TMaterialSource* AValue)
{
    if (AValue == FMaterialSource) return;
    if (FMaterialSource) FMaterialSource->RemoveFreeNotification(this);
    FMaterialSource = AValue;
    if (FMaterialSource) FMaterialSource->FreeNotification(this);
}

void TVantrelMesh::SetWrapMode(TMeshWrapMode AValue)
{
    FWrapMode = AValue;
    for (TVantrelMesh* sub : FMeshes) sub->SetWrapMode(AValue);
    Repaint();
}

void TVantrelMesh::SetFrustumCullingCheck(bool AValue)
{
    TVantrelTransform::SetFrustumCullingCheck(AValue);
    for (TVantrelMesh* sub : FMeshes) sub->SetFrustumCullingCheck(AValue);
}

// False also when there is no definition or it is not a mesh definition.
bool TVantrelMesh::GetIsStatic() const
{
    auto* def = dynamic_cast<TCustomMeshDef*>(FDef);
    return def && def->IsStatic();
}

// Moves the geometry between the mesh data and the static definition. Without a mesh definition
// the call ends at once and does not reach the sub-meshes.
void TVantrelMesh::SetIsStatic(bool AValue)
{
    auto* def = dynamic_cast<TCustomMeshDef*>(FDef);
    if (!def) return;
    // Read before the change, because only a real step from static to non-static has to refill the
    // mesh data. Setting false on a mesh that was not static leaves its vertices alone.
    const bool was = def->IsStatic();
    def->SetIsStatic(AValue);
    if (AValue) {
        ParentChangedHook(GetParent());
        // The static definition supplies the geometry from now on.
        FData->Clear();
    } else if (was) {
        // MeshDef() may be null here; ApplyDefinitionToMeshData then does nothing. The call is
        // virtual, so a vertex group takes its parent's vertices again first.
        ApplyDefinitionToMeshData(MeshDef(), FData.get());
    }
    // Sub-meshes come last: a vertex group shares this mesh's vertex buffer, which must be filled
    // by then.
    for (TVantrelMesh* sub : FMeshes) sub->SetIsStatic(AValue);
}

// The definition and the mesh data carry separate normals, so both are recalculated to keep them
// alike. Tangents and binormals follow once the new normals are in place.
void TVantrelMesh::SetFlatShading(bool AValue)
{
    FFlatShading = AValue;
    if (TMeshDef* def = MeshDef()) {
        if (AValue)
            def->CalcFaceNormals(true, true);
        else
            def->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmSlowest, 0.001f, true);
    }
    if (AValue)
        FData->CalcFaceNormals();
    else
        FData->CalcSmoothNormals(0.001f);
    ComputeTangentsAndBinormals();
    for (TVantrelMesh* sub : FMeshes) sub->SetFlatShading(AValue);
}

// Returns one point for each vertex of the buffer, in buffer order. SetCoordinates instead reads
// its input by the definition's position index when there is an index map, so the two orders can
// differ.
std::vector<TPoint3D> TVantrelMesh::GetCoordinates()
{
    std::vector<TPoint3D> result;
    const fmx::TVertexBuffer& vb = FData->GetVertexBuffer();
    result.reserve(static_cast<size_t>(vb.GetLength()));
    for (int32_t i = 0; i < vb.GetLength(); ++i) result.push_back(vb.GetVertex(i));
    return result;
}

// Writes new positions through the definition's index map, since one position can be used by
// several buffer vertices. If the map lists 5 and 9 for position 2, AValue[2] goes to vertices 5
// and 9. A position the map does not list, or any position when there is no map, goes to the
// vertex with its own index.
void TVantrelMesh::SetCoordinates(const std::vector<TPoint3D>& AValue)
{
    TCustomMeshDef* def = dynamic_cast<TCustomMeshDef*>(FDef);
    if (AValue.empty() || !def) return;
    fmx::TVertexBuffer& vb = FData->GetVertexBuffer();
    const TVertexIndexMap* map = def->VertexIndexMap();
    auto put = [&vb](Cardinal AIndex, const TPoint3D& APos) {
        // Positions beyond the buffer are skipped: the map may come from another file.
        if (AIndex < static_cast<Cardinal>(vb.GetLength())) vb.SetVertex(static_cast<int32_t>(AIndex), APos);
    };
    for (size_t i = 0; i < AValue.size(); ++i) {
        const auto listed = map ? map->Find(static_cast<Cardinal>(i)) : std::nullopt;
        if (listed)
            for (Cardinal v : *listed) put(v, AValue[i]);
        else
            put(static_cast<Cardinal>(i), AValue[i]);
    }
    Repaint();
}

// Only the position of each entry is used. An index outside the buffer raises, unlike in
// SetCoordinates; entries handled before it stay written and no repaint follows.
void TVantrelMesh::SetVertices(const TMeshVertices& AValue)
{
    fmx::TVertexBuffer& vb = FData->GetVertexBuffer();
    for (const auto& entry : AValue) {
        if (entry.Key < 0 || entry.Key >= vb.GetLength())
            throw fmx::Exception("failed to set vertices in mesh - invalid index");
        vb.SetVertex(entry.Key, entry.Value.Position);
    }
    Repaint();
}

// ---------------------------------------------------------------- component tree

void TVantrelMesh::Loaded()
{
    TVantrelTransform::Loaded();
    // May repeat an earlier registration without harm, as AddSubMesh skips a mesh that is already
    // listed.
    RegisterInParentMesh();
    FInstances->InstancesChanged();
    RebuildCollections();
}

void TVantrelMesh::Notification(TComponent* AComponent, fmx::TOperation AOperation)
{
    TVantrelTransform::Notification(AComponent, AOperation);
    if (AOperation == fmx::opRemove) {
        // The references are dropped before the collections are rebuilt below, so the rebuild
        // cannot reach the departing component through them.
        if (AComponent == FModel) FModel = nullptr;
        if (AComponent == FMaterialSource) FMaterialSource = nullptr;
        FMeshes.erase(std::remove(FMeshes.begin(), FMeshes.end(), AComponent), FMeshes.end());
    }
    FMaterials->Notification(AComponent, AOperation);
    FBehaviours->Notification(AComponent, AOperation);
    FMeshCollection->Notification(AComponent, AOperation);
    // Skipped while this mesh is being destroyed, when there is no point in refilling collections
    // that are about to go. Insertions do not trigger a rebuild here.
    if (AOperation == fmx::opRemove && !HasState(fmx::csDestroying)) RebuildCollections();
}

void TVantrelMesh::DoAddObject(fmx::TFmxObject* AObject)
{
    Wrapped("TVantrelMesh.DoAddObject(): %s", [&] {
        TVantrelTransform::DoAddObject(AObject);
        // Absolute matrices and repainting matter only once the mesh is shown in a viewport.
        if (FindParentViewport(this)) {
            RecalcAbsolute();
            Repaint();
        }
        // Lists this mesh in its own parent, not the added object in this mesh.
        RegisterInParentMesh();
    });
}

void TVantrelMesh::DoRemoveObject(fmx::TFmxObject* AObject)
{
    Wrapped("TVantrelMesh.DoRemoveObject(): %s", [&] {
        TVantrelTransform::DoRemoveObject(AObject);
        // A child that leaves is no sub-mesh of this one any more (the list never holds a
        // mesh that lives elsewhere or is gone).
        if (auto* mesh = dynamic_cast<TVantrelMesh*>(AObject)) {
            auto it = std::find(FMeshes.begin(), FMeshes.end(), mesh);
            if (it != FMeshes.end()) {
                FMeshes.erase(it);
                // Undoes the FreeNotification that AddSubMesh asked for.
                mesh->RemoveFreeNotification(this);
            }
        }
        if (FindParentViewport(this)) {
            RecalcAbsolute();
            Repaint();
        }
    });
}

// Listing a mesh in itself would make the recursive setters run without end, and listing one twice
// would apply them to it twice, so both are refused along with null.
void TVantrelMesh::AddSubMesh(TVantrelMesh* AMesh)
{
    if (!AMesh || AMesh == this || std::find(FMeshes.begin(), FMeshes.end(), AMesh) != FMeshes.end()) return;
    FMeshes.push_back(AMesh);
    AMesh->FreeNotification(this);
}

void TVantrelMesh::RegisterInParentMesh()
{
    if (auto* parent = dynamic_cast<TVantrelMesh*>(GetParent())) parent->AddSubMesh(this);
}

// Not being listed is normal: the mesh may never have registered, or DoRemoveObject may already
// have taken it out.
void TVantrelMesh::UnregisterFromParentMesh()
{
    auto* parent = dynamic_cast<TVantrelMesh*>(GetParent());
    if (!parent) return;
    auto it = std::find(parent->FMeshes.begin(), parent->FMeshes.end(), this);
    if (it != parent->FMeshes.end()) parent->FMeshes.erase(it);
}

// The collections are derived from the mesh tree, so they are emptied and filled afresh instead of
// being patched; without the Clear calls old entries would stay.
void TVantrelMesh::RebuildCollections()
{
    FMaterials->Clear();
    if (FMaterials->BeginListUpdate()) TVantrelMeshMaterialCollection::Update(FMaterials.get(), this);
    FMaterials->EndListUpdate();
    FBehaviours->Clear();
    if (FBehaviours->BeginListUpdate()) TVantrelMeshBehaviourCollection::Update(FBehaviours.get(), this);
    FBehaviours->EndListUpdate();
    FMeshCollection->Clear();
    if (!FMeshes.empty() && FMeshCollection->BeginListUpdate())
        TVantrelMeshCollection::Update(FMeshCollection.get(), this);
    FMeshCollection->EndListUpdate();
}

// ---------------------------------------------------------------- recursive operations

void TVantrelMesh::ApplyMaterialSource(fmx::TMaterialSource* ASource)
{
    // Stored without a notification, as the original does; the free notification still
    // guards the field.
    SetMaterialSource(ASource);
    for (TVantrelMesh* sub : FMeshes) sub->ApplyMaterialSource(ASource);
}

void TVantrelMesh::ApplyMaterialToAll(fmx::TMaterialSource* AMaterial)
{
    SetMaterialSource(AMaterial);
    for (TVantrelMesh* sub : FMeshes) sub->ApplyMaterialToAll(AMaterial);
}

void TVantrelMesh::SetTwoSide(bool AValue)
{
    TwoSide = AValue;
    for (TVantrelMesh* sub : FMeshes) sub->SetTwoSide(AValue);
}

void TVantrelMesh::SetOpacityValue(float AValue)
{
    if (AValue > 1) {
        Opaque = true;
        SetOpacity(1);
    } else {
        Opaque = false;
        SetOpacity(AValue);
    }
    // The value is passed on as given. Passing the capped 1 instead of, say, 1.5 would make the
    // sub-meshes translucent while this mesh is opaque.
    for (TVantrelMesh* sub : FMeshes) sub->SetOpacityValue(AValue);
}

void TVantrelMesh::SetVisibility(bool AValue)
{
    SetVisible(AValue);
    for (TVantrelMesh* sub : FMeshes) sub->SetVisibility(AValue);
}

void TVantrelMesh::SetHitTestValue(bool AValue)
{
    HitTest = AValue;
    for (TVantrelMesh* sub : FMeshes) sub->SetHitTestValue(AValue);
}

// Works on the mesh data of this mesh alone; ComputeTangentsAndBinormals adds the definition and
// the sub-meshes.
void TVantrelMesh::CalcTangentBinormals()
{
    TMeshDef::CalcTangentBinormals(&FData->GetVertexBuffer(), &FData->GetIndexBuffer());
}

void TVantrelMesh::ComputeTangentsAndBinormals()
{
    if (TMeshDef* def = MeshDef()) def->CalcTangentBinormals(false);
    CalcTangentBinormals();
    for (TVantrelMesh* sub : FMeshes) sub->ComputeTangentsAndBinormals();
}

// Face normals are replaced first, in the definition and in the mesh data, and the tangents after
// them. The sub-meshes' tangents are computed again in their own pass, once their normals have
// changed.
void TVantrelMesh::ComputeAllNormalsAndTangents()
{
    if (TMeshDef* def = MeshDef()) {
        def->CalcFaceNormals(true, true);
        def->CalcTangentBinormals(false);
    }
    FData->CalcFaceNormals();
    ComputeTangentsAndBinormals();
    for (TVantrelMesh* sub : FMeshes) sub->ComputeAllNormalsAndTangents();
}

// A null pass ends the call for the whole subtree. A material source without the interface, or
// none at all, is passed over, but the sub-meshes are still visited.
void TVantrelMesh::SetEnvironmentMapping(
    IVantrelRenderPassController* ARenderPass, float AReflections, float ARefractions)
{
    if (!ARenderPass) return;
    if (auto* source = dynamic_cast<IVantrelMeshMaterialSource*>(FMaterialSource))
        source->SetEnvironmentMapping(ARenderPass, AReflections, ARefractions);
    for (TVantrelMesh* sub : FMeshes) sub->SetEnvironmentMapping(ARenderPass, AReflections, ARefractions);
}

void TVantrelMesh::UnsetEnvironmentMapping(IVantrelRenderPassController* ARenderPass)
{
    if (auto* source = dynamic_cast<IVantrelMeshMaterialSource*>(FMaterialSource))
        source->UnsetEnvironmentMapping(ARenderPass, false);
    for (TVantrelMesh* sub : FMeshes) sub->UnsetEnvironmentMapping(ARenderPass);
}

// A null pass with the any-pass flag resets the environment whatever pass it uses, where
// UnsetEnvironmentMapping needs a matching one.
void TVantrelMesh::UnsetAllEnvironmentMappings()
{
    if (auto* source = dynamic_cast<IVantrelMeshMaterialSource*>(FMaterialSource))
        source->UnsetEnvironmentMapping(nullptr, true);
    for (TVantrelMesh* sub : FMeshes) sub->UnsetAllEnvironmentMappings();
}

void TVantrelMesh::SetPBRProperties(
    float AReflections, float ARefractions, float AAOBias, float ARoughness, float AMetalness)
{
    if (auto* source = dynamic_cast<IVantrelMeshMaterialSource*>(FMaterialSource))
        source->SetPBRProperties(AReflections, ARefractions, AAOBias, ARoughness, AMetalness);
    for (TVantrelMesh* sub : FMeshes)
        sub->SetPBRProperties(AReflections, ARefractions, AAOBias, ARoughness, AMetalness);
}

// A material source shared by several meshes of the tree gets this call once for each of them.
void TVantrelMesh::AttachMaterialBehaviour(fmx::TComponent* ABehaviour)
{
    if (auto* source = dynamic_cast<IVantrelMeshMaterialSource*>(FMaterialSource))
        source->AttachMaterialBehaviour(ABehaviour);
    for (TVantrelMesh* sub : FMeshes) sub->AttachMaterialBehaviour(ABehaviour);
}

void TVantrelMesh::DetachMaterialBehaviour(fmx::TComponent* ABehaviour)
{
    if (auto* source = dynamic_cast<IVantrelMeshMaterialSource*>(FMaterialSource))
        source->DetachMaterialBehaviour(ABehaviour);
    for (TVantrelMesh* sub : FMeshes) sub->DetachMaterialBehaviour(ABehaviour);
}

// Asks this mesh's own source first, then goes depth-first through the sub-meshes and stops at the
// first match.
bool TVantrelMesh::MaterialBehaviourAttached(fmx::TComponent* ABehaviour)
{
    if (auto* source = dynamic_cast<IVantrelMeshMaterialSource*>(FMaterialSource);
        source && source->MaterialBehaviourAttached(ABehaviour))
        return true;
    for (TVantrelMesh* sub : FMeshes)
        if (sub->MaterialBehaviourAttached(ABehaviour)) return true;
    return false;
}

// ---------------------------------------------------------------- instances

TVantrelMeshInstance* TVantrelMesh::AddInstanceItem(const std::string& AName)
{
    // The new item starts at the identity matrix; the flag asks for a named item, where plain
    // AddInstance passes false.
    const int index = FInstances->AddInstance(TMatrix3D::Identity(), true, AName);
    return FInstances->Items(index);
}

// Both arguments go down unchanged, so sub-meshes at every depth work from the same base transform
// and instance list; nothing accumulates from level to level.
void TVantrelMesh::UpdateSubMeshInstances(const TMatrix3D& ABaseTransform, const std::vector<TMatrix3D>& AInstances)
{
    for (TVantrelMesh* sub : FMeshes) {
        sub->FInstances->UpdateInstanceCache(ABaseTransform, AInstances);
        sub->UpdateSubMeshInstances(ABaseTransform, AInstances);
    }
}

// ---------------------------------------------------------------- mesh data, joints

std::unique_ptr<fmx::TVertexBuffer> TVantrelMesh::CreateVertexBuffer()
{
    using F = fmx::TVertexFormat;
    // Length 0 sets up the layout without vertices. It includes the binormal and tangent that
    // CalcTangentBinormals computes.
    return std::make_unique<fmx::TVertexBuffer>(
        fmx::TVertexFormats{F::Vertex, F::Normal, F::ColorF0, F::TexCoord0, F::BiNormal, F::Tangent}, 0);
}

void TVantrelMesh::ApplyDefinitionToMeshData(TMeshDef* ADef, fmx::TMeshData* AData)
{
    if (ADef && AData) ADef->ApplyToMeshData(AData);
}

// Joints are generated once: while a list exists, later calls return early even for another
// controller or matrix. Call ClearVertexJoints first to build them anew. A controller without a
// skin yields none.
void TVantrelMesh::GenerateVertexJoints(const TControllerDef* AController, const TMatrix3D& ABindShapeMatrix)
{
    if (VertexJointsExist() || !AController || !AController->Skin()) return;
    FVertexJoints = AController->Skin()->GenerateVertexJoints(ABindShapeMatrix, MeshDef());
}

bool TVantrelMesh::VertexJointsExist() const { return FVertexJoints != nullptr; }

// Afterwards VertexJointsExist is false, so GenerateVertexJoints can run again.
void TVantrelMesh::ClearVertexJoints()
{
    if (FVertexJoints) FVertexJoints->Clear();
    FVertexJoints.reset();
}

// ---------------------------------------------------------------- vertex group

void TVantrelVertexGroup::ApplyDefinitionToMeshData(TMeshDef* ADef, fmx::TMeshData* AData)
{
    if (!ADef || !AData) return;
    // Under a parent that is no mesh, nothing is shared and the definition is applied to the data
    // as it stands.
    if (auto* parent = dynamic_cast<TVantrelMesh*>(GetParent())) AData->ShareVertexBuffer(parent->GetMeshData());
    ADef->ApplyToMeshData(AData);
}

void TVantrelVertexGroup::RenderMeshData(fmx::TContext3D& AContext)
{
    // Must come before the inherited draw, or the group's indices would pick vertices from a
    // buffer the parent no longer uses. The comparison avoids sharing again on every frame, and a
    // static group is left out because its geometry comes from the definition.
    if (auto* parent = dynamic_cast<TVantrelMesh*>(GetParent()); parent && !GetIsStatic())
        if (!FData->SharesVertexBufferWith(parent->GetMeshData())) FData->ShareVertexBuffer(parent->GetMeshData());
    TVantrelMesh::RenderMeshData(AContext);
}

} // namespace vantrel
