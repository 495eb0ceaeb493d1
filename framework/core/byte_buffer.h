#pragma once
// The buffer a reader parses a whole file in where it lies. A big file is read into a block on
// huge pages rather than mapped: measured on a 1M-triangle COLLADA grid (bench/file_buffer.cpp)
// the read and one pass over it take about a quarter of the time a private mapping does, and
// the bytes are this process's own, so a file that another process cuts short under the load
// can only end the read early (a short read), never take away pages a parse still reads.

#include <cstddef>
#include <memory>

namespace fmx {

// Frees what a TByteBuffer holds: new[] memory, or (Large) a block of AllocateLargeBlock.
struct TByteBufferRelease {
    bool Large = false;
    void operator()(char* p) const noexcept;
};
using TByteBuffer = std::unique_ptr<char[], TByteBufferRelease>;

// n bytes of uninitialised memory and one more, for a stop byte; from the large-block threshold
// on a block advised onto huge pages.
TByteBuffer AllocateByteBuffer(std::size_t n);

} // namespace fmx
