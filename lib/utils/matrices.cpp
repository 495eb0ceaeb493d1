/*
 * Builds, inverts and combines 3x3 matrices held as three rows. Both vector products give the same
 * weighted sum of rows, and the matrix product is built from them, which settles the order in
 * which factors act. The conversions copy elements row by row, without transposing.
 */
#include "lib/utils/matrices.h"

#include <cassert>
#include <cmath>

namespace vantrel {

TMat3 TMat3::Create(Single a, Single b, Single c, Single d, Single e, Single f, Single g, Single h, Single i)
{
    return {{a, b, c}, {d, e, f}, {g, h, i}};
}

TMat3 TMat3::Create(const TPoint3D& x, const TPoint3D& y, const TPoint3D& z) { return {x, y, z}; }

TMat3 TMat3::Create(const TMatrix& m) { return TMat3(m); }

TMat3::TMat3(const TMatrix& m) : ex(m.m11, m.m12, m.m13), ey(m.m21, m.m22, m.m23), ez(m.m31, m.m32, m.m33) { }

void TMat3::Set(Single a, Single b, Single c, Single d, Single e, Single f, Single g, Single h, Single i)
{
    *this = Create(a, b, c, d, e, f, g, h, i);
}

void TMat3::SetRows(const TPoint3D& x, const TPoint3D& y, const TPoint3D& z)
{
    // The rows are written in turn, so an argument must not refer to a row of this matrix that is
    // written before it is read.
    ex = x;
    ey = y;
    ez = z;
}

void TMat3::Set(const TPoint3D& axis, Single angle)
{
    const Single c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    // Copied before any row is written, so axis may refer to a row of this matrix. With axis Z and
    // a quarter turn, ex becomes (0, 1, 0).
    const Single x = axis.X, y = axis.Y, z = axis.Z;
    ex = {x * x * k + c, x * y * k + z * s, x * z * k - y * s};
    ey = {x * y * k - z * s, y * y * k + c, y * z * k + x * s};
    ez = {x * z * k + y * s, y * z * k - x * s, z * z * k + c};
}

TPoint3D& TMat3::operator[](int i)
{
    // The assert is gone in builds with NDEBUG, where an index other than 0 and 1 selects ez.
    assert(i >= 0 && i <= 2 && "TMat3 row index out of range");
    return i == 0 ? ex : (i == 1 ? ey : ez);
}

const TPoint3D& TMat3::operator[](int i) const
{
    assert(i >= 0 && i <= 2 && "TMat3 row index out of range");
    return i == 0 ? ex : (i == 1 ? ey : ez);
}

TMat3 TMat3::Inverse() const
{
    // The cross products are the columns of the inverse times the determinant, so the return line
    // gathers them by component. For the diagonal 2, 4, 5, c0 is (20, 0, 0) and det is 40, which
    // gives 0.5.
    const TPoint3D c0 = ey.CrossProduct(ez);
    const TPoint3D c1 = ez.CrossProduct(ex);
    const TPoint3D c2 = ex.CrossProduct(ey);
    const Single det = ez.DotProduct(c2);
    return TMat3(TPoint3D(c0.X, c1.X, c2.X) / det, TPoint3D(c0.Y, c1.Y, c2.Y) / det, TPoint3D(c0.Z, c1.Z, c2.Z) / det);
}

TMatrix TMat3::ToMatrix() const
{
    TMatrix m;
    m.m11 = ex.X;
    m.m12 = ex.Y;
    m.m13 = ex.Z;
    m.m21 = ey.X;
    m.m22 = ey.Y;
    m.m23 = ey.Z;
    m.m31 = ez.X;
    m.m32 = ez.Y;
    m.m33 = ez.Z;
    return m;
}

TMatrix3D TMat3::ToMatrix3D() const { return TMatrix3D::Create(ex, ey, ez); }

TPoint3D operator*(const TMat3& m, const TPoint3D& v) { return m.ex * v.X + m.ey * v.Y + m.ez * v.Z; }
TPoint3D operator*(const TPoint3D& v, const TMat3& m) { return m.ex * v.X + m.ey * v.Y + m.ez * v.Z; }

// A vector times this product is (v * b) * a: the right factor acts first.
TMat3 operator*(const TMat3& a, const TMat3& b) { return TMat3::Create(b.ex * a, b.ey * a, b.ez * a); }

TMat3 operator*(const TMat3& m, Single f) { return TMat3::Create(m.ex * f, m.ey * f, m.ez * f); }

TMat3 operator+(const TMat3& a, const TMat3& b) { return TMat3::Create(a.ex + b.ex, a.ey + b.ey, a.ez + b.ez); }

TMat3 operator-(const TMat3& a, const TMat3& b) { return TMat3::Create(a.ex - b.ex, a.ey - b.ey, a.ez - b.ez); }

} // namespace vantrel
