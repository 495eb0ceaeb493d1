#pragma once
// The sky box: a cube of 500 units drawn before everything else with a material of its own in
// one of three modes (a cube map of six side images, a computed atmosphere with sun or moon,
// stars and clouds, or one flat colour). Every sky setting lives in one record uploaded byte for
// byte as the std140 block "SkyBoxShaderData" at binding 0.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/math/colors.h"
#include "framework/math/math3d.h"
#include "framework/scene3d/materials.h"
#include "lib/context/texturing.h"
#include "lib/viewport/cube.h"

namespace fmx {
class TBitmap;
class TContextShader;
class TJSONObject;
class TStream;
class TTexture;
} // namespace fmx

namespace vantrel {

class TVantrelContext;
class TVantrelSkyBoxMaterialSource;

enum class TVantrelSkyBoxMode : uint8_t { CubeMapSkyBox = 0, ProceduralSkyBox = 1, Blank = 2 };

struct TSkyBoxShaderData {
    fmx::TMatrix3D ShapeloomProjMatrix;
    fmx::TMatrix3D ModelMatrix;
    fmx::TMatrix3D ViewMatrix;
    fmx::TMatrix3D ProjMatrix;
    fmx::TVector3D TimeInfo;
    fmx::TVector3D EyePos;
    fmx::TAlphaColorF Diffuse;
    fmx::TAlphaColorF Emissive;
    fmx::TVector3D Resolution;
    fmx::TPointF CrescentOfs;
    float CrescentMoon;
    float MoonSurface;
    float DepolarizationFactor;
    float Luminance;
    float MieCoefficient;
    float MieDirectionalG;
    float MieV;
    float MieZenithLength;
    uint8_t Reserve1[8];
    fmx::TVector3D MieKCoefficient;
    fmx::TPoint3D Primaries;
    float NumMolecules;
    float Rayleigh;
    float RayleighZenithLength;
    float RefractiveIndex;
    float SunAngularDiameterDegrees;
    float SunIntensityFactor;
    float SunIntensityFalloffSteepness;
    float TonemapWeighting;
    float Turbidity;
    float Inclination;
    float Azimuth;
    float StarDensity;
    float StarProbe;
    float StarSize;
    float StarSpark;
    float StarBrightness;
    float Reserve2;
    fmx::TAlphaColorF StarColor;
    fmx::TAlphaColorF CloudColor;
    int32_t CloudIterations;
    float CloudFrequency;
    float CloudAmplitude;
    int32_t FogMode;
    float FogDensity;
    float FogStart;
    float FogEnd;
    float Reserve3;
    fmx::TAlphaColorF FogColor;
    fmx::TVector3D Settings;

