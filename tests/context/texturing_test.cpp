/*
 * Checks the settings and CPU-side buffers of textures and texture bitmaps, together with the
 * format tables and wrap words they use. The fixture installs a backend whose factories make
 * fakes, so the Create calls in the tests yield objects that record or stub the graphics work
 * while the base classes do the rest. The bitmap tests change format, data type or kind, let a
 * setup block or ValidateBuffer bring the buffer in line, and then compare buffer, size and linked
 * texture. Others copy settings between bitmaps and textures through Assign.
 */
#include <gtest/gtest.h>

#include "framework/core/log.h"
#include "lib/context/backend.h"
#include "lib/context/context.h"
#include "lib/context/texturing.h"
#include "tests/support/test_support.h"

using namespace vantrel;
using PF = TPixelFormatEx;
using DT = TVantrelTextureDataType;

namespace {

// Stubs the graphics side with zero results and empty bodies, which leaves the settings and sizes
// kept by the base class as the thing under test.
class TFakeTexture : public TVantrelTexture
{
public:
    void GetBindingAndKind(uint32_t& b, uint32_t& k) override { b = k = 0; }
    void Clear() override { }
    void GenerateMipMap() override { }
    bool RequestTextureData(std::vector<uint8_t>& b, int64_t& n, int32_t) override
    {
        // Both outputs are emptied before false is returned, so a caller never sees leftovers from
        // an earlier request.
        b.clear();
        n = 0;
        return false;
    }
};

// Notes cube map faces and counts allocations, while the base class still does the real buffer
// work.
class TFakeTextureBitmap : public TVantrelTextureBitmap
{
public:
    int Allocations = 0;
    std::vector<std::string> Faces;
    // Overriding this overload hides the base class's others of the same name; the using
    // declaration after it brings them back into scope.
    void UpdateCubeMapFace(
        TVantrelCubeMapFace face, fmx::TTexture* /*texture*/, const void* bits, int32_t pitch) override
    {
        // The text holds the face number and the route taken: "3 bits 8" is face 3 from memory
        // with a pitch of 8, "0 texture" is face 0 with null bits.
        Faces.push_back(
            std::to_string(static_cast<int>(face)) + (bits ? " bits " + std::to_string(pitch) : " texture"));
    }
    using TVantrelTextureBitmap::UpdateCubeMapFace;
    void UpdateBuffer(const void*) override { }
    void Update3DSlice(int32_t, const void*) override { }

protected:
    void AllocateBuffer() override
    {
        // Counting comes on top of the real allocation, so pointers and sizes can be checked as
        // well as the number of calls.
        ++Allocations;
        TVantrelTextureBitmap::AllocateBuffer();
    }
};

class TexturingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The factories have to be in place before a test's first Create. TearDown installs an
        // empty backend, so the fakes do not carry over into later tests.
        TContextBackend backend;
        backend.TextureClass = [] { return std::unique_ptr<TVantrelTexture>(new TFakeTexture); };
        backend.TextureBitmapClass = [] { return std::unique_ptr<TVantrelTextureBitmap>(new TFakeTextureBitmap); };
        InstallContextBackend(backend);
    }
    void TearDown() override { InstallContextBackend({}); }
    static TFakeTextureBitmap& Fake(TVantrelTextureBitmap& b) { return static_cast<TFakeTextureBitmap&>(b); }
};

} // namespace

TEST_F(TexturingTest, DefaultsAfterConstruction)
{
    auto b = TVantrelTextureBitmap::Create(4, 2);
    EXPECT_EQ(b->Width(), 4);
    EXPECT_EQ(b->GetKind(), TVantrelTextureKind::Texture2D);
    EXPECT_EQ(b->GetComponents(), PF::RGBA8);
    EXPECT_EQ(b->GetFormat(), PF::BGRA);
    EXPECT_EQ(b->WrapS, TVantrelTextureWrap::ClampToEdge);
    // The bitmap's size reaches its texture but its wrap mode does not: the bitmap clamps to the
    // edge while the texture still has its own default.
    TVantrelTexture* t = b->GetVantrelTexture();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetWidth(), 4);
    EXPECT_EQ(t->WrapS, TVantrelTextureWrap::Repeated); // a bare texture repeats
    EXPECT_EQ(t->TextureUnit, -1);
}

