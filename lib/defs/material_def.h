#pragma once
// Material definitions: kind, colours and parameters, textures, shader sources, behaviour
// references, extension records and, for layered materials, sub-materials owned by their
// layered parent. The model's material dictionary finds every material by Id, sub-materials
// included, but owns only the top-level ones, so each material is freed exactly once.

#include "lib/context/context_types.h"
#include "lib/defs/def_types.h"
#include "lib/defs/texture_def.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

enum class TMaterialDefKind : uint8_t {
    mkDefault,
    mkColor,
    mkLambert,
    mkPhong,
    mkBlinnPhong,
    mkNormalMap,
    mkBumpMap,
    mkLayered,
    mkVertexColor,
    mkCustom,
    mkPBR
};
enum class TVantrelShadingModel : uint8_t { smLambert, smPhong, smBlinnPhong, smPBR };
enum class TVantrelTonemapping : uint8_t {
    tmNone,
    tmExposure,
    tmNarkowicz,
    tmHill,
    tmHillBoost,
    tmReinhard,
    tmLumaBasedReinhard,
    tmWhitePreservingLumaBasedReinhard,
    tmRomBinDaHouse,
    tmFilmic,
    tmUncharted2
};
enum class TShaderLanguage : uint8_t { GLSL, HLSL, MSL };

class TExtensionDef : public TCustomDef
{
    VANTREL_DEF_CLASS(TExtensionDef, TCustomDef)
public:
    TExtensionDef();
    ~TExtensionDef() override;
    TProperties* Properties() const { return FProperties.get(); }

    Int64 GetSize() const override;
    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;

private:
    std::unique_ptr<TProperties> FProperties;
};

class TExtensionDefList : public std::vector<std::unique_ptr<TExtensionDef>>
{
public:
    TExtensionDef* FindExtensionById(std::string_view AId) const;
};

class TShaderDef : public TCustomDef
{
    VANTREL_DEF_CLASS(TShaderDef, TCustomDef)
public:
    TShaderDef() = default;

    TContextShaderKindEx Kind = TContextShaderKindEx::VertexShader;
    TShaderLanguage Language = TShaderLanguage::GLSL;
    std::vector<std::string> SourceCode;
    // Splits AText at line breaks (CR LF, LF or CR) into SourceCode.
    void SetSourceText(std::string_view AText);
    // Each line followed by a line break.
    std::string SourceText() const;

    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;
};

class TBehaviourDef : public TCustomDef
{
    VANTREL_DEF_CLASS(TBehaviourDef, TCustomDef)
public:
    // A fresh GUID in braces, upper case, as Id.
    TBehaviourDef();
    ~TBehaviourDef() override;

    std::string PrefabClass;
    TProperties* Properties() const { return FProperties.get(); }

    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;

private:
    std::unique_ptr<TProperties> FProperties;
};

class TMaterialBehaviourDef : public TBehaviourDef
{
    VANTREL_DEF_CLASS(TMaterialBehaviourDef, TBehaviourDef)
};

// A reference to a T: its Id is the target's Id; the target is never owned.
template <class T> class TRefDef : public TCustomDef
{
public:
    T* Reference = nullptr;
};

class TBehaviourRefDef : public TRefDef<TBehaviourDef>
{
    VANTREL_DEF_CLASS(TBehaviourRefDef, TRefDef<TBehaviourDef>)
public:
    std::string DisplayName;

    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    // Resolves at once when the behaviour is known, else registers for the late pass.
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;
    bool LateResolveFromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;
};

class TMaterialDef;

class TMaterialRefDef : public TRefDef<TMaterialDef>
{
    VANTREL_DEF_CLASS(TMaterialRefDef, TRefDef<TMaterialDef>)
public:
    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    // Reads the Id and registers for the late pass, which finds the material wherever it
    // stands in the file.
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;
    bool LateResolveFromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;
};

// A mesh's "Material" string read into a reference: resolved at once when the model knows the
// material, else registered with the model's late pass together with the mesh's object AValue.
std::unique_ptr<TMaterialRefDef> ReadMaterialRef(
    TModelDef* AModel, const std::string& AId, const fmx::TJSONObject* AValue);
// A reference to AMaterial (its Id and target); null for none.
std::unique_ptr<TMaterialRefDef> MakeMaterialRef(TMaterialDef* AMaterial);

using TShaderDefList = std::vector<std::unique_ptr<TShaderDef>>;
using TBehaviourRefDefList = std::vector<std::unique_ptr<TBehaviourRefDef>>;
using TMaterialDefList = std::vector<std::unique_ptr<TMaterialDef>>;

class TMaterialDef : public TCustomDef
{
    VANTREL_DEF_CLASS(TMaterialDef, TCustomDef)
public:
    // Registers the material with AModel under AId (when both are given); the model finds
    // it there but does not own it until AModel->AddMaterial hands it over (or it becomes a
    // layered material's sub-material). Freeing a material drops its registration.
    TMaterialDef(TModelDef* AModel, const std::string& AId);
    ~TMaterialDef() override;

