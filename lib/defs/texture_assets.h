#pragma once
// What the definitions use of texture assets, asset packages and their groups. The asset
// classes are built from definitions, so the definitions hold assets as opaque pointers and
// reach them only through this interface; the asset library installs its implementation.

#include <memory>
#include <string>

namespace fmx {
class TObject;
class TBitmap;
class TJSONObject;
struct TGUID;
} // namespace fmx

namespace vantrel {

class TVantrelTextureAsset;
class TVantrelAssetsGroup;

class TDefTextureAssets
{
public:
    virtual ~TDefTextureAssets() = default;

    // ---- texture assets
    // AObject as a texture asset; null when it is none.
    virtual TVantrelTextureAsset* AsTextureAsset(const fmx::TObject* AObject) const = 0;
    virtual fmx::TObject* AsObject(TVantrelTextureAsset* AAsset) const = 0;
    // A free-standing asset (no group); the caller frees it with FreeTextureAsset.
    virtual TVantrelTextureAsset* NewTextureAsset() const = 0;
    virtual void FreeTextureAsset(TVantrelTextureAsset* AAsset) const = 0;
    virtual std::string OriginalFilename(const TVantrelTextureAsset* AAsset) const = 0;
    virtual std::string Filename(const TVantrelTextureAsset* AAsset) const = 0;
    virtual bool Cached(const TVantrelTextureAsset* AAsset) const = 0;
    virtual bool IsStandalone(const TVantrelTextureAsset* AAsset) const = 0;
    virtual void SetIsStandalone(TVantrelTextureAsset* AAsset, bool AValue) const = 0;
    virtual void SetBaseFolder(TVantrelTextureAsset* AAsset, const std::string& AValue) const = 0;
    // The decoded bitmap, owned by the asset; null when there is none.
    virtual fmx::TBitmap* Bitmap(TVantrelTextureAsset* AAsset) const = 0;
    virtual std::unique_ptr<fmx::TJSONObject> ToJSON(const TVantrelTextureAsset* AAsset) const = 0;
    virtual void FromJSON(TVantrelTextureAsset* AAsset, const fmx::TJSONObject* AValue) const = 0;
    // Imports with the default flags.
    virtual void ImportFromFile(TVantrelTextureAsset* AAsset, const std::string& AFilename) const = 0;
    // Records the names only (no stream), with the default flags.
    virtual void ImportFromStream(TVantrelTextureAsset* AAsset, const std::string& AFilename) const = 0;
    // The asset takes ABitmap over. Returns the bitmap it keeps: ABitmap, or the engine's
    // texture bitmap made from it (ABitmap is then gone).
    virtual fmx::TBitmap* ImportFromCachedBitmap(
        TVantrelTextureAsset* AAsset, const std::string& AFilename, std::unique_ptr<fmx::TBitmap> ABitmap) const = 0;

    // ---- packages and groups. AModelAsset is the model's own asset (any object; null or
    // another kind of object means none): its sub-groups are searched in place of the package's.
    virtual bool IsPackage(const fmx::TObject* AObject) const = 0;
    // The texture asset with AId in the texture group; null when there is none.
    virtual TVantrelTextureAsset* FindTexture(
        fmx::TObject* APackage, fmx::TObject* AModelAsset, const fmx::TGUID& AId) const = 0;
    // The texture group; null when there is none.
    virtual TVantrelAssetsGroup* TextureGroup(fmx::TObject* APackage, fmx::TObject* AModelAsset) const = 0;
    // Adds an empty asset with AId to AGroup; null when the group holds no texture assets.
    virtual TVantrelTextureAsset* AddEmptyTexture(TVantrelAssetsGroup* AGroup, const fmx::TGUID& AId) const = 0;
};

// The installed implementation; raises fmx::Exception when the asset library installed none.
const TDefTextureAssets& DefTextureAssets();
// The installed implementation, or null.
const TDefTextureAssets* InstalledDefTextureAssets();
// Called by the asset library once, at start-up. The object is not owned.
void SetDefTextureAssets(const TDefTextureAssets* AValue);

} // namespace vantrel
