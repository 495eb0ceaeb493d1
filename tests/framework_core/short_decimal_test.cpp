#include "framework/core/short_decimal.h"

#include "framework/core/cpu_features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

using namespace fmx;

namespace {

// What a number word should read as: the float nearest the text (strtof), which is also the
// correctly rounded double (strtod) rounded to float wherever the scanner takes the word.
void ExpectScanned(const std::string& AWord)
{
    float f = -7.f;
    const char* end = ParseShortFloat(AWord.data(), AWord.data() + AWord.size(), f);
    if (!end) return; // left to the word parser
    ASSERT_EQ(end, AWord.data() + AWord.size()) << AWord;
    const float nearest = std::strtof(AWord.c_str(), nullptr);
    const float viaDouble = float(std::strtod(AWord.c_str(), nullptr));
    EXPECT_EQ(std::memcmp(&f, &nearest, sizeof f), 0) << AWord;
    EXPECT_EQ(std::memcmp(&f, &viaDouble, sizeof f), 0) << AWord;
}

#ifdef FMX_SHORT_DECIMAL_VECTOR
// The window scan of [p, e): its end, or null where it leaves the number to the scalar scan;
// AConverted: the float conversion took the decimal too (it sends a value too near halfway
// between two floats on).
[[gnu::target("avx2")]] const char* VectorFloat(const char* p, const char* e, float& AValue, bool& AConverted)
{
    TShortDecimal d;
    const char* end = ScanShortDecimalVector(p, e, d);
    AConverted = end && ShortDecimalToFloat(d, AValue);
    return end;
}

// Where the window scan takes the text, it ends where strtof ends and reads strtof's value.
// Returns whether the scan took it.
bool ExpectVectorScanned(const std::string& AText)
{
    float f = -7.f;
    bool converted = false;
    const char* end = VectorFloat(AText.data(), AText.data() + AText.size(), f, converted);
    if (!end) return false;
    char* libraryEnd = nullptr;
    const float nearest = std::strtof(AText.c_str(), &libraryEnd);
    EXPECT_EQ(end, libraryEnd) << AText;
    if (converted) {
        EXPECT_EQ(std::memcmp(&f, &nearest, sizeof f), 0) << AText;
    }
    return true;
}

[[gnu::target("avx2")]] const char* WindowFloat(const char* p, const char* e, float& AValue)
{
    return ParseShortFloatVector(p, e, AValue);
}

// ParseShortFloatVector gives ParseShortFloat's end and value, or null where it does, and a
// value it gives is strtof's; a refusal leaves the value untouched. Returns whether it took it.
bool ExpectWindowParsed(const std::string& AText)
{
    float scalar = -7.f, window = -7.f;
    const char* b = AText.data();
    const char* e = b + AText.size();
    const char* scalarEnd = ParseShortFloat(b, e, scalar);
    const char* windowEnd = WindowFloat(b, e, window);
    EXPECT_EQ(windowEnd, scalarEnd) << '"' << AText << '"';
    if (!windowEnd) {
        EXPECT_EQ(window, -7.f) << '"' << AText << '"';
        return false;
    }
    EXPECT_EQ(std::memcmp(&window, &scalar, sizeof window), 0) << '"' << AText << '"';
    // The library's value of the bytes read (whole: "0x1" reads as the 0 before its "x").
    const std::string read(b, windowEnd);
    char* libraryEnd = nullptr;
    const float nearest = std::strtof(read.c_str(), &libraryEnd);
    EXPECT_EQ(libraryEnd, read.c_str() + read.size()) << '"' << AText << '"';
    EXPECT_EQ(std::memcmp(&window, &nearest, sizeof window), 0) << '"' << AText << '"';
    return true;
}
#endif

} // namespace

