#pragma once
// The real viewport, dressed for renderer and pass tests: it lives on a form of its own that is
// never shown (no window, display or not) and renders with the legacy renderer, without its
// timer. What a test sets as plain fields reaches the viewport through its own interface: the
// lists of draw callbacks become engine controls in its tree (opaque ones first, each drawn
// only by its callback), the shader lights join the lights of every context it fills, and the
// camera matrix and angle of view are its current camera. A frame is the viewport's own
// RenderFrame; the image is the bitmap it presents.
// Header only, like the rest of this folder.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/scene3d/context3d.h"
#include "framework/ui/canvas.h"
#include "framework/ui/forms.h"
#include "lib/context/context.h"
#include "lib/context/rendering.h"
#include "lib/context/texturing.h"
#include "lib/passes/composite_renderer.h"
#include "lib/passes/renderer.h"
#include "lib/passes/viewport_link.h"
#include "lib/scene/control.h"
#include "lib/viewport/viewport.h"
#include "tests/framework_gl/gl_harness.h"

namespace test_support {

namespace stand_in_detail {

// Made before the viewport, which needs its form as owner, and freed after it. A frame draws
// inside a scene of the form's canvas, whose back buffer the form's first paint sizes: the
// form is shown (without a window) for that paint and hidden again, so that no paint of the
// application's loop renders a frame of its own.
struct TFormHolder {
    TFormHolder(int32_t AWidth, int32_t AHeight) : OwnForm(std::make_unique<fmx::TForm>(nullptr))
    {
        OwnForm->SetClientSize(AWidth, AHeight);
        gltest::TScopedEnv headless(fmx::gl::HeadlessEnvVar, "1");
        OwnForm->Show();
        OwnForm->PaintRects();
        OwnForm->Hide();
    }
    std::unique_ptr<fmx::TForm> OwnForm;
};

} // namespace stand_in_detail

class TViewportStandIn : private stand_in_detail::TFormHolder, public vantrel::TVantrelViewport
{
public:
    using TDraw = std::function<void(fmx::TContext3D& AContext)>;

    TViewportStandIn(int32_t AWidth, int32_t AHeight, float AScale = 1.0f)
        : TFormHolder(AWidth, AHeight), vantrel::TVantrelViewport(OwnForm.get())
    {
        SetUseFixedFrameRate(false);
        SetUsingDesignCamera(false);
        // The draws are placed by their callbacks, not by bounds the frustum could test.
        SetFrustumCulling(false);
        SetRendererType(vantrel::TRendererType::LegacyRenderer);
        SetColor(Color);
        if (AScale != 1.0f) {
            OwnForm->SetSceneScale(AScale);
            SetHighRes(true);
        }
    }
    ~TViewportStandIn() override { ClearDraws(); }

    // ---- the scene: draw callbacks of the two lists, the lights, the camera
    std::vector<TDraw> Opaque, Translucent;
    std::vector<vantrel::TVantrelShaderLight> Lights;
    fmx::TMatrix3D CameraMatrix = fmx::TMatrix3D::Identity();
    float AngleOfView = 45.0f;
    fmx::TAlphaColor Color = 0xFF000000;

    vantrel::TLegacyRenderer* MainRenderer() { return dynamic_cast<vantrel::TLegacyRenderer*>(GetMainPassRenderer()); }
    vantrel::TVantrelContext* Context() { return dynamic_cast<vantrel::TVantrelContext*>(GetContext()); }
    const std::vector<vantrel::TVantrelRenderPassController*>& Passes() const
    {
        static const std::vector<vantrel::TVantrelRenderPassController*> none;
        return RenderPasses() ? *RenderPasses() : none;
    }

