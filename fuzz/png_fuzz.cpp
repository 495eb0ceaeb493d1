// The bitmap's image decoders (PNG first: its own fast path, libpng, stb_image) take any bytes
// or raise the codec error.
#include <cstddef>
#include <cstdint>

#include "framework/core/streams.h"
#include "framework/graphics/bitmap.h"
#include "fuzz/fuzz_finding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        fmx::TBytesStream stream(fmx::TBytes(data, data + size));
        fmx::TBitmap bitmap;
        bitmap.LoadFromStream(stream);
    } catch (const fmx::EBitmapCodecError&) {
    } catch (const std::exception& e) {
        FuzzFinding(e);
    }
    return 0;
}
