/*
 * Public calls take two main routes. Static ones answer for the whole process, through the default
 * context class or the shared program list; instance calls change this context's stored state or
 * forward to protected virtual Do operations that a platform subclass implements. That split
 * shapes the lifetime: the subclass runs one of the CreateFrom methods and then
 * ApplyProcessDefaultBlending in its own constructor, and Done first in its destructor. Scenes,
 * render passes and pushed frame buffers come in pairs that callers must balance. Several members
 * are borrowed raw pointers, so an object must be withdrawn from the context before it is
 * destroyed.
 */
#pragma once
// The engine's render context: the graphics-independent state (frame buffers, blending per draw
// buffer, pass registry, shader lights, fog, clip planes, frustum, instances, the shared program
// registry) over the platform's 3D context, with the graphics work as abstract operations.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/scene3d/context3d.h"
#include "framework/scene3d/textures.h"
#include "lib/context/buffers.h"
#include "lib/context/context_types.h"
#include "lib/context/shader.h"
#include "lib/context/frustum.h"
#include "lib/context/rendering.h"

namespace fmx {
// Forward declarations are enough here because both types appear only behind pointers; code that
// looks inside a bitmap or a type description has to include the full definition itself.
class TBitmap;
struct TTypeInfo;
} // namespace fmx

namespace vantrel {

// Class-level platform answers of an engine context class; the context asks the default class.
class TVantrelContextClass : public fmx::TContext3DClass
{
public:
    // Pure, like its counterpart below, so a platform class can't be instantiated until it
    // supplies both. They are const because PlatformClass hands out a pointer to const; whatever
    // they create has to be kept outside the object's ordinary members.
    virtual void CreateSharedContext() const = 0;
    virtual void DestroySharedContext() const = 0;
    // Direct-state-access level: 0 unknown, 1 none, 1000 the ARB extension, 2000 the EXT one.
    virtual int32_t PlatformDirectStateAccess() const { return 0; }
    // The empty body makes filtering optional: on a platform class that doesn't override it, the
    // request is dropped without an error.
    virtual void PlatformSetTextureFiltering(
        fmx::TTexture* /*texture*/, fmx::TTextureStyles /*styles*/, int32_t /*kind*/, int32_t /*internalFormat*/) const
    { }
    // A platform that overrides this to change pixel state needs to override
    // PlatformUnsetPixelState as well, since the default there restores nothing.
    virtual void PlatformSetPixelState(
        int32_t /*width*/, int32_t /*height*/, int32_t /*depth*/, int32_t /*bytesPerPixel*/, int32_t /*pitch*/) const
    { }
    virtual void PlatformUnsetPixelState() const { }
    // The defaults from here on describe a platform that offers nothing: unavailable, empty
    // strings, limits of 0. A caller that divides by a limit or sizes an array from it must
    // therefore cope with 0 from a class that leaves the query alone.
    virtual bool PlatformIsContextAvailable() const { return false; }
    virtual std::string PlatformGetVendorName() const { return {}; }
    virtual std::string PlatformGetRendererName() const { return {}; }
    virtual std::string PlatformGetVersion() const { return {}; }
    virtual std::string PlatformGetExtensionString() const { return {}; }
    // In C++, overriding one of these two overloads in a subclass hides the other for calls made
    // through that subclass, so override both or add a using declaration.
    virtual bool PlatformHasAnyErrors() const { return HasGLError(); }
    virtual bool PlatformHasAnyErrors(uint32_t& code) const
    {
        // The code is written on every call, so success overwrites an older value with 0. For
        // example, a result of 0 gives code 0 and false, while 1282 gives code 1282 and true.
        code = GetGLError();
        return code != 0;
    }
    // GLSL is the answer unless overridden. ShaderArch below returns whatever this gives, so a
    // platform with another shader language changes this one method.
    virtual fmx::TContextShaderArch PlatformShaderArch() const { return fmx::TContextShaderArch::GLSL; }
    virtual int32_t PlatformMaxTextureSize() const { return 0; }
    virtual int32_t PlatformMaxTexture3DSize() const { return 0; }
    // TextureUnitCount below is a constant and doesn't consult this query, so overriding it leaves
    // that answer at 8.
    virtual int32_t PlatformTextureUnitCount() const { return 0; }
    virtual int32_t PlatformMaxTextureImageUnits() const { return 0; }
    virtual int32_t PlatformMaxVertexShaderUniformBlocks() const { return 0; }
    virtual int32_t PlatformMaxFragmentShaderUniformBlocks() const { return 0; }
    virtual int32_t PlatformMaxUniformBlockSize() const { return 0; }
    virtual int32_t PlatformMaxDrawBuffers() const { return 0; }
    virtual int32_t PlatformMaxLightCount() const { return 0; }
    virtual fmx::TContextStyles PlatformStyle() const { return {}; }
    virtual bool PlatformTextureCompressionAllowed() const { return false; }

