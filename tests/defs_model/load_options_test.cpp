/*
 * Checks the load options value: the Create overloads, the extension lookup, the list of extra
 * animation files and the list of named streams. The tests build options on the stack and compare
 * fields directly; no model is loaded, so names such as "m.obj" need not exist. The animation test
 * works on real files, because AddAnimation decides by what it finds on disk. Packages, assets and
 * streams are passed as raw pointers, compared by address, and remain the caller's.
 */
#include "lib/defs/load_options.h"

#include "framework/core/streams.h"
#include "tests/defs_model/test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace vantrel;
using defs_model_test::TempDir;

namespace {

// Two different non-null addresses, so that a mix-up of package and asset in Create would fail the
// comparison. They may be compared but not dereferenced.
auto* const kPackage = reinterpret_cast<TVantrelAssetsPackage*>(0x10);
auto* const kAsset = reinterpret_cast<TVantrelModelAsset*>(0x20);

// Holds what the overloads have in common. Ext, Caching and OnStatus depend on the overload, so
// each caller checks those itself.
void ExpectCommonDefaults(const TVantrelLoadOptions& o, const std::string& path)
{
    EXPECT_EQ(o.FileInfo.PathOrUID, path);
    EXPECT_FALSE(o.FileInfo.StrictFilename);
    EXPECT_EQ(o.FileInfo.OpenFormat, TVantrelFileOpenFormat::fofLocal);
    EXPECT_EQ(o.FileInfo.OAuthMode, TVantrelOAuthMode::Default);
    EXPECT_TRUE(o.FileInfo.URL.empty());
    EXPECT_TRUE(o.FileInfo.Password.empty());
    EXPECT_TRUE(o.FileInfo.ClientSecret.empty());
    EXPECT_EQ(o.Package, kPackage);
    EXPECT_EQ(o.Asset, kAsset);
    EXPECT_TRUE(o.ImportLights);
    EXPECT_TRUE(o.ImportCameras);
    EXPECT_TRUE(o.ImportAnimations);
    EXPECT_TRUE(o.AdditionalAnimations.empty());
    EXPECT_TRUE(o.ExtractDirectory.empty());
    EXPECT_EQ(o.BitmapCache, nullptr);
    EXPECT_EQ(o.TextureLimits, fmx::TPoint(0, 0));
    EXPECT_TRUE(o.Storage.empty());
}

} // namespace

TEST(LoadOptions, ConstructorsSetTheirOwnFieldsAndDefaults)
{
    const auto a = TVantrelLoadOptions::Create("m.obj", kPackage, kAsset);
    ExpectCommonDefaults(a, "m.obj");
    EXPECT_TRUE(a.FileInfo.Ext.empty());
    EXPECT_EQ(a.Caching, 0);
    EXPECT_FALSE(a.OnStatus);

    const auto b = TVantrelLoadOptions::Create("m.bin", ".obj", kPackage, kAsset);
    ExpectCommonDefaults(b, "m.bin");
    EXPECT_EQ(b.FileInfo.Ext, ".obj");
    EXPECT_EQ(b.Caching, 0);
    EXPECT_FALSE(b.OnStatus);

    // 0b101 sets bits 0 and 2, and the next overload gets 0b010, bit 1 alone, so a lost or fixed
    // flag value would show.
    const auto c = TVantrelLoadOptions::Create("m.fbx", TAnimationCachingFlags(0b101), kPackage, kAsset);
    ExpectCommonDefaults(c, "m.fbx");
    EXPECT_TRUE(c.FileInfo.Ext.empty());
    EXPECT_EQ(c.Caching, 0b101);
    EXPECT_FALSE(c.OnStatus);

    fmx::TObject loader;
    // Starts as null, so equality with &loader later proves that the stored callback ran and
    // passed its argument through.
    fmx::TObject* reported = nullptr;
    const auto d = TVantrelLoadOptions::Create(
        "m.gltf", TAnimationCachingFlags(0b010), [&](fmx::TObject* ALoader) { reported = ALoader; }, kPackage, kAsset);
    ExpectCommonDefaults(d, "m.gltf");
    EXPECT_TRUE(d.FileInfo.Ext.empty());
    EXPECT_EQ(d.Caching, 0b010);
    // Stops the test here if no callback was stored, because the next line calls it.
    ASSERT_TRUE(d.OnStatus);
    d.OnStatus(&loader);
    EXPECT_EQ(reported, &loader);

    // A default-built value (what a reader copies before filling it) imports nothing on its own.
    const TVantrelLoadOptions none;
    EXPECT_FALSE(none.ImportAnimations);
    EXPECT_FALSE(none.OnStatus);
}

