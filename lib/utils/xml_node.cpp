/*
 * Keeps XML nodes as a tree, converts their raw text to typed values and back, and writes them as
 * markup. An element owns its children and attributes, and a node built with an element as parent
 * hands itself over inside its own constructor. Attributes lie in a vector beside a key list;
 * index n in one is index n in the other, so both must change together. Namespace declarations
 * share that list under "xmlns:prefix". Saving recurses through toStream, which picks the markup
 * by node kind and escapes text and attribute values on the way out.
 */
#include "lib/utils/xml_node.h"

#include "framework/core/sysutils.h"
#include "lib/utils/xml_document.h"
#include "lib/utils/xml_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <string_view>
#include <typeinfo>

namespace vantrel {

namespace {

const TQd_FormatSettings& DefaultFormat()
{
    static const TQd_FormatSettings f;
    return f;
}

// A node may live without a document; its numbers are then read and written with the default
// format.
const TQd_FormatSettings& FormatOf(const TQd_XmlDocument* doc) { return doc ? doc->format() : DefaultFormat(); }

TQd_Value ValueOf(const TQd_XmlNode& node, const std::string& raw)
{
    return QdStringToValue(raw, FormatOf(node.document()));
}

// Takes its own copy of the text because the separator is replaced in it. With ',' as separator
// "1,5e3" becomes "1.5e3" and gives 1500, while "1.234,5" becomes "1.234.5" and is refused.
// std::from_chars ignores the locale, so the result depends on the separator alone.
bool ParseDouble(std::string s, char separator, double& out)
{
    if (s.empty()) return false;
    if (separator != '.') std::replace(s.begin(), s.end(), separator, '.');
    const char* b = s.data();
    const char* e = b + s.size();
    // std::from_chars takes a minus but no leading plus. A "+" standing alone is refused by the
    // test that follows.
    if (*b == '+') ++b;
    if (b == e) return false;
    auto r = std::from_chars(b, e, out, std::chars_format::general);
    // The whole text must be used up: "1.5kg" stops at the "k" and fails. By then out already
    // holds 1.5, so a caller must not use out after a false result.
    return r.ec == std::errc() && r.ptr == e;
}

void AppendCharRef(std::string& out, unsigned char c)
{
    out += "&#";
    out += std::to_string(static_cast<int>(c));
    out += ';';
}

} // namespace

// --- typed value ---

int32_t TQd_Value::AsInteger() const
{
    // A 64-bit value passes only when it fits into 32 bits; a larger one throws instead of being
    // cut off.
    if (FKind == vkInteger || (FKind == vkInt64 && FInt >= INT32_MIN && FInt <= INT32_MAX))
        return static_cast<int32_t>(FInt);
    throw fmx::EInvalidCast("Invalid class typecast: the value is not an integer");
}

int64_t TQd_Value::AsInt64() const
{
    if (FKind == vkInteger || FKind == vkInt64) return FInt;
    throw fmx::EInvalidCast("Invalid class typecast: the value is not an integer");
}

bool TQd_Value::AsBoolean() const
{
    if (FKind == vkBoolean) return FInt != 0;
    throw fmx::EInvalidCast("Invalid class typecast: the value is not a Boolean");
}

double TQd_Value::AsExtended() const
{
    if (FKind == vkFloat) return FFloat;
    if (FKind == vkInteger || FKind == vkInt64) return static_cast<double>(FInt);
    throw fmx::EInvalidCast("Invalid class typecast: the value is not a number");
}

// Gives the text that is stored in a node. Integers and Booleans come out in a form
// QdStringToValue reads back as the same kind, while a string may return as another kind: the
// string "12" is read back as an integer.
std::string TQd_Value::ToString(char decimalSeparator) const
{
    switch (FKind) {
    case vkInteger:
    case vkInt64: return std::to_string(FInt);
    case vkBoolean: return FInt ? "True" : "False";
    case vkString: return FText;
    case vkFloat: {
        char buf[64];
        // Without a precision std::to_chars writes the shortest digits that read back as the same
        // number, so 0.1 stays "0.1". A whole number loses its point: 5.0 becomes "5" and is later
        // read as an integer, which AsExtended accepts too.
        auto r = std::to_chars(buf, buf + sizeof buf, FFloat);
        std::string s(buf, r.ptr);
        if (decimalSeparator != '.') std::replace(s.begin(), s.end(), '.', decimalSeparator);
        return s;
    }
    default: return std::string();
    }
}

// Guesses the kind from the text, since XML stores none. The first character decides which
// conversions are tried, and text that fails them is kept whole as a string, so nothing is
// rejected here. Empty text gives the empty value, not an empty string.
TQd_Value QdStringToValue(const std::string& pData, const TQd_FormatSettings& format)
{
    if (pData.empty()) return TQd_Value();
    char c = pData[0];
    if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
        // Only text with the decimal separator is tried as a float; the rest must be a 32-bit
        // integer. With '.' as separator "12" is an integer and "1.5" a float, but "1e5" and
        // "3000000000" (too big for 32 bits) stay strings.
        if (pData.find(format.DecimalSeparator) == std::string::npos) {
            const char* b = pData.data();
            const char* e = b + pData.size();
            if (*b == '+') ++b;
            int32_t v = 0;
            auto r = std::from_chars(b, e, v);
            if (b != e && r.ec == std::errc() && r.ptr == e) return TQd_Value(v);
        } else {
            double d = 0;
            if (ParseDouble(pData, format.DecimalSeparator, d)) return TQd_Value(d);
        }
        return TQd_Value(pData);
    }
    if (c == 'T' || c == 't' || c == 'F' || c == 'f') {
        std::string lower = pData;
        // Lowers ASCII letters only, so the result does not depend on the locale: "TRUE" and
        // "True" both match.
        for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
        if (lower == "true") return TQd_Value(true);
        if (lower == "false") return TQd_Value(false);
    }
    return TQd_Value(pData);
}

