#include "framework/core/node_pool.h"

#include "framework/core/large_block.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include <sys/mman.h>

namespace fmx {

// Blocks of 2 MiB, aligned to their size so that a node finds its block by masking its address,
// and advised for huge pages: a big tree touches hundreds of megabytes at once, and each
// page fault is costly. Each thread takes nodes from its own open block by bumping a pointer.
// A block counts its nodes in use, plus a large bias while it is open; freeing a node (from any
// thread) counts down by one, closing the block (full, or its thread ends) takes the bias off,
// and the block goes back at zero. Freed nodes are not reused one by one: a block lives as long
// as any of its nodes, which suits trees that are built and dropped as a whole. Emptied
// blocks are kept for the next tree (see TSpareBlocks).

namespace {

constexpr bool kPooled = NodePoolPooled;
constexpr size_t kBlockSize = NodePoolBlockSize;
constexpr size_t kFirstNode = 64;        // the block's header, one cache line
constexpr uint32_t kOpenBias = 1u << 30; // more than a block can ever hand out

struct TNodeBlock {
    std::atomic<uint32_t> Pending;
    std::atomic<void*> Owner; // of the arena the block belongs to, while it is open
};

TNodeBlock* BlockOf(void* node)
{
    return reinterpret_cast<TNodeBlock*>(reinterpret_cast<uintptr_t>(node) & ~(uintptr_t{kBlockSize} - 1));
}

// Emptied blocks wait here, up to a bound, for the next tree: a fresh block costs page faults
// and the zeroing of its memory, a reused one neither. Past the first 64 MiB they are handed
// to the system as free to take back (MADV_FREE): while it has not, reusing them costs
// nothing, and under memory pressure they cost nothing either. System calls are dear too (tens
// of microseconds on a virtual machine), so fresh blocks are mapped sixteen at a time, side by
// side, and blocks given back together are advised or unmapped in runs of neighbours.
constexpr size_t kSpareBlocks = 512;  // 1 GiB of address space
constexpr size_t kResidentSpare = 32; // 64 MiB
constexpr size_t kMappedTogether = 16;
struct TSpareBlocks {
    std::mutex Lock;
    size_t Count = 0;
    void* Blocks[kSpareBlocks];
    // Mapped, never used: the rest of the last run mapped together.
    char* Fresh = nullptr;
    size_t FreshCount = 0;
};
// Never destroyed: nodes may still be freed while the program's statics go.
TSpareBlocks& Spare()
{
    static TSpareBlocks* spare = new TSpareBlocks;
    return *spare;
}

// A block of memory from the spare ones, or freshly mapped and aligned to its size.
void* RawBlock()
{
    TSpareBlocks& spare = Spare();
    std::lock_guard<std::mutex> lock(spare.Lock);
    if (spare.Count > 0) return spare.Blocks[--spare.Count];
    if (spare.FreshCount == 0) {
        const size_t size = kMappedTogether * kBlockSize;
        void* raw = mmap(nullptr, size + kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
        const uintptr_t aligned = (start + kBlockSize - 1) & ~(uintptr_t{kBlockSize} - 1);
        if (aligned > start) munmap(raw, aligned - start);
        const size_t tail = kBlockSize - (aligned - start);
        if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
        // The process's first block stays on small pages: most documents are small, and the
        // first touch of a huge page zeroes all 2 MiB of it (about 200 us, the bulk of opening
        // a small file in a fresh process). A tree that outgrows it takes the advised ones.
        static bool firstMapping = true;
        const size_t plain = firstMapping ? kBlockSize : 0;
        firstMapping = false;
        madvise(reinterpret_cast<void*>(aligned + plain), size - plain, MADV_HUGEPAGE);
        spare.Fresh = reinterpret_cast<char*>(aligned);
        spare.FreshCount = kMappedTogether;
    }
    void* block = spare.Fresh;
    spare.Fresh += kBlockSize;
    --spare.FreshCount;
    return block;
}

// Calls f(first, bytes) once per run of neighbouring blocks among blocks[0, n) (sorted here).
template <class F> void ForRuns(void** blocks, size_t n, F f) noexcept
{
    std::sort(blocks, blocks + n);
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && static_cast<char*>(blocks[j]) == static_cast<char*>(blocks[j - 1]) + kBlockSize) ++j;
        f(blocks[i], (j - i) * kBlockSize);
        i = j;
    }
}

// Gives back n emptied blocks (the array is reordered). A block is advised before it is
// listed: once listed, another thread may take it and write to it.
void ReturnBlocks(void** blocks, size_t n) noexcept
{
    TSpareBlocks& spare = Spare();
    size_t count;
    {
        std::lock_guard<std::mutex> lock(spare.Lock);
        count = spare.Count;
    }
    const size_t resident = std::min(n, kResidentSpare - std::min(count, kResidentSpare));
    const size_t kept = std::min(n, kSpareBlocks - std::min(count, kSpareBlocks));
    if (kept > resident)
        ForRuns(blocks + resident, kept - resident, [](void* p, size_t bytes) { madvise(p, bytes, MADV_FREE); });
    size_t listed = 0;
    {
        std::lock_guard<std::mutex> lock(spare.Lock);
        while (listed < kept && spare.Count < kSpareBlocks) spare.Blocks[spare.Count++] = blocks[listed++];
    }
    if (listed < n) ForRuns(blocks + listed, n - listed, [](void* p, size_t bytes) { munmap(p, bytes); });
}

void ReturnBlock(void* block) noexcept { ReturnBlocks(&block, 1); }

TNodeBlock* FreshBlock() { return new (RawBlock()) TNodeBlock{kOpenBias, nullptr}; }

void CountDown(TNodeBlock* block, uint32_t n)
{
    if (block->Pending.fetch_sub(n, std::memory_order_acq_rel) == n) {
        block->~TNodeBlock();
        ReturnBlock(block);
    }
}

struct TNodeCursor {
    TNodeBlock* Block = nullptr;
    char* Next = nullptr;
    char* End = nullptr;
    uint32_t Handed = 0;

