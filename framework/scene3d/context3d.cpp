/*
 * Implements the recursive canvas lock, the registry that picks a 3D context class, and the base
 * 3D context that drawing goes through. The registry creates contexts and compiles shaders with
 * its default class. A context brackets drawing in BeginScene and EndScene, keeps its state flags
 * and cached matrices, and hands the device work to its Do... methods. Setters that affect
 * projection mark the caches stale, and the matrix getters rebuild them on the next read. The draw
 * helpers build small vertex and index arrays and pass them to DrawPrimitives, which wraps the
 * draw in the material's Apply and Reset.
 */
#include "framework/scene3d/context3d.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "framework/graphics/bitmap.h"
#include "framework/scene3d/shaders.h"
#include "framework/scene3d/textures.h"

namespace fmx {

// ---------------------------------------------------------------- canvas lock

namespace {
// A function-local static is built on first use, so code running during static initialization can
// already take the lock. The mutex is recursive so that a thread holding it can lock again, and it
// is released once unlocks match locks.
std::recursive_mutex& CanvasMutex()
{
    static std::recursive_mutex m;
    return m;
}
// The calling thread's own count of holds on the mutex. Being thread-local, it needs no
// synchronization, and it has to change in step with every lock and unlock.
thread_local int GCanvasDepth = 0;
} // namespace

void TCanvasLock::Lock()
{
    CanvasMutex().lock();
    ++GCanvasDepth;
}

void TCanvasLock::Unlock()
{
    // Unlocking a mutex the thread does not own is undefined behaviour, so the thread's own depth
    // is tested first and a mismatch becomes an exception.
    if (GCanvasDepth <= 0) throw EInvalidOperation("canvas lock released by a thread that does not hold it");
    --GCanvasDepth;
    CanvasMutex().unlock();
}

// Never waits. A thread that already holds the lock can succeed again and then owes one more
// Unlock; on failure the depth stays as it was, so no Unlock is owed.
bool TCanvasLock::TryLock()
{
    if (!CanvasMutex().try_lock()) return false;
    ++GCanvasDepth;
    return true;
}

int TCanvasLock::OwnDepth() { return GCanvasDepth; }

// ---------------------------------------------------------------- context manager

namespace {
struct TContextClassEntry {
    const TContext3DClass* Class;
    bool IsDefault;
};
std::vector<TContextClassEntry>& ContextClasses()
{
    static std::vector<TContextClassEntry> classes;
    return classes;
}
} // namespace

// Registering a class again drops its old entry and appends a new one, so it appears once, carries
// the latest default flag and counts as the newest registration.
void TContextManager::RegisterContext(const TContext3DClass* contextClass, bool isDefault)
{
    if (!contextClass) return;
    auto& list = ContextClasses();
    std::erase_if(list, [&](const TContextClassEntry& e) { return e.Class == contextClass; });
    list.push_back({contextClass, isDefault});
}

void TContextManager::UnregisterContext(const TContext3DClass* contextClass)
{
    std::erase_if(ContextClasses(), [&](const TContextClassEntry& e) { return e.Class == contextClass; });
}

void TContextManager::UnregisterContextClasses() { ContextClasses().clear(); }

// Searches from the newest entry back, so the last class registered as default wins; without a
// default the oldest entry is used. With A (default), B (default) and C (plain) registered in that
// order the answer is B; with none of them default it is A. Null means that nothing is registered.
const TContext3DClass* TContextManager::DefaultContextClass()
{
    const auto& list = ContextClasses();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->IsDefault) return it->Class;
    return list.empty() ? nullptr : list.front().Class;
}

std::unique_ptr<TContext3D> TContextManager::CreateFromWindow(
    void* parent, int32_t width, int32_t height, TMultisample multisample, bool depthStencil)
{
    const TContext3DClass* cls = DefaultContextClass();
    // Creation cannot go on without a class, so this throws, whereas the shader calls below
    // quietly skip their class step.
    if (!cls) throw EContext3DException("no 3D context class registered");
    return cls->CreateFromWindow(parent, width, height, multisample, depthStencil);
}

