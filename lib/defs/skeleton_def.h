#pragma once
// The skeleton side of a model definition: armatures with their joint trees, controllers that
// bind a skinned transform to a skin, the skin's joint references with per-vertex weights and
// inverse bind matrices, and the per-vertex (joint, weight) lists used for skinning.
//
// The model owns armatures and controllers; an armature owns its root joint, a joint its child
// joints, a controller its skin, a skin its linked references and its standalone skeleton
// references. Every other link (parents, targets, an armature's controllers) is a plain
// reference.

#include "lib/defs/transform_def.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fmx {
class TBitmap;
}

namespace vantrel {

class TArmatureDef;
class TJointDef;
class TControllerDef;
class TSkinDef;
class TJointRefDef;
class TVertexJointsList;

class TArmatureDef : public TTransformDef
{
    VANTREL_DEF_CLASS(TArmatureDef, TTransformDef)
public:
    // Id "default", AModel as owner.
    explicit TArmatureDef(TModelDef* AModel);
    ~TArmatureDef() override;

    TModelDef* Model() const { return GetModel(); }
    void SetModel(TModelDef* AValue);
    TJointDef* Root() const { return FRoot.get(); }
    void SetRoot(std::unique_ptr<TJointDef> AValue);
    const std::vector<TControllerDef*>& Controllers() const { return FControllers; }
    Integer JointsCount() const { return FJointsCount; }

    // Exact ids: the root, else the root's descendants depth first.
    TJointDef* FindJointById(std::string_view AId) const;
    void AddController(TControllerDef* ACtrl);
    TControllerDef* FindControllerByTransform(const TTransformDef* ATransform) const;

    TModelDef* GetModel() const override;
    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;
    // "Controllers": every id looked up in the model (raising when missing) and added.
    bool LateResolveFromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;

private:
    friend class TJointDef;
    std::unique_ptr<TJointDef> FRoot;
    std::vector<TControllerDef*> FControllers; // not owned
    Integer FJointsCount = 0;
};

class TJointDef : public TTransformDef
{
    VANTREL_DEF_CLASS(TJointDef, TTransformDef)
public:
    using TJointList = std::vector<std::unique_ptr<TJointDef>>;

    // Numbered within AArmature from 1 in creation order.
    explicit TJointDef(TArmatureDef* AArmature);
    ~TJointDef() override;

    TArmatureDef* Armature() const { return dynamic_cast<TArmatureDef*>(FOwner); }
    void SetArmature(TArmatureDef* AValue) { AssignOwner(AValue); }
    TArmatureDef* Humanoid() const { return Armature(); }
    TJointDef* Parent() const { return FParent; }
    void SetParent(TJointDef* AValue) { FParent = AValue; }
    // The children by id, in the order they were added; null before the first AddJoint.
    const TJointList* Joints() const { return FJoints.get(); }
    Integer ArmatureIndex() const { return FArmatureIndex; }
    void SetArmatureIndex(Integer AValue) { FArmatureIndex = AValue; }
    Integer HumanoidIndex() const { return FArmatureIndex; }

    // Takes AJoint over; a joint whose id is already a child's is freed instead. Returns the
    // added joint, or null when it was dropped.
    TJointDef* AddJoint(std::unique_ptr<TJointDef> AJoint);
    // Depth first over the children (the joint itself is not compared); exact ids.
    TJointDef* FindJointById(std::string_view AId) const;
    // All descendants.
    Integer JointsCount() const;
    // Transform × the parent's global transformation.
    TMatrix3D EvaluateGlobalTransformation() const override;

    TModelDef* GetModel() const override;
    Int64 GetSize() const override;
    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    // Reads "Joints" recursively (new joints of the same armature); "Parent" comes from nesting.
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;

private:
    TJointDef* FParent = nullptr; // not owned
    std::unique_ptr<TJointList> FJoints;
    Integer FArmatureIndex = 0;
};

class TControllerDef : public TCustomDef
{
    VANTREL_DEF_CLASS(TControllerDef, TCustomDef)
public:
    explicit TControllerDef(TTransformDef* ATarget);
    ~TControllerDef() override;

    Integer Index() const { return FIndex; }
    // Set by the model when it lists the controller.
    void SetIndex(Integer AValue) { FIndex = AValue; }
    TTransformDef* Target() const { return FTarget; }
    void SetTarget(TTransformDef* AValue) { FTarget = AValue; }
    TSkinDef* Skin() const { return FSkin.get(); }
    void SetSkin(std::unique_ptr<TSkinDef> AValue);

