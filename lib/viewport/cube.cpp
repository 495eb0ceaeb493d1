/*
 * Builds the box mesh of a cube control: a unit box centred on the origin, each face cut into a
 * grid of quads. The setters clamp a subdivision count and call RebuildMesh, which has
 * BuildCubeGeometry size the mesh data's buffers and fill them through TCubeWriter, one quad at a
 * time. In the static case RebuildMesh then passes the filled data to the mesh definition and
 * empties the buffers, so the order fill, hand over, empty matters. Subdivision counts change the
 * grid, never the box's extent.
 */
#include "lib/viewport/cube.h"

#include <algorithm>
#include <array>
#include <limits>

#include "framework/core/sysutils.h"
#include "framework/scene3d/mesh_data.h"
#include "lib/defs/mesh_def.h"

namespace vantrel {

namespace {

using fmx::TAlphaColor;
using fmx::TAlphaColorF;
using fmx::TPoint3D;
using fmx::TPointF;
using fmx::TVertexFormat;

// The values index the table in InfoOf, so the order here and the order of its rows must change
// together.
enum class TFace { NegY, PosY, PosZ, NegZ, PosX, NegX };

struct TFaceInfo {
    TPoint3D Normal;
    TAlphaColorF Color;
};

const TFaceInfo& InfoOf(TFace face)
{
    static const std::array<TFaceInfo, 6> infos = {{
        {{0, -1, 0}, {1, 0, 0, 1}},
        {{0, 1, 0}, {0, 1, 0, 1}},
        {{0, 0, 1}, {0, 0, 1, 1}},
        {{0, 0, -1}, {0, 1, 1, 1}},
        {{1, 0, 0}, {1, 0, 1, 1}},
        {{-1, 0, 0}, {1, 1, 0, 1}},
    }};
    return infos[static_cast<size_t>(face)];
}

// The face's texture coordinate of a vertex, over the box's unit size 1.
TPointF TexCoordOf(TFace face, const TPoint3D& p)
{
    // U and V are offset by 0.5 to run from 0 to 1 across the face. Where an axis is subtracted
    // the texture runs against it: on PosZ, X = -0.5 gives U = 1 and X = 0.5 gives U = 0.
    switch (face) {
    case TFace::NegY: return {p.X + 0.5f, 0.5f - p.Z};
    case TFace::PosY: return {p.X + 0.5f, p.Z + 0.5f};
    case TFace::PosZ: return {0.5f - p.X, p.Y + 0.5f};
    case TFace::NegZ: return {p.X + 0.5f, p.Y + 0.5f};
    case TFace::PosX: return {p.Z + 0.5f, p.Y + 0.5f};
    case TFace::NegX: return {0.5f - p.Z, p.Y + 0.5f};
    }
    return {};
}

// One axis' loop: starts at -0.5 and runs while 0.5 - step / 2 lies above the running single
// coordinate, compared in double, so that N subdivisions give exactly N iterations despite
// the single-precision accumulation.
template <class F> void AxisLoop(float step, F&& body)
{
    // The half-step margin absorbs rounding in the running sum. With step 0.25 the limit is 0.375,
    // so the body runs at -0.5, -0.25, 0 and 0.25, and 0.5 ends the loop.
    const double limit = 0.5 - static_cast<double>(step) / 2;
    for (float c = -0.5f; limit > static_cast<double>(c); c = static_cast<float>(static_cast<double>(c) + step))
        body(c);
}

// Appends quads to buffers that must already have their final length, since it sets elements by
// index and never grows them. Quads share no vertices, which lets neighbouring faces keep their
// own normal, colour and texture coordinates along a common edge.
class TCubeWriter
{
public:
    TCubeWriter(fmx::TVertexBuffer& vb, fmx::TIndexBuffer& ib) : FVB(vb), FIB(ib)
    {
        // A negative offset is taken to mean that the vertex format lacks the element. The answers
        // are kept for the writer's lifetime, so the format must not change while it is in use.
        FHasNormal = vb.GetOffset(TVertexFormat::Normal) >= 0;
        FHasColor = vb.GetOffset(TVertexFormat::Color0) >= 0 || vb.GetOffset(TVertexFormat::ColorF0) >= 0;
        FHasTexCoord = vb.GetOffset(TVertexFormat::TexCoord0) >= 0;
        FHasTangent = vb.GetOffset(TVertexFormat::Tangent) >= 0;
        FHasBiNormal = vb.GetOffset(TVertexFormat::BiNormal) >= 0;
    }

