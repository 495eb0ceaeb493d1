#pragma once
// The binary FBX node tree as the reader holds it: nodes with typed properties and children,
// object-type templates, the connection table between objects, and the per-load cache with the
// skeleton, material and animation-curve records the model reader fills.
//
// Everything a file states about sizes (record ends, list lengths, array lengths, compressed
// lengths) is checked against the bytes that hold it before anything is allocated or inflated.

#include "lib/defs/animation_types.h"
#include "lib/defs/interpolators.h"
#include "lib/defs/vertex_cache.h"
#include "lib/formats/reader_front_end.h"

#include "framework/math/math3d.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <memory_resource>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fmx {
class TCheckedReader;
class TJSONObject;
} // namespace fmx

namespace vantrel {

class TArmatureDef;
class TFBXCache;
class TFBXDefinition;
class TFBXNode;
class TMaterialDef;

// 46186158000 ticks are one second.
constexpr int64_t FBXTicksPerSecond = 46186158000;

#pragma pack(push, 1)
struct TFBXHeader {
    char Kaydara[21] = {};
    uint8_t Signature[2] = {};
    uint32_t Version = 0;
};
#pragma pack(pop)
static_assert(sizeof(TFBXHeader) == 27);

// 7100 .. 7400 store the fixed part of a node record in 32-bit fields, later versions in 64-bit.
inline bool FBXUsesSmallRecords(uint32_t AVersion) { return AVersion <= 7400; }

// The fixed part of a node record, widened.
struct TFBXNodeFixedRecord {
    uint64_t FEndOffset = 0;
    uint64_t FNumProperties = 0;
    uint64_t FPropertyListLength = 0;
    uint8_t FNameLength = 0;

    static uint64_t Size(uint32_t AVersion) { return FBXUsesSmallRecords(AVersion) ? 13 : 25; }
    bool IsNull() const
    {
        return FEndOffset == 0 && FNumProperties == 0 && FPropertyListLength == 0 && FNameLength == 0;
    }
    uint64_t EndOffset() const { return FEndOffset; }
    uint64_t NumProperties() const { return FNumProperties; }
    uint64_t PropertyListLength() const { return FPropertyListLength; }
    uint8_t NameLength() const { return FNameLength; }

    // The fixed part at the cursor, in the form of the version.
    static TFBXNodeFixedRecord Read(fmx::TCheckedReader& AReader, uint32_t AVersion);
};

struct TFBXArray {
    uint32_t ArrayLength = 0;
    uint32_t Encoding = 0;
    uint32_t CompressedLength = 0;
};

// A property's payload: a view into the file's bytes, which the load cache keeps for as long as
// the node tree lives, or bytes of its own (inflated arrays, values set later). Most payloads are
// plain, and copying each out of the file doubled the memory of a load. A pointer and a size
// with the ownership in its top bit: a property record is made for every value of the file.
class TFBXBytes
{
public:
    TFBXBytes() = default;
    ~TFBXBytes() { Release(); }
    TFBXBytes(const TFBXBytes& AOther) { *this = AOther; }
    TFBXBytes& operator=(const TFBXBytes& AOther)
    {
        if (this == &AOther) return *this;
        if (AOther.FOwned)
            assign(AOther.begin(), AOther.end());
        else
            View(AOther.FData, AOther.size());
        return *this;
    }
    // A moved buffer stays where it is, so an owned payload's view stays valid.
    TFBXBytes(TFBXBytes&& AOther) noexcept : FData(AOther.FData), FSize(AOther.FSize), FOwned(AOther.FOwned)
    {
        AOther.FData = nullptr;
        AOther.FSize = 0;
        AOther.FOwned = 0;
    }
    TFBXBytes& operator=(TFBXBytes&& AOther) noexcept
    {
        if (this == &AOther) return *this;
        Release();
        FData = AOther.FData;
        FSize = AOther.FSize;
        FOwned = AOther.FOwned;
        AOther.FData = nullptr;
        AOther.FSize = 0;
        AOther.FOwned = 0;
        return *this;
    }

    const uint8_t* data() const { return FData; }
    size_t size() const { return size_t(FSize); }
    bool empty() const { return FSize == 0; }
    const uint8_t* begin() const { return FData; }
    const uint8_t* end() const { return FData + size(); }

