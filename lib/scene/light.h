#pragma once
// The engine's light: the framework's light with ambient and specular colours, an intensity,
// attenuation, light scattering, the definition it is built from and the shader record.

#include <utility>

#include "framework/scene3d/objects3d.h"
#include "lib/context/context_types.h"
#include "lib/defs/def_types.h"
#include "lib/scene/control.h"

namespace vantrel {

class TLightDef;
class TTransformDef;

// The definitions of a light or camera: the one it made for itself, which it holds (the hold
// frees one that no model list keeps), and the one in use, its own or the one it was loaded
// from (only referred to). A link whose definition its keeper frees is dropped.
template <class TDef> class TSelfDefLink final : public IDefFreeNotification
{
public:
    explicit TSelfDefLink(TDef* AOwn) : FOwn(AOwn), FCurrent(AOwn)
    {
        FOwn->Hold();
        FOwn->FreeNotification(this);
    }
    ~TSelfDefLink() override
    {
        Set(nullptr);
        if (TDef* own = std::exchange(FOwn, nullptr)) {
            own->RemoveFreeNotification(this);
            TCustomDef::Release(own);
        }
    }
    TSelfDefLink(const TSelfDefLink&) = delete;
    TSelfDefLink& operator=(const TSelfDefLink&) = delete;

    TDef* Own() const { return FOwn; }
    TDef* Current() const { return FCurrent; }
    void Set(TDef* AValue)
    {
        if (AValue == FCurrent) return;
        if (FCurrent && FCurrent != FOwn) FCurrent->RemoveFreeNotification(this);
        FCurrent = AValue;
        if (FCurrent) FCurrent->FreeNotification(this);
    }
    void DefinitionFreed(TCustomDef* ADef) override
    {
        if (ADef == FCurrent) FCurrent = nullptr;
        if (ADef == FOwn) FOwn = nullptr;
    }

private:
    TDef* FOwn;     // made by the object and held by it
    TDef* FCurrent; // the definition in use; not owned
};

class TVantrelLight : public fmx::TLight, public IDuplicateFields
{
    FMX_CLASS_INFO(TVantrelLight, fmx::TLight, scene_units::Light)
public:
    // Makes a definition of its own: under the owner's mesh definition when the owner is a
    // mesh (the model's light list keeps it when there is a model), standalone otherwise.
    explicit TVantrelLight(TComponent* AOwner = nullptr);
    ~TVantrelLight() override;

    TLightDef* Def() const { return FDefs.Current(); }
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

private:
    TSelfDefLink<TLightDef> FDefs;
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

// True when ADef sits in a model's tree.
bool DefinitionInModel(const TTransformDef* ADef);

// A light's or camera's own definition: under the owner's mesh definition, in the model's list
// when that definition sits in a model, otherwise kept by nothing.
template <class TDef> TDef* NewSelfDefinition(TComponent* AOwner)
{
    TTransformDef* meshDef = OwnerMeshDefinition(AOwner);
    return meshDef && DefinitionInModel(meshDef) ? TDef::Create(meshDef) : new TDef(meshDef);
}

} // namespace vantrel
