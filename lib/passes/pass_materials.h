#pragma once
// The bases of every pass material and pass material source: a pass draws its material over
// what it renders or as a screen quad, and the source knows the pass that made it and the pass
// whose output it reads.

#include <memory>
#include <string>

#include "framework/scene3d/materials.h"

namespace fmx {
class TContext3D;
class TTexture;
} // namespace fmx

namespace vantrel {

class TVantrelRenderPassController;
class TVantrelRenderPassMaterialSource;

class TVantrelRenderPassMaterial : public fmx::TCustomMaterial
{
public:
    explicit TVantrelRenderPassMaterial(TVantrelRenderPassMaterialSource* ASource) : FSource(ASource) { }
    std::string ClassName() const override { return "TVantrelRenderPassMaterial"; }
    TVantrelRenderPassMaterialSource* Source() const { return FSource; }
    // The image of the renderer this pass draws on top of.
    virtual fmx::TTexture* GetPreviousRenderTexture(fmx::TContext3D* AContext);

protected:
    TVantrelRenderPassMaterialSource* FSource; // not owned
};

class TVantrelRenderPassMaterialSource : public fmx::TMaterialSource
{
public:
    // Owned by the pass that made it, not by a component owner.
    explicit TVantrelRenderPassMaterialSource(TVantrelRenderPassController* AOwnerPass)
        : fmx::TMaterialSource(nullptr), FOwnerPass(AOwnerPass)
    { }

    TVantrelRenderPassController* GetOwnerPass() const { return FOwnerPass; }
    void SetOwnerPass(TVantrelRenderPassController* AValue) { FOwnerPass = AValue; }
    TVantrelRenderPassController* GetInputPass() const { return FInputPass; }
    virtual void SetInputPass(TVantrelRenderPassController* AValue) { FInputPass = AValue; }
    bool GetHasMaterial() const { return FHasMaterial; }
    virtual void UpdateFromPasses() = 0;
    void PassesChanged() { UpdateFromPasses(); }

protected:
    TVantrelRenderPassController* FOwnerPass;           // not owned
    TVantrelRenderPassController* FInputPass = nullptr; // not owned
    bool FHasMaterial = false;
};

} // namespace vantrel
