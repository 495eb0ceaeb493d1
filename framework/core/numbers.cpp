/*
 * Turns floating point and integer values into text and back, rounding on decimal digits so that
 * results follow the platform's decimal form. On the way out a double becomes a TDecimal, is
 * rounded there, split into integer and fraction digits, and laid out in general, fixed or
 * exponent form or by a parsed FormatFloat pattern. On the way in, one float parser and one
 * integer template do the reading, and the raising, Try and Def functions wrap them. Between calls
 * only the invariant settings and, per thread, the last parsed pattern are kept. Conversion of
 * doubles to int64 shares one range check.
 */
#include "framework/core/numbers.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "framework/core/sysutils.h"

namespace fmx {

const TFormatSettings& TFormatSettings::Invariant()
{
    // Built on first use and alive until the program ends, so callers may hold the reference. It
    // is const because all threads share it.
    static const TFormatSettings settings{};
    return settings;
}

namespace {

// value = (Negative ? -1 : 1) * 0.Digits * 10^Exponent; Digits has no trailing zeros and
// is empty for zero.
struct TDecimal {
    // Taken from the sign bit, so it is also set for -0.0 and stays set when rounding empties
    // Digits; whoever writes a minus has to check Digits too.
    bool Negative = false;
    std::string Digits;
    // Position of the decimal point relative to the start of Digits: 1234.5 is "12345" with 4, and
    // 0.005 is "5" with -2.
    int Exponent = 0;
};

// The value correctly rounded to at most `precision` significant digits.
TDecimal ToDecimal(double value, int precision)
{
    TDecimal d;
    d.Negative = std::signbit(value);
    // Zero has no first significant digit, so it leaves early with empty Digits and Exponent 0.
    if (value == 0) return d;
    if (precision < 1) precision = 1;
    // 17 significant digits are enough to tell any two doubles apart; the bound also keeps the
    // text well within buf.
    if (precision > 17) precision = 17;
    char buf[64];
    // Scientific form puts one digit before the point, hence precision - 1 after it. With
    // precision 15, 1234.5 comes out as 1.23450000000000e+03.
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, precision - 1);
    std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
    size_t e = s.find('e');
    for (size_t i = 0; i < e; ++i)
        if (s[i] != '.') d.Digits += s[i];
    int exp10 = 0;
    std::string_view expText = s.substr(e + 1);
    // from_chars takes a minus but no plus, so the '+' must go or the exponent would stay 0.
    if (!expText.empty() && expText[0] == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
    // The point moves from behind the first digit to before it, which adds one: 1.2345e3 becomes
    // 0.12345 with Exponent 4.
    d.Exponent = exp10 + 1;
    while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
    return d;
}

// Rounds to `decimals` digits after the point, halves away from zero (the digits are
// already decimal, so this is the platform's rounding of its decimal form).
void RoundAt(TDecimal& d, int decimals)
{
    // Number of leading digits that survive. For 9.99 ("999", Exponent 1) and one decimal it is 2.
    long keep = static_cast<long>(d.Exponent) + decimals;
    if (d.Digits.empty()) return;
    // The first digit lies at least one place beyond the rounding position, so the value is below
    // a tenth of the last unit and cannot round up. At keep == 0 it still can: 0.5 to no decimals
    // gives 1.
    if (keep < 0) {
        d.Digits.clear();
        return;
    }
    if (keep >= static_cast<long>(d.Digits.size())) return;
    bool up = d.Digits[static_cast<size_t>(keep)] >= '5';
    d.Digits.resize(static_cast<size_t>(keep));
    if (up) {
        // Carry to the left through the nines. If none is left to raise, a new leading 1 shifts
        // the point: "99" turns into "100" and Exponent 1 into 2, so 9.99 reads 10.0. With keep ==
        // 0 the loop is skipped and the 1 becomes the only digit.
        long i = keep - 1;
        while (i >= 0 && d.Digits[static_cast<size_t>(i)] == '9') {
            d.Digits[static_cast<size_t>(i)] = '0';
            --i;
        }
        if (i < 0) {
            d.Digits.insert(d.Digits.begin(), '1');
            ++d.Exponent;
        } else {
            ++d.Digits[static_cast<size_t>(i)];
        }
    }
    while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
}

// The platform's digits: the 15-digit decimal form, then rounded half away from zero to
// `precision` significant digits.
TDecimal ToDecimalSig(double value, int precision)
{
    // Going through 15 digits first hides the binary error: 2.675 is stored slightly below that
    // value, but its 15-digit form is exactly 2.675, so three significant digits give 2.68 and not
    // 2.67.
    TDecimal d = ToDecimal(value, 15);
    // precision - Exponent decimals makes RoundAt keep exactly precision digits, wherever the
    // point is.
    if (!d.Digits.empty() && precision < 15) RoundAt(d, precision - d.Exponent);
    return d;
}

// Integer digits (empty when the integer part is zero) and exactly `decimals` fraction digits.
void SplitFixed(const TDecimal& d, int decimals, std::string& intPart, std::string& fracPart)
{
    intPart.clear();
    fracPart.clear();
    int n = static_cast<int>(d.Digits.size());
    // Positions past the stored digits are the trailing zeros that ToDecimal dropped, so they are
    // written back: "12" with Exponent 4 gives "1200".
    if (d.Exponent > 0) {
        for (int i = 0; i < d.Exponent; ++i) intPart += i < n ? d.Digits[static_cast<size_t>(i)] : '0';
    }
    // Digits beyond decimals are cut off, not rounded, so callers round first. A negative position
    // is a zero between the point and the first digit: 0.005 ("5", Exponent -2) with three
    // decimals gives "005".
    for (int k = 0; k < decimals; ++k) {
        int pos = d.Exponent + k; // index into Digits
        fracPart += (pos >= 0 && pos < n) ? d.Digits[static_cast<size_t>(pos)] : '0';
    }
}

std::string Group(const std::string& intPart, char sep)
{
    std::string out;
    size_t n = intPart.size();
    for (size_t i = 0; i < n; ++i) {
        out += intPart[i];
        size_t remaining = n - i - 1;
        // A separator follows a digit when the count of digits still to come is a multiple of
        // three: 1234567 breaks after 1 and after 4. A zero character as sep turns grouping off.
        if (sep && remaining > 0 && remaining % 3 == 0) out += sep;
    }
    return out;
}

// For infinities and NaN only: a finite negative value or zero would come out as "-INF", so
// callers test isfinite first.
std::string SpecialText(double value)
{
    if (std::isnan(value)) return "NAN";
    return value > 0 ? "INF" : "-INF";
}

// Shortest general form, switching to an exponent for very large or small values. An exponent has
// neither plus sign nor padding, as in 1E15.
std::string GeneralText(double value, int precision, const TFormatSettings& fs)
{
    if (!std::isfinite(value)) return SpecialText(value);
    // A precision out of range means the full 15 digits, not the nearest bound.
    if (precision < 1 || precision > 15) precision = 15;
    TDecimal d = ToDecimalSig(value, precision);
    // Tested before the sign is looked at, so -0.0 reads "0".
    if (d.Digits.empty()) return "0";
    std::string out = d.Negative ? "-" : "";
    int n = static_cast<int>(d.Digits.size());
    // Plain notation covers Exponent -3 up to precision: 0.0001 (Exponent -3) stays plain, 0.00001
    // becomes 1E-5. At precision 15, 1E14 is still written out and 1E15 is not.
    if (d.Exponent > precision || d.Exponent < -3) {
        out += d.Digits[0];
        if (n > 1) {
            out += fs.DecimalSeparator;
            out.append(d.Digits, 1, std::string::npos);
        }
        out += 'E';
        int e = d.Exponent - 1;
        if (e < 0) out += '-';
        out += std::to_string(e < 0 ? -e : e);
        return out;
    }
    // No integer digits: -Exponent zeros stand between the point and the first digit, so "1" with
    // -3 gives 0.0001.
    if (d.Exponent <= 0) {
        out += '0';
        out += fs.DecimalSeparator;
        out.append(static_cast<size_t>(-d.Exponent), '0');
        out += d.Digits;
        return out;
    }
    for (int i = 0; i < d.Exponent; ++i) out += i < n ? d.Digits[static_cast<size_t>(i)] : '0';
    if (n > d.Exponent) {
        out += fs.DecimalSeparator;
        out.append(d.Digits, static_cast<size_t>(d.Exponent), std::string::npos);
    }
    return out;
}

// One section of a FormatFloat pattern.
struct TSection {
    std::string Prefix, Suffix; // literal text around the number
    // FormatFloat also stores -1 here to mark an empty section that falls back to the first one;
    // parsing itself never gives a negative count.
    int IntPlaceholders = 0;    // '0' and '#' before the point
    // "#,##0" requires 1 digit, "0##" requires 3: a '#' after a '0' counts as required too.
    int IntRequired = 0;        // placeholders from the first '0' on
    // "0.0#" requires one and allows two decimals; "0.#0" requires both.
    int FracRequired = 0;       // up to the last '0' after the point
    int FracMax = 0;            // all placeholders after the point
    bool Thousands = false;
    bool Scientific = false;
    bool ExpAlwaysSign = false;
    int ExpDigits = 0;
    char ExpChar = 'E';
};

// Cuts the pattern at semicolons outside quotes, into at least one and at most three sections. The
// quotes are left in, because ParseSection needs them to tell literal text from placeholders.
std::vector<std::string> SplitSections(std::string_view format)
{
    std::vector<std::string> parts(1);
    char quote = 0;
    for (char c : format) {
        if (quote) {
            if (c == quote) quote = 0;
            parts.back() += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            parts.back() += c;
        } else if (c == ';') {
            // A third semicolon ends the pattern; whatever follows it is ignored.
            if (parts.size() == 3) break;
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// Reads one section from left to right. Literal text goes to Prefix until the first placeholder or
// point, and to Suffix from then on.
TSection ParseSection(const std::string& text)
{
    TSection s;
    bool afterPoint = false, seenPlaceholder = false, seenZeroInt = false;
    std::string pendingLiteral; // literal text met after the first placeholder
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        auto literal = [&](const std::string& t) {
            if (seenPlaceholder)
                pendingLiteral += t;
            else
                s.Prefix += t;
        };
        if (c == '"' || c == '\'') {
            size_t close = text.find(c, i + 1);
            // An unclosed quote runs to the end of the section.
            if (close == std::string::npos) close = text.size();
            literal(text.substr(i + 1, close - i - 1));
            i = close;
        } else if (c == '0' || c == '#') {
            seenPlaceholder = true;
            if (!afterPoint) {
                ++s.IntPlaceholders;
                // Set before the test below, so that the first '0' itself is counted as required.
                if (c == '0') seenZeroInt = true;
                if (seenZeroInt) ++s.IntRequired;
            } else {
                ++s.FracMax;
                if (c == '0') s.FracRequired = s.FracMax;
            }
        } else if (c == '.' && !afterPoint && !s.Scientific) {
            afterPoint = true;
            seenPlaceholder = true;
        } else if (c == ',' && !s.Scientific) {
            // Where the comma stands among the integer placeholders makes no difference; after the
            // point it is dropped.
            if (!afterPoint) s.Thousands = true;
        } else if ((c == 'E' || c == 'e') && i + 1 < text.size() && (text[i + 1] == '+' || text[i + 1] == '-') &&
            seenPlaceholder) {
            s.Scientific = true;
            s.ExpChar = c;
            s.ExpAlwaysSign = text[i + 1] == '+';
            i += 2;
            while (i < text.size() && text[i] == '0') {
                ++s.ExpDigits;
                ++i;
            }
            // The loop stopped on the first character after the zeros; stepping back makes the for
            // loop's own increment land on it.
            --i;
        } else {
            literal(std::string(1, c));
        }
    }
    s.Suffix = pendingLiteral;
    return s;
}

// Writes magnitude (never negative) by one section. isZero reports whether the rounded number is
// zero, which suppresses the minus and lets FormatFloat pick the zero section: -0.001 with "0.00"
// gives "0.00".
std::string FormatSection(const TSection& s, double magnitude, bool withSign, bool& isZero, const TFormatSettings& fs)
{
    std::string number;
    if (s.Scientific) {
        int sig = s.IntPlaceholders + s.FracMax;
        if (sig < 1) sig = 1;
        TDecimal d = ToDecimal(magnitude, 15);
        int intDigits = s.IntPlaceholders > 0 ? s.IntPlaceholders : 1;
        int exponent = 0;
        if (!d.Digits.empty()) {
            // Round to `sig` significant digits in the decimal form.
            TDecimal r = d;
            RoundAt(r, sig - r.Exponent);
            // Taken after rounding, which may have added a digit. For 12345 and "0.00E+00", three
            // digits "123" remain with Exponent 5, giving 1.23E+04; 9.999 rounds to "1" with
            // Exponent 2, giving 1.00E+01.
            exponent = r.Exponent - intDigits;
            r.Exponent = intDigits;
            d = r;
        }
        isZero = d.Digits.empty();
        std::string ip, fp;
        SplitFixed(d, s.FracMax, ip, fp);
        while (static_cast<int>(fp.size()) > s.FracRequired && fp.back() == '0') fp.pop_back();
        if (ip.empty()) ip = "0";
        number = ip;
        if (!fp.empty()) number += fs.DecimalSeparator + fp;
        number += s.ExpChar;
        if (exponent < 0)
            number += '-';
        else if (s.ExpAlwaysSign)
            number += '+';
        std::string e = std::to_string(exponent < 0 ? -exponent : exponent);
        // The zeros in the pattern are a minimum width; a longer exponent is written in full.
        if (static_cast<int>(e.size()) < s.ExpDigits) e.insert(0, static_cast<size_t>(s.ExpDigits) - e.size(), '0');
        number += e;
    } else {
        TDecimal d = ToDecimal(magnitude, 15);
        RoundAt(d, s.FracMax);
        isZero = d.Digits.empty();
        std::string ip, fp;
        SplitFixed(d, s.FracMax, ip, fp);
        while (static_cast<int>(fp.size()) > s.FracRequired && fp.back() == '0') fp.pop_back();
        // Without required digits the integer part may stay empty: 0.5 with "#.##" gives ".5", and
        // 0 with "#" gives no digits at all. An integer part longer than the pattern is never cut.
        if (static_cast<int>(ip.size()) < s.IntRequired)
            ip.insert(0, static_cast<size_t>(s.IntRequired) - ip.size(), '0');
        // Grouping comes after the padding, so filled-in zeros are grouped as well: 5 with "0,000"
        // gives "0,005" when the separator is a comma.
        if (s.Thousands) ip = Group(ip, fs.ThousandSeparator);
        number = ip;
        if (!fp.empty()) number += fs.DecimalSeparator + fp;
    }
    if (s.Prefix.empty() && s.Suffix.empty() && !(withSign && !isZero)) return number;
    std::string out;
    out.reserve(s.Prefix.size() + number.size() + s.Suffix.size() + 1);
    out += s.Prefix;
    if (withSign && !isZero) out += '-';
    out += number;
    out += s.Suffix;
    return out;
}

} // namespace

std::string FloatToStr(double value) { return GeneralText(value, 15, TFormatSettings::Invariant()); }
std::string FloatToStr(double value, const TFormatSettings& settings) { return GeneralText(value, 15, settings); }

std::string FormatFloat(std::string_view format, double value)
{
    return FormatFloat(format, value, TFormatSettings::Invariant());
}

std::string FormatFloat(std::string_view format, double value, const TFormatSettings& fs)
{
    // NaN and infinities have no digits to lay out, so the pattern, with its literals, is not used
    // for them.
    if (!std::isfinite(value)) return SpecialText(value);
    if (format.empty()) return GeneralText(value, 15, fs);
    // Callers write long runs of numbers with one pattern: keep the last one parsed.
    struct TParsed {
        std::string Format;
        std::vector<TSection> Sections;
    };
    // One per thread, so no lock is needed. SplitSections returns at least one part, so empty
    // Sections can only mean that nothing has been parsed yet.
    thread_local TParsed cache;
    if (cache.Sections.empty() || cache.Format != format) {
        cache.Format.assign(format);
        cache.Sections.clear();
        for (const auto& part : SplitSections(format)) cache.Sections.push_back(ParseSection(part));
        // An empty negative or zero section falls back to the positive one.
        std::vector<std::string> parts = SplitSections(format);
        // Starts at 1, since the first section has nothing to fall back to.
        for (size_t i = 1; i < parts.size(); ++i)
            if (parts[i].empty()) cache.Sections[i].IntPlaceholders = -1; // marks "use section 0"
    }
    const auto& sections = cache.Sections;
    bool negative = value < 0;
    // A negative section writes its own sign, so the automatic minus is left out: -1.5 with
    // "0.00;(0.00)" gives "(1.50)".
    bool useNegative = negative && sections.size() > 1 && sections[1].IntPlaceholders >= 0;
    const TSection& chosen = useNegative ? sections[1] : sections[0];
    bool isZero = false;
    std::string text = FormatSection(chosen, std::fabs(value), negative && !useNegative, isZero, fs);
    // Decided on the rounded result, not on value: 0.001 with "0.00;;'nil'" first comes out as
    // "0.00", is reported as zero and is then replaced by "nil".
    if (isZero && sections.size() > 2 && sections[2].IntPlaceholders >= 0) {
        bool dummy = false;
        text = FormatSection(sections[2], 0.0, false, dummy, fs);
    }
    return text;
}

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits)
{
    const TFormatSettings& fs = TFormatSettings::Invariant();
    if (!std::isfinite(value)) return SpecialText(value);
    if (precision < 1 || precision > 15) precision = 15;
    if (digits < 0) digits = 0;
    if (digits > 18) digits = 18;
    switch (format) {
    case TFloatFormat::ffGeneral: return GeneralText(value, precision, fs);
    case TFloatFormat::ffExponent: {
        TDecimal d = ToDecimalSig(value, precision);
        std::string m = d.Digits;
        // Digits holds at most precision characters here, so this only pads; for zero it supplies
        // the whole mantissa.
        m.resize(static_cast<size_t>(precision), '0');
        int e = d.Digits.empty() ? 0 : d.Exponent - 1;
        std::string out = (d.Negative && !d.Digits.empty()) ? "-" : "";
        out += m[0];
        if (precision > 1) out += fs.DecimalSeparator + m.substr(1);
        out += 'E';
        out += e < 0 ? '-' : '+';
        std::string et = std::to_string(e < 0 ? -e : e);
        // For ffExponent, digits is the minimum width of the exponent: 12345 with precision 3 and
        // digits 2 gives 1.23E+04.
        if (static_cast<int>(et.size()) < digits) et.insert(0, static_cast<size_t>(digits) - et.size(), '0');
        return out + et;
    }
    case TFloatFormat::ffFixed:
    case TFloatFormat::ffNumber:
    case TFloatFormat::ffCurrency: {
        TDecimal d = ToDecimalSig(value, precision);
        // More integer digits than precision can vouch for would need made-up zeros, so the
        // exponent form takes over: 12345 with precision 3 gives 1.23E+4.
        if (d.Exponent > precision) return FloatToStrF(value, TFloatFormat::ffExponent, precision, 0);
        RoundAt(d, digits);
        std::string ip, fp;
        SplitFixed(d, digits, ip, fp);
        if (ip.empty()) ip = "0";
        if (format != TFloatFormat::ffFixed) ip = Group(ip, fs.ThousandSeparator);
        // The sign is decided after rounding, so -0.004 with two digits reads 0.00. In currency it
        // stands before the dollar sign.
        std::string out = (d.Negative && !d.Digits.empty()) ? "-" : "";
        if (format == TFloatFormat::ffCurrency) out += '$';
        out += ip;
        if (digits > 0) out += fs.DecimalSeparator + fp;
        return out;
    }
    }
    // Reached only if format matches none of the cases, as each of them returns.
    return GeneralText(value, precision, fs);
}

// ---------------------------------------------------------------- parsing

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the whole text, blanks at both ends aside, as one number; value is written only on
// success. Letters in "inf", "nan" and the exponent may be in either case.
bool ParseFloat(std::string_view text, double& value, const TFormatSettings& fs)
{
    size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    std::string_view t = text.substr(b, e - b);
    if (t.empty()) return false;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return false;
    // Setting bit 0x20 turns upper case letters into lower case, so b has to be given in lower
    // case.
    auto same = [](std::string_view a, const char* b) {
        if (a.size() != std::strlen(b)) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if ((a[i] | 0x20) != b[i]) return false;
        return true;
    };
    if (same(t, "inf")) {
        value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (same(t, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    // Check the shape ourselves: from_chars would also take "inf", "nan" and hex forms.
    std::string buf;
    // buf collects a checked copy with '.' as the point, the only one from_chars knows, whatever
    // separator the settings use.
    buf.reserve(t.size());
    size_t i = 0;
    size_t mantDigits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        buf += t[i++];
        ++mantDigits;
    }
    if (i < t.size() && t[i] == fs.DecimalSeparator) {
        buf += '.';
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            buf += t[i++];
            ++mantDigits;
        }
    }
    // Digits may be missing on one side of the point but not on both: "5." and ".5" pass, "." does
    // not.
    if (mantDigits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        buf += 'e';
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            buf += t[i++];
        }
        size_t expDigits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            buf += t[i++];
            ++expDigits;
        }
        if (expDigits == 0) return false;
    }
    if (i != t.size()) return false;
    double v = 0;
    auto res = std::from_chars(buf.data(), buf.data() + buf.size(), v);
    if (res.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is not a value. Which one it is follows from
        // the decimal exponent of the first significant digit.
        long lead = 0; // position of the first non-zero digit relative to the point
        bool seenPoint = false, found = false;
        long intCount = 0, fracZeros = 0;
        for (char c : buf) {
            if (c == 'e') break;
            if (c == '.') {
                seenPoint = true;
                continue;
            }
            if (!found && c == '0') {
                if (seenPoint) ++fracZeros;
                continue;
            }
            if (!found) found = true;
            if (!seenPoint) ++intCount;
        }
        // For 12.5 lead is 2, for 0.001 it is -2; leading integer zeros do not count.
        lead = intCount > 0 ? intCount : -fracZeros;
        long expValue = 0;
        size_t e = buf.find('e');
        if (e != std::string::npos) {
            std::string_view ex(buf.data() + e + 1, buf.size() - e - 1);
            bool neg = !ex.empty() && ex[0] == '-';
            if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
            // Stops growing once above 100000, so an absurdly long exponent cannot overflow; its
            // sign and rough size are all that matters here.
            for (char c : ex) expValue = expValue > 100000 ? expValue : expValue * 10 + (c - '0');
            if (neg) expValue = -expValue;
        }
        // Out-of-range values lie far from 1 on either side, so the sign of the sum is enough:
        // 1e400 gives 401 and is refused, 0.001e-400 gives -402 and reads as zero.
        if (lead + expValue > 0) return false;
        v = 0;
    } else if (res.ec != std::errc() || res.ptr != buf.data() + buf.size()) {
        return false;
    }
    value = negative ? -v : v;
    return true;
}

// Accepts leading spaces, a sign, then decimal digits or hexadecimal ones after '$' or 0x; "-$10"
// is -16. Trailing characters, blanks included, make it fail, and value is then left as it was.
template <class T> bool ParseInt(std::string_view text, T& value)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size()) return false;
    uint64_t mag = 0;
    // Read as an unsigned 64-bit magnitude, so a second sign is refused and the range of T can be
    // checked afterwards.
    auto res = std::from_chars(text.data() + i, text.data() + text.size(), mag, base);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return false;
    using U = std::make_unsigned_t<T>;
    // The negative side reaches one further: for int32_t, -2147483648 passes while 2147483648 does
    // not.
    uint64_t limit = negative ? static_cast<uint64_t>(static_cast<U>(std::numeric_limits<T>::max())) + 1
                              : static_cast<uint64_t>(std::numeric_limits<T>::max());
    if (mag > limit) return false;
    // Negated in the unsigned type, because the smallest value of T has no positive counterpart to
    // negate.
    value = negative ? static_cast<T>(0 - static_cast<U>(mag)) : static_cast<T>(mag);
    return true;
}

