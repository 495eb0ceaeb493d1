/*
 * Builds small models in memory, writes them as V3D in JSON and BSON form, plain or zipped, and
 * checks both the raw bytes and the models read back. Output is judged by readers independent of
 * the exporter: a python3 script for header and JSON, and BsonCursor with ReadBsonDocument, whose
 * text must equal what Canonical makes of the JSON object model. Later tests damage the bytes, cap
 * the body size and follow who owns a definition once an asset package is involved. Loaders,
 * exporters and asset classes sit in shared registries, so the global environment has to register
 * them before the first test runs.
 */
#include "lib/formats/v3d/v3d_exporter.h"
#include "lib/formats/v3d/v3d_json.h"
#include "lib/formats/v3d/v3d_loader.h"

#include "framework/core/streams.h"
#include "framework/json/json.h"
#include "framework/zip/zlib_streams.h"
#include "lib/assets/archive_reference.h"
#include "lib/assets/assets_manager.h"
#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/material_def.h"
#include "lib/defs/model_def.h"
#include "tests/support/test_support.h"
#include "tests/support/command_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace vantrel;

namespace {

// Registration happens once for the whole test program, not per test. A test that changes the
// registries or the static size cap therefore has to undo it, or later tests see the change.
struct V3DEnvironment : ::testing::Environment {
    void SetUp() override
    {
        InitializeV3DLoader();
        InitializeV3DExporter();
        RegisterAssetClasses();
    }
    void TearDown() override
    {
        FinalizeV3DLoader();
        FinalizeExporterRegistry();
    }
};
// googletest takes ownership of the environment, so the plain new has no matching delete. The
// variable exists to make the call run during static initialisation, before the tests are started.
const auto* const Env = ::testing::AddGlobalTestEnvironment(new V3DEnvironment);

struct TempDir : test_support::TempDir {
    TempDir() : test_support::TempDir("v3d") { }
};

// A model with a mesh tree carrying geometry, a material, a light, a camera, meta data with
// text beyond ASCII, and numbers both integral and fractional.
std::unique_ptr<TModelDef> RichModel()
{
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    model->SetId("car");
    model->SetFilename("/models/Car Ä.dae");
    auto body = std::make_unique<TMeshDef>(model.get());
    body->SetId("body");
    std::vector<TVertexData> vertices(4);
    // Gives the positions (0, 0, -3.25), (1, 0.5, -3.25), (2, 0, -3.25) and (3, 0.5, -3.25), with
    // the first texture coordinate at 0, 0.25, 0.5 and 0.75. These values are exact in binary, so
    // a difference after a round trip is not a matter of rounding.
    for (size_t i = 0; i < vertices.size(); ++i) {
        vertices[i].Position = {float(i), float(i % 2) * 0.5f, -3.25f};
        vertices[i].Normal = {0, 0, 1};
        vertices[i].TexCoords = {{float(i) / 4, 1.0f}};
    }
    body->AddVertices(vertices, 0, 4);
    const std::vector<TTriangleIndex> triangles{{0, 1, 2}, {2, 3, 0}};
    body->AddIndices(std::span<const TTriangleIndex>(triangles), 0, 2, 0);
    auto wheel = std::make_unique<TMeshDef>(body.get());
    wheel->SetId("wheel");
    // The wheel has to go in while body still holds the mesh; after the move into the model below,
    // body is null.
    body->AddChild(std::move(wheel));
    model->AddChild(std::move(body));
    // The model takes the material and hands back a plain pointer, through which the fields are
    // filled in afterwards.
    TMaterialDef* paint = model->AddMaterial("paint", std::make_unique<TMaterialDef>(model.get(), "paint"));
    paint->TypeName = "Vantrel.DefTypes.TMaterialDef";
    paint->Kind = TMaterialDefKind::mkPBR;
    paint->Roughness = 0.25f;
    auto light = std::make_unique<TLightDef>(model.get());
    light->SetId("sun");
    model->AddLight(std::move(light));
    auto camera = std::make_unique<TCameraDef>(model.get());
    camera->SetId("eye");
    model->AddCamera(std::move(camera));
    // The escapes are the UTF-8 bytes of an a with umlaut (C3 A4) and the euro sign (E2 82 AC),
    // two and three bytes long. The quotes must be escaped in JSON text and come back bare.
    model->MetaData()->SetTitle("Wagen \xC3\xA4\xE2\x82\xAC \"quoted\"");
    // Above 2147483647, so the value is lost if a step squeezes it into a signed 32-bit integer,
    // while a double holds it exactly.
    model->MetaData()->SetPolygons(3000000000LL);
    return model;
}

// The tests call two models equal when this text is equal. A property that ToJSON leaves out is
// therefore not compared.
std::string JsonText(const TModelDef& AModel) { return AModel.ToJSON()->ToJSON(); }

std::vector<uint8_t> Bytes(fmx::TMemoryStream& AStream)
{
    return std::vector<uint8_t>(AStream.Memory(), AStream.Memory() + AStream.Size());
}

std::vector<uint8_t> Save(const TModelDef& AModel, TVantrelV3DFormat AFormat, TVantrelV3DOptions AOptions)
{
    fmx::TMemoryStream data;
    TVantrelV3DExporter::SaveModelDefToStream(&AModel, data, AFormat, AOptions);
    return Bytes(data);
}

// The path is a mere label here, since the data come from the stream. Exceptions pass through to
// the caller, which the tests on damaged input rely on.
TModelDefPtr Read(const std::vector<uint8_t>& ABytes, const std::string& APath = "/m/model.v3d")
{
    fmx::TPointerStream stream(ABytes.data(), int64_t(ABytes.size()));
    TVantrelLoaderV3D loader;
    return loader.LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create(APath, nullptr, nullptr));
}