    // The platform context's own answers route to the queries above.
    fmx::TContextShaderArch ShaderArch() const override { return PlatformShaderArch(); }
    int32_t MaxTextureSize() const override { return PlatformMaxTextureSize(); }
    int32_t MaxLightCount() const override { return PlatformMaxLightCount(); }
    fmx::TContextStyles Style() const override { return PlatformStyle(); }
    // A fixed answer, repeated in the static TVantrelContext::TextureUnitCount. The two are
    // separate constants and have to be changed together.
    int32_t TextureUnitCount() const override { return 8; }
    // Also fixed, and repeated in the static TVantrelContext::PixelFormat; if they differed,
    // class-level and context-level callers would disagree about the channel order.
    fmx::TPixelFormat PixelFormat() const override { return fmx::TPixelFormat::BGRA; }
    fmx::TIndexBufferSupport IndexBufferSupport() const override;
};

// Process-wide values of the context units.
extern Single DefaultNearPlane;
extern Single DefaultFarPlane;
// One flag for all contexts, as the class-level answers are: the viewport that renders sets it
// from its own design state at the start of each frame (never at construction), so the frame
// being drawn decides whether draw and shader-variable failures are swallowed.
extern bool DesignTimeMode;
// A plain shared variable with no lock or atomic type, so changing it while another thread reads
// it would be a data race.
extern int32_t MaxDrawBuffersLimit;

// Running totals, held in 64 bits because vertex and index counts add up quickly: 1,000 draws of
// 3,000,000 vertices make 3,000,000,000, already past the signed 32-bit maximum of 2,147,483,647.
struct TDrawCallDiagnostics {
    int64_t DrawCalls = 0;
    int64_t Instances = 0;
    int64_t Vertices = 0;
    int64_t Indices = 0;
};

// What the draw asks of a layered material: its layers' materials, drawn one after the other
// over the first pass.
class IVantrelLayeredMaterial
{
public:
    // Virtual so that deleting an implementation through this interface runs the implementation's
    // own destructor. The context doesn't do that deletion: it keeps only a borrowed pointer to
    // the current material.
    virtual ~IVantrelLayeredMaterial() = default;
    // Layers without a material still have an index, so the count can be larger than the number of
    // passes drawn: three layers of which one yields null give two extra passes.
    virtual int32_t GetMaterialsCount() const = 0;
    // The material of the layer's source; null for a layer without one (it is skipped).
    virtual fmx::TMaterial* GetLayerMaterial(int32_t AIndex) = 0;
};

// Abstract because of its pure virtual operations, with a protected constructor, so only platform
// subclasses create one. The unique_ptr and atomic members also make it non-copyable, which keeps
// two contexts from owning the same buffers.
class TVantrelContext : public fmx::TContext3D
{
public:
    // When this body runs, the platform subclass has already been destroyed and virtual calls no
    // longer reach its overrides. Cleanup that needs the graphics operations therefore belongs to
    // Done, called earlier from the subclass's destructor.
    ~TVantrelContext() override;