    // Refers to bytes owned elsewhere (the file held by the load cache).
    void View(const uint8_t* AData, size_t ASize)
    {
        Release();
        FData = AData;
        FSize = ASize;
    }
    template <class It> void assign(It AFirst, It ALast)
    {
        const size_t n = size_t(std::distance(AFirst, ALast));
        // Copied first: the source may be this payload's own bytes.
        uint8_t* fresh = n ? new uint8_t[n] : nullptr;
        std::copy(AFirst, ALast, fresh);
        Release();
        Take(fresh, n);
    }
    // ASize bytes of its own, uninitialised, for the caller to fill: an inflated array's buffer
    // is written whole, and clearing it first cost as much as a second pass over it.
    uint8_t* Own(size_t ASize)
    {
        Release();
        uint8_t* fresh = ASize ? new uint8_t[ASize] : nullptr;
        Take(fresh, ASize);
        return fresh;
    }

private:
    void Take(uint8_t* AData, size_t ASize)
    {
        FData = AData;
        FSize = ASize;
        FOwned = AData != nullptr;
    }
    void Release()
    {
        if (FOwned) delete[] const_cast<uint8_t*>(FData);
        FData = nullptr;
        FSize = 0;
        FOwned = 0;
    }
    const uint8_t* FData = nullptr;
    uint64_t FSize : 63 = 0;
    uint64_t FOwned : 1 = 0;
};
static_assert(sizeof(TFBXBytes) == 16);

struct TFBXPropertyRecord {
    char TypeCode = 0;
    TFBXArray ArrayType;
    TFBXBytes Data; // payload; inflated for compressed arrays
    // The stored length of an "S" or "R": its payload's.
    uint32_t Size() const { return uint32_t(Data.size()); }
};
static_assert(sizeof(TFBXPropertyRecord) <= 32);

// A typed value of a property or of a "P" entry.
struct TFBXValue {
    enum class TKind : uint8_t {
        Empty,
        SmallInt,
        Boolean,
        Integer,
        Single,
        Double,
        Int64,
        String,
        Bytes,
        BoolArray,
        IntArray,
        SingleArray,
        Int64Array,
        DoubleArray,
        Point3D,
        Vector3D,
        Color
    };
    TKind Kind = TKind::Empty;
    int64_t Int = 0;
    double Float = 0;
    std::string Text;           // String; the bytes of Bytes
    std::vector<int64_t> Ints;  // BoolArray, IntArray, Int64Array
    std::vector<double> Floats; // SingleArray, DoubleArray
    TPoint3D Point;
    TVector3D Vector;
    TAlphaColorF Color;

    bool IsEmpty() const { return Kind == TKind::Empty; }
    bool IsOrdinal() const
    {
        return Kind == TKind::SmallInt || Kind == TKind::Boolean || Kind == TKind::Integer || Kind == TKind::Int64;
    }
    bool IsNumber() const { return IsOrdinal() || Kind == TKind::Single || Kind == TKind::Double; }
    // Conversions; a value of another kind raises the reader's invalid-typecast error.
    int64_t AsInt64() const;
    double AsDouble() const;
    std::string AsString() const;
    TAlphaColorF AsColor() const;

    static TFBXValue OfInt(TKind AKind, int64_t AValue);
    static TFBXValue OfFloat(TKind AKind, double AValue);
    static TFBXValue OfText(std::string AValue);
    static TFBXValue OfPoint(const TPoint3D& AValue);
    static TFBXValue OfVector(const TVector3D& AValue);
    static TFBXValue OfColor(const TAlphaColorF& AValue);
};

// A numeric array's 32-bit integers where they are stored: the file's bytes (at any alignment,
// hence the byte-wise loads) or the array's inflated buffer. The index arrays of a mesh are its
// largest, and a list of their own doubled them while the mesh was built.
class TFBXIntView
{
public:
    TFBXIntView() = default;
    TFBXIntView(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) { }
    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    int32_t operator[](size_t AIndex) const
    {
        int32_t v;
        std::memcpy(&v, FData + 4 * AIndex, 4);
        return v;
    }
    int32_t back() const { return (*this)[FSize - 1]; }
    // The first ACount elements (all of them when there are fewer).
    TFBXIntView First(size_t ACount) const { return TFBXIntView(FData, std::min(ACount, FSize)); }

private:
    const uint8_t* FData = nullptr;
    size_t FSize = 0;
};

class TFBXProperty
{
public:
    TFBXProperty() = default;
    explicit TFBXProperty(TFBXPropertyRecord&& AData) : FData(std::move(AData)) { }

    const TFBXPropertyRecord& Data() const { return FData; }
    TFBXPropertyRecord& Data() { return FData; }
    char TypeCode() const { return FData.TypeCode; }

