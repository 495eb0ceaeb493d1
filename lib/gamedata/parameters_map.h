#pragma once
// Named tagged values of game data, with the JSON form used in component streams.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/rtti.h"

namespace fmx {
class TJSONObject;
}

namespace vantrel {

// Entries keep insertion (file) order, which is the order events see them in.
class TVantrelParametersMap
{
public:
    using TEntry = std::pair<std::string, fmx::TValue>;
    virtual ~TVantrelParametersMap() = default;

    virtual void Assign(const TVantrelParametersMap* ASource);
    std::unique_ptr<fmx::TJSONObject> ToJSON() const;
    // Fails with EInvalidCast on a non-number in "FloatArrayValue" and with EConvertError
    // on an integer that does not fit 64 bits; entries read before stay.
    void FromJSON(const fmx::TJSONObject* AData);

    int Count() const { return static_cast<int>(FEntries.size()); }
    const std::vector<TEntry>& Entries() const { return FEntries; }
    bool ContainsKey(const std::string& key) const { return Find(key) != nullptr; }
    bool TryGetValue(const std::string& key, fmx::TValue& value) const;
    void AddOrSetValue(const std::string& key, const fmx::TValue& value);
    // Fails with EListError "Duplicates not allowed" when the key is present.
    void Add(const std::string& key, const fmx::TValue& value);
    void Remove(const std::string& key);
    void Clear() { FEntries.clear(); }

private:
    const fmx::TValue* Find(const std::string& key) const;
    std::vector<TEntry> FEntries;
    mutable std::recursive_mutex FLock;
};

// Equal kinds and equal contents (records compared by their components).
bool SameParameterValue(const fmx::TValue& a, const fmx::TValue& b);
bool SameParameters(const TVantrelParametersMap& a, const TVantrelParametersMap& b);

} // namespace vantrel
