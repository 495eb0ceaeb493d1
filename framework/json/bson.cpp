#include "framework/json/bson.h"

#include "framework/core/streams.h"
#include "framework/json/base64.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace fmx {

namespace {

constexpr uint8_t kDouble = 0x01, kString = 0x02, kDocument = 0x03, kArray = 0x04, kBinary = 0x05,
                  kUndefined = 0x06, kObjectId = 0x07, kBoolean = 0x08, kDateTime = 0x09, kNull = 0x0A,
                  kCode = 0x0D, kSymbol = 0x0E, kInt32 = 0x10, kTimestamp = 0x11, kInt64 = 0x12;

[[noreturn]] void Misuse(const char* what) { throw EInvalidOperation(std::string("TBsonWriter: ") + what); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Writer

void TBsonWriter::PutRaw(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    FBytes.insert(FBytes.end(), p, p + size);
}

void TBsonWriter::BeginElement(uint8_t type)
{
    if (FLevels.empty())
        Misuse("a value needs an enclosing document");
    FBytes.push_back(type);
    Level& level = FLevels.back();
    if (level.array) {
        char digits[16];
        const auto r = std::to_chars(digits, digits + sizeof digits, level.next++);
        PutRaw(digits, static_cast<size_t>(r.ptr - digits));
    } else {
        if (!FHaveName)
            Misuse("a member value needs WritePropertyName first");
        PutRaw(FName.data(), FName.size());
        FHaveName = false;
    }
    FBytes.push_back(0);
}

void TBsonWriter::Open(uint8_t type, bool array)
{
    if (FComplete)
        Misuse("the document has ended");
    if (FLevels.empty()) {
        if (array)
            Misuse("the root must be a document");
    } else {
        BeginElement(type);
    }
    FLevels.push_back({FBytes.size(), array, 0});
    const uint32_t placeholder = 0;
    PutRaw(&placeholder, 4);
}

void TBsonWriter::Close(bool array)
{
    if (FLevels.empty() || FLevels.back().array != array || (!array && FHaveName))
        Misuse("unbalanced end");
    FBytes.push_back(0);
    const size_t at = FLevels.back().sizeAt;
    const size_t size = FBytes.size() - at;
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EWriteError("BSON document larger than 2 GB");
    const int32_t size32 = static_cast<int32_t>(size);
    std::memcpy(FBytes.data() + at, &size32, 4);
    FLevels.pop_back();
    FComplete = FLevels.empty();
}

void TBsonWriter::WriteStartObject() { Open(kDocument, false); }
void TBsonWriter::WriteEndObject() { Close(false); }
void TBsonWriter::WriteStartArray() { Open(kArray, true); }
void TBsonWriter::WriteEndArray() { Close(true); }

void TBsonWriter::WritePropertyName(std::string_view name)
{
    if (FLevels.empty() || FLevels.back().array || FHaveName)
        Misuse("a property name belongs in a document, once per value");
    if (name.find('\0') != std::string_view::npos)
        throw EArgumentException("BSON element names cannot hold a zero character");
    FName.assign(name);
    FHaveName = true;
}

void TBsonWriter::WriteDouble(double value)
{
    BeginElement(kDouble);
    PutRaw(&value, 8);
}

void TBsonWriter::WriteString(std::string_view value)
{
    BeginElement(kString);
    if (value.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EWriteError("BSON string too long");
    const int32_t len = static_cast<int32_t>(value.size() + 1);
    PutRaw(&len, 4);
    PutRaw(value.data(), value.size());
    FBytes.push_back(0);
}

void TBsonWriter::WriteBoolean(bool value)
{
    BeginElement(kBoolean);
    FBytes.push_back(value ? 1 : 0);
}

void TBsonWriter::WriteNull() { BeginElement(kNull); }

void TBsonWriter::WriteInt32(int32_t value)
{
    BeginElement(kInt32);
    PutRaw(&value, 4);
}

void TBsonWriter::WriteInt64(int64_t value)
{
    BeginElement(kInt64);
    PutRaw(&value, 8);
}

void TBsonWriter::SaveToStream(TStream& stream) const
{
    if (!FComplete)
        Misuse("the document has not ended");
    stream.WriteBuffer(FBytes.data(), static_cast<int64_t>(FBytes.size()));
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

class TBsonParser {
public:
    TBsonParser(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

    std::unique_ptr<TJSONObject> ReadRoot()
    {
        auto root = std::make_unique<TJSONObject>();
        const size_t end = ReadContainer(root.get(), nullptr, 0);
        if (end != FSize)
            Fail(end, "data after the end of the document");
        return root;
    }

private:
    [[noreturn]] void Fail(size_t offset, const std::string& what) const
    {
        throw EJSONParseException("BSON error at offset " + std::to_string(offset) + ": " + what, offset);
    }

    void Need(size_t at, size_t n, size_t limit) const
    {
        if (at > limit || limit - at < n)
            Fail(at, "truncated data");
    }

    template <class T> T Load(size_t at, size_t limit) const
    {
        Need(at, sizeof(T), limit);
        T v;
        std::memcpy(&v, FData + at, sizeof(T));
        return v;
    }

    // A zero-terminated name/text within [at, limit); returns it and moves at past the zero.
    std::string_view CString(size_t& at, size_t limit) const
    {
        const void* z = at < limit ? std::memchr(FData + at, 0, limit - at) : nullptr;
        if (!z)
            Fail(at, "unterminated name");
        const size_t len = static_cast<size_t>(static_cast<const uint8_t*>(z) - (FData + at));
        std::string_view s(reinterpret_cast<const char*>(FData + at), len);
        at += len + 1;
        return s;
    }

    // Reads the document or array that starts at `at` into container (an object or an array);
    // returns the offset after it.
    size_t ReadContainer(TJSONObject* object, TJSONArray* array, size_t at)
    {
        if (++FDepth > TJSONObject::MaxDepth)
            Fail(at, "nesting deeper than " + std::to_string(TJSONObject::MaxDepth) + " levels");
        const int32_t declared = Load<int32_t>(at, FSize);
        if (declared < 5)
            Fail(at, "invalid document size");
        const size_t end = at + static_cast<size_t>(declared);
        Need(at, static_cast<size_t>(declared), FSize);
        const size_t last = end - 1; // the terminating zero
        size_t p = at + 4;
        while (p < last) {
            const size_t elementAt = p;
            const uint8_t type = FData[p++];
            const std::string_view name = CString(p, last);
            std::unique_ptr<TJSONValue> value = ReadValue(type, elementAt, p, last);
            if (object)
                object->AddPair(std::string(name), std::move(value));
            else
                array->AddElement(std::move(value));
        }
        if (p != last || FData[last] != 0)
            Fail(last, "document does not end with a zero byte");
        --FDepth;
        return end;
    }

    std::unique_ptr<TJSONValue> ReadValue(uint8_t type, size_t elementAt, size_t& p, size_t limit)
    {
        switch (type) {
        case kDouble: {
            const double d = Load<double>(p, limit);
            p += 8;
            if (!std::isfinite(d))
                Fail(elementAt, "a number that is not finite");
            return std::make_unique<TJSONNumber>(d);
        }
        case kString:
        case kCode:
        case kSymbol: {
            const int32_t len = Load<int32_t>(p, limit);
            if (len < 1)
                Fail(p, "invalid string length");
            Need(p + 4, static_cast<size_t>(len), limit);
            const char* s = reinterpret_cast<const char*>(FData + p + 4);
            if (s[len - 1] != 0)
                Fail(p, "string does not end with a zero byte");
            p += 4 + static_cast<size_t>(len);
            return std::make_unique<TJSONString>(std::string(s, static_cast<size_t>(len - 1)));
        }
        case kDocument: {
            auto o = std::make_unique<TJSONObject>();
            p = ReadContainer(o.get(), nullptr, p);
            return o;
        }
        case kArray: {
            auto a = std::make_unique<TJSONArray>();
            p = ReadContainer(nullptr, a.get(), p);
            return a;
        }
        case kBinary: {
            const int32_t len = Load<int32_t>(p, limit);
            if (len < 0)
                Fail(p, "invalid binary length");
            Need(p + 4, 1 + static_cast<size_t>(len), limit);
            const uint8_t* bytes = FData + p + 5;
            p += 5 + static_cast<size_t>(len);
            return std::make_unique<TJSONString>(
                TNetEncoding::Base64String().EncodeBytesToString(bytes, static_cast<size_t>(len)));
        }
        case kUndefined:
        case kNull:
            return std::make_unique<TJSONNull>();
        case kObjectId: {
            Need(p, 12, limit);
            static const char hex[] = "0123456789abcdef";
            std::string s;
            for (size_t i = 0; i < 12; ++i) {
                s += hex[FData[p + i] >> 4];
                s += hex[FData[p + i] & 15];
            }
            p += 12;
            return std::make_unique<TJSONString>(std::move(s));
        }
        case kBoolean: {
            const uint8_t b = Load<uint8_t>(p, limit);
            ++p;
            if (b > 1)
                Fail(p - 1, "invalid boolean");
            return detail::MakeJSONScalar(b == 1);
        }
        case kInt32: {
            const int32_t v = Load<int32_t>(p, limit);
            p += 4;
            return std::make_unique<TJSONNumber>(v);
        }
        case kDateTime:
        case kInt64: {
            const int64_t v = Load<int64_t>(p, limit);
            p += 8;
            return std::make_unique<TJSONNumber>(v);
        }
        case kTimestamp: {
            const uint64_t v = Load<uint64_t>(p, limit);
            p += 8;
            return std::make_unique<TJSONNumber>(v);
        }
        default: {
            char code[8];
            const auto r = std::to_chars(code, code + sizeof code, type, 16);
            Fail(elementAt, "unsupported element type 0x" + std::string(code, r.ptr));
        }
        }
    }

    const uint8_t* FData;
    size_t FSize;
    int FDepth = 0;
};

} // namespace

std::unique_ptr<TJSONObject> BSONToJSONObject(const uint8_t* data, size_t size)
{
    if (!data)
        size = 0;
    return TBsonParser(data, size).ReadRoot();
}

} // namespace fmx