TEST(ShortDecimal, ShortDecimalsReadAsTheNearestFloat)
{
    // The forms writers use are taken where they stand.
    for (const char* word : {"0", "-0", "0.5", "-1.25e-3", "123.456", ".5", "5.", "1E+2", "0.000123456789", "3.40282e3",
             "12345678.9", "-0.00141243", "1.00000006"}) {
        float f = 0;
        EXPECT_TRUE(ParseShortFloat(word, word + std::strlen(word), f)) << word;
        ExpectScanned(word);
    }
    float f = 0;
    const char* zero = "-0";
    ASSERT_TRUE(ParseShortFloat(zero, zero + 2, f));
    EXPECT_TRUE(std::signbit(f));
    // Forms of the word parser: a sign it strips, long digit runs, far exponents, non-numbers.
    for (const char* word :
        {"+1", "1.000000059604644775390625", "1e40", "7e-23", "inf", "nan", "0x1p3", "-", ".", "e5", "1e", "1e+"}) {
        EXPECT_NE(ParseShortFloat(word, word + std::strlen(word), f), word + std::strlen(word)) << word;
    }
    // The scan stops at the first character of no number; the bytes after it are not read.
    const std::string text = "0.25/7";
    const char* p = ParseShortFloat(text.data(), text.data() + text.size(), f);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, '/');
    EXPECT_EQ(f, 0.25f);
}

TEST(ShortDecimal, RandomDecimalsAgreeWithTheLibraryParsers)
{
    // Printed floats and doubles of every magnitude, and digit strings that land near halfway
    // between two floats, where a double parse rounded again could differ from the nearest float.
    std::mt19937_64 random(20261217);
    char b[64];
    for (int i = 0; i < 200000; ++i) {
        const double v = std::ldexp(double(random() >> 11) / double(uint64_t(1) << 53), int(random() % 120) - 60);
        static const char* const formats[] = {"%.6f", "%.9g", "%g", "%.17g", "%e", "%.3f", "%.12f", "%.8e"};
        std::snprintf(b, sizeof b, formats[random() % 8], random() & 1 ? -v : v);
        ExpectScanned(b);
        // A float's neighbour halfway point, printed with 9 to 17 digits.
        const float x = float(v);
        const double half = (double(x) + double(std::nextafter(x, 2 * x + 1))) / 2;
        std::snprintf(b, sizeof b, "%.*g", int(9 + random() % 9), half);
        ExpectScanned(b);
#ifdef FMX_SHORT_DECIMAL_VECTOR
        if (fmx::CpuHasAvx2()) {
            // Printed as a list writes them, with the rest of the list behind.
            std::snprintf(
                b, sizeof b, i & 1 ? "%.6f 0.000000 0.000000" : "%.4f,1,2,3,4,5,6,7,8,9", random() & 1 ? -v : v);
            ExpectVectorScanned(b);
            ExpectWindowParsed(b);
            // The halfway digits in a window, where the halfway test sends them to the parser.
            std::snprintf(b, sizeof b, "%.*f 1 2 3 4 5 6 7 8 9", int(random() % 9), random() & 1 ? -half : half);
            ExpectWindowParsed(b);
        }
#endif
    }
}

TEST(ShortDecimal, DigitRunsOfEveryLength)
{
    // Runs of 0 to 20 digits, followed by a stop or by the end of the bytes.
    for (int n = 0; n <= 20; ++n)
        for (const char* tail : {"", "/", " ", "x", "9999999"}) {
            std::string digits;
            for (int k = 0; k < n; ++k) digits += char('1' + k % 9);
            const std::string text = digits + tail;
            uint64_t value = 0;
            const unsigned got = ScanDigits(text.data(), text.data() + text.size(), value);
            const std::string run = text.substr(0, std::min<size_t>(8, text.find_first_not_of("0123456789")));
            ASSERT_EQ(got, run.size()) << text;
            if (got > 0) {
                EXPECT_EQ(value, std::stoull(run)) << text;
            }
        }
}

