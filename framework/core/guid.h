#pragma once
// GUIDs with the platform's text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace fmx {

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {};

    // A random (version 4) GUID.
    static TGUID NewGuid();
    static TGUID Empty() { return TGUID{}; }
    // Raises EConvertError "'%s' is not a valid GUID value".
    static TGUID Create(std::string_view text);

    bool IsEmpty() const;
    std::string ToString() const;

    friend bool operator==(const TGUID& a, const TGUID& b);
    friend bool operator!=(const TGUID& a, const TGUID& b) { return !(a == b); }
    friend bool operator<(const TGUID& a, const TGUID& b);
};

// Exactly 38 characters: braces around 8-4-4-4-12 hexadecimal digits (either case).
TGUID StringToGUID(std::string_view text);
bool TryStringToGUID(std::string_view text, TGUID& guid);
// Upper-case digits with braces.
std::string GUIDToString(const TGUID& guid);
inline bool IsEqualGUID(const TGUID& a, const TGUID& b) { return a == b; }

} // namespace fmx

template <> struct std::hash<fmx::TGUID> {
    size_t operator()(const fmx::TGUID& g) const noexcept;
};
