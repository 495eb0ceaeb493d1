// The JSON reader parses any bytes into a tree that writes itself back, or raises
// EJSONParseException.
#include <cstddef>
#include <cstdint>

#include "framework/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        auto value = fmx::TJSONObject::ParseJSONValue(data, size, true, true);
        if (value) (void)value->ToJSON();
    } catch (const fmx::EJSONException&) { }
    return 0;
}
