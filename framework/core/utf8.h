#pragma once
// UTF-8 encoding and decoding of one code point, shared by every reader that turns UTF-16 or
// code-page text into our UTF-8 strings and back.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fmx {

// Writes cp (at most U+10FFFF) at out and returns the end; needs room for 4 bytes.
inline char* EncodeUtf8(char* out, uint32_t cp)
{
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

inline void AppendUtf8(std::string& out, uint32_t cp)
{
    char buf[4];
    out.append(buf, EncodeUtf8(buf, cp));
}

// Length of the sequence a lead byte starts: 1 to 4, or 0 for a byte that starts none.
inline int Utf8SequenceLength(uint8_t lead)
{
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

constexpr uint32_t ReplacementCharacter = 0xFFFD;

// Decodes the code point that starts at p (n > 0 bytes available) into cp and returns the
// bytes it took. A malformed, truncated or overlong sequence, a surrogate or a value above
// U+10FFFF gives U+FFFD and takes one byte, so decoding resumes at the next byte.
inline size_t DecodeUtf8(const uint8_t* p, size_t n, uint32_t& cp)
{
    const uint8_t b = p[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    const int len = Utf8SequenceLength(b);
    cp = ReplacementCharacter;
    if (len == 0 || static_cast<size_t>(len) > n) return 1;
    uint32_t v = len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (int k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 1;
        v = (v << 6) | (p[k] & 0x3Fu);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 1;
    cp = v;
    return static_cast<size_t>(len);
}

} // namespace fmx
