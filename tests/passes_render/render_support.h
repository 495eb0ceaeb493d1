#pragma once
// Shared pieces of the renderer tests: a material drawing in clip coordinates that writes the G-buffer targets the way the
// forward renderer expects (opaque colour and emissive; premultiplied translucent colour with
// its weight and coverage), screen-facing quads, and a frame of a composite renderer in the
// viewport's order.

#include <string>

#include "framework/scene3d/context3d.h"
#include "framework/scene3d/materials.h"
#include "lib/context/context.h"
#include "lib/context/rendering.h"
#include "lib/passes/composite_renderer.h"
#include "tests/passes_fx/passes_fx_support.h"
#include "tests/support/viewport_stand_in.h"

namespace vantrel::passrender {

using passfx::Draw;
using passfx::TMeshData;

class TGBufferMaterial : public fmx::TCustomMaterial
{
public:
    fmx::TVector3D Color{1, 1, 1, 1};
    fmx::TVector3D Emissive{0, 0, 0, 0};
    // A translucent draw writes the weighted sum (weight 1) and the coverage.
    bool Translucent = false;

protected:
    void DoInitialize() override
    {
        using K = fmx::TContextShaderVariableKind;
        FVertexShader =
            passfx::RegisterTestShader("test-gbuffer.fvs", fmx::TContextShaderKind::VertexShader, R"(#version 430
in vec3 a_Position;
void main()
{
  gl_Position = vec4(a_Position, 1.0);
}
)");
        FPixelShader =
            passfx::RegisterTestShader("test-gbuffer.fps", fmx::TContextShaderKind::PixelShader, R"(#version 430
uniform vec4 _Color;
uniform vec4 _Emissive;
uniform vec4 _Mode;
layout(location = 0) out vec4 o_Albedo;
layout(location = 1) out vec4 o_Alpha;
layout(location = 2) out vec4 o_Position;
layout(location = 3) out vec4 o_Normal;
layout(location = 4) out vec4 o_Emissive;
void main()
{
  if (_Mode.x > 0.5) {
    o_Albedo = vec4(_Color.rgb * _Color.a, _Color.a);
    o_Alpha = vec4(_Color.a);
    o_Position = vec4(0.0);
    o_Normal = vec4(0.0);
    o_Emissive = vec4(0.0);
  } else {
    o_Albedo = _Color;
    o_Alpha = vec4(0.0);
    o_Position = vec4(0.0);
    o_Normal = vec4(0.0);
    o_Emissive = _Emissive;
  }
}
)",
                {fmx::TContextShaderVariable("Color", K::Vector, 0, 1),
                    fmx::TContextShaderVariable("Emissive", K::Vector, 1, 1),
                    fmx::TContextShaderVariable("Mode", K::Vector, 2, 1)});
    }
    void DoApply(fmx::TContext3D& AContext) override
    {
        fmx::TCustomMaterial::DoApply(AContext);
        const fmx::TVector3D mode(Translucent ? 1.0f : 0.0f, 0, 0, 0);
        AContext.SetShaderVariable("Color", &Color, 1);
        AContext.SetShaderVariable("Emissive", &Emissive, 1);
        AContext.SetShaderVariable("Mode", &mode, 1);
    }
};

class TGBufferSource : public fmx::TMaterialSource
{
public:
    TGBufferMaterial* Mat() { return static_cast<TGBufferMaterial*>(GetMaterial()); }

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override { return std::make_unique<TGBufferMaterial>(); }
};

// A quad in clip coordinates at depth z (smaller is nearer).
inline TMeshData QuadAt(float x0, float y0, float x1, float y1, float z)
{
    TMeshData m;
    m.Quad({x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z});
    return m;
}

