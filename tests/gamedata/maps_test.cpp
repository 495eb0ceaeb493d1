/*
 * Checks how language texts and typed parameters survive loading from and saving to XML and JSON.
 * Text goes through one of two parse helpers into a tree, the tree into a map's reader, and the
 * resulting entries are compared with expected or original ones. The round trips run the map's own
 * writer first, so writer and reader have to agree. The other cases feed hand-written input, some
 * of it incomplete, mistyped or out of range, and pin down what the map holds afterwards.
 */
#include <gtest/gtest.h>

#include "framework/json/json.h"
#include "framework/math/math3d.h"
#include "lib/gamedata/language_map.h"
#include "lib/gamedata/parameters_map.h"
#include "lib/utils/xml_document.h"
#include "tests/support/test_support.h"

using namespace vantrel;
using fmx::TValue;

namespace {

// The document keeps the tree only under a declaration; element() is its first child.
struct TParsed {
    // Owns the tree that element() points into, so a TParsed has to stay in a local variable for
    // as long as its element is read.
    std::unique_ptr<TQd_XmlDocument> doc = std::make_unique<TQd_XmlDocument>();
    TQd_XmlElement* element() const { return (*doc->root()->nodes())[0]; }
};

TParsed Parse(const std::string& text)
{
    TParsed p;
    // rfind with position 0 is a prefix test: text that already starts with a declaration is
    // passed on unchanged, a bare element gets one put in front.
    p.doc->loadFromString(text.rfind("<?xml", 0) == 0 ? text : "<?xml version=\"1.0\"?>" + text);
    return p;
}

std::unique_ptr<fmx::TJSONObject> ParseObject(const std::string& text)
{
    auto v = fmx::TJSONObject::ParseJSONValue(text, false, true);
    auto* o = dynamic_cast<fmx::TJSONObject*>(v.get());
    // ASSERT_NE would not compile here, because it returns without a value. The release below
    // leaves the object to the new pointer alone; otherwise both would delete it.
    EXPECT_NE(o, nullptr);
    v.release();
    return std::unique_ptr<fmx::TJSONObject>(o);
}

} // namespace

TEST(LanguageTable, IdsAndIndices)
{
    EXPECT_EQ(LanguageIdToIndex("de-ch"), 4);
    // Matching is case-sensitive, and an id that is not found ends up at index 0, like the empty
    // one.
    EXPECT_EQ(LanguageIdToIndex("DE-CH"), 0);
    EXPECT_EQ(LanguageIdToIndex(""), 0);
    EXPECT_EQ(LanguageIdToIndex("fr-fr"), 0);
    EXPECT_EQ(LanguageIndexToId(1), "en-uk");
    EXPECT_EQ(LanguageIndexToId(5), "en-us");
    EXPECT_EQ(LanguageIndexToId(-1), "en-us");
}

TEST(LanguageMap, ShortFormAddsToExistingEntries)
{
    TVantrelLanguageMap map;
    map.AddOrSetValue("en-us", "Hello");
    // In the short form lang names the language and the element's own text is the value. The entry
    // joins "en-us", which makes two.
    auto doc = Parse("<text lang=\"de-de\">Hallo</text>");
    map.FromXml(doc.element());
    std::string v;
    EXPECT_EQ(map.Count(), 2);
    EXPECT_TRUE(map.TryGetValue("de-de", v));
    EXPECT_EQ(v, "Hallo");

    // id takes precedence over lang: "Servus" goes to "de-at" and "de-de" keeps "Hallo".
    auto both = Parse("<text id=\"de-at\" lang=\"de-de\">Servus</text>");
    map.FromXml(both.element());
    EXPECT_TRUE(map.TryGetValue("de-at", v));
    EXPECT_EQ(v, "Servus");
    EXPECT_TRUE(map.TryGetValue("de-de", v));
    EXPECT_EQ(v, "Hallo");
}