// ---- an independent BSON reader: every element to a canonical text

struct BsonCursor {
    // A reference, so the vector must outlive the cursor. Callers keep the bytes in a named local
    // for that reason.
    const std::vector<uint8_t>& Data;
    size_t Pos = 0;
    // Called before data are touched, so a document that ends too early raises an exception, which
    // googletest reports as a failure, instead of reading past the vector.
    void Need(size_t n)
    {
        if (Pos + n > Data.size()) throw std::runtime_error("bson: truncated");
    }
    template <class T> T Get()
    {
        Need(sizeof(T));
        T v;
        // Values sit at arbitrary offsets, where reading through a cast pointer could be
        // misaligned. The bytes are taken in host order, which agrees with BSON's little-endian
        // order on a little-endian machine.
        std::memcpy(&v, Data.data() + Pos, sizeof(T));
        Pos += sizeof(T);
        return v;
    }
    std::string CString()
    {
        const size_t start = Pos;
        while (true) {
            // Checked for each character, so a name without its closing zero ends in the exception
            // and not beyond the data.
            Need(1);
            if (Data[Pos++] == 0) break;
        }
        // Pos already stands behind the zero. For the name "a" starting at 10 it is 12, and 12 -
        // 10 - 1 gives the length 1.
        return std::string(reinterpret_cast<const char*>(Data.data() + start), Pos - start - 1);
    }
};

// Does not escape, so the result is text for comparing and not valid JSON once s contains a quote.
// That is enough because both sides of the comparison go through it.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Seventeen significant digits keep different doubles apart, and whole values print without a
// point: 3.0 gives 3. The longest finite result, such as a negative number with a three-digit
// negative exponent, takes 24 characters and fits the buffer.
std::string Number(double d)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

// Leaves the cursor just behind the document it read, which lets it call itself for nested
// documents and arrays. Elements keep their stored order, so reordered members do not compare
// equal. The element names of an array are read to get past them and then dropped.
std::string ReadBsonDocument(BsonCursor& c, bool AArray)
{
    const size_t start = c.Pos;
    const int32_t size = c.Get<int32_t>();
    // The size counts its own four bytes and the closing zero, so an empty document has 4 + 1 = 5.
    // A negative size fails the first condition, before the cast could turn it into a huge one.
    if (size < 5 || start + size_t(size) > c.Data.size()) throw std::runtime_error("bson: bad document size");
    std::string out = AArray ? "[" : "{";
    bool first = true;
    for (;;) {
        const uint8_t type = c.Get<uint8_t>();
        if (type == 0) break;
        const std::string name = c.CString();
        if (!first) out += ",";
        first = false;
        if (!AArray) out += Quote(name) + ":";
        switch (type) {
        case 0x01: out += Number(c.Get<double>()); break;
        case 0x02: {
            // The stored length includes the terminating zero: "x" is stored with length 2, of
            // which one byte goes into the text while the cursor moves on by two.
            const int32_t len = c.Get<int32_t>();
            c.Need(size_t(len));
            out += Quote(std::string(reinterpret_cast<const char*>(c.Data.data() + c.Pos), size_t(len - 1)));
            c.Pos += size_t(len);
            break;
        }
        case 0x03: out += ReadBsonDocument(c, false); break;
        case 0x04: out += ReadBsonDocument(c, true); break;
        case 0x08: out += c.Get<uint8_t>() ? "true" : "false"; break;
        case 0x0A: out += "null"; break;
        // BSON's integer types 0x10 and 0x12 end here as well. This holds the writer to storing
        // numbers as doubles.
        default: throw std::runtime_error("bson: unexpected element type " + std::to_string(type));
        }
    }
    // The terminator has been consumed by now, so a correct size lands exactly here. Nested
    // documents check themselves in the same way.
    if (c.Pos != start + size_t(size)) throw std::runtime_error("bson: size does not match the content");
    return out + (AArray ? "]" : "}");
}

// The same canonical text from the JSON object model.
std::string Canonical(const fmx::TJSONValue* v)
{
    // Has to stay in step with ReadBsonDocument: the same separators, the same Quote and Number,
    // members in the object's own order. A change to one side alone breaks the comparison.
    switch (v->Kind()) {
    case fmx::TJSONKind::Object: {
        std::string out = "{";
        bool first = true;
        for (const auto& pair : *static_cast<const fmx::TJSONObject*>(v)) {
            if (!first) out += ",";
            first = false;
            out += Quote(pair->Name()) + ":" + Canonical(pair->JsonValue());
        }
        return out + "}";
    }
    case fmx::TJSONKind::Array: {
        std::string out = "[";
        bool first = true;
        for (const auto& e : *static_cast<const fmx::TJSONArray*>(v)) {
            if (!first) out += ",";
            first = false;
            out += Canonical(e.get());
        }
        return out + "]";
    }
    // Whole numbers go through double too, because that is what the BSON side holds; 3000000000
    // then prints alike from both.
    case fmx::TJSONKind::Number: return Number(static_cast<const fmx::TJSONNumber*>(v)->AsDouble());
    case fmx::TJSONKind::String: return Quote(static_cast<const fmx::TJSONString*>(v)->Text());
    case fmx::TJSONKind::True: return "true";
    case fmx::TJSONKind::False: return "false";
    case fmx::TJSONKind::Null: return "null";
    }
    return {};
}

