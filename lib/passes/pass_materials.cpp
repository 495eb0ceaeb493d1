#include "lib/passes/pass_materials.h"

#include "lib/context/context.h"
#include "lib/context/pass_controller.h"
#include "lib/passes/renderer.h"
#include "lib/passes/viewport_link.h"

namespace vantrel {

fmx::TTexture* TVantrelRenderPassMaterial::GetPreviousRenderTexture(fmx::TContext3D* AContext)
{
    TVantrelRenderPassController* pass = FSource ? FSource->GetOwnerPass() : nullptr;
    if (pass && pass->GetViewport()) {
        TRenderer* renderer = pass->GetPreviousRenderer();
        if (!renderer)
            renderer = pass->GetViewport()->GetMainPassRenderer();
        if (renderer) {
            TRenderer* from = renderer->GetAttachedRenderer() ? renderer->GetAttachedRenderer() : renderer;
            if (from->GetCompositeTexture())
                return from->GetCompositeTexture()->GetTexture();
        }
    }
    auto* c = dynamic_cast<TVantrelContext*>(AContext);
    return c ? c->GetCurrentTexture() : nullptr;
}

} // namespace vantrel
