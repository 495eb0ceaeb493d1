/*
 * Holds the one installed texture asset implementation, fetched either as a checked reference or
 * as a pointer that may be null.
 */
#include "lib/defs/texture_assets.h"

#include "framework/core/sysutils.h"

namespace vantrel {

namespace {
const TDefTextureAssets* GTextureAssets = nullptr;
}

const TDefTextureAssets& DefTextureAssets()
{
    if (!GTextureAssets) fmx::InternalError("no texture asset support installed");
    return *GTextureAssets;
}

const TDefTextureAssets* InstalledDefTextureAssets() { return GTextureAssets; }

// Stores only the pointer, so AValue must outlive its use; null uninstalls.
void SetDefTextureAssets(const TDefTextureAssets* AValue) { GTextureAssets = AValue; }

} // namespace vantrel
