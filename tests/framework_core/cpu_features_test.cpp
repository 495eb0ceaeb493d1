#include <gtest/gtest.h>

#include "framework/core/cpu_features.h"

using namespace fmx;

// A limit turns features off for its lifetime and never on: nested limits keep the outer one's
// cuts, and each end gives back what was in use before it.
TEST(CpuFeatures, LimitsLowerNestAndRestore)
{
    const TCpuFeatures all = CpuFeatures();
    {
        const TCpuFeaturesLimit noAvx2({true, true, false});
        EXPECT_FALSE(CpuHasAvx2());
        EXPECT_EQ(CpuHasSsse3(), all.Ssse3);
        EXPECT_EQ(CpuHasAvx(), all.Avx);
        {
            const TCpuFeaturesLimit noSsse3({false, true, true}); // asks for AVX2 again: not given
            EXPECT_FALSE(CpuHasSsse3());
            EXPECT_FALSE(CpuHasAvx2());
            EXPECT_EQ(CpuHasAvx(), all.Avx);
        }
        EXPECT_EQ(CpuHasSsse3(), all.Ssse3);
        EXPECT_FALSE(CpuHasAvx2());
    }
    EXPECT_EQ(CpuHasSsse3(), all.Ssse3);
    EXPECT_EQ(CpuHasAvx(), all.Avx);
    EXPECT_EQ(CpuHasAvx2(), all.Avx2);
}
