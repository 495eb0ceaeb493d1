#pragma once
// The readers' vertex cache: attribute sources (positions, normals, binormals, tangents, 32
// texture and 4 colour channels) filled from a file, faces given as tuples of source indices,
// and the finished, de-duplicated vertices with their triangle or point indices and the map
// from source position to the vertices made from it. The loading layer moves the result into
// a mesh definition (TVantrelLoader::LoadDefFromData), calling the hooks below.
//
// Everything a reader passes on from a file is checked before use: channel numbers, channel
// counts, strides and source indices raise instead of reaching outside a list.
//
// Also the readers' shared text scanners and the texture-path resolver.

#include "lib/defs/mesh_types.h"

#include "framework/core/classes.h"
#include "framework/core/large_block.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fmx {
class TJSONObject;
}

namespace vantrel {

class TMeshDef;
class TMaterialDef;
class TMaterialRefDef;

// ---- TVertexData operations. The record itself lives with the mesh types; these are its
// value functions.

// "Position", "Normal", "Binormal", "Tangent" as texts, "TexCoords" and "Colors" only when not
// empty, "SmoothGroup" as a number. Flags are not written.
std::unique_ptr<fmx::TJSONObject> ToJSON(const TVertexData& AVertex);
// The four vectors and "SmoothGroup" (a number) are required: a missing one raises
// fmx::Exception "failed to load vertexdata from json - ... not found"; what was read before
// stays. Flags keep their value.
void FromJSON(TVertexData& AVertex, const fmx::TJSONObject* AValue);
// CRC-32 over the exact bytes of the vectors, the first two texture and colour channels, the
// smoothing group and the flags. Later channels do not enter the hash.
uint64_t GetHash(const TVertexData& AVertex);
// Equal within the tolerances of the cache: 1e-4 for vectors, a relative 1.25e-6 for texture
// coordinates, 1.5259e-5 for colours; smoothing group, flags and channel counts exactly.
bool Equals(const TVertexData& A, const TVertexData& B);

// ---- face corners

constexpr int MaxVertexTextureChannels = 32;
constexpr int MaxVertexColorChannels = 4;

namespace detail {
template <size_t N> constexpr std::array<Integer, N> NoSourceIndices()
{
    std::array<Integer, N> a{};
    for (auto& i : a) i = -1;
    return a;
}
} // namespace detail

struct TVertexIDTextures {
    int8_t Count = 0; // channels used, 0 .. 32
    std::array<Integer, MaxVertexTextureChannels> Indices = detail::NoSourceIndices<MaxVertexTextureChannels>();
};

struct TVertexIDColors {
    int8_t Count = 0; // channels used, 0 .. 4
    std::array<Integer, MaxVertexColorChannels> Indices = detail::NoSourceIndices<MaxVertexColorChannels>();
};

// The source indices of one face corner; a negative index is "none" (Position must be valid).
struct TVertexID {
    Integer Position = 0;
    Integer Normal = -1;
    TVertexIDTextures Textures;
    Integer Binormal = -1;
    Integer Tangent = -1;
    TVertexIDColors Colors;
    Integer SmoothGroup = 0;

    // A hash of the text "pos;normal;binormal;tangent;group;" plus the used texture and colour
    // indices, each followed by ";". Raises for a channel count outside its range.
    uint64_t GetHash() const;
};

using TTriangleID = std::array<TVertexID, 3>;
using TPolygonID = std::vector<TVertexID>;

// How AddTriangle and AddPolygon order the corners they emit: CW keeps the input winding,
// CCW reverses it.
enum class TVertexOrder : uint8_t { CW, CCW };

// Which indices the loading layer takes: Indices (triangles) or PointIndices.
enum class TCacheIndexKind : uint8_t { ikTriangleIndex, ikPointIndex };

using TCardinalList = std::vector<Cardinal>;

class TVertexCache : public fmx::TObject
{
public:
    // Every list and map is pre-sized to ADefaultCapacity entries (a hint, bounded).
    explicit TVertexCache(Cardinal ADefaultCapacity);
    ~TVertexCache() override;
    TVertexCache(const TVertexCache&) = delete;
    TVertexCache& operator=(const TVertexCache&) = delete;

