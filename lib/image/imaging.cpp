/*
 * Describes pixel formats in one table and builds on it the creation, copying, checking, freeing
 * and conversion of raw image buffers. GetFormatDescriptor leads into the table, whose descriptors
 * carry the size functions and pixel accessors that other code calls through. ChangeImageFormat
 * takes one of three routes: it swaps red and blue in place, goes through decoded pixels for block
 * formats, or runs ConvertPixels, which hands colour-to-palette work to the median-cut quantiser.
 * An image's Width, Height, Format and Size must agree, because IsImageValid decides from them
 * whether its buffer is used or freed.
 */
#include "lib/image/imaging.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/core/large_block.h"
#include "lib/image/imaging_codecs.h"
#include "lib/image/imaging_formats.h"

namespace vantrel {

namespace {

// Rounds by the current floating-point mode, by default to nearest with ties to even: 2.5 gives 2
// and 3.5 gives 4. A plain cast would cut 254.9 down to 254.
int32_t RoundI(float v) { return static_cast<int32_t>(std::nearbyint(v)); }
Byte ClampByte(int32_t v) { return static_cast<Byte>(std::clamp(v, 0, 255)); }
uint16_t ClampWord(int32_t v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); }
// std::clamp hands a NaN back unchanged, since comparisons with it are false, and casting a NaN to
// an integer is undefined. Mapping it to 0 first keeps the later integer conversion defined.
float Clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }
// 8 to 16 bits: x 257 keeps full intensity full (0xFF -> 0xFFFF).
uint16_t Widen(Byte v) { return static_cast<uint16_t>(v * 257); }
// Undoes Widen exactly: 128 widens to 32896, and 32896 * 255 / 65535 is 128 again. Values in
// between round down, so 0xFFFE gives 254 and 0xFFFF gives 255.
Byte Narrow(uint16_t v) { return static_cast<Byte>(uint32_t(v) * 255 / 65535); }

