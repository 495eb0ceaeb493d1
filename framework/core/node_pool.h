#pragma once
// A pool for the nodes of document trees (JSON values, XML nodes): millions of small objects
// made while a text is read and dropped together with their tree. Nodes are bumped out of
// 2 MiB blocks, without a heap header each; a block goes back once all its nodes are freed,
// from whichever thread. Freed space is not reused node by node, so a block lives as long as
// any node of it: suited to trees built and dropped whole, not to long-lived single nodes
// among short-lived ones. Classes take it through their own operator new and delete.

#include <cstddef>
#include <cstdint>

namespace fmx {

// Larger objects are the heap's (the pool then passes them through).
constexpr size_t NodePoolMaxSize = 512;

// 8-byte aligned memory for an object of size bytes. Under AddressSanitizer every node is the
// heap's, so that the sanitizer sees each one.
void* NodePoolAllocate(size_t size);
// Frees what NodePoolAllocate gave for the same size.
void NodePoolFree(void* p, size_t size) noexcept;

// Frees many pooled objects of at most NodePoolMaxSize bytes (destroyed already), counting each
// block down once per run of its objects instead of once per object.
class TNodePoolBatch {
public:
    TNodePoolBatch() = default;
    TNodePoolBatch(const TNodePoolBatch&) = delete;
    TNodePoolBatch& operator=(const TNodePoolBatch&) = delete;
    ~TNodePoolBatch() { Flush(); }

    void Free(void* p) noexcept;
    void Flush() noexcept;

private:
    void* FBlock = nullptr;
    uint32_t FCount = 0;
};

} // namespace fmx