    std::string TypeName;
    TModelDef* Model() const { return FModel; }
    // The layered material this one belongs to, or null.
    TMaterialDef* ParentMaterial() const { return FParentMaterial; }
    TMaterialDefKind Kind = TMaterialDefKind::mkDefault;
    TVantrelShadingModel ShadingModel = TVantrelShadingModel::smLambert;
    bool UseTexturing = true, UseTexture0 = true, UseLighting = true, UseVertexColor = false, UseSpecular = false;
    TAlphaColorF Diffuse{0.75f, 0.75f, 0.75f, 1}, Ambient{0.35f, 0.35f, 0.35f, 1}, Emissive{0, 0, 0, 1},
        Specular{0.15f, 0.15f, 0.15f, 1};
    Single SpecPow = 0.5f, Brightness = 1;
    TAlphaColorF ReflectionColor{1, 1, 1, 1};
    Single ReflectionPower = 0;
    bool UseReflection = false;
    TAlphaColorF RefractionColor{1, 1, 1, 1};
    Single RefractionPower = 0;
    bool UseRefraction = false;
    Single Metallic = 1, Roughness = 1, AO = 1;
    bool UseClipping = false;
    TAlphaColorF Clipping{0, 0, 0, 0};
    bool UseAlphaCutoff = false;
    Single AlphaCutoff = 0;
    bool ParallaxOcclusionMapping = false;
    Integer ParallaxLevels = 0;
    Single NormalIntensity = 0;
    TVantrelTonemapping Tonemapping = TVantrelTonemapping::tmNone;
    Single TonemappingExposure = 0;
    bool UseOpacity = false;
    Single Opacity = 1;
    bool DoubleSided = false;

    // Null until first used.
    TTextureDefList* Textures() const { return FTextures.get(); }
    TShaderDefList* Shaders() const { return FShaders.get(); }
    TBehaviourRefDefList* BehaviourRefs() const { return FBehaviourRefs.get(); }
    TExtensionDefList* Extensions() const { return FExtensions.get(); }
    TMaterialDefList* Materials() const { return FMaterials.get(); }

    // Textures. The first form keeps ATexDef's Material as it is.
    TTextureDef* AddTexture(std::unique_ptr<TTextureDef> ATexDef);
    TTextureDef* AddTexture(TColorChannelDef AChannel, TVantrelTextureAsset* AAsset, bool AIsAssetOwner);
    TTextureDef* GetTexture(TColorChannelDef AChannel) const;
    bool TextureChannelExists(TColorChannelDef AChannel) const { return GetTexture(AChannel) != nullptr; }
    void ClearTextures();

    // Shaders.
    TShaderDef* AddShader(
        const std::string& AId, TContextShaderKindEx AKind, std::string_view ASourceCode, TShaderLanguage ALanguage);
    TShaderDef* GetShader(std::string_view AId) const;
    TShaderDef* GetShader(TContextShaderKindEx AKind) const;
    void RemoveShader(std::string_view AId);
    void RemoveShaders(TContextShaderKindEx AKind);
    void ClearShaders();

    // Behaviour references; look-ups search from the last entry.
    TBehaviourRefDef* AddMaterialBehaviourRef(const std::string& ADisplayName, TBehaviourDef* ABehaviour);
    TBehaviourRefDef* GetMaterialBehaviourRef(std::string_view AUniqueID) const;
    TBehaviourRefDef* GetMaterialBehaviourRef(const TBehaviourDef* ABehaviour) const;
    TBehaviourRefDef* GetMaterialBehaviourRefByDisplayName(std::string_view ADisplayName) const;
    void RemoveMaterialBehaviourRef(std::string_view AId);
    void RemoveMaterialBehaviourRef(const TBehaviourDef* ABehaviour);
    void ClearMaterialBehaviourRefs();

    // Extensions; GetExtension searches from the last entry.
    TExtensionDef* AddExtension(const std::string& AId);
    TExtensionDef* GetExtension(std::string_view AId) const;
    void RemoveExtension(std::string_view AId);
    void ClearExtensions();

    // Layered materials: only for Kind mkLayered (else a plain exception). The sub-material
    // is owned by this material from then on.
    virtual TMaterialDef* AddLayeredMaterial(std::unique_ptr<TMaterialDef> AMaterial);
    virtual TMaterialDef* GetLayeredMaterial(std::string_view AId) const;
    virtual TMaterialDef* GetLayeredMaterialByIndex(Integer AIdx) const;
    virtual void ClearLayeredMaterials();

    Int64 GetSize() const override;
    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;

private:
    friend class TModelDef;
    void CheckLayered(const char* AVerb) const;

    TModelDef* FModel;                       // not owned
    TMaterialDef* FParentMaterial = nullptr; // not owned
    std::unique_ptr<TTextureDefList> FTextures;
    std::unique_ptr<TShaderDefList> FShaders;
    std::unique_ptr<TBehaviourRefDefList> FBehaviourRefs;
    std::unique_ptr<TExtensionDefList> FExtensions;
    std::unique_ptr<TMaterialDefList> FMaterials;
};

} // namespace vantrel
