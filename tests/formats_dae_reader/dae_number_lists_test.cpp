// The COLLADA reader's own number-list scanners against the general text scanners of the
// vertex cache, which every other reader uses: the same values (bit for bit, NaN included) and
// the same failures, on the plain forms the fast path takes and on every form it hands on.

#include "lib/defs/vertex_cache.h"
#include "lib/formats/dae/dae_reader_util.h"

#include "framework/core/sysutils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <iterator>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

template <class TList> std::vector<uint32_t> Bits(const TList& AValues)
{
    std::vector<uint32_t> bits(AValues.size());
    if (!AValues.empty()) std::memcpy(bits.data(), AValues.data(), AValues.size() * sizeof(Single));
    return bits;
}

// The next of a fixed pseudo-random sequence (a 32-bit LCG), so that every run sweeps the same
// texts.
uint32_t NextSeed(uint32_t& ASeed) { return ASeed = ASeed * 1664525u + 1013904223u; }

// The lists read with AVX2 (where the processor has it) or by the portable reader while it lives.
class TNumberPath
{
public:
    explicit TNumberPath(bool AAvx2) : FBefore(dae::UseAvx2NumberLists(AAvx2)) { }
    ~TNumberPath() { dae::UseAvx2NumberLists(FBefore); }

private:
    bool FBefore;
};

// What a call raised: its type and message, or "" when it returned.
template <class F> std::string Failure(F AWork)
{
    try {
        AWork();
    } catch (const fmx::EConvertError& e) {
        return "EConvertError: " + e.Message();
    } catch (const fmx::Exception& e) {
        return "Exception: " + e.Message();
    }
    return {};
}

TEST(DAENumberLists, FloatsReadAsTheGeneralScanner)
{
    for (const bool avx2 : {true, false}) {
        SCOPED_TRACE(avx2 ? "AVX2" : "portable");
        const TNumberPath path(avx2);
        const std::string cases[] = {
            "", " \t\r\n ", "0 1 2.5 -3.25 1e3 1E-3 -0 0.000001 123456789 3.4028235e38 1e39 -1e39 1e-46",
            "0.1 0.2 0.30000000000000004 16777217 0.600000024 1.17549435e-38", ".5 5. -.5 -5. 1.e2 .1e-2",
            "+1 +.5 1e+5 1e 1e- e5 . - -- 1.2.3 1..2 --1 1-2", "nan -nan NaN inf -INF Infinity abc 0x10 $10",
            "1,5 2.5\t3",        // "," then "." as separators
            "0,5\n\n2,25 7 1.5", // "," stays until a "." comes
            "1,5,5 1.5,5 1,5.5", // both in one token: the last one counts
            "1e400 -1e400 1e-400 123456789012345678901234567890", std::string(2000, '9'),
            "1\x01"
            "2\x1F"
            "3\x20"
            "4\x7F"
            "5", // 1..32 separate, 127 does not
        };
        for (const std::string& text : cases) {
            SCOPED_TRACE(text);
            EXPECT_EQ(Bits(dae::ReadFloats(text)), Bits(ParseFloatArray(text, 32)));
        }
        // A NUL is no separator: it stays inside its token.
        const std::string withNul("1 2\0003 4", 7);
        EXPECT_EQ(Bits(dae::ReadFloats(withNul)), Bits(ParseFloatArray(withNul, 32)));
    }
}

// Texts under sixteen bytes (a transform, a colour) counted in one block, and one list reused
// for texts of every size: the same values as a fresh read, whatever the list held before.
TEST(DAENumberLists, ShortTextsAndAReusedList)
{
    for (const bool avx2 : {true, false}) {
        SCOPED_TRACE(avx2 ? "AVX2" : "portable");
        const TNumberPath path(avx2);
        const std::string cases[] = {"", " ", "7", "0 1 0 -33", " 1\t2\n3 ", "1,5 2",
            std::string("\x01"
                        "9\x20"
                        "8\x7F"),
            std::string("4\0005 6", 5), "0.8 0.8 0.8 1", "1 2 3 4 5 6 7 8", "-427.749 333.855 655.017",
            "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17", "x", "1 2 3 4 5 6 7", std::string(15, '1'),
            std::string(14, ' ') + "5"};
        TSingleArray reused;
        for (const std::string& text : cases) {
            SCOPED_TRACE(text);
            const auto expected = Bits(ParseFloatArray(text, 32));
            EXPECT_EQ(Bits(dae::ReadFloats(text)), expected);
            dae::ReadFloats(text, reused);
            EXPECT_EQ(Bits(reused), expected);
        }
    }
}

