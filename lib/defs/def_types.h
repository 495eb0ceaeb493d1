#pragma once
// The base of every model definition, the rules by which definitions write themselves to and
// read themselves from JSON objects, the tagged-value JSON form and the property bag.
//
// A definition is one JSON object whose first pairs are "Type" (the qualified class name) and
// "Id"; each class appends its own pairs after its parent's, and a reader looking up a name
// gets the first pair of that name (a subclass may append a second "Type").

#include "lib/defs/def_utils.h"

#include "framework/core/classes.h"
#include "framework/core/guid.h"
#include "framework/core/rtti.h"
#include "framework/json/json.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

class TModelDef;
class TCustomDef;

// Told when a definition that it refers to without owning it is freed (scene objects built
// from a definition that the model or the asset frees).
class IDefFreeNotification
{
public:
    virtual ~IDefFreeNotification() = default;
    // Runs from the definition's destructor: compare the pointer, do not call into it.
    virtual void DefinitionFreed(TCustomDef* ADef) = 0;
};

// The run-time class of a definition: its class info under the unit "Vantrel.DefTypes" and
// its instance size for the memory estimates.
#define VANTREL_DEF_CLASS(Class, ParentClass)                                                                          \
    FMX_CLASS_INFO(Class, ParentClass, "Vantrel.DefTypes")                                                             \
public:                                                                                                                \
    ::vantrel::Int64 InstanceSize() const override { return sizeof(Class); }                                           \
                                                                                                                       \
private:

class TCustomDef : public fmx::TObject
{
    FMX_CLASS_INFO(TCustomDef, fmx::TObject, "Vantrel.DefTypes")
public:
    TCustomDef() = default;
    ~TCustomDef() override;
    TCustomDef(const TCustomDef&) = delete;
    TCustomDef& operator=(const TCustomDef&) = delete;

    const std::string& Id() const { return FId; }
    void SetId(std::string AValue) { FId = std::move(AValue); }

    // sizeof the object's class (the platform's instance size).
    virtual Int64 InstanceSize() const { return sizeof(TCustomDef); }

    // Estimate of the memory held, in bytes: the instance size plus the identifier as UTF-16.
    virtual Int64 GetSize() const;
    // The asset package the definition belongs to; only definitions that know one override it.
    virtual fmx::TObject* GetAssetsPackage() const;
    // A new object owned by the caller: "Type", "Id", then the subclasses' pairs.
    virtual std::unique_ptr<fmx::TJSONObject> ToJSON() const;
    // AModel is the root being read, for look-ups of other definitions (may be null).
    virtual void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue);
    // Called once after the whole tree is read for definitions that registered with the
    // root's late-resolve list; True drops the registration.
    virtual bool LateResolveFromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue);

    // A listener is told once when the definition is freed; adding it twice keeps one entry.
    void FreeNotification(IDefFreeNotification* AListener);
    void RemoveFreeNotification(IDefFreeNotification* AListener);

    // Ownership. A definition that something keeps (a parent definition's list, a model asset,
    // the caller that marked it standalone) is freed by its keeper. One that nothing keeps
    // belongs to the scene objects that hold it: the release of its last hold frees it.
    void Hold() { FHolds.fetch_add(1, std::memory_order_relaxed); }
    // Drops a hold without ever freeing; True when it was the last.
    bool Unhold();
    // Drops ADef's hold (null: nothing) and frees ADef when that was the last and nothing
    // keeps it.
    static void Release(TCustomDef* ADef);
    int HoldCount() const { return FHolds.load(std::memory_order_relaxed); }
    // Subclasses add the keepers they know (a parent listing the node, standalone).
    virtual bool IsKept() const { return FKept; }
    // Set by a keeper that is no definition (a model asset) when it takes the definition over.
    void SetKept(bool AValue) { FKept = AValue; }

protected:
    std::string FId;

private:
    // Not owned; the list is made by the first listener: few definitions have one.
    std::unique_ptr<std::vector<IDefFreeNotification*>> FFreeListeners;
    std::atomic<int> FHolds{0};
    bool FKept = false;
};

// ---- JSON read functions: the default when the key is missing or of another kind

// A JSON number to a 32-bit integer: a text holding ".", ",", "e" or "E" is read as a double
// and rounded half to even; otherwise parsed as an integer. Out of range: EConvertError.
Integer JSONNumberToInt(const fmx::TJSONNumber& ANumber);
// The same rule for the kind of a number: True when its text reads as a double.
bool JSONNumberIsFloat(std::string_view AText);

