/*
 * Drives the XML character reader and text writer over in-memory streams. The reader decodes bytes
 * into UTF-16 units, settles the encoding from the leading bytes, and refills its buffer block by
 * block, so the tests put wide characters where blocks end. Its position can be set or stepped
 * back, within the bounds checked here. The writer has to be flushed before its target is read,
 * and it tracks an indent level that shows only when beautifying.
 */
#include "lib/utils/xml_parser.h"
#include "lib/utils/xml_writer.h"

#include "framework/core/sysutils.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// Characters above U+FFFF need no special care, as the input already holds them as two units.
// U+65E5 becomes E5 65 in little-endian order and 65 E5 in big-endian.
fmx::TBytes Utf16(const std::u16string& s, bool le, bool bom)
{
    fmx::TBytes b;
    if (bom) {
        b.push_back(le ? 0xFF : 0xFE);
        b.push_back(le ? 0xFE : 0xFF);
    }
    for (char16_t c : s) {
        uint8_t lo = static_cast<uint8_t>(c & 0xFF), hi = static_cast<uint8_t>(c >> 8);
        b.push_back(le ? lo : hi);
        b.push_back(le ? hi : lo);
    }
    return b;
}

} // namespace

TEST(XmlStreamReader, DetectsByteOrderMarksAndUtf16WithoutOne)
{
    const std::u16string text = u"<a>\u00e9\u65e5\U0001F600</a>";
    struct Case {
        fmx::TBytes bytes;
        TQd_Encoding expected;
    };
    std::string utf8 = "<a>\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80</a>";
    fmx::TBytes withBom = {0xEF, 0xBB, 0xBF};
    withBom.insert(withBom.end(), utf8.begin(), utf8.end());
    std::vector<Case> cases = {
        {fmx::TBytes(utf8.begin(), utf8.end()), TQd_Encoding::UTF8},
        {withBom, TQd_Encoding::UTF8},
        {Utf16(text, true, true), TQd_Encoding::UTF16LE},
        {Utf16(text, false, true), TQd_Encoding::UTF16BE},
        {Utf16(text, true, false), TQd_Encoding::UTF16LE},
        {Utf16(text, false, false), TQd_Encoding::UTF16BE},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        fmx::TBytesStream s(cases[i].bytes);
        // UTF8 is passed in each case, so a UTF-16 result can only come from the bytes themselves.
        TQd_StreamReader r(&s, TQd_Encoding::UTF8, true, 4096);
        // The text carries no byte order mark: the reader has to swallow it.
        EXPECT_EQ(r.ReadToEnd(), text);
        EXPECT_EQ(r.CurrentEncoding(), cases[i].expected);
    }
}

TEST(XmlStreamReader, CharactersAcrossRefillsStayWhole)
{
    // Multi-byte characters on every offset around the 4096-byte block ends.
    for (size_t pad = 4090; pad < 4100; ++pad) {
        std::string s(pad, 'x');
        s += "\xE6\x97\xA5\xF0\x9F\x98\x80\xC3\xA9";
        s += std::string(5000, 'y');
        s += "\xE2\x82\xAC";
        fmx::TStringStream in(s);
        TQd_StreamReader r(&in);
        std::u16string expected =
            std::u16string(pad, u'x') + u"\u65e5\U0001F600\u00e9" + std::u16string(5000, u'y') + u"\u20ac";
        std::u16string got;
        for (int32_t c; (c = r.Read()) != -1;) got += static_cast<char16_t>(c);
        ASSERT_EQ(got, expected) << pad;
    }
    // UTF-16 with a surrogate pair on the block end.
    std::u16string t = std::u16string(63, u'a') + u"\U0001F600" + u"zz";
    fmx::TBytes b = Utf16(t, true, true);
    fmx::TBytesStream in(b);
    TQd_StreamReader r(&in, TQd_Encoding::UTF8, true, 128);
    EXPECT_EQ(r.ReadToEnd(), t);
}

TEST(XmlStreamReader, PositionsEndAndRevert)
{
    fmx::TStringStream in("ab\r\ncd\nef");
    TQd_StreamReader r(&in, TQd_Encoding::UTF8, true, 10);
    // The requested size of 10 is raised to the minimum of 128.
    EXPECT_EQ(r.bufferSize(), 128);
    EXPECT_THROW(r.revert(1), fmx::Exception);
    r.setPosition(0);
    EXPECT_EQ(r.ReadLine(), u"ab");
    EXPECT_EQ(r.ReadLine(), u"cd");
    EXPECT_EQ(r.Current(), 'e');
    EXPECT_EQ(r.Peek(), 'f');
    EXPECT_EQ(r.Read(), 'e');
    EXPECT_EQ(r.Read(), 'f');
    EXPECT_TRUE(r.eod());
    EXPECT_EQ(r.Read(), -1);
    EXPECT_EQ(r.Read(), -1);
    // The text has 9 characters, and the two reads past the end counted too, which gives 11.
    // Stepping back 3 therefore lands on index 8, the f.
    EXPECT_EQ(r.position(), 11);
    r.revert(3);
    EXPECT_EQ(r.Read(), 'f');
    std::u16string buf;
    r.setPosition(4);
    EXPECT_EQ(r.ReadBlock(buf, 2), 2);
    EXPECT_EQ(buf, u"cd");
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { r.revert(100); }), "invalid internal index revert");
    // The cast picks the constructor that takes a stream, since a bare nullptr names no type.
    EXPECT_THROW(TQd_StreamReader(static_cast<fmx::TStream*>(nullptr)), fmx::EArgumentException);
}

TEST(XmlStreamWriter, IndentsOnlyWhenBeautifyingAndCutsStaleTail)
{
    // The target starts with 100 characters and only 4 are written, so flush has to cut off the
    // other 96.
    fmx::TStringStream target(std::string(100, '#'));
    TQd_StreamWriter w(&target, false);
    w.write("<a>");
    w.indent();
    w.write("x", w.beautified());
    w.outdent();
    w.flush();
    EXPECT_EQ(target.DataString(), "<a>x");

    fmx::TStringStream t2;
    TQd_StreamWriter b(&t2, true);
    b.indent();
    b.write("<b />", true);
    b.crlf();
    b.outdent();
    // The level is back at 0 and may not go below it.
    EXPECT_THROW(b.outdent(), fmx::ERangeError);
    b.flush();
    EXPECT_EQ(t2.DataString(), "\t<b />\r\n");
}
