#pragma once
// Tagged values: TValue holds a value of any type together with its type information.
//
// Type information of built-in types comes from here. Enumerations, records and other
// types declare theirs next to the type, in the type's own namespace, with
//   FMX_ENUM_TYPEINFO(TTextureFlipping, "TTextureFlipping", "Vertical", "Horizontal")
//   FMX_RECORD_TYPEINFO(TPoint3D, "TPoint3D")
//   FMX_TYPEINFO(TMyHandle, "TMyHandle", fmx::tkPointer)
// which define an FmxTypeInfo overload found by argument-dependent look-up.

#include <cstddef>
#include <cstdint>
#include <functional>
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
    tkUnknown,
    tkInteger,
    tkChar,
    tkEnumeration,
    tkFloat,
    tkString,
    tkSet,
    tkClass,
    tkMethod,
    tkWChar,
    tkLString,
    tkWString,
    tkVariant,
    tkArray,
    tkRecord,
    tkInterface,
    tkInt64,
    tkDynArray,
    tkUString,
    tkClassRef,
    tkPointer,
    tkProcedure,
    tkMRecord
};

struct TTypeInfo;
using PTypeInfo = const TTypeInfo*;

// One field of a record with field information (FMX_RECORD_TYPEINFO_FIELDS).
struct TRecordField {
    std::string Name;
    PTypeInfo FieldType = nullptr; // of one element for a static array
    size_t Offset = 0;
    size_t ElementCount = 1; // static arrays: the number of elements
    size_t ElementSize = 0;
    bool IsStaticArray = false; // an array of one element is still an array
};

struct TTypeInfo {
    TTypeInfo() = default;
    TTypeInfo(std::string name, TTypeKind kind, std::vector<std::string> enumNames = {}, bool isBoolean = false,
        const TTypeInfo* elementType = nullptr, size_t size = 0, std::vector<TRecordField> fields = {})
        : Name(std::move(name)), Kind(kind), EnumNames(std::move(enumNames)), IsBoolean(isBoolean),
          ElementType(elementType), Size(size), Fields(std::move(fields))
    { }

    std::string Name; // "Integer", "Boolean", "TPoint3D", ...
    TTypeKind Kind = tkUnknown;
    std::vector<std::string> EnumNames;     // enumerations: member names by ordinal
    bool IsBoolean = false;                 // Boolean, ByteBool, WordBool, LongBool
    const TTypeInfo* ElementType = nullptr; // sets: the member enumeration
    size_t Size = 0;                        // bytes of one value (0: not known)
    std::vector<TRecordField> Fields;       // records declared with their fields
};

// The name of the kind ("tkInteger").
std::string_view TypeKindName(TTypeKind kind);
// Member name of an ordinal; the number as text when out of range.
std::string GetEnumName(PTypeInfo info, int64_t ordinal);
// Ordinal of a member name (ASCII case-insensitive); -1 when none.
int GetEnumValue(PTypeInfo info, std::string_view name);
// Members of a set as "A,B" (in brackets when asked).
std::string SetToString(PTypeInfo setInfo, uint64_t mask, bool brackets);

// The type info of a distinct type that C++ spells as an alias (TAlphaColor is uint32_t
// here, its own type on the platform): a copy of base under another name, made once per
// name. Use it with TValue::FromAs.
PTypeInfo AliasTypeInfo(std::string_view name, PTypeInfo base);

namespace detail {
PTypeInfo MakeInfo(const char* name, TTypeKind kind, size_t size, bool isBoolean = false);
PTypeInfo SetInfoOf(PTypeInfo element);
PTypeInfo ClassInfoNamed(const char* mangledName);

template <class T> struct IsSharedPtr : std::false_type { };
template <class T> struct IsSharedPtr<std::shared_ptr<T>> : std::true_type { };
} // namespace detail

