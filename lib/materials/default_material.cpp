/*
 * Turns a set of defines, a texture pool and a block of shading values into a vertex and a
 * fragment program, and feeds that program on each draw. Setters change either the block, which
 * the next draw sends, or the defines of the two node builders, from which DoChange generates the
 * sources again and raises FUpdateShaderProgram. DoApply sees that flag, registers the shaders,
 * then lets a row of Apply steps fill the block and bind textures before the block is pushed.
 * Shaders and linked programs are counted, because materials of equal sources share them.
 */
#include "lib/materials/default_material.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <cstdio>
#include <set>
#include <string_view>

#include "framework/core/log.h"
#include "framework/graphics/bitmap.h"
#include "framework/scene3d/context3d.h"
#include "framework/scene3d/shaders.h"
#include "lib/context/context.h"
#include "lib/context/pass_controller.h"
#include "lib/context/shader.h"
#include "lib/materials/material_glsl_nodes.h"
#include "lib/utils/math.h"

namespace vantrel {

namespace {

using fmx::TContextShaderKind;

// The upper bound is applied last, so with ALow above AHigh the result is AHigh. ClampTo(12, 0,
// 10) gives 10 and ClampTo(-1, 0, 10) gives 0.
float ClampTo(float AValue, float ALow, float AHigh) { return std::min(std::max(AValue, ALow), AHigh); }

// A function-local static is ready at its first use, whatever order other static objects are built
// in. It is atomic so that materials created on different threads still get different serials.
std::atomic<uint64_t>& MaterialSerial()
{
    static std::atomic<uint64_t> serial{0};
    return serial;
}

// Collects the compile reports of the context while a material sets its programs, so that a
// failure that surfaces only at link time still carries the compiler's log.
struct TCompileReportCapture {
    // Both old values are saved in the initializer list, before the body overwrites the two
    // statics, because the destructor has to put them back.
    TCompileReportCapture() : FPrevious(ContextErrorCallback), FOuter(Current)
    {
        Current = this;
        ContextErrorCallback = &Report;
    }
    ~TCompileReportCapture()
    {
        ContextErrorCallback = FPrevious;
        Current = FOuter;
    }
    // A copy would restore the callback a second time on its destruction, while Current would
    // still point at the first object.
    TCompileReportCapture(const TCompileReportCapture&) = delete;
    TCompileReportCapture& operator=(const TCompileReportCapture&) = delete;

    static void Report(const void* AContext, int32_t AKind, const std::string& AMessage)
    {
        if (Current) {
            if (AKind == 1) Current->Text += AMessage + "\r\n";
            if (Current->FPrevious) Current->FPrevious(AContext, AKind, AMessage);
        }
    }

