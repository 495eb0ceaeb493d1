#pragma once
// Temporary folders and small real image files for the asset tests.

#include "framework/graphics/bitmap.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace asset_test {

namespace fs = std::filesystem;

// A fresh temporary folder of the asset tests.
struct TempDir : test_support::TempDir {
    TempDir() : test_support::TempDir("assets") { }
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
