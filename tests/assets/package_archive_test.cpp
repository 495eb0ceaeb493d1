/*
 * Saves packages to a stream or a zip file and loads them with a new manager, or loads archives
 * built entry by entry, then checks which groups and assets come out. Building an archive by hand
 * gives control over the JSON descriptions, so a missing id, broken JSON or a folder without
 * content can each be tried alone. GetGroup with a number goes by the kind of group, while Items
 * goes by the position in the collection, and the expectations depend on that difference.
 */
#include "lib/assets/loader.h"

#include "asset_test_util.h"
#include "framework/core/log.h"
#include "framework/core/netencoding.h"
#include "framework/graphics/bitmap.h"
#include "lib/assets/archive_reference.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace vantrel;
using asset_test::TempDir;

namespace {

// Walks Items, so the names come in the order of the collection: TEXTURE can stand first here
// although GetGroup reaches it with 1.
std::vector<std::string> PackageGroupNames(const TVantrelAssetsGroupCollection* groups)
{
    std::vector<std::string> names;
    for (int i = 0; i < groups->Count(); ++i) names.push_back(groups->Items(i)->DisplayName());
    return names;
}

// An archive made entry by entry, as another writer would have made it.
void MakeArchive(TVantrelAssetsManager& manager, const std::vector<std::pair<std::string, std::string>>& entries,
    fmx::TMemoryStream& out)
{
    TVantrelArchiveReference* ref = manager.ArchiveReferences()->CreateArchiveInMemory("handmade");
    ref->Open();
    for (const auto& [name, text] : entries) {
        fmx::TStringStream data(text);
        ref->AddFromStream(data, name);
    }
    ref->Close();
    ref->SaveToStream([](TVantrelArchiveReference&) {}, out);
    // Gives up the reference only after SaveToStream has put the whole archive into out.
    ref->DecRef();
    // Writing leaves the stream at its end, so it is rewound for the caller to load from.
    out.SetPosition(0);
}

} // namespace

TEST(PackageArchive, SavedPackageReadsBackWithItsGroupsAndAssets)
{
    TempDir dir;
    asset_test::WritePng(dir / "tex/wood.png", 6, 3, 0xFF00FF00u);
    asset_test::WritePng(dir / "tex/sky.png", 5, 5);
    asset_test::WriteText(dir / "notes.json", "{\"a\":1}");

    // Declared outside the block because the ids are all that links the saved assets to the ones
    // loaded later.
    fmx::TGUID woodId, skyId, notesId;
    fmx::TMemoryStream saved;
    {
        // This manager ends with the block, so nothing it holds in memory can help the second one.
        TVantrelAssetsManager manager;
        auto* package = manager.AddEmptyPackage("TestPackage");
        notesId = package->AddAssetFromFile(dir / "notes.json")->Id();
        woodId = package->AddAssetFromFile(dir / "tex/wood.png")->Id();
        skyId = package->AddAssetFromFile(dir / "tex/sky.png")->Id();
        package->SaveToStream(saved);
    }
    std::filesystem::remove_all(dir.Path()); // from here on only the archive holds them

    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("TestPackage");
    saved.SetPosition(0);
    fmx::TLogCapture log;
    package->LoadFromStream(saved);
    // Groups in the order the archive lists them (the kept texture entries come before those
    // that saving rewrote), then the missing kinds; index look-ups still find each kind.
    EXPECT_EQ(PackageGroupNames(package->Groups()),
        (std::vector<std::string>{
            "TEXTURE", "MODEL", "AUDIO", "VIDEO", "MISC", "DIALOGUE", "INVENTORY", "SCRIPT", "PREFAB", "SKILLS"}));
    EXPECT_EQ(package->GetGroup(4)->DisplayName(), "MISC");

    auto* wood = dynamic_cast<TVantrelTextureAsset*>(package->GetAssetFromId(1, woodId));
    ASSERT_NE(wood, nullptr);
    EXPECT_EQ(wood->Filename(), "wood.png");
    EXPECT_EQ(wood->State(), TAssetState::asLoaded);
    ASSERT_NE(wood->Bitmap(), nullptr);
    EXPECT_EQ(wood->Bitmap()->Width(), 6);
    EXPECT_EQ(wood->Bitmap()->GetPixel(0, 0), 0xFF00FF00u);
    EXPECT_NE(package->GetAssetFromId(1, skyId), nullptr);
    auto* notes = dynamic_cast<TVantrelMiscAsset*>(package->GetAssetFromId(4, notesId));
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->Extension(), ".json");
    // The text {"a":1} is 7 bytes long, so the content came back in full.
    EXPECT_EQ(notes->Stream()->Size(), 7);
    // The path is made of group name, id and file name, and it leads to the same object as the
    // look-up by id.
    EXPECT_EQ(package->FindAssetByArchivePath("TEXTURE/" + fmx::GUIDToString(woodId) + "/wood.png"), wood);
}

