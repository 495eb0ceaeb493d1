#include "lib/assets/loader.h"

#include "lib/assets/archive_reference.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/material_def.h"
#include "lib/defs/model_def.h"
#include "lib/defs/texture_def.h"
#include "lib/formats/obj/obj_loader.h"

#include "asset_test_util.h"
#include "framework/graphics/bitmap.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vantrel;
using asset_test::TempDir;

namespace {

class RecordingLoader : public TVantrelLoader
{
public:
    TVantrelLoadOptions Seen;
    int Calls = 0;
    TModelDefPtr LoadModelDefFromStream(fmx::TStream*, const TVantrelLoadOptions& AOptions) override
    {
        Seen = AOptions;
        ++Calls;
        return nullptr;
    }
};

// Warns twice and fails, noting how much had reached stderr by then; with Bracket it brackets
// its work itself, as the readers do, else only the loading layer does.
class WarningLoader : public TVantrelLoader
{
public:
    bool Bracket = false;
    long WrittenDuringLoad = -1;
    TModelDefPtr LoadModelDefFromStream(fmx::TStream*, const TVantrelLoadOptions& AOptions) override
    {
        std::optional<TVantrelCurrentLoaderScope> scope;
        if (Bracket) scope.emplace(this, AOptions);
        ReportWarning(TVantrelLoadWarningKind::SkippedPrimitive, "lines not supported for: l 1 2", "l");
        ReportWarning(TVantrelLoadWarningKind::SkippedPrimitive, "<WARNING> points not supported", "p");
        struct stat st { };
        fstat(2, &st);
        WrittenDuringLoad = long(st.st_size);
        throw EVantrelLoaderException("broken file");
    }
};

// Registers a loader for the test's lifetime; the registry does not own it.
struct Registered {
    std::string Ext;
    Registered(const std::string& ext, TVantrelLoader* loader) : Ext(ext)
    {
        TVantrelLoader::GetLoaderRegistry().Add(ext, loader);
    }
    ~Registered() { TVantrelLoader::GetLoaderRegistry().Remove(Ext); }
};

} // namespace

TEST(LoaderRegistry, RegistrationLookupAndDuplicates)
{
    RecordingLoader fake, other;
    Registered reg(".fake", &fake);
    EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(".fake"), &fake);
    EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(".FAKE"), &fake);  // look-ups lower-case
    EXPECT_EQ(TVantrelLoader::GetLoaderByExtension("fake"), nullptr); // the dot belongs to the key
    EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(".none"), nullptr);
    EXPECT_THROW(TVantrelLoader::GetLoaderRegistry().Add(".fake", &other), fmx::EListError);
    EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(".fake"), &fake);
}

TEST(LoaderRegistry, ReadByExtensionHandsTheReaderTheExtension)
{
    RecordingLoader fake;
    Registered reg(".fake", &fake);
    fmx::TStringStream data("x");
    TVantrelLoader::ReadModelDefByExtension(&data, TVantrelLoadOptions::Create("/m/Robot.FAKE", nullptr, nullptr));
    EXPECT_EQ(fake.Calls, 1);
    EXPECT_EQ(fake.Seen.FileInfo.Ext, ".FAKE");
    TVantrelLoader::ReadModelDefByExtension(
        &data, TVantrelLoadOptions::Create("/m/robot.obj", ".fake", nullptr, nullptr));
    EXPECT_EQ(fake.Calls, 2);

    EXPECT_EQ(test_support::MessageOf<EVantrelLoaderException>([&] {
        TVantrelLoader::ReadModelDefByExtension(&data, TVantrelLoadOptions::Create("/m/a.zzz", nullptr, nullptr));
    }),
        "model format not supported: /m/a.zzz - check if unit is included \"Vantrel.zzz.Loader");
}

TEST(LoadOptions, ExtensionFromTheFileNamePart)
{
    struct Case {
        const char* path;
        const char* ext;
        const char* expected;
    };
    for (const Case& c : {Case{"C:\\data\\Robot.FBX", "", ".FBX"}, Case{"models\\readme", "", ""},
             Case{"old.dir/model", "", ""}, Case{"a/b.tar.gz", "", ".gz"}, Case{"x/robot.stl", ".obj", ".obj"}}) {
        EXPECT_EQ(TVantrelLoadOptions::Create(c.path, c.ext, nullptr, nullptr).GetExtension(), c.expected) << c.path;
    }
    TVantrelLoadOptions o = TVantrelLoadOptions::Create("p", nullptr, nullptr);
    EXPECT_TRUE(o.ImportLights && o.ImportCameras && o.ImportAnimations);
    EXPECT_EQ(o.TextureLimits, fmx::TPoint(0, 0));
}