    // Zeroed, then the defaults; a style other than 0 only halves the sun's diameter.
    static TSkyBoxShaderData Create(int32_t AStyle);
    void Reset(int32_t AStyle);
    // The stored settings (per-frame fields, paddings and Settings are no part of it).
    std::unique_ptr<fmx::TJSONObject> ToJSON() const;
    // Reset with style 0, then every key of the right kind; nothing is clamped.
    void FromJSON(const fmx::TJSONObject& AJSON);
};
static_assert(sizeof(TSkyBoxShaderData) == 576);
static_assert(offsetof(TSkyBoxShaderData, TimeInfo) == 256);
static_assert(offsetof(TSkyBoxShaderData, CrescentOfs) == 336);
static_assert(offsetof(TSkyBoxShaderData, Reserve1) == 376);
static_assert(offsetof(TSkyBoxShaderData, MieKCoefficient) == 384);
static_assert(offsetof(TSkyBoxShaderData, Primaries) == 400);
static_assert(offsetof(TSkyBoxShaderData, NumMolecules) == 412);
static_assert(offsetof(TSkyBoxShaderData, Reserve2) == 476);
static_assert(offsetof(TSkyBoxShaderData, StarColor) == 480);
static_assert(offsetof(TSkyBoxShaderData, CloudIterations) == 512);
static_assert(offsetof(TSkyBoxShaderData, FogMode) == 524);
static_assert(offsetof(TSkyBoxShaderData, Reserve3) == 540);
static_assert(offsetof(TSkyBoxShaderData, FogColor) == 544);
static_assert(offsetof(TSkyBoxShaderData, Settings) == 560);

// Scalar settings with their clamp ranges: (name, lowest, highest).
#define VANTREL_SKY_CLAMPED_SETTINGS(X)                                                                                \
    X(MoonSurface, 0.0f, 1.0f)                                                                                         \
    X(DepolarizationFactor, 0.0f, 1.0f)                                                                                \
    X(Luminance, 0.0f, 10.0f)                                                                                          \
    X(MieCoefficient, 0.0f, 1.0f)                                                                                      \
    X(MieDirectionalG, 0.0f, 2.0f)                                                                                     \
    X(MieV, 0.0f, 10.0f)                                                                                               \
    X(MieZenithLength, 0.0f, 10000.0f)                                                                                 \
    X(NumMolecules, 100000.0f, 3.4028235e38f)                                                                          \
    X(Rayleigh, 0.0f, 100.0f)                                                                                          \
    X(RayleighZenithLength, 0.0f, 10000.0f)                                                                            \
    X(RefractiveIndex, 0.0f, 2.0f)                                                                                     \
    X(SunAngularDiameterDegrees, 0.0f, 1.0f)                                                                           \
    X(SunIntensityFactor, 0.0f, 10000.0f)                                                                              \
    X(SunIntensityFalloffSteepness, 0.0f, 10.0f)                                                                       \
    X(TonemapWeighting, 0.0f, 100.0f)                                                                                  \
    X(Turbidity, 0.0f, 100.0f)                                                                                         \
    X(Inclination, -1.0f, 1.0f)                                                                                        \
    X(Azimuth, -1.0f, 1.0f)                                                                                            \
    X(StarDensity, 0.0f, 1000.0f)                                                                                      \
    X(StarProbe, 0.0f, 100.0f)                                                                                         \
    X(StarSize, 0.0f, 1000.0f)                                                                                         \
    X(StarSpark, 0.0f, 1.0f)                                                                                           \
    X(StarBrightness, 0.0f, 10.0f)                                                                                     \
    X(CloudFrequency, 0.0f, 1.0f)                                                                                      \
    X(CloudAmplitude, -10.0f, 10.0f)

// Colour and vector settings, stored unchanged: (type, name).
#define VANTREL_SKY_PLAIN_SETTINGS(X)                                                                                  \
    X(fmx::TAlphaColorF, Diffuse)                                                                                      \
    X(fmx::TAlphaColorF, Emissive)                                                                                     \
    X(fmx::TPointF, CrescentOfs)                                                                                       \
    X(fmx::TAlphaColorF, StarColor)                                                                                    \
    X(fmx::TAlphaColorF, CloudColor)

class TVantrelSkyBoxMaterial : public fmx::TCustomMaterial
{
public:
    explicit TVantrelSkyBoxMaterial(TVantrelSkyBoxMaterialSource* ASource);
    // Releases the programs of its shader pairs (with the block registered at its record) and
    // the shaders' names.
    ~TVantrelSkyBoxMaterial() override;

    std::string ClassName() const override { return "TVantrelSkyBoxMaterial"; }

