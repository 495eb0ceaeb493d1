// What a load reports beside its definition: the warnings each kind of reader meets in a small
// file, recorded in order with their kind and subject and still written to the log; and program
// faults (an internal error) that leave a reader unchanged instead of as a broken file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/core/log.h"
#include "framework/core/sysutils.h"
#include "fuzz/model_fuzz_common.h"
#include "fuzz/truncation_sweep.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/loader.h"
#include "lib/assets/model_component.h"
#include "lib/defs/model_def.h"
#include "lib/defs/texture_assets.h"
#include "lib/formats/gltf/gltf_loader.h"
#include "tests/formats_gltf/gltf_test_support.h"
#include "tests/support/test_support.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using K = TVantrelLoadWarningKind;

// Missing parent folders are made first, because an ofstream creates files but no directories.
// Binary mode keeps each "\n" a single byte, so the line numbers and bytes a reader meets are the
// same on every platform. The unnamed stream closes at the end of its statement, so the file is
// complete on return. Writing to a path that exists replaces its content, which the glTF test uses
// to swap files.
void WriteText(const fs::path& APath, const std::string& AText)
{
    fs::create_directories(APath.parent_path());
    std::ofstream(APath, std::ios::binary) << AText;
}

struct TExpected {
    K Kind;
    std::string Text;
    std::string Subject;
};

// The report holds exactly AWanted, in order, and the log has each text with its prefix.
void ExpectReport(const TVantrelLoadReport& AReport, const std::vector<TExpected>& AWanted,
    const fmx::TLogCapture& ALog, const std::string& APrefix = "<WARNING> ")
{
    // A wrong count ends the helper here, since the loop below indexes the report by the wanted
    // list and would run past a shorter one. It ends only the helper: the calling test goes on.
    ASSERT_EQ(AReport.Warnings().size(), AWanted.size());
    for (size_t i = 0; i < AWanted.size(); ++i) {
        const TVantrelLoadWarning& got = AReport.Warnings()[i];
        EXPECT_EQ(got.Kind, AWanted[i].Kind) << i;
        EXPECT_EQ(got.Text, AWanted[i].Text) << i;
        EXPECT_EQ(got.Subject, AWanted[i].Subject) << i;
        // With an empty prefix, as the OBJ test passes, the text alone has to appear somewhere in
        // the log.
        EXPECT_TRUE(ALog.Contains(APrefix + AWanted[i].Text)) << AWanted[i].Text;
    }
}

TEST(LoadReport, AnOBJModelReportsSkippedPrimitivesUnknownStatementsAndARefusedLibrary)
{
    test_support::TempDir dir("report_obj");
    // The library really exists, one folder above the model's, so the warning must come from where
    // it lies and not from a missing file.
    WriteText(dir.Path() / "outside.mtl", "newmtl m\n");
    const fs::path file = dir.Path() / "model" / "robot.obj";
    WriteText(file,
        "mtllib ../outside.mtl\n"
        "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
        "p 1\n"
        "l 1 2\n"
        "frob 3\n"
        "f 1 2 3\n");
    fmx::TLogCapture log;
    std::unique_ptr<TVantrelModel> model(TVantrelModel::LoadNewModelFromFile(nullptr, nullptr, file.string(), 0));
    ASSERT_NE(model, nullptr);
    // The refused library comes first because the report follows the order of the file. Its text
    // holds the resolved path, with the ".." folded away, while its subject keeps the path as the
    // file wrote it.
    ExpectReport(model->LoadReport(),
        {
            {K::SideFile, "side file outside the model's folder refused: " + (dir.Path() / "outside.mtl").string(),
                "../outside.mtl"},
            {K::SkippedPrimitive, "points not supported for: p 1", "line 5"},
            {K::SkippedPrimitive, "lines not supported for: l 1 2", "line 6"},
            {K::UnknownElement, "*.OBJ loading: unknown statement skipped (line 7): frob 3", "line 7"},
        },
        log, "");
    // The call above checked the texts without a prefix, so the refusal's "<WARNING> " is checked
    // on its own.
    EXPECT_TRUE(log.Contains("<WARNING> side file outside the model's folder refused"));

    // A second model from the same package's definition reads nothing and reports nothing.
    TVantrelAssetsManager manager;
    TVantrelAssetsPackage* package = manager.AddEmptyPackage("P");
    std::unique_ptr<TVantrelModel> first(TVantrelModel::LoadNewModelFromFile(nullptr, package, file.string(), 0));
    // The package starts empty, so this load has to read the file and meets the same four warnings
    // again. The next load gets the very same definition object, which the pointer comparison
    // shows.
    EXPECT_EQ(first->LoadReport().Warnings().size(), 4u);
    std::unique_ptr<TVantrelModel> again(TVantrelModel::LoadNewModelFromFile(nullptr, package, file.string(), 0));
    EXPECT_EQ(again->ModelDef(), first->ModelDef());
    EXPECT_TRUE(again->LoadReport().Empty());
}