// The unpack format covers the 32 header bytes: 10 of magic, 2 skipped, 4 of version, 8 of
// timestamp, 4 of format, 1 of options and 3 skipped. Printing the magic with repr gives
// b'Vantrel3D ', including the trailing space. The timestamp is reduced to a yes or no so that the
// expected text can be fixed.
const char* const HeaderScript = R"PY(
import json, struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
magic, version, stamp, fmt, opts = struct.unpack('<10s2xIdiB3x', data[:32])
body = data[32:]
if opts & 2:
    body = zlib.decompress(body)
out = [repr(magic), str(version), str(fmt), hex(opts), str(stamp > 40000)]
if fmt == 1:
    text = body.decode('utf-8')
    obj = json.loads(text)
    out += ['keys=%d' % len(obj), 'id=' + obj.get('Id', ''), 'crlf=%s' % ('\r\n    "' in text),
            'title=' + obj['MetaData']['Title'] if 'MetaData' in obj and 'Title' in obj['MetaData'] else 'meta?']
else:
    out += ['bson=%d/%d' % (struct.unpack('<i', body[:4])[0], len(body))]
print(' '.join(out))
)PY";

} // namespace

// Writes the files for all cases first, runs the script over them, and then checks each file by
// its raw bytes, by the script's output and by loading it again.
TEST(V3DFormat, EveryFormWritesItsHeaderAndReadsBackTheSameModel)
{
    const auto model = RichModel();
    const std::string expected = JsonText(*model);
    auto json = model->ToJSON();
    TempDir dir;
    struct Case {
        TVantrelV3DFormat Format;
        TVantrelV3DOptions Options;
        const char* Python; // what python3 sees in the file, after the common header fields
    };
    using O = TVantrelV3DOption;
    // The hex number is the sum of the option bits: Zipped 2, Beautified 4, FastestCompression 8,
    // MaxCompression 16. Zipped with MaxCompression is 2 + 16 = 0x12, and Zipped with
    // FastestCompression is 2 + 8 = 0xa. The number before it is the format, 1 for JSON and 0 for
    // BSON.
    const Case cases[] = {
        {TVantrelV3DFormat::JSONFormat, {}, "1 0x0 True"},
        {TVantrelV3DFormat::JSONFormat, {O::Beautified}, "1 0x4 True"},
        {TVantrelV3DFormat::JSONFormat, {O::Zipped, O::Beautified}, "1 0x6 True"},
        {TVantrelV3DFormat::JSONFormat, {O::Zipped, O::MaxCompression}, "1 0x12 True"},
        {TVantrelV3DFormat::BSONFormat, {}, "0 0x0 True"},
        {TVantrelV3DFormat::BSONFormat, {O::Zipped, O::FastestCompression}, "0 0xa True"},
    };
    // What python3 sees in each file, one interpreter for all of them.
    std::vector<std::vector<std::string>> files;
    for (const Case& c : cases) {
        // Format and option bits together keep the names apart; the zipped and beautified JSON
        // case becomes car_1_6.
        const std::string name = "car_" + std::to_string(int(c.Format)) + "_" + std::to_string(c.Options.Bits);
        files.push_back({dir / (name + ".v3d")});
    }
    // The same index stands for the same case in cases, files and runs, so the three must keep one
    // order.
    for (size_t i = 0; i < std::size(cases); ++i)
        TVantrelV3DExporter::SaveModelDefToFile(model.get(), files[i][0], cases[i].Format, cases[i].Options);
    const std::string script = dir / "check.py";
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before the interpreter opens it.
    std::ofstream(script) << HeaderScript;
    const auto runs = test_support::RunScriptCases(script, files, dir.Path() / "runs");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.Python);
        const std::string& file = files[i][0];
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Fatal on failure, because the checks below index into the header and slice the body from
        // byte 32.
        ASSERT_GT(bytes.size(), 32u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 10), "Vantrel3D ");
        // The format starts at 10 + 2 + 4 + 8 = 24 and takes four bytes, which puts the options at
        // 28.
        EXPECT_EQ(bytes[28], c.Options.Bits);
        EXPECT_EQ(bytes[24], uint8_t(c.Format));

        const std::string& seen = runs[i].Output;
        // With position 0, rfind can match at the very start and nowhere else, which makes this a
        // prefix test. The 4 is the format version.
        EXPECT_EQ(seen.rfind(std::string("b'Vantrel3D ' 4 ") + c.Python, 0), 0u) << seen;
        if (c.Format == TVantrelV3DFormat::JSONFormat) {
            // Compares the number of top-level members, so a member lost in writing is noticed
            // even though the script knows few of them by name.
            EXPECT_NE(seen.find("keys=" + std::to_string(json->Count())), std::string::npos) << seen;
            EXPECT_NE(seen.find("id=car"), std::string::npos) << seen;
            EXPECT_NE(seen.find("title=Wagen \xC3\xA4\xE2\x82\xAC \"quoted\""), std::string::npos) << seen;
            const bool indented = c.Options.Contains(O::Beautified);
            EXPECT_NE(seen.find(indented ? "crlf=True" : "crlf=False"), std::string::npos) << seen;
        } else {
            // The whole body is one document whose size is the body's.
            std::vector<uint8_t> body(bytes.begin() + 32, bytes.end());
            if (c.Options.Contains(O::Zipped)) {
                fmx::TPointerStream packed(body.data(), int64_t(body.size()));
                fmx::TZDecompressionStream inflate(packed);
                body.clear();
                uint8_t chunk[4096];
                while (int64_t n = inflate.Read(chunk, sizeof chunk)) body.insert(body.end(), chunk, chunk + n);
            } else {
                // The first number is the size the document declares, the second the length the
                // script read; both have to be the stored body's length.
                EXPECT_NE(seen.find("bson=" + std::to_string(body.size()) + "/" + std::to_string(body.size())),
                    std::string::npos)
                    << seen;
            }
            BsonCursor cursor{body};
            EXPECT_EQ(ReadBsonDocument(cursor, false), Canonical(json.get()));
            EXPECT_EQ(cursor.Pos, body.size());
        }

        TVantrelLoaderV3D loader;
        TModelDefPtr back = loader.LoadModelDefFromFile(TVantrelLoadOptions::Create(file, nullptr, nullptr));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(JsonText(*back), expected);
    }
}

