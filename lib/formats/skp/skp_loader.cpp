/*
 * Turns a SketchUp file into a tree of mesh definitions by calling the vendor's C library through
 * a table of entry points. The registered reader makes a model, and the model opens the file by
 * its name, reads the materials and then walks the entity lists: the faces of a list become one
 * mesh, while a group or component instance becomes a node with its own transformation, whose
 * entities are walked the same way. Materials have to come first, because meshes find theirs by
 * name in the model. One vertex cache is passed through the whole walk and emptied after each face
 * mesh, so it holds the faces of a single entity list at a time. Scope objects release the
 * library's handles when a failure throws.
 */
#include "lib/formats/skp/skp_loader.h"

#include "framework/core/log.h"
#include "framework/core/streams.h"
#include "framework/graphics/bitmap.h"
#include "lib/assets/assets_manager.h"
#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/texture_def.h"
#include "lib/defs/vertex_cache.h"
#include "lib/formats/reader_front_end.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace vantrel {

namespace {

// Handed to BeginModelRead by each load, and set back to 0 when the reader is registered anew.
std::atomic<int32_t> ModelCounter{0};
// Owns the registered reader; being non-null also tells the two unit functions below that
// registration has taken place.
std::unique_ptr<TVantrelLoaderSKP> Instance;

// Entries of this table can be null. Code that may throw goes through SU_CALL, while the
// destructors below test the pointer themselves, since throwing from a destructor would end the
// program.
const TSKPEntryPoints& SU() { return TSKP::API(); }

// An entry point the load calls; one the library lacks ends the load, naming it.
#define SU_CALL(AName) TSKP::Required(SU().AName, #AName)

// The raw code is converted to TSUResult before it is compared, so callers should test codes
// through this function or make the same conversion.
bool Failed(TSUCode ACode) { return TSUResult(ACode) != SU_ERROR_NONE; }

// Throws on failure, so a caller that already holds a library handle needs a scope object around
// it before it calls this.
void Check(TSUCode ACode, const char* AMessage)
{
    if (Failed(ACode)) ThrowReaderError(AMessage);
}

// "<message>: <handle> = <code>" as the material and texture failures report it.
void CheckHandle(TSUCode ACode, const char* AMessage, const void* AHandle)
{
    if (Failed(ACode))
        ThrowReaderError(std::string(AMessage) + ": " + std::to_string(reinterpret_cast<uintptr_t>(AHandle)) + " = " +
            std::to_string(int(TSUResult(ACode))));
}

// Library counts sized the buffers the library fills: a count that cannot be a real list ends
// the load instead of an allocation of that size.
constexpr int MaxInstanceDepth = 64;

// 2^28 is 268,435,456 entries; a list of that many 8-byte handles would already take 2 GiB.
constexpr size_t MaxListCount = size_t(1) << 28;

// Returns the count unchanged so that the check can sit inside the expression that sizes a vector.
// Zero and exactly MaxListCount pass; one more throws.
size_t CheckedCount(size_t ACount, const char* AWhat)
{
    if (ACount > MaxListCount)
        ThrowReaderError(
            std::string("SketchUp API returned an implausible ") + AWhat + " count: " + std::to_string(ACount));
    return ACount;
}

// Gives the 1-based number the next child will have, so it must be asked before that child is
// added: a parent with two children gives 3, one without a list gives 1. Face meshes, groups and
// instances under one parent share this numbering.
int32_t ChildNumber(const TMeshDef* AParent)
{
    const auto* children = AParent->Meshes();
    return children ? int32_t(children->size()) + 1 : 1;
}

// The parent takes ownership; the plain pointer is fetched before the move, which leaves AMesh
// empty, and lets the caller go on filling the mesh.
TMeshDef* AddChildMesh(TMeshDef* AParent, std::unique_ptr<TMeshDef> AMesh)
{
    TMeshDef* mesh = AMesh.get();
    AParent->AddMesh(std::move(AMesh));
    return mesh;
}

// Releases the mesh helper of one face at the end of its loop pass, also when a check in between
// throws. LoadFaces requires the release entry point before it creates the helper, so the pointer
// test here only keeps the destructor from calling null.
struct TMeshHelperScope {
    PSUMeshHelperRef Helper = nullptr;
    ~TMeshHelperScope()
    {
        if (Helper && SU().SUMeshHelperRelease) SU().SUMeshHelperRelease(&Helper);
    }
};

} // namespace

