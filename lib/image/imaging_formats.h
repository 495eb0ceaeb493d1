/*
 * Declares image operations that report success as a bool, together with the building blocks of
 * filtered scaling, which return no status. A kernel function and its radius travel as a pair into
 * StretchResample and BuildMappingTable. The table is a list of clusters, and each cluster a list
 * of positions with weights, so clusters may differ in length.
 */
#pragma once
// Geometric operations on images: flip, channel exchange, copy, scaled copy and resize.

#include <vector>

#include "lib/image/imaging_types.h"
#include "lib/image/imaging_utility.h"

namespace vantrel {

enum class TResizeFilter : int32_t { Nearest = 0, Bilinear = 1, Bicubic = 2 };

enum class TResampleKernel : int32_t {
    Box = 0,
    Triangle,
    Cosine,
    Hermite,
    Quadratic,
    Gaussian,
    BSpline,
    Lanczos3,
    Mitchell,
    CatmullRom
};

using TKernelFunc = float (*)(float x);
TKernelFunc KernelFunction(TResampleKernel kernel);
// Look up the radius with the same enum value as the function: the scaling calls take the two
// separately and their signatures cannot catch a mismatch.
float KernelRadius(TResampleKernel kernel);

struct TPointRec {
    int32_t Pos;
    float Weight;
};
using TCluster = std::vector<TPointRec>;
using TMappingTable = std::vector<TCluster>;

bool FlipImageVertically(TImageData& image);
bool ExchangeChannels(TImageData& image, int32_t channel1, int32_t channel2);
bool CopyImageRect(const TImageData& source, int32_t x, int32_t y, int32_t width, int32_t height, TImageData& target,
    int32_t dstX, int32_t dstY);
bool StretchImageRect(const TImageData& source, int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight,
    TImageData& target, int32_t dstX, int32_t dstY, int32_t dstWidth, int32_t dstHeight, TResizeFilter filter);
bool ResizeImageTo(TImageData& image, int32_t newWidth, int32_t newHeight, TResizeFilter filter);
void StretchNearest(
    const TImageData& source, const TImagingRect& srcRect, TImageData& target, const TImagingRect& dstRect);
void StretchResample(const TImageData& source, const TImagingRect& srcRect, TImageData& target,
    const TImagingRect& dstRect, TKernelFunc kernel, float radius);
TMappingTable BuildMappingTable(
    int32_t dstLow, int32_t dstHigh, int32_t srcLow, int32_t srcHigh, TKernelFunc kernel, float radius);

} // namespace vantrel
