/*
 * Checks the asset tree that a manager holds: packages contain kind groups, groups contain assets,
 * and a model asset carries sub-groups of its own. Most tests add assets through a group and then
 * ask the package for them by index, GUID, file name or archive path, expecting the same pointer
 * back. Refusals are checked by how they show: a null or false result, a logged line, or an
 * exception with its exact text. The remaining tests cover the class tables, which map extensions
 * and class names to asset classes, and the release of a package's archive.
 */
#include "lib/assets/assets_manager.h"

#include "asset_test_util.h"
#include "framework/core/log.h"
#include "lib/assets/archive_reference.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace vantrel;
using asset_test::TempDir;

namespace {

// The test framework builds a new fixture for each test, so groups, assets and event handlers set
// by one test do not reach the next.
struct PackageFixture : ::testing::Test {
    TVantrelAssetsManager manager;
    // Members are initialised in declaration order, so the manager has to stay above the package
    // that it creates.
    TVantrelAssetsPackage* package = manager.AddEmptyPackage("TestPackage");
};

// Keeps the order of the collection, so comparing the result with kKinds checks positions as well
// as names.
std::vector<std::string> GroupNames(const TVantrelAssetsGroupCollection* groups)
{
    std::vector<std::string> names;
    for (int i = 0; i < groups->Count(); ++i) names.push_back(groups->Items(i)->DisplayName());
    return names;
}

// The position in this list is the number the tests pass to GetGroup and GetSubGroup: 0 is MODEL,
// 1 TEXTURE, 2 AUDIO, 4 MISC and 9 SKILLS. Reordering it would break the first two tests.
const std::vector<std::string> kKinds = {
    "MODEL", "TEXTURE", "AUDIO", "VIDEO", "MISC", "DIALOGUE", "INVENTORY", "SCRIPT", "PREFAB", "SKILLS"};

} // namespace

TEST_F(PackageFixture, NewPackageHasTheTenKindGroupsInOrderAndAGuid)
{
    EXPECT_EQ(GroupNames(package->Groups()), kKinds);
    EXPECT_FALSE(package->GUID().IsEmpty());
    EXPECT_EQ(manager.GetPackage("TestPackage"), package);
    EXPECT_EQ(manager.GetPackage(package->GUID()), package);
    EXPECT_EQ(manager.GetPackageIndex("testpackage"), -1); // names compare case-sensitively
    // Initialize again adds nothing that is present.
    package->Initialize();
    EXPECT_EQ(package->Groups()->Count(), 10);
    // Position, GroupIndex and the GroupId of the asset class agree, which is what lets a plain
    // number name a kind.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(package->GetGroup(i)->AssetClass()->GroupId, i);
        EXPECT_EQ(package->GetGroup(i)->GroupIndex(), i);
    }
    // One past the end and below zero both give null here, whereas GetAssetFromId with a bad group
    // index throws.
    EXPECT_EQ(package->GetGroup(10), nullptr);
    EXPECT_EQ(package->GetGroup(-1), nullptr);
}

TEST_F(PackageFixture, ModelAssetHasTenSubGroupsNamedAsTheKinds)
{
    // The group decides the class of the asset, so the cast checks that group 0 makes models. With
    // false as the strict flag the folder is dropped: "dir/robot.obj" is stored as "robot.obj".
    auto* model = dynamic_cast<TVantrelModelAsset*>(package->GetGroup(0)->AddEmptyAsset("dir/robot.obj", false));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->Filename(), "robot.obj");
    EXPECT_EQ(GroupNames(model->SubGroups()), kKinds);
    EXPECT_EQ(model->GetSubGroup(1)->OwnerAsset(), model);
    EXPECT_EQ(model->GetSubGroup(1)->Package(), package);
    // The path of a sub-group runs through its owner and uses the owner's GUID, not its file name,
    // so two models of the same name keep separate folders.
    EXPECT_EQ(model->GetSubGroup(1)->GetArchivePath(), "MODEL/" + fmx::GUIDToString(model->Id()) + "/TEXTURE");
    EXPECT_EQ(model->GetSubGroup(10), nullptr);
    EXPECT_EQ(model->GetSubGroup(-1), nullptr);
    // Strict keeps the whole path.
    EXPECT_EQ(package->GetGroup(0)->AddEmptyAsset("dir/robot.obj", true)->Filename(), "dir/robot.obj");
}

