/*
 * Checks the JSON side of the definition types: how definitions, tagged values and property lists
 * are written, and what reading them back yields for missing, mistyped or malformed input. Most
 * value checks go through two helpers, one turning a tagged value into JSON text and the other
 * reading such text back as a property, so feeding one into the other gives a round trip. Expected
 * texts and error messages are compared exactly, which makes key order, number format and wording
 * part of the contract. The tests share no state and may run in any order.
 */
#include "lib/defs/def_types.h"
#include "lib/defs/mesh_def.h"

#include "framework/core/sysutils.h"
#include "framework/json/json.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace vantrel;
using fmx::TJSONObject;
using fmx::TValue;

using test_support::MessageOf;

namespace {

using test_support::ParseObject;

// The tagged value that a property "Value" written as jsonValue reads back as.
TValue ReadValue(const std::string& jsonValue)
{
    // The text is spliced in unescaped, so a JSON string must bring its own quotes, as in
    // ReadValue("\"Dark\""). Going through TProperties covers the property reader along with the
    // value conversion, and its exceptions reach the caller.
    auto obj = ParseObject(R"({"Properties":[{"Name":"p","Value":)" + jsonValue + "}]}");
    TProperties props;
    props.FromJSON(obj.get());
    return props.Items("p");
}

std::string WriteValue(const TValue& v) { return RttiValueToJSON(v)->ToJSON(); }

enum class TShade { Light, Dark };
// The names stand in enumerator order, so TShade::Dark, the second one, is written as "Dark" and
// not as its number.
FMX_ENUM_TYPEINFO(TShade, "TShade", "Light", "Dark")

} // namespace

TEST(CustomDefJSON, TypeAndIdComeFirst)
{
    TCustomDef def;
    auto json = def.ToJSON();
    EXPECT_EQ(json->ToJSON(), R"({"Type":"Vantrel.DefTypes.TCustomDef","Id":""})");

    TMeshDef mesh(nullptr);
    mesh.SetId("m");
    auto mj = mesh.ToJSON();
    // An assertion, because the pair lookups below need two entries. A mesh may write more pairs
    // after them, so only the minimum is fixed.
    ASSERT_GE(mj->Count(), 2);
    EXPECT_EQ(mj->Pairs(0)->Name(), "Type");
    EXPECT_EQ(mj->Pairs(0)->JsonValue()->Value(), "Vantrel.DefTypes.TMeshDef");
    EXPECT_EQ(mj->Pairs(1)->Name(), "Id");

    TCustomDef back;
    // A non-empty start value shows that an Id present as "" overwrites the field rather than
    // being taken for missing.
    back.SetId("keep");
    back.FromJSON(nullptr, json.get());
    EXPECT_EQ(back.Id(), "");
    back.FromJSON(nullptr, ParseObject("{}").get()); // a missing key leaves the field
    EXPECT_EQ(back.Id(), "");
}

TEST(CustomDefJSON, TextSurvivesEscaping)
{
    // Covers a quote, a backslash, a slash, two control characters and a two-byte UTF-8 letter.
    // The trip goes through text and not just the object tree, so the writer's escapes and the
    // parser's must agree.
    const std::string id = "a\"b\\c/d\ne\tf \xC3\xA4";
    TCustomDef def;
    def.SetId(id);
    auto text = def.ToJSON()->ToJSON();
    TCustomDef back;
    back.FromJSON(nullptr, ParseObject(text).get());
    EXPECT_EQ(back.Id(), id);
}

TEST(CustomDefJSON, SizeAndPackage)
{
    TCustomDef def;
    def.SetId("abc");
    // Text is counted as UTF-16, two bytes a character: "abc" adds 6 to the object itself.
    EXPECT_EQ(def.GetSize(), static_cast<Int64>(sizeof(TCustomDef)) + 6);
    TMeshDef mesh(nullptr);
    EXPECT_EQ(mesh.InstanceSize(), static_cast<Int64>(sizeof(TMeshDef)));
    // The message names the runtime class, TMeshDef, though the method that raises it is the one
    // of TCustomDef.
    EXPECT_EQ(MessageOf([&] { mesh.GetAssetsPackage(); }), "TODO: override TCustomDef.GetAssetsPackage() in TMeshDef");
}