// Warnings are picked out by kind here, so the order between kinds is not fixed by this test,
// unlike in ExpectReport.
TEST(LoadReport, AColladaModelReportsMissingImagesAndSkippedPieces)
{
    test_support::TempDir dir("report_dae");
    const fs::path file = dir.Path() / "scene.dae";
    // Each fault sits beside a sound counterpart: gone.png is never written, the second triangles
    // element is empty next to a filled one, and node B instances a morph controller while node A
    // instances plain geometry. The load therefore still gives a definition.
    WriteText(file, R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
 <library_images><image id="img"><init_from>gone.png</init_from></image></library_images>
 <library_geometries><geometry id="Tri"><mesh>
   <source id="pos"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
    <technique_common><accessor source="#pa" count="3" stride="3"/></technique_common></source>
   <vertices id="v"><input semantic="POSITION" source="#pos"/></vertices>
   <triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
   <triangles count="0"><input semantic="VERTEX" source="#v" offset="0"/><p></p></triangles>
 </mesh></geometry></library_geometries>
 <library_controllers><controller id="Morph"><morph source="#Tri"/></controller></library_controllers>
 <library_visual_scenes><visual_scene id="S">
  <node id="A"><instance_geometry url="#Tri"/></node>
  <node id="B"><instance_controller url="#Morph"/></node>
 </visual_scene></library_visual_scenes>
 <scene><instance_visual_scene url="#S"/></scene>
</COLLADA>)");
    fmx::TLogCapture log;
    TVantrelLoadedModelDef read = TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, file.string());
    ASSERT_TRUE(read);
    const auto missing = read.Report.OfKind(K::MissingTexture);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].Text, "image file \"gone.png\" not found");
    EXPECT_EQ(missing[0].Subject, "gone.png");
    const auto skipped = read.Report.OfKind(K::SkippedPrimitive);
    ASSERT_EQ(skipped.size(), 1u);
    // Only the end of the text is compared; its beginning is left open and printed if the check
    // fails.
    EXPECT_TRUE(skipped[0].Text.ends_with("gives no vertex and is skipped")) << skipped[0].Text;
    const auto unknown = read.Report.OfKind(K::UnknownElement);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].Text, "controller #Morph has no skin and is skipped");
    EXPECT_EQ(unknown[0].Subject, "#Morph");
    // This runs over the whole report, so a warning of a kind not looked at above must have
    // reached the log as well.
    for (const TVantrelLoadWarning& w : read.Report.Warnings())
        EXPECT_TRUE(log.Contains("<WARNING> " + w.Text)) << w.Text;
}

TEST(LoadReport, AnX3DModelReportsCutWeightsAndSkippedRoutes)
{
    // The joint names three coordinates but gives four weights, so the last weight, 0.25, is the
    // one cut off. The route ends at "skin", which is a Shape and so no target for the clock's
    // fraction.
    const std::string text = "<?xml version=\"1.0\"?>\n<X3D profile='Immersive'><Scene>"
                             "<HAnimHumanoid DEF='Hum'>"
                             "<HAnimJoint DEF='root' containerField='skeleton' skinCoordIndex='0 1 2' "
                             "skinCoordWeight='1 1 0.5 0.25'/>"
                             "<Shape DEF='skin'><IndexedFaceSet coordIndex='0 1 2 -1'>"
                             "<Coordinate point='0 0 0 1 0 0 1 1 0'/></IndexedFaceSet></Shape>"
                             "</HAnimHumanoid>"
                             "<TimeSensor DEF='clock' cycleInterval='1' loop='true'/>"
                             "<ROUTE fromNode='clock' fromField='fraction_changed' toNode='skin' "
                             "toField='set_fraction'/>"
                             "</Scene></X3D>\n";
    fmx::TStringStream stream(text);
    fmx::TLogCapture log;
    TVantrelLoadedModelDef read = TVantrelLoader::LoadUndefinedModelDefFromStream(&stream, nullptr, "scene.x3d");
    ASSERT_TRUE(read);
    const auto clamped = read.Report.OfKind(K::ClampedValue);
    ASSERT_EQ(clamped.size(), 1u);
    EXPECT_EQ(clamped[0].Text, "HAnimJoint \"root\": 4 skin weights for 3 indices, both cut to 3");
    EXPECT_EQ(clamped[0].Subject, "root");
    const auto routes = read.Report.OfKind(K::UnknownElement);
    ASSERT_EQ(routes.size(), 1u);
    // The text names the target twice, by its DEF name "skin" and by its node type "Shape"; the
    // subject is the DEF name.
    EXPECT_EQ(routes[0].Text, "x3d route from \"clock\" to \"skin\" skipped - unexpected toNode \"Shape\" found");
    EXPECT_EQ(routes[0].Subject, "skin");
    for (const TVantrelLoadWarning& w : read.Report.Warnings())
        EXPECT_TRUE(log.Contains("<WARNING> " + w.Text)) << w.Text;
}

