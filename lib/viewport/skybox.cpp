/*
 * Draws a sky as a large cube, from six square images or procedurally, and keeps its settings as
 * JSON. The settings live in one plain record inside the material, which is registered with the
 * shader program by address; DoApply refreshes the per-draw values in it and pushes it. Images
 * take another path: a changed side raises a flag, the next Render uploads the sides to the cube
 * map of the material source, and the source hands that texture to the material. The material
 * borrows the texture, so teardown clears the reference before the bitmap is freed.
 */
#include "lib/viewport/skybox.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/core/streams.h"
#include "framework/core/sysutils.h"
#include "framework/graphics/bitmap.h"
#include "framework/json/json.h"
#include "framework/scene3d/context3d.h"
#include "framework/scene3d/shaders.h"
#include "framework/ui/messaging.h"
#include "lib/context/context.h"
#include "lib/context/rendering.h"
#include "lib/context/shader.h"
#include "lib/viewport/skybox_shaders.h"
#include "framework/core/file_writer.h"

namespace vantrel {

using fmx::TAlphaColorF;
using fmx::TJSONArray;
using fmx::TJSONKind;
using fmx::TJSONNumber;
using fmx::TJSONObject;

// ---------------------------------------------------------------- TSkyBoxShaderData

TSkyBoxShaderData TSkyBoxShaderData::Create(int32_t AStyle)
{
    TSkyBoxShaderData d;
    d.Reset(AStyle);
    return d;
}

// Zeroes the whole record, padding included, so that fields without a default here, such as the
// matrices and fog values, start at 0. The record therefore has to stay plain data: the memset
// would wipe a virtual table pointer or a member that owns memory.
void TSkyBoxShaderData::Reset(int32_t AStyle)
{
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    Diffuse = {1, 1, 1, 1};
    Emissive = {0.2f, 0.2f, 1, 0};
    CrescentMoon = 0.03f;
    CrescentOfs = {-0.5f, 0};
    MoonSurface = 0.5f;
    StarDensity = 100;
    StarProbe = 32;
    StarSize = 120;
    StarSpark = 0.2f;
    StarBrightness = 3;
    StarColor = {1, 1, 1, 1};
    CloudColor = {1, 1, 1, 1};
    CloudIterations = 4;
    CloudFrequency = 0.02f;
    CloudAmplitude = 4;
    DepolarizationFactor = 0.01f;
    Luminance = 1.1735f;
    MieCoefficient = 0.0191f;
    MieDirectionalG = 0.793f;
    MieKCoefficient = {0.686f, 0.678f, 0.666f, 1.0f};
    MieV = 4.042f;
    MieZenithLength = 1600;
    NumMolecules = 2.542e25f;
    Primaries = {4.5e-7f, 5.5e-7f, 6.8e-7f};
    Rayleigh = 6.77f;
    RayleighZenithLength = 1425;
    RefractiveIndex = 1.000633f;
    // The one default that depends on the style: 0 gives 0.1, any other value 0.05.
    SunAngularDiameterDegrees = AStyle == 0 ? 0.1f : 0.05f;
    SunIntensityFactor = 2069;
    SunIntensityFalloffSteepness = 2.26f;
    TonemapWeighting = 10;
    Turbidity = 4.75f;
    Inclination = 0.4f;
    Azimuth = 0.22f;
}

namespace {

// The JSON form's keys, in the order they are written, with where each value lives.
struct TJSONField {
    const char* Key;
    size_t Offset;
    // A negative count marks the integer CloudIterations, which is read and written through the
    // member itself and not as a single at Offset.
    int Components; // 0: a single number; otherwise an array of that many singles
};

// The key is the member's own name turned into text, so renaming a member also changes the key in
// saved configurations.
#define SKY_FIELD(Name, Components)                                                                                    \
    {                                                                                                                  \
#Name, offsetof(TSkyBoxShaderData, Name), Components                                                           \
    }
// Values that DoApply works out for each draw, such as matrices, time and fog, have no entry and
// are not saved. A member left out of this table comes back from FromJSON with its Reset value.
const TJSONField JSONFields[] = {
    SKY_FIELD(Diffuse, 4),
    SKY_FIELD(Emissive, 4),
    SKY_FIELD(CrescentMoon, 0),
    SKY_FIELD(MoonSurface, 0),
    SKY_FIELD(CrescentOfs, 2),
    SKY_FIELD(DepolarizationFactor, 0),
    SKY_FIELD(Luminance, 0),
    SKY_FIELD(MieCoefficient, 0),
    SKY_FIELD(MieDirectionalG, 0),
    SKY_FIELD(MieV, 0),
    SKY_FIELD(MieZenithLength, 0),
    SKY_FIELD(MieKCoefficient, 4),
    SKY_FIELD(Primaries, 3),
    SKY_FIELD(NumMolecules, 0),
    SKY_FIELD(Rayleigh, 0),
    SKY_FIELD(RayleighZenithLength, 0),
    SKY_FIELD(RefractiveIndex, 0),
    SKY_FIELD(SunAngularDiameterDegrees, 0),
    SKY_FIELD(SunIntensityFactor, 0),
    SKY_FIELD(SunIntensityFalloffSteepness, 0),
    SKY_FIELD(TonemapWeighting, 0),
    SKY_FIELD(Turbidity, 0),
    SKY_FIELD(Inclination, 0),
    SKY_FIELD(Azimuth, 0),
    SKY_FIELD(StarDensity, 0),
    SKY_FIELD(StarProbe, 0),
    SKY_FIELD(StarSize, 0),
    SKY_FIELD(StarSpark, 0),
    SKY_FIELD(StarBrightness, 0),
    SKY_FIELD(StarColor, 4),
    SKY_FIELD(CloudColor, 4),
    {"CloudIterations", offsetof(TSkyBoxShaderData, CloudIterations), -1},
    SKY_FIELD(CloudFrequency, 0),
    SKY_FIELD(CloudAmplitude, 0),
};
#undef SKY_FIELD

// AOffset has to be that of a field made of singles. For vectors and colours the callers index
// onwards from the result, which relies on the components lying one after another without gaps.
float* SingleAt(TSkyBoxShaderData& AData, size_t AOffset)
{
    return reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(&AData) + AOffset);
}

const float* SingleAt(const TSkyBoxShaderData& AData, size_t AOffset)
{
    return reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(&AData) + AOffset);
}

