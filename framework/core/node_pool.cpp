#include "framework/core/node_pool.h"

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
constexpr size_t kFirstNode = 64;     // the block's header, one cache line
constexpr uint32_t kOpenBias = 1u << 30; // more than a block can ever hand out

struct TNodeBlock {
    std::atomic<uint32_t> Pending;
};

TNodeBlock* BlockOf(void* node)
{
    return reinterpret_cast<TNodeBlock*>(reinterpret_cast<uintptr_t>(node) & ~(uintptr_t{kBlockSize} - 1));
}

// Emptied blocks wait here, up to a bound, for the next tree: a fresh block costs page faults
// and the zeroing of its memory, a reused one neither. Past the first 64 MiB they are handed
// to the system as free to take back (MADV_FREE): while it has not, reusing them costs
// nothing, and under memory pressure they cost nothing either.
constexpr size_t kSpareBlocks = 512;  // 1 GiB of address space
constexpr size_t kResidentSpare = 32; // 64 MiB
struct TSpareBlocks {
    std::mutex Lock;
    size_t Count = 0;
    void* Blocks[kSpareBlocks];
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
    {
        TSpareBlocks& spare = Spare();
        std::lock_guard<std::mutex> lock(spare.Lock);
        if (spare.Count > 0)
            return spare.Blocks[--spare.Count];
    }
    void* raw = mmap(nullptr, 2 * kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kBlockSize - 1) & ~(uintptr_t{kBlockSize} - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    const size_t tail = kBlockSize - (aligned - start);
    if (tail > 0)
        munmap(reinterpret_cast<void*>(aligned + kBlockSize), tail);
    void* block = reinterpret_cast<void*>(aligned);
    madvise(block, kBlockSize, MADV_HUGEPAGE);
    return block;
}

void ReturnBlock(void* block) noexcept
{
    {
        TSpareBlocks& spare = Spare();
        std::lock_guard<std::mutex> lock(spare.Lock);
        if (spare.Count < kSpareBlocks) {
            if (spare.Count >= kResidentSpare)
                madvise(block, kBlockSize, MADV_FREE);
            spare.Blocks[spare.Count++] = block;
            return;
        }
    }
    munmap(block, kBlockSize);
}

TNodeBlock* NewBlock() { return new (RawBlock()) TNodeBlock{kOpenBias}; }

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
        if (Block)
            CountDown(Block, kOpenBias - Handed);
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
    if (!kPooled || size > NodePoolMaxSize)
        return ::operator new(size);
    size = (size + 7) & ~size_t{7};
    TNodeCursor& c = tNodeCursor;
    if (static_cast<size_t>(c.End - c.Next) < size) [[unlikely]] {
        c.Close();
        TNodeBlock* block = NewBlock();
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
    if (!p)
        return;
    if (!kPooled || size > NodePoolMaxSize) {
        ::operator delete(p);
        return;
    }
    CountDown(BlockOf(p), 1);
}

void* NodePoolTakeBlock() { return RawBlock(); }

void NodePoolGiveBlock(void* block) noexcept
{
    if (block)
        ReturnBlock(block);
}

void TNodePoolBatch::Flush() noexcept
{
    if (FCount)
        CountDown(static_cast<TNodeBlock*>(FBlock), FCount);
    FBlock = nullptr;
    FCount = 0;
}

} // namespace fmx
