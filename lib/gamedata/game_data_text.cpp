/*
 * Turns typed values into the text the game data stores and back again, and parses positions and
 * maps that are kept as text. GameDataValueToText and GameDataTextToValue form a pair: the writer
 * marks floats so that the reader can tell them from integers. The functions share no state, and
 * they treat bad input differently: a position falls back to zeros, while map text that is not a
 * JSON object throws.
 */
#include "lib/gamedata/game_data_text.h"

#include <charconv>

#include "framework/core/numbers.h"
#include "framework/core/sysutils.h"
#include "framework/json/json.h"
#include "lib/utils/xml_node.h"

namespace vantrel {

std::string GameDataValueToText(const fmx::TValue& AValue)
{
    if (AValue.IsEmpty()) return "";
    switch (AValue.Kind()) {
    case fmx::tkFloat: {
        // "3" becomes "3.0" and "1E20" becomes "1.0E20", the zero going in before the exponent.
        // Texts holding N or I, such as NAN and INF, are left alone.
        std::string t = fmx::FloatToStr(AValue.AsExtended(), fmx::TFormatSettings::Invariant());
        // Without a point the text would read back as an integer.
        if (t.find('.') == std::string::npos && t.find_first_of("NI") == std::string::npos) {
            size_t exp = t.find('E');
            if (exp == std::string::npos)
                t += ".0";
            else
                t.insert(exp, ".0");
        }
        return t;
    }
    case fmx::tkInteger:
    case fmx::tkInt64: return std::to_string(AValue.AsInt64());
    case fmx::tkEnumeration:
        if (AValue.TypeInfo() && AValue.TypeInfo()->IsBoolean) return AValue.AsBoolean() ? "True" : "False";
        return std::to_string(AValue.AsOrdinal());
    case fmx::tkChar:
    case fmx::tkWChar:
    case fmx::tkString:
    case fmx::tkLString:
    case fmx::tkWString:
    case fmx::tkUString: return AValue.AsString();
    case fmx::tkRecord:
    case fmx::tkMRecord: return "(record)";
    default: return AValue.ToString();
    }
}

fmx::TValue GameDataTextToValue(const std::string& AText)
{
    TQd_Value v = QdStringToValue(AText, TQd_FormatSettings{});
    switch (v.Kind()) {
    case TQd_Value::vkEmpty: return fmx::TValue();
    case TQd_Value::vkInteger: return fmx::TValue(v.AsInteger());
    case TQd_Value::vkInt64: return fmx::TValue(v.AsInt64());
    case TQd_Value::vkFloat: return fmx::TValue(v.AsExtended());
    case TQd_Value::vkBoolean: return fmx::TValue(v.AsBoolean());
    case TQd_Value::vkString: break;
    }
    // Integers beyond 32 bits stay numbers.
    if (AText.find('.') == std::string::npos) {
        int64_t i = 0;
        // from_chars takes no leading plus, so it is skipped by hand; for empty text *b reads the
        // terminator. "5000000000" becomes a 64-bit number, while "12abc" stops short of e and
        // stays text.
        const char* b = AText.data();
        const char* e = b + AText.size();
        if (*b == '+') ++b;
        auto r = std::from_chars(b, e, i);
        if (b != e && r.ec == std::errc() && r.ptr == e) return fmx::TValue(i);
    }
    return fmx::TValue(AText);
}

std::string GameDataShortFloat(float AValue)
{
    char buf[32];
    // Thirty-two characters hold any shortest float, so the error code is not looked at.
    auto r = std::to_chars(buf, buf + sizeof buf, AValue);
    return std::string(buf, r.ptr);
}

fmx::TPointF ParseGameDataPosition(const std::string& AText)
{
    size_t sep = AText.find(';');
    if (sep == std::string::npos || AText.find(';', sep + 1) != std::string::npos) return {0, 0};
    double x = 0, y = 0;
    const auto& fs = fmx::TFormatSettings::Invariant();
    if (!fmx::TryStrToFloat(AText.substr(0, sep), x, fs)) x = 0;
    if (!fmx::TryStrToFloat(AText.substr(sep + 1), y, fs)) y = 0;
    return {static_cast<float>(x), static_cast<float>(y)};
}

std::unique_ptr<fmx::TJSONObject> ParseMapText(const std::string& AText)
{
    auto value = fmx::TJSONObject::ParseJSONValue(AText, false, true);
    auto* obj = dynamic_cast<fmx::TJSONObject*>(value.get());
    // Until release() value still owns what was parsed, so a throw here frees it.
    if (!obj) throw fmx::EInvalidCast("Invalid class typecast");
    (void)value.release(); // obj holds it
    return std::unique_ptr<fmx::TJSONObject>(obj);
}

} // namespace vantrel
