/*
 * Checks a saved package with outside tools, unzip for the listing and a Python script for the
 * JSON descriptions, and then loads it back and compares it with its sources. Further tests load
 * cut and altered bytes, resolve placeholders in package paths against a temporary home folder,
 * make game data components from asset content, and load descriptions that name unsuitable
 * classes. The V3D reader is set up once for the whole run, because models are stored and read
 * back in that format. The context backend, the environment variables and the game data factory
 * are state outside the package, so they have to be in place before the package code that depends
 * on them runs.
 */
#include "lib/assets/loader.h"

#include "asset_test_util.h"
#include "framework/core/log.h"
#include "framework/graphics/bitmap.h"
#include "lib/assets/archive_reference.h"
#include "lib/context/backend.h"
#include "lib/context/opengl_textures.h"
#include "lib/context/texturing.h"
#include "lib/defs/model_def.h"
#include "lib/image/imaging.h"
#include "lib/image/imaging_dds.h"
#include "lib/image/imaging_tga.h"
#include "lib/formats/v3d/v3d_exporter.h"
#include "lib/formats/v3d/v3d_loader.h"
#include "tests/support/test_support.h"
#include "tests/support/command_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace vantrel;
using asset_test::TempDir;

namespace {

// gtest calls SetUp once before the first test and TearDown once after the last, so the tests
// themselves need not register the reader.
struct V3DReader : ::testing::Environment {
    void SetUp() override { InitializeV3DLoader(); }
    void TearDown() override { FinalizeV3DLoader(); }
};
// gtest takes ownership of the environment and deletes it, so nothing here may free it. Being a
// global, it is registered before main starts the tests.
const auto* const Env = ::testing::AddGlobalTestEnvironment(new V3DReader);

// Error output is folded into the result, so a message such as a missing command shows up in the
// text that a test prints.
std::string RunCommand(const std::string& ACommand) { return test_support::RunCommand(ACommand + " 2>&1").Output; }

// A DDS or TGA file of one colour through the image library's writers.
void WriteImage(TImageFileFormat& AFormat, const std::string& APath, int AWidth, int AHeight, uint32_t AColor)
{
    TImageData image;
    // A failing ASSERT leaves only this helper; the calling test goes on and would then miss the
    // file.
    ASSERT_TRUE(AllocateImage(AWidth, AHeight, TImageFormat::A8R8G8B8, image));
    // A8R8G8B8 takes four bytes a pixel, so the buffer is filled as one 32-bit value per pixel, 15
    // of them for a 5 by 3 image.
    auto* pixels = static_cast<uint32_t*>(image.Bits);
    for (int i = 0; i < AWidth * AHeight; ++i) pixels[i] = AColor;
    TDynImageDataArray images{image};
    EXPECT_TRUE(AFormat.SaveToFile(APath, images));
    // The pixel buffer is released by hand, and only once the writer is done with it.
    ReleaseImage(image);
}

// Builds a model with one mesh of a single triangle, enough for its JSON to carry ids and geometry
// that can be compared after a round trip.
std::unique_ptr<TModelDef> SmallModel()
{
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    model->SetId("robot");
    auto mesh = std::make_unique<TMeshDef>(model.get());
    mesh->SetId("arm");
    // Vertex 0 keeps its default position; only the other two are set.
    std::vector<TVertexData> vertices(3);
    vertices[1].Position = {1, 0, 0};
    vertices[2].Position = {0, 1, 0};
    mesh->AddVertices(vertices, 0, 3);
    const std::vector<TTriangleIndex> triangles{{0, 1, 2}};
    mesh->AddIndices(std::span<const TTriangleIndex>(triangles), 0, 1, 0);
    // Ownership of the mesh passes to the model here, so the local pointer is empty afterwards.
    model->AddChild(std::move(mesh));
    return model;
}

// Prints a line for each distinct shape of description: the bare file name, the keys in document
// order, and whether "path" equals the entry's own name. The set merges equal lines, so many
// assets of one shape give one line. Decoding as latin-1 accepts any byte, so an odd character
// cannot stop the script.
const char* const DescriptionScript = R"PY(
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
out = []
for name in z.namelist():
    if name.endswith('group.json') or name.endswith('asset.json'):
        obj = json.loads(z.read(name).decode('latin-1'))
        ok = obj['path'] == name
        out.append('%s %s %s' % (name.split('/')[-1], ','.join(obj.keys()), ok))
print('\n'.join(sorted(set(out))))
)PY";

} // namespace