// ---------------------------------------------------------------- loader

TVantrelLoaderSKP::TVantrelLoaderSKP() { FLoadFromStreamAllowed = false; }

// The stream is only passed along; the file that gets opened is the one named by
// AOptions.FileInfo.PathOrUID.
TModelDefPtr TVantrelLoaderSKP::LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    TVantrelCurrentLoaderScope scope(this, AOptions);
    // The partly built model is freed when the read fails.
    std::unique_ptr<TSKPModel> model = std::make_unique<TSKPModel>(nullptr, AOptions.Package);
    BeginModelRead(*model, AOptions, "SketchUp", ModelCounter);
    model->LoadFromStream(AStream, AOptions.FileInfo.PathOrUID);
    EndModelRead(*model, AOptions);
    // Ownership passes to the caller only here, after EndModelRead; until then the unique_ptr
    // frees the model if anything throws.
    return TModelDefPtr(model.release());
}

// A second call without a finalisation in between does nothing, so the reader is registered once.
void InitializeSKPLoaderUnit()
{
    if (Instance) return;
    ModelCounter = 0;
    Instance = std::make_unique<TVantrelLoaderSKP>();
    RegisterReader(".skp", Instance.get());
}

// The registry was given a plain pointer, so the reader is unregistered before it is destroyed.
// Calling this without an initialisation does nothing.
void FinalizeSKPLoaderUnit()
{
    if (!Instance) return;
    UnregisterReader(".skp", Instance.get());
    Instance.reset();
}

// ---------------------------------------------------------------- model

TSKPModel::TSKPModel(TMeshDef* AOwner, fmx::TObject* APackage) : TModelDef(AOwner, APackage)
{
    const std::string id = "skp_default_material";
    // FDefaultMaterial only borrows the material, which AddMaterial took over. It exists before
    // any file is read, so unpainted geometry has something to refer to throughout the load.
    FDefaultMaterial = static_cast<TSKPMaterialDef*>(AddMaterial(id, std::make_unique<TSKPMaterialDef>(this, id)));
}

// Clears the borrowed pointer only; the material itself goes with the model's materials.
TSKPModel::~TSKPModel() { FDefaultMaterial = nullptr; }

// Loads in a fixed order: library, model file, materials, then the root entities with the model
// itself as parent. The guards rely on C++ destroying locals in reverse order: the model handle is
// released first and the library is let go after it, as releasing needs the library's entry
// points.
void TSKPModel::LoadFromStream(fmx::TStream*, const std::string& AFilename)
{
    TSKP::Initialize();
    // Declared after Initialize has returned, so Terminate is not called for an initialisation
    // that threw, and before the model's guard, so that it runs last.
    struct TTerminate {
        ~TTerminate() { TSKP::Terminate(); }
    } terminate;

    FHandle = nullptr;
    uint8_t status = 0;
    // What is made must be released again: the release is checked before the make.
    (void)SU_CALL(SUModelRelease);
    const TSUCode code = SU_CALL(SUModelCreateFromFileWithStatus)(&FHandle, AFilename.c_str(), &status);
    if (Failed(code)) ThrowReaderError("Loading SKP model failed : " + TSKP::SUResultToString(code));
    // The library's model is released on every way out: it goes with the library anyway, and
    // a failed read must not leave it behind in a library that stays loaded elsewhere.
    struct TRelease {
        PSUModelRef* Handle;
        ~TRelease()
        {
            if (*Handle && SU().SUModelRelease) SU().SUModelRelease(Handle);
            *Handle = nullptr;
        }
    } release{&FHandle};

    // Has to precede the geometry: LinkMaterial only looks names up, and with an empty material
    // list it would find none of them and leave the meshes unlinked.
    LoadMaterials();
    PSUEntitiesRef entities = nullptr;
    Check(SU_CALL(SUModelGetEntities)(FHandle, &entities), "failed to read entities from model");
    // One cache serves all meshes of the load. That works because LoadFaces fills and clears it
    // completely before the walk goes down into nested groups and instances.
    TVertexCache cache(65535);
    LoadFaces(cache, this, entities);
    LoadGroups(cache, this, entities);
    LoadInstances(cache, this, entities);
}