// A stored number beyond the single range saturates instead of overflowing the conversion.
float ToSingle(double AValue)
{
    // A value of 1e39 becomes FLT_MAX. NaN fails both comparisons and goes through the cast as
    // NaN.
    if (AValue > FLT_MAX) return FLT_MAX;
    if (AValue < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(AValue);
}

// Returns null for a missing value as well as for one of another kind, so callers handle both
// alike and keep the default.
const TJSONNumber* NumberOf(const fmx::TJSONValue* AValue)
{
    return AValue && AValue->Kind() == TJSONKind::Number ? static_cast<const TJSONNumber*>(AValue) : nullptr;
}

} // namespace

// Widening a single to a double is exact and does no rounding, so 0.03f is handed over as about
// 0.0299999993.
std::unique_ptr<TJSONObject> TSkyBoxShaderData::ToJSON() const
{
    auto json = std::make_unique<TJSONObject>();
    for (const TJSONField& f : JSONFields) {
        if (f.Components < 0) {
            json->AddPair(f.Key, CloudIterations);
        } else if (f.Components == 0) {
            json->AddPair(f.Key, static_cast<double>(*SingleAt(*this, f.Offset)));
        } else {
            auto array = std::make_unique<TJSONArray>();
            const float* values = SingleAt(*this, f.Offset);
            for (int i = 0; i < f.Components; ++i) array->Add(static_cast<double>(values[i]));
            json->AddPair(f.Key, std::move(array));
        }
    }
    return json;
}

// Starts again from the style 0 defaults, so the values held before are lost, and a key that is
// missing or of the wrong kind leaves its default standing.
void TSkyBoxShaderData::FromJSON(const TJSONObject& AJSON)
{
    Reset(0);
    for (const TJSONField& f : JSONFields) {
        const fmx::TJSONValue* value = AJSON.GetValue(f.Key);
        if (!value) continue;
        if (f.Components < 0) {
            // Only an integer in range; any other number counts as the wrong kind.
            if (const TJSONNumber* n = NumberOf(value)) {
                // When AsInt throws, the assignment does not happen and the default of 4 remains.
                try {
                    CloudIterations = n->AsInt();
                } catch (const fmx::EConvertError&) { }
            }
        } else if (f.Components == 0) {
            if (const TJSONNumber* n = NumberOf(value)) *SingleAt(*this, f.Offset) = ToSingle(n->AsDouble());
        } else if (value->Kind() == TJSONKind::Array) {
            const auto& array = static_cast<const TJSONArray&>(*value);
            float* values = SingleAt(*this, f.Offset);
            // Surplus elements are ignored, and missing or non-numeric ones keep their defaults:
            // StarColor given as [0.5, "x"] ends as {0.5, 1, 1, 1}.
            for (int i = 0; i < array.Count() && i < f.Components; ++i)
                if (const TJSONNumber* n = NumberOf(array.Items(i))) values[i] = ToSingle(n->AsDouble());
        }
    }
}

