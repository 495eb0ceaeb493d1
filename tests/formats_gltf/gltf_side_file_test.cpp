// Buffers and images a glTF document names come only from below the document's folder.

#include "lib/formats/gltf/gltf_loader.h"

#include "lib/formats/gltf/gltf_model.h"
#include "tests/formats_gltf/gltf_test_support.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/side_file_table.h"
#include "tests/support/test_support.h"

using namespace vantrel;
using gltf_test::TDoc;

namespace {

// Escapes the two characters that would end or alter a JSON string, so a name such as a\b is
// written a\\b and the parser gives back the original. Control characters pass through as they
// are, so a case's name must not hold them.
std::string JsonText(const std::string& AText)
{
    std::string out;
    for (char c : AText) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// Accessors are numbered in the order they are added: positions 0, normals 1, indices 2. Rest
// carries no leading comma, since Json puts one before it.
TDoc Quad()
{
    TDoc doc;
    int p, n, i;
    gltf_test::AddQuad(doc, p, n, i);
    doc.Rest = "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
        ",\"NORMAL\":" + std::to_string(n) + "},\"indices\":" + std::to_string(i) + "}]}],\"nodes\":[{\"mesh\":0}]," +
        "\"scenes\":[{\"nodes\":[0]}]";
    return doc;
}

TEST(GLTFSideFiles, BufferNames)
{
    const TDoc doc = Quad();
    side_file_test::TLayout layout("gltf_side_bin", ".bin", doc.Bin(), doc.Bin());
    TVantrelLoaderGLTF loader;
    for (const auto& c : layout.Cases()) {
        // Only the buffer's name differs between cases; the geometry and declared length stay the
        // same.
        const std::string text = doc.External(JsonText(c.Name));
        if (c.Read) {
            auto model = reader_test::Load(loader, text, layout.Model("m.gltf"));
            auto* g = dynamic_cast<TGLTFModel*>(model.get());
            ASSERT_NE(g, nullptr) << c.Label;
            ASSERT_EQ(g->Buffers().size(), 1u);
            // After a load the URI holds a path that can be opened from here, not the name as the
            // document wrote it.
            EXPECT_EQ(reader_test::ReadFile(g->Buffers()[0]->URI), doc.Bin()) << c.Label;
            // Equal bytes do not show where a file lies, so the path is checked as well.
            EXPECT_TRUE(g->Buffers()[0]->URI.find("outside") == std::string::npos) << c.Label;
        } else {
            const std::string message = test_support::MessageOf<fmx::Exception>(
                [&] { reader_test::Load(loader, text, layout.Model("m.gltf")); });
            // Only the start of the message is compared, because the path after it changes with
            // the case.
            EXPECT_NE(message.find("side file outside the model's folder refused: "), std::string::npos)
                << c.Label << " -> " << message;
        }
    }
}

TEST(GLTFSideFiles, ABufferOutsideTheFolderIsRefusedUnlessTheCallerWidensTheRoot)
{
    const TDoc doc = Quad();
    side_file_test::TLayout layout("gltf_side_root", ".bin", "", doc.Bin());
    std::filesystem::create_directories(layout.Root() + "/outside");
    // The file exists with the right bytes, so the refusal below comes from its place and not from
    // a failed read.
    reader_test::WriteFile(layout.Root() + "/outside/data.bin", doc.Bin());
    const std::string text = doc.External("../outside/data.bin");
    TVantrelLoaderGLTF loader;
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] { reader_test::Load(loader, text, layout.Model("m.gltf")); }),
        "side file outside the model's folder refused: " + layout.Root() + "/outside/data.bin");

    fmx::TStringStream stream(text);
    auto options = TVantrelLoadOptions::Create(layout.Model("m.gltf"), nullptr, nullptr);
    // The same text and model path now load: with the root one level up, ../outside/data.bin lies
    // below it.
    options.SideFileRoot = layout.Root();
    auto model = loader.LoadModelDefFromStream(&stream, options);
    EXPECT_EQ(reader_test::Totals(*model).Vertices, 4);
}

