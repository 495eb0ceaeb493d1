/*
 * Declares the two halves of the OpenGL render context. TVantrelContextOpenGLESClass answers
 * questions and handles textures and shaders without a particular context object, so its methods
 * are const and work on the object passed in. TVantrelContextOpenGLES is a context itself: its
 * constructor is protected, so a derived class creates it and has CreateFromWindow and
 * CreateFromTexture for the setup. Its public methods cover blending, projection and viewport,
 * while the protected Do methods override the base's hooks for states, clears, drawing and shader
 * variables. Some virtual methods only forward to a static one, which gives the same answer
 * without an object.
 */
#pragma once
// The OpenGL implementation of the engine's render context: render states, blending, clears,
// the viewport, the draw call with the fixed attribute locations and instancing, the
// framework's texture and shader operations, shader variables and the read-back.

#include <cstdint>
#include <string>

#include "lib/context/context.h"

namespace fmx {
// A forward declaration is enough because DoCopyToBitmap takes the bitmap by reference; code that
// looks inside it needs the full definition.
class TBitmap;
}

namespace vantrel {

// Depth of the client-attribute stack after the last pixel-state push.
extern int32_t OpenGLClientAttribDepth;

// Class-level answers of every OpenGL context class.
class TVantrelContextOpenGLESClass : public TVantrelContextClass
{
public:
    // Asks the static check on the base context each time rather than keeping a flag, so the
    // answer follows that check.
    bool Valid() const override { return TVantrelContext::IsContextAvailable(); }

    // These five methods are const, so a handle they create or release has to be recorded in the
    // texture or shader passed in, not in ordinary members of this shared class object.
    void InitializeTexture(fmx::TTexture& texture) const override;
    void FinalizeTexture(fmx::TTexture& texture) const override;
    void UpdateTexture(fmx::TTexture& texture, const void* bits, int32_t pitch) const override;
    void InitializeShader(fmx::TContextShader& shader) const override;
    void FinalizeShader(fmx::TContextShader& shader) const override;

    // Goes through the static method, which asks once, so do not expect the level to change when
    // another context becomes current.
    int32_t PlatformDirectStateAccess() const override { return DirectStateAccessLevel(); }
    void PlatformSetTextureFiltering(
        fmx::TTexture* texture, fmx::TTextureStyles styles, int32_t kind, int32_t internalFormat) const override;
    void PlatformUnsetPixelState() const override;
    std::string PlatformGetVendorName() const override;
    std::string PlatformGetRendererName() const override;
    std::string PlatformGetVersion() const override;
    std::string PlatformGetExtensionString() const override;
    bool PlatformHasAnyErrors() const override { return HasGLError(); }
    // The code is written on every call, and 0 means that there was no error. Callers can
    // therefore read it without first testing the result.
    bool PlatformHasAnyErrors(uint32_t& code) const override
    {
        code = GetGLError();
        return code != 0;
    }
    int32_t PlatformMaxTextureSize() const override;
    int32_t PlatformMaxTexture3DSize() const override;
    int32_t PlatformTextureUnitCount() const override;
    int32_t PlatformMaxTextureImageUnits() const override;
    int32_t PlatformMaxVertexShaderUniformBlocks() const override;
    int32_t PlatformMaxFragmentShaderUniformBlocks() const override;
    int32_t PlatformMaxUniformBlockSize() const override;
    int32_t PlatformMaxDrawBuffers() const override;

    // 2000 with "GL_EXT_direct_state_access", 1000 with "GL_ARB_direct_state_access", else 1;
    // asked once.
    static int32_t DirectStateAccessLevel();
    // Where the texture-failure report goes: "vantrel3d.context.log" in the per-user state folder.
    static std::string ReportFileName();

protected:
    // The diagnostic report of a failed texture initialisation.
    void WriteTextureReport(const std::string& message) const;
};

class TVantrelContextOpenGLES : public TVantrelContext
{
public:
    ~TVantrelContextOpenGLES() override;

    // Static so that the lookup works without a context object; the virtual
    // GetTextureByTextureIndex forwards here, and both must keep giving the same answer for an
    // index.
    static uint32_t GetTextureByTextureIndexValue(int32_t index);

