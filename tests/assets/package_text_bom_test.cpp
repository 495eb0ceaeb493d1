// Package descriptions written by other tools may start with a UTF-8 byte-order mark.
#include "lib/assets/assets_manager.h"

#include "framework/core/log.h"
#include "lib/assets/archive_reference.h"
#include "tests/support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// Three raw bytes put in front of a JSON text, so its opening brace moves from offset 0 to offset
// 3.
const std::string Utf8Mark = "\xEF\xBB\xBF";

// A package of one group of its own (no folder a new package has already) holding one asset, its descriptions as given.
void MarkedPackage(TVantrelAssetsManager& AManager, const std::string& AGroupJson, const std::string& AAssetJson,
    const std::string& AId, fmx::TMemoryStream& AArchive)
{
    TVantrelArchiveReference* ref = AManager.ArchiveReferences()->CreateArchiveInMemory("marked");
    ref->Open();
    // The asset's folder is named by its GUID, and the one-byte x.txt gives the description a real
    // file to point at.
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{{"EXTRAS/group.json", AGroupJson},
             {"EXTRAS/" + AId + "/asset.json", AAssetJson}, {"EXTRAS/" + AId + "/x.txt", "x"}}) {
        fmx::TStringStream data(text);
        ref->AddFromStream(data, name);
    }
    ref->Close();
    ref->SaveToStream([](TVantrelArchiveReference&) {}, AArchive);
    // Gives up the reference from CreateArchiveInMemory; it comes last because SaveToStream still
    // needs the archive.
    ref->DecRef();
    // Writing leaves the position at the end, so the stream is rewound for the caller to load from
    // its first byte.
    AArchive.SetPosition(0);
}

} // namespace

TEST(PackageText, DescriptionsWithAByteOrderMarkAreRead)
{
    const std::string id = fmx::GUIDToString(fmx::TGUID::NewGuid());
    const std::string group = R"({"Id":7,"Descr":"EXTRAS","AssetClass":"Vantrel.AssetsManager.TVantrelMiscAsset"})";
    const std::string asset =
        R"({"Type":"Vantrel.AssetsManager.TVantrelMiscAsset","Id":")" + id + R"(","Filename":"x.txt"})";
    struct Case {
        const char* name;
        std::string group, asset;
        int assets;
    };
    // The last number is the expected asset count. A lone mark leaves an empty description, which
    // gives 0 assets and no exception, while -1 means the load itself must throw.
    for (const Case& c : {Case{"unmarked", group, asset, 1}, Case{"both marked", Utf8Mark + group, Utf8Mark + asset, 1},
             Case{"group marked", Utf8Mark + group, asset, 1}, Case{"asset marked", group, Utf8Mark + asset, 1},
             Case{"a mark and nothing else", group, Utf8Mark, 0},
             // Two bytes of a mark are no mark: the description is damaged, which the package
             // reports rather than dropping the asset silently.
             Case{"half a mark is no mark", group, "\xEF\xBB" + asset, -1}}) {
        fmx::TMemoryStream archive;
        {
            // The writing manager is gone before the reading one exists, so what is found later
            // can only come from the archive's bytes.
            TVantrelAssetsManager writer;
            MarkedPackage(writer, c.group, c.asset, id, archive);
        }
        TVantrelAssetsManager manager;
        fmx::TLogCapture log;
        TVantrelAssetsPackage* package = manager.AddEmptyPackage("P");
        if (c.assets < 0) {
            // Offset 0 shows that the two leftover bytes were not skipped: the parser stops at the
            // very first one.
            EXPECT_THAT(test_support::MessageOf<EVantrelAssetsException>([&] { package->LoadFromStream(archive); }),
                ::testing::HasSubstr("asset.json\" - JSON parse error at offset 0"))
                << c.name;
            continue;
        }
        package->LoadFromStream(archive);
        TVantrelAssetsGroup* misc = package->GetGroup("EXTRAS");
        ASSERT_NE(misc, nullptr) << c.name;
        EXPECT_EQ(misc->Assets()->Count(), c.assets) << c.name;
        TVantrelAsset* found = package->FindAsset("x.txt", false);
        // A fatal check on both outcomes: the asset must be found when one is expected and absent
        // when none is.
        ASSERT_EQ(found != nullptr, c.assets == 1) << c.name;
        if (found) {
            EXPECT_EQ(fmx::GUIDToString(found->Id()), id) << c.name;
        }
    }
}
