// Gaussian blur, glow, inner glow and reflection on the headless context, against the same
// passes evaluated on the CPU (8-bit storage between the passes included).

#include "lib/viewport/image_filters_effects.h"
#include "tests/viewport_filters/filter_test_support.h"

namespace vantrel::filtertest {
namespace {

constexpr fmx::TAlphaColor Gold = 0xFFFFD700;

// The weighted taps of one pass at TEX0 (u, v): tap i at offset (i - n/2) / width along the
// axis, the coordinate clamped to the image.
TColor Taps(const TCpuTexture& t, const float* weights, int n, double width, bool vertical, double u, double v)
{
    TColor sum{0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
        const double o = (i - n / 2) / width;
        const double pu = std::clamp(vertical ? u : u + o, 0.0, 1.0);
        const double pv = std::clamp(vertical ? v + o : v, 0.0, 1.0);
        sum = sum + t.Sample(pu, pv) * weights[i];
    }
    return sum;
}

fmx::TBitmap CpuBlur(const fmx::TBitmap& in, double amount)
{
    const int w = in.Width(), h = in.Height();
    const TCpuTexture t0(in, false);
    const fmx::TBitmap pass0 =
        Evaluate(w, h, [&](double u, double v) { return Taps(t0, BlurKernel, BlurTapCount, w / amount, false, u, v); });
    const TCpuTexture t1(pass0, false);
    return Evaluate(
        w, h, [&](double u, double v) { return Taps(t1, BlurKernel, BlurTapCount, h / amount, true, u, v); });
}

fmx::TBitmap CpuGlow(const fmx::TBitmap& in, double amount, fmx::TAlphaColor color, bool inner)
{
    const int w = in.Width(), h = in.Height();
    const TCpuTexture t0(in, false);
    const fmx::TBitmap pass0 = Evaluate(w, h, [&](double u, double v) {
        const double a = Taps(t0, GlowKernel, GlowTapCount, w / amount / 1.5, false, u, v)[3];
        return TColor{0, 0, 0, inner ? 1 - a : a};
    });
    const TCpuTexture t1(pass0, false);
    return Evaluate(w, h, [&](double u, double v) {
        const double a = Taps(t1, GlowKernel, GlowTapCount, h / amount / 1.5, true, u, v)[3];
        const double o = inner ? t0.Sample(u, v)[3] : 1.0;
        return ColorOf(color) * (a * o);
    });
}

// Opaque red square [from, to) in both directions on a transparent image.
fmx::TBitmap Square(int size, int from, int to)
{
    return MakeBitmap(size, size, [&](int x, int y) {
        return x >= from && x < to && y >= from && y < to ? fmx::TAlphaColors::Red : fmx::TAlphaColors::Null;
    });
}

TEST_F(FilterGL, BlurOfAnImpulseIsTheKernelCentredOnIt)
{
    // A white column on black: the horizontal pass spreads it by the kernel, the vertical pass
    // keeps the columns.
    fmx::TBitmap input =
        MakeBitmap(41, 9, [](int x, int) { return x == 20 ? fmx::TAlphaColors::White : fmx::TAlphaColors::Black; });
    TVantrelGaussianBlurFilter blur;
    const fmx::TBitmap out = ApplyTo(blur, input);
    ExpectSize(out, 41, 9);
    EXPECT_IMAGE_NEAR(out, CpuBlur(input, 1), 1, 0);
    int sum = 0;
    for (int o = -9; o <= 9; ++o) {
        const int r = fmx::TAlphaColorRec(out.GetPixel(20 + o, 4)).R;
        EXPECT_NEAR(r, 255 * BlurKernel[o + 9], 1.5) << o;
        EXPECT_EQ(r, fmx::TAlphaColorRec(out.GetPixel(20 - o, 4)).R) << o;
        sum += r;
    }
    EXPECT_NEAR(sum, 255, 10);
    EXPECT_EQ(fmx::TAlphaColorRec(out.GetPixel(10, 4)).R, 0);
    EXPECT_EQ(fmx::TAlphaColorRec(out.GetPixel(30, 4)).R, 0);
}

TEST_F(FilterGL, BlurStepsByTheAmountAlongEachAxisOfItsOwnSize)
{
    // A non-square image, so that a pass using the other axis's size steps wrongly.
    const fmx::TBitmap column =
        MakeBitmap(41, 27, [](int x, int) { return x == 20 ? fmx::TAlphaColors::White : fmx::TAlphaColors::Black; });
    const fmx::TBitmap row =
        MakeBitmap(41, 27, [](int, int y) { return y == 13 ? fmx::TAlphaColors::White : fmx::TAlphaColors::Black; });
    const fmx::TBitmap dots = MakeBitmap(41, 27, [](int x, int y) {
        return (x * 7 + y * 3) % 11 == 0 ? fmx::TAlphaColors::Yellow : fmx::TAlphaColor(0x80204080);
    });
    struct TCase {
        const char* Name;
        const fmx::TBitmap* Image;
        float Amount;
    };
    const TCase cases[] = {{"column", &column, 1}, {"row", &row, 1}, {"column", &column, 2}, {"row", &row, 2},
        {"dots", &dots, 1}, {"dots", &dots, 0.6f}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " at " + std::to_string(c.Amount));
        fmx::TBitmap input = *c.Image;
        TVantrelGaussianBlurFilter blur;
        blur.SetValuesAsFloat("BlurAmount", c.Amount);
        EXPECT_IMAGE_NEAR(ApplyTo(blur, input), CpuBlur(input, c.Amount), 1, 0);
    }
    // With amount 2 only every second pixel beside a line is reached.
    fmx::TBitmap input = row;
    TVantrelGaussianBlurFilter blur;
    blur.SetValuesAsFloat("BlurAmount", 2);
    const fmx::TBitmap out = ApplyTo(blur, input);
    EXPECT_GT(fmx::TAlphaColorRec(out.GetPixel(5, 15)).R, 8);
    EXPECT_EQ(fmx::TAlphaColorRec(out.GetPixel(5, 14)).R, 0);
}

TEST_F(FilterGL, GlowIsTheColouredHaloOfTheAlphaAlone)
{
    fmx::TBitmap input = Square(24, 8, 16);
    TVantrelGlowFilter glow;
    const fmx::TBitmap out = ApplyTo(glow, input);
    ExpectSize(out, 24, 24);
    EXPECT_IMAGE_NEAR(out, CpuGlow(input, 0.7, Gold, false), 2, 0);
    // Gold times the blurred alpha, not the red of the image, over the square; fading outside
    // it; nothing far away.
    const fmx::TAlphaColorRec centre(out.GetPixel(12, 12));
    EXPECT_GT(centre.A, 100);
    EXPECT_NEAR(centre.R, centre.A, 1);
    EXPECT_NEAR(centre.G, centre.A * 215 / 255.0, 1);
    EXPECT_EQ(centre.B, 0);
    const int beside = fmx::TAlphaColorRec(out.GetPixel(7, 12)).A;
    const int further = fmx::TAlphaColorRec(out.GetPixel(4, 12)).A;
    EXPECT_GT(beside, further);
    EXPECT_GT(further, 0);
    EXPECT_EQ(out.GetPixel(0, 0), fmx::TAlphaColors::Null);
}

TEST_F(FilterGL, GlowFollowsItsAmountAndColour)
{
    struct TCase {
        float Amount;
        fmx::TAlphaColor Color;
    };
    for (const TCase& c : {TCase{0.9f, 0xFF00FF80}, TCase{0.4f, 0x80FF0000}, TCase{2.0f, 0x00FFFFFF}}) {
        SCOPED_TRACE(c.Amount);
        fmx::TBitmap input = Square(24, 6, 14);
        TVantrelGlowFilter glow;
        glow.SetValuesAsFloat("BlurAmount", c.Amount);
        glow.SetValuesAsColor("Color", c.Color);
        const fmx::TBitmap out = ApplyTo(glow, input);
        EXPECT_IMAGE_NEAR(out, CpuGlow(input, c.Amount, c.Color, false), 2, 0);
        if (fmx::TAlphaColorRec(c.Color).A == 0) {
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 24; ++x) ASSERT_EQ(fmx::TAlphaColorRec(out.GetPixel(x, y)).A, 0) << x << ", " << y;
        }
    }
}

