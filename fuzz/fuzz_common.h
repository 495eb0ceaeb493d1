#pragma once
// Shared body of the image-reader fuzz targets: a load either succeeds or raises
// EImagingError; anything else (a crash, a sanitizer report, another exception) is a finding.

#include <cstddef>
#include <cstdint>

#include "framework/graphics/bitmap.h"
#include "fuzz/fuzz_finding.h"
#include "lib/image/imaging.h"
#include "lib/image/imaging_import.h"
#include "lib/image/imaging_io.h"

template <class TFormat> int FuzzImageLoad(const uint8_t* data, size_t size)
{
    TFormat format;
    vantrel::TDynImageDataArray images;
    try {
        if (format.LoadFromMemory(data, int64_t(size), images) && !images.empty()) {
            fmx::TBitmap bitmap;
            vantrel::ConvertImageToBitmap(images[0], bitmap);
        }
    } catch (const vantrel::EImagingError&) {
    } catch (const std::exception& e) {
        FuzzFinding(e);
    }
    vantrel::ReleaseImageArray(images);
    return 0;
}
