#pragma once
// The platform's JSON object model: values, arrays and objects whose pairs keep their order
// (a name may occur twice; a look-up returns the first pair of that name) and numbers that keep
// their own text. Parsing and writing live in json.cpp.
//
// Ownership: a container owns its elements and pairs; ParseJSONValue and Clone hand a new tree
// to the caller. Pointers returned by look-ups stay owned by the container.

#include "framework/core/node_pool.h"
#include "framework/core/sysutils.h"

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace fmx {

class EJSONException : public Exception
{
public:
    using Exception::Exception;
};

// Malformed JSON text. Offset is the byte position (counted from 0) in the parsed data where
// the reader stopped.
class EJSONParseException : public EJSONException
{
public:
    EJSONParseException(std::string message, size_t offset) : EJSONException(std::move(message)), FOffset(offset) { }
    size_t Offset() const noexcept { return FOffset; }

private:
    size_t FOffset;
};

enum class TJSONKind : uint8_t { Null, False, True, Number, String, Array, Object };

class TJSONObject;
class TJSONArray;

// The text of a string or of a pair's name, owned by its node: a view, which gives a copy where
// a std::string is asked for.
class TJSONText : public std::string_view
{
public:
    constexpr TJSONText(const char* data, size_t length) noexcept : std::string_view(data, length) { }
    operator std::string() const { return std::string(data(), size()); }
};

namespace detail {
class TJSONTreeStorage;
}

class TJSONValue
{
public:
    virtual ~TJSONValue() = default;
    TJSONValue(const TJSONValue&) = delete;
    TJSONValue& operator=(const TJSONValue&) = delete;

    TJSONKind Kind() const noexcept { return static_cast<TJSONKind>(FBits & kKindBits); }
    bool Null() const noexcept { return Kind() == TJSONKind::Null; }

    // The value's own text: a string's content, a number's digits, "true", "false", "null";
    // empty for arrays and objects.
    virtual std::string Value() const { return {}; }
    virtual const char* ClassName() const = 0;
    virtual std::unique_ptr<TJSONValue> Clone() const = 0;

    // Compact JSON text (no blanks; characters beyond ASCII are not escaped, "/" is written
    // as "\/" like the platform does; a byte of a string that is not well-formed UTF-8 is
    // written as U+FFFD, so that the text always reads back). ToString is the same text.
    std::string ToJSON() const;
    std::string ToString() const { return ToJSON(); }
    // Indented text: each member and element on its own line, indentation blanks per level,
    // one blank after each colon.
    std::string Format(int indentation = 4, std::string_view lineBreak = "\n") const;
    // Appends the compact text to out (no temporary string for big trees).
    void WriteTo(std::string& out) const;

    // Typed look-up of a direct member (objects only; first pair of that name). False when
    // the member is missing or not of the asked kind; a number that does not fit raises.
    bool TryGetValue(std::string_view name, std::string& value) const;
    bool TryGetValue(std::string_view name, int32_t& value) const;
    bool TryGetValue(std::string_view name, int64_t& value) const;
    bool TryGetValue(std::string_view name, double& value) const;
    bool TryGetValue(std::string_view name, bool& value) const;
    bool TryGetValue(std::string_view name, TJSONObject*& value) const;
    bool TryGetValue(std::string_view name, TJSONArray*& value) const;

    // Nodes come by the million in mesh and scene data: they live in pooled blocks (json.cpp)
    // without a heap header each, and a tree goes back in whole blocks.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size) noexcept;

protected:
    explicit TJSONValue(TJSONKind kind) noexcept : FBits(static_cast<uint8_t>(kind)) { }
    bool TextAttached() const noexcept { return FBits & kTextAttached; }

private:
    friend class detail::TJSONTreeStorage;
    // The kind, whether the parser made the node in a tree's own blocks (json.cpp), and whether
    // a long number's text sits in the node's own allocation. One byte, so that the members of
    // a string or a number fit in the tail padding behind it.
    static constexpr uint8_t kKindBits = 0x0F;
    static constexpr uint8_t kTextAttached = 0x40;
    static constexpr uint8_t kInTreeBlocks = 0x80;
    uint8_t FBits;
};

// The platform's "as" cast of a JSON value: raises EInvalidCast when the value is missing or of
// another class. A final class with a kind of its own (kKind) is told by that byte alone.
template <class T> T& JSONCast(TJSONValue* value)
{
    if constexpr (requires { T::kKind; }) {
        if (value && value->Kind() == T::kKind) return static_cast<T&>(*value);
    } else if (T* p = dynamic_cast<T*>(value)) {
        return *p;
    }
    throw EInvalidCast("Invalid class typecast");
}
template <class T> const T& JSONCast(const TJSONValue* value) { return JSONCast<T>(const_cast<TJSONValue*>(value)); }

class TJSONNull final : public TJSONValue
{
public:
    TJSONNull() noexcept : TJSONValue(TJSONKind::Null) { }
    std::string Value() const override { return "null"; }
    const char* ClassName() const override { return "TJSONNull"; }
    std::unique_ptr<TJSONValue> Clone() const override { return std::make_unique<TJSONNull>(); }
};

class TJSONBool : public TJSONValue
{
public:
    explicit TJSONBool(bool value) noexcept : TJSONValue(value ? TJSONKind::True : TJSONKind::False) { }
    bool AsBoolean() const noexcept { return Kind() == TJSONKind::True; }
    std::string Value() const override { return AsBoolean() ? "true" : "false"; }
    const char* ClassName() const override { return "TJSONBool"; }
    std::unique_ptr<TJSONValue> Clone() const override;
};

class TJSONTrue final : public TJSONBool
{
public:
    TJSONTrue() noexcept : TJSONBool(true) { }
    const char* ClassName() const override { return "TJSONTrue"; }
    std::unique_ptr<TJSONValue> Clone() const override { return std::make_unique<TJSONTrue>(); }
};

class TJSONFalse final : public TJSONBool
{
public:
    TJSONFalse() noexcept : TJSONBool(false) { }
    const char* ClassName() const override { return "TJSONFalse"; }
    std::unique_ptr<TJSONValue> Clone() const override { return std::make_unique<TJSONFalse>(); }
};

// The text is the string's own: a copy made at construction, never changed. Parsed strings keep
// it behind the node in the same allocation; others in a pool node of its own.
class TJSONString final : public TJSONValue
{
public:
    static constexpr TJSONKind kKind = TJSONKind::String;
    TJSONString() noexcept : TJSONValue(TJSONKind::String) { }
    explicit TJSONString(std::string_view value);
    explicit TJSONString(const std::string& value) : TJSONString(std::string_view(value)) { }
    explicit TJSONString(const char* value) : TJSONString(std::string_view(value ? value : "")) { }
    ~TJSONString() override;

    std::string Value() const override { return std::string(Text()); }
    TJSONText Text() const noexcept { return {FData, FLength}; }
    const char* ClassName() const override { return "TJSONString"; }
    std::unique_ptr<TJSONValue> Clone() const override { return std::make_unique<TJSONString>(Text()); }

private:
    friend class detail::TJSONTreeStorage;
    struct TAttached { };
    // data lies in the node's own allocation, or the tree's blocks: nothing to free.
    TJSONString(TAttached, const char* data, uint32_t length) noexcept
        : TJSONValue(TJSONKind::String), FLength(length), FData(data)
    { }

    bool FOwned = false; // FData is a pool node of FLength bytes
    uint32_t FLength = 0;
    const char* FData = nullptr;
};

// A number keeps the text it was read or made with ("1.50" stays "1.50"). Made from a double
// it is written as the platform's FloatToStr does: at most 15 significant digits, "." as the
// separator, exponent form "1E-7" / "1.5E20" outside 1E-4 <= |v| < 1E15 (after rounding).
class TJSONNumber final : public TJSONValue
{
public:
    static constexpr TJSONKind kKind = TJSONKind::Number;
    // Raises EJSONException when text is not a JSON number.
    explicit TJSONNumber(std::string_view text);
    explicit TJSONNumber(const char* text) : TJSONNumber(std::string_view(text ? text : "")) { }
    explicit TJSONNumber(const std::string& text) : TJSONNumber(std::string_view(text)) { }
    template <std::signed_integral T> explicit TJSONNumber(T value)
        : TJSONNumber(Tag{}, static_cast<int64_t>(value)) { }
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) explicit TJSONNumber(T value)
        : TJSONNumber(Tag{}, static_cast<uint64_t>(value)) { }
    // NaN and infinities have no JSON form: raises EJSONException.
    template <std::floating_point T> explicit TJSONNumber(T value) : TJSONNumber(Tag{}, static_cast<double>(value)) { }
    ~TJSONNumber() override;

    std::string_view Text() const noexcept
    {
        if (FSmall != kOnHeap) return {FInline, FSmall};
        THeapText h;
        std::memcpy(&h, FInline, sizeof h);
        return {h.Data, h.Length};
    }
    std::string Value() const override { return std::string(Text()); }
    const char* ClassName() const override { return "TJSONNumber"; }
    std::unique_ptr<TJSONValue> Clone() const override { return std::make_unique<TJSONNumber>(Tag{}, Text()); }

    // The text as an integer; EConvertError when it is not a decimal integer in range.
    int32_t AsInt() const;
    int64_t AsInt64() const;
    uint64_t AsUInt64() const;
    // The text as a double; EConvertError on overflow. A value too small becomes 0.
    double AsDouble() const;

    // Construction without validation, for text known to be a JSON number (the parser's).
    struct Tag { };
    TJSONNumber(Tag, std::string_view text);
    TJSONNumber(Tag, int64_t value);
    TJSONNumber(Tag, uint64_t value);
    TJSONNumber(Tag, double value);

private:
    // 22 characters fit any number this class formats itself; a longer text is on the heap,
    // its pointer and length stored (unaligned) in place of the characters. The members sit in
    // the base's tail padding, so the whole value is 32 bytes.
    static constexpr size_t kInline = 22;
    static constexpr size_t kHead = 10; // the bytes before FInline
    // The parser's: no text yet.
    struct TRaw { };
    explicit TJSONNumber(TRaw) noexcept : TJSONValue(TJSONKind::Number) { }
    static constexpr uint8_t kOnHeap = 0xFF;
    struct THeapText {
        char* Data;
        size_t Length;
    };
    static_assert(sizeof(THeapText) <= kInline);
    void Assign(std::string_view text);
    friend class detail::TJSONTreeStorage;

    uint8_t FSmall = 0; // the inline length, or kOnHeap
    char FInline[kInline];
};

