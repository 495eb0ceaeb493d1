/*
 * Keeps a mesh's vertices, indices and vertex index map, fills them from spans, ready buffers or
 * JSON, and derives from them the bounding box, the GPU buffer object and the BVH. Readers go
 * through FVertexSource and FIndexSource, which point either at buffers the mesh owns or at linked
 * ones that belong to someone else; every writer first turns linked buffers into copies of its
 * own. GPU uploads are posted to the main thread through a token that outlives the mesh. Storing
 * new vertices refreshes none of the derived data: BoundingBoxChanged, UpdateMeshBuffer or
 * RefreshMeshBuffer, and UpdateBVH are to be called afterwards. The index map is shared between
 * meshes until one of them edits it.
 */
#include "lib/defs/mesh_def.h"

#include "lib/context/buffers.h"
#include "lib/defs/buffer_views.h"
#include "lib/defs/material_def.h"
#include "lib/defs/model_def.h"
#include "lib/utils/bvh.h"

#include "framework/core/sysutils.h"
#include "framework/core/threads.h"
#include "framework/json/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

using fmx::TIndexBuffer;
using fmx::TIndexFormat;
using fmx::TJSONArray;
using fmx::TJSONNull;
using fmx::TJSONNumber;
using fmx::TJSONObject;
using fmx::TJSONString;
using fmx::TJSONValue;
using fmx::TVertexBuffer;
using PF = fmx::TVertexFormat;

// Shared by the mesh and the closures it posts: the closures run only while Mesh is set, and
// the destructor clears it under the lock, so posted work never reaches a freed mesh.
struct TMeshPostToken {
    // Held while a posted closure runs, so a destructor on another thread waits for that closure
    // to end. For the same reason a closure must not free its own mesh: the destructor would lock
    // a mutex its thread already holds.
    std::mutex Lock;
    TCustomMeshDef* Mesh = nullptr;
};

// ---------------------------------------------------------------- helpers

// The engine's vertex members and the platform's share their bits: the casts below rely on
// every member standing at the same place in both lists.
static_assert([] {
    // The list is in bit order, and each member must equal its position in it: Vertex 0, Normal 1,
    // Color0 2, up to Tangent at 15. The post-increment in the second test moves the position on
    // once per pair.
    constexpr std::pair<TVertexFormat, PF> same[] = {{TVertexFormat::Vertex, PF::Vertex},
        {TVertexFormat::Normal, PF::Normal}, {TVertexFormat::Color0, PF::Color0}, {TVertexFormat::Color1, PF::Color1},
        {TVertexFormat::Color2, PF::Color2}, {TVertexFormat::Color3, PF::Color3}, {TVertexFormat::ColorF0, PF::ColorF0},
        {TVertexFormat::ColorF1, PF::ColorF1}, {TVertexFormat::ColorF2, PF::ColorF2},
        {TVertexFormat::ColorF3, PF::ColorF3}, {TVertexFormat::TexCoord0, PF::TexCoord0},
        {TVertexFormat::TexCoord1, PF::TexCoord1}, {TVertexFormat::TexCoord2, PF::TexCoord2},
        {TVertexFormat::TexCoord3, PF::TexCoord3}, {TVertexFormat::BiNormal, PF::BiNormal},
        {TVertexFormat::Tangent, PF::Tangent}};
    int at = 0;
    for (const auto& [a, b] : same)
        if (static_cast<int>(a) != at || static_cast<int>(b) != at++) return false;
    return true;
}());

// Carries over only the sixteen bits compared above and drops any higher one. Vertex with
// TexCoord0, for example, is bits 0 and 10, the mask 0x401, on both sides.
fmx::TVertexFormats ToPlatformVertexFormats(TVertexFormats AFormat)
{
    return fmx::TVertexFormats::FromBits(static_cast<uint32_t>(AFormat.Mask() & 0xFFFF));
}

TVertexFormats FromPlatformVertexFormats(fmx::TVertexFormats AFormat)
{
    return TVertexFormats::FromMask(AFormat.ToBits() & 0xFFFF);
}

// The copy starts at length zero and is then sized without being cleared, because the memcpy fills
// all of it. An empty buffer skips the memcpy, which must not be given a null pointer even for
// zero bytes.
std::unique_ptr<TVertexBuffer> CopyVertexBuffer(const TVertexBuffer& ABuffer)
{
    auto copy = std::make_unique<TVertexBuffer>(ABuffer.GetFormat(), 0);
    copy->SetLengthForOverwrite(ABuffer.GetLength());
    if (ABuffer.GetSize() > 0)
        std::memcpy(copy->GetBuffer(), ABuffer.GetBuffer(), static_cast<size_t>(ABuffer.GetSize()));
    return copy;
}

std::unique_ptr<TIndexBuffer> CopyIndexBuffer(const TIndexBuffer& ABuffer)
{
    auto copy = std::make_unique<TIndexBuffer>(0, ABuffer.GetFormat());
    copy->SetLengthForOverwrite(ABuffer.GetLength());
    if (ABuffer.GetSize() > 0)
        std::memcpy(copy->GetBuffer(), ABuffer.GetBuffer(), static_cast<size_t>(ABuffer.GetSize()));
    return copy;
}

namespace {

// Buffer lengths are handed on as int32_t, so a larger count has to be refused before it is cast;
// CheckLength does that on the 64-bit value.
constexpr Int64 MaxBufferLength = std::numeric_limits<int32_t>::max();

// Compares the count with what is left after AIndex instead of adding the two, so nothing can
// overflow; the test of AIndex before it keeps the subtraction from wrapping. With 10 elements,
// index 8 and count 3 raise because only 2 are left, while index 10 with count 0 passes.
void CheckRange(Int64 AIndex, Int64 ACount, size_t ALength, const char* AWhat)
{
    if (AIndex < 0 || ACount < 0 || static_cast<uint64_t>(AIndex) > ALength ||
        static_cast<uint64_t>(ACount) > ALength - static_cast<uint64_t>(AIndex))
        throw fmx::EArgumentOutOfRangeException(
            fmx::Format("%s: %d elements from index %d lie outside the array of %d elements",
                {AWhat, ACount, AIndex, static_cast<Int64>(ALength)}));
}

void CheckLength(Int64 ALength, const char* AWhat)
{
    if (ALength > MaxBufferLength)
        throw fmx::EArgumentOutOfRangeException(
            fmx::Format("%s: %d elements exceed the buffer limit", {AWhat, ALength}));
}

// Stores vertices into a buffer whose attribute offsets are looked up once, not per attribute
// of every vertex: the vertex and every attribute it holds that the format has (texture
// coordinates and colours of slots 0-3).
class TVertexWriter
{
public:
    // A member the format lacks gets a negative offset, which Put later takes as the sign to skip
    // it. The offsets hold for the buffer's present format only, and the writer keeps a reference,
    // so the buffer must outlive it.
    explicit TVertexWriter(TVertexBuffer& ABuffer)
        : FBuffer(ABuffer), FStride(static_cast<size_t>(ABuffer.GetVertexSize())),
          FPosition(ABuffer.GetOffset(PF::Vertex)), FNormal(ABuffer.GetOffset(PF::Normal)),
          FBinormal(ABuffer.GetOffset(PF::BiNormal)), FTangent(ABuffer.GetOffset(PF::Tangent))
    {
        // Adding j to the first member works because the four slots of each kind have consecutive
        // values, as the static_assert above establishes.
        for (int j = 0; j < 4; ++j) {
            FTexCoord[j] = ABuffer.GetOffset(static_cast<PF>(static_cast<int>(PF::TexCoord0) + j));
            FColorF[j] = ABuffer.GetOffset(static_cast<PF>(static_cast<int>(PF::ColorF0) + j));
        }
    }
    // Vertex i, which the caller keeps inside the buffer.
    [[gnu::always_inline]] void Store(Integer i, const TVertexData& AVertex)
    {
        uint8_t* slot = FBuffer.GetBuffer() + static_cast<size_t>(i) * FStride;
        Put(slot, FPosition, AVertex.Position);
        Put(slot, FNormal, AVertex.Normal);
        Put(slot, FBinormal, AVertex.Binormal);
        Put(slot, FTangent, AVertex.Tangent);
        const size_t texCoords = std::min<size_t>(4, AVertex.TexCoords.size());
        for (size_t j = 0; j < texCoords; ++j) Put(slot, FTexCoord[j], AVertex.TexCoords[j]);
        const size_t colors = std::min<size_t>(4, AVertex.Colors.size());
        for (size_t j = 0; j < colors; ++j) {
            // Quantised as the 32-bit accessor does; the 32-bit slot only without a float one.
            const fmx::TAlphaColor c = AVertex.Colors[j].ToAlphaColor();
            if (FColorF[j] >= 0)
                Put(slot, FColorF[j], TAlphaColorF::Create(c));
            else if (FBuffer.GetOffset(static_cast<PF>(static_cast<int>(PF::Color0) + j)) >= 0)
                FBuffer.SetColor(static_cast<int>(j), i, c);
        }
    }

private:
    // Copies bytes instead of storing through a typed pointer, since nothing guarantees that an
    // offset inside the slot is aligned for T.
    template <class T> static void Put(uint8_t* ASlot, int32_t AOffset, const T& AValue)
    {
        if (AOffset >= 0) std::memcpy(ASlot + AOffset, &AValue, sizeof(T));
    }

