// Document framework, geometry, shapes, transforms and appearance of the X3D reader.

#include "tests/formats_x3d/x3d_test_support.h"

#include "framework/core/checked_reader.h"
#include "framework/core/streams.h"
#include "lib/defs/texture_def.h"
#include "lib/formats/x3d/x3d_animation.h"
#include "lib/formats/x3d/x3d_document.h"
#include "lib/formats/x3d/x3d_geometry.h"
#include "lib/formats/x3d/x3d_hanim.h"
#include "lib/formats/x3d/x3d_shape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <limits>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <typeinfo>
#include <unistd.h>

using namespace vantrel;
using namespace x3d_test;

namespace {

const char* const Quad = "<Shape DEF='Q'><IndexedFaceSet coordIndex='0 1 2 3 -1'>"
                         "<Coordinate point='0 0 0, 1 0 0, 1 1 0, 0 1 0'/></IndexedFaceSet></Shape>";

std::unique_ptr<TVantrelX3DDocument> Parse(const std::string& AText)
{
    auto doc = std::make_unique<TVantrelX3DDocument>();
    doc->loadFromString(AText);
    return doc;
}

void ExpectPoint(const TPoint3D& AActual, float AX, float AY, float AZ, const std::string& AWhat = {})
{
    EXPECT_NEAR(AActual.X, AX, 1e-5) << AWhat;
    EXPECT_NEAR(AActual.Y, AY, 1e-5) << AWhat;
    EXPECT_NEAR(AActual.Z, AZ, 1e-5) << AWhat;
}

// The words of AText between ASeparators as the word reader reads each (a word it refuses as 0).
std::vector<float> WordReaderFloats(const std::string& AText, const char* ASeparators)
{
    std::vector<float> floats;
    for (size_t i = 0; i < AText.size();) {
        const size_t s = AText.find_first_not_of(ASeparators, i);
        if (s == std::string::npos) break;
        const size_t e = std::min(AText.find_first_of(ASeparators, s), AText.size());
        float v = 0;
        if (!fmx::ParseFloatWord(std::string_view(AText).substr(s, e - s), v)) v = 0;
        floats.push_back(v);
        i = e;
    }
    return floats;
}

} // namespace

// ---- document and nodes

TEST(X3DDocument, ElementNamesMakeNodesInAnyCaseButLookupsAreExact)
{
    auto doc = Parse(Scene("<sHaPe DEF='a'/><Group><coordinate DEF='c' point='1 2 3'/></Group>"));
    ASSERT_NE(doc->Scene(), nullptr);
    auto* shape = dynamic_cast<TVantrelX3DShape*>(doc->FindByAttribute("sHaPe", "DEF", "a"));
    EXPECT_NE(shape, nullptr);
    EXPECT_EQ(doc->FindByAttribute("Shape", "DEF", "a"), nullptr);
    auto* coord = dynamic_cast<TVantrelX3DCoordinate*>(doc->FindByAttribute("DEF", "c"));
    ASSERT_NE(coord, nullptr);
    ASSERT_EQ(coord->Points().size(), 1u);
    ExpectPoint(coord->Points()[0], 1, 2, 3);
    // An unknown element stays a plain element, and what lies below it is parsed but not converted.
    EXPECT_EQ(doc->GetAllNodesByTag("sHaPe").size(), 1u);

    // A scene written "scene", or deeper than three levels, is not found: the model is empty.
    for (const std::string& text : {std::string("<X3D><scene>") + Quad + "</scene></X3D>",
             std::string("<a><b><c><Scene>") + Quad + "</Scene></c></b></a>",
             std::string("<X3D><Scene><Unknown>") + Quad + "</Unknown></Scene></X3D>"}) {
        auto model = Load(text);
        EXPECT_TRUE(Meshes(*model).empty()) << text;
    }
    EXPECT_EQ(Meshes(*Load(std::string("<X3D><Scene>") + Quad + "</Scene></X3D>")).size(), 1u);
}

// Every element the reader knows, written as in the file format, in lower and in upper case,
// makes its class; names a character off (shorter, longer, beyond ASCII) stay plain elements.
TEST(X3DDocument, EveryKnownElementMakesItsClassInAnyCase)
{
    const struct {
        const char* Tag;
        const std::type_info& Class;
    } kTags[] = {
        {"Transform", typeid(TVantrelX3DTransform)},
        {"Group", typeid(TVantrelX3DGroup)},
        {"Shape", typeid(TVantrelX3DShape)},
        {"Appearance", typeid(TVantrelX3DAppearance)},
        {"Material", typeid(TVantrelX3DMaterial)},
        {"PhysicalMaterial", typeid(TVantrelX3DMaterial)},
        {"ROUTE", typeid(TVantrelX3DRoute)},
        {"IndexedFaceSet", typeid(TVantrelX3DIndexedFaceSet)},
        {"IndexedTriangleSet", typeid(TVantrelX3DIndexedTriangleSet)},
        {"Coordinate", typeid(TVantrelX3DCoordinate)},
        {"Normal", typeid(TVantrelX3DNormal)},
        {"Color", typeid(TVantrelX3DColor)},
        {"TextureCoordinate", typeid(TVantrelX3DTextureCoordinate)},
        {"ImageTexture", typeid(TVantrelX3DImageTexture)},
        {"TextureTransform", typeid(TVantrelX3DTextureTransform)},
        {"head", typeid(TVantrelX3DHeader)},
        {"meta", typeid(TVantrelX3DMetaData)},
        {"Scene", typeid(TVantrelX3DScene)},
        {"NavigationInfo", typeid(TVantrelX3DNavigationInfo)},
        {"Background", typeid(TVantrelX3DBackground)},
        {"HAnimHumanoid", typeid(TVantrelX3DHAnimHumanoid)},
        {"HAnimJoint", typeid(TVantrelX3DHAnimJoint)},
        {"HAnimSegment", typeid(TVantrelX3DHAnimSegment)},
        {"HAnimSite", typeid(TVantrelX3DHAnimSite)},
        {"HAnimDisplacer", typeid(TVantrelX3DHAnimDisplacer)},
        {"PositionInterpolator", typeid(TVantrelX3DPositionInterpolator)},
        {"OrientationInterpolator", typeid(TVantrelX3DOrientationInterpolator)},
        {"CoordinateInterpolator", typeid(TVantrelX3DCoordinateInterpolator)},
        {"TransformationInterpolator", typeid(TVantrelX3DTransformationInterpolator)},
        {"TimeSensor", typeid(TVantrelX3DTimeSensor)},
        {"Box", typeid(TVantrelX3DBox)},
        {"Sphere", typeid(TVantrelX3DSphere)},
        {"Plane", typeid(TVantrelX3DPlane)},
    };
    const auto classOf = [](const std::string& ATag) -> const std::type_info& {
        TVantrelX3DDocument doc;
        doc.loadFromString("<X3D><" + ATag + "/></X3D>");
        TQd_XmlElement* e = doc.root()->nodes() ? (*doc.root()->nodes())[0] : nullptr;
        return e ? typeid(*e) : typeid(void);
    };
    for (const auto& t : kTags) {
        SCOPED_TRACE(t.Tag);
        std::string lower = t.Tag, upper = t.Tag;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& tag : {std::string(t.Tag), lower, upper}) EXPECT_TRUE(classOf(tag) == t.Class) << tag;
        for (const std::string& tag : {std::string(t.Tag).substr(1), std::string(t.Tag) + "s",
                 std::string(t.Tag).substr(0, std::string(t.Tag).size() - 1), "\xC3\xA4" + std::string(t.Tag)})
            EXPECT_TRUE(classOf(tag) == typeid(TQd_XmlElement)) << tag;
    }
}

