#pragma once
// The base of every model reader and the process-wide loader registry keyed by file
// extension (lower case, with its dot), with the per-thread record of the reader at work.

#include "framework/core/classes.h"
#include "framework/core/file_names.h"
#include "framework/core/log.h"
#include "framework/core/streams.h"
#include "framework/math/math3d.h"
#include "lib/assets/assets_manager.h"
#include "lib/defs/load_options.h"
#include "lib/defs/mesh_types.h"

#include <memory>
#include <string>
#include <vector>

namespace fmx {
class TBitmap;
}

namespace vantrel {

class TMeshDef;
class TVertexCache;
class TAnimationDef;
class TVantrelModel;

class EVantrelLoaderException : public fmx::Exception
{
public:
    using fmx::Exception::Exception;
};

class TVantrelLoader;

struct TVantrelLoaderThreadInfo {
    TVantrelLoader* Loader = nullptr; // the reader reading on this thread, or null
    TVantrelLoadOptions Options;      // a copy of the options handed to it
};

// Extension to reader; keys compared exactly. The registry does not own the readers: each
// reader's unit makes its one instance at start-up and frees it at shut-down.
using TVantrelLoaderRegistry = fmx::TDictionary<std::string, TVantrelLoader*>;

// A reader's definition. A handle whose deleter does not own (get_deleter().Owns false) only
// refers to a definition that the package's model asset keeps.
using TModelDefPtr = std::unique_ptr<TModelDef, TModelDefDeleter>;

// A definition handed out by the loading layer, with what the reader reported while it read.
// Owned holds it when the caller owns it; otherwise Def belongs to a package's model asset
// (the caller must not free it). Asset is the request's model asset (found, or made by the
// reader) that is to keep a definition the caller owns; Report is empty when nothing was read.
struct TVantrelLoadedModelDef {
    TModelDef* Def = nullptr;
    TModelDefPtr Owned;
    TVantrelModelAsset* Asset = nullptr;
    TVantrelLoadReport Report;
    TModelDef* get() const { return Def; }
    explicit operator bool() const { return Def != nullptr; }
};

// How a model request of the model component reaches its file: opened by the loading layer
// for a new model (read, shared) or for an existing one (read, not shared), or the caller's
// stream.
enum class TVantrelModelRequest : uint8_t { NewFromFile, ExistingFromFile, FromStream };

class TVantrelLoader : public fmx::TObject
{
    FMX_CLASS_INFO(TVantrelLoader, fmx::TObject, "Vantrel.Loader")
public:
    TVantrelLoader() = default;
    ~TVantrelLoader() override = default;