TEST(JSONReadFunctions, KindsAndDefaults)
{
    // The defaults passed below differ from what the key would give, so a result shows whether the
    // value or the default was used.
    auto o = ParseObject(R"({"half":2.5,"half2":3.5,"str":"7","int":12,"exp":1e1,"neg":-2.5,
        "b":true,"one":1,"f":0.25,"big":3000000000,"pt":"1 2 3","ptn":null,"m":"","arr":[1],"comma":1.5})");
    EXPECT_EQ(ReadJSONInteger(o.get(), "half", -1), 2); // halves to even
    EXPECT_EQ(ReadJSONInteger(o.get(), "half2", -1), 4);
    EXPECT_EQ(ReadJSONInteger(o.get(), "neg", -1), -2);
    EXPECT_EQ(ReadJSONInteger(o.get(), "str", -1), -1); // a string keeps the default
    EXPECT_EQ(ReadJSONInteger(o.get(), "int", -1), 12);
    EXPECT_EQ(ReadJSONInteger(o.get(), "exp", -1), 10); // an exponent makes it a double
    EXPECT_EQ(ReadJSONInteger(o.get(), "missing", -1), -1);
    // 3000000000 is above the 32-bit maximum of 2147483647. A number out of range throws, while a
    // value of the wrong kind quietly gives the default.
    EXPECT_THROW(ReadJSONInteger(o.get(), "big", -1), fmx::EConvertError);
    EXPECT_TRUE(ReadJSONBoolean(o.get(), "b", false));
    EXPECT_FALSE(ReadJSONBoolean(o.get(), "one", false)); // 1 is no boolean
    EXPECT_DOUBLE_EQ(ReadJSONFloat(o.get(), "f", 0), 0.25);
    EXPECT_DOUBLE_EQ(ReadJSONFloat(o.get(), "str", 9), 9);
    // ReadJSONString takes JSON strings only, so the number 12 gives the default.
    // ReadJSONValueText also turns numbers, booleans and null into text, and an array gives ""
    // instead of the default.
    EXPECT_EQ(ReadJSONString(o.get(), "int", "d"), "d");
    EXPECT_EQ(ReadJSONValueText(o.get(), "int", "d"), "12");
    EXPECT_EQ(ReadJSONValueText(o.get(), "b", "d"), "true");
    EXPECT_EQ(ReadJSONValueText(o.get(), "ptn", "d"), "null");
    EXPECT_EQ(ReadJSONValueText(o.get(), "arr", "d"), "");
    EXPECT_EQ(ReadJSONPoint3D(o.get(), "pt", {}), TPoint3D(1, 2, 3));
    EXPECT_EQ(ReadJSONPoint3D(o.get(), "missing", {7, 8, 9}), TPoint3D(7, 8, 9));
    // The key exists but holds "". The scaled default has to come back, not the identity that
    // StrToMatrix3D makes of an empty text.
    EXPECT_EQ(ReadJSONMatrix3D(o.get(), "m", TMatrix3D::Identity().Scale(2)), TMatrix3D::Identity().Scale(2));
    // The type of the default picks the overload. With three numbers given the fourth stays 0, for
    // alpha as well.
    EXPECT_EQ(ReadJSONFloat4(o.get(), "pt", TAlphaColorF()), TAlphaColorF(1, 2, 3, 0));
    EXPECT_EQ(ReadJSONFloat4(o.get(), "pt", TVector3D()), TVector3D(1, 2, 3, 0));
    // A key whose value is null still counts as present.
    EXPECT_TRUE(HasJSONKey(o.get(), "ptn"));
    EXPECT_FALSE(HasJSONKey(o.get(), "nope"));
    EXPECT_TRUE(HasJSONKeyOfClass<fmx::TJSONArray>(o.get(), "arr"));
    EXPECT_FALSE(HasJSONKeyOfClass<fmx::TJSONString>(o.get(), "arr"));
    EXPECT_EQ(ReadJSONString(nullptr, "x", "d"), "d");

    const fmx::TGUID g = fmx::TGUID::NewGuid();
    auto go = ParseObject(R"({"g":")" + g.ToString() + R"(","e":"","bad":"{123}"})");
    EXPECT_EQ(ReadJSONGUID(go.get(), "g", {}), g);
    // An empty text counts as not given and yields the default, whereas a malformed one throws.
    EXPECT_EQ(ReadJSONGUID(go.get(), "e", g), g);
    EXPECT_EQ(ReadJSONGUID(go.get(), "missing", g), g);
    EXPECT_THROW(ReadJSONGUID(go.get(), "bad", g), fmx::EConvertError);
}

