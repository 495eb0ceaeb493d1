/*
 * Keeps the joints of a skeleton as a tree and computes, per skin controller, the matrices that
 * move bound vertices along with them. Loading a definition creates the child joints and stores
 * their local bind transforms. From these, or from inverse matrices supplied with the skin, the
 * inverse bind matrices are calculated down the tree; this has to happen before the animation
 * step, which combines them with the current pose into the offset matrices. Vertex weights are
 * passed to the armature's list in a separate walk. All three matrix arrays are indexed by the
 * controller's index.
 */
#include "lib/scene/joint.h"

#include <algorithm>

#include "framework/core/log.h"
#include "framework/core/sysutils.h"
#include "lib/defs/def_utils.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/skeleton_def.h"
#include "lib/scene/armature.h"
#include "lib/scene/duplicator.h"
#include "lib/scene/model_link.h"

namespace vantrel {

namespace {

// Must not exceed the length of the matrix arrays, as ValidIndex is the only bounds check before
// they are accessed.
constexpr int MaxControllers = 16;

bool ValidIndex(const TControllerDef* ACtrl) { return ACtrl && ACtrl->Index() >= 0 && ACtrl->Index() < MaxControllers; }

// A null controller or an index outside 0 to 15 reads as identity, whereas Write raises for the
// same input.
TMatrix3D Read(const TVantrelJointLocalTransform& AArr, const TControllerDef* ACtrl)
{
    return ValidIndex(ACtrl) ? AArr[static_cast<size_t>(ACtrl->Index())] : TMatrix3D::Identity();
}

void Write(TVantrelJointLocalTransform& AArr, const TControllerDef* ACtrl, const TMatrix3D& AValue, const char* AWhat)
{
    if (!ValidIndex(ACtrl))
        throw fmx::Exception(
            std::string("invalid controller index to set ") + AWhat + " in HAnim joint - max. 16 controllers allowed");
    AArr[static_cast<size_t>(ACtrl->Index())] = AValue;
}

} // namespace

TVantrelJoint::TVantrelJoint(TComponent* AOwner) : TVantrelTransform(AOwner)
{
    FLocalBindTransform.fill(TMatrix3D::Identity());
    FInverseBindTransform.fill(TMatrix3D::Identity());
    FCurrentOffsetMatrix.fill(TMatrix3D::Identity());
    SetFrustumCullingCheck(false);
}

// Releases the list of pointers, not the joints in it; those made by LoadFromDefinition are owned
// as components by their parent joint.
TVantrelJoint::~TVantrelJoint() { FJoints.reset(); }

TMatrix3D TVantrelJoint::LocalBindTransform(const TControllerDef* ACtrl) const
{
    return Read(FLocalBindTransform, ACtrl);
}
TMatrix3D TVantrelJoint::InverseBindTransform(const TControllerDef* ACtrl) const
{
    return Read(FInverseBindTransform, ACtrl);
}
TMatrix3D TVantrelJoint::CurrentOffsetMatrix(const TControllerDef* ACtrl) const
{
    return Read(FCurrentOffsetMatrix, ACtrl);
}

// Climbs as long as the parent is a joint. An object of another class in between ends the search
// with null. Nothing is cached, so the result follows a change of parent.
TVantrelArmature* TVantrelJoint::Armature() const
{
    fmx::TFmxObject* parent = GetParent();
    if (auto* armature = dynamic_cast<TVantrelArmature*>(parent)) return armature;
    if (auto* joint = dynamic_cast<TVantrelJoint*>(parent)) return joint->Armature();
    return nullptr;
}

bool TVantrelJoint::IsSkeletonRoot() const
{
    const TVantrelArmature* armature = Armature();
    if (!armature) return false;
    const auto& roots = armature->Skeletons();
    return std::find(roots.begin(), roots.end(), this) != roots.end();
}

// Reaches the joints listed at this moment; a joint added later keeps its own setting.
void TVantrelJoint::SetShowJoint(bool AValue)
{
    FShowJoint = AValue;
    if (FJoints)
        for (TVantrelJoint* j : *FJoints) j->SetShowJoint(AValue);
}

void TVantrelJoint::SetJointRenderColor(fmx::TAlphaColor AValue)
{
    FJointRenderColor = AValue;
    if (FJoints)
        for (TVantrelJoint* j : *FJoints) j->SetJointRenderColor(AValue);
}

// The joint's pose relative to the armature, so moving the whole armature does not change it. With
// translations only, a joint at absolute x = 12 under an armature at x = 10 gives x = 2. Without
// an armature it is the absolute matrix.
TMatrix3D TVantrelJoint::GetSkeletonTransformMatrix()
{
    TVantrelArmature* armature = Armature();
    const TMatrix3D inv = armature ? armature->GetInvAbsoluteMatrix() : TMatrix3D::Identity();
    return GetAbsoluteMatrix() * inv;
}

void TVantrelJoint::SetLocalBindTransformMatrix(const TControllerDef* ACtrl, const TMatrix3D& AMatrix)
{
    Write(FLocalBindTransform, ACtrl, AMatrix, "LocalBindTransform");
}

// The list exists only once a joint has been added, so null stands for no children. Adding the
// same joint again changes nothing. The list does not own its entries.
void TVantrelJoint::AddJoint(TVantrelJoint* AJoint)
{
    if (!FJoints) FJoints = std::make_unique<std::vector<TVantrelJoint*>>();
    if (std::find(FJoints->begin(), FJoints->end(), AJoint) == FJoints->end()) FJoints->push_back(AJoint);
}

// Searches depth first below this joint and compares definitions by address; the joint itself is
// not tested.
TVantrelJoint* TVantrelJoint::FindJoint(const TJointDef* ADef) const
{
    if (!FJoints) return nullptr;
    for (TVantrelJoint* j : *FJoints) {
        if (!j) continue;
        if (j->Def() == ADef) return j;
        if (TVantrelJoint* found = j->FindJoint(ADef)) return found;
    }
    return nullptr;
}

// The joints stay alive as components: walks over the list, such as PrepareSkinAnimationStep, no
// longer reach them, but walks over owned components, such as CalculateInverseBindTransformMatrix,
// still do.
void TVantrelJoint::ClearJoints() { FJoints.reset(); }

void TVantrelJoint::LoadFromDefinition(TJointDef* ADef)
{
    if (!ADef) throw fmx::Exception("failed to load joint instance - definition missing");
    TVantrelTransform::LoadFromDefinition(ADef);
    // A qualified name given beforehand is kept. The component name is always taken from the Id,
    // in a form made fit for an identifier.
    if (QualifiedName().empty()) SetQualifiedName(ADef->Id());
    SetName(SanitizeIdentifier(ADef->Id()));
    FSkinned = true;
    TVantrelArmature* armature = Armature();
    if (const TJointDef::TJointList* children = ADef->Joints(); children && !children->empty()) {
        auto* model = armature ? dynamic_cast<IVantrelSceneModel*>(armature->GetParent()) : nullptr;
        for (const auto& child : *children) {
            auto* joint = new TVantrelJoint(this);
            // The parent must be set before the child loads: the child finds its armature by
            // climbing the parents, and without it the joints below would not be linked.
            joint->SetParent(this);
            joint->LoadFromDefinition(child.get());
            AddJoint(joint);
            if (armature) armature->LinkJoint(child.get(), joint);
            if (model) model->ResolvingSegment(child->Id(), joint);
        }
    }
    // Every controller of the armature starts from the same local transform, each in its own slot.
    // An index above 15 raises here and ends the load.
    if (const TArmatureDef* armatureDef = ADef->Armature())
        for (const TControllerDef* ctrl : armatureDef->Controllers())
            SetLocalBindTransformMatrix(ctrl, ADef->Transform());
    if (armature)
        for (TVantrelTransform* root : armature->Skeletons())
            if (auto* joint = dynamic_cast<TVantrelJoint*>(root)) joint->PrepareSkinAnimation();
}

void TVantrelJoint::PrepareSkinAnimation()
{
    if (FJoints)
        for (TVantrelJoint* j : *FJoints) j->PrepareSkinAnimation();
}

// AParentBindTransform is the parent's bind pose accumulated from the root. Without a supplied
// inverse, the joint's pose is its local bind times that. With translations only, a local x = 2
// under a parent at x = 3 gives 5; -5 is stored as the inverse and 5 is handed to the children.
void TVantrelJoint::CalculateInverseBindTransformMatrix(
    const TControllerDef* ACtrl, const TMatrix3D& AParentBindTransform)
{
    if (!ACtrl) return;
    TJointRefDef* ref = ACtrl->Skin() ? ACtrl->GetJointRef(dynamic_cast<const TJointDef*>(Def())) : nullptr;
    TMatrix3D bind;
    if (ref && ref->IsInvBindMatrixAvailable()) {
        // A bound vertex is first placed by the skin's bind-shape matrix, then taken into the
        // joint's space by the file's inverse bind matrix.
        const TMatrix3D shape = ACtrl->Skin() ? ACtrl->Skin()->BindShapeMatrix() : TMatrix3D::Identity();
        Write(FInverseBindTransform, ACtrl, shape * ref->InvBindMatrix(), "InverseBindTransform");
        // Inverts the supplied matrix alone, without the bind-shape matrix, because the children
        // need the joint's pose and not the placement of the skin.
        bind = ref->InvBindMatrix().Inverse();
    } else {
        bind = LocalBindTransform(ACtrl) * AParentBindTransform;
        Write(FInverseBindTransform, ACtrl, bind.Inverse(), "InverseBindTransform");
    }
    // Walks the owned components, not the joint list, so joints that were never passed to AddJoint
    // are covered too.
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* joint = dynamic_cast<TVantrelJoint*>(Components(i)))
            joint->CalculateInverseBindTransformMatrix(ACtrl, bind);
}

