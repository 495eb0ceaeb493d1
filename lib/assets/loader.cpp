#include "lib/assets/loader.h"

#include "framework/core/large_block.h"
#include "framework/core/log.h"
#include "framework/core/sysutils.h"
#include "framework/graphics/bitmap.h"
#include "lib/assets/model_component.h"
#include "lib/image/imaging.h"
#include "lib/image/imaging_formats.h"
#include "lib/image/imaging_import.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"
#include "lib/defs/vertex_cache.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace vantrel {

namespace {

std::unique_ptr<TVantrelLoaderRegistry>& LoaderRegistryHolder()
{
    static std::unique_ptr<TVantrelLoaderRegistry> registry;
    return registry;
}

// The thread record. A thread_local with a destructor costs each thread's first load a
// registration of that destructor (and the binding of the runtime's functions for it): the
// first thread that sets a loader takes a record that is never freed instead, and only the
// other threads get a thread_local one, freed when they end. A thread that never set a loader
// reads the empty record.
constinit thread_local TVantrelLoaderThreadInfo* tThreadInfo = nullptr;

const TVantrelLoaderThreadInfo& EmptyThreadInfo()
{
    static const TVantrelLoaderThreadInfo empty;
    return empty;
}

[[gnu::noinline]] TVantrelLoaderThreadInfo* TakeThreadInfo()
{
    static std::atomic<bool> firstTaken{false};
    if (!firstTaken.exchange(true, std::memory_order_relaxed)) {
        alignas(TVantrelLoaderThreadInfo) static unsigned char first[sizeof(TVantrelLoaderThreadInfo)];
        return ::new (static_cast<void*>(first)) TVantrelLoaderThreadInfo;
    }
    thread_local TVantrelLoaderThreadInfo own;
    return &own;
}

TVantrelLoaderThreadInfo& OwnThreadInfo()
{
    if (!tThreadInfo) tThreadInfo = TakeThreadInfo();
    return *tThreadInfo;
}

const TVantrelLoaderThreadInfo& ThreadInfo() { return tThreadInfo ? *tThreadInfo : EmptyThreadInfo(); }

// Files that the definition and new-model requests read are opened for reading, shared (a
// loader only reads: asking for write access would refuse every read-only model file); an
// existing model's file for reading, not shared; animation files for reading, shared.
constexpr uint16_t ModelFileMode = fmx::fmOpenRead | fmx::fmShareDenyNone;
constexpr uint16_t ExistingModelFileMode = fmx::fmOpenRead | fmx::fmShareExclusive;
constexpr uint16_t AnimationFileMode = fmx::fmOpenRead | fmx::fmShareDenyNone;

// Bilinear resize through the image library; the bitmap's BGRA bytes are its A8R8G8B8 layout.
void ResizeBitmap(fmx::TBitmap& ABitmap, int32_t AWidth, int32_t AHeight)
{
    TImageData image;
    if (!AllocateImage(ABitmap.Width(), ABitmap.Height(), TImageFormat::A8R8G8B8, image))
        throw EVantrelLoaderException("failed to resize texture");
    std::memcpy(image.Bits, ABitmap.Bits(), size_t(ABitmap.Width()) * size_t(ABitmap.Height()) * 4);
    try {
        if (!ResizeImageTo(image, AWidth, AHeight, TResizeFilter::Bilinear))
            throw EVantrelLoaderException("failed to resize texture");
        ConvertImageToBitmap(image, ABitmap);
    } catch (...) {
        ReleaseImage(image);
        throw;
    }
    ReleaseImage(image);
}

} // namespace

TVantrelLoaderRegistry& TVantrelLoader::GetLoaderRegistry()
{
    auto& holder = LoaderRegistryHolder();
    if (!holder) holder = std::make_unique<TVantrelLoaderRegistry>();
    return *holder;
}

void FinalizeLoaderRegistry() { LoaderRegistryHolder().reset(); }

TVantrelLoader* TVantrelLoader::GetLoaderByExtension(const std::string& AExt)
{
    TVantrelLoader* loader = nullptr;
    GetLoaderRegistry().TryGetValue(fmx::LowerCase(AExt), loader);
    return loader;
}

void TVantrelLoader::SetCurrentThreadLoader(TVantrelLoader* ALoader, const TVantrelLoadOptions& AOptions)
{
    TVantrelLoaderThreadInfo& info = OwnThreadInfo();
    info.Loader = ALoader;
    info.Options = AOptions;
}