    TVertexBuffer& FBuffer;
    size_t FStride;
    int32_t FPosition, FNormal, FBinormal, FTangent;
    int32_t FTexCoord[4], FColorF[4];
};

// Stores the ACount vertices at ASource into ABuffer from its vertex AFirst on (the buffer
// already that long), each slot written whole.
void StoreVertices(TVertexBuffer& ABuffer, Int64 AFirst, const TVertexData* ASource, Int64 ACount)
{
    const size_t stride = static_cast<size_t>(ABuffer.GetVertexSize());
    uint8_t* const first = ABuffer.GetBuffer() + static_cast<size_t>(AFirst) * stride;
    // The four vectors alone (48 bytes) or with one texture channel (56): every byte of a slot
    // is one of them, so each is stored as it stands, no slot cleared first, and a vertex
    // without texture coordinates gets zeros there; its other channels have no slot.
    const auto plain = [&](auto AWithTexCoord) {
        // The argument's type, not its value, picks the variant at compile time, so the loop
        // carries no test for texture coordinates per vertex.
        constexpr bool WithTexCoord = decltype(AWithTexCoord)::value;
        const auto at = [&ABuffer](PF AFormat) { return static_cast<size_t>(ABuffer.GetOffset(AFormat)); };
        const size_t position = at(PF::Vertex), normal = at(PF::Normal), binormal = at(PF::BiNormal),
                     tangent = at(PF::Tangent), texCoord = WithTexCoord ? at(PF::TexCoord0) : 0;
        uint8_t* slot = first;
        for (Int64 i = 0; i < ACount; ++i, slot += stride) {
            const TVertexData& v = ASource[i];
            std::memcpy(slot + position, &v.Position, sizeof(TPoint3D));
            std::memcpy(slot + normal, &v.Normal, sizeof(TPoint3D));
            std::memcpy(slot + binormal, &v.Binormal, sizeof(TPoint3D));
            std::memcpy(slot + tangent, &v.Tangent, sizeof(TPoint3D));
            if constexpr (WithTexCoord) {
                const TPointF uv = v.TexCoords.empty() ? TPointF() : v.TexCoords[0];
                std::memcpy(slot + texCoord, &uv, sizeof(TPointF));
            }
        }
    };
    constexpr size_t Vectors = 4 * sizeof(TPoint3D);
    const auto has = [&ABuffer](PF AFormat) { return ABuffer.GetOffset(AFormat) >= 0; };
    const bool fourVectors = has(PF::Vertex) && has(PF::Normal) && has(PF::BiNormal) && has(PF::Tangent);
    // The stride proves that the slot has no further member: with all four vectors present, 4 * 12
    // = 48 bytes leave no room for one. A 56-byte slot must also have TexCoord0, because the extra
    // 8 bytes could belong to another channel. The plain loops would leave any other byte of the
    // slot unwritten.
    if (fourVectors && stride == Vectors) {
        plain(std::false_type{});
    } else if (fourVectors && stride == Vectors + sizeof(TPointF) && has(PF::TexCoord0)) {
        plain(std::true_type{});
    } else {
        // Each vertex is cleared just before it is stored (a vertex with fewer texture
        // coordinates or colours than the first leaves those slots zero): one pass, not two.
        TVertexWriter writer(ABuffer);
        uint8_t* slot = first;
        for (Int64 i = 0; i < ACount; ++i, slot += stride) {
            std::memset(slot, 0, stride);
            // Store counts from the start of the buffer while ASource counts from zero: with
            // AFirst 100, the source vertex 0 goes to buffer vertex 100, the same slot that was
            // just cleared.
            writer.Store(static_cast<Integer>(AFirst + i), ASource[i]);
        }
    }
}

// A 16-bit buffer grows to 32 bits rather than truncating a larger value.
void WidenIndexBuffer(std::unique_ptr<TIndexBuffer>& ABuffer)
{
    if (!ABuffer || ABuffer->GetFormat() == TIndexFormat::UInt32) return;
    auto wide = std::make_unique<TIndexBuffer>(0, TIndexFormat::UInt32);
    wide->SetLengthForOverwrite(ABuffer->GetLength());
    for (Integer i = 0; i < ABuffer->GetLength(); ++i) wide->SetIndex(i, ABuffer->GetIndex(i));
    // The former buffer is freed here, so a raw pointer to it, such as FIndexSource, has to be set
    // again by the caller.
    ABuffer = std::move(wide);
}

// The empty map every mesh starts with, shared, so that a mesh whose map is filled later (or
// never) allocates none of its own up front.
const std::shared_ptr<TVertexIndexMap>& NoVertexIndexMap()
{
    // The static keeps one reference for itself, so a mesh still using this map sees a use count
    // of at least two and takes a map of its own before changing anything.
    static const auto none = std::make_shared<TVertexIndexMap>();
    return none;
}

// Follows the class chain upwards, so a class derived from the vertex group counts as one too. A
// null ADef gives false.
bool IsVertexGroup(const TTransformDef* ADef)
{
    // The vertex-group class derives from TMeshDef and is known here only by its class name.
    for (fmx::TClass c = ADef ? ADef->ClassType() : nullptr; c; c = c->Parent)
        if (c->Name == "TVertexGroupDef") return true;
    return false;
}

} // namespace

// ---------------------------------------------------------------- TCustomMeshDef

TCustomMeshDef::TCustomMeshDef(TCustomDef* AOwner)
    : TTransformDef(AOwner), FVertexFormat{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0,
                                 TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent},
      FVertexIndexMap(NoVertexIndexMap())
{ }

// The order matters. Clearing the token first keeps posted closures away from the members freed
// below, and unlinking comes before the buffer object is released so that a shared GPU object is
// detached from the wrapper rather than destroyed with it.
TCustomMeshDef::~TCustomMeshDef()
{
    if (FPostToken) {
        {
            std::lock_guard guard(FPostToken->Lock);
            FPostToken->Mesh = nullptr;
        }
        // Drops what is still queued under this token, including a closure from SetIsStatic that
        // only carries an old buffer object; that object is freed with the closure.
        fmx::TThread::RemoveQueuedEvents(FPostToken.get());
    }
    UnlinkMeshBuffer();
    FBufferObject.reset();
    FMaterial.reset();
    FInstances.reset();
    FIndexSource = nullptr;
    FVertexSource = nullptr;
    FOwnedIndices.reset();
    FOwnedVertices.reset();
    FVertexIndexMap.reset();
    FOwner = nullptr;
}

void TCustomMeshDef::SetMaterial(std::unique_ptr<TMaterialRefDef> AValue) { FMaterial = std::move(AValue); }

// A mesh without instances answers with one shared empty list, so reading allocates nothing. A
// reference taken that way stays empty even if the non-const overload creates the real list later.
const std::vector<std::unique_ptr<TMeshInstanceDef>>& TCustomMeshDef::Instances() const
{
    static const std::vector<std::unique_ptr<TMeshInstanceDef>> none;
    return FInstances ? *FInstances : none;
}

std::vector<std::unique_ptr<TMeshInstanceDef>>& TCustomMeshDef::Instances()
{
    if (!FInstances) FInstances = std::make_unique<std::vector<std::unique_ptr<TMeshInstanceDef>>>();
    return *FInstances;
}

// Derives the format from what the vertex holds: two texture coordinates and one colour give the
// four vectors, TexCoord0, TexCoord1 and ColorF0. Colours always take float slots here, entries
// beyond the fourth get none, and a null vertex leaves the format as it was.
void TCustomMeshDef::SetVertexFormatByVertexData(const TVertexData* AVertex)
{
    if (!AVertex) return;
    TVertexFormats f{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal, TVertexFormat::Tangent};
    const size_t n = std::min<size_t>(AVertex->TexCoords.size(), 4);
    for (size_t j = 0; j < n; ++j)
        f.Include(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::TexCoord0) + static_cast<int>(j)));
    const size_t m = std::min<size_t>(AVertex->Colors.size(), 4);
    for (size_t j = 0; j < m; ++j)
        f.Include(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::ColorF0) + static_cast<int>(j)));
    FVertexFormat = f;
}

// Both copies are made before UnlinkMeshBuffer, which sets the source pointers to null. Unlinking
// also drops the buffer object, so a linked mesh loses its GPU data when it is first edited and
// needs a new upload. For a mesh that is not linked this does nothing, so writers can call it
// every time.
void TCustomMeshDef::MakeBuffersOwn()
{
    if (!FBuffersLinked) return;
    std::unique_ptr<TVertexBuffer> v = FVertexSource ? CopyVertexBuffer(*FVertexSource) : nullptr;
    std::unique_ptr<TIndexBuffer> i = FIndexSource ? CopyIndexBuffer(*FIndexSource) : nullptr;
    UnlinkMeshBuffer();
    FOwnedVertices = std::move(v);
    FOwnedIndices = std::move(i);
    FVertexSource = FOwnedVertices.get();
    FIndexSource = FOwnedIndices.get();
}

// MakeBuffersOwn comes first for the sake of the other buffer: when a linked mesh gets new
// vertices, its indices must survive as an own copy instead of vanishing with the link. A null
// ABuffer leaves the mesh without a vertex source.
void TCustomMeshDef::ReplaceVertexSource(std::unique_ptr<TVertexBuffer> ABuffer)
{
    MakeBuffersOwn();
    FOwnedVertices = std::move(ABuffer);
    FVertexSource = FOwnedVertices.get();
}

void TCustomMeshDef::ReplaceIndexSource(std::unique_ptr<TIndexBuffer> ABuffer)
{
    MakeBuffersOwn();
    FOwnedIndices = std::move(ABuffer);
    FIndexSource = FOwnedIndices.get();
}

void TCustomMeshDef::CreateVertexSource(TVertexFormats AFormat)
{
    FVertexFormat = AFormat;
    ReplaceVertexSource(std::make_unique<TVertexBuffer>(ToPlatformVertexFormats(AFormat), 0));
}

void TCustomMeshDef::CreateIndexSource(TIndexFormat AFormat)
{
    FIndexFormat = AFormat;
    ReplaceIndexSource(std::make_unique<TIndexBuffer>(0, AFormat));
}

// AVertices is copied before the present buffer is replaced, so it may even be this mesh's own
// source. Null gives an empty buffer rather than none, which leaves FVertexSource set in both
// cases.
void TCustomMeshDef::SetVertices(const TVertexBuffer* AVertices)
{
    ReplaceVertexSource(AVertices ? CopyVertexBuffer(*AVertices)
                                  : std::make_unique<TVertexBuffer>(ToPlatformVertexFormats(FVertexFormat), 0));
}

void TCustomMeshDef::SetIndices(const TIndexBuffer* AIndices)
{
    ReplaceIndexSource(AIndices ? CopyIndexBuffer(*AIndices) : std::make_unique<TIndexBuffer>(0, FIndexFormat));
}

// Replaces all vertices. The range is checked before anything is dropped, so a wrong one leaves
// the mesh unchanged. An empty span empties the mesh, and AIndex and ACount are then not looked
// at.
void TCustomMeshDef::AddVertices(std::span<const TVertexData> AVertices, Int64 AIndex, Int64 ACount)
{
    if (!AVertices.empty()) {
        CheckRange(AIndex, ACount, AVertices.size(), "AddVertices");
        CheckLength(ACount, "AddVertices");
    }
    // Gives up the old vertices before the new buffer is allocated, so that a large mesh does not
    // need room for both at once.
    ReplaceVertexSource(nullptr);
    if (AVertices.empty()) return;
    // The first vertex of the span decides the slots for all of them. A vertex with fewer texture
    // coordinates or colours gets zeros in the slots it lacks, and what it has beyond them is not
    // stored.
    SetVertexFormatByVertexData(&AVertices[0]);
    auto buffer = std::make_unique<TVertexBuffer>(ToPlatformVertexFormats(FVertexFormat), 0);
    buffer->SetLengthForOverwrite(static_cast<int32_t>(ACount));
    StoreVertices(*buffer, 0, AVertices.data() + AIndex, ACount);
    ReplaceVertexSource(std::move(buffer));
}

void TCustomMeshDef::AppendVertices(std::span<const TVertexData> AVertices, Int64 AIndex, Int64 ACount)
{
    if (AVertices.empty()) return;
    CheckRange(AIndex, ACount, AVertices.size(), "AppendVertices");
    const Int64 old = FVertexSource ? FVertexSource->GetLength() : 0;
    // The sum is taken in 64 bits and checked before the cast below: 2147483000 old vertices and
    // 1000 new ones make 2147484000, which is over the limit of 2147483647 and raises.
    CheckLength(old + ACount, "AppendVertices");
    SetVertexFormatByVertexData(&AVertices[0]);
    MakeBuffersOwn();
    if (!FOwnedVertices) {
        FOwnedVertices = std::make_unique<TVertexBuffer>(ToPlatformVertexFormats(FVertexFormat), 0);
        FVertexSource = FOwnedVertices.get();
    }
    FOwnedVertices->SetLengthForOverwrite(static_cast<int32_t>(old + ACount));
    StoreVertices(*FOwnedVertices, old, AVertices.data() + AIndex, ACount);
}

