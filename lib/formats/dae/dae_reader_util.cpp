#include "lib/formats/dae/dae_reader_util.h"

#include "framework/core/checked_reader.h"
#include "framework/core/large_block.h"
#include "lib/formats/dae/schema/dae_interfaces.h"

#include "framework/core/numbers.h"
#include "framework/core/sysutils.h"
#include "lib/defs/vertex_cache.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <cfloat>
#include <charconv>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace vantrel::dae {

std::shared_ptr<fmx::TXMLNode> FindChild(fmx::TXMLNode& ANode, std::string_view ATag)
{
    return ATag.empty() ? nullptr : ANode.FirstChildElement(ATag);
}

std::vector<std::shared_ptr<fmx::TXMLNode>> ChildElements(fmx::TXMLNode& ANode, std::string_view ATag)
{
    return ANode.ChildElements(ATag);
}

std::string ChildText(fmx::TXMLNode& ANode, std::string_view ATag)
{
    auto c = FindChild(ANode, ATag);
    return c ? c->Text() : std::string();
}

std::string_view ChildElementText(fmx::TXMLNode& ANode, std::string_view ATag)
{
    auto c = FindChild(ANode, ATag);
    return c ? c->ElementText() : std::string_view();
}

std::string Attr(const fmx::TXMLNode& ANode, std::string_view AName)
{
    return ANode.GetAttribute(AName).value_or(std::string());
}

namespace {

int64_t CheckedIntAttr(const TDAEModel& AModel, std::optional<std::string_view> AText, std::string_view ATag,
    const char* AName, int64_t ADefault, int64_t AMin, int64_t AMax)
{
    if (!AText) return ADefault;
    int64_t value = 0;
    if (!fmx::ParseIntWord(fmx::TrimBlanks(*AText), value))
        AModel.Fail(
            "invalid " + std::string(AName) + " \"" + std::string(*AText) + "\" in <" + std::string(ATag) + ">");
    if (value < AMin || value > AMax)
        AModel.Fail(std::string(AName) + " " + std::to_string(value) + " out of range in <" + std::string(ATag) + ">");
    return value;
}

} // namespace

int64_t IntAttr(
    const TDAEModel& AModel, fmx::TXMLNode& ANode, const char* AName, int64_t ADefault, int64_t AMin, int64_t AMax)
{
    return CheckedIntAttr(AModel, ANode.AttributeView(AName), ANode.LocalNameView(), AName, ADefault, AMin, AMax);
}

int64_t IntAttr(const TDAEModel& AModel, const fmx::TXMLChildElement& AElement, const char* AName, int64_t ADefault,
    int64_t AMin, int64_t AMax)
{
    return CheckedIntAttr(AModel, AElement.Attribute(AName), AElement.LocalName(), AName, ADefault, AMin, AMax);
}

namespace {

bool IsSeparator(char c) { return static_cast<unsigned char>(c) - 1u < 32u; } // codes 1..32

// Runs of non-separators; sixteen bytes at a time where SSE2 is there (every x86-64).
size_t CountTokens(std::string_view AText)
{
    size_t count = 0;
    const char* p = AText.data();
    const char* const end = p + AText.size();
    bool afterSeparator = true; // a token may start at the first byte
#if defined(__SSE2__)
    if (AText.size() < 16) {
        // A node's transform or a colour: one block, padded with blanks, its token starts
        // as bits.
        char block[16];
        std::memset(block, ' ', sizeof block);
        if (!AText.empty()) std::memcpy(block, p, AText.size());
        const __m128i less = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), _mm_set1_epi8(1));
        const unsigned separators =
            unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(less, _mm_set1_epi8(31)), less)));
        return size_t(std::popcount(~separators & ((separators << 1) | 1u) & 0xFFFFu));
    }
    // Per block: the separator bytes (0xFF), the same moved up one byte with the block
    // before's last in front, and the token starts as their difference, counted per byte
    // lane (at most 255 blocks before the lanes are summed).
    const __m128i one = _mm_set1_epi8(1), last = _mm_set1_epi8(31), zero = _mm_setzero_si128();
    __m128i before = _mm_cvtsi32_si128(0xFF); // the text starts after a separator
    __m128i lanes = zero;
    int blocks = 0;
    const auto sum = [&] {
        const __m128i halves = _mm_sad_epu8(lanes, zero);
        count += size_t(_mm_cvtsi128_si32(halves)) + size_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(halves, halves)));
        lanes = zero;
        blocks = 0;
    };
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i less = _mm_sub_epi8(bytes, one); // codes 1..32 become 0..31, NUL 255
        const __m128i separators = _mm_cmpeq_epi8(_mm_min_epu8(less, last), less);
        const __m128i previous = _mm_or_si128(_mm_slli_si128(separators, 1), before);
        lanes = _mm_sub_epi8(lanes, _mm_andnot_si128(separators, previous));
        before = _mm_srli_si128(separators, 15);
        if (++blocks == 255) sum();
    }
    sum();
    afterSeparator = _mm_cvtsi128_si32(before) != 0;
#endif
    for (; p < end; ++p) {
        const bool sep = IsSeparator(*p);
        count += !sep && afterSeparator;
        afterSeparator = sep;
    }
    return count;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Exact powers of ten as doubles: 10^22 is the last one a double holds exactly.
constexpr double ExactPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The token AStart..AStop, its decimal separator at APoint (or none), read by from_chars;
// AStop, or null when it does not read.
const char* FromChars(const char* AStart, const char* AStop, const char* APoint, double& AValue)
{
    // from_chars wants "." as the separator.
    const size_t size = size_t(AStop - AStart);
    char buffer[128];
    if (size > sizeof buffer) return nullptr;
    std::memcpy(buffer, AStart, size);
    if (APoint) buffer[APoint - AStart] = '.';
    const auto r = std::from_chars(buffer, buffer + size, AValue);
    return r.ec == std::errc() && r.ptr == buffer + size ? AStop : nullptr;
}

