// The vertex record's JSON form and the readers' text scanners.

#include "lib/defs/vertex_cache.h"

#include "framework/core/sysutils.h"
#include "framework/json/json.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

// Raises std::runtime_error when the text gives no value or a value that is not an object, so a
// slip in a test's JSON cannot reach FromJSON as a null pointer.
std::unique_ptr<fmx::TJSONObject> Parse(std::string_view AText)
{
    auto v = fmx::TJSONObject::ParseJSONValue(AText, false, true);
    auto* o = dynamic_cast<fmx::TJSONObject*>(v.get());
    if (!o) throw std::runtime_error("not an object");
    // Ownership moves only after the cast has succeeded. On the throw above, v still holds the
    // value and frees it.
    v.release();
    return std::unique_ptr<fmx::TJSONObject>(o);
}

// ---------------------------------------------------------------- TVertexData JSON

TEST(VertexDataJSON, WritesTheTextFormsAndReadsThemBack)
{
    TVertexData v;
    v.Position = TPoint3D(1, -2.5f, 0.125f);
    v.Normal = TPoint3D(0, 0, 1);
    v.Tangent = TPoint3D(1, 0, 0);
    // Two texture coordinates but one colour, so a mix-up of the two channel lengths would show in
    // the text below.
    v.TexCoords = {TPointF(0.25f, 0.5f), TPointF(1, 0)};
    v.Colors = {TAlphaColorF(0.5f, 0.25f, 1, 0.75f)};
    v.SmoothGroup = -3;
    v.Flags.Include(TVertexDataFlag::CalcNormals);

    const auto json = ToJSON(v);
    // The whole text is compared, so member order and digits are part of the form: seven decimals
    // for points and texture coordinates, four for colour components. No member stands for Flags.
    EXPECT_EQ(json->ToJSON(),
        "{\"Position\":\"1.0000000 -2.5000000 0.1250000\",\"Normal\":\"0.0000000 0.0000000 1.0000000\","
        "\"Binormal\":\"0.0000000 0.0000000 0.0000000\",\"Tangent\":\"1.0000000 0.0000000 0.0000000\","
        "\"TexCoords\":[\"0.2500000 0.5000000\",\"1.0000000 0.0000000\"],"
        "\"Colors\":[\"0.5000 0.2500 1.0000 0.7500\"],\"SmoothGroup\":-3}");

    TVertexData back;
    back.Flags.Include(TVertexDataFlag::CalcTangents); // flags are not part of the form
    // Three stale entries against two in the text. A read that appended would end with five, and
    // one that only overwrote would keep the third.
    back.TexCoords = {TPointF(), TPointF(), TPointF()};
    FromJSON(back, json.get());
    EXPECT_TRUE(back.Flags == TVertexDataFlags{TVertexDataFlag::CalcTangents});
    // The read left the flags different from v's, so they are copied by hand and the comparison
    // rests on what the JSON carries.
    back.Flags = v.Flags;
    EXPECT_TRUE(Equals(back, v));

    // No arrays written for empty channels; reading a form without them empties them.
    TVertexData bare;
    const auto bareJson = ToJSON(bare);
    EXPECT_EQ(bareJson->GetValue("TexCoords"), nullptr);
    EXPECT_EQ(bareJson->GetValue("Colors"), nullptr);
    FromJSON(back, bareJson.get());
    EXPECT_TRUE(back.TexCoords.empty() && back.Colors.empty());
}

