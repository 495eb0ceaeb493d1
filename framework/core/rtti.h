#pragma once
// Tagged values: TValue holds a value of any type together with its type information.
//
// Type information of built-in types comes from here. Enumerations, records and other
// types declare theirs next to the type, in the type's own namespace, with
//   FMX_ENUM_TYPEINFO(TTextureFlipping, "TTextureFlipping", "Vertical", "Horizontal")
//   FMX_RECORD_TYPEINFO(TPoint3D, "TPoint3D")
//   FMX_TYPEINFO(TMyHandle, "TMyHandle", fmx::tkPointer)
// which define an FmxTypeInfo overload found by argument-dependent look-up.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

#include "framework/core/classes.h"
#include "framework/core/sets.h"
#include "framework/core/sysutils.h"

namespace fmx {

enum TTypeKind : uint8_t {
    tkUnknown, tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet, tkClass, tkMethod,
    tkWChar, tkLString, tkWString, tkVariant, tkArray, tkRecord, tkInterface, tkInt64,
    tkDynArray, tkUString, tkClassRef, tkPointer, tkProcedure, tkMRecord
};

struct TTypeInfo {
    std::string Name;                    // "Integer", "Boolean", "TPoint3D", ...
    TTypeKind Kind = tkUnknown;
    std::vector<std::string> EnumNames;  // enumerations: member names by ordinal
    bool IsBoolean = false;              // Boolean, ByteBool, WordBool, LongBool
    const TTypeInfo* ElementType = nullptr; // sets: the member enumeration
};
using PTypeInfo = const TTypeInfo*;

// The name of the kind ("tkInteger").
std::string_view TypeKindName(TTypeKind kind);
// Member name of an ordinal; the number as text when out of range.
std::string GetEnumName(PTypeInfo info, int64_t ordinal);
// Ordinal of a member name (ASCII case-insensitive); -1 when none.
int GetEnumValue(PTypeInfo info, std::string_view name);
// Members of a set as "A,B" (in brackets when asked).
std::string SetToString(PTypeInfo setInfo, uint64_t mask, bool brackets);

namespace detail {
PTypeInfo MakeInfo(const char* name, TTypeKind kind, bool isBoolean = false);
PTypeInfo SetInfoOf(PTypeInfo element);
PTypeInfo ClassInfoNamed(const char* mangledName);

template <class T> struct IsSharedPtr : std::false_type {};
template <class T> struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
} // namespace detail

#define FMX_TYPEINFO(Type, NameText, Kind)                                                   \
    [[maybe_unused]] inline ::fmx::PTypeInfo FmxTypeInfo(const Type*)                        \
    {                                                                                        \
        static const ::fmx::TTypeInfo info{NameText, Kind, {}, false, nullptr};              \
        return &info;                                                                        \
    }
#define FMX_RECORD_TYPEINFO(Type, NameText) FMX_TYPEINFO(Type, NameText, ::fmx::tkRecord)
#define FMX_ENUM_TYPEINFO(Type, NameText, ...)                                               \
    [[maybe_unused]] inline ::fmx::PTypeInfo FmxTypeInfo(const Type*)                        \
    {                                                                                        \
        static const ::fmx::TTypeInfo info{NameText, ::fmx::tkEnumeration, {__VA_ARGS__}, false, nullptr}; \
        return &info;                                                                        \
    }

template <class T> PTypeInfo TypeInfoOf()
{
    using U = std::remove_cv_t<std::remove_reference_t<T>>;
    if constexpr (std::is_same_v<U, bool>) {
        static PTypeInfo info = detail::MakeInfo("Boolean", tkEnumeration, true);
        return info;
    } else if constexpr (std::is_same_v<U, char>) {
        static PTypeInfo info = detail::MakeInfo("Char", tkChar);
        return info;
    } else if constexpr (std::is_same_v<U, int8_t>) {
        static PTypeInfo info = detail::MakeInfo("ShortInt", tkInteger);
        return info;
    } else if constexpr (std::is_same_v<U, uint8_t>) {
        static PTypeInfo info = detail::MakeInfo("Byte", tkInteger);
        return info;
    } else if constexpr (std::is_same_v<U, int16_t>) {
        static PTypeInfo info = detail::MakeInfo("SmallInt", tkInteger);
        return info;
    } else if constexpr (std::is_same_v<U, uint16_t>) {
        static PTypeInfo info = detail::MakeInfo("Word", tkInteger);
        return info;
    } else if constexpr (std::is_same_v<U, int32_t>) {
        static PTypeInfo info = detail::MakeInfo("Integer", tkInteger);
        return info;
    } else if constexpr (std::is_same_v<U, uint32_t>) {
        static PTypeInfo info = detail::MakeInfo("Cardinal", tkInteger);
        return info;
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U> && sizeof(U) == 8) {
        static PTypeInfo info = detail::MakeInfo("Int64", tkInt64);
        return info;
    } else if constexpr (std::is_integral_v<U> && std::is_unsigned_v<U> && sizeof(U) == 8) {
        static PTypeInfo info = detail::MakeInfo("UInt64", tkInt64);
        return info;
    } else if constexpr (std::is_same_v<U, float>) {
        static PTypeInfo info = detail::MakeInfo("Single", tkFloat);
        return info;
    } else if constexpr (std::is_same_v<U, double>) {
        static PTypeInfo info = detail::MakeInfo("Double", tkFloat);
        return info;
    } else if constexpr (std::is_same_v<U, long double>) {
        static PTypeInfo info = detail::MakeInfo("Extended", tkFloat);
        return info;
    } else if constexpr (std::is_same_v<U, std::string>) {
        static PTypeInfo info = detail::MakeInfo("string", tkUString);
        return info;
    } else if constexpr (IsTSet<U>::value) {
        static PTypeInfo info = detail::SetInfoOf(TypeInfoOf<typename U::Element>());
        return info;
    } else if constexpr (std::is_pointer_v<U> && std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<U>>>) {
        static PTypeInfo info = detail::ClassInfoNamed(typeid(std::remove_cv_t<std::remove_pointer_t<U>>).name());
        return info;
    } else if constexpr (std::is_pointer_v<U>) {
        static PTypeInfo info = detail::MakeInfo("Pointer", tkPointer);
        return info;
    } else {
        return FmxTypeInfo(static_cast<const U*>(nullptr));
    }
}

// A value with its type. Empty after construction. Copies are cheap: records and other
// boxed values are shared and never changed in place.
class TValue {
public:
    TValue() = default;
    TValue(int32_t v) { *this = From(v); }
    TValue(int64_t v) { *this = From(v); }
    TValue(bool v) { *this = From(v); }
    TValue(double v) { *this = From(v); }
    TValue(float v) { *this = From(v); }
    TValue(const std::string& v) { *this = From(v); }
    TValue(const char* v) { *this = From(std::string(v ? v : "")); }
    TValue(TObject* v) { *this = From(v); }

