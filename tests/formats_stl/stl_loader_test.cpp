/*
 * Feeds the STL loader binary and ASCII data built in memory, along with corpus files when they
 * are present, and checks index counts, vertex merging, colours, ids and error messages. Small
 * builders produce the input, and the binary one can state a false triangle count. Two tests aim
 * at the borders between read blocks, where records or line ends could be lost or counted twice.
 * For large meshes the result is compared byte for byte with a second mesh built through the
 * vertex cache.
 */
#include "lib/formats/stl/stl_loader.h"
#include "tests/support/test_support.h"

#include "lib/assets/assets_manager.h"
#include "lib/defs/material_def.h"
#include "tests/support/reader_test_support.h"

#include <cstring>
#include <limits>

using namespace vantrel;
using reader_test::Load;
using reader_test::Totals;

namespace {

// The stated count and the number of records written are separate, so a test can make the file
// contradict itself.
std::string BinarySTL(uint32_t count, uint32_t records, const std::string& header = "binary")
{
    // An STL header is 80 bytes; a shorter text leaves zeros behind it and a longer one is cut.
    std::string s(80, '\0');
    std::memcpy(s.data(), header.data(), std::min<size_t>(header.size(), 80));
    s.append(reinterpret_cast<const char*>(&count), 4);
    for (uint32_t t = 0; t < records; ++t) {
        // The normal comes first, then the corners (0,0,0), (t+1,0,0) and (0,t+1,0). Triangles
        // share nothing but the origin, so n of them merge to 2n + 1 vertices.
        float f[12] = {0, 0, 1, 0, 0, 0, float(t + 1), 0, 0, 0, float(t + 1), 0};
        s.append(reinterpret_cast<const char*>(f), sizeof f);
        // The two attribute bytes bring a record to 50 bytes, which makes a file 84 + 50 * records
        // long.
        s.append(2, '\0');
    }
    return s;
}

const char* const Facet = "facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n"
                          " endloop\nendfacet\n";

class STLReader : public ::testing::Test
{
protected:
    TVantrelLoaderSTL loader;
};

} // namespace

TEST_F(STLReader, BinaryFileGivesOneMeshWithGreyDefaultMaterialAndVertexColours)
{
    auto model = Load(loader, BinarySTL(2, 2));
    ASSERT_EQ(model->Meshes()->size(), 1u);
    auto* mesh = dynamic_cast<TMeshDef*>(model->Meshes()->front().get());
    EXPECT_EQ(mesh->Id(), model->Id() + "_Mesh1");
    EXPECT_EQ(mesh->IndexSource()->GetLength(), 6);
    ASSERT_NE(mesh->Material(), nullptr);
    EXPECT_EQ(mesh->Material()->Id(), "default");
    TMaterialDef* material = model->GetMaterial("default");
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->Kind, TMaterialDefKind::mkColor);
    EXPECT_NEAR(material->Diffuse.R, 211.f / 255.f, 1e-6);
    const auto* v = mesh->VertexSource();
    // A negative offset would mean that the format has no such element, so this has to hold before
    // the colour is read.
    ASSERT_GE(v->GetOffset(fmx::TVertexFormat::ColorF0), 0);
    EXPECT_NEAR(v->GetColorF(0, 0).G, 0.5f, 1.f / 255);
    // The shared corner (0,0,0) of both triangles is one vertex.
    EXPECT_EQ(v->GetLength(), 5);
}

TEST_F(STLReader, BinaryCountIsCheckedAgainstTheFileSize)
{
    auto empty = Load(loader, BinarySTL(0, 0));
    EXPECT_EQ(Totals(*empty).Indices, 0);
    // The header promises 150 bytes of records and only 100 follow.
    EXPECT_THROW(Load(loader, BinarySTL(3, 2)), EVantrelLoaderException);
    // A count near 2^32 must fail before anything is sized by it.
    EXPECT_THROW(Load(loader, BinarySTL(0xFFFFFFF0u, 1)), EVantrelLoaderException);
    // Forty bytes cannot hold the header and the count, and the data does not begin with "solid"
    // either.
    EXPECT_THROW(Load(loader, std::string(40, '\x01')), EVantrelLoaderException);
}

