#pragma once
// GPU buffers behind abstract classes: frame buffers with their render-target texture map,
// generic buffer objects (vertex, index, uniform, instance) and the per-mesh container.
// The OpenGL unit installs the implementation classes.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "framework/core/streams.h"
#include "framework/math/colors.h"
#include "framework/math/math3d.h"
#include "framework/scene3d/types3d.h"
#include "lib/context/context_types.h"

namespace fmx {
class TContext3D;
class TTexture;
class TVertexBuffer;
} // namespace fmx

namespace vantrel {

class TShaderProgram;

enum class TRenderTarget : uint8_t {
    Color_0,
    Depth,
    Stencil,
    Color_1,
    Color_2,
    Color_3,
    Color_4,
    Color_5,
    Color_6,
    Color_7,
    Color_8,
    Color_9,
    Color_10,
    Color_11,
    Color_12,
    Color_13,
    Color_14,
    Color_15
};
constexpr int RenderTargetCount = 18;
using TRenderTargets = fmx::TEnumSet<TRenderTarget>;

enum class TBufferUsage : uint8_t {
    StreamDraw,
    StreamRead,
    StreamCopy,
    StaticDraw,
    StaticRead,
    StaticCopy,
    DynamicDraw,
    DynamicRead,
    DynamicCopy
};
enum class TBufferBindingTarget : uint8_t {
    _Array,
    CopyRead,
    CopyWrite,
    DrawIndirect,
    ElementArray,
    PixelPack,
    PixelUnpack,
    Texture,
    TransformFeedback,
    Uniform
};
enum class TBufferAccessMode : uint8_t { ReadOnly, WriteOnly, ReadWrite };
// The vertex members in fmx::TVertexFormat's order (checked in buffers.cpp), then the whole
// interleaved buffer and the indices.
enum class TMeshBufferComponent : uint8_t {
    Vertex,
    Normal,
    Color0,
    Color1,
    Color2,
    Color3,
    ColorF0,
    ColorF1,
    ColorF2,
    ColorF3,
    TexCoord0,
    TexCoord1,
    TexCoord2,
    TexCoord3,
    BiNormal,
    Tangent,
    All,
    Indices
};
constexpr int MeshBufferComponentCount = 18;

class TFrameBufferObject;

// Which texture each render target of a frame buffer holds (not owned).
class TFBOTextureMap
{
public:
    explicit TFBOTextureMap(TFrameBufferObject* fbo) : FFBO(fbo) { }
    virtual ~TFBOTextureMap() = default;

    virtual void AddTexture(fmx::TTexture* texture, TRenderTarget target);
    // Detaches the target on the platform and clears the entry.
    virtual void RemoveTexture(TRenderTarget target) = 0;
    // The first target (in enumeration order) holding the texture; none found, nothing.
    virtual void RemoveTexture(fmx::TTexture* texture);
    virtual bool TextureExists(TRenderTarget target, fmx::TTexture* texture) const;
    virtual fmx::TTexture* GetTextureByTarget(TRenderTarget target) const;
    virtual void Clear() { RemoveAll(); }
    virtual int32_t Count() const;
    virtual void RemoveAll();

protected:
    TFrameBufferObject* FFBO;
    std::array<fmx::TTexture*, RenderTargetCount> FTargets{};
};
// The factories here are installed through TContextBackend (lib/context/backend.h).
using TFBOTextureMapFactory = std::unique_ptr<TFBOTextureMap> (*)(TFrameBufferObject* fbo);

class TFrameBufferObject
{
public:
    // Subclasses call Init at the end of their constructor (CreateFrameBuffer is theirs).
    TFrameBufferObject(fmx::TContext3D* context, bool isMultisampleBuffer, fmx::TMultisample multisample);
    virtual ~TFrameBufferObject();
    TFrameBufferObject(const TFrameBufferObject&) = delete;
    TFrameBufferObject& operator=(const TFrameBufferObject&) = delete;

    Cardinal GetHandle() const { return FHandle; }
    fmx::TContext3D* GetContext() const { return FContext; }
    void SetContext(fmx::TContext3D* c) { FContext = c; }
    fmx::TPoint GetSize() const { return FSize; }
    Cardinal GetDepthBuf() const { return FDepthBuf; }
    Cardinal GetRenderBuf() const { return FRenderBuf; }
    bool IsMultisampleBuffer() const { return FIsMultisampleBuffer; }
    int32_t GetMSValue() const { return FMSValue; }
    TFBOTextureMap* GetTextures() const { return FTextures.get(); }

