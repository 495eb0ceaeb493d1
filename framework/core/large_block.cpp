#include "framework/core/large_block.h"

#include <cstdint>
#include <cstdio>
#include <sys/mman.h>

namespace fmx {

EAllocationFailed::EAllocationFailed(std::size_t size) noexcept : FSize(size)
{
    std::snprintf(FText, sizeof FText, "out of memory (%zu bytes asked)", size);
}

void AdviseHugePages(void* p, std::size_t n) noexcept
{
#ifdef MADV_HUGEPAGE
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (start + HugePageSize - 1) & ~std::uintptr_t{HugePageSize - 1};
    const std::uintptr_t end = (start + n) & ~std::uintptr_t{HugePageSize - 1};
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

void* AllocateLargeBlock(std::size_t n, std::size_t threshold)
{
    if (n < threshold) {
        void* p = std::malloc(n == 0 ? 1 : n);
        if (!p) throw EAllocationFailed(n);
        return p;
    }
    // Whole huge pages asked for, so that blocks of a load fall into few sizes and a freed one
    // serves the next load again. Plain malloc, not aligned_alloc: an aligned block splits its
    // lead off the heap chunk it is cut from, small allocations settle in those splits, and a
    // warm heap grew by tens of MB a load (each load faulting fresh pages in). The huge pages
    // whole inside the block are advised; at most the two partial ones at its ends are lost.
    const std::size_t rounded = (n + HugePageSize - 1) & ~(HugePageSize - 1);
    if (rounded < n) throw EAllocationFailed(n);
    void* p = std::malloc(rounded);
    if (!p) throw EAllocationFailed(n);
    // A tail of at least a quarter of a huge page is advised too. A huge tail page makes up to
    // 1.5 MiB resident that nothing uses; a tail in small pages costs one fault per 4 KiB, and
    // on a virtual machine 128 of those cost more than zeroing a whole huge page.
    const std::size_t tail = n % HugePageSize;
    AdviseHugePages(p, tail >= HugePageSize / 4 ? rounded : n);
    return p;
}

void FreeLargeBlock(void* p) noexcept { std::free(p); }

} // namespace fmx
