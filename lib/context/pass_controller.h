#pragma once
// What the render context, the materials and the scene know of a render pass: the controller
// behind every pass, seen through the operations they call. The context drives one execution
// (enabling, iterations, method and list procedure, the pass material, frame counting and skip
// requests, begin and end, the rendering size and the screen-quad draw); materials read its
// output texture and texture matrices; drawing the render list asks it which controls it leaves
// out. The controller class itself (its renderer, viewport and control filters) lives with the
// passes, in lib/passes/pass_controller.h.

#include <cstdint>

#include "framework/math/math3d.h"
#include "framework/scene3d/materials.h"
#include "framework/scene3d/types3d.h"
#include "lib/context/context_types.h"

namespace fmx {
class TContext3D;
class TControl3D;
class TTexture;
} // namespace fmx

namespace vantrel {

enum class TRenderPassType : uint8_t { Pre, Intermediate, Post };
enum class TRenderPassMethod : uint8_t { RenderListToFBO, RectToFBO };
enum class TRenderPassRenderingProc : uint8_t { DefaultRendering, ListRendering };

// Not reference counted: every controller is a component, freed by its owner, and the objects
// below it hold it as "not owned" and hear of its removal through the free notification.
class IVantrelRenderPassController
{
public:
    virtual ~IVantrelRenderPassController() = default;

    // ---- one execution, as the render context runs it
    virtual bool GetEnabled() const = 0;
    virtual void SetEnabled(bool AValue) = 0;
    virtual int32_t GetIterations() const = 0;
    virtual TRenderPassMethod GetMethod() const = 0;
    virtual TRenderPassRenderingProc GetRenderProc() const = 0;
    // The pass material source; the context applies its material around every draw.
    virtual fmx::TMaterialSource* GetShader() const = 0;
    virtual bool IsPrimitivesKindSupported(uint8_t AKind) const = 0;
    virtual void IncFrameCount() = 0;
    virtual bool RenderingSkipped() const = 0;
    virtual void ResetSkippedRendering() = 0;
    virtual void BeginRenderPassRendering(
        fmx::TContext3D* AContext, fmx::TAlphaColor AFill, float ADepth, uint32_t AStencil) = 0;
    virtual void EndRenderPassRendering(fmx::TContext3D* AContext) = 0;
    // The size a pass renders at; (0, 0) without a renderer.
    virtual fmx::TPoint ComputeRenderingSize(fmx::TContext3D* AContext, int32_t AWidth, int32_t AHeight) = 0;
    virtual void RenderToContext(
        fmx::TContext3D* AContext, fmx::TTexture* ATexture, const fmx::TRectF& ARect, const fmx::TPointF& ADstPos) = 0;

    // ---- what materials sample
    virtual fmx::TTexture* GetOutputTexture() = 0;
    // Texture matrix of the pass output, times the bias matrix with AUseBias.
    virtual TMatrix3D GetTextureMatrix(fmx::TContext3D* AContext, bool AUseBias) const = 0;
    virtual const TMatrix3D& GetBiasMatrix() const = 0;
    // The pass whose output the pass material reads; null without one.
    virtual IVantrelRenderPassController* GetInputPass() const = 0;

    // ---- drawing the render list
    virtual bool IsControlIgnored(fmx::TControl3D* ACtrl) = 0;
};

// What the default material asks of the depth, shadow-map and VSM blur passes, whose classes live
// above the materials: whether a pass is one, and for a blur the pass whose moments it blurs.
class IVantrelCustomDepthPass
{
public:
    virtual ~IVantrelCustomDepthPass() = default;
};
class IVantrelShadowMapPass
{
public:
    virtual ~IVantrelShadowMapPass() = default;
    // True for the variance shadow map (two moments), false for plain depth.
    virtual bool IsVarianceShadowMap() const = 0;
};
class IVantrelVSMBlurPass
{
public:
    virtual ~IVantrelVSMBlurPass() = default;
    virtual IVantrelRenderPassController* GetVSMStoreDepth() const = 0;
};
// The same for the reflection, refraction and environment passes, whose images the default
// material samples; the refraction pass also offers the depth (position) image of its renderer.
class IVantrelReflectionPass
{
public:
    virtual ~IVantrelReflectionPass() = default;
};
class IVantrelRefractionPass
{
public:
    virtual ~IVantrelRefractionPass() = default;
    virtual fmx::TTexture* GetOutputDepthTexture() = 0;
};
class IVantrelEnvironmentPass
{
public:
    virtual ~IVantrelEnvironmentPass() = default;
};

} // namespace vantrel