namespace {

// Whether a value of the ACount at ASource, less AOffset, needs more than 16 bits: whether the
// high halves of all of them, or-ed together, are not zero.
bool AnyWide(const Cardinal* ASource, size_t ACount, Cardinal AOffset)
{
    // Or-ing the differences is enough, since one set bit above the lowest sixteen survives. For
    // the values 70000 and 70001 an offset of 70000 leaves 0 and 1, which are narrow, while offset
    // 0 leaves 70000 >> 16 = 1, which is wide. A value below the offset wraps to a large number
    // and counts as wide.
    Cardinal high = 0;
    size_t k = 0;
#if defined(__SSE2__)
    const __m128i offset = _mm_set1_epi32(static_cast<int>(AOffset));
    __m128i all = _mm_setzero_si128();
    for (; k + 4 <= ACount; k += 4)
        all = _mm_or_si128(all, _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ASource + k)), offset));
    // The aligned store below faults on an address that is not a multiple of 16, hence the
    // alignas.
    alignas(16) Cardinal lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), all);
    high = lanes[0] | lanes[1] | lanes[2] | lanes[3];
#endif
    // Takes the last one to three values after the vector loop, or all of them where SSE2 is not
    // available.
    for (; k < ACount; ++k) high |= ASource[k] - AOffset;
    return (high >> 16) != 0;
}

// The ACount values at ASource, each less AOffset, into ATarget in 32 or (each known to fit)
// 16 bits. SSE2 narrows with a signed saturating pack: each value's low half is sign-extended
// first, so that the pack keeps it as it is.
template <class TIndex> void StoreLess(uint8_t* ATarget, const Cardinal* ASource, size_t ACount, Cardinal AOffset)
{
    size_t k = 0;
#if defined(__SSE2__)
    const __m128i offset = _mm_set1_epi32(static_cast<int>(AOffset));
    const auto load = [&](size_t AAt) {
        return _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ASource + AAt)), offset);
    };
    if constexpr (sizeof(TIndex) == 2) {
        // The pack clamps to -32768..32767, so 49152 would come out as 32767. Shifted up and back
        // arithmetically it becomes -16384, which packs to the bits 0xC000, again 49152 when read
        // unsigned.
        const auto low = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); };
        // Two registers of four 32-bit values fill one register of eight 16-bit ones, hence the
        // step of 8. Fewer than eight left over are done one by one below.
        for (; k + 8 <= ACount; k += 8)
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(ATarget + 2 * k), _mm_packs_epi32(low(load(k)), low(load(k + 4))));
    } else {
        for (; k + 4 <= ACount; k += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(ATarget + 4 * k), load(k));
    }
#endif
    for (; k < ACount; ++k) {
        const auto v = static_cast<TIndex>(ASource[k] - AOffset);
        std::memcpy(ATarget + sizeof(TIndex) * k, &v, sizeof(TIndex));
    }
}

// Stores the ACount values at ASource, each less AOffset, after the first AStart indices of
// ABuffer (grown to fit), widening to 32 bits when a value needs it. The values are written
// straight into the buffer's memory: the range is checked once here, not per index.
void StoreIndices(std::unique_ptr<TIndexBuffer>& ABuffer, Int64 AStart, Int64 ACount, const Cardinal* ASource,
    Cardinal AOffset, TIndexFormat& AFormat)
{
    const auto count = static_cast<size_t>(ACount);
    // Only a 16-bit buffer needs the scan, and a 32-bit one is not narrowed again. Widening
    // happens before the buffer grows, so only indices that are really there get converted.
    // AFormat is the mesh's FIndexFormat by reference, which keeps the recorded width equal to
    // that of the buffer.
    if (ABuffer->GetFormat() == TIndexFormat::UInt16 && AnyWide(ASource, count, AOffset)) {
        WidenIndexBuffer(ABuffer);
        AFormat = TIndexFormat::UInt32;
    }
    ABuffer->SetLengthForOverwrite(static_cast<int32_t>(AStart + ACount));
    // Fetched only after the length is set, since growing may move the memory.
    uint8_t* bytes = ABuffer->GetBuffer();
    const auto start = static_cast<size_t>(AStart);
    // The start is counted in indices and scaled to bytes here: after 6 old indices writing begins
    // at byte 12 in 16 bits and at byte 24 in 32.
    if (ABuffer->GetFormat() == TIndexFormat::UInt16)
        StoreLess<uint16_t>(bytes + 2 * start, ASource, count, AOffset);
    else
        StoreLess<uint32_t>(bytes + 4 * start, ASource, count, AOffset);
}

// The corners of triangles AIndex.. in order, as StoreIndices takes them.
const Cardinal* TriangleCorners(std::span<const TTriangleIndex> ATriangles, Int64 AIndex)
{
    // Reading triangles as a flat run of corners needs three Cardinals each and no padding.
    // Triangle 2 then starts at corner 6.
    static_assert(sizeof(TTriangleIndex) == 3 * sizeof(Cardinal));
    return reinterpret_cast<const Cardinal*>(ATriangles.data() + AIndex);
}

} // namespace

void TCustomMeshDef::AddIndices(std::span<const Cardinal> AIndices, Int64 AIndex, Int64 ACount, Cardinal /*AOffset*/)
{
    CheckRange(AIndex, ACount, AIndices.size(), "AddIndices");
    CheckLength(ACount, "AddIndices");
    // The new buffer is filled before the old one is let go, so the span may view the mesh's own
    // index memory. FIndexFormat goes in as the width to start with and comes out as the width
    // used, so a mesh that had to widen keeps 32 bits for later buffers.
    auto buffer = std::make_unique<TIndexBuffer>(0, FIndexFormat);
    StoreIndices(buffer, 0, ACount, AIndices.data() + AIndex, 0, FIndexFormat);
    ReplaceIndexSource(std::move(buffer));
}

void TCustomMeshDef::AddIndices(
    std::span<const TTriangleIndex> ATriangles, Int64 AIndex, Int64 ACount, Cardinal AOffset)
{
    CheckRange(AIndex, ACount, ATriangles.size(), "AddIndices");
    // The range check has already bounded ACount by the span's size, so the product cannot
    // overflow. The limit applies to corners, three per triangle.
    CheckLength(ACount * 3, "AddIndices");
    auto buffer = std::make_unique<TIndexBuffer>(0, FIndexFormat);
    // AOffset is taken off every corner, not added: corners 100, 101, 102 with offset 100 are
    // stored as 0, 1, 2.
    StoreIndices(buffer, 0, ACount * 3, TriangleCorners(ATriangles, AIndex), AOffset, FIndexFormat);
    ReplaceIndexSource(std::move(buffer));
}

void TCustomMeshDef::AppendIndices(std::span<const Cardinal> AIndices, Int64 AIndex, Int64 ACount, Cardinal /*AOffset*/)
{
    CheckRange(AIndex, ACount, AIndices.size(), "AppendIndices");
    const Int64 old = FIndexSource ? FIndexSource->GetLength() : 0;
    CheckLength(old + ACount, "AppendIndices");
    MakeBuffersOwn();
    if (!FOwnedIndices) FOwnedIndices = std::make_unique<TIndexBuffer>(0, FIndexFormat);
    StoreIndices(FOwnedIndices, old, ACount, AIndices.data() + AIndex, 0, FIndexFormat);
    // Set last because StoreIndices may have put a widened buffer in place of the one
    // FOwnedIndices held before.
    FIndexSource = FOwnedIndices.get();
}

void TCustomMeshDef::AppendIndices(
    std::span<const TTriangleIndex> ATriangles, Int64 AIndex, Int64 ACount, Cardinal AOffset)
{
    CheckRange(AIndex, ACount, ATriangles.size(), "AppendIndices");
    const Int64 old = FIndexSource ? FIndexSource->GetLength() : 0;
    CheckLength(old + ACount * 3, "AppendIndices");
    MakeBuffersOwn();
    if (!FOwnedIndices) FOwnedIndices = std::make_unique<TIndexBuffer>(0, FIndexFormat);
    StoreIndices(FOwnedIndices, old, ACount * 3, TriangleCorners(ATriangles, AIndex), AOffset, FIndexFormat);
    FIndexSource = FOwnedIndices.get();
}

// Takes the buffers over without copying and records their formats as the mesh's own, read before
// the move leaves the arguments empty. A null argument keeps what the mesh has on that side, so
// vertices and indices can be adopted separately.
void TCustomMeshDef::AdoptBuffers(std::unique_ptr<TVertexBuffer> AVertices, std::unique_ptr<TIndexBuffer> AIndices)
{
    if (AVertices) {
        FVertexFormat = FromPlatformVertexFormats(AVertices->GetFormat());
        ReplaceVertexSource(std::move(AVertices));
    }
    if (AIndices) {
        FIndexFormat = AIndices->GetFormat();
        ReplaceIndexSource(std::move(AIndices));
    }
}

// Gives the positions as stored, without FTransform. A mesh with no vertices gives an empty list.
std::vector<TPoint3D> TCustomMeshDef::GetVertexPositions() const
{
    std::vector<TPoint3D> result;
    if (!FVertexSource || FVertexSource->GetLength() <= 0) return result;
    result.resize(static_cast<size_t>(FVertexSource->GetLength()));
    for (Integer i = 0; i < FVertexSource->GetLength(); ++i)
        result[static_cast<size_t>(i)] = FVertexSource->GetVertex(i);
    return result;
}

// Copy on write: a map held by anyone else is copied before it is handed out for editing. The
// pointer should be used at once and not kept, because a later ShareVertexIndexMap would make
// edits through it visible in the other mesh.
TVertexIndexMap* TCustomMeshDef::EditVertexIndexMap()
{
    // The holder that is not a mesh (the shared empty map) counts as one more: that map is
    // never changed in place.
    if (FVertexIndexMap.use_count() > 1) FVertexIndexMap = std::make_shared<TVertexIndexMap>(*FVertexIndexMap);
    return FVertexIndexMap.get();
}

// Copies only the pointer. The two meshes read one map until either of them edits, replaces or
// takes a map.
void TCustomMeshDef::ShareVertexIndexMap(const TCustomMeshDef& AMesh) { FVertexIndexMap = AMesh.FVertexIndexMap; }

// Offset 0 replaces the mesh's map, while any other offset appends to it and raises on a key
// already present. A map shared with others is exchanged for a new one, since assigning in place
// would change it for every holder.
void TCustomMeshDef::AddVertexIndexMap(const TVertexIndexMap& AMap, Cardinal AOffset)
{
    if (AOffset == 0) {
        if (&AMap == FVertexIndexMap.get()) return;
        if (FVertexIndexMap.use_count() > 1)
            FVertexIndexMap = std::make_shared<TVertexIndexMap>(AMap);
        else
            FVertexIndexMap->Assign(&AMap);
        return;
    }
    AppendVertexIndexMap(AMap, AOffset);
}

