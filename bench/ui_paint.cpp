// The processor side of showing a frame: a form's paint that draws a 1280x720 viewport image into
// the back buffer (the opaque fast path and the blended one), and the statistics overlay's text.

#include <benchmark/benchmark.h>

#include "framework/graphics/bitmap.h"
#include "framework/ui/canvas.h"
#include "lib/viewport/diagnostics.h"

namespace {

constexpr int Width = 1280;
constexpr int Height = 720;

fmx::TBitmap Frame(fmx::TAlphaColor AColor)
{
    fmx::TBitmap b(Width, Height);
    fmx::TCanvas canvas(&b);
    canvas.BeginScene();
    canvas.Clear(AColor);
    canvas.EndScene();
    return b;
}

void BM_DrawFrameBitmap(benchmark::State& state)
{
    const bool opaque = state.range(0) != 0;
    const fmx::TBitmap image = Frame(opaque ? 0xFF336699 : 0x80336699);
    fmx::TBitmap backBuffer(Width, Height);
    fmx::TCanvas canvas(&backBuffer);
    const fmx::TRectF rect(0, 0, Width, Height);
    for (auto _ : state) {
        canvas.BeginScene();
        canvas.DrawBitmap(image, rect, rect, 1.0f, true);
        canvas.EndScene();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Width * Height);
    state.SetLabel(opaque ? "opaque, copied" : "translucent, blended");
}
BENCHMARK(BM_DrawFrameBitmap)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_DiagnosticsOverlay(benchmark::State& state)
{
    fmx::TBitmap backBuffer(Width, Height);
    fmx::TCanvas canvas(&backBuffer);
    vantrel::TRenderingDiagnostics diagnostics = vantrel::TRenderingDiagnostics::Create(true);
    diagnostics.TotalFrames = 123456;
    for (auto _ : state) {
        canvas.BeginScene();
        diagnostics.DrawOverlay(canvas);
        canvas.EndScene();
    }
}
BENCHMARK(BM_DiagnosticsOverlay)->Unit(benchmark::kMicrosecond);

} // namespace
