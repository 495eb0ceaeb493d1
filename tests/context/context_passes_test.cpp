/*
 * Drives a recording context through its render passes, intermediate passes, materials, shader
 * variables, lights, instances, clip planes and frustum, and compares the outcome with exact
 * expectations. Fake materials and controllers write a line to the shared journal whenever the
 * context calls them, so the order of calls can be checked as a list of strings. The fixture
 * builds a context on a 64 by 32 texture, and its helper ties a controller to a pass and hands the
 * pass to the context's registry. Tests usually clear the journal after this set-up, run one
 * operation and read back the journal, the recorded draws or the variable names.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>

#include "framework/core/rtti.h"
#include "recording_context.h"
#include "tests/support/test_support.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// A material that names itself on the context it is applied to.
class TNamedMaterial : public fmx::TMaterial
{
public:
    explicit TNamedMaterial(std::string name) : FName(std::move(name)) { }
    std::string ClassName() const override { return FName; }
    // Indexed by the numeric value of TProperty, which therefore has to stay within 0 to 2. An
    // entry left empty means that the material names no shader variable for that matrix.
    std::string Properties[3];
    std::string GetMaterialProperty(TProperty p) const override { return Properties[static_cast<int>(p)]; }

protected:
    // The cast is unchecked, so this material may only be applied to a TRecordingContext.
    void DoApply(fmx::TContext3D& c) override
    {
        static_cast<TRecordingContext&>(c).AppliedMaterial = FName;
        Note("apply " + FName);
    }
    // Clears the name outright and does not bring back the material applied before it, so after
    // nested resets the context names none.
    void DoReset(fmx::TContext3D& c) override
    {
        static_cast<TRecordingContext&>(c).AppliedMaterial.clear();
        Note("reset " + FName);
    }

private:
    std::string FName;
};

// Hands its own name to the material it creates, so a draw recorded under that name can be traced
// back to this source.
class TNamedSource : public fmx::TMaterialSource
{
public:
    explicit TNamedSource(std::string name) : FName(std::move(name)) { }

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override { return std::make_unique<TNamedMaterial>(FName); }

private:
    std::string FName;
};

// The context knows a pass's controller only through its interface: this one records the calls.
class TRecordingController : public IVantrelRenderPassController
{
public:
    explicit TRecordingController(std::string name) : FName(std::move(name)) { }
    // When false, only triangles are refused; lines, points and the other kinds still pass.
    bool Triangles = true;
    bool Enabled = true;
    int32_t Iterations = 1;
    TRenderPassMethod Method = TRenderPassMethod::RenderListToFBO;
    TRenderPassRenderingProc RenderProc = TRenderPassRenderingProc::DefaultRendering;
    // Borrowed, not owned: the source a test puts here must live until the last draw that uses the
    // pass.
    fmx::TMaterialSource* Shader = nullptr;
    uint64_t FrameCount = 0;
    // A one-shot request: it reads as true until ResetSkippedRendering puts it back to false.
    bool Skip = false;

    bool GetEnabled() const override { return Enabled; }
    void SetEnabled(bool v) override { Enabled = v; }
    int32_t GetIterations() const override { return Iterations; }
    TRenderPassMethod GetMethod() const override { return Method; }
    TRenderPassRenderingProc GetRenderProc() const override { return RenderProc; }
    fmx::TMaterialSource* GetShader() const override { return Shader; }
    bool IsPrimitivesKindSupported(uint8_t kind) const override
    {
        return Triangles || kind != static_cast<uint8_t>(fmx::TPrimitivesKind::Triangles);
    }
    // Counts skipped executions as well, which lets a test tell a skipped pass from one that was
    // never reached.
    void IncFrameCount() override { ++FrameCount; }
    bool RenderingSkipped() const override { return Skip; }
    void ResetSkippedRendering() override { Skip = false; }
    void BeginRenderPassRendering(fmx::TContext3D*, fmx::TAlphaColor /*fill*/, float, uint32_t) override
    {
        Note(FName + " begin pass");
    }
    void EndRenderPassRendering(fmx::TContext3D*) override { Note(FName + " end pass"); }
    // Half the size on purpose, so a pass viewport can't be mistaken for the full target: 64 by 32
    // gives 32 by 16.
    fmx::TPoint ComputeRenderingSize(fmx::TContext3D*, int32_t w, int32_t h) override { return {w / 2, h / 2}; }
    // Notes only the right and bottom edges, cut down to whole numbers, which equal the size for a
    // rectangle that starts at 0,0.
    void RenderToContext(fmx::TContext3D*, fmx::TTexture* /*t*/, const fmx::TRectF& r, const fmx::TPointF&) override
    {
        Note(FName + " rect " + std::to_string(static_cast<int>(r.Right)) + "x" +
            std::to_string(static_cast<int>(r.Bottom)));
    }
    fmx::TTexture* GetOutputTexture() override { return nullptr; }
    TMatrix3D GetTextureMatrix(fmx::TContext3D*, bool) const override { return TMatrix3D::Identity(); }
    // Returns a reference, so the matrix has to be a member and not a temporary; it lives as long
    // as the controller.
    const TMatrix3D& GetBiasMatrix() const override { return Bias; }
    IVantrelRenderPassController* GetInputPass() const override { return nullptr; }
    bool IsControlIgnored(fmx::TControl3D*) override { return false; }
    std::string FName;
    TMatrix3D Bias = TMatrix3D::Identity();
};

