/*
 * Feeds PLY bodies, most of them built in memory, to the loader and checks the mesh definitions,
 * exception messages and log lines that come back. Hand-made files are small enough that vertex
 * counts, index counts and single components can be worked out on paper, while a corpus of real
 * files is checked against counts taken from their own text. Most tests go through a fixture that
 * holds the loader and reuse it for several loads, so a load must not depend on what an earlier
 * one left behind. Header tests call the static header parser directly, and two tests also need
 * the loader registered first and unregistered afterwards.
 */
#include "lib/formats/ply/ply_loader.h"
#include "tests/support/test_support.h"

#include "framework/core/log.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/model_component.h"
#include "lib/defs/material_def.h"
#include "lib/defs/mesh_def.h"
#include "tests/support/assets_environment.h"
#include "tests/support/reader_test_support.h"
#include "tests/formats_ply/ply_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace vantrel;
using ply_test::PLYWriter;
using reader_test::Load;
using reader_test::Totals;

namespace {

// Two triangles of a quad, with normals, s/t coordinates, uchar colours and properties and
// lists of no use in between that the reader must step over.
PLYWriter QuadFile()
{
    // The order of the properties here fixes the order of the values written below. The header
    // comment holds the words of an element line, so a parser that searched for them anywhere in a
    // line would count 99 vertices.
    PLYWriter w("comment element vertex 99 in a comment is no element\n"
                "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                "property ushort quality\nproperty float nx\nproperty float ny\nproperty float nz\n"
                "property list uchar int extra\nproperty float s\nproperty float t\n"
                "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n"
                "element face 1\nproperty list uchar int vertex_indices\nproperty double area\n");
    const double xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Each row follows the header: position, quality, normal, a list of two ints led by its uchar
    // count, s and t, then four colour bytes. A value left out or written with another type code
    // would shift everything behind it in the binary encodings.
    for (int i = 0; i < 4; ++i) {
        w.Value('f', xy[i][0]).Value('f', xy[i][1]).Value('f', 0).Value('H', 7);
        w.Value('f', 0).Value('f', 0).Value('f', 1);
        w.Value('B', 2).Value('i', 11).Value('i', 12);
        // s follows x, while t is 0.25 for every vertex, which gives the stored 1 - 0.25 = 0.75
        // expected later.
        w.Value('f', xy[i][0]).Value('f', 0.25);
        w.Value('B', 255).Value('B', 0).Value('B', 0).Value('B', 128).Line();
    }
    // One face with four corners, followed by a double that is not part of the list. Split into
    // triangles it gives 2 * 3 = 6 indices.
    w.Value('B', 4).Value('i', 0).Value('i', 1).Value('i', 2).Value('i', 3).Value('d', 1.0).Line();
    return w;
}

// Joins the raw bytes of the vertex and index buffers, so that comparing two results demands bit
// equality with no float tolerance. The sources are dereferenced unchecked, so the mesh must have
// both.
std::string Bytes(const TMeshDef& mesh)
{
    const auto* v = mesh.VertexSource();
    const auto* i = mesh.IndexSource();
    return std::string(reinterpret_cast<const char*>(v->GetBuffer()), size_t(v->GetSize())) + "|" +
        std::string(reinterpret_cast<const char*>(i->GetBuffer()), size_t(i->GetSize()));
}

// The pointer belongs to the model, which must outlive it. The model needs at least one mesh,
// since front() of an empty list is undefined; a first entry of another type gives null.
TMeshDef* FirstLoadedMesh(const TModelDef& model) { return dynamic_cast<TMeshDef*>(model.Meshes()->front().get()); }

// Googletest builds a new fixture for each test, so the loader is shared by the loads within one
// test but not between tests.
class PLYReader : public ::testing::Test
{
protected:
    TVantrelLoaderPLY loader;

    // Returns the message of the loader exception that the bytes provoke. If the load succeeds,
    // the result is a marker text instead, which fails the caller's search for the expected
    // message.
    std::string Message(const std::string& bytes)
    {
        return test_support::MessageOf<EVantrelLoaderException>([&] { Load(loader, bytes, "m.ply"); });
    }
};

} // namespace

