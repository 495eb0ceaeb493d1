/*
 * Declares the file format class that loads and saves DirectDraw Surface files, with the options
 * that describe the last loaded file and those that control the next save. The size rule for the
 * images inside such a file is a free function, usable without an object.
 */
#pragma once
// DirectDraw Surface files: plain textures with mipmaps, cube maps and volumes.

#include "lib/image/imaging_io.h"

namespace vantrel {

class TDDSFileFormat : public TImageFileFormat
{
public:
    TDDSFileFormat();
    ~TDDSFileFormat() override;
    bool TestFormat(TImageHandle handle) override;
    void CheckOptionsValidity() override;

    int32_t LoadedCubeMap() const { return FLoadedCubeMap; }
    int32_t LoadedVolume() const { return FLoadedVolume; }
    int32_t LoadedMipMapCount() const { return FLoadedMipMapCount; }
    int32_t LoadedDepth() const { return FLoadedDepth; }
    int32_t SaveCubeMap() const { return FSaveCubeMap; }
    int32_t SaveVolume() const { return FSaveVolume; }
    int32_t SaveMipMapCount() const { return FSaveMipMapCount; }
    int32_t SaveDepth() const { return FSaveDepth; }
    // The setters store the value as given; CheckOptionsValidity is what brings the save options
    // into range.
    void SetSaveCubeMap(int32_t v) { FSaveCubeMap = v; }
    void SetSaveVolume(int32_t v) { FSaveVolume = v; }
    void SetSaveMipMapCount(int32_t v) { FSaveMipMapCount = v; }
    void SetSaveDepth(int32_t v) { FSaveDepth = v; }

protected:
    bool LoadImages(TImageHandle handle, TDynImageDataArray& images, bool onlyFirstLevel) override;
    bool SaveImage(TImageHandle handle, const TDynImageDataArray& images, int32_t index) override;
    void ConvertToStorable(TImageData& image, const TFormatDescriptor& info) override;

private:
    // The two loaded flags are 0 for no and -1 for yes. For a cube map FLoadedDepth is the number
    // of faces, for a volume the number of slices.
    int32_t FLoadedCubeMap = 0;
    int32_t FLoadedVolume = 0;
    int32_t FLoadedMipMapCount = 1;
    int32_t FLoadedDepth = 1;
    int32_t FSaveCubeMap = 0;
    int32_t FSaveVolume = 0;
    int32_t FSaveMipMapCount = 1;
    int32_t FSaveDepth = 1;
};

// Width and height of image k of a DDS file with the given main size and layout.
void DDSSubImageSize(int32_t k, int32_t width, int32_t height, int32_t mipMaps, int32_t depth, bool cubeMap,
    bool volume, int32_t& outWidth, int32_t& outHeight);

} // namespace vantrel