// Fixture that owns everything a pass needs. Members are destroyed in reverse order of
// declaration, so the context goes before the texture it was given, and the environment goes last.
class PassTest : public ::testing::Test
{
protected:
    TRecordingEnvironment Env;
    fmx::TTexture Target;
    std::unique_ptr<TRecordingContext> Ctx;
    // Held by pointer so that growing the vector doesn't move the controllers, whose raw addresses
    // the passes keep.
    std::vector<std::unique_ptr<TRecordingController>> Controllers;
    TRenderContext Frame;

    // The two list procedures leave different lines, so the journal shows which of them a pass
    // chose.
    void SetUp() override
    {
        Target.SetSize(64, 32);
        Ctx = std::make_unique<TRecordingContext>(&Target);
        Frame.DefaultRenderingProc = [](PRenderContext) { Note("default list"); };
        Frame.ListRenderingProc = [](PRenderContext) { Note("whole list"); };
    }

    // Creates a controller and a pass that share one id, and wires the pass to journal each
    // iteration. The registry owns the pass, so the returned pointer is valid only until the pass
    // is removed, replaced or cleared. The controller stays in Controllers until the test ends.
    TRenderPass* AddPass(const std::string& id, TRenderPassType type, int32_t iterations = 1)
    {
        Controllers.push_back(std::make_unique<TRecordingController>(id));
        TRecordingController* c = Controllers.back().get();
        c->Iterations = iterations;
        auto owned = std::make_unique<TRenderPass>(Ctx.get(), c);
        TRenderPass* pass = owned.get();
        pass->SetId(id);
        pass->Set_Type(type);
        // A pass without a begin handler is not executed at all, so this handler is needed for
        // more than its journal line.
        pass->OnBeginRendering = [](fmx::TContext3D*, int32_t i, TRenderPass* p) {
            Note(p->GetId() + " iteration " + std::to_string(i));
        };
        pass->OnEndRendering = [](fmx::TContext3D*, int32_t i, TRenderPass* p) {
            Note(p->GetId() + " end " + std::to_string(i));
        };
        // Ownership moves here, which is why the raw pointer was taken beforehand. An id that is
        // already registered makes Add throw.
        Ctx->GetRenderPasses()->Add(id, std::move(owned));
        return pass;
    }
    // Valid only for passes made by AddPass, because the cast doesn't check the controller's real
    // type.
    TRecordingController* ControllerOf(TRenderPass* p)
    {
        return static_cast<TRecordingController*>(p->GetController());
    }

    // Defaults to triangles, the one kind that a controller can be told to refuse.
    void Draw(fmx::TPrimitivesKind kind = fmx::TPrimitivesKind::Triangles)
    {
        Ctx->DirectDrawPrimitives(kind, nullptr, nullptr, {}, 12, 3, 4, 3);
    }
};

// Keeps the journal's order and matches only at the start of a line, since rfind with position 0
// looks nowhere else. Two passes in one test need ids that aren't prefixes of each other, or their
// lines would mix.
std::vector<std::string> Filtered(const std::string& prefix)
{
    std::vector<std::string> r;
    for (auto& l : Journal())
        if (l.rfind(prefix, 0) == 0) r.push_back(l);
    return r;
}

} // namespace