// Pixels of 3 or 6 bytes put values at addresses that need not suit their type, and the buffer is
// handled as bytes. Copying avoids the unaligned access and aliasing problems of a pointer cast.
template <class T> T Load(const void* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T> void Store(void* p, T v) { std::memcpy(p, &v, sizeof v); }

// Reports a broken precondition. NewImage and ChangeImageFormat call it ahead of their try blocks,
// so this text reaches the caller without the "Error while ..." wrapping that later failures get.
[[noreturn]] void PreconditionFailed(const char* what)
{
    throw EImagingError(std::string("Assertion failed: ") + what);
}

// ---- sizes ---------------------------------------------------------------------------------

int64_t PixelDataSize(TImageFormat format, int32_t width, int32_t height);
// Plain pixel formats accept the dimensions as they are. The empty function lets callers go
// through the descriptor without asking first whether the format is block compressed.
void PixelAdjust(TImageFormat, int32_t&, int32_t&) { }

// Rounds both sides up to a multiple of 4, the edge of a block: 5 becomes 8, 4 stays 4. The sum is
// taken in 64 bits so that adding 3 to a width near the int32_t limit cannot overflow.
void BlockAdjust(TImageFormat, int32_t& width, int32_t& height)
{
    width = static_cast<int32_t>((int64_t(width) + 3) / 4 * 4);
    height = static_cast<int32_t>((int64_t(height) + 3) / 4 * 4);
}

int64_t BlockDataSize(TImageFormat format, int32_t width, int32_t height)
{
    // Width and height are copies here, so the caller's values stay as they are. A 5 x 5 image
    // counts as 8 x 8, or 64 pixels: 32 bytes for DXT1 and ATI1N, 16 for BTC and 64 for the rest.
    BlockAdjust(format, width, height);
    int64_t px = int64_t(width) * height;
    switch (format) {
    case TImageFormat::DXT1:
    case TImageFormat::ATI1N: return px / 2;
    case TImageFormat::BTC: return px / 4;
    default: return px;
    }
}

// ---- channel, gray and float paths ----------------------------------------------------------------

TChannel16Rec ReadChannels16(const void* pixel, const TFormatDescriptor& info)
{
    // Brings a colour pixel of integer channels to 16 bits per channel, the common form that
    // conversions pass through. The layout follows from IsPacked and the pixel size; a size
    // without a branch leaves the colour channels at 0.
    TChannel16Rec c{};
    auto b = static_cast<const Byte*>(pixel);
    if (info.IsPacked) {
        uint32_t p = info.BytesPerPixel == 1 ? b[0] : Load<uint16_t>(b);
        const TBitFieldLayout& l = *info.BitFields;
        // Scales a bit field to 8 bits and then to 16. In R5G6B5 a red field of 16 gives 16 * 255
        // / 31 = 131, widened to 33667; a full field of 31 gives 255 and then 0xFFFF. An absent
        // field has mask 0 and divisor 1, so it yields 0 without dividing by zero.
        auto ch = [&](uint32_t mask, Byte shift, Byte div) { return Widen(Byte(((p & mask) >> shift) * 255 / div)); };
        c.A = ch(l.AMask, l.AShift, l.ADivisor);
        c.R = ch(l.RMask, l.RShift, l.RDivisor);
        c.G = ch(l.GMask, l.GShift, l.GDivisor);
        c.B = ch(l.BMask, l.BShift, l.BDivisor);
    } else if (info.BytesPerPixel == 3 || info.BytesPerPixel == 4) {
        c.B = Widen(b[0]);
        c.G = Widen(b[1]);
        c.R = Widen(b[2]);
        if (info.BytesPerPixel == 4) c.A = Widen(b[3]);
    } else if (info.BytesPerPixel == 6) {
        c.B = Load<uint16_t>(b);
        c.G = Load<uint16_t>(b + 2);
        c.R = Load<uint16_t>(b + 4);
    } else if (info.BytesPerPixel == 8) {
        std::memcpy(&c, b, 8);
    }
    // Formats without alpha count as opaque. This must follow the reads above, since a 4-byte
    // pixel without alpha has just loaded its unused fourth byte into A.
    if (!info.HasAlpha) c.A = 0xFFFF;
    // The reads above take blue as the first channel in memory. Formats with SwapsRB store red
    // there, so the two trade places once the pixel is loaded.
    if (info.SwapsRB) std::swap(c.R, c.B);
    return c;
}

void WriteChannels16(void* pixel, const TFormatDescriptor& info, TChannel16Rec c)
{
    auto b = static_cast<Byte*>(pixel);
    // Mirrors the swap at the end of ReadChannels16, done before storing. The record is passed by
    // value, so the caller's colour keeps its order.
    if (info.SwapsRB) std::swap(c.R, c.B);
    if (info.IsPacked) {
        const TBitFieldLayout& l = *info.BitFields;
        // Keeps the top bits of the 8-bit value: for 5 bits, 255 gives (255 << 5) >> 8 = 31 and
        // 131 gives 16. With 0 bits the result is 0, so a missing alpha field adds nothing to the
        // pixel.
        auto field = [](uint16_t v, Byte bits, Byte shift) { return ((uint32_t(v >> 8) << bits) >> 8) << shift; };
        uint32_t p = field(c.A, l.ABits, l.AShift) | field(c.R, l.RBits, l.RShift) | field(c.G, l.GBits, l.GShift) |
            field(c.B, l.BBits, l.BShift);
        if (info.BytesPerPixel == 1)
            b[0] = Byte(p);
        else
            Store<uint16_t>(b, uint16_t(p));
    } else if (info.BytesPerPixel == 3 || info.BytesPerPixel == 4) {
        b[0] = Narrow(c.B);
        b[1] = Narrow(c.G);
        b[2] = Narrow(c.R);
        if (info.BytesPerPixel == 4) b[3] = Narrow(c.A);
    } else if (info.BytesPerPixel == 6) {
        Store<uint16_t>(b, c.B);
        Store<uint16_t>(b + 2, c.G);
        Store<uint16_t>(b + 4, c.R);
    } else if (info.BytesPerPixel == 8) {
        std::memcpy(b, &c, 8);
    }
}

// Carries a gray pixel between depths. Gray has 64 bits so that Gray32 and Gray64 pass through
// without first being cut to 16 bits; alpha needs no more than the 16 bits of A16Gray16.
struct TGrayValue {
    uint64_t Gray; // the 16-bit gray sits in the top 16 bits
    uint16_t Alpha;
    uint16_t Gray16() const { return uint16_t(Gray >> 48); }
};

TGrayValue ReadGray(const void* pixel, const TFormatDescriptor& info)
{
    auto b = static_cast<const Byte*>(pixel);
    // Alpha starts opaque and is replaced for the two formats that store it. A format that is not
    // gray falls to the default case and gives black.
    TGrayValue g{0, 0xFFFF};
    switch (info.Format) {
    case TImageFormat::Gray8: g.Gray = uint64_t(Widen(b[0])) << 48; break;
    case TImageFormat::A8Gray8:
        g.Gray = uint64_t(Widen(b[0])) << 48;
        g.Alpha = Widen(b[1]);
        break;
    case TImageFormat::Gray16: g.Gray = uint64_t(Load<uint16_t>(b)) << 48; break;
    case TImageFormat::A16Gray16:
        g.Gray = uint64_t(Load<uint16_t>(b)) << 48;
        g.Alpha = Load<uint16_t>(b + 2);
        break;
    // Shifting by 32 puts the stored value into the top half of Gray, so Gray16 returns its upper
    // 16 bits. The narrower formats shift by 48 for the same alignment.
    case TImageFormat::Gray32: g.Gray = uint64_t(Load<uint32_t>(b)) << 32; break;
    case TImageFormat::Gray64: g.Gray = Load<uint64_t>(b); break;
    default: break;
    }
    return g;
}

// Takes the top bits of Gray that the format has room for, and drops alpha where it has none. A
// value that came from 8 or 16 bits has zeros below, so white from Gray8 reaches Gray64 as
// 0xFFFF000000000000.
void WriteGray(void* pixel, const TFormatDescriptor& info, TGrayValue g)
{
    auto b = static_cast<Byte*>(pixel);
    switch (info.Format) {
    case TImageFormat::Gray8: b[0] = Narrow(g.Gray16()); break;
    case TImageFormat::A8Gray8:
        b[0] = Narrow(g.Gray16());
        b[1] = Narrow(g.Alpha);
        break;
    case TImageFormat::Gray16: Store<uint16_t>(b, g.Gray16()); break;
    case TImageFormat::A16Gray16:
        Store<uint16_t>(b, g.Gray16());
        Store<uint16_t>(b + 2, g.Alpha);
        break;
    case TImageFormat::Gray32: Store<uint32_t>(b, uint32_t(g.Gray >> 32)); break;
    case TImageFormat::Gray64: Store<uint64_t>(b, g.Gray); break;
    default: break;
    }
}

TColorFPRec ReadFloat(const void* pixel, const TFormatDescriptor& info)
{
    auto b = static_cast<const Byte*>(pixel);
    // Single-channel formats fill R and leave green and blue at 0, with alpha 1.
    TColorFPRec c{0, 0, 0, 1.0f};
    // The pixel size alone picks the layout among the float formats: 4 is one 32-bit float, 16
    // four of them, 2 one half float and 8 four half floats. A new float format that shares a size
    // with one of these would need another test.
    switch (info.BytesPerPixel) {
    case 4: c.R = Load<float>(b); break;
    case 16: std::memcpy(&c, b, 16); break;
    case 2: c.R = Binary16ToFloat(Load<uint16_t>(b)); break;
    case 8:
        for (int i = 0; i < 4; ++i) c.Channel(i) = Binary16ToFloat(Load<uint16_t>(b + 2 * i));
        break;
    default: break;
    }
    if (!info.HasAlpha) c.A = 1.0f;
    if (info.SwapsRB) std::swap(c.R, c.B);
    return c;
}

// Counterpart of ReadFloat with the same choice by size. The 2- and 4-byte formats store the red
// channel and drop the others. Values are not clamped, so numbers above 1 or below 0 are kept as
// far as the format can hold them.
void WriteFloat(void* pixel, const TFormatDescriptor& info, TColorFPRec c)
{
    auto b = static_cast<Byte*>(pixel);
    if (info.SwapsRB) std::swap(c.R, c.B);
    switch (info.BytesPerPixel) {
    case 4: Store<float>(b, c.R); break;
    case 16: std::memcpy(b, &c, 16); break;
    case 2: Store<uint16_t>(b, FloatToBinary16(c.R)); break;
    case 8:
        for (int i = 0; i < 4; ++i) Store<uint16_t>(b + 2 * i, FloatToBinary16(c.Channel(i)));
        break;
    default: break;
    }
}

// Returns 16 bits rather than a byte so that a sum rounding above 255 is not wrapped before the
// caller limits it.
uint16_t GrayOf8(Byte r, Byte g, Byte b) { return uint16_t(RoundI(GrayConstR * r + GrayConstG * g + GrayConstB * b)); }

// Without a palette an indexed pixel reads as transparent black. The index is one byte and is not
// checked against a length, so the palette needs an entry for each index the pixels use.
TColor32Rec PaletteEntry(const TColor32Rec* palette, const void* pixel)
{
    return palette ? palette[*static_cast<const Byte*>(pixel)] : TColor32Rec{0, 0, 0, 0};
}

void StoreIndex(void* pixel, const TFormatDescriptor& info, const TColor32Rec* palette, TColor32Rec c)
{
    // The nearest entry is searched anew for each pixel, a scan over the palette. A result of -1,
    // for a missing palette or no match, turns into index 255 in the cast to Byte.
    int32_t idx = palette ? FindPaletteColor(palette, info.PaletteSize, c) : -1;
    *static_cast<Byte*>(pixel) = static_cast<Byte>(idx);
}

// ---- direct, byte and float32 families ------------------------------------------------------------

TColor32Rec DirectRead32(const void* p, const TFormatDescriptor&, const TColor32Rec*) { return Load<TColor32Rec>(p); }
void DirectWrite32(void* p, const TFormatDescriptor&, const TColor32Rec*, TColor32Rec c) { Store(p, c); }
TColorFPRec DirectReadFP(const void* p, const TFormatDescriptor&, const TColor32Rec*)
{
    // The record holds its channels in the order B, G, R, A, for bytes and floats alike, so the
    // braces list blue first.
    auto c = Load<TColor32Rec>(p);
    return {c.B * OneDiv8Bit, c.G * OneDiv8Bit, c.R * OneDiv8Bit, c.A * OneDiv8Bit};
}
// Scales to 0..255, rounds, then clamps, so 1.2 becomes 306 and is stored as 255, and -0.1 becomes
// 0.
void DirectWriteFP(void* p, const TFormatDescriptor&, const TColor32Rec*, TColorFPRec c)
{
    Store(p,
        TColor32Rec{ClampByte(RoundI(c.B * 255)), ClampByte(RoundI(c.G * 255)), ClampByte(RoundI(c.R * 255)),
            ClampByte(RoundI(c.A * 255))});
}

// Serves Gray8, A8Gray8, R8G8B8 and X8R8G8B8. The unused fourth byte of X8R8G8B8 is ignored and
// alpha reported as 255.
TColor32Rec ByteRead32(const void* p, const TFormatDescriptor& info, const TColor32Rec*)
{
    auto b = static_cast<const Byte*>(p);
    if (info.IsGray) return {b[0], b[0], b[0], info.HasAlpha ? b[1] : Byte(255)};
    return {b[0], b[1], b[2], 255};
}
// Colour written to a gray pixel is reduced by the weighted sum of GrayOf8. For X8R8G8B8 the
// fourth byte keeps what it held, since three bytes are stored.
void ByteWrite32(void* p, const TFormatDescriptor& info, const TColor32Rec*, TColor32Rec c)
{
    auto b = static_cast<Byte*>(p);
    if (info.IsGray) {
        if (info.HasAlpha) b[1] = c.A;
        b[0] = ClampByte(GrayOf8(c.R, c.G, c.B));
    } else {
        b[0] = c.B;
        b[1] = c.G;
        b[2] = c.R;
    }
}
TColorFPRec ByteReadFP(const void* p, const TFormatDescriptor& info, const TColor32Rec*)
{
    auto b = static_cast<const Byte*>(p);
    if (info.IsGray) {
        float g = b[0] * OneDiv8Bit;
        return {g, g, g, info.HasAlpha ? b[1] * OneDiv8Bit : 1.0f};
    }
    return {b[0] * OneDiv8Bit, b[1] * OneDiv8Bit, b[2] * OneDiv8Bit, 1.0f};
}
// Float version of ByteWrite32. The weighted gray is computed in float and rounded once, rather
// than from channels that were already rounded to bytes.
void ByteWriteFP(void* p, const TFormatDescriptor& info, const TColor32Rec*, TColorFPRec c)
{
    auto b = static_cast<Byte*>(p);
    if (info.IsGray) {
        if (info.HasAlpha) b[1] = ClampByte(RoundI(c.A * 255));
        b[0] = ClampByte(RoundI((GrayConstR * c.R + GrayConstG * c.G + GrayConstB * c.B) * 255));
    } else {
        b[0] = ClampByte(RoundI(c.B * 255));
        b[1] = ClampByte(RoundI(c.G * 255));
        b[2] = ClampByte(RoundI(c.R * 255));
    }
}

// ReadFloat already has the wanted form, so this skips the class tests of GenericReadPixelFP. The
// unused palette parameter keeps the signature that the descriptor's function pointer needs.
TColorFPRec Float32ReadFP(const void* p, const TFormatDescriptor& info, const TColor32Rec*)
{
    return ReadFloat(p, info);
}
void Float32WriteFP(void* p, const TFormatDescriptor& info, const TColor32Rec*, TColorFPRec c)
{
    WriteFloat(p, info, c);
}

// ---- the table ------------------------------------------------------------------------------------

TBitFieldLayout MakeLayout(Byte a, Byte r, Byte g, Byte b)
{
    // A width of 0 gives mask 0. Fields are placed from the lowest bit upwards as blue, green, red
    // and alpha, so each shift is the sum of the widths below it.
    auto mask = [](Byte bits) { return (uint32_t(1) << bits) - 1; };
    // The divisor is the largest value of the field, 31 for 5 bits. An absent field gets 1 instead
    // of 0 because ReadChannels16 divides by it.
    auto div = [](Byte bits) { return bits ? Byte((1u << bits) - 1) : Byte(1); };
    TBitFieldLayout l{};
    l.ABits = a;
    l.RBits = r;
    l.GBits = g;
    l.BBits = b;
    // For the widths 0, 5, 6, 5 this gives blue mask 0x1F at shift 0, green 0x7E0 at shift 5, red
    // 0xF800 at shift 11 and an alpha mask of 0.
    l.BMask = mask(b);
    l.GMask = mask(g) << b;
    l.RMask = mask(r) << (g + b);
    l.AMask = mask(a) << (r + g + b);
    l.AShift = Byte(r + g + b);
    l.RShift = Byte(g + b);
    l.GShift = b;
    l.BShift = 0;
    l.ADivisor = div(a);
    l.RDivisor = div(r);
    l.GDivisor = div(g);
    l.BDivisor = div(b);
    return l;
}

// Owns the layouts and descriptors, and Slots maps a format's numeric value to its descriptor.
// Slots and BitFields point into the object's own arrays, so a copy would still point at the
// original; the table has to stay where it was built.
struct TFormatTable {
    std::array<TBitFieldLayout, 7> Layouts;
    std::array<TFormatDescriptor, 34> Descriptors;
    std::array<const TFormatDescriptor*, HighestImageFormat + 1> Slots{};

    TFormatTable()
    {
        using F = TImageFormat;
        // The layout column of the rows below is an index into this array, so inserting an entry
        // in the middle shifts the meaning of those numbers.
        Layouts = {MakeLayout(0, 1, 1, 1), MakeLayout(0, 3, 3, 2), MakeLayout(0, 5, 6, 5), MakeLayout(1, 5, 5, 5),
            MakeLayout(4, 4, 4, 4), MakeLayout(0, 5, 5, 5), MakeLayout(0, 4, 4, 4)};
        // Chooses the four pixel accessors. ByteF, DirectF and Float32F have shorter paths, and
        // Generic tests the descriptor for each pixel. None is for block formats, whose pixels
        // have no address of their own and are reached through the decoded format.
        enum Family { Generic, ByteF, DirectF, Float32F, None };
        // flags: g a f p s i c
        struct Row {
            F f;
            const char* name;
            int bpp, ch, pal;
            const char* flags;
            F twin;
            int layout;
            Family fam;
            F dec;
        };
        // A block format has 0 bytes per pixel, since its size comes from whole blocks, and names
        // in its last column the plain format it decodes to. Twins must name each other, because
        // ChangeImageFormat checks both directions before it swaps channels in place.
        const Row rows[] = {
            {F::Index8, "Index8", 1, 1, 256, "ai", F::Unknown, -1, Generic, F::Unknown},
            {F::Gray8, "Gray8", 1, 1, 0, "g", F::Unknown, -1, ByteF, F::Unknown},
            {F::A8Gray8, "A8Gray8", 2, 2, 0, "ga", F::Unknown, -1, ByteF, F::Unknown},
            {F::Gray16, "Gray16", 2, 1, 0, "g", F::Unknown, -1, Generic, F::Unknown},
            {F::Gray32, "Gray32", 4, 1, 0, "g", F::Unknown, -1, Generic, F::Unknown},
            {F::Gray64, "Gray64", 8, 1, 0, "g", F::Unknown, -1, Generic, F::Unknown},
            {F::A16Gray16, "A16Gray16", 4, 2, 0, "ga", F::Unknown, -1, Generic, F::Unknown},
            {F::X5R1G1B1, "X5R1G1B1", 1, 3, 0, "p", F::Unknown, 0, Generic, F::Unknown},
            {F::R3G3B2, "R3G3B2", 1, 3, 0, "p", F::Unknown, 1, Generic, F::Unknown},
            {F::R5G6B5, "R5G6B5", 2, 3, 0, "p", F::Unknown, 2, Generic, F::Unknown},
            {F::A1R5G5B5, "A1R5G5B5", 2, 4, 0, "ap", F::Unknown, 3, Generic, F::Unknown},
            {F::A4R4G4B4, "A4R4G4B4", 2, 4, 0, "ap", F::Unknown, 4, Generic, F::Unknown},
            {F::X1R5G5B5, "X1R5G5B5", 2, 3, 0, "p", F::Unknown, 5, Generic, F::Unknown},
            {F::X4R4G4B4, "X4R4G4B4", 2, 3, 0, "p", F::Unknown, 6, Generic, F::Unknown},
            {F::R8G8B8, "R8G8B8", 3, 3, 0, "", F::Unknown, -1, ByteF, F::Unknown},
            {F::A8R8G8B8, "A8R8G8B8", 4, 4, 0, "a", F::Unknown, -1, DirectF, F::Unknown},
            {F::X8R8G8B8, "X8R8G8B8", 4, 3, 0, "", F::Unknown, -1, ByteF, F::Unknown},
            {F::R16G16B16, "R16G16B16", 6, 3, 0, "", F::B16G16R16, -1, Generic, F::Unknown},
            {F::A16R16G16B16, "A16R16G16B16", 8, 4, 0, "a", F::A16B16G16R16, -1, Generic, F::Unknown},
            {F::B16G16R16, "B16G16R16", 6, 3, 0, "s", F::R16G16B16, -1, Generic, F::Unknown},
            {F::A16B16G16R16, "A16B16G16R16", 8, 4, 0, "as", F::A16R16G16B16, -1, Generic, F::Unknown},
            {F::R32F, "R32F", 4, 1, 0, "f", F::Unknown, -1, Float32F, F::Unknown},
            {F::A32R32G32B32F, "A32R32G32B32F", 16, 4, 0, "af", F::A32B32G32R32F, -1, Float32F, F::Unknown},
            {F::A32B32G32R32F, "A32B32G32R32F", 16, 4, 0, "afs", F::A32R32G32B32F, -1, Float32F, F::Unknown},
            {F::R16F, "R16F", 2, 1, 0, "f", F::Unknown, -1, Generic, F::Unknown},
            {F::A16R16G16B16F, "A16R16G16B16F", 8, 4, 0, "af", F::A16B16G16R16F, -1, Generic, F::Unknown},
            {F::A16B16G16R16F, "A16B16G16R16F", 8, 4, 0, "afs", F::A16R16G16B16F, -1, Generic, F::Unknown},
            {F::DXT1, "DXT1", 0, 4, 0, "ac", F::Unknown, -1, None, F::A8R8G8B8},
            {F::DXT3, "DXT3", 0, 4, 0, "ac", F::Unknown, -1, None, F::A8R8G8B8},
            {F::DXT5, "DXT5", 0, 4, 0, "ac", F::Unknown, -1, None, F::A8R8G8B8},
            {F::BTC, "BTC", 0, 1, 0, "c", F::Unknown, -1, None, F::Gray8},
            {F::ATI1N, "ATI1N", 0, 1, 0, "c", F::Unknown, -1, None, F::Gray8},
            {F::ATI2N, "ATI2N", 0, 2, 0, "c", F::Unknown, -1, None, F::A8R8G8B8},
        };
        size_t i = 0;
        for (const Row& r : rows) {
            TFormatDescriptor& d = Descriptors[i++];
            // The letters mean gray, alpha, float, packed, swapped red and blue, indexed and block
            // compressed, as the tests below read them. "afs" thus marks a float format with alpha
            // that stores red first.
            std::string fl = r.flags;
            auto has = [&](char c) { return fl.find(c) != std::string::npos; };
            d.Format = r.f;
            d.Name = r.name;
            d.BytesPerPixel = r.bpp;
            d.ChannelCount = r.ch;
            d.PaletteSize = r.pal;
            d.IsGray = has('g');
            d.HasAlpha = has('a');
            d.IsFloat = has('f');
            d.IsPacked = has('p');
            d.SwapsRB = has('s');
            d.IsIndexed = has('i');
            d.IsBlockCompressed = has('c');
            d.SwappedTwin = r.twin;
            d.BitFields = r.layout >= 0 ? &Layouts[size_t(r.layout)] : nullptr;
            d.DecodedFormat = r.dec;
            // Only the addresses are stored here. PixelDataSize looks its format up through Table,
            // so calling it before this constructor ends would re-enter the initialisation of the
            // static table.
            d.DataSize = d.IsBlockCompressed ? BlockDataSize : PixelDataSize;
            d.AdjustDimensions = d.IsBlockCompressed ? BlockAdjust : PixelAdjust;
            switch (r.fam) {
            case DirectF:
                d.ReadPixel32 = DirectRead32;
                d.WritePixel32 = DirectWrite32;
                d.ReadPixelFP = DirectReadFP;
                d.WritePixelFP = DirectWriteFP;
                break;
            case ByteF:
                d.ReadPixel32 = ByteRead32;
                d.WritePixel32 = ByteWrite32;
                d.ReadPixelFP = ByteReadFP;
                d.WritePixelFP = ByteWriteFP;
                break;
            case Float32F:
                // The 32-bit colour access of these formats goes through the generic functions,
                // whose float branch scales by 255 and clamps.
                d.ReadPixel32 = GenericReadPixel32;
                d.WritePixel32 = GenericWritePixel32;
                d.ReadPixelFP = Float32ReadFP;
                d.WritePixelFP = Float32WriteFP;
                break;
            case Generic:
                d.ReadPixel32 = GenericReadPixel32;
                d.WritePixel32 = GenericWritePixel32;
                d.ReadPixelFP = GenericReadPixelFP;
                d.WritePixelFP = GenericWritePixelFP;
                break;
            case None: break;
            }
            // The slot comes from the enum value, not from the row's position, so rows can be
            // reordered. A value without a row keeps a null slot and counts as unsupported.
            Slots[size_t(r.f)] = &d;
        }
        // Value 1 shares the descriptor of A8R8G8B8. The Format field found through it is
        // therefore A8R8G8B8, not the value that was asked for.
        Slots[1] = Slots[size_t(F::A8R8G8B8)];
    }
};

const TFormatTable& Table()
{
    // Built on the first call; the language makes this initialisation happen once even when
    // threads arrive together. The table is const, so later reads need no lock.
    static const TFormatTable table;
    return table;
}

int64_t PixelDataSize(TImageFormat format, int32_t width, int32_t height)
{
    const TFormatDescriptor* d = GetFormatDescriptor(format);
    // The product is widened to 64 bits first: 50000 x 50000 pixels of 4 bytes are 10,000,000,000
    // bytes, far beyond int32_t. An unknown format gives 0, which NewImage treats as nothing to
    // allocate.
    return d ? int64_t(width) * height * d->BytesPerPixel : 0;
}

} // namespace

