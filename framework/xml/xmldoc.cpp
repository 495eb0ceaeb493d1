#include "framework/xml/xmldoc.h"

#include "framework/core/streams.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <utility>

namespace fmx {

namespace {

const char* Str(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

bool SameNamespace(const xmlNode* a, const xmlNode* b)
{
    const xmlChar* ha = a && a->ns ? a->ns->href : nullptr;
    const xmlChar* hb = b && b->ns ? b->ns->href : nullptr;
    if (!ha || !hb) return ha == hb;
    return std::strcmp(Str(ha), Str(hb)) == 0;
}

bool IsElement(const xmlNode* n) { return n->type == XML_ELEMENT_NODE; }

bool NameIs(const xmlNode* n, std::string_view tag) { return n->name && std::string_view(Str(n->name)) == tag; }

// Qualified name of an element or attribute (the attribute struct shares the leading fields).
std::string QualifiedName(const xmlNode* n)
{
    std::string name = n->name ? Str(n->name) : "";
    if (n->ns && n->ns->prefix) return std::string(Str(n->ns->prefix)) + ":" + name;
    return name;
}

// Text of the text-like children only: entity references are never expanded.
std::string ChildrenText(const xmlNode* n)
{
    std::string s;
    for (const xmlNode* c = n->children; c; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            s += Str(c->content);
        else if (c->type == XML_ENTITY_REF_NODE && c->name)
            s += "&" + std::string(Str(c->name)) + ";";
    }
    return s;
}

bool IsBlank(const xmlChar* s)
{
    if (!s) return true;
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
    return true;
}

// libxml2 would resolve external entities through this loader; none is ever loaded.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void InstallEntityLoader()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(RefuseExternalEntity);
    });
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

[[noreturn]] void CastFail(const std::optional<std::string>& v, const char* type)
{
    if (!v)
        throw EVariantTypeCastError(std::string("Could not convert variant of type (Null) into type (") + type + ")");
    throw EVariantTypeCastError("Could not convert variant of type (String) \"" + *v + "\" into type (" + type + ")");
}

// Decimal integer text; an integer too large for 64 bits sets overflow.
bool ParseDecimal(std::string_view s, int64_t& out, bool* overflow)
{
    s = Trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out, 10);
    if (r.ptr != s.data() + s.size()) return false;
    if (r.ec == std::errc::result_out_of_range && overflow) *overflow = true;
    return r.ec == std::errc();
}

// "$C", "0x0C", "x0C" (a "-" may lead); up to 16 digits, taken as the 64-bit pattern.
bool ParseHex(std::string_view s, int64_t& out)
{
    s = Trim(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.starts_with("$") || s.starts_with("x") || s.starts_with("X"))
        s.remove_prefix(1);
    else if (s.starts_with("0x") || s.starts_with("0X"))
        s.remove_prefix(2);
    else
        return false;
    if (s.empty() || s.size() > 16) return false;
    uint64_t u = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), u, 16);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    out = static_cast<int64_t>(negative ? ~u + 1 : u);
    return true;
}

bool ParseFloat(std::string_view s, double& out);
bool IEquals(std::string_view a, std::string_view b);

// An integer text as the bindings read it: decimal, hexadecimal, a number rounded to the
// nearest integer (halves to even), or the words True and False in any letter case. A decimal
// or a number beyond 64 bits sets overflow.
bool ParseInteger(std::string_view s, int64_t& out, bool* overflow = nullptr)
{
    bool tooBig = false;
    if (ParseDecimal(s, out, &tooBig)) return true;
    if (!tooBig && ParseHex(s, out)) return true;
    double d = 0;
    if (ParseFloat(s, d)) {
        if (!std::isfinite(d)) return false;
        const double r = std::nearbyint(d);
        if (r >= -9223372036854775808.0 && r < 9223372036854775808.0) {
            out = static_cast<int64_t>(r);
            return true;
        }
        if (overflow) *overflow = true;
        return false;
    }
    const std::string_view t = Trim(s);
    if (IEquals(t, "true")) {
        out = 1;
        return true;
    }
    if (IEquals(t, "false")) {
        out = 0;
        return true;
    }
    if (tooBig && overflow) *overflow = true;
    return false;
}

