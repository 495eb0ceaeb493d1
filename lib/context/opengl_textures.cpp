/*
 * Implements textures, texture uploads, format tables and driver queries for the OpenGL backend.
 * The helpers turn engine enums into GL numbers, and the texture and bitmap classes use them to
 * bind, clear, fill and read back images. Code that binds a texture does so under a
 * TTextureBindingGuard, so the caller's binding and active unit come back even when an exception
 * is thrown. Uploads create the GL texture first if it has no handle yet, and check for GL errors
 * afterwards. AddOpenGLTextureClasses hands everything to the backend, as shared helper objects or
 * as factory functions.
 */
#include "lib/context/opengl_textures.h"

#include <epoxy/gl.h>

#include <cctype>
#include <cmath>
#include <cstring>

#include "framework/gl/native_context.h"
#include "lib/context/backend.h"
#include "lib/context/context.h"

namespace vantrel {

TTextureBindingGuard::TTextureBindingGuard(uint32_t binding, uint32_t target, uint32_t unit) : FTarget(target)
{
    // The order matters: bindings belong to a texture unit, so the old binding can be read only
    // after switching to the unit that will be used. A unit of 0 means staying on the current one.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &FSavedUnit);
    if (unit != 0) glActiveTexture(unit);
    glGetIntegerv(binding, &FSaved);
}

TTextureBindingGuard::~TTextureBindingGuard()
{
    // Undoes the constructor in reverse: the binding is restored while the guarded unit is still
    // active, and only then the old unit. Code inside the scope must therefore not leave a
    // different unit active.
    glBindTexture(FTarget, static_cast<GLuint>(FSaved));
    glActiveTexture(static_cast<GLenum>(FSavedUnit));
}

using PF = TPixelFormatEx;

namespace {
const TOpenGLPixelFormatExHelper GPixelFormatHelper;
const TOpenGLVantrelTextureWrapHelper GWrapHelper;
const TOpenGLVantrelTextureDataTypeHelper GDataTypeHelper;
const TOpenGLMemoryManager GMemoryManager;

int64_t PixelBytes(const TVantrelTexture& t)
{
    // Size of one full layer without row padding. The cast comes first so that the product is
    // worked out in 64 bits: 32768 x 32768 at 4 bytes is 4294967296, which does not fit in 32.
    return static_cast<int64_t>(t.GetWidth()) * t.GetHeight() * PixelFormatExBytesPerPixel(t.Components);
}

void ReportUpload(const TVantrelTextureBitmap* bitmap)
{
    // Call it straight after an upload, because any GL error still pending at that point is blamed
    // on the upload.
    if (HasGLError()) RaiseContextException(bitmap, "Cannot upload texture for %s", {bitmap->ClassName()});
}

std::unique_ptr<TVantrelTexture> MakeTexture() { return std::make_unique<TOpenGLVantrelTexture>(); }
std::unique_ptr<TVantrelTextureBitmap> MakeTextureBitmap() { return std::make_unique<TOpenGLVantrelTextureBitmap>(); }
std::unique_ptr<TExtensions> MakeExtensions() { return std::make_unique<TOpenGLExtensions>(); }
} // namespace

// ---------------------------------------------------------------- helpers

uint32_t TOpenGLPixelFormatExHelper::ToValue(TPixelFormatEx format) const
{
    // Indexed by the position of the format in TPixelFormatEx, so the order here must follow the
    // enum. A new format needs its entry at the same place, or the later ones shift.
    static constexpr uint32_t Values[PixelFormatExCount] = {0x0000, 0x1907, 0x1908, 0x80E0, 0x80E1, 0x881A, 0x80E0,
        0x80E1, 0x80E0, 0x80E1, 0x80E0, 0x80E1, 0x1908, 0x1909, 0x190A, 0x190A, 0x1909, 0x1906, 0x822D, 0x822F, 0x881A,
        0x822E, 0x8230, 0x8814,
        // R .. RG32I
        0x1903, 0x8229, 0x8F94, 0x8D94, 0x8232, 0x8231, 0x8234, 0x8233, 0x8236, 0x8235, 0x8227, 0x822B, 0x8F95, 0x8228,
        0x8238, 0x8237, 0x823A, 0x8239, 0x823C, 0x823B,
        // RGB8 .. RGB32I
        0x8051, 0x8C41, 0x8D62, 0x8F96, 0x8C3A, 0x8C3D, 0x881B, 0x8815, 0x8D98, 0x8D7D, 0x8D8F, 0x8D77, 0x8D89, 0x8D71,
        0x8D83,
        // RGBA8 .. RGBA32UI
        0x8058, 0x8C43, 0x8F97, 0x8057, 0x8056, 0x8D99, 0x8D7C, 0x8D8E, 0x906F, 0x8D76, 0x8D88, 0x8D82, 0x8D70,
        // StencilIndex .. DepthStencil
        0x1901, 0x1902, 0x81A5, 0x81A6, 0x81A7, 0x88F0, 0x8CAD, 0x84F9};
    const auto i = static_cast<size_t>(format);
    // A format outside the table gets 0x80E1 rather than an error.
    return i < PixelFormatExCount ? Values[i] : 0x80E1;
}

bool TOpenGLPixelFormatExHelper::IsIntegerTexture(uint32_t v) const
{
    // Takes a GL value as ToValue returns it, not an enum position. The range covers twelve
    // neighbouring values and the switch the scattered ones: 0x8236 is accepted by the range,
    // 0x8229 by neither.
    if (v == 0x8228 || (v >= 0x8231 && v <= 0x823C)) return true;
    switch (v) {
    case 0x8D70:
    case 0x8D71:
    case 0x8D76:
    case 0x8D77:
    case 0x8D7C:
    case 0x8D7D:
    case 0x8D82:
    case 0x8D83:
    case 0x8D88:
    case 0x8D89:
    case 0x8D8E:
    case 0x8D8F:
    case 0x8D94:
    case 0x8D98:
    case 0x8D99:
    case 0x906F: return true;
    default: return false;
    }
}

uint32_t TOpenGLVantrelTextureWrapHelper::ToValue(TVantrelTextureWrap wrap) const
{
    switch (wrap) {
    case TVantrelTextureWrap::Clamp: return GL_CLAMP;
    case TVantrelTextureWrap::ClampToEdge: return GL_CLAMP_TO_EDGE;
    case TVantrelTextureWrap::ClampToBorder: return GL_CLAMP_TO_BORDER;
    case TVantrelTextureWrap::MirroredRepeat: return GL_MIRRORED_REPEAT;
    // Repeat and any value not listed above both end up as GL_REPEAT.
    default: return GL_REPEAT;
    }
}

uint32_t TOpenGLVantrelTextureDataTypeHelper::ToValue(TVantrelTextureDataType type) const
{
    // A table and not a simple offset, because the values do not follow the enum in steps of one:
    // position 7 gives 0x140B and position 8 gives 0x1407. Positions past the end give 0x1401.
    static constexpr uint32_t Values[] = {
        0x1400, 0x1401, 0x1402, 0x1403, 0x1404, 0x1405, 0x1406, 0x140B, 0x1407, 0x1408, 0x1409, 0x140A};
    const auto i = static_cast<size_t>(type);
    return i < std::size(Values) ? Values[i] : 0x1401;
}

void GetGLBindingAndKind(TVantrelTextureKind kind, uint32_t& binding, uint32_t& target)
{
    // Sets two matching values: the target is for glBindTexture, the binding is what glGetIntegerv
    // needs to read the current texture there. They must stay a pair, since TTextureBindingGuard
    // saves with one and restores with the other. Unlisted kinds count as 2D.
    switch (kind) {
    case TVantrelTextureKind::Texture3D:
    case TVantrelTextureKind::ImageTexture3D:
        target = GL_TEXTURE_3D;
        binding = GL_TEXTURE_BINDING_3D;
        break;
    case TVantrelTextureKind::CubeMap:
        target = GL_TEXTURE_CUBE_MAP;
        binding = GL_TEXTURE_BINDING_CUBE_MAP;
        break;
    case TVantrelTextureKind::Array2D:
        target = GL_TEXTURE_2D_ARRAY;
        binding = GL_TEXTURE_BINDING_2D_ARRAY;
        break;
    default:
        target = GL_TEXTURE_2D;
        binding = GL_TEXTURE_BINDING_2D;
        break;
    }
}

uint32_t CubeMapFaceToGL(TVantrelCubeMapFace face)
{
    const auto i = static_cast<uint32_t>(face);
    // GL numbers the six face targets in a row, so the enum must keep GL's order of +X, -X, +Y,
    // -Y, +Z, -Z. Face 3 gives the negative Y target; a value above 5 falls back to positive X.
    return i <= 5 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + i : GL_TEXTURE_CUBE_MAP_POSITIVE_X;
}

// ---------------------------------------------------------------- texture

void TOpenGLVantrelTexture::GetBindingAndKind(uint32_t& binding, uint32_t& kind)
{
    GetGLBindingAndKind(Kind, binding, kind);
}

bool& TOpenGLVantrelTexture::ForceUploadClear()
{
    // One switch shared by all textures, handed out by reference so that a caller can set it.
    // While it is true, Clear uploads zeros even where GL_ARB_clear_texture is present.
    static bool force = false;
    return force;
}

void TOpenGLVantrelTexture::Clear()
{
    if (FHandle == 0) return;
    uint32_t components, format, type;
    GetFormatAndType(components, format, type);
    const GLuint handle = static_cast<GLuint>(FHandle);
    if (epoxy_has_gl_extension("GL_ARB_clear_texture") && !ForceUploadClear()) {
        // A null data pointer makes GL fill the level with zeros, and no binding is needed. Level
        // 0 is done here and the loop does the rest: with MipMapLevels at 4 it adds levels 1, 2
        // and 3.
        glClearTexImage(handle, 0, format, type, nullptr);
        for (int32_t level = 1; MipMapLevels >= 2 && level < MipMapLevels; ++level)
            glClearTexImage(handle, level, format, type, nullptr);
        return;
    }
    uint32_t binding, target;
    GetBindingAndKind(binding, target);
    TTextureBindingGuard guard(binding, target);
    glBindTexture(target, handle);
    const bool volume = Kind == TVantrelTextureKind::Texture3D || Kind == TVantrelTextureKind::ImageTexture3D ||
        Kind == TVantrelTextureKind::Array2D;
    // Depth counts as at least 1, so a volume or array with no depth set still gets one layer. At
    // 64 x 64 with 4 bytes per pixel and depth 8, this comes to 131072 bytes.
    const int64_t size = PixelBytes(*this) * (volume ? std::max(Depth, 1) : 1);
    std::vector<uint8_t> zeros(static_cast<size_t>(std::max<int64_t>(size, 0)), 0);
    // The zero buffer has no row padding. With the usual alignment of 4, a 15-byte row would be
    // read as 16 and GL would run past the end of the buffer. The setting belongs to the context,
    // so it is put back to 4 below.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (Kind == TVantrelTextureKind::CubeMap) {
        // The buffer holds a single face and is uploaded six times, once for each face target.
        for (uint32_t face = 0; face < 6; ++face)
            glTexSubImage2D(
                GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, FWidth, FHeight, format, type, zeros.data());
    } else if (volume) {
        glTexSubImage3D(
            target, CurrentMipMapLevel, 0, 0, 0, FWidth, FHeight, std::max(Depth, 1), format, type, zeros.data());
    } else {
        glTexSubImage2D(target, CurrentMipMapLevel, 0, 0, FWidth, FHeight, format, type, zeros.data());
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void TOpenGLVantrelTexture::GenerateMipMap()
{
    if (FHandle != 0) {
        uint32_t binding, target;
        GetBindingAndKind(binding, target);
        TTextureBindingGuard guard(binding, target);
        glBindTexture(target, static_cast<GLuint>(FHandle));
        glGenerateMipmap(target);
    }
    // The check stands outside the handle test, so it runs for a texture without a handle too.
    const uint32_t code = GetGLError();
    if (code != 0)
        throw fmx::Exception(fmx::Format("failed to generate mipmap (error = %d)", {static_cast<int64_t>(code)}));
}

bool TOpenGLVantrelTexture::RequestTextureData(std::vector<uint8_t>& bytes, int64_t& size, int32_t level)
{
    // Both outputs are reset before anything can return or throw, so a caller never sees data from
    // an earlier request.
    bytes.clear();
    size = 0;
    if (FHandle == 0) return false;
    uint32_t target, binding;
    switch (Kind) {
    case TVantrelTextureKind::Texture2D:
        size = PixelBytes(*this);
        target = GL_TEXTURE_2D;
        binding = GL_TEXTURE_BINDING_2D;
        break;
    case TVantrelTextureKind::CubeMap:
        // All six faces, in face order: a cube map cannot be bound as a 2D texture.
        size = PixelBytes(*this) * 6;
        target = GL_TEXTURE_CUBE_MAP;
        binding = GL_TEXTURE_BINDING_CUBE_MAP;
        break;
    case TVantrelTextureKind::Array2D:
        size = PixelBytes(*this) * std::max(Depth, 1);
        target = GL_TEXTURE_2D_ARRAY;
        binding = GL_TEXTURE_BINDING_2D_ARRAY;
        break;
    case TVantrelTextureKind::Texture3D:
    case TVantrelTextureKind::ImageTexture3D:
        size = PixelBytes(*this) * std::max(Depth, 1);
        target = GL_TEXTURE_3D;
        binding = GL_TEXTURE_BINDING_3D;
        break;
    default: throw fmx::Exception("failed to request texture data - unsupported texture kind");
    }
    uint32_t components, format, type;
    GetFormatAndType(components, format, type);
    // The size comes from the full width and height whatever level is asked for. A smaller level
    // fills only the front of the buffer, or of each face's part, and the rest stays zero.
    bytes.assign(static_cast<size_t>(size), 0);
    {
        TTextureBindingGuard guard(binding, target);
        glBindTexture(target, static_cast<GLuint>(FHandle));
        // Makes GL write rows without padding, to match the size worked out above; padded rows
        // could go past the end of the buffer.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (Kind == TVantrelTextureKind::CubeMap) {
            const int64_t face = size / 6;
            // Each face starts at a fixed step: at 64 x 64 with 4 bytes per pixel the step is
            // 16384, so face 2 begins at byte 32768.
            for (uint32_t i = 0; i < 6; ++i)
                glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, level, format, type, bytes.data() + i * face);
        } else {
            glGetTexImage(target, level, format, type, bytes.data());
        }
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    const GLenum code = glGetError();
    if (code != 0)
        throw fmx::Exception(fmx::Format("failed to request texture data [error = %d]", {static_cast<int64_t>(code)}));
    return false;
}

// ---------------------------------------------------------------- texture bitmap

void TOpenGLVantrelTextureBitmap::UpdateCubeMapFace(
    TVantrelCubeMapFace face, fmx::TTexture* texture, const void* bits, int32_t /*pitch*/)
{
    // Any other bitmap kind and a null source are quietly ignored; a source of unsuitable size
    // throws below.
    if (FKind != TVantrelTextureKind::CubeMap || !texture) return;
    const int32_t w = texture->GetWidth();
    const int32_t h = texture->GetHeight();
    double whole = 0;
    // A power of two has a whole base-2 logarithm: 256 gives 8 and passes, while 300 gives about
    // 8.23 and throws. The sign test comes before the logarithm, so zero and negative widths do
    // not reach it.
    if (w != h || w <= 0 || std::modf(std::log2(static_cast<double>(w)), &whole) != 0.0)
        throw fmx::Exception("Invalid cube map face texture size! Cubemap texture needs to be even and dimension must "
                             "be a power of 2 (2^x).");
    if (Width() != w || Height() != h) SetSize(w, h);
    fmx::TTexture* own = GetTexture();
    // glTexSubImage2D only fills storage that already exists, so the cube texture has to be
    // initialised before its first face is written.
    if (own->GetHandle() == 0) {
        own->SetTextureScale(texture->GetTextureScale());
        own->SetSize(w, h);
        own->Initialize();
    }
    const uint32_t target = CubeMapFaceToGL(face);
    TPixelFormatEx components, format;
    TVantrelTextureDataType type;
    // The format is read from the source texture, since it describes the pixels being handed in;
    // GL converts them to the cube map's own format.
    GetFormatAndType(texture, components, format, type);
    const void* data = bits;
    // When the source is an engine texture with a Buffer of its own, that memory wins over the
    // bits argument. The pitch is not used, so the rows must be laid out as the current unpack
    // settings expect.
    if (auto* vt = dynamic_cast<TVantrelTexture*>(texture); vt && vt->Buffer) data = vt->Buffer;
    {
        TTextureBindingGuard guard(GL_TEXTURE_BINDING_CUBE_MAP, GL_TEXTURE_CUBE_MAP);
        glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(own->GetHandle()));
        glTexSubImage2D(target, 0, 0, 0, w, h,
            TPixelFormatExHelper::ToValue(TPixelFormatExHelper::CompatibleFormat(components, format)),
            TVantrelTextureDataTypeHelper::ToValue(type), data);
    }
    ReportUpload(this);
}

