#pragma once
// The OBJ model definition with its group segments and vertex cache, and the MTL material
// library reader that it runs for "mtllib".

#include "lib/defs/model_def.h"
#include "lib/defs/vertex_cache.h"

#include "framework/core/large_block.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

namespace fmx {
class TStream;
class TTextCursor;
} // namespace fmx

namespace vantrel {

class TMaterialDef;

// Source indices of one face corner, 0-based; -1: the corner gives none.
struct TOBJVertexID {
    Integer Position = 0;
    Integer Normal = -1;
    Integer UVCoords = -1;
    Integer SmoothGroup = 0;
    void Clear() { *this = TOBJVertexID{0, 0, 0, 0}; }
};

// A face corner as the faces keep it until the meshes are built (its smoothing group is
// always 0).
struct TOBJCorner {
    Integer Position;
    Integer Normal;
    Integer UVCoords;
    TOBJVertexID ToVertexID() const { return TOBJVertexID{Position, Normal, UVCoords, 0}; }
};

// Memory for the lists of one read, handed out in order from a few blocks and given back all
// together. A big file's lists start in one block sized from the file (on huge pages), instead
// of thousands of small allocations that each fault in fresh small pages.
class TOBJArena
{
public:
    // AExpected: the bytes the lists are likely to take; the first block holds that much.
    explicit TOBJArena(uint64_t AExpected = 0);
    TOBJArena(const TOBJArena&) = delete;
    TOBJArena& operator=(const TOBJArena&) = delete;
    ~TOBJArena() { Release(); }

    // ABytes of fresh memory, aligned to 16.
    void* Take(size_t ABytes);
    // Frees every block; what was taken must no longer be used.
    void Release();

private:
    // Below malloc's mapping threshold: a small file's lists come from the heap, not from a
    // fresh mapping whose every page faults in.
    static constexpr size_t MinBlock = size_t(64) << 10;
    static constexpr size_t MaxBlock = size_t(256) << 20;

    std::vector<void*> FBlocks;
    char* FNext = nullptr;
    size_t FLeft = 0;
    size_t FNextBlock;
};

// Items appended in chunks that never move, so that a list of millions grows without copying
// what it holds; chunks start small (a segment of one face costs little) and grow. Small chunks
// come from an arena; the largest are blocks of their own, which a reader that consumes the list
// hands back as it passes them (a mesh's corners go while its vertices are written). The chunks'
// records are in the arena too: a list is cleared or gone before its arena is released.
template <class T> class TOBJBlockList
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    explicit TOBJBlockList(TOBJArena& AArena) : FArena(&AArena) { }
    TOBJBlockList(const TOBJBlockList&) = delete;
    TOBJBlockList& operator=(const TOBJBlockList&) = delete;
    ~TOBJBlockList() { FreeOwned(); }

    size_t Size() const { return FSize; }
    [[gnu::always_inline]] void Add(const T& AItem)
    {
        if (FUsed == FCapacity) NewBlock();
        new (FLast + FUsed++) T(AItem);
        ++FSize;
    }
    void AddRepeated(const T& AItem, size_t ACount)
    {
        for (size_t i = 0; i < ACount; ++i) Add(AItem);
    }
    // Room for ACount more items side by side, which the caller writes: one check for a whole
    // face instead of one per corner. A block without that room is left part full.
    [[gnu::always_inline]] T* Extend(size_t ACount)
    {
        if (FCapacity - FUsed < ACount) [[unlikely]]
            NewBlock(ACount);
        T* at = FLast + FUsed;
        FUsed += ACount;
        FSize += ACount;
        return at;
    }
    // The last item; the list must not be empty.
    T& Back() { return FLast[FUsed - 1]; }
    // Forgets the items; the blocks of their own are freed, the rest goes back with the arena.
    void Clear()
    {
        FreeOwned();
        FBlocks = nullptr;
        FBlockCount = FBlockRoom = 0;
        FLast = nullptr;
        FUsed = FCapacity = FSize = 0;
    }