// Placements that a transposed or reordered matrix would move: the body turns a quarter about Z
// (x onto y) and moves by (5, 6, 7); the wheel below it scales x by 3 and moves by (0, 0, 1).
// The wheel's (1, 0, 0) goes to (3, 0, 1), then to (0, 3, 1) + (5, 6, 7) = (5, 9, 8).
TEST(V3DFormat, NodeMatricesComeBackInPlaceInEveryForm)
{
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    model->SetId("placed");
    auto body = std::make_unique<TMeshDef>(model.get());
    body->SetId("body");
    // Points are row vectors multiplied from the left, so the first row is where x goes and the
    // last row is the translation. The three different offsets show up a swap of components.
    body->SetTransform(TMatrix3D{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1});
    auto wheel = std::make_unique<TMeshDef>(body.get());
    wheel->SetId("wheel");
    wheel->SetTransform(TMatrix3D{3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1});
    body->AddChild(std::move(wheel));
    model->AddChild(std::move(body));
    for (const TVantrelV3DFormat format : {TVantrelV3DFormat::JSONFormat, TVantrelV3DFormat::BSONFormat}) {
        const TModelDefPtr back = Read(Save(*model, format, {}));
        auto* b = dynamic_cast<TTransformDef*>(back->FindChildById("body", false));
        auto* w = dynamic_cast<TTransformDef*>(back->FindChildById("wheel", false));
        ASSERT_TRUE(b && w) << int(format);
        // (1, 0, 0) turns to (0, 1, 0) and moves to (5, 7, 7). A transposed rotation would send it
        // to negative y instead.
        EXPECT_EQ(TPoint3D(1, 0, 0) * b->Transform(), TPoint3D(5, 7, 7)) << int(format);
        // The wheel's own matrix is applied before its parent's. The other order would give (15,
        // 7, 8).
        EXPECT_EQ(TPoint3D(1, 0, 0) * w->Transform() * b->Transform(), TPoint3D(5, 9, 8)) << int(format);
    }
}

TEST(V3DFormat, DefaultExporterWritesIndentedJsonWithItsFixedHeader)
{
    const auto model = RichModel();
    TVantrelV3DExporter exporter;
    EXPECT_EQ(exporter.Format(), TVantrelV3DFormat::JSONFormat);
    EXPECT_TRUE(exporter.Beautified());
    EXPECT_FALSE(exporter.Zipped());
    fmx::TMemoryStream a, b;
    exporter.SaveToStream(model.get(), a);
    exporter.SaveToStream(model.get(), b);
    const std::vector<uint8_t> bytes = Bytes(a);
    // Ten bytes of magic, two zeros and version 4 in little-endian order. The timestamp in bytes
    // 16 to 23 is left out, as it is no fixed value.
    const uint8_t fixed[] = {'V', 'a', 'n', 't', 'r', 'e', 'l', '3', 'D', ' ', 0, 0, 4, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data(), fixed, sizeof fixed), 0);
    // Format 1 as a four-byte integer, then the options byte with Beautified alone, then three
    // zeros.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 24, bytes.begin() + 32),
        (std::vector<uint8_t>{1, 0, 0, 0, 0x04, 0, 0, 0}));
    EXPECT_EQ(Bytes(b), bytes); // the timestamp is the exporter's, not the save's
    const std::string body(bytes.begin() + 32, bytes.end());
    EXPECT_EQ(body.rfind("{\r\n    \"", 0), 0u) << body.substr(0, 40);
    // These three bytes are the UTF-8 byte order mark, which strict JSON parsers refuse in front
    // of the text.
    EXPECT_EQ(body.find("\xEF\xBB\xBF"), std::string::npos);

    exporter.SetZipped(true);
    exporter.SetBeautified(false);
    // Beautified's 0x04 has gone and Zipped's 0x02 has come, so each setter changes its own bit.
    EXPECT_EQ(exporter.Options().Bits, 0x02);
}