TEST_F(TexturingTest, BufferFollowsFormatAndDataType)
{
    auto b = TVantrelTextureBitmap::Create(8, 4);
    b->ValidateBuffer();
    EXPECT_EQ(b->GetBuffer(), nullptr); // 32-bit pixels serve
    b->BeginSetup();
    b->SetFormat(PF::RGBA);
    b->SetDataType(DT::dtFloat);
    b->EndSetup();
    // 8 by 4 pixels with four channels of 4-byte floats make 32 * 16 = 512 bytes.
    EXPECT_EQ(b->GetBufferSize(), 8 * 4 * 16);
    ASSERT_NE(b->GetBuffer(), nullptr);
    EXPECT_EQ(b->GetVantrelTexture()->Buffer, b->GetBuffer());

    b->BeginSetup();
    // Format and data type stay as they were; the change of kind alone is enough to drop the
    // buffer.
    b->SetKind(TVantrelTextureKind::Texture3D);
    b->EndSetup();
    EXPECT_EQ(b->GetBuffer(), nullptr);
    EXPECT_EQ(b->GetBufferSize(), 0);
}

TEST_F(TexturingTest, NestedSetupAllocatesOnceAtTheOutermostEnd)
{
    auto b = TVantrelTextureBitmap::Create(2, 2);
    auto& f = Fake(*b);
    b->BeginSetup();
    b->BeginSetup();
    EXPECT_TRUE(b->GetState().Contains(TVantrelTextureBitmapState::bsUpdating));
    // Three channels of 2 bytes give 6 bytes a pixel, 24 for the 2 by 2 bitmap. The inner EndSetup
    // leaves one level open, so this buffer must not exist until the second one.
    b->SetFormat(PF::RGB);
    b->SetDataType(DT::dtUnsignedShort);
    b->EndSetup();
    EXPECT_EQ(f.Allocations, 0);
    EXPECT_EQ(b->GetBuffer(), nullptr);
    b->EndSetup();
    EXPECT_EQ(f.Allocations, 1);
    EXPECT_EQ(b->GetBufferSize(), 2 * 2 * 3 * 2);
    EXPECT_FALSE(b->GetState().Contains(TVantrelTextureBitmapState::bsUpdating));
    b->EndSetup(); // unbalanced end: no level left, no allocation
    EXPECT_EQ(f.Allocations, 1);
    // Same size again: the buffer stays.
    void* before = b->GetBuffer();
    b->BeginSetup();
    b->EndSetup();
    EXPECT_EQ(b->GetBuffer(), before);
}

TEST_F(TexturingTest, FormatAndDataTypeErrors)
{
    auto b = TVantrelTextureBitmap::Create(2, 2);
    // RGBA8 describes components and is no pixel format. The setter throws at once and keeps the
    // former format.
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { b->SetFormat(PF::RGBA8); }), "invalid texture format");
    EXPECT_EQ(b->GetFormat(), PF::BGRA);

    b->SetFormat(PF::RGBA);
    b->SetDataType(DT::dtFloat);
    b->ValidateBuffer();
    void* before = b->GetBuffer();
    // The setter accepts the unknown value; the error comes only when ValidateBuffer needs the
    // size of a channel. The old buffer survives the failure.
    b->SetDataType(static_cast<DT>(40));
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { b->ValidateBuffer(); }),
        "failed to retrieve datatype size - unknown datatype");
    EXPECT_EQ(b->GetBuffer(), before);
}

