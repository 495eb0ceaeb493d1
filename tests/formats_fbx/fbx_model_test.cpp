#include "lib/formats/fbx/fbx_loader.h"

#include "framework/core/log.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/interpolators.h"
#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/material_def.h"
#include "lib/defs/skeleton_def.h"
#include "lib/defs/texture_def.h"
#include "lib/formats/fbx/fbx_model.h"
#include "lib/utils/math.h"
#include "tests/formats_fbx/fbx_writer.h"
#include "tests/scene_anim/anim_fixtures.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/test_support.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

using namespace vantrel;
using namespace fbx_test;
using reader_test::Load;

namespace {

const int64_t Sec = FBXTicksPerSecond;

// A quad and a triangle over four control points, with a normal layer.
Node Geometry(int64_t id, std::vector<Node> layers, std::vector<int32_t> polygons = {0, 1, 2, -4, 2, 3, -1})
{
    std::vector<Node> c = {
        N("Vertices", {ArrD({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, true)}), N("PolygonVertexIndex", {ArrI(polygons)})};
    for (auto& l : layers) c.push_back(std::move(l));
    return N("Geometry", {L(id), S(ObjName("g", "Geometry")), S("Mesh")}, std::move(c));
}

Node Normals(
    const std::string& mapping, const std::string& ref, std::vector<double> normals, std::vector<int32_t> index = {})
{
    std::vector<Node> data = {N("Normals", {ArrD(normals)})};
    if (!index.empty()) data.push_back(N("NormalsIndex", {ArrI(index)}));
    return Layer("LayerElementNormal", mapping, ref, std::move(data));
}

std::vector<double> Repeat(int n, double x, double y, double z)
{
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.insert(v.end(), {x, y, z});
    return v;
}

// Scene with one mesh "Box" (model 100, geometry 200) under the root.
Scene BoxScene(std::vector<Node> layers, std::vector<Node> entries = {})
{
    Scene s;
    s.Model(100, "Box", "Mesh", std::move(entries));
    s.Objects.push_back(Geometry(200, std::move(layers)));
    s.OO(200, 100);
    s.OO(100, 0);
    return s;
}

class FBXModelTest : public ::testing::Test
{
protected:
    TVantrelLoaderFBX loader;

    TModelDefPtr Read(const Scene& s, const std::string& path = "scene.fbx") { return Load(loader, s.Bytes(), path); }
    std::string Error(const std::string& bytes)
    {
        return test_support::MessageOf<fmx::Exception>([&] { Load(loader, bytes, "scene.fbx"); });
    }
    static TMeshDef* Mesh(TModelDef* model, const std::string& id)
    {
        return dynamic_cast<TMeshDef*>(model->FindChildById(id, true));
    }
};

// A 1 x 1 red PNG.
const std::string Png("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
                      "\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0"
                      "\x1f\x00\x05\x00\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

std::vector<TPoint3D> Corners(const TMeshDef* mesh)
{
    std::vector<TPoint3D> out;
    for (int i = 0; i < mesh->IndexSource()->GetLength(); ++i)
        out.push_back(mesh->VertexSource()->GetVertex(int32_t(mesh->IndexSource()->GetIndex(i))));
    return out;
}

} // namespace

TEST_F(FBXModelTest, HeaderVersionsAndRequiredSections)
{
    Scene s = BoxScene({Normals("ByPolygonVertex", "Direct", Repeat(7, 0, 0, 1))});
    for (uint32_t v : {7000u, 7800u}) {
        s.Version = v;
        EXPECT_EQ(
            Error(s.Bytes()), fmx::Format("version %d of FBX format not supported (only v7.1 - v7.7)", {int64_t(v)}));
    }
    s.Version = 7500;
    {
        fmx::TLogCapture log;
        auto model = Read(s);
        EXPECT_TRUE(log.Contains("FBX format v7.5 detected - Entering experimental mode"));
        EXPECT_EQ(model->Id().substr(0, 8), "FBXModel");
        EXPECT_NE(Mesh(model.get(), "Box"), nullptr);
    }
    EXPECT_NE(Error("; FBX 7.3.0 project file\n; ----\nFBXHeaderExtension: {\n}\n").find("ASCII"), std::string::npos);
    EXPECT_EQ(Error(Write({N("Objects")})), "failed to find \"Connections\" node in file structure");
    EXPECT_EQ(Error(Write({N("Connections")})), "failed to find \"Objects\" node in file structure (1)");
    EXPECT_FALSE(Error("").empty());
}

TEST_F(FBXModelTest, HeaderLinesStayOffTheConsole)
{
    // The version lines are debug chatter: with no sink installed nothing reaches the console.
    if (const char* debug = std::getenv("VANTREL_DEBUG_LOG"); debug && *debug && std::string(debug) != "0")
        GTEST_SKIP() << "debug lines are asked for";
    for (uint32_t v : {7400u, 7500u}) {
        Scene s = BoxScene({Normals("ByPolygonVertex", "Direct", Repeat(7, 0, 0, 1))});
        s.Version = v;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto model = Read(s);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(Mesh(model.get(), "Box"), nullptr);
        EXPECT_EQ(out, "") << v;
        EXPECT_EQ(err, "") << v;
    }
}

TEST_F(FBXModelTest, GlobalSettingsFillTheirFieldsByName)
{
    auto settings = [](std::vector<Node> entries) { return N("GlobalSettings", {}, {N("Properties70", {}, entries)}); };
    Scene s;
    s.Extra.push_back(settings({P("UpAxis", "int", {I(2)}), P("UpAxisSign", "int", {I(1)}),
        P("FrontAxis", "int", {I(-1)}), P("FrontAxisSign", "int", {I(257)}), P("CoordAxis", "int", {I(1)}),
        P("CoordAxisSign", "int", {I(-1)}), P("OriginalUpAxis", "int", {I(0)}), P("OriginalUpAxisSign", "int", {I(1)}),
        P("UnitScaleFactor", "double", {D(2.54)}), P(ObjName("OriginalUnitScaleFactor", "x"), "double", {D(100)}),
        P("AmbientColor", "ColorRGB", {D(0.25), D(0.5), D(1)}), P("DefaultCamera", "KString", {S("Producer Top")}),
        P("TimeMode", "enum", {I(6)}), P("TimeProtocol", "enum", {I(2)}), P("SnapOnFrameMode", "enum", {I(3)}),
        P("TimeSpanStart", "KTime", {L(-5)}), P("TimeSpanStop", "KTime", {L(int64_t(1) << 40)}),
        P("CustomFrameRate", "double", {D(24)}), P("TimeMarker", "KString", {S("m")}),
        P("CurrentTimeMarker", "int", {I(4)}), P("unitScaleFactor", "double", {D(7)}), P("Unknown", "int", {I(9)})}));
    s.Model(100, "Box", "Null");
    s.OO(100, 0);
    auto loaded = Read(s);
    auto* m = dynamic_cast<TFBXModel*>(loaded.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->FUpAxis, TFBXAxis::axisZ);
    EXPECT_EQ(m->FUpAxisSign, 1);
    EXPECT_EQ(m->FFrontAxis, TFBXAxis::axisZ); // a negative axis is passed over
    EXPECT_EQ(m->FFrontAxisSign, 1);           // kept in 8 bits
    EXPECT_EQ(m->FCoordAxis, TFBXAxis::axisY);
    EXPECT_EQ(m->FCoordAxisSign, -1);
    EXPECT_EQ(m->FOriginalUpAxis, TFBXAxis::axisX);
    EXPECT_EQ(m->FOriginalUpAxisSign, 1);
    EXPECT_EQ(m->FUnitScaleFactor, 2.54); // names compare exactly
    EXPECT_EQ(m->FOriginalUnitScaleFactor, 100.0);
    EXPECT_EQ(m->FAmbientColor.R, 0.25f);
    EXPECT_EQ(m->FAmbientColor.G, 0.5f);
    EXPECT_EQ(m->FAmbientColor.B, 1.0f);
    EXPECT_EQ(m->FDefaultCamera, "Producer Top");
    EXPECT_EQ(m->FTimeMode, 6);
    EXPECT_EQ(m->FTimeProtocol, 2);
    EXPECT_EQ(m->FSnapOnFrameMode, 3);
    EXPECT_EQ(m->FTimeSpanStart, -5);
    EXPECT_EQ(m->FTimeSpanStop, int64_t(1) << 40);
    EXPECT_EQ(m->FCustomFrameRate, 24.0);
    EXPECT_EQ(m->FTimeMarker, "m");
    EXPECT_EQ(m->FCurrentTimeMarker, 4);

    // Without the section every field keeps its default; a value of the wrong kind ends the load.
    Scene plain;
    plain.Model(100, "Box", "Null");
    plain.OO(100, 0);
    auto defaults = Read(plain);
    auto* d = dynamic_cast<TFBXModel*>(defaults.get());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->FUpAxis, TFBXAxis::axisY);
    EXPECT_EQ(d->FUnitScaleFactor, 1.0);
    EXPECT_EQ(d->FCustomFrameRate, -1.0);
    EXPECT_EQ(d->FCurrentTimeMarker, -1);
    Scene bad = plain;
    bad.Extra.push_back(settings({P("TimeMode", "KString", {S("six")})}));
    EXPECT_NE(Error(bad.Bytes()).find("invalid typecast"), std::string::npos);
}

TEST_F(FBXModelTest, PolygonsTriangulateAndLayerMappingsPickTheirElements)
{
    // ByPolygon normals: every corner of polygon m uses normal m.
    auto model = Read(BoxScene({Normals("ByPolygon", "Direct", {0, 0, 1, 0, 0, -1})}));
    TMeshDef* box = Mesh(model.get(), "Box");
    ASSERT_EQ(box->IndexSource()->GetLength(), 9); // a quad (two triangles) and a triangle
    const auto corners = Corners(box);
    // The fan (0, k+1, k) of the quad: corners 0, 2, 1 first.
    EXPECT_EQ(corners[0], TPoint3D(0, 0, 0));
    EXPECT_EQ(corners[1], TPoint3D(1, 1, 0));
    EXPECT_EQ(corners[2], TPoint3D(1, 0, 0));
    const auto normalOf = [&](int i) {
        const TPoint3D n = box->VertexSource()->GetNormal(int32_t(box->IndexSource()->GetIndex(i)));
        return n;
    };
    EXPECT_FLOAT_EQ(normalOf(0).Z, 1.0f);
    EXPECT_FLOAT_EQ(normalOf(8).Z, -1.0f);

    // ByVertex through an index: the control point picks the index entry.
    auto byVertex = Read(BoxScene({Normals("ByVertex", "IndexToDirect", {1, 0, 0, 0, 1, 0}, {1, 1, 0, 0})}));
    TMeshDef* bv = Mesh(byVertex.get(), "Box");
    for (int i = 0; i < bv->IndexSource()->GetLength(); ++i) {
        const uint32_t v = bv->IndexSource()->GetIndex(i);
        const TPoint3D p = bv->VertexSource()->GetVertex(int32_t(v));
        const TPoint3D n = bv->VertexSource()->GetNormal(int32_t(v));
        const bool firstTwo = p == TPoint3D(0, 0, 0) || p == TPoint3D(1, 0, 0);
        EXPECT_FLOAT_EQ(firstTwo ? n.Y : n.X, 1.0f) << i;
    }

    // One layer per polygon beside one per corner: each keeps its own mapping (the corner loop
    // of layers all mapped per corner is not the one taken).
    auto mixed = Read(BoxScene({Normals("ByPolygon", "Direct", {0, 0, 1, 0, 0, -1}),
        Layer("LayerElementUV", "ByPolygonVertex", "IndexToDirect",
            {N("UV", {ArrD({0.25, 0.75, 0.5, 0.125})}), N("UVIndex", {ArrI({0, 1, 1, 1, 1, 1, 0})})})}));
    TMeshDef* mx = Mesh(mixed.get(), "Box");
    ASSERT_EQ(mx->IndexSource()->GetLength(), 9);
    for (int i = 0; i < 9; ++i) {
        const int32_t v = int32_t(mx->IndexSource()->GetIndex(i));
        EXPECT_FLOAT_EQ(mx->VertexSource()->GetNormal(v).Z, i < 6 ? 1.0f : -1.0f) << i;
        // Control point 0 carries UV 0 in both polygons; every other corner UV 1.
        const bool origin = mx->VertexSource()->GetVertex(v) == TPoint3D(0, 0, 0);
        EXPECT_FLOAT_EQ(mx->VertexSource()->GetTexCoord(0, v).X, origin ? 0.25f : 0.5f) << i;
    }

    // Without a normal layer the normals are computed from the faces (+z for this winding or -z).
    auto computed = Read(BoxScene({}));
    TMeshDef* c = Mesh(computed.get(), "Box");
    const TPoint3D n = c->VertexSource()->GetNormal(0);
    EXPECT_NEAR(std::fabs(n.Z), 1.0f, 1e-5f);
}

// A mesh's big sources are let go once its vertices hold their values: its normals are still
// computed from its faces, and the small mesh read after it with the same cache keeps its own.
TEST_F(FBXModelTest, AMeshReadAfterABigOneKeepsItsOwnValues)
{
    constexpr int Triangles = 100000; // 300,000 control points: megabytes of each source
    std::vector<double> points;
    std::vector<int32_t> polygons;
    points.reserve(9 * Triangles);
    for (int k = 0; k < Triangles; ++k) {
        points.insert(points.end(), {double(k), 0, 0, double(k + 1), 0, 0, double(k), 1, 0});
        polygons.insert(polygons.end(), {3 * k, 3 * k + 1, ~(3 * k + 2)});
    }
    Scene s;
    s.Model(100, "Big", "Mesh");
    s.Objects.push_back(N("Geometry", {L(200), S(ObjName("big", "Geometry")), S("Mesh")},
        {N("Vertices", {ArrD(points, true)}), N("PolygonVertexIndex", {ArrI(polygons, true)})}));
    s.OO(200, 100);
    s.OO(100, 0);
    s.Model(101, "Box", "Mesh");
    s.Objects.push_back(Geometry(201, {Normals("ByPolygon", "Direct", {0, 0, 1, 0, 0, -1})}));
    s.OO(201, 101);
    s.OO(101, 0);
    auto model = Read(s);

    TMeshDef* big = Mesh(model.get(), "Big");
    ASSERT_EQ(big->IndexSource()->GetLength(), 3 * Triangles);
    for (const int k : {0, Triangles / 2, Triangles - 1}) {
        const int32_t v = int32_t(big->IndexSource()->GetIndex(3 * k));
        EXPECT_EQ(big->VertexSource()->GetVertex(v), TPoint3D(float(k), 0, 0)) << k;
        EXPECT_NEAR(std::fabs(big->VertexSource()->GetNormal(v).Z), 1.0f, 1e-5f) << k;
    }
    TMeshDef* box = Mesh(model.get(), "Box");
    ASSERT_EQ(box->IndexSource()->GetLength(), 9);
    const auto corners = Corners(box);
    EXPECT_EQ(corners[0], TPoint3D(0, 0, 0));
    EXPECT_EQ(corners[1], TPoint3D(1, 1, 0));
    EXPECT_EQ(corners[2], TPoint3D(1, 0, 0));
    for (int i = 0; i < 9; ++i) {
        const int32_t v = int32_t(box->IndexSource()->GetIndex(i));
        EXPECT_FLOAT_EQ(box->VertexSource()->GetNormal(v).Z, i < 6 ? 1.0f : -1.0f) << i;
    }
}

// The polygon and texture coordinate indices are read where they are stored, converted only
// from 64-bit arrays: every storage gives the same mesh, and a last polygon without its negative
// end keeps all its corners.
TEST_F(FBXModelTest, IndexArraysOfEveryStorageGiveTheSameMesh)
{
    const std::vector<int32_t> polygons = {0, 1, 2, -4, 2, 3, 1};
    const std::vector<int32_t> uvIndex = {0, 1, 1, 1, 1, 0, 1};
    const auto scene = [&](const Prop& APolygons, const Prop& AUVIndex) {
        Scene s;
        s.Model(100, "Box", "Mesh");
        s.Objects.push_back(N("Geometry", {L(200), S(ObjName("g", "Geometry")), S("Mesh")},
            {N("Vertices", {ArrD({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0})}), N("PolygonVertexIndex", {APolygons}),
                Layer("LayerElementUV", "ByPolygonVertex", "IndexToDirect",
                    {N("UV", {ArrD({0.25, 0.75, 0.5, 0.125})}), N("UVIndex", {AUVIndex})})}));
        s.OO(200, 100);
        s.OO(100, 0);
        return s;
    };
    const std::vector<int64_t> polygons64(polygons.begin(), polygons.end());
    // A texture coordinate index must be an "i" array; the polygons may be "l".
    const std::pair<Prop, Prop> storages[] = {{ArrI(polygons), ArrI(uvIndex)},
        {ArrI(polygons, true), ArrI(uvIndex, true)}, {ArrL(polygons64), ArrI(uvIndex)},
        {ArrL(polygons64, true), ArrI(uvIndex)}};
    for (size_t k = 0; k < std::size(storages); ++k) {
        SCOPED_TRACE(k);
        auto model = Read(scene(storages[k].first, storages[k].second));
        TMeshDef* box = Mesh(model.get(), "Box");
        // The quad's fan (0, 2, 1), (0, 3, 2), then the open triangle (2, 1, 3) wound the same way.
        const std::vector<TPoint3D> want = {
            {0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}};
        EXPECT_EQ(Corners(box), want);
        const auto uvOf = [&](int i) {
            return box->VertexSource()->GetTexCoord(0, int32_t(box->IndexSource()->GetIndex(i))).X;
        };
        // The quad's corner on point 0 and the open triangle's on point 3 carry UV 0.
        for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(uvOf(i), i == 0 || i == 3 || i == 8 ? 0.25f : 0.5f) << i;
    }
}

TEST_F(FBXModelTest, GeometryLookupsOutsideTheirArraysAndUnsupportedLayersRaise)
{
    struct Case {
        std::vector<Node> Layers;
        std::vector<int32_t> Polygons;
        const char* Fragment;
    };
    const std::vector<Case> cases = {
        {{Normals("ByPolygonVertex", "Direct", Repeat(3, 0, 0, 1))}, {0, 1, 2, -4, 2, 3, -1}, "Normal element 3"},
        {{Normals("ByVertex", "IndexToDirect", Repeat(2, 0, 0, 1), {0, 1})}, {0, 1, 2, -4}, "Normal index 2"},
        {{Normals("ByVertex", "IndexToDirect", Repeat(2, 0, 0, 1), {0, 1, 5, 0})}, {0, 1, 2, -4}, "Normal element 5"},
        {{Normals("ByEdge", "Direct", Repeat(9, 0, 0, 1))}, {0, 1, 2, -4},
            "TFBXModel.LoadGeometryFromNode(): NormalIndex.ByEdge not supported yet"},
        {{}, {0, 1, 9, -4}, "control point 9"},
        {{Layer("LayerElementUV", "ByPolygonVertex", "IndexToDirect",
             {N("UV", {ArrD({0, 0})}), N("UVIndex", {ArrI({0})})})},
            {0, 1, -3}, "UV index 1"},
    };
    for (const Case& c : cases) {
        Scene s;
        s.Model(100, "Box", "Mesh");
        s.Objects.push_back(Geometry(200, c.Layers, c.Polygons));
        s.OO(200, 100);
        s.OO(100, 0);
        EXPECT_NE(Error(s.Bytes()).find(c.Fragment), std::string::npos) << Error(s.Bytes());
    }
    Scene missing;
    missing.Model(100, "Box", "Mesh");
    missing.Objects.push_back(N("Geometry", {L(200), S("g"), S("Mesh")}, {N("Vertices", {ArrI({0})})}));
    missing.OO(200, 100);
    EXPECT_EQ(Error(missing.Bytes()), "invalid data type in \"Vertices\" property");
}

TEST_F(FBXModelTest, MaterialsSplitTheMeshIntoVertexGroups)
{
    auto scene = [](std::vector<int32_t> materials, const std::string& mapping, int count) {
        Scene s = BoxScene(
            {Layer("LayerElementMaterial", mapping, "IndexToDirect", {N("Materials", {ArrI(materials)})})}, {});
        s.Objects.back() = Geometry(200,
            {Layer("LayerElementMaterial", mapping, "IndexToDirect", {N("Materials", {ArrI(materials)})})},
            {0, 1, -3, 1, 2, -4, 2, 3, -1});
        for (int m = 0; m < count; ++m) {
            s.Object("Material", 300 + m, "M" + std::to_string(m), "Material", "",
                {N("Properties70", {}, {P3("DiffuseColor", "Color", 0.1 * (m + 1), 0, 0)})});
            s.OO(300 + m, 100);
        }
        return s;
    };
    auto model = Read(scene({0, 2, 2}, "ByPolygon", 3));
    TMeshDef* box = Mesh(model.get(), "Box");
    EXPECT_EQ(box->Material()->Id(), "M0Mat");
    ASSERT_NE(box->Meshes(), nullptr);
    ASSERT_EQ(box->Meshes()->size(), 2u);
    auto* g0 = dynamic_cast<TVertexGroupDef*>((*box->Meshes())[0].get());
    auto* g2 = dynamic_cast<TVertexGroupDef*>((*box->Meshes())[1].get());
    ASSERT_TRUE(g0 && g2);
    EXPECT_EQ(g0->Id(), "Box_VertexGroup0");
    EXPECT_EQ(g2->Id(), "Box_VertexGroup2");
    EXPECT_EQ(g0->IndexSource()->GetLength(), 3);
    EXPECT_EQ(g2->IndexSource()->GetLength(), 6);
    EXPECT_EQ(g2->Material()->Id(), "M2Mat");

    // One entry mapped AllSame: that material for all, no groups.
    auto same = Read(scene({1}, "AllSame", 2));
    TMeshDef* b = Mesh(same.get(), "Box");
    EXPECT_EQ(b->Material()->Id(), "M1Mat");
    EXPECT_TRUE(!b->Meshes() || b->Meshes()->empty());

    // No material: a default one of the reader's grey.
    auto plain = Read(BoxScene({}));
    TMaterialDef* d = plain->GetMaterial("default-Box");
    ASSERT_NE(d, nullptr);
    EXPECT_FLOAT_EQ(d->Diffuse.R, 211.0f / 255);
}

TEST_F(FBXModelTest, NodeTransformsAndParents)
{
    Scene s = BoxScene({}, {P3("Lcl Translation", "Lcl Translation", 1, 2, 3)});
    s.Model(101, "Mirrored", "Mesh", {P3("Lcl Scaling", "Lcl Scaling", 1, -1, 1)});
    s.Objects.push_back(Geometry(201, {}));
    s.OO(201, 101);
    // A mesh under a camera attaches to the camera's loaded parent, the null "Rig".
    s.Model(102, "Cam", "Camera");
    s.Model(103, "Rig", "Null", {P3("Lcl Translation", "Lcl Translation", 1e-4, 0, 0)});
    s.OO(101, 102);
    s.OO(102, 103);
    s.OO(103, 0);
    fmx::TLogCapture log;
    auto model = Read(s);
    const TMatrix3D t = Mesh(model.get(), "Box")->Transform();
    EXPECT_FLOAT_EQ(t.m41, 1);
    EXPECT_FLOAT_EQ(t.m42, 2);
    EXPECT_FLOAT_EQ(t.m43, 3);
    EXPECT_FLOAT_EQ(t.m11 * t.m22 * t.m33, 1);
    TMeshDef* mirrored = Mesh(model.get(), "Mirrored");
    EXPECT_EQ(mirrored->FaceOrientation(), TFaceOrientation::BackFace);
    TTransformDef* rig = model->FindChildById("Rig", true);
    EXPECT_EQ(rig->Id(), "Rig_Seg");
    EXPECT_EQ(mirrored->GetOwner(), rig);
    // A translation of squared length 1e-8 counts as none.
    EXPECT_EQ(rig->Transform().m41, 0.0f);
    // The rig was made once, though the mesh loaded it before the loop reached it.
    int rigs = 0;
    model->Traverse(true, [&](TTransformDef*, Integer, TTransformDef* c) {
        rigs += c->Id() == "Rig_Seg";
        return true;
    });
    EXPECT_EQ(rigs, 1);
}

TEST_F(FBXModelTest, LimbNodesGiveTheirSegmentAndJointOneTransform)
{
    // "Hip" becomes a segment and a joint; both carry its transform (the geometric scaling is
    // its geometry's alone), and the note on its geometric scaling of zero comes with each.
    Scene s;
    s.Model(300, "Hip", "LimbNode",
        {P3("Lcl Translation", "Lcl Translation", 0, 1, 0), P3("GeometricScaling", "Vector3D", 0, 1, 1)});
    s.Model(301, "Knee", "LimbNode", {P3("Lcl Translation", "Lcl Translation", 0, 2, 0)});
    s.OO(300, 0);
    s.OO(301, 300);
    fmx::TLogCapture log;
    auto model = Read(s);
    const TMatrix3D segment = model->FindChildById("Hip_Seg", true)->Transform();
    TJointDef* joint = model->FindJointById("Hip");
    ASSERT_NE(joint, nullptr);
    const TMatrix3D bone = joint->Transform();
    EXPECT_EQ(std::memcmp(&segment, &bone, sizeof segment), 0);
    EXPECT_FLOAT_EQ(segment.m42, 1);
    EXPECT_FLOAT_EQ(segment.m11, 1);
    EXPECT_FLOAT_EQ(model->FindJointById("Knee")->Transform().m42, 2);
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& l) { return l.find("cannot invert geometric scaling") != std::string::npos; }),
        2);
}

