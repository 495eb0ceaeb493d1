/*
 * Resizes, copies and flips images in memory and exchanges their channels. ResizeImageTo hands the
 * work to StretchImageRect, which clips the rectangles, passes equal sizes on to CopyImageRect and
 * otherwise runs StretchNearest or StretchResample, the latter with weights from
 * BuildMappingTable. Pixel addressing needs directly stored pixels, so block-compressed images are
 * turned into A8R8G8B8 for the work and back afterwards. The public image operations return false
 * when there is nothing to do and pass failures to RaiseImagingError with a description of the
 * image.
 */
#include "lib/image/imaging_formats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "lib/image/imaging.h"

namespace vantrel {

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

// Open at -0.5 and closed at 0.5, so a centre exactly halfway between two pixels picks one of
// them, not both or neither.
float KBox(float x) { return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f; }
float KTriangle(float x)
{
    x = std::fabs(x);
    return x < 1.0f ? 1.0f - x : 0.0f;
}
float KCosine(float x) { return std::fabs(x) < 1.0f ? (std::cos(Pi * x) + 1.0f) / 2.0f : 0.0f; }
float KHermite(float x)
{
    float a = std::fabs(x);
    return a < 1.0f ? (2.0f * a - 3.0f) * x * x + 1.0f : 0.0f;
}
// The two pieces meet at 0.5, where both give 0.5; the outer one falls to zero at 1.5, the radius
// in the table.
float KQuadratic(float x)
{
    float a = std::fabs(x);
    if (a < 0.5f) return 0.75f - x * x;
    if (a < 1.5f) return 0.5f * (a - 1.5f) * (a - 1.5f);
    return 0.0f;
}
// Does not reach zero by itself, so the radius of 1.25 in the table is what limits how many pixels
// it gathers.
float KGaussian(float x) { return std::exp(-2.0f * x * x) * std::sqrt(2.0f / Pi); }
// Gives 2/3 at 0 and 1/6 at 1, so even a pixel hit exactly is blended with its neighbours and the
// result is soft.
float KBSpline(float x)
{
    float a = std::fabs(x);
    if (a < 1.0f) return 0.5f * a * a * a - x * x + 2.0f / 3.0f;
    if (a < 2.0f) return (2.0f - a) * (2.0f - a) * (2.0f - a) / 6.0f;
    return 0.0f;
}
// The test for 0 avoids 0 / 0, which would put a NaN into the weights.
float Sinc(float x) { return x == 0.0f ? 1.0f : std::sin(Pi * x) / (Pi * x); }
float KLanczos3(float x) { return std::fabs(x) < 3.0f ? Sinc(x) * Sinc(x / 3.0f) : 0.0f; }
float KMitchell(float x)
{
    float a = std::fabs(x);
    if (a < 1.0f) return (7.0f * a * a * a - 12.0f * x * x + 16.0f / 3.0f) / 6.0f;
    if (a < 2.0f) return (-7.0f / 3.0f * a * a * a + 12.0f * x * x - 20.0f * a + 32.0f / 3.0f) / 6.0f;
    return 0.0f;
}
// Is 1 at 0 and 0 at 1 and 2, so it passes through the source pixels exactly. Between 1 and 2 it
// is negative, which sharpens edges but can push a sum outside the channel range.
float KCatmullRom(float x)
{
    float a = std::fabs(x);
    if (a < 1.0f) return (x * x * (3.0f * a - 5.0f) + 2.0f) / 2.0f;
    if (a < 2.0f) return (a * (a * (5.0f - a) - 8.0f) + 4.0f) / 2.0f;
    return 0.0f;
}

struct TKernelEntry {
    TKernelFunc Func;
    float Radius;
};
// Indexed by the value of TResampleKernel, so the order must follow that enumeration.
// KernelFunction and KernelRadius clamp the index to 0-9, and a new entry needs that bound raised
// in both.
const TKernelEntry Kernels[] = {{KBox, 1}, {KTriangle, 1}, {KCosine, 1}, {KHermite, 1}, {KQuadratic, 1.5f},
    {KGaussian, 1.25f}, {KBSpline, 2}, {KLanczos3, 3}, {KMitchell, 2}, {KCatmullRom, 2}};

const TFormatDescriptor& Info(const TImageData& img) { return *GetFormatDescriptor(img.Format); }
// Assumes rows without padding and whole bytes per pixel, so it does not fit block-compressed
// data. The 64-bit coordinates make the whole offset calculation 64-bit, which keeps large images
// from overflowing.
Byte* PixelAt(const TImageData& img, int64_t x, int64_t y)
{
    return static_cast<Byte*>(img.Bits) + (y * img.Width + x) * Info(img).BytesPerPixel;
}

// Runs op on a working copy in A8R8G8B8 when the image is block-compressed, converting back after.
template <class Op> bool OnDirectPixels(TImageData& image, Op op)
{
    // Saved first because ChangeImageFormat alters image.Format.
    const TImageFormat original = image.Format;
    const bool block = Info(image).IsBlockCompressed;
    if (block) ChangeImageFormat(image, TImageFormat::A8R8G8B8);
    op(image);
    if (block) ChangeImageFormat(image, original);
    return true;
}

} // namespace

