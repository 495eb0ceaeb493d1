#include "framework/core/large_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t, fmx::TLargeBlockAllocator<std::uint8_t>>;

TEST(LargeBlock, BigAndSmallBuffersHoldTheirContents)
{
    TBytes big(fmx::LargeBlockThreshold + 12345, 7);
    EXPECT_EQ(big.front(), 7);
    EXPECT_EQ(big.back(), 7);

    TBytes small(100, 3);
    EXPECT_EQ(small[99], 3);

    // Growth past the threshold moves the contents into a large block.
    TBytes grown;
    for (std::size_t i = 0; i < fmx::LargeBlockThreshold + 1; ++i) grown.push_back(std::uint8_t(i));
    EXPECT_EQ(grown[fmx::LargeBlockThreshold], std::uint8_t(fmx::LargeBlockThreshold));
}

// Loads in a row on a heap that keeps what is freed (no trimming, no mappings of their own):
// big blocks of several sizes with small allocations between them, one of which outlives its
// load. The heap reaches its size in the first loads and keeps it; huge-page aligned blocks
// grew it by about 20 MB a load here.
TEST(LargeBlock, AWarmHeapDoesNotGrowFromLoadToLoad)
{
    const struct TWarm {
        TWarm()
        {
            mallopt(M_MMAP_MAX, 0);
            mallopt(M_TRIM_THRESHOLD, 1 << 30);
        }
        ~TWarm()
        {
            mallopt(M_MMAP_MAX, 65536);
            mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        }
    } warm;
    constexpr std::size_t MiB = std::size_t{1} << 20;
    std::vector<void*> kept;
    kept.reserve(16);
    std::size_t settled = 0;
    for (int load = 0; load < 12; ++load) {
        void* a = fmx::AllocateLargeBlock(9 * MiB);
        void* s1 = std::malloc(200);
        void* b = fmx::AllocateLargeBlock(5 * MiB);
        kept.push_back(std::malloc(48));
        void* c = fmx::AllocateLargeBlock(17 * MiB);
        void* s2 = std::malloc(5000);
        fmx::FreeLargeBlock(b);
        std::free(s1);
        void* d = fmx::AllocateLargeBlock(7 * MiB);
        fmx::FreeLargeBlock(a);
        fmx::FreeLargeBlock(c);
        fmx::FreeLargeBlock(d);
        std::free(s2);
        if (load == 2) settled = mallinfo2().arena;
    }
    EXPECT_LE(mallinfo2().arena, settled + 4 * MiB);
    for (void* p : kept) std::free(p);
}

TEST(LargeBlock, AnImpossibleCountIsRefused)
{
    fmx::TLargeBlockAllocator<std::uint64_t> allocator;
    EXPECT_THROW((void)allocator.allocate(std::size_t(-1) / 4), std::bad_array_new_length);
}

TEST(LargeBlock, AdviceOnUnalignedOrTinyRangesIsHarmless)
{
    std::vector<char> bytes(100);
    fmx::AdviseHugePages(bytes.data(), bytes.size());
    fmx::AdviseHugePages(nullptr, 0);
}

} // namespace
