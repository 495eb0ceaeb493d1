/*
 * Checks how texture assets are named, described in JSON, imported, decoded and stored in a
 * package's archive. Most tests write small images to a temporary folder, import them through a
 * group of a package, then look both at the live bitmap and at the archive entries under the
 * asset's GUID. Decoding may wait until Bitmap() is called, so several tests delete the source
 * file or end a load first to see where the pixels come from. The fixture tests share a model
 * folder with images inside and outside it, and import while a loader scope is active, which
 * confines texture paths to that folder.
 */
#include "lib/assets/assets_manager.h"

#include "asset_test_util.h"
#include "framework/core/log.h"
#include "framework/graphics/bitmap.h"
#include "framework/core/netencoding.h"
#include "framework/json/json.h"
#include "lib/assets/archive_reference.h"
#include "lib/assets/loader.h"
#include "tests/support/test_support.h"
#include "tests/support/command_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace vantrel;
using asset_test::TempDir;

namespace {

// Names come back in the order they were written, so comparing the result with a list checks the
// field order as well as the set of fields.
std::vector<std::string> PairNames(const fmx::TJSONObject& json)
{
    std::vector<std::string> names;
    for (int i = 0; i < json.Count(); ++i) names.push_back(json.Pairs(i)->Name());
    return names;
}

// A missing field records a failure but does not stop the test; the caller then compares against
// an empty string.
std::string Text(const fmx::TJSONObject& json, const char* name)
{
    std::string v;
    EXPECT_TRUE(json.TryGetValue(name, v)) << name;
    return v;
}

// Gives the loader scope an object to point at. It reads nothing, because the tests call the
// import functions themselves while the scope is open.
class NullLoader : public TVantrelLoader
{
public:
    TModelDefPtr LoadModelDefFromStream(fmx::TStream*, const TVantrelLoadOptions&) override { return nullptr; }
};

// A load of the model file at modelPath runs on this thread while the scope lives.
struct LoadRunning {
    // Must stay declared before the scope: members are built in this order and destroyed in
    // reverse, so the loader whose address the scope is given outlives it.
    NullLoader loader;
    TVantrelCurrentLoaderScope scope;
    explicit LoadRunning(const std::string& modelPath)
        : scope(&loader, TVantrelLoadOptions::Create(modelPath, nullptr, nullptr))
    { }
};

// Opens the archive only for the lookup and closes it again, so each call stands alone between
// other package operations.
bool ArchiveHasEntry(TVantrelArchiveReference* archive, const std::string& name)
{
    archive->Open();
    bool found = archive->FileExists(name);
    archive->Close();
    return found;
}

std::vector<std::string> EntriesEndingWith(TVantrelArchiveReference* archive, const std::string& suffix)
{
    std::vector<std::string> r;
    // The length test comes first because the subtraction is unsigned: for a 6-character name and
    // a 10-character suffix it would wrap to a huge position and compare() would throw.
    for (const auto& n : archive->GetFileNames())
        if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            r.push_back(n);
    return r;
}

} // namespace

TEST(TextureAsset, JsonRoundTripWithUrlEncoding)
{
    TVantrelTextureAsset asset(nullptr);
    // With a null stream and a path that does not exist, the import only records names; nothing is
    // read until the bitmap is asked for.
    asset.ImportFromStream("/some where/My Wood+Grain ü.JPG", nullptr, {});
    EXPECT_EQ(asset.Filename(), "My Wood+Grain ü.JPG");
    EXPECT_EQ(asset.OriginalFilename(), "/some where/My Wood+Grain ü.JPG");
    EXPECT_EQ(asset.Extension(), ".JPG"); // a free-standing asset takes the file's extension

    auto json = asset.ToJSON();
    EXPECT_EQ(PairNames(*json),
        (std::vector<std::string>{"Type", "Id", "Version", "Filename", "Extension", "OriginalFilename"}));
    EXPECT_EQ(Text(*json, "Type"), "Vantrel.AssetsManager.TVantrelTextureAsset");
    EXPECT_EQ(Text(*json, "Id"), fmx::GUIDToString(asset.Id()));
    EXPECT_EQ(Text(*json, "Version"), "1.3");
    // Form-style encoding of the UTF-8 bytes: each space becomes +, a real + becomes %2B so the
    // two stay apart, and ü becomes its two bytes %C3%BC.
    EXPECT_EQ(Text(*json, "Filename"), "My+Wood%2BGrain+%C3%BC.JPG");
    EXPECT_EQ(Text(*json, "OriginalFilename"), Text(*json, "Filename"));

    TVantrelTextureAsset back(nullptr);
    back.FromJSON(json.get());
    EXPECT_EQ(back.Id(), asset.Id());
    EXPECT_EQ(back.Filename(), asset.Filename());
    EXPECT_EQ(back.Extension(), ".JPG");
    EXPECT_EQ(back.OriginalFilename(), asset.Filename()); // the source folder is not stored
}

