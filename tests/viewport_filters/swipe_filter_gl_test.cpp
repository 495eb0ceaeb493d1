// The swipe transition: the fold geometry of its size hook, and the page it draws on the
// headless context against the same shader evaluated on the CPU.

#include "lib/viewport/image_filters_swipe.h"

#include <limits>
#include "tests/viewport_filters/filter_test_support.h"

namespace vantrel::filtertest {
namespace {

using fmx::TPointF;

// Mouse and Corner are in image pixels, y down; the filter's accessors return them as fractions of
// the width and height.
struct TFold {
    TPointF Mouse, Corner;
    float Deep = 50;
};

// Calling OutputSizeFor is what computes the fold, so the point and line accessors are read only
// after this. It needs no drawing, which lets the SwipeFold tests run without a GL context. The
// output size must equal the input's whatever the fold.
TVantrelSwipeFilter& Configure(TVantrelSwipeFilter& f, const TFold& fold, int w, int h)
{
    f.SetValuesAsPoint("MousePoint", fold.Mouse);
    f.SetValuesAsPoint("CornerPoint", fold.Corner);
    f.SetValuesAsFloat("Deep", fold.Deep);
    int ow = 0, oh = 0;
    f.OutputSizeFor(w, h, ow, oh);
    EXPECT_EQ(ow, w);
    EXPECT_EQ(oh, h);
    return f;
}

void ExpectPoint(TPointF actual, TPointF expected, const char* what)
{
    EXPECT_NEAR(actual.X, expected.X, 1e-5) << what;
    EXPECT_NEAR(actual.Y, expected.Y, 1e-5) << what;
}

TEST(SwipeFold, TheCornerSnapsToTheNearestImageCorner)
{
    // On a 100 x 80 page each axis is decided by its own half: (20, 60) is left of 50 and below
    // 40, so it snaps to (0, 1). The exact centre (50, 40) goes to the left and top.
    const struct {
        TPointF Corner, Folded;
    } cases[] = {{{0, 0}, {0, 0}}, {{70, 60}, {1, 1}}, {{20, 60}, {0, 1}}, {{90, 10}, {1, 0}}, {{50, 40}, {0, 0}}};
    for (const auto& c : cases) {
        TVantrelSwipeFilter f;
        Configure(f, {{45, 35}, c.Corner}, 100, 80);
        ExpectPoint(f.A1Point(), c.Folded, "A1");
    }
}

TEST(SwipeFold, AMouseOnAnEdgeMovesATenthOfAPixelInwards)
{
    TVantrelSwipeFilter f;
    // Left at x = 100, straight above the corner (100, 80), the tip would give a horizontal fold
    // line that never meets the bottom edge. Only x moves, to 99.9; y stays 40.
    Configure(f, {{100, 40}, {100, 80}}, 100, 80);
    ExpectPoint(f.APoint(), {99.9f / 100, 40.0f / 80}, "right edge");
    Configure(f, {{0, 80}, {0, 0}}, 100, 80);
    ExpectPoint(f.APoint(), {0.1f / 100, 79.9f / 80}, "left and bottom edges");
}

TEST(SwipeFold, TheFoldLineIsThePerpendicularBisectorOfCornerAndTip)
{
    TVantrelSwipeFilter f;
    Configure(f, {{60, 40}, {100, 80}, 20}, 100, 80);
    // Pixels: A (60, 40), A1 (100, 80), M (80, 60), k = -1, b = 140: B (100, 40), C (60, 80).
    ExpectPoint(f.APoint(), {0.6f, 0.5f}, "A");
    // B is where the fold line meets the corner's vertical edge: -100 + 140 = 40, which is 0.5 of
    // the height.
    ExpectPoint(f.BPoint(), {1.0f, 0.5f}, "B");
    ExpectPoint(f.CPoint(), {0.6f, 1.0f}, "C");
    // X holds the slope and Y the intercept, both in page fractions: the slope becomes -1 * 100 /
    // 80 = -1.25 and the intercept 140 / 80 = 1.75.
    ExpectPoint(f.LineAB(), {-1.25f, 140.0f / 80}, "line");
    // The parallel at depth 20 towards A: b2 = 140 - 20 * sqrt(2).
    ExpectPoint(f.LineAB1(), {-1.25f, (140 - 20 * std::sqrt(2.0f)) / 80}, "depth line");
    // K is width over height, 100 / 80, and Length is the depth over the width, 20 / 100.
    EXPECT_FLOAT_EQ(f.K(), 1.25f);
    EXPECT_FLOAT_EQ(f.Length(), 0.2f);
}

TEST(SwipeFold, ATipPulledBeyondThePageFoldsFromTheNeighbouringCorner)
{
    TVantrelSwipeFilter f;
    Configure(f, {{65535, 65535}, {0, 0}}, 100, 80);
    // The midpoint lies beyond the bottom-right: the corner moves by (-W, -H).
    ExpectPoint(f.A1Point(), {-1, -1}, "A1");
    // Moving the corner must still leave a real fold, since a Length of 0 stands for none.
    EXPECT_GT(f.Length(), 0);
}

TEST(SwipeFold, AFoldWithoutDepthOrWithoutAPlaceIsNoFold)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Zero depth, negative depth and a tip that is not a number must end alike: Length 0 and both
    // lines zeroed, so no NaN reaches the results.
    const TFold folds[] = {{{60, 40}, {100, 80}, 0}, {{60, 40}, {100, 80}, -5}, {{nan, 40}, {100, 80}, 20}};
    for (const TFold& fold : folds) {
        TVantrelSwipeFilter f;
        Configure(f, fold, 100, 80);
        EXPECT_EQ(f.Length(), 0) << fold.Deep;
        ExpectPoint(f.LineAB(), {0, 0}, "line");
        ExpectPoint(f.LineAB1(), {0, 0}, "depth line");
    }
}

// The shader's own steps in doubles, in y-down texture coordinates.
class TSwipeOnCpu
{
public:
    // Copies the fold's geometry at construction, so the filter has to be configured first. The
    // textures use nearest sampling, which keeps the input's pixels exact where nothing is
    // displaced.
    TSwipeOnCpu(
        const TVantrelSwipeFilter& f, const fmx::TBitmap& in, const fmx::TBitmap& target, const fmx::TBitmap& back)
        : A(f.APoint()), A1(f.A1Point()), B(f.BPoint()), C(f.CPoint()), L(f.LineAB()), L1(f.LineAB1()), K(f.K()),
          Len(f.Length()), In(in, false), Target(target, false), Back(back, false)
    { }