// Writes the platform's FloatToStr text of a finite double into buf (at least 32 bytes) and
// returns its length. Raises EJSONException for NaN and infinities.
size_t FloatToJSONText(double value, char* buf);

namespace detail {

// The elements of an array (owning pointers) or the pairs of an object (the pairs themselves,
// side by side): storage from the node pool (the heap past the pool's size limit, or a parsed
// tree's own blocks), so that the lists of a parsed tree go back with its nodes, block by block,
// instead of one heap block each. Count and capacity take 32 bits each (Count() is an int),
// which keeps a container at 32 bytes. Items are moved by their move constructor and assignment,
// which must not throw.
template <class TItem> class TJSONList
{
public:
    static constexpr size_t MaxCount = static_cast<size_t>(std::numeric_limits<int>::max());

    TJSONList() = default;
    TJSONList(const TJSONList&) = delete;
    TJSONList& operator=(const TJSONList&) = delete;
    ~TJSONList()
    {
        for (size_t i = 0; i < FCount; ++i) FData[i].~TItem();
        FreeStorage();
    }

    size_t size() const noexcept { return FCount; }
    size_t capacity() const noexcept { return FCapacity & ~kPooled; }
    const TItem* begin() const noexcept { return FData; }
    const TItem* end() const noexcept { return FData + FCount; }
    TItem* data() const noexcept { return FData; }
    const TItem& operator[](size_t i) const noexcept { return FData[i]; }
    TItem& operator[](size_t i) noexcept { return FData[i]; }

    void reserve(size_t n)
    {
        if (n > capacity()) Grow(n);
    }
    void push_back(TItem item)
    {
        if (FCount == capacity()) Grow(FCount ? std::min(size_t{FCount} * 2, MaxCount) : 4);
        ::new (FData + FCount) TItem(std::move(item));
        ++FCount;
    }
    TItem erase(size_t index)
    {
        TItem result = std::move(FData[index]);
        for (size_t k = index + 1; k < FCount; ++k) FData[k - 1] = std::move(FData[k]);
        FData[--FCount].~TItem();
        return result;
    }
    // Hands the storage to the batch; every item must have been freed already (what is left in
    // the items is not looked at again).
    void DropStorage(TNodePoolBatch& batch) noexcept
    {
        if (FCapacity & kPooled)
            batch.Free(FData);
        else
            ::operator delete(FData);
        Forget();
    }
    // Takes count items filled in at data, storage made by the parser: a pool node of any size
    // (pooled), or else the heap's.
    void Adopt(TItem* data, size_t count, bool pooled) noexcept
    {
        FData = data;
        FCount = static_cast<uint32_t>(count);
        FCapacity = static_cast<uint32_t>(count) | (pooled ? kPooled : 0);
    }
    // Drops the storage without a look: it has gone back already with the tree's blocks.
    void Forget() noexcept
    {
        FData = nullptr;
        FCount = FCapacity = 0;
    }

private:
    static constexpr uint32_t kPooled = 0x80000000u; // in FCapacity: the storage is a pool node

    void Grow(size_t capacity)
    {
        if (capacity > MaxCount || FCount >= MaxCount)
            throw EJSONException(
                "A JSON array or object cannot hold more than " + std::to_string(MaxCount) + " entries");
        const size_t bytes = capacity * sizeof(TItem);
        auto* data = static_cast<TItem*>(NodePoolAllocate(bytes));
        for (size_t i = 0; i < FCount; ++i) {
            ::new (data + i) TItem(std::move(FData[i]));
            FData[i].~TItem();
        }
        FreeStorage();
        FData = data;
        FCapacity = static_cast<uint32_t>(capacity) | (NodePoolPooled && bytes <= NodePoolMaxSize ? kPooled : 0);
    }
    void FreeStorage() noexcept
    {
        if (FCapacity & kPooled)
            NodePoolFreeNode(FData);
        else
            ::operator delete(FData);
    }

    TItem* FData = nullptr;
    uint32_t FCount = 0;
    uint32_t FCapacity = 0;
};

template <class T>
concept JSONScalar = std::is_arithmetic_v<T>;

template <JSONScalar T> std::unique_ptr<TJSONValue> MakeJSONScalar(T value)
{
    if constexpr (std::same_as<T, bool>)
        return value ? std::unique_ptr<TJSONValue>(std::make_unique<TJSONTrue>())
                     : std::unique_ptr<TJSONValue>(std::make_unique<TJSONFalse>());
    else
        return std::make_unique<TJSONNumber>(value);
}
} // namespace detail

