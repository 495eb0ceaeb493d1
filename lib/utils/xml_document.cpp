#include "lib/utils/xml_document.h"
#include "framework/core/utf8.h"

#include "lib/utils/xml_parser.h"
#include "lib/utils/xml_writer.h"

#include <typeinfo>
#include <vector>

namespace vantrel {

namespace {

// Deep enough for any real document, shallow enough for the stack.
constexpr int kMaxDepth = 2048;

std::string WhereText(const TQd_XmlDocument* doc, int64_t position)
{
    return " [\"" + (doc ? doc->filename() : std::string()) + "\" at " + std::to_string(position) + "]";
}

bool IsWhite(int32_t c) { return c == 8 || c == 9 || c == 10 || c == 13 || c == 32; }

// The name characters, and everything beyond ASCII so that names in other scripts read.
bool IsNameChar(int32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || (c >= 0x80 && c != 0xFFFF);
}

bool IsEnd(int32_t c) { return c == -1 || c == 0xFFFF; }

using fmx::AppendUtf8;

// The five predefined entities and character references; an "&" that starts neither is kept
// as it stands, so text written by earlier versions without escaping still reads.
std::string DecodeEntities(std::string s)
{
    size_t first = s.find('&');
    if (first == std::string::npos) return s;
    std::string out(s, 0, first);
    out.reserve(s.size());
    size_t i = first;
    while (i < s.size()) {
        char c = s[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        size_t semi = s.find(';', i + 1);
        if (semi != std::string::npos && semi - i <= 12) {
            std::string_view ent(s.data() + i + 1, semi - i - 1);
            const char* rep = ent == "amp" ? "&" : ent == "lt" ? "<" : ent == "gt" ? ">" : ent == "quot" ? "\"" : ent == "apos" ? "'" : nullptr;
            if (rep) {
                out += rep;
                i = semi + 1;
                continue;
            }
            if (ent.size() >= 2 && ent[0] == '#') {
                bool hex = ent[1] == 'x';
                size_t k = hex ? 2 : 1;
                uint32_t cp = 0;
                bool ok = k < ent.size();
                for (; ok && k < ent.size(); ++k) {
                    char d = ent[k];
                    int v = d >= '0' && d <= '9' ? d - '0' : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10 : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
                    if (v < 0) ok = false;
                    else cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
                    if (cp > 0x10FFFF) ok = false;
                }
                if (ok && cp != 0 && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                    AppendUtf8(out, cp);
                    i = semi + 1;
                    continue;
                }
            }
        }
        out += '&';
        ++i;
    }
    return out;
}

} // namespace

// --- errors ---

EQd_XmlParseError::EQd_XmlParseError(const TQd_XmlDocument* pDocument, const TQd_StreamReader* pStream,
                                     const std::string& pMessage)
    : fmx::Exception(pMessage + WhereText(pDocument, pStream ? pStream->position() : 0))
{
}

EQd_XmlParseError EQd_XmlParseError::CreateFmt(const TQd_XmlDocument* pDocument, const TQd_StreamReader* pStream,
                                               const std::string& pMessage, std::initializer_list<fmx::TVarRec> pArgs)
{
    // The arguments go in before the file name, which may itself hold a "%".
    return EQd_XmlParseError(pDocument, pStream, fmx::Format(pMessage, pArgs));
}

EQd_XmlStoringError::EQd_XmlStoringError(const TQd_XmlDocument* pDocument, const TQd_StreamWriter*, const std::string& pMessage)
    : fmx::Exception(pMessage + WhereText(pDocument, 0))
{
}

EQd_XmlStoringError EQd_XmlStoringError::CreateFmt(const TQd_XmlDocument* pDocument, const TQd_StreamWriter* pStream,
                                                   const std::string& pMessage, std::initializer_list<fmx::TVarRec> pArgs)
{
    return EQd_XmlStoringError(pDocument, pStream, fmx::Format(pMessage, pArgs));
}

// --- parser ---

class TQd_XmlDocument::TParser {
public:
    TParser(TQd_XmlDocument& doc, TQd_StreamReader& r) : D(doc), R(r) { R.BufferAll(); }

    [[noreturn]] void Fail(const std::string& message) { throw EQd_XmlParseError(&D, &R, message); }
    [[noreturn]] void Fail(const std::string& message, std::initializer_list<fmx::TVarRec> args)
    {
        throw EQd_XmlParseError::CreateFmt(&D, &R, message, args);
    }