// Local matrices against FBX's own rule, worked out by hand for the point images of the
// origin and the three axes (v' = v Sp^-1 S Sp Soff Rp^-1 Rpost^-1 R Rpre Rp Roff T, angles in
// degrees about X, then Y, then Z, right-handed).
TEST_F(FBXModelTest, NodeTransformsFollowTheFileRuleWithPivotsAndPreAndPostRotation)
{
    struct Case {
        const char* Name;
        std::vector<Node> Entries;
        float M[4][3]; // the images of e_x, e_y, e_z (rows 1 to 3) and of the origin (row 4)
    };
    const std::vector<Case> cases = {
        // Half turns about X and Z with the scaling on Z: the scaling stays on Z.
        {"HalfTurns", {P3("Lcl Rotation", "Lcl Rotation", 180, 0, 180), P3("Lcl Scaling", "Lcl Scaling", 1, 1, 0.5)},
            {{-1, 0, 0}, {0, 1, 0}, {0, 0, -0.5f}, {0, 0, 0}}},
        // X by 90 then Z by 90: e_x stays on x then turns to y; e_y goes to z and stays.
        {"CompoundTurn", {P3("Lcl Rotation", "Lcl Rotation", 90, 0, 90)}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}}},
        // Scaling about a pivot, post-rotation (undone) about Y, rotation about X, pre-rotation
        // about Z, all about the rotation pivot, then the translation.
        {"PivotsAndPrePostRotation",
            {P3("Lcl Translation", "Lcl Translation", 10, 0, 0), P3("RotationPivot", "Vector3D", 0, 1, 0),
                P3("PreRotation", "Vector3D", 0, 0, 90), P3("Lcl Rotation", "Lcl Rotation", 90, 0, 0),
                P3("PostRotation", "Vector3D", 0, 90, 0), P("RotationActive", "bool", {I(1)}),
                P3("Lcl Scaling", "Lcl Scaling", 2, 1, 1), P3("ScalingPivot", "Vector3D", 1, 0, 0)},
            {{2, 0, 0}, {0, 0, 1}, {0, -1, 0}, {9, 1, -1}}},
        // Offsets move the pivots' results: rotation offset after the rotation, scaling offset
        // after the scaling.
        {"Offsets",
            {P3("RotationOffset", "Vector3D", 0, 0, 3), P3("ScalingOffset", "Vector3D", 1, 0, 0),
                P3("Lcl Rotation", "Lcl Rotation", 0, 0, 90)},
            {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 1, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto model = Read(BoxScene({}, c.Entries));
        const TMatrix3D t = Mesh(model.get(), "Box")->Transform();
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(t(r, k), c.M[r][k], 1e-5f) << r << "," << k;
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(t(r, 3), 0, 1e-6f);
        EXPECT_NEAR(t(3, 3), 1, 1e-6f);
    }
}