// One frame of the renderer in the viewport's order: main pass, opaque list, translucent list,
// the composite chain.
inline void RenderFrame(test_support::TViewportStandIn& AViewport, TCompositeRenderer& ARenderer)
{
    AViewport.SetCurrentRenderer(&ARenderer);
    ARenderer.SetColor(TAlphaColorF::Create(AViewport.Color));
    ARenderer.Apply();
    fmx::TContext3D* c = ARenderer.GetSharedContext();
    AViewport.ApplyLightSettings(c);
    TRenderContext rc = TRenderContext::Create(
        c, &AViewport, [](PRenderContext) {}, [](PRenderContext) {});
    ARenderer.BeginMainRenderPass(AViewport.CameraMatrix, AViewport.AngleOfView);
    if (ARenderer.BeginOpaqueRendering())
        for (auto& d : AViewport.Opaque) d(*c);
    ARenderer.EndOpaqueRendering();
    if (ARenderer.BeginTranslucentRendering())
        for (auto& d : AViewport.Translucent) d(*c);
    ARenderer.EndTranslucentRendering();
    ARenderer.Composite(&rc);
    ARenderer.EndMainRenderPass();
    AViewport.SetCurrentRenderer(nullptr);
}

} // namespace vantrel::passrender

namespace vantrel::passrender {

// Draws world-space geometry in one opaque colour through the context's camera, and drops what
// lies behind an active clip plane 0, as the default material does.
class TSceneMaterial : public fmx::TCustomMaterial
{
public:
    fmx::TVector3D Color{1, 1, 1, 1};

protected:
    void DoInitialize() override
    {
        using K = fmx::TContextShaderVariableKind;
        FVertexShader =
            passfx::RegisterTestShader("test-scene.fvs", fmx::TContextShaderKind::VertexShader, R"(#version 430
in vec3 a_Position;
uniform mat4 _MVP;
out vec3 v_World;
void main()
{
  v_World = a_Position;
  gl_Position = _MVP * vec4(a_Position, 1.0);
}
)",
                {fmx::TContextShaderVariable("MVP", K::Matrix, 0, 4)});
        FPixelShader =
            passfx::RegisterTestShader("test-scene.fps", fmx::TContextShaderKind::PixelShader, R"(#version 430
uniform vec4 _Color;
uniform vec4 _Clip;
in vec3 v_World;
layout(location = 0) out vec4 o_Albedo;
layout(location = 1) out vec4 o_Alpha;
layout(location = 2) out vec4 o_Position;
layout(location = 3) out vec4 o_Normal;
layout(location = 4) out vec4 o_Emissive;
void main()
{
  if (dot(vec4(v_World, 1.0), _Clip) < 0.0)
    discard;
  o_Albedo = _Color;
  o_Alpha = vec4(0.0);
  o_Position = vec4(v_World, 1.0);
  o_Normal = vec4(0.0);
  o_Emissive = vec4(0.0);
}
)",
                // Registers after the vertex stage's four.
                {fmx::TContextShaderVariable("Color", K::Vector, 4, 1),
                    fmx::TContextShaderVariable("Clip", K::Vector, 5, 1)});
    }
    void DoApply(fmx::TContext3D& AContext) override
    {
        fmx::TCustomMaterial::DoApply(AContext);
        fmx::TVector3D clip(0, 0, 0, 1);
        auto& c = dynamic_cast<TVantrelContext&>(AContext);
        if (c.IsClippingPlaneActive(0)) clip = c.GetClippingPlane(0)->Plane.AsVector3D();
        AContext.SetShaderVariable("Color", &Color, 1);
        AContext.SetShaderVariable("Clip", &clip, 1);
        c.SetShaderVariable("MVP", c.GetCurrentModelViewProjectionMatrix(), true);
    }
};

class TSceneSource : public fmx::TMaterialSource
{
public:
    explicit TSceneSource(const fmx::TVector3D& AColor) : FColor(AColor) { }

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override
    {
        auto m = std::make_unique<TSceneMaterial>();
        m->Color = FColor;
        return m;
    }

private:
    fmx::TVector3D FColor;
};

} // namespace vantrel::passrender
