/*
 * Percent-encodes and decodes text byte by byte, so a multi-byte character becomes several %XX
 * groups. Decode also turns '+' into a space and raises EConvertError on a malformed escape, while
 * PercentDecode keeps both as they stand.
 */
#include "framework/core/netencoding.h"

#include "framework/core/sysutils.h"

namespace fmx {

const TURLEncoding TNetEncoding::URL{};

namespace {
int Hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

std::string TURLEncoding::Encode(std::string_view text) const
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3 / 2);
    for (char ch : text) {
        // Unsigned, since a negative char would make c >> 4 index before the digit table; byte E9
        // gives "%E9".
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            FPlain.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string TURLEncoding::Decode(std::string_view text) const
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && FDoubledPercent && i + 1 < text.size() && text[i + 1] == '%') {
            // Tested ahead of the hex form, so with FDoubledPercent set "%%41" yields "%41".
            out += '%';
            ++i;
        } else if (c == '%') {
            // A digit past the end counts as invalid: "a%4" raises the error with "%4" at position
            // 1.
            int hi = i + 1 < text.size() ? Hex(text[i + 1]) : -1;
            int lo = i + 2 < text.size() ? Hex(text[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                throw EConvertError(Format("Invalid URL encoded character (%s) at position %d",
                    {std::string(text.substr(i, 3)), static_cast<int64_t>(i)}));
            out += static_cast<char>((hi << 4) | lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string PercentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two more characters; in "100%" the sign is copied through.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = Hex(text[i + 1]), lo = Hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>((hi << 4) | lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace fmx