TEST(ShortDecimal, DigitRunsNearTheEndReadFromTheBytesBefore)
{
    // Runs of 0 to 9 digits, alone or with a stop after them, close to the end of the bytes,
    // with 0 to 9 readable bytes (digits, which must not count) before them: read back from
    // the end where eight bytes are there, digit by digit where not, the same run.
    for (size_t before = 0; before <= 9; ++before)
        for (int n = 0; n <= 9; ++n)
            for (const char* tail : {"", "/", "x5", ".", "5.5"}) {
                std::string text(before, '9');
                for (int k = 0; k < n; ++k) text += char('1' + k % 9);
                text += tail;
                const char* p = text.data() + before;
                const char* e = text.data() + text.size();
                std::string run(p, e);
                run = run.substr(0, std::min<size_t>(8, run.find_first_not_of("0123456789")));
                uint64_t value = 99;
                const unsigned got = ScanDigits(p, e, value, text.data());
                ASSERT_EQ(got, run.size()) << text << " from " << before;
                if (got > 0) {
                    EXPECT_EQ(value, std::stoull(run)) << text << " from " << before;
                }
            }
    // A fraction that ends the word, read back from the number's start.
    for (const char* word : {"0.123456", "123.4567", "1234567.1", "-0.1234567", "12.000001", "0.5", "-9.99999"}) {
        float f = 0;
        ASSERT_EQ(ParseShortFloat(word, word + std::strlen(word), f), word + std::strlen(word)) << word;
        EXPECT_EQ(f, std::strtof(word, nullptr)) << word;
    }
}

TEST(ShortDecimal, RunsAroundEightDigitsBeforeAndAfterThePoint)
{
    // Whole and fraction parts of 0 to 10 digits (with leading and trailing zeros), with and
    // without a point or an exponent, then a stop: where the scan takes the number, it ends
    // where strtof ends and reads strtof's value.
    const std::string digits[] = {
        "", "0", "7", "0000000", "1234567", "00000001", "12345678", "0012300", "999999999", "0000000000"};
    for (const std::string& whole : digits)
        for (const std::string& fraction : digits)
            for (const char* point : {"", "."})
                for (const char* tail : {"", " 5", "e2", "E-3", ".5", "x", ","}) {
                    if (!*point && !fraction.empty()) continue;
                    const std::string text = "-" + whole + point + fraction + tail;
                    float f = -7.f;
                    const char* end = ParseShortFloat(text.data(), text.data() + text.size(), f);
                    if (!end) continue;
                    char* libraryEnd = nullptr;
                    const float nearest = std::strtof(text.c_str(), &libraryEnd);
                    ASSERT_EQ(end, libraryEnd) << text;
                    EXPECT_EQ(std::memcmp(&f, &nearest, sizeof f), 0) << text;
                }
    // The usual forms are all taken.
    for (const char* word : {"0.000000", "-1234567.1234567", "0000000.0000001", "7.", ".7", "12.5"}) {
        float f = 0;
        EXPECT_TRUE(ParseShortFloat(word, word + std::strlen(word), f)) << word;
    }
}

