/*
 * Implements the OpenGL side of the rendering context, from capability queries, textures and
 * shaders to render states, blending, clears, draws, shader variables and read-back. Texture work
 * first reduces a texture to a TTextureInfo, then binds it under a guard that restores the
 * previous binding. A draw enters DoDrawPrimitivesBatch, which sets up the vertex attributes;
 * DrawPass picks the index source and IssueDraw makes the GL call. The mesh cache, layered
 * material and instance count must be set before a draw and are used up by it. Blend settings are
 * mirrored in an array that has to agree with GL.
 */
#include "lib/context/opengl_context.h"

#include <epoxy/gl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/core/log.h"
#include "framework/graphics/bitmap.h"
#include "framework/scene3d/shaders.h"
#include "framework/scene3d/textures.h"
#include "lib/context/opengl_shaders.h"
#include "lib/context/opengl_textures.h"
#include "framework/core/file_writer.h"

namespace vantrel {

namespace {
// The read-back buffer: one per process, grown or shrunk to what a read-back needs.
std::unique_ptr<uint8_t[]> GReadBackBuffer;
// Byte size of GReadBackBuffer. The two must change together, because DoCopyToBits compares this
// value alone to decide whether to reallocate.
int64_t GReadBackSize = 0;
// 0 means not yet probed; DirectStateAccessLevel then stores 1, 1000 or 2000.
int32_t GDirectStateAccess = 0;
bool GDefaultBlendingBuilt = false;
TBlendSetting GDefaultBlending;

constexpr const char* SCannotCreateTexture = "Cannot create texture: %s";
constexpr const char* SCannotUploadTexture = "Cannot upload pixel data: %s";

// A texture as the GL sees it: the engine's fields, or those a framework texture stands for.
struct TTextureInfo {
    // Null for a framework texture, in which case the defaults below describe it. The texture is
    // not owned.
    TVantrelTexture* Engine = nullptr;
    TVantrelTextureKind Kind = TVantrelTextureKind::Texture2D;
    int32_t Unit = 0;
    uint32_t Target = GL_TEXTURE_2D;
    uint32_t Binding = GL_TEXTURE_BINDING_2D;
    int32_t Depth = 0;
    fmx::TTextureStyles Styles;
    uint32_t Internal = GL_RGBA8, Format = GL_BGRA, Type = GL_UNSIGNED_BYTE;
    int32_t BytesPerPixel = 4;
};

// Collects in one place what the upload and creation code needs, so that both treat a texture
// alike. It reads the texture and changes nothing in GL.
TTextureInfo Describe(fmx::TTexture& texture)
{
    TTextureInfo info;
    info.Engine = dynamic_cast<TVantrelTexture*>(&texture);
    info.Styles = texture.GetStyle();
    if (info.Engine) {
        TVantrelTexture& t = *info.Engine;
        info.Kind = t.Kind;
        // A negative unit counts as unit 0.
        info.Unit = std::max(t.TextureUnit, 0);
        info.Depth = t.Depth;
        // The engine's extra styles share the bit layout of the framework's, so the two sets can
        // be joined with an OR.
        info.Styles = fmx::TTextureStyles::FromBits(info.Styles.ToBits() | t.StyleEx.ToBits());
        GetGLBindingAndKind(t.Kind, info.Binding, info.Target);
        t.GetFormatAndType(info.Internal, info.Format, info.Type);
        info.BytesPerPixel = PixelFormatExBytesPerPixel(t.Components);
    }
    // A render target that is not a cube map loses its mipmap style here, so the later steps
    // neither choose a mipmap filter nor generate levels for it.
    if (info.Kind != TVantrelTextureKind::CubeMap && info.Styles.Contains(fmx::TTextureStyle::RenderTarget))
        info.Styles.Exclude(fmx::TTextureStyle::MipMaps);
    return info;
}

// True for the kinds that take glTexImage3D and a third wrap mode. Array2D counts as one, with its
// layers as the third dimension.
bool IsVolume(TVantrelTextureKind kind)
{
    return kind == TVantrelTextureKind::Texture3D || kind == TVantrelTextureKind::ImageTexture3D ||
        kind == TVantrelTextureKind::Array2D;
}

// Sets the wrap modes of the texture bound to info.Target, so the caller binds first. A framework
// texture has no wrap fields and is repeated in both directions.
void ApplyWrap(const TTextureInfo& info)
{
    TVantrelTextureWrap s = TVantrelTextureWrap::Repeated, t = s, r = s;
    if (info.Engine) {
        s = info.Engine->WrapS;
        t = info.Engine->WrapT;
        r = info.Engine->WrapR;
    }
    glTexParameteri(info.Target, GL_TEXTURE_WRAP_S, static_cast<GLint>(TVantrelTextureWrapHelper::ToValue(s)));
    glTexParameteri(info.Target, GL_TEXTURE_WRAP_T, static_cast<GLint>(TVantrelTextureWrapHelper::ToValue(t)));
    if (IsVolume(info.Kind))
        glTexParameteri(info.Target, GL_TEXTURE_WRAP_R, static_cast<GLint>(TVantrelTextureWrapHelper::ToValue(r)));
}

// Works on the bound texture as well. The styles passed on are those of info, not of the texture,
// so a mipmap style removed in Describe stays removed.
void ApplyFormats(fmx::TTexture& texture, const TTextureInfo& info)
{
    if (info.Engine) {
        const TAlphaColorF& c = info.Engine->BorderColor;
        const GLfloat border[4] = {c.R, c.G, c.B, c.A};
        glTexParameterfv(info.Target, GL_TEXTURE_BORDER_COLOR, border);
    }
    TVantrelContext::DoSetTextureFiltering(
        &texture, info.Styles, static_cast<int32_t>(info.Target), static_cast<int32_t>(info.Internal));
}

// Builds the detail text for an exception. An engine texture can name its formats; for a framework
// texture the numeric GL values have to do.
std::string FailureText(const fmx::TTexture& texture, const TTextureInfo& info, uint32_t code)
{
    if (info.Engine)
        return fmx::Format("%s (Error = %d) internal-format=%s, format=%s, type=%s",
            {texture.ClassName(), static_cast<int64_t>(code), TPixelFormatExHelper::ToString(info.Engine->Components),
                TPixelFormatExHelper::ToString(info.Engine->Format),
                TVantrelTextureDataTypeHelper::ToString(info.Engine->DataType)});
    return fmx::Format("%s (Error = %d) internal-format=%d, format=%d",
        {texture.ClassName(), static_cast<int64_t>(code), static_cast<int64_t>(info.Internal),
            static_cast<int64_t>(info.Format)});
}

// Expects the cube map to be bound. Levels 0 to 9 are ten levels, the full chain of a face of 512
// pixels down to 1.
void CubeMapLevels(const fmx::TTexture& texture)
{
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 9);
    const GLenum code = glGetError();
    if (code != 0)
        throw fmx::Exception(fmx::Format("failed to create texture storage for cubemap @%d (error = %d)",
            {static_cast<int64_t>(texture.GetHandle()), static_cast<int64_t>(code)}));
}

// Gives 0 without a context, so a caller must read 0 as unknown and not as a limit.
int32_t GetInteger(GLenum name)
{
    if (!TVantrelContext::IsContextAvailable()) return 0;
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// glGetString returns null on an error, and building a string from null is undefined, hence the
// test.
std::string GetText(GLenum name)
{
    if (!TVantrelContext::IsContextAvailable()) return {};
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

uint32_t StencilOpToGL(TStencilOpEx op)
{
    switch (op) {
    case TStencilOpEx::Keep: return GL_KEEP;
    case TStencilOpEx::Zero: return GL_ZERO;
    case TStencilOpEx::Replace: return GL_REPLACE;
    case TStencilOpEx::Increase: return GL_INCR;
    case TStencilOpEx::Decrease: return GL_DECR;
    case TStencilOpEx::Invert: return GL_INVERT;
    case TStencilOpEx::IncreaseWrap: return GL_INCR_WRAP;
    case TStencilOpEx::DecreaseWrap: return GL_DECR_WRAP;
    }
    // Reached by a value outside the enum, which a cast from another type can produce; the stencil
    // buffer then stays unchanged.
    return GL_KEEP;
}

GLenum PrimitiveModeToGL(uint8_t kind)
{
    switch (static_cast<TVantrelPrimitivesKind>(kind)) {
    case TVantrelPrimitivesKind::Points: return GL_POINTS;
    case TVantrelPrimitivesKind::Lines: return GL_LINES;
    case TVantrelPrimitivesKind::LineLoop: return GL_LINE_LOOP;
    case TVantrelPrimitivesKind::LineStrip: return GL_LINE_STRIP;
    case TVantrelPrimitivesKind::TriangleStrip: return GL_TRIANGLE_STRIP;
    case TVantrelPrimitivesKind::TriangleFan: return GL_TRIANGLE_FAN;
    // Kinds without a case of their own are drawn as triangles, so their indices must already
    // describe triangles.
    default: return GL_TRIANGLES;
    }
}

// The arguments of glVertexAttribPointer that depend on the vertex format. Normalized makes GL map
// a byte of 0 to 255 onto 0 to 1, so 255 arrives in the shader as 1.0.
struct TAttributeLayout {
    GLuint Location;
    GLint Components;
    GLenum Type;
    GLboolean Normalized;
};

// Maps a vertex element to its fixed attribute location, which the shaders must use too. Location
// 0 is the position and 12 to 15 are the instance matrix, both set elsewhere. Color0 and ColorF0
// share location 2, so a declaration with both keeps the later one. For a format without a case it
// returns false and leaves layout unset.
bool AttributeOf(fmx::TVertexFormat format, TAttributeLayout& layout)
{
    using F = fmx::TVertexFormat;
    switch (format) {
    case F::Normal: layout = {1, 3, GL_FLOAT, GL_FALSE}; return true;
    case F::Color0: layout = {2, 4, GL_UNSIGNED_BYTE, GL_TRUE}; return true;
    case F::Color1: layout = {3, 4, GL_UNSIGNED_BYTE, GL_TRUE}; return true;
    case F::Color2: layout = {4, 4, GL_UNSIGNED_BYTE, GL_TRUE}; return true;
    case F::Color3: layout = {5, 4, GL_UNSIGNED_BYTE, GL_TRUE}; return true;
    case F::ColorF0: layout = {2, 4, GL_FLOAT, GL_FALSE}; return true;
    case F::ColorF1: layout = {3, 4, GL_FLOAT, GL_FALSE}; return true;
    case F::ColorF2: layout = {4, 4, GL_FLOAT, GL_FALSE}; return true;
    case F::ColorF3: layout = {5, 4, GL_FLOAT, GL_FALSE}; return true;
    case F::TexCoord0: layout = {6, 2, GL_FLOAT, GL_FALSE}; return true;
    case F::TexCoord1: layout = {7, 2, GL_FLOAT, GL_FALSE}; return true;
    case F::TexCoord2: layout = {8, 2, GL_FLOAT, GL_FALSE}; return true;
    case F::TexCoord3: layout = {9, 2, GL_FLOAT, GL_FALSE}; return true;
    case F::BiNormal: layout = {10, 3, GL_FLOAT, GL_FALSE}; return true;
    case F::Tangent: layout = {11, 3, GL_FLOAT, GL_FALSE}; return true;
    default: return false;
    }
}

// With a GL buffer bound, base is null and the result is a byte offset in pointer form, as
// glVertexAttribPointer expects; otherwise it is a real address in client memory.
const uint8_t* Offset(const void* base, uint32_t offset) { return static_cast<const uint8_t*>(base) + offset; }

} // namespace

// ---------------------------------------------------------------- class level

int32_t TVantrelContextOpenGLESClass::DirectStateAccessLevel()
{
    // The answer is cached for the process, so the first call needs a current context. When both
    // extensions exist, the EXT one decides and gives 2000.
    if (GDirectStateAccess == 0) {
        if (epoxy_has_gl_extension("GL_EXT_direct_state_access"))
            GDirectStateAccess = 2000;
        else if (epoxy_has_gl_extension("GL_ARB_direct_state_access"))
            GDirectStateAccess = 1000;
        else
            GDirectStateAccess = 1;
    }
    return GDirectStateAccess;
}

std::string TVantrelContextOpenGLESClass::PlatformGetVendorName() const { return GetText(GL_VENDOR); }
std::string TVantrelContextOpenGLESClass::PlatformGetRendererName() const { return GetText(GL_RENDERER); }
std::string TVantrelContextOpenGLESClass::PlatformGetVersion() const { return GetText(GL_VERSION); }
// The single extension string belongs to compatibility contexts; a core context returns null for
// it, which becomes an empty string.
std::string TVantrelContextOpenGLESClass::PlatformGetExtensionString() const { return GetText(GL_EXTENSIONS); }
int32_t TVantrelContextOpenGLESClass::PlatformMaxTextureSize() const { return GetInteger(GL_MAX_TEXTURE_SIZE); }
int32_t TVantrelContextOpenGLESClass::PlatformMaxTexture3DSize() const { return GetInteger(GL_MAX_3D_TEXTURE_SIZE); }
int32_t TVantrelContextOpenGLESClass::PlatformTextureUnitCount() const
{
    // Counts the units of all shader stages together, unlike PlatformMaxTextureImageUnits, which
    // counts those of the fragment stage.
    return GetInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
}
int32_t TVantrelContextOpenGLESClass::PlatformMaxTextureImageUnits() const
{
    return GetInteger(GL_MAX_TEXTURE_IMAGE_UNITS);
}
int32_t TVantrelContextOpenGLESClass::PlatformMaxVertexShaderUniformBlocks() const
{
    return GetInteger(GL_MAX_VERTEX_UNIFORM_BLOCKS);
}
int32_t TVantrelContextOpenGLESClass::PlatformMaxFragmentShaderUniformBlocks() const
{
    return GetInteger(GL_MAX_FRAGMENT_UNIFORM_BLOCKS);
}
int32_t TVantrelContextOpenGLESClass::PlatformMaxUniformBlockSize() const
{
    return GetInteger(GL_MAX_UNIFORM_BLOCK_SIZE);
}
int32_t TVantrelContextOpenGLESClass::PlatformMaxDrawBuffers() const { return GetInteger(GL_MAX_DRAW_BUFFERS); }

void TVantrelContextOpenGLESClass::PlatformSetTextureFiltering(
    fmx::TTexture* texture, fmx::TTextureStyles styles, int32_t kind, int32_t internalFormat) const
{
    const GLenum target = static_cast<GLenum>(kind);
    // GL cannot interpolate integer texels: with a linear filter such a texture is incomplete and
    // samples come out undefined. The filters asked for by the texture are therefore ignored.
    if (TPixelFormatExHelper::IsIntegerTexture(static_cast<uint32_t>(internalFormat))) {
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        return;
    }
    // A null texture is allowed and gets nearest filtering.
    const bool linearMag = texture && texture->GetMagFilter() == fmx::TTextureFilter::Linear;
    const bool linearMin = texture && texture->GetMinFilter() == fmx::TTextureFilter::Linear;
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, linearMag ? GL_LINEAR : GL_NEAREST);
    if (styles.Contains(fmx::TTextureStyle::MipMaps)) {
        // A mipmap filter needs the levels to exist, so the caller must generate them after the
        // upload.
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
        glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
        // An upper bound, not a count: levels 0 to 16 cover an edge of 65536, and GL stops at the
        // 1 by 1 level of a smaller texture.
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 16);
    } else {
        // GL's own default filter expects mipmaps, so this has to be set for a texture with level
        // 0 alone to be usable.
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, linearMin ? GL_LINEAR : GL_NEAREST);
    }
}

