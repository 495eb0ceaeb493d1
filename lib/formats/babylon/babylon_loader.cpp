/*
 * Reads Babylon JSON from a stream into a model definition and keeps one reader registered for it.
 * A load creates the model and parses the stream's bytes between BeginModelRead and EndModelRead.
 * The Instance pointer makes repeated initialisation or finalisation harmless.
 */
#include "lib/formats/babylon/babylon_loader.h"

#include "lib/formats/babylon/babylon_model.h"
#include "lib/formats/reader_front_end.h"

#include <atomic>
#include <memory>

namespace vantrel {

namespace {
std::atomic<int32_t> ModelCounter{0};
std::unique_ptr<TVantrelLoaderBabylon> Instance;
} // namespace

TModelDefPtr TVantrelLoaderBabylon::LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    // This reader does not make itself the thread's current loader: nothing it reads asks for one.
    auto model = std::make_unique<TBabylonModel>(nullptr, AOptions.Package);
    BeginModelRead(*model, AOptions, "Babylon", ModelCounter);
    model->LoadFromText(ReadModelBytes(AStream), AOptions.FileInfo.PathOrUID);
    EndModelRead(*model, AOptions);
    // Ownership passes on only here, so a read that throws frees the partial model.
    return TModelDefPtr(model.release());
}

void InitializeBabylonLoaderUnit()
{
    if (Instance) return;
    ModelCounter = 0;
    Instance = std::make_unique<TVantrelLoaderBabylon>();
    RegisterReader(".babylon", Instance.get());
}

void FinalizeBabylonLoaderUnit()
{
    if (!Instance) return;
    // Unregistering comes first because the registration was made with this raw pointer.
    UnregisterReader(".babylon", Instance.get());
    Instance.reset();
}

} // namespace vantrel