void TCustomMeshDef::TakeVertexIndexMap(TVertexIndexMap&& AMap)
{
    // Without this test, taking the mesh's own map would end in the Clear below and lose every
    // entry.
    if (&AMap == FVertexIndexMap.get()) return;
    if (FVertexIndexMap.use_count() > 1)
        FVertexIndexMap = std::make_shared<TVertexIndexMap>(std::move(AMap));
    else
        *FVertexIndexMap = std::move(AMap);
    AMap.Clear(); // NOLINT(bugprone-use-after-move): the moved-from map is left empty, not unspecified
}

void TCustomMeshDef::AppendVertexIndexMap(const TVertexIndexMap& AMap, Cardinal AOffset)
{
    // AMap may be this mesh's own map (shared or not): its first key is then present, and the
    // first Add raises before anything changes.
    TVertexIndexMap& map = *EditVertexIndexMap();
    // Into an empty map only: a reserve per append of many small maps would move the entries
    // every time.
    if (map.IsEmpty()) map.Reserve(static_cast<size_t>(AMap.Count()));
    std::vector<Cardinal> values; // reused: most entries hold one index
    for (const auto& p : AMap) {
        values.assign(p.Value.begin(), p.Value.end());
        // Only the values move, the keys stay: key 7 with {0, 2} and offset 100 is stored as key 7
        // with {100, 102}.
        if (AOffset != 0)
            for (Cardinal& v : values) v += AOffset;
        // A key the map already has raises here, and entries added before it stay in the map.
        map.Add(p.Key, values);
    }
}

// Points are row vectors multiplied from the left, so the new matrix takes effect after the
// present transform. The bounding box is not marked as outdated here; BoundingBoxChanged does
// that.
void TCustomMeshDef::ApplyTransformation(const TMatrix3D& AMatrix) { FTransform = FTransform * AMatrix; }

// Null is ignored and does not clear the material; SetMaterial with null does. An existing
// reference object is reused, so pointers to it stay valid, and the material itself is not owned.
void TCustomMeshDef::SetMaterialReference(TMaterialDef* AMaterial)
{
    if (!AMaterial) return;
    if (!FMaterial) FMaterial = std::make_unique<TMaterialRefDef>();
    FMaterial->SetId(AMaterial->Id());
    FMaterial->Reference = AMaterial;
}

// An index beyond the vertices would make the GPU or the BVH builder read outside the buffer, so
// this runs before each upload, before a BVH is built and after indices are read from JSON. With 3
// vertices the indices 0 to 2 pass and 3 raises; with no vertex source any index raises. The cost
// grows with the number of indices.
void TCustomMeshDef::CheckIndices() const
{
    if (!FIndexSource) return;
    const Int64 count = FVertexSource ? FVertexSource->GetLength() : 0;
    const Integer n = FIndexSource->GetLength();
    for (Integer k = 0; k < n; ++k) {
        const Cardinal v = FIndexSource->GetIndex(k);
        if (static_cast<Int64>(v) >= count)
            throw fmx::ERangeError(fmx::Format("mesh \"%s\": index %d at position %d is out of range (%d vertices)",
                {FId, static_cast<Int64>(v), static_cast<Int64>(k), count}));
    }
}

// ---- bounding box

namespace {

// The lowest and highest of the positions (each run through AMap first) lane by lane, as
// std::min(lo, p) and std::max(hi, p) take them (p < lo ? p : lo, so NaNs and equal zeros fall
// alike), and the sum of p - p over the positions' coordinates (zero only when all are finite).
struct TBoxScan {
    TPoint3D Lo, Hi;
    Single Finite;
};

// Needs at least one vertex and a format with positions, because the first point is read
// unconditionally to start both bounds; GetBoundingBox tests both beforehand. Finite is summed
// from the raw points, not the mapped ones.
template <class Map> TBoxScan ScanPositions(const TVertexBuffer& AVertices, Map AMap)
{
    const auto count = static_cast<size_t>(AVertices.GetLength());
#if defined(__SSE2__)
    const uint8_t* at = AVertices.GetBuffer() + AVertices.GetOffset(fmx::TVertexFormat::Vertex);
    const auto stride = static_cast<size_t>(AVertices.GetVertexSize());
    __m128 lo = AMap(LoadPoint3(at)), hi = lo;
    __m128 finite = _mm_sub_ps(LoadPoint3(at), LoadPoint3(at));
    for (size_t i = 1; i < count; ++i) {
        at += stride;
        const __m128 raw = LoadPoint3(at), p = AMap(raw);
        finite = _mm_add_ps(finite, _mm_sub_ps(raw, raw));
        // The operand order is deliberate: the instruction returns its second operand when the two
        // are equal or one is NaN, so the running bound stays, just as in the scalar branch.
        // Swapped operands would let a NaN in a later point replace the bound.
        lo = _mm_min_ps(p, lo);
        hi = _mm_max_ps(p, hi);
    }
    alignas(16) Single l[4], h[4], f[4];
    _mm_store_ps(l, lo);
    _mm_store_ps(h, hi);
    _mm_store_ps(f, finite);
    // The fourth lane holds no coordinate and is left out of the bounds and of the finite sum.
    return {{l[0], l[1], l[2]}, {h[0], h[1], h[2]}, f[0] + f[1] + f[2]};
#else
    const TAttributeView<TPoint3D> positions(const_cast<TVertexBuffer&>(AVertices), fmx::TVertexFormat::Vertex);
    const auto finiteOf = [](const TPoint3D& p) { return (p.X - p.X) + (p.Y - p.Y) + (p.Z - p.Z); };
    TPoint3D lo = AMap(positions[0]), hi = lo;
    Single finite = finiteOf(positions[0]);
    for (size_t i = 1; i < count; ++i) {
        const TPoint3D raw = positions[i], p = AMap(raw);
        finite += finiteOf(raw);
        lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z)};
        hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z)};
    }
    return {lo, hi, finite};
#endif
}

// The box of the positions under AMatrix when that is the identity; false (ABox untouched) when
// it is another or a coordinate is not finite.
bool IdentityBox(const TVertexBuffer& AVertices, const TMatrix3D& AMatrix, TBoundingBox& ABox)
{
    // Under the identity (bit for bit: a -0 translation keeps -0 sums) a finite point comes out
    // as itself but for zeros, which come out +0 (x*1 + y*0 + z*0 + 0). So the box of the
    // positions, with its zeros made +0, is the box of the transformed ones, for a mesh without
    // an infinite or NaN coordinate; such a mesh is left to the general pass.
    static constexpr TMatrix3D Identity = TMatrix3D::Identity();
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): the bytes are meant (a -0 is not the identity)
    if (std::memcmp(&AMatrix, &Identity, sizeof Identity) != 0) return false;
    const TBoxScan scan = ScanPositions(AVertices, [](auto p) { return p; });
    // x - x is 0 for a finite x and NaN otherwise; the sum stays 0 only if every one is finite.
    if (scan.Finite != 0) return false;
    const auto plusZero = [](const TPoint3D& p) { return TPoint3D(p.X + 0.0f, p.Y + 0.0f, p.Z + 0.0f); };
    ABox = TBoundingBox(plusZero(scan.Lo), plusZero(scan.Hi));
    return true;
}

// The box of the positions each taken through AMatrix as operator* does: per coordinate
// x*m1j + y*m2j + z*m3j + m4j, summed from the left in single precision.
TBoundingBox TransformedBox(const TVertexBuffer& AVertices, const TMatrix3D& AMatrix)
{
#if defined(__SSE2__)
    // Takes one row of four floats, relying on the matrix being stored row after row. The fourth
    // row holds the translation.
    const auto row = [&AMatrix](
                         int ARow) { return _mm_loadu_ps(reinterpret_cast<const Single*>(&AMatrix) + 4 * ARow); };
    const __m128 r1 = row(0), r2 = row(1), r3 = row(2), r4 = row(3);
    const TBoxScan scan = ScanPositions(AVertices, [&](__m128 p) {
        // Each shuffle spreads one coordinate over all lanes: 0x00 repeats lane 0, 0x55 lane 1 and
        // 0xAA lane 2. The sum keeps the scalar order with the translation last, so rounding
        // agrees with it. The point (1, 2, 3) moved by 10 along the first axis gives 1 + 0 + 0 +
        // 10 = 11 there.
        const __m128 x = _mm_shuffle_ps(p, p, 0x00), y = _mm_shuffle_ps(p, p, 0x55), z = _mm_shuffle_ps(p, p, 0xAA);
        return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, r1), _mm_mul_ps(y, r2)), _mm_mul_ps(z, r3)), r4);
    });
#else
    const TBoxScan scan = ScanPositions(AVertices, [&AMatrix](const TPoint3D& p) { return p * AMatrix; });
#endif
    return TBoundingBox(scan.Lo, scan.Hi);
}

} // namespace

// Recomputes at once instead of waiting for the next reader, so that later GetBoundingBox calls
// only return the stored box.
void TCustomMeshDef::BoundingBoxChanged()
{
    FBoundingBoxUpdateNeeded = true;
    GetBoundingBox();
}

// Although const, this writes the cached box while the flag is set, so threads that read it
// together need it computed beforehand. A mesh without vertices gets a default box. The identity
// pass is tried first because it saves the multiplications; when it declines it has left the box
// alone, and the general pass fills it.
TBoundingBox TCustomMeshDef::GetBoundingBox() const
{
    if (FBoundingBoxUpdateNeeded) {
        FBoundingBoxUpdateNeeded = false;
        if (!FVertexSource || FVertexSource->GetLength() <= 0) {
            FBoundingBox = TBoundingBox();
        } else if (FVertexSource->GetOffset(fmx::TVertexFormat::Vertex) < 0) {
            // Vertices without positions all sit at the origin.
            const TPoint3D origin = TPoint3D() * FTransform;
            FBoundingBox = TBoundingBox(origin, origin);
        } else if (!IdentityBox(*FVertexSource, FTransform, FBoundingBox)) {
            FBoundingBox = TransformedBox(*FVertexSource, FTransform);
        }
    }
    return FBoundingBox;
}

// ---- GPU buffers

TMeshPostToken* TCustomMeshDef::PostToken()
{
    // Created with the first post, so a mesh that posts nothing carries no token.
    if (!FPostToken) {
        FPostToken = std::make_shared<TMeshPostToken>();
        FPostToken->Mesh = this;
    }
    return FPostToken.get();
}

// The closure holds a share of the token, so the lock still exists when the mesh is gone. The
// token's address also serves as the queue key by which the destructor finds the closures to
// remove.
void TCustomMeshDef::PostToMainThread(std::function<void(TCustomMeshDef&)> AProc)
{
    PostToken();
    std::shared_ptr<TMeshPostToken> token = FPostToken;
    fmx::TThread::Queue(token.get(), [token, proc = std::move(AProc)] {
        std::lock_guard guard(token->Lock);
        if (token->Mesh) proc(*token->Mesh);
    });
}

