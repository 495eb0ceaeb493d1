/*
 * Pairs a material, which holds the drawing state, with a component that publishes that state as
 * properties. Plain values are written into one block image and read back from it, while switches
 * act through defines in the vertex and fragment builders and so change the generated programs.
 * The component reaches the material through Material() for its forwarded properties, and the
 * material points back to the component without owning it. Bitmaps and pass inputs stay on the
 * component's side; the material keeps its own texture pool. Variants override the virtual build
 * and apply steps and hand their material class to the component's protected constructor.
 */
#pragma once
// The engine's standard surface material: its vertex and fragment programs are generated from
// two node-tree builders switched by defines, its per-draw data lives in the "ShaderData" block.
// The material source is the component that meshes hold: it owns the bitmap pool (the texture
// slots) and the named pass inputs whose output textures the material samples, and forwards
// every property to its material.

#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/classes.h"
#include "framework/math/colors.h"
#include "framework/math/math3d.h"
#include "framework/scene3d/materials.h"
#include "framework/scene3d/types3d.h"
#include "lib/context/pass_controller.h"
#include "lib/defs/material_def.h"
#include "lib/materials/material_behaviour.h"
#include "lib/materials/material_glsl.h"
#include "lib/materials/material_types.h"
#include "lib/materials/shader_data.h"

namespace fmx {
// Declarations are enough for these two, since the header uses them only through pointers and
// references; a unit that calls their members has to include their headers.
class TBitmap;
class TContext3D;
} // namespace fmx

namespace vantrel {

// The material and its source refer to each other by pointer, so both names must be known before
// either class is defined.
class TShaderProgram;
class TVantrelContext;
class TVantrelDefaultMaterial;
class TVantrelDefaultMaterialSource;

// ShadowMapping comes first and so has the value 0; it is also the value FShadowMethod starts
// with.
enum class TVantrelShadowMethod : uint8_t { ShadowMapping, VarianceShadowMapping };

// The "ShaderData" image with the defaults every default material starts from.
TVantrelShaderData CreateDefaultShaderData();

// A persistent stand-in for places that need one in place of the material.
class TVantrelDefaultMaterialRef : public fmx::TPersistent
{
public:
    // Stores the pointer as it is, with no check for null and no claim on the material's lifetime.
    explicit TVantrelDefaultMaterialRef(TVantrelDefaultMaterial* AMaterial) : Material(AMaterial) { }
    // The material owns its Ref object, so the two normally go together. Code that keeps a Ref
    // must not use it, or this pointer, after the material is gone.
    TVantrelDefaultMaterial* Material; // not owned
};

// Reports a failure of the material; the plain exception class of the platform.
class EVantrelMaterialException : public fmx::Exception
{
public:
    using fmx::Exception::Exception;
};

// Must stay defined above the source class, whose inline forwarders call its members and therefore
// need the complete type. In the other direction the inline code here only stores or returns the
// source pointer, for which the forward declaration is enough.
class TVantrelDefaultMaterial : public fmx::TCustomMaterial
{
public:
    // The source is kept as a raw pointer, so it has to outlive the material or at least not be
    // reached through Source() afterwards.
    explicit TVantrelDefaultMaterial(TVantrelDefaultMaterialSource* ASource);
    ~TVantrelDefaultMaterial() override;

    std::string ClassName() const override { return "TVantrelDefaultMaterial"; }

    // ---- owned objects
    TVantrelDefaultMaterialRef* Ref() const { return FRef.get(); }
    // This is the material's own pool, a different type from the TVantrelBitmapPool that the
    // source holds; CopyBitmapPool takes the latter as its input.
    TVantrelTexturePool* Textures() const { return FTextures.get(); }
    TVantrelMaterialBehaviourCollection* Behaviours() const { return FBehaviours.get(); }
    void SetBehaviours(const TVantrelMaterialBehaviourCollection* AValue);
    TVantrelGLSLVertexShader* VertexShaderNode() const { return FVSNode.get(); }
    TVantrelGLSLFragmentShader* FragmentShaderNode() const { return FFSNode.get(); }
    TVantrelDefaultMaterialSource* Source() const { return FSource; }
    // Gives write access to the whole image, past the setters. The source's SetDisplacement works
    // this way, so a check added to a material setter does not cover each route into the block.
    TVantrelShaderData& ShaderData() { return FShaderData; }
    const TVantrelShaderData& ShaderData() const { return FShaderData; }
    const fmx::TContextShaderSource& VertexShaderSource() const { return FVSShaderSource; }
    const fmx::TContextShaderSource& FragmentShaderSource() const { return FFSShaderSource; }
    // Tells whether a regeneration has been asked for and is still waiting; until it is done, the
    // sources returned above may not reflect the latest changes.
    bool GetUpdateShaderProgramPending() const { return FUpdateShaderProgram; }
    bool GetErrorOnBuildingShader() const { return FErrorOnBuildingShader; }
    // The names the programs are registered under: made from their generated sources, so that
    // materials of equal sources share one compiled program.
    std::string VertexProgramName() const;
    std::string FragmentProgramName() const;

