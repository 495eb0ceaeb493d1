/*
 * Turns X3D transforms, shapes, appearances, materials and image textures into mesh and material
 * definitions of a model. Loading fills each node's fields one attribute at a time. Conversion
 * starts at a shape's ToDefinition: it adds a mesh to its owner, lets the geometry fill the cache,
 * builds the mesh from the cache and has the appearance set the material, with its textures, on
 * that mesh. The cache is handed through all these steps, so the shape clears it before and after.
 * Nodes that refer to another by USE are followed through Target(), with the node itself as the
 * fallback.
 */
#include "lib/formats/x3d/x3d_shape.h"

#include "framework/core/file_names.h"
#include "framework/core/log.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/loader.h"
#include "lib/defs/material_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"
#include "lib/defs/skeleton_def.h"
#include "lib/defs/texture_def.h"
#include "lib/formats/reader_front_end.h"
#include "lib/formats/x3d/x3d_document.h"
#include "lib/formats/x3d/x3d_geometry.h"

#include <cmath>
#include <filesystem>
#include <typeinfo>

namespace vantrel {

// MeshId adds one to the value it draws, so the first name made in a process is X3D_Mesh_1. Being
// atomic, the counter gives two loads on different threads different numbers.
std::atomic<int32_t> TVantrelX3DShape::MeshCounter{0};

// ---- transform

TVantrelX3DTransform::TVantrelX3DTransform(
    TQd_XmlDocument* ADocument, TQd_XmlNode* AParent, const std::string& ANamespace, const std::string& AName)
    : TVantrelX3DGroup(ADocument, AParent, ANamespace, AName)
{
    // Every transform starts from the same fields: their matrix is made once.
    static const TMatrix3D initial = Product(FTranslation, FScale, FRotation, FCenter);
    FTransformation = initial;
    // True from the start, so an attribute that is none of the four fields costs no matrix product
    // in LoadFromAttribute.
    FFromFields = true;
}

// Like the three setters below, this stores one field and multiplies the whole matrix anew from
// all four. A matrix given whole by SetTransformation is therefore replaced by the product of the
// fields at the next setter call.
void TVantrelX3DTransform::SetTranslation(const TPoint3D& AValue)
{
    FTranslation = AValue;
    UpdateTransformation();
}

void TVantrelX3DTransform::SetScale(const TPoint3D& AValue)
{
    FScale = AValue;
    UpdateTransformation();
}

void TVantrelX3DTransform::SetRotation(const TVector3D& AValue)
{
    FRotation = AValue;
    UpdateTransformation();
}

void TVantrelX3DTransform::SetCenter(const TPoint3D& AValue)
{
    FCenter = AValue;
    UpdateTransformation();
}

TMatrix3D TVantrelX3DTransform::Product(
    const TPoint3D& ATranslation, const TPoint3D& AScale, const TVector3D& ARotation, const TPoint3D& ACenter)
{
    const TPoint3D axis(ARotation.X, ARotation.Y, ARotation.Z);
    // An angle of 0 or an axis of length 0 both count as no turn, so a zero axis does not reach
    // CreateRotation.
    const bool turns = ARotation.W != 0 && (axis.X != 0 || axis.Y != 0 || axis.Z != 0);
    // A transform that only shifts (most of them): every product below is by 0 or 1, exact, so
    // the whole is the shift itself, its -0 become +0 in the last sum. Not so for a shift that
    // is not finite, where 0 times it is NaN.
    if (!turns && AScale.X == 1 && AScale.Y == 1 && AScale.Z == 1 && ACenter.X == 0 && ACenter.Y == 0 &&
        ACenter.Z == 0 && std::isfinite(ATranslation.X) && std::isfinite(ATranslation.Y) &&
        std::isfinite(ATranslation.Z))
        return TMatrix3D::CreateTranslation(
            TPoint3D(ATranslation.X + 0.0f, ATranslation.Y + 0.0f, ATranslation.Z + 0.0f));
    const TMatrix3D r = turns ? TMatrix3D::CreateRotation(axis, ARotation.W) : TMatrix3D::Identity();
    const TPoint3D back(-ACenter.X, -ACenter.Y, -ACenter.Z);
    // With row vectors the leftmost factor acts first. For scale 2, center (1,0,0) and translation
    // (5,0,0), the point (3,0,0) goes to (2,0,0) by the shift back, to (4,0,0) by the scale, to
    // (5,0,0) by the center and to (10,0,0) by the translation.
    return TMatrix3D::CreateTranslation(back) * TMatrix3D::CreateScaling(AScale) * r *
        TMatrix3D::CreateTranslation(ACenter) * TMatrix3D::CreateTranslation(ATranslation);
}

// Matrix and flag have to change together: LoadFromAttribute trusts the flag when it leaves out
// the product.
void TVantrelX3DTransform::UpdateTransformation()
{
    FTransformation = Product(FTranslation, FScale, FRotation, FCenter);
    FFromFields = true;
}

// Keeps the matrix exactly as given and reads translation and rotation back from it. The fields
// need not multiply to the same matrix, since a scale inside it is not split out, so FFromFields
// is dropped.
void TVantrelX3DTransform::SetTransformation(const TMatrix3D& AMatrix)
{
    FTransformation = AMatrix;
    FFromFields = false;
    // With row vectors the translation stands in the fourth row.
    FTranslation = TPoint3D(AMatrix.m41, AMatrix.m42, AMatrix.m43);
    // Axis and angle of the upper 3 x 3 part (taken as a pure rotation).
    const Single trace = AMatrix.m11 + AMatrix.m22 + AMatrix.m33;
    // The trace of a rotation is 1 + 2 cos(angle). A quarter turn about z has trace 1, which gives
    // acos(0), that is pi/2. The clamp catches rounding that leaves the value just outside -1 to
    // 1, where acos would be NaN.
    const Single angle = std::acos(std::clamp((trace - 1) / 2, -1.0f, 1.0f));
    // The differences across the diagonal point along the axis, with length 2 sin(angle). For the
    // quarter turn about z, m12 is 1 and m21 is -1, which gives (0,0,2) and, normalized, (0,0,1).
    TPoint3D axis(AMatrix.m23 - AMatrix.m32, AMatrix.m31 - AMatrix.m13, AMatrix.m12 - AMatrix.m21);
    if (axis.Length() > 1e-6f)
        axis = axis.Normalize();
    else
        axis = TPoint3D(0, 0, 1);
    FRotation = TVector3D(axis.X, axis.Y, axis.Z, angle);
    FScale = TPoint3D(1, 1, 1);
}

void TVantrelX3DTransform::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DGroup::LoadFromAttribute(AAttr);
    const TX3DName n(AAttr);
    const std::string& v = AAttr->getRawValue();
    if (n == "translation")
        FTranslation = X3DPoint3D(v);
    else if (n == "scale")
        FScale = X3DPoint3D(v, {1, 1, 1});
    else if (n == "rotation") {
        // Axis and angle; values missing leave no turn.
        const TSingleArray r = X3DFloats(v);
        FRotation = r.size() >= 4 ? TVector3D(r[0], r[1], r[2], r[3]) : TVector3D(0, 0, 1, 0);
    } else if (n == "center")
        FCenter = X3DPoint3D(v);
    else if (FFromFields)
        return; // the matrix is that of the fields already: the same product again would change nothing
    // The order of the attributes does not matter: each update multiplies all four fields, so the
    // one after the last field attribute has them all in it.
    UpdateTransformation();
}

