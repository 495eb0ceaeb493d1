#pragma once
// Value types shared by the mesh definitions and the readers that fill them: one finished
// vertex, a triangle of vertex indices, the input-to-final vertex index map, polygons and the
// options of the geometry operations.

#include "lib/defs/def_utils.h"

#include "framework/core/classes.h"
#include "framework/core/large_block.h"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace vantrel {

enum class TVertexDataFlag : uint8_t { CalcNormals, CalcTangents, CalcTexCoords };
// A set of TVertexDataFlag as fmx::TSet holds one, in a byte: a vertex record carries it, and a
// big mesh's list of them is the largest block of some loads.
class TVertexDataFlags
{
public:
    constexpr TVertexDataFlags() = default;
    constexpr TVertexDataFlags(std::initializer_list<TVertexDataFlag> AMembers)
    {
        for (const TVertexDataFlag m : AMembers) Include(m);
    }
    constexpr uint64_t Mask() const { return FBits; }
    constexpr bool Contains(TVertexDataFlag AMember) const { return (FBits & Bit(AMember)) != 0; }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr TVertexDataFlags& Include(TVertexDataFlag AMember)
    {
        FBits = static_cast<uint8_t>(FBits | Bit(AMember));
        return *this;
    }
    constexpr TVertexDataFlags& Exclude(TVertexDataFlag AMember)
    {
        FBits = static_cast<uint8_t>(FBits & ~Bit(AMember));
        return *this;
    }
    friend constexpr bool operator==(TVertexDataFlags A, TVertexDataFlags B) { return A.FBits == B.FBits; }

private:
    static constexpr uint8_t Bit(TVertexDataFlag AMember)
    {
        return static_cast<uint8_t>(1u << static_cast<unsigned>(AMember));
    }
    uint8_t FBits = 0;
};

// A growable array of plain values that keeps its first N entries inside itself and goes to
// the heap only past them. A reader makes and copies one vertex per corner of a file, and a
// heap block per vertex for one or two texture coordinates cost more than the rest of it.
// TSize bounds the count: a narrow one with the array aligned as its values (the heap pointer
// kept in the inline bytes) lets a record of several such arrays pack tighter.
template <class T, uint32_t N, class TSize = uint32_t> class TSmallArray
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    static_assert(N * sizeof(T) >= sizeof(T*));
    static_assert(std::is_unsigned_v<TSize> && N <= std::numeric_limits<TSize>::max());