void TVantrelLoader::UnsetCurrentThreadLoader()
{
    if (tThreadInfo) tThreadInfo->Loader = nullptr;
}

TVantrelLoaderThreadInfo TVantrelLoader::GetCurrentLoaderThreadInfo() { return ThreadInfo(); }

const TVantrelLoaderThreadInfo& TVantrelLoader::CurrentLoaderThreadInfo() { return ThreadInfo(); }

std::string TVantrelLoader::CurrentSideFileRoot()
{
    const TVantrelLoaderThreadInfo& info = ThreadInfo();
    return info.Loader ? info.Options.SideFileRoot : std::string();
}

TVantrelModelAsset* TVantrelLoader::FindExistingAssetInPackage(const TVantrelLoadOptions& AOptions)
{
    if (AOptions.Asset) return AOptions.Asset;
    TVantrelAssetsPackage* package = AOptions.Package;
    if (!package) return nullptr;
    // A package without an archive has not read its file yet.
    if (!package->HasArchive()) package->Refresh();
    TVantrelAssetsGroup* models = package->GetGroup(0);
    if (!models) return nullptr;
    TVantrelAsset* asset = models->FindAssetByFilename(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename);
    return dynamic_cast<TVantrelModelAsset*>(asset);
}

namespace {

[[noreturn]] void RaiseNoDefinitionReader(const std::string& APath, const std::string& AExt)
{
    throw EVantrelLoaderException(
        fmx::Format("model format not supported: %s - check if unit is included \"Vantrel%s.Loader", {APath, AExt}));
}

// The one place a reader is called: memory that runs out inside a reader (an allocation no
// size check foresaw) ends the load with the loader's exception, naming the file and, where the
// allocator knows it, the size asked; readers need no handler of their own for it.
TModelDefPtr CallReader(TVantrelLoader* ALoader, fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    // Also for a reader that does not bracket its work with TVantrelCurrentLoaderScope.
    fmx::TLogBatch logBatch;
    try {
        return ALoader->LoadModelDefFromStream(AStream, AOptions);
    } catch (const std::bad_alloc& e) {
        // The large-block allocator's failure says how much it asked for; the heap's says nothing.
        const bool sized = dynamic_cast<const fmx::EAllocationFailed*>(&e) != nullptr;
        throw EVantrelLoaderException(fmx::Format("failed to load \"%s\" - %s",
            {AOptions.FileInfo.PathOrUID, std::string(sized ? e.what() : "out of memory")}));
    }
}

// Only local files are read; the access data of a download stay unused and unlogged.
void CheckLocal(const TVantrelLoadOptions& AOptions)
{
    if (AOptions.FileInfo.OpenFormat != TVantrelFileOpenFormat::fofLocal)
        throw EVantrelLoaderException("download of model files not supported");
}

} // namespace

TModelDefPtr TVantrelLoader::ReadModelDefByExtension(
    fmx::TStream* AStream, const TVantrelLoadOptions& AOptions, TVantrelLoadReport* AReport)
{
    std::string ext = AOptions.GetExtension();
    TVantrelLoader* loader = GetLoaderByExtension(ext);
    if (!loader) RaiseNoDefinitionReader(AOptions.FileInfo.PathOrUID, ext);
    TVantrelLoadOptions options = AOptions;
    options.FileInfo.Ext = ext;
    if (AReport) options.Report = AReport;
    return CallReader(loader, AStream, options);
}

TVantrelLoadedModelDef TVantrelLoader::SettleModelDef(TModelDefPtr ADef, TVantrelModelAsset* AAsset)
{
    TVantrelLoadedModelDef result;
    result.Def = ADef.get();
    if (!ADef) return result;
    // The reader left the definition with its asset already.
    if (!ADef.get_deleter().Owns) return result;
    // The asset of the request, or the one the reader made for the file, keeps the definition.
    if (!AAsset) AAsset = dynamic_cast<TVantrelModelAsset*>(ADef->Asset());
    if (AAsset && !AAsset->Model())
        AAsset->SetModel(std::move(ADef));
    else
        result.Owned = std::move(ADef);
    return result;
}

