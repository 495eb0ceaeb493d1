// The COLLADA reader on small documents made for each behaviour: geometry inputs and
// primitives, the node tree, materials and images, lights and cameras, a two-bone skin with
// its animation, referenced documents, zipped documents and the loader's failure paths.

#include "lib/formats/dae/dae_loader.h"

#include "framework/core/log.h"
#include "framework/core/streams.h"
#include "lib/defs/interpolators.h"
#include "lib/defs/texture_def.h"
#include "lib/formats/dae/dae_model.h"
#include "lib/formats/reader_front_end.h"
#include "lib/utils/zip_file.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/test_support.h"

#include <cmath>
#include <unistd.h>

using namespace vantrel;
using test_support::MessageOf;

namespace {

// The body is pasted in as it stands, without escaping, so callers must pass well-formed child
// elements of the root. An entity such as an ampersand has to be written out by the caller.
std::string ReaderDoc(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA "
           "xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
           "version=\"1.4.1\">" +
        body + "</COLLADA>";
}

// The loader is built on the first call and then kept for the whole run, so the loads made through
// ReaderRead share one instance. A load that left state behind in it would show up in a later
// test.
TVantrelLoaderDAE& ReaderLoader()
{
    static TVantrelLoaderDAE loader;
    return loader;
}

// Ownership passes from the base pointer to the derived one through release. The result is empty
// if the loaded model is of another type, and the tests dereference it without asking. APath need
// not exist on disk, because the document comes from ABytes. It matters where a document names
// images, as those are looked up beside it.
std::unique_ptr<TDAEModel> ReaderRead(const std::string& ABytes, const std::string& APath = "mem.dae")
{
    auto model = reader_test::Load(ReaderLoader(), ABytes, APath);
    return std::unique_ptr<TDAEModel>(dynamic_cast<TDAEModel*>(model.release()));
}

// Gives the text of the loader exception that the read raises. The model of a read that succeeds
// is dropped at once, so this suits only documents that are expected to fail.
std::string ReadError(const std::string& ABytes, const std::string& APath = "mem.dae")
{
    return MessageOf<EVantrelLoaderException>([&] { ReaderRead(ABytes, APath); });
}

// A geometry "G" whose mesh holds the given sources, vertices and primitive elements.
std::string Geometry(const std::string& AMesh)
{
    // The id G is relied on elsewhere: OnlyMesh looks it up, the scene nodes refer to it as #G,
    // and expected ids and messages such as G_0 or default-G are derived from it. Change it in all
    // those places or in none.
    return "<library_geometries><geometry id=\"G\" name=\"G\"><mesh>" + AMesh +
        "</mesh></geometry></library_geometries>";
}

// Four positions of a unit square and two texture coordinates per corner (S, T).
const std::string kSquareSources =
    R"(<source id="pos"><float_array id="pa" count="12">0 0 0 1 0 0 1 1 0 0 1 0</float_array>
         <technique_common><accessor source="#pa" count="4" stride="3"><param name="X" type="float"/>
         <param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
       <source id="nrm"><float_array id="na" count="3">0 0 1</float_array>
         <technique_common><accessor source="#na" count="1" stride="3"/></technique_common></source>
       <source id="uv"><float_array id="ua" count="8">0 0 1 0 1 1 0 0.25</float_array>
         <technique_common><accessor source="#ua" count="4" stride="2"><param name="S" type="float"/>
         <param name="T" type="float"/></accessor></technique_common></source>
       <vertices id="verts"><input semantic="POSITION" source="#pos"/></vertices>)";

// Null when no child has the id G or when that child is not a mesh. A geometry that is placed a
// second time gets its copy under another id (G_1), so this keeps giving the first one.
TMeshDef* OnlyMesh(TDAEModel& AModel) { return dynamic_cast<TMeshDef*>(AModel.FindChildById("G", true)); }

// Counts what the mesh's own index source holds, three indices to a triangle, and 0 without a
// source. Where the elements became sub-meshes with buffers of their own, each sub-mesh has to be
// asked instead.
int64_t Triangles(const TMeshDef& AMesh) { return AMesh.IndexSource() ? AMesh.IndexSource()->GetLength() / 3 : 0; }

// The tolerance is absolute. It has to absorb float rounding, since the cosine of a float quarter
// turn comes out near 0 but not at it. EXPECT rather than ASSERT lets one run report every entry
// that differs.
void ExpectMatrixNear(const TMatrix3D& A, const TMatrix3D& B, float ATolerance = 1e-5f)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(A(r, c), B(r, c), ATolerance) << "row " << r << " col " << c;
}

} // namespace

// ---------------------------------------------------------------------------------- geometry