TEST(V3DFormat, NumbersGoToBsonAsDoublesAndComeBackAsNumbers)
{
    auto json = test_support::ParseObject(R"({"Id":"n","a":3,"b":-0.5,"c":[1,2.25,true,null,""],"d":{"e":"x"}})");
    fmx::TMemoryStream out;
    TVantrelBSONWriter writer(&out);
    writer.WriteJsonObject(json.get());
    const std::vector<uint8_t> bytes = Bytes(out);
    BsonCursor cursor{bytes};
    // The result can equal the source text because that text is already canonical: no spaces,
    // numbers in their shortest form and nothing that needs escaping.
    EXPECT_EQ(ReadBsonDocument(cursor, false), R"({"Id":"n","a":3,"b":-0.5,"c":[1,2.25,true,null,""],"d":{"e":"x"}})");
    // The element of "a" is the double 3.0.
    const uint8_t element[] = {0x01, 'a', 0};
    // Searches for the type byte, the name and its zero. The match is three bytes long, so the
    // eight bytes of the value follow at an offset of 3.
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(element), std::end(element));
    ASSERT_NE(at, bytes.end());
    double a = 0;
    std::memcpy(&a, &*(at + 3), 8);
    EXPECT_EQ(a, 3.0);
    auto back = fmx::BSONToJSONObject(bytes);
    EXPECT_EQ(back->GetValue("a")->Kind(), fmx::TJSONKind::Number);
    EXPECT_EQ(static_cast<fmx::TJSONNumber*>(back->GetValue("a"))->AsDouble(), 3.0);

    fmx::TJSONObject bad;
    // Built from raw text that is no number. Construction lies outside the checked call, so the
    // exception has to come from the writer when it asks for the value.
    bad.AddPair("n", std::make_unique<fmx::TJSONNumber>(fmx::TJSONNumber::Tag{}, std::string_view("1..5")));
    fmx::TMemoryStream sink;
    TVantrelBSONWriter badWriter(&sink);
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { badWriter.WriteJsonObject(&bad); }),
        "failed to read number value");
    fmx::TJSONArray array;
    EXPECT_THROW(TVantrelBSONWriter::WriteRawJsonValue(sink, &array), fmx::Exception);
    fmx::TMemoryStream raw;
    fmx::TJSONString text("hi");
    TVantrelBSONWriter::WriteRawJsonValue(raw, &text);
    // A raw value is written without the type byte and name it would have inside a document. The
    // length 3 counts h, i and the closing zero.
    EXPECT_EQ(Bytes(raw), (std::vector<uint8_t>{3, 0, 0, 0, 'h', 'i', 0}));
}

TEST(V3DFormat, OtherMagicAndVersionAndAGzipWrapperAreRead)
{
    const auto model = RichModel();
    std::vector<uint8_t> bytes = Save(*model, TVantrelV3DFormat::BSONFormat, {});
    // Body, format and options stay as they were, so a refusal could come from the magic or the
    // version alone.
    std::memcpy(bytes.data(), "Other3D!!!", 10);
    bytes[12] = 9;
    EXPECT_EQ(JsonText(*Read(bytes)), JsonText(*model));

    // The same body in a gzip wrapper, flagged as zipped.
    fmx::TMemoryStream gz;
    {
        // 15 is zlib's largest window size; adding 16 asks for a gzip header and trailer in place
        // of zlib's own.
        fmx::TZCompressionStream zip(gz, fmx::TZCompressionLevel::zcDefault, 15 + 16);
        zip.WriteBuffer(bytes.data() + 32, int64_t(bytes.size() - 32));
        zip.Finish();
    }
    std::vector<uint8_t> gzipped(bytes.begin(), bytes.begin() + 32);
    // The header was written for a plain body, so the Zipped bit has to be set by hand for the
    // loader to inflate what follows.
    gzipped[28] = 0x02;
    const std::vector<uint8_t> packed = Bytes(gz);
    gzipped.insert(gzipped.end(), packed.begin(), packed.end());
    EXPECT_EQ(JsonText(*Read(gzipped)), JsonText(*model));
}

TEST(V3DFormat, IdsComeFromTheCounterUnlessTheFileHasOne)
{
    TModelDef plain(nullptr, nullptr);
    std::vector<uint8_t> bytes = Save(plain, TVantrelV3DFormat::JSONFormat, {});
    // A body without "Id": the counter's id, one higher on every read.
    auto json = plain.ToJSON();
    json->RemovePair("Id");
    const std::string text = json->ToJSON();
    // Keeps the header and swaps the body behind it. The header stores no body length, so nothing
    // else needs adjusting.
    bytes.resize(32);
    bytes.insert(bytes.end(), text.begin(), text.end());
    const std::string first = Read(bytes)->Id();
    const std::string second = Read(bytes)->Id();
    ASSERT_EQ(first.rfind("V3DModel", 0), 0u) << first;
    // The prefix has eight characters, so the number starts at offset 8. The two ids are compared
    // with each other and not with a fixed number, because earlier reads may have moved the
    // counter on.
    EXPECT_EQ(std::stoi(second.substr(8)), std::stoi(first.substr(8)) + 1);
    EXPECT_EQ(Read(Save(*RichModel(), TVantrelV3DFormat::BSONFormat, {}))->Id(), "car");
}

