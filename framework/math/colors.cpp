/*
 * Packs a float colour into a 32-bit ARGB value, one independently clamped channel at a time, and
 * supplies the record's type information.
 */
#include "framework/math/colors.h"

#include "framework/core/rtti.h"

#include <cmath>

namespace fmx {

namespace {
uint8_t ChannelByte(float v)
{
    // NaN compares false both ways and lands on 0.
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    // 0.5 becomes 127.5, which lround takes to 128.
    return static_cast<uint8_t>(std::lround(v * 255.0f));
}
} // namespace

TAlphaColor TAlphaColorF::ToAlphaColor() const
{
    return MakeColor(ChannelByte(R), ChannelByte(G), ChannelByte(B), ChannelByte(A));
}

const TTypeInfo* FmxTypeInfo(const TAlphaColorF*)
{
    static const TTypeInfo info{"TAlphaColorF", tkRecord, {}, false, nullptr};
    return &info;
}

} // namespace fmx
