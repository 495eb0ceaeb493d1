#pragma once
// The part of the render-pass controller that the render context drives: enabling, iterations,
// method and list procedure, the pass material, frame counting and skip requests, the begin and
// end of one execution, the rendering size and the screen-quad draw. Concrete passes override.

#include <cstdint>

#include "framework/math/math3d.h"
#include "framework/scene3d/materials.h"
#include "framework/scene3d/types3d.h"

namespace fmx {
class TContext3D;
class TTexture;
}

namespace vantrel {

enum class TRenderPassType : uint8_t { Pre, Intermediate, Post };
enum class TRenderPassMethod : uint8_t { RenderListToFBO, RectToFBO };
enum class TRenderPassRenderingProc : uint8_t { DefaultRendering, ListRendering };

class TVantrelController {
public:
    virtual ~TVantrelController() = default;
    virtual bool GetEnabled() const { return FEnabled; }
    virtual void SetEnabled(bool value) { FEnabled = value; }

protected:
    bool FEnabled = true;
};

class TVantrelRenderPassController : public TVantrelController {
public:
    TVantrelRenderPassController() = default;

    TRenderPassRenderingProc GetRenderProc() const { return FRenderProc; }
    void SetRenderProc(TRenderPassRenderingProc p) { FRenderProc = p; }
    TRenderPassMethod GetMethod() const { return FMethod; }
    void SetMethod(TRenderPassMethod m) { FMethod = m; }
    int32_t GetIterations() const { return FIterations; }
    virtual void SetIterations(int32_t n) { FIterations = n; }
    // The pass material source (not owned here).
    fmx::TMaterialSource* GetShader() const { return FShader; }
    void SetShader(fmx::TMaterialSource* s) { FShader = s; }

    uint64_t GetFrameCount() const { return FFrameCount; }
    void IncFrameCount() { ++FFrameCount; }
    bool RenderingSkipped() const { return FDoSkipRendering; }
    void SkipRendering() { FDoSkipRendering = true; }
    void ResetSkippedRendering() { FDoSkipRendering = false; }

    virtual bool IsPrimitivesKindSupported(uint8_t) const { return true; }
    virtual fmx::TTexture* GetOutputTexture() { return nullptr; }
    virtual void BeginRenderPassRendering(fmx::TContext3D* /*context*/, fmx::TAlphaColor /*fill*/, float /*depth*/,
                                          uint32_t /*stencil*/) {}
    virtual void EndRenderPassRendering(fmx::TContext3D*) {}
    // The size a pass renders at; (0, 0) in the base, which has no renderer.
    virtual fmx::TPoint ComputeRenderingSize(fmx::TContext3D*, int32_t, int32_t) { return {}; }
    virtual void RenderToContext(fmx::TContext3D* /*context*/, fmx::TTexture* /*texture*/, const fmx::TRectF& /*rect*/,
                                 const fmx::TPointF& /*dstPos*/) {}

protected:
    TRenderPassRenderingProc FRenderProc = TRenderPassRenderingProc::DefaultRendering;
    TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
    int32_t FIterations = 1;
    fmx::TMaterialSource* FShader = nullptr;
    uint64_t FFrameCount = 0;
    bool FDoSkipRendering = false;
};

} // namespace vantrel
