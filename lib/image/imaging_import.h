#pragma once
// Copies a decoded image into a framework bitmap.

#include "lib/image/imaging_types.h"

namespace fmx {
class TBitmap;
}

namespace vantrel {

// Framework pixel-format values: 8 for Index8, 10 for R5G6B5, 1 (RGB) for R8G8B8, 2 (RGBA) else.
int32_t BitmapPixelFormatFor(TImageFormat format);
// The image is not modified; every format is brought to the bitmap's 32-bit BGRA pixels.
void ConvertImageToBitmap(const TImageData& image, fmx::TBitmap& bitmap);

} // namespace vantrel
