/*
 * Builds a perspective view volume and tests points, boxes, spheres and cubes against it. Every
 * Create and Calculate overload ends in the Calculate that takes angle and distances, which stores
 * its inputs, derives the eight corners and then the six planes from those corners. The tests read
 * only the planes, while the bounding box and wire-frame read only the corners. One of the
 * Calculate paths must therefore run first: with the initial zero planes every point counts as
 * outside.
 */
#include "lib/context/frustum.h"

#include "lib/utils/math.h"

#include <cmath>

namespace vantrel {

using fmx::TPoint3D;

namespace {
// Corners and planes are worked out in double and rounded to float only when stored, which keeps
// rounding errors small.
struct D3 {
    double x, y, z;
};
D3 ToD(const TPoint3D& p) { return {p.X, p.Y, p.Z}; }
D3 Add(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 Sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 Mul(D3 a, double f) { return {a.x * f, a.y * f, a.z * f}; }
D3 Cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
TPoint3D ToP(D3 a) { return {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z)}; }

// The normal is (p2 - p1) x (p3 - p1), so the order of the points decides which side is positive.
// For (0,0,-5), (1,0,-5), (0,1,-5) it is (0,0,1) with d = 5, so z > -5 is in front. Points on one
// line give a zero plane, which has nothing in front.
std::array<float, 4> PlaneOf(const TPoint3D& p1, const TPoint3D& p2, const TPoint3D& p3)
{
    const D3 a = ToD(p1), b = ToD(p2), c = ToD(p3);
    D3 n = Cross(Sub(b, a), Sub(c, a));
    const double len = std::sqrt(Dot(n, n));
    if (len > 0) n = Mul(n, 1.0 / len);
    const double d = -Dot(n, a);
    return {static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z), static_cast<float>(d)};
}

// The comparison is strict: a point exactly on a plane counts as outside.
bool InFront(const std::array<float, 4>& pl, const TPoint3D& p)
{
    return pl[0] * p.X + pl[1] * p.Y + pl[2] * p.Z + pl[3] > 0;
}
} // namespace

void TVantrelFrustum::CameraVectors(const fmx::TMatrix3D& v, TPoint3D& dir, TPoint3D& up, TPoint3D& right)
{
    TPoint3D eye;
    ExtractCameraVectors(v, eye, dir, up, right);
}

// The position is camPos as given; the eye found in the view matrix is discarded. Calculate(proj,
// view) differs, as it takes the position from the view.
TVantrelFrustum TVantrelFrustum::Create(const fmx::TMatrix3D& proj, const fmx::TMatrix3D& view, const TPoint3D& camPos)
{
    TPoint3D dir, up, right;
    CameraVectors(view, dir, up, right);
    return Create(proj, camPos, dir, up, right);
}

TVantrelFrustum TVantrelFrustum::Create(float fov, float aspect, float nearDist, float farDist, const TPoint3D& pos,
    const TPoint3D& dir, const TPoint3D& up, const TPoint3D& right)
{
    TVantrelFrustum f;
    f.Calculate(fov, aspect, nearDist, farDist, pos, dir, up, right);
    return f;
}

TVantrelFrustum TVantrelFrustum::Create(
    const fmx::TMatrix3D& proj, const TPoint3D& pos, const TPoint3D& dir, const TPoint3D& up, const TPoint3D& right)
{
    TVantrelFrustum f;
    f.Calculate(proj, pos, dir, up, right);
    return f;
}

void TVantrelFrustum::Calculate(const fmx::TMatrix3D& proj, const fmx::TMatrix3D& view)
{
    TPoint3D dir, up, right;
    CameraVectors(view, dir, up, right);
    Calculate(proj, view.EyePosition(), dir, up, right);
}