// Numbers as exporters write them, "." and "," alike, over the range where a short mantissa
// and a small power of ten are read directly and just past it (19 and 20 digits, 2^53, 10^22
// and 10^23), against the general scanner bit for bit.
TEST(DAENumberLists, ExporterNumbersReadAsTheGeneralScanner)
{
    for (const bool avx2 : {true, false}) {
        SCOPED_TRACE(avx2 ? "AVX2" : "portable");
        const TNumberPath path(avx2);
        const std::string edges = "9007199254740991 9007199254740992 9007199254740993 18014398509481985 "
                                  "1234567890123456789 12345678901234567890 0.1234567890123456789 "
                                  "1e22 1e23 1e-22 1e-23 4.5e22 4.5e-22 123e20 123e-25 0.000000000000000000001 "
                                  "1.7976931348623157e308 2.2250738585072014e-308 4.9e-324 "
                                  "-0.0 -0,0 0,000001 -12,5e3 1,e2 ,5 5, 007,25 1,5e+22 1,5e-23";
        std::string dots, commas;
        uint32_t seed = 12345;
        const auto next = [&] { return NextSeed(seed); };
        for (int i = 0; i < 4000; ++i) {
            const double mantissa = double(next()) / 4294967296.0 * (next() & 1 ? 1 : -1);
            const int exponent = int(next() % 61) - 30;
            const int precision = 1 + int(next() % 17);
            char b[64];
            const int n =
                std::snprintf(b, sizeof b, i % 3 ? "%.*g " : "%.*f ", precision, mantissa * std::pow(10.0, exponent));
            std::string word(b, size_t(n));
            dots += word;
            for (char& c : word)
                if (c == '.') c = ',';
            commas += word;
        }
        for (const std::string& text : {edges, dots, commas, dots + commas}) {
            const TSingleArray ours = dae::ReadFloats(text);
            ASSERT_EQ(Bits(ours), Bits(ParseFloatArray(text, 32)));
            EXPECT_EQ(ours.capacity(), ours.size()); // sized once, by the token count
        }
    }
}

// Fractions whose significant digits start late, run past 19 in all or end the text, and
// whole parts that already fill the mantissa, bit for bit against the general scanner.
TEST(DAENumberLists, LongFractionsReadAsTheGeneralScanner)
{
    for (const bool avx2 : {true, false}) {
        SCOPED_TRACE(avx2 ? "AVX2" : "portable");
        const TNumberPath path(avx2);
        const char* const cases[] = {
            "0.00000000000000000001234567890123456789012 0.000 000.000 -0.000000 0.",
            "123456789012345678.9012 1234567890123456789.5 12345678901234567890.000001",
            "1.234567890123456789 1.2345678901234567890 0.1234567890123456789012345",
            "0.00000000000000000000001 0.0000000000000000000000 0.00000000000000000000012e2",
            "1.000000000000000000000001 100.0001 0.0001e-20 -0.5e1",
            "0,000000123456789012345678901 1,0000000000000000000009 12,5", // "," alike
            "1.12:4 1.123/ 1.1/23 1.12\xFA"
            "9 1.1234\xFF"
            "5 1.0:00",               // bytes just outside the digits
            "3.14159265358979323846", // at the end of the text
            "2.5",
            // Whole parts and fractions of seven and eight digits with room behind them, and what
            // may end them.
            "1234567.1234567 12345678.1234567 1234567.12345678 -1234567.7654321 9999999.9999999 "
            "0.0000000 -0.0000000 -0 -.5 -. 7. .7 1234567.1234567\x7F"
            "1 1234567.1234567e1 1234567,.5 "
            "1.2.3 1-2 9\x01"
            "8\x20"
            "7 and some room behind the last ones 0123456789.0123456789",
        };
        for (const char* text : cases) {
            SCOPED_TRACE(text);
            EXPECT_EQ(Bits(dae::ReadFloats(text)), Bits(ParseFloatArray(text, 32)));
        }
    }
}