    TFBXValue Value() const;
    // Replaces the stored bytes by the text; the type code stays.
    void SetValue(const TFBXValue& AValue);
    // The text of an "S" (or the bytes of an "R"); empty for other codes.
    std::string Text() const;
    // The same as a view of the stored bytes.
    std::string_view TextView() const;
    // Element count of an array code, 0 otherwise.
    uint32_t ArrayLength() const;
    // Numeric arrays converted element by element: "d" and "f" to Single, "i" and "l" (upper
    // half dropped) to 32-bit integers, "i" and "l" widened to 64 bits.
    std::vector<float> SingleArray() const;
    // SingleArray's values in groups of AWidth (a remainder dropped), each group made into one
    // element of AOut by AMake(const float*): no list of all the values on the way.
    template <class TOut, class TMake> void SingleGroups(size_t AWidth, std::vector<TOut>& AOut, TMake AMake) const;
    std::vector<int32_t> IntegerArray() const;
    // IntegerArray's values as a view: an "i" array in place, an "l" array through AStore
    // (which then holds its converted elements); empty for other codes.
    TFBXIntView IntegerView(std::vector<int32_t>& AStore) const;
    std::vector<int64_t> Int64Array() const;
    // Element AIndex (below Elements()) as Int64Array ("i", "l") and SingleArray ("f", "d")
    // convert it; Elements() counts the stored elements of an array code, 0 for others.
    size_t Elements() const;
    int64_t Int64At(size_t AIndex) const;
    float SingleAt(size_t AIndex) const;