    static const TValue& Empty();

    template <class T> static TValue From(const T& v)
    {
        using U = std::remove_cv_t<std::remove_reference_t<T>>;
        TValue r;
        r.FTypeInfo = TypeInfoOf<U>();
        if constexpr (std::is_same_v<U, bool> || std::is_integral_v<U> || std::is_enum_v<U>) {
            r.FData = static_cast<int64_t>(v); // UInt64 keeps its bit pattern
        } else if constexpr (std::is_floating_point_v<U>) {
            r.FData = static_cast<double>(v);
        } else if constexpr (std::is_same_v<U, std::string>) {
            r.FData = v;
        } else if constexpr (IsTSet<U>::value) {
            r.FData = static_cast<int64_t>(v.Mask());
        } else if constexpr (std::is_pointer_v<U> && std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<U>>>) {
            r.FData = const_cast<TObject*>(static_cast<const TObject*>(v));
        } else if constexpr (std::is_pointer_v<U>) {
            r.FData = const_cast<void*>(static_cast<const void*>(v));
        } else {
            static_assert(std::is_copy_constructible_v<U>, "a boxed value must be copyable");
            r.FData = std::shared_ptr<const void>(std::make_shared<const U>(v));
        }
        return r;
    }
    // An enumeration value of the given type by ordinal.
    static TValue FromOrdinal(PTypeInfo info, int64_t ordinal);

