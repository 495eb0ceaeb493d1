/*
 * Checks the JSON tree through its public calls: reading, building, look-up, editing, conversion
 * and writing. A typical test parses a short text or builds a tree with AddPair and Add, compares
 * the nodes with values worked out by hand, then writes the tree and often reads it back.
 * Malformed text is tried in two ways: the quiet parse gives null, and the parse with its last
 * argument true throws EJSONParseException with the offset. The tests share no state. References
 * and pointers taken out of a tree are borrowed, so the unique_ptr that owns the tree has to
 * outlive them.
 */
#include "framework/json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace fmx;

namespace {

// The quiet parse: malformed text gives null instead of an exception, so a test that goes on to
// look into the tree has to check the result first.
std::unique_ptr<TJSONValue> Parse(std::string_view text) { return TJSONObject::ParseJSONValue(text); }

// The reference points into the tree that v owns and is good only as long as v keeps it. A null v
// or a root of another kind throws EInvalidCast from JSONCast.
TJSONObject& AsObject(const std::unique_ptr<TJSONValue>& v) { return JSONCast<TJSONObject>(v.get()); }

} // namespace

TEST(JSONObject, KeepsDuplicateNamesInOrderAndFindsTheFirst)
{
    auto v = Parse(R"({"Type":"Base","Id":"m","Type":"Second"})");
    ASSERT_TRUE(v);
    TJSONObject& o = AsObject(v);
    // Count gives the pairs, not the distinct names: three here for two names.
    ASSERT_EQ(o.Count(), 3);
    EXPECT_EQ(o.Pairs(0)->Name(), "Type");
    EXPECT_EQ(o.Pairs(2)->Name(), "Type");
    EXPECT_EQ(o.Pairs(2)->JsonValue()->Value(), "Second");
    EXPECT_EQ(o.GetValue("Type")->Value(), "Base");
    // Compares addresses: look-up by value and look-up by pair must reach the same node, not an
    // equal copy.
    EXPECT_EQ(o.Values("Type"), o.Get("Type")->JsonValue());
    EXPECT_EQ(o.GetValue("type"), nullptr) << "names compare by exact text";
    EXPECT_EQ(o.GetValue("missing"), nullptr);
    EXPECT_EQ(o.ToJSON(), R"({"Type":"Base","Id":"m","Type":"Second"})");

    // Removing the first pair of a name uncovers the next one.
    std::unique_ptr<TJSONPair> removed = o.RemovePair("Type");
    // RemovePair hands the pair over to the caller, so its value can still be read after it has
    // left the object.
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->JsonValue()->Value(), "Base");
    EXPECT_EQ(o.GetValue("Type")->Value(), "Second");
    EXPECT_EQ(o.RemovePair("nothing"), nullptr);
    EXPECT_EQ(o.ToJSON(), R"({"Id":"m","Type":"Second"})");
}

TEST(JSONObject, AddPairAppendsEveryKindAndWritesCompactly)
{
    TJSONObject o;
    auto inner = std::make_unique<TJSONArray>();
    inner->Add(1).Add(std::string_view("two")).Add(true).Add(std::make_unique<TJSONNull>());
    // Each call takes another argument type. A literal must arrive as text, though a pointer
    // converts to bool more readily than to a string class. 4278190335 is above 2147483647 and
    // would turn into -16776961 in a signed 32-bit integer. The second "s" must be appended, not
    // replace the first.
    o.AddPair("s", "text")
        .AddPair("i", 42)
        .AddPair("u", 4278190335u)
        .AddPair("big", std::numeric_limits<int64_t>::min())
        .AddPair("f", 0.5f)
        .AddPair("b", false)
        .AddPair("a", std::move(inner))
        .AddPair("o", std::make_unique<TJSONObject>())
        .AddPair("s", std::string("again"))
        .AddPair("v", std::string_view("view"));
    EXPECT_EQ(o.ToJSON(),
        R"({"s":"text","i":42,"u":4278190335,"big":-9223372036854775808,"f":0.5,)"
        R"("b":false,"a":[1,"two",true,null],"o":{},"s":"again","v":"view"})");
    EXPECT_EQ(o.ToString(), o.ToJSON());
    EXPECT_EQ(o.Value(), "");
    // Count is one past the last index, the smallest index that has to be refused.
    EXPECT_THROW(o.Pairs(o.Count()), EArgumentOutOfRangeException);
    // A pair must have a value; a JSON null is a TJSONNull node, not an empty pointer.
    EXPECT_THROW(o.AddPair("x", std::unique_ptr<TJSONValue>()), EArgumentException);
}

