/*
 * Places 3D controls in a tree and derives their world matrices, with the camera and the light
 * built on top. A change of position, scale or rotation rebuilds the local matrix, marks the
 * absolute matrices of the control and its child controls as stale, and asks for a repaint.
 * Absolute matrices and their inverses are worked out when next asked for, by climbing the
 * parents. Repaint requests climb too, until an open update bracket holds them or the viewport
 * receives them. Matrices act on row vectors, so the local transform stands left of the parent's.
 */
#include "framework/scene3d/objects3d.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fmx {

// ---------------------------------------------------------------- values

void TPosition3D::SetPoint(const TPoint3D& p)
{
    // An equal value stops here, so it causes no matrix rebuild and no repaint.
    if (p == FPoint) return;
    FPoint = p;
    if (OnChange) OnChange(this);
}

// ---------------------------------------------------------------- control

TControl3D::TControl3D(TComponent* owner)
    : TFmxObject(owner), FPosition(std::make_unique<TPosition3D>()),
      FScale(std::make_unique<TPosition3D>(TPoint3D(1, 1, 1))), FRotationAngle(std::make_unique<TPosition3D>())
{
    // Connected after the three values have their starting points, so construction itself triggers
    // no rebuild.
    FPosition->OnChange = [this](TPosition3D*) { MatrixChanged(); };
    FScale->OnChange = [this](TPosition3D*) { MatrixChanged(); };
    FRotationAngle->OnChange = [this](TPosition3D*) {
        const TPoint3D a = FRotationAngle->GetPoint();
        // The angles are in degrees, and the quaternion is built anew from all three. It therefore
        // replaces one given to SetQuaternion, which for its part leaves the angles as they are.
        FQuaternion = TQuaternion3D::Create(TPoint3D(1, 0, 0), DegToRad(a.X)) *
            TQuaternion3D::Create(TPoint3D(0, 1, 0), DegToRad(a.Y)) *
            TQuaternion3D::Create(TPoint3D(0, 0, 1), DegToRad(a.Z));
        MatrixChanged();
    };
}

TControl3D::~TControl3D() = default;

void TControl3D::SetQuaternion(const TQuaternion3D& q)
{
    FQuaternion = q;
    MatrixChanged();
}

void TControl3D::MatrixChanged() { RebuildLocalMatrix(); }

void TControl3D::RebuildLocalMatrix()
{
    // During loading the setters just store their values, and no matrix is built from a half-read
    // control.
    if (IsLoading()) return;
    TMatrix3D m = TMatrix3D::Identity();
    const TPoint3D s = FScale->GetPoint();
    // A scale within 0.0001 of 1 on every axis counts as none, which saves a multiplication; the
    // position below has a similar limit of 0.001.
    if (std::fabs(s.X - 1) > 1e-4f || std::fabs(s.Y - 1) > 1e-4f || std::fabs(s.Z - 1) > 1e-4f)
        m = m * TMatrix3D::CreateScaling(s);
    // The order is scale, rotation, translation, so a control's own scale does not stretch its
    // position. Unrotated, with scale 2 and position 5, a local x of 1 lands at 1 * 2 + 5 = 7.
    m = m * FQuaternion.ToMatrix3D();
    const TPoint3D p = FPosition->GetPoint();
    if (std::fabs(p.X) > 0.001f || std::fabs(p.Y) > 0.001f || std::fabs(p.Z) > 0.001f)
        m = m * TMatrix3D::CreateTranslation(p);
    FLocalMatrix = m;
    RecalcAbsolute();
    Repaint();
}

void TControl3D::SetLocalMatrix(const TMatrix3D& m)
{
    // Position, scale and rotation are not updated from the matrix, so the next change to one of
    // them rebuilds the local matrix and overwrites this one.
    FLocalMatrix = m;
    RecalcAbsolute();
    Repaint();
}

void TControl3D::SetLocalMatrixNoRepaint(const TMatrix3D& m)
{
    FLocalMatrix = m;
    RecalcAbsolute();
}