    // Availability flags to False, all sources emptied, then ClearMaps.
    virtual void ClearBuffers();
    // ClearBuffers, then Vertices and Indices emptied (PointIndices stay).
    virtual void ClearAll();
    // IndexMap, the vertex map and the de-duplication buckets emptied.
    virtual void ClearMaps();
    // ClearMaps, availability flags to False, Vertices and Indices emptied; sources stay.
    virtual void ClearVirtualData();
    // For the loading layer once the faces are in: the de-duplication table and the corner
    // memo freed (ReleaseLookUps); once a mesh has its copy of the lists, Vertices with them,
    // or the index list IndexKind names, emptied. A big list's storage is freed (a load's peak
    // would hold it beside the mesh's buffers), a small one's kept for the next mesh. IndexMap
    // and the sources stay.
    void ReleaseLookUps();
    void ReleaseVertices();
    void ReleaseIndices();
    // Hooks of the loading layer. The base makes no sub-mesh work and no default material;
    // DoOnCreateMaterialRef returns AMesh's own reference when both are given, else null. The
    // material returned is not owned by the caller.
    virtual void DoOnCreateSubMesh(TMeshDef* AMesh, TMeshDef* ASubMesh);
    virtual TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef* AMesh);
    virtual TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial);

    bool Destroyed() const { return FDestroyed; }

    // ---- sources; each add returns the index of the new entry. A float array shorter than
    // the values it must supply raises fmx::EArgumentOutOfRangeException; so does a texture
    // channel outside 0..31 or a colour channel outside 0..3.
    Integer AddPositionSource(const TSingleArray& AValue);
    Integer AddPositionSource(const TPoint3D& AValue);
    Integer AddNormalSource(const TSingleArray& AValue);
    Integer AddNormalSource(const TPoint3D& AValue);
    Integer AddBinormalSource(const TSingleArray& AValue);
    Integer AddBinormalSource(const TPoint3D& AValue);
    Integer AddTangentSource(const TSingleArray& AValue);
    Integer AddTangentSource(const TPoint3D& AValue);
    // X, Y, Z of every vector (W dropped); the index of the last one, -1 for none.
    Integer AddTangentSource(const TVector3DArray& AValue);
    // (u, v), or (u, 1 - v) with AConvertToUV.
    Integer AddTextureSource(Integer AIndex, const TSingleArray& AValue, bool AConvertToUV);
    Integer AddTextureSource(Integer AIndex, const TPointF& AValue, bool AConvertToUV);
    Integer AddColorSource(Integer AIndex, const TSingleArray& AValue);
    Integer AddColorSource(Integer AIndex, const TAlphaColorF& AValue);

    // Replace a source by one point per three values; a remainder of one or two is ignored.
    void SetPositionSource(const TSingleArray& ASource);
    void SetNormalSource(const TSingleArray& ASource);
    // Every normal transformed as a point by ATransform, then made unit when not zero.
    void SetNormalSource(const TSingleArray& ASource, const TMatrix3D& ATransform);
    void SetBiNormalSource(const TSingleArray& ASource);
    void SetTangentSource(const TSingleArray& ASource);
    // One coordinate from the first two values of every AStride values (AStride >= 2).
    void SetTextureSource(Integer AIndex, const TSingleArray& ASource, bool AConvertToUV, Integer AStride);
    // One colour per four values (R, G, B, A).
    void SetColorSource(Integer AIndex, const TSingleArray& ASource);

    // The same sources read in place from ASource instead of copied: the values must stay
    // unchanged until the cache is cleared or freed (a reader's arrays of a big mesh would be
    // held twice). What a face takes from them is what the Set forms would give; a source list
    // asked for, or added to, first takes the values over.
    void UsePositionSource(std::span<const Single> ASource);
    void UseNormalSource(std::span<const Single> ASource);
    void UseTextureSource(Integer AIndex, std::span<const Single> ASource, bool AConvertToUV, Integer AStride);

    // Null outside 0..31 (texture) and 0..3 (colour).
    TPointFArray* GetTextureSourceArray(Integer AIndex);
    TAlphaColorFArray* GetColorSourceArray(Integer AIndex);

    // ---- faces
    // One vertex from the sources. A position index outside the source raises fmx::Exception
    // "invalid index for vertex position coordinate: %d < %d"; a binormal or tangent index past
    // a non-empty source raises fmx::EArgumentOutOfRangeException; a channel count outside its
    // range raises the same. Missing normals, tangents and texture coordinates set the flags.
    TVertexData GetVertex(const TVertexID& AVertex);
    // Three de-duplicated vertices into AVertices and one triple into AIndices; AIndexOffset+3.
    // Between two ClearMaps calls every call must pass the same vertex list.
    Integer AddTriangle(Integer AIndexOffset, const TTriangleID& ATriangle, TVertexDataArray& AVertices,
        TTriangleIndexArray& AIndices, TVertexOrder AVertexOrder);
    // AddTriangle for each of ATriangles in turn: the same vertices, indices, map entries and
    // errors. Corners that repeat none met lately are made a few triangles ahead of their look-up,
    // so that the table slots they probe are fetched meanwhile.
    Integer AddTriangles(Integer AIndexOffset, std::span<const TTriangleID> ATriangles, TVertexDataArray& AVertices,
        TTriangleIndexArray& AIndices, TVertexOrder AVertexOrder);
    // A fan around the first corner (no convexity test); AIndexOffset + 3 x triangles.
    Integer AddPolygon(Integer AIndexOffset, const TPolygonID& APolygon, TVertexDataArray& AVertices,
        TTriangleIndexArray& AIndices, TVertexOrder AVertexOrder);
    // AddPolygon for each polygon in turn, their corners one after another in ACorners and their
    // corner counts in ASizes: the same vertices, indices, map entries and errors, with the
    // corners made ahead of their look-up as in AddTriangles. Sizes that add up past the corners
    // raise fmx::EArgumentOutOfRangeException before any is added.
    Integer AddPolygons(Integer AIndexOffset, std::span<const TVertexID> ACorners, std::span<const Cardinal> ASizes,
        TVertexDataArray& AVertices, TTriangleIndexArray& AIndices, TVertexOrder AVertexOrder);
    // One vertex per position from source index AIndexOffset on (with normal, texture channel 0
    // and colour channel 0 of the same index, each of which must exist), not de-duplicated;
    // returns the index of the last vertex added, 0 when none.
    Integer AddPoints(Integer AIndexOffset, TVertexDataArray& AVertices, TCardinalList& AIndices);

    // ---- lists
    TPoint3DArray& PositionSource()
    {
        if (FViews) TakeOverViews();
        ForgetCorners();
        return FPositionSource;
    }
    TPoint3DArray& NormalSource()
    {
        if (FViews) TakeOverViews();
        ForgetCorners();
        return FNormalSource;
    }
    TPoint3DArray& BinormalSource()
    {
        ForgetCorners();
        return FBinormalSource;
    }
    TPoint3DArray& TangentSource()
    {
        ForgetCorners();
        return FTangentSource;
    }
    TVertexIndexMap& IndexMap() { return *FIndexMap; }
    TVertexDataArray& Vertices() { return FVertices; }
    TTriangleIndexArray& Indices() { return FIndices; }
    TCardinalList& PointIndices() { return FPointIndices; }
    const TVertexDataArray& Vertices() const { return FVertices; }
    const TTriangleIndexArray& Indices() const { return FIndices; }
    const TCardinalList& PointIndices() const { return FPointIndices; }

    TCacheIndexKind IndexKind = TCacheIndexKind::ikTriangleIndex;
    // The loading layer hands copies of the lists to the mesh instead of their storage.
    bool UseBuffersAsArray = false;
    // Set by readers for what the file supplied; the loading layer computes the rest.
    bool NormalsAvailable = false;
    bool TangentsAvailable = false;
    bool BinormalsAvailable = false; // carried only
    bool TexCoordsAvailable = false;
    bool TexCoordsST = false; // carried only
    // AddTriangle records every corner's position in IndexMap. Readers whose meshes never take
    // the map (it feeds skins and morphs) turn this off: a large STL has millions of corners.
    bool RecordIndexMap = true;