    // ---- value properties (block image)
    TVantrelShadingModel GetShadingModel() const;
    void SetShadingModel(TVantrelShadingModel AValue);
    // The block image is the only store for this value. There is no second field that could drift
    // from what the shader is given.
    float GetShadingIntensity() const { return FShaderData.ShadingIntensity; }
    void SetShadingIntensity(float AValue);
    float GetBrightness() const { return FShaderData.Brightness; }
    void SetBrightness(float AValue);
    // The reference points into FShaderData, so it follows later SetEmissive calls and is valid
    // only while the material lives. Copy the colour if the old value is needed after a change.
    // The diffuse, ambient and specular getters work the same way.
    const TAlphaColorF& GetEmissive() const { return FShaderData.Material[0].Emissive; }
    // A plain store into element 0 of the Material array: no comparison, no range check and no
    // request for new programs. The colour simply waits in the image until the block is next read.
    void SetEmissive(const TAlphaColorF& AValue) { FShaderData.Material[0].Emissive = AValue; }
    const TAlphaColorF& GetDiffuse() const { return FShaderData.Material[0].Diffuse; }
    void SetDiffuse(const TAlphaColorF& AValue) { FShaderData.Material[0].Diffuse = AValue; }
    const TAlphaColorF& GetAmbient() const { return FShaderData.Material[0].Ambient; }
    void SetAmbient(const TAlphaColorF& AValue) { FShaderData.Material[0].Ambient = AValue; }
    const TAlphaColorF& GetSpecular() const { return FShaderData.Material[0].Specular; }
    void SetSpecular(const TAlphaColorF& AValue) { FShaderData.Material[0].Specular = AValue; }
    // Returned by value, unlike the four colours above, so the result does not follow a later
    // SetClippingColor.
    TAlphaColorF GetClippingColor() const;
    void SetClippingColor(const TAlphaColorF& AValue);
    float GetShininess() const { return FShaderData.Material[0].Shininess; }
    void SetShininess(float AValue);
    float GetAlphaCutoff() const;
    void SetAlphaCutoff(float AValue);
    bool GetUseAlphaCutoff() const;
    void SetUseAlphaCutoff(bool AValue);
    float GetTonemappingExposure() const { return FShaderData.Material[0].ToneMapExp; }
    void SetTonemappingExposure(float AValue);
    // The operator is a field outside the block image, while its exposure is a block value
    // (ToneMapExp). Copying FShaderData alone would therefore carry the exposure over but lose the
    // chosen operator.
    TVantrelTonemapping GetTonemapping() const { return FTonemapping; }
    void SetTonemapping(TVantrelTonemapping AValue);
    // Kept apart from the block together with FInverseNormalMapping, so the getter gives back the
    // intensity itself, whatever the inverse flag says.
    float GetNormalIntensity() const { return FNormalIntensity; }
    void SetNormalIntensity(float AValue);
    bool GetInverseNormalMapping() const { return FInverseNormalMapping; }
    // Only the flag changes here; neither FNormalIntensity nor the block image is touched. Code
    // that fills the block has to read the flag itself.
    void SetInverseNormalMapping(bool AValue) { FInverseNormalMapping = AValue; }
    // The parallax, PBR bias, reflection and refraction values are in PassData[0], whereas colours
    // and shininess are in Material[0]; a new property has to go into the part the shader reads it
    // from.
    int32_t GetParallaxLevels() const { return FShaderData.PassData[0].ParallaxLevels; }
    void SetParallaxLevels(int32_t AValue);
    float GetMetallicBias() const { return FShaderData.PassData[0].PBRMetallic; }
    void SetMetallicBias(float AValue);
    float GetRoughnessBias() const { return FShaderData.PassData[0].PBRRoughness; }
    void SetRoughnessBias(float AValue);
    float GetAOBias() const { return FShaderData.PassData[0].PBRAO; }
    void SetAOBias(float AValue);
    // ViewSize is shared: Z holds the near limit and W the far limit. Code that updates the view's
    // size should write X and Y alone, or it will wipe the limits.
    float GetNearLimit() const { return FShaderData.ViewSize.Z; }
    // Stored unchecked, as is the far limit, so keeping near below far is up to the caller.
    void SetNearLimit(float AValue) { FShaderData.ViewSize.Z = AValue; }
    float GetFarLimit() const { return FShaderData.ViewSize.W; }
    void SetFarLimit(float AValue) { FShaderData.ViewSize.W = AValue; }
    float GetReflectionPower() const { return FShaderData.PassData[0].ReflectionPower; }
    void SetReflectionPower(float AValue) { FShaderData.PassData[0].ReflectionPower = AValue; }
    float GetRefractionPower() const { return FShaderData.PassData[0].RefractionPower; }
    void SetRefractionPower(float AValue) { FShaderData.PassData[0].RefractionPower = AValue; }
    bool GetMeasureTime() const { return FMeasureTime; }
    void SetMeasureTime(bool AValue);
    // The four times share the vector TimeInfo: X is the start, Y the render time, Z the last time
    // and W the delta.
    double GetStartTime() const { return FShaderData.TimeInfo.X; }
    // Narrowed to float, so large times lose fine steps. Near 100000 neighbouring floats are
    // 0.0078125 apart, and 100000.01 reads back as 100000.0078125. Differences between close times
    // should be taken in double before they are stored.
    void SetStartTime(double AValue) { FShaderData.TimeInfo.X = static_cast<float>(AValue); }
    double GetRenderTime() const { return FShaderData.TimeInfo.Y; }
    void SetRenderTime(double AValue) { FShaderData.TimeInfo.Y = static_cast<float>(AValue); }
    double GetLastTime() const { return FShaderData.TimeInfo.Z; }
    void SetLastTime(double AValue) { FShaderData.TimeInfo.Z = static_cast<float>(AValue); }
    // Has a getter only; the delta in W can be written from outside just through the block image.
    double GetDeltaTime() const { return FShaderData.TimeInfo.W; }

