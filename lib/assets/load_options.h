#pragma once
// The load-options record handed to every reader: what to load, where the result goes and the
// limits that apply while the load runs. Only the fields the loading layer reads are here.
//
// The access data of a downloaded target (password, client id, client secret) are carried
// for the reader that opens the target and nowhere else: nothing logs, writes or streams them.

#include "framework/math/math3d.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

class TVantrelAssetsPackage;
class TVantrelModelAsset;
class TVantrelBitmapCache;

enum class TVantrelFileOpenFormat : uint8_t { fofLocal = 0, fofDownload = 1 };
enum class TVantrelOAuthMode : uint8_t { Default = 0, AuthCode = 1 };

// Bit n is member n: AllAttributes 0, Compressed 1, VertexPosition 2.
using TAnimationCachingFlags = uint8_t;

struct TVantrelFileInfo {
    std::string PathOrUID;
    bool StrictFilename = false;
    std::string Ext;  // explicit extension with its dot; empty: the path's own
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

struct TVantrelLoadOptions {
    TVantrelFileInfo FileInfo;
    TVantrelAssetsPackage* Package = nullptr; // not owned
    TVantrelModelAsset* Asset = nullptr;      // not owned
    bool ImportLights = false;
    bool ImportCameras = false;
    bool ImportAnimations = false;
    std::vector<std::string> AdditionalAnimations;
    TAnimationCachingFlags Caching = 0;
    std::string ExtractDirectory;
    TVantrelBitmapCache* BitmapCache = nullptr; // not owned
    fmx::TPoint TextureLimits;                  // (0, 0): no limit

    TVantrelLoadOptions() = default;
    static TVantrelLoadOptions Create(const std::string& APathOrUID, TVantrelAssetsPackage* APackage,
                                      TVantrelModelAsset* AAsset);
    static TVantrelLoadOptions Create(const std::string& APathOrUID, const std::string& AExt,
                                      TVantrelAssetsPackage* APackage, TVantrelModelAsset* AAsset);
    static TVantrelLoadOptions Create(const std::string& APathOrUID, TAnimationCachingFlags ACaching,
                                      TVantrelAssetsPackage* APackage, TVantrelModelAsset* AAsset);

    // The explicit Ext when set, else the path's extension from its last "." in the file-name
    // part (dot included, case kept); empty when the file name has no dot.
    std::string GetExtension() const;
};

} // namespace vantrel
