// The fast number text must be byte for byte the straightforward one, kept here as the reference.
#include "framework/json/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace fmx;

namespace {

std::string ReferenceText(double value)
{
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    char tmp[40];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, value, std::chars_format::general, 15);
    const size_t n = static_cast<size_t>(r.ptr - tmp);
    const char* e = static_cast<const char*>(std::memchr(tmp, 'e', n));
    if (!e) return std::string(tmp, n);
    std::string out(tmp, static_cast<size_t>(e - tmp));
    out += 'E';
    const char* p = e + 1;
    const char* end = tmp + n;
    if (*p == '-') out += '-';
    if (*p == '-' || *p == '+') ++p;
    while (p + 1 < end && *p == '0') ++p;
    out.append(p, end);
    return out;
}

std::string FastText(double value)
{
    char buf[40];
    return std::string(buf, FloatToJSONText(value, buf));
}

// Counts mismatches and reports the first few, so that one run shows the pattern.
class TDiff
{
public:
    void Check(double v)
    {
        const std::string want = ReferenceText(v), got = FastText(v);
        if (want == got) return;
        if (++FFailures <= 10)
            ADD_FAILURE() << "bits 0x" << std::hex << std::bit_cast<uint64_t>(v) << ": want " << want << ", got "
                          << got;
    }
    ~TDiff() { EXPECT_EQ(FFailures, 0); }

private:
    int FFailures = 0;
};

} // namespace

TEST(FloatToJSONText, EdgeValuesMatchReference)
{
    const double d = std::numeric_limits<double>::denorm_min();
    const double cases[] = {
        0.0,
        -0.0,
        1.0,
        -1.0,
        0.5,
        0.1,
        0.2,
        0.3,
        1.0 / 3,
        2.0 / 3,
        10.0,
        100.0,
        1e14,
        99999999999999.9,
        999999999999999.0,
        999999999999999.4,
        999999999999999.5,
        999999999999999.6,
        1e15,
        1e15 - 0.125,
        1e16,
        1e22,
        1e23,
        1e300,
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(),
        std::numeric_limits<double>::min(),
        d,
        3 * d,
        -d,
        1e-4,
        0.00009999999999999999,
        0.000099999999999999995,
        0.000099999999999999,
        1e-5,
        0.0000099999999999999995,
        1.5e-5,
        0.00001,
        0.00000005,
        9.99999995,
        0.000000050000000000000001,
        99999999999999.95,
        9.999999999999995,
        9.9999999999999995,
        0.99999999999999995,
        0.000999999999999999,
        0.0009999999999999995,
        123456789012345.5,
        123456789012344.5,
        10000000000000.25,
        10000000000000.75,
        1000000000000.125,
        0.0001220703125,
        6.103515625e-05,
        0.000244140625,
        static_cast<double>(0.1f),
        static_cast<double>(1e-4f),
        static_cast<double>(3.4028235e38f),
        static_cast<double>(std::numeric_limits<float>::denorm_min()),
        4503599627370496.5,
        562949953421311.75,
    };
    TDiff diff;
    for (double v : cases) {
        diff.Check(v);
        diff.Check(-v);
    }
}

TEST(FloatToJSONText, NaNAndInfinitiesStillRaise)
{
    char buf[40];
    EXPECT_THROW(FloatToJSONText(std::numeric_limits<double>::quiet_NaN(), buf), EJSONException);
    EXPECT_THROW(FloatToJSONText(-std::numeric_limits<double>::infinity(), buf), EJSONException);
    EXPECT_THROW(FloatToJSONText(std::numeric_limits<double>::infinity(), buf), EJSONException);
}