bool IEquals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool ParseFloat(std::string_view s, double& out)
{
    s = Trim(s);
    bool negative = false;
    std::string_view body = s;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (IEquals(body, "nan")) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (IEquals(body, "inf") || IEquals(body, "infinity")) {
        out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (body.empty() || body.front() == '+' || body.front() == '-') return false;
    double v = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return false;
    out = negative ? -v : v;
    return true;
}

template <class T> T RangedInteger(const std::optional<std::string>& v, int64_t lo, int64_t hi, const char* type)
{
    int64_t x = 0;
    bool overflow = false;
    if (v && (ParseInteger(*v, x, &overflow) ? (x < lo || x > hi) : overflow))
        throw EVariantOverflowError("Arithmetic overflow converting \"" + *v + "\" into type (" + type + ")");
    if (!v || overflow || !ParseInteger(*v, x)) CastFail(v, type);
    return static_cast<T>(x);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TXMLNode

struct TXMLNode::Registrations {
    std::vector<std::pair<std::string, TXMLNodeClass>> Items;
};

constinit const TXMLNodeClassInfo TXMLNode::ClassInfo = {
    "TXMLNode", nullptr, &CreateXMLNodeObject<TXMLNode>, nullptr, 0};
constinit const TXMLNodeClassInfo TXMLNodeCollection::ClassInfo = {
    "TXMLNodeCollection", &TXMLNode::ClassInfo, &CreateXMLNodeObject<TXMLNodeCollection>, nullptr, 0};

TXMLNode::TXMLNode() = default;
TXMLNode::~TXMLNode() = default;

void TXMLNode::Bind(TXMLDocument* doc, _xmlNode* node, TXMLNodeClass cls)
{
    FDocument = doc;
    FNode = node;
    FClass = cls;
}

void TXMLNode::ThrowIntfCast(const TXMLNode* node, const char* wanted)
{
    throw EIntfCastError(std::string("Interface not supported: ") + (node && node->FClass ? node->FClass->Name : "?") +
        " is not " + wanted);
}

TNodeType TXMLNode::NodeType() const
{
    int t = FNode ? int(FNode->type) : 0;
    return t >= 1 && t <= 12 ? TNodeType(t) : TNodeType::ntReserved;
}

std::string TXMLNode::NodeName() const
{
    if (!FNode) return {};
    switch (FNode->type) {
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE: return "#document";
    default: return QualifiedName(FNode);
    }
}

std::string TXMLNode::LocalName() const { return FNode && FNode->name ? Str(FNode->name) : ""; }
std::string TXMLNode::Prefix() const { return FNode && FNode->ns && FNode->ns->prefix ? Str(FNode->ns->prefix) : ""; }
std::string TXMLNode::NamespaceURI() const { return FNode && FNode->ns && FNode->ns->href ? Str(FNode->ns->href) : ""; }

std::string TXMLNode::Text()
{
    switch (FNode->type) {
    case XML_ELEMENT_NODE: {
        xmlNode* c = FNode->children;
        if (!c) {
            // Reading an empty element's text gives it an empty text node, as the DOM does.
            xmlAddChild(FNode, xmlNewDocTextLen(FNode->doc, X(""), 0));
            ChildrenChanged();
            return {};
        }
        if (!c->next && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE))
            return c->content ? Str(c->content) : "";
        throw EXMLDocError("Element \"" + QualifiedName(FNode) + "\" does not contain a single text node");
    }
    case XML_ATTRIBUTE_NODE: return ChildrenText(FNode);
    default: return FNode->content ? Str(FNode->content) : "";
    }
}

std::string_view TXMLNode::ElementText()
{
    if (FNode->type != XML_ELEMENT_NODE) throw EXMLDocError("Node \"" + QualifiedName(FNode) + "\" is not an element");
    const xmlNode* c = FNode->children;
    if (c && !c->next && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE))
        return c->content ? std::string_view(Str(c->content)) : std::string_view();
    Text(); // an empty element gets its text node; anything else raises
    return {};
}

std::optional<std::string> TXMLNode::NodeValue()
{
    std::string t = Text();
    if (t.empty()) return std::nullopt;
    return t;
}

void TXMLNode::SetText(std::string_view value) { SetNodeValue(value); }