// Depth of GL's client attribute stack as last seen. A value above 0 means that there is saved
// state to pop.
int32_t OpenGLClientAttribDepth = 0;

void TVantrelContextOpenGLESClass::PlatformUnsetPixelState() const
{
    if (OpenGLClientAttribDepth > 0) {
        glPopClientAttrib();
        // Read back from GL instead of counted down, so nested saves stay in step: from depth 2
        // this call leaves 1 and the next one still pops.
        glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &OpenGLClientAttribDepth);
    }
}

// Finds the report's path from the environment and returns an empty string when neither variable
// helps. A relative XDG_STATE_HOME is ignored, as the XDG base directory rules demand. With HOME
// set to /home/u the result is /home/u/.local/state/vantrel3d.context.log.
std::string TVantrelContextOpenGLESClass::ReportFileName()
{
    std::string folder;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        folder = state;
    else if (const char* home = std::getenv("HOME"); home && home[0] != '\0')
        folder = std::string(home) + "/.local/state";
    else
        return {};
    if (folder.back() != '/') folder += '/';
    return folder + "vantrel3d.context.log";
}

// Writes the failure together with the driver's names and limits. The outcome is never thrown for
// a failed write, just logged.
void TVantrelContextOpenGLESClass::WriteTextureReport(const std::string& message) const
{
    const std::string text = fmx::Format(
        "Error: %s\r\nVendor-Name: %s\r\nRenderer-Name: %s\r\nVersion: %s\r\nExtensions: %s\r\nMaxTextureSize: "
        "%d\r\nMaxTexture3DSize: %d\r\nTextureUnitCount: %d\r\nMaxTextureImageUnits: %d\r\n"
        "MaxVertexShaderUniformBlocks: %d\r\nMaxFragmentShaderUniformBlocks: %d\r\nMaxUniformBlockSize: "
        "%d\r\nMaxDrawBuffers: %d\r\n",
        {message, PlatformGetVendorName(), PlatformGetRendererName(), PlatformGetVersion(),
            PlatformGetExtensionString(), PlatformMaxTextureSize(), PlatformMaxTexture3DSize(),
            PlatformTextureUnitCount(), PlatformMaxTextureImageUnits(), PlatformMaxVertexShaderUniformBlocks(),
            PlatformMaxFragmentShaderUniformBlocks(), PlatformMaxUniformBlockSize(), PlatformMaxDrawBuffers()});
    const std::string path = ReportFileName();
    if (path.empty()) return;
    // The state folder may not exist yet; it is private to the user.
    const std::string folder = path.substr(0, path.rfind('/'));
    // Creates the folder from the top down, since mkdir makes one level at a time: /home, /home/u,
    // /home/u/.local and then /home/u/.local/state. At the last step pos is npos, so substr yields
    // the whole path and the loop ends. Folders that exist make mkdir fail, which is ignored; a
    // real failure shows up when the file is written.
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = folder.find('/', pos + 1);
        ::mkdir(folder.substr(0, pos).c_str(), 0700);
    }
    // A symbolic link planted at the report's name is replaced, never followed.
    fmx::TFileWriterOptions options;
    options.Mode = 0600;
    options.FollowLinks = false;
    // InitializeTexture calls this from its catch block, where a new exception would replace the
    // one being reported.
    try {
        fmx::WriteFileAtomically(
            path, [&](fmx::TStream& s) { s.WriteBuffer(text.data(), static_cast<int64_t>(text.size())); }, options);
    } catch (const fmx::Exception& e) {
        fmx::Log.d("<WARNING> cannot write the context report: %s", {e.Message()});
    }
}