// The file's texture coordinates as they stand (its V axis points up, as the engine's does).
TEST_F(FBXModelTest, TextureCoordinatesKeepTheFilesValues)
{
    auto model = Read(BoxScene({Layer("LayerElementUV", "ByPolygonVertex", "IndexToDirect",
        {N("UV", {ArrD({0.25, 0.75, 0.5, 0.125})}), N("UVIndex", {ArrI({0, 1, 1, 1, 1, 1, 0})})})}));
    TMeshDef* box = Mesh(model.get(), "Box");
    const fmx::TVertexBuffer* vb = box->VertexSource();
    bool sawFirst = false;
    for (int i = 0; i < box->IndexSource()->GetLength(); ++i) {
        const int32_t v = int32_t(box->IndexSource()->GetIndex(i));
        const TPointF uv = vb->GetTexCoord(0, v);
        // Control point 0 carries UV 0 in both polygons; every other corner UV 1.
        const bool origin = vb->GetVertex(v) == TPoint3D(0, 0, 0);
        EXPECT_FLOAT_EQ(uv.X, origin ? 0.25f : 0.5f) << i;
        EXPECT_FLOAT_EQ(uv.Y, origin ? 0.75f : 0.125f) << i;
        sawFirst |= origin;
    }
    EXPECT_TRUE(sawFirst);
}

