/*
 * Runs the glTF and GLB readers over a corpus of model files and compares what they load with
 * counts taken by a separate Python script, so the expected numbers do not come from the reader
 * under test. Files the reader must refuse are listed with a part of their message. The folder in
 * the path selects the files: "/glTF2/" for those meant to load, "/glTF/" for the old version that
 * must be turned down. Further tests compare the storage forms of one model, vertex sharing, and
 * damaged copies. Each test skips itself when the corpus is absent.
 */
#include "lib/formats/gltf/gltf_loader.h"

#include "lib/defs/material_def.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/command_run.h"
#include "tests/support/test_support.h"

#include <cstdio>
#include <map>
#include <sstream>

using namespace vantrel;

namespace {

// The defaults describe a file the script reports as unreadable.
struct TExpected {
    bool Readable = false;
    int Meshes = 0;
    int64_t Indices = 0;
    size_t Materials = 0;
};

// The counts of every file as the script beside this test reads them.
std::map<std::string, TExpected> ExpectedCounts(const std::vector<reader_test::fs::path>& AFiles)
{
    const auto script = reader_test::fs::path(SHAPELOOM_TEST_SOURCE_DIR) / "gltf_counts.py";
    // One run of the script covers the whole list. The quotes keep each path a single shell
    // argument, so a path must not contain a single quote itself.
    std::string command = "python3 '" + script.string() + "'";
    for (const auto& f : AFiles) command += " '" + f.string() + "'";
    std::map<std::string, TExpected> result;
    // A line holds the path and then either "unreadable" or three numbers: "a.gltf 1 36 2" means 1
    // mesh, 36 indices and 2 materials. Fields are split at white space, so paths must be free of
    // it. With no output the map stays empty, which the caller takes as a missing python3.
    for (const std::string& line : test_support::Lines(test_support::RunCommand(command).Output)) {
        std::istringstream in(line);
        std::string path, first;
        in >> path >> first;
        TExpected e;
        if (first != "unreadable") {
            e.Readable = true;
            e.Meshes = std::stoi(first);
            in >> e.Indices >> e.Materials;
        }
        result[path] = e;
    }
    return result;
}

// The files the reader refuses by rule, with what it says: indices past the positions, a
// missing buffer file, no "buffers" table, an accessor without a view (Draco compression) and
// "primitives" that are no array.
const std::map<std::string, std::string> Refusals = {
    {"IndexOutOfRange/AllIndicesOutOfRange.gltf", "invalid index for vertex position coordinate: 65535 < 24"},
    {"IndexOutOfRange/IndexOutOfRange.gltf", "invalid index for vertex position coordinate: 255 < 24"},
    {"MissingBin/BoxTextured.gltf", "BoxTextured0.bin\" not found"},
    {"RecursiveNodes/RecursiveNodes.gltf", "buffers node not found"},
    {"SchemaFailures/sceneWrongType.gltf", "BoxTextured0.bin\" not found"},
    {"TestNoRootNode/NoScene.gltf", "buffers node not found"},
    {"TestNoRootNode/SceneWithoutNodes.gltf", "buffers node not found"},
    {"draco/2CylinderEngine.gltf", "\"bufferView\" property not found or of invalid type"},
    {"wrongTypes/badArray.gltf", "primitives not found or not valid array"},
};

// The two loaders are static and serve every call, so a loader goes on to the next file after a
// failed load too. The cast gives both branches of the conditional the common base type; the two
// loader classes alone would not convert to each other.
TVantrelLoader& LoaderFor(const reader_test::fs::path& APath)
{
    static TVantrelLoaderGLTF gltf;
    static TVantrelLoaderGLB glb;
    return APath.extension() == ".glb" ? static_cast<TVantrelLoader&>(glb) : gltf;
}

} // namespace

