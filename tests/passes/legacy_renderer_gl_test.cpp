// The legacy renderer and the render-pass controller on the headless GL context, driven by the
// viewport stand-in: an opaque and a translucent quad composed into one image, pre and post
// passes with their iterations, a screen-quad pass that copies a texture, and the renderer's
// own edge cases.

#include <gmock/gmock.h>

#include <cstring>

#include "framework/scene3d/objects3d.h"
#include "framework/scene3d/shaders.h"
#include "lib/context/context.h"
#include "lib/passes/pass_materials.h"
#include "lib/passes/renderer.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/support/recording_pass.h"
#include "tests/support/test_support.h"
#include "tests/support/viewport_stand_in.h"

namespace vantrel::passtesting {
namespace {

using test_support::TRecordingPass;
using test_support::TViewportStandIn;

// Sizes of the target in pixels. They are small enough to compare every pixel and unequal, so that
// swapped axes would show.
constexpr int W = 32, H = 16;

// The position goes out unchanged, without a matrix, so the quads are given directly in clip space
// from -1 to 1.
constexpr const char* FlatVertex = R"(#version 430 compatibility
in vec3 a_Position;
in vec4 a_Color;
out vec4 v_Color;
void main() { v_Color = a_Color; gl_Position = vec4(a_Position, 1.0); }
)";
constexpr const char* FlatPixel = R"(#version 430 compatibility
in vec4 v_Color;
out vec4 o_Color;
void main() { o_Color = v_Color; }
)";

std::vector<uint8_t> Code(const char* AText)
{
    std::vector<uint8_t> v(AText, AText + std::strlen(AText));
    // strlen leaves out the terminator, so it is added to the bytes by hand.
    v.push_back(0);
    return v;
}

fmx::TContextShader* Register(const std::string& AName, fmx::TContextShaderKind AKind, const char* AText,
    fmx::TContextShaderVariables AVariables = {})
{
    // The text serves twice: as it stands and, with its terminating zero, as the GLSL source.
    return fmx::TShaderManager::RegisterShaderFromData(AName, AKind, AText,
        {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, Code(AText), std::move(AVariables))});
}

// Draws with the vertex colours as they are.
class TFlatMaterial : public fmx::TCustomMaterial
{
protected:
    void DoInitialize() override
    {
        FVertexShader = Register("test-flat.fvs", fmx::TContextShaderKind::VertexShader, FlatVertex);
        FPixelShader = Register("test-flat.fps", fmx::TContextShaderKind::PixelShader, FlatPixel);
    }
};
class TFlatSource : public fmx::TMaterialSource
{
protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override { return std::make_unique<TFlatMaterial>(); }
};

#pragma pack(push, 1)
// Packed, so that the layout is certain: three floats take 12 bytes, the colour starts at offset
// 12 and a vertex is 16 bytes. The declaration below relies on these offsets.
struct TVertex {
    float X, Y, Z;
    uint32_t Color; // bytes R, G, B, A
};
#pragma pack(pop)
const fmx::TVertexDeclaration Declaration = {{fmx::TVertexFormat::Vertex, 0}, {fmx::TVertexFormat::Color0, 12}};

// Alpha is widened to unsigned before the shift because 128 or more shifted by 24 does not fit a
// signed int. Rgba(200, 40, 60, 255) gives 0xFF3C28C8, which lies in little-endian memory as R, G,
// B, A.
uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return r | (g << 8) | (b << 16) | (uint32_t(a) << 24); }