TEST_F(FBXModelTest, ParentLoopsAndUnboundedNestingRaise)
{
    Scene loop;
    loop.Model(1, "A", "Null");
    loop.Model(2, "B", "Null");
    loop.OO(1, 2);
    loop.OO(2, 1);
    EXPECT_NE(Error(loop.Bytes()).find("is its own ancestor"), std::string::npos) << Error(loop.Bytes());

    // 300 nulls, each the parent of the one before it (so each load recurses into its parent),
    // and the same chain listed parent first (no recursion, but as deep a tree).
    for (bool childFirst : {true, false}) {
        Scene chain;
        for (int i = 0; i < 300; ++i) {
            const int k = childFirst ? i : 299 - i;
            chain.Model(10 + k, "N" + std::to_string(k), "Null");
            if (k + 1 < 300) chain.OO(10 + k, 11 + k);
        }
        EXPECT_NE(Error(chain.Bytes()).find("model hierarchy nested deeper than 256 levels"), std::string::npos)
            << Error(chain.Bytes());
    }
}

TEST_F(FBXModelTest, MaterialPropertiesAndTextures)
{
    test_support::TempDir dir("fbx_tex");
    reader_test::WriteFile(dir.Path() / "wood.png", "not really a png");
    Scene s = BoxScene({});
    s.Object("Material", 300, "Wood", "Material", "",
        {N("Properties70", {},
            {P3("DiffuseColor", "Color", 0, 0, 0), P("TransparencyFactor", "Number", {D(0.25)}),
                P("ShadingModel", "KString", {S("Phong")})})});
    s.Object("Material", 301, "Wood", "Material", "",
        {N("Properties70", {}, {P("Opacity", "Number", {D(1.0)}), P("TransparencyFactor", "Number", {D(0.5)})})});
    s.OO(301, 100);
    // A texture under "NormalMap" whose stored path is elsewhere: found by its file-name part
    // with the extension replaced.
    s.Object("Texture", 400, "T", "Texture", "", {N("RelativeFilename", {S("maps/wood.tga")})});
    s.OP(400, 300, "NormalMap");
    s.Object("Texture", 401, "T2", "Texture", "", {N("RelativeFilename", {S("../../etc/passwd")})});
    s.OP(401, 300, "TransparentColor");
    auto failing = test_support::MessageOf<fmx::Exception>([&] { Load(loader, s.Bytes(), dir / "scene.fbx"); });
    // The stand-in file is no image: the texture asset's decode error ends the load.
    EXPECT_FALSE(failing.empty());

    Scene plain = s;
    plain.Objects.erase(plain.Objects.end() - 2, plain.Objects.end());
    plain.Conns.erase(plain.Conns.end() - 2, plain.Conns.end());
    auto model = Load(loader, plain.Bytes(), dir / "scene.fbx");
    TMaterialDef* first = model->GetMaterial("WoodMat");
    TMaterialDef* second = model->GetMaterial("WoodMat_1");
    ASSERT_TRUE(first && second);
    EXPECT_FLOAT_EQ(first->Diffuse.R, 211.0f / 255); // black leaves the default
    EXPECT_FLOAT_EQ(first->Opacity, 0.75f);          // 1 - TransparencyFactor
    EXPECT_TRUE(first->UseOpacity);
    EXPECT_EQ(first->Kind, TMaterialDefKind::mkPhong);
    EXPECT_FLOAT_EQ(second->Opacity, 1.0f); // "Opacity" wins over the factor
    EXPECT_FALSE(second->UseOpacity);
    // The mesh is connected to the second node of that name and gets its definition.
    EXPECT_EQ(Mesh(model.get(), "Box")->Material()->Id(), "WoodMat_1");
}