TEST(PackageArchive, PluralGroupNamesAndPackageFiles)
{
    TempDir dir;
    asset_test::WritePng(dir / "a.png", 2, 2);
    fmx::TGUID id;
    {
        TVantrelAssetsManager manager;
        auto* package = manager.AddEmptyPackage("P");
        package->GetGroup(1)->SetDisplayName("TEXTURES");
        // The group is renamed before it gets its first asset and before the save, so the archive
        // is written with the plural name.
        id = package->AddAssetFromFile(dir / "a.png")->Id();
        package->SaveToFile(dir / "p.zip");
    }
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("P");
    package->LoadFromFile(dir / "p.zip");
    EXPECT_EQ(package->Filename(), dir / "p.zip");
    EXPECT_EQ(package->Groups()->Items(0)->DisplayName(), "TEXTURES");
    EXPECT_EQ(package->GetGroup(1)->DisplayName(), "TEXTURES"); // through the name check
    EXPECT_NE(package->GetAssetFromId(1, id), nullptr);
    // Had "TEXTURES" not been recognised as the texture kind, a TEXTURE group would have been
    // added as missing and the count would be 11.
    EXPECT_EQ(package->Groups()->Count(), 10); // the plural group stands for its kind
    // A look-up by text needs the stored name in full, so the singular finds nothing although
    // index 1 reaches the group.
    EXPECT_EQ(package->GetGroup("TEXTURE"), nullptr);
}

TEST(PackageArchive, EntriesThatNameNoAssetLoadNone)
{
    TVantrelAssetsManager manager;
    const std::string g = "{\"Id\":0,\"Descr\":\"MODEL\",\"AssetClass\":\"Vantrel.AssetsManager.TVantrelModelAsset\"}";
    const std::string id = fmx::GUIDToString(fmx::TGUID::NewGuid());
    const std::string a = "{\"Type\":\"Vantrel.AssetsManager.TVantrelModelAsset\",\"Id\":\"" + id +
        "\",\"Filename\":\"robot.obj\",\"Extension\":\".v3d\"}";
    fmx::TMemoryStream archive;
    // Three ways to name no asset: a file directly in the group folder, an asset folder with a
    // description but no content, and a well-formed asset path under a group that has no
    // group.json.
    MakeArchive(manager,
        {{"MODEL/group.json", g}, {"MODEL/readme.txt", "two components"}, {"MODEL/" + id + "/asset.json", a},
            {"JUNK/" + id + "/x.bin", "no group description"}},
        archive);
    auto* package = manager.AddEmptyPackage("P");
    package->LoadFromStream(archive);
    EXPECT_EQ(package->GetGroup(0)->Assets()->Count(), 0); // the folder holds only asset.json
    EXPECT_EQ(package->GetGroup("JUNK"), nullptr);
    // MODEL comes from the archive and the nine missing kinds are added, while JUNK adds nothing.
    EXPECT_EQ(package->Groups()->Count(), 10);
}

