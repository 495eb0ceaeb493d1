/*
 * Builds, names, saves and loads the lights, cameras and vertex groups of a model. Create hands a
 * new light or camera to the list of the model its owner belongs to, so the caller gets back a
 * pointer and not ownership. Loading takes two passes: FromJSON reads the node's own values, then
 * LateResolveFromJSON attaches an owner that is known only by its id. A vertex group holds indices
 * but borrows vertices from its owner mesh, so its indices meet a vertex count only in
 * ApplyToMeshData.
 */
#include "lib/defs/lights_cameras_def.h"

#include "lib/defs/model_def.h"

#include "framework/core/sysutils.h"
#include "framework/json/json.h"

#include <cstdint>
#include <cstring>

namespace vantrel {

using fmx::TJSONObject;

namespace {

// The owner named by ADef's owner id, when it has none and the id names a definition whose own
// owner chain does not lead back to ADef (a file may name the node itself).
void ResolveOwnerLate(TTransformDef* ADef, TModelDef* AModel)
{
    // An owner that is already set wins over the id, so running the late pass again changes
    // nothing.
    if (ADef->OwnerId().empty() || ADef->GetOwnerRef() || !AModel) return;
    TCustomDef* owner = AModel->FindDefById(ADef->OwnerId());
    // Walks from the candidate up its owners and gives up on meeting ADef, since the link would
    // close a loop. With ADef = A and a candidate C owned by B, which is owned by A, the walk goes
    // C, B, A and A stays without an owner. A definition that is no transform ends the walk.
    for (const TCustomDef* p = owner; p;) {
        if (p == ADef) return;
        auto* t = dynamic_cast<const TTransformDef*>(p);
        p = t ? t->GetOwnerRef() : nullptr;
    }
    if (owner) ADef->AssignOwner(owner);
}

std::string UniqueName(const std::string& AId, const char* APrefix, const void* AInstance)
{
    std::string name = SanitizeIdentifier(AId);
    // The instance address keeps two nameless definitions apart while both exist, but it differs
    // from run to run, so such a name must not be stored as a key.
    if (name.empty()) name = APrefix + std::to_string(reinterpret_cast<uintptr_t>(AInstance));
    return name;
}

std::string ColorText(const TAlphaColorF& c) { return Float4ToStr(c.R, c.G, c.B, c.A, true, ' '); }

const char* LightTypeName(TLightType AType)
{
    switch (AType) {
    case TLightType::Directional: return "Directional";
    case TLightType::Spot: return "Spot";
    default: return "Point";
    }
}

// The callers pass the field's present value as ADefault, so a missing number leaves the field as
// it was.
Single ReadSingle(const TJSONObject* AValue, std::string_view AName, Single ADefault)
{
    return static_cast<Single>(ReadJSONFloat(AValue, AName, ADefault));
}

// Picks the model from AOwner, which may be the model itself or a node inside one, and passes ADef
// to the list method AAdd. ADef is held by value, so it is freed when the exception leaves here.
template <class T> T* AddToModel(
    TTransformDef* AOwner, std::unique_ptr<T> ADef, T* (TModelDef::*AAdd)(std::unique_ptr<T>), const char* AKind)
{
    TModelDef* model =
        AOwner ? (dynamic_cast<TModelDef*>(AOwner) ? static_cast<TModelDef*>(AOwner) : AOwner->GetModel()) : nullptr;
    if (!model)
        throw fmx::EArgumentException(fmx::Format("%s definition needs an owner that belongs to a model", {AKind}));
    return (model->*AAdd)(std::move(ADef));
}

} // namespace

// ---------------------------------------------------------------- TLightDef

TLightDef::TLightDef(TCustomDef* AOwner) : TTransformDef(AOwner) { }

// The light is constructed with its owner before the model is looked up. A null AOwner or one
// outside a model therefore costs a short-lived light, then raises.
TLightDef* TLightDef::Create(TTransformDef* AOwner)
{
    return AddToModel<TLightDef>(AOwner, std::make_unique<TLightDef>(AOwner), &TModelDef::AddLight, "light");
}

std::string TLightDef::GetQualifiedComponentName() const { return UniqueName(FId, "Light_", this); }

Int64 TLightDef::GetSize() const { return TCustomDef::GetSize(); }

std::unique_ptr<TJSONObject> TLightDef::ToJSON() const
{
    std::unique_ptr<TJSONObject> json = TTransformDef::ToJSON();
    // The type is written as a word that FromJSON compares exactly, case included, so the two
    // spellings must change together.
    json->AddPair("LightType", LightTypeName(LightType));
    json->AddPair("Direction", Point3DToStr(Direction, ' '));
    json->AddPair("Diffuse", ColorText(Diffuse));
    json->AddPair("Ambient", ColorText(Ambient));
    json->AddPair("Specular", ColorText(Specular));
    json->AddPair("Intensity", double{Intensity});
    json->AddPair("ConstantAttenuation", double{ConstantAttenuation});
    json->AddPair("LinearAttenuation", double{LinearAttenuation});
    json->AddPair("QuadraticAttenuation", double{QuadraticAttenuation});
    json->AddPair("ScatteringIntensity", double{ScatteringIntensity});
    json->AddPair("ScatteringExposure", double{ScatteringExposure});
    json->AddPair("ScatteringDecay", double{ScatteringDecay});
    json->AddPair("ScatteringDensity", double{ScatteringDensity});
    json->AddPair("SpotCutOff", double{SpotCutOff});
    json->AddPair("SpotExponent", double{SpotExponent});
    return json;
}

void TLightDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    const std::string type = ReadJSONString(AValue, "LightType", std::string());
    // Unlike the values below, the type does not keep its present setting: a missing or unknown
    // word makes the light a Point light.
    LightType = type == "Directional" ? TLightType::Directional : type == "Spot" ? TLightType::Spot : TLightType::Point;
    Direction = ReadJSONPoint3D(AValue, "Direction", Direction);
    Diffuse = ReadJSONFloat4(AValue, "Diffuse", Diffuse);
    Ambient = ReadJSONFloat4(AValue, "Ambient", Ambient);
    Specular = ReadJSONFloat4(AValue, "Specular", Specular);
    Intensity = ReadSingle(AValue, "Intensity", Intensity);
    ConstantAttenuation = ReadSingle(AValue, "ConstantAttenuation", ConstantAttenuation);
    LinearAttenuation = ReadSingle(AValue, "LinearAttenuation", LinearAttenuation);
    QuadraticAttenuation = ReadSingle(AValue, "QuadraticAttenuation", QuadraticAttenuation);
    SpotCutOff = ReadSingle(AValue, "SpotCutOff", SpotCutOff);
    SpotExponent = ReadSingle(AValue, "SpotExponent", SpotExponent);
    ScatteringIntensity = ReadSingle(AValue, "ScatteringIntensity", ScatteringIntensity);
    ScatteringExposure = ReadSingle(AValue, "ScatteringExposure", ScatteringExposure);
    ScatteringDecay = ReadSingle(AValue, "ScatteringDecay", ScatteringDecay);
    ScatteringDensity = ReadSingle(AValue, "ScatteringDensity", ScatteringDensity);
}

