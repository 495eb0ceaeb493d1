#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "framework/core/checked_reader.h"
#include "framework/core/streams.h"
#include "framework/core/sysutils.h"
#include "tests/support/test_support.h"

using namespace fmx;

namespace {

class EFormatTest : public Exception {
public:
    using Exception::Exception;
};

} // namespace

TEST(CheckedReader, ReadsLittleAndBigEndianAndFailsAtTheEndWithThePosition)
{
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    TCheckedReader r(bytes, sizeof bytes, &ThrowAs<EFormatTest>, "test.bin");
    EXPECT_EQ(r.Read<uint16_t>(), 0x0201);
    EXPECT_EQ(r.ReadBE<uint16_t>(), 0x0304);
    EXPECT_EQ(r.Remaining(), 2u);
    const std::string m = test_support::MessageOf<EFormatTest>([&] { r.Read<uint32_t>("count"); });
    EXPECT_NE(m.find("reading count"), std::string::npos) << m;
    EXPECT_NE(m.find("test.bin at byte 4"), std::string::npos) << m;
    EXPECT_EQ(r.Position(), 4u) << "a failed read leaves the cursor where it was";
}

TEST(CheckedReader, HugeLengthsAndCountsCannotWrapTheBoundsCheck)
{
    const uint8_t bytes[16] = {};
    TCheckedReader r(bytes, sizeof bytes, &ThrowAs<EFormatTest>);
    r.Skip(8);
    EXPECT_THROW(r.Need(std::numeric_limits<uint64_t>::max()), EFormatTest);
    EXPECT_THROW(r.Need(uint64_t(-8)), EFormatTest);
    EXPECT_EQ(r.NeedCount(2, 4), 8u);
    EXPECT_THROW(r.NeedCount(3, 3), EFormatTest);
    // 2^62 * 4 wraps to 0 in 64 bits: the multiply itself must be checked.
    EXPECT_THROW(r.NeedCount(uint64_t(1) << 62, 4), EFormatTest);
    EXPECT_THROW(r.Seek(17), EFormatTest);
    r.Seek(16);
    EXPECT_TRUE(r.AtEnd());
}

TEST(CheckedReader, DepthLimitRaisesAndGuardsUnwind)
{
    const uint8_t b = 0;
    TCheckedReader r(&b, 1, &ThrowAs<EFormatTest>);
    r.SetDepthLimit(3);
    std::function<void(int)> descend = [&](int n) {
        TDepthGuard<TCheckedReader> g(r);
        if (n > 0)
            descend(n - 1);
    };
    EXPECT_NO_THROW(descend(2));
    EXPECT_EQ(r.Depth(), 0);
    EXPECT_NE(test_support::MessageOf<EFormatTest>([&] { descend(3); }).find("nesting deeper than 3"), std::string::npos);
    EXPECT_EQ(r.Depth(), 0);
}

TEST(CheckedReader, ThrowerThatReturnsIsBackedByAPlainException)
{
    TCheckedReader r(nullptr, 0, [](const std::string&) {});
    EXPECT_THROW(r.Need(1), Exception);
}

TEST(TextCursor, SplitsLinesAtEveryLineEndAndNamesTheLineInErrors)
{
    TTextCursor c("a\r\nb\rc\n\nd", &ThrowAs<EFormatTest>, "x.obj");
    std::string_view line;
    std::string got;
    while (c.NextLine(line))
        got += std::string(line) + "|";
    EXPECT_EQ(got, "a|b|c||d|");
    EXPECT_EQ(c.Line(), 5u);
    EXPECT_EQ(test_support::MessageOf<EFormatTest>([&] { c.Fail("bad face"); }), "bad face (x.obj at line 5)");
}

TEST(TextWords, SplitsAtBlanksAndParsesInvariantNumbers)
{
    std::string_view text = " \t1.5  -2e3\v+4 nan ";
    std::string_view w;
    float f = 0;
    ASSERT_TRUE(NextWord(text, w));
    EXPECT_TRUE(ParseFloatWord(w, f));
    EXPECT_FLOAT_EQ(f, 1.5f);
    ASSERT_TRUE(NextWord(text, w));
    EXPECT_TRUE(ParseFloatWord(w, f));
    EXPECT_FLOAT_EQ(f, -2000.f);
    ASSERT_TRUE(NextWord(text, w));
    int64_t i = 0;
    EXPECT_TRUE(ParseIntWord(w, i));
    EXPECT_EQ(i, 4);
    ASSERT_TRUE(NextWord(text, w));
    EXPECT_TRUE(ParseFloatWord(w, f));
    EXPECT_TRUE(f != f);
    EXPECT_FALSE(NextWord(text, w));
    for (const char* bad : {"", "+", "1,5", "1.5x", "+-1", "--1"})
        EXPECT_FALSE(ParseFloatWord(bad, f)) << bad;
    EXPECT_FALSE(ParseIntWord("1.0", i));
    EXPECT_EQ(TrimBlanks("  ab c \r"), "ab c");
}

TEST(ReadStreamToString, ReadsFromThePositionAndRefusesOversizedStreams)
{
    TStringStream s("headerbody");
    s.SetPosition(6);
    EXPECT_EQ(ReadStreamToString(s, &ThrowAs<EFormatTest>), "body");
    s.SetPosition(0);
    EXPECT_THROW(ReadStreamToString(s, &ThrowAs<EFormatTest>, 4), EFormatTest);
}

TEST(TextCursor, WordsRunAcrossLinesAndCountThem)
{
    TTextCursor c("  one two\r\n\n three\tfour  \n", &ThrowAs<EFormatTest>);
    std::string_view w;
    std::string got;
    while (c.NextWord(w))
        got += std::string(w) + "@" + std::to_string(c.Line()) + " ";
    EXPECT_EQ(got, "one@1 two@1 three@3 four@3 ");
}
