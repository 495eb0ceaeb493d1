/*
 * Reads the fuzzer's bytes as an OBJ model by way of FuzzModelLoad.
 */
#include "fuzz/model_fuzz_common.h"
#include "lib/formats/obj/obj_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzModelLoad<vantrel::TVantrelLoaderOBJ>(data, size, "/nonexistent/fuzz.obj");
}
