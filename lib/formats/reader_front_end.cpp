/*
 * Surrounds a reader's parsing with the shared steps: BeginModelRead ties a new model to its
 * package asset and names it, the byte functions bring the stream into memory, DecodeTextBytes
 * turns text into UTF-8, and EndModelRead sets the package after success. The cache's hooks and
 * UseDefaultMaterial go through one look-up, so both routes end at the same "default" material of
 * a model. Stream helpers receive ThrowReaderError as their failure callback, so their errors
 * surface as loader exceptions.
 */
#include "lib/formats/reader_front_end.h"

#include "framework/core/checked_reader.h"
#include "framework/core/large_block.h"
#include "framework/core/streams.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/loader.h"
#include "lib/defs/material_def.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"

#include <cstring>

namespace vantrel {

TDefaultMaterialCache::TDefaultMaterialCache(
    Cardinal ADefaultCapacity, TMaterialDefKind AKind, const TAlphaColorF& ADiffuse)
    : TVertexCache(ADefaultCapacity), FKind(AKind), FDiffuse(ADiffuse)
{
    UseBuffersAsArray = false;
}

namespace {

// Looks the name up before making anything, so later meshes of a model get the first mesh's
// material. An existing "default" is returned unchanged even when AKind or ADiffuse differ from
// it. Null means the mesh is null or has no model.
TMaterialDef* DefaultMaterial(TMeshDef* AMesh, TMaterialDefKind AKind, const TAlphaColorF& ADiffuse)
{
    TModelDef* model = AMesh ? AMesh->GetModel() : nullptr;
    if (!model) return nullptr;
    if (TMaterialDef* existing = model->GetMaterial("default")) return existing;
    auto material = std::make_unique<TMaterialDef>(model, "default");
    material->Kind = AKind;
    material->Diffuse = ADiffuse;
    return model->AddMaterial("default", std::move(material));
}

} // namespace

TMaterialDef* TDefaultMaterialCache::DoOnCreateDefaultMaterial(TMeshDef* AMesh)
{
    return DefaultMaterial(AMesh, FKind, FDiffuse);
}

TMaterialRefDef* TDefaultMaterialCache::DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial)
{
    if (!AMesh || !AMaterial) return nullptr;
    // The mesh takes the new reference, and the pointer returned is read back from the mesh.
    AMesh->SetMaterial(MakeMaterialRef(AMaterial));
    return AMesh->Material();
}

void UseDefaultMaterial(TMeshDef* AMesh, TMaterialDefKind AKind, const TAlphaColorF& ADiffuse)
{
    if (TMaterialDef* material = DefaultMaterial(AMesh, AKind, ADiffuse)) AMesh->SetMaterial(MakeMaterialRef(material));
}

void RegisterReader(const std::string& AExt, TVantrelLoader* AReader)
{
    auto& registry = TVantrelLoader::GetLoaderRegistry();
    if (!registry.ContainsKey(AExt)) registry.Add(AExt, AReader);
}

void UnregisterReader(const std::string& AExt, TVantrelLoader* AReader)
{
    auto& registry = TVantrelLoader::GetLoaderRegistry();
    TVantrelLoader* current = nullptr;
    // The pointer is compared because RegisterReader may have left another reader under this
    // extension; removing by extension alone would drop that one.
    if (registry.TryGetValue(AExt, current) && current == AReader) registry.Remove(AExt);
}

void ThrowReaderError(const std::string& AMessage) { throw EVantrelLoaderException(AMessage); }

void BeginModelRead(
    TModelDef& AModel, const TVantrelLoadOptions& AOptions, std::string_view AWord, std::atomic<int32_t>& ACounter)
{
    AModel.ApplyBitmapCache(AOptions.BitmapCache);
    TVantrelModelAsset* asset = TVantrelLoader::FindExistingAssetInPackage(AOptions);
    if (AOptions.Package && !asset) {
        // Without a model group, or when the added asset is of another class, asset stays null and
        // the model is set up without one.
        if (TVantrelAssetsGroup* models = AOptions.Package->GetGroup(0))
            asset = dynamic_cast<TVantrelModelAsset*>(
                models->AddEmptyAsset(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename));
    }
    AModel.SetAsset(asset);
    AModel.SetFilename(AOptions.FileInfo.PathOrUID);
    // fetch_add gives the value before the increment, so a counter at 0 yields 1. Being atomic, it
    // gives parallel loads different numbers.
    const int32_t n = ACounter.fetch_add(1) + 1;
    AModel.SetId(std::string(AWord) + "Model" + std::to_string(n));
}

void EndModelRead(TModelDef& AModel, const TVantrelLoadOptions& AOptions)
{
    if (AOptions.Package) AModel.SetPackage(AOptions.Package);
}

std::string ReadModelBytes(fmx::TStream* AStream)
{
    if (!AStream) return {};
    return fmx::ReadStreamToString(*AStream, &ThrowReaderError);
}

fmx::TStreamBuffer ReadModelBuffer(fmx::TStream* AStream)
{
    // One byte is allocated even for no data, so the buffer pointer is not null.
    if (!AStream) return {fmx::TByteBuffer(new char[1]), 0};
    return fmx::ReadStreamToBuffer(*AStream, &ThrowReaderError);
}

TModelBytes::TModelBytes(size_t ASize) : FData(static_cast<uint8_t*>(fmx::AllocateLargeBlock(ASize))), FSize(ASize) { }

TModelBytes::TModelBytes(std::string_view ABytes) : TModelBytes(ABytes.size())
{
    // An empty view may hold a null pointer, which memcpy does not accept even for zero bytes.
    if (!ABytes.empty()) std::memcpy(FData, ABytes.data(), ABytes.size());
}

TModelBytes::~TModelBytes() { fmx::FreeLargeBlock(FData); }

std::unique_ptr<TModelBytes> TModelBytes::FromStream(fmx::TStream* AStream)
{
    if (!AStream) return std::make_unique<TModelBytes>(size_t(0));
    const uint64_t n = fmx::StreamBytesLeft(*AStream, &ThrowReaderError);
    auto bytes = std::make_unique<TModelBytes>(size_t(n));
    // A short read is an error: the block is not zeroed, so its unread tail would hold
    // indeterminate bytes.
    if (n > 0 && AStream->Read(bytes->data(), int64_t(n)) != int64_t(n)) ThrowReaderError("stream read error");
    return bytes;
}

std::string DecodeTextBytes(std::string ABytes)
{
    // Through uint8_t a byte such as 0xFF compares as 255 and not as a negative char.
    const auto b = [&](size_t i) { return static_cast<uint8_t>(ABytes[i]); };
    if (ABytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return ABytes.substr(3);
    if (ABytes.size() < 2 || !((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0xFE && b(1) == 0xFF))) return ABytes;
    const bool le = b(0) == 0xFF;
    std::string out;
    out.reserve(ABytes.size() / 2);
    const auto unit = [&](size_t i) -> uint32_t {
        return le ? uint32_t(b(i)) | uint32_t(b(i + 1)) << 8 : uint32_t(b(i)) << 8 | uint32_t(b(i + 1));
    };
    // Starts behind the two-byte mark; a single odd byte at the end is ignored.
    for (size_t i = 2; i + 1 < ABytes.size(); i += 2) {
        uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < ABytes.size()) {
            const uint32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
                // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below
                // as F0 9F 98 80. The extra step of i skips the low half.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            // 0xE9 becomes C3 A9: the upper bits go in the lead byte, the low six in the next.
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

} // namespace vantrel