// A quad from x0 to x1 over the whole height, at depth z, in one colour (bytes R, G, B, A).
TViewportStandIn::TDraw Quad(fmx::TMaterialSource& ASource, float x0, float x1, float z, uint32_t AColor)
{
    // The source is captured by reference and must live as long as frames are drawn; the other
    // values are copied.
    return [&ASource, x0, x1, z, AColor](fmx::TContext3D& c) {
        const TVertex v[4] = {{x0, -1, z, AColor}, {x1, -1, z, AColor}, {x0, 1, z, AColor}, {x1, 1, z, AColor}};
        // The corners are bottom left, bottom right, top left and top right; the two triangles
        // share the diagonal from 1 to 2.
        const uint16_t i[6] = {0, 1, 2, 1, 3, 2};
        // Draws both faces, so the winding of the triangles does not matter.
        c.SetContextState(fmx::TContextState::csAllFace);
        c.DrawPrimitives(
            fmx::TPrimitivesKind::Triangles, v, i, Declaration, sizeof(TVertex), 4, 2, 6, ASource.GetMaterial(), 1.0f);
    };
}

int Channel(uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }

// Compares byte by byte, because a difference of the whole numbers would mislead: 0x0100 and
// 0x00FF are one apart as numbers but 255 apart in the lowest channel.
bool Near(uint32_t a, uint32_t b, int tolerance = 1)
{
    for (int s = 0; s < 32; s += 8)
        if (std::abs(Channel(a, s) - Channel(b, s)) > tolerance) return false;
    return true;
}

class LegacyRendererGL : public gltesting::GLTest
{ };

TEST_F(LegacyRendererGL, TranslucentQuadBlendsIntoTheOpaqueImage)
{
    TViewportStandIn viewport(W, H);
    viewport.Color = 0xFF102030;
    TFlatSource flat;
    // Opaque: the left three quarters; translucent: the right half, in front.
    viewport.Opaque.push_back(Quad(flat, -1, 0.5f, 0.5f, Rgba(200, 40, 60, 255)));
    // On 32 columns x maps to (x + 1) * 16, so the opaque quad covers columns 0 to 23 and this one
    // 16 to 31. Columns 2, 20 and 30 below therefore see opaque only, both, and translucent over
    // the fill colour.
    viewport.Translucent.push_back(Quad(flat, 0, 1, 0.0f, Rgba(50, 100, 150, 128)));
    viewport.Frame();
    // The translucent state set during the frame must not be left on the context.
    ASSERT_FALSE(dynamic_cast<TVantrelContext*>(viewport.MainRenderer()->GetSharedContext())->IsTranslucentRendering());

    // Colour: source + destination × (1 − source colour); alpha: source + destination × (1 − source alpha).
    auto blend = [](int s, int d, int f) { return static_cast<int>(std::lround(s + d * (1.0 - f / 255.0))); };
    // The result has blue in the lowest byte, as the read-back has. Over the opaque quad, red is
    // 50 + 200 * (1 - 50 / 255), about 211, and alpha is 128 + 255 * (1 - 128 / 255) = 255; min
    // keeps a sum above 255 from spilling out of the byte.
    auto expected = [&](int dr, int dg, int db, int da) {
        return 0u | uint32_t(blend(150, db, 150)) | uint32_t(blend(100, dg, 100)) << 8 |
            uint32_t(blend(50, dr, 50)) << 16 | uint32_t(std::min(255, blend(128, da, 128))) << 24;
    };
    const uint32_t opaque = 0xFFC8283C; // BGRA read-back of (200, 40, 60, 255)
    EXPECT_TRUE(Near(viewport.At(2, 8), opaque)) << std::hex << viewport.At(2, 8);
    EXPECT_TRUE(Near(viewport.At(20, 8), expected(200, 40, 60, 255), 2)) << std::hex << viewport.At(20, 8);
    // Over the fill colour the renderer cleared with.
    EXPECT_TRUE(Near(viewport.At(30, 8), expected(0x10, 0x20, 0x30, 255), 2)) << std::hex << viewport.At(30, 8);
}

