#pragma once
// A small viewport for renderer and pass tests: what the viewport gives renderers and passes
// (size, scale, fill colour, camera, lights, the current and main renderer, the pass list and
// its own context with the pass registry), a frame in the viewport's order (pre passes, main
// pass with the opaque and the translucent list, post passes) and the read-back of the image.
// Header only, like the rest of this folder. Renderer and pass tests keep it: they draw lists
// of callbacks into a renderer they size themselves; scene tests use the real viewport.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/fmx_object.h"
#include "framework/scene3d/context3d.h"
#include "lib/context/context.h"
#include "lib/context/rendering.h"
#include "lib/context/texturing.h"
#include "lib/passes/composite_renderer.h"
#include "lib/passes/renderer.h"
#include "lib/passes/viewport_link.h"

namespace test_support {

class TViewportStandIn : public fmx::TFmxObject, public vantrel::IVantrelViewport {
public:
    using TDraw = std::function<void(fmx::TContext3D& AContext)>;

    TViewportStandIn(int32_t AWidth, int32_t AHeight, float AScale = 1.0f)
        : FWidth(static_cast<float>(AWidth)), FHeight(static_cast<float>(AHeight)), FScale(AScale)
    {
        FTexture = vantrel::TVantrelTexture::Create();
        FTexture->SetSize(AWidth, AHeight);
        FTexture->SetStyle({fmx::TTextureStyle::RenderTarget});
        FContext = fmx::TContextManager::CreateFromTexture(FTexture.get(), fmx::TMultisample::None, true);
        FMainRenderer = std::make_unique<vantrel::TLegacyRenderer>("Viewport@" + std::to_string(reinterpret_cast<uintptr_t>(this)),
                                                                   this, vantrel::TRendererFlags{}, nullptr);
        FMainRenderer->SetColor(vantrel::TAlphaColorF::Create(Color));
        FMainRenderer->Apply();
    }
    ~TViewportStandIn() override
    {
        // Passes unregister from this viewport while they go.
        std::vector<vantrel::TVantrelRenderPassController*> passes = FPasses;
        for (auto* p : passes)
            p->SetViewport(nullptr);
        // Owned passes go while this is still a viewport (they talk to it on their way out).
        DestroyComponents();
    }

    // ---- the scene: draw callbacks of the two lists, the lights, the camera
    std::vector<TDraw> Opaque, Translucent;
    std::vector<vantrel::TVantrelShaderLight> Lights;
    fmx::TMatrix3D CameraMatrix = fmx::TMatrix3D::Identity();
    float AngleOfView = 45.0f;
    fmx::TAlphaColor Color = 0xFF000000;

    vantrel::TLegacyRenderer* MainRenderer() const { return FMainRenderer.get(); }
    vantrel::TVantrelContext* Context() const { return dynamic_cast<vantrel::TVantrelContext*>(FContext.get()); }
    const std::vector<vantrel::TVantrelRenderPassController*>& Passes() const { return FPasses; }

    // One frame as the viewport renders it; the image (32-bit BGRA, rows top to bottom) comes
    // from the renderer a post pass attached, else from the main renderer.
    void Frame()
    {
        UpdateRenderPasses();
        auto* ctx = Context();
        vantrel::TRenderContext rc = vantrel::TRenderContext::Create(
            ctx, this, [this](vantrel::PRenderContext ARenderContext) { DefaultRendering(ARenderContext); },
            [this](vantrel::PRenderContext) { ListRendering(); });
        FMainRenderer->SetColor(vantrel::TAlphaColorF::Create(Color));
        ctx->PreProcessing(&rc);
        FMainRenderer->BeginMainRenderPass(CameraMatrix, AngleOfView);
        DefaultRendering(&rc);
        FMainRenderer->EndMainRenderPass();
        ctx->PostProcessing(&rc);
        vantrel::TRenderer* from = FMainRenderer->GetAttachedRenderer() ? FMainRenderer->GetAttachedRenderer()
                                                                        : FMainRenderer.get();
        FMainRenderer->SetAttachedRenderer(nullptr);
        Image = ReadBack(*from);
    }

