#pragma once
// The nodes of the model definition tree: TTransformDef (identifier, owner, local matrix,
// property bag, owned ordered children), the segment that refers to another node, the group
// with authoring metadata, one placement of a mesh, and the image definition.

#include "lib/defs/def_types.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

class TTransformDef;
class TCustomMeshDef;
class TMeshDef;

using TTransformDefList = std::vector<std::unique_ptr<TTransformDef>>;

// Called with the parent, the child's index in the parent's list and the child; False ends the
// loop over that parent's children (an enclosing deep traversal goes on).
using TTransformTraverseProc = std::function<bool(TTransformDef* AParent, Integer AIndex, TTransformDef* AChild)>;

class TTransformDef : public TCustomDef
{
    VANTREL_DEF_CLASS(TTransformDef, TCustomDef)
public:
    // The node is not added to AOwner's children: the caller does that (AddChild, AddMesh).
    explicit TTransformDef(TCustomDef* AOwner);
    ~TTransformDef() override;

    // Owner := AOwner and OwnerId := its Id (empty without one). An owner whose own owner chain
    // leads back to this node would make the tree cyclic: EInvalidOperation.
    virtual void AssignOwner(TCustomDef* AOwner);
    // The owner as a transform node; null without one; EInvalidCast when the owner is another
    // kind of definition.
    virtual TTransformDef* GetOwner() const;
    virtual void SetOwner(TTransformDef* AValue);
    // The owner without a type check.
    virtual TCustomDef* GetOwnerRef() const;
    virtual void SetOwnerRef(TCustomDef* AValue);
    const std::string& OwnerId() const { return FOwnerId; }

    // The component name of a scene object built from this node: the unique, sanitised Id,
    // with "_Copy<n>" when the node has been instantiated n > 0 times.
    virtual std::string GetQualifiedComponentName() const;
    // The root of the tree: the nearest TModelDef up the owner chain, or null.
    virtual TModelDef* GetModel() const;
    // A node under an owner is taken as its owner's, listed or not.
    bool IsKept() const override;

    // Adopts a new child (never one that is listed already) and returns its index.
    virtual Integer AddChild(std::unique_ptr<TTransformDef> ATransform);
    // For a node that is already a child: changes nothing and returns -1; any other node
    // raises EInvalidOperation (a borrowed pointer is never adopted).
    Integer AddChild(TTransformDef* AListed);
    bool IsChild(const TTransformDef* ATransform) const;
    // Removes and frees ATransform; nothing when it is not a child.
    virtual void RemoveChild(TTransformDef* ATransform);
    // Removes ATransform without freeing it and hands it to the caller; null when not a child.
    virtual std::unique_ptr<TTransformDef> ExtractChild(TTransformDef* ATransform);
    // Frees all children; the list stays, empty.
    virtual void ClearChildren();
    // Deep search, ignoring letter case, accepting AId with a leading "#"; the node itself is
    // not compared. Not found: a plain exception when AThrowException, else null.
    virtual TTransformDef* FindChildById(std::string_view AId, bool AThrowException);
    virtual void AddMesh(std::unique_ptr<TMeshDef> AMesh);
    // The owner's absolute transformation times Transform (owner's matrix on the left).
    virtual TMatrix3D GetAbsoluteTransformation() const;
    virtual TMatrix3D EvaluateGlobalTransformation() const;

    void IncCopyCount() { ++FCopyCount; }
    void Traverse(bool ADeepTraverse, const TTransformTraverseProc& AProc);

    const TMatrix3D& Transform() const { return FTransform; }
    void SetTransform(const TMatrix3D& AValue) { FTransform = AValue; }
    // Made on first use (also through a const node): most nodes never hold a property.
    TProperties* Properties() const;
    // Null until the first child is added.
    const TTransformDefList* Children() const { return FChildren.get(); }
    Integer CopyCount() const { return FCopyCount; }

    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;

protected:
    std::string FOwnerId;
    TCustomDef* FOwner = nullptr; // the parent; not owned
    TMatrix3D FTransform = TMatrix3D::Identity();
    mutable std::atomic<TProperties*> FProperties{nullptr}; // owned
    std::unique_ptr<TTransformDefList> FChildren;
    Integer FCopyCount = 0;

    // Reads a "Children"-style array (AName, for error paths) element by element into this node
    // (class by "Type"); lights and cameras of a model go to the model's lists.
    void ReadChildArray(TModelDef* AModel, const fmx::TJSONValue* AArray, std::string_view AName);
};

// A node standing for another node of the tree.
class TSegmentDef : public TTransformDef
{
    VANTREL_DEF_CLASS(TSegmentDef, TTransformDef)
public:
    explicit TSegmentDef(TCustomDef* AOwner) : TTransformDef(AOwner) { }

    const std::string& ReferenceId() const { return FReferenceId; }
    void SetReferenceId(std::string AValue) { FReferenceId = std::move(AValue); }
    TTransformDef* Reference() const { return FReference; }
    void SetReference(TTransformDef* AValue) { FReference = AValue; }

    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    // The reference is resolved at once against the part of the tree read so far.
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;

private:
    std::string FReferenceId;
    TTransformDef* FReference = nullptr; // not owned
};

// A node with authoring metadata. Timestamp: days since 30 December 1899, time of day as the
// fraction.
class TGroupDef : public TTransformDef
{
    VANTREL_DEF_CLASS(TGroupDef, TTransformDef)
public:
    explicit TGroupDef(TCustomDef* AOwner) : TTransformDef(AOwner) { }

    std::string Author, Version, License, Link, Descr;
    double Timestamp = 0;

    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;
};

// One placement of a mesh; owned by its mesh's instance list.
class TMeshInstanceDef : public TCustomDef
{
    VANTREL_DEF_CLASS(TMeshInstanceDef, TCustomDef)
public:
    explicit TMeshInstanceDef(TCustomMeshDef* AOwner) : FMeshRef(AOwner) { }

    TCustomMeshDef* MeshRef() const { return FMeshRef; }
    TPoint3D Position, Scale, RotationAngle, RotationCenter; // all zero, the scale too

    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    // "MeshRef" is not read: the owner given to the constructor stays.
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;

private:
    TCustomMeshDef* FMeshRef; // the owning mesh; not owned
};

// An image by URI; its JSON form is the base form ("Type" and "Id").
class TImageDef : public TCustomDef
{
    VANTREL_DEF_CLASS(TImageDef, TCustomDef)
public:
    std::string URI;
};

// The node class that a child object's "Type" selects (exact text); any other text, an empty
// or missing "Type" included, gives TMeshDef. Constructed with AOwner as owner, not added.
std::unique_ptr<TTransformDef> CreateTransformDefByType(std::string_view AType, TTransformDef* AOwner);

// TDateTime to "yyyy-mm-dd hh:nn:ss" and back; False for a text that is not a valid date-time
// of that form.
std::string DateTimeToDefText(double AValue);
bool TryDefTextToDateTime(std::string_view AText, double& AValue);

} // namespace vantrel