    // Holds only messages of kind 1, each ended by a line break. DoApply adds it to an exception
    // that does not already contain it.
    std::string Text;

private:
    TContextErrorCallback FPrevious;
    TCompileReportCapture* FOuter;
    static thread_local TCompileReportCapture* Current;
};
thread_local TCompileReportCapture* TCompileReportCapture::Current = nullptr;

} // namespace

TVantrelShaderData CreateDefaultShaderData()
{
    // Value initialization gives the fields not set below a defined start, which matters because
    // the whole struct is later handed to the program by address and size.
    TVantrelShaderData d{};
    // Model 2 becomes the define BLINNPHONG in BuildStageSource.
    d.ShadingModel = 2;
    d.ShadingIntensity = 1.0f;
    d.Brightness = 1.0f;
    // The four parts are width, height, near plane and far plane; ApplyContextUniforms replaces
    // them with those of the context.
    d.ViewSize = {0, 0, 1.0f, 1000.0f};
    d.ClippingPlane = {0, 0, 0, 0};
    d.Material[0] = CreateDefaultShaderMaterial();
    // The fog values last until ApplyFog copies the settings of the context.
    d.FogMode = 3;
    d.FogDensity = 0.001f;
    d.FogStart = 100.0f;
    d.FogEnd = 500.0f;
    d.FogColor = TAlphaColorF(0, 0, 0, 1);
    return d;
}

// ---------------------------------------------------------------- material: life

TVantrelDefaultMaterial::TVantrelDefaultMaterial(TVantrelDefaultMaterialSource* ASource)
    : FSource(ASource), FShaderData(CreateDefaultShaderData()), FSerial(++MaterialSerial())
{
    // The builders and the programs come with Initialize, once the object is complete, so
    // that the variants' overrides take part.
    FRef = std::make_unique<TVantrelDefaultMaterialRef>(this);
    // A steady clock does not run backwards, so the time that UpdateTimeInfo measures from here
    // cannot turn negative when the system time is changed.
    FStopWatch = std::chrono::steady_clock::now();
    const float t = static_cast<float>(TimeStamp());
    FShaderData.TimeInfo = {t, t, t, 0};
    // This member keeps the strength without its direction. ApplyContextUniforms writes it to the
    // pass data on each draw, negated when FInverseNormalMapping is set.
    FNormalIntensity = 1.0f;
    FInverseNormalMapping = false;
    auto& pass = FShaderData.PassData[0];
    pass.NormalIntensity = 1.0f;
    pass.ParallaxLevels = 16;
    pass.PBRMetallic = 0.25f;
    pass.PBRRoughness = 0.75f;
    pass.PBRAO = 1.0f;
    // RegisterUniformBuffers and ApplyBehaviours rely on the collection being there, so it has to
    // exist from construction on.
    if (!FBehaviours) FBehaviours = std::make_unique<TVantrelMaterialBehaviourCollection>(this);
}

TVantrelDefaultMaterial::~TVantrelDefaultMaterial()
{
    // No registration outlives the material: the linked program (with the blocks registered
    // at our addresses) and both shader names go with it.
    try {
        // An exception leaving a destructor would end the process, so it is dropped here and the
        // members are still torn down.
        ReleaseShaders();
    } catch (...) { }
    FVertexShader = FPixelShader = nullptr;
    FBehaviours.reset();
    FTextures.reset();
    FVSNode.reset();
    FFSNode.reset();
    FRef.reset();
}

double TVantrelDefaultMaterial::TimeStamp() const
{
    // The platform's stamp counts 100 ns ticks; divided by 10,000,000 it is in seconds.
    using namespace std::chrono;
    // The epoch of a steady clock is unspecified, so only the difference of two stamps has a
    // meaning, not a stamp as a time of day.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// Uses of each linked program (one per pair of shared shaders): the last user releases it.
std::map<std::pair<const void*, const void*>, int32_t>& ProgramUses()
{
    // The keys are shader addresses, compared but never followed. RegisterShaders adds one to a
    // pair and ReleaseShaders takes one away, erasing the pair at zero so that later shaders at
    // the same addresses start a fresh count.
    static std::map<std::pair<const void*, const void*>, int32_t> uses;
    return uses;
}

} // namespace

std::string TVantrelDefaultMaterial::ProgramPrefix() const
{
    // Behaviours register blocks of their own at their own addresses: a material with any keeps
    // programs of its own.
    if (!FBehaviours || FBehaviours->Count() == 0) return "default-";
    // Sixteen hex digits and the terminator fill the buffer exactly: serial 26 gives
    // default-000000000000001A- as the prefix.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(FSerial));
    return std::string("default-") + hex + "-";
}

// While the registered shader is current, its own name is returned. With a rebuild pending, the
// name is worked out from the new source, so it can be asked for before RegisterShaders has run.
std::string TVantrelDefaultMaterial::VertexProgramName() const
{
    if (FVertexShader && !FUpdateShaderProgram) return FVertexShader->GetName();
    return fmx::TShaderManager::SharedShaderName(
        ProgramPrefix(), ".fvs", TContextShaderKind::VertexShader, {FVSShaderSource});
}

std::string TVantrelDefaultMaterial::FragmentProgramName() const
{
    if (FPixelShader && !FUpdateShaderProgram) return FPixelShader->GetName();
    return fmx::TShaderManager::SharedShaderName(
        ProgramPrefix(), ".fps", TContextShaderKind::PixelShader, {FFSShaderSource});
}

// The order matters: DoGetTextureShaderVariables reads the pool and the two Update methods call
// the behaviours, so both must exist before a stage is generated. A stage needs only its own
// builder, which is why the vertex source can be made before the fragment builder exists.
void TVantrelDefaultMaterial::DoInitialize()
{
    CreateTexturePool();
    if (!FBehaviours) FBehaviours = std::make_unique<TVantrelMaterialBehaviourCollection>(this);
    CreateVertexShaderNode();
    UpdateVertexShader();
    CreateFragmentShaderNode();
    UpdateFragmentShader();
}

// An existing pool is emptied rather than replaced, so a pointer to the pool itself outlives
// another initialization.
void TVantrelDefaultMaterial::CreateTexturePool()
{
    if (!FTextures) FTextures = std::make_unique<TVantrelTexturePool>(nullptr);
    FTextures->Clear();
}

// A new builder takes the place of the old one together with the defines set on it, and the flag
// makes the next DoApply register again.
void TVantrelDefaultMaterial::CreateVertexShaderNode()
{
    FUpdateShaderProgram = true;
    FVSNode = std::make_unique<TVantrelGLSLVertexShader>(this);
}

void TVantrelDefaultMaterial::CreateFragmentShaderNode()
{
    FUpdateShaderProgram = true;
    FFSNode = std::make_unique<TVantrelGLSLFragmentShader>(this);
}

// Assigns into the material's own collection and takes no ownership of AValue. Null is ignored and
// keeps the present behaviours.
void TVantrelDefaultMaterial::SetBehaviours(const TVantrelMaterialBehaviourCollection* AValue)
{
    if (FBehaviours && AValue) FBehaviours->Assign(AValue);
}

// ---------------------------------------------------------------- defines

void TVantrelDefaultMaterial::SetDefine(const std::string& ADefine, bool AOn, bool ABoth)
{
    // A switch may be set before the first draw, so the builders are made here if need be. Only
    // the builders change in this method; the sources follow when the Update methods run.
    Initialize();
    // The casts give the list one element type. With ABoth false the second pointer is null and is
    // skipped, which leaves the vertex builder as it is.
    for (TVantrelNodeBuilder* b : {static_cast<TVantrelNodeBuilder*>(FFSNode.get()),
             ABoth ? static_cast<TVantrelNodeBuilder*>(FVSNode.get()) : nullptr}) {
        if (!b) continue;
        if (AOn)
            b->AddDefine(ADefine);
        else
            b->RemoveDefine(ADefine);
    }
}

// With ABoth, a define present in just one builder counts as absent. Unlike SetDefine this does
// not initialize, so a material without builders answers false.
bool TVantrelDefaultMaterial::HasDefine(const std::string& ADefine, bool ABoth) const
{
    if (!FFSNode || !FFSNode->Defined(ADefine)) return false;
    return !ABoth || (FVSNode && FVSNode->Defined(ADefine));
}

// Sends no notification: the caller goes on to set its own define and then notifies once for both.
void TVantrelDefaultMaterial::EnsureTexturing()
{
    if (!HasDefine("USE_TEXTURE")) SetDefine("USE_TEXTURE", true);
}

// ---------------------------------------------------------------- value properties

TVantrelShadingModel TVantrelDefaultMaterial::GetShadingModel() const
{
    // Only the low byte carries the model; BuildStageSource masks it the same way when it picks
    // the define.
    return static_cast<TVantrelShadingModel>(FShaderData.ShadingModel & 0xFF);
}

void TVantrelDefaultMaterial::SetShadingModel(TVantrelShadingModel AValue)
{
    // The model also selects a define, so storing the value is not enough and the sources have to
    // be generated again.
    FShaderData.ShadingModel = static_cast<int32_t>(AValue);
    NotifyChanged();
}

// The value lives in the block alone and goes out with the next draw, so no source has to be
// generated and no notification is sent.
void TVantrelDefaultMaterial::SetShadingIntensity(float AValue)
{
    FShaderData.ShadingIntensity = ClampTo(AValue, 0, 10);
}
void TVantrelDefaultMaterial::SetBrightness(float AValue) { FShaderData.Brightness = ClampTo(AValue, 0, 10); }

TAlphaColorF TVantrelDefaultMaterial::GetClippingColor() const { return FShaderData.Material[0].Clipping; }
void TVantrelDefaultMaterial::SetClippingColor(const TAlphaColorF& AValue)
{
    FShaderData.Material[0].Clipping = AValue;
}

void TVantrelDefaultMaterial::SetShininess(float AValue)
{
    FShaderData.Material[0].Shininess = ClampTo(AValue, 0, 100);
}
// Slot 1 holds the threshold and slot 0 the on/off value written by SetUseAlphaCutoff, so the
// threshold survives switching the test off.
float TVantrelDefaultMaterial::GetAlphaCutoff() const { return FShaderData.Material[0].AlphaCutoff[1]; }
void TVantrelDefaultMaterial::SetAlphaCutoff(float AValue) { FShaderData.Material[0].AlphaCutoff[1] = AValue; }
bool TVantrelDefaultMaterial::GetUseAlphaCutoff() const { return HasDefine("USE_ALPHACUTOFF", false); }

void TVantrelDefaultMaterial::SetUseAlphaCutoff(bool AValue)
{
    // The define changes the fragment source and slot 0 tells the program the same state as 1 or
    // 0, so the two have to change together.
    SetDefine("USE_ALPHACUTOFF", AValue, false);
    FShaderData.Material[0].AlphaCutoff[0] = AValue ? 1.0f : 0.0f;
    NotifyChanged();
}

void TVantrelDefaultMaterial::SetTonemappingExposure(float AValue)
{
    FShaderData.Material[0].ToneMapExp = ClampTo(AValue, 0, 10);
}

void TVantrelDefaultMaterial::SetTonemapping(TVantrelTonemapping AValue)
{
    // All tone mapping defines go first, so that no more than one of them is left after a change.
    for (const char* d : ToneMappingDefines) SetDefine(d, false, false);
    FTonemapping = AValue;
    // tmNone gives -1 and therefore no define; the value right after it gives 0, the first entry.
    // The upper bound keeps a value past the table from reading beyond it.
    const int index = static_cast<int>(AValue) - static_cast<int>(TVantrelTonemapping::tmNone) - 1;
    if (index >= 0 && index < static_cast<int>(std::size(ToneMappingDefines)))
        SetDefine(ToneMappingDefines[index], true, false);
    NotifyChanged();
}

// An input of 12 is stored as 10, and reaches the shader as -10 when FInverseNormalMapping is set.
void TVantrelDefaultMaterial::SetNormalIntensity(float AValue) { FNormalIntensity = ClampTo(AValue, 0, 10); }

void TVantrelDefaultMaterial::SetParallaxLevels(int32_t AValue)
{
    // A value of 2 is raised to 4 and 1000 is lowered to 256.
    FShaderData.PassData[0].ParallaxLevels = std::min(std::max(AValue, 4), 256);
}

void TVantrelDefaultMaterial::SetMetallicBias(float AValue)
{
    FShaderData.PassData[0].PBRMetallic = ClampTo(AValue, 0, 1);
}
void TVantrelDefaultMaterial::SetRoughnessBias(float AValue)
{
    FShaderData.PassData[0].PBRRoughness = ClampTo(AValue, 0, 1);
}
void TVantrelDefaultMaterial::SetAOBias(float AValue) { FShaderData.PassData[0].PBRAO = ClampTo(AValue, 0, 1); }

void TVantrelDefaultMaterial::SetMeasureTime(bool AValue)
{
    FMeasureTime = AValue;
    // Switching on moves the stamps to the present, so that those of an earlier measurement are
    // not carried on. Switching off leaves the last values in the block.
    if (AValue) {
        const float t = static_cast<float>(TimeStamp());
        FShaderData.TimeInfo = {t, t, t, 0};
    }
}

// ---------------------------------------------------------------- define switches

#define VANTREL_DEFINE_SWITCH(Name, Define, Both)                                                                      \
    bool TVantrelDefaultMaterial::GetUse##Name() const { return HasDefine(Define, Both); }                             \
    void TVantrelDefaultMaterial::SetUse##Name(bool AValue)                                                            \
    {                                                                                                                  \
        SetDefine(Define, AValue, Both);                                                                               \
        NotifyChanged();                                                                                               \
    }

// The last argument tells whether the define goes to both builders or to the fragment builder
// alone. Vertex colour needs both, since an attribute reaches the fragment stage only through the
// vertex stage.
VANTREL_DEFINE_SWITCH(PBRAlbedoTexture, "PBR_TEX_ALBEDO", false)
VANTREL_DEFINE_SWITCH(PBRMetallicTexture, "PBR_TEX_METALLIC", false)
VANTREL_DEFINE_SWITCH(PBRRoughnessTexture, "PBR_TEX_ROUGHNESS", false)
VANTREL_DEFINE_SWITCH(PBRAOTexture, "PBR_TEX_AO", false)
VANTREL_DEFINE_SWITCH(PBREmissiveTexture, "PBR_TEX_EMISSIVE", false)
VANTREL_DEFINE_SWITCH(PBRSpecularTexture, "SpecularMapTexture", false)
VANTREL_DEFINE_SWITCH(VertexColor, "USE_VERTEXCOLOR", true)
VANTREL_DEFINE_SWITCH(ColorClipping, "USE_COLORCLIP", false)
VANTREL_DEFINE_SWITCH(ParallaxOcclusion, "POM", false)
#undef VANTREL_DEFINE_SWITCH

// Texture maps: true only with "USE_TEXTURE" in both builders; setting one ensures it.
#define VANTREL_TEXTURE_SWITCH(Name, Define, Both)                                                                     \
    bool TVantrelDefaultMaterial::GetUse##Name() const { return HasDefine(Define, Both) && HasDefine("USE_TEXTURE"); } \
    void TVantrelDefaultMaterial::SetUse##Name(bool AValue)                                                            \
    {                                                                                                                  \
        if (AValue) EnsureTexturing();                                                                                 \
        SetDefine(Define, AValue, Both);                                                                               \
        NotifyChanged();                                                                                               \
    }

VANTREL_TEXTURE_SWITCH(Texture0, "USE_TEXTURE0", false)
VANTREL_TEXTURE_SWITCH(DisplacementMapping, "DISPLACEMENT", true)
VANTREL_TEXTURE_SWITCH(SpecularMapping, "SPECULARMAP", true)
VANTREL_TEXTURE_SWITCH(EmissiveTexture, "EMISSIVEMAP", true)
VANTREL_TEXTURE_SWITCH(DepthMap, "DEPTH", true)
#undef VANTREL_TEXTURE_SWITCH

bool TVantrelDefaultMaterial::GetUseNormalMapping() const
{
    return HasDefine("NORMALMAP") && HasDefine("BUMP") && HasDefine("USE_TEXTURE");
}

// NORMALMAP and BUMP are set as a pair in both stages. The getter also wants USE_TEXTURE, so it
// answers false while texturing is off even though the pair stays set.
void TVantrelDefaultMaterial::SetUseNormalMapping(bool AValue)
{
    if (AValue) EnsureTexturing();
    SetDefine("NORMALMAP", AValue);
    SetDefine("BUMP", AValue);
    NotifyChanged();
}

bool TVantrelDefaultMaterial::GetUseLighting() const { return HasDefine("LIGHTING"); }
void TVantrelDefaultMaterial::SetUseLighting(bool AValue)
{
    SetDefine("LIGHTING", AValue);
    FUpdateShaderProgram = true;
    NotifyChanged();
}

bool TVantrelDefaultMaterial::GetUseSpecular() const { return HasDefine("USE_SPECULAR"); }
void TVantrelDefaultMaterial::SetUseSpecular(bool AValue)
{
    SetDefine("USE_SPECULAR", AValue);
    FUpdateShaderProgram = true;
    NotifyChanged();
}

bool TVantrelDefaultMaterial::GetUseTexturing() const { return HasDefine("USE_TEXTURE"); }
void TVantrelDefaultMaterial::SetUseTexturing(bool AValue)
{
    SetDefine("USE_TEXTURE", AValue);
    // USE_TEXTURE0 has to be set anew after texturing returns. The other map defines stay in the
    // builders, and their getters answer true again once USE_TEXTURE is back.
    if (!AValue) SetDefine("USE_TEXTURE0", false, false);
    NotifyChanged();
}

void TVantrelDefaultMaterial::SetShadows(bool AValue)
{
    FShadows = AValue;
    if (AValue) {
        SetDefine("SHADOW", true);
        // Shadow maps are sampled as textures, so texturing is forced on; switching shadows off
        // later does not undo this.
        if (!GetUseTexturing()) SetUseTexturing(true);
        const bool variance = FShadowMethod == TVantrelShadowMethod::VarianceShadowMapping;
        // The define of the other method goes before the chosen one is added, so the two are not
        // left set together. Every method except VarianceShadowMapping is built with
        // SHADOWMAPPING.
        SetDefine(variance ? "SHADOWMAPPING" : "VARIANCESHADOWMAPPING", false);
        SetDefine(variance ? "VARIANCESHADOWMAPPING" : "SHADOWMAPPING", true);
    } else {
        SetDefine("SHADOW", false);
        SetDefine("SHADOWMAPPING", false);
        SetDefine("VARIANCESHADOWMAPPING", false);
    }
    NotifyChanged();
}

void TVantrelDefaultMaterial::SetShadowMethod(TVantrelShadowMethod AValue)
{
    FShadowMethod = AValue;
    // Runs again with the unchanged flag to swap the defines of the two methods. With shadows off
    // this only clears them, and the method is kept for when they are switched on.
    SetShadows(FShadows);
}

// AFlag is the member of the calling feature, FReflections or FRefractions. Each has its own flag
// and define, so both can be on together; only the environment map is excluded.
void TVantrelDefaultMaterial::SetReflectionOrRefraction(bool& AFlag, const char* ADefine, bool AValue)
{
    AFlag = AValue;
    // Reflection and refraction replace the environment map and sample their passes' textures.
    if (AValue) {
        if (FEnvironment) {
            FEnvironment = false;
            SetDefine("ENVIRONMENT", false);
        }
        if (!GetUseTexturing()) SetUseTexturing(true);
    }
    SetDefine(ADefine, AValue);
    NotifyChanged();
    // Comes last so that the source sees the new flag and defines.
    if (FSource) FSource->UpdateDefaultBitmaps();
}

void TVantrelDefaultMaterial::SetReflections(bool AValue)
{
    SetReflectionOrRefraction(FReflections, "REFLECTION", AValue);
}

void TVantrelDefaultMaterial::SetRefractions(bool AValue)
{
    SetReflectionOrRefraction(FRefractions, "REFRACTION", AValue);
}

// The counterpart of SetReflectionOrRefraction: switching the environment on clears both other
// features, and switching it off does not bring them back.
void TVantrelDefaultMaterial::SetEnvironment(bool AValue)
{
    FEnvironment = AValue;
    if (AValue) {
        if (FReflections) {
            FReflections = false;
            SetDefine("REFLECTION", false);
        }
        if (FRefractions) {
            FRefractions = false;
            SetDefine("REFRACTION", false);
        }
        if (!GetUseTexturing()) SetUseTexturing(true);
    }
    SetDefine("ENVIRONMENT", AValue);
    NotifyChanged();
    if (FSource) FSource->UpdateDefaultBitmaps();
}

void TVantrelDefaultMaterial::SetDepthMapping(bool AValue)
{
    FDepthMapping = AValue;
    if (!GetUseTexturing()) SetUseTexturing(true);
    SetDefine("DEPTH", AValue);
    NotifyChanged();
}

// ---------------------------------------------------------------- program generation

void TVantrelDefaultMaterial::UpdateShaderProgram()
{
    // Forces a new registration at the next draw even when no define has changed.
    FUpdateShaderProgram = true;
    NotifyChanged();
}

void TVantrelDefaultMaterial::DoChange()
{
    if (!FVSNode || !FFSNode) return; // not initialised yet: Initialize builds both
    // Vertex before fragment, as in DoInitialize. Both stages write PoolTextures, so the count of
    // the fragment stage is the one that remains.
    UpdateVertexShader();
    UpdateFragmentShader();
}

void TVantrelDefaultMaterial::UpdateVertexShader()
{
    BuildVertexShaderSource();
    if (FBehaviours)
        for (int i = 0; i < FBehaviours->Count(); ++i)
            FBehaviours->Item(i)->OnUpdateShader(FVSNode.get(), TContextShaderKind::VertexShader);
    // Raised even when the new text equals the old one; nothing is compared here, and registration
    // looks the shader up again.
    FUpdateShaderProgram = true;
}

void TVantrelDefaultMaterial::UpdateFragmentShader()
{
    BuildFragmentShaderSource();
    if (FBehaviours)
        for (int i = 0; i < FBehaviours->Count(); ++i)
            FBehaviours->Item(i)->OnUpdateShader(FFSNode.get(), TContextShaderKind::PixelShader);
    FUpdateShaderProgram = true;
}

void TVantrelDefaultMaterial::BuildVertexShaderSource()
{
    BuildStageSource(FVSNode.get(), TContextShaderKind::VertexShader, FVSVarIndex, FVSShaderSource);
}

void TVantrelDefaultMaterial::BuildFragmentShaderSource()
{
    BuildStageSource(FFSNode.get(), TContextShaderKind::PixelShader, FFSVarIndex, FFSShaderSource);
}

void TVantrelDefaultMaterial::BuildStageSource(
    TVantrelGLSLNodeBuilder* ABuilder, TContextShaderKind AKind, int32_t& AVarIndex, fmx::TContextShaderSource& ASource)
{
    if (!ABuilder) return;
    // Present in every build, so that a clipping plane can come and go between draws through the
    // Options bit set in ApplyContextUniforms, without new sources.
    ABuilder->AddDefine("CLIPPINGPLANE");
    static const char* const Models[] = {"PHONG", "BLINNPHONG", "PBR"};
    const int model = FShaderData.ShadingModel & 0xFF;
    // Model 1 is PHONG, 2 BLINNPHONG and 3 PBR. For model 2 only i = 1 matches, so BLINNPHONG is
    // added and the other two are removed. Model 0 removes all three, and a value above 3 leaves
    // them as they stand.
    if (model <= 3)
        for (int i = 0; i < 3; ++i) {
            if (i + 1 == model)
                ABuilder->AddDefine(Models[i]);
            else
                ABuilder->RemoveDefine(Models[i]);
        }
    AVarIndex = 0;
    // Has to run before ToString, because it also declares the textures in the builder. In the
    // other order the list would name textures that the text lacks.
    std::vector<fmx::TContextShaderVariable> variables = DoGetTextureShaderVariables(AKind, AVarIndex);
    const std::string text = ABuilder->ToString();
    std::vector<uint8_t> code(text.begin(), text.end());
    code.push_back(0); // the platform's sources carry a terminating zero
    ASource = fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, std::move(code), {});
    // The assignment above replaced the whole source, so the variables are attached afresh on each
    // build.
    TShaderProgram::AddShaderVariables(ASource, variables);
}