#if defined(__x86_64__) && defined(__GNUC__) && LDBL_MANT_DIG == 64
#define DAE_LONG_DOUBLE_NUMBERS 1
// Powers of ten that the x87 format's 64-bit significand holds exactly (5^27 < 2^64).
constexpr long double ExactLongPowers[] = {1e0L, 1e1L, 1e2L, 1e3L, 1e4L, 1e5L, 1e6L, 1e7L, 1e8L, 1e9L, 1e10L, 1e11L,
    1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
#endif

// AMantissa (all the token's digits) times 10^AScale as the nearest double, where the doubles'
// one exact operation does not reach (16 to 19 digits, powers up to 10^54): one or two
// correctly rounded x87 operations come within two units of the last place of their 64-bit
// significand, so rounding that to a double gives the decimal's nearest double unless it lies
// within four units of halfway between two doubles; those, and everything else, are left to
// from_chars (false).
inline bool LongDoubleValue(uint64_t AMantissa, int64_t AScale, bool ANegative, double& AValue)
{
#if defined(DAE_LONG_DOUBLE_NUMBERS)
    if (AScale < -54 || AScale > 54) return false;
    uint16_t control;
    asm("fnstcw %0" : "=m"(control));
    if ((control & 0x300) != 0x300) return false; // the x87 unit set to a shorter precision
    long double q = static_cast<long double>(AMantissa);
    if (AScale < -27)
        q = q / ExactLongPowers[27] / ExactLongPowers[-AScale - 27];
    else if (AScale < 0)
        q /= ExactLongPowers[-AScale];
    else if (AScale > 27)
        q = q * ExactLongPowers[27] * ExactLongPowers[AScale - 27];
    else
        q *= ExactLongPowers[AScale];
    uint64_t significand;
    std::memcpy(&significand, &q, sizeof significand);
    if ((significand & 0x7FF) - 0x3FC <= 8) return false; // 0x400: halfway
    const double d = static_cast<double>(q);
    AValue = ANegative ? -d : d;
    return true;
#else
    (void)AMantissa, (void)AScale, (void)ANegative, (void)AValue;
    return false;
#endif
}

// A token of the plain shape -?d*[Sd*][e[+-]d+] with a digit in the mantissa, from AStart up
// to a separator or AEnd, S a "." or ",": read to the same double as the general reader does
// with S as the decimal separator (the nearest one). A mantissa below 2^53 with a power of ten
// up to 10^22 needs one correctly rounded multiply or divide; longer ones go through
// from_chars. Returns the token's end, null when the token has another shape; APoint is the S
// seen (0 for none).
const char* PlainFloat(const char* AStart, const char* AEnd, double& AValue, char& APoint)
{
    const char* p = AStart;
    const bool negative = p < AEnd && *p == '-';
    if (negative) ++p;
    uint64_t mantissa = 0;
    int digits = 0;    // significant digits (leading zeros skipped)
    int64_t scale = 0; // power of ten to apply to the mantissa
    const char* const whole = p;
    while (p < AEnd && IsDigit(*p)) {
        if (mantissa || *p != '0') {
            if (++digits <= 19)
                mantissa = mantissa * 10 + uint64_t(*p - '0');
            else
                ++scale;
        }
        ++p;
    }
    size_t mantissaChars = size_t(p - whole);
    const char* point = nullptr;
    if (p < AEnd && (*p == '.' || *p == ',')) {
        point = p;
        const char* const fraction = ++p;
        if (!mantissa)
            while (p < AEnd && *p == '0') {
                --scale;
                ++p;
            }
        // From the first significant digit on: the first ones up to 19 in all go into the
        // mantissa, the rest only count.
        const char* const run = p;
        const char* const limit = p + std::min<ptrdiff_t>(AEnd - p, digits < 19 ? 19 - digits : 0);
        if constexpr (std::endian::native == std::endian::little)
            while (limit - p >= 4) { // four digits at a time: exporters write six or more
                uint32_t w;
                std::memcpy(&w, p, 4);
                if (((w & 0xF0F0F0F0u) | (((w + 0x06060606u) & 0xF0F0F0F0u) >> 4)) != 0x33333333u) break;
                w -= 0x30303030u;
                w = w * 10 + (w >> 8); // bytes 0 and 2: the two-digit pairs
                mantissa = mantissa * 10000 + ((w & 0xFFu) * 100 + ((w >> 16) & 0xFFu));
                p += 4;
            }
        while (p < limit && IsDigit(*p)) mantissa = mantissa * 10 + uint64_t(*p++ - '0');
        scale -= p - run;
        while (p < AEnd && IsDigit(*p)) ++p;
        digits += int(p - run);
        mantissaChars += size_t(p - fraction);
    }
    if (mantissaChars == 0) return nullptr;
    if (p < AEnd && (*p == 'e' || *p == 'E')) {
        ++p;
        bool minus = false;
        if (p < AEnd && (*p == '+' || *p == '-')) minus = *p++ == '-';
        const char* const exponent = p;
        int64_t e = 0;
        while (p < AEnd && IsDigit(*p)) {
            if (e < 100000) e = e * 10 + (*p - '0');
            ++p;
        }
        if (p == exponent) return nullptr;
        scale += minus ? -e : e;
    }
    if (p < AEnd && !IsSeparator(*p)) return nullptr;
    APoint = point ? *point : 0;
    if (digits <= 19 && mantissa < (uint64_t(1) << 53) && scale >= -22 && scale <= 22) {
        double v = double(mantissa);
        v = scale < 0 ? v / ExactPowers[-scale] : v * ExactPowers[scale];
        AValue = negative ? -v : v;
        return p;
    }
    if (digits <= 19 && LongDoubleValue(mantissa, scale, negative, AValue)) return p;
    return FromChars(AStart, p, point, AValue);
}

constexpr uint64_t DigitPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The run of digits at p added to AMantissa (wrapping past 2^64: callers count the digits);
// the run's end. Eight bytes at a time where they lie within the text.
// Of eight bytes as loaded on a little-endian machine (the first in the lowest byte): how
// many lead as digits, and their value.
inline unsigned LeadingDigits8(uint64_t w)
{
    // Zero bytes for the digits; a carry out of a byte only reaches bytes above the first
    // non-digit, which the run does not use.
    const uint64_t other =
        ((w & 0xF0F0F0F0F0F0F0F0u) | (((w + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4)) ^ 0x3333333333333333u;
    return other ? unsigned(std::countr_zero(other)) >> 3 : 8u;
}

inline uint64_t DigitsValue8(uint64_t w, unsigned n)
{
    if (n == 1) return (w & 0xFF) - '0'; // a whole part or an index of one digit: the commonest
    if (n <= 4) {
        // Four bytes will do: the pairs in bytes 0 and 2.
        uint32_t d = (uint32_t(w) - 0x30303030u) << (8 * (4 - n));
        d = d * 10 + (d >> 8);
        return (d & 0xFFu) * 100 + ((d >> 16) & 0xFFu);
    }
    // The run's digit values moved up so that zero bytes (leading zeros) stand before it;
    // then pairs, quads and the eight joined.
    uint64_t d = w - 0x3030303030303030u;
    if (n < 8) d <<= 8 * (8 - n);
    d = ((d & 0x0F0F0F0F0F0F0F0Fu) * 2561) >> 8;
    d = ((d & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
    return ((d & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
}

inline const char* AddDigits(const char* p, const char* AEnd, uint64_t& AMantissa)
{
    if constexpr (std::endian::native == std::endian::little)
        while (AEnd - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            const unsigned n = LeadingDigits8(w);
            if (n == 0) return p;
            AMantissa = AMantissa * DigitPowers[n] + DigitsValue8(w, n);
            p += n;
            if (n < 8) return p;
        }
    while (p < AEnd && unsigned(*p - '0') < 10u) AMantissa = AMantissa * 10 + uint64_t(*p++ - '0');
    return p;
}

// The shape nearly every exporter writes, -?d+([.,]d+)?([eE][+-]?d{1,4})? with at most 19
// digits, a mantissa below 2^53 and a power of ten within 10^22, read in one pass to the
// value PlainFloat gives it. Null for any other token (PlainFloat then takes it).
inline const char* ShortFloat(const char* AStart, const char* AEnd, double& AValue, char& APoint)
{
    const char* p = AStart;
    const bool negative = *p == '-';
    p += negative;
    const char* const whole = p;
    uint64_t mantissa = 0;
    while (p < AEnd && unsigned(*p - '0') < 10u) mantissa = mantissa * 10 + uint64_t(*p++ - '0');
    const size_t wholeDigits = size_t(p - whole);
    size_t fraction = 0;
    const char* point = nullptr;
    if (p < AEnd && (*p == '.' || *p == ',')) {
        point = p;
        const char* const first = ++p;
        p = AddDigits(p, AEnd, mantissa);
        fraction = size_t(p - first);
    }
    const size_t digits = wholeDigits + fraction;
    if (digits == 0 || digits > 19) return nullptr;
    int64_t scale = -int64_t(fraction);
    if (p < AEnd && !IsSeparator(*p)) {
        if ((*p | 0x20) != 'e') return nullptr;
        ++p;
        bool minus = false;
        if (p < AEnd && (*p == '+' || *p == '-')) minus = *p++ == '-';
        const char* const exponent = p;
        int64_t e = 0;
        while (p < AEnd && unsigned(*p - '0') < 10u && p - exponent < 4) e = e * 10 + (*p++ - '0');
        if (p == exponent || (p < AEnd && !IsSeparator(*p))) return nullptr;
        scale += minus ? -e : e;
    }
    APoint = point ? *point : 0;
    // Beyond one exact operation the value is PlainFloat's too.
    if (mantissa >= (uint64_t(1) << 53) || scale < -22 || scale > 22)
        return LongDoubleValue(mantissa, scale, negative, AValue) ? p : FromChars(AStart, p, point, AValue);
    const double v = double(mantissa);
    const double scaled = scale < 0 ? v / ExactPowers[-scale] : v * ExactPowers[scale];
    AValue = negative ? -scaled : scaled;
    return p;
}

#if !defined(__SSE2__)
// The commonest shape of all, -?d{0,7}([.,]d{0,7})? with a digit and a separator after it,
// from two loads of eight bytes; AStart has at least 17 bytes after it. Null for any other
// token. The value is ShortFloat's: a mantissa of at most 14 digits over 10^0..10^7.
inline const char* EightByEightFloat(const char* AStart, double& AValue, char& APoint)
{
    const char* p = AStart;
    const bool negative = *p == '-';
    p += negative;
    uint64_t w;
    std::memcpy(&w, p, 8);
    const unsigned whole = LeadingDigits8(w);
    if (whole == 8) return nullptr;
    uint64_t mantissa = whole ? DigitsValue8(w, whole) : 0;
    char next = char(w >> (8 * whole));
    unsigned fraction = 0;
    APoint = 0;
    if (next == '.' || next == ',') {
        APoint = next;
        p += whole + 1;
        std::memcpy(&w, p, 8);
        fraction = LeadingDigits8(w);
        if (fraction == 8) return nullptr;
        if (fraction) mantissa = mantissa * DigitPowers[fraction] + DigitsValue8(w, fraction);
        next = char(w >> (8 * fraction));
        p += fraction;
    } else {
        p += whole;
    }
    if (whole + fraction == 0 || !IsSeparator(next)) return nullptr;
    const double v = double(mantissa) / ExactPowers[fraction];
    AValue = negative ? -v : v;
    return p;
}
#endif

#if defined(__SSE2__)
// Sixteen zero bytes, then sixteen set: the sixteen from TailBytes + k have the last k set.
alignas(32) constexpr unsigned char TailBytes[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Exporters write up to a dozen fraction digits ("0.00141242996"), past what two loads of
// eight bytes split at the point take. The shape -?d*([.,]d*)? with a digit, at most 15
// characters and a separator behind them, read without a branch on where the point is or how
// many digits there are: the bytes classified sixteen at a time, the token loaded again so
// that it ends at the last byte (and once more a byte earlier, for the part before the point),
// the two merged over the point and the digits joined in pairs, fours and eights. AStart has
// at least 17 bytes after it, ABegin is where the text starts. The token's length, 0 for any
// other token and near the text's start (ShortFloat then takes it); else AValue is
// ShortFloat's (the same mantissa over the same power of ten).
inline int SixteenByteFloat(const char* ABegin, const char* AStart, double& AValue)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AStart));
    const __m128i less = _mm_sub_epi8(bytes, _mm_set1_epi8(1)); // codes 1..32 become 0..31
    const unsigned separators =
        unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(less, _mm_set1_epi8(31)), less)));
    const __m128i shifted = _mm_sub_epi8(bytes, _mm_set1_epi8('0' - 128)); // digits to -128..-119
    const unsigned digits = unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(shifted, _mm_set1_epi8(-118))));
    const unsigned points = unsigned(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')))));
    const unsigned minus = *AStart == '-';
    const int e = std::countr_zero(separators | 0x10000u); // the token's length
    const unsigned inside = (1u << e) - 1;
    const unsigned point = points & inside;
    const int hasPoint = point != 0;
    const int n = e - int(minus) - hasPoint; // digits
    // A sign, digits and at most one point up to a separator within the sixteen bytes.
    if ((e == 16) | (((digits | point | minus) & inside) != inside) | ((point & (point - 1)) != 0) | (n <= 0) |
        (AStart - ABegin + e < 17))
        return 0;
    const int q = std::countr_zero(point | (1u << e)); // the point, or the end
    const int fraction = e - q - hasPoint;
    // Byte i of the token ending at byte 15; up to the point, byte i - 1 of it.
    const __m128i atEnd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AStart + e - 16));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AStart + e - 17));
    const __m128i fractionBytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(TailBytes + (hasPoint ? fraction : 16)));
    const __m128i digitBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(TailBytes + n));
    const __m128i merged = _mm_or_si128(_mm_and_si128(fractionBytes, atEnd), _mm_andnot_si128(fractionBytes, before));
    const __m128i d = _mm_and_si128(_mm_sub_epi8(merged, _mm_set1_epi8('0')), digitBytes);
    const __m128i pairs = _mm_add_epi16(
        _mm_mullo_epi16(_mm_and_si128(d, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)), _mm_srli_epi16(d, 8));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32((1 << 16) | 100));
    const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32((1 << 16) | 10000));
    // At most 15 digits: below 2^53, so one correctly rounded division gives the value.
    const uint64_t mantissa = uint64_t(uint32_t(_mm_cvtsi128_si32(eights))) * 100000000u +
        uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
    const double v = double(mantissa) / ExactPowers[fraction];
    AValue = minus ? -v : v;
    return e;
}

