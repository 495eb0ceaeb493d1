/*
 * Runs the device-independent half of the 3D context layer against a platform class that has no
 * graphics device. The fake class hands out numbered handles and its context writes each platform
 * step into a log, so the tests can check which calls get through and in what order. The fixture
 * registers the one global class as the default before each of its tests and removes it
 * afterwards; materials, shaders and textures are then driven through the public calls.
 */
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "framework/graphics/bitmap.h"
#include "framework/scene3d/context3d.h"
#include "framework/scene3d/shaders.h"
#include "framework/scene3d/texture_bitmap.h"
#include "framework/scene3d/textures.h"

using namespace fmx;

namespace {

class TPlainContext;

// Plays the platform's part: it creates contexts and gives textures and shaders a handle. Its
// methods are const, so the counters they change are mutable.
class TPlainClass : public TContext3DClass
{
public:
    std::string ClassName() const override { return "TPlainContext"; }
    // Defined further down, because making the context needs its complete type.
    std::unique_ptr<TContext3D> CreateFromWindow(void*, int32_t w, int32_t h, TMultisample, bool) const override;
    std::unique_ptr<TContext3D> CreateFromTexture(TTexture*, TMultisample, bool) const override { return nullptr; }
    void InitializeTexture(TTexture& t) const override { t.SetHandle(++Handles); }
    void FinalizeTexture(TTexture& /*t*/) const override { ++Finalized; }
    void InitializeShader(TContextShader& s) const override { s.SetHandle(++Handles); }
    // Raised before use, so the first handle is 1 and 0 keeps meaning "not created".
    mutable uintptr_t Handles = 0;
    // Keeps growing across tests, as the object is global. Compare it with a value read
    // beforehand, not with a fixed number.
    mutable int Finalized = 0;
};
TPlainClass GPlain;

// Logs the steps that reach the platform level. Enum values are logged as numbers, so reordering
// an enum changes the expected strings in the tests.
class TPlainContext : public TContext3D
{
public:
    TPlainContext(int32_t w, int32_t h) { InitFromWindow(nullptr, w, h, TMultisample::None, false); }
    const TContext3DClass& GetClass() const override { return GPlain; }
    std::vector<std::string> Log;
    // Set to false to play a device that refuses to begin a scene.
    bool BeginResult = true;

protected:
    bool DoBeginScene() override
    {
        Log.push_back("begin");
        return BeginResult;
    }
    void DoEndScene() override
    {
        Log.push_back("end");
        TContext3D::DoEndScene();
    }
    void DoSetContextState(TContextState s) override { Log.push_back("state " + std::to_string(int(s))); }
    void DoSetShaders(TContextShader* /*v*/, TContextShader* /*p*/) override { Log.push_back("shaders"); }
    void DoSetStencilOp(TStencilOp f, TStencilOp zf, TStencilOp zp) override
    {
        Log.push_back("stencil op " + std::to_string(int(f)) + std::to_string(int(zf)) + std::to_string(int(zp)));
    }
    void DoSetStencilFunc(TStencilFunc f, uint32_t ref, uint32_t mask) override
    {
        Log.push_back(
            "stencil func " + std::to_string(int(f)) + " " + std::to_string(ref) + " " + std::to_string(mask));
    }
    // Rows numbered from the top: each row's first byte is its index.
    void DoCopyToBits(void* bits, int32_t pitch, const TRectF& r) override
    {
        // The logged pitch shows which row stride the caller passed. The values written below
        // start at 1, so the top row differs from a row of zeros.
        Log.push_back("bits " + std::to_string(pitch));
        for (int y = 0; y < int(r.Height()); ++y) static_cast<uint8_t*>(bits)[y * pitch] = uint8_t(y + 1);
    }
    void DoDrawPrimitivesBatch(
        uint8_t kind, const void*, const void*, const TVertexDeclaration&, int32_t, int32_t, int32_t, int32_t) override
    {
        Log.push_back("draw " + std::to_string(kind));
    }
};

std::unique_ptr<TContext3D> TPlainClass::CreateFromWindow(void*, int32_t w, int32_t h, TMultisample, bool) const
{
    return std::make_unique<TPlainContext>(w, h);
}

class TLoggingMaterial : public TMaterial
{
public:
    // Must point at a log before the first draw, since applying and resetting write through it
    // unchecked.
    std::vector<std::string>* Log = nullptr;
    int Inits = 0;

protected:
    void DoInitialize() override { ++Inits; }
    void DoApply(TContext3D&) override { Log->push_back("apply"); }
    void DoReset(TContext3D&) override { Log->push_back("reset"); }
};

class TLoggingSource : public TMaterialSource
{
protected:
    std::unique_ptr<TMaterial> CreateMaterial() override { return std::make_unique<TLoggingMaterial>(); }
};

class Context3DTest : public ::testing::Test
{
protected:
    // Only tests written with TEST_F get this registration. The plain TEST cases below build their
    // context directly and do without a default class.
    void SetUp() override { TContextManager::RegisterContext(&GPlain, true); }
    void TearDown() override { TContextManager::UnregisterContext(&GPlain); }
};

} // namespace