TVantrelGLSLTextureUniformNode* TVantrelDefaultMaterial::CreateTextureUniformNode(
    TVantrelGLSLNodeBuilder* ABuilder, const TVantrelTexturePoolEntry* AEntry, const std::string& AName)
{
    // A given name wins, and the entry's own name serves only when none is given. Array
    // declarations pass no entry and so become Texture2D.
    const std::string name = AName.empty() && AEntry ? AEntry->DisplayName() : AName;
    return ABuilder->AddTextureUniform(name, AEntry ? AEntry->GetTextureKind() : TVantrelTextureKind::Texture2D);
}

std::vector<fmx::TContextShaderVariable> TVantrelDefaultMaterial::DoGetTextureShaderVariables(
    TContextShaderKind AKind, int32_t& AIndex)
{
    TVantrelGLSLNodeBuilder* builder = nullptr;
    if (AKind == TContextShaderKind::VertexShader)
        builder = FVSNode.get();
    else if (AKind == TContextShaderKind::PixelShader)
        builder = FFSNode.get();
    else
        throw EVantrelMaterialException("TVantrelDefaultMaterial.DoGetTextureShaderVariables - invalid shader kind");
    // The whole chain is checked before anything is cleared, so a failure leaves the declared
    // uniforms as they were.
    if (!builder || !builder->Globals() || !builder->Globals()->Uniforms() ||
        !builder->Globals()->Uniforms()->Textures())
        throw EVantrelMaterialException("texture node not found in uniform globals");
    // Without this, textures taken out of the pool would stay declared from the last build.
    builder->ClearTextureUniforms();

    std::vector<fmx::TContextShaderVariable> variables;
    // One numbering covers named textures and array elements of a stage, and its final value stays
    // with the caller through AIndex.
    auto addVariable = [&](const std::string& AName) {
        fmx::TContextShaderVariable v(AName, fmx::TContextShaderVariableKind::Texture, AIndex, 0);
        v.ShaderKind = static_cast<int32_t>(AKind);
        variables.push_back(std::move(v));
        ++AIndex;
    };
    int32_t j = 0;
    const bool asArray = FTextures && FTextures->GetDeclareAsArray();
    if (FTextures)
        for (int i = 0; i < FTextures->Count(); ++i) {
            const TVantrelTexturePoolEntry* e = FTextures->Entry(i);
            if (e->GetShaderKind() != AKind) continue;
            // Entries kept out of the array are declared under their own names, the others get
            // consecutive numbers. With the array on and three entries of this stage, the second
            // dynamic, the variables are PoolTexture[0], the second entry's name and
            // PoolTexture[1] at indices 0, 1 and 2, and the array is declared with size 2.
            if (!asArray || e->GetIsDynamic() || e->GetIgnoreInArray()) {
                // GLSL cannot declare a uniform without a name.
                if (e->DisplayName().empty()) continue;
                CreateTextureUniformNode(builder, e, {});
                addVariable(e->DisplayName());
            } else {
                addVariable("PoolTexture[" + std::to_string(j) + "]");
                ++j;
            }
        }
    if (asArray) {
        // An array of size 0 is not valid GLSL. The pixel stage still declares one element, so
        // that code naming PoolTexture has something to refer to, while PoolTextures stays at 0.
        if (j > 0)
            CreateTextureUniformNode(builder, nullptr, "PoolTexture[" + std::to_string(j) + "]");
        else if (AKind == TContextShaderKind::PixelShader)
            CreateTextureUniformNode(builder, nullptr, "PoolTexture[1]");
        FShaderData.Material[0].PoolTextures = j;
    } else {
        FShaderData.Material[0].PoolTextures = 0;
    }
    return variables;
}

