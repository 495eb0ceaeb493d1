// The model component: built from a V3D file into a package and drawn, a second load sharing
// the package's definition without the file, a saved and reloaded package drawing the same;
// its stored properties, its interpolators and searches, and definitions without a package.

#include <filesystem>
#include <map>

#include "framework/core/filer.h"
#include "framework/core/log.h"
#include "framework/graphics/bitmap.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/loader.h"
#include "lib/defs/lights_cameras_def.h"
#include "lib/scene/camera.h"
#include "lib/scene/light.h"
#include "lib/formats/v3d/v3d_exporter.h"
#include "lib/materials/default_material.h"
#include "lib/viewport/engine_startup.h"
#include "tests/scene_anim/anim_gl_fixture.h"
#include "tests/framework_gl/gl_harness.h"
#include "tests/support/def_free_watch.h"
#include "tests/support/test_support.h"

namespace vantrel::animtest {
namespace {

namespace fs = std::filesystem;

class EngineEnvironment : public ::testing::Environment
{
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
        TVantrelV3DExporter::SaveModelDefToFile(
            Model.get(), APath, TVantrelV3DFormat::BSONFormat, TVantrelV3DOptions());
    }
};

int CountOf(const fmx::TFmxObject* AObject, fmx::TClass AClass)
{
    int n = 0;
    for (fmx::TFmxObject* c : AObject->Children()) n += c->InheritsFrom(AClass) + CountOf(c, AClass);
    return n;
}

class ModelGL : public ModelDrawGL
{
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
    {
        TStripFile strip(file);
    }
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

    // Another name drops the copy; its file is missing, so the model stays empty (logged). With
    // a display the report would be a modal box that nobody here closes: it goes to the log.
    gltest::TScopedEnv headless(fmx::gl::HeadlessEnvVar, "1");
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
    EXPECT_EQ(model->WireframeMaterial(), nullptr); // applying the definition dropped it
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
    auto* color = dynamic_cast<fmx::TColorMaterialSource*>(copy->WireframeMaterial());
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->GetColor(), 0xFF00FF00u);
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

    // Stored again, the colour material comes back as it was; a default material keeps its
    // diffuse colour.
    TTransformDef restored(nullptr);
    copy->StoreToDefinition(&restored);
    EXPECT_EQ(restored.Properties()->Find("WireframeMaterial")->AsString(), "Color");
    EXPECT_EQ(restored.Properties()->Find("WireframeColor")->AsType<fmx::TAlphaColorF>().ToAlphaColor(), 0xFF00FF00u);
    stored.Properties()->AddOrSetValue("WireframeMaterial", fmx::TValue(std::string("Default")));
    copy->ApplyDefinitionProperties(&stored);
    auto* diffuse = dynamic_cast<TVantrelDefaultMaterialSource*>(copy->WireframeMaterial());
    ASSERT_NE(diffuse, nullptr);
    EXPECT_EQ(diffuse->GetDiffuse(), 0xFF00FF00u);
    copy->StoreToDefinition(&restored);
    EXPECT_EQ(restored.Properties()->Find("WireframeMaterial")->AsString(), "Default");
    EXPECT_EQ(restored.Properties()->Find("WireframeColor")->AsType<fmx::TAlphaColorF>().ToAlphaColor(), 0xFF00FF00u);

