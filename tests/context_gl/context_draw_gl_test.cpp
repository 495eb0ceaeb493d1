// The OpenGL render context on a 64x64 texture: clears, indexed and instanced draws through the
// real shader path, compared with expected images; draw counters; states read back with glGet.

#include <gmock/gmock.h>

#include <algorithm>
#include <array>

#include "framework/core/log.h"
#include "framework/graphics/bitmap.h"
#include "lib/context/opengl_shaders.h"
#include "lib/context/opengl_textures.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/support/test_support.h"

namespace vantrel::gltesting {
namespace {

using fmx::TContextShaderKind;
using fmx::TContextState;
using K = fmx::TContextShaderVariableKind;

// The colour constants are ARGB integers, as read back from the image, while vertex colours from
// Rgba() have red in the low byte. The same number therefore means different colours: Rgba(255, 0,
// 0) is 0xFF0000FF, which equals Blue here. Use these for clears and comparisons, and Rgba() only
// in vertices.
constexpr uint32_t Blue = 0xFF0000FF;
constexpr uint32_t Red = 0xFFFF0000;
constexpr uint32_t Green = 0xFF00FF00;

// Positions pass through without a matrix, so tests using this shader give corners straight in
// NDC. On the 64 pixel wide image, x = -1 is the left edge and x = 0 is the boundary between
// columns 31 and 32.
constexpr const char* FlatVertex = R"(#version 430 compatibility
in vec3 a_Position;
in vec4 a_Color;
out vec4 v_Color;
void main() { v_Color = a_Color; gl_Position = vec4(a_Position, 1.0); }
)";
// The model matrix is a vertex attribute rather than a uniform, so it can change per instance. A
// mat4 attribute takes four consecutive attribute locations, one per column.
constexpr const char* InstancedVertex = R"(#version 430 compatibility
in vec3 a_Position;
in vec4 a_Color;
in mat4 a_ModelMatrix;
out vec4 v_Color;
void main() { v_Color = a_Color; gl_Position = a_ModelMatrix * vec4(a_Position, 1.0); }
)";
constexpr const char* FlatPixel = R"(#version 430 compatibility
in vec4 v_Color;
out vec4 o_Color;
void main() { o_Color = v_Color; }
)";

#pragma pack(push, 1)
// Packing and the assert below keep the layout at 12 bytes of position followed by 4 of colour.
// Declaration names those byte offsets and the draws pass sizeof(TVertex) as the stride, so a new
// or reordered field means changing Declaration too.
struct TVertex {
    float X, Y, Z;
    uint32_t Color; // bytes R, G, B, A in memory
};
#pragma pack(pop)
static_assert(sizeof(TVertex) == 16);

const fmx::TVertexDeclaration Declaration = {{fmx::TVertexFormat::Vertex, 0}, {fmx::TVertexFormat::Color0, 12}};

// Packs with red in the lowest byte, which puts R, G, B, A in that order in little-endian memory,
// and alpha fixed at 255. Rgba(0, 255, 0) gives 0xFF00FF00, the one case here where the value also
// equals its ARGB constant.
uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b) { return r | (g << 8) | (b << 16) | (0xFFu << 24); }

class ContextGL : public TextureTargetGLTest<TVantrelContextOpenGLES>
{
protected:
    // Copies the whole context into an image of exactly the context's size, because CopyToBits
    // copies nothing when the sizes differ. The pitch is in bytes, four per pixel. Row 0 of the
    // result is the top of the picture, the reverse of GL's order.
    TImage ReadBack(TVantrelContextOpenGLES& c)
    {
        TImage image;
        image.Width = c.GetWidth();
        image.Height = c.GetHeight();
        // The marker value is none of the colours the tests draw, so a pixel the copy does not
        // write shows up as a mismatch instead of passing by chance.
        image.Pixels.assign(static_cast<size_t>(image.Width * image.Height), 0xDEADBEEF);
        c.CopyToBits(image.Pixels.data(), image.Width * 4,
            fmx::TRectF(0, 0, static_cast<float>(image.Width), static_cast<float>(image.Height)));
        return image;
    }

    // Pairs the given vertex shader with FlatPixel and makes both current. The fixture's members
    // own the shaders because SetShaders receives only raw pointers, so they have to stay alive
    // while the context draws with them.
    void UseFlatShaders(const char* vertex)
    {
        vs = MakeShader(TContextShaderKind::VertexShader, vertex);
        ps = MakeShader(TContextShaderKind::PixelShader, FlatPixel);
        context->SetShaders(vs.get(), ps.get());
    }

    std::unique_ptr<fmx::TContextShader> vs, ps;
};