void TVantrelDefaultMaterial::UpdateTextureAllowance()
{
    // Displacement is read from the vertex builder, the other maps from the fragment builder. A
    // missing builder leaves its flags unchanged.
    if (FVSNode) FAllowDisplacementMapTexture = FVSNode->Defined("DISPLACEMENT");
    if (FFSNode) {
        FAllowTexture0 = FFSNode->Defined("USE_TEXTURE0");
        FAllowNormalMapTexture = FFSNode->Defined("NORMALMAP");
        FAllowDepthTexture = FFSNode->Defined("DEPTH");
        FAllowReflectionTexture = FFSNode->Defined("REFLECTION");
        FAllowRefractionTexture = FFSNode->Defined("REFRACTION");
        FAllowEnvironmentTexture = FFSNode->Defined("ENVIRONMENT");
        // SHADOW alone is not enough; one of the two method defines has to accompany it, as
        // SetShadows arranges.
        FAllowShadowMapTexture = FFSNode->Defined("SHADOW") &&
            (FFSNode->Defined("SHADOWMAPPING") || FFSNode->Defined("VARIANCESHADOWMAPPING"));
    }
}

void TVantrelDefaultMaterial::CopyBitmapPool(const TVantrelBitmapPool* ABitmaps)
{
    // Null leaves the pool alone, while an empty ABitmaps empties it.
    if (!ABitmaps || !FTextures) return;
    FTextures->Clear();
    for (int i = 0; i < ABitmaps->Count(); ++i) FTextures->AddEntry()->Assign(ABitmaps->Entry(i));
}

