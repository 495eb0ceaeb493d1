#pragma once
// Mesh definitions: transform nodes that carry one mesh's geometry (an interleaved vertex
// buffer, a 16- or 32-bit index buffer, the face orientation, a material reference, instances,
// the input-to-final vertex index map, a cached bounding box and, for a static mesh, its GPU
// buffers). TMeshDef adds sub-meshes (its children), the ray-cast octree and the geometry
// operations (mesh_ops.cpp).
//
// Everything that comes from a file is checked before it is used: counts against the data that
// holds them, and indices against the vertex count before any geometry operation or upload.

#include "lib/defs/mesh_types.h"
#include "lib/defs/transform_def.h"

#include "framework/math/math3d.h"
#include "framework/scene3d/mesh_data.h"
#include "lib/context/context_types.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

using fmx::TBoundingBox;

class TMaterialDef;
class TMaterialRefDef;
class TMeshBufferObject;

// A list of one point per vertex or triangle of a mesh: on huge pages when large, as the
// mesh's buffers, since its page faults cost more than filling it.
using TLargePoint3DArray = std::vector<TPoint3D, fmx::TLargeBlockAllocator<TPoint3D>>;
struct TBVHGeometry;
struct TMeshPostToken;

class TCustomMeshDef : public TTransformDef
{
    VANTREL_DEF_CLASS(TCustomMeshDef, TTransformDef)
public:
    explicit TCustomMeshDef(TCustomDef* AOwner);
    ~TCustomMeshDef() override;

    TVertexFormats VertexFormat() const { return FVertexFormat; }
    void SetVertexFormat(TVertexFormats AValue) { FVertexFormat = AValue; }
    fmx::TIndexFormat IndexFormat() const { return FIndexFormat; }
    TFaceOrientation FaceOrientation() const { return FFaceOrientation; }
    void SetFaceOrientation(TFaceOrientation AValue) { FFaceOrientation = AValue; }
    bool IsStatic() const { return FIsStatic; }
    virtual void SetIsStatic(bool AValue);
    bool BuffersLinked() const { return FBuffersLinked; }
    // Owned; null until the mesh is static and its posted creation has run.
    TMeshBufferObject* BufferObject() const { return FBufferObject.get(); }
    // Owned unless BuffersLinked; null until created.
    virtual fmx::TVertexBuffer* VertexSource() const { return FVertexSource; }
    virtual fmx::TIndexBuffer* IndexSource() const { return FIndexSource; }
    // Never null. Meshes made as copies of one decoded mesh share its map: changes go through
    // EditVertexIndexMap, which gives this mesh a map of its own first.
    const TVertexIndexMap* VertexIndexMap() const { return FVertexIndexMap.get(); }
    TVertexIndexMap* EditVertexIndexMap();
    // This mesh's map becomes AMesh's, shared until either is changed.
    void ShareVertexIndexMap(const TCustomMeshDef& AMesh);
    // The material reference object, owned; null without one.
    TMaterialRefDef* Material() const { return FMaterial.get(); }
    // Frees the current reference object and takes AValue.
    virtual void SetMaterial(std::unique_ptr<TMaterialRefDef> AValue);
    // The list is made on first change: few meshes have instances.
    const std::vector<std::unique_ptr<TMeshInstanceDef>>& Instances() const;
    std::vector<std::unique_ptr<TMeshInstanceDef>>& Instances();
    // One per triangle.
    TLargePoint3DArray& FaceNormals() { return FFaceNormals; }
    const TLargePoint3DArray& FaceNormals() const { return FFaceNormals; }
    bool BoundingBoxUpdateNeeded() const { return FBoundingBoxUpdateNeeded; }