// Of 64 bytes, the separators (codes 1..32) as bits.
inline uint64_t Separators64(const char* p)
{
    const __m128i one = _mm_set1_epi8(1), last = _mm_set1_epi8(31);
    const auto block = [&](int k) {
        const __m128i less = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), one);
        return uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(less, last), less))));
    };
    return block(0) | block(16) << 16 | block(32) << 32 | block(48) << 48;
}

// Of 64 bytes, the digits as bits.
inline uint64_t Digits64(const char* p)
{
    const auto block = [&](int k) {
        const __m128i shifted =
            _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), _mm_set1_epi8('0' - 128));
        return uint64_t(unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(shifted, _mm_set1_epi8(-118)))));
    };
    return block(0) | block(16) << 16 | block(32) << 32 | block(48) << 48;
}
#endif

// Room for ACount values, on huge pages when big: a mesh's arrays are filled once, and each
// small page of them would cost a fault.
template <class TList> void Reserve(TList& AList, size_t ACount)
{
    using T = typename TList::value_type;
    AList.reserve(ACount);
    if (ACount * sizeof(T) >= fmx::LargeBlockThreshold) fmx::AdviseHugePages(AList.data(), ACount * sizeof(T));
}

// AList emptied with room for the tokens of AText: AHint of them when it is given (a count
// attribute, never trusted beyond the most the text can hold; more are still read), else
// counted.
template <class TList> void Prepare(TList& AList, std::string_view AText, size_t AHint)
{
    AList.clear();
    const size_t most = AText.size() / 2 + 1;
    const size_t count = AHint ? std::min(AHint, most) : CountTokens(AText);
    if (count > AList.capacity()) {
        TList().swap(AList);
        Reserve(AList, count);
    }
}