void TVantrelFrustum::Calculate(
    const fmx::TMatrix3D& p, const TPoint3D& pos, const TPoint3D& dir, const TPoint3D& up, const TPoint3D& right)
{
    // Undoes an OpenGL perspective matrix with depth from -1 to 1, where p11 = 1 / tan(fov / 2).
    // With p11 = 1 the angle is 90 degrees. With p22 = -2 and p32 = -3, near is -6 / -6 = 1 and
    // far is -3 * 1 / -1 = 3. An orthographic matrix does not fit these formulas.
    const double p00 = p(0, 0), p11 = p(1, 1), p22 = p(2, 2), p32 = p(3, 2);
    const double fov = std::atan(1.0 / p11) * 360.0 / 3.14159265358979323846;
    const double ratio = p11 / p00;
    const double nearD = p32 * 2.0 / (p22 * 2.0 - 2.0);
    const double farD = (p22 - 1.0) * nearD / (p22 + 1.0);
    Calculate(static_cast<float>(fov), static_cast<float>(ratio), static_cast<float>(nearD), static_cast<float>(farD),
        pos, dir, up, right);
}

// The vectors are used as they come: dir, up and right must be unit length and perpendicular, or
// the corners land at the wrong distances.
void TVantrelFrustum::Calculate(float fov, float ratio, float nearDist, float farDist, const TPoint3D& pos,
    const TPoint3D& dir, const TPoint3D& up, const TPoint3D& right)
{
    FFOV = fov;
    FRatio = ratio;
    FNearD = nearDist;
    FFarD = farDist;
    FPos = pos;
    FDir = dir;
    FUp = up;
    FRight = right;

    // The angle is vertical and in degrees. For 90 t is 1, so near 1 with ratio 1.5 gives a near
    // rectangle 2 high and 3 wide, and far 10 gives 20 by 30.
    const double t = std::tan(static_cast<double>(fov) * 3.14159265358979323846 / 180.0 / 2.0);
    const double nearH = nearDist * 2.0 * t;
    const double nearW = nearH * ratio;
    const double farH = farDist * 2.0 * t;
    const double farW = farH * ratio;
    FNearH = static_cast<float>(nearH);
    FNearW = static_cast<float>(nearW);
    FFarH = static_cast<float>(farH);
    FFarW = static_cast<float>(farW);

    const D3 dp = ToD(pos), dd = ToD(dir), du = ToD(up), dr = ToD(right);
    const D3 nc = Add(dp, Mul(dd, nearDist));
    const D3 fc = Add(dp, Mul(dd, farDist));
    // Writes top left, top right, bottom left, bottom right from index tl onward, so it relies on
    // the Corner enum keeping that order in both groups.
    auto rect = [&](D3 c, double h, double w, int tl) {
        const D3 hu = Mul(du, h / 2.0), hr = Mul(dr, w / 2.0);
        FCorners[tl + 0] = ToP(Sub(Add(c, hu), hr));
        FCorners[tl + 1] = ToP(Add(Add(c, hu), hr));
        FCorners[tl + 2] = ToP(Sub(Sub(c, hu), hr));
        FCorners[tl + 3] = ToP(Add(Sub(c, hu), hr));
    };
    rect(fc, farH, farW, FarTopLeft);
    rect(nc, nearH, nearW, NearTopLeft);

    // Each triple is ordered so that its normal points into the volume, provided right = dir x up.
    // Looking along -z with near 1, the near plane comes out as (0, 0, -1, -1), positive where z <
    // -1. A mirrored right vector would turn every plane outward.
    const auto& c = FCorners;
    FPlanes[Top] = PlaneOf(c[NearTopRight], c[NearTopLeft], c[FarTopLeft]);
    FPlanes[Bottom] = PlaneOf(c[NearBottomLeft], c[NearBottomRight], c[FarBottomRight]);
    FPlanes[Left] = PlaneOf(c[NearTopLeft], c[NearBottomLeft], c[FarBottomLeft]);
    FPlanes[Right] = PlaneOf(c[NearBottomRight], c[NearTopRight], c[FarBottomRight]);
    FPlanes[Near] = PlaneOf(c[NearTopLeft], c[NearTopRight], c[NearBottomRight]);
    FPlanes[Far] = PlaneOf(c[FarTopRight], c[FarTopLeft], c[FarBottomLeft]);
}

// Scales d together with the normal, so the plane stays where it was: (0, 0, 2, 4) becomes (0, 0,
// 1, 2). The side must be 0 to 5, and a zero normal is left alone.
void TVantrelFrustum::NormalizePlane(TVantrelFrustumType& frustum, int side)
{
    auto& pl = frustum[static_cast<size_t>(side)];
    const float len = std::sqrt(pl[0] * pl[0] + pl[1] * pl[1] + pl[2] * pl[2]);
    if (len == 0) return;
    for (float& v : pl) v /= len;
}

