#pragma once
// The skeleton of a model (TVantrelArmature): a transform whose children are the root joints.
// Built from an armature definition it creates the joint tree, finds the meshes its skin
// controllers deform, lets each build its per-vertex joint weights, computes the inverse bind
// matrices and deforms the meshes on the CPU (AnimateSkin).

#include <memory>
#include <vector>

#include "framework/core/classes.h"
#include "lib/scene/transform.h"

namespace fmx {
class TVertexBuffer;
}

namespace vantrel {

class TAnimationMeshBuffers;
class TControllerDef;
class TJointDef;
class TVantrelJoint;
class TVantrelMesh;
struct TVertexJoints;

class TVantrelArmature : public TVantrelTransform
{
    FMX_CLASS_INFO(TVantrelArmature, TVantrelTransform, scene_units::Armature)
public:
    using TJointMap = fmx::TDictionary<const TJointDef*, TVantrelJoint*>;

    explicit TVantrelArmature(TComponent* AOwner = nullptr);
    ~TVantrelArmature() override;

    // Not owned: the root joints are components of the armature.
    const std::vector<TVantrelTransform*>& Skeletons() const { return FSkeletons; }
    // Not owned.
    const std::vector<TVantrelMesh*>& Meshes() const { return FMeshes; }
    const TJointMap& JointMap() const { return FJointMap; }
    int32_t ArmatureIndex() const { return FArmatureIndex; }
    bool ShowJoints() const;
    void SetShowJoints(bool AValue);
    // $FFFFFFFF without a root joint.
    fmx::TAlphaColor JointsRenderColor() const;
    void SetJointsRenderColor(fmx::TAlphaColor AValue);

    void LoadFromDefinition(TCustomDef* ADef) override;
    void BuildHierarchyFromDefinition(TTransformDef*) override { }
    // The first joint mapped for a definition stays.
    void LinkJoint(const TJointDef* ADef, TVantrelJoint* AJoint);
    TVantrelJoint* FindJoint(const TJointDef* ADef) const;
    void CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl);
    virtual void PrepareSkinAnimation();
    virtual void PrepareSkinAnimationStep(const TControllerDef* ACtrl);
    // Deforms every skinned mesh: into AMeshBuffers[mesh definition] (packed positions when the
    // current animation bakes positions only) when given and present, else into the mesh's
    // own vertex buffer. Never writes past the end of a buffer.
    void AnimateSkin(TAnimationMeshBuffers* AMeshBuffers);
    // The skinned place of one vertex record (weights are not divided by their sum).
    TPoint3D SkinnedPosition(const TVertexJoints& ARecord, const TControllerDef* ACtrl) const;
    void DebugOut();

    void Render(fmx::TContext3D& AContext) override;
    void DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator) override
    {
        TVantrelTransform::DoDuplicate(ASource, ADuplicator);
    }
    // The root joints and the skinned meshes are the clones of the source's (the joints link
    // themselves into the joint map).
    void CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator) override;

protected:
    void Notification(TComponent* AComponent, fmx::TOperation AOperation) override;

private:
    TVantrelJoint* CreateRootJoint(TJointDef* ADef);
    void BuildFromController(TControllerDef* ACtrl);

    std::vector<TVantrelTransform*> FSkeletons;
    std::vector<TVantrelMesh*> FMeshes;
    // The meshes' own buffers hold a skinned pose: until then a stopped animation still skins
    // once, so that the first frame shows the joints' rest pose and not the raw bind shape.
    bool FPosed = false;
    TJointMap FJointMap;
    int32_t FArmatureIndex;
};

} // namespace vantrel
