#include "lib/formats/obj/obj_loader.h"

#include "framework/core/log.h"
#include "lib/assets/assets_manager.h"
#include "lib/defs/material_def.h"
#include "lib/defs/texture_def.h"
#include "lib/formats/obj/obj_model.h"
#include "lib/formats/reader_front_end.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/assets_environment.h"
#include "tests/support/test_support.h"

#include <cstdlib>
#include <cstring>

using namespace vantrel;
using reader_test::Child;
using reader_test::Corners;
using reader_test::Load;
using reader_test::Totals;

namespace {

const char* const Quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

class OBJReader : public ::testing::Test
{
protected:
    TVantrelLoaderOBJ loader;

    std::string Message(const std::string& text, const std::string& path = "m.obj")
    {
        return test_support::MessageOf<fmx::Exception>([&] { Load(loader, text, path); });
    }

    // Loaded with mesh splitting on, which builds meshes through the cache's vertex list.
    TModelDefPtr LoadSplit(const std::string& text, Cardinal partSize)
    {
        const bool splitting = TVantrelLoader::MeshSplitting;
        const Cardinal oldSize = TVantrelLoader::MeshSplitPartSize;
        TVantrelLoader::MeshSplitting = true;
        TVantrelLoader::MeshSplitPartSize = partSize;
        TModelDefPtr parts;
        try {
            parts = Load(loader, text, "m.obj");
        } catch (...) {
            TVantrelLoader::MeshSplitting = splitting;
            TVantrelLoader::MeshSplitPartSize = oldSize;
            throw;
        }
        TVantrelLoader::MeshSplitting = splitting;
        TVantrelLoader::MeshSplitPartSize = oldSize;
        return parts;
    }
};

} // namespace

TEST_F(OBJReader, FacesBeforeAnyGroupGoToTheRootWithReversedWindingAndUnsharedCorners)
{
    auto model = Load(loader, std::string(Quad) + "f 1 2 3\nf 1 2 3 4\n", "m.obj");
    EXPECT_EQ(model->Id().substr(0, 8), "OBJModel");
    ASSERT_EQ(model->Meshes()->size(), 1u);
    TMeshDef* root = Child(model.get(), 0);
    EXPECT_EQ(root->Id(), "OBJ_1");
    EXPECT_EQ(root->Material(), nullptr);
    EXPECT_EQ(root->VertexSource()->GetLength(), 9);
    const auto c = Corners(root);
    ASSERT_EQ(c.size(), 9u);
    // (1, 3, 2), then the fan (1, 3, 2), (1, 4, 3).
    const float expectX[] = {0, 1, 1, 0, 1, 1, 0, 0, 1};
    const float expectY[] = {0, 1, 0, 0, 1, 0, 0, 1, 1};
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(c[i].X, expectX[i]) << i;
        EXPECT_FLOAT_EQ(c[i].Y, expectY[i]) << i;
    }
}

TEST_F(OBJReader, CornerFormsAndRelativeIndices)
{
    const std::string text = std::string(Quad) +
        "vt 0.25 0.75\nvn 0 0 1\n"
        "f -4/-1/-1 -3/1/1 -2//1\n"
        "f 1/1 2/1 3/1\n";
    auto model = Load(loader, text, "m.obj");
    TMeshDef* root = Child(model.get(), 0);
    ASSERT_EQ(root->IndexSource()->GetLength(), 6);
    EXPECT_FLOAT_EQ(root->VertexSource()->GetNormal(0).Z, 1.f);
    EXPECT_FLOAT_EQ(root->VertexSource()->GetTexCoord(0, 0).X, 0.25f);
    // A big polygon is fanned rather than refused.
    std::string big;
    for (int i = 0; i < 20; ++i) big += "v " + std::to_string(i) + " " + std::to_string(i * i) + " 0\n";
    big += "f";
    for (int i = 1; i <= 20; ++i) big += " " + std::to_string(i);
    EXPECT_EQ(Totals(*Load(loader, big + "\n", "m.obj")).Indices, 18 * 3);
}

TEST_F(OBJReader, VertexLinesOfMissingExtraAndLongNumbers)
{
    // Missing numbers are 0, words past the last are not read, and a number too long for the
    // quick scan (20 digits) goes to the general rules with the rest of its line.
    const std::string text = "v 1 2\nv\t0.5  -0.25 4 9 x\nv 1e1 2.5E-1 0.12345678901234567890\nvt 0.5\nvt 0.25 0.75 1\n"
                             "f 1/1 2/2 3/1\n";
    auto model = Load(loader, text, "m.obj");
    TMeshDef* root = Child(model.get(), 0);
    const auto c = Corners(root);
    ASSERT_EQ(c.size(), 3u);
    // The corners come as (1, 3, 2).
    const float expect[3][3] = {
        {1, 2, 0}, {10, 0.25f, std::strtof("0.12345678901234567890", nullptr)}, {0.5f, -0.25f, 4}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(c[i].X, expect[i][0]) << i;
        EXPECT_EQ(c[i].Y, expect[i][1]) << i;
        EXPECT_EQ(c[i].Z, expect[i][2]) << i;
    }
    const fmx::TVertexBuffer& v = *root->VertexSource();
    EXPECT_EQ(v.GetTexCoord(0, 0).X, 0.5f);
    EXPECT_EQ(v.GetTexCoord(0, 2).X, 0.25f);
}

