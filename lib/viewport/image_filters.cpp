/*
 * Implements the geometry filters as GLSL pixel shaders and fills the framework's filter registry.
 * For the affine and perspective filters ComputeOutputSize has to run before SetupPass: it gets
 * the forward matrix from ComputeMatrix, sizes the output from the moved corners and stores the
 * inverse that SetupPass uploads, because a pixel shader starts at an output pixel and looks up
 * its source. The crop needs no matrix, only two corner points. The helpers in filter_glsl also
 * serve the blur and style filters.
 */
#include "lib/viewport/image_filters.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/viewport/image_filters_effects.h"
#include "lib/viewport/image_filters_glsl.h"
#include "lib/viewport/image_filters_swipe.h"

namespace vantrel {

using fmx::TFilterValueRec;
using fmx::TPointF;
using K = fmx::TContextShaderVariableKind;

// ---------------------------------------------------------------- shared GLSL

namespace filter_glsl {

// Puts the common head in front of ABody, which may then use TEX0, FragColor and Sample without
// declaring them. Sample gives transparent black outside 0..1 and otherwise keeps half a texel
// away from the border, so linear filtering does not blend in texels from beyond it. For a texture
// 4 texels wide the edge is 0.125 and x stays within 0.125..0.875.
std::string PixelShaderText(const char* ABody)
{
    static const char* const head = R"(#version 330
in vec2 TEX0;
out vec4 FragColor;

vec4 Sample(sampler2D s, vec2 p)
{
    if (p.x < 0.0 || p.x > 1.0 || p.y < 0.0 || p.y > 1.0)
        return vec4(0.0);
    vec2 edge = 0.5 / vec2(textureSize(s, 0));
    return texture(s, clamp(p, edge, vec2(1.0) - edge));
}
)";
    return std::string(head) + ABody;
}

// Wraps the body as a single GLSL source. The names in AVariables have no underscore, while the
// uniforms in the GLSL text do: the variable Input belongs to _Input.
fmx::TContextShader* RegisterPixelShader(
    const std::string& AName, const char* ABody, fmx::TContextShaderVariables AVariables)
{
    std::vector<fmx::TContextShaderSource> sources;
    sources.push_back(
        fmx::TFilter::ShaderSource(fmx::TContextShaderArch::GLSL, PixelShaderText(ABody), std::move(AVariables)));
    return fmx::TFilter::RegisterPixelShader(AName, std::move(sources));
}

// AUnit must differ between the textures of one shader; the inner glow, for one, puts Input at 0
// and Original at 1.
fmx::TContextShaderVariable Texture(const char* AName, int32_t AUnit)
{
    return fmx::TContextShaderVariable(AName, K::Texture, AUnit, 0);
}

fmx::TContextShaderVariable Value(const char* AName, fmx::TContextShaderVariableKind AKind)
{
    return fmx::TContextShaderVariable(AName, AKind, 0, 1);
}

// Turns a computed size into whole pixels: 2.5 gives 2 and 3.5 gives 4. NaN and infinities give 0,
// and values beyond the int32_t range stop at its ends, because casting them directly would be
// undefined behaviour.
int32_t RoundHalfEven(double AValue)
{
    if (!std::isfinite(AValue)) return 0;
    const double r = std::nearbyint(AValue); // the default rounding mode: halves to even
    if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

} // namespace filter_glsl

// ---------------------------------------------------------------- matrices

namespace {
// The same nine elements in the framework's row-major 3x3 matrix.
fmx::TMatrix ToMatrix(const TAffineMatrix& m)
{
    // Copied by name, since TAffineMatrix stores m31 and m32 right after the first two columns'
    // elements and its memory order is therefore not row-major.
    return {m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33};
}
} // namespace

// Because points are row vectors, the product applies A first and B second. The result is built in
// a separate record, so it may be assigned back to either argument.
TAffineMatrix MultiplyAffineMatrices(const TAffineMatrix& A, const TAffineMatrix& B)
{
    const fmx::TMatrix m = ToMatrix(A) * ToMatrix(B);
    TAffineMatrix r;
    r.m11 = m.m11;
    r.m12 = m.m12;
    r.m13 = m.m13;
    r.m21 = m.m21;
    r.m22 = m.m22;
    r.m23 = m.m23;
    r.m31 = m.m31;
    r.m32 = m.m32;
    r.m33 = m.m33;
    return r;
}

TAffineMatrix AffineRotation(Single AAngle)
{
    TAffineMatrix r;
    const Single c = std::cos(AAngle), s = std::sin(AAngle);
    r.m11 = c;
    r.m12 = s;
    r.m21 = -s;
    r.m22 = c;
    return r;
}

TPointF TransformAffinePoint(const TPointF& APoint, const TAffineMatrix& M)
{
    const Single x = APoint.X * M.m11 + APoint.Y * M.m21 + M.m31;
    const Single y = APoint.X * M.m12 + APoint.Y * M.m22 + M.m32;
    // The constant 1 stands in for m33, so a matrix whose m33 is not 1 must not be applied through
    // this function; the perspective shader uses the full third column instead.
    const Single w = APoint.X * M.m13 + APoint.Y * M.m23 + 1;
    // Division by 1 would change nothing, and at 0 the undivided point is returned rather than an
    // infinity.
    if (w == 0 || w == 1) return {x, y};
    return {x / w, y / w};
}

Single AffineDeterminant(const TAffineMatrix& M) { return ToMatrix(M).Determinant(); }

void AffineAdjugate(TAffineMatrix& M)
{
    // The elements are overwritten one after another while later ones still need the old values,
    // hence the copy.
    const TAffineMatrix a = M;
    M.m11 = a.m22 * a.m33 - a.m23 * a.m32;
    M.m12 = -(a.m12 * a.m33 - a.m13 * a.m32);
    M.m13 = a.m12 * a.m23 - a.m13 * a.m22;
    M.m21 = -(a.m21 * a.m33 - a.m23 * a.m31);
    M.m22 = a.m11 * a.m33 - a.m13 * a.m31;
    M.m23 = -(a.m11 * a.m23 - a.m13 * a.m21);
    M.m31 = a.m21 * a.m32 - a.m22 * a.m31;
    M.m32 = -(a.m11 * a.m32 - a.m12 * a.m31);
    M.m33 = a.m11 * a.m22 - a.m12 * a.m21;
}

// Multiplies all nine elements, the third column included. This is the product with a number, as
// the inverse needs it, and not a geometric scaling, which Scaling builds.
void ScaleAffineMatrix(TAffineMatrix& M, Single AFactor)
{
    for (Single* e : {&M.m11, &M.m12, &M.m31, &M.m21, &M.m22, &M.m32, &M.m13, &M.m23, &M.m33}) *e *= AFactor;
}

// The inverse is the adjugate divided by the determinant, which must be taken before
// AffineAdjugate overwrites M. For Scaling(2, 4) the determinant is 8, the adjugate has the
// diagonal 4, 2, 8, and the result has 0.5, 0.25, 1.
void InvertAffineMatrix(TAffineMatrix& M)
{
    const Single det = AffineDeterminant(M);
    if (std::fabs(det) < 1E-40f) {
        M = TAffineMatrix::Identity();
        return;
    }
    AffineAdjugate(M);
    ScaleAffineMatrix(M, 1 / det);
}

namespace {

// The offsets go into the third row, where the row-vector convention expects them.
TAffineMatrix Translation(Single a, Single b)
{
    TAffineMatrix m;
    m.m31 = a;
    m.m32 = b;
    return m;
}

TAffineMatrix Scaling(Single a, Single b)
{
    TAffineMatrix m;
    m.m11 = a;
    m.m22 = b;
    return m;
}

// The declared lower and upper limits shared by the point parameters of the geometry filters.
const fmx::TPointF NoPoint{0, 0};
const fmx::TPointF MaxPoint{65535, 65535};

// The geometry shaders work in y-down texture coordinates, as the points are given, and turn
// back to the texture's own orientation to sample; Sample is transparent black outside the
// image.
constexpr const char* AffineShader = R"(
uniform sampler2D _Input;
uniform vec3 _Matrix1;
uniform vec3 _Matrix2;

void main()
{
    vec3 p = vec3(TEX0.x, 1.0 - TEX0.y, 1.0);
    vec2 q = vec2(dot(p, _Matrix1), dot(p, _Matrix2));
    FragColor = Sample(_Input, vec2(q.x, 1.0 - q.y)); // transparent outside the input
}
)";

// The input vector ends in 1, so here m33 does count, as it must: the inverse of a perspective
// matrix generally has an m33 other than 1. Dividing by z turns the result back into a texture
// position.
constexpr const char* PerspectiveShader = R"(
uniform sampler2D _Input;
uniform vec3 _Matrix1;
uniform vec3 _Matrix2;
uniform vec3 _Matrix3;

void main()
{
    vec3 p = vec3(TEX0.x, 1.0 - TEX0.y, 1.0);
    float z = dot(p, _Matrix3);
    vec2 q = vec2(dot(p, _Matrix1), dot(p, _Matrix2));
    if (z != 1.0)
        q /= z;
    FragColor = Sample(_Input, vec2(q.x, 1.0 - q.y)); // transparent outside the input
}
)";