TEST(LanguageMap, LongFormClearsAndSkipsLangWithoutId)
{
    TVantrelLanguageMap map;
    map.AddOrSetValue("en-us", "old");
    // The long form empties the map first, so "en-us" goes. Neither child has an id, and lang is
    // no substitute for it here, which leaves a count of 0.
    auto doc = Parse("<text type=\"multilingual\"><lang>a</lang><lang lang=\"x\">b</lang></text>");
    map.FromXml(doc.element());
    EXPECT_EQ(map.Count(), 0);

    // Without the type attribute, the lang children alone select the long form. Four children give
    // two entries: the second "en-us" replaces the first, and the element named other is passed
    // over.
    auto mixed = Parse("<text><lang id=\"en-us\"><![CDATA[one]]></lang><lang id=\"en-us\"><![CDATA[two]]></lang>"
                       "<lang id=\"de-de\">plain</lang><other id=\"x\"/></text>");
    map.FromXml(mixed.element());
    std::string v;
    EXPECT_EQ(map.Count(), 2);
    EXPECT_TRUE(map.TryGetValue("en-us", v));
    EXPECT_EQ(v, "two");
    EXPECT_TRUE(map.TryGetValue("de-de", v));
    EXPECT_EQ(v, "plain");
}

TEST(LanguageMap, XmlRoundTripKeepsMarkupAndSectionEnd)
{
    TVantrelLanguageMap map;
    map.AddOrSetValue("en-us", "a < b & \"c\" 'd'");
    // A CDATA section ends at the first "]]>", so this text, which holds it twice and once at the
    // very end, cannot be copied unsplit into a single section.
    map.AddOrSetValue("de-de", "x]]>y]]>");
    map.AddOrSetValue("*", "");
    TQd_XmlDocument doc;
    doc.setRoot(std::make_unique<TQd_XmlElement>(&doc, nullptr, "", "xml"));
    doc.root()->setKind(qdDocument);
    // Passing the parent to the constructor links the element into the tree: after the reload,
    // element() is this item and find("text") is the tag written below it.
    auto* item = new TQd_XmlElement(&doc, doc.root(), "", "item");
    TQd_XmlElement* tag = map.ToXml("text", true, item);
    EXPECT_EQ(tag->name(), "text");
    EXPECT_EQ(tag->attribute_raw("type"), "multilingual");

    auto back = Parse(doc.saveToString(true));
    TVantrelLanguageMap read;
    read.FromXml(back.element()->find("text"));
    EXPECT_EQ(read, map);
}

TEST(LanguageMap, JsonRoundTripAndMalformedInput)
{
    TVantrelLanguageMap map;
    map.AddOrSetValue("en-\"us\"", "quote \" backslash \\ tab \t nl \n ctl \x01");
    map.AddOrSetValue("de-de", "Grüße");
    auto json = map.ToJSON();
    auto parsed = ParseObject(json->ToJSON());
    TVantrelLanguageMap read;
    read.FromJSON(parsed.get());
    EXPECT_EQ(read, map);

    for (const char* text : {R"({"Values":[{"Key":"en-us","Value":3}]})", R"({"Values":{"Key":"en-us"}})",
             R"({"Values":[1,{"Key":2,"Value":"x"}]})"}) {
        // An entry is put in before each read, so a count of 0 proves that the reader cleared the
        // map and not merely that it added nothing.
        read.AddOrSetValue("x", "y");
        auto o = ParseObject(text);
        read.FromJSON(o.get());
        EXPECT_EQ(read.Count(), 0) << text;
    }
    read.AddOrSetValue("x", "y");
    read.FromJSON(nullptr);
    EXPECT_EQ(read.Count(), 0);
    read.AddOrSetValue("x", "y");
    read.Assign(nullptr);
    EXPECT_EQ(read.Count(), 0);
}