void TControl3D::RecalcAbsolute()
{
    // Marks without computing. The children must be marked as well, because their absolute
    // matrices contain this one.
    FRecalcAbsolute = true;
    FRecalcInvAbsolute = true;
    for (TFmxObject* child : Children())
        if (auto* c = dynamic_cast<TControl3D*>(child)) c->RecalcAbsolute();
}

const TMatrix3D& TControl3D::GetAbsoluteMatrix()
{
    if (FRecalcAbsolute) {
        TControl3D* parent = Parent3D();
        // Recursion brings stale ancestors up to date first. A child moved by 2 under an
        // unrotated, unscaled parent at 10 ends up at 12.
        FAbsoluteMatrix = parent ? FLocalMatrix * parent->GetAbsoluteMatrix() : FLocalMatrix;
        FRecalcAbsolute = false;
        FRecalcInvAbsolute = true;
    }
    return FAbsoluteMatrix;
}

const TMatrix3D& TControl3D::GetInvAbsoluteMatrix()
{
    // Has to come before the flag test: refreshing the absolute matrix also marks the inverse as
    // stale.
    const TMatrix3D& abs = GetAbsoluteMatrix();
    if (FRecalcInvAbsolute) {
        FInvAbsoluteMatrix = abs.Inverse();
        FRecalcInvAbsolute = false;
    }
    return FInvAbsoluteMatrix;
}

TPoint3D TControl3D::GetAbsolutePosition()
{
    const TMatrix3D& m = GetAbsoluteMatrix();
    // With row vectors the fourth row holds the translation.
    return {m.m41, m.m42, m.m43};
}

TVector3D TControl3D::GetAbsoluteDirection()
{
    const TMatrix3D& m = GetAbsoluteMatrix();
    // The third row is where the local Z axis ends up. Normalising removes the scale, and W = 0
    // marks a direction, which translation does not move. The left and up vectors take rows one
    // and two in the same way.
    return TVector3D(TPoint3D(m.m31, m.m32, m.m33).Normalize(), 0);
}

TVector3D TControl3D::GetAbsoluteLeft()
{
    const TMatrix3D& m = GetAbsoluteMatrix();
    return TVector3D(TPoint3D(m.m11, m.m12, m.m13).Normalize(), 0);
}

TVector3D TControl3D::GetAbsoluteUp()
{
    const TMatrix3D& m = GetAbsoluteMatrix();
    return TVector3D(TPoint3D(m.m21, m.m22, m.m23).Normalize(), 0);
}

TPoint3D TControl3D::LocalToAbsolute3D(const TPoint3D& p) { return p * GetAbsoluteMatrix(); }
TPoint3D TControl3D::AbsoluteToLocal3D(const TPoint3D& p) { return p * GetInvAbsoluteMatrix(); }
TVector3D TControl3D::LocalToAbsoluteVector(const TVector3D& v) { return v * GetAbsoluteMatrix(); }
TVector3D TControl3D::AbsoluteToLocalVector(const TVector3D& v) { return v * GetInvAbsoluteMatrix(); }

void TControl3D::SetWidth(float v) { SetSize(v, FHeight, FDepth); }
void TControl3D::SetHeight(float v) { SetSize(FWidth, v, FDepth); }
void TControl3D::SetDepth(float v) { SetSize(FWidth, FHeight, v); }

void TControl3D::SetSize(float w, float h, float d)
{
    if (w == FWidth && h == FHeight && d == FDepth) return;
    FWidth = w;
    FHeight = h;
    FDepth = d;
    // Called once all three fields are set, so an override sees the complete new size. The size is
    // not part of the matrix, which is why nothing is rebuilt.
    Resize3D();
    Repaint();
}

void TControl3D::SetVisible(bool v)
{
    if (v == FVisible) return;
    FVisible = v;
    Repaint();
}