    // Without "Wireframe" the material is ignored.
    stored.Properties()->AddOrSetValue("Wireframe", fmx::TValue(false));
    copy->ApplyDefinitionProperties(&stored);
    EXPECT_EQ(copy->WireframeMaterial(), nullptr);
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

// A definition that nothing keeps belongs to the models built from it: it lives while one of
// them holds it, whichever goes first, and a duplicate holds it too. A standalone one is its
// marker's.
TEST_F(ModelComponent, APackageLessDefinitionGoesWithTheLastModelThatHoldsIt)
{
    for (const bool firstGoesFirst : {true, false}) {
        SCOPED_TRACE(firstGoesFirst);
        // A quad and a light.
        auto* def = new TModelDef(nullptr, nullptr);
        scenetest::AddQuadDef(*def, "quad", -0.5f, 0.5f);
        def->AddLight(std::make_unique<TLightDef>(def))->SetId("sun");
        test_support::FreeWatch watch(def);
        std::unique_ptr<TVantrelModel> first(TVantrelModel::LoadNewModelFromDef(nullptr, def, 0));
        std::unique_ptr<TVantrelModel> second(TVantrelModel::LoadNewModelFromDef(nullptr, def, 0));
        EXPECT_EQ(second->ModelDef(), def);
        std::unique_ptr<fmx::TComponent> copy(first->Duplicate(nullptr, false));
        auto* clone = dynamic_cast<TVantrelModel*>(copy.get());
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(clone->ModelDef(), def);
        (firstGoesFirst ? first : second).reset();
        (firstGoesFirst ? second : first).reset();
        EXPECT_FALSE(watch.Freed);
        EXPECT_EQ(clone->ModelDef(), def);
        EXPECT_EQ(CountOf(clone, TVantrelLight::ClassInfo()), 1);
        copy.reset();
        EXPECT_TRUE(watch.Freed);
    }

    TStrip strip;
    strip.Model->SetIsStandalone(true);
    test_support::FreeWatch watch(strip.Model.get());
    delete TVantrelModel::LoadNewModelFromDef(nullptr, strip.Model.get(), 0);
    EXPECT_FALSE(watch.Freed);
}

// A second definition loaded into a model without Clear replaces the first one's content; the
// first definition, held by nothing else, goes.
TEST_F(ModelComponent, LoadingAnotherDefinitionReplacesTheContentAndFreesTheFirst)
{
    TStrip a;
    TStrip b;
    TModelDef* first = a.Model.release();
    TModelDef* second = b.Model.release();
    test_support::FreeWatch watchFirst(first);
    test_support::FreeWatch watchSecond(second);
    auto model = std::make_unique<TVantrelModel>(nullptr);
    model->LoadFromDefinition(first);
    const int children = model->ChildrenCount();
    ASSERT_GT(children, 0);
    model->LoadFromDefinition(second);
    EXPECT_TRUE(watchFirst.Freed);
    EXPECT_EQ(model->ModelDef(), second);
    EXPECT_EQ(model->ChildrenCount(), children);
    ASSERT_NE(model->AnimationManager()->GetAnimation("bend"), nullptr);
    EXPECT_FALSE(watchSecond.Freed);
    model.reset();
    EXPECT_TRUE(watchSecond.Freed);
}

// A package's model asset keeps its definition: the package's release frees it under the
// models built from it, which, with their lights and cameras, let go of it and are freed
// afterwards without touching it; the asset replacing its definition does the same.
TEST_F(ModelComponent, APackagesDefinitionGoesWithThePackageOrTheAssetsNextOne)
{
    test_support::TempDir dir{"assets_model_release"};
    const std::string file = dir / "strip.v3d";
    TStripFile strip(file);
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        TVantrelAssetsManager manager;
        TVantrelAssetsPackage* package = manager.AddEmptyPackage("P");
        std::unique_ptr<TVantrelModel> model(TVantrelModel::LoadNewModelFromFile(nullptr, package, file, 0));
        ASSERT_NE(model, nullptr);
        TModelDef* def = model->ModelDef();
        ASSERT_NE(def, nullptr);
        auto* asset = dynamic_cast<TVantrelModelAsset*>(def->Asset());
        ASSERT_NE(asset, nullptr);
        TVantrelLight* light = nullptr;
        TVantrelCamera* camera = nullptr;
        for (fmx::TFmxObject* c : model->Children()) {
            if (!light) light = dynamic_cast<TVantrelLight*>(c);
            if (!camera) camera = dynamic_cast<TVantrelCamera*>(c);
        }
        ASSERT_NE(light, nullptr);
        ASSERT_NE(camera, nullptr);
        ASSERT_NE(light->Def(), nullptr);
        ASSERT_NE(camera->Def(), nullptr);
        test_support::FreeWatch watch(def);
        // Destroying a model leaves the asset's definition alone.
        delete TVantrelModel::LoadNewModelFromFile(nullptr, package, file, 0);
        EXPECT_FALSE(watch.Freed);
        if (replace) {
            TStrip next;
            TModelDef* nextDef = next.Model.get();
            asset->SetModel(TModelDefPtr(next.Model.release()));
            std::unique_ptr<TVantrelModel> again(TVantrelModel::LoadNewModelFromFile(nullptr, package, file, 0));
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(again->ModelDef(), nextDef);
        } else {
            manager.RemovePackage("P");
        }
        EXPECT_TRUE(watch.Freed);
        EXPECT_EQ(model->Def(), nullptr);
        EXPECT_EQ(light->Def(), nullptr);
        EXPECT_EQ(camera->Def(), nullptr);
        model.reset();
    }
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
    auto* yellow = dynamic_cast<fmx::TColorMaterialSource*>(model->WireframeMaterial());
    ASSERT_NE(yellow, nullptr);
    EXPECT_EQ(yellow->GetColor(), 0xFFFFFF00u);
    // And it builds again.
    model->LoadFromBorrowedDefinition(strip.Model.get());
    EXPECT_NE(model->GetFirstArmature(), nullptr);
}

