/*
 * Walks a JSON tree and emits it as BSON, or hands it to the formatter for text. WriteJsonObject
 * opens the root document, and WriteJsonValue then picks the encoding by kind, coming back through
 * WriteMembers or WriteElements for nested containers. The bytes are handed to the stream only
 * after the root is closed, so an exception in mid-tree leaves the stream without a partial
 * document.
 */
#include "lib/formats/v3d/v3d_json.h"

#include "framework/core/streams.h"
#include "framework/core/sysutils.h"

#include <charconv>
#include <cstring>

namespace vantrel {

namespace {

// The whole text has to be consumed: "1.5x" stops before the x and raises, and so does a value
// outside the range of a double, such as 1e999.
double ParseNumber(const fmx::TJSONNumber& ANumber)
{
    const std::string_view text = ANumber.Text();
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) throw fmx::Exception("failed to read number value");
    return value;
}

// A null pointer is allowed here and is reported as "nil".
[[noreturn]] void RaiseUnexpected(const fmx::TJSONValue* AValue)
{
    throw fmx::Exception(
        std::string("unexpected json value type \"") + (AValue ? AValue->ClassName() : "nil") + "\" found");
}

} // namespace

void TVantrelBSONWriter::WriteJsonObject(const fmx::TJSONObject* pObject)
{
    WriteStartObject();
    // A null object still yields a valid empty document, because start and end are written either
    // way.
    if (pObject) WriteMembers(pObject);
    WriteEndObject();
    if (Complete() && FStream) SaveToStream(*FStream);
}

void TVantrelBSONWriter::WriteMembers(const fmx::TJSONObject* pObject)
{
    for (const auto& pair : *pObject) {
        WritePropertyName(pair->Name());
        WriteJsonValue(pair->JsonValue());
    }
}

void TVantrelBSONWriter::WriteElements(const fmx::TJSONArray* pArray)
{
    for (const auto& element : *pArray) WriteJsonValue(element.get());
}

void TVantrelBSONWriter::WriteJsonArray(const fmx::TJSONArray* pArray)
{
    WriteStartArray();
    if (pArray) WriteElements(pArray);
    WriteEndArray();
}

void TVantrelBSONWriter::WriteJsonValue(const fmx::TJSONValue* pValue)
{
    if (!pValue) RaiseUnexpected(pValue);
    switch (pValue->Kind()) {
    case fmx::TJSONKind::Object:
        // Nested objects don't go through WriteJsonObject, as that would also run the root's
        // hand-over to the stream.
        WriteStartObject();
        WriteMembers(static_cast<const fmx::TJSONObject*>(pValue));
        WriteEndObject();
        break;
    case fmx::TJSONKind::Array: WriteJsonArray(static_cast<const fmx::TJSONArray*>(pValue)); break;
    case fmx::TJSONKind::String: WriteString(static_cast<const fmx::TJSONString*>(pValue)->Text()); break;
    // Integers become doubles too, so they are exact only up to 2^53: 9007199254740993 is stored
    // as 9007199254740992.
    case fmx::TJSONKind::Number: WriteDouble(ParseNumber(*static_cast<const fmx::TJSONNumber*>(pValue))); break;
    case fmx::TJSONKind::True: WriteBoolean(true); break;
    case fmx::TJSONKind::False: WriteBoolean(false); break;
    case fmx::TJSONKind::Null: WriteNull(); break;
    default: RaiseUnexpected(pValue);
    }
}

void TVantrelBSONWriter::WriteRawJsonValue(fmx::TStream& AStream, const fmx::TJSONValue* pValue)
{
    if (!pValue) RaiseUnexpected(pValue);
    switch (pValue->Kind()) {
    case fmx::TJSONKind::Object: throw fmx::Exception("raw bson for json-object not supported");
    case fmx::TJSONKind::Array: throw fmx::Exception("raw bson for json-array not supported");
    case fmx::TJSONKind::Number: {
        const double d = ParseNumber(*static_cast<const fmx::TJSONNumber*>(pValue));
        AStream.WriteBuffer(&d, 8);
        break;
    }
    case fmx::TJSONKind::True:
    case fmx::TJSONKind::False: {
        const uint8_t b = pValue->Kind() == fmx::TJSONKind::True ? 1 : 0;
        AStream.WriteBuffer(&b, 1);
        break;
    }
    case fmx::TJSONKind::String: {
        const std::string& text = static_cast<const fmx::TJSONString*>(pValue)->Text();
        // The length counts the closing zero but not itself: "abc" gives 4, then three letters and
        // the zero, 8 bytes in all.
        const int32_t length = int32_t(text.size() + 1);
        AStream.WriteBuffer(&length, 4);
        AStream.WriteBuffer(text.data(), int64_t(text.size()));
        const uint8_t zero = 0;
        AStream.WriteBuffer(&zero, 1);
        break;
    }
    case fmx::TJSONKind::Null: break;
    }
}

std::string FormatJson(const fmx::TJSONObject* AJsonObject)
{
    return AJsonObject ? AJsonObject->Format(4, "\r\n") : std::string();
}

} // namespace vantrel