    // The skin's references; a controller without a skin raises.
    TJointRefDef* GetJointRef(std::string_view AId) const;
    TJointRefDef* GetJointRef(const TJointDef* AJoint) const;

    Int64 GetSize() const override;
    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    // The skin, then every armature of its skeleton joints learns this controller. The target
    // is the one given to the constructor.
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;

private:
    Integer FIndex = -1;
    TTransformDef* FTarget = nullptr; // not owned
    std::unique_ptr<TSkinDef> FSkin;
};

// Makes the joint references that LinkJoint links; format readers pass their own classes.
using TJointRefDefClass =
    std::function<std::unique_ptr<TJointRefDef>(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone)>;

class TSkinDef : public TTransformDef
{
    VANTREL_DEF_CLASS(TSkinDef, TTransformDef)
public:
    using TJointRefList = std::vector<std::unique_ptr<TJointRefDef>>;

    explicit TSkinDef(TControllerDef* AController);
    ~TSkinDef() override;

    TControllerDef* Controller() const { return dynamic_cast<TControllerDef*>(FOwner); }
    void SetController(TControllerDef* AValue) { AssignOwner(AValue); }
    // The controller's target; null (and setting does nothing) without a controller.
    TTransformDef* Target() const;
    void SetTarget(TTransformDef* AValue);
    const TJointRefList& LinkedJoints() const { return FLinkedJoints; }
    const std::vector<TJointRefDef*>& Skeletons() const { return FSkeletons; }
    // Lists a skeleton root: the first form takes the reference over (marking it standalone),
    // the second only refers to one owned elsewhere.
    void AddSkeleton(std::unique_ptr<TJointRefDef> ARef);
    void AddSkeleton(TJointRefDef* ARef);
    const TMatrix3D& BindShapeMatrix() const { return FBindShapeMatrix; }
    void SetBindShapeMatrix(const TMatrix3D& AValue) { FBindShapeMatrix = AValue; }
    const TMatrix3DArray& BindPoses() const { return FBindPoses; }
    TMatrix3DArray& BindPoses() { return FBindPoses; }

    // Grows BindPoses to AIndex + 1 entries (new ones zero) when shorter.
    void AdjustBindPosesArrayLength(Integer AIndex);
    void SetBindPosesArrayLength(Integer ACount);
    // Appends AJointRef and sets its link index; null is ignored.
    TJointRefDef* LinkJoint(std::unique_ptr<TJointRefDef> AJointRef);
    // The existing reference of AJoint, or a new one of ARefClass (TJointRefDef when empty).
    TJointRefDef* LinkJoint(TJointDef* AJoint, const TJointRefDefClass& ARefClass = nullptr);
    // By the joint's id, or by the joint itself.
    TJointRefDef* GetJointRef(std::string_view AId) const;
    TJointRefDef* GetJointRef(const TJointDef* AJoint) const;
    // By the reference's own id, or by the joint; -1 when not linked.
    Integer GetJointIndex(std::string_view AId) const;
    Integer GetJointIndex(const TJointDef* AJoint) const;
    std::string LinkedJointsToString() const;
    bool BindShapeMatrixIsIdentity() const;
    // AJointTransfArr[i] := ATransform × (joint i's Transform × Inverse(BindPoses[i])); the array
    // grows to the number of linked joints. A missing bind pose raises.
    void GetSkeletonJointTransformations(TMatrix3DArray& AJointTransfArr, const TMatrix3D& ATransform) const;
    // Not available: raises.
    void CalculateInverseBindTransformMatrix(const TMatrix3D& ABindShapeMatrix);
    void ApplyBindPoses();

    // One record per vertex of AMeshDef (the target when null), with its position and no
    // joints; null when the target is no mesh or has no vertex or index source. Without any
    // target raises. The caller owns the list.
    std::unique_ptr<TVertexJointsList> GenerateVertexJoints(
        const TMatrix3D& ABindShapeMatrix, TMeshDef* AMeshDef) const;
    // Adds every linked reference's (joint, weight) pairs to the vertices they name, through the
    // target's vertex index map when it has one.
    void ApplyVertexJointsRelation(TVertexJointsList* AVertices) const;
    // Scales each vertex's weights to sum 1; a vertex that cannot be normalised raises. With
    // ASkipUnweighted a vertex without any weight (a mesh skinned in part) is left as it is
    // instead; the result counts those vertices.
    Integer NormalizeJointVertexWeights(Single AWeightTolerance, bool ASkipUnweighted = false);
    // 0 when every vertex's weights sum to 1; else the first fault's code (2 bad sum, 4 no
    // vertices, 5 no skeleton, 6 no linked joint, -1 unexpected error). Never raises.
    Integer CheckMeshVerticesToBeAttachedCorrectly(Single AWeightTolerance) const;
    // AJointRef's weights on opaque black: each weight adds floor(weight × 255) to the red
    // channel of the pixel at its vertex's first texture coordinate, saturating at 255.
    void DrawJointWeights(const TJointRefDef* AJointRef, fmx::TBitmap* ABitmap) const;
    // One square JPEG per linked joint in the folder APath, named by the joint's sanitised id
    // (so never outside APath); sizes other than 16, 32, 128 .. 4096 become 256.
    void SaveJointWeightMaps(const std::string& APath, Integer ASize) const;