TEST(TaggedValues, ScalarKindsBothWays)
{
    EXPECT_EQ(WriteValue(TValue()), "null");
    EXPECT_EQ(WriteValue(TValue(5)), "5");
    EXPECT_EQ(WriteValue(TValue(int64_t{5000000000})), "5000000000");
    EXPECT_EQ(WriteValue(TValue(true)), "true");
    // The float is widened to double and written with 15 significant digits, so the rounding error
    // of 0.1f becomes visible.
    EXPECT_EQ(WriteValue(TValue(0.1f)), "0.100000001490116");
    // A whole double loses its decimal point here, which is why it reads back as an integer
    // further down.
    EXPECT_EQ(WriteValue(TValue(1.0)), "1");
    EXPECT_EQ(WriteValue(TValue(1e-7)), "1E-7");
    EXPECT_EQ(WriteValue(TValue::From(TShade::Dark)), "\"Dark\"");
    EXPECT_EQ(WriteValue(TValue("a\"b")), R"("a\"b")");
    EXPECT_EQ(WriteValue(TValue::From('x')), "\"x\"");

    EXPECT_EQ(ReadValue("5").AsType<int32_t>(), 5);
    // 5 fits 32 bits and gets the type Integer. 5000000000 does not, and must come back without
    // being cut.
    EXPECT_EQ(ReadValue("5").TypeInfo()->Name, "Integer");
    EXPECT_TRUE(ReadValue("true").AsBoolean());
    EXPECT_DOUBLE_EQ(ReadValue("0.5").AsExtended(), 0.5);
    EXPECT_EQ(ReadValue("2").Kind(), fmx::tkInteger);  // a whole double comes back an integer
    EXPECT_EQ(ReadValue("1E-7").Kind(), fmx::tkFloat); // the exponent marks a double
    EXPECT_DOUBLE_EQ(ReadValue("1E-7").AsExtended(), 1e-7);
    EXPECT_EQ(ReadValue("5000000000").AsInt64(), 5000000000); // wider integers are kept
    EXPECT_EQ(ReadValue("\"Dark\"").AsString(), "Dark");
    EXPECT_TRUE(ReadValue("null").IsEmpty());
    // Arrays, and objects without a RecordType, are kept as compact JSON text, so the blank after
    // the comma is gone.
    EXPECT_EQ(ReadValue("[1, 2]").AsString(), "[1,2]");
    EXPECT_EQ(ReadValue(R"({"a":1})").AsString(), R"({"a":1})");
}