TEST(VertexDataJSON, MissingOrBadMembersRaiseTheirMessages)
{
    // The four vectors without braces, so that a case can close the object at once or append its
    // own SmoothGroup member.
    const char* full = R"("Position":"1 2 3","Normal":"0 0 1","Binormal":"0 1 0","Tangent":"1 0 0")";
    struct {
        std::string Text;
        const char* Message;
    } cases[] = {
        {R"({"Normal":"0 0 1"})", "failed to load vertexdata from json - position not found"},
        {R"({"Position":"1 2 3"})", "failed to load vertexdata from json - normal not found"},
        {R"({"Position":"1 2 3","Normal":"0 0 1"})", "failed to load vertexdata from json - binormal not found"},
        {R"({"Position":"1 2 3","Normal":"0 0 1","Binormal":"0 1 0"})",
            "failed to load vertexdata from json - tangent not found"},
        {std::string("{") + full + "}", "failed to load vertexdata from json - smoothgroup not found"},
        {std::string("{") + full + R"(,"SmoothGroup":"4"})",
            "failed to load vertexdata from json - smoothgroup contains invalid value"},
        {std::string("{") + full + R"(,"SmoothGroup":99999999999})",
            "failed to load vertexdata from json - smoothgroup contains invalid value"},
    };
    // The first five texts stop one member later each time, in the order in which FromJSON looks:
    // position, normal, binormal, tangent, smoothgroup. The last two give a smooth group of the
    // wrong kind: a quoted "4" is not converted, and 99999999999 lies beyond 2147483647, the
    // 32-bit limit.
    for (const auto& c : cases) {
        TVertexData v;
        const auto json = Parse(c.Text);
        EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { FromJSON(v, json.get()); }), c.Message) << c.Text;
    }
    TVertexData v;
    // A null object raises the library's exception as well, so callers may pass on the result of a
    // failed lookup.
    EXPECT_THROW(FromJSON(v, nullptr), fmx::Exception);

    // What was read before the failure stays.
    const auto json = Parse(R"({"Position":"1 2 3","Normal":"0 0 1"})");
    // Binormal is missing here, so the read fails after two members have been stored. A caller
    // that needs the old vertex after a failure has to keep a copy.
    EXPECT_THROW(FromJSON(v, json.get()), fmx::Exception);
    EXPECT_EQ(v.Position, TPoint3D(1, 2, 3));
    EXPECT_EQ(v.Normal, TPoint3D(0, 0, 1));
}

// ---------------------------------------------------------------- scanners

TEST(TextScanners, ParseFloatArray)
{
    // Comma and point both serve as the decimal separator, even within one text; blanks and tabs
    // part the tokens.
    EXPECT_EQ(ParseFloatArray("1,5 2.5\t3", 32), (TSingleArray{1.5f, 2.5f, 3}));
    // The separator seen last holds for later tokens: "2,25" after a "," reads as 2.25.
    EXPECT_EQ(ParseFloatArray("0,5\n\n2,25 7", 32), (TSingleArray{0.5f, 2.25f, 7}));
    // A token without a number yields one 0 instead of an error, whereas empty or blank text
    // yields no entry at all.
    EXPECT_EQ(ParseFloatArray("abc", 32), (TSingleArray{0}));
    EXPECT_TRUE(ParseFloatArray("", 32).empty());
    EXPECT_TRUE(ParseFloatArray(" \t\r\n ", 32).empty());
    // NaN compares unequal to itself, so these entries need isnan where the other results can be
    // compared whole. The sign before nan is accepted, and 1e2 shows that exponents are read.
    const TSingleArray nan = ParseFloatArray("nan -nan 1e2", 32);
    ASSERT_EQ(nan.size(), 3u);
    EXPECT_TRUE(std::isnan(nan[0]) && std::isnan(nan[1]));
    EXPECT_EQ(nan[2], 100);

    // Forty tokens exceed the 32 passed as second argument, so the array has to grow during the
    // scan. Index 39 must hold 39.5, which float stores exactly, so plain equality works.
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += std::to_string(i) + ".5 ";
    const TSingleArray values = ParseFloatArray(forty, 32);
    ASSERT_EQ(values.size(), 40u);
    EXPECT_EQ(values[39], 39.5f);
    EXPECT_EQ(ParseFloatArray("1 2 3", 1).size(), 3u); // any step grows the array
}

TEST(TextScanners, ParseStringAndIntArrays)
{
    // Leading, trailing and repeated white space produces no empty strings.
    EXPECT_EQ(ParseStringArray("  a\tbc \n d  ", 32), (std::vector<std::string>{"a", "bc", "d"}));
    EXPECT_TRUE(ParseStringArray("", 32).empty());

    EXPECT_EQ(ParseIntArray("1 -2\t30\n", 32), (TIntegerArray{1, -2, 30}));
    EXPECT_TRUE(ParseIntArray("", 32).empty());
    // Integers are strict where floats are lenient: "2.0" is refused although its value is whole.
    // The message quotes both the token and the full text.
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { ParseIntArray("1 2.0", 32); }),
        "unexpected value in integer array string - \"2.0\" in \"1 2.0\" found");
    // Letters raise the more specific EConvertError; the case above fixes only the base class and
    // the wording.
    EXPECT_THROW(ParseIntArray("1 x", 32), fmx::EConvertError);
}

} // namespace
