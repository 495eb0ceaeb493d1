// Meshes drawn for real on the headless context (64x64 texture, positions are clip
// coordinates): a tree built from a model definition, instances counted in the image, wrap
// modes by their screen extents, a static definition from its GPU buffer, and a mesh whose
// definition is gone drawing nothing.

#include <gmock/gmock.h>

#include <functional>
#include <memory>

#include "framework/core/threads.h"
#include "framework/gl/native_context.h"
#include "framework/ui/forms.h"
#include "lib/context/buffers.h"
#include "lib/context/opengl_context.h"
#include "lib/context/opengl_textures.h"
#include "lib/defs/model_def.h"
#include "lib/formats/v3d/v3d_exporter.h"
#include "lib/formats/v3d/v3d_loader.h"
#include "lib/materials/default_material.h"
#include "lib/viewport/viewport.h"
#include "tests/context_gl/gl_context_fixture.h"
#include "tests/scene/mesh_fixtures.h"
#include "tests/scene/scene_fixtures.h"

namespace vantrel::scenetest {
namespace {

using gltesting::ExtentOf;
using gltesting::TExtent;
using gltesting::TImage;

constexpr uint32_t Black = 0xFF000000;
constexpr uint32_t Red = 0xFFFF0000;
constexpr uint32_t Green = 0xFF00FF00;

// Connected areas of one colour (4-neighbourhood).
int CountBlobs(const TImage& AImage, uint32_t AColor)
{
    std::vector<uint8_t> seen(AImage.Pixels.size(), 0);
    int blobs = 0;
    for (int start = 0; start < static_cast<int>(AImage.Pixels.size()); ++start) {
        if (seen[static_cast<size_t>(start)] || AImage.Pixels[static_cast<size_t>(start)] != AColor) continue;
        ++blobs;
        std::vector<int> stack{start};
        seen[static_cast<size_t>(start)] = 1;
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            const int x = p % AImage.Width, y = p / AImage.Width;
            const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : next) {
                if (n[0] < 0 || n[1] < 0 || n[0] >= AImage.Width || n[1] >= AImage.Height) continue;
                const int q = n[1] * AImage.Width + n[0];
                if (seen[static_cast<size_t>(q)] || AImage.Pixels[static_cast<size_t>(q)] != AColor) continue;
                seen[static_cast<size_t>(q)] = 1;
                stack.push_back(q);
            }
        }
    }
    return blobs;
}

class MeshGL : public gltesting::TextureTargetGLTest<TVantrelContextOpenGLES>
{
protected:
    void SetUp() override
    {
        gltesting::TextureTargetGLTest<TVantrelContextOpenGLES>::SetUp();
        RegisterSceneForTests();
    }

    TImage Draw(const std::function<void()>& ADraw)
    {
        EXPECT_TRUE(context->BeginScene());
        context->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, Black, 1.0f, 0);
        ADraw();
        context->EndScene();
        TImage image;
        image.Width = image.Height = 64;
        image.Pixels.assign(64 * 64, 0xDEADBEEF);
        context->CopyToBits(image.Pixels.data(), 64 * 4, fmx::TRectF(0, 0, 64, 64));
        return image;
    }

    // Renders the mesh and its sub-meshes, parents first, as the render list does.
    void RenderTree(TVantrelMesh& AMesh)
    {
        AMesh.Render(*context);
        for (TVantrelMesh* sub : AMesh.Meshes()) RenderTree(*sub);
    }

    TestMaterialFactory factory;
};

