/*
 * Builds a joint tree and its skinned meshes from an armature definition, then deforms those
 * meshes on the CPU. Loading goes controller by controller: missing root joints are created, the
 * target mesh is searched under the parent, and per-vertex joint records are generated before the
 * inverse bind matrices. Rendering steps the joints for the definition's controllers, then writes
 * new positions into the vertex buffers, finding joints through the shared FJointMap. The lists
 * and the map hold plain pointers that free notifications keep valid. The parent must be set
 * before loading, because targets are looked up through it.
 */
#include "lib/scene/armature.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "framework/core/log.h"
#include "framework/scene3d/mesh_data.h"
#include "lib/defs/animation_caching.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/def_utils.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/skeleton_def.h"
#include "lib/scene/animation.h"
#include "lib/scene/duplicator.h"
#include "lib/scene/joint.h"
#include "lib/scene/mesh.h"
#include "lib/scene/model_link.h"

namespace vantrel {

namespace {
// Atomic, so armatures constructed on different threads still draw different numbers. The count
// starts at 0 and only goes up; freeing an armature does not give its number back.
std::atomic<int32_t> GArmatureCounter{0};
} // namespace

TVantrelArmature::TVantrelArmature(TComponent* AOwner) : TVantrelTransform(AOwner), FArmatureIndex(GArmatureCounter++)
{
    SetFrustumCullingCheck(false);
}

// The meshes are not owned and may outlive the armature, so its notification request is withdrawn
// from each one before the list is dropped.
TVantrelArmature::~TVantrelArmature()
{
    for (TVantrelMesh* mesh : FMeshes) mesh->RemoveFreeNotification(this);
    FMeshes.clear();
    FSkeletons.clear();
}

// Drops the pointers to a component that is being removed, so that later load, skin and draw loops
// do not follow them. FJointMap is searched by value, since the notification carries the joint and
// not its definition.
void TVantrelArmature::Notification(TComponent* AComponent, fmx::TOperation AOperation)
{
    TVantrelTransform::Notification(AComponent, AOperation);
    if (AOperation != fmx::opRemove) return;
    FMeshes.erase(std::remove(FMeshes.begin(), FMeshes.end(), AComponent), FMeshes.end());
    FSkeletons.erase(std::remove(FSkeletons.begin(), FSkeletons.end(), AComponent), FSkeletons.end());
    for (auto it = FJointMap.begin(); it != FJointMap.end();) {
        if (it->Value == AComponent) {
            // The key is copied and the iterator moved on before Remove, so the loop never stands
            // on the entry being taken out.
            const TJointDef* key = it->Key;
            ++it;
            FJointMap.Remove(key);
        } else
            ++it;
    }
}

// One shown root is enough for true. Roots of another class are passed over, and an empty list
// gives false.
bool TVantrelArmature::ShowJoints() const
{
    for (TVantrelTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TVantrelJoint*>(root); joint && joint->ShowJoint()) return true;
    return false;
}

// The value goes to the present roots and is not stored here, so a root joint created later does
// not pick it up.
void TVantrelArmature::SetShowJoints(bool AValue)
{
    for (TVantrelTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TVantrelJoint*>(root)) joint->SetShowJoint(AValue);
}

// Only the first root is asked, so the answer speaks for that one alone when roots were coloured
// separately. A first root that is no TVantrelJoint also gives white.
fmx::TAlphaColor TVantrelArmature::JointsRenderColor() const
{
    if (FSkeletons.empty()) return 0xFFFFFFFF;
    auto* joint = dynamic_cast<TVantrelJoint*>(FSkeletons.front());
    return joint ? joint->JointRenderColor() : 0xFFFFFFFF;
}

void TVantrelArmature::SetJointsRenderColor(fmx::TAlphaColor AValue)
{
    for (TVantrelTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TVantrelJoint*>(root)) joint->SetJointRenderColor(AValue);
}

void TVantrelArmature::CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator)
{
    TVantrelTransform::CopyFieldsFrom(ASource, ADuplicator);
    auto* source = dynamic_cast<TVantrelArmature*>(ASource);
    // A source of another class still hands over its transform fields through the inherited call
    // above.
    if (!source) return;
    for (TVantrelTransform* root : source->FSkeletons)
        ADuplicator->CopyReference<TVantrelTransform>(this, root, [this](TVantrelTransform* AClone) {
            // A clone already in the list is neither added nor registered a second time.
            if (std::find(FSkeletons.begin(), FSkeletons.end(), AClone) != FSkeletons.end()) return;
            FSkeletons.push_back(AClone);
            AClone->FreeNotification(this);
        });
    for (TVantrelMesh* mesh : source->FMeshes)
        ADuplicator->CopyReference<TVantrelMesh>(this, mesh, [this](TVantrelMesh* AClone) {
            if (std::find(FMeshes.begin(), FMeshes.end(), AClone) != FMeshes.end()) return;
            FMeshes.push_back(AClone);
            AClone->FreeNotification(this);
        });
}