namespace {

// True only when both buffers exist and neither is empty; callers dereference both pointers on the
// strength of it.
bool HasGeometry(const TVertexBuffer* v, const TIndexBuffer* i)
{
    return v && i && v->GetLength() > 0 && i->GetLength() > 0;
}

void PushMeshBuffers(TMeshBufferObject& AObject, const TVertexBuffer& AVertices, const TIndexBuffer& AIndices)
{
    AObject.PushData(TMeshBufferComponent::All, &AVertices);
    AObject.PushData(TMeshBufferComponent::Indices, AIndices.GetBuffer(), AIndices.GetSize());
}

} // namespace

void TCustomMeshDef::PostBufferObjectCreation(TVantrelPrimitivesKind AKind)
{
    PostToMainThread([kind = AKind](TCustomMeshDef& mesh) {
        // The buffers may have changed since posting: they are checked when the work runs.
        if (!mesh.FIsStatic || !HasGeometry(mesh.FVertexSource, mesh.FIndexSource)) return;
        // This runs later than the check made by the caller, and the indices may have been
        // replaced in between.
        mesh.CheckIndices();
        auto object = std::make_unique<TMeshBufferObject>(nullptr);
        object->SetKind(kind);
        PushMeshBuffers(*object, *mesh.FVertexSource, *mesh.FIndexSource);
        object->SetStaticBuffer(object.get());
        // Until this point the mesh has no buffer object, so code that runs between the post and
        // the upload has to expect null.
        mesh.FBufferObject = std::move(object);
    });
}

// Pushes the present buffers into the existing buffer object, whereas UpdateMeshBuffer makes a new
// one. With ASync true the work is posted to the main thread, otherwise it runs at once on the
// calling thread.
void TCustomMeshDef::RefreshMeshBuffer(bool ASync)
{
    if (!FIsStatic || !FBufferObject || !HasGeometry(FVertexSource, FIndexSource)) return;
    // Checked before posting as well, so that a bad index raises in the caller and not only later
    // in the closure.
    CheckIndices();
    auto refresh = [](TCustomMeshDef& mesh) {
        if (!mesh.FBufferObject || !HasGeometry(mesh.FVertexSource, mesh.FIndexSource)) return;
        mesh.CheckIndices();
        PushMeshBuffers(*mesh.FBufferObject, *mesh.FVertexSource, *mesh.FIndexSource);
    };
    if (ASync)
        PostToMainThread(refresh);
    else
        refresh(*this);
}

void TCustomMeshDef::UpdateMeshBuffer()
{
    // The primitive kind lives only in the buffer object, so it is read before the object goes; a
    // mesh drawn as something other than triangles keeps its kind in the new upload.
    const TVantrelPrimitivesKind kind = FBufferObject ? FBufferObject->GetKind() : TVantrelPrimitivesKind::Triangles;
    FBufferObject.reset();
    if (!FIsStatic || !HasGeometry(FVertexSource, FIndexSource)) return;
    CheckIndices();
    PostBufferObjectCreation(kind);
}

// False frees the buffer object at once. True uploads only if there is geometry: a mesh without
// any returns before FIsStatic is set, so the call has to be repeated once the buffers are filled.
// A mesh that is static and already has its object is left alone.
void TCustomMeshDef::SetIsStatic(bool AValue)
{
    if (!AValue) {
        FBufferObject.reset();
        FIsStatic = false;
        return;
    }
    if (FIsStatic && FBufferObject) return;
    const TVantrelPrimitivesKind kind = FBufferObject ? FBufferObject->GetKind() : TVantrelPrimitivesKind::Triangles;
    if (FBufferObject) {
        // Released on the main thread; the closure owns it, so it is freed even when the
        // queue drops the closure.
        std::shared_ptr<TMeshBufferObject> old(FBufferObject.release());
        fmx::TThread::Queue(PostToken(), [old]() mutable { old.reset(); });
    }
    if (!HasGeometry(FVertexSource, FIndexSource)) return;
    CheckIndices();
    // Must be set before the post, because the closure does nothing for a mesh that is not static
    // when it runs.
    FIsStatic = true;
    PostBufferObjectCreation(kind);
}

// The mesh gives up its own buffers and points at the caller's, which stay the caller's and must
// outlive the link. The wrapper object belongs to this mesh and only the object assigned into it
// is shared. Unlinking first detaches an earlier shared object before its wrapper is dropped.
void TCustomMeshDef::LinkMeshBuffer(TMeshBufferObject* ABufferObject, TVertexBuffer* AVertices, TIndexBuffer* AIndices)
{
    UnlinkMeshBuffer();
    FBufferObject.reset();
    FOwnedVertices.reset();
    FOwnedIndices.reset();
    FBuffersLinked = true;
    FBufferObject = std::make_unique<TMeshBufferObject>(nullptr);
    if (ABufferObject) FBufferObject->AssignBufferObject(ABufferObject);
    FVertexSource = AVertices;
    FIndexSource = AIndices;
    // Set directly: the setter would replace the shared buffer object by a new upload.
    FIsStatic = true;
}

// Leaves the mesh without any geometry; MakeBuffersOwn is the way to keep it as copies. A mesh
// with buffers of its own is not touched, so its data survives a call made just in case.
void TCustomMeshDef::UnlinkMeshBuffer()
{
    if (!FBuffersLinked) return;
    // Detach before the reset below, so that the wrapper no longer refers to the shared object
    // when it is destroyed.
    if (FBufferObject) FBufferObject->ClearAssignedBufferObject();
    FBufferObject.reset();
    FVertexSource = nullptr;
    FIndexSource = nullptr;
    FBuffersLinked = false;
}

// ---- size

Int64 TCustomMeshDef::GetSize() const
{
    Int64 size = TTransformDef::GetSize();
    if (FBufferObject) size += static_cast<Int64>(sizeof(TMeshBufferObject));
    if (FVertexSource) size += static_cast<Int64>(sizeof(TVertexBuffer)) + FVertexSource->GetSize();
    if (FIndexSource) size += static_cast<Int64>(sizeof(TIndexBuffer)) + FIndexSource->GetSize();
    if (FMaterial) size += FMaterial->InstanceSize();
    return size;
}

// ---- JSON

namespace {

struct TAttributeKey {
    const char* Name;
    PF Format;
    int Group; // numbers per vertex
};

// Both directions of the JSON code use this table: ToJSON writes the keys in this order, and
// ReadVertices keeps one array pointer per row, so its two loops and its array must have the same
// length as the table.
constexpr TAttributeKey AttributeKeys[12] = {
    {"Positions", PF::Vertex, 3},
    {"Normals", PF::Normal, 3},
    {"Binormals", PF::BiNormal, 3},
    {"Tangents", PF::Tangent, 3},
    {"TexCoord0", PF::TexCoord0, 2},
    {"TexCoord1", PF::TexCoord1, 2},
    {"TexCoord2", PF::TexCoord2, 2},
    {"TexCoord3", PF::TexCoord3, 2},
    {"Color0", PF::Color0, 1},
    {"Color1", PF::Color1, 1},
    {"Color2", PF::Color2, 1},
    {"Color3", PF::Color3, 1},
};

bool IsColor(PF f) { return f >= PF::Color0 && f <= PF::Color3; }

// A number, or a string holding one; anything else raises naming the array and the element.
double ElementToDouble(const TJSONValue* AValue, const char* AKey, size_t AIndex)
{
    // Kind tests instead of dynamic casts: this runs once per number of the mesh.
    if (AValue && AValue->Kind() == fmx::TJSONKind::Number) return static_cast<const TJSONNumber*>(AValue)->AsDouble();
    if (AValue && AValue->Kind() == fmx::TJSONKind::String) {
        const std::string& t = static_cast<const TJSONString*>(AValue)->Text();
        double v = 0;
        // The text must be a number from its first to its last character: "1.5" passes, while
        // "1.5x" stops early and " 1.5" does not start with a number, so both raise. The parser
        // ignores the locale.
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        // Non-finite components are written as text ("inf", "-inf", "nan"), which JSON has no
        // number for; any other text must still be a whole number.
        if (ec == std::errc() && end == t.data() + t.size()) return v;
    }
    throw fmx::EConvertError(
        fmx::Format("invalid value in \"%s\" at element %d - number expected", {AKey, static_cast<Int64>(AIndex)}));
}

// A whole number is read as an integer, which keeps all 32 bits exact; a fraction or a string goes
// through double and is rounded, 254.6 to 255. An integer that is too large, such as 4294967296,
// is turned into -1 so that the one range test below raises for both routes.
Cardinal ElementToColor(const TJSONValue* AValue, const char* AKey, size_t AIndex)
{
    double v = 0;
    const auto* n =
        AValue && AValue->Kind() == fmx::TJSONKind::Number ? static_cast<const TJSONNumber*>(AValue) : nullptr;
    if (n && !JSONNumberIsFloat(n->Text())) {
        const uint64_t u = n->AsUInt64();
        if (u <= 0xFFFFFFFFu) return static_cast<Cardinal>(u);
        v = -1;
    } else {
        v = std::nearbyint(ElementToDouble(AValue, AKey, AIndex));
    }
    if (v < 0 || v > 4294967295.0)
        throw fmx::EConvertError(fmx::Format(
            "invalid colour in \"%s\" at element %d - 0 to 4294967295 expected", {AKey, static_cast<Int64>(AIndex)}));
    return static_cast<Cardinal>(v);
}

// Unlike ElementToDouble, this takes no numbers written as strings.
Integer ElementToInt(const TJSONValue* AValue, const char* AKey, size_t AIndex)
{
    const auto* n =
        AValue && AValue->Kind() == fmx::TJSONKind::Number ? static_cast<const TJSONNumber*>(AValue) : nullptr;
    if (!n)
        throw fmx::EConvertError(fmx::Format(
            "invalid value in \"%s\" at element %d - integer expected", {AKey, static_cast<Int64>(AIndex)}));
    return JSONNumberToInt(*n);
}

// Writes AGroup numbers per vertex, at most the three that v holds. If the buffer lacks the
// member, v stays zero and zeros are written, so the array still has an entry for every vertex.
// Values JSON has no number for become the texts that ElementToDouble reads back.
std::unique_ptr<TJSONArray> FloatArray(const TVertexBuffer& ABuffer, PF AFormat, int AGroup)
{
    auto array = std::make_unique<TJSONArray>();
    const Integer n = ABuffer.GetLength();
    const int32_t offset = ABuffer.GetOffset(AFormat);
    array->Reserve(static_cast<size_t>(n) * static_cast<size_t>(AGroup));
    const uint8_t* base = ABuffer.GetBuffer();
    const size_t stride = static_cast<size_t>(ABuffer.GetVertexSize());
    for (Integer i = 0; i < n; ++i) {
        float v[3] = {0, 0, 0};
        if (offset >= 0)
            std::memcpy(v, base + static_cast<size_t>(i) * stride + static_cast<size_t>(offset),
                sizeof(float) * static_cast<size_t>(AGroup));
        for (int k = 0; k < AGroup; ++k) {
            if (std::isfinite(v[k]))
                array->AddElement(std::make_unique<TJSONNumber>(static_cast<double>(v[k])));
            else
                array->AddElement(std::make_unique<TJSONString>(std::isnan(v[k]) ? "nan" : v[k] > 0 ? "inf" : "-inf"));
        }
    }
    return array;
}

} // namespace

