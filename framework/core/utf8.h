#pragma once
// UTF-8 encoding of one code point, shared by every reader that turns UTF-16 or
// code-page text into our UTF-8 strings.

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

} // namespace fmx
