#pragma once
// The blur and style filters: two-pass Gaussian blur, outer and inner glow (a horizontal pass,
// then a vertical pass over its result) and the one-pass reflection.

#include <string>

#include "framework/scene3d/filters.h"

namespace vantrel {

// Offsets of the blur kernel in pixels times BlurAmount, and their weights (summing to 1).
inline constexpr int BlurTapCount = 19;
extern const float BlurKernel[BlurTapCount]; // offsets -9 .. +9
// The glow kernel: offsets -7 .. +7, weights summing to about 1.0691.
inline constexpr int GlowTapCount = 15;
extern const float GlowKernel[GlowTapCount];

class TVantrelGaussianBlurFilter : public fmx::TFilter
{
public:
    TVantrelGaussianBlurFilter();
    static std::string ClassName() { return "TVantrelGaussianBlurFilter"; }
    static fmx::TFilterRec FilterAttr();

protected:
    void SetupPass(int32_t APass) override;
};

// The glow's output is the coloured halo of the input's alpha alone, without the image.
class TVantrelGlowFilter : public fmx::TFilter
{
public:
    TVantrelGlowFilter();
    static std::string ClassName() { return "TVantrelGlowFilter"; }
    static fmx::TFilterRec FilterAttr();

protected:
    void SetupPass(int32_t APass) override;
};

// Colour along the inside of the edges of opaque areas, weighted by the input's alpha.
class TVantrelInnerGlowFilter : public fmx::TFilter
{
public:
    TVantrelInnerGlowFilter();
    static std::string ClassName() { return "TVantrelInnerGlowFilter"; }
    static fmx::TFilterRec FilterAttr();

protected:
    void SetupPass(int32_t APass) override;
};

// The image mirrored top to bottom, fading from full strength at its top edge to nothing at
// Length (a fraction of the height) below it.
class TVantrelReflectionFilter : public fmx::TFilter
{
public:
    TVantrelReflectionFilter();
    static std::string ClassName() { return "TVantrelReflectionFilter"; }
    static fmx::TFilterRec FilterAttr();
};

} // namespace vantrel