// --- escaping ---

std::string QdEscapeText(const std::string& s)
{
    std::string out;
    out.reserve(s.size() + 8);
    // Leading and trailing blanks go out as references: the reader trims element text, and
    // would otherwise not give back what was written.
    size_t lead = 0;
    while (lead < s.size() && static_cast<unsigned char>(s[lead]) <= 32) ++lead;
    // The loop below stops at lead, so text made of blanks alone is not counted twice: lead is
    // then the full length and every character becomes a reference. For " a&b " lead is 1 and
    // trail is 4, which gives "&#32;a&amp;b&#32;".
    size_t trail = s.size();
    while (trail > lead && static_cast<unsigned char>(s[trail - 1]) <= 32) --trail;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (i < lead || i >= trail) {
            AppendCharRef(out, static_cast<unsigned char>(c));
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string QdEscapeAttribute(const std::string& s)
{
    std::string out;
    out.reserve(s.size() + 8);
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        // The writer puts attribute values between double quotes, so a bare one would end the
        // value early.
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // XML readers turn these into blanks inside attribute values unless referenced.
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

// --- node ---

TQd_XmlNode::TQd_XmlNode(
    TQd_XmlDocument* pDocument, TQd_XmlNode* pParent, const std::string& pNamespace, const std::string& pName)
    : FDocument(pDocument), FParent(pParent), FNamespace(pNamespace), FName(pName)
{ }

TQd_XmlNode::~TQd_XmlNode() = default;

// The typed value is worked out from the raw text on each call and is not cached, so it follows
// any change of the raw text or of the document's format.
TQd_Value TQd_XmlNode::getValue() const { return ValueOf(*this, getRawValue()); }

void TQd_XmlNode::setValue(const TQd_Value& pValue)
{
    setRawValue(pValue.ToString(FormatOf(FDocument).DecimalSeparator));
}

std::string TQd_XmlNode::getQualifiedName() const { return FNamespace.empty() ? FName : FNamespace + ":" + FName; }

// A plain node declares no prefixes itself and passes the question up; at the top without a match
// the answer is false.
bool TQd_XmlNode::defined(const std::string& pNamespace) const
{
    return FParent ? FParent->defined(pNamespace) : false;
}

// --- element ---

TQd_XmlElement::TQd_XmlElement(
    TQd_XmlDocument* pDocument, TQd_XmlNode* pParent, const std::string& pNamespace, const std::string& pName)
    : TQd_XmlNode(pDocument, pParent, pNamespace, pName)
{
    FIsElement = true;
    // The parent takes ownership here, before the caller has the pointer back. An element with an
    // element as parent must therefore come from new, and its maker must neither delete it nor put
    // it into a unique_ptr. With any other parent, or none, it stays with its maker.
    if (auto* p = QdAsElement(pParent)) p->add(std::unique_ptr<TQd_XmlElement>(this));
}

TQd_XmlElement::~TQd_XmlElement()
{
    // Freeing a big tree waits on memory more than it works: the next node is fetched while
    // this one goes.
    if (FNodes) {
        auto& items = FNodes->FItems;
        for (size_t i = 0, n = items.size(); i < n; ++i) {
            if (i + 1 < n) __builtin_prefetch(items[i + 1].get());
            items[i].reset();
        }
    }
    // The slots hold null by now, so this frees only the list.
    FNodes.reset();
    for (const auto& a : FAttributes) __builtin_prefetch(a.get());
    FAttributes.clear();
}

// Looks at this element's own declarations first, then goes up through the ancestors, so a prefix
// declared on any enclosing element counts.
bool TQd_XmlElement::defined(const std::string& pNamespace) const
{
    if (pNamespace == "xml") return true; // bound by the XML standard itself
    if (namespaceOf(pNamespace)) return true;
    return parent() ? parent()->defined(pNamespace) : false;
}

// Takes ownership and appends; pNode must not be null. The returned pointer stays valid while the
// list grows, because the list moves the owning pointers and not the nodes.
TQd_XmlElement* TQd_XmlElement::add(std::unique_ptr<TQd_XmlElement> pNode)
{
    if (!FNodes) {
        FNodes = std::make_unique<TQd_XmlNodes>();
        FNodes->FItems.reserve(4); // the usual handful in one allocation, not three
    }
    pNode->setParent(this);
    FNodes->FItems.push_back(std::move(pNode));
    return FNodes->FItems.back().get();
}

// Hands a direct child back to the caller and closes the gap, keeping the order of the others.
// Deeper descendants are not searched: a node that is not in this list gives null and changes
// nothing.
std::unique_ptr<TQd_XmlElement> TQd_XmlElement::extract(TQd_XmlElement* pNode)
{
    if (!FNodes) return nullptr;
    auto& items = FNodes->FItems;
    for (auto it = items.begin(); it != items.end(); ++it)
        if (it->get() == pNode) {
            std::unique_ptr<TQd_XmlElement> out = std::move(*it);
            items.erase(it);
            out->setParent(nullptr);
            return out;
        }
    return nullptr;
}

// The extracted node is freed at once, with its whole subtree. A node that is not a direct child
// is left alone, since extract then returns null.
void TQd_XmlElement::remove(TQd_XmlElement* pNode) { extract(pNode).reset(); }

void TQd_XmlElement::clear() { FNodes.reset(); }

// Returns the first direct child with that name. The prefix is not compared, so "item" also finds
// an element written as "a:item".
TQd_XmlElement* TQd_XmlElement::find(const std::string& pTagname) const
{
    if (FNodes)
        for (TQd_XmlElement* e : *FNodes)
            if (e->name() == pTagname) return e;
    return nullptr;
}

// Starts at the parent, so the element never finds itself. The nearest ancestor with the name ends
// the search.
TQd_XmlElement* TQd_XmlElement::searchUpwardsForNode(const std::string& pTagName) const
{
    for (TQd_XmlNode* p = parent(); p; p = p->parent())
        if (p->name() == pTagName) return dynamic_cast<TQd_XmlElement*>(p);
    return nullptr;
}

// --- key list ---

namespace {
// Up to this many keys a scan beats hashing.
constexpr size_t kScannedKeys = 12;

// Folds the upper half of the hash into the lower, so that on 64-bit systems all its bits have a
// say in the 32 that are kept.
uint32_t HashOf(std::string_view key)
{
    const uint64_t h = std::hash<std::string_view>{}(key);
    return static_cast<uint32_t>(h ^ (h >> 32));
}
} // namespace

size_t TQd_XmlKeyList::find(const std::string& pKey) const { return find(std::string_view(pKey)); }

size_t TQd_XmlKeyList::find(std::string_view pKey) const
{
    // A short list, the usual one, is scanned here; the hashed search is a call of its own so
    // that the scan pays none of its setup.
    if (!FSlots.empty()) return findHashed(pKey);
    for (size_t i = 0; i < FKeys.size(); ++i)
        if (FKeys[i] == pKey) return i;
    return std::string::npos;
}

// Probes slot after slot from the hash's own place, wrapping at the end. The loop has no other
// limit than a free slot, so the table must never fill up; rebuild and placeLast keep it at most
// half full.
size_t TQd_XmlKeyList::findHashed(std::string_view pKey) const
{
    const uint32_t hash = HashOf(pKey);
    // The table size is a power of two, so the mask does the work of a modulo.
    const size_t mask = FSlots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const TSlot& slot = FSlots[i];
        if (slot.Position == kFree) return std::string::npos;
        // The kept hash is compared first and spares most string comparisons; equal hashes can
        // still belong to different keys, hence the second test.
        if (slot.Hash == hash && FKeys[slot.Position] == pKey) return slot.Position;
    }
}

// Takes the first free slot on the key's probe path. It does not look for an equal key;
// addAttribute has searched for one before it adds.
void TQd_XmlKeyList::place(uint32_t hash, uint32_t pos)
{
    const size_t mask = FSlots.size() - 1;
    size_t i = hash & mask;
    while (FSlots[i].Position != kFree) i = (i + 1) & mask;
    FSlots[i] = TSlot{hash, pos};
}

// Builds the table anew from the keys. Up to 12 keys it leaves the table empty, which is what
// sends find back to scanning. 13 keys get 32 slots, 17 keys need 34 and so get 64.
void TQd_XmlKeyList::rebuild()
{
    FSlots.clear();
    if (FKeys.size() <= kScannedKeys) return;
    size_t capacity = 32;
    while (capacity < FKeys.size() * 2) capacity *= 2;
    FSlots.assign(capacity, TSlot{0, kFree});
    for (size_t i = 0; i < FKeys.size(); ++i) place(HashOf(FKeys[i]), static_cast<uint32_t>(i));
}

// Appends without checking for duplicates; callers look the key up first, as a second equal key
// would have no use in the lookup.
void TQd_XmlKeyList::add(std::string pKey)
{
    if (FKeys.empty()) FKeys.reserve(4); // the usual handful in one allocation, not three
    FKeys.push_back(std::move(pKey));
    placeLast();
}

void TQd_XmlKeyList::add(std::string_view pKey)
{
    if (FKeys.empty()) FKeys.reserve(4);
    FKeys.emplace_back(pKey);
    placeLast();
}

void TQd_XmlKeyList::placeLast()
{
    const auto pos = static_cast<uint32_t>(FKeys.size() - 1);
    if (FSlots.empty()) {
        // The 13th key brings the table into being. rebuild places all keys, this one included, so
        // it must not be placed again below.
        if (FKeys.size() > kScannedKeys) rebuild();
        return;
    }
    // Grows before the new key goes in: with 32 slots the 17th key makes 34 > 32 and the table
    // doubles to 64.
    if (FKeys.size() * 2 > FSlots.size()) {
        // Twice the room, the slots moved by their kept hashes.
        std::vector<TSlot> old(FSlots.size() * 2, TSlot{0, kFree});
        // The swap has to come before the moves, because place works on FSlots and takes its mask
        // from the new size.
        old.swap(FSlots);
        for (const TSlot& slot : old)
            if (slot.Position != kFree) place(slot.Hash, slot.Position);
    }
    place(HashOf(FKeys[pos]), pos);
}

void TQd_XmlKeyList::erase(size_t pos)
{
    FKeys.erase(FKeys.begin() + static_cast<std::ptrdiff_t>(pos));
    // Every key behind the erased one moves down by one, so the positions kept in the slots no
    // longer hold.
    rebuild(); // as dear as the erase itself
}

void TQd_XmlKeyList::clear()
{
    FKeys.clear();
    FSlots.clear();
}

// --- element attributes ---

size_t TQd_XmlElement::indexOf(const std::string& pKey) const { return FAttributeKeys.find(pKey); }

TQd_XmlAttribute* TQd_XmlElement::findAttribute(const std::string& pQualifiedName) const
{
    const size_t at = indexOf(pQualifiedName);
    return at == std::string::npos ? nullptr : FAttributes[at].get();
}

std::vector<TQd_XmlAttribute*> TQd_XmlElement::attributeList() const
{
    std::vector<TQd_XmlAttribute*> out;
    out.reserve(FAttributes.size());
    for (const auto& a : FAttributes) out.push_back(a.get());
    return out;
}

// Takes ownership and files the attribute under its key. If the key is already there, the new node
// replaces the old one at the same index and the key list stays as it is; pointers to the old node
// are then dead. Returns the node passed in, which must not be null.
TQd_XmlAttribute* TQd_XmlElement::addAttribute(std::unique_ptr<TQd_XmlAttribute> pAttr)
{
    TQd_XmlAttribute* node = pAttr.get();
    node->setParent(this);
    // A plain attribute without a prefix, the usual one, is filed under its name: looked up
    // without a copy of it.
    const bool byName = typeid(*node) == typeid(TQd_XmlAttribute) && node->namespace_().empty();
    std::string key = byName ? std::string() : node->attributeKey();
    const size_t at = byName ? FAttributeKeys.find(std::string_view(node->name())) : indexOf(key);
    if (at == std::string::npos) {
        if (FAttributes.empty()) FAttributes.reserve(4);
        FAttributes.push_back(std::move(pAttr));
        if (byName)
            FAttributeKeys.add(std::string_view(node->name()));
        else
            FAttributeKeys.add(std::move(key));
    } else
        FAttributes[at] = std::move(pAttr); // the earlier node is freed, its place kept
    return node;
}

// Splits a prefix off the name: "x:href" gives prefix "x" and name "href", and a name without a
// colon has no prefix. A second colon ends the local name.
TQd_XmlAttribute* TQd_XmlElement::newAttribute(const std::string& pName)
{
    std::string prefix, local = pName;
    size_t colon = pName.find(':');
    if (colon != std::string::npos) {
        prefix = pName.substr(0, colon);
        size_t second = pName.find(':', colon + 1);
        local = pName.substr(colon + 1, second == std::string::npos ? std::string::npos : second - colon - 1);
    }
    return new TQd_XmlAttribute(document(), this, prefix, local); // registers itself with this element
}

TQd_XmlAttribute* TQd_XmlElement::addAttribute(const std::string& pAttr, const TQd_Value& pValue)
{
    TQd_XmlAttribute* a = findAttribute(pAttr);
    // The name is not split here: "x:href" is stored whole as the local name with an empty prefix,
    // and so is filed under exactly the text that findAttribute was asked for.
    if (!a) a = new TQd_XmlAttribute(document(), this, "", pAttr); // registers itself
    a->setValue(pValue);
    return a;
}

// The other overloads build on this one. Each resets pValue first, so a missing attribute returns
// false and leaves an empty or zero value, not the caller's old one.
bool TQd_XmlElement::getAttribute(const std::string& pAttr, TQd_Value& pValue) const
{
    pValue = TQd_Value();
    const TQd_XmlAttribute* a = findAttribute(pAttr);
    if (!a) return false;
    pValue = a->getValue();
    return true;
}

bool TQd_XmlElement::getAttribute(const std::string& pAttr, std::string& pValue) const
{
    pValue.clear();
    TQd_Value v;
    if (!getAttribute(pAttr, v)) return false;
    pValue = v.ToString();
    return true;
}

// False means only that the attribute is missing. One that is present but holds no 32-bit integer,
// such as "abc" or "", throws EInvalidCast.
bool TQd_XmlElement::getAttribute(const std::string& pAttr, int32_t& pValue) const
{
    pValue = 0;
    TQd_Value v;
    if (!getAttribute(pAttr, v)) return false;
    pValue = v.AsInteger();
    return true;
}

bool TQd_XmlElement::getAttribute(const std::string& pAttr, bool& pValue) const
{
    pValue = false;
    TQd_Value v;
    if (!getAttribute(pAttr, v)) return false;
    pValue = v.AsBoolean();
    return true;
}

// Does not throw on text that is no number, but returns false with 0.
bool TQd_XmlElement::getAttribute(const std::string& pAttr, double& pValue) const
{
    pValue = 0.0;
    TQd_Value v;
    if (!getAttribute(pAttr, v)) return false;
    switch (v.Kind()) {
    case TQd_Value::vkInteger:
    case TQd_Value::vkInt64:
    case TQd_Value::vkFloat: pValue = v.AsExtended(); return true;
    case TQd_Value::vkString: {
        char sep = FormatOf(document()).DecimalSeparator;
        // Reached by numbers QdStringToValue left as strings, such as "1e5" or "3000000000". The
        // second try below takes a comma for the point, so "1,5" gives 1.5 even when the separator
        // is '.'.
        if (ParseDouble(v.AsStringRef(), sep, pValue)) return true;
        std::string dotted = v.AsStringRef();
        std::replace(dotted.begin(), dotted.end(), ',', '.');
        if (ParseDouble(dotted, '.', pValue)) return true;
        // A failed ParseDouble may have left the leading number behind, such as 12 from "12abc".
        pValue = 0.0;
        return false;
    }
    default: return false;
    }
}

bool TQd_XmlElement::getAttribute(const std::string& pAttr, float& pValue) const
{
    pValue = 0.0f;
    TQd_Value v;
    if (!getAttribute(pAttr, v)) return false;
    // Goes straight through AsExtended, so a value kept as a string throws here, where the double
    // overload would try to parse it.
    pValue = static_cast<float>(v.AsExtended());
    return true;
}

// Passes ownership to the caller, or gives null when there is no such attribute. The node and its
// key are erased at the same index to keep the two lists in step.
std::unique_ptr<TQd_XmlAttribute> TQd_XmlElement::removeAttribute(const std::string& pAttr)
{
    const size_t at = indexOf(pAttr);
    if (at == std::string::npos) return nullptr;
    std::unique_ptr<TQd_XmlAttribute> out = std::move(FAttributes[at]);
    FAttributes.erase(FAttributes.begin() + static_cast<std::ptrdiff_t>(at));
    FAttributeKeys.erase(at);
    out->setParent(nullptr);
    return out;
}

void TQd_XmlElement::clearAttributes()
{
    FAttributes.clear();
    FAttributeKeys.clear();
}

TQd_XmlNamespace* TQd_XmlElement::addNamespace(std::unique_ptr<TQd_XmlNamespace> pNamespace)
{
    // The cast holds because addAttribute returns the very node it was given. A second declaration
    // of the same prefix replaces the first.
    return static_cast<TQd_XmlNamespace*>(addAttribute(std::move(pNamespace)));
}

std::unique_ptr<TQd_XmlNamespace> TQd_XmlElement::removeNamespace(const std::string& pNamespace)
{
    TQd_XmlNamespace* ns = namespaceOf(pNamespace);
    if (!ns) return nullptr;
    std::unique_ptr<TQd_XmlAttribute> held = removeAttribute(ns->attributeKey());
    // namespaceOf has already checked the class, so the static cast is enough to carry ownership
    // over to the narrower type.
    return std::unique_ptr<TQd_XmlNamespace>(static_cast<TQd_XmlNamespace*>(held.release()));
}

void TQd_XmlElement::clearNamespaces()
{
    // One pass over the list: removing declarations one by one would be quadratic.
    std::erase_if(FAttributes, [](const std::unique_ptr<TQd_XmlAttribute>& a) {
        return dynamic_cast<const TQd_XmlNamespace*>(a.get()) != nullptr;
    });
    // The remaining attributes have moved to new indexes, so the keys are filed again in the same
    // order. attributeKey() must give the key addAttribute used.
    FAttributeKeys.clear();
    for (const auto& a : FAttributes) FAttributeKeys.add(a->attributeKey());
}

// Goes through the typed value, so the text comes back normalised: "007" as "7", "TRUE" as "True".
// attribute_raw gives it as stored; a missing attribute gives an empty string in both.
std::string TQd_XmlElement::attribute(const std::string& pName) const
{
    const TQd_XmlAttribute* a = findAttribute(pName);
    return a ? a->getValue().ToString() : std::string();
}

void TQd_XmlElement::setAttribute(const std::string& pName, const std::string& pValue)
{
    TQd_XmlAttribute* a = findAttribute(pName);
    if (!a) a = newAttribute(pName);
    // The text is typed first and then written back, so "007" is stored as "7". Use
    // setAttribute_raw where the exact characters matter.
    a->setValue(ValueOf(*this, pValue));
}

std::string TQd_XmlElement::attribute_raw(const std::string& pName) const
{
    const TQd_XmlAttribute* a = findAttribute(pName);
    return a ? a->getRawValue() : std::string();
}

void TQd_XmlElement::setAttribute_raw(const std::string& pName, const std::string& pValue)
{
    TQd_XmlAttribute* a = findAttribute(pName);
    if (!a) a = newAttribute(pName);
    a->setRawValue(pValue);
}

TQd_XmlNamespace* TQd_XmlElement::namespaceOf(const std::string& pPrefix) const
{
    // A declaration is the attribute "xmlns:prefix": one key list serves both lookups.
    const size_t at = FAttributeKeys.find("xmlns:" + pPrefix);
    if (at == std::string::npos) return nullptr;
    TQd_XmlAttribute* a = FAttributes[at].get();
    // addAttribute("xmlns:a", value) files a plain attribute under the same key, and that is not a
    // declaration. The exact type test also spares the dynamic cast in that case.
    if (typeid(*a) == typeid(TQd_XmlAttribute)) return nullptr;
    return dynamic_cast<TQd_XmlNamespace*>(a);
}

// Writes version, encoding and standalone in that order, the order XML demands. A missing version
// becomes "1.0" and a missing standalone "yes"; other attributes of the node are not written.
void TQd_XmlElement::writeDeclaration(TQd_StreamWriter& w) const
{
    bool b = w.beautified();
    w.write("<?", b);
    w.write(getQualifiedName());
    const TQd_XmlAttribute* version = findAttribute("version");
    w.write(" version=\"");
    w.write(QdEscapeAttribute(version ? version->getRawValue() : "1.0"));
    w.write("\"");
    // The writer always produces UTF-8, whatever the document was read from.
    w.write(" encoding=\"UTF-8\"");
    const TQd_XmlAttribute* standalone = findAttribute("standalone");
    w.write(" standalone=\"");
    w.write(QdEscapeAttribute(standalone ? standalone->getRawValue() : "yes"));
    w.write("\"");
    w.write("?>");
    if (b) w.crlf();
}

// Writes this node and everything below it, recursing once per level of the tree.
void TQd_XmlElement::toStream(TQd_StreamWriter& w) const
{
    bool b = w.beautified();
    switch (kind()) {
    case qdDefault: {
        w.write("<", b);
        w.write(getQualifiedName());
        for (const auto& a : FAttributes) a->toStream(w);
        // The child list can exist and be empty, after its last child was extracted, so its count
        // is asked too. Without children and text the element closes itself with " />".
        bool hasChildren = FNodes && FNodes->Count() > 0;
        if (hasChildren || !getRawValue().empty()) {
            w.write(">");
            if (!getRawValue().empty()) w.write(QdEscapeText(getRawValue()));
            if (FNodes) {
                if (b) w.crlf();
                w.indent();
                for (TQd_XmlElement* c : *FNodes) c->toStream(w);
                w.outdent();
            }
            // The closing tag is laid out as a line of its own only when there is a child list;
            // after text alone it follows directly, as in <a>text</a>.
            w.write("</", b && FNodes != nullptr);
            w.write(getQualifiedName());
            w.write(">");
        } else {
            w.write(" />");
        }
        if (b) w.crlf();
        break;
    }
    case qdDocument:
        writeDeclaration(w);
        // The top-level nodes hang below the declaration in the tree but are written after it, not
        // inside it, so there is no indent here.
        if (FNodes)
            for (TQd_XmlElement* c : *FNodes) c->toStream(w);
        break;
    case qdStylesheet:
        w.write("<?", b);
        w.write(getQualifiedName());
        for (const auto& a : FAttributes) a->toStream(w);
        w.write("?>");
        if (b) w.crlf();
        if (FNodes)
            for (TQd_XmlElement* c : *FNodes) c->toStream(w);
        break;
    case qdDocType:
        // As read: the declaration's text after the keyword, internal subset and all.
        w.write("<!DOCTYPE", b);
        // Nothing is put between the keyword and the raw value, so the value has to bring its own
        // leading blank.
        w.write(getRawValue());
        w.write(">");
        if (b) w.crlf();
        break;
    case qdData:
        w.write("<![CDATA[", b);
        // Not escaped: references are not decoded inside a CDATA section, so escaping would change
        // the text.
        w.write(getRawValue());
        w.write("]]>");
        if (b) w.crlf();
        break;
    case qdComment:
        w.write("<!--", b);
        w.write(getRawValue());
        w.write("-->");
        if (b) w.crlf();
        break;
    // Attributes and namespaces have toStream methods of their own; an element carrying such a
    // kind cannot be written.
    default: throw EQd_XmlStoringError(document(), &w, "invalid node kind");
    }
}

// --- attributes ---

TQd_XmlAttribute::TQd_XmlAttribute(
    TQd_XmlDocument* pDocument, TQd_XmlNode* pParent, const std::string& pNamespace, const std::string& pName)
    : TQd_XmlNode(pDocument, pParent, pNamespace, pName)
{
    setKind(qdAttribute);
    // As with elements, an element parent owns the attribute from here on. If it already had one
    // with the same key, that one is freed.
    if (auto* p = QdAsElement(pParent)) p->addAttribute(std::unique_ptr<TQd_XmlAttribute>(this));
}

TQd_XmlAttribute::TQd_XmlAttribute(TNoRegister, TQd_XmlDocument* pDocument, TQd_XmlNode* pParent,
    const std::string& pNamespace, const std::string& pName)
    : TQd_XmlNode(pDocument, pParent, pNamespace, pName)
{
    // Leaves registering to the derived constructor. While this one runs the object still counts
    // as a TQd_XmlAttribute, and addAttribute would file it under its bare name instead of
    // "xmlns:prefix".
    setKind(qdAttribute);
}

void TQd_XmlAttribute::toStream(TQd_StreamWriter& w) const
{
    w.write(" ");
    w.write(getQualifiedName());
    w.write("=\"");
    w.write(QdEscapeAttribute(getRawValue()));
    w.write("\"");
}

TQd_XmlNamespace::TQd_XmlNamespace(
    TQd_XmlDocument* pDocument, TQd_XmlNode* pParent, const std::string& pNamespace, const std::string& pName)
    : TQd_XmlAttribute(TNoRegister{}, pDocument, pParent, pNamespace, pName)
{
    setKind(qdNamespace);
    // Only now is the object a TQd_XmlNamespace to typeid, so addAttribute asks for its
    // attributeKey().
    if (auto* p = dynamic_cast<TQd_XmlElement*>(pParent)) p->addNamespace(std::unique_ptr<TQd_XmlNamespace>(this));
}

// The node's name is the declared prefix and its raw value the namespace: name "a" with value
// "urn:b" gives xmlns:a="urn:b".
void TQd_XmlNamespace::toStream(TQd_StreamWriter& w) const
{
    w.write(" xmlns:");
    w.write(name());
    w.write("=\"");
    w.write(QdEscapeAttribute(getRawValue()));
    w.write("\"");
}

} // namespace vantrel
