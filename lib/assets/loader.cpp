#include "lib/assets/loader.h"

#include "framework/core/sysutils.h"
#include "framework/graphics/bitmap.h"
#include "lib/formats/image/imaging.h"
#include "lib/formats/image/imaging_formats.h"
#include "lib/formats/image/imaging_import.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace vantrel {

namespace {

std::unique_ptr<TVantrelLoaderRegistry>& RegistryHolder()
{
    static std::unique_ptr<TVantrelLoaderRegistry> registry;
    return registry;
}

thread_local TVantrelLoaderThreadInfo CurrentThreadInfo;

std::string LowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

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
    auto& holder = RegistryHolder();
    if (!holder) holder = std::make_unique<TVantrelLoaderRegistry>();
    return *holder;
}

void FinalizeLoaderRegistry()
{
    RegistryHolder().reset();
}

TVantrelLoader* TVantrelLoader::GetLoaderByExtension(const std::string& AExt)
{
    TVantrelLoader* loader = nullptr;
    GetLoaderRegistry().TryGetValue(LowerAscii(AExt), loader);
    return loader;
}

void TVantrelLoader::SetCurrentThreadLoader(TVantrelLoader* ALoader, const TVantrelLoadOptions& AOptions)
{
    CurrentThreadInfo.Loader = ALoader;
    CurrentThreadInfo.Options = AOptions;
}

void TVantrelLoader::UnsetCurrentThreadLoader()
{
    CurrentThreadInfo.Loader = nullptr;
}

TVantrelLoaderThreadInfo TVantrelLoader::GetCurrentLoaderThreadInfo()
{
    return CurrentThreadInfo;
}

TVantrelModelAsset* TVantrelLoader::FindExistingAssetInPackage(const TVantrelLoadOptions& AOptions)
{
    if (AOptions.Asset) return AOptions.Asset;
    TVantrelAssetsPackage* package = AOptions.Package;
    if (!package) return nullptr;
    // A package without an archive is refreshed first; that re-reads its file, which comes
    // with package reading.
    TVantrelAssetsGroup* models = package->GetGroup(0);
    if (!models) return nullptr;
    TVantrelAsset* asset = models->FindAssetByFilename(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename);
    return dynamic_cast<TVantrelModelAsset*>(asset);
}

TModelDefPtr TVantrelLoader::ReadModelDefByExtension(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    std::string ext = AOptions.GetExtension();
    TVantrelLoader* loader = GetLoaderByExtension(ext);
    if (!loader)
        throw EVantrelLoaderException(fmx::Format(
            "model format not supported: %s - check if unit is included \"Vantrel%s.Loader",
            {AOptions.FileInfo.PathOrUID, ext}));
    TVantrelLoadOptions options = AOptions;
    options.FileInfo.Ext = ext;
    return loader->LoadModelDefFromStream(AStream, options);
}

TModelDefPtr TVantrelLoader::LoadModelDefFromFile(const TVantrelLoadOptions& AOptions)
{
    // Read access is enough for reading; the file is not locked against other readers.
    fmx::TFileStream stream(AOptions.FileInfo.PathOrUID, fmx::fmOpenRead | fmx::fmShareDenyNone);
    return LoadModelDefFromStream(&stream, AOptions);
}

bool TVantrelLoader::LimitTextureSize(fmx::TBitmap* ABitmap, const fmx::TPoint& ALimits)
{
    if (!ABitmap || ABitmap->IsEmpty()) return false;
    const int32_t w = ABitmap->Width();
    const int32_t h = ABitmap->Height();
    if (ALimits.X > 0 && w > ALimits.X) {
        const float r = float(h) / float(w);
        const int32_t newH = std::max<int32_t>(1, int32_t(std::floor(float(ALimits.X) * r)));
        ResizeBitmap(*ABitmap, ALimits.X, newH);
        return true;
    }
    if (ALimits.Y > 0 && h > ALimits.Y) {
        const float r = float(w) / float(h);
        const int32_t newW = std::max<int32_t>(1, int32_t(std::floor(float(ALimits.Y) * r)));
        ResizeBitmap(*ABitmap, newW, ALimits.Y);
        return true;
    }
    return false;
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
        std::string ext = LowerAscii(it->path().extension().string());
        if (ext == ".jpg" || ext == ".jpeg" || ext == ".png") files.push_back(it->path().string());
    }
    for (const auto& f : files) LimitTextureSize(f, ALimits);
}

} // namespace vantrel