// ---- shape

TVantrelX3DAppearance* TVantrelX3DShape::Appearance() const { return FindChild<TVantrelX3DAppearance>("Appearance"); }

TVantrelX3DGeometry* TVantrelX3DShape::Geometry() const { return find<TVantrelX3DGeometry>(); }

// The shape's own name wins. Without one, the name comes from the coordinate node inside a
// composed geometry; a shape with no geometry, or with another kind, has an empty name.
std::string TVantrelX3DShape::QualifiedComponentName() const
{
    std::string r = TVantrelX3DBounded::QualifiedComponentName();
    if (!r.empty()) return r;
    if (auto* composed = dynamic_cast<TVantrelX3DComposedGeometry*>(Geometry()))
        if (const TVantrelX3DCoordinate* coord = composed->Coordinate()) return coord->QualifiedComponentName();
    return {};
}

std::string TVantrelX3DShape::MeshId()
{
    std::string def = DEF();
    if (!def.empty()) return def;
    def = "X3D_Mesh_" + std::to_string(MeshCounter.fetch_add(1) + 1);
    // Storing the made name as the DEF is what makes a second call return the same id instead of
    // drawing another number.
    SetDEF(def);
    return def;
}

// Walks up from the parent and multiplies each transform on the right, so a point passes the
// nearest one first. With a shift of 1 inside a scale of 2, the point 0 goes to 1 and then to 2.
TMatrix3D TVantrelX3DShape::SceneTransformation() const
{
    TMatrix3D result = TMatrix3D::Identity();
    for (TQd_XmlNode* p = parent(); p; p = p->parent()) {
        if (!X3DNodeOf(p)) continue; // a plain element is neither; the casts below cost more
        // The exact type is tested first because it is cheap and spares the common case both
        // casts. Classes derived from the transform fail this test and are picked up by the last
        // cast of the loop.
        if (typeid(*p) == typeid(TVantrelX3DTransform)) {
            result = result * static_cast<TVantrelX3DTransform*>(p)->GetTransformation();
            continue;
        }
        // The scene ends the walk: what stands above it has no part in the placement.
        if (dynamic_cast<TVantrelX3DScene*>(p)) break;
        if (auto* t = dynamic_cast<TVantrelX3DTransform*>(p)) result = result * t->GetTransformation();
    }
    return result;
}

