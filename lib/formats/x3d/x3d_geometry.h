#pragma once
// X3D geometry: the face and triangle sets with their coordinate, normal, colour and texture
// coordinate children, which fill the shape's vertex cache, and the primitives box, sphere and
// plane, which are kept but give no vertices.

#include "lib/formats/x3d/x3d_node.h"

#include <array>
#include <vector>

namespace vantrel {

class TVantrelX3DShape;

class TVantrelX3DGeometricProperty : public TVantrelX3DDefinition
{
public:
    using TVantrelX3DDefinition::TVantrelX3DDefinition;
    // Only geometry hands its properties to the cache: one met elsewhere adds nothing, so it
    // cannot shift the sources of the next shape.
    TCustomDef* ToDefinition(TX3DCache&, TCustomDef*) override { return nullptr; }
    virtual void AddToCache(TX3DCache&) const { }
};

class TVantrelX3DCustomCoordinate : public TVantrelX3DGeometricProperty
{
public:
    using TVantrelX3DGeometricProperty::TVantrelX3DGeometricProperty;
};

class TVantrelX3DCoordinate : public TVantrelX3DCustomCoordinate
{
public:
    using TVantrelX3DCustomCoordinate::TVantrelX3DCustomCoordinate;
    const TPoint3DArray& Points() const { return FPoints; }
    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;
    bool TakesNumberList(const TX3DName& AName) const override { return AName == "point"; }
    void AddToCache(TX3DCache& ACache) const override;
    // The nearest shape above, or null.
    TVantrelX3DShape* GetShapeNode() const;

private:
    TPoint3DArray FPoints;
};

class TVantrelX3DTextureCoordinate : public TVantrelX3DCustomCoordinate
{
public:
    using TVantrelX3DCustomCoordinate::TVantrelX3DCustomCoordinate;
    const TPointFArray& Points() const { return FPoints; }
    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;
    bool TakesNumberList(const TX3DName& AName) const override { return AName == "point"; }
    void AddToCache(TX3DCache& ACache) const override;

private:
    TPointFArray FPoints;
};

class TVantrelX3DNormal : public TVantrelX3DGeometricProperty
{
public:
    using TVantrelX3DGeometricProperty::TVantrelX3DGeometricProperty;
    const TPoint3DArray& Vector() const { return FVector; }
    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;
    bool TakesNumberList(const TX3DName& AName) const override { return AName == "vector"; }
    void AddToCache(TX3DCache& ACache) const override;

private:
    TPoint3DArray FVector;
};

class TVantrelX3DColor : public TVantrelX3DGeometricProperty
{
public:
    using TVantrelX3DGeometricProperty::TVantrelX3DGeometricProperty;
    const TAlphaColorFArray& Color() const { return FColor; }
    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;
    bool TakesNumberList(const TX3DName& AName) const override { return AName == "color"; }
    void AddToCache(TX3DCache& ACache) const override;

private:
    TAlphaColorFArray FColor;
};

class TVantrelX3DGeometry : public TVantrelX3DNode
{
public:
    using TVantrelX3DNode::TVantrelX3DNode;
    bool Solid() const;
    bool CCW() const;
};

// One corner of a geometry's own triangle list.
struct TX3DVertexData {
    Integer OriginalIndex = -1;
    Integer RenderIndex = -1;
    TPoint3D Coord{0, 0, 0};
    TPoint3D Normal{0, 0, 0};
    TPointF TexCoord0{0, 0}, TexCoord1{0, 0}, TexCoord2{0, 0}, TexCoord3{0, 0};
    TAlphaColorF Color0, Color1, Color2, Color3;
    TPoint3D Binormal{0, 0, 0};
    TPoint3D Tangent{0, 0, 0};
};
using TX3DVertexTriangle = std::array<TX3DVertexData, 3>;
using TX3DVertexTriangleArray = std::vector<TX3DVertexTriangle>;
using TX3DVertexDataArray = std::vector<TX3DVertexData>;

class TVantrelX3DComposedGeometry : public TVantrelX3DGeometry
{
public:
    using TVantrelX3DGeometry::TVantrelX3DGeometry;
    // A triangle list of the geometry's own, apart from the vertex cache (the conversion does
    // not fill it).
    const TX3DVertexTriangleArray& Triangles() const { return FTriangles; }
    void SetTriangles(TX3DVertexTriangleArray AValue) { FTriangles = std::move(AValue); }
    // Corners in the order 2, 1, 0 of each triangle: the first corner of each original index
    // becomes a vertex, every corner gives the render index of its original index. A corner
    // without an original index (-1) raises the reader's error.
    void GetVertexData(TX3DVertexDataArray& AVertices, TIntegerArray& AIndices) const;
    TPoint3DArray GetCoords() const;
    TX3DVertexDataArray GetVertices() const;
    // The first direct child of exactly that element name (the properties' USE followed).
    const TVantrelX3DCoordinate* Coordinate() const;
    const TVantrelX3DNormal* Normal() const;
    const TVantrelX3DColor* Color() const;
    const TVantrelX3DTextureCoordinate* TextureCoordinate() const;
    // The hook a geometry of its own making would fill its triangles in; no kind here has
    // one, so it raises EInvalidOperation.
    virtual void Generate();

private:
    TX3DVertexTriangleArray FTriangles;
};

class TVantrelX3DIndexedFaceSet : public TVantrelX3DComposedGeometry
{
public:
    using TVantrelX3DComposedGeometry::TVantrelX3DComposedGeometry;
    TFaceIndexArray CoordIndex() const { return FCoordIndex.Faces(); }
    TFaceIndexArray TexCoordIndex() const { return FTexCoordIndex.Faces(); }
    Single CreaseAngle() const;
    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;
    bool TakesNumberList(const TX3DName& AName) const override
    {
        return AName == "coordindex" || AName == "texcoordindex";
    }
    // ADef is the shape's mesh.
    TCustomDef* ToDefinition(TX3DCache& ACache, TCustomDef* ADef) override;

private:
    TX3DFaceList FTexCoordIndex;
    TX3DFaceList FCoordIndex;
};

class TVantrelX3DIndexedTriangleSet : public TVantrelX3DComposedGeometry
{
public:
    using TVantrelX3DComposedGeometry::TVantrelX3DComposedGeometry;
    TFaceIndexArray Index() const { return FIndex.Faces(); }
    bool NormalPerVertex() const;
    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;
    bool TakesNumberList(const TX3DName& AName) const override { return AName == "index"; }
    TCustomDef* ToDefinition(TX3DCache& ACache, TCustomDef* ADef) override;

private:
    TX3DFaceList FIndex;
};

class TVantrelX3DSpatialGeometry : public TVantrelX3DGeometry
{
public:
    using TVantrelX3DGeometry::TVantrelX3DGeometry;
};

class TVantrelX3DBox : public TVantrelX3DSpatialGeometry
{
public:
    using TVantrelX3DSpatialGeometry::TVantrelX3DSpatialGeometry;
    const TPoint3D& Size() const { return FSize; }
    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;

private:
    TPoint3D FSize{0, 0, 0};
};

class TVantrelX3DSphere : public TVantrelX3DSpatialGeometry
{
public:
    using TVantrelX3DSpatialGeometry::TVantrelX3DSpatialGeometry;
    Single Radius() const;
    TPoint Subdivision() const;
};

class TVantrelX3DPlane : public TVantrelX3DSpatialGeometry
{
public:
    using TVantrelX3DSpatialGeometry::TVantrelX3DSpatialGeometry;
    const TPoint3D& Center() const { return FCenter; }
    const TPoint& Subdivision() const { return FSubdivision; }
    const TPointF& Size() const { return FSize; }
    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;

private:
    TPoint3D FCenter{0, 0, 0};
    TPoint FSubdivision{0, 0};
    TPointF FSize{0, 0};
};

} // namespace vantrel