    virtual bool Available() const { return FHandle != 0; }
    virtual bool CheckFrameBufferStatus() = 0;
    virtual void CreateFrameBuffer() = 0;
    virtual void DestroyFrameBuffer() = 0;
    virtual void Reset() = 0;
    virtual void CheckMaxAttachments(TRenderTarget target) = 0;
    virtual void AttachTexture(fmx::TContext3D* context, fmx::TTexture* texture, TRenderTarget target) = 0;
    virtual void DetachTexture(fmx::TTexture* texture);
    virtual fmx::TTexture* GetTextureByRenderTarget(TRenderTarget target) const;
    virtual void CreateRenderBuffer(int32_t width, int32_t height) = 0;
    virtual void DestroyRenderBuffer() = 0;
    virtual void CreateDepthBuffer(int32_t width, int32_t height) = 0;
    virtual void DestroyDepthBuffer() = 0;
    virtual void AttachDepthBuffer(Cardinal buffer, fmx::TPoint size) = 0;
    virtual void DetachDepthBuffer() { }
    virtual void Bind(fmx::TContext3D* context) = 0;
    virtual void Unbind(fmx::TContext3D* context) = 0;
    virtual Cardinal RenderTargetToValue(TRenderTarget target) = 0;
    virtual void Resize(int32_t width, int32_t height) = 0;
    virtual void Prepare(TRenderTargets targets) = 0;
    void Clear(TRenderTarget target, const TAlphaColorF& color, Single depth, Cardinal stencil, bool forceDraw);
    virtual void Clear(
        TRenderTargets targets, const TAlphaColorF& color, Single depth, Cardinal stencil, bool forceDraw) = 0;

protected:
    // Second phase of construction: the texture map, then the platform object.
    void Init();
    // First phase of destruction, for subclasses whose destructor must reach their own release.
    void Done();

    Cardinal FHandle = 0;
    fmx::TContext3D* FContext = nullptr; // not owned
    fmx::TPoint FSize;
    Cardinal FDepthBuf = 0;
    bool FOwnsDepthBuf = false;
    Cardinal FStencilBuf = 0;
    Cardinal FRenderBuf = 0;
    bool FOwnsRenderBuf = false;
    bool FIsMultisampleBuffer = false;
    int32_t FMSValue = 0;
    std::unique_ptr<TFBOTextureMap> FTextures;

private:
    bool FDone = false;
};
using TFrameBufferObjectFactory = std::unique_ptr<TFrameBufferObject> (*)(
    fmx::TContext3D* context, bool isMultisampleBuffer, fmx::TMultisample multisample);
// Creates through the installed class; fails with a plain exception when none is installed.
std::unique_ptr<TFrameBufferObject> CreateFrameBufferObject(
    fmx::TContext3D* context, bool isMultisampleBuffer, fmx::TMultisample multisample);

class TBufferObject
{
public:
    TBufferObject(TBufferUsage usage, TBufferBindingTarget target, void* context)
        : FContext(context), FUsage(usage), FTarget(target)
    { }
    virtual ~TBufferObject() = default;
    TBufferObject(const TBufferObject&) = delete;
    TBufferObject& operator=(const TBufferObject&) = delete;

    Cardinal GetHandle() const { return FHandle; }
    int64_t GetSize() const { return FSize; }
    TBufferUsage GetUsage() const { return FUsage; }
    TBufferBindingTarget GetTarget() const { return FTarget; }
    void* GetContext() const { return FContext; }
    bool IsBinded() const { return FBinded; }
    bool IsLinked() const { return FLinked; }