TEST_F(PLYReader, TheThreeEncodingsGiveEqualDefinitions)
{
    const PLYWriter w = QuadFile();
    auto ascii = Load(loader, w.Encode("ascii"), "m.ply");
    auto le = Load(loader, w.Encode("binary_little_endian"), "m.ply");
    auto be = Load(loader, w.Encode("binary_big_endian"), "m.ply");
    TMeshDef* mesh = FirstLoadedMesh(*ascii);
    EXPECT_EQ(mesh->Id(), ascii->Id() + "_Mesh1");
    // Stops the test here on a wrong count, before buffers and single vertices are looked at.
    ASSERT_EQ(mesh->IndexSource()->GetLength(), 6);
    EXPECT_EQ(mesh->VertexSource()->GetLength(), 4);
    EXPECT_EQ(Bytes(*mesh), Bytes(*FirstLoadedMesh(*le)));
    EXPECT_EQ(Bytes(*mesh), Bytes(*FirstLoadedMesh(*be)));

    const auto* v = mesh->VertexSource();
    EXPECT_FLOAT_EQ(v->GetNormal(0).Z, 1.f);
    EXPECT_FLOAT_EQ(v->GetTexCoord(0, 0).Y, 0.75f) << "s/t is stored as (s, 1 - t)";
    const TAlphaColorF c = v->GetColorF(0, 0);
    // Colours are compared to within one step of an 8-bit channel, so storing them as bytes is
    // good enough. Alpha 128 should read back as about 0.502.
    EXPECT_NEAR(c.R, 1.f, 1.f / 255);
    EXPECT_NEAR(c.G, 0.f, 1.f / 255);
    EXPECT_NEAR(c.A, 128.f / 255, 1.f / 255);
    ASSERT_NE(mesh->Material(), nullptr);
    // The file names no material, yet the mesh has one, and the model's default material is of the
    // kind that takes its colour from the vertices.
    EXPECT_EQ(ascii->GetMaterial("default")->Kind, TMaterialDefKind::mkVertexColor);
}

TEST_F(PLYReader, VerticesWithoutFacesArePointsAndNumericTypesConvertBothWays)
{
    PLYWriter w("element vertex 8\nproperty int x\nproperty short y\nproperty float z\n"
                "property float red\nproperty float green\nproperty float blue\n");
    (void)w;
    std::string text = "ply\nformat ascii 1.0\nelement vertex 8\nproperty int x\nproperty int y\nproperty float z\n"
                       "property float red\nproperty float green\nproperty float blue\nend_header\n";
    // Row i has x = i, so vertex 7 must give 7. The colours are floats already between 0 and 1 and
    // must not be divided by 255 as uchar colours are: red stays 0.25.
    for (int i = 0; i < 8; ++i) text += std::to_string(i) + " 2 0.5 0.25 0.5 1\n";
    auto model = Load(loader, text, "m.ply");
    TMeshDef* mesh = FirstLoadedMesh(*model);
    // Without a face element every vertex gets an index of its own, hence 8 and not a multiple of
    // three.
    EXPECT_EQ(mesh->IndexSource()->GetLength(), 8);
    EXPECT_EQ(mesh->VertexSource()->GetLength(), 8);
    EXPECT_FLOAT_EQ(mesh->VertexSource()->GetVertex(7).X, 7.f);
    EXPECT_NEAR(mesh->VertexSource()->GetColorF(0, 3).R, 0.25f, 1.f / 255);

    // Binary integer coordinates and a float colour, little endian.
    std::string bin = "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty int x\nproperty uchar y\n"
                      "property float z\nproperty float red\nend_header\n";
    const int32_t x = -3;
    const float z = 1.5f, red = 0.5f;
    // The values are appended in the host's byte order, which matches the header on a
    // little-endian machine. They are packed without padding: 4 + 1 + 4 + 4 = 13 bytes, so z
    // begins at the odd offset 5.
    bin.append(reinterpret_cast<const char*>(&x), 4);
    bin += char(9);
    bin.append(reinterpret_cast<const char*>(&z), 4);
    bin.append(reinterpret_cast<const char*>(&red), 4);
    auto one = Load(loader, bin, "m.ply");
    const auto* v = FirstLoadedMesh(*one)->VertexSource();
    EXPECT_FLOAT_EQ(v->GetVertex(0).X, -3.f);
    EXPECT_FLOAT_EQ(v->GetVertex(0).Y, 9.f);
    EXPECT_NEAR(v->GetColorF(0, 0).R, 0.5f, 1.f / 255);
    EXPECT_NEAR(v->GetColorF(0, 0).G, 0.f, 1.f / 255) << "a vertex with colour properties starts black";
}

