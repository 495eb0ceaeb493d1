#pragma once
// The sky box tests' shared pieces: the engine's GL units on the headless context (the texture
// bitmaps and programs need them), plain images of one colour.

#include <cstdint>

#include "framework/graphics/bitmap.h"
#include "tests/context_gl/gl_context_fixture.h"

namespace vantrel::skytest {

inline fmx::TBitmap Solid(int32_t AWidth, int32_t AHeight, uint32_t AColor)
{
    fmx::TBitmap b(AWidth, AHeight);
    for (int32_t y = 0; y < AHeight; ++y)
        for (int32_t x = 0; x < AWidth; ++x) b.SetPixel(x, y, AColor);
    return b;
}

} // namespace vantrel::skytest
