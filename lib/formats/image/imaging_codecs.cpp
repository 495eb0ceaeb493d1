/*
 * Converts images between plain pixels and 4x4 block formats. DecodeBlocks and EncodeBlocks walk
 * the blocks row by row and build the DXT and ATI formats from two shared parts: a colour block of
 * two 5:6:5 endpoints with 2-bit indices, and a value block of two bytes with 3-bit indices, used
 * for alpha or a single channel. Pixel j of a block lies in column j & 3 and row j >> 2. Plain
 * rows are packed without padding. The encoders choose indices against the palettes the decoders
 * rebuild, so the formulas of both sides must change together.
 */
#include "lib/formats/image/imaging_codecs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vantrel {

namespace {

// Copied bytewise because a block pointer need not be aligned for T; the value has the host's byte
// order.
template <class T> T Load(const Byte* p) { T v; std::memcpy(&v, p, sizeof v); return v; }
template <class T> void Store(Byte* p, T v) { std::memcpy(p, &v, sizeof v); }

// Scales each field so that zero and its maximum map to 0 and 255. The fraction is dropped: a blue
// of 16 gives 16 * 255 / 31 = 131.
TColor32Rec Expand565(uint16_t c)
{
    return {Byte((c & 31) * 255 / 31), Byte(((c >> 5) & 63) * 255 / 63), Byte((c >> 11) * 255 / 31), 255};
}

// The order of the endpoints is the mode flag: c0 > c1 means four opaque colours, otherwise three
// colours and a transparent fourth. Formats with alpha of their own pass allowThreeColor as false
// and get four colours in either order.
void ColorTable(uint16_t c0, uint16_t c1, bool allowThreeColor, TColor32Rec t[4])
{
    t[0] = Expand565(c0);
    t[1] = Expand565(c1);
    if (c0 > c1 || !allowThreeColor) {
        for (int k = 0; k < 3; ++k) {
            // The added 1 rounds to nearest: channels 255 and 0 give 170 here and 85 in the next
            // entry.
            t[2].Channel(k) = Byte((2 * t[0].Channel(k) + t[1].Channel(k) + 1) / 3);
            t[3].Channel(k) = Byte((t[0].Channel(k) + 2 * t[1].Channel(k) + 1) / 3);
        }
        t[2].A = t[3].A = 255;
    } else {
        for (int k = 0; k < 3; ++k) {
            t[2].Channel(k) = Byte((t[0].Channel(k) + t[1].Channel(k)) >> 1);
            t[3].Channel(k) = Byte((t[0].Channel(k) + 2 * t[1].Channel(k) + 1) / 3);
        }
        t[2].A = 255;
        t[3].A = 0;
    }
}

// Here too the order selects the mode: a0 > a1 gives six steps between the endpoints, otherwise
// four steps plus exact 0 and 255. For 255 and 0 the steps run from t[2] = 219 down to t[7] = 36.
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

void AlphaIndices(const Byte* block, Byte idx[16])
{
    for (int g = 0; g < 2; ++g) {
        // Eight 3-bit indices fill exactly three bytes, so each half of the block unpacks on its
        // own. Joining the bytes by shifts keeps this independent of the host's byte order.
        uint32_t bits = uint32_t(block[2 + 3 * g]) | uint32_t(block[3 + 3 * g]) << 8 | uint32_t(block[4 + 3 * g]) << 16;
        for (int n = 0; n < 8; ++n) idx[8 * g + n] = Byte((bits >> (3 * n)) & 7);
    }
}

void DecodeAlphaBlock(const Byte* block, Byte out[16])
{
    Byte t[8], idx[16];
    AlphaTable(block[0], block[1], t);
    AlphaIndices(block, idx);
    for (int j = 0; j < 16; ++j) out[j] = t[idx[j]];
}

void DecodeColorBlock(const Byte* block, bool allowThreeColor, TColor32Rec out[16])
{
    TColor32Rec t[4];
    ColorTable(Load<uint16_t>(block), Load<uint16_t>(block + 2), allowThreeColor, t);
    uint32_t bits = Load<uint32_t>(block + 4);
    for (int j = 0; j < 16; ++j) out[j] = t[(bits >> (2 * j)) & 3];
}

// With the maximum first, the decoder takes the six-step table. If all values are equal it takes
// the other one, which does no harm: every index is then 0, and entry 0 is a0 in both.
void EncodeAlphaBlock(const Byte v[16], Byte* block)
{
    Byte a0 = *std::max_element(v, v + 16), a1 = *std::min_element(v, v + 16);
    Byte t[8];
    t[0] = a0;
    t[1] = a1;
    for (int i = 1; i <= 6; ++i) t[i + 1] = Byte(((7 - i) * a0 + i * a1 + 3) / 7);
    uint64_t bits = 0;
    for (int j = 0; j < 16; ++j) {
        int best = 0, bestD = 256;
        for (int k = 0; k < 8; ++k) {
            int d = std::abs(int(v[j]) - int(t[k]));
            // Strictly less, so a tie keeps the lowest index; the case of equal endpoints relies
            // on it.
            if (d < bestD) {
                bestD = d;
                best = k;
            }
        }
        bits |= uint64_t(best) << (3 * j);
    }
    block[0] = a0;
    block[1] = a1;
    // Written low byte first, the 48 bits have the same layout as the two 24-bit groups
    // AlphaIndices reads.
    for (int k = 0; k < 6; ++k) block[2 + k] = Byte(bits >> (8 * k));
}

uint16_t To565(const TColor32Rec& c) { return uint16_t((c.R >> 3) << 11 | (c.G >> 2) << 5 | (c.B >> 3)); }

// Squared distance over the colour channels; alpha plays no part.
int Dist2(const TColor32Rec& a, const TColor32Rec& b)
{
    int dr = a.R - b.R, dg = a.G - b.G, db = a.B - b.B;
    return dr * dr + dg * dg + db * db;
}

// Takes the two pixels farthest apart in colour as endpoints, then gives each pixel its nearest
// palette entry. Only DXT1 may use the transparent entry, for pixels with alpha below 128.
void EncodeColorBlock(const TColor32Rec px[16], bool dxt1, Byte* block)
{
    // Starting at -1 lets the first pair win even in a block of one colour, where every distance
    // is 0.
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
    // Puts the endpoints in the order that tells ColorTable the mode. Equal endpoints of an opaque
    // DXT1 block decode in three-colour mode, but all entries then match and the strict comparison
    // below keeps index 0, so no pixel turns transparent.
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
    // Index 3 decodes as transparent in this mode, so opaque pixels choose among the first three
    // entries.
    const int entries = transparent ? 3 : 4;
    for (int j = 0; j < 16; ++j) {
        int best = 0;
        if (transparent && px[j].A < 128) {
            best = 3;
        } else {
            int bd = Dist2(px[j], t[0]);
            for (int k = 1; k < entries; ++k) {
                int d = Dist2(px[j], t[k]);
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
    case TImageFormat::DXT1: case TImageFormat::ATI1N: return 8;
    case TImageFormat::BTC: return 4;
    default: return 16;
    }
}

// The formats left out have one byte per pixel; the others have four.
bool DecodesTo32(TImageFormat f) { return f != TImageFormat::BTC && f != TImageFormat::ATI1N; }

} // namespace

// The target needs Width * Height pixels of one or four bytes. It stays untouched when the
// compressed data is too short or the format is not handled.
void DecodeBlocks(const TImageData& compressed, void* target, TImageFormat format)
{
    const int32_t W = compressed.Width, H = compressed.Height;
    const int bb = BlockBytes(format);
    const int bpp = DecodesTo32(format) ? 4 : 1;
    // Partial blocks count as whole ones: a width of 5 takes two blocks. The 64-bit type keeps the
    // size product from overflowing 32 bits.
    const int64_t bw = (int64_t(W) + 3) / 4, bh = (int64_t(H) + 3) / 4;
    if (bw * bh * bb > compressed.Size) return;   // never read past the pixel memory
    const Byte* src = static_cast<const Byte*>(compressed.Bits);
    Byte* dst = static_cast<Byte*>(target);
    for (int64_t by = 0; by < bh; ++by)
        for (int64_t bx = 0; bx < bw; ++bx, src += bb) {
            TColor32Rec px[16];
            Byte g[16];
            switch (format) {
            case TImageFormat::DXT1: DecodeColorBlock(src, true, px); break;
            case TImageFormat::DXT3: {
                DecodeColorBlock(src + 8, false, px);
                for (int r = 0; r < 4; ++r) {
                    uint16_t word = Load<uint16_t>(src + 2 * r);
                    for (int c = 0; c < 4; ++c) {
                        Byte n = Byte((word >> (4 * c)) & 15);
                        // Repeating the nibble spreads 0..15 over 0..255: 10 becomes 170 and 15
                        // becomes 255.
                        px[4 * r + c].A = Byte(n << 4 | n);
                    }
                }
                break;
            }
            case TImageFormat::DXT5: {
                DecodeColorBlock(src + 8, false, px);
                Byte a[16];
                DecodeAlphaBlock(src, a);
                for (int j = 0; j < 16; ++j) px[j].A = a[j];
                break;
            }
            case TImageFormat::ATI1N: DecodeAlphaBlock(src, g); break;
            case TImageFormat::ATI2N: {
                Byte r[16], gg[16];
                DecodeAlphaBlock(src, r);
                DecodeAlphaBlock(src + 8, gg);
                // The first value block is red and the second green; blue is not stored and comes
                // out as 0.
                for (int j = 0; j < 16; ++j) px[j] = {0, gg[j], r[j], 255};
                break;
            }
            case TImageFormat::BTC: {
                uint16_t mask = Load<uint16_t>(src + 2);
                // A set bit picks the second grey level, a clear bit the first.
                for (int j = 0; j < 16; ++j) g[j] = (mask >> j & 1) ? src[1] : src[0];
                break;
            }
            default: return;
            }
            for (int j = 0; j < 16; ++j) {
                int64_t x = bx * 4 + (j & 3), y = by * 4 + (j >> 2);
                // Pixels of an edge block that lie outside the image are dropped: at width 5 the
                // second block yields only its first column.
                if (x >= W || y >= H) continue;
                Byte* p = dst + (y * W + x) * bpp;
                if (bpp == 4) std::memcpy(p, &px[j], 4); else *p = g[j];
            }
        }
}

// The reverse of DecodeBlocks, with the same size check: nothing is written if the blocks do not
// fit in compressed.Size.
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
            TColor32Rec px[16]{};
            Byte g[16]{};
            for (int j = 0; j < 16; ++j) {
                // Edge pixels repeat the last column or row for images not on the block grid.
                int64_t x = std::min<int64_t>(bx * 4 + (j & 3), W - 1), y = std::min<int64_t>(by * 4 + (j >> 2), H - 1);
                const Byte* p = src + (y * W + x) * bpp;
                if (bpp == 4) std::memcpy(&px[j], p, 4); else g[j] = *p;
            }
            switch (format) {
            case TImageFormat::DXT1: EncodeColorBlock(px, true, dst); break;
            case TImageFormat::DXT3:
                // Two pixels per byte, the earlier one in the low nibble. Only the top four bits
                // survive: an alpha of 200 is stored as 12 and decodes to 204.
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
                // Splits the pixels at their mean and stores the average of each side. Eight
                // pixels of 10 and eight of 201 have the mean 105, so the levels are 10 and 201.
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
                // In a block of one value no pixel exceeds the mean; the test avoids a division by
                // zero, and the clear mask leaves this level unused.
                dst[1] = Byte(std::clamp(hiN ? hiSum / hiN : 0, 0, 255));
                Store<uint16_t>(dst + 2, mask);
                break;
            }
            default: return;
            }
        }
}

} // namespace vantrel