void TOpenGLVantrelTextureBitmap::UpdateBuffer(const void* buffer)
{
    // Cube maps are left alone here, because they are filled face by face through
    // UpdateCubeMapFace.
    if (FKind == TVantrelTextureKind::CubeMap) return;
    auto* texture = dynamic_cast<TOpenGLVantrelTexture*>(GetTexture());
    if (!texture) throw fmx::Exception("invalid texture type - engine texture expected");
    if (texture->GetHandle() == 0) texture->Initialize();
    uint32_t binding, target;
    texture->GetBindingAndKind(binding, target);
    uint32_t components, format, type;
    texture->GetFormatAndType(components, format, type);
    const bool volume = FKind == TVantrelTextureKind::Texture3D || FKind == TVantrelTextureKind::ImageTexture3D ||
        FKind == TVantrelTextureKind::Array2D;
    const int32_t depth = volume ? FDepth : 0;
    // The unit is clamped to 0 to 31, so -1 uses GL_TEXTURE0 and 40 uses GL_TEXTURE31. As
    // GL_TEXTURE0 is itself not zero, the guard does switch units here.
    TTextureBindingGuard guard(
        binding, target, GL_TEXTURE0 + static_cast<GLenum>(std::clamp(texture->TextureUnit, 0, 31)));
    struct TPixelStateGuard {
        ~TPixelStateGuard() { TVantrelContext::UnsetPixelState(); }
    };
    glBindTexture(target, static_cast<GLuint>(texture->GetHandle()));
    TVantrelContext::SetPixelState(
        texture->GetWidth(), texture->GetHeight(), depth, PixelFormatExBytesPerPixel(texture->Components), 0);
    // Created after the state is set and after the binding guard, so on leaving, also by
    // exception, the pixel state is undone first and the old binding comes back second.
    TPixelStateGuard pixelState;
    // The volume branch defines the level's storage anew on each call, whereas the 2D branch
    // writes into storage that Initialize must already have made.
    if (volume)
        glTexImage3D(target, 0, static_cast<GLint>(components), texture->GetWidth(), texture->GetHeight(), depth, 0,
            format, type, buffer);
    else
        glTexSubImage2D(target, 0, 0, 0, texture->GetWidth(), texture->GetHeight(), format, type, buffer);
    ReportUpload(this);
    // Joins the framework's styles with the engine's extra ones, so a style set in either place
    // counts, MipMaps included.
    fmx::TTextureStyles styles =
        fmx::TTextureStyles::FromBits(texture->GetStyle().ToBits() | texture->StyleEx.ToBits());
    TVantrelContext::DoSetTextureFiltering(
        texture, styles, static_cast<int32_t>(target), static_cast<int32_t>(components));
    // Must stay after the upload, as the smaller levels are computed from level 0, and inside the
    // guard's scope, as glGenerateMipmap works on the bound texture.
    if (styles.Contains(fmx::TTextureStyle::MipMaps)) {
        glGenerateMipmap(target);
        const uint32_t code = GetGLError();
        if (code != 0)
            throw fmx::Exception(
                fmx::Format("failed to generate mipmaps by UpdateBuffer (Error = %d)", {static_cast<int64_t>(code)}));
    }
}