// The shapes of exporters that write nine significant digits ("0.00141242996", "12.5",
// "-0.998588026") and every split of up to sixteen characters into whole part, point and
// fraction, with what may follow them inside or just past sixteen bytes, bit for bit against
// the general scanner.
TEST(DAENumberLists, SixteenCharacterNumbersReadAsTheGeneralScanner)
{
    for (const bool avx2 : {true, false}) {
        SCOPED_TRACE(avx2 ? "AVX2" : "portable");
        const TNumberPath path(avx2);
        uint32_t seed = 99;
        const auto next = [&] { return NextSeed(seed) >> 8; };
        const auto digits = [&](int ACount) {
            std::string s;
            for (int i = 0; i < ACount; ++i) s += char('0' + next() % 10);
            return s;
        };
        const char* const ends[] = {" ", "\n", "\t\t", "\x01", "\x20", "e1 ", "E-2 ", "a ", "\x7F ", ". ", ", ", "- "};
        std::string exporter, splits, followed;
        for (int i = 0; i < 20000; ++i) {
            char b[40];
            const float f = float(double(next()) / double(1 << 24) * std::pow(10.0, int(next() % 9) - 6));
            const int n = std::snprintf(b, sizeof b, next() % 4 ? "%.9g " : "-%.9g\n", double(f));
            exporter.append(b, size_t(n));
        }
        for (int whole = 0; whole <= 17; ++whole)
            for (int fraction = -1; fraction <= 17; ++fraction) // -1: no point
                for (int k = 0; k < 6; ++k) {
                    std::string word = (k % 3 == 0 ? "-" : "") + digits(whole);
                    if (fraction >= 0) word += (k % 2 ? "," : ".") + digits(fraction);
                    splits += word + " ";
                    followed += word + ends[next() % std::size(ends)];
                }
        // Mantissas that fill 2^53 in fifteen digits or fewer cannot come up; those just below
        // and above it and the largest of fifteen digits go the long way.
        const std::string edges = "999999999999999 99999999999999.9 .999999999999999 -9.99999999999999 "
                                  "900719925474099 9007199254740991 9007199254740993 0.000000000000001 "
                                  "0000000000000001 000000000000000.0 1.00000000000000";
        for (const std::string& text : {exporter, splits, followed, edges, splits + followed}) {
            const TSingleArray ours = dae::ReadFloats(text);
            ASSERT_EQ(Bits(ours), Bits(ParseFloatArray(text, 32)));
            // Every start against the text's end: the last tokens have less than sixteen bytes.
            const std::string tail = text.substr(text.size() - 40);
            for (size_t start = 0; start < tail.size(); ++start)
                ASSERT_EQ(Bits(dae::ReadFloats(tail.substr(start))), Bits(ParseFloatArray(tail.substr(start), 32)))
                    << start;
        }
    }
}

