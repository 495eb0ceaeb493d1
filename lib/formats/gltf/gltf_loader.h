#pragma once
// The glTF (".gltf") and GLB (".glb") readers as registered loaders, and the GLB container
// parser that splits a GLB file into its JSON text and its binary chunk.

#include "lib/assets/loader.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

class TVantrelLoaderGLTF : public TVantrelLoader
{
    FMX_CLASS_INFO(TVantrelLoaderGLTF, TVantrelLoader, "Vantrel.GLTF.Loader")
public:
    TModelDefPtr LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions) override;
};

class TVantrelLoaderGLB : public TVantrelLoaderGLTF
{
    FMX_CLASS_INFO(TVantrelLoaderGLB, TVantrelLoaderGLTF, "Vantrel.GLB.Loader")
public:
    TModelDefPtr LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions) override;
};

// The two parts of a GLB file held in memory. All numbers of the container are unsigned 32-bit
// little-endian; chunk lengths are taken as stored (no alignment is assumed).
struct TGLBParts {
    std::string_view Json;
    std::string_view Binary; // empty when the data given ends before the chunk
    uint64_t BinaryOffset = 0, BinaryLength = 0;
    bool HasBinary = false;
};

class TGLBParser
{
public:
    static constexpr uint32_t Magic = 0x46546C67;     // "glTF"
    static constexpr uint32_t JsonChunk = 0x4E4F534A; // "JSON"
    static constexpr uint32_t BinChunk = 0x004E4942;  // "BIN\0"

    // 4 bytes at APosition; bytes missing at the end stay zero.
    static uint32_t GetUInt32(std::string_view AData, uint64_t APosition);
    static bool IsGLB(std::string_view AData) { return GetUInt32(AData, 0) == Magic; }
    // The JSON text (the whole data when it is no GLB container) and the binary chunk. A file
    // that ends right after its JSON chunk has no binary chunk.
    static TGLBParts Split(std::string_view AData) { return Split(AData, AData.size()); }
    // The same for a file of ASize bytes of which AData holds the first: the header, the JSON
    // chunk and the next chunk's header at least (all of it when it is no container). The
    // binary chunk is then told by its offset and length alone.
    static TGLBParts Split(std::string_view AData, uint64_t ASize);
};

// Create the readers and register them under ".gltf" and ".glb"; the finalisations free them.
void InitializeGLTFLoaderUnit();
void FinalizeGLTFLoaderUnit();
void InitializeGLBLoaderUnit();
void FinalizeGLBLoaderUnit();

} // namespace vantrel
