#include "lib/formats/x3d/x3d_geometry.h"

#include "framework/core/sysutils.h"
#include "lib/defs/mesh_def.h"
#include "lib/formats/reader_front_end.h"
#include "lib/formats/x3d/x3d_shape.h"

#include <algorithm>
#include <span>
#include <unordered_map>

namespace vantrel {

namespace {

TMeshDef* MeshOf(TCustomDef* ADef, const char* AWho)
{
    auto* mesh = dynamic_cast<TMeshDef*>(ADef);
    if (!mesh) ThrowReaderError(std::string(AWho) + ": geometry outside a shape");
    return mesh;
}

bool GeometryBoolAttr(const TQd_XmlElement& AElement, const char* AName, bool ADefault)
{
    if (!AElement.findAttribute(AName)) return ADefault;
    return X3DBool(AElement.attribute_raw(AName), AName);
}

// A property child of exactly that name, standing for its USE target when that is of its kind.
template <class T> const T* PropertyChild(const TQd_XmlElement& AOwner, const char* AName)
{
    auto* child = dynamic_cast<T*>(AOwner.find(AName));
    if (!child) return nullptr;
    auto* target = dynamic_cast<T*>(child->Target());
    return target ? target : child;
}

// Room for ACount more values in a cache source, so that a million points added one by one
// are not copied at every growth; the room still at least doubles, as the list's own growth.
template <class L> void MakeRoom(L* AList, size_t ACount)
{
    if (AList && AList->capacity() - AList->size() < ACount) {
        AList->reserve(std::max(AList->size() + ACount, 2 * AList->capacity()));
        AdviseRoom(*AList);
    }
}

// A list of points as the floats they are made of.
template <class P> std::span<const Single> FloatsOf(const std::vector<P>& AList)
{
    static_assert(sizeof(P) % sizeof(Single) == 0 && alignof(P) == alignof(Single));
    return {reinterpret_cast<const Single*>(AList.data()), AList.size() * (sizeof(P) / sizeof(Single))};
}

// The properties' lists to the cache of a geometry; returns the positions it then holds. A shape
// empties the cache before its geometry, and then the cache reads the coordinates, normals and
// texture coordinates where the nodes hold them: a big scene's lists are not held twice. The
// nodes outlive the shape's use of the cache, which is cleared after it.
size_t AddSources(TX3DCache& ACache, const TVantrelX3DCoordinate* ACoord, const TVantrelX3DNormal* ANormal,
    const TVantrelX3DTextureCoordinate* ATex, const TVantrelX3DColor* AColor)
{
    if (!ACache.PositionSource().empty() || !ACache.NormalSource().empty() ||
        !ACache.GetTextureSourceArray(0)->empty()) {
        for (const TVantrelX3DGeometricProperty* p : {static_cast<const TVantrelX3DGeometricProperty*>(ACoord),
                 static_cast<const TVantrelX3DGeometricProperty*>(ANormal),
                 static_cast<const TVantrelX3DGeometricProperty*>(ATex),
                 static_cast<const TVantrelX3DGeometricProperty*>(AColor)})
            if (p) p->AddToCache(ACache);
        return ACache.PositionSource().size();
    }
    if (AColor) AColor->AddToCache(ACache); // colours are no view: they come first, as a list
    if (ACoord && !ACoord->Points().empty()) ACache.UsePositionSource(FloatsOf(ACoord->Points()));
    if (ANormal && !ANormal->Vector().empty()) ACache.UseNormalSource(FloatsOf(ANormal->Vector()));
    if (ATex && !ATex->Points().empty()) ACache.UseTextureSource(0, FloatsOf(ATex->Points()), false, 2);
    return ACoord ? ACoord->Points().size() : 0;
}

} // namespace

// ---- properties

void TVantrelX3DCoordinate::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DCustomCoordinate::LoadFromAttribute(AAttr);
    if (TX3DName(AAttr) == "point") FPoints = X3DPoint3DArray(X3DText(AAttr), X3DTextRelease(AAttr));
}

