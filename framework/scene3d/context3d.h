#pragma once
// The platform's 3D render context: state table, matrices, scene nesting, lights, draw and
// shader steps as virtual operations, picking; the context classes and the context manager.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/scene3d/materials.h"
#include "framework/scene3d/types3d.h"

namespace fmx {

class TBitmap;
class TContext3D;
class TContextShader;
class TTexture;

enum class TVertexFormat : uint8_t {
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
    Tangent
};
struct TVertexElement {
    TVertexFormat Format = TVertexFormat::Vertex;
    uint32_t Offset = 0;
};
using TVertexDeclaration = std::vector<TVertexElement>;

// The canvas lock: one process-wide re-entrant lock that scene rendering and canvas drawing
// share. Held from a context's scene begin to its end; the holding thread may take it again.
class TCanvasLock
{
public:
    static void Lock();
    static void Unlock();
    static bool TryLock();
    // Nesting depth of the calling thread (0 when it does not hold the lock).
    static int OwnDepth();
};

// What the platform keeps per context class ("class-level" operations live here: a context
// class is an object, the context manager knows them and reports the default one).
class TContext3DClass
{
public:
    virtual ~TContext3DClass() = default;
    virtual std::string ClassName() const = 0;
    virtual std::unique_ptr<TContext3D> CreateFromWindow(
        void* parent, int32_t width, int32_t height, TMultisample multisample, bool depthStencil) const = 0;
    virtual std::unique_ptr<TContext3D> CreateFromTexture(
        TTexture* texture, TMultisample multisample, bool depthStencil) const = 0;
    virtual bool Valid() const { return true; }
    virtual void InitializeTexture(TTexture&) const { }
    virtual void FinalizeTexture(TTexture&) const { }
    virtual void UpdateTexture(TTexture&, const void*, int32_t) const { }
    virtual void InitializeShader(TContextShader&) const { }
    virtual void FinalizeShader(TContextShader&) const { }
    virtual TContextShaderArch ShaderArch() const { return TContextShaderArch::GLSL; }
    virtual TIndexBufferSupport IndexBufferSupport() const { return TIndexBufferSupport::Int32; }
    virtual int32_t MaxTextureSize() const { return 0; }
    virtual int32_t MaxLightCount() const { return 0; }
    virtual TContextStyles Style() const { return {}; }
    virtual int32_t TextureUnitCount() const { return 8; }
    virtual TPixelFormat PixelFormat() const { return TPixelFormat::BGRA; }
};

class TContextManager
{
public:
    // Registers (again) a class; a default registration makes it the default class.
    static void RegisterContext(const TContext3DClass* contextClass, bool isDefault);
    static void UnregisterContext(const TContext3DClass* contextClass);
    static void UnregisterContextClasses();
    // The default class: the last one registered as default, else the first registered; null
    // when none is registered.
    static const TContext3DClass* DefaultContextClass();
    static std::unique_ptr<TContext3D> CreateFromWindow(
        void* parent, int32_t width, int32_t height, TMultisample multisample, bool depthStencil);
    static std::unique_ptr<TContext3D> CreateFromTexture(
        TTexture* texture, TMultisample multisample, bool depthStencil);
    static void InitializeShader(TContextShader* shader);
    static void FinalizeShader(TContextShader* shader);
};

class TContext3D
{
public:
    virtual ~TContext3D();
    TContext3D(const TContext3D&) = delete;
    TContext3D& operator=(const TContext3D&) = delete;

    virtual const TContext3DClass& GetClass() const = 0;
    std::string ClassName() const { return GetClass().ClassName(); }
    bool Valid() const { return GetClass().Valid(); }

    int32_t GetWidth() const { return FWidth; }
    int32_t GetHeight() const { return FHeight; }
    float GetScale() const { return FScale; }
    TTexture* GetTexture() const { return FTexture; }
    void* GetParent() const { return FParent; }
    TMultisample GetMultisample() const { return FMultisample; }
    bool GetDepthStencil() const { return FDepthStencil; }
    void SetSize(int32_t width, int32_t height);
    void SetScale(float scale);

