#pragma once
// The platform's mesh data: a vertex buffer of interleaved attributes chosen by a format set,
// a 16- or 32-bit index buffer, and the mesh data that owns both.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/core/large_block.h"
#include "framework/scene3d/context3d.h"
#include "framework/scene3d/types3d.h"

namespace fmx {

using TVertexFormats = TEnumSet<TVertexFormat, uint32_t>;

// A mesh's bytes: a million-vertex buffer faults in more time than it takes to fill, so big
// ones sit on huge pages.
using TMeshBytes = std::vector<uint8_t, TUnsetBlockAllocator<uint8_t>>;

// Bytes of one attribute in a vertex.
int32_t VertexFormatSize(TVertexFormat format);

// Raises ERangeError; out of line, so that the inline accessors stay small.
[[noreturn]] void MeshBufferRangeFault(const char* AMessage);

class TVertexBuffer
{
public:
    TVertexBuffer(TVertexFormats format, int32_t length);
    TVertexBuffer(const TVertexBuffer&) = delete;
    TVertexBuffer& operator=(const TVertexBuffer&) = delete;

    TVertexFormats GetFormat() const { return FFormat; }
    int32_t GetLength() const { return FLength; }
    // Keeps the first vertices; new ones are zero.
    void SetLength(int32_t length);
    // Keeps the first vertices; new ones are unset, for a caller that writes all their bytes.
    void SetLengthForOverwrite(int32_t length);
    int32_t GetVertexSize() const { return FVertexSize; }
    int64_t GetSize() const { return static_cast<int64_t>(FVertexSize) * FLength; }
    uint8_t* GetBuffer() { return FData.data(); }
    const uint8_t* GetBuffer() const { return FData.data(); }
    // Offset of an attribute in a vertex; -1 when the format lacks it.
    int32_t GetOffset(TVertexFormat format) const { return FOffsets[static_cast<size_t>(format)]; }
    TVertexDeclaration GetVertexDeclarations() const;

    TPoint3D GetVertex(int32_t i) const { return Get<TPoint3D>(TVertexFormat::Vertex, i); }
    void SetVertex(int32_t i, const TPoint3D& v) { Set(TVertexFormat::Vertex, i, v); }
    TPoint3D GetNormal(int32_t i) const { return Get<TPoint3D>(TVertexFormat::Normal, i); }
    void SetNormal(int32_t i, const TPoint3D& v) { Set(TVertexFormat::Normal, i, v); }
    TPoint3D GetBiNormal(int32_t i) const { return Get<TPoint3D>(TVertexFormat::BiNormal, i); }
    void SetBiNormal(int32_t i, const TPoint3D& v) { Set(TVertexFormat::BiNormal, i, v); }
    TPoint3D GetTangent(int32_t i) const { return Get<TPoint3D>(TVertexFormat::Tangent, i); }
    void SetTangent(int32_t i, const TPoint3D& v) { Set(TVertexFormat::Tangent, i, v); }
    TPointF GetTexCoord(int32_t channel, int32_t i) const { return Get<TPointF>(TexCoordFormat(channel), i); }
    void SetTexCoord(int32_t channel, int32_t i, const TPointF& v) { Set(TexCoordFormat(channel), i, v); }
    // The 32-bit colour of a slot; when the format has the slot's float colour, that one,
    // converted from and to 32-bit ARGB.
    TAlphaColor GetColor(int32_t channel, int32_t i) const;
    void SetColor(int32_t channel, int32_t i, TAlphaColor v);
    TAlphaColorF GetColorF(int32_t channel, int32_t i) const { return Get<TAlphaColorF>(ColorFFormat(channel), i); }
    void SetColorF(int32_t channel, int32_t i, const TAlphaColorF& v) { Set(ColorFFormat(channel), i, v); }

    // Raw access to one attribute of one vertex (null when absent or out of range).
    const uint8_t* AttributePtr(TVertexFormat format, int32_t i) const
    {
        const int32_t off = FOffsets[static_cast<size_t>(format)];
        if (off < 0 || i < 0 || i >= FLength) return nullptr;
        return FData.data() + static_cast<size_t>(i) * FVertexSize + off;
    }

private:
    static TVertexFormat TexCoordFormat(int32_t ch)
    {
        return static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::TexCoord0) + (ch & 3));
    }
    static TVertexFormat ColorFormat(int32_t ch)
    {
        return static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::Color0) + (ch & 3));
    }
    static TVertexFormat ColorFFormat(int32_t ch)
    {
        return static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::ColorF0) + (ch & 3));
    }
    // Inline: the normal and tangent passes over a million-vertex mesh call these per corner.
    template <class T> T Get(TVertexFormat f, int32_t i) const
    {
        T v{};
        if (const uint8_t* p = AttributePtr(f, i)) std::memcpy(&v, p, sizeof(T));
        return v;
    }
    template <class T> void Set(TVertexFormat f, int32_t i, const T& v)
    {
        if (const uint8_t* p = AttributePtr(f, i))
            std::memcpy(const_cast<uint8_t*>(p), &v, sizeof(T));
        else
            MeshBufferRangeFault("vertex attribute missing or index out of range");
    }

    TVertexFormats FFormat;
    int32_t FLength = 0;
    int32_t FVertexSize = 0;
    int32_t FOffsets[16];
    TMeshBytes FData;
};

