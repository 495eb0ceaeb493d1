/*
 * Lets the context, frame buffer, buffer object and shader program logic run with plain memory
 * behind it. The class object hands out contexts, shader handles and adjustable limits. Contexts
 * keep draws and uniforms in their own lists and write state, blend and viewport changes to the
 * shared journal, where frame buffers add their bind, attach and free lines, so one list shows the
 * order across objects. A TRecordingEnvironment has to be alive while code creates objects through
 * the backend.
 */
#pragma once
// A recording stand-in for the graphics work of the render context: every platform operation
// appends a line to a journal, frame buffers push and pop themselves on the context's stack,
// buffers keep what was pushed. Logic tests run on it without a GPU.

#include <memory>
#include <string>
#include <vector>

#include "framework/scene3d/shaders.h"
#include "lib/context/backend.h"
#include "lib/context/context.h"

namespace vantrel::testing {

// Shared by all contexts and frame buffers, which keeps their lines in true order. The inline
// function has a single static list even when several source files include this header.
inline std::vector<std::string>& Journal()
{
    static std::vector<std::string> j;
    return j;
}
inline void Note(const std::string& s) { Journal().push_back(s); }

class TRecordingContextClass : public TVantrelContextClass
{
public:
    std::string ClassName() const override { return "TRecordingContext"; }
    std::unique_ptr<fmx::TContext3D> CreateFromWindow(
        void* parent, int32_t w, int32_t h, fmx::TMultisample ms, bool ds) const override;
    std::unique_ptr<fmx::TContext3D> CreateFromTexture(fmx::TTexture* t, fmx::TMultisample ms, bool ds) const override;
    void CreateSharedContext() const override { }
    void DestroySharedContext() const override { }
    bool Valid() const override { return FValid; }
    bool PlatformIsContextAvailable() const override { return FAvailable; }
    bool PlatformHasAnyErrors() const override
    {
        // Forwards to the overload below and drops the code, so merely asking whether there is an
        // error also consumes it.
        uint32_t c;
        return PlatformHasAnyErrors(c);
    }
    bool PlatformHasAnyErrors(uint32_t& code) const override
    {
        // Reading clears the error. After a test sets 1282, the first call returns true with 1282
        // and the next returns false with 0.
        code = FPendingError;
        FPendingError = 0;
        return code != 0;
    }
    int32_t PlatformMaxVertexShaderUniformBlocks() const override { return FMaxVertexBlocks; }
    int32_t PlatformMaxFragmentShaderUniformBlocks() const override { return FMaxFragmentBlocks; }
    int32_t PlatformMaxUniformBlockSize() const override { return FMaxBlockSize; }
    int32_t PlatformMaxDrawBuffers() const override { return 8; }
    // Increments before use, so the first shader gets 101 and no two shaders of one environment
    // share a handle.
    void InitializeShader(fmx::TContextShader& shader) const override { shader.SetHandle(++FNextHandle); }

    bool FValid = true;
    bool FAvailable = true;
    // Mutable because the const queries above have to consume it; the handle counter below is
    // mutable for the same reason.
    mutable uint32_t FPendingError = 0;
    // Plain fields, so a test can lower a limit or make the class unavailable through
    // RecordingClass(). The next environment restores them.
    int32_t FMaxVertexBlocks = 14;
    int32_t FMaxFragmentBlocks = 14;
    int32_t FMaxBlockSize = 65536;
    mutable uintptr_t FNextHandle = 100;
};

TRecordingContextClass& RecordingClass();

class TRecordingContext : public TVantrelContext
{
public:
    TRecordingContext(void* parent, int32_t w, int32_t h)
    {
        CreateFromWindow(parent, w, h, fmx::TMultisample::None, true);
    }
    // The flag decides whether a fake frame buffer named "default" is installed as the context's
    // default one. Without it the base class state is left as it was after creation.
    TRecordingContext(fmx::TTexture* texture, bool withFrameBuffers = true);
    // Done is called here because virtual calls made from a base destructor would no longer reach
    // the overrides of this class.
    ~TRecordingContext() override { Done(); }

    const fmx::TContext3DClass& GetClass() const override { return RecordingClass(); }

