/*
 * Times frames and paints with a stopwatch for each and turns the sums into averages once per
 * window of frames or paints. A Begin call restarts its watch and the matching End call adds the
 * elapsed time to a lifetime total and to a window sum, so the calls have to come in pairs. When a
 * window is full its averages are replaced and its sums return to zero, while the totals run on.
 * OverlayText prints whatever the fields hold at that moment, and DrawOverlay paints that text.
 */
#include "lib/viewport/diagnostics.h"

#include "framework/core/sysutils.h"
#include "framework/ui/canvas.h"

namespace vantrel {

TRenderingDiagnostics TRenderingDiagnostics::Create(bool AEnabled)
{
    TRenderingDiagnostics d;
    d.Enabled = AEnabled;
    // Both windows are 0 in a default-constructed struct, which the End methods take as no
    // averaging at all.
    d.AverageFrameTimeClip = 30;
    d.AverageDrawCycleClip = 1000;
    return d;
}

void TRenderingDiagnostics::BeginFrame()
{
    if (!Enabled) return;
    FrameTimeWatch.Reset();
    FrameTimeWatch.Start();
}

void TRenderingDiagnostics::EndFrame(int32_t ARenderPasses, int32_t ARenderListSize)
{
    if (!Enabled) return;
    // Whole milliseconds are summed, so a frame of 16.7 ms adds 16 here; the tick sum keeps the
    // finer time.
    const int64_t ms = FrameTimeWatch.ElapsedMilliseconds();
    const int64_t ticks = FrameTimeWatch.ElapsedTicks();
    ++TotalFrames;
    ++MeasureFrameCount;
    TotalFrameTimeInMS += ms;
    TotalFrameTimeInTicks += ticks;
    MeasureFrameTimeInMS += ms;
    MeasureFrameTicks += ticks;
    // The first test also keeps the modulo from dividing by zero. TotalFrames was raised above, so
    // a window of 30 closes at frames 30, 60 and so on, not at the first frame.
    if (AverageFrameTimeClip <= 0 || TotalFrames % AverageFrameTimeClip != 0) return;
    // The count is at least 1 here. 30 frames that sum to 480 ms give 16 ms, and from that 62.5
    // frames per second.
    AverageFrameTime =
        static_cast<float>(static_cast<double>(MeasureFrameTimeInMS) / static_cast<double>(MeasureFrameCount));
    AverageFrameTicks =
        static_cast<float>(static_cast<double>(MeasureFrameTicks) / static_cast<double>(MeasureFrameCount));
    // Frames that all took less than a millisecond average to 0 ms: no rate rather than an
    // infinite one.
    AverageFramesPerSecond = AverageFrameTime > 0 ? 1000.0f / AverageFrameTime : 0.0f;
    // Sampled only when a window closes, so between two closings the overlay shows the older
    // values.
    RenderPasses = ARenderPasses;
    if (ARenderListSize >= 0) RenderListSize = ARenderListSize;
    MeasureFrameCount = 0;
    MeasureFrameTimeInMS = 0;
    MeasureFrameTicks = 0;
}

void TRenderingDiagnostics::BeginDrawCycle()
{
    if (!Enabled) return;
    DrawCycleWatch.Reset();
    DrawCycleWatch.Start();
}

void TRenderingDiagnostics::EndDrawCycle()
{
    if (!Enabled) return;
    const int64_t ms = DrawCycleWatch.ElapsedMilliseconds();
    const int64_t ticks = DrawCycleWatch.ElapsedTicks();
    ++DrawCycles;
    ++MeasureDrawCycles;
    DrawCycleTimeInMS += ms;
    DrawCycleTimeInTicks += ticks;
    MeasureDrawCycleTimeInMS += ms;
    MeasureDrawCycleTicks += ticks;
    // With a window of 1000 the paint averages stay 0 until the thousandth paint.
    if (AverageDrawCycleClip <= 0 || DrawCycles % AverageDrawCycleClip != 0) return;
    AverageDrawCycleTime =
        static_cast<float>(static_cast<double>(MeasureDrawCycleTimeInMS) / static_cast<double>(MeasureDrawCycles));
    AverageDrawCycleTicks =
        static_cast<float>(static_cast<double>(MeasureDrawCycleTicks) / static_cast<double>(MeasureDrawCycles));
    MeasureDrawCycles = 0;
    MeasureDrawCycleTimeInMS = 0;
    MeasureDrawCycleTicks = 0;
}

std::string TRenderingDiagnostics::OverlayText() const
{
    using fmx::Format;
    // The parentheses matter: with braces this would be a string of two characters, not 39 dashes.
    const std::string separator(39, '-');
    // The array order is the display order. DrawOverlay sizes its rectangle for 26 lines, so
    // adding or removing an entry means changing the 26 there too.
    const std::string lines[] = {
        Format("TotalFrames: %d", {TotalFrames}),
        Format("TotalFrameTimeInMS: %d", {TotalFrameTimeInMS}),
        Format("TotalFrameTimeInTicks: %d", {TotalFrameTimeInTicks}),
        separator,
        Format("MeasureFrameCount: %d", {MeasureFrameCount}),
        Format("AverageFrameTime: %n", {AverageFrameTime}),
        Format("AverageFrameTicks: %n", {AverageFrameTicks}),
        Format("AverageFramesPerSecond: %n", {AverageFramesPerSecond}),
        separator,
        Format("MeasureDrawCycles: %d", {MeasureDrawCycles}),
        Format("AverageDrawCycleTime: %n", {AverageDrawCycleTime}),
        Format("AverageDrawCycleTicks: %n", {AverageDrawCycleTicks}),
        separator,
        Format("DrawCalls: %d", {DrawCalls}),
        Format("DrawInstances: %d", {DrawInstances}),
        Format("TotalVertexCount: %d", {TotalVertexCount}),
        Format("TotalIndexCount: %d", {TotalIndexCount}),
        separator,
        Format("RenderPasses: %d", {RenderPasses}),
        Format("RenderListSize: %d", {RenderListSize}),
        Format("RenderedObjects: %d", {RenderedObjects}),
        separator,
        Format("PaintingTime: %n", {PaintingTime}),
        Format("PaintingCycles: %d", {PaintingCycles}),
        Format("PaintingFPS: %n", {PaintingFPS}),
        Format("DisplayRefreshRate: %d", {DisplayRefreshRate}),
    };
    std::string text;
    // The break goes in front of each line but the first, so the text has no trailing CR LF.
    for (const std::string& line : lines) {
        if (!text.empty()) text += "\r\n";
        text += line;
    }
    return text;
}

void TRenderingDiagnostics::DrawOverlay(fmx::TCanvas& ACanvas) const
{
    // Yellow for the text itself too: the canvas fills text with its fill colour.
    ACanvas.Stroke.Color = 0xFFFFFF00;
    ACanvas.Fill.Kind = fmx::TBrushKind::Solid;
    ACanvas.Fill.Color = 0xFFFFFF00;
    // 26 rows of 16 units below the top edge at 16 put the bottom at 432.
    ACanvas.FillText(fmx::TRectF(16, 16, 240, 16 + 26 * 16), OverlayText(), true, 1.0f, fmx::TTextAlign::Leading,
        fmx::TTextAlign::Leading);
}

// Settings count as on or off, not by their size. A forward renderer with detail 4, softness 0.5,
// blur 1, FXAA 2 and 3 registered passes gives 2 + 2 + 1 + 1 + 1 + 3 = 10; without the forward
// renderer the same call gives 3.
int32_t EstimateRenderPasses(bool AForwardRenderer, int32_t AGlobalIllumDetail, float AGlobalIllumSoftness,
    int32_t AEmissiveBlur, int32_t AFXAA, int32_t ARegisteredPasses)
{
    int32_t passes = 0;
    if (AForwardRenderer) {
        passes += 2;
        if (AGlobalIllumDetail > 0) {
            passes += 2;
            if (AGlobalIllumSoftness > 0) passes += 1;
        }
        if (AEmissiveBlur > 0) passes += 1;
        if (AFXAA > 0) passes += 1;
    }
    return passes + ARegisteredPasses;
}

} // namespace vantrel