    // ---- define switches
    bool GetUseLighting() const;
    // The switches from here on select parts of the generated programs, unlike the block values
    // above, so flipping one costs far more than changing a number and is a poor fit for values
    // that vary each frame.
    void SetUseLighting(bool AValue);
    bool GetUseSpecular() const;
    void SetUseSpecular(bool AValue);
    bool GetUseTexturing() const;
    void SetUseTexturing(bool AValue);
    bool GetUseTexture0() const;
    void SetUseTexture0(bool AValue);
    bool GetUseDisplacementMapping() const;
    void SetUseDisplacementMapping(bool AValue);
    bool GetUseNormalMapping() const;
    void SetUseNormalMapping(bool AValue);
    bool GetUseSpecularMapping() const;
    void SetUseSpecularMapping(bool AValue);
    bool GetUseEmissiveTexture() const;
    void SetUseEmissiveTexture(bool AValue);
    bool GetUseDepthMap() const;
    void SetUseDepthMap(bool AValue);
    bool GetUseParallaxOcclusion() const;
    void SetUseParallaxOcclusion(bool AValue);
    bool GetUsePBRAlbedoTexture() const;
    void SetUsePBRAlbedoTexture(bool AValue);
    bool GetUsePBRMetallicTexture() const;
    void SetUsePBRMetallicTexture(bool AValue);
    bool GetUsePBRRoughnessTexture() const;
    void SetUsePBRRoughnessTexture(bool AValue);
    bool GetUsePBRAOTexture() const;
    void SetUsePBRAOTexture(bool AValue);
    bool GetUsePBREmissiveTexture() const;
    void SetUsePBREmissiveTexture(bool AValue);
    bool GetUsePBRSpecularTexture() const;
    void SetUsePBRSpecularTexture(bool AValue);
    bool GetUseVertexColor() const;
    void SetUseVertexColor(bool AValue);
    bool GetUseColorClipping() const;
    void SetUseColorClipping(bool AValue);
    // Shadows, reflections, refractions, environment and depth mapping each have a field of their
    // own, so these getters answer without looking at the builders. A setter must keep the field
    // and the related define in step.
    bool GetShadows() const { return FShadows; }
    void SetShadows(bool AValue);
    TVantrelShadowMethod GetShadowMethod() const { return FShadowMethod; }
    void SetShadowMethod(TVantrelShadowMethod AValue);
    bool GetReflections() const { return FReflections; }
    void SetReflections(bool AValue);
    bool GetRefractions() const { return FRefractions; }
    void SetRefractions(bool AValue);
    bool GetEnvironment() const { return FEnvironment; }
    void SetEnvironment(bool AValue);
    bool GetDepthMapping() const { return FDepthMapping; }
    // The one virtual setter among the switches: a variant can refuse or extend depth mapping, and
    // a call through a base pointer still reaches its version.
    virtual void SetDepthMapping(bool AValue);

    // ---- operations
    // Regenerates both programs at the next draw.
    void UpdateShaderProgram();
    // The entry belongs to the pool in FTextures, so the pointer must not be kept across a change
    // of the pool. The method is const, but the entry it hands out can be modified.
    TVantrelTexturePoolEntry* FindTexturePoolEntryByName(const std::string& AName) const;
    virtual void UpdateTextureAllowance();
    virtual void CopyBitmapPool(const TVantrelBitmapPool* ABitmaps);
    virtual void UpdateVertexShader();
    virtual void UpdateFragmentShader();
    // The stage's texture variables; refills the builder's texture uniforms.
    virtual std::vector<fmx::TContextShaderVariable> DoGetTextureShaderVariables(
        fmx::TContextShaderKind AKind, int32_t& AIndex);
    // Takes the builder as an argument, so the same helper can serve the vertex and the fragment
    // stage.
    TVantrelGLSLTextureUniformNode* CreateTextureUniformNode(
        TVantrelGLSLNodeBuilder* ABuilder, const TVantrelTexturePoolEntry* AEntry, const std::string& AName);

    // The Allow flags can be read from outside but have no setters. They start as false, so a
    // texture counts as not allowed until the material's own code says otherwise.
    bool AllowTexture0() const { return FAllowTexture0; }
    bool AllowNormalMapTexture() const { return FAllowNormalMapTexture; }
    bool AllowDisplacementMapTexture() const { return FAllowDisplacementMapTexture; }
    bool AllowDepthTexture() const { return FAllowDepthTexture; }
    bool AllowReflectionTexture() const { return FAllowReflectionTexture; }
    bool AllowRefractionTexture() const { return FAllowRefractionTexture; }
    bool AllowEnvironmentTexture() const { return FAllowEnvironmentTexture; }
    bool AllowShadowMapTexture() const { return FAllowShadowMapTexture; }

    // Adds or removes a define in the builders; ABoth false touches the fragment builder alone.
    void SetDefine(const std::string& ADefine, bool AOn, bool ABoth = true);
    // ABoth has the same default as in SetDefine. Pass the same value to both calls, since a
    // define set with ABoth false was never added to the vertex builder.
    bool HasDefine(const std::string& ADefine, bool ABoth = true) const;

protected:
    void DoInitialize() override;
    // The platform's hook for applying the material before geometry is drawn. It receives the
    // general TContext3D, while the Apply steps below take a TVantrelContext, so the context has
    // to be brought to that type before they can run.
    void DoApply(fmx::TContext3D& AContext) override;
    void DoChange() override;

