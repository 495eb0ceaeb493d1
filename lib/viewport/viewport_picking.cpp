// What the viewport answers besides frames: the render-list test of one control, the 3D object
// under a screen point, conversions between screen and world, and screenshots.

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/graphics/bitmap.h"
#include "framework/scene3d/texture_bitmap.h"
#include "framework/ui/canvas.h"
#include "lib/context/context.h"
#include "lib/context/texturing.h"
#include "lib/scene/mesh.h"
#include "lib/viewport/viewport.h"

namespace vantrel {

// ---------------------------------------------------------------- rendering helper

bool TVantrelRenderingHelper::IsUnbounded(const fmx::TControl3D* ACtrl)
{
    return dynamic_cast<const fmx::TLight*>(ACtrl) || dynamic_cast<const fmx::TDummy*>(ACtrl) ||
        dynamic_cast<const fmx::TCamera*>(ACtrl) || IsSkyBox(ACtrl);
}

fmx::TBoundingBox TVantrelRenderingHelper::AbsoluteBounds(fmx::TControl3D* ACtrl)
{
    if (auto* engine = dynamic_cast<TVantrelControl*>(ACtrl)) return engine->GetAbsoluteBoundingBox();
    return ACtrl->GetBoundingBox().Transform(ACtrl->GetAbsoluteMatrix());
}

namespace {
bool Hidden(fmx::TControl3D* ACtrl, fmx::TComponentState AState)
{
    // In design state hidden controls still show, unless they are locked.
    return !ACtrl->GetVisible() && !((AState & fmx::csDesigning) && !ACtrl->Locked);
}
} // namespace

bool TVantrelRenderingHelper::Renderable(fmx::TControl3D* ACtrl, const TVantrelFrustum& AFrustum,
    fmx::TComponentState AComponentState, fmx::TBoundingBox& ASceneBounds, bool AFrustumCulling, bool ACheckVisibility)
{
    if (!ACtrl) return false;
    if (ACheckVisibility && Hidden(ACtrl, AComponentState)) return false;
    if (IsUnbounded(ACtrl)) return true;
    const fmx::TBoundingBox box = AbsoluteBounds(ACtrl);
    if (auto* engine = dynamic_cast<TVantrelControl*>(ACtrl)) {
        const bool cull = !(AComponentState & fmx::csDesigning) && AFrustumCulling && engine->FrustumCullingCheck();
        if (!cull) {
            ASceneBounds = ASceneBounds.Union(box);
            return true;
        }
    }
    if (!AFrustum.IsAABBInFrustum(box)) return false;
    ASceneBounds = ASceneBounds.Union(box);
    return true;
}

void TVantrelRenderingHelper::UpdateSceneBounds(
    fmx::TControl3D* ACtrl, fmx::TComponentState AComponentState, fmx::TBoundingBox& ASceneBounds)
{
    if (!ACtrl || Hidden(ACtrl, AComponentState) || IsUnbounded(ACtrl)) return;
    ASceneBounds = ASceneBounds.Union(AbsoluteBounds(ACtrl));
}

// ---------------------------------------------------------------- 3D hit tests

namespace {

// The framework's global hit state of one search: only hits nearer than Distance count, and
// each lowers it, so the nearest wins.
struct THitSearch {
    fmx::TContext3D* Context;
    fmx::TPointF Pixel; // in the context's pixels
    fmx::TProjection Projection;
    float Distance = 65535.0f;
};

// Children first (last to first, visible ones), then the control itself.
fmx::TControl3D* FindObjectAtPoint3D(fmx::TControl3D* ACtrl, THitSearch& ASearch, bool ADesigning)
{
    fmx::TControl3D* result = nullptr;
    const auto& children = ACtrl->Children();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (auto* child = dynamic_cast<fmx::TControl3D*>(*it); child && (child->GetVisible() || ADesigning))
            if (fmx::TControl3D* hit = FindObjectAtPoint3D(child, ASearch, ADesigning)) result = hit;
    // Lights, dummies, cameras and sky boxes have no surface of their own: a pick through them
    // would hide what lies behind (the sky box surrounds everything).
    if (!(ACtrl->GetVisible() || ADesigning) || !ACtrl->HitTest || ACtrl->GetProjection() != ASearch.Projection ||
        TVantrelRenderingHelper::IsUnbounded(ACtrl))
        return result;
    fmx::TVector3D rayPos, rayDir;
    ASearch.Context->Pick(ASearch.Pixel.X, ASearch.Pixel.Y, ASearch.Projection, rayPos, rayDir);
    const fmx::TVector3D localPos = ACtrl->AbsoluteToLocalVector(rayPos);
    const fmx::TVector3D localDir = ACtrl->AbsoluteToLocalVector(rayDir);
    fmx::TVector3D hitLocal;
    if (!ACtrl->RayCastIntersect(localPos, localDir, hitLocal)) return result;
    const fmx::TPoint3D hitAbs = ACtrl->LocalToAbsolute3D(hitLocal.ToPoint3D());
    const float distance = (hitAbs - rayPos.ToPoint3D()).Length();
    if (distance >= ASearch.Distance) return result;
    ASearch.Distance = distance;
    return ACtrl;
}

// Picks and projections outside a frame see the camera they are asked about.
void TakeCamera(fmx::TContext3D* AContext, fmx::TCamera* ACamera)
{
    AContext->SetCameraMatrix(ACamera->GetCameraMatrix());
    AContext->SetCameraAngleOfView(ACamera->GetAngleOfView());
}

} // namespace

fmx::TFmxObject* TVantrelViewport::DesignModelOf(fmx::TFmxObject* AObject)
{
    if (Designing())
        if (auto* mesh = dynamic_cast<TVantrelMesh*>(AObject))
            if (TVantrelControl* model = mesh->GetModel()) return model;
    return AObject;
}

fmx::TFmxObject* TVantrelViewport::PickChildren(const fmx::TPointF& AScreenPoint, bool ADropTarget)
{
    fmx::TContext3D* context = GetContext();
    fmx::TCamera* camera = GetCurrentCamera();
    if (!context || !camera) return nullptr;
    TakeCamera(context, camera);
    const fmx::TPointF local = ScreenToLocal(AScreenPoint);
    const float s = GetViewportScale();
    for (fmx::TProjection projection : {fmx::TProjection::Screen, fmx::TProjection::Camera}) {
        THitSearch search{context, fmx::TPointF(local.X * s, local.Y * s), projection};
        fmx::TControl3D* result = nullptr;
        const auto& children = Children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            auto* child = dynamic_cast<fmx::TControl3D*>(*it);
            // Drop targets are searched among visible children only, in design state too.
            if (!child || !(child->GetVisible() || (Designing() && !ADropTarget))) continue;
            if (fmx::TControl3D* hit = FindObjectAtPoint3D(child, search, Designing() && !ADropTarget)) result = hit;
        }
        if (result) return result;
    }
    return nullptr;
}