// Lists longer than a block of the token count, with every separator code (the floats also
// with NUL, 127 and none) at every position of a block: the values and the count of tokens.
TEST(DAENumberLists, LongListsWithEverySeparatorCode)
{
    for (const bool avx2 : {true, false}) {
        SCOPED_TRACE(avx2 ? "AVX2" : "portable");
        const TNumberPath path(avx2);
        std::string floats, ints;
        uint32_t seed = 7;
        for (int i = 0; i < 3000; ++i) {
            NextSeed(seed);
            const int code = int(seed >> 24) % 35; // 0..32, then 33: 127, 34: none
            const std::string separator = code == 33 ? std::string("\x7F")
                : code == 34                         ? std::string()
                                                     : std::string(1, char(code));
            const std::string number = std::to_string(int(seed % 2000) - 1000);
            // Integers split only where a separator is: a run of two would be one bad token.
            ints += number + std::string(1, char(1 + int(seed >> 8) % 32)) + (i % 5 ? "" : "  ");
            floats += number + (i % 3 ? ".25" : "") + separator + (i % 7 ? "" : "\t\n");
        }
        // A token at every second byte over thousands of blocks: each byte lane of the count fills.
        std::string dense;
        for (int i = 0; i < 6000; ++i) dense += i % 2 ? "7 " : "1\n";
        const TSingleArray denseFloats = dae::ReadFloats(dense);
        EXPECT_EQ(denseFloats.size(), 6000u);
        EXPECT_EQ(denseFloats.capacity(), 6000u);
        EXPECT_EQ(dae::ReadInts(dense).capacity(), 6000u);

        for (size_t start = 0; start < 17; ++start) {
            const std::string f = floats.substr(start), n = ints.substr(start);
            SCOPED_TRACE(start);
            const TSingleArray ours = dae::ReadFloats(f);
            ASSERT_EQ(Bits(ours), Bits(ParseFloatArray(f, 32)));
            EXPECT_EQ(ours.capacity(), ours.size());
            TIntegerArray oursInts, generalInts;
            const std::string oursFailure = Failure([&] { oursInts = dae::ReadInts(n); });
            const std::string generalFailure = Failure([&] { generalInts = ParseIntArray(n, 32); });
            ASSERT_EQ(oursFailure, generalFailure);
            EXPECT_EQ(oursInts, generalInts);
            EXPECT_TRUE(oursFailure.empty()) << oursFailure;
            EXPECT_EQ(oursInts.capacity(), oursInts.size());
        }
    }
}

TEST(DAENumberLists, IntegersReadAndFailAsTheGeneralScanner)
{
    for (const bool avx2 : {true, false}) {
        SCOPED_TRACE(avx2 ? "AVX2" : "portable");
        const TNumberPath path(avx2);
        // Indices of one to ten digits with one or more separators, sixteen bytes or more ahead.
        {
            std::string text;
            uint32_t seed = 3;
            for (int i = 0; i < 5000; ++i) {
                NextSeed(seed);
                const int digits = 1 + int(seed >> 28) % 10;
                std::string word = std::to_string(seed % 1000000000u);
                word =
                    std::string(size_t(std::max(0, digits - int(word.size()))), '0') + word.substr(0, size_t(digits));
                text += word + (seed & 1 ? " " : seed & 2 ? "\n\t" : "\x01");
            }
            EXPECT_EQ(dae::ReadInts(text), ParseIntArray(text, 32));
        }
        const char* const cases[] = {
            "",
            "1 -2\t30\n",
            "5 123456789",
            "5 1234567890",
            "-123456789",
            "12345678 -1234567890", // nine digits at the text's end
            "0 -0 007 -007 999999999 -999999999 1000000000 -1000000000",
            "2147483647 -2147483648 2147483648 -2147483649 99999999999",
            "+7 $FF 0x1F -$10 0X10",
            "1.5 2",
            "3 4,0",
            "12a",
            "-",
            "+",
            "a b",
            "1\x01"
            "2\x1F"
            "3",
            // Runs of up to eight digits with eight bytes or more left, and what may end them.
            "1234567 12345678 123456789 0000000 7654321\x1F"
            "1 2 3 4 5 6 7 8",
            "-1234567 1\x01"
            "1234567\x20"
            "1 2 3 4 5 6 7 8",
            "1234567\x7F"
            "1 2 3 4 5 6 7 8",
            "1234567, 2 3 4 5 6 7 8",
            "7654321a 2 3 4 5 6 7 8",
        };
        for (const char* text : cases) {
            SCOPED_TRACE(text);
            TIntegerArray ours, general;
            const std::string oursFailure = Failure([&] { ours = dae::ReadInts(text); });
            const std::string generalFailure = Failure([&] { general = ParseIntArray(text, 32); });
            EXPECT_EQ(oursFailure, generalFailure);
            if (generalFailure.empty()) {
                EXPECT_EQ(ours, general);
            }
            // Into a list that holds an earlier, longer one: the same values and failure.
            TIntegerArray reused = ParseIntArray("5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22", 32);
            EXPECT_EQ(Failure([&] { dae::ReadInts(text, reused); }), generalFailure);
            if (generalFailure.empty()) {
                EXPECT_EQ(reused, general);
            }
        }
    }
}

} // namespace

