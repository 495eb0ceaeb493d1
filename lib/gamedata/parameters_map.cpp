/*
 * Holds named tagged values in insertion order and converts them to and from JSON. Scalars become
 * plain JSON values, while points, vectors, matrices and colours become an object with a class
 * name and a flat float array. EncodeValue and DecodeValue handle single values, and the shared
 * key/value templates walk the list around them. RecordComponents, ComponentCount and RecordFrom
 * describe the same record classes from three sides, so a new class needs an entry in each. The
 * comparison functions reuse RecordComponents to compare records by their numbers.
 */
#include "lib/gamedata/parameters_map.h"

#include <algorithm>
#include <cmath>

#include "framework/core/numbers.h"
#include "framework/json/json.h"
#include "framework/math/colors.h"
#include "framework/math/math3d.h"
#include "lib/gamedata/key_value_json.h"

namespace vantrel {

using fmx::TValue;

namespace {

// Record kinds of the JSON form, with their components as singles.
template <class R> bool RecordOf(const TValue& v, R& out)
{
    // The type must match exactly: a TPoint is not taken for a TPointF, and nothing is converted.
    if (v.TypeInfo() != fmx::TypeInfoOf<R>()) return false;
    out = v.AsType<R>();
    return true;
}

// Fills cls and c for the record classes the JSON form knows, and returns false with both
// untouched for other values. The order of the components is the stored order, matrices row by
// row, and RecordFrom has to take them back in the same order.
bool RecordComponents(const TValue& v, std::string& cls, std::vector<float>& c)
{
    fmx::TPoint p;
    fmx::TPointF pf;
    fmx::TPoint3D p3;
    fmx::TVector3D v3;
    fmx::TQuaternion3D q;
    fmx::TMatrix m;
    fmx::TMatrix3D m3;
    fmx::TAlphaColorF col;
    if (RecordOf(v, p))
        cls = "TPoint", c = {float(p.X), float(p.Y)};
    else if (RecordOf(v, pf))
        cls = "TPointF", c = {pf.X, pf.Y};
    else if (RecordOf(v, p3))
        cls = "TPoint3D", c = {p3.X, p3.Y, p3.Z};
    else if (RecordOf(v, v3))
        cls = "TVector3D", c = {v3.X, v3.Y, v3.Z, v3.W};
    else if (RecordOf(v, q))
        cls = "TQuaternion3D", c = {q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart};
    else if (RecordOf(v, m)) {
        cls = "TMatrix";
        c = {m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33};
    } else if (RecordOf(v, m3)) {
        cls = "TMatrix3D";
        c = {m3.m11, m3.m12, m3.m13, m3.m14, m3.m21, m3.m22, m3.m23, m3.m24, m3.m31, m3.m32, m3.m33, m3.m34, m3.m41,
            m3.m42, m3.m43, m3.m44};
    } else if (RecordOf(v, col))
        cls = "TAlphaColorF", c = {col.R, col.G, col.B, col.A};
    else
        return false;
    return true;
}

// 0 marks a class that cannot be read. DecodeValue checks the count before it calls RecordFrom,
// which indexes c without a check of its own.
size_t ComponentCount(const std::string& cls)
{
    if (cls == "TPoint" || cls == "TPointF") return 2;
    if (cls == "TPoint3D") return 3;
    if (cls == "TVector3D" || cls == "TQuaternion3D" || cls == "TAlphaColorF") return 4;
    if (cls == "TMatrix") return 9;
    if (cls == "TMatrix3D") return 16;
    return 0;
}

TValue RecordFrom(const std::string& cls, const std::vector<float>& c)
{
    // Rounds to the nearest whole number; in the default rounding mode a half goes to the even
    // side, so 2.5 gives 2 and 3.5 gives 4.
    if (cls == "TPoint")
        return TValue::From(
            fmx::TPoint(static_cast<int32_t>(std::nearbyint(c[0])), static_cast<int32_t>(std::nearbyint(c[1]))));
    if (cls == "TPointF") return TValue::From(fmx::TPointF(c[0], c[1]));
    if (cls == "TPoint3D") return TValue::From(fmx::TPoint3D(c[0], c[1], c[2]));
    if (cls == "TVector3D") return TValue::From(fmx::TVector3D(c[0], c[1], c[2], c[3]));
    if (cls == "TQuaternion3D") return TValue::From(fmx::TQuaternion3D(fmx::TPoint3D(c[0], c[1], c[2]), c[3]));
    if (cls == "TAlphaColorF") {
        fmx::TAlphaColorF col;
        col.R = c[0], col.G = c[1], col.B = c[2], col.A = c[3];
        return TValue::From(col);
    }
    if (cls == "TMatrix") {
        fmx::TMatrix m;
        m.m11 = c[0], m.m12 = c[1], m.m13 = c[2], m.m21 = c[3], m.m22 = c[4], m.m23 = c[5];
        m.m31 = c[6], m.m32 = c[7], m.m33 = c[8];
        return TValue::From(m);
    }
    // The last class needs no test: DecodeValue has turned away names that ComponentCount does not
    // know, so only "TMatrix3D" gets here.
    return TValue::From(fmx::TMatrix3D(
        c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12], c[13], c[14], c[15]));
}

std::unique_ptr<fmx::TJSONValue> EncodeValue(const TValue& v)
{
    using namespace fmx;
    switch (v.Kind()) {
    case tkInteger: return std::make_unique<TJSONNumber>(v.AsInteger());
    case tkInt64:
        // Written whole: the 32-bit form would corrupt large values.
        return std::make_unique<TJSONNumber>(v.AsInt64());
    case tkChar:
    case tkWChar:
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
        return std::make_unique<TJSONString>(v.Kind() == tkChar ? std::string(1, v.AsType<char>()) : v.AsString());
    case tkEnumeration:
        // A boolean is an enumeration with its own JSON form; other enumerations are written as
        // their ordinal and read back as plain integers.
        if (v.TypeInfo()->IsBoolean) return detail::MakeJSONScalar(v.AsBoolean());
        return std::make_unique<TJSONNumber>(v.AsOrdinal());
    case tkFloat: {
        // Always with a "." in the digits ("2.0", "1.0e+20") so that it reads back as a
        // floating-point value: a number without one is read as an integer.
        const double d = v.AsExtended();
        // JSON has no number for NaN or infinity, and the null written instead reads back as an
        // empty value.
        if (!std::isfinite(d)) return std::make_unique<TJSONNull>();
        std::string text = TJSONNumber(d).Value();
        // Without an exponent find_first_of gives npos, which min cuts to the text's length, so
        // "2" gets ".0" at its end; in "1e+20" it goes in at 1, before the "e".
        if (text.find('.') == std::string::npos) text.insert(std::min(text.find_first_of("eE"), text.size()), ".0");
        return std::make_unique<TJSONNumber>(text);
    }
    case tkRecord: {
        std::string cls;
        std::vector<float> c;
        // A record of another type keeps its entry, with null as the value.
        if (!RecordComponents(v, cls, c)) return std::make_unique<TJSONNull>();
        auto obj = std::make_unique<TJSONObject>();
        obj->AddPair("Class", cls);
        auto arr = std::make_unique<TJSONArray>();
        for (float f : c) arr->Add(static_cast<double>(f));
        obj->AddPair("FloatArrayValue", std::move(arr));
        return obj;
    }
    default: return std::make_unique<TJSONNull>();
    }
}

TValue DecodeValue(const fmx::TJSONValue* j)
{
    using namespace fmx;
    if (auto* n = dynamic_cast<const TJSONNumber*>(j)) {
        const std::string text(n->Text());
        // Only a "." or "," makes a floating-point value; "1E20" is an integer text that does
        // not convert.
        if (text.find_first_of(".,") != std::string::npos) return TValue(n->AsDouble());
        int32_t i32;
        // The narrow type is tried first, so a 5 written from a 64-bit value comes back as 32-bit,
        // while 3000000000 comes back as 64-bit.
        if (TryStrToInt(text, i32)) return TValue(i32);
        int64_t i64;
        if (TryStrToInt64(text, i64)) return TValue(i64);
        throw EConvertError("'" + text + "' is not a valid integer value");
    }
    if (auto* b = dynamic_cast<const TJSONBool*>(j)) return TValue(b->AsBoolean());
    if (auto* s = dynamic_cast<const TJSONString*>(j)) return TValue(s->Text());
    if (auto* o = dynamic_cast<const TJSONObject*>(j)) {
        auto* cls = dynamic_cast<const TJSONString*>(o->GetValue("Class"));
        auto* arr = dynamic_cast<const TJSONArray*>(o->GetValue("FloatArrayValue"));
        if (!cls || !arr) return {};
        const size_t need = ComponentCount(cls->Text());
        if (need == 0) return {};
        std::vector<float> c;
        for (int i = 0; i < arr->Count(); ++i) {
            auto* num = dynamic_cast<const TJSONNumber*>(arr->Items(i));
            if (!num) throw EInvalidCast("Invalid class typecast");
            c.push_back(static_cast<float>(num->AsDouble()));
        }
        // Too few numbers: the entry holds the empty value rather than reading past the array.
        if (c.size() < need) return {};
        // Surplus numbers are ignored: a "TPoint" with [1, 2, 3] becomes (1, 2).
        return RecordFrom(cls->Text(), c);
    }
    return {};
}

} // namespace