// Checks that the colour attachment is the fixture's own texture and not a separate buffer, with a
// depth buffer beside it. Completeness is asked of GL itself, which needs the frame buffer bound;
// binding 0 afterwards leaves no binding behind.
TEST_F(ContextGL, MadeFromTextureWithCompleteDefaultFrameBuffer)
{
    TFrameBufferObject* fbo = context->GetDefaultFrameBuf();
    ASSERT_NE(fbo, nullptr);
    EXPECT_EQ(fbo->GetSize(), fmx::TPoint(64, 64));
    EXPECT_EQ(fbo->GetTextureByRenderTarget(TRenderTarget::Color_0), texture.get());
    EXPECT_NE(fbo->GetDepthBuf(), 0u);
    EXPECT_NE(context->GetTranslucentBuf(), nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo->GetHandle());
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(ContextGL, ResizedTextureContextRendersIntoTheResizedTexture)
{
    context->SetSize(96, 32);
    // Fetched after SetSize, so the checks look at the frame buffer that is current once the
    // resize is done.
    TFrameBufferObject* fbo = context->GetDefaultFrameBuf();
    EXPECT_EQ(fbo->GetTextureByRenderTarget(TRenderTarget::Color_0), texture.get());
    EXPECT_EQ(fbo->GetRenderBuf(), 0u);
    EXPECT_EQ(fbo->GetSize(), fmx::TPoint(96, 32));
    // These two stop the test on failure because glGetTexImage below writes the whole of level 0
    // into a vector of 96 * 32 pixels. A larger texture would write past its end.
    ASSERT_EQ(texture->GetWidth(), 96);
    ASSERT_EQ(texture->GetHeight(), 32);

    ASSERT_TRUE(context->BeginScene());
    context->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, 0xFF336699, 1.0f, 0);
    context->EndScene();
    // The texture's own pixels, not only what the frame buffer reads.
    std::vector<uint32_t> pixels(96 * 32, 0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture->GetHandle()));
    // GL_BGRA with unsigned bytes gives B, G, R, A in memory, which a little-endian uint32_t reads
    // as ARGB. 0xFF336699 arrives as the bytes 99 66 33 FF and compares directly with the clear
    // colour.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    for (uint32_t p : pixels) ASSERT_EQ(p, 0xFF336699u);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo->GetHandle());
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The three colour channels differ, so a swapped pair would fail. An exact comparison is fair
// because 8-bit values survive the trip through floats: 0x33 is 51/255 = 0.2 and comes back as 51.
TEST_F(ContextGL, ClearFillsTheWholeImageExactly)
{
    ASSERT_TRUE(context->BeginScene());
    context->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, 0xFF336699, 1.0f, 0);
    context->EndScene();
    const TImage image = ReadBack(*context);
    for (uint32_t p : image.Pixels) ASSERT_EQ(p, 0xFF336699u);
}

TEST_F(ContextGL, IndexedTrianglesDrawTheExpectedImage)
{
    UseFlatShaders(FlatVertex);
    // The left half of the image as two indexed triangles, in red.
    const TVertex quad[4] = {{-1, -1, 0, Rgba(255, 0, 0)}, {0, -1, 0, Rgba(255, 0, 0)}, {0, 1, 0, Rgba(255, 0, 0)},
        {-1, 1, 0, Rgba(255, 0, 0)}};
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    // The counters belong to the class and not to one context, so draws made earlier would be
    // included without this reset.
    TVantrelContext::ResetDrawCallDiagnostics();
    ASSERT_TRUE(context->BeginScene());
    context->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, Blue, 1.0f, 0);
    // After the stride come the vertex count, the bytes per index and the index count: 4 vertices,
    // 2-byte indices, 6 of them. The index size has to match the array's element type, since the
    // pointer alone does not carry it.
    context->DrawPrimitives(
        fmx::TPrimitivesKind::Triangles, quad, indices, Declaration, sizeof(TVertex), 4, 2, 6, nullptr, 1.0f);
    context->EndScene();
    const TDrawCallDiagnostics d = TVantrelContext::DrawCallDiagnostics();
    // The clear also comes after the reset, yet one draw call is expected, so clears are not
    // counted. The two corners shared by the triangles count once, giving 4 vertices for 6
    // indices.
    EXPECT_EQ(d.DrawCalls, 1);
    EXPECT_EQ(d.Instances, 1);
    EXPECT_EQ(d.Vertices, 4);
    EXPECT_EQ(d.Indices, 6);

    // The edge falls between pixel centres, so llvmpipe's result is exact.
    const TImage image = ReadBack(*context);
    // Mismatches are summed and checked once, so a bad image gives one failure with the number of
    // wrong pixels instead of up to 4096 messages.
    int wrong = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) wrong += image.At(x, y) != (x < 32 ? Red : Blue);
    EXPECT_EQ(wrong, 0);
}

