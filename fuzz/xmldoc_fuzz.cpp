// The platform's XML document parses any bytes or raises its parse error; what it writes back
// parses again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/xml/xmldoc.h"
#include "fuzz/fuzz_finding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        auto doc = fmx::TXMLDocument::Create();
        doc->Limits.MaxBytes = 1 << 20;
        doc->LoadFromBytes(data, size);
        const std::string written = doc->SaveToXML();
        auto again = fmx::TXMLDocument::Create();
        try {
            again->LoadFromXML(written);
        } catch (const fmx::EDOMParseError& e) {
            FuzzFinding(e); // our own output must read back
        }
    } catch (const fmx::EDOMParseError&) {
    } catch (const std::exception& e) {
        FuzzFinding(e);
    }
    return 0;
}
