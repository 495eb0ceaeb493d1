/*
 * Loads the fuzzer's bytes as an FBX model by way of FuzzModelLoad.
 */
#include "fuzz/model_fuzz_common.h"
#include "lib/formats/fbx/fbx_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzModelLoad<vantrel::TVantrelLoaderFBX>(data, size, "/nonexistent/fuzz.fbx");
}