void TXMLNode::SetNodeValue(std::string_view value)
{
    std::string v(value);
    switch (FNode->type) {
    case XML_ELEMENT_NODE: {
        // The rule of Text(): an element's text is its one text (or CDATA) node. Anything else
        // holds content that a write would destroy, so it raises before changing anything.
        xmlNode* c = FNode->children;
        if (!c) {
            xmlAddChild(FNode, xmlNewDocTextLen(FNode->doc, X(v.c_str()), int(v.size())));
            ChildrenChanged();
            break;
        }
        if (c->next || (c->type != XML_TEXT_NODE && c->type != XML_CDATA_SECTION_NODE))
            throw EXMLDocError("Element \"" + QualifiedName(FNode) + "\" does not contain a single text node");
        xmlNodeSetContentLen(c, X(v.c_str()), int(v.size()));
        break;
    }
    case XML_ATTRIBUTE_NODE: xmlSetNsProp(FNode->parent, FNode->ns, FNode->name, X(v.c_str())); break;
    default: xmlNodeSetContentLen(FNode, X(v.c_str()), int(v.size())); break;
    }
}

bool TXMLNode::HasChildNodes() const { return FNode && FNode->children != nullptr; }

std::shared_ptr<TXMLNode> TXMLNode::FirstChildElement(std::string_view localName)
{
    TXMLNode* t = Target();
    if (t->FNode->type != XML_ELEMENT_NODE && t->FNode->type != XML_DOCUMENT_NODE) return nullptr;
    for (xmlNode* c = t->FNode->children; c; c = c->next)
        if (IsElement(c) && (localName.empty() || NameIs(c, localName))) return t->Wrap(c)->SelfPtr();
    return nullptr;
}

std::vector<std::shared_ptr<TXMLNode>> TXMLNode::ChildElements(std::string_view localName)
{
    std::vector<std::shared_ptr<TXMLNode>> result;
    TXMLNode* t = Target();
    if (t->FNode->type != XML_ELEMENT_NODE && t->FNode->type != XML_DOCUMENT_NODE) return result;
    for (xmlNode* c = t->FNode->children; c; c = c->next)
        if (IsElement(c) && (localName.empty() || NameIs(c, localName))) result.push_back(t->Wrap(c)->SelfPtr());
    return result;
}

TXMLNodeList& TXMLNode::ChildNodes()
{
    if (!FChildList) FChildList.reset(new TXMLNodeList(this, false));
    return *FChildList;
}

TXMLNodeList& TXMLNode::AttributeNodes()
{
    if (!FAttributeList) FAttributeList.reset(new TXMLNodeList(this, true));
    return *FAttributeList;
}

namespace {
xmlAttr* FindAttr(const xmlNode* n, std::string_view name)
{
    if (n->type != XML_ELEMENT_NODE) return nullptr;
    for (xmlAttr* a = n->properties; a; a = a->next)
        if (QualifiedName(reinterpret_cast<const xmlNode*>(a)) == name) return a;
    return nullptr;
}

xmlAttr* SetAttr(xmlNode* n, std::string_view name, std::string_view value)
{
    std::string v(value);
    if (xmlAttr* a = FindAttr(n, name)) return xmlSetNsProp(n, a->ns, a->name, X(v.c_str()));
    std::string qn(name);
    auto colon = qn.find(':');
    if (colon != std::string::npos) {
        std::string prefix = qn.substr(0, colon);
        if (xmlNs* ns = xmlSearchNs(n->doc, n, X(prefix.c_str())))
            return xmlSetNsProp(n, ns, X(qn.c_str() + colon + 1), X(v.c_str()));
    }
    return xmlSetProp(n, X(qn.c_str()), X(v.c_str()));
}
} // namespace

bool TXMLNode::HasAttribute(std::string_view name) const { return FindAttr(FNode, name) != nullptr; }

std::optional<std::string> TXMLNode::GetAttribute(std::string_view name) const
{
    xmlAttr* a = FindAttr(FNode, name);
    if (!a) return std::nullopt;
    return ChildrenText(reinterpret_cast<const xmlNode*>(a));
}

void TXMLNode::SetAttribute(std::string_view name, std::string_view value)
{
    if (FNode->type != XML_ELEMENT_NODE) throw EXMLDocError("Attributes are set on elements only");
    SetAttr(FNode, name, value);
}

void TXMLNode::RegisterChildNode(std::string_view tag, TXMLNodeClass childClass)
{
    if (FHost) return FHost->RegisterChildNode(tag, childClass);
    if (!FRegistrations) FRegistrations = std::make_unique<Registrations>();
    for (auto& r : FRegistrations->Items)
        if (r.first == tag) {
            r.second = childClass;
            ChildrenChanged();
            return;
        }
    FRegistrations->Items.emplace_back(std::string(tag), childClass);
    ChildrenChanged();
}