#define FMX_TYPEINFO(Type, NameText, Kind)                                                                             \
    [[maybe_unused]] inline ::fmx::PTypeInfo FmxTypeInfo(const Type*)                                                  \
    {                                                                                                                  \
        static const ::fmx::TTypeInfo info{NameText, Kind, {}, false, nullptr, sizeof(Type), {}};                      \
        return &info;                                                                                                  \
    }
#define FMX_RECORD_TYPEINFO(Type, NameText) FMX_TYPEINFO(Type, NameText, ::fmx::tkRecord)
// A record whose fields can be walked:
//   FMX_RECORD_TYPEINFO_FIELDS(TLightDef, "TLightDef", FMX_FIELD(TLightDef, Color), FMX_FIELD(TLightDef, Pos))
#define FMX_RECORD_TYPEINFO_FIELDS(Type, NameText, ...)                                                                \
    [[maybe_unused]] inline ::fmx::PTypeInfo FmxTypeInfo(const Type*)                                                  \
    {                                                                                                                  \
        static const ::fmx::TTypeInfo info{                                                                            \
            NameText, ::fmx::tkRecord, {}, false, nullptr, sizeof(Type), {__VA_ARGS__}};                               \
        return &info;                                                                                                  \
    }
#define FMX_FIELD(Type, Member) ::fmx::detail::MakeField<decltype(Type::Member)>(#Member, offsetof(Type, Member))
// For light headers: declare in the header (needs only `namespace fmx { struct TTypeInfo; }`)
//   const fmx::TTypeInfo* FmxTypeInfo(const TPoint3D*);
// and define in the source file with
//   FMX_DEFINE_TYPEINFO(TPoint3D, "TPoint3D", fmx::tkRecord)
#define FMX_DEFINE_TYPEINFO(Type, NameText, Kind)                                                                      \
    const ::fmx::TTypeInfo* FmxTypeInfo(const Type*)                                                                   \
    {                                                                                                                  \
        static const ::fmx::TTypeInfo info{NameText, Kind, {}, false, nullptr, sizeof(Type), {}};                      \
        return &info;                                                                                                  \
    }
#define FMX_ENUM_TYPEINFO(Type, NameText, ...)                                                                         \
    [[maybe_unused]] inline ::fmx::PTypeInfo FmxTypeInfo(const Type*)                                                  \
    {                                                                                                                  \
        static const ::fmx::TTypeInfo info{                                                                            \
            NameText, ::fmx::tkEnumeration, {__VA_ARGS__}, false, nullptr, sizeof(Type), {}};                          \
        return &info;                                                                                                  \
    }