TEST_F(TexturingTest, FormatTables)
{
    // Sizes follow from the bits: four 32-bit floats are 16 bytes, 9 + 9 + 9 + 5 bits are 4 bytes,
    // and 32 + 8 bits are 5. DepthStencil states no bit counts and yields 1.
    EXPECT_EQ(PixelFormatExBytesPerPixel(PF::RGBA32F), 16);
    EXPECT_EQ(PixelFormatExBytesPerPixel(PF::RGB9_E5), 4);
    EXPECT_EQ(PixelFormatExBytesPerPixel(PF::Depth32Stencil8), 5);
    EXPECT_EQ(PixelFormatExBytesPerPixel(PF::DepthStencil), 1);
    EXPECT_EQ(TPixelFormatExHelper::ToString(PF::R11F_G11F_B10F), "R11F_G11F_B10F");
    // Values without a name print as "?" and do not throw, which keeps ToString usable inside
    // error messages.
    EXPECT_EQ(TPixelFormatExHelper::ToString(static_cast<PF>(80)), "?");
    EXPECT_EQ(TVantrelTextureDataTypeHelper::ToString(DT::dt3Bytes), "3Bytes");
    EXPECT_EQ(TVantrelTextureDataTypeHelper::ToString(static_cast<DT>(12)), "?");
    EXPECT_EQ(TPixelFormatExHelper::ToPixelFormat(PF::RGBA32F), fmx::TPixelFormat::RGBA32F);
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { TPixelFormatExHelper::ToPixelFormat(PF::R); }),
        "failed to convert to TPixelFormat: R is only valid in TPixelFormatEx");
    EXPECT_TRUE(TPixelFormatExHelper::IsIntegerTexture(PF::R8UI));
    EXPECT_TRUE(TPixelFormatExHelper::IsIntegerTexture(PF::RGBA32UI));
    EXPECT_FALSE(TPixelFormatExHelper::IsIntegerTexture(PF::RGBA8));

    // Each row gives the pixel format and data type expected for one kind of components. Integer
    // components need the Integer formats, and the 8-bit RGB and RGBA ones come out in BGR order.
    struct {
        PF Components, Format;
        DT Type;
    } rows[] = {
        {PF::RGB8, PF::BGR, DT::dtUnsignedByte},
        {PF::RGBA8, PF::BGRA, DT::dtUnsignedByte},
        {PF::RGBA16F, PF::RGBA, DT::dtHalfFloat},
        {PF::RGB9_E5, PF::RGB, DT::dtFloat},
        {PF::LA4, PF::LA4, DT::dtUnsignedByte},
        {PF::R8_SNORM, PF::R, DT::dtByte},
        {PF::RG16I, PF::RGInteger, DT::dtShort},
        {PF::RGB32I, PF::RGBInteger, DT::dtInt},
        {PF::RGB10_A2UI, PF::RGBAInteger, DT::dtUnsignedInt},
        {PF::Depth16, PF::Depth, DT::dtUnsignedShort},
        {PF::Depth24Stencil8, PF::DepthStencil, DT::dtUnsignedInt},
        {PF::Depth32Stencil8, PF::DepthStencil, DT::dtFloat},
    };
    for (auto& r : rows) {
        EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingFormat(r.Components), r.Format)
            << TPixelFormatExHelper::ToString(r.Components);
        EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingDataType(r.Components), r.Type)
            << TPixelFormatExHelper::ToString(r.Components);
    }
}

TEST_F(TexturingTest, CompatibleFormatCorrectsOrLogs)
{
    fmx::TLogCapture log;
    // RGBA16F goes with RGBA. BGRA has the same channels in another order, so it is corrected
    // silently.
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(PF::RGBA16F, PF::BGRA), PF::RGBA);
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(PF::RGBA8, PF::BGRA), PF::BGRA);
    EXPECT_TRUE(log.Lines().empty());
    // L and BGR have different channels, so there is no order to correct: the given format comes
    // back unchanged and one line is logged.
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(PF::L, PF::BGR), PF::BGR);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0],
        "TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\nBGR (given) <> L (expected) "
        "(expected basis formats is different)");
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(PF::RGBA8, PF::R), PF::R);
}

TEST_F(TexturingTest, WrapWords)
{
    // Matching ignores case. A word that is not known falls back to ClampToEdge without an error.
    EXPECT_EQ(StrToTextureWrap("REPEAT"), TVantrelTextureWrap::Repeated);
    EXPECT_EQ(StrToTextureWrap("Mirrored_Repeat"), TVantrelTextureWrap::MirroredRepeat);
    EXPECT_EQ(StrToTextureWrap("clamp"), TVantrelTextureWrap::Clamp);
    EXPECT_EQ(StrToTextureWrap("clamp_to_border"), TVantrelTextureWrap::ClampToBorder);
    EXPECT_EQ(StrToTextureWrap("wrap"), TVantrelTextureWrap::ClampToEdge);
    EXPECT_EQ(StrToTextureWrap(""), TVantrelTextureWrap::ClampToEdge);
}

TEST_F(TexturingTest, CubeMapFacesTakeTextureBitmapsOnly)
{
    auto cube = TVantrelTextureBitmap::Create();
    auto side = TVantrelTextureBitmap::Create(2, 2);
    cube->UpdateCubeMapFace(TVantrelCubeMapFace::NegativeY, side.get()); // not a cube map yet: nothing
    EXPECT_TRUE(Fake(*cube).Faces.empty());
    cube->SetKind(TVantrelTextureKind::CubeMap);
    // The side is 2 pixels wide with 4 bytes each, hence the pitch of 8 in the expected list. The
    // null bitmap after it adds no entry.
    cube->UpdateCubeMapFace(TVantrelCubeMapFace::NegativeY, side.get());
    cube->UpdateCubeMapFace(TVantrelCubeMapFace::PositiveZ, nullptr);
    side->SetFormat(PF::RGBA);
    side->SetDataType(DT::dtFloat);
    side->ValidateBuffer(); // a CPU buffer: the face comes from the side's texture
    cube->UpdateCubeMapFace(TVantrelCubeMapFace::PositiveX, side.get());
    EXPECT_EQ(Fake(*cube).Faces, (std::vector<std::string>{"3 bits 8", "0 texture"}));
}