TEST(TaggedValues, RecordKinds)
{
    // The number holds alpha FF, red 10, green 20 and blue 30 in hex. The array lists red, green,
    // blue, alpha, hence 16, 32, 48, 255.
    const TValue color = AlphaColorValue(0xFF102030);
    EXPECT_EQ(WriteValue(color), R"({"RecordType":"TAlphaColor","Value":[16,32,48,255]})");
    TValue colorBack = ReadValue(WriteValue(color));
    // The type is checked as well as the number, since a colour that came back as a plain integer
    // would have the same value.
    EXPECT_EQ(colorBack.TypeInfo(), AlphaColorTypeInfo());
    EXPECT_EQ(colorBack.AsInt64(), 0xFF102030);

    EXPECT_EQ(WriteValue(TValue::From(fmx::TPoint(3, -4))), R"({"RecordType":"TPoint","Value":[3,-4]})");
    EXPECT_EQ(WriteValue(TValue::From(TPoint3D(1, 0.5f, -2))), R"({"RecordType":"TPoint3D","Value":[1,0.5,-2]})");

    TUBOUniformDef u{"u_Color", 3, 1, 4, "1 0 0 1"};
    // This record has no "Value" array; its fields stand beside "RecordType" under their own
    // names.
    EXPECT_EQ(WriteValue(TValue::From(u)),
        R"({"RecordType":"TUBOUniformDef","Name":"u_Color","DataType":3,"Layout":1,"ArrayLength":4,"ValueAsString":"1 0 0 1"})");

    // Every structured kind comes back with its own type and value.
    const TMatrix3D m3d(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0.25f);
    fmx::TMatrix m;
    m.m11 = 1, m.m12 = 2, m.m13 = 3, m.m21 = 4, m.m22 = 5, m.m23 = 6, m.m31 = 7, m.m32 = 8, m.m33 = 0.1f;
    EXPECT_EQ(ReadValue(WriteValue(TValue::From(fmx::TPoint(3, -4)))).AsType<fmx::TPoint>(), fmx::TPoint(3, -4));
    // 0.1f has no exact binary form, so these elements show that enough digits are written to
    // narrow back to the same float.
    EXPECT_EQ(ReadValue(WriteValue(TValue::From(TPointF(0.1f, 2)))).AsType<TPointF>(), TPointF(0.1f, 2));
    EXPECT_EQ(ReadValue(WriteValue(TValue::From(TPoint3D(1, 0.1f, 3)))).AsType<TPoint3D>(), TPoint3D(1, 0.1f, 3));
    EXPECT_EQ(
        ReadValue(WriteValue(TValue::From(TVector3D(1, 2, 3, 0.3f)))).AsType<TVector3D>(), TVector3D(1, 2, 3, 0.3f));
    EXPECT_EQ(ReadValue(WriteValue(TValue::From(m))).AsType<fmx::TMatrix>(), m);
    EXPECT_EQ(ReadValue(WriteValue(TValue::From(m3d))).AsType<TMatrix3D>(), m3d);
    EXPECT_EQ(ReadValue(WriteValue(TValue::From(TAlphaColorF(0.1f, 0.2f, 0.3f, 1)))).AsType<TAlphaColorF>(),
        TAlphaColorF(0.1f, 0.2f, 0.3f, 1));
    EXPECT_EQ(ReadValue(WriteValue(TValue::From(u))).AsType<TUBOUniformDef>(), u);

    // A record without a structured form is written as its own text.
    EXPECT_EQ(RttiValueToJSON(TValue::From(TQuaternion3D()))->Kind(), fmx::TJSONKind::String);
}

TEST(TaggedValues, RecordErrors)
{
    // The cases also fix the order of the checks. A missing "Value" is reported before an
    // unsupported type, as the TQuaternion3D entry without one shows, and a wrong element count
    // gives the same message as a value that is no array. A bad element is reported with the whole
    // array for TPoint and TAlphaColor, but as a failed typecast for TPointF.
    struct Case {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"RecordType":"TPoint3D","Value":[1,2]})",
            "Unexpected value type in RecordType \"TPoint3D\" found in JSONToRttiValue of TCustomDef"},
        {R"({"RecordType":"TPoint3D","Value":"1 2 3"})",
            "Unexpected value type in RecordType \"TPoint3D\" found in JSONToRttiValue of TCustomDef"},
        {R"({"RecordType":"TQuaternion3D","Value":[]})",
            "Unsupported RecordType \"TQuaternion3D\" found in JSONToRttiValue of TCustomDef"},
        {R"({"RecordType":"TMatrix"})", "Missing value in RecordType \"TMatrix\" in JSONToRttiValue of TCustomDef"},
        {R"({"RecordType":"TQuaternion3D"})",
            "Missing value in RecordType \"TQuaternion3D\" in JSONToRttiValue of TCustomDef"},
        {R"({"RecordType":"TPoint","Value":[1,"2"]})",
            "TCustomDef.JSONToRttiValue(TPoint) - unexpected value found \"[1,\"2\"]\""},
        {R"({"RecordType":"TAlphaColor","Value":[1,2,3,null]})",
            "TCustomDef.JSONToRttiValue(TAlphaColor) - unexpected value found \"[1,2,3,null]\""},
        {R"({"RecordType":"TPointF","Value":[1,true]})", "Invalid class typecast"},
    };
    for (const Case& c : cases) {
        // All cases share one check, so the trace tells which JSON text failed.
        SCOPED_TRACE(c.json);
        EXPECT_EQ(MessageOf([&] { ReadValue(c.json); }), c.message);
    }
    // Absent fields read as 0 or "", and the unknown "Extra" is ignored.
    TValue u = ReadValue(R"({"RecordType":"TUBOUniformDef","Name":"a","DataType":3,"Extra":1})");
    EXPECT_EQ(u.AsType<TUBOUniformDef>(), (TUBOUniformDef{"a", 3, 0, 0, ""}));
    // A "RecordType" that is not a string makes the object plain text.
    EXPECT_EQ(ReadValue(R"({"RecordType":1})").AsString(), R"({"RecordType":1})");
}