// A quad whose node 0 is animated; AChannelPath names the channel's target path.
gltf_test::TDoc AnimatedQuad(const std::string& AChannelPath)
{
    gltf_test::TDoc doc;
    int p, n, i;
    gltf_test::AddQuad(doc, p, n, i);
    const int times = doc.AddFloats({0, 1}, "SCALAR", 1);
    // Two keys of three floats, one for each time: (0,0,0) at 0 and (1,1,1) at 1. That is the
    // shape a translation channel needs.
    const int values = doc.AddFloats({0, 0, 0, 1, 1, 1}, "VEC3", 3);
    // The JSON is put together last because it quotes the accessor indices that AddQuad and
    // AddFloats handed out above.
    doc.Rest = "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
        "},\"indices\":" + std::to_string(i) + "}]}],\"nodes\":[{\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}]," +
        "\"animations\":[{\"channels\":[{\"sampler\":0,\"target\":{\"node\":0,\"path\":\"" + AChannelPath +
        "\"}}],\"samplers\":[{\"input\":" + std::to_string(times) + ",\"output\":" + std::to_string(values) + "}]}]";
    return doc;
}

TEST(LoadReport, AGltfModelReportsASkippedChannelAndAFileWithoutWarningsReportsNone)
{
    test_support::TempDir dir("report_gltf");
    const fs::path file = dir.Path() / "quad.gltf";
    // "weights" is a valid glTF target path, so the file itself is well formed and the warning is
    // about what the reader supports.
    WriteText(file, AnimatedQuad("weights").Embedded());
    fmx::TLogCapture log;
    std::unique_ptr<TVantrelModel> model(TVantrelModel::LoadNewModelFromFile(nullptr, nullptr, file.string(), 0));
    ASSERT_NE(model, nullptr);
    ExpectReport(model->LoadReport(),
        {{K::UnknownElement, "interpolation target path \"weights\" not supported in Vantrel3D - skipped channel",
            "weights"}},
        log);

    // A load into the same model replaces the report.
    WriteText(file, AnimatedQuad("translation").Embedded());
    model->Clear();
    model->LoadFromFile(nullptr, file.string(), 0);
    // The definition is checked first, so that an empty report cannot come from a load that
    // produced nothing.
    ASSERT_NE(model->ModelDef(), nullptr);
    EXPECT_TRUE(model->LoadReport().Empty());
}

// ---- program faults

// Takes the texture-asset support away for a scope, as a load before the engine's start-up met
// it: every texture a reader makes then raises an internal error.
struct TNoTextureAssets {
    // The member initializer runs before the constructor's body, so the installed support is saved
    // before it is replaced by null. The support is shared by the whole process; the destructor
    // puts it back however the scope is left, by an exception too.
    const TDefTextureAssets* Saved = InstalledDefTextureAssets();
    TNoTextureAssets() { SetDefTextureAssets(nullptr); }
    ~TNoTextureAssets() { SetDefTextureAssets(Saved); }
};

// The image travels inside the JSON as a data URI, so the text needs no file beside it and also
// serves the fuzz target, whose path does not exist. The material leads to texture 0 and that to
// image 0, so loading it makes the reader create a texture.
std::string TexturedGltf()
{
    gltf_test::TDoc doc;
    int p, n, i;
    gltf_test::AddQuad(doc, p, n, i);
    doc.Rest = "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
        "},\"indices\":" + std::to_string(i) + ",\"material\":0}]}],\"nodes\":[{\"mesh\":0}]," +
        "\"scenes\":[{\"nodes\":[0]}],\"images\":[{\"uri\":\"data:image/png;base64," + gltf_test::TinyPng +
        "\"}],\"textures\":[{\"source\":0}],"
        "\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}]";
    return doc.Embedded();
}

// The image is a side file here, so tex.png has to lie in the same folder as the model before the
// load.
const std::string kTexturedX3D = "<?xml version=\"1.0\"?>\n<X3D profile='Immersive'><Scene>"
                                 "<Shape><Appearance><Material/><ImageTexture url='tex.png'/></Appearance>"
                                 "<IndexedFaceSet coordIndex='0 1 2 -1'><Coordinate point='0 0 0 1 0 0 0 1 0'/>"
                                 "</IndexedFaceSet></Shape></Scene></X3D>\n";

// There is no geometry and no scene: the image library alone is enough to make this reader create
// a texture.
const std::string kTexturedDAE = R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
 <library_images><image id="img"><init_from>tex.png</init_from></image></library_images>