// A count that cannot be read is treated like a count of zero: the load goes on without materials
// from the file.
void TSKPModel::LoadMaterials()
{
    size_t count = 0;
    if (Failed(SU_CALL(SUModelGetNumAllMaterials)(FHandle, &count)) || count == 0) return;
    std::vector<PSUMaterialRef> list(CheckedCount(count, "material"), nullptr);
    size_t written = 0;
    SU_CALL(SUModelGetAllMaterials)(FHandle, count, list.data(), &written);
    // Stops at the smaller of the two counts: with 5 materials announced and 3 written, 3 are
    // loaded and the null entries behind them are left alone.
    for (size_t i = 0; i < std::min(written, count); ++i) LoadMaterial(list[i]);
}

// Reads the properties through the handle, then files the material under its name, which is the
// key LinkMaterial uses later. A failed property read ends the load and reports the handle and the
// result code.
TSKPMaterialDef* TSKPModel::LoadMaterial(PSUMaterialRef AMatRef)
{
    uint8_t type = 0, ownerType = 0, useOpacity = 0;
    double opacity = 1;
    TSUColor color;
    CheckHandle(SU_CALL(SUMaterialGetType)(AMatRef, &type), "failed to read material type", AMatRef);
    CheckHandle(SU_CALL(SUMaterialGetOwnerType)(AMatRef, &ownerType), "failed to read material owner type", AMatRef);
    CheckHandle(SU_CALL(SUMaterialGetUseOpacity)(AMatRef, &useOpacity), "failed to read material use-opacity", AMatRef);
    CheckHandle(SU_CALL(SUMaterialGetOpacity)(AMatRef, &opacity), "failed to read material opacity", AMatRef);
    CheckHandle(SU_CALL(SUMaterialGetColor)(AMatRef, &color), "failed to read color of material", AMatRef);

    std::string name;
    TSKP::GetString(name, [&](PSUStringRef* s) { SU_CALL(SUMaterialGetName)(AMatRef, s); });
    // The first material of a name wins: a later one adds nothing to the model and its properties
    // are dropped. The cast gives null if the existing material is of another class.
    if (TMaterialDef* existing = GetMaterial(name)) {
        fmx::Log.d("skp material \"%s\" already exists", {name});
        return dynamic_cast<TSKPMaterialDef*>(existing);
    }
    auto* material = static_cast<TSKPMaterialDef*>(AddMaterial(name, std::make_unique<TSKPMaterialDef>(this, name)));
    // Values from 0.999 up count as opaque, so 0.9995 leaves the opacity fields as they were made,
    // while 0.5 sets both. The flag has to be set as well; an opacity without it is ignored.
    if (useOpacity && opacity < 0.999) {
        material->UseOpacity = true;
        material->Opacity = Single(opacity);
    }
    // Type 0 gives a plain colour; types 1 and 2 give a lit material with the colour as diffuse
    // and, where there is one, a texture. Another type keeps the kind and diffuse the definition
    // was made with.
    if (type == 0) {
        material->Kind = TMaterialDefKind::mkColor;
        material->Diffuse = color.ToAlphaColorF();
    } else if (type == 1 || type == 2) {
        material->Kind = TMaterialDefKind::mkLambert;
        material->Diffuse = color.ToAlphaColorF();
        LoadTexture(AMatRef, material);
    }
    return material;
}