TEST(TextureAsset, FromJsonNeedsAValidId)
{
    TVantrelTextureAsset asset(nullptr);
    fmx::TJSONObject noId;
    noId.AddPair("Filename", "a.png");
    // Handlers are tried in order, so the specific class is listed first; after fmx::Exception it
    // could never report that the wrong type was thrown.
    try {
        asset.FromJSON(&noId);
        FAIL() << "expected the id check";
    } catch (const EVantrelAssetsException&) {
        FAIL() << "the plain exception class is expected";
    } catch (const fmx::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to load asset - id not set");
    }
    fmx::TJSONObject badId;
    badId.AddPair("Id", "{not-a-guid}");
    EXPECT_THROW(asset.FromJSON(&badId), fmx::EConvertError);
    fmx::TJSONObject badEscape;
    badEscape.AddPair("Id", fmx::GUIDToString(fmx::TGUID::NewGuid()));
    // The Id is valid here, so the load gets past that check and fails on the name: zz is not a
    // pair of hex digits.
    badEscape.AddPair("Filename", "a%zz.png");
    EXPECT_THROW(asset.FromJSON(&badEscape), fmx::EConvertError);
}

TEST(TextureAsset, EmptyNamesAreRefused)
{
    TVantrelTextureAsset asset(nullptr);
    EXPECT_EQ(test_support::MessageOf<EVantrelAssetsException>([&] { asset.ImportFromStream("", nullptr, {}); }),
        "AssetsManager.TextureAsset - filename empty");
    EXPECT_THROW(asset.ImportFromCachedBitmap("", std::make_unique<fmx::TBitmap>(1, 1)), EVantrelAssetsException);
}

TEST(TextureAsset, CachedBitmapIsTakenOverAsStandalone)
{
    TVantrelTextureAsset asset(nullptr);
    auto bitmap = std::make_unique<fmx::TBitmap>(3, 2);
    // The address is noted before the move empties the unique_ptr; finding it again in Bitmap()
    // proves the asset took over this object instead of copying it.
    fmx::TBitmap* raw = bitmap.get();
    // Backslashes count as separators whatever the platform, so the bare name is skin.tga and not
    // the whole path.
    asset.ImportFromCachedBitmap("C:\\models\\skin.tga", std::move(bitmap));
    EXPECT_EQ(asset.Filename(), "skin.tga");
    EXPECT_EQ(asset.Extension(), ".tga");
    EXPECT_TRUE(asset.Cached());
    EXPECT_TRUE(asset.IsStandalone());
    EXPECT_EQ(asset.Bitmap(), raw);
}