// The result is true even when no definition has the owner id; the light then simply stays without
// an owner.
bool TLightDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* /*AValue*/)
{
    ResolveOwnerLate(this, AModel);
    return true;
}

// ---------------------------------------------------------------- TCameraDef

TCameraDef::TCameraDef(TCustomDef* AOwner) : TTransformDef(AOwner) { }

TCameraDef* TCameraDef::Create(TTransformDef* AOwner)
{
    return AddToModel<TCameraDef>(AOwner, std::make_unique<TCameraDef>(AOwner), &TModelDef::AddCamera, "camera");
}

std::string TCameraDef::GetQualifiedComponentName() const { return UniqueName(FId, "Camera_", this); }

Int64 TCameraDef::GetSize() const { return TCustomDef::GetSize(); }

std::unique_ptr<TJSONObject> TCameraDef::ToJSON() const
{
    std::unique_ptr<TJSONObject> json = TTransformDef::ToJSON();
    // FromJSON tells this pair from the class name by its text, so a class name must not read
    // "Orthographic".
    json->AddPair("Type", _Type == TCameraType::OrthographicCamera ? "Orthographic" : "Perspective");
    json->AddPair("Target", Target);
    json->AddPair("FOV", double{FOV});
    json->AddPair("AspectRatio", double{AspectRatio});
    json->AddPair("NearPlane", double{NearPlane});
    json->AddPair("FarPlane", double{FarPlane});
    return json;
}

void TCameraDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    // Both parts of the old link are replaced. ResolveOwnerLate does nothing while an owner is
    // set, so a pointer left here would block the owner named in the file.
    FOwnerId = ReadJSONString(AValue, "Owner", std::string());
    FOwner = nullptr;
    // The first "Type" is the class name; the kind is in a later pair of the same name.
    _Type = TCameraType::PerspectiveCamera;
    // A lookup by name yields a single pair, so all pairs are walked and any string "Type" equal
    // to "Orthographic" switches the kind. Without one the camera stays in perspective, whatever
    // it was before.
    if (AValue)
        for (const auto& pair : *AValue)
            if (pair->Name() == "Type" && pair->JsonValue()->Kind() == fmx::TJSONKind::String &&
                pair->JsonValue()->Value() == "Orthographic")
                _Type = TCameraType::OrthographicCamera;
    Target = ReadJSONString(AValue, "Target", Target);
    FOV = ReadSingle(AValue, "FOV", FOV);
    AspectRatio = ReadSingle(AValue, "AspectRatio", AspectRatio);
    NearPlane = ReadSingle(AValue, "NearPlane", NearPlane);
    FarPlane = ReadSingle(AValue, "FarPlane", FarPlane);
}

bool TCameraDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* /*AValue*/)
{
    ResolveOwnerLate(this, AModel);
    return true;
}

// ---------------------------------------------------------------- TVertexGroupDef

TVertexGroupDef::TVertexGroupDef(TCustomDef* AOwner) : TMeshDef(AOwner)
{
    // The format is taken once, at construction; a later change of the owner's format does not
    // reach the group.
    auto* mesh = dynamic_cast<TCustomMeshDef*>(AOwner);
    CreateIndexSource(mesh ? mesh->IndexFormat() : fmx::TIndexFormat::UInt32);
}

fmx::TVertexBuffer* TVertexGroupDef::VertexSource() const
{
    auto* mesh = dynamic_cast<TCustomMeshDef*>(FOwner);
    return mesh ? mesh->VertexSource() : nullptr;
}

void TVertexGroupDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    // With nothing to read there is nothing to copy, and the mesh part deals with the null itself.
    if (!AValue) return TMeshDef::FromJSON(AModel, AValue);
    // The mesh part checks indices against the node's own vertices, of which a group has none:
    // it reads a copy without the indices. The owner's vertices are read after its children, so
    // the group's indices are checked when they are handed to mesh data.
    std::unique_ptr<fmx::TJSONValue> copy = AValue->Clone();
    // The clone of an object is an object too, which is what makes this unchecked cast valid.
    auto& meshPart = static_cast<TJSONObject&>(*copy);
    // JSON allows repeated names, so removal goes on until no pair of that name is left.
    while (meshPart.RemovePair("IndexCount")) { }
    while (meshPart.RemovePair("Indices")) { }
    TMeshDef::FromJSON(AModel, &meshPart);
    // Count and indices come from AValue, because the copy has lost them. A count of zero or less,
    // or no "Indices" pair, ends the read here.
    const Integer count = ReadJSONInteger(AValue, "IndexCount", 0);
    if (count <= 0 || !AValue->GetValue("Indices")) return;
    ReadIndices(AValue, count);
}

void TVertexGroupDef::ApplyToMeshData(fmx::TMeshData* AData)
{
    if (!AData || !FIndexSource) return;
    fmx::TVertexBuffer& source = AData->GetVertexBuffer();
    // The whole list is checked before anything is handed over, so a bad index leaves AData as it
    // was. With 4 vertices, index 3 passes and index 4 raises.
    for (Integer k = 0; k < FIndexSource->GetLength(); ++k)
        if (FIndexSource->GetIndex(k) >= static_cast<Cardinal>(source.GetLength()))
            throw fmx::ERangeError(
                fmx::Format("vertex group \"%s\": index %d at position %d is out of range (%d vertices)",
                    {FId, static_cast<Int64>(FIndexSource->GetIndex(k)), static_cast<Int64>(k),
                        static_cast<Int64>(source.GetLength())}));
    // Only the indices: the mesh data keeps its vertices.
    DirtyHackApplyMeshDataBuffers(AData, nullptr, FIndexSource);
}

} // namespace vantrel