    // Journals of the work that reaches the platform.
    struct TDraw {
        uint8_t Kind;
        std::string Material; // class name of the applied material, "" for none
        // The count as passed to the draw call, kept so a test can tell draws apart without
        // looking at vertex data.
        int32_t VertexCount;
    };
    std::vector<TDraw> Draws;
    std::vector<std::string> Uniforms;
    std::vector<int32_t> IntValues;
    // Each draw copies the value current at that moment into its record, so later changes do not
    // alter earlier records.
    std::string AppliedMaterial;
    TVantrelContextSize Viewport{};

    TBlendSetting GetDefaultBlending() override { return TBlendSetting::CreateForFMX(); }
    // Only slot 0 is written. Disabling the buffers does nothing in this class, so the other slots
    // keep their settings.
    void SetGlobalBlending(const TBlendSetting& v) override
    {
        DisableBlendingBuffers();
        FBlendingBuffers[0] = v;
    }
    void SetBlendingByIndex(int32_t index, const TBlendSetting& value) override
    {
        // Slots at or above MaxDrawBuffersLimit store a disabled setting instead of the requested
        // one. With a limit of 8, index 3 keeps the value and writes "blend 3", while index 9
        // becomes disabled and writes nothing.
        if (index >= 0 && index < 32)
            FBlendingBuffers[static_cast<size_t>(index)] =
                (index < MaxDrawBuffersLimit) ? value : TBlendSetting::Create(false);
        if (index < MaxDrawBuffersLimit) Note("blend " + std::to_string(index));
    }
    void EnableBlendingBuffers() override { }
    void DisableBlendingBuffers() override { }
    // Gives each flag a bit of its own by its position in the enumeration: position 0 gives 1 and
    // position 3 gives 8.
    uint32_t MemoryBarrierFlagToValue(TMemoryBarrierFlag f) override { return 1u << static_cast<unsigned>(f); }
    void SetMemoryBarrierBits(TMemoryBarrierFlags) override { }
    void SetMemoryBarrierBit(TMemoryBarrierFlag) override { }
    void FetchMemoryBarrierBit() override { }
    void SetFlatShading() override { }
    void SetSmoothShading() override { }
    void DrawScreenRectangle(const TAlphaColorF&) override { }
    void BeginOrtho(Single, Single, Single, Single, Single, Single) override { }
    void BeginOrtho(const TOrthographicData&) override { }
    void EndOrtho() override { }
    uint32_t GetTextureByTextureIndex(int32_t) override { return 0; }
    void StorePreviousContextSize() override
    {
        // Copies the current viewport before a frame buffer or caller changes it, so the earlier
        // size can be compared or restored.
        FOldViewport = Viewport;
        Note("store viewport");
    }
    void SetContextSize(int32_t x, int32_t y, int32_t w, int32_t h) override
    {
        Viewport = {x, y, w, h};
        Note("viewport " + std::to_string(w) + "x" + std::to_string(h));
    }
    // Goes through the four-number form, so both ways of setting the size leave the same journal
    // line.
    void SetContextSize(const TVantrelContextSize& s) override { SetContextSize(s.X, s.Y, s.Width, s.Height); }
    TVantrelContextSize GetContextSize() override { return Viewport; }

