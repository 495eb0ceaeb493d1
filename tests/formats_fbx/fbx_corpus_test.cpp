// The public sample corpus: every binary file loads with the counts that an independent walk of
// its records gives, or ends in the reader's exception; damaged variants never crash.

#include "lib/formats/fbx/fbx_loader.h"

#include "framework/core/streams.h"
#include "framework/zip/zlib_streams.h"
#include "lib/defs/lights_cameras_def.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/test_support.h"

#include <cstring>
#include <map>
#include <set>
#include <tuple>

using namespace vantrel;

namespace {

// A minimal record walker, separate from the reader: names, raw properties and children.
struct WNode {
    std::string Name;
    std::vector<std::pair<char, std::string>> Props; // code, payload (arrays inflated)
    std::vector<WNode> Children;
    uint32_t ArrayCount(size_t i) const
    {
        uint32_t n;
        std::memcpy(&n, Props[i].second.data(), 4);
        return n;
    }
    // Gives the first child of that name, or null. The pointer leads into this node's own list, so
    // it is valid while the node stays in place.
    const WNode* Child(const std::string& n) const
    {
        for (const WNode& c : Children)
            if (c.Name == n) return &c;
        return nullptr;
    }
    // The object id is the first property when that is a 64-bit integer. Other records give 0.
    int64_t Id() const
    {
        int64_t v = 0;
        if (!Props.empty() && Props[0].first == 'L') std::memcpy(&v, Props[0].second.data(), 8);
        return v;
    }
    // An absent property or one of another type reads as empty text, so callers can compare
    // without checking first.
    std::string Text(size_t i) const { return i < Props.size() && Props[i].first == 'S' ? Props[i].second : ""; }
    // Takes the payload as packed values of T, in the byte order of the file, which is the host's
    // on little-endian machines. The caller must choose T to match the property's code.
    template <class T> std::vector<T> Array(size_t i) const
    {
        const std::string& d = Props[i].second;
        std::vector<T> out((d.size()) / sizeof(T));
        std::memcpy(out.data(), d.data(), out.size() * sizeof(T));
        return out;
    }
    // Widens single-precision arrays so that callers handle one type. A code other than 'd' is
    // read as floats.
    std::vector<double> Doubles(size_t i) const
    {
        if (Props[i].first == 'd') return Array<double>(i);
        std::vector<double> out;
        for (float f : Array<float>(i)) out.push_back(f);
        return out;
    }
    // The same for integers: 'l' is taken as it is, other codes are read as 32-bit values and
    // widened with their sign.
    std::vector<int64_t> Ints(size_t i) const
    {
        std::vector<int64_t> out;
        if (Props[i].first == 'l') return Array<int64_t>(i);
        for (int32_t v : Array<int32_t>(i)) out.push_back(v);
        return out;
    }
};

// Holds a reference to the file's bytes, which must outlive the walker. Wide selects the record
// header with 64-bit fields.
struct Walker {
    const std::string& B;
    bool Wide;
    // memcpy is used because values in the file are not aligned. Offsets must lie inside the
    // bytes; the walk is run on files that the reader has already loaded.
    template <class T> T At(size_t p) const
    {
        T v;
        std::memcpy(&v, B.data() + p, sizeof v);
        return v;
    }
    // Reads the record at p with its properties and, by recursion, its children, and returns the
    // offset just past it. End offsets in the file count from its start, not from the record.
    size_t Record(size_t p, WNode& out) const
    {
        const uint64_t end = Wide ? At<uint64_t>(p) : At<uint32_t>(p);
        const uint64_t listLen = Wide ? At<uint64_t>(p + 16) : At<uint32_t>(p + 8);
        // Three header fields and one byte for the name's length: 3 * 4 + 1 = 13, or 3 * 8 + 1 =
        // 25 when wide. The second field, the number of properties, is not used; the list's length
        // in bytes bounds the loop.
        const size_t fixed = Wide ? 25 : 13;
        const uint8_t nameLen = uint8_t(B[p + fixed - 1]);
        out.Name = B.substr(p + fixed, nameLen);
        size_t q = p + fixed + nameLen;
        const size_t listEnd = q + listLen;
        while (q < listEnd) {
            const char code = B[q++];
            std::string payload;
            switch (code) {
            case 'C':
                payload = B.substr(q, 1);
                q += 1;
                break;
            case 'Y':
                payload = B.substr(q, 2);
                q += 2;
                break;
            case 'I':
            case 'F':
                payload = B.substr(q, 4);
                q += 4;
                break;
            case 'D':
            case 'L':
                payload = B.substr(q, 8);
                q += 8;
                break;
            case 'S':
            // Text and raw data carry their length in four bytes in front, which are skipped and
            // not kept in the payload.
            case 'R': {
                const uint32_t n = At<uint32_t>(q);
                payload = B.substr(q + 4, n);
                q += 4 + n;
                break;
            }
            default: {
                // An array begins with its element count, its encoding and its stored length,
                // twelve bytes together.
                const uint32_t n = At<uint32_t>(q), enc = At<uint32_t>(q + 4), clen = At<uint32_t>(q + 8);
                const size_t width = code == 'd' || code == 'l' ? 8 : code == 'i' || code == 'f' ? 4 : 1;
                q += 12;
                if (enc == 0) {
                    payload = B.substr(q, n * width);
                    q += n * width;
                } else {
                    fmx::TPointerStream src(B.data() + q, clen);
                    fmx::TZDecompressionStream z(src);
                    // The inflated size is not in the stored length; it follows from the count and
                    // the element width.
                    payload.resize(n * width);
                    z.ReadBuffer(payload.data(), int64_t(payload.size()));
                    // Moves on by the stored length, not by what the decompressor happened to
                    // consume, so the next property is found in either case.
                    q += clen;
                }
            }
            }
            out.Props.emplace_back(code, std::move(payload));
        }
        while (q < end) {
            // A child list ends with a header of zeros. It is stepped over by its fixed size, as
            // an end offset of 0 leads nowhere.
            if ((Wide ? At<uint64_t>(q) : At<uint32_t>(q)) == 0) {
                q += fixed;
                continue;
            }
            WNode c;
            q = Record(q, c);
            out.Children.push_back(std::move(c));
        }
        return size_t(end);
    }
};

struct Expect {
    int Meshes = 0;
    int64_t Triangles = 0;
    int64_t Vertices = 0; // distinct (position, normal, uv) values over all corners
    bool Known = true;    // false when the walk meets a layout this count does not cover
};

// Counts what the file holds without using the reader: it walks the records, pairs geometries with
// models through the connections, and then counts triangles and distinct corners for each pair.
Expect Independent(const std::string& bytes)
{
    uint32_t version;
    std::memcpy(&version, bytes.data() + 23, 4);
    // Versions above 7400 use the 64-bit record header.
    Walker w{bytes, version > 7400};
    std::vector<WNode> top;
    for (size_t p = 27; p + 13 <= bytes.size();) {
        // An end offset of 0 marks the end of the top-level records. What follows is no record and
        // must not be walked.
        if ((w.Wide ? w.At<uint64_t>(p) : w.At<uint32_t>(p)) == 0) break;
        WNode n;
        p = w.Record(p, n);
        top.push_back(std::move(n));
    }
    // These pointers lead into top and are set after it is complete, since adding records could
    // move the elements.
    const WNode* objects = nullptr;
    const WNode* conns = nullptr;
    for (const WNode& n : top) {
        if (n.Name == "Objects") objects = &n;
        if (n.Name == "Connections") conns = &n;
    }
    std::map<int64_t, const WNode*> geometry, meshModels;
    for (const WNode& o : objects->Children) {
        // The third property tells the kind, so geometries that are not meshes are left out.
        if (o.Name == "Geometry" && o.Text(2) == "Mesh") geometry[o.Id()] = &o;
        if (o.Name == "Model" && o.Text(2) == "Mesh") meshModels[o.Id()] = &o;
    }
    Expect e;
    std::set<int64_t> seen;
    for (const WNode& c : conns->Children) {
        if (c.Text(0) != "OO") continue;
        int64_t a, b;
        std::memcpy(&a, c.Props[1].second.data(), 8);
        std::memcpy(&b, c.Props[2].second.data(), 8);
        // A connection names the child first and the parent second. The insert stands last in the
        // condition so that just real pairs of geometry and model mark the model as seen. A model
        // counts once, with its first geometry, while a geometry used by two models counts twice.
        if (!geometry.count(a) || !meshModels.count(b) || !seen.insert(b).second) continue;
        const WNode& g = *geometry[a];
        ++e.Meshes;
        const std::vector<double> pos = g.Child("Vertices")->Doubles(0);
        const std::vector<int64_t> idx = g.Child("PolygonVertexIndex")->Ints(0);
        // A layer without its data counts as none.
        const WNode* nl = g.Child("LayerElementNormal");
        const WNode* ul = g.Child("LayerElementUV");
        if (nl && !nl->Child("Normals")) nl = nullptr;
        if (ul && !ul->Child("UV")) ul = nullptr;
        auto mode = [](const WNode* l, const char* n) {
            return l && l->Child(n) ? l->Child(n)->Text(0) : std::string();
        };
        if ((nl &&
                (mode(nl, "MappingInformationType") != "ByPolygonVertex" ||
                    mode(nl, "ReferenceInformationType") != "Direct")) ||
            (ul && mode(ul, "MappingInformationType") != "ByPolygonVertex")) {
            // Just the vertex count is given up; meshes and triangles are still counted. The flag
            // stays false for the rest of the file, as the sum of vertices is then incomplete.
            e.Known = false;
        }
        const std::vector<double> normals = nl ? nl->Child("Normals")->Doubles(0) : std::vector<double>{};
        const std::vector<double> uv = ul ? ul->Child("UV")->Doubles(0) : std::vector<double>{};
        // An empty list means that the UVs are stored per corner and are read directly.
        const std::vector<int64_t> uvIndex =
            ul && ul->Child("UVIndex") && mode(ul, "ReferenceInformationType") == "IndexToDirect"
            ? ul->Child("UVIndex")->Ints(0)
            : std::vector<int64_t>{};
        // Values are narrowed to float before they are compared, so corners that differ just
        // beyond single precision count as one vertex.
        std::set<std::tuple<float, float, float, float, float, float, float, float>> distinct;
        size_t start = 0;
        for (size_t k = 0; k < idx.size(); ++k) {
            // A negative index closes a polygon; the last index closes it too, whatever its sign.
            if (idx[k] >= 0 && k + 1 < idx.size()) continue;
            const size_t n = k - start + 1;
            if (n >= 3) {
                // A polygon of n corners gives n - 2 triangles. For 0 1 2 -4 the last corner is
                // ~(-4) = 3, so n is 4 and there are two. Polygons with fewer than three corners
                // add neither triangles nor vertices.
                e.Triangles += int64_t(n - 2);
                for (size_t q = start; e.Known && q <= k; ++q) {
                    const int64_t cp = idx[q] < 0 ? ~idx[q] : idx[q];
                    // Normals and UVs run by corner, positions by control point. So q, which goes
                    // on counting across polygons, selects the normal and the UV or its index.
                    const size_t u = uvIndex.empty() ? q : size_t(uvIndex[q]);
                    distinct.insert({float(pos[3 * cp]), float(pos[3 * cp + 1]), float(pos[3 * cp + 2]),
                        nl ? float(normals[3 * q]) : 0.f, nl ? float(normals[3 * q + 1]) : 0.f,
                        nl ? float(normals[3 * q + 2]) : 0.f, ul ? float(uv[2 * u]) : 0.f,
                        ul ? float(uv[2 * u + 1]) : 0.f});
                }
            }
            start = k + 1;
        }
        // The set is new for each mesh, so equal corners of two meshes are counted in both.
        e.Vertices += int64_t(distinct.size());
    }
    return e;
}

// Meshes, vertices and triangle corners of the loaded tree; vertex groups reuse their mesh's
// vertices and are counted apart.
void Count(const TMeshDef& mesh, reader_test::MeshTotals& t)
{
    // A vertex group adds nothing itself, but its children are still visited below.
    if (!dynamic_cast<const TVertexGroupDef*>(&mesh)) {
        if (const auto* v = mesh.VertexSource(); v && v->GetLength() > 0) {
            t.Vertices += v->GetLength();
            ++t.Meshes;
            t.Indices += mesh.IndexSource()->GetLength();
        }
    }
    if (const auto* children = mesh.Meshes())
        for (const auto& c : *children)
            if (const auto* m = dynamic_cast<const TMeshDef*>(c.get())) Count(*m, t);
}

// The byte at position 20 ends the signature with a zero. A file whose zeros became blanks has a
// blank there and is treated as text. The size is checked before that byte is read.
bool IsBinary(const std::string& bytes)
{
    return bytes.compare(0, 18, "Kaydara FBX Binary") == 0 && bytes.size() > 27 && bytes[20] == 0;
}

} // namespace

