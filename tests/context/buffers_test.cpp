#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <zlib.h>

#include "lib/context/backend.h"
#include "lib/context/texturing.h"
#include "recording_context.h"
#include "tests/support/test_support.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {
class BuffersTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so the recording classes are installed before
    // the test body runs and each test starts with its own environment.
    TRecordingEnvironment Env;
};

// Compresses data into a zlib stream and keeps at most the first keep bytes, so a small value
// yields a truncated stream. compressBound gives the worst-case size, and compress2 then sets len
// to the real one. The stream is returned positioned at its end, so whoever inflates it must start
// from the beginning.
std::unique_ptr<fmx::TMemoryStream> Deflated(const std::vector<uint8_t>& data, size_t keep = SIZE_MAX)
{
    uLongf len = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(len);
    compress2(out.data(), &len, data.data(), static_cast<uLong>(data.size()), 9);
    auto s = std::make_unique<fmx::TMemoryStream>();
    s->Write(out.data(), static_cast<int64_t>(std::min<size_t>(len, keep)));
    return s;
}
} // namespace

TEST_F(BuffersTest, FrameBuffersAreMadeThroughTheInstalledClass)
{
    auto fbo = CreateFrameBufferObject(nullptr, true, fmx::TMultisample::FourSamples);
    auto* fake = dynamic_cast<TFakeFrameBuffer*>(fbo.get());
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(fake->FName, "made");
    EXPECT_TRUE(fbo->IsMultisampleBuffer());
    EXPECT_EQ(fbo->GetMSValue(), 4);
    EXPECT_NE(fbo->GetTextures(), nullptr);

    // This is a copy of the installed record with a single class taken out, so the error can only
    // come from the missing frame buffer class.
    TContextBackend without = ContextBackend();
    without.FrameBufferObjectClass = nullptr;
    TContextBackendScope scope(without);
    EXPECT_INTERNAL_ERROR(
        CreateFrameBufferObject(nullptr, false, fmx::TMultisample::None), "no frame buffer object class installed");
}

// Each factory of the context units asks the installed record; without its class the call is
// a broken contract of the start-up, not an error of the data it was given.
TEST_F(BuffersTest, AFactoryWithoutItsClassIsAnInternalError)
{
    // The empty braces give a record with no classes at all, which every factory call below then
    // meets.
    const TContextBackendScope none({});
    EXPECT_INTERNAL_ERROR(
        CreateFrameBufferObject(nullptr, false, fmx::TMultisample::None), "no frame buffer object class installed");
    EXPECT_INTERNAL_ERROR(CreateBufferObject(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, nullptr),
        "no buffer object class installed");
    EXPECT_INTERNAL_ERROR(TShaderProgram::Create(nullptr, nullptr, nullptr), "no shader program class installed");
    EXPECT_INTERNAL_ERROR(TVantrelTexture::Create(), "no texture class installed");
    EXPECT_INTERNAL_ERROR(TVantrelTextureBitmap::Create(), "no texture-bitmap class installed");
    EXPECT_INTERNAL_ERROR(TPixelFormatExHelper::ToValue(TPixelFormatEx::RGBA), "no pixel-format helper installed");
    EXPECT_INTERNAL_ERROR(
        TVantrelTextureWrapHelper::ToValue(TVantrelTextureWrap::Repeated), "no wrap helper installed");
    EXPECT_INTERNAL_ERROR(TVantrelTextureDataTypeHelper::ToValue(TVantrelTextureDataType::dtUnsignedByte),
        "no data-type helper installed");
    // The memory total is the exception: without a backend it answers 0 instead of raising an
    // error.
    EXPECT_EQ(TVantrelMemoryManager::GetTotalMemory(), 0);
}

// The scope puts back the record it replaced, the recording classes here.
TEST_F(BuffersTest, ABackendScopeRestoresTheRecordBefore)
{
    {
        const TContextBackendScope none({});
        EXPECT_EQ(ContextBackend().FrameBufferObjectClass, nullptr);
    }
    // The temporary frame buffer lives until the end of the full expression, so the cast pointer
    // is valid for the comparison but must not be kept.
    EXPECT_NE(dynamic_cast<TFakeFrameBuffer*>(CreateFrameBufferObject(nullptr, false, fmx::TMultisample::None).get()),
        nullptr);
}