TEST_F(OBJReader, FaceIndexSpellingsReadAlike)
{
    // Signs, leading zeros, long digit runs, tabs and a trailing blank mean what the plain
    // spelling means.
    const std::string sources = std::string(Quad) + "vt 0.1 0.2\nvt 0.3 0.4\nvt 0.5 0.6\nvn 0 0 1\n";
    const std::pair<const char*, const char*> cases[] = {
        {"f +1 02 00000000000000000000003\n", "f 1 2 3\n"},
        {"f 1/1/1\t2/+2/01 3/3/1 \n", "f 1/1/1 2/2/1 3/3/1\n"},
        {"f -4/-3/-1 -3/-2/-1 -2/-1/-1\n", "f 1/1/1 2/2/1 3/3/1\n"},
        {"f 1//1 2//-1 3//1\n", "f 1//1 2//1 3//1\n"},
        // Seven digits are read a word at a time, eight by the general rules; the blanks keep
        // every corner far enough from the end of the text for the word reads.
        {"f 0000001/0000002/0000001 00000002/00000003/00000001 0000003/00000001/1                \n",
            "f 1/2/1 2/3/1 3/1/1\n"},
    };
    for (const auto& [spelled, plain] : cases) {
        auto a = Load(loader, sources + spelled, "m.obj");
        auto b = Load(loader, sources + plain, "m.obj");
        const fmx::TVertexBuffer& va = *Child(a.get(), 0)->VertexSource();
        const fmx::TVertexBuffer& vb = *Child(b.get(), 0)->VertexSource();
        ASSERT_EQ(va.GetSize(), vb.GetSize()) << spelled;
        EXPECT_EQ(std::memcmp(va.GetBuffer(), vb.GetBuffer(), size_t(va.GetSize())), 0) << spelled;
    }
}

