#pragma once
// Value types shared by the mesh definitions and the readers that fill them: one finished
// vertex, a triangle of vertex indices, the input-to-final vertex index map, polygons and the
// options of the geometry operations.

#include "lib/defs/def_utils.h"

#include "framework/core/classes.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace vantrel {

enum class TVertexDataFlag : uint8_t { CalcNormals, CalcTangents, CalcTexCoords };
using TVertexDataFlags = fmx::TSet<TVertexDataFlag>;

// One finished vertex as a reader assembles it.
struct TVertexData {
    TPoint3D Position;
    TPoint3D Normal;
    TPoint3D Binormal;
    TPoint3D Tangent;
    std::vector<TPointF> TexCoords; // one per texture channel, channel 0 first
    TAlphaColorFArray Colors;       // one per colour channel
    Integer SmoothGroup = 0;
    TVertexDataFlags Flags;

    static TVertexData Create() { return {}; }
};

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

    int Count() const { return static_cast<int>(FEntries.size()); }
    bool IsEmpty() const { return FEntries.empty(); }
    void Clear();
    // A new key with AValues; a present key raises fmx::EListError "Duplicates not allowed".
    void Add(Cardinal AKey, std::span<const Cardinal> AValues);
    void Add(Cardinal AKey, std::initializer_list<Cardinal> AValues)
    {
        Add(AKey, std::span<const Cardinal>(AValues.begin(), AValues.size()));
    }
    // A new key gets [AIndex]; an index already listed under the key is not added again.
    void AddIndex(Cardinal AKey, Cardinal AIndex);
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

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, FEntries.size()}; }

private:
    static constexpr uint32_t NoEntry = 0xFFFFFFFFu;
    struct TEntry {
        Cardinal Key;
        Cardinal First; // the only index, when Extra is NoEntry
        uint32_t Extra; // else the entry's list in FExtra (any count but one)
    };

    std::span<const Cardinal> ValuesOf(size_t AEntry) const;
    uint32_t FindEntry(Cardinal AKey) const;
    // The slot of AKey, or the empty slot where it would go.
    size_t SlotOf(Cardinal AKey) const;
    void Grow();

    std::vector<TEntry> FEntries;
    std::vector<std::vector<Cardinal>> FExtra;
    std::vector<uint32_t> FSlots; // entry number per slot, NoEntry when empty; a power of two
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