TEST(ParametersMap, ValuesKeepTheirKindThroughJson)
{
    fmx::TObject objectValue;
    TVantrelParametersMap map;
    map.AddOrSetValue("float", TValue(2.0));
    map.AddOrSetValue("half", TValue(2.5));
    map.AddOrSetValue("int", TValue(int32_t(-7)));
    // 5000000000 is above the int32 limit of 2147483647, so it has to come back as tkInt64, while
    // -7 comes back as tkInteger.
    map.AddOrSetValue("big", TValue(int64_t(5000000000LL)));
    map.AddOrSetValue("bool", TValue(true));
    map.AddOrSetValue("str\"\\\n", TValue(std::string("a\"b\\c\x02")));
    map.AddOrSetValue("point", TValue::From(fmx::TPoint(3, -4)));
    fmx::TMatrix3D m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    map.AddOrSetValue("matrix", TValue::From(m));
    // An object pointer does not survive as text: the key is kept, but its value reads back empty.
    map.AddOrSetValue("object", TValue(static_cast<fmx::TObject*>(&objectValue)));
    map.AddOrSetValue("empty", TValue());

    auto json = map.ToJSON();
    const std::string text = json->ToJSON();
    // A record is written as its class name plus a number array, and the name tells the reader
    // which type to rebuild.
    EXPECT_NE(text.find(R"("Class":"TPoint","FloatArrayValue":[3,-4])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("bool","Value":true)"), std::string::npos) << text;

    auto parsed = ParseObject(text);
    TVantrelParametersMap read;
    read.FromJSON(parsed.get());
    // Must stop the test on a mismatch, since the loop below indexes both entry lists up to
    // map.Count().
    ASSERT_EQ(read.Count(), map.Count());
    // Insertion order survives the round trip.
    for (int i = 0; i < map.Count(); ++i) EXPECT_EQ(read.Entries()[i].first, map.Entries()[i].first);

    TValue v;
    ASSERT_TRUE(read.TryGetValue("float", v));
    EXPECT_EQ(v.Kind(), fmx::tkFloat);
    EXPECT_EQ(v.AsExtended(), 2.0);
    ASSERT_TRUE(read.TryGetValue("half", v));
    EXPECT_EQ(v.AsExtended(), 2.5);
    ASSERT_TRUE(read.TryGetValue("int", v));
    EXPECT_EQ(v.Kind(), fmx::tkInteger);
    EXPECT_EQ(v.AsInteger(), -7);
    ASSERT_TRUE(read.TryGetValue("big", v));
    EXPECT_EQ(v.Kind(), fmx::tkInt64);
    EXPECT_EQ(v.AsInt64(), 5000000000LL);
    ASSERT_TRUE(read.TryGetValue("bool", v));
    EXPECT_TRUE(v.AsBoolean());
    EXPECT_TRUE(v.TypeInfo()->IsBoolean);
    ASSERT_TRUE(read.TryGetValue("point", v));
    EXPECT_EQ(v.AsType<fmx::TPoint>(), fmx::TPoint(3, -4));
    ASSERT_TRUE(read.TryGetValue("matrix", v));
    EXPECT_EQ(v.AsType<fmx::TMatrix3D>(), m);
    ASSERT_TRUE(read.TryGetValue("object", v));
    EXPECT_TRUE(v.IsEmpty());
    ASSERT_TRUE(read.TryGetValue("empty", v));
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_FALSE(SameParameters(read, map)); // the object entry came back empty
    map.Remove("object");
    read.Remove("object");
    EXPECT_TRUE(SameParameters(read, map));
}