TXMLNodeClass TXMLNode::ChildNodeClass(std::string_view tag) const
{
    if (FHost) return FHost->ChildNodeClass(tag);
    if (FRegistrations)
        for (auto& r : FRegistrations->Items)
            if (r.first == tag) return r.second;
    for (TXMLNodeClass c = FClass; c; c = c->Parent)
        for (std::size_t i = 0; i < c->ChildCount; ++i)
            if (tag == c->Children[i].Tag) return c->Children[i].Class;
    return nullptr;
}

const char* TXMLNode::ChildNodeNamespace(std::string_view tag) const
{
    if (FHost) return FHost->ChildNodeNamespace(tag);
    for (TXMLNodeClass c = FClass; c; c = c->Parent)
        for (std::size_t i = 0; i < c->ChildCount; ++i)
            if (tag == c->Children[i].Tag) return c->Children[i].Namespace;
    return nullptr;
}

bool TXMLNode::InRegisteredNamespace(const _xmlNode* child) const
{
    const char* ns = child->name ? ChildNodeNamespace(Str(child->name)) : nullptr;
    return ns && child->ns && child->ns->href && std::strcmp(Str(child->ns->href), ns) == 0;
}

TXMLNode* TXMLNode::Wrap(_xmlNode* child)
{
    if (FHost) return FHost->Wrap(child);
    TXMLNodeClass cls = &TXMLNode::ClassInfo;
    if (IsElement(child) && child->name && (!FNode->ns || SameNamespace(FNode, child) || InRegisteredNamespace(child)))
        if (TXMLNodeClass registered = ChildNodeClass(Str(child->name))) cls = registered;
    if (child->_private && static_cast<TXMLNode*>(child->_private)->FClass == cls)
        return static_cast<TXMLNode*>(child->_private);
    return FDocument->Wrap(child, cls);
}

const std::vector<TXMLNode*>& TXMLNode::Children()
{
    if (FHost) return FHost->Children();
    if (!FChildrenBuilt) {
        FChildren.clear();
        if (FNode->type == XML_ELEMENT_NODE || FNode->type == XML_DOCUMENT_NODE)
            for (xmlNode* c = FNode->children; c; c = c->next) FChildren.push_back(Wrap(c));
        FChildrenBuilt = true;
    }
    return FChildren;
}

_xmlNode* TXMLNode::FindChildElement(std::string_view tag) const
{
    for (xmlNode* c = FNode->children; c; c = c->next)
        if (IsElement(c) && NameIs(c, tag) && (SameNamespace(FNode, c) || InRegisteredNamespace(c))) return c;
    return nullptr;
}

_xmlNode* TXMLNode::NewChildElement(std::string_view tag, _xmlNode* before)
{
    if (FNode->type != XML_ELEMENT_NODE) throw EXMLDocError("Child elements are added to elements only");
    std::string t(tag);
    xmlNode* n = xmlNewDocNode(FNode->doc, FNode->ns, X(t.c_str()), nullptr);
    if (before)
        xmlAddPrevSibling(before, n);
    else
        xmlAddChild(FNode, n);
    ChildrenChanged();
    return n;
}

std::shared_ptr<TXMLNode> TXMLNode::AddChild(std::string_view tag, int index)
{
    xmlNode* before = nullptr;
    if (index >= 0) {
        const auto& ch = Children();
        if (index < int(ch.size())) before = ch[std::size_t(index)]->FNode;
    }
    return Wrap(NewChildElement(tag, before))->SelfPtr();
}

std::shared_ptr<TXMLNode> TXMLNode::ParentNode()
{
    xmlNode* p = FNode->parent;
    if (!p || p->type != XML_ELEMENT_NODE) return nullptr;
    if (p->_private) return static_cast<TXMLNode*>(p->_private)->SelfPtr();
    if (p == xmlDocGetRootElement(FNode->doc)) return FDocument->DocumentElement();
    return FDocument->Wrap(p, &TXMLNode::ClassInfo)->SelfPtr();
}

std::shared_ptr<TXMLDocument> TXMLNode::OwnerDocument() { return FDocument->Self(); }

std::shared_ptr<TXMLNode> TXMLNode::SelfPtr() { return std::shared_ptr<TXMLNode>(FDocument->Self(), this); }

std::shared_ptr<TXMLNode> TXMLNode::ChildElement(std::string_view tag)
{
    xmlNode* c = FindChildElement(tag);
    if (!c) c = NewChildElement(tag, nullptr);
    return Wrap(c)->SelfPtr();
}

std::string TXMLNode::AttrString(const char* name)
{
    xmlAttr* a = FindAttr(FNode, name);
    if (!a) a = SetAttr(FNode, name, "");
    return ChildrenText(reinterpret_cast<const xmlNode*>(a));
}