    TVantrelSkyBoxMaterialSource* Source() const { return FSource; }
    TVantrelSkyBoxMode GetMode() const { return FMode; }
    void SetMode(TVantrelSkyBoxMode AValue) { FMode = AValue; }
    fmx::TTexture* GetCubeMap() const { return FCubeMap; }
    // Always signals a material change.
    void SetCubeMap(fmx::TTexture* AValue);
    bool GetAllowFog() const { return FAllowFog; }
    void SetAllowFog(bool AValue) { FAllowFog = AValue; }
    bool GetStarsEnabled() const { return FStarsEnabled; }
    void SetStarsEnabled(bool AValue) { FStarsEnabled = AValue; }
    bool GetCloudsEnabled() const { return FCloudsEnabled; }
    void SetCloudsEnabled(bool AValue) { FCloudsEnabled = AValue; }

#define VANTREL_SKY_CLAMPED_ACCESSORS(Name, Lo, Hi)                                                                    \
    float Get##Name() const { return FShaderData.Name; }                                                               \
    void Set##Name(float AValue) { FShaderData.Name = Clamp(AValue, Lo, Hi); }
    VANTREL_SKY_CLAMPED_SETTINGS(VANTREL_SKY_CLAMPED_ACCESSORS)
#undef VANTREL_SKY_CLAMPED_ACCESSORS
#define VANTREL_SKY_PLAIN_ACCESSORS(Type, Name)                                                                        \
    const Type& Get##Name() const { return FShaderData.Name; }                                                         \
    void Set##Name(const Type& AValue) { FShaderData.Name = AValue; }
    VANTREL_SKY_PLAIN_SETTINGS(VANTREL_SKY_PLAIN_ACCESSORS)
#undef VANTREL_SKY_PLAIN_ACCESSORS

    float GetCrescentMoon() const { return FShaderData.CrescentMoon; }
    void SetCrescentMoon(float AValue) { FShaderData.CrescentMoon = Clamp(AValue, 0.0f, 1.0f); }
    // The sign of CrescentMoon: a crescent (True) or only the overlap of the two disks.
    bool GetCrescent() const { return FShaderData.CrescentMoon > 0; }
    void SetCrescent(bool AValue);
    const fmx::TVector3D& GetMieKCoefficient() const { return FShaderData.MieKCoefficient; }
    void SetMieKCoefficient(const fmx::TVector3D& AValue);
    const fmx::TPoint3D& GetPrimaries() const { return FShaderData.Primaries; }
    void SetPrimaries(const fmx::TPoint3D& AValue);
    int32_t GetCloudIterations() const { return FShaderData.CloudIterations; }
    void SetCloudIterations(int32_t AValue);

    const TSkyBoxShaderData& ShaderData() const { return FShaderData; }
    // The whole record, unclamped.
    void SetShaderData(const TSkyBoxShaderData& AValue) { FShaderData = AValue; }

    // The shaders of the three pairs (owned by the shader manager under per-instance names).
    fmx::TContextShader* CubeMapVertexShader() const { return FVertexShader; }
    fmx::TContextShader* CubeMapPixelShader() const { return FPixelShader; }
    fmx::TContextShader* ProceduralVertexShader() const { return FVertexShader2; }
    fmx::TContextShader* ProceduralPixelShader() const { return FPixelShader2; }
    fmx::TContextShader* BlankPixelShader() const { return FPixelShader3; }
    // The shader names with "%d" replaced by this material's identity.
    std::string ShaderName(const char* APattern) const;

protected:
    void DoInitialize() override;
    void DoApply(fmx::TContext3D& AContext) override;

private:
    static float Clamp(float AValue, float ALo, float AHi)
    {
        return AValue < ALo ? ALo : (AValue > AHi ? AHi : AValue);
    }
    void ReleaseShaders();

    TVantrelSkyBoxMaterialSource* FSource; // not owned
    TVantrelSkyBoxMode FMode = TVantrelSkyBoxMode::ProceduralSkyBox;
    fmx::TTexture* FCubeMap = nullptr; // not owned: the source's cube-map bitmap keeps it
    bool FAllowFog = true;
    bool FStarsEnabled = true;
    bool FCloudsEnabled = true;
    std::chrono::steady_clock::time_point FStopWatch;
    TSkyBoxShaderData FShaderData;
    bool FShaderDataRegistered = false;
    fmx::TContextShader* FPrevVS = nullptr;
    fmx::TContextShader* FPrevFS = nullptr;
    fmx::TContextShader* FVertexShader2 = nullptr;
    fmx::TContextShader* FPixelShader2 = nullptr;
    fmx::TContextShader* FPixelShader3 = nullptr;
};

// The component meshes point at: it owns the material and the cube-map bitmap of the cube-map
// mode, and hands the bitmap's texture to the material whenever the bitmap changes.
class TVantrelSkyBoxMaterialSource : public fmx::TMaterialSource
{
    FMX_CLASS_INFO(TVantrelSkyBoxMaterialSource, fmx::TMaterialSource, viewport_units::SkyBox)
public:
    explicit TVantrelSkyBoxMaterialSource(TComponent* AOwner = nullptr);
    ~TVantrelSkyBoxMaterialSource() override;