TEST(PackageLayout, SavedPackageHasTheDocumentedLayoutAndReadsBackWhole)
{
    TempDir dir;
    asset_test::WritePng(dir / "src/wall.png", 6, 4, 0xFF3060C0u);
    fmx::TBitmap jpeg(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) jpeg.SetPixel(x, y, 0xFF808080u);
    jpeg.SaveToFile(dir / "src/floor.jpg");
    TDDSFileFormat dds;
    TTargaFileFormat tga;
    WriteImage(dds, dir / "src/sky.dds", 4, 4, 0xFF102030u);
    WriteImage(tga, dir / "src/rock.tga", 5, 3, 0xFF405060u);
    const auto source = SmallModel();
    TVantrelV3DExporter::SaveModelDefToFile(
        source.get(), dir / "src/robot.v3d", TVantrelV3DFormat::BSONFormat, {TVantrelV3DOption::Zipped});

    std::map<std::string, fmx::TGUID> ids;
    // The JSON of the model as it was built, kept for comparison with the model read from the
    // archive.
    std::string modelJson = source->ToJSON()->ToJSON();
    {
        TVantrelAssetsManager manager;
        TVantrelAssetsPackage* package = manager.AddEmptyPackage("Scene");
        for (const char* name : {"wall.png", "floor.jpg", "sky.dds", "rock.tga"})
            ids[name] = package->AddAssetFromFile(dir / (std::string("src/") + name))->Id();
        auto* model = dynamic_cast<TVantrelModelAsset*>(package->AddAssetFromFile(dir / "src/robot.v3d"));
        ASSERT_NE(model, nullptr);
        ASSERT_NE(model->Model(), nullptr);
        EXPECT_EQ(model->Model()->Asset(), model);
        ids["robot.v3d"] = model->Id();
        // The same file goes in a second time, now under the model. The key "skin.png" only keeps
        // the two ids apart in the map; the archive entry is still called wall.png.
        ids["skin.png"] = model->GetSubAssetFromFile(1, dir / "src/wall.png")->Id();
        package->SaveToFile(dir / "scene.zip");
    }

    const std::string listing = RunCommand("unzip -l '" + dir / "scene.zip" + "'");
    // The skip ends the whole test, so without unzip the reading back further down is not run
    // either.
    if (listing.find("Archive:") == std::string::npos) GTEST_SKIP() << "unzip not available: " << listing;
    const std::string model = "MODEL/" + fmx::GUIDToString(ids["robot.v3d"]);
    // Each name is searched with a blank before it and a line end after it, so it must match in
    // full. Otherwise the model's own ".../TEXTURE/group.json" would also satisfy the search for
    // "TEXTURE/group.json".
    for (const std::string& entry : {std::string("MODEL/group.json"), model + "/asset.json", model + "/robot.v3d",
             model + "/TEXTURE/group.json", model + "/TEXTURE/" + fmx::GUIDToString(ids["skin.png"]) + "/asset.json",
             model + "/TEXTURE/" + fmx::GUIDToString(ids["skin.png"]) + "/wall.png", std::string("TEXTURE/group.json"),
             "TEXTURE/" + fmx::GUIDToString(ids["floor.jpg"]) + "/floor.jpg",
             "TEXTURE/" + fmx::GUIDToString(ids["sky.dds"]) + "/sky.dds",
             "TEXTURE/" + fmx::GUIDToString(ids["rock.tga"]) + "/rock.tga"})
        EXPECT_NE(listing.find(" " + entry + "\n"), std::string::npos) << entry << "\n" << listing;

    TempDir scripts;
    asset_test::WriteText(scripts / "check.py", DescriptionScript);
    const std::string keys = RunCommand("python3 '" + scripts / "check.py" + "' '" + dir / "scene.zip" + "'");
    // Python keeps JSON keys in the order of the text, so these strings check the order of the
    // fields as well as their presence.
    EXPECT_NE(keys.find("group.json Id,Descr,Version,AssetClass,path True"), std::string::npos) << keys;
    EXPECT_NE(keys.find("asset.json Type,Id,Version,Filename,Extension,path True"), std::string::npos) << keys;
    // Both shapes must occur, since OriginalFilename is written for some assets and left out for
    // others.
    EXPECT_NE(keys.find("asset.json Type,Id,Version,Filename,Extension,OriginalFilename,path True"), std::string::npos)
        << keys;
    // A single description whose path differs from its entry name would print False.
    EXPECT_EQ(keys.find("False"), std::string::npos) << keys;

    // A fresh manager reads the same assets back; the textures decode from the archive alone
    // and come as the engine's texture bitmaps.
    std::filesystem::remove_all(dir / "src");
    // Without write permission on the file, loading has to get by with reading alone.
    std::filesystem::permissions(dir / "scene.zip", std::filesystem::perms::owner_read);
    TContextBackend withTextures = ContextBackend();
    AddOpenGLTextureClasses(withTextures);
    // Declared ahead of the block below, so it outlives the manager and the textures are both made
    // and destroyed while it is in place.
    const TContextBackendScope openGLTextures(withTextures);
    {
        TVantrelAssetsManager manager;
        TVantrelAssetsPackage* package = manager.LoadPackageFromFile(dir / "scene.zip");
        // The package takes its display name from the file, without the folder.
        EXPECT_EQ(package->DisplayName(), "scene.zip");
        EXPECT_EQ(package->GetGroup(0)->DisplayName(), "MODEL");
        const struct {
            const char* Name;
            int Width, Height;
            uint32_t Color;
        } textures[] = {{"wall.png", 6, 4, 0xFF3060C0u}, {"sky.dds", 4, 4, 0xFF102030u},
            {"rock.tga", 5, 3, 0xFF405060u}, {"floor.jpg", 8, 8, 0}};
        for (const auto& t : textures) {
            auto* asset = dynamic_cast<TVantrelTextureAsset*>(package->GetAssetFromId(1, ids[t.Name]));
            ASSERT_NE(asset, nullptr) << t.Name;
            EXPECT_EQ(asset->Filename(), t.Name);
            ASSERT_NE(asset->TextureBitmap(), nullptr) << t.Name;
            EXPECT_EQ(asset->Bitmap()->Width(), t.Width) << t.Name;
            EXPECT_EQ(asset->Bitmap()->Height(), t.Height) << t.Name;
            // Colour 0 marks floor.jpg: JPEG is lossy, so only its size is compared.
            if (t.Color) {
                EXPECT_EQ(asset->Bitmap()->GetPixel(1, 1), t.Color) << t.Name;
            }
        }
        auto* robot = dynamic_cast<TVantrelModelAsset*>(package->GetAssetFromId(0, ids["robot.v3d"]));
        ASSERT_NE(robot, nullptr);
        EXPECT_EQ(robot->Extension(), ".v3d");
        ASSERT_NE(robot->Model(), nullptr);
        // Comparing the JSON text covers ids, vertices and indices in one step.
        EXPECT_EQ(robot->Model()->ToJSON()->ToJSON(), modelJson);
        EXPECT_EQ(robot->Model()->Asset(), robot);
        EXPECT_NE(robot->GetSubAssetFromId(1, ids["skin.png"]), nullptr);
        // A request for the model file is answered by the package without a file.
        fmx::TMemoryStream nothing;
        EXPECT_EQ(TVantrelLoader::LoadUndefinedModelDefFromStream(&nothing, package, "robot.v3d").Def, robot->Model());
    }
}