// A buffer file gives the lesser of its size and the declared length, whichever way it is read:
// the quad's 108 bytes are 48 of positions, 48 of normals and 12 of indices, the last.
TEST(GLTFSideFiles, ABufferFileGivesTheLesserOfItsSizeAndTheDeclaredLength)
{
    TDoc doc = Quad();
    doc.Alias(0); // keeps the bytes read, counted below
    // The literal searched for below holds this size. With another size find would give npos and
    // replace would throw.
    ASSERT_EQ(doc.Bin().size(), 108u);
    test_support::TempDir dir("gltf_side_length");
    // The file keeps its 108 bytes for every load; only the declared length changes.
    reader_test::WriteFile(dir.Path() / "data.bin", doc.Bin());
    TVantrelLoaderGLTF loader;
    const auto withLength = [&](const std::string& ALength) {
        std::string text = doc.External("data.bin");
        // The buffer's entry comes first in the document, and its length is followed by a comma
        // where a view's is followed by a brace, so the views' lengths stay untouched.
        const std::string declared = "\"byteLength\":108,";
        return text.replace(text.find(declared), declared.size(), "\"byteLength\":" + ALength + ",");
    };
    // Exact, and longer than the file: a small length, and one of gigabytes that must not be
    // allocated.
    for (const char* length : {"108", "5000", "2000000000"}) {
        auto model = reader_test::Load(loader, withLength(length), dir / "m.gltf");
        const auto* g = dynamic_cast<const TGLTFModel*>(model.get());
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->Buffers().size(), 1u);
        EXPECT_EQ(g->Buffers()[0]->Data.size(), 108u) << length;
        const auto c = reader_test::Corners(reader_test::Child(model.get(), 0));
        ASSERT_EQ(c.size(), 6u) << length;
        // The file's second index is 1, at (1, 0, 0), but the second corner expected is vertex 2,
        // at (1, 1, 0): corners do not come in the file's index order.
        EXPECT_EQ(c[1], TPoint3D(1, 1, 0)) << length;
    }
    // 104 bytes cut the indices' view short.
    EXPECT_EQ(
        test_support::MessageOf<fmx::Exception>([&] { reader_test::Load(loader, withLength("104"), dir / "m.gltf"); }),
        "invalid buffer access - max. accessor size exceeded");
}

TEST(GLTFSideFiles, ImageNames)
{
    const TDoc base = Quad();
    side_file_test::TLayout layout("gltf_side_img", ".png", "png", "png");
    TVantrelLoaderGLTF loader;
    for (const auto& c : layout.Cases()) {
        // A fresh copy for each case, as the image is appended to Rest and would otherwise pile
        // up.
        TDoc doc = base;
        // No material or texture uses the image, yet a bad name must still fail the load. The
        // buffer is embedded, so the image is the only side file.
        doc.Rest += ",\"images\":[{\"uri\":\"" + JsonText(c.Name) + "\"}]";
        if (c.Read) {
            auto model = reader_test::Load(loader, doc.Embedded(), layout.Model("m.gltf"));
            auto* g = dynamic_cast<TGLTFModel*>(model.get());
            ASSERT_EQ(g->Images().size(), 1u) << c.Label;
            // Position 0 means that the path starts with the model's folder.
            EXPECT_TRUE(g->Images()[0]->URI.find(layout.ModelFolder()) == 0)
                << c.Label << " -> " << g->Images()[0]->URI;
            // The whole path is searched, so the layout's own folder must not have this word in
            // its name.
            EXPECT_TRUE(g->Images()[0]->URI.find("link") == std::string::npos) << c.Label;
        } else {
            const std::string message = test_support::MessageOf<fmx::Exception>(
                [&] { reader_test::Load(loader, doc.Embedded(), layout.Model("m.gltf")); });
            // Looser than the buffer test: any reason may come before the word.
            EXPECT_NE(message.find("refused: "), std::string::npos) << c.Label << " -> " << message;
        }
    }
}

} // namespace
