#include "framework/json/base64.h"

#include <array>

namespace fmx {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=') break;
        const int8_t v = kDecode[static_cast<unsigned char>(c)];
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    return out;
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
