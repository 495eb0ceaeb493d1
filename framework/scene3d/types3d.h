/*
 * Defines the plain values that describe render states, pixel formats, lights and shader stages,
 * with a bit set template over enumerations. The set stores the enumerator numbered n as bit n, so
 * reordering an enumeration changes what a word from ToBits means when it is read back with
 * FromBits. A shader source joins the code for one architecture with the variables that code
 * takes.
 */
#pragma once
// Value types of the 3D layer shared by contexts, materials, shaders and scene objects.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/sysutils.h"
#include "framework/math/colors.h"
#include "framework/math/math3d.h"

namespace fmx {

class EContext3DException : public Exception
{
public:
    using Exception::Exception;
};

// Render states in the platform's order; contexts keep one table entry per value.
enum class TContextState : uint8_t {
    cs2DScene,
    cs3DScene,
    csZTestOn,
    csZTestOff,
    csZWriteOn,
    csZWriteOff,
    csAlphaBlendOn,
    csAlphaBlendOff,
    csStencilOn,
    csStencilOff,
    csColorWriteOn,
    csColorWriteOff,
    csScissorOn,
    csScissorOff,
    csFrontFace,
    csBackFace,
    csAllFace
};
// Has to equal the number of TContextState values, the last of which is csAllFace = 16. If a state
// is added without raising it, a table of this size is too short by one entry.
constexpr int ContextStateCount = 17;

// A small set of enumeration values stored as bits (the platform's "set of").
template <class E, class Bits = uint32_t> class TEnumSet
{
public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> items)
    {
        // Include only sets bits, so an item listed twice counts once and the order of the list
        // does not matter.
        for (E e : items) Include(e);
    }
    // Takes the word as it is: bits that match no enumerator are kept, and they count in Empty and
    // in comparisons.
    constexpr static TEnumSet FromBits(Bits b)
    {
        TEnumSet s;
        s.FBits = b;
        return s;
    }
    constexpr void Include(E e) { FBits |= Bit(e); }
    constexpr void Exclude(E e) { FBits &= ~Bit(e); }
    constexpr bool Contains(E e) const { return (FBits & Bit(e)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr Bits ToBits() const { return FBits; }
    constexpr bool operator==(const TEnumSet&) const = default;

private:
    // csZTestOff has the number 3, so its bit is 1 << 3 = 8. An enumerator's number must be below
    // the width of Bits, which is 32 by default, because a larger shift is undefined.
    constexpr static Bits Bit(E e) { return Bits(1) << static_cast<unsigned>(e); }
    Bits FBits = 0;
};

using TContextStates = TEnumSet<TContextState>;

enum class TProjection : uint8_t { Camera, Screen };
enum class TPrimitivesKind : uint8_t { Points, Lines, Triangles };
enum class TMultisample : uint8_t { None, TwoSamples, FourSamples };
enum class TClearTarget : uint8_t { Color, Depth, Stencil };
using TClearTargets = TEnumSet<TClearTarget>;
enum class TStencilOp : uint8_t { Keep, Zero, Replace, Increase, Decrease, Invert };
enum class TStencilFunc : uint8_t { Never, Less, Lequal, Greater, Gequal, Equal, NotEqual, Always };
enum class TIndexBufferSupport : uint8_t { Unknown, Int16, Int32 };
enum class TContextStyle : uint8_t { RenderTargetFlipped, Fragile };
using TContextStyles = TEnumSet<TContextStyle>;

// The platform's 24 pixel formats; the engine's extended list begins with the same values.
enum class TPixelFormat : uint8_t {
    None,
    RGB,
    RGBA,
    BGR,
    BGRA,
    RGBA16,
    BGR_565,
    BGRA4,
    BGR4,
    BGR5_A1,
    BGR5,
    BGR10_A2,
    RGB10_A2,
    L,
    LA,
    LA4,
    L16,
    Alpha,
    R16F,
    RG16F,
    RGBA16F,
    R32F,
    RG32F,
    RGBA32F
};

enum class TTextureStyle : uint8_t { MipMaps, Dynamic, RenderTarget, Volatile };
using TTextureStyles = TEnumSet<TTextureStyle>;
enum class TTextureFilter : uint8_t { Nearest, Linear };

enum class TLightType : uint8_t { Directional, Point, Spot };

// What a context knows of one light of the scene.
struct TLightDescription {
    bool Enabled = true;
    TAlphaColor Color = 0xFFFFFFFF;
    TLightType LightType = TLightType::Directional;
    float SpotCutOff = 180.0f;
    float SpotExponent = 0.0f;
    TPoint3D Position{0, 0, 0};
    TPoint3D Direction{0, 0, 1};

    TLightDescription() = default;
    TLightDescription(bool enabled, TAlphaColor color, TLightType type, float cutOff, float exponent,
        const TPoint3D& position, const TPoint3D& direction)
        : Enabled(enabled), Color(color), LightType(type), SpotCutOff(cutOff), SpotExponent(exponent),
          Position(position), Direction(direction)
    { }
};

// Shader description: one compiled stage, its sources per architecture and its variables.
enum class TContextShaderKind : uint8_t { VertexShader, PixelShader };
enum class TContextShaderArch : uint8_t { Undefined, DX9, DX10, DX11_level_9, DX11, GLSL, Mac, IOS, Android };
enum class TContextShaderVariableKind : uint8_t { Float, Float2, Float3, Vector, Matrix, Texture };

struct TContextShaderVariable {
    std::string Name;
    TContextShaderVariableKind Kind = TContextShaderVariableKind::Float;
    int32_t Index = 0;
    int32_t Size = 0;
    int32_t ShaderKind = 0;
    int32_t TextureUnit = -1;

    TContextShaderVariable() = default;
    // Sets four fields only; ShaderKind and TextureUnit keep their defaults of 0 and -1 until
    // someone assigns them.
    TContextShaderVariable(std::string name, TContextShaderVariableKind kind, int32_t index, int32_t size)
        : Name(std::move(name)), Kind(kind), Index(index), Size(size)
    { }
};
using TContextShaderVariables = std::vector<TContextShaderVariable>;

struct TContextShaderSource {
    TContextShaderArch Arch = TContextShaderArch::Undefined;
    std::vector<uint8_t> Code;
    TContextShaderVariables Variables;

    TContextShaderSource() = default;
    // Takes the code and the variable list by value and moves them in, so a caller that passes
    // temporaries pays for no copy of the bytes.
    TContextShaderSource(TContextShaderArch arch, std::vector<uint8_t> code, TContextShaderVariables vars)
        : Arch(arch), Code(std::move(code)), Variables(std::move(vars))
    { }
    // Looks at the architecture alone: a default-constructed source is undefined, while one with
    // an architecture and empty Code still counts as defined.
    bool IsDefined() const { return Arch != TContextShaderArch::Undefined; }
};

} // namespace fmx
