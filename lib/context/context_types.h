/*
 * Defines the value types and report functions that the context code builds on. The light and
 * material structs mirror shader memory, so their field order, sizes and padding are a contract
 * that the static_asserts check at compile time. Values normally come from the Create functions or
 * CreateDefaultShaderMaterial, as default construction leaves mostly zeros. GetGLError reports
 * nothing until SetGLErrorFetch has installed a function, and the callback is likewise skipped
 * while it is null.
 */
#pragma once
// Value types every render-context unit shares: the records the shaders read byte for byte,
// blend settings and their platform values, and the context's error reports.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/math/colors.h"
#include "framework/math/math3d.h"
#include "framework/scene3d/types3d.h"

namespace vantrel {

using fmx::TAlphaColorF;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TVector3D;
using Single = float;
using Cardinal = uint32_t;

enum class TContextShaderKindEx : uint8_t { VertexShader, PixelShader, GeometryShader, TessEvalShader, TessCtrlShader };

// The first three equal the platform's primitive kinds, so both travel in one byte.
enum class TVantrelPrimitivesKind : uint8_t {
    Points,
    Lines,
    Triangles,
    // Add new kinds at the end: one inserted among the first three would shift the numbers shared
    // with the platform.
    LineLoop,
    LineStrip,
    TriangleStrip,
    TriangleFan
};

// BlendFactorToGL translates by name, so the numbers here need not match OpenGL's. A new factor
// needs its own case there, or it is sent as GL_ONE.
enum class TBlendFactor : uint8_t {
    bfZero,
    bfOne,
    bfSrcColor,
    bfOneMinusSrcColor,
    bfSrcAlpha,
    bfOneMinusSrcAlpha,
    bfDstAlpha,
    bfOneMinusDstAlpha,
    bfDstColor,
    bfOneMinusDstColor,
    bfSrcAlphaSaturate
};
// A function added here without a case in BlendEquationToGL falls into its default and behaves as
// addition.
enum class TBlendEquationFunc : uint8_t { befAdd, befSubtract, befReverseSubtract, befMin, befMax };
enum class TSmoothTarget : uint8_t { stPoints, stLines, stPolygons };
using TSmoothTargets = fmx::TEnumSet<TSmoothTarget, uint8_t>;
enum class TStencilOpEx : uint8_t { Keep, Zero, Replace, Increase, Decrease, Invert, IncreaseWrap, DecreaseWrap };
enum class TPolygonOffsetFill : uint8_t { pofOffsetFillOn, pofOffsetFillOff };
// These are ordinals 0 to 12, held in a 16-bit set, and not OpenGL's masks. The two numberings
// part after texture fetch, where OpenGL goes from 0x8 to 0x20, so the set has to be translated
// flag by flag.
enum class TMemoryBarrierFlag : uint8_t {
    VertexAttribArrayBarrierBit,
    ElementArrayBarrierBit,
    UniformBarrierBit,
    TextureFetchBarrierBit,
    ShaderImageAccessBarrierBit,
    CommandBarrierBit,
    PixelBufferBarrierBit,
    TextureUpdateBarrierBit,
    BufferUpdateBarrierBit,
    FrameBufferBarrierBit,
    TransformFeedbackBarrierBit,
    AtomicCounterBarrierBit,
    ShaderStorageBarrierBit
};
using TMemoryBarrierFlags = fmx::TEnumSet<TMemoryBarrierFlag, uint16_t>;

struct TVantrelContextSize {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    friend bool operator==(const TVantrelContextSize&, const TVantrelContextSize&) = default;
};

// A default-constructed setting is disabled with all factors zero, whereas Create() is enabled
// with working factors. Equality compares every field, so two disabled settings with different
// factors are unequal.
struct TBlendSetting {
    bool Enabled = false;
    TBlendEquationFunc Func = TBlendEquationFunc::befAdd;
    TBlendEquationFunc AlphaFunc = TBlendEquationFunc::befAdd;
    TBlendFactor ColorSource = TBlendFactor::bfZero;
    TBlendFactor ColorDest = TBlendFactor::bfZero;
    TBlendFactor AlphaSource = TBlendFactor::bfZero;
    TBlendFactor AlphaDest = TBlendFactor::bfZero;

