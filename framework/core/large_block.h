#pragma once
// Big fresh buffers (a million-vertex mesh, a whole model's index list) cost more in page faults
// than in the work that fills them. Transparent huge pages cut those faults 512-fold; where the
// kernel offers them only on request ("madvise" mode), memory has to ask for them.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

namespace fmx {

// Below this a buffer is left to the heap as it comes.
constexpr std::size_t LargeBlockThreshold = std::size_t{4} << 20;
constexpr std::size_t HugePageSize = std::size_t{2} << 20;

// Asks for huge pages on the whole 2 MiB pages inside [p, p + n); a no-op where unsupported.
// Only pages not yet touched gain from it.
void AdviseHugePages(void* p, std::size_t n) noexcept;

// Image data is written whole right away, and on a virtual machine the small-page faults of a
// few hundred KiB cost more than one huge page. A buffer that goes when the decode ends (a file's
// bytes, an intermediate image) takes huge pages from ScratchBlockThreshold; a bitmap that is
// kept from PixelBlockThreshold, where its huge pages hold at most twice its pixels.
constexpr std::size_t ScratchBlockThreshold = std::size_t{256} << 10;
constexpr std::size_t PixelBlockThreshold = std::size_t{1} << 20;

// A failed allocation that knows how much it asked for, so that a load that runs out of memory
// can say so; caught as std::bad_alloc everywhere else.
class EAllocationFailed : public std::bad_alloc
{
public:
    explicit EAllocationFailed(std::size_t size) noexcept;
    // "out of memory (N bytes asked)": a reader that words the failure by its message keeps the size.
    const char* what() const noexcept override { return FText; }
    std::size_t Size() const noexcept { return FSize; }

private:
    std::size_t FSize;
    char FText[64];
};

// Heap memory for n bytes, freed with FreeLargeBlock; from the threshold on, rounded up to whole
// huge pages, the huge pages inside it advised.
void* AllocateLargeBlock(std::size_t n, std::size_t threshold = LargeBlockThreshold);
void FreeLargeBlock(void* p) noexcept;

// For containers that grow into big buffers, such as vertex and index data.
template <class T> struct TLargeBlockAllocator {
    using value_type = T;
    TLargeBlockAllocator() noexcept = default;
    template <class U> TLargeBlockAllocator(const TLargeBlockAllocator<U>&) noexcept { }

    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(AllocateLargeBlock(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { FreeLargeBlock(p); }

    template <class U> bool operator==(const TLargeBlockAllocator<U>&) const noexcept { return true; }
};

// The same from a threshold of its own, and growing a container without value-initialising the
// new elements: resize(n) leaves them unset (resize(n, v) still fills). For buffers whose
// writer sets every byte, where zeros first would cost a pass over the memory.
template <class T, std::size_t Threshold = LargeBlockThreshold> struct TUnsetBlockAllocator {
    using value_type = T;
    template <class U> struct rebind {
        using other = TUnsetBlockAllocator<U, Threshold>;
    };
    TUnsetBlockAllocator() noexcept = default;
    template <class U> TUnsetBlockAllocator(const TUnsetBlockAllocator<U, Threshold>&) noexcept { }

    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(AllocateLargeBlock(n * sizeof(T), Threshold));
    }
    void deallocate(T* p, std::size_t) noexcept { FreeLargeBlock(p); }
    template <class U> void construct(U* p) { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A> void construct(U* p, A&&... a)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }

    template <class U> bool operator==(const TUnsetBlockAllocator<U, Threshold>&) const noexcept { return true; }
};

} // namespace fmx