TEST_F(PackageFixture, GroupIndexLooksUpByNameWhenTheOrderDoesNotMatch)
{
    // As after reading a package whose writer used the plural names in another order.
    auto* textures = package->Groups()->Items(3);
    package->Groups()->Items(1)->SetDisplayName("OTHER");
    // Now index 1 is called "OTHER" and index 3 "TEXTURES". GetGroup(1) finds the wrong name at
    // its own position, looks for the kind by name, and must accept the plural at index 3.
    textures->SetDisplayName("TEXTURES");
    {
        fmx::TLogCapture log;
        EXPECT_EQ(package->GetGroup(1), textures);
        EXPECT_TRUE(log.Contains("invalid group id <> name correlation found for \"TEXTURE\""));
    }
    {
        // A new capture in its own block starts empty, so the mismatch logged above cannot hide
        // whether a matching group stays silent.
        fmx::TLogCapture log;
        EXPECT_EQ(package->GetGroup(0)->DisplayName(), "MODEL");
        EXPECT_TRUE(log.Lines().empty());
    }
    // Neither name exists any more: null.
    textures->SetDisplayName("SOMETHING");
    fmx::TLogCapture log;
    EXPECT_EQ(package->GetGroup(1), nullptr);
    EXPECT_TRUE(log.Contains("\"TEXTURE\""));
}

TEST_F(PackageFixture, AddEmptyAssetByGuidRaisesEventsAndRefusesADuplicate)
{
    // Events are recorded with their item pointer, so both the order of the two callbacks and what
    // they are handed can be checked.
    std::vector<std::pair<TVantrelPackageEvent, fmx::TObject*>> before, after;
    package->OnModifyBefore = [&](TVantrelAssetsPackage* p, TVantrelPackageEvent e, fmx::TObject* item) {
        EXPECT_EQ(p, package);
        before.emplace_back(e, item);
    };
    package->OnModifyAfter = [&](TVantrelAssetsPackage*, TVantrelPackageEvent e, fmx::TObject* item) {
        after.emplace_back(e, item);
    };
    const fmx::TGUID id = fmx::TGUID::NewGuid();
    TVantrelAsset* asset = package->GetGroup(1)->AddEmptyAsset(id);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->Id(), id);
    EXPECT_TRUE(asset->Filename().empty());
    EXPECT_NE(dynamic_cast<TVantrelTextureAsset*>(asset), nullptr);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].first, TVantrelPackageEvent::AssetAdd);
    // Before an addition there is no asset to hand over yet, so the item is null; the event after
    // it carries the new asset.
    EXPECT_EQ(before[0].second, nullptr);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].second, asset);

    // A second asset under the same GUID throws and leaves the first in place. What the handlers
    // saw during this attempt is not checked; the lists are cleared before the removal.
    EXPECT_THROW(package->GetGroup(1)->AddEmptyAsset(id), fmx::EListError);
    EXPECT_EQ(package->GetGroup(1)->Assets()->Count(), 1);
    EXPECT_EQ(package->GetAssetFromId(1, id), asset);

    // Removal: the asset with the event before it is freed, null after.
    before.clear();
    after.clear();
    package->GetGroup(1)->Assets()->Remove(id);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].first, TVantrelPackageEvent::AssetRemove);
    EXPECT_EQ(before[0].second, asset);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].second, nullptr);
}

TEST_F(PackageFixture, AddAssetChecksClassAndGuid)
{
    TVantrelAssetsGroup* textures = package->GetGroup(1);
    TVantrelAsset* present = textures->AddEmptyAsset("wood.png", false);

    // The twin has another file name but the same GUID, so the refusal below can come from the
    // GUID alone. This route logs and returns false, where AddEmptyAsset with a used GUID throws.
    auto twin = std::make_unique<TVantrelTextureAsset>(textures);
    twin->SetId(present->Id());
    twin->SetFilename("twin.png");
    fmx::TLogCapture log;
    EXPECT_FALSE(textures->AddAsset(std::move(twin)));
    EXPECT_TRUE(log.Contains("asset \"twin.png\" already exists in group \"TEXTURE\""));
    EXPECT_EQ(textures->Assets()->Count(), 1);
    EXPECT_EQ(textures->GetAssetFromId(present->Id()), present);

    // A wrong class throws instead of returning false. The message gives the class the group
    // expects first, then the class it was given.
    EXPECT_EQ(test_support::MessageOf<EVantrelAssetsException>(
                  [&] { package->GetGroup(0)->AddAsset(std::make_unique<TVantrelTextureAsset>(nullptr)); }),
        "failed to add existing asset - invalid group class "
        "Vantrel.AssetsManager.TVantrelModelAsset <> Vantrel.AssetsManager.TVantrelTextureAsset");
    EXPECT_FALSE(textures->AddAsset(nullptr));
    // An asset built without a group is accepted. With "wood.png" that makes two, which also shows
    // that the twin and the null added nothing.
    EXPECT_TRUE(textures->AddAsset(std::make_unique<TVantrelTextureAsset>(nullptr)));
    EXPECT_EQ(textures->Assets()->Count(), 2);
}