TKernelFunc KernelFunction(TResampleKernel kernel) { return Kernels[std::clamp(int(kernel), 0, 9)].Func; }
float KernelRadius(TResampleKernel kernel) { return Kernels[std::clamp(int(kernel), 0, 9)].Radius; }

// Builds, for each destination pixel along one axis, the list of source positions and weights that
// make it up. The result depends on the two ranges and the kernel only, so a single table serves
// all rows or all columns. An empty destination or source range gives an empty table, which
// StretchResample takes as nothing to draw.
TMappingTable BuildMappingTable(
    int32_t dstLow, int32_t dstHigh, int32_t srcLow, int32_t srcHigh, TKernelFunc kernel, float radius)
{
    TMappingTable table;
    const int32_t n = dstHigh - dstLow;
    if (n <= 0) return table;
    // A single source pixel can only be repeated, so each cluster is that pixel with full weight.
    if (srcHigh - srcLow == 1) {
        table.assign(size_t(n), TCluster{{srcLow, 1.0f}});
        return table;
    }
    if (srcHigh <= srcLow) return table;
    table.resize(size_t(n));
    const float scale = float(n) / float(srcHigh - srcLow);
    auto clampPos = [&](int64_t k) { return int32_t(std::clamp<int64_t>(k, srcLow, srcHigh - 1)); };
    for (int32_t i = 0; i < n; ++i) {
        TCluster& c = table[size_t(i)];
        // Maps the middle of the destination pixel into source coordinates where whole numbers are
        // pixel centres. Shrinking 4 pixels to 2 gives scale 0.5, and pixel 0 lands at 0.5,
        // halfway between source pixels 0 and 1.
        const float center = float(srcLow) - 0.5f + (float(i) + 0.5f) / scale;
        if (scale < 1.0f) {
            // When shrinking, the kernel is widened by 1 / scale so that no source pixel is
            // skipped. In the 4 to 2 case KTriangle with radius 1 gives pixel 0 the weights 0.125,
            // 0.375, 0.375 and 0.125 for positions -1 to 2; position -1 is clamped to 0, so the
            // edge pixel appears twice.
            const float width = radius / scale;
            for (int64_t k = int64_t(std::floor(center - width)); k <= int64_t(std::ceil(center + width)); ++k) {
                float w = kernel((center - float(k)) * scale) * scale;
                if (w != 0.0f) c.push_back({clampPos(k), w});
            }
            if (c.empty()) c.push_back({clampPos(int64_t(std::floor(center))), 1.0f});
        } else {
            for (int64_t k = int64_t(std::floor(center - radius)); k <= int64_t(std::ceil(center + radius)); ++k) {
                float w = kernel(center - float(k));
                if (w != 0.0f) c.push_back({clampPos(k), w});
            }
            // Guarantees at least one entry, without which the index of the middle entry below
            // would be out of range.
            if (c.empty()) c.push_back({clampPos(int64_t(std::floor(center))), 1.0f});
        }
        float sum = 0;
        for (const TPointRec& p : c) sum += p.Weight;
        // The middle entry absorbs the difference, so the weights add up to 1 and an even area
        // keeps its brightness.
        if (sum != 1.0f) c[(c.size() - 1) / 2].Weight -= sum - 1.0f;
    }
    return table;
}