</COLLADA>)";

TEST(ProgramFaults, AnInternalErrorLeavesEveryReaderUnchanged)
{
    test_support::TempDir dir("faults");
    // The image has to exist, or a reader could report it as missing and never get as far as
    // making a texture. Its content does not matter.
    WriteText(dir.Path() / "tex.png", "not decoded before it is drawn");
    struct TCase {
        std::string Name;
        std::string Bytes;
    };
    const std::vector<TCase> cases = {
        {"quad.gltf", TexturedGltf()},
        {"shape.x3d", kTexturedX3D},
        {"images.dae", kTexturedDAE},
    };
    for (const TCase& c : cases) {
        const fs::path file = dir.Path() / c.Name;
        WriteText(file, c.Bytes);
        // With the support in place the file loads.
        EXPECT_NO_THROW(TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, file.string())) << c.Name;
        // Declared after the good load and destroyed at the end of each round, so the next case
        // starts with the support back in place.
        TNoTextureAssets none;
        EXPECT_EQ(test_support::MessageOf<fmx::EInternalError>(
                      [&] { TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, file.string()); }),
            "no texture asset support installed")
            << c.Name;
        // The same fault must also pass through the component's loading unchanged. The unique_ptr
        // frees the model should the call return one after all.
        EXPECT_THROW(
            std::unique_ptr<TVantrelModel>(TVantrelModel::LoadNewModelFromFile(nullptr, nullptr, file.string(), 0)),
            fmx::EInternalError)
            << c.Name;
    }
}

// A reader that breaks its contract part-way through a file.
class TFaultyReader : public TVantrelLoader
{
public:
    TModelDefPtr LoadModelDefFromStream(fmx::TStream*, const TVantrelLoadOptions&) override
    {
        // InternalError raises instead of returning, so no definition is handed back and the
        // stream is never touched.
        fmx::InternalError("injected");
    }
};

using ProgramFaultsDeathTest = ::testing::Test;

// GoogleTest runs suites whose names end in "DeathTest" before the others, which is why these
// tests have a suite name of their own.
TEST_F(ProgramFaultsDeathTest, TheModelFuzzTargetsTakeAnInternalErrorForAFinding)
{
    // In this style the child process starts the test binary afresh and runs this test up to the
    // death statement, instead of going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uint8_t byte = 0;
    EXPECT_DEATH(FuzzModelLoad<TFaultyReader>(&byte, 1, "/nonexistent/fuzz.any"), "finding: .*injected");
    // Without the engine's texture support a glTF seed with a texture is a finding, not a
    // broken file.
    const std::string seed = TexturedGltf();
    // The statement runs in the child process, so the support it takes away is still installed in
    // the parent and needs no restoring.
    EXPECT_DEATH(
        {
            SetDefTextureAssets(nullptr);
            FuzzModelLoad<TVantrelLoaderGLTF>(
                reinterpret_cast<const uint8_t*>(seed.data()), seed.size(), "/nonexistent/fuzz.gltf");
        },
        "finding: .*no texture asset support installed");
}

// A reader whose whole file loads and whose cut files fail as broken, except that one cut
// length meets a program fault.
class TCutReader : public TVantrelLoader
{
public:
    // Static because the sweep is given only the reader's type, so the test has no instance to set
    // it on. No stream has size -1, so that value means no fault.
    static inline int64_t FaultAt = -1;
    TModelDefPtr LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions&) override
    {
        // This test must come before the next one: a cut to 3 bytes is also shorter than 8 and
        // would otherwise fail as an ordinary broken file.
        if (AStream->GetSize() == FaultAt) fmx::InternalError("injected");
        if (AStream->GetSize() < 8) throw EVantrelLoaderException("cut short");
        return TModelDefPtr(new TModelDef(nullptr, nullptr));
    }
};

TEST(ProgramFaults, TheTruncationSweepFailsOnAnInternalError)
{
    // Eight bytes is exactly the length from which the reader succeeds, so the whole file loads
    // and each shorter cut is refused.
    const truncation::Bytes whole(8, 'x');
    // Set explicitly, since a static keeps its value from one use to the next.
    TCutReader::FaultAt = -1;
    EXPECT_EQ(truncation::Sweep("cut", whole, whole.size(), truncation::ModelLoader<TCutReader>("/none/cut.any")), 0);
    TCutReader::FaultAt = 3;
    // Of the cuts, only the one of 3 bytes meets the internal error, so the sweep counts one
    // failure; the others are still accepted as broken files.
    EXPECT_EQ(truncation::Sweep("cut", whole, whole.size(), truncation::ModelLoader<TCutReader>("/none/cut.any")), 1);
}

} // namespace
} // namespace vantrel
