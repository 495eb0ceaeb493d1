// The engine's XML document parses any bytes or raises its parse error.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_finding.h"
#include "lib/utils/xml_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vantrel::TQd_XmlDocument doc;
    try {
        doc.loadFromBytes(fmx::TBytes(data, data + size));
        (void)doc.saveToString(false);
    } catch (const vantrel::EQd_XmlParseError&) {
    } catch (const std::exception& e) {
        FuzzFinding(e);
    }
    return 0;
}
