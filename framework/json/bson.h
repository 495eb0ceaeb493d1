#pragma once
// The platform's BSON machinery (BSON 1.1): a token writer and a reader that builds the JSON
// object model from a BSON document.

#include "framework/json/json.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace fmx {

class TStream;

// Writes one BSON document into memory. Start the root with WriteStartObject; inside an object
// every value follows WritePropertyName; inside an array the keys "0", "1", ... are written
// for you. Sizes are filled in as each document or array ends. A call out of that order is a
// programming error and raises EInvalidOperation.
class TBsonWriter
{
public:
    TBsonWriter() = default;
    virtual ~TBsonWriter() = default;

    void WriteStartObject();
    void WriteEndObject();
    void WriteStartArray();
    void WriteEndArray();
    void WritePropertyName(std::string_view name);
    void WriteDouble(double value);
    void WriteString(std::string_view value);
    void WriteBoolean(bool value);
    void WriteNull();
    void WriteInt32(int32_t value);
    void WriteInt64(int64_t value);

    // True once the root document has ended.
    bool Complete() const noexcept { return FComplete; }
    const std::vector<uint8_t>& Bytes() const noexcept { return FBytes; }
    // Writes the finished document at the stream's position.
    void SaveToStream(TStream& stream) const;

private:
    void BeginElement(uint8_t type);
    void Open(uint8_t type, bool array);
    void Close(bool array);
    void PutRaw(const void* data, size_t size);

    struct Level {
        size_t sizeAt;
        bool array;
        uint32_t next; // next array index
    };
    std::vector<uint8_t> FBytes;
    std::vector<Level> FLevels;
    std::string FName;
    bool FHaveName = false;
    bool FComplete = false;
};

// Reads a BSON document into a new JSON object. Doubles, 32- and 64-bit integers become
// numbers (a double by the platform's 15-digit text), strings, booleans, nulls, documents and
// arrays their JSON kinds; binary data becomes its base64 text, an ObjectId its hexadecimal
// text, a UTC date time and a timestamp numbers, JavaScript code and symbols strings, undefined
// null. Raises EJSONParseException (with the byte offset) for a truncated or malformed document,
// an unsupported element type, or nesting deeper than TJSONObject::MaxDepth.
std::unique_ptr<TJSONObject> BSONToJSONObject(const uint8_t* data, size_t size);
inline std::unique_ptr<TJSONObject> BSONToJSONObject(const std::vector<uint8_t>& data)
{
    return BSONToJSONObject(data.data(), data.size());
}

} // namespace fmx