// Gives the texture a GL name and storage without contents; UpdateTexture supplies the pixels. The
// order is fixed: bind, set parameters, allocate the storage, then generate mipmaps from it. Any
// framework exception on the way also writes the context report.
void TVantrelContextOpenGLESClass::InitializeTexture(fmx::TTexture& texture) const
{
    try {
        if (!Valid()) throw fmx::Exception("TVantrelContextOpenGLES.CreateFromTexture failed - invalid context");
        // These cases count as nothing to do: the texture keeps the handle it had and no report is
        // written.
        if (!TVantrelContext::IsContextAvailable() || glGetError() != GL_NO_ERROR ||
            texture.GetPixelFormat() == fmx::TPixelFormat::None)
            return;
        const TTextureInfo info = Describe(texture);
        // The unit and binding found are put back on every path.
        const TTextureBindingGuard restore(
            info.Binding, info.Target, TVantrelContextOpenGLES::GetTextureByTextureIndexValue(info.Unit));
        GLuint handle = static_cast<GLuint>(texture.GetHandle());
        // A texture that already has a name keeps it and gets new storage under it.
        if (handle == 0) glGenTextures(1, &handle);
        glBindTexture(info.Target, handle);
        // The handle belongs to the texture from here on, also when a later step fails, so a
        // failed initialisation leaks no GL name.
        texture.SetHandle(handle);
        ApplyWrap(info);
        ApplyFormats(texture, info);
        if (info.Kind == TVantrelTextureKind::CubeMap) CubeMapLevels(texture);
        // The pixel pointers below are null, so there is no source row and the pitch is 0.
        TVantrelContext::SetPixelState(texture.GetWidth(), texture.GetHeight(), info.Depth, info.BytesPerPixel, 0);
        const GLsizei w = texture.GetWidth(), h = texture.GetHeight();
        const GLint internal = static_cast<GLint>(info.Internal);
        switch (info.Kind) {
        case TVantrelTextureKind::CubeMap:
            // The six face targets are consecutive in GL. A cube map is complete only when its
            // faces agree in size and format, so they all get the same arguments.
            for (GLenum face = 0; face < 6; ++face)
                glTexImage2D(
                    GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, internal, w, h, 0, info.Format, info.Type, nullptr);
            break;
        case TVantrelTextureKind::Texture3D:
        case TVantrelTextureKind::ImageTexture3D:
        case TVantrelTextureKind::Array2D: {
            glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
            const int32_t levels = info.Engine ? info.Engine->MipMapLevels : 0;
            if (info.Kind == TVantrelTextureKind::ImageTexture3D && levels > 1) {
                glTexParameteri(info.Target, GL_TEXTURE_BASE_LEVEL, 0);
                glTexParameteri(info.Target, GL_TEXTURE_MAX_LEVEL, levels);
                for (int32_t level = 0; level < levels; ++level)
                    glTexImage3D(info.Target, level, internal, w, h, info.Depth, 0, info.Format, info.Type, nullptr);
            } else {
                glTexImage3D(info.Target, 0, internal, w, h, info.Depth, 0, info.Format, info.Type, nullptr);
            }
            break;
        }
        default: glTexImage2D(info.Target, 0, internal, w, h, 0, info.Format, info.Type, nullptr); break;
        }
        uint32_t code = GetGLError();
        if (code != 0) {
            // The pixel state has to be undone before the exception leaves, or it would affect the
            // next upload.
            TVantrelContext::UnsetPixelState();
            RaiseContextException(this, SCannotCreateTexture, {FailureText(texture, info, code)});
        }
        TVantrelContext::UnsetPixelState();
        // Must follow the allocation, since the smaller levels are derived from level 0.
        if (info.Styles.Contains(fmx::TTextureStyle::MipMaps)) glGenerateMipmap(info.Target);
        code = GetGLError();
        if (code != 0)
            RaiseContextException(this, SCannotCreateTexture,
                {fmx::Format("%s (Error = %d)", {texture.ClassName(), static_cast<int64_t>(code)})});
    } catch (const fmx::Exception& e) {
        // The report is written first and the same exception then passed on, so the caller still
        // sees the original error.
        WriteTextureReport(e.Message());
        throw;
    }
}

// Uploads pixels into a texture that InitializeTexture has set up. Wrap and filter settings are
// applied again as well, so changes to those fields take effect here without recreating the
// texture.
void TVantrelContextOpenGLESClass::UpdateTexture(fmx::TTexture& texture, const void* bits, int32_t pitch) const
{
    if (!TVantrelContext::IsContextAvailable()) return;
    const TTextureInfo info = Describe(texture);
    const TTextureBindingGuard restore(
        info.Binding, info.Target, TVantrelContextOpenGLES::GetTextureByTextureIndexValue(info.Unit));
    glBindTexture(info.Target, static_cast<GLuint>(texture.GetHandle()));
    ApplyWrap(info);
    // An engine texture's own Buffer wins over the pixels passed in.
    const void* data = info.Engine && info.Engine->Buffer ? info.Engine->Buffer : bits;
    ApplyFormats(texture, info);
    if (info.Kind == TVantrelTextureKind::CubeMap) CubeMapLevels(texture);
    const GLsizei w = texture.GetWidth(), h = texture.GetHeight();
    // A render target gets its contents from drawing, so nothing is uploaded; its parameters are
    // still refreshed.
    if (!info.Styles.Contains(fmx::TTextureStyle::RenderTarget)) {
        TVantrelContext::SetPixelState(w, h, info.Depth, info.BytesPerPixel, pitch);
        switch (info.Kind) {
        case TVantrelTextureKind::CubeMap:
            // Each face receives the same pixels, because data does not advance between the calls.
            for (GLenum face = 0; face < 6; ++face)
                glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, w, h, info.Format, info.Type, data);
            break;
        case TVantrelTextureKind::Texture3D:
        case TVantrelTextureKind::Array2D:
            // Their layers come from the slice updates.
            glTexImage3D(info.Target, 0, static_cast<GLint>(info.Internal), w, h, info.Depth, 0, info.Format, info.Type,
                nullptr);
            break;
        // The storage made by InitializeTexture stays as it is; DoSetShaderVariable can bind such
        // a texture as an image for shaders to write.
        case TVantrelTextureKind::ImageTexture3D: break;
        default: glTexSubImage2D(info.Target, 0, 0, 0, w, h, info.Format, info.Type, data); break;
        }
        // Undone before the error check, so that the raise below leaves no pixel state behind.
        TVantrelContext::UnsetPixelState();
        const uint32_t code = GetGLError();
        if (code != 0) RaiseContextException(this, SCannotUploadTexture, {FailureText(texture, info, code)});
    }
    // Repeated after each upload, as the smaller levels would otherwise still show the old pixels.
    if (info.Styles.Contains(fmx::TTextureStyle::MipMaps)) glGenerateMipmap(info.Target);
    if (HasGLError()) RaiseContextException(this, SCannotUploadTexture, {texture.ClassName()});
}

void TVantrelContextOpenGLESClass::FinalizeTexture(fmx::TTexture& texture) const
{
    if (TVantrelContext::IsContextAvailable() && texture.GetHandle() != 0) {
        const GLuint handle = static_cast<GLuint>(texture.GetHandle());
        // Cleared before the deletion: if the error check throws, the texture no longer refers to
        // a deleted name and a second call will not delete it again.
        texture.SetHandle(0);
        glDeleteTextures(1, &handle);
        if (HasGLError())
            RaiseContextException(this, ContextResources::SErrorInContextMethodPlatform, {"DoFinalizeTexture"});
    }
    // Without a context the GL name cannot be deleted, so it is just forgotten.
    texture.SetHandle(0);
}

