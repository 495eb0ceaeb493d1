/*
 * Stores meshes as raw interleaved vertex bytes plus an index list, and computes bounds, normals
 * and ray hits from them. The format set fixes each attribute's offset when a vertex buffer is
 * constructed; the accessors, the copies and the declaration handed to the context all rely on
 * that layout. The normal and ray passes walk the triangles through one helper that drops corners
 * outside the vertex buffer. The vertex buffer may be shared between meshes, so writing normals
 * shows in every mesh that shares it, while the index buffer belongs to one mesh.
 */
#include "framework/scene3d/mesh_data.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>

namespace fmx {

namespace {

// resize(n, 0) through the unset allocator constructs byte by byte; one memset does the same.
void ResizeZeroed(TMeshBytes& AData, size_t ASize)
{
    // Taken before the resize, since only the bytes past the old end need clearing; shrinking
    // clears nothing.
    const size_t old = AData.size();
    AData.resize(ASize);
    if (ASize > old) std::memset(AData.data() + old, 0, ASize - old);
}

} // namespace

int32_t VertexFormatSize(TVertexFormat format)
{
    // These sizes have to match the types the accessors copy: three floats for positions and
    // directions, one packed 32-bit colour, four floats for a float colour, two for a texture
    // coordinate.
    switch (format) {
    case TVertexFormat::Vertex:
    case TVertexFormat::Normal:
    case TVertexFormat::BiNormal:
    case TVertexFormat::Tangent: return 12;
    case TVertexFormat::Color0:
    case TVertexFormat::Color1:
    case TVertexFormat::Color2:
    case TVertexFormat::Color3: return 4;
    case TVertexFormat::ColorF0:
    case TVertexFormat::ColorF1:
    case TVertexFormat::ColorF2:
    case TVertexFormat::ColorF3: return 16;
    case TVertexFormat::TexCoord0:
    case TVertexFormat::TexCoord1:
    case TVertexFormat::TexCoord2:
    case TVertexFormat::TexCoord3: return 8;
    }
    return 0;
}

TVertexBuffer::TVertexBuffer(TVertexFormats format, int32_t length) : FFormat(format)
{
    // Attributes are packed without gaps in the numeric order of TVertexFormat, whatever order the
    // set was written in. Vertex, Normal and TexCoord0 together give 12 + 12 + 8 = 32 bytes per
    // vertex.
    for (int i = 0; i < 16; ++i) {
        const auto f = static_cast<TVertexFormat>(i);
        if (format.Contains(f)) {
            FOffsets[i] = FVertexSize;
            FVertexSize += VertexFormatSize(f);
        } else {
            FOffsets[i] = -1;
        }
    }
    SetLength(length);
}

void TVertexBuffer::SetLength(int32_t length)
{
    if (length < 0) throw EArgumentOutOfRangeException("vertex buffer length must not be negative");
    FLength = length;
    // Multiplied as size_t, because the byte count can pass the int32_t range: 100 million
    // vertices of 32 bytes need 3.2 billion bytes.
    ResizeZeroed(FData, static_cast<size_t>(FVertexSize) * static_cast<size_t>(length));
}

void TVertexBuffer::SetLengthForOverwrite(int32_t length)
{
    if (length < 0) throw EArgumentOutOfRangeException("vertex buffer length must not be negative");
    FLength = length;
    FData.resize(static_cast<size_t>(FVertexSize) * static_cast<size_t>(length));
}

TVertexDeclaration TVertexBuffer::GetVertexDeclarations() const
{
    TVertexDeclaration decl;
    for (int i = 0; i < 16; ++i)
        if (FOffsets[i] >= 0) decl.push_back({static_cast<TVertexFormat>(i), static_cast<uint32_t>(FOffsets[i])});
    return decl;
}

TAlphaColor TVertexBuffer::GetColor(int32_t channel, int32_t i) const
{
    // The float colour takes precedence when the format has both. With neither, reading gives 0,
    // whereas SetColor ends in a range error from Set.
    if (GetOffset(ColorFFormat(channel)) >= 0) return GetColorF(channel, i).ToAlphaColor();
    return Get<TAlphaColor>(ColorFormat(channel), i);
}

void TVertexBuffer::SetColor(int32_t channel, int32_t i, TAlphaColor v)
{
    if (GetOffset(ColorFFormat(channel)) >= 0)
        SetColorF(channel, i, TAlphaColorF::Create(v));
    else
        Set(ColorFormat(channel), i, v);
}

// SetLength reads the index size from FFormat, so the format has to be initialised before the body
// runs.
TIndexBuffer::TIndexBuffer(int32_t length, TIndexFormat format) : FFormat(format) { SetLength(length); }

void TIndexBuffer::SetLength(int32_t length)
{
    if (length < 0) throw EArgumentOutOfRangeException("index buffer length must not be negative");
    FLength = length;
    ResizeZeroed(FData, static_cast<size_t>(GetIndexSize()) * static_cast<size_t>(length));
}

void TIndexBuffer::SetLengthForOverwrite(int32_t length)
{
    if (length < 0) throw EArgumentOutOfRangeException("index buffer length must not be negative");
    FLength = length;
    FData.resize(static_cast<size_t>(GetIndexSize()) * static_cast<size_t>(length));
}

void MeshBufferRangeFault(const char* AMessage) { throw ERangeError(AMessage); }

TMeshData::TMeshData()
    : FVertexBuffer(std::make_unique<TVertexBuffer>(
          TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 0)),
      FIndexBuffer(std::make_unique<TIndexBuffer>(0))
{ }

void TMeshData::AssignFromBuffers(std::unique_ptr<TVertexBuffer> vertices, std::unique_ptr<TIndexBuffer> indices)
{
    // A null argument keeps the current buffer, so either one can be replaced alone.
    if (vertices) FVertexBuffer = std::move(vertices);
    if (indices) FIndexBuffer = std::move(indices);
}

void TMeshData::Assign(const TMeshData& source)
{
    if (&source == this) return;
    // Created empty and then sized without zeroing, as the copy below writes every byte. Both
    // copies are complete before either member is replaced, so a failed allocation leaves this
    // mesh as it was.
    auto vb = std::make_unique<TVertexBuffer>(source.FVertexBuffer->GetFormat(), 0);
    vb->SetLengthForOverwrite(source.FVertexBuffer->GetLength());
    if (vb->GetSize() > 0)
        std::memcpy(vb->GetBuffer(), source.FVertexBuffer->GetBuffer(), static_cast<size_t>(vb->GetSize()));
    auto ib = std::make_unique<TIndexBuffer>(0, source.FIndexBuffer->GetFormat());
    ib->SetLengthForOverwrite(source.FIndexBuffer->GetLength());
    if (ib->GetSize() > 0)
        std::memcpy(ib->GetBuffer(), source.FIndexBuffer->GetBuffer(), static_cast<size_t>(ib->GetSize()));
    FVertexBuffer = std::move(vb);
    FIndexBuffer = std::move(ib);
}

void TMeshData::Clear()
{
    // A new empty buffer, so that mesh data sharing the old one keeps its vertices.
    FVertexBuffer = std::make_shared<TVertexBuffer>(FVertexBuffer->GetFormat(), 0);
    // Emptied in place, which is fine here because the index buffer is not shared.
    FIndexBuffer->SetLength(0);
}

TBoundingBox TMeshData::GetBoundingBox() const
{
    const TVertexBuffer& vb = *FVertexBuffer;
    if (vb.GetLength() == 0 || vb.GetOffset(TVertexFormat::Vertex) < 0) return TBoundingBox();
    // Both corners start at the first vertex rather than at zero, so a mesh lying away from the
    // origin does not get the origin in its box.
    TPoint3D lo = vb.GetVertex(0), hi = lo;
    for (int32_t i = 1; i < vb.GetLength(); ++i) {
        const TPoint3D p = vb.GetVertex(i);
        lo = TPoint3D(std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z));
        hi = TPoint3D(std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z));
    }
    return TBoundingBox(lo, hi);
}