// The float tokens of other shapes, one by one, and the decimal separator they are read with:
// the last "." or "," up to the token's end ("." before the first), found when such a token
// comes.
struct TOtherFloats {
    const char* Scanned;
    const char* End;
    char Separator = '.';

    // The token at AStart, up to a separator or the text's end.
    Single Read(const char* AStart)
    {
        double value = 0;
        char point = 0;
        const char* stop = nullptr;
#if !defined(__SSE2__)
        if (End - AStart > 17) stop = EightByEightFloat(AStart, value, point);
#endif
        if (!stop) stop = ShortFloat(AStart, End, value, point);
        if (!stop) stop = PlainFloat(AStart, End, value, point);
        if (stop) return static_cast<Single>(value);
        stop = AStart;
        while (stop < End && !IsSeparator(*stop)) ++stop;
        for (const char* s = stop; s > Scanned;)
            if (*--s == '.' || *s == ',') {
                Separator = *s;
                break;
            }
        Scanned = stop;
        return fmx::ParseFloatToken(std::string_view(AStart, size_t(stop - AStart)), Separator);
    }
};

// The integer token at AStart of AText, up to a separator or the text's end; a failure
// quotes the text as ReadInts says.
Integer OtherInt(std::string_view AText, const char* AStart, bool ABlankControls)
{
    const char* const end = AText.data() + AText.size();
    const char* p = AStart;
    if constexpr (std::endian::native == std::endian::little)
        if (end - p >= 8) {
            // Up to seven digits and a separator, read at once.
            uint64_t w;
            std::memcpy(&w, p, 8);
            const unsigned n = LeadingDigits8(w);
            if (n >= 1 && n < 8 && IsSeparator(char(w >> (8 * n)))) return Integer(DigitsValue8(w, n));
        }
    // Up to nine digits, a "-" before them, never leave the 32-bit range.
    const bool negative = *p == '-';
    if (negative) ++p;
    const char* const digits = p;
    Integer value = 0;
    const char* const limit = p + std::min<ptrdiff_t>(end - p, 9);
    while (p < limit && IsDigit(*p)) value = value * 10 + (*p++ - '0');
    const size_t count = size_t(p - digits);
    if (count >= 1 && count <= 9 && (p == end || IsSeparator(*p))) return negative ? -value : value;
    // Everything else as the general reader takes it.
    while (p < end && !IsSeparator(*p)) ++p;
    const std::string_view token(AStart, size_t(p - AStart));
    if (token.find_first_of(".,") != std::string_view::npos)
        throw fmx::Exception(fmx::Format("unexpected value in integer array string - \"%s\" in \"%s\" found",
            {std::string(token), ABlankControls ? NormalizeWhitespace(std::string(AText)) : std::string(AText)}));
    return fmx::StrToInt(token);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define DAE_NUMBERS_AVX2 1
// The lists with AVX2, BMI2, LZCNT and FMA where the processor has them (chosen at run time, as the
// XML scan is). Sixty-four bytes a step are classified at once: their separators and points
// as bits, and a token's length and point from those bits, so that reading a token waits on
// no other and several are read at a time.
#define DAE_AVX2 __attribute__((target("avx2,bmi,bmi2,lzcnt,fma")))

// Row k: a byte shuffle that moves the bytes before the last k up by one (the first becomes
// zero) and keeps the last k; row 16 keeps all. It takes the point out of a number that ends
// at the last byte, k its fraction digits.
struct TPointShuffles {
    alignas(16) unsigned char Rows[17][16];
};
constexpr TPointShuffles MakePointShuffles()
{
    TPointShuffles t{};
    for (int k = 0; k <= 16; ++k)
        for (int i = 0; i < 16; ++i) t.Rows[k][i] = (unsigned char)(i >= 16 - k ? i : i == 0 ? 0x80 : i - 1);
    return t;
}
constexpr TPointShuffles PointShuffles = MakePointShuffles();

// The vector constants of the loops below, kept in registers: as plain constants they would
// be built again for every token (the calls out of the loops clobber every vector register).
struct TVectorConstants {
    __m256i Dots, Commas;
    __m128i Zero, Over9, Tens, Hundreds, TenThousands;
    __m128d HundredMillion;

    DAE_AVX2 TVectorConstants()
        : Dots(_mm256_set1_epi8('.')), Commas(_mm256_set1_epi8(',')), Zero(_mm_set1_epi8('0')),
          Over9(_mm_set1_epi8(118)), Tens(_mm_set1_epi16(0x010A)), Hundreds(_mm_set1_epi32(0x00010064)),
          TenThousands(_mm_set1_epi32(0x00012710)), HundredMillion(_mm_set_sd(1e8))
    {
        // Values the compiler cannot see, so that it holds them rather than builds them.
        asm(""
            : "+x"(Dots), "+x"(Commas), "+x"(Zero), "+x"(Over9), "+x"(Tens), "+x"(Hundreds), "+x"(TenThousands),
            "+x"(HundredMillion));
    }
};
DAE_AVX2 inline uint64_t Bits64(__m256i ALow, __m256i AHigh)
{
    return uint64_t(uint32_t(_mm256_movemask_epi8(ALow))) | uint64_t(uint32_t(_mm256_movemask_epi8(AHigh))) << 32;
}

DAE_AVX2 inline __m256i SeparatorBytes(__m256i AValue)
{
    const __m256i less = _mm256_sub_epi8(AValue, _mm256_set1_epi8(1)); // codes 1..32 become 0..31
    return _mm256_cmpeq_epi8(_mm256_min_epu8(less, _mm256_set1_epi8(31)), less);
}

DAE_AVX2 inline __m256i PointBytes(const TVectorConstants& K, __m256i AValue)
{
    return _mm256_or_si256(_mm256_cmpeq_epi8(AValue, K.Dots), _mm256_cmpeq_epi8(AValue, K.Commas));
}

DAE_AVX2 inline __m256i DigitBytes(__m256i AValue)
{
    const __m256i shifted = _mm256_sub_epi8(AValue, _mm256_set1_epi8('0' - 128)); // digits to -128..-119
    return _mm256_cmpgt_epi8(_mm256_set1_epi8(-118), shifted);
}

DAE_AVX2 inline __m256i Load32(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Appends to a list through a pointer: the list grows by chunks (made zero, then written over,
// unless it is one of the unset lists), within the room it has while that suffices, and is cut
// to what was written. The list's type is met only where it is resized, a few thousand values
// apart, so that the block readers exist once for both kinds.
template <class T> struct TAppender {
    void* List;
    // The list resized to ASize; its storage and capacity after.
    T* (*Resize)(void* AList, size_t ASize, size_t& ACapacity);
    T* Base;
    size_t Capacity;
    T* Out;
    T* Limit;

    template <class TList> explicit TAppender(TList& AList)
        : List(&AList), Resize(&ResizeList<TList>), Base(AList.data()), Capacity(AList.capacity()),
          Out(AList.data() + AList.size()), Limit(Out)
    { }
    template <class TList> static T* ResizeList(void* AList, size_t ASize, size_t& ACapacity)
    {
        TList& list = *static_cast<TList*>(AList);
        list.resize(ASize);
        ACapacity = list.capacity();
        return list.data();
    }
    // Room for ACount more.
    void Ensure(size_t ACount)
    {
        if (size_t(Limit - Out) < ACount) Grow(ACount);
    }
    void Grow(size_t ACount)
    {
        const size_t done = size_t(Out - Base);
        const size_t size = std::max(done + ACount, std::min(Capacity, done + 4096));
        Base = Resize(List, size, Capacity);
        Out = Base + done;
        Limit = Base + size;
    }
    void Finish()
    {
        const size_t done = size_t(Out - Base);
        Base = Resize(List, done, Capacity);
        Out = Limit = Base + done;
    }
};

// Powers of ten for a number's fraction digits (0..15), then the same negated: a negative
// number's magnitude is divided by it, which rounds as dividing and negating does (zero
// becomes -0).
constexpr double SignedPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
    -1e0, -1e1, -1e2, -1e3, -1e4, -1e5, -1e6, -1e7, -1e8, -1e9, -1e10, -1e11, -1e12, -1e13, -1e14, -1e15};

// Of sixteen digit values (the number ending at the last byte, every byte before its digits
// zero): whether each is below ten, and the pairs, fours and eights joined (the first eight
// in lane 0, the last eight in lane 1).
DAE_AVX2 inline bool DigitEights(const TVectorConstants& K, __m128i ADigits, __m128i& AEights)
{
    if (_mm_movemask_epi8(_mm_adds_epu8(ADigits, K.Over9)) != 0) return false;
    const __m128i pairs = _mm_maddubs_epi16(ADigits, K.Tens);                // 10a + b
    const __m128i fours = _mm_madd_epi16(pairs, K.Hundreds);                 // 100a + b
    AEights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), K.TenThousands); // 10000a + b
    return true;
}