    TColor Shade(double u, double v) const
    {
        const P x0{u, 1 - v};
        // Has to come first: without a fold both Len and the slope L1.X are 0, and the steps below
        // divide by them.
        if (Len <= 0) return Down(In, x0);
        const double y0 = L.X * x0.x + L.Y, y1 = L1.X * x0.x + L1.Y;
        TColor result;
        // The depth line lies above or below the fold line depending on which corner is folded, so
        // the strip between them is tested in both orders.
        if ((x0.y <= y0 && x0.y >= y1) || (x0.y <= y1 && x0.y >= y0)) {
            // The point on the depth line at this pixel's height, found by solving y = slope * x +
            // intercept for x.
            const P cc{(x0.y - L1.Y) / L1.X, x0.y};
            const double kx = std::hypot(A.X - A1.X, A.Y - A1.Y) / (C.X - A1.X);
            const double l = kx * (cc.x - x0.x) / Len;
            // l is 0 on the depth line and grows towards the fold line. The fourth power makes the
            // shift start gently: half the l gives a sixteenth of the shift.
            const double q = l * l * l * l * Len * 0.1;
            const double n = std::hypot(A1.X - A.X, A1.Y - A.Y);
            const P x1{x0.x + q * (A1.X - A.X) / n, x0.y + q * (A1.Y - A.Y) / n};
            // A sample pushed off the page shows the target. Otherwise the shifted point chooses
            // the image, while the target is still read at the unshifted x0.
            result = x1.x < 0 || x1.x > 1 || x1.y < 0 || x1.y > 1 ? Down(Target, x0) : Pick(x1, x0);
        } else {
            result = Pick(x0, x0);
        }
        // Within 0.001 of the depth line, measured vertically, the unshifted pixel overrides
        // whatever the strip gave.
        if (std::fabs(x0.x * L1.X + L1.Y - x0.y) < 0.001) result = Pick(x0, x0);
        return result;
    }

private:
    struct P {
        double x, y;
    };
    static P Of(TPointF p) { return {p.X, p.Y}; }
    static TColor Down(const TCpuTexture& t, P p) { return t.Sample(p.x, 1 - p.y); }
    // Twice the signed area of the triangle a, b, x; its sign tells on which side of the line a-b
    // the point lies.
    static double Side(P a, P b, P x) { return (a.x - x.x) * (b.y - x.y) - (b.x - x.x) * (a.y - x.y); }
    static bool Inside(P x, P p1, P p2, P p3)
    {
        const double c1 = Side(p1, p2, x), c2 = Side(p2, p3, x), c3 = Side(p3, p1, x);
        // All three signs must agree, so the corners may be given in either winding. A point
        // exactly on an edge gives 0 and counts as outside.
        return c1 * c2 > 0 && c2 * c3 > 0;
    }
    // Reflects x across the perpendicular bisector of A and A1, so the tip lands on the corner it
    // was lifted from. x is scaled by K first, because a reflection keeps distances only when both
    // axes use the same unit.
    P Mirror(P x) const
    {
        const P ak{A.X * K, A.Y}, a1k{A1.X * K, A1.Y}, xk{x.x * K, x.y};
        const double len = std::hypot(ak.x - a1k.x, ak.y - a1k.y);
        const P n{(ak.x - a1k.x) / len, (ak.y - a1k.y) / len};
        const double dx = n.x * xk.x + n.y * xk.y, da = n.x * a1k.x + n.y * a1k.y;
        P s{xk.x - 2 * n.x * dx, xk.y - 2 * n.y * dx};
        const P n1{a1k.x - 2 * n.x * da, a1k.y - 2 * n.y * da};
        // The reflection above is about a line through the origin; this shift moves it so that A1
        // maps exactly onto A.
        s = {s.x - (n1.x - ak.x), s.y - (n1.y - ak.y)};
        // Down turns y over once more, so the back image is read with v = s.y.
        return {s.x / K, 1 - s.y};
    }
    // Triangle A B C is the lifted flap and shows the back; A1 B C is the area it uncovered and
    // shows the target; the rest is the page. The target is read at x0, so it lies still under the
    // curl.
    TColor Pick(P x, P x0) const
    {
        if (Inside(x, Of(A), Of(B), Of(C))) return Down(Back, Mirror(x));
        if (Inside(x, Of(A1), Of(B), Of(C))) return Down(Target, x0);
        return Down(In, x);
    }