// Takes both corners as fractions of the input. With _LeftTop (0.25, 0.5) and _RightBottom (0.75,
// 1), the middle of the output becomes (0.5, 0.75) counted from the top, which is sampled at y =
// 0.25.
constexpr const char* CropShader = R"(
uniform sampler2D _Input;
uniform vec2 _LeftTop;
uniform vec2 _RightBottom;

void main()
{
    vec2 size = _RightBottom - _LeftTop;
    vec2 c = vec2(TEX0.x, 1.0 - TEX0.y) * size + _LeftTop;
    c.y = 1.0 - c.y;
    FragColor = Sample(_Input, c);
}
)";

} // namespace

// ---------------------------------------------------------------- matrix filters

// The output is the bounding box of the transformed unit square, in input pixels; the matrix
// then maps into that box's texture coordinates.
void TVantrelMatrixFilter::ComputeOutputSize(int32_t& AWidth, int32_t& AHeight)
{
    const int32_t wi = InputWidth(), hi = InputHeight();
    // An empty input leaves both sizes and both matrices as they were. The test comes first
    // because ComputeMatrix divides by the width and height.
    if (wi <= 0 || hi <= 0) return;
    ComputeMatrix(wi, hi);
    const TPointF corners[4] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};
    Single maxX = -100, maxY = -100, minX = 100, minY = 100;
    for (const TPointF& corner : corners) {
        const TPointF p = TransformAffinePoint(corner, FMatrix);
        maxX = std::max(maxX, p.X);
        maxY = std::max(maxY, p.Y);
        minX = std::min(minX, p.X);
        minY = std::min(minY, p.Y);
    }
    // The box is measured in input sizes, so it is scaled back to pixels. A 100 x 50 image turned
    // by 90 degrees spans 0.5 by 2 and gives an output of 50 x 100.
    AWidth = filter_glsl::RoundHalfEven((maxX - minX) * static_cast<Single>(wi));
    AHeight = filter_glsl::RoundHalfEven((maxY - minY) * static_cast<Single>(hi));
    // Moves the box's corner to the origin and stretches the box to 0..1. In the example above the
    // factors are 100 / 50 = 2 and 50 / 100 = 0.5. A size rounded to 0 gets the factor 0 instead
    // of a division by zero; the matrix then has no inverse and FInvMatrix becomes the identity.
    TAffineMatrix n;
    n.m11 = AWidth != 0 ? static_cast<Single>(wi) / static_cast<Single>(AWidth) : 0;
    n.m22 = AHeight != 0 ? static_cast<Single>(hi) / static_cast<Single>(AHeight) : 0;
    n.m31 = -minX * n.m11;
    n.m32 = -minY * n.m22;
    FMatrix = MultiplyAffineMatrices(FMatrix, n);
    FInvMatrix = FMatrix;
    InvertAffineMatrix(FInvMatrix);
}

