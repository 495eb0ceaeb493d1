// Affine, perspective and crop filters on the headless context: known pixels land in known
// places, against an evaluation on the CPU.

#include <array>

#include "lib/viewport/image_filters.h"
#include "tests/viewport_filters/filter_test_support.h"

namespace vantrel::filtertest {
namespace {

using fmx::TPointF;

TEST_F(FilterGL, CropGivesTheAskedRectangle)
{
    fmx::TBitmap input = Ramp(16, 12);
    TVantrelCropFilter crop;
    crop.SetValuesAsPoint("LeftTop", {4, 2});
    crop.SetValuesAsPoint("RightBottom", {12, 10});
    const fmx::TBitmap out = ApplyTo(crop, input);
    ExpectSize(out, 8, 8);
    const fmx::TBitmap expected = MakeBitmap(8, 8, [&](int x, int y) { return input.GetPixel(x + 4, y + 2); });
    EXPECT_IMAGE_NEAR(out, expected, 0, 0);
}

TEST_F(FilterGL, CropBeyondTheImageIsTransparentThere)
{
    fmx::TBitmap input = Ramp(8, 8);
    TVantrelCropFilter crop;
    crop.SetValuesAsPoint("LeftTop", {4, 4});
    crop.SetValuesAsPoint("RightBottom", {12, 12});
    const fmx::TBitmap out = ApplyTo(crop, input);
    ExpectSize(out, 8, 8);
    const fmx::TBitmap expected = MakeBitmap(
        8, 8, [&](int x, int y) { return x < 4 && y < 4 ? input.GetPixel(x + 4, y + 4) : fmx::TAlphaColors::Null; });
    EXPECT_IMAGE_NEAR(out, expected, 0, 0);
}

TEST_F(FilterGL, CropSizes)
{
    struct TCase {
        TPointF LeftTop, RightBottom;
        int W, H;
    };
    const TCase cases[] = {
        {{0, 0}, {150, 150}, 150, 150}, // the defaults
        {{10, 20}, {5, 40}, 0, 20},     // right of the right edge: empty, not negative
        {{10, 20}, {30, 5}, 20, 0},     // bottom above the top
        {{0, 0}, {2.5f, 3.5f}, 2, 4},   // halves to even
    };
    TVantrelCropFilter crop;
    for (const TCase& c : cases) {
        crop.SetValuesAsPoint("LeftTop", c.LeftTop);
        crop.SetValuesAsPoint("RightBottom", c.RightBottom);
        int w = -1, h = -1;
        crop.OutputSizeFor(300, 300, w, h);
        EXPECT_EQ(w, c.W) << c.RightBottom.X;
        EXPECT_EQ(h, c.H) << c.RightBottom.Y;
    }
    // An inverted rectangle draws nothing and leaves an empty output.
    fmx::TBitmap input = Ramp(8, 8);
    crop.SetValuesAsPoint("LeftTop", {6, 2});
    crop.SetValuesAsPoint("RightBottom", {2, 6});
    EXPECT_TRUE(ApplyTo(crop, input).IsEmpty());
}

TEST_F(FilterGL, AffineWithoutRotationOrScaleKeepsTheImage)
{
    fmx::TBitmap input = Ramp(16, 12);
    TVantrelAffineFilter affine;
    const fmx::TBitmap out = ApplyTo(affine, input);
    EXPECT_IMAGE_NEAR(out, input, 1, 0);
}

TEST_F(FilterGL, AffineRotationBy90AboutTheCentreTurnsTheImageClockwise)
{
    const int w = 16, h = 12;
    fmx::TBitmap input = Ramp(w, h);
    TVantrelAffineFilter affine;
    affine.SetValuesAsPoint("Center", {w / 2.0f, h / 2.0f});
    affine.SetValuesAsFloat("Rotation", 90);
    const fmx::TBitmap out = ApplyTo(affine, input);
    ExpectSize(out, h, w);
    // The input's bottom-left pixel becomes the output's top-left one.
    const fmx::TBitmap expected = MakeBitmap(h, w, [&](int x, int y) { return input.GetPixel(y, h - 1 - x); });
    EXPECT_IMAGE_NEAR(out, expected, 2, 0);
}

TEST_F(FilterGL, AffineScaleTwoDoublesTheImage)
{
    fmx::TBitmap input = Ramp(16, 12);
    TVantrelAffineFilter affine;
    affine.SetValuesAsFloat("Scale", 2);
    const fmx::TBitmap out = ApplyTo(affine, input);
    ExpectSize(out, 32, 24);
    const TCpuTexture texture(input, true);
    EXPECT_IMAGE_NEAR(out, Evaluate(32, 24, [&](double u, double v) { return texture.Sample(u, v); }), 2, 0);
}

// The projective map that takes the unit square's corners (0,0), (1,0), (1,1), (0,1) to
// q[0..3], solved as the usual 8x8 system; rows are (x, y, 1) times the matrix.
std::array<double, 9> SquareToQuad(const std::array<TPointF, 4>& q)
{
    const double src[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    double a[8][9] = {};
    for (int i = 0; i < 4; ++i) {
        const double x = src[i][0], y = src[i][1], u = q[i].X, v = q[i].Y;
        // u = (h0 x + h1 y + h2) / (h6 x + h7 y + 1), v = (h3 x + h4 y + h5) / (...)
        double r1[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
        double r2[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
        std::copy(r1, r1 + 9, a[2 * i]);
        std::copy(r2, r2 + 9, a[2 * i + 1]);
    }
    for (int c = 0; c < 8; ++c) {
        int p = c;
        for (int r = c + 1; r < 8; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        std::swap(a[c], a[p]);
        for (int r = 0; r < 8; ++r) {
            if (r == c) continue;
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < 9; ++k) a[r][k] -= f * a[c][k];
        }
    }
    double hm[8];
    for (int i = 0; i < 8; ++i) hm[i] = a[i][8] / a[i][i];
    return {hm[0], hm[1], hm[2], hm[3], hm[4], hm[5], hm[6], hm[7], 1};
}

TEST_F(FilterGL, PerspectiveMovesTheCornersToTheGivenPoints)
{
    const int n = 32;
    fmx::TBitmap input = Ramp(n, n);
    TVantrelPerspectiveFilter perspective;
    perspective.SetValuesAsPoint("TopLeft", {0, 0});
    perspective.SetValuesAsPoint("TopRight", {32, 0});
    perspective.SetValuesAsPoint("BottomRight", {40, 32});
    perspective.SetValuesAsPoint("BottomLeft", {0, 32});
    const fmx::TBitmap out = ApplyTo(perspective, input);
    ExpectSize(out, 40, 32);

    // Forward map in y-down input texture units, then the output box [0, 1.25] x [0, 1].
    const auto hm = SquareToQuad({TPointF(0, 0), TPointF(1, 0), TPointF(1.25f, 1), TPointF(0, 1)});
    const TCpuTexture texture(input, true);
    const fmx::TBitmap expected = Evaluate(40, 32, [&](double u, double v) {
        const double x = u * 1.25, y = 1 - v; // output point in input units, y down
        // Inverse of u' = (h0 x + h1 y + h2) / (h6 x + h7 y + 1) ... by solving the 2x2 system.
        const double a11 = hm[0] - x * hm[6], a12 = hm[1] - x * hm[7], b1 = x - hm[2];
        const double a21 = hm[3] - y * hm[6], a22 = hm[4] - y * hm[7], b2 = y - hm[5];
        const double det = a11 * a22 - a12 * a21;
        const double sx = (b1 * a22 - a12 * b2) / det, sy = (a11 * b2 - a21 * b1) / det;
        if (sx < 0 || sx > 1 || sy < 0 || sy > 1) return TColor{0, 0, 0, 0};
        return texture.Sample(sx, 1 - sy);
    });
    // Pixels cut by the slanted edge may fall either way.
    EXPECT_IMAGE_NEAR(out, expected, 3, 32);
    // The corners as named: the top-left pixel is the input's top-left one, the bottom row
    // reaches the right edge, the top row stops 8 pixels short of it.
    EXPECT_TRUE(gltest::Near(Rgba(out.GetPixel(0, 0)), Rgba(input.GetPixel(0, 0)), 1));
    EXPECT_TRUE(gltest::Near(Rgba(out.GetPixel(39, 31)), Rgba(input.GetPixel(31, 31)), 12));
    EXPECT_EQ(fmx::TAlphaColorRec(out.GetPixel(36, 0)).A, 0);
}

TEST_F(FilterGL, PerspectiveSizesAndTheDegenerateQuad)
{
    TVantrelPerspectiveFilter perspective;
    int w = 0, h = 0;
    perspective.OutputSizeFor(300, 300, w, h);
    EXPECT_EQ(w, 350);
    EXPECT_EQ(h, 300);

    // Three collinear corners: the matrix is zero and so is the output.
    perspective.SetValuesAsPoint("TopRight", {16, 0});
    perspective.SetValuesAsPoint("BottomRight", {8, 8});
    perspective.SetValuesAsPoint("BottomLeft", {0, 16});
    perspective.OutputSizeFor(16, 16, w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    const TAffineMatrix& m = perspective.Matrix();
    EXPECT_EQ(m.m11, 0);
    EXPECT_EQ(m.m13, 0);
    EXPECT_EQ(m.m33, 0);
    fmx::TBitmap input = Ramp(16, 16);
    EXPECT_TRUE(ApplyTo(perspective, input).IsEmpty());
}

} // namespace
} // namespace vantrel::filtertest
