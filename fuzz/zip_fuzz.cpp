// The zip archive reads any bytes: either it lists and inflates the entries or it raises an
// exception of the framework's class (EZipException, a zlib or stream error).
#include <cstddef>
#include <cstdint>

#include "framework/core/streams.h"
#include "lib/utils/zip_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fmx::TBytesStream stream(fmx::TBytes(data, data + size));
    vantrel::TVantrelZipFile zip;
    try {
        zip.Open(&stream, vantrel::zmRead);
        const int count = zip.FileCount();
        for (int i = 0; i < count && i < 16; ++i) {
            (void)zip.GetFileName(i);
            (void)zip.Read(i);
        }
    } catch (const fmx::Exception&) {
    }
    return 0;
}
