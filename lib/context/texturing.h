/*
 * Keeps a texture's settings twice, on a bitmap that holds pixels in main memory and on the
 * texture that stands for the GPU object, and moves them between the two through Assign. Both
 * classes have pure virtual methods, so instances come from Create, which builds the installed
 * platform class. Layout is described by three values that must fit together: the stored
 * components, the channel format of the CPU pixels and the data type of one element.
 */
#pragma once
// The engine's GPU texture and texture bitmap, the extended pixel formats and the texture
// enumerations, with helpers that turn them into platform values through installed classes.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/core/streams.h"
#include "framework/scene3d/texture_bitmap.h"
#include "framework/scene3d/textures.h"
#include "lib/context/context_types.h"

namespace vantrel {

// The order of these values matters: TPixelFormatExHelper::ToValue casts a framework format to
// this type by number, so framework value 2 is read as RGBA. An entry inserted near the top would
// shift that mapping.
enum class TPixelFormatEx : uint8_t {
    None,
    RGB,
    RGBA,
    BGR,
    BGRA,
    RGBA16,
    BGR_565,
    BGRA4,
    BGR4,
    BGR5_A1,
    BGR5,
    BGR10_A2,
    RGB10_A2,
    L,
    LA,
    LA4,
    L16,
    Alpha,
    R16F,
    RG16F,
    RGBA16F,
    R32F,
    RG32F,
    RGBA32F,
    R,
    R8,
    R8_SNORM,
    RedInteger,
    R8UI,
    R8I,
    R16UI,
    R16I,
    R32UI,
    R32I,
    RG,
    RG8,
    RG8_SNORM,
    RGInteger,
    RG8UI,
    RG8I,
    RG16UI,
    RG16I,
    RG32UI,
    RG32I,
    RGB8,
    SRGB8,
    RGB565,
    RGB8_SNORM,
    R11F_G11F_B10F,
    RGB9_E5,
    RGB16F,
    RGB32F,
    RGBInteger,
    RGB8UI,
    RGB8I,
    RGB16UI,
    RGB16I,
    RGB32UI,
    RGB32I,
    RGBA8,
    SRGB8_ALPHA8,
    RGBA8_SNORM,
    RGB5_A1,
    RGBA4,
    RGBAInteger,
    RGBA8UI,
    RGBA8I,
    RGB10_A2UI,
    RGBA16UI,
    RGBA16I,
    RGBA32I,
    RGBA32UI,
    StencilIndex,
    Depth,
    Depth16,
    Depth24,
    Depth32,
    Depth24Stencil8,
    Depth32Stencil8,
    DepthStencil
};
// Counts None as well, so valid values run from 0 to 79 and DepthStencil is 79. Nothing ties it to
// the enumeration, so it has to be raised by hand with each added format.
constexpr int PixelFormatExCount = 80;

enum class TVantrelTextureKind : uint8_t { Texture2D, Texture3D, CubeMap, ImageTexture3D, Array2D };
enum class TVantrelTextureWrap : uint8_t { Clamp, ClampToEdge, ClampToBorder, Repeated, MirroredRepeat };
enum class TVantrelCubeMapFace : uint8_t { PositiveX, NegativeX, PositiveY, NegativeY, PositiveZ, NegativeZ };
enum class TVantrelTextureDataType : uint8_t {
    dtByte,
    dtUnsignedByte,
    dtShort,
    dtUnsignedShort,
    dtInt,
    dtUnsignedInt,
    dtFloat,
    dtHalfFloat,
    dt2Bytes,
    dt3Bytes,
    dt4Bytes,
    dtDouble
};
// Kept as a set rather than a single value, so a bitmap can be in more than one of these states at
// once.
enum class TVantrelTextureBitmapState : uint8_t { bsCreating, bsDestroying, bsUpdating };
using TVantrelTextureBitmapStates = fmx::TEnumSet<TVantrelTextureBitmapState, uint8_t>;

int32_t PixelFormatExBytesPerPixel(TPixelFormatEx format);
// Bytes of one element; raises "failed to retrieve datatype size - unknown datatype" outside the enumeration.
int32_t TextureDataTypeSize(TVantrelTextureDataType type);

// Platform values through the installed helpers (the OpenGL unit installs them).
class TPixelFormatExPlatform
{
public:
    virtual ~TPixelFormatExPlatform() = default;
    virtual uint32_t ToValue(TPixelFormatEx format) const = 0;
    virtual bool IsIntegerTexture(uint32_t value) const = 0;
};
class TTextureWrapPlatform
{
public:
    virtual ~TTextureWrapPlatform() = default;
    virtual uint32_t ToValue(TVantrelTextureWrap wrap) const = 0;
};
class TTextureDataTypePlatform
{
public:
    virtual ~TTextureDataTypePlatform() = default;
    virtual uint32_t ToValue(TVantrelTextureDataType type) const = 0;
};

struct TPixelFormatExHelper {
    static uint32_t ToValue(TPixelFormatEx format);
    // The cast keeps the number and changes only the type, so it is right only while both
    // enumerations agree on the framework's values.
    static uint32_t ToValue(fmx::TPixelFormat format) { return ToValue(static_cast<TPixelFormatEx>(format)); }
    static bool IsIntegerTexture(uint32_t platformValue);
    // Overload choice rests on the argument's type: a scoped enumeration does not convert to
    // uint32_t by itself, and a format cast to an integer by hand would be taken for a platform
    // value.
    static bool IsIntegerTexture(TPixelFormatEx format);
    static fmx::TPixelFormat ToPixelFormat(TPixelFormatEx format);
    static std::string ToString(TPixelFormatEx format);
    static bool IsBasisFormat(TPixelFormatEx format);
    static TPixelFormatEx GetCorrespondingFormat(TPixelFormatEx components);
    static TVantrelTextureDataType GetCorrespondingDataType(TPixelFormatEx components);
    static TPixelFormatEx CompatibleFormat(TPixelFormatEx components, TPixelFormatEx format);
};
struct TVantrelTextureDataTypeHelper {
    static std::string ToString(TVantrelTextureDataType type);
    static uint32_t ToValue(TVantrelTextureDataType type);
};
struct TVantrelTextureWrapHelper {
    static uint32_t ToValue(TVantrelTextureWrap wrap);
};
TVantrelTextureWrap StrToTextureWrap(const std::string& text);

class TVantrelTextureBitmap;

// The settings are public fields, and writing one runs no code, so an existing GPU object does not
// change by that alone. Work on the GPU object goes through the pure virtual methods that a
// platform class supplies.
class TVantrelTexture : public fmx::TTexture
{
public:
    std::string ClassName() const override { return "TVantrelTexture"; }
    // An instance of the installed texture class.
    static std::unique_ptr<TVantrelTexture> Create();