TEST(FBXCorpus, BinaryFilesLoadWithTheirOwnCountsOrRaise)
{
    READER_SKIP_WITHOUT_CORPUS();
    TVantrelLoaderFBX loader;
    int loaded = 0;
    for (const auto& file : reader_test::CorpusFiles({".fbx"})) {
        SCOPED_TRACE(file.string());
        const std::string bytes = reader_test::ReadFile(file);
        if (!IsBinary(bytes)) {
            // Text files (and a binary file whose zero bytes were turned into blanks) end in the
            // reader's exception.
            EXPECT_THROW(reader_test::Load(loader, bytes, file.string()), EVantrelLoaderException);
            continue;
        }
        TModelDefPtr model;
        try {
            model = reader_test::Load(loader, bytes, file.string());
        } catch (const EVantrelLoaderException& e) {
            // The two "CType" samples store booleans under the code "c", which the format does not have.
            EXPECT_NE(std::string(e.what()).find("invalid typecode found: 99"), std::string::npos) << e.what();
            continue;
        }
        ++loaded;
        const Expect expect = Independent(bytes);
        reader_test::MeshTotals t;
        Count(*model, t);
        EXPECT_EQ(t.Meshes, expect.Meshes);
        // Each triangle has three indices, as the loaded meshes hold plain triangle lists.
        EXPECT_EQ(t.Indices, 3 * expect.Triangles);
        if (expect.Known) {
            EXPECT_EQ(t.Vertices, expect.Vertices);
        }
    }
    // Files that raise are passed over above, so without this lower limit the test would pass even
    // if no file loaded.
    EXPECT_GE(loaded, 6);
}

TEST(FBXCorpus, TruncatedAndFlippedVariantsRaiseOrLoad)
{
    READER_SKIP_WITHOUT_CORPUS();
    TVantrelLoaderFBX loader;
    int raised = 0;
    for (const auto& file : reader_test::CorpusFiles({".fbx"})) {
        const std::string bytes = reader_test::ReadFile(file);
        if (!IsBinary(bytes)) continue;
        raised += reader_test::ExpectMutationsAreSafe(loader, bytes, file.string());
    }
    // At least one damaged variant must be noticed; a reader that accepted them all would fail
    // here, and so would a corpus without binary files.
    EXPECT_GT(raised, 0);
}