// Attribute names match lower-case literals in any case of A to Z, and only of those: the
// characters next to the letters ("@", "[", "`", "{") and bytes beyond ASCII are no letters.
TEST(X3DDocument, AttributeNamesMatchInAnyCaseOfTheLettersOnly)
{
    const struct {
        const char* Name;
        const char* Lower;
        bool Same;
    } kCases[] = {
        {"coordIndex", "coordindex", true},
        {"COORDINDEX", "coordindex", true},
        {"coordindex", "coordindex", true},
        {"coordIndexX", "coordindex", false},
        {"coordInde", "coordindex", false},
        {"", "", true},
        {"a", "", false},
        {"[x]", "{x}", false},
        {"@z", "`z", false},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},
        {"\xC3\xA9T\xC3\xA9", "\xC3\xA9t\xC3\xA9", true},
    };
    for (const auto& c : kCases) EXPECT_EQ(TX3DName(std::string_view(c.Name)) == c.Lower, c.Same) << c.Name;
    // Through a file: a transform's fields in any case.
    auto doc = Parse(Scene("<Transform DEF='t' TRANSLATION='1 2 3' sCaLe='2 2 2'/>"));
    auto* t = dynamic_cast<TVantrelX3DTransform*>(doc->FindByAttribute("DEF", "t"));
    ASSERT_NE(t, nullptr);
    ExpectPoint(t->Translation(), 1, 2, 3);
    ExpectPoint(t->Scale(), 2, 2, 2);
}

TEST(X3DDocument, ListAttributesKeepTheirText)
{
    auto doc = Parse(Scene("<TimeSensor DEF='t' cycleInterval='1.50' loop='true'/>"));
    TVantrelX3DNode* sensor = doc->FindByAttribute("DEF", "t");
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->attribute_raw("cycleInterval"), "1.50");
}

TEST(X3DDocument, UseSharesGeometryAndAppearanceAndFindsTargetsDefinedLater)
{
    auto model = Load(
        Scene("<Shape DEF='A'><Appearance DEF='look'><Material DEF='red' diffuseColor='1 0 0'/></Appearance>"
              "<IndexedFaceSet DEF='tri' coordIndex='0 1 2'><Coordinate DEF='pts' point='0 0 0 1 0 0 0 1 "
              "0'/></IndexedFaceSet></Shape>"
              "<Shape DEF='B'><Appearance USE='look'/><IndexedFaceSet USE='tri'/></Shape>"
              "<Shape DEF='C'><IndexedFaceSet coordIndex='0 1 2'><Coordinate USE='later'/></IndexedFaceSet></Shape>"
              "<Shape DEF='D'><IndexedFaceSet coordIndex='0 2 1'><Coordinate DEF='later' point='0 0 0 2 0 0 0 2 "
              "0'/></IndexedFaceSet></Shape>"));
    const auto meshes = Meshes(*model);
    ASSERT_EQ(meshes.size(), 4u);
    for (TMeshDef* m : meshes) EXPECT_EQ(IndexCount(m), 3) << m->Id();
    EXPECT_EQ(Corners(meshes[0]), Corners(meshes[1]));
    ASSERT_NE(meshes[1]->Material(), nullptr);
    EXPECT_EQ(meshes[1]->Material()->Reference, meshes[0]->Material()->Reference);
    EXPECT_EQ(model->Materials().Count(), 1);
    ExpectPoint(Corners(meshes[2])[1], 0, 2, 0, "USE of a DEF that comes later");
}

// Names one character apart ("pt", "pts", "pts1") are different names: each USE takes the
// points of its own DEF, whichever comes first in the document.
TEST(X3DDocument, UseFindsItsOwnDefAmongNamesOneCharacterApart)
{
    const auto shape = [](const std::string& ACoordinate) {
        return "<Shape><IndexedFaceSet coordIndex='0 1 2'>" + ACoordinate + "</IndexedFaceSet></Shape>";
    };
    auto model = Load(Scene(shape("<Coordinate DEF='pts1' point='0 0 0 1 0 0 0 1 0'/>") +
        shape("<Coordinate DEF='pts' point='0 0 0 2 0 0 0 2 0'/>") + shape("<Coordinate USE='pts'/>") +
        shape("<Coordinate USE='pt'/>") + shape("<Coordinate USE='pts1'/>") +
        shape("<Coordinate DEF='pt' point='0 0 0 3 0 0 0 3 0'/>")));
    const auto meshes = Meshes(*model);
    ASSERT_EQ(meshes.size(), 6u);
    // The largest coordinate of each shape's corners tells whose points it drew.
    const float size[] = {1, 2, 2, 3, 1, 3};
    for (size_t i = 0; i < meshes.size(); ++i) {
        float most = 0;
        for (const TPoint3D& p : Corners(meshes[i])) most = std::max({most, p.X, p.Y});
        EXPECT_EQ(most, size[i]) << "shape " << i;
    }
}

// One DEF on elements of several names: by name the first of that name, without a name the
// first of all, in document order; a later duplicate replaces nothing.
TEST(X3DDocument, ADefSharedByElementsOfSeveralNamesFindsEachByName)
{
    auto doc = Parse(Scene("<Group DEF='other'/><Material DEF='d' diffuseColor='1 0 0'/>"
                           "<Coordinate DEF='d' point='1 2 3'/><Material DEF='d' diffuseColor='0 1 0'/>"
                           "<Coordinate DEF='d' point='4 5 6'/><Group DEF='d'/>"));
    const auto children = [&] {
        std::vector<TQd_XmlElement*> r;
        for (TQd_XmlElement* e : *doc->Scene()->nodes()) r.push_back(e);
        return r;
    }();
    ASSERT_EQ(children.size(), 6u);
    EXPECT_EQ(doc->FindDef("Material", "d"), children[1]);
    EXPECT_EQ(doc->FindDef("Coordinate", "d"), children[2]);
    EXPECT_EQ(doc->FindDef("Group", "d"), children[5]);
    EXPECT_EQ(doc->FindDef("Group", "other"), children[0]);
    EXPECT_EQ(doc->FindDef("d"), children[1]);
    EXPECT_EQ(doc->FindDef("other"), children[0]);
    EXPECT_EQ(doc->FindDef("Shape", "d"), nullptr);
    EXPECT_EQ(doc->FindDef("material", "d"), nullptr); // names match exactly
    EXPECT_EQ(doc->FindDef("e"), nullptr);
    EXPECT_EQ(doc->FindDef("Group", ""), nullptr);
}

