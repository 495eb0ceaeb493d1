/*
 * Holds the shared base of the model definitions, with its free listeners and holds, and turns
 * values into JSON and back. Loading goes through small readers that fall back to a default when a
 * member is absent, while nested readers run inside path wrappers that put the location in front
 * of an error's message. Property values take a tagged route: records and colours become objects
 * naming their kind, and simpler values become plain JSON. The writer and the reader of the tagged
 * form must agree on kind names, element counts and element order, so a change to one needs the
 * same change in the other.
 */
#include "lib/defs/def_types.h"

#include <algorithm>
#include <cassert>

#include "framework/core/numbers.h"
#include "framework/core/sysutils.h"
#include "framework/json/json.h"

#include <cmath>
#include <limits>

namespace vantrel {

using fmx::TJSONArray;
using fmx::TJSONBool;
using fmx::TJSONKind;
using fmx::TJSONNull;
using fmx::TJSONNumber;
using fmx::TJSONObject;
using fmx::TJSONString;
using fmx::TJSONValue;
using fmx::TValue;

// ---------------------------------------------------------------- TCustomDef

TCustomDef::~TCustomDef()
{
    // A listener may remove itself (or others) while it is told.
    while (FFreeListeners && !FFreeListeners->empty()) {
        IDefFreeNotification* listener = FFreeListeners->back();
        // Taken off the list before the call, so a listener that unregisters itself in the
        // callback finds nothing to erase, and the loop looks at the list afresh each time. The
        // last registered is told first.
        FFreeListeners->pop_back();
        // Derived destructors have already run by now, so a listener may use the pointer to
        // recognise the definition but must not reach for derived members.
        listener->DefinitionFreed(this);
    }
}

// Null is ignored and a listener already present is not added twice, so one registration call or
// five lead to one notice. The list is allocated on first use, which keeps definitions without
// listeners small.
void TCustomDef::FreeNotification(IDefFreeNotification* AListener)
{
    if (!AListener) return;
    if (!FFreeListeners) FFreeListeners = std::make_unique<std::vector<IDefFreeNotification*>>();
    if (std::find(FFreeListeners->begin(), FFreeListeners->end(), AListener) == FFreeListeners->end())
        FFreeListeners->push_back(AListener);
}

// Harmless for a listener that was never registered or has already been told; the destructor
// relies on that.
void TCustomDef::RemoveFreeNotification(IDefFreeNotification* AListener)
{
    if (FFreeListeners)
        FFreeListeners->erase(
            std::remove(FFreeListeners->begin(), FFreeListeners->end(), AListener), FFreeListeners->end());
}

// True for the one caller whose release takes the count from 1 to 0. The decrement both acquires
// and releases, so the thread that gets true also sees what other threads wrote before giving up
// their holds.
bool TCustomDef::Unhold()
{
    const int before = FHolds.fetch_sub(1, std::memory_order_acq_rel);
    assert(before > 0 && "a hold is released once");
    return before == 1;
}

// Deletes only when this was the last hold and the definition is not kept. The hold is given up
// first in either case, so a caller must not touch ADef afterwards unless something else keeps it
// alive.
void TCustomDef::Release(TCustomDef* ADef)
{
    if (ADef && ADef->Unhold() && !ADef->IsKept()) delete ADef;
}

Int64 TCustomDef::GetSize() const { return InstanceSize() + StringByteSize(FId); }

fmx::TObject* TCustomDef::GetAssetsPackage() const
{
    fmx::RaiseFmt("TODO: override TCustomDef.GetAssetsPackage() in %s", {ClassName()});
}

std::unique_ptr<TJSONObject> TCustomDef::ToJSON() const
{
    auto json = std::make_unique<TJSONObject>();
    json->AddPair("Type", QualifiedClassName());
    json->AddPair("Id", FId);
    return json;
}

// An Id that is missing or not a JSON string leaves the current one in place. "Type" is written by
// ToJSON but not read here.
void TCustomDef::FromJSON(TModelDef* /*AModel*/, const TJSONObject* AValue) { FId = ReadJSONString(AValue, "Id", FId); }

bool TCustomDef::LateResolveFromJSON(TModelDef* /*AModel*/, const TJSONObject* /*AValue*/) { return true; }

// ---------------------------------------------------------------- JSON read functions

bool JSONNumberIsFloat(std::string_view AText) { return AText.find_first_of(".,eE") != std::string_view::npos; }

// Plain digits are converted directly; text with a point, comma or exponent goes through a double
// and is rounded, so 2.5 gives 2, 3.5 gives 4 and 1e3 gives 1000.
Integer JSONNumberToInt(const TJSONNumber& ANumber)
{
    if (!JSONNumberIsFloat(ANumber.Text())) return ANumber.AsInt();
    const double v = std::nearbyint(ANumber.AsDouble()); // the default rounding: halves to even
    // The range is tested before the cast, because casting a double outside the integer's range is
    // undefined. The test is negated so that NaN, which fails every comparison, raises too.
    if (!(v >= std::numeric_limits<Integer>::min() && v <= std::numeric_limits<Integer>::max()))
        fmx::RaiseFmt<fmx::EConvertError>("'%s' is not a valid integer value", {ANumber.Text()});
    return static_cast<Integer>(v);
}

namespace {

// Lets the readers below accept a null object and treat it like a missing member.
const TJSONValue* Member(const TJSONObject* AValue, std::string_view AName)
{
    return AValue ? AValue->GetValue(AName) : nullptr;
}

} // namespace

// Strict about the kind: a number under this name yields the default, where ReadJSONValueText
// would return its text.
std::string ReadJSONString(const TJSONObject* AValue, std::string_view AName, const std::string& ADefault)
{
    auto* s = dynamic_cast<const TJSONString*>(Member(AValue, AName));
    return s ? s->Text() : ADefault;
}

std::string ReadJSONValueText(const TJSONObject* AValue, std::string_view AName, const std::string& ADefault)
{
    const TJSONValue* v = Member(AValue, AName);
    return v ? v->Value() : ADefault;
}

double ReadJSONFloat(const TJSONObject* AValue, std::string_view AName, double ADefault)
{
    auto* n = dynamic_cast<const TJSONNumber*>(Member(AValue, AName));
    return n ? n->AsDouble() : ADefault;
}

Integer ReadJSONInteger(const TJSONObject* AValue, std::string_view AName, Integer ADefault)
{
    auto* n = dynamic_cast<const TJSONNumber*>(Member(AValue, AName));
    return n ? JSONNumberToInt(*n) : ADefault;
}

bool ReadJSONBoolean(const TJSONObject* AValue, std::string_view AName, bool ADefault)
{
    auto* b = dynamic_cast<const TJSONBool*>(Member(AValue, AName));
    return b ? b->AsBoolean() : ADefault;
}

// The point is stored as text. Absent and empty both mean the default; other text is left to
// StrToPoint3D to parse.
TPoint3D ReadJSONPoint3D(const TJSONObject* AValue, std::string_view AName, const TPoint3D& ADefault)
{
    const std::string text = ReadJSONValueText(AValue, AName, std::string());
    return text.empty() ? ADefault : StrToPoint3D(text);
}

TMatrix3D ReadJSONMatrix3D(const TJSONObject* AValue, std::string_view AName, const TMatrix3D& ADefault)
{
    const std::string text = ReadJSONValueText(AValue, AName, std::string());
    return text.empty() ? ADefault : StrToMatrix3D(text);
}

// This overload and the next read the same four-number text; the type of the default decides
// whether a colour or a vector comes back.
TAlphaColorF ReadJSONFloat4(const TJSONObject* AValue, std::string_view AName, const TAlphaColorF& ADefault)
{
    const std::string text = ReadJSONValueText(AValue, AName, std::string());
    if (text.empty()) return ADefault;
    const TFloat4 f = StrToFloat4(text);
    return {f[0], f[1], f[2], f[3]};
}

TVector3D ReadJSONFloat4(const TJSONObject* AValue, std::string_view AName, const TVector3D& ADefault)
{
    const std::string text = ReadJSONValueText(AValue, AName, std::string());
    if (text.empty()) return ADefault;
    const TFloat4 f = StrToFloat4(text);
    return {f[0], f[1], f[2], f[3]};
}

fmx::TGUID ReadJSONGUID(const TJSONObject* AValue, std::string_view AName, const fmx::TGUID& ADefault)
{
    const std::string text = ReadJSONValueText(AValue, AName, std::string());
    return text.empty() ? ADefault : fmx::StringToGUID(text);
}

bool HasJSONKey(const TJSONObject* AValue, std::string_view AName) { return Member(AValue, AName) != nullptr; }

// ---------------------------------------------------------------- JSON key paths

namespace {

// The exception that already carries a path and the message it was given: a rethrown exception
// is the same object, so a nested reader's path is extended rather than repeated. The message
// is compared too, since a later exception may be allocated at a freed one's address.
thread_local const fmx::Exception* GPathedException = nullptr;
thread_local std::string GPathedMessage;

} // namespace

// Runs AProc and, when it raises, puts the segment in front of the message. With "bad" raised
// inside "[2]" inside "Stages" inside "Model", the message grows from "[2]: bad" to "Stages[2]:
// bad" and then "Model.Stages[2]: bad". Exceptions not derived from fmx::Exception pass through
// without a path.
void WithJSONPath(std::string_view ASegment, const std::function<void()>& AProc)
{
    try {
        AProc();
    } catch (fmx::Exception& e) {
        std::string segment(ASegment);
        if (GPathedException == &e && GPathedMessage == e.Message()) {
            // An index attaches directly to the name before it, while a name is joined with a dot.
            const bool index = !e.Message().empty() && e.Message()[0] == '[';
            e.SetMessage(segment + (index ? "" : ".") + e.Message());
        } else {
            e.SetMessage(segment + ": " + e.Message());
            GPathedException = &e;
        }
        // Remembered after the change, so the next enclosing level recognises the message and
        // extends the path instead of starting a new one.
        GPathedMessage = e.Message();
        // A bare rethrow keeps the same exception object and its real type; throwing e would make
        // a copy at another address and break the comparison above.
        throw;
    }
}

// A null array means no children and is accepted, while a value of another kind raises with AName
// in the path. Children are visited in order, and the first error ends the walk.
void ForEachJSONChild(
    const TJSONValue* AArray, std::string_view AName, const std::function<void(const TJSONObject& AChild)>& AProc)
{
    if (!AArray) return;
    WithJSONPath(AName, [&] {
        const TJSONArray& array = fmx::JSONCast<TJSONArray>(AArray);
        size_t i = 0;
        for (const auto& element : array) {
            // The cast runs inside the indexed path, so an element that is not an object is
            // reported with its position.
            WithJSONPath("[" + std::to_string(i) + "]", [&] { AProc(fmx::JSONCast<TJSONObject>(element.get())); });
            ++i;
        }
    });
}

void ForEachJSONChild(
    const TJSONObject* AValue, std::string_view AName, const std::function<void(const TJSONObject& AChild)>& AProc)
{
    ForEachJSONChild(Member(AValue, AName), AName, AProc);
}

// ---------------------------------------------------------------- tagged values

fmx::PTypeInfo AlphaColorTypeInfo()
{
    // The alias gives colours a type name of their own, by which RecordToJSON tells them from
    // ordinary integers. Being static, it is built once and the same pointer is handed out
    // afterwards.
    static const fmx::PTypeInfo info = fmx::AliasTypeInfo("TAlphaColor", fmx::TypeInfoOf<fmx::TAlphaColor>());
    return info;
}

TValue AlphaColorValue(fmx::TAlphaColor AColor) { return TValue::FromAs(AColor, AlphaColorTypeInfo()); }

namespace {

template <class T> void AddNumbers(TJSONArray& AArray, std::initializer_list<T> AValues)
{
    for (T v : AValues) AArray.Add(v);
}

std::unique_ptr<TJSONObject> RecordJSON(std::string_view AKind, std::unique_ptr<TJSONArray> AValue)
{
    auto json = std::make_unique<TJSONObject>();
    json->AddPair("RecordType", std::string(AKind));
    json->AddPair("Value", std::move(AValue));
    return json;
}

// The structured form of the nine record kinds; null for any other value.
std::unique_ptr<TJSONValue> RecordToJSON(const TValue& AValue)
{
    const std::string& name = AValue.TypeInfo()->Name;
    const bool color = name == "TAlphaColor";
    // A colour is recognised by name because it is not of a record kind; without that exception it
    // would miss its tagged form.
    if (!color && AValue.Kind() != fmx::tkRecord && AValue.Kind() != fmx::tkMRecord) return nullptr;
    auto values = std::make_unique<TJSONArray>();
    if (color) {
        const fmx::TAlphaColorRec c(static_cast<fmx::TAlphaColor>(AValue.AsInt64()));
        AddNumbers<int>(*values, {c.R, c.G, c.B, c.A});
        return RecordJSON(name, std::move(values));
    }
    if (name == "TPoint") {
        const auto p = AValue.AsType<fmx::TPoint>();
        AddNumbers<Integer>(*values, {p.X, p.Y});
    } else if (name == "TPointF") {
        const auto p = AValue.AsType<fmx::TPointF>();
        AddNumbers<double>(*values, {p.X, p.Y});
    } else if (name == "TPoint3D") {
        const auto p = AValue.AsType<fmx::TPoint3D>();
        AddNumbers<double>(*values, {p.X, p.Y, p.Z});
    } else if (name == "TVector3D") {
        const auto v = AValue.AsType<fmx::TVector3D>();
        AddNumbers<double>(*values, {v.X, v.Y, v.Z, v.W});
    } else if (name == "TMatrix") {
        const auto m = AValue.AsType<fmx::TMatrix>();
        AddNumbers<double>(*values, {m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33});
    } else if (name == "TMatrix3D") {
        const auto m = AValue.AsType<fmx::TMatrix3D>();
        // Row by row: i = 6 is m(1, 2), the third element of the second row.
        for (int i = 0; i < 16; ++i) values->Add(static_cast<double>(m(i / 4, i % 4)));
    } else if (name == "TAlphaColorF") {
        const auto c = AValue.AsType<fmx::TAlphaColorF>();
        AddNumbers<double>(*values, {c.R, c.G, c.B, c.A});
    } else if (name == "TUBOUniformDef") {
        const auto u = AValue.AsType<TUBOUniformDef>();
        auto json = std::make_unique<TJSONObject>();
        json->AddPair("RecordType", name);
        json->AddPair("Name", u.Name);
        json->AddPair("DataType", u.DataType);
        json->AddPair("Layout", u.Layout);
        json->AddPair("ArrayLength", u.ArrayLength);
        json->AddPair("ValueAsString", u.ValueAsString);
        return json;
    } else {
        // A record of another type is declined here, and RttiValueToJSON then writes it as text.
        return nullptr;
    }
    return RecordJSON(name, std::move(values));
}

// Any JSON number as a tagged value: a double when its text says so, else a 32-bit integer,
// and a wider integer beyond that range (so that a written Int64 or Cardinal reads back).
TValue NumberToValue(const TJSONNumber& ANumber)
{
    if (JSONNumberIsFloat(ANumber.Text())) return TValue(ANumber.AsDouble());
    Integer i = 0;
    if (fmx::TryStrToInt(ANumber.Text(), i)) return TValue(i);
    Int64 i64 = 0;
    if (fmx::TryStrToInt64(ANumber.Text(), i64)) return TValue(i64);
    // Reached by integers that neither signed width accepts, such as 18446744073709551615, which
    // RttiValueToJSON can write for a UInt64.
    return TValue::From(ANumber.AsUInt64());
}

// Record elements: numbers narrowed to single; another element kind is an invalid cast.
Single ElementAsSingle(const TJSONArray& AArray, int AIndex)
{
    return static_cast<Single>(fmx::JSONCast<TJSONNumber>(AArray.Items(AIndex)).AsDouble());
}

Integer ElementAsInt(const TJSONArray& AArray, int AIndex, std::string_view AKind)
{
    auto* n = dynamic_cast<const TJSONNumber*>(AArray.Items(AIndex));
    if (!n) fmx::RaiseFmt("TCustomDef.JSONToRttiValue(%s) - unexpected value found \"%s\"", {AKind, AArray.ToJSON()});
    return JSONNumberToInt(*n);
}

// Rebuilds what RecordToJSON wrote. AClass serves only to name the class in error messages, with
// TCustomDef standing in for null.
TValue RecordFromJSON(fmx::TClass AClass, const TJSONObject& AObject, const std::string& AKind)
{
    const std::string className = AClass ? std::string(AClass->Name) : std::string("TCustomDef");
    if (AKind == "TUBOUniformDef") {
        // This kind has named members instead of a "Value" array, and a missing member becomes 0
        // or an empty string rather than an error.
        TUBOUniformDef u;
        u.Name = ReadJSONString(&AObject, "Name", std::string());
        u.DataType = ReadJSONInteger(&AObject, "DataType", 0);
        u.Layout = ReadJSONInteger(&AObject, "Layout", 0);
        u.ArrayLength = ReadJSONInteger(&AObject, "ArrayLength", 0);
        u.ValueAsString = ReadJSONString(&AObject, "ValueAsString", std::string());
        return TValue::From(u);
    }

    static constexpr struct {
        std::string_view Kind;
        int Count;
    } Kinds[] = {{"TPoint", 2}, {"TPointF", 2}, {"TPoint3D", 3}, {"TVector3D", 4}, {"TMatrix", 9}, {"TMatrix3D", 16},
        {"TAlphaColor", 4}, {"TAlphaColorF", 4}};
    // "Value" is asked for before the kind is known: an unknown kind without one is a missing value.
    const TJSONValue* value = AObject.GetValue("Value");
    if (!value) fmx::RaiseFmt("Missing value in RecordType \"%s\" in JSONToRttiValue of %s", {AKind, className});
    int count = -1;
    for (const auto& k : Kinds)
        if (k.Kind == AKind) count = k.Count;
    if (count < 0) fmx::RaiseFmt("Unsupported RecordType \"%s\" found in JSONToRttiValue of %s", {AKind, className});
    // The count must match exactly, so three numbers for a TVector3D raise. This also keeps the
    // later reads within the array and within f.
    auto* a = dynamic_cast<const TJSONArray*>(value);
    if (!a || a->Count() != count)
        fmx::RaiseFmt("Unexpected value type in RecordType \"%s\" found in JSONToRttiValue of %s", {AKind, className});

    // Read as integers rather than through the Single array below, since a Single cannot hold
    // every integer above 16777216.
    if (AKind == "TPoint") return TValue::From(fmx::TPoint(ElementAsInt(*a, 0, AKind), ElementAsInt(*a, 1, AKind)));
    if (AKind == "TAlphaColor") {
        uint8_t c[4];
        // Only the low eight bits are kept, so 255 stays 255 and 300 becomes 44.
        for (int i = 0; i < 4; ++i) c[i] = static_cast<uint8_t>(ElementAsInt(*a, i, AKind) & 0xFF);
        return AlphaColorValue(fmx::MakeColor(c[0], c[1], c[2], c[3]));
    }
    // Sized for the largest kind, the 16 elements of TMatrix3D. Smaller kinds leave the tail
    // unset, so each branch may read only as many entries as its count in the table.
    Single f[16];
    for (int i = 0; i < count; ++i) f[i] = ElementAsSingle(*a, i);
    if (AKind == "TPointF") return TValue::From(fmx::TPointF(f[0], f[1]));
    if (AKind == "TPoint3D") return TValue::From(fmx::TPoint3D(f[0], f[1], f[2]));
    if (AKind == "TVector3D") return TValue::From(fmx::TVector3D(f[0], f[1], f[2], f[3]));
    if (AKind == "TAlphaColorF") return TValue::From(fmx::TAlphaColorF(f[0], f[1], f[2], f[3]));
    if (AKind == "TMatrix") {
        fmx::TMatrix m;
        m.m11 = f[0], m.m12 = f[1], m.m13 = f[2];
        m.m21 = f[3], m.m22 = f[4], m.m23 = f[5];
        m.m31 = f[6], m.m32 = f[7], m.m33 = f[8];
        return TValue::From(m);
    }
    // Only TMatrix3D gets this far, so all 16 entries are filled. A kind added to the table needs
    // its own branch above, or it would end up here.
    return TValue::From(TMatrix3D::Create(std::span<const Single>(f, 16)));
}

} // namespace

// A value without type information becomes null. The tagged form is tried before the switch, so
// that a colour is not written by its underlying kind.
std::unique_ptr<TJSONValue> RttiValueToJSON(const TValue& AValue)
{
    const fmx::PTypeInfo info = AValue.TypeInfo();
    if (!info) return std::make_unique<TJSONNull>();
    if (auto record = RecordToJSON(AValue)) return record;
    switch (info->Kind) {
    case fmx::tkUnknown: return std::make_unique<TJSONNull>();
    case fmx::tkInteger:
    case fmx::tkInt64:
        // The cast turns the signed 64-bit value back into its unsigned one: -1 is written as
        // 18446744073709551615.
        if (info->Name == "UInt64") return std::make_unique<TJSONNumber>(static_cast<uint64_t>(AValue.AsInt64()));
        return std::make_unique<TJSONNumber>(AValue.AsInt64());
    case fmx::tkEnumeration:
        // Booleans count as enumerations here, so they are picked out before the name lookup to
        // become true or false rather than strings.
        if (info->IsBoolean) {
            if (AValue.AsBoolean()) return std::make_unique<fmx::TJSONTrue>();
            return std::make_unique<fmx::TJSONFalse>();
        }
        return std::make_unique<TJSONString>(fmx::GetEnumName(info, AValue.AsOrdinal()));
    case fmx::tkFloat: return std::make_unique<TJSONNumber>(AValue.AsExtended());
    case fmx::tkString:
    case fmx::tkLString:
    case fmx::tkWString:
    case fmx::tkUString: return std::make_unique<TJSONString>(AValue.AsString());
    default:
        // Characters, sets, objects, pointers and the other kinds: the value's own text.
        return std::make_unique<TJSONString>(AValue.ToString());
    }
}

// The reverse of RttiValueToJSON, choosing by JSON kind alone. The original type is not always
// restored: an enumeration written by name comes back as a string.
TValue JSONToRttiValue(fmx::TClass AClass, const TJSONValue& AValue)
{
    switch (AValue.Kind()) {
    case TJSONKind::Number: return NumberToValue(static_cast<const TJSONNumber&>(AValue));
    case TJSONKind::True: return TValue(true);
    case TJSONKind::False: return TValue(false);
    case TJSONKind::Array: return TValue(AValue.ToJSON());
    case TJSONKind::Object: {
        const auto& obj = static_cast<const TJSONObject&>(AValue);
        // Only an object with a string "RecordType" is treated as tagged; another object is kept
        // whole as its JSON text, just like an array.
        if (auto* kind = dynamic_cast<const TJSONString*>(obj.GetValue("RecordType")))
            return RecordFromJSON(AClass, obj, kind->Text());
        return TValue(AValue.ToJSON());
    }
    case TJSONKind::Null:
        // The empty value, so that an empty property is written as null again.
        return TValue();
    default: return TValue(AValue.Value());
    }
}

// ---------------------------------------------------------------- TProperties

void TProperties::ToJSON(TJSONObject* AJSON) const
{
    auto array = std::make_unique<TJSONArray>();
    array->Reserve(static_cast<size_t>(Count()));
    for (const auto& p : *this) {
        auto item = std::make_unique<TJSONObject>();
        item->AddPair("Name", p.Key);
        item->AddPair("Value", RttiValueToJSON(p.Value));
        array->AddElement(std::move(item));
    }
    AJSON->AddPair("Properties", std::move(array));
}

// Existing entries are cleared first, so input without a "Properties" array leaves the set empty.
// Elements that are not objects, or lack a string name or a value, are skipped silently, but a
// malformed tagged record raises and leaves the entries added before it.
void TProperties::FromJSON(const TJSONObject* AValue)
{
    Clear();
    auto* array = AValue ? dynamic_cast<const TJSONArray*>(AValue->GetValue("Properties")) : nullptr;
    if (!array) return;
    for (const auto& element : *array) {
        auto* item = dynamic_cast<const TJSONObject*>(element.get());
        if (!item) continue;
        auto* name = dynamic_cast<const TJSONString*>(item->GetValue("Name"));
        if (!name) continue;
        const TJSONValue* value = item->GetValue("Value");
        if (!value) continue;
        // Blanks and control characters are trimmed from both ends, so " Speed " is stored as
        // "Speed". The view points into the JSON string's text, and the key is copied when added.
        std::string_view key = name->Text();
        while (!key.empty() && static_cast<unsigned char>(key.front()) <= 32) key.remove_prefix(1);
        while (!key.empty() && static_cast<unsigned char>(key.back()) <= 32) key.remove_suffix(1);
        Add(std::string(key), JSONToRttiValue(TCustomDef::ClassInfo(), *value));
    }
}

// An estimate: each entry adds the same fixed amount, whatever the length of its name or value, so
// three entries add 132 bytes.
Int64 TProperties::GetSize() const { return static_cast<Int64>(sizeof(TProperties)) + 44 * Int64{Count()}; }

} // namespace vantrel
