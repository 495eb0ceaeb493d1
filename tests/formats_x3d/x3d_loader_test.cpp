// The three X3D loaders, the public corpus, and damaged files.

#include "tests/formats_x3d/x3d_test_support.h"

#include "lib/assets/assets_manager.h"
#include "tests/support/command_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <unistd.h>

using namespace vantrel;
using namespace x3d_test;
namespace fs = std::filesystem;

namespace {

// Shapes, a material, a humanoid and an animation: every part of the conversion.
std::string Sample()
{
    // Two routes drive the joint: the sensor t feeds the interpolator p, and p feeds the joint r.
    // The quad and the triangle of the box share four points, so its fan has 2 + 1 = 3 triangles
    // over 4 vertices.
    return Scene("<Transform DEF='place' translation='1 2 3' rotation='0 1 0 0.5'>"
                 "<Shape DEF='box'><Appearance><Material DEF='paint' diffuseColor='0.2 0.4 0.6'/></Appearance>"
                 "<IndexedFaceSet coordIndex='0 1 2 3 -1 0 3 2 -1'><Coordinate point='0 0 0 1 0 0 1 1 0 0 1 0'/>"
                 "</IndexedFaceSet></Shape></Transform>"
                 "<HAnimHumanoid DEF='H'><HAnimJoint DEF='r' skinCoordIndex='0 1' skinCoordWeight='1 1'/>"
                 "<Shape DEF='body'><IndexedTriangleSet index='0 1 2'><Coordinate point='0 0 0 0 1 0 0 0 1'/>"
                 "</IndexedTriangleSet></Shape></HAnimHumanoid>"
                 "<TimeSensor DEF='t' cycleInterval='3' loop='true'/>"
                 "<PositionInterpolator DEF='p' key='0 1' keyValue='0 0 0 0 1 0'/>"
                 "<ROUTE fromNode='t' toNode='p'/><ROUTE fromNode='p' toNode='r'/>");
}

// The definition's JSON text, apart from what differs per load (its id and file name).
std::string Comparable(TModelDef& AModel)
{
    // This overwrites the id and file name in the caller's definition, so pass one whose own
    // values are no longer needed.
    AModel.SetId("model");
    AModel.SetFilename("");
    return AModel.ToJSON()->ToJSON();
}

bool Shell(const std::string& ACommand) { return test_support::RunCommand(ACommand).Ok(); }

// The exit status is dropped here, unlike in Shell, so a caller has to judge success by the text
// alone.
std::string Output(const std::string& ACommand) { return test_support::RunCommand(ACommand).Output; }

// Counts taken over the same files by python's own XML parser, a line per file: shapes reached
// from the scene through X3D nodes only, their triangles, and the distinct corners of their
// face sets.
const char* const CountScript = R"PY(
import sys, xml.etree.ElementTree as ET
known = {'transform','group','shape','appearance','material','route','indexedfaceset','indexedtriangleset',
 'coordinate','normal','color','texturecoordinate','imagetexture','texturetransform','head','meta','scene',
 'navigationinfo','background','hanimhumanoid','hanimjoint','hanimsegment','hanimsite','hanimdisplacer',
 'positioninterpolator','orientationinterpolator','coordinateinterpolator','transformationinterpolator',
 'timesensor','box','sphere','plane'}
def ints(t): return [int(x) for x in t.replace(',', ' ').split()]
def walk(e):
    global shapes, tris, verts
    for c in e:
        if c.tag.lower() not in known: continue
        if c.tag.lower() == 'shape':
            shapes += 1
            for g in c:
                if g.tag.lower() == 'indexedfaceset':
                    faces, cur = [], []
                    for i in ints(g.get('coordIndex', '')):
                        if i == -1: faces.append(cur); cur = []
                        else: cur.append(i)
                    if cur: faces.append(cur)
                    tris += sum(max(0, len(f) - 2) for f in faces if len(f) >= 3)
                    verts += len({i for f in faces if len(f) >= 3 for i in f})
                    break
                if g.tag.lower() == 'indexedtriangleset':
                    idx = ints(g.get('index', ''))
                    n = len(idx) // 3 * 3
                    tris += n // 3
                    verts += len(set(idx[:n]))
                    break
        else: walk(c)
for path in sys.argv[1:]:
    root = ET.parse(path).getroot()
    scene = root if root.tag == 'Scene' else root.find('Scene')
    shapes = tris = verts = 0
    if scene is not None: walk(scene)
    print(shapes, tris, verts)
)PY";

} // namespace

