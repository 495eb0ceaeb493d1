#pragma once
// Temporary folders, small image files and JSON helpers for the model definition tests.

#include "framework/graphics/bitmap.h"
#include "framework/json/json.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace defs_model_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir()
    {
        static std::atomic<int> counter{0};
        FPath = fs::temp_directory_path() /
                ("vantrel_defs_model_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::remove_all(FPath);
        fs::create_directories(FPath / "models");
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    std::string operator/(const std::string& rel) const { return (FPath / rel).string(); }

private:
    fs::path FPath;
};

inline void WritePng(const std::string& path, int w, int h)
{
    fs::create_directories(fs::path(path).parent_path());
    fmx::TBitmap bmp(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.SetPixel(x, y, 0xFF000000u | static_cast<uint32_t>(x * 64 + y * 4));
    bmp.SaveToFile(path);
}

inline std::unique_ptr<fmx::TJSONObject> Parse(const std::string& text)
{
    auto v = fmx::TJSONObject::ParseJSONValue(text, false, true);
    return std::unique_ptr<fmx::TJSONObject>(dynamic_cast<fmx::TJSONObject*>(v.release()));
}

} // namespace defs_model_test