TEST(LoaderThreadRecord, PerThreadAndOptionsKeptAfterUnset)
{
    RecordingLoader fake;
    TVantrelLoadOptions options = TVantrelLoadOptions::Create("/m/a.fake", nullptr, nullptr);
    options.TextureLimits = fmx::TPoint(64, 32);
    {
        TVantrelCurrentLoaderScope scope(&fake, options);
        EXPECT_EQ(TVantrelLoader::GetCurrentLoaderThreadInfo().Loader, &fake);
        TVantrelLoader* seenElsewhere = &fake;
        std::thread([&] { seenElsewhere = TVantrelLoader::GetCurrentLoaderThreadInfo().Loader; }).join();
        EXPECT_EQ(seenElsewhere, nullptr);
        // Threads that load at once keep records of their own, whichever thread loaded first.
        RecordingLoader other;
        std::string otherPath;
        for (int i = 0; i < 2; ++i)
            std::thread([&] {
                TVantrelCurrentLoaderScope inner(&other, TVantrelLoadOptions::Create("/m/b.fake", nullptr, nullptr));
                otherPath = TVantrelLoader::CurrentLoaderThreadInfo().Options.FileInfo.PathOrUID;
                seenElsewhere = TVantrelLoader::CurrentLoaderThreadInfo().Loader;
            }).join();
        EXPECT_EQ(seenElsewhere, &other);
        EXPECT_EQ(otherPath, "/m/b.fake");
        EXPECT_EQ(TVantrelLoader::CurrentLoaderThreadInfo().Loader, &fake);
        EXPECT_EQ(TVantrelLoader::CurrentLoaderThreadInfo().Options.FileInfo.PathOrUID, "/m/a.fake");
    }
    TVantrelLoaderThreadInfo info = TVantrelLoader::GetCurrentLoaderThreadInfo();
    EXPECT_EQ(info.Loader, nullptr);
    EXPECT_EQ(info.Options.FileInfo.PathOrUID, "/m/a.fake");
    EXPECT_EQ(info.Options.TextureLimits, fmx::TPoint(64, 32));
}

// A reader's places for side files are examined once a load: a texture that appears while the
// reader runs is not seen by it, and the next load sees it.
TEST(LoaderThreadRecord, SideFilesAreLookedUpOnceALoad)
{
    RecordingLoader fake;
    TempDir dir;
    const std::string folder = dir.Path().string() + "/";
    const TVantrelLoadOptions options = TVantrelLoadOptions::Create(folder + "a.fake", nullptr, nullptr);
    {
        TVantrelCurrentLoaderScope scope(&fake, options);
        EXPECT_FALSE(fmx::ResolveSideFile(folder, "wood.png").Found());
        asset_test::WriteText(folder + "wood.png", "png");
        EXPECT_FALSE(fmx::ResolveSideFile(folder, "wood.png").Found());
    }
    TVantrelCurrentLoaderScope scope(&fake, options);
    EXPECT_EQ(fmx::ResolveSideFile(folder, "wood.png").Path, folder + "wood.png");
}

TEST(LoaderThreadRecord, ExistingModelAssetOfAPackage)
{
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("P");
    auto* model = dynamic_cast<TVantrelModelAsset*>(package->GetGroup(0)->AddEmptyAsset("/m/robot.obj", false));
    EXPECT_EQ(model->Filename(), "robot.obj");
    // The same file under another spelling is found; a file of that name elsewhere is not.
    for (const char* same : {"/m/robot.obj", "/m/./x/../robot.obj"})
        EXPECT_EQ(
            TVantrelLoader::FindExistingAssetInPackage(TVantrelLoadOptions::Create(same, package, nullptr)), model)
            << same;
    EXPECT_EQ(
        TVantrelLoader::FindExistingAssetInPackage(TVantrelLoadOptions::Create("/other/robot.obj", package, nullptr)),
        nullptr);
    // A bare name names no folder: it is a look-up by name.
    EXPECT_EQ(
        TVantrelLoader::FindExistingAssetInPackage(TVantrelLoadOptions::Create("robot.obj", package, nullptr)), model);
    auto strict = TVantrelLoadOptions::Create("/other/robot.obj", package, nullptr);
    strict.FileInfo.StrictFilename = true;
    EXPECT_EQ(TVantrelLoader::FindExistingAssetInPackage(strict), nullptr);
    EXPECT_EQ(TVantrelLoader::FindExistingAssetInPackage(TVantrelLoadOptions::Create("x.obj", nullptr, model)), model);
    EXPECT_EQ(
        TVantrelLoader::FindExistingAssetInPackage(TVantrelLoadOptions::Create("x.obj", nullptr, nullptr)), nullptr);
}

