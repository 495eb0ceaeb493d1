#pragma once
// The two body encoders of the V3D format: a JSON value tree as BSON, and the indented text.

#include "framework/json/bson.h"
#include "framework/json/json.h"

#include <string>

namespace fmx {
class TStream;
}

namespace vantrel {

// Writes a JSON value tree as one BSON document: objects as documents, arrays as arrays,
// strings as strings, every number as a double, booleans and nulls as themselves. The bytes
// go to the stream given at construction when the root document ends.
class TVantrelBSONWriter : public fmx::TBsonWriter
{
public:
    explicit TVantrelBSONWriter(fmx::TStream* pStream) : FStream(pStream) { }

    // The root object, written to the stream when done.
    void WriteJsonObject(const fmx::TJSONObject* pObject);
    void WriteJsonArray(const fmx::TJSONArray* pArray);
    void WriteJsonValue(const fmx::TJSONValue* pValue);
    // A value without type byte and name; containers raise. No part of the format uses it.
    static void WriteRawJsonValue(fmx::TStream& AStream, const fmx::TJSONValue* pValue);

private:
    void WriteMembers(const fmx::TJSONObject* pObject);
    void WriteElements(const fmx::TJSONArray* pArray);

    fmx::TStream* FStream;
};

// The indented text of the object: four blanks per level, CR LF line breaks, one blank after
// each colon.
std::string FormatJson(const fmx::TJSONObject* AJsonObject);

} // namespace vantrel