template <class T> PTypeInfo TypeInfoOf()
{
    using U = std::remove_cv_t<std::remove_reference_t<T>>;
    if constexpr (std::is_same_v<U, bool>) {
        static PTypeInfo info = detail::MakeInfo("Boolean", tkEnumeration, sizeof(U), true);
        return info;
    } else if constexpr (std::is_same_v<U, char>) {
        static PTypeInfo info = detail::MakeInfo("Char", tkChar, sizeof(U));
        return info;
    } else if constexpr (std::is_same_v<U, int8_t>) {
        static PTypeInfo info = detail::MakeInfo("ShortInt", tkInteger, sizeof(U));
        return info;
    } else if constexpr (std::is_same_v<U, uint8_t>) {
        static PTypeInfo info = detail::MakeInfo("Byte", tkInteger, sizeof(U));
        return info;
    } else if constexpr (std::is_same_v<U, int16_t>) {
        static PTypeInfo info = detail::MakeInfo("SmallInt", tkInteger, sizeof(U));
        return info;
    } else if constexpr (std::is_same_v<U, uint16_t>) {
        static PTypeInfo info = detail::MakeInfo("Word", tkInteger, sizeof(U));
        return info;
    } else if constexpr (std::is_same_v<U, int32_t>) {
        static PTypeInfo info = detail::MakeInfo("Integer", tkInteger, sizeof(U));
        return info;
    } else if constexpr (std::is_same_v<U, uint32_t>) {
        static PTypeInfo info = detail::MakeInfo("Cardinal", tkInteger, sizeof(U));
        return info;
        // U is an integer wherever the sizeof counts: the check also sees the pointer types the
        // later branches take.
        // NOLINTNEXTLINE(bugprone-sizeof-expression)
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U> && sizeof(U) == 8) {
        static PTypeInfo info = detail::MakeInfo("Int64", tkInt64, sizeof(U));
        return info;
        // NOLINTNEXTLINE(bugprone-sizeof-expression): as above
    } else if constexpr (std::is_integral_v<U> && std::is_unsigned_v<U> && sizeof(U) == 8) {
        static PTypeInfo info = detail::MakeInfo("UInt64", tkInt64, sizeof(U));
        return info;
    } else if constexpr (std::is_same_v<U, float>) {
        static PTypeInfo info = detail::MakeInfo("Single", tkFloat, sizeof(U));
        return info;
    } else if constexpr (std::is_same_v<U, double>) {
        static PTypeInfo info = detail::MakeInfo("Double", tkFloat, sizeof(U));
        return info;
    } else if constexpr (std::is_same_v<U, long double>) {
        static PTypeInfo info = detail::MakeInfo("Extended", tkFloat, sizeof(U));
        return info;
    } else if constexpr (std::is_same_v<U, std::string>) {
        static PTypeInfo info = detail::MakeInfo("string", tkUString, sizeof(U));
        return info;
    } else if constexpr (IsTSet<U>::value) {
        static PTypeInfo info = detail::SetInfoOf(TypeInfoOf<typename U::Element>());
        return info;
    } else if constexpr (std::is_pointer_v<U> &&
        std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<U>>>) {
        static PTypeInfo info = detail::ClassInfoNamed(typeid(std::remove_cv_t<std::remove_pointer_t<U>>).name());
        return info;
    } else if constexpr (std::is_pointer_v<U>) {
        static PTypeInfo info = detail::MakeInfo("Pointer", tkPointer, sizeof(void*));
        return info;
    } else {
        return FmxTypeInfo(static_cast<const U*>(nullptr));
    }
}

namespace detail {
template <class F> TRecordField MakeField(const char* name, size_t offset)
{
    using E = std::remove_all_extents_t<F>;
    size_t count = std::is_array_v<F> ? sizeof(F) / sizeof(E) : 1;
    return TRecordField{name, TypeInfoOf<E>(), offset, count, sizeof(E), std::is_array_v<F>};
}
} // namespace detail