public:
    using value_type = T;
    using size_type = size_t;
    using reference = T&;
    using const_reference = const T&;
    using iterator = T*;
    using const_iterator = const T*;

    TSmallArray() noexcept { }
    explicit TSmallArray(size_t ACount) { resize(ACount); }
    TSmallArray(size_t ACount, const T& AValue) { assign(ACount, AValue); }
    TSmallArray(std::initializer_list<T> AValues) { assign(AValues.begin(), AValues.end()); }
    template <std::forward_iterator It> TSmallArray(It AFirst, It ALast) { assign(AFirst, ALast); }
    // Inline entries are copied as the whole inline block: a fixed-size copy, no loop per entry.
    TSmallArray(const TSmallArray& AOther)
    {
        if (AOther.OnHeap())
            assign(AOther.begin(), AOther.end());
        else
            CopyInline(AOther);
    }
    TSmallArray(TSmallArray&& AOther) noexcept { Steal(AOther); }
    ~TSmallArray() { Release(); }

    TSmallArray& operator=(const TSmallArray& AOther)
    {
        if (this == &AOther) return *this;
        if (!OnHeap() && !AOther.OnHeap())
            CopyInline(AOther);
        else
            assign(AOther.begin(), AOther.end());
        return *this;
    }
    TSmallArray& operator=(TSmallArray&& AOther) noexcept
    {
        if (this != &AOther) {
            Release();
            Steal(AOther);
        }
        return *this;
    }
    TSmallArray& operator=(std::initializer_list<T> AValues)
    {
        assign(AValues.begin(), AValues.end());
        return *this;
    }

    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    size_t capacity() const { return FCapacity; }
    // The entries within the array itself: its bytes are then all of its state.
    bool IsInline() const { return !OnHeap(); }
    T* data() { return OnHeap() ? Heap() : reinterpret_cast<T*>(FInline); }
    const T* data() const { return OnHeap() ? Heap() : reinterpret_cast<const T*>(FInline); }
    T* begin() { return data(); }
    T* end() { return data() + FSize; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + FSize; }
    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }
    T& front() { return data()[0]; }
    const T& front() const { return data()[0]; }
    T& back() { return data()[FSize - 1]; }
    const T& back() const { return data()[FSize - 1]; }

    void clear() { FSize = 0; }
    void reserve(size_t ACount)
    {
        if (ACount > FCapacity) Reallocate(ACount);
    }
    void resize(size_t ACount) { resize(ACount, T()); }
    void resize(size_t ACount, const T& AValue)
    {
        const T value = AValue; // AValue may live in this array
        reserve(ACount);
        std::uninitialized_fill(data() + FSize, data() + std::max<size_t>(ACount, FSize), value);
        FSize = static_cast<TSize>(ACount);
    }
    // ACount entries whose values the caller writes next.
    void resize_for_overwrite(size_t ACount)
    {
        reserve(ACount);
        FSize = static_cast<TSize>(ACount);
    }
    void assign(size_t ACount, const T& AValue)
    {
        FSize = 0;
        resize(ACount, AValue);
    }
    template <std::forward_iterator It> void assign(It AFirst, It ALast)
    {
        const auto count = static_cast<size_t>(std::distance(AFirst, ALast));
        FSize = 0;
        reserve(count);
        std::uninitialized_copy(AFirst, ALast, data());
        FSize = static_cast<TSize>(count);
    }
    void push_back(const T& AValue)
    {
        if (FSize == FCapacity) {
            const T copy = AValue; // AValue may live in this array
            Reallocate(std::max<size_t>(size_t{FSize} + 1,
                std::min<size_t>(2 * static_cast<size_t>(FCapacity), std::numeric_limits<TSize>::max())));
            ::new (static_cast<void*>(data() + FSize)) T(copy);
        } else {
            ::new (static_cast<void*>(data() + FSize)) T(AValue);
        }
        ++FSize;
    }
    template <class... A> T& emplace_back(A&&... AArgs)
    {
        push_back(T(std::forward<A>(AArgs)...));
        return back();
    }

    friend bool operator==(const TSmallArray& A, const TSmallArray& B)
    {
        return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin());
    }

private:
    bool OnHeap() const { return FCapacity > N; }
    T* Heap() const
    {
        T* p;
        // The pointer's own bytes are what the inline block holds. NOLINTNEXTLINE(bugprone-sizeof-expression)
        std::memcpy(static_cast<void*>(&p), FInline, sizeof p);
        return p;
    }
    void SetHeap(T* AHeap)
    {
        // NOLINTNEXTLINE(bugprone-sizeof-expression): the pointer's own bytes, as above
        std::memcpy(FInline, static_cast<const void*>(&AHeap), sizeof AHeap);
    }
    void CopyInline(const TSmallArray& AOther)
    {
        std::memcpy(FInline, AOther.FInline, sizeof FInline);
        FSize = AOther.FSize;
    }
    void Release()
    {
        if (OnHeap()) std::allocator<T>().deallocate(Heap(), FCapacity);
        FCapacity = N;
        FSize = 0;
    }
    void Reallocate(size_t ACapacity)
    {
        if (ACapacity > std::numeric_limits<TSize>::max()) throw std::length_error("TSmallArray: too many entries");
        T* fresh = std::allocator<T>().allocate(ACapacity);
        std::uninitialized_copy(begin(), end(), fresh);
        const TSize size = FSize;
        Release();
        SetHeap(fresh);
        FCapacity = static_cast<TSize>(ACapacity);
        FSize = size;
    }
    void Steal(TSmallArray& AOther) noexcept
    {
        std::memcpy(FInline, AOther.FInline, sizeof FInline); // the entries, or the heap pointer
        FSize = AOther.FSize;
        FCapacity = AOther.FCapacity;
        AOther.FCapacity = N;
        AOther.FSize = 0;
    }

    alignas(T) unsigned char FInline[N * sizeof(T)];
    TSize FSize = 0;
    TSize FCapacity = N;
};