// A failed lookup and a loader of the wrong class both end as null after the cast, so either one
// fails the expectation. The mixed case in ".X3D" also checks that the lookup ignores case.
TEST(X3DLoaders, RegisterUnderTheirExtensions)
{
    InitializeX3DLoaderUnit();
    InitializeX3DZLoaderUnit();
    InitializeX3DVZLoaderUnit();
    EXPECT_NE(dynamic_cast<TVantrelLoaderX3D*>(TVantrelLoader::GetLoaderByExtension(".X3D")), nullptr);
    EXPECT_NE(dynamic_cast<TVantrelLoaderX3DZ*>(TVantrelLoader::GetLoaderByExtension(".x3dz")), nullptr);
    EXPECT_NE(dynamic_cast<TVantrelLoaderX3DVZ*>(TVantrelLoader::GetLoaderByExtension(".x3dvz")), nullptr);
    FinalizeX3DVZLoaderUnit();
    FinalizeX3DZLoaderUnit();
    FinalizeX3DLoaderUnit();
    // Registration is shared by the whole process; this shows that finalizing takes the entry out
    // again and does not leave it for later tests.
    EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(".x3d"), nullptr);
}

TEST(X3DLoaders, PlainGzipAndZlibFormsGiveEqualDefinitionsAndWriteNothing)
{
    test_support::TempDir dir("x3d_forms");
    reader_test::WriteFile(dir.Path() / "scene.x3d", Sample());
    // Outside tools make the compressed files, so the loaders are tested against encoders other
    // than their own. The skip returns from the test, so it has to come before the working folder
    // is changed.
    if (!Shell("gzip -c '" + (dir / "scene.x3d") + "' > '" + (dir / "scene.x3dz") + "'") ||
        !Shell("python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.compress(open(sys.argv[1], "
               "\"rb\").read()))' '" +
            (dir / "scene.x3d") + "' > '" + (dir / "scene.x3dvz") + "'"))
        GTEST_SKIP() << "gzip or python3 not available";

    // Loaded from inside the folder, so that a file written to the working folder would show.
    const fs::path before = fs::current_path();
    // The bare file names read below resolve against this folder, and so does the check for
    // output.x3d.
    fs::current_path(dir.Path());
    std::string plain, gz, z;
    {
        // The loaders live in a block of their own, so they are already destroyed when the folder
        // is checked, and a file written by a destructor would be noticed too.
        TVantrelLoaderX3D x3d;
        TVantrelLoaderX3DZ x3dz;
        TVantrelLoaderX3DVZ x3dvz;
        // The three loads get the same file name although their bytes come from different files.
        // Otherwise anything derived from the name could differ and hide whether the contents
        // agree.
        plain = Comparable(*reader_test::Load(x3d, reader_test::ReadFile("scene.x3d"), dir / "scene.x3d"));
        gz = Comparable(*reader_test::Load(x3dz, reader_test::ReadFile("scene.x3dz"), dir / "scene.x3d"));
        z = Comparable(*reader_test::Load(x3dvz, reader_test::ReadFile("scene.x3dvz"), dir / "scene.x3d"));

        // Each compressed reader refuses the other's framing, and a bounded inflation stops early.
        EXPECT_NE(test_support::MessageOf<EVantrelLoaderException>([&] {
            reader_test::Load(x3dvz, reader_test::ReadFile("scene.x3dz"));
        }).find("failed to inflate X3D document"),
            std::string::npos);
        EXPECT_NE(test_support::MessageOf<EVantrelLoaderException>([&] {
            reader_test::Load(x3dz, reader_test::ReadFile("scene.x3dvz"));
        }).find("failed to inflate X3D document"),
            std::string::npos);
        // The limit is a static member that outlives this test, so its value is kept here and put
        // back below; left at 100, it would make later compressed loads fail.
        const int64_t limit = TVantrelLoaderX3D::MaxInflatedSize;
        // The sample is far longer than 100 bytes, so inflation must hit the limit, and the
        // message must quote the number set here.
        TVantrelLoaderX3D::MaxInflatedSize = 100;
        EXPECT_NE(test_support::MessageOf<EVantrelLoaderException>([&] {
            reader_test::Load(x3dz, reader_test::ReadFile("scene.x3dz"));
        }).find("larger than 100 bytes"),
            std::string::npos);
        TVantrelLoaderX3D::MaxInflatedSize = limit;
    }
    // The name is relative, so the answer is taken before the working folder is restored and
    // checked afterwards.
    const bool wrote = fs::exists("output.x3d");
    fs::current_path(before);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(gz, plain);
    EXPECT_EQ(z, plain);
    // Three equally empty definitions would pass both comparisons; finding the material's name
    // shows that content was really converted.
    EXPECT_NE(plain.find("paint"), std::string::npos);
}