    const std::u16string& T() const { return R.text(); }
    int64_t Size() const { return static_cast<int64_t>(R.text().size()); }

    void SkipWhite()
    {
        int64_t p = R.position();
        while (p >= 0 && p < Size() && IsWhite(T()[static_cast<size_t>(p)])) ++p;
        R.setPosition(p);
    }

    std::string Slice(int64_t from, int64_t to) const
    {
        if (from < 0) from = 0;
        if (to <= from) return std::string();
        return Utf16ToUtf8(T().data() + from, static_cast<size_t>(to - from));
    }

    // A name token; empty when the next character is no name character (or the data ended).
    std::string ReadToken()
    {
        SkipWhite();
        int64_t p = R.position(), e = p;
        while (e < Size() && IsNameChar(T()[static_cast<size_t>(e)])) ++e;
        R.setPosition(e);
        return Slice(p, e);
    }

    void ReadName(std::string& prefix, std::string& name)
    {
        prefix.clear();
        name = ReadToken();
        if (R.Current() == ':') {
            prefix = name;
            R.forward(1);
            name = ReadToken();
        }
    }

    // Text up to the terminator, the reader left on it; empty and at the end when absent.
    std::string ReadUntilText(const std::u16string& terminator)
    {
        int64_t p = R.position();
        size_t at = T().find(terminator, static_cast<size_t>(std::max<int64_t>(p, 0)));
        if (at == std::u16string::npos) {
            R.setPosition(Size());
            return std::string();
        }
        R.setPosition(static_cast<int64_t>(at));
        return Slice(p, static_cast<int64_t>(at));
    }

    // Element text up to the next "<", trimmed of blanks and control characters. A ">" is
    // plain text in XML.
    std::string ReadText()
    {
        int64_t p = R.position(), e = p;
        const std::u16string& t = T();
        while (e < Size()) {
            char16_t c = t[static_cast<size_t>(e)];
            if (c == 0 || c == u'<' || c == 0xFFFF) break;
            ++e;
        }
        R.setPosition(e);
        int64_t a = p, b = e;
        while (a < b && t[static_cast<size_t>(a)] <= 32) ++a;
        while (b > a && t[static_cast<size_t>(b - 1)] <= 32) --b;
        return DecodeEntities(Slice(a, b));
    }

    std::string ReadQuotedValue()
    {
        SkipWhite();
        int32_t q = R.Read();
        if (q == 0) return std::string();
        if (q != '"' && q != '\'') Fail("invalid character");
        int64_t p = R.position();
        size_t at = T().find(static_cast<char16_t>(q), static_cast<size_t>(p));
        if (at == std::u16string::npos) {
            R.setPosition(Size());
            Fail("unexpected end of data (#$FFFF)");
        }
        R.setPosition(static_cast<int64_t>(at) + 1);
        return DecodeEntities(Slice(p, static_cast<int64_t>(at)));
    }

    void Expect(int32_t want, const char* message)
    {
        if (R.Read() != want) Fail(message);
    }

    // The node for a construct: the callback's, else one of the document's element class.
    TQd_XmlNode* MakeNode(TQd_XmlNode* current, const std::string& ns, const std::string& name, TQd_XmlNodeKind kind,
                          bool documentElement = false)
    {
        TQd_XmlNode* node = nullptr;
        if (D.onCreateNode) D.onCreateNode(&D, &R, current, ns, name, kind, node);
        if (!node) {
            TQd_XmlElement* e = ElementClass()(&D, current, ns, name);
            e->setKind(kind);
            node = e;
        }
        // Outside any element (no XML declaration first) the document element becomes the
        // root; anything else there (comments, a document type) is read and dropped.
        if (!node->parent() && node != D.FRoot.get()) {
            auto* e = documentElement ? dynamic_cast<TQd_XmlElement*>(node) : nullptr;
            if (e) D.FRoot.reset(e);
            else FOrphans.emplace_back(node);
        }
        return node;
    }

    TQd_XmlElement* MakeElement(TQd_XmlNode* current, const std::string& ns, const std::string& name, TQd_XmlNodeKind kind,
                                bool documentElement = false)
    {
        auto* e = dynamic_cast<TQd_XmlElement*>(MakeNode(current, ns, name, kind, documentElement));
        if (!e) Fail("node created for \"%s\" is not an element", {name});
        return e;
    }

