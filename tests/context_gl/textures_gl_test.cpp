// Engine textures on the real GL: formats, 3D and cube kinds upload and read back unchanged;
// clearing, cube-face rules, the platform values, extensions, memory and the failure report.

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include "lib/context/opengl_textures.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/support/test_support.h"

namespace vantrel::gltesting {
namespace {

using PF = TPixelFormatEx;
using DT = TVantrelTextureDataType;

// Uploads known bytes into engine textures and expects the same bytes back from the GL.
// MakeTexture fills in size, formats and kind, Initialize creates the GL object, UpdateTexture or
// the bitmap calls send data, and ReadLevel0 fetches level 0 for the comparison. Pattern supplies
// the data: byte i is seed + i * 7 cut to 8 bits, so seed 11 gives 11, 18, 25, and the sequence
// repeats after 256 bytes. The report tests at the end provoke a failed initialisation and read
// the log file it leaves.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// The handle is still 0 on return: the caller runs Initialize once the fields are final. Nearest
// filtering keeps the texture usable without further mipmap levels.
std::unique_ptr<TOpenGLVantrelTexture> MakeTexture(
    int w, int h, PF components, PF format, DT type, TVantrelTextureKind kind = TVantrelTextureKind::Texture2D)
{
    auto base = TVantrelTexture::Create();
    std::unique_ptr<TOpenGLVantrelTexture> t(dynamic_cast<TOpenGLVantrelTexture*>(base.release()));
    t->SetSize(w, h);
    t->Components = components;
    t->Format = format;
    t->DataType = type;
    t->Kind = kind;
    t->SetMinFilter(fmx::TTextureFilter::Nearest);
    t->SetMagFilter(fmx::TTextureFilter::Nearest);
    return t;
}

// Uses EXPECT and not ASSERT, because a fatal assertion can only stand in a function returning
// void. After a failure the caller therefore still gets whatever bytes arrived.
std::vector<uint8_t> ReadLevel0(TOpenGLVantrelTexture& t)
{
    std::vector<uint8_t> bytes;
    int64_t size = 0;
    // Through the engine's texture, as its users read it.
    TVantrelTexture& texture = t;
    EXPECT_FALSE(texture.RequestTextureData(bytes, size, 0));
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), size);
    return bytes;
}

class TexturesGL : public GLTest
{ };

// Bytes is the size of one pixel; the data size and the row pitch in the test are worked out from
// it.
struct TFormatCase {
    const char* Name;
    PF Components, Format;
    DT Type;
    int32_t Bytes;
};

TEST_F(TexturesGL, FormatsUploadAndReadBackUnchanged)
{
    // Integer storage such as R32UI is paired with RedInteger or RGBAInteger, since the GL refuses
    // an ordinary colour format for it.
    const TFormatCase cases[] = {
        {"RGBA8/RGBA", PF::RGBA8, PF::RGBA, DT::dtUnsignedByte, 4},
        {"RGBA8/BGRA", PF::RGBA8, PF::BGRA, DT::dtUnsignedByte, 4},
        {"RGB8", PF::RGB8, PF::RGB, DT::dtUnsignedByte, 3},
        {"R8", PF::R8, PF::R, DT::dtUnsignedByte, 1},
        {"RG8", PF::RG8, PF::RG, DT::dtUnsignedByte, 2},
        {"R32UI", PF::R32UI, PF::RedInteger, DT::dtUnsignedInt, 4},
        {"RGBA16UI", PF::RGBA16UI, PF::RGBAInteger, DT::dtUnsignedShort, 8},
        {"RGBA8UI", PF::RGBA8UI, PF::RGBAInteger, DT::dtUnsignedByte, 4},
    };
    for (const TFormatCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Checks the table against the engine first, because a wrong pixel size would make the
        // upload read past the end of the data.
        ASSERT_EQ(PixelFormatExBytesPerPixel(c.Components), c.Bytes);
        // The width of 5 gives rows that are no multiple of 4 bytes: 15 for RGB8, 5 for R8 and 10
        // for RG8. With the GL's default alignment of 4 those rows would be read shifted.
        auto t = MakeTexture(5, 3, c.Components, c.Format, c.Type);
        t->Initialize();
        ASSERT_NE(t->GetHandle(), 0u);
        const std::vector<uint8_t> data = Pattern(static_cast<size_t>(5 * 3 * c.Bytes), 11);
        t->UpdateTexture(data.data(), 5 * c.Bytes);
        EXPECT_EQ(ReadLevel0(*t), data);
    }
    // Float formats with values a float holds exactly.
    for (PF components : {PF::RG32F, PF::RGBA32F}) {
        const int32_t bpp = PixelFormatExBytesPerPixel(components);
        auto t = MakeTexture(4, 2, components, components == PF::RG32F ? PF::RG : PF::RGBA, DT::dtFloat);
        t->Initialize();
        // The count is in floats: RG32F has 8 bytes per pixel, so 4 * 2 * 8 / 4 = 16 values, and
        // RGBA32F gives 32.
        std::vector<float> values(static_cast<size_t>(4 * 2 * bpp / 4));
        // Steps of 1 from -3.5, so negative values and values above 1 are included and any
        // clamping to the range 0 to 1 would show.
        std::iota(values.begin(), values.end(), -3.5f);
        t->UpdateTexture(values.data(), 4 * bpp);
        const std::vector<uint8_t> back = ReadLevel0(*t);
        ASSERT_EQ(back.size(), values.size() * 4);
        EXPECT_EQ(std::memcmp(back.data(), values.data(), back.size()), 0);
    }
}