// ---------------------------------------------------------------- TVantrelSkyBoxMaterial

namespace {
// DoApply both registers the block and looks it up again under this name.
const char* const BlockName = "SkyBoxShaderData";

// Copies the bytes without any conversion, so "abc" yields four bytes including the final zero.
std::vector<uint8_t> Ascii(const std::string& AText)
{
    std::vector<uint8_t> bytes(AText.begin(), AText.end());
    bytes.push_back(0); // engine sources carry a terminating zero
    return bytes;
}

// Passes the text on as the single GLSL source of the shader. ReleaseShaders unregisters by name,
// so it has to build exactly the name given here.
fmx::TContextShader* RegisterShader(const std::string& AName, fmx::TContextShaderKind AKind, const std::string& AText,
    fmx::TContextShaderVariables AVariables = {})
{
    std::vector<fmx::TContextShaderSource> sources;
    sources.emplace_back(fmx::TContextShaderArch::GLSL, Ascii(AText), std::move(AVariables));
    return fmx::TShaderManager::RegisterShaderFromData(AName, AKind, "", std::move(sources));
}
} // namespace

// The clock starts here, so the time given to the shaders counts seconds since the material was
// constructed.
TVantrelSkyBoxMaterial::TVantrelSkyBoxMaterial(TVantrelSkyBoxMaterialSource* ASource)
    : FSource(ASource), FStopWatch(std::chrono::steady_clock::now()), FShaderData(TSkyBoxShaderData::Create(0))
{ }

TVantrelSkyBoxMaterial::~TVantrelSkyBoxMaterial() { ReleaseShaders(); }

// Replaces %d with the object's address, which keeps the names of materials that exist at the same
// time apart. The address stays the same for the object's lifetime, so DoInitialize and
// ReleaseShaders arrive at equal names. A pattern without %d is returned unchanged.
std::string TVantrelSkyBoxMaterial::ShaderName(const char* APattern) const
{
    const auto identity = static_cast<int64_t>(reinterpret_cast<intptr_t>(this));
    std::string name = APattern;
    const size_t at = name.find("%d");
    if (at != std::string::npos) name.replace(at, 2, std::to_string(identity));
    return name;
}

void TVantrelSkyBoxMaterial::DoInitialize()
{
    using K = fmx::TContextShaderKind;
    FVertexShader = RegisterShader(ShaderName("SkyBox-%d.fvs"), K::VertexShader, skybox_glsl::CubeMapVertexShader());
    FVertexShader2 =
        RegisterShader(ShaderName("SkyBoxProc-%d.fvs"), K::VertexShader, skybox_glsl::ProceduralVertexShader());
    // CubeMap is declared as a separate variable because GLSL does not allow a sampler inside a
    // uniform block; the other settings travel in the record.
    FPixelShader = RegisterShader(ShaderName("SkyBox-%d.fps"), K::PixelShader, skybox_glsl::CubeMapPixelShader(),
        {{"CubeMap", fmx::TContextShaderVariableKind::Texture, 0, 0}});
    FPixelShader2 =
        RegisterShader(ShaderName("SkyBoxProc-%d.fps"), K::PixelShader, skybox_glsl::ProceduralPixelShader());
    // This shader has no vertex shader of its own: DoApply pairs it with FVertexShader2, which is
    // why that one appears in two programs on release.
    FPixelShader3 = RegisterShader(ShaderName("SkyBoxBlank-%d.fps"), K::PixelShader, skybox_glsl::BlankPixelShader());
}