    std::unique_ptr<fmx::TJSONObject> ToJSON() const;

private:
    TFBXPropertyRecord FData;
};

template <class TOut, class TMake>
void TFBXProperty::SingleGroups(size_t AWidth, std::vector<TOut>& AOut, TMake AMake) const
{
    AOut.clear();
    const char code = FData.TypeCode;
    if (AWidth == 0 || (code != 'd' && code != 'f')) return;
    const size_t width = code == 'd' ? 8 : 4;
    const size_t values = std::min<size_t>(FData.ArrayType.ArrayLength, FData.Data.size() / width);
    const size_t n = values / AWidth;
    ReserveLarge(AOut, n);
    const uint8_t* p = FData.Data.data();
    // One loop per element type, and for points and coordinates per width: these run over
    // every position, normal and texture coordinate, where a loop over a width known only here
    // cost more than the conversion.
    const auto fixed = [&]<size_t W>() {
        float group[W];
        if (code == 'd') {
            for (size_t k = 0; k < n; ++k, p += 8 * W) {
                for (size_t j = 0; j < W; ++j) {
                    double v;
                    std::memcpy(&v, p + 8 * j, 8);
                    group[j] = float(v);
                }
                AOut.push_back(AMake(static_cast<const float*>(group)));
            }
        } else {
            for (size_t k = 0; k < n; ++k, p += 4 * W) {
                std::memcpy(group, p, 4 * W);
                AOut.push_back(AMake(static_cast<const float*>(group)));
            }
        }
    };
    if (AWidth == 3) return fixed.template operator()<3>();
    if (AWidth == 2) return fixed.template operator()<2>();
    float group[16];
    const size_t used = std::min<size_t>(AWidth, 16);
    if (code == 'd') {
        for (size_t k = 0; k < n; ++k, p += 8 * AWidth) {
            for (size_t j = 0; j < used; ++j) {
                double v;
                std::memcpy(&v, p + 8 * j, 8);
                group[j] = float(v);
            }
            AOut.push_back(AMake(static_cast<const float*>(group)));
        }
    } else {
        for (size_t k = 0; k < n; ++k, p += 4 * AWidth) {
            std::memcpy(group, p, 4 * used);
            AOut.push_back(AMake(static_cast<const float*>(group)));
        }
    }
}

// A handle to a node or property that the load cache's stores own: the tree is one of many
// small records, and an owning pointer to each made its build and its release the largest costs
// of a load.
template <class T> class TFBXRef
{
public:
    TFBXRef() = default;
    TFBXRef(T* AItem) : FItem(AItem) { }
    T* get() const { return FItem; }
    T* operator->() const { return FItem; }
    T& operator*() const { return *FItem; }
    explicit operator bool() const { return FItem != nullptr; }

private:
    T* FItem = nullptr;
};

// Records of one type in large blocks, freed together; what a block holds stays in place.
template <class T> class TFBXStore
{
public:
    TFBXStore() = default;
    TFBXStore(const TFBXStore&) = delete;
    TFBXStore& operator=(const TFBXStore&) = delete;
    ~TFBXStore() { Clear(); }

    template <class... A> T* Make(A&&... AArgs)
    {
        T* at = Room(1);
        new (at) T(std::forward<A>(AArgs)...);
        ++FBlocks.back().Used;
        return at;
    }
    // A row made one record at a time: Begin, Add for each, then End gives the row's start.
    // One row is open at a time; a row that outgrows its block moves to a new one.
    void Begin() { FRowSize = 0; }
    template <class... A> T* Add(A&&... AArgs)
    {
        if (FBlocks.empty() || FBlocks.back().Used == FBlocks.back().Capacity) MoveRow();
        TBlock& block = FBlocks.back();
        T* at = new (block.Data + block.Used) T(std::forward<A>(AArgs)...);
        ++block.Used;
        ++FRowSize;
        return at;
    }
    T* End() const { return FRowSize ? FBlocks.back().Data + (FBlocks.back().Used - FRowSize) : nullptr; }
    // ACount default-made records in a row.
    T* Row(size_t ACount)
    {
        if (ACount == 0) return nullptr;
        T* at = Room(ACount);
        for (size_t i = 0; i < ACount; ++i) {
            new (at + i) T();
            ++FBlocks.back().Used;
        }
        return at;
    }
    void Clear()
    {
        for (auto it = FBlocks.rbegin(); it != FBlocks.rend(); ++it) {
            for (size_t i = it->Used; i > 0; --i) it->Data[i - 1].~T();
            std::allocator<T>().deallocate(it->Data, it->Capacity);
        }
        FBlocks.clear();
    }

private:
    struct TBlock {
        T* Data;
        size_t Used;
        size_t Capacity;
    };
    // Blocks stay below the size that the C library maps and unmaps on its own: such blocks
    // came back as fresh pages (faulted in again) on every load.
    static constexpr size_t BlockItems = std::max<size_t>(16, (32 * 1024) / sizeof(T));
    T* Room(size_t ACount)
    {
        if (FBlocks.empty() || FBlocks.back().Capacity - FBlocks.back().Used < ACount) {
            const size_t capacity = std::max(ACount, BlockItems);
            FBlocks.reserve(FBlocks.size() + 1);
            FBlocks.push_back(TBlock{std::allocator<T>().allocate(capacity), 0, capacity});
        }
        return FBlocks.back().Data + FBlocks.back().Used;
    }
    // A new block with room for the open row and more, the row moved into it.
    void MoveRow()
    {
        const size_t capacity = std::max(BlockItems, 2 * FRowSize);
        FBlocks.reserve(FBlocks.size() + 1);
        TBlock fresh{std::allocator<T>().allocate(capacity), 0, capacity};
        if (FRowSize) {
            TBlock& old = FBlocks.back();
            T* from = old.Data + (old.Used - FRowSize);
            for (size_t i = 0; i < FRowSize; ++i) {
                new (fresh.Data + i) T(std::move(from[i]));
                ++fresh.Used;
            }
            for (size_t i = FRowSize; i > 0; --i) from[i - 1].~T();
            old.Used -= FRowSize;
        }
        FBlocks.push_back(fresh);
    }
    std::vector<TBlock> FBlocks;
    size_t FRowSize = 0;
};

// A node's properties: a row in the cache's property store.
class TFBXPropertyList
{
public:
    TFBXPropertyList() = default;
    TFBXPropertyList(TFBXProperty* AData, size_t ASize) : FData(AData), FSize(ASize) { }
    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    TFBXRef<TFBXProperty> operator[](size_t AIndex) const { return FData + AIndex; }
    TFBXProperty* begin() const { return FData; }
    TFBXProperty* end() const { return FData + FSize; }

private:
    TFBXProperty* FData = nullptr;
    size_t FSize = 0;
};

enum class TFBXNodeType : uint8_t { ntUnknown, ntMesh, ntNull, ntLimbNode, ntSkin, ntCluster, ntLine, ntNurbsCurve };
enum class TFBXInheritType : uint8_t { eInheritUndef, eInheritRrSs, eInheritRSrs, eInheritRrs };

using TFBXNodeRef = TFBXRef<TFBXNode>;

// A node's children of one name, in file order: a row in the cache's child store.
class TFBXNodeList
{
public:
    TFBXNodeList() = default;
    TFBXNodeList(TFBXNodeRef* AData, size_t ASize) : FData(AData), FSize(ASize) { }
    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    const TFBXNodeRef& operator[](size_t AIndex) const { return FData[AIndex]; }
    const TFBXNodeRef& front() const { return FData[0]; }
    const TFBXNodeRef& back() const { return FData[FSize - 1]; }
    const TFBXNodeRef* begin() const { return FData; }
    const TFBXNodeRef* end() const { return FData + FSize; }

private:
    TFBXNodeRef* FData = nullptr;
    size_t FSize = 0;
};

// A name and its children.
using TFBXNodeGroup = std::pair<std::string_view, TFBXNodeList>;

// A node's groups, in the order the names first appear: a row in the cache's group store.
class TFBXNodeGroups
{
public:
    TFBXNodeGroups() = default;
    TFBXNodeGroups(const TFBXNodeGroup* AData, size_t ASize) : FData(AData), FSize(ASize) { }
    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    const TFBXNodeGroup& operator[](size_t AIndex) const { return FData[AIndex]; }
    const TFBXNodeGroup* begin() const { return FData; }
    const TFBXNodeGroup* end() const { return FData + FSize; }

private:
    const TFBXNodeGroup* FData = nullptr;
    size_t FSize = 0;
};

// One record of the tree. Every record of a file becomes one: its fields are the few that are
// read after the load, each as small as the file's own limits allow.
class TFBXNode
{
public:
    explicit TFBXNode(TFBXNode* AParent) : FParent(AParent) { }
    TFBXNode(const TFBXNode&) = delete;
    TFBXNode& operator=(const TFBXNode&) = delete;

