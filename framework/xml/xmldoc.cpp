/*
 * Wraps the nodes of a parsed XML tree in typed objects, so that bindings can read and write
 * elements, attributes and item lists by name, and converts their text to and from numbers and
 * booleans. A load builds the DOM first; wrappers are then made on demand, starting at
 * DocumentElement and going down through Wrap, which picks the class from registrations or the
 * class tables. The document owns the DOM arena and a linked list of the wrappers, and the shared
 * pointers handed out keep the document alive rather than a single node. Changes to a child list
 * raise a version number, and the cached lists and wrapper classes are checked against it. Loading
 * again destroys the existing wrappers, so pointers and views taken earlier must not be used
 * afterwards.
 */
#include "framework/xml/xmldoc.h"

#include "framework/core/streams.h"
#include "framework/core/classes.h"
#include "framework/xml/xml_dom.h"
#include "framework/xml/text_release.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <utility>

namespace fmx {

namespace {

// Prefixes play no part here: two declarations with different prefixes match when their URIs are
// equal. A node without a namespace matches only another node without one.
bool SameNamespace(const TXMLDomNode* a, const TXMLDomNode* b)
{
    const TXMLNamespace* na = a ? a->Ns : nullptr;
    const TXMLNamespace* nb = b ? b->Ns : nullptr;
    // Covers two nodes sharing one declaration and two nodes with none, without comparing strings.
    if (na == nb) return true;
    if (!na || !nb) return false;
    return na->URI == nb->URI;
}

bool IsElement(const TXMLDomNode* n) { return n->Type == TNodeType::ntElement; }

// Size and first letter first: most names differ there, without a call to compare.
bool NameIs(const TXMLDomNode* n, std::string_view tag)
{
    const std::string_view name = n->Name;
    return name.size() == tag.size() &&
        (tag.empty() || (name[0] == tag[0] && std::memcmp(name.data(), tag.data(), tag.size()) == 0));
}

// Tested before First is followed as a child list, so that text, comment and attribute nodes
// simply yield no children.
bool HasChildList(const TXMLDomNode* n) { return n->Type == TNodeType::ntElement || n->Type == TNodeType::ntDocument; }

// Strips just the four XML white space characters. The result is a view into the caller's text, so
// that text must outlive it.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Null gets its own message because there is no text to quote. Callers rely on this never
// returning: ToBoolean, for one, ends with it and has no return value after it.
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
    // from_chars takes a leading minus but not a plus, so the plus is removed by hand.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out, 10);
    // The end pointer is tested before the range error, so overflow means a whole number that is
    // too large. "99999999999999999999" sets it, while the same digits followed by a letter are
    // just not a number.
    if (r.ptr != s.data() + s.size()) return false;
    if (r.ec == std::errc::result_out_of_range && overflow) *overflow = true;
    return r.ec == std::errc();
}

// "$C", "0x0C", "x0C" (a "-" may lead); up to 16 digits, taken as the 64-bit pattern.
bool ParseHex(std::string_view s, int64_t& out)
{
    s = Trim(s);
    bool negative = false;
    // The sign has to come off first because the prefix tests look at the start of the text, and
    // from_chars accepts no sign for an unsigned target.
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
    // The limit counts digits, not value, so leading zeros use it up too: 17 digits are refused
    // even if the first is zero.
    if (s.empty() || s.size() > 16) return false;
    uint64_t u = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), u, 16);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    // Negation is done on the unsigned pattern, where wrapping is well defined. "-$1" becomes all
    // one bits, which is -1, and "$FFFFFFFFFFFFFFFF" without a sign gives -1 as well.
    out = static_cast<int64_t>(negative ? ~u + 1 : u);
    return true;
}

bool ParseFloat(std::string_view s, double& out);

// An integer text as the bindings read it: decimal, hexadecimal, a number rounded to the
// nearest integer (halves to even), or the words True and False in any letter case. A decimal
// or a number beyond 64 bits sets overflow.
bool ParseInteger(std::string_view s, int64_t& out, bool* overflow = nullptr)
{
    bool tooBig = false;
    if (ParseDecimal(s, out, &tooBig)) return true;
    // Hexadecimal is skipped once the text has proved to be a decimal that is too large; such a
    // text goes on to the floating point reading, which reports the overflow.
    if (!tooBig && ParseHex(s, out)) return true;
    double d = 0;
    if (ParseFloat(s, d)) {
        if (!std::isfinite(d)) return false;
        // In the default rounding mode "2.5" gives 2 and "3.5" gives 4.
        const double r = std::nearbyint(d);
        // The upper bound is exclusive because 2 to the power 63 is exact as a double but one more
        // than the largest int64_t. The lower bound is itself a valid value. Without this test the
        // cast below would be undefined.
        if (r >= -9223372036854775808.0 && r < 9223372036854775808.0) {
            out = static_cast<int64_t>(r);
            return true;
        }
        if (overflow) *overflow = true;
        return false;
    }
    const std::string_view t = Trim(s);
    if (SameText(t, "true")) {
        out = 1;
        return true;
    }
    if (SameText(t, "false")) {
        out = 0;
        return true;
    }
    // Reached by an integer so long that it exceeds the range of a double too, for example one of
    // 400 digits: ParseFloat fails on it, and the earlier finding still makes it an overflow.
    if (tooBig && overflow) *overflow = true;
    return false;
}