void TVantrelSkyBoxMaterial::ReleaseShaders()
{
    // The linked programs carry the block registered at our record: they go with us, and so
    // do the per-instance shader names.
    try {
        // Programs are released before the shaders, since the pair of shaders is what identifies a
        // program. The catch matters because the destructor calls this method, and an exception
        // leaving a destructor would end the process.
        if (TVantrelContext::IsContextAvailable()) {
            if (FVertexShader && FPixelShader) TVantrelContext::ReleaseProgram(FVertexShader, FPixelShader);
            if (FVertexShader2 && FPixelShader2) TVantrelContext::ReleaseProgram(FVertexShader2, FPixelShader2);
            if (FVertexShader2 && FPixelShader3) TVantrelContext::ReleaseProgram(FVertexShader2, FPixelShader3);
        }
    } catch (...) { }
    // A null pointer means that the shader was not registered, for instance because DoInitialize
    // stopped part way. Clearing the pointers at the end makes a second call do nothing.
    if (FVertexShader) fmx::TShaderManager::UnregisterShader(ShaderName("SkyBox-%d.fvs"));
    if (FVertexShader2) fmx::TShaderManager::UnregisterShader(ShaderName("SkyBoxProc-%d.fvs"));
    if (FPixelShader) fmx::TShaderManager::UnregisterShader(ShaderName("SkyBox-%d.fps"));
    if (FPixelShader2) fmx::TShaderManager::UnregisterShader(ShaderName("SkyBoxProc-%d.fps"));
    if (FPixelShader3) fmx::TShaderManager::UnregisterShader(ShaderName("SkyBoxBlank-%d.fps"));
    FVertexShader = FVertexShader2 = FPixelShader = FPixelShader2 = FPixelShader3 = nullptr;
    FPrevVS = FPrevFS = nullptr;
}

// Notifies even when the pointer is unchanged, because the image behind the same texture may be a
// new one. The texture is not owned here; the material source resets it to null before freeing the
// bitmap.
void TVantrelSkyBoxMaterial::SetCubeMap(fmx::TTexture* AValue)
{
    if (AValue != FCubeMap) FCubeMap = AValue;
    NotifyChanged();
}

// The sign of CrescentMoon is the switch and its magnitude is kept: 0.03 becomes -0.03 when turned
// off and 0.03 again when turned on.
void TVantrelSkyBoxMaterial::SetCrescent(bool AValue)
{
    FShaderData.CrescentMoon = std::fabs(FShaderData.CrescentMoon) * (AValue ? 1.0f : -1.0f);
}

void TVantrelSkyBoxMaterial::SetMieKCoefficient(const fmx::TVector3D& AValue)
{
    FShaderData.MieKCoefficient = {
        Clamp(AValue.X, 0, 1), Clamp(AValue.Y, 0, 1), Clamp(AValue.Z, 0, 1), Clamp(AValue.W, 0, 1)};
}

// The lower limit keeps each component above zero, yet lies far below the smallest default of
// 4.5e-7.
void TVantrelSkyBoxMaterial::SetPrimaries(const fmx::TPoint3D& AValue)
{
    FShaderData.Primaries = {Clamp(AValue.X, 1e-9f, 1), Clamp(AValue.Y, 1e-9f, 1), Clamp(AValue.Z, 1e-9f, 1)};
}

// Values outside 0 to 16 are moved to the nearer limit, so 20 is stored as 16 and -1 as 0.
void TVantrelSkyBoxMaterial::SetCloudIterations(int32_t AValue)
{
    FShaderData.CloudIterations = AValue < 0 ? 0 : (AValue > 16 ? 16 : AValue);
}