// A null joint can be stored too. FindJoint then answers null just as for an unknown definition,
// but SkinnedPosition tells the two apart: it skips a null joint and throws for a definition that
// has no entry.
void TVantrelArmature::LinkJoint(const TJointDef* ADef, TVantrelJoint* AJoint)
{
    if (!FJointMap.ContainsKey(ADef)) {
        FJointMap.Add(ADef, AJoint);
        if (AJoint) AJoint->FreeNotification(this);
    }
}

TVantrelJoint* TVantrelArmature::FindJoint(const TJointDef* ADef) const
{
    TVantrelJoint* const* found = FJointMap.Find(ADef);
    return found ? *found : nullptr;
}

// ADef must not be null, as its id is read. The joint is owned by the armature, and it is parented
// and listed before its definition is loaded, so loading already finds it in place under the
// armature.
TVantrelJoint* TVantrelArmature::CreateRootJoint(TJointDef* ADef)
{
    auto* joint = new TVantrelJoint(this);
    joint->SetParent(this);
    FSkeletons.push_back(joint);
    joint->FreeNotification(this);
    joint->LoadFromDefinition(ADef);
    // If the definition was mapped while loading, this changes nothing, because the first entry
    // stays.
    LinkJoint(ADef, joint);
    if (auto* model = dynamic_cast<IVantrelSceneModel*>(GetParent())) model->ResolvingSegment(ADef->Id(), joint);
    return joint;
}

// With controllers, the roots come from their skins and the definition's own root is not read;
// without any, that root alone is built and no mesh is skinned.
void TVantrelArmature::LoadFromDefinition(TCustomDef* ADef)
{
    if (!ADef) return;
    TVantrelTransform::LoadFromDefinition(ADef);
    // A qualified name set earlier is kept, while the component name is replaced on each load.
    if (QualifiedName().empty()) SetQualifiedName(ADef->Id());
    SetName(SanitizeIdentifier(ADef->Id()));
    if (auto* model = dynamic_cast<IVantrelSceneModel*>(GetParent())) model->ResolvingSegment(ADef->Id(), this);
    auto* def = dynamic_cast<TArmatureDef*>(ADef);
    // A definition of another class ends here, with transform and names set but no joints.
    if (!def) return;
    if (def->Controllers().empty()) {
        if (def->Root())
            CreateRootJoint(def->Root());
        else
            fmx::Log.d("armature definition `%s` without controller or root joint", {def->Id()});
        return;
    }
    // Order matters: a root created for one controller is found again by the next. An exception
    // for a missing target leaves the controllers after it unbuilt.
    for (TControllerDef* ctrl : def->Controllers()) BuildFromController(ctrl);
}

