/*
 * Fills in the options for a model load and keeps decoded bitmaps for reuse by file name. The
 * Create overloads share one set of starting values and add an extension, caching flags or a
 * status callback; callers then append animations and named streams. A cache entry either owns its
 * bitmap or borrows one, and whether FOwnedBitmap is set decides which. Setting, releasing and
 * referencing a bitmap all turn on that state.
 */
#include "lib/defs/load_options.h"

#include "framework/core/file_names.h"
#include "framework/core/sysutils.h"
#include "framework/graphics/bitmap.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace vantrel {

using fmx::FileNamePart;

// FBitmap is declared after FOwnedBitmap and so initialised after it; swapping the two
// declarations would make it read a pointer that is not yet set.
TVantrelBitmapCacheEntry::TVantrelBitmapCacheEntry(fmx::TCollection* ACollection)
    : fmx::TCollectionItem(ACollection), FOwnedBitmap(std::make_unique<fmx::TBitmap>()), FBitmap(FOwnedBitmap.get())
{ }

TVantrelBitmapCacheEntry::~TVantrelBitmapCacheEntry() = default;

void TVantrelBitmapCacheEntry::SetBitmap(const fmx::TBitmap* ABitmap)
{
    // Handing the entry its own bitmap is skipped as a needless copy onto itself. A null ABitmap
    // empties the bitmap but keeps the object, so pointers from Bitmap() stay valid.
    if (!FOwnedBitmap || ABitmap == FBitmap) return;
    *FOwnedBitmap = ABitmap ? *ABitmap : fmx::TBitmap();
}

void TVantrelBitmapCacheEntry::SetBitmapReference(const std::string& AFilename, fmx::TBitmap* AReference)
{
    // The entry's own bitmap given back stays its own.
    if (FOwnedBitmap.get() != AReference) FOwnedBitmap.reset();
    // Set after the reset above, so the view of a freed bitmap is replaced at once. A null
    // AReference leaves the entry with no bitmap at all.
    FBitmap = AReference;
    FFilename = AFilename;
}

// The move empties FOwnedBitmap, which turns IsOnlyRef true, while FBitmap still points at the
// object. The receiver must keep the bitmap alive for as long as the entry is used.
std::unique_ptr<fmx::TBitmap> TVantrelBitmapCacheEntry::ReleaseBitmap()
{
    // The entry keeps viewing the bitmap it handed over.
    return std::move(FOwnedBitmap);
}

void TVantrelBitmapCacheEntry::AssignTo(fmx::TPersistent* ADest) const
{
    auto* dest = dynamic_cast<TVantrelBitmapCacheEntry*>(ADest);
    if (!dest)
        fmx::RaiseFmt<fmx::EConvertError>(
            "Cannot assign a %s to a %s", {std::string(ClassName()), ADest ? std::string(ADest->ClassName()) : "nil"});
    // Pixels are copied and the file name is not. Nothing happens when either side lacks a bitmap
    // or both view the same one.
    if (dest->FBitmap && FBitmap && dest->FBitmap != FBitmap) *dest->FBitmap = *FBitmap;
}

TVantrelBitmapCache::TVantrelBitmapCache(fmx::TPersistent* AOwner)
    : fmx::TOwnedCollection(AOwner, fmx::TCollection::ItemClassOf<TVantrelBitmapCacheEntry>())
{ }

TVantrelBitmapCacheEntry* TVantrelBitmapCache::FindBitmap(std::string_view AFilename) const
{
    // Full names get a complete pass first. With entries "a/wood.png" and "b/wood.png", asking for
    // "b/wood.png" finds the second, while "c/wood.png" falls through to the name pass and finds
    // the first.
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Filename() == AFilename) return Items(i);
    const std::string_view name = FileNamePart(AFilename);
    for (int i = 0; i < Count(); ++i)
        if (FileNamePart(Items(i)->Filename()) == name) return Items(i);
    return nullptr;
}

namespace {
// The imports are switched on here, whereas a default-constructed record has them off.
TVantrelLoadOptions MakeOptions(
    const std::string& APathOrUID, TVantrelAssetsPackage* APackage, TVantrelModelAsset* AAsset)
{
    TVantrelLoadOptions r;
    r.FileInfo.PathOrUID = APathOrUID;
    r.Package = APackage;
    r.Asset = AAsset;
    r.ImportLights = true;
    r.ImportCameras = true;
    r.ImportAnimations = true;
    return r;
}
} // namespace

TVantrelLoadOptions TVantrelLoadOptions::Create(
    const std::string& APathOrUID, TVantrelAssetsPackage* APackage, TVantrelModelAsset* AAsset)
{
    return MakeOptions(APathOrUID, APackage, AAsset);
}

TVantrelLoadOptions TVantrelLoadOptions::Create(
    const std::string& APathOrUID, const std::string& AExt, TVantrelAssetsPackage* APackage, TVantrelModelAsset* AAsset)
{
    TVantrelLoadOptions r = MakeOptions(APathOrUID, APackage, AAsset);
    r.FileInfo.Ext = AExt;
    return r;
}

TVantrelLoadOptions TVantrelLoadOptions::Create(const std::string& APathOrUID, TAnimationCachingFlags ACaching,
    TVantrelAssetsPackage* APackage, TVantrelModelAsset* AAsset)
{
    TVantrelLoadOptions r = MakeOptions(APathOrUID, APackage, AAsset);
    r.Caching = ACaching;
    return r;
}

TVantrelLoadOptions TVantrelLoadOptions::Create(const std::string& APathOrUID, TAnimationCachingFlags ACaching,
    TVantrelLoadingStatus AOnStatus, TVantrelAssetsPackage* APackage, TVantrelModelAsset* AAsset)
{
    TVantrelLoadOptions r = MakeOptions(APathOrUID, APackage, AAsset);
    r.Caching = ACaching;
    r.OnStatus = std::move(AOnStatus);
    return r;
}

int32_t TVantrelLoadOptions::AddAnimation(const std::string& AFilename)
{
    // A file in the platform's sense: status() follows links; a folder does not count.
    std::error_code ec;
    const auto st = std::filesystem::status(AFilename, ec);
    // A failed status query counts as no file, and the error code keeps it from throwing.
    if (ec || !std::filesystem::exists(st) || std::filesystem::is_directory(st)) return -1;
    ImportAnimations = true;
    AdditionalAnimations.push_back(AFilename);
    // The index of the new entry: 0 for the first file, 1 for the second.
    return static_cast<int32_t>(AdditionalAnimations.size() - 1);
}

int32_t TVantrelLoadOptions::AddStorage(const std::string& AName, fmx::TStream* AStream)
{
    if (!AStream) return -1;
    Storage.push_back({AName, AStream});
    return static_cast<int32_t>(Storage.size() - 1);
}

fmx::TStream* TVantrelLoadOptions::GetStorage(std::string_view AName) const
{
    // With repeated names the earliest registered stream hides the later ones.
    for (const TVantrelLoadStorage& s : Storage)
        if (s.Name == AName) return s.Stream;
    return nullptr;
}

std::vector<TVantrelLoadWarning> TVantrelLoadReport::OfKind(TVantrelLoadWarningKind AKind) const
{
    std::vector<TVantrelLoadWarning> result;
    for (const TVantrelLoadWarning& w : FWarnings)
        if (w.Kind == AKind) result.push_back(w);
    return result;
}

std::string TVantrelLoadOptions::GetExtension() const
{
    if (!FileInfo.Ext.empty()) return FileInfo.Ext;
    return fmx::ExtractFileExt(FileInfo.PathOrUID);
}

} // namespace vantrel