TEST_F(OBJReader, CornersGiveTheIndicesTheySpellWhereverTheyStandInTheText)
{
    // Source i (1 to 12) holds i in one coordinate, so that each vertex names the indices its
    // corner gave. Runs of one to eight digits, corners of up to 23 bytes, and runs that end at,
    // just before or just past the sixteenth byte of their corner; the same faces again at the
    // end of the text without a line end, and with their last corner right at the line's end.
    std::string sources;
    for (int i = 1; i <= 12; ++i) {
        const std::string n = std::to_string(i);
        sources += "v " + n + " 0 0\nvt " + n + " 0\nvn 0 0 " + n + "\n";
    }
    struct TCase {
        const char* Face;
        int Corners[3][3]; // position, texture coordinates, normal; 0: none
    };
    const TCase cases[] = {
        {"f 1 2 3", {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}},
        {"f 0000012 12 0000003", {{12, 0, 0}, {12, 0, 0}, {3, 0, 0}}},
        {"f 00000011 2 00000003", {{11, 0, 0}, {2, 0, 0}, {3, 0, 0}}},
        {"f 1/2 3/4 5/6", {{1, 2, 0}, {3, 4, 0}, {5, 6, 0}}},
        {"f 0000012/0000011 10/0000009\t8/7", {{12, 11, 0}, {10, 9, 0}, {8, 7, 0}}},
        {"f 1/2/3 4/5/6 7/8/9", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
        {"f 12/11/10   9/8/7 6/5/4", {{12, 11, 10}, {9, 8, 7}, {6, 5, 4}}},
        {"f 00001/000002/03 0000004/005/06 7/0000008/0000009", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
        {"f 000001/000002/0000003 0000001/0000002/0000003 000012/0000011/10", {{1, 2, 3}, {1, 2, 3}, {12, 11, 10}}},
        {"f 0000001/000002/3 1/00000002/3 1/2/00000003", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}},
        {"f 1//2 3//4 5//6", {{1, 0, 2}, {3, 0, 4}, {5, 0, 6}}},
        {"f 0000010//0000011 0000012//9 00000008//7", {{10, 0, 11}, {12, 0, 9}, {8, 0, 7}}},
    };
    for (const TCase& c : cases)
        for (const char* end : {"   \r\nf 1 2 3\n", "", "\r\n# more text: the window reading takes the face\n",
                 "\n# more text: the window reading takes the face\n"}) {
            const std::string face = std::string(c.Face) + end;
            auto model = Load(loader, sources + face, "m.obj");
            const fmx::TVertexBuffer& v = *Child(model.get(), 0)->VertexSource();
            // One triangle, and one more where the end holds a second face.
            ASSERT_EQ(v.GetLength(), std::strstr(end, "f ") ? 6 : 3) << face;
            // The fan (0, 2, 1): the third corner is the second vertex.
            const int corner[3] = {0, 2, 1};
            for (int32_t i = 0; i < 3; ++i) {
                const int* ids = c.Corners[corner[i]];
                EXPECT_EQ(v.GetVertex(i).X, float(ids[0])) << face << " vertex " << i;
                if (ids[1]) {
                    EXPECT_EQ(v.GetTexCoord(0, i).X, float(ids[1])) << face << " vertex " << i;
                }
                if (ids[2]) {
                    EXPECT_EQ(v.GetNormal(i).Z, float(ids[2])) << face << " vertex " << i;
                }
            }
        }
}

TEST_F(OBJReader, TextureAndNormalIndicesThatStartLateStayWithTheirCorners)
{
    // The first polygon has two corners and no indices but positions; the first triangle sets
    // the format; a later triangle has none again.
    const std::string text = std::string(Quad) +
        "vt 0.1 0.2\nvt 0.3 0.4\nvt 0.5 0.6\nvn 0 0 1\n"
        "f 1 2\nf 1/1/1 2/2/1 3/3/1\nf 1 3 4\nf 2/3 3/1 4/2\n";
    auto model = Load(loader, text, "m.obj");
    const fmx::TVertexBuffer& v = *Child(model.get(), 0)->VertexSource();
    ASSERT_EQ(v.GetLength(), 9);
    // Fans (0, 2, 1): texture coordinates 1, 3, 2; none; 3, 2, 1.
    const float expectU[] = {0.1f, 0.5f, 0.3f, 0, 0, 0, 0.5f, 0.3f, 0.1f};
    for (int32_t i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(v.GetTexCoord(0, i).X, expectU[i]) << i;
    for (int32_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(v.GetNormal(i).Z, 1.f) << i;
}

TEST_F(OBJReader, RefusedInputNamesTheLine)
{
    struct Case {
        std::string text, message;
    } cases[] = {
        {std::string(Quad) + "f 1 2 9\n",
            "invalid index for vertex position coordinate: 9 of 4 positions (first used at line 5)"},
        // Checked at the end: the line is the last one.
        {std::string(Quad) + "f 1 2 9\nv 0 0 1\n", "9 of 5 positions (first used at line 5) (m.obj at line 6)"},
        {std::string(Quad) + "f 0 1 2\n", "invalid index for vertex position coordinate: 0 (m.obj at line 5)"},
        {std::string(Quad) + "f -5 1 2\n", "invalid index for vertex position coordinate"},
        {std::string(Quad) + "f 1/1/1/1 2 3\n", "unsupported face parts size (m.obj at line 5)"},
        {std::string(Quad) + "f 1 x 3\n", "invalid face index \"x\""},
        {std::string(Quad) + "f 1// 2 3\n", "invalid face index \"\" (m.obj at line 5)"},
        {std::string(Quad) + "f 1 2/ 3\n", "invalid face index \"\""},
        {"curv 0 1 2\n", "curves (curv) not supported (m.obj at line 1)"},
        {"mg 1 0.5\n", "merging groups (mg) not supported"},
        {"s x\n", "invalid smoothing group"},
    };
    for (const auto& c : cases) {
        const std::string m = Message(c.text);
        EXPECT_NE(m.find(c.message), std::string::npos) << c.text << " -> " << m;
    }
    // The same faces with room after their corners, which the word at a time reading takes:
    // what it refuses goes to the general rules with their messages.
    const std::string room(32, ' ');
    const Case far[] = {
        {"f 0 1 2", "invalid index for vertex position coordinate: 0 (m.obj at line 5)"},
        {"f 1/1/1/1 2 3", "unsupported face parts size (m.obj at line 5)"},
        {"f 1/1x 2 3", "invalid face index \"1x\""},
        {"f 1// 2 3", "invalid face index \"\" (m.obj at line 5)"},
        {"f 1 2/ 3", "invalid face index \"\""},
        {"f 1 2 0000009", "invalid index for vertex position coordinate: 9 of 4 positions (first used at line 5)"},
    };
    for (const auto& c : far) {
        const std::string m = Message(std::string(Quad) + c.text + room + "\n");
        EXPECT_NE(m.find(c.message), std::string::npos) << c.text << " -> " << m;
    }
}

TEST_F(OBJReader, BlankAndUnknownLinesAreSkipped)
{
    fmx::TLogCapture log;
    const std::string text = std::string("\n   \n\t# comment\n  v 0 0 0\nV 1 0 0\nv 0 1 0\nxyz 1 2\nf 1 2 3\nvp 0.5\n"
                                         "s off\ns 4\np 1\nl 1 2\n") +
        "zz " + std::string(100, 'x') + "\n";
    auto model = Load(loader, text, "m.obj");
    EXPECT_EQ(Totals(*model).Indices, 3);
    // Each warning whole, a long statement cut to its first eighty bytes.
    const std::vector<std::string> lines = log.Lines();
    for (const std::string& expected : {std::string("*.OBJ loading: unknown statement skipped (line 7): xyz 1 2"),
             std::string("points not supported for: p 1"), std::string("lines not supported for: l 1 2"),
             "*.OBJ loading: unknown statement skipped (line 14): zz " + std::string(77, 'x')})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    EXPECT_FALSE(log.Contains("vp 0.5")) << "a statement right after faces is dropped quietly";
    EXPECT_EQ(dynamic_cast<TOBJModel*>(model.get())->SmoothGroup(), 4);
}

TEST_F(OBJReader, GroupsAndMaterialUseBuildTheSegmentTree)
{
    const std::string text = std::string(Quad) +
        "g wall part\nf 1 2 3\n"
        "g WALL PART\nf 1 3 4\n"
        "usemtl missing\nf 1 2 4\n";
    auto model = Load(loader, text, "m.obj");
    TMeshDef* root = Child(model.get(), 0);
    ASSERT_EQ(root->Meshes()->size(), 2u);
    TMeshDef* wall = Child(root, 0);
    EXPECT_EQ(wall->Id(), "wall_part");
    ASSERT_EQ(wall->Meshes()->size(), 1u);
    EXPECT_EQ(Child(wall, 0)->Id(), "WALL_PART_1");
    TMeshDef* used = Child(root, 1);
    EXPECT_EQ(used->Id(), "missing");
    ASSERT_NE(used->Material(), nullptr);
    EXPECT_EQ(used->Material()->Id(), "obj_default_material");
    EXPECT_EQ(Totals(*model).Indices, 9);
}

namespace {

// The mesh tree as "id(child,child)", children in order.
std::string TreeOf(const TMeshDef* AMesh)
{
    std::string out = AMesh->Id();
    if (!AMesh->Meshes() || AMesh->Meshes()->empty()) return out;
    out += '(';
    for (size_t i = 0; i < AMesh->Meshes()->size(); ++i) out += (i ? "," : "") + TreeOf(Child(AMesh, i));
    return out + ')';
}

} // namespace

TEST_F(OBJReader, ARepeatedGroupNameJoinsTheFirstSegmentOfThatNameDepthFirst)
{
    // Each group goes under the first segment of its name (ignoring case) in a depth-first walk
    // from the root, whichever was made first; the root's own name counts.
    const struct {
        const char* Groups;
        const char* Tree;
    } cases[] = {
        // The second "a" makes "a_1" under "a", which the walk meets before the older "a_1".
        {"a a_1 a A_1", "OBJ_1(a(a_1(A_1_1)),a_1)"},
        {"b b b B", "OBJ_1(b(b_1,b_2,B_3))"},
        {"c c_1 c_1 c c_1", "OBJ_1(c(c_1(c_1_1)),c_1(c_1_1))"},
        {"obj_1 d", "OBJ_1(obj_1_1,d)"},
    };
    for (const auto& c : cases) {
        std::string text = Quad;
        std::string_view rest = c.Groups, word;
        while (fmx::NextWord(rest, word)) text += "g " + std::string(word) + "\nf 1 2 3\n";
        auto model = Load(loader, text, "m.obj");
        EXPECT_EQ(TreeOf(Child(model.get(), 0)), c.Tree) << c.Groups;
    }
}

TEST_F(OBJReader, UsemtlWithAnEmptyNameStartsAGroupOfItsOwn)
{
    // As Blender writes a material slot without a material: "usemtl " with its trailing blank.
    auto model = Load(loader, std::string(Quad) + "f 1 2 3\nusemtl \nf 1 3 4\n", "m.obj");
    TMeshDef* root = Child(model.get(), 0);
    ASSERT_NE(root->Meshes(), nullptr);
    ASSERT_EQ(root->Meshes()->size(), 1u);
    TMeshDef* unnamed = Child(root, 0);
    EXPECT_EQ(unnamed->Id(), "");
    ASSERT_NE(unnamed->Material(), nullptr);
    EXPECT_EQ(unnamed->Material()->Id(), "obj_default_material");
    EXPECT_EQ(unnamed->IndexSource()->GetLength(), 3);
    EXPECT_EQ(root->IndexSource()->GetLength(), 3);
}

TEST_F(OBJReader, MaterialLibraryAndTexturesResolveBesideTheFile)
{
    test_support::TempDir dir("obj_mtl");
    std::filesystem::create_directories(dir.Path() / "models");
    std::filesystem::create_directories(dir.Path() / "models" / "tex");
    reader_test::WriteFile(dir.Path() / "models" / "tex" / "my wood.png", "not decoded yet");
    reader_test::WriteFile(dir.Path() / "models" / "beside.png", "x");
    reader_test::WriteFile(dir.Path() / "models" / "lib.mtl",
        "Kd 1 1 1\n"
        "newmtl Plain\nKd 0.2 0.4 0.6\n"
        "NEWMTL Wood\nkd 0,5 0,5 0,5\nd 0.5\nTf 1 0 0\nmap_Kd -s 1 1 1 -o 0 0 0 -bm 2 tex/my wood.png\n"
        "newmtl Shiny\nSh 2.5\nmap_Kd C:\\export\\beside.png\n"
        "newmtl Clear\nd 0\nNs 20\n");
    const std::string obj = std::string(Quad) + "mtllib lib\nusemtl Wood\nf 1 2 3\nusemtl Plain\nf 1 3 4\n";
    reader_test::WriteFile(dir.Path() / "models" / "m.obj", obj);
    auto model = Load(loader, obj, dir / "models/m.obj");

    TMaterialDef* plain = model->GetMaterial("Plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->Kind, TMaterialDefKind::mkColor);
    EXPECT_FLOAT_EQ(plain->Diffuse.B, 0.6f);
    EXPECT_FLOAT_EQ(plain->Clipping.A, 0.f);
    EXPECT_TRUE(plain->UseClipping);

    TMaterialDef* wood = model->GetMaterial("Wood");
    ASSERT_NE(wood, nullptr);
    EXPECT_EQ(wood->Kind, TMaterialDefKind::mkDefault);
    EXPECT_FLOAT_EQ(wood->Diffuse.R, 0.5f);
    EXPECT_FLOAT_EQ(wood->Clipping.R, 1.f);
    EXPECT_FLOAT_EQ(wood->Clipping.A, 0.5f);
    TTextureDef* tex = wood->GetTexture(TColorChannelDef::Diffuse);
    ASSERT_NE(tex, nullptr);
    ASSERT_NE(tex->AssetRef(), nullptr);
    EXPECT_NE(tex->AssetRef()->OriginalFilename().find("tex/my wood.png"), std::string::npos)
        << tex->AssetRef()->OriginalFilename();

    TMaterialDef* shiny = model->GetMaterial("Shiny");
    ASSERT_NE(shiny, nullptr);
    EXPECT_EQ(shiny->Kind, TMaterialDefKind::mkPhong) << "a diffuse map does not lower a kind set by Sh";
    EXPECT_NE(shiny->GetTexture(TColorChannelDef::Diffuse), nullptr) << "found by its bare name beside the model";

    TMaterialDef* clear = model->GetMaterial("Clear");
    EXPECT_FALSE(clear->UseClipping);
    EXPECT_FLOAT_EQ(clear->SpecPow, 20.f);

    TMeshDef* root = Child(model.get(), 0);
    EXPECT_EQ(Child(root, 0)->Material()->Reference, wood);
    EXPECT_EQ(Child(root, 1)->Material()->Reference, plain);
}

// A material name with a blank is kept whole, so that the "usemtl" naming it (the rest of its
// line) finds it.
TEST_F(OBJReader, MaterialNamesWithBlanksMatchTheirUsemtl)
{
    test_support::TempDir dir("obj_mtl_blank");
    reader_test::WriteFile(dir.Path() / "lib.mtl", "newmtl my mat\nKd 0.1 0.2 0.3\n");
    const std::string obj = std::string(Quad) + "mtllib lib.mtl\nusemtl my mat\nf 1 2 3\n";
    auto model = Load(loader, obj, dir / "m.obj");
    TMaterialDef* mat = model->GetMaterial("my mat");
    ASSERT_NE(mat, nullptr);
    EXPECT_EQ(model->GetMaterial("my"), nullptr);
    TMeshDef* used = Child(Child(model.get(), 0), 0);
    EXPECT_EQ(used->Id(), "my_mat");
    EXPECT_EQ(used->Material()->Reference, mat);
}

// Material names one character apart are different materials, whichever the library defines
// first, and so are texture names: each group takes its own material and map.
TEST_F(OBJReader, UsemtlTakesItsOwnMaterialAmongNamesOneCharacterApart)
{
    test_support::TempDir dir("obj_mtl_near");
    reader_test::WriteFile(dir.Path() / "wood.png", "not decoded during the load");
    reader_test::WriteFile(dir.Path() / "wood1.png", "not decoded during the load");
    reader_test::WriteFile(dir.Path() / "lib.mtl",
        "newmtl wood2\nKd 0 1 0\nmap_Kd wood1.png\nnewmtl wood\nKd 1 0 0\nmap_Kd wood.png\nnewmtl woo\nKd 0 0 1\n");
    const std::string obj = std::string(Quad) +
        "mtllib lib.mtl\nusemtl wood\nf 1 2 3\nusemtl woo\nf 1 3 4\n"
        "usemtl wood2\nf 1 2 4\n";
    reader_test::WriteFile(dir.Path() / "m.obj", obj);
    auto model = Load(loader, obj, dir / "m.obj");
    TMeshDef* root = Child(model.get(), 0);
    ASSERT_NE(root->Meshes(), nullptr);
    ASSERT_EQ(root->Meshes()->size(), 3u);
    const struct {
        const char* Name;
        TAlphaColorF Diffuse;
        const char* Map;
    } expected[] = {
        {"wood", {1, 0, 0, 1}, "wood.png"}, {"woo", {0, 0, 1, 1}, nullptr}, {"wood2", {0, 1, 0, 1}, "wood1.png"}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        TMeshDef* used = Child(root, i);
        ASSERT_TRUE(used && used->Material() && used->Material()->Reference) << i;
        const TMaterialDef* mat = used->Material()->Reference;
        EXPECT_EQ(mat->Id(), expected[i].Name);
        EXPECT_EQ(mat->Diffuse.R, expected[i].Diffuse.R) << expected[i].Name;
        EXPECT_EQ(mat->Diffuse.G, expected[i].Diffuse.G) << expected[i].Name;
        EXPECT_EQ(mat->Diffuse.B, expected[i].Diffuse.B) << expected[i].Name;
        const TTextureDef* map = mat->GetTexture(TColorChannelDef::Diffuse);
        if (!expected[i].Map) {
            EXPECT_EQ(map, nullptr) << expected[i].Name;
            continue;
        }
        ASSERT_TRUE(map && map->AssetRef()) << expected[i].Name;
        EXPECT_EQ(std::filesystem::path(map->AssetRef()->OriginalFilename()).filename(), expected[i].Map)
            << expected[i].Name;
    }
}

TEST_F(OBJReader, MaterialLibraryFailuresAndMissingFiles)
{
    test_support::TempDir dir("obj_mtl_bad");
    std::filesystem::create_directories(dir.Path() / "folder.png");
    const std::string obj = std::string(Quad) + "mtllib lib.mtl\nf 1 2 3\n";
    struct Case {
        std::string mtl, message;
    } cases[] = {
        {"newmtl a\nKd 1 1\n", "unexpected syntax in material library: Kd 1 1 ("},
        {"newmtl a\nKd 1 x 1\n", "'x' is not a valid floating point value"},
        {"newmtl a\nnewmtl a\n", "material \"a\" defined twice"},
        {"newmtl obj_default_material\n", "defined twice"},
        {"newmtl a\nmap_Kd none.png\n", "texture file \"none.png\" not found"},
        {"newmtl a\nmap_Kd folder.png\n", "not found"},
    };
    for (const auto& c : cases) {
        reader_test::WriteFile(dir.Path() / "lib.mtl", c.mtl);
        const std::string m = Message(obj, dir / "m.obj");
        EXPECT_NE(m.find(c.message), std::string::npos) << c.mtl << " -> " << m;
    }
    // Every map keyword, in any case, looks for its file.
    for (const char* keyword :
        {"map_ka", "MAP_KS", "map_Ke", "map_Ns", "map_D", "map_bump", "Bump", "DISP", "refl", "map_Pm", "map_pr"}) {
        reader_test::WriteFile(dir.Path() / "lib.mtl", std::string("newmtl a\n") + keyword + " none.png\n");
        const std::string m = Message(obj, dir / "m.obj");
        EXPECT_NE(m.find("texture file \"none.png\" not found"), std::string::npos) << keyword << " -> " << m;
    }
    std::filesystem::remove(dir.Path() / "lib.mtl");
    auto model = Load(loader, obj, dir / "m.obj");
    EXPECT_EQ(model->Materials().Count(), 1) << "a missing library is no error";
}

TEST_F(OBJReader, Utf16TextAndRegistration)
{
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string(Quad) + "f 1 2 3\n") {
        utf16 += c;
        utf16 += '\0';
    }
    EXPECT_EQ(Totals(*Load(loader, utf16, "m.obj")).Indices, 3);
    InitializeOBJLoaderUnit();
    EXPECT_NE(TVantrelLoader::GetLoaderByExtension(".OBJ"), nullptr);
    FinalizeOBJLoaderUnit();
    EXPECT_EQ(TVantrelLoader::GetLoaderByExtension(".obj"), nullptr);
}

TEST_F(OBJReader, CorpusFilesLoadWithTheTrianglesOfTheirFaceLines)
{
    READER_SKIP_WITHOUT_CORPUS();
    auto files = reader_test::CorpusFiles({".obj"});
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const std::string bytes = reader_test::ReadFile(path);
        // Broken on purpose: face indices 0 and past the positions; a "newmtl" without a name.
        const bool broken = path.filename() == "malformed.obj" || path.filename() == "empty_mat.obj";
        // Triangles from the file itself: a face of n corners makes n - 2.
        int64_t triangles = 0;
        std::istringstream lines(DecodeTextBytes(bytes));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string head, w;
            words >> head;
            if (head != "f") continue;
            int n = 0;
            while (words >> w) ++n;
            triangles += std::max(0, n - 2);
        }
        try {
            auto model = Load(loader, bytes, path.string());
            EXPECT_FALSE(broken) << "a broken file loaded";
            EXPECT_TRUE(triangles == 0 || Totals(*model).Meshes > 0);
            // Its library names textures as ".\name.jpg" beside the file.
            if (path.filename() == "spider.obj") {
                int textured = 0;
                for (const auto& pair : model->Materials())
                    if (TTextureDef* t = pair.Value->GetTexture(TColorChannelDef::Diffuse)) {
                        ++textured;
                        EXPECT_TRUE(std::filesystem::is_regular_file(t->AssetRef()->OriginalFilename()));
                    }
                EXPECT_GE(textured, 5);
            }
            EXPECT_EQ(Totals(*model).Indices, triangles * 3);
        } catch (const EVantrelLoaderException& e) {
            EXPECT_TRUE(broken) << e.Message();
        }
        reader_test::ExpectMutationsAreSafe(loader, bytes, path.string());
    }
}

TEST_F(OBJReader, MeshBuffersMatchTheVertexListPath)
{
    // Corners with and without texture and normal indices, indices past their lists and a
    // quad: the buffer written from the corners equals the one that the split-up vertex list
    // gives, part after part.
    const std::string text =
        std::string(Quad) + "vt 0.25 0.5\nvt 1 1\nvn 0 0 1\nf 1/1/1 2/2/1 3/9/1 4//7\nf 1 3 2\nf 2/1 4/2 3\n";
    auto whole = Load(loader, text, "m.obj");
    TModelDefPtr parts = LoadSplit(text, 1);

    const fmx::TVertexBuffer& v = *Child(whole.get(), 0)->VertexSource();
    ASSERT_EQ(v.GetLength(), 12);
    ASSERT_GE(v.GetOffset(fmx::TVertexFormat::TexCoord0), 0);
    const TMeshDef* root = Child(parts.get(), 0);
    ASSERT_EQ(root->Meshes()->size(), 4u);
    int32_t k = 0;
    for (size_t p = 0; p < 4; ++p) {
        const fmx::TVertexBuffer& part = *Child(root, p)->VertexSource();
        for (int32_t i = 0; i < part.GetLength(); ++i, ++k) {
            ASSERT_LT(k, v.GetLength());
            for (auto [a, b] : {std::pair{v.GetVertex(k), part.GetVertex(i)},
                     std::pair{v.GetNormal(k), part.GetNormal(i)}, std::pair{v.GetTangent(k), part.GetTangent(i)}}) {
                EXPECT_FLOAT_EQ(a.X, b.X) << k;
                EXPECT_FLOAT_EQ(a.Y, b.Y) << k;
                EXPECT_FLOAT_EQ(a.Z, b.Z) << k;
            }
            EXPECT_FLOAT_EQ(v.GetTexCoord(0, k).X, part.GetTexCoord(0, i).X) << k;
            EXPECT_FLOAT_EQ(v.GetTexCoord(0, k).Y, part.GetTexCoord(0, i).Y) << k;
        }
    }
    EXPECT_EQ(k, 12);
    // The fan (1, 3, 2): the first corner's coordinate, (0, 0) for the one past the list.
    EXPECT_FLOAT_EQ(v.GetTexCoord(0, 0).X, 0.25f);
    EXPECT_FLOAT_EQ(v.GetTexCoord(0, 1).Y, 0.f);
    EXPECT_FLOAT_EQ(v.GetTexCoord(0, 2).Y, 1.f);
}

TEST_F(OBJReader, LargeMeshWrittenFromItsCornersEqualsTheVertexListPath)
{
    // Over 4 MiB of vertices (the large-block path) and face lists of many blocks; triangles
    // and quads, texture indices, no normals (computed). The second file has normal indices and
    // starts with faces of one and two corners, 257 corners in all: the texture and normal
    // columns start with the first triangle and their first blocks end one corner apart from the
    // positions'.
    const int n = 120;
    for (const bool lateNormals : {false, true}) {
        std::string text;
        std::string lead;
        if (lateNormals) {
            for (int i = 0; i < 127; ++i) lead += "f 1 2\n";
            lead += "f 1\nf 1 2\n";
        }
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x)
                text += "v " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string((x * y) % 5) + "\n" +
                    "vt " + std::to_string(x) + " " + std::to_string(y) + "\n" +
                    (lateNormals ? "vn " + std::to_string(x) + " " + std::to_string(y) + " 1\n" : "");
        text += lead;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const int a = y * (n + 1) + x + 1, b = a + 1, c = a + n + 2, d = a + n + 1;
                const auto corner = [&](int i) {
                    return std::to_string(i) + "/" + std::to_string(i) + (lateNormals ? "/" + std::to_string(i) : "");
                };
                if ((x + y) % 3 == 0)
                    text += "f " + corner(a) + " " + corner(b) + " " + corner(c) + " " + corner(d) + "\n";
                else
                    text += "f " + corner(a) + " " + corner(b) + " " + corner(c) + "\nf " + corner(a) + " " +
                        corner(c) + " " + corner(d) + "\n";
            }
        auto whole = Load(loader, text, "m.obj");
        TModelDefPtr parts = LoadSplit(text, 5000);

        const TMeshDef* mesh = Child(whole.get(), 0);
        const fmx::TVertexBuffer& v = *mesh->VertexSource();
        ASSERT_GT(v.GetSize(), int64_t(fmx::LargeBlockThreshold));
        ASSERT_EQ(mesh->IndexSource()->GetLength(), v.GetLength());
        for (int32_t i = 0; i < v.GetLength(); i += 997) ASSERT_EQ(mesh->IndexSource()->GetIndex(i), uint32_t(i));
        if (lateNormals) {
            // The first triangle (1, 123, 2) of the grid's first quad, its normals as the file gives them.
            EXPECT_FLOAT_EQ(v.GetNormal(1).X, 1.f);
            EXPECT_FLOAT_EQ(v.GetNormal(1).Y, 1.f);
            EXPECT_FLOAT_EQ(v.GetNormal(2).X, 1.f);
            EXPECT_FLOAT_EQ(v.GetNormal(2).Y, 0.f);
        }
        const TMeshDef* root = Child(parts.get(), 0);
        ASSERT_GT(root->Meshes()->size(), 1u);
        int64_t offset = 0;
        for (size_t p = 0; p < root->Meshes()->size(); ++p) {
            const fmx::TVertexBuffer& part = *Child(root, p)->VertexSource();
            ASSERT_EQ(part.GetFormat().ToBits(), v.GetFormat().ToBits());
            ASSERT_LE(offset + part.GetSize(), v.GetSize());
            EXPECT_EQ(std::memcmp(v.GetBuffer() + offset, part.GetBuffer(), size_t(part.GetSize())), 0)
                << "part " << p << (lateNormals ? " (late columns)" : "");
            offset += part.GetSize();
        }
        EXPECT_EQ(offset, v.GetSize());
    }
}