TEST_F(ModelGL, TheColorWireframeDrawsTheEdgesInItsColour)
{
    TStrip strip;
    strip.Mesh->SetMaterialReference(scenetest::AddMaterial(*strip.Model, "red", 0xFFFF0000));
    auto model = std::make_unique<TVantrelModel>(nullptr);
    model->LoadFromBorrowedDefinition(strip.Model.get());
    TTransformDef stored(nullptr);
    stored.Properties()->AddOrSetValue("Wireframe", fmx::TValue(true));
    stored.Properties()->AddOrSetValue("WireframeMaterial", fmx::TValue(std::string("Color")));
    stored.Properties()->AddOrSetValue("WireframeColor", fmx::TValue::From(fmx::TAlphaColorF::Create(0xFF00FF00)));

    // The flat test material ignores camera and projection: so does the colour material here.
    auto draw = [&] {
        BeginClipScene();
        for (TVantrelMesh* mesh : model->Meshes()) mesh->Render(*context);
        return EndAndRead();
    };
    const gltesting::TImage plain = draw();
    EXPECT_EQ(Count(plain, 0, 63, 0, 63, 0xFF00FF00u), 0);
    EXPECT_GT(Count(plain, 0, 63, 0, 63, 0xFFFF0000u), 50);

    model->ApplyDefinitionProperties(&stored);
    const gltesting::TImage wire = draw();
    // The strip spans rows 29 .. 35: its long top and bottom edges and the column edges at
    // x = -0.4 (column 19) are green, the faces between them stay red, nothing lies outside.
    EXPECT_GT(Count(wire, 8, 56, 28, 29, 0xFF00FF00u), 30) << "top edge";
    EXPECT_GT(Count(wire, 8, 56, 34, 35, 0xFF00FF00u), 30) << "bottom edge";
    EXPECT_GT(Count(wire, 18, 19, 30, 34, 0xFF00FF00u), 3) << "a column edge";
    EXPECT_GT(Count(wire, 0, 63, 0, 63, 0xFFFF0000u), 30);
    EXPECT_EQ(Count(wire, 0, 63, 0, 25, 0xFF00FF00u) + Count(wire, 0, 63, 38, 63, 0xFF00FF00u), 0);

    // Another colour draws in that colour.
    static_cast<fmx::TColorMaterialSource*>(model->WireframeMaterial())->SetColor(0xFF0000FF);
    const gltesting::TImage blue = draw();
    EXPECT_EQ(Count(blue, 0, 63, 0, 63, 0xFF00FF00u), 0);
    EXPECT_GT(Count(blue, 8, 56, 28, 29, 0xFF0000FFu), 30);
}

// Global components by name, as the user-interface layer would register them.
fmx::TComponent* GlobalHead = nullptr;
fmx::TComponent* GlobalForm = nullptr;
fmx::TComponent* FindGlobal(std::string_view AName)
{
    if (AName == "strip") return GlobalHead;
    if (AName == "strip_model") return GlobalForm;
    return nullptr;
}

