#pragma once
// Scene objects with an explicit transform built from a transform definition
// (TVantrelTransform), the grouping node of a loaded hierarchy (TVantrelSegment) and the
// prefab group with its authoring metadata (TVantrelGroup).

#include <string>

#include "framework/core/method_event.h"
#include "lib/scene/control.h"

namespace vantrel {

class TTransformDef;

class TVantrelTransform : public TVantrelControl
{
    FMX_CLASS_INFO(TVantrelTransform, TVantrelControl, scene_units::Transform)
public:
    explicit TVantrelTransform(TComponent* AOwner = nullptr);

    // The rotation as a quaternion (x, y, z, w) of the current angles, in rotation order 0.
    fmx::TVector3D GetRotation() const;
    void SetRotation(const fmx::TVector3D& AValue);
    TPoint3D GetAngles() const { return const_cast<TVantrelTransform*>(this)->RotationAngle().GetPoint(); }
    void SetAngles(const TPoint3D& AValue) { RotationAngle().SetPoint(AValue); }
    const TMatrix3D& GetTransformMatrix() const { return GetLocalMatrix(); }
    void SetTransformMatrix(const TMatrix3D& AValue) { SetLocalTransformMatrix(AValue); }

    // Sets the matrix as given and derives position, scale and rotation from it.
    virtual void SetLocalTransformMatrix(const TMatrix3D& AMatrix);
    // Takes the definition's matrix and stored properties; builds no children.
    void LoadFromDefinition(TCustomDef* ADef) override;
    // The matrix and the stored properties (with "ExtendedClassName"); other classes ignored.
    void StoreToDefinition(TCustomDef* ADef) override;
    virtual void BuildHierarchyFromDefinition(TTransformDef* ADef) = 0;
    // Applies each stored property that is present; a value of the wrong type: EInvalidCast.
    // Position, scale and angles that only echo the matrix just loaded (up to the rounding of
    // the stored matrix text) are not re-applied, so that the matrix stays as stored.
    virtual void ApplyDefinitionProperties(TTransformDef* ADef);
};

class TVantrelSegment : public TVantrelTransform
{
    FMX_CLASS_INFO(TVantrelSegment, TVantrelTransform, scene_units::Segment)
public:
    using TVantrelTransform::TVantrelTransform;

    // The transform load, then name, qualified name and the children of a TSegmentDef.
    void LoadFromDefinition(TCustomDef* ADef) override;
    // Meshes (by the registered mesh classes) and segments; any other child raises.
    void BuildHierarchyFromDefinition(TTransformDef* ADef) override;
};

using TOnPrefabGroupEvent = fmx::TMethodEvent<fmx::TObject* /*sender*/, fmx::TObject* /*prefab*/>;

class TVantrelGroup : public TVantrelTransform
{
    FMX_CLASS_INFO(TVantrelGroup, TVantrelTransform, scene_units::Group)
public:
    using TVantrelTransform::TVantrelTransform;

    std::string Author, Version, License, Link, Descr;
    double TimestampValue = 0; // TDateTime
    // "yyyy-mm-dd hh:nn:ss"; text that is not a date-time sets 0.
    std::string GetTimestamp() const;
    void SetTimestamp(const std::string& AValue);
    TOnPrefabGroupEvent OnPrefabLoaded;
    TOnPrefabGroupEvent OnPrefabStored;

    void LoadFromDefinition(TCustomDef* ADef) override;
    void StoreToDefinition(TCustomDef* ADef) override;
    // A group gets its children from elsewhere.
    void BuildHierarchyFromDefinition(TTransformDef*) override { }
    void CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
};

} // namespace vantrel
