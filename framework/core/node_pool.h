#pragma once
// A pool for the nodes of document trees (JSON values, XML nodes): millions of small objects
// made while a text is read and dropped together with their tree. Nodes are bumped out of
// 2 MiB blocks, without a heap header each; a block goes back once all its nodes are freed,
// from whichever thread. Freed space is not reused node by node, so a block lives as long as
// any node of it: suited to trees built and dropped whole, not to long-lived single nodes
// among short-lived ones. Classes take it through their own operator new and delete.

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace fmx {

// Larger objects are the heap's (the pool then passes them through).
constexpr size_t NodePoolMaxSize = 512;

// Under AddressSanitizer every node is the heap's, so that the sanitizer sees each one.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool NodePoolPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool NodePoolPooled = false;
#else
constexpr bool NodePoolPooled = true;
#endif
#else
constexpr bool NodePoolPooled = true;
#endif

// Blocks are aligned to their size: a node finds its block by masking its address.
constexpr size_t NodePoolBlockSize = size_t{2} << 20;

// 8-byte aligned memory for an object of size bytes.
void* NodePoolAllocate(size_t size);
// Frees what NodePoolAllocate gave for the same size.
void NodePoolFree(void* p, size_t size) noexcept;

// A whole block (NodePoolBlockSize bytes, aligned to its size) as scratch memory, such as a
// writer's buffers: taken from the emptied blocks first, so that a big text goes into memory
// that is mapped already. Raises std::bad_alloc when the system has none.
void* NodePoolTakeBlock();
// Gives back what NodePoolTakeBlock gave (null is ignored).
void NodePoolGiveBlock(void* block) noexcept;

// Frees pool memory of any size that came from a TNodePoolArena (as one node of its block).
void NodePoolFreeNode(void* p) noexcept;

// Blocks of one tree's own. A parser that builds a big tree takes its nodes here, from blocks no
// other tree shares, so that dropping the whole tree can give its blocks back at once instead
// of counting each node down. Until then its nodes are ordinary pool nodes: each may be freed
// on its own (NodePoolFree, NodePoolFreeNode or a batch), as long as the arena is closed or
// dropped afterwards only as described there. One thread allocates; any thread may close it.
class TNodePoolArena
{
public:
    // Allocations above this size are not taken (the caller uses the heap).
    static constexpr size_t MaxSize = size_t{256} << 10;

    // owner is handed back by OwnerOf for the arena's nodes.
    explicit TNodePoolArena(void* owner) noexcept : FOwner(owner) { }
    TNodePoolArena(const TNodePoolArena&) = delete;
    TNodePoolArena& operator=(const TNodePoolArena&) = delete;
    ~TNodePoolArena() { Close(); }

    // 8-byte aligned memory for one node of up to MaxSize bytes.
    void* Allocate(size_t size)
    {
        size = (size + 7) & ~size_t{7};
        if (static_cast<size_t>(FEnd - FNext) < size) [[unlikely]]
            NewBlock(size);
        void* p = FNext;
        FNext += size;
        ++FHanded;
        return p;
    }
    // Memory that is not a node: never freed on its own, it goes with the block.
    void* AllocateScratch(size_t size);

    // The blocks become ordinary pool blocks: each goes back once its nodes are freed.
    void Close() noexcept;
    // Every node of the arena has been destroyed, or is keep (null for none), which is freed
    // as usual afterwards: the blocks go back now, keep's once it is freed.
    void DropAll(const void* keep) noexcept;

    // The owner of the arena whose block holds node, a pooled object; null for nodes of other
    // blocks and once the arena is closed or dropped.
    static void* OwnerOf(const void* node) noexcept;

private:
    void NewBlock(size_t size);
    void Forget() noexcept;

    void* FOwner;
    char* FNext = nullptr;
    char* FEnd = nullptr;
    uint32_t FHanded = 0; // nodes of the open block, the last of FBlocks
    std::vector<void*> FBlocks;
    std::vector<uint32_t> FHandedBefore; // nodes of each block before the open one
};

// The storage of one tree that a parser builds and that mostly goes whole: its nodes in blocks
// of its own (an arena whose owner is this record) and a list of the heap memory its nodes hold
// beyond the blocks (long texts, big lists), so that the whole tree can go at once, without a
// visit to each node (DropAll). Until then the nodes are ordinary pool nodes, as the arena's.
// The list lies in the blocks, as scratch that goes with them.
class TNodePoolTree
{
public:
    // How a listed heap block goes back: to ::operator delete, or to delete[] as a char array.
    enum THeapKind : uintptr_t { kOperatorNew, kCharArray };

    TNodePoolTree() noexcept : FArena(this) { }
    TNodePoolTree(const TNodePoolTree&) = delete;
    TNodePoolTree& operator=(const TNodePoolTree&) = delete;
    // Closes the arena; the listed heap memory stays with the nodes that hold it.
    ~TNodePoolTree() = default;

    // The tree whose blocks hold node; null for nodes of other blocks and once the tree's
    // storage is closed or dropped.
    static TNodePoolTree* Of(const void* node) noexcept
    {
        return static_cast<TNodePoolTree*>(TNodePoolArena::OwnerOf(node));
    }

    // One node of up to TNodePoolArena::MaxSize bytes.
    void* Allocate(size_t size) { return FArena.Allocate(size); }
    // Memory of any size for what a node holds (a list, a long name): in the blocks while it
    // fits there (inBlocks), else the heap's and listed, advised for huge pages when it is big.
    void* AllocateStorage(size_t size, bool& inBlocks);
    // Heap memory that a node of the tree holds, listed so that the drop frees it.
    void Keep(void* p, THeapKind kind);
    // Every node of the tree has been destroyed, or is keep (see TNodePoolArena::DropAll): the
    // listed heap memory is freed and the blocks go back.
    void DropAll(const void* keep) noexcept;

private:
    static constexpr size_t kChunkItems = 510;
    struct TChunk {
        TChunk* Next;
        size_t Count;
        uintptr_t Items[kChunkItems]; // the pointer, tagged with its THeapKind
    };
    static_assert(alignof(std::max_align_t) >= 8, "tag bits: heap blocks are aligned to 8 at least");

    TNodePoolArena FArena;
    TChunk* FChunk = nullptr;
};

// Frees many pooled objects (destroyed already), counting each block down once per run of its
// objects instead of once per object. Free is inline: a big tree hands it millions of nodes.
class TNodePoolBatch
{
public:
    TNodePoolBatch() = default;
    TNodePoolBatch(const TNodePoolBatch&) = delete;
    TNodePoolBatch& operator=(const TNodePoolBatch&) = delete;
    ~TNodePoolBatch() { Flush(); }

    // An object of at most NodePoolMaxSize bytes.
    void Free(void* p) noexcept
    {
        if constexpr (!NodePoolPooled) {
            ::operator delete(p);
        } else {
            void* block = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) & ~(uintptr_t{NodePoolBlockSize} - 1));
            if (block != FBlock) [[unlikely]] {
                Flush();
                FBlock = block;
            }
            ++FCount;
        }
    }
    // What NodePoolAllocate gave for the same size, which may be the heap's.
    void Free(void* p, size_t size) noexcept
    {
        if (size > NodePoolMaxSize)
            ::operator delete(p);
        else
            Free(p);
    }
    void Flush() noexcept;

private:
    void* FBlock = nullptr;
    uint32_t FCount = 0;
};

} // namespace fmx