// The end of a USE chain for the short chains a scene is made of: a node without USE (or with
// an empty one, or a lower-case "use") stands for itself, as does one whose name no DEF has;
// one step ends at the DEF, two steps at the DEF the DEF re-uses.
TEST(X3DDocument, UseTargetsOfShortChains)
{
    auto doc = Parse(Scene("<Coordinate DEF='a' point='1 2 3'/><Coordinate USE='a'/><Coordinate USE='none'/>"
                           "<Coordinate DEF='b' USE='a'/><Coordinate USE='b'/><Coordinate USE=''/>"
                           "<Coordinate use='a'/>"));
    std::vector<TVantrelX3DNode*> c;
    for (TQd_XmlElement* e : *doc->Scene()->nodes()) c.push_back(X3DNodeOf(e));
    ASSERT_EQ(c.size(), 7u);
    const std::pair<size_t, size_t> expected[] = {{0, 0}, {1, 0}, {2, 2}, {3, 0}, {4, 0}, {5, 5}, {6, 6}};
    for (const auto& [node, target] : expected) EXPECT_EQ(c[node]->Target(), c[target]) << "node " << node;
}

TEST(X3DDocument, UseCyclesAndRunawayNestingEndInTheReadersError)
{
    EXPECT_NE(Failure(Scene("<Shape><IndexedFaceSet coordIndex='0 1 2'><Coordinate DEF='a' USE='a'/>"
                            "</IndexedFaceSet></Shape>"))
                  .find("refers back to itself"),
        std::string::npos);
    EXPECT_NE(Failure(Scene("<Shape><Appearance DEF='x' USE='y'/></Shape><Shape><Appearance DEF='y' USE='x'/></Shape>"))
                  .find("refers back to itself"),
        std::string::npos);
    // Chains of USE through n coordinate nodes: to points at their end, back to their first
    // node, or back to the one in their middle; long and short ones alike.
    for (const int n : {2, 7, 8, 9, 10, 20}) {
        for (const int back : {-1, 0, n / 2}) {
            SCOPED_TRACE(testing::Message() << n << " nodes, back to " << back);
            std::string text;
            for (int k = 0; k < n; ++k) {
                const std::string use = k + 1 < n ? "c" + std::to_string(k + 1)
                    : back >= 0                   ? "c" + std::to_string(back)
                                                  : "";
                text += "<Shape><IndexedFaceSet coordIndex='0 1 2'><Coordinate DEF='c" + std::to_string(k) + "' " +
                    (use.empty() ? std::string("point='0 0 0 1 0 0 0 1 0'") : "USE='" + use + "'") +
                    "/></IndexedFaceSet></Shape>";
            }
            if (back < 0) {
                EXPECT_EQ(Meshes(*Load(Scene(text))).size(), size_t(n));
                continue;
            }
            EXPECT_NE(
                Failure(Scene(text))
                    .find("USE \"c" + std::to_string(back) + "\" of element \"Coordinate\" refers back to itself"),
                std::string::npos)
                << Failure(Scene(text));
        }
    }
    std::string deep;
    for (int i = 0; i < 400; ++i) deep += "<Group>";
    deep += Quad;
    for (int i = 0; i < 400; ++i) deep += "</Group>";
    EXPECT_NE(Failure(Scene(deep)).find("nesting deeper than"), std::string::npos);
}

TEST(X3DDocument, BadInputEndsInTheReadersError)
{
    const std::pair<std::string, std::string> cases[] = {
        {"<X3D><Scene>", "not closed"},
        {Scene("<Shape><IndexedFaceSet coordIndex='0 1 5'><Coordinate point='0 0 0 1 0 0 0 1 "
               "0'/></IndexedFaceSet></Shape>"),
            "invalid index for vertex position coordinate: 5 < 3"},
        {Scene("<Shape><IndexedFaceSet coordIndex='0 1 x'/></Shape>"), "invalid integer \"x\" in field \"coordIndex\""},
        {Scene("<Shape><Appearance><Material shininess='0 0 1'/></Appearance></Shape>"), "invalid number"},
        {Scene("<Transform><HAnimJoint DEF='j'/></Transform>"),
            "TVantrelX3DHAnimJoint.ToDefinition: unexpected definition"},
    };
    for (const auto& [text, message] : cases)
        EXPECT_NE(Failure(text).find(message), std::string::npos) << text << "\n" << Failure(text);
}

// ---- geometry

TEST(X3DGeometry, FaceSetsTriangulateAsFansWithCommasAsSeparators)
{
    // Commas stand alone, follow numbers or stand between them; none adds a value.
    auto model = Load(Scene("<Shape DEF='s'><IndexedFaceSet coordIndex='0,1,2,3,-1,, 0 , 2 3 -1 -1 4 5 -1'>"
                            "<Coordinate point='0 0 0, 1 0 0 ,1 1 0,0,1,0 , 5 5 5 6 6 6'/></IndexedFaceSet></Shape>"));
    const auto meshes = Meshes(*model);
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0]->Id(), "s");
    // Quad: 2 triangles, triangle: 1, empty face and two-corner face: none.
    EXPECT_EQ(IndexCount(meshes[0]), 9);
    EXPECT_EQ(VertexCount(meshes[0]), 4);
    const auto c = Corners(meshes[0]);
    // (c0, c1, c2) is stored as (c0, c2, c1).
    ExpectPoint(c[0], 0, 0, 0);
    ExpectPoint(c[1], 1, 1, 0);
    ExpectPoint(c[2], 1, 0, 0);
    ExpectPoint(c[4], 0, 1, 0);
    ExpectPoint(c[5], 1, 1, 0);
}