TEST_F(ModelComponent, CamerasAndLightsFollowTheGlobalComponentOfTheirOwnersId)
{
    TStrip strip;
    // A light owned by the mesh node "strip", a camera owned by the model definition itself,
    // and a light owned by the model too.
    TLightDef* lamp = strip.Model->AddLight(std::make_unique<TLightDef>(strip.Mesh));
    lamp->SetId("lamp");
    TCameraDef* eye = strip.Model->AddCamera(std::make_unique<TCameraDef>(strip.Model.get()));
    eye->SetId("eye");
    TLightDef* sun = strip.Model->AddLight(std::make_unique<TLightDef>(strip.Model.get()));
    sun->SetId("sun");

    TVantrelGroup head;
    head.SetName("strip");
    fmx::TComponent form; // found, but no 3D control: nothing moves there
    GlobalHead = &head;
    GlobalForm = &form;
    fmx::RegisterFindGlobalComponentProc(&FindGlobal);
    auto model = std::make_unique<TVantrelModel>(nullptr);
    model->LoadFromBorrowedDefinition(strip.Model.get());
    fmx::UnregisterFindGlobalComponentProc(&FindGlobal);

    auto* lampLight = dynamic_cast<TVantrelLight*>(model->FindComponent("lamp"));
    auto* eyeCamera = dynamic_cast<TVantrelCamera*>(model->FindComponent("eye"));
    auto* sunLight = dynamic_cast<TVantrelLight*>(model->FindComponent("sun"));
    ASSERT_NE(lampLight, nullptr);
    ASSERT_NE(eyeCamera, nullptr);
    ASSERT_NE(sunLight, nullptr);
    EXPECT_EQ(lampLight->GetParent(), &head);
    EXPECT_EQ(lampLight->Owner(), model.get()) << "the model still owns it";
    EXPECT_EQ(eyeCamera->GetParent(), model.get());
    EXPECT_EQ(sunLight->GetParent(), model.get());
    // The model's own node of that name is not what the look-up finds.
    EXPECT_NE(lampLight->GetParent(), model->FindControlByDeepSearch("strip"));
    model.reset(); // the light leaves the group with its owner
    EXPECT_EQ(head.ChildrenCount(), 0);
}

// A form stream in memory: what a writer was given per defined property, replayed by a reader.
// A bitmap cache entry travels as its file name and its image size.
struct TStoredProperties {
    std::map<std::string, std::vector<std::pair<std::string, std::pair<int, int>>>> Collections;
    std::map<std::string, std::vector<uint8_t>> Binaries;
    std::vector<std::string> Order;
};

class TMemoryWriter : public fmx::TWriter
{
public:
    explicit TMemoryWriter(TStoredProperties& AStore) : FStore(AStore) { }
    void DefineProperty(
        const std::string& AName, const TReaderProc&, const TWriterProc& AWriteData, bool AHasData) override
    {
        if (!AHasData) return;
        FName = AName;
        FStore.Order.push_back(AName);
        FStore.Collections[AName];
        AWriteData(*this);
    }
    void DefineBinaryProperty(
        const std::string& AName, const TStreamProc&, const TStreamProc& AWriteData, bool AHasData) override
    {
        if (!AHasData) return;
        FStore.Order.push_back(AName);
        fmx::TMemoryStream data;
        AWriteData(data);
        FStore.Binaries[AName].assign(data.Memory(), data.Memory() + data.Size());
    }
    void WriteCollection(const fmx::TCollection& ACollection) override
    {
        auto& items = FStore.Collections[FName];
        for (int i = 0; i < ACollection.Count(); ++i) {
            auto* entry = ACollection.ItemAs<TVantrelBitmapCacheEntry>(i);
            items.push_back({entry->Filename(), {entry->Bitmap()->Width(), entry->Bitmap()->Height()}});
        }
    }

private:
    TStoredProperties& FStore;
    std::string FName;
};