// An iteration count of 0 is treated as 1, while 3 runs the indices 0, 1 and 2. The begin and end
// of the pass surround all its iterations and are not repeated for each.
TEST_F(PassTest, IterationsZeroRunsOnceAndThreeCountsUp)
{
    AddPass("once", TRenderPassType::Pre, 0);
    AddPass("three", TRenderPassType::Pre, 3);
    Journal().clear();
    EXPECT_TRUE(Ctx->PreProcessing(&Frame));
    EXPECT_EQ(Filtered("once"),
        (std::vector<std::string>{"once begin pass", "once iteration 0", "once end 0", "once end pass"}));
    EXPECT_EQ(Filtered("three"),
        (std::vector<std::string>{"three begin pass", "three iteration 0", "three end 0", "three iteration 1",
            "three end 1", "three iteration 2", "three end 2", "three end pass"}));
    // One run for the first pass plus three for the second gives 4 list renderings.
    EXPECT_EQ(std::count(Journal().begin(), Journal().end(), "default list"), 4);
    EXPECT_EQ(Ctx->GetCurrentPass(), nullptr);
}

// Two Post passes cover the choices a controller makes: which list procedure runs, and whether a
// rectangle is drawn in place of a list.
TEST_F(PassTest, ListProcedureAndRectangleMethod)
{
    TRenderPass* list = AddPass("list", TRenderPassType::Post);
    ControllerOf(list)->RenderProc = TRenderPassRenderingProc::ListRendering;
    TRenderPass* rect = AddPass("rect", TRenderPassType::Post);
    ControllerOf(rect)->Method = TRenderPassMethod::RectToFBO;
    Journal().clear();
    EXPECT_TRUE(Ctx->PostProcessing(&Frame));
    // Each pass sets its halved viewport before its first iteration and afterwards puts back the
    // earlier one, here 0x0 because the test never set any. The rectangle still spans the full
    // 64x32 target, not the 32x16 viewport.
    const std::vector<std::string> expected = {"list begin pass", "viewport 32x16", "list iteration 0", "whole list",
        "list end 0", "list end pass", "viewport 0x0", "rect begin pass", "viewport 32x16", "rect iteration 0",
        "rect rect 64x32", "rect end 0", "rect end pass", "viewport 0x0"};
    EXPECT_EQ(Journal(), expected);
}

// Selection goes by type and enabled state and keeps the order of adding: p1 and p3 come back
// without the disabled p2, and neither list takes the intermediate pass.
TEST_F(PassTest, PreAndPostSelection)
{
    AddPass("p1", TRenderPassType::Pre);
    TRenderPass* off = AddPass("p2", TRenderPassType::Pre);
    AddPass("mid", TRenderPassType::Intermediate);
    AddPass("q1", TRenderPassType::Post);
    AddPass("p3", TRenderPassType::Pre);
    off->SetEnabled(false);
    auto ids = [](const std::vector<TRenderPass*>& v) {
        std::vector<std::string> r;
        for (auto* p : v) r.push_back(p->GetId());
        return r;
    };
    EXPECT_EQ(ids(Ctx->GetRenderPasses()->GetPreProcessingPasses()), (std::vector<std::string>{"p1", "p3"}));
    EXPECT_EQ(ids(Ctx->GetRenderPasses()->GetPostProcessingPasses()), (std::vector<std::string>{"q1"}));
    // A disabled pass refuses to begin even when it is asked directly and not through the
    // selection.
    EXPECT_FALSE(off->BeginScene());

    // Nothing enabled still answers True on a context with a registry; a window context has none.
    for (auto& c : Controllers) c->SetEnabled(false);
    Journal().clear();
    EXPECT_TRUE(Ctx->PreProcessing(&Frame));
    EXPECT_TRUE(Journal().empty());
    TRecordingContext window(nullptr, 8, 8);
    EXPECT_FALSE(window.PreProcessing(&Frame));
    // Without a frame there are no list procedures to call, so a null frame answers False even
    // though the registry exists.
    EXPECT_FALSE(Ctx->PreProcessing(nullptr));
}

// The first run uses up the request: nothing reaches the journal, yet the frame count goes to 1.
// The second run is a normal one and takes the count to 2.
TEST_F(PassTest, SkipRequestSuppressesExactlyOneExecution)
{
    TRenderPass* p = AddPass("s", TRenderPassType::Pre);
    ControllerOf(p)->Skip = true;
    Journal().clear();
    Ctx->PreProcessing(&Frame);
    EXPECT_TRUE(Journal().empty());
    EXPECT_EQ(ControllerOf(p)->FrameCount, 1u);
    Ctx->PreProcessing(&Frame);
    EXPECT_FALSE(Journal().empty());
    EXPECT_EQ(ControllerOf(p)->FrameCount, 2u);
}