// Compiles the shader's source and stores the resulting handle. A missing context leaves the
// shader untouched, while an invalid context object is an error.
void TVantrelContextOpenGLESClass::InitializeShader(fmx::TContextShader& shader) const
{
    if (!Valid()) throw fmx::Exception("TVantrelContextOpenGLES.CreateFromTexture failed - invalid context");
    if (!TVantrelContext::IsContextAvailable()) return;
    const fmx::TContextShaderSource* source = &shader.GetSourceByArch(TVantrelContext::GetShaderArch());
    // Falls back to the plain GLSL source when the current architecture has no code. If that is
    // not defined either, the shader keeps its handle and no error is raised.
    if (source->Code.empty()) source = &shader.GetSourceByArch(fmx::TContextShaderArch::GLSL);
    if (!source->IsDefined()) return;
    // The framework's kind counts as the engine's shader kind (0 vertex, 1 pixel, 2 to 4 the
    // geometry and tessellation stages).
    const uint32_t glType = ShaderKindToGL(static_cast<int32_t>(shader.GetKind()));
    shader.SetHandle(TVantrelContext::CompileShaderSource(static_cast<int32_t>(glType), source->Code));
}

void TVantrelContextOpenGLESClass::FinalizeShader(fmx::TContextShader& shader) const
{
    if (TVantrelContext::IsContextAvailable() && shader.GetHandle() != 0) {
        const GLuint handle = static_cast<GLuint>(shader.GetHandle());
        shader.SetHandle(0);
        // GL keeps a shader that is still attached to a program until it is detached, so programs
        // already linked go on working.
        glDeleteShader(handle);
        if (HasGLError())
            RaiseContextException(this, ContextResources::SErrorInContextMethodPlatform, {"DoFinalizeShader"});
    }
    shader.SetHandle(0);
}

// ---------------------------------------------------------------- construction

void TVantrelContextOpenGLES::CreateFromWindow(
    void* parent, int32_t width, int32_t height, fmx::TMultisample multisample, bool depthStencil)
{
    // Point sprites take their texture coordinates from the upper left corner; DoSetPointSprites
    // hands this value to GL.
    FPointOrigin = GL_UPPER_LEFT;
    TVantrelContext::CreateFromWindow(parent, width, height, multisample, depthStencil);
}

void TVantrelContextOpenGLES::CreateFromTexture(
    fmx::TTexture* texture, fmx::TMultisample multisample, bool depthStencil)
{
    if (IsContextAvailable()) {
        glEnable(GL_TEXTURE_3D);
        glEnable(GL_TEXTURE_CUBE_MAP);
        // Not every GL knows these as capabilities; that must not fail the first check.
        glGetError();
    }
    FPointOrigin = GL_UPPER_LEFT;
    TVantrelContext::CreateFromTexture(texture, multisample, depthStencil);
}

TVantrelContextOpenGLES::~TVantrelContextOpenGLES()
{
    Done();
    // The buffer is shared by the process, so destroying one context frees it for the others as
    // well. With the size at 0 their next read-back allocates a new one.
    GReadBackBuffer.reset();
    GReadBackSize = 0;
}

// Turns a unit number into GL's enum: 5 gives GL_TEXTURE0 + 5. Anything outside 1 to 31, such as
// -1 or 32, gives unit 0.
uint32_t TVantrelContextOpenGLES::GetTextureByTextureIndexValue(int32_t index)
{
    return index >= 1 && index <= 31 ? GL_TEXTURE0 + static_cast<uint32_t>(index) : GL_TEXTURE0;
}

// ---------------------------------------------------------------- states

void TVantrelContextOpenGLES::DoSetContextState(fmx::TContextState state)
{
    // While FMultipleSetContextState is above 0, single states are dropped here and not queued.
    if (FMultipleSetContextState.load() > 0 || !IsContextAvailable()) return;
    using S = fmx::TContextState;
    switch (state) {
    // The scene kinds have no GL switch of their own.
    case S::cs2DScene:
    case S::cs3DScene: break;
    case S::csZTestOn:
        glEnable(GL_DEPTH_TEST);
        // Equal depth passes, so geometry drawn a second time at the same place is not rejected by
        // its own first pass.
        glDepthFunc(GL_LEQUAL);
        break;
    case S::csZTestOff: glDisable(GL_DEPTH_TEST); break;
    case S::csZWriteOn: glDepthMask(GL_TRUE); break;
    case S::csZWriteOff: glDepthMask(GL_FALSE); break;
    case S::csAlphaBlendOn: glEnable(GL_BLEND); break;
    case S::csAlphaBlendOff: glDisable(GL_BLEND); break;
    case S::csStencilOn: glEnable(GL_STENCIL_TEST); break;
    case S::csStencilOff: glDisable(GL_STENCIL_TEST); break;
    case S::csColorWriteOn: glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); break;
    case S::csColorWriteOff: glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE); break;
    case S::csScissorOn: glEnable(GL_SCISSOR_TEST); break;
    case S::csScissorOff: glDisable(GL_SCISSOR_TEST); break;
    case S::csFrontFace:
        // Clockwise triangles count as front in both face states; what differs is the side that is
        // culled. Vertex order in the meshes has to follow this.
        glFrontFace(GL_CW);
        glCullFace(GL_BACK);
        glEnable(GL_CULL_FACE);
        break;
    case S::csBackFace:
        glFrontFace(GL_CW);
        glCullFace(GL_FRONT);
        glEnable(GL_CULL_FACE);
        break;
    case S::csAllFace: glDisable(GL_CULL_FACE); break;
    }
}

// Applies a whole set of states at once. A state of which neither side is in the set stays as GL
// has it.
void TVantrelContextOpenGLES::DoSetContextStates(fmx::TContextStates states)
{
    if (!IsContextAvailable()) return;
    using S = fmx::TContextState;
    // The off side wins when a set holds both, so on and off together mean off.
    auto pair = [&](S on, S off, auto apply) {
        if (states.Contains(off))
            apply(false);
        else if (states.Contains(on))
            apply(true);
    };
    auto enable = [](GLenum cap) { return [cap](bool v) { v ? glEnable(cap) : glDisable(cap); }; };
    pair(S::csZWriteOn, S::csZWriteOff, [](bool v) { glDepthMask(v ? GL_TRUE : GL_FALSE); });
    pair(S::csZTestOn, S::csZTestOff, [](bool v) {
        if (v) {
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_LEQUAL);
        } else {
            glDisable(GL_DEPTH_TEST);
        }
    });
    pair(S::csAlphaBlendOn, S::csAlphaBlendOff, enable(GL_BLEND));
    pair(S::csStencilOn, S::csStencilOff, enable(GL_STENCIL_TEST));
    pair(S::csColorWriteOn, S::csColorWriteOff, [](bool v) {
        const GLboolean b = v ? GL_TRUE : GL_FALSE;
        glColorMask(b, b, b, b);
    });
    pair(S::csScissorOn, S::csScissorOff, enable(GL_SCISSOR_TEST));
    if (states.Contains(S::csFrontFace) || states.Contains(S::csBackFace)) {
        glFrontFace(GL_CW);
        // With both faces in the set the front face wins and the back is culled.
        glCullFace(states.Contains(S::csFrontFace) ? GL_BACK : GL_FRONT);
        glEnable(GL_CULL_FACE);
    } else if (states.Contains(S::csAllFace)) {
        glDisable(GL_CULL_FACE);
    }
}

void TVantrelContextOpenGLES::DoSetStencilOp(fmx::TStencilOp fail, fmx::TStencilOp zFail, fmx::TStencilOp zPass)
{
    if (!Valid()) return;
    // The framework's operations are the first six of the engine's, in the same order.
    auto gl = [](fmx::TStencilOp op) { return StencilOpToGL(static_cast<TStencilOpEx>(op)); };
    glStencilOp(gl(fail), gl(zFail), gl(zPass));
    if (HasGLError()) RaiseContextException(this, ContextResources::SErrorInContextMethodPlatform, {"DoSetStencilOp"});
}

void TVantrelContextOpenGLES::DoSetStencilFunc(fmx::TStencilFunc func, uint32_t ref, uint32_t mask)
{
    if (!Valid()) return;
    // Indexed by the ordinal of TStencilFunc, so the order must follow that enum. A value past the
    // end becomes GL_ALWAYS, which lets each fragment pass the stencil test.
    static constexpr GLenum Funcs[] = {
        GL_NEVER, GL_LESS, GL_LEQUAL, GL_GREATER, GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS};
    const auto index = static_cast<size_t>(func);
    glStencilFunc(index < 8 ? Funcs[index] : GL_ALWAYS, static_cast<GLint>(ref), mask);
    if (HasGLError())
        RaiseContextException(this, ContextResources::SErrorInContextMethodPlatform, {"DoSetStencilFunc"});
}

void TVantrelContextOpenGLES::DoSetTwoSidedRendering(TStencilOpEx ff, TStencilOpEx fzf, TStencilOpEx fzp,
    TStencilOpEx bf, TStencilOpEx bzf, TStencilOpEx bzp, Cardinal frontMask, Cardinal backMask)
{
    // The separate-face calls of GL 2.0 do what the old two-side extension did, on every GL.
    glEnable(GL_STENCIL_TEST);
    // Operations go to GL in the order stencil fail, depth fail, depth pass, and each side has its
    // own write mask. Both sides take effect in one draw only if face culling is off, which this
    // method does not change.
    glStencilOpSeparate(GL_BACK, StencilOpToGL(bf), StencilOpToGL(bzf), StencilOpToGL(bzp));
    glStencilMaskSeparate(GL_BACK, backMask);
    glStencilOpSeparate(GL_FRONT, StencilOpToGL(ff), StencilOpToGL(fzf), StencilOpToGL(fzp));
    glStencilMaskSeparate(GL_FRONT, frontMask);
}