// ---------------------------------------------------------------- affine

TVantrelAffineFilter::TVantrelAffineFilter() : TVantrelMatrixFilter(FilterAttr())
{
    FAntiAlise = true;
    FShaders = {filter_glsl::RegisterPixelShader("affine.fps", AffineShader,
        {filter_glsl::Texture("Input", 0), filter_glsl::Value("Matrix1", K::Float3),
            filter_glsl::Value("Matrix2", K::Float3)})};
}

// The names given here are the keys by which ComputeMatrix reads the values. The numbers after
// each description are the default, the minimum and the maximum.
fmx::TFilterRec TVantrelAffineFilter::FilterAttr()
{
    return {"AffineTransform", "Applies an affine transform to an image.",
        {TFilterValueRec::Point("Center", "The center point of the rotation.", {150, 150}, NoPoint, MaxPoint),
            TFilterValueRec::Float("Rotation", "Rotation angle in degrees.", 0, -180, 180),
            TFilterValueRec::Float("Scale", "Scale value as floating.", 1, 0.05f, 4)}};
}

void TVantrelAffineFilter::ComputeMatrix(int32_t W, int32_t H)
{
    const Single wi = static_cast<Single>(InputWidth()), hi = static_cast<Single>(InputHeight());
    const Single w = static_cast<Single>(W), h = static_cast<Single>(H);
    const TPointF c = ValuesAsPoint("Center");
    const Single s = ValuesAsFloat("Scale");
    // The factor is pi / 180, as AffineRotation expects radians.
    const TAffineMatrix r = AffineRotation(ValuesAsFloat("Rotation") * 0.0174532924f);
    // Applied from left to right: the centre moves to the origin, unit coordinates are stretched
    // to pixels, the rotation is done there, and the steps are undone. Rotating in unit
    // coordinates directly would skew an image that is not square.
    TAffineMatrix m = MultiplyAffineMatrices(Translation(-c.X / wi, -c.Y / hi), Scaling(w, h));
    m = MultiplyAffineMatrices(m, r);
    m = MultiplyAffineMatrices(m, Scaling(1 / w, 1 / h));
    m = MultiplyAffineMatrices(m, Translation(c.X / wi, c.Y / hi));
    // This scales about the origin and not about the centre. The difference is only a shift, which
    // ComputeOutputSize removes when it moves the bounding box to the origin.
    FMatrix = MultiplyAffineMatrices(m, Scaling(s, s));
}