namespace {

// Gives a fresh definition per read; its animation files are read by the model's reader.
class CountingLoader : public TVantrelLoader
{
public:
    int Reads = 0;
    std::string AnimationFile;
    TModelDefPtr LoadModelDefFromStream(fmx::TStream*, const TVantrelLoadOptions& AOptions) override
    {
        ++Reads;
        TModelDefPtr def(new TModelDef(nullptr, AOptions.Package));
        def->SetAsset(AOptions.Asset);
        return def;
    }
    TAnimationDef* LoadAnimationDefFromStream(TModelDef*, fmx::TStream*, const std::string& AFileName) override
    {
        AnimationFile = AFileName;
        return nullptr;
    }
};

} // namespace

TEST(LoaderDispatch, AModelAssetWithoutDefinitionTakesTheNewOne)
{
    CountingLoader reader;
    Registered reg(".cnt", &reader);
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("P");
    auto* asset = dynamic_cast<TVantrelModelAsset*>(package->GetGroup(0)->AddEmptyAsset("robot.cnt", false));
    fmx::TStringStream data("x");
    TVantrelLoadedModelDef first = TVantrelLoader::LoadUndefinedModelDefFromStream(&data, package, "/m/robot.cnt");
    EXPECT_EQ(reader.Reads, 1);
    EXPECT_EQ(first.Owned, nullptr);
    EXPECT_EQ(asset->Model(), first.Def);
    EXPECT_EQ(first.Def->Asset(), asset);
    EXPECT_EQ(TVantrelLoader::LoadUndefinedModelDefFromStream(&data, package, "/elsewhere/robot.cnt").Def, first.Def);
    EXPECT_EQ(reader.Reads, 1);
    // Without a package the caller owns every read.
    TVantrelLoadedModelDef free = TVantrelLoader::LoadUndefinedModelDefFromStream(&data, nullptr, "/m/robot.cnt");
    EXPECT_EQ(reader.Reads, 2);
    EXPECT_EQ(free.Owned.get(), free.Def);

    // Animation files go to the reader of the model's own file.
    TModelDef model(nullptr, nullptr);
    model.SetFilename("/m/robot.CNT");
    TVantrelLoader::LoadUndefinedAnimationDefFromStream(&model, &data, "walk.bvh");
    EXPECT_EQ(reader.AnimationFile, "walk.bvh");
    model.SetFilename("/m/robot.none");
    EXPECT_EQ(test_support::MessageOf<EVantrelLoaderException>(
                  [&] { TVantrelLoader::LoadUndefinedAnimationDefFromStream(&model, &data, "walk.cnt"); }),
        "model format not supported: /m/robot.none");
}

TEST(LoaderDispatch, ModelRequestRules)
{
    RecordingLoader fake;
    Registered reg(".fake", &fake);
    fmx::TStringStream data("x");
    EXPECT_EQ(test_support::MessageOf<EVantrelLoaderException>([&] {
        TVantrelLoader::ReadModelRequest(
            &data, TVantrelLoadOptions::Create("/m/a.zzz", nullptr, nullptr), TVantrelModelRequest::FromStream);
    }),
        "model format not supported: /m/a.zzz");
    // An explicit ".v3d" gives way to the file's own extension for an existing model's file
    // only; ".V3D" stays.
    const auto ext = [](const std::string& AExt, TVantrelModelRequest AKind) {
        return TVantrelLoader::ModelRequestExtension(
            TVantrelLoadOptions::Create("/m/a.fake", AExt, nullptr, nullptr), AKind);
    };
    EXPECT_EQ(ext(".v3d", TVantrelModelRequest::ExistingFromFile), ".fake");
    EXPECT_EQ(ext(".V3D", TVantrelModelRequest::ExistingFromFile), ".V3D");
    EXPECT_EQ(ext(".v3d", TVantrelModelRequest::NewFromFile), ".v3d");
    EXPECT_EQ(ext(".v3d", TVantrelModelRequest::FromStream), ".v3d");
    // The reader gets the extension that chose it and the request's report to fill.
    TVantrelLoader::ReadModelRequest(
        &data, TVantrelLoadOptions::Create("/m/a.FAKE", nullptr, nullptr), TVantrelModelRequest::FromStream);
    EXPECT_EQ(fake.Calls, 1);
    EXPECT_EQ(fake.Seen.FileInfo.Ext, ".FAKE");
    EXPECT_NE(fake.Seen.Report, nullptr);
}