protected:
    // The de-duplicating add: the index of an equal vertex in AVertices, else of the new one
    // (copied in).
    Cardinal AddUniqueVertex(const TVertexData& AVertex, TVertexDataArray& AVertices);
    // GetVertex into AVertex, reusing its lists' storage.
    void FillVertex(const TVertexID& AVertex, TVertexData& AResult);
    // GetVertex and AddUniqueVertex for the corners of AIndices in turn, each of which takes its
    // position, normal and first texture coordinate at its own index v (its tangent too when v <
    // ATangents, else none) and its other indices from ATemplate; AVertexOf[v] takes its vertex.
    // The same vertices, table entries and errors as one corner at a time; corners are made a
    // few ahead of their look-up, so that the table slots they probe are fetched meanwhile. On a
    // raise, ADone says how many of the corners have their vertex (all up to the bad one).
    void AddSharedIndexVertices(std::span<const Cardinal> AIndices, size_t ATangents, const TVertexID& ATemplate,
        Cardinal* AVertexOf, size_t& ADone, TVertexDataArray& AVertices);
    void ResetAvailability();

private:
    bool FDestroyed = false;
    TPoint3DArray FPositionSource;
    TPoint3DArray FNormalSource;
    TPoint3DArray FBinormalSource;
    TPoint3DArray FTangentSource;
    std::array<TPointFArray, MaxVertexTextureChannels> FTextureSources;
    std::array<TAlphaColorFArray, MaxVertexColorChannels> FColorSources;
    // A source read in place (UsePositionSource and its siblings); Data is null when the list
    // of the source holds it.
    struct TSourceView {
        const Single* Data = nullptr;
        size_t Count = 0;  // entries
        size_t Stride = 0; // values per entry
        bool Flip = false; // texture coordinates: v read as 1 - v
    };
    TSourceView FPositionView;
    TSourceView FNormalView;
    std::array<TSourceView, MaxVertexTextureChannels> FTextureViews;
    bool FViews = false; // any of them in use
    // The sources as AddTriangles' corners read them: lists and views alike as views (a list
    // as it holds its values). Only for a cache without binormal and tangent sources, whose
    // corners all take zeros for those and computed tangents.
    struct TRunSources {
        TSourceView Position, Normal;
        std::array<TSourceView, 2> Textures;
    };
    bool GetRunSources(TRunSources& ASources) const;
    // FillHashedVertex through ASources for a corner of at most two texture channels and no
    // colour channel.
    uint32_t FillRunVertex(const TRunSources& ASources, const TVertexID& AVertex, TVertexData& AResult) const;
    // FillRunVertex for a corner it serves, else FillHashedVertex: the same vertex and hash.
    uint32_t FillRunOrHashedVertex(const TRunSources& ASources, const TVertexID& AVertex, TVertexData& AResult);
    // Every viewed source copied into its list (as the Set forms fill it), the views dropped.
    void TakeOverViews();
    // The vertex of AVertex's indices; with AHash also its DedupHash (else 0), taken from the
    // values as they are made: read back from the stored vertex, they would wait on its stores.
    template <bool AViews, bool AHash> uint32_t FillVertexFrom(const TVertexID& AVertex, TVertexData& AResult);
    uint32_t FillHashedVertex(const TVertexID& AVertex, TVertexData& AResult);
    void DropViews();
    size_t PositionCount() const { return FPositionView.Data ? FPositionView.Count : FPositionSource.size(); }
    std::unique_ptr<TVertexIndexMap> FIndexMap;
    std::unordered_map<uint64_t, Cardinal> FVertexMap; // kept for readers, unused here
    // The de-duplication table: open addressing over (hash, vertex index) with linear probing
    // and no removal, so the vertices of one hash are met in the order they were added. It is
    // sized once from the vertices a load is known to make (see SizeForFaces) and on huge
    // pages when large: every probe lands at random in it.
    struct THashSlot {
        uint32_t Hash;
        Cardinal Vertex; // EmptySlot when free
    };
    static constexpr Cardinal EmptySlot = 0xFFFFFFFFu;
    // Unset on growth: a fresh table is filled with free slots (all bits set) in one pass.
    std::vector<THashSlot, fmx::TUnsetBlockAllocator<THashSlot>> FVertexHashes;
    size_t FVertexHashCount = 0;
    size_t FPresize = 0; // the capacity hint, see ReserveOnFirstUse
    // The position source has sized a table once; later tables over the same source (readers
    // that make one mesh per group of a shared source) start small and grow.
    bool FSizedFromPositions = false;
    size_t FExpectedVertices = 0; // what SizeForFaces expected, for the vertex list's first room
    // The capacity Vertices kept when it was last emptied: room no reader asked for since.
    size_t FClearedCapacity = 0;
    void GrowVertexHashes(size_t AVertices);
    // Before the first corner after ClearMaps: the table (and the index map, when recorded)
    // sized for the vertices AVertices is expected to hold, and with room for ALookUps entries
    // (the corners about to be looked up: a first table they outgrow at once is not made).
    void SizeForFaces(const TVertexDataArray& AVertices, size_t ALookUps = 0);
    // Room for ACount more entries without a rehash on the way.
    void EnsureVertexHashRoom(size_t ACount)
    {
        if (2 * (FVertexHashCount + ACount) > FVertexHashes.size()) GrowVertexHashes(FVertexHashCount + ACount);
    }
    // AddTriangles over ACount triangles, whose corners A, B, C each call of ANextCorners() points
    // to in turn (called once per triangle, in order).
    template <class TCorners> Integer AddRun(Integer AIndexOffset, size_t ACount, TCorners&& ANextCorners,
        TVertexDataArray& AVertices, TTriangleIndexArray& AIndices, TVertexOrder AVertexOrder);
    // AddTriangle over corners A, B, C wherever they are held (a polygon's fan needs no copies).
    Integer AddCorners(Integer AIndexOffset, const TVertexID& A, const TVertexID& B, const TVertexID& C,
        TVertexDataArray& AVertices, TTriangleIndexArray& AIndices, TVertexOrder AVertexOrder);
    // ATriple into AIndices and the corners' positions into the index map; AIndexOffset + 3.
    Integer AddTriple(Integer AIndexOffset, const std::array<const TVertexID*, 3>& ACorners,
        const TTriangleIndex& ATriple, TTriangleIndexArray& AIndices);
    // The index of an equal vertex in AVertices, else of AVertex appended; the table has room.
    Cardinal LookUpOrAdd(const TVertexData& AVertex, uint32_t AHash, TVertexDataArray& AVertices);
    // LookUpOrAdd's probe, inline where it is called per corner.
    Cardinal Probe(const TVertexData& AVertex, uint32_t AHash, TVertexDataArray& AVertices);
    // AVertex appended and entered at the free slot ASlot of its probe run (Append inline).
    Cardinal AddAt(const TVertexData& AVertex, uint32_t AHash, size_t ASlot, TVertexDataArray& AVertices);
    Cardinal Append(const TVertexData& AVertex, uint32_t AHash, size_t ASlot, TVertexDataArray& AVertices);
    // Before a vertex is appended to an empty list or one at the 32-bit index limit: the limit
    // raises, an empty list gets room for the expected vertices.
    [[gnu::noinline, gnu::cold]] void MakeVertexRoom(TVertexDataArray& AVertices);
    // The capacity hint is taken when a list gets its first item, not when the cache is made:
    // most loads fill only some of the lists, and a cache is made per load.
    template <class TList> void ReserveOnFirstUse(TList& AList)
    {
        if (AList.capacity() == 0) AList.reserve(FPresize);
    }
    // Appends to a source list and returns the new entry's index.
    template <class TList, class TValue> Integer AppendSource(TList& AList, const TValue& AValue)
    {
        ReserveOnFirstUse(AList);
        AList.push_back(AValue);
        return static_cast<Integer>(AList.size() - 1);
    }
    // Corners met lately, by their source indices, with the vertex each one gave: a corner
    // that repeats them (a file that shares its vertices between faces gives most corners so)
    // gives that vertex again without being made, hashed and looked up. The same sources, the
    // same vertex list unchanged in between, and the vertex it gave was the first equal one
    // then and still is. Any change of a source (or a hand on one of its lists), of the
    // de-duplication table or of the list's length forgets them all.
    struct TCornerMemo {
        Integer Position, Normal, Binormal, Tangent, SmoothGroup;
        std::array<Integer, 2> Textures; // the first Count of them
        Integer Color;
        int8_t TextureCount, ColorCount;
        uint32_t Generation; // valid when FMemoGeneration
        Cardinal Vertex;
    };
    std::vector<TCornerMemo> FMemo; // up to 1024 slots, fewer for a small capacity hint
    uint32_t FMemoGeneration = 1;
    const TVertexDataArray* FMemoList = nullptr;
    size_t FMemoListSize = 0;
    // Few repeats among the first corners (every corner its own indices): no memo after them.
    uint32_t FMemoLookUps = 0, FMemoHits = 0;
    bool FMemoOff = false;
    void ForgetCorners()
    {
        if (++FMemoGeneration == 0) { // wrapped: old entries could pass as new
            FMemo.clear();
            FMemoGeneration = 1;
        }
    }
    // The memo's slot for AVertex, or null when such a corner is not kept.
    TCornerMemo* MemoSlot(const TVertexID& AVertex);
    // AddTriangle's corners under construction: most corners repeat a vertex already made, so
    // they are looked up without a fresh vertex each.
    std::array<TVertexData, 3> FScratch;
    // AddTriangles' corners made ahead of their look-up, with their hashes (made on first use).
    std::vector<TVertexData> FAhead;
    std::vector<uint32_t> FAheadHashes;
    TVertexDataArray FVertices;
    TTriangleIndexArray FIndices;
    TCardinalList FPointIndices;
};

// ---- text scanners: tokens end at any character with code 1..32. Every reader passes 32 as
// ACapacityStep.

// "." or "," in a token sets the decimal separator for it and every later token ("." before
// the first); each token is read by fmx::ParseFloatToken. Never raises.
TSingleArray ParseFloatArray(std::string_view AText, Integer ACapacityStep);
std::vector<std::string> ParseStringArray(std::string_view AText, Integer ACapacityStep);
// A token holding "." or "," raises fmx::Exception "unexpected value in integer array string -
// "%s" in "%s" found"; other non-integers raise fmx::EConvertError.
TIntegerArray ParseIntArray(std::string_view AText, Integer ACapacityStep);

} // namespace vantrel