    // ---- class level: always the default context class, never the instance at hand
    static const TVantrelContextClass* PlatformClass();
    static int32_t MaxTextureSize();
    static int32_t MaxTexture3DSize();
    static int32_t MaxTextureImageUnits();
    static int32_t MaxVertexShaderUniformBlocks();
    static int32_t MaxFragmentShaderUniformBlocks();
    static int32_t MaxUniformBlockSize();
    static int32_t MaxDrawBuffers();
    static int32_t MaxLightCount();
    static fmx::TContextStyles Style();
    static bool TextureCompressionAllowed();
    static int32_t DirectStateAccess();
    static bool IsContextAvailable();
    static std::string GetVendorName();
    static std::string GetRendererName();
    static std::string GetVersion();
    static std::string GetExtensionString();
    static bool HasAnyErrors();
    static bool HasAnyErrors(uint32_t& code);
    static fmx::TContextShaderArch GetShaderArch();
    static void DoSetTextureFiltering(
        fmx::TTexture* texture, fmx::TTextureStyles styles, int32_t kind, int32_t internalFormat);
    static void SetPixelState(int32_t width, int32_t height, int32_t depth, int32_t bytesPerPixel, int32_t pitch);
    static void UnsetPixelState();
    // Has to agree with the constant in TVantrelContextClass::TextureUnitCount; neither one calls
    // the other.
    static int32_t TextureUnitCount() { return 8; }
    static fmx::TPixelFormat PixelFormat() { return fmx::TPixelFormat::BGRA; }
    static TExtensions* GlobalExtensions();

    // A new texture of the installed class holding the bitmap's image; null for no bitmap.
    static std::unique_ptr<fmx::TTexture> BitmapToTexture(fmx::TBitmap* bitmap);

    // The counters are static, so a reset clears the totals for all contexts, not just the one
    // being measured.
    static void ResetDrawCallDiagnostics();
    // Returns a copy, so later draws don't alter it. To measure one stretch of drawing without
    // resetting the shared totals, take a copy before and after and subtract: 120 calls minus 100
    // means 20 in between.
    static TDrawCallDiagnostics DrawCallDiagnostics();
    // Locked additions, for the platform draw call.
    static void AddDrawCallDiagnostics(int64_t calls, int64_t instances, int64_t vertices, int64_t indices);

    // ---- shared shader programs
    static TShaderProgram* FindOrCreateProgram(TVantrelContext* context, fmx::TContextShader* vs,
        fmx::TContextShader* gs, fmx::TContextShader* tse, fmx::TContextShader* tsc, fmx::TContextShader* ps);
    static void UseShaders(TVantrelContext* context, fmx::TContextShader* vs, fmx::TContextShader* gs,
        fmx::TContextShader* tse, fmx::TContextShader* tsc, fmx::TContextShader* ps);
    // The list serves all contexts, so program pointers obtained earlier, in whichever context,
    // must not be used after it is cleared.
    static void ClearPrograms();
    // `shaderType` is the platform's shader type (the platform class picks it from the shader's
    // kind); it reaches BuildShader unchanged.
    static uintptr_t CompileShaderSource(int32_t shaderType, const std::vector<uint8_t>& source);
    static TShaderProgram* GetCurrentProgram();
    static int32_t SharedProgramCount();
    TShaderProgram* GetProgram(fmx::TContextShader* vs, fmx::TContextShader* ps) const;
    // The program list is shared by all contexts, so no context is needed to drop one.
    static void RemoveProgram(TShaderProgram* program);
    void RemoveProgram(fmx::TContextShader* vs, fmx::TContextShader* ps);
    // The same without a context at hand (the program list is shared by all contexts).
    static void ReleaseProgram(fmx::TContextShader* vs, fmx::TContextShader* ps);
    void SetShaders(fmx::TContextShader* vs, fmx::TContextShader* gs, fmx::TContextShader* tse,
        fmx::TContextShader* tsc, fmx::TContextShader* ps);
    using fmx::TContext3D::SetShaders;

    // ---- scenes
    bool BeginSceneRendering();
    void EndSceneRendering();
    // One count for the process, not one per context: a scene open in one context is still counted
    // when another context asks.
    static int32_t SceneNestingCount();
    // The default refuses nothing; a platform overrides it when there are moments at which its
    // surface can't accept a scene.
    virtual bool CanBeginScene() { return true; }

