#pragma once
// What renderers and pass controllers need of the viewport that hosts them. The viewport sits
// above this layer and implements the interface; controllers and renderers find it up their
// parent chain as the scene objects do.

#include <cstdint>

#include "framework/math/colors.h"
#include "framework/math/math3d.h"

namespace fmx {
class TContext3D;
class TFmxObject;
class TComponent;
} // namespace fmx

namespace vantrel {

class TRenderer;
class TVantrelRenderPassController;

class IVantrelViewport
{
public:
    virtual ~IVantrelViewport() = default;

    virtual fmx::TContext3D* GetContext() = 0;
    // The main renderer when no other is set.
    virtual TRenderer* GetCurrentRenderer() = 0;
    virtual void SetCurrentRenderer(TRenderer* ARenderer) = 0;
    virtual TRenderer* GetMainPassRenderer() = 0;
    // Fills the context's lights from the scene.
    virtual void ApplyLightSettings(fmx::TContext3D* AContext) = 0;
    virtual void AddRenderPass(TVantrelRenderPassController* AController) = 0;
    virtual void RemoveRenderPass(TVantrelRenderPassController* AController) = 0;
    virtual void UpdateRenderPasses() = 0;
    // The current camera's matrix and vertical angle of view (degrees); false without a camera.
    virtual bool GetCurrentCamera(fmx::TMatrix3D& AMatrix, float& AAngleOfView) = 0;
    virtual float GetViewportScale() = 0;
    virtual float GetWidth() = 0;
    virtual float GetHeight() = 0;
    virtual fmx::TAlphaColor GetColor() = 0;
    // The box the scene is taken to fill; shadow maps fit their depth range to it.
    virtual const fmx::TBoundingBox& GetSceneBounds() const = 0;
};

// The viewport that hosts AObject (FindViewport of lib/scene/control.h) as this interface;
// null when there is none.
IVantrelViewport* FindHostViewport(fmx::TComponent* AObject);

} // namespace vantrel