// Resamples in two passes per target row: the weighted source rows are first summed into one
// buffer row, then that row is combined column by column. Source and target must share a format,
// because the source's descriptor is used to write the target as well. The rectangles must already
// be clipped, as nothing is checked here.
void StretchResample(const TImageData& source, const TImagingRect& srcRect, TImageData& target,
    const TImagingRect& dstRect, TKernelFunc kernel, float radius)
{
    const TFormatDescriptor& d = Info(source);
    const int32_t dw = dstRect.Right - dstRect.Left, dh = dstRect.Bottom - dstRect.Top;
    TMappingTable hor = BuildMappingTable(0, dw, srcRect.Left, srcRect.Right, kernel, radius);
    TMappingTable ver = BuildMappingTable(0, dh, srcRect.Top, srcRect.Bottom, kernel, radius);
    if (hor.empty() || ver.empty()) return;
    // Finds the range of source columns that the clusters really use, so the vertical pass sums no
    // others. Buffer index 0 therefore stands for column lo.
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (const TCluster& c : hor)
        for (const TPointRec& p : c) {
            lo = std::min(lo, p.Pos);
            hi = std::max(hi, p.Pos);
        }
    const int32_t span = hi - lo + 1;
    const int bpp = d.BytesPerPixel;
    // Formats with one byte per channel use integers. Each pass scales its weights by 256, so the
    // sums carry 16 fraction bits: a value of 200 at full weight becomes 200 * 256 * 256, and the
    // shift by 16 gives 200 again.
    if (d.ChannelCount > 0 && bpp / d.ChannelCount == 1 && !d.IsPacked) {
        std::vector<int32_t> row(static_cast<size_t>(span) * bpp);
        for (int32_t y = 0; y < dh; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (const TPointRec& v : ver[size_t(y)]) {
                const int32_t w = int32_t(std::nearbyint(v.Weight * 256));
                const Byte* s = PixelAt(source, lo, v.Pos);
                for (int32_t k = 0; k < span * bpp; ++k) row[size_t(k)] += s[k] * w;
            }
            for (int32_t x = 0; x < dw; ++x) {
                int32_t acc[4] = {};
                for (const TPointRec& h : hor[size_t(x)]) {
                    const int32_t w = int32_t(std::nearbyint(h.Weight * 256));
                    for (int k = 0; k < bpp; ++k) acc[k] += row[size_t(h.Pos - lo) * size_t(bpp) + size_t(k)] * w;
                }
                Byte* t = PixelAt(target, dstRect.Left + x, dstRect.Top + y);
                // Negative kernel weights can take a sum below 0 or above 255, so it is clamped
                // before the shift; without that the byte would wrap round.
                for (int k = 0; k < bpp; ++k) t[k] = Byte(std::clamp(acc[k], 0, 0xFF0000) >> 16);
            }
        }
        return;
    }
    std::vector<TColorFPRec> row(static_cast<size_t>(span));
    for (int32_t y = 0; y < dh; ++y) {
        std::fill(row.begin(), row.end(), TColorFPRec{0, 0, 0, 0});
        for (const TPointRec& v : ver[size_t(y)])
            for (int32_t k = 0; k < span; ++k) {
                // Other layouts are decoded to floating point channels pixel by pixel, which is
                // slower but handles packed and wide channels alike.
                TColorFPRec c = d.ReadPixelFP(PixelAt(source, lo + k, v.Pos), d, source.Palette);
                for (int ch = 0; ch < 4; ++ch) row[size_t(k)].Channel(ch) += c.Channel(ch) * v.Weight;
            }
        for (int32_t x = 0; x < dw; ++x) {
            TColorFPRec acc{0, 0, 0, 0};
            for (const TPointRec& h : hor[size_t(x)])
                for (int ch = 0; ch < 4; ++ch) acc.Channel(ch) += row[size_t(h.Pos - lo)].Channel(ch) * h.Weight;
            d.WritePixelFP(PixelAt(target, dstRect.Left + x, dstRect.Top + y), d, target.Palette, acc);
        }
    }
}

