// The model component: built from a V3D file into a package and drawn, a second load sharing
// the package's definition without the file, a saved and reloaded package drawing the same;
// its stored properties, its interpolators and searches, and definitions without a package.

#include <filesystem>

#include "framework/core/log.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/loader.h"
#include "lib/defs/lights_cameras_def.h"
#include "lib/scene/camera.h"
#include "lib/scene/light.h"
#include "lib/formats/v3d/v3d_exporter.h"
#include "lib/viewport/engine_startup.h"
#include "tests/scene_anim/anim_gl_fixture.h"
#include "tests/support/test_support.h"

namespace vantrel::animtest {
namespace {

namespace fs = std::filesystem;

class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override { InitializeEngine(); }
    void TearDown() override { FinalizeEngine(); }
};
::testing::Environment* const Engine = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// The strip with a red material, a light and a camera, written as a V3D file.
struct TStripFile : TStrip {
    explicit TStripFile(const std::string& APath)
    {
        Mesh->SetMaterialReference(scenetest::AddMaterial(*Model, "red", 0xFFFF0000));
        TLightDef* light = Model->AddLight(std::make_unique<TLightDef>(Model.get()));
        light->SetId("sun");
        TCameraDef* camera = Model->AddCamera(std::make_unique<TCameraDef>(Model.get()));
        camera->SetId("eye");
        TVantrelV3DExporter::SaveModelDefToFile(Model.get(), APath, TVantrelV3DFormat::BSONFormat, TVantrelV3DOptions());
    }
};

int CountOf(const fmx::TFmxObject* AObject, fmx::TClass AClass)
{
    int n = 0;
    for (fmx::TFmxObject* c : AObject->Children()) n += c->InheritsFrom(AClass) + CountOf(c, AClass);
    return n;
}

class ModelGL : public ModelDrawGL {
protected:
    test_support::TempDir dir{"assets_model"};
};

TEST_F(ModelGL, V3DFileThroughAPackageDrawsSharesAndSurvivesTheArchive)
{
    const std::string file = dir / "strip.v3d";
    gltesting::TImage reference;
    {
        TStripFile strip(file);
        auto direct = std::make_unique<TVantrelModel>(nullptr);
        direct->LoadFromBorrowedDefinition(strip.Model.get());
        reference = Draw(*direct);
    }
    ASSERT_GT(std::count(reference.Pixels.begin(), reference.Pixels.end(), 0xFFFF0000u), 50);

    TVantrelAssetsManager manager;
    TVantrelAssetsPackage* package = manager.AddEmptyPackage("P");
    std::unique_ptr<TVantrelModel> first(TVantrelModel::LoadNewModelFromFile(nullptr, package, file, 0));
    ASSERT_NE(first, nullptr);
    TModelDef* def = first->ModelDef();
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->Package(), package);
    EXPECT_EQ(first->Package(), package);
    EXPECT_EQ(CountOf(first.get(), TVantrelLight::ClassInfo()), 1);
    EXPECT_EQ(CountOf(first.get(), TVantrelCamera::ClassInfo()), 1);
    EXPECT_NE(first->GetFirstArmature(), nullptr);
    ASSERT_NE(first->AnimationManager()->GetAnimation("bend"), nullptr);
    EXPECT_EQ(Draw(*first).Pixels, reference.Pixels);

    // The second load takes the package's definition: the file is not needed any more.
    fs::remove(file);
    std::unique_ptr<TVantrelModel> second(TVantrelModel::LoadNewModelFromFile(nullptr, package, file, 0));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->ModelDef(), def);
    EXPECT_EQ(second->Name(), first->Name() + "_Copy1");
    first.reset(); // the package's asset owns the definition: nothing is freed
    EXPECT_EQ(second->ModelDef(), def);
    EXPECT_EQ(Draw(*second).Pixels, reference.Pixels);
    second.reset();

    // Saved and read back, the package's copy of the definition draws the same.
    const std::string zip = dir / "p.zip";
    package->SaveToFile(zip);
    TVantrelAssetsManager other;
    TVantrelAssetsPackage* reloaded = other.LoadPackageFromFile(zip);
    ASSERT_NE(reloaded, nullptr);
    std::unique_ptr<TVantrelModel> third(TVantrelModel::LoadNewModelFromFile(nullptr, reloaded, file, 0));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(Draw(*third).Pixels, reference.Pixels);
    // Bent, it differs; its animation came through the archive too.
    third->AnimationManager()->PlayAnimation("bend");
    clock.Advance(0.5);
    EXPECT_NE(Draw(*third).Pixels, reference.Pixels);
}

