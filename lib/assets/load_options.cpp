/*
 * Builds the options record for a load request and works out which extension applies to it. The
 * Create overloads start from one base record and differ only in the extra field they set, if any;
 * GetExtension prefers an explicit extension to the path's own.
 */
#include "lib/assets/load_options.h"

namespace vantrel {

namespace {
TVantrelLoadOptions MakeOptions(const std::string& APathOrUID, TVantrelAssetsPackage* APackage,
                                TVantrelModelAsset* AAsset)
{
    TVantrelLoadOptions r;
    r.FileInfo.PathOrUID = APathOrUID;
    r.Package = APackage;
    r.Asset = AAsset;
    // A default-constructed record has these three off, so code that skips Create must turn on the
    // imports it wants.
    r.ImportLights = true;
    r.ImportCameras = true;
    r.ImportAnimations = true;
    return r;
}
} // namespace

TVantrelLoadOptions TVantrelLoadOptions::Create(const std::string& APathOrUID, TVantrelAssetsPackage* APackage,
                                                TVantrelModelAsset* AAsset)
{
    return MakeOptions(APathOrUID, APackage, AAsset);
}

TVantrelLoadOptions TVantrelLoadOptions::Create(const std::string& APathOrUID, const std::string& AExt,
                                                TVantrelAssetsPackage* APackage, TVantrelModelAsset* AAsset)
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

std::string TVantrelLoadOptions::GetExtension() const
{
    if (!FileInfo.Ext.empty()) return FileInfo.Ext;
    const std::string& p = FileInfo.PathOrUID;
    size_t nameStart = p.find_last_of("/\\:");
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    size_t dot = p.rfind('.');
    // A dot before the name belongs to a directory: in "models/v1.2/rock" the last dot is at 9 and
    // the name starts at 12, so the result is empty.
    if (dot == std::string::npos || dot < nameStart) return {};
    return p.substr(dot);
}

} // namespace vantrel