// Copies raw pixel bytes without blending, so it also works on palette indices. Both images must
// have the same format.
void StretchNearest(
    const TImageData& source, const TImagingRect& srcRect, TImageData& target, const TImagingRect& dstRect)
{
    const int bpp = Info(source).BytesPerPixel;
    const int64_t sw = srcRect.Right - srcRect.Left, sh = srcRect.Bottom - srcRect.Top;
    const int64_t dw = dstRect.Right - dstRect.Left, dh = dstRect.Bottom - dstRect.Top;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    // 64-bit 16.16 steps: no overflow for any size the library allocates.
    const int64_t xs = (sw << 16) / dw, ys = (sh << 16) / dh;
    for (int64_t r = 0; r < dh; ++r) {
        // The step is cut down to 16 fraction bits and the position rounded down: from 10 columns
        // to 4 the step is 2.5, which picks columns 0, 2, 5 and 7. The minimum holds the position
        // inside the source rectangle.
        const int64_t sy = srcRect.Top + std::min((r * ys) >> 16, sh - 1);
        Byte* t = PixelAt(target, dstRect.Left, dstRect.Top + r);
        for (int64_t c = 0; c < dw; ++c) {
            const int64_t sx = srcRect.Left + std::min((c * xs) >> 16, sw - 1);
            std::memcpy(t + c * bpp, PixelAt(source, sx, sy), size_t(bpp));
        }
    }
}

bool StretchImageRect(const TImageData& source, int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight,
    TImageData& target, int32_t dstX, int32_t dstY, int32_t dstWidth, int32_t dstHeight, TResizeFilter filter)
{
    if (!IsImageValid(source) || !IsImageValid(target)) return false;
    try {
        // Clipping comes first, since it can change the sizes that the tests below compare.
        ClipStretchRect(srcX, srcY, srcWidth, srcHeight, dstX, dstY, dstWidth, dstHeight, source.Width, source.Height,
            {0, 0, target.Width, target.Height});
        if (srcWidth == dstWidth && srcHeight == dstHeight)
            return CopyImageRect(source, srcX, srcY, srcWidth, srcHeight, target, dstX, dstY);
        if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return false;
        const TImageFormat targetFormat = target.Format;
        const bool block = Info(target).IsBlockCompressed;
        // Done before the formats are compared: a source in the same block-compressed format then
        // differs from the working target and is decoded into a copy too.
        if (block) ChangeImageFormat(target, TImageFormat::A8R8G8B8);
        TImageOwner temp;
        const TImageData* src = &source;
        if (source.Format != target.Format) {
            DuplicateImage(source, temp.Data());
            ChangeImageFormat(temp.Data(), target.Format);
            src = &temp.Data();
        }
        // Averaging palette indices would give unrelated colours, so an indexed target is only
        // ever sampled.
        if (Info(target).IsIndexed) filter = TResizeFilter::Nearest;
        const TImagingRect sr{srcX, srcY, srcX + srcWidth, srcY + srcHeight};
        const TImagingRect dr{dstX, dstY, dstX + dstWidth, dstY + dstHeight};
        switch (filter) {
        case TResizeFilter::Nearest: StretchNearest(*src, sr, target, dr); break;
        case TResizeFilter::Bilinear: StretchResample(*src, sr, target, dr, KTriangle, 1); break;
        case TResizeFilter::Bicubic: StretchResample(*src, sr, target, dr, KCatmullRom, 2); break;
        }
        if (block) ChangeImageFormat(target, targetFormat);
        return true;
    } catch (...) {
        RaiseImagingError(
            "Error while stretching rect from image %s to image %s.", {DescribeImage(source), DescribeImage(target)});
    }
}

