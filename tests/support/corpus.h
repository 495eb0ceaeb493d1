#pragma once
// The public sample corpus (Debian's assimp-testmodels): where it is installed, or an empty path
// when it is not. Older packages put it under assimp-testmodels/, newer ones under assimp/.

#include <filesystem>

namespace test_support {

inline std::filesystem::path CorpusDir()
{
    for (const char* dir : {"/usr/share/assimp/models", "/usr/share/assimp-testmodels/models"})
        if (std::filesystem::is_directory(dir)) return dir;
    return {};
}

} // namespace test_support
