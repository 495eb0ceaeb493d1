#pragma once
// Temporary folders and small real image files for the asset tests.

#include "framework/graphics/bitmap.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace asset_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir()
    {
        static std::atomic<int> counter{0};
        FPath = fs::temp_directory_path() /
                ("vantrel_assets_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::remove_all(FPath);
        fs::create_directories(FPath);
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    const fs::path& Path() const { return FPath; }
    std::string operator/(const std::string& rel) const { return (FPath / rel).string(); }

private:
    fs::path FPath;
};

// A PNG of the given size with a known colour at (0, 0).
inline void WritePng(const std::string& path, int w, int h, fmx::TAlphaColor color = 0xFF336699u)
{
    fs::create_directories(fs::path(path).parent_path());
    fmx::TBitmap bmp(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.SetPixel(x, y, color);
    bmp.SaveToFile(path);
}

inline void WriteText(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace asset_test