std::unique_ptr<TContext3D> TContextManager::CreateFromTexture(
    TTexture* texture, TMultisample multisample, bool depthStencil)
{
    const TContext3DClass* cls = DefaultContextClass();
    if (!cls) throw EContext3DException("no 3D context class registered");
    return cls->CreateFromTexture(texture, multisample, depthStencil);
}

void TContextManager::InitializeShader(TContextShader* shader)
{
    const TContext3DClass* cls = DefaultContextClass();
    if (shader && cls) cls->InitializeShader(*shader);
}

// The handle is zeroed even when no class is registered. Zero is what SetShaders takes as not
// compiled, so a finalized shader is compiled again at its next use.
void TContextManager::FinalizeShader(TContextShader* shader)
{
    const TContext3DClass* cls = DefaultContextClass();
    if (shader && cls) cls->FinalizeShader(*shader);
    if (shader) shader->SetHandle(0);
}

// ---------------------------------------------------------------- context

int32_t& TContext3D::GlobalSceneCounter()
{
    // One count shared by all contexts. It rises only for a context's outermost BeginScene: if A
    // begins twice and then B begins once, it reads 2, not 3.
    static int32_t counter = 0;
    return counter;
}

int32_t TContext3D::GlobalBeginSceneCount() { return GlobalSceneCounter(); }

TContext3D::~TContext3D() = default;

void TContext3D::InitFromWindow(
    void* parent, int32_t width, int32_t height, TMultisample multisample, bool depthStencil)
{
    FParent = parent;
    FWidth = width;
    FHeight = height;
    FMultisample = multisample;
    FDepthStencil = depthStencil;
    InitContext();
}

// The size is taken from the texture before InitContext runs. A texture that still has no handle
// is initialized last, once the context's own fields are set.
void TContext3D::InitFromTexture(TTexture* texture, TMultisample multisample, bool depthStencil)
{
    FTexture = texture;
    if (texture) {
        FWidth = texture->GetWidth();
        FHeight = texture->GetHeight();
    }
    FMultisample = multisample;
    FDepthStencil = depthStencil;
    InitContext();
    if (texture && texture->GetHandle() == 0) texture->Initialize();
}

// Resets the view, lights and state flags to their defaults, but leaves size, multisample and
// depth settings alone because both Init methods assign those beforehand.
void TContext3D::InitContext()
{
    FScale = 1.0f;
    FLights.clear();
    FCurrentMatrix = TMatrix3D::Identity();
    FCurrentCameraMatrix = TMatrix3D::Identity();
    FCurrentCameraInvMatrix = TMatrix3D::Identity();
    FCurrentAngleOfView = 45.0f;
    FRenderToMatrix = TMatrix3D::Identity();
    FCenterOffset = TPointF(0, 0);
    FCurrentStates.fill(false);
    InvalidateMatrices();
}

// An unchanged size returns early, which spares DoResize. Otherwise the new size is stored before
// DoResize is called, so that it sees the new values.
void TContext3D::SetSize(int32_t width, int32_t height)
{
    if (width == FWidth && height == FHeight) return;
    FWidth = width;
    FHeight = height;
    InvalidateMatrices();
    DoResize();
}

void TContext3D::SetScale(float scale)
{
    FScale = scale;
    InvalidateMatrices();
}

bool TContext3D::PushStatesForNestedScene()
{
    // BeginScene has already counted this scene, so a value above 1 means another context's scene
    // is still open. The flag tells DoEndScene that there is a snapshot to pop, and the result
    // tells BeginScene the same in case starting fails.
    if (GlobalSceneCounter() > 1) {
        PushContextStates();
        FStatesPushedForScene = true;
        return true;
    }
    return false;
}

// Only the outermost call starts the device scene; nested calls just raise the count. An exception
// from DoBeginScene is turned into a false result. After false the scene count is unchanged, so
// the caller must not pair that call with EndScene.
bool TContext3D::BeginScene()
{
    bool result;
    if (FBeginSceneCount == 0) {
        ++GlobalSceneCounter();
        const bool pushed = PushStatesForNestedScene();
        try {
            result = DoBeginScene();
        } catch (...) {
            result = false;
        }
        if (!result) {
            // Undoes the steps above in reverse, so a failed start leaves neither a stale snapshot
            // on the stack nor an extra scene in the global count.
            if (pushed) {
                FStatesPushedForScene = false;
                PopContextStates();
            }
            --GlobalSceneCounter();
        }
    } else {
        result = FBeginSceneCount > 0;
    }
    if (result) ++FBeginSceneCount;
    return result;
}

