/*
 * Checks the conversions between text and points, vectors, colours, matrices, arrays, face lists
 * and enum sets, and the helpers for component names and mesh buffers. The parsers are lenient: a
 * part that is no number reads as 0, missing parts take a default and surplus ones are dropped,
 * while a few cases such as an oversized face raise an exception. Writers use a fixed number of
 * decimals and a point whatever the locale. Some tests change process-wide state, namely the
 * locale, a component finder and a name hook, and each puts it back before it ends.
 */
#include "lib/defs/def_utils.h"

#include "framework/core/classes.h"
#include "framework/core/fmx_object.h"
#include "framework/scene3d/mesh_data.h"
#include "framework/core/sysutils.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace vantrel;

namespace {

// Compares with the few-ulp tolerance of EXPECT_FLOAT_EQ, one check per axis, so a failure names
// the coordinate.
void ExpectPoint(const TPoint3D& p, float x, float y, float z)
{
    EXPECT_FLOAT_EQ(p.X, x);
    EXPECT_FLOAT_EQ(p.Y, y);
    EXPECT_FLOAT_EQ(p.Z, z);
}

} // namespace

TEST(DefUtilsFixed, Point3DTokenising)
{
    // If the text holds a comma, only commas separate; otherwise blanks do. Parts beyond the third
    // are ignored and missing ones are 0. "1\t2 3" thus splits into "1\t2", which is no number,
    // and "3", giving 0, 3, 0.
    struct Case {
        const char* text;
        float x, y, z;
    } cases[] = {
        {"1.5, 2 ,3", 1.5f, 2, 3}, // comma split, parts trimmed
        {"1.5 2 3", 1.5f, 2, 3},
        {"1,5 2 3", 1, 0, 0},   // the comma wins: "5 2 3" is no number
        {"  1   2  ", 1, 2, 0}, // empty parts between blanks do not count
        {"1 x 3", 1, 0, 3},     // a bad part reads as 0 and still counts
        {"1\t2 3", 0, 3, 0},    // a tab is no separator
        {"1 2 3 4 5", 1, 2, 3},
        {"", 0, 0, 0},
        {"-2.5e1 1E-7 +4", -25, 1e-7f, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ExpectPoint(StrToPoint3D(c.text), c.x, c.y, c.z);
    }
}

TEST(DefUtilsFixed, WritesTheInvariantFormatWhateverTheLocale)
{
    // A locale with a decimal comma must not leak into the text.
    const char* old = std::setlocale(LC_ALL, nullptr);
    // A copy is needed because the next setlocale call may overwrite the string that the pointer
    // refers to.
    std::string saved = old ? old : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(Point3DToStr({1, -0.5f, 0}, ' '), "1.0000000 -0.5000000 0.0000000");
    // The locale belongs to the whole process, so it is restored before later tests run.
    std::setlocale(LC_ALL, saved.c_str());

    EXPECT_EQ(FormatFixed(1.5, 7), "1.5000000");
    EXPECT_EQ(FormatFixed(-0.25, 7), "-0.2500000");
    // A value that rounds to zero loses its minus sign, and so does a negative zero; the text
    // never reads "-0.0000000".
    EXPECT_EQ(FormatFixed(-0.00000001, 7), "0.0000000");
    EXPECT_EQ(FormatFixed(-0.0, 4), "0.0000");
    EXPECT_EQ(FormatFixed(123456.0, 4), "123456.0000");
    EXPECT_EQ(PointFToStr({0.125f, 2}, ','), "0.1250000,2.0000000");
    // Float4 texts carry four decimals where points and vectors carry seven. The flag decides
    // whether the fourth number is written at all.
    EXPECT_EQ(Float4ToStr(1, 0.5f, 0.25f, 0.125f, true, ' '), "1.0000 0.5000 0.2500 0.1250");
    EXPECT_EQ(Float4ToStr(1, 0.5f, 0.25f, 0.125f, false, ' '), "1.0000 0.5000 0.2500");
}

TEST(DefUtilsFixed, VectorsQuaternionsColours)
{
    TVector3D v = StrToVector3D("1 2");
    EXPECT_EQ(v, TVector3D(1, 2, 0, 0));
    EXPECT_EQ(Vector3DToStr({1, 2, 3, 4}, ' '), "1.0000000 2.0000000 3.0000000 4.0000000");

    // The imaginary part comes first as X, Y, Z and the real part last, in reading and writing
    // alike.
    TQuaternion3D q = StrToQuaternion3D("0.1 0.2 0.3 0.9");
    EXPECT_FLOAT_EQ(q.ImagPart.X, 0.1f);
    EXPECT_FLOAT_EQ(q.ImagPart.Z, 0.3f);
    EXPECT_FLOAT_EQ(q.RealPart, 0.9f);
    EXPECT_EQ(Quaternion3DToStr(q, ' '), "0.1000000 0.2000000 0.3000000 0.9000000");

    TFloat4 f = StrToFloat4("0.5 0.25");
    EXPECT_EQ(f, (TFloat4{0.5f, 0.25f, 0, 0})); // no alpha default

    // Read as B G R: first and third exchanged, alpha 1 unless given.
    TAlphaColorF c = StrToColor("0.2 0.4 0.6");
    EXPECT_FLOAT_EQ(c.R, 0.6f);
    EXPECT_FLOAT_EQ(c.G, 0.4f);
    EXPECT_FLOAT_EQ(c.B, 0.2f);
    EXPECT_FLOAT_EQ(c.A, 1);
    // A fourth number replaces the default alpha of 1.
    EXPECT_FLOAT_EQ(StrToColor("1 0.5 0 0.25").A, 0.25f);

    EXPECT_EQ(StrToPoint("3 -4 5"), TPoint(3, -4));
    // "1.5" reads as 0 but keeps its place, so 7 still lands in Y.
    EXPECT_EQ(StrToPoint("1.5 7"), TPoint(0, 7)); // not a decimal integer
    EXPECT_EQ(StrToPointF("1.5"), TPointF(1.5f, 0));
}

TEST(DefUtilsFixed, MatrixText)
{
    // A text without numbers gives the identity, not a matrix of zeros.
    EXPECT_EQ(StrToMatrix3D(""), TMatrix3D::Identity());
    EXPECT_EQ(StrToMatrix3D("  "), TMatrix3D::Identity());

    TMatrix3D m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    std::string text = Matrix3DToStr(m, nullptr, ' ');
    EXPECT_EQ(text.substr(0, 20), "1.0000000 2.0000000 ");
    // Exact equality holds because whole numbers this small lose nothing in seven decimals.
    EXPECT_EQ(StrToMatrix3D(text), m);
    EXPECT_EQ(StrToMatrix3D(text + " 99"), m); // values beyond 16 ignored

    // Fewer than 16 values: the rest stays at the identity's elements.
    TMatrix3D partial = StrToMatrix3D("2 3 4 5 6");
    // The five values fill the first row and the start of the second. The 1s that follow are the
    // diagonal elements left from the identity.
    EXPECT_EQ(partial, TMatrix3D(2, 3, 4, 5, 6, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));

    std::string builder = "M=";
    // With a builder given, the matrix is appended to it and the whole builder text is returned,
    // the earlier "M=" included.
    std::string whole = Matrix3DToStr(TMatrix3D::Identity(), &builder, ',');
    EXPECT_EQ(whole, builder);
    EXPECT_EQ(whole.substr(0, 22), "M=1.0000000,0.0000000,");
}

TEST(DefUtilsArrays, GroupsAndRemainders)
{
    // Runs of blanks make no empty parts, but "x" counts as a 0, so the numbers after it keep
    // their positions.
    EXPECT_EQ(StrToIntArray(" 1  -2 x 3 "), (TIntegerArray{1, -2, 0, 3}));
    EXPECT_EQ(StrToIntArray(""), TIntegerArray{});
    EXPECT_EQ(IntArrayToStr({1, -2, 3}, ','), "1,-2,3");
    EXPECT_EQ(IntArrayToStr({}, ','), "");
    EXPECT_EQ(FloatArrayToStr({0.5f, 1}, ' '), "0.5000000 1.0000000");
    EXPECT_EQ(FloatArrayToStr({}, ' '), "");

    // The array tokeniser splits at blanks only, commas included in a part.
    EXPECT_EQ(StrToFloatArray("1,5 2"), (TSingleArray{0, 2}));

    // Four numbers make a vector and an incomplete group is dropped: 8 give two, 12 give three,
    // and 10 give two with two numbers left over.
    EXPECT_EQ(StrToVector3DArray("1 2 3 4 5 6 7 8").size(), 2u);
    EXPECT_EQ(StrToVector3DArray("1 2 3 4 5 6 7 8 9 10 11 12").size(), 3u);
    EXPECT_EQ(StrToVector3DArray("1 2 3 4 5 6 7 8 9 10").size(), 2u);
    EXPECT_EQ(StrToPointFArray("1 2 3 4 5").size(), 2u);
    EXPECT_EQ(StrToPoint3DArray("1 2 3 4 5 6 7"), (TPoint3DArray{{1, 2, 3}, {4, 5, 6}}));
    // The given separator stands between points only; within a point the coordinates are always
    // split by a blank.
    EXPECT_EQ(
        Point3DArrayToStr({{1, 2, 3}, {4, 5, 6}}, ','), "1.0000000 2.0000000 3.0000000,4.0000000 5.0000000 6.0000000");

    std::string sixteen;
    // Writes 0 to 32, which is two matrices of 16 and one number too many. The second matrix
    // therefore runs from 16 to 31, and 32 is dropped.
    for (int i = 0; i < 33; ++i) sixteen += std::to_string(i) + " ";
    TMatrix3DArray ms = StrToMatrix3DArray(sixteen);
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_FLOAT_EQ(ms[1].m11, 16);
    EXPECT_FLOAT_EQ(ms[1].m44, 31);

    // The seven numbers are taken in threes: 1 0 0 and 0 1 0, each with alpha 1. The 0.5 left over
    // is dropped and does not become an alpha.
    TAlphaColorFArray colors = StrToAlphaColorFArray("1 0 0 0 1 0 0.5");
    ASSERT_EQ(colors.size(), 2u);
    EXPECT_EQ(colors[1], TAlphaColorF(0, 1, 0, 1));
    // With four elements per colour the fourth is the alpha. Red and blue stay in place here,
    // unlike in StrToColor.
    EXPECT_EQ(FloatsToAlphaColorFArray({1, 2, 3, 0.5f}, 4)[0], TAlphaColorF(1, 2, 3, 0.5f));
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>([&] {
        FloatsToAlphaColorFArray({1, 2}, 2);
    }),
        "invalid color elements size (only 3 or 4 allowed");
}

