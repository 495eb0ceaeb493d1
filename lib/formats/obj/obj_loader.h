#pragma once
// The OBJ reader (".obj", with its ".mtl" libraries) as a registered loader.

#include "lib/assets/loader.h"

namespace vantrel {

class TVantrelLoaderOBJ : public TVantrelLoader
{
    FMX_CLASS_INFO(TVantrelLoaderOBJ, TVantrelLoader, "Vantrel.OBJ.Loader")
public:
    TModelDefPtr LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions) override;
};

// Creates the reader and registers it under ".obj"; the finalisation frees it.
void InitializeOBJLoaderUnit();
void FinalizeOBJLoaderUnit();

} // namespace vantrel