TEST_F(BuffersTest, TextureMapCountsTargetsAndRemovesTheFirstHolder)
{
    TRecordingContext ctx(nullptr, 4, 4);
    TFakeFrameBuffer fbo(&ctx, "f");
    fmx::TTexture t, other;
    TFBOTextureMap* map = fbo.GetTextures();
    map->AddTexture(&t, TRenderTarget::Color_0);
    map->AddTexture(&t, TRenderTarget::Color_3);
    // The count is of occupied targets, not of different textures: one texture on Color_0 and
    // Color_3 counts as 2.
    EXPECT_EQ(map->Count(), 2);
    EXPECT_TRUE(map->TextureExists(TRenderTarget::Color_3, &t));
    // An empty target does not count as holding a null texture.
    EXPECT_FALSE(map->TextureExists(TRenderTarget::Color_1, nullptr));
    map->RemoveTexture(&t);
    EXPECT_EQ(map->GetTextureByTarget(TRenderTarget::Color_0), nullptr);
    EXPECT_EQ(map->GetTextureByTarget(TRenderTarget::Color_3), &t);
    map->RemoveTexture(&other); // not held: nothing
    EXPECT_EQ(map->Count(), 1);
    map->AddTexture(&other, TRenderTarget::Depth);
    Journal().clear();
    map->Clear();
    EXPECT_EQ(map->Count(), 0);
    // Depth was added after Color_3 but has the lower target number, 1 against 5, so it is
    // detached first. The order follows the targets, not the calls to AddTexture.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"detach 1", "detach 5"})); // targets in order
}

TEST_F(BuffersTest, DetachTextureBindsAroundTheRemoval)
{
    TRecordingContext ctx(nullptr, 4, 4);
    TFakeFrameBuffer fbo(&ctx, "f");
    fmx::TTexture t;
    fbo.AttachTexture(&ctx, &t, TRenderTarget::Color_2);
    Journal().clear();
    fbo.DetachTexture(&t);
    // A detach acts on the frame buffer that is bound at the time, so the object binds itself
    // first and unbinds after. Color_2 appears as target number 4.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"bind f", "detach 4", "unbind f"}));
    EXPECT_EQ(fbo.GetTextureByRenderTarget(TRenderTarget::Color_2), nullptr);
    EXPECT_EQ(fbo.GetMSValue(), 0);
    TFakeFrameBuffer ms(&ctx, "m", true);
    EXPECT_EQ(ms.GetMSValue(), 4);
}

TEST_F(BuffersTest, MeshBufferComponentsAreCreatedOnDemand)
{
    TMeshBufferObject mesh;
    EXPECT_EQ(mesh.GetKind(), TVantrelPrimitivesKind::Triangles);
    EXPECT_FLOAT_EQ(mesh.GetLineWidth(), 1.0f);
    // Asking whether a component is available does not create it, while GetComponent does so on
    // first use and returns the same object from then on.
    EXPECT_FALSE(mesh.ComponentAvailable(TMeshBufferComponent::Indices));
    TBufferObject* idx = mesh.GetComponent(TMeshBufferComponent::Indices);
    EXPECT_EQ(idx->GetTarget(), TBufferBindingTarget::ElementArray);
    EXPECT_EQ(idx->GetUsage(), TBufferUsage::StaticDraw);
    EXPECT_EQ(mesh.GetComponent(TMeshBufferComponent::Indices), idx);
    EXPECT_EQ(mesh.GetComponent(TMeshBufferComponent::Normal)->GetTarget(), TBufferBindingTarget::_Array);

    const float data[3] = {1, 2, 3};
    mesh.PushData(TMeshBufferComponent::Vertex, data, sizeof data);
    auto* v = static_cast<TFakeBufferObject*>(mesh.GetComponent(TMeshBufferComponent::Vertex));
    // PushData takes its size in bytes: three floats make 12. The buffer is bound for the upload
    // only and is unbound again on return.
    EXPECT_EQ(v->Data.size(), sizeof data);
    EXPECT_FALSE(v->IsBinded());

    // A failing upload still unbinds and passes the error on.
    v->FailPush = true;
    EXPECT_THROW(mesh.PushData(TMeshBufferComponent::Vertex, data, sizeof data), fmx::Exception);
    EXPECT_FALSE(v->IsBinded());
}