void TVantrelX3DCoordinate::AddToCache(TX3DCache& ACache) const
{
    // The list in one copy (what adding the points one by one gives).
    TPoint3DArray& positions = ACache.PositionSource();
    MakeRoom(&positions, FPoints.size());
    positions.insert(positions.end(), FPoints.begin(), FPoints.end());
}

TVantrelX3DShape* TVantrelX3DCoordinate::GetShapeNode() const
{
    for (TQd_XmlNode* p = parent(); p; p = p->parent())
        if (auto* shape = dynamic_cast<TVantrelX3DShape*>(p)) return shape;
    return nullptr;
}

void TVantrelX3DTextureCoordinate::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DCustomCoordinate::LoadFromAttribute(AAttr);
    if (TX3DName(AAttr) == "point") FPoints = X3DPointFArray(X3DText(AAttr), X3DTextRelease(AAttr));
}

void TVantrelX3DTextureCoordinate::AddToCache(TX3DCache& ACache) const
{
    MakeRoom(ACache.GetTextureSourceArray(0), FPoints.size());
    for (const TPointF& p : FPoints) ACache.AddTextureSource(0, p, false);
}

void TVantrelX3DNormal::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DGeometricProperty::LoadFromAttribute(AAttr);
    if (TX3DName(AAttr) == "vector") FVector = X3DPoint3DArray(X3DText(AAttr), X3DTextRelease(AAttr));
}

void TVantrelX3DNormal::AddToCache(TX3DCache& ACache) const
{
    TPoint3DArray& normals = ACache.NormalSource();
    MakeRoom(&normals, FVector.size());
    normals.insert(normals.end(), FVector.begin(), FVector.end());
}

void TVantrelX3DColor::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DGeometricProperty::LoadFromAttribute(AAttr);
    if (TX3DName(AAttr) == "color") FColor = X3DColorArray(X3DText(AAttr), X3DTextRelease(AAttr));
}

void TVantrelX3DColor::AddToCache(TX3DCache& ACache) const
{
    MakeRoom(ACache.GetColorSourceArray(0), FColor.size());
    for (const TAlphaColorF& c : FColor) ACache.AddColorSource(0, c);
}

// ---- geometry

bool TVantrelX3DGeometry::Solid() const { return GeometryBoolAttr(*this, "solid", false); }
bool TVantrelX3DGeometry::CCW() const { return GeometryBoolAttr(*this, "ccw", false); }

const TVantrelX3DCoordinate* TVantrelX3DComposedGeometry::Coordinate() const
{
    return PropertyChild<TVantrelX3DCoordinate>(*this, "Coordinate");
}

const TVantrelX3DNormal* TVantrelX3DComposedGeometry::Normal() const
{
    return PropertyChild<TVantrelX3DNormal>(*this, "Normal");
}

const TVantrelX3DColor* TVantrelX3DComposedGeometry::Color() const
{
    return PropertyChild<TVantrelX3DColor>(*this, "Color");
}

const TVantrelX3DTextureCoordinate* TVantrelX3DComposedGeometry::TextureCoordinate() const
{
    return PropertyChild<TVantrelX3DTextureCoordinate>(*this, "TextureCoordinate");
}

void TVantrelX3DComposedGeometry::GetVertexData(TX3DVertexDataArray& AVertices, TIntegerArray& AIndices) const
{
    AVertices.clear();
    AIndices.clear();
    AIndices.reserve(FTriangles.size() * 3);
    std::unordered_map<Integer, Integer> renderIndex;
    for (const TX3DVertexTriangle& t : FTriangles)
        for (int c = 2; c >= 0; --c) {
            const TX3DVertexData& v = t[size_t(c)];
            if (v.OriginalIndex == -1) ThrowReaderError("X3D triangle corner without an original index");
            auto [it, added] = renderIndex.emplace(v.OriginalIndex, Integer(AVertices.size()));
            if (added) {
                AVertices.push_back(v);
                AVertices.back().RenderIndex = it->second;
            }
            AIndices.push_back(it->second);
        }
}

