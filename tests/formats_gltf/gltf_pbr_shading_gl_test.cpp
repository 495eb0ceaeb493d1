// A glTF metallic-roughness material drawn as the file means it: the public textured box lit by
// a white point light (as the viewer's), every pixel that lies inside a flat patch of the image
// compared with the physically based sum evaluated here, texel by texel, from the material
// the file describes (white base colour factor, metallic 0, roughness 1). Besides: the
// emissive factor times the emissive map, drawn without lights, and the base colour's default.

#include "lib/formats/gltf/gltf_loader.h"
#include "lib/formats/gltf/gltf_model.h"

#include "framework/core/streams.h"
#include "framework/graphics/bitmap.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/model_component.h"
#include "lib/context/context.h"
#include "lib/scene/mesh.h"
#include "lib/viewport/engine_startup.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/formats_gltf/gltf_test_support.h"
#include "tests/support/reader_test_support.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

using namespace vantrel;

namespace gltf_pbr_shading {

constexpr int Size = 96;
// The box's half extent is 0.5: its face toward the eye covers the middle half of the target.
constexpr double PixelsPerUnit = Size / 2.0;

using TRgb = std::array<double, 3>;

class GLTFPBRShadingGL : public gltesting::TextureTargetGLTest<TVantrelContext>
{
protected:
    GLTFPBRShadingGL() : gltesting::TextureTargetGLTest<TVantrelContext>(Size) { }
    void SetUp() override
    {
        gltesting::TextureTargetGLTest<TVantrelContext>::SetUp();
        static const bool engine = (InitializeEngine(), true);
        (void)engine;
    }

