/*
 * Follows a model asset from a request with a stream to its entries in the package's archive. A
 * small loader, registered for one extension, records the options it is given and returns a new
 * definition, so a test can compare what the asset passed on with what it holds afterwards. The
 * archive is then opened directly and its entry names are checked, which shows when an asset is
 * written and when it is not. The loader registry is reached through a static call and outlives
 * each test, so a loader added by a test has to be removed again.
 */
#include "lib/assets/loader.h"

#include "lib/assets/archive_reference.h"
#include "lib/defs/model_def.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// Reads nothing; gives a fresh definition and remembers what it was asked.
class DefLoader : public TVantrelLoader
{
public:
    // Holds the options of the latest call, for the test to inspect once the import is over.
    TVantrelLoadOptions Seen;
    TModelDefPtr LoadModelDefFromStream(fmx::TStream*, const TVantrelLoadOptions& AOptions) override
    {
        TVantrelCurrentLoaderScope scope(this, AOptions);
        Seen = AOptions;
        return TModelDefPtr(new TModelDef(nullptr, AOptions.Package));
    }
};

// Opens and closes the archive around the look-up, so it can be called between package operations
// without leaving the archive open.
bool HasEntry(TVantrelArchiveReference* archive, const std::string& name)
{
    archive->Open();
    bool found = archive->FileExists(name);
    archive->Close();
    return found;
}

} // namespace

TEST(ModelAsset, ImportReadsTheDefinitionByExtensionAndStoresTheAsset)
{
    DefLoader loader;
    // Registered in lower case while the request below says "Robot.OBJ", so the look-up has to
    // ignore case.
    TVantrelLoader::GetLoaderRegistry().Add(".obj", &loader);
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("TestPackage");
    fmx::TStringStream data("v 0 0 0");
    auto* model =
        dynamic_cast<TVantrelModelAsset*>(package->GetGroup(0)->GetAssetFromStream("/m/Robot.OBJ", &data, false));
    // The loader is a local object and must leave the registry before it is destroyed. This stands
    // ahead of the first ASSERT because a failing ASSERT returns from the test at once.
    TVantrelLoader::GetLoaderRegistry().Remove(".obj");
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->Model(), nullptr);
    EXPECT_EQ(loader.Seen.Package, package);
    // The loader is told which asset it reads for, although that asset has no definition yet.
    EXPECT_EQ(loader.Seen.Asset, model);
    EXPECT_EQ(loader.Seen.FileInfo.Ext, ".OBJ");
    // The folder "/m/" is dropped, and the case of the name is kept.
    EXPECT_EQ(model->Filename(), "Robot.OBJ");
    EXPECT_EQ(model->Extension(), ".v3d"); // what the archive holds for it
    TVantrelArchiveReference* archive = package->GetArchive();
    // Entries are filed by group name and asset id, and a model's own groups repeat that scheme
    // inside its folder.
    const std::string folder = "MODEL/" + fmx::GUIDToString(model->Id());
    EXPECT_TRUE(HasEntry(archive, "MODEL/group.json"));
    EXPECT_TRUE(HasEntry(archive, folder + "/asset.json"));
    EXPECT_TRUE(HasEntry(archive, folder + "/TEXTURE/group.json"));
    // The second request finds the asset without reading.
    EXPECT_EQ(package->GetGroup(0)->GetAssetFromStream("Robot.OBJ", &data, false), model);
}

TEST(ModelAsset, ImportChecksNameAndExtension)
{
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("P");
    fmx::TStringStream data("x");
    EXPECT_EQ(test_support::MessageOf<EVantrelAssetsException>(
                  [&] { package->GetGroup(0)->GetAssetFromStream("noext", &data, false); }),
        "AssetsManager.TextureAsset exception - invalid file extension");
    // No reader for the extension: the loader's error, and no asset is left behind.
    EXPECT_THROW(package->GetGroup(0)->GetAssetFromStream("a.skp", &data, false), EVantrelLoaderException);
    // Covers both refused requests above, since they went to the same group.
    EXPECT_EQ(package->GetGroup(0)->Assets()->Count(), 0);
}

TEST(ModelAsset, SetModelTakesTheDefinitionAndUpdatesTheArchive)
{
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("P");
    auto* model = dynamic_cast<TVantrelModelAsset*>(package->GetGroup(0)->AddEmptyAsset("robot.obj", false));
    TVantrelArchiveReference* archive = package->GetArchive();
    const std::string json = "MODEL/" + fmx::GUIDToString(model->Id()) + "/asset.json";
    EXPECT_FALSE(HasEntry(archive, json)); // an empty asset is not written
    model->SetModel(TModelDefPtr(new TModelDef(nullptr, package)));
    EXPECT_TRUE(HasEntry(archive, json));
    model->SetModel(TModelDefPtr(new TModelDef(nullptr, package))); // the first one is freed
    EXPECT_NE(model->Model(), nullptr);

    TVantrelLoadOptions options = model->GetLoadOptions();
    EXPECT_EQ(options.FileInfo.PathOrUID, "robot.obj");
    EXPECT_EQ(options.FileInfo.Ext, ".v3d");
    EXPECT_EQ(options.Asset, model);
    TVantrelLoadOptions user = TVantrelLoadOptions::Create("", nullptr, nullptr);
    user.TextureLimits = fmx::TPoint(256, 256);
    package->SetUserLoadOptions(user);
    options = model->GetLoadOptions();
    // User options add to the asset's own: the file name stays "robot.obj", while the limit of 256
    // by 256 is taken over.
    EXPECT_EQ(options.FileInfo.PathOrUID, "robot.obj");
    EXPECT_EQ(options.TextureLimits, fmx::TPoint(256, 256));
}
