/*
 * Reads and writes TGA images on top of the stream helpers of the base class. LoadImages checks
 * the header against the bytes that remain before it allocates, then fills the palette and places
 * the rows top-down in memory, directly or through DecodeRunLengths. SaveImage works on a storable
 * form of the image and writes header, palette and pixels in that order, always top-down.
 * TestFormat only peeks and puts the stream back. FUseRLE is bound to an option by address and
 * affects saving alone; loading follows the type in the file.
 */
#include "lib/image/imaging_tga.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "lib/image/imaging.h"
#include "lib/image/imaging_formats.h"

namespace vantrel {

namespace {

#pragma pack(push, 1)
// Read from and written to the file as raw bytes, so the layout must match it exactly. Without
// packing, ColorMapOff would move from byte 3 to byte 4 and each later field with it. The byte
// positions named in the error messages (12 for the size, 16 for the pixel size) are offsets in
// this record.
struct TTargaHeader {
    Byte IDLength, ColorMapType, ImageType;
    uint16_t ColorMapOff, ColorMapLength;
    Byte ColorMapEntrySize;
    uint16_t XOrg, YOrg, Width, Height;
    Byte PixelSize, Desc;
};
#pragma pack(pop)
static_assert(sizeof(TTargaHeader) == 18);

// Parts of the Desc byte. A clear TopOriginBit means the first row in the file is the bottom one;
// the low four bits hold the number of alpha bits per pixel.
constexpr Byte TopOriginBit = 0x20, RightOriginBit = 0x10, AlphaBitsMask = 0x0F;

// Reverses the pixel order of every row: files stored right to left.
void MirrorRows(TImageData& img, int bytesPerPixel)
{
    Byte* bits = static_cast<Byte*>(img.Bits);
    const size_t b = size_t(bytesPerPixel);
    // Holds one pixel, so bytesPerPixel must not exceed 4.
    Byte tmp[4];
    for (int32_t y = 0; y < img.Height; ++y) {
        Byte* row = bits + size_t(y) * size_t(img.Width) * b;
        // Swaps from both ends towards the middle; with an odd width the middle pixel stays where
        // it is, and a width of 1 does nothing.
        for (int32_t l = 0, r = img.Width - 1; l < r; ++l, --r) {
            std::memcpy(tmp, row + size_t(l) * b, b);
            std::memcpy(row + size_t(l) * b, row + size_t(r) * b, b);
            std::memcpy(row + size_t(r) * b, tmp, b);
        }
    }
}

// The run-length types 9 to 11 are the raw types 1 to 3 plus 8, the same offset SaveImage adds.
bool IsKnownType(Byte t) { return t <= 3 || (t >= 9 && t <= 11); }

// Repeats one pixel of B bytes N times; a fixed size lets the compiler store whole pixels.
template <int B> void Fill(Byte* dst, const Byte* pixel, int64_t n)
{
    if constexpr (B == 1) {
        std::memset(dst, *pixel, size_t(n));
    } else {
        // A local copy cannot overlap dst, so the pixel need not be read again after each store.
        Byte p[B];
        std::memcpy(p, pixel, B);
        for (int64_t k = 0; k < n; ++k) std::memcpy(dst + k * B, p, B);
    }
}

// Decodes run-length packets of bytesPerPixel-sized pixels into width x height pixels, row by
// row through rowAt (file row -> destination row); a packet may run on into the next row, as
// some writers make them. Returns the bytes used; raises when the data ends before the image.
template <class RowAt>
int64_t DecodeRunLengths(const Byte* src, size_t size, int bytesPerPixel, int64_t width, int64_t height, RowAt rowAt)
{
    // Needs width and height of at least 1, since rowAt(0) is called before any check; LoadImages
    // rejects empty sizes first.
    const size_t b = size_t(bytesPerPixel);
    const Byte* p = src;
    const Byte* const end = src + size;
    const int64_t pixels = width * height;
    auto fill = bytesPerPixel == 1 ? &Fill<1>
        : bytesPerPixel == 2       ? &Fill<2>
        : bytesPerPixel == 3       ? &Fill<3>
                                   : &Fill<4>;
    int64_t out = 0, x = 0, y = 0;
    Byte* row = rowAt(0);
    while (out < pixels && p < end) {
        const Byte packet = *p++;
        // The low seven bits hold the count less one: 0x83 repeats one pixel 4 times, 0x02 is
        // followed by 3 literal pixels. The count is cut to the pixels still wanted, so a last
        // packet of 8 with 5 left writes 5 and cannot run past the image.
        int64_t count = std::min<int64_t>((packet & 0x7F) + 1, pixels - out);
        const bool repeat = packet & 0x80;
        // Uses the full count of the packet, not the cut one, so that p ends after the whole
        // packet and the returned length is right for the caller's seek.
        const size_t need = repeat ? b : size_t((packet & 0x7F) + 1) * b;
        // A packet cut short by the end of the data ends the decoding; the check below says so.
        if (size_t(end - p) < need) break;
        const Byte* data = p;
        p += need;
        out += count;
        while (count > 0) {
            // Splits a packet at the row end. With a width of 10, x at 8 and a count of 5, it
            // writes 2 pixels, moves to the next row and writes 3. Going through rowAt for each
            // row is what lets bottom-up files decode straight into place.
            const int64_t n = std::min(count, width - x);
            if (repeat) {
                fill(row + x * int64_t(b), data, n);
            } else {
                std::memcpy(row + x * int64_t(b), data, size_t(n) * b);
                data += size_t(n) * b;
            }
            count -= n;
            x += n;
            // After the last row x stays at width and row is not moved, so rowAt is never asked
            // for a row outside the image. Both loops end there because the count was limited to
            // the pixels left.
            if (x == width && ++y < height) {
                x = 0;
                row = rowAt(y);
            }
        }
    }
    if (out < pixels) throw EImagingError(fmx::Format("TGA run-length data ends after %d of %d pixels", {out, pixels}));
    return p - src;
}

} // namespace

TTargaFileFormat::TTargaFileFormat()
{
    FName = "Truevision Targa Image";
    FCanLoad = FCanSave = true;
    FIsMultiImageFormat = false;
    using F = TImageFormat;
    FSupportedFormats = {F::Index8, F::Gray8, F::A1R5G5B5, F::R8G8B8, F::A8R8G8B8};
    SetMasks("*.tga");
    // Hands out the address of FUseRLE, so the destructor must unbind the same pair before the
    // field is gone.
    BindOption(ImagingTargaRLE, &FUseRLE);
}

TTargaFileFormat::~TTargaFileFormat() { UnbindOption(ImagingTargaRLE, &FUseRLE); }

bool TTargaFileFormat::TestFormat(TImageHandle handle)
{
    // The header has no signature to look for, so the test rests on the type, pixel size and map
    // entry size all having plausible values. The stream is moved back by the bytes actually read,
    // even after a short read, so that another format can be tried from the same position.
    if (!handle) return false;
    TTargaHeader h{};
    int64_t got = Read(handle, &h, sizeof h);
    if (got > 0) Seek(handle, -got, 1);
    if (got != int64_t(sizeof h)) return false;
    const Byte ps = h.PixelSize, cs = h.ColorMapEntrySize;
    return IsKnownType(h.ImageType) && (ps == 1 || ps == 8 || ps == 15 || ps == 16 || ps == 24 || ps == 32) &&
        (cs == 0 || cs == 16 || cs == 24 || cs == 32);
}

bool TTargaFileFormat::LoadImages(TImageHandle handle, TDynImageDataArray& images, bool)
{
    using F = TImageFormat;
    TTargaHeader h{};
    ReadExact(handle, &h, sizeof h, "TGA header");
    if (h.IDLength) {
        if (Remaining(handle) < h.IDLength)
            throw EImagingError("TGA image ID at byte 18 runs past the end of the file");
        Seek(handle, h.IDLength, 1);
    }
    F format = F::Unknown;
    // 16-bit pixels are taken to have an alpha bit at first; the scan after decoding drops it when
    // no pixel uses it.
    auto byPixelSize = [&]() {
        switch (h.PixelSize) {
        case 8: return F::Gray8;
        case 15: return F::X1R5G5B5;
        case 16: return F::A1R5G5B5;
        case 24: return F::R8G8B8;
        case 32: return F::A8R8G8B8;
        default: return F::Unknown;
        }
    };
    switch (h.ImageType) {
    case 1:
    case 9: format = F::Index8; break;
    case 2:
    case 10:
        // An 8-bit true-colour file is left Unknown here, and the fallback below then loads it as
        // Gray8.
        if (h.PixelSize != 8) format = byPixelSize();
        break;
    case 3:
    case 11: format = F::Gray8; break;
    default: break;
    }
    if (format == F::Unknown) format = byPixelSize();
    if (format == F::Unknown)
        throw EImagingError(
            fmx::Format("TGA pixel size %d of image type %d at byte 16 is not supported", {h.PixelSize, h.ImageType}));
    const TFormatDescriptor& info = DescriptorOf(format);
    // A pixel size that does not match the chosen format's would misread every pixel.
    const int expectedBits = format == F::X1R5G5B5 ? 15 : info.BytesPerPixel * 8;
    if (h.PixelSize != expectedBits && !(format == F::X1R5G5B5 && h.PixelSize == 16))
        throw EImagingError(
            fmx::Format("TGA pixel size %d at byte 16 does not fit image type %d", {h.PixelSize, h.ImageType}));
    if (h.Width < 1 || h.Height < 1)
        throw EImagingError(fmx::Format("TGA image size %d x %d at byte 12 is empty", {h.Width, h.Height}));

    const bool indexed = h.ImageType == 1 || h.ImageType == 9;
    // Stays 0 unless the header declares a map; 256 entries of 24 bits make 768 bytes.
    const int64_t mapBytes = h.ColorMapType == 1 ? int64_t(h.ColorMapLength) * (h.ColorMapEntrySize / 8) : 0;
    if (indexed && (h.ColorMapType != 1 || h.ColorMapLength == 0))
        throw EImagingError("TGA colour-mapped image at byte 1 has no colour map");
    // Must come before the pixel data check, which subtracts mapBytes from the remaining bytes.
    if (mapBytes > Remaining(handle)) throw EImagingError("TGA colour map runs past the end of the file");
    const int b = info.BytesPerPixel;
    const int64_t pixels = int64_t(h.Width) * h.Height;
    const bool rle = h.ImageType >= 9;
    // Checked before allocating: raw data needs every byte, RLE at least one packet of
    // 128 pixels per (1 + b) bytes.
    const int64_t minData = rle ? (pixels + 127) / 128 * (1 + b) : pixels * b;
    if (minData > Remaining(handle) - mapBytes)
        throw EImagingError(fmx::Format("TGA pixel data truncated: %d x %d pixels need %d bytes, %d remain",
            {h.Width, h.Height, minData, Remaining(handle) - mapBytes}));

    images.resize(1);
    TImageData& img = images[0];
    // Every pixel is written below (or the load fails and the image goes).
    AllocateImageForOverwrite(h.Width, h.Height, format, img);

    // The map is read even when the image is not indexed, because the stream must stand after it
    // before the pixels are read.
    if (mapBytes > 0) {
        std::vector<Byte> map(static_cast<size_t>(mapBytes));
        ReadExact(handle, map.data(), mapBytes, "TGA colour map");
        if (indexed) {
            const int es = h.ColorMapEntrySize / 8;
            const bool declaresAlpha = (h.Desc & AlphaBitsMask) != 0;
            // A map may declare up to 65535 entries, but an 8-bit index reaches only 256, so the
            // rest is read and dropped.
            const int32_t count = std::min<int32_t>(h.ColorMapLength, 256);
            for (int32_t i = 0; i < count; ++i) {
                const Byte* e = map.data() + i * es;
                TColor32Rec& p = img.Palette[i];
                if (es == 2) {
                    // Bit 15 is alpha only when the descriptor declares an alpha bit; otherwise
                    // it is unused and the entry is opaque.
                    uint16_t v = uint16_t(e[0] | e[1] << 8);
                    // Each 5-bit channel is scaled by 8, so 31 becomes 248. The entry 0x7C00 gives
                    // red 248, green 0 and blue 0.
                    p = {Byte((v & 0x1F) * 8), Byte(((v >> 5) & 0x1F) * 8), Byte(((v >> 10) & 0x1F) * 8),
                        Byte(!declaresAlpha || (v & 0x8000) ? 255 : 0)};
                } else if (es == 3) {
                    p = {e[0], e[1], e[2], 255};
                } else if (es == 4) {
                    p = {e[0], e[1], e[2], e[3]};
                }
            }
        }
    }

    // Rows land in their final place as they are read: a bottom-up file (the usual kind) needs no
    // second pass to turn it over.
    Byte* bits = static_cast<Byte*>(img.Bits);
    const bool bottomUp = !(h.Desc & TopOriginBit);
    const size_t rowBytes = size_t(h.Width) * size_t(b);
    // Maps a file row to its place in memory: in a bottom-up file of height 4, file row 0 goes to
    // memory row 3.
    auto rowAt = [&](int64_t fileRow) { return bits + size_t(bottomUp ? h.Height - 1 - fileRow : fileRow) * rowBytes; };
    if (!rle) {
        if (!bottomUp) {
            // A top-down file has the same row order as memory and no padding between rows, so one
            // read does it.
            ReadExact(handle, bits, img.Size, "TGA pixel data");
        } else {
            for (int64_t y = 0; y < h.Height; ++y) ReadExact(handle, rowAt(y), int64_t(rowBytes), "TGA pixel data");
        }
    } else {
        // Packets are decoded in place from memory, otherwise from one read of the most the image
        // can take.
        int64_t got = 0;
        const Byte* data = MemoryAtPosition(handle, got);
        std::unique_ptr<Byte[]> buf;
        if (!data) {
            const int64_t want = std::min(pixels * b * 3 / 2 + 1, Remaining(handle));
            buf = std::make_unique_for_overwrite<Byte[]>(size_t(want));
            got = std::max<int64_t>(Read(handle, buf.get(), want), 0);
            data = buf.get();
            // Goes back to the first packet, so that the seek below, which counts from there,
            // works the same for both sources.
            Seek(handle, -got, 1);
        }
        // Moves on by the bytes the packets really used, not by those read, so that the stream
        // stands where an extension area or footer may follow.
        Seek(handle, DecodeRunLengths(data, size_t(got), b, h.Width, h.Height, rowAt), 1);
    }
    // Many writers leave bit 15 clear in opaque images, which would otherwise load as fully
    // transparent. The high byte of each little-endian pixel holds that bit; a single set bit
    // keeps the alpha format. Only the format label changes, as both formats take 2 bytes per
    // pixel.
    if (format == F::A1R5G5B5) {
        bool anyAlpha = false;
        for (int64_t i = 0; i < pixels && !anyAlpha; ++i) anyAlpha = bits[i * 2 + 1] & 0x80;
        if (!anyAlpha) img.Format = F::X1R5G5B5;
    }

    // Optional extension area and footer; the stream is left after them when present.
    bool consumed = true;
    // Each pass tries the extension area and then the footer, and goes round again only if one was
    // found, so it takes them in either order. Whatever is not recognised is given back, which
    // leaves the stream right for data that follows the image.
    while (consumed) {
        consumed = false;
        uint16_t extSize = 0;
        int64_t got = Read(handle, &extSize, 2);
        if (got == 2) {
            // The size field counts itself: 2 bytes already read plus 493 make 495.
            if (extSize == 495 && Remaining(handle) >= 493) {
                Seek(handle, 493, 1);
                consumed = true;
            } else {
                Seek(handle, -2, 1);
            }
        } else if (got > 0) {
            Seek(handle, -got, 1);
        }
        char footer[26];
        got = Read(handle, footer, 26);
        if (got == 26) {
            // The signature follows two 4-byte offsets, hence the 8; the footer has 8 + 16 + 2
            // bytes.
            if (std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0)
                consumed = true;
            else
                Seek(handle, -26, 1);
        } else if (got > 0) {
            Seek(handle, -got, 1);
        }
    }

    if (h.Desc & RightOriginBit) MirrorRows(img, b);
    return true;
}

void TTargaFileFormat::ConvertToStorable(TImageData& image, const TFormatDescriptor& info)
{
    using F = TImageFormat;
    F target;
    // The order of the tests matters. Gray with alpha has no counterpart among the storable
    // formats and widens to A8R8G8B8. Alpha is tested before IsPacked, so that a packed format
    // with several alpha bits is not cut down to the single one of A1R5G5B5.
    if (info.IsGray)
        target = info.HasAlpha ? F::A8R8G8B8 : F::Gray8;
    else if (info.IsIndexed)
        target = F::Index8;
    else if (info.HasAlpha)
        target = F::A8R8G8B8;
    else if (info.IsPacked)
        target = F::A1R5G5B5;
    else
        target = F::R8G8B8;
    ChangeImageFormat(image, target);
}

bool TTargaFileFormat::SaveImage(TImageHandle handle, const TDynImageDataArray& images, int32_t index)
{
    TImageData comp;
    bool mustFree = false;
    const bool storable = MakeCompatible(images[size_t(index)], comp, mustFree);
    // Takes over a converted copy before the first return, so that no early exit leaks it; an
    // image that needed no conversion still belongs to the caller.
    const TImageOwner converted = mustFree ? TImageOwner(comp) : TImageOwner();
    if (!storable) return false;
    const TFormatDescriptor& info = DescriptorOf(comp.Format);
    // The header stores both sizes in 16 bits, so a larger value would wrap.
    if (comp.Width > 0xFFFF || comp.Height > 0xFFFF) return false;
    TTargaHeader h{};
    const bool rle = FUseRLE != 0;
    h.ColorMapType = info.PaletteSize > 0 ? 1 : 0;
    h.ImageType = info.IsIndexed ? 1 : info.IsGray ? 3 : 2;
    if (rle) h.ImageType += 8;
    h.ColorMapLength = uint16_t(info.PaletteSize);
    h.ColorMapEntrySize = info.PaletteSize > 0 ? 24 : 0;
    h.Width = uint16_t(comp.Width);
    h.Height = uint16_t(comp.Height);
    h.PixelSize = Byte(8 * info.BytesPerPixel);
    // 40 is the top-origin bit 32 plus 8 alpha bits, 33 is 32 plus 1 alpha bit, and 32 has none.
    // With the top-origin bit set, rows can be written in memory order.
    h.Desc = comp.Format == TImageFormat::A8R8G8B8 ? 40 : comp.Format == TImageFormat::A1R5G5B5 ? 33 : 32;
    if (!WriteAll(handle, &h, sizeof h)) return false;
    if (info.PaletteSize > 0) {
        std::vector<Byte> pal(static_cast<size_t>(info.PaletteSize) * 3);
        for (int32_t i = 0; i < info.PaletteSize; ++i) {
            // Entries are stored as 3 bytes, so palette alpha is not kept. A missing palette is
            // written as black, since the header has already promised the entries.
            const TColor32Rec c = comp.Palette ? comp.Palette[i] : TColor32Rec{};
            pal[size_t(i) * 3] = c.B;
            pal[size_t(i) * 3 + 1] = c.G;
            pal[size_t(i) * 3 + 2] = c.R;
        }
        if (!WriteAll(handle, pal.data(), int64_t(pal.size()))) return false;
    }
    if (!rle) return WriteAll(handle, comp.Bits, comp.Size);

    const int b = info.BytesPerPixel;
    const Byte* bits = static_cast<const Byte*>(comp.Bits);
    std::vector<Byte> out;
    out.reserve(size_t(int64_t(comp.Width) * comp.Height * b * 3 / 2 + 1));
    auto same = [&](const Byte* p, const Byte* q) { return std::memcmp(p, q, size_t(b)) == 0; };
    // Packets are built one row at a time and never cross a row end.
    for (int32_t y = 0; y < comp.Height; ++y) {
        const Byte* row = bits + int64_t(y) * comp.Width * b;
        int32_t x = 0;
        while (x < comp.Width) {
            const int32_t n = comp.Width - x;
            const Byte* p = row + int64_t(x) * b;
            int32_t r;
            if (n == 1) {
                r = 1;
            } else {
                // r becomes the number of pixels before the first equal pair, or n - 1 when there
                // is none, which leaves the last pixel to a packet of its own.
                r = n - 1;
                for (int32_t k = 0; k + 1 < n; ++k)
                    if (same(p + k * b, p + (k + 1) * b)) {
                        r = k;
                        break;
                    }
            }
            int32_t s = 1;
            while (s < n && same(p, p + s * b)) ++s;
            // Exactly one packet is written per turn. If r is 0, the first two pixels are equal,
            // so s is at least 2 and the run branch is sure to advance x. The row A A A B C gives
            // 0x82 A, then 0x00 B, then 0x00 C. Both lengths stop at 128, the most seven bits can
            // hold; a longer stretch goes on in the next turn.
            const int32_t c = std::min(r, 128), d = std::min(s, 128);
            if (c > 0) {
                out.push_back(Byte(c - 1));
                out.insert(out.end(), p, p + c * b);
                x += c;
            }
            if (d >= 2 && c == 0) {
                out.push_back(Byte((d - 1) | 0x80));
                out.insert(out.end(), p, p + b);
                x += d;
            }
        }
    }
    return WriteAll(handle, out.data(), int64_t(out.size()));
}

} // namespace vantrel