TEST_F(PLYReader, HeaderAndDataErrors)
{
    // A valid header for three vertices and one face. Cases built on it differ only in the body,
    // so their errors come from reading data and not from the header.
    const std::string head = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                             "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
    const std::string verts = "0 0 0\n1 0 0\n0 1 0\n";
    // Each message is a part of the full text. The count check and the row reader are told apart
    // by size: with 6 bytes left, three vertices are refused at once, while 12 bytes pass that
    // check and fail when the third row is missing. In the binary cases the first 4 zero bytes are
    // the vertex; the list count comes next, so 0xFF announces 255 ints, or 1020 bytes, with only
    // 8 left.
    struct Case {
        std::string bytes, message;
    } cases[] = {
        {"plx\n", "missing \"ply\" header"},
        {"ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n", "missing \"end_header\""},
        // A CR LF that ends the data ends the last line: no empty line follows it.
        {"ply\r\nformat ascii 1.0\r\n", "missing \"end_header\" in PLY header (m.ply at line 2)"},
        {"ply\nformat utf8 1.0\n", "unexpected text fileformat \"utf8\" (m.ply at line 2)"},
        {"ply\nformat ascii 1.0\nelement vertex 1\nproperty float128 x\nend_header\n", "unknown datatype float128"},
        {"ply\nformat ascii 1.0\nproperty float x\nend_header\n", "property outside an element"},
        {"ply\nformat ascii 1.0\nelement vertex -1\nend_header\n", "invalid element count"},
        {head + verts + "3 0 1 3\n", "face index 3 outside the 3 vertices"},
        {head + verts + "3 0 1\n", "number expected"},
        {head + verts, "unexpected end of data: 0 of 1 instances of \"face\""},
        {head + "0 0 0\n1 0 0\n", "unexpected end of data: 2 of 3 instances of \"vertex\""},
        {head + "0 0 0\n", "count 3 of vertex exceeds the data left"},
        {head + verts + "3 0 one 2\n", "invalid number string found: \"one\""},
        // Far more instances than bytes: refused before anything is sized by the count.
        {"ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\nend_header\n" +
                std::string(16, '\0'),
            "exceeds the data left"},
        {"ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\nelement face 1\n"
         "property list uchar int vertex_indices\nend_header\n" +
                std::string(4, '\0') + std::string(1, '\0'),
            "Invalid element list length 0"},
        {"ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\nelement face 1\n"
         "property list float int vertex_indices\nend_header\n" +
                std::string(12, '\0'),
            "float values are not supported for list indices"},
        {"ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\nelement face 1\n"
         "property list uchar int vertex_indices\nend_header\n" +
                std::string(4, '\0') + "\xFF" + std::string(8, '\0'),
            "count 255 of list items exceeds the data left"},
    };
    // The same loader takes every case in turn, so an exception in one must not spoil the next.
    for (const auto& c : cases) {
        const std::string m = Message(c.bytes);
        EXPECT_NE(m.find(c.message), std::string::npos) << c.bytes << "\n -> " << m;
    }
}