    void ParseContent(TQd_XmlNode* node, int depth)
    {
        if (depth > kMaxDepth) Fail("elements nested too deeply");
        for (;;) {
            int32_t c = R.Read();
            if (c == 0 || IsEnd(c)) return;
            if (IsWhite(c)) continue;
            if (c == '<') {
                if (ParseTag(node, depth)) return;
                continue;
            }
            if (c == '>' && !node) Fail("invalid character \">\" found");
            if (node && node->closed()) Fail("invalid character found");
            auto* e = dynamic_cast<TQd_XmlElement*>(node);
            if (!e) Fail("node values only allowed for element nodes");
            R.revert(1);
            e->rawValueRef() += ReadText();
        }
    }

    bool ParseTag(TQd_XmlNode* node, int depth)
    {
        ++D.FNodeCount;
        int32_t c = R.Read();
        switch (c) {
        case '/': {
            auto* e = dynamic_cast<TQd_XmlElement*>(node);
            if (!e) Fail("parent node is not a xml element");
            std::string prefix, name;
            ReadName(prefix, name);
            if (prefix != e->namespace_() || name != e->name()) {
                std::string found = prefix.empty() ? name : prefix + ":" + name;
                Fail("failed to close tag \"%s\" - closing tag \"%s\" found instead", {e->getQualifiedName(), found});
            }
            SkipWhite();
            if (R.Read() != '>') Fail("invalid character in closing tag %s", {e->getQualifiedName()});
            e->setClosed(true);
            return true;
        }
        case 0: return false;
        case '!': return ParseBang(node);
        case '?': {
            std::string token = ReadToken();
            if (R.Current() == ':') Fail("namespace declaration not allowed for xml core node");
            if (token != "xml" && token != "xml-stylesheet") Fail("xml header expected");
            if (D.FRoot) Fail("xml header already exist");
            TQd_XmlNodeKind kind = token == "xml-stylesheet" ? qdStylesheet : qdDocument;
            TQd_XmlNode* made = nullptr;
            if (D.onCreateNode) D.onCreateNode(&D, &R, node, "", token, kind, made);
            auto* rootElement = dynamic_cast<TQd_XmlElement*>(made);
            if (made && !rootElement) {
                if (!made->parent()) delete made;
                Fail("node created for \"%s\" is not an element", {token});
            }
            if (!rootElement) {
                rootElement = ElementClass()(&D, nullptr, "", token);
                rootElement->setKind(kind);
            }
            D.FRoot.reset(rootElement);
            if (ParseAttributes(rootElement)) ParseContent(rootElement, depth + 1);
            return true;
        }
        default: {
            if (IsEnd(c)) return false;
            R.revert(1);
            std::string prefix, name;
            ReadName(prefix, name);
            if (name.empty()) {
                if (prefix.empty()) Fail("invalid char in tag name");
                Fail("incomplete namespace declaration \"%s\" for tag name", {prefix});
            }
            if (!node && D.FRoot) Fail("only one document element allowed");
            TQd_XmlElement* e = MakeElement(node, prefix, name, qdDefault, !node);
            if (ParseAttributes(e)) ParseContent(e, depth + 1);
            if (!prefix.empty() && !e->defined(prefix)) Fail("namespace \"%s\" not defined for tag \"%s\"", {prefix, name});
            if (!e->closed()) Fail("tag \"%s\" not closed", {e->getQualifiedName()});
            return false;
        }
        }
    }