// ---- descriptors ----------------------------------------------------------------------------------

const TFormatDescriptor* GetFormatDescriptor(TImageFormat format)
{
    auto v = static_cast<int32_t>(format);
    // The range test must come before the array access, since a format value can come from a cast
    // or an uninitialised record. Within the range the result may still be null.
    if (v < 0 || v > HighestImageFormat) return nullptr;
    return Table().Slots[size_t(v)];
}

bool IsFormatValid(TImageFormat format) { return GetFormatDescriptor(format) != nullptr; }

bool QueryFormatInfo(TImageFormat format, TFormatDescriptor& info)
{
    const TFormatDescriptor* d = GetFormatDescriptor(format);
    // The caller's record is overwritten on failure as well, so it does not keep the details of an
    // earlier format.
    info = d ? *d : TFormatDescriptor{};
    return d != nullptr;
}

std::string FormatNameOf(TImageFormat format)
{
    const TFormatDescriptor* d = GetFormatDescriptor(format);
    // An unknown format yields a phrase instead of an empty string, so that error texts can call
    // this for whatever value they were given.
    return d ? std::string(d->Name).substr(0, 16) : std::string("Unknown and unsupported format");
}

// ---- errors -------------------------------------------------------------------------------------

void RaiseImagingError(std::string_view messageTemplate, std::initializer_list<fmx::TVarRec> args)
{
    std::string tmpl(messageTemplate);
    // Called from a catch block, this finds the exception being handled and adds its text to the
    // new one; outside a handler there is none and just the formatted message is thrown.
    // Rethrowing locally is the way to reach the message of an exception held by pointer.
    if (std::exception_ptr current = std::current_exception()) {
        std::string inner;
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            inner = e.what();
        } catch (...) {
            inner = "unknown exception";
        }
        // The inner text is appended after formatting so that a '%' in it is kept as it is.
        throw EImagingError(fmx::Format(tmpl, args) + " Exception Message: " + inner);
    }
    throw EImagingError(fmx::Format(tmpl, args));
}

