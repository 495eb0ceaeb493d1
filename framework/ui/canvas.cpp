/*
 * Draws rectangles, bitmaps and text into a mapped 32-bit bitmap on the processor. BeginScene maps
 * the target into FData, the drawing methods write there, and the outermost EndScene unmaps it.
 * Shapes, bitmaps and text arrive in the painting control's coordinates: the methods add FOffset,
 * then limit the result to FClip and to the bitmap. Text takes a longer path, from UTF-8 to code
 * points, through LayOut into lines, and then glyph by glyph from the coverage bytes of the font
 * atlas.
 */
#include "framework/ui/canvas.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/core/utf8.h"

namespace fmx {

namespace {

// The user-interface font: Dear ImGui's built-in one, rasterised once into an 8-bit coverage
// atlas on the processor, so that text looks the same on the canvas as in the controls that
// Dear ImGui draws over a window. Built on first use, on the main thread.
struct TFontAtlas {
    ImFontAtlas Atlas;
    ImFont* Font = nullptr;
    // Points into memory that Atlas owns, so it is never freed here and lives no longer than the
    // atlas.
    unsigned char* Pixels = nullptr;
    int Width = 0;
    int Height = 0;

    TFontAtlas()
    {
        Font = Atlas.AddFontDefault();
        // Builds the atlas on this first request, which also fills in the glyph metrics; the
        // result holds one coverage byte per pixel in rows of Width bytes.
        Atlas.GetTexDataAsAlpha8(&Pixels, &Width, &Height);
    }
};

TFontAtlas& UiFont()
{
    static auto* atlas = new TFontAtlas; // never destroyed: the canvas may draw at exit
    return *atlas;
}

// UTF-8 to code points; a malformed sequence becomes U+FFFD and the walk goes on.
std::vector<unsigned> CodePoints(std::string_view text)
{
    std::vector<unsigned> out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    size_t left = text.size();
    while (left > 0) {
        uint32_t c = 0;
        // The loop relies on a length from 1 to left: 0 would never end it, and a larger one would
        // wrap the unsigned left around.
        const size_t n = DecodeUtf8(p, left, c);
        out.push_back(c);
        p += n;
        left -= n;
    }
    return out;
}

float Advance(unsigned c)
{
    // ImWchar can be 16 bits wide, so a code point above 0xFFFF is swapped for U+FFFD first; the
    // bare cast could cut it down to an unrelated character. FillText makes the same substitution,
    // which keeps measured and drawn widths equal.
    const ImFontGlyph* g = UiFont().Font->FindGlyph(static_cast<ImWchar>(c <= 0xFFFF ? c : 0xFFFD));
    return g ? g->AdvanceX : 0.0f;
}

using TLine = std::vector<unsigned>;

float LineWidth(const TLine& line)
{
    float w = 0;
    for (unsigned c : line) w += Advance(c);
    return w;
}

// Breaks at CR LF and LF, and with a width limit at the last blank that fits (a word longer than
// the line is broken where it overflows).
std::vector<TLine> LayOut(std::string_view text, float maxWidth)
{
    std::vector<TLine> lines;
    TLine current;
    float width = 0;
    auto breakLine = [&] {
        lines.push_back(std::move(current));
        // A moved-from vector has unspecified contents, so it is cleared before the next line is
        // collected in it.
        current.clear();
        width = 0;
    };
    for (unsigned c : CodePoints(text)) {
        // Drops each CR, also one with no LF after it, so CR LF gives a single break.
        if (c == '\r') continue;
        if (c == '\n') {
            breakLine();
            continue;
        }
        const float a = Advance(c);
        // A maxWidth of 0 or less means no limit. The test for an empty line lets a character
        // wider than the limit stand on a line of its own; without it an empty line would be put
        // out before that character.
        if (maxWidth > 0 && width + a > maxWidth && !current.empty()) {
            const auto blank = std::find(current.rbegin(), current.rend(), unsigned(' '));
            if (blank != current.rend() && c != ' ') {
                // With advances of 7 and a limit of 40, "ab cde" overflows at the e, since 35 + 7
                // = 42. The blank is found, "cd" is set aside as rest, "ab" goes out without its
                // blank, and the new line starts as "cd" with width 14 before the e is added.
                const auto at = blank.base(); // one past the blank
                TLine rest(at, current.end());
                current.erase(at - 1, current.end());
                breakLine();
                current = std::move(rest);
                width = LineWidth(current);
            } else {
                breakLine();
                // The blank that overflows is used up by the break, so it does not indent the next
                // line. A further blank after it is kept.
                if (c == ' ') continue;
            }
        }
        current.push_back(c);
        width += a;
    }
    // The last line is added even when empty: an empty text gives one line and "a\n" gives two,
    // which TextExtent turns into height.
    lines.push_back(std::move(current));
    return lines;
}

// A BGRA pixel reads as one little-endian ARGB word.
inline uint32_t* PixelAt(const TBitmapData& data, int32_t x, int32_t y)
{
    return reinterpret_cast<uint32_t*>(data.GetScanline(y)) + x;
}

// Source-over with the source's alpha scaled by opacity; the result keeps a straight alpha.
inline uint32_t Blend(uint32_t dst, uint32_t src, float opacity)
{
    const float sa = static_cast<float>(src >> 24) / 255.0f * opacity;
    // A source that adds nothing returns the pixel untouched, which spares it the rounding below
    // and keeps the colour of a fully transparent pixel.
    if (sa <= 0.0f) return dst;
    const float da = static_cast<float>(dst >> 24) / 255.0f;
    // Channels are stored unmultiplied, so they are weighted by alpha for the sum and divided by
    // oa afterwards. Source 0x80FFFFFF over opaque black at opacity 1 gives sa = 0.502, oa = 1 and
    // channels of 128, thus 0xFF808080. Over a fully transparent pixel da is 0 and the source's
    // colour comes through unchanged.
    const float oa = sa + da * (1.0f - sa);
    if (oa <= 0.0f) return 0;
    auto channel = [&](int shift) {
        const float s = static_cast<float>((src >> shift) & 0xFF);
        const float d = static_cast<float>((dst >> shift) & 0xFF);
        const float v = (s * sa + d * da * (1.0f - sa)) / oa;
        return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
    };
    const uint32_t a = static_cast<uint32_t>(std::lround(oa * 255.0f));
    return (a << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
}

uint32_t Bilinear(const TBitmap& src, float u, float v)
{
    const int32_t w = src.Width(), h = src.Height();
    // Texel centres lie at halves, so 0.5 is taken off before the neighbours are picked. In a
    // bitmap 4 wide, u = 2.0 becomes 1.5 and mixes columns 1 and 2 equally, while u = 0.2 clamps
    // to 0 and gives column 0. The bitmap must not be empty, or the upper bound would be -1;
    // DrawBitmap returns early for that case.
    u = std::clamp(u - 0.5f, 0.0f, static_cast<float>(w - 1));
    v = std::clamp(v - 0.5f, 0.0f, static_cast<float>(h - 1));
    const int32_t x0 = static_cast<int32_t>(u), y0 = static_cast<int32_t>(v);
    const int32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const float fx = u - static_cast<float>(x0), fy = v - static_cast<float>(y0);
    const auto* bits = reinterpret_cast<const uint32_t*>(src.Bits());
    const uint32_t p00 = bits[y0 * w + x0], p10 = bits[y0 * w + x1], p01 = bits[y1 * w + x0], p11 = bits[y1 * w + x1];
    uint32_t out = 0;
    // Alpha is interpolated like the three colour channels, each in its own byte. The weights add
    // up to 1, so a sum stays within 0 to 255 and cannot spill into the next byte.
    for (int shift = 0; shift < 32; shift += 8) {
        const float a =
            static_cast<float>((p00 >> shift) & 0xFF) * (1 - fx) + static_cast<float>((p10 >> shift) & 0xFF) * fx;
        const float b =
            static_cast<float>((p01 >> shift) & 0xFF) * (1 - fx) + static_cast<float>((p11 >> shift) & 0xFF) * fx;
        out |= static_cast<uint32_t>(std::lround(a * (1 - fy) + b * fy)) << shift;
    }
    return out;
}

} // namespace

TCanvas::TCanvas(TBitmap* ATarget) : FTarget(ATarget) { }

TCanvas::~TCanvas()
{
    // The bitmap is mapped once however deep the scenes nest, so one Unmap is enough for scenes
    // left open.
    if (FBeginSceneCount > 0) FTarget->Unmap(FData);
}

void TCanvas::SetTarget(TBitmap* ATarget)
{
    // FData belongs to the bitmap that was mapped; after a switch, EndScene would unmap a
    // different one with it.
    if (FBeginSceneCount > 0) throw EInvalidOperation("the canvas target cannot change inside a scene");
    FTarget = ATarget;
}

bool TCanvas::BeginScene()
{
    if (FBeginSceneCount == 0) {
        // The target stays mapped for the whole scene.
        if (!FTarget || !FTarget->Map(TMapAccess::ReadWrite, FData)) return false;
    }
    // Reached only with the target mapped, so a BeginScene that returned false must not be paired
    // with an EndScene.
    ++FBeginSceneCount;
    return true;
}

void TCanvas::EndScene()
{
    // A surplus EndScene is ignored; otherwise the count would go negative and the next BeginScene
    // would skip the mapping.
    if (FBeginSceneCount <= 0) return;
    if (--FBeginSceneCount == 0) FTarget->Unmap(FData);
}

// 1e9 stands for no limit: it is far above MaxAllowedBitmapSize and still fits an int32_t when a
// clipped edge is converted to a pixel index.
void TCanvas::ResetClipRect() { FClip = TRectF(0, 0, 1e9f, 1e9f); }

void TCanvas::BlendPixel(int32_t x, int32_t y, TAlphaColor color, float opacity)
{
    // DrawRect and FillText pass positions that may lie outside the bitmap, so the bounds are
    // checked before the address is formed. The coordinates already include FOffset.
    if (x < 0 || y < 0 || x >= FData.Width || y >= FData.Height) return;
    const float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + 0.5f;
    if (fx < FClip.Left || fx >= FClip.Right || fy < FClip.Top || fy >= FClip.Bottom) return;
    uint32_t* p = PixelAt(FData, x, y);
    *p = Blend(*p, color, opacity);
}

// Device coordinates; a pixel is covered when its centre lies inside.
void TCanvas::FillDeviceRect(float l, float t, float r, float b, TAlphaColor color, float opacity)
{
    l = std::max(l, FClip.Left);
    t = std::max(t, FClip.Top);
    r = std::min(r, FClip.Right);
    b = std::min(b, FClip.Bottom);
    // ceil(edge - 0.5) is the first pixel whose centre is not before the edge. From l = 1.2 to r =
    // 3.5 this gives x0 = 1 and x1 = 3, so pixels 1 and 2 are filled; pixel 3 has its centre
    // exactly on the right edge and is left to a neighbour that starts there. Rectangles that
    // share an edge therefore do not blend the same pixel twice.
    const int32_t x0 = std::max(0, static_cast<int32_t>(std::ceil(l - 0.5f)));
    const int32_t y0 = std::max(0, static_cast<int32_t>(std::ceil(t - 0.5f)));
    const int32_t x1 = std::min(FData.Width, static_cast<int32_t>(std::ceil(r - 0.5f)));
    const int32_t y1 = std::min(FData.Height, static_cast<int32_t>(std::ceil(b - 0.5f)));
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            uint32_t* p = PixelAt(FData, x, y);
            *p = Blend(*p, color, opacity);
        }
}

void TCanvas::Clear(TAlphaColor AColor)
{
    // Overwrites the whole bitmap, alpha included, without regard to FOffset or FClip.
    if (FBeginSceneCount <= 0) return;
    for (int32_t y = 0; y < FData.Height; ++y) std::fill_n(PixelAt(FData, 0, y), FData.Width, AColor);
}

void TCanvas::DrawBitmap(
    const TBitmap& ASource, const TRectF& ASrc, const TRectF& ADst, float AOpacity, bool AHighSpeed)
{
    // Turning away empty rectangles here also keeps the divisions for sx and sy from dividing by
    // zero.
    if (FBeginSceneCount <= 0 || ASource.IsEmpty() || ADst.IsEmpty() || ASrc.IsEmpty() || AOpacity <= 0) return;
    const float dl = ADst.Left + FOffset.X, dt = ADst.Top + FOffset.Y;
    const float dr = ADst.Right + FOffset.X, db = ADst.Bottom + FOffset.Y;
    // Source texels per target pixel: a source 200 wide drawn 100 wide gives sx = 2.
    const float sx = ASrc.Width() / ADst.Width(), sy = ASrc.Height() / ADst.Height();
    const int32_t x0 = std::max(0, static_cast<int32_t>(std::ceil(std::max(dl, FClip.Left) - 0.5f)));
    const int32_t y0 = std::max(0, static_cast<int32_t>(std::ceil(std::max(dt, FClip.Top) - 0.5f)));
    const int32_t x1 = std::min(FData.Width, static_cast<int32_t>(std::ceil(std::min(dr, FClip.Right) - 0.5f)));
    const int32_t y1 = std::min(FData.Height, static_cast<int32_t>(std::ceil(std::min(db, FClip.Bottom) - 0.5f)));
    const auto* bits = reinterpret_cast<const uint32_t*>(ASource.Bits());
    const int32_t sw = ASource.Width(), sh = ASource.Height();
    const bool copy = AOpacity >= 1.0f;
    // A frame drawn 1:1 at whole pixels (the viewport's paint), where both samplings agree:
    // rows are walked by index.
    const bool unscaled = sx == 1.0f && sy == 1.0f && dl == std::floor(dl) && dt == std::floor(dt) &&
        ASrc.Left == std::floor(ASrc.Left) && ASrc.Top == std::floor(ASrc.Top);
    if (unscaled) {
        // Added to a target column or row to get the source's: with ASrc.Left = 10 and dl = 30, ox
        // is -20 and target column 30 reads source column 10. The conversion loses nothing,
        // because the four edges were found to be whole numbers.
        const int32_t ox = static_cast<int32_t>(ASrc.Left - dl), oy = static_cast<int32_t>(ASrc.Top - dt);
        for (int32_t y = y0; y < y1; ++y) {
            const int32_t ty = y + oy;
            // Parts of ASrc outside the bitmap are skipped and leave the target as it was, whereas
            // the scaled path below clamps and repeats the border texels.
            if (ty < 0 || ty >= sh) continue;
            uint32_t* row = PixelAt(FData, 0, y);
            const uint32_t* srcRow = bits + static_cast<int64_t>(ty) * sw;
            for (int32_t x = x0; x < x1; ++x) {
                const int32_t tx = x + ox;
                if (tx < 0 || tx >= sw) continue;
                const uint32_t texel = srcRow[tx];
                row[x] = (copy && (texel >> 24) == 0xFF) ? texel : Blend(row[x], texel, AOpacity);
            }
        }
        return;
    }
    for (int32_t y = y0; y < y1; ++y) {
        // Maps the centre of the target row into the source. Enlarged twice from the origin, sy is
        // 0.5, so rows 0 and 1 give v = 0.25 and 0.75, both inside texel row 0.
        const float v = ASrc.Top + (static_cast<float>(y) + 0.5f - dt) * sy;
        for (int32_t x = x0; x < x1; ++x) {
            const float u = ASrc.Left + (static_cast<float>(x) + 0.5f - dl) * sx;
            uint32_t texel;
            if (AHighSpeed) {
                const int32_t tx = std::clamp(static_cast<int32_t>(std::floor(u)), 0, sw - 1);
                const int32_t ty = std::clamp(static_cast<int32_t>(std::floor(v)), 0, sh - 1);
                texel = bits[ty * sw + tx];
            } else {
                texel = Bilinear(ASource, u, v);
            }
            uint32_t* p = PixelAt(FData, x, y);
            // An opaque texel at full opacity replaces the pixel (the common case of a frame).
            *p = (copy && (texel >> 24) == 0xFF) ? texel : Blend(*p, texel, AOpacity);
        }
    }
}

void TCanvas::DrawRect(const TRectF& ARect, float AXRadius, float AYRadius, uint8_t ACorners, float AOpacity)
{
    DrawRect(ARect, AXRadius, AYRadius, ACorners, AOpacity, Stroke);
}

void TCanvas::DrawRect(const TRectF& ARect, float, float, uint8_t, float AOpacity, const TStrokeBrush& ABrush)
{
    if (FBeginSceneCount <= 0 || ABrush.Kind == TBrushKind::None || AOpacity <= 0) return;
    // The stroke is centred on the rectangle's edge, as the platform's outline.
    const float half = std::max(ABrush.Thickness, 1.0f) / 2;
    const float l = ARect.Left + FOffset.X, t = ARect.Top + FOffset.Y;
    const float r = ARect.Right + FOffset.X, b = ARect.Bottom + FOffset.Y;
    const float dash = std::max(ABrush.Thickness, 1.0f) * 3;
    // With thickness 2, dash is 6: dots run 2 on and 2 off, and the remaining styles 6 on and 6
    // off. Before the starting corner along is slightly negative; fmod keeps the sign, so the
    // corner is drawn.
    auto segmentOn = [&](float along) {
        switch (ABrush.Dash) {
        case TStrokeDash::Solid: return true;
        case TStrokeDash::Dot: return std::fmod(along, dash * 2 / 3) < dash / 3;
        default: return std::fmod(along, dash * 2) < dash;
        }
    };
    // The scan covers the whole outer box and may reach beyond the bitmap or the clip, which
    // BlendPixel sorts out for each pixel.
    const int32_t x0 = static_cast<int32_t>(std::floor(l - half)), x1 = static_cast<int32_t>(std::ceil(r + half));
    const int32_t y0 = static_cast<int32_t>(std::floor(t - half)), y1 = static_cast<int32_t>(std::ceil(b + half));
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
            const bool nearH =
                (std::fabs(cy - t) <= half || std::fabs(cy - b) <= half) && cx >= l - half && cx <= r + half;
            const bool nearV =
                (std::fabs(cx - l) <= half || std::fabs(cx - r) <= half) && cy >= t - half && cy <= b + half;
            if (!nearH && !nearV) continue;
            // A pixel in a corner belongs to both kinds of edge and is measured along the
            // horizontal one; the sides count their pattern from the top.
            if (!segmentOn(nearH ? cx - l : cy - t)) continue;
            BlendPixel(x, y, ABrush.Color, AOpacity);
        }
}