void TVantrelSkyBoxMaterial::DoApply(fmx::TContext3D& AContext)
{
    // The cube map pair is the starting choice; the procedural and blank modes replace both
    // pointers.
    fmx::TContextShader* vs = FVertexShader;
    fmx::TContextShader* ps = FPixelShader;
    if (FMode == TVantrelSkyBoxMode::ProceduralSkyBox) {
        vs = FVertexShader2;
        ps = FPixelShader2;
    } else if (FMode == TVantrelSkyBoxMode::Blank) {
        vs = FVertexShader2;
        ps = FPixelShader3;
    }
    // With any other kind of context the cast gives null; the shaders are still set, but the
    // record is neither filled nor pushed.
    auto* context = dynamic_cast<TVantrelContext*>(&AContext);
    if (vs != FPrevVS || ps != FPrevFS) {
        // Only the program of our previous pair loses its registration: whatever program is
        // current now may belong to another material.
        if (context && FPrevVS && FPrevFS)
            if (TShaderProgram* previous = context->GetProgram(FPrevVS, FPrevFS)) previous->ClearUniformBuffers();
        // The program of the new pair may not have our block yet, so this forces a registration
        // further down.
        FShaderDataRegistered = false;
        FPrevVS = vs;
        FPrevFS = ps;
    }
    // Has to come before GetCurrentProgram below, so that the block is registered at the program
    // of this pair.
    AContext.SetShaders(vs, ps);
    if (!context) return;

    FShaderData.ShapeloomProjMatrix = context->GetCurrentModelViewProjectionMatrix();
    FShaderData.ModelMatrix = context->GetCurrentMatrix();
    const fmx::TMatrix3D& m = context->GetCurrentCameraMatrix();
    FShaderData.ViewMatrix = m;
    FShaderData.ProjMatrix = context->GetCurrentProjectionMatrix();
    FShaderData.Resolution = {static_cast<float>(context->GetWidth()), static_cast<float>(context->GetHeight()), 0, 0};
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStopWatch).count();
    FShaderData.TimeInfo = {static_cast<float>(seconds), 0, 0, 0};
    // Limited to this mode because the other two pixel shaders declare no such variable.
    if (FMode == TVantrelSkyBoxMode::CubeMapSkyBox) AContext.SetShaderVariable("CubeMap", FCubeMap);

    // The camera position that the camera matrix encodes (its rotation rows times its translation).
    const float rows[3][3] = {{m.m11, m.m12, m.m13}, {m.m21, m.m22, m.m23}, {m.m31, m.m32, m.m33}};
    // The inverse of a rotation is its transpose, so each coordinate is minus the dot product of a
    // rotation row and the translation. Without rotation, a translation of (0, 0, -10) gives an
    // eye at (0, 0, 10). A camera matrix with scaling would break this shortcut.
    float eye[3];
    for (int i = 0; i < 3; ++i) eye[i] = -(rows[i][0] * m.m41 + rows[i][1] * m.m42 + rows[i][2] * m.m43);
    FShaderData.EyePos = {eye[0], eye[1], eye[2], 1};

    const TVantrelFogSettings& fog = context->GetFog();
    // Bit 0 carries the on switch and is combined with the mode's own bits: a mode value of 2
    // gives 3 with fog enabled and 2 with it disabled. When this material does not allow fog, the
    // result is 0 whatever the context says.
    FShaderData.FogMode = FAllowFog ? ((fog.Enabled ? 1 : 0) | fog.Mode) : 0;
    FShaderData.FogDensity = fog.Density;
    FShaderData.FogStart = Clamp(fog.FogStart, 0.01f, 1000.0f);
    FShaderData.FogEnd = Clamp(fog.FogEnd, 1.0f, 100000.0f);
    FShaderData.FogColor = fog.Color;
    FShaderData.Settings = {FStarsEnabled ? 1.0f : 0.0f, FCloudsEnabled ? 1.0f : 0.0f, 0, 0};

    TShaderProgram* program = TVantrelContext::GetCurrentProgram();
    if (!program) return;
    // A program made again for the same pair (after a context reset) lacks the block too.
    if (!FShaderDataRegistered || !program->GetUniformBufferByName(BlockName)) {
        // The program is given the address of FShaderData, not a snapshot, so later draws just
        // rewrite the record and push it. The record must therefore stay at this address for as
        // long as the program refers to it.
        program->RegisterUniformBuffer(BlockName, &FShaderData, static_cast<int64_t>(sizeof(FShaderData)));
        FShaderDataRegistered = true;
    }
    // Pushed on each apply, because time and matrices have just been rewritten above.
    program->PushUniformBuffers();
}

// ---------------------------------------------------------------- TVantrelSkyBoxMaterialSource

