/*
 * Keeps a scene light's shading values and fills them from a light definition or from another
 * light. Construction makes the light's own definition; LoadFromDefinition points the link at the
 * given one and copies its values, so later edits to that definition need another load to show.
 * GetLightDescriptionEx lays the stored values over the framework's description. Intensity and
 * scattering are clamped on the way in.
 */
#include "lib/scene/light.h"

#include <algorithm>

#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/model_def.h"
#include "lib/scene/duplicator.h"
#include "lib/scene/mesh.h"
#include "lib/utils/math.h"

namespace vantrel {

// Null when the owner is no mesh, has no definition, or has one that is not a transform
// definition.
TTransformDef* OwnerMeshDefinition(TComponent* AOwner)
{
    auto* mesh = dynamic_cast<TVantrelMesh*>(AOwner);
    return mesh ? dynamic_cast<TTransformDef*>(mesh->Def()) : nullptr;
}

bool DefinitionInModel(const TTransformDef* ADef) { return ADef && ADef->GetModel(); }

TVantrelLight::TVantrelLight(TComponent* AOwner) : fmx::TLight(AOwner), FDefs(NewSelfDefinition<TLightDef>(AOwner)) { }

TVantrelLight::~TVantrelLight() = default;

// Own() turns null once the definition's keeper has freed it, so the answer is then false.
bool TVantrelLight::DefIsStandalone() const { return FDefs.Own() && !FDefs.Own()->IsKept(); }

void TVantrelLight::SetIntensity(float AValue) { FIntensity = std::clamp(AValue, 0.0f, 10.0f); }

float TVantrelLight::GetScattering(int AIndex) const
{
    switch (AIndex) {
    case 0: return FScattering.X;
    case 1: return FScattering.Y;
    case 2: return FScattering.Z;
    case 3: return FScattering.W;
    default: return 0;
    }
}

// Index 1 with 3.0 stores 1.0; index 4 changes nothing.
void TVantrelLight::SetScattering(int AIndex, float AValue)
{
    switch (AIndex) {
    case 0: FScattering.X = std::clamp(AValue, 0.0f, 10.0f); break;
    case 1: FScattering.Y = std::clamp(AValue, 0.0f, 1.0f); break;
    case 2: FScattering.Z = std::clamp(AValue, 0.0f, 2.0f); break;
    case 3: FScattering.W = std::clamp(AValue, 0.0f, 10.0f); break;
    default: break;
    }
}

TVantrelShaderLight TVantrelLight::GetLightDescriptionEx()
{
    TVantrelShaderLight light = TVantrelShaderLight::Create(GetLightDescription());
    // These replace whatever Create put in the same fields, so they must follow it.
    light.Ambient = FAmbient;
    light.Specular = FSpecular;
    light.ConstantAttenuation = FConstantAttenuation;
    light.LinearAttenuation = FLinearAttenuation;
    light.QuadraticAttenuation = FQuadraticAttenuation;
    light.Intensity = FIntensity;
    light.Scattering = FScattering;
    return light;
}

void TVantrelLight::LoadFromDefinition(TLightDef* ADef)
{
    if (!ADef) return;
    // Def() returns ADef from here on; the light's own definition stays held beside it.
    FDefs.Set(ADef);
    if (Name().empty()) SetName(ADef->GetQualifiedComponentName());
    LightType = ADef->LightType;
    Color = ADef->Diffuse.ToAlphaColor();
    // Going through the setters applies the limits and runs overrides: an intensity of 15 in the
    // definition is stored as 10.
    SetAmbient(ADef->Ambient);
    SetSpecular(ADef->Specular);
    SetIntensity(ADef->Intensity);
    SetConstantAttenuation(ADef->ConstantAttenuation);
    SetLinearAttenuation(ADef->LinearAttenuation);
    SetQuadraticAttenuation(ADef->QuadraticAttenuation);
    SetScattering(0, ADef->ScatteringIntensity);
    SetScattering(1, ADef->ScatteringExposure);
    SetScattering(2, ADef->ScatteringDecay);
    SetScattering(3, ADef->ScatteringDensity);
    Position().SetPoint(GetMatrixTranslation(ADef->Transform()));
    // The direction's components are taken as rotation angles in degrees.
    RotationAngle().SetPoint(ADef->Direction);
}

void TVantrelLight::Render(fmx::TContext3D& AContext)
{
    if (GetContext() && AContext.Valid()) fmx::TLight::Render(AContext);
}

void TVantrelLight::CopyFieldsFrom(TComponent* ASource, TVantrelDuplicator* ADuplicator)
{
    // Done before the cast, so a source of another class still passes on its control fields.
    ADuplicator->CopyControl3DFields(this, ASource);
    auto* source = dynamic_cast<TVantrelLight*>(ASource);
    if (!source) return;
    Enabled = source->Enabled;
    LightType = source->LightType;
    Color = source->Color;
    SpotCutOff = source->SpotCutOff;
    SpotExponent = source->SpotExponent;
    // The clone keeps its own definition unless the source used a shared one.
    if (source->FDefs.Current() != source->FDefs.Own()) FDefs.Set(source->FDefs.Current());
    // Plain copies are enough, as the source's setters have already clamped its values.
    FAmbient = source->FAmbient;
    FSpecular = source->FSpecular;
    FIntensity = source->FIntensity;
    FConstantAttenuation = source->FConstantAttenuation;
    FLinearAttenuation = source->FLinearAttenuation;
    FQuadraticAttenuation = source->FQuadraticAttenuation;
    FScattering = source->FScattering;
}

} // namespace vantrel
