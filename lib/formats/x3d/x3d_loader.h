#pragma once
// The X3D readers: plain XML encoding (".x3d"), gzip-compressed (".x3dz") and zlib-compressed
// (".x3dvz"). The compressed forms inflate into memory and read that like a plain file.

#include "lib/assets/loader.h"

namespace vantrel {

class TVantrelLoaderX3D : public TVantrelLoader
{
    FMX_CLASS_INFO(TVantrelLoaderX3D, TVantrelLoader, "Vantrel.X3D.Loader")
public:
    TModelDefPtr LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions) override;

    // The most an inflated document may take (process-wide; readers run on the main thread).
    static inline int64_t MaxInflatedSize = int64_t(1) << 30;

protected:
    // The plain read, for the compressed forms too.
    TModelDefPtr ReadDocument(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions);
    // Inflates the rest of AStream (bounded) and reads the result.
    TModelDefPtr ReadInflated(fmx::TStream& AInflating, const TVantrelLoadOptions& AOptions);
};

class TVantrelLoaderX3DZ : public TVantrelLoaderX3D
{
    FMX_CLASS_INFO(TVantrelLoaderX3DZ, TVantrelLoaderX3D, "Vantrel.X3DZ.Loader")
public:
    TModelDefPtr LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions) override;
};

class TVantrelLoaderX3DVZ : public TVantrelLoaderX3D
{
    FMX_CLASS_INFO(TVantrelLoaderX3DVZ, TVantrelLoaderX3D, "Vantrel.X3DVZ.Loader")
public:
    TModelDefPtr LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions) override;
};

// Each creates its reader and registers it under its extension; the finalisation frees it.
void InitializeX3DLoaderUnit();
void FinalizeX3DLoaderUnit();
void InitializeX3DZLoaderUnit();
void FinalizeX3DZLoaderUnit();
void InitializeX3DVZLoaderUnit();
void FinalizeX3DVZLoaderUnit();

} // namespace vantrel