TEST_F(ContextGL, FiveInstancesDrawFiveSquaresAndCountThem)
{
    UseFlatShaders(InstancedVertex);
    // A square of 8x8 pixels at the image's lower left (NDC -1 .. -0.75).
    const TVertex square[4] = {{-1, -1, 0, Rgba(0, 255, 0)}, {-0.75f, -1, 0, Rgba(0, 255, 0)},
        {-0.75f, -0.75f, 0, Rgba(0, 255, 0)}, {-1, -0.75f, 0, Rgba(0, 255, 0)}};
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    // Instance i moves right by 12 pixels and up by 6 pixels (0.375 and 0.1875 in NDC).
    std::array<fmx::TMatrix3D, 5> matrices;
    for (int i = 0; i < 5; ++i) {
        matrices[static_cast<size_t>(i)] = fmx::TMatrix3D::Identity();
        // Translation sits in the fourth row of the engine's matrix. The image spans 2 NDC units
        // over 64 pixels, so 0.375 * 32 = 12 pixels. The last instance has m41 = 1.5 and m42 =
        // 0.75, that is 48 pixels right and 24 up.
        matrices[static_cast<size_t>(i)].m41 = 0.375f * i;
        matrices[static_cast<size_t>(i)].m42 = 0.1875f * i;
    }
    TVantrelContext::ResetDrawCallDiagnostics();
    ASSERT_TRUE(context->BeginScene());
    context->Clear({fmx::TClearTarget::Color}, Blue, 1.0f, 0);
    // The instances apply to the next draw only. They are set just before it, and the instance
    // count is expected to be 0 again afterwards.
    context->SetInstances(5, matrices.data());
    context->DrawPrimitives(
        fmx::TPrimitivesKind::Triangles, square, indices, Declaration, sizeof(TVertex), 4, 4, 6, nullptr, 1.0f);
    context->EndScene();
    const TDrawCallDiagnostics d = TVantrelContext::DrawCallDiagnostics();
    EXPECT_EQ(d.DrawCalls, 1);
    EXPECT_EQ(d.Instances, 5);
    // Vertices and indices are counted per instance: 5 * 4 = 20 and 5 * 6 = 30, although the call
    // itself names 4 and 6.
    EXPECT_EQ(d.Vertices, 20);
    EXPECT_EQ(d.Indices, 30);
    EXPECT_EQ(context->GetInstanceCount(), 0);

    // Expected image: square i covers columns 12i .. 12i+7 and GL rows 6i .. 6i+7, i.e. image
    // rows (63 - 6i - 7) .. (63 - 6i) from the top.
    TImage expected;
    expected.Width = expected.Height = 64;
    expected.Pixels.assign(64 * 64, Blue);
    // Here y is a GL row counted from the bottom, and 63 - y turns it into an image row. For i =
    // 4, GL rows 24 to 31 become image rows 32 to 39 and columns 48 to 55. The step of 12 columns
    // exceeds the width of 8, so squares never overlap.
    for (int i = 0; i < 5; ++i)
        for (int y = 6 * i; y < 6 * i + 8; ++y)
            for (int x = 12 * i; x < 12 * i + 8; ++x) expected.Pixels[static_cast<size_t>((63 - y) * 64 + x)] = Green;
    const TImage image = ReadBack(*context);
    int wrong = 0;
    for (size_t i = 0; i < image.Pixels.size(); ++i) wrong += image.Pixels[i] != expected.Pixels[i];
    EXPECT_EQ(wrong, 0);
}

TEST_F(ContextGL, ArraysWithShortIndicesAndNoIndexCount)
{
    UseFlatShaders(FlatVertex);
    const TVertex triangle[3] = {
        {-1, -1, 0, Rgba(255, 0, 0)}, {1, -1, 0, Rgba(255, 0, 0)}, {-1, 1, 0, Rgba(255, 0, 0)}};
    ASSERT_TRUE(context->BeginScene());
    context->Clear({fmx::TClearTarget::Color}, Blue, 1.0f, 0);
    TVantrelContext::ResetDrawCallDiagnostics();
    // With a null index pointer and an index count of 0 the vertices are drawn in array order. The
    // index size of 2 is still passed and must not turn this into an indexed draw.
    context->DrawPrimitives(
        fmx::TPrimitivesKind::Triangles, triangle, nullptr, Declaration, sizeof(TVertex), 3, 2, 0, nullptr, 1.0f);
    context->EndScene();
    EXPECT_EQ(TVantrelContext::DrawCallDiagnostics().Vertices, 3);
    const TImage image = ReadBack(*context);
    // Only two points far from the diagonal are tested, as pixels on the edge depend on the
    // rasteriser's tie rule. Pixel (2, 61) has its centre at about (-0.92, -0.92) in NDC, well
    // inside; (61, 2) is the mirror point at (0.92, 0.92).
    EXPECT_EQ(image.At(2, 61), Red);  // lower left, inside
    EXPECT_EQ(image.At(61, 2), Blue); // upper right, outside
}