    TVantrelSkyBoxMaterial* Material() { return static_cast<TVantrelSkyBoxMaterial*>(GetMaterial()); }
    TVantrelSkyBoxMode GetMode() { return Material()->GetMode(); }
    void SetMode(TVantrelSkyBoxMode AValue) { Material()->SetMode(AValue); }
    TVantrelTextureBitmap* GetCubeMap() const { return FCubeMap.get(); }
    // Copies the image into the owned bitmap.
    void SetCubeMap(const fmx::TBitmap* AValue);
    bool GetAllowFog() { return Material()->GetAllowFog(); }
    void SetAllowFog(bool AValue) { Material()->SetAllowFog(AValue); }
    fmx::TAlphaColorF GetDiffuse() { return Material()->GetDiffuse(); }
    void SetDiffuse(const fmx::TAlphaColorF& AValue) { Material()->SetDiffuse(AValue); }
    fmx::TAlphaColorF GetEmissive() { return Material()->GetEmissive(); }
    void SetEmissive(const fmx::TAlphaColorF& AValue) { Material()->SetEmissive(AValue); }

    // Hands the cube-map bitmap's texture to the material (none while the bitmap is empty).
    void CubeMapChanged();

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;

private:
    std::unique_ptr<TVantrelTextureBitmap> FCubeMap;
    int FContextResetOvrId = 0;
};

class TVantrelSkyBox : public TVantrelCube
{
    FMX_CLASS_INFO(TVantrelSkyBox, TVantrelCube, viewport_units::SkyBox)
public:
    explicit TVantrelSkyBox(TComponent* AOwner = nullptr);
    // Frees the side images and the material source before the mesh goes.
    ~TVantrelSkyBox() override;

    TVantrelSkyBoxMaterialSource* SkyMaterialSource() const { return FMaterial; }
    TVantrelSkyBoxMaterial* SkyMaterial() const { return FMaterial->Material(); }

    TVantrelSkyBoxMode GetMode() const { return SkyMaterial()->GetMode(); }
    // Rebuilds the (unchanged) mesh; the material switches its shader pair at the next draw.
    void SetMode(TVantrelSkyBoxMode AValue);
    bool GetAllowFog() const { return SkyMaterial()->GetAllowFog(); }
    void SetAllowFog(bool AValue) { SkyMaterial()->SetAllowFog(AValue); }