TEST_F(FBXModelTest, TexturesAreSearchedInTheModelFolderOnlyOrTakenFromEmbeddedVideos)
{
    test_support::TempDir dir("fbx_png");
    std::filesystem::create_directories(dir.Path() / "model");
    reader_test::WriteFile(dir.Path() / "model" / "wood.png", Png);
    reader_test::WriteFile(dir.Path() / "outside.png", Png);
    Scene s = BoxScene({});
    s.Object("Material", 300, "Wood", "Material", "",
        {N("Properties70", {}, {P("ShadingModel", "KString", {S("Lambert")})})});
    s.OO(300, 100);
    // Stored as maps/wood.tga: the file-name part with ".png" is found beside the model.
    s.Object("Texture", 400, "T", "Texture", "", {N("RelativeFilename", {S("maps\\wood.tga")})});
    s.OP(400, 300, "SpecularColor");
    // A path that climbs out of the model's folder is not opened there.
    s.Object("Texture", 401, "Out", "Texture", "", {N("RelativeFilename", {S("../outside.png")})});
    s.OP(401, 300, "DiffuseColor");
    // Missing on disk, embedded in a "Video".
    s.Object("Texture", 402, "E", "Texture", "", {N("RelativeFilename", {S("embedded.png")})});
    s.OP(402, 300, "NormalMap");
    s.Object("Video", 500, "V", "Video", "Clip", {N("Content", {R(Png)})});
    s.OO(500, 402);
    s.Object("Texture", 403, "Skip", "Texture", "", {N("RelativeFilename", {S("wood.png")})});
    s.OP(403, 300, "TransparentColor");
    auto model = Load(loader, s.Bytes(), (dir.Path() / "model" / "scene.fbx").string());
    TMaterialDef* m = model->GetMaterial("WoodMat");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->Textures(), nullptr);
    EXPECT_EQ(m->Textures()->size(), 2u);
    EXPECT_TRUE(m->TextureChannelExists(TColorChannelDef::Specular));
    EXPECT_TRUE(m->TextureChannelExists(TColorChannelDef::Normal));
    EXPECT_FALSE(m->TextureChannelExists(TColorChannelDef::Diffuse));
    // Normal and specular maps on a Lambert material make it physically based.
    EXPECT_EQ(m->Kind, TMaterialDefKind::mkPBR);
}

// Embedded bytes that decode to no image cost that texture, with a warning, not the model.
TEST_F(FBXModelTest, AnEmbeddedTextureThatDoesNotDecodeIsLeftOutWithAWarning)
{
    Scene s = BoxScene({});
    s.Object("Material", 300, "Wood", "Material", "",
        {N("Properties70", {}, {P("ShadingModel", "KString", {S("Lambert")})})});
    s.OO(300, 100);
    s.Object("Texture", 402, "E", "Texture", "", {N("RelativeFilename", {S("broken.png")})});
    s.OP(402, 300, "DiffuseColor");
    s.Object("Video", 500, "V", "Video", "Clip", {N("Content", {R(std::string("\x89PNG\r\n\x1a\n cut short", 19))})});
    s.OO(500, 402);
    fmx::TStringStream stream(s.Bytes());
    TVantrelLoadReport report;
    auto options = TVantrelLoadOptions::Create("scene.fbx", nullptr, nullptr);
    options.Report = &report;
    auto model = loader.LoadModelDefFromStream(&stream, options);
    ASSERT_TRUE(model);
    TMaterialDef* m = model->GetMaterial("WoodMat");
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->TextureChannelExists(TColorChannelDef::Diffuse));
    const auto missing = report.OfKind(TVantrelLoadWarningKind::MissingTexture);
    ASSERT_EQ(missing.size(), 1u);
    // Named as the last file looked for on disk before the embedded bytes were taken.
    EXPECT_NE(missing[0].Subject.find("broken."), std::string::npos) << missing[0].Subject;
    EXPECT_TRUE(missing[0].Text.starts_with("embedded texture \"" + missing[0].Subject + "\" not decoded - "))
        << missing[0].Text;
}