    // Reads the items in order. Kept as a local whose address is never taken, its pointers stay
    // in registers while the reader stores through byte pointers. AConsume: the blocks of their
    // own are freed once read past, after which the list may only be cleared.
    template <bool AConsume = false> class TCursor
    {
        using TList = std::conditional_t<AConsume, TOBJBlockList, const TOBJBlockList>;

    public:
        explicit TCursor(TList& AList) : FList(&AList) { }
        [[gnu::always_inline]] T Next()
        {
            if (FAt == FEnd) [[unlikely]] {
                do {
                    if constexpr (AConsume)
                        if (FBlock > 0) FList->FreeBlock(FBlock - 1);
                    FAt = FList->FBlocks[FBlock].Items;
                    FEnd = FAt + FList->BlockSize(FBlock);
                    ++FBlock;
                } while (FAt == FEnd);
            }
            return *FAt++;
        }
        // The items left in the current block, which Take passes without a check; 0 at its end
        // (Next moves on to the next block).
        [[gnu::always_inline]] size_t Ready() const { return size_t(FEnd - FAt); }
        [[gnu::always_inline]] const T* Take(size_t ACount)
        {
            const T* const at = FAt;
            FAt += ACount;
            return at;
        }

    private:
        TList* FList;
        const T* FAt = nullptr;
        const T* FEnd = nullptr;
        size_t FBlock = 0;
    };

private:
    // Small, so that the columns of the many segments of a small file share pages.
    static constexpr size_t FirstBlock = 16;
    // Chunks in the arena grow up to this size, the chunks after them are blocks of their own
    // of LargestBlock (on huge pages where the block holds some). The arena goes only at the
    // end of the read: what it holds of a big list stays resident while the vertices are
    // written, and the blocks of their own are freed as they are read.
    static constexpr size_t LargestArenaBlock = std::max<size_t>(FirstBlock, (size_t(256) << 10) / sizeof(T));
    static constexpr size_t LargestBlock = fmx::LargeBlockThreshold / sizeof(T);

    // A chunk of the list: one record per block.
    struct TBlock {
        T* Items;
        size_t Size; // its items, for each block before the last
        bool Owned;  // a block of its own, not yet freed
    };

    void FreeBlock(size_t ABlock)
    {
        TBlock& b = FBlocks[ABlock];
        if (!b.Owned) return;
        fmx::FreeLargeBlock(b.Items);
        b.Owned = false;
    }
    void FreeOwned()
    {
        for (size_t i = 0; i < FBlockCount; ++i) FreeBlock(i);
    }

    size_t BlockSize(size_t ABlock) const { return ABlock + 1 == FBlockCount ? FUsed : FBlocks[ABlock].Size; }
    // Out of line, so that Add stays small enough to inline.
    [[gnu::noinline]] void NewBlock(size_t AAtLeast = 1)
    {
        const size_t next = FCapacity == 0   ? FirstBlock
            : FCapacity >= LargestArenaBlock ? LargestBlock
                                             : std::min(2 * FCapacity, LargestArenaBlock);
        const size_t n = std::max(next, AAtLeast);
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        // Room for the record first: once the block is taken, nothing may throw.
        if (FBlockCount == FBlockRoom) {
            const size_t room = std::max<size_t>(4, 2 * FBlockRoom);
            auto* records = static_cast<TBlock*>(FArena->Take(room * sizeof(TBlock)));
            std::copy(FBlocks, FBlocks + FBlockCount, records);
            FBlocks = records;
            FBlockRoom = room;
        }
        const bool own = n >= LargestBlock;
        T* block = static_cast<T*>(own ? fmx::AllocateLargeBlock(n * sizeof(T)) : FArena->Take(n * sizeof(T)));
        if (FBlockCount > 0) FBlocks[FBlockCount - 1].Size = FUsed;
        FBlocks[FBlockCount++] = TBlock{block, n, own};
        FLast = block;
        FUsed = 0;
        FCapacity = n;
    }