    // Corners must run in order around the quad, counter-clockwise about the face normal by the
    // right-hand rule; the index order below relies on that.
    void Quad(TFace face, const std::array<TPoint3D, 4>& corners)
    {
        const TFaceInfo& info = InfoOf(face);
        const int32_t base = FQuad * 4;
        std::array<TPointF, 4> uv;
        for (int i = 0; i < 4; ++i) {
            uv[static_cast<size_t>(i)] = TexCoordOf(face, corners[static_cast<size_t>(i)]);
            FVB.SetVertex(base + i, corners[static_cast<size_t>(i)]);
            if (FHasNormal) FVB.SetNormal(base + i, info.Normal);
            if (FHasColor) FVB.SetColor(0, base + i, info.Color.ToAlphaColor());
            if (FHasTexCoord) FVB.SetTexCoord(0, base + i, uv[static_cast<size_t>(i)]);
        }
        if (FHasTangent || FHasBiNormal) {
            const TPoint3D e1 = corners[1] - corners[0], e2 = corners[2] - corners[0];
            const float ds1 = uv[1].X - uv[0].X, dt1 = uv[1].Y - uv[0].Y;
            const float ds2 = uv[2].X - uv[0].X, dt2 = uv[2].Y - uv[0].Y;
            // Solves the two edges for the directions in which U and V grow, using the first three
            // corners. For an undivided PosZ face the UV deltas are (-1, 0) and (-1, 1), so det is
            // -1, the tangent (-1, 0, 0) and the binormal (0, 1, 0). A zero det gives zero vectors
            // instead of a division by zero.
            const double det = static_cast<double>(ds1) * dt2 - static_cast<double>(dt1) * ds2;
            const float r = det != 0 ? static_cast<float>(1.0 / det) : 0.0f;
            const TPoint3D tangent = (e1 * dt2 - e2 * dt1) * r;
            const TPoint3D binormal = (e2 * ds1 - e1 * ds2) * r;
            for (int i = 0; i < 4; ++i) {
                if (FHasTangent) FVB.SetTangent(base + i, tangent);
                if (FHasBiNormal) FVB.SetBiNormal(base + i, binormal);
            }
        }
        // Both triangles wind into the box, against the face normal.
        const uint32_t v = static_cast<uint32_t>(base);
        // The second quad has base 4 and gets 4, 6, 5 and 4, 7, 6, stored from index 6 on.
        const uint32_t indices[6] = {v, v + 2, v + 1, v, v + 3, v + 2};
        for (int i = 0; i < 6; ++i) FIB.SetIndex(FQuad * 6 + i, indices[i]);
        ++FQuad;
    }

private:
    fmx::TVertexBuffer& FVB;
    fmx::TIndexBuffer& FIB;
    int32_t FQuad = 0;
    bool FHasNormal, FHasColor, FHasTexCoord, FHasTangent, FHasBiNormal;
};

} // namespace

void BuildCubeGeometry(
    fmx::TMeshData& AData, int32_t ASubdivisionsWidth, int32_t ASubdivisionsHeight, int32_t ASubdivisionsDepth)
{
    // Zero and negative counts become 1, so each face has at least one quad and the step divisions
    // below are defined.
    const int64_t w = std::max(ASubdivisionsWidth, 1), h = std::max(ASubdivisionsHeight, 1),
                  d = std::max(ASubdivisionsDepth, 1);
    // Two faces for each pair of axes: 2 x 3 x 4 subdivisions give 16 + 24 + 12 = 52 quads, hence
    // 208 vertices and 312 indices. The loops below must emit exactly this many.
    const int64_t quads = 2 * w * d + 2 * d * h + 2 * w * h;
    // 6 indices a quad must fit the buffers' 32-bit lengths.
    if (quads > std::numeric_limits<int32_t>::max() / 6)
        fmx::RaiseFmt<fmx::EArgumentOutOfRangeException>("too many cube subdivisions (%d x %d x %d)", {w, h, d});
    fmx::TVertexBuffer& vb = AData.GetVertexBuffer();
    fmx::TIndexBuffer& ib = AData.GetIndexBuffer();
    vb.SetLength(0);
    ib.SetLength(0);
    vb.SetLength(static_cast<int32_t>(quads * 4));
    ib.SetLength(static_cast<int32_t>(quads * 6));

    const float dx = static_cast<float>(1.0 / static_cast<double>(w));
    const float dy = static_cast<float>(1.0 / static_cast<double>(h));
    const float dz = static_cast<float>(1.0 / static_cast<double>(d));
    const float hx = 0.5f, hy = 0.5f, hz = 0.5f;
    // Adds and rounds just as AxisLoop does, so a cell's far edge is bit for bit the near edge of
    // the next and no cracks open between them.
    auto plus = [](float a, float b) { return static_cast<float>(static_cast<double>(a) + b); };

    TCubeWriter out(vb, ib);
    AxisLoop(dz, [&](float z) {
        const float z1 = plus(z, dz);
        AxisLoop(dx, [&](float x) {
            const float x1 = plus(x, dx);
            out.Quad(TFace::NegY, {{{x, -hy, z}, {x1, -hy, z}, {x1, -hy, z1}, {x, -hy, z1}}});
        });
        AxisLoop(dx, [&](float x) {
            const float x1 = plus(x, dx);
            out.Quad(TFace::PosY, {{{x1, hy, z1}, {x1, hy, z}, {x, hy, z}, {x, hy, z1}}});
        });
    });
    AxisLoop(dy, [&](float y) {
        const float y1 = plus(y, dy);
        AxisLoop(dx, [&](float x) {
            const float x1 = plus(x, dx);
            out.Quad(TFace::PosZ, {{{x, y, hz}, {x1, y, hz}, {x1, y1, hz}, {x, y1, hz}}});
        });
        AxisLoop(dx, [&](float x) {
            const float x1 = plus(x, dx);
            out.Quad(TFace::NegZ, {{{x1, y1, -hz}, {x1, y, -hz}, {x, y, -hz}, {x, y1, -hz}}});
        });
    });
    AxisLoop(dy, [&](float y) {
        const float y1 = plus(y, dy);
        AxisLoop(dz, [&](float z) {
            const float z1 = plus(z, dz);
            out.Quad(TFace::PosX, {{{hx, y, z}, {hx, y1, z}, {hx, y1, z1}, {hx, y, z1}}});
        });
        AxisLoop(dz, [&](float z) {
            const float z1 = plus(z, dz);
            out.Quad(TFace::NegX, {{{-hx, y, z}, {-hx, y, z1}, {-hx, y1, z1}, {-hx, y1, z}}});
        });
    });
}

} // namespace vantrel