// The device scene ends when the count is 1, before it drops to 0, so DoEndScene still runs inside
// the scene. A surplus call at 0 changes nothing.
void TContext3D::EndScene()
{
    if (FBeginSceneCount == 1) {
        DoEndScene();
        if (GlobalSceneCounter() > 0) --GlobalSceneCounter();
    }
    if (FBeginSceneCount > 0) --FBeginSceneCount;
}

void TContext3D::DoEndScene()
{
    if (FStatesPushedForScene) {
        // Cleared before popping so that one push is matched by exactly one pop.
        FStatesPushedForScene = false;
        PopContextStates();
    }
}

// States form groups that exclude each other, so the others in the group are cleared before the
// new one is set. Choosing csBackFace, for example, clears csFrontFace and csAllFace. A new state
// needs its own case here, or its opposite would stay flagged beside it.
void TContext3D::SetContextState(TContextState state)
{
    using S = TContextState;
    auto off = [&](S s) { FCurrentStates[static_cast<int>(s)] = false; };
    switch (state) {
    case S::cs2DScene: off(S::cs3DScene); break;
    case S::cs3DScene: off(S::cs2DScene); break;
    case S::csZTestOn: off(S::csZTestOff); break;
    case S::csZTestOff: off(S::csZTestOn); break;
    case S::csZWriteOn: off(S::csZWriteOff); break;
    case S::csZWriteOff: off(S::csZWriteOn); break;
    case S::csAlphaBlendOn: off(S::csAlphaBlendOff); break;
    case S::csAlphaBlendOff: off(S::csAlphaBlendOn); break;
    case S::csStencilOn: off(S::csStencilOff); break;
    case S::csStencilOff: off(S::csStencilOn); break;
    case S::csColorWriteOn: off(S::csColorWriteOff); break;
    case S::csColorWriteOff: off(S::csColorWriteOn); break;
    case S::csScissorOn: off(S::csScissorOff); break;
    case S::csScissorOff: off(S::csScissorOn); break;
    case S::csFrontFace:
        off(S::csBackFace);
        off(S::csAllFace);
        break;
    case S::csBackFace:
        off(S::csFrontFace);
        off(S::csAllFace);
        break;
    case S::csAllFace:
        off(S::csFrontFace);
        off(S::csBackFace);
        break;
    }
    FCurrentStates[static_cast<int>(state)] = true;
    DoSetContextState(state);
}

void TContext3D::PushContextStates() { FStateStack.push_back(FCurrentStates); }

void TContext3D::PopContextStates()
{
    if (FStateStack.empty()) return;
    // Copied, not referenced, because pop_back destroys the stack's element while the values are
    // still needed below.
    const auto saved = FStateStack.back();
    FStateStack.pop_back();
    // Replays the saved states through SetContextState so that DoSetContextState is called for
    // them too, not just the flags changed.
    for (int i = 0; i < ContextStateCount; ++i)
        if (saved[i]) SetContextState(static_cast<TContextState>(i));
    // The replay clears a flag only when a state of the same group was saved. This assignment
    // makes the flags equal the snapshot even for groups that had nothing set.
    FCurrentStates = saved;
}

void TContext3D::Clear(TClearTargets targets, TAlphaColor color, float depth, uint32_t stencil)
{
    DoClear(targets, color, depth, stencil);
}

void TContext3D::SetMatrix(const TMatrix3D& m) { FCurrentMatrix = m; }

// The inverse is computed here, so the two camera matrices always agree. The projection cache does
// not contain the camera and stays valid.
void TContext3D::SetCameraMatrix(const TMatrix3D& m)
{
    FCurrentCameraMatrix = m;
    FCurrentCameraInvMatrix = m.Inverse();
}

void TContext3D::SetCameraAngleOfView(float angle)
{
    FCurrentAngleOfView = angle;
    FRecalcProjectionMatrix = true;
}

