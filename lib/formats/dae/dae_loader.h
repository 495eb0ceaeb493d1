#pragma once
// The COLLADA reader as a registered loader: ".dae" documents, plain or inside a zip archive,
// and ".zae" archives. Further files add their animations to a model read here.

#include "lib/assets/loader.h"

#include <memory>
#include <string>

namespace vantrel {

struct TDAEArchive;

class TVantrelLoaderDAE : public TVantrelLoader
{
    FMX_CLASS_INFO(TVantrelLoaderDAE, TVantrelLoader, "Vantrel.DAE.Loader")
public:
    // A failed read frees its partial definition and removes the model asset it added.
    TModelDefPtr LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions) override;
    // The animations of a further COLLADA file, added to AModel (a TDAEModel) as one animation,
    // which is returned; AModel owns it. Without a model nothing happens (null).
    TAnimationDef* LoadAnimationDefFromStream(
        TModelDef* AModel, fmx::TStream* AStream, const std::string& AFileName) override;
};

// The document's bytes: the file itself, or for a zip archive ("PK\x03\x04") the entry that
// manifest.xml's dae_root names, else the first entry ending in ".dae" (any case), entries at
// the archive's root first. For an archive, AArchive (when given) receives the zip and the
// entry's folder.
std::string ExtractDAEDocument(std::string ABytes, std::shared_ptr<const TDAEArchive>* AArchive = nullptr);

// Create the reader and register it under ".dae" and ".zae"; the finalisation frees it.
void InitializeDAELoaderUnit();
void FinalizeDAELoaderUnit();

} // namespace vantrel