// Copies the library's pixels into a bitmap, encodes that as JPEG in memory and attaches the
// result to the material's diffuse channel.
void TSKPModel::LoadTexture(PSUMaterialRef AMatRef, TSKPMaterialDef* AMaterial)
{
    if (!AMatRef || !AMaterial) return;
    PSUTextureRef texture = nullptr;
    const TSUCode code = SU_CALL(SUMaterialGetTexture)(AMatRef, &texture);
    // Having no texture is a normal case, reported either as SU_ERROR_NO_DATA or as success with a
    // null handle; the material then keeps its diffuse colour alone. Other failures throw.
    if (TSUResult(code) == SU_ERROR_NO_DATA || (!Failed(code) && !texture)) return;
    if (Failed(code)) ThrowReaderError("failed to read face material reference");

    std::string name;
    TSKP::GetString(name, [&](PSUStringRef* s) { SU_CALL(SUTextureGetFileName)(texture, s); });

    PSUImageRepRef rep = nullptr;
    (void)SU_CALL(SUImageRepRelease);
    CheckHandle(SU_CALL(SUImageRepCreate)(&rep), "failed to create image rep for texture", AMatRef);
    // Releases the image rep if a later step throws. The normal path disarms it and releases the
    // rep itself, so that the result of that release can be checked.
    struct TRepRelease {
        PSUImageRepRef* Rep;
        PSUMaterialRef Mat;
        bool Armed = true;
        ~TRepRelease()
        {
            if (Armed && SU().SUImageRepRelease) SU().SUImageRepRelease(Rep);
        }
    } release{&rep, AMatRef};

    size_t width = 0, height = 0;
    CheckHandle(SU_CALL(SUTextureGetImageRep)(texture, &rep), "failed to read texture image rep of material", AMatRef);
    CheckHandle(
        SU_CALL(SUImageRepGetPixelDimensions)(rep, &width, &height), "failed to read image rep dimensions", AMatRef);
    // Bounds the colour buffer (256 MB) before it is allocated for the library to fill.
    constexpr size_t MaxSide = 1 << 15, MaxPixels = size_t(1) << 26;
    // The sides are tested before the product, which therefore stays at or below 2^30 and cannot
    // overflow. 8192 x 8192 is exactly 2^26 pixels and passes; 32768 x 4096 has permitted sides
    // but 2^27 pixels and is refused.
    if (width == 0 || height == 0 || width > MaxSide || height > MaxSide || width * height > MaxPixels)
        ThrowReaderError("texture \"" + name + "\" has invalid dimensions " + std::to_string(width) + " x " +
            std::to_string(height));
    std::vector<TSUColor> colors(width * height);
    CheckHandle(SU_CALL(SUImageRepGetDataAsColors)(rep, colors.data()), "failed to read image rep colors", AMatRef);

    fmx::TBitmap bitmap{int32_t(width), int32_t(height)};
    fmx::TBitmapData data;
    bool mapped = false;
    // A bitmap that cannot be mapped does not end the load: the material gets a texture definition
    // without an asset further down.
    if (bitmap.Map(fmx::TMapAccess::Write, data)) {
        // Colours lie row by row without padding: in an image 4 wide, column 1 of row 2 is entry 2
        // * 4 + 1 = 9.
        for (size_t i = 0; i < height; ++i)
            for (size_t j = 0; j < width; ++j)
                data.SetPixel(int32_t(j), int32_t(i), colors[i * width + j].ToAlphaColor());
        bitmap.Unmap(data);
        mapped = true;
    }

    // Disarmed before the call: if the check on the next line throws, the guard must not release
    // the same image rep a second time.
    release.Armed = false;
    CheckHandle(SU_CALL(SUImageRepRelease)(&rep), "failed to release image rep of texture", AMatRef);

    // The texture's definition keeps the id the library gives; its pixels are encoded in
    // memory, so nothing named after the file is written to a shared folder.
    TTextureDef* def = nullptr;
    if (mapped) {
        fmx::TMemoryStream stream;
        bitmap.SaveToStream(stream, "jpg");
        // Saving leaves the position behind the written data; the import needs to start at the
        // first byte.
        stream.SetPosition(0);
        auto asset = std::make_unique<TVantrelTextureAsset>(nullptr);
        asset->ImportFromStream(name + ".jpg", &stream, {TAssetImportFlag::Cached});
        def = AMaterial->AddTexture(TColorChannelDef::Diffuse, asset.release(), true);
    } else {
        def = AMaterial->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
    }
    def->SetId(name);
}

