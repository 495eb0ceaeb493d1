// A draw with a current layered material: the primitives once with the current programs, then
// once per layer that has a material, blended over the first pass; afterwards the blend state
// is back and the layered material cleared.

#include <gmock/gmock.h>

#include <cstring>

#include "framework/scene3d/shaders.h"
#include "lib/context/opengl_context.h"
#include "tests/context_gl/gl_context_fixture.h"

namespace vantrel::gltesting {
namespace {

// Draws one quad with a layered material into an 8x8 render target, then checks one read-back
// pixel and the state left on the context. Applying TLayered sets its own shaders and registers it
// on the context, which gives DrawPrimitives a way to reach the layers through
// IVantrelLayeredMaterial. The shaders belong to their materials, while layers are plain pointers,
// so a layer has to outlive the draw that uses it.
constexpr const char* Vertex = R"(#version 430 compatibility
in vec3 a_Position;
in vec4 a_Color;
out vec4 v_Color;
void main() { v_Color = a_Color; gl_Position = vec4(a_Position, 1.0); }
)";
constexpr const char* VertexColour = R"(#version 430 compatibility
in vec4 v_Color;
out vec4 o_Color;
void main() { o_Color = v_Color; }
)";
// The output ignores v_Color, so any red in the result can only come from the layer pass, and the
// alpha of 0.5 makes the blend a measurable half.
constexpr const char* HalfRed = R"(#version 430 compatibility
in vec4 v_Color;
out vec4 o_Color;
void main() { o_Color = vec4(1.0, 0.0, 0.0, 0.5); }
)";

class TShaderMaterial : public fmx::TCustomMaterial
{
public:
    // Takes over both shaders; the base class fields receive plain pointers to objects that stay
    // owned by FVs and FPs.
    TShaderMaterial(std::unique_ptr<fmx::TContextShader> AVertex, std::unique_ptr<fmx::TContextShader> APixel)
        : FVs(std::move(AVertex)), FPs(std::move(APixel))
    {
        FVertexShader = FVs.get();
        FPixelShader = FPs.get();
    }

private:
    std::unique_ptr<fmx::TContextShader> FVs, FPs;
};

// Draws its first pass with the vertex colours and records itself as the layered material.
class TLayered : public TShaderMaterial, public IVantrelLayeredMaterial
{
public:
    using TShaderMaterial::TShaderMaterial;
    // Not owned. A null entry is a layer without a material, and it still counts in
    // GetMaterialsCount.
    std::vector<fmx::TMaterial*> Layers;
    int32_t GetMaterialsCount() const override { return static_cast<int32_t>(Layers.size()); }
    // There is no range check: AIndex must lie between 0 and GetMaterialsCount() - 1, and the
    // result may be null.
    fmx::TMaterial* GetLayerMaterial(int32_t AIndex) override { return Layers[static_cast<size_t>(AIndex)]; }

protected:
    void DoApply(fmx::TContext3D& AContext) override
    {
        TShaderMaterial::DoApply(AContext);
        // On a context that is not a TVantrelContext the cast gives null, and the material draws
        // as an ordinary one without layers.
        if (auto* c = dynamic_cast<TVantrelContext*>(&AContext)) c->SetCurrentLayeredMaterial(this);
    }
};

#pragma pack(push, 1)
// Packed to 16 bytes: the colour sits at offset 12, as the vertex declaration in the test says,
// and sizeof serves as the stride.
struct TLayeredVertex {
    float X, Y, Z;
    uint32_t Color;
};
#pragma pack(pop)

TEST(LayeredDrawGL, LayersBlendOverTheFirstPassAndThoseWithoutAMaterialAreSkipped)
{
    EnsureOpenGL();
    auto texture = TVantrelTexture::Create();
    texture->SetSize(8, 8);
    texture->SetStyle({fmx::TTextureStyle::RenderTarget});
    auto made = fmx::TContextManager::CreateFromTexture(texture.get(), fmx::TMultisample::None, true);
    auto* context = dynamic_cast<TVantrelContextOpenGLES*>(made.get());
    ASSERT_NE(context, nullptr);

    TLayered layered(MakeShader(fmx::TContextShaderKind::VertexShader, Vertex),
        MakeShader(fmx::TContextShaderKind::PixelShader, VertexColour));
    TShaderMaterial red(MakeShader(fmx::TContextShaderKind::VertexShader, Vertex),
        MakeShader(fmx::TContextShaderKind::PixelShader, HalfRed));
    // The null comes first, so a loop that ended at a missing material would never reach red.
    layered.Layers = {nullptr, &red};

    const uint32_t blue = 0xFFFF0000; // bytes R 0, G 0, B 255, A 255
    const TLayeredVertex quad[4] = {{-1, -1, 0, blue}, {1, -1, 0, blue}, {-1, 1, 0, blue}, {1, 1, 0, blue}};
    const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
    const fmx::TVertexDeclaration decl = {{fmx::TVertexFormat::Vertex, 0}, {fmx::TVertexFormat::Color0, 12}};
    ASSERT_TRUE(context->BeginScene());
    context->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
    context->SetContextState(fmx::TContextState::csAllFace);
    // With blending off, the first pass lays down opaque blue, and the test expects this same
    // state back after the draw.
    context->SetContextState(fmx::TContextState::csAlphaBlendOff);
    context->SetContextState(fmx::TContextState::csZTestOn);
    const TBlendSettings before = context->GetBlendings();
    context->DrawPrimitives(
        fmx::TPrimitivesKind::Triangles, quad, indices, decl, sizeof(TLayeredVertex), 4, 2, 6, &layered, 1);
    context->EndScene();
    EXPECT_EQ(context->GetCurrentLayeredMaterial(), nullptr);
    // The draw buffers the device has (the others always read as the default).
    const TBlendSettings after = context->GetBlendings();
    for (int32_t i = 0; i < MaxDrawBuffersLimit; ++i)
        EXPECT_TRUE(after[size_t(i)] == before[size_t(i)]) << "draw buffer " << i;
    EXPECT_TRUE(context->GetContextState(fmx::TContextState::csAlphaBlendOff));

    std::vector<uint32_t> pixels(64);
    // The pitch is 8 pixels of 4 bytes, 32 in all; pixel 27 read below is row 3, column 3, inside
    // the quad.
    context->CopyToBits(pixels.data(), 32, fmx::TRectF(0, 0, 8, 8));
    // Half red over blue: (0.5, 0, 0.5).
    const uint32_t p = pixels[27];
    // Half of 255 is 127.5, hence the tolerance of 2. The first pass alone would leave red at 0
    // and blue at 255.
    EXPECT_NEAR(int((p >> 16) & 0xFF), 128, 2);
    EXPECT_NEAR(int((p >> 8) & 0xFF), 0, 2);
    EXPECT_NEAR(int(p & 0xFF), 128, 2);
}

} // namespace
} // namespace vantrel::gltesting
