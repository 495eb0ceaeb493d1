#pragma once
// Per-language texts of game data, and the table that turns a component's Language index
// into a language id and back.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fmx {
class TJSONObject;
}

namespace vantrel {

class TQd_XmlElement;

// 0 for an id outside the table (exact comparison).
int32_t LanguageIdToIndex(const std::string& id);
// "en-us" for an index outside the table.
std::string LanguageIndexToId(int32_t index);

// Entries keep the order in which they were first added.
class TVantrelLanguageMap
{
public:
    using TEntry = std::pair<std::string, std::string>;
    virtual ~TVantrelLanguageMap() = default;

    virtual void FromXml(const TQd_XmlElement* ANode);
    // The element that received the "lang" children.
    virtual TQd_XmlElement* ToXml(const std::string& ATagName, bool ACreateTag, TQd_XmlElement* AParent) const;
    virtual void Assign(const TVantrelLanguageMap* ASource);
    std::unique_ptr<fmx::TJSONObject> ToJSON() const;
    void FromJSON(const fmx::TJSONObject* AData);

    int Count() const { return static_cast<int>(FEntries.size()); }
    const std::vector<TEntry>& Entries() const { return FEntries; }
    bool ContainsKey(const std::string& key) const { return Find(key) != nullptr; }
    bool TryGetValue(const std::string& key, std::string& value) const;
    void AddOrSetValue(const std::string& key, const std::string& value);
    // Fails with EListError "Duplicates not allowed" when the key is present.
    void Add(const std::string& key, const std::string& value);
    void Remove(const std::string& key);
    void Clear() { FEntries.clear(); }
    bool operator==(const TVantrelLanguageMap& other) const { return FEntries == other.FEntries; }

private:
    const std::string* Find(const std::string& key) const;
    std::vector<TEntry> FEntries;
    mutable std::recursive_mutex FLock;
};

} // namespace vantrel
