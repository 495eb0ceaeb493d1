// The loader writes most files straight into the mesh's buffers and reads its stream in
// blocks; the static readers fill the vertex cache from bytes in memory, which the loading layer
// then moves into a mesh. Both must give the same definition, and the same error.
#include "lib/formats/ply/ply_loader.h"
#include "lib/formats/ply/ply_source.h"
#include "tests/formats_ply/ply_writer.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/test_support.h"

#include "framework/core/log.h"
#include "framework/core/streams.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"

#include <bit>
#include <cmath>
#include <limits>

using namespace vantrel;
using ply_test::PLYWriter;
using ply_test::TypeLetter;

namespace {

const char* const Formats[] = {"ascii", "binary_little_endian", "binary_big_endian"};

TMeshDef* FirstMesh(const TModelDef& model) { return dynamic_cast<TMeshDef*>(model.Meshes()->front().get()); }

// Everything the mesh holds that a reader decides: formats, buffer bytes, material.
std::string Dump(const TMeshDef& mesh)
{
    std::string s;
    if (const auto* v = mesh.VertexSource()) {
        s += "V" + std::to_string(v->GetFormat().ToBits()) + ":" + std::to_string(v->GetLength()) + ":";
        s.append(reinterpret_cast<const char*>(v->GetBuffer()), size_t(v->GetSize()));
    }
    if (const auto* i = mesh.IndexSource()) {
        s += "|I" + std::to_string(int(i->GetFormat())) + ":" + std::to_string(i->GetLength()) + ":";
        s.append(reinterpret_cast<const char*>(i->GetBuffer()), size_t(i->GetSize()));
    }
    s += mesh.Material() ? "|material" : "|none";
    return s;
}

// The outcome of the loader on a stream of the bytes: the mesh, or the message.
template <class Stream> std::string ByLoader(const std::string& bytes, Stream& stream)
{
    TVantrelLoaderPLY loader;
    std::string out;
    const std::string m = test_support::MessageOf<fmx::Exception>([&] {
        auto options = TVantrelLoadOptions::Create("m.ply", nullptr, nullptr);
        auto model = loader.LoadModelDefFromStream(&stream, options);
        out = Dump(*FirstMesh(*model));
    });
    (void)bytes;
    return m == test_support::kNoException ? out : "error: " + m;
}

std::string ByLoader(const std::string& bytes)
{
    fmx::TStringStream stream(bytes);
    return ByLoader(bytes, stream);
}

// The outcome of the static readers over the bytes and the loading layer's move of the cache.
std::string ByCache(const std::string& bytes)
{
    std::string out;
    const std::string m = test_support::MessageOf<fmx::Exception>([&] {
        TPLYHeader header;
        const size_t offset = TVantrelLoaderPLY::ReadHeader(bytes, header, "m.ply");
        TPLYCache cache(65535);
        const bool faces = header.Format == TPLYFormat::PLY_ascii
            ? TVantrelLoaderPLY::ReadASCIIData(bytes, offset, header, cache, "m.ply")
            : TVantrelLoaderPLY::ReadBinaryData(bytes, offset, header, cache, "m.ply");
        cache.IndexKind = faces ? TCacheIndexKind::ikTriangleIndex : TCacheIndexKind::ikPointIndex;
        TModelDefPtr model(new TModelDef(nullptr, nullptr));
        auto mesh = std::make_unique<TMeshDef>(model.get());
        TMeshDef* m = mesh.get();
        model->AddMesh(std::move(mesh));
        TVantrelLoader::LoadDefFromData(m, &cache);
        out = Dump(*m);
    });
    return m == test_support::kNoException ? out : "error: " + m;
}

// A stream that hands over at most a few bytes a read, as pipes do.
class TTrickleStream : public fmx::TStringStream
{
public:
    using fmx::TStringStream::TStringStream;
    int64_t Read(void* buffer, int64_t count) override
    {
        FCall = (FCall * 7 + 3) % 13;
        return fmx::TStringStream::Read(buffer, std::min<int64_t>(count, 1 + FCall * 1000));
    }

private:
    int64_t FCall = 0;
};

struct Prop {
    Prop(std::string AType, std::string AName, std::string ACountType = {})
        : Type(std::move(AType)), Name(std::move(AName)), CountType(std::move(ACountType))
    { }
    std::string Type, Name;
    std::string CountType; // a list when set
};

// A small mesh: a quad, a triangle through a copy of vertex 1 (merged with it), a face of two
// corners (no triangle), a pentagon; vertex 6 is used by nothing.
const int Positions[7][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 2}, {2, 0, 0}, {1, 2, 1}};
const std::vector<std::vector<int>> Faces = {{0, 1, 2, 3}, {5, 2, 4}, {0, 4}, {3, 2, 4, 0, 1}};