class TJSONArray final : public TJSONValue
{
public:
    static constexpr TJSONKind kKind = TJSONKind::Array;
    TJSONArray() : TJSONValue(TJSONKind::Array) { }
    ~TJSONArray() override;

    int Count() const noexcept { return static_cast<int>(FElements.size()); }
    // EArgumentOutOfRangeException outside [0, Count).
    TJSONValue* Items(int index) const;
    TJSONValue* operator[](int index) const { return Items(index); }

    TJSONArray& AddElement(std::unique_ptr<TJSONValue> element);
    TJSONArray& Add(std::unique_ptr<TJSONValue> element) { return AddElement(std::move(element)); }
    TJSONArray& Add(const std::string& value) { return AddElement(std::make_unique<TJSONString>(value)); }
    TJSONArray& Add(const char* value) { return AddElement(std::make_unique<TJSONString>(value)); }
    TJSONArray& Add(std::string_view value) { return AddElement(std::make_unique<TJSONString>(value)); }
    template <detail::JSONScalar T> TJSONArray& Add(T value) { return AddElement(detail::MakeJSONScalar(value)); }
    // Detaches and returns the element (EArgumentOutOfRangeException outside [0, Count)).
    std::unique_ptr<TJSONValue> Remove(int index);
    void Reserve(size_t count);

