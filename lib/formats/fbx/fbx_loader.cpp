/*
 * Turns FBX streams into model definitions: each load gives a new TFBXModel its own TFBXCache,
 * lets it read the bytes, then appends the animations of any additional files. The cache stays
 * with the model, because a later animation file links its curves to the nodes already read. One
 * reader instance is registered between initialisation and finalisation.
 */
#include "lib/formats/fbx/fbx_loader.h"

#include "framework/core/streams.h"
#include "lib/defs/animation_def.h"
#include "lib/formats/fbx/fbx_model.h"
#include "lib/formats/reader_front_end.h"

#include <atomic>
#include <filesystem>
#include <memory>

namespace vantrel {

namespace {
std::atomic<int32_t> ModelCounter{0};
// A small first size for the cache's tables: every mesh starts them anew and most meshes are
// small; a big one grows them (and reserves its vertex list itself).
constexpr Cardinal FBXCacheCapacity = 1024;
std::unique_ptr<TVantrelLoaderFBX> Instance;

bool IsRegularFile(const std::string& APath)
{
    // With the error code, a path that cannot be queried gives false instead of throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(APath, ec);
}
} // namespace

TModelDefPtr TVantrelLoaderFBX::LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    TVantrelCurrentLoaderScope scope(this, AOptions);
    auto model = std::make_unique<TFBXModel>(nullptr, AOptions.Package);
    BeginModelRead(*model, AOptions, "FBX", ModelCounter);
    if (!AStream)
        model->LoadFromStream(std::string_view(), std::make_unique<TFBXCache>(FBXCacheCapacity));
    else
        model->LoadFromStream(TModelBytes::FromStream(AStream), std::make_unique<TFBXCache>(FBXCacheCapacity));
    EndModelRead(*model, AOptions);
    if (AOptions.ImportAnimations) {
        for (const std::string& name : AOptions.AdditionalAnimations) {
            // A name that is no regular file is skipped silently, but one that opens and fails to
            // parse throws and the whole model is lost.
            if (!IsRegularFile(name)) continue;
            fmx::TFileStream file(name, fmx::fmOpenRead | fmx::fmShareDenyWrite);
            model->AddAnimationFromStream(TModelBytes::FromStream(&file), name, *model->Cache());
        }
    }
    return TModelDefPtr(model.release());
}

TAnimationDef* TVantrelLoaderFBX::LoadAnimationDefFromStream(
    TModelDef* AModel, fmx::TStream* AStream, const std::string& AFileName)
{
    auto* model = dynamic_cast<TFBXModel*>(AModel);
    // The failed cast covers both a null AModel and a model of another class.
    if (!model || !model->Cache()) ThrowReaderError("failed to post-load animation - model cache not assigned");
    if (!AStream) return model->AddAnimationFromStream(std::string_view(), AFileName, *model->Cache());
    return model->AddAnimationFromStream(TModelBytes::FromStream(AStream), AFileName, *model->Cache());
}

void InitializeFBXLoaderUnit()
{
    // A repeated call neither resets the counter nor registers a second reader.
    if (Instance) return;
    ModelCounter = 0;
    Instance = std::make_unique<TVantrelLoaderFBX>();
    RegisterReader(".fbx", Instance.get());
}

void FinalizeFBXLoaderUnit()
{
    if (!Instance) return;
    // The registration was made with a raw pointer, so it is withdrawn before the reader is freed.
    UnregisterReader(".fbx", Instance.get());
    Instance.reset();
}

} // namespace vantrel