TCustomDef* TVantrelX3DShape::ToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
    TMeshDef* owner = nullptr;
    // The mesh to add to depends on what the caller hands in: an armature gives its model, a skin
    // its target mesh, and otherwise ADef must itself be a mesh. If none of these yields a mesh,
    // the reader error ends the conversion before anything is added.
    auto* armature = dynamic_cast<TArmatureDef*>(ADef);
    if (armature)
        owner = armature->GetModel();
    else if (auto* skin = dynamic_cast<TSkinDef*>(ADef))
        owner = dynamic_cast<TMeshDef*>(skin->Target());
    else
        owner = dynamic_cast<TMeshDef*>(ADef);
    if (!owner) ThrowReaderError("parent definition not TMeshDef");

    auto made = std::make_unique<TMeshDef>(owner);
    TMeshDef* mesh = made.get();
    // The owner holds the mesh from here on, and the raw pointer taken before the move is used for
    // the rest.
    owner->AddMesh(std::move(made));
    if (armature && ACache.Controller() && ACache.Controller()->Skin()) ACache.Controller()->Skin()->SetTarget(mesh);
    // Id and transform come from this node, not from the target of a USE, so each use of a shape
    // is a mesh of its own at its own place.
    mesh->SetId(MeshId());
    mesh->SetTransform(SceneTransformation());

    // A shape with USE draws its target's geometry and appearance again.
    auto* source = dynamic_cast<TVantrelX3DShape*>(Target());
    if (!source) source = this;
    // What an earlier shape left in the cache must not run into this mesh.
    ACache.Clear();
    if (TVantrelX3DGeometry* geometry = source->Geometry()) {
        auto* shared = dynamic_cast<TVantrelX3DGeometry*>(geometry->Target());
        (shared ? shared : geometry)->ToDefinition(ACache, mesh);
    }
    // Read first: the definition takes the cache's vertex list.
    const bool hasVertices = !ACache.Vertices().empty();
    TVantrelLoader::LoadDefFromData(mesh, &ACache);
    if (hasVertices) mesh->AddVertexIndexMap(ACache.IndexMap(), 0);
    if (TVantrelX3DAppearance* appearance = source->Appearance()) {
        auto* shared = dynamic_cast<TVantrelX3DAppearance*>(appearance->Target());
        (shared ? shared : appearance)->ToDefinition(ACache, mesh);
    }
    ACache.Clear();
    return mesh;
}

// ---- material, texture, appearance

void TVantrelX3DMaterial::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    // Both diffuseColor and baseColor write the same field, so if a node carries both, the later
    // attribute stays.
    TVantrelX3DDefinition::LoadFromAttribute(AAttr);
    const TX3DName n(AAttr);
    const std::string& v = AAttr->getRawValue();
    // A physical material's base colour is the diffuse colour here.
    if (n == "diffusecolor" || n == "basecolor")
        DiffuseColor = X3DColor(v);
    else if (n == "specularcolor")
        SpecularColor = X3DColor(v);
    else if (n == "emissivecolor")
        EmissiveColor = X3DColor(v);
    else if (n == "ambientintensity")
        AmbientIntensity = Single(X3DDouble(v, AAttr->name()));
    else if (n == "shininess")
        Shininess = Single(X3DDouble(v, AAttr->name()));
    else if (n == "transparency")
        Transparency = Single(X3DDouble(v, AAttr->name()));
}

void TVantrelX3DImageTexture::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DTexture::LoadFromAttribute(AAttr);
    if (TX3DName(AAttr) != "url") return;
    FUrls = X3DStrings(AAttr->getRawValue());
    // The entries are dealt out by position alone, whatever they hold: the second goes to
    // FFilename and the third to FPath. A shorter list leaves the remaining fields untouched.
    std::string* fields[] = {&FUrl, &FFilename, &FPath};
    for (size_t i = 0; i < 3 && i < FUrls.size(); ++i) *fields[i] = FUrls[i];
}