TVantrelSkyBoxMaterialSource::TVantrelSkyBoxMaterialSource(TComponent* AOwner)
    : fmx::TMaterialSource(AOwner), FCubeMap(TVantrelTextureBitmap::Create())
{
    // Obtains the material before the callbacks below are connected, since CubeMapChanged passes
    // the texture on to it.
    GetMaterial();
    // The setup is closed on the failing path too, after which the error goes on to the caller.
    FCubeMap->BeginSetup();
    try {
        FCubeMap->SetKind(TVantrelTextureKind::CubeMap);
    } catch (...) {
        FCubeMap->EndSetup();
        throw;
    }
    FCubeMap->EndSetup();
    // Connected after the setup, so that choosing the kind does not call back into a source that
    // is still being built.
    FCubeMap->OnChange = [this](fmx::TTextureBitmap*) { CubeMapChanged(); };
    // A context reset can replace the texture behind the bitmap, so the material is handed the
    // current one again.
    FContextResetOvrId = fmx::TMessageManager::DefaultManager().SubscribeToMessage<fmx::TContextResetMessage>(
        [this](const fmx::TObject*, const fmx::TMessageBase&) { CubeMapChanged(); });
}

TVantrelSkyBoxMaterialSource::~TVantrelSkyBoxMaterialSource()
{
    // Both callbacks hold this object's address and are disconnected first. The material then
    // drops its borrowed texture before the bitmap that provides it is destroyed.
    fmx::TMessageManager::DefaultManager().Unsubscribe(FContextResetOvrId);
    if (FCubeMap) FCubeMap->OnChange = nullptr;
    if (auto* material = static_cast<TVantrelSkyBoxMaterial*>(GetMaterial())) material->SetCubeMap(nullptr);
    FCubeMap.reset();
}

std::unique_ptr<fmx::TMaterial> TVantrelSkyBoxMaterialSource::CreateMaterial()
{
    auto material = std::make_unique<TVantrelSkyBoxMaterial>(this);
    material->Initialize();
    return material;
}

void TVantrelSkyBoxMaterialSource::SetCubeMap(const fmx::TBitmap* AValue)
{
    FCubeMap->Assign(AValue);
    CubeMapChanged();
}

// An empty bitmap is passed on as null, so the material is not given a texture without an image.
void TVantrelSkyBoxMaterialSource::CubeMapChanged()
{
    Material()->SetCubeMap(FCubeMap->IsEmpty() ? nullptr : FCubeMap->GetTexture());
}

// ---------------------------------------------------------------- TVantrelSkyBox

TVantrelSkyBox::TVantrelSkyBox(TComponent* AOwner) : TVantrelCube(AOwner)
{
    FSubdivisionsWidth = FSubdivisionsHeight = FSubdivisionsDepth = 1;
    HitTest = false;
    Opaque = true;
    TwoSide = false;
    SetWidth(500);
    SetHeight(500);
    SetDepth(500);
    // The negative Y scale turns the cube upside down relative to its mesh; the other two axes
    // keep their direction.
    Scale().SetPoint({1, -1, 1});
    // The box is meant to surround the camera, so a visibility test could drop it wrongly.
    SetFrustumCullingCheck(false);
    CreateTextures();
    FMaterial = new TVantrelSkyBoxMaterialSource(this);
    SetMaterialSource(FMaterial);
}

TVantrelSkyBox::~TVantrelSkyBox()
{
    FreeTextures();
    // The mesh must not reach the source once it is gone.
    SetMaterialSource(nullptr);
    // The source was created with this object as its owner. Deleting it here ends its life before
    // the base class destructors run.
    delete FMaterial;
    FMaterial = nullptr;
}

// Sides that already exist are skipped, so a repeated call keeps their images. OnChange merely
// raises a flag, which lets any number of changes share one upload at the next Render.
void TVantrelSkyBox::CreateTextures()
{
    for (auto& side : FTextures) {
        if (side) continue;
        side = TVantrelTextureBitmap::Create();
        side->OnChange = [this](fmx::TTextureBitmap*) { FDoUpdateCubeMap = true; };
    }
}

void TVantrelSkyBox::FreeTextures()
{
    for (auto& side : FTextures) side.reset();
}

TVantrelTextureBitmap* TVantrelSkyBox::GetTexture(TVantrelCubeMapFace AIndex) const
{
    return FTextures[static_cast<size_t>(AIndex)].get();
}