void TControl3D::SetOpacity(float v)
{
    // Clamped before the comparison, so setting 1.5 on an opaque control changes nothing and asks
    // for no repaint.
    v = std::clamp(v, 0.0f, 1.0f);
    if (v == FOpacity) return;
    FOpacity = v;
    Repaint();
}

float TControl3D::GetAbsoluteOpacity() const
{
    const TControl3D* parent = Parent3D();
    // Opacity multiplies up the tree: 0.5 inside a parent at 0.5 gives 0.25.
    return parent ? FOpacity * parent->GetAbsoluteOpacity() : FOpacity;
}

void TControl3D::SetProjection(TProjection p)
{
    FProjection = p;
    Repaint();
}

TBoundingBox TControl3D::GetBoundingBox() const
{
    // The box is centred on the local origin: a width of 2 spans -1 to 1.
    return TBoundingBox(
        TPoint3D(-FWidth / 2, -FHeight / 2, -FDepth / 2), TPoint3D(FWidth / 2, FHeight / 2, FDepth / 2));
}

bool TControl3D::RayCastIntersect(const TVector3D& rayPos, const TVector3D& rayDir, TVector3D& intersection)
{
    // Slab test against the local box; the nearest hit in front of the ray start.
    const TBoundingBox b = GetBoundingBox();
    const float o[3] = {rayPos.X, rayPos.Y, rayPos.Z};
    const float d[3] = {rayDir.X, rayDir.Y, rayDir.Z};
    const float lo[3] = {b.Min.X, b.Min.Y, b.Min.Z};
    const float hi[3] = {b.Max.X, b.Max.Y, b.Max.Z};
    // Starting at 0 rules out boxes behind the ray, and a ray that begins inside the box reports
    // its own start as the hit.
    float tMin = 0, tMax = std::numeric_limits<float>::max();
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to this pair of faces cannot be divided by its direction; it misses
        // unless it starts between them.
        if (std::fabs(d[i]) < 1e-12f) {
            if (o[i] < lo[i] || o[i] > hi[i]) return false;
            continue;
        }
        // Entry and exit for one axis. From z = -5 along +Z, a box from -1 to 1 gives 4 and 6, so
        // the hit is at z = -1. The latest entry must not come after the earliest exit.
        float t1 = (lo[i] - o[i]) / d[i], t2 = (hi[i] - o[i]) / d[i];
        if (t1 > t2) std::swap(t1, t2);
        tMin = std::max(tMin, t1);
        tMax = std::min(tMax, t2);
        if (tMin > tMax) return false;
    }
    intersection = TVector3D(o[0] + d[0] * tMin, o[1] + d[1] * tMin, o[2] + d[2] * tMin, 1);
    return true;
}

IViewport3D* TControl3D::GetViewport() const
{
    // The search begins at the parent. A control outside any viewport gets null, hence no context,
    // and its repaint requests go nowhere.
    for (TFmxObject* p = GetParent(); p; p = p->GetParent())
        if (auto* v = dynamic_cast<IViewport3D*>(p)) return v;
    return nullptr;
}

TContext3D* TControl3D::GetContext() const
{
    IViewport3D* v = GetViewport();
    return v ? v->GetContext() : nullptr;
}

void TControl3D::Render(TContext3D& context)
{
    // Set before drawing, so that DoRender and then OnRender can both work in the control's local
    // coordinates.
    context.SetMatrix(GetAbsoluteMatrix());
    DoRender(context);
    OnRender(this, context);
}

void TControl3D::MouseDown(TMouseButton button, TShiftState shift, float x, float y)
{
    DoMouseDown(button, shift, x, y);
    OnMouseDown(this, button, shift, x, y);
}

void TControl3D::MouseUp(TMouseButton button, TShiftState shift, float x, float y)
{
    DoMouseUp(button, shift, x, y);
    OnMouseUp(this, button, shift, x, y);
}

void TControl3D::MouseMove(TShiftState shift, float x, float y)
{
    DoMouseMove(shift, x, y);
    OnMouseMove(this, shift, x, y);
}