TEST(GLTFCorpus, EveryFileLoadsWithItsCountsOrRaises)
{
    READER_SKIP_WITHOUT_CORPUS();
    std::vector<reader_test::fs::path> files;
    for (const auto& f : reader_test::CorpusFiles({".gltf", ".glb"}))
        if (f.string().find("/glTF2/") != std::string::npos) files.push_back(f);
    ASSERT_FALSE(files.empty());
    const auto expected = ExpectedCounts(files);
    if (expected.empty()) GTEST_SKIP() << "python3 not available";
    int loaded = 0;
    for (const auto& f : files) {
        SCOPED_TRACE(f.string());
        const std::string bytes = reader_test::ReadFile(f);
        TModelDefPtr model;
        std::string error;
        // Only the loader's own exception counts as a refusal; any other type escapes and fails
        // the test. After a refusal model stays null, which the checks below rely on.
        try {
            model = reader_test::Load(LoaderFor(f), bytes, f.string());
        } catch (const EVantrelLoaderException& e) {
            error = e.what();
        }
        const auto it = expected.find(f.string());
        // The script must print each path exactly as it was passed, since that text is the key.
        ASSERT_NE(it, expected.end());
        // The parent folder and file name, such as "MissingBin/BoxTextured.gltf", match the keys
        // of Refusals wherever the corpus lies.
        const std::string name = f.parent_path().filename().string() + "/" + f.filename().string();
        const auto refusal = Refusals.find(name);
        // A refused file must be in the list and its message must contain the listed part. The
        // reverse is checked too: a listed file that loads fails the test, so an outdated entry
        // shows up.
        if (!model) {
            if (refusal == Refusals.end())
                ADD_FAILURE() << "refused: " << error;
            else
                EXPECT_NE(error.find(refusal->second), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(refusal, Refusals.end()) << "loaded a file the reader refuses by rule";
        ASSERT_TRUE(it->second.Readable) << "loaded a file the script cannot read";
        ++loaded;
        const auto totals = reader_test::Totals(*model);
        EXPECT_EQ(totals.Meshes, it->second.Meshes);
        EXPECT_EQ(totals.Indices, it->second.Indices);
        EXPECT_EQ(model->Materials().Count(), it->second.Materials);
    }
    // Keeps the test from passing on a corpus with hardly any loadable files.
    EXPECT_GT(loaded, 10);
}

TEST(GLTFCorpus, EmbeddedSeparateAndBinaryFormsAgree)
{
    READER_SKIP_WITHOUT_CORPUS();
    const auto dir = reader_test::CorpusDir() / "glTF2";
    const reader_test::fs::path forms[] = {dir / "BoxTextured-glTF" / "BoxTextured.gltf",
        dir / "BoxTextured-glTF-Embedded" / "BoxTextured.gltf", dir / "BoxTextured-glTF-Binary" / "BoxTextured.glb"};
    std::vector<TModelDefPtr> models;
    for (const auto& f : forms) {
        // One missing form skips the whole test, as there would be nothing complete to compare.
        if (!reader_test::fs::exists(f)) GTEST_SKIP() << f << " missing";
        models.push_back(reader_test::Load(LoaderFor(f), reader_test::ReadFile(f), f.string()));
    }
    for (const auto& m : models) {
        // Every form is measured against the first, so agreement with it means that all three
        // agree.
        const auto a = reader_test::Totals(*models[0]), b = reader_test::Totals(*m);
        EXPECT_EQ(a.Vertices, b.Vertices);
        EXPECT_EQ(a.Indices, b.Indices);
        EXPECT_EQ(m->Materials().Count(), models[0]->Materials().Count());
        EXPECT_EQ(m->TextureAssets().size(), models[0]->TextureAssets().size());
    }
}

// The older folder holds glTF 1.0 documents (tables keyed by id, "asset.version" 1.0 or 1).
TEST(GLTFCorpus, Version1DocumentsAreNamedAsSuch)
{
    READER_SKIP_WITHOUT_CORPUS();
    int seen = 0;
    for (const auto& f : reader_test::CorpusFiles({".gltf"})) {
        if (f.string().find("/glTF/") == std::string::npos) continue;
        SCOPED_TRACE(f.string());
        ++seen;
        const std::string m = test_support::MessageOf<EVantrelLoaderException>(
            [&] { reader_test::Load(LoaderFor(f), reader_test::ReadFile(f), f.string()); });
        EXPECT_NE(m.find("glTF 1.0 is not supported"), std::string::npos) << m;
    }
    // Without this, a corpus lacking the old folder would pass with nothing checked.
    EXPECT_GE(seen, 5);
}

// Two vertices with the same infinite components are one vertex: 24 corners of a box, not 36.
TEST(GLTFCorpus, InfiniteComponentsStillShareVertices)
{
    READER_SKIP_WITHOUT_CORPUS();
    const auto f = reader_test::CorpusDir() / "glTF2" / "BoxWithInfinites-glTF-Binary" / "BoxWithInfinites.glb";
    if (!reader_test::fs::exists(f)) GTEST_SKIP() << f << " missing";
    // Infinity minus infinity is NaN, so comparing vertices by their difference would never find
    // such corners equal.
    const auto totals = reader_test::Totals(*reader_test::Load(LoaderFor(f), reader_test::ReadFile(f), f.string()));
    // Six faces of two triangles make 36 indices, and four corners a face make the 24 vertices.
    EXPECT_EQ(totals.Indices, 36);
    EXPECT_EQ(totals.Vertices, 24);
}

TEST(GLTFCorpus, TruncatedAndFlippedFilesRaiseOrLoad)
{
    READER_SKIP_WITHOUT_CORPUS();
    int raised = 0, variants = 0;
    for (const auto& f : reader_test::CorpusFiles({".gltf", ".glb"})) {
        if (f.string().find("/glTF2/") == std::string::npos) continue;
        SCOPED_TRACE(f.string());
        // The helper returns how many damaged variants of the file raised; the others loaded.
        raised += reader_test::ExpectMutationsAreSafe(LoaderFor(f), reader_test::ReadFile(f), f.string());
        // Feeds only the printed total and must follow the number of variants the helper tries on
        // a file.
        variants += 31;
    }
    std::printf("%d of %d variants raised\n", raised, variants);
    // At least one variant must raise, or the damage is not reaching the reader's checks.
    EXPECT_GT(raised, 0);
}
