#pragma once
// Helpers shared by the image tests: a scratch folder, ImageMagick calls, byte files.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/image/imaging.h"
#include "tests/support/test_support.h"
#include "tests/support/command_run.h"

namespace imgtest {

using Bytes = std::vector<uint8_t>;

// One folder per test process, removed when the process ends.
inline std::filesystem::path Scratch()
{
    static const test_support::TempDir dir("image");
    return dir.Path();
}

inline std::string Path(const std::string& name) { return (Scratch() / name).string(); }

// Runs a shell command; the test fails when it does not succeed.
inline void Shell(const std::string& cmd)
{
    const test_support::TCommandRun run = test_support::RunCommand(cmd + " 2>&1");
    ASSERT_TRUE(run.Ok()) << cmd << "\n" << run.Output;
}

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A file of fixtures/, written by tools/image/make_fixtures.py.
inline std::string Fixture(const std::string& name)
{
    return (std::filesystem::path(SHAPELOOM_TEST_SOURCE_DIR) / "fixtures" / name).string();
}

// ImageMagick's decode of a fixture as 8-bit RGBA rows, as recorded beside it ("im.tga" gives
// "im.rgba"; a DDS level on its own is "im.level<k>.rgba"). The test fails when it is missing.
inline Bytes RecordedRGBA(const std::string& name)
{
    const std::string file = Fixture(std::filesystem::path(name).replace_extension(".rgba").string());
    Bytes b = ReadFile(file);
    if (b.empty()) ADD_FAILURE() << "fixture missing: " << file << " (tools/image/make_fixtures.py writes it)";
    return b;
}

// ImageMagick's decodes of files as 8-bit RGBA rows, one convert run for all of them (for files
// our writers make, which no fixture can record). A file it cannot read fails the test.
inline std::vector<Bytes> MagickRGBA(const std::vector<std::string>& files)
{
    static int batch = 0;
    const std::string prefix = Path("magick_" + std::to_string(batch++));
    std::string cmd = "convert";
    for (const auto& f : files) cmd += " '" + f + "'";
    // TGA origins are orientation metadata to ImageMagick: -auto-orient applies them.
    cmd += " -auto-orient -depth 8 +adjoin rgba:'" + prefix + "_%d.rgba' 2>&1";
    const test_support::TCommandRun run = test_support::RunCommand(cmd);
    EXPECT_TRUE(run.Ok()) << cmd << "\n" << run.Output;
    std::vector<Bytes> decoded;
    for (size_t i = 0; i < files.size(); ++i) decoded.push_back(ReadFile(prefix + "_" + std::to_string(i) + ".rgba"));
    // One image a file: a further output would mean the outputs are not the files' in order.
    EXPECT_FALSE(std::filesystem::exists(prefix + "_" + std::to_string(files.size()) + ".rgba")) << cmd;
    return decoded;
}

// The image's pixels as 8-bit RGBA rows (its Width x Height, converted through A8R8G8B8).
inline Bytes ToRGBA(const vantrel::TImageData& image, int32_t width = -1, int32_t height = -1)
{
    vantrel::TImageOwner owner;
    vantrel::TImageData& tmp = owner.Data();
    vantrel::DuplicateImage(image, tmp);
    vantrel::ChangeImageFormat(tmp, vantrel::TImageFormat::A8R8G8B8);
    if (width < 0) width = tmp.Width;
    if (height < 0) height = tmp.Height;
    Bytes out;
    auto* p = static_cast<const uint8_t*>(tmp.Bits);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* q = p + (int64_t(y) * tmp.Width + x) * 4;
            out.insert(out.end(), {q[2], q[1], q[0], q[3]});
        }
    return out;
}

inline int MaxDiff(const Bytes& a, const Bytes& b)
{
    if (a.size() != b.size()) return 1000;
    int m = 0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

// As MaxDiff, but the colour of pixels transparent in both is not compared (decoders differ there).
inline int MaxDiffVisible(const Bytes& a, const Bytes& b)
{
    if (a.size() != b.size()) return 1000;
    int m = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        if (a[i + 3] == 0 && b[i + 3] == 0) continue;
        for (size_t k = 0; k < 4; ++k) m = std::max(m, std::abs(int(a[i + k]) - int(b[i + k])));
    }
    return m;
}

// A loaded image array for the length of a test.
struct TImages {
    vantrel::TImageArrayOwner Owner;
    vantrel::TDynImageDataArray& Items = Owner.Items();
    TImages() = default;
    TImages(const TImages&) = delete;
    TImages& operator=(const TImages&) = delete;
    vantrel::TImageData& operator[](size_t i) { return Items[i]; }
    size_t size() const { return Items.size(); }
};

// One image for the length of a test.
struct TImage {
    vantrel::TImageOwner Owner;
    vantrel::TImageData& Data = Owner.Data();
    TImage() = default;
    TImage(int32_t w, int32_t h, vantrel::TImageFormat f) : Owner(w, h, f) { }
    TImage(const TImage&) = delete;
    TImage& operator=(const TImage&) = delete;
    uint8_t* Bits() { return static_cast<uint8_t*>(Data.Bits); }
};

} // namespace imgtest
