/*
 * Builds a model definition from the JSON text of a Babylon scene. The load entry points all end
 * in LoadFromText, which parses the text, sets up one vertex cache for the whole load and passes
 * the root object on to LoadScene. Materials are read before meshes, because meshes look them up
 * by id and sub-meshes by position in FOrderedMaterials. Meshes are first read into a flat list
 * and are joined into a tree once every id is known. Small member readers treat an absent member
 * as "keep the default", while malformed numbers end the load through Fail.
 */
#include "lib/formats/babylon/babylon_model.h"

#include "framework/core/file_names.h"
#include "framework/core/streams.h"
#include "framework/core/sysutils.h"
#include "framework/json/json.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/loader.h"
#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/material_def.h"
#include "lib/formats/reader_front_end.h"

#include <algorithm>
#include <filesystem>
#include <map>

namespace vantrel {

namespace fs = std::filesystem;
using fmx::TJSONArray;
using fmx::TJSONKind;
using fmx::TJSONNumber;
using fmx::TJSONObject;
using fmx::TJSONValue;

namespace {

[[noreturn]] void Fail(const std::string& AMessage) { ThrowReaderError(AMessage); }

// Gives null both for a missing member and for one of another kind, so callers treat a wrongly
// typed list as absent. The kind test is what makes the static_cast valid.
const TJSONArray* ArrayMember(const TJSONObject& AObject, std::string_view AName)
{
    const TJSONValue* v = AObject.GetValue(AName);
    return v && v->Kind() == TJSONKind::Array ? static_cast<const TJSONArray*>(v) : nullptr;
}

const TJSONObject* ObjectMember(const TJSONObject& AObject, std::string_view AName)
{
    const TJSONValue* v = AObject.GetValue(AName);
    return v && v->Kind() == TJSONKind::Object ? static_cast<const TJSONObject*>(v) : nullptr;
}

// AValue is written only on success. Callers rely on this: they set a default first and often
// ignore the result. The dynamic_cast also covers a missing member, since casting a null pointer
// gives null.
bool NumberMember(const TJSONObject& AObject, std::string_view AName, double& AValue)
{
    const auto* n = dynamic_cast<const TJSONNumber*>(AObject.GetValue(AName));
    if (!n) return false;
    AValue = n->AsDouble();
    return true;
}

// A string member's text; a number gives its digits (ids are sometimes written as numbers).
std::string TextMember(const TJSONObject& AObject, std::string_view AName)
{
    const TJSONValue* v = AObject.GetValue(AName);
    return v && (v->Kind() == TJSONKind::String || v->Kind() == TJSONKind::Number) ? v->Value() : std::string();
}

// Prefers "id" and falls back to "name"; the result is empty when neither holds text or a number.
// LoadMeshes refuses an empty result, while lights and materials take it as it is.
std::string Identifier(const TJSONObject& AObject)
{
    std::string id = TextMember(AObject, "id");
    return id.empty() ? TextMember(AObject, "name") : id;
}

// Converts a whole array or fails: skipping a bad element would shift all later numbers and so mix
// up the coordinates. AWhat only names the array in the message.
std::vector<float> Floats(const TJSONArray& AArray, std::string_view AWhat)
{
    std::vector<float> r;
    r.reserve(size_t(AArray.Count()));
    for (const auto& e : AArray) {
        const auto* n = dynamic_cast<const TJSONNumber*>(e.get());
        if (!n) Fail("\"" + std::string(AWhat) + "\" holds an element that is no number");
        r.push_back(float(n->AsDouble()));
    }
    return r;
}

// An empty result means the member is absent or no array, because with a minimum above zero a
// present but too short array fails. For a minimum of 3, [1, 2] and [] both raise, and longer
// arrays come back whole.
std::vector<float> FloatsOf(const TJSONObject& AObject, std::string_view AName, size_t AMinimum)
{
    const TJSONArray* a = ArrayMember(AObject, AName);
    if (!a) return {};
    std::vector<float> r = Floats(*a, AName);
    if (r.size() < AMinimum)
        Fail("\"" + std::string(AName) + "\" needs " + std::to_string(AMinimum) + " numbers, " +
            std::to_string(r.size()) + " given");
    return r;
}

// Leaves AValue alone and returns false when the member is absent, so the value the caller put
// there stays as the default. Numbers after the third are ignored.
bool VectorMember(const TJSONObject& AObject, std::string_view AName, TPoint3D& AValue)
{
    const std::vector<float> v = FloatsOf(AObject, AName, 3);
    if (v.empty()) return false;
    AValue = TPoint3D(v[0], v[1], v[2]);
    return true;
}

bool ColorMember(const TJSONObject& AObject, std::string_view AName, TAlphaColorF& AValue, bool AWithAlpha)
{
    const std::vector<float> v = FloatsOf(AObject, AName, 3);
    if (v.empty()) return false;
    // The fourth number counts only when the caller asks for alpha. [0.2, 0.4, 0.6, 0.5] gives
    // alpha 0.5 with AWithAlpha and 1 without it; three numbers give 1 in both cases.
    AValue = TAlphaColorF(v[0], v[1], v[2], AWithAlpha && v.size() > 3 ? v[3] : 1.f);
    return true;
}

// Pairs a material's JSON member with the channel its texture goes to. LoadBabylonMaterial walks
// the table in order, so one more row is enough to read one more texture member.
struct TTextureSlot {
    const char* Member;
    TColorChannelDef Channel;
};
const TTextureSlot TextureSlots[] = {
    {"diffuseTexture", TColorChannelDef::Diffuse},
    {"ambientTexture", TColorChannelDef::Ambient},
    {"opacityTexture", TColorChannelDef::Opacity},
    {"reflectionTexture", TColorChannelDef::Reflection},
    {"refractionTexture", TColorChannelDef::Refraction},
    {"emissiveTexture", TColorChannelDef::Emissive},
    {"specularTexture", TColorChannelDef::Specular},
    {"bumpTexture", TColorChannelDef::Normal},
    {"lightmapTexture", TColorChannelDef::Lightmap},
};

} // namespace

// Feeds triangles to the cache's vertex and index buffers, handing the offset returned by each
// AddTriangle to the next call. Indices 0, 1, 2 are added as corners 2, 1, 0, which reverses the
// winding.
void TBabylonCache::AddTriangles(const std::vector<Integer>& AIndices)
{
    Integer offset = 0;
    // Testing i + 2 against the size, rather than i against size - 2, keeps the unsigned
    // arithmetic from wrapping on lists shorter than two.
    for (size_t i = 0; i + 2 < AIndices.size(); i += 3) {
        TTriangleID tri;
        const Integer corners[3] = {AIndices[i + 2], AIndices[i + 1], AIndices[i]};
        for (int k = 0; k < 3; ++k) {
            TVertexID& id = tri[size_t(k)];
            // The format has a single index per vertex, so the same number selects the position,
            // normal, tangent and texture coordinate. No binormals are read, hence the -1 below.
            id.Position = id.Normal = id.Tangent = corners[k];
            id.Textures.Count = 1;
            id.Textures.Indices[0] = corners[k];
            id.Binormal = -1;
        }
        offset = AddTriangle(offset, tri, Vertices(), Indices(), TVertexOrder::CCW);
    }
}

TBabylonModel::TBabylonModel(TMeshDef* AOwner, fmx::TObject* APackage) : TModelDef(AOwner, APackage) { }

// Drops only the list of pointers; the materials themselves are not owned by it.
TBabylonModel::~TBabylonModel() { FOrderedMaterials.clear(); }

void TBabylonModel::LoadFromFile(const std::string& AFileName)
{
    fmx::TFileStream stream(AFileName, fmx::fmOpenRead | fmx::fmShareDenyNone);
    LoadFromStream(&stream, AFileName);
}

// Rewinds first, so the whole stream is read wherever its position stood.
void TBabylonModel::LoadFromStream(fmx::TStream* AStream, const std::string& APath)
{
    if (AStream) AStream->SetPosition(0);
    LoadFromText(ReadModelBytes(AStream), APath);
}

void TBabylonModel::LoadFromText(std::string ABytes, const std::string& APath)
{
    SetFilename(APath);
    // The files are UTF-8 (a byte-order mark, or UTF-16 from some exporters, is converted).
    const std::string text = DecodeTextBytes(std::move(ABytes));
    std::unique_ptr<TJSONValue> root;
    try {
        root = TJSONObject::ParseJSONValue(text, true, true);
    } catch (const fmx::EJSONParseException& e) {
        // The parser's reason and offset say where the file went wrong.
        Fail("failed to read babylon json file \"" + APath + "\" - " + e.Message());
    }
    if (!root) Fail("failed to read babylon json file \"" + APath + "\"");
    // LoadScene receives the root through a static_cast, which is valid only after this kind test.
    // A file whose top level is an array stops here.
    if (root->Kind() != TJSONKind::Object) Fail("babylon file \"" + APath + "\" holds no JSON object");
    TBabylonCache cache(65535);
    // LoadMesh and LoadSubMesh use FCache without a null test, so they may run only below this
    // LoadScene call. The cache is a local of this method and must not be kept by anything that
    // outlives it.
    FCache = &cache;
    try {
        LoadScene(static_cast<const TJSONObject&>(*root));
    } catch (const EVantrelLoaderException&) {
        // Loader errors already carry their full message, so they go on unchanged instead of being
        // wrapped once more as a scene failure.
        FCache = nullptr;
        throw;
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const fmx::Exception& e) {
        FCache = nullptr;
        Fail("failed to read babylon scene - " + e.Message());
    }
    FCache = nullptr;
}

// Each list may be missing, and entries that are not objects are skipped. Materials have to come
// before meshes: with the order swapped, GetMaterial and materialIndex would have nothing to find.
void TBabylonModel::LoadScene(const TJSONObject& AScene)
{
    if (const TJSONArray* lights = ArrayMember(AScene, "lights"))
        for (const auto& e : *lights)
            if (e->Kind() == TJSONKind::Object) LoadLight(static_cast<const TJSONObject&>(*e));
    if (const TJSONArray* materials = ArrayMember(AScene, "materials"))
        for (const auto& e : *materials)
            if (e->Kind() == TJSONKind::Object) LoadBabylonMaterial(static_cast<const TJSONObject&>(*e));
    if (const TJSONArray* meshes = ArrayMember(AScene, "meshes")) LoadMeshes(*meshes);
}

void TBabylonModel::LoadLight(const TJSONObject& AValue)
{
    TLightDef* light = TLightDef::Create(this);
    light->SetId(Identifier(AValue));
    double v = 0;
    if (NumberMember(AValue, "type", v)) {
        // The fraction is cut off, so 2.0 and 2.7 both select Spot. Types 0 and 3 share Point, and
        // an unlisted number keeps the type the light was created with.
        switch (int64_t(v)) {
        case 0: light->LightType = TLightType::Point; break;
        case 1: light->LightType = TLightType::Directional; break;
        case 2: light->LightType = TLightType::Spot; break;
        case 3: light->LightType = TLightType::Point; break;
        default: break;
        }
    }
    // Without a "position" the light is placed at the origin, as VectorMember then leaves p as it
    // is.
    TPoint3D p(0, 0, 0);
    VectorMember(AValue, "position", p);
    light->SetTransform(TMatrix3D::CreateTranslation(p));
    VectorMember(AValue, "direction", light->Direction);
    if (NumberMember(AValue, "angle", v)) light->SpotCutOff = float(v);
    if (NumberMember(AValue, "exponent", v)) light->SpotExponent = float(v);
    if (NumberMember(AValue, "intensity", v)) light->Intensity = float(v);
    ColorMember(AValue, "diffuse", light->Diffuse, true);
    ColorMember(AValue, "specular", light->Specular, true);
}

void TBabylonModel::LoadBabylonMaterial(const TJSONObject& AValue)
{
    const std::string id = Identifier(AValue);
    TMaterialDef* m = AddMaterial(id, std::make_unique<TMaterialDef>(this, id));
    m->Kind = TMaterialDefKind::mkBlinnPhong;
    // Kept in file order besides being stored by id, because a sub-mesh names its material by
    // number: materialIndex 1 takes the second entry of this list.
    FOrderedMaterials.push_back(m);
    ColorMember(AValue, "ambient", m->Ambient, false);
    ColorMember(AValue, "diffuse", m->Diffuse, false);
    ColorMember(AValue, "specular", m->Specular, false);
    ColorMember(AValue, "emissive", m->Emissive, false);
    double v = 0;
    if (NumberMember(AValue, "specularPower", v)) m->SpecPow = float(v);
    for (const auto& slot : TextureSlots) {
        const TJSONObject* tex = ObjectMember(AValue, slot.Member);
        if (!tex) continue;
        // A bump texture changes the kind of the whole material, whatever other textures it has;
        // without one it stays Blinn-Phong.
        if (slot.Channel == TColorChannelDef::Normal) m->Kind = TMaterialDefKind::mkNormalMap;
        LoadBabylonTexture(*tex, m, slot.Channel);
    }
}

// Adds one texture to a channel of the material. A texture without a string "name" is passed over
// with null, but a name that leads to no usable file ends the whole load.
TTextureDef* TBabylonModel::LoadBabylonTexture(
    const TJSONObject& AValue, TMaterialDef* AMaterial, TColorChannelDef AChannel)
{
    const TJSONValue* nameValue = AValue.GetValue("name");
    if (!nameValue || nameValue->Kind() != TJSONKind::String) return nullptr;
    // The name is resolved against the model file's folder, so SetFilename must have run before;
    // LoadFromText does this first.
    const fmx::TSideFile file =
        fmx::ResolveSideFile(ModelFolderOf(Filename()), nameValue->Value(), TVantrelLoader::CurrentSideFileRoot());
    if (!file.Found())
        Fail(file.Refused.empty()
                ? "texture file \"" + ModelFolderOf(Filename()) + fmx::SlashedPath(nameValue->Value()) + "\" not found"
                : file.RefusedMessage());
    const std::string& path = file.Path;
    // With a package the asset is obtained from it by path and passed with false. Without one a
    // standalone asset is imported and released to the texture with true. The import runs before
    // the release, so a failing import still frees the asset.
    if (auto* package = dynamic_cast<TVantrelAssetsPackage*>(Package())) {
        auto* asset = dynamic_cast<TVantrelTextureAsset*>(
            package->GetOwnerAssetFromFile(dynamic_cast<TVantrelAsset*>(Asset()), 1, path));
        return AMaterial->AddTexture(AChannel, asset, false);
    }
    auto asset = std::make_unique<TVantrelTextureAsset>(nullptr);
    asset->ImportFromFile(path, {});
    return AMaterial->AddTexture(AChannel, asset.release(), true);
}

// Works in three passes: read each mesh and index its id, check the parent links, then attach.
// Links can be checked and followed only when all ids are known.
void TBabylonModel::LoadMeshes(const TJSONArray& AValue)
{
    std::vector<TBabylonMeshBufferItem> items;
    std::map<std::string, size_t> byId;
    for (const auto& e : AValue) {
        if (e->Kind() != TJSONKind::Object) continue;
        TBabylonMeshBufferItem item;
        LoadMesh(static_cast<const TJSONObject&>(*e), item);
        if (item.Id.empty()) Fail("mesh id not set: " + e->ToJSON().substr(0, 200));
        // The index stored is the place the item gets in the push_back below. A duplicate is
        // refused because a parentId could then mean either mesh.
        if (!byId.emplace(item.Id, items.size()).second) Fail("mesh id \"" + item.Id + "\" used by two meshes");
        items.push_back(std::move(item));
    }
    // Parent links may point forward; a chain that comes back to a mesh is refused.
    // Each chain is walked once: 1 marks the chain being walked, 2 a mesh known to end at the model.
    std::vector<uint8_t> state(items.size(), 0);
    // With links 0 to 2 and 1 to 2, the first walk marks 0 and 2 as done and the second stops at 2
    // at once. With 0 to 1 and 1 to 0, the walk meets mesh 0 still marked 1 and fails; a mesh
    // naming itself as parent fails in the same way. Without this check, the meshes of a cycle
    // would own each other and never reach the model.
    for (size_t i = 0; i < items.size(); ++i) {
        std::vector<size_t> path;
        for (size_t at = i;;) {
            if (state[at] == 2) break;
            if (state[at] == 1) Fail("parent links of mesh \"" + items[i].Id + "\" form a cycle");
            state[at] = 1;
            path.push_back(at);
            const auto parent = byId.find(items[at].ParentId);
            // An empty or unknown parent id ends the chain without an error; the attaching pass
            // then puts such a mesh directly under the model.
            if (parent == byId.end()) break;
            at = parent->second;
        }
        for (size_t p : path) state[p] = 2;
    }
    for (auto& item : items) {
        // MeshRef stays valid after Mesh is moved, since the object itself does not move. So the
        // items can be attached in any order, even to a parent that has already been handed to its
        // own parent.
        TMeshDef* mesh = item.MeshRef;
        mesh->SetMaterial(std::make_unique<TMaterialRefDef>());
        mesh->Material()->SetId(item.MaterialId);
        mesh->Material()->Reference = GetMaterial(item.MaterialId);
        const auto parent = byId.find(item.ParentId);
        if (parent != byId.end())
            items[parent->second].MeshRef->AddMesh(std::move(item.Mesh));
        else
            AddMesh(std::move(item.Mesh));
    }
}

// Fills AItem with one mesh and its ids but does not attach it; LoadMeshes does that later. The
// shared cache is emptied at both ends, so no vertex data or flag of one mesh reaches the next.
void TBabylonModel::LoadMesh(const TJSONObject& AValue, TBabylonMeshBufferItem& AItem)
{
    TBabylonCache& cache = *FCache;
    cache.ClearAll();
    AItem.Mesh = std::make_unique<TMeshDef>(this);
    AItem.MeshRef = AItem.Mesh.get();
    TMeshDef* mesh = AItem.MeshRef;
    AItem.Id = Identifier(AValue);
    mesh->SetId(AItem.Id);
    AItem.ParentId = TextMember(AValue, "parentId");
    AItem.MaterialId = TextMember(AValue, "materialId");

    TPoint3D position(0, 0, 0), scaling(1, 1, 1);
    VectorMember(AValue, "position", position);
    VectorMember(AValue, "scaling", scaling);
    TQuaternion3D rotation;
    // A quaternion takes precedence, and "rotation" is looked at only when there is none. A
    // quaternion array with fewer than four numbers fails instead of falling back to the angles.
    if (const std::vector<float> q = FloatsOf(AValue, "rotationQuaternion", 4); !q.empty()) {
        rotation = TQuaternion3D(TPoint3D(q[0], q[1], q[2]), q[3]);
    } else if (TPoint3D r; VectorMember(AValue, "rotation", r)) {
        // Euler angles in radians, applied about Z (roll), then X (pitch), then Y (yaw), as the
        // format's own engine composes them.
        rotation = TQuaternion3D::Create(
            TMatrix3D::CreateRotationZ(r.Z) * TMatrix3D::CreateRotationX(r.X) * TMatrix3D::CreateRotationY(r.Y));
    }
    // The leftmost matrix applies first: scale, rotate, then move. Unrotated, with scaling 2 and
    // position (5, 0, 0), the point (1, 0, 0) lands at (7, 0, 0); in the reverse order it would
    // land at (12, 0, 0). Normalising keeps a quaternion that is not of unit length from adding a
    // scale of its own.
    mesh->SetTransform(
        TMatrix3D::CreateScaling(scaling) * rotation.Normalize().ToMatrix3D() * TMatrix3D::CreateTranslation(position));

    if (const TJSONArray* a = ArrayMember(AValue, "positions")) cache.SetPositionSource(Floats(*a, "positions"));
    if (const TJSONArray* a = ArrayMember(AValue, "normals")) {
        cache.SetNormalSource(Floats(*a, "normals"));
        cache.NormalsAvailable = true;
    }
    const char* uvNames[] = {"uvs", "uvs2", "uvs3", "uvs4", "uvs5", "uvs6"};
    // The place of a name in the list is its texture set: "uvs" fills set 0 and "uvs6" set 5, with
    // two numbers per vertex.
    for (int c = 0; c < 6; ++c)
        if (const TJSONArray* a = ArrayMember(AValue, uvNames[c])) {
            const std::vector<float> uv = Floats(*a, uvNames[c]);
            if (uv.size() >= 2) cache.SetTextureSource(c, uv, false, 2);
            cache.TexCoordsAvailable = true;
        }
    if (const TJSONArray* a = ArrayMember(AValue, "colors")) cache.SetColorSource(0, Floats(*a, "colors"));

    std::vector<Integer> indices;
    if (const TJSONArray* a = ArrayMember(AValue, "indices")) {
        indices.reserve(size_t(a->Count()));
        for (const auto& e : *a) {
            const auto* n = dynamic_cast<const TJSONNumber*>(e.get());
            if (!n) Fail("\"indices\" holds an element that is no number");
            const double v = n->AsDouble();
            // The range is tested on the double, because converting a value outside the integer's
            // range is undefined. -1 fails here, while 2.9 passes and becomes 2.
            if (v < 0 || v > double(INT32_MAX)) Fail("invalid index for vertex position coordinate: " + n->Value());
            indices.push_back(Integer(v));
        }
    }
    // With "subMeshes" the triangles go into child meshes, each taking its slice of the indices,
    // and the mesh itself loads none. Otherwise the whole list becomes the mesh's own geometry.
    if (const TJSONArray* subMeshes = ArrayMember(AValue, "subMeshes")) {
        for (const auto& e : *subMeshes) LoadSubMesh(fmx::JSONCast<TJSONObject>(e.get()), mesh, indices);
    } else {
        cache.AddTriangles(indices);
        TVantrelLoader::LoadDefFromData(mesh, &cache);
        mesh->AddVertexIndexMap(cache.IndexMap(), 0);
    }
    cache.ClearAll();
}

// Makes a child mesh from a range of the parent's indices, using the vertex sources LoadMesh left
// in the cache. It must therefore run before the closing ClearAll there. With no indices, no child
// is made.
void TBabylonModel::LoadSubMesh(const TJSONObject& AValue, TMeshDef* AParent, const std::vector<Integer>& AIndices)
{
    if (!AParent || AIndices.empty()) return;
    TBabylonCache& cache = *FCache;
    // Numbering starts at 1: the sub-meshes of "box" become "box_1", "box_2" and so on. Meshes
    // linked by parentId do not disturb the count, as they are attached only after all meshes are
    // read.
    const size_t n = AParent->Meshes() ? AParent->Meshes()->size() + 1 : 1;
    auto owned = std::make_unique<TMeshDef>(AParent);
    TMeshDef* sub = owned.get();
    sub->SetId(AParent->Id() + "_" + std::to_string(n));
    AParent->AddMesh(std::move(owned));
    // What the mesh supplied holds for each of its sub-meshes.
    const bool normals = cache.NormalsAvailable, texCoords = cache.TexCoordsAvailable;
    // Clears what the previous sub-mesh built up; the two flags are put back afterwards because
    // they describe the parent's sources, which are still in use.
    cache.ClearVirtualData();
    cache.NormalsAvailable = normals;
    cache.TexCoordsAvailable = texCoords;
    double start = 0, count = 0, material = -1;
    NumberMember(AValue, "indexStart", start);
    NumberMember(AValue, "indexCount", count);
    // Clamping start first keeps the subtraction for the length from wrapping. With 36 indices, a
    // start of 30 and a count of 12 give from 30 and length 6; a start of 50 gives from 36 and
    // length 0. A missing count means no triangles.
    const size_t from = size_t(std::clamp(start, 0.0, double(AIndices.size())));
    const size_t length = size_t(std::clamp(count, 0.0, double(AIndices.size() - from)));
    cache.AddTriangles(std::vector<Integer>(
        AIndices.begin() + std::ptrdiff_t(from), AIndices.begin() + std::ptrdiff_t(from + length)));
    TVantrelLoader::LoadDefFromData(sub, &cache);
    sub->AddVertexIndexMap(cache.IndexMap(), 0);
    // The default of -1 stands for no material. Both bounds are tested on the double before it is
    // used as an index, and a number outside the list leaves the sub-mesh without a reference set
    // here.
    if (NumberMember(AValue, "materialIndex", material) && material >= 0 &&
        material < double(FOrderedMaterials.size()) && FOrderedMaterials[size_t(material)]) {
        TMaterialDef* m = FOrderedMaterials[size_t(material)];
        sub->SetMaterial(MakeMaterialRef(m));
    }
}

} // namespace vantrel