TCustomDef* TVantrelX3DImageTexture::ToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
    auto* material = dynamic_cast<TMaterialDef*>(ADef);
    return material ? AddToMaterial(ACache, material, TColorChannelDef::Diffuse) : nullptr;
}

TCustomDef* TVantrelX3DImageTexture::AddToMaterial(
    TX3DCache& ACache, TMaterialDef* AMaterial, TColorChannelDef AChannel)
{
    TMaterialDef* material = AMaterial;
    TVantrelX3DDocument* doc = X3DDocument();
    const std::string folder = fmx::ExtractFilePath(doc ? doc->ModelFilename() : std::string());
    std::string found, refused;
    const std::string root = TVantrelLoader::CurrentSideFileRoot();
    // The urls are alternatives in order of preference, and the first that resolves to a file is
    // used. Empty entries and inline "data:" urls name no file and are passed over.
    for (const std::string& url : FUrls) {
        if (url.empty() || url.rfind("data:", 0) == 0) continue;
        const fmx::TSideFile file = fmx::ResolveSideFile(folder, url, root);
        if (file.Found()) {
            found = file.Path;
            break;
        }
        // Only the first refusal is kept, for the one warning below. A later entry that resolves
        // makes it void, as the warning is reported only when nothing was found.
        if (refused.empty()) refused = file.RefusedMessage();
    }
    if (found.empty()) {
        if (!refused.empty())
            TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::SideFile, "<WARNING> " + refused,
                FUrls.empty() ? std::string() : FUrls.front());
        return nullptr;
    }
    // With a package the asset comes from there and is added with false as the last argument;
    // without one it is made here and its pointer is given up to the material with true.
    if (TVantrelAssetsPackage* package = ACache.Package()) {
        auto* asset = dynamic_cast<TVantrelTextureAsset*>(package->GetOwnerAssetFromFile(nullptr, 1, found));
        return asset ? material->AddTexture(AChannel, asset, false) : nullptr;
    }
    auto asset = std::make_unique<TVantrelTextureAsset>(nullptr);
    // Imported while the unique_ptr still holds the asset, so an import that throws frees it.
    asset->ImportFromFile(found, {});
    return material->AddTexture(AChannel, asset.release(), true);
}

void TVantrelX3DTextureTransform::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DNode::LoadFromAttribute(AAttr);
    const TX3DName n(AAttr);
    const std::string& v = AAttr->getRawValue();
    if (n == "translation")
        Translation = X3DPointF(v);
    else if (n == "scale")
        Scale = X3DPointF(v, {1, 1});
    else if (n == "rotation")
        Rotation = Single(X3DDouble(v, AAttr->name()));
}

TVantrelX3DMaterial* TVantrelX3DAppearance::Material() const
{
    if (auto* material = FindChild<TVantrelX3DMaterial>("Material")) return material;
    return FindChild<TVantrelX3DMaterial>("PhysicalMaterial");
}

namespace {

// X3D 4 holds a material's textures inside the material node, each under the field its
// "containerField" names: the colour map as "diffuseTexture" (a physical material's
// "baseTexture") and the normal map as "normalTexture".
TVantrelX3DImageTexture* MaterialTexture(
    const TVantrelX3DMaterial& AMaterial, std::initializer_list<const char*> AFields)
{
    if (!AMaterial.nodes()) return nullptr;
    for (TQd_XmlElement* child : *AMaterial.nodes()) {
        auto* texture = dynamic_cast<TVantrelX3DImageTexture*>(child);
        if (!texture) continue;
        // The field decides, not the position: a texture that names another field is passed over
        // even if it is the only one.
        const std::string field = texture->attribute_raw("containerField");
        for (const char* f : AFields)
            if (field == f) {
                // The field name is read from the node inside the material, but the picture comes
                // from the node it refers to, so one texture can serve in different roles.
                auto* shared = dynamic_cast<TVantrelX3DImageTexture*>(texture->Target());
                return shared ? shared : texture;
            }
    }
    return nullptr;
}

} // namespace

TVantrelX3DImageTexture* TVantrelX3DAppearance::ImageTexture() const
{
    return FindChild<TVantrelX3DImageTexture>("ImageTexture");
}

TVantrelX3DTextureTransform* TVantrelX3DAppearance::TextureTransform() const
{
    return FindChild<TVantrelX3DTextureTransform>("TextureTransform");
}