TEST_F(STLReader, BinaryHeaderStartingWithSolidStaysBinary)
{
    // Without "facet" after "solid", and also when the size matches the count exactly.
    auto model = Load(loader, BinarySTL(1, 1, "solid exported by a tool"));
    EXPECT_EQ(Totals(*model).Indices, 3);
    // This header looks like ASCII by its first two words. What decides is the size: 84 + 50 = 134
    // bytes, just what a count of 1 calls for.
    std::string tricky = BinarySTL(1, 1, "solid facet in the header");
    EXPECT_EQ(Totals(*Load(loader, tricky)).Indices, 3);
}

TEST_F(STLReader, AsciiVariantsLoad)
{
    // The expected value is the number of indices, three for each facet that is read.
    struct Case {
        const char* name;
        std::string text;
        int64_t indices;
    } cases[] = {
        {"named", std::string("solid part one\n") + Facet + "endsolid part one\n", 3},
        {"short and unnamed", std::string("solid\n") + Facet, 3},
        {"leading blanks and tabs", std::string("\n\n\t  solid x\r\n") + Facet + Facet + "endsolid", 6},
        {"one line", "solid facet normal 0 0 1 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 endloop endfacet", 3},
        {"two solids", std::string("solid a\n") + Facet + "endsolid a\nsolid b\n" + Facet + "endsolid b\n", 6},
        {"decimal comma",
            "solid c\nfacet normal 0 0 1\nouter loop\nvertex 0,5 0 0\nvertex 1 0 0\nvertex 0 1.5e-3 0\n"
            "endloop\nendfacet\nendsolid",
            3},
        // A word no keyword starts like ends the data: the facet after it is not read.
        {"trailing words", std::string("solid a\n") + Facet + "endsolid a\n%% 1 2\n" + Facet, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Totals(*Load(loader, c.text)).Indices, c.indices);
    }
    // This is the decimal comma case picked by position, so the index has to change if cases are
    // inserted before it.
    auto model = Load(loader, cases[5].text);
    auto* mesh = dynamic_cast<TMeshDef*>(model->Meshes()->front().get());
    bool found = false;
    // The search goes over the whole buffer, so the test does not depend on the order in which
    // vertices are stored.
    for (int i = 0; i < mesh->VertexSource()->GetLength(); ++i)
        found = found || std::abs(mesh->VertexSource()->GetVertex(i).X - 0.5f) < 1e-6;
    EXPECT_TRUE(found);
    EXPECT_LT(mesh->VertexSource()->GetOffset(fmx::TVertexFormat::ColorF0), 0) << "ASCII vertices carry no colour";
}

TEST_F(STLReader, AsciiErrorsNameTheLine)
{
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 1 1 0\n",
            "invalid number of vertices for triangle (model.bin at line 7)"},
        {"solid x\nfacet normal 0 0 1\nouter lap\n", "unknown token: lap"},
        {"solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 zero 0\n", "invalid number string found: \"zero\""},
        {"solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nendloop\nendfacet\n",
            "invalid number of vertices for triangle"},
        {"solid x\nfacet\nendsolid x\n", "unexpected end of file inside a facet"},
        {"solid x\nendsolid x\nsolid y\nendsolid facet\n", "no facet found"},
        {"solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0", "number expected"},
        {std::string("solid x\n") + Facet + "facet normal 0 0 1\nouter loop\nvertex 0 0 0\n",
            "unexpected end of file inside a facet"},
    };
    for (const auto& c : cases) {
        const std::string raised = test_support::MessageOf<EVantrelLoaderException>([&] { Load(loader, c.text); });
        // The expected text may be any part of the message, so a case can leave out the file name
        // and line.
        EXPECT_NE(raised.find(c.message), std::string::npos) << raised;
    }
}

