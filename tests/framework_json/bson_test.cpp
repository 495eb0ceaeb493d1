/*
 * Tests the BSON writer and the reader that turns a document back into a JSON tree. Most cases
 * build bytes with TBsonWriter and pass them to BSONToJSONObject, while layouts the tests don't
 * produce through the writer are spelled out by hand. The rest cover damaged input, excessive
 * depth and writer calls made in the wrong order.
 */
#include "framework/json/bson.h"
#include "tests/support/test_support.h"

#include "framework/core/streams.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace fmx;

namespace {

// Takes a view so that literals with embedded zero bytes keep their full length; callers pass the
// count explicitly.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Writes a JSON tree with the writer's tokens: numbers as doubles, as the model files do.
void Write(TBsonWriter& w, const TJSONValue* v)
{
    // The casts below rely on Kind() matching the dynamic type. There is no default branch, so a
    // new kind without a case would write nothing and leave its property name without a value.
    switch (v->Kind()) {
    case TJSONKind::Null: w.WriteNull(); break;
    case TJSONKind::True: w.WriteBoolean(true); break;
    case TJSONKind::False: w.WriteBoolean(false); break;
    case TJSONKind::Number: w.WriteDouble(static_cast<const TJSONNumber*>(v)->AsDouble()); break;
    case TJSONKind::String: w.WriteString(static_cast<const TJSONString*>(v)->Text()); break;
    case TJSONKind::Array:
        w.WriteStartArray();
        // Elements need no names here; the recursion passes the same writer down, so nested
        // containers land inside the open array.
        for (const auto& e : *static_cast<const TJSONArray*>(v)) Write(w, e.get());
        w.WriteEndArray();
        break;
    case TJSONKind::Object:
        w.WriteStartObject();
        for (const auto& p : *static_cast<const TJSONObject*>(v)) {
            w.WritePropertyName(p->Name());
            Write(w, p->JsonValue());
        }
        w.WriteEndObject();
        break;
    }
}

} // namespace

TEST(BSON, WritesThePublishedLayout)
{
    TBsonWriter w;
    w.WriteStartObject();
    w.WritePropertyName("hello");
    w.WriteString("world");
    w.WriteEndObject();
    ASSERT_TRUE(w.Complete());
    // The total 0x16 is 22 and counts itself: 4 size bytes, 1 type byte, 6 for the name with its
    // zero, 4 for the string length, 6 for the text with its zero, 1 terminator. The inner length
    // 6 includes the zero after "world".
    EXPECT_EQ(w.Bytes(), Bytes(std::string_view("\x16\0\0\0\x02hello\0\x06\0\0\0world\0\0", 22)));
    TMemoryStream stream;
    w.SaveToStream(stream);
    EXPECT_EQ(stream.Size(), 22);
}

TEST(BSON, RoundTripsAJSONTree)
{
    // The repeated "Type" key must survive in order, so neither side may merge duplicates. Empty
    // containers, null and escaped text are included as well.
    auto tree = TJSONObject::ParseJSONValue(
        R"({"Type":"T","Type":"U","n":3,"f":0.100000001490116,"s":"\u00e9/\"","b":true,"z":null,)"
        R"("a":[1,[2,{"x":false}],[]],"o":{}})");
    ASSERT_TRUE(tree);
    TBsonWriter w;
    Write(w, tree.get());
    auto back = BSONToJSONObject(w.Bytes());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ToJSON(), tree->ToJSON()) << "3 goes out as the double 3.0 and comes back as 3";
}

TEST(BSON, ReadsTheOtherElementTypes)
{
    TBsonWriter w;
    w.WriteStartObject();
    w.WritePropertyName("i");
    w.WriteInt32(-5);
    w.WritePropertyName("l");
    // 2 to the power 40 doesn't fit in 32 bits, so a reader that took only the low half would
    // return 0.
    w.WriteInt64(1LL << 40);
    w.WriteEndObject();
    std::vector<uint8_t> doc = w.Bytes();
    EXPECT_EQ(BSONToJSONObject(doc)->ToJSON(), R"({"i":-5,"l":1099511627776})");

    // binary (subtype 0) "\x01\x02\x03", ObjectId, undefined
    const std::string raw("\x05"
                          "b\0\x03\0\0\0\0\x01\x02\x03"
                          "\x07"
                          "id\0\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67"
                          "\x06"
                          "u\0",
        30);
    // Reserves the size field, which is filled in once the length is known: 4 + 30 + 1 terminator
    // = 35.
    std::vector<uint8_t> body(4, 0);
    body.insert(body.end(), raw.begin(), raw.end());
    body.push_back(0);
    const int32_t size = static_cast<int32_t>(body.size());
    std::memcpy(body.data(), &size, 4);
    // Binary comes back as Base64 text, ObjectId as 24 hex digits, and undefined as null.
    EXPECT_EQ(BSONToJSONObject(body)->ToJSON(), R"({"b":"AQID","id":"0123456789abcdef01234567","u":null})");
}