bool CopyImageRect(const TImageData& source, int32_t x, int32_t y, int32_t width, int32_t height, TImageData& target,
    int32_t dstX, int32_t dstY)
{
    if (!IsImageValid(source) || !IsImageValid(target)) return false;
    try {
        ClipCopyRect(x, y, width, height, dstX, dstY, source.Width, source.Height, {0, 0, target.Width, target.Height});
        if (width < 1 || height < 1) return false;
        const TImageFormat targetFormat = target.Format;
        const bool block = Info(target).IsBlockCompressed;
        // The target is decoded before the format comparison, for the same reason as in
        // StretchImageRect.
        if (block) ChangeImageFormat(target, TImageFormat::A8R8G8B8);
        TImageOwner temp;
        const TImageData* src = &source;
        if (source.Format != target.Format) {
            DuplicateImage(source, temp.Data());
            ChangeImageFormat(temp.Data(), target.Format);
            src = &temp.Data();
        }
        const int bpp = Info(target).BytesPerPixel;
        for (int32_t r = 0; r < height; ++r)
            std::memcpy(PixelAt(target, dstX, dstY + r), PixelAt(*src, x, y + r), size_t(width) * bpp);
        if (block) ChangeImageFormat(target, targetFormat);
        return true;
    } catch (...) {
        RaiseImagingError(
            "Error while copying rect from image %s to image %s.", {DescribeImage(source), DescribeImage(target)});
    }
}

// Draws into a new image and replaces the old pixels only once that has worked, so an exception on
// the way leaves the caller's image as it was. The result is false if the image is invalid or
// already has the requested size.
bool ResizeImageTo(TImageData& image, int32_t newWidth, int32_t newHeight, TResizeFilter filter)
{
    if (newWidth < 1 || newHeight < 1) throw EImagingError("Assertion failed: new image size must be at least 1 x 1");
    if (!IsImageValid(image) || (image.Width == newWidth && image.Height == newHeight)) return false;
    try {
        TImageOwner owner(newWidth, newHeight, image.Format);
        TImageData& fresh0 = owner.Data();
        // Stretches to the size the new image really has, which the format may have adjusted from
        // the one asked for.
        StretchImageRect(image, 0, 0, image.Width, image.Height, fresh0, 0, 0, fresh0.Width, fresh0.Height, filter);
        // From here the new buffers belong to this function and not to owner. The old pixels and
        // the new palette are freed, and the old palette moves over, because the indices still
        // refer to it.
        TImageData fresh = owner.Release();
        std::free(image.Bits);
        std::free(fresh.Palette);
        fresh.Palette = image.Palette;
        image = fresh;
        return true;
    } catch (...) {
        RaiseImagingError("Error while resizing image.  %s", {DescribeImage(image)});
    }
}

