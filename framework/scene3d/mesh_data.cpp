#include "framework/scene3d/mesh_data.h"

#include <cstring>

namespace fmx {

int32_t VertexFormatSize(TVertexFormat format)
{
    switch (format) {
    case TVertexFormat::Vertex:
    case TVertexFormat::Normal:
    case TVertexFormat::BiNormal:
    case TVertexFormat::Tangent: return 12;
    case TVertexFormat::Color0:
    case TVertexFormat::Color1:
    case TVertexFormat::Color2:
    case TVertexFormat::Color3: return 4;
    case TVertexFormat::ColorF0:
    case TVertexFormat::ColorF1:
    case TVertexFormat::ColorF2:
    case TVertexFormat::ColorF3: return 16;
    case TVertexFormat::TexCoord0:
    case TVertexFormat::TexCoord1:
    case TVertexFormat::TexCoord2:
    case TVertexFormat::TexCoord3: return 8;
    }
    return 0;
}

TVertexBuffer::TVertexBuffer(TVertexFormats format, int32_t length) : FFormat(format)
{
    for (int i = 0; i < 16; ++i) {
        const auto f = static_cast<TVertexFormat>(i);
        if (format.Contains(f)) {
            FOffsets[i] = FVertexSize;
            FVertexSize += VertexFormatSize(f);
        } else {
            FOffsets[i] = -1;
        }
    }
    SetLength(length);
}

void TVertexBuffer::SetLength(int32_t length)
{
    if (length < 0)
        throw EArgumentOutOfRangeException("vertex buffer length must not be negative");
    FLength = length;
    FData.resize(static_cast<size_t>(FVertexSize) * static_cast<size_t>(length), 0);
}

TVertexDeclaration TVertexBuffer::GetVertexDeclarations() const
{
    TVertexDeclaration decl;
    for (int i = 0; i < 16; ++i)
        if (FOffsets[i] >= 0)
            decl.push_back({static_cast<TVertexFormat>(i), static_cast<uint32_t>(FOffsets[i])});
    return decl;
}

const uint8_t* TVertexBuffer::AttributePtr(TVertexFormat format, int32_t i) const
{
    const int32_t off = FOffsets[static_cast<size_t>(format)];
    if (off < 0 || i < 0 || i >= FLength)
        return nullptr;
    return FData.data() + static_cast<size_t>(i) * FVertexSize + off;
}

template <class T> T TVertexBuffer::Get(TVertexFormat f, int32_t i) const
{
    T v{};
    if (const uint8_t* p = AttributePtr(f, i))
        std::memcpy(&v, p, sizeof(T));
    return v;
}

template <class T> void TVertexBuffer::Set(TVertexFormat f, int32_t i, const T& v)
{
    if (const uint8_t* p = AttributePtr(f, i))
        std::memcpy(const_cast<uint8_t*>(p), &v, sizeof(T));
    else
        throw ERangeError("vertex attribute missing or index out of range");
}

TAlphaColor TVertexBuffer::GetColor(int32_t channel, int32_t i) const
{
    if (GetOffset(ColorFFormat(channel)) >= 0) return GetColorF(channel, i).ToAlphaColor();
    return Get<TAlphaColor>(ColorFormat(channel), i);
}

void TVertexBuffer::SetColor(int32_t channel, int32_t i, TAlphaColor v)
{
    if (GetOffset(ColorFFormat(channel)) >= 0) SetColorF(channel, i, TAlphaColorF::Create(v));
    else Set(ColorFormat(channel), i, v);
}

template TPoint3D TVertexBuffer::Get<TPoint3D>(TVertexFormat, int32_t) const;
template void TVertexBuffer::Set<TPoint3D>(TVertexFormat, int32_t, const TPoint3D&);
template TPointF TVertexBuffer::Get<TPointF>(TVertexFormat, int32_t) const;
template void TVertexBuffer::Set<TPointF>(TVertexFormat, int32_t, const TPointF&);
template TAlphaColor TVertexBuffer::Get<TAlphaColor>(TVertexFormat, int32_t) const;
template void TVertexBuffer::Set<TAlphaColor>(TVertexFormat, int32_t, const TAlphaColor&);
template TAlphaColorF TVertexBuffer::Get<TAlphaColorF>(TVertexFormat, int32_t) const;
template void TVertexBuffer::Set<TAlphaColorF>(TVertexFormat, int32_t, const TAlphaColorF&);

TIndexBuffer::TIndexBuffer(int32_t length, TIndexFormat format) : FFormat(format) { SetLength(length); }

void TIndexBuffer::SetLength(int32_t length)
{
    if (length < 0)
        throw EArgumentOutOfRangeException("index buffer length must not be negative");
    FLength = length;
    FData.resize(static_cast<size_t>(GetIndexSize()) * static_cast<size_t>(length), 0);
}

uint32_t TIndexBuffer::GetIndex(int32_t i) const
{
    if (i < 0 || i >= FLength)
        throw ERangeError("index out of range");
    if (FFormat == TIndexFormat::UInt16) {
        uint16_t v;
        std::memcpy(&v, FData.data() + static_cast<size_t>(i) * 2, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, FData.data() + static_cast<size_t>(i) * 4, 4);
    return v;
}

void TIndexBuffer::SetIndex(int32_t i, uint32_t value)
{
    if (i < 0 || i >= FLength)
        throw ERangeError("index out of range");
    if (FFormat == TIndexFormat::UInt16) {
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(FData.data() + static_cast<size_t>(i) * 2, &v, 2);
    } else {
        std::memcpy(FData.data() + static_cast<size_t>(i) * 4, &value, 4);
    }
}

TMeshData::TMeshData()
    : FVertexBuffer(std::make_unique<TVertexBuffer>(
          TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 0)),
      FIndexBuffer(std::make_unique<TIndexBuffer>(0))
{
}

void TMeshData::AssignFromBuffers(std::unique_ptr<TVertexBuffer> vertices, std::unique_ptr<TIndexBuffer> indices)
{
    if (vertices)
        FVertexBuffer = std::move(vertices);
    if (indices)
        FIndexBuffer = std::move(indices);
}

} // namespace fmx
