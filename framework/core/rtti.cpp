/*
 * Makes and caches type descriptors, reads tagged values back out with kind checks, and keeps
 * tables of named properties per class. A TValue pairs a descriptor pointer with a variant
 * payload; the accessors mostly choose the payload type from the descriptor's kind, so the two
 * must agree. Typed reads compare descriptors by address, which is why sets and aliases are cached
 * under a mutex and handed out again. Property tables are filled by registration, then searched
 * along the Parent links, and an entry found there reads or writes an instance through its stored
 * functions.
 */
#include "framework/core/rtti.h"

#include <cxxabi.h>
#include <cstdlib>
#include <map>
#include <mutex>

#include "framework/core/numbers.h"

namespace fmx {

namespace detail {

PTypeInfo MakeInfo(const char* name, TTypeKind kind, size_t size, bool isBoolean)
{
    // Built-in type infos live for the whole process.
    auto* info = new TTypeInfo{name, kind, {}, isBoolean, nullptr, size, {}};
    // The position in the list is the ordinal, so false (0) must come first.
    if (isBoolean) info->EnumNames = {"False", "True"};
    return info;
}

// Gives one descriptor per element type. TValue::AsType compares descriptor addresses, so a second
// descriptor for the same set type would make a matching value raise EInvalidCast.
PTypeInfo SetInfoOf(PTypeInfo element)
{
    static std::mutex lock;
    // Never destroyed: type infos stay valid for the whole process, exit included.
    static auto* sets = new std::map<PTypeInfo, PTypeInfo>;
    std::lock_guard guard(lock);
    // The first request for an element inserts a null slot, which the test below fills; the
    // reference writes the new descriptor straight into the map. A null element is a valid key and
    // yields "set of ?".
    auto& slot = (*sets)[element];
    if (!slot)
        slot =
            new TTypeInfo{"set of " + (element ? element->Name : std::string("?")), tkSet, {}, false, element, 8, {}};
    return slot;
}

// Builds a new descriptor on every call; TypeInfoOf keeps the result in a static, so a class gets
// one address.
PTypeInfo ClassInfoNamed(const char* mangledName)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangledName, nullptr, nullptr, &status);
    // If demangling fails, the mangled name serves as the type's name. Freeing the null buffer
    // afterwards does nothing.
    std::string name = (status == 0 && demangled) ? demangled : mangledName;
    std::free(demangled);
    // Looks for the last "::" before any template argument list, so qualifiers inside the
    // arguments survive: "fmx::TList<fmx::TItem>" has '<' at 10 and "::" at 3, leaving
    // "TList<fmx::TItem>". Without '<' the search covers the whole name.
    size_t scope = name.rfind("::", name.find('<'));
    if (scope != std::string::npos) name.erase(0, scope + 2);
    return new TTypeInfo{name, tkClass, {}, false, nullptr, sizeof(void*), {}};
}

} // namespace detail

PTypeInfo AliasTypeInfo(std::string_view name, PTypeInfo base)
{
    static std::mutex lock;
    static auto* aliases = new std::map<std::string, PTypeInfo, std::less<>>; // never destroyed, as above
    std::lock_guard guard(lock);
    auto it = aliases->find(name);
    // The first call for a name fixes its base; a later call with another base still gets the
    // first descriptor. Names are matched case-sensitively here.
    if (it != aliases->end()) return it->second;
    auto* info = new TTypeInfo(base ? *base : TTypeInfo{});
    info->Name = std::string(name);
    aliases->emplace(std::string(name), info);
    return info;
}

std::string_view TypeKindName(TTypeKind kind)
{
    // Indexed by the enumerator's value, so the order must follow TTypeKind exactly.
    static const char* const names[] = {"tkUnknown", "tkInteger", "tkChar", "tkEnumeration", "tkFloat", "tkString",
        "tkSet", "tkClass", "tkMethod", "tkWChar", "tkLString", "tkWString", "tkVariant", "tkArray", "tkRecord",
        "tkInterface", "tkInt64", "tkDynArray", "tkUString", "tkClassRef", "tkPointer", "tkProcedure", "tkMRecord"};
    size_t i = static_cast<size_t>(kind);
    return i < std::size(names) ? names[i] : "tkUnknown";
}

std::string GetEnumName(PTypeInfo info, int64_t ordinal)
{
    if (info && ordinal >= 0 && static_cast<uint64_t>(ordinal) < info->EnumNames.size())
        return info->EnumNames[static_cast<size_t>(ordinal)];
    return IntToStr(ordinal);
}

int GetEnumValue(PTypeInfo info, std::string_view name)
{
    if (!info) return -1;
    for (size_t i = 0; i < info->EnumNames.size(); ++i)
        if (SameText(info->EnumNames[i], name)) return static_cast<int>(i);
    return -1;
}