    // L and L1 are lines, not points: X is the slope and Y the intercept.
    TPointF A, A1, B, C, L, L1;
    double K, Len;
    TCpuTexture In, Target, Back;
};

class SwipeGL : public FilterGL
{
protected:
    static constexpr int W = 64, H = 48;
    // The factors keep the gradients within a byte: 63 * 4 = 252 and 47 * 5 = 235.
    fmx::TBitmap Input =
        MakeBitmap(W, H, [](int x, int y) { return fmx::MakeColor(uint8_t(x * 4), uint8_t(y * 5), 90, 255); });
    fmx::TBitmap TargetImage =
        MakeBitmap(W, H, [](int x, int y) { return fmx::MakeColor(0, 200, uint8_t(x * 3), uint8_t(255 - y)); });
    // Blue 255 with green 0 occurs in neither of the other images, so these two channels are
    // enough to recognise the back.
    fmx::TBitmap BackImage =
        MakeBitmap(W, H, [](int x, int y) { return fmx::MakeColor(uint8_t(x * 4), 0, 255, uint8_t(128 + y)); });

    fmx::TBitmap Swipe(TVantrelSwipeFilter& f, const TFold& fold)
    {
        Configure(f, fold, W, H);
        f.SetValuesAsBitmap("Target", &TargetImage);
        f.SetValuesAsBitmap("Back", &BackImage);
        return ApplyTo(f, Input);
    }
};

// In the second case the tip is (128, 96), so its midpoint with (0, 0) is (64, 48), the opposite
// corner. The fold line touches the page only there, hence the one pixel allowed to differ.
TEST_F(SwipeGL, AtTheStartTheInputAndAtTheEndTheTarget)
{
    TVantrelSwipeFilter f;
    // No depth: nothing folds.
    EXPECT_IMAGE_NEAR(Swipe(f, {{30, 20}, {W, H}, 0}), Input, 0, 0);
    // The tip dragged to twice the page's size from the top-left corner: the fold line runs
    // through the opposite corner and the whole page is lifted.
    EXPECT_IMAGE_NEAR(Swipe(f, {{2 * W, 2 * H}, {0, 0}, 10}), TargetImage, 0, 1);
}

TEST_F(SwipeGL, FoldsTheCornerNearestTheGivenPointAsTheShaderSays)
{
    // The given points snap to the bottom-right, top-left and bottom-left corners; the last fold
    // has its tip far beyond the page.
    const TFold folds[] = {
        {{30, 20}, {60, 45}, 10}, {{20, 30}, {0, 0}, 25}, {{50, 10}, {10, 40}, 5}, {{65535, 65535}, {0, 0}, 50}};
    for (const TFold& fold : folds) {
        SCOPED_TRACE(std::to_string(fold.Corner.X) + ", " + std::to_string(fold.Corner.Y));
        TVantrelSwipeFilter f;
        const fmx::TBitmap out = Swipe(f, fold);
        // Built after Swipe, because it reads the geometry which that call computes.
        const TSwipeOnCpu cpu(f, Input, TargetImage, BackImage);
        // Pixels on a triangle's edge or the curl's border may fall either way.
        EXPECT_IMAGE_NEAR(out, Evaluate(W, H, [&](double u, double v) { return cpu.Shade(u, v); }), 2, W * H / 50);
    }
    // The bottom-right fold: the far corner keeps the page, the folded corner shows the
    // target, the flap near the tip the back of the page.
    TVantrelSwipeFilter f;
    const fmx::TBitmap out = Swipe(f, {{30, 20}, {60, 45}, 10});
    EXPECT_EQ(out.GetPixel(2, 2), Input.GetPixel(2, 2));
    EXPECT_EQ(out.GetPixel(W - 1, H - 1), TargetImage.GetPixel(W - 1, H - 1));
    // (33, 23) lies three pixels inwards from the tip on both axes, well within the flap.
    EXPECT_EQ(fmx::TAlphaColorRec(out.GetPixel(33, 23)).B, 255);
    EXPECT_EQ(fmx::TAlphaColorRec(out.GetPixel(33, 23)).G, 0);
}

TEST_F(SwipeGL, WithoutTargetOrBackTheirPartsAreTransparent)
{
    TVantrelSwipeFilter f;
    Configure(f, {{30, 20}, {60, 45}, 10}, W, H);
    const fmx::TBitmap out = ApplyTo(f, Input);
    // The same fold and pixels as in the test above, so the transparency comes from the unset
    // images alone, while the untouched part of the page still shows the input.
    EXPECT_EQ(out.GetPixel(W - 1, H - 1), fmx::TAlphaColors::Null);
    EXPECT_EQ(out.GetPixel(33, 23), fmx::TAlphaColors::Null);
    EXPECT_EQ(out.GetPixel(2, 2), Input.GetPixel(2, 2));
}

} // namespace
} // namespace vantrel::filtertest