void TOpenGLVantrelTextureBitmap::Update3DSlice(int32_t slice, const void* buffer)
{
    if (FKind != TVantrelTextureKind::Texture3D && FKind != TVantrelTextureKind::ImageTexture3D &&
        FKind != TVantrelTextureKind::Array2D)
        throw fmx::Exception("invalid texture type - 3D texture expected");
    auto* texture = dynamic_cast<TOpenGLVantrelTexture*>(GetTexture());
    if (!texture) throw fmx::Exception("invalid texture type - 3D texture expected");
    if (texture->GetHandle() == 0) texture->Initialize();
    const bool array = FKind == TVantrelTextureKind::Array2D;
    const uint32_t target = array ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_3D;
    uint32_t components, format, type;
    texture->GetFormatAndType(components, format, type);
    {
        TTextureBindingGuard guard(array ? GL_TEXTURE_BINDING_2D_ARRAY : GL_TEXTURE_BINDING_3D, target);
        glBindTexture(target, static_cast<GLuint>(texture->GetHandle()));
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // Replaces one full layer: slice is the offset along the depth, counted from 0, and the 1
        // is the number of layers written. The buffer needs width x height pixels without row
        // padding. GL refuses a slice outside the texture, which ReportUpload then raises.
        glTexSubImage3D(target, 0, 0, 0, slice, texture->GetWidth(), texture->GetHeight(), 1, format, type, buffer);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    ReportUpload(this);
    const fmx::TTextureStyles styles =
        fmx::TTextureStyles::FromBits(texture->GetStyle().ToBits() | texture->StyleEx.ToBits());
    // The smaller levels are rebuilt after each slice, so with this style, filling 32 slices one
    // by one also generates the mipmaps 32 times.
    if (styles.Contains(fmx::TTextureStyle::MipMaps)) {
        TTextureBindingGuard guard(array ? GL_TEXTURE_BINDING_2D_ARRAY : GL_TEXTURE_BINDING_3D, target);
        glBindTexture(target, static_cast<GLuint>(texture->GetHandle()));
        glGenerateMipmap(target);
        const uint32_t code = GetGLError();
        if (code != 0)
            throw fmx::Exception(
                fmx::Format("failed to generate mipmaps by Update3DSlice (Error = %d)", {static_cast<int64_t>(code)}));
    }
}

// ---------------------------------------------------------------- memory and extensions

namespace {
int64_t QueryNVXMemory(GLenum name)
{
    // Asked only where the extension is listed: elsewhere the query is an invalid enum that
    // would stay queued for the next error check.
    if (!fmx::gl::HasExtension("GL_NVX_gpu_memory_info")) return 0;
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}
} // namespace

// Zero stands for a driver that does not list the extension; otherwise the driver's number is
// passed on without conversion.
int64_t TOpenGLMemoryManager::GetPlatformTotalMemory() const { return QueryNVXMemory(0x9048); }
int64_t TOpenGLMemoryManager::GetPlatformCurrentMemory() const { return QueryNVXMemory(0x9049); }

std::vector<std::string> TOpenGLExtensions::SplitExtensions(const std::string& text)
{
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == ' ') {
            // Cuts at every single space, so "A B " gives "A" and "B", but two spaces in a row
            // give an empty entry between them.
            result.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    // Adds the last name when the text does not end in a space; empty text gives an empty list.
    if (start < text.size()) result.push_back(text.substr(start));
    return result;
}

void TOpenGLExtensions::LoadExtensions()
{
    // A compatibility context still answers GL_EXTENSIONS as one text.
    const GLubyte* raw = glGetString(GL_EXTENSIONS);
    const std::string text = raw ? reinterpret_cast<const char*>(raw) : "";
    // On an error, neither the extension list nor the renderer name is filled in.
    if (HasGLError()) return;
    for (const std::string& name : SplitExtensions(text)) AddExtension(name);
    const GLubyte* renderer = glGetString(GL_RENDERER);
    FRenderer = renderer ? reinterpret_cast<const char*>(renderer) : "";
    // Stored in upper case, so searches in it must use upper-case text. The cast to unsigned char
    // is needed because toupper is undefined for negative values.
    for (char& c : FRenderer) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// ---------------------------------------------------------------- installation

void AddOpenGLTextureClasses(TContextBackend& ABackend)
{
    // The helpers and the memory manager are shared objects with static lifetime that the backend
    // must not delete. The texture, bitmap and extensions entries are functions instead, and each
    // call returns a new object owned by the caller.
    ABackend.PixelFormatHelperClass = &GPixelFormatHelper;
    ABackend.TextureWrapHelperClass = &GWrapHelper;
    ABackend.TextureDataTypeHelperClass = &GDataTypeHelper;
    ABackend.TextureClass = &MakeTexture;
    ABackend.TextureBitmapClass = &MakeTextureBitmap;
    ABackend.MemoryManagerClass = &GMemoryManager;
    ABackend.ExtensionsClass = &MakeExtensions;
}

} // namespace vantrel