bool TVantrelFrustum::IsPointInFrustum(const TPoint3D& p) const
{
    for (const auto& pl : FPlanes)
        if (!InFront(pl, p)) return false;
    return true;
}

// On failure plane receives the first rejecting plane in Side order, even if others reject the
// point too; for a point inside it is all zeros.
bool TVantrelFrustum::IsPointInFrustum(const TPoint3D& p, fmx::TVector3D& plane) const
{
    plane = fmx::TVector3D(0, 0, 0, 0);
    for (const auto& pl : FPlanes)
        if (!InFront(pl, p)) {
            plane = fmx::TVector3D(pl[0], pl[1], pl[2], pl[3]);
            return false;
        }
    return true;
}

// False means the whole box lies behind one plane. A box wholly in front of a plane moves on to
// the next one.
bool TVantrelFrustum::IsAABBInFrustum(const fmx::TBoundingBox& b) const
{
    const TPoint3D corners[8] = {{b.Min.X, b.Min.Y, b.Min.Z}, {b.Min.X, b.Min.Y, b.Max.Z}, {b.Min.X, b.Max.Y, b.Min.Z},
        {b.Min.X, b.Max.Y, b.Max.Z}, {b.Max.X, b.Min.Y, b.Min.Z}, {b.Max.X, b.Min.Y, b.Max.Z},
        {b.Max.X, b.Max.Y, b.Min.Z}, {b.Max.X, b.Max.Y, b.Max.Z}};
    for (const auto& pl : FPlanes) {
        bool in = false, out = false;
        for (const auto& c : corners) {
            if (InFront(pl, c))
                in = true;
            else
                out = true;
            // Straddling one plane settles it (the remaining planes are not looked at).
            if (in && out) return true;
        }
        if (!in) return false;
    }
    return true;
}

// Compares the signed distance with the radius, which needs unit normals as PlaneOf makes them.
// With radius 2, a centre 1.5 behind a plane still passes, and one 2 behind fails.
bool TVantrelFrustum::IsSphereInFrustum(const TPoint3D& center, float radius) const
{
    for (const auto& pl : FPlanes)
        if (pl[0] * center.X + pl[1] * center.Y + pl[2] * center.Z + pl[3] <= -radius) return false;
    return true;
}

// s is half the edge, as corners lie at c - s and c + s. The bits of i choose the signs: 5 means
// +x, -y, +z. Each plane needs just one corner in front, and it may be a different corner for each
// plane.
bool TVantrelFrustum::IsCubeInFrustum(const TPoint3D& c, float s) const
{
    for (const auto& pl : FPlanes) {
        bool passed = false;
        for (int i = 0; i < 8 && !passed; ++i) {
            const TPoint3D p(c.X + ((i & 4) ? s : -s), c.Y + ((i & 2) ? s : -s), c.Z + ((i & 1) ? s : -s));
            passed = InFront(pl, p);
        }
        if (!passed) return false;
    }
    return true;
}

fmx::TBoundingBox TVantrelFrustum::ToBoundingBox() const
{
    return fmx::TBoundingBox::Create(std::span<const TPoint3D>(FCorners.data(), FCorners.size()));
}

void TVantrelFrustum::ToGeometry(std::vector<TPoint3D>& vertices, std::vector<uint16_t>& indices) const
{
    // Reorders each rectangle to run around its edge, bottom right before bottom left, so that
    // neighbouring indices form its sides.
    vertices = {FCorners[NearTopLeft], FCorners[NearTopRight], FCorners[NearBottomRight], FCorners[NearBottomLeft],
        FCorners[FarTopLeft], FCorners[FarTopRight], FCorners[FarBottomRight], FCorners[FarBottomLeft]};
    // Six faces of four lines each: near, far, right, left, top, bottom. Every one of the 12 edges
    // belongs to two faces and so appears twice.
    indices = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 1, 2, 2, 6, 6, 5, 5, 1, 0, 3, 3, 7, 7, 4, 4, 0, 0, 1, 1,
        5, 5, 4, 4, 0, 2, 3, 3, 7, 7, 6, 6, 2};
}

} // namespace vantrel
