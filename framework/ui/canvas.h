#pragma once
// The 2D canvas: draws into a bitmap on the processor (forms keep one as their back buffer, a
// screenshot draws into a bitmap of its own). It has the few operations the engine uses:
// scenes, bitmaps with opacity, stroked and filled rectangles and word-wrapped text in the
// user-interface font. Coordinates are in the bitmap's pixels, shifted by the offset of the
// control that paints and clipped to its clip rectangle.

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/graphics/bitmap.h"
#include "framework/math/colors.h"
#include "framework/math/math3d.h"

namespace fmx {

enum class TStrokeDash : uint8_t { Solid, Dash, Dot, DashDot, DashDotDot };
enum class TBrushKind : uint8_t { None, Solid };

struct TStrokeBrush {
    TBrushKind Kind = TBrushKind::Solid;
    TAlphaColor Color = TAlphaColors::Black;
    float Thickness = 1.0f;
    TStrokeDash Dash = TStrokeDash::Solid;

    TStrokeBrush() = default;
    TStrokeBrush(TBrushKind AKind, TAlphaColor AColor) : Kind(AKind), Color(AColor) { }
};

struct TBrush {
    TBrushKind Kind = TBrushKind::Solid;
    TAlphaColor Color = TAlphaColors::White;
};

enum class TTextAlign : uint8_t { Center, Leading, Trailing };
enum class TFillTextFlag : uint8_t { RightToLeft };
enum TCorner : uint8_t { TopLeft = 1, TopRight = 2, BottomLeft = 4, BottomRight = 8 };
constexpr uint8_t AllCorners = TopLeft | TopRight | BottomLeft | BottomRight;

class TCanvas
{
public:
    // Draws into ATarget, which must outlive the canvas; not owned.
    explicit TCanvas(TBitmap* ATarget);
    ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TBitmap* Target() const { return FTarget; }
    // The largest width and height of a bitmap the canvas draws into (screenshots fit their
    // size into it).
    static constexpr int32_t MaxAllowedBitmapSize() { return 16384; }
    // Only outside a scene.
    void SetTarget(TBitmap* ATarget);

    // Scenes nest; drawing outside a scene does nothing. The target is mapped (and may not be
    // resized) while a scene is open. False when there is nothing to draw into (no target, an
    // empty one or one mapped elsewhere).
    bool BeginScene();
    void EndScene();
    int BeginSceneCount() const { return FBeginSceneCount; }
    // Completes pending drawing; the processor canvas draws at once, so there is none.
    void Flush() { }

    void Clear(TAlphaColor AColor);

    // Draws ASource's rectangle ASrc into ADst at AOpacity, blended over what is there;
    // AHighSpeed samples the nearest pixel, otherwise bilinear.
    void DrawBitmap(
        const TBitmap& ASource, const TRectF& ASrc, const TRectF& ADst, float AOpacity, bool AHighSpeed = false);
    // The outline with Stroke (its thickness inwards from ARect's edge, and its dash).
    void DrawRect(const TRectF& ARect, float AXRadius, float AYRadius, uint8_t ACorners, float AOpacity);
    void DrawRect(const TRectF& ARect, float AXRadius, float AYRadius, uint8_t ACorners, float AOpacity,
        const TStrokeBrush& ABrush);
    void FillRect(const TRectF& ARect, float AXRadius, float AYRadius, uint8_t ACorners, float AOpacity);
    // Text in Fill's colour, word-wrapped at blanks when AWordWrap; lines break at CR LF and LF.
    void FillText(const TRectF& ARect, std::string_view AText, bool AWordWrap, float AOpacity,
        TTextAlign ATextAlign = TTextAlign::Leading, TTextAlign AVTextAlign = TTextAlign::Center);
    // Width and height of the text laid out as FillText would without a width limit.
    TPointF TextExtent(std::string_view AText) const;
    float LineHeight() const;

    TStrokeBrush Stroke;
    TBrush Fill;

    // Where the control that paints sits in the target, and what it may touch.
    void SetOffset(TPointF AOffset) { FOffset = AOffset; }
    TPointF Offset() const { return FOffset; }
    void SetClipRect(const TRectF& AClip) { FClip = AClip; }
    void ResetClipRect();

private:
    void BlendPixel(int32_t x, int32_t y, TAlphaColor color, float opacity);
    void FillDeviceRect(float l, float t, float r, float b, TAlphaColor color, float opacity);

    TBitmap* FTarget; // not owned
    TBitmapData FData;
    int FBeginSceneCount = 0;
    TPointF FOffset{0, 0};
    TRectF FClip{0, 0, 1e9f, 1e9f};
};

} // namespace fmx