    // The side images (owned); the named sides are the faces the viewer sees there.
    TVantrelTextureBitmap* GetTexture(TVantrelCubeMapFace AIndex) const;
    // Copies a square image with a power-of-two side into that face; anything else raises
    // and leaves the side unchanged.
    void SetTexture(TVantrelCubeMapFace AIndex, const fmx::TBitmap* AValue);
    TVantrelTextureBitmap* FrontSide() const { return GetTexture(TVantrelCubeMapFace::NegativeZ); }
    TVantrelTextureBitmap* BackSide() const { return GetTexture(TVantrelCubeMapFace::PositiveZ); }
    TVantrelTextureBitmap* TopSide() const { return GetTexture(TVantrelCubeMapFace::PositiveY); }
    TVantrelTextureBitmap* BottomSide() const { return GetTexture(TVantrelCubeMapFace::NegativeY); }
    TVantrelTextureBitmap* LeftSide() const { return GetTexture(TVantrelCubeMapFace::NegativeX); }
    TVantrelTextureBitmap* RightSide() const { return GetTexture(TVantrelCubeMapFace::PositiveX); }
    void SetFrontSide(const fmx::TBitmap* AValue) { SetTexture(TVantrelCubeMapFace::NegativeZ, AValue); }
    void SetBackSide(const fmx::TBitmap* AValue) { SetTexture(TVantrelCubeMapFace::PositiveZ, AValue); }
    void SetTopSide(const fmx::TBitmap* AValue) { SetTexture(TVantrelCubeMapFace::PositiveY, AValue); }
    void SetBottomSide(const fmx::TBitmap* AValue) { SetTexture(TVantrelCubeMapFace::NegativeY, AValue); }
    void SetLeftSide(const fmx::TBitmap* AValue) { SetTexture(TVantrelCubeMapFace::NegativeX, AValue); }
    void SetRightSide(const fmx::TBitmap* AValue) { SetTexture(TVantrelCubeMapFace::PositiveX, AValue); }
    // APath + "negz", "posz", "posy", "negy", "negx", "posx" + AFileExt, in that order; a
    // failure stops the sequence, the sides set before it keep their images.
    void LoadCubeMapFacesFromPath(const std::string& APath, const std::string& AFileExt);

#define VANTREL_SKY_CLAMPED_FORWARD(Name, Lo, Hi)                                                                      \
    float Get##Name() const { return SkyMaterial()->Get##Name(); }                                                     \
    void Set##Name(float AValue) { SkyMaterial()->Set##Name(AValue); }
    VANTREL_SKY_CLAMPED_SETTINGS(VANTREL_SKY_CLAMPED_FORWARD)
#undef VANTREL_SKY_CLAMPED_FORWARD
    float GetCrescentMoon() const { return SkyMaterial()->GetCrescentMoon(); }
    void SetCrescentMoon(float AValue) { SkyMaterial()->SetCrescentMoon(AValue); }
    bool GetCrescent() const { return SkyMaterial()->GetCrescent(); }
    void SetCrescent(bool AValue) { SkyMaterial()->SetCrescent(AValue); }
    bool GetStarsEnabled() const { return SkyMaterial()->GetStarsEnabled(); }
    void SetStarsEnabled(bool AValue) { SkyMaterial()->SetStarsEnabled(AValue); }
    bool GetCloudsEnabled() const { return SkyMaterial()->GetCloudsEnabled(); }
    void SetCloudsEnabled(bool AValue) { SkyMaterial()->SetCloudsEnabled(AValue); }
    int32_t GetCloudIterations() const { return SkyMaterial()->GetCloudIterations(); }
    void SetCloudIterations(int32_t AValue) { SkyMaterial()->SetCloudIterations(AValue); }

    // Packed colours, converted to and from the material's floating-point colours.
    fmx::TAlphaColor GetDiffuse() const { return SkyMaterial()->GetDiffuse().ToAlphaColor(); }
    void SetDiffuse(fmx::TAlphaColor AValue) { SkyMaterial()->SetDiffuse(fmx::TAlphaColorF::Create(AValue)); }
    fmx::TAlphaColor GetEmissive() const { return SkyMaterial()->GetEmissive().ToAlphaColor(); }
    void SetEmissive(fmx::TAlphaColor AValue) { SkyMaterial()->SetEmissive(fmx::TAlphaColorF::Create(AValue)); }
    fmx::TAlphaColor GetStarColor() const { return SkyMaterial()->GetStarColor().ToAlphaColor(); }
    void SetStarColor(fmx::TAlphaColor AValue) { SkyMaterial()->SetStarColor(fmx::TAlphaColorF::Create(AValue)); }
    fmx::TAlphaColor GetCloudColor() const { return SkyMaterial()->GetCloudColor().ToAlphaColor(); }
    void SetCloudColor(fmx::TAlphaColor AValue) { SkyMaterial()->SetCloudColor(fmx::TAlphaColorF::Create(AValue)); }