    void Close()
    {
        if (Block) CountDown(Block, kOpenBias - Handed);
        Block = nullptr;
        Next = End = nullptr;
        Handed = 0;
    }
    ~TNodeCursor() { Close(); }
};

thread_local TNodeCursor tNodeCursor;

} // namespace

// Nodes are 8-byte aligned: no member of theirs needs more.
void* NodePoolAllocate(size_t size)
{
    if (!kPooled || size > NodePoolMaxSize) return ::operator new(size);
    size = (size + 7) & ~size_t{7};
    TNodeCursor& c = tNodeCursor;
    if (static_cast<size_t>(c.End - c.Next) < size) [[unlikely]] {
        c.Close();
        TNodeBlock* block = FreshBlock();
        c.Block = block;
        c.Next = reinterpret_cast<char*>(block) + kFirstNode;
        c.End = reinterpret_cast<char*>(block) + kBlockSize;
    }
    void* node = c.Next;
    c.Next += size;
    ++c.Handed;
    return node;
}

void NodePoolFree(void* p, size_t size) noexcept
{
    if (!p) return;
    if (!kPooled || size > NodePoolMaxSize) {
        ::operator delete(p);
        return;
    }
    CountDown(BlockOf(p), 1);
}

void* NodePoolTakeBlock() { return RawBlock(); }

void NodePoolGiveBlock(void* block) noexcept
{
    if (block) ReturnBlock(block);
}

void NodePoolFreeNode(void* p) noexcept
{
    if (p) CountDown(BlockOf(p), 1);
}

// An arena's blocks stay open (their bias on) until it is closed or dropped, so that its nodes
// can be freed one by one meanwhile without a block going back under the others.
void TNodePoolArena::NewBlock(size_t size)
{
    if (size > MaxSize) throw std::bad_alloc();
    FBlocks.reserve(FBlocks.size() + 1);
    FHandedBefore.reserve(FBlocks.size() + 1);
    TNodeBlock* block = FreshBlock();
    block->Owner.store(FOwner, std::memory_order_relaxed);
    if (!FBlocks.empty()) FHandedBefore.push_back(FHanded);
    FBlocks.push_back(block);
    FHanded = 0;
    FNext = reinterpret_cast<char*>(block) + kFirstNode;
    FEnd = reinterpret_cast<char*>(block) + kBlockSize;
}