    // Exposed for tests.
    using TVantrelContext::FBlendingBuffers;

protected:
    void DoSetContextStates(fmx::TContextStates s) override { Note("states " + std::to_string(s.ToBits())); }
    void DoSetContextState(fmx::TContextState s) override
    {
        // While the counter is above zero, several states are being set as a group and single
        // lines are held back. The group is then visible through its "states" line alone.
        if (FMultipleSetContextState.load() == 0) Note("state " + std::to_string(static_cast<int>(s)));
    }
    void DoClearEx(fmx::TClearTargets, fmx::TAlphaColor, Single, Cardinal) override { }
    void DoClearBufferFloat(int32_t, const Single*) override { }
    void DoSetTwoSidedRendering(
        TStencilOpEx, TStencilOpEx, TStencilOpEx, TStencilOpEx, TStencilOpEx, TStencilOpEx, Cardinal, Cardinal) override
    { }
    void DoSetPolygonOffsetFill(TPolygonOffsetFill, Single, Single) override { }
    void DoSetSmoothMode(TSmoothTargets t) override { FSmoothTargets = t; }
    void DoSetPointSprites(bool) override { }
    void DoSetPointSpriteTextureMode() override { }
    void DoSetShaderVariableMatrix(const std::string& name, const fmx::TMatrix3D&) override
    {
        Uniforms.push_back(name);
    }
    void DoSetShaderVariableInt(const std::string& name, const int32_t* v, int32_t /*high*/) override
    {
        Uniforms.push_back(name);
        // Keeps the first integer only, whatever the length of the array, so v must point to at
        // least one value.
        IntValues.push_back(v[0]);
    }
    void DoSetShaderVariable(const std::string& name, const fmx::TVector3D* /*v*/, int32_t /*count*/) override
    {
        Uniforms.push_back(name);
    }
    void DoDrawPrimitivesBatch(uint8_t kind, const void*, const void*, const fmx::TVertexDeclaration&, int32_t,
        int32_t vertexCount, int32_t, int32_t) override
    {
        // Recorded before the failure check, so a draw that throws still appears in the list.
        Draws.push_back({kind, AppliedMaterial, vertexCount});
        if (FailNextDraw) {
            // Cleared before the throw, so exactly one draw fails and the next succeeds.
            FailNextDraw = false;
            throw fmx::Exception("draw failed");
        }
    }

public:
    bool FailNextDraw = false;
};

class TFakeTextureMap : public TFBOTextureMap
{
public:
    using TFBOTextureMap::TFBOTextureMap;
    // Overriding one overload hides the base's others of the same name, so the using-declaration
    // below brings them back. The slot is emptied before the line is written.
    void RemoveTexture(TRenderTarget target) override
    {
        FTargets[static_cast<size_t>(target)] = nullptr;
        Note("detach " + std::to_string(static_cast<int>(target)));
    }
    using TFBOTextureMap::RemoveTexture;
};

class TFakeFrameBuffer : public TFrameBufferObject
{
public:
    TFakeFrameBuffer(fmx::TContext3D* ctx, const std::string& name, bool ms = false)
        : TFrameBufferObject(ctx, ms, ms ? fmx::TMultisample::FourSamples : fmx::TMultisample::None), FName(name)
    {
        // Init runs in this constructor, not in a base one, so its virtual calls reach the
        // overrides here. FName is already set by then and can be used in journal lines.
        Init();
    }
    // Must run while FName still exists, because freeing the handle writes it to the journal.
    ~TFakeFrameBuffer() override { Done(); }

    bool CheckFrameBufferStatus() override { return true; }
    // Any non-zero number would do as a live handle; DestroyFrameBuffer sets it back to 0.
    void CreateFrameBuffer() override { FHandle = 1; }
    void DestroyFrameBuffer() override
    {
        FHandle = 0;
        Note("free " + FName);
    }
    void Reset() override { }
    void CheckMaxAttachments(TRenderTarget) override { }
    void AttachTexture(fmx::TContext3D*, fmx::TTexture* texture, TRenderTarget target) override
    {
        FTextures->AddTexture(texture, target);
        Note("attach " + FName);
    }
    void CreateRenderBuffer(int32_t, int32_t) override { }
    void DestroyRenderBuffer() override { }
    // A fixed number that is easy to find in the journal: attaching this buffer to a frame buffer
    // named "made" gives a line starting with "depth made 7".
    void CreateDepthBuffer(int32_t, int32_t) override { FDepthBuf = 7; }
    void DestroyDepthBuffer() override { }
    void AttachDepthBuffer(Cardinal buffer, fmx::TPoint size) override
    {
        Note("depth " + FName + " " + std::to_string(buffer) + " " + std::to_string(size.X) + "x" +
            std::to_string(size.Y));
    }
    void Bind(fmx::TContext3D* context) override
    {
        // The frame buffer puts itself on the context's stack, and Unbind takes the top entry off
        // without checking that it is this one. Binds and unbinds must therefore be nested. The
        // cast requires a context derived from TVantrelContext.
        static_cast<TVantrelContext*>(context)->PushFBO(this);
        Note("bind " + FName);
    }
    void Unbind(fmx::TContext3D* context) override
    {
        static_cast<TVantrelContext*>(context)->PopFBO();
        Note("unbind " + FName);
    }
    Cardinal RenderTargetToValue(TRenderTarget) override { return 0; }
    void Resize(int32_t /*w*/, int32_t /*h*/) override { Note("resize " + FName); }
    void Prepare(TRenderTargets) override { }
    using TFrameBufferObject::Clear;
    void Clear(TRenderTargets, const TAlphaColorF&, Single, Cardinal, bool) override { }