// The token at AStart of length ALength (at most 18: a longer one is given as 18) as ShortFloat
// reads it, APoints its points as bits from AStart on: -?d*([.,]d*)? with one to fifteen digits
// and at most sixteen characters after the sign; the sixteen bytes before its end can be read.
// False for any other. Its value is AMantissa / ADivisor (a signed power of ten), divided by the
// caller: several at once.
DAE_AVX2 inline bool Avx2Float(const TVectorConstants& K, const char* AStart, unsigned ALength, uint64_t APoints,
    double& AMantissa, double& ADivisor)
{
    // Digits after the point (the last one: a second fails below); 16 when there is none. From
    // 17 bytes on a token has more than 15 digits, but for a sign and a point (in 17 bytes).
    const unsigned fraction = _lzcnt_u32((uint32_t(APoints) << (32 - ALength)) | 0x8000u);
    const unsigned minus = *AStart == '-';
    const unsigned n = ALength - minus - 1 + (fraction >> 4); // digits, if the rest are
    if (n - 1 > 14) return false;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AStart + ALength - 16));
    const __m128i shuffled = _mm_shuffle_epi8(
        _mm_sub_epi8(bytes, K.Zero), _mm_load_si128(reinterpret_cast<const __m128i*>(PointShuffles.Rows[fraction])));
    __m128i eights;
    if (!DigitEights(
            K, _mm_and_si128(shuffled, _mm_loadu_si128(reinterpret_cast<const __m128i*>(TailBytes + n))), eights))
        return false; // a second point, a sign inside, any other byte
    // At most 15 digits: the mantissa is below 2^53 and so are both parts of it (exact as
    // doubles, and so is joining them); one correctly rounded division gives the value.
    const __m128d halves = _mm_cvtepi32_pd(eights);
    AMantissa = _mm_cvtsd_f64(_mm_fmadd_sd(halves, K.HundredMillion, _mm_unpackhi_pd(halves, halves)));
    ADivisor = SignedPowers[(fraction & 15) | minus << 4];
    return true;
}

// A token of the shape Avx2Float reads with an exponent of one to four digits after it
// ("-1.45705e-006"), as ShortFloat reads it when the power of ten is within 10^22: the same
// exact mantissa, scaled by one operation. False for any other (ShortFloat then takes it).
DAE_AVX2 inline bool Avx2ExponentFloat(
    const TVectorConstants& K, const char* AStart, unsigned ALength, uint64_t APoints, Single& AValue)
{
    if (ALength < 3 || ALength > 16) return false;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AStart));
    const unsigned es =
        unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8('e')))) &
        ((1u << ALength) - 1);
    if (!es) return false;
    const unsigned at = unsigned(_tzcnt_u32(es)); // the mantissa's length
    const char* q = AStart + at + 1;
    const char* const end = AStart + ALength;
    const bool minus = *q == '-';
    q += minus || *q == '+';
    if (end - q < 1 || end - q > 4) return false;
    int e = 0;
    for (; q < end; ++q) {
        if (unsigned(*q - '0') >= 10u) return false;
        e = e * 10 + (*q - '0');
    }
    double mantissa, divisor;
    if (at == 0 || !Avx2Float(K, AStart, at, APoints, mantissa, divisor)) return false;
    // The mantissa's fraction digits as Avx2Float found them (16, none, as 0).
    const int fraction = int(_lzcnt_u32((uint32_t(APoints) << (32 - at)) | 0x8000u) & 15);
    const bool negative = *AStart == '-';
    const int scale = (minus ? -e : e) - fraction;
    if (scale < -22 || scale > 22) return false;
    const double scaled = scale < 0 ? mantissa / ExactPowers[-scale] : mantissa * ExactPowers[scale];
    AValue = static_cast<Single>(negative ? -scaled : scaled);
    return true;
}