    TFBXNode* Parent() const { return FParent; }
    int64_t Id() const { return FId; }
    void SetId(int64_t AValue) { FId = AValue; }
    std::string_view Name() const { return std::string_view(FName, FNameLength); }
    // A view of the name bytes, which must outlive the node (the file's bytes in the cache);
    // a record's name has at most 255 bytes.
    void SetName(std::string_view AValue)
    {
        FName = AValue.data();
        FNameLength = uint8_t(std::min<size_t>(AValue.size(), 255));
    }
    TFBXPropertyList Properties() const { return TFBXPropertyList(FProperties, FPropertyCount); }
    // Child lists by name, in the order the names first appear.
    TFBXNodeGroups Nodes() const { return TFBXNodeGroups(FNodes, FGroupCount); }
    // Files the node's ACount children (which must outlive it), in that order, in rows of the
    // cache's stores; once per node.
    void AddNodes(TFBXNode* const* ANodes, size_t ACount, TFBXCache& ACache);
    TFBXDefinition* Definition() const { return FDefinition; }
    void SetDefinition(TFBXDefinition* AValue) { FDefinition = AValue; }

    // Reads the property list and the nested records of the record whose fixed part is AFixed
    // from the cursor, which stands just behind the name; registers object nodes in
    // ACache.NodeByHash.
    void ReadData(fmx::TCheckedReader& AReader, TFBXCache& ACache, const TFBXNodeFixedRecord& AFixed);
    // The children of that exact name, or null; the list stays the node's.
    const TFBXNodeList* FindNodes(std::string_view AName) const;
    TFBXNode* FindFirstNode(std::string_view AName) const;
    // Property AIndex of the first child named AName, or null.
    TFBXProperty* FindNodeProperty(std::string_view AName, int AIndex) const;

    TFBXNodeType NodeType() const;
    std::string NodeTypeStr() const;
    std::string NodeTypeCode() const;
    std::string NodeName() const;
    // The text of property AIndex when it is an "S", empty otherwise.
    std::string PropertyText(size_t AIndex) const;
    // The same as a view into the property's bytes.
    std::string_view PropertyView(size_t AIndex) const;

    // The value of a "P" entry node.
    TFBXValue GetPropertyValue() const;
    TMatrix3D EvaluateLocalTransform() const { return TMatrix3D::Identity(); }
    TFBXNode* GetParent(TFBXCache& ACache) const;

    TPoint3D LclTranslation() const { return GetTransformPoint(0); }
    TPoint3D LclRotation() const { return GetTransformPoint(1); }
    TPoint3D LclScaling() const { return GetTransformPoint(2); }
    TPoint3D GeometricScaling() const { return GetTransformPoint(3); }
    TPoint3D GeometricRotation() const { return GetTransformPoint(4); }
    TPoint3D GeometricTranslation() const { return GetTransformPoint(5); }
    TVector3D PreRotation() const { return GetTransformVector(0); }
    TVector3D PostRotation() const { return GetTransformVector(1); }
    TVector3D ScalingOffset() const { return GetTransformVector(2); }
    TVector3D ScalingPivot() const { return GetTransformVector(3); }
    TVector3D RotationOffset() const { return GetTransformVector(4); }
    TVector3D RotationPivot() const { return GetTransformVector(5); }
    TVector3D InvScalingPivot() const { return GetTransformVector(6); }
    TVector3D InvRotationPivot() const { return GetTransformVector(7); }
    TFBXInheritType InheritType() const;
    // A whole-number entry ("enum", "bool", "int"), else the template's, else ADefault.
    int64_t IntegerEntry(std::string_view AName, int64_t ADefault) const;

    TPoint3D GetTransformPoint(int AIndex) const;
    TVector3D GetTransformVector(int AIndex) const;

    // The "P" entries of a model's transform, each the first match FindEntry gives, found in
    // one walk over the entries: a model's pivots walked them once per name.
    struct TTransformEntries {
        static constexpr size_t Points = 6, Vectors = 8, Count = Points + Vectors + 4;
        enum : size_t { RotationOrder = Points + Vectors, RotationActive, RotationSpaceForLimitOnly, Inherit };
        const TFBXNode* Found[Count] = {};
        const TFBXNode* Point(int AIndex) const { return Found[size_t(AIndex)]; }
        const TFBXNode* Vector(int AIndex) const { return Found[Points + size_t(AIndex)]; }
    };
    TTransformEntries TransformEntries() const;
    // The reads above from an entry already found (null where the node has none).
    TPoint3D GetTransformPoint(int AIndex, const TFBXNode* AEntry) const;
    TVector3D GetTransformVector(int AIndex, const TFBXNode* AEntry) const;
    int64_t IntegerEntry(std::string_view AName, int64_t ADefault, const TFBXNode* AEntry) const;
    TFBXInheritType InheritType(const TFBXNode* AEntry) const;

