// The shading-model variants: their start values and defines, the normal-map and bump-map slots
// and the vertex-colour material's defines that follow one generation behind.

#include <gmock/gmock.h>

#include "lib/materials/material_variants.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/support/test_support.h"

namespace vantrel::materialtesting {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class MaterialVariants : public gltesting::GLTest
{ };

// The shader code is kept as bytes; a string copy lets the matchers search it and outlives a
// regeneration of the source.
std::string Text(const fmx::TContextShaderSource& ASource)
{
    return std::string(ASource.Code.begin(), ASource.Code.end());
}

TEST_F(MaterialVariants, ShadingModelVariantsStartWithTheirModelAndShininess)
{
    TVantrelLambertMaterialSource lambert;
    TVantrelPhongMaterialSource phong;
    TVantrelBlinnMaterialSource blinn;
    EXPECT_EQ(lambert.GetShadingModel(), TVantrelShadingModel::smLambert);
    EXPECT_FLOAT_EQ(lambert.GetShininess(), 32);
    // Lambert has no define of its own: it is what remains when none of the other models' defines
    // is set.
    for (const char* d : {"PHONG", "BLINNPHONG", "PBR"})
        EXPECT_FALSE(lambert.Material()->FragmentShaderNode()->Defined(d)) << d;
    EXPECT_TRUE(lambert.GetUseLighting() && lambert.GetUseTexture0() && !lambert.GetUseSpecular());
    EXPECT_NE(lambert.FindBitmapEntryByName("Texture0"), nullptr);

    EXPECT_EQ(phong.GetShadingModel(), TVantrelShadingModel::smPhong);
    EXPECT_FLOAT_EQ(phong.GetShininess(), 50);
    EXPECT_TRUE(phong.Material()->FragmentShaderNode()->Defined("PHONG"));
    EXPECT_EQ(blinn.GetShadingModel(), TVantrelShadingModel::smBlinnPhong);
    EXPECT_FLOAT_EQ(blinn.GetShininess(), 50);
    EXPECT_TRUE(blinn.GetUseSpecular());
}

TEST_F(MaterialVariants, NormalAndBumpMapsDefineTheirMapsFromTheFirstProgramOn)
{
    TVantrelNormalMapMaterialSource normal;
    EXPECT_TRUE(normal.GetUseNormalMapping());
    EXPECT_NE(normal.FindBitmapEntryByName("NormalMapTexture"), nullptr);
    EXPECT_NE(normal.FindBitmapEntryByName("DisplacementMapTexture"), nullptr);
    EXPECT_NE(normal.GetNormalMap(), nullptr);
    normal.SetDisplacementDir(0.5f);
    const fmx::TVector3D d = normal.GetDisplacement();
    // The direction is kept in W of the displacement vector, so setting it leaves the 0.1 in X
    // alone.
    EXPECT_FLOAT_EQ(d.W, 0.5f);
    EXPECT_FLOAT_EQ(d.X, 0.1f);
    // 7 lies beyond the vector's components, and such an index ends up in W, the direction.
    normal.SetDisplacementComponent(7, 0.25f);
    EXPECT_FLOAT_EQ(normal.GetDisplacementDir(), 0.25f);

    TVantrelBumpMapMaterialSource bump;
    EXPECT_TRUE(bump.Material()->FragmentShaderNode()->Defined("SPECULARMAP"));
    // An ASSERT, because the next line reads entry 0 and must not run on a short list.
    ASSERT_GE(bump.Bitmaps()->Count(), 2);
    EXPECT_EQ(bump.Bitmaps()->Entry(0)->GetName(), "SpecularMapTexture");
    EXPECT_NE(bump.GetSpecularMap(), nullptr);
    // Texture0 exists from the start in a Lambert source, so it has to be removed before the
    // getter can fail. The getter throws instead of returning null.
    EXPECT_EQ(test_support::MessageOf<EVantrelMaterialException>([] {
        TVantrelLambertMaterialSource plain;
        plain.RemoveBitmap("Texture0");
        (void)plain.GetTexture();
    }),
        "Texture0 not activated in material");
}

TEST_F(MaterialVariants, VertexColourDefinesFollowOneGenerationBehind)
{
    TVantrelVertexColorMaterialSource source;
    TVantrelDefaultMaterial* m = source.Material();
    EXPECT_TRUE(m->FragmentShaderNode()->Defined("USE_VERTEXCOLOR"));
    // This setter generates a program at once, and the defines for the next one are changed only
    // after that.
    m->SetUseTexturing(true);
    // The program made by that write has USE_TEXTURE; the builder no longer does.
    EXPECT_THAT(Text(m->FragmentShaderSource()), HasSubstr("TexCoord0"));
    EXPECT_FALSE(m->FragmentShaderNode()->Defined("USE_TEXTURE"));
    // Keeps a copy of the text, since the next update replaces the source.
    const std::string withTexture = Text(m->FragmentShaderSource());
    // Nothing is set in between: the second generation simply uses the defines the first one left
    // behind, without USE_TEXTURE, and so the text differs.
    m->UpdateShaderProgram();
    EXPECT_NE(Text(m->FragmentShaderSource()), withTexture);
}

} // namespace
} // namespace vantrel::materialtesting