TEST_F(STLReader, ModelIdsCountUpAndRegistrationIsByExtension)
{
    auto a = Load(loader, BinarySTL(1, 1));
    auto b = Load(loader, BinarySTL(1, 1));
    // "STLModel" has 8 letters, and the rest of the id is the number. The counter may stand
    // anywhere when this test starts, so only the step from one load to the next is checked.
    const int na = std::stoi(a->Id().substr(8)), nb = std::stoi(b->Id().substr(8));
    EXPECT_EQ(a->Id().substr(0, 8), "STLModel");
    EXPECT_EQ(nb, na + 1);
    InitializeSTLLoaderUnit();
    EXPECT_NE(TVantrelLoader::GetLoaderByExtension(".STL"), nullptr);
    FinalizeSTLLoaderUnit();
    // Once the unit is finalized the extension finds no loader.
    EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(".stl"), nullptr);
}

TEST_F(STLReader, CorpusFilesLoadWithTheirFacetCounts)
{
    READER_SKIP_WITHOUT_CORPUS();
    auto files = reader_test::CorpusFiles({".stl"});
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const std::string bytes = reader_test::ReadFile(path);
        size_t start = 0;
        int64_t facets = 0;
        if (TVantrelLoaderSTL::IsBinarySTL(bytes, start)) {
            uint32_t count = 0;
            // The count follows the 80 header bytes. It is copied out because the string's data
            // need not be aligned for a 32-bit read.
            std::memcpy(&count, bytes.data() + 80, 4);
            facets = count;
        } else {
            // For ASCII the facets are counted independently of the loader, by the word that
            // closes each one.
            for (size_t p = bytes.find("endfacet"); p != std::string::npos; p = bytes.find("endfacet", p + 1)) ++facets;
        }
        // An exception is recorded as a failure and the loop goes on, so one bad file does not
        // hide the results of the rest.
        try {
            auto model = Load(loader, bytes, path.string());
            EXPECT_EQ(Totals(*model).Indices, facets * 3);
        } catch (const EVantrelLoaderException& e) {
            ADD_FAILURE() << e.Message();
        }
        reader_test::ExpectMutationsAreSafe(loader, bytes, path.string());
        if (TVantrelLoaderSTL::IsBinarySTL(bytes, start)) {
            // With one byte gone the last record is incomplete and the size no longer agrees with
            // the count.
            EXPECT_THROW(Load(loader, bytes.substr(0, bytes.size() - 1), path.string()), EVantrelLoaderException);
        }
    }
}

TEST_F(STLReader, PackageModelAssetKeepsTheDefinitionItsReadMade)
{
    // The package finds its reader by the extension of the asset's path, so the loader has to be
    // registered before the stream is read.
    InitializeSTLLoaderUnit();
    TVantrelAssetsManager manager;
    auto* package = manager.AddEmptyPackage("Parts");
    fmx::TStringStream data(BinarySTL(1, 1));
    auto* asset =
        dynamic_cast<TVantrelModelAsset*>(package->GetGroup(0)->GetAssetFromStream("/m/part.stl", &data, false));
    FinalizeSTLLoaderUnit();
    ASSERT_NE(asset, nullptr);
    ASSERT_NE(asset->Model(), nullptr);
    // The definition must point back to the asset and the package that now hold it.
    EXPECT_EQ(asset->Model()->Asset(), asset);
    EXPECT_EQ(asset->Model()->Package(), package);
    EXPECT_EQ(Totals(*asset->Model()).Indices, 3);
}