namespace {

// Triangles whose three corners name existing vertices (others are skipped, never read).
template <class F> void ForEachTriangle(const TVertexBuffer& vb, const TIndexBuffer& ib, F&& f)
{
    const auto count = static_cast<uint32_t>(vb.GetLength());
    // One or two indices left over at the end form no triangle and are ignored: a length of 7
    // yields triangles 0-2 and 3-5.
    for (int32_t j = 0; 3 * j + 2 < ib.GetLength(); ++j) {
        const uint32_t a = ib.GetIndex(3 * j), b = ib.GetIndex(3 * j + 1), c = ib.GetIndex(3 * j + 2);
        if (a < count && b < count && c < count)
            f(static_cast<int32_t>(a), static_cast<int32_t>(b), static_cast<int32_t>(c));
    }
}

TPoint3D FaceNormal(const TVertexBuffer& vb, int32_t a, int32_t b, int32_t c)
{
    const TPoint3D pa = vb.GetVertex(a), pb = vb.GetVertex(b), pc = vb.GetVertex(c);
    // The corner order decides the side: (0,0,0), (1,0,0), (0,1,0) gives +Z, and swapping the last
    // two gives -Z.
    return (pb - pa).CrossProduct(pc - pa).Normalize();
}

} // namespace

void TMeshData::CalcFaceNormals()
{
    TVertexBuffer& vb = *FVertexBuffer;
    if (vb.GetOffset(TVertexFormat::Normal) < 0) return;
    ForEachTriangle(vb, *FIndexBuffer, [&vb](int32_t a, int32_t b, int32_t c) {
        const TPoint3D n = FaceNormal(vb, a, b, c);
        vb.SetNormal(a, n);
        vb.SetNormal(b, n);
        vb.SetNormal(c, n);
    });
}

