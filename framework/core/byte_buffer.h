#pragma once
// The buffer a reader parses a whole file in where it lies. A big file is read into a block on
// huge pages, not mapped: a mapping whose file another process cuts short raises SIGBUS on the
// vanished pages, and only a process-wide signal handler could turn that into an error, which a
// library must not install. Read, the bytes are this process's own: a cut can only end the read
// early (a short read). bench/file_buffer.cpp sets the read against the mapping on a 1M-triangle
// COLLADA grid: with free memory the read on huge pages took about a third of the time of the
// guarded mapping's layout; with the page cache filling memory it took up to twice as long.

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
