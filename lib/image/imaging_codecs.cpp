/*
 * Converts between tightly packed pixel buffers and 4 x 4 compressed blocks, walking blocks left
 * to right and top to bottom in both directions. Decoding checks the block data size, picks one
 * template instance by format and lets it unpack each block into a small local tile that is copied
 * out row by row. Encoding gathers a 16-pixel tile, then builds the block from shared colour and
 * alpha encoders, or in place for BTC. The two directions share no mutable state, but the encoders
 * search the same interpolated tables that the decoder rebuilds, so a change of rounding on one
 * side must be made on the other.
 */
#include "lib/image/imaging_codecs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vantrel {

namespace {

// Copying bytes avoids misaligned access, since a block may start at any address. The value keeps
// the machine's byte order.
template <class T> T Load(const Byte* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T> void Store(Byte* p, T v) { std::memcpy(p, &v, sizeof v); }

// Must give the same values as the Expand tables the decoder uses, because the encoder measures
// its error against these colours. The division truncates: five-bit 16 becomes 16 * 255 / 31 =
// 131.
TColor32Rec Expand565(uint16_t c)
{
    return {Byte((c & 31) * 255 / 31), Byte(((c >> 5) & 63) * 255 / 63), Byte((c >> 11) * 255 / 31), 255};
}

// The order of the endpoints selects the mode. With a0 > a1 there are six steps between them: 255
// and 0 give t[2] = (6 * 255 + 3) / 7 = 219. Otherwise there are four steps, and entries 6 and 7
// are fixed at 0 and 255.
void AlphaTable(Byte a0, Byte a1, Byte t[8])
{
    t[0] = a0;
    t[1] = a1;
    if (a0 > a1) {
        for (int i = 1; i <= 6; ++i) t[i + 1] = Byte(((7 - i) * a0 + i * a1 + 3) / 7);
    } else {
        for (int i = 1; i <= 4; ++i) t[i + 1] = Byte(((5 - i) * a0 + i * a1 + 2) / 5);
        t[6] = 0;
        t[7] = 255;
    }
}

// Taking the maximum as a0 selects the eight-value mode unless the block is uniform. For 80 and 10
// the table is 80, 10, 70, 60, 50, 40, 30, 20, so a value of 47 gets index 4 (50). In a uniform
// block every entry is equal and index 0 wins; it still decodes to a0 although the decoder then
// takes the other mode.
void EncodeAlphaBlock(const Byte v[16], Byte* block)
{
    Byte a0 = *std::max_element(v, v + 16), a1 = *std::min_element(v, v + 16);
    Byte t[8];
    t[0] = a0;
    t[1] = a1;
    for (int i = 1; i <= 6; ++i) t[i + 1] = Byte(((7 - i) * a0 + i * a1 + 3) / 7);
    uint64_t bits = 0;
    for (int j = 0; j < 16; ++j) {
        // 256 exceeds the largest possible difference, so entry 0 is accepted first; the strict
        // comparison below keeps the lowest index on a tie.
        int best = 0, bestD = 256;
        for (int k = 0; k < 8; ++k) {
            int d = std::abs(int(v[j]) - int(t[k]));
            if (d < bestD) {
                bestD = d;
                best = k;
            }
        }
        bits |= uint64_t(best) << (3 * j);
    }
    block[0] = a0;
    block[1] = a1;
    // Written low byte first, the order in which AlphaBits loads the 48 index bits.
    for (int k = 0; k < 6; ++k) block[2 + k] = Byte(bits >> (8 * k));
}

// Drops the low bits without rounding: a red of 130 is stored as 16 and comes back as 131.
uint16_t To565(const TColor32Rec& c) { return uint16_t((c.R >> 3) << 11 | (c.G >> 2) << 5 | (c.B >> 3)); }

// Squared RGB distance; alpha is ignored. The largest result, 3 * 255 * 255 = 195075, fits an int.
int Dist2(const TColor32Rec& a, const TColor32Rec& b)
{
    int dr = a.R - b.R, dg = a.G - b.G, db = a.B - b.B;
    return dr * dr + dg * dg + db * db;
}

// Uses the two pixels farthest apart as endpoints, found by comparing all 120 pairs, then gives
// each pixel its nearest table colour. Only DXT1 may use the three-colour mode, entered when some
// pixel has alpha below 128.
void EncodeColorBlock(const TColor32Rec px[16], bool dxt1, Byte* block)
{
    // Starting at -1 lets the first pair win even when all pixels are equal and each distance is
    // 0.
    int bi = 0, bj = 0, bestD = -1;
    for (int i = 0; i < 16; ++i)
        for (int j = i + 1; j < 16; ++j) {
            int d = Dist2(px[i], px[j]);
            if (d > bestD) {
                bestD = d;
                bi = i;
                bj = j;
            }
        }
    uint16_t c0 = To565(px[bi]), c1 = To565(px[bj]);
    bool transparent = false;
    if (dxt1)
        for (int j = 0; j < 16; ++j) transparent |= px[j].A < 128;
    // The endpoint order tells a DXT1 decoder the mode: c0 > c1 means four colours, c0 <= c1 three
    // colours plus transparent. The swap must come before the table is built, as the indices refer
    // to the final order.
    if (transparent ? c0 > c1 : c0 < c1) std::swap(c0, c1);
    TColor32Rec t[4];
    t[0] = Expand565(c0);
    t[1] = Expand565(c1);
    for (int k = 0; k < 3; ++k) {
        if (transparent) {
            t[2].Channel(k) = t[3].Channel(k) = Byte((t[0].Channel(k) + t[1].Channel(k)) >> 1);
        } else {
            t[2].Channel(k) = Byte((2 * t[0].Channel(k) + t[1].Channel(k) + 1) / 3);
            t[3].Channel(k) = Byte((t[0].Channel(k) + 2 * t[1].Channel(k) + 1) / 3);
        }
    }
    uint32_t bits = 0;
    // In three-colour mode index 3 is kept out of the search, because it would make an opaque
    // pixel transparent.
    const int entries = transparent ? 3 : 4;
    for (int j = 0; j < 16; ++j) {
        int best = 0;
        if (transparent && px[j].A < 128) {
            best = 3;
        } else {
            int bd = Dist2(px[j], t[0]);
            for (int k = 1; k < entries; ++k) {
                int d = Dist2(px[j], t[k]);
                // Strict comparison matters when both endpoints are equal: the table entries then
                // coincide and index 0 is kept. A DXT1 decoder reads such a block as three-colour,
                // where index 3 would be transparent.
                if (d < bd) {
                    bd = d;
                    best = k;
                }
            }
        }
        bits |= uint32_t(best) << (2 * j);
    }
    Store<uint16_t>(block, c0);
    Store<uint16_t>(block + 2, c1);
    Store<uint32_t>(block + 4, bits);
}

int BlockBytes(TImageFormat f)
{
    switch (f) {
    case TImageFormat::DXT1:
    case TImageFormat::ATI1N: return 8;
    case TImageFormat::BTC: return 4;
    default: return 16;
    }
}

bool DecodesTo32(TImageFormat f) { return f != TImageFormat::BTC && f != TImageFormat::ATI1N; }

} // namespace

namespace {

// 565 channel expansion by table: the same values as c * 255 / 31 and c * 255 / 63.
struct TExpandTables {
    Byte Five[32], Six[64];
    constexpr TExpandTables() : Five{}, Six{}
    {
        for (int c = 0; c < 32; ++c) Five[c] = Byte(c * 255 / 31);
        for (int c = 0; c < 64; ++c) Six[c] = Byte(c * 255 / 63);
    }
};
constexpr TExpandTables Expand{};

// Each argument must be within 0..255, or it spills into the next channel. Blue lands in the
// lowest byte.
inline uint32_t Pack(uint32_t b, uint32_t g, uint32_t r, uint32_t a) { return b | g << 8 | r << 16 | a << 24; }

// The four colours of a colour block as packed A8R8G8B8 words; alpha is left 255 (0 for the
// transparent entry of a three-colour DXT1 block).
inline void ColorWords(const Byte* block, bool allowThreeColor, uint32_t t[4])
{
    const uint16_t c0 = Load<uint16_t>(block), c1 = Load<uint16_t>(block + 2);
    const uint32_t b0 = Expand.Five[c0 & 31], g0 = Expand.Six[(c0 >> 5) & 63], r0 = Expand.Five[c0 >> 11];
    const uint32_t b1 = Expand.Five[c1 & 31], g1 = Expand.Six[(c1 >> 5) & 63], r1 = Expand.Five[c1 >> 11];
    t[0] = Pack(b0, g0, r0, 255);
    t[1] = Pack(b1, g1, r1, 255);
    t[3] = Pack((b0 + 2 * b1 + 1) / 3, (g0 + 2 * g1 + 1) / 3, (r0 + 2 * r1 + 1) / 3, 255);
    // DXT3 and DXT5 pass false, so their colour blocks have four colours whatever the endpoint
    // order. For blue endpoints 255 and 0, t[2] is 170 here and 127 in the three-colour branch.
    if (c0 > c1 || !allowThreeColor) {
        t[2] = Pack((2 * b0 + b1 + 1) / 3, (2 * g0 + g1 + 1) / 3, (2 * r0 + r1 + 1) / 3, 255);
    } else {
        t[2] = Pack((b0 + b1) >> 1, (g0 + g1) >> 1, (r0 + r1) >> 1, 255);
        t[3] &= 0x00FFFFFFu;
    }
}

// The 16 three-bit indices of an alpha block as one 48-bit word.
inline uint64_t AlphaBits(const Byte* block)
{
    // The copy fills only six bytes, so the upper two must start at zero.
    uint64_t v = 0;
    std::memcpy(&v, block + 2, 6); // little-endian load of bytes 2..7
    return v;
}

// Decodes one block into 16 packed pixels (row-major); Gray8 formats fill `gray` instead.
template <TImageFormat F> inline void DecodeBlock(const Byte* src, uint32_t px[16], Byte gray[16])
{
    if constexpr (F == TImageFormat::DXT1) {
        uint32_t t[4];
        ColorWords(src, true, t);
        const uint32_t bits = Load<uint32_t>(src + 4);
        for (int j = 0; j < 16; ++j) px[j] = t[(bits >> (2 * j)) & 3];
    } else if constexpr (F == TImageFormat::DXT3) {
        uint32_t t[4];
        ColorWords(src + 8, false, t);
        const uint32_t bits = Load<uint32_t>(src + 12);
        const uint64_t alpha = Load<uint64_t>(src);
        // Clears the 255 that ColorWords put in the alpha byte; otherwise the OR below could not
        // lower it.
        for (uint32_t& c : t) c &= 0x00FFFFFFu;
        // Multiplying by 0x11 in the top byte repeats the four bits: 8 becomes 0x88 and 15 becomes
        // 255.
        for (int j = 0; j < 16; ++j) px[j] = t[(bits >> (2 * j)) & 3] | (uint32_t(alpha >> (4 * j)) & 15) * 0x11000000u;
    } else if constexpr (F == TImageFormat::DXT5) {
        uint32_t t[4];
        ColorWords(src + 8, false, t);
        Byte a[8];
        AlphaTable(src[0], src[1], a);
        uint32_t alpha[8];
        for (int k = 0; k < 8; ++k) alpha[k] = uint32_t(a[k]) << 24;
        for (uint32_t& c : t) c &= 0x00FFFFFFu;
        const uint32_t bits = Load<uint32_t>(src + 12);
        const uint64_t abits = AlphaBits(src);
        for (int j = 0; j < 16; ++j) px[j] = t[(bits >> (2 * j)) & 3] | alpha[(abits >> (3 * j)) & 7];
    } else if constexpr (F == TImageFormat::ATI1N) {
        Byte a[8];
        AlphaTable(src[0], src[1], a);
        const uint64_t abits = AlphaBits(src);
        for (int j = 0; j < 16; ++j) gray[j] = a[(abits >> (3 * j)) & 7];
    } else if constexpr (F == TImageFormat::ATI2N) {
        Byte r[8], g[8];
        AlphaTable(src[0], src[1], r);
        AlphaTable(src[8], src[9], g);
        const uint64_t rbits = AlphaBits(src), gbits = AlphaBits(src + 8);
        // The first alpha-style block holds red and the second green; blue is set to 0.
        for (int j = 0; j < 16; ++j) px[j] = Pack(0, g[(gbits >> (3 * j)) & 7], r[(rbits >> (3 * j)) & 7], 255);
    } else {
        static_assert(F == TImageFormat::BTC);
        const uint16_t mask = Load<uint16_t>(src + 2);
        for (int j = 0; j < 16; ++j) gray[j] = (mask >> j & 1) ? src[1] : src[0];
    }
}

template <TImageFormat F> void DecodeAll(const Byte* src, Byte* dst, int32_t W, int32_t H)
{
    constexpr bool Gray = F == TImageFormat::BTC || F == TImageFormat::ATI1N;
    constexpr int64_t bpp = Gray ? 1 : 4;
    constexpr int bb = F == TImageFormat::DXT1 || F == TImageFormat::ATI1N ? 8 : F == TImageFormat::BTC ? 4 : 16;
    // Rounds up to whole blocks: a width of 5 takes two blocks, and the second supplies one
    // column.
    const int64_t bw = (int64_t(W) + 3) / 4, bh = (int64_t(H) + 3) / 4;
    const int64_t stride = int64_t(W) * bpp;
    uint32_t px[16];
    Byte gray[16];
    for (int64_t by = 0; by < bh; ++by) {
        const int64_t rows = std::min<int64_t>(4, H - by * 4);
        Byte* line = dst + by * 4 * stride;
        for (int64_t bx = 0; bx < bw; ++bx, src += bb) {
            DecodeBlock<F>(src, px, gray);
            const int64_t cols = std::min<int64_t>(4, W - bx * 4);
            Byte* p = line + bx * 4 * bpp;
            const Byte* from = Gray ? gray : reinterpret_cast<const Byte*>(px);
            if (cols == 4 && rows == 4) {
                for (int r = 0; r < 4; ++r) std::memcpy(p + r * stride, from + r * 4 * bpp, 4 * bpp);
            } else {
                // Blocks on the right or bottom edge of an image not on the block grid.
                for (int64_t r = 0; r < rows; ++r) std::memcpy(p + r * stride, from + r * 4 * bpp, size_t(cols * bpp));
            }
        }
    }
}

} // namespace

// The format argument, not the image's own field, selects the decoder. On an empty size, too
// little data or an unsupported format it returns without touching the target, which must hold
// Width x Height decoded pixels.
void DecodeBlocks(const TImageData& compressed, void* target, TImageFormat format)
{
    const int32_t W = compressed.Width, H = compressed.Height;
    if (W <= 0 || H <= 0) return;
    const int64_t bw = (int64_t(W) + 3) / 4, bh = (int64_t(H) + 3) / 4;
    // The product is 64-bit and cannot overflow: the largest 32-bit sizes give 2^29 blocks each
    // way, at most 2^62 bytes.
    if (bw * bh * BlockBytes(format) > compressed.Size) return; // never read past the pixel memory
    const Byte* src = static_cast<const Byte*>(compressed.Bits);
    Byte* dst = static_cast<Byte*>(target);
    switch (format) {
    case TImageFormat::DXT1: DecodeAll<TImageFormat::DXT1>(src, dst, W, H); break;
    case TImageFormat::DXT3: DecodeAll<TImageFormat::DXT3>(src, dst, W, H); break;
    case TImageFormat::DXT5: DecodeAll<TImageFormat::DXT5>(src, dst, W, H); break;
    case TImageFormat::ATI1N: DecodeAll<TImageFormat::ATI1N>(src, dst, W, H); break;
    case TImageFormat::ATI2N: DecodeAll<TImageFormat::ATI2N>(src, dst, W, H); break;
    case TImageFormat::BTC: DecodeAll<TImageFormat::BTC>(src, dst, W, H); break;
    default: return;
    }
}

// Returns with the image unwritten when its memory is too small for the blocks or the format is
// unsupported. A zero width or height gives no blocks, so the clamping to W - 1 and H - 1 never
// runs for it.
void EncodeBlocks(const void* source, TImageData& compressed, TImageFormat format)
{
    const int32_t W = compressed.Width, H = compressed.Height;
    const int bb = BlockBytes(format);
    const int bpp = DecodesTo32(format) ? 4 : 1;
    const int64_t bw = (int64_t(W) + 3) / 4, bh = (int64_t(H) + 3) / 4;
    if (bw * bh * bb > compressed.Size) return;
    const Byte* src = static_cast<const Byte*>(source);
    Byte* dst = static_cast<Byte*>(compressed.Bits);
    for (int64_t by = 0; by < bh; ++by)
        for (int64_t bx = 0; bx < bw; ++bx, dst += bb) {
            // Only one of the two tiles is filled, depending on the decoded pixel size; the other
            // stays zero.
            TColor32Rec px[16]{};
            Byte g[16]{};
            for (int j = 0; j < 16; ++j) {
                // Edge pixels repeat the last column or row for images not on the block grid.
                int64_t x = std::min<int64_t>(bx * 4 + (j & 3), W - 1), y = std::min<int64_t>(by * 4 + (j >> 2), H - 1);
                const Byte* p = src + (y * W + x) * bpp;
                if (bpp == 4)
                    std::memcpy(&px[j], p, 4);
                else
                    g[j] = *p;
            }
            switch (format) {
            case TImageFormat::DXT1: EncodeColorBlock(px, true, dst); break;
            case TImageFormat::DXT3:
                // Two pixels share a byte, the even one in the low half. Alpha is truncated to
                // four bits: 0x8F is stored as 8 and decodes to 0x88.
                for (int k = 0; k < 8; ++k) dst[k] = Byte((px[2 * k].A >> 4) | (px[2 * k + 1].A & 0xF0));
                EncodeColorBlock(px, false, dst + 8);
                break;
            case TImageFormat::DXT5: {
                Byte a[16];
                for (int j = 0; j < 16; ++j) a[j] = px[j].A;
                EncodeAlphaBlock(a, dst);
                EncodeColorBlock(px, false, dst + 8);
                break;
            }
            case TImageFormat::ATI1N: EncodeAlphaBlock(g, dst); break;
            case TImageFormat::ATI2N: {
                Byte r[16], gg[16];
                for (int j = 0; j < 16; ++j) {
                    r[j] = px[j].R;
                    gg[j] = px[j].G;
                }
                EncodeAlphaBlock(r, dst);
                EncodeAlphaBlock(gg, dst + 8);
                break;
            }
            case TImageFormat::BTC: {
                int sum = 0;
                for (int j = 0; j < 16; ++j) sum += g[j];
                // The truncated mean splits the tile: eight pixels of 10 and eight of 21 give mean
                // 15, low 10 and high 21. In a uniform tile no pixel exceeds the mean, so the mask
                // is 0 and the high byte, stored as 0, is not used.
                int mean = sum / 16, hiSum = 0, hiN = 0, loSum = 0, loN = 0;
                uint16_t mask = 0;
                for (int j = 0; j < 16; ++j) {
                    if (g[j] > mean) {
                        mask |= uint16_t(1u << j);
                        hiSum += g[j];
                        ++hiN;
                    } else {
                        loSum += g[j];
                        ++loN;
                    }
                }
                dst[0] = Byte(std::clamp(loN ? loSum / loN : 0, 0, 255));
                dst[1] = Byte(std::clamp(hiN ? hiSum / hiN : 0, 0, 255));
                Store<uint16_t>(dst + 2, mask);
                break;
            }
            default: return;
            }
        }
}

} // namespace vantrel