    TVantrelTextureKind Kind = TVantrelTextureKind::Texture2D;
    int32_t TextureUnit = -1;
    // With these defaults a pixel is stored as RGBA8 and supplied as four unsigned bytes, blue
    // first. That is 4 bytes per pixel, so a 256 x 256 image takes 262144 bytes.
    TPixelFormatEx Components = TPixelFormatEx::RGBA8;
    TPixelFormatEx Format = TPixelFormatEx::BGRA;
    TVantrelTextureDataType DataType = TVantrelTextureDataType::dtUnsignedByte;
    // Textures start out repeating while bitmaps start out clamped to the edge, so taking over a
    // bitmap's settings changes the wrapping of a new texture.
    TVantrelTextureWrap WrapS = TVantrelTextureWrap::Repeated;
    TVantrelTextureWrap WrapT = TVantrelTextureWrap::Repeated;
    TVantrelTextureWrap WrapR = TVantrelTextureWrap::Repeated;
    TAlphaColorF BorderColor{0, 0, 0, 0};
    int32_t Depth = 0;
    fmx::TTextureStyles StyleEx;
    bool ImageAccessable = false;
    int32_t MipMapLevels = 0;
    int32_t CurrentMipMapLevel = 0;
    TVantrelCubeMapFace AttachedCubeMapFace = TVantrelCubeMapFace::PositiveX;
    bool IsCompressed = false;
    // Valid only as long as the bitmap keeps that allocation: its FBuffer owns the memory, and
    // once that is replaced or freed this pointer dangles.
    void* Buffer = nullptr; // the CPU pixels of the bitmap it came from; not owned
    int64_t BufferSize = 0;

