/*
 * Turns one vertex attribute or a raw block of bytes into a zlib stream and back. For an
 * attribute, SetSourceStream first lays its values back to back, without the rest of each vertex,
 * and Compress then deflates those bytes. Decompress returns the packed bytes alone, so the format
 * and the vertex count must be known from elsewhere. Compress leaves its result positioned at the
 * end, and Decompress reads from the current position, so a fresh result has to be rewound before
 * it is inflated.
 */
#include "lib/utils/frame_compression.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "framework/core/sysutils.h"

namespace vantrel {

namespace {
// Bounds the scratch buffer in both directions and, in Compress, also the input handed to zlib at
// a time.
constexpr size_t Block = 1u << 20;

// Bytes one packed attribute takes: colours are always the 32-bit colour of their channel.
int32_t PackedSize(fmx::TVertexFormat f)
{
    switch (f) {
    case fmx::TVertexFormat::Vertex:
    case fmx::TVertexFormat::Normal:
    case fmx::TVertexFormat::BiNormal:
    case fmx::TVertexFormat::Tangent: return 12;
    case fmx::TVertexFormat::TexCoord0:
    case fmx::TVertexFormat::TexCoord1:
    case fmx::TVertexFormat::TexCoord2:
    case fmx::TVertexFormat::TexCoord3: return 8;
    default: return 4;
    }
}

// The colour slot of a colour member (either kind), or -1.
int32_t ColorChannel(fmx::TVertexFormat f)
{
    // Relies on the four members of each colour kind being consecutive in the enumeration: Color2
    // and ColorF2 both give 2.
    const int v = static_cast<int>(f);
    if (v >= static_cast<int>(fmx::TVertexFormat::Color0) && v <= static_cast<int>(fmx::TVertexFormat::Color3))
        return v - static_cast<int>(fmx::TVertexFormat::Color0);
    if (v >= static_cast<int>(fmx::TVertexFormat::ColorF0) && v <= static_cast<int>(fmx::TVertexFormat::ColorF3))
        return v - static_cast<int>(fmx::TVertexFormat::ColorF0);
    return -1;
}
} // namespace

void TAnimationFrameCompression::SetSourceStream(
    fmx::TVertexFormat format, const fmx::TVertexBuffer& buffer, fmx::TStream& stream)
{
    const int32_t packed = PackedSize(format);
    const int32_t channel = ColorChannel(format);
    // Both kinds are looked up because a request for Color1 can be served from a buffer that holds
    // ColorF1, and the reverse.
    const bool hasColor = channel >= 0 &&
        (buffer.GetOffset(static_cast<fmx::TVertexFormat>(static_cast<int>(fmx::TVertexFormat::Color0) + channel)) >=
                0 ||
            buffer.GetOffset(
                static_cast<fmx::TVertexFormat>(static_cast<int>(fmx::TVertexFormat::ColorF0) + channel)) >= 0);
    if (buffer.GetVertexSize() == packed) {
        // The buffer holds nothing but this attribute.
        stream.Write(buffer.GetBuffer(), buffer.GetSize());
    } else if (hasColor) {
        // Either kind of colour packs as 32-bit ARGB (the accessor converts a float colour).
        std::vector<uint8_t> out(static_cast<size_t>(packed) * static_cast<size_t>(buffer.GetLength()));
        for (int32_t i = 0; i < buffer.GetLength(); ++i) {
            const fmx::TAlphaColor c = buffer.GetColor(channel, i);
            std::memcpy(out.data() + static_cast<size_t>(i) * sizeof c, &c, sizeof c);
        }
        stream.Write(out.data(), static_cast<int64_t>(out.size()));
    } else if (channel < 0 && buffer.GetOffset(format) >= 0) {
        std::vector<uint8_t> out;
        out.reserve(static_cast<size_t>(packed) * static_cast<size_t>(buffer.GetLength()));
        // Copies only this attribute out of each vertex: TexCoord0 of 100 vertices that also hold
        // positions gives 800 bytes.
        for (int32_t i = 0; i < buffer.GetLength(); ++i) {
            const uint8_t* p = buffer.AttributePtr(format, i);
            out.insert(out.end(), p, p + packed);
        }
        stream.Write(out.data(), static_cast<int64_t>(out.size()));
    }
    // When no branch above applies, nothing is written and no error is raised, so the caller gets
    // an empty stream.
    stream.SetPosition(0);
}

void TAnimationFrameCompression::SetSourceStream(const void* data, int64_t size, fmx::TStream& stream)
{
    if (data && size > 0) stream.Write(data, size);
    stream.SetPosition(0);
}

std::unique_ptr<fmx::TMemoryStream> TAnimationFrameCompression::GetSourceStream(
    fmx::TVertexFormat format, const fmx::TVertexBuffer& buffer)
{
    auto s = std::make_unique<fmx::TMemoryStream>();
    SetSourceStream(format, buffer, *s);
    return s;
}

std::unique_ptr<fmx::TMemoryStream> TAnimationFrameCompression::GetSourceStream(const void* data, int64_t size)
{
    auto s = std::make_unique<fmx::TMemoryStream>();
    SetSourceStream(data, size, *s);
    return s;
}

std::unique_ptr<fmx::TMemoryStream> TAnimationFrameCompression::Compress(const void* data, int64_t size)
{
    auto out = std::make_unique<fmx::TMemoryStream>();
    z_stream zs{};
    if (deflateInit(&zs, 9) != Z_OK) throw fmx::Exception("failed to compress frame data - zlib initialisation failed");
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // Null data counts as empty input. The outer loop still runs once with Z_FINISH, which gives a
    // complete zlib stream that inflates to nothing.
    int64_t left = data ? size : 0;
    std::vector<uint8_t> buf(Block);
    int rc;
    do {
        const uInt chunk = static_cast<uInt>(std::min<int64_t>(left, static_cast<int64_t>(Block)));
        zs.next_in = const_cast<Bytef*>(in);
        zs.avail_in = chunk;
        in += chunk;
        left -= chunk;
        // Only the last block may finish the stream: 2.5 MiB go in as two full blocks with
        // Z_NO_FLUSH and a half block with Z_FINISH.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled output buffer means that deflate may hold more for the same input,
        // so it is called again until it leaves room. Only then may next_in move on to the next
        // block.
        do {
            zs.next_out = buf.data();
            zs.avail_out = static_cast<uInt>(Block);
            rc = deflate(&zs, flush);
            out->Write(buf.data(), static_cast<int64_t>(Block - zs.avail_out));
        } while (zs.avail_out == 0);
    } while (left > 0 || rc != Z_STREAM_END);
    deflateEnd(&zs);
    return out;
}

std::unique_ptr<fmx::TMemoryStream> TAnimationFrameCompression::Compress(
    fmx::TVertexFormat format, const fmx::TVertexBuffer& buffer)
{
    auto source = GetSourceStream(format, buffer);
    return Compress(source->Memory(), source->Size());
}

std::unique_ptr<fmx::TMemoryStream> TAnimationFrameCompression::Decompress(fmx::TMemoryStream& stream)
{
    auto out = std::make_unique<fmx::TMemoryStream>();
    const int64_t start = stream.Position();
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) throw fmx::Exception("failed to decompress frame data - zlib initialisation failed");
    zs.next_in = stream.Memory() + start;
    zs.avail_in = static_cast<uInt>(stream.Size() - start);
    std::vector<uint8_t> buf(Block);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = buf.data();
        zs.avail_out = static_cast<uInt>(Block);
        rc = inflate(&zs, Z_NO_FLUSH);
        // Every other code ends up here, including the one for a call that could make no progress.
        // The zlib state has no owner that frees it, so inflateEnd must come before the throw.
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            throw fmx::Exception(fmx::Format("failed to decompress frame data - corrupt data at byte %d",
                {start + static_cast<int64_t>(zs.total_in)}));
        }
        out->Write(buf.data(), static_cast<int64_t>(Block - zs.avail_out));
        // With the input used up and room left in the output, inflate has nothing more to deliver,
        // yet the end of the stream has not come. A full output buffer proves nothing, as more may
        // be pending, so the loop goes round again.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            inflateEnd(&zs);
            throw fmx::Exception(fmx::Format(
                "failed to decompress frame data - truncated at byte %d", {start + static_cast<int64_t>(zs.total_in)}));
        }
    }
    inflateEnd(&zs);
    // Input after the zlib data stays unread, so streams stored back to back can be inflated by
    // repeated calls. A start of 16 and 300 bytes consumed leave the position at 316.
    stream.SetPosition(start + static_cast<int64_t>(zs.total_in));
    out->SetPosition(0);
    return out;
}

} // namespace vantrel
