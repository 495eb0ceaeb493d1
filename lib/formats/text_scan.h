#pragma once
// Numbers of text formats read where they stand in a buffer, for readers that walk their bytes
// themselves.

#include <bit>
#include <cstdint>
#include <cstring>

namespace vantrel {

// The digits at p, up to eight, as a number (AValue); returns how many. Eight at a time from a
// word of the bytes: the first byte that is no digit ends them (the bytes before it are digits,
// so nothing borrows into it), and they are summed as the low bytes of a word of zeros.
[[gnu::always_inline]] inline unsigned ScanDigits(const char* p, const char* e, uint64_t& AValue)
{
    if (e - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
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

// A short decimal at p as fmx::ParseFloatWord reads one, bit for bit (the same digits, scale and
// one rounding), which p moves past; false for every other form, which the word parser decides.
// The float it gives is also the float nearest the correctly rounded double of the text (the
// margin keeps it off the halfway points), so it stands for a double parse rounded to float too.
[[gnu::always_inline]] inline bool ScanShortFloat(const char*& AAt, const char* e, float& AValue)
{
    static constexpr double Pow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14,
        1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    static constexpr double NegPow10[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10, 1e-11,
        1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};
    const auto digit = [](char c) { return static_cast<unsigned>(c - '0') < 10; };
    const char* p = AAt;
    const bool negative = p != e && *p == '-';
    if (negative) ++p;
    uint64_t m = 0;
    int digits = 0, scale = 0;
    bool any = false;
    static constexpr uint64_t Scale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    // At most 19 digits, leading zeros aside.
    const auto digitRun = [&](int AStep) __attribute__((always_inline))
    {
        for (;;) {
            uint64_t v = 0;
            const unsigned n = ScanDigits(p, e, v);
            if (n == 0) return true;
            if (digits + int(n) > 19) return false;
            m = m * Scale[n] + v;
            digits += int(n);
            scale += AStep * int(n);
            p += n;
            any = true;
            if (n < 8) return true;
        }
    };
    for (; p != e && *p == '0'; ++p) any = true;
    if (!digitRun(0)) return false;
    if (p != e && *p == '.') {
        ++p;
        if (m == 0)
            for (; p != e && *p == '0'; ++p, --scale) any = true;
        if (!digitRun(-1)) return false;
    }
    if (!any) return false;
    if (p != e && (*p | 32) == 'e') {
        ++p;
        const bool down = p != e && *p == '-';
        if (p != e && (*p == '-' || *p == '+')) ++p;
        int x = 0, n = 0;
        for (; p != e && digit(*p); ++p) {
            if (++n > 4) return false;
            x = x * 10 + (*p - '0');
        }
        if (n == 0) return false;
        scale += down ? -x : x;
    }
    if (m == 0) {
        AValue = negative ? -0.0f : 0.0f;
    } else {
        if (m > (uint64_t{1} << 53) || scale < -22 || scale > 22) return false;
        const double d = static_cast<double>(m) * (scale < 0 ? NegPow10[-scale] : Pow10[scale]);
        // Within the error of the negative powers of the halfway point between two floats: the
        // word parser decides.
        constexpr uint64_t Dropped = (uint64_t{1} << 29) - 1, Halfway = uint64_t{1} << 28, Margin = 8;
        if ((std::bit_cast<uint64_t>(d) & Dropped) - (Halfway - Margin) <= 2 * Margin) return false;
        AValue = static_cast<float>(negative ? -d : d);
    }
    AAt = p;
    return true;
}

} // namespace vantrel