std::optional<std::string> TXMLNode::AttrValue(const char* name)
{
    std::string t = AttrString(name);
    if (t.empty()) return std::nullopt;
    return t;
}

namespace {
// Qualified name first, so a set "href" reads back beside an "xlink:href"; then the local name.
xmlAttr* FindAttrOrLocal(const xmlNode* n, std::string_view name)
{
    if (xmlAttr* a = FindAttr(n, name)) return a;
    if (!n || n->type != XML_ELEMENT_NODE) return nullptr;
    for (xmlAttr* a = n->properties; a; a = a->next)
        if (a->name && name == Str(a->name)) return a;
    return nullptr;
}
} // namespace

std::string TXMLNode::FindAttrText(const char* name) const
{
    xmlAttr* a = FindAttrOrLocal(FNode, name);
    return a ? ChildrenText(reinterpret_cast<const xmlNode*>(a)) : std::string();
}

std::optional<std::string> TXMLNode::FindAttrValue(const char* name) const
{
    std::string t = FindAttrText(name);
    if (t.empty()) return std::nullopt;
    return t;
}

std::shared_ptr<TXMLNode> TXMLNode::FindChild(std::string_view tag)
{
    if (FNode->type != XML_ELEMENT_NODE) return nullptr;
    xmlNode* c = FindChildElement(tag);
    return c ? Wrap(c)->SelfPtr() : nullptr;
}

std::string TXMLNode::ChildText(const char* tag) { return ChildElement(tag)->Text(); }
std::optional<std::string> TXMLNode::ChildValue(const char* tag) { return ChildElement(tag)->NodeValue(); }
void TXMLNode::SetChildValue(const char* tag, std::string_view value) { ChildElement(tag)->SetNodeValue(value); }

// ---------------------------------------------------------------------------------------------
// TXMLNodeList

int TXMLNodeList::Count()
{
    if (!FAttributes) return int(FOwner->Children().size());
    int n = 0;
    if (FOwner->FNode->type == XML_ELEMENT_NODE)
        for (xmlAttr* a = FOwner->FNode->properties; a; a = a->next) ++n;
    return n;
}

std::shared_ptr<TXMLNode> TXMLNodeList::Get(int index)
{
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    if (!FAttributes) return FOwner->Children()[std::size_t(index)]->SelfPtr();
    xmlAttr* a = FOwner->FNode->properties;
    for (int i = 0; i < index; ++i) a = a->next;
    auto* n = reinterpret_cast<xmlNode*>(a);
    if (n->_private) return static_cast<TXMLNode*>(n->_private)->SelfPtr();
    return FOwner->FDocument->Wrap(n, &TXMLNode::ClassInfo)->SelfPtr();
}

std::shared_ptr<TXMLNode> TXMLNodeList::FindNode(std::string_view name)
{
    if (!FAttributes) {
        xmlNode* c = FOwner->FindChildElement(name);
        return c ? FOwner->Wrap(c)->SelfPtr() : nullptr;
    }
    xmlAttr* a = FindAttr(FOwner->FNode, name);
    if (!a) return nullptr;
    auto* n = reinterpret_cast<xmlNode*>(a);
    if (n->_private) return static_cast<TXMLNode*>(n->_private)->SelfPtr();
    return FOwner->FDocument->Wrap(n, &TXMLNode::ClassInfo)->SelfPtr();
}

std::shared_ptr<TXMLNode> TXMLNodeList::Nodes(std::string_view name)
{
    if (!FAttributes) return FOwner->ChildElement(name);
    if (!FindAttr(FOwner->FNode, name)) SetAttr(FOwner->FNode, name, "");
    return FindNode(name);
}

// ---------------------------------------------------------------------------------------------
// TXMLNodeCollection

void TXMLNodeCollection::InitHosted(TXMLNode* host, const char* itemTag, TXMLNodeClass listClass)
{
    Bind(host->FDocument, host->FNode, listClass);
    FHost = host;
    FItemTag = itemTag;
}

const std::vector<TXMLNode*>& TXMLNodeCollection::Items()
{
    TXMLNode* host = Target();
    const auto& children = host->Children();
    if (FVersion != host->FChildVersion) {
        FItems.clear();
        for (TXMLNode* c : children)
            if (IsElement(c->FNode) && NameIs(c->FNode, FItemTag) && SameNamespace(host->FNode, c->FNode))
                FItems.push_back(c);
        FVersion = host->FChildVersion;
    }
    return FItems;
}