    // Scenes nest: only the outermost begin and end of a context reach DoBeginScene/DoEndScene.
    bool BeginScene();
    void EndScene();
    int32_t GetBeginSceneCount() const { return FBeginSceneCount; }
    // Outermost scenes open on any context (the platform's own nesting counter).
    static int32_t GlobalBeginSceneCount();

    // State table: one entry per state; a state switches its partners off.
    void SetContextState(TContextState state);
    bool GetContextState(TContextState state) const { return FCurrentStates[static_cast<int>(state)]; }
    void PushContextStates();
    void PopContextStates();

    void Clear(TClearTargets targets, TAlphaColor color, float depth, uint32_t stencil);
    void SetStencilOp(TStencilOp fail, TStencilOp zFail, TStencilOp zPass) { DoSetStencilOp(fail, zFail, zPass); }
    void SetStencilFunc(TStencilFunc func, uint32_t ref, uint32_t mask) { DoSetStencilFunc(func, ref, mask); }

    // Read-back of the rendered image: rows top to bottom, 32-bit BGRA, `pitch` bytes apart.
    void CopyToBits(void* bits, int32_t pitch, const TRectF& rect) { DoCopyToBits(bits, pitch, rect); }
    void CopyToBitmap(TBitmap& dest, const TRectF& rect) { DoCopyToBitmap(dest, rect); }

    // Matrices (row vectors): model, camera (view) and the derived projection and screen.
    void SetMatrix(const TMatrix3D& m);
    const TMatrix3D& GetCurrentMatrix() const { return FCurrentMatrix; }
    void SetCameraMatrix(const TMatrix3D& m);
    const TMatrix3D& GetCurrentCameraMatrix() const { return FCurrentCameraMatrix; }
    const TMatrix3D& GetCurrentCameraInvMatrix() const { return FCurrentCameraInvMatrix; }
    void SetCameraAngleOfView(float angle);
    float GetCurrentAngleOfView() const { return FCurrentAngleOfView; }
    TMatrix3D GetCurrentProjectionMatrix() { return GetProjectionMatrix(); }
    TMatrix3D GetCurrentScreenMatrix() { return GetScreenMatrix(); }
    TMatrix3D GetCurrentModelViewProjectionMatrix();
    void SetRenderToMatrix(const TMatrix3D& m);
    void SetCenterOffset(const TPointF& offset);
    void InvalidateMatrices()
    {
        FRecalcProjectionMatrix = true;
        FRecalcScreenMatrix = true;
    }

    std::vector<TLightDescription>& GetLights() { return FLights; }

    void CreateBuffer();
    void FreeBuffer();

    // Draws with a material applied around the draw step.
    void DrawPrimitives(TPrimitivesKind kind, const void* vertices, const void* indices, const TVertexDeclaration& decl,
        int32_t vertexSize, int32_t vertexCount, int32_t indexSize, int32_t indexCount, TMaterial* material,
        float opacity);

    // Immediate drawing in one colour, in the coordinates of the current matrix: a line, and
    // the twelve edges of a box about its centre (the platform's cube outline).
    void DrawLine(const TPoint3D& startPoint, const TPoint3D& endPoint, float opacity, TAlphaColor color);
    void DrawCube(const TPoint3D& center, const TPoint3D& size, float opacity, TAlphaColor color);
    // The six faces of that box filled in one colour, each wound clockwise seen from outside.
    void FillCube(const TPoint3D& center, const TPoint3D& size, float opacity, TAlphaColor color);

    // The opacity of the draw call in progress (1 outside one); materials read it.
    float GetCurrentOpacity() const { return FCurrentOpacity; }

    void SetShaders(TContextShader* vertexShader, TContextShader* pixelShader);
    void SetShaderVariable(const std::string& name, const TVector3D* data, int32_t count);
    void SetShaderVariable(const std::string& name, const TMatrix3D& matrix);
    void SetShaderVariable(const std::string& name, TTexture* texture);
    void SetShaderVariable(const std::string& name, TAlphaColor color);

