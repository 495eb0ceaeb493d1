#pragma once
// A legacy-renderer pass controller that writes "<id> <iteration>" to a journal as each of its
// iterations begins, and otherwise renders the viewport's lists like any pass.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/passes/pass_controller.h"
#include "lib/context/rendering.h"

namespace test_support {

class TRecordingPass : public vantrel::TVantrelRenderPassController
{
public:
    TRecordingPass(fmx::TComponent* AOwner, vantrel::TRenderPassType AType, std::vector<std::string>& AJournal,
        int32_t AIterations = 3)
        : vantrel::TVantrelRenderPassController(AOwner), FKind(AType), FJournal(AJournal), FIterationCount(AIterations)
    { }

protected:
    void InitDefaults() override
    {
        vantrel::TVantrelRenderPassController::InitDefaults();
        FRendererType = vantrel::TRendererType::LegacyRenderer;
        FType = FKind;
        FIterations = FIterationCount;
        OnBeginRender = [this](vantrel::TVantrelRenderPassController*, fmx::TContext3D*, int32_t ACount,
                            vantrel::TRenderPass*) { FJournal.push_back(FId + " " + std::to_string(ACount)); };
    }

private:
    vantrel::TRenderPassType FKind;
    std::vector<std::string>& FJournal;
    int32_t FIterationCount;
};

} // namespace test_support