    // Variants add their fixed defines right after the builders are made.
    virtual void CreateVertexShaderNode();
    // Being virtual, this reaches a variant's version only once the variant is constructed; a call
    // from the base constructor would run the base version and miss the variant's defines.
    virtual void CreateFragmentShaderNode();
    virtual void BuildVertexShaderSource();
    virtual void BuildFragmentShaderSource();
    virtual void CreateTexturePool();
    virtual void ReleaseShaders();
    virtual void RegisterShaders();
    virtual void RegisterUniformBuffers(fmx::TContext3D& AContext, TShaderProgram* AProgram);

    // Sets the reflection or refraction flag and its define.
    void SetReflectionOrRefraction(bool& AFlag, const char* ADefine, bool AValue);

    // Each Apply step is a separate virtual, so a variant can replace one, such as fog or lights,
    // and keep the rest. An override that does not call the inherited version drops that step's
    // state for the draw.
    virtual void ApplyBehaviours(TVantrelContext& AContext);
    virtual void UpdateTimeInfo();
    virtual void ApplyContextUniforms(TVantrelContext& AContext);
    // The opacity comes in as an argument because it belongs to the draw and has no field in this
    // class.
    virtual void ApplyTexturePool(TVantrelContext& AContext, float AOpacity);
    virtual void ApplyInputs(TVantrelContext& AContext);
    virtual void ApplyShadowMaps(TVantrelContext& AContext);
    virtual void ApplyReflection(TVantrelContext& AContext);
    virtual void ApplyRefraction(TVantrelContext& AContext);
    virtual void ApplyDepthMap(TVantrelContext& AContext);
    virtual void ApplyEnvironment(TVantrelContext& AContext);
    virtual void ApplyLights(TVantrelContext& AContext);
    virtual void ApplyFog(TVantrelContext& AContext);

    void EnsureTexturing();
    // "default-", or with behaviours a prefix of this material's own (their blocks live at
    // their own addresses, so their programs are not shared).
    std::string ProgramPrefix() const;
    double TimeStamp() const;
    // Serves both stages; the arguments choose which. The builder, kind, index and source must
    // belong together: FVSNode goes with FVSVarIndex and FVSShaderSource, FFSNode with the FFS
    // pair. The index and the source are references and are meant to be changed by the call.
    void BuildStageSource(TVantrelGLSLNodeBuilder* ABuilder, fmx::TContextShaderKind AKind, int32_t& AVarIndex,
        fmx::TContextShaderSource& ASource);

    // The unique_ptr members make the material non-copyable. That also protects this object, whose
    // back-pointer would name the wrong material if it were carried over to a copy.
    std::unique_ptr<TVantrelDefaultMaterialRef> FRef;
    TVantrelDefaultMaterialSource* FSource = nullptr; // not owned
    // Held by value, so its address stays the same for the life of the material; the colour
    // references and ShaderData() depend on that.
    TVantrelShaderData FShaderData;
    bool FUseRefractionDepth = false;
    float FNormalIntensity = 1.0f;
    bool FInverseNormalMapping = false;
    std::unique_ptr<TVantrelGLSLVertexShader> FVSNode;
    std::unique_ptr<TVantrelGLSLFragmentShader> FFSNode;
    fmx::TContextShaderSource FVSShaderSource;
    fmx::TContextShaderSource FFSShaderSource;
    // One running index for each stage, passed by reference to the code that makes shader
    // variables so that numbering can go on across calls. A stage built anew must not continue
    // from the other stage's count.
    int32_t FVSVarIndex = 0;
    int32_t FFSVarIndex = 0;
    // Separate from the pending flag below: one records that building failed, the other that
    // building is wanted, so both can be read independently.
    bool FErrorOnBuildingShader = false;
    bool FUpdateShaderProgram = false;
    bool FAllowTexture0 = false;
    bool FAllowNormalMapTexture = false;
    bool FAllowDisplacementMapTexture = false;
    bool FAllowDepthTexture = false;
    bool FAllowReflectionTexture = false;
    bool FAllowRefractionTexture = false;
    bool FAllowEnvironmentTexture = false;
    bool FAllowShadowMapTexture = false;
    // The steady clock never runs backwards and ignores changes of the system time, so a later
    // reading minus an earlier one cannot be negative. Its epoch is arbitrary, so only differences
    // have a meaning.
    std::chrono::steady_clock::time_point FStopWatch;
    bool FMeasureTime = false;
    std::unique_ptr<TVantrelTexturePool> FTextures;
    // Members are destroyed in reverse order of declaration, so unless the destructor resets them
    // earlier, the behaviours go before the texture pool, and both go before the builders and
    // FRef. Moving this line changes that order.
    std::unique_ptr<TVantrelMaterialBehaviourCollection> FBehaviours;
    bool FShadows = false;
    TVantrelShadowMethod FShadowMethod = TVantrelShadowMethod::ShadowMapping;
    TVantrelTonemapping FTonemapping = TVantrelTonemapping::tmNone;
    bool FReflections = false;
    bool FRefractions = false;
    bool FDepthMapping = false;
    bool FEnvironment = false;
    // Serial number of the material object: program names never repeat for a later object
    // at the same address.
    uint64_t FSerial = 0;
};

// Material() is not const, so the forwarding getters below cannot be const either; a const
// reference to a source gives access to inputs and bitmaps but not to these properties.
class TVantrelDefaultMaterialSource : public fmx::TMaterialSource
{
    FMX_CLASS_INFO(TVantrelDefaultMaterialSource, fmx::TMaterialSource, "Vantrel.Material")
public:
    // Makes the material of a source; the variant sources give their own material class.
    using TMaterialFactory = std::function<std::unique_ptr<TVantrelDefaultMaterial>(TVantrelDefaultMaterialSource*)>;