TEST_F(PassTest, FailingIterationStillEndsThePass)
{
    TRenderPass* p = AddPass("f", TRenderPassType::Pre, 2);
    // Gives the context a viewport other than the pass's 32 by 16, so the check after the failure
    // can tell that it was put back.
    Ctx->Viewport = {0, 0, 64, 32};
    // Throws in iteration 0 of 2, so the second iteration never starts, but the pass must still be
    // ended exactly once and the exception must reach the caller.
    p->OnBeginRendering = [](fmx::TContext3D*, int32_t, TRenderPass*) { throw fmx::Exception("boom"); };
    EXPECT_THROW(Ctx->PreProcessing(&Frame), fmx::Exception);
    EXPECT_EQ(Ctx->GetCurrentPass(), nullptr);
    EXPECT_EQ(Ctx->Viewport, (TVantrelContextSize{0, 0, 64, 32}));
    EXPECT_EQ(Filtered("f end pass").size(), 1u);
}

// A missing handler and a null pass are both quietly ignored, whereas beginning a pass that has no
// context is an error.
TEST_F(PassTest, PassWithoutBeginHandlerOrContextDoesNothing)
{
    TRenderPass* p = AddPass("n", TRenderPassType::Pre);
    p->OnBeginRendering = nullptr;
    Journal().clear();
    Ctx->ExecuteRenderPass(p, &Frame);
    Ctx->ExecuteRenderPass(nullptr, &Frame);
    EXPECT_TRUE(Journal().empty());
    TRenderPass orphan(nullptr, nullptr);
    EXPECT_THROW(orphan.BeginScene(), fmx::EContext3DException);
}

// A pass handed over is freed when it leaves; a lent one stays its creator's, also when another
// pass replaces it. A pass's handler holds a token, so the token's expiry shows the pass freed.
TEST_F(PassTest, RegistryFreesTheHandedPassesAndLeavesLentOnesAlone)
{
    // One entry per tracked pass in order of creation, so position 0 is the lent pass in all the
    // comparisons below.
    std::vector<std::weak_ptr<int>> tokens;
    // The local token dies when the lambda returns, which leaves the handler's copy as the only
    // owner. The weak pointer therefore expires exactly when the pass and its handler are
    // destroyed.
    auto tracked = [&] {
        auto token = std::make_shared<int>(0);
        tokens.push_back(token);
        auto pass = std::make_unique<TRenderPass>(Ctx.get(), nullptr);
        pass->OnApplyMaterial = [token](fmx::TMaterial*, fmx::TMaterial*) {};
        return pass;
    };
    auto freed = [&] {
        std::vector<bool> r;
        for (auto& t : tokens) r.push_back(t.expired());
        return r;
    };
    TRenderPasses reg(Ctx.get());
    std::unique_ptr<TRenderPass> lent = tracked();
    reg.Lend("", *lent);
    // An empty string is an ordinary key for the registry.
    EXPECT_EQ(reg.Get(""), lent.get());
    reg.Remove("");
    reg.Lend("a", *lent);
    reg.AddOrSetValue("a", tracked()); // replaces the lent one
    // Position 0 is the lent pass that was replaced and position 1 the handed one that took its
    // place; both are still alive.
    EXPECT_EQ(freed(), (std::vector<bool>{false, false}));
    EXPECT_FALSE(lent->GetEnabled()); // no controller
    EXPECT_EQ(lent->GetIterations(), 0);
    EXPECT_TRUE(lent->IsPrimitivesKindSupported(2));

    reg.AddOrSetValue("a", tracked()); // the first handed one goes
    EXPECT_EQ(freed(), (std::vector<bool>{false, true, false}));
    reg.Add("x", tracked());
    // The refused duplicate leaves the registered pass alone: the Remove that follows still finds
    // it and frees position 3.
    EXPECT_THROW(reg.Add("x", std::make_unique<TRenderPass>(Ctx.get(), nullptr)), fmx::EListError);
    reg.Remove("x");
    EXPECT_EQ(freed(), (std::vector<bool>{false, true, false, true}));
    // The registry now holds one handed pass and one lent one, so Clear has to treat them
    // differently: position 2 is freed and position 0 is not.
    reg.Lend("l", *lent);
    reg.Clear();
    EXPECT_EQ(freed(), (std::vector<bool>{false, true, true, true}));
    EXPECT_EQ(reg.Count(), 0);
}