class TMemoryReader : public fmx::TReader
{
public:
    explicit TMemoryReader(const TStoredProperties& AStore) : FStore(AStore) { }
    void DefineProperty(const std::string& AName, const TReaderProc& AReadData, const TWriterProc&, bool) override
    {
        if (!FStore.Collections.count(AName)) return;
        FName = AName;
        Read.push_back(AName);
        AReadData(*this);
    }
    void DefineBinaryProperty(const std::string& AName, const TStreamProc& AReadData, const TStreamProc&, bool) override
    {
        auto found = FStore.Binaries.find(AName);
        if (found == FStore.Binaries.end()) return;
        Read.push_back(AName);
        fmx::TMemoryStream data;
        data.Write(found->second.data(), static_cast<int64_t>(found->second.size()));
        data.SetPosition(3); // the reader hands the bytes over from their start
        AReadData(data);
    }
    double ReadFloat() override { return 0; }
    void ReadCollection(fmx::TCollection& ACollection) override
    {
        for (const auto& [name, size] : FStore.Collections.at(FName)) {
            auto* entry = static_cast<TVantrelBitmapCacheEntry*>(ACollection.Add());
            entry->SetFilename(name);
            entry->Bitmap()->SetSize(size.first, size.second);
        }
    }
    std::vector<std::string> Read;

private:
    const TStoredProperties& FStore;
    std::string FName;
};

TEST_F(ModelComponent, DefinedPropertiesCarryTheEmbeddedModelThroughAFormStream)
{
    test_support::TempDir dir("assets_model_filer");
    const std::string file = dir / "strip.v3d";
    {
        TStripFile strip(file);
    }
    TStoredProperties store;
    {
        TVantrelModel model;
        // Nothing embedded yet: nothing is written.
        TMemoryWriter(store).WriteProperties(model);
        EXPECT_TRUE(store.Order.empty());
        model.SetSource(file);
        ASSERT_NE(model.TextureCache(), nullptr);
        TVantrelBitmapCacheEntry* entry = model.TextureCache()->AddEntry();
        entry->SetFilename("skin.png");
        entry->Bitmap()->SetSize(4, 2);
        TMemoryWriter(store).WriteProperties(model);
    }
    EXPECT_EQ(store.Order, (std::vector<std::string>{"TextureCache", "BinaryData"}));
    ASSERT_GT(store.Binaries["BinaryData"].size(), 0u);

    // Read back without the file: the published Source first (no load while reading), then
    // the cache and the embedded data, which loads.
    fs::remove(file);
    TVantrelModel copy;
    TMemoryReader reader(store);
    bool loadingWhileRead = false;
    bool emptyAfterSource = false;
    reader.ReadComponent(copy, [&] {
        loadingWhileRead = copy.HasState(fmx::csLoading) && copy.HasState(fmx::csReading);
        copy.SetSource(file);
        emptyAfterSource = copy.ModelDef() == nullptr;
    });
    EXPECT_TRUE(loadingWhileRead);
    EXPECT_TRUE(emptyAfterSource);
    EXPECT_FALSE(copy.HasState(fmx::csLoading));
    EXPECT_FALSE(copy.HasState(fmx::csReading));
    EXPECT_EQ(reader.Read, (std::vector<std::string>{"TextureCache", "BinaryData"}));
    ASSERT_NE(copy.ModelDef(), nullptr);
    EXPECT_NE(copy.GetFirstArmature(), nullptr);
    EXPECT_NE(copy.AnimationManager()->GetAnimation("bend"), nullptr);
    ASSERT_NE(copy.GetBinaryData(), nullptr);
    EXPECT_EQ(copy.GetBinaryData()->Size(), static_cast<int64_t>(store.Binaries["BinaryData"].size()));
    ASSERT_NE(copy.TextureCache(), nullptr);
    ASSERT_EQ(copy.TextureCache()->Count(), 1);
    EXPECT_EQ(copy.TextureCache()->Items(0)->Filename(), "skin.png");
    EXPECT_EQ(copy.TextureCache()->Items(0)->Bitmap()->Width(), 4);

    // Written again, the copy carries the same bytes.
    TStoredProperties again;
    TMemoryWriter(again).WriteProperties(copy);
    EXPECT_EQ(again.Binaries["BinaryData"], store.Binaries["BinaryData"]);
}