TEST_F(ContextGL, MeshBufferCacheDrawsFromGLBuffers)
{
    UseFlatShaders(FlatVertex);
    // The right half in red, from the mesh's static buffers; the draw's own pointers are unused.
    const TVertex quad[4] = {{0, -1, 0, Rgba(255, 0, 0)}, {1, -1, 0, Rgba(255, 0, 0)}, {1, 1, 0, Rgba(255, 0, 0)},
        {0, 1, 0, Rgba(255, 0, 0)}};
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    TMeshBufferObject mesh;
    // The mesh acts as its own static buffer, the place where attributes without a buffer of their
    // own are looked up.
    mesh.SetStaticBuffer(&mesh);
    mesh.PushData(TMeshBufferComponent::All, quad, sizeof quad);
    mesh.PushData(TMeshBufferComponent::Indices, indices, sizeof indices);

    // Draws the mesh once and checks image, counters and cleanup, so the same expectations hold
    // for both buffer layouts. An ASSERT failing in here leaves only the lambda, and the test goes
    // on after the call.
    auto drawAndCheck = [&](const char* what) {
        SCOPED_TRACE(what);
        TVantrelContext::ResetDrawCallDiagnostics();
        ASSERT_TRUE(context->BeginScene());
        context->Clear({fmx::TClearTarget::Color}, Blue, 1.0f, 0);
        // Every draw returns to the default program; a material sets its shaders each time.
        context->SetShaders(vs.get(), ps.get());
        // The cache serves a single draw and is null again afterwards, so it has to be set anew
        // for each one.
        context->SetCurrentCache(&mesh);
        context->DrawPrimitives(
            fmx::TPrimitivesKind::Triangles, nullptr, nullptr, Declaration, sizeof(TVertex), 4, 4, 0, nullptr, 1.0f);
        context->EndScene();
        EXPECT_EQ(context->GetCurrentCache(), nullptr);
        // The draw passes null pointers and an index count of 0, so the 6 can only come from the
        // mesh: 24 bytes of pushed indices at 4 bytes each.
        EXPECT_EQ(TVantrelContext::DrawCallDiagnostics().Indices, 6);
        const TImage image = ReadBack(*context);
        int wrong = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) wrong += image.At(x, y) != (x >= 32 ? Red : Blue);
        EXPECT_EQ(wrong, 0);
        // A buffer left bound would make GL read the client pointers of a later draw as offsets
        // into that buffer.
        EXPECT_FALSE(mesh.GetComponent(TMeshBufferComponent::All)->IsBinded());
        EXPECT_FALSE(mesh.GetComponent(TMeshBufferComponent::Indices)->IsBinded());
    };
    drawAndCheck("all attributes from the static vertices");

    // Positions of their own (12 bytes a vertex), the rest from the static vertices.
    const float positions[12] = {0, -1, 0, 1, -1, 0, 1, 1, 0, 0, 1, 0};
    mesh.PushData(TMeshBufferComponent::Vertex, positions, sizeof positions);
    drawAndCheck("positions from their own buffer");
    EXPECT_FALSE(mesh.GetComponent(TMeshBufferComponent::Vertex)->IsBinded());
}

TEST_F(ContextGL, ScreenRectangleCoversTheViewport)
{
    // An odd viewport set before the scene serves as a marker. BeginScene has to replace it with
    // the full 64x64 area, and EndScene has to bring back exactly these four numbers.
    glViewport(1, 2, 3, 4);
    ASSERT_TRUE(context->BeginScene());
    EXPECT_EQ(context->GetContextSize(), (TVantrelContextSize{0, 0, 64, 64}));
    context->Clear({fmx::TClearTarget::Color}, Blue, 1.0f, 0);
    // Depth testing and blending are turned off so that neither old depth values nor the blue
    // background can affect the rectangle's colour.
    context->SetContextStates({TContextState::csZTestOff, TContextState::csAlphaBlendOff});
    context->DrawScreenRectangle(TAlphaColorF{0.0f, 1.0f, 0.0f, 1.0f});
    context->EndScene();
    const TImage image = ReadBack(*context);
    for (uint32_t p : image.Pixels) ASSERT_EQ(p, Green);
    const TVantrelContextSize viewport = context->GetContextSize();
    EXPECT_EQ(viewport, (TVantrelContextSize{1, 2, 3, 4})) << "the scene's end restores the viewport it found";
}