TMatrix3D TContext3D::GetCurrentModelViewProjectionMatrix()
{
    // A 2D scene (screen quads) is laid out in pixels: the screen matrix projects it.
    if (FCurrentStates[static_cast<int>(TContextState::cs2DScene)]) return FCurrentMatrix * GetScreenMatrix();
    // Vectors are rows multiplied from the left, so the factors apply in reading order: model,
    // camera, projection.
    return FCurrentMatrix * FCurrentCameraMatrix * GetProjectionMatrix();
}

void TContext3D::SetRenderToMatrix(const TMatrix3D& m)
{
    FRenderToMatrix = m;
    InvalidateMatrices();
}

void TContext3D::SetCenterOffset(const TPointF& offset)
{
    FCenterOffset = offset;
    InvalidateMatrices();
}

// Rebuilt only when marked stale, and its inverse is refreshed at the same time. The aspect is
// width over height, so 800 by 600 gives about 1.33; a zero height gives 1 and avoids the
// division.
TMatrix3D TContext3D::GetProjectionMatrix()
{
    if (!FRecalcProjectionMatrix) return FProjectionMatrix;
    const float aspect = std::fabs(static_cast<float>(FHeight)) < 1e-12f ? 1.0f : static_cast<float>(FWidth) / FHeight;
    TMatrix3D m = TMatrix3D::CreatePerspectiveFovRH(DegToRad(FCurrentAngleOfView), aspect, 1.0f, 1000.0f);
    if (FRenderToMatrix.m41 != 0 || FRenderToMatrix.m11 != 1) m = m * FRenderToMatrix;
    // Applied after the perspective, the shift is scaled by w and survives the divide unchanged,
    // so near and far points move equally. An X of 0.5 moves the picture by a quarter of the
    // width, since the normalized range is 2 wide.
    m = m * TMatrix3D::CreateTranslation(TPoint3D(FCenterOffset.X, FCenterOffset.Y, 0));
    FProjectionMatrix = m;
    FInvProjectionMatrix = m.Inverse();
    FRecalcProjectionMatrix = false;
    return m;
}

TMatrix3D TContext3D::GetScreenMatrix()
{
    if (!FRecalcScreenMatrix) return FScreenMatrix;
    FScreenMatrix = FRenderToMatrix;
    FInvScreenMatrix = FScreenMatrix.Inverse();
    FRecalcScreenMatrix = false;
    return FScreenMatrix;
}

void TContext3D::CreateBuffer()
{
    InvalidateMatrices();
    DoCreateBuffer();
}

void TContext3D::FreeBuffer() { DoFreeBuffer(); }

void TContext3D::DrawPrimitives(TPrimitivesKind kind, const void* vertices, const void* indices,
    const TVertexDeclaration& decl, int32_t vertexSize, int32_t vertexCount, int32_t indexSize, int32_t indexCount,
    TMaterial* material, float opacity)
{
    // Puts the previous opacity back on every way out, exceptions included. It is declared before
    // the draw, so Reset still sees this draw's opacity.
    struct TOpacityScope {
        float& Slot;
        float Saved;
        ~TOpacityScope() { Slot = Saved; }
    } scope{FCurrentOpacity, FCurrentOpacity};
    FCurrentOpacity = opacity;
    // Runs after the opacity is set, so a material that reads the current opacity gets the value
    // for this draw.
    if (material) material->Apply(*this);
    try {
        DoDrawPrimitives(
            static_cast<uint8_t>(kind), vertices, indices, decl, vertexSize, vertexCount, indexSize, indexCount);
    } catch (...) {
        if (material) material->Reset(*this);
        throw;
    }
    if (material) material->Reset(*this);
}

void TContext3D::DrawLine(const TPoint3D& startPoint, const TPoint3D& endPoint, float opacity, TAlphaColor color)
{
    const TPoint3D points[2] = {startPoint, endPoint};
    const uint16_t indices[2] = {0, 1};
    // Made on the first draw that needs it and then shared with DrawCube and FillCube, which is
    // why each of them sets the colour before drawing.
    if (!FColorMaterial) FColorMaterial = std::make_unique<TColorMaterial>();
    FColorMaterial->SetColor(color);
    DrawPrimitives(TPrimitivesKind::Lines, points, indices, {{TVertexFormat::Vertex, 0}}, sizeof(TPoint3D), 2,
        sizeof(uint16_t), 2, FColorMaterial.get(), opacity);
}