TEST(PLYHeader, ElementCountsInEverySpellingTheNumberParserTakes)
{
    // Plain digits are read on their own; every other spelling, and every count past 32 bits,
    // goes to the general parser, which rounds or refuses it.
    const struct {
        const char* Word;
        int64_t Count; // -1: refused
    } cases[] = {{"7", 7}, {"0", 0}, {"007", 7}, {"2147483647", 2147483647}, {"2147483648", -1}, {"4294967303", -1},
        {"12345678901", -1}, {"00000000002", 2}, {"2.0", 2}, {"1e1", 10}, {"2.5", 3}, {"-1", -1}, {"1x", -1}, {"x", -1},
        {"", -1}};
    for (const auto& c : cases) {
        const std::string text = std::string("ply\nformat ascii 1.0\nelement vertex ") + c.Word + "\nend_header\n";
        // A new header for each case, so that element 0 is the one just parsed.
        TPLYHeader header;
        const std::string m =
            test_support::MessageOf<fmx::Exception>([&] { TVantrelLoaderPLY::ReadHeader(text, header, "m.ply"); });
        // When a count that should be refused is accepted, m holds the no-exception marker, so the
        // search fails and shows it.
        if (c.Count < 0) {
            EXPECT_NE(m.find("invalid element count"), std::string::npos) << c.Word << " -> " << m;
        } else {
            // Must stop the test on an exception, because the element read next may then not
            // exist.
            ASSERT_EQ(m, test_support::kNoException) << c.Word;
            EXPECT_EQ(header.Elements.at(0).Count, c.Count) << c.Word;
        }
    }
}

TEST_F(PLYReader, UnsupportedElementsAndHeaderLinesAreLoggedNotFatal)
{
    // Has to exist before the load, whose messages it collects.
    fmx::TLogCapture log;
    const std::string text = "ply\nformat ascii 1.0\nCreated by some tool\nobj_info  UNIT = METER \n"
                             "element vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
                             "element edge 1\nproperty int vertex1\nproperty int vertex2\n"
                             "element camera 1\nproperty float view_px\n\n \t\nend_header\n0 0 0\n1 1 1\n0 1\n5\n";
    auto model = Load(loader, text, "m.ply");
    EXPECT_TRUE(log.Contains("PLY header line skipped (line 3): Created by some tool"));
    // Empty and blank lines are no header lines to report.
    EXPECT_FALSE(log.Contains("PLY header line skipped (line 14)"));
    EXPECT_FALSE(log.Contains("PLY header line skipped (line 15)"));
    EXPECT_TRUE(log.Contains("element \"edge\" not supported in Vantrel3D"));
    EXPECT_TRUE(log.Contains("custom elements are not supported in Vantrel3D"));
    EXPECT_EQ(Totals(*model).Vertices, 0) << "edges make it no point cloud, and there are no faces";

    TPLYHeader header;
    TVantrelLoaderPLY::ReadHeader(text, header, "m.ply");
    // The unit is recognised despite the double blank after obj_info, the blanks around the equals
    // sign and the one at the end.
    EXPECT_EQ(header._Unit, TPLYUnit::plyMeter);
    // Unsupported elements stay in the parsed header beside the vertex element: vertex, edge,
    // camera.
    ASSERT_EQ(header.Elements.size(), 3u);
    EXPECT_EQ(header.Elements[2]._Type, TPLYElementType::plyCustom);
}

TEST_F(PLYReader, BinaryBodyBeginsRightAfterTheHeaderLine)
{
    // The first data byte is a blank (32) and the header ends with CR LF.
    std::string bin = "ply\r\nformat binary_little_endian 1.0\r\nelement vertex 1\r\nproperty float x\r\n"
                      "property float y\r\nproperty float z\r\nend_header\r\n";
    const float p[3] = {3.6e-44f /* bytes 0x1A 0 0 0 */, 2, 3};
    std::string data(reinterpret_cast<const char*>(p), 12);
    // Puts a blank where the body starts. A reader that skipped white space after end_header would
    // swallow this byte and read all three floats one byte too late.
    data[0] = ' ';
    auto model = Load(loader, bin + data, "m.ply");
    const auto* v = FirstLoadedMesh(*model)->VertexSource();
    ASSERT_EQ(v->GetLength(), 1);
    EXPECT_FLOAT_EQ(v->GetVertex(0).Y, 2.f);
    float x;
    // Takes the expected x from the changed bytes, as the number in p no longer applies to it.
    std::memcpy(&x, data.data(), 4);
    // Exact comparison is needed: x is a denormal only 32 steps above zero, so the few steps that
    // EXPECT_FLOAT_EQ allows would be a large part of its value.
    EXPECT_EQ(v->GetVertex(0).X, x);
}