[[noreturn]] void BadFloat(std::string_view text)
{
    throw EConvertError(Format("'%s' is not a valid floating point value", {std::string(text)}));
}

[[noreturn]] void BadInt(std::string_view text)
{
    throw EConvertError(Format("'%s' is not a valid integer value", {std::string(text)}));
}

} // namespace

double StrToFloat(std::string_view text) { return StrToFloat(text, TFormatSettings::Invariant()); }

// Overflowing text such as 1e400 raises EConvertError like malformed text, while an underflowing
// 1e-400 gives 0.
double StrToFloat(std::string_view text, const TFormatSettings& settings)
{
    double v = 0;
    if (!ParseFloat(text, v, settings)) BadFloat(text);
    return v;
}

bool TryStrToFloat(std::string_view text, double& value)
{
    return ParseFloat(text, value, TFormatSettings::Invariant());
}

bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings)
{
    return ParseFloat(text, value, settings);
}

bool TryStrToFloat(std::string_view text, float& value)
{
    double d = 0;
    if (!ParseFloat(text, d, TFormatSettings::Invariant())) return false;
    // Refuses finite numbers that a float cannot hold, such as 1e39; infinity and NaN pass through
    // to the cast.
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return false;
    value = static_cast<float>(d);
    return true;
}

double StrToFloatDef(std::string_view text, double defaultValue)
{
    double v = 0;
    return ParseFloat(text, v, TFormatSettings::Invariant()) ? v : defaultValue;
}

