#include "lib/context/rendering.h"

#include "lib/context/context.h"

namespace vantrel {

bool TRenderPass::BeginScene()
{
    if (!FContext) RaiseContextException(nullptr, "Cannot begin with rendering scene: %s", {ClassName()});
    auto* ctx = dynamic_cast<TVantrelContext*>(FContext);
    if (!ctx || !GetEnabled()) return false;
    FController->IncFrameCount();
    if (FController->RenderingSkipped()) {
        FController->ResetSkippedRendering();
        return false;
    }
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

TRenderPasses::~TRenderPasses() { Clear(); }

void TRenderPasses::Release(const std::string& /*id*/, TRenderPass* pass)
{
    if (pass && !pass->GetId().empty()) delete pass;
}

void TRenderPasses::Add(const std::string& id, TRenderPass* pass)
{
    for (auto& [k, v] : FItems)
        if (k == id) throw fmx::EListError("Duplicates not allowed");
    FItems.emplace_back(id, pass);
}

void TRenderPasses::AddOrSetValue(const std::string& id, TRenderPass* pass)
{
    for (auto& [k, v] : FItems)
        if (k == id) {
            if (v != pass) {
                TRenderPass* old = v;
                v = pass;
                Release(id, old);
            }
            return;
        }
    FItems.emplace_back(id, pass);
}

void TRenderPasses::Remove(const std::string& id)
{
    for (auto it = FItems.begin(); it != FItems.end(); ++it)
        if (it->first == id) {
            TRenderPass* pass = it->second;
            FItems.erase(it);
            Release(id, pass);
            return;
        }
}

void TRenderPasses::Clear()
{
    auto items = std::move(FItems);
    FItems.clear();
    for (auto& [k, v] : items) Release(k, v);
}

TRenderPass* TRenderPasses::Get(const std::string& id) const
{
    for (auto& [k, v] : FItems)
        if (k == id) return v;
    return nullptr;
}

std::vector<TRenderPass*> TRenderPasses::GetPreProcessingPasses() const
{
    std::vector<TRenderPass*> result;
    for (auto& [k, v] : FItems)
        if (v && v->GetEnabled() && v->Get_Type() == TRenderPassType::Pre) result.push_back(v);
    return result;
}

std::vector<TRenderPass*> TRenderPasses::GetPostProcessingPasses() const
{
    std::vector<TRenderPass*> result;
    for (auto& [k, v] : FItems)
        if (v && v->GetEnabled() && v->Get_Type() == TRenderPassType::Post) result.push_back(v);
    return result;
}

} // namespace vantrel