// The divisions of a run of fast tokens, four in one instruction: one at a time, each waited
// on its own, they bounded a long list's reading. The run's tokens stand in a row of the
// output from First on; the values of the other tokens among them are set after.
struct TStagedFloats {
    static constexpr unsigned Room = 96; // flushed past 64: a block has at most 32 tokens
    alignas(32) double Mantissas[Room + 4];
    alignas(32) double Divisors[Room + 4];
    Single Others[Room];
    uint8_t OtherAt[Room];
    uint8_t OtherStart[Room]; // in its block, until it is read
    unsigned Count = 0, OtherCount = 0;
    Single* First = nullptr;

    DAE_AVX2 void Flush()
    {
        unsigned i = 0;
        for (; i + 4 <= Count; i += 4)
            _mm_storeu_ps(
                First + i, _mm256_cvtpd_ps(_mm256_div_pd(_mm256_load_pd(Mantissas + i), _mm256_load_pd(Divisors + i))));
        if (i < Count) {
            // The last one to three: the lanes past them divide zero by one, and are not stored.
            for (unsigned j = Count; j < i + 4; ++j) Mantissas[j] = 0, Divisors[j] = 1;
            alignas(16) Single last[4];
            _mm_store_ps(
                last, _mm256_cvtpd_ps(_mm256_div_pd(_mm256_load_pd(Mantissas + i), _mm256_load_pd(Divisors + i))));
            std::memcpy(First + i, last, (Count - i) * sizeof(Single));
        }
        for (unsigned k = 0; k < OtherCount; ++k) First[OtherAt[k]] = Others[k];
        Count = OtherCount = 0;
    }
};

// The token at AStart of length ALength as ReadInts reads it fast: up to nine digits with a
// "-" before them or not; the sixteen bytes before its end can be read. False for any other.
DAE_AVX2 inline bool Avx2Int(const TVectorConstants& K, const char* AStart, unsigned ALength, Integer& AValue)
{
    const unsigned minus = *AStart == '-';
    const unsigned n = ALength - minus;
    if (ALength > 16 || n - 1 > 8) return false;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AStart + ALength - 16));
    __m128i eights;
    if (!DigitEights(K,
            _mm_and_si128(
                _mm_sub_epi8(bytes, K.Zero), _mm_loadu_si128(reinterpret_cast<const __m128i*>(TailBytes + n))),
            eights))
        return false;
    const uint64_t both = uint64_t(_mm_cvtsi128_si64(eights));
    const Integer value = Integer((both & 0xFFFFFFFFu) * 100000000u + (both >> 32));
    AValue = minus ? -value : value;
    return true;
}

// Two tokens that end at AEnd and AEnd2, of one to eight bytes each, as ReadInts reads them when
// both are digits alone (no sign): their values to AOut[0] and AOut[1]. The eight bytes before
// each end can be read. False when either holds any other byte (nothing is written then).
DAE_AVX2 inline bool Avx2IntPair(
    const TVectorConstants& K, const char* AEnd, unsigned ALength, const char* AEnd2, unsigned ALength2, Integer* AOut)
{
    // Each token in a half of the register, ending at its last byte, the bytes before it cleared:
    // the halves are read as the two eights of one sixteen-digit number.
    const auto halves = [](const void* ALow, const void* AHigh) {
        return _mm_castpd_si128(_mm_loadh_pd(
            _mm_castsi128_pd(_mm_loadl_epi64(static_cast<const __m128i*>(ALow))), static_cast<const double*>(AHigh)));
    };
    const __m128i bytes = halves(AEnd - 8, AEnd2 - 8);
    const __m128i tails = halves(TailBytes + 8 + ALength, TailBytes + 8 + ALength2);
    __m128i eights;
    if (!DigitEights(K, _mm_and_si128(_mm_sub_epi8(bytes, K.Zero), tails), eights)) return false;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(AOut), eights);
    return true;
}

// Whether every byte of the 64 at p that ABits marks is a digit.
DAE_AVX2 inline bool AllDigits(const char* p, uint64_t ABits)
{
    return (Bits64(DigitBytes(Load32(p)), DigitBytes(Load32(p + 32))) & ABits) == ABits;
}

// The separators of the 64 bytes at p as bits.
DAE_AVX2 inline uint64_t Separators64Avx2(const char* p)
{
    return Bits64(SeparatorBytes(Load32(p)), SeparatorBytes(Load32(p + 32)));
}

// The blocks of 64 bytes from p up to AStop, in the text or a copy of it (AText: where p is in
// the text): 64 bytes past each block and 16 before p can be read. Carry: the byte before p
// is in a token (read already).
struct TFloatBlocks {
    TAppender<Single> Out;
    TOtherFloats Other;
    uint64_t Carry = 0;
    // The document that takes the text's pages back as they are read (see ReadFloats), the
    // text up to Released given back, and where the next step is.
    fmx::TXMLDocument* Release = nullptr;
    const char* Released = nullptr;
    const char* NextRelease = reinterpret_cast<const char*>(UINTPTR_MAX);
    static constexpr size_t ReleaseStep = size_t(4) << 20;

    // The text before AAt, read, goes back to the document; only the look back for a decimal
    // separator would read it again, so that look is made now (the last "." or "," before
    // AAt is what any later token would find there).
    [[gnu::noinline]] void ReleaseBefore(const char* AAt)
    {
        const char* const until = AAt - 64; // the token loads reach 16 bytes back
        if (until > Other.Scanned) {
            // Either may be missing for megabytes (a list of "0 1 0" normals): searched apart.
            const size_t n = size_t(until - Other.Scanned);
            const auto* dot = static_cast<const char*>(memrchr(Other.Scanned, '.', n));
            const auto* comma = static_cast<const char*>(memrchr(Other.Scanned, ',', n));
            if (dot || comma) Other.Separator = !comma || (dot && dot > comma) ? '.' : ',';
            Other.Scanned = until;
        }
        Release->ReleaseText(std::string_view(Released, size_t(until - Released)), 0);
        Released = until;
        NextRelease = until + ReleaseStep;
    }