TEST(ParametersMap, RecordEdgesFromJson)
{
    auto o = ParseObject(R"({"Values":[
        {"Key":"p","Value":{"Class":"TPoint","FloatArrayValue":[2.5,3.5]}},
        {"Key":"rect","Value":{"Class":"TRectF","FloatArrayValue":[1,2,3,4]}},
        {"Key":"noarray","Value":{"Class":"TPointF"}},
        {"Key":"short","Value":{"Class":"TMatrix3D","FloatArrayValue":[1,2]}},
        {"Key":"nul","Value":null},
        {"Key":"novalue"},
        {"Key":"after","Value":1}]})");
    TVantrelParametersMap read;
    read.FromJSON(o.get());
    TValue v;
    ASSERT_TRUE(read.TryGetValue("p", v));
    // Halves round to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    EXPECT_EQ(v.AsType<fmx::TPoint>(), fmx::TPoint(2, 4));
    // A record that cannot be rebuilt keeps its key with an empty value, for instance a matrix
    // with 2 of its 16 numbers. A pair with no Value at all is skipped, and reading goes on to
    // "after".
    for (const char* key : {"rect", "noarray", "short", "nul"}) {
        ASSERT_TRUE(read.TryGetValue(key, v)) << key;
        EXPECT_TRUE(v.IsEmpty()) << key;
    }
    EXPECT_FALSE(read.ContainsKey("novalue"));
    EXPECT_TRUE(read.ContainsKey("after"));
}

TEST(ParametersMap, BadNumbersFailAfterEarlierEntries)
{
    // Unlike a short array, a non-number inside one throws. Entries are added one by one and not
    // rolled back, so "a" is still there.
    auto badArray = ParseObject(R"({"Values":[{"Key":"a","Value":1},
        {"Key":"b","Value":{"Class":"TPointF","FloatArrayValue":[1,"x"]}}]})");
    TVantrelParametersMap read;
    EXPECT_THROW(read.FromJSON(badArray.get()), fmx::EInvalidCast);
    EXPECT_TRUE(read.ContainsKey("a"));

    // Twenty nines exceed the int64 limit of 9223372036854775807, so the conversion throws instead
    // of wrapping or turning into a float.
    auto badInt = ParseObject(R"({"Values":[{"Key":"a","Value":1},{"Key":"b","Value":99999999999999999999}]})");
    EXPECT_THROW(read.FromJSON(badInt.get()), fmx::EConvertError);
    EXPECT_TRUE(read.ContainsKey("a"));

    // A number in exponent form without "." or "," is an integer text, and not a valid one.
    auto exponent = ParseObject(R"({"Values":[{"Key":"a","Value":1},{"Key":"big","Value":1E20}]})");
    EXPECT_EQ(test_support::MessageOf<fmx::EConvertError>([&] { read.FromJSON(exponent.get()); }),
        "'1E20' is not a valid integer value");
    EXPECT_TRUE(read.ContainsKey("a"));
    EXPECT_FALSE(read.ContainsKey("big"));

    read.Assign(nullptr);
    EXPECT_EQ(read.Count(), 0);
}

TEST(ParametersMap, FloatsOfAnySizeReadBackAsFloats)
{
    // The writer puts a "." into every floating-point number, the exponent forms included.
    TVantrelParametersMap map;
    // to_string keeps six decimals, yet the five keys stay distinct: -2.5e-30 gives "-0.000000"
    // and 0.0 gives "0.000000".
    for (double d : {1e20, -2.5e-30, 2.0, 1e300, 0.0}) map.AddOrSetValue(std::to_string(d), TValue(d));
    const std::string text = map.ToJSON()->ToJSON();
    auto parsed = ParseObject(text);
    TVantrelParametersMap read;
    read.FromJSON(parsed.get());
    ASSERT_EQ(read.Count(), map.Count()) << text;
    for (const auto& [key, value] : map.Entries()) {
        TValue v;
        ASSERT_TRUE(read.TryGetValue(key, v)) << key;
        EXPECT_EQ(v.Kind(), fmx::tkFloat) << key << " in " << text;
        // Compared exactly, so the writer has to put out enough digits to restore the same double.
        EXPECT_EQ(v.AsExtended(), value.AsExtended()) << key;
    }
}