TEST_F(FBXModelTest, SkinnedAnimatedMeshGivesJointsBindPosesWeightsAndKeys)
{
    Scene s;
    s.Model(100, "Body", "Mesh");
    s.Objects.push_back(N("Geometry", {L(200), S(ObjName("Body", "Geometry")), S("Mesh")},
        {N("Vertices", {ArrD({0, 0, 0, 1, 0, 0, 0, 1, 0})}), N("PolygonVertexIndex", {ArrI({0, 1, -3})})}));
    s.OO(200, 100);
    s.OO(100, 0);
    s.Model(300, "Hip", "LimbNode", {P3("Lcl Translation", "Lcl Translation", 0, 1, 0)});
    s.Model(301, "Knee", "LimbNode", {P3("Lcl Translation", "Lcl Translation", 0, 2, 0)});
    s.OO(300, 0);
    s.OO(301, 300);
    s.Object("Deformer", 400, "Skin", "Deformer", "Skin");
    s.OO(400, 200);
    const std::vector<double> transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -2, 0, 1};
    s.Object("Deformer", 401, "HipCluster", "SubDeformer", "Cluster",
        {N("Indexes", {ArrI({0, 1})}), N("Weights", {ArrD({1, 0.5})}), N("Transform", {ArrD(transform)}),
            N("TransformLink", {ArrD(transform)})});
    s.Object("Deformer", 402, "KneeCluster", "SubDeformer", "Cluster",
        {N("Indexes", {ArrL({1, 2})}), N("Weights", {ArrD({0.5, 1})})});
    s.OO(401, 400);
    s.OO(402, 400);
    s.OO(300, 401);
    s.OO(301, 402);
    s.Object("AnimationStack", 500, "Walk", "AnimStack", "");
    s.Object("AnimationLayer", 501, "Base", "AnimLayer", "");
    s.Object("AnimationCurveNode", 502, "T", "AnimCurveNode", "");
    s.OO(501, 500);
    s.OO(502, 501);
    s.OP(502, 301, "Lcl Translation");
    const char* axes[] = {"d|X", "d|Y", "d|Z"};
    for (int c = 0; c < 3; ++c) {
        s.Object("AnimationCurve", 510 + c, "", "AnimCurve", "",
            {N("KeyVer", {I(4009)}), N("KeyTime", {ArrL({0, Sec, 2 * Sec})}),
                N("KeyValueFloat", {ArrF({float(c), float(c + 10), float(c + 20)})}),
                N("KeyAttrFlags", {ArrI({0x4})})});
        s.OP(510 + c, 502, axes[c]);
    }
    auto model = Read(s);

    ASSERT_NE(model->Armatures(), nullptr);
    ASSERT_EQ(model->Armatures()->size(), 1u);
    TArmatureDef* arm = (*model->Armatures())[0].get();
    EXPECT_EQ(arm->Id(), "Armature_0");
    ASSERT_NE(arm->Root(), nullptr);
    EXPECT_EQ(arm->Root()->Id(), "Armature");
    TJointDef* hip = arm->FindJointById("Hip");
    TJointDef* knee = arm->FindJointById("Knee");
    ASSERT_TRUE(hip && knee);
    EXPECT_EQ(knee->Parent(), hip);
    EXPECT_EQ(hip->Parent(), arm->Root());
    // The joint's local matrix: the file's translation, in the file's axes.
    EXPECT_FLOAT_EQ(knee->Transform().m42, 2.0f);

    ASSERT_EQ(model->Controllers()->size(), 1u);
    TControllerDef* ctrl = (*model->Controllers())[0].get();
    EXPECT_EQ(ctrl->Id(), "SkinDeformer");
    EXPECT_EQ(ctrl->Target(), Mesh(model.get(), "Body"));
    TSkinDef* skin = ctrl->Skin();
    EXPECT_EQ(skin->Id(), "SkinDeformerSkin");
    ASSERT_EQ(skin->LinkedJoints().size(), 3u);
    auto* hipRef = dynamic_cast<TFBXJointRefDef*>(skin->GetJointRef("Hip"));
    auto* kneeRef = dynamic_cast<TFBXJointRefDef*>(skin->GetJointRef("Knee"));
    ASSERT_TRUE(hipRef && kneeRef);
    EXPECT_EQ(hipRef->Indices, (TIntegerArray{0, 1}));
    EXPECT_EQ(kneeRef->Indices, (TIntegerArray{1, 2}));
    EXPECT_FLOAT_EQ(hipRef->Weights[1], 0.5f);
    // Bind pose: the cluster's "Transform" as stored, its translation in the last row.
    const TMatrix3D bind = skin->BindPoses()[size_t(hipRef->LinkIndex())];
    EXPECT_FLOAT_EQ(bind.m42, -2.0f);
    EXPECT_FLOAT_EQ(hipRef->FBXTransform.m42, -2.0f);
    EXPECT_FLOAT_EQ(hipRef->FBXTransformLink.m42, -2.0f);
    EXPECT_FLOAT_EQ(hipRef->InvBindMatrix().m42, -2.0f);
    const TMatrix3D identity = TMatrix3D::Identity();
    EXPECT_EQ(std::memcmp(&skin->BindPoses()[size_t(kneeRef->LinkIndex())], &identity, sizeof(TMatrix3D)), 0);

    ASSERT_EQ(model->Animations()->size(), 1u);
    TAnimationDef* walk = (*model->Animations())[0].get();
    EXPECT_EQ(walk->Id(), "Walk");
    TAnimationStageDef* stage = walk->FindStageById("Knee");
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->Reference(), knee);
    EXPECT_TRUE(stage->KeyUnifyFlags.Contains(TKeyUnifyFlag::AbsoluteKeyTransform));
    ASSERT_EQ(stage->Interpolators().size(), 1u);
    auto* merged = dynamic_cast<TTransformationInterpolatorDef*>(stage->Interpolators()[0].get());
    ASSERT_NE(merged, nullptr);
    ASSERT_EQ(merged->Keys().size(), 3u);
    // Three keys at 0, 1 and 2 s, normalised to the 2 s duration.
    EXPECT_FLOAT_EQ(merged->Duration, 2.0f);
    EXPECT_FLOAT_EQ(merged->Keys()[1]->Key, 0.5f);
    // The key at 1 s carries the curve values (10, 11, 12) in place of the knee's rest
    // translation (0, 2, 0): a curve drives the property itself.
    const TMatrix3D k1 = merged->Keys()[1]->Value;
    EXPECT_NEAR(k1.m41, 10.0f, 1e-4f);
    EXPECT_NEAR(k1.m42, 11.0f, 1e-4f);
    EXPECT_NEAR(k1.m43, 12.0f, 1e-4f);
    // Halfway through (0.25 of the duration) the translation lies between keys 0 and 1.
    TMatrix3D half;
    Single at = 0;
    TInterpolationType kind;
    ASSERT_TRUE(merged->ComputeInterpolatedKey(0.25f, at, kind, half));
    EXPECT_NEAR(half.m41, 5.0f, 1e-3f);
    EXPECT_NEAR(half.m42, 6.0f, 1e-3f);

    // Skinning at 1 s: vertex 2 moves with the knee alone (weight 1, identity bind pose), so it
    // lands at its rest position moved by the knee's pose.
    ASSERT_EQ(kneeRef->Indices.back(), 2);
    EXPECT_FLOAT_EQ(kneeRef->Weights.back(), 1.0f);
    const TPoint3D v2 = TPoint3D(0, 1, 0) * (kneeRef->InvBindMatrix() * k1);
    EXPECT_NEAR(v2.X, 0 + 10.0f, 1e-4f);
    EXPECT_NEAR(v2.Y, 1 + 11.0f, 1e-4f);
    EXPECT_NEAR(v2.Z, 0 + 12.0f, 1e-4f);
}