TEST(TextureAsset, ImportFromARealFileDecodesAndStoresPng)
{
    TempDir dir;
    asset_test::WritePng(dir / "tex/Wood.png", 8, 4, 0xFF102030u);
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("TestPackage");
    auto* asset = dynamic_cast<TVantrelTextureAsset*>(package->AddAssetFromFile(dir / "tex/Wood.png"));
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->Filename(), "Wood.png");
    EXPECT_EQ(asset->OriginalFilename(), dir / "tex/Wood.png");
    ASSERT_NE(asset->Bitmap(), nullptr);
    EXPECT_EQ(asset->Bitmap()->Width(), 8);
    EXPECT_EQ(asset->Bitmap()->GetPixel(1, 1), 0xFF102030u);

    // An asset's files live under the group's name, then its GUID, so two assets with the same
    // file name do not collide.
    const std::string folder = "TEXTURE/" + fmx::GUIDToString(asset->Id());
    TVantrelArchiveReference* archive = package->GetArchive();
    EXPECT_TRUE(ArchiveHasEntry(archive, "TEXTURE/group.json"));
    EXPECT_TRUE(ArchiveHasEntry(archive, folder + "/asset.json"));
    // Fatal, unlike the two checks before it, because the entry is read back below.
    ASSERT_TRUE(ArchiveHasEntry(archive, folder + "/Wood.png"));

    // The stored entry is an image on its own: read it back from the archive alone.
    archive->Open();
    fmx::TMemoryStream entry;
    TZipHeader header;
    archive->ReadToStream(folder + "/Wood.png", &entry, header);
    archive->Close();
    fmx::TBitmap stored;
    stored.LoadFromStream(entry);
    EXPECT_EQ(stored.Width(), 8);
    EXPECT_EQ(stored.Height(), 4);

    // A second asset made from the description alone finds its bitmap in the archive.
    std::filesystem::remove_all(dir.Path() / "tex");
    // Group 1 is the texture group. The new asset takes its Id from the JSON, which leads it to
    // the same archive folder, and with the source folder deleted the archive is the one place
    // left to read from.
    TVantrelTextureAsset fromArchive(package->GetGroup(1));
    fromArchive.FromJSON(asset->ToJSON().get());
    ASSERT_NE(fromArchive.Bitmap(), nullptr);
    EXPECT_EQ(fromArchive.Bitmap()->Height(), 4);
}

TEST(TextureAsset, ImportOfAJpegWrittenByImageMagickStoresTheFilesOwnBytes)
{
    TempDir dir;
    const std::string jpg = dir / "Brick.JPG";
    // The single quotes keep the shell from reading # as the start of a comment and protect the
    // path.
    const std::string cmd = "convert -size 6x5 xc:'#3366cc' '" + jpg + "' 2>/dev/null";
    // A failed command skips the test instead of failing it, since the tool may not be installed.
    if (!test_support::RunCommand(cmd).Ok()) GTEST_SKIP() << "ImageMagick convert not available";
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("P");
    auto* asset = dynamic_cast<TVantrelTextureAsset*>(package->GetGroup(1)->GetAssetFromFile(jpg, false));
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->Extension(), ".jpg"); // lower-cased for the decoder and kept so
    TVantrelArchiveReference* archive = package->GetArchive();
    // Only the Extension property is lower-cased; the entry keeps the file name's own spelling,
    // Brick.JPG.
    const std::string entry = "TEXTURE/" + fmx::GUIDToString(asset->Id()) + "/Brick.JPG";
    ASSERT_TRUE(ArchiveHasEntry(archive, entry));
    archive->Open();
    fmx::TMemoryStream data;
    TZipHeader header;
    archive->ReadToStream(entry, &data, header);
    archive->Close();
    // The file as it is (no decode and re-encode), stored without a second compression.
    std::ifstream file(jpg, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Equal sizes are required before memcmp, which would otherwise read past the end of the
    // shorter buffer.
    ASSERT_EQ(data.Size(), int64_t(bytes.size()));
    EXPECT_EQ(std::memcmp(data.Memory(), bytes.data(), bytes.size()), 0);
    EXPECT_EQ(header.CompressionMethod, zcStored);
    // Read back from the archive alone, it is the same image.
    TVantrelTextureAsset fromArchive(package->GetGroup(1));
    fromArchive.FromJSON(asset->ToJSON().get());
    // Deleted before this asset's first Bitmap() call, so the decode cannot fall back on the
    // original file.
    std::filesystem::remove(jpg);
    ASSERT_NE(fromArchive.Bitmap(), nullptr);
    EXPECT_EQ(fromArchive.Bitmap()->Width(), 6);
    EXPECT_EQ(fromArchive.Bitmap()->Height(), 5);
}

namespace {

std::string EntryBytes(TVantrelArchiveReference* archive, const std::string& name)
{
    archive->Open();
    fmx::TMemoryStream data;
    TZipHeader header;
    archive->ReadToStream(name, &data, header);
    archive->Close();
    // Built from pointer and length, because image data contains zero bytes that would cut a C
    // string short.
    return std::string(reinterpret_cast<const char*>(data.Memory()), size_t(data.Size()));
}

class NoReader : public TVantrelLoader
{
public:
    TModelDefPtr LoadModelDefFromStream(fmx::TStream*, const TVantrelLoadOptions&) override { return nullptr; }
};

} // namespace