    // One component each, read-modify-write of the material's vector (so its clamp applies).
    float GetCrescentOfsX() const { return SkyMaterial()->GetCrescentOfs().X; }
    float GetCrescentOfsY() const { return SkyMaterial()->GetCrescentOfs().Y; }
    void SetCrescentOfsX(float AValue);
    void SetCrescentOfsY(float AValue);
    float GetMieKCoefficientX() const { return SkyMaterial()->GetMieKCoefficient().X; }
    float GetMieKCoefficientY() const { return SkyMaterial()->GetMieKCoefficient().Y; }
    float GetMieKCoefficientZ() const { return SkyMaterial()->GetMieKCoefficient().Z; }
    float GetMieKCoefficientW() const { return SkyMaterial()->GetMieKCoefficient().W; }
    void SetMieKCoefficientX(float AValue) { SetMieKComponent(0, AValue); }
    void SetMieKCoefficientY(float AValue) { SetMieKComponent(1, AValue); }
    void SetMieKCoefficientZ(float AValue) { SetMieKComponent(2, AValue); }
    void SetMieKCoefficientW(float AValue) { SetMieKComponent(3, AValue); }
    float GetPrimariesA() const { return SkyMaterial()->GetPrimaries().X; }
    float GetPrimariesB() const { return SkyMaterial()->GetPrimaries().Y; }
    float GetPrimariesC() const { return SkyMaterial()->GetPrimaries().Z; }
    void SetPrimariesA(float AValue) { SetPrimariesComponent(0, AValue); }
    void SetPrimariesB(float AValue) { SetPrimariesComponent(1, AValue); }
    void SetPrimariesC(float AValue) { SetPrimariesComponent(2, AValue); }

    fmx::TPointF GetCrescentOfs() const { return SkyMaterial()->GetCrescentOfs(); }
    void SetCrescentOfs(const fmx::TPointF& AValue) { SkyMaterial()->SetCrescentOfs(AValue); }
    fmx::TVector3D GetMieKCoefficient() const { return SkyMaterial()->GetMieKCoefficient(); }
    void SetMieKCoefficient(const fmx::TVector3D& AValue) { SkyMaterial()->SetMieKCoefficient(AValue); }
    fmx::TPoint3D GetPrimaries() const { return SkyMaterial()->GetPrimaries(); }
    void SetPrimaries(const fmx::TPoint3D& AValue) { SkyMaterial()->SetPrimaries(AValue); }
    fmx::TPoint3D GetSize() const { return {GetWidth(), GetHeight(), GetDepth()}; }
    void SetSize(const fmx::TPoint3D& AValue);

    TSkyBoxShaderData GetConfiguration() const { return SkyMaterial()->ShaderData(); }
    void SetConfiguration(const TSkyBoxShaderData& AProps) { SkyMaterial()->SetShaderData(AProps); }
    std::unique_ptr<fmx::TJSONObject> ToJSON() const;
    void FromJSON(const fmx::TJSONObject& AJSON);
    // Compact UTF-8 JSON without a byte-order mark, written at the stream's position.
    void SaveToStream(fmx::TStream& AStream) const;
    void SaveToFile(const std::string& AFileName) const;
    // Reads from the stream's position to its end. Text that is no JSON object raises
    // EVantrelSkyBoxException and leaves the configuration unchanged.
    void LoadFromStream(fmx::TStream& AStream);
    void LoadFromFile(const std::string& AFileName);

    // Builds exactly the cube's mesh; the mode does not change the geometry.
    void RebuildMesh(bool AIsStatic) override;
    // Uploads changed side images into the cube map first; a failure there draws nothing.
    void Render(fmx::TContext3D& AContext) override;
    void LoadFromDefinition(TCustomDef* ADef) override;
    void StoreToDefinition(TCustomDef* ADef) override;

    virtual void CreateTextures();
    virtual void FreeTextures();
    // Rebuilds the cube map from the sides when a side changed since the last draw.
    virtual void UpdateCubeMap();
    bool CubeMapUpdatePending() const { return FDoUpdateCubeMap; }

private:
    void SetMieKComponent(int AIndex, float AValue);
    void SetPrimariesComponent(int AIndex, float AValue);

    bool FDoUpdateCubeMap = false;
    std::array<std::unique_ptr<TVantrelTextureBitmap>, 6> FTextures;
    TVantrelSkyBoxMaterialSource* FMaterial = nullptr; // owned; freed by the destructor
};

// Failures of the sky box (bad side images, unreadable configuration).
class EVantrelSkyBoxException : public fmx::Exception
{
public:
    using fmx::Exception::Exception;
};

// The class registry entries of the cube and the sky box (start-up and shut-down).
void RegisterViewportMeshClasses();
void UnregisterViewportMeshClasses();

} // namespace vantrel