// ---- image life cycle -----------------------------------------------------------------------------

namespace {

bool NewImage(int32_t width, int32_t height, TImageFormat format, TImageData& image, bool zeroFill)
{
    // These checks run before the try block and before the target is released, so a wrong argument
    // leaves the image as it was.
    if (width < 1 || height < 1) PreconditionFailed("image width and height must be at least 1");
    if (format == TImageFormat::Default) format = TImageFormat::A8R8G8B8;
    const TFormatDescriptor* d = GetFormatDescriptor(format);
    if (!d) PreconditionFailed("image format must be valid");
    try {
        // The old content is released before the limits are checked, so a request that fails later
        // still leaves the target empty. The image must not share its pixels with a record that is
        // still in use.
        ReleaseImage(image);
        int32_t w = width, h = height;
        // Block formats round the dimensions up, and the rounded values are the ones stored:
        // asking for 5 x 7 in DXT1 gives an 8 x 8 image. Callers should read Width and Height
        // back.
        d->AdjustDimensions(format, w, h);
        int64_t size = d->DataSize(format, w, h);
        // The test works on the 64-bit size and has to pass before the size is narrowed to the
        // int32_t field below.
        if (w > MaxImageDimension || h > MaxImageDimension || size > MaxImageBytes)
            throw EImagingError(fmx::Format("image of %d x %d exceeds the library's limits", {width, height}));
        if (size <= 0) {
            image = TImageData{};
            return false;
        }
        // Memory that the caller overwrites whole needs no zeros; a big buffer asks for huge
        // pages, since its page faults cost more than filling it. Either is std::free's.
        void* bits =
            zeroFill ? std::calloc(size_t(size), 1) : fmx::AllocateLargeBlock(size_t(size), fmx::ScratchBlockThreshold);
        if (!bits) throw EImagingError("out of memory");
        TColor32Rec* pal = nullptr;
        if (d->PaletteSize > 0) {
            // Entries start as zero, which is transparent black, also when the pixels themselves
            // are left unfilled for overwriting. If this allocation fails, the pixel buffer has to
            // be freed by hand, since no record owns it yet.
            pal = static_cast<TColor32Rec*>(std::calloc(size_t(d->PaletteSize), 4));
            if (!pal) {
                std::free(bits);
                throw EImagingError("out of memory");
            }
        }
        image.Width = w;
        image.Height = h;
        image.Format = format;
        image.Size = static_cast<int32_t>(size);
        image.Bits = bits;
        image.Palette = pal;
        return IsImageValid(image);
    } catch (...) {
        RaiseImagingError("Error while creating image data with params: Width=%d Height=%d Format=%s.",
            {width, height, FormatNameOf(format)});
    }
}

} // namespace

bool AllocateImage(int32_t width, int32_t height, TImageFormat format, TImageData& image)
{
    return NewImage(width, height, format, image, true);
}

// The pixels hold indeterminate data until the caller has written the whole buffer. A palette, if
// the format has one, is still zeroed.
bool AllocateImageForOverwrite(int32_t width, int32_t height, TImageFormat format, TImageData& image)
{
    return NewImage(width, height, format, image, false);
}

bool IsImageValid(const TImageData& image)
{
    auto v = static_cast<int32_t>(image.Format);
    if (v < 0 || v > HighestImageFormat) return false;
    const TFormatDescriptor* d = GetFormatDescriptor(image.Format);
    if (!d || !d->DataSize || image.Width < 1 || image.Height < 1 || !image.Bits) return false;
    // The stored size must equal the one computed from format and dimensions. Changing Width,
    // Height or Format without keeping Size in step therefore makes the image invalid, and
    // ReleaseImage would no longer free its buffer.
    return d->DataSize(image.Format, image.Width, image.Height) == image.Size;
}

bool AreImagesValid(const TDynImageDataArray& images)
{
    // An empty array counts as invalid, so callers can go on to use the first image without
    // another test.
    if (images.empty()) return false;
    for (const TImageData& img : images)
        if (!IsImageValid(img)) return false;
    return true;
}

void ReleaseImage(TImageData& image)
{
    // Memory is freed only when the record is consistent; otherwise the pointers are dropped
    // without being passed to free. Bits and Palette must come from the malloc family. Resetting
    // the record makes a second call harmless, as an empty record is not valid.
    if (IsImageValid(image)) {
        std::free(image.Bits);
        std::free(image.Palette);
    }
    image = TImageData{};
}

void ReleaseImageArray(TDynImageDataArray& images)
{
    for (TImageData& img : images) ReleaseImage(img);
    images.clear();
}

bool DuplicateImage(const TImageData& source, TImageData& target)
{
    if (!IsImageValid(source)) return false;
    try {
        // A separate record that points at the source's own pixels is reset without freeing, since
        // releasing it would destroy the data about to be copied. An independent valid target
        // gives up its old buffer here, before the new one is allocated.
        if (!IsImageValid(target) || target.Bits == source.Bits)
            target = TImageData{};
        else
            ReleaseImage(target);
        const TFormatDescriptor* d = GetFormatDescriptor(source.Format);
        void* bits = std::malloc(size_t(source.Size));
        if (!bits) throw EImagingError("out of memory");
        std::memcpy(bits, source.Bits, size_t(source.Size));
        TColor32Rec* pal = nullptr;
        if (d->PaletteSize > 0) {
            // Zeroed first so that the entries are defined even when an indexed source comes
            // without a palette.
            pal = static_cast<TColor32Rec*>(std::calloc(size_t(d->PaletteSize), 4));
            if (!pal) {
                std::free(bits);
                throw EImagingError("out of memory");
            }
            if (source.Palette) std::memcpy(pal, source.Palette, size_t(d->PaletteSize) * 4);
        }
        target.Width = source.Width;
        target.Height = source.Height;
        target.Format = source.Format;
        target.Size = source.Size;
        target.Bits = bits;
        target.Palette = pal;
        return true;
    } catch (...) {
        RaiseImagingError("Error while cloning image. %s", {DescribeImage(source)});
    }
}