TEST_F(ContextGL, FailedDrawClearsCacheInstancesAndLayeredMaterial)
{
    UseFlatShaders(FlatVertex);
    const TVertex triangle[3] = {};
    // One-byte indices are the trigger: the draw refuses an index size of 1, whereas the other
    // tests use 2 and 4. The failure thus comes after the state for the draw has been set.
    const uint8_t indices[3] = {0, 1, 2};
    fmx::TMatrix3D m = fmx::TMatrix3D::Identity();
    context->SetInstances(1, &m);
    // A layered material with no layers is enough, since the test only checks that the context
    // lets go of the pointer.
    struct TNoLayers : IVantrelLayeredMaterial {
        int32_t GetMaterialsCount() const override { return 0; }
        fmx::TMaterial* GetLayerMaterial(int32_t) override { return nullptr; }
    } dummy;
    context->SetCurrentLayeredMaterial(&dummy);
    ASSERT_TRUE(context->BeginScene());
    const std::string raised = test_support::MessageOf<fmx::Exception>([&] {
        context->DirectDrawPrimitives(
            fmx::TPrimitivesKind::Triangles, triangle, indices, Declaration, sizeof(TVertex), 3, 1, 3);
    });
    EXPECT_THAT(raised,
        ::testing::HasSubstr("Exception in TVantrelContextOpenGLES.DoDrawPrimitivesBatch(): DrawElements(1): "
                             "invalid index size"));
    // The scene was begun before the exception, so it still has to be ended to keep the pair
    // balanced.
    context->EndScene();
    // The matrix and the material are locals of this test. If the context kept them after a failed
    // draw, the next draw would use leftovers, and later dangling pointers.
    EXPECT_EQ(context->GetInstanceCount(), 0);
    EXPECT_EQ(context->GetCurrentLayeredMaterial(), nullptr);
    EXPECT_EQ(context->GetCurrentCache(), nullptr);
    for (GLuint i = 0; i < 16; ++i) {
        // Starting from 1 means a query that writes nothing fails the check. A left-over enabled
        // array would let a later draw fetch through a stale pointer.
        GLint enabled = 1;
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        EXPECT_EQ(enabled, 0) << "attribute " << i;
    }
}

// Sets states through the context and asks GL for the result. The steps share one GL state and
// build on each other, so moving one can change what a later check sees. Variables for queries
// mostly start at the opposite of the expected value.
TEST_F(ContextGL, StatesReachTheGL)
{
    auto enabled = [](GLenum cap) { return glIsEnabled(cap) == GL_TRUE; };
    auto integer = [](GLenum name) {
        GLint v = 0;
        glGetIntegerv(name, &v);
        return v;
    };
    context->SetContextState(TContextState::csZTestOn);
    EXPECT_TRUE(enabled(GL_DEPTH_TEST));
    EXPECT_EQ(integer(GL_DEPTH_FUNC), GL_LEQUAL);
    context->SetContextState(TContextState::csZWriteOff);
    GLboolean mask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_FALSE);
    context->SetContextState(TContextState::csBackFace);
    EXPECT_TRUE(enabled(GL_CULL_FACE));
    // The state names the faces that stay visible, whereas GL names those it culls, so csBackFace
    // has to cull GL_FRONT. Clockwise triangles count as front faces.
    EXPECT_EQ(integer(GL_CULL_FACE_MODE), GL_FRONT);
    EXPECT_EQ(integer(GL_FRONT_FACE), GL_CW);
    context->SetContextState(TContextState::csColorWriteOff);
    GLboolean colorMask[4] = {1, 1, 1, 1};
    glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
    // Combining the four channels with OR gives zero only if writing is off for every one of them.
    EXPECT_EQ(colorMask[0] | colorMask[1] | colorMask[2] | colorMask[3], GL_FALSE);

    // A set: the "off" member wins, front face wins over back face.
    context->SetContextStates({TContextState::csZTestOn, TContextState::csZTestOff, TContextState::csZWriteOn,
        TContextState::csFrontFace, TContextState::csBackFace, TContextState::csColorWriteOn,
        TContextState::csScissorOn, TContextState::csStencilOn});
    EXPECT_FALSE(enabled(GL_DEPTH_TEST));
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_TRUE);
    EXPECT_EQ(integer(GL_CULL_FACE_MODE), GL_BACK);
    EXPECT_TRUE(enabled(GL_SCISSOR_TEST));
    EXPECT_TRUE(enabled(GL_STENCIL_TEST));
    context->SetContextStates({TContextState::csAllFace, TContextState::csScissorOff, TContextState::csStencilOff});
    EXPECT_FALSE(enabled(GL_CULL_FACE));
    EXPECT_FALSE(enabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(enabled(GL_STENCIL_TEST));

    context->SetPolygonOffsetFill(TPolygonOffsetFill::pofOffsetFillOn, 2.0f, 3.0f);
    EXPECT_TRUE(enabled(GL_POLYGON_OFFSET_FILL));
    GLfloat factor = 0;
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
    EXPECT_EQ(factor, 2.0f);
    context->SetPolygonOffsetFill(TPolygonOffsetFill::pofOffsetFillOff, 0, 0);
    EXPECT_FALSE(enabled(GL_POLYGON_OFFSET_FILL));

    context->SetStencilFunc(
        fmx::TStencilFunc::Equal, 7, 0xFF); // ref is clamped to the stencil bits of the frame buffer
    EXPECT_EQ(integer(GL_STENCIL_FUNC), GL_EQUAL);
    EXPECT_EQ(integer(GL_STENCIL_VALUE_MASK), 0xFF);
    // The operations come in GL's order: stencil fails, depth fails, both pass. Increase therefore
    // lands in the depth-fail slot and Invert in the depth-pass slot.
    context->SetStencilOp(fmx::TStencilOp::Keep, fmx::TStencilOp::Increase, fmx::TStencilOp::Invert);
    EXPECT_EQ(integer(GL_STENCIL_PASS_DEPTH_PASS), GL_INVERT);
    EXPECT_EQ(integer(GL_STENCIL_PASS_DEPTH_FAIL), GL_INCR);
    // The first three operations are for front faces and the next three for back faces. The last
    // argument is the back write mask. Different wrap operations on each side would reveal swapped
    // faces.
    context->SetTwoSidedRendering(TStencilOpEx::Keep, TStencilOpEx::Keep, TStencilOpEx::IncreaseWrap,
        TStencilOpEx::Keep, TStencilOpEx::Keep, TStencilOpEx::DecreaseWrap, 0x0F, 0xF0);
    EXPECT_EQ(integer(GL_STENCIL_PASS_DEPTH_PASS), GL_INCR_WRAP);
    EXPECT_EQ(integer(GL_STENCIL_BACK_PASS_DEPTH_PASS), GL_DECR_WRAP);
    EXPECT_EQ(integer(GL_STENCIL_BACK_WRITEMASK), 0xF0);
    glDisable(GL_STENCIL_TEST);

    context->SetSmoothMode(TSmoothTargets{TSmoothTarget::stLines});
    EXPECT_TRUE(enabled(GL_LINE_SMOOTH));
    EXPECT_FALSE(enabled(GL_POINT_SMOOTH));
    // The set is the complete choice and not an addition, so an empty one turns line smoothing off
    // again.
    context->SetSmoothMode(TSmoothTargets{});
    EXPECT_FALSE(enabled(GL_LINE_SMOOTH));

    // glClear obeys the colour and depth write masks, so leaving them off would make later clears
    // on this GL context do nothing.
    context->SetContextStates({TContextState::csZWriteOn, TContextState::csColorWriteOn, TContextState::csAllFace});
}

