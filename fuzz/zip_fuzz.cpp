// The zip archive reads any bytes: either it lists and inflates the entries or it raises
// EZipException (which carries the zlib and stream errors of an entry).
#include <cstddef>
#include <cstdint>

#include "framework/core/streams.h"
#include "fuzz/fuzz_finding.h"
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
    } catch (const vantrel::EZipException&) {
    } catch (const std::exception& e) {
        FuzzFinding(e);
    }
    return 0;
}
