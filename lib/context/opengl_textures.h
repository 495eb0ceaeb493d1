#pragma once
// The GL side of the engine's textures: pixel-format, wrap and data-type values, texture
// clearing, mip-maps and read-back, texture-bitmap uploads, GPU memory figures and the
// extension list.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/context/buffers.h"
#include "lib/context/texturing.h"

namespace vantrel {

struct TContextBackend;

class TOpenGLPixelFormatExHelper : public TPixelFormatExPlatform
{
public:
    uint32_t ToValue(TPixelFormatEx format) const override;
    bool IsIntegerTexture(uint32_t value) const override;
};

class TOpenGLVantrelTextureWrapHelper : public TTextureWrapPlatform
{
public:
    uint32_t ToValue(TVantrelTextureWrap wrap) const override;
};

class TOpenGLVantrelTextureDataTypeHelper : public TTextureDataTypePlatform
{
public:
    uint32_t ToValue(TVantrelTextureDataType type) const override;
};

// GL target and binding query of a texture kind.
// Saves the active texture unit, makes `unit` (GL_TEXTURE0 + n; 0 keeps the active one) active
// and saves the binding of `target` there; both are put back on scope exit, on every path.
class TTextureBindingGuard
{
public:
    TTextureBindingGuard(uint32_t binding, uint32_t target, uint32_t unit = 0);
    ~TTextureBindingGuard();
    TTextureBindingGuard(const TTextureBindingGuard&) = delete;
    TTextureBindingGuard& operator=(const TTextureBindingGuard&) = delete;

private:
    uint32_t FTarget;
    int32_t FSavedUnit = 0;
    int32_t FSaved = 0;
};

void GetGLBindingAndKind(TVantrelTextureKind kind, uint32_t& binding, uint32_t& target);
// GL face target of a cube-map face.
uint32_t CubeMapFaceToGL(TVantrelCubeMapFace face);

class TOpenGLVantrelTexture : public TVantrelTexture
{
public:
    TOpenGLVantrelTexture() = default;
    std::string ClassName() const override { return "TOpenGLVantrelTexture"; }

    void GetBindingAndKind(uint32_t& binding, uint32_t& kind) override;
    // Every texel of every level becomes zero.
    void Clear() override;
    void GenerateMipMap() override;
    // One level's texels in the texture's format and type; empty without a handle. The
    // Boolean result is false (the data is all there is to answer).
    bool RequestTextureData(std::vector<uint8_t>& bytes, int64_t& size, int32_t level) override;

    // For tests: clears by uploading zeros even where glClearTexImage exists.
    static bool& ForceUploadClear();
};

class TOpenGLVantrelTextureBitmap : public TVantrelTextureBitmap
{
public:
    TOpenGLVantrelTextureBitmap() = default;
    std::string ClassName() const override { return "TOpenGLVantrelTextureBitmap"; }

    void UpdateCubeMapFace(TVantrelCubeMapFace face, fmx::TTexture* texture, const void* bits, int32_t pitch) override;
    using TVantrelTextureBitmap::UpdateCubeMapFace;
    void UpdateBuffer(const void* buffer) override;
    // Writes one layer at `slice` (z offset slice, depth 1).
    void Update3DSlice(int32_t slice, const void* buffer) override;
};

class TOpenGLMemoryManager : public TVantrelMemoryPlatform
{
public:
    // Kilobytes as the vendor extension reports them; 0 where it is not listed.
    int64_t GetPlatformTotalMemory() const override;
    int64_t GetPlatformCurrentMemory() const override;
};

class TOpenGLExtensions : public TExtensions
{
public:
    TOpenGLExtensions() { LoadExtensions(); }
    // Splits an extension text at each blank (two blanks give an empty entry).
    static std::vector<std::string> SplitExtensions(const std::string& text);

protected:
    void LoadExtensions() override;
};

// Puts this unit's classes into ABackend (OpenGLContextBackend).
void AddOpenGLTextureClasses(TContextBackend& ABackend);

} // namespace vantrel