TEST(V3DFormat, DamagedInputRaisesTheLoaderException)
{
    const auto model = RichModel();
    using O = TVantrelV3DOption;
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Message; // start of the message
    };
    std::vector<uint8_t> bson = Save(*model, TVantrelV3DFormat::BSONFormat, {});
    std::vector<uint8_t> oversized = bson;
    // Bytes 32 to 35 are the document size, lowest byte first. FF at the bottom and 7F at the top
    // keep it positive but at least 0x7F0000FF, so it is not refused merely for being negative.
    oversized[32] = 0xFF; // declares more than the data holds
    oversized[35] = 0x7F;
    std::vector<uint8_t> badFormat = bson;
    badFormat[24] = 7;
    std::vector<uint8_t> emptyBson(bson.begin(), bson.begin() + 32);
    std::vector<uint8_t> notJson = Save(*model, TVantrelV3DFormat::JSONFormat, {});
    notJson[32] = '~';
    // Twenty bytes end inside the timestamp, before the format field at 24; the BSON message is
    // expected for that input as well.
    const Case cases[] = {
        {"no header", std::vector<uint8_t>(bson.begin(), bson.begin() + 20), "failed to read bson data"},
        {"truncated bson", std::vector<uint8_t>(bson.begin(), bson.end() - 7), "failed to read bson data"},
        {"size beyond the data", oversized, "failed to read bson data"},
        {"empty bson", emptyBson, "failed to read bson data"},
        {"unknown format", badFormat, "invalid V3D format set"},
        {"bad json", notJson, "failed to read json data"},
    };
    for (const Case& c : cases) {
        const std::string raised = test_support::MessageOf<EVantrelLoaderException>([&] { Read(c.Bytes); });
        EXPECT_EQ(raised.rfind(c.Message, 0), 0u) << c.Name << ": " << raised;
    }

    // Every cut and many single-byte flips of each form end in a model or the loader's
    // exception, never in anything else.
    for (auto [format, options] : {std::pair{TVantrelV3DFormat::JSONFormat, TVantrelV3DOptions{}},
             std::pair{TVantrelV3DFormat::JSONFormat, TVantrelV3DOptions{O::Zipped}},
             std::pair{TVantrelV3DFormat::BSONFormat, TVantrelV3DOptions{}},
             std::pair{TVantrelV3DFormat::BSONFormat, TVantrelV3DOptions{O::Zipped}}}) {
        const std::vector<uint8_t> good = Save(*model, format, options);
        // Keeps the number of probes near 300 however long the data are: 9000 bytes give a step of
        // 30, anything under 600 bytes a step of 1.
        const size_t step = std::max<size_t>(1, good.size() / 300);
        int failures = 0;
        // The first 64 cuts go byte by byte, from empty input through the whole header and into
        // the body; after that the step applies.
        for (size_t cut = 0; cut < good.size(); cut += (cut < 64 ? 1 : step)) {
            const std::vector<uint8_t> shorter(good.begin(), good.begin() + cut);
            try {
                Read(shorter);
            } catch (const EVantrelLoaderException&) {
                ++failures;
            }
        }
        // Without this the loop would also pass for a loader that accepts whatever it is given.
        EXPECT_GT(failures, 0);
        for (size_t at = 0; at < good.size(); at += (at < 40 ? 1 : step)) {
            // Flips the lowest bit, the highest bit or the whole byte: 0x04 becomes 0x05, 0x84 or
            // 0xFB.
            for (uint8_t mask : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
                std::vector<uint8_t> flipped = good;
                flipped[at] ^= mask;
                try {
                    // No exception is demanded, since a flip in the magic, for example, still
                    // loads.
                    Read(flipped);
                } catch (const EVantrelLoaderException&) {
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "byte " << at << " ^ " << int(mask) << ": " << e.what();
                }
            }
        }
    }
}