    TOBJArena* FArena;
    // The records, in the arena as well (a segment's lists cost no allocation of their own); a
    // full array is left there for one of twice the room.
    TBlock* FBlocks = nullptr;
    size_t FBlockCount = 0;
    size_t FBlockRoom = 0;
    T* FLast = nullptr;   // the last block
    size_t FUsed = 0;     // items in the last block
    size_t FCapacity = 0; // room of the last block
    size_t FSize = 0;
};

// A source list (positions, normals, texture coordinates) read by index: pages of a fixed
// power of two of items from an arena.
template <class T> class TOBJSourceList
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    explicit TOBJSourceList(TOBJArena& AArena) : FArena(&AArena) { }
    TOBJSourceList(const TOBJSourceList&) = delete;
    TOBJSourceList& operator=(const TOBJSourceList&) = delete;

    size_t Size() const { return FSize; }
    [[gnu::always_inline]] void Add(const T& AItem)
    {
        if ((FSize & PageMask) == 0) NewPage();
        new (FPage + (FSize & PageMask)) T(AItem);
        ++FSize;
    }
    // AIndex < Size().
    const T& operator[](size_t AIndex) const { return FPages[AIndex >> PageShift][AIndex & PageMask]; }

    // The pages and size as values, for a loop that stores through byte pointers (which may
    // alias the list's members, so these would be read again after every store).
    struct TView {
        T* const* Pages;
        size_t Size;
        const T& operator[](size_t AIndex) const { return Pages[AIndex >> PageShift][AIndex & PageMask]; }
    };
    TView View() const { return TView{FPages.data(), FSize}; }
    void Clear()
    {
        FPages = {};
        FPage = nullptr;
        FSize = 0;
    }

private:
    // Out of line, so that Add stays small enough to inline.
    [[gnu::noinline]] void NewPage()
    {
        if (FPages.size() == FPages.capacity()) FPages.reserve(std::max<size_t>(16, 2 * FPages.size()));
        FPage = static_cast<T*>(FArena->Take(PageItems * sizeof(T)));
        FPages.push_back(FPage);
    }

    // Small pages: a small file's three lists and its corner columns fit in the arena's first
    // block, which stays below malloc's mapping threshold.
    static constexpr size_t PageShift = 10;
    static constexpr size_t PageItems = size_t(1) << PageShift;
    static constexpr size_t PageMask = PageItems - 1;

    TOBJArena* FArena;
    std::vector<T*> FPages;
    T* FPage = nullptr; // the last page
    size_t FSize = 0;
};

// Polygons of one corner count in a row: files are mostly all triangles or all quads.
struct TOBJPolygonRun {
    uint32_t Corners;
    uint32_t Count;
};

// The faces of a segment: the corners of all polygons end to end, one column per index kind,
// and the polygons' corner counts. A column of texture or normal indices stays empty while no
// corner has one (most large files give positions only).
struct TOBJPolygonIDList {
    explicit TOBJPolygonIDList(TOBJArena& AArena) : Positions(AArena), Normals(AArena), UVCoords(AArena), Runs(AArena)
    { }

