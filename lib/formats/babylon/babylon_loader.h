#pragma once
// The Babylon reader (".babylon") as a registered loader.

#include "lib/assets/loader.h"

namespace vantrel {

class TVantrelLoaderBabylon : public TVantrelLoader
{
    FMX_CLASS_INFO(TVantrelLoaderBabylon, TVantrelLoader, "Vantrel.Babylon.Loader")
public:
    TModelDefPtr LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions) override;
};

// Creates the reader and registers it under ".babylon"; the finalisation frees it.
void InitializeBabylonLoaderUnit();
void FinalizeBabylonLoaderUnit();

} // namespace vantrel