std::string DescribeImage(const TImageData& image)
{
    // An invalid image gets a different text that prints no more than its address, so error
    // handlers can call this on a record in whatever state the failure left it.
    if (!IsImageValid(image))
        return fmx::Format("Access violation encountered when getting info on image at address %p.",
            {static_cast<const void*>(&image)});
    double size = image.Size;
    const char* unit = "B";
    // Sizes up to 8192 are given in bytes; 10000 bytes are shown as 9 KiB.
    if (image.Size > 8192) {
        size = image.Size / 1024; // NOLINT(bugprone-integer-division): whole KiB, as the text gives them
        unit = "KiB";
    }
    return fmx::Format(
        "Image @%p info: Width = %dpx, Height = %dpx, Format = %s, Size = %.0n %s, Bits @%p, Palette @%p.",
        {static_cast<const void*>(&image), image.Width, image.Height, FormatNameOf(image.Format), size, unit,
            static_cast<const void*>(image.Bits), static_cast<const void*>(image.Palette)});
}

// ---- half floats ----------------------------------------------------------------------------------

float Binary16ToFloat(uint16_t value)
{
    uint32_t sign = uint32_t(value >> 15) << 31;
    uint32_t exp = (value >> 10) & 31;
    uint32_t mant = value & 0x3FF;
    uint32_t bits;
    // Exponent 0 means zero or a subnormal number. Zero keeps its sign bit.
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {
            // A subnormal half has no leading 1, but as a float it is a normal number. Shifting
            // brings the leading bit to position 10 while e counts down: a mantissa of 1 takes ten
            // shifts, e ends at -9, and the exponent field 103 gives 2^-24.
            int e = 1;
            while (!(mant & 0x400)) {
                mant <<= 1;
                --e;
            }
            // The leading 1 is implied in a float, so it is removed before the mantissa is stored.
            mant &= 0x3FF;
            bits = sign | uint32_t(e + 112) << 23 | mant << 13;
        }
    } else if (exp == 31) {
        // Exponent 31 is infinity when the mantissa is 0 and NaN otherwise. Copying the mantissa
        // keeps the two apart.
        bits = sign | 0x7F800000u | mant << 13;
    } else {
        // 112 is the difference between the float bias 127 and the half bias 15. For 1.0, stored
        // as 0x3C00, the exponent 15 becomes 127.
        bits = sign | (exp + 112) << 23 | mant << 13;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint16_t FloatToBinary16(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    uint32_t sign = (bits >> 16) & 0x8000;
    int32_t fexp = int32_t((bits >> 23) & 0xFF);
    // The exponent in half terms. Values 1 to 30 are normal halves, 0 and below are subnormal or
    // vanish, and 31 and above overflow to infinity or come from an infinity or NaN.
    int32_t e = fexp - 112;
    uint32_t m = bits & 0x7FFFFF;
    // Stops at 29 because rounding may raise the exponent by one: 30 is still a finite half,
    // whereas 31 would need the overflow test at the end.
    if (e > 0 && e < 30) {
        // Adds half of the last kept bit, so the shift by 13 rounds to nearest with ties away from
        // zero. If the mantissa overflows, as for a value just below 2.0, it becomes 0 and the
        // exponent goes up by one.
        m += 0x1000;
        if (m & 0x800000) {
            m = 0;
            ++e;
        }
        return uint16_t(sign | uint32_t(e) << 10 | m >> 13);
    }
    if (bits == 0) return 0;
    if (e <= 0) {
        // Below this the value is too small even for the subnormal range, and the result is plain
        // zero without a sign.
        if (e < -10) return 0;
        // Makes the implied leading 1 explicit before shifting, since a subnormal half stores it
        // as an ordinary bit. For 2^-24, e is -9, the shift is 10, and the result is the mantissa
        // 1.
        m |= 0x800000;
        m >>= (1 - e);
        // Bit 12 is the first one to be dropped, so it decides the rounding. A carry out of the
        // mantissa lands in the exponent field and correctly gives the smallest normal half.
        if (m & 0x1000) m += 0x2000;
        return uint16_t(sign | m >> 13);
    }
    if (fexp == 255) {
        if (m == 0) return uint16_t(sign | 0x7C00);
        // A NaN whose set bits all lie in the 13 dropped ones would end with mantissa 0 and read
        // as infinity, hence the substitute 0x200.
        uint32_t nm = m >> 13;
        return uint16_t(sign | 0x7C00 | (nm ? nm : 0x200)); // a NaN stays a NaN
    }
    // Only exponents of 30 and up arrive here. 65504 keeps exponent 30 and gives 0x7BFF, the
    // largest finite half; 65520 carries out of the mantissa, reaches exponent 31 and becomes
    // infinity.
    if (m & 0x1000) m += 0x2000;
    if (m & 0x800000) {
        m = 0;
        ++e;
    }
    if (e > 30) return uint16_t(sign | 0x7C00);
    return uint16_t(sign | uint32_t(e) << 10 | m >> 13);
}

// ---- palettes -------------------------------------------------------------------------------------

int32_t FindPaletteColor(const TColor32Rec* palette, int32_t entries, TColor32Rec color)
{
    if (!palette) PreconditionFailed("palette must not be null");
    // Looks for an exact match first, so the distance search runs only for colours that the
    // palette lacks. Duplicate entries resolve to the lowest index.
    for (int32_t i = 0; i < entries; ++i)
        if (palette[i] == color) return i;
    // 1020 is the largest possible distance, four channels of 255. An entry has to be strictly
    // closer to be chosen, so ties go to the lower index, and -1 remains when the palette has no
    // entries or each one is exactly 1020 away.
    int32_t best = 1020, result = -1;
    for (int32_t i = 0; i < entries; ++i) {
        const TColor32Rec& p = palette[i];
        int32_t d = std::abs(int32_t(p.R) - color.R);
        // The distance only grows as channels are added, so an entry already worse than the best
        // is dropped early without changing the result.
        if (d > best) continue;
        d += std::abs(int32_t(p.G) - color.G);
        if (d > best) continue;
        d += std::abs(int32_t(p.B) - color.B);
        if (d > best) continue;
        d += std::abs(int32_t(p.A) - color.A);
        if (d < best) {
            best = d;
            result = i;
        }
    }
    return result;
}

void FillGrayPalette(TColor32Rec* palette, int32_t entries)
{
    if (!palette) PreconditionFailed("palette must not be null");
    // Entry i is opaque gray i, which lets ConvertPixels store Gray8 values directly as Index8
    // indices. Past 256 entries the ramp would start again at 0, as i is cut to a byte.
    for (int32_t i = 0; i < entries; ++i) palette[i] = {Byte(i), Byte(i), Byte(i), 255};
}

void ExchangePaletteChannels(TColor32Rec* palette, int32_t entries, int32_t channel1, int32_t channel2)
{
    if (!palette) PreconditionFailed("palette must not be null");
    // Channel indices follow the record's order: 0 is blue, 1 green, 2 red and 3 alpha. Equal
    // indices are accepted and change nothing.
    if (channel1 < 0 || channel1 > 3 || channel2 < 0 || channel2 > 3)
        PreconditionFailed("channel index must be 0 to 3");
    for (int32_t i = 0; i < entries; ++i) std::swap(palette[i].Channel(channel1), palette[i].Channel(channel2));
}

// ---- generic accessors ----------------------------------------------------------------------------

TColor32Rec GenericReadPixel32(const void* pixel, const TFormatDescriptor& info, const TColor32Rec* palette)
{
    auto b = static_cast<const Byte*>(pixel);
    // The two direct byte formats are answered first. After them come the float, gray and indexed
    // classes, and what is left is read as channels by ReadChannels16.
    if (info.Format == TImageFormat::A8R8G8B8) return Load<TColor32Rec>(b);
    if (info.Format == TImageFormat::R8G8B8) return {b[0], b[1], b[2], 255};
    if (info.IsFloat) {
        TColorFPRec f = ReadFloat(pixel, info);
        return {ClampByte(RoundI(f.B * 255)), ClampByte(RoundI(f.G * 255)), ClampByte(RoundI(f.R * 255)),
            ClampByte(RoundI(f.A * 255))};
    }
    if (info.IsGray) {
        TGrayValue g = ReadGray(pixel, info);
        Byte v = Narrow(g.Gray16());
        return {v, v, v, Narrow(g.Alpha)};
    }
    if (info.IsIndexed) return PaletteEntry(palette, pixel);
    TChannel16Rec c = ReadChannels16(pixel, info);
    return {Narrow(c.B), Narrow(c.G), Narrow(c.R), Narrow(c.A)};
}

void GenericWritePixel32(void* pixel, const TFormatDescriptor& info, const TColor32Rec* palette, TColor32Rec color)
{
    auto b = static_cast<Byte*>(pixel);
    if (info.Format == TImageFormat::A8R8G8B8) {
        Store(b, color);
        return;
    }
    if (info.Format == TImageFormat::R8G8B8) {
        b[0] = color.B;
        b[1] = color.G;
        b[2] = color.R;
        return;
    }
    if (info.IsFloat) {
        WriteFloat(
            pixel, info, {color.B * OneDiv8Bit, color.G * OneDiv8Bit, color.R * OneDiv8Bit, color.A * OneDiv8Bit});
        return;
    }
    if (info.IsGray) {
        // Limits the rounded sum to 255 before scaling to 16 bits, because a larger one would wrap
        // when cut to uint16_t: 256 * 65535 / 255 is 65792.
        uint16_t g16 = uint16_t(std::min<uint32_t>(GrayOf8(color.R, color.G, color.B), 255) * 65535 / 255);
        WriteGray(pixel, info, {uint64_t(g16) << 48, Widen(color.A)});
        return;
    }
    if (info.IsIndexed) {
        StoreIndex(pixel, info, palette, color);
        return;
    }
    WriteChannels16(pixel, info, {Widen(color.B), Widen(color.G), Widen(color.R), Widen(color.A)});
}

TColorFPRec GenericReadPixelFP(const void* pixel, const TFormatDescriptor& info, const TColor32Rec* palette)
{
    // Float pixels are returned as stored, so values may lie outside 0..1. The other classes give
    // results scaled from their integer range.
    if (info.IsFloat) return ReadFloat(pixel, info);
    if (info.IsGray) {
        TGrayValue g = ReadGray(pixel, info);
        float v = g.Gray16() * OneDiv16Bit;
        return {v, v, v, g.Alpha * OneDiv16Bit};
    }
    if (info.IsIndexed) {
        TColor32Rec c = PaletteEntry(palette, pixel);
        return {c.B * OneDiv8Bit, c.G * OneDiv8Bit, c.R * OneDiv8Bit, c.A * OneDiv8Bit};
    }
    TChannel16Rec c = ReadChannels16(pixel, info);
    return {c.B * OneDiv16Bit, c.G * OneDiv16Bit, c.R * OneDiv16Bit, c.A * OneDiv16Bit};
}

// Float targets receive the colour unclamped; for the integer classes it is scaled, rounded and
// limited to the range of a channel.
void GenericWritePixelFP(void* pixel, const TFormatDescriptor& info, const TColor32Rec* palette, TColorFPRec c)
{
    if (info.IsFloat) {
        WriteFloat(pixel, info, c);
        return;
    }
    if (info.IsGray) {
        uint16_t g16 = ClampWord(RoundI((GrayConstR * c.R + GrayConstG * c.G + GrayConstB * c.B) * 65535));
        WriteGray(pixel, info, {uint64_t(g16) << 48, ClampWord(RoundI(c.A * 65535))});
        return;
    }
    if (info.IsIndexed) {
        // Palette entries have 8 bits per channel, so the colour is reduced to bytes before the
        // nearest entry is searched. Clamp01 also turns a NaN into 0 ahead of the integer cast.
        StoreIndex(pixel, info, palette,
            {ClampByte(RoundI(Clamp01(c.B) * 255)), ClampByte(RoundI(Clamp01(c.G) * 255)),
                ClampByte(RoundI(Clamp01(c.R) * 255)), ClampByte(RoundI(Clamp01(c.A) * 255))});
        return;
    }
    WriteChannels16(pixel, info,
        {ClampWord(RoundI(c.B * 65535)), ClampWord(RoundI(c.G * 65535)), ClampWord(RoundI(c.R * 65535)),
            ClampWord(RoundI(c.A * 65535))});
}

// ---- median-cut quantiser -------------------------------------------------------------------------

namespace {

// One distinct colour and how often it occurred. Next first chains the nodes of a hash bucket and
// is then reused to chain the nodes of a box.
struct TColorNode {
    TColor32Rec Color;
    uint32_t Count;
    TColorNode* Next;
};

// A group of colours that ends up as one palette entry. The bounds enclose the colours in List,
// and Total counts pixels rather than distinct colours.
struct TColorBox {
    int32_t AMin, AMax, RMin, RMax, GMin, GMax, BMin, BMax;
    uint64_t Total;
    TColor32Rec Average;
    TColorNode* List;
};

// All the quantiser's state for one run; nodes come from one arena freed with it.
class TMedianCut
{
public:
    // The mask drops low bits of each channel so that nearly equal colours share a node. There are
    // 32768 buckets, matching the 0x7FFF that Add applies to its hash.
    explicit TMedianCut(Byte mask) : FMask(mask), FBuckets(32768, nullptr) { }

    void Add(TColor32Rec c)
    {
        c = {Byte(c.B & FMask), Byte(c.G & FMask), Byte(c.R & FMask), Byte(c.A & FMask)};
        // The reference lets a new node be put at the head of its bucket. The weighted sum can
        // reach 190 * 255 = 48450, so it has to be masked to stay inside the table.
        TColorNode*& head = FBuckets[(c.A + 11 * c.B + 59 * c.R + 119 * c.G) & 0x7FFF];
        for (TColorNode* n = head; n; n = n->Next)
            if (n->Color == c) {
                ++n->Count;
                return;
            }
        FNodes.push_back(std::make_unique<TColorNode>(TColorNode{c, 1, head}));
        head = FNodes.back().get();
    }

    // Puts the collected colours into one box and splits the widest box until there are maxColors
    // of them or none can be split, then writes each box's average as a palette entry. The palette
    // needs room for maxColors entries. Without colours it returns early and leaves the palette
    // untouched.
    void Reduce(int32_t maxColors, TColor32Rec* palette)
    {
        if (FNodes.empty()) return;
        TColorBox first{};
        first.List = nullptr;
        // Relinks the nodes from the buckets into one list. The buckets are null afterwards, which
        // matters because the nodes are freed further down.
        for (TColorNode*& head : FBuckets) {
            while (head) {
                TColorNode* n = head;
                head = n->Next;
                n->Next = first.List;
                first.List = n;
            }
        }
        Recompute(first);
        FBoxes.push_back(first);
        while (int32_t(FBoxes.size()) < maxColors) {
            int64_t bestValue = 0;
            size_t best = 0;
            for (size_t i = 0; i < FBoxes.size(); ++i) {
                int64_t v = Widest(FBoxes[i]);
                if (v > bestValue) {
                    bestValue = v;
                    best = i;
                }
            }
            // The widest spread is 0 when each box holds a single colour. Splitting would then
            // create an empty box, so the loop ends with fewer entries than allowed.
            if (bestValue == 0) break;
            Split(best, bestValue);
        }
        for (TColorBox& box : FBoxes) {
            // Weights each colour by its pixel count, so frequent colours pull the average towards
            // them: three pixels of red 100 and one of red 200 give 500 / 4 = 125.
            uint64_t s[4] = {};
            for (TColorNode* n = box.List; n; n = n->Next)
                for (int k = 0; k < 4; ++k) s[k] += uint64_t(n->Count) * n->Color.Channel(k);
            uint64_t t = box.Total ? box.Total : 1;
            box.Average = {Byte(s[0] / t), Byte(s[1] / t), Byte(s[2] / t), Byte(s[3] / t)};
            box.List = nullptr;
            // Colours were masked when collected, but Map receives them unmasked. The bounds are
            // widened to take the dropped bits back in: with mask 0xF8 an upper bound of 0xF0
            // becomes 0xF7, so a pixel value of 0xF5 still falls inside.
            auto lo = [&](int32_t& v) { v &= FMask; };
            auto hi = [&](int32_t& v) { v = (v & FMask) + (FMask ^ 0xFF); };
            lo(box.AMin);
            lo(box.RMin);
            lo(box.GMin);
            lo(box.BMin);
            hi(box.AMax);
            hi(box.RMax);
            hi(box.GMax);
            hi(box.BMax);
        }
        // No box refers to a node any more, as the lists were cleared above; Map needs just the
        // bounds.
        FNodes.clear();
        // Orders the boxes by pixel count, largest first. This has to come before the palette is
        // written, because Map returns positions in this same order.
        for (size_t j = 0; j < FBoxes.size(); ++j) {
            size_t m = j;
            for (size_t k = j + 1; k < FBoxes.size(); ++k)
                if (FBoxes[k].Total > FBoxes[m].Total) m = k;
            std::swap(FBoxes[j], FBoxes[m]);
        }
        // Unused entries are filled with opaque black, so the palette is fully defined even for
        // images with few colours.
        for (int32_t i = 0; i < maxColors; ++i)
            palette[i] = size_t(i) < FBoxes.size() ? FBoxes[size_t(i)].Average : TColor32Rec{0, 0, 0, 255};
    }

    // Returns the first box whose bounds hold the colour. One outside them all gets index 0, the
    // box with the largest pixel count.
    int32_t Map(TColor32Rec c) const
    {
        for (size_t i = 0; i < FBoxes.size(); ++i) {
            const TColorBox& b = FBoxes[i];
            if (c.A >= b.AMin && c.A <= b.AMax && c.R >= b.RMin && c.R <= b.RMax && c.G >= b.GMin && c.G <= b.GMax &&
                c.B >= b.BMin && c.B <= b.BMax)
                return int32_t(i);
        }
        return 0;
    }

private:
    static int64_t Widest(const TColorBox& b)
    {
        // Weights the spread of each channel, so equal spreads do not count equally. A green
        // spread of 10 scores 12020, which beats a red spread of 19 at 11628 but not one of 20 at
        // 12240.
        return std::max({int64_t(b.AMax - b.AMin) * 1024, int64_t(b.RMax - b.RMin) * 612,
            int64_t(b.GMax - b.GMin) * 1202, int64_t(b.BMax - b.BMin) * 234});
    }

    static void Recompute(TColorBox& b)
    {
        // Starts from impossible bounds, so the first colour sets both ends. The list must not be
        // empty, or these values would remain.
        b.AMin = b.RMin = b.GMin = b.BMin = 256;
        b.AMax = b.RMax = b.GMax = b.BMax = -1;
        b.Total = 0;
        for (TColorNode* n = b.List; n; n = n->Next) {
            const TColor32Rec& c = n->Color;
            b.AMin = std::min<int32_t>(b.AMin, c.A);
            b.AMax = std::max<int32_t>(b.AMax, c.A);
            b.RMin = std::min<int32_t>(b.RMin, c.R);
            b.RMax = std::max<int32_t>(b.RMax, c.R);
            b.GMin = std::min<int32_t>(b.GMin, c.G);
            b.GMax = std::max<int32_t>(b.GMax, c.G);
            b.BMin = std::min<int32_t>(b.BMin, c.B);
            b.BMax = std::max<int32_t>(b.BMax, c.B);
            b.Total += n->Count;
        }
    }

    void Split(size_t index, int64_t value)
    {
        TColorBox& box = FBoxes[index];
        int channel; // index into TColor32Rec
        int32_t cut;
        // Finds the channel again by comparing its weighted spread with the value Widest returned,
        // so the factors here must match those there. On a tie alpha wins, then red, then green.
        if (int64_t(box.AMax - box.AMin) * 1024 == value) {
            channel = 3;
            // Cuts at the middle of the range, not at the median pixel. The spread is above 0, so
            // the cut lies below the maximum and both halves receive at least one colour: with 10
            // and 11 the cut is 10.
            cut = (box.AMax + box.AMin) >> 1;
        } else if (int64_t(box.RMax - box.RMin) * 612 == value) {
            channel = 2;
            cut = (box.RMax + box.RMin) >> 1;
        } else if (int64_t(box.GMax - box.GMin) * 1202 == value) {
            channel = 1;
            cut = (box.GMax + box.GMin) >> 1;
        } else {
            channel = 0;
            cut = (box.BMax + box.BMin) >> 1;
        }
        TColorNode* list = box.List;
        TColorBox keep{}, moved{};
        keep.List = moved.List = nullptr;
        while (list) {
            // Moves the node to the front of its new list. The next pointer has to be read first,
            // since it is overwritten here.
            TColorNode* n = list;
            list = n->Next;
            TColorNode*& dst = n->Color.Channel(channel) <= cut ? keep.List : moved.List;
            n->Next = dst;
            dst = n;
        }
        Recompute(keep);
        Recompute(moved);
        // The lower half takes the old place and the upper one is appended. Appending may move the
        // vector's storage, so the reference taken at the top must not be used after that.
        FBoxes[index] = keep;
        FBoxes.push_back(moved);
    }

    Byte FMask;
    std::vector<TColorNode*> FBuckets;
    std::vector<std::unique_ptr<TColorNode>> FNodes;
    std::vector<TColorBox> FBoxes;
};

} // namespace

// Runs the steps selected by the flags over a row of pixels. The collected colours live for one
// call, so steps that build on each other have to be passed together.
void QuantizeMedianCut(int32_t pixelCount, const void* src, void* dst, const TFormatDescriptor& srcInfo,
    const TFormatDescriptor& dstInfo, int32_t maxColors, Byte channelMask, TColor32Rec* palette, int32_t steps)
{
    // At least 2 colours are produced, so the palette must have room for two entries even when
    // fewer are asked for.
    maxColors = std::clamp(maxColors, 2, 4096);
    if (srcInfo.IsIndexed || srcInfo.IsBlockCompressed) PreconditionFailed("quantiser source must have direct pixels");
    TMedianCut cut(channelMask);
    auto s = static_cast<const Byte*>(src);
    if (steps & qsAddColors)
        for (int32_t i = 0; i < pixelCount; ++i)
            cut.Add(GenericReadPixel32(s + int64_t(i) * srcInfo.BytesPerPixel, srcInfo, nullptr));
    if ((steps & qsReduce) && palette) cut.Reduce(maxColors, palette);
    if (steps & qsMap) {
        auto d = static_cast<Byte*>(dst);
        for (int32_t i = 0; i < pixelCount; ++i) {
            int32_t idx = cut.Map(GenericReadPixel32(s + int64_t(i) * srcInfo.BytesPerPixel, srcInfo, nullptr));
            Byte* p = d + int64_t(i) * dstInfo.BytesPerPixel;
            // The index takes the full width of the target pixel. Other pixel sizes are left
            // unwritten.
            switch (dstInfo.BytesPerPixel) {
            case 1: p[0] = Byte(idx); break;
            case 2: Store<uint16_t>(p, uint16_t(idx)); break;
            case 4: Store<uint32_t>(p, uint32_t(idx)); break;
            default: break;
            }
        }
    }
}

// ---- format conversion ----------------------------------------------------------------------------

int32_t ReadColorReductionMask(); // imaging_io.cpp

namespace {

// The class selects the conversion path in ConvertPixels. A packed format counts as fcChannel. A
// block format would land there as well, which is why ChangeImageFormat sends those to
// ConvertBlocks first.
enum TFormatClass { fcIndexed, fcGray, fcFloat, fcChannel };

TFormatClass ClassOf(const TFormatDescriptor& d)
{
    return d.IsIndexed ? fcIndexed : d.IsGray ? fcGray : d.IsFloat ? fcFloat : fcChannel;
}

void ConvertPixels(
    const TImageData& image, const TFormatDescriptor& S, const TFormatDescriptor& D, Byte* dst, TColor32Rec* dstPal)
{
    const int64_t n = int64_t(image.Width) * image.Height;
    const Byte* src = static_cast<const Byte*>(image.Bits);
    const TColor32Rec* srcPal = image.Palette;
    const int sb = S.BytesPerPixel, db = D.BytesPerPixel;
    auto weights8 = [](const TColor32Rec& c) { return GrayConstR * c.R + GrayConstG * c.G + GrayConstB * c.B; };
    TFormatClass sc = ClassOf(S), dc = ClassOf(D);

    // A palette made to suit an image depends on the whole of it, so these cases go to the
    // quantiser instead of the loop below. It fills both the indices and dstPal.
    if (dc == fcIndexed && (sc == fcFloat || sc == fcChannel)) {
        QuantizeMedianCut(int32_t(n), src, dst, S, D, D.PaletteSize, Byte(ReadColorReductionMask()), dstPal, qsAll);
        return;
    }
    // With the gray ramp in place, a gray level can serve as its own index, which the fcGray
    // branch relies on.
    if (dc == fcIndexed && sc == fcGray) FillGrayPalette(dstPal, D.PaletteSize);
    if (dc == fcIndexed && sc == fcIndexed && srcPal)
        std::memcpy(dstPal, srcPal, size_t(std::min(S.PaletteSize, D.PaletteSize)) * 4);

    for (int64_t i = 0; i < n; ++i) {
        const Byte* sp = src + i * sb;
        Byte* dp = dst + i * db;
        switch (sc) {
        case fcIndexed: {
            TColor32Rec e = PaletteEntry(srcPal, sp);
            switch (dc) {
            case fcIndexed: std::memcpy(dp, sp, size_t(std::min(sb, db))); break;
            case fcGray:
                if (S.Format == TImageFormat::Index8 && D.Format == TImageFormat::Gray8)
                    dp[0] = ClampByte(RoundI(weights8(e)));
                else
                    WriteGray(dp, D, {uint64_t(std::min(RoundI(weights8(e)), 255) * 65535 / 255) << 48, Widen(e.A)});
                break;
            case fcFloat:
                WriteFloat(dp, D, {e.B * OneDiv8Bit, e.G * OneDiv8Bit, e.R * OneDiv8Bit, e.A * OneDiv8Bit});
                break;
            case fcChannel:
                if (D.Format == TImageFormat::R8G8B8 || D.Format == TImageFormat::A8R8G8B8)
                    std::memcpy(dp, &e, size_t(db));
                else
                    WriteChannels16(dp, D, {Widen(e.B), Widen(e.G), Widen(e.R), Widen(e.A)});
                break;
            }
            break;
        }
        case fcGray: {
            if (dc == fcIndexed) {
                if (S.Format == TImageFormat::Gray8 && D.Format == TImageFormat::Index8) {
                    dp[0] = sp[0];
                } else {
                    // Scales the 16-bit gray onto the palette; defined for every palette size.
                    uint64_t idx = (uint64_t(ReadGray(sp, S).Gray16()) * uint64_t(D.PaletteSize)) >> 16;
                    // With 256 entries, gray 0x8000 gives 32768 * 256 >> 16 = 128 and 0xFFFF gives
                    // 255. The limit keeps the index within the palette, and the inner max guards
                    // against a size of 0.
                    idx = std::min<uint64_t>(idx, uint64_t(std::max(D.PaletteSize - 1, 0)));
                    if (db == 1)
                        dp[0] = Byte(idx);
                    else if (db == 2)
                        Store<uint16_t>(dp, uint16_t(idx));
                    else
                        Store<uint32_t>(dp, uint32_t(idx));
                }
            } else if (dc == fcGray) {
                // These two pairs skip the 64-bit intermediate. Narrowing takes the high byte, so
                // 0x0100 gives 1 here, where Narrow in WriteGray would give 0.
                if (S.Format == TImageFormat::Gray8 && D.Format == TImageFormat::Gray16)
                    Store<uint16_t>(dp, Widen(sp[0]));
                else if (S.Format == TImageFormat::Gray16 && D.Format == TImageFormat::Gray8)
                    dp[0] = Byte(Load<uint16_t>(sp) >> 8);
                else
                    WriteGray(dp, D, ReadGray(sp, S));
            } else if (dc == fcFloat) {
                TGrayValue g = ReadGray(sp, S);
                float v = g.Gray16() * OneDiv16Bit;
                WriteFloat(dp, D, {v, v, v, g.Alpha * OneDiv16Bit});
            } else {
                // Bytes are copied straight into the three colour channels; their order does not
                // matter, since they are equal. Packed formats are excluded because their channels
                // do not lie on byte boundaries.
                if (S.Format == TImageFormat::Gray8 && !D.IsPacked && (db == 3 || db == 4)) {
                    dp[0] = dp[1] = dp[2] = sp[0];
                    if (D.HasAlpha) dp[3] = 255;
                } else {
                    TGrayValue g = ReadGray(sp, S);
                    WriteChannels16(dp, D, {g.Gray16(), g.Gray16(), g.Gray16(), g.Alpha});
                }
            }
            break;
        }
        case fcFloat: {
            TColorFPRec f = ReadFloat(sp, S);
            // Float to float keeps values outside 0..1, so this must leave before the clamping
            // below.
            if (dc == fcFloat) {
                WriteFloat(dp, D, f);
                break;
            }
            // Integer targets cannot hold values outside 0..1 or a NaN. Limiting the channels
            // before the gray sum also keeps one overly bright channel from dominating it.
            for (int k = 0; k < 4; ++k) f.Channel(k) = Clamp01(f.Channel(k));
            if (dc == fcGray)
                WriteGray(dp, D,
                    {uint64_t(ClampWord(RoundI((GrayConstR * f.R + GrayConstG * f.G + GrayConstB * f.B) * 65535)))
                            << 48,
                        ClampWord(RoundI(f.A * 65535))});
            else
                WriteChannels16(dp, D,
                    {ClampWord(RoundI(f.B * 65535)), ClampWord(RoundI(f.G * 65535)), ClampWord(RoundI(f.R * 65535)),
                        ClampWord(RoundI(f.A * 65535))});
            break;
        }
        case fcChannel: {
            // True for pixels whose channels are whole bytes in the order B, G, R. The shortcuts
            // below index those bytes directly, so sp[2] is red.
            const bool plainBytes = !S.IsPacked && (sb == 3 || sb == 4);
            if (dc == fcGray) {
                if (plainBytes && D.Format == TImageFormat::Gray8) {
                    dp[0] = ClampByte(RoundI(GrayConstR * sp[2] + GrayConstG * sp[1] + GrayConstB * sp[0]));
                } else {
                    TChannel16Rec c = ReadChannels16(sp, S);
                    uint16_t g = ClampWord(RoundI(GrayConstR * c.R + GrayConstG * c.G + GrayConstB * c.B));
                    WriteGray(dp, D, {uint64_t(g) << 48, c.A});
                }
            } else if (dc == fcFloat) {
                TChannel16Rec c = ReadChannels16(sp, S);
                WriteFloat(dp, D, {c.B * OneDiv16Bit, c.G * OneDiv16Bit, c.R * OneDiv16Bit, c.A * OneDiv16Bit});
            } else if (plainBytes && sb == 3 && db == 4 && !D.IsPacked) {
                // Widening to 4 bytes has to supply alpha, since the source has none. Where the
                // target has none either, the fourth byte stays at the zero of the freshly
                // allocated buffer.
                dp[0] = sp[0];
                dp[1] = sp[1];
                dp[2] = sp[2];
                if (D.HasAlpha) dp[3] = 255;
            } else if (plainBytes && sb == 4 && db == 3 && !D.IsPacked) {
                // The fourth byte is dropped, whether it held alpha or nothing, and the colour is
                // not blended with it.
                dp[0] = sp[0];
                dp[1] = sp[1];
                dp[2] = sp[2];
            } else {
                // Handles the remaining pairs through 16 bits per channel. From X8R8G8B8 to
                // A8R8G8B8 this is what makes alpha 255, because ReadChannels16 reports formats
                // without alpha as opaque.
                WriteChannels16(dp, D, ReadChannels16(sp, S));
            }
            break;
        }
        }
    }
}

// An encoder works on whole 4 x 4 blocks, so the picture is resized to the rounded dimensions: 5 x
// 7 becomes 8 x 8. Nearest sampling repeats existing pixels instead of blending new colours. Sizes
// that already fit are left alone.
void FitToBlockGrid(TImageData& temp, const TFormatDescriptor& target)
{
    int32_t w = temp.Width, h = temp.Height;
    target.AdjustDimensions(target.Format, w, h);
    if (w != temp.Width || h != temp.Height) ResizeImageTo(temp, w, h, TResizeFilter::Nearest);
}

bool ConvertBlocks(TImageData& image, const TFormatDescriptor& S, const TFormatDescriptor& D)
{
    // One block format cannot be turned directly into another, so the pixels are decoded, brought
    // to the format the target encoder expects and encoded again. From DXT1 to ATI1N that means
    // A8R8G8B8 first and then Gray8.
    if (S.IsBlockCompressed && D.IsBlockCompressed) {
        TImageOwner temp(image.Width, image.Height, S.DecodedFormat);
        DecodeBlocks(image, temp.Data().Bits, S.Format);
        ReleaseImage(image);
        if (D.DecodedFormat != S.DecodedFormat) ChangeImageFormat(temp.Data(), D.DecodedFormat);
        FitToBlockGrid(temp.Data(), D);
        AllocateImage(temp.Data().Width, temp.Data().Height, D.Format, image);
        EncodeBlocks(temp.Data().Bits, image, D.Format);
    } else if (S.IsBlockCompressed) {
        TImageOwner temp(image.Width, image.Height, S.DecodedFormat);
        DecodeBlocks(image, temp.Data().Bits, S.Format);
        ReleaseImage(image);
        // The decoded pixels become the caller's image, and the call after this brings them to the
        // requested format. It returns at once if the decoded format is already the wanted one.
        image = temp.Release();
        ChangeImageFormat(image, D.Format);
    } else {
        // The source pixels go back to the caller's image when encoding fails.
        TImageOwner temp(image);
        // The pixels are in temp's hands from here. The caller's record has to be emptied, since
        // AllocateImage releases its target first and would free the buffer that is about to be
        // encoded.
        image = TImageData{};
        try {
            ChangeImageFormat(temp.Data(), D.DecodedFormat);
            // Must run before the target is allocated, because the target takes its dimensions
            // from temp.
            FitToBlockGrid(temp.Data(), D);
            AllocateImage(temp.Data().Width, temp.Data().Height, D.Format, image);
            EncodeBlocks(temp.Data().Bits, image, D.Format);
        } catch (...) {
            if (!IsImageValid(image)) image = temp.Release();
            throw;
        }
    }
    return true;
}

} // namespace

bool ChangeImageFormat(TImageData& image, TImageFormat format)
{
    if (format == TImageFormat::Default) format = TImageFormat::A8R8G8B8;
    const TFormatDescriptor* D = GetFormatDescriptor(format);
    // An unknown target format raises, while an invalid image further down gives false, so callers
    // have to allow for both outcomes.
    if (!D) PreconditionFailed("target format must be valid");
    if (!IsImageValid(image)) return false;
    const TFormatDescriptor* S = GetFormatDescriptor(image.Format);
    // A format has one descriptor in the table, so comparing pointers is enough. It also catches
    // two values that share a descriptor, for which there is nothing to convert.
    if (S == D) return true;
    try {
        // Twins differ just in the order of red and blue, as R16G16B16 and B16G16R16 do.
        // Exchanging channels 2 and 0 in the existing buffer is enough, and Size stays right
        // because the pixel size is the same.
        if (D->Format == S->SwappedTwin && S->Format == D->SwappedTwin) {
            bool ok = ExchangeChannels(image, 2, 0);
            image.Format = D->Format;
            return ok;
        }
        if (S->IsBlockCompressed || D->IsBlockCompressed) return ConvertBlocks(image, *S, *D);
        // Reached only with plain pixel formats on both sides, for which width * height * bytes
        // per pixel is the whole size and the dimensions stay unchanged.
        int64_t size = int64_t(image.Width) * image.Height * D->BytesPerPixel;
        if (size > MaxImageBytes) throw EImagingError("image too large");
        // Zeroed memory matters here: some paths in ConvertPixels leave the unused byte of a
        // 4-byte pixel unwritten.
        Byte* bits = static_cast<Byte*>(std::calloc(size_t(size), 1));
        if (!bits) throw EImagingError("out of memory");
        TColor32Rec* pal = nullptr;
        if (D->PaletteSize > 0) {
            pal = static_cast<TColor32Rec*>(std::calloc(size_t(D->PaletteSize), 4));
            if (!pal) {
                std::free(bits);
                throw EImagingError("out of memory");
            }
        }
        try {
            ConvertPixels(image, *S, *D, bits, pal);
        } catch (...) {
            std::free(bits);
            std::free(pal);
            throw;
        }
        // The old buffers go only after the conversion has succeeded, as ConvertPixels reads both.
        // The fields below must then change together, or IsImageValid would reject the image.
        std::free(image.Bits);
        std::free(image.Palette);
        image.Format = D->Format;
        image.Bits = bits;
        image.Size = static_cast<int32_t>(size);
        image.Palette = pal;
        return true;
    } catch (...) {
        // The description shows the image as the failure left it, which after a failed block
        // conversion may be an empty record.
        RaiseImagingError(
            "Error while converting image to format \"%s\". %s", {FormatNameOf(format), DescribeImage(image)});
    }
}

} // namespace vantrel
