/*
 * Checks how a context runs a scene and what it shares with other contexts: the canvas lock, the
 * viewport, the bound frame buffers, the projection and screen matrices, blending, states and
 * linked programs. Each test builds its own context on a 64 by 32 texture, performs a few calls
 * and compares the journal or the context's state with exact values. Failures are provoked by
 * setting an error or a flag on the recording class that all contexts use, after which the locks
 * and counters must be back at zero.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "framework/core/log.h"
#include "recording_context.h"
#include "tests/support/test_support.h"

using namespace vantrel;
using namespace vantrel::testing;
using fmx::TMatrix3D;

namespace {

// Holds no context, because several tests change the texture size or process defaults first, or
// check the creation itself.
class SceneTest : public ::testing::Test
{
protected:
    TRecordingEnvironment Env;
    fmx::TTexture Target;
    void SetUp() override { Target.SetSize(64, 32); }
};

// Counts lines equal to the whole text, not lines that merely contain it.
int Count(const std::string& line) { return static_cast<int>(std::count(Journal().begin(), Journal().end(), line)); }

// The attempt has to come from another thread, since the thread that holds the lock can take it
// again. A lock obtained here is released at once, and the join makes the result final before it
// is read.
bool OtherThreadCanLockCanvas()
{
    std::atomic<bool> got{false};
    std::thread t([&] {
        if (fmx::TCanvasLock::TryLock()) {
            got = true;
            fmx::TCanvasLock::Unlock();
        }
    });
    t.join();
    return got;
}

// The tolerance grows with the expected value but never falls below 1e-5: an element of 200 may be
// off by 0.002, while one of 0.5 may be off by 0.00001.
void ExpectMatrixNear(const TMatrix3D& a, const TMatrix3D& b)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a(r, c), b(r, c), 1e-5f * std::max(1.0f, std::fabs(b(r, c)))) << r << "," << c;
}

} // namespace

// Each begin takes the lock once more and raises both counters, but only the outermost begin and
// end touch the viewport and the frame buffer.
TEST_F(SceneTest, NestedScenesRunStartAndEndOnceAndHoldTheCanvasLock)
{
    TRecordingContext ctx(&Target);
    Journal().clear();
    ASSERT_TRUE(ctx.BeginSceneRendering());
    EXPECT_EQ(fmx::TCanvasLock::OwnDepth(), 1);
    EXPECT_FALSE(OtherThreadCanLockCanvas());
    ASSERT_TRUE(ctx.BeginSceneRendering()); // nested: no second scene start
    EXPECT_EQ(fmx::TCanvasLock::OwnDepth(), 2);
    EXPECT_EQ(ctx.GetBeginSceneCount(), 2);
    EXPECT_EQ(TVantrelContext::SceneNestingCount(), 2);
    EXPECT_EQ(Count("store viewport"), 1);
    EXPECT_EQ(Count("bind default"), 1);
    // The default buffer's texture is the scene's size source once bound.
    EXPECT_EQ(ctx.FBOStackCount(), 1);

    // The inner end only lowers the depth from 2 to 1; unbinding here would take the buffer away
    // from the scene that is still open.
    ctx.EndSceneRendering();
    EXPECT_EQ(Count("unbind default"), 0);
    EXPECT_EQ(fmx::TCanvasLock::OwnDepth(), 1);
    ctx.EndSceneRendering();
    EXPECT_EQ(Count("unbind default"), 1);
    EXPECT_EQ(ctx.FBOStackCount(), 0);
    EXPECT_EQ(ctx.GetBeginSceneCount(), 0);
    EXPECT_EQ(TVantrelContext::SceneNestingCount(), 0);
    EXPECT_EQ(fmx::TCanvasLock::OwnDepth(), 0);
    EXPECT_TRUE(OtherThreadCanLockCanvas());
}

TEST_F(SceneTest, SceneStartSizesTheViewportAndRestoresIt)
{
    TRecordingContext ctx(&Target, false); // no frame buffer: the target texture is current
    // Four different values make it visible if any part of the viewport is not restored.
    ctx.Viewport = {1, 2, 3, 4};
    ASSERT_TRUE(ctx.BeginSceneRendering());
    EXPECT_EQ(ctx.Viewport, (TVantrelContextSize{0, 0, 64, 32}));
    ctx.EndSceneRendering();
    EXPECT_EQ(ctx.Viewport, (TVantrelContextSize{1, 2, 3, 4}));
}

TEST_F(SceneTest, PlatformErrorAtSceneStartReleasesTheLock)
{
    TRecordingContext ctx(&Target);
    // 0x502 is 1282 in decimal, the form in which the message prints it.
    RecordingClass().FPendingError = 0x502;
    EXPECT_EQ(test_support::MessageOf<fmx::EContext3DException>([&] { ctx.BeginSceneRendering(); }),
        "cannot begin rendering scene for TRecordingContext: 1282");
    // A begin that throws is never matched by an end, so it must itself undo the lock and both
    // counters.
    EXPECT_EQ(fmx::TCanvasLock::OwnDepth(), 0);
    EXPECT_EQ(ctx.GetBeginSceneCount(), 0);
    EXPECT_EQ(TVantrelContext::SceneNestingCount(), 0);
}

TEST_F(SceneTest, PlatformErrorAtSceneEndStillUnbindsAndReleases)
{
    TRecordingContext ctx(&Target);
    ASSERT_TRUE(ctx.BeginSceneRendering());
    // Set only after a successful begin, so it is the end of the scene that fails. The error is
    // reported, but the unbinding and the release have to happen all the same.
    RecordingClass().FPendingError = 0x505;
    EXPECT_THROW(ctx.EndSceneRendering(), fmx::EContext3DException);
    EXPECT_EQ(ctx.FBOStackCount(), 0);
    EXPECT_EQ(fmx::TCanvasLock::OwnDepth(), 0);
    EXPECT_EQ(ctx.GetBeginSceneCount(), 0);
    // The next frame starts normally.
    ASSERT_TRUE(ctx.BeginSceneRendering());
    ctx.EndSceneRendering();
}

TEST_F(SceneTest, InvalidClassBeginsNothingAndRefusesTextureContexts)
{
    TRecordingContext ctx(&Target);
    // The flag belongs to the class and not to this context: it stops scenes on the existing
    // context and the creation of a new one, the first by answering False and the second by
    // throwing.
    RecordingClass().FValid = false;
    EXPECT_FALSE(ctx.BeginSceneRendering());
    EXPECT_EQ(fmx::TCanvasLock::OwnDepth(), 0);
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { TRecordingContext bad(&Target); }),
        "TVantrelContext.CreateFromTexture failed - invalid context");
    RecordingClass().FValid = true;
}

// The expected value is built here from the same inputs: an aspect of 64 / 32 = 2, the angle
// converted from degrees to radians, and the centre offset multiplied in last.
TEST_F(SceneTest, ProjectionMatrixFollowsTheFormula)
{
    TRecordingContext ctx(&Target);
    ctx.SetNearPlane(0.5f);
    ctx.SetFarPlane(200.0f);
    ctx.SetCameraAngleOfView(60.0f);
    ctx.SetCenterOffset(fmx::TPointF(3, 4));
    const TMatrix3D expected = TMatrix3D::CreatePerspectiveFovRH(fmx::DegToRad(60.0f), 2.0f, 0.5f, 200.0f) *
        TMatrix3D::CreateTranslation(fmx::TPoint3D(3, 4, 0));
    ExpectMatrixNear(ctx.GetCurrentProjectionMatrix(), expected);

    // A render-to matrix enters before the centre offset.
    TMatrix3D rt = TMatrix3D::CreateScaling(fmx::TPoint3D(2, 2, 1));
    // Setting this matrix also triggers a recalculation, so the planes, angle and offset set
    // earlier show up in the next result.
    ctx.SetRenderToMatrix(rt);
    ExpectMatrixNear(ctx.GetCurrentProjectionMatrix(),
        TMatrix3D::CreatePerspectiveFovRH(fmx::DegToRad(60.0f), 2.0f, 0.5f, 200.0f) * rt *
            TMatrix3D::CreateTranslation(fmx::TPoint3D(3, 4, 0)));

    // A stored projection stays until a recalculation is asked for.
    const TMatrix3D fixed = TMatrix3D::CreateScaling(fmx::TPoint3D(9, 9, 9));
    ctx.SetProjectionMatrix(fixed);
    EXPECT_EQ(ctx.GetCurrentProjectionMatrix(), fixed);
}

// Rebuilds the matrix step by step for a normal size and for a height of 0, where the aspect falls
// back to 1 instead of dividing by zero.
TEST_F(SceneTest, ScreenMatrixFollowsTheFormula)
{
    for (auto [w, h] : {std::pair{64, 32}, std::pair{50, 0}}) {
        Target.SetSize(w, h);
        TRecordingContext ctx(&Target);
        ctx.SetNearPlane(1.0f);
        ctx.SetFarPlane(500.0f);
        const float fw = static_cast<float>(w), fh = static_cast<float>(h);
        const TMatrix3D o = TMatrix3D::CreateOrthoOffCenterRH(0, fh, fw, 0, 1.0f, 500.0f);
        const float aspect = h == 0 ? 1.0f : fw / fh;
        TMatrix3D p = TMatrix3D::CreatePerspectiveFovRH(fmx::Pi / 6, aspect, 1.0f, 500.0f);
        p = TMatrix3D::CreateTranslation(fmx::TPoint3D(0, 0, -2)) * p;
        // Makes the perspective agree with the flat projection in the plane Z = 0. A point there
        // is scaled by 2s and then divided by its distance of 2, which leaves s * p.m11 = o.m11.
        const float s = o.m11 / p.m11;
        p = TMatrix3D::CreateScaling(fmx::TPoint3D(2 * s, -2 * s, -2 * s)) * p;
        // Multiplied on the left, so it acts first: it moves the middle of the surface, (32, 16)
        // for 64 by 32, to the origin before the scaling.
        p = TMatrix3D::CreateTranslation(fmx::TPoint3D(-fw / 2, -fh / 2, 0)) * p;
        ExpectMatrixNear(ctx.GetCurrentScreenMatrix(), p);
    }
}

// The matrix is returned exactly as it was set, with no planes, size or centring worked in.
TEST_F(SceneTest, ScreenMatrixIsTheRenderToMatrixWhenOneIsSet)
{
    TRecordingContext ctx(&Target);
    const TMatrix3D rt = TMatrix3D::CreateTranslation(fmx::TPoint3D(5, 0, 0));
    ctx.SetRenderToMatrix(rt);
    EXPECT_EQ(ctx.GetCurrentScreenMatrix(), rt);
}

TEST_F(SceneTest, DefaultPlanesComeFromTheProcessDefaults)
{
    // Has to change before the context is created, since the context takes its planes from the
    // defaults. InitializeContextUnit then puts the default back to 0.1.
    DefaultNearPlane = 0.25f;
    TRecordingContext ctx(&Target);
    EXPECT_FLOAT_EQ(ctx.GetNearPlane(), 0.25f);
    EXPECT_FLOAT_EQ(ctx.GetFarPlane(), 10000.0f);
    InitializeContextUnit();
    EXPECT_FLOAT_EQ(DefaultNearPlane, 0.1f);
}

TEST_F(SceneTest, BlendingPerDrawBuffer)
{
    TRecordingContext ctx(&Target);
    const TBlendSetting disabled = TBlendSetting::Create(false);
    // With a limit of 8 the valid indices are 0 to 7, so 8 is the first one outside. It answers
    // with a disabled setting and does not fail; with a limit of 0 even index 0 does.
    EXPECT_EQ(ctx.GetBlendingByIndex(8), disabled);
    MaxDrawBuffersLimit = 0;
    EXPECT_EQ(ctx.GetBlendingByIndex(0), disabled);
    MaxDrawBuffersLimit = 8;

    TBlendSettings all;
    all.fill(TBlendSetting::Create(true, TBlendEquationFunc::befMax, TBlendFactor::bfOne, TBlendFactor::bfOne));
    Journal().clear();
    ctx.SetBlendings(all);
    EXPECT_EQ(Journal().size(), 8u); // only the first MaxDrawBuffersLimit reach the platform
    EXPECT_EQ(ctx.GetBlendingByIndex(7), all[7]);
    // Settings beyond the limit are dropped, not stored, although the array passed in had every
    // entry enabled.
    EXPECT_EQ(ctx.FBlendingBuffers[8], disabled);
    EXPECT_EQ(ctx.FBlendingBuffers[31], disabled);
}

TEST_F(SceneTest, ContextStatesApplyAsOneSet)
{
    TRecordingContext ctx(&Target);
    Journal().clear();
    ctx.SetContextStates(
        {fmx::TContextState::csZTestOn, fmx::TContextState::csZWriteOff, fmx::TContextState::csAllFace});
    // Single states stay silent while the set is applied; the set goes down once.
    ASSERT_EQ(Journal().size(), 1u);
    // One bit per state in a single mask: 4 + 32 + 65536 = 65572.
    EXPECT_EQ(Journal()[0], "states " + std::to_string((1u << 2) | (1u << 5) | (1u << 16)));
    EXPECT_TRUE(ctx.GetContextState(fmx::TContextState::csZTestOn));
    EXPECT_TRUE(ctx.GetContextState(fmx::TContextState::csAllFace));
    EXPECT_EQ(ctx.GetMultipleSetContextState(), 0);
    ctx.SetContextState(fmx::TContextState::csFrontFace);
    // The face states exclude each other, so setting one clears the other.
    EXPECT_FALSE(ctx.GetContextState(fmx::TContextState::csAllFace));
}

TEST_F(SceneTest, FrameBuffersPreferTheMultisampleOneButTexturesGoToThePlainOne)
{
    // Derives from the recording context to reach its buffer members, and adds a multisample and a
    // translucent buffer beside the default one.
    struct TMSContext : TRecordingContext {
        TMSContext(fmx::TTexture* t) : TRecordingContext(t)
        {
            FDefaultMSFrameBuf = std::make_unique<TFakeFrameBuffer>(this, "ms", true);
            FTranslucentBuf = std::make_unique<TFakeFrameBuffer>(this, "translucent");
            // A recognisable depth value: seeing 42 in the journal proves that the translucent
            // buffer was linked to the multisample buffer's depth.
            static_cast<TFakeFrameBuffer*>(FDefaultMSFrameBuf.get())->SetDepth(42);
        }
    } ctx(&Target);
    Journal().clear();
    ctx.BindDefaultBuffer();
    ctx.UnbindDefaultBuffer();
    ctx.SetSize(10, 10);
    fmx::TTexture color;
    ctx.AttachTextureToDefaultBuffer(&color, TRenderTarget::Color_0);
    ctx.LinkDepthBufferToTranslucentBuffer();
    // Binding, unbinding and resizing use the multisample buffer, and resizing includes the
    // translucent one. Only the attached texture goes to the plain default buffer.
    const std::vector<std::string> expected = {
        "bind ms", "unbind ms", "resize ms", "resize translucent", "attach default", "depth translucent 42 64x32"};
    EXPECT_EQ(Journal(), expected);
    EXPECT_EQ(ctx.GetDefaultTexture(), &color);
}

TEST_F(SceneTest, CurrentTextureIsTheInnermostFrameBuffersColour)
{
    TRecordingContext ctx(&Target);
    EXPECT_EQ(ctx.GetCurrentTexture(), &Target);
    TFakeFrameBuffer outer(&ctx, "outer"), inner(&ctx, "inner");
    fmx::TTexture a, b;
    outer.AttachTexture(&ctx, &a, TRenderTarget::Color_0);
    inner.AttachTexture(&ctx, &b, TRenderTarget::Color_0);
    // Binding pushes a buffer on the context's stack and unbinding takes it off, so buffers have
    // to be unbound in reverse order for the outer one to become current again.
    outer.Bind(&ctx);
    inner.Bind(&ctx);
    EXPECT_EQ(ctx.GetCurrentTexture(), &b);
    EXPECT_EQ(ctx.GetCurrentlyBoundBuffer(), &inner);
    inner.Unbind(&ctx);
    EXPECT_EQ(ctx.GetCurrentTexture(), &a);
    outer.Unbind(&ctx);
    // Popping an empty stack gives null and leaves the count at 0.
    EXPECT_EQ(ctx.PopFBO(), nullptr);
    EXPECT_EQ(ctx.FBOStackCount(), 0);

    // A context made without a texture has neither a current texture nor a pass registry, so
    // callers must expect null from both.
    TRecordingContext window(nullptr, 10, 10);
    EXPECT_EQ(window.GetCurrentTexture(), nullptr);
    EXPECT_EQ(window.GetRenderPasses(), nullptr);
}

TEST_F(SceneTest, DestructionFreesTheFrameBuffers)
{
    {
        // The inner block destroys the context before the journal is compared; the journal itself
        // outlives it.
        TRecordingContext ctx(&Target);
        Journal().clear();
    }
    EXPECT_EQ(Journal(), std::vector<std::string>{"free default"});
}

TEST_F(SceneTest, ProgramsAreSharedByShaderHandles)
{
    TRecordingContext ctx(&Target);
    fmx::TContextShader vs("v", fmx::TContextShaderKind::VertexShader, "", {});
    fmx::TContextShader ps("p", fmx::TContextShaderKind::PixelShader, "", {});
    // Nothing is linked yet, and looking up a pair does not create a program.
    EXPECT_EQ(ctx.GetProgram(&vs, &ps), nullptr);
    ctx.SetShaders(&vs, nullptr, nullptr, nullptr, &ps); // initialises both, links once
    ASSERT_NE(vs.GetHandle(), 0u);
    TShaderProgram* p = TVantrelContext::GetCurrentProgram();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ctx.GetProgram(&vs, &ps), p);
    TRecordingContext other(&Target);
    // The second context finds the program linked by the first, so the shared count stays at 1.
    other.SetShaders(&vs, &ps);
    EXPECT_EQ(TVantrelContext::GetCurrentProgram(), p);
    EXPECT_EQ(TVantrelContext::SharedProgramCount(), 1);

    // A shader without a platform handle finds nothing even if its pair is linked.
    const uintptr_t h = vs.GetHandle();
    vs.SetHandle(0);
    EXPECT_EQ(ctx.GetProgram(&vs, &ps), nullptr);
    // The handle has to be back before RemoveProgram, which could not find the pair without it.
    // Removing the program also clears it as the current one.
    vs.SetHandle(h);
    ctx.RemoveProgram(&vs, &ps);
    EXPECT_EQ(TVantrelContext::SharedProgramCount(), 0);
    EXPECT_EQ(TVantrelContext::GetCurrentProgram(), nullptr);
}

TEST_F(SceneTest, ClassQueriesGoToTheDefaultClass)
{
    RecordingClass().FMaxBlockSize = 1234;
    EXPECT_EQ(TVantrelContext::MaxUniformBlockSize(), 1234);
    EXPECT_TRUE(TVantrelContext::IsContextAvailable());
    EXPECT_EQ(TVantrelContext::TextureUnitCount(), 8);
    // With no default class registered, the queries answer 0 and False and don't fail. The class
    // is registered again at the end, because other code looks it up as the default.
    fmx::TContextManager::UnregisterContext(&RecordingClass());
    EXPECT_EQ(TVantrelContext::MaxUniformBlockSize(), 0);
    EXPECT_FALSE(TVantrelContext::IsContextAvailable());
    fmx::TContextManager::RegisterContext(&RecordingClass(), true);
}

TEST_F(SceneTest, CompileReportsThroughTheShaderReport)
{
    fmx::TLogCapture log;
    const std::vector<uint8_t> source = {'v', 'o', 'i', 'd', 0};
    // The platform's shader type reaches the program class unchanged.
    constexpr int32_t FragmentType = 0x8B30;
    EXPECT_EQ(TVantrelContext::CompileShaderSource(FragmentType, source), 5u);
    EXPECT_EQ(TFakeShaderProgramClass::LastBuiltType(), FragmentType);
    EXPECT_TRUE(log.Lines().empty());
    // The pending error adds one line to the log, but the handle of 5 is still returned, so
    // callers can't detect the failure from the result.
    RecordingClass().FPendingError = 0x501;
    // Outside design time a failed compile only reports.
    EXPECT_EQ(TVantrelContext::CompileShaderSource(FragmentType, source), 5u);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains("[Shader Compile Exception]: Cannot create shader: TRecordingContext"));
    // An unavailable class gives the handle 0 without throwing, whereas an invalid one throws.
    RecordingClass().FAvailable = false;
    EXPECT_EQ(TVantrelContext::CompileShaderSource(FragmentType, source), 0u);
    RecordingClass().FAvailable = true;
    RecordingClass().FValid = false;
    EXPECT_THROW(TVantrelContext::CompileShaderSource(FragmentType, source), fmx::Exception);
    RecordingClass().FValid = true;
}

TEST_F(SceneTest, ExtensionNamesIgnoreCase)
{
    struct TListed : TExtensions {
        // Calling the virtual method is fine here because this is the constructor of the class
        // that overrides it; from the base constructor the override would not be reached.
        TListed() { LoadExtensions(); }
        void LoadExtensions() override
        {
            AddExtension("GL_ARB_direct_state_access");
            FRenderer = "llvmpipe";
        }
    } ext;
    EXPECT_TRUE(ext.GetExtension("gl_arb_direct_state_access"));
    // Only the case is ignored; the rest of the name must match, so EXT does not pass for ARB.
    EXPECT_FALSE(ext.GetExtension("GL_EXT_direct_state_access"));
    EXPECT_EQ(ext.GetRenderer(), "llvmpipe");
}
