#pragma once
// The STL reader (".stl"), ASCII or binary, into a model definition with one mesh and a light
// grey material "default".

#include "lib/assets/loader.h"
#include "lib/formats/reader_front_end.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace vantrel {

class TSTLCache : public TDefaultMaterialCache
{
public:
    explicit TSTLCache(Cardinal ADefaultCapacity);
};

// The corners of one read, merged into vertices as the vertex cache merges them.
class TSTLVertexMerge;

class TVantrelLoaderSTL : public TVantrelLoader
{
    FMX_CLASS_INFO(TVantrelLoaderSTL, TVantrelLoader, "Vantrel.STL.Loader")
public:
    TModelDefPtr LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions) override;

    // Whether the bytes are binary STL; for ASCII, AStart receives the offset just after
    // "solid".
    static bool IsBinarySTL(std::string_view AData, size_t& AStart);
    // The same from the first bytes of a file of ASize bytes (at least its first 1104 bytes).
    static bool IsBinarySTL(std::string_view AData, uint64_t ASize, size_t& AStart);
    // The triangles of the file (ASize bytes from the stream's position), read in blocks.
    // AName names the file in error messages.
    static std::unique_ptr<TSTLVertexMerge> ReadBinary(fmx::TStream& AStream, uint64_t ASize, std::string_view AName);
    // The facets from the stream's position (just after "solid"; ASize bytes to the end),
    // read in blocks.
    static std::unique_ptr<TSTLVertexMerge> ReadASCII(fmx::TStream& AStream, uint64_t ASize, std::string_view AName);
};

// Creates the reader and registers it under ".stl"; the finalisation frees it.
void InitializeSTLLoaderUnit();
void FinalizeSTLLoaderUnit();

} // namespace vantrel