void TVantrelArmature::BuildFromController(TControllerDef* ACtrl)
{
    std::vector<TVantrelJoint*> joints;
    // Without a skin the joint list stays empty; the target is still resolved and its mesh
    // tracked.
    if (TSkinDef* skin = ACtrl->Skin())
        for (TJointRefDef* ref : skin->Skeletons()) {
            TJointDef* jd = ref ? ref->Joint() : nullptr;
            if (!jd) continue;
            TVantrelJoint* entry = nullptr;
            // Roots are compared by definition pointer, not by id. When two skins name the same
            // joint definition, the second takes the existing root instead of growing a second
            // tree.
            for (TVantrelTransform* root : FSkeletons)
                if (root->Def() == jd) entry = dynamic_cast<TVantrelJoint*>(root);
            joints.push_back(entry ? entry : CreateRootJoint(jd));
        }

    auto* model = dynamic_cast<TVantrelControl*>(GetParent());
    const std::string targetId = ACtrl->Target() ? ACtrl->Target()->Id() : std::string();
    TVantrelControl* target =
        model ? dynamic_cast<TVantrelTransform*>(model->FindControlByDeepSearch(targetId)) : nullptr;
    if (!target) {
        // The deep search result must also be a TVantrelTransform, so a hit of another class lands
        // here as well. The parent itself is accepted if its name equals the id.
        if (model && model->Name() == targetId) {
            fmx::Log.d("<WARNING> Armature controller using model instance \"%s\" as target!", {targetId});
            target = model;
        } else {
            if (auto* link = dynamic_cast<IVantrelSceneModel*>(model)) link->DebugOut(false);
            throw fmx::Exception(fmx::Format("failed to link target to armature - control `%s` not found", {targetId}));
        }
    }
    auto* mesh = dynamic_cast<TVantrelMesh*>(target);
    // A target that is no mesh ends the work without an error; the root joints created above stay.
    if (!mesh) return;
    // A skinned mesh is drawn where its joints put it, which its bind-pose box does not tell (a
    // character under a scaled or turned node can lie far outside it): like the armature and its
    // joints, it is never culled by that box.
    mesh->SetFrustumCullingCheck(false);
    // Several controllers can aim at the same mesh. Listing it once means each pass skins it once
    // and it is registered once.
    auto track = [this](TVantrelMesh* AMesh) {
        if (std::find(FMeshes.begin(), FMeshes.end(), AMesh) != FMeshes.end()) return;
        FMeshes.push_back(AMesh);
        AMesh->FreeNotification(this);
    };
    // A mesh without vertices of its own but with sub-meshes is only a container, so its parts are
    // skinned. As soon as it has vertices, the mesh itself is used and its sub-meshes are not
    // touched.
    if (!mesh->Meshes().empty() && mesh->GetMeshData().GetVertexBuffer().GetLength() == 0) {
        for (TVantrelMesh* sub : mesh->Meshes()) {
            track(sub);
            // Records that exist already are kept, so the first controller to reach a mesh stays
            // the one it is skinned with.
            if (!sub->VertexJointsExist()) {
                sub->GenerateVertexJoints(ACtrl, TMatrix3D::Identity());
                for (TVantrelJoint* j : joints) j->ApplyJointInfoToArmature(ACtrl, sub->VertexJoints(), sub->MeshDef());
            }
        }
        // Runs once after the loop, because the matrices depend on the controller and not on a
        // single sub-mesh.
        CalculateInverseBindTransformMatrix(ACtrl);
    } else {
        track(mesh);
        if (!mesh->VertexJointsExist()) {
            mesh->GenerateVertexJoints(ACtrl, TMatrix3D::Identity());
            for (TVantrelJoint* j : joints) j->ApplyJointInfoToArmature(ACtrl, mesh->VertexJoints(), nullptr);
            CalculateInverseBindTransformMatrix(ACtrl);
        }
    }
}

void TVantrelArmature::CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl)
{
    for (TVantrelTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TVantrelJoint*>(root))
            joint->CalculateInverseBindTransformMatrix(ACtrl, TMatrix3D::Identity());
}

void TVantrelArmature::PrepareSkinAnimation()
{
    for (TVantrelTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TVantrelJoint*>(root)) joint->PrepareSkinAnimation();
}

void TVantrelArmature::PrepareSkinAnimationStep(const TControllerDef* ACtrl)
{
    for (TVantrelTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TVantrelJoint*>(root)) joint->PrepareSkinAnimationStep(ACtrl);
}

