#pragma once
// The XML document library the data bindings sit on: a DOM parsed in place (kept out of this
// header: names and texts are views into the document's copy of the input unless they needed
// decoding, nodes live in the document's arena), wrapper objects per DOM node created on first
// access, child-class registration per tag, node collections over like children, and the typed
// value conversions of the bindings.
//
// Lifetime: a document is held by std::shared_ptr; every node pointer handed out shares that
// ownership, so a node keeps its document (and so every other wrapper) alive. Wrappers are owned
// by the document and live until it is freed; a raw TXMLNode* never owns.
//
// The interfaces of the platform (IXMLNode, IXMLNodeList, IXMLNodeCollection, IXMLDocument) are
// the classes themselves; an interface cast is a dynamic_cast that raises EIntfCastError.

#include "framework/core/byte_buffer.h"
#include "framework/core/sysutils.h"

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fmx {

struct TXMLDomNode;
struct TXMLDomDocument;
class TXMLArena;

class TStream;
class TXMLNode;
class TXMLNodeList;
class TXMLNodeCollection;
class TXMLDocument;
class TXMLChildElement;
class TXMLChildElements;

using IXMLNode = TXMLNode;
using IXMLNodeList = TXMLNodeList;
using IXMLNodeCollection = TXMLNodeCollection;
using IXMLDocument = TXMLDocument;

// Parse and DOM errors ("Element does not contain a single text node", malformed text, limits).
class EDOMParseError : public Exception
{
public:
    using Exception::Exception;
};
class EXMLDocError : public Exception
{
public:
    using Exception::Exception;
};
// A value that does not convert to the type asked for (null, bad text, out of range).
class EVariantTypeCastError : public Exception
{
public:
    using Exception::Exception;
};
// An integer text outside the range of the type asked for.
class EVariantOverflowError : public EVariantTypeCastError
{
public:
    using EVariantTypeCastError::EVariantTypeCastError;
};
// A node that does not support the interface asked for.
class EIntfCastError : public Exception
{
public:
    using Exception::Exception;
};

// How a binding class is made and which child classes it registers. Instances are constant
// data (constinit), so classes of different units may point at each other safely.
struct TXMLNodeClassInfo;
struct TXMLChildRegistration {
    constexpr TXMLChildRegistration(const char* tag, const TXMLNodeClassInfo* cls, const char* ns = nullptr)
        : Tag(tag), Class(cls), Namespace(ns), TagSize(std::char_traits<char>::length(tag))
    { }
    const char* Tag;
    const TXMLNodeClassInfo* Class;
    // A further namespace the child may have besides its parent's (null: the parent's only).
    const char* Namespace;
    std::size_t TagSize; // the tables are searched by tag, most entries told apart by the size
    // Size and first letter first: most entries fail there, without a call to compare.
    bool HasTag(std::string_view tag) const
    {
        return TagSize == tag.size() && (TagSize == 0 || (Tag[0] == tag[0] && std::string_view(Tag, TagSize) == tag));
    }
};
struct TXMLNodeClassInfo {
    const char* Name;
    const TXMLNodeClassInfo* Parent;
    TXMLNode* (*Create)(TXMLArena& memory);
    const TXMLChildRegistration* Children;
    std::size_t ChildCount;
};
using TXMLNodeClass = const TXMLNodeClassInfo*;

// Wrappers are made in their document's memory: the document runs their destructors and frees
// the memory as a whole.
void* AllocXMLNodeMemory(TXMLArena& memory, std::size_t size, std::size_t align);
template <class T> TXMLNode* CreateXMLNodeObject(TXMLArena& memory)
{
    return new (AllocXMLNodeMemory(memory, sizeof(T), alignof(T))) T();
}

enum class TNodeType {
    ntReserved,
    ntElement,
    ntAttribute,
    ntText,
    ntCData,
    ntEntityRef,
    ntEntity,
    ntProcessingInstr,
    ntComment,
    ntDocument,
    ntDocType,
    ntDocFragment,
    ntNotation
};

// The child nodes (or attributes) of one node, in document order.
class TXMLNodeList
{
public:
    int Count();
    std::shared_ptr<TXMLNode> Get(int index); // EListError outside 0..Count-1
    std::shared_ptr<TXMLNode> operator[](int index) { return Get(index); }
    // The child element with that tag (attribute with that name); created when absent.
    std::shared_ptr<TXMLNode> Nodes(std::string_view name);
    // The same without creating: null when absent.
    std::shared_ptr<TXMLNode> FindNode(std::string_view name);

private:
    friend class TXMLNode;
    explicit TXMLNodeList(TXMLNode* owner, bool attributes) : FOwner(owner), FAttributes(attributes) { }
    TXMLNode* FOwner;
    bool FAttributes;
};

class TXMLNode
{
public:
    TXMLNode() = default;
    // Inline, so that freeing a document's wrappers costs one call each.
    virtual ~TXMLNode()
    {
        if (FExtra) DeleteExtra(FExtra);
    }
    TXMLNode(const TXMLNode&) = delete;
    TXMLNode& operator=(const TXMLNode&) = delete;

    static constinit const TXMLNodeClassInfo ClassInfo;

    TNodeType NodeType() const;
    std::string NodeName() const; // qualified: prefix:local
    std::string LocalName() const;
    std::string Prefix() const;
    std::string NamespaceURI() const;
    TXMLNodeClass NodeClass() const { return FClass; }

    // The text of an element whose content is one text node; an empty element gets an empty text
    // node and yields "". Anything else raises EXMLDocError. Text and CDATA nodes and attributes
    // yield their own value.
    std::string Text();
    // Text() of an element without the copy, for big texts (a mesh's number lists); valid
    // while the document lives and the text is not changed. Other nodes raise EXMLDocError.
    std::string_view ElementText();
    void SetText(std::string_view value);
    // Text as a nullable value: null for an empty text.
    std::optional<std::string> NodeValue();
    void SetNodeValue(std::string_view value);

    bool HasChildNodes() const;
    // Child elements by local name in any namespace (empty: every child element), in document
    // order, as ChildNodes would hand them out; only the nodes returned get a wrapper.
    std::shared_ptr<TXMLNode> FirstChildElement(std::string_view localName);
    std::vector<std::shared_ptr<TXMLNode>> ChildElements(std::string_view localName);

    // Reading without a list, a string or a reference count, for readers that walk a document:
    // the views and wrappers handed out stay valid while the document lives and that part of it
    // is not changed.
    std::string_view LocalNameView() const; // LocalName() without the copy
    // The attribute's value as GetAttribute finds it; null when absent (nothing is created).
    std::optional<std::string_view> AttributeView(std::string_view name) const;
    // The same with "" for an absent attribute.
    std::string_view AttributeText(std::string_view name) const
    {
        return AttributeView(name).value_or(std::string_view());
    }
    // FirstChildElement as a plain pointer.
    TXMLNode* FirstElement(std::string_view localName);
    // The same read in place, wrapped only when its Node() is asked for; false when absent.
    TXMLChildElement FirstElementView(std::string_view localName);
    // Item 0 of a node list over that tag, without the list: the first child element with the
    // tag in this element's namespace, or null.
    TXMLNode* FirstItem(std::string_view tag);
    // The elements ChildElements(localName) gives, walked in place: each wrapped only when
    // its Node() is asked for.
    TXMLChildElements Elements(std::string_view localName = {});
    // The items a node list over that tag holds (FirstItem on), walked in place the same way.
    TXMLChildElements ItemElements(std::string_view tag);
    TXMLNodeList& ChildNodes();
    TXMLNodeList& AttributeNodes();
    bool HasAttribute(std::string_view name) const;
    std::optional<std::string> GetAttribute(std::string_view name) const; // no creation
    void SetAttribute(std::string_view name, std::string_view value);
    std::shared_ptr<TXMLNode> AddChild(std::string_view tag, int index = -1);
    std::shared_ptr<TXMLNode> ParentNode();
    std::shared_ptr<TXMLDocument> OwnerDocument();

    // Children with this tag are wrapped in this class from now on (replacing an earlier
    // registration); the child list is rebuilt.
    void RegisterChildNode(std::string_view tag, TXMLNodeClass childClass);
    TXMLNodeClass ChildNodeClass(std::string_view tag) const;
    // The further namespace registered for the tag (null when none).
    const char* ChildNodeNamespace(std::string_view tag) const;

    std::shared_ptr<TXMLNode> SelfPtr();
    template <class T> std::shared_ptr<T> SelfAs() { return std::shared_ptr<T>(SelfPtr(), static_cast<T*>(this)); }

protected:
    // Creates the node lists of a binding class; runs once the object wraps its DOM node.
    virtual void AfterConstruction() { }

    template <class T> std::unique_ptr<T> CreateCollection(const char* itemTag)
    {
        auto list = std::make_unique<T>();
        list->InitHosted(this, itemTag, &T::ClassInfo);
        return list;
    }
    // A node list of a binding, made on first use.
    template <class T> std::shared_ptr<T> HostedList(std::unique_ptr<TXMLNodeCollection>& field, const char* itemTag)
    {
        if (!field) field = CreateCollection<T>(itemTag);
        return std::shared_ptr<T>(SelfPtr(), static_cast<T*>(field.get()));
    }
    // The same for a list the document holds: made in its memory on first use and destroyed
    // with it, so a list costs no allocation of its own.
    template <class T> std::shared_ptr<T> HostedList(TXMLNodeCollection*& field, const char* itemTag)
    {
        if (!field) {
            T* list = static_cast<T*>(NewDocumentList(&CreateXMLNodeObject<T>));
            list->InitHosted(this, itemTag, &T::ClassInfo);
            field = list;
        }
        return std::shared_ptr<T>(SelfPtr(), static_cast<T*>(field));
    }
    template <class T> std::shared_ptr<T> Hand(const std::unique_ptr<T>& field)
    {
        return std::shared_ptr<T>(SelfPtr(), field.get());
    }
    template <class T> std::shared_ptr<T> ChildAs(const char* tag) { return CastNode<T>(ChildElement(tag)); }

    // Accessor helpers of the bindings; conversions as TXMLValue below.
    std::shared_ptr<TXMLNode> ChildElement(std::string_view tag);
    std::string AttrString(const char* name);
    std::optional<std::string> AttrValue(const char* name);
    std::string ChildText(const char* tag);
    std::optional<std::string> ChildValue(const char* tag);
    void SetChildValue(const char* tag, std::string_view value);

    // Reading helpers that never write (the MathML bindings): an attribute is found by its
    // qualified name, else by its local name; absent reads "" (text) or null (value).
    std::string FindAttrText(const char* name) const;
    std::optional<std::string> FindAttrValue(const char* name) const;
    // The first child element with the tag, or null.
    std::shared_ptr<TXMLNode> FindChild(std::string_view tag);
    template <class T> std::shared_ptr<T> FindChildAs(const char* tag) { return CastNode<T>(FindChild(tag)); }

public:
    template <class T> static std::shared_ptr<T> CastNode(const std::shared_ptr<TXMLNode>& node)
    {
        if (!node) return nullptr;
        if (MadeAs<T>(node.get())) return std::static_pointer_cast<T>(node);
        if (auto p = std::dynamic_pointer_cast<T>(node)) return p;
        ThrowIntfCast(node.get(), T::ClassInfo.Name);
    }
    // The same for a plain pointer (null stays null).
    template <class T> static T* CastNode(TXMLNode* node)
    {
        if (!node) return nullptr;
        if (MadeAs<T>(node)) return static_cast<T*>(node);
        if (auto p = dynamic_cast<T*>(node)) return p;
        ThrowIntfCast(node, T::ClassInfo.Name);
    }
    [[noreturn]] static void ThrowIntfCast(const TXMLNode* node, const char* wanted);

private:
    // Made by T's own factory: the object is a T (or derives from one), no dynamic_cast needed.
    template <class T> static bool MadeAs(const TXMLNode* node)
    {
        return node->FClass && node->FClass->Create == &CreateXMLNodeObject<T>;
    }

    friend class TXMLDocument;
    friend class TXMLNodeList;
    friend class TXMLNodeCollection;
    friend class TXMLChildElement;
    friend class TXMLChildElements;

    void Bind(TXMLDocument* doc, TXMLDomNode* node, TXMLNodeClass cls);
    TXMLNode* NewDocumentList(TXMLNode* (*create)(TXMLArena& memory));
    TXMLNode* Wrap(TXMLDomNode* child);
    const std::vector<TXMLNode*>& Children();
    TXMLDomNode* FindChildElement(std::string_view tag) const;
    bool InRegisteredNamespace(const TXMLDomNode* child) const;
    TXMLDomNode* NewChildElement(std::string_view tag, TXMLDomNode* before);
    // A hosted node list works on its host's children, with the host's registrations.
    TXMLNode* Target() { return FHost ? FHost : this; }
    const TXMLNode* Target() const { return FHost ? FHost : this; }
    void ChildrenChanged();

    // What few wrappers need (run-time registrations, the child list of ChildNodes, the node
    // lists): made on first use, so that a wrapper is small and cheap to make and to free.
    struct TExtra;
    TExtra& Extra();
    static void DeleteExtra(TExtra* extra);

    TXMLDocument* FDocument = nullptr;
    TXMLDomNode* FNode = nullptr;
    TXMLNodeClass FClass = nullptr;
    TXMLNode* FHost = nullptr;
    TExtra* FExtra = nullptr;        // owned
    TXMLNode* FNextObject = nullptr; // the document's objects, linked for their destruction
    // The wrapper that last gave this one out as its child, and at which of its child versions:
    // while that holds, the class registered for the tag is the same and need not be looked up.
    TXMLNode* FWrappedBy = nullptr;
    uint32_t FWrappedAt = 0;
    uint32_t FChildVersion = 0;
};

// One child element as TXMLNode::Elements reaches it: read in place, wrapped on demand. The
// elements below it are reached in place too; asking one of those for its Node() wraps the
// elements between (each in the class its parent registers), as walking wrappers would.
class TXMLChildElement
{
public:
    explicit operator bool() const { return FNode != nullptr; }
    std::string_view LocalName() const;
    std::optional<std::string_view> Attribute(std::string_view name) const; // null when absent
    std::string_view AttributeText(std::string_view name) const { return Attribute(name).value_or(std::string_view()); }
    bool HasAttribute(std::string_view name) const { return Attribute(name).has_value(); }
    // ElementText() of the element (an empty one gets its empty text node; content that is not
    // one text node raises).
    std::string_view Text();
    bool HasChildNodes() const;
    // Whether it has a child element with that local name (any namespace).
    bool HasElement(std::string_view localName) const;
    // Its first child element with that local name (any namespace); false when none.
    TXMLChildElement FirstElementView(std::string_view localName) const;
    // Its child elements with that local name (empty: every one), as TXMLNode::Elements.
    TXMLChildElements Elements(std::string_view localName = {}) const;
    // The items its node list over that tag holds, as TXMLNode::ItemElements.
    TXMLChildElements ItemElements(std::string_view tag) const;
    // Its wrapper, the one ChildElements would give.
    TXMLNode& Node();

private:
    friend class TXMLNode;
    friend class TXMLChildElements;
    static TXMLNode* WrapBelow(TXMLNode* ancestor, TXMLDomNode* node);
    TXMLNode* FParent = nullptr; // the nearest wrapper above it (its parent unless it lies deeper)
    TXMLDomNode* FNode = nullptr;
};

class TXMLChildElements
{
public:
    class iterator
    {
    public:
        TXMLChildElement& operator*() { return FAt; }
        TXMLChildElement* operator->() { return &FAt; }
        iterator& operator++();
        bool operator==(const iterator& other) const { return FAt.FNode == other.FAt.FNode; }
        bool operator!=(const iterator& other) const { return FAt.FNode != other.FAt.FNode; }

    private:
        friend class TXMLChildElements;
        TXMLChildElement FAt;
        std::string_view FName;
        bool FItems = false;
    };
    iterator begin() const;
    iterator end() const { return iterator(); }
    bool empty() const { return begin() == end(); }

private:
    friend class TXMLNode;
    friend class TXMLChildElement;
    TXMLChildElements(TXMLNode* parent, TXMLDomNode* node, std::string_view name, bool items = false)
        : FParent(parent), FDom(node), FName(name), FItems(items)
    { }
    TXMLNode* FParent; // the nearest wrapper at or above FDom
    TXMLDomNode* FDom; // whose children are walked
    std::string_view FName;
    bool FItems; // in the parent's namespace only, as a node list's items
};

// A list of like child elements. A node list of a binding is hosted by its parent element (its
// items are the parent's children with the item tag); a repeated container is its own host.
class TXMLNodeCollection : public TXMLNode
{
public:
    static constinit const TXMLNodeClassInfo ClassInfo;

    int Count();
    std::shared_ptr<TXMLNode> GetItem(int index); // EListError outside 0..Count-1
    TXMLNode* Item(int index);                    // GetItem as a plain pointer
    // A new item element, appended for -1, else placed before the host's child node at index.
    std::shared_ptr<TXMLNode> AddItem(int index);
    std::string_view ItemTag() const { return FItemTag; }
    void SetItemTag(std::string tag)
    {
        FItemTagStorage = std::move(tag);
        FItemTag = FItemTagStorage;
        FVersion = ~0u;
    }

protected:
    // Text-list helpers: item texts through the null rule of NodeValue.
    std::string ItemText(int index);
    std::shared_ptr<TXMLNode> AddTextItem(int index, std::string_view value);

private:
    friend class TXMLNode;
    void InitHosted(TXMLNode* host, const char* itemTag, TXMLNodeClass listClass);
    std::span<TXMLNode* const> Items();

    std::string_view FItemTag; // a constant of the binding, or FItemTagStorage
    std::string FItemTagStorage;
    // The items: most lists hold one, kept in place; more go to FItems.
    TXMLNode* FOnlyItem = nullptr;
    std::vector<TXMLNode*> FItems;
    std::size_t FItemCount = 0;
    uint32_t FVersion = ~0u;
};

// Limits on what a parse may take: bytes of input and element nesting.
struct TXMLParseLimits {
    std::size_t MaxBytes = std::size_t(1) << 30;
    int MaxDepth = 256;
};

class TXMLDocument : public std::enable_shared_from_this<TXMLDocument>
{
public:
    static std::shared_ptr<TXMLDocument> Create();
    struct TCreateKey; // only Create makes a document (the document and its count in one allocation)
    explicit TXMLDocument(const TCreateKey&);
    ~TXMLDocument();
    TXMLDocument(const TXMLDocument&) = delete;
    TXMLDocument& operator=(const TXMLDocument&) = delete;

    // Bytes: the encoding comes from a byte-order mark or the declaration, else UTF-8.
    void LoadFromFile(const std::string& fileName);
    void LoadFromStream(TStream& stream); // from the stream's start
    void LoadFromBytes(const void* data, std::size_t size);
    // The same taking the bytes' buffer: the document keeps it (no copy of a big file).
    void LoadFromBytes(std::string&& bytes);
    // The same with a buffer of size + 1 bytes (the bytes and room for a NUL), which it keeps.
    void LoadFromBuffer(TByteBuffer&& buffer, std::size_t size);
    // Decoded (UTF-8) text: a leading byte-order mark is dropped, the declared encoding ignored.
    void LoadFromXML(std::string_view text);
    std::string SaveToXML();

    bool Active() const { return FDom != nullptr; }
    std::shared_ptr<TXMLNode> DocumentElement();
    // Binds the root: elements named rootTag (any namespace when ns is empty) wrap in rootClass.
    std::shared_ptr<TXMLNode> GetDocBinding(
        std::string_view rootTag, TXMLNodeClass rootClass, std::string_view ns = {});

    // A reader done with a big text (a mesh's number list) that nothing reads again gives its
    // memory back: the whole pages inside it, when they are at least minBytes and the text is
    // the document's own, are returned to the system and read as zeros after. The document's
    // bytes are most of a big file's peak, and a reader needs each text once. Only bytes in a
    // mapping of their own, which goes back at the document's end anyway, are given back: heap
    // memory stays for the process's next allocations.
    void ReleaseText(std::string_view text, std::size_t minBytes = std::size_t(4) << 20) noexcept;
    // Whether ReleaseText gives anything back (the bytes are in a mapping of their own).
    bool GivesTextBack() const noexcept;

    TXMLParseLimits Limits;

private:
    friend class TXMLNode;
    friend class TXMLNodeList;
    void Parse(const char* data, std::size_t size, bool decodedText, std::string* adopt = nullptr,
        fmx::TByteBuffer* adoptBuffer = nullptr);
    void Clear();
    TXMLNode* Wrap(TXMLDomNode* node, TXMLNodeClass cls);
    TXMLNode* NewObject(TXMLNode* (*create)(TXMLArena& memory));
    std::shared_ptr<TXMLDocument> Self() { return shared_from_this(); }

    std::unique_ptr<TXMLDomDocument> FDom;
    TXMLNode* FObjects = nullptr; // wrappers and node lists in FDom's arena, destroyed by Clear()
    std::string FRootTag;
    std::string FRootNamespace;
    TXMLNodeClass FRootClass = nullptr;
};

std::shared_ptr<TXMLDocument> LoadXMLDocument(const std::string& fileName);

// Conversions of the bindings' value types; locale independent ("." only). Reading a null or
// unconvertible text, or an integer outside its type, raises EVariantTypeCastError.
namespace TXMLValue {
bool ToBoolean(const std::optional<std::string>& v);
int64_t ToInt64(const std::optional<std::string>& v);
uint32_t ToUInt32(const std::optional<std::string>& v); // negative texts by their low 32 bits
int32_t ToInt32(const std::optional<std::string>& v);
int16_t ToInt16(const std::optional<std::string>& v);
uint8_t ToUInt8(const std::optional<std::string>& v);
double ToDouble(const std::optional<std::string>& v);
float ToSingle(const std::optional<std::string>& v);
std::string ToString(const std::optional<std::string>& v); // null raises

std::string FromBoolean(bool v);
std::string FromInt64(int64_t v);
std::string FromUInt32(uint32_t v);
std::string FromInt32(int32_t v);
std::string FromInt16(int16_t v);
std::string FromUInt8(uint8_t v);
std::string FromDouble(double v);
std::string FromSingle(float v);
} // namespace TXMLValue

} // namespace fmx