TEST_F(LegacyRendererGL, PreAndPostPassesRunTheirIterationsAroundTheMainPass)
{
    TViewportStandIn viewport(W, H);
    std::vector<std::string> journal;
    TFlatSource flat;
    viewport.Opaque.push_back([&](fmx::TContext3D& c) {
        // The opaque list is drawn for each pass as well as for the main image. Comparing the
        // context tells the two apart.
        journal.push_back(&c == viewport.MainRenderer()->GetSharedContext() ? "main" : "pass list");
        Quad(flat, -1, 1, 0, Rgba(10, 200, 30, 255))(c);
    });
    auto* post = new TRecordingPass(&viewport, TRenderPassType::Post, journal);
    auto* pre = new TRecordingPass(&viewport, TRenderPassType::Pre, journal);
    for (auto* p : {pre, post}) {
        p->Initialize();
        p->SetViewport(&viewport);
    }
    pre->SetId("pre");
    post->SetId("post");
    ASSERT_NE(pre->GetRenderer(), nullptr);
    viewport.Frame();
    // Each pass runs three iterations, and the list is drawn after each iteration's own entry. The
    // pre pass is finished before the main image starts, and the post pass begins after it.
    EXPECT_THAT(journal,
        ::testing::ElementsAre("pre 0", "pass list", "pre 1", "pass list", "pre 2", "pass list", "main", "post 0",
            "pass list", "post 1", "pass list", "post 2", "pass list"));
    // Counts frames, not iterations: three iterations ran, but the count is 1.
    EXPECT_EQ(pre->GetFrameCount(), 1u);
    // The post pass's image is what the viewport shows.
    EXPECT_TRUE(Near(viewport.At(3, 3), 0xFF0AC81E)) << std::hex << viewport.At(3, 3);
    // The main renderer must not keep another renderer attached once the frame is over.
    EXPECT_EQ(viewport.MainRenderer()->GetAttachedRenderer(), nullptr);

    // A skip request suppresses exactly one execution.
    journal.clear();
    pre->SkipRendering();
    viewport.Frame();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "pre 0"), 0);
    // The skipped frame still counts, although no iteration ran.
    EXPECT_EQ(pre->GetFrameCount(), 2u);
    journal.clear();
    viewport.Frame();
    // The request was used up by the frame before, so the pass runs again without being told to.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "pre 0"), 1);

    // Renaming unregisters the old id; the next frame registers the new one.
    auto* registry = viewport.Context()->GetRenderPasses();
    ASSERT_NE(registry->Get("pre"), nullptr);
    pre->SetId("early");
    EXPECT_EQ(registry->Get("pre"), nullptr);
    EXPECT_NE(registry->Get("early"), nullptr);
}

// Draws the texture bound as "Source" over the whole target.
constexpr const char* CopyVertex = R"(#version 430 compatibility
in vec3 a_Position;
in vec2 a_TexCoord0;
out vec2 v_TexCoord;
void main() { v_TexCoord = a_TexCoord0; gl_Position = vec4(a_TexCoord0 * 2.0 - 1.0, 0.0, 1.0); }
)";
// texelFetch reads one texel by its whole-number position, without filtering. At the centre of
// column 5 the coordinate is 5.5 / 32; times the width that is 5.5, cut down to texel 5.
constexpr const char* CopyPixel = R"(#version 430 compatibility
in vec2 v_TexCoord;
uniform sampler2D _Source;
out vec4 o_Color;
void main() { o_Color = texelFetch(_Source, ivec2(v_TexCoord * vec2(textureSize(_Source, 0))), 0); }
)";