// Merges the faces of one entity list into a single child mesh of AParent and returns it, or null
// when there are no faces. The mesh carries one material when at most one is used; with several,
// each material gets a vertex group with its own index list instead. ACache must be empty on entry
// and is empty again on a normal return.
TMeshDef* TSKPModel::LoadFaces(TVertexCache& ACache, TMeshDef* AParent, PSUEntitiesRef AEntities)
{
    size_t faceCount = 0;
    Check(SU_CALL(SUEntitiesGetNumFaces)(AEntities, &faceCount), "failed to facecount from entities");
    if (faceCount == 0) return nullptr;
    std::vector<PSUFaceRef> faces(CheckedCount(faceCount, "face"), nullptr);
    size_t written = 0;
    Check(SU_CALL(SUEntitiesGetFaces)(AEntities, faceCount, faces.data(), &written), "failed to faces from entities");
    faces.resize(std::min(written, faceCount));

    // Triangles (positions in the cache's list) per front material, in first-use order; the
    // null material collects the faces without one.
    std::vector<std::pair<PSUMaterialRef, std::vector<size_t>>> materialMap;
    // Finds a material's triangle list or appends a new one. The reference holds only until
    // another entry is appended, as the vector may then move its elements; the loop below uses it
    // at once and drops it.
    auto entryOf = [&](PSUMaterialRef AMat) -> std::vector<size_t>& {
        for (auto& entry : materialMap)
            if (entry.first == AMat) return entry.second;
        return materialMap.emplace_back(AMat, std::vector<size_t>{}).second;
    };

    for (PSUFaceRef face : faces) {
        PSUMaterialRef material = nullptr;
        // SU_ERROR_NO_DATA means an unpainted face, not a failure.
        const TSUCode code = SU_CALL(SUFaceGetFrontMaterial)(face, &material);
        if (TSUResult(code) == SU_ERROR_NO_DATA)
            material = nullptr;
        else if (Failed(code))
            ThrowReaderError("failed to read face material reference");

        TMeshHelperScope helper;
        (void)SU_CALL(SUMeshHelperRelease);
        Check(SU_CALL(SUMeshHelperCreate)(&helper.Helper, face), "failed to retrieve mesh helper for face");
        size_t vertexCount = 0;
        Check(SU_CALL(SUMeshHelperGetNumVertices)(helper.Helper, &vertexCount), "failed to retrieve vertex count");
        // Called for its check alone, before the lists below are sized by the count.
        CheckedCount(vertexCount, "vertex");
        std::vector<TSUPoint3D> points(vertexCount), stq(vertexCount);
        std::vector<TSUVector3D> normals(vertexCount);
        size_t got = 0;
        Check(SU_CALL(SUMeshHelperGetVertices)(helper.Helper, vertexCount, points.data(), &got),
            "failed to retrieve triangle vertices");
        Check(SU_CALL(SUMeshHelperGetNormals)(helper.Helper, vertexCount, normals.data(), &got),
            "failed to retrieve triangle normals");
        Check(SU_CALL(SUMeshHelperGetFrontSTQCoords)(helper.Helper, vertexCount, stq.data(), &got),
            "failed to retrieve triangle stq coordinates");
        // Translate the face's own vertex numbers, which start at 0 for each face, into the entry
        // numbers the shared cache returned. Without them the triangles of a second face would
        // point at the vertices of the first.
        std::vector<Integer> posIdx(vertexCount), normIdx(vertexCount), texIdx(vertexCount);
        for (size_t v = 0; v < vertexCount; ++v) {
            posIdx[v] = ACache.AddPositionSource(points[v].ToPoint3D());
            normIdx[v] = ACache.AddNormalSource(normals[v].ToPoint3D());
            texIdx[v] = ACache.AddTextureSource(0, stq[v].ToPointF(), false);
        }

        size_t triangleCount = 0;
        Check(SU_CALL(SUMeshHelperGetNumTriangles)(helper.Helper, &triangleCount), "failed to retrieve triangle count");
        CheckedCount(triangleCount, "triangle");
        // Three indices per triangle: the corners of triangle 2 are entries 6, 7 and 8.
        std::vector<size_t> indices(triangleCount * 3);
        Check(SU_CALL(SUMeshHelperGetVertexIndices)(helper.Helper, indices.size(), indices.data(), &got),
            "failed to retrieve triangle indices");
        // A face whose triangulation names a vertex it does not have is refused, not read
        // past its lists.
        for (size_t index : indices)
            if (index >= vertexCount)
                ThrowReaderError("face triangle index " + std::to_string(index) + " out of range (" +
                    std::to_string(vertexCount) + " vertices)");

        // Remembers where this face's triangles begin in the cache's list. With 10 triangles
        // already there and 2 added, positions 10 and 11 go to the face's material; reading the
        // range back from the list avoids assuming how many AddTriangle appended.
        const size_t first = ACache.Indices().size();
        for (size_t t = 0; t < triangleCount; ++t) {
            TTriangleID triangle;
            for (int c = 0; c < 3; ++c) {
                const size_t v = indices[t * 3 + c];
                TVertexID& id = triangle[c];
                id.Position = posIdx[v];
                id.Normal = normIdx[v];
                id.Textures.Count = 1;
                id.Textures.Indices[0] = texIdx[v];
            }
            ACache.AddTriangle(0, triangle, ACache.Vertices(), ACache.Indices(), TVertexOrder::CCW);
        }
        std::vector<size_t>& list = entryOf(material);
        for (size_t t = first; t < ACache.Indices().size(); ++t) list.push_back(t);
    }

    auto owned = std::make_unique<TMeshDef>(AParent);
    owned->SetId(Id() + "_" + std::to_string(ChildNumber(AParent)));
    TMeshDef* mesh = AddChildMesh(AParent, std::move(owned));

    // Counts distinct materials, not faces: front materials A, A, none, B make three entries in
    // the map and a painted count of 2, which leads to vertex groups.
    size_t painted = 0;
    for (const auto& entry : materialMap) painted += entry.first ? 1 : 0;

    std::vector<std::pair<PSUMaterialRef, TTriangleIndexArray>> groups;
    if (painted == 0) {
        mesh->SetMaterialReference(FDefaultMaterial);
    } else if (painted == 1) {
        // The unpainted faces share the one material.
        for (const auto& entry : materialMap)
            if (entry.first) LinkMaterial(mesh, entry.first);
    } else {
        // The map holds positions in the cache's list, so the index triples are copied out here,
        // before ClearAll below empties that list.
        for (const auto& entry : materialMap) {
            TTriangleIndexArray triangles;
            triangles.reserve(entry.second.size());
            for (size_t t : entry.second) triangles.push_back(ACache.Indices()[t]);
            groups.emplace_back(entry.first, std::move(triangles));
        }
        // Unpainted faces go last, into a group of the default material: without a group of
        // their own they would not be drawn.
        std::stable_partition(groups.begin(), groups.end(), [](const auto& g) { return g.first != nullptr; });
    }

    // The mesh takes its data from the cache first, then the cache is cleared; otherwise the next
    // face mesh would contain these triangles as well.
    TVantrelLoader::LoadDefFromData(mesh, &ACache);
    ACache.ClearAll();

    int number = 0;
    // The groups hold indices into the vertices of the mesh just filled and bring no vertices of
    // their own. With no groups, the case of at most one material, the loop does nothing.
    for (const auto& [material, triangles] : groups) {
        auto groupOwned = std::make_unique<TVertexGroupDef>(mesh);
        TVertexGroupDef* group = groupOwned.get();
        group->SetId(mesh->Id() + "_VertexGroup" + std::to_string(++number));
        fmx::TIndexBuffer* target = group->IndexSource();
        // Sized once for three indices per triangle, so 4 triangles give 12 entries, and k runs
        // through exactly that range.
        target->SetLength(int32_t(triangles.size() * 3));
        int32_t k = 0;
        for (const TTriangleIndex& t : triangles)
            for (Cardinal i : t) target->SetIndex(k++, i);
        mesh->AddMesh(std::move(groupOwned));
        if (material)
            LinkMaterial(group, material);
        else
            group->SetMaterialReference(FDefaultMaterial);
    }
    return mesh;
}