TVantrelLoadedModelDef TVantrelLoader::LoadUndefinedModelDefFromStream(
    fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    TVantrelModelAsset* asset = FindExistingAssetInPackage(AOptions);
    if (asset && asset->Model()) {
        TVantrelLoadedModelDef result;
        result.Def = asset->Model();
        return result;
    }
    TVantrelLoadReport report;
    TVantrelLoadedModelDef result = SettleModelDef(ReadModelDefByExtension(AStream, AOptions, &report), asset);
    result.Report = std::move(report);
    return result;
}

TVantrelLoadedModelDef TVantrelLoader::LoadUndefinedModelDefFromStream(
    fmx::TStream* AStream, TVantrelAssetsPackage* APackage, const std::string& APath, const std::string& AExt)
{
    return LoadUndefinedModelDefFromStream(AStream, TVantrelLoadOptions::Create(APath, AExt, APackage, nullptr));
}

TVantrelLoadedModelDef TVantrelLoader::LoadUndefinedModelDefFromFile(const TVantrelLoadOptions& AOptions)
{
    CheckLocal(AOptions);
    fmx::TFileStream stream(AOptions.FileInfo.PathOrUID, ModelFileMode);
    return LoadUndefinedModelDefFromStream(&stream, AOptions);
}

TVantrelLoadedModelDef TVantrelLoader::LoadUndefinedModelDefFromFile(
    TVantrelAssetsPackage* APackage, const std::string& AFilename)
{
    return LoadUndefinedModelDefFromFile(TVantrelLoadOptions::Create(AFilename, APackage, nullptr));
}

TAnimationDef* TVantrelLoader::LoadUndefinedAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename)
{
    TVantrelLoadOptions probe;
    probe.FileInfo.PathOrUID = AFilename;
    TVantrelLoader* loader = GetLoaderByExtension(probe.GetExtension());
    if (!loader) throw EVantrelLoaderException(fmx::Format("model format not supported: %s", {AFilename}));
    return loader->LoadAnimationDefFromFile(AModel, AFilename);
}

TAnimationDef* TVantrelLoader::LoadUndefinedAnimationDefFromStream(
    TModelDef* AModel, fmx::TStream* AStream, const std::string& AFileName)
{
    // The reader of the model's own file reads its animation files.
    const std::string modelFile = AModel ? AModel->Filename() : std::string();
    TVantrelLoadOptions probe;
    probe.FileInfo.PathOrUID = modelFile;
    TVantrelLoader* loader = GetLoaderByExtension(probe.GetExtension());
    if (!loader) throw EVantrelLoaderException(fmx::Format("model format not supported: %s", {modelFile}));
    return loader->LoadAnimationDefFromStream(AModel, AStream, AFileName);
}

std::string TVantrelLoader::ModelRequestExtension(const TVantrelLoadOptions& AOptions, TVantrelModelRequest AKind)
{
    if (AKind == TVantrelModelRequest::ExistingFromFile && AOptions.FileInfo.Ext == ".v3d")
        return fmx::ExtractFileExt(AOptions.FileInfo.PathOrUID);
    return AOptions.GetExtension();
}

TVantrelLoadedModelDef TVantrelLoader::ReadModelRequest(
    fmx::TStream* AStream, const TVantrelLoadOptions& AOptions, TVantrelModelRequest AKind)
{
    TVantrelLoadedModelDef result;
    result.Asset = FindExistingAssetInPackage(AOptions);
    if (result.Asset && result.Asset->Model()) {
        result.Def = result.Asset->Model();
        return result;
    }
    const std::string ext = ModelRequestExtension(AOptions, AKind);
    TVantrelLoader* loader = GetLoaderByExtension(ext);
    if (!loader)
        throw EVantrelLoaderException(fmx::Format("model format not supported: %s", {AOptions.FileInfo.PathOrUID}));
    // The one copy of the request's options: the reader's extension and the report to fill.
    TVantrelLoadOptions options = AOptions;
    options.FileInfo.Ext = ext;
    options.Report = &result.Report;
    TModelDefPtr def;
    if (AKind == TVantrelModelRequest::FromStream ||
        (AKind == TVantrelModelRequest::NewFromFile && !loader->LoadFromStreamAllowed())) {
        def = CallReader(loader, AStream, options);
    } else {
        CheckLocal(options);
        fmx::TFileStream stream(options.FileInfo.PathOrUID,
            AKind == TVantrelModelRequest::ExistingFromFile ? ExistingModelFileMode : ModelFileMode);
        def = CallReader(loader, &stream, options);
    }
    result.Def = def.get();
    if (!def) return result;
    if (!result.Asset) result.Asset = dynamic_cast<TVantrelModelAsset*>(def->Asset());
    // A handle that does not own refers to a definition its asset keeps already.
    if (def.get_deleter().Owns)
        result.Owned = std::move(def);
    else
        (void)def.release();
    return result;
}