    std::unique_ptr<fmx::TJSONObject> ToJSON() const;

private:
    // The first own "P" entry whose object name matches (case-insensitively or exactly).
    const TFBXNode* FindEntry(std::string_view AName, bool ACaseInsensitive) const;
    // AVisit(text, entry) for each own "P" entry whose first value is a text, in order, until
    // it returns true.
    template <class F> void ForEachNamedEntry(F&& AVisit) const;

    TFBXNode* FParent; // not owned
    int64_t FId = 0;
    const char* FName = nullptr;
    TFBXProperty* FProperties = nullptr;   // a row of the cache's property store
    const TFBXNodeGroup* FNodes = nullptr; // a row of the cache's group store
    // Most nodes have children of a few names, searched in FNodes; past LinearNameSearch names
    // the index takes over, so a node with very many names stays linear to read.
    static constexpr size_t LinearNameSearch = 8;
    std::unique_ptr<std::unordered_map<std::string_view, size_t>> FNodeIndex;
    TFBXDefinition* FDefinition = nullptr; // not owned
    uint32_t FPropertyCount = 0, FGroupCount = 0;
    uint8_t FNameLength = 0;
};
static_assert(sizeof(TFBXNode) <= 72);

// The template of one object type ("Definitions" / "ObjectType" / "PropertyTemplate").
class TFBXDefinition
{
    // The entries' records, released together: a template holds a hundred entries or more, made
    // once per load and never one by one.
    std::pmr::monotonic_buffer_resource FEntries;

public:
    std::string Id;
    std::string TypeCode;
    // By name, a view of the entry's own bytes in the file (which the load cache keeps for as
    // long as the model): a copy of every name was most of the cost of filling a template.
    std::pmr::map<std::string_view, TFBXValue, std::less<>> Properties{&FEntries};

    bool GetPropertyValue(std::string_view AProp, TFBXValue& AValue) const;
    // The entry of that exact name, or null.
    const TFBXValue* Find(std::string_view AName) const;
    // The first entry in key order whose name equals AName but for case; null when none does.
    const TFBXValue* FindCaseless(std::string_view AName) const;
    // Find (or FindCaseless) of a name the node transform reads, found once per template: every
    // model node asks its template for the same few names, and a search of the map for each was
    // a large part of composing a node. Each slot below KnownSlots stands for one name, always
    // the same; an entry added since (the map's size changed) makes every slot searched again.
    static constexpr size_t KnownSlots = 64;
    const TFBXValue* FindKnown(size_t ASlot, std::string_view AName, bool ACaseless) const;
    // Adds an entry, whose name's bytes must outlive the template; a second entry of the same
    // name raises.
    void AddProperty(std::string_view AName, TFBXValue AValue);

private:
    mutable const TFBXValue* FKnown[KnownSlots] = {};
    mutable uint64_t FKnownSlots = 0; // the slots found
    mutable size_t FKnownEntries = 0; // the map's size when they were
};

// The part of an object name before its #0 or #1 class separator.
std::string FBXObjectName(std::string_view AText);

// ---- connections

enum class TFBXConnectionKind : uint8_t { fbxOO, fbxOP, fbxPP };

struct TFBXConnection {
    int64_t Index = 0;
    std::string Data;
    TFBXConnectionKind Kind = TFBXConnectionKind::fbxOO;
    TFBXNode* Node1 = nullptr; // the child end; not owned
    TFBXNode* Node2 = nullptr; // the parent end; not owned