TEST_F(ModelComponent, TheTextureCacheOutlivesTheDefinitionItWasFilledFrom)
{
    TStrip strip;
    TVantrelBitmapCache textures(nullptr);
    TVantrelBitmapCacheEntry* skin = textures.AddEntry();
    skin->SetFilename("skin.png");
    skin->Bitmap()->SetSize(4, 2);
    strip.Model->ApplyBitmapCache(&textures);
    // The asset keeps the engine's texture bitmap: the entry borrows that one.
    ASSERT_EQ(strip.Model->TextureAssets().size(), 1u);
    EXPECT_EQ(skin->Bitmap(), strip.Model->TextureAssets()[0]->Bitmap());

    // The model owns the definition; its cache is filled from the definition's bitmaps.
    std::unique_ptr<TVantrelModel> model(TVantrelModel::LoadNewModelFromDef(nullptr, strip.Model.release(), 0));
    model->UpdateBinaryData();
    ASSERT_EQ(model->TextureCache()->Count(), 1);
    // Reloading from the embedded data frees that definition first; the cache still holds the
    // image and hands it to the new one.
    model->LoadFromBinaryData();
    ASSERT_NE(model->ModelDef(), nullptr);
    ASSERT_EQ(model->TextureCache()->Count(), 1);
    EXPECT_EQ(model->TextureCache()->Items(0)->Bitmap()->Width(), 4);
    int found = 0;
    for (TVantrelTextureAsset* asset : model->ModelDef()->TextureAssets())
        if (asset->OriginalFilename() == "skin.png" && asset->Bitmap() && asset->Bitmap()->Width() == 4) ++found;
    EXPECT_GE(found, 1);
    model->LoadFromBinaryData(); // and again
    EXPECT_EQ(model->TextureCache()->Items(0)->Bitmap()->Height(), 2);
}

TEST_F(ModelComponent, EveryBorrowedEntryGetsItsOwnCopyWhenTheDefinitionGoes)
{
    // Two texture assets give two borrowed entries; an entry of the cache's own comes last.
    TStrip strip;
    TVantrelBitmapCache textures(nullptr);
    const struct {
        const char* Name;
        int Width, Height;
    } images[] = {{"skin.png", 4, 2}, {"eyes.png", 8, 1}};
    for (const auto& image : images) {
        TVantrelBitmapCacheEntry* entry = textures.AddEntry();
        entry->SetFilename(image.Name);
        entry->Bitmap()->SetSize(image.Width, image.Height);
    }
    strip.Model->ApplyBitmapCache(&textures);
    std::unique_ptr<TVantrelModel> model(TVantrelModel::LoadNewModelFromDef(nullptr, strip.Model.release(), 0));
    model->UpdateBinaryData();
    ASSERT_EQ(model->TextureCache()->Count(), 2);
    TVantrelBitmapCacheEntry* own = model->TextureCache()->AddEntry();
    own->SetFilename("own.png");
    own->Bitmap()->SetSize(3, 3);
    ASSERT_TRUE(model->TextureCache()->Items(0)->IsOnlyRef());
    ASSERT_TRUE(model->TextureCache()->Items(1)->IsOnlyRef());
    ASSERT_FALSE(model->TextureCache()->Items(2)->IsOnlyRef());

    // Clearing frees the definition and its bitmaps: no entry may still borrow one of them.
    model->Clear();
    ASSERT_EQ(model->ModelDef(), nullptr);
    TVantrelBitmapCache* cache = model->TextureCache();
    ASSERT_NE(cache, nullptr);
    ASSERT_EQ(cache->Count(), 3);
    for (int i = 0; i < cache->Count(); ++i) ASSERT_FALSE(cache->Items(i)->IsOnlyRef()) << "entry " << i;
    const struct {
        const char* Name;
        int Width, Height;
    } kept[] = {{"skin.png", 4, 2}, {"eyes.png", 8, 1}, {"own.png", 3, 3}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cache->Items(i)->Filename(), kept[i].Name);
        EXPECT_EQ(cache->Items(i)->Bitmap()->Width(), kept[i].Width) << kept[i].Name;
        EXPECT_EQ(cache->Items(i)->Bitmap()->Height(), kept[i].Height) << kept[i].Name;
    }

    // The kept images reach the next definition built from the embedded data.
    model->LoadFromBinaryData();
    ASSERT_NE(model->ModelDef(), nullptr);
    int found = 0;
    for (TVantrelTextureAsset* asset : model->ModelDef()->TextureAssets())
        for (const auto& k : kept)
            if (asset->OriginalFilename() == k.Name && asset->Bitmap() && asset->Bitmap()->Width() == k.Width) ++found;
    EXPECT_GE(found, 3);
}

} // namespace
} // namespace vantrel::animtest