// ---------------------------------------------------------------- TVantrelCube

namespace vantrel {

TVantrelCube::TVantrelCube(TComponent* AOwner) : TVantrelMesh(AOwner)
{
    HitTest = true;
    // The definition has to be set before the rebuild, which otherwise stops early and leaves the
    // geometry in the mesh's own buffers.
    SetDef(new TMeshDef(nullptr));
    RebuildMesh(true);
}

void TVantrelCube::SetSubdivisions(int32_t& AField, int32_t AValue)
{
    // Compared with the raw value: setting 0 over a stored 1 still rebuilds.
    if (AValue == AField) return;
    // Stores the clamped value, so a count set here is at least 1.
    AField = std::max(AValue, 1);
    RebuildMesh(true);
}

void TVantrelCube::SetSubdivisionsWidth(int32_t AValue) { SetSubdivisions(FSubdivisionsWidth, AValue); }
void TVantrelCube::SetSubdivisionsHeight(int32_t AValue) { SetSubdivisions(FSubdivisionsHeight, AValue); }
void TVantrelCube::SetSubdivisionsDepth(int32_t AValue) { SetSubdivisions(FSubdivisionsDepth, AValue); }

// With AIsStatic false, or without a definition, the geometry stays in the mesh data.
void TVantrelCube::RebuildMesh(bool AIsStatic)
{
    fmx::TMeshData& data = GetMeshData();
    BuildCubeGeometry(data, FSubdivisionsWidth, FSubdivisionsHeight, FSubdivisionsDepth);
    CalcTangentBinormals();
    if (!AIsStatic) return;
    TMeshDef* def = MeshDef();
    if (!def) return;
    // The static flag is off only during the transfer; both the normal path and the catch block
    // turn it on again.
    def->SetIsStatic(false);
    try {
        (void)data.GetBoundingBox();
        ParentChangedHook(GetParent());
        def->ApplyFromMeshData(&data);
        // Emptied last, because the bounding box and the definition are both taken from the filled
        // buffers.
        data.GetVertexBuffer().SetLength(0);
        data.GetIndexBuffer().SetLength(0);
    } catch (...) {
        def->SetIsStatic(true);
        throw;
    }
    def->SetIsStatic(true);
}

void TVantrelCube::Render(fmx::TContext3D& AContext) { TVantrelMesh::Render(AContext); }

void TVantrelCube::LoadFromDefinition(TCustomDef* ADef) { TVantrelMesh::LoadFromDefinition(ADef); }

void TVantrelCube::StoreToDefinition(TCustomDef* ADef) { TVantrelMesh::StoreToDefinition(ADef); }

// No rebuild is needed here, as the vertices span a unit box whatever the control's size.
void TVantrelCube::Resize3D()
{
    RecalcAbsolute();
    TVantrelMesh::Resize3D();
}

} // namespace vantrel