TEST_F(ContextGL, BlendingPerDrawBufferAndGlobal)
{
    // The test works on draw buffer 1, which exists only when the limit is above 1.
    ASSERT_GT(MaxDrawBuffersLimit, 1);
    TBlendSetting s = TBlendSetting::Create(true, TBlendEquationFunc::befSubtract, TBlendFactor::bfSrcAlpha,
        TBlendFactor::bfOneMinusSrcAlpha, TBlendFactor::bfOne, TBlendFactor::bfZero);
    context->SetBlendingByIndex(1, s);
    EXPECT_EQ(glIsEnabledi(GL_BLEND, 1), GL_TRUE);
    GLint v = 0;
    glGetIntegeri_v(GL_BLEND_EQUATION_RGB, 1, &v);
    EXPECT_EQ(v, GL_FUNC_SUBTRACT);
    glGetIntegeri_v(GL_BLEND_SRC_RGB, 1, &v);
    EXPECT_EQ(v, GL_SRC_ALPHA);
    EXPECT_EQ(context->GetBlendingByIndex(1), s);

    // At the limit: no GL change, and the entry becomes the disabled default.
    glDisable(GL_BLEND);
    context->SetBlendingByIndex(MaxDrawBuffersLimit, s);
    EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);

    context->SetGlobalBlending(s);
    EXPECT_EQ(glIsEnabled(GL_BLEND), GL_TRUE);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &v);
    EXPECT_EQ(v, GL_FUNC_SUBTRACT);
    glGetIntegerv(GL_BLEND_DST_RGB, &v);
    EXPECT_EQ(v, GL_ONE_MINUS_SRC_ALPHA);
    context->DisableBlendingBuffers();
    EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);
    EXPECT_EQ(glIsEnabledi(GL_BLEND, 1), GL_FALSE);
}

TEST_F(ContextGL, TextureUnitsAndMemoryBarrierValues)
{
    // Units 0 to 31 map to GL_TEXTURE0 plus the index, so unit 31 is 0x84C0 + 31 = 0x84DF.
    // Anything outside the range, such as -1 or 32, falls back to GL_TEXTURE0.
    EXPECT_EQ(context->GetTextureByTextureIndex(0), static_cast<uint32_t>(GL_TEXTURE0));
    EXPECT_EQ(context->GetTextureByTextureIndex(32), static_cast<uint32_t>(GL_TEXTURE0));
    EXPECT_EQ(context->GetTextureByTextureIndex(-1), static_cast<uint32_t>(GL_TEXTURE0));
    EXPECT_EQ(context->GetTextureByTextureIndex(1), static_cast<uint32_t>(GL_TEXTURE1));
    EXPECT_EQ(context->GetTextureByTextureIndex(31), 0x84DFu);
    EXPECT_EQ(context->MemoryBarrierFlagToValue(TMemoryBarrierFlag::ShaderImageAccessBarrierBit),
        static_cast<uint32_t>(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT));
    EXPECT_EQ(context->MemoryBarrierFlagToValue(TMemoryBarrierFlag::ShaderStorageBarrierBit),
        static_cast<uint32_t>(GL_SHADER_STORAGE_BARRIER_BIT));
    context->SetMemoryBarrierBits({TMemoryBarrierFlag::UniformBarrierBit, TMemoryBarrierFlag::TextureFetchBarrierBit});
}