TEST_F(PackageFixture, OwnerLookupsGoToTheOwnersSubGroupOrThePackage)
{
    auto* model = package->GetGroup(0)->AddEmptyAsset("robot.obj", false);
    const fmx::TGUID id = fmx::TGUID::NewGuid();
    TVantrelAsset* inModel = model->GetSubGroup(1)->AddEmptyAsset(id);
    TVantrelAsset* inPackage = package->GetGroup(1)->AddEmptyAsset(fmx::TGUID::NewGuid());

    // With an owner the search stays in that owner's sub-group, and with null it stays in the
    // package's group. Neither falls back to the other, so each GUID is found on one side and
    // missed on the other.
    EXPECT_EQ(package->GetOwnerAssetFromId(model, 1, id), inModel);
    EXPECT_EQ(package->GetOwnerAssetFromId(nullptr, 1, id), nullptr);
    EXPECT_EQ(package->GetOwnerAssetFromId(nullptr, 1, inPackage->Id()), inPackage);
    EXPECT_EQ(package->GetOwnerAssetFromId(model, 1, inPackage->Id()), nullptr);

    // A texture has no sub-groups: the owner check names the index and the GUID.
    EXPECT_EQ(test_support::MessageOf<EVantrelAssetsException>([&] { package->GetOwnerAssetFromId(inModel, 1, id); }),
        "invalid group name \"1\" for asset \"" + fmx::GUIDToString(id) + "\"");
    // A model has ten sub-groups, so 12 is out of range. The file look-up puts the file name in
    // the message where the GUID look-up puts the GUID.
    EXPECT_EQ(test_support::MessageOf<EVantrelAssetsException>(
                  [&] { package->GetOwnerAssetFromFile(model, 12, "wood.png"); }),
        "invalid group name \"12\" for asset \"wood.png\"");
    EXPECT_THROW(package->GetAssetFromId(42, id), EVantrelAssetsException);
}

TEST_F(PackageFixture, FindAssetStrictAndByFileName)
{
    package->GetGroup(1)->AddEmptyAsset("wood.png", false);
    // Non-strict look-up compares the part after the last separator, so the folder is ignored;
    // strict compares the whole text with the stored "wood.png" and fails.
    EXPECT_NE(package->FindAsset("/models/car/wood.png", false), nullptr);
    EXPECT_EQ(package->FindAsset("/models/car/wood.png", true), nullptr);
    EXPECT_NE(package->FindAsset("wood.png", true), nullptr);
    EXPECT_TRUE(package->AssetExists("x\\wood.PNG") == false); // file names compare case-sensitively
    // A backslash counts as a separator too, so the miss just above is due to the upper-case
    // extension and not to the folder.
    EXPECT_NE(package->FindAsset("x\\wood.png", false), nullptr);
}