// Goes from the library's handle to the model's material by way of the name. A name the model does
// not know is logged and leaves the mesh's present reference alone; it does not end the load.
void TSKPModel::LinkMaterial(TMeshDef* AMesh, PSUMaterialRef AMatRef)
{
    if (!AMesh || !AMatRef) return;
    std::string name;
    TSKP::GetString(name, [&](PSUStringRef* s) { SU_CALL(SUMaterialGetName)(AMatRef, s); });
    TMaterialDef* material = GetMaterial(name);
    if (!material) {
        fmx::Log.d("material reference not found: %s", {name});
        return;
    }
    AMesh->SetMaterialReference(material);
}

// Applies the material set on a group or instance as a whole. An element without one gives the
// mesh the default material, which replaces whatever reference the mesh had.
void TSKPModel::LinkMaterialOfElement(TMeshDef* AMesh, PSUDrawingElementRef AElement)
{
    if (!AMesh || !AElement) return;
    PSUMaterialRef material = nullptr;
    const TSUCode code = SU_CALL(SUDrawingElementGetMaterial)(AElement, &material);
    if (TSUResult(code) == SU_ERROR_NO_DATA)
        material = nullptr;
    else if (Failed(code))
        ThrowReaderError("failed to read face material reference");
    if (!material)
        AMesh->SetMaterialReference(FDefaultMaterial);
    else
        LinkMaterial(AMesh, material);
}

