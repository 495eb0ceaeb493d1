#pragma once
// Instruction sets beyond the build's baseline, asked of the processor once; code for them is
// compiled with a target attribute and chosen at run time.

namespace fmx {

inline bool CpuHasAvx2()
{
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

} // namespace fmx
