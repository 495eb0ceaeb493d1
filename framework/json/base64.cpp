/*
 * Turns bytes into base64 text and back. Encoding takes the input three bytes at a time and breaks
 * lines as the object's settings ask; decoding ignores those settings and reads broken and
 * unbroken text alike. Both directions rest on one alphabet, from which the decode table is built
 * at compile time. Two shared constant encoders offer the broken and the unbroken form.
 */
#include "framework/json/base64.h"

#include <array>

namespace fmx {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a byte to its six-bit value, 'A' to 0 and '/' to 63, and a byte outside the alphabet to -1.
// '=' is outside it too, so padding never passes the decoder's fast path.
constexpr std::array<int8_t, 256> MakeDecodeTable()
{
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}

constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

} // namespace

TBase64Encoding::TBase64Encoding(int charsPerLine, std::string lineSeparator)
    : FCharsPerLine(charsPerLine > 0 ? charsPerLine : 0), FLineSeparator(std::move(lineSeparator))
{ }

std::string TBase64Encoding::EncodeBytesToString(const uint8_t* data, size_t size) const
{
    std::string out;
    const size_t chars = (size + 2) / 3 * 4;
    // An upper bound: at 76 per line, 57 bytes make 76 characters and reserve one separator that
    // is not written, as a break comes only before a further character.
    out.reserve(chars + (FCharsPerLine ? chars / static_cast<size_t>(FCharsPerLine) * FLineSeparator.size() : 0));
    size_t column = 0;
    auto put = [&](char c) {
        if (FCharsPerLine && column == static_cast<size_t>(FCharsPerLine)) {
            out += FLineSeparator;
            column = 0;
        }
        out += c;
        ++column;
    };
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    // One byte left over gives two characters and "==", two give three and "=": 0x41 becomes
    // "QQ==".
    if (const size_t rest = size - i) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (rest == 2) v |= uint32_t(data[i + 1]) << 8;
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

std::vector<uint8_t> TBase64Encoding::DecodeStringToBytes(std::string_view text) const
{
    std::vector<uint8_t> out(MaxDecodedSize(text.size()));
    out.resize(DecodeStringToBytes(text, out.data()));
    return out;
}

size_t TBase64Encoding::DecodeStringToBytes(std::string_view text, uint8_t* out) const
{
    // Six bits per character of the alphabet: at most three bytes per four characters.
    uint8_t* o = out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    uint32_t acc = 0;
    int bits = 0;
    while (p != end) {
        // On a group boundary, four characters of the alphabet make three bytes at once.
        if (bits == 0) {
            for (; end - p >= 4; p += 4, o += 3) {
                // The table's -1 (a byte outside the alphabet) is meant to stay negative.
                // NOLINTNEXTLINE(bugprone-signed-char-misuse)
                const int a = kDecode[p[0]], b = kDecode[p[1]], c = kDecode[p[2]], d = kDecode[p[3]];
                // A single -1 makes the OR negative; the group is then left unread for the code
                // below, which takes one character and skips it if foreign.
                if ((a | b | c | d) < 0) break;
                const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
                o[0] = static_cast<uint8_t>(v >> 16);
                o[1] = static_cast<uint8_t>(v >> 8);
                o[2] = static_cast<uint8_t>(v);
            }
            if (p == end) break;
        }
        const unsigned char c = *p++;
        if (c == '=') break;
        const int8_t v = kDecode[c];
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *o++ = static_cast<uint8_t>(acc >> bits);
            // Keeps just the bits not yet written. For "QQ==" 12 bits come in, the top 8 give 0x41
            // and the last 4 are dropped at the "=".
            acc &= (1u << bits) - 1;
        }
    }
    return static_cast<size_t>(o - out);
}

std::string TBase64Encoding::Decode(std::string_view text) const
{
    const std::vector<uint8_t> bytes = DecodeStringToBytes(text);
    return std::string(bytes.begin(), bytes.end());
}

const TBase64Encoding& TNetEncoding::Base64()
{
    static const TBase64Encoding encoding(76, "\r\n");
    return encoding;
}

const TBase64Encoding& TNetEncoding::Base64String()
{
    static const TBase64Encoding encoding(0, "");
    return encoding;
}

} // namespace fmx
