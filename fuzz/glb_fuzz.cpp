#include "fuzz/model_fuzz_common.h"
#include "lib/formats/gltf/gltf_loader.h"

// GLB containers: the chunk walk, then the glTF document and its binary chunk.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzModelLoad<vantrel::TVantrelLoaderGLB>(data, size, "/nonexistent/fuzz.glb");
}
