#pragma once
// What the interchange readers (OBJ, STL, PLY, ...) share around their parsing: the start of a
// new model definition from the load's options, and the failure path of their checked cursors.

#include "lib/defs/vertex_cache.h"

#include "framework/core/checked_reader.h"
#include "framework/core/large_block.h"

#include <atomic>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>

namespace fmx {
class TStream;
}

namespace vantrel {

class TModelDef;
class TVantrelLoader;
struct TVantrelLoadOptions;
enum class TMaterialDefKind : uint8_t;

// A reader's cache whose meshes share one material "default" of the model, of the given kind
// and diffuse colour, made when the first mesh asks for it.
class TDefaultMaterialCache : public TVertexCache
{
public:
    TDefaultMaterialCache(Cardinal ADefaultCapacity, TMaterialDefKind AKind, const TAlphaColorF& ADiffuse);
    TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef* AMesh) override;
    TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial) override;

    // The vertex of one corner merged into Vertices(), as AddTriangle merges each corner.
    // Readers that know two corners give the same vertex reuse the first index instead of
    // hashing the vertex again; the result is the same.
    Cardinal AddUniqueCorner(const TVertexID& AVertex)
    {
        FillVertex(AVertex, FCorner);
        return AddUniqueVertex(FCorner, Vertices());
    }

private:
    TVertexData FCorner; // reused: a merged corner allocates nothing
    TMaterialDefKind FKind;
    TAlphaColorF FDiffuse;
};

// What TDefaultMaterialCache's hooks do, for a reader that fills its mesh without a cache:
// AMesh refers to the model's material "default", made of AKind and ADiffuse if the model has
// none yet.
void UseDefaultMaterial(TMeshDef* AMesh, TMaterialDefKind AKind, const TAlphaColorF& ADiffuse);

// Registers AReader under AExt unless that extension is taken already (by it or another).
void RegisterReader(const std::string& AExt, TVantrelLoader* AReader);
// Removes the entry of AExt when it is AReader.
void UnregisterReader(const std::string& AExt, TVantrelLoader* AReader);

// The readers' exceptions: EVantrelLoaderException with the message (a plain fmx::Exception
// to callers that catch that).
[[noreturn]] void ThrowReaderError(const std::string& AMessage);

// Prepares a reader's new, still empty model: applies the bitmap cache of the options, finds
// the package's model asset for the file (adding an empty one to the model group when the
// package has none), sets Asset and Filename, and names the model AWord + "Model" + the next
// value of ACounter ("OBJModel1" first). The loading layer hands the finished definition to
// that asset; a definition the asset already holds is given out there without reading.
void BeginModelRead(
    TModelDef& AModel, const TVantrelLoadOptions& AOptions, std::string_view AWord, std::atomic<int32_t>& ACounter);
// After a successful read: the model's Package is the options' package.
void EndModelRead(TModelDef& AModel, const TVantrelLoadOptions& AOptions);

// The whole stream from its position, size-checked; a null stream reads as no bytes.
std::string ReadModelBytes(fmx::TStream* AStream);
// The same into a buffer that is not zeroed first (with room for a NUL after the bytes).
fmx::TStreamBuffer ReadModelBuffer(fmx::TStream* AStream);

// Room for at least ACount items in AList; a big block still untouched is asked to come in
// huge pages, since filling it would otherwise pay a fault per 4 KiB.
template <class TList> void ReserveLarge(TList& AList, size_t ACount)
{
    if (AList.capacity() >= ACount) return;
    AList.reserve(ACount);
    if (AList.capacity() * sizeof(typename TList::value_type) >= fmx::LargeBlockThreshold)
        fmx::AdviseHugePages(AList.data(), AList.capacity() * sizeof(typename TList::value_type));
}

// Bytes of a file or buffer, uninitialised when made, a big block on huge pages: a fresh
// 100 MB buffer otherwise pays a page fault per 4 KiB, and zeroing it first a pass of its own.
class TModelBytes
{
public:
    explicit TModelBytes(size_t ASize);
    explicit TModelBytes(std::string_view ABytes);
    ~TModelBytes();
    TModelBytes(const TModelBytes&) = delete;
    TModelBytes& operator=(const TModelBytes&) = delete;
    // What ReadModelBytes reads, with its errors.
    static std::unique_ptr<TModelBytes> FromStream(fmx::TStream* AStream);

    uint8_t* data() { return FData; }
    const uint8_t* data() const { return FData; }
    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    const uint8_t* begin() const { return FData; }
    const uint8_t* end() const { return FData + FSize; }
    std::string_view View() const { return {reinterpret_cast<const char*>(FData), FSize}; }

private:
    uint8_t* FData;
    size_t FSize;
};
// Text of a file as UTF-8: a UTF-8 byte-order mark is dropped, UTF-16 (LE or BE, by its
// mark) is converted; other bytes pass as they are.
std::string DecodeTextBytes(std::string ABytes);

} // namespace vantrel