    // ---- properties
    Single GetNearPlane() const { return FNearPlane; }
    void SetNearPlane(Single v)
    {
        // The value is stored first and the matrices are invalidated afterwards, so a matrix
        // rebuilt from then on sees the new plane. A subclass that writes the field directly has
        // to invalidate them itself. The value is taken as given, with no comparison against the
        // far plane.
        FNearPlane = v;
        InvalidateMatrices();
    }
    Single GetFarPlane() const { return FFarPlane; }
    void SetFarPlane(Single v)
    {
        // Same order as for the near plane. Moving both planes invalidates twice, which costs
        // little but means that a matrix read between the two calls mixes the new near plane with
        // the old far one.
        FFarPlane = v;
        InvalidateMatrices();
    }
    bool GetTranslucentRendering() const { return FTranslucentRendering; }
    void SetTranslucentRendering(bool v) { FTranslucentRendering = v; }
    // Reads the same flag as GetTranslucentRendering; the two names can't give different answers.
    bool IsTranslucentRendering() const { return FTranslucentRendering; }
    Single GetTranslucentDistance() const { return FTranslucentDistance; }
    void SetTranslucentDistance(Single v) { FTranslucentDistance = v; }
    const fmx::TMatrix3D& GetOriginalCameraMatrix() const { return FOriginalCameraMatrix; }
    void SetOriginalCameraMatrix(const fmx::TMatrix3D& m) { FOriginalCameraMatrix = m; }
    const TVantrelFogSettings& GetFog() const { return FFog; }
    // Replaces the whole record. To change one setting, copy the result of GetFog, edit the copy
    // and pass it back, since the getter gives only const access. Nothing is sent to a shader
    // here.
    void SetFog(const TVantrelFogSettings& f) { FFog = f; }
    TSmoothTargets GetSmoothTargets() const { return FSmoothTargets; }
    bool GetSupportMS() const { return FSupportMS; }
    TMeshBufferObject* GetCurrentCache() const { return FCurrentCache; }
    // Borrowed: the setter neither keeps the object alive nor deletes the previous one. Whoever
    // sets it has to put back null, or the earlier value, before the mesh buffer goes away.
    void SetCurrentCache(TMeshBufferObject* c) { FCurrentCache = c; }
    IVantrelLayeredMaterial* GetCurrentLayeredMaterial() const { return FCurrentLayeredMaterial; }
    // Borrowed as well, so it must be cleared before the material is destroyed; null stands for no
    // layered material being drawn.
    void SetCurrentLayeredMaterial(IVantrelLayeredMaterial* m) { FCurrentLayeredMaterial = m; }
    // This getter and the two below lend out a buffer that the context owns. Each returns null
    // while its buffer doesn't exist, and a returned pointer must not be deleted or kept past the
    // buffer's replacement.
    TFrameBufferObject* GetDefaultFrameBuf() const { return FDefaultFrameBuf.get(); }
    TFrameBufferObject* GetDefaultMSFrameBuf() const { return FDefaultMSFrameBuf.get(); }
    TFrameBufferObject* GetTranslucentBuf() const { return FTranslucentBuf.get(); }
    Single GetPointThreshold() const { return FPointThreshold; }
    Single GetPointSizeMin() const { return FPointSizeMin; }
    Single GetPointSizeMax() const { return FPointSizeMax; }
    int32_t GetPointOrigin() const { return FPointOrigin; }
    // An atomic read, so another thread may ask, but the value can be out of date as soon as it is
    // returned.
    int32_t GetMultipleSetContextState() const { return FMultipleSetContextState.load(); }