// Bit i stands for ordinal i, so mask 5 (bits 0 and 2) over A, B, C gives "A,C". Without an
// element type the ordinals appear as numbers, "0,2"; an empty mask gives "" or "[]".
std::string SetToString(PTypeInfo setInfo, uint64_t mask, bool brackets)
{
    PTypeInfo element = setInfo ? setInfo->ElementType : nullptr;
    std::string out;
    for (int i = 0; i < 64; ++i) {
        if (!(mask & (uint64_t{1} << i))) continue;
        if (!out.empty()) out += ',';
        out += GetEnumName(element, i);
    }
    return brackets ? "[" + out + "]" : out;
}

const TValue& TValue::Empty()
{
    static const TValue empty;
    return empty;
}

// The ordinal is not checked against the member names. The info must be of a kind whose payload is
// an int64_t, since the accessors for other kinds would fail in std::get.
TValue TValue::FromOrdinal(PTypeInfo info, int64_t ordinal)
{
    TValue r;
    r.FTypeInfo = info;
    r.FData = ordinal;
    return r;
}

void TValue::InvalidCast() { throw EInvalidCast("Invalid class typecast"); }

// A null object or pointer counts as empty even though it carries a type; zero, false and "" do
// not.
bool TValue::IsEmpty() const
{
    if (!FTypeInfo) return true;
    if (auto o = std::get_if<TObject*>(&FData)) return *o == nullptr;
    if (auto p = std::get_if<void*>(&FData)) return *p == nullptr;
    return false;
}

bool TValue::IsOrdinal() const
{
    switch (Kind()) {
    case tkInteger:
    case tkChar:
    case tkWChar:
    case tkEnumeration:
    case tkInt64: return true;
    default: return false;
    }
}

int64_t TValue::AsInt64() const
{
    if (Kind() == tkInteger || Kind() == tkInt64) return std::get<int64_t>(FData);
    InvalidCast();
}

int32_t TValue::AsInteger() const
{
    int64_t v = AsInt64();
    // A Cardinal of 3000000000 is held as a positive int64_t, so it raises here instead of
    // wrapping to a negative number.
    if (v < INT32_MIN || v > INT32_MAX) InvalidCast();
    return static_cast<int32_t>(v);
}

int64_t TValue::AsOrdinal() const
{
    if (IsOrdinal() || Kind() == tkSet) return std::get<int64_t>(FData);
    InvalidCast();
}

bool TValue::AsBoolean() const
{
    if (Kind() == tkEnumeration && FTypeInfo->IsBoolean) return std::get<int64_t>(FData) != 0;
    InvalidCast();
}

double TValue::AsExtended() const
{
    switch (Kind()) {
    case tkFloat: return std::get<double>(FData);
    case tkInteger: return static_cast<double>(std::get<int64_t>(FData));
    case tkInt64:
        // The payload holds the unsigned bit pattern in a signed integer: 2^64-1 is stored as -1
        // and must go back through uint64_t before widening.
        if (FTypeInfo->Name == "UInt64") return static_cast<double>(static_cast<uint64_t>(std::get<int64_t>(FData)));
        return static_cast<double>(std::get<int64_t>(FData));
    default: InvalidCast();
    }
}

const std::string& TValue::AsString() const
{
    switch (Kind()) {
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
        // The reference points into this value, so it lasts until the value is changed or
        // destroyed.
        if (auto s = std::get_if<std::string>(&FData)) return *s;
        break;
    default: break;
    }
    InvalidCast();
}

TObject* TValue::AsObject() const
{
    if (Kind() == tkClass) return std::get<TObject*>(FData);
    InvalidCast();
}

void* TValue::AsPointer() const
{
    // Yields the address of the TObject part, which can differ from the derived object's own
    // address under multiple inheritance.
    if (Kind() == tkClass) return std::get<TObject*>(FData);
    if (auto p = std::get_if<void*>(&FData)) return *p;
    InvalidCast();
}

const void* TValue::GetReferenceToRawData() const
{
    if (auto b = std::get_if<std::shared_ptr<const void>>(&FData)) return b->get();
    return nullptr;
}