TEST(JSONValue, ValueTextOfEachKind)
{
    // One member of each kind. Value gives a string's decoded text, a number's text as written,
    // the word for true, false and null, and an empty string for arrays and objects, whatever they
    // contain.
    auto v = Parse(R"({"s":"a\"b","n":1.50,"t":true,"f":false,"z":null,"a":[1],"o":{}})");
    ASSERT_TRUE(v);
    TJSONObject& o = AsObject(v);
    EXPECT_EQ(o.GetValue("s")->Value(), "a\"b");
    EXPECT_EQ(o.GetValue("n")->Value(), "1.50");
    EXPECT_EQ(o.GetValue("t")->Value(), "true");
    EXPECT_EQ(o.GetValue("f")->Value(), "false");
    EXPECT_EQ(o.GetValue("z")->Value(), "null");
    EXPECT_TRUE(o.GetValue("z")->Null());
    EXPECT_EQ(o.GetValue("a")->Value(), "");
    EXPECT_EQ(o.GetValue("o")->Value(), "");
    EXPECT_NE(dynamic_cast<TJSONTrue*>(o.GetValue("t")), nullptr);
    // The false node must also be reachable as TJSONBool, so that code can ask for a boolean
    // without knowing which one it is.
    EXPECT_NE(dynamic_cast<TJSONBool*>(o.GetValue("f")), nullptr);
    EXPECT_EQ(dynamic_cast<TJSONString*>(o.GetValue("n")), nullptr) << "a number is not a string";
    EXPECT_STREQ(o.GetValue("a")->ClassName(), "TJSONArray");
    EXPECT_THROW(JSONCast<TJSONArray>(o.GetValue("o")), EInvalidCast);
    // JSONCast returns a reference, which has no null form, so a null pointer throws just as a
    // node of the wrong kind does.
    EXPECT_THROW(JSONCast<TJSONArray>(static_cast<TJSONValue*>(nullptr)), EInvalidCast);
    const TJSONValue* constant = o.GetValue("o");
    EXPECT_EQ(&JSONCast<TJSONObject>(constant), constant);
    EXPECT_EQ(Parse("\xEF\xBB\xBF{}"), nullptr) << "no byte-order mark";
}

TEST(JSONNumber, KeepsItsOwnText)
{
    // Texts that a trip through double would change: 1.50 would lose its last zero, and the
    // 30-digit integer its digits after about the 17th. They must come back unchanged from Value,
    // from ToJSON and from a clone.
    for (const char* text : {"1.50", "1e-07", "-0", "0.0", "1E+2", "123456789012345678901234567890", "-3.25e100"}) {
        auto v = Parse(std::string("[") + text + "]");
        ASSERT_TRUE(v) << text;
        TJSONArray& a = JSONCast<TJSONArray>(v.get());
        EXPECT_EQ(a.Items(0)->Value(), text);
        EXPECT_EQ(v->ToJSON(), std::string("[") + text + "]");
        EXPECT_EQ(a.Items(0)->Clone()->Value(), text);
    }
    EXPECT_EQ(TJSONNumber("2.50").Value(), "2.50");
    // These break JSON's number grammar, though 01, 1., .5 and 0x10 are valid C++ literals. The
    // constructor has to refuse them because a number's text is later written as it stands, and
    // the document would no longer be JSON.
    for (const char* bad : {"", "01", "1.", ".5", "+1", "1e", "0x10", "NaN", "1,5", " 1"})
        EXPECT_THROW(TJSONNumber{std::string_view(bad)}, EJSONException) << bad;
}

// Names, strings and numbers of every short length keep every byte, whichever width the copy
// of their text takes (the parser copies short texts by overlapping words).
TEST(JSONParse, ShortTextsOfEveryLengthKeepEveryByte)
{
    // For n = 3 the text is "aho" and the number 136. For n = 0 the value is empty, the name falls
    // back to "x" and the number is left out, since an empty number is not JSON. The number starts
    // with 1 because a leading zero is not allowed.
    for (size_t n = 0; n <= 40; ++n) {
        std::string text, digits = n ? "1" : "";
        for (size_t i = 0; i < n; ++i) text += char('a' + (i * 7) % 26);
        for (size_t i = 1; i < n; ++i) digits += char('0' + (i * 3) % 10);
        const std::string name = n ? text : "x";
        const std::string doc = "{\"" + name + "\":\"" + text + "\"" + (n ? ",\"n\":" + digits : "") + "}";
        // The transient parse has to give the same names and values as the ordinary one.
        for (bool transient : {false, true}) {
            auto v = transient ? TJSONObject::ParseTransientJSONValue(doc) : Parse(doc);
            ASSERT_TRUE(v) << n;
            const TJSONObject& o = AsObject(v);
            ASSERT_EQ(o.Count(), n ? 2 : 1) << n;
            EXPECT_EQ(o.Pairs(0)->Name(), name) << n;
            EXPECT_EQ(o.Pairs(0)->JsonValue()->Value(), text) << n;
            if (n) {
                EXPECT_EQ(o.Pairs(1)->JsonValue()->Value(), digits) << n;
            }
        }
    }
}