TCustomDef* TVantrelX3DAppearance::ToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
    TVantrelX3DMaterial* node = Material();
    if (!node) return nullptr;
    auto* mesh = dynamic_cast<TMeshDef*>(ADef);
    TModelDef* model = mesh ? mesh->GetModel() : nullptr;
    if (!model) ThrowReaderError("Appearance: no mesh to give the material to");
    auto* source = dynamic_cast<TVantrelX3DMaterial*>(node->Target());
    if (!source) source = node;

    // One material per material node: a shared appearance or material is made once.
    TMaterialDef*& material = ACache.MaterialsByNode()[source];
    // The variable is a reference into the cache's map, so the assignments below also record the
    // material for the next appearance with the same material node.
    if (!material) {
        std::string id = source->DEF();
        if (!id.empty()) material = model->GetMaterial(id); // the same DEF given twice names one material
        if (!material) {
            // A DEF that is still free ends this loop at once and is kept. Without a DEF the
            // numbers are tried in turn: if the model already has X3D_Material_1, the name becomes
            // X3D_Material_2.
            for (int n = 1; id.empty() || model->GetMaterial(id); ++n) id = "X3D_Material_" + std::to_string(n);
            auto made = std::make_unique<TMaterialDef>(model, id);
            made->Kind = TMaterialDefKind::mkColor;
            const TAlphaColorF& d = source->DiffuseColor;
            // Transparency is the reverse of alpha: 0.25 gives an alpha of 0.75.
            made->Diffuse = TAlphaColorF(d.R, d.G, d.B, 1 - source->Transparency);
            const Single a = source->AmbientIntensity;
            made->Ambient = TAlphaColorF(a, a, a, 1);
            made->Emissive = source->EmissiveColor;
            made->Specular = source->SpecularColor;
            made->SpecPow = source->Shininess;
            material = model->AddMaterial(id, std::move(made));
            // A texture directly in the appearance takes precedence over a colour map held inside
            // the material node; the second is looked for only when the first is absent.
            if (TVantrelX3DImageTexture* texture = ImageTexture()) {
                material->Kind = TMaterialDefKind::mkDefault;
                auto* shared = dynamic_cast<TVantrelX3DImageTexture*>(texture->Target());
                (shared ? shared : texture)->ToDefinition(ACache, material);
            } else if (TVantrelX3DImageTexture* colour = MaterialTexture(*source, {"diffuseTexture", "baseTexture"})) {
                material->Kind = TMaterialDefKind::mkDefault;
                colour->AddToMaterial(ACache, material, TColorChannelDef::Diffuse);
            }
            // The kind changes to mkNormalMap only once a normal texture has really been added,
            // whatever kind the colour map has set.
            if (TVantrelX3DImageTexture* normal = MaterialTexture(*source, {"normalTexture"}))
                if (normal->AddToMaterial(ACache, material, TColorChannelDef::Normal))
                    material->Kind = TMaterialDefKind::mkNormalMap;
        }
    }
    mesh->SetMaterial(MakeMaterialRef(material));
    return mesh->Material();
}

// ---- nodes that are kept only

TVantrelX3DNavigationInfo* TVantrelX3DScene::NavigationInfo() const
{
    return FindChild<TVantrelX3DNavigationInfo>("NavigationInfo");
}

void TVantrelX3DNavigationInfo::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DNode::LoadFromAttribute(AAttr);
    const TX3DName n(AAttr);
    const std::string& v = AAttr->getRawValue();
    if (n == "headlight")
        Headlight = X3DBool(v, AAttr->name());
    else if (n == "visibilitylimit")
        VisibilityLimit = X3DDouble(v, AAttr->name());
    else if (n == "type")
        _Type = v;
    else if (n == "avatarsize")
        AvatarSize = X3DPoint3D(v);
}

void TVantrelX3DBackground::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DDefinition::LoadFromAttribute(AAttr);
    const TX3DName n(AAttr);
    if (n == "groundcolor")
        GroundColor = X3DColor(AAttr->getRawValue());
    else if (n == "skycolor")
        SkyColor = X3DColor(AAttr->getRawValue());
}

void TVantrelX3DMetaData::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DNode::LoadFromAttribute(AAttr);
    const TX3DName n(AAttr);
    if (n == "name")
        Name = AAttr->getRawValue();
    else if (n == "content")
        Content = AAttr->getRawValue();
}

TVantrelX3DMetaData* TVantrelX3DHeader::AddMetaData(const std::string& AName, const std::string& AContent)
{
    auto* meta = new TVantrelX3DMetaData(document(), this, "", "meta"); // held by this header
    // The values go in as XML attributes, the form that LoadFromAttribute reads, and are not
    // written to Name and Content here.
    meta->addAttribute("name", AName);
    meta->addAttribute("content", AContent);
    return meta;
}

} // namespace vantrel