    auto begin() const noexcept { return FElements.begin(); }
    auto end() const noexcept { return FElements.end(); }

    const char* ClassName() const override { return "TJSONArray"; }
    std::unique_ptr<TJSONValue> Clone() const override;

private:
    friend class detail::TJSONTreeStorage;
    detail::TJSONList<std::unique_ptr<TJSONValue>> FElements;
};

namespace detail {
// A pair's name: its bytes follow this header in the same allocation. A parser shares one among
// the pairs of a tree that bear the same name, so the header counts its pairs.
struct TJSONName {
    // In a pair's pointer to its name: the record is a node of a parsed tree's blocks (of any
    // size) rather than one of NodePoolAllocate's.
    static constexpr uintptr_t kInBlocks = 1;
    static constexpr uintptr_t kTagBits = 7;
    uint32_t Refs;
    uint32_t Length;
    const char* Text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
};
} // namespace detail

// A pair lives inside its object's list, side by side with the others; a pair handed out on its
// own (RemovePair, Clone) is a node of its own. Pointers to the pairs of an object hold until
// the object's pairs change.
class TJSONPair
{
public:
    TJSONPair(std::string_view name, std::unique_ptr<TJSONValue> value);
    ~TJSONPair();
    TJSONPair(const TJSONPair&) = delete;
    TJSONPair& operator=(const TJSONPair&) = delete;
    TJSONPair(TJSONPair&& other) noexcept : FName(other.FName), FJsonValue(std::move(other.FJsonValue))
    {
        other.FName = 0;
    }
    TJSONPair& operator=(TJSONPair&& other) noexcept;