// The inverse bind matrix takes a vertex into the joint's space and the current pose brings it
// back out. With translations only, a joint bound at x = 5 and now at x = 7 gives -5 + 7 = 2, so
// its vertices move by 2; in the bind pose the two cancel out. A null controller or an invalid
// index raises in Write.
void TVantrelJoint::PrepareSkinAnimationStep(const TControllerDef* ACtrl)
{
    const TMatrix3D s = GetSkeletonTransformMatrix();
    const TMatrix3D m = InverseBindTransform(ACtrl) * s;
    TTransformDef* target = ACtrl && ACtrl->Skin() ? ACtrl->Skin()->Target() : nullptr;
    // Takes out the skin target's own transform, so that the offset is expressed relative to that
    // target.
    const TMatrix3D t = target ? target->Transform().Inverse() : TMatrix3D::Identity();
    Write(FCurrentOffsetMatrix, ACtrl, m * t, "CurrentOffsetMatrix");
    if (dynamic_cast<TJointDef*>(Def()) && FJoints)
        for (TVantrelJoint* j : *FJoints) j->PrepareSkinAnimationStep(ACtrl);
}

// Adds this joint's weights to the vertices it influences, then does the same for the joints
// below. A joint the skin does not reference adds nothing but still passes the call on.
void TVantrelJoint::ApplyJointInfoToArmature(
    const TControllerDef* ACtrl, TVertexJointsList* AVertices, TTransformDef* ATransform)
{
    if (!ACtrl || !AVertices) return;
    auto* jointDef = dynamic_cast<TJointDef*>(Def());
    TJointRefDef* ref = ACtrl->Skin() && jointDef ? ACtrl->GetJointRef(jointDef) : nullptr;
    if (ref) {
        // A transform given by the caller overrides the target of the reference, here and in the
        // whole subtree. Only mesh targets receive weights.
        TTransformDef* target = ATransform ? ATransform : ref->Target();
        if (!target) {
            fmx::Log.d(
                "TVantrelJoint.ApplyJointInfoToArmature - target not set for reference-joint %s", {jointDef->Id()});
            return;
        }
        if (auto* mesh = dynamic_cast<TMeshDef*>(target)) {
            const Integer count = AVertices->Count();
            // One index of the skin can stand for several vertices of the mesh. If the map leads
            // from 4 to 4 and 9, both get the same weight; an index without an entry is skipped.
            // Without a map the index is used directly and must be below the vertex count, or an
            // exception is raised.
            const TVertexIndexMap* map = mesh->VertexIndexMap();
            const bool noMap = !map || map->IsEmpty();
            for (size_t i = 0; i < ref->Indices.size(); ++i) {
                const Integer k = ref->Indices[i];
                // An index beyond the end of the weights counts with weight 0.
                const Single w = i < ref->Weights.size() ? ref->Weights[i] : 0.0f;
                if (noMap) {
                    if (k < 0 || k >= count)
                        throw fmx::Exception(fmx::Format(
                            "invalid index on TVertexJointsList (%d / %d", {static_cast<Integer>(i), count}));
                    AVertices->GetItemPtr(k)->Add(ref->Joint(), w);
                } else if (const auto mapped = map->Find(static_cast<Cardinal>(k))) {
                    // Compared in 64 bits, so that an index too large for Integer is skipped
                    // instead of turning negative.
                    for (const auto idx : *mapped)
                        if (static_cast<Int64>(idx) < count)
                            AVertices->GetItemPtr(static_cast<Integer>(idx))->Add(ref->Joint(), w);
                }
            }
        }
    }
    if (FJoints)
        for (TVantrelJoint* j : *FJoints) {
            if (!j) throw fmx::Exception("failed to ApplyJointInfoToArmature - joint is empty");
            j->ApplyJointInfoToArmature(ACtrl, AVertices, ATransform);
        }
}

