#pragma once
// How the render context runs passes without knowing the pass classes: the context-side record
// of one pass, a context's registry of passes by id, the record a frame hands to every pass,
// and the context's fog record.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/math/colors.h"
#include "framework/scene3d/materials.h"
#include "lib/context/context_types.h"
#include "lib/context/pass_controller.h"

namespace fmx {
class TContext3D;
}

namespace vantrel {

class TRenderPass;
struct TRenderContext;
using PRenderContext = TRenderContext*;

using TOnRenderingPass = std::function<void(fmx::TContext3D* context, int32_t count, TRenderPass* pass)>;
using TOnRenderPassApplyMaterial = std::function<void(fmx::TMaterial* original, fmx::TMaterial* replacement)>;
using TRenderListProc = std::function<void(PRenderContext context)>;

class TRenderPass
{
public:
    TRenderPass(fmx::TContext3D* context, IVantrelRenderPassController* controller)
        : FContext(context), FController(controller)
    { }

    const std::string& GetId() const { return FId; }
    void SetId(const std::string& id) { FId = id; }
    TRenderPassType Get_Type() const { return FType; }
    void Set_Type(TRenderPassType t) { FType = t; }
    TRenderPassMethod GetMethod() const { return FMethod; }
    void SetMethod(TRenderPassMethod m) { FMethod = m; }
    fmx::TContext3D* GetContext() const { return FContext; }
    IVantrelRenderPassController* GetController() const { return FController; }
    bool GetEnabled() const { return FController ? FController->GetEnabled() : false; }
    void SetEnabled(bool v)
    {
        if (FController) FController->SetEnabled(v);
    }

    fmx::TMaterialSource* GetControllerShader() const { return FController ? FController->GetShader() : nullptr; }
    bool IsPrimitivesKindSupported(uint8_t kind) const
    {
        return FController ? FController->IsPrimitivesKindSupported(kind) : true;
    }
    int32_t GetIterations() const { return FController ? FController->GetIterations() : 0; }

    // Whether the pass renders this time; on True the pass is the context's current pass.
    bool BeginScene();
    void EndScene();

    std::string ClassName() const { return "TRenderPass"; }

    TOnRenderingPass OnBeginRendering;
    TOnRenderingPass OnEndRendering;
    TOnRenderPassApplyMaterial OnApplyMaterial;

private:
    std::string FId;
    TRenderPassType FType = TRenderPassType::Pre;
    TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
    fmx::TContext3D* FContext = nullptr;                 // not owned
    IVantrelRenderPassController* FController = nullptr; // not owned
    TVantrelContextSize FOldViewport;
};

// Passes by id, enumerated in insertion order. The registry owns the passes handed to it: one
// that leaves (removed, replaced, cleared) is freed. A pass lent to it stays its creator's, who
// keeps it alive while it is registered; a controller without an id lends its pass.
class TRenderPasses
{
public:
    explicit TRenderPasses(fmx::TContext3D* context) : FContext(context) { }
    ~TRenderPasses();
    TRenderPasses(const TRenderPasses&) = delete;
    TRenderPasses& operator=(const TRenderPasses&) = delete;

    fmx::TContext3D* GetContext() const { return FContext; }
    // Raises EListError for an id that is already there.
    void Add(const std::string& id, std::unique_ptr<TRenderPass> pass);
    void AddOrSetValue(const std::string& id, std::unique_ptr<TRenderPass> pass);
    void Lend(const std::string& id, TRenderPass& pass);
    void Remove(const std::string& id);
    void Clear();
    TRenderPass* Get(const std::string& id) const;
    bool ContainsKey(const std::string& id) const { return Get(id) != nullptr; }
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }

    std::vector<TRenderPass*> GetPreProcessingPasses() const;
    std::vector<TRenderPass*> GetPostProcessingPasses() const;

    // Told of each pass as it leaves, before it is freed, so that whoever points at it lets go.
    std::function<void(TRenderPass*)> OnLeaving;

private:
    void Leaving(TRenderPass* pass)
    {
        if (pass && OnLeaving) OnLeaving(pass);
    }
    struct TEntry {
        std::string Id;
        TRenderPass* Pass = nullptr;        // Owned, or a lent pass (not owned)
        std::unique_ptr<TRenderPass> Owned; // null for a lent pass
    };
    void Put(const std::string& id, TRenderPass* pass, std::unique_ptr<TRenderPass> owned);
    std::vector<TRenderPass*> PassesOfType(TRenderPassType type) const;

    fmx::TContext3D* FContext;
    std::vector<TEntry> FItems;
};

struct TRenderContext {
    void* Viewport = nullptr; // not owned
    TRenderListProc DefaultRenderingProc;
    TRenderListProc ListRenderingProc;

    static TRenderContext Create(
        fmx::TContext3D* /*context*/, void* viewport, TRenderListProc defaultProc, TRenderListProc listProc)
    {
        return {viewport, std::move(defaultProc), std::move(listProc)};
    }
};

struct TVantrelFogSettings {
    bool Enabled = false;
    uint8_t Mode = 0;
    Single Density = 0;
    Single FogStart = 0;
    Single FogEnd = 0;
    fmx::TAlphaColorF Color;

    static TVantrelFogSettings Create(bool enabled, uint8_t mode, Single density, Single start, Single end)
    {
        return {enabled, mode, density, start, end, fmx::TAlphaColorF(0, 0, 0, 1)};
    }
};

} // namespace vantrel