// A package keeps what it loads as a V3D body, whose numbers are JSON: an infinite or NaN
// component must neither refuse the model nor be lost on the way.
TEST_F(PLYReader, NonFiniteValuesSurviveTheModelAssetOfAPackage)
{
    test_support::TempDir dir("ply_inf");
    const auto path = dir.Path() / "inf.ply";
    reader_test::WriteFile(path,
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
        "property float z\nproperty float u\nproperty float v\nelement face 1\n"
        "property list uchar int vertex_indices\nend_header\n"
        "0 0 0 nan 0\ninf 0 0 1 0\n0 -inf 0 0 1\n3 0 1 2\n");
    // The model is loaded by file name here, not through the fixture's loader, so the PLY loader
    // must be registered first.
    InitializePLYLoaderUnit();
    InitializeModelUnit();
    // A destructor does the unregistering because a failed ASSERT returns from the test early.
    // Being declared before the manager and the model, it runs after both are destroyed, and it
    // finalizes the units in the reverse order of their initialization.
    struct TUnregister {
        ~TUnregister()
        {
            FinalizeModelUnit();
            FinalizePLYLoaderUnit();
        }
    } unregister;
    TVantrelAssetsManager manager;
    TVantrelAssetsPackage* package = manager.AddEmptyPackage("TestPackage");
    // Declared after the manager, so the model is destroyed before the manager that holds its
    // package.
    std::unique_ptr<TVantrelModel> model(TVantrelModel::LoadNewModelFromFile(nullptr, package, path.string(), {}));
    ASSERT_NE(model, nullptr);

    // Loading through the package must also have left an asset there, filed under the path; the
    // checks below look at that asset's definition and not at the model returned.
    auto* asset = dynamic_cast<TVantrelModelAsset*>(package->GetGroup(0)->FindAssetByFilename(path.string(), false));
    ASSERT_NE(asset, nullptr);
    ASSERT_NE(asset->Model(), nullptr);
    const TMeshDef* mesh = FirstLoadedMesh(*asset->Model());
    ASSERT_NE(mesh, nullptr);
    // The written form reads back with the same components.
    TMeshDef copy(nullptr);
    // Writes the mesh to JSON and reads it into an empty definition, so a component that JSON
    // numbers cannot express would be lost here.
    copy.FromJSON(nullptr, mesh->ToJSON().get());
    int infinite = 0, nan = 0;
    for (const TMeshDef* m : {mesh, static_cast<const TMeshDef*>(&copy)}) {
        const auto* v = m->VertexSource();
        ASSERT_EQ(v->GetLength(), 3);
        for (int i = 0; i < v->GetLength(); ++i) {
            const TPoint3D p = v->GetVertex(i);
            // Counts both signs. The file has inf in one x and -inf in one y, so each mesh adds 2
            // and the two meshes give 4; the single nan in u gives 1 each, 2 in all.
            infinite += std::isinf(p.X) + std::isinf(p.Y);
            nan += std::isnan(v->GetTexCoord(0, i).X);
        }
    }
    EXPECT_EQ(infinite, 4);
    EXPECT_EQ(nan, 2);
}

TEST_F(PLYReader, Registration)
{
    InitializePLYLoaderUnit();
    // The upper-case extension must find the loader too, so the lookup ignores case.
    EXPECT_NE(TVantrelLoader::GetLoaderByExtension(".PLY"), nullptr);
    FinalizePLYLoaderUnit();
    // Finalizing must take the entry out again, or later tests in the same process would still
    // find it.
    EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(".ply"), nullptr);
}