TEST(V3DFormat, InflatedBodiesAreCappedAndDownloadsRefused)
{
    const auto model = RichModel();
    const std::vector<uint8_t> zipped =
        Save(*model, TVantrelV3DFormat::JSONFormat, {TVantrelV3DOption::Zipped, TVantrelV3DOption::Beautified});
    // The cap is static and applies to later loads as well, so its value is kept here and put back
    // further down.
    const int64_t saved = TVantrelLoaderV3D::MaxBodySize;
    TVantrelLoaderV3D::MaxBodySize = 256;
    EXPECT_THROW(Read(zipped), EVantrelLoaderException);
    // The cap is the body's own size, inflated or stored: a body of exactly the cap loads, one
    // byte over it is refused as too big (not read short). The least cap that loads is found for both forms of one body.
    const std::vector<uint8_t> stored = Save(*model, TVantrelV3DFormat::JSONFormat, {TVantrelV3DOption::Beautified});
    // Finds the least cap by bisection. It leaves MaxBodySize one below its result, so the caller
    // has to restore the cap.
    const auto leastCap = [](const std::vector<uint8_t>& ABytes) {
        const auto loads = [&](int64_t ACap) {
            TVantrelLoaderV3D::MaxBodySize = ACap;
            try {
                return Read(ABytes) != nullptr;
            } catch (const EVantrelLoaderException&) {
                return false;
            }
        };
        // Neither end is tried; both are taken as given. Each round halves the gap, so 24 rounds
        // bring 2^24 down to 1, and high is then the least cap that loads.
        int64_t low = 0, high = int64_t(1) << 24; // loads(high), not loads(low)
        while (high - low > 1) (loads((low + high) / 2) ? high : low) = (low + high) / 2;
        // One byte too few must be reported as the limit and not as a JSON error from text that
        // was cut off.
        TVantrelLoaderV3D::MaxBodySize = high - 1;
        EXPECT_EQ(
            test_support::MessageOf<EVantrelLoaderException>([&] { Read(ABytes); }), "V3D body exceeds the size limit");
        return high;
    };
    const int64_t storedCap = leastCap(stored);
    EXPECT_LT(storedCap, int64_t(stored.size()));
    // The exact value would be the file size less 32; the pair of checks accepts anything from 63
    // bytes to 1 byte below the file size.
    EXPECT_GT(storedCap, int64_t(stored.size()) - 64); // the file less its header
    EXPECT_EQ(leastCap(zipped), storedCap);
    TVantrelLoaderV3D::MaxBodySize = saved;
    EXPECT_NE(Read(zipped), nullptr);

    TVantrelLoadOptions download = TVantrelLoadOptions::Create("/none/model.v3d", nullptr, nullptr);
    download.FileInfo.OpenFormat = TVantrelFileOpenFormat::fofDownload;
    download.FileInfo.Password = "secret-password";
    const std::string raised = test_support::MessageOf<EVantrelLoaderException>(
        [&] { TVantrelLoader::LoadUndefinedModelDefFromFile(download); });
    // The refusal must not repeat the password it was handed.
    EXPECT_EQ(raised.find("secret"), std::string::npos);
    EXPECT_NE(raised.find("not supported"), std::string::npos);
}

TEST(V3DLoading, DispatchByExtensionIgnoresCaseAndAPackageReadsAFileOnce)
{
    TempDir dir;
    const auto model = RichModel();
    // In capitals, so the file loads only if the lookup ignores case. The exporter is called
    // directly and needs no lookup.
    const std::string file = dir / "Car.V3D";
    TVantrelV3DExporter::SaveModelDefToFile(
        model.get(), file, TVantrelV3DFormat::BSONFormat, {TVantrelV3DOption::Zipped});
    // Without a package the caller owns what was read.
    TVantrelLoadedModelDef free = TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, file);
    ASSERT_TRUE(free);
    // Def points to the definition in either situation, while Owned is filled just when the caller
    // has to keep it alive.
    EXPECT_NE(free.Owned, nullptr);
    EXPECT_EQ(free.Def->Asset(), nullptr);
    EXPECT_EQ(JsonText(*free.Def), JsonText(*model));

    // Declared before the results that point into its package, so it is destroyed after them.
    TVantrelAssetsManager manager;
    TVantrelAssetsPackage* package = manager.AddEmptyPackage("TestPackage");
    TVantrelLoadedModelDef first = TVantrelLoader::LoadUndefinedModelDefFromFile(package, file);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.Owned, nullptr); // the package's model asset holds it
    auto* asset = dynamic_cast<TVantrelModelAsset*>(package->GetGroup(0)->FindAssetByFilename(file, false));
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->Model(), first.Def);
    EXPECT_EQ(first.Def->Asset(), asset);
    EXPECT_EQ(first.Def->Package(), package);
    EXPECT_EQ(package->GetGroup(0)->Assets()->Count(), 1);

    // The second request is answered from the asset: the stream is not read.
    fmx::TMemoryStream nothing;
    TVantrelLoadedModelDef second = TVantrelLoader::LoadUndefinedModelDefFromStream(&nothing, package, file);
    EXPECT_EQ(second.Def, first.Def);
    EXPECT_EQ(package->GetGroup(0)->Assets()->Count(), 1);
    // The file request opens the file first.
    EXPECT_THROW(TVantrelLoader::LoadUndefinedModelDefFromFile(package, dir / "gone.v3d"), fmx::Exception);

    EXPECT_THROW(
        TVantrelLoader::LoadUndefinedModelDefFromStream(&nothing, package, dir / "a.none"), EVantrelLoaderException);
}

