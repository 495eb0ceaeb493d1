#pragma once
// The STL reader (".stl"), ASCII or binary, into a model definition with one mesh and a light
// grey material "default".

#include "lib/assets/loader.h"
#include "lib/formats/reader_front_end.h"

#include <string_view>

namespace vantrel {

class TSTLCache : public TDefaultMaterialCache {
public:
    explicit TSTLCache(Cardinal ADefaultCapacity);
};

class TVantrelLoaderSTL : public TVantrelLoader {
    FMX_CLASS_INFO(TVantrelLoaderSTL, TVantrelLoader, "Vantrel.STL.Loader")
public:
    TModelDefPtr LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions) override;

    // Whether the bytes are binary STL; for ASCII, AStart receives the offset just after
    // "solid".
    static bool IsBinarySTL(std::string_view AData, size_t& AStart);
    // The triangles of the file into the cache's vertex and triangle lists. AName names the
    // file in error messages.
    static void ReadBinary(std::string_view AData, TSTLCache& ACache, std::string_view AName);
    static void ReadASCII(std::string_view AData, size_t AStart, TSTLCache& ACache, std::string_view AName);
};

// Creates the reader and registers it under ".stl"; the finalisation frees it.
void InitializeSTLLoaderUnit();
void FinalizeSTLLoaderUnit();

} // namespace vantrel
