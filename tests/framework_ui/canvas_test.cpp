/*
 * Draws into small bitmaps and reads single pixels back to pin down the canvas: scenes, bitmap
 * scaling and blending, fills, strokes and wrapped text. Drawing takes effect between BeginScene
 * and EndScene, and the target stays mapped for that time, so pixels are checked after the scene
 * has ended. The last two tests go through a whole form instead: controls are placed, the form is
 * shown, PaintRects draws the tree, and the result is read from its back buffer.
 */
#include <gtest/gtest.h>

#include <memory>

#include "framework/graphics/bitmap.h"
#include "framework/ui/canvas.h"
#include "framework/ui/forms.h"
#include "framework/ui/std_controls.h"
#include "tests/framework_gl/gl_harness.h"

using namespace fmx;

namespace {

// Per-channel closeness of two ARGB colours.
::testing::AssertionResult ColorNear(TAlphaColor actual, TAlphaColor expected, int tolerance = 2)
{
    // Compares the four bytes one by one, alpha included. With the default tolerance 0xFF7F0000 is
    // near 0xFF800000 (a difference of 1), while 0xFF7C0000 is not (4).
    for (int shift = 0; shift < 32; shift += 8) {
        // Converted to int so that the differences below can go negative; in unsigned arithmetic
        // they would wrap to huge values.
        const int a = static_cast<int>((actual >> shift) & 0xFF), e = static_cast<int>((expected >> shift) & 0xFF);
        if (a - e > tolerance || e - a > tolerance) {
            // The message takes 33 characters and a terminator, so 64 bytes leave room.
            char buf[64];
            std::snprintf(buf, sizeof buf, "0x%08X is not near 0x%08X", actual, expected);
            return ::testing::AssertionFailure() << buf;
        }
    }
    return ::testing::AssertionSuccess();
}

int CountPixels(const TBitmap& b, TAlphaColor color, const TRectF& area)
{
    int n = 0;
    // The area is half-open: Left and Top count, Right and Bottom do not, so (0, 20, 40, 21) is
    // one row of 40 pixels. Fractions are cut off, and the area is not clipped, so callers keep it
    // within the bitmap.
    for (int y = static_cast<int>(area.Top); y < static_cast<int>(area.Bottom); ++y)
        for (int x = static_cast<int>(area.Left); x < static_cast<int>(area.Right); ++x)
            if (ColorNear(b.GetPixel(x, y), color, 8)) ++n;
    return n;
}

TBitmap Solid(int w, int h, TAlphaColor color)
{
    TBitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.SetPixel(x, y, color);
    return b;
}

} // namespace

TEST(Canvas, DrawsNothingOutsideAScene)
{
    TBitmap target = Solid(8, 8, TAlphaColors::White);
    TCanvas canvas(&target);
    canvas.Fill.Color = TAlphaColors::Red;
    // No scene is open, so the call leaves the target as it was.
    canvas.FillRect(TRectF(0, 0, 8, 8), 0, 0, AllCorners, 1);
    EXPECT_EQ(target.GetPixel(4, 4), TAlphaColors::White);

    TBitmap empty;
    TCanvas none(&empty);
    // A bitmap without pixels cannot open a scene. The count stays at 0, so no EndScene is owed.
    EXPECT_FALSE(none.BeginScene());
    EXPECT_EQ(none.BeginSceneCount(), 0);
}

TEST(Canvas, ScenesNestAndKeepTheTargetMapped)
{
    TBitmap target(4, 4);
    TCanvas canvas(&target);
    ASSERT_TRUE(canvas.BeginScene());
    ASSERT_TRUE(canvas.BeginScene());
    EXPECT_EQ(canvas.BeginSceneCount(), 2);
    TBitmapData data;
    EXPECT_FALSE(target.Map(TMapAccess::Read, data)) << "mapped by the open scene";
    // Each BeginScene needs its own EndScene; the target can be mapped from outside again once the
    // count is back at 0.
    canvas.EndScene();
    canvas.EndScene();
    EXPECT_EQ(canvas.BeginSceneCount(), 0);
    EXPECT_TRUE(target.Map(TMapAccess::Read, data));
    target.Unmap(data);
}