// Inside a pass, one Draw call becomes two recorded draws: one with the current pass's material
// and one with that of the intermediate pass.
TEST_F(PassTest, CurrentPassMaterialAndIntermediatePassesWrapEveryDraw)
{
    TNamedSource passSource("pass"), extraSource("extra");
    TRenderPass* p = AddPass("main", TRenderPassType::Pre);
    ControllerOf(p)->Shader = &passSource;
    TRenderPass* mid = AddPass("mid", TRenderPassType::Intermediate);
    ControllerOf(mid)->Shader = &extraSource;
    Ctx->AddIntermediatePass(mid);
    // Adding the same pass again has no effect; otherwise each draw would be repeated twice.
    Ctx->AddIntermediatePass(mid);
    ASSERT_EQ(Ctx->GetIntermediatePasses()->size(), 1u);
    // A marker that is never dereferenced. The handler has to overwrite it with null, which proves
    // that it ran and that no material was applied before.
    fmx::TMaterial* seenOriginal = reinterpret_cast<fmx::TMaterial*>(1);
    fmx::TMaterial* seenNew = nullptr;
    p->OnApplyMaterial = [&](fmx::TMaterial* o, fmx::TMaterial* n) {
        seenOriginal = o;
        seenNew = n;
    };

    Ctx->BeginRenderPass(p);
    Journal().clear();
    Draw();
    EXPECT_EQ(seenOriginal, nullptr);
    EXPECT_EQ(seenNew, passSource.GetMaterial());
    ASSERT_EQ(Ctx->Draws.size(), 2u);
    EXPECT_EQ(Ctx->Draws[0].Material, "pass");
    EXPECT_EQ(Ctx->Draws[1].Material, "extra");
    // The materials nest: the intermediate one is applied inside the pass's own and reset first,
    // so the resets come in reverse order.
    EXPECT_EQ(Filtered("apply"), (std::vector<std::string>{"apply pass", "apply extra"}));
    EXPECT_EQ(Filtered("reset"), (std::vector<std::string>{"reset extra", "reset pass"}));
    EXPECT_EQ(Journal().back(), "activate default");

    // A pass that does not draw triangles skips the draw, intermediate passes included.
    ControllerOf(p)->Triangles = false;
    Ctx->Draws.clear();
    Draw();
    EXPECT_TRUE(Ctx->Draws.empty());
    // Only triangles are refused, so lines give the usual two draws again.
    Draw(fmx::TPrimitivesKind::Lines);
    EXPECT_EQ(Ctx->Draws.size(), 2u);
    Ctx->EndRenderPass();
    EXPECT_EQ(Ctx->GetCurrentPass(), nullptr);

    // Without a current pass every draw still repeats for the intermediate pass.
    Ctx->Draws.clear();
    Draw(fmx::TPrimitivesKind::Points);
    EXPECT_EQ(Ctx->Draws.size(), 2u);
    // With no current pass the plain draw carries no material; the second one belongs to the
    // intermediate pass.
    EXPECT_EQ(Ctx->Draws[0].Material, "");
}

TEST_F(PassTest, APassThatLeavesTheRegistryNoLongerWrapsDraws)
{
    // Removed, replaced or cleared, the pass is freed: a draw after that must not reach it.
    TNamedSource extraSource("extra");
    // Builds the pass afresh for every way of leaving, because each of them frees it.
    const auto addMid = [&] {
        TRenderPass* mid = AddPass("mid", TRenderPassType::Intermediate);
        ControllerOf(mid)->Shader = &extraSource;
        Ctx->AddIntermediatePass(mid);
        return mid;
    };
    // The three ways out of the registry. The replacement has no controller and isn't added as an
    // intermediate pass, so it can't wrap draws itself.
    const std::function<void()> leave[] = {
        [&] { Ctx->GetRenderPasses()->Remove("mid"); },
        [&] {
            auto other = std::make_unique<TRenderPass>(Ctx.get(), nullptr);
            Ctx->GetRenderPasses()->AddOrSetValue("mid", std::move(other));
        },
        [&] { Ctx->GetRenderPasses()->Clear(); },
    };
    for (const auto& how : leave) {
        TRenderPass* mid = addMid();
        // Makes the pass both current and intermediate, so the context refers to it in two places
        // and has to drop both.
        Ctx->BeginRenderPass(mid);
        ASSERT_EQ(Ctx->GetIntermediatePasses()->size(), 1u);
        how();
        EXPECT_TRUE(Ctx->GetIntermediatePasses()->empty());
        EXPECT_EQ(Ctx->GetCurrentPass(), nullptr);
        Ctx->Draws.clear();
        Draw();
        ASSERT_EQ(Ctx->Draws.size(), 1u);
        EXPECT_EQ(Ctx->Draws[0].Material, "");
        Ctx->EndRenderPass();
        // Frees the id for the next round: after a replacement the registry still holds a pass
        // under "mid", and adding a second one would throw.
        Ctx->GetRenderPasses()->Clear();
    }
}