    // The end that is not ANode (Node2 when ANode is Node1).
    TFBXNode* Other(const TFBXNode* ANode) const { return Node1 == ANode ? Node2 : Node1; }
};

// A node's connections: their lists live in the connection table's arena (most nodes have a
// few, and a heap list of each was most of the allocations of reading the table).
using TFBXConnectionList = std::pmr::vector<TFBXConnection*>;

class TFBXConnections
{
public:
    void AddConnection(TFBXConnectionKind AKind, TFBXNode* ANode1, TFBXNode* ANode2, const std::string& AData);
    void AddOrReplaceConnection(TFBXConnectionKind AKind, TFBXNode* ANode1, TFBXNode* ANode2, const std::string& AData);
    // Between two nodes (either way round) under the key AData: a connection's key is its
    // property name, or its index as text when it has none.
    TFBXConnection* GetConnection(const TFBXNode* ANode1, const TFBXNode* ANode2, const std::string& AData) const;
    // Every connection with ANode at either end, in the order they were added; none when the
    // node has no connection at all.
    std::optional<std::vector<TFBXConnection*>> GetConnections(const TFBXNode* ANode) const;
    // The same, empty for a node without connections; valid until the next connection is added.
    const TFBXConnectionList& ConnectionsOf(const TFBXNode* ANode) const;
    size_t Count() const { return FCount; }
    // Room for ACount more connections in the look-ups, as a file's list announces them.
    void Reserve(size_t ACount);

private:
    // The two ids of a connection, the smaller first: both directions share one entry.
    struct TPair {
        int64_t Low, High;
        bool operator==(const TPair&) const = default;
    };
    struct TPairHash {
        size_t operator()(const TPair& APair) const
        {
            return std::hash<int64_t>()(APair.Low) ^ (std::hash<int64_t>()(APair.High) * 0x9E3779B97F4A7C15ull);
        }
    };
    TFBXConnection* NewRecord(TFBXConnectionKind AKind, TFBXNode* ANode1, TFBXNode* ANode2, const std::string& AData);
    // The record of APair's list whose key equals ARecord's key, or null.
    // The records of one pair; most pairs have one, kept without a list of its own.
    struct TPairRecords {
        TFBXConnection* First = nullptr;
        std::vector<TFBXConnection*> More;
        void Add(TFBXConnection* ARecord)
        {
            if (!First)
                First = ARecord;
            else
                More.push_back(ARecord);
        }
    };
    static TFBXConnection** FindKey(TPairRecords& AList, const TFBXConnection* ARecord);
    void Enter(TFBXConnection* ARecord);
    void Leave(TFBXConnection* ARecord);

    TFBXStore<TFBXConnection> FBuffer;
    size_t FCount = 0;
    // The look-ups' entries, a few per connection: released together with them, not one by one.
    std::pmr::monotonic_buffer_resource FEntries{16 * 1024};
    std::pmr::unordered_map<TPair, TPairRecords, TPairHash> FPairs{&FEntries};
    // Per node id, every connection with that id at an end, in index order.
    std::pmr::unordered_map<int64_t, TFBXConnectionList> FByNode{&FEntries};
};

// ---- skeleton records

struct TFBXJoint {
    TFBXNode* Node = nullptr; // the limb node; null for the root of the default skeleton
    std::vector<TFBXNode*> Deformers;
    std::string Name;
    TFBXJoint* Parent = nullptr;
    std::vector<std::unique_ptr<TFBXJoint>> Joints;

    static std::unique_ptr<TFBXJoint> Create(TFBXNode* ALimbNode, TFBXNode* ADeformerNode);
    void Print(const std::string& ATab) const;
    // Takes AJoint over unless it is a child already; gives the child.
    TFBXJoint* AddJoint(std::unique_ptr<TFBXJoint> AJoint);
    bool JointExists(const TFBXJoint* AJoint) const;
    void Sort();
    TFBXJoint* FindJoint(const TFBXNode* ANode);
    void AddDeformer(TFBXNode* ADeformer);
    bool DeformerExists(const TFBXNode* ADeformer) const;
    TFBXJoint* DeepFindDeformer(const TFBXNode* ADeformer);
};

struct TFBXSkeleton {
    int Index = 0;
    TArmatureDef* Armature = nullptr; // not owned
    TFBXNode* RootNode = nullptr;     // not owned
    std::unique_ptr<TFBXJoint> Root;
    TMatrix3D Transform = TMatrix3D::Identity();
    std::vector<TFBXJoint*> Cached;

    explicit TFBXSkeleton(int AIndex) : Index(AIndex) { }
    void Print() const;
    TFBXJoint* FindJoint(const TFBXNode* ANode) const;
    void CacheJoint(TFBXJoint* AJt) { Cached.push_back(AJt); }
    TFBXJoint* IsCached(const TFBXNode* ANode) const;
    void Sort();
    std::string GetName() const;
};

// ---- animation curve keys

enum class TFBXAxis : uint8_t { axisX, axisY, axisZ };
enum class TFBXConstantMode : uint8_t {
    CurveKeyConstUndef,
    CurveKeyConstStandard,
    CurveKeyConstNext,
    CurveKeyConstAll
};
enum class TFBXTangeantMode : uint8_t {
    TangeantModeUndef,
    TangeantModeAuto,
    TangeantModeAutoBreak,
    TangeantModeTCB,
    TangeantModeUser,
    TangeantModeGenericBreak,
    TangeantModeBreak
};
enum class TFBXTangeantWeight : uint8_t {
    TangeantWeightUndef,
    TangeantWeightNone,
    TangeantWeightRight,
    TangeantWeightNextLeft
};
enum class TFBXTangeantVelocity : uint8_t {
    TangeantVelocityUndef,
    TangeantVelocityNone,
    TangeantVelocityRight,
    TangeantVelocityNextLeft
};
enum class TFBXMappingInformationType : uint8_t { ByPolygon, ByPolygonVertex, ByVertex, ByEdge, AllSame };
enum class TFBXReferenceInformationType : uint8_t { Direct, IndexToDirect };

struct TCurveKeys {
    int64_t Index = 0;
    TInterpolationType _Type = TInterpolationType::Linear;
    TFBXConstantMode ConstantMode = TFBXConstantMode::CurveKeyConstUndef;
    TFBXTangeantMode TangeantMode = TFBXTangeantMode::TangeantModeUndef;
    TFBXTangeantWeight TangeantWeight = TFBXTangeantWeight::TangeantWeightUndef;
    TFBXTangeantVelocity TangeantVelocity = TFBXTangeantVelocity::TangeantVelocityUndef;
    std::vector<int64_t> Times;
    std::vector<float> Values;

