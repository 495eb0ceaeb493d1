// The BSON reader turns any bytes into a JSON object or raises EJSONParseException.
#include <cstddef>
#include <cstdint>

#include "framework/json/bson.h"
#include "framework/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        auto object = fmx::BSONToJSONObject(data, size);
        if (object) (void)object->ToJSON();
    } catch (const fmx::EJSONException&) { }
    return 0;
}