// A failed draw reaches the caller in normal mode and is swallowed in design mode. In either case
// no material may stay applied.
TEST_F(PassTest, FailingIntermediateDrawResetsItsMaterialAndDesignModeSwallows)
{
    TNamedSource extraSource("extra");
    TRenderPass* mid = AddPass("mid", TRenderPassType::Intermediate);
    ControllerOf(mid)->Shader = &extraSource;
    Ctx->AddIntermediatePass(mid);
    Ctx->Draws.clear();
    Journal().clear();
    Ctx->FailNextDraw = true;
    EXPECT_THROW(Draw(), fmx::Exception); // fails on the plain draw: no intermediate material applied
    Ctx->FailNextDraw = false;

    // This switch is global, so it has to be turned off again before the last draw, which is
    // expected to throw.
    DesignTimeMode = true;
    RecordingClass().FPendingError = 0x500;
    EXPECT_NO_THROW(Draw());
    DesignTimeMode = false;
    // Raised anew for this draw; the same error that design mode swallowed above now surfaces with
    // the name of the failing method.
    RecordingClass().FPendingError = 0x500;
    EXPECT_EQ(
        test_support::MessageOf<fmx::EContext3DException>([&] { Draw(); }), "Error in context method DoDrawPrimitives");
    EXPECT_EQ(Ctx->AppliedMaterial, "");
}

TEST_F(PassTest, MaterialMatricesGoToNamedVariables)
{
    TNamedMaterial m("m");
    m.Properties[0] = "MVP";
    // Index 1 stays empty, so only two of the three matrices become variables.
    m.Properties[2] = "NormalMatrix";
    Ctx->ApplyMaterial(&m);
    EXPECT_EQ(Ctx->Uniforms, (std::vector<std::string>{"MVP", "NormalMatrix"}));
    // A null material is accepted by both calls; the test passes as long as neither throws or
    // crashes.
    Ctx->ApplyMaterial(nullptr);
    Ctx->ResetMaterial(nullptr);
}

namespace {
struct TInner {
    float V;
};
struct TElem {
    int32_t A;
    fmx::TVector3D B;
};
// Covers a plain field, an array of records, a matrix and an array with one element, which shows
// that an index is written even for length 1.
struct TOuter {
    bool Flag;
    TInner Inner[2];
    fmx::TMatrix3D M;
    TInner One[1];
};
// Has a field in C++ but is registered without any, which is what brings out the message about
// missing fields.
struct TEmpty {
    int32_t Unused;
};
// Its 64-bit integer is a field type that the shader variables don't support.
struct TOdd {
    int64_t S;
};
// These registrations are what TypeInfoOf relies on, and the quoted field names become part of the
// variable names.
FMX_RECORD_TYPEINFO_FIELDS(TInner, "TInner", FMX_FIELD(TInner, V))
FMX_RECORD_TYPEINFO_FIELDS(TElem, "TElem", FMX_FIELD(TElem, A), FMX_FIELD(TElem, B))
FMX_RECORD_TYPEINFO_FIELDS(
    TOuter, "TOuter", FMX_FIELD(TOuter, Flag), FMX_FIELD(TOuter, Inner), FMX_FIELD(TOuter, M), FMX_FIELD(TOuter, One))
FMX_RECORD_TYPEINFO(TEmpty, "TEmpty")
FMX_RECORD_TYPEINFO_FIELDS(TOdd, "TOdd", FMX_FIELD(TOdd, S))
} // namespace