TEST(Properties, ReadRules)
{
    TProperties props;
    // Reading replaces the old contents, so this entry must be gone afterwards.
    props.Add("stale", TValue(1));
    // The first four entries are skipped without an error: no object, no name, a name that is not
    // a string, no value. Blanks and tabs around a name are trimmed, which leaves "padded" and
    // "n".
    auto o = ParseObject(R"({"Properties":[1,{"Value":2},{"Name":3,"Value":4},{"Name":"novalue"},
        {"Name":"  padded\t","Value":"x"},{"Name":"n","Value":-7}]})");
    props.FromJSON(o.get());
    EXPECT_EQ(props.Keys(), (std::vector<std::string>{"padded", "n"}));
    EXPECT_EQ(props.Items("n").AsInteger(), -7);

    // A repeated name is an error; the later value does not win.
    EXPECT_THROW(props.FromJSON(ParseObject(R"({"Properties":[{"Name":"a","Value":1},{"Name":"a","Value":2}]})").get()),
        fmx::EListError);
    // A "Properties" that is not an array reads as an empty list and does not throw.
    props.FromJSON(ParseObject(R"({"Properties":{}})").get());
    EXPECT_EQ(props.Count(), 0);

    TProperties empty;
    TJSONObject out;
    empty.ToJSON(&out);
    // An empty list still writes its key.
    EXPECT_EQ(out.ToJSON(), R"({"Properties":[]})");
    EXPECT_EQ(empty.GetSize(), static_cast<Int64>(sizeof(TProperties)));
    empty.Add("a", TValue(1));
    EXPECT_EQ(empty.GetSize(), static_cast<Int64>(sizeof(TProperties)) + 44);
}

TEST(Properties, WrittenInInsertionOrderWithKindsKept)
{
    // The names are deliberately not in alphabetical order, so a container that sorted its keys
    // would fail here.
    TProperties props;
    props.Add("z", TValue(5));
    props.Add("b", TValue(true));
    props.Add("m", TValue(0.5));
    props.Add("a", TValue("text"));
    props.Add("d", TValue(2.0));
    TJSONObject out;
    props.ToJSON(&out);
    const std::string text = out.ToJSON();
    EXPECT_EQ(text,
        R"({"Properties":[{"Name":"z","Value":5},{"Name":"b","Value":true},{"Name":"m","Value":0.5},)"
        R"({"Name":"a","Value":"text"},{"Name":"d","Value":2}]})");
    TProperties back;
    back.FromJSON(ParseObject(text).get());
    EXPECT_EQ(back.Keys(), (std::vector<std::string>{"z", "b", "m", "a", "d"}));
    EXPECT_EQ(back.Items("z").Kind(), fmx::tkInteger);
    // A boolean is an enumeration in this type system, so tkEnumeration is the right kind for it.
    EXPECT_EQ(back.Items("b").Kind(), fmx::tkEnumeration);
    EXPECT_EQ(back.Items("m").Kind(), fmx::tkFloat);
    EXPECT_EQ(back.Items("a").AsString(), "text");
    EXPECT_EQ(back.Items("d").AsInteger(), 2);
}
