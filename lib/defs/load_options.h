#pragma once
// The load-options record handed to every reader (what to load, where the result goes, the
// limits that apply while the load runs) and the bitmap cache that carries decoded texture
// bitmaps from one load of a model to the next.
//
// The access data of a downloaded target (password, client id, client secret) are carried
// for the reader that opens the target and nowhere else: nothing logs, writes or streams them.

#include "lib/defs/animation_types.h"

#include "framework/core/classes.h"
#include "framework/math/math3d.h"
#include "framework/zip/zlib_streams.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fmx {
class TBitmap;
class TStream;
} // namespace fmx

namespace vantrel {

class TVantrelAssetsPackage;
class TVantrelModelAsset;
class TVantrelBitmapCache;

enum class TVantrelFileOpenFormat : uint8_t { fofLocal = 0, fofDownload = 1 };
enum class TVantrelOAuthMode : uint8_t { Default = 0, AuthCode = 1 };

struct TVantrelFileInfo {
    std::string PathOrUID;
    bool StrictFilename = false;
    std::string Ext; // explicit extension with its dot; empty: the path's own
    TVantrelFileOpenFormat OpenFormat = TVantrelFileOpenFormat::fofLocal;
    TVantrelOAuthMode OAuthMode = TVantrelOAuthMode::Default;
    std::string URL;
    std::string Username;
    std::string Password;
    std::string ClientId;
    std::string ClientSecret;
    std::string AuthorizationEndpoint;
    std::string AccessTokenEndpoint;
    std::string RedirectionEndpoint;
};

// Status report of a running load; ALoader is the reader object doing the load.
using TVantrelLoadingStatus = std::function<void(fmx::TObject* ALoader)>;

// What a reader met on the way that it read past: the kind, the text it logs (without the
// "<WARNING> " prefix) and the element or file it concerns.
enum class TVantrelLoadWarningKind : uint8_t {
    SideFile,         // a side file refused or missing
    SkippedPrimitive, // a primitive kind or piece of geometry the reader does not build
    MissingTexture,   // a texture not found or not decoded
    ClampedValue,     // a value cut or clamped to what the rest of the file allows
    UnknownElement,   // an element, channel or reference the reader skipped
};

struct TVantrelLoadWarning {
    TVantrelLoadWarningKind Kind;
    std::string Text;
    std::string Subject;
};

// The warnings of one load, in the order the reader met them; kept beside the definition.
class TVantrelLoadReport
{
public:
    void Add(TVantrelLoadWarningKind AKind, std::string AText, std::string ASubject)
    {
        FWarnings.push_back({AKind, std::move(AText), std::move(ASubject)});
    }
    const std::vector<TVantrelLoadWarning>& Warnings() const { return FWarnings; }
    bool Empty() const { return FWarnings.empty(); }
    // The warnings of AKind, in order.
    std::vector<TVantrelLoadWarning> OfKind(TVantrelLoadWarningKind AKind) const;

private:
    std::vector<TVantrelLoadWarning> FWarnings;
};

// A side file that readers open by name instead of from disk.
struct TVantrelLoadStorage {
    std::string Name;
    fmx::TStream* Stream = nullptr; // not owned
};

struct TVantrelLoadOptions {
    TVantrelFileInfo FileInfo;
    TVantrelAssetsPackage* Package = nullptr; // not owned
    TVantrelModelAsset* Asset = nullptr;      // not owned
    bool ImportLights = false;
    bool ImportCameras = false;
    bool ImportAnimations = false;
    std::vector<std::string> AdditionalAnimations;
    TAnimationCachingFlags Caching = 0;
    TVantrelLoadingStatus OnStatus;
    std::string ExtractDirectory;
    TVantrelBitmapCache* BitmapCache = nullptr; // not owned
    fmx::TPoint TextureLimits;                  // (0, 0): no limit
    std::vector<TVantrelLoadStorage> Storage;   // streams belong to the caller
    // The folder the files a model names may come from; empty (the default): the model's own
    // folder. Only a caller who trusts the file widens it (fmx::ResolveSideFile).
    std::string SideFileRoot;
    // Where the reader records its warnings (not owned); null: they are only logged. The
    // loading layer points it at the report it returns with the definition.
    TVantrelLoadReport* Report = nullptr;
    // What a hostile file may make a load spend: every inflated stream (a compressed document,
    // a zip entry) is bounded by InflateLimit, and the nodes that instancing (COLLADA
    // instance_node, X3D USE) expands to by MaxInstances.
    fmx::TInflateLimit InflateLimit;
    int64_t MaxInstances = 1'000'000;