namespace {

// Tokens of every shape the fast paths take or hand on, for the sweeps below.
const std::string kFloatWords[] = {"0", "1", "-1", "7", "0.00141242996", "-0.998588026", "12.5", "0,5", "5.", ".5",
    "-.5", "-0", "-0.000", "123456789012345", "1234567890123456", "-123456789012345", "12345678901234.5",
    "-1.23456789012345", "-.123456789012345", "-12345678901234.5", "-1234567890123456", "-1.234567890123456",
    "0.000000000000001", "1e5", "1E-3", "-1e-006", "-1.45705e-006", "1.5E+0004", "-0e5", "1e22", "1.5e-22", "1e-23",
    "1e23", "1e00001", "1e", "1e+", "e5", "-e5", ".e1", "1.2.3e4", "1e2e3", "12345678901234e1", "123456789012345e1",
    "nan", "-", ".", "-.", "--1", "1.2.3", "1,5.5", "+1", "1-2", "abc", "/", ":", "9999999999999999999999",
    "0.12345678901234567890123456789",
    "1\x7F"
    "2",
    std::string("3\0"
                "4",
        3)};

} // namespace

// Lists around the 64-byte steps of the long-list reader (the first step and the last ones go
// through a padded copy, those between in place): every shape of token at every offset from a
// step's start, one-digit runs (whole steps of them, and one cut by a longer token at a step's
// end), tokens longer than a step, every separator code; bit for bit against the general scanner.
TEST(DAENumberLists, FloatsAtEveryOffsetOfTheLongListSteps)
{
    for (const bool avx2 : {true, false}) {
        SCOPED_TRACE(avx2 ? "AVX2" : "portable");
        const TNumberPath path(avx2);
        uint32_t seed = 5;
        const auto next = [&] { return NextSeed(seed) >> 8; };
        std::vector<std::string> texts;
        for (size_t lead = 0; lead < 70; ++lead)
            for (const std::string& word : kFloatWords) {
                // The word at offset lead, among short numbers, the list of every size up to a few steps.
                std::string text(lead, ' ');
                text += word;
                while (text.size() < 64 * 3 + 40)
                    text += std::string(1, char(1 + next() % 32)) + std::to_string(next() % 1000);
                texts.push_back(text);
            }
        std::string digits; // "0 0 1" runs, cut at varied points
        for (int i = 0; i < 400; ++i) digits += i % 97 == 96 ? "12 " : i % 3 == 2 ? "1 " : "0 ";
        for (size_t cut = 0; cut < 80; ++cut) {
            texts.push_back(digits.substr(cut));
            texts.push_back(
                digits.substr(0, 64 - cut % 64) + "123" + digits.substr(cut)); // a longer token at a step's end
            texts.push_back(digits.substr(0, 63 + cut % 3) + (cut % 2 ? "a" : "-") + digits);
        }
        for (size_t size :
            {1u, 15u, 16u, 17u, 63u, 64u, 65u, 100u, 127u, 128u, 129u, 191u, 192u, 193u, 255u, 256u, 257u})
            for (const char* word :
                {"9", "0.00141242996", "99999999999999999999999999999999999999999999999999999999999999999999999999"}) {
                std::string text;
                while (text.size() < size) text += std::string(word) + (next() % 5 ? " " : "\n\t");
                text.resize(size);
                texts.push_back(text);
                texts.push_back(" " + text + " ");
            }
        for (const std::string& text : texts) {
            const TSingleArray ours = dae::ReadFloats(text);
            ASSERT_EQ(Bits(ours), Bits(ParseFloatArray(text, 32))) << text;
            ASSERT_EQ(ours.capacity(), ours.size()) << text;
        }
    }
}

