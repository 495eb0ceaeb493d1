#pragma once
// Unchecked views of vertex and index buffers for the passes over whole meshes (normals, tangent
// frames, bounding boxes), which check their indices against the vertex count first. Every other
// caller goes through the buffers' checked accessors.

#include "framework/scene3d/mesh_data.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

#if defined(__SSE2__)
// x, y, z and 0 from a 3-float attribute's twelve bytes alone: the last vertex's attribute may end
// the buffer, and the bytes after it belong to another attribute.
inline __m128 LoadPoint3(const uint8_t* AAt)
{
    uint64_t xy;
    uint32_t z;
    std::memcpy(&xy, AAt, 8);
    std::memcpy(&z, AAt + 8, 4);
    return _mm_castsi128_ps(
        _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(xy)), _mm_cvtsi32_si128(static_cast<int>(z))));
}
#endif

// One attribute of every vertex; used only for an attribute the format has.
template <class T> class TAttributeView
{
    static_assert(sizeof(T) == 2 * sizeof(float) || sizeof(T) == 3 * sizeof(float));

public:
    TAttributeView(fmx::TVertexBuffer& ABuffer, fmx::TVertexFormat AFormat)
        : FBase(ABuffer.GetOffset(AFormat) >= 0 ? ABuffer.GetBuffer() + ABuffer.GetOffset(AFormat) : nullptr),
          FStride(static_cast<size_t>(ABuffer.GetVertexSize()))
    { }
    T operator[](size_t i) const
    {
        // Component by component: a whole-struct copy went through the stack, where its
        // overlapping reloads stalled.
        const uint8_t* p = FBase + i * FStride;
        float c[sizeof(T) / sizeof(float)];
        for (size_t k = 0; k < std::size(c); ++k) std::memcpy(&c[k], p + k * sizeof(float), sizeof(float));
        if constexpr (std::size(c) == 3)
            return T(c[0], c[1], c[2]);
        else
            return T(c[0], c[1]);
    }
    void Set(size_t i, const T& v) { std::memcpy(FBase + i * FStride, &v, sizeof v); }

private:
    uint8_t* FBase;
    size_t FStride;
};

// The entries of an index buffer of either width.
class TIndexView
{
public:
    explicit TIndexView(const fmx::TIndexBuffer& ABuffer)
        : FData(ABuffer.GetBuffer()), FWide(ABuffer.GetFormat() == fmx::TIndexFormat::UInt32),
          FLength(static_cast<size_t>(std::max(ABuffer.GetLength(), 0)))
    { }
    size_t Length() const { return FLength; }
    size_t operator[](size_t k) const
    {
        if (FWide) {
            uint32_t v;
            std::memcpy(&v, FData + 4 * k, 4);
            return v;
        }
        uint16_t v;
        std::memcpy(&v, FData + 2 * k, 2);
        return v;
    }

private:
    const uint8_t* FData;
    bool FWide;
    size_t FLength;
};

// The entries of an index buffer of a width known at compile time.
template <class TIndex> class TTypedIndexView
{
public:
    explicit TTypedIndexView(const fmx::TIndexBuffer& ABuffer)
        : FData(ABuffer.GetBuffer()), FLength(static_cast<size_t>(std::max(ABuffer.GetLength(), 0)))
    { }
    size_t Length() const { return FLength; }
    size_t operator[](size_t k) const
    {
        TIndex v;
        std::memcpy(&v, FData + sizeof(TIndex) * k, sizeof(TIndex));
        return v;
    }

private:
    const uint8_t* FData;
    size_t FLength;
};

// AProc called with a TTypedIndexView of the buffer's own width: a pass over every index then
// makes no width test per index.
template <class F> decltype(auto) WithIndexView(const fmx::TIndexBuffer& ABuffer, F&& AProc)
{
    if (ABuffer.GetFormat() == fmx::TIndexFormat::UInt32) return AProc(TTypedIndexView<uint32_t>(ABuffer));
    return AProc(TTypedIndexView<uint16_t>(ABuffer));
}

} // namespace vantrel