std::unique_ptr<TJSONObject> TCustomMeshDef::ToJSON() const
{
    std::unique_ptr<TJSONObject> json = TTransformDef::ToJSON();
    json->AddPair("IsStatic", FIsStatic);
    json->AddPair("VertexFormat", VertexFormatsToStr(FVertexFormat));
    json->AddPair("VertexCount", static_cast<Int64>(FVertexSource ? FVertexSource->GetLength() : 0));
    // Tells ReadVertices to expect arrays of numbers; without this exact string it takes
    // "Vertices" for encoded bytes.
    json->AddPair("VerticesDataType", "Values");
    auto vertices = std::make_unique<TJSONObject>();
    if (FVertexSource) {
        for (const TAttributeKey& key : AttributeKeys) {
            const bool filled = FVertexFormat.Contains(static_cast<TVertexFormat>(key.Format));
            // Every key is written even when the format lacks the member; the reader treats an
            // empty array like a missing one.
            if (!filled) {
                vertices->AddPair(key.Name, std::make_unique<TJSONArray>());
            } else if (IsColor(key.Format)) {
                auto array = std::make_unique<TJSONArray>();
                const int channel = static_cast<int>(key.Format) - static_cast<int>(PF::Color0);
                array->Reserve(static_cast<size_t>(FVertexSource->GetLength()));
                for (Integer i = 0; i < FVertexSource->GetLength(); ++i)
                    array->AddElement(
                        std::make_unique<TJSONNumber>(static_cast<uint32_t>(FVertexSource->GetColor(channel, i))));
                vertices->AddPair(key.Name, std::move(array));
            } else {
                vertices->AddPair(key.Name, FloatArray(*FVertexSource, key.Format, key.Group));
            }
        }
    }
    json->AddPair("Vertices", std::move(vertices));
    json->AddPair("IndexFormat", static_cast<Integer>(FIndexFormat));
    json->AddPair("IndexCount", static_cast<Int64>(FIndexSource ? FIndexSource->GetLength() : 0));
    json->AddPair("IndicesDataType", "Values");
    auto indices = std::make_unique<TJSONArray>();
    if (FIndexSource) {
        indices->Reserve(static_cast<size_t>(FIndexSource->GetLength()));
        for (Integer k = 0; k < FIndexSource->GetLength(); ++k)
            indices->AddElement(std::make_unique<TJSONNumber>(FIndexSource->GetIndex(k)));
    }
    json->AddPair("Indices", std::move(indices));
    auto map = std::make_unique<TJSONObject>();
    for (const auto& p : *FVertexIndexMap) {
        auto values = std::make_unique<TJSONArray>();
        values->Reserve(p.Value.size());
        for (Cardinal v : p.Value) values->AddElement(std::make_unique<TJSONNumber>(v));
        // JSON names are text, so the key is written in decimal, and FromJSON parses it back.
        map->AddPair(std::to_string(p.Key), std::move(values));
    }
    json->AddPair("VertexIndexMap", std::move(map));
    json->AddPair("FaceOrientation", static_cast<Integer>(FFaceOrientation));
    if (FMaterial)
        json->AddPair("Material", FMaterial->Id());
    else
        json->AddPair("Material", std::make_unique<TJSONNull>());
    auto instances = std::make_unique<TJSONArray>();
    for (const auto& instance : Instances()) instances->AddElement(instance->ToJSON());
    json->AddPair("Instances", std::move(instances));
    return json;
}

// Takes one of two forms, numeric arrays per member or a single string of encoded bytes in the
// buffer's layout. FVertexFormat must already be set, as it fixes that layout. In both forms the
// new buffer replaces the old one only at the end, so input that raises leaves the present
// vertices alone.
void TCustomMeshDef::ReadVertices(const TJSONObject* AValue, Integer ACount)
{
    const TJSONValue* data = AValue->GetValue("Vertices");
    if (!data) return;
    const bool values = ReadJSONString(AValue, "VerticesDataType", std::string()) == "Values" &&
        HasJSONKeyOfClass<TJSONString>(AValue, "VerticesDataType");
    const fmx::TVertexFormats format = ToPlatformVertexFormats(FVertexFormat);
    // The layout size without allocating: the count is checked against the data first.
    const TVertexBuffer probe(format, 0);
    const Int64 vertexSize = probe.GetVertexSize();

    if (!values) {
        TByteArray bytes;
        StrToBytes(data->Value(), bytes);
        // Rounded up, so a last vertex cut short still counts: 100 bytes at 48 per vertex give
        // (100 + 47) / 48 = 3. The copy below then takes just the 100 bytes that exist.
        const Int64 available = vertexSize > 0 ? (static_cast<Int64>(bytes.size()) + vertexSize - 1) / vertexSize : 0;
        if (ACount > available)
            throw fmx::ERangeError(
                fmx::Format("mesh \"%s\": \"VertexCount\" %d exceeds the %d vertices of \"Vertices\"",
                    {FId, static_cast<Int64>(ACount), available}));
        auto buffer = std::make_unique<TVertexBuffer>(format, ACount);
        std::memcpy(buffer->GetBuffer(), bytes.data(),
            static_cast<size_t>(std::min<Int64>(buffer->GetSize(), static_cast<Int64>(bytes.size()))));
        ReplaceVertexSource(std::move(buffer));
        return;
    }

    const auto* object = dynamic_cast<const TJSONObject*>(data);
    if (!object) throw fmx::Exception("invalid json data type for \"Vertices\"");
    const TJSONArray* arrays[12] = {};
    Int64 available = 0;
    for (size_t a = 0; a < 12; ++a) {
        const TAttributeKey& key = AttributeKeys[a];
        arrays[a] = dynamic_cast<const TJSONArray*>(object->GetValue(key.Name));
        if (!arrays[a] || arrays[a]->Count() == 0) continue;
        const Int64 n = arrays[a]->Count();
        // Ten numbers in "Positions", for example, are three vertices and one number left over,
        // which raises.
        if (n % key.Group != 0)
            throw fmx::ERangeError(
                fmx::Format("mesh \"%s\": \"%s\" ends with an incomplete vertex (%d numbers)", {FId, key.Name, n}));
        if (n / key.Group > ACount)
            throw fmx::ERangeError(fmx::Format("mesh \"%s\": \"%s\" holds %d vertices, more than \"VertexCount\" %d",
                {FId, key.Name, n / key.Group, static_cast<Int64>(ACount)}));
        if (probe.GetOffset(key.Format) < 0)
            throw fmx::ERangeError(
                fmx::Format("mesh \"%s\": \"%s\" given, but the vertex format has no such member", {FId, key.Name}));
        // The longest array counts. As none may exceed "VertexCount" and the longest must reach
        // it, the two end up equal: a count of 4 needs some member complete for 4 vertices, while
        // another may stop after 2.
        available = std::max(available, n / key.Group);
    }
    if (ACount > available)
        throw fmx::ERangeError(fmx::Format("mesh \"%s\": \"VertexCount\" %d exceeds the %d vertices of \"Vertices\"",
            {FId, static_cast<Int64>(ACount), available}));

    auto buffer = std::make_unique<TVertexBuffer>(format, ACount);
    uint8_t* base = buffer->GetBuffer();
    const size_t stride = static_cast<size_t>(buffer->GetVertexSize());
    for (size_t a = 0; a < 12; ++a) {
        if (!arrays[a] || arrays[a]->Count() == 0) continue;
        const TAttributeKey& key = AttributeKeys[a];
        // Cannot be negative here: the first loop has raised for a filled array whose member the
        // format lacks.
        const size_t offset = static_cast<size_t>(buffer->GetOffset(key.Format));
        const size_t n = static_cast<size_t>(arrays[a]->Count());
        size_t e = 0;
        for (const auto& element : *arrays[a]) {
            // The element number gives both the vertex and the component. In a group of 3, element
            // 7 belongs to vertex 7 / 3 = 2 and is component 7 % 3 = 1, four bytes into the
            // member.
            uint8_t* dst = base + (e / static_cast<size_t>(key.Group)) * stride + offset;
            if (IsColor(key.Format)) {
                const Cardinal c = ElementToColor(element.get(), key.Name, e);
                std::memcpy(dst, &c, sizeof(c));
            } else {
                const float v = static_cast<float>(ElementToDouble(element.get(), key.Name, e));
                std::memcpy(dst + (e % static_cast<size_t>(key.Group)) * sizeof(float), &v, sizeof(v));
            }
            ++e;
        }
        (void)n;
    }
    ReplaceVertexSource(std::move(buffer));
}

// Indices come as an array of numbers or as encoded bytes in the width of FIndexFormat, which must
// be set before. The array has to hold exactly ACount elements; the byte form may hold more, and
// the surplus is ignored.
void TCustomMeshDef::ReadIndices(const TJSONObject* AValue, Integer ACount)
{
    const TJSONValue* data = AValue->GetValue("Indices");
    if (!data) return;
    const bool values = HasJSONKeyOfClass<TJSONString>(AValue, "IndicesDataType") &&
        ReadJSONString(AValue, "IndicesDataType", std::string()) == "Values";
    const Int64 indexSize = FIndexFormat == TIndexFormat::UInt16 ? 2 : 4;
    if (!values) {
        TByteArray bytes;
        StrToBytes(data->Value(), bytes);
        const Int64 available = (static_cast<Int64>(bytes.size()) + indexSize - 1) / indexSize;
        if (ACount > available)
            throw fmx::ERangeError(fmx::Format("mesh \"%s\": \"IndexCount\" %d exceeds the %d indices of \"Indices\"",
                {FId, static_cast<Int64>(ACount), available}));
        auto buffer = std::make_unique<TIndexBuffer>(ACount, FIndexFormat);
        std::memcpy(buffer->GetBuffer(), bytes.data(),
            static_cast<size_t>(std::min<Int64>(buffer->GetSize(), static_cast<Int64>(bytes.size()))));
        ReplaceIndexSource(std::move(buffer));
        return;
    }
    const auto* array = dynamic_cast<const TJSONArray*>(data);
    if (!array) throw fmx::Exception("invalid json data type for \"Indices\"");
    if (array->Count() > ACount)
        throw fmx::ERangeError(fmx::Format("mesh \"%s\": \"Indices\" holds %d indices, more than \"IndexCount\" %d",
            {FId, static_cast<Int64>(array->Count()), static_cast<Int64>(ACount)}));
    if (array->Count() < ACount)
        throw fmx::ERangeError(fmx::Format("mesh \"%s\": \"IndexCount\" %d exceeds the %d indices of \"Indices\"",
            {FId, static_cast<Int64>(ACount), static_cast<Int64>(array->Count())}));
    std::vector<Cardinal> indices;
    indices.reserve(static_cast<size_t>(ACount));
    size_t e = 0;
    for (const auto& element : *array) {
        const Integer v = ElementToInt(element.get(), "Indices", e++);
        // Checked before the cast, which would turn -1 into the index 4294967295.
        if (v < 0)
            throw fmx::ERangeError(fmx::Format("mesh \"%s\": negative index %d at position %d",
                {FId, static_cast<Int64>(v), static_cast<Int64>(e - 1)}));
        indices.push_back(static_cast<Cardinal>(v));
    }
    auto buffer = std::make_unique<TIndexBuffer>(0, FIndexFormat);
    // A file may declare 16 bits and still hold a larger index: 70000 widens the buffer to 32
    // bits, and FIndexFormat follows.
    StoreIndices(buffer, 0, static_cast<Int64>(indices.size()), indices.data(), 0, FIndexFormat);
    ReplaceIndexSource(std::move(buffer));
}

