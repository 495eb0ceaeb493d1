#include "lib/assets/archive_reference.h"
#include "lib/assets/assets_manager.h"

#include "asset_test_util.h"
#include "tests/support/failed_write.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// Letters in no order: deflate keeps most of their size.
std::string Letters(size_t n, uint32_t seed)
{
    std::string s(n, 'a');
    for (char& c : s) {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        c = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[seed % 62];
    }
    return s;
}

// A package of one asset read from source, saved to path.
void SaveNewPackage(const std::string& source, const std::string& path)
{
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("P");
    package->AddAssetFromFile(source);
    package->SaveToFile(path);
}

// The package of path opened, the asset of source added and the package saved over itself.
void UpdatePackage(const std::string& source, const std::string& path)
{
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("P");
    package->LoadFromFile(path);
    package->AddAssetFromFile(source);
    package->SaveToFile(path);
}

} // namespace

TEST(PackageFileWrite, AFailedSaveKeepsTheEarlierPackage)
{
    // The sources lie off the small file system and are made before any limit holds.
    asset_test::TempDir sources;
    const std::string small = sources / "small.json", large = sources / "large.json";
    asset_test::WriteText(small, Letters(10, 7));
    asset_test::WriteText(large, Letters(300000, 11));
    // A package file that save-as copies over the target.
    const std::string bigPackage = sources / "big.zip";
    SaveNewPackage(large, bigPackage);
    test_support::TempDir dir("package_save_faults");
    const auto isWriteError = test_support::IsA<fmx::EStreamError>;
    test_support::TWriterCase saveAs{"save_as", "save_as.zip", [&](const std::string& p) { SaveNewPackage(small, p); },
        [&](const std::string& p) {
            TVantrelAssetsManager manager;
            auto* package = manager.AddEmptyPackage("B");
            package->LoadFromFile(bigPackage);
            package->SaveToFile(p);
        },
        isWriteError};
    // Under a size limit the source package's own update (which comes first) would fail.
    saveAs.Faults = {test_support::TWriteFault::FullDisk};
    test_support::ExpectFailedWritesKeepTheFile(
        {
            {"new", "new.zip", [&](const std::string& p) { SaveNewPackage(small, p); },
                [&](const std::string& p) { SaveNewPackage(large, p); }, isWriteError},
            {"in_place", "in_place.zip", [&](const std::string& p) { SaveNewPackage(small, p); },
                [&](const std::string& p) { UpdatePackage(large, p); }, isWriteError},
            saveAs,
        },
        dir.Path().string());
}

TEST(PackageFileWrite, APackageUpdatedInPlaceReadsBackWithEveryAsset)
{
    asset_test::TempDir dir;
    const std::string path = dir / "p.zip";
    asset_test::WriteText(dir / "first.json", Letters(100, 1));
    asset_test::WriteText(dir / "second.json", Letters(100, 2));
    SaveNewPackage(dir / "first.json", path);
    UpdatePackage(dir / "second.json", path);
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("P");
    package->LoadFromFile(path);
    TVantrelArchiveReference* archive = manager.ArchiveReferences()->GetArchive(path);
    ASSERT_NE(archive, nullptr);
    std::string names;
    for (const std::string& n : archive->GetFileNames()) names += n + " ";
    EXPECT_NE(names.find("/first.json "), std::string::npos) << names;
    EXPECT_NE(names.find("/second.json "), std::string::npos) << names;
    // Nothing but the package is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 3);
}
