#pragma once
// The viewer's main window: one viewport filling the window with a camera rig, a point light,
// a procedural sky box and the model, an "Open ..." button that replaces the model through the
// selection window, a scale slider, an angle slider with its axis list, and the zoom and pan
// gestures that scale and turn the model.

#include <string>

#include "framework/math/math3d.h"
#include "framework/ui/forms.h"
#include "framework/ui/std_controls.h"

namespace fmx {
class TCamera;
class TDummy;
class TLight;
class TTimer;
} // namespace fmx

namespace vantrel {
class TVantrelAssetsManager;
class TVantrelAssetsPackage;
class TVantrelModel;
class TVantrelSkyBox;
class TVantrelViewport;
} // namespace vantrel

namespace shapeloom {

// The sample shown at start-up; looked up in "samples/" beside the executable.
inline constexpr char SampleFileName[] = "elf-rigged-anim-walk.dae";

class TForm1 : public fmx::TForm
{
public:
    explicit TForm1(fmx::TComponent* AOwner = nullptr);

    // Loads StartupFile (a failure is logged and the window runs without a model's content),
    // starts its animation, fits the model and shows its angle on the slider.
    void FormCreate(fmx::TObject* ASender);
    void Button1Click(fmx::TObject* ASender);
    // Loads ASelected first and replaces the model only when that worked; a failure keeps the
    // current model and shows the error in a message box. "" does nothing.
    void DoOnSelectFile(const std::string& ASelected);
    void ComboBox1Change(fmx::TObject* ASender);
    void TrackBar1Change(fmx::TObject* ASender);
    void TrackBar2Change(fmx::TObject* ASender);
    void VantrelViewport1Gesture(fmx::TObject* ASender, const fmx::TGestureEventInfo& AEventInfo, bool& AHandled);

    // The model's angle in degrees about the selected axis (0 without model or axis).
    float ModelAngle() const;

    // What FormCreate loads; the sample beside the executable unless changed before.
    std::string StartupFile;

    // The components, owned by the form (the model by the viewport).
    vantrel::TVantrelViewport* VantrelViewport1 = nullptr;
    fmx::TDummy* Dummy1 = nullptr;
    fmx::TCamera* Camera1 = nullptr;
    fmx::TButton* Button1 = nullptr;
    fmx::TTrackBar* TrackBar1 = nullptr;
    fmx::TTrackBar* TrackBar2 = nullptr;
    fmx::TLight* Light1 = nullptr;
    vantrel::TVantrelModel* VantrelModel1 = nullptr; // null after the model went
    fmx::TComboBox* ComboBox1 = nullptr;
    vantrel::TVantrelSkyBox* VantrelSkyBox1 = nullptr;
    fmx::TTimer* Timer1 = nullptr;
    vantrel::TVantrelAssetsManager* VantrelAssetsManager1 = nullptr;
    fmx::TGestureManager* GestureManager1 = nullptr;

    vantrel::TVantrelAssetsPackage* Package() const { return FPackage; }
    fmx::TPointF LastPos() const { return FLastPos; }

protected:
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation) override;

private:
    void StartAnimation();

    vantrel::TVantrelAssetsPackage* FPackage = nullptr; // owned by VantrelAssetsManager1
    fmx::TPointF FLastPos{0, 0};
    // Set while ComboBox1Change shows the model's angle, so that the slider's echo does not
    // write its wrapped or clamped value back over the model's own angle.
    bool FShowingAngle = false;
};

// The folder of the running executable ("" when it cannot be told).
std::string ExecutableFolder();
// ExecutableFolder()/samples/<SampleFileName>.
std::string SamplePath();

// Degrees wrapped into 0..360 (360 itself and beyond come round to 0).
float WrapDegrees(float ADegrees);

} // namespace shapeloom