TEST_F(TexturingTest, AssignTakesSettingsUnlessProtected)
{
    auto a = TVantrelTextureBitmap::Create(3, 3);
    // A marked pixel and settings unlike the defaults make it visible which parts Assign carries
    // over.
    a->SetPixel(1, 1, 0xFF112233);
    a->WrapT = TVantrelTextureWrap::MirroredRepeat;
    a->SetComponents(PF::RGBA16F);
    auto b = TVantrelTextureBitmap::Create();
    // Protection holds back the components, so b stays at RGBA8, while size, pixels and wrap mode
    // still arrive. Repeating the call with the flag cleared shows that the flag made the
    // difference.
    b->ProtectFormatSettings = true;
    b->Assign(a.get());
    EXPECT_EQ(b->Width(), 3);
    EXPECT_EQ(b->GetPixel(1, 1), 0xFF112233u);
    EXPECT_EQ(b->WrapT, TVantrelTextureWrap::MirroredRepeat);
    EXPECT_EQ(b->GetComponents(), PF::RGBA8);
    b->ProtectFormatSettings = false;
    b->Assign(a.get());
    EXPECT_EQ(b->GetComponents(), PF::RGBA16F);
}

TEST_F(TexturingTest, TextureTakesATextureBitmapsSettings)
{
    auto b = TVantrelTextureBitmap::Create(4, 2);
    // The values set here differ from the defaults seen above, so a setting that Assign missed
    // would show.
    b->SetKind(TVantrelTextureKind::CubeMap);
    b->SetComponents(PF::RGBA16F);
    b->SetDataType(TVantrelTextureDataType::dtHalfFloat);
    b->WrapS = TVantrelTextureWrap::MirroredRepeat;
    b->WrapR = TVantrelTextureWrap::ClampToBorder;
    b->BorderColor = {1, 0, 0, 1};
    b->MipMapLevels = 3;
    b->MinFilter = fmx::TTextureFilter::Nearest;
    b->ValidateBuffer();
    // Being declared after b, t is destroyed first, so the buffer pointer it shares does not
    // outlive the bitmap.
    auto t = TVantrelTexture::Create();
    t->TextureUnit = 5;
    t->Assign(b.get());
    EXPECT_EQ(t->Kind, TVantrelTextureKind::CubeMap);
    EXPECT_EQ(t->Components, PF::RGBA16F);
    EXPECT_EQ(t->DataType, TVantrelTextureDataType::dtHalfFloat);
    EXPECT_EQ(t->WrapS, TVantrelTextureWrap::MirroredRepeat);
    EXPECT_EQ(t->WrapR, TVantrelTextureWrap::ClampToBorder);
    EXPECT_EQ(t->BorderColor.R, 1.0f);
    EXPECT_EQ(t->MipMapLevels, 3);
    EXPECT_EQ(t->GetMinFilter(), fmx::TTextureFilter::Nearest);
    EXPECT_EQ(t->TextureUnit, 5); // not a bitmap's setting
    EXPECT_EQ(t->GetWidth(), 4);
    EXPECT_EQ(t->GetHeight(), 2);
    EXPECT_EQ(t->Buffer, b->GetBuffer()); // shared
    EXPECT_EQ(t->BufferSize, b->GetBufferSize());
}

TEST_F(TexturingTest, BitmapToTextureMakesAnEngineTexture)
{
    EXPECT_EQ(TVantrelContext::BitmapToTexture(nullptr), nullptr);
    fmx::TBitmap bmp(6, 3);
    auto t = TVantrelContext::BitmapToTexture(&bmp);
    // The cast shows that the result is the engine's own texture class, made through the installed
    // factory.
    ASSERT_NE(dynamic_cast<TVantrelTexture*>(t.get()), nullptr);
    EXPECT_EQ(t->GetWidth(), 6);
    EXPECT_EQ(t->GetHeight(), 3);
}