TEST_F(OBJReader, LineEndsAtTheEdgeOfAReadBlockCountAsOne)
{
    // The text is read in blocks of 1 MiB: a CR LF split by a block edge ends one line, and a
    // CR alone ends one too. Each file puts its line end at the edge in turn; the refused face
    // is on line 9 in all of them.
    constexpr size_t Block = size_t(1) << 20;
    for (const std::string eol : {"\n", "\r\n", "\r"})
        for (size_t shift = 0; shift < 3; ++shift) {
            std::string head = "v 0 0 0" + eol + "v 1 0 0" + eol + "v 1 1 0" + eol + "v 0 1 0" + eol + "#";
            head += std::string(Block - head.size() - shift, 'z') + eol;
            const std::string good = head + "f 1 2 3" + eol + eol + "f 1 3 4" + eol;
            EXPECT_EQ(Totals(*Load(loader, good, "m.obj")).Indices, 6) << eol.size() << " " << shift;
            const std::string m = Message(good + "f 1 x 3" + eol);
            EXPECT_NE(m.find("invalid face index \"x\" (m.obj at line 9)"), std::string::npos) << m;
        }
}

TEST_F(OBJReader, AFaceRefusedByTheFastReadingMidwayKeepsNoneOfItsCorners)
{
    // 85 triangles fill the first 255 places of the corner columns; the next face's corners
    // cross into a new block before a spelling the fast reading leaves to the general rules.
    const std::string sources = std::string(Quad) + "vt 0.1 0.2\nvt 0.3 0.4\nvn 0 0 1\n";
    std::string before;
    for (int i = 0; i < 85; ++i) before += "f 1/1 2/2 3/1\n";
    const std::string after = "f 2/2/1 3/1/1 4/2/1\nf 1 2 3\n";
    auto spelled = Load(loader, sources + before + "f 1/1 2/2/1 3/1/1 +4/2\n" + after, "m.obj");
    auto plain = Load(loader, sources + before + "f 1/1 2/2/1 3/1/1 4/2\n" + after, "m.obj");
    const fmx::TVertexBuffer& a = *Child(spelled.get(), 0)->VertexSource();
    const fmx::TVertexBuffer& b = *Child(plain.get(), 0)->VertexSource();
    ASSERT_EQ(a.GetLength(), (85 + 2 + 1 + 1) * 3);
    ASSERT_EQ(a.GetSize(), b.GetSize());
    EXPECT_EQ(std::memcmp(a.GetBuffer(), b.GetBuffer(), size_t(a.GetSize())), 0);
    EXPECT_FLOAT_EQ(a.GetNormal(85 * 3).Z, 1.f) << "the file's normal, from the refused face on";
    EXPECT_FLOAT_EQ(a.GetTexCoord(0, 85 * 3 + 1).X, 0.1f) << "fan (0, 2, 1): the third corner second";
}

