#pragma once
// TMat3: a 3x3 matrix of three rows ex, ey, ez. A vector v times a TMat3 M is
// v.x * M.ex + v.y * M.ey + v.z * M.ez, from either side.

#include "framework/math/math3d.h"

namespace vantrel {

using fmx::Single;
using fmx::TMatrix;
using fmx::TMatrix3D;
using fmx::TPoint3D;

struct TMat3 {
    TPoint3D ex;
    TPoint3D ey;
    TPoint3D ez;

    constexpr TMat3() = default;
    // All nine elements 0 (the argument only picks the overload).
    static constexpr TMat3 Create(int /*dummy*/) { return {}; }
    static TMat3 Create(Single a, Single b, Single c, Single d, Single e, Single f, Single g, Single h, Single i);
    static TMat3 Create(const TPoint3D& x, const TPoint3D& y, const TPoint3D& z);
    static TMat3 Create(const TMatrix& m);

    void Set(Single a, Single b, Single c, Single d, Single e, Single f, Single g, Single h, Single i);
    void SetRows(const TPoint3D& x, const TPoint3D& y, const TPoint3D& z);
    // Rotation by angle (radians) about the axis, which is used as given (not normalised).
    void Set(const TPoint3D& axis, Single angle);

    TPoint3D Column0() const { return {ex.X, ey.X, ez.X}; }
    TPoint3D Column1() const { return {ex.Y, ey.Y, ez.Y}; }
    TPoint3D Column2() const { return {ex.Z, ey.Z, ez.Z}; }

    // Rows 0, 1, 2; any other index is a programming error.
    TPoint3D& operator[](int i);
    const TPoint3D& operator[](int i) const;

    // A singular matrix is not detected: the result holds infinities or NaNs.
    TMat3 Inverse() const;
    TMatrix ToMatrix() const;
    TMatrix3D ToMatrix3D() const;

    explicit TMat3(const TMatrix& m);
    operator TMatrix() const { return ToMatrix(); }

    friend constexpr bool operator==(const TMat3& a, const TMat3& b) = default;

private:
    constexpr TMat3(const TPoint3D& x, const TPoint3D& y, const TPoint3D& z) : ex(x), ey(y), ez(z) { }
};

TPoint3D operator*(const TMat3& m, const TPoint3D& v);
TPoint3D operator*(const TPoint3D& v, const TMat3& m);
// Rows b.ex * a, b.ey * a, b.ez * a.
TMat3 operator*(const TMat3& a, const TMat3& b);
TMat3 operator*(const TMat3& m, Single f);
TMat3 operator+(const TMat3& a, const TMat3& b);
TMat3 operator-(const TMat3& a, const TMat3& b);

} // namespace vantrel