int TXMLNodeCollection::Count() { return int(Items().size()); }

std::shared_ptr<TXMLNode> TXMLNodeCollection::GetItem(int index)
{
    const auto& items = Items();
    if (index < 0 || index >= int(items.size()))
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return items[std::size_t(index)]->SelfPtr();
}

std::shared_ptr<TXMLNode> TXMLNodeCollection::AddItem(int index)
{
    TXMLNode* host = Target();
    xmlNode* before = nullptr;
    if (index >= 0) {
        const auto& ch = host->Children();
        if (index < int(ch.size())) before = ch[std::size_t(index)]->FNode;
    }
    return host->Wrap(host->NewChildElement(FItemTag, before))->SelfPtr();
}

std::string TXMLNodeCollection::ItemText(int index) { return TXMLValue::ToString(GetItem(index)->NodeValue()); }

std::shared_ptr<TXMLNode> TXMLNodeCollection::AddTextItem(int index, std::string_view value)
{
    auto item = AddItem(index);
    item->SetNodeValue(value);
    return item;
}

// ---------------------------------------------------------------------------------------------
// TXMLDocument

std::shared_ptr<TXMLDocument> TXMLDocument::Create() { return std::shared_ptr<TXMLDocument>(new TXMLDocument()); }

TXMLDocument::~TXMLDocument() { Clear(); }

void TXMLDocument::Clear()
{
    FWrappers.clear();
    for (xmlNode* n : FUnlinked) xmlFreeNode(n);
    FUnlinked.clear();
    if (FDoc) xmlFreeDoc(FDoc);
    FDoc = nullptr;
}

TXMLNode* TXMLDocument::Wrap(_xmlNode* node, TXMLNodeClass cls)
{
    std::unique_ptr<TXMLNode> obj(cls->Create());
    obj->Bind(this, node, cls);
    node->_private = obj.get();
    TXMLNode* raw = obj.get();
    FWrappers.push_back(std::move(obj));
    raw->AfterConstruction();
    return raw;
}

namespace {

// A whitespace run that libxml2 offers as ignorable and that would be a text node of its own
// is dropped at once: documents indented for reading are half such nodes, and the pass after
// the parse would unlink them anyway. Where the run is the start of a longer text (a CDATA
// section follows) or follows text, it is handed on as characters.
void SkipBlankRun(void* ctx, const xmlChar* ch, int len)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    const xmlChar* next = ctxt->input ? ctxt->input->cur : nullptr;
    const bool ownNode = next && next[0] == '<' && !(next[1] == '!' && next[2] == '[') && ctxt->node &&
        ctxt->node->type == XML_ELEMENT_NODE && !(ctxt->node->last && xmlNodeIsText(ctxt->node->last));
    if (!ownNode) xmlSAX2Characters(ctx, ch, len);
}

// One parser context per thread, reset for each document: its set-up and its name dictionary
// (which the documents share by reference) are paid once, not per load. A dictionary grown big
// by many documents is let go with its context.
class TParserContext
{
public:
    ~TParserContext() { Release(); }
    xmlParserCtxtPtr Get()
    {
        if (FContext && FContext->dict && xmlDictSize(FContext->dict) > MaxDictionaryNames) Release();
        if (!FContext) {
            FContext = xmlNewParserCtxt();
            if (!FContext) throw EOutOfMemory("Out of memory");
        }
        return FContext;
    }
    // After a failure mid-way the context is not trusted again.
    void Release()
    {
        if (FContext) xmlFreeParserCtxt(FContext);
        FContext = nullptr;
    }

private:
    static constexpr int MaxDictionaryNames = 20000;
    xmlParserCtxtPtr FContext = nullptr;
};

thread_local TParserContext ThreadBytesParser;
thread_local TParserContext ThreadTextParser;

} // namespace