fmx::TFmxObject* TVantrelViewport::ObjectAtPoint(const fmx::TPointF& AScreenPoint)
{
    fmx::TFmxObject* base = fmx::TControl::ObjectAtPoint(AScreenPoint);
    if (!base) return nullptr;
    if (base != this) return base; // a 2D child over the image takes the point
    fmx::TFmxObject* result = PickChildren(AScreenPoint, false);
    return DesignModelOf(result ? result : base);
}

fmx::TFmxObject* TVantrelViewport::FindTarget(const fmx::TPointF& AScreenPoint)
{
    fmx::TFmxObject* result = PickChildren(AScreenPoint, true);
    if (!result) result = fmx::TControl::ObjectAtPoint(AScreenPoint);
    return DesignModelOf(result);
}

fmx::TControl3D* TVantrelViewport::RayCastIntersect(const fmx::TPointF& AScreenPoint)
{
    fmx::TContext3D* context = GetContext();
    fmx::TCamera* camera = GetCurrentCamera();
    if (!context || !camera) return nullptr;
    TakeCamera(context, camera);
    const fmx::TBoundingBox frustumBox = FFrustum.ToBoundingBox();
    // As the pick: the screen point in the viewport's own pixels, at its scale.
    const fmx::TPointF local = ScreenToLocal(AScreenPoint);
    const float s = GetViewportScale();
    const std::vector<fmx::TControl3D*> list = FRenderingList;
    for (fmx::TControl3D* ctrl : list) {
        if (!(ctrl->GetVisible() || (Designing() && !ctrl->Locked))) continue;
        if (!ctrl->HitTest || !(ctrl->OnMouseDown || ctrl->OnMouseUp || ctrl->OnMouseMove)) continue;
        if (!TVantrelRenderingHelper::IsUnbounded(ctrl) &&
            !TVantrelRenderingHelper::AbsoluteBounds(ctrl).Intersects(frustumBox))
            continue;
        THitSearch search{context, fmx::TPointF(local.X * s, local.Y * s), ctrl->GetProjection()};
        if (FindObjectAtPoint3D(ctrl, search, Designing())) {
            if (ctrl->OnMouseMove) ctrl->OnMouseMove(ctrl, fmx::TShiftState{}, AScreenPoint.X, AScreenPoint.Y);
            return ctrl;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- conversions

fmx::TPoint3D TVantrelViewport::ScreenToWorld(const fmx::TPointF& APoint2D)
{
    fmx::TCamera* camera = FUsingDesignCamera ? FDesignCamera : FCamera;
    auto* ctx = dynamic_cast<TVantrelContext*>(GetContext());
    if (!camera || !ctx) return fmx::TPoint3D(0, 0, 0);
    TakeCamera(ctx, camera);
    return ctx->ScreenToWorld(APoint2D, camera->GetProjection());
}

fmx::TPointF TVantrelViewport::WorldToScreen(const fmx::TPoint3D& APoint3D)
{
    fmx::TCamera* camera = FUsingDesignCamera ? FDesignCamera : FCamera;
    auto* ctx = dynamic_cast<TVantrelContext*>(GetContext());
    if (!camera || !ctx) return fmx::TPointF(0, 0);
    TakeCamera(ctx, camera);
    const fmx::TMatrix3D m = camera->GetProjection() == fmx::TProjection::Camera
        ? ctx->GetCurrentCameraMatrix() * ctx->GetCurrentProjectionMatrix()
        : ctx->GetCurrentScreenMatrix();
    const fmx::TVector3D v = fmx::TVector3D(APoint3D, 1) * m;
    if (std::fabs(v.W) < 1e-12f) return fmx::TPointF(0, 0);
    const float w = static_cast<float>(ctx->GetWidth()), h = static_cast<float>(ctx->GetHeight());
    return fmx::TPointF((v.X / v.W + 1) * 0.5f * w, (1 - v.Y / v.W) * 0.5f * h);
}

// ---------------------------------------------------------------- screenshots

std::unique_ptr<fmx::TBitmap> TVantrelViewport::MakeScreenshot()
{
    Lock();
    struct TUnlock {
        TVantrelViewport& Viewport;
        ~TUnlock() { Viewport.Unlock(); }
    } unlock{*this};
    const float s = Form() ? SceneScale() : 1.0f;
    float w = fmx::TControl::GetWidth() * s, h = fmx::TControl::GetHeight() * s;
    const float m = static_cast<float>(fmx::TCanvas::MaxAllowedBitmapSize());
    if (w > m || h > m) {
        const float fit = std::min(m / w, m / h);
        w *= fit;
        h *= fit;
    }
    auto bitmap = std::make_unique<fmx::TTextureBitmap>();
    bitmap->SetSize(static_cast<int32_t>(std::nearbyint(w)), static_cast<int32_t>(std::nearbyint(h)));
    bitmap->SetBitmapScale(s);
    fmx::TCanvas canvas(bitmap.get());
    if (canvas.BeginScene()) {
        if (FBitmap && !FBitmap->IsEmpty()) {
            // (0, 0, width / s, height / s) in logical units of both bitmaps: the image's
            // pixels at its own scale, the screenshot's at s. A screenshot shrunk to the
            // largest bitmap shows the image's top left part, not the whole image squeezed.
            const float lw = static_cast<float>(bitmap->Width()) / s, lh = static_cast<float>(bitmap->Height()) / s;
            const float fs = FBitmap->GetBitmapScale() > 0 ? FBitmap->GetBitmapScale() : 1.0f;
            canvas.DrawBitmap(
                *FBitmap, fmx::TRectF(0, 0, lw * fs, lh * fs), fmx::TRectF(0, 0, lw * s, lh * s), 1.0f, false);
        }
        canvas.EndScene();
    }
    return bitmap;
}

} // namespace vantrel
