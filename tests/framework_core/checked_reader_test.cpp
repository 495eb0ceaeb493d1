/*
 * Checks the bounded byte reader, the line and word cursors, the number parsers and the readers
 * that take in a whole stream. The tests look at the values that come out, at where the cursor
 * stands after a success or a failure, and at the type or text of the exception. Readers are
 * handed their way of failing as a callback, so a test can recognise its own exception type when
 * it comes back. The number tests take std::from_chars as the reference and compare bits, not
 * values. Each test builds its own input, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <unistd.h>

#include "framework/core/checked_reader.h"
#include "framework/core/large_block.h"
#include "framework/core/streams.h"
#include "framework/core/sysutils.h"
#include "tests/support/test_support.h"

using namespace fmx;

namespace {

// A type of its own shows that a failure came through the callback given to the reader: a plain
// Exception would not satisfy the checks for this type.
class EFormatTest : public Exception
{
public:
    using Exception::Exception;
};

} // namespace

TEST(CheckedReader, ReadsLittleAndBigEndianAndFailsAtTheEndWithThePosition)
{
    // The first pair read low byte first gives 0x0201, the second read high byte first gives
    // 0x0304. Two bytes are then left at position 4, too few for the four-byte read that must
    // fail.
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

// With the cursor at 8 of 16, a check written as position + length <= size could be fooled: 8 +
// (2^64 - 8) wraps to 0 and would pass.
TEST(CheckedReader, HugeLengthsAndCountsCannotWrapTheBoundsCheck)
{
    const uint8_t bytes[16] = {};
    TCheckedReader r(bytes, sizeof bytes, &ThrowAs<EFormatTest>);
    r.Skip(8);
    EXPECT_THROW(r.Need(std::numeric_limits<uint64_t>::max()), EFormatTest);
    EXPECT_THROW(r.Need(uint64_t(-8)), EFormatTest);
    // Two items of 4 bytes fill the 8 bytes left exactly, and the byte total is returned; three
    // items of 3 need 9 and fail.
    EXPECT_EQ(r.NeedCount(2, 4), 8u);
    EXPECT_THROW(r.NeedCount(3, 3), EFormatTest);
    // 2^62 * 4 wraps to 0 in 64 bits: the multiply itself must be checked.
    EXPECT_THROW(r.NeedCount(uint64_t(1) << 62, 4), EFormatTest);
    // Position 16 is the end itself and a valid place to stand; 17 is the first one refused.
    EXPECT_THROW(r.Seek(17), EFormatTest);
    r.Seek(16);
    EXPECT_TRUE(r.AtEnd());
}

TEST(CheckedReader, DepthLimitRaisesAndGuardsUnwind)
{
    const uint8_t b = 0;
    TCheckedReader r(&b, 1, &ThrowAs<EFormatTest>);
    r.SetDepthLimit(3);
    // Each call holds one guard while it recurses, so descend(n) nests n + 1 levels: descend(2)
    // reaches the limit of 3, descend(3) goes one past it.
    std::function<void(int)> descend = [&](int n) {
        TDepthGuard<TCheckedReader> g(r);
        if (n > 0) descend(n - 1);
    };
    EXPECT_NO_THROW(descend(2));
    EXPECT_EQ(r.Depth(), 0);
    EXPECT_NE(
        test_support::MessageOf<EFormatTest>([&] { descend(3); }).find("nesting deeper than 3"), std::string::npos);
    // The fourth guard fails while it is being built, so its destructor does not run. The depth
    // returns to 0 only if that failed entry is not left counted and the three outer guards
    // unwind.
    EXPECT_EQ(r.Depth(), 0);
}

TEST(CheckedReader, ThrowerThatReturnsIsBackedByAPlainException)
{
    // This callback returns instead of throwing. Need must still not return normally, or its
    // caller would go on to read bytes that are not there.
    TCheckedReader r(nullptr, 0, [](const std::string&) {});
    EXPECT_THROW(r.Need(1), Exception);
}

TEST(TextCursor, SplitsLinesAtEveryLineEndAndNamesTheLineInErrors)
{
    // The text mixes \r\n, a lone \r, a lone \n and an empty line, and its last line has no line
    // end. \r\n counts as one end, and the empty line is handed out like the others.
    TTextCursor c("a\r\nb\rc\n\nd", &ThrowAs<EFormatTest>, "x.obj");
    std::string_view line;
    std::string got;
    while (c.NextLine(line)) got += std::string(line) + "|";
    EXPECT_EQ(got, "a|b|c||d|");
    // The call that found no more lines does not move the count, so an error raised after the loop
    // still names the last line.
    EXPECT_EQ(c.Line(), 5u);
    EXPECT_EQ(test_support::MessageOf<EFormatTest>([&] { c.Fail("bad face"); }), "bad face (x.obj at line 5)");
}

TEST(TextWords, SplitsAtBlanksAndParsesInvariantNumbers)
{
    // Tabs and \v separate words just as spaces do, and a run of blanks makes no empty word
    // between them.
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
    // NaN is the one value that differs from itself.
    EXPECT_TRUE(f != f);
    EXPECT_FALSE(NextWord(text, w));
    // A word must be a number from end to end: a comma, a trailing letter or a second sign refuses
    // all of it.
    for (const char* bad : {"", "+", "1,5", "1.5x", "+-1", "--1"}) EXPECT_FALSE(ParseFloatWord(bad, f)) << bad;
    EXPECT_FALSE(ParseIntWord("1.0", i));
    EXPECT_EQ(TrimBlanks("  ab c \r"), "ab c");
}

// The short-decimal path must give exactly what the general parser gives, bit for bit, for
// every text either of them takes: the forms writers emit, halfway cases, and the forms the
// short path hands on.
TEST(TextWords, FloatWordsMatchTheGeneralParserBitForBit)
{
    // from_chars takes no leading plus, so one is dropped first. It stays when it is the whole
    // word or a minus follows, so that "+" and "+-1" are still refused.
    const auto general = [](std::string_view w, float& f) {
        if (!w.empty() && w[0] == '+' && w.size() > 1 && w[1] != '-') w.remove_prefix(1);
        const auto r = std::from_chars(w.data(), w.data() + w.size(), f);
        return !w.empty() && r.ec == std::errc() && r.ptr == w.data() + w.size();
    };
    // Both parsers must agree on whether the word is a number; the bits are compared where both
    // accept it. Comparing bits also tells -0 from 0, which == would not.
    const auto same = [&](const std::string& w) {
        float ours = 1.25f, theirs = 1.25f;
        const bool a = ParseFloatWord(w, ours), b = general(w, theirs);
        EXPECT_EQ(a, b) << '"' << w << '"';
        if (a && b) {
            EXPECT_EQ(std::bit_cast<uint32_t>(ours), std::bit_cast<uint32_t>(theirs)) << '"' << w << '"';
        }
        // The prefix read of a list: where it takes the whole word, the same float.
        float prefix = 1.25f;
        // ParseShortFloat returns where it stopped. A stop before the end of the word is allowed
        // and checks nothing further.
        if (ParseShortFloat(w.data(), w.data() + w.size(), prefix) == w.data() + w.size()) {
            EXPECT_TRUE(b) << '"' << w << '"';
            if (b) {
                EXPECT_EQ(std::bit_cast<uint32_t>(prefix), std::bit_cast<uint32_t>(theirs)) << '"' << w << '"';
            }
        }
    };
    // Several of these sit at the edge of exact arithmetic: 16777217 is 2^24 + 1, halfway between
    // two floats, and 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold.
    for (const char* w :
        {"0", "-0", "0.0", "-0.000", "+0", ".5", "-.5", "5.", "-5.", ".", "-.", "e5", "1e", "1e+", "1e-", "1E5",
            "1e+05", "1e-05", "001.0100", "0.000123", "1.5e0", "123456789012345678", "1234567890123456789",
            "12345678901234567890", "9007199254740993", "9007199254740992", "1e22", "1e23", "1e-22", "1e-23",
            "3.4028235e38", "1e39", "1e-46", "1.4e-45", "inf", "-nan", "infinity", "0x1p3", "1.2.3", "1e5x", "1e00005",
            "1e0005", "--1", "+-1", "-+1", "16777217", "16777219", "33554435", "0.1", "0.3", "2.5e-3", "7.038531e-26"})
        same(w);
    // Texts that land on a float halfway point: odd multiples of half a unit of the float
    // grid, which a double holds exactly.
    for (uint32_t bits : {0x3F800000u, 0x4B000000u, 0x3DCCCCCDu, 0x42C80000u, 0x5A000000u})
        for (int k = 0; k < 64; ++k) {
            // Adding 1 to the bits of a positive finite float gives the next float up.
            const double lo = std::bit_cast<float>(bits + uint32_t(k)),
                         hi = std::bit_cast<float>(bits + uint32_t(k) + 1);
            char text[64];
            // Seventeen digits can fall just beside the halfway point. Between 1 and the next
            // float it prints 1.0000000596046448, slightly above the middle; rounding that to
            // double first lands on the middle and then goes down to 1, while the right float is
            // the upper one.
            std::snprintf(text, sizeof text, "%.17g", (lo + hi) / 2);
            same(text);
            // Twenty-five digits write that same midpoint out in full, 1.000000059604644775390625,
            // a true tie that goes to the even neighbour.
            std::snprintf(text, sizeof text, "%.25g", (lo + hi) / 2);
            same(text);
        }
    // Random floats in the forms writers use.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    // A xorshift generator with a fixed start, so each run tests the same texts. The state must
    // not be 0, since shifts and xors would keep it there.
    const auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 200000; ++i) {
        const uint32_t bits = uint32_t(next());
        const float f = std::bit_cast<float>(bits);
        // A NaN's bits need not survive printing and parsing. This skips the whole turn, the
        // mesh-sized number below included.
        if (f != f) continue;
        char text[64];
        static const char* const forms[] = {"%.6g", "%.9g", "%.7f", "%e", "%.17g", "%.3f"};
        std::snprintf(text, sizeof text, forms[i % 6], double(f));
        same(text);
        // Seventeen digits of the point halfway to the next float: within a few units of the
        // double's last place of a halfway case.
        if (std::isfinite(f) && std::fabs(f) < 3e38f) {
            // In this block next is the float above f and hides the generator. The bound of 3e38
            // keeps it finite, as the largest float is about 3.4e38.
            const double next = std::nextafter(f, std::numeric_limits<float>::infinity());
            std::snprintf(text, sizeof text, "%.17g", (double(f) + next) / 2);
            same(text);
        }
        // Numbers of the size meshes hold.
        std::snprintf(text, sizeof text, forms[i % 6], double(int32_t(bits)) / double(1 << (bits % 31)));
        // The shift runs from 0 to 30, so the divisor fits an int: bits of 5 give 5 / 32 =
        // 0.15625.
        same(text);
    }
}

// The same for doubles: the short path's one rounding must be the general parser's.
TEST(TextWords, DoubleWordsMatchTheGeneralParserBitForBit)
{
    // The reference is prepared as in the float test, with the same rule for a leading plus.
    const auto same = [](const std::string& w) {
        std::string_view v = w;
        if (!v.empty() && v[0] == '+' && v.size() > 1 && v[1] != '-') v.remove_prefix(1);
        double ours = 1.25, theirs = 1.25;
        const auto r = std::from_chars(v.data(), v.data() + v.size(), theirs);
        const bool b = !v.empty() && r.ec == std::errc() && r.ptr == v.data() + v.size();
        const bool a = ParseDoubleWord(w, ours);
        EXPECT_EQ(a, b) << '"' << w << '"';
        if (a && b) {
            EXPECT_EQ(std::bit_cast<uint64_t>(ours), std::bit_cast<uint64_t>(theirs)) << '"' << w << '"';
        }
    };
    // 9007199254740992 (2^53) and 1e22 are both exact doubles, so their quotient is rounded once.
    // 9007199254740993 and 1e23 are not, and lie just past those limits.
    for (const char* w : {"0", "-0", "0.0", "-0.000", "+0", ".5", "-.5", "5.", ".", "e5", "1e", "1e-", "1E5", "1e+05",
             "0.1", "0.3", "-2.5e-3", "9007199254740992", "9007199254740993", "9007199254740992e-22", "1e22", "1e23",
             "1e-22", "1e-23", "123456789012345678", "1234567890123456789", "12345678901234567890", "inf", "-nan",
             "0x1p3", "1.2.3", "1e00005", "1e0005", "+-1", "4.35", "0.000123456789012345"})
        same(w);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 200000; ++i) {
        const uint64_t bits = next();
        const double d = std::bit_cast<double>(bits);
        char text[64];
        static const char* const forms[] = {"%.6g", "%.9g", "%.15g", "%.17g", "%.7f", "%e", "%.16g"};
        // A NaN skips just this text; the mesh-sized number below is still tested on that turn.
        if (d == d) {
            // With %.7f a large double runs to some 300 digits. snprintf cuts the text at 63
            // characters, and both parsers must agree on what is left.
            std::snprintf(text, sizeof text, forms[i % 7], d);
            same(text);
        }
        // Numbers of the size mesh files hold, as ASCII writers print them.
        std::snprintf(text, sizeof text, forms[i % 7], double(int32_t(bits)) / double(1 << (bits % 31)));
        same(text);
    }
}

TEST(ReadStreamToString, ReadsFromThePositionAndRefusesOversizedStreams)
{
    TStringStream s("headerbody");
    // Six bytes are "header", so reading starts at the body.
    s.SetPosition(6);
    EXPECT_EQ(ReadStreamToString(s, &ThrowAs<EFormatTest>), "body");
    s.SetPosition(0);
    // The stream holds 10 bytes and the limit is 4: it is refused, not cut down to the limit.
    EXPECT_THROW(ReadStreamToString(s, &ThrowAs<EFormatTest>, 4), EFormatTest);
}

TEST(ReadStreamToBuffer, ReadsWhatTheStringReaderReadsWithTheSameRefusals)
{
    TStringStream s("headerbody");
    s.SetPosition(6);
    const TStreamBuffer b = ReadStreamToBuffer(s, &ThrowAs<EFormatTest>);
    EXPECT_EQ(b.View(), "body");
    // At the end of the stream there is nothing to read, which gives an empty buffer and no error.
    s.SetPosition(10);
    EXPECT_EQ(ReadStreamToBuffer(s, &ThrowAs<EFormatTest>).Size, 0u);
    s.SetPosition(0);
    try {
        ReadStreamToBuffer(s, &ThrowAs<EFormatTest>, 4);
        // Without this line a missing exception would let the test pass unnoticed.
        ADD_FAILURE() << "no refusal";
    } catch (const EFormatTest& e) {
        EXPECT_STREQ(e.what(), "file too large: 10 bytes");
    }
}

// A file stream whose file another process cuts to ACutTo bytes just before the first read.
class TCutUnderTheRead : public TFileStream
{
public:
    TCutUnderTheRead(const std::string& APath, off_t ACutTo) : TFileStream(APath, fmOpenRead), FCutTo(ACutTo) { }
    // The file is cut through its path while this stream has it open, so a size taken before the
    // read no longer holds.
    int64_t Read(void* buffer, int64_t count) override
    {
        if (FCutTo >= 0 && ::truncate(FileName().c_str(), FCutTo) != 0) ADD_FAILURE() << "truncate";
        // A negative value marks the cut as done, so later reads go straight to the file.
        FCutTo = -1;
        return TFileStream::Read(buffer, count);
    }

private:
    off_t FCutTo;
};

// A big file is read whole into a block of its own (on huge pages): the same bytes, a writable
// stop byte after them, writes kept from the file, the stream at its end, and from any position.
// A file cut short while it is read fails as such; a cut after the read changes nothing read.
TEST(ReadStreamToBuffer, ReadsABigFileIntoABlockOfItsOwn)
{
    test_support::TempDir dir("big_read");
    const std::string path = dir / "big.bin";
    // The 4099 bytes over the threshold leave it exceeded even when the read below starts at
    // position 7.
    std::string bytes(LargeBlockThreshold + 4099, '\0');
    // The pattern repeats every 23 bytes, so data misplaced by a power of two would not compare
    // equal.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + i % 23);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is opened for reading.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

    {
        TFileStream file(path, fmOpenRead);
        TStreamBuffer b = ReadStreamToBuffer(file, &ThrowAs<EFormatTest>);
        EXPECT_TRUE(b.Data.get_deleter().Large);
        ASSERT_EQ(b.View(), bytes);
        EXPECT_EQ(file.Position(), int64_t(bytes.size()));
        // Index Size is one past the data, so the block must have room for this extra byte.
        b.Data[b.Size] = '\0';
        b.Data[0] = 'Z';
        // Were the buffer a mapping of the file, touching its last byte after this cut would
        // fault.
        ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
        EXPECT_EQ(b.Data[bytes.size() - 1], bytes.back()) << "the bytes read are the process's own";
    }
    // The cut above left 4096 bytes, so the file is written whole again.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    {
        TFileStream file(path, fmOpenRead);
        file.SetPosition(7);
        // The temporary buffer lives until the whole expression ends, so its view is still valid
        // in the comparison.
        EXPECT_EQ(ReadStreamToBuffer(file, &ThrowAs<EFormatTest>).View(), bytes.substr(7));
    }
    TCutUnderTheRead cut(path, off_t(bytes.size() / 2));
    EXPECT_EQ(test_support::MessageOf<EFormatTest>([&] { ReadStreamToBuffer(cut, &ThrowAs<EFormatTest>); }),
        "stream read error: the file was cut short while it was read");
    // A small buffer is plain memory.
    TStringStream memory("tiny");
    const TStreamBuffer small = ReadStreamToBuffer(memory, &ThrowAs<EFormatTest>);
    EXPECT_FALSE(small.Data.get_deleter().Large);
    EXPECT_EQ(small.View(), "tiny");
}

TEST(TextCursor, WordsRunAcrossLinesAndCountThem)
{
    TTextCursor c("  one two\r\n\n three\tfour  \n", &ThrowAs<EFormatTest>);
    std::string_view w;
    std::string got;
    while (c.NextWord(w)) got += std::string(w) + "@" + std::to_string(c.Line()) + " ";
    // Line still gives the line of the word just read: "two" reports 1 although a line end follows
    // it. The empty second line is counted, which puts "three" on 3.
    EXPECT_EQ(got, "one@1 two@1 three@3 four@3 ");
}