TEST(FloatToJSONText, RandomValuesMatchReference)
{
    std::mt19937_64 rng(20261215);
    TDiff diff;
    auto finite = [](double v) { return std::isfinite(v); };
    // Any bit pattern: mostly far outside the fixed range.
    for (int i = 0; i < 200000; ++i) {
        const double v = std::bit_cast<double>(rng());
        if (finite(v)) diff.Check(v);
    }
    // Floats as a mesh stores them, any bit pattern and the usual coordinate range.
    for (int i = 0; i < 300000; ++i) {
        const float f = std::bit_cast<float>(static_cast<uint32_t>(rng()));
        if (std::isfinite(f)) diff.Check(static_cast<double>(f));
    }
    std::uniform_real_distribution<float> coord(-10.0f, 10.0f);
    for (int i = 0; i < 300000; ++i) diff.Check(static_cast<double>(coord(rng)));
    // Doubles spread evenly over the decades around the fixed range, boundaries included.
    std::uniform_real_distribution<double> decade(-7.0, 17.0);
    for (int i = 0; i < 300000; ++i) diff.Check(std::pow(10.0, decade(rng)));
    // Neighbours of powers of ten, where the decimal exponent and the rounding carry change.
    for (int k = -8; k <= 17; ++k) {
        double v = std::pow(10.0, k);
        for (int step = 0; step < 200; ++step) v = std::nextafter(v, 0.0);
        for (int step = 0; step < 400; ++step, v = std::nextafter(v, 1e300)) diff.Check(v);
    }
    // Short binary fractions have finite decimal expansions: exact halfway cases at the 16th
    // digit occur among them.
    for (int i = 0; i < 200000; ++i) {
        const uint64_t k = rng() >> (11 + rng() % 40);
        const int j = static_cast<int>(rng() % 64);
        diff.Check(std::ldexp(static_cast<double>(k), -j));
    }
    // Exact ties on purpose: a 15-digit integer plus one half, and D.5 * 10^-1 as a quarter.
    std::uniform_int_distribution<uint64_t> fifteen(100000000000000ull, 999999999999999ull);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t a = fifteen(rng);
        diff.Check(static_cast<double>(a) + 0.5);
        const uint64_t dd = a - a % 5 + 2; // 2D + 1 divisible by 5, so (10D + 5) / 100 is a quarter
        diff.Check(static_cast<double>((10 * dd + 5) / 25) / 4);
    }
}

// Reading back: the short-decimal path must give the double the full parser gives, bit for bit.
TEST(JSONNumberAsDouble, MatchesFullParser)
{
    auto full = [](const std::string& t) {
        double v = 0;
        std::from_chars(t.data(), t.data() + t.size(), v);
        return v;
    };
    int failures = 0;
    auto check = [&](const std::string& t) {
        const double want = full(t), got = TJSONNumber(t).AsDouble();
        if (std::bit_cast<uint64_t>(want) != std::bit_cast<uint64_t>(got) && ++failures <= 10)
            ADD_FAILURE() << t << ": want " << want << ", got " << got;
    };
    for (const char* t : {"0", "-0", "-0.0", "1", "0.1", "9007199254740992", "9007199254740993", "900719925474099.3",
             "0.0000000000000000000001", "0.00000000000000000000001", "1234567890123456789", "12345678901234567890",
             "-4.98998998998999", "0.00700700655579567", "1e5", "2.5E-3"})
        check(t);
    std::mt19937_64 rng(99);
    char buf[40];
    for (int i = 0; i < 300000; ++i) {
        // What this program writes: floats and doubles of all sizes.
        const double v = i % 2 ? static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(rng())))
                               : std::bit_cast<double>(rng());
        if (std::isfinite(v)) check(std::string(buf, FloatToJSONText(v, buf)));
        // And decimals of any digit count and point position.
        std::string t = rng() % 2 ? "-" : "";
        const int digits = 1 + static_cast<int>(rng() % 22);
        const int point = static_cast<int>(rng() % static_cast<uint64_t>(digits + 1));
        for (int k = 0; k < digits; ++k) {
            if (k == point && k > 0) t += '.';
            t += static_cast<char>(k == 0 && digits > 1 && point != 1 ? '1' + rng() % 9 : '0' + rng() % 10);
        }
        check(t);
    }
    EXPECT_EQ(failures, 0);
}

TEST(FloatToJSONText, FixedFormStartsAtOneTenThousandth)
{
    EXPECT_EQ(FastText(0.0001), "0.0001");
    EXPECT_EQ(FastText(0.00005), "5E-5");
    EXPECT_EQ(FastText(0.000099999999999999995), "0.0001"); // rounds up into the fixed range
    EXPECT_EQ(FastText(999999999999999.9), "1E15");
}