    static TBlendSetting Create() { return Create(true); }
    static TBlendSetting Create(bool enabled);
    static TBlendSetting CreateForFMX();
    static TBlendSetting Create(bool enabled, TBlendEquationFunc func, TBlendFactor colorSource, TBlendFactor colorDest,
        TBlendFactor alphaSource, TBlendFactor alphaDest);
    static TBlendSetting Create(
        bool enabled, TBlendEquationFunc func, TBlendFactor colorSource, TBlendFactor colorDest);
    friend bool operator==(const TBlendSetting&, const TBlendSetting&) = default;
};
// Seven one-byte fields leave no padding. A wider field or an added one stops the build here.
static_assert(sizeof(TBlendSetting) == 7);
using TBlendSettings = std::array<TBlendSetting, 32>;

struct TSmoothSetting {
    TSmoothTargets Targets;
    static TSmoothSetting Create();
};

struct TOrthographicData {
    Single Left = 0, Top = 0, Right = 0, Bottom = 0, _Near = 0, _Far = 0;
    // The order is left, top, right, bottom, unlike glOrtho, which takes left, right, bottom, top.
    // All are floats, so the compiler cannot notice a swap.
    static TOrthographicData Create(Single left, Single top, Single right, Single bottom, Single aNear, Single aFar)
    {
        return {left, top, right, bottom, aNear, aFar};
    }
};

// One storage read four ways: (NX, NY, NZ, D), Normal with Distance, Values, or a vector.
struct TPlaneF {
    Single NX = 0, NY = 0, NZ = 0, D = 0;

    // Both Create functions store their input as it is: the normal is not scaled to unit length
    // and the distance keeps its sign.
    static TPlaneF Create(const TPoint3D& normal, Single distance) { return {normal.X, normal.Y, normal.Z, distance}; }
    static TPlaneF Create(Single nx, Single ny, Single nz, Single distance) { return {nx, ny, nz, distance}; }
    TPoint3D Normal() const { return {NX, NY, NZ}; }
    Single Distance() const { return D; }
    // Normal, Values and AsVector3D return copies, so changing them leaves the plane untouched.
    // GetPointer gives the plane itself and is valid only as long as the plane lives.
    std::array<Single, 4> Values() const { return {NX, NY, NZ, D}; }
    TVector3D AsVector3D() const { return {NX, NY, NZ, D}; }
    const TPlaneF* GetPointer() const { return this; }
    friend bool operator==(const TPlaneF&, const TPlaneF&) = default;
};
static_assert(sizeof(TPlaneF) == 16);

struct TClipPlaneF {
    bool Enabled = false;
    TPlaneF Plane;
};

// One light in the std140 layout of the shaders' "Light" structure (144 bytes).
struct TVantrelShaderLight {
    int32_t LightType = 0;
    // std140 aligns a vec4 to 16 bytes, so these 12 fill the gap between the 4-byte LightType and
    // Position at offset 16.
    uint8_t Reserved1[12] = {};
    TVector3D Position;
    TVector3D Direction;
    TAlphaColorF Ambient;
    TAlphaColorF Diffuse;
    TAlphaColorF Specular;
    TVector3D Scattering;
    // Eight 4-byte scalars run from offset 112 to 144. As 144 is a multiple of 16, lights can
    // follow each other in a std140 array without extra padding.
    Single SpotCutoff = 0;
    Single SpotCosCutoff = 0;
    Single SpotExponent = 0;
    Single ConstantAttenuation = 0;
    Single LinearAttenuation = 0;
    Single QuadraticAttenuation = 0;
    Single Intensity = 0;
    int32_t Enabled = 0;

