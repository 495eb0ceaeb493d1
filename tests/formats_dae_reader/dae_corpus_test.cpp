// The public sample corpus against what an independent script reads from the same XML.

#include "lib/formats/dae/dae_loader.h"

#include "lib/defs/lights_cameras_def.h"
#include "lib/formats/dae/dae_model.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/command_run.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

using namespace vantrel;

namespace {

// Box holds the minimum X, Y, Z and then the maximum X, Y, Z, the same layout as TCounted's.
struct TExpected {
    bool Readable = false;
    int Meshes = 0;
    int64_t Triangles = 0;
    int64_t MaxVertices = 0;
    double Box[6] = {};
};

std::map<std::string, TExpected> ExpectedCounts(const std::vector<reader_test::fs::path>& AFiles)
{
    const auto script =
        reader_test::fs::path(SHAPELOOM_TEST_DATA).parent_path() / "formats_dae_reader" / "dae_counts.py";
    // Single quotes keep spaces in a path together for the shell; a path with a single quote in it
    // would end the quoting early.
    std::string command = "python3 '" + script.string() + "'";
    for (const auto& f : AFiles) command += " '" + f.string() + "'";
    std::map<std::string, TExpected> result;
    for (const std::string& line : test_support::Lines(test_support::RunCommand(command).Output)) {
        std::istringstream in(line);
        // Fields are split at whitespace, so the path that becomes the map key must contain none.
        std::string path, first;
        in >> path >> first;
        TExpected e;
        // The second field is either the word "unreadable" or the mesh count, hence read as text
        // first. Triangles, the vertex limit and six box numbers follow a count.
        if (first != "unreadable") {
            e.Readable = true;
            e.Meshes = std::stoi(first);
            in >> e.Triangles >> e.MaxVertices;
            for (double& b : e.Box) in >> b;
        }
        result[path] = e;
    }
    return result;
}

// The box starts inside out, so the first point sets both ends: (2, -1, 0) gives 2, -1, 0, 2, -1,
// 0. Without points it stays infinite.
struct TCounted {
    int Meshes = 0;
    int64_t Triangles = 0;
    int64_t Vertices = 0;
    double Box[6] = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
};

// A mesh counts once per primitive element read into it: a mesh whose polylists went into
// vertex groups holds their triangles again, so only the groups count.
void Count(const TMeshDef& AMesh, TCounted& ATotals)
{
    // Set by direct children only. With groups of 2 and 4 triangles under a mesh that has 18
    // indices itself, the totals are 2 meshes and 6 triangles, not 3 and 12.
    bool groups = false;
    if (const auto* children = AMesh.Meshes())
        for (const auto& c : *children)
            if (const auto* m = dynamic_cast<const TMeshDef*>(c.get())) {
                groups = groups || dynamic_cast<const TVertexGroupDef*>(m);
                Count(*m, ATotals);
            }
    // A vertex group adds its triangles but neither vertices nor box.
    if (dynamic_cast<const TVertexGroupDef*>(&AMesh) == nullptr)
        if (const auto* v = AMesh.VertexSource(); v && v->GetLength() > 0) {
            ATotals.Vertices += v->GetLength();
            for (const TPoint3D& p : AMesh.GetVertexPositions()) {
                const float c[3] = {p.X, p.Y, p.Z};
                for (int a = 0; a < 3; ++a) {
                    ATotals.Box[a] = std::min<double>(ATotals.Box[a], c[a]);
                    ATotals.Box[a + 3] = std::max<double>(ATotals.Box[a + 3], c[a]);
                }
            }
        }
    const auto* indices = AMesh.IndexSource();
    if (!groups && indices && indices->GetLength() > 0) {
        ++ATotals.Meshes;
        ATotals.Triangles += indices->GetLength() / 3;
    }
}

// Built on the first call and used for each file in turn, so a load also runs after the loads
// before it.
TVantrelLoaderDAE& Loader()
{
    static TVantrelLoaderDAE loader;
    return loader;
}

} // namespace

TEST(DAECorpus, EveryFileLoadsWithTheScriptsCountsOrRaises)
{
    READER_SKIP_WITHOUT_CORPUS();
    const auto files = reader_test::CorpusFiles({".dae", ".zae"});
    ASSERT_FALSE(files.empty());
    const auto expected = ExpectedCounts(files);
    // No parsed line at all is taken to mean that the script could not run.
    if (expected.empty()) GTEST_SKIP() << "python3 not available";
    int loaded = 0;
    for (const auto& f : files) {
        SCOPED_TRACE(f.string());
        TModelDefPtr model;
        std::string error;
        try {
            model = reader_test::Load(Loader(), reader_test::ReadFile(f), f.string());
        } catch (const EVantrelLoaderException& e) {
            error = e.what();
        }
        const auto it = expected.find(f.string());
        ASSERT_NE(it, expected.end());
        // No file of the corpus is one the reader refuses by rule: every refusal is a fault.
        if (!model) {
            // Goes on to the next file, so one run lists each refusal; the ASSERTs around it end
            // the test instead.
            ADD_FAILURE() << "refused: " << error;
            continue;
        }
        ASSERT_TRUE(it->second.Readable) << "loaded a file the script cannot read";
        ++loaded;
        TCounted counted;
        Count(*model, counted);
        EXPECT_EQ(counted.Meshes, it->second.Meshes);
        EXPECT_EQ(counted.Triangles, it->second.Triangles);
        // The script gives only an upper limit for vertices, so fewer are accepted.
        EXPECT_LE(counted.Vertices, it->second.MaxVertices);
        // The tolerance grows with the value: 0.001 at 0, 0.101 at 100.
        if (counted.Meshes > 0) {
            for (int a = 0; a < 6; ++a)
                EXPECT_NEAR(counted.Box[a], it->second.Box[a], 1e-3 * (1 + std::fabs(it->second.Box[a]))) << a;
        }
    }
    EXPECT_EQ(size_t(loaded), files.size());
    // A floor on the corpus itself, since the check above would also pass with just a few files.
    EXPECT_GE(loaded, 28);
}
