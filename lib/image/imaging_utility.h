/*
 * Declares the helpers and the rectangle type they share. Functions that change their arguments
 * take them by non-const reference, so the caller's own variables receive the result.
 */
#pragma once
// Small helpers of the image library: names, masks, mipmap counts, rectangle clipping.

#include <cstdint>
#include <string>

namespace vantrel {

// Stores edges, not a size; a default rectangle has all four at 0.
struct TImagingRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

std::string ExtensionWithoutDot(const std::string& fileName);
bool MatchesMask(const std::string& name, const std::string& mask, bool caseSensitive);
void ExchangeWords(uint16_t& a, uint16_t& b);
void ExchangeIntegers(int32_t& a, int32_t& b);
int32_t MipLevelCount(int32_t width, int32_t height);
int32_t VolumeImageCount(int32_t depth, int32_t levelCount);
void ClipCopyRect(int32_t& srcX, int32_t& srcY, int32_t& width, int32_t& height, int32_t& dstX, int32_t& dstY,
    int32_t srcImageWidth, int32_t srcImageHeight, const TImagingRect& dstClip);
// Source and destination sizes are separate here, whereas ClipCopyRect uses one size for both.
void ClipStretchRect(int32_t& srcX, int32_t& srcY, int32_t& srcWidth, int32_t& srcHeight, int32_t& dstX, int32_t& dstY,
    int32_t& dstWidth, int32_t& dstHeight, int32_t srcImageWidth, int32_t srcImageHeight, const TImagingRect& dstClip);

} // namespace vantrel