TEST(LoadOptions, GetExtension)
{
    struct Case {
        const char* path;
        const char* ext;
        const char* expected;
    };
    // A given ext wins over the path. Otherwise the result runs from the last dot of the last path
    // component, with the dot and the letter case kept: "archive.tar.gz" gives ".gz". Both slashes
    // and the drive colon end a component, so the dot in "old.dir/model" does not count.
    const Case cases[] = {
        {R"(C:\data\Robot.FBX)", "", ".FBX"},
        {"/models/robot.fbx", ".obj", ".obj"},
        {R"(models\readme)", "", ""},
        {R"(old.dir\model)", "", ""},
        {"old.dir/model", "", ""},
        {"C:model.3ds", "", ".3ds"},
        {"C:name", "", ""},
        {"archive.tar.gz", "", ".gz"},
        {"dir/.hidden", "", ".hidden"},
        {"trailing.", "", "."},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // Tests the first character, so ext must be non-null in each row. An empty one selects the
        // overload without an extension.
        const auto o = *c.ext ? TVantrelLoadOptions::Create(c.path, c.ext, nullptr, nullptr)
                              : TVantrelLoadOptions::Create(c.path, nullptr, nullptr);
        EXPECT_EQ(o.GetExtension(), c.expected) << "path " << c.path << ", ext " << c.ext;
    }
}

TEST(LoadOptions, AddAnimationTakesOnlyExistingFiles)
{
    TempDir dir;
    const std::string walk = dir / "walk.fbx";
    const std::string run = dir / "run.fbx";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // AddAnimation looks for it.
    std::ofstream(walk) << "x";
    std::ofstream(run) << "x";
    const std::string link = dir / "link.fbx";
    std::filesystem::create_symlink(walk, link);
    const std::string dangling = dir / "dangling.fbx";
    std::filesystem::create_symlink(dir / "gone.fbx", dangling);

    auto o = TVantrelLoadOptions::Create("m.fbx", nullptr, nullptr);
    // Create turns this on, so it is cleared to show that refused paths leave it alone and an
    // accepted one sets it again.
    o.ImportAnimations = false;
    EXPECT_EQ(o.AddAnimation(dir / "missing.fbx"), -1);
    EXPECT_EQ(o.AddAnimation(dangling), -1);
    EXPECT_EQ(o.AddAnimation(dir / "models"), -1); // a folder is not a file
    EXPECT_FALSE(o.ImportAnimations);
    EXPECT_TRUE(o.AdditionalAnimations.empty());

    EXPECT_EQ(o.AddAnimation(walk), 0);
    EXPECT_TRUE(o.ImportAnimations);
    EXPECT_EQ(o.AddAnimation(run), 1);
    // A link is judged by its target but stored under its own path. It leads to the same file as
    // walk, yet gets a new index, 2.
    EXPECT_EQ(o.AddAnimation(link), 2);
    EXPECT_EQ(o.AdditionalAnimations, (std::vector<std::string>{walk, run, link}));
}

TEST(LoadOptions, StorageIsLookedUpByExactNameAndNeverOwned)
{
    // Declared outside the inner block so that both streams outlive the options and their copy.
    fmx::TMemoryStream first;
    fmx::TMemoryStream second;
    {
        auto o = TVantrelLoadOptions::Create("m.glb", nullptr, nullptr);
        EXPECT_EQ(o.GetStorage("a"), nullptr);
        // A null stream is refused without making an entry.
        EXPECT_EQ(o.AddStorage("a", nullptr), -1);
        EXPECT_TRUE(o.Storage.empty());
        EXPECT_EQ(o.AddStorage("a", &first), 0);
        // A repeated name is appended as index 1 and does not replace the first; the lookup
        // returns the earliest match.
        EXPECT_EQ(o.AddStorage("a", &second), 1);
        EXPECT_EQ(o.GetStorage("a"), &first);
        EXPECT_EQ(o.GetStorage("A"), nullptr);
        EXPECT_EQ(o.GetStorage(""), nullptr);

        // Copies share the caller's streams.
        const TVantrelLoadOptions copy = o;
        EXPECT_EQ(copy.GetStorage("a"), &first);
    }
    // The options are gone; the streams are still the caller's and usable.
    first.WriteBuffer("ok", 2);
    EXPECT_EQ(first.Size(), 2);
}
