#pragma once
// Packing and zlib compression of vertex-buffer frames: baked animation frames and the mesh
// buffers of the render context use the same packed form.

#include <cstdint>
#include <memory>

#include "framework/core/streams.h"
#include "framework/scene3d/mesh_data.h"

namespace vantrel {

// Packing and zlib compression of vertex-buffer frames (baked animation frames, mesh buffers).
// Class operations only; every returned stream is new and owned by the caller.
class TAnimationFrameCompression
{
public:
    TAnimationFrameCompression() = delete;

    static std::unique_ptr<fmx::TMemoryStream> GetSourceStream(
        fmx::TVertexFormat format, const fmx::TVertexBuffer& buffer);
    static std::unique_ptr<fmx::TMemoryStream> GetSourceStream(const void* data, int64_t size);
    // One attribute of every vertex, packed in vertex order; the stream's position is then 0.
    static void SetSourceStream(fmx::TVertexFormat format, const fmx::TVertexBuffer& buffer, fmx::TStream& stream);
    static void SetSourceStream(const void* data, int64_t size, fmx::TStream& stream);
    // zlib (level 9); positioned after the data.
    static std::unique_ptr<fmx::TMemoryStream> Compress(fmx::TVertexFormat format, const fmx::TVertexBuffer& buffer);
    static std::unique_ptr<fmx::TMemoryStream> Compress(const void* data, int64_t size);
    // Inflates the zlib stream from the stream's current position; the result is positioned at 0.
    // Truncated or corrupt data raises the plain exception class with the byte offset.
    static std::unique_ptr<fmx::TMemoryStream> Decompress(fmx::TMemoryStream& stream);
};

} // namespace vantrel