    // Ray through a point of the context's surface (in pixels): for the camera projection from
    // the camera's eye, for the screen projection from the screen matrix's eye.
    void Pick(float x, float y, TProjection projection, TVector3D& rayPos, TVector3D& rayDir);

protected:
    TContext3D() = default;
    // Two-phase construction so that InitContext reaches the subclass.
    void InitFromWindow(void* parent, int32_t width, int32_t height, TMultisample multisample, bool depthStencil);
    void InitFromTexture(TTexture* texture, TMultisample multisample, bool depthStencil);
    virtual void InitContext();

    virtual bool DoBeginScene() { return true; }
    virtual void DoEndScene();
    virtual void DoClear(TClearTargets, TAlphaColor, float, uint32_t) { }
    virtual void DoSetContextState(TContextState) { }
    virtual void DoSetStencilOp(TStencilOp, TStencilOp, TStencilOp) { }
    virtual void DoSetStencilFunc(TStencilFunc, uint32_t, uint32_t) { }
    virtual void DoCopyToBits(void*, int32_t, const TRectF&) { }
    // Default: maps the bitmap for writing and copies into it through DoCopyToBits.
    virtual void DoCopyToBitmap(TBitmap& dest, const TRectF& rect);
    virtual void DoCreateBuffer() { }
    virtual void DoFreeBuffer() { }
    virtual void DoResize() { }
    virtual void DoDrawPrimitives(uint8_t kind, const void* vertices, const void* indices,
        const TVertexDeclaration& decl, int32_t vertexSize, int32_t vertexCount, int32_t indexSize, int32_t indexCount);
    // The platform's batch draw call; the default draws nothing.
    virtual void DoDrawPrimitivesBatch(uint8_t /*kind*/, const void* /*vertices*/, const void* /*indices*/,
        const TVertexDeclaration& /*decl*/, int32_t /*vertexSize*/, int32_t /*vertexCount*/, int32_t /*indexSize*/,
        int32_t /*indexCount*/)
    { }
    virtual void DoSetShaders(TContextShader*, TContextShader*) { }
    virtual void DoSetShaderVariable(const std::string&, const TVector3D*, int32_t) { }
    virtual void DoSetShaderVariable(const std::string&, TTexture*) { }
    // Default: the four rows of the matrix as an array of four vectors.
    virtual void DoSetShaderVariable(const std::string& name, const TMatrix3D& matrix);
    virtual TMatrix3D GetProjectionMatrix();
    virtual TMatrix3D GetScreenMatrix();

    // Called by the outermost begin when other scenes are open (their states survive ours).
    bool PushStatesForNestedScene();

    void* FParent = nullptr;
    TTexture* FTexture = nullptr; // not owned
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    float FScale = 1.0f;
    TMultisample FMultisample = TMultisample::None;
    bool FDepthStencil = false;
    int32_t FBeginSceneCount = 0;
    bool FStatesPushedForScene = false;
    std::array<bool, ContextStateCount> FCurrentStates{};
    std::vector<std::array<bool, ContextStateCount>> FStateStack;
    std::vector<TLightDescription> FLights;
    TMatrix3D FCurrentMatrix = TMatrix3D::Identity();
    TMatrix3D FCurrentCameraMatrix = TMatrix3D::Identity();
    TMatrix3D FCurrentCameraInvMatrix = TMatrix3D::Identity();
    float FCurrentAngleOfView = 45.0f;
    TMatrix3D FProjectionMatrix = TMatrix3D::Identity();
    TMatrix3D FInvProjectionMatrix = TMatrix3D::Identity();
    bool FRecalcProjectionMatrix = true;
    TMatrix3D FScreenMatrix = TMatrix3D::Identity();
    TMatrix3D FInvScreenMatrix = TMatrix3D::Identity();
    bool FRecalcScreenMatrix = true;
    TPointF FCenterOffset{0, 0};
    TMatrix3D FRenderToMatrix = TMatrix3D::Identity();
    float FCurrentOpacity = 1.0f;
    // The material of the immediate drawing; made on first use.
    std::unique_ptr<TColorMaterial> FColorMaterial;

    static int32_t& GlobalSceneCounter();
};

} // namespace fmx