void TVantrelLoader::ReportWarning(TVantrelLoadWarningKind AKind, const std::string& AText, const std::string& ASubject)
{
    fmx::Log.d(AText);
    const TVantrelLoaderThreadInfo& info = ThreadInfo();
    if (!info.Loader || !info.Options.Report) return;
    constexpr std::string_view prefix = "<WARNING> ";
    const std::string text = AText.starts_with(prefix) ? AText.substr(prefix.size()) : AText;
    info.Options.Report->Add(AKind, text, ASubject);
}

TModelDefPtr TVantrelLoader::LoadModelDefFromFile(const TVantrelLoadOptions& AOptions)
{
    CheckLocal(AOptions);
    fmx::TFileStream stream(AOptions.FileInfo.PathOrUID, ModelFileMode);
    return CallReader(this, &stream, AOptions);
}

TVantrelModel* TVantrelLoader::LoadModelFromFile(fmx::TComponent* AOwner, const TVantrelLoadOptions& AOptions)
{
    if (!FLoadFromStreamAllowed) return LoadModelFromStream(AOwner, nullptr, AOptions);
    CheckLocal(AOptions);
    fmx::TFileStream stream(AOptions.FileInfo.PathOrUID, ModelFileMode);
    return LoadModelFromStream(AOwner, &stream, AOptions);
}

