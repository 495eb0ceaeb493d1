#pragma once
// The platform's single-precision geometry values: 2D points and rectangles, 3D points and
// homogeneous vectors, 3x3 and 4x4 matrices (row vectors: p' = p * M, translation in row 4),
// quaternions and axis-aligned bounding boxes.

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace fmx {

using Single = float;

constexpr Single Pi = 3.14159265358979323846f;
constexpr Single MaxSingle = 3.4028235e38f;

inline Single DegToRad(Single deg) { return deg * (Pi / 180.0f); }
inline Single RadToDeg(Single rad) { return rad * (180.0f / Pi); }

// ---------------------------------------------------------------- 2D

struct TPoint {
    int32_t X = 0;
    int32_t Y = 0;

    constexpr TPoint() = default;
    constexpr TPoint(int32_t x, int32_t y) : X(x), Y(y) { }
    static constexpr TPoint Create(int32_t x, int32_t y) { return {x, y}; }
    static constexpr TPoint Zero() { return {}; }

    friend constexpr TPoint operator+(TPoint a, TPoint b) { return {a.X + b.X, a.Y + b.Y}; }
    friend constexpr TPoint operator-(TPoint a, TPoint b) { return {a.X - b.X, a.Y - b.Y}; }
    friend constexpr bool operator==(TPoint a, TPoint b) = default;
};

struct TPointF {
    Single X = 0;
    Single Y = 0;

    constexpr TPointF() = default;
    constexpr TPointF(Single x, Single y) : X(x), Y(y) { }
    constexpr explicit TPointF(TPoint p) : X(static_cast<Single>(p.X)), Y(static_cast<Single>(p.Y)) { }
    static constexpr TPointF Create(Single x, Single y) { return {x, y}; }
    static constexpr TPointF Zero() { return {}; }

    Single Length() const { return std::sqrt(X * X + Y * Y); }
    Single Distance(TPointF p) const { return TPointF(X - p.X, Y - p.Y).Length(); }
    constexpr Single DotProduct(TPointF p) const { return X * p.X + Y * p.Y; }
    TPointF Normalize() const;
    TPoint Round() const;

    friend constexpr TPointF operator+(TPointF a, TPointF b) { return {a.X + b.X, a.Y + b.Y}; }
    friend constexpr TPointF operator-(TPointF a, TPointF b) { return {a.X - b.X, a.Y - b.Y}; }
    friend constexpr TPointF operator-(TPointF a) { return {-a.X, -a.Y}; }
    friend constexpr TPointF operator*(TPointF a, Single f) { return {a.X * f, a.Y * f}; }
    friend constexpr TPointF operator*(Single f, TPointF a) { return {a.X * f, a.Y * f}; }
    friend constexpr TPointF operator/(TPointF a, Single f) { return {a.X / f, a.Y / f}; }
    friend constexpr bool operator==(TPointF a, TPointF b) = default;
};

struct TRectF {
    Single Left = 0;
    Single Top = 0;
    Single Right = 0;
    Single Bottom = 0;

    constexpr TRectF() = default;
    constexpr TRectF(Single l, Single t, Single r, Single b) : Left(l), Top(t), Right(r), Bottom(b) { }
    constexpr TRectF(TPointF topLeft, TPointF bottomRight)
        : Left(topLeft.X), Top(topLeft.Y), Right(bottomRight.X), Bottom(bottomRight.Y)
    { }
    static constexpr TRectF Create(Single l, Single t, Single r, Single b) { return {l, t, r, b}; }
    static constexpr TRectF Empty() { return {}; }

    constexpr Single Width() const { return Right - Left; }
    constexpr Single Height() const { return Bottom - Top; }
    constexpr TPointF TopLeft() const { return {Left, Top}; }
    constexpr TPointF BottomRight() const { return {Right, Bottom}; }
    constexpr TPointF CenterPoint() const { return {(Left + Right) / 2, (Top + Bottom) / 2}; }
    constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    // Half-open, as the platform: the right and bottom edges lie outside.
    constexpr bool Contains(TPointF p) const { return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom; }
    constexpr bool IntersectsWith(const TRectF& r) const
    {
        return Left < r.Right && r.Left < Right && Top < r.Bottom && r.Top < Bottom;
    }
    void Offset(Single dx, Single dy)
    {
        Left += dx;
        Right += dx;
        Top += dy;
        Bottom += dy;
    }
    void Inflate(Single dx, Single dy)
    {
        Left -= dx;
        Right += dx;
        Top -= dy;
        Bottom += dy;
    }
    static TRectF Union(const TRectF& a, const TRectF& b);

    friend constexpr bool operator==(const TRectF& a, const TRectF& b) = default;
};

// ---------------------------------------------------------------- 3D points and vectors

struct TMatrix3D;

struct TPoint3D {
    Single X = 0;
    Single Y = 0;
    Single Z = 0;

    constexpr TPoint3D() = default;
    constexpr TPoint3D(Single x, Single y, Single z) : X(x), Y(y), Z(z) { }
    static constexpr TPoint3D Create(Single x, Single y, Single z) { return {x, y, z}; }
    static constexpr TPoint3D Zero() { return {}; }

    constexpr Single DotProduct(const TPoint3D& p) const { return X * p.X + Y * p.Y + Z * p.Z; }
    constexpr TPoint3D CrossProduct(const TPoint3D& p) const
    {
        return {Y * p.Z - Z * p.Y, Z * p.X - X * p.Z, X * p.Y - Y * p.X};
    }
    Single Length() const { return std::sqrt(X * X + Y * Y + Z * Z); }
    constexpr Single LengthSquared() const { return X * X + Y * Y + Z * Z; }
    Single Distance(const TPoint3D& p) const;
    // A zero-length point is returned unchanged, never divided. Inline: mesh passes call it for
    // every face and vertex.
    TPoint3D Normalize() const
    {
        const Single len = Length();
        if (len == 0) return *this;
        const Single inv = 1.0f / len;
        return {X * inv, Y * inv, Z * inv};
    }
    constexpr bool IsZero() const { return X == 0 && Y == 0 && Z == 0; }
    bool EqualsTo(const TPoint3D& p, Single epsilon = 0) const;

    Single& operator[](int i) { return i == 0 ? X : (i == 1 ? Y : Z); }
    Single operator[](int i) const { return i == 0 ? X : (i == 1 ? Y : Z); }

    friend constexpr TPoint3D operator+(const TPoint3D& a, const TPoint3D& b)
    {
        return {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
    }
    friend constexpr TPoint3D operator-(const TPoint3D& a, const TPoint3D& b)
    {
        return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
    }
    friend constexpr TPoint3D operator-(const TPoint3D& a) { return {-a.X, -a.Y, -a.Z}; }
    // Component by component, as the platform.
    friend constexpr TPoint3D operator*(const TPoint3D& a, const TPoint3D& b)
    {
        return {a.X * b.X, a.Y * b.Y, a.Z * b.Z};
    }
    friend constexpr TPoint3D operator*(const TPoint3D& a, Single f) { return {a.X * f, a.Y * f, a.Z * f}; }
    friend constexpr TPoint3D operator*(Single f, const TPoint3D& a) { return {a.X * f, a.Y * f, a.Z * f}; }
    friend constexpr TPoint3D operator/(const TPoint3D& a, Single f) { return {a.X / f, a.Y / f, a.Z / f}; }
    TPoint3D& operator+=(const TPoint3D& b)
    {
        X += b.X;
        Y += b.Y;
        Z += b.Z;
        return *this;
    }
    TPoint3D& operator-=(const TPoint3D& b)
    {
        X -= b.X;
        Y -= b.Y;
        Z -= b.Z;
        return *this;
    }
    TPoint3D& operator*=(Single f)
    {
        X *= f;
        Y *= f;
        Z *= f;
        return *this;
    }
    friend constexpr bool operator==(const TPoint3D& a, const TPoint3D& b) = default;
};

struct TVector3D {
    Single X = 0;
    Single Y = 0;
    Single Z = 0;
    Single W = 0;

    constexpr TVector3D() = default;
    constexpr TVector3D(Single x, Single y, Single z, Single w = 1) : X(x), Y(y), Z(z), W(w) { }
    constexpr TVector3D(const TPoint3D& p, Single w = 1) : X(p.X), Y(p.Y), Z(p.Z), W(w) { }
    static constexpr TVector3D Create(Single x, Single y, Single z, Single w = 1) { return {x, y, z, w}; }
    static constexpr TVector3D Create(const TPoint3D& p, Single w = 1) { return {p, w}; }
    static constexpr TVector3D Zero() { return {0, 0, 0, 0}; }

    // Length, dot and cross products work on X, Y, Z; W is the homogeneous part.
    Single Length() const { return std::sqrt(X * X + Y * Y + Z * Z); }
    constexpr Single DotProduct(const TVector3D& v) const { return X * v.X + Y * v.Y + Z * v.Z; }
    constexpr TVector3D CrossProduct(const TVector3D& v) const
    {
        return {Y * v.Z - Z * v.Y, Z * v.X - X * v.Z, X * v.Y - Y * v.X, W};
    }
    Single Distance(const TVector3D& v) const;
    TVector3D Normalize() const;
    constexpr TPoint3D ToPoint3D() const { return {X, Y, Z}; }
    // With the homogeneous divide; W = 0 gives the plain components.
    TPoint3D ToPoint3D(bool divideByW) const;

    friend constexpr TVector3D operator+(const TVector3D& a, const TVector3D& b)
    {
        return {a.X + b.X, a.Y + b.Y, a.Z + b.Z, a.W + b.W};
    }
    friend constexpr TVector3D operator-(const TVector3D& a, const TVector3D& b)
    {
        return {a.X - b.X, a.Y - b.Y, a.Z - b.Z, a.W - b.W};
    }
    friend constexpr TVector3D operator-(const TVector3D& a) { return {-a.X, -a.Y, -a.Z, -a.W}; }
    friend constexpr TVector3D operator*(const TVector3D& a, Single f) { return {a.X * f, a.Y * f, a.Z * f, a.W * f}; }
    friend constexpr TVector3D operator*(Single f, const TVector3D& a) { return {a.X * f, a.Y * f, a.Z * f, a.W * f}; }
    friend constexpr TVector3D operator/(const TVector3D& a, Single f) { return {a.X / f, a.Y / f, a.Z / f, a.W / f}; }
    friend constexpr bool operator==(const TVector3D& a, const TVector3D& b) = default;
};

// All four components: (x, y, z, w) * M.
TVector3D operator*(const TVector3D& v, const TMatrix3D& m);

// ---------------------------------------------------------------- matrices

// 3x3, row-major (the platform's 2D affine matrix).
struct TMatrix {
    Single m11 = 0, m12 = 0, m13 = 0;
    Single m21 = 0, m22 = 0, m23 = 0;
    Single m31 = 0, m32 = 0, m33 = 0;

    static constexpr TMatrix Identity()
    {
        TMatrix m;
        m.m11 = m.m22 = m.m33 = 1;
        return m;
    }
    Single Determinant() const;
    friend constexpr bool operator==(const TMatrix& a, const TMatrix& b) = default;
};

TMatrix operator*(const TMatrix& a, const TMatrix& b);

// 4x4, row-major, row vectors: a point is transformed as p * M, the translation of an affine
// matrix lies in m41..m43, and A * B applies A first.
struct TMatrix3D {
    Single m11 = 0, m12 = 0, m13 = 0, m14 = 0;
    Single m21 = 0, m22 = 0, m23 = 0, m24 = 0;
    Single m31 = 0, m32 = 0, m33 = 0, m34 = 0;
    Single m41 = 0, m42 = 0, m43 = 0, m44 = 0;

    constexpr TMatrix3D() = default;
    constexpr TMatrix3D(Single a11, Single a12, Single a13, Single a14, Single a21, Single a22, Single a23, Single a24,
        Single a31, Single a32, Single a33, Single a34, Single a41, Single a42, Single a43, Single a44)
        : m11(a11), m12(a12), m13(a13), m14(a14), m21(a21), m22(a22), m23(a23), m24(a24), m31(a31), m32(a32), m33(a33),
          m34(a34), m41(a41), m42(a42), m43(a43), m44(a44)
    { }
    // Rows (x, y, z, 0) and the fourth row (0, 0, 0, 1).
    static constexpr TMatrix3D Create(const TPoint3D& row1, const TPoint3D& row2, const TPoint3D& row3)
    {
        return {row1.X, row1.Y, row1.Z, 0, row2.X, row2.Y, row2.Z, 0, row3.X, row3.Y, row3.Z, 0, 0, 0, 0, 1};
    }
    // Sixteen values in row order; fewer values leave the rest 0.
    static TMatrix3D Create(std::span<const Single> values);

    static constexpr TMatrix3D Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
    static TMatrix3D CreateTranslation(const TPoint3D& t);
    static TMatrix3D CreateScaling(const TPoint3D& s);
    // Angles in radians; the positive sense turns Y toward Z (X), Z toward X (Y), X toward Y (Z).
    static TMatrix3D CreateRotationX(Single angle);
    static TMatrix3D CreateRotationY(Single angle);
    static TMatrix3D CreateRotationZ(Single angle);
    // The axis is normalised first; same sense as the single-axis builders.
    static TMatrix3D CreateRotation(const TPoint3D& axis, Single angle);
    static TMatrix3D CreateRotationYawPitchRoll(Single yaw, Single pitch, Single roll);
    static TMatrix3D CreateLookAtRH(const TPoint3D& eye, const TPoint3D& target, const TPoint3D& up);
    static TMatrix3D CreateLookAtLH(const TPoint3D& eye, const TPoint3D& target, const TPoint3D& up);
    static TMatrix3D CreateLookAtDirRH(const TPoint3D& eye, const TPoint3D& direction, const TPoint3D& up);
    static TMatrix3D CreateLookAtDirLH(const TPoint3D& eye, const TPoint3D& direction, const TPoint3D& up);
    // fov is vertical unless horizontalFOV is set.
    static TMatrix3D CreatePerspectiveFovRH(
        Single fov, Single aspect, Single zNear, Single zFar, bool horizontalFOV = false);
    static TMatrix3D CreatePerspectiveFovLH(
        Single fov, Single aspect, Single zNear, Single zFar, bool horizontalFOV = false);
    static TMatrix3D CreateOrthoRH(Single width, Single height, Single zNear, Single zFar);
    static TMatrix3D CreateOrthoOffCenterRH(
        Single left, Single top, Single right, Single bottom, Single zNear, Single zFar);

    // Element access by zero-based row and column (0..3 each).
    Single& operator()(int row, int col) { return this->*Cells[row * 4 + col]; }
    Single operator()(int row, int col) const { return this->*Cells[row * 4 + col]; }

    TMatrix3D Transpose() const;
    Single Determinant() const;
    TMatrix3D Adjoint() const;
    // Adjoint over determinant; the identity when |det| < 1e-40.
    TMatrix3D Inverse() const;
    TMatrix3D Scale(Single factor) const;
    // The camera position of a view matrix.
    TPoint3D EyePosition() const;

    friend constexpr bool operator==(const TMatrix3D& a, const TMatrix3D& b) = default;

private:
    static Single TMatrix3D::*const Cells[16];
};

// A point transformed as (x, y, z, 1) * M, without a perspective divide. Inline: the mesh passes
// transform every vertex.
inline TPoint3D operator*(const TPoint3D& p, const TMatrix3D& m)
{
    return {p.X * m.m11 + p.Y * m.m21 + p.Z * m.m31 + m.m41, p.X * m.m12 + p.Y * m.m22 + p.Z * m.m32 + m.m42,
        p.X * m.m13 + p.Y * m.m23 + p.Z * m.m33 + m.m43};
}

static_assert(sizeof(TMatrix3D) == 16 * sizeof(Single));

TMatrix3D operator*(const TMatrix3D& a, const TMatrix3D& b);

// ---------------------------------------------------------------- quaternion

struct TQuaternion3D {
    TPoint3D ImagPart;
    Single RealPart = 1;

    constexpr TQuaternion3D() = default;
    constexpr TQuaternion3D(const TPoint3D& imag, Single real) : ImagPart(imag), RealPart(real) { }
    static constexpr TQuaternion3D Identity() { return {}; }
    // Rotation by angle (radians) about the axis, which is normalised first.
    static TQuaternion3D Create(const TPoint3D& axis, Single angle);
    // The rotation part of a matrix; the result is normalised.
    static TQuaternion3D Create(const TMatrix3D& m);

    Single Length() const;
    // A zero quaternion normalises to the identity.
    TQuaternion3D Normalize() const;
    // The row-vector rotation matrix of the normalised quaternion.
    TMatrix3D ToMatrix3D() const;
    explicit operator TMatrix3D() const { return ToMatrix3D(); }

    friend constexpr bool operator==(const TQuaternion3D& a, const TQuaternion3D& b) = default;
};

// Composition in the order of matrices: (a * b).ToMatrix3D() = a.ToMatrix3D() * b.ToMatrix3D().
TQuaternion3D operator*(const TQuaternion3D& a, const TQuaternion3D& b);

// ---------------------------------------------------------------- bounding box

// An empty box has no vertices: its Min exceeds its Max. A box of one point is not empty.
struct TBoundingBox {
    TPoint3D Min;
    TPoint3D Max;

    constexpr TBoundingBox() = default;
    constexpr TBoundingBox(const TPoint3D& aMin, const TPoint3D& aMax) : Min(aMin), Max(aMax) { }
    static constexpr TBoundingBox Create(const TPoint3D& aMin, const TPoint3D& aMax) { return {aMin, aMax}; }
    // The smallest box around the points; empty for no points.
    static TBoundingBox Create(std::span<const TPoint3D> points);
    static TBoundingBox Create(std::initializer_list<TPoint3D> points);
    static constexpr TBoundingBox Empty()
    {
        return {{MaxSingle, MaxSingle, MaxSingle}, {-MaxSingle, -MaxSingle, -MaxSingle}};
    }

    // Platform aliases of the two corners.
    constexpr Single Left() const { return Min.X; }
    constexpr Single Top() const { return Min.Y; }
    constexpr Single Near() const { return Min.Z; }
    constexpr Single Right() const { return Max.X; }
    constexpr Single Bottom() const { return Max.Y; }
    constexpr Single Far() const { return Max.Z; }

    constexpr bool IsEmpty() const { return Min.X > Max.X || Min.Y > Max.Y || Min.Z > Max.Z; }
    constexpr Single Width() const { return Max.X - Min.X; }
    constexpr Single Height() const { return Max.Y - Min.Y; }
    constexpr Single Depth() const { return Max.Z - Min.Z; }
    constexpr TPoint3D CenterPoint() const { return (Min + Max) * 0.5f; }

    TBoundingBox Union(const TBoundingBox& b) const;
    // The box around the eight transformed corners; an empty box stays empty.
    TBoundingBox Transform(const TMatrix3D& m) const;
    TBoundingBox Offset(const TPoint3D& d) const;
    TBoundingBox Inflate(Single dx, Single dy, Single dz) const;
    // Scaled uniformly about its centre to fit into the area and centred there; ratio is the
    // box's size over the fitted size (1 / scale). An empty or flat box only gets centred.
    TBoundingBox FitInto(const TBoundingBox& area, Single& ratio) const;
    TBoundingBox FitInto(const TBoundingBox& area) const;

    // Inclusive of the faces.
    bool Contains(const TPoint3D& p) const;
    bool Contains(const TBoundingBox& b) const;
    bool Intersects(const TBoundingBox& b) const;

    friend constexpr bool operator==(const TBoundingBox& a, const TBoundingBox& b) = default;
};

// Type information for tagged values (TValue, framework/core/rtti.h), found by argument-dependent
// look-up; defined in the source so that this header stays free of the object model.
struct TTypeInfo;
const TTypeInfo* FmxTypeInfo(const TPoint*);
const TTypeInfo* FmxTypeInfo(const TPointF*);
const TTypeInfo* FmxTypeInfo(const TRectF*);
const TTypeInfo* FmxTypeInfo(const TPoint3D*);
const TTypeInfo* FmxTypeInfo(const TVector3D*);
const TTypeInfo* FmxTypeInfo(const TMatrix*);
const TTypeInfo* FmxTypeInfo(const TMatrix3D*);
const TTypeInfo* FmxTypeInfo(const TQuaternion3D*);
const TTypeInfo* FmxTypeInfo(const TBoundingBox*);

} // namespace fmx
