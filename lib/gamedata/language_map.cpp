/*
 * Keeps texts by language id in a small ordered list and converts it to and from XML and JSON.
 * Lookups are linear scans over FEntries, and since entries are added through AddOrSetValue or Add
 * alone, a key occurs at most once. The XML and JSON readers fill the list through AddOrSetValue,
 * so a repeated id takes the last text but keeps its first place. A fixed table beside the map
 * translates between language ids and component indexes.
 */
#include "lib/gamedata/language_map.h"

#include <algorithm>

#include "framework/core/sysutils.h"
#include "framework/json/json.h"
#include "lib/gamedata/key_value_json.h"
#include "lib/utils/xml_node.h"

namespace vantrel {

namespace {
// Both lookups scan this table, so an id and an index may each stand here once only. "en-us" must
// keep index 0, because both functions fall back to that pair for unknown input.
const std::pair<const char*, int32_t> kLanguageTable[] = {
    {"en-us", 0}, {"en-uk", 1}, {"de-de", 2}, {"de-at", 3}, {"de-ch", 4}};
}

int32_t LanguageIdToIndex(const std::string& id)
{
    for (const auto& [name, index] : kLanguageTable)
        if (id == name) return index;
    return 0;
}

std::string LanguageIndexToId(int32_t index)
{
    for (const auto& [name, i] : kLanguageTable)
        if (i == index) return name;
    return "en-us";
}

// The pointer goes into FEntries and is good only until an entry is added or removed.
const std::string* TVantrelLanguageMap::Find(const std::string& key) const
{
    for (const auto& e : FEntries)
        if (e.first == key) return &e.second;
    return nullptr;
}

bool TVantrelLanguageMap::TryGetValue(const std::string& key, std::string& value) const
{
    const std::string* p = Find(key);
    if (p) value = *p;
    return p != nullptr;
}

void TVantrelLanguageMap::AddOrSetValue(const std::string& key, const std::string& value)
{
    for (auto& e : FEntries)
        if (e.first == key) {
            e.second = value;
            return;
        }
    FEntries.emplace_back(key, value);
}

void TVantrelLanguageMap::Add(const std::string& key, const std::string& value)
{
    if (Find(key)) throw fmx::EListError("Duplicates not allowed");
    FEntries.emplace_back(key, value);
}

void TVantrelLanguageMap::Remove(const std::string& key)
{
    FEntries.erase(std::remove_if(FEntries.begin(), FEntries.end(), [&](const TEntry& e) { return e.first == key; }),
        FEntries.end());
}

void TVantrelLanguageMap::FromXml(const TQd_XmlElement* ANode)
{
    std::lock_guard lock(FLock);
    if (!ANode) return;
    // This form sets one entry and leaves the others in place, while the long form below replaces
    // the whole map. When both attributes are there, "id" wins.
    if (!ANode->nodes() || ANode->nodes()->Count() == 0) {
        // Short form: the element's own text under its "id" or "lang".
        std::string key;
        if (ANode->findAttribute("id"))
            key = ANode->attribute_raw("id");
        else if (ANode->findAttribute("lang"))
            key = ANode->attribute_raw("lang");
        else
            return;
        AddOrSetValue(key, ANode->getRawValue());
        return;
    }
    FEntries.clear();
    for (const TQd_XmlElement* child : *ANode->nodes()) {
        if (child->name() != "lang" || !child->findAttribute("id")) continue;
        const std::string key = child->attribute_raw("id");
        if (child->nodes() && child->nodes()->Count() > 0) {
            // Text split over several sections (a "]]>" in it) is joined again.
            bool found = false;
            std::string text;
            for (const TQd_XmlElement* n : *child->nodes())
                if (n->kind() == qdData) {
                    text += n->getRawValue();
                    found = true;
                }
            // A child that has nodes but no qdData section among them does not touch its key.
            if (found) AddOrSetValue(key, text);
        } else {
            AddOrSetValue(key, child->getRawValue());
        }
    }
}

TQd_XmlElement* TVantrelLanguageMap::ToXml(const std::string& ATagName, bool ACreateTag, TQd_XmlElement* AParent) const
{
    std::lock_guard lock(FLock);
    TQd_XmlElement* target = AParent;
    if (ACreateTag) {
        // AParent supplies the document here, so it must not be null.
        target = new TQd_XmlElement(AParent->document(), AParent, "", ATagName);
        target->setAttribute_raw("type", "multilingual");
    }
    for (const auto& [key, text] : FEntries) {
        auto* lang = new TQd_XmlElement(target->document(), target, "", "lang");
        lang->setAttribute_raw("id", key);
        // A section cannot hold "]]>": end it after "]]" and continue in a new one.
        size_t start = 0;
        // An empty text still runs once and writes an empty section, which FromXml reads back as
        // an entry with empty text. For "a]]>b" the mark is found at 1, end becomes 3, and the
        // sections hold "a]]" and ">b".
        do {
            size_t pos = text.find("]]>", start);
            size_t end = pos == std::string::npos ? text.size() : pos + 2;
            auto* data = new TQd_XmlElement(target->document(), lang, "", "");
            data->setKind(qdData);
            data->setRawValue(text.substr(start, end - start));
            start = end;
        } while (start < text.size());
    }
    return target;
}

void TVantrelLanguageMap::Assign(const TVantrelLanguageMap* ASource)
{
    FEntries.clear();
    if (!ASource || ASource == this) return;
    std::lock_guard lock(FLock);
    for (const auto& [k, v] : ASource->FEntries) AddOrSetValue(k, v);
}

std::unique_ptr<fmx::TJSONObject> TVantrelLanguageMap::ToJSON() const
{
    return KeyValuesToJSON(FEntries, [](const std::string& AText) -> const std::string& { return AText; });
}

void TVantrelLanguageMap::FromJSON(const fmx::TJSONObject* AData)
{
    FEntries.clear();
    KeyValuesFromJSON(AData, [&](const std::string& AKey, const fmx::TJSONValue* AValue) {
        // Values that are not texts are dropped without an error, and the entries after them are
        // still read.
        if (auto* text = dynamic_cast<const fmx::TJSONString*>(AValue)) AddOrSetValue(AKey, text->Text());
    });
}

} // namespace vantrel