TEST_F(MeshGL, TreeFromModelDefinitionDrawsEachMeshInItsMaterial)
{
    TModelDef model(nullptr, nullptr);
    TMaterialDef* red = AddMaterial(model, "red", Red);
    TMaterialDef* green = AddMaterial(model, "green", Green);
    // The root covers the left half; its child (moved right by its transform) the right half.
    TMeshDef* root = AddQuadDef(model, "root", -1, 0);
    root->SetMaterialReference(red);
    TMeshDef* child = AddQuadDef(*root, "child", -1, 0);
    child->SetTransform(TMatrix3D::CreateTranslation(TPoint3D(1, 0, 0)));
    child->SetMaterialReference(green);

    TVantrelMesh mesh;
    mesh.LoadFromDefinition(root);
    ASSERT_EQ(mesh.Meshes().size(), 1u);
    const TImage image = Draw([&] { RenderTree(mesh); });
    // Clip y up is image row 63 down: the quads fill the lower half (rows 32..63).
    const TExtent r = ExtentOf(image, Red), g = ExtentOf(image, Green);
    EXPECT_EQ(r.X0, 0);
    EXPECT_EQ(r.X1, 31);
    EXPECT_EQ(r.Y0, 32);
    EXPECT_EQ(r.Y1, 63);
    EXPECT_EQ(r.Count, 32 * 32);
    EXPECT_EQ(g.X0, 32);
    EXPECT_EQ(g.X1, 63);
    EXPECT_EQ(g.Count, 32 * 32);
}

TEST_F(MeshGL, TreeFromModelDefinitionRendersThroughTheViewport)
{
    TModelDef model(nullptr, nullptr);
    TMeshDef* root = AddQuadDef(model, "root", -1, 0);
    root->SetMaterialReference(AddMaterial(model, "red", Red));
    TMeshDef* child = AddQuadDef(*root, "child", 0, 1);
    child->SetMaterialReference(AddMaterial(model, "green", Green));

    gltest::TScopedEnv headless{fmx::gl::HeadlessEnvVar, "1"};
    fmx::TForm form(nullptr);
    form.SetClientSize(64, 64);
    form.Show();
    auto* viewport = new ::vantrel::TVantrelViewport(&form);
    viewport->SetUseFixedFrameRate(false);
    viewport->SetRendererType(TRendererType::LegacyRenderer);
    auto* mesh = new TVantrelMesh(viewport);
    mesh->LoadFromDefinition(root);
    mesh->SetParent(viewport);
    // The viewport draws the sub-mesh from its flattened list, not through its parent.
    form.PaintRects();
    ASSERT_NE(viewport->Bitmap(), nullptr);
    TImage image;
    image.Width = image.Height = 64;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) image.Pixels.push_back(viewport->Bitmap()->GetPixel(x, y));
    const TExtent r = ExtentOf(image, Red), g = ExtentOf(image, Green);
    EXPECT_EQ(r.Count, 32 * 32);
    EXPECT_EQ(r.X0, 0);
    EXPECT_EQ(r.Y0, 32);
    EXPECT_EQ(g.Count, 32 * 32);
    EXPECT_EQ(g.X0, 32);
    EXPECT_EQ(g.Y1, 31);
}

TEST_F(MeshGL, TreeFromAV3DFileDrawsAsTheDefinitionItCameFrom)
{
    TModelDef model(nullptr, nullptr);
    TMeshDef* root = AddQuadDef(model, "root", -1, 0);
    root->SetMaterialReference(AddMaterial(model, "red", Red));
    TMeshDef* child = AddQuadDef(*root, "child", 0, 1);
    child->SetMaterialReference(AddMaterial(model, "green", Green));
    fmx::TMemoryStream data;
    TVantrelV3DExporter::SaveModelDefToStream(&model, data, TVantrelV3DFormat::BSONFormat, TVantrelV3DOptions());
    data.Seek(0, fmx::TSeekOrigin::soBeginning);
    TVantrelLoaderV3D loader;
    TModelDefPtr read =
        loader.LoadModelDefFromStream(&data, TVantrelLoadOptions::Create("/m/model.v3d", nullptr, nullptr));
    ASSERT_TRUE(read);
    auto* readRoot = dynamic_cast<TMeshDef*>(read->FindChildById("root", true));
    ASSERT_NE(readRoot, nullptr);

    TVantrelMesh mesh;
    mesh.LoadFromDefinition(readRoot);
    const TImage image = Draw([&] { RenderTree(mesh); });
    const TExtent r = ExtentOf(image, Red), g = ExtentOf(image, Green);
    EXPECT_EQ(r.Count, 32 * 32);
    EXPECT_EQ(r.X1, 31);
    EXPECT_EQ(r.Y0, 32);
    EXPECT_EQ(g.Count, 32 * 32);
    EXPECT_EQ(g.X0, 32);
    EXPECT_EQ(g.Y1, 31);
}

