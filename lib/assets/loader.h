#pragma once
// The base of every model reader and the process-wide loader registry keyed by file
// extension (lower case, with its dot), with the per-thread record of the reader at work.

#include "framework/core/classes.h"
#include "framework/core/streams.h"
#include "framework/math/math3d.h"
#include "lib/assets/assets_manager.h"
#include "lib/defs/load_options.h"
#include "lib/defs/mesh_types.h"

#include <memory>
#include <string>
#include <vector>

namespace fmx { class TBitmap; }

namespace vantrel {

class TMeshDef;
class TVertexCache;

class EVantrelLoaderException : public fmx::Exception {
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

using TModelDefPtr = std::unique_ptr<TModelDef, TModelDefDeleter>;

class TVantrelLoader : public fmx::TObject {
    FMX_CLASS_INFO(TVantrelLoader, fmx::TObject, "Vantrel.Loader")
public:
    TVantrelLoader() = default;
    ~TVantrelLoader() override = default;

    // Every reader reads a definition from the whole file's bytes, positioned at 0. The
    // reader brackets its work with SetCurrentThreadLoader / UnsetCurrentThreadLoader.
    virtual TModelDefPtr LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions) = 0;
    // Opens the file named by the options and reads it through LoadModelDefFromStream.
    virtual TModelDefPtr LoadModelDefFromFile(const TVantrelLoadOptions& AOptions);

    bool LoadFromStreamAllowed() const { return FLoadFromStreamAllowed; }

    // Registry and thread record.
    static TVantrelLoaderRegistry& GetLoaderRegistry();
    // Lower-cases AExt (dot included) and looks it up; null when absent.
    static TVantrelLoader* GetLoaderByExtension(const std::string& AExt);
    static void SetCurrentThreadLoader(TVantrelLoader* ALoader, const TVantrelLoadOptions& AOptions);
    // Clears Loader; the options copy stays until the next SetCurrentThreadLoader.
    static void UnsetCurrentThreadLoader();
    static TVantrelLoaderThreadInfo GetCurrentLoaderThreadInfo();

    // The model asset a request refers to: AOptions.Asset, else the package's model asset of
    // FileInfo.PathOrUID (FileInfo.StrictFilename); null otherwise.
    static TVantrelModelAsset* FindExistingAssetInPackage(const TVantrelLoadOptions& AOptions);

    // Reads a definition with the reader of the options' extension (GetExtension), handing
    // it a copy of the options with FileInfo.Ext set to that extension. No reader:
    // EVantrelLoaderException. The caller owns the result.
    static TModelDefPtr ReadModelDefByExtension(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions);

    // Fills a mesh definition from a reader's vertex cache: its Vertices with its Indices, or
    // with its PointIndices for ikPointIndex. Nothing without a definition, a cache or a vertex.
    // With MeshSplitting on and more triangles (points) than MeshSplitPartSize, the data goes
    // into child meshes "<id>_<n>" of at most that many each, every part with only the
    // vertices it uses; a failure on the way raises fmx::Exception "failed to split up mesh
    // into multiple meshes - " and the cause. The cache's hooks supply the material.
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache);
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                                const std::vector<TTriangleIndex>& AIndices);
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                                const std::vector<Cardinal>& AIndices);
    // Computes what the cache says the file did not supply: smooth normals, tangents and
    // binormals, texture coordinates. Nothing for a definition without vertices.
    static void AutoCalculateVertexData(TMeshDef* ADef, TVertexCache* ACache);

    // The mesh-splitting setting of LoadDefFromData (process-wide; readers run on the main
    // thread). The default part size keeps every part's corners within 16-bit indices.
    static inline bool MeshSplitting = false;
    static inline Cardinal MeshSplitPartSize = 21845;

    // Scales ABitmap down to fit: the width limit first, else the height limit, keeping the
    // aspect; true when it resized. Limits (0, 0) are "no limit" for callers, who skip the call.
    static bool LimitTextureSize(fmx::TBitmap* ABitmap, const fmx::TPoint& ALimits);
    // Loads the image file, limits it and, when resized, saves it back under its name.
    static bool LimitTextureSize(const std::string& AFileName, const fmx::TPoint& ALimits);
    // Every *.jpg, *.jpeg and *.png in ADir and its subfolders.
    static void LimitTextureSizes(const std::string& ADir, const fmx::TPoint& ALimits);

protected:
    // A reader that reads only by file name sets it false in its constructor.
    bool FLoadFromStreamAllowed = true;
};

// Brackets a reader's work: sets the thread's loader and clears it on every way out.
class TVantrelCurrentLoaderScope {
public:
    TVantrelCurrentLoaderScope(TVantrelLoader* ALoader, const TVantrelLoadOptions& AOptions)
    {
        TVantrelLoader::SetCurrentThreadLoader(ALoader, AOptions);
    }
    ~TVantrelCurrentLoaderScope() { TVantrelLoader::UnsetCurrentThreadLoader(); }
    TVantrelCurrentLoaderScope(const TVantrelCurrentLoaderScope&) = delete;
    TVantrelCurrentLoaderScope& operator=(const TVantrelCurrentLoaderScope&) = delete;
};

// Frees the registry at shut-down, after every reader unit has freed its reader.
void FinalizeLoaderRegistry();

} // namespace vantrel