TEST(X3DGeometry, LongListsAreReadWhereTheyLieAndShortOnesKeptAsText)
{
    // A strip of quads whose point and index lists are far longer than the tree keeps as text,
    // numbers written in every form the one-pass read meets (signs, no leading digit,
    // exponents, commas, more digits than a short decimal takes), beside the same strip short.
    // The value is written with blanks around "=" and in either quote; a list with an entity
    // reference is decoded and kept as text, whatever its length.
    struct TCase {
        int Quads;
        const char* Assign; // between the attribute name and the value's opening quote
        char Quote;
        bool Entity;
        bool KeptAsText;
    };
    const auto strip = [](const TCase& c) {
        std::string points, index;
        for (int i = 0; i <= c.Quads; ++i) {
            const std::string x = i % 3 == 0 ? std::to_string(i) + "e0"
                : i % 3 == 1                 ? "+" + std::to_string(i)
                                             : std::to_string(i) + ".000000000000000000001";
            points += x + (c.Entity && i == 1 ? "&#32;0 -0," : " 0 -0,") + x + " .5E1 0\n";
        }
        for (int i = 0; i < c.Quads; ++i)
            index += std::to_string(2 * i) + " " + std::to_string(2 * i + 2) + " " + std::to_string(2 * i + 3) + " " +
                std::to_string(2 * i + 1) + " -1 ";
        const std::string q(1, c.Quote);
        return "<Shape DEF='s'><IndexedFaceSet coordIndex" + std::string(c.Assign) + q + index + q +
            "><Coordinate point" + c.Assign + q + points + q + "/></IndexedFaceSet></Shape>";
    };
    const TCase cases[] = {
        {3, "=", '\'', false, true},
        {4000, "=", '\'', false, false},
        {4000, " =\n ", '"', false, false},
        {4000, "=", '"', true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Quads) + c.Assign + c.Quote + (c.Entity ? " entity" : ""));
        auto doc = Parse(Scene(strip(c)));
        auto* coord = dynamic_cast<TVantrelX3DCoordinate*>(doc->GetAllNodesByTag("Coordinate").at(0));
        ASSERT_NE(coord, nullptr);
        ASSERT_EQ(coord->Points().size(), size_t(2 * c.Quads + 2));
        for (int i = 0; i <= c.Quads; ++i) {
            ExpectPoint(coord->Points()[size_t(2 * i)], float(i), 0, 0);
            ExpectPoint(coord->Points()[size_t(2 * i + 1)], float(i), 5, 0);
        }
        EXPECT_EQ(!coord->attribute_raw("point").empty(), c.KeptAsText);
        auto model = Load(Scene(strip(c)));
        const auto meshes = Meshes(*model);
        ASSERT_EQ(meshes.size(), 1u);
        EXPECT_EQ(IndexCount(meshes[0]), 6 * c.Quads);
    }
}

TEST(X3DGeometry, FacesLongerThanAFaceIndexAreSplitIntoTheSameFan)
{
    std::string index, points;
    const int n = 30;
    for (int i = 0; i < n; ++i) {
        index += std::to_string(i) + " ";
        points +=
            std::to_string(std::cos(i * 6.2831853 / n)) + " " + std::to_string(std::sin(i * 6.2831853 / n)) + " 0 ";
    }
    auto model = Load(Scene("<Shape><IndexedFaceSet coordIndex='" + index + "'><Coordinate point='" + points +
        "'/></IndexedFaceSet></Shape>"));
    const auto meshes = Meshes(*model);
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(IndexCount(meshes[0]), 3 * (n - 2));
    EXPECT_EQ(VertexCount(meshes[0]), n);
    // Every triangle of the fan has corner 0 first.
    const auto c = Corners(meshes[0]);
    for (size_t t = 0; t < c.size(); t += 3) ExpectPoint(c[t], 1, 0, 0);

    const TFaceIndexArray faces = X3DFaces(X3DInts(index, "i"), false);
    ASSERT_EQ(faces.size(), 3u);
    EXPECT_EQ(faces[0].Count, 12);
    EXPECT_EQ(faces[1].Indices[1], 11);
}

TEST(X3DGeometry, ListFieldsGroupTheirNumbersAndDropAShortRest)
{
    // Blanks and commas separate; a word that is no number reads as 0.
    struct TCase {
        const char* Text;
        std::vector<float> Flat; // the values of the whole groups, in order
    };
    const TCase cases[] = {
        {"", {}},
        {" ,, \t\n", {}},
        {"1 2 3", {1, 2, 3}},
        {"1,2,3,4", {1, 2, 3}},
        {"1e1 -2.5 +.5, x 7", {10, -2.5f, 0.5f}},
        {"0 0 1, 0 1 0 ,1 0 0", {0, 0, 1, 0, 1, 0, 1, 0, 0}},
        {"nan? 3 4 5 6", {0, 3, 4}},
    };
    for (const TCase& c : cases) {
        const TPoint3DArray points = X3DPoint3DArray(c.Text);
        ASSERT_EQ(points.size() * 3, c.Flat.size()) << c.Text;
        for (size_t i = 0; i < points.size(); ++i)
            ExpectPoint(points[i], c.Flat[3 * i], c.Flat[3 * i + 1], c.Flat[3 * i + 2], c.Text);
        const TAlphaColorFArray colors = X3DColorArray(c.Text);
        ASSERT_EQ(colors.size(), points.size()) << c.Text;
        for (size_t i = 0; i < colors.size(); ++i) {
            EXPECT_FLOAT_EQ(colors[i].B, c.Flat[3 * i + 2]) << c.Text;
            EXPECT_FLOAT_EQ(colors[i].A, 1) << c.Text;
        }
    }
    const TPointFArray uv = X3DPointFArray("0.25 0.5, 1 0.75 9");
    ASSERT_EQ(uv.size(), 2u);
    EXPECT_FLOAT_EQ(uv[1].X, 1);
    EXPECT_FLOAT_EQ(uv[1].Y, 0.75f);
    EXPECT_EQ(X3DFloats("1, x 3").size(), 3u);

    // A token is a number only as a whole: one that starts like a short decimal but goes on
    // reads as 0, and forms a short decimal does not take still read as the number they are.
    struct TFloats {
        const char* Text;
        std::vector<float> Values;
    };
    const TFloats lists[] = {
        {"1.5x 2", {0, 2}},
        {"1e5x,1.2.3 -0 .5", {0, 0, -0.0f, 0.5f}},
        {"1e 1e+ 0x10 --1 - . 7", {0, 0, 0, 0, 0, 0, 7}},
        {"+1,+.25\t1e00005 12345678901234567890", {1, 0.25f, 1e5f, 12345678901234567890.0f}},
        {"inf -1E-2,0.1", {std::numeric_limits<float>::infinity(), -0.01f, 0.1f}},
        {"3.4028235e38 1e39 16777217", {3.4028235e38f, 0, 16777216}},
    };
    for (const TFloats& c : lists) {
        const TSingleArray v = X3DFloats(c.Text);
        ASSERT_EQ(v.size(), c.Values.size()) << c.Text;
        for (size_t i = 0; i < v.size(); ++i)
            EXPECT_EQ(std::bit_cast<uint32_t>(v[i]), std::bit_cast<uint32_t>(c.Values[i])) << c.Text << " #" << i;
    }

    // Faces end at each -1 (an empty run makes an empty face) and at the end of the list.
    const TFaceIndexArray faces = X3DFaces(X3DInts("0 1 2 -1 -1 3 4 5 6 -1 7 8 9", "i"), false);
    ASSERT_EQ(faces.size(), 4u);
    EXPECT_EQ(faces[0].Count, 3);
    EXPECT_EQ(faces[1].Count, 0);
    EXPECT_EQ(faces[2].Count, 4);
    EXPECT_EQ(faces[2].Kind, TFaceIndexKind::Quad);
    EXPECT_EQ(faces[3].Count, 3);
    EXPECT_EQ(faces[3].Indices[2], 9);
    EXPECT_EQ(X3DFaces(X3DInts("0 1 2 3 4 5 6", "i"), true).size(), 2u);
}

