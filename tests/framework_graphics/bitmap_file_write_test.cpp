/*
 * Gives a helper two PNG saves of noise, one tiny and one large, to check that a failed write
 * raises EWriteError and keeps the earlier file.
 */
#include "framework/graphics/bitmap.h"
#include "tests/support/failed_write.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace {

// A square of noise, which PNG cannot shrink below its pixels' size.
void SaveNoisePng(const std::string& path, int32_t side)
{
    fmx::TBitmap bmp(side, side);
    // Must not be zero, which the shifts and xors below would keep at zero, giving a flat,
    // compressible image.
    uint32_t x = 123456789u;
    for (int32_t y = 0; y < side; ++y)
        for (int32_t c = 0; c < side; ++c) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            // Alpha is fixed, so noise fills three bytes a pixel: 196608 for side 256.
            bmp.SetPixel(c, y, x | 0xFF000000u);
        }
    bmp.SaveToFile(path);
}

} // namespace

TEST(BitmapFileWrite, AFailedSaveKeepsTheEarlierFile)
{
    test_support::TempDir dir("bitmap_save_faults");
    test_support::ExpectFailedWritesKeepTheFile(
        {{"png", "noise.png", [](const std::string& p) { SaveNoisePng(p, 4); },
            [](const std::string& p) { SaveNoisePng(p, 256); }, test_support::IsA<fmx::EWriteError>}},
        dir.Path().string());
}