#ifdef FMX_SHORT_DECIMAL_VECTOR
TEST(ShortDecimal, WindowScanAgreesWithTheLibraryParser)
{
    if (!fmx::CpuHasAvx2()) GTEST_SKIP() << "no AVX2";
    // Runs of 0 to 9 digits on either side of the point, a sign or none, then a stop, junk or an
    // exponent, with the bytes after them reaching just to the window's end, one past it, or far.
    const std::string digits[] = {"", "0", "7", "0000000", "1234567", "00000001", "12345678", "999999999"};
    for (const std::string& whole : digits)
        for (const std::string& fraction : digits)
            for (const char* point : {"", "."})
                for (const char* sign : {"", "-", "+"})
                    for (const char* tail : {" ", ",", "e2", "E-3", ".5", "x", "-1"})
                        for (size_t length : {15, 16, 17, 18, 40}) {
                            if (!*point && !fraction.empty()) continue;
                            if (!*sign && !*point && whole.empty()) continue; // the tail alone
                            std::string text = sign + whole + point + fraction + tail;
                            if (text.size() < length) text.append(length - text.size(), ' ');
                            // Without a point of its own, ".5" behind the digits is the fraction.
                            const size_t fractionDigits = !*point && *tail == '.' ? 1 : fraction.size();
                            // The stop after the digits must lie inside the window.
                            const bool pointed = *point || *tail == '.';
                            const size_t stop = whole.size() + (pointed ? 1 + fractionDigits : 0);
                            const bool usual = *sign != '+' && whole.size() <= 8 && fractionDigits <= 8 && stop <= 15 &&
                                whole.size() + fractionDigits > 0 && (*tail | 32) != 'e';
                            // Seventeen bytes hold the window after a sign.
                            const bool taken = ExpectVectorScanned(text);
                            EXPECT_EQ(taken, usual && text.size() >= 17) << '"' << text << '"';
                            ExpectWindowParsed(text);
                        }
    // The longest forms end in the window's last byte; the sign is outside it.
    EXPECT_TRUE(ExpectVectorScanned("-1234567.1234567 "));
    EXPECT_TRUE(ExpectVectorScanned("1234567.1234567  "));
    EXPECT_TRUE(ExpectVectorScanned("-12345678.123456 "));
    EXPECT_TRUE(ExpectVectorScanned("345.00000000     "));
    EXPECT_FALSE(ExpectVectorScanned("-12345678.1234567 "));
    EXPECT_FALSE(ExpectVectorScanned("1234567.12345678 "));
}

TEST(ShortDecimal, WindowParseOfHardCases)
{
    if (!fmx::CpuHasAvx2()) GTEST_SKIP() << "no AVX2";
    // Each form alone (the scalar way, the window too short), behind a list that fills the
    // window, and cut where the bytes end.
    const char* const forms[] = {"0", "-0", "-0.000000", "0.00000000", "00000000.00000001", "-00000007", "1.5", "-.5",
        "5.",
        // Halfway between two floats (2^24 + 1, 1 + 2^-24), and just off it.
        "16777217", "16777217.0000001", "-16777216.999999", "1.00000006", "1.0000000596046448",
        // Eight digits each side, the window's last byte, long mantissas, exponents far and near.
        "12345678.1234567", "9999999.9999999", "0.123456789", "3.4028235e38", "3.4028236e38", "1e-45", "1.4e-45",
        "1e-46", "1.17549435e-38", "1.1754942e-38", "123456789012345678901", "1e+22", "-2e-22", "1E-9999", "0x1p3",
        "+1", "inf", "-nan", "1e", "-", "."};
    for (const char* form : forms) {
        const std::string word = form;
        ExpectWindowParsed(word);
        ExpectWindowParsed(word + " 0.000000 0.000000");
        ExpectWindowParsed(word + "/1/1");
        ExpectWindowParsed(word + std::string(16, ' '));
    }
    // A number that the window holds only in part, the bytes ending just after it.
    for (size_t length : {16, 17, 18}) {
        std::string text = "-1234567.1234567";
        text.resize(std::min(length, text.size()));
        ExpectWindowParsed(text);
        ExpectWindowParsed(text + "7");
    }
    // Taken by the window: signs, zeros and the last digit of the window read as the scalar scan.
    EXPECT_TRUE(ExpectWindowParsed("-0.000000        "));
    EXPECT_TRUE(ExpectWindowParsed("-00000000.000000 "));
    float f = 1;
    const std::string zero = "-0.000000 1 2 3 4 5 6";
    ASSERT_TRUE(WindowFloat(zero.data(), zero.data() + zero.size(), f));
    EXPECT_TRUE(std::signbit(f));
    EXPECT_EQ(f, 0.f);
}
#endif