    DAE_AVX2 void Read(const char* p, const char* AStop, const char* AText)
    {
        const TVectorConstants K;
        TStagedFloats staged;
        uint64_t carry = Carry;
        __m256i low = Load32(p), high = Load32(p + 32);
        uint64_t separators = Bits64(SeparatorBytes(low), SeparatorBytes(high));
        uint64_t points = Bits64(PointBytes(K, low), PointBytes(K, high));
        for (; p < AStop; p += 64, AText += 64) {
            // Only in place (p is in the text), where every token before p has been read.
            if (p >= NextRelease && p == AText) [[unlikely]]
                ReleaseBefore(p);
            low = Load32(p + 64), high = Load32(p + 96);
            const uint64_t nextSeparators = Bits64(SeparatorBytes(low), SeparatorBytes(high));
            const uint64_t nextPoints = Bits64(PointBytes(K, low), PointBytes(K, high));
            const uint64_t inToken = ~separators;
            uint64_t starts = inToken & ~((inToken << 1) | carry);
            carry = inToken >> 63;
            const size_t tokens = size_t(std::popcount(starts));
            // The staged run stays where it is: flushed before the list may move.
            if (staged.Count && size_t(Out.Limit - Out.Out) < tokens) staged.Flush();
            Out.Ensure(tokens);
            Single* out = Out.Out;
            if (starts == inToken && (!carry || (nextSeparators & 1)) && AllDigits(p, inToken)) {
                // Tokens of one digit each ("0 0 1" normals).
                if (staged.Count) staged.Flush();
                for (; starts; starts = _blsr_u64(starts)) *out++ = Single(p[_tzcnt_u64(starts)] - '0');
            } else {
                // Each token's length and point from the bits of this block and the next.
                const uint64_t separatorsAfter = nextSeparators << 1, pointsAfter = nextPoints << 1;
                if (!staged.Count) staged.First = out;
                // The other tokens are only noted here and read after the block's fast ones: a
                // call in this loop would keep its values out of registers.
                const unsigned first = staged.Count, firstOther = staged.OtherCount;
                unsigned count = first, others = firstOther;
                for (; starts; starts = _blsr_u64(starts)) {
                    const unsigned s = unsigned(_tzcnt_u64(starts)), back = 63 - s;
                    // Past 18 bytes the length is taken as 18, which Avx2Float refuses as any longer one.
                    const unsigned length =
                        unsigned(_tzcnt_u64((separators >> s) | (separatorsAfter << back) | uint64_t(1) << 18));
                    const unsigned at = count++;
                    // A digit alone ("0" and "1" of normals and of texture coordinates) is its value.
                    if (length == 1) [[unlikely]]
                        if (const unsigned digit = unsigned(p[s] - '0'); digit < 10) {
                            staged.Mantissas[at] = double(digit), staged.Divisors[at] = 1;
                            continue;
                        }
                    if (!Avx2Float(K, p + s, length, (points >> s) | (pointsAfter << back), staged.Mantissas[at],
                            staged.Divisors[at])) [[unlikely]] {
                        staged.Mantissas[at] = 0, staged.Divisors[at] = 1;
                        staged.OtherAt[others] = uint8_t(at);
                        staged.OtherStart[others++] = uint8_t(s);
                    }
                }
                out += count - first;
                staged.Count = count;
                staged.OtherCount = others;
                for (unsigned k = firstOther; k < others; ++k) {
                    const unsigned s = staged.OtherStart[k], back = 63 - s;
                    const unsigned length = unsigned(_tzcnt_u64((separators >> s) | (separatorsAfter << back)));
                    if (!Avx2ExponentFloat(K, p + s, length, (points >> s) | (pointsAfter << back), staged.Others[k]))
                        staged.Others[k] = Other.Read(AText + s);
                }
                if (staged.Count > TStagedFloats::Room - 32) staged.Flush();
            }
            Out.Out = out;
            separators = nextSeparators;
            points = nextPoints;
        }
        if (staged.Count) staged.Flush();
        Carry = carry;
    }
};

struct TIntBlocks {
    TAppender<Integer> Out;
    std::string_view Text;
    bool BlankControls;
    uint64_t Carry = 0;

    DAE_AVX2 void Read(const char* p, const char* AStop, const char* AText)
    {
        const TVectorConstants K;
        uint64_t carry = Carry;
        uint64_t separators = Separators64Avx2(p);
        for (; p < AStop; p += 64, AText += 64) {
            const uint64_t next = Separators64Avx2(p + 64);
            const uint64_t inToken = ~separators;
            uint64_t starts = inToken & ~((inToken << 1) | carry);
            carry = inToken >> 63;
            Out.Ensure(size_t(std::popcount(starts)));
            Integer* out = Out.Out;
            const uint64_t after = next << 1;
            const auto lengthAt = [&](unsigned s) DAE_AVX2 {
                return unsigned(_tzcnt_u64((separators >> s) | (after << (63 - s))));
            };
            while (starts) {
                const unsigned s = unsigned(_tzcnt_u64(starts));
                const unsigned length = lengthAt(s);
                starts = _blsr_u64(starts);
                // Mostly two indices of up to eight digits each at once; else this one alone.
                if (length <= 8 && starts) {
                    const unsigned s2 = unsigned(_tzcnt_u64(starts));
                    const unsigned length2 = lengthAt(s2);
                    if (length2 <= 8 && Avx2IntPair(K, p + s + length, length, p + s2 + length2, length2, out)) {
                        starts = _blsr_u64(starts);
                        out += 2;
                        continue;
                    }
                }
                if (!Avx2Int(K, p + s, length, *out)) *out = OtherInt(Text, AText + s, BlankControls);
                ++out;
            }
            Out.Out = out;
            separators = next;
        }
        Carry = carry;
    }
};

// AText through ABlocks: the first block and the last ones (under 128 bytes) through a copy
// padded with blanks, the rest in place.
template <class TBlocks> DAE_AVX2 void ReadBlocks(std::string_view AText, TBlocks& ABlocks)
{
    const char* const begin = AText.data();
    const char* const end = begin + AText.size();
    const char* p = begin;
    // Up to two blocks from p through a copy: 16 bytes before them, and one more block.
    const auto copied = [&](size_t ABlockCount) {
        alignas(32) char buffer[16 + 64 * 3];
        std::memset(buffer, ' ', sizeof buffer);
        const size_t before = size_t(std::min<ptrdiff_t>(p - begin, 16));
        const size_t after = size_t(std::min<ptrdiff_t>(end - p, 64 * 3));
        std::memcpy(buffer + 16 - before, p - before, before + after);
        ABlocks.Read(buffer + 16, buffer + 16 + 64 * ABlockCount, p);
        p += 64 * ABlockCount;
    };
    if (end - p <= 128) {
        if (end > p) copied(size_t(end - p + 63) / 64);
        return;
    }
    copied(1);
    const char* const last = end - 128; // whole blocks and one more within the text
    if (p <= last) {
        const char* const stop = p + (last - p) / 64 * 64 + 64;
        ABlocks.Read(p, stop, p);
        p = stop;
    }
    if (end > p) copied(size_t(end - p + 63) / 64);
}

bool HasAvx2()
{
    __builtin_cpu_init();
    // Not every compiler names LZCNT to __builtin_cpu_supports: its CPUID bit (leaf 0x80000001).
    unsigned a = 0, b = 0, c = 0, d = 0;
    const bool lzcnt = __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & (1u << 5)) != 0;
    return lzcnt && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma");
}
bool gUseAvx2 = HasAvx2();
#endif

} // namespace

TSingleArray ReadFloats(std::string_view AText, size_t ACountHint)
{
    TSingleArray result;
    ReadFloats(AText, result, ACountHint);
    return result;
}

