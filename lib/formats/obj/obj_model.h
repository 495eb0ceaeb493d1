#pragma once
// The OBJ model definition with its group segments and vertex cache, and the MTL material
// library reader that it runs for "mtllib".

#include "lib/defs/model_def.h"
#include "lib/defs/vertex_cache.h"

#include "framework/core/large_block.h"

#include <algorithm>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fmx { class TStream; class TTextCursor; }

namespace vantrel {

class TMaterialDef;

// Source indices of one face corner, 0-based; -1: the corner gives none.
struct TOBJVertexID {
    Integer Position = 0;
    Integer Normal = -1;
    Integer UVCoords = -1;
    Integer SmoothGroup = 0;
    void Clear() { *this = TOBJVertexID{0, 0, 0, 0}; }
};

// A face corner as the faces keep it until the meshes are built (its smoothing group is
// always 0).
struct TOBJCorner {
    Integer Position;
    Integer Normal;
    Integer UVCoords;
    TOBJVertexID ToVertexID() const { return TOBJVertexID{Position, Normal, UVCoords, 0}; }
};

// Items appended in blocks that never move, so that a list of millions grows without copying
// what it holds; blocks start small (a segment of one face costs little) and grow to large
// blocks on huge pages.
template <class T> class TOBJBlockList {
public:
    TOBJBlockList() = default;
    TOBJBlockList(const TOBJBlockList&) = delete;
    TOBJBlockList& operator=(const TOBJBlockList&) = delete;
    ~TOBJBlockList() { Clear(); }

    size_t Size() const { return FSize; }
    void Add(const T& AItem)
    {
        if (FUsed == FCapacity)
            NewBlock();
        FBlocks.back()[FUsed++] = AItem;
        ++FSize;
    }
    void Clear()
    {
        for (T* b : FBlocks)
            fmx::FreeLargeBlock(b);
        FBlocks = {};
        FSizes = {};
        FUsed = FCapacity = FSize = 0;
    }

    // Reads the items in order.
    class TCursor {
    public:
        explicit TCursor(const TOBJBlockList& AList) : FList(AList) {}
        const T& Next()
        {
            while (FIndex == FList.BlockSize(FBlock)) {
                ++FBlock;
                FIndex = 0;
            }
            return FList.FBlocks[FBlock][FIndex++];
        }

    private:
        const TOBJBlockList& FList;
        size_t FBlock = 0;
        size_t FIndex = 0;
    };

private:
    static constexpr size_t FirstBlock = 256;
    static constexpr size_t LargestBlock = (size_t(8) << 20) / sizeof(T);

    size_t BlockSize(size_t ABlock) const { return ABlock + 1 == FBlocks.size() ? FUsed : FSizes[ABlock]; }
    void NewBlock()
    {
        const size_t n = FCapacity == 0 ? FirstBlock : std::min(2 * FCapacity, LargestBlock);
        FBlocks.reserve(FBlocks.size() + 1);
        FSizes.reserve(FSizes.size() + 1);
        T* block = static_cast<T*>(fmx::AllocateLargeBlock(n * sizeof(T)));
        if (!FBlocks.empty())
            FSizes.back() = FUsed;
        FBlocks.push_back(block);
        FSizes.push_back(n);
        FUsed = 0;
        FCapacity = n;
    }

    std::vector<T*> FBlocks;
    std::vector<size_t> FSizes; // items in each full block
    size_t FUsed = 0;           // items in the last block
    size_t FCapacity = 0;       // room of the last block
    size_t FSize = 0;
};

// The faces of a segment: the corners of all polygons end to end and each polygon's corner
// count.
struct TOBJPolygonIDList {
    TOBJBlockList<TOBJCorner> Corners;
    TOBJBlockList<uint32_t> Sizes;
    uint64_t Triangles = 0;       // of the polygons of three corners or more
    bool HasFirst = false;        // a polygon of three corners or more exists
    TOBJCorner First{0, -1, -1};  // its first corner
    size_t Count() const { return Sizes.Size(); }
    void Clear()
    {
        Corners.Clear();
        Sizes.Clear();
        Triangles = 0;
        HasFirst = false;
    }
};

class TOBJCache : public TVertexCache {
public:
    explicit TOBJCache(Cardinal ADefaultCapacity);
    // Segments attach their materials themselves.
    TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef*) override { return nullptr; }
    TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef*, TMaterialDef*) override { return nullptr; }

    // A fan of triangles (0, i + 1, i) over the ACount corners, three new vertices each (corners
    // are not shared); returns AIndexOffset + 3 per triangle.
    Integer AddPolygon(Integer AIndexOffset, const TOBJVertexID* ACorners, size_t ACount, TVertexDataArray& AVertices,
                       TTriangleIndexArray& AIndices);
    TVertexData GetVertex(const TOBJVertexID& AVertex);
};