// Makes one node per group, sets its transformation and hangs the group's faces, nested groups and
// instances below it. Together with LoadInstances this recursion covers the whole tree; a branch
// ends at an entity list that holds neither groups nor instances.
void TSKPModel::LoadGroups(TVertexCache& ACache, TMeshDef* AParent, PSUEntitiesRef AEntities)
{
    size_t count = 0;
    Check(SU_CALL(SUEntitiesGetNumGroups)(AEntities, &count), "failed to read entities groups count");
    if (count == 0) return;
    std::vector<PSUGroupRef> groups(CheckedCount(count, "group"), nullptr);
    size_t written = 0;
    Check(SU_CALL(SUEntitiesGetGroups)(AEntities, count, groups.data(), &written), "failed to read entities groups");
    // Drops the null entries behind what the library really wrote, so the loop sees only filled
    // handles.
    groups.resize(std::min(written, count));
    for (PSUGroupRef group : groups) {
        PSUEntitiesRef entities = nullptr;
        SU_CALL(SUGroupGetEntities)(group, &entities);
        std::string name;
        TSKP::GetString(name, [&](PSUStringRef* s) { SU_CALL(SUGroupGetName)(group, s); });

        auto owned = std::make_unique<TMeshDef>(AParent);
        // For a parent "M" that has one child already, a group named "Door" becomes
        // "M_Door_Group2"; the number keeps groups of the same name apart.
        owned->SetId(AParent->Id() + "_" + name + "_Group" + std::to_string(ChildNumber(AParent)));
        TMeshDef* mesh = AddChildMesh(AParent, std::move(owned));
        mesh->SetMaterialReference(FDefaultMaterial);
        TSUTransformation transform;
        Check(SU_CALL(SUGroupGetTransform)(group, &transform), "failed to read group transform");
        mesh->SetTransform(transform.ToMatrix3D());

        TMeshDef* faces = LoadFaces(ACache, mesh, entities);
        if (faces && !faces->Material()) LinkMaterialOfElement(faces, SU_CALL(SUGroupToDrawingElement)(group));
        LoadGroups(ACache, mesh, entities);
        LoadInstances(ACache, mesh, entities);
    }
}

