/*
 * Writes BSON documents into a byte buffer and reads BSON bytes into a tree of JSON values. The
 * writer keeps a stack of open levels: each start call reserves a size field, each end call fills
 * it in, and a member needs its name written before its value. The buffer can be saved only once
 * the root has ended. The reader descends through nested containers, checks lengths against the
 * bytes at hand and throws with the offset of the trouble. Types that JSON lacks come out as
 * strings or plain numbers.
 */
#include "framework/json/bson.h"

#include "framework/core/checked_reader.h"
#include "framework/core/streams.h"
#include "framework/json/base64.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace fmx {

namespace {

// The writer emits just double, string, document, array, boolean, null and the two integers; the
// other types are only read.
constexpr uint8_t kDouble = 0x01, kString = 0x02, kDocument = 0x03, kArray = 0x04, kBinary = 0x05, kUndefined = 0x06,
                  kObjectId = 0x07, kBoolean = 0x08, kDateTime = 0x09, kNull = 0x0A, kCode = 0x0D, kSymbol = 0x0E,
                  kInt32 = 0x10, kTimestamp = 0x11, kInt64 = 0x12;

[[noreturn]] void Misuse(const char* what) { throw EInvalidOperation(std::string("TBsonWriter: ") + what); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Writer

void TBsonWriter::PutRaw(const void* data, size_t size)
{
    // Numbers pass through here in the machine's own byte order, which is BSON's on a
    // little-endian machine.
    const auto* p = static_cast<const uint8_t*>(data);
    FBytes.insert(FBytes.end(), p, p + size);
}

// Writes what precedes a value: type byte, name, zero. In an array the name is the element's index
// in decimal, so the third element is named "2". In a document it is the name kept by
// WritePropertyName, used up here so that the next value needs its own.
void TBsonWriter::BeginElement(uint8_t type)
{
    if (FLevels.empty()) Misuse("a value needs an enclosing document");
    FBytes.push_back(type);
    Level& level = FLevels.back();
    if (level.array) {
        char digits[16];
        const auto r = std::to_chars(digits, digits + sizeof digits, level.next++);
        PutRaw(digits, static_cast<size_t>(r.ptr - digits));
    } else {
        if (!FHaveName) Misuse("a member value needs WritePropertyName first");
        PutRaw(FName.data(), FName.size());
        FHaveName = false;
    }
    FBytes.push_back(0);
}

// Starts a document or array and notes where its size goes; Close fills in the four bytes. The
// root has no type byte or name. BeginElement runs before the push, since the new element belongs
// to the parent level.
void TBsonWriter::Open(uint8_t type, bool array)
{
    if (FComplete) Misuse("the document has ended");
    if (FLevels.empty()) {
        if (array) Misuse("the root must be a document");
    } else {
        BeginElement(type);
    }
    FLevels.push_back({FBytes.size(), array, 0});
    const uint32_t placeholder = 0;
    PutRaw(&placeholder, 4);
}

void TBsonWriter::Close(bool array)
{
    if (FLevels.empty() || FLevels.back().array != array || (!array && FHaveName)) Misuse("unbalanced end");
    FBytes.push_back(0);
    const size_t at = FLevels.back().sizeAt;
    // Counts from the size field itself through the closing zero, so an empty document has size 5.
    const size_t size = FBytes.size() - at;
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EWriteError("BSON document larger than 2 GB");
    const int32_t size32 = static_cast<int32_t>(size);
    std::memcpy(FBytes.data() + at, &size32, 4);
    FLevels.pop_back();
    // Once the root is closed, Open refuses another one and SaveToStream is allowed.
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
    // A name is ended by a zero and has no length before it, so a zero inside would cut it short.
    // String values carry a length and may hold zeros.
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
    // The >= leaves room for the closing zero, which the length includes: "hi" is written as 3,
    // the two characters and a zero.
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
    if (!FComplete) Misuse("the document has not ended");
    stream.WriteBuffer(FBytes.data(), static_cast<int64_t>(FBytes.size()));
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

// The cursor's own failures, which the checks below leave no room for.
[[noreturn]] void ThrowParseError(const std::string& message) { throw EJSONParseException(message, 0); }

// Reads one document by recursion: ReadContainer loops over the elements, and ReadValue makes a
// JSON value of each, calling ReadContainer again for nested ones. The bytes stay the caller's.
// FDepth is not wound back when an exception passes, so a parser serves one document.
class TBsonParser
{
public:
    TBsonParser(const uint8_t* data, size_t size) : FData(data), FSize(size) { }

    std::unique_ptr<TJSONObject> ReadRoot()
    {
        auto root = std::make_unique<TJSONObject>();
        const size_t end = ReadContainer(root.get(), nullptr, 0);
        if (end != FSize) Fail(end, "data after the end of the document");
        return root;
    }

private:
    [[noreturn]] static void Fail(size_t offset, const std::string& what)
    {
        throw EJSONParseException("BSON error at offset " + std::to_string(offset) + ": " + what, offset);
    }

    // A cursor over the data up to limit (a container's end), positioned at `at`; offsets stay
    // those of the whole document.
    TCheckedReader Cursor(size_t at, size_t limit) const
    {
        TCheckedReader r(FData, limit, ThrowParseError, "BSON");
        if (at > limit) Fail(at, "truncated data");
        r.Seek(at);
        return r;
    }

    // n bytes at the cursor, which moves past them; "truncated data" when fewer remain.
    static const uint8_t* Need(TCheckedReader& r, size_t n)
    {
        if (r.Remaining() < n) Fail(r.Position(), "truncated data");
        return r.Need(n);
    }

    // Past a nested container, which is bounded by the whole data only: one that runs over its
    // parent's end leaves the parent without its closing zero.
    static void SkipTo(TCheckedReader& r, size_t end)
    {
        if (end > r.Size()) Fail(r.Size(), "document does not end with a zero byte");
        r.Seek(end);
    }

    template <class T> static T Load(TCheckedReader& r)
    {
        T v;
        std::memcpy(&v, Need(r, sizeof(T)), sizeof(T));
        return v;
    }

    // A zero-terminated name or text at the cursor, which moves past the zero.
    static std::string_view CString(TCheckedReader& r)
    {
        // The view points into the input, not at a copy. The container's closing zero lies beyond
        // the cursor, so a name without its own zero fails instead of borrowing that one.
        const size_t at = r.Position(), left = r.Remaining();
        const uint8_t* p = r.Peek(left);
        const void* z = left ? std::memchr(p, 0, left) : nullptr;
        if (!z) Fail(at, "unterminated name");
        const size_t len = static_cast<size_t>(static_cast<const uint8_t*>(z) - p);
        r.Skip(len + 1);
        return std::string_view(reinterpret_cast<const char*>(p), len);
    }

    // Reads the document or array that starts at `at` into container (an object or an array);
    // returns the offset after it.
    size_t ReadContainer(TJSONObject* object, TJSONArray* array, size_t at)
    {
        // The root counts as level 1. The limit bounds the recursion, and so the stack that deeply
        // nested input can use.
        if (++FDepth > TJSONObject::MaxDepth)
            Fail(at, "nesting deeper than " + std::to_string(TJSONObject::MaxDepth) + " levels");
        TCheckedReader whole = Cursor(at, FSize);
        const int32_t declared = Load<int32_t>(whole);
        // Five bytes are the least: four for the size and one for the closing zero.
        if (declared < 5) Fail(at, "invalid document size");
        if (static_cast<size_t>(declared) > FSize - at) Fail(at, "truncated data");
        const size_t end = at + static_cast<size_t>(declared);
        const size_t last = end - 1; // the terminating zero
        // The cursor covers the elements alone. {"a":1} with an int32 takes 12 bytes: size at 0 to
        // 3, type at 4, name and its zero at 5 and 6, value at 7 to 10, and the closing zero at
        // 11, where the cursor stops.
        TCheckedReader r = Cursor(at + 4, last);
        while (!r.AtEnd()) {
            const size_t elementAt = r.Position();
            const uint8_t type = Load<uint8_t>(r);
            const std::string_view name = CString(r);
            std::unique_ptr<TJSONValue> value = ReadValue(type, elementAt, r);
            // An array's element names are read but not used: the elements keep the order of the
            // bytes, whatever index they are named by.
            if (object)
                object->AddPair(std::string(name), std::move(value));
            else
                array->AddElement(std::move(value));
        }
        if (FData[last] != 0) Fail(last, "document does not end with a zero byte");
        --FDepth;
        return end;
    }

    std::unique_ptr<TJSONValue> ReadValue(uint8_t type, size_t elementAt, TCheckedReader& r)
    {
        switch (type) {
        case kDouble: {
            const double d = Load<double>(r);
            if (!std::isfinite(d)) Fail(elementAt, "a number that is not finite");
            return std::make_unique<TJSONNumber>(d);
        }
        case kString:
        case kCode:
        case kSymbol: {
            const size_t at = r.Position();
            const int32_t len = Load<int32_t>(r);
            if (len < 1) Fail(at, "invalid string length");
            if (r.Remaining() < static_cast<size_t>(len)) Fail(at + 4, "truncated data");
            const char* s = reinterpret_cast<const char*>(r.Need(static_cast<size_t>(len)));
            if (s[len - 1] != 0) Fail(at, "string does not end with a zero byte");
            return std::make_unique<TJSONString>(std::string(s, static_cast<size_t>(len - 1)));
        }
        case kDocument: {
            auto o = std::make_unique<TJSONObject>();
            SkipTo(r, ReadContainer(o.get(), nullptr, r.Position()));
            return o;
        }
        case kArray: {
            auto a = std::make_unique<TJSONArray>();
            SkipTo(r, ReadContainer(nullptr, a.get(), r.Position()));
            return a;
        }
        case kBinary: {
            const size_t at = r.Position();
            const int32_t len = Load<int32_t>(r);
            if (len < 0) Fail(at, "invalid binary length");
            // The length leaves out the subtype byte, hence the 1. The cast comes before the
            // addition, so the largest int32 length cannot overflow. The subtype itself does not
            // reach the result.
            if (r.Remaining() < 1 + static_cast<size_t>(len)) Fail(at + 4, "truncated data");
            const uint8_t* bytes = r.Need(1 + static_cast<size_t>(len)) + 1; // after the subtype
            return std::make_unique<TJSONString>(
                TNetEncoding::Base64String().EncodeBytesToString(bytes, static_cast<size_t>(len)));
        }
        case kUndefined:
        case kNull: return std::make_unique<TJSONNull>();
        case kObjectId: {
            // Twelve bytes become 24 lowercase hex digits, high half first: 0x5F gives "5f".
            const uint8_t* id = Need(r, 12);
            static const char hex[] = "0123456789abcdef";
            std::string s;
            for (size_t i = 0; i < 12; ++i) {
                s += hex[id[i] >> 4];
                s += hex[id[i] & 15];
            }
            return std::make_unique<TJSONString>(std::move(s));
        }
        case kBoolean: {
            const size_t at = r.Position();
            const uint8_t b = Load<uint8_t>(r);
            if (b > 1) Fail(at, "invalid boolean");
            return detail::MakeJSONScalar(b == 1);
        }
        case kInt32: return std::make_unique<TJSONNumber>(Load<int32_t>(r));
        // A date stays the bare integer it is stored as, so the result cannot tell it from an
        // int64.
        case kDateTime:
        case kInt64: return std::make_unique<TJSONNumber>(Load<int64_t>(r));
        case kTimestamp: return std::make_unique<TJSONNumber>(Load<uint64_t>(r));
        default: {
            char code[8];
            // How long a value is depends on its type, so an unknown one cannot be skipped and
            // reading ends here.
            const auto res = std::to_chars(code, code + sizeof code, type, 16);
            Fail(elementAt, "unsupported element type 0x" + std::string(code, res.ptr));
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
    // Null counts as empty input whatever the size says, and fails as truncated when the
    // document's size is read.
    if (!data) size = 0;
    return TBsonParser(data, size).ReadRoot();
}

} // namespace fmx
