/*
 * Checks that a save which fails leaves the file already at that path as it was. One test hands
 * the shared failed-write helper a small and a large save for DDS and for Targa; the other makes
 * the Targa writer refuse an image after a good save. SaveNoise turns a false result into an
 * exception, so a callback cannot fail silently.
 */
#include "lib/image/imaging_dds.h"
#include "lib/image/imaging_tga.h"
#include "tests/image/image_test_util.h"
#include "tests/support/failed_write.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// A square of noise (run-length coding gains nothing on it).
template <class Format> void SaveNoise(const std::string& path, int32_t side)
{
    imgtest::TImage img(side, side, TImageFormat::A8R8G8B8);
    uint32_t x = 88172645u;
    for (int32_t i = 0; i < img.Data.Size; ++i) {
        // A xorshift step maps a non-zero state to a non-zero state. The seed must therefore not
        // be 0, or the whole buffer would be zeros and would compress well.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        img.Bits()[i] = uint8_t(x);
    }
    Format format;
    if (!format.SaveToFile(path, {img.Data})) throw std::runtime_error("not saved");
}

} // namespace

TEST(ImageFileWrite, AFailedSaveKeepsTheEarlierFile)
{
    test_support::TempDir dir("image_save_faults");
    const auto isImagingError = test_support::IsA<EImagingError>;
    test_support::ExpectFailedWritesKeepTheFile(
        {
            {"dds", "noise.dds", [](const std::string& p) { SaveNoise<TDDSFileFormat>(p, 8); },
                [](const std::string& p) { SaveNoise<TDDSFileFormat>(p, 256); }, isImagingError},
            {"tga", "noise.tga", [](const std::string& p) { SaveNoise<TTargaFileFormat>(p, 8); },
                [](const std::string& p) { SaveNoise<TTargaFileFormat>(p, 256); }, isImagingError},
        },
        dir.Path().string());
}

TEST(ImageFileWrite, AnImageThatCannotBeSavedLeavesTheFileAlone)
{
    // Too wide for the format's 16-bit width, refused once the file is open: the open must not
    // have cut the earlier file.
    test_support::TempDir dir("image_save_refused");
    const std::string path = dir / "kept.tga";
    SaveNoise<TTargaFileFormat>(path, 4);
    const auto before = test_support::ReadWholeFile(path);
    imgtest::TImage wide(65536, 1, TImageFormat::A8R8G8B8);
    TTargaFileFormat tga;
    EXPECT_FALSE(tga.SaveToFile(path, {wide.Data}));
    EXPECT_EQ(test_support::ReadWholeFile(path), before);
    // One entry in the folder means the refused save left no temporary file beside the kept one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}