// A load's warnings reach stderr as they stand, in order, together when the load ends, and
// none is lost when it fails: through the loading layer and from a reader called directly.
TEST(LoaderWarnings, GoToStderrTogetherWhenTheLoadEndsOrFails)
{
    for (const bool bracket : {false, true}) {
        WarningLoader fake;
        fake.Bracket = bracket;
        Registered reg(".fake", &fake);
        fmx::TStringStream data("x");
        std::string message;
        const std::string text = test_support::StderrOf([&] {
            message = test_support::MessageOf<EVantrelLoaderException>([&] {
                if (bracket)
                    fake.LoadModelDefFromStream(&data, TVantrelLoadOptions::Create("/m/a.fake", nullptr, nullptr));
                else
                    TVantrelLoader::ReadModelRequest(&data, TVantrelLoadOptions::Create("/m/a.fake", nullptr, nullptr),
                        TVantrelModelRequest::FromStream);
            });
        });
        EXPECT_EQ(message, "broken file") << bracket;
        EXPECT_EQ(fake.WrittenDuringLoad, 0) << bracket;
        EXPECT_EQ(text, "lines not supported for: l 1 2\n<WARNING> points not supported\n") << bracket;
    }
}

TEST(LimitTextureSize, FitsBothLimitsKeepingTheAspect)
{
    struct Case {
        int w, h, ew, eh;
        bool resized;
    };
    for (const Case& c : {Case{2048, 1024, 512, 256, true}, Case{400, 3000, 68, 512, true},
             Case{1000, 3000, 170, 512, true}, Case{512, 512, 512, 512, false}, Case{100, 20, 100, 20, false}}) {
        fmx::TBitmap bmp(c.w, c.h);
        EXPECT_EQ(TVantrelLoader::LimitTextureSize(&bmp, fmx::TPoint(512, 512)), c.resized) << c.w << "x" << c.h;
        EXPECT_EQ(bmp.Width(), c.ew);
        EXPECT_EQ(bmp.Height(), c.eh);
    }
    EXPECT_FALSE(TVantrelLoader::LimitTextureSize(static_cast<fmx::TBitmap*>(nullptr), fmx::TPoint(1, 1)));
}

TEST(LimitTextureSize, ResizingKeepsTheColourAndFilesAreRewritten)
{
    TempDir dir;
    asset_test::WritePng(dir / "big.png", 40, 20, 0xFF20A040u);
    asset_test::WritePng(dir / "sub/small.PNG", 8, 8);
    asset_test::WriteText(dir / "sub/notes.txt", "not an image");
    TVantrelLoader::LimitTextureSizes(dir.Path().string(), fmx::TPoint(16, 16));
    fmx::TBitmap big, small;
    big.LoadFromFile(dir / "big.png");
    small.LoadFromFile(dir / "sub/small.PNG");
    EXPECT_EQ(big.Width(), 16);
    EXPECT_EQ(big.Height(), 8);
    EXPECT_EQ(big.GetPixel(8, 4), 0xFF20A040u);
    EXPECT_EQ(small.Width(), 8);
}

TEST(LimitTextureSize, TexturesDecodedDuringALoadAreLimited)
{
    TempDir dir;
    asset_test::WritePng(dir / "m/wide.png", 64, 16);
    RecordingLoader fake;
    TVantrelLoadOptions options = TVantrelLoadOptions::Create(dir / "m/model.fake", nullptr, nullptr);
    options.TextureLimits = fmx::TPoint(32, 32);
    TVantrelTextureAsset asset(nullptr);
    {
        TVantrelCurrentLoaderScope scope(&fake, options);
        asset.ImportFromStream("wide.png", nullptr, {});
        ASSERT_NE(asset.Bitmap(), nullptr);
    }
    EXPECT_EQ(asset.Bitmap()->Width(), 32);
    EXPECT_EQ(asset.Bitmap()->Height(), 8);
}