TEST(PackageLayout, DamagedPackagesRaiseTheAssetsException)
{
    TempDir dir;
    asset_test::WritePng(dir / "wall.png", 3, 3);
    const auto source = SmallModel();
    TVantrelV3DExporter::SaveModelDefToFile(source.get(), dir / "robot.v3d", TVantrelV3DFormat::JSONFormat, {});
    fmx::TMemoryStream saved;
    {
        TVantrelAssetsManager manager;
        TVantrelAssetsPackage* package = manager.AddEmptyPackage("P");
        package->AddAssetFromFile(dir / "wall.png");
        package->AddAssetFromFile(dir / "robot.v3d");
        package->SaveToStream(saved);
    }
    const std::vector<uint8_t> good(saved.Memory(), saved.Memory() + saved.Size());
    // Returns true for a load that completes and false for one that ends in an assets or loader
    // exception. Any other standard exception fails the test on the spot. Each call has its own
    // manager, so a half-read package cannot affect the next attempt.
    auto load = [](const std::vector<uint8_t>& ABytes) {
        TVantrelAssetsManager manager;
        TVantrelAssetsPackage* package = manager.AddEmptyPackage("P");
        fmx::TPointerStream stream(ABytes.data(), int64_t(ABytes.size()));
        try {
            package->LoadFromStream(stream);
        } catch (const EVantrelAssetsException&) {
            return false;
        } catch (const EVantrelLoaderException&) {
            return false;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "another exception: " << e.what();
            return false;
        }
        return true;
    };
    // The untouched bytes must load, or the failures counted below would say nothing about the
    // damage.
    EXPECT_TRUE(load(good));
    // Limits the work to about 200 positions whatever the size: 10000 bytes give a step of 50. The
    // lower bound of 1 matters below 200 bytes, where the division gives 0 and the loops would
    // never advance.
    const size_t step = std::max<size_t>(1, good.size() / 200);
    int failures = 0;
    for (size_t cut = 1; cut < good.size(); cut += step) failures += !load({good.begin(), good.begin() + cut});
    // One failed cut is enough here; the kind of exception is judged inside load.
    EXPECT_GT(failures, 0);
    for (size_t at = 0; at < good.size(); at += step) {
        std::vector<uint8_t> flipped = good;
        // The mask has four bits set, so the byte is sure to change whatever its value was.
        flipped[at] ^= 0x5A;
        // The result is ignored because an altered byte may happen to do no harm; only a foreign
        // exception counts against the test.
        load(flipped);
    }
}

