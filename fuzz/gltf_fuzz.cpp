/*
 * Hands the fuzzer's bytes to the glTF loader by way of FuzzModelLoad.
 */
#include "fuzz/model_fuzz_common.h"
#include "lib/formats/gltf/gltf_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzModelLoad<vantrel::TVantrelLoaderGLTF>(data, size, "/nonexistent/fuzz.gltf");
}
