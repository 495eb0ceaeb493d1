/*
 * Declares the TGA format class, whose load, save and conversion hooks are called through the base
 * class.
 */
#pragma once
// Truevision TGA files: colour-mapped, true-colour and gray, raw or run-length encoded.

#include "lib/image/imaging_io.h"

namespace vantrel {

class TTargaFileFormat : public TImageFileFormat
{
public:
    TTargaFileFormat();
    ~TTargaFileFormat() override;
    bool TestFormat(TImageHandle handle) override;

    int32_t UseRLE() const { return FUseRLE; }
    void SetUseRLE(int32_t v) { FUseRLE = v; }

protected:
    bool LoadImages(TImageHandle handle, TDynImageDataArray& images, bool onlyFirstLevel) override;
    bool SaveImage(TImageHandle handle, const TDynImageDataArray& images, int32_t index) override;
    void ConvertToStorable(TImageData& image, const TFormatDescriptor& info) override;

private:
    // Nonzero makes SaveImage write run-length packets. The constructor binds this field by
    // address, so option changes may reach it without SetUseRLE.
    int32_t FUseRLE = 0;
};

} // namespace vantrel