    // Every reader reads a definition from the whole file's bytes, positioned at 0, and
    // returns it (owned). The reader brackets its work with SetCurrentThreadLoader /
    // UnsetCurrentThreadLoader and gives the definition its package, asset and file name; the
    // loading layer then hands it to that model asset (readers do not call SetModel).
    virtual TModelDefPtr LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions) = 0;
    // Opens the file named by the options (read and write access, shared) and reads it
    // through LoadModelDefFromStream. A download request raises "not supported".
    virtual TModelDefPtr LoadModelDefFromFile(const TVantrelLoadOptions& AOptions);
    // A new model owned by AOwner from the file (read and write access, shared), through
    // LoadModelFromStream; a reader that reads only by name gets no stream.
    virtual TVantrelModel* LoadModelFromFile(fmx::TComponent* AOwner, const TVantrelLoadOptions& AOptions);
    virtual void LoadExistingModelFromFile(TVantrelModel* AModel, TVantrelAssetsPackage* APackage,
        const std::string& AFilename, TAnimationCachingFlags ACaching);
    // The file into AModel (read access, not shared), through LoadExistingModelFromStream.
    virtual void LoadExistingModelFromFile(TVantrelModel* AModel, const TVantrelLoadOptions& AOptions);
    // LoadModelDefFromStream, then a new model owned by AOwner built from the definition (and
    // its animations baked when AOptions.Caching asks); a definition that no model asset of
    // the request takes goes to the model. A model that fails to build stays with its owner.
    virtual TVantrelModel* LoadModelFromStream(
        fmx::TComponent* AOwner, fmx::TStream* AStream, const TVantrelLoadOptions& AOptions);
    // The same into AModel.
    virtual void LoadExistingModelFromStream(
        TVantrelModel* AModel, fmx::TStream* AStream, const TVantrelLoadOptions& AOptions);
    // Animation files of a model: a reader that reads one adds it to AModel and returns it
    // (AModel owns it). The base reads none (null). The file is opened for reading, shared.
    virtual TAnimationDef* LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename);
    virtual TAnimationDef* LoadAnimationDefFromStream(
        TModelDef* AModel, fmx::TStream* AStream, const std::string& AFileName);

    // Instance forms that build the options (import switches on) for this reader.
    TModelDefPtr LoadModelDefFromStream(
        fmx::TStream* AStream, TVantrelAssetsPackage* APackage, const std::string& APath);
    TModelDefPtr LoadModelDefFromFile(TVantrelAssetsPackage* APackage, const std::string& AFilename);
    TVantrelModel* LoadModelFromFile(fmx::TComponent* AOwner, TVantrelAssetsPackage* APackage,
        const std::string& AFilename, TAnimationCachingFlags ACaching);
    TVantrelModel* LoadModelFromStream(fmx::TComponent* AOwner, TVantrelAssetsPackage* APackage, fmx::TStream* AStream,
        const std::string& APath, TAnimationCachingFlags ACaching);
    void LoadExistingModelFromStream(TVantrelModel* AModel, TVantrelAssetsPackage* APackage, fmx::TStream* AStream,
        const std::string& APath, TAnimationCachingFlags ACaching);

    bool LoadFromStreamAllowed() const { return FLoadFromStreamAllowed; }

    // Registry and thread record.
    static TVantrelLoaderRegistry& GetLoaderRegistry();
    // Lower-cases AExt (dot included) and looks it up; null when absent.
    static TVantrelLoader* GetLoaderByExtension(const std::string& AExt);
    static void SetCurrentThreadLoader(TVantrelLoader* ALoader, const TVantrelLoadOptions& AOptions);
    // Clears Loader; the options copy stays until the next SetCurrentThreadLoader.
    static void UnsetCurrentThreadLoader();
    static TVantrelLoaderThreadInfo GetCurrentLoaderThreadInfo();
    // The same record without a copy of its options; valid until the thread's next
    // SetCurrentThreadLoader.
    static const TVantrelLoaderThreadInfo& CurrentLoaderThreadInfo();
    // The running load's SideFileRoot (empty without a load: the model's own folder).
    static std::string CurrentSideFileRoot();

    // The model asset a request refers to: AOptions.Asset, else the package's model asset of
    // FileInfo.PathOrUID (FileInfo.StrictFilename); null otherwise.
    static TVantrelModelAsset* FindExistingAssetInPackage(const TVantrelLoadOptions& AOptions);

    // Reads a definition with the reader of the options' extension (GetExtension), handing
    // it a copy of the options with FileInfo.Ext set to that extension. No reader:
    // EVantrelLoaderException. The caller owns the result. With AReport the reader records its
    // warnings there.
    static TModelDefPtr ReadModelDefByExtension(
        fmx::TStream* AStream, const TVantrelLoadOptions& AOptions, TVantrelLoadReport* AReport = nullptr);

    // The definition requests of the loading layer. A model asset of the package that holds
    // the file's definition already gives it without reading; otherwise the reader of the
    // extension reads it and a model asset of the request (found, or made by the reader)
    // without a definition takes it over. Only definitions no asset took are the caller's.
    static TVantrelLoadedModelDef LoadUndefinedModelDefFromStream(
        fmx::TStream* AStream, const TVantrelLoadOptions& AOptions);
    static TVantrelLoadedModelDef LoadUndefinedModelDefFromStream(
        fmx::TStream* AStream, TVantrelAssetsPackage* APackage, const std::string& APath, const std::string& AExt = {});
    // Opens the file first (read and write access, shared), so a missing file fails even when
    // the package holds its definition.
    static TVantrelLoadedModelDef LoadUndefinedModelDefFromFile(const TVantrelLoadOptions& AOptions);
    static TVantrelLoadedModelDef LoadUndefinedModelDefFromFile(
        TVantrelAssetsPackage* APackage, const std::string& AFilename);
    // The reader of AFilename's extension; of AModel's own file name for the stream form. The
    // result is AModel's (see LoadAnimationDefFromStream).
    static TAnimationDef* LoadUndefinedAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename);
    static TAnimationDef* LoadUndefinedAnimationDefFromStream(
        TModelDef* AModel, fmx::TStream* AStream, const std::string& AFileName);

    // The read of a model request (the model component builds from the result): the
    // definition the package's model asset holds for the file, without reading; else the reader
    // of ModelRequestExtension ("model format not supported: %s" with the path when none) reads
    // it from AStream, or from the file AKind opens, with one copy of AOptions whose Ext is that
    // extension and whose Report is the result's.
    static TVantrelLoadedModelDef ReadModelRequest(
        fmx::TStream* AStream, const TVantrelLoadOptions& AOptions, TVantrelModelRequest AKind);
    // GetExtension, except that an existing model's file request with the explicit Ext ".v3d"
    // takes the file name's own extension.
    static std::string ModelRequestExtension(const TVantrelLoadOptions& AOptions, TVantrelModelRequest AKind);
    // Where a definition a reader returned goes: to the model asset of the request (AAsset,
    // else the one the reader gave the definition) when that holds none yet, else to the
    // caller (Owned). A handle that does not own stays with its asset.
    static TVantrelLoadedModelDef SettleModelDef(TModelDefPtr ADef, TVantrelModelAsset* AAsset);

    // A warning of the reader at work on this thread: AText goes to the log as it stands and,
    // without a leading "<WARNING> ", into the running load's report when it has one.
    static void ReportWarning(TVantrelLoadWarningKind AKind, const std::string& AText, const std::string& ASubject);

    // Fills a mesh definition from a reader's vertex cache: its Vertices with its Indices, or
    // with its PointIndices for ikPointIndex. Nothing without a definition, a cache or a vertex.
    // With MeshSplitting on and more triangles (points) than MeshSplitPartSize, the data goes
    // into child meshes "<id>_<n>" of at most that many each, every part with only the
    // vertices it uses; a failure on the way raises fmx::Exception "failed to split up mesh
    // into multiple meshes - " and the cause. The cache's hooks supply the material.
    // The first form hands the cache's lists over: once filled, the definition holds the
    // vertices and indices, and the cache's lists are empty (see TVertexCache::ReleaseVertices;
    // its IndexMap stays). The others leave the lists they are given as they are.
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache);
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
        const std::vector<TTriangleIndex>& AIndices);
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
        const std::vector<Cardinal>& AIndices);
    // Computes what the cache says the file did not supply: smooth normals, tangents and
    // binormals, texture coordinates. Nothing for a definition without vertices.
    static void AutoCalculateVertexData(TMeshDef* ADef, TVertexCache* ACache);
    // The same from what the file supplied, for readers that fill a mesh without a cache.
    static void AutoCalculateVertexData(TMeshDef* ADef, bool ANormals, bool ATangents, bool ATexCoords);

    // The mesh-splitting setting of LoadDefFromData, kept class-level as the loader's own
    // setting (LoadDefFromData is a class operation; readers that fill meshes themselves read
    // it too); set from the main thread between loads. The default part size keeps every
    // part's corners within 16-bit indices.
    static inline bool MeshSplitting = false;
    static inline Cardinal MeshSplitPartSize = 21845;

    // Scales ABitmap down to fit both limits, keeping the aspect; true when it resized. A
    // limit of 0 is no limit in that direction.
    static bool LimitTextureSize(fmx::TBitmap* ABitmap, const fmx::TPoint& ALimits);
    // Loads the image file, limits it and, when resized, saves it back under its name.
    static bool LimitTextureSize(const std::string& AFileName, const fmx::TPoint& ALimits);
    // Every *.jpg, *.jpeg and *.png in ADir and its subfolders.
    static void LimitTextureSizes(const std::string& ADir, const fmx::TPoint& ALimits);

protected:
    // A reader that reads only by file name sets it false in its constructor.
    bool FLoadFromStreamAllowed = true;
};

// Brackets a reader's work: sets the thread's loader and clears it on every way out. The side
// files the reader looks for meanwhile share one memo of the places examined, and the lines it
// logs to stderr go out together when it ends (see fmx::TLogBatch).
class TVantrelCurrentLoaderScope
{
public:
    TVantrelCurrentLoaderScope(TVantrelLoader* ALoader, const TVantrelLoadOptions& AOptions)
    {
        TVantrelLoader::SetCurrentThreadLoader(ALoader, AOptions);
    }
    ~TVantrelCurrentLoaderScope() { TVantrelLoader::UnsetCurrentThreadLoader(); }
    TVantrelCurrentLoaderScope(const TVantrelCurrentLoaderScope&) = delete;
    TVantrelCurrentLoaderScope& operator=(const TVantrelCurrentLoaderScope&) = delete;

private:
    fmx::TSideFileMemo FSideFiles;
    fmx::TLogBatch FLogBatch;
};

// Frees the registry at shut-down, after every reader unit has freed its reader.
void FinalizeLoaderRegistry();

} // namespace vantrel