// Each variable name is built from the given name, the record's index and the path to the field,
// with a further index for every nested array.
TEST_F(PassTest, ArraysOfRecordsBecomeNamedUniforms)
{
    fmx::TContextShader vs("v", fmx::TContextShaderKind::VertexShader, "", {});
    fmx::TContextShader ps("p", fmx::TContextShaderKind::PixelShader, "", {});
    Ctx->SetShaders(&vs, &ps);
    ASSERT_NE(TVantrelContext::GetCurrentProgram(), nullptr);

    // The different values in the two records show that the walk advances by a whole record: field
    // A gives 7 and then 9.
    const TElem elems[2] = {{7, {1, 2, 3, 4}}, {9, {5, 6, 7, 8}}};
    const void* caller = elems;
    Ctx->SetShaderVariableArrayOfStruct("_X", fmx::TypeInfoOf<TElem>(), 2, caller);
    EXPECT_EQ(Ctx->Uniforms, (std::vector<std::string>{"_X[0].A", "_X[0].B", "_X[1].A", "_X[1].B"}));
    EXPECT_EQ(Ctx->IntValues, (std::vector<int32_t>{7, 9}));
    // Walking the records must not move the caller's own pointer.
    EXPECT_EQ(caller, static_cast<const void*>(elems));

    Ctx->Uniforms.clear();
    TOuter outer[1] = {{true, {{1}, {2}}, fmx::TMatrix3D::Identity(), {{3}}}};
    Ctx->SetShaderVariableArrayOfStruct("_O", fmx::TypeInfoOf<TOuter>(), 1, outer);
    EXPECT_EQ(Ctx->Uniforms,
        (std::vector<std::string>{"_O[0].Flag", "_O[0].Inner[0].V", "_O[0].Inner[1].V", "_O[0].M", "_O[0].One[0].V"}));

    // Each bad type fails with its own message: null, a record without fields, a field of
    // unsupported type and a type that isn't a record.
    struct Case {
        const fmx::TTypeInfo* Type;
        std::string Message;
    } cases[] = {
        {nullptr, "TVantrelContext.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!"},
        {fmx::TypeInfoOf<TEmpty>(), "TVantrelContext.DoSetShaderVariableArrayOfStruct - structure fields missing"},
        {fmx::TypeInfoOf<TOdd>(), "structure field \"S\" - type not supported in shader language!"},
        {fmx::TypeInfoOf<int32_t>(), "Invalid class typecast"},
    };
    for (auto& c : cases)
        EXPECT_EQ(test_support::MessageOf<fmx::Exception>(
                      [&] { Ctx->SetShaderVariableArrayOfStruct("_Y", c.Type, 1, elems); }),
            c.Message);
    // A count of 0 sets nothing and checks nothing.
    EXPECT_NO_THROW(Ctx->SetShaderVariableArrayOfStruct("_Y", nullptr, 0, elems));
}

// Checks names only: each call adds one variable, whether or not the matrix is sent as a Mat4.
TEST_F(PassTest, MatrixVariablesAsMat4OrTransposedRows)
{
    Ctx->SetShaderVariable("M", fmx::TMatrix3D::Identity(), true);
    Ctx->SetShaderVariable("R", fmx::TMatrix3D::Identity(), false);
    Ctx->SetShaderVariableInt("I", 5);
    EXPECT_EQ(Ctx->Uniforms, (std::vector<std::string>{"M", "R", "I"}));
}

// Whichever form a light is added in, the context keeps a description and a shader light at the
// same index, so adding and removing must change both lists.
TEST_F(PassTest, LightsStayParallel)
{
    fmx::TLightDescription d;
    d.LightType = fmx::TLightType::Point;
    EXPECT_EQ(Ctx->AddLight(d), 0);
    TVantrelShaderLight s = TVantrelShaderLight::Create(d);
    // The description gets the position divided by W: (2, 4, 6) over 2 is (1, 2, 3).
    s.Position = TVector3D(2, 4, 6, 2);
    EXPECT_EQ(Ctx->AddLight(s), 1);
    EXPECT_EQ(Ctx->GetLights().size(), 2u);
    EXPECT_EQ(Ctx->GetLights()[1].Position, fmx::TPoint3D(1, 2, 3));
    Ctx->RemoveLight(0);
    ASSERT_EQ(Ctx->GetShaderLights().size(), 1u);
    // The W of 2 identifies the survivor as the second light, so the right entry was removed from
    // the shader list.
    EXPECT_FLOAT_EQ(Ctx->GetShaderLights()[0].Position.W, 2.0f);
    Ctx->ClearLights();
    EXPECT_TRUE(Ctx->GetLights().empty());
    EXPECT_TRUE(Ctx->GetShaderLights().empty());
}

