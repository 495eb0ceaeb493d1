#pragma once
// The binary FBX reader (".fbx") as a registered loader.

#include "lib/assets/loader.h"

namespace vantrel {

class TVantrelLoaderFBX : public TVantrelLoader
{
    FMX_CLASS_INFO(TVantrelLoaderFBX, TVantrelLoader, "Vantrel.FBX.Loader")
public:
    TModelDefPtr LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions) override;
    // The first animation of a further FBX file, added to AModel (a model this reader read, that
    // still holds its cache) and returned; AModel owns it.
    TAnimationDef* LoadAnimationDefFromStream(
        TModelDef* AModel, fmx::TStream* AStream, const std::string& AFileName) override;
};

// Creates the reader and registers it under ".fbx"; the finalisation frees it.
void InitializeFBXLoaderUnit();
void FinalizeFBXLoaderUnit();

} // namespace vantrel