TEST_F(OBJReader, LongFacesKeepEveryCornerUpToTheMostAFaceMayHave)
{
    // Forty corners, more than the room a face starts with (twice over), in mixed spellings: the
    // corners read before each growth stay in their places.
    std::string text;
    for (int k = 0; k < 40; ++k) text += "v " + std::to_string(k) + " 0 0\n";
    text += "vt 0.5 0.5\nf";
    for (int k = 1; k <= 40; ++k) text += k % 3 == 0 ? " " + std::to_string(k) + "/1" : " " + std::to_string(k);
    auto model = Load(loader, text + "\n", "m.obj");
    const std::vector<TPoint3D> corners = Corners(Child(model.get(), 0));
    ASSERT_EQ(corners.size(), 38u * 3);
    for (size_t i = 0; i < 38; ++i) {
        // The fan (0, i + 2, i + 1): the reverse of the file's winding.
        EXPECT_EQ(corners[3 * i].X, 0.f);
        EXPECT_EQ(corners[3 * i + 1].X, float(i + 2)) << i;
        EXPECT_EQ(corners[3 * i + 2].X, float(i + 1)) << i;
    }

    const size_t most = TOBJModel::MaxFaceCorners;
    TOBJModel::MaxFaceCorners = 5;
    const std::string five = std::string(Quad) + "v 2 2 0\nv 3 3 0\nf 1 2 3 4 5\n";
    EXPECT_EQ(Totals(*Load(loader, five, "m.obj")).Indices, 9);
    const std::string six = std::string(Quad) + "v 2 2 0\nv 3 3 0\nf 1 2 3 4 5 6\n";
    EXPECT_NE(Message(six).find("face of more than 5 corners, the most a face may have"), std::string::npos)
        << Message(six);
    TOBJModel::MaxFaceCorners = most;
}