// Gives the first match in pool order, or null. The pool keeps the entry, and CreateTexturePool
// and CopyBitmapPool clear the pool, so the pointer is not to be held across either.
TVantrelTexturePoolEntry* TVantrelDefaultMaterial::FindTexturePoolEntryByName(const std::string& AName) const
{
    if (FTextures)
        for (int i = 0; i < FTextures->Count(); ++i)
            if (FTextures->Entry(i)->DisplayName() == AName) return FTextures->Entry(i);
    return nullptr;
}

// ---------------------------------------------------------------- registration

void TVantrelDefaultMaterial::ReleaseShaders()
{
    // The shaders and their linked program are shared by every material of equal sources:
    // each goes with its last user.
    if (FVertexShader && FPixelShader) {
        auto& uses = ProgramUses();
        const std::pair<const void*, const void*> pair(FVertexShader, FPixelShader);
        // With two materials on one pair the count is 2: the first release leaves 1 and the
        // program in place, the second reaches 0 and lets the program go.
        if (auto it = uses.find(pair); it != uses.end() && --it->second <= 0) {
            uses.erase(it);
            // Comes before the shaders are released, because their two pointers identify the
            // program. Without a context the call is skipped, but the count is already settled.
            if (TVantrelContext::IsContextAvailable()) TVantrelContext::ReleaseProgram(FVertexShader, FPixelShader);
        }
    }
    fmx::TShaderManager::ReleaseSharedShader(FVertexShader);
    fmx::TShaderManager::ReleaseSharedShader(FPixelShader);
    // Null marks the pair as given back, so another call does not count it down twice.
    FVertexShader = nullptr;
    FPixelShader = nullptr;
}