    TJSONText Name() const noexcept
    {
        const detail::TJSONName* n = NameRecord();
        return n ? TJSONText(n->Text(), n->Length) : TJSONText(nullptr, 0);
    }
    TJSONValue* JsonValue() const noexcept { return FJsonValue.get(); }
    // Replaces (and frees) the value.
    void SetJsonValue(std::unique_ptr<TJSONValue> value);
    std::unique_ptr<TJSONValue> ReleaseJsonValue() noexcept;
    std::unique_ptr<TJSONPair> Clone() const;

    // Pooled as the values are.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size) noexcept;

private:
    friend class detail::TJSONTreeStorage;
    // The parser's: the name is made (or shared) by it; the value comes later.
    struct TMade { };
    TJSONPair(TMade, uintptr_t name) noexcept : FName(name) { }
    const detail::TJSONName* NameRecord() const noexcept
    {
        return reinterpret_cast<const detail::TJSONName*>(FName & ~detail::TJSONName::kTagBits);
    }
    void FreeName() noexcept;

    // The name's record, null for an empty name, tagged (TJSONName::kInBlocks).
    uintptr_t FName = 0;
    std::unique_ptr<TJSONValue> FJsonValue;
};

// What an object's iteration yields for each pair: a pointer to it, used as a list's owning
// pointers are (p->Name(), p.get()).
class TJSONPairPtr
{
public:
    explicit TJSONPairPtr(TJSONPair* p) noexcept : FPair(p) { }
    TJSONPair* operator->() const noexcept { return FPair; }
    TJSONPair& operator*() const noexcept { return *FPair; }
    TJSONPair* get() const noexcept { return FPair; }
    explicit operator bool() const noexcept { return FPair != nullptr; }

private:
    TJSONPair* FPair;
};

// The iterator keeps the pointer it yields, so that the loop's variable may be a reference.
class TJSONPairIterator
{
public:
    using difference_type = std::ptrdiff_t;
    using value_type = TJSONPairPtr;
    using reference = TJSONPairPtr&;
    using iterator_category = std::forward_iterator_tag;