    TOBJBlockList<Integer> Positions;
    TOBJBlockList<Integer> Normals;
    TOBJBlockList<Integer> UVCoords;
    TOBJBlockList<TOBJPolygonRun> Runs;
    uint64_t Polygons = 0;
    uint64_t Triangles = 0;      // of the polygons of three corners or more
    bool HasFirst = false;       // a polygon of three corners or more exists
    TOBJCorner First{0, -1, -1}; // its first corner
    size_t Count() const { return size_t(Polygons); }
    void Add(const TOBJCorner* ACorners, size_t ACount);
    // The corners of a polygon, before EndPolygon with their count and the first of them.
    // ANormals, AUVCoords: some corner has an index of that kind.
    [[gnu::always_inline]] void AddCorners(const TOBJCorner* ACorners, size_t ACount, bool ANormals, bool AUVCoords)
    {
        // A column starts with the first corner that has an index of its kind; the corners
        // before it get "none" (as do those of this polygon before it, whose index is none).
        Integer* const normals = ANormals || Normals.Size() > 0 ? Room(Normals, ACount) : nullptr;
        Integer* const uvs = AUVCoords || UVCoords.Size() > 0 ? Room(UVCoords, ACount) : nullptr;
        Integer* const positions = Positions.Extend(ACount);
        // A loop for each set of columns a file keeps to, without a test per corner.
        const auto copy = [&](auto AN, auto AU) __attribute__((always_inline))
        {
            for (size_t i = 0; i < ACount; ++i) {
                positions[i] = ACorners[i].Position;
                if (AN) normals[i] = ACorners[i].Normal;
                if (AU) uvs[i] = ACorners[i].UVCoords;
            }
        };
        using TYes = std::true_type;
        using TNo = std::false_type;
        if (normals && uvs)
            copy(TYes{}, TYes{});
        else if (normals)
            copy(TYes{}, TNo{});
        else if (uvs)
            copy(TNo{}, TYes{});
        else
            copy(TNo{}, TNo{});
    }
    [[gnu::always_inline]] void EndPolygon(size_t ACount, const TOBJCorner& AFirst)
    {
        if (ACount > UINT32_MAX) [[unlikely]]
            FailCornerCount(ACount);
        if (Runs.Size() > 0 && Runs.Back().Corners == uint32_t(ACount) && Runs.Back().Count < UINT32_MAX)
            ++Runs.Back().Count;
        else
            Runs.Add(TOBJPolygonRun{uint32_t(ACount), 1});
        ++Polygons;
        if (ACount >= 3) {
            Triangles += ACount - 2;
            if (!HasFirst) {
                HasFirst = true;
                First = AFirst;
            }
        }
    }
    void Clear()
    {
        Positions.Clear();
        Normals.Clear();
        UVCoords.Clear();
        Runs.Clear();
        Polygons = 0;
        Triangles = 0;
        HasFirst = false;
    }

private:
    [[noreturn, gnu::noinline]] static void FailCornerCount(size_t ACount);
    // Room for ACount indices in a column, started first if it is empty.
    [[gnu::always_inline]] Integer* Room(TOBJBlockList<Integer>& AColumn, size_t ACount)
    {
        if (AColumn.Size() == 0) StartColumn(AColumn);
        return AColumn.Extend(ACount);
    }
    [[gnu::noinline]] void StartColumn(TOBJBlockList<Integer>& AColumn) { AColumn.AddRepeated(-1, Positions.Size()); }
};

// What the file supplied for a mesh written from its corners, whose indices and missing data
// are made once every segment is written and the sources are freed.
struct TOBJFilledMesh {
    TMeshDef* Mesh;
    bool NormalsAvailable;
    bool TexCoordsAvailable;
    uint32_t Vertices = 0;
};

class TOBJCache : public TVertexCache
{
public:
    // AExpectedBytes: what the lists of the read are likely to take (from the file's size).
    TOBJCache(Cardinal ADefaultCapacity, uint64_t AExpectedBytes = 0);
    // Segments attach their materials themselves.
    TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef*) override { return nullptr; }
    TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef*, TMaterialDef*) override { return nullptr; }

    // A fan of triangles (0, i + 1, i) over the ACount corners, three new vertices each (corners
    // are not shared); returns AIndexOffset + 3 per triangle.
    Integer AddPolygon(Integer AIndexOffset, const TOBJVertexID* ACorners, size_t ACount, TVertexDataArray& AVertices,
        TTriangleIndexArray& AIndices);
    TVertexData GetVertex(const TOBJVertexID& AVertex);

    // Frees the sources and every segment's faces, which must have been consumed.
    void ReleaseLists();
    // Gives the meshes written from their corners their indices and computes their missing data.
    void CompleteFilledMeshes();

    // Declared first: the lists below live in it.
    TOBJArena Arena;
    TOBJSourceList<TPoint3D> Positions{Arena};
    TOBJSourceList<TPoint3D> Normals{Arena};
    TOBJSourceList<TPointF> UVCoords{Arena};
    std::vector<TOBJFilledMesh> Filled;
};