    explicit TVantrelDefaultMaterialSource(fmx::TComponent* AOwner = nullptr);
    ~TVantrelDefaultMaterialSource() override;

    // The material, made on first access (each variant source makes its own class).
    TVantrelDefaultMaterial* Material();

    // ---- forwarded properties
    TVantrelShadingModel GetShadingModel() { return Material()->GetShadingModel(); }
    // The forwarders keep no copy of the value, so a change made directly on the material is seen
    // here at once.
    void SetShadingModel(TVantrelShadingModel AValue) { Material()->SetShadingModel(AValue); }
    float GetShadingIntensity() { return Material()->GetShadingIntensity(); }
    void SetShadingIntensity(float AValue) { Material()->SetShadingIntensity(AValue); }
    float GetBrightness() { return Material()->GetBrightness(); }
    void SetBrightness(float AValue) { Material()->SetBrightness(AValue); }
    bool GetMeasureTime() { return Material()->GetMeasureTime(); }
    void SetMeasureTime(bool AValue) { Material()->SetMeasureTime(AValue); }
    // Color is another name for Diffuse, with no storage of its own: setting either one changes
    // both.
    fmx::TAlphaColor GetColor() { return GetDiffuse(); }
    void SetColor(fmx::TAlphaColor AValue) { SetDiffuse(AValue); }
    // TAlphaColor has 8 bits per channel, so the float colour is rounded on the way out. A channel
    // of 0.5 has no exact match: 127/255 is about 0.498 and 128/255 about 0.502. Reading a colour
    // and writing it back through this pair can therefore shift it slightly.
    fmx::TAlphaColor GetDiffuse() { return Material()->GetDiffuse().ToAlphaColor(); }
    void SetDiffuse(fmx::TAlphaColor AValue) { Material()->SetDiffuse(TAlphaColorF::Create(AValue)); }
    fmx::TAlphaColor GetEmissive() { return Material()->GetEmissive().ToAlphaColor(); }
    void SetEmissive(fmx::TAlphaColor AValue) { Material()->SetEmissive(TAlphaColorF::Create(AValue)); }
    fmx::TAlphaColor GetAmbient() { return Material()->GetAmbient().ToAlphaColor(); }
    void SetAmbient(fmx::TAlphaColor AValue) { Material()->SetAmbient(TAlphaColorF::Create(AValue)); }
    fmx::TAlphaColor GetSpecular() { return Material()->GetSpecular().ToAlphaColor(); }
    void SetSpecular(fmx::TAlphaColor AValue) { Material()->SetSpecular(TAlphaColorF::Create(AValue)); }
    fmx::TAlphaColor GetClippingColor() { return Material()->GetClippingColor().ToAlphaColor(); }
    void SetClippingColor(fmx::TAlphaColor AValue) { Material()->SetClippingColor(TAlphaColorF::Create(AValue)); }
    // The F versions pass float colours through without the 8-bit step. They return copies, unlike
    // the material's own getters, so the result stays as it was when the material changes.
    TAlphaColorF GetDiffuseF() { return Material()->GetDiffuse(); }
    void SetDiffuseF(const TAlphaColorF& AValue) { Material()->SetDiffuse(AValue); }
    TAlphaColorF GetEmissiveF() { return Material()->GetEmissive(); }
    void SetEmissiveF(const TAlphaColorF& AValue) { Material()->SetEmissive(AValue); }
    TAlphaColorF GetAmbientF() { return Material()->GetAmbient(); }
    void SetAmbientF(const TAlphaColorF& AValue) { Material()->SetAmbient(AValue); }
    TAlphaColorF GetSpecularF() { return Material()->GetSpecular(); }
    void SetSpecularF(const TAlphaColorF& AValue) { Material()->SetSpecular(AValue); }
    TAlphaColorF GetClippingColorF() { return Material()->GetClippingColor(); }
    void SetClippingColorF(const TAlphaColorF& AValue) { Material()->SetClippingColor(AValue); }
    float GetShininess() { return Material()->GetShininess(); }
    void SetShininess(float AValue) { Material()->SetShininess(AValue); }
    float GetNormalIntensity() { return Material()->GetNormalIntensity(); }
    void SetNormalIntensity(float AValue) { Material()->SetNormalIntensity(AValue); }
    bool GetInverseNormalMapping() { return Material()->GetInverseNormalMapping(); }
    void SetInverseNormalMapping(bool AValue) { Material()->SetInverseNormalMapping(AValue); }
    int32_t GetParallaxLevels() { return Material()->GetParallaxLevels(); }
    void SetParallaxLevels(int32_t AValue) { Material()->SetParallaxLevels(AValue); }
    float GetMetallicBias() { return Material()->GetMetallicBias(); }
    void SetMetallicBias(float AValue) { Material()->SetMetallicBias(AValue); }
    float GetRoughnessBias() { return Material()->GetRoughnessBias(); }
    void SetRoughnessBias(float AValue) { Material()->SetRoughnessBias(AValue); }
    float GetAOBias() { return Material()->GetAOBias(); }
    void SetAOBias(float AValue) { Material()->SetAOBias(AValue); }
    float GetNearLimit() { return Material()->GetNearLimit(); }
    void SetNearLimit(float AValue) { Material()->SetNearLimit(AValue); }
    float GetFarLimit() { return Material()->GetFarLimit(); }
    void SetFarLimit(float AValue) { Material()->SetFarLimit(AValue); }
    float GetReflectionPower() { return Material()->GetReflectionPower(); }
    void SetReflectionPower(float AValue) { Material()->SetReflectionPower(AValue); }
    float GetRefractionPower() { return Material()->GetRefractionPower(); }
    void SetRefractionPower(float AValue) { Material()->SetRefractionPower(AValue); }
    float GetAlphaCutoff() { return Material()->GetAlphaCutoff(); }
    void SetAlphaCutoff(float AValue) { Material()->SetAlphaCutoff(AValue); }
    bool GetUseAlphaCutoff() { return Material()->GetUseAlphaCutoff(); }
    void SetUseAlphaCutoff(bool AValue) { Material()->SetUseAlphaCutoff(AValue); }
    TVantrelTonemapping GetTonemapping() { return Material()->GetTonemapping(); }
    void SetTonemapping(TVantrelTonemapping AValue) { Material()->SetTonemapping(AValue); }
    float GetTonemappingExposure() { return Material()->GetTonemappingExposure(); }
    void SetTonemappingExposure(float AValue) { Material()->SetTonemappingExposure(AValue); }
    // The material has no Displacement property of its own, so this pair works straight on
    // Material[0] in the block image.
    fmx::TVector3D GetDisplacement() { return Material()->ShaderData().Material[0].Displacement; }
    void SetDisplacement(const fmx::TVector3D& AValue) { Material()->ShaderData().Material[0].Displacement = AValue; }
    // x, y, z and w of Displacement (an index above 3 addresses w), for the sources that publish
    // them one by one.
    float GetDisplacementComponent(int AIndex);
    // Writes one component, so the other three keep their values. Since indexes above 3 fall on w,
    // 3 and 7 change the same number.
    void SetDisplacementComponent(int AIndex, float AValue);

