/*
 * Reads and writes DirectDraw Surface files: a 128-byte header, then the pixel data of the images
 * laid end to end. On loading, ChooseFormat maps the header's pixel format to a library format,
 * DDSSubImageSize derives each image's size from its index, and LoadImages plans every size before
 * it allocates. On saving, SaveImage picks cube map, volume or plain mip chain from the save
 * options and the number of images, then makes the later images fit the same index-to-size rule.
 * The option fields, bound to option ids while the object lives, report the last load and steer
 * the next save.
 */
#include "lib/image/imaging_dds.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "lib/image/imaging.h"
#include "lib/image/imaging_formats.h"
#include "lib/image/imaging_utility.h"

namespace vantrel {

namespace {

constexpr uint32_t DDSMagic = 0x20534444;
constexpr uint32_t DDSD_PITCH = 0x8, DDSD_LINEARSIZE = 0x80000, DDSD_DEPTH = 0x800000;
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40, DDPF_LUMINANCE = 0x20000;
constexpr uint32_t DDPF_BUMPLUMINANCE = 0x40000, DDPF_BUMPDUDV = 0x80000;
constexpr uint32_t DDSCAPS_TEXTURE = 0x1000;
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_VOLUME = 0x200000;

// Puts the first character in the lowest byte, so the result equals four file bytes read as a
// little-endian integer: "DXT1" gives 0x31545844. The casts to Byte stop a signed char from
// spreading its sign bit over the higher bytes. It has to stay constexpr because ChooseFormat uses
// the results as case labels.
constexpr uint32_t FourCC(const char (&s)[5])
{
    return uint32_t(Byte(s[0])) | uint32_t(Byte(s[1])) << 8 | uint32_t(Byte(s[2])) << 16 | uint32_t(Byte(s[3])) << 24;
}

// Flags decides which other fields count: with DDPF_FOURCC set, ChooseFormat looks at FourCC
// alone; otherwise it goes by BitCount and the masks.
struct TDDPixelFormat {
    uint32_t Size, Flags, FourCC, BitCount, RedMask, GreenMask, BlueMask, AlphaMask;
};

struct TDDSFileHeader {
    uint32_t Magic;
    uint32_t Size, Flags, Height, Width, PitchOrLinearSize, Depth, MipMaps;
    uint32_t Reserved1[11];
    TDDPixelFormat PixelFormat;
    uint32_t Caps1, Caps2, Caps3, Caps4, Reserved2;
};
// The header is read and written as one raw block, so the struct must match the file byte for
// byte. The offsets also back the byte positions quoted in the error messages, such as 80 for the
// pixel format flags (76 + 4).
static_assert(sizeof(TDDSFileHeader) == 128);
static_assert(offsetof(TDDSFileHeader, PixelFormat) == 76 && offsetof(TDDSFileHeader, Caps1) == 108);

// False for a format without a bit field layout, so a null BitFields is never dereferenced. The
// alpha mask must match too, which keeps A1R5G5B5 and X1R5G5B5 apart although their colour masks
// are the same.
bool MasksEqual(const TDDPixelFormat& pf, TImageFormat format)
{
    const TBitFieldLayout* l = GetFormatDescriptor(format)->BitFields;
    return l && pf.AlphaMask == l->AMask && pf.RedMask == l->RMask && pf.GreenMask == l->GMask &&
        pf.BlueMask == l->BMask;
}

// Tests the kind flags in a fixed order, FourCC first, so a header with several of them set is
// judged by the first match. The swap flag tells LoadImages that red and blue are stored the other
// way round from the returned format and must be exchanged after reading.
TImageFormat ChooseFormat(const TDDPixelFormat& pf, bool& swap)
{
    using F = TImageFormat;
    swap = false;
    if (pf.Flags & DDPF_FOURCC) {
        switch (pf.FourCC) {
        // The plain numbers stand where a four-character code would and must stay in step with the
        // ones SaveImage writes, or files saved here would not load again.
        case 36: return F::A16B16G16R16;
        case 111: return F::R16F;
        case 113: return F::A16B16G16R16F;
        case 114: return F::R32F;
        case 116: return F::A32B32G32R32F;
        case FourCC("DXT1"): return F::DXT1;
        case FourCC("DXT3"): return F::DXT3;
        case FourCC("DXT5"): return F::DXT5;
        case FourCC("ATI1"): return F::ATI1N;
        case FourCC("ATI2"): return F::ATI2N;
        default: return F::Unknown;
        }
    }
    if (pf.Flags & DDPF_RGB) {
        if (pf.Flags & DDPF_ALPHAPIXELS) {
            // A 16-bit format with alpha is A4R4G4B4 only on an exact mask match; other masks are
            // all taken as A1R5G5B5.
            if (pf.BitCount == 16) return MasksEqual(pf, F::A4R4G4B4) ? F::A4R4G4B4 : F::A1R5G5B5;
            if (pf.BitCount == 32) {
                // The library keeps blue in the lowest byte. A blue mask of 0xFF0000 puts blue in
                // the third byte instead, so the pixels need a swap.
                swap = pf.BlueMask == 0xFF0000;
                return F::A8R8G8B8;
            }
            return F::Unknown;
        }
        if (pf.BitCount == 8 && MasksEqual(pf, F::R3G3B2)) return F::R3G3B2;
        if (pf.BitCount == 16) {
            // Without alpha there is no fallback: masks that match none of the three formats make
            // the file unsupported.
            for (F f : {F::X4R4G4B4, F::X1R5G5B5, F::R5G6B5})
                if (MasksEqual(pf, f)) return f;
            return F::Unknown;
        }
        if (pf.BitCount == 24) return F::R8G8B8;
        if (pf.BitCount == 32) {
            swap = pf.BlueMask == 0xFF0000;
            return F::X8R8G8B8;
        }
        return F::Unknown;
    }
    if (pf.Flags & DDPF_LUMINANCE) {
        if (!(pf.Flags & DDPF_ALPHAPIXELS)) {
            if (pf.BitCount == 8) return F::Gray8;
            if (pf.BitCount == 16) return F::Gray16;
        } else if (pf.BitCount == 16) {
            return F::A8Gray8;
        }
        return F::Unknown;
    }
    if (pf.Flags & DDPF_BUMPLUMINANCE) {
        if (pf.BitCount == 32 && pf.BlueMask == 0xFF0000) {
            swap = true;
            return F::X8R8G8B8;
        }
        return F::Unknown;
    }
    if (pf.Flags & DDPF_BUMPDUDV) {
        if (pf.BitCount == 16) return F::A8Gray8;
        if (pf.BitCount == 32 && pf.AlphaMask == 0xFF000000) {
            swap = true;
            return F::A8R8G8B8;
        }
        if (pf.BitCount == 64) return F::A16B16G16R16;
    }
    return F::Unknown;
}

int32_t Halve(int32_t v) { return std::max(1, v >> 1); }

} // namespace

// Turns the index into a number of halvings, then halves both sides that often, stopping at 1.
// LoadImages and SaveImage both take their sizes from here, so the order of images on disk is
// defined in this one place.
void DDSSubImageSize(int32_t k, int32_t width, int32_t height, int32_t mipMaps, int32_t depth, bool cubeMap,
    bool volume, int32_t& outWidth, int32_t& outHeight)
{
    outWidth = width;
    outHeight = height;
    if (mipMaps <= 1) return;
    int32_t halvings = 0;
    if (volume) {
        int32_t level = 0, first = 0;
        while (level < mipMaps) {
            // Level n of a volume has max(1, depth >> n) slices, all of one size, and first is the
            // index of its first slice. With depth 4 and 3 levels, images 0-3 are level 0, 4-5
            // level 1 and 6 level 2, so k = 5 is halved once and a 64 x 32 volume gives 32 x 16.
            // The bound of 31 keeps the shift within the width of the type.
            int32_t count = std::max(1, level < 31 ? depth >> level : 0);
            if (k < first + count) break;
            first += count;
            ++level;
        }
        halvings = level;
    } else {
        // Each cube face brings its whole mip chain before the next face starts, so the level
        // repeats every mipMaps images: with 4 levels, image 6 is level 2 of the second face. A
        // plain texture has a single chain, and k is the level itself.
        halvings = cubeMap ? k % mipMaps : k;
    }
    for (int32_t i = 0; i < halvings && (outWidth > 1 || outHeight > 1); ++i) {
        outWidth = Halve(outWidth);
        outHeight = Halve(outHeight);
    }
}

TDDSFileFormat::TDDSFileFormat()
{
    FName = "DirectDraw Surface";
    FCanLoad = FCanSave = FIsMultiImageFormat = true;
    using F = TImageFormat;
    FSupportedFormats = {F::Gray8, F::A8Gray8, F::Gray16, F::R3G3B2, F::R5G6B5, F::A1R5G5B5, F::A4R4G4B4, F::X1R5G5B5,
        F::X4R4G4B4, F::R8G8B8, F::A8R8G8B8, F::X8R8G8B8, F::A16B16G16R16, F::R32F, F::A32B32G32R32F, F::R16F,
        F::A16B16G16R16F, F::DXT1, F::DXT3, F::DXT5, F::ATI1N, F::ATI2N};
    SetMasks("*.dds");
    // Option ids are consecutive from ImagingDDSLoadedCubeMap, so the order of this array decides
    // which id reaches which field. The destructor needs the same order to unbind the same pairs.
    int32_t* fields[] = {&FLoadedCubeMap, &FLoadedVolume, &FLoadedMipMapCount, &FLoadedDepth, &FSaveCubeMap,
        &FSaveVolume, &FSaveMipMapCount, &FSaveDepth};
    for (int32_t i = 0; i < 8; ++i) BindOption(ImagingDDSLoadedCubeMap + i, fields[i]);
}

TDDSFileFormat::~TDDSFileFormat()
{
    int32_t* fields[] = {&FLoadedCubeMap, &FLoadedVolume, &FLoadedMipMapCount, &FLoadedDepth, &FSaveCubeMap,
        &FSaveVolume, &FSaveMipMapCount, &FSaveDepth};
    for (int32_t i = 0; i < 8; ++i) UnbindOption(ImagingDDSLoadedCubeMap + i, fields[i]);
}

// Brings the save options into the ranges that SaveImage's image counts rely on. A cube map wins
// over a volume when both are asked for, and the lower limit of 1 keeps the products of levels and
// faces from becoming zero.
void TDDSFileFormat::CheckOptionsValidity()
{
    if (FSaveCubeMap) FSaveVolume = 0;
    if (FSaveMipMapCount < 1) FSaveMipMapCount = 1;
    if (FSaveDepth < 1) FSaveDepth = 1;
    // Six faces are all a cube map has bits for.
    if (FSaveCubeMap && FSaveDepth > 6) FSaveDepth = 6;
}

bool TDDSFileFormat::TestFormat(TImageHandle handle)
{
    if (!handle) return false;
    TDDSFileHeader hdr{};
    int64_t got = Read(handle, &hdr, sizeof hdr);
    // Steps back by what was really read, not by the header size, so a file shorter than a header
    // is also left at its starting position for whoever reads next.
    if (got > 0) Seek(handle, -got, 1);
    return got == int64_t(sizeof hdr) && hdr.Magic == DDSMagic && (hdr.Caps1 & DDSCAPS_TEXTURE);
}

bool TDDSFileFormat::LoadImages(TImageHandle handle, TDynImageDataArray& images, bool)
{
    // Reset before anything is read, so a plain texture or a failed load does not keep the values
    // of an earlier file.
    FLoadedCubeMap = 0;
    FLoadedVolume = 0;
    FLoadedMipMapCount = 1;
    FLoadedDepth = 1;
    TDDSFileHeader hdr{};
    ReadExact(handle, &hdr, sizeof hdr, "DDS header");
    bool swap = false;
    const TImageFormat format = ChooseFormat(hdr.PixelFormat, swap);
    if (format == TImageFormat::Unknown)
        throw EImagingError(fmx::Format("DDS pixel format not supported (flags 0x%x, FourCC 0x%x, %d bits) at byte 80",
            {hdr.PixelFormat.Flags, hdr.PixelFormat.FourCC, hdr.PixelFormat.BitCount}));
    if (hdr.Width < 1 || hdr.Height < 1 || hdr.Width > uint32_t(MaxImageDimension) ||
        hdr.Height > uint32_t(MaxImageDimension))
        throw EImagingError(fmx::Format("DDS image size %u x %u at byte 12 is out of range", {hdr.Width, hdr.Height}));
    const int32_t W = int32_t(hdr.Width), H = int32_t(hdr.Height);
    const bool volume = (hdr.Caps2 & DDSCAPS2_VOLUME) && (hdr.Flags & DDSD_DEPTH);
    const bool cube = hdr.Caps2 & DDSCAPS2_CUBEMAP;
    int32_t depth = 1;
    // A depth of 0 in a volume header counts as one slice.
    if (volume) depth = int32_t(std::clamp<uint32_t>(hdr.Depth, 1, uint32_t(MaxImageDimension)));
    // A header may claim more levels than its size has; the chain ends at 1 x 1 (x 1).
    int32_t mips = 1;
    // Depth takes part because a volume can go on losing slices after its width and height have
    // reached 1.
    if (hdr.MipMaps > 1)
        mips = int32_t(std::min<uint32_t>(hdr.MipMaps, uint32_t(MipLevelCount(std::max(W, volume ? depth : 1), H))));
    int64_t n = 1;
    if (mips > 1) {
        FLoadedMipMapCount = mips;
        n = mips;
    }
    if (volume) {
        FLoadedVolume = -1;
        FLoadedDepth = depth;
        // A volume stores one image per slice and level, so the count replaces n instead of
        // multiplying it. It has to agree with the level walk in DDSSubImageSize.
        n = VolumeImageCount(depth, int32_t(n));
    }
    if (cube) {
        FLoadedCubeMap = -1;
        // The six bits of 0xFC00 mark the faces present, so a cube map with some faces left out
        // loads with fewer images. FLoadedDepth then holds the number of faces: 6 faces with 3
        // levels make 18 images.
        int32_t faces = std::popcount(hdr.Caps2 & 0xFC00u);
        FLoadedDepth = faces;
        n *= faces;
    }
    if (n < 1) throw EImagingError("DDS cube map at byte 112 has no faces");
    const TFormatDescriptor& info = DescriptorOf(format);
    // Blocks have no rows to pitch: block-compressed data is linear whatever the flags say.
    const bool linear =
        info.IsBlockCompressed || (hdr.Flags & DDSD_LINEARSIZE) || !(hdr.Flags & (DDSD_PITCH | DDSD_LINEARSIZE));
    const int64_t headerPitch = hdr.PitchOrLinearSize;

    // Every size is checked against the data that is there before anything is allocated.
    struct TPlan {
        int32_t W, H;
        int64_t Pitch, Bytes;
    };
    std::vector<TPlan> plan;
    // The count comes from header claims, so the reservation is capped; the vector grows past 4096
    // if the data really holds that many images.
    plan.reserve(size_t(std::min<int64_t>(n, 4096)));
    int64_t total = 0;
    const int64_t available = Remaining(handle);
    for (int64_t i = 0; i < n; ++i) {
        TPlan p{};
        DDSSubImageSize(int32_t(i), W, H, mips, depth, cube, volume, p.W, p.H);
        int32_t aw = p.W, ah = p.H;
        // DataSize needs the dimensions as the format stores them, while the plan keeps the
        // unadjusted ones for AllocateImage.
        info.AdjustDimensions(format, aw, ah);
        const int64_t size = info.DataSize(format, aw, ah);
        if (linear) {
            p.Bytes = size;
        } else {
            const int64_t row = int64_t(p.W) * info.BytesPerPixel;
            // Only the main image has a stored pitch; every further level is packed rows, as
            // writers (ours and ImageMagick's) store them.
            p.Pitch = (i == 0 && headerPitch != 0) ? headerPitch : row;
            if (p.Pitch < row)
                throw EImagingError(
                    fmx::Format("DDS pitch %d at byte 20 is shorter than a row of %d bytes", {p.Pitch, row}));
            // Padding at the end of each row counts as file data: a 5-pixel R8G8B8 row has 15
            // bytes, and with a pitch of 16 and 4 rows the image takes 64 bytes, not 60.
            p.Bytes = p.Pitch * p.H;
        }
        total += p.Bytes;
        if (total > available)
            throw EImagingError(
                fmx::Format("DDS data truncated: image %d needs bytes up to %d after the header, the file has %d",
                    {i, total, available}));
        plan.push_back(p);
    }

    images.resize(size_t(n));
    for (size_t i = 0; i < plan.size(); ++i) {
        const TPlan& p = plan[i];
        TImageData& img = images[i];
        AllocateImage(p.W, p.H, format, img);
        // Without row padding the data goes straight into the image. Padded rows are read whole
        // into a buffer, and only the first row bytes of each pitch are copied.
        if (linear || p.Bytes == img.Size) {
            ReadExact(handle, img.Bits, std::min<int64_t>(p.Bytes, img.Size), "DDS pixel data");
        } else {
            std::vector<Byte> tmp(static_cast<size_t>(p.Bytes));
            ReadExact(handle, tmp.data(), p.Bytes, "DDS pixel data");
            const int64_t row = int64_t(img.Width) * info.BytesPerPixel;
            for (int32_t y = 0; y < img.Height; ++y)
                std::memcpy(static_cast<Byte*>(img.Bits) + y * row, tmp.data() + y * p.Pitch, size_t(row));
        }
        // Applies to every image, since all of them share the one pixel format in the header.
        if (swap) ExchangeChannels(img, 2, 0);
    }
    return true;
}

// Picks the nearest format that the header can describe. The order matters: indexed and
// block-compressed formats are settled before the tests on floats, gray and pixel size, and gray
// with alpha becomes A8Gray8 whatever its depth.
void TDDSFileFormat::ConvertToStorable(TImageData& image, const TFormatDescriptor& info)
{
    using F = TImageFormat;
    F target;
    if (info.IsIndexed || info.IsBlockCompressed)
        target = F::A8R8G8B8;
    else if (info.IsFloat)
        target = info.Format == F::A16R16G16B16F ? F::A16B16G16R16F : F::A32B32G32R32F;
    else if (info.IsGray)
        target = info.HasAlpha ? F::A8Gray8 : info.BytesPerPixel == 1 ? F::Gray8 : F::Gray16;
    else if (info.BytesPerPixel > 4)
        target = F::A16B16G16R16;
    else if (info.HasAlpha)
        target = F::A8R8G8B8;
    else
        target = F::X8R8G8B8;
    ChangeImageFormat(image, target);
}

bool TDDSFileFormat::SaveImage(TImageHandle handle, const TDynImageDataArray& images, int32_t)
{
    const int32_t c = FLastIdx - FFirstIdx + 1;
    const TImageData& first = images[size_t(FFirstIdx)];
    bool cube = false, volume = false;
    int32_t levels, count;
    // A cube map or volume is written only if the range FFirstIdx to FLastIdx holds enough images,
    // for example 18 for 6 faces of 3 levels. With fewer, the images are saved as a plain mip
    // chain, and images beyond count are not written.
    if (FSaveCubeMap && c >= FSaveMipMapCount * FSaveDepth) {
        cube = true;
        levels = FSaveMipMapCount;
        count = FSaveDepth * FSaveMipMapCount;
    } else if (FSaveVolume && c >= VolumeImageCount(FSaveDepth, FSaveMipMapCount)) {
        volume = true;
        levels = FSaveMipMapCount;
        count = VolumeImageCount(FSaveDepth, FSaveMipMapCount);
    } else {
        levels = std::min(c, MipLevelCount(first.Width, first.Height));
        count = levels;
    }
    TImageData comp;
    bool mustFree = false;
    const bool storable = MakeCompatible(first, comp, mustFree);
    // Takes ownership of a converted copy before the storable test, so each return below frees it.
    // When comp still shares the caller's pixels, the owner stays empty.
    const TImageOwner converted = mustFree ? TImageOwner(comp) : TImageOwner();
    if (!storable) return false;

    const TFormatDescriptor& info = DescriptorOf(comp.Format);
    TDDSFileHeader hdr{};
    hdr.Magic = DDSMagic;
    hdr.Size = 124;
    // Both flag values used here contain DDSD_LINEARSIZE and both Caps1 values contain
    // DDSCAPS_TEXTURE, which LoadImages and TestFormat look for.
    hdr.Flags = 0x81007;
    hdr.Height = uint32_t(comp.Height);
    hdr.Width = uint32_t(comp.Width);
    hdr.PitchOrLinearSize = uint32_t(comp.Size);
    hdr.PixelFormat.Size = 32;
    hdr.Caps1 = 0x1000;
    if (levels > 1) {
        hdr.Flags = 0xA1007;
        hdr.Caps1 = 0x401008;
        hdr.MipMaps = uint32_t(levels);
    }
    if (cube) {
        hdr.Caps1 |= 0x8;
        hdr.Caps2 = 0x200;
        for (int32_t f = 0; f < FSaveDepth && f < 6; ++f) hdr.Caps2 |= 0x400u << f;
    }
    if (volume) {
        hdr.Flags |= 0x800000;
        hdr.Caps1 |= 0x8;
        hdr.Caps2 = 0x200000;
        hdr.Depth = uint32_t(FSaveDepth);
    }
    TDDPixelFormat& pf = hdr.PixelFormat;
    using F = TImageFormat;
    if (info.IsBlockCompressed || info.IsFloat || info.BytesPerPixel > 4) {
        pf.Flags = DDPF_FOURCC;
        // A format without a code ends the save here, before a single byte has been written.
        switch (info.Format) {
        case F::A16B16G16R16: pf.FourCC = 36; break;
        case F::R32F: pf.FourCC = 114; break;
        case F::A32B32G32R32F: pf.FourCC = 116; break;
        case F::R16F: pf.FourCC = 111; break;
        case F::A16B16G16R16F: pf.FourCC = 113; break;
        case F::DXT1: pf.FourCC = FourCC("DXT1"); break;
        case F::DXT3: pf.FourCC = FourCC("DXT3"); break;
        case F::DXT5: pf.FourCC = FourCC("DXT5"); break;
        case F::ATI1N: pf.FourCC = FourCC("ATI1"); break;
        case F::ATI2N: pf.FourCC = FourCC("ATI2"); break;
        default: return false;
        }
    } else if (info.IsGray) {
        pf.Flags = DDPF_LUMINANCE;
        pf.BitCount = uint32_t(8 * info.BytesPerPixel);
        if (info.Format == F::Gray8)
            pf.RedMask = 0xFF;
        else if (info.Format == F::A8Gray8) {
            pf.Flags = 0x20001;
            pf.RedMask = 0xFF;
            pf.AlphaMask = 0xFF00;
        } else
            pf.RedMask = 0xFFFF;
    } else {
        pf.Flags = info.HasAlpha ? DDPF_RGB | DDPF_ALPHAPIXELS : DDPF_RGB;
        pf.BitCount = uint32_t(8 * info.BytesPerPixel);
        if (info.HasAlpha) pf.AlphaMask = 0xFF000000;
        // Small pixels take their masks from the format's own layout, the same one MasksEqual
        // compares on loading. Larger ones have blue in the lowest byte, so ChooseFormat reads
        // them back without a swap.
        if (info.BytesPerPixel < 3 && info.BitFields) {
            pf.AlphaMask = info.BitFields->AMask;
            pf.RedMask = info.BitFields->RMask;
            pf.GreenMask = info.BitFields->GMask;
            pf.BlueMask = info.BitFields->BMask;
        } else {
            pf.RedMask = 0xFF0000;
            pf.GreenMask = 0xFF00;
            pf.BlueMask = 0xFF;
        }
    }
    if (!WriteAll(handle, &hdr, sizeof hdr) || !WriteAll(handle, comp.Bits, comp.Size)) return false;
    // Image 0 went out with the header, and its size and format set what the others must match.
    for (int32_t i = 1; i < count; ++i) {
        const TImageData& src = images[size_t(FFirstIdx) + size_t(i)];
        int32_t ew, eh;
        DDSSubImageSize(i, comp.Width, comp.Height, levels, FSaveDepth, cube, volume, ew, eh);
        int32_t aw = ew, ah = eh;
        info.AdjustDimensions(comp.Format, aw, ah);
        bool ok;
        // An image that already has the right format and stored size is written as it is.
        // Otherwise a private copy is converted and resized, so the caller's images stay
        // unchanged.
        if (src.Format == comp.Format && src.Width == aw && src.Height == ah) {
            ok = WriteAll(handle, src.Bits, src.Size);
        } else {
            TImageOwner owner;
            TImageData& tmp = owner.Data();
            DuplicateImage(src, tmp);
            ChangeImageFormat(tmp, comp.Format);
            ResizeImageTo(tmp, ew, eh, TResizeFilter::Bilinear);
            // Resizing to the level size may already give the stored size; the second pass runs
            // only if it did not.
            if (tmp.Width != aw || tmp.Height != ah) ResizeImageTo(tmp, aw, ah, TResizeFilter::Bilinear);
            ok = WriteAll(handle, tmp.Bits, tmp.Size);
        }
        if (!ok) return false;
    }
    return true;
}

} // namespace vantrel
