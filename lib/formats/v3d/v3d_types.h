#pragma once
// The fixed 32-byte header of the engine's own model file format, followed by the model
// definition's JSON object as text or BSON, optionally zlib-compressed.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace vantrel {

enum class TVantrelV3DFormat : int32_t { BSONFormat = 0, JSONFormat = 1 };

enum class TVantrelV3DOption : uint8_t {
    None = 0,
    Zipped = 1,
    Beautified = 2,
    FastestCompression = 3,
    MaxCompression = 4
};

// A set of options, option n in bit n, stored as one byte.
struct TVantrelV3DOptions {
    uint8_t Bits = 0;
    constexpr TVantrelV3DOptions() = default;
    constexpr TVantrelV3DOptions(std::initializer_list<TVantrelV3DOption> AOptions)
    {
        for (auto o : AOptions) Bits |= uint8_t(1u << uint8_t(o));
    }
    constexpr bool Contains(TVantrelV3DOption AOption) const { return (Bits >> uint8_t(AOption)) & 1u; }
    constexpr void Include(TVantrelV3DOption AOption) { Bits |= uint8_t(1u << uint8_t(AOption)); }
    constexpr void Exclude(TVantrelV3DOption AOption) { Bits &= uint8_t(~(1u << uint8_t(AOption))); }
    constexpr bool operator==(const TVantrelV3DOptions&) const = default;
};

#pragma pack(push, 1)
struct TVantrelV3DHeader {
    char Exporter[10]; // "Vantrel3D " (the last one a blank), no terminator
    uint8_t Padding1[2];
    uint32_t Version; // 4
    double Timestamp; // days since 1899-12-30, local time of creation
    int32_t Format;   // TVantrelV3DFormat
    uint8_t Options;  // TVantrelV3DOptions
    uint8_t Padding2[3];

    // Zero-filled, then magic, version 4, now, AFormat; AZipped sets Options to [Zipped].
    static TVantrelV3DHeader Create(bool AZipped, TVantrelV3DFormat AFormat);
};
#pragma pack(pop)

// The byte layout is the file format (little-endian hosts only, as the engine's targets are).
static_assert(sizeof(TVantrelV3DHeader) == 32);
static_assert(offsetof(TVantrelV3DHeader, Version) == 12);
static_assert(offsetof(TVantrelV3DHeader, Timestamp) == 16);
static_assert(offsetof(TVantrelV3DHeader, Format) == 24);
static_assert(offsetof(TVantrelV3DHeader, Options) == 28);

constexpr uint32_t V3DVersion = 4;

} // namespace vantrel