TEST(Canvas, DrawsABitmapScaledAndBlendedAtItsOpacity)
{
    TBitmap target = Solid(20, 20, TAlphaColors::Black);
    TBitmap source(2, 2);
    source.SetPixel(0, 0, TAlphaColors::Red);
    source.SetPixel(1, 0, TAlphaColors::Lime);
    source.SetPixel(0, 1, TAlphaColors::Blue);
    source.SetPixel(1, 1, TAlphaColors::White);
    TCanvas canvas(&target);
    ASSERT_TRUE(canvas.BeginScene());
    // Nearest sampling, full opacity: each source pixel covers a 5 x 5 block at (0, 0)-(10, 10).
    canvas.DrawBitmap(source, TRectF(0, 0, 2, 2), TRectF(0, 0, 10, 10), 1.0f, true);
    // Half opacity over black, offset by the canvas offset.
    canvas.SetOffset({10, 10});
    // The offset moves this copy to (10, 10)-(20, 20). At half opacity over black a full channel
    // becomes about 255 / 2, or 0x80, so red gives 0xFF800000 and white gives 0xFF808080.
    canvas.DrawBitmap(source, TRectF(0, 0, 2, 2), TRectF(0, 0, 10, 10), 0.5f, true);
    canvas.EndScene();

    EXPECT_EQ(target.GetPixel(2, 2), TAlphaColors::Red);
    EXPECT_EQ(target.GetPixel(7, 2), TAlphaColors::Lime);
    EXPECT_EQ(target.GetPixel(2, 7), TAlphaColors::Blue);
    EXPECT_EQ(target.GetPixel(7, 7), TAlphaColors::White);
    // Column 10 is the first one right of the first copy, and row 2 lies above the second, so the
    // background must show.
    EXPECT_EQ(target.GetPixel(10, 2), TAlphaColors::Black);
    EXPECT_TRUE(ColorNear(target.GetPixel(12, 12), 0xFF800000));
    EXPECT_TRUE(ColorNear(target.GetPixel(17, 17), 0xFF808080));
}

