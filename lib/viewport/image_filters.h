#pragma once
// The engine's image filters: GLSL versions of the framework's eight filters under the same
// names, parameters and categories, so that an effect asking for a filter by name gets one the
// engine's OpenGL context runs. This header holds the 3x3 matrix record and the geometry
// filters (affine, perspective, crop) and the registration of all eight.

#include <cstdint>
#include <string>

#include "framework/math/math3d.h"
#include "framework/scene3d/filters.h"

namespace vantrel {

using fmx::Single;

// Points are row vectors: x' = x*m11 + y*m21 + m31, y' = x*m12 + y*m22 + m32,
// w = x*m13 + y*m23 + 1 (m33 takes no part in a point's transform).
struct TAffineMatrix {
    Single m11 = 1, m12 = 0, m31 = 0;
    Single m21 = 0, m22 = 1, m32 = 0;
    Single m13 = 0, m23 = 0, m33 = 1;

    static TAffineMatrix Identity() { return {}; }
};
static_assert(sizeof(TAffineMatrix) == 36);

// The product A*B (element ij is the sum over k of Aik*Bkj).
TAffineMatrix MultiplyAffineMatrices(const TAffineMatrix& A, const TAffineMatrix& B);
// The rotation by AAngle radians: m11 = cos, m12 = sin, m21 = -sin, m22 = cos.
TAffineMatrix AffineRotation(Single AAngle);
// (x', y'), divided by w unless w is exactly 0 or 1.
fmx::TPointF TransformAffinePoint(const fmx::TPointF& APoint, const TAffineMatrix& M);
Single AffineDeterminant(const TAffineMatrix& M);
// The classical adjugate (transposed cofactors), in place.
void AffineAdjugate(TAffineMatrix& M);
void ScaleAffineMatrix(TAffineMatrix& M, Single AFactor);
// In place; a matrix whose determinant is below 1E-40 in size becomes the identity.
void InvertAffineMatrix(TAffineMatrix& M);

// What the affine and perspective filters share: a matrix from input to output texture
// coordinates, the output sized to the transformed image's bounding box, and the inverse
// handed to the shader.
class TVantrelMatrixFilter : public fmx::TFilter
{
public:
    // As of the last output-size computation.
    const TAffineMatrix& Matrix() const { return FMatrix; }
    const TAffineMatrix& InvMatrix() const { return FInvMatrix; }

protected:
    using TFilter::TFilter;
    void ComputeOutputSize(int32_t& AWidth, int32_t& AHeight) override;
    virtual void ComputeMatrix(int32_t W, int32_t H) = 0;

    TAffineMatrix FMatrix;
    TAffineMatrix FInvMatrix;
};

// Rotation and scale about a centre.
class TVantrelAffineFilter : public TVantrelMatrixFilter
{
public:
    TVantrelAffineFilter();
    static std::string ClassName() { return "TVantrelAffineFilter"; }
    static fmx::TFilterRec FilterAttr();

protected:
    void SetupPass(int32_t APass) override;
    void ComputeMatrix(int32_t W, int32_t H) override;
};

// Maps the image's corners to four points (in pixels, y down).
class TVantrelPerspectiveFilter : public TVantrelMatrixFilter
{
public:
    TVantrelPerspectiveFilter();
    static std::string ClassName() { return "TVantrelPerspectiveFilter"; }
    static fmx::TFilterRec FilterAttr();

protected:
    void SetupPass(int32_t APass) override;
    void ComputeMatrix(int32_t W, int32_t H) override;
};

// The rectangle from LeftTop to RightBottom (pixels); an inverted rectangle gives an empty
// output.
class TVantrelCropFilter : public fmx::TFilter
{
public:
    TVantrelCropFilter();
    static std::string ClassName() { return "TVantrelCropFilter"; }
    static fmx::TFilterRec FilterAttr();

protected:
    void ComputeOutputSize(int32_t& AWidth, int32_t& AHeight) override;
};

class TFilterManagerHack
{
public:
    // Empties the framework's filter registry and registers the engine's eight filters:
    // "Geometry" affine, perspective, crop; "Blur" Gaussian blur; "Style" glow, inner glow,
    // reflection; "Transition" swipe.
    static void ReregisterFilters();
};

// Start-up of the filter unit (the registration above). There is no shut-down: the classes
// are process-wide records.
void InitializeCustomFilterUnit();

} // namespace vantrel
