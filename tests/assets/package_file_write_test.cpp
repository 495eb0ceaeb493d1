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

// A package of one asset read from a file of n letters, saved to path.
void SaveNewPackage(const std::string& source, const std::string& path, size_t n)
{
    asset_test::WriteText(source, Letters(n, 7));
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("P");
    package->AddAssetFromFile(source);
    package->SaveToFile(path);
}

// The package of path opened, one asset of n letters added and the package saved over itself.
void UpdatePackage(const std::string& source, const std::string& path, size_t n)
{
    asset_test::WriteText(source, Letters(n, 11));
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("P");
    package->LoadFromFile(path);
    package->AddAssetFromFile(source);
    package->SaveToFile(path);
}

} // namespace

TEST(PackageFileWrite, AFailedSaveKeepsTheEarlierPackage)
{
    asset_test::TempDir sources, big;
    test_support::TempDir dir("package_save_faults");
    // A package file elsewhere (off the small file system) that save-as copies over the target.
    const std::string bigPackage = big / "big.zip";
    SaveNewPackage(big / "big.json", bigPackage, 300000);
    const auto isWriteError = test_support::IsA<fmx::EStreamError>;
    test_support::ExpectFailedWritesKeepTheFile(
        {
            {"new", "new.zip", [&](const std::string& p) { SaveNewPackage(sources / "small.json", p, 10); },
                [&](const std::string& p) { SaveNewPackage(sources / "large.json", p, 300000); }, isWriteError},
            {"in_place", "in_place.zip", [&](const std::string& p) { SaveNewPackage(sources / "small.json", p, 10); },
                [&](const std::string& p) { UpdatePackage(sources / "large.json", p, 300000); }, isWriteError},
            {"save_as", "save_as.zip", [&](const std::string& p) { SaveNewPackage(sources / "small.json", p, 10); },
                [&](const std::string& p) {
                    TVantrelAssetsManager manager;
                    auto* package = manager.AddEmptyPackage("B");
                    package->LoadFromFile(bigPackage);
                    package->SaveToFile(p);
                },
                isWriteError},
        },
        dir.Path().string());
}

TEST(PackageFileWrite, APackageUpdatedInPlaceReadsBackWithEveryAsset)
{
    asset_test::TempDir dir;
    const std::string path = dir / "p.zip";
    SaveNewPackage(dir / "first.json", path, 100);
    UpdatePackage(dir / "second.json", path, 100);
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