TEST_F(MeshGL, InstancedMeshShowsOneCopyPerInstanceAndItsOwn)
{
    TModelDef model(nullptr, nullptr);
    TMeshDef* def = AddQuadDef(model, "small", -1, -0.75f); // 8x8 pixels at the lower left
    def->SetMaterialReference(AddMaterial(model, "green", Green));
    TVantrelMesh mesh;
    mesh.LoadFromDefinition(def);
    // Instance matrices place the copies in clip space; entry 0 is the mesh itself.
    for (int i = 1; i <= 3; ++i)
        mesh.AddInstanceItem("copy" + std::to_string(i), TMatrix3D::CreateTranslation(TPoint3D(0.5f * i, 0.5f * i, 0)));
    TVantrelContext::ResetDrawCallDiagnostics();
    const TImage image = Draw([&] { mesh.Render(*context); });
    EXPECT_EQ(CountBlobs(image, Green), 4);
    EXPECT_EQ(ExtentOf(image, Green).Count, 4 * 64);
    EXPECT_EQ(TVantrelContext::DrawCallDiagnostics().DrawCalls, 1);
    // The count does not stick to the context for whatever draws next.
    EXPECT_EQ(context->GetInstanceCount(), 0);

    // Instances of the parent reach its sub-meshes: each is drawn once per instance too.
    TMeshDef* parent = AddQuadDef(model, "parent", 0, 0);
    TMeshDef* sub = AddQuadDef(*parent, "sub", -1, -0.75f);
    sub->SetMaterialReference(model.GetMaterial("green"));
    TVantrelMesh tree;
    tree.LoadFromDefinition(parent);
    tree.AddInstanceItem("one", TMatrix3D::CreateTranslation(TPoint3D(1, 1, 0)));
    const TImage treeImage = Draw([&] { RenderTree(tree); });
    EXPECT_EQ(CountBlobs(treeImage, Green), 2);
}

TEST_F(MeshGL, WrapModesGiveTheirScreenExtents)
{
    // Mesh data from (0,0) to (1,4): Stretch fills the control's box (size 1: half the image
    // about the centre), Fit keeps the 1:4 proportion, Original scales by the size only.
    struct Case {
        TMeshWrapMode Mode;
        int Width, Height;
    };
    for (const Case& c : {Case{TMeshWrapMode::Stretch, 32, 32}, Case{TMeshWrapMode::Fit, 8, 32}}) {
        auto def = MakeQuadDef("tall", 0, 1);
        // Stretch the quad to (0,0)-(1,4) in the definition's vertices.
        std::array<TVertexData, 4> v;
        const float xs[4] = {0, 1, 1, 0}, ys[4] = {0, 0, 4, 4};
        for (int i = 0; i < 4; ++i) v[static_cast<size_t>(i)].Position = TPoint3D(xs[i], ys[i], 0);
        def->AddVertices(std::span<const TVertexData>(v), 0, 4);
        TVantrelMesh mesh;
        mesh.LoadFromDefinition(def.release());
        mesh.ApplyMaterialSource(new TFlatMaterialSource(&mesh, Red));
        mesh.SetWrapMode(c.Mode);
        const TImage image = Draw([&] { mesh.Render(*context); });
        const TExtent e = ExtentOf(image, Red);
        EXPECT_EQ(e.X1 - e.X0 + 1, c.Width) << static_cast<int>(c.Mode);
        EXPECT_EQ(e.Y1 - e.Y0 + 1, c.Height) << static_cast<int>(c.Mode);
        EXPECT_EQ(e.X0 + e.X1, 63) << "centred"; // about the image's centre
        EXPECT_EQ(e.Y0 + e.Y1, 63) << "centred";
    }
}