void TMeshData::CalcSmoothNormals(float weldEpsilon)
{
    TVertexBuffer& vb = *FVertexBuffer;
    if (vb.GetOffset(TVertexFormat::Normal) < 0 || vb.GetLength() == 0) return;
    // An epsilon of zero or less falls back to a tiny cell, which keeps the divisions below from
    // dividing by zero.
    const float cell = weldEpsilon > 0 ? weldEpsilon : 1e-6f;
    using TKey = std::tuple<int64_t, int64_t, int64_t>;
    // Positions weld when they round to the same grid cell. With a cell of 0.01, 0.996 and 1.004
    // both become 100, while 1.006 becomes 101.
    auto key = [cell](const TPoint3D& p) {
        return TKey(std::llround(p.X / cell), std::llround(p.Y / cell), std::llround(p.Z / cell));
    };
    std::map<TKey, TPoint3D> sums;
    ForEachTriangle(vb, *FIndexBuffer, [&](int32_t a, int32_t b, int32_t c) {
        const TPoint3D n = FaceNormal(vb, a, b, c);
        // Sums are kept by position, not by index, so vertices duplicated along a seam get one
        // common normal. Unit normals are added, so a large triangle weighs no more than a small
        // one.
        for (int32_t i : {a, b, c}) sums[key(vb.GetVertex(i))] += n;
    });
    for (int32_t i = 0; i < vb.GetLength(); ++i) {
        // A vertex with no triangle at its position has no sum and keeps the normal it had.
        auto it = sums.find(key(vb.GetVertex(i)));
        if (it != sums.end()) vb.SetNormal(i, it->second.Normalize());
    }
}

bool TMeshData::RayCastIntersect(const TVector3D& rayPos, const TVector3D& rayDir, TVector3D& intersection) const
{
    const TVertexBuffer& vb = *FVertexBuffer;
    if (vb.GetOffset(TVertexFormat::Vertex) < 0) return false;
    const TPoint3D o(rayPos.X, rayPos.Y, rayPos.Z);
    // At unit length, t below is a distance along the ray, comparable between triangles.
    const TPoint3D d = TPoint3D(rayDir.X, rayDir.Y, rayDir.Z).Normalize();
    float best = std::numeric_limits<float>::max();
    bool hit = false;
    // Moeller-Trumbore, both faces.
    ForEachTriangle(vb, *FIndexBuffer, [&](int32_t a, int32_t b, int32_t c) {
        const TPoint3D p0 = vb.GetVertex(a), e1 = vb.GetVertex(b) - p0, e2 = vb.GetVertex(c) - p0;
        const TPoint3D pv = d.CrossProduct(e2);
        const float det = e1.DotProduct(pv);
        // A determinant near zero means the ray runs parallel to the triangle or the triangle has
        // no area; dividing by it would give meaningless results.
        if (std::fabs(det) < 1e-12f) return;
        const float inv = 1.0f / det;
        const TPoint3D tv = o - p0;
        // The hit point is p0 + u * e1 + v * e2. It lies inside the triangle when u and v are not
        // negative and their sum is at most 1: u = 0.7 with v = 0.5 is outside.
        const float u = tv.DotProduct(pv) * inv;
        if (u < 0 || u > 1) return;
        const TPoint3D qv = tv.CrossProduct(e1);
        const float v = d.DotProduct(qv) * inv;
        if (v < 0 || u + v > 1) return;
        const float t = e2.DotProduct(qv) * inv;
        // Hits behind the start have a negative t and are dropped. On equal distances the earlier
        // triangle stays.
        if (t >= 0 && t < best) {
            best = t;
            hit = true;
        }
    });
    // On a miss the caller's intersection is left untouched.
    if (hit) {
        const TPoint3D p = o + d * best;
        intersection = TVector3D(p.X, p.Y, p.Z, 1);
    }
    return hit;
}

void TMeshData::Render(TContext3D& context, TMaterial* material, float opacity)
{
    const TVertexBuffer& vb = *FVertexBuffer;
    const TIndexBuffer& ib = *FIndexBuffer;
    if (ib.GetLength() == 0) return;
    // The context gets the raw bytes, so the declaration, vertex size and index size passed with
    // them are what describe the layout.
    context.DrawPrimitives(TPrimitivesKind::Triangles, vb.GetBuffer(), ib.GetBuffer(), vb.GetVertexDeclarations(),
        vb.GetVertexSize(), vb.GetLength(), ib.GetIndexSize(), ib.GetLength(), material, opacity);
}

} // namespace fmx