TEST_F(STLReader, StreamsReadFromTheirPositionAcrossRecordBlocks)
{
    // More triangles than one read block, every one sharing corner (0,0,0): the blocks join
    // without losing or repeating a record. A small file, binary or ASCII, is taken whole by the
    // first read and read from there.
    const uint32_t n = 10000;
    const std::string file = BinarySTL(n, n);
    const std::string small = BinarySTL(2, 2);
    for (const std::string& bytes : {file, small, std::string("solid x\n") + Facet + "endsolid x\n"}) {
        fmx::TStringStream stream("prefix:" + bytes);
        // "prefix:" is 7 characters long. A loader that went back to position 0 would take those
        // letters for the start of the header.
        stream.SetPosition(7);
        auto options = TVantrelLoadOptions::Create("m.stl", nullptr, nullptr);
        auto model = loader.LoadModelDefFromStream(&stream, options);
        const auto totals = Totals(*model);
        if (bytes == file) {
            EXPECT_EQ(totals.Indices, int64_t(3 * n));
            // The origin is stored once although its 10000 uses are spread over several blocks: 2
            // * 10000 + 1 = 20001 vertices.
            EXPECT_EQ(totals.Vertices, int64_t(2 * n + 1));
        } else if (bytes == small) {
            EXPECT_EQ(totals.Indices, 6);
            EXPECT_EQ(totals.Vertices, 5);
        } else {
            EXPECT_EQ(totals.Indices, 3);
        }
    }
    // Cut inside the last block.
    EXPECT_THROW(Load(loader, file.substr(0, file.size() - 10)), EVantrelLoaderException);
}

TEST_F(STLReader, AsciiReadInBlocksKeepsLinesAndTheirNumbers)
{
    // A text of CR LF lines longer than one read block (1 MiB), laid out so that a CR is the
    // last byte of the first block: its LF must not count as a second line end.
    const std::string facet = "facet normal 0 0 1\r\n outer loop\r\n  vertex 0 0 0\r\n  vertex 1 0 0\r\n"
                              "  vertex 0 1 0\r\n endloop\r\nendfacet\r\n";
    const size_t block = size_t(1) << 20;
    // One block's worth of facets plus 100 more makes the body reach well into the second block.
    const size_t facets = block / facet.size() + 100;
    std::string body;
    for (size_t i = 0; i < facets; ++i) body += facet;
    // Each extra letter in the name moves the following text by one byte. Trying as many paddings
    // as a facet has bytes brings every byte of the repeated facet to the block's end once, a CR
    // among them.
    for (size_t pad = 1; pad <= facet.size(); ++pad) {
        const std::string text = "solid " + std::string(pad, 'n') + "\r\n" + body;
        // The reader starts just after "solid".
        if (text[5 + block - 1] != '\r') continue;
        auto model = Load(loader, text + "endsolid\r\n");
        EXPECT_EQ(Totals(*model).Indices, int64_t(3 * facets));
        // The rest of the solid line is line 1, every facet seven more.
        const std::string raised =
            test_support::MessageOf<EVantrelLoaderException>([&] { Load(loader, text + "endx\r\n"); });
        EXPECT_NE(raised.find("unknown token: endx (model.bin at line " + std::to_string(2 + 7 * facets) + ")"),
            std::string::npos)
            << raised;
        // One fitting layout is enough; getting past the loop means that none was found.
        return;
    }
    FAIL() << "no layout puts a CR at the end of the first block";
}

namespace {

// The twelve floats lie in the order of a binary record, normal first, which lets BinaryOf copy
// the struct as it is. A new or reordered field would break the files built from it.
struct STLFacet {
    float normal[3];
    float corners[3][3];
};

// A grid of quads whose facet normals change every few rows, so that some corners merge and
// others do not; a few facets repeat with a NaN normal, whose equal bytes still merge.
std::vector<STLFacet> GridFacets(int n)
{
    std::vector<STLFacet> facets;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Integer division keeps the normal for seven rows: rows 0 to 6 give 1, rows 7 to 13
            // give 2. Corners on the line y = 7 are therefore used with both normals and must stay
            // apart.
            const float nz = float(1 + y / 7);
            const float a[3] = {float(x), float(y), 0}, b[3] = {float(x + 1), float(y), 0},
                        c[3] = {float(x + 1), float(y + 1), 0}, d[3] = {float(x), float(y + 1), 0};
            STLFacet f{{0, 0, nz}, {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {c[0], c[1], c[2]}}};
            facets.push_back(f);
            STLFacet g{{0, 0, nz}, {{a[0], a[1], a[2]}, {c[0], c[1], c[2]}, {d[0], d[1], d[2]}}};
            facets.push_back(g);
            // For n = 300 the sum x + y reaches 598 at most, so only the cell at (0, 0) gets the
            // two extra facets.
            if ((x + y) % 997 == 0) {
                STLFacet h = f;
                h.normal[0] = nan;
                facets.push_back(h);
                facets.push_back(h);
            }
        }
    return facets;
}