void TContext3D::DrawCube(const TPoint3D& center, const TPoint3D& size, float opacity, TAlphaColor color)
{
    // Corner i has the high x for bit 0, the high y for bit 1, the high z for bit 2.
    TPoint3D corners[8];
    // Corner 5 is binary 101, so it takes high x, low y and high z.
    for (int i = 0; i < 8; ++i)
        corners[i] = TPoint3D(center.X + (i & 1 ? 0.5f : -0.5f) * size.X, center.Y + (i & 2 ? 0.5f : -0.5f) * size.Y,
            center.Z + (i & 4 ? 0.5f : -0.5f) * size.Z);
    // Twelve index pairs whose corners differ in a single bit: the first four run along x, the
    // next four along y and the last four along z. They depend on the corner numbering above.
    static constexpr uint16_t edges[24] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3, 4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7};
    if (!FColorMaterial) FColorMaterial = std::make_unique<TColorMaterial>();
    FColorMaterial->SetColor(color);
    DrawPrimitives(TPrimitivesKind::Lines, corners, edges, {{TVertexFormat::Vertex, 0}}, sizeof(TPoint3D), 8,
        sizeof(uint16_t), 24, FColorMaterial.get(), opacity);
}

void TContext3D::FillCube(const TPoint3D& center, const TPoint3D& size, float opacity, TAlphaColor color)
{
    // Faces +x, -x, +y, -y, +z, -z: the normal's axis n and side, and two axes u, v whose
    // cross product points outward; the corners c - u - v, c - u + v, c + u + v, c + u - v
    // then run clockwise seen from outside.
    static constexpr int axes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
    static constexpr float signs[6] = {1, -1, 1, -1, 1, -1};
    const float half[3] = {size.X * 0.5f, size.Y * 0.5f, size.Z * 0.5f};
    const float mid[3] = {center.X, center.Y, center.Z};
    // Every face has four corners of its own, hence 24 vertices, and two triangles, hence 36
    // indices.
    TPoint3D corners[24];
    uint16_t indices[36];
    for (int f = 0; f < 6; ++f) {
        const int n = axes[f][0], u = axes[f][1], v = axes[f][2];
        const float su[4] = {-1, -1, 1, 1}, sv[4] = {-1, 1, 1, -1};
        for (int k = 0; k < 4; ++k) {
            float p[3] = {mid[0], mid[1], mid[2]};
            // The normal axis gets a fixed side and the other two follow the corner tables. For
            // face 0, corner 0, this gives x at mid + half, y and z at mid - half.
            p[n] += signs[f] * half[n];
            p[u] += su[k] * half[u];
            p[v] += sv[k] * half[v];
            corners[4 * f + k] = TPoint3D(p[0], p[1], p[2]);
        }
        const uint16_t b = static_cast<uint16_t>(4 * f);
        // Splits the quad along its first and third corners, keeping the same winding in both
        // halves. Face 1 starts at vertex 4 and yields 4, 5, 6 and 4, 6, 7.
        const uint16_t tri[6] = {b, uint16_t(b + 1), uint16_t(b + 2), b, uint16_t(b + 2), uint16_t(b + 3)};
        for (int k = 0; k < 6; ++k) indices[6 * f + k] = tri[k];
    }
    if (!FColorMaterial) FColorMaterial = std::make_unique<TColorMaterial>();
    FColorMaterial->SetColor(color);
    DrawPrimitives(TPrimitivesKind::Triangles, corners, indices, {{TVertexFormat::Vertex, 0}}, sizeof(TPoint3D), 24,
        sizeof(uint16_t), 36, FColorMaterial.get(), opacity);
}

void TContext3D::DoDrawPrimitives(uint8_t kind, const void* vertices, const void* indices,
    const TVertexDeclaration& decl, int32_t vertexSize, int32_t vertexCount, int32_t indexSize, int32_t indexCount)
{
    DoDrawPrimitivesBatch(kind, vertices, indices, decl, vertexSize, vertexCount, indexSize, indexCount);
}

// Either shader may be null and is then skipped by the compile step. With no context class
// registered the handle is not set here, so compiling is tried again on a later call.
void TContext3D::SetShaders(TContextShader* vertexShader, TContextShader* pixelShader)
{
    // Shaders are compiled on first use, by the default context class.
    for (TContextShader* s : {vertexShader, pixelShader})
        if (s && s->GetHandle() == 0) TContextManager::InitializeShader(s);
    DoSetShaders(vertexShader, pixelShader);
}