TEST(DAEGeometry, InputsAtTheirOffsetsGivePositionsNormalsAndFlippedTextureCoordinates)
{
    // Inputs listed VERTEX, TEXCOORD, NORMAL with offsets 0, 2, 1: stride 3.
    const auto model = ReaderRead(ReaderDoc(Geometry(kSquareSources + R"(<triangles count="2">
        <input semantic="VERTEX" source="#verts" offset="0"/><input semantic="TEXCOORD" source="#uv" offset="2" set="0"/>
        <input semantic="NORMAL" source="#nrm" offset="1"/>
        <p>0 0 0  1 0 1  2 0 2   0 0 0  2 0 2  3 0 3</p></triangles>)")));
    // The stride is the largest offset plus one, 2 + 1 = 3, whatever order the inputs are listed
    // in. The group "1 0 1" therefore reads as position 1, normal 0, texture coordinate 1.
    TMeshDef* mesh = OnlyMesh(*model);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(Triangles(*mesh), 2);
    // Six corners give four vertices: the groups "0 0 0" and "2 0 2" occur in both triangles, and
    // corners with equal indices share a vertex.
    EXPECT_EQ(mesh->VertexSource()->GetLength(), 4);
    // The corner is searched for by its position, so the check does not depend on the order in
    // which the reader lays out its vertices.
    const auto positions = mesh->GetVertexPositions();
    const fmx::TVertexBuffer& vb = *mesh->VertexSource();
    bool sawQuarter = false;
    for (int i = 0; i < vb.GetLength(); ++i) {
        // The normal source holds a single entry, 0 0 1, and the corners all point to it with
        // index 0. A reader that mixed up offsets 1 and 2 would use texture indices up to 3 here.
        EXPECT_FLOAT_EQ(vb.GetNormal(i).Z, 1.f);
        const TPointF uv = vb.GetTexCoord(0, i);
        // Corner 3 (position 0 1 0) has T 0.25: S/T accessors count v from the top, 1 - 0.25.
        if (positions[size_t(i)].Y == 1 && positions[size_t(i)].X == 0) {
            EXPECT_FLOAT_EQ(uv.Y, 0.75f);
            sawQuarter = true;
        }
    }
    // Without this the texture check could pass by never running, if no vertex matched the
    // corner's position.
    EXPECT_TRUE(sawQuarter);
}

TEST(DAEGeometry, PrimitiveKindsFanTheirPolygons)
{
    // A polygon of n corners is cut into n - 2 triangles, so vertex counts 4 and 3 give 2 + 1 = 3,
    // and a polygon of two corners gives 0. In the stride case the largest offset is 2, so nine
    // indices make three corners. The 9s lie beyond the four texture entries, yet the triangle is
    // still expected.
    struct TCase {
        const char* Name;
        std::string Primitive;
        int64_t Triangles;
    } cases[] = {
        {"polylist 4 3", R"(<polylist count="2"><input semantic="VERTEX" source="#verts" offset="0"/>
            <input semantic="TEXCOORD" source="#uv" offset="1"/><vcount>4 3</vcount>
            <p>0 0 1 1 2 2 3 3  0 0 1 1 2 2</p></polylist>)",
            3},
        {"polygons of 4 and 3", R"(<polygons count="2"><input semantic="VERTEX" source="#verts" offset="0"/>
            <p>0 1 2 3</p><p>0 2 3</p></polygons>)",
            3},
        {"stride from the largest offset", R"(<triangles count="1"><input semantic="VERTEX" source="#verts" offset="0"/>
            <input semantic="TEXTANGENT" source="#uv" offset="2"/><p>0 9 9 1 9 9 2 9 9</p></triangles>)",
            1},
        {"a polygon of two corners adds no face",
            R"(<polylist count="2"><input semantic="VERTEX" source="#verts" offset="0"/>
            <vcount>2 3</vcount><p>0 1  0 1 2</p></polylist>)",
            1},
        // The lists are sized by the counts; counts that say less than the lists hold read what
        // they count.
        {"a count below the vertex counts", R"(<polylist count="1"><input semantic="VERTEX" source="#verts" offset="0"/>
            <vcount>4 3</vcount><p>0 1 2 3  0 1 2</p></polylist>)",
            2},
        {"vertex counts below the index list",
            R"(<polylist count="2"><input semantic="VERTEX" source="#verts" offset="0"/>
            <vcount>3 3 9</vcount><p>0 1 2  0 2 3  0 1 2 3</p></polylist>)",
            2},
    };
    // In the last case count is 2, so the vertex counts 3 and 3 use six of the ten indices. The
    // third count, 9, is left alone; reading it would ask for more indices than the four that
    // remain.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto model = ReaderRead(ReaderDoc(Geometry(kSquareSources + c.Primitive)));
        // With a single primitive element the triangles land in the mesh itself and not in a
        // sub-mesh, so the mesh's own index source is the one to count.
        EXPECT_EQ(Triangles(*OnlyMesh(*model)), c.Triangles);
    }
}

// A polygons element of many <p> (their triangles more than the cache takes at a time) gives
// the mesh that one polylist of the same polygons gives: the same vertices, bit for bit, in the
// same order, and the same triangles.
TEST(DAEGeometry, ManyPolygonsElementsReadAsOnePolylist)
{
    std::string ps, vcount, all;
    uint32_t seed = 3;
    // A linear congruential generator with a fixed seed, so each run builds the same polygons. The
    // unsigned arithmetic wraps by definition. The upper 16 bits are taken because the low bits of
    // such a generator repeat after short periods.
    const auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 16; };
    for (int k = 0; k < 70; ++k) {
        // Gives 3 to 5 corners, so a polygon makes 1 to 3 triangles and the 70 of them make
        // between 70 and 210.
        const unsigned corners = 3 + next() % 3;
        std::string p;
        // Writes a position index and a texture index, both 0 to 3, for the two offsets. C++ does
        // not fix which next() runs first, but that cannot matter, as both documents are built
        // from the same string. An index may repeat within a polygon, so triangles without area
        // can occur as well.
        for (unsigned c = 0; c < corners; ++c) p += std::to_string(next() % 4) + " " + std::to_string(next() % 4) + " ";
        ps += "<p>" + p + "</p>";
        vcount += std::to_string(corners) + " ";
        // The blank that ends p keeps the last index of one polygon apart from the first of the
        // next. Without it "3" and "1" would read as 31.
        all += p;
    }
    // Both documents use the same inputs, so the way the polygons are grouped is the only thing
    // that differs between them.
    const std::string inputs = R"(<input semantic="VERTEX" source="#verts" offset="0"/>
        <input semantic="TEXCOORD" source="#uv" offset="1" set="0"/>)";
    const auto polygons =
        ReaderRead(ReaderDoc(Geometry(kSquareSources + "<polygons count=\"70\">" + inputs + ps + "</polygons>")));
    const auto polylist = ReaderRead(ReaderDoc(Geometry(kSquareSources + "<polylist count=\"70\">" + inputs +
        "<vcount>" + vcount + "</vcount><p>" + all + "</p></polylist>")));
    const TMeshDef* a = OnlyMesh(*polygons);
    const TMeshDef* b = OnlyMesh(*polylist);
    ASSERT_TRUE(a && b);
    // Guards the premise of the test: with too few triangles they would fit the cache in one go,
    // and the case of interest would no longer be reached. Keep it in view when changing the seed
    // or the polygon count.
    ASSERT_GT(Triangles(*a), 100);
    // Equal counts come first, because the loop below runs over the length of a and reads b with
    // the same index.
    ASSERT_EQ(Triangles(*a), Triangles(*b));
    for (int i = 0; i < a->IndexSource()->GetLength(); ++i)
        ASSERT_EQ(a->IndexSource()->GetIndex(i), b->IndexSource()->GetIndex(i)) << i;
    const fmx::TVertexBuffer &va = *a->VertexSource(), &vb = *b->VertexSource();
    ASSERT_EQ(va.GetLength(), vb.GetLength());
    const auto pa = a->GetVertexPositions(), pb = b->GetVertexPositions();
    ASSERT_EQ(pa.size(), pb.size());
    for (size_t i = 0; i < pa.size(); ++i) {
        // Comparing bytes is stricter than comparing floats: 0 and -0 count as different, while
        // two NaNs with the same bits count as equal.
        EXPECT_EQ(std::memcmp(&pa[i], &pb[i], sizeof pa[i]), 0) << i;
        const TPointF ua = va.GetTexCoord(0, int(i)), ub = vb.GetTexCoord(0, int(i));
        EXPECT_EQ(std::memcmp(&ua, &ub, sizeof ua), 0) << i;
    }
}