    Int64 GetSize() const override;
    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    // Errors of the skin's own pairs are raised as "failed to load skin definition %s - %s".
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;

private:
    TJointRefList FLinkedJoints;
    std::vector<TJointRefDef*> FSkeletons;                      // in order; not owned
    std::vector<std::unique_ptr<TJointRefDef>> FOwnedSkeletons; // the standalone ones
    TMatrix3D FBindShapeMatrix = TMatrix3D::Identity();
    TMatrix3DArray FBindPoses;
};

class TJointRefDef : public TCustomDef
{
    VANTREL_DEF_CLASS(TJointRefDef, TCustomDef)
public:
    // AJoint is required (EArgumentException); the Id is its id.
    TJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone);
    ~TJointRefDef() override = default;

    Integer LinkIndex() const { return FLinkIndex; }
    void SetLinkIndex(Integer AValue) { FLinkIndex = AValue; }
    bool IsStandalone() const { return FIsStandalone; }
    void SetIsStandalone(bool AValue) { FIsStandalone = AValue; }
    TJointDef* Joint() const { return FJoint; }
    void SetJoint(TJointDef* AValue) { FJoint = AValue; }
    TControllerDef* Controller() const { return FController; }
    TTransformDef* Target() const;
    TSingleArray Weights;
    TIntegerArray Indices;
    TSingleArray LowerLimit;
    TSingleArray UpperLimit;
    const TMatrix3D& InvBindMatrix() const { return FInvBindMatrix; }
    void SetInvBindMatrix(const TMatrix3D& AValue);
    bool IsInvBindMatrixAvailable() const { return FInvBindMatAvail; }

    // ASkin null raises.
    bool IsSkeletonRoot(const TSkinDef* ASkin) const;
    // InvBindMatrix := ASkin's bind pose of this reference's link position; without a skin the
    // identity (not available). A linked reference without a bind pose raises.
    virtual void ApplyBindPose(const TSkinDef* ASkin);
    TMatrix3D EvaluateGlobalTransformation() const;
    void ClearWeightsAndIndices(Integer ALength);
    void AdjustLengthOfWeightsAndIndices(Integer ALength);

    Int64 GetSize() const override;
    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    // "Weights" and "Indices" of different lengths raise.
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;

private:
    Integer FLinkIndex = -1;
    bool FIsStandalone = false;
    TJointDef* FJoint = nullptr;           // not owned
    TControllerDef* FController = nullptr; // not owned
    TMatrix3D FInvBindMatrix = TMatrix3D::Identity();
    bool FInvBindMatAvail = false;
};

// Up to 16 (joint, weight) pairs of one vertex.
struct TVertexJoints {
    static constexpr int MaxJoints = 16;

    TPoint3D Position;
    Byte JointsCount = 0;
    std::array<TJointDef*, MaxJoints> JointsArray{}; // not owned
    std::array<Single, MaxJoints> WeightsArray{};

    static TVertexJoints Create(Integer /*AIndex*/) { return {}; }
    void Free() { *this = TVertexJoints(); }
    bool JointExists(const TJointDef* AJoint) const;
    // A joint already present keeps its first weight; a 17th joint raises.
    void Add(TJointDef* AJoint, Single AWeight);
};

class TVertexJointsList
{
public:
    TVertexJointsList(TControllerDef* AController, Integer ACapacity);

    TControllerDef* Controller() const { return FController; }
    // Indices outside 0..Count-1 raise ERangeError.
    TVertexJoints GetItem(Integer AIndex) const;
    TVertexJoints* GetItemPtr(Integer AIndex);
    void SetItem(Integer AIndex, const TVertexJoints& AValue);
    void Clear();
    Integer Count() const { return static_cast<Integer>(FItems.size()); }

private:
    void CheckIndex(Integer AIndex) const;
    TControllerDef* FController = nullptr; // not owned
    std::vector<TVertexJoints> FItems;
};

} // namespace vantrel
