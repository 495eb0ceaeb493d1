#pragma once
// Filters on the headless OpenGL context against a CPU evaluation of the same shader: images
// of float colours, a CPU sampler with the shaders' Sample rule, and a pixel comparison that
// names the first differences.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "framework/graphics/bitmap.h"
#include "framework/scene3d/filters.h"
#include "tests/context_gl/gl_context_fixture.h"

namespace vantrel::filtertest {

using TColor = std::array<double, 4>; // r, g, b, a in 0..1

inline TColor ColorOf(fmx::TAlphaColor c)
{
    const fmx::TAlphaColorRec r(c);
    return {r.R / 255.0, r.G / 255.0, r.B / 255.0, r.A / 255.0};
}

inline fmx::TAlphaColor Pack(const TColor& c)
{
    auto byte = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return fmx::MakeColor(byte(c[0]), byte(c[1]), byte(c[2]), byte(c[3]));
}

inline TColor operator*(const TColor& c, double f) { return {c[0] * f, c[1] * f, c[2] * f, c[3] * f}; }
inline TColor operator+(const TColor& a, const TColor& b)
{
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]};
}

inline gltest::TRgba Rgba(fmx::TAlphaColor c)
{
    const fmx::TAlphaColorRec r(c);
    return {r.R, r.G, r.B, r.A};
}

// A bitmap whose pixel (x, y) is f(x, y).
inline fmx::TBitmap MakeBitmap(int w, int h, const std::function<fmx::TAlphaColor(int, int)>& f)
{
    fmx::TBitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.SetPixel(x, y, f(x, y));
    return b;
}

// Red and green grow by 8 a pixel to the right and downwards (from 4), blue and alpha full: an
// output pixel's red and green tell where in the input it was sampled (up to 31 pixels).
inline fmx::TBitmap Ramp(int w, int h)
{
    return MakeBitmap(w, h, [](int x, int y) {
        return fmx::MakeColor(static_cast<uint8_t>(4 + 8 * x), static_cast<uint8_t>(4 + 8 * y), 255, 255);
    });
}

// A texture as the filter shaders see it: v = 0 at the image's bottom row, transparent black
// outside [0, 1], the coordinate clamped to the edge texels' centres inside.
class TCpuTexture
{
public:
    TCpuTexture(const fmx::TBitmap& ABitmap, bool ALinear) : FBitmap(ABitmap), FLinear(ALinear) { }

    TColor Sample(double u, double v) const
    {
        if (u < 0 || u > 1 || v < 0 || v > 1) return {0, 0, 0, 0};
        const double w = FBitmap.Width(), h = FBitmap.Height();
        const double x = std::clamp(u, 0.5 / w, 1 - 0.5 / w) * w, y = std::clamp(v, 0.5 / h, 1 - 0.5 / h) * h;
        if (!FLinear) return Texel(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
        const double fx = x - 0.5, fy = y - 0.5;
        const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
        const double ax = fx - x0, ay = fy - y0;
        return Texel(x0, y0) * ((1 - ax) * (1 - ay)) + Texel(x0 + 1, y0) * (ax * (1 - ay)) +
            Texel(x0, y0 + 1) * ((1 - ax) * ay) + Texel(x0 + 1, y0 + 1) * (ax * ay);
    }

    // Texel at column x and row y counted from the bottom, clamped to the image.
    TColor Texel(int x, int y) const
    {
        x = std::clamp(x, 0, FBitmap.Width() - 1);
        y = std::clamp(y, 0, FBitmap.Height() - 1);
        return ColorOf(FBitmap.GetPixel(x, FBitmap.Height() - 1 - y));
    }

private:
    fmx::TBitmap FBitmap;
    bool FLinear;
};

// The image a shader gives when run at every pixel centre of a w x h output; `shade` gets
// TEX0 (v = 0 at the bottom).
inline fmx::TBitmap Evaluate(int w, int h, const std::function<TColor(double, double)>& shade)
{
    return MakeBitmap(w, h, [&](int x, int y) { return Pack(shade((x + 0.5) / w, 1 - (y + 0.5) / h)); });
}

// Pixels whose channels differ by more than `tolerance` steps; the first few are described.
inline int CountDifferences(
    const fmx::TBitmap& AActual, const fmx::TBitmap& AExpected, int tolerance, std::string* ADescription = nullptr)
{
    if (AActual.Width() != AExpected.Width() || AActual.Height() != AExpected.Height()) {
        if (ADescription) *ADescription = "sizes differ";
        return AExpected.Width() * AExpected.Height() + 1;
    }
    int count = 0;
    std::ostringstream text;
    for (int y = 0; y < AActual.Height(); ++y)
        for (int x = 0; x < AActual.Width(); ++x) {
            const fmx::TAlphaColorRec a(AActual.GetPixel(x, y)), e(AExpected.GetPixel(x, y));
            const int d =
                std::max({std::abs(a.R - e.R), std::abs(a.G - e.G), std::abs(a.B - e.B), std::abs(a.A - e.A)});
            if (d > tolerance) {
                if (++count <= 5)
                    text << " (" << x << ", " << y << "): " << std::hex << a.Color() << " != " << e.Color() << std::dec;
            }
        }
    if (ADescription) *ADescription = text.str();
    return count;
}

#define EXPECT_IMAGE_NEAR(actual, expected, tolerance, allowed)                                                        \
    do {                                                                                                               \
        std::string differences_;                                                                                      \
        const int count_ = ::vantrel::filtertest::CountDifferences(actual, expected, tolerance, &differences_);        \
        EXPECT_LE(count_, allowed) << "pixels off by more than " << (tolerance) << ":" << differences_;                \
    } while (0)

inline void ExpectSize(const fmx::TBitmap& b, int w, int h)
{
    EXPECT_EQ(b.Width(), w);
    EXPECT_EQ(b.Height(), h);
}

inline fmx::TBitmap ApplyTo(fmx::TFilter& AFilter, fmx::TBitmap& AInput)
{
    AFilter.SetInput(&AInput);
    AFilter.Apply();
    return AFilter.Output();
}

class FilterGL : public gltesting::GLTest
{ };

} // namespace vantrel::filtertest