TEST(X3DGeometry, LongListsReadEachTokenAsTheWordReaderDoes)
{
    // Long lists take the window scan where the processor has one: every token, whatever its
    // form and its neighbours, reads as the word reader reads it alone (a word that is no
    // number as 0). Zeros of both signs sit among other values, and the forms the window does
    // not take (long runs, exponents, glued bytes, a lone sign) among those it does.
    const char* const tokens[] = {"0.000000", "-0.000000", "1.000000", "0.001412", "-0.5", "7", "-3", "0.", "-0.",
        "1234567.1234567", "-7654321.7654321", "12345678.5", "0.12345678", "1e5", "-2.5E-3", ".5", "+1", "-", ".",
        "1.5x", "x", "0x10", "3.4028235e38", "16777217", "0.1", "0.3", "9999999.9999999", "00000001.1"};
    const char* const separators[] = {" ", ",", " , ", "\t", "\n  ", ",,"};
    std::string text;
    for (int round = 0; round < 5; ++round)
        for (size_t i = 0; i < std::size(tokens); ++i) {
            text += tokens[(i * 7 + size_t(round) * 3) % std::size(tokens)];
            text += separators[(i + size_t(round)) % std::size(separators)];
        }
    // Every length of whole part and fraction up to nine, with a point or not, with a sign or
    // not, of varied digits.
    uint32_t seed = 12345;
    const auto digits = [&](int ACount) {
        std::string d;
        for (int i = 0; i < ACount; ++i) {
            seed = seed * 1664525u + 1013904223u;
            d += char('0' + (seed >> 24) % 10);
        }
        return d;
    };
    for (int whole = 0; whole <= 9; ++whole)
        for (int fraction = -1; fraction <= 9; ++fraction)
            for (const char* sign : {"", "-"}) {
                text += sign + digits(whole);
                if (fraction >= 0) text += "." + digits(fraction);
                text += separators[size_t(whole + fraction + 1) % std::size(separators)];
            }
    text += "2.75 -0.000000 1"; // the last tokens end the text, closer to it than a window
    const std::vector<float> want = WordReaderFloats(text, " ,\t\n");
    ASSERT_GE(text.size(), 1024u);

    const TSingleArray got = X3DFloats(text);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i])) << "#" << i;
    const TPoint3DArray points = X3DPoint3DArray(text);
    ASSERT_EQ(points.size(), want.size() / 3);
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(std::bit_cast<uint32_t>(points[i].X), std::bit_cast<uint32_t>(want[3 * i])) << "#" << i;
        EXPECT_EQ(std::bit_cast<uint32_t>(points[i].Z), std::bit_cast<uint32_t>(want[3 * i + 2])) << "#" << i;
    }
    const TPointFArray uv = X3DPointFArray(text);
    ASSERT_EQ(uv.size(), want.size() / 2);
    for (size_t i = 0; i < uv.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(uv[i].Y), std::bit_cast<uint32_t>(want[2 * i + 1])) << "#" << i;
}

TEST(X3DGeometry, RunsOfNumbersWrittenAlikeReadAsTheWordReaderReadsEach)
{
    // Long runs of one form (sign, digits before and after the point, one separator) are read a
    // stretch at a time. Each run breaks off somewhere: another form, two separators, a word
    // that is no number, an exponent, a value halfway between two floats; and the runs are of
    // every length, so that stretches end inside numbers and close to the end of the text.
    uint32_t seed = 777;
    const auto digits = [&](int ACount) {
        std::string d;
        for (int i = 0; i < ACount; ++i) {
            seed = seed * 1664525u + 1013904223u;
            d += char('0' + (seed >> 24) % 10);
        }
        return d;
    };
    const char* const breaks[] = {"0.5", "  ", "x", "1e5", "8388608.5", "-8388609.5", ",", "-", "12345678"};
    std::string text;
    int run = 0;
    for (int whole = 0; whole <= 8; ++whole)
        for (int fraction = -1; fraction <= 8; ++fraction)
            for (const char* sign : {"", "-"}) {
                if (whole == 0 && fraction <= 0) continue;
                const char separator = run % 3 == 0 ? ',' : run % 3 == 1 ? ' ' : '\n';
                for (int i = 0, n = 20 + run % 37; i < n; ++i) {
                    text += sign + digits(whole);
                    if (fraction >= 0) text += "." + digits(fraction);
                    text += separator;
                    // Halfway values in the middle of a run of their own form.
                    if (whole == 7 && fraction == 1 && i == 9) text += std::string(sign) + "8388608.5" + separator;
                }
                text += breaks[size_t(run) % std::size(breaks)];
                text += ' ';
                ++run;
            }
    text += "0.25 0.50 0.75 1.00 1.25"; // a run cut short by the end of the text
    const std::vector<float> want = WordReaderFloats(text, " ,\n");

    const TSingleArray got = X3DFloats(text);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i])) << "#" << i;
    const TPoint3DArray points = X3DPoint3DArray(text);
    ASSERT_EQ(points.size(), want.size() / 3);
    for (size_t i = 0; i < points.size(); ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(points[i].X), std::bit_cast<uint32_t>(want[3 * i])) << "#" << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(points[i].Y), std::bit_cast<uint32_t>(want[3 * i + 1])) << "#" << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(points[i].Z), std::bit_cast<uint32_t>(want[3 * i + 2])) << "#" << i;
    }
    // The halfway values are there, rounded to even as the word reader rounds them.
    EXPECT_NE(std::find(got.begin(), got.end(), 8388608.0f), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), -8388610.0f), got.end());
}

TEST(X3DGeometry, IndexListsReadEveryIntegerFormAndRefuseWhatIsNone)
{
    // Short digit runs, signs, leading zeros, ten digits and the ends of the 32-bit range.
    const TIntegerArray v = X3DInts("7,-1 007 -0 +5 1234567890 -2147483648 2147483647 999999999 -999999999", "i");
    const TIntegerArray want = {7, -1, 7, 0, 5, 1234567890, INT32_MIN, INT32_MAX, 999999999, -999999999};
    EXPECT_EQ(v, want);
    for (const char* bad : {"2147483648", "-2147483649", "1.5", "-", "12a", "0x10", "--1"}) {
        try {
            X3DInts(std::string("1 ") + bad, "f");
            ADD_FAILURE() << bad;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("invalid integer \"" + std::string(bad) + "\" in field \"f\""),
                std::string::npos)
                << e.what();
        }
    }
}

