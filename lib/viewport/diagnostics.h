#pragma once
// The viewport's rendering statistics: timer frames and paints measured by stopwatches and
// averaged over windows of frames, the draw counters of the last measured frame, and the text
// of the statistics overlay.

#include <cstdint>
#include <string>

#include "framework/core/dateutils.h"

namespace fmx {
class TCanvas;
}

namespace vantrel {

struct TRenderingDiagnostics {
    fmx::TStopwatch FrameTimeWatch;
    fmx::TStopwatch DrawCycleWatch;
    bool Enabled = false;
    int64_t TotalFrames = 0;
    int64_t TotalFrameTimeInMS = 0;
    int64_t TotalFrameTimeInTicks = 0;
    int64_t MeasureFrameCount = 0;
    int64_t MeasureFrameTimeInMS = 0;
    int64_t MeasureFrameTicks = 0;
    int64_t AverageFrameTimeClip = 0;
    float AverageFrameTime = 0;
    float AverageFrameTicks = 0;
    float AverageFramesPerSecond = 0;
    int64_t DrawCycles = 0;
    int64_t DrawCycleTimeInMS = 0;
    int64_t DrawCycleTimeInTicks = 0;
    int64_t MeasureDrawCycles = 0;
    int64_t MeasureDrawCycleTimeInMS = 0;
    int64_t MeasureDrawCycleTicks = 0;
    int64_t AverageDrawCycleClip = 0;
    float AverageDrawCycleTime = 0;
    float AverageDrawCycleTicks = 0;
    int64_t DrawCalls = 0;
    int64_t DrawInstances = 0;
    int64_t TotalVertexCount = 0;
    int64_t TotalIndexCount = 0;
    int32_t RenderPasses = 0;
    int32_t RenderListSize = 0;
    int32_t RenderedObjects = 0;
    double PaintingTime = 0;
    int32_t PaintingCycles = 0;
    double PaintingFPS = 0;
    int32_t DisplayRefreshRate = 0;

    // All zero but Enabled and the two averaging windows (30 frames, 1000 paints).
    static TRenderingDiagnostics Create(bool AEnabled);

    // A timer frame: Begin restarts the frame stopwatch, End adds the frame and, every
    // AverageFrameTimeClip frames, computes the averages and takes the pass estimate and the
    // rendering list's length (ARenderListSize < 0: no list, the old value stays). Nothing
    // while not Enabled.
    void BeginFrame();
    void EndFrame(int32_t ARenderPasses, int32_t ARenderListSize);
    // A paint that draws the overlay: the same for paints, every AverageDrawCycleClip paints.
    void BeginDrawCycle();
    void EndDrawCycle();

    // The overlay's 26 lines joined by CR LF.
    std::string OverlayText() const;
    // The text in yellow, word-wrapped into (16, 16, 240, 432), top left.
    void DrawOverlay(fmx::TCanvas& ACanvas) const;
};

// The passes a frame runs: 2 for a forward renderer, 2 more with global illumination (and 1
// more when it is soft), 1 for the emissive blur, 1 for FXAA, and the registered controllers.
int32_t EstimateRenderPasses(bool AForwardRenderer, int32_t AGlobalIllumDetail, float AGlobalIllumSoftness,
    int32_t AEmissiveBlur, int32_t AFXAA, int32_t ARegisteredPasses);

} // namespace vantrel
