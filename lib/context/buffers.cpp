/*
 * Implements the parts of frame buffers, mesh buffers and extension lists that need no platform
 * code, leaving the rest to virtual methods and to factories taken from the installed backend
 * record. A frame buffer is built and torn down in two phases, Init and Done, around a map from
 * render target to texture. A mesh buffer object keeps one lazily created GPU buffer and one
 * optional compressed stream per component, in its own storage or in storage borrowed from another
 * object. Vertex data flows through PushData, which packs a single attribute when asked and
 * uploads it between Bind and Unbind.
 */
#include "lib/context/buffers.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include <zlib.h>

#include "framework/scene3d/mesh_data.h"
#include "lib/context/backend.h"
#include "lib/utils/frame_compression.h"

namespace vantrel {

// ---------------------------------------------------------------- texture map

void TFBOTextureMap::AddTexture(fmx::TTexture* texture, TRenderTarget target)
{
    // Only the pointer is recorded here; an earlier texture in the slot is overwritten without a
    // detach, and one texture may occupy several slots.
    FTargets[static_cast<size_t>(target)] = texture;
}

void TFBOTextureMap::RemoveTexture(fmx::TTexture* texture)
{
    if (!texture) return;
    for (int i = 0; i < RenderTargetCount; ++i)
        if (FTargets[i] == texture) {
            // Goes through the virtual overload by target, so the platform detach happens along
            // with clearing the slot. A texture held by two targets needs two calls.
            RemoveTexture(static_cast<TRenderTarget>(i));
            return;
        }
}

bool TFBOTextureMap::TextureExists(TRenderTarget target, fmx::TTexture* texture) const
{
    fmx::TTexture* t = FTargets[static_cast<size_t>(target)];
    // The null test makes an empty target answer false even when asked about a null texture.
    return t != nullptr && t == texture;
}

fmx::TTexture* TFBOTextureMap::GetTextureByTarget(TRenderTarget target) const
{
    return FTargets[static_cast<size_t>(target)];
}

int32_t TFBOTextureMap::Count() const
{
    return static_cast<int32_t>(std::count_if(FTargets.begin(), FTargets.end(), [](auto* t) { return t != nullptr; }));
}

void TFBOTextureMap::RemoveAll()
{
    // Empty slots are skipped, so the platform detach runs only for targets that hold a texture.
    for (int i = 0; i < RenderTargetCount; ++i)
        if (FTargets[i]) RemoveTexture(static_cast<TRenderTarget>(i));
}

// ---------------------------------------------------------------- frame buffer

TFrameBufferObject::TFrameBufferObject(
    fmx::TContext3D* context, bool isMultisampleBuffer, fmx::TMultisample multisample)
    : FContext(context), FIsMultisampleBuffer(isMultisampleBuffer)
{
    switch (multisample) {
    case fmx::TMultisample::None: FMSValue = 0; break;
    case fmx::TMultisample::TwoSamples: FMSValue = 2; break;
    case fmx::TMultisample::FourSamples: FMSValue = 4; break;
    }
}

// Cannot run from the base constructor, because virtual calls made there would not reach the
// subclass's CreateFrameBuffer. The map is made first so that it already exists when
// CreateFrameBuffer runs.
void TFrameBufferObject::Init()
{
    if (!ContextBackend().FBOTextureMapClass) fmx::InternalError("no frame-buffer texture map class installed");
    FTextures = ContextBackend().FBOTextureMapClass(this);
    CreateFrameBuffer();
}

void TFrameBufferObject::Done()
{
    if (FDone) return;
    // Set before the releases, so a second call does nothing, even if one of them threw. The
    // attached buffers go before the frame buffer, and the map goes last so the Destroy overrides
    // can still use it.
    FDone = true;
    DestroyRenderBuffer();
    DestroyDepthBuffer();
    DestroyFrameBuffer();
    FTextures.reset();
}

TFrameBufferObject::~TFrameBufferObject()
{
    // Subclasses call Done in their destructor; here the platform part is already gone.
    FTextures.reset();
}

// The frame buffer is bound around the removal and unbound on both the normal and the throwing
// path. A null texture still causes a bind and an unbind, but removes nothing.
void TFrameBufferObject::DetachTexture(fmx::TTexture* texture)
{
    Bind(FContext);
    try {
        if (FTextures && texture) FTextures->RemoveTexture(texture);
    } catch (...) {
        Unbind(FContext);
        throw;
    }
    Unbind(FContext);
}

fmx::TTexture* TFrameBufferObject::GetTextureByRenderTarget(TRenderTarget target) const
{
    return FTextures ? FTextures->GetTextureByTarget(target) : nullptr;
}

void TFrameBufferObject::Clear(
    TRenderTarget target, const TAlphaColorF& color, Single depth, Cardinal stencil, bool forceDraw)
{
    Clear(TRenderTargets{target}, color, depth, stencil, forceDraw);
}

std::unique_ptr<TFrameBufferObject> CreateFrameBufferObject(
    fmx::TContext3D* context, bool isMultisampleBuffer, fmx::TMultisample multisample)
{
    if (!ContextBackend().FrameBufferObjectClass) fmx::InternalError("no frame buffer object class installed");
    return ContextBackend().FrameBufferObjectClass(context, isMultisampleBuffer, multisample);
}

// ---------------------------------------------------------------- buffer objects

std::unique_ptr<TBufferObject> CreateBufferObject(TBufferUsage usage, TBufferBindingTarget target, void* context)
{
    if (!ContextBackend().BufferObjectClass) fmx::InternalError("no buffer object class installed");
    return ContextBackend().BufferObjectClass(usage, target, context);
}

// ---------------------------------------------------------------- mesh buffer object

TMeshBufferObject::TMeshBufferObject(TMeshBufferObject* staticBuffer) : FStaticBuffer(staticBuffer) { }

// For a sharer ClearAll returns at once, and whatever FOwn holds is released with the members
// afterwards. Objects that borrowed this storage must have dropped it before this runs.
TMeshBufferObject::~TMeshBufferObject()
{
    ClearAll();
    FStaticBuffer = nullptr;
    FOwn.TempMemStream.reset();
}

void TMeshBufferObject::AssignBufferObject(TMeshBufferObject* buffer)
{
    if (!buffer || buffer == this) return;
    std::scoped_lock lock(FLock);
    FKind = buffer->FKind;
    FLineWidth = buffer->FLineWidth;
    FStaticBuffer = buffer->FStaticBuffer;
    // Takes the storage the source is using, not the source itself: if B already shares C,
    // assigning B to A makes A point straight at C's storage. That owner must outlive the sharing.
    // This object's own buffers stay in FOwn, hidden until the assignment is cleared.
    FShared = &buffer->Storage();
    FAssigned = true;
}

// Makes FOwn visible again. The static buffer is dropped too, even one set through
// SetStaticBuffer, while the copied kind and line width remain.
void TMeshBufferObject::ClearAssignedBufferObject()
{
    std::scoped_lock lock(FLock);
    FShared = nullptr;
    FAssigned = false;
    FStaticBuffer = nullptr;
}

// Creates the buffer on first request, so asking is enough to make ComponentAvailable true. While
// sharing, the new buffer lands in the owner's storage and belongs to it. The returned pointer is
// valid until that owner clears its buffers.
TBufferObject* TMeshBufferObject::GetComponent(TMeshBufferComponent component)
{
    std::scoped_lock lock(FLock);
    auto& slot = Storage().Components[static_cast<size_t>(component)];
    if (!slot) {
        const auto target = component == TMeshBufferComponent::Indices ? TBufferBindingTarget::ElementArray
                                                                       : TBufferBindingTarget::_Array;
        slot = CreateBufferObject(TBufferUsage::StaticDraw, target, nullptr);
    }
    return slot.get();
}

bool TMeshBufferObject::ComponentAvailable(TMeshBufferComponent component) const
{
    // Looks without creating and without taking FLock; callers needing the answer to hold across
    // several calls can keep Lock() meanwhile.
    return Storage().Components[static_cast<size_t>(component)] != nullptr;
}

bool TMeshBufferObject::GetIsCompressed(TMeshBufferComponent component) const
{
    return Storage().Compressed[static_cast<size_t>(component)] != nullptr;
}

fmx::TMemoryStream* TMeshBufferObject::GetCompressed(TMeshBufferComponent component) const
{
    return Storage().Compressed[static_cast<size_t>(component)].get();
}

void TMeshBufferObject::SetCompressed(TMeshBufferComponent component, std::unique_ptr<fmx::TMemoryStream> stream)
{
    std::scoped_lock lock(FLock);
    // Frees the previous stream for this component, and a null stream makes GetIsCompressed false.
    // On a sharer this changes the owner's storage.
    Storage().Compressed[static_cast<size_t>(component)] = std::move(stream);
}

void TMeshBufferObject::PushData(TMeshBufferComponent component, const void* data, int64_t size)
{
    std::scoped_lock lock(FLock);
    // GetComponent locks FLock again on the same thread, which works only because the mutex is
    // recursive.
    TBufferObject* buffer = GetComponent(component);
    buffer->Bind();
    try {
        buffer->Push(data, size);
    } catch (...) {
        // Without this a failed push would leave the buffer bound, and the next Bind on it would
        // fail.
        buffer->Unbind();
        throw;
    }
    buffer->Unbind();
}

// The first components are the vertex members in the platform's order: PushData casts one to
// the other.
static_assert([] {
    constexpr std::pair<TMeshBufferComponent, fmx::TVertexFormat> same[] = {
        {TMeshBufferComponent::Vertex, fmx::TVertexFormat::Vertex},
        {TMeshBufferComponent::Normal, fmx::TVertexFormat::Normal},
        {TMeshBufferComponent::Color0, fmx::TVertexFormat::Color0},
        {TMeshBufferComponent::Color1, fmx::TVertexFormat::Color1},
        {TMeshBufferComponent::Color2, fmx::TVertexFormat::Color2},
        {TMeshBufferComponent::Color3, fmx::TVertexFormat::Color3},
        {TMeshBufferComponent::ColorF0, fmx::TVertexFormat::ColorF0},
        {TMeshBufferComponent::ColorF1, fmx::TVertexFormat::ColorF1},
        {TMeshBufferComponent::ColorF2, fmx::TVertexFormat::ColorF2},
        {TMeshBufferComponent::ColorF3, fmx::TVertexFormat::ColorF3},
        {TMeshBufferComponent::TexCoord0, fmx::TVertexFormat::TexCoord0},
        {TMeshBufferComponent::TexCoord1, fmx::TVertexFormat::TexCoord1},
        {TMeshBufferComponent::TexCoord2, fmx::TVertexFormat::TexCoord2},
        {TMeshBufferComponent::TexCoord3, fmx::TVertexFormat::TexCoord3},
        {TMeshBufferComponent::BiNormal, fmx::TVertexFormat::BiNormal},
        {TMeshBufferComponent::Tangent, fmx::TVertexFormat::Tangent}};
    int at = 0;
    // Both values must equal the running index, which the second comparison then advances: the
    // third pair, Color0, must be 2 in both enumerations. Reordering either one stops compilation.
    for (const auto& [a, b] : same)
        if (static_cast<int>(a) != at || static_cast<int>(b) != at++) return false;
    return true;
}());

void TMeshBufferObject::PushData(TMeshBufferComponent component, const fmx::TVertexBuffer* buffer)
{
    std::scoped_lock lock(FLock);
    if (!buffer) return;
    switch (component) {
    case TMeshBufferComponent::Vertex:
    case TMeshBufferComponent::All: PushData(component, buffer->GetBuffer(), buffer->GetSize()); return;
    case TMeshBufferComponent::Indices: throw fmx::Exception("failed to push index data to mesh buffer object");
    default: {
        auto& temp = Storage().TempMemStream;
        if (!temp)
            temp = std::make_unique<fmx::TMemoryStream>();
        else {
            // The scratch stream is kept between calls to reuse it. It is emptied first because
            // its Size() decides the upload length, and a shorter attribute could otherwise carry
            // the tail of a longer one.
            temp->SetPosition(0);
            temp->SetSize(0);
        }
        // Components from Normal to Tangent follow the vertex formats one to one (checked above).
        TAnimationFrameCompression::SetSourceStream(static_cast<fmx::TVertexFormat>(component), *buffer, *temp);
        PushData(component, temp->Memory(), temp->Size());
    }
    }
}

// Inflates the stored zlib stream piece by piece and leaves the compressed original in place. A
// component without compressed data gives an empty stream, not an error.
std::unique_ptr<fmx::TMemoryStream> TMeshBufferObject::Decompress(TMeshBufferComponent component)
{
    std::scoped_lock lock(FLock);
    auto result = std::make_unique<fmx::TMemoryStream>();
    fmx::TMemoryStream* source = GetCompressed(component);
    if (!source) return result;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw fmx::Exception("failed to decompress mesh buffer data - zlib initialisation failed");
    zs.next_in = source->Memory();
    zs.avail_in = static_cast<uInt>(source->Size());
    constexpr size_t Piece = 1u << 20;
    std::vector<uint8_t> out(Piece);
    int rc = Z_OK;
    do {
        // Every round reuses the whole piece and appends only the filled part. For 2.5 MiB of
        // output the rounds write 1 MiB, 1 MiB and 0.5 MiB, the last being Piece minus the half
        // left in avail_out.
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(Piece);
        rc = inflate(&zs, Z_NO_FLUSH);
        // Z_BUF_ERROR, meaning no progress was possible, also lands here. An empty source, or
        // input that ran out just as a piece became full, is therefore reported as corrupt. The
        // inflate state must be released by hand before throwing, since z_stream has no
        // destructor.
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            throw fmx::Exception(fmx::Format("failed to decompress mesh buffer data - corrupt data at byte %d",
                {static_cast<int64_t>(zs.total_in)}));
        }
        result->Write(out.data(), static_cast<int64_t>(Piece - zs.avail_out));
        // Input exhausted without the end of the stream: truncated data.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            inflateEnd(&zs);
            throw fmx::Exception(fmx::Format(
                "failed to decompress mesh buffer data - truncated at byte %d", {static_cast<int64_t>(zs.total_in)}));
        }
    } while (rc != Z_STREAM_END);
    inflateEnd(&zs);
    result->SetPosition(0);
    return result;
}