TEST(PackageFilename, PlaceholdersResolveToTheUserFolders)
{
    TempDir home;
    // Only the documents folder is configured, so DOWNLOADS has to fall back to "Downloads" under
    // the home folder.
    asset_test::WriteText(
        home / "config/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    // The text is copied because the pointer from getenv may no longer be valid after setenv.
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    // After the variables are changed, this pointer serves only to tell whether the variable was
    // set; its text is in the copy below.
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfigText = savedConfig ? savedConfig : "";
    ::setenv("HOME", home.Path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);

    // On Linux this link leads to the running program, whose folder is the base for {LIB} and for
    // relative names.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    struct Case {
        std::string Given, Expected;
    };
    // The case of a placeholder does not matter, and the slash after it may be left out. An
    // unknown one stays in the path as an ordinary folder name, and an opening brace that is never
    // closed leaves an absolute path as it was.
    const Case cases[] = {
        {"{DOCS}/pkg/a.zip", home / "Papers/pkg/a.zip"},
        {"{docs}pkg/a.zip", home / "Papers/pkg/a.zip"},
        {"{DOWNLOADS}/a.zip", home / "Downloads/a.zip"},
        {"{ASSETS}/a.zip", home / "data/assets/a.zip"},
        {"{LIB}/a.zip", program + "/a.zip"},
        {"a.zip", program + "/a.zip"},
        {"{NOPE}/a.zip", program + "/{NOPE}/a.zip"},
        {"/abs/{HOME", "/abs/{HOME"},
    };
    for (const Case& c : cases) EXPECT_EQ(ResolvePackagePath(c.Given), c.Expected) << c.Given;

    // A package named in the documents folder is read from there; the name keeps its
    // placeholder, and the write probe leaves nothing behind.
    std::filesystem::create_directories(home / "Papers");
    asset_test::WritePng(home / "wall.png", 2, 2);
    fmx::TGUID id;
    {
        TVantrelAssetsManager manager;
        TVantrelAssetsPackage* package = manager.AddEmptyPackage("P");
        id = package->AddAssetFromFile(home / "wall.png")->Id();
        package->SaveToFile(home / "Papers/p.zip");
    }
    {
        TVantrelAssetsManager manager;
        TVantrelAssetsPackage* package = manager.AddEmptyPackage("Q");
        package->SetFilename("{DOCS}/p.zip");
        EXPECT_EQ(package->Filename(), "{DOCS}/p.zip");
        // No load call stands before this: naming the file is enough for its assets to be found.
        EXPECT_NE(package->GetAssetFromId(1, id), nullptr);
        int entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home / "Papers")) ++entries;
        EXPECT_EQ(entries, 1);

        // Without its archive, a package is read again before a loader looks into it.
        package->Close();
        package->Clear(false);
        EXPECT_EQ(package->GetGroup(1), nullptr);
        fmx::TMemoryStream nothing;
        EXPECT_THROW(
            TVantrelLoader::LoadUndefinedModelDefFromStream(&nothing, package, "x.none"), EVantrelLoaderException);
        // The request for "x.none" failed, but the package had been read again by then, so the
        // asset is back.
        EXPECT_NE(package->GetAssetFromId(1, id), nullptr);

        EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { package->SetFilename("/proc/no-such-folder/p.zip"); }),
            "Failed to read/write package - missing write-access in folder: /proc/no-such-folder");
        // A refused name is not kept, and the earlier "{DOCS}/p.zip" does not return.
        EXPECT_EQ(package->Filename(), "");
    }
    EXPECT_TRUE(CanWriteToFolder(home.Path().string()));
    // New files cannot be created in /proc even by root, so the answer does not depend on who runs
    // the test.
    EXPECT_FALSE(CanWriteToFolder("/proc"));

    ::setenv("HOME", savedHome.c_str(), 1);
    // getenv tells an unset variable from an empty one, so a variable that was unset is removed
    // again.
    if (savedConfig)
        ::setenv("XDG_CONFIG_HOME", savedConfigText.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
}