TEST_F(TexturesGL, RowsWithAPitchArriveWithoutTheirPadding)
{
    auto t = MakeTexture(3, 2, PF::RGBA8, PF::RGBA, DT::dtUnsignedByte);
    t->Initialize();
    // Rows of 3 pixels, 5 pixels apart.
    std::vector<uint8_t> padded = Pattern(5 * 4 * 2, 1);
    // The pitch of 20 bytes is wider than the 12 bytes of pixels in a row, which leaves 8 bytes of
    // padding to skip.
    t->UpdateTexture(padded.data(), 5 * 4);
    const std::vector<uint8_t> back = ReadLevel0(*t);
    ASSERT_EQ(back.size(), 24u);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 12, padded.begin()));
    // The second row starts at byte 12 in the packed read-back but at byte 20 in the source.
    EXPECT_TRUE(std::equal(back.begin() + 12, back.end(), padded.begin() + 20));
}

TEST_F(TexturesGL, InitialiseAndUpdateLeaveTheActiveUnitAndItsBinding)
{
    GLuint other = 0;
    glGenTextures(1, &other);
    glActiveTexture(GL_TEXTURE0);
    // A marker texture on unit 0: any bind the engine does there without restoring it replaces
    // this name.
    glBindTexture(GL_TEXTURE_2D, other);
    auto t = MakeTexture(2, 2, PF::RGBA8, PF::RGBA, DT::dtUnsignedByte);
    // The texture's own unit differs from the active one, so work done on unit 3 can be told apart
    // from work on unit 0.
    t->TextureUnit = 3;
    const std::vector<uint8_t> pixels = Pattern(16, 1);
    // Step 0 creates the texture and step 1 uploads to it; the order matters because the upload
    // needs the handle.
    for (int step = 0; step < 2; ++step) {
        if (step == 0)
            t->Initialize();
        else
            t->UpdateTexture(pixels.data(), 8);
        GLint unit = 0, bound = 0, boundOn3 = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(unit, GL_TEXTURE0) << step;
        EXPECT_EQ(static_cast<GLuint>(bound), other) << step;
        // The binding query answers for the active unit, so unit 3 is selected for a moment. Going
        // back to unit 0 keeps the starting state the same for the next step.
        glActiveTexture(GL_TEXTURE3);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &boundOn3);
        glActiveTexture(GL_TEXTURE0);
        EXPECT_EQ(boundOn3, 0) << step;
    }
    EXPECT_EQ(ReadLevel0(*t), pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &other);
}

TEST_F(TexturesGL, VolumeSlicesUploadAndReadBack)
{
    auto bitmap = TVantrelTextureBitmap::Create();
    bitmap->SetKind(TVantrelTextureKind::Texture3D);
    bitmap->Set3DSize(4, 4, 3);
    TVantrelTexture* t = bitmap->GetVantrelTexture();
    ASSERT_NE(t, nullptr);
    // Kind, depth and formats are set before the first slice goes up, since they describe the GL
    // storage that has to hold all three slices.
    t->Kind = TVantrelTextureKind::Texture3D;
    t->Depth = 3;
    t->Components = PF::RGBA8;
    t->Format = PF::RGBA;
    std::vector<uint8_t> all;
    for (int slice = 0; slice < 3; ++slice) {
        // The seeds are 0, 40 and 80, so slices stored in the wrong order would be noticed. A
        // slice is 4 * 4 * 4 = 64 bytes and the volume 192.
        const std::vector<uint8_t> layer = Pattern(4 * 4 * 4, static_cast<uint8_t>(40 * slice));
        bitmap->Update3DSlice(slice, layer.data());
        all.insert(all.end(), layer.begin(), layer.end());
    }
    auto* gl = dynamic_cast<TOpenGLVantrelTexture*>(t);
    ASSERT_NE(gl, nullptr);
    EXPECT_EQ(ReadLevel0(*gl), all);
    GLint depth = 0;
    // The level query works on the bound texture, so the volume is bound for it and unbound
    // afterwards.
    glBindTexture(GL_TEXTURE_3D, static_cast<GLuint>(t->GetHandle()));
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, &depth);
    glBindTexture(GL_TEXTURE_3D, 0);
    EXPECT_EQ(depth, 3);

    // The whole volume at once.
    const std::vector<uint8_t> whole = Pattern(all.size(), 99);
    bitmap->UpdateBuffer(whole.data());
    EXPECT_EQ(ReadLevel0(*gl), whole);
}