    bool GetUseLighting() { return Material()->GetUseLighting(); }
    void SetUseLighting(bool AValue) { Material()->SetUseLighting(AValue); }
    bool GetUseSpecular() { return Material()->GetUseSpecular(); }
    void SetUseSpecular(bool AValue) { Material()->SetUseSpecular(AValue); }
    bool GetUseTexturing() { return Material()->GetUseTexturing(); }
    void SetUseTexturing(bool AValue) { Material()->SetUseTexturing(AValue); }
    bool GetUseTexture0() { return Material()->GetUseTexture0(); }
    // Has a body of its own in place of the one-line forward used by its neighbours. Calling the
    // material's setter directly goes past it.
    void SetUseTexture0(bool AValue);
    bool GetUseDisplacementMapping() { return Material()->GetUseDisplacementMapping(); }
    void SetUseDisplacementMapping(bool AValue) { Material()->SetUseDisplacementMapping(AValue); }
    bool GetUseNormalMapping() { return Material()->GetUseNormalMapping(); }
    void SetUseNormalMapping(bool AValue) { Material()->SetUseNormalMapping(AValue); }
    bool GetUseSpecularMapping() { return Material()->GetUseSpecularMapping(); }
    void SetUseSpecularMapping(bool AValue) { Material()->SetUseSpecularMapping(AValue); }
    bool GetUseEmissiveTexture() { return Material()->GetUseEmissiveTexture(); }
    void SetUseEmissiveTexture(bool AValue) { Material()->SetUseEmissiveTexture(AValue); }
    bool GetUseDepthMap() { return Material()->GetUseDepthMap(); }
    void SetUseDepthMap(bool AValue) { Material()->SetUseDepthMap(AValue); }
    bool GetUseParallaxOcclusion() { return Material()->GetUseParallaxOcclusion(); }
    void SetUseParallaxOcclusion(bool AValue) { Material()->SetUseParallaxOcclusion(AValue); }
    bool GetUsePBRAlbedoTexture() { return Material()->GetUsePBRAlbedoTexture(); }
    void SetUsePBRAlbedoTexture(bool AValue) { Material()->SetUsePBRAlbedoTexture(AValue); }
    bool GetUsePBRMetallicTexture() { return Material()->GetUsePBRMetallicTexture(); }
    void SetUsePBRMetallicTexture(bool AValue) { Material()->SetUsePBRMetallicTexture(AValue); }
    bool GetUsePBRRoughnessTexture() { return Material()->GetUsePBRRoughnessTexture(); }
    void SetUsePBRRoughnessTexture(bool AValue) { Material()->SetUsePBRRoughnessTexture(AValue); }
    bool GetUsePBRAOTexture() { return Material()->GetUsePBRAOTexture(); }
    void SetUsePBRAOTexture(bool AValue) { Material()->SetUsePBRAOTexture(AValue); }
    bool GetUsePBREmissiveTexture() { return Material()->GetUsePBREmissiveTexture(); }
    void SetUsePBREmissiveTexture(bool AValue) { Material()->SetUsePBREmissiveTexture(AValue); }
    bool GetUsePBRSpecularTexture() { return Material()->GetUsePBRSpecularTexture(); }
    void SetUsePBRSpecularTexture(bool AValue) { Material()->SetUsePBRSpecularTexture(AValue); }
    bool GetUseVertexColor() { return Material()->GetUseVertexColor(); }
    void SetUseVertexColor(bool AValue) { Material()->SetUseVertexColor(AValue); }
    bool GetUseColorClipping() { return Material()->GetUseColorClipping(); }
    void SetUseColorClipping(bool AValue) { Material()->SetUseColorClipping(AValue); }
    bool GetShadows() { return Material()->GetShadows(); }
    // Like SetUseTexture0, not a plain forward, and the same holds for SetShadowMethod. Use these
    // on the source, not the material's setters, so that the source's part is carried out too.
    void SetShadows(bool AValue);
    TVantrelShadowMethod GetShadowMethod() { return Material()->GetShadowMethod(); }
    void SetShadowMethod(TVantrelShadowMethod AValue);
    bool GetReflections() { return Material()->GetReflections(); }
    void SetReflections(bool AValue) { Material()->SetReflections(AValue); }
    bool GetRefractions() { return Material()->GetRefractions(); }
    void SetRefractions(bool AValue) { Material()->SetRefractions(AValue); }
    bool GetEnvironment() { return Material()->GetEnvironment(); }
    void SetEnvironment(bool AValue) { Material()->SetEnvironment(AValue); }

