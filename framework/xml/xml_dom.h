#pragma once
// The DOM under TXMLDocument: nodes in an arena, linked first-child/next-sibling; names, texts
// and attribute values are views into the document's own copy of the input, or into the arena
// where they had to be decoded or were set later. Freeing the document frees a few blocks.
// Internal to framework/xml.

#include "framework/xml/xmldoc.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fmx {

class TXMLNode;

// A bump allocator: blocks grow as the document does; nothing is freed before the whole.
class TXMLArena
{
public:
    [[gnu::always_inline]] void* Alloc(std::size_t size, std::size_t align)
    {
        const auto cur = reinterpret_cast<std::uintptr_t>(FCur);
        const std::uintptr_t at = (cur + (align - 1)) & ~std::uintptr_t(align - 1);
        // Before the first block both are null, and no allocation is of size 0: Grow() then.
        if (at + size > reinterpret_cast<std::uintptr_t>(FEnd)) return Grow(size, align);
        FCur = reinterpret_cast<char*>(at + size);
        return reinterpret_cast<void*>(at);
    }
    template <class T> [[gnu::always_inline]] T* New() { return new (Alloc(sizeof(T), alignof(T))) T(); }
    std::string_view Copy(std::string_view s);
    // The size of the first block, for a document whose size is known before it is built.
    void Expect(std::size_t bytes);

private:
    [[gnu::noinline]] void* Grow(std::size_t size, std::size_t align);
    std::vector<std::unique_ptr<char[]>> FBlocks;
    char* FCur = nullptr;
    char* FEnd = nullptr;
    std::size_t FNextSize = 4096;
};

// A namespace declaration (xmlns or xmlns:prefix) and the namespace of the names it binds.
struct TXMLNamespace {
    std::string_view Prefix;       // empty: the default namespace
    std::string_view URI;          // empty for xmlns="" (which binds no namespace)
    TXMLNamespace* Next = nullptr; // the element's next declaration
};

struct TXMLDomNode {
    TNodeType Type = TNodeType::ntReserved;
    TXMLDomNode* Parent = nullptr;
    TXMLDomNode* First = nullptr; // children
    TXMLDomNode* Last = nullptr;
    TXMLDomNode* Next = nullptr;
    TXMLDomNode* Prev = nullptr;
    TXMLDomNode* Attrs = nullptr;      // element: its attributes (linked by Next), xmlns ones apart
    const TXMLNamespace* Ns = nullptr; // element, attribute: the namespace of the name
    TXMLNamespace* NsDefs = nullptr;   // element: the declarations it carries
    std::string_view Name;             // local name; processing-instruction target; entity name
    std::string_view Value;            // text, comment, instruction data, attribute value, entity text
    TXMLNode* Wrapper = nullptr;

    std::string_view PrefixText() const { return Ns ? Ns->Prefix : std::string_view(); }
    std::string QualifiedName() const
    {
        if (!Ns || Ns->Prefix.empty()) return std::string(Name);
        std::string s;
        s.reserve(Ns->Prefix.size() + 1 + Name.size());
        s.append(Ns->Prefix).append(1, ':').append(Name);
        return s;
    }
    bool QualifiedNameIs(std::string_view qname) const
    {
        if (!Ns || Ns->Prefix.empty()) return Name == qname;
        const std::size_t p = Ns->Prefix.size();
        return qname.size() == p + 1 + Name.size() && qname[p] == ':' && qname.substr(0, p) == Ns->Prefix &&
            qname.substr(p + 1) == Name;
    }
    std::string_view URI() const { return Ns ? Ns->URI : std::string_view(); }

    void Append(TXMLDomNode* child);
    void InsertBefore(TXMLDomNode* child, TXMLDomNode* before);
};

struct TXMLDomDocument {
    // The input as UTF-8 with normalised line ends: Size bytes at Data, in Text (a buffer the
    // document was given or made by decoding) or in Copy.
    std::string Text;
    fmx::TByteBuffer Copy;
    const char* Data = "";
    std::size_t Size = 0;
    TXMLArena Arena;
    TXMLDomNode Root; // the document node: top-level comments, instructions, the doctype, the root
    std::string_view Version = "1.0";
    int Standalone = -1; // -1: not declared

    TXMLDomDocument() { Root.Type = TNodeType::ntDocument; }
    TXMLDomNode* RootElement() const;
};

// The namespace of prefix in scope at n (the xml prefix always bound), or null.
const TXMLNamespace* FindNamespaceInScope(const TXMLDomNode* n, std::string_view prefix);

// Parses data into a new document; the bytes' encoding is found from a byte-order mark or the
// declaration unless decodedText (UTF-8 already, a UTF-8 byte-order mark dropped). Given adopt
// (the string data and size lie in), the document takes that buffer rather than a copy. Raises
// EDOMParseError with line and column for input that is not well-formed. Given adoptBuffer
// instead (data lies in it, with room for size + 1 bytes), the document takes that buffer.
std::unique_ptr<TXMLDomDocument> ParseXMLDom(const char* data, std::size_t size, bool decodedText,
    const TXMLParseLimits& limits, std::string* adopt = nullptr, fmx::TByteBuffer* adoptBuffer = nullptr);

// The document as UTF-8 text with its declaration.
std::string SerializeXMLDom(const TXMLDomDocument& doc);

} // namespace fmx