TEST(DefUtilsArrays, FaceIndexLists)
{
    // With false, -1 ends a face and the number of indices sets its kind: three a triangle, four a
    // quad, anything else a polygon. The last face needs no closing -1.
    TFaceIndexArray faces = StrToFaceIndexArray("0 1 2 -1 3 4 5 6 -1 7 8", false);
    ASSERT_EQ(faces.size(), 3u);
    EXPECT_EQ(faces[0].Kind, TFaceIndexKind::Triangle);
    EXPECT_EQ(faces[0].Count, 3);
    EXPECT_EQ(faces[1].Kind, TFaceIndexKind::Quad);
    EXPECT_EQ(faces[1].Indices[3], 6);
    EXPECT_EQ(faces[2].Kind, TFaceIndexKind::Polygon);
    EXPECT_EQ(faces[2].Count, 2);
    EXPECT_EQ(faces[2].Indices[1], 8);
    // Slots beyond Count hold 0, so Count and not the contents tells how many indices are valid.
    EXPECT_EQ(faces[2].Indices[2], 0);

    // Adjacent separators give an empty polygon; a closing -1 adds no face of its own.
    TFaceIndexArray empty = StrToFaceIndexArray("0 1 2 -1 -1", false);
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty[1].Count, 0);
    EXPECT_EQ(empty[1].Kind, TFaceIndexKind::Polygon);

    // With true the list has no separators and each three indices form a triangle, so 8 indices
    // give two.
    TFaceIndexArray tris = StrToFaceIndexArray("0 1 2 3 4 5 6 7", true);
    ASSERT_EQ(tris.size(), 2u); // a trailing partial triple is dropped
    EXPECT_EQ(tris[1].Indices[2], 5);
    EXPECT_EQ(tris[1].Indices[3], 0);

    std::string twelve = "0 1 2 3 4 5 6 7 8 9 10 11";
    // Twelve indices are the most one face can hold. The throwing text puts a short face first, so
    // the limit is seen to apply to a later face too.
    EXPECT_EQ(StrToFaceIndexArray(twelve, false)[0].Count, 12);
    EXPECT_THROW(StrToFaceIndexArray("5 -1 " + twelve + " 12 -1", false), fmx::Exception);
}