    bool ParseBang(TQd_XmlNode* node)
    {
        int32_t c = R.Read();
        if (c == '-') {
            if (R.Read() != '-') Fail("\"<!--\" expected for valid comment, but \"<!-\" found");
            TQd_XmlNode* n = MakeNode(node, "", "COMMENT", qdComment);
            n->setRawValue(ReadUntilText(u"-->"));
            Expect('-', "invalid character found - \"-\" expected");
            Expect('-', "invalid character found - \"-\" expected");
            Expect('>', "invalid character found - \">\" expected");
            n->setClosed(true);
            return false;
        }
        if (c == '[') {
            std::string token = ReadToken();
            if (token != "CDATA") Fail("invalid character - \"CDATA[\" expected behind \"<![\"");
            if (R.Read() != '[') Fail("invalid character - \"[\" expected behind \"<![CDATA\"");
            TQd_XmlNode* n = MakeNode(node, "", token, qdData);
            n->setRawValue(ReadUntilText(u"]]>"));
            Expect(']', "invalid character found - \"]\" expected");
            Expect(']', "invalid character found - \"]\" expected");
            Expect('>', "invalid character found - \">\" expected");
            n->setClosed(true);
            return false;
        }
        if (c == 'D' || c == 'd') {
            std::string token = "D" + ReadToken();
            for (char& ch : token) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
            if (token != "DOCTYPE") Fail("\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found");
            TQd_XmlNode* n = MakeNode(node, "", "DOCTYPE", qdDocType);
            n->setRawValue(ReadDocType());
            Expect('>', "invalid character found - \">\" expected");
            n->setClosed(true);
            return false;
        }
        return false;
    }

    // The declaration's text up to its closing ">", stepping over an internal subset, its
    // comments and quoted literals. Kept as text only: nothing it declares or names is loaded
    // or expanded.
    std::string ReadDocType()
    {
        int64_t p = R.position(), e = p;
        const std::u16string& t = T();
        int brackets = 0;
        char16_t quote = 0;
        for (; e < Size(); ++e) {
            char16_t c = t[static_cast<size_t>(e)];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (brackets > 0 && c == u'<' && t.compare(static_cast<size_t>(e), 4, u"<!--") == 0) {
                // A quote inside a comment ("can't") starts no literal.
                size_t end = t.find(u"-->", static_cast<size_t>(e) + 4);
                e = end == std::u16string::npos ? Size() - 1 : static_cast<int64_t>(end) + 2;
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'[') {
                ++brackets;
            } else if (c == u']') {
                if (brackets > 0) --brackets;
            } else if (c == u'>' && brackets == 0) {
                break;
            }
        }
        R.setPosition(e);
        return Slice(p, e);
    }

    bool ParseAttributes(TQd_XmlNode* node)
    {
        for (;;) {
            int32_t c = R.Read();
            if (c == 0) Fail("unexpected end of data (#0)");
            if (IsEnd(c)) Fail("unexpected end of data (#$FFFF)");
            if (IsWhite(c)) continue;
            if (c == '/') {
                node->setClosed(true);
                if (R.Read() != '>') Fail("\">\" expected behind \"/\"");
                return false;
            }
            if (c == '>') return true;
            if (c == '?') {
                if (node->kind() == qdDocument || node->kind() == qdStylesheet) {
                    if (R.Read() != '>') Fail("invalid charater - \">\" expected behind \"?\"");
                    return true;
                }
                Fail("invalid charater \"?\" - only allowed for xml header tag");
            }
            R.revert(1);
            std::string prefix, name;
            ReadName(prefix, name);
            if (name.empty()) {
                if (prefix.empty()) Fail("missing attribute name - invalid character found");
                Fail("incomplete namespace declaration \"%s\" for attribute name", {prefix});
            }
            auto* e = dynamic_cast<TQd_XmlElement*>(node);
            if (prefix == "xmlns") {
                if (!e) Fail("namespace declaration on \"%s\", which is not an element", {node->getQualifiedName()});
                auto* ns = new TQd_XmlNamespace(&D, e, "", name); // held by the element from here
                Guarded(e, ns, [&] { ParseNamespaceValue(ns); });
                continue;
            }
            TQd_XmlNode* made = nullptr;
            if (D.onCreateNode) D.onCreateNode(&D, &R, node, prefix, name, qdAttribute, made);
            auto* attr = dynamic_cast<TQd_XmlAttribute*>(made);
            if (made && !attr) Fail("node created for attribute \"%s\" is not an attribute", {name});
            bool byCallback = attr != nullptr;
            if (!attr) attr = new TQd_XmlAttribute(&D, node, prefix, name); // held by the element
            if (e && attr->parent() != e) Fail("attribute \"%s\" was not made under its element", {name});
            Guarded(e, attr, [&] {
                if (!byCallback) D.parseAttributeValue(&R, attr);
                if (!prefix.empty() && !attr->defined(prefix)) Fail("namespace \"%s\" not defined for attribute \"%s\"", {prefix, name});
            });
        }
    }

