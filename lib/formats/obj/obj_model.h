#pragma once
// The OBJ model definition with its group segments and vertex cache, and the MTL material
// library reader that it runs for "mtllib".

#include "lib/defs/model_def.h"
#include "lib/defs/vertex_cache.h"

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

// The faces of a segment: corners of all polygons end to end, and where each polygon starts.
struct TOBJPolygonIDList {
    std::vector<TOBJVertexID> Corners;
    std::vector<uint32_t> Starts;
    size_t Count() const { return Starts.size(); }
    void Clear()
    {
        Corners = {};
        Starts = {};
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
    void AddPolygon(const TOBJVertexID* ACorners, size_t ACount);
    // The mesh of this segment and its children under AParent.
    TMeshDef* GetMesh(TMeshDef* AParent, TOBJCache* ACache);

private:
    // The mesh's buffers straight from the corners (ATriangles fan triangles), then the
    // missing data computed; the faces are released.
    void FillMesh(TMeshDef* AMesh, TOBJCache* ACache, uint64_t ATriangles);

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