void TVantrelLoader::LoadExistingModelFromFile(TVantrelModel* AModel, TVantrelAssetsPackage* APackage,
    const std::string& AFilename, TAnimationCachingFlags ACaching)
{
    LoadExistingModelFromFile(AModel, TVantrelLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

void TVantrelLoader::LoadExistingModelFromFile(TVantrelModel* AModel, const TVantrelLoadOptions& AOptions)
{
    CheckLocal(AOptions);
    fmx::TFileStream stream(AOptions.FileInfo.PathOrUID, ExistingModelFileMode);
    LoadExistingModelFromStream(AModel, &stream, AOptions);
}

TVantrelModel* TVantrelLoader::LoadModelFromStream(
    fmx::TComponent* AOwner, fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    TVantrelLoadedModelDef def = SettleModelDef(CallReader(this, AStream, AOptions), AOptions.Asset);
    if (!def) return nullptr;
    return TVantrelModel::BuildNewModel(AOwner, std::move(def), AOptions);
}

void TVantrelLoader::LoadExistingModelFromStream(
    TVantrelModel* AModel, fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    TVantrelLoadedModelDef def = SettleModelDef(CallReader(this, AStream, AOptions), AOptions.Asset);
    if (!def || !AModel) return;
    AModel->BuildFromLoaded(std::move(def), AOptions);
}

TVantrelModel* TVantrelLoader::LoadModelFromFile(fmx::TComponent* AOwner, TVantrelAssetsPackage* APackage,
    const std::string& AFilename, TAnimationCachingFlags ACaching)
{
    return LoadModelFromFile(AOwner, TVantrelLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

TVantrelModel* TVantrelLoader::LoadModelFromStream(fmx::TComponent* AOwner, TVantrelAssetsPackage* APackage,
    fmx::TStream* AStream, const std::string& APath, TAnimationCachingFlags ACaching)
{
    return LoadModelFromStream(AOwner, AStream, TVantrelLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

void TVantrelLoader::LoadExistingModelFromStream(TVantrelModel* AModel, TVantrelAssetsPackage* APackage,
    fmx::TStream* AStream, const std::string& APath, TAnimationCachingFlags ACaching)
{
    LoadExistingModelFromStream(AModel, AStream, TVantrelLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

TModelDefPtr TVantrelLoader::LoadModelDefFromStream(
    fmx::TStream* AStream, TVantrelAssetsPackage* APackage, const std::string& APath)
{
    return LoadModelDefFromStream(AStream, TVantrelLoadOptions::Create(APath, APackage, nullptr));
}

TModelDefPtr TVantrelLoader::LoadModelDefFromFile(TVantrelAssetsPackage* APackage, const std::string& AFilename)
{
    return LoadModelDefFromFile(TVantrelLoadOptions::Create(AFilename, APackage, nullptr));
}

TAnimationDef* TVantrelLoader::LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename)
{
    fmx::TFileStream stream(AFilename, AnimationFileMode);
    return LoadAnimationDefFromStream(AModel, &stream, AFilename);
}

TAnimationDef* TVantrelLoader::LoadAnimationDefFromStream(TModelDef*, fmx::TStream*, const std::string&)
{
    return nullptr;
}

bool TVantrelLoader::LimitTextureSize(fmx::TBitmap* ABitmap, const fmx::TPoint& ALimits)
{
    if (!ABitmap || ABitmap->IsEmpty()) return false;
    int32_t w = ABitmap->Width();
    int32_t h = ABitmap->Height();
    const bool wide = ALimits.X > 0 && w > ALimits.X;
    const bool tall = ALimits.Y > 0 && h > ALimits.Y;
    if (!wide && !tall) return false;
    // The width limit first; a result still too tall then fits the height limit, so one call
    // always ends within both.
    if (wide) {
        const float r = float(h) / float(w);
        h = std::max<int32_t>(1, int32_t(std::floor(float(ALimits.X) * r)));
        w = ALimits.X;
    }
    if (ALimits.Y > 0 && h > ALimits.Y) {
        const float r = float(w) / float(h);
        w = std::max<int32_t>(1, int32_t(std::floor(float(ALimits.Y) * r)));
        h = ALimits.Y;
    }
    ResizeBitmap(*ABitmap, w, h);
    return true;
}

bool TVantrelLoader::LimitTextureSize(const std::string& AFileName, const fmx::TPoint& ALimits)
{
    fmx::TBitmap bitmap;
    bitmap.LoadFromFile(AFileName);
    if (!LimitTextureSize(&bitmap, ALimits)) return false;
    bitmap.SaveToFile(AFileName);
    return true;
}

void TVantrelLoader::LimitTextureSizes(const std::string& ADir, const fmx::TPoint& ALimits)
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(ADir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        // The platform's mask matching ignores letter case.
        std::string ext = fmx::LowerCase(it->path().extension().string());
        if (ext == ".jpg" || ext == ".jpeg" || ext == ".png") files.push_back(it->path().string());
    }
    for (const auto& f : files) LimitTextureSize(f, ALimits);
}

// ---------------------------------------------------------------- mesh definitions from a vertex cache

namespace {

void ForEachCorner(const TTriangleIndex& AElement, const auto& AProc)
{
    for (Cardinal i : AElement) AProc(i);
}
void ForEachCorner(Cardinal AElement, const auto& AProc) { AProc(AElement); }

TTriangleIndex MapCorners(const TTriangleIndex& AElement, const auto& AMap)
{
    return {AMap(AElement[0]), AMap(AElement[1]), AMap(AElement[2])};
}
Cardinal MapCorners(Cardinal AElement, const auto& AMap) { return AMap(AElement); }

// Spreads the index elements over child meshes of at most APartSize each; every part gets the
// vertices its elements use, renumbered in first-use order.
template <class I> void SplitIntoParts(TMeshDef* ADef, TVertexCache* ACache, TMaterialDef* AMaterial,
    const std::vector<TVertexData>& AVertices, const std::vector<I>& AIndices, size_t APartSize,
    std::vector<TMeshDef*>& AParts)
{
    // stamp[v] is 1 + the part that last numbered vertex v, so no per-part reset is needed.
    std::vector<size_t> stamp(AVertices.size(), 0);
    std::vector<Cardinal> local(AVertices.size(), 0);
    std::vector<TVertexData> partVertices;
    std::vector<I> partIndices;
    size_t part = 0;
    for (size_t first = 0; first < AIndices.size(); first += APartSize, ++part) {
        const size_t last = std::min(AIndices.size(), first + APartSize);
        auto mesh = std::make_unique<TMeshDef>(ADef);
        mesh->SetId(fmx::Format("%s_%d", {ADef->Id(), static_cast<Int64>(part)}));
        TMeshDef* partMesh = mesh.get();
        ADef->AddMesh(std::move(mesh));
        AParts.push_back(partMesh);
        ACache->DoOnCreateSubMesh(ADef, partMesh);

        partVertices.clear();
        partIndices.clear();
        for (size_t e = first; e < last; ++e)
            ForEachCorner(AIndices[e], [&](Cardinal v) {
                if (v >= AVertices.size())
                    throw fmx::ERangeError(fmx::Format("index %d refers to vertex %d of %d",
                        {static_cast<Int64>(e), v, static_cast<Int64>(AVertices.size())}));
                if (stamp[v] != part + 1) {
                    stamp[v] = part + 1;
                    local[v] = static_cast<Cardinal>(partVertices.size());
                    partVertices.push_back(AVertices[v]);
                }
            });
        for (size_t e = first; e < last; ++e)
            partIndices.push_back(MapCorners(AIndices[e], [&](Cardinal v) { return local[v]; }));

        partMesh->AddVertices(partVertices, 0, static_cast<Int64>(partVertices.size()));
        partMesh->AddIndices(std::span<const I>(partIndices), 0, static_cast<Int64>(partIndices.size()), 0);
        ACache->DoOnCreateMaterialRef(partMesh, AMaterial);
    }
}

// With ARelease the lists are the cache's own, and each is released as soon as the definition
// holds its copy: a big mesh's vertex list beside its index list and both buffers made the peak.
template <class I> void FillFromCache(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
    const std::vector<I>& AIndices, bool ARelease)
{
    if (!ADef || !ACache || AVertices.empty()) return;
    if (ARelease) ACache->ReleaseLookUps();
    const size_t partSize = TVantrelLoader::MeshSplitPartSize;
    if (TVantrelLoader::MeshSplitting && partSize > 0 && AIndices.size() > partSize) {
        TMaterialDef* material = ACache->DoOnCreateDefaultMaterial(ADef);
        std::vector<TMeshDef*> parts;
        try {
            SplitIntoParts(ADef, ACache, material, AVertices, AIndices, partSize, parts);
            if (ARelease) {
                ACache->ReleaseVertices();
                ACache->ReleaseIndices();
            }
        } catch (const fmx::EInternalError&) {
            throw; // a broken contract is no failure of the file's mesh
        } catch (const std::exception& e) {
            throw fmx::Exception(std::string("failed to split up mesh into multiple meshes - ") + e.what());
        }
        // The parts hold the geometry, so they are what needs the missing data computed.
        for (TMeshDef* part : parts) TVantrelLoader::AutoCalculateVertexData(part, ACache);
    } else {
        // UseBuffersAsArray asks for the lists to be copied into fresh arrays: the definition's
        // buffers that AddVertices and AddIndices fill are those arrays, so no copy of its own
        // is made first (it cost a second set of the vertices' lists at the peak).
        ADef->AddVertices(AVertices, 0, static_cast<Int64>(AVertices.size()));
        if (ARelease) ACache->ReleaseVertices();
        ADef->AddIndices(std::span<const I>(AIndices), 0, static_cast<Int64>(AIndices.size()), 0);
        if (ARelease) ACache->ReleaseIndices();
        TMaterialDef* material = ACache->DoOnCreateDefaultMaterial(ADef);
        ACache->DoOnCreateMaterialRef(ADef, material);
    }
    TVantrelLoader::AutoCalculateVertexData(ADef, ACache);
}

} // namespace

void TVantrelLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache)
{
    if (!ADef || !ACache) return;
    if (ACache->IndexKind == TCacheIndexKind::ikPointIndex)
        FillFromCache(ADef, ACache, ACache->Vertices(), ACache->PointIndices(), true);
    else
        FillFromCache(ADef, ACache, ACache->Vertices(), ACache->Indices(), true);
}

void TVantrelLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
    const std::vector<TTriangleIndex>& AIndices)
{
    FillFromCache(ADef, ACache, AVertices, AIndices, false);
}

void TVantrelLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
    const std::vector<Cardinal>& AIndices)
{
    FillFromCache(ADef, ACache, AVertices, AIndices, false);
}

void TVantrelLoader::AutoCalculateVertexData(TMeshDef* ADef, TVertexCache* ACache)
{
    if (ACache)
        AutoCalculateVertexData(ADef, ACache->NormalsAvailable, ACache->TangentsAvailable, ACache->TexCoordsAvailable);
}

void TVantrelLoader::AutoCalculateVertexData(TMeshDef* ADef, bool ANormals, bool ATangents, bool ATexCoords)
{
    if (!ADef || !ADef->VertexSource() || ADef->VertexSource()->GetLength() == 0) return;
    if (!ANormals) ADef->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f, true);
    if (!ATangents) ADef->CalcTangentBinormals(false);
    if (!ATexCoords) ADef->CalcTextureCoordinates();
}

} // namespace vantrel