TEST_F(TexturesGL, CubeMapGetsSixFacesAndItsLevels)
{
    auto t = MakeTexture(256, 256, PF::RGBA8, PF::RGBA, DT::dtUnsignedByte, TVantrelTextureKind::CubeMap);
    t->Initialize();
    ASSERT_NE(t->GetHandle(), 0u);
    glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(t->GetHandle()));
    for (GLenum face = 0; face < 6; ++face) {
        GLint w = 0;
        // The six face targets have consecutive values, so adding the face number to the first one
        // reaches them all.
        glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_TEXTURE_WIDTH, &w);
        EXPECT_EQ(w, 256) << "face " << face;
    }
    // Both start at -1, so a query that wrote nothing cannot pass for a level.
    GLint base = -1, max = -1;
    glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BASE_LEVEL, &base);
    glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, &max);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    EXPECT_EQ(base, 0);
    EXPECT_EQ(max, 9);

    // The update writes the same image into every face; the read-back returns all six.
    const std::vector<uint8_t> face = Pattern(256 * 256 * 4, 3);
    // One face is 256 * 256 * 4 = 262144 bytes, and the read-back has to be six times that.
    t->UpdateTexture(face.data(), 256 * 4);
    const std::vector<uint8_t> back = ReadLevel0(*t);
    ASSERT_EQ(back.size(), face.size() * 6);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(std::equal(face.begin(), face.end(), back.begin() + static_cast<std::ptrdiff_t>(i * face.size())));
}

TEST_F(TexturesGL, CubeFacesMustBeSquarePowersOfTwo)
{
    auto bitmap = TVantrelTextureBitmap::Create();
    bitmap->SetKind(TVantrelTextureKind::CubeMap);
    // Every byte of the image is 0x80, and the source texture carries just the size, so a face can
    // be tried in any dimensions.
    auto check = [&](int w, int h) {
        fmx::TTexture source;
        source.SetSize(w, h);
        std::vector<uint8_t> bits(static_cast<size_t>(w * h * 4), 0x80);
        bitmap->UpdateCubeMapFace(TVantrelCubeMapFace::PositiveY, &source, bits.data(), w * 4);
    };
    const std::string message = "Invalid cube map face texture size! Cubemap texture needs to be even and dimension "
                                "must be a power of 2 (2^x).";
    // Either size breaks one rule: 96x96 is square but no power of two, while 128x64 has powers of
    // two but is not square.
    for (auto [w, h] : {std::pair{96, 96}, std::pair{128, 64}}) {
        EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { check(w, h); }), message) << w << "x" << h;
    }
    auto cubeTexture = bitmap->GetVantrelTexture();
    ASSERT_NE(cubeTexture, nullptr);
    cubeTexture->Kind = TVantrelTextureKind::CubeMap;
    // Runs on the same bitmap after two refusals, so it also shows that a refused face leaves the
    // bitmap usable.
    check(128, 128);
    EXPECT_NE(cubeTexture->GetHandle(), 0u);
    auto* gl = dynamic_cast<TOpenGLVantrelTexture*>(cubeTexture);
    const std::vector<uint8_t> back = ReadLevel0(*gl);
    const size_t faceBytes = 128 * 128 * 4;
    ASSERT_EQ(back.size(), faceBytes * 6);
    // Face 2 (positive Y) holds the upload.
    EXPECT_EQ(back[2 * faceBytes], 0x80);
    // A face is 128 * 128 * 4 = 65536 bytes, so face 2 covers bytes 131072 to 196607; its first
    // and last byte are checked.
    EXPECT_EQ(back[3 * faceBytes - 1], 0x80);
}