void TCanvas::FillRect(const TRectF& ARect, float, float, uint8_t, float AOpacity)
{
    if (FBeginSceneCount <= 0 || Fill.Kind == TBrushKind::None || AOpacity <= 0) return;
    FillDeviceRect(ARect.Left + FOffset.X, ARect.Top + FOffset.Y, ARect.Right + FOffset.X, ARect.Bottom + FOffset.Y,
        Fill.Color, AOpacity);
}

float TCanvas::LineHeight() const { return UiFont().Font->FontSize; }

TPointF TCanvas::TextExtent(std::string_view AText) const
{
    float w = 0;
    const auto lines = LayOut(AText, 0);
    for (const auto& line : lines) w = std::max(w, LineWidth(line));
    return {w, LineHeight() * static_cast<float>(lines.size())};
}

void TCanvas::FillText(const TRectF& ARect, std::string_view AText, bool AWordWrap, float AOpacity,
    TTextAlign ATextAlign, TTextAlign AVTextAlign)
{
    if (FBeginSceneCount <= 0 || Fill.Kind == TBrushKind::None || AOpacity <= 0 || AText.empty()) return;
    TFontAtlas& font = UiFont();
    // The width limit is the rectangle's own, without the offset, as the advances are in the same
    // unit; 0 turns wrapping off and leaves only the breaks in the text.
    const auto lines = LayOut(AText, AWordWrap ? ARect.Width() : 0);
    const float lineHeight = LineHeight();
    const float total = lineHeight * static_cast<float>(lines.size());
    // When the text is taller than the rectangle, the centred and trailing starts lie above its
    // top, and the clip set below cuts off the surplus.
    float y = ARect.Top;
    if (AVTextAlign == TTextAlign::Center)
        y += (ARect.Height() - total) / 2;
    else if (AVTextAlign == TTextAlign::Trailing)
        y += ARect.Height() - total;
    // Put back at the end, since the narrowed clip must not reach the caller's next drawing; a
    // return added in between would have to restore it as well.
    const TRectF savedClip = FClip;
    // Text stays inside its rectangle.
    FClip = TRectF(std::max(FClip.Left, ARect.Left + FOffset.X), std::max(FClip.Top, ARect.Top + FOffset.Y),
        std::min(FClip.Right, ARect.Right + FOffset.X), std::min(FClip.Bottom, ARect.Bottom + FOffset.Y));
    // The colour goes to BlendPixel as opaque and its alpha moves into the opacity, so it is
    // applied once. Fill alpha 0x80 with AOpacity 0.5 and coverage 255 gives about 0.25.
    const uint32_t rgb = Fill.Color & 0x00FFFFFF;
    const float alpha = static_cast<float>(Fill.Color >> 24) / 255.0f;
    for (const auto& line : lines) {
        float x = ARect.Left;
        const float w = LineWidth(line);
        if (ATextAlign == TTextAlign::Center)
            x += (ARect.Width() - w) / 2;
        else if (ATextAlign == TTextAlign::Trailing)
            x += ARect.Width() - w;
        for (unsigned c : line) {
            const ImFontGlyph* g = font.Font->FindGlyph(static_cast<ImWchar>(c <= 0xFFFF ? c : 0xFFFD));
            if (!g) continue;
            // A blank has no visible box but still moves the pen by its advance below.
            if (g->Visible) {
                // X0 and Y0 are the distance from the pen to the glyph's box. Only the drawn
                // position is rounded; x keeps its fraction, so rounding errors do not add up
                // along the line.
                const int gx = static_cast<int>(std::lround(x + g->X0 + FOffset.X));
                const int gy = static_cast<int>(std::lround(y + g->Y0 + FOffset.Y));
                const int gw = static_cast<int>(std::lround(g->X1 - g->X0));
                const int gh = static_cast<int>(std::lround(g->Y1 - g->Y0));
                // Texture coordinates run from 0 to 1 and are turned back into atlas pixels: 0.25
                // in an atlas 512 wide is column 128. The glyph is then copied pixel for pixel,
                // without scaling.
                const int u0 = static_cast<int>(std::lround(g->U0 * static_cast<float>(font.Width)));
                const int v0 = static_cast<int>(std::lround(g->V0 * static_cast<float>(font.Height)));
                for (int j = 0; j < gh; ++j)
                    for (int i = 0; i < gw; ++i) {
                        const int u = u0 + i, v = v0 + j;
                        if (u < 0 || v < 0 || u >= font.Width || v >= font.Height) continue;
                        const unsigned char coverage = font.Pixels[v * font.Width + u];
                        if (coverage)
                            BlendPixel(gx + i, gy + j, 0xFF000000u | rgb,
                                AOpacity * alpha * static_cast<float>(coverage) / 255.0f);
                    }
            }
            x += g->AdvanceX;
        }
        y += lineHeight;
    }
    FClip = savedClip;
}

} // namespace fmx
