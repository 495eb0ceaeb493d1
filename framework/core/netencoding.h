#pragma once
// URL encoding as the platform's TNetEncoding.URL: UTF-8 bytes as %XX (upper case),
// blanks as '+'; letters, digits and "-_.*" stay as they are. The one codec of the code base:
// formats that keep more characters plain (file names in definitions) make their own instance.

#include <string>
#include <string_view>

namespace fmx {

class TURLEncoding
{
public:
    // plain: the characters besides letters and digits that stay as they are; with
    // doubledPercent, "%%" decodes to one '%'.
    explicit constexpr TURLEncoding(std::string_view plain = "-_.*", bool doubledPercent = false)
        : FPlain(plain), FDoubledPercent(doubledPercent)
    { }

    std::string Encode(std::string_view text) const;
    // '+' gives a blank, %XX a byte. A '%' not followed by two hexadecimal digits raises
    // EConvertError "Invalid URL encoded character (%s) at position %d" (0-based offset).
    std::string Decode(std::string_view text) const;

private:
    std::string_view FPlain; // a literal: lives as long as the program
    bool FDoubledPercent;
};

// The escapes of a URI reference (a side-file name in a model): %XX as a byte; '+' stays '+'
// (URIs are not form data) and an escape without two hexadecimal digits stays as written, so a
// name that was never escaped reads unchanged.
std::string PercentDecode(std::string_view text);

class TBase64Encoding; // framework/json/base64.h

class TNetEncoding
{
public:
    static const TURLEncoding URL;
    // Defined with the codec in framework/json/base64.cpp.
    static const TBase64Encoding& Base64();
    static const TBase64Encoding& Base64String();
};

} // namespace fmx