// A value with its type. Empty after construction. Copies are cheap: records and other
// boxed values are shared and never changed in place.
class TValue
{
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
        } else if constexpr (std::is_pointer_v<U> &&
            std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<U>>>) {
            r.FData = const_cast<TObject*>(static_cast<const TObject*>(v));
        } else if constexpr (std::is_pointer_v<U>) {
            r.FData = const_cast<void*>(static_cast<const void*>(v));
        } else {
            static_assert(std::is_copy_constructible_v<U>, "a boxed value must be copyable");
            r.FData = std::shared_ptr<const void>(std::make_shared<const U>(v));
        }
        return r;
    }
    // v stored as From does, tagged with info (of the same kind, e.g. from AliasTypeInfo).
    template <class T> static TValue FromAs(const T& v, PTypeInfo info)
    {
        TValue r = From(v);
        if (info) {
            if (info->Kind != r.Kind()) throw EInvalidCast("Invalid class typecast");
            r.FTypeInfo = info;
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
    int32_t AsInteger() const;           // integer kinds within range
    int64_t AsInt64() const;             // integer kinds
    int64_t AsOrdinal() const;           // integer, character, enumeration and set kinds
    bool AsBoolean() const;              // Boolean kinds
    double AsExtended() const;           // float and integer kinds
    const std::string& AsString() const; // text kinds
    TObject* AsObject() const;           // objects (null stays null)
    void* AsPointer() const;             // pointers and objects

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
                if (v < static_cast<int64_t>(std::numeric_limits<U>::min()) ||
                    v > static_cast<int64_t>(std::numeric_limits<U>::max()))
                    InvalidCast();
            }
            return static_cast<U>(v);
        } else if constexpr (std::is_floating_point_v<U>) {
            return static_cast<U>(AsExtended());
        } else if constexpr (std::is_same_v<U, std::string>) {
            return AsString();
        } else if constexpr (std::is_enum_v<U> || IsTSet<U>::value) {
            if (FTypeInfo != TypeInfoOf<U>()) InvalidCast();
            if constexpr (IsTSet<U>::value)
                return U::FromMask(static_cast<uint64_t>(std::get<int64_t>(FData)));
            else
                return static_cast<U>(std::get<int64_t>(FData));
        } else if constexpr (std::is_pointer_v<U> &&
            std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<U>>>) {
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

// Hand-written property tables: the published properties of a class, by name, that
// property paths and animations resolve against. Register them at start-up:
//   RegisterProperties(TVantrelJoint::ClassInfo(), {
//       MakeProperty("Position", &TVantrelJoint::GetPosition, &TVantrelJoint::SetPosition),
//       MakeProperty("Tag", &TVantrelJoint::FTag)});
struct TRttiProperty {
    std::string Name;
    PTypeInfo PropertyType = nullptr;
    std::function<TValue(const TObject*)> Getter;
    std::function<void(TObject*, const TValue&)> Setter; // empty: read-only
    bool IsReadable() const { return static_cast<bool>(Getter); }
    bool IsWritable() const { return static_cast<bool>(Setter); }
    TValue GetValue(const TObject* instance) const;
    // Raises EInvalidCast when the value does not fit the property's type, and
    // EPropertyError for a read-only property.
    void SetValue(TObject* instance, const TValue& value) const;
};

class EPropertyError : public Exception
{
public:
    using Exception::Exception;
};

// Appends to the class's own table (later registrations of a name replace earlier ones).
void RegisterProperties(TClass cls, std::vector<TRttiProperty> properties);
void UnRegisterProperties(TClass cls);
// The class's property of that name (ASCII case-insensitive), searched from the class
// up through its ancestors; null when none.
const TRttiProperty* FindProperty(TClass cls, std::string_view name);
inline const TRttiProperty* FindProperty(const TObject* instance, std::string_view name)
{
    return instance ? FindProperty(instance->ClassType(), name) : nullptr;
}
// All properties, ancestors' first, each name once (the most derived wins).
std::vector<const TRttiProperty*> GetProperties(TClass cls);

// A property over a field.
template <class C, class T>
requires(!std::is_function_v<T>) TRttiProperty MakeProperty(std::string name, T C::*field)
{
    TRttiProperty p;
    p.Name = std::move(name);
    p.PropertyType = TypeInfoOf<T>();
    p.Getter = [field](const TObject* o) { return TValue::From<T>(static_cast<const C*>(o)->*field); };
    p.Setter = [field](TObject* o, const TValue& v) { static_cast<C*>(o)->*field = v.AsType<T>(); };
    return p;
}

// A property over a getter and an optional setter (by value or by const reference).
template <class C, class G, class S = std::nullptr_t>
TRttiProperty MakeProperty(std::string name, G (C::*getter)() const, S setter = nullptr)
{
    using T = std::remove_cv_t<std::remove_reference_t<G>>;
    TRttiProperty p;
    p.Name = std::move(name);
    p.PropertyType = TypeInfoOf<T>();
    p.Getter = [getter](const TObject* o) { return TValue::From<T>((static_cast<const C*>(o)->*getter)()); };
    if constexpr (!std::is_same_v<S, std::nullptr_t>)
        p.Setter = [setter](TObject* o, const TValue& v) { (static_cast<C*>(o)->*setter)(v.AsType<T>()); };
    return p;
}

} // namespace fmx