// A plain mesh node animated by a linear and by a cubic curve: the stage moves the mesh, each
// key is the node's whole local matrix (its pre-rotation and translation kept), and the model
// built from it plays.
TEST_F(FBXModelTest, PlainNodesAreAnimatedWithTheirWholeTransform)
{
    for (int32_t flags : {0x4, 0x8}) {
        SCOPED_TRACE(flags);
        Scene s = BoxScene({},
            {P3("Lcl Translation", "Lcl Translation", 1, 0, 0), P3("PreRotation", "Vector3D", 0, 0, 90),
                P("RotationActive", "bool", {I(1)})});
        s.Object("AnimationStack", 500, "Spin", "AnimStack", "");
        s.Object("AnimationLayer", 501, "Base", "AnimLayer", "");
        s.Object("AnimationCurveNode", 502, "R", "AnimCurveNode", "");
        s.OO(501, 500);
        s.OO(502, 501);
        s.OP(502, 100, "Lcl Rotation");
        s.Object("AnimationCurve", 510, "", "AnimCurve", "",
            {N("KeyVer", {I(4009)}), N("KeyTime", {ArrL({0, Sec})}), N("KeyValueFloat", {ArrF({0, 90})}),
                N("KeyAttrFlags", {ArrI({flags})})});
        s.OP(510, 502, "d|X");
        auto model = Read(s);
        TMeshDef* box = Mesh(model.get(), "Box");
        ASSERT_EQ(model->Animations()->size(), 1u);
        TAnimationDef* spin = (*model->Animations())[0].get();
        TAnimationStageDef* stage = spin->FindStageById("Box");
        ASSERT_NE(stage, nullptr);
        EXPECT_EQ(stage->Reference(), box);
        ASSERT_EQ(stage->Interpolators().size(), 1u);
        auto* merged = dynamic_cast<TTransformationInterpolatorDef*>(stage->Interpolators()[0].get());
        ASSERT_NE(merged, nullptr);
        ASSERT_GE(merged->Keys().size(), 2u);
        // At rest angle 0 the key is the node's own matrix; at 90 degrees about X (before the
        // pre-rotation about Z): e_x -> (0,1,0), e_y -> (0,0,1), e_z -> (1,0,0), origin (1,0,0).
        const TMatrix3D rest = box->Transform(), first = merged->Keys().front()->Value,
                        last = merged->Keys().back()->Value;
        const float expected[4][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}};
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(first(r, k), rest(r, k), 1e-5f) << r << k;
                EXPECT_NEAR(last(r, k), expected[r][k], 1e-5f) << r << k;
            }

        animtest::TAnimClock clock;
        RegisterSceneClasses();
        auto built = std::make_unique<TVantrelModel>(nullptr);
        built->LoadFromBorrowedDefinition(model.get());
        TVantrelAnimation* anim = built->AnimationManager()->GetAnimation("Spin");
        ASSERT_NE(anim, nullptr);
        EXPECT_NEAR(anim->Duration(), 1.0, 1e-6);
        auto* control = dynamic_cast<TVantrelMesh*>(built->FindControlByDeepSearch("Box"));
        ASSERT_NE(control, nullptr);
        const TMatrix3D before = control->GetTransformMatrix();
        built->AnimationManager()->PlayAnimation("Spin");
        clock.Advance(0.5);
        const TMatrix3D after = control->GetTransformMatrix();
        float change = 0;
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) change += std::fabs(after(r, k) - before(r, k));
        EXPECT_GT(change, 0.5f);
        anim->Stop();
    }
}

TEST_F(FBXModelTest, MeshSkinnedInPartLoadsWithItsFreeVerticesUnweighted)
{
    // A quad whose fourth control point no cluster names: the weighted ones are normalised,
    // the free one keeps no weight, and the file loads.
    Scene s;
    s.Model(100, "Body", "Mesh");
    s.Objects.push_back(N("Geometry", {L(200), S(ObjName("Body", "Geometry")), S("Mesh")},
        {N("Vertices", {ArrD({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0})}), N("PolygonVertexIndex", {ArrI({0, 1, 2, -4})})}));
    s.OO(200, 100);
    s.OO(100, 0);
    s.Model(300, "Hip", "LimbNode");
    s.OO(300, 0);
    s.Object("Deformer", 400, "Skin", "Deformer", "Skin");
    s.OO(400, 200);
    s.Object("Deformer", 401, "HipCluster", "SubDeformer", "Cluster",
        {N("Indexes", {ArrI({0, 1, 2})}), N("Weights", {ArrD({2, 0.5, 1})})});
    s.OO(401, 400);
    s.OO(300, 401);
    fmx::TLogCapture log;
    auto model = Read(s);
    EXPECT_TRUE(log.Contains("1 vertices carry no joint weight"));
    ASSERT_EQ(model->Controllers()->size(), 1u);
    TSkinDef* skin = (*model->Controllers())[0]->Skin();
    auto* hipRef = skin->GetJointRef("Hip");
    ASSERT_NE(hipRef, nullptr);
    EXPECT_EQ(hipRef->Indices, (TIntegerArray{0, 1, 2}));
    for (Single w : hipRef->Weights) EXPECT_FLOAT_EQ(w, 1.0f);
}

// Weights that no scale brings to one (zero, not a number, infinite) are the file's error, in the
// reader's class, not the skin's own.
TEST_F(FBXModelTest, WeightsThatCannotBeNormalisedAreTheReadersError)
{
    for (double bad : {0.0, std::nan(""), HUGE_VAL}) {
        Scene s;
        s.Model(100, "Body", "Mesh");
        s.Objects.push_back(N("Geometry", {L(200), S(ObjName("Body", "Geometry")), S("Mesh")},
            {N("Vertices", {ArrD({0, 0, 0, 1, 0, 0, 1, 1, 0})}), N("PolygonVertexIndex", {ArrI({0, 1, -3})})}));
        s.OO(200, 100);
        s.OO(100, 0);
        s.Model(300, "Hip", "LimbNode");
        s.OO(300, 0);
        s.Object("Deformer", 400, "Skin", "Deformer", "Skin");
        s.OO(400, 200);
        s.Object("Deformer", 401, "HipCluster", "SubDeformer", "Cluster",
            {N("Indexes", {ArrI({0, 1, 2})}), N("Weights", {ArrD({1, bad, 1})})});
        s.OO(401, 400);
        s.OO(300, 401);
        const std::string message =
            test_support::MessageOf<EVantrelLoaderException>([&] { Load(loader, s.Bytes(), "scene.fbx"); });
        EXPECT_NE(message.find("failed to normalize weights for vertex 1"), std::string::npos)
            << bad << ": " << message;
    }
}

// Curves hold the node's own property values whatever the file's version or key version says,
// so no key is taken relative to the rest pose.
TEST_F(FBXModelTest, AnimationKeysAreAbsoluteInEveryVersion)
{
    struct Case {
        uint32_t Version;
        int32_t KeyVer;
        bool Absolute;
    };
    for (const Case& c : {Case{7400, 4009, true}, Case{7400, 4008, true}, Case{7200, 4009, true}}) {
        Scene s;
        s.Version = c.Version;
        s.Model(300, "Hip", "LimbNode");
        s.OO(300, 0);
        s.Object("AnimationStack", 500, "Run", "AnimStack", "");
        s.Object("AnimationLayer", 501, "Base", "AnimLayer", "");
        s.Object("AnimationCurveNode", 502, "R", "AnimCurveNode", "");
        s.OO(501, 500);
        s.OO(502, 501);
        s.OP(502, 300, "Lcl Rotation");
        s.Object("AnimationCurve", 510, "", "AnimCurve", "",
            {N("KeyVer", {I(c.KeyVer)}), N("KeyTime", {ArrI({-100, 1000})}), N("KeyValueFloat", {ArrD({0, 90})}),
                N("KeyAttrFlags", {ArrI({0x8})})});
        s.OP(510, 502, "d|X");
        auto model = Read(s);
        TAnimationStageDef* stage = (*model->Animations())[0]->FindStageById("Hip");
        ASSERT_NE(stage, nullptr);
        EXPECT_EQ(stage->KeyUnifyFlags.Contains(TKeyUnifyFlag::AbsoluteKeyTransform), c.Absolute)
            << c.Version << c.KeyVer;
    }
    Scene bad;
    bad.Model(300, "Hip", "LimbNode");
    bad.OO(300, 0);
    bad.Object("AnimationStack", 500, "Run", "AnimStack", "");
    bad.Object("AnimationLayer", 501, "Base", "AnimLayer", "");
    bad.Object("AnimationCurveNode", 502, "S", "AnimCurveNode", "");
    bad.OO(501, 500);
    bad.OO(502, 501);
    bad.OP(502, 300, "Lcl Scaling");
    bad.Object("AnimationCurve", 510, "", "AnimCurve", "", {N("KeyTime", {ArrD({0})})});
    bad.OP(510, 502, "d|X");
    EXPECT_EQ(Error(bad.Bytes()), "invalid data type in \"KeyTime\" property of AnimationCurve");
}