void TVantrelAffineFilter::SetupPass(int32_t APass)
{
    BindPassShaders(APass);
    // Each vector is one column of the inverse, so that its dot product with (x, y, 1) gives one
    // output coordinate.
    SetShaderVariable("Matrix1", FInvMatrix.m11, FInvMatrix.m21, FInvMatrix.m31);
    SetShaderVariable("Matrix2", FInvMatrix.m12, FInvMatrix.m22, FInvMatrix.m32);
}

// ---------------------------------------------------------------- perspective

TVantrelPerspectiveFilter::TVantrelPerspectiveFilter() : TVantrelMatrixFilter(FilterAttr())
{
    FAntiAlise = true;
    FShaders = {filter_glsl::RegisterPixelShader("projective.fps", PerspectiveShader,
        {filter_glsl::Texture("Input", 0), filter_glsl::Value("Matrix1", K::Float3),
            filter_glsl::Value("Matrix2", K::Float3), filter_glsl::Value("Matrix3", K::Float3)})};
}

fmx::TFilterRec TVantrelPerspectiveFilter::FilterAttr()
{
    return {"PerspectiveTransform", "Applies an perspective transform to an image.",
        {TFilterValueRec::Point("TopLeft", "Top left point of result transformation.", {0, 0}, NoPoint, MaxPoint),
            TFilterValueRec::Point(
                "TopRight", "Top right point of result transformation.", {300, 0}, NoPoint, MaxPoint),
            TFilterValueRec::Point(
                "BottomRight", "Bottom right point of result transformation.", {350, 300}, NoPoint, MaxPoint),
            TFilterValueRec::Point(
                "BottomLeft", "Bottom left point of result transformation.", {0, 300}, NoPoint, MaxPoint)}};
}

// Solves for the matrix that takes the unit square's corners to the four points, each divided by
// the image size. With the default points and a 300 x 300 image, BottomRight is (7/6, 1), which
// gives g = 0 and hh = -1/7. The corner (1, 1) then has w = 6/7 and x = 1 / (6/7) = 7/6, as
// wanted.
void TVantrelPerspectiveFilter::ComputeMatrix(int32_t W, int32_t H)
{
    const Single w = static_cast<Single>(W), h = static_cast<Single>(H);
    auto scaled = [&](const char* name) {
        const TPointF p = ValuesAsPoint(name);
        return TPointF(p.X / w, p.Y / h);
    };
    const TPointF p0 = scaled("TopLeft"), p1 = scaled("TopRight"), p2 = scaled("BottomRight"),
                  p3 = scaled("BottomLeft");
    const Single dx1 = p1.X - p2.X, dx2 = p3.X - p2.X, dy1 = p1.Y - p2.Y, dy2 = p3.Y - p2.Y;
    // Both are 0 when the four points form a parallelogram; g and hh are then 0 too and the
    // mapping is purely affine.
    const Single sx = p0.X - p1.X + p2.X - p3.X, sy = p0.Y - p1.Y + p2.Y - p3.Y;
    const Single d = dx1 * dy2 - dx2 * dy1;
    // The two edges meeting at BottomRight are parallel or one has no length, so there is no
    // solution. The zero matrix sends every corner to (0, 0), which makes the output size 0 x 0.
    if (d == 0) {
        FMatrix = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        return;
    }
    const Single g = (sx * dy2 - sy * dx2) / d;
    const Single hh = (dx1 * sy - dy1 * sx) / d;
    FMatrix.m11 = p1.X - p0.X + g * p1.X;
    FMatrix.m21 = p3.X - p0.X + hh * p3.X;
    FMatrix.m31 = p0.X;
    FMatrix.m12 = p1.Y - p0.Y + g * p1.Y;
    FMatrix.m22 = p3.Y - p0.Y + hh * p3.Y;
    FMatrix.m32 = p0.Y;
    FMatrix.m13 = g;
    FMatrix.m23 = hh;
    FMatrix.m33 = 1;
}