TEST(DAEGeometry, SeveralElementsBecomeSubMeshesAndPolylistsShareTheMeshBuffer)
{
    // A polygons and a triangles element: both are read, in document order, as sub-meshes.
    auto model = ReaderRead(ReaderDoc(Geometry(kSquareSources + R"(
        <polygons count="1" material="A"><input semantic="VERTEX" source="#verts" offset="0"/><p>0 1 2 3</p></polygons>
        <triangles count="1" material="B"><input semantic="VERTEX" source="#verts" offset="0"/><p>0 2 3</p></triangles>)")));
    // A polygons and a triangles element do not merge into one buffer. Each becomes a mesh with
    // its own vertices, hung below the geometry's mesh.
    TMeshDef* mesh = OnlyMesh(*model);
    ASSERT_NE(mesh->Meshes(), nullptr);
    ASSERT_EQ(mesh->Meshes()->size(), 2u);
    const auto* box0 = dynamic_cast<TDAEMesh*>((*mesh->Meshes())[0].get());
    const auto* box1 = dynamic_cast<TDAEMesh*>((*mesh->Meshes())[1].get());
    ASSERT_TRUE(box0 && box1);
    // The ids are made from the geometry's id and the position of the element in the document,
    // counted from 0. The same text serves as id and as name, of which one is checked on each
    // mesh.
    EXPECT_EQ(box0->Id(), "G_0");
    EXPECT_EQ(box1->FName, "G_1");
    // Before a scene binds materials, a sub-mesh carries the symbol from its element's material
    // attribute as the material id.
    EXPECT_EQ(box0->Material()->Id(), "A");
    EXPECT_EQ(box1->Material()->Id(), "B");
    EXPECT_EQ(Triangles(*box0), 2);
    EXPECT_EQ(Triangles(*box1), 1);
    // The vertices went to the sub-meshes. The outer mesh may have no vertex source or an empty
    // one; both are accepted.
    EXPECT_EQ(mesh->VertexSource() ? mesh->VertexSource()->GetLength() : 0, 0);

    // Two polylists: vertex groups whose indices address the mesh's shared buffer.
    model = ReaderRead(ReaderDoc(Geometry(kSquareSources + R"(
        <polylist count="1"><input semantic="VERTEX" source="#verts" offset="0"/><vcount>3</vcount><p>0 1 2</p></polylist>
        <polylist count="1"><input semantic="VERTEX" source="#verts" offset="0"/><vcount>3</vcount><p>0 2 3</p></polylist>)")));
    // The pointer fetched earlier came from the model that has just been replaced, so it must be
    // looked up again. The same goes for box0 and box1, which are not to be used from here on.
    mesh = OnlyMesh(*model);
    ASSERT_EQ(mesh->Meshes()->size(), 2u);
    auto* group1 = dynamic_cast<TDAEVertexGroup*>((*mesh->Meshes())[1].get());
    ASSERT_NE(group1, nullptr);
    // Three corners from each polylist, 3 + 3. Positions 0 and 2 are used by both, but vertices
    // are not shared across polylists; otherwise there would be four.
    EXPECT_EQ(mesh->VertexSource()->GetLength(), 6);
    // Unlike the separate meshes above, the outer mesh's index source covers the triangles of both
    // groups here.
    EXPECT_EQ(Triangles(*mesh), 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_GE(group1->IndexSource()->GetIndex(i), 3u) << "group 1 starts after polylist 0's vertices";
    // Position 0 is used by both polylists: the mesh's map lists both vertices made from it.
    EXPECT_EQ(mesh->VertexIndexMap()->Items(0).size(), 2u);
}

TEST(DAEGeometry, BadIndicesAndInputsRaiseNamingTheElement)
{
    // Message is a part of the expected text. Where it names the element and the geometry, it pins
    // what a user needs to find the spot in a large file.
    struct TCase {
        const char* Name;
        std::string Primitive;
        const char* Message;
    } cases[] = {
        {"short p",
            R"(<triangles count="2"><input semantic="VERTEX" source="#verts" offset="0"/><p>0 1 2</p></triangles>)",
            "2 triangles need 6 indices, 3 given"},
        {"position out of range",
            R"(<triangles count="1"><input semantic="VERTEX" source="#verts" offset="0"/><p>0 1 7</p></triangles>)",
            "invalid index for vertex position coordinate"},
        {"negative index",
            R"(<triangles count="1"><input semantic="VERTEX" source="#verts" offset="0"/><p>0 -1 2</p></triangles>)",
            "negative index -1 in <triangles> of geometry \"G\""},
        {"vcount past p",
            R"(<polylist count="1"><input semantic="VERTEX" source="#verts" offset="0"/><vcount>9</vcount><p>0 1 2</p></polylist>)",
            "index list of <polylist> of geometry \"G\" is too short"},
        {"count that is no number",
            R"(<triangles count="x"><input semantic="VERTEX" source="#verts" offset="0"/><p>0 1 2</p></triangles>)",
            "invalid count \"x\" in <triangles>"},
        {"negative offset",
            R"(<triangles count="1"><input semantic="VERTEX" source="#verts" offset="-1"/><p>0 1 2</p></triangles>)",
            "offset -1 out of range in <input>"},
        {"unknown semantic", R"(<triangles count="1"><input semantic="VERTEX" source="#verts" offset="0"/>
            <input semantic="TEXBINORMAL" source="#uv" offset="0"/><p>0 1 2</p></triangles>)",
            "unsupported input semantic type <TEXBINORMAL>"},
        // A vertex count list is quoted with its line breaks and tabs as blanks, an index list as written.
        {"vcount that is no integer list",
            "<polylist count=\"1\"><input semantic=\"VERTEX\" source=\"#verts\" offset=\"0\"/>"
            "<vcount>3\n\t3.0</vcount><p>0 1 2</p></polylist>",
            "unexpected value in integer array string - \"3.0\" in \"3  3.0\" found"},
        {"p that is no integer list",
            "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#verts\" "
            "offset=\"0\"/><p>0\t1,5\n2</p></triangles>",
            "unexpected value in integer array string - \"1,5\" in \"0\t1,5\n2\" found"},
    };
    // Some of the numbers: two triangles need 2 * 3 = 6 indices and have 3; index 7 exceeds the
    // last of four positions, 3; a vertex count of 9 meets a list of 3. In "3\n\t3.0" the line
    // break and the tab each turn into one blank, which is why two blanks stand in the expected
    // text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Loading must stop with an exception in each of these cases. If a read went through, the
        // message would not hold the expected text and the check below would fail.
        const std::string message = ReadError(ReaderDoc(Geometry(kSquareSources + c.Primitive)));
        EXPECT_NE(message.find(c.Message), std::string::npos) << message;
    }
}

TEST(DAEGeometry, SetNumbersOutsideTheChannelsAreSkippedAndEmptyElementsDropped)
{
    // The capture has to exist before the read, since the lines it is asked for are written while
    // the document loads.
    fmx::TLogCapture log;
    const auto model = ReaderRead(ReaderDoc(Geometry(kSquareSources + R"(
        <triangles count="1"><input semantic="VERTEX" source="#verts" offset="0"/>
          <input semantic="TEXCOORD" source="#uv" offset="0" set="40"/><p>0 1 2</p></triangles>
        <triangles count="0"><input semantic="VERTEX" source="#verts" offset="0"/><p></p></triangles>)")));
    // A set number that has no channel costs the texture coordinates but not the triangle: the
    // reader logs it and goes on, where a negative offset would raise.
    EXPECT_TRUE(log.Contains("TEXCOORD set 40"));
    EXPECT_TRUE(log.Contains("gives no vertex and is skipped"));
    TMeshDef* mesh = OnlyMesh(*model);
    // The empty element is dropped, but the one that remains is still a sub-mesh. The geometry had
    // two elements, so its triangle does not move up into the mesh itself.
    ASSERT_EQ(mesh->Meshes()->size(), 1u);
    EXPECT_EQ(Triangles(*static_cast<TMeshDef*>((*mesh->Meshes())[0].get())), 1);
}

// ---------------------------------------------------------------------------------- node tree

namespace {
// Puts the nodes into a visual scene beside a geometry G of one triangle, so a node can place it
// with the url #G. There is no scene element that selects the visual scene, so the tests built on
// this also need the reader to walk it without one. ALibraryNodes adds nodes that take effect only
// where they are instanced.
std::string SceneWith(const std::string& ANodes, const std::string& ALibraryNodes = "")
{
    return ReaderDoc(
        Geometry(kSquareSources +
            R"(<triangles count="1"><input semantic="VERTEX" source="#verts" offset="0"/><p>0 1 2</p></triangles>)") +
        (ALibraryNodes.empty() ? "" : "<library_nodes>" + ALibraryNodes + "</library_nodes>") +
        "<library_visual_scenes><visual_scene id=\"S\">" + ANodes + "</visual_scene></library_visual_scenes>");
}
} // namespace

TEST(DAENodes, TransformsComposeInDocumentOrder)
{
    // The expected values are products of these two matrices. Points are row vectors, so the
    // factor on the left acts first, and swapping the factors changes the result.
    const TMatrix3D quarterZ = TMatrix3D::CreateRotation(TPoint3D(0, 0, 1), std::numbers::pi_v<float> / 2);
    const TMatrix3D move = TMatrix3D::CreateTranslation(TPoint3D(1, 2, 3));
    // Take the point 1 0 0. Translate then rotate turns it to 0 1 0 and moves it to 1 3 3; rotate
    // then translate moves it to 2 2 3 and turns it to -2 2 3. In the last case the point 1 1 1 is
    // scaled to 2 2 2 and then moved to 3 4 5.
    struct TCase {
        const char* Name;
        std::string Transforms;
        TMatrix3D Expected;
    } cases[] = {
        // translate then rotate: the rotation acts first on a point (row vectors: R x T).
        {"translate, rotate", "<translate>1 2 3</translate><rotate>0 0 1 90</rotate>", quarterZ * move},
        {"rotate, translate", "<rotate>0 0 1 90</rotate><translate>1 2 3</translate>", move * quarterZ},
        {"two translates add", "<translate>1 2 3</translate><translate>4 5 6</translate>",
            TMatrix3D::CreateTranslation(TPoint3D(5, 7, 9))},
        {"matrix row by row", "<matrix>1 0 0 1  0 1 0 2  0 0 1 3  0 0 0 1</matrix>", move},
        {"matrix then scale", "<matrix>1 0 0 1 0 1 0 2 0 0 1 3 0 0 0 1</matrix><scale>2 2 2</scale>",
            TMatrix3D::CreateScaling(TPoint3D(2, 2, 2)) * move},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto model =
            ReaderRead(SceneWith("<node id=\"N\">" + c.Transforms + "<instance_geometry url=\"#G\"/></node>"));
        // The transforms belong to the node, but the result is read from the mesh, because placing
        // the geometry gives the mesh the transform of its node.
        ExpectMatrixNear(OnlyMesh(*model)->Transform(), c.Expected);
    }
    // A quarter turn about Z takes X to Y.
    const TPoint3D p = TPoint3D(1, 0, 0) * quarterZ;
    // Pins the direction of the turn itself. The cases above compare against products of quarterZ
    // and would not show by themselves which way it rotates.
    EXPECT_NEAR(p.Y, 1, 1e-6);
    // A rotate needs an axis and an angle, four numbers. A short list must raise and not be filled
    // up with an assumed value.
    const std::string message = ReadError(SceneWith("<node id=\"N\"><rotate>0 0 1</rotate></node>"));
    EXPECT_NE(message.find("<rotate> holds 3 numbers, 4 needed"), std::string::npos) << message;
}

TEST(DAENodes, InstancedNodesPlaceTheirMeshesAlongThePathAndCyclesRaise)
{
    const auto model =
        ReaderRead(SceneWith(R"(<node id="A"><translate>10 0 0</translate><instance_node url="#Lib"/></node>
                                         <node id="B"><translate>0 20 0</translate><instance_node url="#Lib"/></node>)",
            R"(<node id="Lib"><translate>1 0 0</translate><instance_geometry url="#G"/></node>)"));
    // Each placement places the mesh: A's path the mesh itself, B's path a copy of it.
    ExpectMatrixNear(OnlyMesh(*model)->Transform(), TMatrix3D::CreateTranslation(TPoint3D(11, 0, 0)));
    // The second placement needs a mesh of its own, as one mesh holds one transform. The copy's id
    // is the geometry's id with a number added.
    auto* copy = dynamic_cast<TMeshDef*>(model->FindChildById("G_1", true));
    ASSERT_NE(copy, nullptr);
    // B moves by 0 20 0 and the library node by 1 0 0, which gives 1 20 0. A's move of 10 must not
    // show here, so the path has to start afresh for each placement.
    ExpectMatrixNear(copy->Transform(), TMatrix3D::CreateTranslation(TPoint3D(1, 20, 0)));
    EXPECT_EQ(Triangles(*copy), Triangles(*OnlyMesh(*model)));
    // The mesh got the shared default material: no bind_material.
    ASSERT_NE(OnlyMesh(*model)->Material(), nullptr);
    // The id of the default material is made from the geometry's id, and the model lists it under
    // the same id as a material of its own.
    EXPECT_EQ(OnlyMesh(*model)->Material()->Id(), "default-G");
    EXPECT_NEAR(model->GetMaterial("default-G")->Diffuse.R, 211 / 255.0, 1e-6);

    // Node C lies inside A and instances A again, so following the references would never end. The
    // reader has to notice that A is already on its path and raise.
    EXPECT_NE(ReadError(SceneWith(R"(<node id="A"><node id="C"><instance_node url="#A"/></node></node>)"))
                  .find("instance_node cycle"),
        std::string::npos);
    // A url that leads nowhere must raise, for geometries and for nodes alike. The wording is left
    // open here; what counts is that an EDAEError arrives.
    EXPECT_NE(
        MessageOf<EDAEError>([] { ReaderRead(SceneWith(R"(<node id="A"><instance_geometry url="#Nope"/></node>)")); }),
        test_support::kNoException);
    EXPECT_NE(
        MessageOf<EDAEError>([] { ReaderRead(SceneWith(R"(<node id="A"><instance_node url="#Nope"/></node>)")); }),
        test_support::kNoException);
}

TEST(DAENodes, JointNodesBecomeArmatures)
{
    const auto model =
        ReaderRead(SceneWith(R"(<node id="R1" sid="root1" type="joint"><node id="C1" name="child"/></node>
                                         <node id="R2" type="JOINT"/>)"));
    ASSERT_NE(model->Armatures(), nullptr);
    // Each joint without a joint above it starts an armature, numbered from 1 in document order.
    // The type is matched regardless of case, as "joint" and "JOINT" both count.
    ASSERT_EQ(model->Armatures()->size(), 2u);
    EXPECT_EQ((*model->Armatures())[0]->Id(), "Armature1");
    EXPECT_EQ((*model->Armatures())[1]->Id(), "Armature2");
    TJointDef* root = (*model->Armatures())[0]->Root();
    ASSERT_NE(root, nullptr);
    // A joint's id prefers other attributes to the id attribute: here sid "root1" wins over "R1",
    // and for the child the name wins over "C1". R2 has neither, so its id attribute is used.
    EXPECT_EQ(root->Id(), "root1");
    ASSERT_NE(root->Joints(), nullptr);
    EXPECT_EQ((*root->Joints())[0]->Id(), "child"); // below a joint every node is one
    EXPECT_EQ((*model->Armatures())[1]->Root()->Id(), "R2");
}

// ---------------------------------------------------------------------------------- materials

namespace {
// Builds an effect fx with the given profile and a material mat that instances it. Pass an empty
// profile for an effect without content. The images come first, and their ids are what the texture
// elements in the profile refer to.
std::string EffectDoc(const std::string& AProfile, const std::string& AImages = "")
{
    return ReaderDoc(AImages + "<library_effects><effect id=\"fx\">" + AProfile +
        "</effect></library_effects><library_materials><material id=\"mat\" name=\"mat\">"
        "<instance_effect url=\"#fx\"/></material></library_materials>");
}
} // namespace

TEST(DAEMaterials, TechniqueKindsAndColours)
{
    // The kind comes from the shading element, unless the technique's sid says otherwise: with sid
    // "blinn" a phong element gives mkBlinnPhong but still supplies the colours. Three numbers
    // leave alpha at 1. Two are too few for a colour, so the white default stays.
    struct TCase {
        const char* Name;
        std::string Profile;
        TMaterialDefKind Kind;
        TAlphaColorF Diffuse;
    } cases[] = {
        {"no profile", "", TMaterialDefKind::mkPhong, {1, 1, 1, 1}},
        {"common with lambert",
            R"(<profile_COMMON><technique sid="common"><lambert><diffuse><color>0.1 0.2 0.3 0.4</color></diffuse></lambert></technique></profile_COMMON>)",
            TMaterialDefKind::mkLambert, {0.1f, 0.2f, 0.3f, 0.4f}},
        {"common without shading",
            R"(<profile_COMMON><technique sid="common"><constant/></technique></profile_COMMON>)",
            TMaterialDefKind::mkDefault, {1, 1, 1, 1}},
        {"blinn sid with phong colours",
            R"(<profile_COMMON><technique sid="blinn"><phong><diffuse><color>0.5 0.5 0.5</color></diffuse></phong></technique></profile_COMMON>)",
            TMaterialDefKind::mkBlinnPhong, {0.5f, 0.5f, 0.5f, 1}},
        {"two numbers keep the colour",
            R"(<profile_COMMON><technique sid="x"><phong><diffuse><color>0.5 0.5</color></diffuse></phong></technique></profile_COMMON>)",
            TMaterialDefKind::mkPhong, {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto model = ReaderRead(EffectDoc(c.Profile));
        TMaterialDef* m = model->GetMaterial("mat");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->Kind, c.Kind);
        // Red tells a colour that was read from the default, and alpha tells four numbers from
        // three.
        EXPECT_FLOAT_EQ(m->Diffuse.R, c.Diffuse.R);
        EXPECT_FLOAT_EQ(m->Diffuse.A, c.Diffuse.A);
        // Holds for all cases, as none of them gives an emission: its alpha starts at 0, unlike
        // that of the diffuse colour.
        EXPECT_FLOAT_EQ(m->Emissive.A, 0.f);
    }
    // The url has no leading #, and the message shows that it is then taken as the id itself.
    EXPECT_NE(MessageOf<EDAEError>([] {
        ReaderRead(ReaderDoc(
            "<library_materials><material id=\"m\"><instance_effect url=\"fx\"/></material></library_materials>"));
    }).find("Effect ID fx not found"),
        std::string::npos);
}

TEST(DAEMaterials, DuckHasItsMaterialAndDecodedTexture)
{
    // The duck document is not made by the test, so the test is skipped on machines without the
    // corpus.
    READER_SKIP_WITHOUT_CORPUS();
    const auto path = reader_test::CorpusDir() / "Collada" / "duck.dae";
    // The real path goes along with the bytes, because the texture is found relative to the
    // document's folder.
    const auto model = ReaderRead(reader_test::ReadFile(path), path.string());
    EXPECT_EQ(model->Exporter(), TDAEExporter::Maya);
    EXPECT_EQ(model->UpAxis(), TDAEUpAxisType::Y);
    TMaterialDef* material = model->GetMaterial("blinn3");
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->Kind, TMaterialDefKind::mkBlinnPhong);
    TTextureDef* texture = material->GetTexture(TColorChannelDef::Diffuse);
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(texture->Flipping.IsEmpty());
    ASSERT_NE(texture->AssetRef(), nullptr);
    // Asking for the bitmap is what decodes the image, so a null or empty result here would point
    // to the decoding and not to the load.
    fmx::TBitmap* bitmap = texture->AssetRef()->Bitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_GT(bitmap->Width(), 0);
    // The mesh's material symbol maps to the material through bind_material.
    EXPECT_EQ(dynamic_cast<TMeshDef*>(model->FindChildById("LOD3spShape-lib", true))->Material()->Reference, material);
}

TEST(DAEMaterials, ImagePathsStayBesideTheDocument)
{
    READER_SKIP_WITHOUT_CORPUS();
    test_support::TempDir dir("dae_images");
    // The blank in the file name is deliberate. It lets the same file be named with %20, with a
    // plain blank and with a path in front.
    reader_test::fs::copy_file(reader_test::CorpusDir() / "Collada" / "duckCM.tga", dir / "a b.tga");
    // This file exists but cannot be decoded, which separates "not found" from "found but
    // unreadable".
    reader_test::WriteFile(dir / "junk.tga", "not an image");
    // Loads a document whose one image has the given init_from content, and tells whether the
    // material got a diffuse texture. The document itself is never written to disk; its path only
    // fixes the folder in which images are looked up. The content goes in as markup, so an element
    // such as ref can be passed too.
    const auto textured = [&](const std::string& AInitFrom) {
        const std::string doc = EffectDoc(
            R"(<profile_COMMON><technique sid="t"><lambert><diffuse><texture texture="img"/></diffuse></lambert></technique></profile_COMMON>)",
            "<library_images><image id=\"img\"><init_from>" + AInitFrom + "</init_from></image></library_images>");
        fmx::TLogCapture log;
        const auto model = ReaderRead(doc, dir / "doc.dae");
        return model->GetMaterial("mat")->GetTexture(TColorChannelDef::Diffuse) != nullptr;
    };
    EXPECT_TRUE(textured("a%20b.tga"));                 // percent-decoded, relative
    EXPECT_TRUE(textured("file:///C:/maps/a%20b.tga")); // an author's absolute path: the bare name
    EXPECT_TRUE(textured("../../elsewhere/a b.tga"));   // leaves the folder: the bare name
    EXPECT_FALSE(textured("missing.png"));
    // Images that share a file each get it; a missing file is reported once.
    {
        fmx::TLogCapture log;
        const auto model =
            ReaderRead(ReaderDoc("<library_images><image id=\"a\"><init_from>a%20b.tga</init_from></image>"
                                 "<image id=\"m1\"><init_from>missing.png</init_from></image>"
                                 "<image id=\"b\"><init_from>./a b.tga</init_from></image>"
                                 "<image id=\"c\"><init_from>a b.tga</init_from></image>"
                                 "<image id=\"m2\"><init_from>missing.png</init_from></image>"
                                 "</library_images>"),
                dir / "doc.dae");
        // Images without a file stay in the list, so the indices below match the document order:
        // 0, 2 and 3 name the existing file in three spellings, 1 and 4 the missing one.
        ASSERT_EQ(model->Images().size(), 5u);
        for (size_t i : {0, 2, 3}) {
            ASSERT_NE(model->Images()[i]->FAsset, nullptr) << i;
            EXPECT_EQ(reader_test::fs::path(model->Images()[i]->FAsset->OriginalFilename()).filename(), "a b.tga");
        }
        EXPECT_EQ(model->Images()[1]->FAsset, nullptr);
        EXPECT_EQ(model->Images()[4]->FAsset, nullptr);
        int missing = 0;
        // Adds 1 for each log line that reports the missing file. Two images name it, so a report
        // per image would give 2.
        for (const std::string& line : log.Lines())
            missing += line.find("\"missing.png\" not found") != std::string::npos;
        EXPECT_EQ(missing, 1);
    }
    // The image is decoded when its bitmap is first used, not by the load: a file that does
    // not decode still gives its texture, and the failure comes with the first use.
    {
        fmx::TLogCapture log;
        const auto model = ReaderRead(
            EffectDoc(
                R"(<profile_COMMON><technique sid="t"><lambert><diffuse><texture texture="img"/></diffuse></lambert></technique></profile_COMMON>)",
                "<library_images><image id=\"img\"><init_from>junk.tga</init_from></image>"
                "<image id=\"ok\"><init_from>a%20b.tga</init_from></image></library_images>"),
            dir / "doc.dae");
        TTextureDef* texture = model->GetMaterial("mat")->GetTexture(TColorChannelDef::Diffuse);
        ASSERT_NE(texture, nullptr);
        ASSERT_NE(texture->AssetRef(), nullptr);
        // Must be asked before anything touches the bitmap, because the first use decodes it and
        // would hide a load that decoded too early.
        EXPECT_FALSE(texture->AssetRef()->Cached());
        EXPECT_THROW(texture->GetAssetBitmapInstance(false), fmx::Exception);
        // The image beside it decodes on demand, from the file the load found.
        bool sawGood = false;
        for (const auto& t : model->Images())
            if (t->FId == "ok") {
                ASSERT_NE(t->FAsset, nullptr);
                // Same order as above: first the check that nothing is decoded yet, then the call
                // to Bitmap, which does the decoding.
                EXPECT_FALSE(t->FAsset->Cached());
                ASSERT_NE(t->FAsset->Bitmap(), nullptr);
                EXPECT_EQ(t->FAsset->Bitmap()->Width(), 512);
                sawGood = true;
            }
        // Fails if no image with the id "ok" was in the list, in which case the loop would have
        // checked nothing.
        EXPECT_TRUE(sawGood);
    }
    // The 1.5 form, and a texture that names the image without a sampler.
    EXPECT_TRUE(textured("<ref>a%20b.tga</ref>"));
    // A texture that names "<image>-sampler" with no such sampler param finds the image.
    {
        const auto model = ReaderRead(
            EffectDoc(
                R"(<profile_COMMON><technique sid="t"><lambert><diffuse><texture texture="img-sampler"/></diffuse></lambert></technique></profile_COMMON>)",
                "<library_images><image id=\"img\"><init_from>a%20b.tga</init_from></image></library_images>"),
            dir / "doc.dae");
        EXPECT_NE(model->GetMaterial("mat")->GetTexture(TColorChannelDef::Diffuse), nullptr);
    }

    // A displacement texture in the technique's extra makes a normal map.
    const auto model =
        ReaderRead(EffectDoc(R"(<profile_COMMON><technique sid="t"><phong/><extra><technique profile="FCOLLADA">
                <displacement><texture texture="img"/></displacement></technique></extra></technique></profile_COMMON>)",
                       "<library_images><image id=\"img\"><init_from>a%20b.tga</init_from></image></library_images>"),
            dir / "doc.dae");
    // The technique itself says phong; the displacement texture found in its extra overrides that
    // kind. The texture then sits in the Normal channel, not in Diffuse.
    EXPECT_EQ(model->GetMaterial("mat")->Kind, TMaterialDefKind::mkNormalMap);
    EXPECT_NE(model->GetMaterial("mat")->GetTexture(TColorChannelDef::Normal), nullptr);
}

// ---------------------------------------------------------------------------------- lights, cameras

TEST(DAELightsCameras, CarryTheDocumentsValues)
{
    const auto model = ReaderRead(ReaderDoc(R"(<library_lights>
        <light id="dir"><technique_common><directional><color>1 0 0</color></directional><spot/></technique_common></light>
        <light id="spot"><technique_common><spot><color>0 1 0</color><constant_attenuation>2</constant_attenuation></spot></technique_common></light>
        <light id="amb"><technique_common><ambient><color>0.1 0.1 0.1</color></ambient></technique_common></light>
        <light id="ext"><technique_common><point><color>0 0 1</color></point></technique_common>
          <extra><technique profile="blender"><RED>1</RED><green>0.5</green><energy>2</energy><spotsize>45</spotsize><SpotBlend>0.25</SpotBlend><bluex>3</bluex></technique></extra></light>
      </library_lights><library_cameras>
        <camera id="persp"><optics><technique_common><perspective><xfov>39.6</xfov><zfar>500</zfar></perspective></technique_common></optics></camera>
        <camera id="ortho"><optics><technique_common><orthographic><xmag>10</xmag><aspect_ratio>bad</aspect_ratio></orthographic></technique_common></optics></camera>
      </library_cameras>)"));
    ASSERT_EQ(model->Lights()->size(), 4u);
    const TLightDef* dir = model->FindLightById("dir");
    // This light holds a directional element followed by an empty spot element, and the
    // directional one decides the type.
    EXPECT_EQ(dir->LightType, TLightType::Directional);
    EXPECT_FLOAT_EQ(dir->Diffuse.R, 1.f);
    const TLightDef* spot = model->FindLightById("spot");
    EXPECT_EQ(spot->LightType, TLightType::Spot);
    EXPECT_FLOAT_EQ(spot->ConstantAttenuation, 2.f);
    // An attenuation that the document leaves out is 0 for the linear term, while the constant
    // term of a light without one is 1, as checked on "amb".
    EXPECT_FLOAT_EQ(spot->LinearAttenuation, 0.f);
    const TLightDef* amb = model->FindLightById("amb");
    // There is no separate kind for an ambient light here; it is read as a point light.
    EXPECT_EQ(amb->LightType, TLightType::Point);
    EXPECT_FLOAT_EQ(amb->ConstantAttenuation, 1.f);
    // Names in the extra are matched regardless of case, as RED and SpotBlend show, but must match
    // whole: bluex is not blue, so its 3 must not appear in the colour.
    const TLightDef* ext = model->FindLightById("ext");
    EXPECT_FLOAT_EQ(ext->Diffuse.R, 1.f); // the extra overrides the colour
    EXPECT_FLOAT_EQ(ext->Diffuse.G, 0.5f);
    EXPECT_FLOAT_EQ(ext->Diffuse.B, 1.f); // not overridden: the technique_common colour
    EXPECT_FLOAT_EQ(ext->Intensity, 2.f);
    // The document gives the full cone angle, 45, and the light stores half of it, 22.5. The blend
    // value is taken over unchanged.
    EXPECT_FLOAT_EQ(ext->SpotCutOff, 22.5f);
    EXPECT_FLOAT_EQ(ext->SpotExponent, 0.25f);

    const TCameraDef* persp = model->FindCameraById("persp");
    EXPECT_EQ(persp->_Type, TCameraType::PerspectiveCamera);
    EXPECT_FLOAT_EQ(persp->FOV, 39.6f);
    EXPECT_FLOAT_EQ(persp->FarPlane, 500.f);
    // No aspect ratio is given, so the default of 16:9 applies. The near plane likewise falls back
    // to 1.
    EXPECT_FLOAT_EQ(persp->AspectRatio, 1.777778f);
    EXPECT_FLOAT_EQ(persp->NearPlane, 1.f);
    const TCameraDef* ortho = model->FindCameraById("ortho");
    EXPECT_EQ(ortho->_Type, TCameraType::OrthographicCamera);
    // An orthographic camera has no angle; its xmag of 10 is kept in the same field.
    EXPECT_FLOAT_EQ(ortho->FOV, 10.f);
    // The document says "bad" here. An unreadable aspect ratio falls back to the default without
    // an error, whereas the word in the light's extra further down raises.
    EXPECT_FLOAT_EQ(ortho->AspectRatio, 1.777778f);

    // The perspective element is empty, so it gives neither an angle nor a size to build a camera
    // from.
    EXPECT_NE(
        ReadError(
            ReaderDoc(
                R"(<library_cameras><camera id="c"><optics><technique_common><perspective/></technique_common></optics></camera></library_cameras>)"))
            .find("unsupported camera type"),
        std::string::npos);
    EXPECT_NE(
        ReadError(
            ReaderDoc(
                R"(<library_lights><light id="l"><extra><technique><red>x</red></technique></extra></light></library_lights>)"))
            .find("is not a number in <red>"),
        std::string::npos);
}

// Two lights (or cameras) under one id, as some exporters write them: the second gets a name of
// its own, so that the components built from them can be told apart.
TEST(DAELightsCameras, ASecondEntryUnderATakenIdGetsAnIdOfItsOwn)
{
    const auto model = ReaderRead(ReaderDoc(R"(<library_lights>
        <light id="light"/>
        <light id="light"><technique_common><spot><color>0 1 0</color></spot></technique_common></light>
        <light id="light_1"/>
        <light id="light"/>
        <light/><light/>
      </library_lights><library_cameras>
        <camera id="eye"><optics><technique_common><perspective><xfov>30</xfov></perspective></technique_common></optics></camera>
        <camera id="eye"><optics><technique_common><perspective><xfov>60</xfov></perspective></technique_common></optics></camera>
      </library_cameras>
      <library_visual_scenes><visual_scene id="S"><node id="n"><instance_light url="#light"/><instance_camera url="#eye"/></node>
      </visual_scene></library_visual_scenes><scene><instance_visual_scene url="#S"/></scene>)"));
    ASSERT_EQ(model->Lights()->size(), 6u);
    std::vector<std::string> ids;
    // Ids are settled in document order. The second "light" becomes light_1. The third entry,
    // whose own id is light_1, finds it taken and becomes light_1_1. The fourth tries light_1,
    // which is taken, and ends as light_2.
    for (const auto& light : *model->Lights()) ids.push_back(light->Id());
    // Empty ids stay empty: their components are numbered already.
    EXPECT_EQ(ids, (std::vector<std::string>{"light", "light_1", "light_1_1", "light_2", "", ""}));
    // The spot is the second entry, so this shows that the generated id belongs to it and that the
    // later entry written as light_1 had to give way.
    EXPECT_EQ(model->FindLightById("light_1")->LightType, TLightType::Spot);
    ASSERT_EQ(model->Cameras()->size(), 2u);
    // The first entry keeps its id, so references such as #eye go on meaning the first camera, the
    // one with 30.
    EXPECT_FLOAT_EQ(model->FindCameraById("eye")->FOV, 30.f);
    EXPECT_FLOAT_EQ(model->FindCameraById("eye_1")->FOV, 60.f);
}

// ------------------------------------------------------------------------------ file reading

// A big document is read whole, then parsed where it lies in memory: cut short by another
// process while it is read, it fails as a short read; cut once read, it loads whole.
TEST(DAELoader, ADocumentCutShortUnderTheLoadFailsAsAShortRead)
{
    test_support::TempDir dir("dae_cut");
    const std::string path = dir / "big.dae";
    const std::string body =
        Geometry(kSquareSources + R"(<triangles count="2"><input semantic="VERTEX" source="#verts" offset="0"/>
        <p>0 1 2 0 2 3</p></triangles>)");
    // Eight MiB of comment make the document big. They stand after the geometry, so a cut at half
    // the size falls inside the comment and takes the end of the document with it.
    const std::string padding = "<!--" + std::string(size_t(8) << 20, 'x') + "-->";
    const std::string whole = ReaderDoc(body + padding);
    // Writes the file anew before each load, because the load before has cut it. The stream goes
    // out of scope at the end of the lambda, before the file is opened for reading.
    const auto write = [&] {
        fmx::TFileStream out(path, fmx::fmCreate);
        out.Write(whole.data(), int64_t(whole.size()));
    };
    // The file as another process leaves it: cut before the read, or after it.
    class TCutFile : public fmx::TFileStream
    {
    public:
        TCutFile(const std::string& APath, bool ABeforeRead) : TFileStream(APath, fmx::fmOpenRead), FBefore(ABeforeRead)
        { }
        // The cut happens within the read call, so the reader has already opened the file at its
        // full size. With FBefore set, the call itself comes back short; otherwise it gets all it
        // asked for and the file shrinks behind it. Every call cuts again, so a reader that took
        // several calls would meet the shorter file even in the second mode.
        int64_t Read(void* ABuffer, int64_t ACount) override
        {
            if (FBefore) Cut();
            const int64_t n = TFileStream::Read(ABuffer, ACount);
            if (!FBefore) Cut();
            return n;
        }

    private:
        // Cuts by path while the stream stays open. Both refer to the same file, so the open
        // stream sees the new end, as it would if another process had done it.
        void Cut() { EXPECT_EQ(::truncate(FileName().c_str(), off_t(GetSize() / 2)), 0); }
        bool FBefore;
    };
    auto load = [&](bool ABeforeRead) {
        write();
        TCutFile file(path, ABeforeRead);
        // The whole file is in memory once this returns, and nothing below depends on what is left
        // on disk. With the cut made before the read, this is the step that meets the short file.
        fmx::TStreamBuffer bytes = ReadModelBuffer(&file);
        TDAEModel model(nullptr, nullptr);
        // The buffer is handed over to the model, so bytes.Data must not be used after this call.
        model.LoadFromBuffer(
            std::move(bytes.Data), bytes.Size, path, TVantrelLoadOptions::Create(path, nullptr, nullptr));
        EXPECT_EQ(Triangles(*OnlyMesh(model)), 2);
    };
    load(false);
    // The full text is compared, not a part of it: a parse error about a document that ends too
    // early would also be a loader failure, but would hide the real cause.
    EXPECT_EQ(MessageOf<EVantrelLoaderException>([&] { load(true); }),
        "stream read error: the file was cut short while it was read");
}