TEST(BSON, RejectsBrokenDocumentsWithTheOffset)
{
    TBsonWriter w;
    w.WriteStartObject();
    w.WritePropertyName("a");
    w.WriteStartArray();
    w.WriteDouble(1.5);
    w.WriteString("text");
    w.WriteStartObject();
    w.WritePropertyName("b");
    w.WriteBoolean(true);
    w.WriteEndObject();
    w.WriteEndArray();
    w.WriteEndObject();
    const std::vector<uint8_t> good = w.Bytes();
    ASSERT_TRUE(BSONToJSONObject(good));
    // Every proper prefix must be rejected, including the empty one at length 0.
    for (size_t len = 0; len < good.size(); ++len) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len));
        EXPECT_THROW(BSONToJSONObject(cut), EJSONParseException) << "truncated to " << len;
    }
    for (size_t i = 0; i < good.size(); ++i) {
        // A changed byte may still give a valid document, for instance inside the text or the
        // double, so success is accepted. Any exception type other than EJSONParseException
        // escapes the catch and fails the test.
        for (uint8_t b : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            std::vector<uint8_t> garbled = good;
            garbled[i] = b;
            try {
                BSONToJSONObject(garbled);
            } catch (const EJSONParseException&) { }
        }
    }
    // Bytes after the declared end are an error, even a single zero.
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    EXPECT_THROW(BSONToJSONObject(trailing), EJSONParseException);

    // The declared size 0x0c matches the 12 bytes, so only the element type can be at fault.
    std::vector<uint8_t> unsupported = Bytes(std::string_view("\x0c\0\0\0\x13x\0\0\0\0\0\0", 12));
    try {
        BSONToJSONObject(unsupported);
        ADD_FAILURE();
    } catch (const EJSONParseException& e) {
        // The offset names the type byte itself, which directly follows the 4-byte size.
        EXPECT_EQ(e.Offset(), 4u);
        EXPECT_NE(e.Message().find("unsupported element type 0x13"), std::string::npos) << e.Message();
    }
}

TEST(BSON, LimitsNestingDepth)
{
    TBsonWriter w;
    w.WriteStartObject();
    // With the root this gives 601 nested objects. The writer has to accept them all, since the
    // limit under test belongs to the reader.
    for (int i = 0; i < 600; ++i) {
        w.WritePropertyName("a");
        w.WriteStartObject();
    }
    for (int i = 0; i < 600; ++i) w.WriteEndObject();
    w.WriteEndObject();
    const std::string raised = test_support::MessageOf<EJSONParseException>([&] { BSONToJSONObject(w.Bytes()); });
    EXPECT_NE(raised.find("nesting"), std::string::npos) << raised;
}

TEST(BSON, WriterRejectsMisuse)
{
    // One writer serves the whole sequence, so each rejected call must leave its state as it was
    // for the later steps to work.
    TBsonWriter w;
    EXPECT_THROW(w.WriteDouble(1), EInvalidOperation);
    // The root has to be an object; neither a bare value nor an array can start a document.
    EXPECT_THROW(w.WriteStartArray(), EInvalidOperation);
    w.WriteStartObject();
    EXPECT_THROW(w.WriteNull(), EInvalidOperation) << "no name";
    EXPECT_THROW(w.WriteEndArray(), EInvalidOperation);
    // Names are stored zero-terminated, so an embedded zero would cut this one to "a". The refused
    // name must not stay pending, or closing the object next would fail.
    EXPECT_THROW(w.WritePropertyName(std::string_view("a\0b", 3)), EArgumentException);
    w.WriteEndObject();
    // Closing the root completes the document, and a second root is refused.
    EXPECT_THROW(w.WriteStartObject(), EInvalidOperation);
}
