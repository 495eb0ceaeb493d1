/*
 * Runs the fuzzer's bytes through the Babylon loader by way of FuzzModelLoad.
 */
#include "fuzz/model_fuzz_common.h"
#include "lib/formats/babylon/babylon_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzModelLoad<vantrel::TVantrelLoaderBabylon>(data, size, "/nonexistent/fuzz.babylon");
}