// One finished vertex as a reader assembles it.
struct TVertexData {
    TPoint3D Position;
    TPoint3D Normal;
    TPoint3D Binormal;
    TPoint3D Tangent;
    // Counts held in 16 bits and the flags in a byte: the record is 96 bytes, not 112 (a big
    // mesh's vertex list is the largest block of some loads).
    TSmallArray<TPointF, 2, uint16_t> TexCoords;   // one per texture channel, channel 0 first
    TSmallArray<TAlphaColorF, 1, uint16_t> Colors; // one per colour channel
    Integer SmoothGroup = 0;
    TVertexDataFlags Flags;

    TVertexData() = default;
    // A record whose lists are inline (nearly every one) is copied as its bytes, one fixed-size
    // block: member by member the copy took twice the instructions, and a reader copies one per
    // vertex it makes.
    [[gnu::always_inline]] TVertexData(const TVertexData& AOther)
    {
        if (AOther.TexCoords.IsInline() && AOther.Colors.IsInline()) [[likely]]
            CopyBytes(AOther);
        else
            CopyMembers(AOther);
    }
    TVertexData(TVertexData&&) noexcept = default;
    // The bytes only when this record holds no heap block either (it would be lost).
    [[gnu::always_inline]] TVertexData& operator=(const TVertexData& AOther)
    {
        if (this != &AOther) {
            if (TexCoords.IsInline() && Colors.IsInline() && AOther.TexCoords.IsInline() && AOther.Colors.IsInline())
                [[likely]]
                CopyBytes(AOther);
            else
                CopyMembers(AOther);
        }
        return *this;
    }
    TVertexData& operator=(TVertexData&&) noexcept = default;
    ~TVertexData() = default;

    static TVertexData Create() { return {}; }

private:
    void CopyBytes(const TVertexData& AOther)
    {
        std::memcpy(static_cast<void*>(this), static_cast<const void*>(&AOther), sizeof(TVertexData));
    }
    [[gnu::noinline]] void CopyMembers(const TVertexData& AOther)
    {
        Position = AOther.Position;
        Normal = AOther.Normal;
        Binormal = AOther.Binormal;
        Tangent = AOther.Tangent;
        TexCoords = AOther.TexCoords;
        Colors = AOther.Colors;
        SmoothGroup = AOther.SmoothGroup;
        Flags = AOther.Flags;
    }
};
static_assert(sizeof(TVertexData) == 96);
static_assert(std::is_nothrow_move_constructible_v<TVertexData> && std::is_nothrow_move_assignable_v<TVertexData>);

using TVertexDataArray = std::vector<TVertexData>;

// One triangle of a mesh: three unsigned vertex indices.
using TTriangleIndex = std::array<Cardinal, 3>;
using TTriangleIndexArray = std::vector<TTriangleIndex>;

// Input vertex index (as the file numbered it) to the final vertex indices made from it, each
// final index at most once, in the order recorded. Enumeration follows insertion order.
//
// Readers record one entry per file vertex (millions for a large STL), so an entry is its key
// and its first index inline; a key with another count keeps its list on the side, and keys
// are found through an open-addressing table of entry numbers.
class TVertexIndexMap
{
public:
    struct TItem {
        Cardinal Key;
        std::span<const Cardinal> Value;
    };

