#pragma once
// The JSON form the game-data maps share: {"Values": [{"Key": <text>, "Value": <value>}, ...]},
// in the maps' order. Each map says how its values are written and read.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/json/json.h"

namespace vantrel {

// AEncode(value) gives the JSON value of one entry (a std::unique_ptr or a text).
template <class V, class Encode> std::unique_ptr<fmx::TJSONObject> KeyValuesToJSON(
    const std::vector<std::pair<std::string, V>>& AEntries, Encode AEncode)
{
    auto obj = std::make_unique<fmx::TJSONObject>();
    auto arr = std::make_unique<fmx::TJSONArray>();
    for (const auto& [k, v] : AEntries) {
        auto e = std::make_unique<fmx::TJSONObject>();
        e->AddPair("Key", k);
        e->AddPair("Value", AEncode(v));
        arr->Add(std::move(e));
    }
    obj->AddPair("Values", std::move(arr));
    return obj;
}

// AAdd(key, value) for every entry with a text "Key" and a "Value"; entries without either, and
// a document without a "Values" array, are passed over.
template <class Add> void KeyValuesFromJSON(const fmx::TJSONObject* AData, Add AAdd)
{
    if (!AData) return;
    auto* values = dynamic_cast<fmx::TJSONArray*>(AData->GetValue("Values"));
    if (!values) return;
    for (int i = 0; i < values->Count(); ++i) {
        auto* e = dynamic_cast<fmx::TJSONObject*>(values->Items(i));
        if (!e) continue;
        auto* key = dynamic_cast<fmx::TJSONString*>(e->GetValue("Key"));
        if (!key) continue;
        const fmx::TJSONPair* value = e->Get("Value");
        if (!value) continue;
        AAdd(key->Text(), value->JsonValue());
    }
}

} // namespace vantrel