// Uses a 4x2 context of its own with differently coloured rows, since a single colour could not
// show whether the rows are flipped.
TEST_F(ContextGL, ReadBackTurnsTheImageUpsideDown)
{
    auto small = TVantrelTexture::Create();
    small->SetSize(4, 2);
    auto made = fmx::TContextManager::CreateFromTexture(small.get(), fmx::TMultisample::None, false);
    auto* c = dynamic_cast<TVantrelContextOpenGLES*>(made.get());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->BeginScene());
    c->Clear({fmx::TClearTarget::Color}, Red, 1, 0);
    // GL row 0 (the bottom) in green.
    glEnable(GL_SCISSOR_TEST);
    // The clear respects the scissor box, so only the bottom GL row turns green. It has to appear
    // as row 1, the last row of the image.
    glScissor(0, 0, 4, 1);
    c->Clear({fmx::TClearTarget::Color}, Green, 1, 0);
    glDisable(GL_SCISSOR_TEST);
    c->EndScene();
    const TImage image = ReadBack(*c);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(image.At(x, 0), Red);
        EXPECT_EQ(image.At(x, 1), Green);
    }
    // A bitmap gets the same image through the framework's copy.
    fmx::TBitmap bitmap(4, 2);
    c->CopyToBitmap(bitmap, fmx::TRectF(0, 0, 4, 2));
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(bitmap.GetPixel(x, 0), Red);
        EXPECT_EQ(bitmap.GetPixel(x, 1), Green);
    }
    // The context was made from a raw pointer to the texture, so it goes first. After this, c no
    // longer points to a live object.
    made.reset();
}

TEST_F(ContextGL, ReadBackOfAnotherSizeIsLoggedAndCopiesNothing)
{
    // The capture has to exist before the call whose message it is meant to record.
    fmx::TLogCapture log;
    // The marker pattern proves that a copy of the wrong size leaves the destination untouched,
    // instead of cropping 64x64 down to 32x32.
    std::vector<uint32_t> bits(32 * 32, 0x12345678);
    context->CopyToBits(bits.data(), 32 * 4, fmx::TRectF(0, 0, 32, 32));
    EXPECT_TRUE(log.Contains("context default framebuffer size is not equal to destination render size: "
                             "width=64<>32, height=64<>32"));
    for (uint32_t p : bits) ASSERT_EQ(p, 0x12345678u);
}