intptr_t TMeshBufferObject::BindStaticVertices()
{
    std::scoped_lock lock(FLock);
    if (!FStaticBuffer) throw fmx::Exception("failed to bind vertices - static buffer not assigned");
    // Uses the All component, so the vertices must have been pushed under All rather than Vertex.
    // The value from Bind is passed on, and UnbindStaticVertices must follow before the next bind.
    return FStaticBuffer->GetComponent(TMeshBufferComponent::All)->Bind();
}

void TMeshBufferObject::UnbindStaticVertices()
{
    std::scoped_lock lock(FLock);
    if (!FStaticBuffer) throw fmx::Exception("failed to unbind vertices - static buffer not assigned");
    FStaticBuffer->GetComponent(TMeshBufferComponent::All)->Unbind();
}

intptr_t TMeshBufferObject::BindStaticIndices()
{
    std::scoped_lock lock(FLock);
    if (!FStaticBuffer) throw fmx::Exception("failed to bind indices - static buffer not assigned");
    return FStaticBuffer->GetComponent(TMeshBufferComponent::Indices)->Bind();
}

void TMeshBufferObject::UnbindStaticIndices()
{
    std::scoped_lock lock(FLock);
    if (!FStaticBuffer) throw fmx::Exception("failed to unbind indices - static buffer not assigned");
    FStaticBuffer->GetComponent(TMeshBufferComponent::Indices)->Unbind();
}

void TMeshBufferObject::ClearAll()
{
    std::scoped_lock lock(FLock);
    // A sharer forgets; only the owner frees.
    if (FAssigned) return;
    // Freed slots are filled again on demand by GetComponent. TempMemStream is kept for later
    // pushes and goes only with the object.
    for (auto& c : FOwn.Components) c.reset();
    for (auto& c : FOwn.Compressed) c.reset();
}

// ---------------------------------------------------------------- extensions

bool TExtensions::GetExtension(const std::string& name) const { return FExtensions.count(fmx::LowerCase(name)) != 0; }

// Names are lower-cased here and in GetExtension, so both sides must keep the same folding. Adding
// a name twice, or in another case, leaves one entry.
void TExtensions::AddExtension(const std::string& name) { FExtensions.insert(fmx::LowerCase(name)); }

} // namespace vantrel
