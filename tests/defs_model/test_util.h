#pragma once
// Temporary folders, small image files and JSON helpers for the model definition tests.

#include "framework/graphics/bitmap.h"
#include "framework/json/json.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace defs_model_test {

namespace fs = std::filesystem;

// A fresh temporary folder with a "models" folder inside.
struct TempDir : test_support::TempDir {
    TempDir() : test_support::TempDir("defs_model") { fs::create_directories(Path() / "models"); }
};

inline void WritePng(const std::string& path, int w, int h)
{
    fs::create_directories(fs::path(path).parent_path());
    fmx::TBitmap bmp(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.SetPixel(x, y, 0xFF000000u | static_cast<uint32_t>(x * 64 + y * 4));
    bmp.SaveToFile(path);
}

using test_support::ParseObject;

} // namespace defs_model_test