double VertexValue(const Prop& p, int i)
{
    const int* q = Positions[i];
    const bool integral = TypeLetter(p.Type) != 'f' && TypeLetter(p.Type) != 'd';
    const std::string& n = p.Name;
    if (n == "x" || n == "y" || n == "z") return q[n[0] - 'x'];
    if (n == "nx" || n == "ny" || n == "nz") return n == "nz" ? 1 : 0;
    if (n == "u" || n == "s") return q[0] / 2.0;
    if (n == "v" || n == "t") return q[1] / 4.0;
    if (n == "red" || n == "green" || n == "blue" || n == "alpha") {
        const int c = n == "red" ? q[0] : n == "green" ? q[1] : n == "blue" ? q[2] : 1;
        return integral ? c * 100 : c / 2.0;
    }
    return q[0] + q[2]; // properties of no use
}

// A file of the mesh above with these vertex and face properties. With AExtras, a custom
// element between vertices and faces and an edge element after them.
PLYWriter MeshFile(const std::vector<Prop>& AVertex, const std::vector<Prop>& AFace, bool AExtras, bool AFaces = true)
{
    std::string header = "element vertex 7\n";
    const auto declare = [&](const std::vector<Prop>& props) {
        for (const auto& p : props)
            header += p.CountType.empty() ? "property " + p.Type + " " + p.Name + "\n"
                                          : "property list " + p.CountType + " " + p.Type + " " + p.Name + "\n";
    };
    declare(AVertex);
    if (AExtras) header += "element camera 1\nproperty float view_px\nproperty list uchar int stuff\n";
    if (AFaces) {
        header += "element face " + std::to_string(Faces.size()) + "\n";
        declare(AFace);
    }
    if (AExtras) header += "element edge 1\nproperty int vertex1\nproperty int vertex2\n";
    PLYWriter w(header);
    for (int i = 0; i < 7; ++i) {
        for (const auto& p : AVertex) {
            if (!p.CountType.empty()) {
                w.Value(TypeLetter(p.CountType), 2).Value(TypeLetter(p.Type), i).Value(TypeLetter(p.Type), 1);
                continue;
            }
            w.Value(TypeLetter(p.Type), VertexValue(p, i));
        }
        w.Line();
    }
    if (AExtras) w.Value('f', 1.5).Value('B', 1).Value('i', 7).Line();
    for (const auto& f : AFaces ? Faces : std::vector<std::vector<int>>{}) {
        for (const auto& p : AFace) {
            if (p.CountType.empty()) {
                w.Value(TypeLetter(p.Type), 0.25);
            } else if (p.Name == "vertex_indices") {
                w.Value(TypeLetter(p.CountType), double(f.size()));
                for (int i : f) w.Value(TypeLetter(p.Type), i);
            } else {
                w.Value(TypeLetter(p.CountType), 1).Value(TypeLetter(p.Type), 3);
            }
        }
        w.Line();
    }
    if (AExtras) w.Value('i', 0).Value('i', 1).Line();
    return w;
}

const std::vector<Prop> XYZ = {{"float", "x"}, {"float", "y"}, {"float", "z"}};
const std::vector<Prop> Indices = {{"int", "vertex_indices", "uchar"}};

} // namespace