void TVantrelDefaultMaterial::RegisterShaders()
{
    // A failure in the designer blocks drawing only until here, which gives changed sources a new
    // try.
    FErrorOnBuildingShader = false;
    // The old pair has to be counted down while the two members still point to it.
    ReleaseShaders();
    const std::string prefix = ProgramPrefix();
    FVertexShader =
        fmx::TShaderManager::AcquireSharedShader(prefix, ".fvs", TContextShaderKind::VertexShader, {FVSShaderSource});
    FPixelShader =
        fmx::TShaderManager::AcquireSharedShader(prefix, ".fps", TContextShaderKind::PixelShader, {FFSShaderSource});
    // The first use of a pair creates its entry at 0 and then adds one.
    ++ProgramUses()[{FVertexShader, FPixelShader}];
    // Cleared last: if acquiring a shader throws, the flag is still up and the next draw tries
    // again.
    FUpdateShaderProgram = false;
}

void TVantrelDefaultMaterial::RegisterUniformBuffers(fmx::TContext3D& AContext, TShaderProgram* AProgram)
{
    if (!AProgram) return;
    // The program gets the address of the block, so what the Apply steps write afterwards is what
    // goes out.
    AProgram->RegisterUniformBuffer("ShaderData", &FShaderData, static_cast<int64_t>(sizeof(FShaderData)));
    for (int i = 0; i < FBehaviours->Count(); ++i)
        FBehaviours->Item(i)->OnRegisterUniformBuffer(this, &AContext, AProgram);
}

// ---------------------------------------------------------------- apply

void TVantrelDefaultMaterial::DoApply(fmx::TContext3D& AContext)
{
    // Kept in a local because RegisterShaders lowers the flag, while the new program still needs
    // its uniform blocks further down.
    const bool registered = FUpdateShaderProgram;
    if (registered) RegisterShaders();
    if (FErrorOnBuildingShader) return;
    TShaderProgram* program = nullptr;
    try {
        // Its life ends with this try block, so the previous callback is back before the outer
        // handler runs.
        TCompileReportCapture capture;
        try {
            fmx::TCustomMaterial::DoApply(AContext);
        } catch (const fmx::Exception& e) {
            // With nothing gathered, or the log already in the message, the exception goes on
            // unchanged and keeps its type. Otherwise a new one carries both texts.
            if (capture.Text.empty() || e.Message().find(capture.Text) != std::string::npos) throw;
            throw fmx::EContext3DException(e.Message() + "\r\n" + capture.Text);
        }
        program = TVantrelContext::GetCurrentProgram();
    } catch (const fmx::Exception& e) {
        if (!FSource || !FSource->HasState(fmx::csDesigning)) throw;
        // In the designer the failure is shown once and the material stays out of the way
        // until its programs are registered again.
        // Logged once per distinct message: a designer frame repeats the failure every time.
        const std::string name = FSource->Name().empty() ? std::string("?") : FSource->Name();
        const std::string text =
            fmx::Format("%s - failed to compile shader ...", {fmx::Format("%s (%s)", {name, FSource->ClassName()})}) +
            ": " + e.Message();
        static std::set<std::string> reported;
        if (reported.insert(text).second) fmx::Log.d("<ERROR> " + text);
        FErrorOnBuildingShader = true;
        return;
    }
    // A program made again for the same shaders (after a context reset) lacks the block too.
    if (program && (registered || !program->GetUniformBufferByName("ShaderData")))
        RegisterUniformBuffers(AContext, program);
    // The program may be shared: its block is this material's for this draw.
    if (TUniformBufferStruct* block = program ? program->GetUniformBufferByName("ShaderData") : nullptr)
        block->Data = &FShaderData;

    auto* c = dynamic_cast<TVantrelContext*>(&AContext);
    // The steps below need the library's own context, so under another kind of context the
    // material's values are not filled in.
    if (!c) return;
    // Runs ahead of the material's own steps, so a field of the block written by both ends with
    // the material's value.
    ApplyBehaviours(*c);
    if (FMeasureTime) UpdateTimeInfo();
    ApplyContextUniforms(*c);
    ApplyTexturePool(*c, AContext.GetCurrentOpacity());
    ApplyInputs(*c);
    ApplyShadowMaps(*c);
    ApplyReflection(*c);
    ApplyRefraction(*c);
    ApplyDepthMap(*c);
    ApplyEnvironment(*c);
    ApplyLights(*c);
    ApplyFog(*c);
    // Has to be last: the steps above fill FShaderData in memory, and this call sends the finished
    // block.
    if (TShaderProgram* current = TVantrelContext::GetCurrentProgram()) current->PushUniformBuffers();
}

