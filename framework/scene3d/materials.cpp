#include "framework/scene3d/materials.h"

#include "framework/scene3d/context3d.h"

namespace fmx {

void TMaterial::Initialize()
{
    if (!FInitialized) {
        FInitialized = true;
        DoInitialize();
    }
}

void TMaterial::Apply(TContext3D& context)
{
    Initialize();
    DoApply(context);
}

void TMaterial::Reset(TContext3D& context) { DoReset(context); }

void TMaterial::NotifyChanged()
{
    DoChange();
    if (OnChange)
        OnChange(this);
}

void TCustomMaterial::DoApply(TContext3D& context) { context.SetShaders(FVertexShader, FPixelShader); }

TMaterialSource::~TMaterialSource() = default;

TMaterial* TMaterialSource::GetMaterial()
{
    if (!FMaterial && !FCreating) {
        FCreating = true;
        try {
            FMaterial = CreateMaterial();
        } catch (...) {
            FCreating = false;
            throw;
        }
        FCreating = false;
        if (FMaterial)
            FMaterial->OnChange = [this](TMaterial*) { DoMaterialChanged(); };
    }
    return FMaterial.get();
}

void TMaterialSource::DoMaterialChanged()
{
    if (OnChange)
        OnChange(this);
}

} // namespace fmx