    // One frame of the viewport; the image (32-bit BGRA, rows top to bottom) is the one it
    // presents: from the renderer a post pass attached, else from the main renderer. Every
    // pass updates first, as a test may have changed one since the last frame.
    void Frame()
    {
        SyncDraws();
        if (GetColor() != vantrel::TVantrelViewport::GetColor()) SetColor(Color);
        UpdateRenderPasses();
        fmx::TCanvas& canvas = OwnForm->Canvas();
        canvas.BeginScene();
        try {
            RenderFrame();
        } catch (...) {
            canvas.EndScene();
            throw;
        }
        canvas.EndScene();
        vantrel::TVantrelTextureBitmap* bitmap = Bitmap();
        Image.assign(static_cast<size_t>(bitmap->Width() * bitmap->Height()), 0);
        std::memcpy(Image.data(), bitmap->Bits(), Image.size() * sizeof(uint32_t));
    }

    static std::vector<uint32_t> ReadBack(vantrel::TRenderer& ARenderer)
    {
        fmx::TContext3D* c = ARenderer.GetSharedContext();
        std::vector<uint32_t> pixels(static_cast<size_t>(c->GetWidth() * c->GetHeight()), 0);
        c->CopyToBits(pixels.data(), c->GetWidth() * 4,
            fmx::TRectF(0, 0, static_cast<float>(c->GetWidth()), static_cast<float>(c->GetHeight())));
        return pixels;
    }
    uint32_t At(int x, int y) const { return Image[static_cast<size_t>(y * Bitmap()->Width() + x)]; }
    std::vector<uint32_t> Image;

    // ---- what the viewport answers from the fields above
    void ApplyLightSettings(fmx::TContext3D* AContext) override
    {
        vantrel::TVantrelViewport::ApplyLightSettings(AContext);
        if (auto* c = dynamic_cast<vantrel::TVantrelContext*>(AContext))
            for (const auto& l : Lights) c->AddLight(l);
    }
    bool GetCurrentCamera(fmx::TMatrix3D& AMatrix, float& AAngleOfView) override
    {
        AMatrix = CameraMatrix;
        AAngleOfView = AngleOfView;
        return true;
    }
    using vantrel::TVantrelViewport::GetCurrentCamera;
    fmx::TAlphaColor GetColor() override { return Color; }

private:
    // A draw callback as a control of the viewport's tree.
    class TDrawControl : public vantrel::TVantrelControl
    {
    public:
        TDrawControl(TViewportStandIn* AViewport, std::vector<TDraw>* AList, size_t AIndex, bool AOpaque)
            : vantrel::TVantrelControl(AViewport), FList(AList), FIndex(AIndex)
        {
            Opaque = AOpaque;
            SetFrustumCullingCheck(false);
        }
        void Render(fmx::TContext3D& AContext) override { (*FList)[FIndex](AContext); }
        void LoadFromDefinition(vantrel::TCustomDef*) override { }
        void StoreToDefinition(vantrel::TCustomDef*) override { }

    private:
        std::vector<TDraw>* FList; // not owned
        size_t FIndex;
    };

    // The tree follows the lists: rebuilt whole when their lengths changed, so that the opaque
    // draws stay ahead of the translucent ones.
    void SyncDraws()
    {
        if (FOpaqueCount == Opaque.size() && FTranslucentCount == Translucent.size()) return;
        ClearDraws();
        for (auto [list, opaque] : {std::pair{&Opaque, true}, std::pair{&Translucent, false}})
            for (size_t i = 0; i < list->size(); ++i) {
                auto* control = new TDrawControl(this, list, i, opaque);
                control->SetParent(this);
                FDraws.push_back(control);
            }
        FOpaqueCount = Opaque.size();
        FTranslucentCount = Translucent.size();
    }
    void ClearDraws()
    {
        for (TDrawControl* control : FDraws) delete control;
        FDraws.clear();
        FOpaqueCount = FTranslucentCount = 0;
    }

    std::vector<TDrawControl*> FDraws; // owned by this viewport as components; freed here first
    size_t FOpaqueCount = 0, FTranslucentCount = 0;
};

} // namespace test_support