    // ---- pass inputs (not owned), kept in Inputs under fixed keys
    const std::map<std::string, IVantrelRenderPassController*>& Inputs() const { return FInputs; }
    // Const, so a lookup cannot add a missing key to the map as operator[] would.
    IVantrelRenderPassController* GetInput(const std::string& AKey) const;
    // Keys are compared exactly, including case, so a misspelt key makes a separate input. The map
    // holds raw pointers: a pass has to be taken out before it is destroyed.
    void SetInput(const std::string& AKey, IVantrelRenderPassController* APass);
    IVantrelRenderPassController* GetDepthPass() const { return GetInput("DepthTexture"); }
    // Declared without the inline SetInput call that the reflection, refraction and environment
    // setters consist of, so use this instead of SetInput with the "DepthTexture" key.
    void SetDepthPass(IVantrelRenderPassController* APass);
    IVantrelRenderPassController* GetReflectionPass() const { return GetInput("ReflectionTexture"); }
    void SetReflectionPass(IVantrelRenderPassController* APass) { SetInput("ReflectionTexture", APass); }
    IVantrelRenderPassController* GetRefractionPass() const { return GetInput("RefractionTexture"); }
    void SetRefractionPass(IVantrelRenderPassController* APass) { SetInput("RefractionTexture", APass); }
    IVantrelRenderPassController* GetEnvironmentPass() const { return GetInput("EnvironmentTexture"); }
    void SetEnvironmentPass(IVantrelRenderPassController* APass) { SetInput("EnvironmentTexture", APass); }
    IVantrelRenderPassController* GetShadowMapPass(int AIndex) const;
    void SetShadowMapPass(int AIndex, IVantrelRenderPassController* APass);
    IVantrelRenderPassController* GetMainShadowMapPass() const { return GetShadowMapPass(0); }
    // The main pass is just slot 0, not an extra input: setting one replaces the other.
    void SetMainShadowMapPass(IVantrelRenderPassController* APass) { SetShadowMapPass(0, APass); }

    // ---- bitmaps
    TVantrelBitmapPool* Bitmaps() const { return FBitmaps.get(); }
    void SetBitmaps(const TVantrelBitmapPool* AValue);
    // The name must match the pool entry exactly. "Texture0", "NormalMapTexture" and
    // "DisplacementMapTexture" are also elements 0, 4 and 10 of ChannelTextureNames, so a renamed
    // entry has to be changed in both places.
    TVantrelTextureBitmap* GetTexture() { return BitmapOrFail("Texture0"); }
    // Takes a platform bitmap, while the getter returns the pool's own bitmap type, so the pointer
    // read back is not the one passed in.
    void SetTexture(const fmx::TBitmap* AValue);
    TVantrelTextureBitmap* GetNormalMap() { return BitmapOrFail("NormalMapTexture"); }
    void SetNormalMap(const fmx::TBitmap* AValue);
    TVantrelTextureBitmap* GetDisplacementMap() { return BitmapOrFail("DisplacementMapTexture"); }
    void SetDisplacementMap(const fmx::TBitmap* AValue);
    fmx::TPointF GetTextureTiling(int AIndex) const;
    void SetTextureTiling(int AIndex, const fmx::TPointF& AValue);

    // Lines of the user vertex-shader and surface-shader functions; a write regenerates.
    std::vector<std::string> GetVertexShader();
    // Takes the complete list of lines, so to change one line read the list, edit it and write it
    // back. Make several edits in one write, as each write asks for new programs.
    void SetVertexShader(const std::vector<std::string>& ALines);
    std::vector<std::string> GetSurfaceShader();
    void SetSurfaceShader(const std::vector<std::string>& ALines);