TEST(DefUtilsArrays, BytesAndLastValues)
{
    const Byte data[] = {10, 255};
    // Every number is followed by a blank, the last one too, and StrToBytes accepts that text as
    // it is.
    EXPECT_EQ(BytesToStr(data, 2), "10 255 ");
    EXPECT_EQ(BytesToStr(nullptr, 2), "");
    EXPECT_EQ(BytesToStr(data, 0), "");
    // The array starts longer than the result, which shows that reading replaces and shrinks it
    // instead of filling it in place.
    TByteArray bytes{9, 9, 9};
    StrToBytes("10 255 ", bytes);
    EXPECT_EQ(bytes, (TByteArray{10, 255}));
    // 256 is 100 in hex, so its low byte is 0; -1 has all bits set, which leaves 255.
    StrToBytes("256 -1", bytes);
    EXPECT_EQ(bytes, (TByteArray{0, 255})); // low 8 bits

    EXPECT_FLOAT_EQ(LastFloatValue({1, 2, 4}), 4);
    // Each element is divided by the last: 1/4, 2/4, 4/4. An empty array has no last element and a
    // last element of 0 cannot divide, so both throw.
    EXPECT_EQ(NormalizeFloatArrayByLast({1, 2, 4}), (TSingleArray{0.25f, 0.5f, 1}));
    EXPECT_THROW(LastFloatValue({}), fmx::ERangeError);
    EXPECT_THROW(NormalizeFloatArrayByLast({}), fmx::ERangeError);
    EXPECT_THROW(NormalizeFloatArrayByLast({1, 0}), fmx::Exception);
}