// Starts from the bind position in the record, not from the vertex buffer, so repeated passes do
// not add up. Example: position (2,0,0) and one joint of weight 0.75 that moves it to (6,0,0) give
// 0.75 * 6 = 4.5 plus 2 * 0.25 = 0.5, so X is 5.
TPoint3D TVantrelArmature::SkinnedPosition(const TVertexJoints& ARecord, const TControllerDef* ACtrl) const
{
    const TPoint3D& p = ARecord.Position;
    // The fourth component 1 lets the translation part of the joint matrices act on the position.
    const fmx::TVector3D v(p, 1);
    Single ax = 0, ay = 0, az = 0, sum = 0;
    // MaxJoints bounds the arrays: a record with a larger count is cut there, and the weights
    // beyond it do not enter the sum.
    for (int k = 0; k < ARecord.JointsCount && k < TVertexJoints::MaxJoints; ++k) {
        const Single w = ARecord.WeightsArray[static_cast<size_t>(k)];
        sum += w;
        TVantrelJoint* const* joint = FJointMap.Find(ARecord.JointsArray[static_cast<size_t>(k)]);
        if (!joint) throw fmx::EListError("Item not found");
        if (!*joint) continue;
        const fmx::TVector3D moved = v * (*joint)->CurrentOffsetMatrix(ACtrl);
        ax += w * moved.X;
        ay += w * moved.Y;
        az += w * moved.Z;
    }
    // The weighted part is not divided by the weight sum: the unweighted rest of the bind
    // position is added instead, so weights below 1 keep the vertex partly in place.
    return TPoint3D(ax, ay, az) + p * (1 - sum);
}

// Picks a pose source, then skins. A cacheable animation is skipped once its buffering is Ready
// and is computed until then, even when stopped; any other animation is skinned only while it
// runs. Without a current animation the joints are skinned as they stand.
void TVantrelArmature::AnimateSkin(TAnimationMeshBuffers* AMeshBuffers)
{
    TVantrelAnimation* current = nullptr;
    if (auto* model = dynamic_cast<IVantrelSceneModel*>(GetParent()))
        if (TVantrelAnimationManager* manager = model->GetAnimationManager()) current = manager->Current();
    if (current && current->Def()) {
        if (current->Def()->IsCacheable()) {
            if (current->Def()->BufferingState() == TAnimationBufferingState::Ready) return;
        } else if (!current->IsRunning())
            return;
    }
    // The joints are stepped for all controllers before the first vertex is touched, since the
    // meshes below may each belong to a different one.
    if (auto* def = dynamic_cast<TArmatureDef*>(Def()))
        for (const TControllerDef* ctrl : def->Controllers()) PrepareSkinAnimationStep(ctrl);
    // With no animation the identity is applied, which leaves the skinned position unchanged.
    const bool useTransform = current ? current->UseTransform : true;
    const TMatrix3D m = current ? current->TransformMatrix : TMatrix3D::Identity();
    for (TVantrelMesh* mesh : FMeshes) {
        TVertexJointsList* joints = mesh->VertexJoints();
        if (!joints) continue;
        fmx::TVertexBuffer* buffer = &mesh->GetMeshData().GetVertexBuffer();
        if (AMeshBuffers)
            if (std::unique_ptr<fmx::TVertexBuffer>* own = AMeshBuffers->Find(mesh->MeshDef())) buffer = own->get();
        const TControllerDef* ctrl = joints->Controller();
        // Records and vertices can differ in number: 120 records for a buffer of 100 vertices
        // write 100, and vertices without a record keep their old position.
        const Integer count = std::min(joints->Count(), buffer->GetLength());
        for (Integer i = 0; i < count; ++i) {
            TPoint3D pos = SkinnedPosition(*joints->GetItemPtr(i), ctrl);
            if (useTransform) pos = pos * m;
            buffer->SetVertex(i, pos);
        }
    }
}

void TVantrelArmature::DebugOut()
{
    fmx::Log.d("Armature::%s", {QualifiedName()});
    for (TVantrelTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TVantrelJoint*>(root)) joint->DebugOut("    ");
}

// Skinning is part of drawing here: the null argument sends the result to the meshes' own buffers.
void TVantrelArmature::Render(fmx::TContext3D& AContext)
{
    TVantrelTransform::Render(AContext);
    AnimateSkin(nullptr);
}

} // namespace vantrel
