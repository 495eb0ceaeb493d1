#pragma once
// X3D humanoids: a humanoid becomes an armature with one controller and one skin, its joints
// joints of that armature with the joint references that carry their skin weights.

#include "lib/formats/x3d/x3d_geometry.h"
#include "lib/formats/x3d/x3d_shape.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace vantrel {

class TVantrelX3DHAnimHumanoid : public TVantrelX3DTransform
{
public:
    using TVantrelX3DTransform::TVantrelX3DTransform;

    TVantrelX3DTransform* skeleton() const { return FSkeleton; }
    void setSkeleton(TVantrelX3DTransform* AValue) { FSkeleton = AValue; }
    const std::vector<TVantrelX3DNode*>& joints() const { return FJoints; }
    void AddJoint(TVantrelX3DNode* AJoint) { FJoints.push_back(AJoint); }
    bool IsJointAllowed(const std::string& AId) const { return FAllowedJoints.count(AId) != 0; }
    const TMatrix3D& BindShapeMatrix() const { return FBindShapeMatrix; }
    void SetBindShapeMatrix(const TMatrix3D& AValue) { FBindShapeMatrix = AValue; }

    // ADef must be the model.
    TCustomDef* ToDefinition(TX3DCache& ACache, TCustomDef* ADef) override;

private:
    TVantrelX3DTransform* FSkeleton = nullptr; // not owned
    std::vector<TVantrelX3DNode*> FJoints;     // not owned: the tree holds the nodes
    std::unordered_map<std::string, TVantrelX3DTransform*> FAllowedJoints;
    TMatrix3D FBindShapeMatrix = TMatrix3D::Identity();
};

class TVantrelX3DHAnimJoint : public TVantrelX3DTransform
{
public:
    TVantrelX3DHAnimJoint(
        TQd_XmlDocument* ADocument, TQd_XmlNode* AParent, const std::string& ANamespace, const std::string& AName);

    TVantrelX3DHAnimHumanoid* Humanoid() const { return FHumanoid; }
    TVantrelX3DShape* Shape() const { return FShape; }
    bool IsSkeletonRoot() const { return FIsSkeletonRoot; }
    const TSingleArray& LLimit() const { return FLLimit; }
    const TSingleArray& ULimit() const { return FULimit; }
    const TIntegerArray& SkinCoordIndex() const { return FSkinCoordIndex; }
    const TSingleArray& SkinCoordWeight() const { return FSkinCoordWeight; }
    const TMatrix3D& InvBindMatrix() const { return FInvBindMatrix; }
    void SetInvBindMatrix(const TMatrix3D& AValue)
    {
        FInvBindMatrix = AValue;
        FInvBindMatAvailable = true;
    }
    bool InvBindMatrixAvailable() const { return FInvBindMatAvailable; }
    TVector3D LimitOrientation() const;
    // Stores the value as the joint's translation.
    void SetCenter(const TPoint3D& AValue) override;

    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;
    // ADef: the armature or the parent joint.
    TCustomDef* ToDefinition(TX3DCache& ACache, TCustomDef* ADef) override;

private:
    TVantrelX3DHAnimHumanoid* FHumanoid = nullptr; // not owned
    TVantrelX3DShape* FShape = nullptr;            // not owned
    bool FIsSkeletonRoot = false;
    TSingleArray FLLimit;
    TIntegerArray FSkinCoordIndex;
    TSingleArray FSkinCoordWeight;
    TSingleArray FULimit;
    TMatrix3D FInvBindMatrix = TMatrix3D::Identity();
    bool FInvBindMatAvailable = false;
};

class TVantrelX3DHAnimSegment : public TVantrelX3DGroup
{
public:
    using TVantrelX3DGroup::TVantrelX3DGroup;
};

class TVantrelX3DHAnimSite : public TVantrelX3DTransform
{
public:
    using TVantrelX3DTransform::TVantrelX3DTransform;
};

class TVantrelX3DHAnimDisplacer : public TVantrelX3DGeometricProperty
{
public:
    using TVantrelX3DGeometricProperty::TVantrelX3DGeometricProperty;
};

} // namespace vantrel
