#include "lib/formats/gltf/gltf_loader.h"

#include "framework/core/streams.h"
#include "lib/formats/gltf/gltf_model_util.h"
#include "lib/formats/reader_front_end.h"

#include <atomic>
#include <memory>

namespace vantrel {

namespace {
std::atomic<int32_t> GLTFModelCounter{0};
std::atomic<int32_t> GLBModelCounter{0};
std::unique_ptr<TVantrelLoaderGLTF> GLTFInstance;
std::unique_ptr<TVantrelLoaderGLB> GLBInstance;
// Up to this size a GLB file is read whole at once.
constexpr uint64_t SmallWholeRead = uint64_t{64} << 10;
} // namespace

TModelDefPtr TVantrelLoaderGLTF::LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    TVantrelCurrentLoaderScope scope(this, AOptions);
    auto model = std::make_unique<TGLTFModel>(nullptr, AOptions.Package);
    BeginModelRead(*model, AOptions, "GLTF", GLTFModelCounter);
    model->LoadFromText(ReadModelBytes(AStream), AOptions.FileInfo.PathOrUID, AOptions);
    EndModelRead(*model, AOptions);
    return TModelDefPtr(model.release());
}

uint32_t TGLBParser::GetUInt32(std::string_view AData, uint64_t APosition)
{
    uint32_t v = 0;
    for (uint64_t i = 0; i < 4; ++i)
        if (APosition + i < AData.size()) v |= uint32_t(uint8_t(AData[size_t(APosition + i)])) << (8 * i);
    return v;
}

TGLBParts TGLBParser::Split(std::string_view AData, uint64_t ASize)
{
    TGLBParts parts;
    const uint64_t size = ASize;
    uint64_t jsonEnd = 0;
    if (IsGLB(AData)) {
        if (GetUInt32(AData, 4) != 2) ThrowReaderError("Unsupported glTF version");
        if (GetUInt32(AData, 8) != size) ThrowReaderError("File length does not match header.");
        const uint64_t length = GetUInt32(AData, 12);
        if (GetUInt32(AData, 16) != JsonChunk) ThrowReaderError("First chunk must be of type JSON");
        if (20 + length > size) ThrowReaderError("Stream read error");
        parts.Json = AData.substr(20, size_t(length));
        jsonEnd = 20 + length;
    } else {
        // Plain JSON text passes whole; the chunk walk below then reads it as lengths.
        parts.Json = AData;
    }
    const uint64_t headerLength = GetUInt32(AData, 8);
    uint64_t p = 12 + 8 + uint64_t(GetUInt32(AData, 12));
    if (jsonEnd != 0 && p == headerLength) return parts; // no binary chunk
    const uint64_t binLength = GetUInt32(AData, p);
    const uint64_t dataStart = p + 8;
    if (dataStart + binLength > headerLength) ThrowReaderError("File length does not match chunk header.");
    if (GetUInt32(AData, p + 4) != BinChunk) ThrowReaderError("Second chunk must be of type BIN if present");
    if (dataStart + binLength > size) ThrowReaderError("Stream read error");
    parts.BinaryOffset = dataStart;
    parts.BinaryLength = binLength;
    if (dataStart + binLength <= AData.size()) parts.Binary = AData.substr(size_t(dataStart), size_t(binLength));
    parts.HasBinary = true;
    return parts;
}

TModelDefPtr TVantrelLoaderGLB::LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions)
{
    TVantrelCurrentLoaderScope scope(this, AOptions);
    auto model = std::make_unique<TGLTFModel>(nullptr, AOptions.Package);
    BeginModelRead(*model, AOptions, "GLB", GLBModelCounter);
    // The container is read up to its binary chunk, and the chunk straight into the storage of
    // the buffer that keeps it: read with the rest and copied out, a big chunk was held twice.
    const uint64_t size = AStream ? fmx::StreamBytesLeft(*AStream, &ThrowReaderError) : 0;
    // Left unfilled by its growth: every byte of it is read in.
    TGLTFBytes head;
    const auto text = [&] { return std::string_view(reinterpret_cast<const char*>(head.data()), head.size()); };
    const auto readTo = [&](uint64_t AEnd) {
        const size_t have = head.size();
        const auto want = size_t(std::min(AEnd, size));
        if (want <= have) return;
        head.resize(want);
        if (AStream->Read(head.data() + have, int64_t(want - have)) != int64_t(want - have))
            ThrowReaderError("stream read error");
    };
    // A small file is read in one call (its chunk is then copied out of it, cheaper than two
    // more reads); a big one up to its binary chunk.
    readTo(size <= SmallWholeRead ? size : 20);
    // Data that is no container is split as it stands, whole.
    readTo(TGLBParser::IsGLB(text()) ? 20 + uint64_t(TGLBParser::GetUInt32(text(), 12)) + 8 : size);
    const TGLBParts parts = TGLBParser::Split(text(), size);
    // The side file lives for this load only: it goes on the load's own copy of the options,
    // so no caller is left holding the freed stream.
    TVantrelLoadOptions options = AOptions;
    std::unique_ptr<gltf_detail::TGLBChunkStream> binary;
    if (parts.HasBinary) {
        TGLTFBytes bytes(size_t(parts.BinaryLength));
        if (parts.BinaryOffset + parts.BinaryLength <= head.size()) {
            if (!bytes.empty()) std::memcpy(bytes.data(), parts.Binary.data(), bytes.size());
        } else if (!bytes.empty()) {
            // The stream stands at the chunk: everything before it is in head.
            if (AStream->Read(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size()))
                ThrowReaderError("stream read error");
        }
        binary = std::make_unique<gltf_detail::TGLBChunkStream>(std::move(bytes));
        options.AddStorage("BIN", binary.get());
    }
    model->LoadFromText(parts.Json, AOptions.FileInfo.PathOrUID, options);
    EndModelRead(*model, AOptions);
    return TModelDefPtr(model.release());
}

void InitializeGLTFLoaderUnit()
{
    if (GLTFInstance) return;
    GLTFModelCounter = 0;
    GLTFInstance = std::make_unique<TVantrelLoaderGLTF>();
    RegisterReader(".gltf", GLTFInstance.get());
}

void FinalizeGLTFLoaderUnit()
{
    if (!GLTFInstance) return;
    UnregisterReader(".gltf", GLTFInstance.get());
    GLTFInstance.reset();
}

void InitializeGLBLoaderUnit()
{
    if (GLBInstance) return;
    GLBModelCounter = 0;
    GLBInstance = std::make_unique<TVantrelLoaderGLB>();
    RegisterReader(".glb", GLBInstance.get());
}

void FinalizeGLBLoaderUnit()
{
    if (!GLBInstance) return;
    UnregisterReader(".glb", GLBInstance.get());
    GLBInstance.reset();
}

} // namespace vantrel
