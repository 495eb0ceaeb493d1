/*
 * Describes pixel formats and data types independently of the platform and applies them to
 * textures and texture bitmaps. Lookups and conversions come first; the ToValue calls go on to the
 * helper classes installed in the context backend, which must be there beforehand. A bitmap holds
 * the settings and owns an optional data buffer, while its texture carries a copy of the settings
 * and a plain pointer to that buffer. The setters therefore write both sides, and CreateTexture
 * hands the current state to a new texture. Size and format changes can be grouped between
 * BeginSetup and EndSetup, which allocates the buffer at the end.
 */
#include "lib/context/texturing.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "framework/core/classes.h"
#include "framework/core/log.h"
#include "framework/scene3d/context3d.h"
#include "lib/context/backend.h"

namespace vantrel {

using PF = TPixelFormatEx;
using DT = TVantrelTextureDataType;

namespace {
// Indexed by the numeric value of TPixelFormatEx, as is BytesPerPixel below. A new format needs an
// entry at the same position in both tables, or the names and sizes after it shift.
const char* const PixelFormatNames[PixelFormatExCount] = {"None", "RGB", "RGBA", "BGR", "BGRA", "RGBA16", "BGR_565",
    "BGRA4", "BGR4", "BGR5_A1", "BGR5", "BGR10_A2", "RGB10_A2", "L", "LA", "LA4", "L16", "Alpha", "R16F", "RG16F",
    "RGBA16F", "R32F", "RG32F", "RGBA32F", "R", "R8", "R8_SNORM", "RedInteger", "R8UI", "R8I", "R16UI", "R16I", "R32UI",
    "R32I", "RG", "RG8", "RG8_SNORM", "RGInteger", "RG8UI", "RG8I", "RG16UI", "RG16I", "RG32UI", "RG32I", "RGB8",
    "SRGB8", "RGB565", "RGB8_SNORM", "R11F_G11F_B10F", "RGB9_E5", "RGB16F", "RGB32F", "RGBInteger", "RGB8UI", "RGB8I",
    "RGB16UI", "RGB16I", "RGB32UI", "RGB32I", "RGBA8", "SRGB8_ALPHA8", "RGBA8_SNORM", "RGB5_A1", "RGBA4", "RGBAInteger",
    "RGBA8UI", "RGBA8I", "RGB10_A2UI", "RGBA16UI", "RGBA16I", "RGBA32I", "RGBA32UI", "StencilIndex", "Depth", "Depth16",
    "Depth24", "Depth32", "Depth24Stencil8", "Depth32Stencil8", "DepthStencil"};
const int32_t BytesPerPixel[PixelFormatExCount] = {0, 3, 4, 3, 4, 8, 2, 2, 2, 2, 2, 4, 4, 1, 2, 1, 2, 1, 2, 4, 8, 4, 8,
    16, 1, 1, 1, 1, 1, 1, 2, 2, 4, 4, 2, 2, 2, 2, 2, 2, 4, 4, 8, 8, 3, 3, 2, 3, 4, 4, 6, 12, 3, 3, 3, 6, 6, 12, 12, 4,
    4, 4, 2, 2, 4, 4, 4, 4, 8, 8, 16, 16, 4, 1, 2, 3, 4, 4, 5, 1};

// Tests by enum order with both ends included. The callers rely on related formats standing next
// to each other, so reordering TPixelFormatEx changes their results.
bool In(PF f, PF first, PF last) { return f >= first && f <= last; }
bool OneOf(PF f, std::initializer_list<PF> list) { return std::find(list.begin(), list.end(), f) != list.end(); }
} // namespace

int32_t PixelFormatExBytesPerPixel(TPixelFormatEx format)
{
    // A value outside the table gives 0 bytes, whereas TextureDataTypeSize throws for an unknown
    // type.
    const auto i = static_cast<size_t>(format);
    return i < PixelFormatExCount ? BytesPerPixel[i] : 0;
}

int32_t TextureDataTypeSize(TVantrelTextureDataType type)
{
    // Bytes per element in the order of TVantrelTextureDataType, the same order as the names in
    // TVantrelTextureDataTypeHelper::ToString.
    static const int32_t sizes[] = {1, 1, 2, 2, 4, 4, 4, 2, 2, 3, 4, 8};
    const auto i = static_cast<size_t>(type);
    if (i >= std::size(sizes)) throw fmx::Exception("failed to retrieve datatype size - unknown datatype");
    return sizes[i];
}

uint32_t TPixelFormatExHelper::ToValue(TPixelFormatEx format)
{
    if (!ContextBackend().PixelFormatHelperClass) fmx::InternalError("no pixel-format helper installed");
    return ContextBackend().PixelFormatHelperClass->ToValue(format);
}

bool TPixelFormatExHelper::IsIntegerTexture(uint32_t platformValue)
{
    if (!ContextBackend().PixelFormatHelperClass) fmx::InternalError("no pixel-format helper installed");
    return ContextBackend().PixelFormatHelperClass->IsIntegerTexture(platformValue);
}

bool TPixelFormatExHelper::IsIntegerTexture(TPixelFormatEx f)
{
    // Four ranges, one for each channel count. Each starts at the basis format, such as RGInteger,
    // and runs to the last sized integer format of that group.
    return In(f, PF::RedInteger, PF::R32I) || In(f, PF::RGInteger, PF::RG32I) || In(f, PF::RGBInteger, PF::RGB32I) ||
        In(f, PF::RGBAInteger, PF::RGBA32UI);
}

fmx::TPixelFormat TPixelFormatExHelper::ToPixelFormat(TPixelFormatEx format)
{
    // Converts by number, which requires both enums to agree from None up to RGBA32F. Later values
    // such as R8 or Depth24 have no counterpart and throw.
    if (static_cast<int>(format) <= static_cast<int>(PF::RGBA32F)) return static_cast<fmx::TPixelFormat>(format);
    throw fmx::Exception(
        fmx::Format("failed to convert to TPixelFormat: %s is only valid in TPixelFormatEx", {ToString(format)}));
}

std::string TPixelFormatExHelper::ToString(TPixelFormatEx format)
{
    const auto i = static_cast<size_t>(format);
    return i < PixelFormatExCount ? PixelFormatNames[i] : "?";
}

// Basis formats name a channel layout without fixed bit sizes. SetFormat accepts only these; sized
// ones such as RGBA8 serve as components.
bool TPixelFormatExHelper::IsBasisFormat(TPixelFormatEx f)
{
    return OneOf(f,
        {PF::RGB, PF::RGBA, PF::BGR, PF::BGRA, PF::L, PF::LA, PF::Alpha, PF::R, PF::RedInteger, PF::RG, PF::RGInteger,
            PF::RGBInteger, PF::RGBAInteger, PF::StencilIndex, PF::Depth, PF::DepthStencil});
}

// Maps a sized format to the basis format its pixel data is described with. The 8-bit colour
// formats go to the blue-first layouts, RGB8 to BGR and RGBA8 to BGRA, while their sRGB, signed
// and float relatives stay red-first: RGBA16F gives RGBA.
TPixelFormatEx TPixelFormatExHelper::GetCorrespondingFormat(TPixelFormatEx c)
{
    if (c == PF::None) return PF::None;
    if (OneOf(c,
            {PF::RGB, PF::SRGB8, PF::RGB565, PF::RGB8_SNORM, PF::R11F_G11F_B10F, PF::RGB9_E5, PF::RGB16F, PF::RGB32F}))
        return PF::RGB;
    if (OneOf(c, {PF::BGR, PF::BGR_565, PF::BGR4, PF::BGR5, PF::RGB8})) return PF::BGR;
    if (OneOf(c, {PF::BGRA, PF::BGRA4, PF::BGR5_A1, PF::BGR10_A2, PF::RGBA8})) return PF::BGRA;
    if (OneOf(c,
            {PF::RGBA, PF::RGBA16, PF::RGB10_A2, PF::RGBA16F, PF::RGBA32F, PF::SRGB8_ALPHA8, PF::RGBA8_SNORM,
                PF::RGB5_A1, PF::RGBA4}))
        return PF::RGBA;
    // Luminance and alpha formats stand for themselves, so LA4 and L16 come back unchanged
    // although IsBasisFormat rejects them.
    if (OneOf(c, {PF::L, PF::LA, PF::LA4, PF::L16, PF::Alpha})) return c;
    if (OneOf(c, {PF::R16F, PF::R32F, PF::R, PF::R8, PF::R8_SNORM})) return PF::R;
    if (OneOf(c, {PF::RG16F, PF::RG32F, PF::RG, PF::RG8, PF::RG8_SNORM})) return PF::RG;
    if (In(c, PF::RedInteger, PF::R32I)) return PF::RedInteger;
    if (In(c, PF::RGInteger, PF::RG32I)) return PF::RGInteger;
    if (In(c, PF::RGBInteger, PF::RGB32I)) return PF::RGBInteger;
    if (In(c, PF::RGBAInteger, PF::RGBA32UI)) return PF::RGBAInteger;
    if (c == PF::StencilIndex) return PF::StencilIndex;
    if (In(c, PF::Depth, PF::Depth32)) return PF::Depth;
    return PF::DepthStencil; // Depth24Stencil8, Depth32Stencil8, DepthStencil
}

// Chooses the element type for a format, for instance half float for RGBA16F and unsigned int for
// Depth24Stencil8. The lists do not overlap, so their order is free.
TVantrelTextureDataType TPixelFormatExHelper::GetCorrespondingDataType(TPixelFormatEx c)
{
    if (OneOf(c, {PF::RGBA16, PF::L16, PF::R16UI, PF::RG16UI, PF::RGB16UI, PF::RGBA16UI, PF::Depth16}))
        return DT::dtUnsignedShort;
    if (OneOf(c,
            {PF::BGR10_A2, PF::RGB10_A2, PF::R32UI, PF::RG32UI, PF::RGB32UI, PF::RGB10_A2UI, PF::RGBA32UI, PF::Depth24,
                PF::Depth24Stencil8, PF::DepthStencil}))
        return DT::dtUnsignedInt;
    if (OneOf(c, {PF::R16F, PF::RG16F, PF::RGBA16F, PF::R11F_G11F_B10F, PF::RGB16F})) return DT::dtHalfFloat;
    if (OneOf(c, {PF::R32F, PF::RG32F, PF::RGBA32F, PF::RGB9_E5, PF::RGB32F, PF::Depth32, PF::Depth32Stencil8}))
        return DT::dtFloat;
    if (OneOf(c,
            {PF::R8_SNORM, PF::R8I, PF::RG8_SNORM, PF::RG8I, PF::RGB8_SNORM, PF::RGB8I, PF::RGBA8_SNORM, PF::RGBA8I}))
        return DT::dtByte;
    if (OneOf(c,
            {PF::RedInteger, PF::R32I, PF::RGInteger, PF::RG32I, PF::RGBInteger, PF::RGB32I, PF::RGBAInteger,
                PF::RGBA32I}))
        return DT::dtInt;
    if (OneOf(c, {PF::R16I, PF::RG16I, PF::RGB16I, PF::RGBA16I})) return DT::dtShort;
    // Everything not listed above ends here: the 8-bit unsigned formats, the small packed ones
    // such as RGB565, and basis formats such as BGRA, R or Depth.
    return DT::dtUnsignedByte;
}

// Corrects a blue-first format that does not suit the components; other formats pass through
// untouched. Components RGBA16F with BGRA give RGBA, and RGBA32UI with BGRA give RGBAInteger.
// RGBA8 with BGRA stays BGRA, because that is its corresponding format.
TPixelFormatEx TPixelFormatExHelper::CompatibleFormat(TPixelFormatEx components, TPixelFormatEx format)
{
    if (format != PF::BGR && format != PF::BGRA) return format;
    if (OneOf(components, {PF::RGB, PF::RGBA, PF::RGBA16, PF::RGB10_A2, PF::RGBA16F, PF::RGBA32F}) ||
        In(components, PF::RGB8, PF::RGBA32UI))
        return GetCorrespondingFormat(components);
    // Components outside those lists keep the given format and a mismatch is only logged: R32F
    // with BGRA expects R, yet BGRA is returned.
    const PF expected = GetCorrespondingFormat(components);
    if (expected != format)
        fmx::Log.d(fmx::Format("TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\n%s (given) <> %s "
                               "(expected) (expected basis formats is different)",
            {ToString(format), ToString(expected)}));
    return format;
}

std::string TVantrelTextureDataTypeHelper::ToString(TVantrelTextureDataType type)
{
    static const char* const names[] = {"Byte", "UnsignedByte", "Short", "UnsignedShort", "Int", "UnsignedInt", "Float",
        "HalfFloat", "2Bytes", "3Bytes", "4Bytes", "Double"};
    const auto i = static_cast<size_t>(type);
    return i < std::size(names) ? names[i] : "?";
}

uint32_t TVantrelTextureDataTypeHelper::ToValue(TVantrelTextureDataType type)
{
    if (!ContextBackend().TextureDataTypeHelperClass) fmx::InternalError("no data-type helper installed");
    return ContextBackend().TextureDataTypeHelperClass->ToValue(type);
}

uint32_t TVantrelTextureWrapHelper::ToValue(TVantrelTextureWrap wrap)
{
    if (!ContextBackend().TextureWrapHelperClass) fmx::InternalError("no wrap helper installed");
    return ContextBackend().TextureWrapHelperClass->ToValue(wrap);
}

TVantrelTextureWrap StrToTextureWrap(const std::string& text)
{
    // Case is ignored, and unknown or empty text falls through to ClampToEdge instead of raising
    // an error.
    const std::string s = fmx::LowerCase(text);
    if (s == "clamp") return TVantrelTextureWrap::Clamp;
    if (s == "clamp_to_edge") return TVantrelTextureWrap::ClampToEdge;
    if (s == "clamp_to_border") return TVantrelTextureWrap::ClampToBorder;
    if (s == "repeat") return TVantrelTextureWrap::Repeated;
    if (s == "mirrored_repeat") return TVantrelTextureWrap::MirroredRepeat;
    return TVantrelTextureWrap::ClampToEdge;
}

// ---------------------------------------------------------------- texture

std::unique_ptr<TVantrelTexture> TVantrelTexture::Create()
{
    if (!ContextBackend().TextureClass) fmx::InternalError("no texture class installed");
    return ContextBackend().TextureClass();
}

void TVantrelTexture::GetFormatAndType(uint32_t& components, uint32_t& format, uint32_t& dataType) const
{
    components = TPixelFormatExHelper::ToValue(Components);
    // The adjusted format goes only into the result; the texture's own Format field stays as it
    // was set.
    format = TPixelFormatExHelper::ToValue(TPixelFormatExHelper::CompatibleFormat(Components, Format));
    dataType = TVantrelTextureDataTypeHelper::ToValue(DataType);
}

void TVantrelTexture::Assign(const fmx::TTexture* source)
{
    // A source of another class has none of these settings, so the fields here keep their values
    // and only the base Assign runs.
    if (auto* t = dynamic_cast<const TVantrelTexture*>(source)) {
        Kind = t->Kind;
        TextureUnit = t->TextureUnit;
        Components = t->Components;
        Format = t->Format;
        WrapS = t->WrapS;
        WrapT = t->WrapT;
        WrapR = t->WrapR;
        DataType = t->DataType;
        BorderColor = t->BorderColor;
        Depth = t->Depth;
        AttachedCubeMapFace = t->AttachedCubeMapFace;
        MipMapLevels = t->MipMapLevels;
        StyleEx = t->StyleEx;
        Buffer = t->Buffer; // shared, not copied
        BufferSize = t->BufferSize;
    }
    fmx::TTexture::Assign(source);
}

void TVantrelTexture::Assign(const TVantrelTextureBitmap* source)
{
    if (!source) return;
    Kind = source->GetKind();
    Components = source->GetComponents();
    Format = source->GetFormat();
    WrapS = source->WrapS;
    WrapT = source->WrapT;
    WrapR = source->WrapR;
    DataType = source->GetDataType();
    BorderColor = source->BorderColor;
    Depth = source->GetDepth();
    AttachedCubeMapFace = source->GetAttachedCubeMapFace();
    MipMapLevels = source->MipMapLevels;
    StyleEx = source->Style;
    // The bitmap remains the owner. When it reallocates or releases its buffer it updates its own
    // texture only, so a texture assigned here must not use the pointer after that.
    Buffer = source->GetBuffer(); // shared, not copied
    BufferSize = source->GetBufferSize();
    SetSize(source->Width(), source->Height());
    SetPixelFormat(source->GetPixelFormat());
    SetStyle(source->Style);
    SetMinFilter(source->MinFilter);
    SetMagFilter(source->MagFilter);
}

// ---------------------------------------------------------------- texture bitmap

std::unique_ptr<TVantrelTextureBitmap> TVantrelTextureBitmap::Create()
{
    if (!ContextBackend().TextureBitmapClass) fmx::InternalError("no texture-bitmap class installed");
    return ContextBackend().TextureBitmapClass();
}

std::unique_ptr<TVantrelTextureBitmap> TVantrelTextureBitmap::Create(int32_t width, int32_t height)
{
    auto b = Create();
    b->SetSize(width, height);
    return b;
}

TVantrelTextureBitmap::TVantrelTextureBitmap() = default;

TVantrelTextureBitmap::~TVantrelTextureBitmap()
{
    // DestroyResources looks at this flag and then releases even while a scene is being drawn.
    FState.Include(TVantrelTextureBitmapState::bsDestroying);
    FCompressedData.reset();
    FBuffer.reset();
    FBufferSize = 0;
    if (FTexture && FTexture->GetHandle() != 0) FTexture->Finalize();
}

std::unique_ptr<fmx::TTexture> TVantrelTextureBitmap::CreateTexture()
{
    std::unique_ptr<TVantrelTexture> t = ContextBackend().TextureClass ? ContextBackend().TextureClass() : nullptr;
    // Without an installed texture class the bitmap works with a plain framework texture.
    // GetVantrelTexture then returns null, and the setters change only the bitmap's fields.
    if (!t) return std::make_unique<fmx::TTexture>();
    t->Kind = FKind;
    t->Components = FComponents;
    t->Format = FFormat;
    t->DataType = FDataType;
    t->AttachedCubeMapFace = FAttachedCubeMapFace;
    t->Depth = FDepth;
    // Lent to the texture, not handed over; AllocateBuffer and ReleaseBuffer keep this pointer
    // current when the buffer changes.
    t->Buffer = FBuffer.get();
    t->BufferSize = FBufferSize;
    return t;
}

TVantrelTexture* TVantrelTextureBitmap::GetVantrelTexture() { return dynamic_cast<TVantrelTexture*>(GetTexture()); }

void TVantrelTextureBitmap::SetKind(TVantrelTextureKind kind)
{
    FKind = kind;
    // Looks at the existing texture without asking for one. If there is none yet, the field alone
    // is enough, since CreateTexture copies it later.
    if (TVantrelTexture* t = dynamic_cast<TVantrelTexture*>(FTexture.get())) t->Kind = kind;
}

void TVantrelTextureBitmap::SetFormat(TPixelFormatEx format)
{
    if (!TPixelFormatExHelper::IsBasisFormat(format)) throw fmx::Exception("invalid texture format");
    FFormat = format;
    if (TVantrelTexture* t = dynamic_cast<TVantrelTexture*>(FTexture.get())) t->Format = format;
    // The framework's pixel format can express only values up to RGBA32F. BGRA is passed on by
    // number, while RG or Depth leave the handle with None and are known only through FFormat.
    if (static_cast<int>(format) <= static_cast<int>(PF::RGBA32F))
        SetPixelFormat(static_cast<fmx::TPixelFormat>(format));
    else
        SetPixelFormat(fmx::TPixelFormat::None);
}

void TVantrelTextureBitmap::SetPixelFormat(fmx::TPixelFormat value)
{
    // The handle is replaced even when the value is unchanged, so SetFormat always costs a new
    // handle.
    ReleaseHandle();
    CreateHandle(value);
}

void TVantrelTextureBitmap::SetComponents(TPixelFormatEx components)
{
    std::scoped_lock l(FLock);
    FComponents = components;
    if (TVantrelTexture* t = dynamic_cast<TVantrelTexture*>(FTexture.get())) t->Components = components;
}

void TVantrelTextureBitmap::SetDataType(TVantrelTextureDataType type)
{
    std::scoped_lock l(FLock);
    FDataType = type;
    if (TVantrelTexture* t = dynamic_cast<TVantrelTexture*>(FTexture.get())) t->DataType = type;
}

void TVantrelTextureBitmap::SetAttachedCubeMapFace(TVantrelCubeMapFace face)
{
    std::scoped_lock l(FLock);
    FAttachedCubeMapFace = face;
    if (TVantrelTexture* t = GetVantrelTexture()) t->AttachedCubeMapFace = face;
}

void TVantrelTextureBitmap::Set3DSize(int32_t width, int32_t height, int32_t depth)
{
    {
        std::scoped_lock l(FLock);
        // The depth is stored before SetSize runs, so whatever the resize triggers already sees
        // the new depth. The lock covers only this assignment.
        FDepth = depth;
    }
    SetSize(width, height);
}

void TVantrelTextureBitmap::BeginSetup()
{
    // Calls may nest. After two BeginSetup calls the first EndSetup allocates nothing and the
    // second, back at level 0, allocates the buffer once for the final settings.
    ++FSetupLevel;
    FState.Include(TVantrelTextureBitmapState::bsUpdating);
}

void TVantrelTextureBitmap::EndSetup()
{
    if (FSetupLevel > 0) {
        --FSetupLevel;
        if (FSetupLevel == 0) {
            try {
                AllocateBuffer();
            } catch (...) {
                // AllocateBuffer can throw for an unknown data type or for lack of memory; the
                // updating flag must not survive that.
                FState.Exclude(TVantrelTextureBitmapState::bsUpdating);
                throw;
            }
        }
    }
    FState.Exclude(TVantrelTextureBitmapState::bsUpdating);
}

// Provides memory of element size times width times bytes per pixel times height, and only where
// the bitmap's own pixels do not fit. A 256 by 256 BGRA bitmap of unsigned bytes needs 1 * 256 * 4
// * 256 = 262144 bytes, exactly its own pixels, so nothing is allocated; RGBA with float elements
// needs 1048576 and gets a buffer. The new bytes are uninitialised.
void TVantrelTextureBitmap::AllocateBuffer()
{
    const int64_t e = TextureDataTypeSize(FDataType);
    // Volume and array kinds keep no buffer here; one left from an earlier kind is dropped.
    if (FKind == TVantrelTextureKind::Texture3D || FKind == TVantrelTextureKind::Array2D) {
        ReleaseBuffer();
        return;
    }
    // The sizes are widened to 64 bits before multiplying: 32768 by 32768 with 4-byte elements and
    // 4 bytes per pixel comes to 17179869184, beyond 32 bits. Negative sizes count as 0.
    const int64_t w = std::max<int64_t>(Width(), 0), h = std::max<int64_t>(Height(), 0);
    const int64_t size = e * w * PixelFormatExBytesPerPixel(FFormat) * h;
    // The bitmap's own 32-bit pixels serve as they are.
    if (size == w * 4 * h || size == FBufferSize) return;
    // Releasing first sets pointer and size to null and 0 on both bitmap and texture, so a failed
    // allocation below leaves them consistent.
    ReleaseBuffer();
    FBuffer.reset(new uint8_t[static_cast<size_t>(size)]);
    FBufferSize = size;
    if (TVantrelTexture* t = dynamic_cast<TVantrelTexture*>(FTexture.get())) {
        t->Buffer = FBuffer.get();
        t->BufferSize = FBufferSize;
    }
}

void TVantrelTextureBitmap::ReleaseBuffer()
{
    FBuffer.reset();
    FBufferSize = 0;
    // The texture must lose its pointer together with the bitmap, or it would keep pointing at
    // freed memory.
    if (TVantrelTexture* t = dynamic_cast<TVantrelTexture*>(FTexture.get())) {
        t->Buffer = nullptr;
        t->BufferSize = 0;
    }
}

void TVantrelTextureBitmap::DestroyResources()
{
    // While a scene draws, the texture may still be in use by it.
    if (FState.Contains(TVantrelTextureBitmapState::bsDestroying) || fmx::TCanvasLock::OwnDepth() == 0)
        fmx::TTextureBitmap::DestroyResources();
}

fmx::TTexture* TVantrelTextureBitmap::GetTextureReference()
{
    if (!FHasReference) return GetTexture();
    // Once a reference is set, the bitmap's own texture is never offered in its place: a reference
    // without a live handle gives null, which callers have to expect.
    return FTextureReference && FTextureReference->GetHandle() != 0 ? FTextureReference : nullptr;
}

// Makes the bitmap stand for a texture owned elsewhere, which must outlive the reference. Passing
// null returns to the bitmap's own texture.
void TVantrelTextureBitmap::SetTextureReference(fmx::TTexture* texture)
{
    std::scoped_lock l(FLock);
    DestroyResources();
    FTextureReference = texture;
    FHasReference = texture != nullptr;
}

void TVantrelTextureBitmap::UpdateCubeMapFace(TVantrelCubeMapFace face, fmx::TTextureBitmap* source)
{
    if (FKind != TVantrelTextureKind::CubeMap) return;
    if (!source) return;
    auto* vsource = dynamic_cast<TVantrelTextureBitmap*>(source);
    // A source with its own data buffer is not mapped. It is passed as a texture with null data
    // and pitch 0, the buffer being reachable through the texture's Buffer field.
    if (vsource && vsource->GetBuffer()) {
        UpdateCubeMapFace(face, vsource->GetVantrelTexture(), nullptr, 0);
        return;
    }
    fmx::TBitmapData data;
    if (!source->Map(fmx::TMapAccess::Read, data)) return;
    try {
        UpdateCubeMapFace(face, source->GetTexture(), data.Data, data.Pitch);
    } catch (...) {
        // The mapping has to be undone on the failure path as well, before the exception travels
        // on.
        source->Unmap(data);
        throw;
    }
    source->Unmap(data);
}

void TVantrelTextureBitmap::GetFormatAndType(
    fmx::TTexture* texture, TPixelFormatEx& components, TPixelFormatEx& format, TVantrelTextureDataType& dataType)
{
    if (auto* t = dynamic_cast<TVantrelTexture*>(texture)) {
        components = t->Components;
        format = t->Format;
        dataType = t->DataType;
    } else {
        // A plain framework texture carries no such settings, so it is described as 8-bit RGBA
        // stored blue-first.
        components = PF::RGBA8;
        format = PF::BGRA;
        dataType = DT::dtUnsignedByte;
    }
}

void TVantrelTextureBitmap::Assign(const fmx::TTextureBitmap* source)
{
    // The bitmap is marked as updating for the whole copy, and the flag is removed on both the
    // normal and the exception path.
    FState.Include(TVantrelTextureBitmapState::bsUpdating);
    try {
        if (auto* b = dynamic_cast<const TVantrelTextureBitmap*>(source)) {
            SetKind(b->FKind);
            MinFilter = b->MinFilter;
            MagFilter = b->MagFilter;
            WrapS = b->WrapS;
            WrapT = b->WrapT;
            WrapR = b->WrapR;
            BorderColor = b->BorderColor;
            FDepth = b->FDepth;
            FAttachedCubeMapFace = b->FAttachedCubeMapFace;
            Style = b->Style;
            MipMapLevels = b->MipMapLevels;
            // With ProtectFormatSettings the target keeps its components, format and data type and
            // takes over only the other settings and what the base Assign copies.
            if (!ProtectFormatSettings) {
                SetComponents(b->FComponents);
                // Written directly because SetFormat would also replace the bitmap handle.
                FFormat = b->FFormat;
                SetDataType(b->FDataType);
            }
        }
        // The cast selects the base overload for TBitmap. It runs last, when the settings above
        // are already in place.
        fmx::TTextureBitmap::Assign(static_cast<const fmx::TBitmap*>(source));
    } catch (...) {
        FState.Exclude(TVantrelTextureBitmapState::bsUpdating);
        throw;
    }
    FState.Exclude(TVantrelTextureBitmapState::bsUpdating);
}

// Takes over the texture's description and size; no pixels are read from it here. A plain
// framework texture contributes only its style and its size.
void TVantrelTextureBitmap::AssignTexture(const fmx::TTexture* source)
{
    if (!source) return;
    FState.Include(TVantrelTextureBitmapState::bsUpdating);
    if (auto* t = dynamic_cast<const TVantrelTexture*>(source)) {
        SetKind(t->Kind);
        MinFilter = t->GetMinFilter();
        MagFilter = t->GetMagFilter();
        WrapS = t->WrapS;
        WrapT = t->WrapT;
        WrapR = t->WrapR;
        BorderColor = t->BorderColor;
        FDepth = t->Depth;
        FAttachedCubeMapFace = t->AttachedCubeMapFace;
        Style = t->StyleEx;
        MipMapLevels = t->MipMapLevels;
        if (!ProtectFormatSettings) {
            SetComponents(t->Components);
            FFormat = t->Format;
            SetDataType(t->DataType);
        }
    } else {
        Style = source->GetStyle();
    }
    SetSize(source->GetWidth(), source->GetHeight());
    FState.Exclude(TVantrelTextureBitmapState::bsUpdating);
}

// ---------------------------------------------------------------- memory

int64_t TVantrelMemoryManager::GetTotalMemory()
{
    const TVantrelMemoryPlatform* m = ContextBackend().MemoryManagerClass;
    // Without an installed memory class the answer is 0, which callers should read as unknown
    // rather than as no memory.
    return m ? m->GetPlatformTotalMemory() : 0;
}

int64_t TVantrelMemoryManager::GetCurrentMemory()
{
    const TVantrelMemoryPlatform* m = ContextBackend().MemoryManagerClass;
    return m ? m->GetPlatformCurrentMemory() : 0;
}

} // namespace vantrel