// Names one character apart are other assets and groups, whichever was added first.
TEST_F(PackageFixture, NamesOneCharacterApartFindTheirOwnAssetAndGroup)
{
    TVantrelAssetsGroup* textures = package->GetGroup(1);
    TVantrelAsset* wood1 = textures->AddEmptyAsset("wood1.png", false);
    TVantrelAsset* wood = textures->AddEmptyAsset("wood.png", false);
    TVantrelAsset* ood = textures->AddEmptyAsset("ood.png", false);
    for (const bool strict : {true, false}) {
        EXPECT_EQ(package->FindAsset("wood.png", strict), wood) << strict;
        EXPECT_EQ(package->FindAsset("wood1.png", strict), wood1) << strict;
        EXPECT_EQ(package->FindAsset("ood.png", strict), ood) << strict;
        EXPECT_EQ(package->FindAsset("woo.png", strict), nullptr) << strict;
        EXPECT_EQ(package->FindAsset("wood2.png", strict), nullptr) << strict;
    }
    EXPECT_EQ(package->FindAsset("/models/wood.png", false), wood);
    EXPECT_EQ(package->FindAsset("/models/wood1.png", false), wood1);
    // "good.png" ends in "ood.png", which exists. A match on the ending that did not require a
    // separator before it would wrongly return that asset.
    EXPECT_EQ(package->FindAsset("/models/good.png", false), nullptr);
    EXPECT_EQ(package->GetGroup("TEXTURE"), textures);
    EXPECT_EQ(package->GetGroup("TEXTUR"), nullptr);
    EXPECT_EQ(package->GetGroup("TEXTURE "), nullptr);
    EXPECT_EQ(package->GetGroupIndex("SKILLS"), 9);
    EXPECT_EQ(package->GetGroupIndex("SKILL"), -1);
    EXPECT_EQ(package->GetGroupIndex(textures), package->GetGroupIndex("TEXTURE"));
    TVantrelAssetsPackage* other = manager.AddEmptyPackage("Other");
    // Passing a group looks for that very object: the other package has a TEXTURE group as well,
    // yet it is not a member here.
    EXPECT_EQ(package->GetGroupIndex(other->GetGroup("TEXTURE")), -1);
}

TEST_F(PackageFixture, ArchivePathLeadsThroughGroupsAndGuids)
{
    auto* model = package->GetGroup(0)->AddEmptyAsset("robot.obj", false);
    auto* tex = model->GetSubGroup(1)->AddEmptyAsset(fmx::TGUID::NewGuid());
    const std::string m = fmx::GUIDToString(model->Id());
    const std::string t = fmx::GUIDToString(tex->Id());
    EXPECT_EQ(package->FindAssetByArchivePath("MODEL/" + m + "/robot.obj"), model);
    // Each level is a group name followed by a GUID, and the path ends with a file name. This
    // texture was added by GUID and has no file name, so "wood.png" does not decide the match.
    EXPECT_EQ(package->FindAssetByArchivePath("MODEL\\" + m + "\\TEXTURE\\" + t + "\\wood.png"), tex);
    // Without the closing file name the path is incomplete and gives null, even though the GUID is
    // right.
    EXPECT_EQ(package->FindAssetByArchivePath("MODEL/" + m), nullptr);
    EXPECT_EQ(package->FindAssetByArchivePath("MODEL/not-a-guid/robot.obj"), nullptr);
    EXPECT_EQ(package->FindAssetByArchivePath("NOPE/" + m + "/robot.obj"), nullptr);
}

TEST_F(PackageFixture, AddAssetFromFileByExtension)
{
    TempDir dir;
    asset_test::WriteText(dir / "notes.TXT", "hello");
    auto* misc = dynamic_cast<TVantrelMiscAsset*>(package->AddAssetFromFile(dir / "notes.TXT"));
    ASSERT_NE(misc, nullptr);
    EXPECT_EQ(misc->Group(), package->GetGroup(4));
    // The extension is lower-cased to choose the group, while the stored file below keeps the
    // spelling "notes.TXT".
    EXPECT_EQ(misc->Extension(), ".txt");
    EXPECT_EQ(misc->Stream()->Size(), 5);
    // The import stored it: group description, asset description and the bytes.
    const std::string folder = "MISC/" + fmx::GUIDToString(misc->Id());
    auto* archive = package->GetArchive();
    archive->Open();
    EXPECT_TRUE(archive->FileExists("MISC/group.json"));
    EXPECT_TRUE(archive->FileExists(folder + "/asset.json"));
    EXPECT_TRUE(archive->FileExists(folder + "/notes.TXT"));
    archive->Close();
    // Found again, not imported twice.
    EXPECT_EQ(package->AddAssetFromFile(dir / "notes.TXT"), misc);

    // This file is not written to the folder, so the refusal rests on its extension, reported in
    // lower case.
    EXPECT_EQ(test_support::MessageOf<EVantrelAssetsException>([&] { package->AddAssetFromFile(dir / "thing.XYZ"); }),
        "no valid asset group for this media type found: " + (dir / "thing.XYZ") + " [\".xyz\"]");
}