// The order is binding: each format is read before the data laid out by it, and the vertices
// before the indices that are checked against them. A null AValue ends after the base class has
// had its turn.
void TCustomMeshDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    if (!AValue) return;
    FVertexFormat = StrToVertexFormats(ReadJSONString(AValue, "VertexFormat", std::string()));
    const Integer vertexCount = ReadJSONInteger(AValue, "VertexCount", 0);
    if (vertexCount > 0) WithJSONPath("Vertices", [&] { ReadVertices(AValue, vertexCount); });

    const Integer indexFormat = ReadJSONInteger(AValue, "IndexFormat", 0);
    // Refused before the cast, which would otherwise make a format that the enumeration does not
    // have.
    if (indexFormat < 0 || indexFormat > 1)
        throw fmx::ERangeError(
            fmx::Format("mesh \"%s\": invalid \"IndexFormat\" %d", {FId, static_cast<Int64>(indexFormat)}));
    FIndexFormat = static_cast<TIndexFormat>(indexFormat);
    const Integer indexCount = ReadJSONInteger(AValue, "IndexCount", 0);
    if (indexCount > 0) {
        WithJSONPath("Indices", [&] { ReadIndices(AValue, indexCount); });
        // Indices from a file must address the vertices read with them.
        CheckIndices();
        if (auto* map = dynamic_cast<const TJSONObject*>(AValue->GetValue("VertexIndexMap"))) {
            for (const auto& pair : *map) {
                const TJSONArray& values = fmx::JSONCast<TJSONArray>(pair->JsonValue());
                const std::string& name = pair->Name();
                Int64 key = 0;
                auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), key);
                // The whole name must be a number, in the signed or the unsigned 32-bit range. The
                // cast below folds the two together, so "-1" and "4294967295" are the same key,
                // and a file holding both raises as a duplicate.
                if (name.empty() || ec != std::errc() || end != name.data() + name.size() ||
                    key < std::numeric_limits<int32_t>::min() || key > std::numeric_limits<uint32_t>::max())
                    fmx::RaiseFmt(
                        "unexpected value in VertexIndexMap - ordinal values expected, but \"%s\" found", {name});
                std::vector<Cardinal> finals;
                finals.reserve(static_cast<size_t>(values.Count()));
                size_t e = 0;
                for (const auto& v : values)
                    finals.push_back(static_cast<Cardinal>(ElementToInt(v.get(), "VertexIndexMap", e++)));
                // The first call parts the mesh from the shared empty map; from then on the map is
                // held by this mesh alone and no more copies are made.
                EditVertexIndexMap()->Add(static_cast<Cardinal>(key), std::move(finals));
            }
        }
    }

    // The present orientation is the default, so a file without this key leaves it unchanged.
    const Integer orientation = ReadJSONInteger(AValue, "FaceOrientation", static_cast<Integer>(FFaceOrientation));
    if (orientation < 0 || orientation > 2)
        throw fmx::ERangeError(
            fmx::Format("mesh \"%s\": invalid \"FaceOrientation\" %d", {FId, static_cast<Int64>(orientation)}));
    FFaceOrientation = static_cast<TFaceOrientation>(orientation);

    if (auto* material = dynamic_cast<const TJSONString*>(AValue->GetValue("Material"))) {
        // A material written after this mesh is found once the whole model is read.
        FMaterial = ReadMaterialRef(AModel, material->Text(), AValue);
    }

    if (auto* instances = dynamic_cast<const TJSONArray*>(AValue->GetValue("Instances"))) {
        for (const auto& element : *instances) {
            auto* obj = dynamic_cast<const TJSONObject*>(element.get());
            if (!obj) continue;
            auto instance = std::make_unique<TMeshInstanceDef>(this);
            instance->FromJSON(AModel, obj);
            Instances().push_back(std::move(instance));
        }
    }
}

// ---------------------------------------------------------------- TMeshDef

TMeshDef::TMeshDef(TCustomDef* AOwner) : TCustomMeshDef(AOwner) { FBoundingBoxUpdateNeeded = true; }

// Releases the trees while the children are still there to be visited; the base destructors run
// afterwards.
TMeshDef::~TMeshDef() { ReleaseBVH(); }

void TMeshDef::UpdateRenderByVertexGroups()
{
    // Children are appended far more often than anything else happens to them: while the list
    // still holds the last child scanned where it was, the children before it are the ones
    // scanned then, and only the rest is looked at. A run of AddMesh calls stays linear.
    const size_t count = FChildren ? FChildren->size() : 0;
    size_t from = 0;
    bool group = false;
    // The last scanned child serves only as an address to compare and is not dereferenced, since
    // it may have been freed. After 5 children and one append, the scan resumes at position 4 and
    // looks at two. When a child was removed, the count or the address no longer fits and the scan
    // starts over, which is how a lost vertex group clears the flag.
    if (FScannedChildren > 0 && FScannedChildren <= count && (*FChildren)[FScannedChildren - 1].get() == FLastScanned) {
        from = FScannedChildren - 1;
        group = FScannedGroup;
    }
    for (size_t i = from; i < count; ++i)
        if (IsVertexGroup((*FChildren)[i].get())) group = true;
    FScannedChildren = count;
    FLastScanned = count > 0 ? (*FChildren)[count - 1].get() : nullptr;
    FScannedGroup = group;
    FRenderByVertexGroups = group;
}

// The vertex-group flag is derived from the children, so it is worked out again after each change
// to the list, here and in RemoveMesh.
void TMeshDef::AddMesh(std::unique_ptr<TMeshDef> AMesh)
{
    AddChild(std::move(AMesh));
    UpdateRenderByVertexGroups();
}

void TMeshDef::RemoveMesh(TMeshDef* AMesh)
{
    RemoveChild(AMesh);
    UpdateRenderByVertexGroups();
}

// AThrowException covers a child of the wrong class as well as a missing one. When it is false,
// both cases give null and the caller cannot tell them apart.
TMeshDef* TMeshDef::FindMeshById(std::string_view AName, bool AThrowException)
{
    TTransformDef* found = FindChildById(AName, AThrowException);
    if (!found) return nullptr;
    if (auto* mesh = dynamic_cast<TMeshDef*>(found)) return mesh;
    if (AThrowException) fmx::RaiseFmt("transform with id \"%s\" found, but not a mesh node", {AName});
    return nullptr;
}

// The recursion passes only through children that are meshes, so a mesh below a child of another
// kind is not reached. Acquiring and releasing BVHs walk the tree in the same way.
void TMeshDef::SetIsStatic(bool AValue)
{
    TCustomMeshDef::SetIsStatic(AValue);
    if (FChildren)
        for (const auto& c : *FChildren)
            if (auto* mesh = dynamic_cast<TMeshDef*>(c.get())) mesh->SetIsStatic(AValue);
}

// The accelerator is disposed of while the geometry that holds its pointer still exists; after the
// reset it could no longer be reached.
void TMeshDef::ReleaseOwnBVH()
{
    if (!FBVH) return;
    DisposeBVHAccelerator(FBVH->Accelerator);
    FBVH.reset();
}

// Children come before the early return, so they get their trees even when this mesh already has
// one. An existing tree is kept as it is, so moved vertices call for UpdateBVH.
void TMeshDef::AcquireBVH()
{
    if (FChildren)
        for (const auto& c : *FChildren)
            if (auto* mesh = dynamic_cast<TMeshDef*>(c.get())) mesh->AcquireBVH();
    if (FBVH) return;
    // The indices are about to be used to look up positions, so a bad one must raise here.
    CheckIndices();
    const std::vector<TPoint3D> positions = GetVertexPositions();
    std::vector<Cardinal> indices;
    if (FIndexSource) {
        indices.resize(static_cast<size_t>(FIndexSource->GetLength()));
        for (Integer k = 0; k < FIndexSource->GetLength(); ++k)
            indices[static_cast<size_t>(k)] = FIndexSource->GetIndex(k);
    }
    // Built with the identity, so the tree is in the mesh's own coordinates and a change of
    // FTransform does not make it outdated.
    auto bvh = std::make_unique<TBVHGeometry>(TBVHGeometry::Create(positions, indices, TMatrix3D::Identity()));
    BuildBVHAccelerator(bvh.get());
    // Handed over only when complete: if building raises, FBVH stays null and a later call tries
    // again.
    FBVH = std::move(bvh);
}

// Rebuilds this mesh's tree only. Children that have one keep it, and those without get one
// through AcquireBVH.
void TMeshDef::UpdateBVH()
{
    ReleaseOwnBVH();
    AcquireBVH();
}

void TMeshDef::ReleaseBVH()
{
    if (FChildren)
        for (const auto& c : *FChildren)
            if (auto* mesh = dynamic_cast<TMeshDef*>(c.get())) mesh->ReleaseBVH();
    ReleaseOwnBVH();
}

Int64 TMeshDef::GetSize() const
{
    Int64 size = TCustomMeshDef::GetSize();
    if (FChildren)
        for (const auto& c : *FChildren) size += static_cast<Int64>(sizeof(TTransformDefList)) + c->GetSize();
    return size;
}

void TMeshDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TCustomMeshDef::FromJSON(AModel, AValue);
    if (AValue) ReadChildArray(AModel, AValue->GetValue("Meshes"), "Meshes");
    // Runs whether or not children were read, so the flag matches the list as it now stands.
    UpdateRenderByVertexGroups();
}

// ---------------------------------------------------------------- TVertexIndexMap

namespace {
inline size_t KeySlot(Cardinal AKey, size_t AMask)
{
    // Keys are mostly consecutive: runs of 16 stay in one cache line, and the runs are spread
    // by a multiplicative mix, so that no stride of keys piles up in one part of the table.
    const uint64_t run = (static_cast<uint64_t>(AKey >> 4) * 0x9E3779B97F4A7C15ull) >> 20;
    // AMask must be a power of two less one. Keys 32 to 47 share run 2 and differ only in the low
    // four bits, so they take 16 neighbouring slots of 4 bytes, 64 in all.
    return ((run << 4) | (AKey & 15u)) & AMask;
}
} // namespace