std::string TValue::ToString() const
{
    if (!FTypeInfo) return "(empty)";
    auto at = [](const void* p) { return IntToHex(reinterpret_cast<uintptr_t>(p), 16); };
    switch (FTypeInfo->Kind) {
    case tkInteger: return IntToStr(std::get<int64_t>(FData));
    case tkInt64:
        if (FTypeInfo->Name == "UInt64") return UIntToStr(static_cast<uint64_t>(std::get<int64_t>(FData)));
        return IntToStr(std::get<int64_t>(FData));
    case tkChar:
    case tkWChar: return std::string(1, static_cast<char>(std::get<int64_t>(FData)));
    case tkEnumeration: return GetEnumName(FTypeInfo, std::get<int64_t>(FData));
    case tkFloat: return FloatToStr(std::get<double>(FData));
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString: return std::get<std::string>(FData);
    case tkSet: return SetToString(FTypeInfo, static_cast<uint64_t>(std::get<int64_t>(FData)), true);
    case tkClass: {
        TObject* o = std::get<TObject*>(FData);
        // A null object prints as "(empty)", whereas a null plain pointer prints its type name and
        // sixteen zeros.
        if (!o) return "(empty)";
        return "(" + o->ClassName() + " @ " + at(o) + ")";
    }
    case tkPointer:
    case tkClassRef:
    case tkProcedure: {
        // A handle type declared with one of these kinds may be a class, which From boxes; the
        // text then shows the address of the box.
        const void* p = nullptr;
        if (auto q = std::get_if<void*>(&FData))
            p = *q;
        else
            p = GetReferenceToRawData();
        return "(" + FTypeInfo->Name + " @ " + at(p) + ")";
    }
    default: return "(" + FTypeInfo->Name + ")";
    }
}

// ---------------------------------------------------------------- property tables

namespace {

// Lock guards ByClass. Entries are held through unique_ptr so that growing a vector leaves the
// addresses given to callers unchanged.
struct TPropertyTables {
    std::mutex Lock;
    std::map<TClass, std::vector<std::unique_ptr<TRttiProperty>>> ByClass;
};

TPropertyTables& Tables()
{
    static auto* tables = new TPropertyTables; // never destroyed: used until exit
    return *tables;
}

} // namespace

// Runs without the table lock. Getters made by MakeProperty cast the instance statically, so it
// must be non-null and belong to the class the property was registered for, or a descendant.
TValue TRttiProperty::GetValue(const TObject* instance) const
{
    if (!Getter) throw EPropertyError(Format("Property %s is write-only", {Name}));
    return Getter(instance);
}

void TRttiProperty::SetValue(TObject* instance, const TValue& value) const
{
    if (!Setter) throw EPropertyError(Format("Property %s is read-only", {Name}));
    Setter(instance, value);
}

void RegisterProperties(TClass cls, std::vector<TRttiProperty> properties)
{
    if (!cls) return;
    auto& t = Tables();
    std::lock_guard guard(t.Lock);
    auto& list = t.ByClass[cls];
    for (auto& p : properties) {
        bool replaced = false;
        for (auto& existing : list) {
            // A replacement keeps the old entry's position, and the new spelling of the name takes
            // over. Two entries of one batch whose names differ in case also collapse, the later
            // one winning.
            if (SameText(existing->Name, p.Name)) {
                *existing = std::move(p); // entries stay at their address: callers may hold them
                replaced = true;
                break;
            }
        }
        // Moved above only when it replaced an entry.
        if (!replaced) list.push_back(std::make_unique<TRttiProperty>(std::move(p))); // NOLINT(bugprone-use-after-move)
    }
}

// Destroys the class's entries, so pointers obtained earlier from FindProperty or GetProperties
// must no longer be used. Ancestors' tables stay, and a name may then resolve to an ancestor's
// property.
void UnRegisterProperties(TClass cls)
{
    auto& t = Tables();
    std::lock_guard guard(t.Lock);
    t.ByClass.erase(cls);
}

const TRttiProperty* FindProperty(TClass cls, std::string_view name)
{
    auto& t = Tables();
    std::lock_guard guard(t.Lock);
    // Starting at the class itself lets a derived registration hide an ancestor's of the same
    // name. Classes with no table are skipped, not treated as the end of the chain.
    for (TClass c = cls; c; c = c->Parent) {
        auto it = t.ByClass.find(c);
        if (it == t.ByClass.end()) continue;
        for (const auto& p : it->second)
            if (SameText(p->Name, name)) return p.get();
    }
    return nullptr;
}

std::vector<const TRttiProperty*> GetProperties(TClass cls)
{
    std::vector<TClass> chain;
    for (TClass c = cls; c; c = c->Parent) chain.push_back(c);
    auto& t = Tables();
    std::lock_guard guard(t.Lock);
    std::vector<const TRttiProperty*> out;
    // Walks from the root down so that a derived entry can overwrite its ancestor's in place:
    // ancestor A, B and derived B, C give A, derived B, C.
    for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
        auto it = t.ByClass.find(*c);
        if (it == t.ByClass.end()) continue;
        for (const auto& p : it->second) {
            bool overridden = false;
            for (auto& o : out) {
                if (SameText(o->Name, p->Name)) {
                    o = p.get();
                    overridden = true;
                    break;
                }
            }
            if (!overridden) out.push_back(p.get());
        }
    }
    return out;
}

} // namespace fmx
