#pragma once
// The platform's base64 encoding (TNetEncoding.Base64 and TNetEncoding.Base64String).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/netencoding.h"

namespace fmx {

class TBase64Encoding
{
public:
    // charsPerLine 0: one line. The platform's Base64 breaks lines after 76 characters with
    // CR LF; its Base64String does not break them.
    explicit TBase64Encoding(int charsPerLine = 76, std::string lineSeparator = "\r\n");

    std::string EncodeBytesToString(const uint8_t* data, size_t size) const;
    std::string EncodeBytesToString(const std::vector<uint8_t>& data) const
    {
        return EncodeBytesToString(data.data(), data.size());
    }
    // The UTF-8 bytes of text, encoded.
    std::string Encode(std::string_view text) const
    {
        return EncodeBytesToString(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }

    // Decoding never fails: characters outside the alphabet (line breaks, blanks, the "\" of
    // an escaped "/") are skipped, decoding ends at the first "=", and a last group of a single
    // character (too short to hold a byte) is dropped.
    std::vector<uint8_t> DecodeStringToBytes(std::string_view text) const;
    // The same bytes into out, which has room for MaxDecodedSize(text.size()) of them; returns
    // how many were written.
    static constexpr size_t MaxDecodedSize(size_t textSize) { return textSize / 4 * 3 + 3; }
    size_t DecodeStringToBytes(std::string_view text, uint8_t* out) const;
    // The decoded bytes as text (UTF-8).
    std::string Decode(std::string_view text) const;

private:
    int FCharsPerLine;
    std::string FLineSeparator;
};

} // namespace fmx