TEST(X3DGeometry, LongIndexListsReadEachIntegerAsShortOnesDo)
{
    // Long lists are read a stretch at a time: every width up to ten digits, with a sign or
    // not, leading zeros, runs of separators of every kind, numbers cut by the stretch's end
    // and the end of the text; a bad word deep inside fails as it does in a short list.
    uint32_t seed = 99;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const char* const separators[] = {" ", ",", " , ", "\t", "\n  ", ",,", "   "};
    std::string text;
    TIntegerArray want;
    for (int i = 0; i < 3000; ++i) {
        const int width = 1 + int(next() >> 24) % (i % 50 == 49 ? 10 : 8);
        std::string digits;
        for (int k = 0; k < width; ++k) digits += char('0' + (next() >> 24) % 10);
        const bool negative = (next() >> 24) % 4 == 0;
        const long long v = std::stoll(digits);
        if (v > INT32_MAX) continue;
        text += (negative ? "-" : "") + digits;
        want.push_back(Integer(negative ? -v : v));
        text += i % 9 == 0 ? separators[(next() >> 24) % std::size(separators)] : " ";
        if (i % 700 == 0) text += "-1 "; // the usual face end, and a number of two bytes
        if (i % 700 == 0) want.push_back(-1);
    }
    text += "12345678"; // the last number ends the text
    want.push_back(12345678);
    ASSERT_GE(text.size(), 1024u);
    EXPECT_EQ(X3DInts(text, "i"), want);

    for (const char* bad : {"2147483648", "1.5", "-", "12a", "1-2", "--1", "+"}) {
        for (const size_t at : {size_t(0), size_t(5), size_t(60), text.size() / 2}) {
            std::string broken = text;
            const size_t cut = broken.find(' ', at);
            broken.insert(cut + 1, std::string(bad) + " ");
            try {
                X3DInts(broken, "f");
                ADD_FAILURE() << bad << " at " << at;
            } catch (const std::exception& e) {
                EXPECT_NE(std::string(e.what()).find("invalid integer \"" + std::string(bad) + "\" in field \"f\""),
                    std::string::npos)
                    << e.what();
            }
        }
    }
}

TEST(X3DGeometry, ASplitFaceTakesTheTextureIndicesOfTheSamePieces)
{
    // A 14-corner face becomes the pieces (0..11) and (0, 11, 12, 13); the texture index list
    // splits alike, so every corner keeps the texture coordinate of its own corner.
    std::string index, points, uv;
    const int n = 14;
    for (int i = 0; i < n; ++i) {
        index += std::to_string(i) + " ";
        points +=
            std::to_string(std::cos(i * 6.2831853 / n)) + " " + std::to_string(std::sin(i * 6.2831853 / n)) + " 0 ";
        uv += std::to_string(i) + " 0 ";
    }
    auto model = Load(Scene("<Shape><IndexedFaceSet coordIndex='" + index + "-1' texCoordIndex='" + index +
        "'><Coordinate point='" + points + "'/><TextureCoordinate point='" + uv + "'/></IndexedFaceSet></Shape>"));
    const auto meshes = Meshes(*model);
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(IndexCount(meshes[0]), 3 * (n - 2));
    EXPECT_EQ(VertexCount(meshes[0]), n);
    const TFaceIndexArray faces = X3DFaces(X3DInts(index, "i"), false);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[1].Count, 4);
    EXPECT_EQ(faces[1].Indices[0], 0);
    EXPECT_EQ(faces[1].Indices[1], 11);
    EXPECT_EQ(faces[1].Indices[3], 13);
}

TEST(X3DGeometry, TextureCoordinatesNeedAnIndexAndSetsCarryColoursAndNormals)
{
    const std::string coords = "<Coordinate point='0 0 0 1 0 0 0 1 0'/>";
    const std::string tex = "<TextureCoordinate point='0 0 1 0 0 1'/>";
    auto model = Load(Scene("<Shape DEF='noindex'><IndexedFaceSet coordIndex='0 1 2'>" + coords + tex +
        "</IndexedFaceSet></Shape>"
        "<Shape DEF='indexed'><IndexedFaceSet coordIndex='0 1 2' texCoordIndex='2 1'>" +
        coords + tex +
        "</IndexedFaceSet></Shape>"
        "<Shape DEF='ts'><IndexedTriangleSet index='0 1 2 1'>" +
        coords +
        "<Color color='1 0 0 0 1 0 0 0 1'/><Normal vector='0 1 0 0 1 0 0 1 0'/></IndexedTriangleSet></Shape>"));
    const auto meshes = Meshes(*model);
    ASSERT_EQ(meshes.size(), 3u);
    const fmx::TVertexBuffer* indexed = meshes[1]->VertexSource();
    // Corner 0 takes texture index 2, corner 1 index 1, corner 2 none (a shorter index list).
    bool seen = false;
    for (int i = 0; i < indexed->GetLength(); ++i)
        if (indexed->GetVertex(i).X == 0 && indexed->GetVertex(i).Y == 0) {
            EXPECT_FLOAT_EQ(indexed->GetTexCoord(0, i).Y, 1);
            seen = true;
        }
    EXPECT_TRUE(seen);

    TMeshDef* ts = meshes[2];
    EXPECT_EQ(IndexCount(ts), 3); // the incomplete last triangle is dropped
    for (int i = 0; i < ts->VertexSource()->GetLength(); ++i) {
        const TPoint3D p = ts->VertexSource()->GetVertex(i);
        const TAlphaColorF c = ts->VertexSource()->GetColorF(0, i);
        // Colours in r, g, b order, one per position index.
        const int at = p.X == 1 ? 1 : p.Y == 1 ? 2 : 0;
        EXPECT_FLOAT_EQ(at == 0 ? c.R : at == 1 ? c.G : c.B, 1) << i;
        // The normals given survive.
        ExpectPoint(ts->VertexSource()->GetNormal(i), 0, 1, 0);
    }
}

TEST(X3DGeometry, PrimitivesGiveMeshesWithoutVertices)
{
    auto doc =
        Parse(Scene("<Shape><Sphere/></Shape><Shape><Box size='1 2 3'/></Shape><Shape><Plane size='4 5'/></Shape>"));
    auto spheres = doc->GetAllNodesByTag("Sphere");
    ASSERT_EQ(spheres.size(), 1u);
    auto* sphere = dynamic_cast<TVantrelX3DSphere*>(spheres[0]);
    EXPECT_FLOAT_EQ(sphere->Radius(), 1.0f);
    EXPECT_EQ(sphere->Subdivision(), TPoint(24, 24));
    auto model = doc->ToModelDefinition(nullptr, nullptr);
    const auto meshes = Meshes(*model);
    ASSERT_EQ(meshes.size(), 3u);
    for (TMeshDef* m : meshes) {
        EXPECT_EQ(VertexCount(m), 0);
        EXPECT_EQ(m->Id().rfind("X3D_Mesh_", 0), 0u) << m->Id();
    }
    // Numbered on, across loads.
    EXPECT_NE(meshes[0]->Id(), meshes[1]->Id());
}

// ---- shapes, transforms, appearance