TEST_F(Context3DTest, ManagerReportsTheDefaultClass)
{
    EXPECT_EQ(TContextManager::DefaultContextClass(), &GPlain);
    auto ctx = TContextManager::CreateFromWindow(nullptr, 10, 20, TMultisample::None, false);
    EXPECT_EQ(ctx->ClassName(), "TPlainContext");
    EXPECT_EQ(ctx->GetHeight(), 20);
    TContextManager::UnregisterContext(&GPlain);
    EXPECT_EQ(TContextManager::DefaultContextClass(), nullptr);
    // Without a default class, creation throws instead of returning null.
    EXPECT_THROW(TContextManager::CreateFromWindow(nullptr, 1, 1, TMultisample::None, false), EContext3DException);
    // Restores what SetUp established, so that TearDown again has a registered class to remove.
    TContextManager::RegisterContext(&GPlain, true);
}

TEST_F(Context3DTest, OuterScenesOnlyAndStatesOfNestedContextsSurvive)
{
    TPlainContext a(4, 4), b(4, 4);
    ASSERT_TRUE(a.BeginScene());
    a.SetContextState(TContextState::csZTestOn);
    ASSERT_TRUE(a.BeginScene());
    // Two calls to BeginScene leave a single "begin": the inner one only raises the count.
    EXPECT_EQ(a.Log, (std::vector<std::string>{"begin", "state 2"}));
    // A second context begun inside a's scene saves its states and restores them at its end.
    ASSERT_TRUE(b.BeginScene());
    // The global count rises once for each context with an open scene. Here a has begun twice and
    // b once, which makes 2, not 3.
    EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 2);
    b.SetContextState(TContextState::csZTestOff);
    b.EndScene();
    EXPECT_FALSE(b.GetContextState(TContextState::csZTestOff)); // restored at its scene end
    a.EndScene();
    // The first EndScene only brings the count from 2 to 1; the second one closes the scene.
    EXPECT_EQ(a.GetBeginSceneCount(), 1);
    a.EndScene();
    EXPECT_EQ(a.Log.back(), "end");
    EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 0);

    a.BeginResult = false;
    // A refused begin leaves both counters untouched, so the caller owes no EndScene for it.
    EXPECT_FALSE(a.BeginScene());
    EXPECT_EQ(a.GetBeginSceneCount(), 0);
    EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 0);
}

TEST_F(Context3DTest, StateTableSwitchesPartnersOff)
{
    TPlainContext c(4, 4);
    c.SetContextState(TContextState::csFrontFace);
    // The face states exclude one another: setting one clears its partner without a separate call.
    c.SetContextState(TContextState::csAllFace);
    EXPECT_FALSE(c.GetContextState(TContextState::csFrontFace));
    EXPECT_TRUE(c.GetContextState(TContextState::csAllFace));
    c.PushContextStates();
    c.SetContextState(TContextState::csBackFace);
    // Popping brings back the whole saved set, so it also switches off the state that was set in
    // between.
    c.PopContextStates();
    EXPECT_TRUE(c.GetContextState(TContextState::csAllFace));
    EXPECT_FALSE(c.GetContextState(TContextState::csBackFace));
}

