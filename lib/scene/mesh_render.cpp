// Drawing a mesh (buffer choice, culling, matrices, instances), the wrap-mode matrix, the
// bounding boxes, the normal and wireframe display and the ray test.

#include <cmath>

#include "framework/core/sysutils.h"
#include "lib/context/buffers.h"
#include "lib/context/context.h"
#include "lib/defs/mesh_def.h"
#include "lib/scene/mesh.h"

namespace vantrel {

using fmx::Format;
using fmx::TContextState;

namespace {

// Holds as soon as one axis spans less than 0.0001, so a flat plane with Min.Z = Max.Z counts as
// empty, as does a box with its bounds reversed. GetBoundingBox uses this wider test;
// GetMeshMatrix uses the stricter one below.
bool BoxIsEmpty(const TBoundingBox& ABox)
{
    return ABox.Min.X > ABox.Max.X - 1e-4f || ABox.Min.Y > ABox.Max.Y - 1e-4f || ABox.Min.Z > ABox.Max.Z - 1e-4f;
}

// Equal bounds pass here, so a flat mesh still gets a wrap matrix; only a box whose Min lies
// beyond its Max on some axis is refused.
bool BoxIsInverted(const TBoundingBox& ABox)
{
    return ABox.Min.X > ABox.Max.X || ABox.Min.Y > ABox.Max.Y || ABox.Min.Z > ABox.Max.Z;
}

// Multiplies a row vector by the upper 3x3 part and leaves the translation row out, because a
// direction may turn and scale but must not move. The length is not restored: under a scale of 2
// the result is twice as long, so callers that need a unit vector normalise it.
TPoint3D Direction(const TPoint3D& ADir, const TMatrix3D& AMatrix)
{
    return TPoint3D(ADir.X * AMatrix.m11 + ADir.Y * AMatrix.m21 + ADir.Z * AMatrix.m31,
        ADir.X * AMatrix.m12 + ADir.Y * AMatrix.m22 + ADir.Z * AMatrix.m32,
        ADir.X * AMatrix.m13 + ADir.Y * AMatrix.m23 + ADir.Z * AMatrix.m33);
}

// Alpha and green stay in place while the bytes at bits 16 and 0 change places: 0xFF112233 becomes
// 0xFF332211.
fmx::TAlphaColor SwapRedBlue(fmx::TAlphaColor AColor)
{
    return (AColor & 0xFF00FF00u) | ((AColor & 0x00FF0000u) >> 16) | ((AColor & 0x000000FFu) << 16);
}

} // namespace

// ---------------------------------------------------------------- drawing

void TVantrelMesh::Render(fmx::TContext3D& AContext)
{
    if (!AContext.Valid()) return;
    // Meshes draw with the engine's materials, which light from the engine context's shader
    // lights: a context without that list draws no mesh.
    auto* context = dynamic_cast<TVantrelContext*>(&AContext);
    if (!context) return;
    TMeshDef* def = MeshDef();
    // Leaving here also skips the inherited Render, so a mesh without a definition, or one whose
    // definition renders by vertex groups, does not reach OnRender through this method.
    if (!def || def->RenderByVertexGroups()) return;
    try {
        // The model draws nothing itself, so it chooses no buffer either: a cache left set
        // would be drawn by the next mesh.
        if (!dynamic_cast<IVantrelMeshModel*>(this)) {
            TMeshBufferObject* frame = nullptr;
            auto* model = dynamic_cast<IVantrelMeshModel*>(GetModel());
            // The model's animation frame goes before the definition's own buffer, which is the
            // choice for static definitions only. If neither applies, the cache is left as it was.
            if (model && def->Model() && model->GetCurrentAnimationFrame(def, frame))
                context->SetCurrentCache(frame);
            else if (def->IsStatic())
                context->SetCurrentCache(def->BufferObject());
        }
        TVantrelTransform::Render(AContext); // the depth rule, the draw (DoRender), OnRender
    } catch (const fmx::EAbort&) {
        // Stands before the general handler so that an abort keeps its type instead of being
        // wrapped as an ordinary error.
        throw;
    } catch (const std::exception& e) {
        // The exception may have skipped the reset at the end of RenderMeshData, and a buffer
        // still set would be picked up by the next draw.
        context->SetCurrentCache(nullptr);
        throw fmx::Exception(Format("TVantrelMesh.Render(): %s", {std::string(e.what())}));
    }
}

void TVantrelMesh::DoRender(fmx::TContext3D& AContext)
{
    // Stops a model at the data drawing only; the inherited Render has already run the steps that
    // come before it.
    if (dynamic_cast<IVantrelMeshModel*>(this)) return;
    RenderMeshData(AContext);
}

// The steps build on each other: culling, shading and matrix are set first, the instance list then
// takes the matrix just set, and the draw comes last. After a successful draw the instances, the
// buffer choice and the flat shading are put back for the next object.
void TVantrelMesh::RenderMeshData(fmx::TContext3D& AContext)
{
    TMeshDef* def = MeshDef();
    if (!def) return;
    switch (def->FaceOrientation()) {
    case TFaceOrientation::FrontFace: AContext.SetContextState(TContextState::csFrontFace); break;
    case TFaceOrientation::BackFace: AContext.SetContextState(TContextState::csBackFace); break;
    case TFaceOrientation::TwoFace: AContext.SetContextState(TContextState::csAllFace); break;
    }
    auto* context = dynamic_cast<TVantrelContext*>(&AContext);
    if (FFlatShading && context) context->SetFlatShading();
    // With row vectors the left matrix acts first: the mesh matrix wraps the vertices to the
    // control's size, then the absolute matrix places the result in the scene.
    AContext.SetMatrix(GetMeshMatrix() * GetAbsoluteMatrix());
    fmx::TMaterial* material = fmx::TMaterialSource::ValidMaterial(FMaterialSource);
    try {
        // Entry 0 is the mesh itself. It copies the context's current matrix, so this has to
        // follow SetMatrix; set earlier, it would carry the previous object's placement.
        FInstances->SetInstance(0, AContext.GetCurrentMatrix());
        if (context) context->SetInstances(FInstances->CachedInstancesCount(), FInstances->CachedInstancesPtr());
        const fmx::TVertexBuffer* vertices = def->VertexSource();
        const fmx::TIndexBuffer* indices = def->IndexSource();
        // The direct draw is allowed only when the current cache is the definition's own buffer.
        // An animation frame chosen in Render fails the comparison and goes to FData->Render with
        // the cache still set. The null test matters because a missing cache would otherwise equal
        // a missing buffer object.
        if (context && def->IsStatic() && context->GetCurrentCache() &&
            context->GetCurrentCache() == def->BufferObject()) {
            // The GPU buffer holds the definition's own layout; nothing is uploaded.
            if (vertices && indices && indices->GetLength() > 0)
                AContext.DrawPrimitives(fmx::TPrimitivesKind::Triangles, nullptr, nullptr,
                    vertices->GetVertexDeclarations(), vertices->GetVertexSize(), vertices->GetLength(),
                    indices->GetIndexSize(), indices->GetLength(), material, GetAbsoluteOpacity());
        } else {
            FData->Render(AContext, material, GetAbsoluteOpacity());
        }
        // Whatever draws next (lines, another object) is not instanced by this mesh's count,
        // and draws no buffer this mesh chose and did not use.
        if (context) {
            context->UnsetInstances();
            context->SetCurrentCache(nullptr);
        }
    } catch (const fmx::EAbort&) {
        throw;
    } catch (const std::exception& e) {
        // An exception skips the resets after the draw, so the instance list is dropped here too;
        // otherwise a later draw would repeat with this mesh's count.
        if (context) context->UnsetInstances();
        throw fmx::Exception(Format("failed to render object \"%s\" : %s", {Name(), std::string(e.what())}));
    }
    if (FFlatShading && context) context->SetSmoothShading();
}

void TVantrelMesh::DoRenderNormals(fmx::TControl3D*, fmx::TContext3D& AContext)
{
    const fmx::TVertexBuffer* vb = nullptr;
    const fmx::TIndexBuffer* ib = nullptr;
    auto* def = dynamic_cast<TCustomMeshDef*>(FDef);
    // A static definition supplies its own vertices and indices; in the other cases the geometry
    // is read from FData.
    if (def && def->IsStatic()) {
        vb = def->VertexSource();
        ib = def->IndexSource();
    } else {
        vb = &FData->GetVertexBuffer();
        ib = &FData->GetIndexBuffer();
    }
    if (!vb || !ib || vb->GetLength() == 0) return;
    auto* model = dynamic_cast<IVantrelMeshModel*>(GetModel());
    // Inside a model the model's setting replaces FShowNormals, which counts only for a mesh
    // without one. The wireframe exists only through a model, so the wireframe branch can use the
    // model pointer without testing it again.
    const bool showNormals = model ? model->GetShowNormals() : FShowNormals;
    const bool wireframe = model && model->GetWireframe();
    if (!showNormals && !wireframe) return;

    using F = fmx::TVertexFormat;
    if (wireframe && ib->GetLength() >= 3) {
        fmx::TVertexBuffer lines(fmx::TVertexFormats{F::Vertex}, 0);
        std::vector<uint32_t> order;
        // Each triangle becomes three index pairs, with (k + 1) % 3 closing the loop: 4, 5, 6
        // gives 4-5, 5-6, 6-4. The bound drops an incomplete triangle at the end, so 7 indices
        // yield two triangles. An edge shared by two triangles is listed twice.
        for (int32_t j = 0; 3 * j + 2 < ib->GetLength(); ++j)
            for (int k = 0; k < 3; ++k) {
                order.push_back(ib->GetIndex(3 * j + k));
                order.push_back(ib->GetIndex(3 * j + (k + 1) % 3));
            }
        fmx::TIndexBuffer indices(static_cast<int32_t>(order.size()));
        for (size_t i = 0; i < order.size(); ++i) indices.SetIndex(static_cast<int32_t>(i), order[i]);
        // The mesh's own vertices are reused as they are; only the index list is new.
        AContext.DrawPrimitives(fmx::TPrimitivesKind::Lines, vb->GetBuffer(), indices.GetBuffer(),
            vb->GetVertexDeclarations(), vb->GetVertexSize(), vb->GetLength(), indices.GetIndexSize(),
            indices.GetLength(), fmx::TMaterialSource::ValidMaterial(model->GetWireframeMaterial()), 1);
    }
    // A negative offset means that the vertex format lacks the element, so without normals there
    // is nothing further to draw.
    if (!showNormals || vb->GetOffset(F::Normal) < 0) return;
    const fmx::TAlphaColor normalColor = model ? model->GetNormalsColor() : FNormalsColor;
    const fmx::TAlphaColor tangentColor = SwapRedBlue(FNormalsColor);
    const bool tangents = vb->GetOffset(F::Tangent) >= 0;
    // Every line takes two vertices, so 100 mesh vertices need 200 entries for normals alone and
    // 400 when tangents are drawn as well.
    fmx::TVertexBuffer lines(fmx::TVertexFormats{F::Vertex, F::Color0}, vb->GetLength() * (tangents ? 4 : 2));
    int32_t n = 0;
    for (int32_t i = 0; i < vb->GetLength(); ++i) {
        const TPoint3D p = vb->GetVertex(i);
        lines.SetVertex(n, p);
        lines.SetColor(0, n++, normalColor);
        lines.SetVertex(n, p + vb->GetNormal(i) * 0.25f);
        lines.SetColor(0, n++, normalColor);
        if (!tangents) continue;
        lines.SetVertex(n, p);
        lines.SetColor(0, n++, tangentColor);
        lines.SetVertex(n, p + vb->GetTangent(i) * 0.25f);
        lines.SetColor(0, n++, tangentColor);
    }
    fmx::TIndexBuffer indices(n);
    // The vertices were written in pairs, start then end, so counting up already forms the line
    // list.
    for (int32_t i = 0; i < n; ++i) indices.SetIndex(i, static_cast<uint32_t>(i));
    AContext.DrawPrimitives(fmx::TPrimitivesKind::Lines, lines.GetBuffer(), indices.GetBuffer(),
        lines.GetVertexDeclarations(), lines.GetVertexSize(), n, indices.GetIndexSize(), n, nullptr, 1);
}

// ---------------------------------------------------------------- matrices and boxes

TMatrix3D TVantrelMesh::GetMeshMatrix() const
{
    // Works out the matrix that wraps the mesh data to Width, Height and Depth. Drawing, bounding
    // box and ray test all use it, so they agree on where the mesh is. Anything thrown on the way
    // yields the identity, which leaves the vertices unwrapped.
    try {
        if (FWrapMode == TMeshWrapMode::Resize) return TMatrix3D::Identity();
        TBoundingBox box;
        auto* def = dynamic_cast<TCustomMeshDef*>(FDef);
        if (def && def->IsStatic()) {
            box = def->GetBoundingBox();
            box = box.Offset(TPoint3D(0, box.Height() / 2, 0));
        } else {
            box = FData->GetBoundingBox();
        }
        if (BoxIsInverted(box)) return TMatrix3D::Identity();
        const TPoint3D size(GetWidth(), GetHeight(), GetDepth());
        TPoint3D t1(0, 0, 0), s(1, 1, 1), t2(0, 0, 0);
        switch (FWrapMode) {
        // The control's size serves directly as the scale and nothing is moved, so a width of 2
        // doubles each x.
        case TMeshWrapMode::Original: s = size; break;
        case TMeshWrapMode::Fit: {
            const auto* parent = dynamic_cast<const TVantrelMesh*>(GetParent());
            if (parent) box = parent->GetUnwrappedBoundingBox();
            float ratio = 1;
            const TBoundingBox fitted = box.FitInto(TBoundingBox(size * -0.5f, size * 0.5f), ratio);
            // The scale below is 1 / ratio, so a ratio of 4 shrinks the mesh to a quarter; a zero
            // or non-finite ratio would give an unusable matrix and falls back to the identity.
            if (ratio == 0 || !std::isfinite(ratio)) return TMatrix3D::Identity();
            s = TPoint3D(1 / ratio, 1 / ratio, 1 / ratio);
            t1 = -box.Min;
            t2 = fitted.Min;
            const TMatrix3D fit =
                TMatrix3D::CreateTranslation(t1) * TMatrix3D::CreateScaling(s) * TMatrix3D::CreateTranslation(t2);
            // The parent's box holds each definition's vertices moved by its transform, that is
            // the box in the parent's space, where this mesh's own transform has already acted.
            // The fit is made there: local · fit · local⁻¹ before the local matrix. Without it a
            // mesh placed by its node (an FBX node scaled by 100) would be scaled right but
            // moved by the node's factor, away from the box it was fitted into.
            const TMatrix3D& local = GetLocalMatrix();
            // The inverse needs a local matrix that is not singular. A uniform scale of 0.001 has
            // determinant 1e-9 and passes; 0.00001 gives 1e-15 and falls through to the plain fit.
            // Without a mesh as parent the box is this mesh's own, and the plain fit is used as
            // well.
            if (parent && std::fabs(local.Determinant()) > 1e-12f) return local * fit * local.Inverse();
            return fit;
        }
        case TMeshWrapMode::Stretch: {
            // An axis no thicker than 0.0001 keeps scale 1, which avoids a division by zero: a 2 x
            // 0 x 4 plane in a 1 x 1 x 1 control scales by 0.5, 1 and 0.25.
            auto scale = [](float AWanted, float AHave) { return AHave <= 1e-4f ? 1.0f : AWanted / AHave; };
            s = TPoint3D(scale(size.X, box.Width()), scale(size.Y, box.Height()), scale(size.Z, box.Depth()));
            // Moves the box's lower corner to the origin, scales, then shifts by half the size,
            // which centres the result. For x from -1 to 1 and a width of 4 the scale is 2: -1
            // goes to 0, 0 and -2, while 1 goes to 2, 4 and 2.
            t1 = -box.Min;
            t2 = size * -0.5f;
            break;
        }
        default: break;
        }
        return TMatrix3D::CreateTranslation(t1) * TMatrix3D::CreateScaling(s) * TMatrix3D::CreateTranslation(t2);
    } catch (...) {
        return TMatrix3D::Identity();
    }
}

TBoundingBox TVantrelMesh::GetBoundingBox() const
{
    TBoundingBox box;
    if (auto* def = dynamic_cast<TCustomMeshDef*>(FDef))
        box = def->GetBoundingBox();
    else
        box = FData->GetBoundingBox();
    box = box.Transform(GetMeshMatrix());
    for (const TVantrelMesh* sub : FMeshes) {
        const TBoundingBox subBox = sub->GetBoundingBox();
        // An empty own box, as on a mesh that only holds others, is replaced and not joined, so
        // its bounds cannot stretch the result.
        box = BoxIsEmpty(box) ? subBox : box.Union(subBox);
    }
    return box;
}

// Leaves the mesh matrix out on purpose. A sub-mesh in Fit mode asks its parent for this box while
// computing its own mesh matrix; GetBoundingBox would ask that sub-mesh for its matrix again and
// never end.
TBoundingBox TVantrelMesh::GetUnwrappedBoundingBox() const
{
    TBoundingBox box;
    if (auto* def = dynamic_cast<TCustomMeshDef*>(FDef))
        box = def->GetBoundingBox();
    else
        box = FData->GetBoundingBox();
    for (const TVantrelMesh* sub : FMeshes) box = box.Union(sub->GetUnwrappedBoundingBox());
    return box;
}

// ---------------------------------------------------------------- ray test

bool TVantrelMesh::RayCastIntersect(
    const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection, TPoint3D& ANormal)
{
    // Both outputs are written even on a miss, which leaves the origin and (0, -1, 0) in them; the
    // return value tells whether they mean anything.
    AIntersection = TPoint3D(0, 0, 0);
    ANormal = TPoint3D(0, -1, 0);
    float best = 1000000;
    bool result = false;
    // Keeps the nearest hit so far. The comparison is strict, so at equal distance the earlier one
    // stays, and sub-meshes are asked before the definition. A hit offered here at 1000000 units
    // or more is ignored.
    auto take = [&](const TPoint3D& AHit, const TPoint3D& AHitNormal) {
        const float distance = (AHit - ARayPos).Length();
        if (distance >= best) return;
        best = distance;
        AIntersection = AHit;
        ANormal = AHitNormal;
        result = true;
    };
    // Everything is answered in this mesh's local space: a sub-mesh is asked in its own
    // space and its answer brought back through its local matrix.
    for (TVantrelMesh* sub : FMeshes) {
        // Skipping a sub-mesh skips its own sub-meshes too, since they are reached only through
        // its ray test.
        if (!sub->HitTest) continue;
        const TMatrix3D local = sub->GetLocalMatrix();
        const TMatrix3D inverse = local.Inverse();
        TPoint3D hit, normal;
        // The position takes the full inverse and the direction only its rotation and scale.
        // Distances in the sub-mesh's space would differ under a scaled matrix, so the hit is
        // brought back before it is compared.
        if (sub->RayCastIntersect(ARayPos * inverse, Direction(ARayDir, inverse), hit, normal))
            take(hit * local, Direction(normal, local).Normalize());
    }
    if (TMeshDef* def = MeshDef()) {
        TPoint3D hit, normal;
        // The definition receives the mesh matrix in order to test the wrapped shape; the second
        // matrix is the identity because the ray is already in local space.
        if (def->RayCastIntersect(ARayPos, ARayDir, GetMeshMatrix(), TMatrix3D::Identity(), hit, normal))
            take(hit, normal);
    } else {
        fmx::TVector3D hit;
        const TMatrix3D meshMatrix = GetMeshMatrix();
        const TMatrix3D inverse = meshMatrix.Inverse();
        // FData holds unwrapped vertices, so the ray is moved into their space and the hit is
        // brought back through the mesh matrix.
        const TPoint3D pos = ARayPos * inverse;
        const TPoint3D dir = Direction(ARayDir, inverse);
        if (FData->RayCastIntersect(fmx::TVector3D(pos, 1), fmx::TVector3D(dir, 0), hit)) {
            const TPoint3D point = TPoint3D(hit.X, hit.Y, hit.Z) * meshMatrix;
            // Mesh data hits are always taken (they are the last word of the test).
            AIntersection = point;
            // This test returns only a point, so the normal is the direction from the hit back to
            // the start of the ray, not that of the surface.
            ANormal = (ARayPos - point).Normalize();
            result = true;
        }
    }
    return result;
}

// Drops W from both inputs and discards the normal. On a miss AIntersection keeps the caller's
// value, unlike in the overload above; on a hit its W is 1, marking a point.
bool TVantrelMesh::RayCastIntersect(
    const fmx::TVector3D& ARayPos, const fmx::TVector3D& ARayDir, fmx::TVector3D& AIntersection)
{
    TPoint3D hit, normal;
    const bool result = RayCastIntersect(
        TPoint3D(ARayPos.X, ARayPos.Y, ARayPos.Z), TPoint3D(ARayDir.X, ARayDir.Y, ARayDir.Z), hit, normal);
    if (result) AIntersection = fmx::TVector3D(hit, 1);
    return result;
}

} // namespace vantrel