// For token readers that bring their own decimal separator: text that is no number gives 0 instead
// of an error.
float ParseFloatToken(std::string_view token, char decimalSeparator)
{
    TFormatSettings settings = TFormatSettings::Invariant();
    settings.DecimalSeparator = decimalSeparator;
    double value = 0;
    if (TryStrToFloat(token, value, settings)) return static_cast<float>(value);
    if (token == "nan" || token == "-nan") return std::numeric_limits<float>::quiet_NaN();
    return 0.0f;
}

int32_t StrToInt(std::string_view text)
{
    int32_t v = 0;
    if (!ParseInt(text, v)) BadInt(text);
    return v;
}

int64_t StrToInt64(std::string_view text)
{
    int64_t v = 0;
    if (!ParseInt(text, v)) BadInt(text);
    return v;
}

bool TryStrToInt(std::string_view text, int32_t& value) { return ParseInt(text, value); }
bool TryStrToInt64(std::string_view text, int64_t& value) { return ParseInt(text, value); }

int32_t StrToIntDef(std::string_view text, int32_t defaultValue)
{
    int32_t v = 0;
    return ParseInt(text, v) ? v : defaultValue;
}

std::string IntToStr(int64_t value)
{
    // 24 characters hold the longest case, the 20 of -9223372036854775808, so the result of
    // to_chars needs no check.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

std::string UIntToStr(uint64_t value)
{
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

// digits is a minimum width: 255 with 4 gives 00FF, while a longer number keeps all its digits. A
// negative argument arrives as its 64-bit two's complement, so -1 gives sixteen F.
std::string IntToHex(uint64_t value, int digits)
{
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value, 16);
    std::string s(buf, res.ptr);
    for (char& c : s)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
    if (digits > 0 && static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
    return s;
}

namespace {
// The upper bound is 2^63, which a double holds exactly, and is excluded because the largest
// int64_t is one less. The test is written as a negated "in range" so that NaN, which fails each
// comparison, raises as well.
void CheckIntRange(double value)
{
    // Beyond int64 (or NaN) the platform raises an invalid operation.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        throw EInvalidOp("Invalid floating point operation");
}
} // namespace

int64_t Round(double value)
{
    CheckIntRange(value);
    // Ties to even, independent of the FPU rounding mode.
    double r = std::floor(value);
    // floor leaves diff in [0, 1) for negative values too. 2.5 stays 2 and 3.5 becomes 4; -2.5 has
    // floor -3, which is odd, so it goes up to -2.
    double diff = value - r;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
    return static_cast<int64_t>(r);
}

int64_t Trunc(double value)
{
    CheckIntRange(value);
    // The cast drops the fraction toward zero, so -2.7 gives -2; outside the checked range it
    // would be undefined.
    return static_cast<int64_t>(value);
}

// Frac keeps the sign of value: -2.5 splits into -0.5 and, by Int, -2. Both stay in double, so the
// int64_t range check is not needed.
double Frac(double value) { return value - std::trunc(value); }
double Int(double value) { return std::trunc(value); }

} // namespace fmx
