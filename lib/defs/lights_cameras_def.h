#pragma once
// Light and camera definitions: transform nodes that describe a light or camera of the model;
// and vertex groups, sub-meshes with indices of their own that draw from their owner's vertices.
//
// The model's light and camera lists own them; the tree node they were built under is only
// their owner reference (it does not list them among its children), so writing and reading a
// model never duplicates them.

#include "lib/defs/mesh_def.h"
#include "lib/defs/transform_def.h"

#include "framework/scene3d/types3d.h"

#include <memory>
#include <string>
#include <string_view>

namespace vantrel {

class TLightDef;
class TCameraDef;
class TJointDef;
class TControllerDef;

using fmx::TLightType;

class TLightDef : public TTransformDef
{
    VANTREL_DEF_CLASS(TLightDef, TTransformDef)
public:
    // A light that belongs to no model list: the caller owns it.
    explicit TLightDef(TCustomDef* AOwner);
    // A light built under AOwner; when AOwner's chain reaches a model, the model's light list
    // takes it and the result is that list's. Without a model the caller must use the
    // constructor: EArgumentException.
    static TLightDef* Create(TTransformDef* AOwner);

    TLightType LightType = TLightType::Point;
    TPoint3D Direction{0, 1, 0};
    TAlphaColorF Diffuse{1, 1, 1, 1};
    TAlphaColorF Ambient{0, 0, 0, 1};
    TAlphaColorF Specular{1, 1, 1, 1};
    Single Intensity = 100;
    Single ConstantAttenuation = 1;
    Single LinearAttenuation = 0;
    Single QuadraticAttenuation = 0;
    Single ScatteringIntensity = 0.1f;
    Single ScatteringExposure = 0.0034f;
    Single ScatteringDecay = 1;
    Single ScatteringDensity = 0.84f;
    Single SpotCutOff = 180;
    Single SpotExponent = 0;

    // The sanitised Id, or "Light_<n>" with a number unique to the instance when that is empty.
    std::string GetQualifiedComponentName() const override;
    // Kept only while a model's light list (or a parent's children) holds it: the owner of
    // a light made by a light component need not list it. The transform's own rule is passed
    // over on purpose.
    // NOLINTNEXTLINE(bugprone-parent-virtual-call)
    bool IsKept() const override { return TCustomDef::IsKept(); }
    Int64 GetSize() const override;
    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    // The owner stays the one the light was built with.
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;
    // Attaches the owner named by the owner id when none is set.
    bool LateResolveFromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;
};

enum class TCameraType : uint8_t { PerspectiveCamera, OrthographicCamera };

class TCameraDef : public TTransformDef
{
    VANTREL_DEF_CLASS(TCameraDef, TTransformDef)
public:
    explicit TCameraDef(TCustomDef* AOwner);
    // As TLightDef::Create, with the model's camera list.
    static TCameraDef* Create(TTransformDef* AOwner);

    TCameraType _Type = TCameraType::PerspectiveCamera;
    std::string Target; // the id of the definition the camera looks at
    Single FOV = 45;
    Single AspectRatio = 1.777778f;
    Single NearPlane = 1;
    Single FarPlane = 1000;

    std::string GetQualifiedComponentName() const override;
    // As for lights: kept while a list holds it, whatever its owner (the transform's rule passed over).
    // NOLINTNEXTLINE(bugprone-parent-virtual-call)
    bool IsKept() const override { return TCustomDef::IsKept(); }
    Int64 GetSize() const override;
    // Writes a second "Type" pair with the kind ("Perspective", "Orthographic").
    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    // The owner is dropped and resolved late from "Owner".
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;
    bool LateResolveFromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;
};

// One material group of a mesh: its own indices over the owner mesh's vertices.
class TVertexGroupDef : public TMeshDef
{
    VANTREL_DEF_CLASS(TVertexGroupDef, TMeshDef)
public:
    // An empty index source in the owner's index format (32-bit without a mesh owner).
    explicit TVertexGroupDef(TCustomDef* AOwner);

    // The owner mesh's vertices (through its own accessor, so nested groups reach the first
    // real mesh); a group keeps none of its own.
    fmx::TVertexBuffer* VertexSource() const override;
    // The mesh part, then the indices.
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;
    // Hands over only the group's indices (an index beyond the mesh data's vertices raises
    // ERangeError); the mesh data keeps its vertices.
    void ApplyToMeshData(fmx::TMeshData* AData) override;
};

} // namespace vantrel