TEST(PLYDirectFill, GivesTheCacheDefinitionForEveryPropertyTypeAndListWidth)
{
    struct Case {
        const char* Name;
        std::vector<Prop> Vertex, Face;
        bool Extras = false;
        bool HasFaces = true;
    } cases[] = {
        {"float positions", XYZ, Indices},
        {"double positions, normals, u/v, properties and a list of no use",
            {{"double", "x"}, {"double", "y"}, {"double", "z"}, {"short", "quality"}, {"float", "nx"}, {"float", "ny"},
                {"float", "nz"}, {"int", "extra", "uchar"}, {"float", "u"}, {"float", "v"}, {"ushort", "flags"}},
            {{"uint", "vertex_indices", "uchar"}}},
        {"integer positions, uchar colours with alpha, s/t, faces with more after the indices",
            {{"int", "x"}, {"char", "y"}, {"uchar", "z"}, {"uchar", "red"}, {"uchar", "green"}, {"uchar", "blue"},
                {"uchar", "alpha"}, {"double", "s"}, {"double", "t"}},
            {{"uint", "vertex_indices", "ushort"}, {"double", "area"}, {"short", "marks", "uchar"}}},
        {"unsigned positions, a float colour, nx alone, int counts and indices",
            {{"uint", "x"}, {"ushort", "y"}, {"int16", "z"}, {"float32", "red"}, {"float", "nx"},
                {"float", "confidence"}},
            {{"int32", "vertex_indices", "int"}, {"float", "marks", "uint8"}}},
        {"narrow index types and a signed count", XYZ, {{"uchar", "vertex_indices", "char"}}},
        {"short indices with elements of no use around the faces", XYZ, {{"ushort", "vertex_index", "uint16"}}, true},
        {"colours without faces: a point cloud",
            {{"float", "x"}, {"float", "y"}, {"float", "z"}, {"uchar", "red"}, {"float", "s"}}, {}, false, false},
        {"points among elements of no use", XYZ, {}, true, false},
        // Read through the cache either way: a face texture list, an element setting flags.
        {"texture coordinates per face corner", XYZ,
            {{"int", "vertex_indices", "uchar"}, {"float", "texcoord", "uchar"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string first;
        for (const char* format : Formats) {
            SCOPED_TRACE(format);
            const std::string bytes = MeshFile(c.Vertex, c.Face, c.Extras, c.HasFaces).Encode(format);
            const std::string direct = ByLoader(bytes);
            ASSERT_EQ(direct.rfind("error", 0), std::string::npos) << direct;
            EXPECT_EQ(direct, ByCache(bytes));
            if (first.empty()) first = direct;
            EXPECT_EQ(direct, first) << "the three encodings give one definition";
        }
    }
    // The merged copy and the unused vertex: 5 of 7 vertices, 2 + 1 + 3 triangles.
    TVantrelLoaderPLY loader;
    auto model = reader_test::Load(loader, MeshFile(XYZ, Indices, false).Encode("ascii"), "m.ply");
    EXPECT_EQ(FirstMesh(*model)->VertexSource()->GetLength(), 5);
    EXPECT_EQ(FirstMesh(*model)->IndexSource()->GetLength(), 18);
}

TEST(PLYDirectFill, MergesOnlyEqualBytes)
{
    // Vertices 0 and 1 are the same NaN, 2 is -0 and 3 is +0 in x: the two NaN vertices are one
    // (equal bytes), -0 and +0 stay apart, and a vertex used by two faces stays one vertex.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    PLYWriter w("element vertex 5\nproperty float x\nproperty float y\nproperty float z\n"
                "element face 3\nproperty list uchar int vertex_indices\n");
    for (const float x : {nan, nan, -0.f, 0.f, 1.f}) w.Value('f', x).Value('f', 1).Value('f', 0).Line();
    for (const auto& f : {std::vector<int>{0, 1, 4}, {0, 2, 4}, {1, 3, 4}}) {
        w.Value('B', 3);
        for (int i : f) w.Value('i', i);
        w.Line();
    }
    for (const char* format : {"binary_little_endian", "binary_big_endian"}) {
        const std::string bytes = w.Encode(format);
        const std::string direct = ByLoader(bytes);
        EXPECT_EQ(direct, ByCache(bytes));
        TVantrelLoaderPLY loader;
        auto model = reader_test::Load(loader, bytes, "m.ply");
        EXPECT_EQ(FirstMesh(*model)->VertexSource()->GetLength(), 4);
    }
}

TEST(PLYDirectFill, MergesScatteredCopiesInSmallAndLargeMeshes)
{
    // Vertex k holds value k % D: four copies of each value, D apart. A few vertices, a few
    // hundred and a few thousand are merged to D vertices each, in the order the cache gives them.
    for (const int n : {40, 200, 5000}) {
        const int d = n / 4;
        PLYWriter w("element vertex " + std::to_string(n) +
            "\nproperty float x\nproperty float y\nproperty float z\nelement face " + std::to_string(n) +
            "\nproperty list uchar int vertex_indices\n");
        for (int k = 0; k < n; ++k) w.Value('f', k % d).Value('f', k % d % 3).Value('f', 0.5).Line();
        for (int k = 0; k < n; ++k)
            w.Value('B', 3).Value('i', k).Value('i', (k + 1) % n).Value('i', (k + 2) % n).Line();
        for (const char* format : Formats) {
            SCOPED_TRACE(std::string(format) + " " + std::to_string(n));
            const std::string bytes = w.Encode(format);
            const std::string direct = ByLoader(bytes);
            EXPECT_TRUE(direct == ByCache(bytes)) << "differs from the cache's definition";
            TVantrelLoaderPLY loader;
            auto model = reader_test::Load(loader, bytes, "m.ply");
            EXPECT_EQ(FirstMesh(*model)->VertexSource()->GetLength(), d);
            EXPECT_EQ(FirstMesh(*model)->IndexSource()->GetLength(), 3 * n);
        }
    }
}

TEST(PLYDirectFill, SignallingNaNsReadAsTheirQuietForm)
{
    // Binary floats reach the mesh as through a double: a signalling NaN (0x7F800001) gains the
    // quiet bit (0x7FC00001) and is one vertex with that quiet NaN; a quiet NaN keeps its bits.
    const auto le = [](uint32_t u) { return std::string(reinterpret_cast<const char*>(&u), 4); };
    std::string bytes = "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\n"
                        "property float y\nproperty float z\nelement face 2\n"
                        "property list uchar int vertex_indices\nend_header\n";
    for (const uint32_t x : {0x7F800001u, 0x7FC00001u, 0xFFC00002u, 0x3F800000u})
        bytes += le(x) + le(0x3F800000u) + le(0);
    for (const uint32_t f : {0u, 1u}) bytes += std::string(1, '\3') + le(f) + le(2) + le(3);
    EXPECT_EQ(ByLoader(bytes), ByCache(bytes));
    TVantrelLoaderPLY loader;
    auto model = reader_test::Load(loader, bytes, "m.ply");
    const auto* v = FirstMesh(*model)->VertexSource();
    ASSERT_EQ(v->GetLength(), 3);
    std::vector<uint32_t> xs;
    for (int i = 0; i < 3; ++i) xs.push_back(std::bit_cast<uint32_t>(v->GetVertex(i).X));
    EXPECT_EQ(xs, (std::vector<uint32_t>{0x7FC00001u, 0x3F800000u, 0xFFC00002u}));
}

TEST(PLYDirectFill, TruncatedAndFlippedFilesEndAsTheCachePathEnds)
{
    // Every cut and a spread of byte changes: both paths load the same definition or raise the
    // same message, with the same position.
    using Props = std::vector<Prop>;
    const std::pair<Props, Props> layouts[] = {
        {XYZ, Indices},
        {{{"double", "x"}, {"int", "extra", "ushort"}, {"uchar", "red"}},
            {{"short", "vertex_indices", "char"}, {"double", "area"}}},
    };
    for (const auto& [vertex, face] : layouts) {
        for (const char* format : Formats) {
            SCOPED_TRACE(format);
            const std::string bytes = MeshFile(vertex, face, true).Encode(format);
            fmx::TLogCapture quiet;
            for (size_t cut = 0; cut < bytes.size(); ++cut) {
                const std::string v = bytes.substr(0, cut);
                ASSERT_EQ(ByLoader(v), ByCache(v)) << "cut at " << cut;
            }
            const char flips[] = {'\xFF', '\0', '\x80', '\x07', '-', '9', ' '};
            const size_t body = bytes.find("end_header") + 11;
            for (size_t at = body; at < bytes.size(); ++at)
                for (const char f : flips) {
                    std::string v = bytes;
                    v[at] = f;
                    ASSERT_EQ(ByLoader(v), ByCache(v)) << "byte " << at << " set to " << int(f);
                }
        }
    }
}

TEST(PLYDirectFill, StreamsInBlocksAndShortReads)
{
    // Larger than two blocks, from a stream that hands over a few bytes at a time, with a header
    // whose CR LF ends right across the first block.
    const size_t block = ply::TPLYInput::BlockSize;
    const int n = 300;
    std::string head = "ply\r\nformat binary_big_endian 1.0\r\n";
    const std::string rest = "element vertex " + std::to_string(n * n) +
        "\r\nproperty float x\r\nproperty float y\r\nproperty double z\r\n"
        "element face " +
        std::to_string(2 * (n - 1) * (n - 1)) + "\r\nproperty list uchar uint vertex_indices\r\nend_header\r";
    while (head.size() + rest.size() + 160 < block) head += "comment " + std::string(70, '.') + "\r\n";
    head += "comment " + std::string(block - head.size() - rest.size() - 10, '-') + "\r\n";
    ASSERT_EQ(head.size() + rest.size(), block);
    PLYWriter w("");
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) w.Value('f', x).Value('f', y).Value('d', (x * 7 + y * 3) % 5);
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            const int a = y * n + x;
            w.Value('B', 3).Value('I', a).Value('I', a + 1).Value('I', a + n);
            w.Value('B', 3).Value('I', a + 1).Value('I', a + n + 1).Value('I', a + n);
        }
    // The writer's own header is dropped; the data follows the LF that completes CR LF.
    const std::string written = w.Encode("binary_big_endian");
    const std::string bytes = head + rest + "\n" + written.substr(written.find("end_header\n") + 11);
    ASSERT_GT(bytes.size(), 2 * block);

    TTrickleStream trickle(bytes);
    const std::string direct = ByLoader(bytes, trickle);
    ASSERT_EQ(direct.rfind("error", 0), std::string::npos) << direct;
    // Megabytes each: compared without printing them.
    EXPECT_TRUE(direct == ByCache(bytes)) << "differs from the cache's definition";
    EXPECT_TRUE(direct == ByLoader(bytes)) << "differs from the whole stream's definition";
}

