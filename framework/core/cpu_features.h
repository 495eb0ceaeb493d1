#pragma once
// Instruction sets beyond the build's baseline, asked of the processor once; code for them is
// compiled with a target attribute and chosen at run time.

#include <atomic>
#include <cstdint>

namespace fmx {

struct TCpuFeatures {
    bool Ssse3 = false;
    bool Avx = false;
    bool Avx2 = false;
};

namespace cpu_detail {

enum : uint32_t { BitSsse3 = 1, BitAvx = 2, BitAvx2 = 4 };

inline uint32_t Detect()
{
    uint32_t bits = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) bits |= BitSsse3;
    if (__builtin_cpu_supports("avx")) bits |= BitAvx;
    if (__builtin_cpu_supports("avx2")) bits |= BitAvx2;
#endif
    return bits;
}

inline uint32_t Detected()
{
    static const uint32_t bits = Detect();
    return bits;
}

// The features in use: the detected ones less those a TCpuFeaturesLimit turned off. Atomic so
// that a test may lower them while other threads read (a relaxed load is a plain one).
inline std::atomic<uint32_t>& InUse()
{
    static std::atomic<uint32_t> bits{Detected()};
    return bits;
}

inline uint32_t ToBits(const TCpuFeatures& f)
{
    return (f.Ssse3 ? BitSsse3 : 0u) | (f.Avx ? BitAvx : 0u) | (f.Avx2 ? BitAvx2 : 0u);
}

} // namespace cpu_detail

inline TCpuFeatures CpuFeatures()
{
    const uint32_t bits = cpu_detail::InUse().load(std::memory_order_relaxed);
    TCpuFeatures f;
    f.Ssse3 = (bits & cpu_detail::BitSsse3) != 0;
    f.Avx = (bits & cpu_detail::BitAvx) != 0;
    f.Avx2 = (bits & cpu_detail::BitAvx2) != 0;
    return f;
}

inline bool CpuHasSsse3() { return CpuFeatures().Ssse3; }
inline bool CpuHasAvx() { return CpuFeatures().Avx; }
inline bool CpuHasAvx2() { return CpuFeatures().Avx2; }

// Lets only the features AAllowed names be used while it lives, so that a test can run the
// fallbacks of a processor-specific path on a processor that has more; it never adds a feature
// (limits nest). Only code that asks per call sees it: a value taken at start-up (a
// reader's constant) keeps what the processor has.
class TCpuFeaturesLimit
{
public:
    explicit TCpuFeaturesLimit(const TCpuFeatures& AAllowed)
        : FPrevious(cpu_detail::InUse().fetch_and(cpu_detail::ToBits(AAllowed)))
    { }
    ~TCpuFeaturesLimit() { cpu_detail::InUse().store(FPrevious); }
    TCpuFeaturesLimit(const TCpuFeaturesLimit&) = delete;
    TCpuFeaturesLimit& operator=(const TCpuFeaturesLimit&) = delete;

private:
    uint32_t FPrevious;
};

} // namespace fmx