    // ---- buffers
    // Vertex, Normal, BiNormal, Tangent, then TexCoord0.. and ColorF0.. for the channels the
    // vertex carries (at most four each). Nothing for none.
    void SetVertexFormatByVertexData(const TVertexData* AVertex);
    void CreateVertexSource(TVertexFormats AFormat);
    void CreateIndexSource(fmx::TIndexFormat AFormat);
    // Copies of the given buffers in their own format; null gives an empty buffer.
    virtual void SetVertices(const fmx::TVertexBuffer* AVertices);
    virtual void SetIndices(const fmx::TIndexBuffer* AIndices);
    // Elements AIndex .. AIndex+ACount-1 of the array; a range outside the array raises
    // EArgumentOutOfRangeException before anything changes (an empty array only frees).
    virtual void AddVertices(std::span<const TVertexData> AVertices, Int64 AIndex, Int64 ACount);
    virtual void AppendVertices(std::span<const TVertexData> AVertices, Int64 AIndex, Int64 ACount);
    // AOffset is not applied to plain indices (only to triangle corners). A value above 65535
    // widens a 16-bit index buffer (and IndexFormat) to 32 bits.
    virtual void AddIndices(std::span<const Cardinal> AIndices, Int64 AIndex, Int64 ACount, Cardinal AOffset);
    virtual void AddIndices(std::span<const TTriangleIndex> ATriangles, Int64 AIndex, Int64 ACount, Cardinal AOffset);
    virtual void AppendIndices(std::span<const Cardinal> AIndices, Int64 AIndex, Int64 ACount, Cardinal AOffset);
    virtual void AppendIndices(
        std::span<const TTriangleIndex> ATriangles, Int64 AIndex, Int64 ACount, Cardinal AOffset);
    // Takes finished buffers as they are, without a copy (null leaves that buffer); the
    // mesh's formats follow them. For readers that write a large mesh's buffers directly.
    void AdoptBuffers(std::unique_ptr<fmx::TVertexBuffer> AVertices, std::unique_ptr<fmx::TIndexBuffer> AIndices);
    virtual std::vector<TPoint3D> GetVertexPositions() const;
    // AOffset 0: the map becomes a copy of AMap. Otherwise every entry is added with AOffset
    // added to its values; a key already present raises EListError.
    virtual void AddVertexIndexMap(const TVertexIndexMap& AMap, Cardinal AOffset);
    virtual void AppendVertexIndexMap(const TVertexIndexMap& AMap, Cardinal AOffset);
    // As AddVertexIndexMap with offset 0, taking AMap's storage instead of a copy (a reader's
    // map of a big mesh holds an entry per file vertex); AMap is left empty.
    void TakeVertexIndexMap(TVertexIndexMap&& AMap);
    // Transform := Transform x AMatrix; the vertices stay.
    virtual void ApplyTransformation(const TMatrix3D& AMatrix);
    // Sets the reference's Id and target, creating the reference object when there is none;
    // nothing for null.
    virtual void SetMaterialReference(TMaterialDef* AMaterial);

    // Raises fmx::ERangeError naming the mesh, the position and the value when an index is not
    // below the vertex count (no vertex buffer: count 0).
    void CheckIndices() const;

    // ---- bounding box (positions times Transform; all zero without vertices)
    virtual void BoundingBoxChanged();
    virtual TBoundingBox GetBoundingBox() const;

    // ---- GPU buffers, created, refreshed and released on the main thread. Posted work holds
    // a liveness token: it does nothing once the mesh is gone.
    void RefreshMeshBuffer(bool ASync);
    void UpdateMeshBuffer();
    // Shares ABufferObject's GPU buffers and the given CPU buffers (not owned); the mesh's own
    // buffers are freed. The mesh is static afterwards.
    void LinkMeshBuffer(TMeshBufferObject* ABufferObject, fmx::TVertexBuffer* AVertices, fmx::TIndexBuffer* AIndices);
    void UnlinkMeshBuffer();

    Int64 GetSize() const override;
    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;

protected:
    // Replaces the vertex (index) buffer with an owned one; linked buffers are copied into
    // owned ones first, so that the other buffer stays whole.
    void ReplaceVertexSource(std::unique_ptr<fmx::TVertexBuffer> ABuffer);
    void ReplaceIndexSource(std::unique_ptr<fmx::TIndexBuffer> ABuffer);
    void MakeBuffersOwn();
    // Posts a closure that runs with this mesh only while the mesh is alive.
    void PostToMainThread(std::function<void(TCustomMeshDef&)> AProc);
    TMeshPostToken* PostToken();
    void PostBufferObjectCreation(TVantrelPrimitivesKind AKind);
    void ReadVertices(const fmx::TJSONObject* AValue, Integer ACount);
    void ReadIndices(const fmx::TJSONObject* AValue, Integer ACount);

    TVertexFormats FVertexFormat;
    fmx::TIndexFormat FIndexFormat = fmx::TIndexFormat::UInt32;
    TFaceOrientation FFaceOrientation = TFaceOrientation::FrontFace;
    bool FIsStatic = false;
    bool FBuffersLinked = false;
    std::unique_ptr<TMeshBufferObject> FBufferObject;
    mutable bool FBoundingBoxUpdateNeeded = false;
    mutable TBoundingBox FBoundingBox;
    TLargePoint3DArray FFaceNormals;
    fmx::TVertexBuffer* FVertexSource = nullptr; // FOwnedVertices, or linked (not owned)
    fmx::TIndexBuffer* FIndexSource = nullptr;   // FOwnedIndices, or linked (not owned)
    std::unique_ptr<fmx::TVertexBuffer> FOwnedVertices;
    std::unique_ptr<fmx::TIndexBuffer> FOwnedIndices;
    std::shared_ptr<TVertexIndexMap> FVertexIndexMap; // changed only when not shared
    std::unique_ptr<TMaterialRefDef> FMaterial;
    std::unique_ptr<std::vector<std::unique_ptr<TMeshInstanceDef>>> FInstances;
    // Made by the first posting: a mesh that never reaches the main thread needs none.
    std::shared_ptr<TMeshPostToken> FPostToken;
};

