/*
 * Converts colours between packed bytes and floats. Unpacking goes through TAlphaColorRec and a
 * division by 255; packing clamps, rounds and reassembles with MakeColor, so a byte value survives
 * the round trip. Arithmetic on the float form is not clamped, so intermediate results may leave
 * 0..1 until they are packed.
 */
#pragma once
// The platform's colours: TAlphaColor is a 32-bit ARGB value (alpha in bits 24-31, red 16-23,
// green 8-15, blue 0-7); TAlphaColorF holds the four channels as floats in 0..1.

#include <bit>
#include <cstdint>

namespace fmx {

using TAlphaColor = uint32_t;

// Byte view of a TAlphaColor in memory order (blue first on little-endian machines).
struct TAlphaColorRec {
    // The declaration order is the memory layout. Swapping fields would break the byte view, and
    // the size assertion below would not notice.
    uint8_t B = 0;
    uint8_t G = 0;
    uint8_t R = 0;
    uint8_t A = 0;

    constexpr TAlphaColorRec() = default;
    // Converts implicitly. The casts keep the low byte after each shift: 0xFFFFA500 gives R 0xFF,
    // G 0xA5, B 0x00.
    constexpr TAlphaColorRec(TAlphaColor c)
        : B(static_cast<uint8_t>(c)), G(static_cast<uint8_t>(c >> 8)), R(static_cast<uint8_t>(c >> 16)),
          A(static_cast<uint8_t>(c >> 24))
    { }
    constexpr TAlphaColor Color() const
    {
        // Widening before the shift keeps the arithmetic unsigned; a plain uint8_t would promote
        // to signed int.
        return (TAlphaColor(A) << 24) | (TAlphaColor(R) << 16) | (TAlphaColor(G) << 8) | TAlphaColor(B);
    }
    constexpr operator TAlphaColor() const { return Color(); }
};

static_assert(sizeof(TAlphaColorRec) == 4);
static_assert(std::endian::native == std::endian::little, "TAlphaColorRec mirrors little-endian memory");

// Alpha comes last in the arguments although it takes the top byte; leaving it out gives an opaque
// colour.
constexpr TAlphaColor MakeColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 0xFF)
{
    return (TAlphaColor(a) << 24) | (TAlphaColor(r) << 16) | (TAlphaColor(g) << 8) | TAlphaColor(b);
}

namespace TAlphaColors {
constexpr TAlphaColor Null = 0x00000000;
constexpr TAlphaColor Alpha = 0xFF000000;
constexpr TAlphaColor Black = 0xFF000000;
constexpr TAlphaColor White = 0xFFFFFFFF;
constexpr TAlphaColor Red = 0xFFFF0000;
constexpr TAlphaColor Lime = 0xFF00FF00;
constexpr TAlphaColor Green = 0xFF008000;
constexpr TAlphaColor Blue = 0xFF0000FF;
constexpr TAlphaColor Yellow = 0xFFFFFF00;
constexpr TAlphaColor Cyan = 0xFF00FFFF;
constexpr TAlphaColor Magenta = 0xFFFF00FF;
constexpr TAlphaColor Gray = 0xFF808080;
constexpr TAlphaColor Silver = 0xFFC0C0C0;
constexpr TAlphaColor Orange = 0xFFFFA500;
} // namespace TAlphaColors

struct TAlphaColorF {
    float R = 0;
    float G = 0;
    float B = 0;
    float A = 0;

    constexpr TAlphaColorF() = default;
    // Opaque by default, whereas the default constructor leaves alpha at 0.
    constexpr TAlphaColorF(float r, float g, float b, float a = 1) : R(r), G(g), B(b), A(a) { }
    static constexpr TAlphaColorF Create(float r, float g, float b, float a = 1) { return {r, g, b, a}; }
    // Each channel byte / 255.
    static constexpr TAlphaColorF Create(TAlphaColor c)
    {
        const TAlphaColorRec rec(c);
        return {rec.R / 255.0f, rec.G / 255.0f, rec.B / 255.0f, rec.A / 255.0f};
    }
    // Each channel clamped to 0..1, then rounded to the nearest byte.
    TAlphaColor ToAlphaColor() const;

    // Alpha is added like the other channels, so two opaque colours sum to A = 2.
    friend constexpr TAlphaColorF operator+(const TAlphaColorF& a, const TAlphaColorF& b)
    {
        return {a.R + b.R, a.G + b.G, a.B + b.B, a.A + b.A};
    }
    friend constexpr TAlphaColorF operator-(const TAlphaColorF& a, const TAlphaColorF& b)
    {
        return {a.R - b.R, a.G - b.G, a.B - b.B, a.A - b.A};
    }
    friend constexpr TAlphaColorF operator*(const TAlphaColorF& a, float f)
    {
        return {a.R * f, a.G * f, a.B * f, a.A * f};
    }
    // Exact float comparison, so a colour with a NaN channel is not equal even to itself.
    friend constexpr bool operator==(const TAlphaColorF& a, const TAlphaColorF& b) = default;
};

struct TTypeInfo;
// The pointer's type only selects the overload; its value is not read.
const TTypeInfo* FmxTypeInfo(const TAlphaColorF*);

} // namespace fmx
