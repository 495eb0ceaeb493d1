#pragma once
// The engine's light: the framework's light with ambient and specular colours, an intensity,
// attenuation, light scattering, the definition it is built from and the shader record.

#include "framework/scene3d/objects3d.h"
#include "lib/context/context_types.h"
#include "lib/defs/def_types.h"
#include "lib/scene/control.h"

namespace vantrel {

class TLightDef;
class TTransformDef;

// The definition the light made for itself is held by the light (its hold frees one that no
// model list keeps); the one it was loaded from is the model's, and only referred to.
class TVantrelLight : public fmx::TLight, public IDuplicateFields, public IDefFreeNotification {
    FMX_CLASS_INFO(TVantrelLight, fmx::TLight, scene_units::Light)
public:
    // Makes a definition of its own: under the owner's mesh definition when the owner is a
    // mesh (the model's light list keeps it when there is a model), standalone otherwise.
    explicit TVantrelLight(TComponent* AOwner = nullptr);
    ~TVantrelLight() override;

    TLightDef* Def() const { return FDef; }
    // True when the light's own definition is kept by nothing else (the light frees it).
    bool DefIsStandalone() const;

    virtual fmx::TAlphaColorF GetAmbient() const { return FAmbient; }
    virtual void SetAmbient(const fmx::TAlphaColorF& AValue) { FAmbient = AValue; }
    virtual fmx::TAlphaColorF GetSpecular() const { return FSpecular; }
    virtual void SetSpecular(const fmx::TAlphaColorF& AValue) { FSpecular = AValue; }
    float GetIntensity() const { return FIntensity; }
    // Kept in [0, 10].
    void SetIntensity(float AValue);
    float GetConstantAttenuation() const { return FConstantAttenuation; }
    virtual void SetConstantAttenuation(float AValue) { FConstantAttenuation = AValue; }
    float GetLinearAttenuation() const { return FLinearAttenuation; }
    virtual void SetLinearAttenuation(float AValue) { FLinearAttenuation = AValue; }
    float GetQuadraticAttenuation() const { return FQuadraticAttenuation; }
    virtual void SetQuadraticAttenuation(float AValue) { FQuadraticAttenuation = AValue; }
    // 0 intensity [0, 10], 1 exposure [0, 1], 2 decay [0, 2], 3 density [0, 10]; other
    // indices read 0 and are not stored.
    virtual float GetScattering(int AIndex) const;
    virtual void SetScattering(int AIndex, float AValue);
    float GetScatteringIntensity() const { return GetScattering(0); }
    void SetScatteringIntensity(float AValue) { SetScattering(0, AValue); }
    float GetScatteringExposure() const { return GetScattering(1); }
    void SetScatteringExposure(float AValue) { SetScattering(1, AValue); }
    float GetScatteringDecay() const { return GetScattering(2); }
    void SetScatteringDecay(float AValue) { SetScattering(2, AValue); }
    float GetScatteringDensity() const { return GetScattering(3); }
    void SetScatteringDensity(float AValue) { SetScattering(3, AValue); }

    virtual TVantrelShaderLight GetLightDescriptionEx();
    // Takes type, colours, intensity, attenuation, scattering, position and direction.
    virtual void LoadFromDefinition(TLightDef* ADef);
    // Only with a valid context.
    void Render(fmx::TContext3D& AContext) override;
    void CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator) override;
    void DefinitionFreed(TCustomDef* ADef) override;

private:
    void SetDef(TLightDef* AValue);

    TLightDef* FDef = nullptr;     // the definition in use; not owned
    TLightDef* FSelfDef = nullptr; // made by the light and held by it
    fmx::TAlphaColorF FAmbient{0, 0, 0, 1};
    fmx::TAlphaColorF FSpecular{1, 1, 1, 1};
    float FIntensity = 1;
    float FConstantAttenuation = 1;
    float FLinearAttenuation = 0;
    float FQuadraticAttenuation = 0;
    fmx::TVector3D FScattering{0.1f, 0.0034f, 1.0f, 0.84f};
};

// The definition of a mesh owner (a control of the registered mesh class), else null.
TTransformDef* OwnerMeshDefinition(TComponent* AOwner);

} // namespace vantrel