using ModelComponent = AnimTest;

TEST_F(ModelComponent, SourceKeepsAnEmbeddedCopyThatServesWithoutTheFile)
{
    test_support::TempDir dir("assets_model_source");
    const std::string file = dir / "strip.v3d";
    { TStripFile strip(file); }
    TVantrelModel model;
    model.SetSource(file);
    ASSERT_NE(model.ModelDef(), nullptr);
    ASSERT_NE(model.GetBinaryData(), nullptr);
    EXPECT_GT(model.GetBinaryData()->Size(), 0);
    fs::remove(file);
    model.SetSource(file); // the same name again: read from the embedded data
    ASSERT_NE(model.ModelDef(), nullptr);
    EXPECT_NE(model.GetFirstArmature(), nullptr);
    EXPECT_NE(model.AnimationManager()->GetAnimation("bend"), nullptr);

    // Another name drops the copy; its file is missing, so the model stays empty (logged).
    fmx::TLogCapture log;
    model.SetSource(dir / "other.v3d");
    EXPECT_EQ(model.ModelDef(), nullptr);
    EXPECT_EQ(model.GetBinaryData(), nullptr);
    EXPECT_TRUE(log.Contains("Failed to load model data: "));
}

TEST_F(ModelComponent, StoredPropertiesRoundTrip)
{
    TStrip strip;
    auto model = std::make_unique<TVantrelModel>(nullptr);
    model->LoadFromBorrowedDefinition(strip.Model.get());
    EXPECT_EQ(model->WireframeKind(), TVantrelWireframeKind::None); // applying the definition dropped it
    model->SetWireframe(true);
    model->SetShowJoints(true);
    model->SetJointsColor(0xFF0000FF);
    model->AnimationManager()->PlayAnimation("bend");
    TTransformDef stored(nullptr);
    model->StoreToDefinition(&stored);
    stored.Properties()->AddOrSetValue("WireframeMaterial", fmx::TValue(std::string("Color")));
    stored.Properties()->AddOrSetValue("WireframeColor", fmx::TValue::From(fmx::TAlphaColorF::Create(0xFF00FF00)));
    stored.Properties()->AddOrSetValue("PackageName", fmx::TValue(std::string("P")));
    stored.Properties()->AddOrSetValue("Source", fmx::TValue(std::string("strip.v3d")));

    TStrip again;
    auto copy = std::make_unique<TVantrelModel>(nullptr);
    copy->LoadFromBorrowedDefinition(again.Model.get());
    copy->ApplyDefinitionProperties(&stored);
    EXPECT_TRUE(copy->Wireframe());
    EXPECT_EQ(copy->WireframeKind(), TVantrelWireframeKind::Color);
    EXPECT_EQ(copy->WireframeColor().ToAlphaColor(), 0xFF00FF00u);
    EXPECT_TRUE(copy->ShowJoints());
    EXPECT_EQ(copy->JointsColor(), 0xFF0000FFu);
    EXPECT_EQ(copy->PackageName(), "P"); // stored only: no reload, no clear
    EXPECT_EQ(copy->Source(), "strip.v3d");
    EXPECT_NE(copy->GetFirstArmature(), nullptr);
    EXPECT_EQ(copy->AnimationManager()->CurrentAnimationName(), "bend");

    // The assets manager named in the properties is taken from the owner as it stands: the
    // model is not reloaded or cleared while it builds.
    fmx::TComponent owner;
    auto* assets = new TVantrelAssetsManager(&owner);
    assets->SetName("Assets");
    auto* owned = new TVantrelModel(&owner);
    owned->LoadFromBorrowedDefinition(again.Model.get());
    stored.Properties()->AddOrSetValue("AssetsManager", fmx::TValue(std::string("Assets")));
    owned->ApplyDefinitionProperties(&stored);
    EXPECT_EQ(owned->AssetsManager(), assets);
    EXPECT_NE(owned->GetFirstArmature(), nullptr);
    EXPECT_NE(owned->ModelDef(), nullptr);
    delete assets; // the model lets go of it
    EXPECT_EQ(owned->AssetsManager(), nullptr);

    // Without "Wireframe" the material is ignored.
    stored.Properties()->AddOrSetValue("Wireframe", fmx::TValue(false));
    copy->ApplyDefinitionProperties(&stored);
    EXPECT_EQ(copy->WireframeKind(), TVantrelWireframeKind::None);
}

