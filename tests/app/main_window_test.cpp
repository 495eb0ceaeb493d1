// The viewer's main window built headless and drawn for real: the start-up without a readable
// sample (logged, sky and light remain), models opened through the open path showing in the
// viewport's image, a failed open keeping the model and reporting in a message box, the angle
// slider wrapping without overwriting the model's angle, and the zoom and pan gestures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "app/file_selection.h"
#include "app/main_window.h"
#include "framework/core/threads.h"
#include "framework/core/log.h"
#include "framework/graphics/bitmap.h"
#include "framework/scene3d/objects3d.h"
#include "lib/assets/model_component.h"
#include "lib/context/texturing.h"
#include "lib/passes/renderer.h"
#include "lib/viewport/dialogs.h"
#include "lib/viewport/engine_startup.h"
#include "lib/viewport/skybox.h"
#include "lib/viewport/viewport.h"
#include "tests/context_gl/gl_context_fixture.h"

namespace shapeloom {
namespace {

namespace fs = std::filesystem;
using fmx::TAlphaColor;
using fmx::TGestureEventInfo;
using fmx::TInteractiveGestureFlag;
using fmx::TPoint3D;

class EngineEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { vantrel::InitializeEngine(); }
    void TearDown() override
    {
        vantrel::FinalizeEngineDialogs();
        vantrel::FinalizeEngine();
    }
};
::testing::Environment* const Engine = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// A cube of side 2 about the origin as ASCII STL and as OBJ.
void WriteCubeStl(const fs::path& APath)
{
    const float p[8][3] = {
        {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    std::ofstream out(APath);
    out << "solid cube\n";
    for (const auto& q : quads)
        for (const int* tri :
            {std::array<int, 3>{q[0], q[1], q[2]}.data(), std::array<int, 3>{q[0], q[2], q[3]}.data()}) {
            out << " facet normal 0 0 0\n  outer loop\n";
            for (int i = 0; i < 3; ++i)
                out << "   vertex " << p[tri[i]][0] << ' ' << p[tri[i]][1] << ' ' << p[tri[i]][2] << '\n';
            out << "  endloop\n endfacet\n";
        }
    out << "endsolid cube\n";
}

void WriteCubeObj(const fs::path& APath)
{
    std::ofstream(APath) << "o cube\n"
                            "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
                            "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 3 4 8 7\nf 2 3 7 6\nf 1 5 8 4\n";
}

int ColorDistance(TAlphaColor a, TAlphaColor b)
{
    auto channel = [](TAlphaColor c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
    int d = 0;
    for (int shift : {0, 8, 16}) d += std::abs(channel(a, shift) - channel(b, shift));
    return d;
}

class MainWindow : public vantrel::gltesting::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        Dir = fs::temp_directory_path() / ("main_window_" + std::to_string(::getpid()));
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        Form = std::make_unique<TForm1>();
        // Frames come from paints, not from the timer thread, and a small window draws quickly.
        Form->VantrelViewport1->SetUseFixedFrameRate(false);
        Form->SetClientSize(160, 100);
        Form->Realign();
        Form->StartupFile = (Dir / SampleFileName).string();
        fs::copy_file(
            fs::path(SHAPELOOM_TEST_SOURCE_DIR) / ".." / ".." / "app" / "samples" / SampleFileName, Form->StartupFile);
        {
            fmx::TLogCapture log;
            Form->FormCreate(Form.get());
            StartupLog = log.Lines();
        }
        Form->Show();
    }
    void TearDown() override
    {
        Form.reset();
        if (auto* shared = vantrel::TLoggingForm::Shared()) shared->Memo()->SetText("");
        fs::remove_all(Dir);
        GLTest::TearDown();
    }

    void Paint()
    {
        Form->Invalidate();
        Form->PaintRects();
    }
    TAlphaColor Pixel(int x, int y) const { return Form->VantrelViewport1->Bitmap()->GetPixel(x, y); }
    TAlphaColor Centre() const { return Pixel(80, 50); }
    TPoint3D Angles() const { return Form->VantrelModel1->RotationAngle().GetPoint(); }

    static TGestureEventInfo Gesture(
        int AId, float AX, float AY, fmx::TInteractiveGestureFlags AFlags = {}, int ADistance = 0)
    {
        TGestureEventInfo info;
        info.GestureID = AId;
        info.Location = {AX, AY};
        info.Flags = AFlags;
        info.Distance = ADistance;
        return info;
    }

    gltest::TScopedEnv Headless{fmx::gl::HeadlessEnvVar, "1"};
    fs::path Dir;
    std::unique_ptr<TForm1> Form;
    std::vector<std::string> StartupLog;
};

TEST_F(MainWindow, StartsWithTheSampleTheSkyTheLightAndTheAxisAngle)
{
    for (const auto& line : StartupLog) EXPECT_EQ(line.rfind("<ERROR> start-up model", 0), std::string::npos) << line;

    ASSERT_NE(Form->VantrelModel1, nullptr);
    EXPECT_NE(Form->Package(), nullptr);
    EXPECT_EQ(Form->VantrelModel1->GetParent(), Form->VantrelViewport1);
    EXPECT_FALSE(Form->VantrelModel1->HitTest);
    EXPECT_EQ(Form->VantrelModel1->WrapMode(), fmx::TMeshWrapMode::Fit);
    EXPECT_EQ(Form->ComboBox1->GetItemIndex(), 0);
    EXPECT_FLOAT_EQ(Form->TrackBar2->GetValue(), 90);
    EXPECT_FLOAT_EQ(Angles().X, 90);
    EXPECT_EQ(Form->Button1->GetText(), "Open ...");
    EXPECT_EQ(Form->Camera1->GetParent(), Form->Dummy1);
    EXPECT_EQ(Form->VantrelViewport1->GetCamera(), Form->Camera1);
    EXPECT_EQ(Form->VantrelSkyBox1->GetMode(), vantrel::TVantrelSkyBoxMode::ProceduralSkyBox);
    EXPECT_EQ(Form->Light1->LightType, fmx::TLightType::Point);

    // The form's renderer: the forward one, whose frames draw without a render error.
    ASSERT_NE(Form->VantrelViewport1->GetMainPassRenderer(), nullptr);
    EXPECT_EQ(Form->VantrelViewport1->GetMainPassRenderer()->ClassName(), "TForwardRenderer");
    fmx::TLogCapture log;
    Paint();
    Paint();
    for (const auto& line : log.Lines()) EXPECT_EQ(line.find("rendering failed"), std::string::npos) << line;
    ASSERT_NE(Form->VantrelViewport1->Bitmap(), nullptr);
    // The sky covers the black clear colour, and it is not one flat colour.
    EXPECT_GT(ColorDistance(Centre(), 0xFF000000), 60);
    EXPECT_GT(ColorDistance(Pixel(80, 5), Pixel(80, 95)), 6);
}

TEST_F(MainWindow, SampleIsLookedUpBesideTheExecutable)
{
    EXPECT_EQ(SamplePath(), ExecutableFolder() + "/samples/" + SampleFileName);
    EXPECT_TRUE(fs::exists(fs::path(ExecutableFolder()) / "test_app"));
    EXPECT_EQ(TForm1().StartupFile, SamplePath());
}

TEST_F(MainWindow, AnOpenedModelShowsInTheViewport)
{
    struct TCase {
        const char* File;
        void (*Write)(const fs::path&);
    };
    for (const TCase& c : {TCase{"cube.stl", WriteCubeStl}, TCase{"cube.obj", WriteCubeObj}}) {
        SCOPED_TRACE(c.File);
        Form->TrackBar1->SetValue(1.5f);
        Paint();
        const TAlphaColor skyCentre = Centre(), skyCorner = Pixel(2, 50);
        auto* before = Form->VantrelModel1;
        c.Write(Dir / c.File);
        Form->DoOnSelectFile((Dir / c.File).string());

        ASSERT_NE(Form->VantrelModel1, nullptr);
        EXPECT_NE(Form->VantrelModel1, before);
        EXPECT_EQ(Form->VantrelModel1->GetParent(), Form->VantrelViewport1);
        EXPECT_EQ(Form->VantrelModel1->Owner(), Form->VantrelViewport1);
        EXPECT_FLOAT_EQ(Form->VantrelModel1->Scale().GetX(), 1.5f);
        EXPECT_FLOAT_EQ(Form->TrackBar2->GetValue(), WrapDegrees(Angles().X));
        Paint();
        EXPECT_GT(ColorDistance(Centre(), skyCentre), 40) << "the cube covers the middle of the view";
        EXPECT_LE(ColorDistance(Pixel(2, 50), skyCorner), 6) << "the sky stays at the edge";
    }
}

// An X3D 4 material holds its maps: a red colour map and a flat normal map (which leaves the
// lit colour as it is) make a red square, neither the material's flat white nor dark.
TEST_F(MainWindow, AnX3DWhoseMapsSitInItsMaterialShowsThem)
{
    fmx::TBitmap colour(4, 4), normal(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            colour.SetPixel(x, y, 0xFFE6281Eu);
            normal.SetPixel(x, y, 0xFF8080FFu);
        }
    colour.SaveToFile((Dir / "colour.png").string());
    normal.SaveToFile((Dir / "normal.png").string());
    // Wound to face the camera on -Z.
    std::ofstream(Dir / "square.x3d") << R"(<?xml version="1.0" encoding="UTF-8"?>
<X3D profile="Interchange" version="4.0"><Scene><Shape><Appearance><Material diffuseColor="1 1 1">
<ImageTexture containerField="diffuseTexture" url='"colour.png"'/>
<ImageTexture containerField="normalTexture" url='"normal.png"'/></Material></Appearance>
<IndexedFaceSet coordIndex="0 3 2 1 -1" texCoordIndex="0 3 2 1 -1">
<Coordinate point="-2 -2 0 2 -2 0 2 2 0 -2 2 0"/><TextureCoordinate point="0 0 1 0 1 1 0 1"/>
</IndexedFaceSet></Shape></Scene></X3D>
)";
    Form->DoOnSelectFile((Dir / "square.x3d").string());
    Paint();
    const TAlphaColor centre = Centre();
    const int r = (centre >> 16) & 0xFF, g = (centre >> 8) & 0xFF, b = centre & 0xFF;
    EXPECT_GT(r, 90) << std::hex << centre;
    EXPECT_GT(r, g + 50) << std::hex << centre;
    EXPECT_GT(r, b + 50) << std::hex << centre;
}

TEST_F(MainWindow, TheOpenButtonLoadsTheFileChosenInTheSelectionWindow)
{
    // The selection window starts in the home folder here (no documents folder configured).
    gltest::TScopedEnv home("HOME", Dir.c_str()), config("XDG_CONFIG_HOME", nullptr);
    auto selection = std::make_unique<TfmSelect>();
    fmSelect = selection.get();
    WriteCubeStl(Dir / "cube.stl");
    Paint();
    const TAlphaColor skyCentre = Centre();
    auto* before = Form->VantrelModel1;

    // The user's steps once the modal window is shown: pick the file, press "Select".
    fmx::TThread::ForceQueue(nullptr, [&] {
        const auto items = fmSelect->lstItems->Strings();
        const auto at = std::find(items.begin(), items.end(), (Dir / "cube.stl").string());
        if (at == items.end()) {
            ADD_FAILURE() << "cube.stl is not listed";
            fmSelect->Close(); // no hang in the modal loop
            return;
        }
        fmSelect->lstItems->SetItemIndex(static_cast<int>(at - items.begin()));
        fmx::TThread::ForceQueue(nullptr, [] { fmSelect->btnSelect->Click(); });
    });
    Form->Button1->Click();
    fmSelect = nullptr;

    ASSERT_NE(Form->VantrelModel1, nullptr);
    EXPECT_NE(Form->VantrelModel1, before);
    Paint();
    EXPECT_GT(ColorDistance(Centre(), skyCentre), 40);
}

TEST_F(MainWindow, AFailedOpenKeepsTheModelAndShowsTheErrorInAMessageBox)
{
    WriteCubeStl(Dir / "cube.stl");
    Form->DoOnSelectFile((Dir / "cube.stl").string());
    Paint();
    auto* model = Form->VantrelModel1;
    const TAlphaColor shown = Centre();
    fs::create_directories(Dir / "folder");
    std::ofstream(Dir / "broken.stl") << "solid x\n facet normal 0 0 1\n  outer loop\n   vertex 0 0";
    struct TCase {
        std::string File;
        const char* Reason;
    };
    const std::string folder = (Dir / "folder").string() + "/";
    for (const TCase& c :
        {TCase{(Dir / "model.xyz").string(), "model format not supported"}, TCase{folder, "model format not supported"},
            TCase{(Dir / "missing.obj").string(), ""}, TCase{(Dir / "broken.stl").string(), ""}}) {
        SCOPED_TRACE(c.File);
        fmx::TLogCapture log;
        Form->DoOnSelectFile(c.File);
        EXPECT_EQ(Form->VantrelModel1, model);
        EXPECT_EQ(model->GetParent(), Form->VantrelViewport1);
        // Without a display the message box writes its text to the log: one line with the
        // file and the reason, besides the "<ERROR> " line.
        const std::vector<std::string> lines = log.Lines();
        const auto shown = std::find_if(lines.begin(), lines.end(), [&](const std::string& ALine) {
            return ALine.rfind("<ERROR> ", 0) != 0 && ALine.find(c.File) != std::string::npos;
        });
        ASSERT_NE(shown, lines.end()) << "no message box";
        EXPECT_NE(shown->find(c.Reason), std::string::npos) << *shown;
        EXPECT_TRUE(log.Contains("<ERROR> ")) << "reported in the log too";
    }
    Paint();
    EXPECT_LE(ColorDistance(Centre(), shown), 6) << "the model is still drawn";

    // An empty selection (the window closed without one) changes nothing and reports nothing.
    fmx::TLogCapture log;
    Form->DoOnSelectFile("");
    EXPECT_EQ(Form->VantrelModel1, model);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(MainWindow, TheAngleSliderWrapsWithoutOverwritingTheModelsAngle)
{
    struct TCase {
        float Angle, Shown;
    };
    for (const TCase& c :
        {TCase{450, 90}, TCase{-30, 330}, TCase{720, 0}, TCase{-360.0001f, 359}, TCase{359.5f, 359}}) {
        SCOPED_TRACE(c.Angle);
        Form->VantrelModel1->RotationAngle().SetX(c.Angle);
        Form->ComboBox1Change(Form->ComboBox1);
        EXPECT_NEAR(Form->TrackBar2->GetValue(), c.Shown, 1e-3);
        EXPECT_FLOAT_EQ(Angles().X, c.Angle);
    }
    EXPECT_FLOAT_EQ(WrapDegrees(-1e-8f), 0) << "a tiny negative angle is 0, not 360";

    // Each axis shows its own angle; moving the slider writes only that axis.
    Form->VantrelModel1->RotationAngle().SetPoint(TPoint3D(10, 20, 30));
    Form->ComboBox1->SetItemIndex(1);
    EXPECT_FLOAT_EQ(Form->TrackBar2->GetValue(), 20);
    Form->ComboBox1->SetItemIndex(2);
    EXPECT_FLOAT_EQ(Form->TrackBar2->GetValue(), 30);
    Form->TrackBar2->SetValue(45);
    EXPECT_EQ(Angles(), TPoint3D(10, 20, 45));
    Form->ComboBox1->SetItemIndex(-1);
    Form->TrackBar2->SetValue(100);
    EXPECT_EQ(Angles(), TPoint3D(10, 20, 45)) << "no axis selected, nothing turns";

    Form->TrackBar1->SetValue(3);
    EXPECT_EQ(Form->VantrelModel1->Scale().GetPoint(), TPoint3D(3, 3, 3));
}

TEST_F(MainWindow, ZoomAndPanGesturesScaleAndTurnTheModel)
{
    const fmx::TInteractiveGestureFlags begin{TInteractiveGestureFlag::gfBegin}, end{TInteractiveGestureFlag::gfEnd};
    // Through the form, as the window delivers them to the viewport.
    EXPECT_TRUE(Form->Gesture(Gesture(fmx::igiZoom, 80, 50, {}, 250)));
    EXPECT_EQ(Form->VantrelModel1->Scale().GetPoint(), TPoint3D(2.5f, 2.5f, 2.5f));
    EXPECT_FLOAT_EQ(Form->TrackBar1->GetValue(), 1) << "the scale slider does not follow";
    EXPECT_TRUE(Form->Gesture(Gesture(fmx::igiZoom, 80, 50, begin, 50)));
    EXPECT_TRUE(Form->Gesture(Gesture(fmx::igiZoom, 80, 50, end, 50)));
    EXPECT_EQ(Form->VantrelModel1->Scale().GetPoint(), TPoint3D(2.5f, 2.5f, 2.5f)) << "begin and end only mark";

    EXPECT_TRUE(Form->Gesture(Gesture(fmx::igiPan, 80, 50, begin)));
    EXPECT_FLOAT_EQ(Angles().X, 90) << "a begin event only records its place";
    EXPECT_TRUE(Form->Gesture(Gesture(fmx::igiPan, 100, 50)));
    EXPECT_FLOAT_EQ(Angles().X, 86) << "20 pixels to the right turn 4 degrees the negative way";
    EXPECT_FLOAT_EQ(Form->TrackBar2->GetValue(), 86);
    EXPECT_TRUE(Form->Gesture(Gesture(fmx::igiPan, 40, 50, end)));
    EXPECT_FLOAT_EQ(Angles().X, 86);
    EXPECT_EQ(Form->LastPos(), fmx::TPointF(40, 50));

    bool handled = true;
    Form->VantrelViewport1Gesture(Form->VantrelViewport1, Gesture(fmx::igiRotate, 0, 0), handled);
    EXPECT_FALSE(handled);

    // Without a model the zoom does nothing and the pan only records its place.
    delete Form->VantrelModel1;
    EXPECT_EQ(Form->VantrelModel1, nullptr);
    handled = false;
    Form->VantrelViewport1Gesture(Form->VantrelViewport1, Gesture(fmx::igiZoom, 1, 2, {}, 300), handled);
    EXPECT_TRUE(handled);
    Form->VantrelViewport1Gesture(Form->VantrelViewport1, Gesture(fmx::igiPan, 7, 9), handled);
    EXPECT_EQ(Form->LastPos(), fmx::TPointF(7, 9));
    Form->ComboBox1Change(Form->ComboBox1);
    Form->TrackBar1->SetValue(2);
    Form->TrackBar2->SetValue(3);
}

// The wheel's zoom goes with the model: after zooming one model down five notches, a newly
// opened model starts from the scale the scale slider gives it, so one notch up is 10% more.
TEST_F(MainWindow, TheWheelZoomDoesNotCarryOverToTheNextModel)
{
    WriteCubeStl(Dir / "cube.stl");
    Form->DoOnSelectFile((Dir / "cube.stl").string());
    for (int notch = 0; notch < 5; ++notch) Form->WindowZoom(-10, fmx::TPointF(80, 50));
    EXPECT_NEAR(Form->VantrelModel1->Scale().GetPoint().X, 0.5f, 1e-6f);

    WriteCubeObj(Dir / "cube.obj");
    Form->DoOnSelectFile((Dir / "cube.obj").string());
    EXPECT_EQ(Form->VantrelModel1->Scale().GetPoint(), TPoint3D(1, 1, 1));
    Form->WindowZoom(10, fmx::TPointF(80, 50));
    EXPECT_NEAR(Form->VantrelModel1->Scale().GetPoint().X, 1.1f, 1e-6f);

    // From a slider scale of 2, one notch down is 1.9.
    Form->TrackBar1->SetValue(2);
    Form->DoOnSelectFile((Dir / "cube.stl").string());
    Form->WindowZoom(-10, fmx::TPointF(80, 50));
    EXPECT_NEAR(Form->VantrelModel1->Scale().GetPoint().X, 1.9f, 1e-6f);
}

} // namespace
} // namespace shapeloom