// Also forgets the limit set by ReserveKeys, which has to be called again before refilling if
// direct look-up is wanted.
void TVertexIndexMap::Clear()
{
    FEntries.clear();
    FExtra.clear();
    FSlots.clear();
    FDirect.clear();
    FNear.clear();
    FDirectKeys = 0;
    FIdentity = 0;
    FHashed = 0;
}

// A key with exactly one value keeps it inside its entry and needs no allocation; other counts,
// including none, live in FExtra. The span points into the map, so a later insertion may leave it
// dangling.
std::span<const Cardinal> TVertexIndexMap::ValuesOf(size_t AEntry) const
{
    const TEntry& e = FEntries[AEntry];
    if (e.Extra == NoEntry) return {&e.First, 1};
    return FExtra[e.Extra];
}

size_t TVertexIndexMap::SlotOf(Cardinal AKey) const
{
    // Needs a table that is not empty, as the mask would wrap otherwise. The probe ends at the
    // key's slot or at the free slot where it belongs, and it does end because growth keeps at
    // least half of the slots free.
    const size_t mask = FSlots.size() - 1;
    size_t slot = KeySlot(AKey, mask);
    while (FSlots[slot] != NoEntry && FEntries[FSlots[slot]].Key != AKey) slot = (slot + 1) & mask;
    return slot;
}

// Entries are numbered in insertion order, and this finds the number of a key. Keys below
// FDirectKeys go one of three ways: in the identity run the key is its own number, else FDirect
// holds the number, else FNear marks the key and NearEntry searches for it. Larger keys are
// hashed. With a limit of 100 and keys 0 to 9 added in order, key 5 gives 5, and key 50 gives
// NoEntry without any table.
uint32_t TVertexIndexMap::FindEntry(Cardinal AKey) const
{
    if (AKey < FDirectKeys) {
        if (AKey < FIdentity) return AKey;
        if (!FDirect.empty()) return FDirect[AKey];
        return FNear.empty() ? NoEntry : NearEntry(AKey);
    }
    if (FSlots.empty()) return NoEntry;
    return FSlots[SlotOf(AKey)];
}

uint32_t TVertexIndexMap::NearEntry(Cardinal AKey) const
{
    // One bit per key: key 70 is bit 6 of word 1. A clear bit settles the question without
    // touching the entries.
    if (!(FNear[AKey >> 6] >> (AKey & 63) & 1)) return NoEntry;
    // Insert marks only keys whose number lies within NearWindow of them, so the entry must be in
    // this stretch. Both ends are clamped to the entries, and the upper one is summed as size_t so
    // that a large key cannot wrap.
    const size_t from = AKey > NearWindow ? AKey - NearWindow : 0;
    const size_t to = std::min(FEntries.size(), size_t{AKey} + NearWindow + 1);
    for (size_t i = from; i < to; ++i)
        if (FEntries[i].Key == AKey) return static_cast<uint32_t>(i);
    fmx::InternalError("vertex index map: a marked key has no entry");
}

void TVertexIndexMap::MakeDirect()
{
    FDirect.assign(FDirectKeys, NoEntry);
    // With no FNear, the direct keys present are exactly the identity run, so no entry has to be
    // read; hashed entries may exist as well but do not belong in this table.
    if (FNear.empty()) {
        for (size_t k = 0; k < FIdentity; ++k) FDirect[k] = static_cast<uint32_t>(k);
        return;
    }
    for (size_t i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].Key < FDirectKeys) FDirect[FEntries[i].Key] = static_cast<uint32_t>(i);
    // Swapping with an empty vector gives the memory back, which clear would not do. FDirect
    // answers for these keys from now on.
    std::vector<uint64_t>().swap(FNear);
}

// ASlots must be a power of two and leave free slots. The table is rebuilt from the entries,
// skipping those below FDirectKeys, which are found without hashing.
void TVertexIndexMap::Rehash(size_t ASlots)
{
    FSlots.assign(ASlots, NoEntry);
    for (size_t i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].Key >= FDirectKeys) FSlots[SlotOf(FEntries[i].Key)] = static_cast<uint32_t>(i);
}

void TVertexIndexMap::Reserve(size_t ACount)
{
    // Entry numbers are 32 bits wide and NoEntry is reserved to mean absent, so no entry may reach
    // that number.
    if (ACount >= NoEntry - 1) throw fmx::ERangeError("vertex index map: too many entries");
    FEntries.reserve(ACount);
    // At most half full, so that probes stay short.
    size_t size = 64;
    while (size < 2 * ACount) size *= 2;
    // For 100 entries the size goes 64, 128, 256, the first power of two that is at least 200. A
    // table that is already larger is kept.
    if (size > FSlots.size()) Rehash(size);
}

void TVertexIndexMap::ReserveKeys(size_t AKeys)
{
    if (AKeys >= NoEntry - 1) throw fmx::ERangeError("vertex index map: too many entries");
    // Only an empty map may change its limit: keys hashed earlier would fall below it and be
    // looked for in the wrong place. On a filled map, or with a limit no higher than the present
    // one, the call has no effect.
    if (!IsEmpty() || AKeys <= FDirectKeys) return;
    FEntries.reserve(AKeys);
    FDirect.clear();
    FNear.clear();
    FDirectKeys = AKeys;
    FIdentity = 0;
}

// The key must be absent; Add and AddOtherIndex look it up first. The cheapest representation that
// still fits is kept, moving from the identity run to FNear and then to FDirect, with no way back
// until the map is cleared or assigned.
void TVertexIndexMap::Insert(Cardinal AKey, const TEntry& AEntry)
{
    if (FEntries.size() >= NoEntry - 1) throw fmx::ERangeError("vertex index map: too many entries");
    const auto number = static_cast<uint32_t>(FEntries.size());
    if (AKey < FDirectKeys) {
        if (FDirect.empty()) {
            // Keys 0, 1, 2 in that order leave FIdentity at 3 and need no table. If key 4 follows,
            // it gets number 3 and the run is over for good, because a table exists from then on.
            if (FNear.empty() && AKey == number && number == FIdentity) {
                ++FIdentity;
                FEntries.push_back(AEntry);
                return;
            }
            // Insert is only called for an absent key: near its number it stays one of FNear's.
            if (size_t{AKey} + NearWindow >= number && size_t{AKey} <= number + NearWindow) {
                if (FNear.empty()) {
                    // Rounded up to whole 64-bit words: 100 keys need (100 + 63) / 64 = 2. The
                    // identity run is marked too, so that the bits stand for all direct keys
                    // present.
                    FNear.assign((FDirectKeys + 63) / 64, 0);
                    for (size_t k = 0; k < FIdentity; ++k) FNear[k >> 6] |= uint64_t{1} << (k & 63);
                }
                FNear[AKey >> 6] |= uint64_t{1} << (AKey & 63);
                FEntries.push_back(AEntry);
                return;
            }
            // The key lies too far from its number for the neighbour search, so the full table
            // with one number per possible key takes over.
            MakeDirect();
        }
        FDirect[AKey] = number;
    } else {
        // Grows before the slot is looked up, since a rehash moves everything. With 64 slots the
        // 33rd hashed key gives 66 > 64 and doubles the table to 128; the first one turns an empty
        // table into 64.
        if (2 * (FHashed + 1) > FSlots.size()) Rehash(std::max<size_t>(64, FSlots.size() * 2));
        FSlots[SlotOf(AKey)] = number;
        ++FHashed;
    }
    FEntries.push_back(AEntry);
}

// Takes the values as they are, keeping order and repeats. An empty list is stored as well, so the
// key exists with no values, and a key already present raises before anything changes.
void TVertexIndexMap::Add(Cardinal AKey, std::span<const Cardinal> AValues)
{
    if (FindEntry(AKey) != NoEntry) throw fmx::EListError("Duplicates not allowed");
    TEntry entry{AKey, 0, NoEntry};
    if (AValues.size() == 1) {
        entry.First = AValues[0];
    } else {
        entry.Extra = static_cast<uint32_t>(FExtra.size());
        FExtra.emplace_back(AValues.begin(), AValues.end());
    }
    Insert(AKey, entry);
}

// The merging counterpart of Add: a known key gains the value instead of raising. Key 5 with 10
// stores 10 inside the entry, the same pair again changes nothing, and key 5 with 12 moves both to
// FExtra as {10, 12}.
void TVertexIndexMap::AddOtherIndex(Cardinal AKey, Cardinal AIndex)
{
    const uint32_t found = FindEntry(AKey);
    if (found == NoEntry) {
        Insert(AKey, TEntry{AKey, AIndex, NoEntry});
        return;
    }
    // A key met again ends FNear's use: its entries would be looked for among their neighbours
    // at every corner.
    if (!FNear.empty() && AKey < FDirectKeys) MakeDirect();
    // The number found above still holds after MakeDirect, which changes how keys are looked up
    // but neither moves nor renumbers the entries.
    TEntry& e = FEntries[found];
    if (e.Extra == NoEntry) {
        if (e.First == AIndex) return;
        e.Extra = static_cast<uint32_t>(FExtra.size());
        FExtra.push_back({e.First, AIndex});
        return;
    }
    std::vector<Cardinal>& values = FExtra[e.Extra];
    // Values stay unique and in the order they first came. The search is linear, which suits the
    // short lists expected per key.
    if (std::find(values.begin(), values.end(), AIndex) == values.end()) values.push_back(AIndex);
}

// When the key is absent, AValue keeps what it held, so the result must be tested before it is
// used.
bool TVertexIndexMap::TryGetValue(Cardinal AKey, std::vector<Cardinal>& AValue) const
{
    const uint32_t found = FindEntry(AKey);
    if (found == NoEntry) return false;
    const std::span<const Cardinal> values = ValuesOf(found);
    AValue.assign(values.begin(), values.end());
    return true;
}

// The keys come in insertion order, not sorted.
std::vector<Cardinal> TVertexIndexMap::Keys() const
{
    std::vector<Cardinal> keys;
    keys.reserve(FEntries.size());
    for (const TEntry& e : FEntries) keys.push_back(e.Key);
    return keys;
}

// Returns a copy, which later changes to the map do not affect. An absent key raises; TryGetValue
// is the variant that does not.
std::vector<Cardinal> TVertexIndexMap::Items(Cardinal AKey) const
{
    const uint32_t found = FindEntry(AKey);
    if (found == NoEntry) throw fmx::EListError("Item not found");
    const std::span<const Cardinal> values = ValuesOf(found);
    return {values.begin(), values.end()};
}

// Null empties the map. The tables can be copied as they are because they hold entry numbers, not
// pointers. A field added to the class has to be added both here and in Clear, or look-ups would
// mix the state of two maps.
void TVertexIndexMap::Assign(const TVertexIndexMap* AMap)
{
    if (AMap == this) return;
    Clear();
    if (AMap) {
        FEntries = AMap->FEntries;
        FExtra = AMap->FExtra;
        FSlots = AMap->FSlots;
        FDirect = AMap->FDirect;
        FNear = AMap->FNear;
        FDirectKeys = AMap->FDirectKeys;
        FIdentity = AMap->FIdentity;
        FHashed = AMap->FHashed;
    }
}

} // namespace vantrel
