/*
 * Turns an OBJ stream into a model definition, and keeps one reader instance registered for ".obj"
 * between initialisation and finalisation.
 */
#include "lib/formats/obj/obj_loader.h"

#include "lib/formats/obj/obj_model.h"
#include "lib/formats/reader_front_end.h"

#include <atomic>
#include <memory>

namespace vantrel {

namespace {
std::atomic<int32_t> ModelCounter{0};
std::unique_ptr<TVantrelLoaderOBJ> Instance;
} // namespace

TModelDefPtr TVantrelLoaderOBJ::LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    TVantrelCurrentLoaderScope scope(this, AOptions);
    // Owned here until the release at the end, so an exception during the read frees the
    // unfinished model.
    std::unique_ptr<TOBJModel> model = std::make_unique<TOBJModel>(nullptr, AOptions.Package);
    BeginModelRead(*model, AOptions, "OBJ", ModelCounter);
    model->LoadFromStream(AStream, AOptions.FileInfo.PathOrUID);
    EndModelRead(*model, AOptions);
    return TModelDefPtr(model.release());
}

void InitializeOBJLoaderUnit()
{
    if (Instance) return;
    ModelCounter = 0;
    Instance = std::make_unique<TVantrelLoaderOBJ>();
    RegisterReader(".obj", Instance.get());
}

void FinalizeOBJLoaderUnit()
{
    if (!Instance) return;
    // Unregistered before the reset, as registration passed a raw pointer that would otherwise
    // dangle.
    UnregisterReader(".obj", Instance.get());
    Instance.reset();
}

} // namespace vantrel