    static TVantrelShaderLight Create(const fmx::TLightDescription& description);
    // Matches the test in ToLightDescription: any positive number means on, zero and negative
    // numbers mean off.
    bool IsEnabled() const { return Enabled > 0; }
    fmx::TLightDescription ToLightDescription() const;
};
static_assert(sizeof(TVantrelShaderLight) == 144);
static_assert(offsetof(TVantrelShaderLight, Position) == 16);
static_assert(offsetof(TVantrelShaderLight, Direction) == 32);
static_assert(offsetof(TVantrelShaderLight, Ambient) == 48);
static_assert(offsetof(TVantrelShaderLight, Diffuse) == 64);
static_assert(offsetof(TVantrelShaderLight, Specular) == 80);
static_assert(offsetof(TVantrelShaderLight, Scattering) == 96);
static_assert(offsetof(TVantrelShaderLight, SpotCutoff) == 112);
static_assert(offsetof(TVantrelShaderLight, QuadraticAttenuation) == 132);
static_assert(offsetof(TVantrelShaderLight, Enabled) == 140);

// The "Material" structure of the generated shaders (std140, 656 bytes).
struct TVantrelShaderTexture {
    TVector3D Feature;
    Single Tiling[2] = {0, 0};
    // Feature takes 16 bytes and Tiling 8; these 8 bring the size to 32, because std140 rounds the
    // stride of an array of structures up to a multiple of 16.
    uint8_t Padding[8] = {};
};
static_assert(sizeof(TVantrelShaderTexture) == 32);

struct TVantrelShaderMaterial {
    TAlphaColorF Emissive;
    TAlphaColorF Ambient;
    TAlphaColorF Diffuse;
    TAlphaColorF Specular;
    TAlphaColorF Clipping;
    Single AlphaCutoff[2] = {0, 0};
    Single ToneMapExp = 0;
    // ToneMapExp ends at offset 92, and the next vec4 must start at 96.
    uint8_t Padding1[4] = {};
    TVector3D Displacement;
    TVector3D Features;
    Single Shininess = 0;
    int32_t Textures = 0;
    int32_t PoolTexturesOffset = 0;
    int32_t PoolTextures = 0;
    TVantrelShaderTexture Texture[16];
};
// The fields before Texture take 144 bytes and the 16 textures 16 * 32 = 512, which makes 656.
// When a field is added, the shader structure and these offsets have to change together.
static_assert(sizeof(TVantrelShaderMaterial) == 656);
static_assert(offsetof(TVantrelShaderMaterial, AlphaCutoff) == 80);
static_assert(offsetof(TVantrelShaderMaterial, ToneMapExp) == 88);
static_assert(offsetof(TVantrelShaderMaterial, Displacement) == 96);
static_assert(offsetof(TVantrelShaderMaterial, Features) == 112);
static_assert(offsetof(TVantrelShaderMaterial, Shininess) == 128);
static_assert(offsetof(TVantrelShaderMaterial, PoolTextures) == 140);
static_assert(offsetof(TVantrelShaderMaterial, Texture) == 144);

TVantrelShaderMaterial CreateDefaultShaderMaterial();

// Platform error queue. The OpenGL units install the function that reads one code (glGetError);
// until then the queue is empty.
using TGLErrorFetch = uint32_t (*)();
TGLErrorFetch SetGLErrorFetch(TGLErrorFetch fetch);
// Reads at most 16 codes, stopping at the first 0; the OR of what was read.
uint32_t GetGLError();
bool HasGLError();

uint32_t BlendFactorToGL(TBlendFactor factor);
uint32_t BlendEquationToGL(TBlendEquationFunc func);

// Reports: kind 0 context error, 1 shader compile error, 2 initialisation error.
using TContextErrorCallback = void (*)(const void* context, int32_t kind, const std::string& message);
// The message refers to a string local to the reporting function, so a callback that wants to keep
// it must copy it. It runs before the throw, while the failing call is still on the stack.
extern TContextErrorCallback ContextErrorCallback;
extern bool ShaderCompileErrorsRaise;

// As these never return, a caller needs no return statement after them. The placeholders in
// resource must match args in number, order and type.
[[noreturn]] void RaiseInitializationException(
    const void* context, const std::string& resource, std::initializer_list<fmx::TVarRec> args);
[[noreturn]] void RaiseContextException(
    const void* context, const std::string& resource, std::initializer_list<fmx::TVarRec> args);
// Annotates each log line "a:b:n..." with source line n - 1 and raises only when both the raise
// flag and ShaderCompileErrorsRaise are set.
void RaiseShaderCompileException(const void* context, bool raise, const std::string& resource, const std::string& name,
    const std::string& log, const std::string& source);

namespace ContextResources {
inline constexpr const char* SCannotCreateShaderProgram = "cannot create shader program: %s - %s";
inline constexpr const char* SCannotActivateShaderProgram = "cannot activated created shader program";
inline constexpr const char* SCannotUseShaderProgram = "cannot use shader program";
inline constexpr const char* SCannotBeginRenderingScene = "cannot begin rendering scene for %s: %d";
inline constexpr const char* SCannotEndRenderingScene = "cannot end rendering scene for %s: %d";
// The shader texts take two strings, the name and then the annotated log, which is the order
// RaiseShaderCompileException passes them in. The annotated log begins with its own line break.
inline constexpr const char* SCannotCreateVertexShader = "Cannot create Vertex-Shader for '%s':\r\n%s";
inline constexpr const char* SCannotCreateGeometryShader = "Cannot create Geometry-Shader for '%s':\r\n%s";
inline constexpr const char* SCannotCreateTessEvalShader =
    "Cannot create Tessellation-Evaluation-Shader for '%s':\r\n%s";
inline constexpr const char* SCannotCreateTessCtrlShader = "Cannot create Tessellation-Control-Shader for '%s':\r\n%s";
inline constexpr const char* SCannotCreateFragmentShader = "Cannot create Fragment-Shader for '%s':\r\n%s";
// Needs a string and then an integer; the platform variant below takes the string alone, so the
// two are not interchangeable for the same arguments.
inline constexpr const char* SErrorInContextMethod = "error in context method \"%s\" (error = %d)";
// Platform texts used by the context.
inline constexpr const char* SErrorInContextMethodPlatform = "Error in context method %s";
inline constexpr const char* SShaderVariableNotFound = "Shader variable %s not found";
inline constexpr const char* SCannotCreateShader = "Cannot create shader: %s\r\n%s";
} // namespace ContextResources

} // namespace vantrel
