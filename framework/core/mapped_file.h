#pragma once
// A big model file parsed where it lies: mapped instead of read, it costs neither the copy out
// of the page cache nor the fresh memory the copy would fill, which on a 200 MB file is a tenth
// of the whole load.
//
// A mapped file that another process cuts short would raise SIGBUS on its vanished pages. The
// guard here maps zeros over such a page instead and counts it for the thread that met it, so
// the reader sees zeros, carries on, and refuses its result when the count has moved.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fmx {

// Frees what a TByteBuffer holds: new[] memory, or (MappedBytes > 0) a mapping of that size.
struct TByteBufferRelease {
    std::size_t MappedBytes = 0;
    void operator()(char* p) const noexcept;
};
using TByteBuffer = std::unique_ptr<char[], TByteBufferRelease>;

// From this size on a file's reader maps it: below, the read costs less than the mapping.
constexpr std::size_t MappedFileThreshold = std::size_t{1} << 20;

// The n bytes of file descriptor fd from offset on, mapped private and writable (writes stay in
// this process), with zeros after them up to the next page and one page more: a stop byte and
// room for reads past the end. Null when the range cannot be mapped (the offset not on a page,
// not a regular file, no guard slot free); the caller then reads it.
TByteBuffer MapFileBytes(int fd, uint64_t offset, std::size_t n);

// The pages of mapped files that this thread found cut away (and read as zeros) so far.
uint64_t MappedPagesCut() noexcept;

} // namespace fmx