    TVantrelMaterialBehaviourCollection* GetBehaviours();
    void SetBehaviours(const TVantrelMaterialBehaviourCollection* AValue);

    // ---- operations
    virtual void DoContextReset() { RebuildTexturePool(); }
    // Virtual for the variants, but a call made while this class's constructor runs still gets
    // this class's version, since the variant part does not exist yet.
    virtual void CreateBitmapPool();
    virtual void RegisterDefaultBitmaps();
    virtual void RefreshDefaultBitmaps();
    // The internal format describes storage in the texture, the format and data type describe the
    // pixels handed in, and as in OpenGL the three must fit together. Two neighbouring parameters
    // share a type and three more are bools in a row, so the compiler will not notice swapped
    // arguments.
    virtual TVantrelBitmapPoolEntry* AddBitmap(const std::string& AName, TPixelFormatEx AInternalFormat,
        TPixelFormatEx AFormat, TVantrelTextureDataType ADataType, bool AIsDynamic, bool AIgnoreInArray,
        bool AProtectFormatSettings, fmx::TContextShaderKind AShaderKind, TVantrelTextureKind ATextureKind);
    // Also what a context reset runs, through DoContextReset. An override must therefore cope with
    // being called again at any time after setup, not just once.
    virtual void RebuildTexturePool();
    // Returns a raw pointer whose lifetime follows the platform's component rule: AOwner frees it,
    // and with a null owner that is left to the caller.
    static TVantrelDefaultMaterialSource* CreateFromDefinition(fmx::TComponent* AOwner, TCustomDef* ADef);
    virtual void LoadFromDefinition(TCustomDef* ADef);
    virtual void StoreToDefinition(TCustomDef* ADef);
    virtual bool MaterialBehaviourAttached(TVantrelMaterialBehaviour* ABehaviour);
    virtual int IndexOfMaterialBehaviour(TVantrelMaterialBehaviour* ABehaviour);
    // Behaviours affect the program names: with the first one attached, the material gets a prefix
    // of its own and no longer shares compiled programs with materials of equal source.
    virtual void AttachMaterialBehaviour(TVantrelMaterialBehaviour* ABehaviour);
    virtual void DetachMaterialBehaviour(TVantrelMaterialBehaviour* ABehaviour);
    virtual void ClearMaterialsBehaviours();

    fmx::TComponent* FindModel() const;
    TVantrelTextureBitmap* FindBitmapByName(const std::string& AName) const;
    TVantrelBitmapPoolEntry* FindBitmapEntryByName(const std::string& AName) const;
    // Pointers obtained earlier for this name, from FindBitmapByName or FindBitmapEntryByName,
    // should be dropped before the call.
    void RemoveBitmap(const std::string& AName);
    // A public, non-virtual name for RefreshDefaultBitmaps; variants override that one, and this
    // call follows.
    void UpdateDefaultBitmaps() { RefreshDefaultBitmaps(); }
    // Uploads the images of the plain (not dynamic) bitmaps that changed since the last upload
    // into their textures; needs the GL context, so the material calls it while drawing.
    void UploadBitmaps();

    // The platform calls this once a streamed component has received all its properties, so work
    // that depends on several of them together can wait until here.
    void Loaded() override;

    // The definition the source was made from (not owned).
    TCustomDef* TagObject = nullptr;

protected:
    // The material is made in the constructor, where a virtual call would not reach the
    // variant: variants hand their material class to this constructor instead.
    TVantrelDefaultMaterialSource(fmx::TComponent* AOwner, TMaterialFactory AFactory);
    // The result is handed over with its ownership, as the unique_ptr shows.
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
    // The platform reports here, with opRemove, that a component is about to go. The raw pointers
    // in FInputs give no sign of that themselves, so this is where a vanishing pass can be
    // dropped.
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation) override;
    TVantrelTextureBitmap* BitmapOrFail(const std::string& AName);
    // How many of the eight shadow-map slots the shading samples when shadows are on.
    virtual int ShadowMapSlotCount() const { return 8; }
    // True while the component sits in a form designer, as opposed to a running program.
    bool Designing() const { return HasState(fmx::csDesigning); }

    // Has to be filled before the material is made: invoking an empty std::function throws
    // std::bad_function_call.
    TMaterialFactory FFactory;
    std::unique_ptr<TVantrelBitmapPool> FBitmaps;
    // An ordered map, so walking the inputs goes by key in alphabetical order, not in the order
    // they were set.
    std::map<std::string, IVantrelRenderPassController*> FInputs; // the passes are not owned
    int32_t FContextResetOvrId = -1;
    bool FDestroying = false;
    // Starts as true, so a new source counts as having images to upload even before one is
    // changed.
    bool FBitmapsDirty = true;
};

// The bitmap-pool entry name of each texture channel, by TColorChannelDef.
inline constexpr const char* ChannelTextureNames[18] = {"Texture0", "AmbientTexture", "EmissiveTexture",
    "SpecularMapTexture", "NormalMapTexture", "OpacityTexture", "ReflectionTexture", "RefractionTexture",
    "EnvironmentTexture", "LightMap", "DisplacementMapTexture", "MetalnessTexture", "RoughnessTexture",
    "AmbientOcclusionTexture", "HeightMap", "POMTexture", "DepthTexture", "UserTexture"};

// Sends the platform's context-reset message (default material sources rebuild their texture
// pools, sky box sources hand their cube map out again).
void BroadcastContextReset();

} // namespace vantrel