// A count hint sizes the list in place of counting, and is never trusted: too small, too big,
// absurd or 0, the values are those of the text; a right one sizes the list exactly.
TEST(DAENumberLists, CountHintsSizeButNeverChangeTheValues)
{
    for (const bool avx2 : {true, false}) {
        SCOPED_TRACE(avx2 ? "AVX2" : "portable");
        const TNumberPath path(avx2);
        std::string floats, ints;
        for (int i = 0; i < 3000; ++i) {
            floats += std::to_string(i % 7) + (i % 3 ? ".25 " : " ");
            ints += std::to_string(i * 37 % 100000) + " ";
        }
        const auto expectedFloats = Bits(ParseFloatArray(floats, 32));
        const auto expectedInts = ParseIntArray(ints, 32);
        for (const size_t hint : {size_t(0), size_t(1), size_t(2999), size_t(3000), size_t(3001), size_t(1) << 40}) {
            SCOPED_TRACE(hint);
            const TSingleArray f = dae::ReadFloats(floats, hint);
            EXPECT_EQ(Bits(f), expectedFloats);
            const TIntegerArray n = dae::ReadInts(ints, false, hint);
            EXPECT_EQ(n, expectedInts);
            // An absurd hint is cut to a token at every second byte.
            if (hint > 3001) {
                EXPECT_LE(f.capacity(), floats.size() / 2 + 1);
            }
            if (hint == 0 || hint == 3000) {
                EXPECT_EQ(f.capacity(), 3000u);
                EXPECT_EQ(n.capacity(), 3000u);
            }
            TSingleArray reused(5000, 1.0f);
            dae::ReadFloats(floats, reused, hint);
            EXPECT_EQ(Bits(reused), expectedFloats);
            // Lists grown without zeros: a reused one's old values never show, a short hint
            // grows it on the way.
            dae::TUnsetSingleArray unsetFloats(5000, 1.0f);
            dae::ReadFloats(floats, unsetFloats, hint);
            EXPECT_EQ(Bits(unsetFloats), expectedFloats);
            dae::TUnsetIntegerArray unsetInts(5000, 7);
            dae::ReadInts(ints, unsetInts, false, hint);
            EXPECT_EQ(TIntegerArray(unsetInts.begin(), unsetInts.end()), expectedInts);
        }
        const std::string bad = ints + "1 2.0";
        EXPECT_EQ(Failure([&] {
            dae::TUnsetIntegerArray list;
            dae::ReadInts(bad, list);
        }),
            Failure([&] { ParseIntArray(bad, 32); }));
    }
}