std::string BinaryOf(const std::vector<STLFacet>& facets)
{
    std::string s(80, '\0');
    // Here the count is the true one, unlike in BinarySTL.
    const uint32_t count = uint32_t(facets.size());
    s.append(reinterpret_cast<const char*>(&count), 4);
    for (const auto& f : facets) {
        s.append(reinterpret_cast<const char*>(&f), sizeof f);
        s.append(2, '\0');
    }
    return s;
}

// The mesh that the vertex cache's own merging and filling make of the facets.
TModelDefPtr ThroughTheCache(const std::vector<STLFacet>& facets, const std::string& AMeshId)
{
    TModelDefPtr model(new TModelDef(nullptr, nullptr));
    auto owned = std::make_unique<TMeshDef>(model.get());
    TMeshDef* mesh = owned.get();
    // The id is set before the mesh is filled, because the comparison covers ids too.
    mesh->SetId(AMeshId);
    // Moving the pointer hands the mesh to the model without moving the object, so the raw pointer
    // stays valid.
    model->AddMesh(std::move(owned));
    TSTLCache cache(65535);
    // A single grey serves all vertices, so colour can never keep two corners from merging.
    const Integer grey = cache.AddColorSource(0, TAlphaColorF(0.5f, 0.5f, 0.5f, 1.f));
    Integer offset = 0;
    for (const auto& f : facets) {
        TTriangleID tri;
        // The facet's normal is added once and shared by its three corners.
        const Integer normal = cache.AddNormalSource(TPoint3D(f.normal[0], f.normal[1], f.normal[2]));
        for (int v = 0; v < 3; ++v) {
            tri[v].Position = cache.AddPositionSource(TPoint3D(f.corners[v][0], f.corners[v][1], f.corners[v][2]));
            tri[v].Normal = normal;
            tri[v].Colors.Count = 1;
            tri[v].Colors.Indices[0] = grey;
        }
        // The returned offset goes into the next call, which lets each triangle continue where the
        // last one ended.
        offset = cache.AddTriangle(offset, tri, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
    }
    TVantrelLoader::LoadDefFromData(mesh, &cache);
    return model;
}

void ExpectSameMeshes(const TMeshDef& a, const TMeshDef& b)
{
    SCOPED_TRACE(a.Id());
    EXPECT_EQ(a.Id(), b.Id());
    // Either both meshes have a vertex source or neither has.
    ASSERT_EQ(a.VertexSource() == nullptr, b.VertexSource() == nullptr);
    ASSERT_EQ(a.IndexSource() == nullptr, b.IndexSource() == nullptr);
    const auto* ca = a.Meshes();
    const auto* cb = b.Meshes();
    ASSERT_EQ(ca ? ca->size() : 0, cb ? cb->size() : 0);
    // Children are compared in order. A failed ASSERT leaves only the call it is in, so the
    // remaining siblings are still compared.
    for (size_t i = 0; ca && i < ca->size(); ++i)
        ExpectSameMeshes(dynamic_cast<const TMeshDef&>(*(*ca)[i]), dynamic_cast<const TMeshDef&>(*(*cb)[i]));
    const auto materialOf = [](const TMeshDef& m) { return m.Material() ? m.Material()->Id() : std::string("none"); };
    EXPECT_EQ(materialOf(a), materialOf(b));
    if (!a.VertexSource()) return;
    const auto &va = *a.VertexSource(), &vb = *b.VertexSource();
    EXPECT_EQ(va.GetFormat().ToBits(), vb.GetFormat().ToBits());
    ASSERT_EQ(va.GetSize(), vb.GetSize());
    // Comparing bytes lets NaN normals match, which a comparison of floats would refuse.
    EXPECT_EQ(std::memcmp(va.GetBuffer(), vb.GetBuffer(), size_t(va.GetSize())), 0);
    const auto &ia = *a.IndexSource(), &ib = *b.IndexSource();
    EXPECT_EQ(ia.GetFormat(), ib.GetFormat());
    ASSERT_EQ(ia.GetSize(), ib.GetSize());
    EXPECT_EQ(std::memcmp(ia.GetBuffer(), ib.GetBuffer(), size_t(ia.GetSize())), 0);
    EXPECT_EQ(a.VertexFormat().Mask(), b.VertexFormat().Mask());
}

} // namespace