TEST(JSONNumber, WritesDoublesWithAtMost15SignificantDigits)
{
    struct Case {
        double value;
        const char* text;
    };
    // Fixed form runs from 0.0001 to below 1E15; outside it the exponent form has a capital E and
    // no plus sign. 0.1f widened to double is 0.10000000149011611..., which 15 digits make
    // 0.100000001490116. 123456789012345678 rounds up in its 15th digit to 1.23456789012346E17.
    const Case cases[] = {
        {static_cast<double>(0.1f), "0.100000001490116"},
        {1.0, "1"},
        {2.0, "2"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {1e-7, "1E-7"},
        {1e20, "1E20"},
        {1.5e-300, "1.5E-300"},
        {123456789012345678.0, "1.23456789012346E17"},
        {100000000000000.0, "100000000000000"}, // 15 digits before the point: still fixed
        {1e15, "1E15"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.0 / 3.0, "0.333333333333333"},
        {0.0, "0"},
        {-0.0, "-0"},
        {std::numeric_limits<double>::max(), "1.79769313486232E308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
    };
    for (const Case& c : cases) {
        TJSONNumber n(c.value);
        EXPECT_EQ(n.Value(), c.text) << c.value;
        auto back = Parse(n.ToJSON());
        ASSERT_TRUE(back) << c.text << " must be valid JSON";
    }
    // 0.5 is exact in both float and double, so the values can be compared for equality.
    EXPECT_EQ(TJSONNumber(0.5f).AsDouble(), 0.5);
    // No JSON form exists for these; writing "NAN"/"INF" would make a document nobody reads.
    EXPECT_THROW(TJSONNumber(std::nan("")), EJSONException);
    EXPECT_THROW(TJSONNumber(std::numeric_limits<double>::infinity()), EJSONException);
    // Infinity must be refused on the way through AddPair too, and as a float, not only in the
    // constructor that takes a double.
    EXPECT_THROW(TJSONObject().AddPair("x", -std::numeric_limits<float>::infinity()), EJSONException);
}

TEST(JSONNumber, ConvertsItsText)
{
    EXPECT_EQ(TJSONNumber("42").AsInt(), 42);
    EXPECT_EQ(TJSONNumber("-2147483648").AsInt(), std::numeric_limits<int32_t>::min());
    // One past the largest int32_t: the conversion throws instead of wrapping round to a negative
    // number.
    EXPECT_THROW(TJSONNumber("2147483648").AsInt(), EConvertError);
    EXPECT_THROW(TJSONNumber("2.5").AsInt(), EConvertError);
    // The integer conversions go by the form of the text, not its value: 1e5 is a whole number but
    // has an exponent, so it is refused here, while AsDouble accepts it below.
    EXPECT_THROW(TJSONNumber("1e5").AsInt64(), EConvertError);
    EXPECT_EQ(TJSONNumber("9223372036854775807").AsInt64(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(TJSONNumber("18446744073709551615").AsUInt64(), std::numeric_limits<uint64_t>::max());
    EXPECT_THROW(TJSONNumber("-1").AsUInt64(), EConvertError);
    EXPECT_EQ(TJSONNumber("1e5").AsDouble(), 1e5);
    EXPECT_EQ(TJSONNumber("0.100000001490116").AsDouble(), 0.100000001490116);
    EXPECT_EQ(TJSONNumber("1e-400").AsDouble(), 0.0);
    // A value too small for a double becomes zero and keeps its sign. The sign bit is asked for
    // directly because -0.0 == 0.0 would hide a lost sign. A value too large throws instead.
    EXPECT_TRUE(std::signbit(TJSONNumber("-1e-400").AsDouble()));
    EXPECT_THROW(TJSONNumber("1e400").AsDouble(), EConvertError);
    EXPECT_EQ(TJSONNumber(uint64_t{18446744073709551615u}).Value(), "18446744073709551615");
    EXPECT_EQ(TJSONNumber(-7).AsInt(), -7);
}

TEST(JSONString, EscapesRoundTrip)
{
    // The second text is given a length so that it runs on past its zero byte, where construction
    // from a plain C string would stop.
    const std::string texts[] = {
        "quote \" backslash \\ slash / end",
        std::string("controls \b\f\n\r\t \x01\x1f and a zero \0 inside", 34),
        "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", // été € 😀
        "",
    };
    for (const std::string& s : texts) {
        TJSONObject o;
        // The same text serves as name and value, so both escaping paths are covered; the empty
        // text also makes an empty name.
        o.AddPair(s, s);
        const std::string json = o.ToJSON();
        auto back = Parse(json);
        ASSERT_TRUE(back) << json;
        TJSONObject& b = AsObject(back);
        ASSERT_EQ(b.Count(), 1);
        EXPECT_EQ(b.Pairs(0)->Name(), s);
        EXPECT_EQ(b.Pairs(0)->JsonValue()->Value(), s);
    }
    // The platform's form: "/" escaped, control characters escaped, UTF-8 kept as it is.
    TJSONString s(std::string("a/b\"\\\n\x01\xC3\xA9", 9));
    EXPECT_EQ(s.ToJSON(), "\"a\\/b\\\"\\\\\\n\\u0001\xC3\xA9\"");
}

TEST(JSONString, DecodesEscapesAndSurrogatePairs)
{
    auto v = Parse(R"(["\ud83d\ude00", "\u00e9\u20AC", "a\/b", "\u0000", "\"\\\b\f\n\r\t"])");
    ASSERT_TRUE(v);
    TJSONArray& a = JSONCast<TJSONArray>(v.get());
    EXPECT_EQ(a[0]->Value(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(a[1]->Value(), "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(a[2]->Value(), "a/b");
    // An escaped zero is a character like the others: the value has length 1 and is not empty.
    EXPECT_EQ(a[3]->Value(), std::string(1, '\0'));
    EXPECT_EQ(a[4]->Value(), "\"\\\b\f\n\r\t");
    // A lone surrogate has no UTF-8 form.
    EXPECT_EQ(Parse(R"(["\ud83d"])"), nullptr);
    // Both halves are there but in the wrong order, low before high, so they do not form a pair.
    EXPECT_EQ(Parse(R"(["\ude00\ud83d"])"), nullptr);
}

// Escapes in names and values, short and past the first sixteen bytes, beside plain text, with
// and without blanks around the tokens: the same tree each way, values decoded by hand.
TEST(JSONString, EscapesInNamesAndValuesOfAnIndentedDocument)
{
    const std::string compact = R"({"plain":"x","na\u006de":"a\tb","long name with \"quotes\" in it":)"
                                R"("0123456789abcdef\\/\u00e9","plain":[true,null,-0.5e-3,"\ud83d\ude00"]})";
    const std::string indented = "{\r\n\t\"plain\" : \"x\",\n        \"na\\u006de\":\"a\\tb\" ,\n"
                                 "  \"long name with \\\"quotes\\\" in it\"  :  \"0123456789abcdef\\\\\\/\\u00e9\",\n"
                                 "  \"plain\": [ true , null ,\n     -0.5e-3 , \"\\ud83d\\ude00\" ]\n}\n  ";
    for (const std::string& text : {compact, indented}) {
        SCOPED_TRACE(text);
        auto v = Parse(text);
        ASSERT_TRUE(v);
        const TJSONObject& o = JSONCast<TJSONObject>(v.get());
        ASSERT_EQ(o.Count(), 4);
        EXPECT_EQ(o.Pairs(1)->Name(), "name");
        EXPECT_EQ(o.Pairs(2)->Name(), "long name with \"quotes\" in it");
        EXPECT_EQ(o.Pairs(3)->Name(), "plain");
        EXPECT_EQ(o.GetValue("plain")->Value(), "x") << "the first pair of a name";
        EXPECT_EQ(o.GetValue("name")->Value(), "a\tb");
        // Sixteen plain bytes come before the first escape. The compact text has an escaped
        // backslash and then a bare slash, the indented one escapes the slash as well; both decode
        // to the same two characters.
        EXPECT_EQ(o.Pairs(2)->JsonValue()->Value(), "0123456789abcdef\\/\xC3\xA9");
        const TJSONArray& a = JSONCast<TJSONArray>(o.Pairs(3)->JsonValue());
        ASSERT_EQ(a.Count(), 4);
        EXPECT_EQ(a[0]->Kind(), TJSONKind::True);
        EXPECT_EQ(a[1]->Kind(), TJSONKind::Null);
        EXPECT_EQ(a[2]->Value(), "-0.5e-3");
        EXPECT_EQ(a[3]->Value(), "\xF0\x9F\x98\x80");
    }
}

TEST(JSONString, WritesStrayBytesAsReplacementCharacters)
{
    // 0xFF occurs nowhere in UTF-8, and 0xC3 opens a two-byte sequence that the end of the text
    // cuts off. Each becomes one U+FFFD, and the "x" between them stays.
    TJSONArray a;
    a.Add(std::string("ok\xFF"
                      "x\xC3",
        5));
    const std::string json = a.ToJSON();
    EXPECT_EQ(json, "[\"ok\xEF\xBF\xBDx\xEF\xBF\xBD\"]");
    EXPECT_TRUE(Parse(json));
}

// The writer's side of the parser's table of bad bytes: what the parser refuses, the writer
// never passes on, in values and names, compact and formatted. Each byte that does not belong
// to a well-formed sequence becomes U+FFFD; the code points next to the bad ranges stay.
TEST(JSONString, WritersRefuseWhatTheParserRefuses)
{
    const std::string R = "\xEF\xBF\xBD";
    // One U+FFFD stands for each bad byte, not for each sequence: the overlong E0 80 AF gives
    // three. In C3 28 only C3 is bad, since 28 is a plain "(" and must survive.
    const struct {
        const char* What;
        std::string Bytes, Written;
    } cases[] = {
        {"invalid continuation byte", "\xC3\x28", R + "("},
        {"encoded surrogate U+D800", "\xED\xA0\x80", R + R + R},
        {"encoded surrogate U+DFFF", "\xED\xBF\xBF", R + R + R},
        {"overlong \"/\"", "\xC0\xAF", R + R},
        {"overlong three bytes", "\xE0\x80\xAF", R + R + R},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"lone continuation byte", "\x80", R},
        {"truncated sequence", "\xE2\x82", R + R},
        {"U+D7FF, below the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"U+E000, above the surrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // The letters on both sides show that the repair stops at the bad bytes and the text
        // resumes right after them.
        const std::string text = "a" + c.Bytes + "b";
        const std::string written = "\"a" + c.Written + "b\"";
        TJSONArray a;
        a.Add(text);
        TJSONObject o;
        o.AddPair(text, "v");
        EXPECT_EQ(a.ToJSON(), "[" + written + "]");
        EXPECT_EQ(a.Format(), "[\n    " + written + "\n]");
        EXPECT_EQ(o.ToJSON(), "{" + written + ":\"v\"}");
        EXPECT_EQ(o.Format(), "{\n    " + written + ": \"v\"\n}");
        for (const std::string& json : {a.ToJSON(), a.Format(), o.ToJSON(), o.Format()}) {
            auto back = Parse(json);
            ASSERT_TRUE(back) << json;
        }
        auto back = Parse(a.ToJSON());
        EXPECT_EQ(JSONCast<TJSONArray>(back.get())[0]->Value(), "a" + c.Written + "b");
    }
}

TEST(JSONParse, RejectsMalformedInputWithTheOffset)
{
    struct Case {
        std::string text;
        size_t offset;
    };
    // Offsets count from zero and name the byte where reading cannot go on. In [01] the number
    // ends after 0, so the 1 at offset 2 is the error. Text that stops too early fails at its
    // length, and a bad UTF-8 sequence at its first byte. A zero byte does not end the text: it is
    // an error at offset 3.
    const Case cases[] = {
        {"", 0}, {"{\"a\":1", 6}, {"[1,2", 4}, {"{\"a\":1}x", 7}, {"[1] [2]", 4}, {"{\"a\" 1}", 5}, {"[01]", 2},
        {"[1.]", 3}, {"[NaN]", 1}, {"[\"unterminated]", 15}, {"{'a':1}", 1}, {"[1,]", 3}, {"[\"tab\there\"]", 5},
        {std::string("[1]\0[2]", 7), 3}, {"[\"\xC3\x28\"]", 2}, // invalid continuation byte
        {"[\"\xED\xA0\x80\"]", 2},                              // encoded surrogate
        {"[\"\xC0\xAF\"]", 2},                                  // overlong "/"
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TJSONObject::ParseJSONValue(c.text), nullptr) << c.text;
        try {
            TJSONObject::ParseJSONValue(c.text, false, true);
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const EJSONParseException& e) {
            EXPECT_EQ(e.Offset(), c.offset) << c.text << ": " << e.Message();
            // The message has to carry the same offset as Offset().
            EXPECT_NE(e.Message().find("offset " + std::to_string(c.offset)), std::string::npos) << e.Message();
        }
    }
}

TEST(JSONParse, NumbersKeepTheirTextWithinTheReadersLimits)
{
    // A number's text is kept as written; past the reader's limits of a double it is an error at
    // the number's start, a missing part an error where that part should begin.
    struct Case {
        std::string text;
        int offset; // -1: read, text kept
        const char* message;
    };
    const std::string nines(400, '9');
    // Integers just past the 64-bit ranges are read, and so is an exponent far too small. The
    // exponent's limit is 308 plus the digits of the fraction: 0.001e311 has three and equals
    // 1e308, just allowed, while 0.001e312 would be 1e309. Too big a number is reported at its
    // first byte, a missing part at the byte where it should begin.
    const Case cases[] = {
        {"[1,2.5,-3e2]", -1, ""},
        {"18446744073709551616", -1, ""},
        {"-9223372036854775809", -1, ""},
        {"1e-99999999999", -1, ""},
        {"0.001e311", -1, ""}, // the fraction's digits raise the exponent's limit
        {"0.001e312", 0, "Number too big"},
        {"[1e309]", 1, "Number too big"},
        {"1e2147483648", 0, "Number too big"},
        {nines, 0, "Number too big"},
        {"-", 1, "Invalid value"},
        {"[1,-a]", 4, "Invalid value"},
        {"1.e5", 2, "Miss fraction"},
        {"{\"a\":1e}", 7, "Miss exponent"},
        {"1e+", 3, "Miss exponent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        if (c.offset < 0) {
            const auto v = TJSONObject::ParseJSONValue(c.text, false, true);
            ASSERT_NE(v, nullptr);
            // The accepted texts contain no blanks, so compact writing must give back exactly the
            // same bytes.
            EXPECT_EQ(v->ToJSON(), c.text);
            continue;
        }
        try {
            TJSONObject::ParseJSONValue(c.text, false, true);
            ADD_FAILURE() << "no exception";
        } catch (const EJSONParseException& e) {
            EXPECT_EQ(e.Offset(), size_t(c.offset)) << e.Message();
            EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
        }
    }
}

TEST(JSONParse, FractionsOfEveryLengthEndAtTheirFirstOtherByte)
{
    // The fraction's digits are scanned many at a time: every length across two steps, ending
    // at the text's end, at each byte that may follow a number, and at the bytes beside '0'
    // and '9' ('/' and ':'), which end the number and then break the array.
    for (size_t length = 1; length <= 40; ++length) {
        std::string digits;
        // Steps of 7 modulo 10 pass through ten different digits before repeating, so a lost or
        // swapped digit shows. Length 3 gives -3.963.
        for (size_t i = 0; i < length; ++i) digits += static_cast<char>('0' + (i * 7 + 9) % 10);
        const std::string number = "-3." + digits;
        SCOPED_TRACE(number);
        for (const std::string& text : {number, "[" + number + "]", "[" + number + "," + number + "e-2]",
                 "{\"a\":" + number + "}", "[" + number + " ]", "[" + number + "\n]", "[" + number + "E+7]"}) {
            const auto v = TJSONObject::ParseJSONValue(text, false, true);
            ASSERT_NE(v, nullptr) << text;
            std::string expected = text;
            // ToJSON writes no blanks between tokens, so they are taken out of the expected text.
            // None of these texts has a blank inside a string.
            std::erase_if(expected, [](char c) { return c == ' ' || c == '\n'; });
            EXPECT_EQ(v->ToJSON(), expected);
        }
        // A bare number as the whole document. The tree from Parse lives only to the end of this
        // expression, so what Text gives must be compared within it.
        EXPECT_EQ(JSONCast<TJSONNumber>(Parse(number).get()).Text(), number);
        for (const char stop : {'/', ':', 'x', '.'}) {
            const std::string text = "[" + number + stop + "]";
            try {
                TJSONObject::ParseJSONValue(text, false, true);
                ADD_FAILURE() << "no exception for " << text;
            } catch (const EJSONParseException& e) {
                // The 1 stands for the opening bracket: [-3.9/] fails at offset 5, on the slash.
                EXPECT_EQ(e.Offset(), 1 + number.size()) << text << ": " << e.Message();
            }
        }
    }
}

TEST(JSONParse, LimitsNestingDepth)
{
    // Well-formed but far too deep: it must be refused for its depth alone, before nesting can
    // exhaust the stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(TJSONObject::ParseJSONValue(deep), nullptr);
    try {
        std::string objects;
        // These objects are left open, so the depth error has to come before the end of the text
        // is reached.
        for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
        TJSONObject::ParseJSONValue(objects, false, true);
        ADD_FAILURE();
    } catch (const EJSONParseException& e) {
        EXPECT_NE(e.Message().find("nesting"), std::string::npos) << e.Message();
        // Each level takes the five bytes {"a": so the 513th opens at 512 * 5 = 2560. The 512 is
        // written out here, while the checks below use MaxDepth.
        EXPECT_EQ(e.Offset(), 512u * 5) << "where the level past the limit opens";
    }
    const int max = TJSONObject::MaxDepth;
    const std::string atLimit = std::string(max, '[') + std::string(max, ']');
    ASSERT_TRUE(TJSONObject::ParseJSONValue(atLimit));
    // The deepest tree the parser accepts must also get through the writer.
    EXPECT_EQ(TJSONObject::ParseJSONValue(atLimit)->ToJSON(), atLimit);
    const std::string overLimit = std::string(max + 1, '[') + std::string(max + 1, ']');
    EXPECT_EQ(TJSONObject::ParseJSONValue(overLimit), nullptr);
}

TEST(JSONParse, ReadsScalarsBytesAndWhitespace)
{
    auto n = Parse(" \r\n\t-12.5e3 ");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->Kind(), TJSONKind::Number);
    EXPECT_EQ(n->Value(), "-12.5e3");
    EXPECT_TRUE(Parse("null")->Null());

    const std::vector<uint8_t> bytes = {'x', 'x', '{', '"', 'k', '"', ':', '[', ']', '}'};
    // The 2 is where reading starts, past the two "x" bytes, which would not be JSON.
    auto o = TJSONObject::ParseJSONValue(bytes, 2);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->ToJSON(), R"({"k":[]})");
    const std::vector<uint8_t> broken = {'x', 'x', '{', '"', 'k', '"', ':'};
    try {
        TJSONObject::ParseJSONValue(broken, 2, false, true);
        ADD_FAILURE();
    } catch (const EJSONParseException& e) {
        // The seven bytes end too early, so the error is at 7; counted from the start position it
        // would be 5.
        EXPECT_EQ(e.Offset(), 7u) << "offset counts from the start of the bytes";
    }
    // A start beyond the end of the bytes gives null like malformed text.
    EXPECT_EQ(TJSONObject::ParseJSONValue(bytes, 99), nullptr);
}

TEST(JSONParse, RunsOfBlanksOfEveryLengthAndMix)
{
    // Runs of two blanks and more are scanned many at a time, spaces first: every length across
    // two steps, with a line break, carriage return or tab at each place, between tokens and at
    // the end, in text of ASCII alone and in text that is not (the validating reader).
    for (size_t length = 2; length <= 40; ++length) {
        // With at equal to length no blank is replaced, and the run is spaces only.
        for (size_t at = 0; at <= length; ++at) {
            for (const char other : {'\n', '\r', '\t'}) {
                std::string run(length, ' ');
                if (at < length) run[at] = other;
                SCOPED_TRACE(testing::Message() << length << " blanks, " << int(other) << " at " << at);
                // The first text is ASCII; the é in the second one makes it the other case.
                for (const auto& [text, json] : {std::pair<std::string, std::string>{"[1," + run + "2]" + run, "[1,2]"},
                         {"{\"a\":" + run + "\"\xC3\xA9\"" + run + "}", "{\"a\":\"\xC3\xA9\"}"}}) {
                    const auto v = TJSONObject::ParseJSONValue(text, false, true);
                    ASSERT_NE(v, nullptr);
                    EXPECT_EQ(v->ToJSON(), json);
                }
                // The checks below need only the run of spaces, so runs with another blank in them
                // stop here.
                if (at < length) continue;
                // A control character that is not a blank ends the run and breaks the text there.
                for (const std::string& head : {std::string("[1,"), std::string("[\"\xC3\xA9\",")}) {
                    const std::string text = head + run + "\v2]";
                    try {
                        TJSONObject::ParseJSONValue(text, false, true);
                        ADD_FAILURE() << "no exception";
                    } catch (const EJSONParseException& e) {
                        // The error is on the vertical tab itself: after "[1," and two blanks that
                        // is offset 3 + 2 = 5.
                        EXPECT_EQ(e.Offset(), head.size() + length) << e.Message();
                    }
                }
            }
        }
    }
}

TEST(JSONValue, FormatIndentsWithBlanks)
{
    auto v = Parse(R"({"a":[1,{"b":"x/y"}],"e":[],"o":{}})");
    ASSERT_TRUE(v);
    // The default is four blanks a level and "\n". Empty arrays and objects stay on one line, and
    // strings are escaped as in the compact form.
    EXPECT_EQ(v->Format(),
        "{\n"
        "    \"a\": [\n"
        "        1,\n"
        "        {\n"
        "            \"b\": \"x\\/y\"\n"
        "        }\n"
        "    ],\n"
        "    \"e\": [],\n"
        "    \"o\": {}\n"
        "}");
    // The arguments set the indent width and the line break. The break goes only between tokens:
    // the newline inside the string stays an escape.
    EXPECT_EQ(Parse("[1,\"a\\nb\"]")->Format(2, "\r\n"), "[\r\n  1,\r\n  \"a\\nb\"\r\n]");
    auto back = Parse(v->Format());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ToJSON(), v->ToJSON());
}

TEST(JSONValue, CloneIsDeep)
{
    auto v = Parse(R"({"a":[1.50,"s",true,false,null,{"a":2}],"a":3})");
    ASSERT_TRUE(v);
    auto c = v->Clone();
    EXPECT_EQ(c->ToJSON(), v->ToJSON());
    // Takes the first "a" with its whole array out of the original and drops it; the clone must
    // still have both pairs, so it can share no node with the original.
    AsObject(v).RemovePair("a");
    EXPECT_EQ(c->ToJSON(), R"({"a":[1.50,"s",true,false,null,{"a":2}],"a":3})");
    // The clone keeps each node's class as well as its text.
    EXPECT_NE(dynamic_cast<TJSONTrue*>(JSONCast<TJSONArray>(AsObject(c).GetValue("a")).Items(2)), nullptr);
}

TEST(JSONArray, ItemsAndRemove)
{
    TJSONArray a;
    a.Add(1).Add(2.5).Add("x");
    EXPECT_EQ(a.Count(), 3);
    EXPECT_THROW(a.Items(3), EArgumentOutOfRangeException);
    EXPECT_THROW(a.Items(-1), EArgumentOutOfRangeException);
    // Remove hands the element to the caller and closes the gap: "x" moves from index 2 to 1, so
    // index 2 is out of range below.
    std::unique_ptr<TJSONValue> removed = a.Remove(1);
    EXPECT_EQ(removed->Value(), "2.5");
    EXPECT_EQ(a.ToJSON(), R"([1,"x"])");
    EXPECT_THROW(a.Remove(2), EArgumentOutOfRangeException);
    EXPECT_THROW(a.AddElement(nullptr), EArgumentException);
}

TEST(JSONValue, TryGetValueByKind)
{
    auto v = Parse(R"({"s":"t","i":7,"d":2.5,"b":true,"o":{},"a":[],"big":3000000000})");
    ASSERT_TRUE(v);
    std::string s;
    int32_t i = 0;
    int64_t i64 = 0;
    double d = 0;
    bool b = false;
    // Filled with pointers to nodes inside the tree; v keeps owning them, so they must not be
    // deleted here.
    TJSONObject* o = nullptr;
    TJSONArray* a = nullptr;
    EXPECT_TRUE(v->TryGetValue("s", s));
    EXPECT_EQ(s, "t");
    EXPECT_TRUE(v->TryGetValue("i", i));
    EXPECT_EQ(i, 7);
    EXPECT_TRUE(v->TryGetValue("d", d));
    EXPECT_EQ(d, 2.5);
    EXPECT_TRUE(v->TryGetValue("b", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(v->TryGetValue("o", o));
    EXPECT_TRUE(v->TryGetValue("a", a));
    EXPECT_TRUE(v->TryGetValue("big", i64));
    EXPECT_EQ(i64, 3000000000);
    // False means that the member is missing or of another kind; nothing is converted between
    // kinds.
    EXPECT_FALSE(v->TryGetValue("i", s)) << "a number is not a string";
    EXPECT_FALSE(v->TryGetValue("s", i));
    EXPECT_FALSE(v->TryGetValue("missing", d));
    // The kind is right but 3000000000 does not fit an int32_t. That throws, so a caller cannot
    // mistake it for a missing member.
    EXPECT_THROW(v->TryGetValue("big", i), EConvertError);
    // TryGetValue can be called on a node of another kind: an array has no names, so the answer is
    // false.
    EXPECT_FALSE(TJSONArray().TryGetValue("s", s));
}

TEST(JSONParse, SurvivesTruncatedAndGarbledDocuments)
{
    TJSONObject o;
    auto nested = std::make_unique<TJSONArray>();
    nested->Add(1.5).Add("a\\/\"\xC3\xA9\xF0\x9F\x98\x80").Add(false).Add(std::make_unique<TJSONObject>());
    o.AddPair("Type", "T")
        .AddPair("n", -12e-3)
        .AddPair("a", std::move(nested))
        .AddPair("z", std::make_unique<TJSONNull>());
    const std::string text = o.ToJSON();
    ASSERT_TRUE(Parse(text));
    // The root is an object whose closing brace is the last byte, so no shorter beginning of the
    // text is valid JSON.
    for (size_t len = 0; len < text.size(); ++len)
        EXPECT_EQ(Parse(text.substr(0, len)), nullptr) << "truncated to " << len;
    // Every byte replaced by a few troublesome ones: the parser either accepts the result
    // (it is still JSON) or rejects it, and never crashes.
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes that open or close strings and containers, start an escape, break UTF-8 or fit
        // into a number. A 9 may leave valid JSON: -0.012 can become -0.019.
        for (char c : {'\0', '"', '\\', '{', ']', '\x80', '\xFF', '9'}) {
            std::string garbled = text;
            garbled[i] = c;
            auto v = TJSONObject::ParseJSONValue(garbled);
            // Either outcome is allowed, so null is not a failure; only a tree that was accepted
            // has to write text the parser reads again.
            if (v) {
                EXPECT_TRUE(Parse(v->ToJSON())) << "what was read writes back as JSON";
            }
        }
    }
}