void* TNodePoolArena::AllocateScratch(size_t size)
{
    size = (size + 7) & ~size_t{7};
    if (static_cast<size_t>(FEnd - FNext) < size) NewBlock(size);
    void* p = FNext;
    FNext += size;
    return p;
}

void TNodePoolArena::Close() noexcept
{
    // Owners first: once counted down, a block may go back at any moment.
    for (void* b : FBlocks) static_cast<TNodeBlock*>(b)->Owner.store(nullptr, std::memory_order_relaxed);
    for (size_t i = 0; i < FBlocks.size(); ++i) {
        const uint32_t handed = i < FHandedBefore.size() ? FHandedBefore[i] : FHanded;
        CountDown(static_cast<TNodeBlock*>(FBlocks[i]), kOpenBias - handed);
    }
    Forget();
}

void TNodePoolArena::DropAll(const void* keep) noexcept
{
    void* keepBlock = keep ? BlockOf(const_cast<void*>(keep)) : nullptr;
    size_t n = FBlocks.size();
    for (size_t i = 0; i < n;) {
        auto* block = static_cast<TNodeBlock*>(FBlocks[i]);
        block->Owner.store(nullptr, std::memory_order_relaxed);
        if (block == keepBlock) {
            block->Pending.store(1, std::memory_order_release);
            FBlocks[i] = FBlocks[--n];
        } else {
            block->~TNodeBlock();
            ++i;
        }
    }
    ReturnBlocks(FBlocks.data(), n);
    Forget();
}

void TNodePoolArena::Forget() noexcept
{
    FBlocks.clear();
    FHandedBefore.clear();
    FNext = FEnd = nullptr;
    FHanded = 0;
}

void* TNodePoolArena::OwnerOf(const void* node) noexcept
{
    if constexpr (!kPooled) return nullptr;
    return BlockOf(const_cast<void*>(node))->Owner.load(std::memory_order_relaxed);
}

void* TNodePoolTree::AllocateStorage(size_t size, bool& inBlocks)
{
    if (NodePoolPooled && size <= TNodePoolArena::MaxSize) {
        inBlocks = true;
        return FArena.Allocate(size);
    }
    inBlocks = false;
    void* p = ::operator new(size);
    if (size >= LargeBlockThreshold) AdviseHugePages(p, size);
    try {
        Keep(p, kOperatorNew);
    } catch (...) {
        ::operator delete(p);
        throw;
    }
    return p;
}

void TNodePoolTree::Keep(void* p, THeapKind kind)
{
    if (!FChunk || FChunk->Count == kChunkItems) {
        auto* chunk = static_cast<TChunk*>(FArena.AllocateScratch(sizeof(TChunk)));
        chunk->Next = FChunk;
        chunk->Count = 0;
        FChunk = chunk;
    }
    FChunk->Items[FChunk->Count++] = reinterpret_cast<uintptr_t>(p) | kind;
}

void TNodePoolTree::DropAll(const void* keep) noexcept
{
    for (TChunk* c = FChunk; c; c = c->Next)
        for (size_t i = 0; i < c->Count; ++i) {
            void* p = reinterpret_cast<void*>(c->Items[i] & ~uintptr_t{7});
            if ((c->Items[i] & 7) == kCharArray)
                delete[] static_cast<char*>(p);
            else
                ::operator delete(p);
        }
    FChunk = nullptr;
    FArena.DropAll(keep);
}

void TNodePoolBatch::Flush() noexcept
{
    if (FCount) CountDown(static_cast<TNodeBlock*>(FBlock), FCount);
    FBlock = nullptr;
    FCount = 0;
}

} // namespace fmx