    TJSONPairIterator() noexcept = default;
    explicit TJSONPairIterator(TJSONPair* p) noexcept : FPair(p) { }
    TJSONPairPtr& operator*() const noexcept { return FPair; }
    const TJSONPairPtr* operator->() const noexcept { return &FPair; }
    TJSONPairIterator& operator++() noexcept
    {
        FPair = TJSONPairPtr(FPair.get() + 1);
        return *this;
    }
    TJSONPairIterator operator++(int) noexcept
    {
        TJSONPairIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TJSONPairIterator& other) const noexcept { return FPair.get() == other.FPair.get(); }

private:
    mutable TJSONPairPtr FPair{nullptr};
};

class TJSONObject final : public TJSONValue
{
public:
    static constexpr TJSONKind kKind = TJSONKind::Object;
    TJSONObject() : TJSONValue(TJSONKind::Object) { }
    ~TJSONObject() override;

    int Count() const noexcept { return static_cast<int>(FPairs.size()); }
    // EArgumentOutOfRangeException outside [0, Count).
    TJSONPair* Pairs(int index) const;

    // Appends a pair; a name already present is kept and the new pair follows it.
    TJSONObject& AddPair(std::unique_ptr<TJSONPair> pair);
    TJSONObject& AddPair(std::string_view name, std::unique_ptr<TJSONValue> value);
    TJSONObject& AddPair(std::string_view name, const std::string& value)
    {
        return AddPair(name, std::make_unique<TJSONString>(value));
    }
    TJSONObject& AddPair(std::string_view name, const char* value)
    {
        return AddPair(name, std::make_unique<TJSONString>(value));
    }
    TJSONObject& AddPair(std::string_view name, std::string_view value)
    {
        return AddPair(name, std::make_unique<TJSONString>(value));
    }
    template <detail::JSONScalar T> TJSONObject& AddPair(std::string_view name, T value)
    {
        return AddPair(name, detail::MakeJSONScalar(value));
    }

    // The first pair of that name, or nullptr.
    TJSONPair* Get(std::string_view name) const;
    TJSONValue* GetValue(std::string_view name) const;
    TJSONValue* Values(std::string_view name) const { return GetValue(name); }
    // Detaches the first pair of that name; nullptr when there is none.
    std::unique_ptr<TJSONPair> RemovePair(std::string_view name);

    void Reserve(size_t count);

    TJSONPairIterator begin() const noexcept { return TJSONPairIterator(FPairs.data()); }
    TJSONPairIterator end() const noexcept { return TJSONPairIterator(FPairs.data() + FPairs.size()); }

    const char* ClassName() const override { return "TJSONObject"; }
    std::unique_ptr<TJSONValue> Clone() const override;

    // Parses one JSON value (UTF-8, validated, no byte-order mark; the whole input must be that
    // one value). Returns nullptr
    // on malformed input, or raises EJSONParseException with the byte offset when raiseExc.
    // Nesting deeper than MaxDepth levels counts as malformed. useBool is accepted for the
    // platform's signature: true and false are always TJSONTrue / TJSONFalse (both TJSONBool).
    static constexpr int MaxDepth = 512;
    static std::unique_ptr<TJSONValue> ParseJSONValue(
        std::string_view text, bool useBool = false, bool raiseExc = false);
    static std::unique_ptr<TJSONValue> ParseJSONValue(
        const uint8_t* data, size_t size, bool useBool = false, bool raiseExc = false);
    // Bytes from offset to the end; an error offset counts from the start of data.
    static std::unique_ptr<TJSONValue> ParseJSONValue(
        const std::vector<uint8_t>& data, size_t offset, bool useBool = false, bool raiseExc = false);
    // As ParseJSONValue, for a tree that goes whole soon after (a reader's document, dropped when
    // its load ends): it gets blocks of its own whatever its size, so its nodes are made without
    // the shared pool and go back at once with the root. A tree kept long should not: small
    // trees share the pool's blocks instead of holding one each.
    static std::unique_ptr<TJSONValue> ParseTransientJSONValue(std::string_view text, bool raiseExc = false);

private:
    friend class detail::TJSONTreeStorage;
    detail::TJSONList<TJSONPair> FPairs;
};

} // namespace fmx