// Exports from common sites all name their file "scene.gltf": a file of an earlier file's name
// from another folder is read as the model it is, and the earlier file's definition still
// serves that file.
TEST(LoaderDispatch, SameFileNameInAnotherFolderIsAnotherModel)
{
    TVantrelLoaderOBJ reader;
    Registered reg(".obj", &reader);
    TempDir dir;
    const std::string first = dir / "a/scene.obj", second = dir / "b/scene.obj";
    asset_test::WriteText(first, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    asset_test::WriteText(second, "v 0 0 0\nv 2 0 0\nv 0 2 0\nv 2 2 0\nf 1 2 4 3\n");
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("P");

    TModelDef* a = TVantrelLoader::LoadUndefinedModelDefFromFile(package, first).Def;
    TModelDef* b = TVantrelLoader::LoadUndefinedModelDefFromFile(package, second).Def;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(b->Filename(), second);
    EXPECT_NE(a->Asset(), b->Asset());
    EXPECT_EQ(package->GetGroup(0)->Assets()->Count(), 2);

    // Each asset stores its own model under the shared file name.
    TVantrelArchiveReference* archive = package->GetArchive();
    for (TModelDef* def : {a, b}) {
        auto* asset = dynamic_cast<TVantrelAsset*>(def->Asset());
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->Filename(), "scene.obj");
        archive->Open();
        EXPECT_TRUE(archive->FileExists("MODEL/" + fmx::GUIDToString(asset->Id()) + "/scene.obj"));
        archive->Close();
    }

    // The same files again: their definitions are reused, not read again.
    EXPECT_EQ(TVantrelLoader::LoadUndefinedModelDefFromFile(package, first).Def, a);
    EXPECT_EQ(TVantrelLoader::LoadUndefinedModelDefFromFile(package, second).Def, b);
    EXPECT_EQ(package->GetGroup(0)->Assets()->Count(), 2);
}

// Over a session the package keeps every model it read, but the decoded images of the models
// no longer being built go: their bytes are in the archive. Asked for again, a texture decodes
// from there with the flips its definition made on it, so a model built again looks the same.
TEST(LoaderDispatch, EarlierModelsLetTheirDecodedImagesGoAndGetThemBackAsTheyWere)
{
    TVantrelLoaderOBJ reader;
    Registered reg(".obj", &reader);
    struct TAssetClasses {
        TAssetClasses() { RegisterAssetClasses(); }
        ~TAssetClasses() { UnregisterAssetClasses(); }
    } classes; // the definitions reach their texture assets through them
    TempDir dir;
    for (const char* folder : {"a", "b"}) {
        const std::string base = dir / folder;
        asset_test::WriteText(base + "/scene.obj",
            "mtllib scene.mtl\nusemtl m\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
            "vt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n");
        asset_test::WriteText(base + "/scene.mtl", "newmtl m\nKd 1 1 1\nmap_Kd wood.png\n");
        // Top half red, bottom half blue: a flip shows.
        fmx::TBitmap image(4, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) image.SetPixel(x, y, y < 2 ? 0xFFFF0000u : 0xFF0000FFu);
        image.SaveToFile(base + "/wood.png");
    }
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("P");
    auto textureOf = [](TModelDef* AModel) -> TTextureDef* {
        for (const auto& pair : AModel->Materials())
            if (TTextureDef* t = pair.Value->GetTexture(TColorChannelDef::Diffuse)) return t;
        return nullptr;
    };

    TModelDef* a = TVantrelLoader::LoadUndefinedModelDefFromFile(package, dir / "a/scene.obj").Def;
    ASSERT_NE(a, nullptr);
    TTextureDef* texture = textureOf(a);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->AssetRef(), nullptr);
    const fmx::TAlphaColor top = texture->GetAssetBitmapInstance(false).Bitmap->GetPixel(0, 0);
    const bool flipped = texture->FlipState().Contains(TTextureFlipping::Vertical);
    EXPECT_TRUE(texture->AssetRef()->Cached());

    TModelDef* b = TVantrelLoader::LoadUndefinedModelDefFromFile(package, dir / "b/scene.obj").Def;
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(texture->AssetRef()->Cached());     // the earlier model's image went
    EXPECT_TRUE(textureOf(b)->AssetRef()->Cached()); // the new model's stays

    // Back from the archive, oriented as the definition left it.
    std::filesystem::remove_all(dir.Path() / "a");
    TTextureDef::TBitmapInstance again = texture->GetAssetBitmapInstance(false);
    ASSERT_NE(again.Bitmap, nullptr);
    EXPECT_EQ(again.Bitmap->GetPixel(0, 0), top);
    EXPECT_EQ(texture->FlipState().Contains(TTextureFlipping::Vertical), flipped);
}
