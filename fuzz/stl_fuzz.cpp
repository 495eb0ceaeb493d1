/*
 * Loads the fuzzer's bytes as an STL model by way of FuzzModelLoad.
 */
#include "fuzz/model_fuzz_common.h"
#include "lib/formats/stl/stl_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzModelLoad<vantrel::TVantrelLoaderSTL>(data, size, "/nonexistent/fuzz.stl");
}
