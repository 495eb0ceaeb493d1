#pragma once
// The engine's own small XML object model: elements with child lists, attribute and namespace
// dictionaries, values kept as raw text and converted through the owning document.
// Ownership: an element owns its child elements and its attribute and namespace nodes. A node
// constructed with a parent element is handed to that parent at once; one constructed without
// a parent belongs to whoever made it.

#include "framework/core/node_pool.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace vantrel {

class TQd_XmlDocument;
class TQd_StreamWriter;
class TQd_XmlElement;
class TQd_XmlAttribute;
class TQd_XmlNamespace;

enum TQd_XmlNodeKind { qdDefault, qdDocument, qdDocType, qdStylesheet, qdData, qdComment, qdAttribute, qdNamespace };

// The storage of the lists inside a tree (children, attributes, keys), from the node pool like
// the nodes themselves: most lists are short, and each would otherwise be a heap block.
template <class T> struct TQd_PoolAllocator {
    using value_type = T;
    TQd_PoolAllocator() = default;
    template <class U> TQd_PoolAllocator(const TQd_PoolAllocator<U>&) noexcept { }
    T* allocate(size_t n) { return static_cast<T*>(fmx::NodePoolAllocate(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { fmx::NodePoolFree(p, n * sizeof(T)); }
    friend bool operator==(const TQd_PoolAllocator&, const TQd_PoolAllocator&) { return true; }
};
template <class T> using TQd_PoolVector = std::vector<T, TQd_PoolAllocator<T>>;

// A tagged value: what a text converts to (integer, number, Boolean or text).
class TQd_Value
{
public:
    enum TKind { vkEmpty, vkInteger, vkInt64, vkFloat, vkBoolean, vkString };

    TQd_Value() = default;
    TQd_Value(int32_t v) : FKind(vkInteger), FInt(v) { }
    TQd_Value(int64_t v) : FKind(vkInt64), FInt(v) { }
    TQd_Value(double v) : FKind(vkFloat), FFloat(v) { }
    TQd_Value(float v) : FKind(vkFloat), FFloat(v) { }
    TQd_Value(bool v) : FKind(vkBoolean), FInt(v ? 1 : 0) { }
    TQd_Value(std::string v) : FKind(vkString), FText(std::move(v)) { }
    TQd_Value(const char* v) : FKind(vkString), FText(v ? v : "") { }

    TKind Kind() const { return FKind; }
    bool IsEmpty() const { return FKind == vkEmpty; }
    // Raise fmx::EInvalidCast when the value is of another kind.
    int32_t AsInteger() const;
    int64_t AsInt64() const;
    bool AsBoolean() const;
    double AsExtended() const;
    const std::string& AsStringRef() const { return FText; }
    // The natural text form: decimal integers, shortest round-trip numbers with the given
    // decimal separator, "True"/"False", text unchanged.
    std::string ToString(char decimalSeparator = '.') const;

private:
    TKind FKind = vkEmpty;
    int64_t FInt = 0;
    double FFloat = 0.0;
    std::string FText;
};

struct TQd_FormatSettings {
    char DecimalSeparator = '.';
};

// The typed value of a text under the given settings (the document's conversion).
TQd_Value QdStringToValue(const std::string& pData, const TQd_FormatSettings& format);

class TQd_XmlNode
{
public:
    TQd_XmlNode(
        TQd_XmlDocument* pDocument, TQd_XmlNode* pParent, const std::string& pNamespace, const std::string& pName);
    virtual ~TQd_XmlNode();
    TQd_XmlNode(const TQd_XmlNode&) = delete;
    TQd_XmlNode& operator=(const TQd_XmlNode&) = delete;

    virtual TQd_Value getValue() const;
    virtual void setValue(const TQd_Value& pValue);
    virtual const std::string& getRawValue() const { return FValue; }
    virtual void setRawValue(const std::string& pValue) { FValue = pValue; }
    virtual std::string getQualifiedName() const;
    virtual bool defined(const std::string& pNamespace) const;
    virtual void toStream(TQd_StreamWriter& pStream) const = 0;
    bool equals(const std::string& pNamespace, const std::string& pName) const
    {
        return FNamespace == pNamespace && FName == pName;
    }

    TQd_XmlDocument* document() const { return FDocument; }
    TQd_XmlNode* parent() const { return FParent; }
    void setParent(TQd_XmlNode* value) { FParent = value; }
    TQd_XmlNodeKind kind() const { return FKind; }
    void setKind(TQd_XmlNodeKind value) { FKind = value; }
    const std::string& namespace_() const { return FNamespace; }
    void setNamespace(const std::string& value) { FNamespace = value; }
    const std::string& name() const { return FName; }
    void setName(const std::string& value) { FName = value; }
    bool closed() const { return FClosed; }
    void setClosed(bool value) { FClosed = value; }
    // A TQd_XmlElement (or a subclass): readers ask this of every node they make, and a cast
    // through a deep class tree costs more than the node.
    bool isElement() const { return FIsElement; }
    // A reader's mark for the nodes of its own classes (0: none), by which it tells them from
    // plain nodes without a cast.
    uint8_t classMark() const { return FClassMark; }

    // A document makes its nodes by the hundred thousand and drops them together: they come
    // from the shared node pool (framework/core/node_pool.h), subclasses included.
    static void* operator new(size_t size) { return fmx::NodePoolAllocate(size); }
    static void operator delete(void* p, size_t size) noexcept { fmx::NodePoolFree(p, size); }
    // A subclass aligned beyond 8 bytes is the heap's.
    static void* operator new(size_t size, std::align_val_t a) { return ::operator new(size, a); }
    static void operator delete(void* p, size_t, std::align_val_t a) noexcept { ::operator delete(p, a); }

protected:
    // Raw text appended by the parser, without the cost of a copy.
    std::string& rawValueRef() { return FValue; }
    void setClassMark(uint8_t value) { FClassMark = value; }
    friend class TQd_XmlDocument;
    friend class TQd_XmlElement;

private:
    TQd_XmlDocument* FDocument;
    TQd_XmlNode* FParent;
    TQd_XmlNodeKind FKind = qdDefault;
    std::string FNamespace;
    std::string FName;
    std::string FValue;
    bool FClosed = false;
    bool FIsElement = false;
    uint8_t FClassMark = 0;
};

// The child elements of an element, in document order; owns them.
class TQd_XmlNodes
{
public:
    class iterator
    {
    public:
        explicit iterator(TQd_PoolVector<std::unique_ptr<TQd_XmlElement>>::const_iterator it) : FIt(it) { }
        TQd_XmlElement* operator*() const { return FIt->get(); }
        iterator& operator++()
        {
            ++FIt;
            return *this;
        }
        bool operator!=(const iterator& other) const { return FIt != other.FIt; }

    private:
        TQd_PoolVector<std::unique_ptr<TQd_XmlElement>>::const_iterator FIt;
    };

    // One per element with children: from the node pool, as the elements are.
    static void* operator new(size_t size) { return fmx::NodePoolAllocate(size); }
    static void operator delete(void* p, size_t size) noexcept { fmx::NodePoolFree(p, size); }

    int Count() const { return static_cast<int>(FItems.size()); }
    TQd_XmlElement* operator[](int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
    iterator begin() const { return iterator(FItems.begin()); }
    iterator end() const { return iterator(FItems.end()); }

private:
    friend class TQd_XmlElement;
    TQd_PoolVector<std::unique_ptr<TQd_XmlElement>> FItems;
};

// Keys in the order added and, once there are more than a dozen, their positions by hash in
// one array of slots (open addressing): finding or adding a key touches one slot, however
// many keys there are, and no key costs a heap node of its own.
class TQd_XmlKeyList
{
public:
    size_t size() const { return FKeys.size(); }
    const std::string& operator[](size_t pos) const { return FKeys[pos]; }
    // The position of the key, or npos.
    size_t find(const std::string& pKey) const;
    size_t find(std::string_view pKey) const;
    // Appends a key that is not in the list yet; its position is the old size.
    void add(std::string pKey);
    void add(std::string_view pKey);
    // Takes out the key at the position; the keys behind it move up by one.
    void erase(size_t pos);
    void clear();

private:
    // Eight bytes a slot, so that the slots of a huge list stay close together. No element
    // holds 2^32 attributes: each is a node of its own.
    struct TSlot {
        uint32_t Hash;
        uint32_t Position; // kFree: free
    };
    static constexpr uint32_t kFree = 0xFFFFFFFFu;
    void place(uint32_t hash, uint32_t pos);
    [[gnu::noinline]] size_t findHashed(std::string_view pKey) const;
    // Files the key just appended.
    void placeLast();
    void rebuild();

    TQd_PoolVector<std::string> FKeys;
    std::vector<TSlot> FSlots; // empty while the list is short; else a power of two, at most half full
};

class TQd_XmlElement : public TQd_XmlNode
{
public:
    // Appended to the parent's children when the parent is an element.
    TQd_XmlElement(
        TQd_XmlDocument* pDocument, TQd_XmlNode* pParent, const std::string& pNamespace, const std::string& pName);
    ~TQd_XmlElement() override;

    bool defined(const std::string& pNamespace) const override;
    void toStream(TQd_StreamWriter& pStream) const override;

    // Children (null until the first add).
    TQd_XmlNodes* nodes() const { return FNodes.get(); }
    TQd_XmlElement* add(std::unique_ptr<TQd_XmlElement> pNode);
    // Takes the child out and frees it.
    void remove(TQd_XmlElement* pNode);
    // Takes the child out and hands it to the caller.
    std::unique_ptr<TQd_XmlElement> extract(TQd_XmlElement* pNode);
    void clear();
    TQd_XmlElement* find(const std::string& pTagname) const;
    template <class T> T* find() const
    {
        if (FNodes)
            for (TQd_XmlElement* e : *FNodes)
                if (auto* t = dynamic_cast<T*>(e)) return t;
        return nullptr;
    }
    template <class T> T* searchUpwardsForNode() const
    {
        for (TQd_XmlNode* p = parent(); p; p = p->parent()) {
            auto* e = dynamic_cast<TQd_XmlElement*>(p);
            if (!e) return nullptr;
            if (auto* t = dynamic_cast<T*>(e)) return t;
        }
        return nullptr;
    }
    TQd_XmlElement* searchUpwardsForNode(const std::string& pTagName) const;

    // Adopts a node that no element holds (one made without a parent, or taken out by
    // removeAttribute) under its qualified name, replacing (and freeing) an earlier one. A
    // namespace declaration is listed among the namespaces as well.
    TQd_XmlAttribute* addAttribute(std::unique_ptr<TQd_XmlAttribute> pAttr);
    TQd_XmlAttribute* addAttribute(const std::string& pAttr, const TQd_Value& pValue);
    TQd_XmlAttribute* addAttribute(const std::string& pAttr, const std::string& pValue)
    {
        return addAttribute(pAttr, TQd_Value(pValue));
    }
    TQd_XmlAttribute* addAttribute(const std::string& pAttr, const char* pValue)
    {
        return addAttribute(pAttr, TQd_Value(pValue));
    }
    TQd_XmlAttribute* addAttribute(const std::string& pAttr, int32_t pValue)
    {
        return addAttribute(pAttr, TQd_Value(pValue));
    }
    TQd_XmlAttribute* addAttribute(const std::string& pAttr, bool pValue)
    {
        return addAttribute(pAttr, TQd_Value(pValue));
    }
    TQd_XmlAttribute* addAttribute(const std::string& pAttr, double pValue)
    {
        return addAttribute(pAttr, TQd_Value(pValue));
    }
    TQd_XmlAttribute* addAttribute(const std::string& pAttr, float pValue)
    {
        return addAttribute(pAttr, TQd_Value(pValue));
    }

    bool getAttribute(const std::string& pAttr, TQd_Value& pValue) const;
    bool getAttribute(const std::string& pAttr, std::string& pValue) const;
    bool getAttribute(const std::string& pAttr, int32_t& pValue) const;
    bool getAttribute(const std::string& pAttr, bool& pValue) const;
    bool getAttribute(const std::string& pAttr, double& pValue) const;
    bool getAttribute(const std::string& pAttr, float& pValue) const;

    // Take the node out; the caller owns it.
    std::unique_ptr<TQd_XmlAttribute> removeAttribute(const std::string& pAttr);
    void clearAttributes();
    // Adopts a declaration that no element holds, as addAttribute does.
    TQd_XmlNamespace* addNamespace(std::unique_ptr<TQd_XmlNamespace> pNamespace);
    std::unique_ptr<TQd_XmlNamespace> removeNamespace(const std::string& pNamespace);
    void clearNamespaces();

    // Text of the typed value; empty when absent. The setter converts the text to its typed
    // value first; the raw forms keep the text as it is.
    std::string attribute(const std::string& pName) const;
    void setAttribute(const std::string& pName, const std::string& pValue);
    std::string attribute_raw(const std::string& pName) const;
    void setAttribute_raw(const std::string& pName, const std::string& pValue);
    TQd_XmlNamespace* namespaceOf(const std::string& pPrefix) const;

    TQd_XmlAttribute* findAttribute(const std::string& pQualifiedName) const;
    // Attribute nodes in the order they were added (namespace declarations included).
    std::vector<TQd_XmlAttribute*> attributeList() const;

private:
    TQd_XmlAttribute* newAttribute(const std::string& pName);
    void writeDeclaration(TQd_StreamWriter& w) const;

    std::unique_ptr<TQd_XmlNodes> FNodes;
    // The position of a key, or npos.
    size_t indexOf(const std::string& pKey) const;

    // Attribute nodes in the order added, with their keys at the same positions: adding stays
    // constant time however many attributes an element has. Namespace declarations are among
    // them, under "xmlns:prefix".
    TQd_PoolVector<std::unique_ptr<TQd_XmlAttribute>> FAttributes;
    TQd_XmlKeyList FAttributeKeys;
};

class TQd_XmlAttribute : public TQd_XmlNode
{
public:
    // Registers with the parent element, which then owns it.
    TQd_XmlAttribute(
        TQd_XmlDocument* pDocument, TQd_XmlNode* pParent, const std::string& pNamespace, const std::string& pName);
    void toStream(TQd_StreamWriter& pStream) const override;
    // The key it is filed under in its element.
    virtual std::string attributeKey() const { return getQualifiedName(); }

protected:
    struct TNoRegister { };
    TQd_XmlAttribute(TNoRegister, TQd_XmlDocument* pDocument, TQd_XmlNode* pParent, const std::string& pNamespace,
        const std::string& pName);
};

// A declaration xmlns:prefix="name": `name` is the prefix, the value the namespace name.
class TQd_XmlNamespace : public TQd_XmlAttribute
{
public:
    TQd_XmlNamespace(
        TQd_XmlDocument* pDocument, TQd_XmlNode* pParent, const std::string& pNamespace, const std::string& pName);
    bool defined(const std::string& pNamespace) const override { return name() == pNamespace; }
    void toStream(TQd_StreamWriter& pStream) const override;
    // Filed apart from a plain attribute of the same name as the prefix.
    std::string attributeKey() const override { return "xmlns:" + name(); }
};

// The node as an element, or null, without a cast (the reader asks this of every node it
// makes).
inline TQd_XmlElement* QdAsElement(TQd_XmlNode* node)
{
    return node && node->isElement() ? static_cast<TQd_XmlElement*>(node) : nullptr;
}

// Escaping for output; the reader decodes what these write.
std::string QdEscapeText(const std::string& s);
std::string QdEscapeAttribute(const std::string& s);

} // namespace vantrel