    // ---- states and blending
    TBlendSetting GetDefaultBlending() override;
    void SetGlobalBlending(const TBlendSetting& value) override;
    void SetBlendingByIndex(int32_t index, const TBlendSetting& value) override;
    void EnableBlendingBuffers() override;
    void DisableBlendingBuffers() override;
    uint32_t MemoryBarrierFlagToValue(TMemoryBarrierFlag flag) override;
    void SetMemoryBarrierBits(TMemoryBarrierFlags flags) override;
    void SetMemoryBarrierBit(TMemoryBarrierFlag flag) override;
    void FetchMemoryBarrierBit() override;
    void SetFlatShading() override;
    void SetSmoothShading() override;
    // The using line below is needed because an override hides the base's other overloads of the
    // same name; without it, calls to those through this class would not compile.
    void DrawScreenRectangle(const TAlphaColorF& color) override;
    using TVantrelContext::DrawScreenRectangle;
    void BeginOrtho(Single left, Single top, Single right, Single bottom, Single aNear, Single aFar) override;
    void BeginOrtho(const TOrthographicData& data) override;
    // Does nothing, so this call does not put back anything that BeginOrtho changed. Code that
    // needs the earlier projection has to set it again itself.
    void EndOrtho() override { }
    uint32_t GetTextureByTextureIndex(int32_t index) override { return GetTextureByTextureIndexValue(index); }

    // ---- viewport
    void StorePreviousContextSize() override;
    void SetContextSize(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void SetContextSize(const TVantrelContextSize& size) override;
    TVantrelContextSize GetContextSize() override;

protected:
    // Does no work of its own. A derived constructor that stops here has not yet tied the context
    // to a window or a texture.
    TVantrelContextOpenGLES() = default;
    // The parent is an untyped pointer, which keeps window system types out of this header; the
    // caller must pass the kind of pointer that the derived context expects.
    void CreateFromWindow(
        void* parent, int32_t width, int32_t height, fmx::TMultisample multisample, bool depthStencil);
    void CreateFromTexture(fmx::TTexture* texture, fmx::TMultisample multisample, bool depthStencil);

    void DoSetContextState(fmx::TContextState state) override;
    void DoSetContextStates(fmx::TContextStates states) override;
    // The two clear hooks take the same four values, and ClearTargets takes them as well, plus a
    // switch for checking afterwards and a method name.
    void DoClear(fmx::TClearTargets targets, fmx::TAlphaColor color, float depth, uint32_t stencil) override;
    void DoClearEx(fmx::TClearTargets targets, fmx::TAlphaColor color, Single depth, Cardinal stencil) override;
    void DoClearBufferFloat(int32_t drawBuffer, const Single* color) override;
    void DoSetStencilOp(fmx::TStencilOp fail, fmx::TStencilOp zFail, fmx::TStencilOp zPass) override;
    void DoSetStencilFunc(fmx::TStencilFunc func, uint32_t ref, uint32_t mask) override;
    // The default frame buffer's image, turned the right way up.
    void DoCopyToBits(void* bits, int32_t pitch, const fmx::TRectF& rect) override;
    void DoCopyToBitmap(fmx::TBitmap& dest, const fmx::TRectF& rect) override;
    void DoSetTwoSidedRendering(TStencilOpEx ff, TStencilOpEx fzf, TStencilOpEx fzp, TStencilOpEx bf, TStencilOpEx bzf,
        TStencilOpEx bzp, Cardinal frontMask, Cardinal backMask) override;
    void DoSetPolygonOffsetFill(TPolygonOffsetFill mode, Single factor, Single units) override;
    void DoSetSmoothMode(TSmoothTargets targets) override;
    void DoSetPointSprites(bool enabled) override;
    void DoSetPointSpriteTextureMode() override;
    void DoDrawPrimitivesBatch(uint8_t kind, const void* vertices, const void* indices,
        const fmx::TVertexDeclaration& decl, int32_t vertexSize, int32_t vertexCount, int32_t indexSize,
        int32_t indexCount) override;

    // Two overloads are overridden here, so the using line after them has to bring back the base's
    // remaining ones, which would otherwise be hidden.
    void DoSetShaderVariable(const std::string& name, const fmx::TVector3D* data, int32_t count) override;
    void DoSetShaderVariable(const std::string& name, fmx::TTexture* texture) override;
    using TVantrelContext::DoSetShaderVariable;
    void DoSetShaderVariableMatrix(const std::string& name, const fmx::TMatrix3D& matrix) override;
    void DoSetShaderVariableInt(const std::string& name, const int32_t* values, int32_t highIndex) override;

private:
    void DrawPass(uint32_t mode, const void* indices, int32_t vertexCount, int32_t indexSize, int32_t indexCount);
    void IssueDraw(uint32_t mode, const void* indices, int32_t vertexCount, int32_t indexSize, int32_t count);
    void ClearTargets(fmx::TClearTargets targets, fmx::TAlphaColor color, Single depth, Cardinal stencil,
        bool checkAfterClear, const char* method);
    void ReportVariable(const std::string& name);
};

} // namespace vantrel