void TVantrelX3DComposedGeometry::Generate()
{
    throw fmx::EInvalidOperation("abstract method TVantrelX3DComposedGeometry.Generate called");
}

TPoint3DArray TVantrelX3DComposedGeometry::GetCoords() const
{
    TPoint3DArray r;
    for (const TX3DVertexData& v : GetVertices()) r.push_back(v.Coord);
    return r;
}

TX3DVertexDataArray TVantrelX3DComposedGeometry::GetVertices() const
{
    TX3DVertexDataArray vertices;
    TIntegerArray indices;
    GetVertexData(vertices, indices);
    return vertices;
}

Single TVantrelX3DIndexedFaceSet::CreaseAngle() const
{
    return findAttribute("creaseAngle") ? Single(X3DDouble(attribute_raw("creaseAngle"), "creaseAngle")) : 0;
}

void TVantrelX3DIndexedFaceSet::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DComposedGeometry::LoadFromAttribute(AAttr);
    const TX3DName n(AAttr);
    if (n == "coordindex")
        FCoordIndex = X3DFaceList(X3DInts(X3DText(AAttr), "coordIndex", X3DTextRelease(AAttr)), false);
    else if (n == "texcoordindex")
        FTexCoordIndex = X3DFaceList(X3DInts(X3DText(AAttr), "texCoordIndex", X3DTextRelease(AAttr)), false);
}

TCustomDef* TVantrelX3DIndexedFaceSet::ToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
    MeshOf(ADef, "IndexedFaceSet");
    const TVantrelX3DCoordinate* coord = Coordinate();
    const TVantrelX3DTextureCoordinate* tex = TextureCoordinate();
    const TVantrelX3DNormal* normal = Normal();
    const TVantrelX3DColor* color = Color();
    // Without a texture index list no corner names a texture coordinate: the list, as big as
    // the positions in a scene written per corner, is not taken for nothing.
    const size_t positions = AddSources(ACache, coord, normal, FTexCoordIndex.empty() ? nullptr : tex, color);
    // Without index lists for them, normals and colours follow the coordinate index; a corner
    // without a texture index (a shorter list) gets no coordinate of its own.
    const bool hasNormals = normal && !normal->Vector().empty();
    const bool hasColors = color && !color->Color().empty();
    const bool hasTex = !FTexCoordIndex.empty() && tex && !tex->Points().empty();
    // The faces go to the cache a run at a time (it makes a run's corners ahead of their
    // look-ups), in lists made once: a million faces need no million allocations.
    // The corners are made once with their defaults: every corner of the set writes the same
    // fields over them, and a corner is as big as forty integers.
    constexpr size_t kRun = 64;
    std::vector<TVertexID> corners(kRun * TFaceIndex::MaxIndices);
    size_t used = 0;
    std::vector<Cardinal> sizes;
    sizes.reserve(kRun);
    const auto flush = [&] {
        ACache.AddPolygons(0, std::span<const TVertexID>(corners.data(), used), sizes, ACache.Vertices(),
            ACache.Indices(), TVertexOrder::CCW);
        used = 0;
        sizes.clear();
    };
    size_t at = 0, texAt = 0; // the first corner of the face in each list
    for (size_t f = 0; f < FCoordIndex.size(); ++f) {
        const size_t count = FCoordIndex.Counts[f];
        const Integer* const face = FCoordIndex.Corners.data() + at;
        at += count;
        const Integer* texFace = nullptr;
        size_t texCount = 0;
        if (hasTex && f < FTexCoordIndex.size()) {
            texCount = FTexCoordIndex.Counts[f];
            texFace = FTexCoordIndex.Corners.data() + texAt;
            texAt += texCount;
        }
        const size_t first = used;
        used += count;
        if (used > corners.size()) corners.resize(used); // no face of the list is longer than a face index
        sizes.push_back(Cardinal(count));
        for (size_t j = 0; j < count; ++j) {
            TVertexID& v = corners[first + j];
            v.Position = face[j];
            if (hasNormals) v.Normal = face[j];
            if (hasTex) {
                v.Textures.Count = 1;
                v.Textures.Indices[0] = texFace && j < texCount ? texFace[j] : -1;
            }
            if (hasColors) {
                v.Colors.Count = 1;
                v.Colors.Indices[0] = face[j];
            }
        }
        if (sizes.size() == kRun) flush();
    }
    if (!sizes.empty()) flush();
    ACache.NormalsAvailable = hasNormals && normal->Vector().size() >= positions;
    ACache.TexCoordsAvailable = hasTex;
    return nullptr;
}