// Reads the definition behind each instance anew: a definition placed three times yields three
// separate nodes with their own meshes, not one shared mesh. Nesting is limited through
// FInstanceDepth, which LoadGroups leaves unchanged, so instances reached through groups inside a
// definition count towards the same limit.
void TSKPModel::LoadInstances(TVertexCache& ACache, TMeshDef* AParent, PSUEntitiesRef AEntities)
{
    size_t count = 0;
    Check(SU_CALL(SUEntitiesGetNumInstances)(AEntities, &count), "failed to read entities instance count");
    if (count == 0) return;
    std::vector<PSUComponentInstanceRef> instances(CheckedCount(count, "instance"), nullptr);
    size_t written = 0;
    Check(SU_CALL(SUEntitiesGetInstances)(AEntities, count, instances.data(), &written),
        "failed to read entities instances");
    instances.resize(std::min(written, count));
    // One node per instance that carries its transformation, so that the faces, groups and
    // nested instances of its definition all move with it.
    for (PSUComponentInstanceRef instance : instances) {
        // A definition that holds an instance of itself would never end.
        if (FInstanceDepth >= MaxInstanceDepth)
            ThrowReaderError("component instances nested deeper than " + std::to_string(MaxInstanceDepth) + " levels");
        TSUTransformation transform;
        Check(SU_CALL(SUComponentInstanceGetTransform)(instance, &transform),
            "failed to read component instance transform");
        PSUComponentDefinitionRef definition = nullptr;
        Check(SU_CALL(SUComponentInstanceGetDefinition)(instance, &definition),
            "failed to read component instance definition");
        PSUEntitiesRef entities = nullptr;
        Check(SU_CALL(SUComponentDefinitionGetEntities)(definition, &entities),
            "failed to read component instance definition entities");

        auto owned = std::make_unique<TMeshDef>(AParent);
        owned->SetId(AParent->Id() + "_Instance" + std::to_string(ChildNumber(AParent)));
        TMeshDef* node = AddChildMesh(AParent, std::move(owned));
        node->SetMaterialReference(FDefaultMaterial);
        node->SetTransform(transform.ToMatrix3D());

        // The instance's material paints only what its definition left unpainted.
        TMeshDef* faces = LoadFaces(ACache, node, entities);
        // The mesh has no material of its own when its faces were split into vertex groups, and
        // the default one when none was painted. In both cases the instance's material goes on the
        // mesh, while the vertex groups keep their own references; a mesh with one painted
        // material is left as it is.
        if (faces && (!faces->Material() || faces->Material()->Id() == FDefaultMaterial->Id()))
            LinkMaterialOfElement(faces, SU_CALL(SUComponentInstanceToDrawingElement)(instance));
        // Counts nesting, not instances: siblings run at the same depth because the guard below
        // lowers it again after each one, also when a nested load throws. The outermost instance
        // is tested at depth 0, so 64 levels load and the 65th ends the load.
        ++FInstanceDepth;
        struct TDepth {
            int& Depth;
            ~TDepth() { --Depth; }
        } depth{FInstanceDepth};
        LoadGroups(ACache, node, entities);
        LoadInstances(ACache, node, entities);
    }
}

#undef SU_CALL

} // namespace vantrel
