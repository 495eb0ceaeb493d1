/*
 * Builds text from a pattern and a list of variant arguments, and raises internal errors. Format
 * walks the pattern once, copying literal characters; at a specifier it reads the options, takes
 * an argument, converts it by its type letter and pads the result. argIndex carries over between
 * specifiers, so an explicit index also moves the ones that follow. Finite floating values go
 * through the text helpers above Format, and a malformed pattern or an argument of the wrong kind
 * ends in BadFormat, which throws.
 */
#include "framework/core/sysutils.h"

#include "framework/core/numbers.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace fmx {

void InternalError(const std::string& AMessage)
{
#ifndef NDEBUG
    // Printed separately because the assert's own output shows just its literal, not AMessage.
    std::fprintf(stderr, "internal error: %s\n", AMessage.c_str());
    assert(!"internal error");
#endif
    throw EInternalError(AMessage);
}

namespace {

// Being noreturn, it lets the branches that call it go without a break or a fallback value.
[[noreturn]] void BadFormat(std::string_view format)
{
    throw EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

// Puts a comma wherever a multiple of three integer digits is still to come. For "-1234567.50"
// start is 1 and intEnd is 8, so commas follow the 1 and the 4, giving "-1,234,567.50". The sign
// and the fraction are copied as they are.
std::string GroupThousands(const std::string& digits)
{
    // digits: optional '-' then integer part then optional fraction.
    size_t start = (!digits.empty() && digits[0] == '-') ? 1 : 0;
    size_t dot = digits.find('.');
    size_t intEnd = dot == std::string::npos ? digits.size() : dot;
    std::string out = digits.substr(0, start);
    size_t intLen = intEnd - start;
    for (size_t i = 0; i < intLen; ++i) {
        out += digits[start + i];
        size_t remaining = intLen - i - 1;
        // The test for more than zero keeps a comma from following the last integer digit.
        if (remaining > 0 && remaining % 3 == 0) out += ',';
    }
    out += digits.substr(intEnd);
    return out;
}

// Fixed and scientific text come from the invariant number routines, never from the C
// locale's printf.
std::string FixedText(double v, int precision)
{
    // Precision becomes a run of zeros in the pattern: 2 gives "0.00", and 0 gives "0" with no
    // point.
    if (precision > 18) precision = 18;
    return FormatFloat(precision > 0 ? "0." + std::string(static_cast<size_t>(precision), '0') : "0", v);
}

// The platform's %e: "-d.ddd...E+ddd" with precision significant digits (default 15)
// and an exponent of at least three digits.
std::string ScientificText(double v, int precision)
{
    // "%.0e" arrives here as 0, but the digit before the point is always needed.
    if (precision < 1) precision = 1;
    return FloatToStrF(v, TFloatFormat::ffExponent, precision, 3);
}

// The platform's %g: shortest of fixed and scientific for the given significant digits,
// without trailing zeros.
std::string GeneralText(double v, int precision)
{
    // Format passes -1 when the pattern has no precision, which becomes 15 here.
    if (precision <= 0 || precision > 15) precision = 15;
    // Negative zero also compares equal to 0, so it loses its sign.
    if (v == 0) return "0";
    char buf[128];
    // std::to_chars ignores the locale, so the decimal separator is a point everywhere.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
    std::string s(buf, res.ptr);
    for (char& c : s)
        if (c == 'e') c = 'E';
    size_t e = s.find('E');
    if (e != std::string::npos) {
        std::string mant = s.substr(0, e);
        // to_chars writes a sign after the e, so the exponent digits start two places on. They are
        // cut to their significant digits and padded back to at least two: 1e-05 goes from "05" to
        // "5" to "05" and gives "1E-05".
        char sign = s[e + 1];
        std::string exp = s.substr(e + 2);
        while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
        while (exp.size() < 2) exp = "0" + exp;
        return mant + "E" + sign + exp;
    }
    return s;
}

} // namespace

std::string Format(std::string_view format, std::initializer_list<TVarRec> args)
{
    // Pointers give indexed access without copying the variants; the arguments outlive the call.
    std::vector<const TVarRec*> list;
    list.reserve(args.size());
    for (const TVarRec& a : args) list.push_back(&a);

    std::string out;
    out.reserve(format.size() + 16 * list.size());
    size_t argIndex = 0;
    size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        if (i >= format.size()) BadFormat(format);
        if (format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Returns false and leaves value alone when there is no number, so callers can preset a
        // default.
        auto readNumber = [&](int& value) -> bool {
            if (i < format.size() && format[i] == '*') {
                ++i;
                if (argIndex >= list.size()) BadFormat(format);
                const auto& v = list[argIndex++]->Get();
                if (auto p = std::get_if<int64_t>(&v))
                    value = static_cast<int>(*p);
                else if (auto q = std::get_if<uint64_t>(&v))
                    value = static_cast<int>(*q);
                else
                    BadFormat(format);
                return true;
            }
            size_t start = i;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
            if (i == start) return false;
            std::from_chars(format.data() + start, format.data() + i, value);
            return true;
        };
        // Optional "index:".
        {
            // Digits are an index only if a colon follows; otherwise they are read again as the
            // width. In "%1:s %s" the first specifier takes argument 1, counted from zero, and the
            // second takes argument 2.
            size_t save = i;
            int index = 0;
            if (readNumber(index) && i < format.size() && format[i] == ':') {
                argIndex = static_cast<size_t>(index);
                ++i;
            } else {
                i = save;
            }
        }
        bool left = false;
        if (i < format.size() && format[i] == '-') {
            left = true;
            ++i;
        }
        int width = -1;
        readNumber(width);
        int precision = -1;
        if (i < format.size() && format[i] == '.') {
            ++i;
            // A bare point means precision 0, unlike a missing one, which stays -1: "%.s" gives
            // empty text while "%s" gives all of it.
            precision = 0;
            readNumber(precision);
        }
        if (i >= format.size()) BadFormat(format);
        char type = static_cast<char>(format[i] | 0x20); // lower case
        ++i;
        // Also catches an explicit index past the end. Surplus arguments raise no error.
        if (argIndex >= list.size()) BadFormat(format);
        const TVarRec::Value& v = list[argIndex++]->Get();

        std::string text;
        switch (type) {
        case 'd':
        case 'u': {
            bool neg = false;
            uint64_t mag = 0;
            if (auto p = std::get_if<int64_t>(&v)) {
                if (type == 'u')
                    mag = static_cast<uint32_t>(*p);
                else {
                    neg = *p < 0;
                    // Negating as unsigned handles the lowest int64_t, whose magnitude,
                    // 9223372036854775808, does not fit the signed type.
                    mag = neg ? 0 - static_cast<uint64_t>(*p) : static_cast<uint64_t>(*p);
                }
            } else if (auto q = std::get_if<uint64_t>(&v)) {
                mag = *q;
            } else {
                BadFormat(format);
            }
            text = std::to_string(mag);
            if (precision > 0 && static_cast<int>(text.size()) < precision)
                text.insert(0, static_cast<size_t>(precision) - text.size(), '0');
            // The sign goes on after the zeros and is not counted in the precision: "%.5d" of -42
            // gives "-00042".
            if (neg) text.insert(0, "-");
            break;
        }
        case 'x': {
            uint64_t mag = 0;
            if (auto p = std::get_if<int64_t>(&v))
                mag = static_cast<uint64_t>(*p);
            else if (auto q = std::get_if<uint64_t>(&v))
                mag = *q;
            else
                BadFormat(format);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(mag));
            text = buf;
            if (precision > 0 && static_cast<int>(text.size()) < precision)
                text.insert(0, static_cast<size_t>(precision) - text.size(), '0');
            break;
        }
        case 'e':
        case 'f':
        case 'g':
        case 'n':
        case 'm': {
            double d = 0;
            if (auto p = std::get_if<double>(&v))
                d = *p;
            else
                BadFormat(format); // the platform does not format integers with %f
            // NaN and infinity are settled here, so grouping, the currency sign and precision
            // never apply to them, though width still does.
            if (std::isnan(d)) {
                text = "NAN";
                break;
            }
            if (std::isinf(d)) {
                text = d > 0 ? "INF" : "-INF";
                break;
            }
            if (type == 'e')
                text = ScientificText(d, precision < 0 ? 15 : precision);
            else if (type == 'f')
                text = FixedText(d, precision < 0 ? 2 : precision);
            else if (type == 'g')
                text = GeneralText(d, precision);
            else if (type == 'n')
                text = GroupThousands(FixedText(d, precision < 0 ? 2 : precision));
            else
                text = "$" + GroupThousands(FixedText(d, precision < 0 ? 2 : precision));
            break;
        }
        case 's': {
            if (auto p = std::get_if<std::string>(&v))
                text = *p;
            else
                BadFormat(format);
            // Precision is an upper limit for strings, counted in bytes: "%.3s" of "abcdef" gives
            // "abc".
            if (precision >= 0 && static_cast<size_t>(precision) < text.size())
                text.resize(static_cast<size_t>(precision));
            break;
        }
        case 'p': {
            uintptr_t ptr = 0;
            if (auto p = std::get_if<const void*>(&v))
                ptr = reinterpret_cast<uintptr_t>(*p);
            else if (auto q = std::get_if<int64_t>(&v))
                ptr = static_cast<uintptr_t>(*q);
            else if (auto r = std::get_if<uint64_t>(&v))
                ptr = static_cast<uintptr_t>(*r);
            else
                BadFormat(format);
            char buf[32];
            // Pointers are zero-filled to 16 hex digits whatever the precision.
            std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(ptr));
            text = buf;
            break;
        }
        default: BadFormat(format);
        }
        // Width is a minimum and never cuts text. With 42, "%5d" puts three spaces before it and
        // "%-5d" puts them after.
        if (width > 0 && static_cast<int>(text.size()) < width) {
            size_t pad = static_cast<size_t>(width) - text.size();
            if (left)
                text.append(pad, ' ');
            else
                text.insert(0, pad, ' ');
        }
        out += text;
    }
    return out;
}

} // namespace fmx