class TMeshDef : public TCustomMeshDef
{
    VANTREL_DEF_CLASS(TMeshDef, TCustomMeshDef)
public:
    explicit TMeshDef(TCustomDef* AOwner);
    ~TMeshDef() override;

    TModelDef* Model() const { return GetModel(); }
    // The sub-meshes are the node's children.
    const TTransformDefList* Meshes() const { return Children(); }
    // Owned; null until acquired.
    TBVHGeometry* BVH() const { return FBVH.get(); }
    bool RenderByVertexGroups() const { return FRenderByVertexGroups; }
    void SetRenderByVertexGroups(bool AValue) { FRenderByVertexGroups = AValue; }

    void AddMesh(std::unique_ptr<TMeshDef> AMesh) override;
    virtual void RemoveMesh(TMeshDef* AMesh);
    // A found node of another class: with AThrowException the plain exception
    // "transform with id "%s" found, but not a mesh node", else null.
    virtual TMeshDef* FindMeshById(std::string_view AName, bool AThrowException);
    void SetIsStatic(bool AValue) override;

    // ---- geometry operations (mesh_ops.cpp)
    virtual void ApplyToMeshData(fmx::TMeshData* AData);
    virtual void ApplyFromMeshData(fmx::TMeshData* AData);
    virtual void ApplyToMeshDef(TMeshDef* ADef, TCopyVertexOptions AOptions);
    // Spherical texture coordinates around the centre of the box.
    virtual void CalcTextureCoordinates();
    virtual void CalcTextureCoordinates(Integer AStartIdx, Integer AStopIdx);
    virtual void CalcTextureCoordinates(
        fmx::TVertexBuffer* AVertexBuffer, const TBoundingBox& ABoundingBox, Integer AStartIdx, Integer AStopIdx);
    virtual void CalcFaceNormals(bool PropagateFaceNormalsToVertices, bool ASubMeshes);
    virtual void CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, Single WeldEpsilon, bool ASubMeshes);
    static void CalcTangentBinormals(fmx::TVertexBuffer* AVertexBuffer, fmx::TIndexBuffer* AIndexBuffer);
    virtual void CalcTangentBinormals(bool ASubMeshes);
    virtual void CalcTangentBinormals(fmx::TMeshData* AData);
    // This mesh's box united with its sub-meshes' boxes; meshes without vertices do not count
    // (so a flat box keeps its extent). All zero when no mesh has vertices.
    virtual TBoundingBox GetCombinedBoundingBox() const;
    virtual void AcquireBVH();
    virtual void UpdateBVH();
    virtual void ReleaseBVH();
    virtual bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TMatrix3D& AMeshMatrix,
        const TMatrix3D& AAbsoluteMatrix, TPoint3D& AIntersection, TPoint3D& ANormal);
    virtual void AddPolygon(const TPolygon& APoly);
    virtual void AddPolygon(const T3DPolygon& APoly);
    virtual void AddPolygon(const TPolygon& APoly, const TPolygon& ATexCoords, const T3DPolygon& ANormals);
    virtual void AddPolygon(const T3DPolygon& APoly, const TPolygon& ATexCoords, const T3DPolygon& ANormals);
    // Bakes Transform x ATransform into the vertices (AModfiyVertices) or only into Transform.
    // Positions move as points; normals, tangents and binormals as directions, kept unit.
    virtual void ApplyTransformationMatrixToVertices(const TMatrix3D& ATransform, bool AModfiyVertices);
    virtual void MoveVerticesToPivot();

    static TPoint3D GetNormalVectorFromPoints(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C);

    Int64 GetSize() const override;
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;

protected:
    void UpdateRenderByVertexGroups();
    bool CombinedBoundingBox(TBoundingBox& ABox) const;
    void ReleaseOwnBVH();

    std::unique_ptr<TBVHGeometry> FBVH;
    bool FRenderByVertexGroups = false;

private:
    // What the last UpdateRenderByVertexGroups saw: how many children it scanned, the last of
    // them (not owned) and whether a vertex group was among them.
    size_t FScannedChildren = 0;
    const TTransformDef* FLastScanned = nullptr;
    bool FScannedGroup = false;
};

// The definition's vertex-format set as the platform's mesh data takes it, and back.
fmx::TVertexFormats ToPlatformVertexFormats(TVertexFormats AFormat);
TVertexFormats FromPlatformVertexFormats(fmx::TVertexFormats AFormat);

// Copies of a buffer in its own format and length.
std::unique_ptr<fmx::TVertexBuffer> CopyVertexBuffer(const fmx::TVertexBuffer& ABuffer);
std::unique_ptr<fmx::TIndexBuffer> CopyIndexBuffer(const fmx::TIndexBuffer& ABuffer);

} // namespace vantrel