    // Results come back through the references as platform numbers, unlike the bitmap's static
    // GetFormatAndType, which answers in enumeration values.
    void GetFormatAndType(uint32_t& components, uint32_t& format, uint32_t& dataType) const;
    void Assign(const fmx::TTexture* source) override;
    // A texture bitmap's settings (all but the texture unit), the buffer shared, not copied;
    // then the platform's part: size, pixel format, style and filters.
    void Assign(const TVantrelTextureBitmap* source);

    virtual void GetBindingAndKind(uint32_t& binding, uint32_t& kind) = 0;
    virtual void Clear() = 0;
    virtual void GenerateMipMap() = 0;
    // Reads one mip-map level into `bytes` (`size` bytes); no platform texture, empty and 0.
    virtual bool RequestTextureData(std::vector<uint8_t>& bytes, int64_t& size, int32_t level) = 0;

protected:
    TVantrelTexture() = default;
};
// Installed as TContextBackend::TextureClass (lib/context/backend.h), as are the helpers here.
using TTextureFactory = std::unique_ptr<TVantrelTexture> (*)();

class TVantrelTextureBitmap : public fmx::TTextureBitmap
{
public:
    // By the time this runs the platform subclass is already gone, and virtual calls from here
    // reach this class's versions. A subclass must therefore free its own resources in its own
    // destructor.
    ~TVantrelTextureBitmap() override;
    std::string ClassName() const override { return "TVantrelTextureBitmap"; }

    // Instances of the installed texture-bitmap class.
    static std::unique_ptr<TVantrelTextureBitmap> Create();
    static std::unique_ptr<TVantrelTextureBitmap> Create(int32_t width, int32_t height);

    TVantrelTextureKind GetKind() const { return FKind; }
    virtual void SetKind(TVantrelTextureKind kind);
    TPixelFormatEx GetFormat() const { return FFormat; }
    // Only the basis formats; others raise "invalid texture format".
    virtual void SetFormat(TPixelFormatEx format);
    TPixelFormatEx GetComponents() const { return FComponents; }
    virtual void SetComponents(TPixelFormatEx components);
    TVantrelTextureDataType GetDataType() const { return FDataType; }
    virtual void SetDataType(TVantrelTextureDataType type);
    TVantrelCubeMapFace GetAttachedCubeMapFace() const { return FAttachedCubeMapFace; }
    virtual void SetAttachedCubeMapFace(TVantrelCubeMapFace face);
    // The bitmap's texture as the engine's texture (null when it is another kind).
    virtual TVantrelTexture* GetVantrelTexture();

    fmx::TTextureFilter MinFilter = fmx::TTextureFilter::Linear;
    fmx::TTextureFilter MagFilter = fmx::TTextureFilter::Linear;
    TVantrelTextureWrap WrapS = TVantrelTextureWrap::ClampToEdge;
    TVantrelTextureWrap WrapT = TVantrelTextureWrap::ClampToEdge;
    TVantrelTextureWrap WrapR = TVantrelTextureWrap::ClampToEdge;
    TAlphaColorF BorderColor{0, 0, 0, 0};
    fmx::TTextureStyles Style;
    bool ProtectFormatSettings = false;
    int32_t MipMapLevels = 0;