    static std::vector<uint32_t> ReadBack(vantrel::TRenderer& ARenderer)
    {
        fmx::TContext3D* c = ARenderer.GetSharedContext();
        std::vector<uint32_t> pixels(static_cast<size_t>(c->GetWidth() * c->GetHeight()), 0);
        c->CopyToBits(pixels.data(), c->GetWidth() * 4,
                      fmx::TRectF(0, 0, static_cast<float>(c->GetWidth()), static_cast<float>(c->GetHeight())));
        return pixels;
    }
    uint32_t At(int x, int y) const { return Image[static_cast<size_t>(y * static_cast<int>(FWidth) + x)]; }
    std::vector<uint32_t> Image;

    // ---- IVantrelViewport
    fmx::TContext3D* GetContext() override { return FContext.get(); }
    vantrel::TRenderer* GetCurrentRenderer() override { return FCurrent ? FCurrent : FMainRenderer.get(); }
    void SetCurrentRenderer(vantrel::TRenderer* ARenderer) override { FCurrent = ARenderer; }
    vantrel::TRenderer* GetMainPassRenderer() override { return FMainRenderer.get(); }
    void ApplyLightSettings(fmx::TContext3D* AContext) override
    {
        if (auto* c = dynamic_cast<vantrel::TVantrelContext*>(AContext)) {
            c->ClearLights();
            for (const auto& l : Lights)
                c->AddLight(l);
        }
    }
    void AddRenderPass(vantrel::TVantrelRenderPassController* AController) override
    {
        if (std::find(FPasses.begin(), FPasses.end(), AController) == FPasses.end())
            FPasses.push_back(AController);
    }
    void RemoveRenderPass(vantrel::TVantrelRenderPassController* AController) override
    {
        FPasses.erase(std::remove(FPasses.begin(), FPasses.end(), AController), FPasses.end());
    }
    void UpdateRenderPasses() override
    {
        for (auto* p : FPasses)
            p->UpdateRenderPass();
    }
    bool GetCurrentCamera(fmx::TMatrix3D& AMatrix, float& AAngleOfView) override
    {
        AMatrix = CameraMatrix;
        AAngleOfView = AngleOfView;
        return true;
    }
    float GetViewportScale() override { return FScale; }
    float GetWidth() override { return FWidth; }
    float GetHeight() override { return FHeight; }
    fmx::TAlphaColor GetColor() override { return Color; }

private:
    // The current renderer's opaque list, then its translucent list; a composite renderer then
    // composites.
    void DefaultRendering(vantrel::PRenderContext ARenderContext)
    {
        vantrel::TRenderer* r = GetCurrentRenderer();
        fmx::TContext3D* c = r->GetSharedContext();
        ApplyLightSettings(c);
        if (r->BeginOpaqueRendering())
            for (auto& d : Opaque)
                d(*c);
        r->EndOpaqueRendering();
        if (r->BeginTranslucentRendering())
            for (auto& d : Translucent)
                d(*c);
        r->EndTranslucentRendering();
        if (auto* composite = dynamic_cast<vantrel::TCompositeRenderer*>(r))
            composite->Composite(ARenderContext);
    }
    void ListRendering()
    {
        fmx::TContext3D* c = GetCurrentRenderer()->GetSharedContext();
        for (auto* list : {&Opaque, &Translucent})
            for (auto& d : *list)
                d(*c);
    }

    float FWidth, FHeight, FScale;
    std::unique_ptr<vantrel::TVantrelTexture> FTexture;
    std::unique_ptr<fmx::TContext3D> FContext;
    std::unique_ptr<vantrel::TLegacyRenderer> FMainRenderer;
    vantrel::TRenderer* FCurrent = nullptr; // not owned
    std::vector<vantrel::TVantrelRenderPassController*> FPasses; // not owned
};

} // namespace test_support