namespace {

// Keeps the content it is given and counts constructions over all instances, so a test can tell a
// reused component from a new one.
struct RecordingSkills : TVantrelGameDataComponent {
    static inline int Made = 0;
    std::string Read;
    RecordingSkills() { ++Made; }
    void LoadFromStream(fmx::TStream& AStream) override
    {
        // Sizes the text to what is left from the current position, so that ReadBuffer asks for
        // exactly that many bytes.
        Read.resize(size_t(AStream.Size() - AStream.Position()));
        AStream.ReadBuffer(Read.data(), int64_t(Read.size()));
    }
};

} // namespace

TEST(GameDataAssets, ComponentsAreMadeFromTheContentOnFirstUse)
{
    // The maker has to be installed before SkillSystem is first asked for, since the component is
    // created at that point.
    SetGameDataFactory(
        TVantrelGameDataKind::Skills, [] { return std::unique_ptr<TVantrelGameDataComponent>(new RecordingSkills); });
    TVantrelAssetsManager manager;
    TVantrelAssetsPackage* package = manager.AddEmptyPackage("P");
    fmx::TStringStream xml("<skillsystem/>");
    auto* skills = dynamic_cast<TVantrelSkillsAsset*>(package->GetAssetFromStream(9, "hero.ssf", &xml));
    ASSERT_NE(skills, nullptr);
    auto* component = dynamic_cast<RecordingSkills*>(skills->SkillSystem());
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->Read, "<skillsystem/>");
    // The second request gives the same object, and the count of 1 below confirms that nothing
    // else was made.
    EXPECT_EQ(skills->SkillSystem(), component);
    EXPECT_EQ(RecordingSkills::Made, 1);

    fmx::TStringStream empty("");
    auto* none = dynamic_cast<TVantrelSkillsAsset*>(package->GetAssetFromStream(9, "empty.ssf", &empty));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->SkillSystem(), nullptr);
    // Still 1: for empty content the maker is not even called.
    EXPECT_EQ(RecordingSkills::Made, 1);
    // No maker installed for dialogues: no component.
    fmx::TStringStream dialogue("<dialogues/>");
    auto* talk = dynamic_cast<TVantrelDialogueAsset*>(package->GetAssetFromStream(5, "intro.dlg", &dialogue));
    ASSERT_NE(talk, nullptr);
    EXPECT_EQ(talk->DialogueSystem(), nullptr);
    // The maker is not tied to this package, so it is taken out for the tests that follow.
    SetGameDataFactory(TVantrelGameDataKind::Skills, nullptr);
}