TEST_F(STLReader, LargeBinaryMeshEqualsTheVertexCachesMerging)
{
    // Over 4 MiB of vertices, so the buffers take the large-block path.
    const auto facets = GridFacets(300);
    const std::string file = BinaryOf(facets);
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split into parts" : "one mesh");
        const bool oldSplitting = TVantrelLoader::MeshSplitting;
        // The switch is static, so it has to cover both the read and the expected mesh, and the
        // old value is put back before the assertions can leave the test.
        TVantrelLoader::MeshSplitting = split;
        auto read = Load(loader, file);
        const auto& mesh = dynamic_cast<const TMeshDef&>(*read->Meshes()->front());
        auto expected = ThroughTheCache(facets, mesh.Id());
        TVantrelLoader::MeshSplitting = oldSplitting;
        if (!split) {
            // This guards the test itself: with a smaller grid the large-block path would go
            // untested.
            ASSERT_GT(mesh.VertexSource()->GetSize(), int64_t(fmx::LargeBlockThreshold));
        }
        ExpectSameMeshes(mesh, dynamic_cast<const TMeshDef&>(*expected->Meshes()->front()));
        if (split) {
            ASSERT_NE(mesh.Meshes(), nullptr);
            EXPECT_GT(mesh.Meshes()->size(), 1u);
        }
    }
}

TEST_F(STLReader, AsciiCornersMergeOnlyWithTheSameNormal)
{
    const std::string loop = " outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n endloop\nendfacet\n";
    // The argument brings its own leading blank, and an empty one gives a facet line without a
    // normal.
    const auto facet = [&](const char* normal) { return std::string("facet") + normal + "\n" + loop; };
    struct Case {
        const char* name;
        std::string text;
        // Both facets have the same corners, so 3 means that they merged and 6 that they did not.
        // In the case with three facets, 6 means that the last one merged with the first.
        int vertices;
    } cases[] = {
        {"no normal in the file", "solid\n" + facet("") + facet(""), 3},
        {"no normal is not a zero normal", "solid\n" + facet("") + facet(" normal 0 0 0"), 6},
        // A facet without a normal line takes the file's first normal.
        {"the first normal serves", "solid\n" + facet(" normal 0 0 1") + facet(" normal 1 0 0") + facet(""), 6},
        {"distinct normals", "solid\n" + facet(" normal 0 0 1") + facet(" normal 0 1 0"), 6},
        {"equal NaN normals are one", "solid\n" + facet(" normal nan 0 1") + facet(" normal nan 0 1"), 3},
        // Without "endloop" the corners get no normal.
        {"normal without endloop",
            "solid\n" + facet("") +
                "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendfacet\n",
            3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Totals(*Load(loader, c.text)).Vertices, c.vertices);
    }
}