void TVantrelDefaultMaterial::ApplyBehaviours(TVantrelContext& AContext)
{
    for (int i = 0; i < FBehaviours->Count(); ++i) FBehaviours->Item(i)->Apply(this, &AContext);
}

void TVantrelDefaultMaterial::UpdateTimeInfo()
{
    // The old render time has to be moved before the new stamp overwrites it, or both would show
    // the same moment.
    SetLastTime(GetRenderTime());
    SetRenderTime(TimeStamp());
    // W counts seconds since construction. The difference is taken before narrowing to float,
    // which keeps more of the fraction than a large absolute stamp would.
    FShaderData.TimeInfo.W =
        static_cast<float>(std::chrono::duration<double>(std::chrono::steady_clock::now() - FStopWatch).count());
}

void TVantrelDefaultMaterial::ApplyContextUniforms(TVantrelContext& AContext)
{
    const TMatrix3D model = AContext.GetCurrentMatrix();
    const TMatrix3D view = AContext.GetCurrentCameraMatrix();
    const TMatrix3D projection = AContext.GetCurrentProjectionMatrix();
    // A draw without instances becomes one instance placed by the current model matrix.
    if (AContext.GetInstanceCount() == 0) AContext.SetInstances(1, &model);
    auto toVector = [](const TPoint3D& p) { return TVector3D{p.X, p.Y, p.Z, 1.0f}; };
    const fmx::TBoundingBox scene = AContext.GetSceneBoundary();
    const fmx::TBoundingBox frustum = AContext.GetFrustumBoundary();
    FShaderData.SceneMin = toVector(scene.Min);
    FShaderData.SceneMax = toVector(scene.Max);
    FShaderData.FrustumMin = toVector(frustum.Min);
    FShaderData.FrustumMax = toVector(frustum.Max);
    // The overlap of the scene and frustum boxes: the larger minimum and the smaller maximum on
    // each axis. A scene from -50 to 50 and a frustum from 10 to 200 give 10 to 50; boxes that do
    // not meet give a minimum above the maximum.
    const TPoint3D bmin(std::max(scene.Min.X, frustum.Min.X), std::max(scene.Min.Y, frustum.Min.Y),
        std::max(scene.Min.Z, frustum.Min.Z));
    const TPoint3D bmax(std::min(scene.Max.X, frustum.Max.X), std::min(scene.Max.Y, frustum.Max.Y),
        std::min(scene.Max.Z, frustum.Max.Z));
    FShaderData.BoundaryMin = toVector(bmin);
    FShaderData.BoundaryMax = toVector(bmax);
    FShaderData.ViewSize = {static_cast<float>(AContext.GetWidth()), static_cast<float>(AContext.GetHeight()),
        AContext.GetNearPlane(), AContext.GetFarPlane()};
    // Rebuilt from 0 on each draw, so a bit set for an earlier draw does not linger.
    FShaderData.Options = 0;
    const TClipPlaneF* clip = AContext.GetClippingPlane(0);
    if (clip && clip->Enabled) {
        FShaderData.Options |= ShaderOptionClippingPlane;
        FShaderData.ClippingPlane = {clip->Plane.NX, clip->Plane.NY, clip->Plane.NZ, clip->Plane.D};
    } else {
        FShaderData.ClippingPlane = {0, 0, 0, 0};
    }
    if (AContext.IsTranslucentRendering()) FShaderData.Options |= ShaderOptionTranslucent;
    FShaderData.ShapeloomProjectionMatrix = AContext.GetCurrentModelViewProjectionMatrix();
    FShaderData.ViewMatrix = view;
    FShaderData.ProjectionMatrix = projection;
    // The inverse of the camera matrix leads from view space back to the world, and its fourth row
    // holds the position of the eye.
    const TMatrix3D inverse = view.Inverse();
    FShaderData.EyePos = {inverse.m41, inverse.m42, inverse.m43, 1.0f};
    const TPoint3D dir = GetViewDirection(view);
    FShaderData.ViewDir[0] = dir.X;
    FShaderData.ViewDir[1] = dir.Y;
    FShaderData.ViewDir[2] = dir.Z;
    FShaderData.PassData[0].NormalIntensity = FInverseNormalMapping ? -FNormalIntensity : FNormalIntensity;
}

void TVantrelDefaultMaterial::ApplyTexturePool(TVantrelContext& AContext, float AOpacity)
{
    // Opacity and translucent distance are written before the pool is tested, so they also hold
    // for a material without one.
    FShaderData.Material[0].Features.X = AOpacity;
    FShaderData.PassData[0].TranslucentDistance = AContext.GetTranslucentDistance();
    if (!FTextures) return;
    // The upload comes before the entries are asked for their textures.
    if (FSource) FSource->UploadBitmaps();
    FShaderData.Material[0].Textures = FTextures->Count();
    const bool asArray = FTextures->GetDeclareAsArray();
    int n = 0;
    // Only the first 16 entries are handled. Tiling goes by the pool index, dynamic entries
    // included, although these get no texture here.
    for (int i = 0; i < FTextures->Count() && i < 16; ++i) {
        const TVantrelTexturePoolEntry* e = FTextures->Entry(i);
        FShaderData.Material[0].Texture[i].Tiling[0] = e->GetTiling().X;
        FShaderData.Material[0].Texture[i].Tiling[1] = e->GetTiling().Y;
        if (e->GetIsDynamic()) continue;
        // The number n counts array members only: of three entries with the second dynamic, the
        // third is bound as PoolTexture[1].
        if (!asArray || e->GetIgnoreInArray())
            AContext.SetShaderVariable(e->DisplayName(), e->GetTexture());
        else
            AContext.SetShaderVariable("PoolTexture[" + std::to_string(n++) + "]", e->GetTexture());
    }
}

void TVantrelDefaultMaterial::ApplyInputs(TVantrelContext& AContext)
{
    if (!FSource) return;
    // Shadow maps are held back for ApplyShadowMaps, which binds one only together with its
    // matrix.
    for (const auto& [key, pass] : FSource->Inputs())
        if (pass && key.rfind("ShadowMapTexture", 0) != 0) AContext.SetShaderVariable(key, pass->GetOutputTexture());
}

namespace {
// The light index after "ShadowMapTexture": 0 to 7, else -1.
int ShadowMapIndex(const std::string& AKey)
{
    static constexpr std::string_view Prefix = "ShadowMapTexture";
    if (AKey.rfind(Prefix, 0) != 0 || AKey.size() == Prefix.size()) return -1;
    int value = 0;
    const char* first = AKey.data() + Prefix.size();
    const char* last = AKey.data() + AKey.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // The whole rest of the key has to be a number in range, because the result serves as a
    // subscript. ShadowMapTexture3 gives 3; ShadowMapTexture3a has a character left over and
    // ShadowMapTexture8 is too large, so both give -1.
    if (error != std::errc() || end != last || value < 0 || value > 7) return -1;
    return value;
}
} // namespace