    class const_iterator
    {
    public:
        using value_type = TItem;
        using difference_type = std::ptrdiff_t;
        const_iterator(const TVertexIndexMap* AMap, size_t AEntry) : FMap(AMap), FEntry(AEntry) { }
        TItem operator*() const { return {FMap->FEntries[FEntry].Key, FMap->ValuesOf(FEntry)}; }
        const_iterator& operator++()
        {
            ++FEntry;
            return *this;
        }
        bool operator==(const const_iterator& AOther) const { return FEntry == AOther.FEntry; }
        bool operator!=(const const_iterator& AOther) const { return FEntry != AOther.FEntry; }

    private:
        const TVertexIndexMap* FMap;
        size_t FEntry;
    };

    TVertexIndexMap() = default;
    TVertexIndexMap(const TVertexIndexMap&) = default;
    TVertexIndexMap& operator=(const TVertexIndexMap&) = default;
    // A map moved from is left empty (its key counts too, which would name entries it lost).
    TVertexIndexMap(TVertexIndexMap&& AOther) noexcept { *this = std::move(AOther); }
    TVertexIndexMap& operator=(TVertexIndexMap&& AOther) noexcept
    {
        if (this != &AOther) {
            FEntries = std::move(AOther.FEntries);
            FExtra = std::move(AOther.FExtra);
            FSlots = std::move(AOther.FSlots);
            FHashed = AOther.FHashed;
            FDirect = std::move(AOther.FDirect);
            FNear = std::move(AOther.FNear);
            FDirectKeys = AOther.FDirectKeys;
            FIdentity = AOther.FIdentity;
            AOther.Clear();
        }
        return *this;
    }