TEST(PackageLayout, ClassNamesOutsideTheAssetClassesAreSkipped)
{
    TVantrelAssetsManager manager;
    const std::string id = fmx::GUIDToString(fmx::TGUID::NewGuid());
    TVantrelArchiveReference* ref = manager.ArchiveReferences()->CreateArchiveInMemory("handmade");
    ref->Open();
    // The two levels are tried separately: ODD names an unsuitable class for the whole group,
    // while MISC is a proper group whose only asset names one.
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"ODD/group.json", R"({"Id":1,"Descr":"ODD","AssetClass":"Vantrel.AssetsManager.TVantrelAssetsManager"})"},
             {"ODD/" + id + "/x.txt", "x"},
             {"MISC/group.json", R"({"Id":4,"Descr":"MISC","AssetClass":"Vantrel.AssetsManager.TVantrelMiscAsset"})"},
             {"MISC/" + id + "/asset.json", R"({"Type":"Vantrel.Loader.TVantrelLoader","Id":")" + id + "\"}"},
             {"MISC/" + id + "/x.txt", "x"}}) {
        fmx::TStringStream data(text);
        ref->AddFromStream(data, name);
    }
    ref->Close();
    fmx::TMemoryStream archive;
    ref->SaveToStream([](TVantrelArchiveReference&) {}, archive);
    ref->DecRef();
    archive.SetPosition(0);

    // The capture has to exist before the load, because the messages checked at the end are
    // written during it.
    fmx::TLogCapture log;
    TVantrelAssetsPackage* package = manager.AddEmptyPackage("P");
    package->LoadFromStream(archive);
    // An unsuitable group class drops the group with its content, whereas an unsuitable asset
    // class costs only that asset and leaves the group.
    EXPECT_EQ(package->GetGroup("ODD"), nullptr);
    EXPECT_EQ(package->GetGroup(4)->Assets()->Count(), 0);
    // Skipping raises no exception, so the log is where the rejected class names can be seen.
    EXPECT_TRUE(log.Contains("unknown asset class \"Vantrel.AssetsManager.TVantrelAssetsManager\""));
    EXPECT_TRUE(log.Contains("unknown asset class \"Vantrel.Loader.TVantrelLoader\""));
}