// Integers and their failures around the 64-byte steps: every shape at every offset, bit for
// bit and message for message against the general scanner.
TEST(DAENumberLists, IntegersAtEveryOffsetOfTheLongListSteps)
{
    for (const bool avx2 : {true, false}) {
        SCOPED_TRACE(avx2 ? "AVX2" : "portable");
        const TNumberPath path(avx2);
        const char* const words[] = {"0", "7", "-7", "-0", "12", "1234", "98765", "123456", "1234567", "00000000",
            "12345678", "123456789", "1234567890", "-123456789", "007", "+7", "$FF", "1.5", "3,0", "12a", "-", "--1",
            "99999999999", "1/2", "9:",
            "1\x7F"
            "2"};
        uint32_t seed = 11;
        // The word first, and second after an index (indices are read two at a time).
        for (size_t lead = 0; lead < 70; ++lead)
            for (const char* before : {"", "5 "})
                for (const char* word : words) {
                    std::string text(lead, '\n');
                    text += before;
                    text += word;
                    while (text.size() < 64 * 3 + 40) {
                        NextSeed(seed);
                        text += std::string(1, char(1 + (seed >> 8) % 32)) + std::to_string((seed >> 12) % 100000);
                    }
                    SCOPED_TRACE(text);
                    TIntegerArray ours, general;
                    const std::string oursFailure = Failure([&] { ours = dae::ReadInts(text, true); });
                    const std::string generalFailure = Failure([&] { general = ParseIntArray(text, 32); });
                    if (generalFailure.find("unexpected value") != std::string::npos) {
                        // The general scanner quotes the text as it is, ours as its blanks leave it.
                        EXPECT_EQ(oursFailure, Failure([&] { ParseIntArray(NormalizeWhitespace(text), 32); }));
                    } else {
                        ASSERT_EQ(oursFailure, generalFailure);
                    }
                    if (generalFailure.empty()) {
                        ASSERT_EQ(ours, general);
                    }
                }
    }
}

// A list read from a document that takes its pages back as the reading passes them: the same
// values as the general scanner gives for the text (taken before), tokens of every shape
// around each step included ("," and "." as separators, long and other forms), and the text
// behind the reading given back (its pages read as zeros after) where the allocator maps such
// a block on its own (glibc).
TEST(DAENumberLists, FloatsReadWhileTheirTextIsGivenBack)
{
    const TNumberPath path(true);
    const bool gives = dae::UseAvx2NumberLists(true); // only the AVX2 reader gives pages back
    std::string text;
    uint32_t seed = 7;
    const char* const odd[] = {"1,5", "0,25e2", "+1.5", "1.5.2", "nan", "1e400", "123456789012345678901234", "7"};
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20); // the document's block a mapping of its own
#endif
    // Two steps and a tail.
    while (text.size() < (size_t(9) << 20)) {
        const uint32_t r = NextSeed(seed);
        if (r % 97 == 0)
            text += odd[(r >> 8) % std::size(odd)];
        else
            text += std::to_string(int(r >> 12) - 524288) + "." + std::to_string((r >> 4) % 1000000);
        text += (r & 1) ? " " : "\n";
    }
    const auto expected = Bits(ParseFloatArray(text, 1 << 20));
    const size_t size = text.size();
    auto doc = fmx::TXMLDocument::Create();
    doc->LoadFromBytes("<a><b>" + text + "</b></a>");
    const std::string_view view = dae::ChildElementText(*doc->DocumentElement(), "b");
    ASSERT_EQ(view.size(), size);
    dae::TUnsetSingleArray values;
    dae::ReadFloats(view, values, 0, doc.get());
    EXPECT_EQ(Bits(values), expected);
#if defined(__GLIBC__)
    if (gives && doc->GivesTextBack()) {
        EXPECT_EQ(view.substr(size / 2, 4096), std::string(4096, '\0'));
    }
#else
    (void)gives;
#endif
}

// The long-list reader divides the plain numbers of a run four at a time and sets the values of
// the other tokens among them after: runs of every length (every remainder of four), another
// form at every place within a group of four, negative numbers and -0, one-digit steps that end
// a run, and a short count hint that moves the list while a run waits; bit for bit against the
// general scanner.
TEST(DAENumberLists, PlainNumberRunsAroundTheirOtherTokens)
{
    const TNumberPath path(true);
    const char* const plain[] = {"0.00141242996", "-0.998588026", "-0", "-0.000", "12.5", "0,5", "123456789012345",
        "-1.23456789012345", "-.123456789012345", "-12345678901234.5", "0.000000000000001", "7", "-.5"};
    const char* const others[] = {"1e5", "nan", "1234567890123456", "0.12345678901234567890123456789", "+1", "-inf"};
    uint32_t seed = 23;
    std::vector<std::string> texts;
    for (size_t run = 0; run < 140; ++run)
        for (size_t place = 0; place < 5; ++place) {
            std::string text;
            for (size_t i = 0; i < run; ++i) {
                if (place < 4 && i % 4 == place && i % 7 == 3)
                    text += others[NextSeed(seed) % std::size(others)];
                else
                    text += plain[NextSeed(seed) % std::size(plain)];
                text += NextSeed(seed) % 4 ? " " : "\n";
            }
            if (place == 4) text += std::string(130, ' ') + "0 1 0 1 0 0 1 0 0 1 0 1 0 0 1 0 1 0 1 0 0 1 0 0 1 0 1 0 0";
            texts.push_back(text);
        }
    for (const std::string& text : texts) {
        const auto expected = Bits(ParseFloatArray(text, 32));
        for (const size_t hint : {size_t(0), size_t(1), size_t(5)}) {
            dae::TUnsetSingleArray values;
            dae::ReadFloats(text, values, hint);
            ASSERT_EQ(Bits(values), expected) << hint << " " << text;
        }
    }
}

