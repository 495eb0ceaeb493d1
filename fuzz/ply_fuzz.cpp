/*
 * Passes the fuzzer's bytes to the PLY loader by way of FuzzModelLoad.
 */
#include "fuzz/model_fuzz_common.h"
#include "lib/formats/ply/ply_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzModelLoad<vantrel::TVantrelLoaderPLY>(data, size, "/nonexistent/fuzz.ply");
}