// Asked directly, the reader itself gives the package's model asset the definition it read,
// and answers a later request for that file with it, whatever the stream holds.
TEST(V3DLoading, TheReaderKeepsItsDefinitionInThePackagesModelAsset)
{
    const auto model = RichModel();
    const std::vector<uint8_t> bytes = Save(*model, TVantrelV3DFormat::BSONFormat, {TVantrelV3DOption::Zipped});
    TVantrelAssetsManager manager;
    TVantrelAssetsPackage* package = manager.AddEmptyPackage("TestPackage");
    TVantrelLoader* reader = TVantrelLoader::GetLoaderByExtension(".v3d");
    ASSERT_NE(reader, nullptr);

    fmx::TPointerStream stream(bytes.data(), int64_t(bytes.size()));
    TModelDefPtr first = reader->LoadModelDefFromStream(&stream, package, "/m/car.v3d");
    ASSERT_NE(first, nullptr);
    // A deleter that does not own turns this pointer into a mere view. The asset frees the model,
    // and leaving the scope must not free it a second time.
    EXPECT_FALSE(first.get_deleter().Owns);
    auto* asset = dynamic_cast<TVantrelModelAsset*>(package->GetGroup(0)->FindAssetByFilename("/m/car.v3d", false));
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->Model(), first.get());
    EXPECT_EQ(first->Package(), package);
    EXPECT_EQ(JsonText(*first), JsonText(*model));

    fmx::TMemoryStream empty;
    TModelDefPtr again = reader->LoadModelDefFromStream(&empty, package, "/m/car.v3d");
    EXPECT_EQ(again.get(), first.get());
    EXPECT_FALSE(again.get_deleter().Owns);
    EXPECT_EQ(package->GetGroup(0)->Assets()->Count(), 1);
    // Through the loading layer the same: the asset answers.
    EXPECT_EQ(TVantrelLoader::LoadUndefinedModelDefFromStream(&empty, package, "/m/car.v3d").Def, first.get());

    // Without a package the caller owns the result, and an empty stream is no model.
    fmx::TPointerStream again2(bytes.data(), int64_t(bytes.size()));
    TModelDefPtr free = reader->LoadModelDefFromStream(&again2, nullptr, "/m/car.v3d");
    EXPECT_TRUE(free.get_deleter().Owns);
    // The same empty stream was fine with the package, where the asset answered; with nothing to
    // fall back on it has to fail.
    EXPECT_THROW(reader->LoadModelDefFromStream(&empty, nullptr, "/m/car.v3d"), EVantrelLoaderException);
}

TEST(V3DLoading, AFailedReadRemovesTheAssetItMade)
{
    TVantrelAssetsManager manager;
    TVantrelAssetsPackage* package = manager.AddEmptyPackage("TestPackage");
    // Well-formed JSON with a string in place of a list, so the text itself parses and the failure
    // comes while the model is being filled.
    const std::string text = R"({"Id":"m","Materials":"not a list"})";
    std::vector<uint8_t> bytes = Save(TModelDef(nullptr, nullptr), TVantrelV3DFormat::JSONFormat, {});
    bytes.resize(32);
    bytes.insert(bytes.end(), text.begin(), text.end());
    fmx::TPointerStream stream(bytes.data(), int64_t(bytes.size()));
    EXPECT_THROW(
        TVantrelLoader::LoadUndefinedModelDefFromStream(&stream, package, "/m/broken.v3d"), EVantrelLoaderException);
    // Later requests for a path are answered from its asset, so one left behind by a failed read
    // would stand in for the file from then on.
    EXPECT_EQ(package->GetGroup(0)->Assets()->Count(), 0);
    // The thread's record of the running loader has to be cleared on the way out through an
    // exception too.
    EXPECT_EQ(TVantrelLoader::GetCurrentLoaderThreadInfo().Loader, nullptr);
}

namespace {

// Counts its living instances, which lets the registry test see when an exporter is freed. Saving
// does nothing.
struct CountingExporter : TVantrelExporter {
    static inline int Alive = 0;
    CountingExporter() { ++Alive; }
    ~CountingExporter() override { --Alive; }
    void SaveToFile(const TModelDef*, const std::string&) override { }
    void SaveToStream(const TModelDef*, fmx::TStream&) override { }
};

} // namespace

TEST(ExporterRegistry, OwnsItsExportersAndMatchesExactly)
{
    ASSERT_NE(dynamic_cast<TVantrelV3DExporter*>(TVantrelExporter::GetExporter(".v3d")), nullptr);
    // Unlike the loader lookup, this one is case-sensitive.
    EXPECT_EQ(TVantrelExporter::GetExporter(".V3D"), nullptr);

    TVantrelExporter::RegisterExporter(".cnt", std::make_unique<CountingExporter>());
    TVantrelExporter* first = TVantrelExporter::GetExporter(".cnt");
    EXPECT_EQ(CountingExporter::Alive, 1);
    // The very object again changes nothing; another one replaces and frees it.
    TVantrelExporter::RegisterExporter(".cnt", std::unique_ptr<TVantrelExporter>(first));
    // The registry has just been given a second owner of the object it already holds. It must
    // recognise the address and let go without deleting, or first would dangle here.
    EXPECT_EQ(TVantrelExporter::GetExporter(".cnt"), first);
    EXPECT_EQ(CountingExporter::Alive, 1);
    // Registers through a factory this time. The old exporter is freed by the replacement, so
    // first must not be used from here on.
    TVantrelExporter::RegisterExporter(".cnt", [] { return std::unique_ptr<TVantrelExporter>(new CountingExporter); });
    EXPECT_NE(TVantrelExporter::GetExporter(".cnt"), nullptr);
    EXPECT_EQ(CountingExporter::Alive, 1);
    TVantrelExporter::UnregisterExporter(".cnt");
    EXPECT_EQ(TVantrelExporter::GetExporter(".cnt"), nullptr);
    EXPECT_EQ(CountingExporter::Alive, 0);
}