    int32_t GetDepth() const { return FDepth; }
    void Set3DSize(int32_t width, int32_t height, int32_t depth);
    bool GetIsCompressed() const { return false; }
    void SetIsCompressed(bool) { }
    fmx::TMemoryStream* GetCompressedData() const { return FCompressedData.get(); }
    // The bitmap keeps ownership. The result is null while no buffer is allocated, and
    // ValidateBuffer calls the allocation that a platform class may override.
    void* GetBuffer() const { return FBuffer.get(); }
    int64_t GetBufferSize() const { return FBufferSize; }
    TVantrelTextureBitmapStates GetState() const { return FState; }
    int32_t GetSetupLevel() const { return FSetupLevel; }

    void BeginSetup();
    void EndSetup();
    void ValidateBuffer() { AllocateBuffer(); }
    void SetPixelFormat(fmx::TPixelFormat value);

    fmx::TTexture* GetTextureReference();
    // Only the pointer is held, so a caller must unset the reference before destroying the
    // texture. Null clears it, as UnsetTextureReference shows.
    void SetTextureReference(fmx::TTexture* texture);
    void UnsetTextureReference() { SetTextureReference(nullptr); }

    void UpdateCubeMapFace(TVantrelCubeMapFace face, fmx::TTextureBitmap* bitmap);
    static void GetFormatAndType(
        fmx::TTexture* texture, TPixelFormatEx& components, TPixelFormatEx& format, TVantrelTextureDataType& dataType);

    void Assign(const fmx::TTextureBitmap* source) override;
    using fmx::TTextureBitmap::Assign;
    // Engine-texture settings, then the platform's assignment of what the texture carries.
    void AssignTexture(const fmx::TTexture* source);

    void Recompress() { std::scoped_lock l(FLock); }
    void Decompress() { std::scoped_lock l(FLock); }
    void ClearAfterCompression() { }

    // Takes raw pixels, with pitch as the byte distance between rows, at least 1024 for 256 pixels
    // of 4 bytes. A subclass that overrides only this one hides the bitmap overload above.
    virtual void UpdateCubeMapFace(
        TVantrelCubeMapFace face, fmx::TTexture* texture, const void* bits, int32_t pitch) = 0;
    virtual void UpdateBuffer(const void* buffer) = 0;
    virtual void Update3DSlice(int32_t slice, const void* buffer) = 0;

protected:
    TVantrelTextureBitmap();
    std::unique_ptr<fmx::TTexture> CreateTexture() override;
    void DestroyResources() override;
    virtual void AllocateBuffer();
    virtual void ReleaseBuffer();

    // Kind, format, components and data type start with the same values as in TVantrelTexture, so
    // a fresh bitmap and a fresh texture agree on layout.
    TVantrelTextureKind FKind = TVantrelTextureKind::Texture2D;
    TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
    TPixelFormatEx FComponents = TPixelFormatEx::RGBA8;
    TVantrelTextureDataType FDataType = TVantrelTextureDataType::dtUnsignedByte;
    TVantrelCubeMapFace FAttachedCubeMapFace = TVantrelCubeMapFace::PositiveX;
    int32_t FDepth = 0;
    int32_t FSetupLevel = 0;
    TVantrelTextureBitmapStates FState;
    std::unique_ptr<fmx::TMemoryStream> FCompressedData;
    // Owns the memory that a texture's Buffer may point to; FBufferSize has to change together
    // with it.
    std::unique_ptr<uint8_t[]> FBuffer;
    int64_t FBufferSize = 0;
    fmx::TTexture* FTextureReference = nullptr; // not owned
    bool FHasReference = false;
};
using TTextureBitmapFactory = std::unique_ptr<TVantrelTextureBitmap> (*)();

// GPU memory figures from the installed memory-manager class.
class TVantrelMemoryPlatform
{
public:
    virtual ~TVantrelMemoryPlatform() = default;
    virtual int64_t GetPlatformTotalMemory() const = 0;
    virtual int64_t GetPlatformCurrentMemory() const = 0;
};
// 0 while no memory-manager class is installed.
struct TVantrelMemoryManager {
    static int64_t GetTotalMemory();
    static int64_t GetCurrentMemory();
};

} // namespace vantrel