    // ---- states, blending, clears
    void SetContextStates(fmx::TContextStates states);
    void SetProjectionMatrix(const fmx::TMatrix3D& m);
    // Falls back to the default blending, not to the last value given to SetGlobalBlending. A
    // platform that remembers a global setting overrides this getter too, so that reading back
    // gives what was set.
    virtual TBlendSetting GetGlobalBlending() { return GetDefaultBlending(); }
    virtual void SetGlobalBlending(const TBlendSetting& value) = 0;
    // The settings come back by value, so editing the result leaves the context as it was until
    // the edited set goes through SetBlendings.
    virtual TBlendSettings GetBlendings();
    virtual void SetBlendings(const TBlendSettings& value);
    virtual TBlendSetting GetBlendingByIndex(int32_t index) const;
    virtual void SetBlendingByIndex(int32_t index, const TBlendSetting& value) = 0;
    virtual TBlendSetting GetDefaultBlending() = 0;
    virtual void EnableBlendingBuffers() = 0;
    virtual void DisableBlendingBuffers() = 0;
    // Non-virtual entry point; platforms implement DoSetTwoSidedRendering instead. The six
    // operations share one type and so do the two masks, so the compiler won't notice swapped
    // arguments: keep the order, first the front group, then the back group.
    void SetTwoSidedRendering(TStencilOpEx ff, TStencilOpEx fzf, TStencilOpEx fzp, TStencilOpEx bf, TStencilOpEx bzf,
        TStencilOpEx bzp, Cardinal frontMask, Cardinal backMask)
    {
        DoSetTwoSidedRendering(ff, fzf, fzp, bf, bzf, bzp, frontMask, backMask);
    }
    void SetPolygonOffsetFill(TPolygonOffsetFill mode, Single factor, Single units)
    {
        DoSetPolygonOffsetFill(mode, factor, units);
    }
    // Only forwards. FSmoothTargets, which GetSmoothTargets reports, isn't written here, so
    // keeping it current falls to the platform's DoSetSmoothMode.
    void SetSmoothMode(TSmoothTargets targets) { DoSetSmoothMode(targets); }
    // Takes just the targets out of the setting; its other values have no effect through this
    // call.
    void SetSmoothMode(const TSmoothSetting& setting) { DoSetSmoothMode(setting.Targets); }
    void SetPointSprites(bool enabled) { DoSetPointSprites(enabled); }
    void SetPointSpriteTextureMode() { DoSetPointSpriteTextureMode(); }
    void ClearEx(fmx::TClearTargets targets, fmx::TAlphaColor color, Single depth, Cardinal stencil)
    {
        DoClearEx(targets, color, depth, stencil);
    }
    // The colour travels as a bare pointer with no length, so the caller must supply as many
    // components as the platform's clear reads.
    void ClearBufferFloat(int32_t drawBuffer, const Single* color) { DoClearBufferFloat(drawBuffer, color); }
    virtual uint32_t MemoryBarrierFlagToValue(TMemoryBarrierFlag flag) = 0;
    uint32_t MemoryBarrierFlagsToValue(TMemoryBarrierFlags flags);
    virtual void SetMemoryBarrierBits(TMemoryBarrierFlags flags) = 0;
    virtual void SetMemoryBarrierBit(TMemoryBarrierFlag flag) = 0;
    virtual void FetchMemoryBarrierBit() = 0;
    virtual void SetFlatShading() = 0;
    virtual void SetSmoothShading() = 0;
    virtual void DrawScreenRectangle(const TAlphaColorF& color) = 0;
    // Converts the packed colour to floating point and hands over to the pure overload, so a
    // platform implements only that one. An override there hides this form for calls on the
    // subclass type unless it adds a using declaration.
    void DrawScreenRectangle(fmx::TAlphaColor color) { DrawScreenRectangle(TAlphaColorF::Create(color)); }
    virtual void BeginOrtho(Single left, Single top, Single right, Single bottom, Single aNear, Single aFar) = 0;
    virtual void BeginOrtho(const TOrthographicData& data) = 0;
    virtual void EndOrtho() = 0;
    virtual uint32_t GetTextureByTextureIndex(int32_t index) = 0;