    int Count() const { return static_cast<int>(FEntries.size()); }
    bool IsEmpty() const { return FEntries.empty(); }
    void Clear();
    // A new key with AValues; a present key raises fmx::EListError "Duplicates not allowed".
    void Add(Cardinal AKey, std::span<const Cardinal> AValues);
    // Inline whole: a list of one index (a reader's call per vertex) is then a fixed-arity add.
    [[gnu::always_inline]] void Add(Cardinal AKey, std::initializer_list<Cardinal> AValues)
    {
        if (AValues.size() == 1 && AddNewDense(AKey, *AValues.begin())) return;
        Add(AKey, std::span<const Cardinal>(AValues.begin(), AValues.size()));
    }
    // Each of AKeys with the one index AIndexOf[key] (an entry for every key), as Add(key,
    // {AIndexOf[key]}) key after key: a present key raises there, the keys before it added.
    // The keys AddNewDense would take go in with one size change of the entries, each written
    // and marked in one pass: a reader records every position of a big mesh at once.
    void AddNewKeys(std::span<const Cardinal> AKeys, const Cardinal* AIndexOf)
    {
        const size_t count = AKeys.size();
        size_t k = 0;
        while (k < count) {
            const size_t n = FEntries.size();
            // Entry numbers stop below NoEntry - 1, where Add raises.
            const size_t room = std::min(count - k, size_t{NoEntry} - 1 - std::min(n, size_t{NoEntry} - 1));
            if (room > 0 && size_t{AKeys[k]} < FDirectKeys) {
                FEntries.resize(n + room); // unset: each written before it counts
                TEntry* const out = FEntries.data() + n;
                const Cardinal* const keys = AKeys.data() + k;
                size_t w = 0;
                if (!FDirect.empty()) {
                    uint32_t* const direct = FDirect.data();
                    for (; w < room; ++w) {
                        const Cardinal key = keys[w];
                        if (key >= FDirectKeys || direct[key] != NoEntry) break;
                        out[w] = TEntry{key, AIndexOf[key], NoEntry};
                        direct[key] = static_cast<uint32_t>(n + w);
                    }
                } else if (!FNear.empty()) {
                    uint64_t* const nearKeys = FNear.data();
                    for (; w < room; ++w) {
                        const size_t key = keys[w], at = n + w;
                        if (key >= FDirectKeys || key < FIdentity || key + NearWindow < at || key > at + NearWindow)
                            break;
                        uint64_t& word = nearKeys[key >> 6];
                        const uint64_t bit = uint64_t{1} << (key & 63);
                        if (word & bit) break;
                        out[w] = TEntry{Cardinal(key), AIndexOf[key], NoEntry};
                        word |= bit;
                    }
                } else {
                    // Keys so far 0, 1, 2, ...: the run goes on while each is the next.
                    for (; w < room && n == FIdentity && keys[w] == n + w; ++w)
                        out[w] = TEntry{keys[w], AIndexOf[keys[w]], NoEntry};
                    FIdentity += w;
                }
                FEntries.resize(n + w);
                k += w;
                if (k == count) return;
            }
            // A key the loops above do not take: the single add's own way (and its error).
            const Cardinal key = AKeys[k++];
            Add(key, {AIndexOf[key]});
        }
    }
    // A new key gets [AIndex]; an index already listed under the key is not added again.
    // Inline for the common call, a dense key met again with its one index: readers record
    // every corner of a mesh.
    void AddIndex(Cardinal AKey, Cardinal AIndex)
    {
        if (AKey < FDirectKeys) {
            if (FNear.empty() || AKey < FIdentity) {
                const uint32_t found = AKey < FIdentity ? AKey : FDirect.empty() ? NoEntry : FDirect[AKey];
                if (found != NoEntry && FEntries[found].Extra == NoEntry && FEntries[found].First == AIndex) return;
            } else {
                // A new key near its entry number (every corner its own position).
                const size_t n = FEntries.size();
                uint64_t& word = FNear[AKey >> 6];
                const uint64_t bit = uint64_t{1} << (AKey & 63);
                if (!(word & bit) && size_t{AKey} + NearWindow >= n && size_t{AKey} <= n + NearWindow &&
                    n < NoEntry - 1) {
                    word |= bit;
                    FEntries.push_back(TEntry{AKey, AIndex, NoEntry});
                    return;
                }
            }
        }
        AddOtherIndex(AKey, AIndex);
    }
    bool ContainsKey(Cardinal AKey) const { return FindEntry(AKey) != NoEntry; }
    // The indices of AKey; nothing when the key is absent.
    std::optional<std::span<const Cardinal>> Find(Cardinal AKey) const
    {
        const uint32_t found = FindEntry(AKey);
        if (found == NoEntry) return std::nullopt;
        return ValuesOf(found);
    }
    // The indices of AKey into AValue; false (AValue untouched) when the key is absent.
    bool TryGetValue(Cardinal AKey, std::vector<Cardinal>& AValue) const;
    // The keys in insertion order.
    std::vector<Cardinal> Keys() const;
    // The indices of AKey; an absent key raises fmx::EListError "Item not found".
    std::vector<Cardinal> Items(Cardinal AKey) const;
    // Empties the map, then copies every entry of AMap (when given).
    void Assign(const TVertexIndexMap* AMap);
    // Room for ACount keys without a rehash or a move of the entries on the way.
    void Reserve(size_t ACount);
    // Keys below AKeys found by their number, not by a hash: for an empty map about to record
    // the positions of a source of AKeys (nothing when the map holds entries).
    void ReserveKeys(size_t AKeys);

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, FEntries.size()}; }