void TControl3D::MouseWheel(TShiftState shift, int wheelDelta, bool& handled)
{
    // The event runs even if DoMouseWheel has already set handled.
    DoMouseWheel(shift, wheelDelta, handled);
    OnMouseWheel(this, shift, wheelDelta, handled);
}

void TControl3D::Repaint()
{
    // The nearest open bracket keeps the request; its end passes it on (to an outer bracket,
    // if there is one, else to the viewport).
    for (TControl3D* c = this; c; c = c->Parent3D())
        if (c->FUpdating > 0) {
            c->FRepaintDeferred = true;
            return;
        }
    if (IViewport3D* v = GetViewport()) v->NeedRender();
}

void TControl3D::EndUpdate()
{
    // An end without an open bracket is ignored, so the count cannot drop below zero.
    if (FUpdating == 0) return;
    // Brackets nest: from a count of 2 the first end leaves 1 and keeps the request, and the
    // second passes it on.
    if (--FUpdating > 0 || !FRepaintDeferred) return;
    FRepaintDeferred = false;
    Repaint();
}

// ---------------------------------------------------------------- camera and light

TCamera::TCamera(TComponent* owner) : TControl3D(owner) { }

TCamera::~TCamera()
{
    // Withdrawn so that the target, when freed later, does not notify a camera that is gone.
    if (FTarget) FTarget->RemoveFreeNotification(this);
}

void TCamera::SetTarget(TControl3D* target)
{
    if (target == FTarget) return;
    // The old target's registration is removed before the new one is made, so the camera is
    // registered with its current target alone.
    if (FTarget) FTarget->RemoveFreeNotification(this);
    FTarget = target;
    if (FTarget) FTarget->FreeNotification(this);
    Repaint();
}

void TCamera::Notification(TComponent* component, TOperation operation)
{
    TControl3D::Notification(component, operation);
    // A freed target must not stay referenced; from then on GetCameraMatrix uses the camera's own
    // orientation.
    if (operation == opRemove && component == FTarget) FTarget = nullptr;
}

// One convention for every camera: the 3D world's Y axis points down the screen, as its 2D one
// does, and a camera looks along its +Z axis (its direction) with its -Y axis up, so that a
// camera on -Z looking at the origin shows +X right and +Y down. A target only turns the camera
// toward itself; the -Y axis stays the hint for up.
TMatrix3D TCamera::GetCameraMatrix()
{
    if (FTarget) {
        const TMatrix3D& abs = GetAbsoluteMatrix();
        // The negated second row is the camera's -Y axis in world space. It is zero when the scale
        // has collapsed that axis, and the world's -Y then stands in.
        const TPoint3D up = TPoint3D(-abs.m21, -abs.m22, -abs.m23).Normalize();
        return TMatrix3D::CreateLookAtRH(
            GetAbsolutePosition(), FTarget->GetAbsolutePosition(), up.IsZero() ? TPoint3D(0, -1, 0) : up);
    }
    // The view space looks down its -Z with +Y up: a half turn about X from the camera's axes.
    TMatrix3D view = GetInvAbsoluteMatrix();
    // Negating the second and third columns flips Y and Z of every transformed point: (1, 2, 5) in
    // the camera's axes becomes (1, -2, -5) in view space.
    for (float* column : {&view.m12, &view.m22, &view.m32, &view.m42, &view.m13, &view.m23, &view.m33, &view.m43})
        *column = -*column;
    return view;
}

TLightDescription TLight::GetLightDescription()
{
    // The light points along its own +Z axis. Direction and position both come from the absolute
    // matrix, so a light follows the parent it sits under.
    const TVector3D dir = GetAbsoluteDirection();
    return TLightDescription(
        Enabled, Color, LightType, SpotCutOff, SpotExponent, GetAbsolutePosition(), dir.ToPoint3D());
}

} // namespace fmx