// Indents by four more spaces per level. A joint without a transform definition prints nothing,
// but its children are still visited.
void TVantrelJoint::DebugOut(const std::string& ATab)
{
    if (auto* def = dynamic_cast<TTransformDef*>(Def())) {
        const TArmatureDef* armatureDef = nullptr;
        if (auto* jd = dynamic_cast<TJointDef*>(def)) armatureDef = jd->Armature();
        const Integer controllers = armatureDef ? static_cast<Integer>(armatureDef->Controllers().size()) : 0;
        fmx::Log.d(fmx::Format("%s%s", {ATab, QualifiedName()}) + "\n\r" +
            fmx::Format("Current=[%s][controllers=%d]", {Matrix3DToStr(def->Transform(), nullptr, ' '), controllers}));
    }
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* joint = dynamic_cast<TVantrelJoint*>(Components(i))) joint->DebugOut(ATab + "    ");
}

// The matrix arrays are copied by value. The joint list is left out, since its pointers lead to
// the source's joints; DoDuplicate fills the clone's list.
void TVantrelJoint::CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator)
{
    TVantrelTransform::CopyFieldsFrom(ASource, ADuplicator);
    if (auto* src = dynamic_cast<TVantrelJoint*>(ASource)) {
        FLocalBindTransform = src->FLocalBindTransform;
        FInverseBindTransform = src->FInverseBindTransform;
        FCurrentOffsetMatrix = src->FCurrentOffsetMatrix;
        FSkinned = src->FSkinned;
        FShowJoint = src->FShowJoint;
        FJointRenderColor = src->FJointRenderColor;
        FJointRenderSize = src->FJointRenderSize;
    }
}