TEST_F(TexturesGL, ClearZeroesEveryTexelBothWays)
{
    for (bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "zero upload" : "glClearTexImage");
        // This switch is shared by all textures, so it is set back to false after the loop.
        TOpenGLVantrelTexture::ForceUploadClear() = upload;
        auto t = MakeTexture(4, 4, PF::RGBA8, PF::RGBA, DT::dtUnsignedByte);
        t->Initialize();
        // Non-zero contents go in first; otherwise a Clear that did nothing could pass on fresh
        // storage.
        const std::vector<uint8_t> data = Pattern(64, 200);
        t->UpdateTexture(data.data(), 16);
        t->Clear();
        EXPECT_EQ(ReadLevel0(*t), std::vector<uint8_t>(64, 0));
    }
    TOpenGLVantrelTexture::ForceUploadClear() = false;
}

TEST_F(TexturesGL, NoHandleNoGLWork)
{
    auto t = MakeTexture(4, 4, PF::RGBA8, PF::RGBA, DT::dtUnsignedByte);
    // Filled with junk on purpose: a request without a handle must empty both outputs instead of
    // leaving old values for the caller.
    std::vector<uint8_t> bytes{1, 2, 3};
    int64_t size = 7;
    t->RequestTextureData(bytes, size, 0);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(size, 0);
    // A pending GL error makes initialisation do nothing.
    glEnable(0x1234);
    t->Initialize();
    EXPECT_EQ(t->GetHandle(), 0u);
    // Once the error is drained the same object initialises normally, so the refused attempt
    // leaves no lasting mark on it.
    gltest::DrainGLErrors();
    t->Initialize();
    EXPECT_NE(t->GetHandle(), 0u);
    t->GenerateMipMap();
    // Finalize resets the handle to 0, which puts the texture back in the state of one that was
    // never initialised.
    t->Finalize();
    EXPECT_EQ(t->GetHandle(), 0u);
}

TEST(OpenGLTextureValues, FormatsWrapsAndTypes)
{
    EnsureOpenGL();
    EXPECT_EQ(TPixelFormatExHelper::ToValue(PF::RGBA16), 0x881Au);
    EXPECT_EQ(TPixelFormatExHelper::ToValue(PF::RGBA16F), 0x881Au);
    EXPECT_EQ(TPixelFormatExHelper::ToValue(PF::None), 0u);
    EXPECT_EQ(TPixelFormatExHelper::ToValue(PF::RGBA8), 0x8058u);
    EXPECT_EQ(TPixelFormatExHelper::ToValue(PF::RGB10_A2UI), 0x906Fu);
    EXPECT_EQ(TPixelFormatExHelper::ToValue(PF::Depth24Stencil8), 0x88F0u);
    EXPECT_EQ(TPixelFormatExHelper::ToValue(PF::DepthStencil), 0x84F9u);
    // A value outside the named ones gets a fixed fallback and not the 0 that None gives. The wrap
    // and data type helpers further down do the same for the casts of 9 and 40.
    EXPECT_EQ(TPixelFormatExHelper::ToValue(static_cast<PF>(200)), 0x80E1u);
    // The two lists meet at the edges of the integer range: 0x8230 is out and 0x8231 in, 0x823C is
    // in and 0x823D out.
    for (uint32_t v : {0x8228u, 0x8231u, 0x823Cu, 0x8D70u, 0x8D94u, 0x906Fu})
        EXPECT_TRUE(TPixelFormatExHelper::IsIntegerTexture(v)) << std::hex << v;
    for (uint32_t v : {0x8230u, 0x823Du, 0x8058u, 0x1908u})
        EXPECT_FALSE(TPixelFormatExHelper::IsIntegerTexture(v)) << std::hex << v;
    EXPECT_EQ(TVantrelTextureWrapHelper::ToValue(TVantrelTextureWrap::Clamp), 0x2900u);
    EXPECT_EQ(TVantrelTextureWrapHelper::ToValue(TVantrelTextureWrap::MirroredRepeat), 0x8370u);
    EXPECT_EQ(TVantrelTextureWrapHelper::ToValue(static_cast<TVantrelTextureWrap>(9)), 0x2901u);
    EXPECT_EQ(TVantrelTextureDataTypeHelper::ToValue(DT::dtHalfFloat), 0x140Bu);
    EXPECT_EQ(TVantrelTextureDataTypeHelper::ToValue(DT::dtDouble), 0x140Au);
    EXPECT_EQ(TVantrelTextureDataTypeHelper::ToValue(static_cast<DT>(40)), 0x1401u);
}