// Points into FEntries, so the result must not be used after an entry is added or removed.
const TValue* TVantrelParametersMap::Find(const std::string& key) const
{
    for (const auto& e : FEntries)
        if (e.first == key) return &e.second;
    return nullptr;
}

bool TVantrelParametersMap::TryGetValue(const std::string& key, TValue& value) const
{
    const TValue* p = Find(key);
    if (p) value = *p;
    return p != nullptr;
}

void TVantrelParametersMap::AddOrSetValue(const std::string& key, const TValue& value)
{
    for (auto& e : FEntries)
        if (e.first == key) {
            e.second = value;
            return;
        }
    FEntries.emplace_back(key, value);
}

void TVantrelParametersMap::Add(const std::string& key, const TValue& value)
{
    if (Find(key)) throw fmx::EListError("Duplicates not allowed");
    FEntries.emplace_back(key, value);
}

void TVantrelParametersMap::Remove(const std::string& key)
{
    FEntries.erase(std::remove_if(FEntries.begin(), FEntries.end(), [&](const TEntry& e) { return e.first == key; }),
        FEntries.end());
}

void TVantrelParametersMap::Assign(const TVantrelParametersMap* ASource)
{
    FEntries.clear();
    if (!ASource || ASource == this) return;
    std::lock_guard lock(FLock);
    for (const auto& [k, v] : ASource->FEntries) AddOrSetValue(k, v);
}

