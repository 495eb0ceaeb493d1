#include "fuzz/model_fuzz_common.h"
#include "lib/formats/dae/dae_loader.h"

// The whole COLLADA reader, plain documents and zip archives alike.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzModelLoad<vantrel::TVantrelLoaderDAE>(data, size, "/nonexistent/fuzz.dae");
}
