/*
 * Pins the exact text and values of the number conversions, so a change in rounding, range checks
 * or accepted syntax shows as a failed comparison. Most tests walk a table of inputs and stream
 * the input into the message, which names the failing row. Formatting is compared as whole
 * strings; parsing is checked through both the throwing calls and the Try forms, which report
 * failure by their result. The tests share no state except the process locale, which one of them
 * changes and puts back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "framework/core/numbers.h"
#include "framework/core/sysutils.h"
#include "tests/support/test_support.h"

using namespace fmx;

TEST(Numbers, FloatToStrGeneralForm)
{
    struct Case {
        double v;
        const char* text;
    };
    // At most 15 significant digits are kept and trailing zeros dropped: 0.1f widened to double is
    // 0.10000000149011612, which becomes 0.100000001490116. The exponent form takes over at 1E15
    // and below 0.0001.
    const Case cases[] = {
        {1.0, "1"},
        {0.0, "0"},
        {-0.0, "0"},
        {static_cast<double>(0.1f), "0.100000001490116"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1e-7, "1E-7"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1.5e20, "1.5E20"},
        {-1.25e-300, "-1.25E-300"},
        {1.7976931348623157e308, "1.79769313486232E308"},
        {0.3333333333333333, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {9.9999999999999999e14, "1E15"}, // rounding at the last digit carries into a new digit
        {999999999999999.4, "999999999999999"},
        {100.0, "100"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.v), c.text) << c.text;
    EXPECT_EQ(FloatToStr(std::numeric_limits<double>::quiet_NaN()), "NAN");
    EXPECT_EQ(FloatToStr(-std::numeric_limits<double>::infinity()), "-INF");
}

TEST(Numbers, FormatFloatPatterns)
{
    struct Case {
        const char* fmt;
        double v;
        const char* text;
    };
    // Up to three sections, split by semicolons, serve positive, negative and zero values. A value
    // that rounds to zero in its own section moves to the third: 0.01 under "0.0" would be 0.0, so
    // it prints "zero". Rounding works on decimal digits, not on the binary value: 2.675 is stored
    // slightly below itself, yet gives 2.68.
    const Case cases[] = {
        {"0.0000000", 1.5, "1.5000000"},
        {"0.0000000", -0.25, "-0.2500000"},
        {"0.0000000", 0.0, "0.0000000"},
        {"0.0000000", -0.0, "0.0000000"},
        {"0.0000000", -0.00000001, "0.0000000"}, // rounds to zero: no sign
        {"0.0000000", 0.00000005, "0.0000001"},  // halves away from zero in the decimal form
        {"0.0000000", static_cast<double>(0.1f), "0.1000000"},
        {"0.0000000", 12345678.9, "12345678.9000000"},
        {"0.0000", 0.99995, "1.0000"},
        {"0.0000", -0.99994, "-0.9999"},
        {"0.00", 0.125, "0.13"},
        {"0.00", 2.675, "2.68"},
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#,##0.00", 12.5, "12.50"},
        {"#,##0.00", -1234.5, "-1,234.50"},
        {"0.###", 1.5, "1.5"},
        {"0.###", 2.0, "2"},
        {"#.##", 0.5, ".5"},
        {"0", 2.5, "3"},
        {"0", -2.5, "-3"},
        {"000", 7, "007"},
        {"0.00E+00", 12345.0, "1.23E+04"},
        {"0.00E+00", 0.00012345, "1.23E-04"},
        {"0.00E-00", 12345.0, "1.23E04"},
        {"0.0;(0.0);zero", -1.25, "(1.3)"},
        {"0.0;(0.0);zero", 0.0, "zero"},
        {"0.0;(0.0);zero", 0.01, "zero"},
        {"'x='0.0", 1.0, "x=1.0"},
        {"0.0 \"m\"", 2.0, "2.0 m"},
        {"0.0000000", 1e20, "100000000000000000000.0000000"},
        {"0.0000000", 1e-20, "0.0000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.fmt, c.v), c.text) << c.fmt << " " << c.v;
}

TEST(Numbers, FormattingIgnoresTheCLocale)
{
    // Under a comma locale, when one is installed, the text stays invariant.
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the string that the returned pointer
    // refers to.
    std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) std::setlocale(LC_ALL, "C");
    EXPECT_EQ(FormatFloat("0.0000000", 1.5), "1.5000000");
    EXPECT_EQ(FloatToStr(0.5), "0.5");
    EXPECT_DOUBLE_EQ(StrToFloat("0.5"), 0.5);
    // The locale belongs to the whole process, so it is restored for later tests; the checks above
    // are EXPECTs, which do not return early and skip this.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Numbers, FloatToStrF)
{
    EXPECT_EQ(FloatToStrF(3.14159, TFloatFormat::ffFixed, 15, 2), "3.14");
    EXPECT_EQ(FloatToStrF(1234567.5, TFloatFormat::ffNumber, 15, 1), "1,234,567.5");
    // Here 4 counts significant digits and 2 the exponent's digits: 1234.5 is 1.2345E3, whose tie
    // rounds away from zero to 1.235, with the exponent padded to 03.
    EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::ffExponent, 4, 2), "1.235E+03");
    EXPECT_EQ(FloatToStrF(0.5, TFloatFormat::ffGeneral, 15, 0), "0.5");
}

// A number list's token: its own decimal separator, single precision, and no error for text
// that is not a number.
TEST(Numbers, ParseFloatTokenReadsWithTheListsSeparator)
{
    struct Case {
        const char* text;
        char separator;
        float v;
    };
    // A token must be a number as a whole: "1.5.2" gives 0, not the 1.5 it starts with. 1e-50 lies
    // below the smallest float and also reads as 0.
    const Case cases[] = {
        {"2.5", '.', 2.5f},
        {"2,5", ',', 2.5f},
        {"-1e3", '.', -1000.0f},
        {"0.1", '.', 0.1f},
        {"1e-50", '.', 0.0f},
        {"abc", '.', 0.0f},
        {"", '.', 0.0f},
        {"1.5.2", '.', 0.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseFloatToken(c.text, c.separator), c.v) << c.text;
    // NaN compares unequal to itself, so it cannot be a row of the table.
    EXPECT_TRUE(std::isnan(ParseFloatToken("nan", '.')));
    EXPECT_TRUE(std::isnan(ParseFloatToken("-nan", '.')));
}

TEST(Numbers, StrToFloatAcceptsInvariantTextOnly)
{
    struct Case {
        const char* text;
        double v;
    };
    // Spaces around the number are allowed, and a value too small for a double becomes 0 instead
    // of an error.
    const Case good[] = {
        {"1.5", 1.5},
        {" -2.25 ", -2.25},
        {"+3", 3},
        {".5", 0.5},
        {"1.", 1.0},
        {"1e3", 1000},
        {"1E-7", 1e-7},
        {"-1.25E+300", -1.25e300},
        {"0.100000001490116", 0.100000001490116},
        {"1e-400", 0.0},
        {"007", 7},
        {"0.0000000000000000000000000000000001e-300", 0.0},
    };
    for (const auto& c : good) EXPECT_DOUBLE_EQ(StrToFloat(c.text), c.v) << c.text;
    // Checked by its sign bit, since -0 and 0 compare equal.
    EXPECT_TRUE(std::signbit(StrToFloat("-0")));
    EXPECT_TRUE(std::isinf(StrToFloat("INF")));
    EXPECT_TRUE(std::isnan(StrToFloat("nan")));

    const char* bad[] = {"", " ", "1,5", "1.5.2", "abc", "1e", "e5", "0x10", "1e400", "--1", "1 2", "+", "."};
    for (const char* t : bad) {
        // A failed parse must leave the caller's variable as it was, hence the start value that no
        // input spells.
        double v = 42;
        EXPECT_FALSE(TryStrToFloat(t, v)) << t;
        EXPECT_EQ(v, 42);
    }
    // Out of range is decided by the size of the number, not the sign of its exponent.
    double big = 0;
    // One followed by 400 zeros, times 10^-1, is 1e399: still beyond the largest double, about
    // 1.8e308. The next line is the reverse, with an exponent too long for a 64-bit integer but a
    // result that is simply 0.
    EXPECT_FALSE(TryStrToFloat("1" + std::string(400, '0') + "e-1", big));
    EXPECT_EQ(StrToFloat("100000000000000000000e-100000000000000000000000000"), 0.0);
    EXPECT_EQ(test_support::MessageOf<EConvertError>([&] { StrToFloat("1,5"); }),
        "'1,5' is not a valid floating point value");
    float f = 0;
    // 1e39 fits a double but not a float, whose limit is about 3.4e38, so the range follows the
    // type of the output variable.
    EXPECT_FALSE(TryStrToFloat("1e39", f));
    EXPECT_TRUE(TryStrToFloat("0.1", f));
    EXPECT_EQ(f, 0.1f);
}

TEST(Numbers, FloatTextRoundTrips)
{
    // Nine significant digits identify a float, so the 15 that FloatToStr keeps bring back the
    // same value exactly.
    for (float f : {0.1f, -3.75f, 1e-7f, 123456.789f, 3.4e38f}) {
        float back = 0;
        ASSERT_TRUE(TryStrToFloat(FloatToStr(f), back));
        EXPECT_EQ(back, f) << FloatToStr(f);
    }
}

TEST(Numbers, Integers)
{
    EXPECT_EQ(StrToInt("42"), 42);
    EXPECT_EQ(StrToInt(" -7"), -7);
    EXPECT_EQ(StrToInt("$FF"), 255);
    EXPECT_EQ(StrToInt("0x10"), 16);
    // The lowest value has a magnitude one above INT32_MAX, so the range check must take the sign
    // into account.
    EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
    EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
    // Just past either limit, and malformed text. A space is accepted before the digits, as in "
    // -7", but not after them.
    for (const char* t : {"2147483648", "-2147483649", "1.5", "", "12 ", "abc", "+", "$"}) {
        int32_t v = 0;
        EXPECT_FALSE(TryStrToInt(t, v)) << t;
    }
    EXPECT_EQ(test_support::MessageOf<EConvertError>([&] { StrToInt("2147483648"); }),
        "'2147483648' is not a valid integer value");
    EXPECT_EQ(StrToIntDef("x", 9), 9);
    EXPECT_EQ(IntToStr(-12), "-12");
    EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
    // The second argument is a minimum width: 4 pads FF to 00FF, while 0 pads nothing and cuts
    // nothing.
    EXPECT_EQ(IntToHex(255, 4), "00FF");
    EXPECT_EQ(IntToHex(0xDEADBEEFu, 0), "DEADBEEF");
}

TEST(Numbers, RoundIsBankers)
{
    // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. FormatFloat differs: it
    // prints 2.5 under "0" as 3.
    EXPECT_EQ(Round(2.5), 2);
    EXPECT_EQ(Round(3.5), 4);
    EXPECT_EQ(Round(-2.5), -2);
    EXPECT_EQ(Round(-3.5), -4);
    EXPECT_EQ(Round(2.4999), 2);
    EXPECT_EQ(Round(-0.6), -1);
    EXPECT_EQ(Trunc(-2.7), -2);
    EXPECT_DOUBLE_EQ(Frac(-2.75), -0.75);
    EXPECT_THROW(Round(std::nan("")), EInvalidOp);
    // 1e19 is above the 64-bit signed maximum of about 9.22e18, so it raises instead of wrapping.
    EXPECT_THROW(Trunc(1e19), EInvalidOp);
}

#include "framework/core/stringbuilder.h"

TEST(Numbers, StringBuilderAppendsInvariantText)
{
    TStringBuilder b;
    b.Append("x=").Append(0.5).Append(' ').Append(int32_t{-3}).Append(' ').Append(true);
    EXPECT_EQ(b.ToString(), "x=0.5 -3 True");
    EXPECT_EQ(b.Chars(2), '0');
    EXPECT_EQ(b.ToString(2, 3), "0.5");
    EXPECT_THROW(b.Chars(100), ERangeError);
    // The text has 13 characters, so the start at 10 is valid but ten more would run past the end;
    // such a request raises and is not shortened.
    EXPECT_THROW(b.ToString(10, 10), ERangeError);
}