void TXMLDocument::Parse(const char* data, std::size_t size, bool decodedText)
{
    if (size > Limits.MaxBytes)
        throw EDOMParseError("XML document of " + std::to_string(size) + " bytes exceeds the limit of " +
            std::to_string(Limits.MaxBytes) + " bytes");
    if (size > std::size_t(std::numeric_limits<int>::max())) throw EDOMParseError("XML document too large");
    InstallEntityLoader();
    Clear();

    // Never: entity substitution, DTD loading or default attributes from it, huge-tree mode.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA | XML_PARSE_NOXINCNODE;
    const char* encoding = nullptr;
    if (decodedText) {
        if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
            data += 3;
            size -= 3;
        }
        encoding = "UTF-8";
        options |= XML_PARSE_IGNORE_ENC;
    }
    // Decoded text and bytes have contexts of their own: a context keeps the options it has seen.
    TParserContext& parser = decodedText ? ThreadTextParser : ThreadBytesParser;
    xmlParserCtxtPtr ctxt = parser.Get();
    ctxt->sax->ignorableWhitespace = SkipBlankRun;
    // From memory: libxml2 bounds the look-ahead of any other input to 10 MB without huge-tree
    // mode, and a mesh's number list is longer than that.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, data, int(size), nullptr, encoding, options);
    std::string message;
    if (!doc || !ctxt->wellFormed || !ctxt->nsWellFormed) {
        const xmlError* err = xmlCtxtGetLastError(ctxt);
        if (err && err->message) {
            message = err->message;
            while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
            message += " (line " + std::to_string(err->line) + ", column " + std::to_string(err->int2) + ")";
        } else {
            message = "malformed XML";
        }
    }
    // The document keeps the context's dictionary; the context lets go of its input now.
    xmlCtxtReset(ctxt);
    if (!message.empty()) {
        if (doc) xmlFreeDoc(doc);
        parser.Release();
        throw EDOMParseError("XML parse error: " + message);
    }

    // Drop whitespace-only text and check nesting, iteratively (no recursion on hostile depth).
    int depth = 0;
    bool tooDeep = false;
    auto advance = [&](xmlNode* n, bool descend) -> xmlNode* {
        if (descend && n->type == XML_ELEMENT_NODE && n->children) {
            if (++depth > Limits.MaxDepth) tooDeep = true;
            return n->children;
        }
        while (n) {
            if (n->next) return n->next;
            n = n->parent;
            if (!n || n->type != XML_ELEMENT_NODE) return nullptr;
            --depth;
        }
        return nullptr;
    };
    for (xmlNode* n = doc->children; n && !tooDeep;) {
        if (n->type == XML_TEXT_NODE && IsBlank(n->content) && n->parent && n->parent->type == XML_ELEMENT_NODE) {
            xmlNode* next = advance(n, false);
            xmlUnlinkNode(n);
            xmlFreeNode(n);
            n = next;
        } else {
            n = advance(n, true);
        }
    }
    if (tooDeep) {
        xmlFreeDoc(doc);
        throw EDOMParseError("XML parse error: nesting deeper than " + std::to_string(Limits.MaxDepth) + " elements");
    }
    FDoc = doc;
}

void TXMLDocument::LoadFromBytes(const void* data, std::size_t size)
{
    Parse(static_cast<const char*>(data), size, false);
}

void TXMLDocument::LoadFromXML(std::string_view text) { Parse(text.data(), text.size(), true); }

void TXMLDocument::LoadFromStream(TStream& stream)
{
    int64_t size = stream.Size();
    if (size < 0 || uint64_t(size) > Limits.MaxBytes)
        throw EDOMParseError("XML document of " + std::to_string(size) + " bytes exceeds the limit of " +
            std::to_string(Limits.MaxBytes) + " bytes");
    // A memory stream is parsed in place; any other is read whole from its first byte.
    if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&stream)) {
        Parse(reinterpret_cast<const char*>(memory->Memory()), std::size_t(size), false);
        return;
    }
    std::string bytes(std::size_t(size), '\0');
    stream.SetPosition(0);
    int64_t got = size ? stream.Read(bytes.data(), size) : 0;
    bytes.resize(std::size_t(got < 0 ? 0 : got));
    Parse(bytes.data(), bytes.size(), false);
}

