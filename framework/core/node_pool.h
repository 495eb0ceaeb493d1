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

// Frees many pooled objects (destroyed already), counting each block down once per run of its
// objects instead of once per object. Free is inline: a big tree hands it millions of nodes.
class TNodePoolBatch {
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