// One node of the group tree; frees its children.
class TOBJSegment {
public:
    TOBJSegment(TOBJSegment* AParent, std::string AName);

    const std::string& Name() const { return FName; }
    TOBJSegment* Parent() const { return FParent; }
    const std::vector<std::unique_ptr<TOBJSegment>>& Segments() const { return FSegments; }
    TOBJPolygonIDList& FaceVertices() { return FFaceVertices; }
    TMaterialDef* Material() const { return FMaterial; }
    void SetMaterial(TMaterialDef* AValue) { FMaterial = AValue; }

    // This segment or the first depth-first descendant of that name, ignoring case.
    TOBJSegment* FindSegmentByName(std::string_view AName);
    // A new child segment, owned by this one.
    TOBJSegment* AddSegment(std::string AName);
    void AddPolygon(const TOBJCorner* ACorners, size_t ACount);
    // The mesh of this segment and its children under AParent.
    TMeshDef* GetMesh(TMeshDef* AParent, TOBJCache* ACache);

private:
    // The mesh's buffers straight from the corners (ATriangles fan triangles), then the
    // missing data computed; the faces are released.
    void FillMesh(TMeshDef* AMesh, TOBJCache* ACache);

    std::string FName;
    TOBJSegment* FParent;
    std::vector<std::unique_ptr<TOBJSegment>> FSegments;
    TMaterialDef* FMaterial = nullptr; // not owned
    TOBJPolygonIDList FFaceVertices;
};

class TOBJModel : public TModelDef {
public:
    TOBJModel(TMeshDef* AOwner, fmx::TObject* APackage);
    ~TOBJModel() override;

    virtual void LoadFromFile(const std::string& AFileName);
    // Reads the OBJ text; APath becomes the Filename against which libraries and textures
    // are found.
    virtual void LoadFromStream(fmx::TStream* AStream, const std::string& APath);
    // The same from bytes already in memory.
    void LoadFromText(std::string ABytes, const std::string& APath);

    TMaterialDef* DefaultMaterial() const { return FDefaultMaterial; }
    Int64 SmoothGroup() const { return FSmoothGroup; }

    // Reads the library at APath (or with its extension replaced by ".mtl") when it is a
    // regular file; nothing otherwise.
    void LoadMaterialLibrary(const std::string& APath);
    void ReadMaterialLibrary(std::string_view AText, const std::string& AName);

private:
    class TReader;
    friend class TReader;

    Int64 FSmoothGroup = 0;
    TOBJSegment* FMainSegment = nullptr;
    TOBJSegment* FCurrentSegment = nullptr;
    Integer FSegmentCounter = 1;
    std::string FCurrentName;
    TMaterialDef* FCurrentMaterial = nullptr;
    TMaterialDef* FDefaultMaterial = nullptr;
};

// Every character outside A-Z, a-z, 0-9 and "_" becomes "_".
std::string SanitizeName(std::string_view AName);

} // namespace vantrel