void TContext3D::SetShaderVariable(const std::string& name, const TVector3D* data, int32_t count)
{
    DoSetShaderVariable(name, data, count);
}

void TContext3D::SetShaderVariable(const std::string& name, const TMatrix3D& matrix)
{
    DoSetShaderVariable(name, matrix);
}

void TContext3D::SetShaderVariable(const std::string& name, TTexture* texture) { DoSetShaderVariable(name, texture); }

// The colour travels as one vector of floats, with red, green, blue and alpha in X, Y, Z and W.
void TContext3D::SetShaderVariable(const std::string& name, TAlphaColor color)
{
    const TAlphaColorF c = TAlphaColorF::Create(color);
    const TVector3D v(c.R, c.G, c.B, c.A);
    DoSetShaderVariable(name, &v, 1);
}

// Sends the matrix as four consecutive row vectors, m11 to m14 first, through the vector overload.
// A shader reading it must expect that row order.
void TContext3D::DoSetShaderVariable(const std::string& name, const TMatrix3D& m)
{
    const TVector3D rows[4] = {{m.m11, m.m12, m.m13, m.m14}, {m.m21, m.m22, m.m23, m.m24}, {m.m31, m.m32, m.m33, m.m34},
        {m.m41, m.m42, m.m43, m.m44}};
    DoSetShaderVariable(name, rows, 4);
}

void TContext3D::DoCopyToBitmap(TBitmap& dest, const TRectF& rect)
{
    // The bits are written from the bitmap's first row; a rectangle larger than the bitmap
    // would write past its memory.
    const long w = std::lround(rect.Width());
    const long h = std::lround(rect.Height());
    // An empty or oversized rectangle returns before mapping, leaving the bitmap untouched. Only
    // the rectangle's size is compared, not its position.
    if (w <= 0 || h <= 0 || w > dest.Width() || h > dest.Height()) return;
    TBitmapData data;
    if (!dest.Map(TMapAccess::Write, data)) return;
    try {
        DoCopyToBits(data.Data, data.Pitch, rect);
    } catch (...) {
        // The bitmap must be unmapped on the failure path as well, or it would stay mapped after
        // the exception leaves.
        dest.Unmap(data);
        throw;
    }
    dest.Unmap(data);
}

// Turns a pixel into a ray by undoing the projection. In an 800 by 600 context, pixel (400, 300)
// becomes (0, 0) and pixel (0, 0) becomes (-1, 1); y is flipped because pixels count downwards. A
// size that is not positive counts as 1 so that the division stays defined.
void TContext3D::Pick(float x, float y, TProjection projection, TVector3D& rayPos, TVector3D& rayDir)
{
    const float w = FWidth > 0 ? static_cast<float>(FWidth) : 1.0f;
    const float h = FHeight > 0 ? static_cast<float>(FHeight) : 1.0f;
    const float nx = 2.0f * x / w - 1.0f;
    const float ny = 1.0f - 2.0f * y / h;
    const TMatrix3D m =
        projection == TProjection::Camera ? FCurrentCameraMatrix * GetProjectionMatrix() : GetScreenMatrix();
    const TMatrix3D inv = m.Inverse();
    auto unproject = [&](float z) { return (TVector3D(nx, ny, z, 1) * inv).ToPoint3D(true); };
    // Depth 0 is the near plane and depth 1 the far plane, so the two points span the line of
    // sight under the pixel.
    const TPoint3D nearPoint = unproject(0.0f);
    const TPoint3D farPoint = unproject(1.0f);
    // A camera ray starts at the eye, not on the near plane; a screen ray has no eye and starts at
    // its near point.
    const TPoint3D origin = projection == TProjection::Camera ? FCurrentCameraMatrix.EyePosition() : nearPoint;
    rayPos = TVector3D(origin, 1.0f);
    // W is 0 for the direction and 1 for the position, so a later translation moves the origin but
    // leaves the direction alone.
    rayDir = TVector3D((farPoint - origin).Normalize(), 0.0f);
}

} // namespace fmx