TEST_F(Context3DTest, DrawAppliesAndResetsTheMaterial)
{
    TPlainContext c(4, 4);
    TLoggingSource source;
    auto* m = static_cast<TLoggingMaterial*>(TMaterialSource::ValidMaterial(&source));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(source.GetMaterial(), m); // made once
    EXPECT_EQ(TMaterialSource::ValidMaterial(nullptr), nullptr);
    // Sharing the log with the context puts material and draw steps into one sequence, which is
    // what proves their order.
    m->Log = &c.Log;
    c.DrawPrimitives(TPrimitivesKind::Lines, nullptr, nullptr, {}, 12, 2, 4, 2, m, 1);
    // Without a material the primitives are still drawn, with no apply or reset around them.
    c.DrawPrimitives(TPrimitivesKind::Points, nullptr, nullptr, {}, 12, 2, 4, 2, nullptr, 1);
    EXPECT_EQ(c.Log, (std::vector<std::string>{"apply", "draw 1", "reset", "draw 0"}));
    EXPECT_EQ(m->Inits, 1);
    int changes = 0;
    source.OnChange = [&](TMaterialSource*) { ++changes; };
    // A change of the material is passed on to the source that made it, and the source tells its
    // own listener.
    m->NotifyChanged();
    EXPECT_EQ(changes, 1);
}

TEST_F(Context3DTest, ShadersAreKeptByNameAndCompiledOnFirstUse)
{
    TContextShader* s = TShaderManager::RegisterShaderFromData("a.fvs", TContextShaderKind::VertexShader, "", {});
    TContextShader* p = TShaderManager::RegisterShaderFromData("a.fps", TContextShaderKind::PixelShader, "", {});
    EXPECT_EQ(TShaderManager::GetShader("a.fvs"), s);
    // Registering only stores the shader. The handle stays 0 until a context is asked to use it.
    EXPECT_EQ(s->GetHandle(), 0u);
    TPlainContext c(4, 4);
    c.SetShaders(s, p);
    EXPECT_NE(s->GetHandle(), 0u);
    EXPECT_NE(p->GetHandle(), 0u);
    // New code under the same name keeps the object (references stay valid), compiled again later.
    TContextShaderSource glsl(TContextShaderArch::GLSL, {1, 2}, {});
    EXPECT_EQ(TShaderManager::RegisterShaderFromData("a.fvs", TContextShaderKind::VertexShader, "", {glsl}), s);
    // The old handle belongs to the old code, so it is cleared and the next use compiles again.
    EXPECT_EQ(s->GetHandle(), 0u);
    EXPECT_TRUE(s->GetSourceByArch(TContextShaderArch::GLSL).IsDefined());
    // Asking for an architecture that was not supplied gives an undefined source, so test
    // IsDefined before using one.
    EXPECT_FALSE(s->GetSourceByArch(TContextShaderArch::DX11).IsDefined());
    TShaderManager::UnregisterShaders();
    EXPECT_EQ(TShaderManager::GetShader("a.fvs"), nullptr);
}

TEST_F(Context3DTest, TexturesGoThroughTheDefaultClass)
{
    const int finalized = GPlain.Finalized;
    {
        TTexture t;
        t.SetSize(4, 4);
        t.Initialize();
        EXPECT_NE(t.GetHandle(), 0u);
        t.SetSize(8, 8); // a new size drops the platform object
        EXPECT_EQ(t.GetHandle(), 0u);
        t.Initialize();
    }
    // One object goes when the size changes, the second when the texture leaves its scope.
    EXPECT_EQ(GPlain.Finalized, finalized + 2);

    TTextureBitmap bmp;
    int changes = 0;
    bmp.OnChange = [&](TTextureBitmap*) { ++changes; };
    bmp.SetSize(3, 2);
    EXPECT_EQ(bmp.GetTexture()->GetWidth(), 3);
    bmp.SetSize(5, 5);
    EXPECT_EQ(bmp.GetTexture()->GetWidth(), 5);
    EXPECT_EQ(changes, 2);

    // Adopting an image takes its pixels and tells of the change as Assign does: a new size
    // and the new image, or the new image alone.
    for (const auto& [w, h, told] : {std::tuple{7, 3, 2}, std::tuple{7, 3, 1}}) {
        TBitmap decoded(w, h);
        decoded.SetPixel(6, 2, 0xFF112233u);
        // Comparing this address later shows that the buffer itself moved over and no copy was
        // made.
        const uint8_t* pixels = decoded.Bits();
        changes = 0;
        bmp.Adopt(std::move(decoded));
        // The first round goes from 5 by 5 to 7 by 3 and is told twice; the second keeps the size
        // and is told once.
        EXPECT_EQ(changes, told);
        EXPECT_EQ(bmp.Bits(), pixels);
        EXPECT_EQ(bmp.GetPixel(6, 2), 0xFF112233u);
        EXPECT_EQ(bmp.GetTexture()->GetWidth(), 7);
        EXPECT_EQ(bmp.GetTexture()->GetHeight(), 3);
        EXPECT_TRUE(decoded.IsEmpty());
    }
}

