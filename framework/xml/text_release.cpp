#include "framework/xml/text_release.h"

#include "framework/core/large_block.h"

#include <cstdint>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace fmx {

// A sanitizer's or checker's heap has no chunk header (and reading before a block is what it
// reports), so under one nothing is given back.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FMX_TEXT_FOREIGN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define FMX_TEXT_FOREIGN_HEAP 1
#endif
#endif

bool GivesPagesBack(const void* ABlock, std::size_t ASize) noexcept
{
    if (!ABlock || ASize < HugePageSize) return false; // nothing worth a system call
#if defined(__GLIBC__) && !defined(FMX_TEXT_FOREIGN_HEAP)
    std::size_t size;
    std::memcpy(&size, static_cast<const char*>(ABlock) - sizeof size, sizeof size);
    return (size & 2) != 0; // the chunk's "mapped" bit
#else
    return false;
#endif
}

void ReleaseTextPages(const void* ABlock, std::string_view AOwn, std::string_view AText, std::size_t AMinBytes) noexcept
{
#ifdef MADV_DONTNEED
    if (AText.empty() || AText.size() < AMinBytes) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(AText.data());
    const auto end = begin + AText.size();
    const auto own = reinterpret_cast<std::uintptr_t>(AOwn.data());
    if (begin < own || end > own + AOwn.size()) return; // a decoded copy, or another text's
    if (!GivesPagesBack(ABlock, AOwn.size())) return;
    static const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1), last = end & ~(page - 1);
    if (last > first && last - first >= AMinBytes) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#else
    (void)ABlock;
    (void)AOwn;
    (void)AText;
    (void)AMinBytes;
#endif
}

} // namespace fmx