// A vertex buffer past a size is written with stores that skip the cache: its bytes are those of
// the plain stores, in both layouts (with and without texture coordinates), with the fan of a
// quad and corners that lack a normal or texture coordinates.
TEST_F(OBJReader, VerticesStoredPastTheCacheEqualThePlainStores)
{
    const std::string sources = std::string(Quad) + "vt 0.1 0.2\nvt 0.3 0.4\nvn 0 0 1\nvn 1 0 0\nvn 0.5 -0.25 2\n";
    const std::string faces[] = {
        "f 1/1/1 2/2/2 3/1/1 4/2/3\nf 1/1/2 3/2 4/1/1\nf 2/2/2 3 4/2/1\n", "f 1//1 2//2 3//1 4//3\nf 1//2 3 4//1\n"};
    const size_t plain = TOBJSegment::StreamedVertexBytes;
    for (const std::string& f : faces) {
        TOBJSegment::StreamedVertexBytes = SIZE_MAX;
        auto a = Load(loader, sources + f, "m.obj");
        TOBJSegment::StreamedVertexBytes = 0;
        TModelDefPtr b;
        try {
            b = Load(loader, sources + f, "m.obj");
        } catch (...) {
            TOBJSegment::StreamedVertexBytes = plain;
            throw;
        }
        TOBJSegment::StreamedVertexBytes = plain;
        const fmx::TVertexBuffer& va = *Child(a.get(), 0)->VertexSource();
        const fmx::TVertexBuffer& vb = *Child(b.get(), 0)->VertexSource();
        ASSERT_EQ(va.GetSize(), vb.GetSize()) << f;
        EXPECT_EQ(std::memcmp(va.GetBuffer(), vb.GetBuffer(), size_t(va.GetSize())), 0) << f;
        // The fan's second vertex is the face's third corner; the second face's first corner
        // has the other normal, its second vertex (corner 4) the first one.
        ASSERT_GE(vb.GetLength(), 9);
        EXPECT_EQ(vb.GetVertex(1).X, 1.f) << f;
        EXPECT_EQ(vb.GetVertex(1).Y, 1.f) << f;
        EXPECT_EQ(vb.GetNormal(6).X, 1.f) << f;
        EXPECT_EQ(vb.GetNormal(7).Z, 1.f) << f;
        if (vb.GetOffset(fmx::TVertexFormat::TexCoord0) >= 0) {
            EXPECT_EQ(vb.GetTexCoord(0, 1).X, 0.1f) << f;
            EXPECT_EQ(vb.GetTexCoord(0, 6).Y, 0.2f) << f;
        }
    }
}
