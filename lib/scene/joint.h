#pragma once
// One bone of a skeleton (TVantrelJoint): a transform under an armature or its parent joint
// that keeps, per skin controller, its bind transform, the inverse of the accumulated bind
// transform and the offset matrix of the current frame that moves a bound vertex to its
// animated place.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "lib/scene/transform.h"

namespace vantrel {

class TControllerDef;
class TJointDef;
class TVantrelArmature;
class TVertexJointsList;

// Skin data is kept for up to 16 controllers, addressed by the controller's Index.
using TVantrelJointLocalTransform = std::array<TMatrix3D, 16>;

class TVantrelJoint : public TVantrelTransform
{
    FMX_CLASS_INFO(TVantrelJoint, TVantrelTransform, scene_units::Joint)
public:
    explicit TVantrelJoint(TComponent* AOwner = nullptr);
    ~TVantrelJoint() override;

    // An index outside 0..15 (or no controller) reads the identity.
    TMatrix3D LocalBindTransform(const TControllerDef* ACtrl) const;
    TMatrix3D InverseBindTransform(const TControllerDef* ACtrl) const;
    TMatrix3D CurrentOffsetMatrix(const TControllerDef* ACtrl) const;
    // The nearest armature up the parent chain through joints; null otherwise.
    TVantrelArmature* Armature() const;
    // Not owned: the child joints are owned as components by their parent joint.
    const std::vector<TVantrelJoint*>* Joints() const { return FJoints.get(); }
    bool Skinned() const { return FSkinned; }
    bool IsSkeletonRoot() const;
    bool ShowJoint() const { return FShowJoint; }
    // Passed on to every child joint.
    void SetShowJoint(bool AValue);
    fmx::TAlphaColor JointRenderColor() const { return FJointRenderColor; }
    void SetJointRenderColor(fmx::TAlphaColor AValue);
    const TPoint3D& JointRenderSize() const { return FJointRenderSize; }
    void SetJointRenderSize(const TPoint3D& AValue) { FJointRenderSize = AValue; }

    // The joint's absolute matrix × the armature's inverse absolute matrix.
    TMatrix3D GetSkeletonTransformMatrix();
    // An index outside 0..15 raises.
    virtual void SetLocalBindTransformMatrix(const TControllerDef* ACtrl, const TMatrix3D& AMatrix);
    void AddJoint(TVantrelJoint* AJoint);
    // Depth first over Joints: each child by its definition, then its children.
    TVantrelJoint* FindJoint(const TJointDef* ADef) const;
    void ClearJoints();

    using TVantrelTransform::LoadFromDefinition;
    // Loads the joint and builds its child joints; a nil definition raises.
    virtual void LoadFromDefinition(TJointDef* ADef);
    void BuildHierarchyFromDefinition(TTransformDef*) override { }
    void SetLocalTransformMatrix(const TMatrix3D& AMatrix) override
    {
        TVantrelTransform::SetLocalTransformMatrix(AMatrix);
    }

    void PrepareSkinAnimation();
    void PrepareSkinAnimationStep(const TControllerDef* ACtrl);
    void CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl, const TMatrix3D& AParentBindTransform);
    void ApplyJointInfoToArmature(const TControllerDef* ACtrl, TVertexJointsList* AVertices, TTransformDef* ATransform);
    void DebugOut(const std::string& ATab);

    void DoDuplicate(TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    void CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    void Render(fmx::TContext3D& AContext) override;
    // With ShowJoint, on a valid context: a cube outline of JointRenderSize in
    // JointRenderColor at the joint's place and a white line to its parent joint (none to a
    // skeleton root).
    virtual void RenderJointMarker(fmx::TContext3D* AContext);

private:
    TVantrelJointLocalTransform FLocalBindTransform;
    TVantrelJointLocalTransform FInverseBindTransform;
    TVantrelJointLocalTransform FCurrentOffsetMatrix;
    bool FSkinned = false;
    bool FShowJoint = false;
    fmx::TAlphaColor FJointRenderColor = 0xFFFF0000;
    TPoint3D FJointRenderSize{0.25f, 0.25f, 0.25f};
    std::unique_ptr<std::vector<TVantrelJoint*>> FJoints;
};

} // namespace vantrel