TEST_F(PassTest, InstancesUploadSixtyFourBytesEach)
{
    // The counter is shared by all fake buffers, so the test compares with its starting value and
    // not with 0.
    const int created = TFakeBufferObject::Created();
    Ctx->SetInstances(0, nullptr);
    EXPECT_EQ(Ctx->GetInstanceVAO(), nullptr);
    EXPECT_EQ(TFakeBufferObject::Created(), created);
    const fmx::TMatrix3D m[3] = {fmx::TMatrix3D::Identity(), fmx::TMatrix3D::Identity(), fmx::TMatrix3D::Identity()};
    Ctx->SetInstances(3, m);
    EXPECT_EQ(Ctx->GetInstanceCount(), 3);
    auto* vao = static_cast<TFakeBufferObject*>(Ctx->GetInstanceVAO());
    ASSERT_NE(vao, nullptr);
    // Three matrices of sixteen 4-byte floats: 3 * 64 = 192 bytes.
    EXPECT_EQ(vao->Data.size(), 192u);
    EXPECT_EQ(vao->GetTarget(), TBufferBindingTarget::_Array);
    EXPECT_FALSE(vao->IsBinded());
    Ctx->UnsetInstances();
    EXPECT_EQ(Ctx->GetInstanceCount(), 0);
}

// An index outside 0 to 7 goes to the nearest end: 12, 99 and 100 mean plane 7, and -3 means plane
// 0. Deactivating zeroes that plane and leaves the others alone.
TEST_F(PassTest, ClipPlaneIndicesAreClamped)
{
    Ctx->ActivateClipPlane(12, TPlaneF::Create(0, 1, 0, 2));
    EXPECT_TRUE(Ctx->IsClippingPlaneActive(7));
    EXPECT_EQ(Ctx->GetClippingPlane(99)->Plane, TPlaneF::Create(0, 1, 0, 2));
    Ctx->ActivateClipPlane(-3, TPlaneF::Create(1, 0, 0, 0));
    EXPECT_TRUE(Ctx->IsClippingPlaneActive(0));
    Ctx->DeactivateClipPlane(100);
    EXPECT_FALSE(Ctx->IsClippingPlaneActive(7));
    EXPECT_EQ(Ctx->GetClippingPlane(7)->Plane, TPlaneF::Create(0, 0, 0, 0));
    EXPECT_TRUE(Ctx->IsClippingPlaneActive(0));
}

TEST_F(PassTest, FrustumBoxAndBoundary)
{
    // With 90 degrees and aspect 1, the half width equals the distance: at the far plane it is 10
    // * tan(45) = 10, so X starts at -10 and the full width is 20. The view goes towards negative
    // Z, so the near plane at -1 gives the largest Z.
    const TVantrelFrustum f = TVantrelFrustum::Create(90, 1, 1, 10, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
    Ctx->SetFrustum(f);
    EXPECT_NEAR(Ctx->GetFrustumBoundary().Min.X, -10.0f, 1e-4);
    EXPECT_NEAR(Ctx->GetFrustumBoundary().Max.Z, -1.0f, 1e-4);
    EXPECT_NEAR(Ctx->GetFrustum().FFarW, 20.0f, 1e-4);
    Ctx->SetSceneBoundary(fmx::TBoundingBox({1, 1, 1}, {2, 2, 2}));
    EXPECT_EQ(Ctx->GetSceneBoundary().Max, fmx::TPoint3D(2, 2, 2));
}

TEST_F(PassTest, ScreenToWorldMovesAlongTheRay)
{
    Ctx->SetCameraMatrix(fmx::TMatrix3D::CreateLookAtRH({0, 0, 5}, {0, 0, 0}, {0, 1, 0}));
    // The centre of the surface looks straight down the view axis: the eye (0,0,5) moved by |eye|.
    const fmx::TPoint3D p = Ctx->ScreenToWorld(fmx::TPointF(32, 16), fmx::TProjection::Camera);
    EXPECT_NEAR(p.X, 0, 1e-3);
    EXPECT_NEAR(p.Y, 0, 1e-3);
    // The eye is 5 from the origin, so moving it by 5 along negative Z gives 5 - 5 = 0.
    EXPECT_NEAR(p.Z, 0, 1e-3);
}