// Each cloned joint enters itself in its parent's list, which relies on the duplicator having set
// the parent before this hook. If a joint is duplicated without its parent, neither a parent joint
// nor an armature is found at this point and nothing is linked.
void TVantrelJoint::DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator)
{
    TVantrelTransform::DoDuplicate(ASource, ADuplicator);
    if (auto* parent = dynamic_cast<TVantrelJoint*>(GetParent())) parent->AddJoint(this);
    if (TVantrelArmature* armature = Armature())
        if (auto* def = dynamic_cast<TJointDef*>(Def())) armature->LinkJoint(def, this);
}

void TVantrelJoint::Render(fmx::TContext3D& AContext)
{
    RenderJointMarker(&AContext);
    TVantrelTransform::Render(AContext);
}

void TVantrelJoint::RenderJointMarker(fmx::TContext3D* AContext)
{
    if (!FShowJoint || !AContext || !AContext->Valid()) return;
    // Drawn in absolute coordinates; the caller's matrix comes back whatever happens.
    struct TRestore {
        fmx::TContext3D& Context;
        TMatrix3D Saved;
        ~TRestore() { Context.SetMatrix(Saved); }
    } restore{*AContext, AContext->GetCurrentMatrix()};
    AContext->SetMatrix(TMatrix3D::Identity());
    const TPoint3D at = GetAbsolutePosition();
    AContext->DrawCube(at, FJointRenderSize, 1, FJointRenderColor);
    // No line to a skeleton root: only a joint whose parent has a parent of its own gets one.
    auto* def = dynamic_cast<TJointDef*>(Def());
    if (!def || !def->Parent() || !def->Parent()->Parent()) return;
    TVantrelArmature* armature = Armature();
    // The parent is looked up in the armature by its definition; if it has no joint there, the
    // line is left out and the cube remains.
    if (TVantrelJoint* parent = armature ? armature->FindJoint(def->Parent()) : nullptr)
        AContext->DrawLine(at, parent->GetAbsolutePosition(), 1, 0xFFFFFFFF);
}

} // namespace vantrel
