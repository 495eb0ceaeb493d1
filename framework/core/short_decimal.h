#pragma once
// Short decimal numbers read where they stand in a buffer: the forms text formats write (no "+",
// at most 19 significant digits, an exponent of at most four digits), for the word parsers and
// for readers that walk their bytes themselves. Every other form is left to the general parser.

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define FMX_SHORT_DECIMAL_VECTOR 1
#endif

namespace fmx {

// The digits at p, up to eight, as a number (AValue); returns how many. Eight at a time from a
// word of the bytes: the first byte that is no digit ends them (the bytes before it are digits,
// so nothing borrows into it), and they are summed as the low bytes of a word of zeros.
// AFrom: where the readable bytes before p start (null: at p). Fewer than eight bytes before e
// are still read as one word when eight end at e from AFrom on: the word that ends at e, moved
// down to start at p, with zeros shifted in after e (which end the digits).
[[gnu::always_inline]] inline unsigned ScanDigits(
    const char* p, const char* e, uint64_t& AValue, const char* AFrom = nullptr)
{
    uint64_t w;
    bool word = e - p >= 8;
    if (word) {
        std::memcpy(&w, p, 8);
    } else if (AFrom && e - AFrom >= 8 && e > p) {
        std::memcpy(&w, e - 8, 8);
        w >>= 8 * (8 - unsigned(e - p));
        word = true;
    }
    if (word) {
        const uint64_t a = w - 0x3030303030303030u;
        const uint64_t stops = (a | (a + 0x7676767676767676u)) & 0x8080808080808080u;
        const unsigned n = stops ? unsigned(__builtin_ctzll(stops)) >> 3 : 8;
        if (n == 0) return 0;
        uint64_t x = w << (8 * (8 - n));
        x = (x & 0x0F0F0F0F0F0F0F0Fu) * 2561 >> 8;
        x = (x & 0x00FF00FF00FF00FFu) * 6553601 >> 16;
        AValue = (x & 0x0000FFFF0000FFFFu) * 42949672960001u >> 32;
        return n;
    }
    unsigned n = 0;
    uint64_t v = 0;
    for (; n < 8 && p + n < e && static_cast<unsigned>(p[n] - '0') < 10; ++n) v = v * 10 + uint64_t(p[n] - '0');
    AValue = v;
    return n;
}

// A short decimal: its digits as an integer and the power of ten they are scaled by.
struct TShortDecimal {
    uint64_t Mantissa = 0;
    int Scale = 0;
    bool Negative = false;
};

inline constexpr uint64_t ShortDecimalScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The usual form of a short decimal at p, after its sign: fewer than eight digits before the
// point and after it, and no exponent. Its end, its mantissa and the count of its fraction
// digits; null for every other form. Each run is one word's scan, leading zeros and all, and
// their value is the one the digit by digit scan of ScanShortDecimal gives (the same digits, the
// same power of ten). At most fourteen digits, seven after the point.
[[gnu::always_inline]] inline const char* ScanUsualDecimal(
    const char* p, const char* e, uint64_t& AMantissa, unsigned& AFraction)
{
    uint64_t whole = 0, part = 0;
    const unsigned n = ScanDigits(p, e, whole);
    if (n >= 8) return nullptr;
    const char* q = p + n;
    unsigned k = 0;
    if (q != e && *q == '.') {
        // A fraction that ends a word is read as one word from the number's start on.
        k = ScanDigits(q + 1, e, part, p);
        q += 1 + k;
    }
    if (k >= 8 || n + k == 0 || (q != e && (*q | 32) == 'e')) return nullptr;
    AMantissa = whole * ShortDecimalScale[k] + part;
    AFraction = k;
    return q;
}

// ScanShortDecimal past its sign and its usual form: the digit by digit scan of every other form.
[[gnu::always_inline]] inline const char* ScanOtherDecimal(
    const char* p, const char* e, bool ANegative, TShortDecimal& AOut)
{
    uint64_t m = 0;
    int digits = 0, scale = 0;
    bool any = false;
    // At most 19 digits, leading zeros aside: the mantissa cannot overflow.
    const auto digitRun = [&](int AStep) __attribute__((always_inline))
    {
        for (;;) {
            uint64_t v = 0;
            const unsigned n = ScanDigits(p, e, v);
            if (n == 0) return true;
            if (digits + int(n) > 19) return false;
            m = m * ShortDecimalScale[n] + v;
            digits += int(n);
            scale += AStep * int(n);
            p += n;
            any = true;
            if (n < 8) return true;
        }
    };
    for (; p != e && *p == '0'; ++p) any = true;
    if (!digitRun(0)) return nullptr;
    if (p != e && *p == '.') {
        ++p;
        if (m == 0)
            for (; p != e && *p == '0'; ++p, --scale) any = true;
        if (!digitRun(-1)) return nullptr;
    }
    if (!any) return nullptr;
    if (p != e && (*p | 32) == 'e') {
        ++p;
        const bool down = p != e && *p == '-';
        if (p != e && (*p == '-' || *p == '+')) ++p;
        int x = 0, n = 0;
        for (; p != e && static_cast<unsigned>(*p - '0') < 10; ++p) {
            if (++n > 4) return nullptr;
            x = x * 10 + (*p - '0');
        }
        if (n == 0) return nullptr;
        scale += down ? -x : x;
    }
    AOut.Mantissa = m;
    AOut.Scale = scale;
    AOut.Negative = ANegative;
    return p;
}

// The short decimal at the start of [p, e): its end (the first character that is not part of
// it), or null for every form this does not take (more digits, far exponents, "+", "inf",
// "nan", hexadecimal). The bytes past its end are not read.
[[gnu::always_inline]] inline const char* ScanShortDecimal(const char* p, const char* e, TShortDecimal& AOut)
{
    const bool negative = p != e && *p == '-';
    if (negative) ++p;
    unsigned k = 0;
    if (const char* end = ScanUsualDecimal(p, e, AOut.Mantissa, k)) {
        AOut.Scale = -int(k);
        AOut.Negative = negative;
        return end;
    }
    return ScanOtherDecimal(p, e, negative, AOut);
}

#ifdef FMX_SHORT_DECIMAL_VECTOR
// The mantissa of a whole part in the low eight byte lanes and a fraction of AFraction digits in
// the high eight (digit values, right-aligned, cleared lanes before them): pairs, quads and
// octets summed by multiply-adds.
[[gnu::always_inline, gnu::target("avx2")]] inline uint64_t ShortDecimalLanesValue(__m128i ADigits, unsigned AFraction)
{
    const __m128i pairs = _mm_maddubs_epi16(ADigits, _mm_set1_epi16(0x010A));
    const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
    const __m128i octets = _mm_madd_epi16(_mm_packus_epi32(quads, quads), _mm_set1_epi32(0x00012710));
    const uint64_t runs = uint64_t(_mm_cvtsi128_si64(octets));
    return (runs & 0xFFFFFFFFu) * ShortDecimalScale[AFraction] + (runs >> 32);
}

// For each count of digits before the point (n) and after it (k), at most eight each: the bytes
// of a window that hold its digits, picked into the lanes of a 16-byte value, the point skipped
// and the digits right-aligned (an index with its top bit set clears its lane). Row 9 n + k.
struct TShortDecimalShuffles {
    alignas(16) uint8_t Rows[81][16];
};

inline constexpr TShortDecimalShuffles ShortDecimalShuffles = [] {
    TShortDecimalShuffles t{};
    for (int n = 0; n <= 8; ++n)
        for (int k = 0; k <= 8; ++k)
            for (int i = 0; i < 16; ++i) {
                const int digit = i - (16 - n - k);
                t.Rows[9 * n + k][i] = digit < 0 ? uint8_t(0x80) : uint8_t(digit < n ? digit : digit + 1);
            }
    return t;
}();

// The usual form of a short decimal in the sixteen bytes at q (no sign): at most eight digits
// before the point and after it, ending inside the window, no exponent. Its mantissa, the count
// of its fraction digits and its end (as an offset from q); false for every other form. The
// digits are classified at once and moved to the end of the value in one shuffle, then summed by
// multiply-adds (ten, a hundred and ten thousand times their neighbour), the two octets joined.
// Ending in the window, the number has at most fourteen digits with a point and eight without.
[[gnu::always_inline, gnu::target("avx2")]] inline bool ShortDecimalWindow(
    const char* q, uint64_t& AMantissa, unsigned& AFraction, unsigned& AEnd)
{
    const __m128i values = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
    // Bit i for a digit at q[i]; the bits above the window count as stops.
    const uint32_t stops = ~uint32_t(_mm_movemask_epi8(isDigit));
    const unsigned n = unsigned(__builtin_ctz(stops));
    if (n > 8) return false;
    unsigned k = 0, end = n;
    if (q[n] == '.') {
        k = unsigned(__builtin_ctz(stops >> (n + 1)));
        end = n + 1 + k;
        // A stop past the window's last byte is no byte of the text seen.
        if (k > 8 || end > 15) return false;
    }
    if (n + k == 0 || (q[end] | 32) == 'e') return false;
    const __m128i digits = _mm_shuffle_epi8(
        values, _mm_load_si128(reinterpret_cast<const __m128i*>(ShortDecimalShuffles.Rows[9 * n + k])));
    const __m128i pairs = _mm_maddubs_epi16(digits, _mm_set1_epi16(0x010A));
    const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
    const __m128i octets = _mm_madd_epi16(_mm_packus_epi32(quads, quads), _mm_set1_epi32(0x00012710));
    const uint64_t runs = uint64_t(_mm_cvtsi128_si64(octets));
    AMantissa = (runs & 0xFFFFFFFFu) * 100000000u + (runs >> 32);
    AFraction = k;
    AEnd = end;
    return true;
}

// ScanShortDecimal's short forms read from one 16-byte window (ShortDecimalWindow), for callers
// that asked CpuHasAvx2. The value is ScanShortDecimal's: the same digits, the same power of ten
// (its digit by digit scan gives the mantissa of all the digits, leading zeros or not). Null for
// every other form (and where fewer than seventeen bytes are left): ScanShortDecimal takes
// those, giving the same as it would have given here.
[[gnu::always_inline, gnu::target("avx2")]] inline const char* ScanShortDecimalVector(
    const char* p, const char* e, TShortDecimal& AOut)
{
    if (e - p < 17) return nullptr;
    const bool negative = *p == '-';
    p += negative;
    unsigned k = 0, end = 0;
    if (!ShortDecimalWindow(p, AOut.Mantissa, k, end)) return nullptr;
    AOut.Scale = -int(k);
    AOut.Negative = negative;
    return p + end;
}
#endif

inline constexpr double ShortDecimalPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13,
    1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline constexpr double ShortDecimalNegPow10[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10,
    1e-11, 1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};

// Whether a double made as ShortDecimalToFloat makes it (its bits ABits) rounds to the float the
// text does: the 29 bits a float drops are not within a margin of their halfway point, the
// margin covering the error of the negative powers.
[[gnu::always_inline]] inline bool ShortDecimalRoundsAsText(uint64_t ABits)
{
    constexpr uint64_t Dropped = (uint64_t{1} << 29) - 1, Halfway = uint64_t{1} << 28, Margin = 8;
    return (ABits & Dropped) - (Halfway - Margin) > 2 * Margin;
}

// The float nearest the decimal's value; false where that needs the general parser.
// A mantissa of at most 2^53 times a power of ten up to 1e22 is one correctly rounded double
// operation on exact operands. Dividing by a power of ten is slow, so negative powers multiply by
// the nearest double of 1e-k instead: that result is within two units of its last place of the
// exact value. Rounded to float, either gives the float nearest the text unless it lies that
// close to halfway between two floats. So the float is also the correctly rounded double of the
// text rounded to float.
[[gnu::always_inline]] inline bool ShortDecimalToFloat(const TShortDecimal& ADecimal, float& AValue)
{
    const uint64_t m = ADecimal.Mantissa;
    const int scale = ADecimal.Scale;
    if (m == 0) {
        AValue = ADecimal.Negative ? -0.0f : 0.0f;
        return true;
    }
    if (m > (uint64_t{1} << 53) || scale < -22 || scale > 22) return false;
    // At most 2^53: the signed conversion, one instruction, is exact as well.
    const double d = static_cast<double>(static_cast<int64_t>(m)) *
        (scale < 0 ? ShortDecimalNegPow10[-scale] : ShortDecimalPow10[scale]);
    if (!ShortDecimalRoundsAsText(std::bit_cast<uint64_t>(d))) return false;
    AValue = static_cast<float>(ADecimal.Negative ? -d : d);
    return true;
}

// The correctly rounded double of the decimal; false where that needs the general parser. Here
// the negative powers divide by the exact 10^k, so that the one rounding of the operation is the
// correct rounding of the text's value.
[[gnu::always_inline]] inline bool ShortDecimalToDouble(const TShortDecimal& ADecimal, double& AValue)
{
    const uint64_t m = ADecimal.Mantissa;
    const int scale = ADecimal.Scale;
    if (m == 0) {
        AValue = ADecimal.Negative ? -0.0 : 0.0;
        return true;
    }
    if (m > (uint64_t{1} << 53) || scale < -22 || scale > 22) return false;
    const double d = scale < 0 ? static_cast<double>(m) / ShortDecimalPow10[-scale]
                               : static_cast<double>(m) * ShortDecimalPow10[scale];
    AValue = ADecimal.Negative ? -d : d;
    return true;
}

// The short decimal at the start of [p, e) as a float: its end, or null (value untouched) when
// there is none there or its rounding needs the general parser. Where the word ends at that end,
// value is the one ParseFloatWord gives it: a list of numbers is read in one pass.
// The usual form goes straight to ShortDecimalToFloat's product and halfway test, as in
// ParseShortFloatVector.
[[gnu::always_inline]] inline const char* ParseShortFloat(const char* p, const char* e, float& AValue)
{
    const unsigned negative = p != e && *p == '-';
    p += negative;
    uint64_t m = 0;
    unsigned k = 0;
    if (const char* end = ScanUsualDecimal(p, e, m, k)) [[likely]] {
        const uint64_t bits =
            std::bit_cast<uint64_t>(static_cast<double>(static_cast<int64_t>(m)) * ShortDecimalNegPow10[k]);
        if (!ShortDecimalRoundsAsText(bits)) return nullptr;
        AValue = static_cast<float>(std::bit_cast<double>(bits | uint64_t(negative) << 63));
        return end;
    }
    TShortDecimal d;
    const char* end = ScanOtherDecimal(p, e, negative != 0, d);
    return end && ShortDecimalToFloat(d, AValue) ? end : nullptr;
}

#ifdef FMX_SHORT_DECIMAL_VECTOR
// ParseShortFloat with the usual form read from one window (ShortDecimalWindow), for callers
// that asked CpuHasAvx2: the same end and value, or null where ParseShortFloat gives null. The
// window's form goes straight to ShortDecimalToFloat's product and halfway test: its range tests
// always pass (at most fourteen digits, eight after the point), and a zero mantissa needs no case
// of its own (0 times the power is 0, which the halfway test lets through, signed as -0 is).
[[gnu::always_inline, gnu::target("avx2")]] inline const char* ParseShortFloatVector(
    const char* p, const char* e, float& AValue)
{
    if (e - p >= 17) [[likely]] {
        const unsigned negative = *p == '-';
        const char* const q = p + negative;
        uint64_t m = 0;
        unsigned k = 0, end = 0;
        if (ShortDecimalWindow(q, m, k, end)) [[likely]] {
            const uint64_t bits =
                std::bit_cast<uint64_t>(static_cast<double>(static_cast<int64_t>(m)) * ShortDecimalNegPow10[k]);
            if (!ShortDecimalRoundsAsText(bits)) return nullptr;
            AValue = static_cast<float>(std::bit_cast<double>(bits | uint64_t(negative) << 63));
            return q + end;
        }
    }
    TShortDecimal d;
    const char* end = ScanShortDecimal(p, e, d);
    return end && ShortDecimalToFloat(d, AValue) ? end : nullptr;
}
#endif

} // namespace fmx