// An embedded image (a buffer inside a model file) is stored from its own bytes; an image the
// loader's texture limits shrank is stored as it is now, a PNG of the smaller image.
TEST(TextureAsset, StoredBytesAreTheSourcesUnlessTheImageWasResized)
{
    TempDir dir;
    asset_test::WritePng(dir / "big.png", 64, 32, 0xFF204060u);
    std::ifstream file(dir / "big.png", std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("P");
    TVantrelAssetsGroup* textures = package->GetGroup(1);

    // Four bytes of other data come before the image and the position is set to 4, as for a buffer
    // within a larger file. The stored entry equals the image alone only if the import reads from
    // the current position and not from 0.
    fmx::TStringStream buffer("HEAD" + png);
    buffer.SetPosition(4);
    auto* embedded = dynamic_cast<TVantrelTextureAsset*>(textures->GetAssetFromStream("inner.png", &buffer, false));
    ASSERT_NE(embedded, nullptr);
    EXPECT_EQ(EntryBytes(package->GetArchive(), "TEXTURE/" + fmx::GUIDToString(embedded->Id()) + "/inner.png"), png);

    NoReader loader;
    TVantrelLoadOptions options = TVantrelLoadOptions::Create(dir / "model.obj", nullptr, nullptr);
    // The source is 64x32, over the limit in both directions, so it has to shrink.
    options.TextureLimits = fmx::TPoint(16, 16);
    TVantrelTextureAsset* limited = nullptr;
    {
        // The limits reach the import through this scope and not through a parameter, so
        // GetAssetFromFile must run inside the block; the pointer is declared outside to outlive
        // it.
        TVantrelCurrentLoaderScope scope(&loader, options);
        limited = dynamic_cast<TVantrelTextureAsset*>(textures->GetAssetFromFile(dir / "big.png", false));
    }
    ASSERT_NE(limited, nullptr);
    const std::string stored =
        EntryBytes(package->GetArchive(), "TEXTURE/" + fmx::GUIDToString(limited->Id()) + "/big.png");
    EXPECT_NE(stored, png);
    fmx::TStringStream storedStream(stored);
    fmx::TBitmap image;
    image.LoadFromStream(storedStream);
    // Checks a bound, not an exact size; the next check ties the stored image to the one held in
    // memory.
    EXPECT_LE(image.Width(), 16);
    EXPECT_EQ(image.Width(), limited->Bitmap()->Width());
}

TEST(TextureAsset, OnlyFilesThatDecodeAreImported)
{
    TempDir dir;
    // Two ways of not being an image: text under a .png name, and an empty file under a .tga name.
    asset_test::WriteText(dir / "fake.png", "this is not an image");
    asset_test::WriteText(dir / "notes.xyz.tga", "");
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("P");
    TVantrelAssetsGroup* textures = package->GetGroup(1);
    EXPECT_THROW(textures->GetAssetFromFile(dir / "fake.png", false), fmx::Exception);
    EXPECT_THROW(textures->GetAssetFromFile(dir / "notes.xyz.tga", false), fmx::Exception);
    // A failed import must be undone completely: no asset left in the group and neither a
    // description nor content in the archive.
    EXPECT_EQ(textures->Assets()->Count(), 0);
    EXPECT_TRUE(EntriesEndingWith(package->GetArchive(), "asset.json").empty());
    EXPECT_TRUE(EntriesEndingWith(package->GetArchive(), "fake.png").empty());

    // A stream import decodes at once; a broken one leaves nothing behind either.
    fmx::TStringStream broken("garbage");
    EXPECT_THROW(textures->GetAssetFromStream("broken.png", &broken, false), fmx::Exception);
    EXPECT_EQ(textures->Assets()->Count(), 0);
}

TEST(TextureAsset, UnsupportedOrInvalidExtensions)
{
    struct Case {
        const char* ext;
        const char* message;
    };
    // The extension picks the decoder, not the content: the file is a valid PNG, yet .psd is
    // refused as unsupported and png as malformed for want of its dot.
    for (const Case& c : {Case{".psd", "AssetsManager.TextureAsset - unsupported file format \".psd\""},
             Case{"png", "AssetsManager.TextureAsset exception - invalid file extension `png`"}}) {
        TempDir dir;
        asset_test::WritePng(dir / "a.png", 2, 2);
        TVantrelTextureAsset asset(nullptr);
        // Set before the import, which keeps an extension that is already there; otherwise .png
        // would be taken from the file and nothing would fail.
        asset.SetExtension(c.ext);
        asset.ImportFromStream(dir / "a.png", nullptr, {});
        // The import itself raises no error, since the extension is only examined when the bitmap
        // is requested.
        EXPECT_EQ(test_support::MessageOf<EVantrelAssetsException>([&] { asset.Bitmap(); }), c.message) << c.ext;
    }
    TVantrelTextureAsset noExt(nullptr);
    noExt.SetFilename("README");
    EXPECT_EQ(test_support::MessageOf<EVantrelAssetsException>([&] { noExt.Bitmap(); }),
        "AssetsManager.TextureAsset exception - missing file extension ``");
}

TEST(TextureAsset, MissingFileLogsAndGivesNoBitmap)
{
    TempDir dir;
    TVantrelTextureAsset asset(nullptr);
    asset.ImportFromStream(dir / "gone.png", nullptr, {});
    // Capturing starts after the import, so the message can only come from the Bitmap() call,
    // which logs a missing file and returns null instead of throwing.
    fmx::TLogCapture log;
    EXPECT_EQ(asset.Bitmap(), nullptr);
    EXPECT_TRUE(log.Contains(
        "failed to load texture " + (dir / "gone.png") + " (\"gone.png\") [" + fmx::GUIDToString(asset.Id()) + "]"));
}

// Texture names read from a model file stay inside the model's folder tree.
struct ModelFolderFixture : ::testing::Test {
    // The order of these members matters: modelPath is built from dir and package from manager,
    // and initialisers run from top to bottom.
    TempDir dir;
    std::string modelPath = dir / "root/model/model.obj";
    TVantrelAssetsManager manager;
    TVantrelAssetsPackage* package = manager.AddEmptyPackage("TestPackage");
    TVantrelAsset* model = nullptr;

    void SetUp() override
    {
        asset_test::WriteText(modelPath, "# model");
        asset_test::WritePng(dir / "root/secret.png", 4, 4); // outside the model's tree
        asset_test::WritePng(dir / "root/model/tex/wood.png", 4, 4);
        asset_test::WritePng(dir / "root/model/beside.png", 2, 2);
        asset_test::WritePng(dir / "elsewhere/beside.png", 9, 9); // same bare name, outside
        // The model asset owns the textures: imports go to its sub-group 1, which the tests clear
        // between names.
        model = package->GetGroup(0)->AddEmptyAsset(modelPath, false);
    }

    // Imports a name as if the model file had mentioned it. The load ends on return, so a caller's
    // later Bitmap() call runs with no load active.
    TVantrelTextureAsset* Import(const std::string& name)
    {
        LoadRunning load(modelPath);
        return dynamic_cast<TVantrelTextureAsset*>(package->GetOwnerAssetFromFile(model, 1, name));
    }

    // Tells a texture whose content is in the archive from one that is only recorded by name.
    bool ContentStored(TVantrelTextureAsset* asset)
    {
        return ArchiveHasEntry(package->GetArchive(), asset->GetArchivePath() + "/" + asset->Filename());
    }
};

TEST_F(ModelFolderFixture, NamesInsideTheTreeAreImported)
{
    // Four spellings of one file. The last goes up and down again, tex/../tex/wood.png being
    // tex/wood.png, so a name is judged by where it ends and not by whether it contains dots.
    for (const std::string& name : {std::string("tex/wood.png"), std::string("tex\\wood.png"),
             dir / "root/model/tex/wood.png", std::string("tex/../tex/wood.png")}) {
        TVantrelTextureAsset* asset = Import(name);
        ASSERT_NE(asset, nullptr) << name;
        EXPECT_EQ(asset->OriginalFilename(), name);
        EXPECT_TRUE(ContentStored(asset)) << name;
        ASSERT_NE(asset->Bitmap(), nullptr) << name;
        EXPECT_EQ(asset->Bitmap()->Width(), 4);
        // All the names share the bare name wood.png, by which the sub-group would find the
        // previous asset; clearing it forces a fresh import each time.
        model->GetSubGroup(1)->Clear(true);
    }
}

TEST_F(ModelFolderFixture, NamesLeavingTheTreeAreRecordedNotOpened)
{
    // The fourth name starts inside the tree but ends outside: tex/.. is the model folder and the
    // second .. is root. The drive path counts as outside as well.
    for (const std::string& name : {std::string("../secret.png"), std::string("..\\secret.png"),
             dir / "root/secret.png", std::string("tex/../../secret.png"), std::string("C:\\root\\secret.png")}) {
        fmx::TLogCapture log;
        TVantrelTextureAsset* asset = Import(name);
        ASSERT_NE(asset, nullptr) << name;
        EXPECT_EQ(asset->OriginalFilename(), name); // recorded as the file names it
        EXPECT_EQ(asset->Filename(), "secret.png");
        EXPECT_FALSE(ContentStored(asset)) << name;
        EXPECT_TRUE(log.Contains("texture path leaves the model folder, not opened: " + name)) << name;
        // Later reads (no load running any more) keep the rule.
        EXPECT_EQ(asset->Bitmap(), nullptr) << name;
        model->GetSubGroup(1)->Clear(true);
    }
    // Checked once after all the names, over the whole archive, in case content was stored under
    // another asset's folder.
    EXPECT_TRUE(EntriesEndingWith(package->GetArchive(), "secret.png").empty());
}

TEST_F(ModelFolderFixture, TheBareNameBesideTheModelIsTheFallback)
{
    // The outside path is refused; the file of that name beside the model is taken.
    TVantrelTextureAsset* asset = Import(dir / "elsewhere/beside.png");
    ASSERT_NE(asset, nullptr);
    EXPECT_TRUE(ContentStored(asset));
    ASSERT_NE(asset->Bitmap(), nullptr);
    // Width tells the two files of this name apart: 2 is the one beside the model, 9 the one
    // elsewhere.
    EXPECT_EQ(asset->Bitmap()->Width(), 2);
    // The sub-group finds the asset it has by the bare name.
    EXPECT_EQ(Import("other/beside.png"), asset);

    // A name that is missing where it points is looked for beside the model too.
    model->GetSubGroup(1)->Clear(true);
    // There is no textures/old folder, so this name stays within the tree but finds nothing,
    // unlike the refused path above.
    TVantrelTextureAsset* moved = Import("textures/old/beside.png");
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(ContentStored(moved));
    ASSERT_NE(moved->Bitmap(), nullptr);
    EXPECT_EQ(moved->Bitmap()->Width(), 2);
}

TEST_F(ModelFolderFixture, ALinkPointingOutIsRefusedAndALinkInsideFollowed)
{
    // The link itself lies inside the tree and its target outside, so comparing path text alone
    // would let it through; the link has to be resolved first.
    std::filesystem::create_symlink(dir / "root/secret.png", dir / "root/model/tex/link.png");
    std::filesystem::create_symlink(dir / "root/model/tex/wood.png", dir / "root/model/near.png");
    fmx::TLogCapture log;
    TVantrelTextureAsset* out = Import("tex/link.png");
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(ContentStored(out));
    EXPECT_EQ(out->Bitmap(), nullptr);
    EXPECT_TRUE(log.Contains("texture path leaves the model folder, not opened: tex/link.png"));
    TVantrelTextureAsset* near = Import("near.png");
    ASSERT_NE(near, nullptr);
    ASSERT_NE(near->Bitmap(), nullptr);
    // Width 4 is that of wood.png, which shows the link was followed to its target.
    EXPECT_EQ(near->Bitmap()->Width(), 4);
}

TEST_F(ModelFolderFixture, WithoutALoadTheUsersOwnPathIsOpened)
{
    // No model file is being read: the named file is what the user asked for.
    auto* asset = dynamic_cast<TVantrelTextureAsset*>(package->AddAssetFromFile(dir / "root/secret.png"));
    ASSERT_NE(asset, nullptr);
    // No load was running, so there is no model folder to confine the asset to.
    EXPECT_TRUE(asset->BaseFolder().empty());
    ASSERT_NE(asset->Bitmap(), nullptr);
}

TEST_F(ModelFolderFixture, SavedPackageCarriesNoLoadSecrets)
{
    TVantrelLoadOptions options = TVantrelLoadOptions::Create(modelPath, package, nullptr);
    // Placed in the package's own load options, which are the ones that could end up in the saved
    // file.
    options.FileInfo.Password = "hunter2-password";
    options.FileInfo.ClientSecret = "s3cr3t-client";
    package->SetUserLoadOptions(options);
    Import("tex/wood.png");
    fmx::TMemoryStream saved;
    package->SaveToStream(saved);
    const std::string bytes(reinterpret_cast<const char*>(saved.Memory()), size_t(saved.Size()));
    // Without this, an empty output would pass both searches below.
    EXPECT_GT(saved.Size(), 0);
    EXPECT_EQ(bytes.find("hunter2"), std::string::npos);
    EXPECT_EQ(bytes.find("s3cr3t"), std::string::npos);
}

TEST_F(ModelFolderFixture, NamesFromADefinitionsJsonFollowTheSameRule)
{
    // A texture definition read from the model file finds its asset by GUID and fills it.
    const fmx::TGUID id = fmx::TGUID::NewGuid();
    fmx::TJSONObject json;
    json.AddPair("Id", fmx::GUIDToString(id));
    json.AddPair("Filename", "secret.png");
    json.AddPair("Extension", ".png");
    // Encoded because FromJSON decodes the name fields; a plain path containing + or % would come
    // back changed.
    json.AddPair("OriginalFilename", fmx::TNetEncoding::URL.Encode(dir / "root/secret.png"));
    TVantrelTextureAsset* asset = nullptr;
    {
        LoadRunning load(modelPath);
        // Both the asset's creation and the reading of its JSON happen during the load, so it can
        // learn which model folder it belongs to.
        asset = dynamic_cast<TVantrelTextureAsset*>(model->GetSubGroup(1)->AddEmptyAsset(id));
        asset->FromJSON(&json);
    }
    EXPECT_EQ(asset->OriginalFilename(), dir / "root/secret.png");
    fmx::TLogCapture log;
    // The load is over by now, so the refusal comes from what the asset kept of it.
    EXPECT_EQ(asset->Bitmap(), nullptr);
    EXPECT_TRUE(log.Contains("not opened"));
    package->SaveToStream(*std::make_unique<fmx::TMemoryStream>());
    // Looked up after the save, which must not bring in the refused file's content either.
    EXPECT_TRUE(EntriesEndingWith(package->GetArchive(), "secret.png").empty());
}

TEST(TextureAsset, NamesWithTwoDotsDecodeByTheirLastExtension)
{
    TempDir dir;
    asset_test::WritePng(dir / "my.wood.png", 3, 2, 0xFF102030u);
    // A 2x1 uncompressed true-colour Targa, bottom-up, pixels stored B, G, R.
    std::string tga(18, '\0');
    // Fields of the 18-byte header: image type 2 at byte 2, width 2 at byte 12, height 1 at byte
    // 14 and 24 bits per pixel at byte 16. Two pixels of three bytes give the 6 bytes appended
    // next.
    tga[2] = 2;
    tga[12] = 2;
    tga[14] = 1;
    tga[16] = 24;
    tga += std::string("\x30\x20\x10\x60\x50\x40", 6);
    asset_test::WriteText(dir / "my.model.v2.tga", tga);

    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("P");
    struct Case {
        const char* name;
        const char* ext;
        int width;
        fmx::TAlphaColor first;
    };
    // Cutting at the first dot would give .wood.png and .model.v2.tga, which name no decoder. The
    // Targa's first pixel, bytes 30 20 10 in B, G, R order, becomes 0xFF102030 with full alpha,
    // the same colour as the PNG.
    for (const Case& c :
        {Case{"my.wood.png", ".png", 3, 0xFF102030u}, Case{"my.model.v2.tga", ".tga", 2, 0xFF102030u}}) {
        auto* asset = dynamic_cast<TVantrelTextureAsset*>(package->GetGroup(1)->GetAssetFromFile(dir / c.name, false));
        ASSERT_NE(asset, nullptr) << c.name;
        EXPECT_EQ(asset->Filename(), c.name);
        EXPECT_EQ(asset->Extension(), c.ext);
        ASSERT_NE(asset->Bitmap(), nullptr) << c.name;
        EXPECT_EQ(asset->Bitmap()->Width(), c.width) << c.name;
        EXPECT_EQ(asset->Bitmap()->GetPixel(0, 0), c.first) << c.name;
    }
}