TEST_F(BuffersTest, SharedBuffersAreReleasedOnlyByTheirOwner)
{
    // The counter is static and shared by all tests, so it starts from zero here.
    TFakeBufferObject::Freed() = 0;
    auto owner = std::make_unique<TMeshBufferObject>();
    owner->SetKind(TVantrelPrimitivesKind::Lines);
    TBufferObject* vertices = owner->GetComponent(TMeshBufferComponent::All);
    {
        TMeshBufferObject sharer;
        // The sharer takes over the owner's kind and its buffer pointers, not copies, so the owner
        // has to outlive it.
        sharer.AssignBufferObject(owner.get());
        EXPECT_EQ(sharer.GetKind(), TVantrelPrimitivesKind::Lines);
        EXPECT_EQ(sharer.GetComponent(TMeshBufferComponent::All), vertices);
        sharer.ClearAll(); // a sharer forgets, it does not free
        EXPECT_EQ(TFakeBufferObject::Freed(), 0);
    } // destroyed without clearing first: still nothing freed
    EXPECT_EQ(TFakeBufferObject::Freed(), 0);
    EXPECT_TRUE(owner->ComponentAvailable(TMeshBufferComponent::All));
    owner->GetComponent(TMeshBufferComponent::Indices);
    owner.reset();
    // Two buffers were made by the owner, All and Indices, and both are freed with it.
    EXPECT_EQ(TFakeBufferObject::Freed(), 2);
}

TEST_F(BuffersTest, StaticBuffersBindThroughTheSharedObject)
{
    TMeshBufferObject shared;
    TMeshBufferObject frame(&shared);
    // This is true as soon as a shared object is given, before that object has any buffers; the
    // bind calls below create them on demand.
    EXPECT_TRUE(frame.IsStaticBufferAvailable());
    EXPECT_EQ(frame.BindStaticVertices(), 1);
    EXPECT_TRUE(shared.GetComponent(TMeshBufferComponent::All)->IsBinded());
    frame.UnbindStaticVertices();
    frame.BindStaticIndices();
    EXPECT_TRUE(shared.GetComponent(TMeshBufferComponent::Indices)->IsBinded());
    frame.UnbindStaticIndices();

    TMeshBufferObject alone;
    struct Case {
        std::function<void()> Call;
        const char* Message;
    } cases[] = {
        {[&] { alone.BindStaticVertices(); }, "failed to bind vertices - static buffer not assigned"},
        {[&] { alone.UnbindStaticVertices(); }, "failed to unbind vertices - static buffer not assigned"},
        {[&] { alone.BindStaticIndices(); }, "failed to bind indices - static buffer not assigned"},
        {[&] { alone.UnbindStaticIndices(); }, "failed to unbind indices - static buffer not assigned"},
    };
    // An object built without a shared one has nothing to bind, and each of the four calls must
    // throw with its own message.
    for (auto& c : cases) {
        EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { c.Call(); }), c.Message);
    }
}

TEST_F(BuffersTest, CompressedComponentsInflate)
{
    std::vector<uint8_t> data(3 * 1024 * 1024 + 17);
    // The shifted term changes every 4096 bytes, so the blocks differ: byte 0 is 0, while byte
    // 4096 is 1, as 4096 * 31 is a multiple of 256. A block lost or repeated while inflating would
    // show in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
    TMeshBufferObject mesh;
    mesh.SetCompressed(TMeshBufferComponent::Vertex, Deflated(data));
    EXPECT_TRUE(mesh.GetIsCompressed(TMeshBufferComponent::Vertex));
    auto out = mesh.Decompress(TMeshBufferComponent::Vertex);
    EXPECT_EQ(out->Position(), 0);
    ASSERT_EQ(out->Size(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(std::memcmp(out->Memory(), data.data(), data.size()), 0);

    // Truncated and garbled streams end in an exception, not in a partial result.
    mesh.SetCompressed(TMeshBufferComponent::Normal, Deflated(data, 1000));
    // Deflate shrinks data by about 1032 to 1 at best, so 3 MiB need some 3000 bytes and the first
    // 1000 are always a real cut.
    EXPECT_THROW(mesh.Decompress(TMeshBufferComponent::Normal), fmx::Exception);
    auto garbled = Deflated(data);
    // Bytes 5 and 6 lie behind the two-byte zlib header. The header still passes, and the damage
    // is met only in the compressed data or its checksum.
    garbled->Memory()[5] ^= 0xFF;
    garbled->Memory()[6] ^= 0xFF;
    mesh.SetCompressed(TMeshBufferComponent::Tangent, std::move(garbled));
    EXPECT_THROW(mesh.Decompress(TMeshBufferComponent::Tangent), fmx::Exception);
}