TEST(PLYDirectFill, WordsAndHeaderLinesLongerThanABlockAreReadWhole)
{
    // A comment line and a number of a few blocks each, from a stream of short reads.
    const size_t block = ply::TPLYInput::BlockSize;
    const std::string bytes = "ply\nformat ascii 1.0\ncomment " + std::string(3 * block, 'c') +
        "\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 1\nproperty list uchar int vertex_indices\nend_header\n" +
        std::string(3 * block, '0') + "2.5 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    TTrickleStream trickle(bytes);
    const std::string direct = ByLoader(bytes, trickle);
    ASSERT_EQ(direct.rfind("error", 0), std::string::npos) << direct;
    EXPECT_TRUE(direct == ByCache(bytes));
    TVantrelLoaderPLY loader;
    auto model = reader_test::Load(loader, bytes, "m.ply");
    EXPECT_FLOAT_EQ(FirstMesh(*model)->VertexSource()->GetVertex(0).X, 2.5f);
}

TEST(PLYDirectFill, TextIndicesAndCountsOutsideEveryRangeFail)
{
    // Text numbers may be "nan" or far beyond 64 bits, where a face index or a list count is read.
    const std::string head = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                             "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
                             "0 0 0\n1 0 0\n0 1 0\n";
    const struct {
        const char* Face;
        const char* Message;
    } cases[] = {
        {"3 0 nan 2", "face index nan outside the 3 vertices"},
        {"3 0 1e30 2", "face index 1e+30 outside the 3 vertices"},
        {"3 0 -inf 2", "face index -inf outside the 3 vertices"},
        {"nan 0 1 2", "Invalid element list length nan"},
        {"-1e30 0 1 2", "Invalid element list length -9223372036854775808"},
        {"1e30 0 1 2", "count 9223372036854775807 of list items exceeds the data left"},
    };
    for (const auto& c : cases) {
        const std::string bytes = head + c.Face + "\n";
        const std::string direct = ByLoader(bytes);
        EXPECT_NE(direct.find(c.Message), std::string::npos) << c.Face << " -> " << direct;
        EXPECT_EQ(direct, ByCache(bytes));
    }
}