void TVantrelContextOpenGLES::DoSetPolygonOffsetFill(TPolygonOffsetFill mode, Single factor, Single units)
{
    // The factor scales with the slope of the polygon and the units add a constant. They are left
    // alone when the offset is switched off, since GL ignores them then.
    if (mode == TPolygonOffsetFill::pofOffsetFillOn) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(factor, units);
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
}

void TVantrelContextOpenGLES::DoSetSmoothMode(TSmoothTargets targets)
{
    // Remembered beside the GL switches, because GL holds them as three separate capabilities and
    // not as a set.
    FSmoothTargets = targets;
    auto set = [](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
    set(GL_POINT_SMOOTH, targets.Contains(TSmoothTarget::stPoints));
    set(GL_LINE_SMOOTH, targets.Contains(TSmoothTarget::stLines));
    set(GL_POLYGON_SMOOTH, targets.Contains(TSmoothTarget::stPolygons));
}

void TVantrelContextOpenGLES::DoSetPointSprites(bool enabled)
{
    if (!enabled) {
        glDisable(GL_POINT_SPRITE);
        return;
    }
    // Lets the vertex shader decide the size through gl_PointSize; the minimum and maximum below
    // clamp what it writes.
    glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, 1);
    glPointParameterf(GL_POINT_SIZE_MIN, FPointSizeMin);
    glPointParameterf(GL_POINT_SIZE_MAX, FPointSizeMax);
    glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, FPointThreshold);
    glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, FPointOrigin);
    glEnable(GL_POINT_SPRITE);
}

void TVantrelContextOpenGLES::DoSetPointSpriteTextureMode()
{
    // The filters and wrap modes that follow belong to the 2D texture bound on the active unit and
    // stay with it after the draw, so the sprite's texture must be bound first.
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Clamping keeps a sprite's border from picking up texels of the opposite edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void TVantrelContextOpenGLES::SetFlatShading() { glShadeModel(GL_FLAT); }
void TVantrelContextOpenGLES::SetSmoothShading() { glShadeModel(GL_SMOOTH); }

uint32_t TVantrelContextOpenGLES::MemoryBarrierFlagToValue(TMemoryBarrierFlag flag)
{
    // Indexed by the ordinal of TMemoryBarrierFlag. The bits are not simply 1 shifted by the
    // ordinal: 0x10 is left out, so ordinal 4 gives 0x20. An unknown flag gives 0, which asks for
    // no barrier.
    static constexpr uint32_t Bits[] = {
        0x1, 0x2, 0x4, 0x8, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000};
    const auto i = static_cast<size_t>(flag);
    return i < std::size(Bits) ? Bits[i] : 0;
}

void TVantrelContextOpenGLES::SetMemoryBarrierBits(TMemoryBarrierFlags flags)
{
    glMemoryBarrier(MemoryBarrierFlagsToValue(flags));
}

void TVantrelContextOpenGLES::SetMemoryBarrierBit(TMemoryBarrierFlag flag)
{
    glMemoryBarrier(MemoryBarrierFlagToValue(flag));
}

// Makes texture fetches that follow see what shaders wrote through images before this call.
void TVantrelContextOpenGLES::FetchMemoryBarrierBit() { glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT); }

// ---------------------------------------------------------------- blending

namespace {
// The starting setting for a draw buffer: the source is added to the destination weighted by one
// minus the source colour. A source of 0.25 over 0.5 gives 0.25 + 0.5 * 0.75 = 0.625, so the sum
// cannot exceed 1 for inputs within 0 to 1.
TBlendSetting BlendDefault(bool enabled)
{
    using E = TBlendEquationFunc;
    using F = TBlendFactor;
    TBlendSetting s;
    s.Enabled = enabled;
    s.Func = E::befAdd;
    s.AlphaFunc = E::befAdd;
    s.ColorSource = F::bfOne;
    s.ColorDest = F::bfOneMinusSrcColor;
    s.AlphaSource = F::bfOne;
    s.AlphaDest = F::bfOneMinusSrcAlpha;
    return s;
}
} // namespace

TBlendSetting TVantrelContextOpenGLES::GetDefaultBlending()
{
    if (!GDefaultBlendingBuilt) {
        GDefaultBlending = BlendDefault(true);
        // Differs from BlendDefault in weighting the destination by the source alpha, which is the
        // usual blend for colours already multiplied by their alpha. A source of 0.25 with alpha
        // 0.5 over 0.5 gives 0.25 + 0.25 = 0.5.
        GDefaultBlending.ColorDest = TBlendFactor::bfOneMinusSrcAlpha;
        GDefaultBlendingBuilt = true;
    }
    return GDefaultBlending;
}

// Sets one blend for all draw buffers and records it at index 0.
void TVantrelContextOpenGLES::SetGlobalBlending(const TBlendSetting& value)
{
    // Has to come first, as it switches GL_BLEND off and resets the whole array; run later, it
    // would undo the enable and the entry stored below.
    DisableBlendingBuffers();
    value.Enabled ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
    FBlendingBuffers[0] = value;
    if (!IsContextAvailable()) return;
    glBlendEquationSeparate(BlendEquationToGL(value.Func), BlendEquationToGL(value.AlphaFunc));
    glBlendFuncSeparate(BlendFactorToGL(value.ColorSource), BlendFactorToGL(value.ColorDest),
        BlendFactorToGL(value.AlphaSource), BlendFactorToGL(value.AlphaDest));
    // A rejected combination is logged and not thrown, so drawing goes on with the functions GL
    // had before.
    const GLenum code = glGetError();
    if (code != 0)
        fmx::Log.d("(TVantrelContextOpenGLES.SetGlobalBlending failed: %d, %d: %d > %d, %d > %d (Error = %d)",
            {static_cast<int64_t>(value.Func), static_cast<int64_t>(value.AlphaFunc),
                static_cast<int64_t>(value.ColorSource), static_cast<int64_t>(value.ColorDest),
                static_cast<int64_t>(value.AlphaSource), static_cast<int64_t>(value.AlphaDest),
                static_cast<int64_t>(code)});
}

void TVantrelContextOpenGLES::SetBlendingByIndex(int32_t index, const TBlendSetting& value)
{
    // 32 is the range served by FBlendingBuffers; an index outside it is ignored.
    if (index < 0 || index >= 32) return;
    if (MaxDrawBuffersLimit > 0 && index < MaxDrawBuffersLimit) {
        FBlendingBuffers[static_cast<size_t>(index)] = value;
        const GLuint i = static_cast<GLuint>(index);
        value.Enabled ? glEnablei(GL_BLEND, i) : glDisablei(GL_BLEND, i);
        // The functions of a disabled buffer have no effect, so they are not sent.
        if (value.Enabled && IsContextAvailable()) {
            glBlendEquationSeparatei(i, BlendEquationToGL(value.Func), BlendEquationToGL(value.AlphaFunc));
            glBlendFuncSeparatei(i, BlendFactorToGL(value.ColorSource), BlendFactorToGL(value.ColorDest),
                BlendFactorToGL(value.AlphaSource), BlendFactorToGL(value.AlphaDest));
        }
    } else {
        // The buffer lies beyond MaxDrawBuffersLimit, so the entry is recorded as disabled and GL
        // is not called for it.
        FBlendingBuffers[static_cast<size_t>(index)] = BlendDefault(false);
    }
}