TEST_F(FBXModelTest, AnimationsOfASeparateFileJoinTheLoadedModel)
{
    Scene base;
    base.Model(300, "Hip", "LimbNode");
    base.OO(300, 0);
    auto loaded = Read(base);
    auto* model = dynamic_cast<TFBXModel*>(loaded.get());
    ASSERT_NE(model, nullptr);

    // The second file names the joint by its object name through a model node of its own.
    Scene anim;
    anim.Model(900, "Hip", "LimbNode");
    anim.Object("AnimationStack", 901, "Take", "AnimStack", "");
    anim.Object("AnimationLayer", 902, "Base", "AnimLayer", "");
    anim.Object("AnimationCurveNode", 903, "T", "AnimCurveNode", "");
    anim.OO(902, 901);
    anim.OO(903, 902);
    anim.OP(903, 900, "Lcl Translation");
    anim.Object("AnimationCurve", 904, "", "AnimCurve", "",
        {N("KeyTime", {ArrL({0, Sec})}), N("KeyValueFloat", {ArrF({0, 1})})});
    anim.OP(904, 903, "d|Y");

    Scene other = anim;
    other.Version = 7500;
    EXPECT_EQ(test_support::MessageOf<fmx::Exception>(
                  [&] { model->AddAnimationFromStream(other.Bytes(), "/data/walk.fbx", *model->Cache()); }),
        "failed to load separated file - versions are not equal");
    EXPECT_TRUE(!model->Animations() || model->Animations()->empty());

    TAnimationDef* walk = model->AddAnimationFromStream(anim.Bytes(), "/data/walk.fbx", *model->Cache());
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(walk->Id(), "walk.fbx");
    EXPECT_NE(walk->FindStageById("Hip"), nullptr);
    EXPECT_TRUE(model->Cache()->SeparatedAnimationFile.empty());
    // Both files' "Objects" stay in the tree; the last is the new file's.
    EXPECT_NE(model->FindFirstNode("Objects"), model->FindLastNode("Objects"));
}

namespace {

// The local matrix as the whole product of its eleven factors, every absent one the identity,
// multiplied left to right: the composition must give these bits, negative zeros included. The
// geometric transform is no part of it (it places the node's geometry alone).
TMatrix3D FullProduct(const TFBXModel::TPivots& p, const TPoint3D& t, const TPoint3D& r, const TPoint3D& s)
{
    const TMatrix3D I = TMatrix3D::Identity();
    const auto some = [](float x, float y, float z) { return x * x + y * y + z * z > 1e-7f; };
    const auto move = [&](float x, float y, float z) {
        return some(x, y, z) ? TMatrix3D::CreateTranslation(TPoint3D(x, y, z)) : I;
    };
    const auto turn = [&](float x, float y, float z) {
        return some(x, y, z) ? TMatrix3D::CreateRotationX(fmx::DegToRad(x)) *
                TMatrix3D::CreateRotationY(fmx::DegToRad(y)) * TMatrix3D::CreateRotationZ(fmx::DegToRad(z))
                             : I;
    };
    const auto scale = [&](const TPoint3D& v) {
        const bool zero = std::fabs(v.X) <= 1e-7f && std::fabs(v.Y) <= 1e-7f && std::fabs(v.Z) <= 1e-7f;
        return !zero && some(v.X - 1, v.Y - 1, v.Z - 1) ? TMatrix3D::CreateScaling(v) : I;
    };
    const TVector3D &ro = p.RotationOffset, &rp = p.RotationPivot, &pre = p.PreRotation, &post = p.PostRotation;
    const TVector3D &so = p.ScalingOffset, &sp = p.ScalingPivot;
    return move(-sp.X, -sp.Y, -sp.Z) * scale(s) * move(sp.X, sp.Y, sp.Z) * move(so.X, so.Y, so.Z) *
        move(-rp.X, -rp.Y, -rp.Z) * turn(post.X, post.Y, post.Z).Transpose() * turn(r.X, r.Y, r.Z) *
        turn(pre.X, pre.Y, pre.Z) * move(rp.X, rp.Y, rp.Z) * move(ro.X, ro.Y, ro.Z) * move(t.X, t.Y, t.Z);
}

std::vector<uint32_t> Bits(const TMatrix3D& m)
{
    std::vector<uint32_t> bits(16);
    for (int i = 0; i < 16; ++i) {
        const float v = m(i / 4, i % 4);
        std::memcpy(&bits[i], &v, 4);
    }
    return bits;
}

} // namespace

TEST_F(FBXModelTest, ComposedTransformIsTheFullProductBitForBit)
{
    Scene scene;
    scene.Model(300, "Hip", "LimbNode");
    scene.OO(300, 0);
    auto loaded = Read(scene);
    auto* model = dynamic_cast<TFBXModel*>(loaded.get());
    ASSERT_NE(model, nullptr);

    const float inf = std::numeric_limits<float>::infinity();
    TFBXModel::TPivots none;
    none.GeometricScaling = TPoint3D(1, 1, 1);
    TFBXModel::TPivots pivots = none;
    pivots.RotationPivot = TVector3D(0, 1, 0, 1);
    pivots.PreRotation = TVector3D(0, 0, 90, 1);
    pivots.PostRotation = TVector3D(-90, 0, 0, 1);
    pivots.ScalingPivot = TVector3D(0, -2, 0.5f, 1);
    TFBXModel::TPivots geometric = none;
    geometric.GeometricScaling = TPoint3D(2, -1, 1);
    geometric.GeometricRotation = TPoint3D(0, 180, 0);
    geometric.GeometricTranslation = TPoint3D(-0.0f, 3, 0);
    geometric.RotationOffset = TVector3D(1, 0, -0.0f, 1);

    struct Case {
        const char* Name;
        const TFBXModel::TPivots* Pivots;
        TPoint3D T, R, S;
    };
    const Case cases[] = {
        {"nothing", &none, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
        {"negative zeros in a translation", &none, {-0.0f, 5, -0.0f}, {0, 0, 0}, {1, 1, 1}},
        {"rotation by 90 (negative zeros)", &none, {0, 0, 0}, {90, 0, 0}, {1, 1, 1}},
        {"rotation, then translation", &none, {1, -2, 3}, {0, -90, 180}, {1, 1, 1}},
        {"negative scaling", &none, {0, 0, 0}, {0, 0, 0}, {-1, 1, 2}},
        {"infinite translation", &none, {inf, 0, 0}, {30, 0, 0}, {1, 1, 1}},
        {"infinite scaling", &none, {1, 0, 0}, {0, 0, 0}, {inf, 1, 1}},
        // An entry in any row that the identity would not give back keeps the product.
        {"subnormal scaling in the first row", &none, {0, 0, 0}, {0, 0, 0}, {1e-39f, 1, 1}},
        {"subnormal scaling in the third row, then pivots", &pivots, {0, 0, 0}, {0, 0, 0}, {1, 1, 1e-39f}},
        {"infinite scaling beside pivots", &pivots, {0, 0, 0}, {0, 0, 0}, {1, inf, 1}},
        {"pivots only", &pivots, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
        {"pivots and every key value", &pivots, {10, 0, -0.0f}, {90, 45, 0}, {1, 3, 1}},
        {"geometric transform", &geometric, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
        {"geometric transform and keys", &geometric, {-0.0f, 0, 1}, {0, 0, -90}, {0.5f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        TPoint3D sign;
        const TMatrix3D got = model->ComposeTransform(*c.Pivots, c.T, c.R, c.S, &sign);
        EXPECT_EQ(Bits(got), Bits(FullProduct(*c.Pivots, c.T, c.R, c.S))) << c.Name;
        EXPECT_EQ(sign.X, c.S.X < 0 ? -1.0f : 1.0f) << c.Name;
    }
}