    void Sort();
    void Normalize();
    // The value at tick ATime: the keys' linear interpolation, the nearest key's value outside
    // them (so a constant channel keeps its value), 0 without keys.
    float ValueAt(int64_t ATime) const;
};

struct T3DPointInterpolatorKeys {
    TCurveKeys Point[3];
    int64_t KeyVer = 0;

    void Sort();
    // One key per key of the curve with the most keys (x before y before z); key times in
    // seconds. A negative time raises.
    bool Unify(
        std::vector<float>& AKeys, std::vector<TPoint3D>& AValues, TAnimationKeyInterpolationDynArray& ATypes) const;
};

// ---- material map of the mesh being read

struct TFBXMaterialNode {
    int64_t Index = 0;
    TFBXNode* Node = nullptr;
    std::string Name;
    TMaterialDef* Def = nullptr;
};

struct TFBXMaterialMap {
    std::vector<TFBXMaterialNode> Materials;
    void Clear() { Materials.assign(64, TFBXMaterialNode{}); }
    void Sort();
    void Expand()
    {
        if (!Materials.empty() && Materials.back().Node) Materials.resize(Materials.size() + 16);
    }
};

// ---- the per-load cache

class TFBXCache : public TVertexCache
{
public:
    explicit TFBXCache(Cardinal ADefaultCapacity);
    ~TFBXCache() override;

    // Every node and property read; declared first so that they go last.
    TFBXStore<TFBXNode> NodeStore;
    TFBXStore<TFBXProperty> PropertyStore;
    // Every node's children, by name.
    TFBXStore<TFBXNodeRef> ChildStore;
    TFBXStore<TFBXNodeGroup> GroupStore;
    // The children of the nodes being read, innermost last, before they are filed by name.
    std::vector<TFBXNode*> PendingChildren;
    std::vector<uint32_t> ChildSlots;
    std::vector<std::string_view> ChildNames;
    TFBXNode* Root = nullptr; // one of Nodes
    std::vector<TFBXNodeRef> Nodes;
    // The bytes of every file read into Nodes: property payloads refer into them.
    std::vector<std::unique_ptr<TModelBytes>> FileBytes;
    // The look-up's entries, one per object, released with the cache instead of one by one.
    std::pmr::monotonic_buffer_resource NodeByHashMemory{16 * 1024};
    std::pmr::unordered_map<int64_t, TFBXNode*> NodeByHash{&NodeByHashMemory};
    TFBXConnections Connections;
    TMaterialDef* CurrentMaterial = nullptr; // not owned
    TFBXHeader Header;
    TFBXMaterialMap MaterialMap;
    std::vector<std::unique_ptr<TFBXSkeleton>> Skeletons;
    TFBXSkeleton* DefaultSkeleton = nullptr;
    int ControllerCount = 0;
    std::string SeparatedAnimationFile;
    // The corners of a run of polygons on their way to the vertex cache, kept from mesh to mesh:
    // a corner record is large to make.
    std::vector<TVertexID> RunCorners;

    // Empties the built vertices and triangles; sources and maps stay.
    void Clear();
    TFBXSkeleton* GetSkeletonByDeformer(const TFBXNode* ADeformer) const;
    bool SkeletonExistsByDeformer(const TFBXNode* ARootDeformer) const;
    bool SkeletonExistsByLimbNode(const TFBXNode* ANode) const;

    TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef* AMesh) override;
    TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial) override;
};

// Reads one node record at the cursor (fixed part, name, then ReadData) as a node without
// parent; null for a null record unless AAcceptNull is false (then a null record fails as a
// record whose end lies before its start).
TFBXNodeRef ReadFBXNodeRecord(fmx::TCheckedReader& AReader, TFBXCache& ACache, bool AStopAtNull);

} // namespace vantrel
