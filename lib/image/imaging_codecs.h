#pragma once
// Decoders and encoders of the 4 x 4 block-compressed formats (DXT1/3/5, BTC, ATI1N, ATI2N).

#include "lib/image/imaging_types.h"

namespace vantrel {

// Writes Width x Height pixels of the compressed image: 4 bytes each (A8R8G8B8) for DXT1, DXT3,
// DXT5 and ATI2N, 1 byte (Gray8) for BTC and ATI1N.
void DecodeBlocks(const TImageData& compressed, void* target, TImageFormat format);
// Source pixels have the compressed image's size in the format's decoded format.
void EncodeBlocks(const void* source, TImageData& compressed, TImageFormat format);

} // namespace vantrel