    TVantrelLoadOptions() = default;
    static TVantrelLoadOptions Create(
        const std::string& APathOrUID, TVantrelAssetsPackage* APackage, TVantrelModelAsset* AAsset);
    static TVantrelLoadOptions Create(const std::string& APathOrUID, const std::string& AExt,
        TVantrelAssetsPackage* APackage, TVantrelModelAsset* AAsset);
    static TVantrelLoadOptions Create(const std::string& APathOrUID, TAnimationCachingFlags ACaching,
        TVantrelAssetsPackage* APackage, TVantrelModelAsset* AAsset);
    static TVantrelLoadOptions Create(const std::string& APathOrUID, TAnimationCachingFlags ACaching,
        TVantrelLoadingStatus AOnStatus, TVantrelAssetsPackage* APackage, TVantrelModelAsset* AAsset);

    // The explicit Ext when set, else the path's extension from its last "." in the file-name
    // part (dot included, case kept); empty when the file name has no dot.
    std::string GetExtension() const;

    // Appends an existing file (links followed) to AdditionalAnimations and turns
    // ImportAnimations on; -1 and no change when there is no such file.
    int32_t AddAnimation(const std::string& AFilename);
    // Registers a side file; -1 when AStream is null. Names may repeat; the stream is not owned.
    int32_t AddStorage(const std::string& AName, fmx::TStream* AStream);
    // The stream of the first side file named exactly AName; null when none.
    fmx::TStream* GetStorage(std::string_view AName) const;
};

class TVantrelBitmapCacheEntry : public fmx::TCollectionItem
{
    FMX_CLASS_INFO(TVantrelBitmapCacheEntry, fmx::TCollectionItem, "Vantrel.DefTypes")
public:
    // Joins ACollection with a new, empty bitmap of its own.
    explicit TVantrelBitmapCacheEntry(fmx::TCollection* ACollection);
    ~TVantrelBitmapCacheEntry() override;

    const std::string& Filename() const { return FFilename; }
    void SetFilename(const std::string& AValue) { FFilename = AValue; }
    fmx::TBitmap* Bitmap() const { return FBitmap; }
    // Copies ABitmap's content into the entry's own bitmap; ignored while IsOnlyRef.
    void SetBitmap(const fmx::TBitmap* ABitmap);
    // True when the bitmap is borrowed: the entry does not free it.
    bool IsOnlyRef() const { return !FOwnedBitmap; }
    // Frees the own bitmap and borrows AReference from then on.
    void SetBitmapReference(const std::string& AFilename, fmx::TBitmap* AReference);
    // Hands the own bitmap over (the entry then borrows it); null while IsOnlyRef.
    std::unique_ptr<fmx::TBitmap> ReleaseBitmap();

    // Copies this entry's bitmap content into ADest's bitmap; another class: EConvertError.
    void AssignTo(fmx::TPersistent* ADest) const override;

private:
    std::string FFilename;
    std::unique_ptr<fmx::TBitmap> FOwnedBitmap;
    fmx::TBitmap* FBitmap = nullptr; // FOwnedBitmap, or borrowed (not owned)
};

class TVantrelBitmapCache : public fmx::TOwnedCollection
{
public:
    explicit TVantrelBitmapCache(fmx::TPersistent* AOwner);

    TVantrelBitmapCacheEntry* Items(int AIndex) const { return ItemAs<TVantrelBitmapCacheEntry>(AIndex); }
    TVantrelBitmapCacheEntry* AddEntry() { return static_cast<TVantrelBitmapCacheEntry*>(Add()); }
    // The first entry whose Filename equals AFilename, else the first whose file-name part
    // equals AFilename's; case-sensitive; null when none.
    TVantrelBitmapCacheEntry* FindBitmap(std::string_view AFilename) const;
};

} // namespace vantrel