TEST_F(ModelComponent, InterpolatorsSearchesAndSegments)
{
    TStrip strip;
    auto model = std::make_unique<TVantrelModel>(nullptr);
    model->LoadFromBorrowedDefinition(strip.Model.get());
    auto* ani = new TPoint3DKeyAnimation(model.get());
    model->AddInterpolator("strip", ani); // found before the control of the same name
    EXPECT_EQ(model->FindControlByDeepSearch("strip"), ani);
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { model->AddInterpolator("strip", ani); }),
              "interpolator strip already exists in strip_model");
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { model->FindControlsByDeepSearch("strip", nullptr); }),
              "result list not assigned");
    delete ani;
    EXPECT_EQ(model->FindInterpolator("strip"), nullptr);
    // No "<id>_Seg" control: nothing moves.
    const int before = model->ChildrenCount();
    model->ResolvingSegment("none", model->GetFirstArmature());
    EXPECT_EQ(model->ChildrenCount(), before);
    // The reader of an unknown extension has no animations to add.
    EXPECT_EQ(test_support::MessageOf<EVantrelLoaderException>([&] { model->AddAnimationFromFile("walk.zzz", 0); }),
              "model format not supported: walk.zzz");
    TVantrelModel empty;
    EXPECT_EQ(empty.AddAnimationFromFile("walk.v3d", 0), nullptr); // nothing loaded
}

TEST_F(ModelComponent, APackageLessDefinitionIsFreedOnceByItsFirstModel)
{
    TStrip strip;
    TModelDef* def = strip.Model.release();
    auto* first = TVantrelModel::LoadNewModelFromDef(nullptr, def, 0);
    auto* second = TVantrelModel::LoadNewModelFromDef(nullptr, def, 0);
    EXPECT_EQ(second->ModelDef(), def);
    delete first; // frees the definition; the second lets go of it
    EXPECT_EQ(second->ModelDef(), nullptr);
    delete second;
}

TEST_F(ModelComponent, ClearKeepsTheComponentAndItsManager)
{
    TStrip strip;
    auto model = std::make_unique<TVantrelModel>(nullptr);
    model->LoadFromBorrowedDefinition(strip.Model.get());
    TVantrelAnimationManager* manager = model->AnimationManager();
    model->Clear();
    EXPECT_EQ(model->Def(), nullptr);
    EXPECT_EQ(model->ChildrenCount(), 0);
    EXPECT_EQ(model->GetFirstArmature(), nullptr);
    EXPECT_EQ(model->AnimationManager(), manager);
    EXPECT_TRUE(manager->Animations().IsEmpty());
    EXPECT_EQ(model->WireframeKind(), TVantrelWireframeKind::Color);
    // And it builds again.
    model->LoadFromBorrowedDefinition(strip.Model.get());
    EXPECT_NE(model->GetFirstArmature(), nullptr);
}

} // namespace
} // namespace vantrel::animtest