// One node of the group tree; frees its children.
class TOBJSegment
{
public:
    TOBJSegment(TOBJSegment* AParent, std::string AName, TOBJArena& AArena);

    const std::string& Name() const { return FName; }
    TOBJSegment* Parent() const { return FParent; }
    // Its place among its parent's segments.
    size_t Index() const { return FIndex; }
    // Whether this segment comes before AOther in a depth-first walk of the tree from its root.
    bool Precedes(const TOBJSegment* AOther) const;
    const std::vector<std::unique_ptr<TOBJSegment>>& Segments() const { return FSegments; }
    TOBJPolygonIDList& FaceVertices() { return FFaceVertices; }
    TMaterialDef* Material() const { return FMaterial; }
    void SetMaterial(TMaterialDef* AValue) { FMaterial = AValue; }

    // A vertex buffer of at least this many bytes is written past the cache: larger than what
    // the cache keeps for the passes that read it next, and a store that skips the cache does
    // not read its line first.
    static inline size_t StreamedVertexBytes = size_t(16) << 20;

    // A new child segment, owned by this one.
    TOBJSegment* AddSegment(std::string AName);
    void AddPolygon(const TOBJCorner* ACorners, size_t ACount);
    // The mesh of this segment and its children under AParent.
    TMeshDef* GetMesh(TMeshDef* AParent, TOBJCache* ACache);

private:
    // The mesh's buffers straight from the corners; the faces are forgotten and the missing
    // data is left to ACache->CompleteFilledMeshes.
    void FillMesh(TMeshDef* AMesh, TOBJCache* ACache);

    std::string FName;
    TOBJSegment* FParent;
    size_t FIndex = 0;
    std::vector<std::unique_ptr<TOBJSegment>> FSegments;
    TMaterialDef* FMaterial = nullptr; // not owned
    TOBJArena& FArena;
    TOBJPolygonIDList FFaceVertices;
};

class TOBJModel : public TModelDef
{
public:
    TOBJModel(TMeshDef* AOwner, fmx::TObject* APackage);
    ~TOBJModel() override;

    // The largest material library read (process-wide; readers run on the main thread).
    static inline int64_t MaxMaterialLibrarySize = int64_t(64) << 20;
    // The most corners one face may have.
    static inline size_t MaxFaceCorners = 1'000'000;

    virtual void LoadFromFile(const std::string& AFileName);
    // Reads the OBJ text; APath becomes the Filename against which libraries and textures
    // are found.
    virtual void LoadFromStream(fmx::TStream* AStream, const std::string& APath);
    // The same from bytes already in memory.
    void LoadFromText(std::string ABytes, const std::string& APath);

    TMaterialDef* DefaultMaterial() const { return FDefaultMaterial; }
    Int64 SmoothGroup() const { return FSmoothGroup; }

    // Reads the library AName names for this model (or the name with its extension replaced by
    // ".mtl"), found by the side-file resolver; nothing when there is none.
    void LoadMaterialLibrary(const std::string& AName);
    void ReadMaterialLibrary(std::string_view AText, const std::string& AName);

private:
    class TReader;
    friend class TReader;

    Int64 FSmoothGroup = 0;
    TOBJSegment* FMainSegment = nullptr;
    TOBJSegment* FCurrentSegment = nullptr;
    Integer FSegmentCounter = 1;
    std::string FCurrentName;
    TMaterialDef* FCurrentMaterial = nullptr;
    TMaterialDef* FDefaultMaterial = nullptr;
};

// Every character outside A-Z, a-z, 0-9 and "_" becomes "_".
std::string SanitizeName(std::string_view AName);

} // namespace vantrel