TEST(PLYTextValues, FloatsAreTheGeneralReadsDoubleRounded)
{
    // A float property is read by the short-decimal scans (digit by digit near the end of the
    // data, a window of bytes at once elsewhere) and else by the general parser: each word must
    // give the float of the double the general read gives, end where it ends and fail as it fails.
    const char* const words[] = {"0", "-0", "0.0", "-0.000000", "1", "1.000000", "-1.000001", "0.1", "0.333333343267",
        "123456.7", "1234567.1234567", "12345678.5", "99999999.99999999", "0.00000001", "00000000000000000000001.5",
        "1e5", "1E-5", "1e+5", "2.5e-3", "-7.038531e-26", "3.4028235e38", "3.4028236e38", "1e39", "1e-46", "1.4e-45",
        "16777217", "16777219", "0.500000029802322387695312", "1.000000059604644775390625",
        "1.00000005960464477539062501", "3.14159265358979323846264338327950288", "123456789012345678901234567890",
        "9007199254740993", ".5", "-.5", "5.", "+1", "+.5", "nan", "-nan", "NaN", "inf", "-inf", "Infinity", "1,5",
        "-0,25", "1e", "1e+", "--1", "0x1p3", "1.2.3", "abc", "1e99999"};
    const auto outcome = [](const std::string& text, bool AShort) {
        std::string out;
        const std::string m = test_support::MessageOf<fmx::Exception>([&] {
            ply::TPLYInput in(text, "m.ply");
            ply::TASCIISource src(in);
            const float f = AShort ? src.ReadSingle(ply::T::plyFloat) : float(src.Read(ply::T::plyFloat).Number);
            out = std::to_string(std::bit_cast<uint32_t>(f));
            // The next word is read from where this one ended.
            out += " then " + std::to_string(src.Read(ply::T::plyInt).Number);
        });
        return m == test_support::kNoException ? out : "error: " + m;
    };
    for (const char* w : words)
        for (const char* tail : {"", " 7\n", "\t7\r\n", "\n7", " 7 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"}) {
            const std::string text = std::string(w) + tail;
            EXPECT_EQ(outcome(text, true), outcome(text, false)) << text;
        }
    // Worked by hand: the nearest floats, a tie to even, and a word just above a tie whose double
    // is the tie itself (so the double's rounding, not the word's, decides).
    const std::pair<const char*, uint32_t> pinned[] = {{"0.1 0 0 0 0 0 0 0 0 0", 0x3DCCCCCDu},
        {"16777217 0 0 0 0 0 0 0 0", 0x4B800000u}, {"-2.5e-1 0 0 0 0 0 0 0 0", 0xBE800000u},
        {"1.000000059604644775390625 0", 0x3F800000u}, {"1.00000005960464477539062501 0", 0x3F800000u},
        {"1.0000000596046448 0", 0x3F800000u}, {"1.0000000596046449 0 0 0 0", 0x3F800001u}};
    for (const auto& [text, bits] : pinned) {
        ply::TPLYInput in(std::string_view(text), "m.ply");
        ply::TASCIISource src(in);
        EXPECT_EQ(std::bit_cast<uint32_t>(src.ReadSingle(ply::T::plyFloat)), bits) << text;
    }
}