TEST_F(PLYReader, CorpusFilesLoadWithTheirElementCounts)
{
    READER_SKIP_WITHOUT_CORPUS();
    auto files = reader_test::CorpusFiles({".ply"});
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const std::string bytes = reader_test::ReadFile(path);
        // Counts from the file: the element lines of its header, and for text bodies the
        // corner count that starts every face line.
        int64_t vertices = 0, faces = -1;
        std::istringstream in(bytes);
        std::string line;
        bool ascii = false;
        // Stops after consuming the end_header line, which leaves the stream at the first body
        // line. Comparing only the start of the line also accepts one that ends in CR.
        while (std::getline(in, line) && line.rfind("end_header", 0) != 0) {
            std::istringstream w(line);
            std::string a, b;
            int64_t n = 0;
            w >> a >> b >> n;
            if (a == "format") ascii = b == "ascii";
            if (a == "element" && b == "vertex") vertices = n;
            if (a == "element" && b == "face") faces = n;
        }
        int64_t triangles = -1;
        if (ascii && faces >= 0) {
            std::string v;
            // Steps over the vertex rows, which relies on vertices being the first element of the
            // body and faces the next.
            for (int64_t i = 0; i < vertices && std::getline(in, v); ++i) { }
            triangles = 0;
            // A face with n corners splits into n - 2 triangles: "4 0 1 2 3" starts with 4 and
            // adds 2. Faces with fewer than three corners add nothing.
            for (int64_t i = 0; i < faces && std::getline(in, v); ++i)
                triangles += std::max<int64_t>(0, std::stoll(v) - 2);
        }
        try {
            auto model = Load(loader, bytes, path.string());
            const auto t = Totals(*model);
            if (faces < 0) {
                EXPECT_EQ(t.Indices, vertices) << "a point cloud keeps every vertex";
            } else if (triangles >= 0) {
                // For text bodies the corner counts are known, so the number of indices must match
                // exactly.
                EXPECT_EQ(t.Indices, triangles * 3);
            } else {
                // Binary faces are not counted above, so only a lower bound of one triangle per
                // face can be checked.
                EXPECT_GE(t.Indices, faces * 3);
            }
        } catch (const EVantrelLoaderException& e) {
            // Broken on purpose: empty; a vertex list property without its data; a binary body
            // that ends inside its last vertices.
            const auto n = path.filename();
            // Any other file that throws fails the test. The three named ones may throw but are
            // not required to.
            EXPECT_TRUE(n == "empty.ply" || n == "issue623.ply" || n == "pond.0.ply") << e.Message();
        }
        // Also runs for files that did not load, as it stands after the handler.
        const int raised = reader_test::ExpectMutationsAreSafe(loader, bytes, path.string());
        EXPECT_GT(raised, 0);
    }
}

TEST_F(PLYReader, AsciiFloatValuesAreTheDoubleOfTheirTextRoundedToFloat)
{
    // A float property holds the double the text reads as, rounded to float: for texts near
    // halfway between two floats that differs from the float nearest the text.
    const char* const words[] = {"0.1", "-2.5e-3", "3.0000001", "1.00000005960464477539062501", "1.0000000596046448",
        "0.30000001192092896", "16777217", "16777216.5", "1,5", "+0.75", "-0", "123456.789", "7e-23",
        "0.000123456789012"};
    // The vertex count comes from the array, so a new word needs no other change. Each word is
    // read once as a float and once as a double property, and both must end as the same float.
    std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(std::size(words)) +
        "\nproperty float x\nproperty double y\nproperty float z\nend_header\n";
    // A tab and a run of blanks separate the values, so both must work as delimiters.
    for (const char* w : words) text += std::string(w) + "\t" + w + "   0\n";
    auto model = Load(loader, text, "m.ply");
    const auto* v = FirstLoadedMesh(*model)->VertexSource();
    ASSERT_EQ(v->GetLength(), int32_t(std::size(words)));
    for (int32_t i = 0; i < v->GetLength(); ++i) {
        std::string w = words[i];
        // The loader accepts a decimal comma, but strtod in the default C locale would stop at it
        // and read "1,5" as 1.
        std::replace(w.begin(), w.end(), ',', '.');
        const float expected = float(std::strtod(w.c_str(), nullptr));
        const float x = v->GetVertex(i).X, y = v->GetVertex(i).Y;
        // Compares bits because == holds for 0 and -0, and so would miss a lost sign in the word
        // "-0".
        EXPECT_EQ(std::memcmp(&x, &expected, 4), 0) << words[i];
        EXPECT_EQ(std::memcmp(&y, &expected, 4), 0) << words[i];
    }
}