namespace {

template <class TList>
void FloatsInto(std::string_view AText, TList& AResult, size_t ACountHint, fmx::TXMLDocument* ARelease = nullptr)
{
    TList& result = AResult;
    Prepare(result, AText, ACountHint);
    const char* const begin = AText.data();
    const char* const end = begin + AText.size();
    TOtherFloats other{begin, end};
#if defined(DAE_NUMBERS_AVX2)
    if (gUseAvx2) {
        TFloatBlocks blocks{TAppender<Single>(result), other};
        if (ARelease) {
            blocks.Release = ARelease;
            blocks.Released = begin;
            blocks.NextRelease = begin + TFloatBlocks::ReleaseStep;
        }
        ReadBlocks(AText, blocks);
        blocks.Out.Finish();
        return;
    }
#endif
    const char* p = begin;
#if defined(__SSE2__)
    // Sixty-four bytes a step: their token starts as bits, each token read on its own, so that
    // finding the next one waits on no token's digits.
    if (end - begin >= 64 + 17) {
        uint64_t carry = 0; // the byte before the block belongs to a token
        for (; end - p >= 64 + 17; p += 64) {
            const uint64_t inToken = ~Separators64(p);
            uint64_t starts = inToken & ~((inToken << 1) | carry);
            carry = inToken >> 63;
            if (!starts) continue;
            // Tokens of one digit each ("0 0 1" normals): their values at once.
            if (starts == inToken && (carry == 0 || IsSeparator(p[64])) && (Digits64(p) & inToken) == inToken) {
                do {
                    result.push_back(Single(p[std::countr_zero(starts)] - '0'));
                    starts &= starts - 1;
                } while (starts);
                continue;
            }
            do {
                const char* const start = p + std::countr_zero(starts);
                starts &= starts - 1;
                double value;
                result.push_back(
                    SixteenByteFloat(begin, start, value) ? static_cast<Single>(value) : other.Read(start));
            } while (starts);
        }
        // Past a token that runs on from the last block (read already).
        if (carry)
            while (p < end && !IsSeparator(*p)) ++p;
    }
#endif
    while (p < end) {
        while (p < end && IsSeparator(*p)) ++p;
        if (p == end) break;
        result.push_back(other.Read(p));
        while (p < end && !IsSeparator(*p)) ++p;
    }
}

} // namespace

void ReadFloats(std::string_view AText, TSingleArray& AResult, size_t ACountHint)
{
    FloatsInto(AText, AResult, ACountHint);
}

void ReadFloats(std::string_view AText, TUnsetSingleArray& AResult, size_t ACountHint, fmx::TXMLDocument* ARelease)
{
    FloatsInto(AText, AResult, ACountHint, ARelease);
}

TIntegerArray ReadInts(std::string_view AText, bool ABlankControls, size_t ACountHint)
{
    TIntegerArray result;
    ReadInts(AText, result, ABlankControls, ACountHint);
    return result;
}

namespace {

template <class TList> void IntsInto(std::string_view AText, TList& AResult, bool ABlankControls, size_t ACountHint)
{
    Prepare(AResult, AText, ACountHint);
#if defined(DAE_NUMBERS_AVX2)
    if (gUseAvx2) {
        TIntBlocks blocks{TAppender<Integer>(AResult), AText, ABlankControls};
        ReadBlocks(AText, blocks);
        blocks.Out.Finish();
        return;
    }
#endif
    const char* p = AText.data();
    const char* const end = p + AText.size();
    while (p < end) {
        while (p < end && IsSeparator(*p)) ++p;
        if (p == end) break;
#if defined(__SSE2__)
        if constexpr (std::endian::native == std::endian::little) {
            // Index after index of up to nine digits with a separator behind: the digits and the
            // next index's start from one classification of sixteen bytes.
            const __m128i one = _mm_set1_epi8(1), last = _mm_set1_epi8(31);
            while (end - p >= 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i less = _mm_sub_epi8(bytes, one);
                const unsigned separators = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(less, last), less)));
                const unsigned digits = unsigned(_mm_movemask_epi8(
                    _mm_cmplt_epi8(_mm_sub_epi8(bytes, _mm_set1_epi8('0' - 128)), _mm_set1_epi8(-118))));
                const int e = std::countr_zero(separators | 0x10000u);
                const unsigned inside = (1u << e) - 1;
                if (e > 9 || (digits & inside) != inside) break;
                uint64_t w;
                std::memcpy(&w, p, 8);
                // The digits' values moved up to the last byte, then pairs, fours and eights.
                const int n = std::min(e, 8);
                uint64_t d = (w - 0x3030303030303030u) << (8 * (8 - n));
                d = ((d & 0x0F0F0F0F0F0F0F0Fu) * 2561) >> 8;
                d = ((d & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
                d = ((d & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
                if (e == 9) d = d * 10 + uint64_t(p[8] - '0');
                AResult.push_back(Integer(d));
                const unsigned following = ~separators & (0xFFFFu << (e + 1)) & 0xFFFFu;
                if (following) {
                    p += std::countr_zero(following);
                } else {
                    for (p += e + 1; p < end && IsSeparator(*p);) ++p;
                    if (p == end) break;
                }
            }
            if (p == end) break;
        }
#endif
        AResult.push_back(OtherInt(AText, p, ABlankControls));
        while (p < end && !IsSeparator(*p)) ++p;
    }
}

} // namespace

void ReadInts(std::string_view AText, TIntegerArray& AResult, bool ABlankControls, size_t ACountHint)
{
    IntsInto(AText, AResult, ABlankControls, ACountHint);
}

void ReadInts(std::string_view AText, TUnsetIntegerArray& AResult, bool ABlankControls, size_t ACountHint)
{
    IntsInto(AText, AResult, ABlankControls, ACountHint);
}

bool UseAvx2NumberLists(bool AUse)
{
#if defined(DAE_NUMBERS_AVX2)
    const bool before = gUseAvx2;
    gUseAvx2 = AUse && HasAvx2();
    return before;
#else
    (void)AUse;
    return false;
#endif
}

size_t CountHint(const fmx::TXMLChildElement& AElement)
{
    int64_t count = 0;
    const auto text = AElement.Attribute("count");
    return text && fmx::ParseIntWord(fmx::TrimBlanks(*text), count) && count > 0 ? size_t(count) : 0;
}

std::string UpperCase(std::string_view AText)
{
    std::string s(AText);
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool ContainsText(std::string_view AText, std::string_view APart)
{
    return AText.find(APart) != std::string_view::npos;
}

std::vector<std::string> SplitWords(std::string_view AText)
{
    std::vector<std::string> words;
    std::string_view word;
    while (fmx::NextWord(AText, word)) words.emplace_back(word);
    return words;
}

std::string_view StripHash(std::string_view AUrl) { return !AUrl.empty() && AUrl[0] == '#' ? AUrl.substr(1) : AUrl; }

bool UrlMatches(std::string_view AUrl, std::string_view AId)
{
    return fmx::SameText(StripHash(AUrl), AId) || fmx::SameText(AUrl, AId);
}

TMatrix3D MatrixFromRowMajor(const Single* AValues)
{
    TMatrix3D m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m(r, c) = AValues[c * 4 + r];
    return m;
}

TMatrix3DArray MatricesFromRowMajor(const TDAEModel& AModel, const TSingleArray& AValues, const std::string& AWhat)
{
    if (AValues.size() % 16 != 0)
        AModel.Fail(AWhat + " holds " + std::to_string(AValues.size()) + " numbers, not whole 4x4 matrices");
    TMatrix3DArray result(AValues.size() / 16);
    for (size_t i = 0; i < result.size(); ++i) result[i] = MatrixFromRowMajor(AValues.data() + 16 * i);
    return result;
}

} // namespace vantrel::dae