TEST(PLYTextValues, ErrorsNameThePhysicalLineWhateverEndsTheLines)
{
    // Lines that end in a space, CR LF, blank lines and lines of blanks all count.
    const std::string head = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                             "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
    const struct {
        const char* Body;
        const char* Message;
    } cases[] = {
        {"0 0 0 \n1 0 0 \n0 1 x \n3 0 1 2 \n", "\"x\" (m.ply at line 3)"},
        {"0 0 0\r\n1 0 0\r\n0 1 x\r\n3 0 1 2\r\n", "\"x\" (m.ply at line 3)"},
        {"0 0 0 \n\n1 0 0 \n \n0 1 x\n3 0 1 2\n", "\"x\" (m.ply at line 5)"},
        {"0 0 0 \n1 0 0 \n0 1 0 \n3 0 1 9 \n", "face index 9 outside the 3 vertices (m.ply at line 4)"},
        {"0 0 0 \n1 0 0 \n0\t1 0 \n \n3 0 1 9", "face index 9 outside the 3 vertices (m.ply at line 5)"},
        {"0 0 0 \n1 0 0 \n0 1 0 \n3 0 1 \n", "number expected (m.ply at line 4)"},
    };
    for (const auto& c : cases) {
        const std::string bytes = head + c.Body;
        const std::string direct = ByLoader(bytes);
        EXPECT_NE(direct.find(c.Message), std::string::npos) << c.Body << " -> " << direct;
        EXPECT_EQ(direct, ByCache(bytes));
    }
}