std::unique_ptr<fmx::TJSONObject> TVantrelParametersMap::ToJSON() const
{
    return KeyValuesToJSON(FEntries, EncodeValue);
}

void TVantrelParametersMap::FromJSON(const fmx::TJSONObject* AData)
{
    // Cleared before reading, so a null AData or a document without values leaves an empty map.
    FEntries.clear();
    KeyValuesFromJSON(AData,
        [&](const std::string& AKey, const fmx::TJSONValue* AValue) { AddOrSetValue(AKey, DecodeValue(AValue)); });
}

bool SameParameterValue(const TValue& a, const TValue& b)
{
    // Two empty values are equal; an empty one never equals a filled one.
    if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() == b.IsEmpty();
    // No conversion is tried: a 32-bit 5 and a 64-bit 5 count as different.
    if (a.TypeInfo() != b.TypeInfo()) return false;
    std::string ca, cb;
    std::vector<float> va, vb;
    if (RecordComponents(a, ca, va) && RecordComponents(b, cb, vb)) return va == vb;
    switch (a.Kind()) {
    case fmx::tkFloat: return a.AsExtended() == b.AsExtended();
    // Objects are equal only when they are the same instance.
    case fmx::tkClass: return a.AsObject() == b.AsObject();
    default: return a.ToString() == b.ToString();
    }
}

bool SameParameters(const TVantrelParametersMap& a, const TVantrelParametersMap& b)
{
    // With equal counts and keys that occur once in each map, finding each key of a in b is
    // enough; the order of the entries plays no part.
    if (a.Count() != b.Count()) return false;
    for (const auto& [k, v] : a.Entries()) {
        TValue other;
        if (!b.TryGetValue(k, other) || !SameParameterValue(v, other)) return false;
    }
    return true;
}

} // namespace vantrel