    // Lets a test choose the depth buffer number directly instead of the fixed one given on
    // creation.
    void SetDepth(Cardinal d) { FDepthBuf = d; }
    std::string FName;
};

class TFakeBufferObject : public TBufferObject
{
public:
    using TBufferObject::TBufferObject;
    ~TFakeBufferObject() override { ++Freed(); }
    // The environment resets neither this counter nor Created, so a test should compare against a
    // value it read earlier, not against an absolute number.
    static int& Freed()
    {
        static int n = 0;
        return n;
    }
    static int& Created()
    {
        static int n = 0;
        return n;
    }

    intptr_t Bind() override
    {
        // Strict on purpose: a second Bind without an Unbind throws, as does an Unbind without a
        // Bind, so unbalanced code fails at the call that breaks the pairing.
        if (FBinded) throw fmx::Exception("buffer already bound");
        FBinded = true;
        return 1;
    }
    void Unbind() override
    {
        if (!FBinded) throw fmx::Exception("buffer not bound");
        FBinded = false;
    }
    void Push(const void* data, int64_t size) override
    {
        // Throws before anything is changed, so after a failed push the old data, size and push
        // count are still there.
        if (FailPush) throw fmx::Exception("push failed");
        Data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        FSize = size;
        ++Pushes;
    }
    // Points straight into Data, so writes through it are visible to the test. The pointer is good
    // until the next Push or Clear.
    void* SynchronizedMap(TBufferAccessMode) override { return Data.data(); }
    void SynchronizedUnmap() override { }
    void Clear() override { Data.clear(); }
    void LinkWithBindingPoint(Cardinal point, bool) override { BindingPoints.push_back(point); }
    void LinkWithShaderProgram(TShaderProgram*, const std::string& block, const void*, int64_t, bool) override
    {
        // Counts a lookup only while the buffer is not yet linked. Linking twice in a row gives
        // two entries in Blocks but one in Lookups, which shows whether the first result was
        // reused.
        if (!FLinked) ++Lookups;
        FLinked = true;
        Blocks.push_back(block);
    }

    std::vector<uint8_t> Data;
    std::vector<Cardinal> BindingPoints;
    std::vector<std::string> Blocks;
    int Pushes = 0;
    int Lookups = 0;
    bool FailPush = false;
};

class TFakeShaderProgram : public TShaderProgram
{
public:
    explicit TFakeShaderProgram(const fmx::TContext3DClass* cls) : TShaderProgram(cls) { }
    ~TFakeShaderProgram() override { Done(); }
    void LinkProgram(fmx::TContextShader* vs, fmx::TContextShader* /*gs*/, fmx::TContextShader* /*tse*/,
        fmx::TContextShader* /*tsc*/, fmx::TContextShader* ps) override
    {
        FVS = vs ? vs->GetHandle() : 0;
        FPS = ps ? ps->GetHandle() : 0;
        // Packs both handles into one readable number: vertex 101 and pixel 102 give 101102, seen
        // as "use 101102". Pixel handles must stay below 1000 for this to be unambiguous. With
        // neither shader the result is 0, and Available returns false.
        FProg = FVS * 1000 + FPS;
    }
    bool Available() const override { return FProg != 0; }
    void Use() override { Note("use " + std::to_string(FProg)); }
    std::vector<std::string> Released;

protected:
    void ReleaseUniformBuffer(TUniformBufferStruct& entry) override
    {
        // The name is noted before the buffer goes, so Released lists the uniform buffers in the
        // order they were given up.
        Released.push_back(entry.Name);
        entry.Buffer.reset();
    }
};

class TFakeShaderProgramClass : public TShaderProgramClass
{
public:
    std::unique_ptr<TShaderProgram> CreateProgram(const fmx::TContext3DClass* cls) const override
    {
        return std::make_unique<TFakeShaderProgram>(cls);
    }
    uintptr_t BuildShader(int32_t type, const std::vector<uint8_t>&, bool) const override
    {
        // Remembers the requested type for the test and returns the same non-zero handle for any
        // source, so building does not fail here.
        LastBuiltType() = type;
        return 5;
    }
    static int32_t& LastBuiltType()
    {
        // -1 means no shader has been built yet. The value carries over from one environment to
        // the next.
        static int32_t t = -1;
        return t;
    }
    void ActivateDefault() const override { Note("activate default"); }
};

// Installs the recording classes for the life of a test.
class TRecordingEnvironment
{
public:
    // Replaces global state (backend, registered class, draw buffer limit, design-time flag), so
    // two of these must not overlap. Create it before the objects under test, so that they are
    // destroyed first.
    TRecordingEnvironment();
    ~TRecordingEnvironment();
};

} // namespace vantrel::testing