    // Orthographic along -z from two units in front of ATarget, two units wide, on black; no
    // light without ALight.
    std::vector<uint32_t> Draw(
        TVantrelModel& AModel, const fmx::TLightDescription* ALight, const TPoint3D& ATarget = {0, 0, 0})
    {
        EXPECT_TRUE(context->BeginScene());
        context->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
        context->SetContextState(fmx::TContextState::csZTestOn);
        context->SetContextState(fmx::TContextState::csZWriteOn);
        context->SetContextState(fmx::TContextState::csAllFace);
        context->ClearLights();
        if (ALight) context->AddLight(TVantrelShaderLight::Create(*ALight));
        context->SetCameraMatrix(TMatrix3D::CreateLookAtRH({ATarget.X, ATarget.Y, ATarget.Z + 2}, ATarget, {0, 1, 0}));
        context->SetProjectionMatrix(TMatrix3D::CreateOrthoRH(2, 2, 0.1f, 10));
        for (TVantrelMesh* mesh : AModel.Meshes()) mesh->Render(*context);
        context->EndScene();
        std::vector<uint32_t> image(Size * Size, 0);
        context->CopyToBits(image.data(), Size * 4, fmx::TRectF(0, 0, Size, Size));
        return image;
    }
};

TRgb Texel(const fmx::TBitmap& AImage, int AX, int AY)
{
    const uint32_t c = AImage.GetPixel(std::clamp(AX, 0, AImage.Width() - 1), std::clamp(AY, 0, AImage.Height() - 1));
    return {((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0};
}

// True when the texels around (AU, AV) are one colour, so the sampling filter cannot matter.
bool FlatAround(const fmx::TBitmap& AImage, double AU, double AV, TRgb& AColor)
{
    const int cx = int(std::floor(AU * AImage.Width())), cy = int(std::floor(AV * AImage.Height()));
    AColor = Texel(AImage, cx, cy);
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx) {
            const TRgb t = Texel(AImage, cx + dx, cy + dy);
            for (int i = 0; i < 3; ++i)
                if (std::fabs(t[i] - AColor[i]) > 1.5 / 255) return false;
        }
    return true;
}

double Dot(const TRgb& A, const TRgb& B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; }
TRgb Normalize(const TRgb& A)
{
    const double l = std::sqrt(Dot(A, A));
    return {A[0] / l, A[1] / l, A[2] / l};
}

// The material as the box's file gives it, with the reader's fixed values and the factory's
// shininess rule: base colour factor white, metallic 0, roughness 1, occlusion 1, specular
// 0.5 grey, shininess 100 (from the specular power 0.99999), ambient the definition's 0.35.
struct TFileMaterial {
    TRgb Diffuse{1, 1, 1};
    TRgb Specular{0.5, 0.5, 0.5};
    TRgb Ambient{0.35, 0.35, 0.35};
    double Metallic = 0, Roughness = 1, AO = 1, Shininess = 100;
};

// The physically based sum for one white point light (no attenuation) at ALight, eye AEye, at
// the surface point AP with normal +z and the sRGB texel ATexel.
TRgb Shade(const TFileMaterial& M, const TRgb& ATexel, const TRgb& AP, const TRgb& AEye, const TRgb& ALight)
{
    const double pi = 3.141592653589793, eps = 0.002;
    TRgb albedo;
    for (int i = 0; i < 3; ++i) albedo[i] = std::pow(ATexel[i], 2.2);
    // No metallic-roughness texture: both come from the albedo's grey-scale estimate.
    const double grey = (0.299 * albedo[0] + 0.587 * albedo[1] + 0.114 * albedo[2]) * 2.25;
    const double metallic = std::max(grey * M.Metallic, eps);
    const double roughness = std::max(grey * M.Roughness, eps) * std::clamp(1.5 * 2 - 2, 0.0, 1.0);
    const double ao = std::max(M.AO, eps);
    const double shininess = M.Shininess > 1 ? M.Shininess / 100 : M.Shininess;
    const TRgb n{0, 0, 1};
    const TRgb v = Normalize({AEye[0] - AP[0], AEye[1] - AP[1], AEye[2] - AP[2]});
    const TRgb l = Normalize({ALight[0] - AP[0], ALight[1] - AP[1], ALight[2] - AP[2]});
    const TRgb h = Normalize({v[0] + l[0], v[1] + l[1], v[2] + l[2]});
    const double nDotV = std::max(0.0, Dot(n, v)), nDotL = std::max(0.0, Dot(n, l));
    const double nDotH = std::max(0.0, Dot(n, h)), vDotH = std::max(0.0, Dot(v, h));
    const double alpha = roughness * roughness, a2 = alpha * alpha;
    const double ggxV = nDotL * std::sqrt(nDotV * nDotV * (1 - a2) + a2);
    const double ggxL = nDotV * std::sqrt(nDotL * nDotL * (1 - a2) + a2);
    const double visibility = ggxV + ggxL > 0 ? 0.5 / (ggxV + ggxL) : 0;
    const double f = nDotH * nDotH * (a2 - 1) + 1;
    const double distribution = a2 / (pi * f * f);
    const double fw = std::pow(std::clamp(1 - vDotH, 0.0, 1.0), 5);
    const double kw = std::pow(std::clamp(1 - nDotV, 0.0, 1.0), 5);
    TRgb out;
    for (int i = 0; i < 3; ++i) {
        const double f0 = 0.04 * (1 - metallic) + albedo[i] * metallic;
        const double fresnel = f0 + (1 - f0) * fw;
        double diffuse = nDotL * (1 - fresnel) * albedo[i] * (1 - metallic) / pi;
        double specular = nDotL * fresnel * visibility * distribution;
        diffuse *= M.Diffuse[i] * ao;
        specular *= M.Specular[i] * shininess * ao;
        const double ambient = diffuse * M.Ambient[i] * ao;
        // The image-based term without an environment: F0 as the specular light.
        specular += f0 * (f0 + (std::max(1 - roughness, f0) - f0) * kw);
        out[i] = std::pow(diffuse + specular + ambient, 1 / 2.2);
    }
    return out;
}

// Compares every pixel of the face that shows a flat patch of the image; returns how many.
int ExpectShading(const std::vector<uint32_t>& AImage, const fmx::TBitmap& ATexture, const TFileMaterial& AMaterial,
    const TRgb& ALight)
{
    int compared = 0, wrong = 0;
    for (int py = 0; py < Size; ++py)
        for (int px = 0; px < Size; ++px) {
            const double x = (px + 0.5) / PixelsPerUnit - 1, y = 1 - (py + 0.5) / PixelsPerUnit;
            if (std::fabs(x) > 0.47 || std::fabs(y) > 0.47) continue;
            // The face toward the eye is the mesh's -y face turned by the node: its texture
            // coordinates run from (3, 0) at the upper right to (4, 1) at the lower left.
            TRgb texel;
            if (!FlatAround(ATexture, 0.5 - x, 0.5 - y, texel)) continue;
            const TRgb expected = Shade(AMaterial, texel, {x, y, 0.5}, {0, 0, 2}, ALight);
            const uint32_t c = AImage[size_t(py * Size + px)];
            const int got[3] = {int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF)};
            ++compared;
            for (int i = 0; i < 3; ++i) {
                const int want = int(std::lround(std::clamp(expected[i], 0.0, 1.0) * 255));
                if (std::abs(got[i] - want) > 3 && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << px << ", " << py << " channel " << i << ": " << got[i] << ", expected "
                                  << want << " (texel " << texel[0] * 255 << " " << texel[1] * 255 << " "
                                  << texel[2] * 255 << ")";
            }
        }
    EXPECT_EQ(wrong, 0) << "of " << compared << " pixels";
    return compared;
}

TEST_F(GLTFPBRShadingGL, TexturedBoxShowsItsImageAsTheMaterialSumGivesIt)
{
    READER_SKIP_WITHOUT_CORPUS();
    const auto dir = reader_test::CorpusDir() / "glTF2";
    const reader_test::fs::path forms[] = {dir / "BoxTextured-glTF" / "BoxTextured.gltf",
        dir / "BoxTextured-glTF-Embedded" / "BoxTextured.gltf", dir / "BoxTextured-glTF-Binary" / "BoxTextured.glb"};
    fmx::TBitmap texture;
    texture.LoadFromFile((dir / "BoxTextured-glTF" / "CesiumLogoFlat.png").string());
    ASSERT_FALSE(texture.IsEmpty());
    fmx::TLightDescription light;
    light.LightType = fmx::TLightType::Point;
    light.Color = 0xFFFFFFFF;
    light.Position = fmx::TPoint3D(0.3f, 0.2f, 3);
    TVantrelLoaderGLTF gltf;
    TVantrelLoaderGLB glb;
    for (const auto& f : forms) {
        SCOPED_TRACE(f.string());
        if (!reader_test::fs::exists(f)) GTEST_SKIP() << f << " missing";
        fmx::TFileStream stream(f.string(), fmx::fmOpenRead);
        auto options = TVantrelLoadOptions::Create(f.string(), nullptr, nullptr);
        TVantrelLoader& loader = f.extension() == ".glb" ? static_cast<TVantrelLoader&>(glb) : gltf;
        TModelDefPtr def = loader.LoadModelDefFromStream(&stream, options);
        auto model = std::make_unique<TVantrelModel>(nullptr);
        model->LoadFromBorrowedDefinition(def.get());
        ASSERT_FALSE(model->Meshes().empty());
        const std::vector<uint32_t> image = Draw(*model, &light);
        // The sky, the hill, the wave and the grey margin give thousands of flat pixels.
        EXPECT_GT(ExpectShading(image, texture, TFileMaterial{}, {0.3, 0.2, 3}), Size * Size / 8);
    }
}

// A one-quad document whose material has an emissive map (a one-colour PNG held in a buffer
// view) and the given material members besides.
std::string EmissiveQuad(uint32_t ATexel, const std::string& AMaterialMembers)
{
    fmx::TBitmap bitmap(2, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) bitmap.SetPixel(x, y, ATexel);
    fmx::TMemoryStream png;
    bitmap.SaveToStream(png);
    gltf_test::TDoc doc;
    int positions = 0, normals = 0, indices = 0;
    gltf_test::AddQuad(doc, positions, normals, indices);
    const std::vector<uint8_t> bytes(png.Bytes().begin(), png.Bytes().end());
    const int image = doc.Add(bytes, 5121, "SCALAR", int(bytes.size()));
    // The accessor's view is the image's view: views and accessors are made in pairs.
    doc.Rest = "\"images\":[{\"bufferView\":" + std::to_string(image) +
        ",\"mimeType\":\"image/png\"}],\"textures\":[{\"source\":0}],"
        "\"materials\":[{\"pbrMetallicRoughness\":{},\"emissiveTexture\":{\"index\":0}" +
        AMaterialMembers +
        "}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(positions) +
        ",\"NORMAL\":" + std::to_string(normals) + "},\"indices\":" + std::to_string(indices) +
        ",\"material\":0}]}],\"nodes\":[{\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}],\"scene\":0";
    return doc.Embedded();
}

// Without lights the drawn colour is the emissive term alone: the emissive colour (times its
// alpha, the emissive strength) times the map times the physically based share 0.3. The map
// multiplies the file's emissive factor, as glTF has it; the factor is black when the file
// writes none, and then the map gives no light.
TEST_F(GLTFPBRShadingGL, EmissiveFactorMultipliesTheEmissiveMap)
{
    const uint32_t texel = 0xFFC864F0; // (200, 100, 240)
    struct Case {
        const char* Name;
        std::string Members;
        TRgb Factor;
    };
    const Case cases[] = {
        {"factor", ",\"emissiveFactor\":[0.8,0.5,0.25]", {0.8, 0.5, 0.25}},
        {"factor and strength 5",
            ",\"emissiveFactor\":[0.8,0.5,0.25],"
            "\"extensions\":{\"KHR_materials_emissive_strength\":{\"emissiveStrength\":5}}",
            {0.4, 0.25, 0.125}},
        {"no factor", "", {0, 0, 0}},
        {"black factor", ",\"emissiveFactor\":[0,0,0]", {0, 0, 0}},
    };
    TVantrelLoaderGLTF gltf;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TModelDefPtr def = reader_test::Load(gltf, EmissiveQuad(texel, c.Members), "emissive.gltf");
        auto model = std::make_unique<TVantrelModel>(nullptr);
        model->LoadFromBorrowedDefinition(def.get());
        ASSERT_FALSE(model->Meshes().empty());
        const std::vector<uint32_t> image = Draw(*model, nullptr, {0.5f, 0.5f, 0});
        const int map[3] = {200, 100, 240};
        for (int p : {Size / 3, Size / 2, 2 * Size / 3}) {
            const uint32_t got = image[size_t(p * Size + p)];
            const int channels[3] = {int((got >> 16) & 0xFF), int((got >> 8) & 0xFF), int(got & 0xFF)};
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(channels[i], c.Factor[i] * map[i] * 0.3, 2) << "pixel " << p << " channel " << i;
        }
    }
}

// glTF's base colour factor is white when the file gives none, for both kinds of material; a
// three-number factor keeps the alpha 1.
TEST(GLTFBaseColour, WithoutAFactorTheBaseColourIsWhite)
{
    gltf_test::TDoc doc;
    doc.Rest = "\"materials\":[{\"name\":\"colour\"},{\"name\":\"pbr\",\"pbrMetallicRoughness\":{}},"
               "{\"name\":\"factor\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.2,0.4,0.6]}}],"
               "\"nodes\":[],\"scenes\":[{\"nodes\":[]}]";
    TVantrelLoaderGLTF gltf;
    TModelDefPtr model = reader_test::Load(gltf, doc.Embedded(), "/nonexistent/m.gltf");
    auto* g = dynamic_cast<TGLTFModel*>(model.get());
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->OrderedMaterials().size(), 3u);
    auto rgba = [](const TMaterialDef* M) {
        return std::array<float, 4>{M->Diffuse.R, M->Diffuse.G, M->Diffuse.B, M->Diffuse.A};
    };
    EXPECT_EQ(g->OrderedMaterials()[0]->Kind, TMaterialDefKind::mkColor);
    EXPECT_EQ(rgba(g->OrderedMaterials()[0]), (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(rgba(g->OrderedMaterials()[1]), (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(rgba(g->OrderedMaterials()[2]), (std::array<float, 4>{0.2f, 0.4f, 0.6f, 1}));
    // Metallic and roughness keep 1 without factors.
    EXPECT_EQ(g->OrderedMaterials()[1]->Metallic, 1.0f);
    EXPECT_EQ(g->OrderedMaterials()[1]->Roughness, 1.0f);
}

} // namespace gltf_pbr_shading