class TCopyMaterial : public TVantrelRenderPassMaterial
{
public:
    using TVantrelRenderPassMaterial::TVantrelRenderPassMaterial;
    // Not owned. The test sets it before the frame and keeps the texture alive while the pass
    // draws.
    fmx::TTexture* Texture = nullptr;

protected:
    void DoInitialize() override
    {
        FVertexShader = Register("test-copy.fvs", fmx::TContextShaderKind::VertexShader, CopyVertex);
        // The variable is registered as "Source", without the underscore that the sampler has in
        // the shader text; DoApply sets it under the same short name.
        FPixelShader = Register("test-copy.fps", fmx::TContextShaderKind::PixelShader, CopyPixel,
            {fmx::TContextShaderVariable("Source", fmx::TContextShaderVariableKind::Texture, 0, 0)});
    }
    void DoApply(fmx::TContext3D& AContext) override
    {
        // The base class applies its own values first, then the texture is bound.
        TVantrelRenderPassMaterial::DoApply(AContext);
        AContext.SetShaderVariable("Source", Texture);
    }
};
class TCopySource : public TVantrelRenderPassMaterialSource
{
public:
    using TVantrelRenderPassMaterialSource::TVantrelRenderPassMaterialSource;
    // Nothing to fetch from other passes: the test puts the texture straight into the material.
    void UpdateFromPasses() override { }
    // The cast holds because CreateMaterial below makes nothing but a TCopyMaterial.
    TCopyMaterial* Copy() { return static_cast<TCopyMaterial*>(GetMaterial()); }

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override
    {
        // The base version is not called, so the override sets the flag itself.
        FHasMaterial = true;
        return std::make_unique<TCopyMaterial>(this);
    }
};

class TCopyPass : public TVantrelRenderPassController
{
public:
    using TVantrelRenderPassController::TVantrelRenderPassController;
    // FShader points to the member Source, which is destroyed before the base destructor runs.
    // Clearing the pointer here keeps the base class from reaching a dead object.
    ~TCopyPass() override { FShader = nullptr; }
    TCopySource Source{this};

protected:
    void InitDefaults() override
    {
        // The base defaults come first, since the lines after it overwrite some of them.
        TVantrelRenderPassController::InitDefaults();
        FRendererType = TRendererType::LegacyRenderer;
        FType = TRenderPassType::Post;
        FMethod = TRenderPassMethod::RectToFBO;
        FShader = &Source;
    }
};

TEST_F(LegacyRendererGL, ScreenQuadPassCopiesATexturePixelExactly)
{
    TViewportStandIn viewport(W, H);
    std::vector<uint32_t> texels(W * H);
    // Red and green alone identify a pixel: x * 7 reaches 217 and y * 13 reaches 195, so neither
    // overflows its byte. A shifted or flipped copy would therefore show. x * y can reach 465 and
    // is cut to a byte.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            texels[size_t(y * W + x)] =
                0xFF000000u | uint32_t(x * 7) << 16 | uint32_t(y * 13) << 8 | uint32_t((x * y) & 0xFF);
    auto source = TVantrelTexture::Create();
    source->SetSize(W, H);
    source->SetMinFilter(fmx::TTextureFilter::Nearest);
    source->SetMagFilter(fmx::TTextureFilter::Nearest);
    source->Initialize();
    // Rows bottom first, as a rendered target holds them.
    std::vector<uint32_t> upload(texels.size());
    // Row 0 of the upload takes row 15 of the picture, row 1 takes row 14, and so on.
    for (int y = 0; y < H; ++y) std::memcpy(&upload[size_t(y * W)], &texels[size_t((H - 1 - y) * W)], W * 4);
    // The second argument is the length of a row in bytes, 32 * 4 = 128.
    source->UpdateTexture(upload.data(), W * 4);

    auto* pass = new TCopyPass(&viewport);
    pass->Initialize();
    pass->SetViewport(&viewport);
    pass->SetId("copy");
    pass->Source.Copy()->Texture = source.get();
    viewport.Frame();
    // Counts all differing pixels without a tolerance, since a plain copy involves no rounding,
    // and reports once instead of per pixel.
    int mismatches = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) mismatches += viewport.At(x, y) != texels[size_t(y * W + x)];
    EXPECT_EQ(mismatches, 0) << std::hex << viewport.At(0, 0) << " vs " << texels[0];

    // Without the RectToFBO method the quad is refused.
    pass->SetMethod(TRenderPassMethod::RenderListToFBO);
    // The destination is valid here, so the method is the only reason to refuse.
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>(
                  [&] { pass->RenderToContext(viewport.GetContext(), source.get(), fmx::TRectF(0, 0, W, H), {}); }),
        "TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch");
    // Restores the method first; otherwise the check below would fail on the method and not on the
    // missing destination.
    pass->SetMethod(TRenderPassMethod::RectToFBO);
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>(
                  [&] { pass->RenderToContext(viewport.GetContext(), nullptr, fmx::TRectF(0, 0, W, H), {}); }),
        "RenderToContext failed - invalid destination texture");
}

