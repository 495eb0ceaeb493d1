/*
 * Small helpers for image code: file name masks, mipmap and volume level counts, and clipping of
 * copy and stretch rectangles. Mask matching decodes both strings to code points and then matches
 * them recursively. Clipping handles the horizontal and vertical axes separately with the same
 * routine and changes the caller's values in place.
 */
#include "lib/image/imaging_utility.h"

#include "framework/core/file_names.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

namespace vantrel {

std::string ExtensionWithoutDot(const std::string& fileName)
{
    const std::string ext = fmx::ExtractFileExt(fileName);
    return ext.size() <= 1 ? ext : ext.substr(1); // "file." keeps its dot
}

namespace {

// Decodes UTF-8 into code points so that '?' matches one character, not one byte.
std::u32string Decode(const std::string& s)
{
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        char32_t cp = c;
        // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so 2 bytes. A stray or
        // cut-off byte falls back to length 1 and stands for itself, so decoding always advances.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (n > 1 && i + n <= s.size()) {
            // Keeps the payload bits of the first byte. For 0xC3 0xA9 that is 3, and 3 << 6 | 0x29
            // gives 0xE9.
            cp = c & (0x7F >> n);
            for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        } else {
            n = 1;
        }
        out.push_back(cp);
        i += n;
    }
    return out;
}

bool Match(const char32_t* m, const char32_t* me, const char32_t* n, const char32_t* ne, bool cs)
{
    while (m < me) {
        if (*m == U'*') {
            while (m < me && *m == U'*') ++m;
            if (m == me) return true;
            // Tries the rest of the mask at each remaining position, the end included, because
            // what is left may match nothing: "a*?" matches "a".
            for (const char32_t* p = n; p <= ne; ++p)
                if (Match(m, me, p, ne, cs)) return true;
            return false;
        }
        if (n == ne) break;
        if (*m != U'?') {
            char32_t a = *m, b = *n;
            if (!cs) {
                a = static_cast<char32_t>(std::towupper(static_cast<wint_t>(a)));
                b = static_cast<char32_t>(std::towupper(static_cast<wint_t>(b)));
            }
            if (a != b) return false;
        }
        ++m;
        ++n;
    }
    while (m < me && (*m == U'*' || *m == U'?')) ++m;
    return m == me && n == ne;
}

} // namespace

bool MatchesMask(const std::string& name, const std::string& mask, bool caseSensitive)
{
    if (mask.empty()) return true;
    auto m = Decode(mask), n = Decode(name);
    return Match(m.data(), m.data() + m.size(), n.data(), n.data() + n.size(), caseSensitive);
}

void ExchangeWords(uint16_t& a, uint16_t& b) { std::swap(a, b); }
void ExchangeIntegers(int32_t& a, int32_t& b) { std::swap(a, b); }

int32_t MipLevelCount(int32_t width, int32_t height)
{
    // An empty image has no levels. Otherwise each side halves, rounding down but not below 1:
    // 8x2, 4x1, 2x1, 1x1 makes 4.
    if (width <= 0 || height <= 0) return 0;
    int32_t n = 1;
    while (width > 1 || height > 1) {
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
        ++n;
    }
    return n;
}

int32_t VolumeImageCount(int32_t depth, int32_t levelCount)
{
    int64_t n = depth;
    // Each level has half the depth, at least 1: depth 8 with 4 levels gives 8 + 4 + 2 + 1 = 15.
    // The test against 31 keeps the shift within the width of the type, and the 64-bit sum is
    // capped at the end.
    for (int32_t i = 1; i < levelCount; ++i) n += std::max(1, i < 31 ? depth >> i : 0);
    return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

namespace {

void ClipCopyAxis(int32_t& src, int32_t& size, int32_t& dst, int32_t extent, int32_t cmin, int32_t cmax)
{
    int32_t m = dst < 0 ? dst : 0;
    if (dst < cmin) {
        int32_t d = cmin - dst;
        size -= d;
        src += d;
        dst = cmin;
    }
    if (src < 0) {
        size = size + src - m;
        dst = dst - src + m;
        src = 0;
    }
    // size can end up zero or negative when nothing overlaps, so callers must take that as nothing
    // to copy.
    if (src + size > extent) size = extent - src;
    if (dst + size > cmax) size = cmax - dst;
}

// Follows the current rounding mode, by default halves to even: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundToInt32(float v) { return static_cast<int32_t>(std::nearbyint(v)); }

void ClipStretchAxis(
    int32_t& src, int32_t& srcSize, int32_t& dst, int32_t& dstSize, int32_t extent, int32_t cmin, int32_t cmax)
{
    if (srcSize == 0) return;
    // Taken once, before either size changes, so both leading-edge cuts use the original ratio.
    // With sizes 100 to 200 and dst 20 before the clip, scale is 2: dstSize drops to 180, src
    // moves on by 10 and srcSize drops to 90.
    float scale = static_cast<float>(dstSize) / static_cast<float>(srcSize);
    if (dst < cmin) {
        int32_t d = cmin - dst;
        dstSize -= d;
        int32_t r = RoundToInt32(d / scale);
        src += r;
        srcSize -= r;
        dst = cmin;
    }
    if (src < 0) {
        srcSize += src;
        int32_t r = RoundToInt32(src * scale);
        dst -= r;
        dstSize += r;
        src = 0;
    }
    if (src + srcSize > extent) {
        int32_t old = srcSize;
        srcSize = extent - src;
        // Shrinks the other side in the same proportion, so the stretch factor holds apart from
        // rounding: a source cut from 100 to 50 takes a target of 200 to 100.
        if (old != 0) dstSize = RoundToInt32(dstSize * (static_cast<float>(srcSize) / old));
    }
    if (dst + dstSize > cmax) {
        int32_t old = dstSize;
        dstSize = cmax - dst;
        if (old != 0) srcSize = RoundToInt32(srcSize * (static_cast<float>(dstSize) / old));
    }
}

} // namespace

void ClipCopyRect(int32_t& srcX, int32_t& srcY, int32_t& width, int32_t& height, int32_t& dstX, int32_t& dstY,
    int32_t srcImageWidth, int32_t srcImageHeight, const TImagingRect& dstClip)
{
    // Right and Bottom are exclusive: a width may reach up to Right - dstX.
    ClipCopyAxis(srcX, width, dstX, srcImageWidth, dstClip.Left, dstClip.Right);
    ClipCopyAxis(srcY, height, dstY, srcImageHeight, dstClip.Top, dstClip.Bottom);
}

void ClipStretchRect(int32_t& srcX, int32_t& srcY, int32_t& srcWidth, int32_t& srcHeight, int32_t& dstX, int32_t& dstY,
    int32_t& dstWidth, int32_t& dstHeight, int32_t srcImageWidth, int32_t srcImageHeight, const TImagingRect& dstClip)
{
    ClipStretchAxis(srcX, srcWidth, dstX, dstWidth, srcImageWidth, dstClip.Left, dstClip.Right);
    ClipStretchAxis(srcY, srcHeight, dstY, dstHeight, srcImageHeight, dstClip.Top, dstClip.Bottom);
}

} // namespace vantrel