// Accepts square images whose side is a power of two: log2 of 512 is 9 with no fraction, while 500
// gives about 8.97 and is refused. A null bitmap counts as size 0 and is refused as well, before
// log2 is taken. The check comes before Assign, so a refused image leaves the side as it was.
void TVantrelSkyBox::SetTexture(TVantrelCubeMapFace AIndex, const fmx::TBitmap* AValue)
{
    const int32_t w = AValue ? AValue->Width() : 0, h = AValue ? AValue->Height() : 0;
    float whole = 0;
    if (w <= 0 || w != h || std::modf(std::log2(static_cast<float>(w)), &whole) != 0.0f)
        throw EVantrelSkyBoxException("Invalid skybox texture size! Skybox texture needs to be even and dimension "
                                      "must be a power of 2 (2^x).");
    TVantrelTextureBitmap* side = GetTexture(AIndex);
    side->Assign(AValue);
    FDoUpdateCubeMap = true;
}

void TVantrelSkyBox::LoadCubeMapFacesFromPath(const std::string& APath, const std::string& AFileExt)
{
    using F = TVantrelCubeMapFace;
    static const std::pair<const char*, F> faces[] = {{"negz", F::NegativeZ}, {"posz", F::PositiveZ},
        {"posy", F::PositiveY}, {"negy", F::NegativeY}, {"negx", F::NegativeX}, {"posx", F::PositiveX}};
    fmx::TBitmap image;
    for (const auto& [word, face] : faces) {
        // The parts are joined as they are, so APath needs its own trailing separator and AFileExt
        // its dot: "sky/" and ".png" give "sky/negz.png". If a later file fails, the faces loaded
        // before it stay replaced.
        image.LoadFromFile(APath + word + AFileExt);
        SetTexture(face, &image);
    }
}

// The sizes of the sides are compared here and not in SetTexture, so sides can be exchanged one by
// one for images of another size between two draws. The first side with an image sets the size:
// 512 followed by 256 throws.
void TVantrelSkyBox::UpdateCubeMap()
{
    if (!FDoUpdateCubeMap || !FMaterial) return;
    // Cleared first: a failure below is not retried until a side changes again.
    FDoUpdateCubeMap = false;
    TVantrelTextureBitmap* cube = FMaterial->GetCubeMap();
    using F = TVantrelCubeMapFace;
    int32_t w = 0, h = 0;
    try {
        for (F face : {F::PositiveX, F::NegativeX, F::PositiveY, F::NegativeY, F::PositiveZ, F::NegativeZ}) {
            TVantrelTextureBitmap* side = GetTexture(face);
            const int32_t sw = side->Width(), sh = side->Height();
            if (w != 0 && sw != 0 && (sw != w || sh != h))
                throw EVantrelSkyBoxException(
                    fmx::Format("All cubemap textures must have equal dimensions! (width %d <> %d or height %d <> %d)",
                        {w, sw, h, sh}));
            // A side without an image has nothing to upload; the cube map's texture rejects it.
            if (sw == 0) continue;
            cube->UpdateCubeMapFace(face, side);
            w = sw;
            h = sh;
        }
    } catch (...) {
        // Some faces may already have been uploaded when an error occurs, so the material is told
        // about the changed cube map in this case too.
        FMaterial->CubeMapChanged();
        throw;
    }
    FMaterial->CubeMapChanged();
}

void TVantrelSkyBox::SetMode(TVantrelSkyBoxMode AValue)
{
    SkyMaterial()->SetMode(AValue);
    RebuildMesh(true);
}

// The material exposes the offset as a whole point, so the other coordinate is read first and
// written back unchanged.
void TVantrelSkyBox::SetCrescentOfsX(float AValue)
{
    fmx::TPointF p = SkyMaterial()->GetCrescentOfs();
    p.X = AValue;
    SkyMaterial()->SetCrescentOfs(p);
}

void TVantrelSkyBox::SetCrescentOfsY(float AValue)
{
    fmx::TPointF p = SkyMaterial()->GetCrescentOfs();
    p.Y = AValue;
    SkyMaterial()->SetCrescentOfs(p);
}

// Index 0, 1 and 2 select X, Y and Z, and any other index selects W. Writing through the
// material's setter limits the result to the range 0 to 1.
void TVantrelSkyBox::SetMieKComponent(int AIndex, float AValue)
{
    fmx::TVector3D v = SkyMaterial()->GetMieKCoefficient();
    (AIndex == 0 ? v.X : AIndex == 1 ? v.Y : AIndex == 2 ? v.Z : v.W) = AValue;
    SkyMaterial()->SetMieKCoefficient(v);
}

