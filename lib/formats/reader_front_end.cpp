#include "lib/formats/reader_front_end.h"

#include "framework/core/checked_reader.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/loader.h"
#include "lib/defs/material_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"

namespace vantrel {

TDefaultMaterialCache::TDefaultMaterialCache(Cardinal ADefaultCapacity, TMaterialDefKind AKind,
                                             const TAlphaColorF& ADiffuse)
    : TVertexCache(ADefaultCapacity), FKind(AKind), FDiffuse(ADiffuse)
{
    UseBuffersAsArray = false;
}

TMaterialDef* TDefaultMaterialCache::DoOnCreateDefaultMaterial(TMeshDef* AMesh)
{
    TModelDef* model = AMesh ? AMesh->GetModel() : nullptr;
    if (!model)
        return nullptr;
    if (TMaterialDef* existing = model->GetMaterial("default"))
        return existing;
    auto material = std::make_unique<TMaterialDef>(model, "default");
    material->Kind = FKind;
    material->Diffuse = FDiffuse;
    return model->AddMaterial("default", std::move(material));
}

TMaterialRefDef* TDefaultMaterialCache::DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial)
{
    if (!AMesh || !AMaterial)
        return nullptr;
    AMesh->SetMaterial(MakeMaterialRef(AMaterial));
    return AMesh->Material();
}

void RegisterReader(const std::string& AExt, TVantrelLoader* AReader)
{
    auto& registry = TVantrelLoader::GetLoaderRegistry();
    if (!registry.ContainsKey(AExt))
        registry.Add(AExt, AReader);
}

void UnregisterReader(const std::string& AExt, TVantrelLoader* AReader)
{
    auto& registry = TVantrelLoader::GetLoaderRegistry();
    TVantrelLoader* current = nullptr;
    if (registry.TryGetValue(AExt, current) && current == AReader)
        registry.Remove(AExt);
}

void ThrowReaderError(const std::string& AMessage) { throw EVantrelLoaderException(AMessage); }

void BeginModelRead(TModelDef& AModel, const TVantrelLoadOptions& AOptions, std::string_view AWord,
                    std::atomic<int32_t>& ACounter)
{
    AModel.ApplyBitmapCache(AOptions.BitmapCache);
    TVantrelModelAsset* asset = TVantrelLoader::FindExistingAssetInPackage(AOptions);
    if (AOptions.Package && !asset) {
        if (TVantrelAssetsGroup* models = AOptions.Package->GetGroup(0))
            asset = dynamic_cast<TVantrelModelAsset*>(
                models->AddEmptyAsset(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename));
    }
    AModel.SetAsset(asset);
    AModel.SetFilename(AOptions.FileInfo.PathOrUID);
    const int32_t n = ACounter.fetch_add(1) + 1;
    AModel.SetId(std::string(AWord) + "Model" + std::to_string(n));
}

void EndModelRead(TModelDef& AModel, const TVantrelLoadOptions& AOptions)
{
    if (AOptions.Package)
        AModel.SetPackage(AOptions.Package);
}

std::string ReadModelBytes(fmx::TStream* AStream)
{
    if (!AStream)
        return {};
    return fmx::ReadStreamToString(*AStream, &ThrowReaderError);
}

} // namespace vantrel