private:
    static constexpr uint32_t NoEntry = 0xFFFFFFFFu;
    struct TEntry {
        Cardinal Key;
        Cardinal First; // the only index, when Extra is NoEntry
        uint32_t Extra; // else the entry's list in FExtra (any count but one)
    };

    // Add of an absent dense key with one index, inline where FDirect or FNear finds it by
    // number or it is the next of keys 0, 1, 2, ...: a reader records a big mesh's keys in the
    // order its corners first meet them. False, with nothing done, for a present key and every
    // other case.
    [[gnu::always_inline]] bool AddNewDense(Cardinal AKey, Cardinal AIndex)
    {
        const size_t n = FEntries.size();
        if (AKey >= FDirectKeys || AKey < FIdentity || n >= NoEntry - 1) return false;
        // The entry goes in before it is marked: a failed push leaves no mark of it.
        if (!FDirect.empty()) {
            if (FDirect[AKey] != NoEntry) return false;
            FEntries.push_back(TEntry{AKey, AIndex, NoEntry});
            FDirect[AKey] = static_cast<uint32_t>(n);
        } else if (!FNear.empty()) {
            uint64_t& word = FNear[AKey >> 6];
            const uint64_t bit = uint64_t{1} << (AKey & 63);
            if ((word & bit) || size_t{AKey} + NearWindow < n || size_t{AKey} > n + NearWindow) return false;
            FEntries.push_back(TEntry{AKey, AIndex, NoEntry});
            word |= bit;
        } else {
            // Keys so far 0, 1, 2, ...: only the next one extends the run.
            if (AKey != n || n != FIdentity) return false;
            FEntries.push_back(TEntry{AKey, AIndex, NoEntry});
            ++FIdentity;
        }
        return true;
    }
    std::span<const Cardinal> ValuesOf(size_t AEntry) const;
    uint32_t FindEntry(Cardinal AKey) const;
    // The slot of AKey, or the empty slot where it would go.
    size_t SlotOf(Cardinal AKey) const;
    // A table of ASlots slots (a power of two) over the entries not held in FDirect.
    void Rehash(size_t ASlots);
    // AEntry for the absent AKey.
    void Insert(Cardinal AKey, const TEntry& AEntry);
    // AddIndex past its inline case.
    void AddOtherIndex(Cardinal AKey, Cardinal AIndex);
    // The entry of a key below FDirectKeys while FNear is in use.
    uint32_t NearEntry(Cardinal AKey) const;
    // FDirect made from the entries so far (FNear then dropped).
    void MakeDirect();

    // Large when a reader records a big mesh: on huge pages then, as the mesh's buffers.
    // Grown unset: AddNewKeys writes every entry it adds in place.
    std::vector<TEntry, fmx::TUnsetBlockAllocator<TEntry>> FEntries;
    std::vector<std::vector<Cardinal>> FExtra;
    // Entry number per slot, NoEntry when empty; a power of two. Only keys from FDirect's size
    // on (FHashed of them) are found here.
    std::vector<uint32_t, fmx::TLargeBlockAllocator<uint32_t>> FSlots;
    size_t FHashed = 0;
    // Entry number per key below its size (NoEntry when absent): the dense keys of a source.
    std::vector<uint32_t, fmx::TLargeBlockAllocator<uint32_t>> FDirect;
    // The keys below FDirectKeys are found by number. While they come as 0, 1, 2, ... (a reader
    // numbering its corners' positions in order), key k is entry k for the first FIdentity of
    // them and FDirect is not made. After them, while every key is new and within NearWindow of
    // its entry number (corners given in their own order, each with a position of its own, as a
    // triangle's corners are taken reversed), FNear marks the keys present and an entry is found
    // among its neighbours; any other key fills FDirect.
    size_t FDirectKeys = 0;
    size_t FIdentity = 0;
    static constexpr size_t NearWindow = 8;
    std::vector<uint64_t> FNear; // a bit per key below FDirectKeys, or empty
};

using TPolygon = std::vector<TPointF>;
using T3DPolygon = std::vector<TPoint3D>;

enum class TMeshDefCalculateNormalMethod : uint8_t { cnmDefault, cnmFastest, cnmSlowest };

// The key of the cnmSlowest grouping: a vertex and the scaled, rounded face normal.
struct TMeshDefVertexSmoothNormalInfo {
    Integer VertexId = 0;
    Integer ScaledRoundedX = 0;
    Integer ScaledRoundedY = 0;
    Integer ScaledRoundedZ = 0;

    friend bool operator==(const TMeshDefVertexSmoothNormalInfo&, const TMeshDefVertexSmoothNormalInfo&) = default;
};

enum class TCopyVertexOption : uint8_t { ExchangeYZ, ExchangeYX, ExchangeXZ };
using TCopyVertexOptions = fmx::TSet<TCopyVertexOption>;

enum class TFaceOrientation : uint8_t { FrontFace, BackFace, TwoFace };

} // namespace vantrel