TEST(PackageArchive, BrokenDescriptionsRaiseAndLeaveThePackageCleared)
{
    struct Case {
        // An empty assetJson means that the archive gets the group description alone.
        std::string groupJson, assetJson, message;
    };
    const std::string id = fmx::GUIDToString(fmx::TGUID::NewGuid());
    const std::string cls = "\"AssetClass\":\"Vantrel.AssetsManager.TVantrelMiscAsset\"";
    // The offsets point at the character that breaks the parse. In "not json" the "n" could begin
    // null, so the error is at 1; {"Type": is 8 characters long and its value is missing at 8.
    for (const Case& c : {Case{"{" + cls + "}", "", "failed to read group from json - missing \"Id\" field"},
             Case{"{\"Id\":3," + cls + ",\"Descr\":\"MISC\"}",
                 "{\"Type\":\"Vantrel.AssetsManager.TVantrelMiscAsset\",\"Filename\":\"a.txt\"}",
                 "failed to load asset - id not set"},
             // A damaged description is no missing one: its assets would go unnoticed.
             Case{"not json", "", "failed to read \"MISC/group.json\" - JSON parse error at offset 1: Invalid value."},
             Case{"{\"Id\":3," + cls + ",\"Descr\":\"MISC\"}", "{\"Type\":",
                 "failed to read \"MISC/" + id + "/asset.json\" - JSON parse error at offset 8: Invalid value."}}) {
        TVantrelAssetsManager manager;
        std::vector<std::pair<std::string, std::string>> entries{{"MISC/group.json", c.groupJson}};
        if (!c.assetJson.empty()) {
            entries.push_back({"MISC/" + id + "/asset.json", c.assetJson});
            // A content file is needed beside the description, since a folder holding only
            // asset.json yields no asset, as the test before this one shows.
            entries.push_back({"MISC/" + id + "/a.txt", "text"});
        }
        fmx::TMemoryStream archive;
        MakeArchive(manager, entries, archive);
        auto* package = manager.AddEmptyPackage("P");
        bool loadedAfter = false;
        package->OnModifyAfter = [&](TVantrelAssetsPackage*, TVantrelPackageEvent e, fmx::TObject*) {
            if (e == TVantrelPackageEvent::PackageLoad) loadedAfter = true;
        };
        EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { package->LoadFromStream(archive); }), c.message);

        // The event after loading stands for a load that was completed, so a failed one must not
        // send it.
        EXPECT_FALSE(loadedAfter);
        EXPECT_TRUE(package->HasArchive());
        // The group being read when the error came may remain, but the missing kinds are not
        // filled in, which would have made ten.
        EXPECT_LE(package->Groups()->Count(), 1);
    }
}

TEST(PackageArchive, DiskNamesInADescriptionAreTakenAsBareNames)
{
    TempDir dir;
    // A real image at the very path that the description names. If loading followed that path, the
    // asset would end up with a 3 by 3 bitmap.
    asset_test::WritePng(dir / "private/photo.png", 3, 3);
    TVantrelAssetsManager manager;
    const std::string id = fmx::GUIDToString(fmx::TGUID::NewGuid());
    const std::string g =
        "{\"Id\":1,\"Descr\":\"TEXTURE\",\"AssetClass\":\"Vantrel.AssetsManager.TVantrelTextureAsset\"}";
    // OriginalFilename is held URL encoded in the description and comes back decoded, so the path
    // is encoded here.
    const std::string a = "{\"Type\":\"Vantrel.AssetsManager.TVantrelTextureAsset\",\"Id\":\"" + id +
        "\",\"Filename\":\"photo.png\",\"Extension\":\".png\",\"OriginalFilename\":\"" +
        fmx::TNetEncoding::URL.Encode(dir / "private/photo.png") + "\"}";
    // The content entry is not the image: the asset has to look elsewhere for it.
    fmx::TMemoryStream archive;
    MakeArchive(manager,
        {{"TEXTURE/group.json", g}, {"TEXTURE/" + id + "/asset.json", a}, {"TEXTURE/" + id + "/readme.txt", "x"}},
        archive);
    auto* package = manager.AddEmptyPackage("P");
    package->LoadFromStream(archive);
    auto* asset = dynamic_cast<TVantrelTextureAsset*>(package->GetAssetFromId(1, fmx::StringToGUID(id)));
    ASSERT_NE(asset, nullptr);
    // The path survives as information, but the missing bitmap below shows that it was not opened.
    EXPECT_EQ(asset->OriginalFilename(), dir / "private/photo.png");
    EXPECT_EQ(asset->Bitmap(), nullptr);
    fmx::TMemoryStream saved;
    package->SaveToStream(saved);
    // A zip archive keeps its entry names as plain text, so a search through the raw bytes finds a
    // name that was written.
    const std::string bytes(reinterpret_cast<const char*>(saved.Memory()), size_t(saved.Size()));
    // Saving must not pull the file from disk into the archive either.
    EXPECT_EQ(bytes.find("TEXTURE/" + id + "/photo.png"), std::string::npos);
}
