#pragma once
// A renderer owns an offscreen render context on a texture of its own (the composite texture)
// and brackets the drawing of one image into it: the main render pass, the opaque list and the
// translucent list. The legacy renderer blends translucent objects straight into its one image.

#include <functional>
#include <memory>
#include <string>

#include "framework/core/classes.h"
#include "framework/math/colors.h"
#include "framework/math/math3d.h"
#include "lib/context/buffers.h"
#include "lib/passes/pass_controller.h"
#include "lib/context/texturing.h"

namespace fmx {
class TContext3D;
}

namespace vantrel {

class TRenderer;
class TVantrelContext;

using TOnRendererCreateCompositeTexture = std::function<void(
    TRenderer* ASender, const fmx::TPoint& ASize, float AScale, std::unique_ptr<TVantrelTextureBitmap>& ATexture)>;

class TRenderer
{
public:
    TRenderer(const std::string& AId, fmx::TComponent* AOwner, TRendererFlags AFlags,
        TOnRendererCreateCompositeTexture ACompositeTextureEvent);
    virtual ~TRenderer();
    TRenderer(const TRenderer&) = delete;
    TRenderer& operator=(const TRenderer&) = delete;

    virtual std::string ClassName() const { return "TRenderer"; }

    const std::string& GetId() const { return FId; }
    TRendererFlags GetFlags() const { return FFlags; }
    fmx::TContext3D* GetSharedContext() const { return FSharedContext.get(); }
    TVantrelTextureBitmap* GetCompositeTexture() const { return FCompositeTexture.get(); }
    TRenderTargets GetRenderTargets() const { return FRenderTargets; }
    void SetRenderTargets(TRenderTargets AValue) { FRenderTargets = AValue; }
    fmx::TComponent* GetOwner() const { return FOwner; }
    TRenderer* GetAttachedRenderer() const { return FAttachedRenderer; }
    void SetAttachedRenderer(TRenderer* AValue) { FAttachedRenderer = AValue; }
    TOnRendererCreateCompositeTexture OnCreateCompositeTexture;
    const fmx::TPoint& GetSize() const { return FSize; }
    virtual void SetSize(const fmx::TPoint& AValue);
    float GetScale() const { return FScale; }
    virtual void SetScale(float AValue);
    const TAlphaColorF& GetColor() const { return FColor; }
    virtual void SetColor(const TAlphaColorF& AValue) { FColor = AValue; }
    TFrameBufferObject* GetDefaultFrameBuf() const;
    TFrameBufferObject* GetTranslucentBuf() const;

    void Resize(const fmx::TPoint& ASize, float AScale) { DoResize(ASize, AScale); }
    virtual void Apply();
    virtual void Reset();
    virtual void BeginMainRenderPass(const fmx::TMatrix3D& ACamera, float AAngleOfView);
    virtual void EndMainRenderPass();
    virtual bool BeginOpaqueRendering();
    virtual void EndOpaqueRendering();
    virtual bool BeginTranslucentRendering();
    virtual void EndTranslucentRendering();

protected:
    virtual void DoResize(const fmx::TPoint& ASize, float AScale);
    virtual void CreateContext();
    virtual fmx::TTexture* CreateCompositeTexture();
    virtual void CreateBuffers() { FreeBuffers(false); }
    virtual void FreeBuffers(bool) { }
    virtual void AttachRenderTargets() { }
    // Owners that give size and scale (a viewport or a pass controller) make the context at once.
    void TakeSizeFromOwner();
    TVantrelContext* Context() const;

    std::string FId;
    TRendererFlags FFlags;
    fmx::TMultisample FMultisample = fmx::TMultisample::TwoSamples;
    std::unique_ptr<fmx::TContext3D> FSharedContext;
    TRenderTargets FRenderTargets{TRenderTarget::Color_0};
    std::unique_ptr<TVantrelTextureBitmap> FCompositeTexture;
    fmx::TComponent* FOwner; // not owned
    fmx::TPoint FSize{64, 64};
    float FScale = 1.0f;
    TAlphaColorF FColor{0, 0, 0, 0};
    TRenderer* FAttachedRenderer = nullptr; // not owned
};

class TLegacyRenderer : public TRenderer
{
public:
    TLegacyRenderer(const std::string& AId, fmx::TComponent* AOwner, TRendererFlags AFlags,
        TOnRendererCreateCompositeTexture ACompositeTextureEvent);
    std::string ClassName() const override { return "TLegacyRenderer"; }

    bool BeginOpaqueRendering() override;
    bool BeginTranslucentRendering() override;
    void EndTranslucentRendering() override;
};

// A renderer of the type: the forward renderer (a composite renderer on G-buffer targets) or
// the legacy renderer.
std::unique_ptr<TRenderer> CreateRenderer(TRendererType AType, const std::string& AId, fmx::TComponent* AOwner,
    TRendererFlags AFlags, TOnRendererCreateCompositeTexture ACompositeTextureEvent);

} // namespace vantrel