TEST_F(FilterGL, InnerGlowLightsTheInsideOfTheEdges)
{
    fmx::TBitmap input = Square(40, 4, 36);
    TVantrelInnerGlowFilter glow;
    const fmx::TBitmap out = ApplyTo(glow, input);
    EXPECT_IMAGE_NEAR(out, CpuGlow(input, 0.7, Gold, true), 2, 0);
    // Just inside an edge: lit. Deep inside (opaque over the whole kernel): the first pass
    // gives 1 - 1.0691, stored as 0, so nothing. Outside: the original alpha is 0.
    const fmx::TAlphaColorRec edge(out.GetPixel(4, 20));
    EXPECT_GT(edge.A, 100);
    EXPECT_EQ(edge.B, 0);
    EXPECT_EQ(out.GetPixel(20, 20), fmx::TAlphaColors::Null);
    EXPECT_EQ(out.GetPixel(2, 20), fmx::TAlphaColors::Null);
}

TEST_F(FilterGL, ReflectionMirrorsAndFadesDownwards)
{
    struct TCase {
        float Opacity, Length;
    };
    for (const TCase& c : {TCase{1, 1}, TCase{0.5f, 0.5f}, TCase{1, 0.25f}, TCase{0, 1}, TCase{1, 0}}) {
        SCOPED_TRACE(std::to_string(c.Opacity) + " / " + std::to_string(c.Length));
        fmx::TBitmap input = Ramp(8, 16);
        TVantrelReflectionFilter reflection;
        reflection.SetValuesAsFloat("Opacity", c.Opacity);
        reflection.SetValuesAsFloat("Length", c.Length);
        const fmx::TBitmap out = ApplyTo(reflection, input);
        const TCpuTexture t(input, false);
        const fmx::TBitmap expected = Evaluate(8, 16, [&](double u, double v) {
            const double f = c.Length > 0 ? std::clamp((1 - v) / c.Length, 0.0, 1.0) : 1.0;
            return t.Sample(u, 1 - v) * ((1 - f) * c.Opacity);
        });
        EXPECT_IMAGE_NEAR(out, expected, 1, 0);
        if (c.Opacity == 1 && c.Length == 1) {
            // The top row shows the input's bottom row at nearly full strength.
            const fmx::TAlphaColorRec top(out.GetPixel(3, 0)), bottom(input.GetPixel(3, 15));
            EXPECT_NEAR(top.G, bottom.G * (1 - 0.5 / 16), 1);
            EXPECT_LE(fmx::TAlphaColorRec(out.GetPixel(3, 15)).A, 255 / 16 + 1);
        }
        if (c.Opacity == 0 || c.Length == 0) {
            EXPECT_EQ(out.GetPixel(3, 0), fmx::TAlphaColors::Null);
        }
    }
}

} // namespace
} // namespace vantrel::filtertest