TEST(OpenGLExtensionsText, SplitsAtEveryBlank)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(TOpenGLExtensions::SplitExtensions("GL_A GL_B"), (V{"GL_A", "GL_B"}));
    // Two blanks in a row produce an empty entry between them, whereas the trailing blank in the
    // next case adds none.
    EXPECT_EQ(TOpenGLExtensions::SplitExtensions("GL_A  GL_B"), (V{"GL_A", "", "GL_B"}));
    EXPECT_EQ(TOpenGLExtensions::SplitExtensions("GL_A GL_B "), (V{"GL_A", "GL_B"}));
    EXPECT_EQ(TOpenGLExtensions::SplitExtensions(""), V{});
}

TEST_F(TexturesGL, ExtensionListAndMemoryComeFromTheGL)
{
    TExtensions* extensions = TVantrelContext::GlobalExtensions();
    ASSERT_NE(extensions, nullptr);
    EXPECT_TRUE(extensions->GetExtension("GL_ARB_texture_storage"));
    // The look-up ignores case, so the lower-case spelling finds the same extension.
    EXPECT_TRUE(extensions->GetExtension("gl_arb_texture_storage"));
    EXPECT_FALSE(extensions->GetExtension("GL_NVX_gpu_memory_info"));
    // The renderer name comes back in upper case here, while the report file below keeps the
    // driver's own spelling.
    EXPECT_THAT(extensions->GetRenderer(), ::testing::HasSubstr("LLVMPIPE"));
    EXPECT_TRUE(TVantrelContext::TextureCompressionAllowed());
    // llvmpipe does not list the vendor memory extension: the answer is 0 and no error waits.
    EXPECT_EQ(TVantrelMemoryManager::GetTotalMemory(), 0);
    EXPECT_EQ(TVantrelMemoryManager::GetCurrentMemory(), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Points the report at a fresh folder for each test, so the log that is read can only come from
// that test.
class TextureReportGL : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char pattern[] = "/tmp/vantrel-report-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        state = std::make_unique<gltest::TScopedEnv>("XDG_STATE_HOME", (folder + "/state").c_str());
    }
    void TearDown() override
    {
        // The variable goes before the folder it points into is removed.
        state.reset();
        std::error_code ignored; // a folder left behind in /tmp is no failure of the test
        std::filesystem::remove_all(folder, ignored);
        GLTest::TearDown();
    }
    // A texture whose formats the GL refuses together.
    void FailInitialisation()
    {
        // A depth and stencil storage format cannot take colour data in BGRA order, so the GL
        // rejects the pair.
        auto t = MakeTexture(4, 4, PF::Depth24Stencil8, PF::BGRA, DT::dtUnsignedByte);
        const std::string raised = test_support::MessageOf<fmx::EContext3DException>([&] { t->Initialize(); });
        EXPECT_THAT(raised, ::testing::HasSubstr("internal-format=Depth24Stencil8, format=BGRA"));
        // The refused call may leave an error flag behind, and TearDown would count that against
        // the test.
        gltest::DrainGLErrors();
    }
    static std::string Read(const std::string& path)
    {
        // Binary mode keeps the "\r\n" line ends the checks look for. A file that cannot be opened
        // gives an empty string.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string folder;
    std::unique_ptr<gltest::TScopedEnv> state;
};

TEST_F(TextureReportGL, FailedInitialisationWritesTheReport)
{
    // SetUp creates the outer folder but not "state", so the report code has to make that one
    // before it can write.
    FailInitialisation();
    const std::string report = Read(folder + "/state/vantrel3d.context.log");
    EXPECT_THAT(report, ::testing::StartsWith("Error: Cannot create texture: TOpenGLVantrelTexture (Error = "));
    EXPECT_THAT(report, ::testing::HasSubstr("\r\nRenderer-Name: llvmpipe"));
    EXPECT_THAT(report, ::testing::HasSubstr("\r\nMaxDrawBuffers: 8\r\n"));
    EXPECT_THAT(report, ::testing::EndsWith("\r\n"));
    struct stat st { };
    ASSERT_EQ(stat((folder + "/state/vantrel3d.context.log").c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TextureReportGL, ReportDoesNotFollowASymbolicLink)
{
    // The link has to be in place before the report is written, so this test makes the state
    // folder itself.
    ASSERT_EQ(mkdir((folder + "/state").c_str(), 0700), 0);
    {
        // The inner block closes the stream, which puts the text on disk before the link is
        // followed or refused.
        std::ofstream victim(folder + "/victim");
        victim << "original";
    }
    ASSERT_EQ(symlink((folder + "/victim").c_str(), (folder + "/state/vantrel3d.context.log").c_str()), 0);
    // The exception with its full message is still expected here, even though the log path is a
    // link.
    FailInitialisation();
    EXPECT_EQ(Read(folder + "/victim"), "original");
}

} // namespace
} // namespace vantrel::gltesting