// 1:1 at whole pixels, as a frame is painted: a part of the source, shifted, clipped at the
// target's edge, translucent texels blended.
TEST(Canvas, DrawsABitmapOneToOne)
{
    TBitmap target = Solid(6, 6, TAlphaColors::Black);
    TBitmap source(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            source.SetPixel(x, y, MakeColor(static_cast<uint8_t>(x * 60), static_cast<uint8_t>(y * 60), 0));
    // This texel replaces the pattern colour at (2, 2). It lands at 2 - 1 + 3 + 1 = 5 in both
    // directions: minus the source origin, plus the destination origin, plus the offset.
    source.SetPixel(2, 2, 0x80FFFFFF);
    TCanvas canvas(&target);
    ASSERT_TRUE(canvas.BeginScene());
    canvas.SetOffset({1, 1});
    // Source columns and rows 1..3 land at 4..6 (the last one off the target).
    canvas.DrawBitmap(source, TRectF(1, 1, 4, 4), TRectF(3, 3, 6, 6), 1.0f, false);
    canvas.EndScene();
    EXPECT_EQ(target.GetPixel(3, 3), TAlphaColors::Black);
    // The pattern encodes the source position in the colour: red is 60 * x and green 60 * y, at
    // most 180, so it fits a byte. (60, 60) here is texel (1, 1), and (60, 120) one row further
    // down is texel (1, 2).
    EXPECT_EQ(target.GetPixel(4, 4), MakeColor(60, 60, 0));
    EXPECT_EQ(target.GetPixel(4, 5), MakeColor(60, 120, 0));
    EXPECT_TRUE(ColorNear(target.GetPixel(5, 5), 0xFF808080)) << "half-transparent white over black";
}

TEST(Canvas, BilinearSamplingBlendsNeighbouringPixels)
{
    TBitmap target(4, 1);
    TBitmap source(2, 1);
    source.SetPixel(0, 0, TAlphaColors::Black);
    source.SetPixel(1, 0, TAlphaColors::White);
    TCanvas canvas(&target);
    ASSERT_TRUE(canvas.BeginScene());
    canvas.DrawBitmap(source, TRectF(0, 0, 2, 1), TRectF(0, 0, 4, 1), 1.0f, false);
    canvas.EndScene();
    // Edge pixels keep their colour; the inner two lie between.
    EXPECT_EQ(target.GetPixel(0, 0), TAlphaColors::Black);
    EXPECT_EQ(target.GetPixel(3, 0), TAlphaColors::White);
    // Reads the green byte alone, which is enough because mixing black and white keeps the three
    // colour channels equal.
    const auto grey = [](TAlphaColor c) { return static_cast<int>((c >> 8) & 0xFF); };
    // Sampling at pixel centres would put target pixel 1 a quarter of the way from black to white
    // (about 0x40) and pixel 2 at three quarters (about 0xBF). The bounds leave room for rounding
    // but rule out nearest sampling, which would give pure black and white.
    EXPECT_GT(grey(target.GetPixel(1, 0)), 0x20);
    EXPECT_LT(grey(target.GetPixel(1, 0)), grey(target.GetPixel(2, 0)));
    EXPECT_LT(grey(target.GetPixel(2, 0)), 0xE0);
}

TEST(Canvas, RectanglesStrokeTheirEdgeAndFillInside)
{
    TBitmap target = Solid(40, 40, TAlphaColors::Black);
    TCanvas canvas(&target);
    ASSERT_TRUE(canvas.BeginScene());
    canvas.Fill.Color = TAlphaColors::Blue;
    canvas.FillRect(TRectF(5, 5, 15, 15), 0, 0, AllCorners, 1);
    TStrokeBrush yellow(TBrushKind::Solid, 0xFFFFFF00);
    yellow.Thickness = 3;
    // The edit overlay's frame: a rectangle shrunk by half the stroke, so the stroke lies inside.
    canvas.DrawRect(TRectF(21.5f, 1.5f, 38.5f, 18.5f), 0, 0, AllCorners, 1, yellow);
    // Alpha 0xA0 over black scales the grey: 0x90 * 0xA0 / 0xFF = 144 * 160 / 255, about 90, which
    // is the 0x5A counted below.
    TStrokeBrush dashed(TBrushKind::Solid, 0xA0909090);
    dashed.Dash = TStrokeDash::Dash;
    canvas.DrawRect(TRectF(0.5f, 20.5f, 39.5f, 39.5f), 0, 0, AllCorners, 1, dashed);
    canvas.EndScene();

    // A 10 x 10 fill at whole coordinates covers exactly 100 pixels, with no soft edge.
    EXPECT_EQ(CountPixels(target, TAlphaColors::Blue, TRectF(0, 0, 20, 20)), 100);
    // The stroke is centred on the edge at 21.5: pixels 20 to 22.
    EXPECT_EQ(target.GetPixel(20, 10), 0xFFFFFF00u);
    EXPECT_EQ(target.GetPixel(22, 10), 0xFFFFFF00u);
    EXPECT_EQ(target.GetPixel(23, 10), TAlphaColors::Black) << "inside the 3-pixel stroke";
    EXPECT_EQ(target.GetPixel(30, 10), TAlphaColors::Black);
    EXPECT_EQ(target.GetPixel(19, 10), TAlphaColors::Black) << "outside the rectangle";
    // A dashed edge has gaps; the semi-transparent grey blends with black.
    const int dashedTop = CountPixels(target, 0xFF5A5A5A, TRectF(0, 20, 40, 21));
    // Of the 40 pixels in this row, more than 8 must be drawn and more than 8 left out. That
    // proves dashes and gaps without fixing their lengths.
    EXPECT_GT(dashedTop, 8);
    EXPECT_LT(dashedTop, 32);
    // The middle of the dashed rectangle: DrawRect strokes the edge and leaves the inside alone,
    // although Fill is still blue.
    EXPECT_EQ(target.GetPixel(20, 30), TAlphaColors::Black);
}

TEST(Canvas, FillsWordWrappedTextInsideItsRectangle)
{
    TBitmap target = Solid(120, 100, TAlphaColors::Black);
    TCanvas canvas(&target);
    ASSERT_TRUE(canvas.BeginScene());
    canvas.Fill.Color = 0xFFFFFF00;
    const std::string text = "TotalFrames: 12\r\nRenderListSize: 3 and some words that wrap";
    canvas.FillText(TRectF(10, 10, 110, 90), text, true, 1.0f, TTextAlign::Leading, TTextAlign::Leading);
    canvas.EndScene();

    EXPECT_GT(CountPixels(target, 0xFFFFFF00, TRectF(10, 10, 110, 24)), 20) << "the first line";
    // The strips above, left and right of the rectangle must stay free of text colour.
    EXPECT_EQ(CountPixels(target, 0xFFFFFF00, TRectF(0, 0, 120, 10)), 0);
    EXPECT_EQ(CountPixels(target, 0xFFFFFF00, TRectF(0, 0, 10, 100)), 0);
    EXPECT_EQ(CountPixels(target, 0xFFFFFF00, TRectF(110, 0, 120, 100)), 0);
    // The long line wraps into at least two more lines below the first.
    const float line = canvas.LineHeight();
    // The band of the third line, from 2 to 3 line heights below the top. The text has a single
    // line break, so letters here can only come from wrapping.
    EXPECT_GT(CountPixels(target, 0xFFFFFF00, TRectF(10, 10 + 2 * line, 110, 10 + 3 * line)), 10);
    EXPECT_GT(canvas.TextExtent(text).X, 100.0f) << "unwrapped, the long line is wider than the rectangle";
    EXPECT_EQ(canvas.TextExtent("a\nb").Y, 2 * line);
}

TEST(Canvas, AFormPaintsItsControlTreeIntoItsBackBuffer)
{
    // Declared before the form, so it is destroyed after it and the setting holds for the form's
    // whole life.
    gltest::TScopedEnv headless(gl::HeadlessEnvVar, "1");
    TForm form;
    form.SetClientSize(100, 80);
    form.Fill = TAlphaColors::Black;
    auto* panel = new TPanel(&form);
    panel->SetParent(&form);
    panel->Color = TAlphaColors::Blue;
    panel->SetBounds(10, 10, 50, 40);
    auto* child = new TPanel(&form);
    child->SetParent(panel);
    child->Color = TAlphaColors::Red;
    // On the form the child covers (50, 40)-(80, 70) and the panel (10, 10)-(60, 50). So (55, 45)
    // lies in both, while (75, 65) lies in the child only and shows whether clipping works.
    child->SetBounds(40, 30, 30, 30); // reaches out of its parent, which does not clip
    auto* hidden = new TPanel(&form);
    hidden->SetParent(&form);
    hidden->SetBounds(0, 0, 100, 80);
    // It was added last and spans the whole form, so painting it would cover the pixels sampled
    // below.
    hidden->SetVisible(false);
    form.Show();
    EXPECT_TRUE(form.NeedsPaint());
    form.PaintRects();
    EXPECT_FALSE(form.NeedsPaint());

    // A reference to the form's own buffer: the later paints show up in it without fetching it
    // again.
    const TBitmap& image = form.BackBuffer();
    ASSERT_EQ(image.Width(), 100);
    ASSERT_EQ(image.Height(), 80);
    EXPECT_EQ(image.GetPixel(5, 5), TAlphaColors::Black);
    EXPECT_EQ(image.GetPixel(15, 15), TAlphaColors::Blue);
    EXPECT_EQ(image.GetPixel(55, 45), TAlphaColors::Red);
    EXPECT_EQ(image.GetPixel(75, 65), TAlphaColors::Red);

    panel->ClipChildren = true;
    form.PaintRects();
    EXPECT_EQ(image.GetPixel(55, 45), TAlphaColors::Red);
    EXPECT_EQ(image.GetPixel(75, 65), TAlphaColors::Black) << "clipped by its parent";

    // Changes ask for a paint; the loop paints.
    child->SetVisible(false);
    EXPECT_TRUE(form.NeedsPaint());
    // Hiding the child only marked the form as needing a paint; this pass does the work, and the
    // panel's blue comes out where the child had been.
    Application().ProcessMessages();
    EXPECT_EQ(image.GetPixel(55, 45), TAlphaColors::Blue);
}

TEST(Canvas, StandardControlsPaintTheirLookWithoutAWindow)
{
    gltest::TScopedEnv headless(gl::HeadlessEnvVar, "1");
    TForm form;
    form.SetClientSize(200, 60);
    form.Fill = TAlphaColors::Black;
    auto* button = new TButton(&form);
    button->SetParent(&form);
    button->SetText("Open ...");
    button->SetBounds(0, 0, 200, 32);
    auto* track = new TTrackBar(&form);
    track->SetParent(&form);
    track->SetBounds(0, 40, 200, 19);
    track->SetMax(100);
    // The maximum is set first because SetValue clamps to the range in force at that moment.
    track->SetValue(100);
    form.Show();
    form.PaintRects();
    const TBitmap& image = form.BackBuffer();
    // The button has 200 * 32 = 6400 pixels. The bound leaves room for border and text, so the
    // test does not depend on the font.
    EXPECT_GT(CountPixels(image, 0xFFE1E1E1, TRectF(0, 0, 200, 32)), 3000) << "the button's face";
    EXPECT_GT(CountPixels(image, TAlphaColors::Black, TRectF(60, 8, 140, 24)), 20) << "its text";
    // Row 49 runs through the middle of the bar, which spans 40 to 59. At the maximum the thumb
    // sits at the right end and leaves the bare track visible on the left.
    EXPECT_TRUE(ColorNear(image.GetPixel(198, 49), 0xFF0078D7)) << "the thumb at the maximum";
    EXPECT_TRUE(ColorNear(image.GetPixel(2, 49), 0xFFADADAD)) << "the track";
}