    // A failure while an attribute is read takes that attribute out again.
    template <class F> void Guarded(TQd_XmlElement* e, TQd_XmlAttribute* attr, F&& body)
    {
        try {
            body();
        } catch (...) {
            if (e && e->findAttribute(attr->attributeKey()) == attr) e->removeAttribute(attr->attributeKey()).reset();
            throw;
        }
    }

    void ParseValue(TQd_XmlNode* target, const char* assignMessage, const char* parseMessage, bool needAttribute)
    {
        SkipWhite();
        int32_t c = R.Read();
        if (c == 0) Fail("unexpected end of data (#0)");
        if (IsEnd(c)) Fail("unexpected end of data (#$FFFF)");
        if (c == '/' || c == '>') {
            R.revert(1);
            return;
        }
        if (c == '=') {
            if (needAttribute && !dynamic_cast<TQd_XmlAttribute*>(target)) Fail(assignMessage, {target->getQualifiedName()});
            std::string value = ReadQuotedValue();
            // Nodes of our own classes take the text without a copy; others through their setter.
            if (typeid(*target) == typeid(TQd_XmlAttribute) || typeid(*target) == typeid(TQd_XmlNamespace))
                target->rawValueRef() = std::move(value);
            else
                target->setRawValue(value);
            return;
        }
        Fail(parseMessage, {target->getQualifiedName()});
    }

    void ParseNamespaceValue(TQd_XmlNamespace* ns)
    {
        ParseValue(ns, "invalid character for assigning value to namespace \"%s\"",
                   "invalid character while parsing namespace \"%s\"", true);
    }

    TQd_XmlDocument& D;
    TQd_StreamReader& R;
    std::vector<std::unique_ptr<TQd_XmlNode>> FOrphans;
};

// --- document ---

TQd_XmlNodeClass& TQd_XmlDocument::ElementClass()
{
    static TQd_XmlNodeClass cls = [](TQd_XmlDocument* d, TQd_XmlNode* p, const std::string& ns, const std::string& n) {
        return new TQd_XmlElement(d, p, ns, n); // held by its parent element, when it has one
    };
    return cls;
}

TQd_XmlDocument::TQd_XmlDocument() = default;
TQd_XmlDocument::~TQd_XmlDocument() = default;

void TQd_XmlDocument::parseAttributeValue(TQd_StreamReader* pStream, TQd_XmlNode* pAttribute)
{
    TParser p(*this, *pStream);
    p.ParseValue(pAttribute, "invalid character for assigning value to attribute \"%s\"",
                 "invalid character while parsing attribute \"%s\"", true);
}

void TQd_XmlDocument::loadFromStream(fmx::TStream* pStream)
{
    TQd_StreamReader reader(pStream, TQd_Encoding::UTF8, true, 4096);
    pStream->SetPosition(0);
    TParser parser(*this, reader);
    parser.ParseContent(nullptr, 0);
}

void TQd_XmlDocument::loadFromString(const std::string& pData)
{
    fmx::TStringStream s(pData);
    loadFromStream(&s);
}

void TQd_XmlDocument::loadFromBytes(const fmx::TBytes& pData)
{
    fmx::TBytesStream s(pData);
    loadFromStream(&s);
}

void TQd_XmlDocument::loadFromFile(const std::string& pFilename)
{
    FFilename = pFilename;
    fmx::TFileStream f(pFilename, fmx::fmOpenRead | fmx::fmShareDenyWrite);
    loadFromStream(&f);
}

void TQd_XmlDocument::saveToStream(fmx::TStream* pStream, bool pBeautify)
{
    if (!pStream || !FRoot) return;
    TQd_StreamWriter w(pStream, pBeautify);
    FRoot->toStream(w);
    w.flush();
}

std::string TQd_XmlDocument::saveToString(bool pBeautify)
{
    fmx::TBytesStream s;
    saveToStream(&s, pBeautify);
    fmx::TBytes b = s.GetBytes();
    return std::string(b.begin(), b.end());
}

fmx::TBytes TQd_XmlDocument::saveToBytes(bool pBeautify)
{
    fmx::TBytesStream s;
    saveToStream(&s, pBeautify);
    return s.GetBytes();
}

void TQd_XmlDocument::saveToFile(const std::string& pFilename, bool pBeautify)
{
    FFilename = pFilename;
    fmx::TFileStream f(pFilename, fmx::fmCreate);
    saveToStream(&f, pBeautify);
}

} // namespace vantrel
