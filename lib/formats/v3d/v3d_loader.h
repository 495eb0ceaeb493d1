#pragma once
// The V3D reader, registered under ".v3d" in the loader registry.

#include "lib/assets/loader.h"

#include <cstdint>

namespace vantrel {

class TVantrelLoaderV3D : public TVantrelLoader
{
    FMX_CLASS_INFO(TVantrelLoaderV3D, TVantrelLoader, "Vantrel.V3D.Loader")
public:
    // Reads the header and the body from the stream's position to its end. With a package, a
    // model asset of the file that holds a definition already gives it (nothing is read);
    // otherwise the new definition goes to the package's model asset of the file (made when
    // missing; a failed read removes the asset it made), and the result does not own it.
    // Damaged input raises EVantrelLoaderException.
    TModelDefPtr LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions) override;
    using TVantrelLoader::LoadModelDefFromStream;

    // The most bytes a body may take once read or inflated.
    static inline int64_t MaxBodySize = int64_t(2) << 30;
};

// Start-up and shut-down of the reader: its one instance under ".v3d".
void InitializeV3DLoader();
void FinalizeV3DLoader();

} // namespace vantrel