void TVantrelPerspectiveFilter::SetupPass(int32_t APass)
{
    BindPassShaders(APass);
    SetShaderVariable("Matrix1", FInvMatrix.m11, FInvMatrix.m21, FInvMatrix.m31);
    SetShaderVariable("Matrix2", FInvMatrix.m12, FInvMatrix.m22, FInvMatrix.m32);
    SetShaderVariable("Matrix3", FInvMatrix.m13, FInvMatrix.m23, FInvMatrix.m33);
}

// ---------------------------------------------------------------- crop

TVantrelCropFilter::TVantrelCropFilter() : TFilter(FilterAttr())
{
    // This class has no SetupPass, so passing the corners on is left to TFilter. The variable
    // names equal the parameter names in FilterAttr.
    FShaders = {filter_glsl::RegisterPixelShader("crop.fps", CropShader,
        {filter_glsl::Texture("Input", 0), filter_glsl::Value("LeftTop", K::Float2),
            filter_glsl::Value("RightBottom", K::Float2)})};
}

fmx::TFilterRec TVantrelCropFilter::FilterAttr()
{
    return {"Crop", "The size and shape of the cropped image depend on the rectangle you specify.",
        {TFilterValueRec::Point("LeftTop", "Left-top corner of cropping rect", {0, 0}, NoPoint, MaxPoint),
            TFilterValueRec::Point("RightBottom", "Left-top corner of cropping rect", {150, 150}, NoPoint, MaxPoint)}};
}

void TVantrelCropFilter::ComputeOutputSize(int32_t& AWidth, int32_t& AHeight)
{
    const TPointF lt = ValuesAsPoint("LeftTop"), rb = ValuesAsPoint("RightBottom");
    // An inverted rectangle is empty, not a negative size.
    AWidth = std::max(0, filter_glsl::RoundHalfEven(static_cast<double>(rb.X) - lt.X));
    // LeftTop (10, 20) and RightBottom (110, 70) give 100 x 50; with the points exchanged both
    // differences are negative and the output is 0 x 0.
    AHeight = std::max(0, filter_glsl::RoundHalfEven(static_cast<double>(rb.Y) - lt.Y));
}

// ---------------------------------------------------------------- registration

void TFilterManagerHack::ReregisterFilters()
{
    using fmx::FilterClassOf;
    using fmx::TFilterManager;
    // Emptying comes first so that the framework's filters do not remain beside the engine's under
    // the same names, and so that a repeated start-up does not add the eight a second time.
    TFilterManager::UnInitialize();
    TFilterManager::RegisterFilter("Geometry", &FilterClassOf<TVantrelAffineFilter>());
    TFilterManager::RegisterFilter("Geometry", &FilterClassOf<TVantrelPerspectiveFilter>());
    TFilterManager::RegisterFilter("Geometry", &FilterClassOf<TVantrelCropFilter>());
    TFilterManager::RegisterFilter("Blur", &FilterClassOf<TVantrelGaussianBlurFilter>());
    TFilterManager::RegisterFilter("Style", &FilterClassOf<TVantrelGlowFilter>());
    TFilterManager::RegisterFilter("Style", &FilterClassOf<TVantrelInnerGlowFilter>());
    TFilterManager::RegisterFilter("Style", &FilterClassOf<TVantrelReflectionFilter>());
    TFilterManager::RegisterFilter("Transition", &FilterClassOf<TVantrelSwipeFilter>());
}

void InitializeCustomFilterUnit() { TFilterManagerHack::ReregisterFilters(); }

} // namespace vantrel
