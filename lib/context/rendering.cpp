/*
 * Brackets the rendering of one pass and keeps a context's ordered list of passes. BeginScene asks
 * the controller whether to render, saves the context size and switches to the pass size; EndScene
 * closes the controller's rendering and puts the saved size back, so it belongs after a BeginScene
 * that returned true. The registry stores owned and lent passes in one list, and replacing,
 * removing or clearing reports a pass through OnLeaving while it is still alive.
 */
#include "lib/context/rendering.h"

#include "lib/context/context.h"

namespace vantrel {

bool TRenderPass::BeginScene()
{
    if (!FContext) RaiseContextException(nullptr, "Cannot begin with rendering scene: %s", {ClassName()});
    auto* ctx = dynamic_cast<TVantrelContext*>(FContext);
    if (!ctx || !GetEnabled()) return false;
    // The frame is counted before the skip test, so a skipped frame counts too. The skip request
    // is reset as it is honoured and therefore costs one BeginScene.
    FController->IncFrameCount();
    if (FController->RenderingSkipped()) {
        FController->ResetSkippedRendering();
        return false;
    }
    // Saved before the controller starts and before SetContextSize below overwrites it; EndScene
    // has no other source for the old size.
    FOldViewport = ctx->GetContextSize();
    FController->BeginRenderPassRendering(ctx, 0xFF0000FF, 1.0f, 0);
    const fmx::TPoint size = FController->ComputeRenderingSize(ctx, ctx->GetWidth(), ctx->GetHeight());
    ctx->SetContextSize(0, 0, size.X, size.Y);
    if (TVantrelContext::HasAnyErrors())
        RaiseContextException(ctx, "Cannot begin with rendering scene: %s", {ClassName()});
    ctx->BeginRenderPass(this);
    return true;
}

void TRenderPass::EndScene()
{
    auto* ctx = dynamic_cast<TVantrelContext*>(FContext);
    if (!ctx || !GetEnabled()) return;
    if (TVantrelContext::HasAnyErrors()) RaiseContextException(ctx, "Failed to end rendering scene: %s", {ClassName()});
    FController->EndRenderPassRendering(ctx);
    ctx->SetContextSize(FOldViewport);
    ctx->EndRenderPass();
}

TRenderPasses::~TRenderPasses()
{
    // Dropping the callback first keeps Clear from calling out to an observer while the registry
    // is being destroyed.
    OnLeaving = nullptr;
    Clear();
}

void TRenderPasses::Add(const std::string& id, std::unique_ptr<TRenderPass> pass)
{
    if (Get(id)) throw fmx::EListError("Duplicates not allowed");
    TRenderPass* raw = pass.get();
    FItems.push_back({id, raw, std::move(pass)});
}

void TRenderPasses::AddOrSetValue(const std::string& id, std::unique_ptr<TRenderPass> pass)
{
    TRenderPass* raw = pass.get();
    Put(id, raw, std::move(pass));
}

void TRenderPasses::Lend(const std::string& id, TRenderPass& pass) { Put(id, &pass, nullptr); }

void TRenderPasses::Put(const std::string& id, TRenderPass* pass, std::unique_ptr<TRenderPass> owned)
{
    for (TEntry& e : FItems)
        if (e.Id == id) {
            // The replaced pass is freed on return, once the entry holds the new one.
            if (e.Pass != pass) Leaving(e.Pass);
            std::unique_ptr<TRenderPass> old = std::move(e.Owned);
            e.Pass = pass;
            e.Owned = std::move(owned);
            return;
        }
    FItems.push_back({id, pass, std::move(owned)});
}

void TRenderPasses::Remove(const std::string& id)
{
    for (auto it = FItems.begin(); it != FItems.end(); ++it)
        if (it->Id == id) {
            Leaving(it->Pass);
            // Ownership moves to a local, so the pass outlives the erase and is freed on return,
            // when the list no longer holds its entry.
            std::unique_ptr<TRenderPass> old = std::move(it->Owned);
            FItems.erase(it);
            return;
        }
}

void TRenderPasses::Clear()
{
    // Passes are freed after the list is empty, so that nothing finds one half gone.
    std::vector<TEntry> items = std::move(FItems);
    FItems.clear();
    for (const TEntry& e : items) Leaving(e.Pass);
}

TRenderPass* TRenderPasses::Get(const std::string& id) const
{
    for (const TEntry& e : FItems)
        if (e.Id == id) return e.Pass;
    return nullptr;
}

std::vector<TRenderPass*> TRenderPasses::PassesOfType(TRenderPassType type) const
{
    std::vector<TRenderPass*> result;
    // Disabled passes are left out, and insertion order becomes the order of the result.
    for (const TEntry& e : FItems)
        if (e.Pass && e.Pass->GetEnabled() && e.Pass->Get_Type() == type) result.push_back(e.Pass);
    return result;
}

std::vector<TRenderPass*> TRenderPasses::GetPreProcessingPasses() const { return PassesOfType(TRenderPassType::Pre); }

std::vector<TRenderPass*> TRenderPasses::GetPostProcessingPasses() const { return PassesOfType(TRenderPassType::Post); }

} // namespace vantrel