std::string ReadJSONString(const fmx::TJSONObject* AValue, std::string_view AName, const std::string& ADefault);
std::string ReadJSONValueText(const fmx::TJSONObject* AValue, std::string_view AName, const std::string& ADefault);
double ReadJSONFloat(const fmx::TJSONObject* AValue, std::string_view AName, double ADefault);
Integer ReadJSONInteger(const fmx::TJSONObject* AValue, std::string_view AName, Integer ADefault);
bool ReadJSONBoolean(const fmx::TJSONObject* AValue, std::string_view AName, bool ADefault);
TPoint3D ReadJSONPoint3D(const fmx::TJSONObject* AValue, std::string_view AName, const TPoint3D& ADefault);
TMatrix3D ReadJSONMatrix3D(const fmx::TJSONObject* AValue, std::string_view AName, const TMatrix3D& ADefault);
TAlphaColorF ReadJSONFloat4(const fmx::TJSONObject* AValue, std::string_view AName, const TAlphaColorF& ADefault);
TVector3D ReadJSONFloat4(const fmx::TJSONObject* AValue, std::string_view AName, const TVector3D& ADefault);
// The GUID text form with braces; a text that is not one raises EConvertError.
fmx::TGUID ReadJSONGUID(const fmx::TJSONObject* AValue, std::string_view AName, const fmx::TGUID& ADefault);
bool HasJSONKey(const fmx::TJSONObject* AValue, std::string_view AName);
// True when the key is present and its value is a T (TJSONString, TJSONNumber, TJSONBool,
// TJSONArray, TJSONObject, TJSONNull).
template <class T> bool HasJSONKeyOfClass(const fmx::TJSONObject* AValue, std::string_view AName)
{
    return AValue && dynamic_cast<const T*>(AValue->GetValue(AName)) != nullptr;
}

// ---- where a JSON reading error happened

// Runs AProc; an fmx::Exception leaving it keeps its class and message and gains ASegment in
// front of the key path ("Meshes[3].Vertices: Invalid class typecast").
void WithJSONPath(std::string_view ASegment, const std::function<void()>& AProc);

// The one walk over a definition's child array under AName: nothing when the key is missing;
// a value that is not an array, or an element that is not an object, is the platform's
// invalid-cast error. Every element is read under the path "AName[i]".
void ForEachJSONChild(const fmx::TJSONObject* AValue, std::string_view AName,
    const std::function<void(const fmx::TJSONObject& AChild)>& AProc);
// The same over an array value already at hand (null: nothing).
void ForEachJSONChild(const fmx::TJSONValue* AArray, std::string_view AName,
    const std::function<void(const fmx::TJSONObject& AChild)>& AProc);

// ---- tagged values

// A uniform-buffer member as the render context describes it; one of the record kinds with a
// structured JSON form.
struct TUBOUniformDef {
    std::string Name;
    Integer DataType = 0;
    Integer Layout = 0;
    Integer ArrayLength = 0;
    std::string ValueAsString;

    friend bool operator==(const TUBOUniformDef&, const TUBOUniformDef&) = default;
};
FMX_RECORD_TYPEINFO(TUBOUniformDef, "TUBOUniformDef")

// TAlphaColor is a plain 32-bit integer in C++: its tagged values carry this alias type info
// ("TAlphaColor", of Cardinal's integer kind, as the platform's distinct integer type).
fmx::PTypeInfo AlphaColorTypeInfo();
fmx::TValue AlphaColorValue(fmx::TAlphaColor AColor);

// A tagged value to a new JSON value.
std::unique_ptr<fmx::TJSONValue> RttiValueToJSON(const fmx::TValue& AValue);
// A JSON value to a tagged value; AClass only names the class in error messages.
fmx::TValue JSONToRttiValue(fmx::TClass AClass, const fmx::TJSONValue& AValue);

// The named property bag of a definition: exact, case-sensitive keys, enumerated in insertion
// order so that writing is deterministic.
class TProperties : public fmx::TDictionary<std::string, fmx::TValue>
{
public:
    // Adds "Properties": [{"Name": key, "Value": value}, ...] to AJSON (also when empty).
    void ToJSON(fmx::TJSONObject* AJSON) const;
    // Replaces the content from the "Properties" pair of AValue; a repeated name raises.
    void FromJSON(const fmx::TJSONObject* AValue);
    Int64 GetSize() const;
};

} // namespace vantrel