// Fills the array directly and not through SetBlendingByIndex, so the GL calls at the end must
// state the same functions as BlendDefault(true). Calls without an index apply to all draw buffers
// at once.
void TVantrelContextOpenGLES::EnableBlendingBuffers()
{
    FBlendingBuffers.fill(TBlendSetting());
    for (int32_t i = 0; i < std::min(MaxDrawBuffersLimit, 32); ++i)
        FBlendingBuffers[static_cast<size_t>(i)] = BlendDefault(true);
    glEnable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void TVantrelContextOpenGLES::DisableBlendingBuffers()
{
    FBlendingBuffers.fill(TBlendSetting());
    // Goes through SetBlendingByIndex so that array and GL change together.
    for (int32_t i = 0; i < std::min(MaxDrawBuffersLimit, 32); ++i) SetBlendingByIndex(i, BlendDefault(false));
    // Also covers the case where MaxDrawBuffersLimit is 0 and the loop above did nothing.
    glDisable(GL_BLEND);
}

// ---------------------------------------------------------------- clears and viewport

void TVantrelContextOpenGLES::ClearTargets(fmx::TClearTargets targets, fmx::TAlphaColor color, Single depth,
    Cardinal stencil, bool checkAfterClear, const char* method)
{
    // Builds one mask from the requested targets and clears them in a single glClear. Depth and
    // stencil requests are ignored unless FDepthStencil is set, and an empty mask clears nothing.
    if (!Valid()) return;
    GLbitfield mask = 0;
    GLboolean savedDepthMask = GL_TRUE;
    bool depthSaved = false;
    if (targets.Contains(fmx::TClearTarget::Depth) && FDepthStencil) {
        // glClear obeys the depth write mask, so a context with depth writes off would keep its
        // old depth. The mask is opened for the clear and the saved value put back afterwards,
        // before an error is raised.
        glGetBooleanv(GL_DEPTH_WRITEMASK, &savedDepthMask);
        depthSaved = true;
        glDepthMask(GL_TRUE);
        glClearDepthf(depth);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (targets.Contains(fmx::TClearTarget::Stencil) && FDepthStencil) {
        glClearStencil(static_cast<GLint>(stencil));
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (targets.Contains(fmx::TClearTarget::Color)) {
        // The colour is packed as alpha, red, green, blue from the top byte down: 0x80FF0000 gives
        // red 1.0, green and blue 0 and alpha 128 / 255, about 0.5.
        glClearColor(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, (color & 0xFF) / 255.0f,
            ((color >> 24) & 0xFF) / 255.0f);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    glClear(mask);
    // Read before the depth mask is restored, but not acted on yet; raising here would leave the
    // mask open.
    uint32_t code = checkAfterClear ? GetGLError() : 0;
    if (depthSaved) glDepthMask(savedDepthMask);
    // The two codes are joined because any nonzero result means failure. When both are set, the
    // number in the message may be a mixture and not one GL code.
    code |= GetGLError();
    if (code == 0) return;
    if (checkAfterClear)
        RaiseContextException(this, ContextResources::SErrorInContextMethodPlatform,
            {fmx::Format("DoClear (Error = %d)", {static_cast<int64_t>(code)})});
    RaiseContextException(this, ContextResources::SErrorInContextMethod, {method, static_cast<int64_t>(code)});
}

void TVantrelContextOpenGLES::DoClear(fmx::TClearTargets targets, fmx::TAlphaColor color, float depth, uint32_t stencil)
{
    ClearTargets(targets, color, depth, stencil, true, "DoClear");
}

void TVantrelContextOpenGLES::DoClearEx(
    fmx::TClearTargets targets, fmx::TAlphaColor color, Single depth, Cardinal stencil)
{
    ClearTargets(targets, color, depth, stencil, false, "DoClearEx");
}

void TVantrelContextOpenGLES::DoClearBufferFloat(int32_t drawBuffer, const Single* color)
{
    // Reads four floats from color, so the caller's array must hold that many.
    glClearBufferfv(GL_COLOR, drawBuffer, color);
}

void TVantrelContextOpenGLES::StorePreviousContextSize()
{
    // The size kept here is the GL viewport, position included, and not the size of the window or
    // frame buffer.
    GLint v[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, v);
    FOldViewport = {v[0], v[1], v[2], v[3]};
}

TVantrelContextSize TVantrelContextOpenGLES::GetContextSize()
{
    GLint v[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, v);
    return {v[0], v[1], v[2], v[3]};
}

void TVantrelContextOpenGLES::SetContextSize(int32_t x, int32_t y, int32_t width, int32_t height)
{
    glViewport(x, y, width, height);
}

void TVantrelContextOpenGLES::SetContextSize(const TVantrelContextSize& size)
{
    glViewport(size.X, size.Y, size.Width, size.Height);
}

void TVantrelContextOpenGLES::BeginOrtho(
    Single left, Single top, Single right, Single bottom, Single aNear, Single aFar)
{
    // GL takes the bottom before the top, the reverse of this method's parameters. glOrtho
    // multiplies the current matrix and does not replace it, so the caller selects the projection
    // and resets it beforehand.
    glOrtho(left, right, bottom, top, aNear, aFar);
}

void TVantrelContextOpenGLES::BeginOrtho(const TOrthographicData& d)
{
    glOrtho(d.Left, d.Right, d.Bottom, d.Top, d._Near, d._Far);
}

// Fills the viewport with one colour through fixed-function calls. It expects the model-view
// matrix mode on entry, because the first push goes to the current stack and the last pop comes
// from the model-view stack. Blending, depth test and bound shaders are left as they are.
void TVantrelContextOpenGLES::DrawScreenRectangle(const TAlphaColorF& color)
{
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Maps x from 0 at the left to 1 at the right and y from 0 at the top to 1 at the bottom, so
    // the four corners below cover the whole viewport.
    glOrtho(0, 1, 1, 0, 0, 1);
    glColor4f(color.R, color.G, color.B, color.A);
    glBegin(GL_QUADS);
    glVertex2f(0, 0);
    glVertex2f(0, 1);
    glVertex2f(1, 1);
    glVertex2f(1, 0);
    glEnd();
    // The projection was saved last and is restored first, while its matrix mode is still current.
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// ---------------------------------------------------------------- draw call

void TVantrelContextOpenGLES::IssueDraw(
    uint32_t mode, const void* indices, int32_t vertexCount, int32_t indexSize, int32_t count)
{
    // Totals are scaled by the instances: 3 instances of 24 vertices and 36 indices are reported
    // as 72 and 108. The products are taken in 64 bits, so large instance counts do not overflow.
    const int64_t instances = FInstanceCount > 0 ? FInstanceCount : 1;
    AddDrawCallDiagnostics(
        1, 0, static_cast<int64_t>(vertexCount) * instances, static_cast<int64_t>(count) * instances);
    if (FInstanceCount <= 0) {
        AddDrawCallDiagnostics(0, 1, 0, 0);
        if (indexSize == 2) {
            // Without indices the vertices are drawn in their own order. This is possible with an
            // index size of 2; a size of 4 goes to glDrawElements in any case.
            if (count <= 0)
                glDrawArrays(mode, 0, vertexCount);
            else
                glDrawElements(mode, count, GL_UNSIGNED_SHORT, indices);
        } else if (indexSize == 4) {
            glDrawElements(mode, count, GL_UNSIGNED_INT, indices);
        } else {
            throw fmx::Exception("DrawElements(2): invalid index size");
        }
        return;
    }
    AddDrawCallDiagnostics(0, FInstanceCount, 0, 0);
    // Must come before the bind below, which makes this buffer the source of the matrix
    // attributes.
    CreateInstanceBuffer();
    // The element buffer stays bound; only the array binding changes for the instance matrices.
    FInstanceVAO->Bind();
    try {
        // A 4 by 4 matrix takes four attribute locations, 12 to 15, one for each group of four
        // floats. The stride of 64 bytes spans a whole matrix and the offsets are 0, 16, 32 and
        // 48. A divisor of 1 moves on once per instance instead of once per vertex.
        for (GLuint i = 0; i < 4; ++i) {
            glEnableVertexAttribArray(12 + i);
            glVertexAttribPointer(12 + i, 4, GL_FLOAT, GL_FALSE, 64, reinterpret_cast<const void*>(uintptr_t(i * 16)));
            glVertexAttribDivisor(12 + i, 1);
        }
        if (indexSize == 2)
            glDrawElementsInstanced(mode, count, GL_UNSIGNED_SHORT, indices, FInstanceCount);
        else if (indexSize == 4)
            glDrawElementsInstanced(mode, count, GL_UNSIGNED_INT, indices, FInstanceCount);
        else
            throw fmx::Exception("DrawElements(1): invalid index size");
    } catch (...) {
        // Divisors outlive the draw; left at 1, a later use of these locations would read one
        // value for a whole instance. Failure and success need the same clean-up, in the same
        // order.
        for (GLuint i = 0; i < 4; ++i) glVertexAttribDivisor(12 + i, 0);
        FInstanceVAO->Unbind();
        UnsetInstances();
        throw;
    }
    for (GLuint i = 0; i < 4; ++i) glVertexAttribDivisor(12 + i, 0);
    FInstanceVAO->Unbind();
    UnsetInstances();
}

// Chooses where the indices come from. Layers repeat a draw by calling it again with the same
// arguments.
void TVantrelContextOpenGLES::DrawPass(
    uint32_t mode, const void* indices, int32_t vertexCount, int32_t indexSize, int32_t indexCount)
{
    if (!FCurrentCache) {
        IssueDraw(mode, indices, vertexCount, indexSize, indexCount);
        return;
    }
    // The static index buffer reports its size in bytes, and the count follows from that: 72 bytes
    // at size 2 make 36 indices. With a cache the caller's indices and indexCount are therefore
    // not used.
    const intptr_t bytes = FCurrentCache->BindStaticIndices();
    try {
        // The null pointer means offset 0 in the bound index buffer. Testing indexSize also keeps
        // the division from failing, and an empty buffer draws nothing.
        if (bytes > 0 && indexSize > 0)
            IssueDraw(mode, nullptr, vertexCount, indexSize, static_cast<int32_t>(bytes / indexSize));
    } catch (...) {
        FCurrentCache->UnbindStaticIndices();
        throw;
    }
    FCurrentCache->UnbindStaticIndices();
}

void TVantrelContextOpenGLES::DoDrawPrimitivesBatch(uint8_t kind, const void* vertices, const void* indices,
    const fmx::TVertexDeclaration& decl, int32_t vertexSize, int32_t vertexCount, int32_t indexSize, int32_t indexCount)
{
    // Taken before anything can change it, because the layers put their own blending in place and
    // TRestore returns to this copy.
    const TBlendSettings savedBlending = GetBlendings();
    if (!Valid()) return;
    TMeshBufferObject* cache = FCurrentCache;
    std::unique_ptr<fmx::TMemoryStream> stream;
    bool staticBound = false;
    TBufferObject* vertexBuffer = nullptr;
    try {
        uint8_t primitive = kind;
        Single lineWidth = 1.0f;
        GLsizei positionStride = vertexSize;
        uint32_t positionOffset = 0;
        bool positionFixed = false;
        const void* positionBase = vertices; // null with a GL buffer bound
        const void* otherBase = vertices;
        // True when normals, colours and texture coordinates come from the cache's static vertex
        // buffer, even if the positions have another source.
        bool otherFromStatic = false;
        if (cache) {
            // With a cache its own primitive kind replaces the kind argument.
            primitive = static_cast<uint8_t>(cache->GetKind());
            lineWidth = cache->GetLineWidth();
            // Positions were compressed on their own. They unpack to three floats each, hence the
            // stride of 12, and start at offset 0 whatever the declaration says. The stream has to
            // live until the last pass, since GL reads client memory when it draws.
            if (cache->GetIsCompressed(TMeshBufferComponent::Vertex)) {
                stream = cache->Decompress(TMeshBufferComponent::Vertex);
                positionBase = stream->Memory();
                positionStride = 12;
                positionFixed = true;
                otherFromStatic = cache->IsStaticBufferAvailable();
            } else if (cache->GetIsCompressed(TMeshBufferComponent::All)) {
                // Whole vertices were compressed, so the unpacked memory has the declared layout
                // and keeps the stride vertexSize for all attributes.
                stream = cache->Decompress(TMeshBufferComponent::All);
                positionBase = otherBase = stream->Memory();
            } else if (cache->ComponentAvailable(TMeshBufferComponent::Vertex)) {
                // Positions sit in a GL buffer of their own, so the base is null and the other
                // attributes come from the static vertices if there are any.
                vertexBuffer = cache->GetComponent(TMeshBufferComponent::Vertex);
                if (!vertexBuffer) throw fmx::Exception("uncompressed vertex position framebuffer not available");
                positionStride = 12;
                positionBase = nullptr;
                otherFromStatic = cache->IsStaticBufferAvailable();
            } else {
                // No separate positions exist, so complete vertices must be available, in the
                // cache itself or in its static buffer.
                if (!cache->ComponentAvailable(TMeshBufferComponent::All) &&
                    !(cache->IsStaticBufferAvailable() &&
                        cache->GetStaticBuffer()->ComponentAvailable(TMeshBufferComponent::All)))
                    throw fmx::Exception("cache used, but no meshbuffer object found ...");
                otherFromStatic = cache->IsStaticBufferAvailable();
                positionBase = otherFromStatic ? nullptr : vertices;
            }
            if (otherFromStatic && !vertexBuffer && positionBase == nullptr) {
                // Positions and the rest both come from the static vertices.
            }
        } else if (!vertices) {
            return;
        }

        // Position first: the array binding at the time of each pointer call decides its source.
        if (vertexBuffer) {
            if (vertexBuffer->Bind() < 1) {
                vertexBuffer->Unbind();
                // Unbind throws on a buffer that is not bound, so the pointer is cleared to keep
                // the catch block from unbinding a second time.
                vertexBuffer = nullptr;
                throw fmx::Exception("failed to draw buffer - buffer object empty");
            }
        } else if (cache && otherFromStatic && positionBase == nullptr) {
            cache->BindStaticVertices();
            staticBound = true;
        } else {
            // With an array buffer bound, GL would take the address of the client memory for an
            // offset into that buffer.
            glBindBuffer(GL_ARRAY_BUFFER, 0);
        }
        if (!positionFixed)
            for (const fmx::TVertexElement& e : decl)
                if (e.Format == fmx::TVertexFormat::Vertex) {
                    positionOffset = e.Offset;
                    break;
                }
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, positionStride, Offset(positionBase, positionOffset));
        glEnableVertexAttribArray(0);

        // Changing the array binding now does not disturb the positions, as each pointer call
        // keeps the buffer that was bound when it was made. The remaining attributes are then
        // given as offsets from 0.
        if (otherFromStatic && !staticBound) {
            cache->BindStaticVertices();
            staticBound = true;
            otherBase = nullptr;
        } else if (otherFromStatic) {
            otherBase = nullptr;
        } else if (!staticBound) {
            glBindBuffer(GL_ARRAY_BUFFER, 0);
        }
        // Position elements are skipped here, because AttributeOf returns false for them. The
        // stride is the full vertex size even when the positions are packed separately.
        for (const fmx::TVertexElement& e : decl) {
            TAttributeLayout layout;
            if (!AttributeOf(e.Format, layout)) continue;
            glVertexAttribPointer(layout.Location, layout.Components, layout.Type, layout.Normalized, vertexSize,
                Offset(otherBase, e.Offset));
            glEnableVertexAttribArray(layout.Location);
        }

        const GLenum mode = PrimitiveModeToGL(primitive);
        if (mode == GL_LINES || mode == GL_LINE_LOOP || mode == GL_LINE_STRIP) glLineWidth(lineWidth);
        // An instanced draw ends with UnsetInstances, so the count is kept for the layers, which
        // need the same number of instances.
        const int32_t instances = FInstanceCount;
        DrawPass(mode, indices, vertexCount, indexSize, indexCount);
        // The member is cleared before the first layer is drawn, so these layers cannot be picked
        // up again by another draw.
        if (IVantrelLayeredMaterial* layered = FCurrentLayeredMaterial) {
            // The same primitives once per layer, blended over the first pass; the instance
            // matrices are still in the instance buffer.
            FCurrentLayeredMaterial = nullptr;
            PushContextStates();
            // Puts states and blending back on normal return and when a layer throws. Blending
            // comes last, so the states popped before it cannot override it.
            struct TRestore {
                TVantrelContextOpenGLES& Context;
                const TBlendSettings& Blendings;
                ~TRestore()
                {
                    Context.PopContextStates();
                    Context.SetBlendings(Blendings);
                }
            } restore{*this, savedBlending};
            // An ordinary alpha blend over the first pass: a layer of 0.8 with alpha 0.5 over 0.2
            // gives 0.4 + 0.1 = 0.5.
            TBlendSettings layerBlending;
            layerBlending.fill(TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfSrcAlpha,
                TBlendFactor::bfOneMinusSrcAlpha, TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcAlpha));
            bool first = true;
            for (int32_t i = 0; i < layered->GetMaterialsCount(); ++i) {
                fmx::TMaterial* m = layered->GetLayerMaterial(i);
                if (!m) continue;
                // The states change at the first layer that exists, so a list of nulls changes
                // none. The depth test is off because the layers cover the same surface as the
                // first pass.
                if (first) {
                    SetContextState(fmx::TContextState::csAlphaBlendOn);
                    SetContextState(fmx::TContextState::csZTestOff);
                    SetBlendings(layerBlending);
                    first = false;
                }
                FInstanceCount = instances;
                ApplyMaterial(m);
                // ApplyMaterial and ResetMaterial must stay paired, so the material is also reset
                // when the draw fails.
                try {
                    DrawPass(mode, indices, vertexCount, indexSize, indexCount);
                } catch (...) {
                    ResetMaterial(m);
                    throw;
                }
                ResetMaterial(m);
            }
        }
        if (mode == GL_LINES) glLineWidth(1.0f);
        // Covers the position at 0, the attributes at 1 to 11 and the instance matrix at 12 to 15,
        // whichever of them this draw enabled.
        for (GLuint i = 0; i < 16; ++i) glDisableVertexAttribArray(i);

        if (cache) {
            stream.reset();
            if (staticBound) {
                // Cleared before the unbind, so that an exception from it or from the error check
                // does not make the catch block unbind again. The vertex buffer below follows the
                // same pattern.
                staticBound = false;
                cache->UnbindStaticVertices();
                if (const uint32_t code = GetGLError())
                    RaiseContextException(this, ContextResources::SErrorInContextMethodPlatform,
                        {fmx::Format("DoDrawPrimitivesBatch: Error = %d", {static_cast<int64_t>(code)})});
            }
            if (vertexBuffer) {
                TBufferObject* b = vertexBuffer;
                vertexBuffer = nullptr;
                b->Unbind();
                if (const uint32_t code = GetGLError())
                    RaiseContextException(this, ContextResources::SErrorInContextMethodPlatform,
                        {fmx::Format("DoDrawPrimitivesBatch: Error = %d", {static_cast<int64_t>(code)})});
            }
            // A cache serves one draw; the next one has to set its own.
            FCurrentCache = nullptr;
        }
    } catch (const fmx::Exception& e) {
        // Nothing of this draw may leak into the next one.
        for (GLuint i = 0; i < 16; ++i) glDisableVertexAttribArray(i);
        if (staticBound && cache) cache->UnbindStaticVertices();
        if (vertexBuffer) vertexBuffer->Unbind();
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        FCurrentCache = nullptr;
        FCurrentLayeredMaterial = nullptr;
        UnsetInstances();
        // The message gains the method's name, and the caller receives a plain fmx::Exception
        // whatever type was thrown inside.
        throw fmx::Exception("Exception in TVantrelContextOpenGLES.DoDrawPrimitivesBatch(): " + e.Message());
    }
}

// ---------------------------------------------------------------- shader variables

void TVantrelContextOpenGLES::ReportVariable(const std::string& name)
{
    // A GL error after a uniform call is reported as a variable that was not found, with its name,
    // whichever error it was.
    if (HasGLError()) RaiseContextException(this, ContextResources::SShaderVariableNotFound, {name});
}

namespace {
// Looks the name up in the current program. Null means no program or no such variable, and the
// setters then return quietly, so a misspelt name has no effect and raises nothing. The pointer
// leads into the program's own map and should not be kept.
const fmx::TContextShaderVariable* FindVariable(const std::string& name)
{
    TShaderProgram* program = TVantrelContext::GetCurrentProgram();
    if (!program) return nullptr;
    const auto& vars = program->GetVariables();
    const auto it = vars.find(name);
    return it == vars.end() ? nullptr : &it->second;
}

// Runs a setter's body and, in design-time mode, swallows framework exceptions so that a faulty
// shader does not interrupt editing. Outside that mode they pass through.
template <class F> void GuardVariable(F&& body)
{
    try {
        body();
    } catch (const fmx::Exception&) {
        if (!DesignTimeMode) throw;
    }
}
} // namespace

void TVantrelContextOpenGLES::DoSetShaderVariable(const std::string& name, const fmx::TVector3D* data, int32_t count)
{
    GuardVariable([&] {
        if (!IsContextAvailable() || !data || count <= 0) return;
        const fmx::TContextShaderVariable* v = FindVariable(name);
        if (!v) return;
        using K = fmx::TContextShaderVariableKind;
        // The uniform's kind, not count, decides how many components are sent. The scalar and the
        // two- and three-component kinds read the first vector and ignore the rest.
        switch (v->Kind) {
        case K::Float: glUniform1f(v->Index, data[0].X); break;
        case K::Float2: glUniform2f(v->Index, data[0].X, data[0].Y); break;
        case K::Float3: glUniform3f(v->Index, data[0].X, data[0].Y, data[0].Z); break;
        default: {
            // Limits the upload to the declared array size: 10 vectors for a uniform of size 4
            // send 4. A size of 0 sets no limit.
            const int32_t n = v->Size > 0 ? std::min(count, v->Size) : count;
            glUniform4fv(v->Index, n, &data[0].X);
            break;
        }
        }
        ReportVariable(name);
    });
}

// Sends the sixteen floats that start at m11 as they lie in memory. The transpose flag is
// GL_FALSE, so the shader sees each run of four as a column.
void TVantrelContextOpenGLES::DoSetShaderVariableMatrix(const std::string& name, const fmx::TMatrix3D& matrix)
{
    GuardVariable([&] {
        if (!IsContextAvailable()) return;
        const fmx::TContextShaderVariable* v = FindVariable(name);
        if (!v) return;
        // One matrix was given, so one is set, whatever size the uniform has.
        glUniformMatrix4fv(v->Index, 1, GL_FALSE, &matrix.m11);
        ReportVariable(name);
    });
}

void TVantrelContextOpenGLES::DoSetShaderVariableInt(const std::string& name, const int32_t* values, int32_t highIndex)
{
    GuardVariable([&] {
        if (!IsContextAvailable() || !values || highIndex < 0) return;
        const fmx::TContextShaderVariable* v = FindVariable(name);
        if (!v) return;
        // Kind 6 takes the first value and kind 7 the whole array; for other kinds nothing is set.
        // highIndex is the last index and not a count, so 3 sends four values.
        const int kind = static_cast<int>(v->Kind);
        if (kind == 6)
            glUniform1i(v->Index, values[0]);
        else if (kind == 7)
            glUniform1iv(v->Index, highIndex + 1, values);
        else
            return;
        ReportVariable(name);
    });
}

void TVantrelContextOpenGLES::DoSetShaderVariable(const std::string& name, fmx::TTexture* texture)
{
    GuardVariable([&] {
        if (!IsContextAvailable() || !texture) return;
        const fmx::TContextShaderVariable* v = FindVariable(name);
        if (!v) return;
        try {
            const int32_t unit = v->TextureUnit;
            auto* vt = dynamic_cast<TVantrelTexture*>(texture);
            // Kept in the texture so that a later InitializeTexture or UpdateTexture works on the
            // same unit.
            if (vt) vt->TextureUnit = unit;
            glActiveTexture(GetTextureByTextureIndexValue(unit));
            // The target has to match the kind, because GL refuses to bind a texture to a target
            // other than its first one. The binding is left in place on purpose of the draw that
            // follows, which samples from this unit.
            GLenum target = GL_TEXTURE_2D;
            if (vt && IsVolume(vt->Kind))
                target = vt->Kind == TVantrelTextureKind::Array2D ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_3D;
            else if (vt && vt->Kind == TVantrelTextureKind::CubeMap)
                target = GL_TEXTURE_CUBE_MAP;
            glBindTexture(target, static_cast<GLuint>(texture->GetHandle()));
            glUniform1i(v->Index, unit);
            // Binds the current mipmap level to image unit 0 for writing; GL_TRUE makes all its
            // slices reachable and not just one.
            if (vt && vt->Kind == TVantrelTextureKind::ImageTexture3D && !vt->ImageAccessable)
                glBindImageTexture(0, static_cast<GLuint>(texture->GetHandle()), vt->CurrentMipMapLevel, GL_TRUE, 0,
                    GL_WRITE_ONLY, GL_RGBA8);
            // Back to unit 0, as texture calls elsewhere act on the active unit.
            glActiveTexture(GL_TEXTURE0);
        } catch (const fmx::Exception& e) {
            RaiseContextException(this, "Failed to initialize texture: %s", {e.Message()});
        }
        ReportVariable(name);
    });
}

// ---------------------------------------------------------------- read-back

void TVantrelContextOpenGLES::DoCopyToBits(void* bits, int32_t pitch, const fmx::TRectF& rect)
{
    // Copies the default frame buffer into the caller's memory, top row first. A mismatch of sizes
    // or a GL error caught below is logged and not passed on, so bits may be left unwritten.
    if (!Valid() || !FDefaultFrameBuf) return;
    try {
        const fmx::TPoint size = FDefaultFrameBuf->GetSize();
        if (size.X != FWidth || size.Y != FHeight)
            throw fmx::EAbort(fmx::Format(
                "context default framebuffer size is not equal to context size: width=%d<>%d, height=%d<>%d",
                {size.X, FWidth, size.Y, FHeight}));
        // The rectangle has fractional edges, so its size is rounded: 639.6 counts as 640. It must
        // then equal the frame buffer's size, as no scaling or partial copy is done.
        const int32_t rw = static_cast<int32_t>(std::lround(rect.Width()));
        const int32_t rh = static_cast<int32_t>(std::lround(rect.Height()));
        if (size.X != rw || size.Y != rh)
            throw fmx::EAbort(fmx::Format(
                "context default framebuffer size is not equal to destination render size: width=%d<>%d, height=%d<>%d",
                {size.X, rw, size.Y, rh}));
        // Four bytes per pixel, computed in 64 bits: 1920 by 1080 needs 8294400. The buffer is
        // replaced on any difference, so it also shrinks again.
        const int64_t needed = static_cast<int64_t>(size.X) * 4 * size.Y;
        if (needed != GReadBackSize) {
            GReadBackBuffer = std::make_unique<uint8_t[]>(static_cast<size_t>(needed));
            GReadBackSize = needed;
        }
        FDefaultFrameBuf->Bind(this);
        // Rows of four-byte pixels are multiples of 4 already, so this alignment adds no padding
        // and the row offsets used below hold.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, size.X, size.Y, GL_BGRA, GL_UNSIGNED_BYTE, GReadBackBuffer.get());
        FDefaultFrameBuf->Unbind(this);
        const size_t row = static_cast<size_t>(rw) * 4;
        // GL delivers the bottom row first, so the rows are turned over: with 1080 rows, row 0
        // goes to row 1079. The destination advances by pitch, which may be larger than a row, and
        // the bytes beyond a row stay untouched.
        for (int32_t i = 0; i < rh; ++i)
            std::memcpy(static_cast<uint8_t*>(bits) + static_cast<int64_t>(rh - 1 - i) * pitch,
                GReadBackBuffer.get() + static_cast<int64_t>(i) * size.X * 4, row);
        if (HasGLError())
            RaiseContextException(this, ContextResources::SErrorInContextMethodPlatform, {"DoCopyToBits"});
    } catch (const fmx::Exception& e) {
        fmx::Log.d("TVantrelContextOpenGLES.DoCopyToBits: %s", {e.Message()});
    }
}

void TVantrelContextOpenGLES::DoCopyToBitmap(fmx::TBitmap& dest, const fmx::TRectF& rect)
{
    // The framework's bitmaps live in memory (no canvas of theirs needs a GPU surface), so
    // the framework's own copy through the bits serves.
    if (!Valid()) return;
    TVantrelContext::DoCopyToBitmap(dest, rect);
}

} // namespace vantrel