// The sign is handled apart from the digits, so the special words and the plain numbers share one
// rule for it. Surrounding white space is allowed, but anything left over after the number makes
// the whole text fail.
bool ParseFloat(std::string_view s, double& out)
{
    s = Trim(s);
    bool negative = false;
    std::string_view body = s;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (SameText(body, "nan")) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (SameText(body, "inf") || SameText(body, "infinity")) {
        out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    // One sign has already been taken. Without this test from_chars would accept a second minus,
    // and "--5" would be read as 5.
    if (body.empty() || body.front() == '+' || body.front() == '-') return false;
    double v = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return false;
    out = negative ? -v : v;
    return true;
}

// Separates two failures for the narrower integer types: a number outside lo to hi raises
// EVariantOverflowError, and null or text that is no number raises EVariantTypeCastError. With the
// Byte range, "300" gives the first and "abc" the second. The bounds must fit T, or wrap into it
// on purpose as ToUInt32 does, since the final cast checks nothing.
template <class T> T RangedInteger(const std::optional<std::string>& v, int64_t lo, int64_t hi, const char* type)
{
    int64_t x = 0;
    bool overflow = false;
    // When parsing succeeds the range decides; when it fails, the overflow flag tells a number
    // that is too large from text that is not a number.
    if (v && (ParseInteger(*v, x, &overflow) ? (x < lo || x > hi) : overflow))
        throw EVariantOverflowError("Arithmetic overflow converting \"" + *v + "\" into type (" + type + ")");
    if (!v || overflow || !ParseInteger(*v, x)) CastFail(v, type);
    return static_cast<T>(x);
}

// The first element from c on with that local name (empty: any).
[[gnu::always_inline]] inline TXMLDomNode* NextElement(TXMLDomNode* c, std::string_view name)
{
    for (; c; c = c->Next)
        if (IsElement(c) && (name.empty() || NameIs(c, name))) return c;
    return nullptr;
}

// The first element from c on that a node list of AParent over ATag holds.
TXMLDomNode* NextItem(TXMLDomNode* c, const TXMLDomNode* AParent, std::string_view ATag)
{
    for (; c; c = c->Next)
        if (IsElement(c) && NameIs(c, ATag) && SameNamespace(AParent, c)) return c;
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TXMLNode

struct TXMLNode::TExtra {
    std::vector<std::pair<std::string, TXMLNodeClass>> Registrations; // made at run time only
    std::vector<TXMLNode*> Children;
    // Tells whether Children matches the DOM. The vector itself is not emptied when this is
    // cleared, so it must not be read before Children() has rebuilt it.
    bool ChildrenBuilt = false;
    std::unique_ptr<TXMLNodeList> ChildList;
    std::unique_ptr<TXMLNodeList> AttributeList;
};

// The fields are the name, the parent class, the factory, the table of child tags and the number
// of its entries. The class lookups follow the parent pointer, so a derived class inherits the
// child tags of its bases.
constinit const TXMLNodeClassInfo TXMLNode::ClassInfo = {
    "TXMLNode", nullptr, &CreateXMLNodeObject<TXMLNode>, nullptr, 0};
constinit const TXMLNodeClassInfo TXMLNodeCollection::ClassInfo = {
    "TXMLNodeCollection", &TXMLNode::ClassInfo, &CreateXMLNodeObject<TXMLNodeCollection>, nullptr, 0};

// The delete stands here because TExtra is complete in this source file, and deleting an
// incomplete type would not run the destructors of its vectors and lists.
void TXMLNode::DeleteExtra(TExtra* extra) { delete extra; }

TXMLNode::TExtra& TXMLNode::Extra()
{
    if (!FExtra) FExtra = new TExtra();
    return *FExtra;
}

// Must be called after a change to the child list or to the registrations. The new version makes
// Wrap check a child's class again and makes a collection rebuild its items; the flag does the
// same for Children().
void TXMLNode::ChildrenChanged()
{
    TXMLNode* t = Target();
    ++t->FChildVersion;
    if (t->FExtra) t->FExtra->ChildrenBuilt = false;
}

void TXMLNode::Bind(TXMLDocument* doc, TXMLDomNode* node, TXMLNodeClass cls)
{
    FDocument = doc;
    FNode = node;
    FClass = cls;
}

// The new object joins the document's own list, so Clear destroys it and the caller must not
// delete it.
TXMLNode* TXMLNode::NewDocumentList(TXMLNode* (*create)(TXMLArena& memory)) { return FDocument->NewObject(create); }

void TXMLNode::ThrowIntfCast(const TXMLNode* node, const char* wanted)
{
    throw EIntfCastError(std::string("Interface not supported: ") + (node && node->FClass ? node->FClass->Name : "?") +
        " is not " + wanted);
}

TNodeType TXMLNode::NodeType() const { return FNode ? FNode->Type : TNodeType::ntReserved; }

std::string TXMLNode::NodeName() const
{
    if (!FNode) return {};
    switch (FNode->Type) {
    case TNodeType::ntText: return "#text";
    case TNodeType::ntCData: return "#cdata-section";
    case TNodeType::ntComment: return "#comment";
    case TNodeType::ntDocument: return "#document";
    default: return FNode->QualifiedName();
    }
}

std::string TXMLNode::LocalName() const { return std::string(LocalNameView()); }
std::string_view TXMLNode::LocalNameView() const
{
    if (!FNode) return {};
    switch (FNode->Type) {
    case TNodeType::ntText: return "text";
    case TNodeType::ntComment: return "comment";
    default: return FNode->Name;
    }
}

std::string TXMLNode::Prefix() const { return FNode ? std::string(FNode->PrefixText()) : std::string(); }
std::string TXMLNode::NamespaceURI() const { return FNode ? std::string(FNode->URI()) : std::string(); }

namespace {
bool IsTextLike(const TXMLDomNode* c) { return c->Type == TNodeType::ntText || c->Type == TNodeType::ntCData; }

TXMLDomNode* NewText(TXMLDomDocument& dom, std::string_view value)
{
    TXMLDomNode* n = dom.Arena.New<TXMLDomNode>();
    n->Type = TNodeType::ntText;
    n->Value = dom.Arena.Copy(value);
    return n;
}
} // namespace

// An element's text is its one text or CDATA child; several children, or a single child of another
// kind, raise. Reading is not free of side effects: after reading an empty element, HasChildNodes
// answers true for it.
std::string TXMLNode::Text()
{
    switch (FNode->Type) {
    case TNodeType::ntElement: {
        TXMLDomNode* c = FNode->First;
        if (!c) {
            // Reading an empty element's text gives it an empty text node, as the DOM does.
            FNode->Append(NewText(*FDocument->FDom, {}));
            ChildrenChanged();
            return {};
        }
        if (!c->Next && IsTextLike(c)) return std::string(c->Value);
        throw EXMLDocError("Element \"" + FNode->QualifiedName() + "\" does not contain a single text node");
    }
    default: return std::string(FNode->Value);
    }
}

// Reads like Text() but returns a view of the node's value instead of a new string, so the result
// must not outlive the document's DOM.
std::string_view TXMLNode::ElementText()
{
    if (FNode->Type != TNodeType::ntElement)
        throw EXMLDocError("Node \"" + FNode->QualifiedName() + "\" is not an element");
    const TXMLDomNode* c = FNode->First;
    // The usual case returns without touching the tree or allocating.
    if (c && !c->Next && IsTextLike(c)) return c->Value;
    Text(); // an empty element gets its text node; anything else raises
    return {};
}

// Empty text counts as null, so an empty element and one holding an empty string read alike. The
// TXMLValue conversions then raise on it.
std::optional<std::string> TXMLNode::NodeValue()
{
    std::string t = Text();
    if (t.empty()) return std::nullopt;
    return t;
}

void TXMLNode::SetText(std::string_view value) { SetNodeValue(value); }

void TXMLNode::SetNodeValue(std::string_view value)
{
    TXMLDomDocument& dom = *FDocument->FDom;
    switch (FNode->Type) {
    case TNodeType::ntElement: {
        // The rule of Text(): an element's text is its one text (or CDATA) node. Anything else
        // holds content that a write would destroy, so it raises before changing anything.
        TXMLDomNode* c = FNode->First;
        if (!c) {
            FNode->Append(NewText(dom, value));
            ChildrenChanged();
            break;
        }
        if (c->Next || !IsTextLike(c))
            throw EXMLDocError("Element \"" + FNode->QualifiedName() + "\" does not contain a single text node");
        // Replaces the value inside the existing node. The child list stays the same, so the
        // version is not raised, and a CDATA node remains CDATA.
        c->Value = dom.Arena.Copy(value);
        break;
    }
    // A write to the document node is ignored without an error.
    case TNodeType::ntDocument: break;
    default: FNode->Value = dom.Arena.Copy(value); break;
    }
}

bool TXMLNode::HasChildNodes() const
{
    if (!FNode) return false;
    // A non-empty attribute value counts as a child, although the DOM here keeps it in Value and
    // not as a node.
    if (FNode->Type == TNodeType::ntAttribute) return !FNode->Value.empty();
    return FNode->First != nullptr;
}

std::shared_ptr<TXMLNode> TXMLNode::FirstChildElement(std::string_view localName)
{
    TXMLNode* n = FirstElement(localName);
    return n ? n->SelfPtr() : nullptr;
}

// Matches on the local name in whatever namespace, and an empty name takes the first element.
// FirstItem also asks for the parent's namespace.
TXMLNode* TXMLNode::FirstElement(std::string_view localName)
{
    TXMLNode* t = Target();
    TXMLDomNode* c = HasChildList(t->FNode) ? NextElement(t->FNode->First, localName) : nullptr;
    return c ? t->Wrap(c) : nullptr;
}

// Finds the same element as FirstElement but creates no wrapper; the view's Node() makes one when
// it is needed. With no match, FNode is null, and the view's other methods must not be called.
TXMLChildElement TXMLNode::FirstElementView(std::string_view localName)
{
    TXMLChildElement e;
    e.FParent = Target();
    e.FNode = HasChildList(e.FParent->FNode) ? NextElement(e.FParent->FNode->First, localName) : nullptr;
    return e;
}

TXMLNode* TXMLNode::FirstItem(std::string_view tag)
{
    TXMLNode* t = Target();
    TXMLDomNode* c = HasChildList(t->FNode) ? NextItem(t->FNode->First, t->FNode, tag) : nullptr;
    return c ? t->Wrap(c) : nullptr;
}

std::vector<std::shared_ptr<TXMLNode>> TXMLNode::ChildElements(std::string_view localName)
{
    std::vector<std::shared_ptr<TXMLNode>> result;
    TXMLNode* t = Target();
    if (!HasChildList(t->FNode)) return result;
    const auto wanted = [&](const TXMLDomNode* c) {
        return IsElement(c) && (localName.empty() || NameIs(c, localName));
    };
    // Counted first: one allocation rather than a vector grown (and its pointers moved) step by step.
    std::size_t n = 0;
    for (const TXMLDomNode* c = t->FNode->First; c; c = c->Next) n += wanted(c);
    if (!n) return result;
    result.reserve(n);
    // Fetched once, so that the pointers below each share this ownership. They keep the document
    // alive while pointing at a wrapper inside it.
    std::shared_ptr<TXMLDocument> doc = FDocument->Self();
    for (TXMLDomNode* c = t->FNode->First; c; c = c->Next)
        if (wanted(c)) result.emplace_back(doc, t->Wrap(c));
    return result;
}

// The list object is created once and then reused, so repeated calls return the same reference. It
// holds no nodes of its own and asks this node each time.
TXMLNodeList& TXMLNode::ChildNodes()
{
    TExtra& x = Extra();
    if (!x.ChildList) x.ChildList.reset(new TXMLNodeList(this, false));
    return *x.ChildList;
}

TXMLNodeList& TXMLNode::AttributeNodes()
{
    TExtra& x = Extra();
    if (!x.AttributeList) x.AttributeList.reset(new TXMLNodeList(this, true));
    return *x.AttributeList;
}

namespace {
// An attribute without a prefix is found by its name, and one with a prefix only by its qualified
// name. So "href" does not find xlink:href here; FindAttrOrLocal adds that.
TXMLDomNode* FindAttr(const TXMLDomNode* n, std::string_view name)
{
    if (n->Type != TNodeType::ntElement) return nullptr;
    for (TXMLDomNode* a = n->Attrs; a; a = a->Next)
        if (!a->Ns || a->Ns->Prefix.empty() ? NameIs(a, name) : a->QualifiedNameIs(name)) return a;
    return nullptr;
}

std::optional<std::string_view> AttributeValue(const TXMLDomNode* n, std::string_view name)
{
    const TXMLDomNode* a = FindAttr(n, name);
    return a ? std::optional<std::string_view>(a->Value) : std::nullopt;
}

// Overwrites the value of an existing attribute in place, or else adds a new one at the end, which
// keeps the attributes in order. The child version is left alone because attributes are not part
// of the child list.
TXMLDomNode* SetAttr(TXMLDomDocument& dom, TXMLDomNode* n, std::string_view name, std::string_view value)
{
    if (TXMLDomNode* a = FindAttr(n, name)) {
        a->Value = dom.Arena.Copy(value);
        return a;
    }
    auto* a = dom.Arena.New<TXMLDomNode>();
    a->Type = TNodeType::ntAttribute;
    a->Parent = n;
    a->Value = dom.Arena.Copy(value);
    // A prefix bound where the element is names the attribute's namespace; otherwise the
    // whole name is the attribute's name.
    const std::size_t colon = name.find(':');
    const TXMLNamespace* ns =
        colon != std::string_view::npos ? FindNamespaceInScope(n, name.substr(0, colon)) : nullptr;
    // With the prefix xlink in scope, "xlink:href" is stored as the name "href" plus that
    // namespace. If the prefix is unbound, the full "xlink:href" becomes the name. FindAttr finds
    // both forms again by the same text.
    if (ns && !ns->Prefix.empty()) {
        a->Ns = ns;
        a->Name = dom.Arena.Copy(name.substr(colon + 1));
    } else {
        a->Name = dom.Arena.Copy(name);
    }
    TXMLDomNode* last = n->Attrs;
    while (last && last->Next) last = last->Next;
    if (last)
        last->Next = a;
    else
        n->Attrs = a;
    a->Prev = last;
    return a;
}
} // namespace

bool TXMLNode::HasAttribute(std::string_view name) const { return FindAttr(FNode, name) != nullptr; }

std::optional<std::string> TXMLNode::GetAttribute(std::string_view name) const
{
    if (const auto value = AttributeView(name)) return std::string(*value);
    return std::nullopt;
}

std::optional<std::string_view> TXMLNode::AttributeView(std::string_view name) const
{
    return AttributeValue(FNode, name);
}

void TXMLNode::SetAttribute(std::string_view name, std::string_view value)
{
    if (FNode->Type != TNodeType::ntElement) throw EXMLDocError("Attributes are set on elements only");
    SetAttr(*FDocument->FDom, FNode, name, value);
}

// Registers a class for one tag on this wrapper alone, ahead of the class tables. A second call
// for the same tag replaces the first. Children already wrapped are checked again at the next
// Wrap, which is why both paths raise the version.
void TXMLNode::RegisterChildNode(std::string_view tag, TXMLNodeClass childClass)
{
    if (FHost) return FHost->RegisterChildNode(tag, childClass);
    auto& registrations = Extra().Registrations;
    for (auto& r : registrations)
        if (r.first == tag) {
            r.second = childClass;
            ChildrenChanged();
            return;
        }
    registrations.emplace_back(std::string(tag), childClass);
    ChildrenChanged();
}

// Registrations made at run time win over the tables, and a class's own table wins over those of
// its parents. Null means that the tag has no special class.
TXMLNodeClass TXMLNode::ChildNodeClass(std::string_view tag) const
{
    if (FHost) return FHost->ChildNodeClass(tag);
    if (FExtra)
        for (auto& r : FExtra->Registrations)
            if (r.first == tag) return r.second;
    for (TXMLNodeClass c = FClass; c; c = c->Parent)
        for (std::size_t i = 0; i < c->ChildCount; ++i)
            if (c->Children[i].HasTag(tag)) return c->Children[i].Class;
    return nullptr;
}

// Looks in the class tables only, since a registration made at run time carries no namespace. The
// first entry with the tag ends the search, even if its Namespace is null.
const char* TXMLNode::ChildNodeNamespace(std::string_view tag) const
{
    if (FHost) return FHost->ChildNodeNamespace(tag);
    for (TXMLNodeClass c = FClass; c; c = c->Parent)
        for (std::size_t i = 0; i < c->ChildCount; ++i)
            if (c->Children[i].HasTag(tag)) return c->Children[i].Namespace;
    return nullptr;
}

// Lets a child be bound although it lies in another namespace than its parent, provided the class
// table names that namespace for its tag.
bool TXMLNode::InRegisteredNamespace(const TXMLDomNode* child) const
{
    const char* ns = ChildNodeNamespace(child->Name);
    return ns && child->Ns && child->Ns->URI == ns;
}

// Gives the wrapper for a direct child, with the class this parent assigns to it. Collections pass
// the call on to their host, so a child gets the same wrapper whether it is reached through the
// list or through the node.
TXMLNode* TXMLNode::Wrap(TXMLDomNode* child)
{
    if (FHost) return FHost->Wrap(child);
    // The class follows from this wrapper's registrations, which change only with its child
    // version: a child this wrapper gave out since then has the class it would get now.
    TXMLNode* w = child->Wrapper;
    if (w && w->FWrappedBy == this && w->FWrappedAt == FChildVersion) return w;
    TXMLNodeClass cls = &TXMLNode::ClassInfo;
    // A child in a foreign namespace stays a plain TXMLNode, even if its local name matches a
    // registered tag. A parent without a namespace accepts the tag from all namespaces.
    if (IsElement(child) && (!FNode->Ns || SameNamespace(FNode, child) || InRegisteredNamespace(child)))
        if (TXMLNodeClass registered = ChildNodeClass(child->Name)) cls = registered;
    // A wrapper of the wrong class is replaced, not changed. The old object stays on the
    // document's list until Clear, so pointers to it remain valid, but the node now leads to the
    // new one.
    if (!w || w->FClass != cls) w = FDocument->Wrap(child, cls);
    w->FWrappedBy = this;
    w->FWrappedAt = FChildVersion;
    return w;
}

// Holds all child nodes, including text and comments, so its indexes differ from those of an
// element or item list. The reference is to a cache that is rebuilt after a change; do not keep it
// across one.
const std::vector<TXMLNode*>& TXMLNode::Children()
{
    if (FHost) return FHost->Children();
    TExtra& x = Extra();
    if (!x.ChildrenBuilt) {
        x.Children.clear();
        if (HasChildList(FNode))
            for (TXMLDomNode* c = FNode->First; c; c = c->Next) x.Children.push_back(Wrap(c));
        x.ChildrenBuilt = true;
    }
    return x.Children;
}

// Accepts a child in the parent's namespace or in the one the class table gives for the tag. It
// neither wraps nor creates anything.
TXMLDomNode* TXMLNode::FindChildElement(std::string_view tag) const
{
    for (TXMLDomNode* c = FNode->First; c; c = c->Next)
        if (IsElement(c) && NameIs(c, tag) && (SameNamespace(FNode, c) || InRegisteredNamespace(c))) return c;
    return nullptr;
}

TXMLDomNode* TXMLNode::NewChildElement(std::string_view tag, TXMLDomNode* before)
{
    if (FNode->Type != TNodeType::ntElement) throw EXMLDocError("Child elements are added to elements only");
    TXMLDomDocument& dom = *FDocument->FDom;
    TXMLDomNode* n = dom.Arena.New<TXMLDomNode>();
    n->Type = TNodeType::ntElement;
    n->Name = dom.Arena.Copy(tag);
    // The new element takes over the parent's namespace, so FindChildElement and the item lists,
    // which compare namespaces, will find it.
    n->Ns = FNode->Ns;
    FNode->InsertBefore(n, before);
    ChildrenChanged();
    return n;
}

// The index counts all child nodes, text and comments included. A negative index, or one at or
// past the end, leaves before null, the same argument ChildElement passes for a new child.
std::shared_ptr<TXMLNode> TXMLNode::AddChild(std::string_view tag, int index)
{
    TXMLDomNode* before = nullptr;
    if (index >= 0) {
        const auto& ch = Children();
        if (index < int(ch.size())) before = ch[std::size_t(index)]->FNode;
    }
    return Wrap(NewChildElement(tag, before))->SelfPtr();
}

std::shared_ptr<TXMLNode> TXMLNode::ParentNode()
{
    TXMLDomNode* p = FNode->Parent;
    // The root element has the document node as its parent, so it reports no parent node.
    if (!p || p->Type != TNodeType::ntElement) return nullptr;
    if (p->Wrapper) return p->Wrapper->SelfPtr();
    // The root goes through DocumentElement so that it gets the class set by GetDocBinding. Other
    // parents without a wrapper become a plain TXMLNode.
    if (p->Parent && p->Parent->Type == TNodeType::ntDocument) return FDocument->DocumentElement();
    return FDocument->Wrap(p, &TXMLNode::ClassInfo)->SelfPtr();
}

std::shared_ptr<TXMLDocument> TXMLNode::OwnerDocument() { return FDocument->Self(); }

// The pointer shares ownership of the document but points at this wrapper, which is never deleted
// on its own. Holding one node therefore keeps the whole document in memory.
std::shared_ptr<TXMLNode> TXMLNode::SelfPtr() { return std::shared_ptr<TXMLNode>(FDocument->Self(), this); }

// ---------------------------------------------------------------------------------------------
// TXMLChildElement

TXMLChildElements TXMLNode::Elements(std::string_view localName)
{
    TXMLNode* t = Target();
    return TXMLChildElements(t, t->FNode, localName);
}

TXMLChildElements TXMLNode::ItemElements(std::string_view tag)
{
    TXMLNode* t = Target();
    return TXMLChildElements(t, t->FNode, tag, true);
}

TXMLChildElements::iterator TXMLChildElements::begin() const
{
    iterator it;
    it.FName = FName;
    it.FItems = FItems;
    it.FAt.FParent = FParent;
    TXMLDomNode* first = HasChildList(FDom) ? FDom->First : nullptr;
    it.FAt.FNode = FItems ? NextItem(first, FDom, FName) : NextElement(first, FName);
    return it;
}

// The next sibling is read when the iterator advances, so the current element must still be linked
// into the tree at that moment.
TXMLChildElements::iterator& TXMLChildElements::iterator::operator++()
{
    if (FItems) [[unlikely]]
        FAt.FNode = NextItem(FAt.FNode->Next, FAt.FNode->Parent, FName);
    else
        FAt.FNode = NextElement(FAt.FNode->Next, FName);
    return *this;
}

std::string_view TXMLChildElement::LocalName() const { return FNode->Name; }

std::optional<std::string_view> TXMLChildElement::Attribute(std::string_view name) const
{
    return AttributeValue(FNode, name);
}

// Answers from the DOM node directly when there is a single text child, and builds a wrapper only
// for the empty and failing cases.
std::string_view TXMLChildElement::Text()
{
    const TXMLDomNode* c = FNode->First;
    if (c && !c->Next && IsTextLike(c)) return c->Value;
    return Node().ElementText(); // an empty element gets its text node; anything else raises
}

bool TXMLChildElement::HasChildNodes() const { return FNode->First != nullptr; }

bool TXMLChildElement::HasElement(std::string_view localName) const
{
    return NextElement(FNode->First, localName) != nullptr;
}

TXMLChildElement TXMLChildElement::FirstElementView(std::string_view localName) const
{
    TXMLChildElement e;
    // The view keeps the starting wrapper, not the element it was found in, because that element
    // may have no wrapper yet. WrapBelow fills in the levels between when Node() is called.
    e.FParent = FParent;
    e.FNode = NextElement(FNode->First, localName);
    return e;
}

TXMLChildElements TXMLChildElement::Elements(std::string_view localName) const
{
    return TXMLChildElements(FParent, FNode, localName);
}

TXMLChildElements TXMLChildElement::ItemElements(std::string_view tag) const
{
    return TXMLChildElements(FParent, FNode, tag, true);
}

// Wraps the levels from the ancestor down, since each parent decides the class of its children.
// For c inside b inside ancestor a, it climbs to b, lets a wrap b, and then lets that wrapper wrap
// c. The node must lie below the ancestor, or the climb would run past the top of the tree.
TXMLNode* TXMLChildElement::WrapBelow(TXMLNode* ancestor, TXMLDomNode* node)
{
    if (node->Parent == ancestor->FNode) return ancestor->Wrap(node);
    return WrapBelow(ancestor, node->Parent)->Wrap(node);
}

TXMLNode& TXMLChildElement::Node() { return *WrapBelow(FParent, FNode); }

// Finds the child or creates it at once, so the result is never null. ChildText and ChildValue go
// through here, which means that reading a missing child adds it to the document; FindChild looks
// without adding.
std::shared_ptr<TXMLNode> TXMLNode::ChildElement(std::string_view tag)
{
    TXMLDomNode* c = FindChildElement(tag);
    if (!c) c = NewChildElement(tag, nullptr);
    return Wrap(c)->SelfPtr();
}

// Reading a missing attribute adds it to the element with an empty value, so the attribute will be
// in the saved XML. FindAttrText reads without changing the element, and also accepts a bare local
// name.
std::string TXMLNode::AttrString(const char* name)
{
    TXMLDomNode* a = FindAttr(FNode, name);
    if (!a) {
        if (FNode->Type != TNodeType::ntElement) return {};
        a = SetAttr(*FDocument->FDom, FNode, name, "");
    }
    return std::string(a->Value);
}

std::optional<std::string> TXMLNode::AttrValue(const char* name)
{
    std::string t = AttrString(name);
    if (t.empty()) return std::nullopt;
    return t;
}

namespace {
// Qualified name first, so a set "href" reads back beside an "xlink:href"; then the local name.
TXMLDomNode* FindAttrOrLocal(const TXMLDomNode* n, std::string_view name)
{
    if (!n || n->Type != TNodeType::ntElement) return nullptr;
    if (TXMLDomNode* a = FindAttr(n, name)) return a;
    // With no exact match, the first attribute with that local name is taken, so "href" finds
    // xlink:href.
    for (TXMLDomNode* a = n->Attrs; a; a = a->Next)
        if (a->Name == name) return a;
    return nullptr;
}
} // namespace

std::string TXMLNode::FindAttrText(const char* name) const
{
    TXMLDomNode* a = FindAttrOrLocal(FNode, name);
    return a ? std::string(a->Value) : std::string();
}

std::optional<std::string> TXMLNode::FindAttrValue(const char* name) const
{
    std::string t = FindAttrText(name);
    if (t.empty()) return std::nullopt;
    return t;
}

std::shared_ptr<TXMLNode> TXMLNode::FindChild(std::string_view tag)
{
    if (FNode->Type != TNodeType::ntElement) return nullptr;
    TXMLDomNode* c = FindChildElement(tag);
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
    if (FOwner->FNode->Type == TNodeType::ntElement)
        for (TXMLDomNode* a = FOwner->FNode->Attrs; a; a = a->Next) ++n;
    return n;
}

std::shared_ptr<TXMLNode> TXMLNodeList::Get(int index)
{
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    if (!FAttributes) return FOwner->Children()[std::size_t(index)]->SelfPtr();
    TXMLDomNode* a = FOwner->FNode->Attrs;
    for (int i = 0; i < index; ++i) a = a->Next;
    if (a->Wrapper) return a->Wrapper->SelfPtr();
    // Attributes have no registered classes, so their wrapper is a plain TXMLNode, made once and
    // then found through the node.
    return FOwner->FDocument->Wrap(a, &TXMLNode::ClassInfo)->SelfPtr();
}

std::shared_ptr<TXMLNode> TXMLNodeList::FindNode(std::string_view name)
{
    if (!FAttributes) {
        TXMLDomNode* c = FOwner->FindChildElement(name);
        return c ? FOwner->Wrap(c)->SelfPtr() : nullptr;
    }
    TXMLDomNode* a = FindAttr(FOwner->FNode, name);
    if (!a) return nullptr;
    if (a->Wrapper) return a->Wrapper->SelfPtr();
    return FOwner->FDocument->Wrap(a, &TXMLNode::ClassInfo)->SelfPtr();
}

// Creates what is missing: an absent child element or attribute is added empty and returned.
// FindNode returns null instead.
std::shared_ptr<TXMLNode> TXMLNodeList::Nodes(std::string_view name)
{
    if (!FAttributes) return FOwner->ChildElement(name);
    if (!FindAttr(FOwner->FNode, name)) {
        if (FOwner->FNode->Type != TNodeType::ntElement) throw EXMLDocError("Attributes are set on elements only");
        SetAttr(*FOwner->FDocument->FDom, FOwner->FNode, name, "");
    }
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

std::span<TXMLNode* const> TXMLNodeCollection::Items()
{
    TXMLNode* host = Target();
    // The list is rebuilt only when the host's child version has moved on, so repeated calls with
    // no change in between cost one comparison.
    if (FVersion != host->FChildVersion) {
        // The items as the host's child list wraps them, with no wrapper for the other children.
        FItems.clear();
        FItemCount = 0;
        if (HasChildList(host->FNode)) {
            const auto isItem = [&](const TXMLDomNode* c) {
                return IsElement(c) && NameIs(c, FItemTag) && SameNamespace(host->FNode, c);
            };
            // Counted first: no list for a single item, else one allocation rather than a
            // vector grown step by step.
            std::size_t n = 0;
            for (const TXMLDomNode* c = host->FNode->First; c; c = c->Next) n += isItem(c);
            if (n > 1) FItems.reserve(n);
            for (TXMLDomNode* c = host->FNode->First; c; c = c->Next)
                if (isItem(c)) {
                    TXMLNode* item = host->Wrap(c);
                    if (n == 1)
                        FOnlyItem = item;
                    else
                        FItems.push_back(item);
                }
            FItemCount = n;
        }
        // Stored last, so if wrapping an item throws, the list still counts as out of date and the
        // next call builds it again.
        FVersion = host->FChildVersion;
    }
    // This span points into the collection itself and the other into its vector, so neither may be
    // used after the host's children change.
    if (FItemCount == 1) return {&FOnlyItem, 1};
    return FItems;
}

int TXMLNodeCollection::Count() { return int(Items().size()); }

std::shared_ptr<TXMLNode> TXMLNodeCollection::GetItem(int index) { return Item(index)->SelfPtr(); }

TXMLNode* TXMLNodeCollection::Item(int index)
{
    const auto& items = Items();
    if (index < 0 || index >= int(items.size()))
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return items[std::size_t(index)];
}

// The index is a position among all the host's child nodes, not among the items. With the children
// comment, item, item, an index of 1 inserts before the first item.
std::shared_ptr<TXMLNode> TXMLNodeCollection::AddItem(int index)
{
    TXMLNode* host = Target();
    TXMLDomNode* before = nullptr;
    if (index >= 0) {
        const auto& ch = host->Children();
        if (index < int(ch.size())) before = ch[std::size_t(index)]->FNode;
    }
    return host->Wrap(host->NewChildElement(FItemTag, before))->SelfPtr();
}

// An empty item reads as null, and ToString raises EVariantTypeCastError for it rather than
// returning an empty string.
std::string TXMLNodeCollection::ItemText(int index) { return TXMLValue::ToString(GetItem(index)->NodeValue()); }

std::shared_ptr<TXMLNode> TXMLNodeCollection::AddTextItem(int index, std::string_view value)
{
    auto item = AddItem(index);
    item->SetNodeValue(value);
    return item;
}

// ---------------------------------------------------------------------------------------------
// TXMLDocument

struct TXMLDocument::TCreateKey { };

TXMLDocument::TXMLDocument(const TCreateKey&) { }

std::shared_ptr<TXMLDocument> TXMLDocument::Create() { return std::make_shared<TXMLDocument>(TCreateKey()); }

TXMLDocument::~TXMLDocument() { Clear(); }

void* AllocXMLNodeMemory(TXMLArena& memory, std::size_t size, std::size_t align) { return memory.Alloc(size, align); }

void TXMLDocument::Clear()
{
    // The wrappers are built in arena memory, so their destructors are called by hand and nothing
    // is deleted. The next pointer is read before the object that holds it is destroyed.
    for (TXMLNode* w = FObjects; w;) {
        TXMLNode* next = w->FNextObject;
        w->~TXMLNode();
        w = next;
    }
    FObjects = nullptr;
    // Has to follow the destructors, because the arena that holds the wrappers goes away with the
    // DOM.
    FDom.reset();
}

// Needs a DOM, since the object is placed in its arena. Linking it into FObjects is what gets its
// destructor called later.
TXMLNode* TXMLDocument::NewObject(TXMLNode* (*create)(TXMLArena& memory))
{
    TXMLNode* obj = create(FDom->Arena);
    obj->FNextObject = FObjects;
    FObjects = obj;
    return obj;
}

TXMLNode* TXMLDocument::Wrap(TXMLDomNode* node, TXMLNodeClass cls)
{
    TXMLNode* obj = NewObject(cls->Create);
    // The node, class and document are set before AfterConstruction runs, so that an overriding
    // class can already use them there.
    obj->Bind(this, node, cls);
    node->Wrapper = obj;
    obj->AfterConstruction();
    return obj;
}

void TXMLDocument::Parse(
    const char* data, std::size_t size, bool decodedText, std::string* adopt, fmx::TByteBuffer* adoptBuffer)
{
    if (size > Limits.MaxBytes)
        throw EDOMParseError("XML document of " + std::to_string(size) + " bytes exceeds the limit of " +
            std::to_string(Limits.MaxBytes) + " bytes");
    // The size check comes first, so a document that is too large leaves the present one
    // untouched. A parse error comes after this line and leaves the document empty. The input must
    // not point into the text of the current DOM, which is released here.
    Clear();
    FDom = ParseXMLDom(data, size, decodedText, Limits, adopt, adoptBuffer);
}

void TXMLDocument::LoadFromBytes(const void* data, std::size_t size)
{
    Parse(static_cast<const char*>(data), size, false);
}

// Also hands over the string itself, so the parser can take its storage instead of making a copy.
void TXMLDocument::LoadFromBytes(std::string&& bytes) { Parse(bytes.data(), bytes.size(), false, &bytes); }

void TXMLDocument::LoadFromBuffer(TByteBuffer&& buffer, std::size_t size)
{
    if (!buffer) {
        // A null buffer is treated as an empty document, with one character allocated so that the
        // parser gets a real pointer to go with the zero size.
        buffer.reset(new char[1]);
        size = 0;
    }
    Parse(buffer.get(), size, false, nullptr, &buffer);
}

namespace {
// The allocation that holds the document's text.
const void* TextBlock(const TXMLDomDocument& ADom)
{
    return ADom.Copy ? static_cast<const void*>(ADom.Copy.get()) : ADom.Text.data();
}
} // namespace

bool TXMLDocument::GivesTextBack() const noexcept { return FDom && GivesPagesBack(TextBlock(*FDom), FDom->Size); }

// Does nothing when no document is loaded. The range is given together with the block that holds
// the text and the part of it the DOM uses.
void TXMLDocument::ReleaseText(std::string_view text, std::size_t minBytes) noexcept
{
    if (FDom) ReleaseTextPages(TextBlock(*FDom), std::string_view(FDom->Data, FDom->Size), text, minBytes);
}

void TXMLDocument::LoadFromXML(std::string_view text) { Parse(text.data(), text.size(), true); }

void TXMLDocument::LoadFromStream(TStream& stream)
{
    int64_t size = stream.Size();
    // Checked here as well as in Parse, because the buffer below is allocated from this size
    // before Parse sees it.
    if (size < 0 || uint64_t(size) > Limits.MaxBytes)
        throw EDOMParseError("XML document of " + std::to_string(size) + " bytes exceeds the limit of " +
            std::to_string(Limits.MaxBytes) + " bytes");
    // A memory stream is parsed from its memory; any other is read whole from its first byte.
    if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&stream)) {
        Parse(reinterpret_cast<const char*>(memory->Memory()), std::size_t(size), false);
        return;
    }
    std::string bytes(std::size_t(size), '\0');
    stream.SetPosition(0);
    int64_t got = size ? stream.Read(bytes.data(), size) : 0;
    // A read may deliver less than the reported size. The string is cut to what arrived, so the
    // parser does not see the zero bytes it was filled with, and a failed read counts as empty.
    bytes.resize(std::size_t(got < 0 ? 0 : got));
    LoadFromBytes(std::move(bytes));
}

void TXMLDocument::LoadFromFile(const std::string& fileName)
{
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

std::string TXMLDocument::SaveToXML()
{
    if (!FDom) return {};
    return SerializeXMLDom(*FDom);
}

// The root takes the class from GetDocBinding only if its tag and, when one was given, its
// namespace fit; otherwise it is a plain TXMLNode. The tag may match the qualified or the local
// name.
std::shared_ptr<TXMLNode> TXMLDocument::DocumentElement()
{
    if (!FDom) return nullptr;
    TXMLDomNode* root = FDom->RootElement();
    if (!root) return nullptr;
    TXMLNodeClass cls = &TXMLNode::ClassInfo;
    if (FRootClass) {
        bool nameOk = root->QualifiedNameIs(FRootTag) || NameIs(root, FRootTag);
        bool nsOk = FRootNamespace.empty() || (root->Ns && FRootNamespace == root->Ns->URI);
        if (nameOk && nsOk) cls = FRootClass;
    }
    // A root wrapped before the binding was set has another class, so it gets a new wrapper here.
    if (root->Wrapper && root->Wrapper->FClass == cls) return root->Wrapper->SelfPtr();
    return Wrap(root, cls)->SelfPtr();
}

std::shared_ptr<TXMLNode> TXMLDocument::GetDocBinding(
    std::string_view rootTag, TXMLNodeClass rootClass, std::string_view ns)
{
    // Kept in the document and not reset by Clear, so the binding also applies to a document
    // loaded later.
    FRootTag = rootTag;
    FRootClass = rootClass;
    FRootNamespace = ns;
    if (!FDom) FDom = std::make_unique<TXMLDomDocument>();
    // A root element is made only when there is none. An existing root with a different tag is
    // neither replaced nor renamed, and it comes back as a plain TXMLNode.
    if (!FDom->RootElement()) {
        TXMLDomNode* root = FDom->Arena.New<TXMLDomNode>();
        root->Type = TNodeType::ntElement;
        root->Name = FDom->Arena.Copy(rootTag);
        if (!FRootNamespace.empty()) {
            auto* decl = FDom->Arena.New<TXMLNamespace>();
            decl->URI = FDom->Arena.Copy(FRootNamespace);
            root->NsDefs = decl;
            // The declaration belongs to the root element and is also the namespace the root is
            // in, so children added later inherit it through NewChildElement.
            root->Ns = decl;
        }
        FDom->Root.Append(root);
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
    if (SameText(t, "true")) return true;
    if (SameText(t, "false")) return false;
    double d = 0;
    // Numbers other than zero are true, so "2" and "-0.5" give true and "0.0" gives false. NaN is
    // neither and falls through to the error.
    if (ParseFloat(t, d) && !std::isnan(d)) return d != 0;
    CastFail(v, "Boolean");
}

int64_t ToInt64(const std::optional<std::string>& v)
{
    int64_t x = 0;
    // The overflow flag is not asked for, so a number beyond 64 bits raises the cast error here,
    // not the overflow error of the narrower types.
    if (!v || !ParseInteger(*v, x)) CastFail(v, "Int64");
    return x;
}

// The range starts at the lowest int32_t, so negative numbers are accepted and wrap: "-1" gives
// 4294967295. Below -2147483648 or above 4294967295 it raises an overflow.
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
    // Also catches negative zero, which would otherwise be written with a minus sign.
    if (v == 0) return "0";
    // 15 significant digits; the exponent form ("1E20", "5E-5") below 0.0001 and from 16
    // digits before the point, else plain decimals; no trailing zeros either way.
    char buf[64];
    // Formatted in scientific form first to get the exponent after rounding. 999999999999999.9
    // rounds up to 1.00000000000000e+15 at 15 digits, so it is written as "1E15".
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
    const std::string sci(buf, r.ptr);
    const size_t e = sci.find('e');
    const int exponent = std::atoi(sci.c_str() + e + 1);
    const auto trimmed = [](std::string AText) {
        // Zeros are removed only behind a decimal point; without this test 100000000000000 would
        // shrink to "1".
        if (AText.find('.') != std::string::npos) {
            while (AText.back() == '0') AText.pop_back();
            if (AText.back() == '.') AText.pop_back();
        }
        return AText;
    };
    if (exponent < -4 || exponent >= 15) return trimmed(sci.substr(0, e)) + "E" + std::to_string(exponent);
    // 14 minus the exponent keeps 15 significant digits: 123.456 has exponent 2, so 12 decimals
    // give "123.456000000000", which is trimmed to "123.456". The exponent lies between -4 and 14
    // here, so the count runs from 18 down to 0 and the text fits the buffer.
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 14 - exponent);
    return trimmed(std::string(buf, r.ptr));
}

std::string FromSingle(float v) { return FromDouble(static_cast<double>(v)); }

} // namespace TXMLValue

} // namespace fmx
