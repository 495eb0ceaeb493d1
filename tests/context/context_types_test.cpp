/*
 * Checks the shader-side light and material records byte by byte, the blend presets and their
 * platform numbers, the bounded error drain, and the three ways of raising a reported exception.
 * The layout tests read raw memory through ReadAt or compare whole images, so a moved field fails
 * even when its name still compiles. The report tests share a fixture that captures the log and
 * points ContextErrorCallback at a recorder, and each raise is then compared with the captured
 * line and the recorded call. Both the callback and ShaderCompileErrorsRaise are global, so the
 * fixture sets them before each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/core/log.h"
#include "lib/context/context_types.h"
#include "tests/support/test_support.h"

using namespace vantrel;

namespace {

// Copies the bytes out instead of casting the pointer, which avoids alignment and aliasing
// trouble. T must be trivially copyable, and offset + sizeof(T) must stay inside the object, since
// nothing checks the range.
template <class T> T ReadAt(const void* base, size_t offset)
{
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, sizeof(T));
    return v;
}

struct TCallbackRecord {
    // Starts at -1, a value none of the reports below uses (they give 0, 1 and 2), so a callback
    // that did not run can be told from one that did.
    int32_t Kind = -1;
    std::string Text;
    int Calls = 0;
};
TCallbackRecord GCallback;
void RecordCallback(const void*, int32_t kind, const std::string& text)
{
    GCallback.Kind = kind;
    GCallback.Text = text;
    ++GCallback.Calls;
}

class ReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GCallback = {};
        FCapture = std::make_unique<fmx::TLogCapture>();
        ContextErrorCallback = RecordCallback;
        // TearDown does not put this flag back, so setting it here keeps a test that cleared it
        // from changing the next one.
        ShaderCompileErrorsRaise = true;
    }
    void TearDown() override
    {
        FCapture.reset();
        ContextErrorCallback = nullptr;
    }
    std::vector<std::string> Log() const { return FCapture->Lines(); }
    void ClearLog()
    {
        // The old capture has to end before the new one begins. A plain assignment would construct
        // the new object first and have both alive for a moment.
        FCapture.reset();
        FCapture = std::make_unique<fmx::TLogCapture>();
    }
    std::unique_ptr<fmx::TLogCapture> FCapture;
};

} // namespace

TEST(ShaderLight, BytesFollowTheShaderLayout)
{
    fmx::TLightDescription d(true, 0xFF804020, fmx::TLightType::Spot, 60.0f, 2.0f, {1, 2, 3}, {0, -1, 0});
    const TVantrelShaderLight l = TVantrelShaderLight::Create(d);
    const void* p = &l;
    // The light type is stored as a 32-bit integer, 2 for Spot. The loop below requires the 12
    // bytes after it to be zero, so the position starts on a 16-byte boundary.
    EXPECT_EQ(ReadAt<int32_t>(p, 0), 2);
    for (size_t o = 4; o < 16; ++o) EXPECT_EQ(ReadAt<uint8_t>(p, o), 0u) << o;
    EXPECT_FLOAT_EQ(ReadAt<float>(p, 16), 1.0f);
    EXPECT_FLOAT_EQ(ReadAt<float>(p, 24), 3.0f);
    EXPECT_FLOAT_EQ(ReadAt<float>(p, 28), 1.0f); // position w
    EXPECT_FLOAT_EQ(ReadAt<float>(p, 36), -1.0f);
    EXPECT_FLOAT_EQ(ReadAt<float>(p, 44), 1.0f);          // direction w
    EXPECT_FLOAT_EQ(ReadAt<float>(p, 48 + 12), 1.0f);     // ambient alpha
    // The colour is ARGB: 0xFF804020 has alpha 0xFF, red 0x80, green 0x40 and blue 0x20. Red is
    // the first float of the vector at 64 and blue the third, at 64 + 8 = 72.
    EXPECT_FLOAT_EQ(ReadAt<float>(p, 64), 0x80 / 255.0f); // diffuse red
    EXPECT_FLOAT_EQ(ReadAt<float>(p, 72), 0x20 / 255.0f); // diffuse blue
    EXPECT_FLOAT_EQ(ReadAt<float>(p, 80), 1.0f);
    EXPECT_FLOAT_EQ(ReadAt<float>(p, 96), 0.1f);
    EXPECT_FLOAT_EQ(ReadAt<float>(p, 100), 0.0034f);
    EXPECT_FLOAT_EQ(ReadAt<float>(p, 104), 1.0f);
    EXPECT_FLOAT_EQ(ReadAt<float>(p, 108), 0.84f);
    EXPECT_FLOAT_EQ(ReadAt<float>(p, 112), 60.0f);
    // The record holds the cosine of the cut-off next to the angle in degrees: cos(60) = 0.5. It
    // is computed in floating point, hence the tolerance.
    EXPECT_NEAR(ReadAt<float>(p, 116), 0.5f, 1e-6);
    EXPECT_FLOAT_EQ(ReadAt<float>(p, 120), 2.0f);
    EXPECT_FLOAT_EQ(ReadAt<float>(p, 124), 1.0f);
    EXPECT_FLOAT_EQ(ReadAt<float>(p, 128), 0.0f);
    EXPECT_FLOAT_EQ(ReadAt<float>(p, 132), 0.0f);
    EXPECT_FLOAT_EQ(ReadAt<float>(p, 136), 1.0f);
    EXPECT_EQ(ReadAt<int32_t>(p, 140), 1);
    EXPECT_TRUE(l.IsEnabled());
}

TEST(ShaderLight, CutOff180AndDisabled)
{
    fmx::TLightDescription d;
    d.SpotCutOff = 180.0f;
    d.Enabled = false;
    const TVantrelShaderLight l = TVantrelShaderLight::Create(d);
    // cos(180) = -1, the lowest value a cosine can take, so the widest cut-off still gives a
    // usable number.
    EXPECT_NEAR(l.SpotCosCutoff, -1.0f, 1e-6);
    EXPECT_EQ(l.Enabled, 0);
    EXPECT_FALSE(l.IsEnabled());
}

TEST(ShaderLight, BackToDescriptionDividesByW)
{
    TVantrelShaderLight l{};
    // 0x101 has a second bit set above the low byte. Masking leaves 1, which is Point; using the
    // whole value would give 257.
    l.LightType = 0x101; // only the low byte is the type
    // The position is homogeneous: (2, 4, 6) divided by w = 2 gives (1, 2, 3). The direction below
    // has a w of 0.00001, and dividing by that would blow it up to (100000, 200000, 300000).
    l.Position = TVector3D(2, 4, 6, 2);
    l.Direction = TVector3D(1, 2, 3, 0.00001f);
    l.Diffuse = TAlphaColorF(1, 0, 0, 1);
    l.SpotCutoff = 30;
    l.Enabled = 1;
    const fmx::TLightDescription d = l.ToLightDescription();
    EXPECT_EQ(d.LightType, fmx::TLightType::Point);
    EXPECT_EQ(d.Position, TPoint3D(1, 2, 3));
    EXPECT_EQ(d.Direction, TPoint3D(1, 2, 3)); // w within 1e-4 of zero: no divide
    EXPECT_EQ(d.Color, 0xFFFF0000u);
    EXPECT_TRUE(d.Enabled);
    EXPECT_FLOAT_EQ(d.SpotCutOff, 30);
}

TEST(DefaultShaderMaterial, ByteImage)
{
    const TVantrelShaderMaterial m = CreateDefaultShaderMaterial();
    // Build the expected 656 bytes from the table alone.
    std::vector<uint8_t> expected(656, 0);
    // Writes consecutive floats from a byte offset, four bytes apart. The offsets are spelled out
    // rather than taken from the struct, so the expected image does not move along with a changed
    // declaration.
    auto put = [&](size_t off, std::initializer_list<float> values) {
        for (float v : values) {
            std::memcpy(&expected[off], &v, 4);
            off += 4;
        }
    };
    auto puti = [&](size_t off, int32_t v) { std::memcpy(&expected[off], &v, 4); };
    put(0, {0, 0, 0, 1});
    put(16, {0.5f, 0.5f, 0.5f, 1});
    put(32, {1, 1, 1, 1});
    put(48, {0.75f, 0.75f, 0.75f, 1});
    put(88, {1.0f});
    put(96, {0.1f, 0.1f, 0.1f, 1.0f});
    put(112, {1, 0, 0, 0});
    put(128, {32.0f});
    puti(132, 1);
    // Sixteen records of 32 bytes follow offset 144, each with two ones in its second half. The
    // first pair lands at 160 and the last at 144 + 480 + 16 = 640; the table ends at 144 + 512 =
    // 656.
    for (int i = 0; i < 16; ++i) put(144 + 32 * i + 16, {1, 1});
    ASSERT_EQ(sizeof(m), expected.size());
    // memcmp covers padding as well as fields, so the material must be built with its unused bytes
    // zeroed.
    EXPECT_EQ(std::memcmp(&m, expected.data(), expected.size()), 0);
}

TEST(BlendSetting, Constructors)
{
    using F = TBlendFactor;
    using E = TBlendEquationFunc;
    const TBlendSetting d = TBlendSetting::Create();
    EXPECT_EQ(
        d, TBlendSetting::Create(true, E::befAdd, F::bfOne, F::bfOneMinusSrcColor, F::bfOne, F::bfOneMinusSrcAlpha));
    EXPECT_FALSE(TBlendSetting::Create(false).Enabled);
    const TBlendSetting fmxs = TBlendSetting::CreateForFMX();
    EXPECT_EQ(fmxs.ColorDest, F::bfOneMinusSrcAlpha);
    // The four-argument form gives the alpha channel the same function and factors as the colour
    // channel.
    const TBlendSetting four = TBlendSetting::Create(true, E::befMax, F::bfSrcAlpha, F::bfDstColor);
    EXPECT_EQ(four.AlphaFunc, E::befMax);
    EXPECT_EQ(four.AlphaSource, F::bfSrcAlpha);
    EXPECT_EQ(four.AlphaDest, F::bfDstColor);
    // 7 is binary 111: the three lowest members of the target set are on by default.
    EXPECT_EQ(TSmoothSetting::Create().Targets.ToBits(), 7u);
}

TEST(BlendSetting, PlatformValues)
{
    EXPECT_EQ(BlendFactorToGL(TBlendFactor::bfZero), 0u);
    EXPECT_EQ(BlendFactorToGL(TBlendFactor::bfOne), 1u);
    EXPECT_EQ(BlendFactorToGL(TBlendFactor::bfSrcColor), 0x300u);
    EXPECT_EQ(BlendFactorToGL(TBlendFactor::bfSrcAlphaSaturate), 0x308u);
    // 40 is outside the enumeration, and the conversion falls back to the number for bfOne.
    EXPECT_EQ(BlendFactorToGL(static_cast<TBlendFactor>(40)), 1u);
    EXPECT_EQ(BlendEquationToGL(TBlendEquationFunc::befAdd), 0x8006u);
    EXPECT_EQ(BlendEquationToGL(TBlendEquationFunc::befSubtract), 0x800Au);
    EXPECT_EQ(BlendEquationToGL(TBlendEquationFunc::befReverseSubtract), 0x800Bu);
    EXPECT_EQ(BlendEquationToGL(TBlendEquationFunc::befMin), 0x8007u);
    EXPECT_EQ(BlendEquationToGL(TBlendEquationFunc::befMax), 0x8008u);
}

namespace {
int GQueued = 0;
int GReads = 0;
// Plays the part of the platform's error queue: one code per read, then 0 once it is empty. The
// count is lowered before the parity test, so 20 queued errors come out as 0x500 (19 left), 0x502
// (18 left) and so on.
uint32_t FetchQueued()
{
    ++GReads;
    if (GQueued == 0) return 0;
    --GQueued;
    return GQueued % 2 ? 0x500u : 0x502u;
}
} // namespace

TEST(GLErrorDrain, ReadsAtMostSixteen)
{
    auto old = SetGLErrorFetch(FetchQueued);
    GQueued = 20;
    GReads = 0;
    EXPECT_EQ(GetGLError(), 0x502u | 0x500u);
    // The drain has an upper bound, so a source that keeps reporting errors cannot hang the
    // caller. With 20 queued, 16 are read and 4 stay behind.
    EXPECT_EQ(GReads, 16);
    EXPECT_EQ(GQueued, 4);
    GQueued = 0;
    GReads = 0;
    EXPECT_FALSE(HasGLError());
    // A first read of 0 already ends the drain.
    EXPECT_EQ(GReads, 1);
    // The fetch function is global, so the previous one goes back for whatever runs next.
    SetGLErrorFetch(old);
}

TEST_F(ReportTest, ContextExceptionLogsCallsBackAndRaises)
{
    EXPECT_EQ(test_support::MessageOf<fmx::EContext3DException>([&] {
        RaiseContextException(nullptr, ContextResources::SCannotBeginRenderingScene, {"TCtx", 1282});
    }),
        "cannot begin rendering scene for TCtx: 1282");
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0], "[Context Exception]: cannot begin rendering scene for TCtx: 1282");
    EXPECT_EQ(GCallback.Kind, 0);
    // The callback gets the full log line with its prefix, while the exception message above
    // carries only the formatted text.
    EXPECT_EQ(GCallback.Text, Log()[0]);
}

TEST_F(ReportTest, InitializationExceptionIsPlain)
{
    // The handler for EContext3DException stands first so that the more specific type is reported
    // as a failure instead of being taken by the general handler.
    try {
        RaiseInitializationException(nullptr, "bad %s", {"thing"});
        FAIL();
    } catch (const fmx::EContext3DException&) {
        FAIL() << "plain exception expected";
    } catch (const fmx::Exception& e) {
        EXPECT_EQ(e.Message(), "bad thing");
    }
    EXPECT_EQ(Log().at(0), "[Initialization Exception]: bad thing");
    EXPECT_EQ(GCallback.Kind, 2);
}

namespace {
std::string Source(int lines)
{
    std::string s;
    // Line names count from 0, so lineN is the (N+1)th line of the source.
    for (int i = 0; i < lines; ++i) s += "line" + std::to_string(i) + "\n";
    return s;
}
// What the report adds for one log line and, optionally, the annotated source line.
std::string Entry(const std::string& logLine, const std::string& sourceLine = "")
{
    std::string r = "\r\n" + logLine + "\r\n\r\n";
    if (!sourceLine.empty()) r += "\t" + sourceLine + "\r\n\r\n";
    return r;
}
} // namespace

TEST_F(ReportTest, ShaderCompileAnnotations)
{
    // In the "0:45" form the number minus one picks the line, and 0 also gives line0. That form
    // needs more lines than the number: 46 lines annotate line44, 45 lines do not. The "0:5(1)"
    // form accepts the last line too, as 0:3 with 3 lines gives line2. A number that does not
    // parse, or is past the end, leaves the log line without a source line, and empty log lines
    // are dropped.
    struct Case {
        std::string Log;
        int Lines;
        std::string Annotated;
    } cases[] = {
        {"ERROR: 0:45: text", 46, Entry("ERROR: 0:45: text", "line44")},
        {"ERROR: 0:45: text", 45, Entry("ERROR: 0:45: text")},
        {"ERROR: 0:0: text", 3, Entry("ERROR: 0:0: text", "line0")},
        {"ERROR: text", 3, Entry("ERROR: text")},
        {"ERROR: 0:x: text", 3, Entry("ERROR: 0:x: text")},
        // Mesa's form: string 0, line 5 (counted from 1), column 1.
        {"0:5(1): error: syntax error", 10, Entry("0:5(1): error: syntax error", "line4")},
        {"0:3(12): error: undeclared", 3, Entry("0:3(12): error: undeclared", "line2")},
        {"0:4(1): error: past the end", 3, Entry("0:4(1): error: past the end")},
        {"a\n\nb", 3, Entry("a") + Entry("b")},
    };
    for (const Case& c : cases) {
        // The loop runs inside one test, so without this the size check below would see the
        // reports of earlier cases.
        ClearLog();
        RaiseShaderCompileException(
            nullptr, false, ContextResources::SCannotCreateFragmentShader, "prog", c.Log, Source(c.Lines));
        ASSERT_EQ(Log().size(), 1u) << c.Log;
        EXPECT_EQ(Log()[0], "[Shader Compile Exception]: Cannot create Fragment-Shader for 'prog':\r\n" + c.Annotated)
            << c.Log;
    }
}

TEST_F(ReportTest, ShaderCompileRaisesOnlyWithBothFlags)
{
    // An empty compile log still produces the heading, the log line and one callback, and the
    // false argument keeps it from throwing.
    RaiseShaderCompileException(nullptr, false, ContextResources::SCannotCreateVertexShader, "p", "", "x");
    EXPECT_EQ(Log().at(0), "[Shader Compile Exception]: Cannot create Vertex-Shader for 'p':\r\n");
    EXPECT_EQ(GCallback.Kind, 1);
    EXPECT_EQ(GCallback.Calls, 1);
    // The global flag overrules a true argument. Only when both are true does the call throw.
    ShaderCompileErrorsRaise = false;
    EXPECT_NO_THROW(
        RaiseShaderCompileException(nullptr, true, ContextResources::SCannotCreateVertexShader, "p", "e", "x"));
    ShaderCompileErrorsRaise = true;
    EXPECT_THROW(RaiseShaderCompileException(nullptr, true, ContextResources::SCannotCreateVertexShader, "p", "e", "x"),
        fmx::EContext3DException);
}