TEST(X3DShape, TransformsApplyScaleAxisAngleRotationCentreAndTranslationNearestFirst)
{
    const struct {
        const char* Attrs;
        TPoint3D In, Out;
    } cases[] = {
        {"scale='2 2 2' translation='1 0 0'", {1, 0, 0}, {3, 0, 0}},
        {"rotation='0 1 0 1.5707963'", {1, 0, 0}, {0, 0, -1}},
        {"rotation='0 0 1 1.5707963' center='1 0 0'", {2, 0, 0}, {1, 1, 0}},
        {"rotation='0 0 0 1'", {1, 2, 3}, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        auto doc = Parse(Scene(std::string("<Transform ") + c.Attrs + "><Shape/></Transform>"));
        auto* shape = dynamic_cast<TVantrelX3DShape*>(doc->GetAllNodesByTag("Shape").at(0));
        const TPoint3D out = c.In * shape->SceneTransformation();
        ExpectPoint(out, c.Out.X, c.Out.Y, c.Out.Z, c.Attrs);
    }
    auto model = Load(Scene("<Transform translation='10 0 0'><Group><Transform scale='2 2 2'>"
                            "<Shape/></Transform></Group></Transform>"));
    const TPoint3D p = TPoint3D(1, 0, 0) * Meshes(*model).at(0)->Transform();
    ExpectPoint(p, 12, 0, 0, "scale first, then the outer translation");
}

TEST(X3DShape, MaterialsTakeTheFormatsDefaultsAndColoursInOrder)
{
    auto model = Load(Scene(
        "<Shape DEF='bare'><Appearance><Material/></Appearance></Shape>"
        "<Shape DEF='set'><Appearance><Material DEF='m' diffuseColor='1 0 0' specularColor='0 0 1' "
        "emissiveColor='0.1,0.2,0.3' ambientIntensity='0.5' shininess='0.7' transparency='0.25'/></Appearance></Shape>"
        "<Shape DEF='again'><Appearance><Material USE='m'/></Appearance></Shape>"
        "<Shape DEF='other'><Appearance><Material/></Appearance></Shape>"
        "<Shape DEF='none'><Appearance/></Shape>"));
    const auto meshes = Meshes(*model);
    ASSERT_EQ(meshes.size(), 5u);
    TMaterialDef* bare = meshes[0]->Material()->Reference;
    EXPECT_EQ(bare->Kind, TMaterialDefKind::mkColor);
    EXPECT_FLOAT_EQ(bare->Diffuse.R, 0.8f);
    EXPECT_FLOAT_EQ(bare->Diffuse.A, 1.0f);
    EXPECT_FLOAT_EQ(bare->Ambient.G, 0.2f);
    EXPECT_FLOAT_EQ(bare->Specular.R, 0.0f);
    EXPECT_FLOAT_EQ(bare->SpecPow, 0.2f);

    TMaterialDef* set = meshes[1]->Material()->Reference;
    EXPECT_EQ(set->Id(), "m");
    EXPECT_FLOAT_EQ(set->Diffuse.R, 1);
    EXPECT_FLOAT_EQ(set->Diffuse.B, 0);
    EXPECT_FLOAT_EQ(set->Diffuse.A, 0.75f);
    EXPECT_FLOAT_EQ(set->Specular.B, 1);
    EXPECT_FLOAT_EQ(set->Emissive.R, 0.1f);
    EXPECT_FLOAT_EQ(set->Emissive.B, 0.3f);
    EXPECT_FLOAT_EQ(set->Ambient.R, 0.5f);
    EXPECT_FLOAT_EQ(set->SpecPow, 0.7f);

    EXPECT_EQ(meshes[2]->Material()->Reference, set);
    EXPECT_EQ(meshes[2]->Material()->Id(), "m");
    // Materials without DEF each get an id of their own.
    TMaterialDef* other = meshes[3]->Material()->Reference;
    EXPECT_NE(other, bare);
    EXPECT_NE(other->Id(), bare->Id());
    EXPECT_EQ(meshes[4]->Material(), nullptr);
    EXPECT_EQ(model->Materials().Count(), 3);
}

TEST(X3DShape, TheFirstUrlThatNamesARegularFileInsideTheModelsTreeIsTheTexture)
{
    test_support::TempDir dir("x3d_tex");
    std::filesystem::create_directories(dir.Path() / "models" / "folder.png");
    reader_test::WriteFile(dir.Path() / "models" / "wood.png", "not decoded yet");
    reader_test::WriteFile(dir.Path() / "outside.png", "x");
    const std::string path = dir / "models/scene.x3d";
    const auto texture = [&](const std::string& AUrl) -> std::string {
        auto model =
            Load(Scene("<Shape><Appearance><Material/><ImageTexture url='" + AUrl + "'/></Appearance></Shape>"), path);
        TMaterialDef* m = Meshes(*model).at(0)->Material()->Reference;
        EXPECT_EQ(m->Kind, TMaterialDefKind::mkDefault);
        TTextureDef* t = m->GetTexture(TColorChannelDef::Diffuse);
        return t && t->AssetRef() ? t->AssetRef()->OriginalFilename() : std::string();
    };
    EXPECT_NE(
        texture("\"missing.png\" \"https://example.org/wood.png\" \"folder.png\" \"wood.png\"").find("models/wood.png"),
        std::string::npos);
    EXPECT_NE(texture("wood.png").find("wood.png"), std::string::npos);
    EXPECT_EQ(texture("\"../outside.png\""), "");
    EXPECT_EQ(texture("\"" + (dir / "outside.png") + "\""), "");
    EXPECT_EQ(texture("\"folder.png\""), "");
}

// X3D 4 holds the maps inside the material, each under the field its containerField names: a
// colour map and a normal map give a normal-mapped material with both; a physical material's
// base colour and base map are its diffuse colour and map. Without them the material kept only
// its colour and drew flat.
TEST(X3DShape, MapsInsideAnX3D4MaterialAreItsTextures)
{
    test_support::TempDir dir("x3d_tex4");
    reader_test::WriteFile(dir.Path() / "colour.png", "not decoded yet");
    reader_test::WriteFile(dir.Path() / "normal.png", "not decoded yet");
    const std::string path = dir / "scene.x3d";
    const auto file = [](const TMaterialDef* AMaterial, TColorChannelDef AChannel) -> std::string {
        const TTextureDef* t = AMaterial->GetTexture(AChannel);
        return t && t->AssetRef() ? std::filesystem::path(t->AssetRef()->OriginalFilename()).filename().string()
                                  : std::string();
    };
    struct TCase {
        const char* Name;
        std::string Material;
        TMaterialDefKind Kind;
        const char* Colour;
        const char* Normal;
    };
    const TCase cases[] = {
        {"colour and normal maps",
            "<Material diffuseColor='1 1 1'><ImageTexture containerField='diffuseTexture' url='\"colour.png\"'/>"
            "<ImageTexture containerField='normalTexture' url='\"normal.png\"'/></Material>",
            TMaterialDefKind::mkNormalMap, "colour.png", "normal.png"},
        {"physical base map",
            "<PhysicalMaterial baseColor='0 0 1'><ImageTexture containerField='baseTexture' url='\"colour.png\"'/>"
            "</PhysicalMaterial>",
            TMaterialDefKind::mkDefault, "colour.png", ""},
        {"normal map alone", "<Material><ImageTexture containerField='normalTexture' url='\"normal.png\"'/></Material>",
            TMaterialDefKind::mkNormalMap, "", "normal.png"},
        {"a map under another field",
            "<Material><ImageTexture containerField='specularTexture' url='\"colour.png\"'/></Material>",
            TMaterialDefKind::mkColor, "", ""},
        {"a missing normal map",
            "<Material><ImageTexture containerField='normalTexture' url='\"gone.png\"'/></Material>",
            TMaterialDefKind::mkColor, "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto model = Load(Scene("<Shape><Appearance>" + c.Material + "</Appearance></Shape>"), path);
        ASSERT_NE(Meshes(*model).at(0)->Material(), nullptr);
        const TMaterialDef* m = Meshes(*model).at(0)->Material()->Reference;
        EXPECT_EQ(m->Kind, c.Kind);
        EXPECT_EQ(file(m, TColorChannelDef::Diffuse), c.Colour);
        EXPECT_EQ(file(m, TColorChannelDef::Normal), c.Normal);
    }
    // The base colour, red green blue as written (stored as the reader stores every colour).
    auto model =
        Load(Scene("<Shape><Appearance><PhysicalMaterial baseColor='0.25 0.5 0.75'/></Appearance></Shape>"), path);
    const TMaterialDef* m = Meshes(*model).at(0)->Material()->Reference;
    auto diffuse =
        Load(Scene("<Shape><Appearance><Material diffuseColor='0.25 0.5 0.75'/></Appearance></Shape>"), path);
    const TMaterialDef* d = Meshes(*diffuse).at(0)->Material()->Reference;
    EXPECT_EQ(m->Diffuse.R, d->Diffuse.R);
    EXPECT_EQ(m->Diffuse.B, d->Diffuse.B);
    EXPECT_NE(m->Diffuse.R, m->Diffuse.B);
}

TEST(X3DGeometry, OwnTriangleListGivesEachOriginalIndexOnceInReversedCornerOrder)
{
    TVantrelX3DIndexedFaceSet set(nullptr, nullptr, "", "IndexedFaceSet");
    TX3DVertexTriangle a, b;
    for (int c = 0; c < 3; ++c) {
        a[size_t(c)].OriginalIndex = c;
        a[size_t(c)].Coord = TPoint3D(float(c), 0, 0);
        b[size_t(c)].OriginalIndex = c + 1;
        b[size_t(c)].Coord = TPoint3D(float(c + 1), 0, 0);
    }
    set.SetTriangles({a, b});
    TX3DVertexDataArray vertices;
    TIntegerArray indices;
    set.GetVertexData(vertices, indices);
    ASSERT_EQ(vertices.size(), 4u);
    EXPECT_EQ(indices, TIntegerArray({0, 1, 2, 3, 0, 1}));
    EXPECT_EQ(vertices[0].OriginalIndex, 2);
    EXPECT_EQ(vertices[3].RenderIndex, 3);
    EXPECT_FLOAT_EQ(set.GetCoords()[3].X, 3);
    b[1].OriginalIndex = -1;
    set.SetTriangles({a, b});
    EXPECT_THROW(set.GetVertexData(vertices, indices), EVantrelLoaderException);
}

// A file's long lists give their text back as they are read (a few MB at a time, where the
// document's buffer is a mapping of its own): every list of several steps, with tokens of every
// form across the steps, reads as the same text read from memory (which keeps all of it).
TEST(X3DGeometry, ListsWhoseTextGoesBackAsTheyAreReadGiveTheSameModel)
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20); // the document's buffer a mapping of its own
#endif
    uint32_t seed = 11;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const char* const odd[] = {"1e-3", "-0", "+2.5", "123456789.125", "0.000000001", "7,", "1.5E2", "-.5"};
    const auto number = [&] {
        const uint32_t r = next();
        if (r % 61 == 0) return std::string(odd[(r >> 8) % std::size(odd)]);
        return std::to_string(int(r >> 20) - 2048) + "." + std::to_string((r >> 4) % 1000000);
    };
    const auto blank = [&] { return (next() >> 9) % 7 == 0 ? std::string(",\n\t") : std::string(" "); };
    constexpr int kPoints = 70000, kTriangles = 90000;
    std::string points, normals, uvs, colours, faces, triangles;
    for (int i = 0; i < kPoints; ++i) {
        for (int k = 0; k < 3; ++k) points += number() + blank(), normals += number() + blank();
        for (int k = 0; k < 2; ++k) uvs += number() + blank();
        for (int k = 0; k < 3; ++k) colours += std::to_string((next() >> 8) % 1000) + "e-3 ";
    }
    for (int t = 0; t < kTriangles; ++t) {
        for (int k = 0; k < 3; ++k) faces += std::to_string((next() >> 4) % kPoints) + blank();
        faces += t % 5 ? "-1 " : "-1,";
        triangles += std::to_string((next() >> 4) % kPoints) + blank();
    }
    ASSERT_GT(points.size(), size_t(2) << 20); // steps of the reading
    const std::string text = Scene("<Shape><IndexedFaceSet coordIndex='" + faces + "'><Coordinate point='" + points +
        "'/><Normal vector='" + normals + "'/><TextureCoordinate point='" + uvs + "'/><Color color='" + colours +
        "'/></IndexedFaceSet></Shape><Shape><IndexedTriangleSet index='" + triangles + "'><Coordinate point='" +
        points + "'/></IndexedTriangleSet></Shape>");
    // Apart from what differs per load: the model's id and file name, the meshes' numbered ids.
    const auto comparable = [](TModelDefPtr AModel) {
        AModel->SetId("model");
        AModel->SetFilename("");
        std::string json = AModel->ToJSON()->ToJSON();
        for (size_t at = json.find("X3D_Mesh_"); at != std::string::npos; at = json.find("X3D_Mesh_", at + 1)) {
            size_t end = at + 9;
            while (end < json.size() && std::isdigit(static_cast<unsigned char>(json[end]))) ++end;
            json.erase(at + 9, end - at - 9);
        }
        return json;
    };
    const std::string path =
        (std::filesystem::temp_directory_path() / ("shapeloom_x3d_given_back_" + std::to_string(::getpid()) + ".x3d"))
            .string();
    std::ofstream(path, std::ios::binary) << text;
    TVantrelLoaderX3D loader;
    fmx::TFileStream file(path, fmx::fmOpenRead | fmx::fmShareDenyWrite);
    const std::string fromFile =
        comparable(loader.LoadModelDefFromStream(&file, TVantrelLoadOptions::Create(path, nullptr, nullptr)));
    std::filesystem::remove(path);
    EXPECT_EQ(fromFile, comparable(Load(text)));
    EXPECT_EQ(Meshes(*Load(text)).size(), 2u);
}