    // Binding a bound buffer (and unbinding an unbound one) fails before any platform call.
    virtual intptr_t Bind() = 0;
    virtual void Unbind() = 0;
    virtual void Push(const void* data, int64_t size) = 0;
    virtual void* SynchronizedMap(TBufferAccessMode mode) = 0;
    virtual void SynchronizedUnmap() = 0;
    virtual void Clear() = 0;
    virtual void LinkWithBindingPoint(Cardinal bindingPoint, bool errorCheck) = 0;
    virtual void LinkWithShaderProgram(
        TShaderProgram* program, const std::string& blockName, const void* data, int64_t size, bool errorCheck) = 0;
    // The next link looks the block up again.
    virtual void Unlink() { FLinked = false; }

protected:
    void* FContext = nullptr; // not owned
    Cardinal FHandle = 0;
    int64_t FSize = 0;
    TBufferUsage FUsage;
    TBufferBindingTarget FTarget;
    bool FBinded = false;
    Cardinal FBindingPoint = 0;
    Cardinal FBlockIndex = 0;
    bool FLinked = false;
};
using TBufferObjectFactory = std::unique_ptr<TBufferObject> (*)(
    TBufferUsage usage, TBufferBindingTarget target, void* context);
// Creates through the installed class; fails with a plain exception when none is installed.
std::unique_ptr<TBufferObject> CreateBufferObject(TBufferUsage usage, TBufferBindingTarget target, void* context);

// The GPU buffers of one mesh. Buffers of another object can be shared (AssignBufferObject);
// shared references are only forgotten, never freed, by the sharer.
class TMeshBufferObject
{
public:
    explicit TMeshBufferObject(TMeshBufferObject* staticBuffer = nullptr);
    ~TMeshBufferObject();
    TMeshBufferObject(const TMeshBufferObject&) = delete;
    TMeshBufferObject& operator=(const TMeshBufferObject&) = delete;

    TVantrelPrimitivesKind GetKind() const { return FKind; }
    void SetKind(TVantrelPrimitivesKind k) { FKind = k; }
    Single GetLineWidth() const { return FLineWidth; }
    void SetLineWidth(Single w) { FLineWidth = w; }
    TMeshBufferObject* GetStaticBuffer() const { return FStaticBuffer; }
    void SetStaticBuffer(TMeshBufferObject* b) { FStaticBuffer = b; }

    void AssignBufferObject(TMeshBufferObject* buffer);
    void ClearAssignedBufferObject();
    bool IsAssigned() const { return FAssigned; }

    TBufferObject* GetComponent(TMeshBufferComponent component);
    bool ComponentAvailable(TMeshBufferComponent component) const;
    bool GetIsCompressed(TMeshBufferComponent component) const;
    fmx::TMemoryStream* GetCompressed(TMeshBufferComponent component) const;
    void SetCompressed(TMeshBufferComponent component, std::unique_ptr<fmx::TMemoryStream> stream);

    void PushData(TMeshBufferComponent component, const void* data, int64_t size);
    // Vertex and All push the whole vertex memory; an attribute component packs that attribute of
    // every vertex; Indices raises. No buffer, nothing.
    void PushData(TMeshBufferComponent component, const fmx::TVertexBuffer* buffer);
    // A new stream (the caller owns it) with the inflated data, positioned at 0.
    std::unique_ptr<fmx::TMemoryStream> Decompress(TMeshBufferComponent component);

    intptr_t BindStaticVertices();
    void UnbindStaticVertices();
    intptr_t BindStaticIndices();
    void UnbindStaticIndices();

    void ClearAll();
    bool IsStaticBufferAvailable() const { return FStaticBuffer != nullptr; }

    std::recursive_mutex& Lock() { return FLock; }

private:
    // Owned storage; when shared, the pointers below point into the source's storage.
    struct TStorage {
        std::array<std::unique_ptr<TBufferObject>, MeshBufferComponentCount> Components;
        std::array<std::unique_ptr<fmx::TMemoryStream>, MeshBufferComponentCount> Compressed;
        std::unique_ptr<fmx::TMemoryStream> TempMemStream;
    };
    TStorage& Storage() { return FAssigned ? *FShared : FOwn; }
    const TStorage& Storage() const { return FAssigned ? *FShared : FOwn; }

    TVantrelPrimitivesKind FKind = TVantrelPrimitivesKind::Triangles;
    Single FLineWidth = 1.0f;
    TMeshBufferObject* FStaticBuffer = nullptr; // not owned
    TStorage FOwn;
    TStorage* FShared = nullptr;
    bool FAssigned = false;
    std::recursive_mutex FLock;
};

// The platform's extension names.
class TExtensions
{
public:
    virtual ~TExtensions() = default;
    bool GetExtension(const std::string& name) const;
    const std::string& GetRenderer() const { return FRenderer; }
    const std::set<std::string>& GetExtensions() const { return FExtensions; }

protected:
    TExtensions() = default;
    // Subclasses fill the list and the renderer; called by their constructor.
    virtual void LoadExtensions() = 0;
    void AddExtension(const std::string& name);

    std::set<std::string> FExtensions; // lower-cased: the look-up ignores case
    std::string FRenderer;
};
using TExtensionsFactory = std::unique_ptr<TExtensions> (*)();

} // namespace vantrel
