#pragma once
// Instruction sets beyond the build's baseline, asked of the processor once; code for them is
// compiled with a target attribute and chosen at run time.

namespace fmx {

struct TCpuFeatures {
    bool Avx = false;
    bool Avx2 = false;
};

inline const TCpuFeatures& CpuFeatures()
{
    static const TCpuFeatures features = [] {
        TCpuFeatures f;
#if defined(__x86_64__) && defined(__GNUC__)
        __builtin_cpu_init();
        f.Avx = __builtin_cpu_supports("avx") != 0;
        f.Avx2 = __builtin_cpu_supports("avx2") != 0;
#endif
        return f;
    }();
    return features;
}

inline bool CpuHasAvx() { return CpuFeatures().Avx; }
inline bool CpuHasAvx2() { return CpuFeatures().Avx2; }

} // namespace fmx
