/*
 * Feeds the fuzzer's bytes to the X3D loader by way of FuzzModelLoad.
 */
#include "fuzz/model_fuzz_common.h"
#include "lib/formats/x3d/x3d_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzModelLoad<vantrel::TVantrelLoaderX3D>(data, size, "/nonexistent/fuzz.x3d");
}