bool TVantrelX3DIndexedTriangleSet::NormalPerVertex() const
{
    return GeometryBoolAttr(*this, "normalPerVertex", false);
}

void TVantrelX3DIndexedTriangleSet::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DComposedGeometry::LoadFromAttribute(AAttr);
    if (TX3DName(AAttr) == "index") FIndex = X3DFaceList(X3DInts(X3DText(AAttr), "index", X3DTextRelease(AAttr)), true);
}

TCustomDef* TVantrelX3DIndexedTriangleSet::ToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
    MeshOf(ADef, "IndexedTriangleSet");
    const TVantrelX3DCoordinate* coord = Coordinate();
    const TVantrelX3DNormal* normal = Normal();
    const TVantrelX3DTextureCoordinate* tex = TextureCoordinate();
    const TVantrelX3DColor* color = Color();
    const size_t positions = AddSources(ACache, coord, normal, tex, color);
    // The triangles go to the cache a run at a time (it makes a run's corners ahead of their
    // look-ups). They are made once with their defaults, over which every triangle of the set
    // writes the same fields.
    constexpr size_t kRun = 64;
    std::vector<TTriangleID> run(kRun);
    size_t used = 0;
    const auto flush = [&] {
        ACache.AddTriangles(
            0, std::span<const TTriangleID>(run.data(), used), ACache.Vertices(), ACache.Indices(), TVertexOrder::CCW);
        used = 0;
    };
    for (size_t at = 0; at < FIndex.Corners.size(); at += 3) {
        const Integer* const face = FIndex.Corners.data() + at;
        TTriangleID& tri = run[used++];
        for (size_t j = 0; j < 3; ++j) {
            TVertexID& v = tri[j];
            v.Position = face[j];
            if (normal) v.Normal = face[j];
            if (tex) {
                v.Textures.Count = 1;
                v.Textures.Indices[0] = face[j];
            }
            if (color) {
                v.Colors.Count = 1;
                v.Colors.Indices[0] = face[j];
            }
        }
        if (used == kRun) flush();
    }
    if (used > 0) flush();
    ACache.NormalsAvailable = normal && !normal->Vector().empty() && normal->Vector().size() >= positions;
    ACache.TexCoordsAvailable = tex && !tex->Points().empty();
    return nullptr;
}

// ---- primitives

void TVantrelX3DBox::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DSpatialGeometry::LoadFromAttribute(AAttr);
    if (TX3DName(AAttr) == "size") FSize = X3DPoint3D(AAttr->getRawValue());
}

Single TVantrelX3DSphere::Radius() const
{
    return findAttribute("radius") ? Single(X3DDouble(attribute_raw("radius"), "radius")) : 1.0f;
}

TPoint TVantrelX3DSphere::Subdivision() const
{
    return findAttribute("subdivision") ? X3DPoint(attribute_raw("subdivision")) : TPoint(24, 24);
}

void TVantrelX3DPlane::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    TVantrelX3DSpatialGeometry::LoadFromAttribute(AAttr);
    const TX3DName n(AAttr);
    if (n == "center")
        FCenter = X3DPoint3D(AAttr->getRawValue());
    else if (n == "subdivision")
        FSubdivision = X3DPoint(AAttr->getRawValue());
    else if (n == "size")
        FSize = X3DPointF(AAttr->getRawValue());
}

} // namespace vantrel