bool FlipImageVertically(TImageData& image)
{
    if (!IsImageValid(image)) return false;
    try {
        return OnDirectPixels(image, [](TImageData& img) {
            const size_t rowSize = size_t(img.Width) * Info(img).BytesPerPixel;
            std::vector<Byte> tmp(rowSize);
            // Swaps rows from the outside in. With 5 rows, 0 trades with 4 and 1 with 3, while row
            // 2 stays in place.
            for (int32_t i = 0; i < img.Height / 2; ++i) {
                Byte* a = PixelAt(img, 0, i);
                Byte* b = PixelAt(img, 0, img.Height - 1 - i);
                std::memcpy(tmp.data(), a, rowSize);
                std::memcpy(a, b, rowSize);
                std::memcpy(b, tmp.data(), rowSize);
            }
        });
    } catch (...) {
        RaiseImagingError("Error while flipping image. %s", {DescribeImage(image)});
    }
}

bool ExchangeChannels(TImageData& image, int32_t channel1, int32_t channel2)
{
    if (channel1 < 0 || channel1 > 3 || channel2 < 0 || channel2 > 3)
        throw EImagingError("Assertion failed: channel index must be 0 to 3");
    if (!IsImageValid(image) || channel1 == channel2) return false;
    try {
        const TFormatDescriptor& d = Info(image);
        const int64_t n = int64_t(image.Width) * image.Height;
        Byte* bits = static_cast<Byte*>(image.Bits);
        // In these formats the channel number is the byte offset within the pixel, so two bytes
        // trade places without decoding. A swap that involves the alpha of A8R8G8B8 goes to the
        // general branch at the end.
        if (d.Format == TImageFormat::R8G8B8 ||
            (d.Format == TImageFormat::A8R8G8B8 && channel1 != 3 && channel2 != 3)) {
            for (int64_t i = 0; i < n; ++i)
                std::swap(bits[i * d.BytesPerPixel + channel1], bits[i * d.BytesPerPixel + channel2]);
        } else if (d.IsIndexed) {
            // The pixels hold only indices, so changing the palette recolours the whole image.
            if (image.Palette) ExchangePaletteChannels(image.Palette, d.PaletteSize, channel1, channel2);
        } else if (d.IsFloat) {
            for (int64_t i = 0; i < n; ++i) {
                Byte* p = bits + i * d.BytesPerPixel;
                TColorFPRec c = d.ReadPixelFP(p, d, nullptr);
                std::swap(c.Channel(channel1), c.Channel(channel2));
                d.WritePixelFP(p, d, nullptr, c);
            }
        } else if (d.IsBlockCompressed) {
            // The inner call sees A8R8G8B8 and takes one of the direct branches, so the recursion
            // goes one level deep.
            OnDirectPixels(image, [&](TImageData& img) { ExchangeChannels(img, channel1, channel2); });
        } else if (d.IsGray) {
            // Red, green and blue share a single gray value, so exchanging them changes nothing.
            // Only a swap with alpha has an effect, and it exchanges the two halves of each pixel.
            if (d.HasAlpha && (channel1 == 3 || channel2 == 3)) {
                const int half = d.BytesPerPixel / 2;
                for (int64_t i = 0; i < n; ++i) {
                    Byte* p = bits + i * d.BytesPerPixel;
                    std::swap_ranges(p, p + half, p + half);
                }
            }
        } else {
            for (int64_t i = 0; i < n; ++i) {
                Byte* p = bits + i * d.BytesPerPixel;
                // The channel path in both directions keeps 16 bits per channel.
                TColorFPRec f = GenericReadPixelFP(p, d, nullptr);
                TChannel16Rec c = {uint16_t(std::nearbyint(f.B * 65535)), uint16_t(std::nearbyint(f.G * 65535)),
                    uint16_t(std::nearbyint(f.R * 65535)), uint16_t(std::nearbyint(f.A * 65535))};
                std::swap(c.Channel(channel1), c.Channel(channel2));
                GenericWritePixelFP(p, d, nullptr, {c.B / 65535.0f, c.G / 65535.0f, c.R / 65535.0f, c.A / 65535.0f});
            }
        }
        return true;
    } catch (...) {
        RaiseImagingError("Error while swapping channels of image. %s", {DescribeImage(image)});
    }
}

} // namespace vantrel