TEST(X3DLoaders, APackageKeepsTheDefinitionAndAnswersTheSecondLoad)
{
    TVantrelAssetsManager manager;
    TVantrelAssetsPackage* package = manager.AddEmptyPackage("P");
    // The static load below picks its loader by the extension of the file name, so the loader must
    // be registered first.
    InitializeX3DLoaderUnit();
    fmx::TStringStream stream(Sample());
    TVantrelLoadedModelDef first = TVantrelLoader::LoadUndefinedModelDefFromStream(&stream, package, "/m/scene.x3d");
    ASSERT_TRUE(first);
    auto* asset = dynamic_cast<TVantrelModelAsset*>(package->GetGroup(0)->FindAssetByFilename("/m/scene.x3d", false));
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->Model(), first.Def);
    EXPECT_EQ(first.Def->Asset(), asset);
    EXPECT_EQ(first.Def->Package(), package);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the id differs per load.
    EXPECT_EQ(first.Def->Id().rfind("Model_", 0), 0u);
    // An empty document makes the reader throw, so getting the first definition back proves that
    // the package answered and the stream was not parsed. The braces matter: with std::string()
    // this line would declare a function.
    fmx::TStringStream nothing(std::string{});
    EXPECT_EQ(TVantrelLoader::LoadUndefinedModelDefFromStream(&nothing, package, "/m/scene.x3d").Def, first.Def);
    FinalizeX3DLoaderUnit();

    auto alone = Load(Sample());
    EXPECT_EQ(alone->Asset(), nullptr);
    EXPECT_EQ(alone->Package(), nullptr);
    // A finished load must leave no loader behind in the thread's information.
    EXPECT_EQ(TVantrelLoader::GetCurrentLoaderThreadInfo().Loader, nullptr);
}

TEST(X3DLoaders, CorpusFilesLoadWithTheCountsThatPythonFinds)
{
    const fs::path corpus = reader_test::CorpusDir();
    if (corpus.empty() || !fs::is_directory(corpus / "X3D"))
        GTEST_SKIP() << "assimp-testmodels not installed (/usr/share/assimp/models/X3D)";
    test_support::TempDir dir("x3d_corpus");
    reader_test::WriteFile(dir.Path() / "count.py", CountScript);
    // Directory order is unspecified, but the list is built once and used both for the command
    // line and for the loop, so line n of python's output belongs to file n.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(corpus / "X3D"))
        if (entry.path().extension() == ".x3d") files.push_back(entry.path());
    std::string command = "python3 '" + (dir / "count.py") + "'";
    for (const auto& f : files) command += " '" + f.string() + "'";
    const std::string counts = Output(command);
    if (counts.empty()) GTEST_SKIP() << "python3 not available";
    std::istringstream expected(counts);
    for (const auto& path : files) {
        // If python stopped early, a read fails and the assertion ends the test with the whole
        // output shown.
        int shapes = -1, triangles = -1, vertices = -1;
        ASSERT_TRUE(expected >> shapes >> triangles >> vertices) << counts;
        auto model = Load(reader_test::ReadFile(path), path.string());
        const auto meshes = Meshes(*model);
        const reader_test::MeshTotals totals = reader_test::Totals(*model);
        // Python counts a shape even when it has no geometry, so such a shape must still give a
        // mesh.
        EXPECT_EQ(int(meshes.size()), shapes) << path;
        // A face of n corners counts as n - 2 triangles: a quad gives 2 triangles and so 6
        // indices.
        EXPECT_EQ(totals.Indices, 3 * triangles) << path;
        // Python counts distinct position indices per shape, leaving out faces of fewer than three
        // corners. A loader that split a corner into several vertices, or kept unused points,
        // would differ here.
        EXPECT_EQ(totals.Vertices, vertices) << path;
    }
    EXPECT_GT(files.size(), 0u);
}

TEST(X3DLoaders, TruncatedAndFlippedFilesEndInTheReadersError)
{
    std::vector<std::pair<std::string, std::string>> files{{"sample", Sample()}};
    const fs::path corpus = reader_test::CorpusDir();
    if (!corpus.empty() && fs::exists(corpus / "X3D" / "HelloX3dTrademark.x3d"))
        files.emplace_back("corpus", reader_test::ReadFile(corpus / "X3D" / "HelloX3dTrademark.x3d"));
    for (const auto& [name, text] : files) {
        // Any cut before the last ">" leaves the root element unclosed and must throw. A cut
        // behind it could lose mere trailing blanks and still load.
        const size_t end = text.rfind('>');
        // This tries about a hundred positions whatever the length: 1200 characters give a step of
        // 12. The lower bound of 1 keeps the loops moving for texts shorter than 97.
        const size_t step = std::max<size_t>(1, text.size() / 97);
        for (size_t cut = 0; cut < end; cut += step)
            EXPECT_THROW(Load(text.substr(0, cut)), EVantrelLoaderException) << name << " cut at " << cut;
        // The masks do different damage: 0x01 turns "0" into "1", 0x20 swaps the case of a letter,
        // and 0x80 makes a byte beyond ASCII.
        for (size_t at = 0; at < text.size(); at += step)
            for (const uint8_t mask : {uint8_t(0x01), uint8_t(0x20), uint8_t(0x80)}) {
                // A fresh copy for each flip keeps the damage to a single bit.
                std::string flipped = text;
                flipped[at] = char(uint8_t(flipped[at]) ^ mask);
                try {
                    // A flipped bit may still leave a valid document, so success is accepted as
                    // well as the reader's own exception. An exception of another type is not
                    // caught and fails the test.
                    Load(flipped);
                } catch (const EVantrelLoaderException&) { }
            }
    }
}