    // ---- viewport and frame buffers
    virtual void StorePreviousContextSize() = 0;
    virtual void SetContextSize(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual void SetContextSize(const TVantrelContextSize& size) = 0;
    virtual TVantrelContextSize GetContextSize() = 0;
    virtual void BindDefaultBuffer();
    virtual void UnbindDefaultBuffer();
    virtual TFrameBufferObject* GetCurrentlyBoundBuffer() const;
    virtual void AttachTextureToDefaultBuffer(fmx::TTexture* texture, TRenderTarget target);
    virtual void AttachTextureToTranslucentBuffer(fmx::TTexture* texture, TRenderTarget target);
    virtual void LinkDepthBufferToTranslucentBuffer();
    virtual fmx::TTexture* GetCurrentTexture() const;
    fmx::TTexture* GetDefaultTexture() const;
    // The stack holds plain pointers and doesn't own the buffers, so a pushed buffer has to
    // outlive its entry. Each push needs its PopFBO, or later code sees the wrong buffer as
    // innermost.
    void PushFBO(TFrameBufferObject* fbo);
    TFrameBufferObject* PopFBO();
    // Works before the stack has been created: a null stack counts as 0, the same as an empty one.
    int32_t FBOStackCount() const { return static_cast<int32_t>(FFBOStack ? FFBOStack->size() : 0); }

    // ---- passes
    TRenderPasses* GetRenderPasses() const { return FPasses.get(); }
    TRenderPass* GetCurrentPass() const { return FCurrentPass; }
    const std::vector<TRenderPass*>* GetIntermediatePasses() const { return FIntermediatePasses.get(); }
    void ExecuteRenderPass(TRenderPass* pass, PRenderContext renderContext);
    virtual bool ExecuteRenderPasses(TRenderPassType type, PRenderContext renderContext);
    virtual bool PreProcessing(PRenderContext renderContext)
    {
        return ExecuteRenderPasses(TRenderPassType::Pre, renderContext);
    }
    virtual bool PostProcessing(PRenderContext renderContext)
    {
        return ExecuteRenderPasses(TRenderPassType::Post, renderContext);
    }
    // Pairs with EndRenderPass. Passes can nest, which is why the context keeps a stack of them
    // beside the current one.
    void BeginRenderPass(TRenderPass* pass);
    void EndRenderPass();
    // Clears only the current pass. The pass stack and the intermediate list keep their entries,
    // and no pass is destroyed.
    void ResetRenderPasses() { FCurrentPass = nullptr; }
    TRenderPass* GetCurrentRenderPass() const { return FCurrentPass; }
    void AddIntermediatePass(TRenderPass* pass);
    // Takes a pass that leaves the registry out of the intermediate list and the pass stack.
    void ForgetRenderPass(TRenderPass* pass);

    // ---- drawing and materials
    void DirectDrawPrimitives(fmx::TPrimitivesKind kind, const void* vertices, const void* indices,
        const fmx::TVertexDeclaration& decl, int32_t vertexSize, int32_t vertexCount, int32_t indexSize,
        int32_t indexCount);
    // A second overload for the engine's own primitive kinds. DoDirectDrawPrimitives receives the
    // kind as a plain byte, so at that level the enum it came from is no longer visible.
    void DirectDrawPrimitives(TVantrelPrimitivesKind kind, const void* vertices, const void* indices,
        const fmx::TVertexDeclaration& decl, int32_t vertexSize, int32_t vertexCount, int32_t indexSize,
        int32_t indexCount);
    virtual void DoDirectDrawPrimitives(uint8_t kind, const void* vertices, const void* indices,
        const fmx::TVertexDeclaration& decl, int32_t vertexSize, int32_t vertexCount, int32_t indexSize,
        int32_t indexCount);
    virtual void ApplyMaterial(fmx::TMaterial* material);
    virtual void ResetMaterial(fmx::TMaterial* material);

    // ---- lights
    const std::vector<TVantrelShaderLight>& GetShaderLights() const { return FShaderLights; }
    virtual int32_t AddLight(const fmx::TLightDescription& light);
    virtual int32_t AddLight(const TVantrelShaderLight& light);
    virtual void RemoveLight(int32_t index);
    virtual void ClearLights();

    // ---- instances
    virtual void CreateInstanceBuffer();
    virtual void DestroyInstanceBuffer();
    virtual void SetInstances(int32_t count, const void* data);
    // Only the count returns to 0; the instance buffer stays allocated for the next SetInstances.
    // Freeing it is the job of DestroyInstanceBuffer.
    virtual void UnsetInstances() { FInstanceCount = 0; }
    int32_t GetInstanceCount() const { return FInstanceCount; }
    TBufferObject* GetInstanceVAO() const { return FInstanceVAO.get(); }

    // ---- shader variables (on the current program)
    void SetShaderVariable(const std::string& name, const fmx::TMatrix3D& matrix, bool asMat4);
    using fmx::TContext3D::SetShaderVariable;
    // Has its own name because an integer passed to an overloaded SetShaderVariable could convert
    // to another parameter type or be ambiguous.
    void SetShaderVariableInt(const std::string& name, int32_t value);
    void SetShaderVariableArrayOfStruct(
        const std::string& name, const fmx::TTypeInfo* type, int32_t count, const void* data);

    // ---- clipping planes, frustum, boundary
    void ActivateClipPlane(int32_t index, const TPlaneF& plane);
    void DeactivateClipPlane(int32_t index);
    const TClipPlaneF* GetClippingPlane(int32_t index) const;
    bool IsClippingPlaneActive(int32_t index) const;
    void SetFrustum(const TVantrelFrustum& frustum);
    const TVantrelFrustum& GetFrustum() const { return FFrustum; }
    const fmx::TBoundingBox& GetFrustumBoundary() const { return FFrustumBox; }
    // Stores the scene's box, which is separate from the frustum's box returned by
    // GetFrustumBoundary; setting one doesn't touch the other.
    void SetSceneBoundary(const fmx::TBoundingBox& box) { FBoundary = box; }
    const fmx::TBoundingBox& GetSceneBoundary() const { return FBoundary; }
    fmx::TPoint3D ScreenToWorld(const fmx::TPointF& screenPos, fmx::TProjection projection);

    // Diagnostic line for one draw call.
    void LogDrawCall(
        const std::string& method, const TShaderProgram* program, const fmx::TTexture* texture, int32_t index);

protected:
    // Does no graphics work, only member defaults. While a base constructor runs, virtual calls
    // can't reach the subclass, and the operations needed are pure here, so the real setup waits
    // for the CreateFrom methods.
    TVantrelContext() = default;
    // The two constructors' work; platform subclasses call one from their constructor.
    void CreateFromWindow(
        void* parent, int32_t width, int32_t height, fmx::TMultisample multisample, bool depthStencil);
    void CreateFromTexture(fmx::TTexture* texture, fmx::TMultisample multisample, bool depthStencil);
    // The platform's default blending on draw buffer 0, once per process; platform subclasses
    // call it at the end of their constructor, with the device's limits known.
    void ApplyProcessDefaultBlending();
    // Platform subclasses call this first in their destructor (it reaches their overrides).
    void Done();

    void InitContext() override;
    bool DoBeginScene() override;
    void DoEndScene() override;
    void DoFreeBuffer() override;
    void DoResize() override;
    void DoSetShaders(fmx::TContextShader* vs, fmx::TContextShader* ps) override;
    void DoDrawPrimitives(uint8_t kind, const void* vertices, const void* indices, const fmx::TVertexDeclaration& decl,
        int32_t vertexSize, int32_t vertexCount, int32_t indexSize, int32_t indexCount) override;
    void DoSetShaderVariable(const std::string& name, const fmx::TMatrix3D& matrix) override;
    using fmx::TContext3D::DoSetShaderVariable;
    fmx::TMatrix3D GetProjectionMatrix() override;
    fmx::TMatrix3D GetScreenMatrix() override;

    // The Do operations from here on are the platform's side of the public methods above. Outside
    // code goes through the public names, so work added to a wrapper applies to all platforms.
    virtual void DoSetContextStates(fmx::TContextStates states) = 0;
    virtual void DoClearEx(fmx::TClearTargets targets, fmx::TAlphaColor color, Single depth, Cardinal stencil) = 0;
    virtual void DoClearBufferFloat(int32_t drawBuffer, const Single* color) = 0;
    virtual void DoSetTwoSidedRendering(TStencilOpEx ff, TStencilOpEx fzf, TStencilOpEx fzp, TStencilOpEx bf,
        TStencilOpEx bzf, TStencilOpEx bzp, Cardinal frontMask, Cardinal backMask) = 0;
    virtual void DoSetPolygonOffsetFill(TPolygonOffsetFill mode, Single factor, Single units) = 0;
    virtual void DoSetSmoothMode(TSmoothTargets targets) = 0;
    virtual void DoSetPointSprites(bool enabled) = 0;
    virtual void DoSetPointSpriteTextureMode() = 0;
    virtual void DoSetShaderVariableMatrix(const std::string& name, const fmx::TMatrix3D& matrix) = 0;
    virtual void DoSetShaderVariableInt(const std::string& name, const int32_t* values, int32_t highIndex) = 0;
    // The pointer is passed by reference, so an implementation can move the caller's pointer past
    // the data it has read. A caller that needs the start again must keep its own copy. Unlike its
    // neighbours it isn't pure, so platforms may leave it alone.
    virtual void DoSetShaderVariableArrayOfStruct(
        const std::string& name, const fmx::TTypeInfo* type, int32_t count, const uint8_t*& data);

    // Members are destroyed in reverse order of declaration. The frame buffer stack, declared
    // further down, therefore goes before the default and translucent buffers it may point to;
    // keep that order when adding fields.
    std::unique_ptr<TFrameBufferObject> FDefaultFrameBuf;
    std::unique_ptr<TFrameBufferObject> FDefaultMSFrameBuf;
    bool FSupportMS = false;
    std::unique_ptr<TFrameBufferObject> FTranslucentBuf;
    bool FTranslucentRendering = false;
    Single FTranslucentDistance = 0;
    // Starting planes of 0.1 and 10000 give a far-to-near ratio of 100,000 to 1. With a standard
    // perspective depth buffer, lowering the near plane costs much more depth precision than
    // raising the far one.
    Single FNearPlane = 0.1f;
    Single FFarPlane = 10000.0f;
    TBlendSettings FBlendingBuffers{};
    TSmoothTargets FSmoothTargets;
    TVantrelContextSize FOldViewport;
    fmx::TMatrix3D FOriginalCameraMatrix = fmx::TMatrix3D::Identity();
    fmx::TBoundingBox FBoundary;
    fmx::TBoundingBox FFrustumBox;
    TVantrelFrustum FFrustum;
    std::vector<TVantrelShaderLight> FShaderLights;
    TVantrelFogSettings FFog;
    // Owns the pass registry. The intermediate list and the pass stack below are declared after
    // it, so they are destroyed first and don't outlive the passes they refer to.
    std::unique_ptr<TRenderPasses> FPasses;
    TRenderPass* FCurrentPass = nullptr;                            // not owned
    std::unique_ptr<std::vector<TRenderPass*>> FIntermediatePasses; // does not own the passes
    std::unique_ptr<std::vector<TRenderPass*>> FRenderPassStack;
    std::unique_ptr<std::vector<TFrameBufferObject*>> FFBOStack; // bound frame buffers, innermost last
    bool FDefaultBufferFallbackBind = false;
    TMeshBufferObject* FCurrentCache = nullptr; // not owned
    std::unique_ptr<TBufferObject> FInstanceVAO;
    int32_t FInstanceCount = 0;
    IVantrelLayeredMaterial* FCurrentLayeredMaterial = nullptr; // not owned
    // Fixed storage: the elements don't move while the context exists, and an index outside 0 to 7
    // must be rejected before it is used here.
    std::array<TClipPlaneF, 8> FClippingPlanes{};
    int32_t FPointOrigin = 0;
    Single FPointThreshold = 5.0f;
    // Together with the next field, a size range of 1 to 512, so the default threshold of 5 lies
    // near its lower end.
    Single FPointSizeMin = 1.0f;
    Single FPointSizeMax = 512.0f;
    std::atomic<int32_t> FMultipleSetContextState{0};

private:
    bool FDone = false;
};

// Unit start and end: the process-wide defaults, and the release of shared programs and the
// extension list.
void InitializeContextUnit();
// Belongs after the last context has finished drawing, since the programs it releases are shared
// by all of them.
void FinalizeContextUnit();

} // namespace vantrel
