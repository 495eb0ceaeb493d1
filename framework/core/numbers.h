#pragma once
// Numbers to and from text in the platform's invariant (en-US) form, whatever the locale.

#include <cstdint>
#include <string>
#include <string_view>

namespace fmx {

// The parts of the platform's format settings that number text uses. Invariant() is the
// en-US form: "." decimals, "," thousands.
struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    static const TFormatSettings& Invariant();
};

// The platform's general float format: at most 15 significant digits, no trailing zeros,
// scientific ("1E-7", "1.5E20") when the decimal exponent is below -4 or above 14.
// 1.0 -> "1"; 0.1f widened -> "0.100000001490116"; -0.0 -> "0"; "NAN", "INF", "-INF".
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings& settings);

// The platform's FormatFloat: sections "pos;neg;zero"; '0' and '#' digit placeholders,
// '.' decimal point, ',' thousands grouping, "E+00"/"E-00" scientific, quoted or other
// literal text. The value is taken at 15 significant digits and rounded half away from
// zero; a result that rounds to zero carries no sign.
std::string FormatFloat(std::string_view format, double value);
std::string FormatFloat(std::string_view format, double value, const TFormatSettings& settings);

enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };
// FloatToStrF(value, ffFixed, 15, 2) and the others as the platform writes them.
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits);

// Optional blanks, sign, digits with an optional "." fraction, optional exponent
// ("E"/"e", optional sign), optional blanks; also "INF"/"NAN". Raises EConvertError
// "'%s' is not a valid floating point value".
double StrToFloat(std::string_view text);
double StrToFloat(std::string_view text, const TFormatSettings& settings);
bool TryStrToFloat(std::string_view text, double& value);
bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings);
bool TryStrToFloat(std::string_view text, float& value);
double StrToFloatDef(std::string_view text, double defaultValue);
// One token of a number list in a file's text, read with decimalSeparator as its decimal
// separator and narrowed to single precision. A token that is not a number reads as NaN for
// "nan" and "-nan", else as 0; never raises.
float ParseFloatToken(std::string_view token, char decimalSeparator);

// Leading blanks, sign, decimal digits or hexadecimal ("$FF", "0xFF"). Raises
// EConvertError "'%s' is not a valid integer value", also when out of range.
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
int32_t StrToIntDef(std::string_view text, int32_t defaultValue);

std::string IntToStr(int64_t value);
std::string UIntToStr(uint64_t value);
// Upper-case hexadecimal, at least digits wide ("%.*X").
std::string IntToHex(uint64_t value, int digits);

// Banker's rounding (halves to the even neighbour), as the platform's Round.
int64_t Round(double value);
int64_t Trunc(double value);
double Frac(double value);
double Int(double value);

} // namespace fmx