TEST_F(PackageFixture, StreamAssetExtensionRules)
{
    TVantrelAssetsGroup* audio = package->GetGroup(2);
    fmx::TStringStream bytes("ID3");
    auto* song = audio->GetAssetFromStream("Song.MP3", &bytes, false);
    EXPECT_EQ(song->Extension(), ".mp3");
    struct Case {
        const char* name;
        const char* message;
    };
    // Three names the audio group must refuse: one without an extension, one with another kind's
    // extension, and an empty one. Each has its own message.
    for (const Case& c : {Case{"noextension", "AssetsManager.AudioAsset exception - invalid file extension"},
             Case{"clip.mp4", "AssetsManager.AudioAsset - unsupported file format \".mp4\""},
             Case{"", "AssetsManager.AudioAsset - filename empty"}}) {
        fmx::TStringStream data("x");
        EXPECT_EQ(
            test_support::MessageOf<EVantrelAssetsException>([&] { audio->GetAssetFromStream(c.name, &data, false); }),
            c.message);
    }
    // Still just the song: a refused stream leaves no half-made asset in the group.
    EXPECT_EQ(audio->Assets()->Count(), 1);
}

TEST(AssetClasses, SupportedClassByExtensionIsCaseSensitive)
{
    EXPECT_EQ(GetSupportedAssetClass(".png"), TVantrelTextureAsset::StaticAssetClass());
    EXPECT_EQ(GetSupportedAssetClass(".dae"), TVantrelModelAsset::StaticAssetClass());
    EXPECT_EQ(GetSupportedAssetClass(".ssf"), TVantrelSkillsAsset::StaticAssetClass());
    // The table holds lower-case keys with their dot, and callers have to lower-case first, as the
    // import of "notes.TXT" does.
    EXPECT_EQ(GetSupportedAssetClass(".PNG"), nullptr);
    EXPECT_EQ(GetSupportedAssetClass(".xyz"), nullptr);
    EXPECT_EQ(
        FindAssetClassByName("Vantrel.AssetsManager.TVantrelTextureAsset"), TVantrelTextureAsset::StaticAssetClass());
    // A class counts as inheriting from itself, and the relation runs from derived to base but not
    // back.
    EXPECT_TRUE(TVantrelAudioAsset::StaticAssetClass()->InheritsFrom(TVantrelStreamAsset::StaticAssetClass()));
    EXPECT_TRUE(TVantrelAudioAsset::StaticAssetClass()->InheritsFrom(TVantrelAudioAsset::StaticAssetClass()));
    EXPECT_FALSE(TVantrelStreamAsset::StaticAssetClass()->InheritsFrom(TVantrelAudioAsset::StaticAssetClass()));
    EXPECT_FALSE(TVantrelTextureAsset::StaticAssetClass()->InheritsFrom(TVantrelModelAsset::StaticAssetClass()));
}

TEST(AssetClasses, GroupClassByRegisteredName)
{
    // Short class names are resolved through this registration, so it comes before
    // SetAssetClassName and is undone at the end to leave no trace for other tests.
    RegisterAssetClasses();
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("P");
    TVantrelAssetsGroup* group = package->GetGroup(4);
    group->SetAssetClassName("TVantrelVideoAsset");
    EXPECT_EQ(group->AssetClass(), TVantrelVideoAsset::StaticAssetClass());
    group->SetAssetClassName("TComponent"); // registered elsewhere or not: not an asset class
    EXPECT_NE(group->AssetClass(), nullptr);
    group->SetAssetClassName("TNoSuchClass");
    // An unknown name falls back to the base asset class instead of leaving the group without one.
    EXPECT_EQ(group->AssetClass(), TVantrelAsset::StaticAssetClass());
    EXPECT_EQ(group->GetAssetClassName(), "TVantrelAsset");
    UnregisterAssetClasses();
}

TEST(AssetsManager, RemovingAPackageReleasesItsArchiveOnce)
{
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("Mem");
    TVantrelArchiveReference* archive = package->GetArchive();
    // The package holds the one reference; asking for the archive does not add another.
    EXPECT_EQ(archive->RefCount(), 1);
    EXPECT_TRUE(manager.ArchiveReferences()->ArchiveExists("Mem"));
    package->GetGroup(1)->AddEmptyAsset("wood.png", false);
    // The package and archive pointers are not used after this; the checks go through the manager
    // by name.
    manager.RemovePackage("Mem");
    EXPECT_EQ(manager.GetPackage("Mem"), nullptr);
    EXPECT_FALSE(manager.ArchiveReferences()->ArchiveExists("Mem"));
}