    bool IsEmpty() const;
    TTypeKind Kind() const { return FTypeInfo ? FTypeInfo->Kind : tkUnknown; }
    PTypeInfo TypeInfo() const { return FTypeInfo; }
    bool IsOrdinal() const;
    bool IsObject() const { return Kind() == tkClass; }

    // These raise EInvalidCast "Invalid class typecast" for a value of another kind.
    int32_t AsInteger() const;   // integer kinds within range
    int64_t AsInt64() const;     // integer kinds
    int64_t AsOrdinal() const;   // integer, character, enumeration and set kinds
    bool AsBoolean() const;      // Boolean kinds
    double AsExtended() const;   // float and integer kinds
    const std::string& AsString() const; // text kinds
    TObject* AsObject() const;   // objects (null stays null)
    void* AsPointer() const;     // pointers and objects

    template <class T> T AsType() const
    {
        using U = std::remove_cv_t<std::remove_reference_t<T>>;
        if constexpr (std::is_same_v<U, TValue>) {
            return *this;
        } else if constexpr (std::is_same_v<U, bool>) {
            return AsBoolean();
        } else if constexpr (std::is_integral_v<U>) {
            if constexpr (std::is_same_v<U, char>) {
                if (Kind() == tkChar) return static_cast<char>(std::get<int64_t>(FData));
                InvalidCast();
            }
            int64_t v = AsInt64();
            if constexpr (sizeof(U) < 8) {
                if (v < static_cast<int64_t>(std::numeric_limits<U>::min()) || v > static_cast<int64_t>(std::numeric_limits<U>::max()))
                    InvalidCast();
            }
            return static_cast<U>(v);
        } else if constexpr (std::is_floating_point_v<U>) {
            return static_cast<U>(AsExtended());
        } else if constexpr (std::is_same_v<U, std::string>) {
            return AsString();
        } else if constexpr (std::is_enum_v<U> || IsTSet<U>::value) {
            if (FTypeInfo != TypeInfoOf<U>()) InvalidCast();
            if constexpr (IsTSet<U>::value) return U::FromMask(static_cast<uint64_t>(std::get<int64_t>(FData)));
            else return static_cast<U>(std::get<int64_t>(FData));
        } else if constexpr (std::is_pointer_v<U> && std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<U>>>) {
            TObject* o = AsObject();
            if (!o) return nullptr;
            auto p = dynamic_cast<U>(o);
            if (!p) InvalidCast();
            return p;
        } else if constexpr (std::is_pointer_v<U>) {
            if (FTypeInfo != TypeInfoOf<U>()) InvalidCast();
            return static_cast<U>(std::get<void*>(FData));
        } else {
            if (!FTypeInfo || FTypeInfo != TypeInfoOf<U>()) InvalidCast();
            return *static_cast<const U*>(std::get<std::shared_ptr<const void>>(FData).get());
        }
    }
    // True when AsType<T> would succeed.
    template <class T> bool IsType() const
    {
        try {
            (void)AsType<T>();
            return true;
        } catch (const EInvalidCast&) {
            return false;
        }
    }
    // Address of the boxed value (records and other boxed kinds), null otherwise.
    const void* GetReferenceToRawData() const;

    // The value's own text form: numbers as the platform writes them, member names for
    // enumerations and sets ("[A,B]"), the text itself, "(empty)", and placeholder texts
    // such as "(TPoint3D)" or "(TComponent @ 00007F...)" for the other kinds.
    std::string ToString() const;

private:
    [[noreturn]] static void InvalidCast();

    PTypeInfo FTypeInfo = nullptr;
    std::variant<std::monostate, int64_t, double, std::string, TObject*, void*, std::shared_ptr<const void>> FData;
};

} // namespace fmx