TEST_F(LegacyRendererGL, RendererWithoutAViewportOrPassOwnerHasNoContext)
{
    fmx::TComponent stranger;
    // The owner is neither a viewport nor a pass, so the renderer has nowhere to get a context
    // from.
    TLegacyRenderer renderer("r", &stranger, {}, nullptr);
    EXPECT_EQ(renderer.GetSharedContext(), nullptr);
    // Both begin calls answer false instead of throwing.
    EXPECT_FALSE(renderer.BeginOpaqueRendering());
    EXPECT_FALSE(renderer.BeginTranslucentRendering());

    TViewportStandIn viewport(W, H);
    TRenderer* main = viewport.MainRenderer();
    fmx::TContext3D* before = main->GetSharedContext();
    main->Resize({W, H}, 1.0f);
    // Size and scale are unchanged, so the context object stays the same.
    EXPECT_EQ(main->GetSharedContext(), before);
    main->Resize({W * 2, H}, 1.0f);
    // After a real change of size only the new width is checked; pointers fetched earlier, such as
    // before, should not be relied on.
    EXPECT_NE(main->GetSharedContext(), nullptr);
    EXPECT_EQ(main->GetSharedContext()->GetWidth(), W * 2);
}

TEST_F(LegacyRendererGL, ControllerSizesAndFilters)
{
    TViewportStandIn viewport(W, H, 2.0f);
    std::vector<std::string> journal;
    auto* pass = new TRecordingPass(&viewport, TRenderPassType::Pre, journal);
    pass->Initialize();
    pass->SetOverwriteViewportSize(true);
    pass->SetViewportSizeAndScaleWithoutResize(nullptr, {1024, 512}, 0.5f);
    pass->SetScaleViewportSize(true);
    // (1024, 512) × 0.5 × the context's scale.
    const float scale = pass->GetRenderer()->GetSharedContext()->GetScale();
    // Width and height are passed as 0, so the result can only come from the size set above: 1024
    // * 0.5 = 512 and 512 * 0.5 = 256, each times the context's scale and cut to a whole number.
    EXPECT_EQ(pass->ComputeRenderingSize(nullptr, 0, 0),
        fmx::TPoint(static_cast<int32_t>(512 * scale), static_cast<int32_t>(256 * scale)));

    fmx::TControl3D a, b;
    auto* child = new fmx::TControl3D(&a);
    // Allowing one control shuts out those not listed: b is ignored from now on, while the child
    // gets in through its parent a.
    pass->AllowControl(&a);
    EXPECT_FALSE(pass->IsControlIgnored(&a));
    EXPECT_FALSE(pass->IsControlIgnored(child));
    EXPECT_TRUE(pass->IsControlIgnored(&b));
    pass->IgnoreControl(&a);
    // IgnoreControl wins over the earlier permission.
    EXPECT_TRUE(pass->IsControlIgnored(&a));
    EXPECT_TRUE(pass->IsControlIgnored(nullptr));

    // Without an owner or viewport the pass has no renderer, and its getters answer null.
    TVantrelRenderPassController lonely;
    lonely.Initialize();
    EXPECT_EQ(lonely.GetRenderer(), nullptr);
    EXPECT_EQ(lonely.GetOutputTexture(), nullptr);
    // Has no expectation of its own: the call only has to return quietly without a renderer.
    lonely.UpdateRenderPass();
}

} // namespace
} // namespace vantrel::passtesting