void TVantrelDefaultMaterial::ApplyShadowMaps(TVantrelContext& AContext)
{
    if (!FSource || !FShadows) return;
    for (const auto& [key, pass] : FSource->Inputs()) {
        const int i = ShadowMapIndex(key);
        if (i < 0 || !pass) continue;
        IVantrelRenderPassController* matrixPass = nullptr;
        if (dynamic_cast<IVantrelShadowMapPass*>(pass)) {
            matrixPass = pass;
        } else if (auto* blur = dynamic_cast<IVantrelVSMBlurPass*>(pass)) {
            // A blurred variance map is sampled with the matrix of the map it blurs.
            auto* depth = dynamic_cast<IVantrelShadowMapPass*>(blur->GetVSMStoreDepth());
            if (depth && depth->IsVarianceShadowMap()) matrixPass = blur->GetVSMStoreDepth();
        }
        // A pass without a usable matrix is not bound at all, and its matrix slot keeps its value.
        if (!matrixPass) continue;
        // The number in the key picks the slot, so ShadowMapTexture2 fills ShadowMapMatrix[2].
        FShaderData.PassData[0].ShadowMapMatrix[i] = matrixPass->GetTextureMatrix(&AContext, true);
        AContext.SetShaderVariable(key, pass->GetOutputTexture());
    }
}

// The reflection image itself is bound with the other inputs; here the matrix that projects a
// surface point into it. A pass over the reflection (a blur, say) is sampled with the matrix of
// the reflection it reads.
void TVantrelDefaultMaterial::ApplyReflection(TVantrelContext& AContext)
{
    if (!FFSNode || !FFSNode->Defined("REFLECTION") || !FSource || !FReflections) return;
    IVantrelRenderPassController* pass = FSource->GetReflectionPass();
    if (!pass || !pass->GetEnabled() || GetReflectionPower() <= 0) return;
    IVantrelRenderPassController* matrixPass = pass;
    if (!dynamic_cast<IVantrelReflectionPass*>(pass)) {
        // Only one step back is taken: a blur of the reflection finds it, while a pass over that
        // blur leaves the matrix as it was.
        matrixPass = pass->GetInputPass();
        if (!matrixPass || !dynamic_cast<IVantrelReflectionPass*>(matrixPass)) return;
    }
    FShaderData.PassData[0].ReflectTextureMatrix = matrixPass->GetTextureMatrix(&AContext, true);
}

// The refraction image is screen-aligned: its matrix goes without the bias.
void TVantrelDefaultMaterial::ApplyRefraction(TVantrelContext& AContext)
{
    if (!FFSNode || !FFSNode->Defined("REFRACTION") || !FSource || !FRefractions) return;
    IVantrelRenderPassController* pass = FSource->GetRefractionPass();
    auto* refraction = dynamic_cast<IVantrelRefractionPass*>(pass);
    if (!pass || !pass->GetEnabled() || !refraction || GetRefractionPower() <= 0) return;
    FShaderData.PassData[0].RefractTextureMatrix = pass->GetTextureMatrix(&AContext, false);
    // The depth of the refraction pass is bound under the name that ApplyDepthMap also uses, hence
    // the early return there.
    if (FUseRefractionDepth)
        if (fmx::TTexture* depth = refraction->GetOutputDepthTexture())
            AContext.SetShaderVariable("DepthTexture", depth);
}

void TVantrelDefaultMaterial::ApplyDepthMap(TVantrelContext& AContext)
{
    if (!FSource || !FFSNode || !FFSNode->Defined("DEPTH")) return;
    // With the refraction pass supplying the depth, the refraction step binds it.
    if (FFSNode->Defined("REFRACTION") && FUseRefractionDepth && FSource->GetRefractionPass()) return;
    IVantrelRenderPassController* pass = FSource->GetDepthPass();
    if (!pass || !pass->GetEnabled() || !dynamic_cast<IVantrelCustomDepthPass*>(pass)) return;
    if (fmx::TTexture* t = pass->GetOutputTexture()) AContext.SetShaderVariable("DepthTexture", t);
}

// The cube map is bound with the other inputs (a static map that has disabled itself after
// drawing stays visible); an enabled pass also sets the bias as the reflection matrix.
void TVantrelDefaultMaterial::ApplyEnvironment(TVantrelContext&)
{
    if (!FFSNode || !FFSNode->Defined("ENVIRONMENT") || !FSource || !FEnvironment) return;
    IVantrelRenderPassController* pass = FSource->GetEnvironmentPass();
    if (!pass || !pass->GetEnabled() || !dynamic_cast<IVantrelEnvironmentPass*>(pass)) return;
    // This slot is shared with ApplyReflection. The setters switch one feature off when the other
    // comes on, so the two do not compete for it.
    FShaderData.PassData[0].ReflectTextureMatrix = pass->GetBiasMatrix();
}

void TVantrelDefaultMaterial::ApplyLights(TVantrelContext& AContext)
{
    int32_t count = 0;
    for (const TVantrelShaderLight& l : AContext.GetShaderLights()) {
        if (count >= ShaderDataMaxLights) break;
        // Enabled lights are packed to the front: on, off, on fills slots 0 and 1 and gives a
        // count of 2. Slots past the count keep old data, so LightsCount marks where the valid
        // ones end.
        if (l.Enabled > 0) FShaderData.Lights[count++] = l;
    }
    FShaderData.LightsCount = count;
}

void TVantrelDefaultMaterial::ApplyFog(TVantrelContext& AContext)
{
    const TVantrelFogSettings& fog = AContext.GetFog();
    // Bit 0 tells that fog is on and is joined with the mode: mode 2 gives 3 with fog enabled and
    // 2 without.
    FShaderData.FogMode = (fog.Enabled ? 1 : 0) | fog.Mode;
    FShaderData.FogDensity = fog.Density;
    // Start and end are held between 0.1 and 1000, so a start of 0 is sent as 0.1.
    FShaderData.FogStart = ClampTo(fog.FogStart, 0.1f, 1000.0f);
    FShaderData.FogEnd = ClampTo(fog.FogEnd, 0.1f, 1000.0f);
    FShaderData.FogColor = fog.Color;
}

} // namespace vantrel