// Mantissas of 16 to 19 digits and powers past 10^22, which the doubles' one exact operation
// does not reach (one x87 operation up to 10^27, two beyond), against the general scanner, bit
// for bit: decimals printed next to the point halfway between two doubles that lie beside the
// point halfway between two floats (where the nearest double decides the float, and a double
// one unit off gives another float), random long mantissas with powers of every size, and
// halfway points written out exactly.
TEST(DAENumberLists, LongMantissasReadAsTheGeneralScanner)
{
    std::vector<std::string> words = {"9007199254740993", "-9007199254740995", "4503599627370497.5",
        "18014398509481986", "1.0000001192092896", "-0.9999999403953552", "0.6400000190734865", "9999999999999999999",
        "1234567890123456789e8", "1234567890123456789e-27", "1234567890123456789e-28", "1234567890123456789e-36",
        "-1234567890123456789e-37", "12345678901234567e40", "1e27", "1e28", "-1e-27", "0.0000000000000000e30",
        "-0000000000000000001e-22"};
    uint32_t seed = 41;
    char buffer[64];
    for (int i = 0; i < 3000; ++i) {
        // A float halfway point (exact as a double) and the doubles' halfway points beside it.
        const int exponent = int(NextSeed(seed) % 120) - 60;
        const float f = std::ldexp(1.0f + float(NextSeed(seed) >> 9) / float(1u << 23), exponent);
        const double floatHalf = (double(f) + double(std::nextafter(f, 2 * f))) / 2;
        for (const double toward : {floatHalf * 2, 0.0}) {
            const long double side = std::nextafter(floatHalf, toward);
            const long double half = (static_cast<long double>(floatHalf) + side) / 2;
            for (const int digits : {15, 16, 17, 18}) {
                std::snprintf(buffer, sizeof buffer, "%s%.*Le", i % 2 ? "-" : "", digits, half);
                words.push_back(buffer);
            }
        }
        // A random mantissa of 16 to 19 digits with its point anywhere and a power or not.
        std::string mantissa = std::to_string(1 + NextSeed(seed) % 9);
        const size_t length = 16 + NextSeed(seed) % 4;
        while (mantissa.size() < length) mantissa += char('0' + NextSeed(seed) % 10);
        mantissa.insert(NextSeed(seed) % (length + 1), ".");
        if (mantissa.back() == '.') mantissa.pop_back();
        if (NextSeed(seed) % 2) mantissa += "e" + std::to_string(int(NextSeed(seed) % 61) - 30);
        words.push_back(mantissa);
    }
    for (const bool avx2 : {true, false}) {
        SCOPED_TRACE(avx2 ? "AVX2" : "portable");
        const TNumberPath path(avx2);
        std::string text;
        for (const std::string& word : words) {
            ASSERT_EQ(Bits(dae::ReadFloats(word)), Bits(ParseFloatArray(word, 32))) << word;
            text += word + (text.size() % 3 ? " " : "\n");
        }
        EXPECT_EQ(Bits(dae::ReadFloats(text)), Bits(ParseFloatArray(text, 32)));
    }
}