TEST_F(MeshGL, StaticDefinitionDrawsFromItsGPUBuffer)
{
    TModelDef model(nullptr, nullptr);
    TMeshDef* def = AddQuadDef(model, "static", -1, 0);
    def->SetMaterialReference(AddMaterial(model, "red", Red));
    TVantrelMesh mesh;
    mesh.LoadFromDefinition(def);
    mesh.SetIsStatic(true);
    while (fmx::CheckSynchronize(0)) { } // the buffer is made on the main thread
    ASSERT_TRUE(mesh.GetIsStatic());
    ASSERT_NE(def->BufferObject(), nullptr);
    EXPECT_EQ(mesh.GetMeshData().GetVertexBuffer().GetLength(), 0);
    EXPECT_EQ(mesh.GetMeshData().GetIndexBuffer().GetLength(), 0);
    const TImage image = Draw([&] { mesh.Render(*context); });
    EXPECT_EQ(ExtentOf(image, Red).Count, 32 * 32);
    EXPECT_EQ(context->GetCurrentCache(), nullptr);

    // Back to dynamic: the mesh data gets the geometry again and draws it.
    mesh.SetIsStatic(false);
    EXPECT_EQ(mesh.GetMeshData().GetIndexBuffer().GetLength(), 6);
    const TImage again = Draw([&] { mesh.Render(*context); });
    EXPECT_EQ(ExtentOf(again, Red).Count, 32 * 32);
}

TEST_F(MeshGL, MeshWithoutDefinitionDrawsNothing)
{
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    TMeshDef* def = AddQuadDef(*model, "gone", -1, 1);
    def->SetMaterialReference(AddMaterial(*model, "red", Red));
    TVantrelMesh mesh;
    mesh.LoadFromDefinition(def);
    EXPECT_EQ(ExtentOf(Draw([&] { mesh.Render(*context); }), Red).Count, 64 * 64);
    // The model frees its definitions while the mesh still shows them.
    model.reset();
    EXPECT_EQ(mesh.Def(), nullptr);
    EXPECT_EQ(ExtentOf(Draw([&] { mesh.Render(*context); }), Red).Count, 0);

    TVantrelMesh bare;
    SetQuadData(bare.GetMeshData(), TPoint3D(-1, -1, 0), TPoint3D(1, 1, 0));
    bare.ApplyMaterialSource(new TFlatMaterialSource(&bare, Red));
    EXPECT_EQ(ExtentOf(Draw([&] { bare.Render(*context); }), Red).Count, 0);
}

TEST_F(MeshGL, DefaultMaterialDrawsTheMeshWhereItsInstancesPlaceIt)
{
    TModelDef model(nullptr, nullptr);
    TMeshDef* def = AddQuadDef(model, "lit", -1, 0);
    TVantrelMesh mesh;
    mesh.LoadFromDefinition(def);
    mesh.AddInstanceItem("right", TMatrix3D::CreateTranslation(TPoint3D(1, 0, 0)));
    auto* source = new TVantrelDefaultMaterialSource(&mesh);
    // Without lights the default shading is ambient times diffuse.
    source->SetDiffuse(Red);
    source->SetAmbient(Red);
    mesh.ApplyMaterialSource(source);
    const TImage image = Draw([&] {
        context->SetCameraMatrix(TMatrix3D::Identity());
        context->SetProjectionMatrix(TMatrix3D::Identity());
        mesh.Render(*context);
    });
    // The mesh itself at the lower left and its instance at the lower right.
    const TExtent e = ExtentOf(image, Red);
    EXPECT_EQ(CountBlobs(image, Red), 1) << "the two quads touch";
    EXPECT_EQ(e.X0, 0);
    EXPECT_EQ(e.X1, 63);
    EXPECT_EQ(e.Y0, 32);
    EXPECT_EQ(e.Count, 64 * 32);
}

} // namespace
} // namespace vantrel::scenetest
