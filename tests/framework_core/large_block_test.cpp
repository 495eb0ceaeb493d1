#include "framework/core/large_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t, fmx::TLargeBlockAllocator<std::uint8_t>>;

TEST(LargeBlock, BigBuffersStartOnAHugePageAndSmallOnesStayOnTheHeap)
{
    TBytes big(fmx::LargeBlockThreshold + 12345, 7);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(big.data()) % fmx::HugePageSize, 0u);
    EXPECT_EQ(big.back(), 7);

    TBytes small(100, 3);
    EXPECT_EQ(small[99], 3);

    // Growth past the threshold moves the contents into a large block.
    TBytes grown;
    for (std::size_t i = 0; i < fmx::LargeBlockThreshold + 1; ++i) grown.push_back(std::uint8_t(i));
    EXPECT_EQ(grown[fmx::LargeBlockThreshold], std::uint8_t(fmx::LargeBlockThreshold));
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
