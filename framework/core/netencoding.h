#pragma once
// URL encoding as the platform's TNetEncoding.URL: UTF-8 bytes as %XX (upper case),
// blanks as '+'; letters, digits and "-_.*" stay as they are.

#include <string>
#include <string_view>

namespace fmx {

class TURLEncoding {
public:
    std::string Encode(std::string_view text) const;
    // '+' gives a blank, %XX a byte. A '%' not followed by two hexadecimal digits raises
    // EConvertError "Invalid URL encoded character (%s) at position %d" (0-based offset).
    std::string Decode(std::string_view text) const;
};

class TNetEncoding {
public:
    static const TURLEncoding URL;
};

} // namespace fmx
