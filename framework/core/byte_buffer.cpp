/*
 * Picks heap or large-block memory by size and stores that choice in the deleter, so each buffer
 * is released the way it was allocated.
 */
#include "framework/core/byte_buffer.h"

#include "framework/core/large_block.h"

namespace fmx {

void TByteBufferRelease::operator()(char* p) const noexcept
{
    if (Large)
        FreeLargeBlock(p);
    else
        delete[] p;
}

TByteBuffer AllocateByteBuffer(std::size_t n)
{
    if (n + 1 < LargeBlockThreshold) return TByteBuffer(new char[n + 1]);
    return TByteBuffer(static_cast<char*>(AllocateLargeBlock(n + 1)), TByteBufferRelease{true});
}

} // namespace fmx