// Any index other than 0 or 1 selects Z, and the material's setter applies its limits.
void TVantrelSkyBox::SetPrimariesComponent(int AIndex, float AValue)
{
    fmx::TPoint3D p = SkyMaterial()->GetPrimaries();
    (AIndex == 0 ? p.X : AIndex == 1 ? p.Y : p.Z) = AValue;
    SkyMaterial()->SetPrimaries(p);
}

void TVantrelSkyBox::SetSize(const fmx::TPoint3D& AValue)
{
    SetWidth(AValue.X);
    SetHeight(AValue.Y);
    SetDepth(AValue.Z);
    ParentChangedHook(GetParent());
}

std::unique_ptr<TJSONObject> TVantrelSkyBox::ToJSON() const { return GetConfiguration().ToJSON(); }

// Builds a complete record before applying it, so keys missing from AJSON set their values back to
// the defaults and do not keep the current ones.
void TVantrelSkyBox::FromJSON(const TJSONObject& AJSON)
{
    TSkyBoxShaderData data = TSkyBoxShaderData::Create(0);
    data.FromJSON(AJSON);
    SetConfiguration(data);
}

void TVantrelSkyBox::SaveToStream(fmx::TStream& AStream) const
{
    const std::string text = ToJSON()->ToJSON();
    const int64_t written = AStream.Write(text.data(), static_cast<int64_t>(text.size()));
    // A short write counts as a failure. A negative result is reported as 0 bytes written.
    if (written != static_cast<int64_t>(text.size()))
        throw EVantrelSkyBoxException(fmx::Format("cannot write the sky box configuration - %d of %d bytes written",
            {written < 0 ? int64_t(0) : written, static_cast<int64_t>(text.size())}));
}

void TVantrelSkyBox::SaveToFile(const std::string& AFileName) const
{
    fmx::WriteFileAtomically<EVantrelSkyBoxException>(AFileName, [&](fmx::TStream& stream) { SaveToStream(stream); });
}

void TVantrelSkyBox::LoadFromStream(fmx::TStream& AStream)
{
    // From the current position to the end: a configuration may follow other data.
    const int64_t remaining = AStream.Size() - AStream.Position();
    // A position past the end gives an empty buffer and not a huge unsigned size; the empty text
    // then goes to the parser like any other.
    std::vector<uint8_t> bytes(static_cast<size_t>(remaining > 0 ? remaining : 0));
    const int64_t read = bytes.empty() ? 0 : AStream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Cuts the buffer to what was really read, so that a short read does not leave zero bytes
    // behind the JSON text.
    bytes.resize(static_cast<size_t>(read > 0 ? read : 0));
    std::unique_ptr<fmx::TJSONValue> value = TJSONObject::ParseJSONValue(bytes.data(), bytes.size());
    if (!value || value->Kind() != TJSONKind::Object)
        throw EVantrelSkyBoxException("invalid sky box configuration - a JSON object expected");
    FromJSON(static_cast<const TJSONObject&>(*value));
}

void TVantrelSkyBox::LoadFromFile(const std::string& AFileName)
{
    fmx::TFileStream stream(AFileName, fmx::fmOpenRead);
    LoadFromStream(stream);
}

void TVantrelSkyBox::RebuildMesh(bool AIsStatic) { TVantrelCube::RebuildMesh(AIsStatic); }

void TVantrelSkyBox::Render(fmx::TContext3D& AContext)
{
    // The upload has to precede the drawing, so that this frame already shows the changed sides.
    // An error in it leaves Render before anything is drawn.
    UpdateCubeMap();
    TVantrelCube::Render(AContext);
}

void TVantrelSkyBox::LoadFromDefinition(TCustomDef* ADef) { TVantrelCube::LoadFromDefinition(ADef); }

void TVantrelSkyBox::StoreToDefinition(TCustomDef* ADef) { TVantrelCube::StoreToDefinition(ADef); }

// ---------------------------------------------------------------- registration

void RegisterViewportMeshClasses()
{
    fmx::RegisterClass(TVantrelCube::ClassInfo());
    fmx::RegisterClass(TVantrelSkyBox::ClassInfo());
}

// Works in the reverse order of registration, so the derived class goes before its base.
void UnregisterViewportMeshClasses()
{
    fmx::UnRegisterClass(TVantrelSkyBox::ClassInfo());
    fmx::UnRegisterClass(TVantrelCube::ClassInfo());
}

} // namespace vantrel
