/*
 * Adds a parallax layer and, derived from it, a physically based layer on top of the default
 * material. Each layer is a pair: the material overrides initialisation and the creation of the
 * vertex and fragment shader nodes, and the source component carries the textures and values set
 * from outside. Textures are addressed by slot name, and the PBR setters pass such a name to one
 * private helper. Both source levels also override slot registration and the loading and storing
 * of definitions.
 */
#pragma once
// Parallax occlusion and physically based configurations of the default material: like the
// variants they add no shader code, only defines, start values and texture slots.

#include <memory>
#include <string>

#include "lib/materials/material_variants.h"

namespace vantrel {

class TVantrelPOMMaterial : public TVantrelDefaultMaterial
{
public:
    using TVantrelDefaultMaterial::TVantrelDefaultMaterial;
    std::string ClassName() const override { return "TVantrelPOMMaterial"; }

    virtual bool GetParallaxDiscardEdges() const;
    virtual void SetParallaxDiscardEdges(bool AValue);

protected:
    void DoInitialize() override;
    void CreateVertexShaderNode() override;
    void CreateFragmentShaderNode() override;
};

class TVantrelPBRMaterial : public TVantrelPOMMaterial
{
public:
    using TVantrelPOMMaterial::TVantrelPOMMaterial;
    // Overridden again because the inherited method would report TVantrelPOMMaterial for a PBR
    // object.
    std::string ClassName() const override { return "TVantrelPBRMaterial"; }

protected:
    void DoInitialize() override;
    void CreateVertexShaderNode() override;
    void CreateFragmentShaderNode() override;
};

class TVantrelPOMMaterialSource : public TVantrelDefaultMaterialSource
{
    FMX_CLASS_INFO(TVantrelPOMMaterialSource, TVantrelDefaultMaterialSource, "Vantrel.Material")
public:
    explicit TVantrelPOMMaterialSource(fmx::TComponent* AOwner = nullptr);

    TVantrelTextureBitmap* GetParallaxOcclusionMap();
    // The setter takes a general fmx bitmap while the getter hands out a TVantrelTextureBitmap, so
    // callers should not rely on getting back the pointer they passed in.
    void SetParallaxOcclusionMap(const fmx::TBitmap* AValue);
    bool GetParallaxDiscardEdges();
    void SetParallaxDiscardEdges(bool AValue);

    // The four displacement properties share one indexed accessor pair: components 0 to 2 are X, Y
    // and Z, and 3 is Dir. Getter and setter must use the same index, or a property would write
    // one component and read another.
    float GetDisplacementX() { return GetDisplacementComponent(0); }
    void SetDisplacementX(float AValue) { SetDisplacementComponent(0, AValue); }
    float GetDisplacementY() { return GetDisplacementComponent(1); }
    void SetDisplacementY(float AValue) { SetDisplacementComponent(1, AValue); }
    float GetDisplacementZ() { return GetDisplacementComponent(2); }
    void SetDisplacementZ(float AValue) { SetDisplacementComponent(2, AValue); }
    float GetDisplacementDir() { return GetDisplacementComponent(3); }
    void SetDisplacementDir(float AValue) { SetDisplacementComponent(3, AValue); }

    void RegisterDefaultBitmaps() override;
    void LoadFromDefinition(TCustomDef* ADef) override;
    void StoreToDefinition(TCustomDef* ADef) override;

protected:
    // Protected, so that only derived sources can supply a factory of their own.
    TVantrelPOMMaterialSource(fmx::TComponent* AOwner, TMaterialFactory AFactory);
    TVantrelTextureBitmap* BitmapOrFailWith(const std::string& AName, const char* AMessage);
};

class TVantrelPBRMaterialSource : public TVantrelPOMMaterialSource
{
    FMX_CLASS_INFO(TVantrelPBRMaterialSource, TVantrelPOMMaterialSource, "Vantrel.Material")
public:
    explicit TVantrelPBRMaterialSource(fmx::TComponent* AOwner = nullptr);

    TVantrelTextureBitmap* GetMetalnessTexture();
    void SetMetalnessTexture(const fmx::TBitmap* AValue) { AssignBitmap("MetalnessTexture", AValue); }
    TVantrelTextureBitmap* GetRoughnessTexture();
    void SetRoughnessTexture(const fmx::TBitmap* AValue) { AssignBitmap("RoughnessTexture", AValue); }
    TVantrelTextureBitmap* GetAmbientOcclusionTexture();
    void SetAmbientOcclusionTexture(const fmx::TBitmap* AValue) { AssignBitmap("AmbientOcclusionTexture", AValue); }
    TVantrelTextureBitmap* GetEmissiveTexture();
    void SetEmissiveTexture(const fmx::TBitmap* AValue) { AssignBitmap("EmissiveTexture", AValue); }
    TVantrelTextureBitmap* GetSpecularMap();
    // The slot is named SpecularMapTexture although the property is SpecularMap; the other four
    // setters here use the property name unchanged.
    void SetSpecularMap(const fmx::TBitmap* AValue) { AssignBitmap("SpecularMapTexture", AValue); }

    void RegisterDefaultBitmaps() override;
    void LoadFromDefinition(TCustomDef* ADef) override;
    void StoreToDefinition(TCustomDef* ADef) override;

protected:
    // The PBR shading samples only the first shadow map: registering all eight would pass
    // the pool's limit together with the PBR slots.
    int ShadowMapSlotCount() const override { return 1; }

private:
    void AssignBitmap(const std::string& AName, const fmx::TBitmap* AValue);
};

// Registers the parallax and PBR source classes for form streaming (start-up) and removes them.
void RegisterPBRMaterialClasses();
void UnregisterPBRMaterialClasses();

} // namespace vantrel
