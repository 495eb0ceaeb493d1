/*
 * Decodes the fuzzer's bytes as a TGA image through FuzzImageLoad.
 */
#include "fuzz/fuzz_common.h"
#include "lib/image/imaging_tga.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzImageLoad<vantrel::TTargaFileFormat>(data, size);
}