void TXMLDocument::LoadFromFile(const std::string& fileName)
{
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

std::string TXMLDocument::SaveToXML()
{
    if (!FDoc) return {};
    xmlChar* mem = nullptr;
    int len = 0;
    xmlDocDumpMemoryEnc(FDoc, &mem, &len, "UTF-8");
    std::string s(mem ? Str(mem) : "", std::size_t(len));
    xmlFree(mem);
    return s;
}

std::shared_ptr<TXMLNode> TXMLDocument::DocumentElement()
{
    if (!FDoc) return nullptr;
    xmlNode* root = xmlDocGetRootElement(FDoc);
    if (!root) return nullptr;
    TXMLNodeClass cls = &TXMLNode::ClassInfo;
    if (FRootClass) {
        bool nameOk = QualifiedName(root) == FRootTag || NameIs(root, FRootTag);
        bool nsOk = FRootNamespace.empty() || (root->ns && root->ns->href && FRootNamespace == Str(root->ns->href));
        if (nameOk && nsOk) cls = FRootClass;
    }
    if (root->_private && static_cast<TXMLNode*>(root->_private)->FClass == cls)
        return static_cast<TXMLNode*>(root->_private)->SelfPtr();
    return Wrap(root, cls)->SelfPtr();
}

std::shared_ptr<TXMLNode> TXMLDocument::GetDocBinding(
    std::string_view rootTag, TXMLNodeClass rootClass, std::string_view ns)
{
    FRootTag = rootTag;
    FRootClass = rootClass;
    FRootNamespace = ns;
    if (!FDoc) FDoc = xmlNewDoc(X("1.0"));
    if (!xmlDocGetRootElement(FDoc)) {
        std::string tag(rootTag);
        xmlNode* root = xmlNewDocNode(FDoc, nullptr, X(tag.c_str()), nullptr);
        xmlDocSetRootElement(FDoc, root);
        if (!FRootNamespace.empty()) xmlSetNs(root, xmlNewNs(root, X(FRootNamespace.c_str()), nullptr));
    }
    return DocumentElement();
}

std::shared_ptr<TXMLDocument> LoadXMLDocument(const std::string& fileName)
{
    auto doc = TXMLDocument::Create();
    doc->LoadFromFile(fileName);
    return doc;
}

// ---------------------------------------------------------------------------------------------
// Value conversions

namespace TXMLValue {

bool ToBoolean(const std::optional<std::string>& v)
{
    if (!v) CastFail(v, "Boolean");
    std::string_view t = Trim(*v);
    if (IEquals(t, "true")) return true;
    if (IEquals(t, "false")) return false;
    double d = 0;
    if (ParseFloat(t, d) && !std::isnan(d)) return d != 0;
    CastFail(v, "Boolean");
}

int64_t ToInt64(const std::optional<std::string>& v)
{
    int64_t x = 0;
    if (!v || !ParseInteger(*v, x)) CastFail(v, "Int64");
    return x;
}

uint32_t ToUInt32(const std::optional<std::string>& v)
{
    return RangedInteger<uint32_t>(
        v, std::numeric_limits<int32_t>::min(), std::numeric_limits<uint32_t>::max(), "Cardinal");
}

int32_t ToInt32(const std::optional<std::string>& v)
{
    return RangedInteger<int32_t>(
        v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), "Integer");
}

int16_t ToInt16(const std::optional<std::string>& v)
{
    return RangedInteger<int16_t>(
        v, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max(), "SmallInt");
}

uint8_t ToUInt8(const std::optional<std::string>& v) { return RangedInteger<uint8_t>(v, 0, 255, "Byte"); }

double ToDouble(const std::optional<std::string>& v)
{
    double d = 0;
    if (!v || !ParseFloat(*v, d)) CastFail(v, "Double");
    return d;
}

float ToSingle(const std::optional<std::string>& v) { return static_cast<float>(ToDouble(v)); }

std::string ToString(const std::optional<std::string>& v)
{
    if (!v) CastFail(v, "UnicodeString");
    return *v;
}

std::string FromBoolean(bool v) { return v ? "true" : "false"; }
std::string FromInt64(int64_t v) { return std::to_string(v); }
std::string FromUInt32(uint32_t v) { return std::to_string(v); }
std::string FromInt32(int32_t v) { return std::to_string(v); }
std::string FromInt16(int16_t v) { return std::to_string(v); }
std::string FromUInt8(uint8_t v) { return std::to_string(unsigned(v)); }

std::string FromDouble(double v)
{
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    if (v == 0) return "0";
    // 15 significant digits; the exponent form ("1E20", "5E-5") below 0.0001 and from 16
    // digits before the point, else plain decimals; no trailing zeros either way.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
    const std::string sci(buf, r.ptr);
    const size_t e = sci.find('e');
    const int exponent = std::atoi(sci.c_str() + e + 1);
    const auto trimmed = [](std::string AText) {
        if (AText.find('.') != std::string::npos) {
            while (AText.back() == '0') AText.pop_back();
            if (AText.back() == '.') AText.pop_back();
        }
        return AText;
    };
    if (exponent < -4 || exponent >= 15) return trimmed(sci.substr(0, e)) + "E" + std::to_string(exponent);
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 14 - exponent);
    return trimmed(std::string(buf, r.ptr));
}

std::string FromSingle(float v) { return FromDouble(static_cast<double>(v)); }

} // namespace TXMLValue

} // namespace fmx