TEST(DefUtilsSets, NamesBothWays)
{
    // The order of the names does not follow the order in which the set was filled.
    EXPECT_EQ(TextureFlippingsToStr({TTextureFlipping::Horizontal, TTextureFlipping::Vertical}), "Vertical,Horizontal");
    EXPECT_EQ(TextureFlippingsToStr({}), "");
    // Parts are not trimmed: " Horizontal" names no value.
    EXPECT_EQ(StrToTextureFlippings("Vertical, Horizontal"), TTextureFlippings{TTextureFlipping::Vertical});
    // Letter case does not matter, and empty or unknown parts are skipped without an error.
    EXPECT_EQ(StrToTextureFlippings("horizontal,,x"), TTextureFlippings{TTextureFlipping::Horizontal});

    TVertexFormats def{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0, TVertexFormat::TexCoord0,
        TVertexFormat::BiNormal, TVertexFormat::Tangent};
    EXPECT_EQ(VertexFormatsToStr(def), "Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent");
    EXPECT_EQ(StrToVertexFormats("Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent"), def);
    // " Vertex" keeps its leading blank, so it matches nothing and is missing from the result.
    EXPECT_EQ(
        StrToVertexFormats("tangent,Color3, Vertex"), (TVertexFormats{TVertexFormat::Tangent, TVertexFormat::Color3}));
}

namespace {
fmx::TComponent* FindGlobalForm(std::string_view name)
{
    // Static, so the pointer handed out stays valid after the call.
    static fmx::TComponent form;
    return name == "MainForm" ? &form : nullptr;
}
bool NoNameIsUnique(std::string_view) { return false; }
} // namespace

TEST(DefUtilsNames, GlobalComponentsAndTheUniqueNameHook)
{
    // The finder is registered for the whole process. It must be removed again below, or
    // "MainForm" would stay taken for later tests.
    fmx::RegisterFindGlobalComponentProc(&FindGlobalForm);
    EXPECT_FALSE(IsComponentNameFree(nullptr, "MainForm"));
    EXPECT_EQ(MakeUniqueComponentName(nullptr, "MainForm"), "MainForm_1");
    fmx::UnregisterFindGlobalComponentProc(&FindGlobalForm);
    EXPECT_TRUE(IsComponentNameFree(nullptr, "MainForm"));

    fmx::IsUniqueGlobalComponentNameProc = &NoNameIsUnique; // the hook alone decides
    EXPECT_FALSE(IsComponentNameFree(nullptr, "Anything"));
    // Left in place, the hook would refuse every name in the tests that follow.
    fmx::IsUniqueGlobalComponentNameProc = nullptr;
}