TEST_F(Context3DTest, PickFromTheCameraEye)
{
    TPlainContext c(100, 100);
    c.SetCameraMatrix(TMatrix3D::CreateLookAtRH({0, 0, 10}, {0, 0, 0}, {0, 1, 0}));
    TVector3D pos, dir;
    // The middle of a 100 by 100 view gives a ray from the eye at Z = 10 straight towards the
    // origin.
    c.Pick(50, 50, TProjection::Camera, pos, dir);
    EXPECT_NEAR(pos.Z, 10, 1e-4);
    EXPECT_NEAR(dir.Z, -1, 1e-4);
    c.Pick(100, 50, TProjection::Camera, pos, dir);
    EXPECT_GT(dir.X, 0.1f); // right edge: the ray turns right
}

TEST(CanvasLock, ReentrantForTheHolderOnly)
{
    TCanvasLock::Lock();
    TCanvasLock::Lock();
    EXPECT_EQ(TCanvasLock::OwnDepth(), 2);
    // Starts as true, so the false checked below can only come from the attempt in the thread.
    bool other = true;
    std::thread t([&] {
        // A second thread is needed because the holder would simply get in again. It has to try
        // rather than wait: the holder releases the lock only after join, so waiting would never
        // end.
        other = TCanvasLock::TryLock();
        if (other) TCanvasLock::Unlock();
    });
    t.join();
    EXPECT_FALSE(other);
    TCanvasLock::Unlock();
    TCanvasLock::Unlock();
    EXPECT_EQ(TCanvasLock::OwnDepth(), 0);
    // Unlocking without holding the lock is an error, not a silent no-op.
    EXPECT_THROW(TCanvasLock::Unlock(), EInvalidOperation);
}

TEST(Context3D, StencilCallsReachThePlatformSteps)
{
    TPlainContext c(4, 4);
    c.SetStencilOp(TStencilOp::Keep, TStencilOp::Increase, TStencilOp::Invert);
    c.SetStencilFunc(TStencilFunc::Equal, 7, 0xFF);
    // The digits follow the order of the arguments, so swapping two operations on the way would
    // show.
    EXPECT_EQ(c.Log, (std::vector<std::string>{"stencil op 035", "stencil func 5 7 255"}));
}

TEST(Context3D, CopyToBitmapGoesThroughTheBitsOfTheMappedBitmap)
{
    TPlainContext c(4, 3);
    TBitmap bitmap(4, 3);
    c.CopyToBitmap(bitmap, TRectF(0, 0, 4, 3));
    // A pitch of 16 is four pixels of four bytes.
    ASSERT_EQ(c.Log, (std::vector<std::string>{"bits 16"}));
    // The first byte of a pixel in memory is the lowest one of its value, so row y must read y +
    // 1; rows copied upside down would fail.
    for (int y = 0; y < 3; ++y) EXPECT_EQ(bitmap.GetPixel(0, y) & 0xFF, uint32_t(y + 1)) << y;

    // A rectangle larger than the bitmap would write past it: nothing is copied.
    c.Log.clear();
    TBitmap small(2, 2);
    c.CopyToBitmap(small, TRectF(0, 0, 4, 3));
    EXPECT_TRUE(c.Log.empty());
}