TEST_F(ContextGL, ShaderVariablesReachTheProgramAndUnknownNamesAreIgnored)
{
    // Every uniform feeds an output, because the linker may drop unused ones and their locations
    // would be -1. _B[1] is unused, but using _B[2] keeps the array at three elements.
    constexpr const char* vertex = R"(#version 430 compatibility
in vec3 a_Position;
uniform mat4 _M;
uniform mat4 _B[3];
uniform int _Count;
uniform int _List[3];
uniform vec2 _Offset;
uniform vec4 _Tint[2];
out vec4 v_Color;
void main() {
    v_Color = _Tint[0] + _Tint[1] + vec4(_Offset, float(_Count + _List[0] + _List[1] + _List[2]), 1.0);
    gl_Position = _M * _B[0] * _B[2] * vec4(a_Position, 1.0);
}
)";
    // The variables are named without the leading underscore that the GLSL uniforms carry. "B" is
    // declared with one element although the shader has three, and the program's own size of 3 is
    // checked further down.
    vs = MakeShader(TContextShaderKind::VertexShader, vertex,
        {fmx::TContextShaderVariable("M", K::Matrix, 0, 1), fmx::TContextShaderVariable("B", K::Matrix, 0, 1),
            fmx::TContextShaderVariable("Count", static_cast<K>(6), 0, 1),
            fmx::TContextShaderVariable("List", static_cast<K>(7), 0, 3),
            fmx::TContextShaderVariable("Offset", K::Float2, 0, 1),
            fmx::TContextShaderVariable("Tint", K::Vector, 0, 2)});
    ps = MakeShader(TContextShaderKind::PixelShader, FlatPixel);
    context->SetShaders(vs.get(), ps.get());
    TShaderProgram* program = TVantrelContext::GetCurrentProgram();
    ASSERT_NE(program, nullptr);
    const GLuint prog = static_cast<GLuint>(program->GetProg());

    fmx::TMatrix3D m = fmx::TMatrix3D::Identity();
    m.m41 = 0.5f;
    m.m42 = -0.25f;
    context->SetShaderVariable("M", m, true);
    context->SetShaderVariableInt("Count", 4);
    // The engine's vector has four components while the uniform is a vec2, so only 0.125 and 0.75
    // are to arrive.
    const fmx::TVector3D offset[1] = {{0.125f, 0.75f, 0, 0}};
    context->SetShaderVariable("Offset", offset, 1);
    // More vectors than the uniform holds: only its two are set.
    const fmx::TVector3D tints[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}};
    context->SetShaderVariable("Tint", tints, 3);
    // A name the program does not hold: nothing happens.
    context->SetShaderVariable("Missing", offset, 1);

    GLfloat matrix[16] = {};
    glGetUniformfv(prog, glGetUniformLocation(prog, "_M"), matrix);
    // The engine's row 4 (translation) is the GL matrix's fourth column.
    EXPECT_EQ(matrix[12], 0.5f);
    EXPECT_EQ(matrix[13], -0.25f);
    EXPECT_EQ(matrix[0], 1.0f);
    // One matrix given to an array of three: only the first element is set, nothing is read
    // past the caller's matrix.
    ASSERT_EQ(program->GetVariables().at("B").Size, 3);
    context->SetShaderVariable("B", m, true);
    glGetUniformfv(prog, glGetUniformLocation(prog, "_B[0]"), matrix);
    EXPECT_EQ(matrix[12], 0.5f);
    glGetUniformfv(prog, glGetUniformLocation(prog, "_B[2]"), matrix);
    // Uniforms start at zero after linking, so 16 zeros mean the element was never written. The
    // buffer still held the matrix from _B[0], so the query must have overwritten it.
    EXPECT_EQ(std::count(std::begin(matrix), std::end(matrix), 0.0f), 16);
    GLint count = 0;
    glGetUniformiv(prog, glGetUniformLocation(prog, "_Count"), &count);
    EXPECT_EQ(count, 4);
    GLfloat v[4] = {};
    glGetUniformfv(prog, glGetUniformLocation(prog, "_Offset"), v);
    EXPECT_EQ(v[0], 0.125f);
    EXPECT_EQ(v[1], 0.75f);
    glGetUniformfv(prog, glGetUniformLocation(prog, "_Tint[1]"), v);
    // The last component of the second vector. A wrong stride between array elements would give
    // another number here.
    EXPECT_EQ(v[3], 8.0f);
    // Goes back to the default program, so that this test's program, built from shaders the
    // fixture will release, does not stay current.
    TOpenGLShaderProgram::ActivateDefault();
}

TEST_F(ContextGL, PlatformQueriesAnswerFromTheGL)
{
    // The limits are lower bounds because the real values depend on the driver. The version check
    // below is stricter and ties the test to Mesa.
    EXPECT_GE(TVantrelContext::MaxTextureSize(), 4096);
    EXPECT_GE(TVantrelContext::MaxTexture3DSize(), 256);
    EXPECT_GE(TVantrelContext::MaxDrawBuffers(), 8);
    EXPECT_GE(TVantrelContext::MaxUniformBlockSize(), 16384);
    EXPECT_GT(TVantrelContext::MaxVertexShaderUniformBlocks(), 1);
    EXPECT_THAT(TVantrelContext::GetVersion(), ::testing::HasSubstr("Mesa"));
    EXPECT_FALSE(TVantrelContext::GetRendererName().empty());
    EXPECT_THAT(TVantrelContext::GetExtensionString(), ::testing::HasSubstr("GL_ARB_"));
    EXPECT_EQ(TVantrelContext::MaxLightCount(), 32);
    // The level, as the extensions give it (the context here is a compatibility one).
    const int32_t dsa = TVantrelContext::DirectStateAccess();
    EXPECT_THAT(dsa, ::testing::AnyOf(1, 1000, 2000));
    // The EXT extension is asked for first and wins when both are present: 2000 with EXT, 1000
    // with only ARB, and 1 with neither.
    EXPECT_EQ(dsa,
        epoxy_has_gl_extension("GL_EXT_direct_state_access")       ? 2000
            : epoxy_has_gl_extension("GL_ARB_direct_state_access") ? 1000
                                                                   : 1);
    EXPECT_TRUE(TVantrelContext::Style().Contains(fmx::TContextStyle::RenderTargetFlipped));
    // Starts at a non-zero value to show that the code is also written when there is no error.
    // This check needs a clean error state, so it has to come before the deliberate error.
    uint32_t code = 1;
    EXPECT_FALSE(TVantrelContext::HasAnyErrors(code));
    EXPECT_EQ(code, 0u);
    glEnable(0x1234); // an invalid enum, on purpose
    EXPECT_TRUE(TVantrelContext::HasAnyErrors(code));
    EXPECT_EQ(code, static_cast<uint32_t>(GL_INVALID_ENUM));
}

} // namespace
} // namespace vantrel::gltesting