TEST(DefUtilsMeshData, ApplyBuffersCopiesAndKeepsWhatIsNotGiven)
{
    fmx::TMeshData data;
    fmx::TIndexBuffer indices(3);
    // Filled as 2, 1, 0, so that the first index differs from a zeroed buffer.
    for (int i = 0; i < 3; ++i) indices.SetIndex(i, 2 - i);
    // A null vertex buffer means that the vertices are left alone.
    DirtyHackApplyMeshDataBuffers(&data, nullptr, &indices);
    EXPECT_EQ(data.GetIndexBuffer().GetIndex(0), 2u);

    fmx::TVertexBuffer vertices(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, 3);
    vertices.SetVertex(1, {1, 2, 3});
    fmx::TIndexBuffer empty(0);
    DirtyHackApplyMeshDataBuffers(&data, &vertices, &empty); // empty indices: the old ones stay
    EXPECT_EQ(data.GetVertexBuffer().GetVertex(1), fmx::TPoint3D(1, 2, 3));
    EXPECT_EQ(data.GetVertexBuffer().GetFormat(), vertices.GetFormat());
    EXPECT_EQ(data.GetIndexBuffer().GetLength(), 3);
    // Clearing the source afterwards shows whether the mesh data still depends on it.
    vertices.SetVertex(1, {});
    EXPECT_EQ(data.GetVertexBuffer().GetVertex(1), fmx::TPoint3D(1, 2, 3)); // a copy
    // A null target must be accepted; the check is simply that the call returns.
    DirtyHackApplyMeshDataBuffers(nullptr, &vertices, &indices);
}

TEST(DefUtilsNames, SanitizeAndUnique)
{
    // A leading digit gets a "_" in front, and the blank and the dot each become one.
    EXPECT_EQ(SanitizeIdentifier("3D Mesh.001"), "_3D_Mesh_001");
    EXPECT_EQ(SanitizeIdentifier("1abc"), "_1abc");
    EXPECT_EQ(SanitizeIdentifier("a-b c"), "a_b_c");
    EXPECT_EQ(SanitizeIdentifier(""), "");
    EXPECT_EQ(SanitizeIdentifier("K\xC3\xA4se"), "K_se");      // one character, one "_"
    EXPECT_EQ(SanitizeIdentifier("\xF0\x9F\x98\x80x"), "__x"); // a surrogate pair in UTF-16

    fmx::TComponent owner;
    // The owner frees its components, so nothing here is deleted by hand.
    auto* cube = new fmx::TComponent(&owner);
    cube->SetName("Cube");
    auto* cube1 = new fmx::TComponent(&owner);
    cube1->SetName("Cube_1");
    // The suffix goes onto the last name tried: "Cube" is taken, then "Cube_1", so the next is
    // "Cube_1_1" and not "Cube_2".
    EXPECT_EQ(MakeUniqueComponentName(&owner, "Cube"), "Cube_1_1");
    EXPECT_EQ(MakeUniqueComponentName(&owner, "Sphere"), "Sphere");
    EXPECT_EQ(MakeUniqueComponentName(nullptr, "Cube"), "Cube");
    // The owner chain is asked too.
    auto* child = new fmx::TComponent(&owner);
    // The child owns nothing itself; the clash comes from a component of its owner.
    EXPECT_FALSE(IsComponentNameFree(child, "Cube"));

    // Without an owner the parent is asked.
    fmx::TFmxObject parent;
    auto* taken = new fmx::TComponent(&parent);
    taken->SetName("Taken");
    fmx::TFmxObject loose;
    loose.SetParent(&parent);
    EXPECT_FALSE(IsComponentNameFree(&loose, "Taken"));
    EXPECT_TRUE(IsComponentNameFree(&loose, "Other"));
    // Detached by hand so that no parent link remains when the two stack objects go out of scope.
    loose.SetParent(nullptr);

    // Sizes are in UTF-16 bytes, not UTF-8: three letters take 6, the umlaut is one unit of 2, and
    // the last character needs a surrogate pair of 4.
    EXPECT_EQ(StringByteSize("abc"), 6);
    EXPECT_EQ(StringByteSize("\xC3\xA4"), 2);
    EXPECT_EQ(StringByteSize("\xF0\x9F\x98\x80"), 4);
}
