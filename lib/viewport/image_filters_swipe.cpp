/*
 * Works out where a page folds when one corner is pulled to a point, then draws the folded page in
 * a pixel shader. ComputeOutputSize calculates the fold in pixels and stores it scaled to texture
 * coordinates; SetupPass passes the stored values on, so a size computation has to come first. The
 * shader shows the mirrored back inside triangle A, B, C, the target inside triangle A1, B, C and
 * the input elsewhere, with the strip beside the fold displaced like a curl.
 */
#include "lib/viewport/image_filters_swipe.h"

#include <cmath>

#include "lib/viewport/image_filters_glsl.h"

namespace vantrel {

using fmx::Single;
using fmx::TFilterValueRec;
using fmx::TPointF;
using K = fmx::TContextShaderVariableKind;

namespace {

// The fold works in y-down texture coordinates, as the points are given; Len <= 0 marks a fold
// that cannot be drawn, which shows the input.
constexpr const char* SwipeShader = R"(
uniform vec2 _APoint;
uniform vec2 _A1Point;
uniform vec2 _BPoint;
uniform vec2 _CPoint;
uniform vec2 _LineAB;
uniform vec2 _LineAB1;
uniform float _K;
uniform float _Len;
uniform sampler2D _Input;
uniform sampler2D _Target;
uniform sampler2D _Back;

vec4 SampleDown(sampler2D s, vec2 p)
{
    return Sample(s, vec2(p.x, 1.0 - p.y));
}

float Side(vec2 pa, vec2 pb, vec2 x)
{
    return (pa - x).x * (pb - x).y - (pb - x).x * (pa - x).y;
}

bool Inside(vec2 x, vec2 p1, vec2 p2, vec2 p3)
{
    float c1 = Side(p1, p2, x);
    float c2 = Side(p2, p3, x);
    float c3 = Side(p3, p1, x);
    return c1 * c2 > 0.0 && c2 * c3 > 0.0;
}

// The point of the page that lies under x once the flap is folded over.
vec2 Mirror(vec2 x)
{
    vec2 ak = vec2(_APoint.x * _K, _APoint.y);
    vec2 a1k = vec2(_A1Point.x * _K, _A1Point.y);
    vec2 xk = vec2(x.x * _K, x.y);
    vec2 n = normalize(ak - a1k);
    vec2 s = xk - 2.0 * n * dot(n, xk);
    vec2 n1 = a1k - 2.0 * n * dot(n, a1k);
    s = s - (n1 - ak);
    s.y = 1.0 - s.y;
    s.x = s.x / _K;
    return s;
}

vec4 Pick(vec2 x, vec2 x0)
{
    if (Inside(x, _APoint, _BPoint, _CPoint))
        return SampleDown(_Back, Mirror(x));
    if (Inside(x, _A1Point, _BPoint, _CPoint))
        return SampleDown(_Target, x0);
    return SampleDown(_Input, x);
}

void main()
{
    vec2 x0 = vec2(TEX0.x, 1.0 - TEX0.y);
    if (_Len <= 0.0) {
        FragColor = SampleDown(_Input, x0);
        return;
    }
    float y0 = _LineAB.x * x0.x + _LineAB.y;
    float y1 = _LineAB1.x * x0.x + _LineAB1.y;
    vec4 result;
    if ((x0.y <= y0 && x0.y >= y1) || (x0.y <= y1 && x0.y >= y0)) {
        // The curl between the fold line and its parallel at the fold depth.
        vec2 cc = vec2((x0.y - _LineAB1.y) / _LineAB1.x, x0.y);
        float kx = length(_APoint - _A1Point) / (_CPoint - _A1Point).x;
        float l = kx * (cc - x0).x / _Len;
        float q = (l * l) * (l * l) * _Len * 0.1;
        vec2 x1 = x0 + q * normalize(_A1Point - _APoint);
        if (x1.x < 0.0 || x1.x > 1.0 || x1.y < 0.0 || x1.y > 1.0)
            result = SampleDown(_Target, x0);
        else
            result = Pick(x1, x0);
    } else {
        result = Pick(x0, x0);
    }
    if (abs(x0.x * _LineAB1.x + _LineAB1.y - x0.y) < 0.001)
        result = Pick(x0, x0);
    FragColor = result;
}
)";

bool Finite(TPointF p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

} // namespace

TVantrelSwipeFilter::TVantrelSwipeFilter() : TFilter(FilterAttr())
{
    FNeedInternalSecondTex = "";
    // These names match the uniforms in the shader text without their leading underscore, and the
    // texture numbers are the samplers' units. A new uniform needs an entry here and a value in
    // SetupPass.
    FShaders = {filter_glsl::RegisterPixelShader("SwipeFlatTransition.fps", SwipeShader,
        {filter_glsl::Value("APoint", K::Float2), filter_glsl::Value("A1Point", K::Float2),
            filter_glsl::Value("BPoint", K::Float2), filter_glsl::Value("CPoint", K::Float2),
            filter_glsl::Value("LineAB", K::Float2), filter_glsl::Value("LineAB1", K::Float2),
            filter_glsl::Value("K", K::Float), filter_glsl::Value("Len", K::Float), filter_glsl::Texture("Input", 0),
            filter_glsl::Texture("Target", 1), filter_glsl::Texture("Back", 2)})};
}

// ComputeOutputSize reads the first three parameters by these names and the two bitmaps share
// theirs with samplers, so a rename has to be made in both places.
fmx::TFilterRec TVantrelSwipeFilter::FilterAttr()
{
    const TPointF none{0, 0}, max{65535, 65535};
    return {"SwipeTransition", "A swipe transition effect.",
        {TFilterValueRec::Point("MousePoint", "The point of coursor", {5, 5}, none, max),
            TFilterValueRec::Point("CornerPoint", "The point of corner", {0, 0}, none, max),
            TFilterValueRec::Float("Deep", "The deep of fold", 50, 0, 100),
            TFilterValueRec::Bitmap("Target", "Target desription"),
            TFilterValueRec::Bitmap("Back", "Back page texture")}};
}

void TVantrelSwipeFilter::ComputeOutputSize(int32_t& AWidth, int32_t& AHeight)
{
    // An empty image has no aspect ratio; the fold of the previous call stays in place.
    if (AWidth == 0 || AHeight == 0) return;
    const Single w = static_cast<Single>(AWidth), h = static_cast<Single>(AHeight);
    FK = w / h;
    auto degenerate = [&] {
        FAPoint = FA1Point = FBPoint = FCPoint = FLineAB = FLineAB1 = TPointF(0, 0);
        FLength = 0;
    };

    // In pixels, y down.
    TPointF a = ValuesAsPoint("MousePoint");
    TPointF a1 = ValuesAsPoint("CornerPoint");
    // A tip exactly on the border moves 0.1 pixel inwards. On the same edge as its corner it would
    // otherwise give a fold line parallel to an axis, which the code below cannot use.
    auto inwards = [](Single& v, Single size) {
        if (v == size)
            v = size - 0.1f;
        else if (v == 0)
            v = 0.1f;
    };
    inwards(a.X, w);
    inwards(a.Y, h);
    // The corner point merely selects a corner: at width 200, an X of 150 becomes 200, while 100
    // or less becomes 0.
    a1.X = a1.X - w / 2 > 0 ? w : 0;
    a1.Y = a1.Y - h / 2 > 0 ? h : 0;
    Single length = ValuesAsFloat("Deep");

    TPointF m = (a + a1) / 2;
    if (m.X < 0 || m.Y < 0 || m.X > w || m.Y > h) {
        // The tip pulled beyond the page: the fold is taken from the corner's neighbour.
        TPointF o(0, 0);
        if (m.X < a1.X && m.X < 0) o.X = w;
        if (m.Y < a1.Y && m.Y < 0) o.Y = h;
        if (a1.X < m.X && w < m.X) o.X = -w;
        if (a1.Y < m.Y && h < m.Y) o.Y = -h;
        const TPointF p = a1 + o;
        const TPointF v = m - a1;
        if (v.X == 0 || v.Y == 0) return degenerate();
        const Single k1 = v.Y / v.X;
        const Single b1 = p.Y - p.X * k1;
        const Single k2 = -v.X / v.Y;
        if (k1 == k2) return degenerate();
        // q is the foot of the perpendicular from p to the original fold line, and a is p mirrored
        // across it. The fold line stays where it was; the pair of points describing it changes.
        TPointF q;
        q.X = ((m.Y - m.X * k2) - b1) / (k1 - k2);
        q.Y = k1 * q.X + b1;
        a = q * 2 - p;
        a1 = p;
        m = (a + a1) / 2;
    }

    const TPointF d = (a - a1) / 2;
    if (d.Y == 0) return degenerate();
    // The fold line is the perpendicular bisector of A1 and A.
    const Single k = -d.X / d.Y;
    const Single b = m.Y - m.X * k;
    const TPointF bPoint(a1.X, k * a1.X + b);
    // A horizontal fold line never meets the horizontal through A1, so there would be no C.
    if (k == 0) return degenerate();
    const TPointF cPoint((a1.Y - b) / k, a1.Y);
    // Moves the fold line by the depth, from corner towards tip. On a 200 by 100 page with corner
    // (0, 0), tip (60, 80) and depth 50, k is -0.75 and b is 62.5, so B is (0, 62.5) and C about
    // (83.3, 0); m2 is (60, 80) and b2 is 125.
    const TPointF t = d / d.Length() * length;
    const TPointF m2 = m + t;
    const Single b2 = m2.Y - m2.X * k;

    FAPoint = TPointF(a.X / w, a.Y / h);
    FA1Point = TPointF(a1.X / w, a1.Y / h);
    FBPoint = TPointF(bPoint.X / w, bPoint.Y / h);
    FCPoint = TPointF(cPoint.X / w, cPoint.Y / h);
    // Scaling x by 1 / w and y by 1 / h turns the slope into k * w / h: in that example -0.75
    // becomes -1.5, and the intercept 62.5 becomes 0.625.
    FLineAB = TPointF(k * w / h, b / h);
    FLineAB1 = TPointF(k * w / h, b2 / h);
    FK = w / h;
    FLength = length / w;
    // The negated comparison also catches a NaN length. The other tests catch quotients that
    // overflowed because the fold was almost parallel to an axis.
    if (!(FLength > 0) || !Finite(FAPoint) || !Finite(FA1Point) || !Finite(FBPoint) || !Finite(FCPoint) ||
        !Finite(FLineAB) || !Finite(FLineAB1) || !std::isfinite(FLength))
        degenerate();
}

// Before the first size computation FLength is still 0, so the shader shows the plain input.
void TVantrelSwipeFilter::SetupPass(int32_t APass)
{
    BindPassShaders(APass);
    SetShaderVariable("APoint", FAPoint.X, FAPoint.Y);
    SetShaderVariable("A1Point", FA1Point.X, FA1Point.Y);
    SetShaderVariable("BPoint", FBPoint.X, FBPoint.Y);
    SetShaderVariable("CPoint", FCPoint.X, FCPoint.Y);
    SetShaderVariable("LineAB", FLineAB.X, FLineAB.Y);
    SetShaderVariable("LineAB1", FLineAB1.X, FLineAB1.Y);
    SetShaderVariable("K", FK);
    SetShaderVariable("Len", FLength);
    // The parameters under their own names; Target and Back reach their samplers this way.
    TFilter::SetupPass(APass);
}

} // namespace vantrel