enum class TIndexFormat : uint8_t { UInt16, UInt32 };

class TIndexBuffer
{
public:
    TIndexBuffer(int32_t length, TIndexFormat format = TIndexFormat::UInt32);
    TIndexBuffer(const TIndexBuffer&) = delete;
    TIndexBuffer& operator=(const TIndexBuffer&) = delete;

    int32_t GetLength() const { return FLength; }
    // Keeps the first indices; new ones are zero.
    void SetLength(int32_t length);
    // Keeps the first indices; new ones are unset, for a caller that writes all of them.
    void SetLengthForOverwrite(int32_t length);
    TIndexFormat GetFormat() const { return FFormat; }
    int32_t GetIndexSize() const { return FFormat == TIndexFormat::UInt16 ? 2 : 4; }
    int64_t GetSize() const { return static_cast<int64_t>(GetIndexSize()) * FLength; }
    uint8_t* GetBuffer() { return FData.data(); }
    const uint8_t* GetBuffer() const { return FData.data(); }
    uint32_t GetIndex(int32_t i) const
    {
        if (i < 0 || i >= FLength) MeshBufferRangeFault("index out of range");
        if (FFormat == TIndexFormat::UInt16) {
            uint16_t v;
            std::memcpy(&v, FData.data() + static_cast<size_t>(i) * 2, 2);
            return v;
        }
        uint32_t v;
        std::memcpy(&v, FData.data() + static_cast<size_t>(i) * 4, 4);
        return v;
    }
    void SetIndex(int32_t i, uint32_t value)
    {
        if (i < 0 || i >= FLength) MeshBufferRangeFault("index out of range");
        if (FFormat == TIndexFormat::UInt16) {
            const uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(FData.data() + static_cast<size_t>(i) * 2, &v, 2);
        } else
            std::memcpy(FData.data() + static_cast<size_t>(i) * 4, &value, 4);
    }

private:
    TIndexFormat FFormat;
    int32_t FLength = 0;
    TMeshBytes FData;
};

// How mesh data is fitted into the box of the control that shows it.
enum class TMeshWrapMode : uint8_t { Original, Fit, Stretch, Resize };

class TMeshData
{
public:
    TMeshData();
    TVertexBuffer& GetVertexBuffer() { return *FVertexBuffer; }
    const TVertexBuffer& GetVertexBuffer() const { return *FVertexBuffer; }
    TIndexBuffer& GetIndexBuffer() { return *FIndexBuffer; }
    const TIndexBuffer& GetIndexBuffer() const { return *FIndexBuffer; }
    // Replaces the buffers (the old ones are freed once nothing shares them).
    void AssignFromBuffers(std::unique_ptr<TVertexBuffer> vertices, std::unique_ptr<TIndexBuffer> indices);
    // Uses the vertex buffer of `source` as its own; both keep it alive, so neither side can
    // leave the other with a freed buffer.
    void ShareVertexBuffer(const TMeshData& source) { FVertexBuffer = source.FVertexBuffer; }
    bool SharesVertexBufferWith(const TMeshData& other) const { return FVertexBuffer == other.FVertexBuffer; }
    // Copies of both buffers of `source` (nothing shared afterwards).
    void Assign(const TMeshData& source);
    // Both buffers emptied; the formats stay.
    void Clear();

    // The box around the vertex positions; all zero without vertices.
    TBoundingBox GetBoundingBox() const;
    // Each triangle's normal on its three corners (later triangles win on shared corners).
    void CalcFaceNormals();
    // Per vertex the normalised sum of the normals of the triangles around its position;
    // positions closer than `weldEpsilon` count as one.
    void CalcSmoothNormals(float weldEpsilon);
    // The nearest triangle hit along the ray (local coordinates); False when none is hit.
    bool RayCastIntersect(const TVector3D& rayPos, const TVector3D& rayDir, TVector3D& intersection) const;
    // Draws the triangles with the material; nothing without indices.
    void Render(TContext3D& context, TMaterial* material, float opacity);

private:
    std::shared_ptr<TVertexBuffer> FVertexBuffer;
    std::unique_ptr<TIndexBuffer> FIndexBuffer;
};

} // namespace fmx
