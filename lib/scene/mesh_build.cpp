// Building a mesh from a mesh definition and writing it back, and the mesh's part of a
// duplication.

#include "framework/core/rtti.h"
#include "framework/core/sysutils.h"
#include "framework/core/threads.h"
#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/material_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"
#include "lib/defs/skeleton_def.h"
#include "lib/defs/transform_def.h"
#include "lib/scene/duplicator.h"
#include "lib/scene/mesh.h"

namespace vantrel {

using fmx::Format;
using fmx::TValue;

// The base load runs first, then the definition is linked, followed by mesh data, matrix, children
// and material; RebuildCollections comes last, when children and material are in place. A null
// definition is ignored. One that is not a TMeshDef throws, but only after the base part has been
// applied.
void TVantrelMesh::LoadFromDefinition(TCustomDef* ADef)
{
    if (!ADef) return;
    try {
        TVantrelTransform::LoadFromDefinition(ADef);
        auto* def = dynamic_cast<TMeshDef*>(ADef);
        if (!def) throw fmx::EInvalidCast("Invalid class typecast");
        SetDef(def);
        if (QualifiedName().empty()) SetQualifiedName(def->Id());
        SetName(def->GetQualifiedComponentName());
        def->IncCopyCount();
        // A static definition draws from its own GPU buffer; the mesh data stays empty.
        if (!def->IsStatic()) ApplyDefinitionToMeshData(def, FData.get());
        // The matrix wins over stored parts that changed it; when it is still the one loaded,
        // the parts stay as stored (decomposing again would only add rounding).
        if (!(GetLocalMatrix() == def->Transform()))
            SetLocalMatrixDecomposed(this, def->Transform(), true, true, true, false);
        BuildHierarchyFromDefinition(def);
        if (def->Material()) LoadMaterial(def);
        RebuildCollections();
    } catch (const fmx::EAbort&) {
        // Caught ahead of the general handler so that an abort keeps its type and callers can
        // still tell it from a failure.
        throw;
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const std::exception& e) {
        // Children load through this same method, so a fault in a grandchild mesh reaches the top
        // with the prefix three times over, once per level.
        throw fmx::Exception(Format("TVantrelMesh.LoadFromDefinition(): %s", {std::string(e.what())}));
    }
}

// Expects ADef->Material() to be set, which LoadFromDefinition checks before calling. The factory
// is optional and may return null; opacity and face orientation are still taken from the
// referenced material definition.
void TVantrelMesh::LoadMaterial(TMeshDef* ADef)
{
    TMaterialRefDef* ref = ADef->Material();
    // Material sources are components of the main thread, whichever thread builds the mesh.
    fmx::TMaterialSource* made = nullptr;
    // Synchronize waits until the main thread has run the lambda, which is why the lambda can
    // capture the local result by reference.
    if (const TMeshMaterialFactory& factory = GetMeshMaterialFactory())
        fmx::TThread::Synchronize(nullptr, [&] { made = factory(this, ADef->Model(), ref); });
    if (made) SetMaterialSource(made);
    TMaterialDef* material = ref->Reference;
    // A reference without a material definition leaves opacity and face orientation as they were.
    if (!material) return;
    if (material->UseOpacity) {
        Opaque = false;
        SetOpacity(material->Opacity);
    } else if (!Opaque) {
        Opaque = true;
    }
    if (material->DoubleSided) {
        // The definition is changed along with the mesh, so whatever reads the definition later
        // finds two faces as well.
        ADef->SetFaceOrientation(TFaceOrientation::TwoFace);
        SetTwoSide(true);
    }
}

// Makes one control per child definition, owned by and parented to this mesh, and lets it load
// itself. A child mesh comes back here for its own children, so the tree is built depth first.
void TVantrelMesh::BuildHierarchyFromDefinition(TTransformDef* ADef)
{
    if (!ADef || !ADef->Children()) return;
    for (const auto& childDef : *ADef->Children()) {
        TTransformDef* child = childDef.get();
        TVantrelControl* control = nullptr;
        // The vertex group test sits inside the mesh test, so a definition must pass both to
        // become a TVantrelVertexGroup.
        if (dynamic_cast<TMeshDef*>(child)) {
            TVantrelMesh* mesh =
                dynamic_cast<TVertexGroupDef*>(child) ? new TVantrelVertexGroup(this) : new TVantrelMesh(this);
            mesh->SetParent(this);
            mesh->RegisterInParentMesh();
            control = mesh;
        } else if (dynamic_cast<TSegmentDef*>(child)) {
            control = new TVantrelSegment(this);
            control->SetParent(this);
        } else if (dynamic_cast<TGroupDef*>(child)) {
            control = new TVantrelGroup(this);
            control->SetParent(this);
        } else {
            // Ends the loop: children built before this one stay attached to the mesh.
            throw fmx::Exception(Format("todo: %s type not supported yet in hierarchy", {child->ClassName()}));
        }
        // Loading follows SetParent, so the child already has its place in the tree when it
        // applies its matrix and builds its own children.
        control->LoadFromDefinition(child);
    }
}

// A property missing from the definition leaves the mesh's present value alone. Names and value
// types must match what StoreToDefinition writes, so the two methods have to change together.
void TVantrelMesh::ApplyDefinitionProperties(TTransformDef* ADef)
{
    TVantrelTransform::ApplyDefinitionProperties(ADef);
    if (!ADef) return;
    if (const TProperties* props = ADef->Properties()) {
        if (auto* v = props->Find("WrapMode")) {
            const int64_t mode = v->AsOrdinal();
            // Checked before the cast, which would accept other numbers too: 3 passes, 4 and -1
            // throw.
            if (mode < 0 || mode > 3) throw fmx::EInvalidCast("Invalid class typecast");
            SetWrapMode(static_cast<TMeshWrapMode>(mode));
        }
        if (auto* v = props->Find("FlatShading")) SetFlatShading(v->AsBoolean());
        if (auto* v = props->Find("ShowNormals")) FShowNormals = v->AsBoolean();
        if (auto* v = props->Find("NormalsColor")) FNormalsColor = v->AsType<fmx::TAlphaColorF>().ToAlphaColor();
    }
    auto* def = dynamic_cast<TCustomMeshDef*>(ADef);
    // An empty instance list keeps the instances the mesh has. Otherwise the old ones go first, so
    // that a second load does not double them.
    if (!def || def->Instances().empty()) return;
    ClearInstances();
    for (const auto& instance : def->Instances()) {
        TVantrelMeshInstance* item = AddInstanceItem(instance->Id());
        item->Position().SetPoint(instance->Position);
        item->Scale().SetPoint(instance->Scale);
        item->RotationCenter().SetPoint(instance->RotationCenter);
        item->RotationAngle().SetPoint(instance->RotationAngle);
    }
}

void TVantrelMesh::StoreToDefinition(TCustomDef* ADef)
{
    TVantrelTransform::StoreToDefinition(ADef);
    auto* def = dynamic_cast<TCustomMeshDef*>(ADef);
    if (!def) return;
    // Rewritten from the items, so storing twice does not pile up entries. Matrices put straight
    // into the instance cache have no item and are not stored.
    def->Instances().clear();
    for (int i = 0; i < FInstances->Count(); ++i) {
        TVantrelMeshInstance* item = FInstances->Items(i);
        auto instance = std::make_unique<TMeshInstanceDef>(def);
        instance->SetId(item->DisplayName());
        instance->Position = item->Position().GetPoint();
        instance->Scale = item->Scale().GetPoint();
        instance->RotationAngle = item->RotationAngle().GetPoint();
        instance->RotationCenter = item->RotationCenter().GetPoint();
        def->Instances().push_back(std::move(instance));
    }
    TProperties& props = *def->Properties();
    props.AddOrSetValue("WrapMode", TValue(static_cast<int32_t>(FWrapMode)));
    props.AddOrSetValue("FlatShading", TValue(FFlatShading));
    props.AddOrSetValue("ShowNormals", TValue(FShowNormals));
    // The field holds a TAlphaColor but the definition a TAlphaColorF; ApplyDefinitionProperties
    // converts it back.
    props.AddOrSetValue("NormalsColor", TValue::From(fmx::TAlphaColorF::Create(FNormalsColor)));
}

void TVantrelMesh::CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator)
{
    TVantrelTransform::CopyFieldsFrom(ASource, ADuplicator);
    auto* source = dynamic_cast<TVantrelMesh*>(ASource);
    if (!source) return;
    // The base copy set FDef directly; the clone takes its own hold.
    TCustomDef* def = FDef;
    // Cleared so that SetDef starts from an empty field and does not find the definition already
    // in place.
    FDef = nullptr;
    SetDef(def);
    FWrapMode = source->FWrapMode;
    FShowNormals = source->FShowNormals;
    FNormalsColor = source->FNormalsColor;
    FReferencedName = source->FReferencedName;
    FFlatShading = source->FFlatShading;
    // Items are copied one by one through TVantrelMeshInstance::AssignTo, so the clone has its own
    // and they can change apart from the source's.
    FInstances->Assign(source->FInstances.get());
    // The skin weights refer to joint definitions, which source and clone share.
    if (source->FVertexJoints) FVertexJoints = std::make_unique<TVertexJointsList>(*source->FVertexJoints);
    ADuplicator->CopyReference<fmx::TMaterialSource>(
        this, source->FMaterialSource, [this](fmx::TMaterialSource* m) { SetMaterialSource(m); });
    // If no material source has been set by now, the clone shares the source's.
    if (!FMaterialSource) SetMaterialSource(source->FMaterialSource);
    ADuplicator->CopyReference<TVantrelControl>(this, source->FModel, [this](TVantrelControl* m) { SetModel(m); });
}

void TVantrelMesh::DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator)
{
    TVantrelTransform::DoDuplicate(ASource, ADuplicator);
    // The mesh above lists the clone: its parent, which must then be a mesh, or else its owner
    // when that is one.
    TVantrelMesh* lister = dynamic_cast<TVantrelMesh*>(Owner());
    if (fmx::TFmxObject* parent = GetParent()) {
        lister = dynamic_cast<TVantrelMesh*>(parent);
        // A parent that is not a mesh is refused even when the owner is one. Without a parent the
        // owner decides, and if that is no mesh either, the clone is listed nowhere.
        if (!lister) throw fmx::EInvalidCast("Invalid class typecast");
    }
    if (lister) lister->AddSubMesh(this);
    // The data goes into the clone's own FData; the two meshes do not share one object.
    if (auto* source = dynamic_cast<TVantrelMesh*>(ASource)) FData->Assign(source->GetMeshData());
}

} // namespace vantrel
