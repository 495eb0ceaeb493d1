#pragma once
// The engine's small windows, built in code: a log window that shows a text, a progress window
// that runs a procedure while it is shown, and the modal dialog that adjusts the load options
// of a model file.

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "framework/ui/forms.h"
#include "framework/ui/std_controls.h"
#include "lib/defs/load_options.h"

namespace vantrel {

class TLoggingForm : public fmx::TForm
{
public:
    explicit TLoggingForm(fmx::TComponent* AOwner = nullptr);

    // Shows AMessage under ATitle and returns at once. With AReuse the one shared window shows
    // it (made on first use; closing only hides it); otherwise a new window that is freed when
    // it is closed.
    static TLoggingForm* Open(const std::string& ATitle, const std::string& AMessage, bool AReuse);
    // The shared window; null before the first reusing Open.
    static TLoggingForm* Shared();

    fmx::TMemo* Memo() const { return FMemo; }

private:
    fmx::TMemo* FMemo; // owned by the form
};

class TProgressForm : public fmx::TForm
{
public:
    using TProc = std::function<void(TProgressForm*)>;

    explicit TProgressForm(fmx::TComponent* AOwner = nullptr);
    ~TProgressForm() override;

    // Shows a modal window with AText; one second after it appears AProc runs with the window on
    // the main thread, then the window says "Done" and closes. A framework exception of AProc is
    // logged as "<ERROR> " and the message and shown in a message box; any other exception
    // leaves Open once the window has closed.
    static void Open(const std::string& AText, TProc AProc);

    fmx::TLabel* Label() const { return FLabel; }

protected:
    void DoShow() override;

private:
    class TTask;
    void RunProc();

    fmx::TLabel* FLabel; // owned by the form
    TProc FProc;
    std::unique_ptr<TTask> FTask;
    std::exception_ptr FFailure;
};

class TLoadOptionsForm : public fmx::TForm
{
public:
    explicit TLoadOptionsForm(fmx::TComponent* AOwner = nullptr);

    // Shows the dialog set up from AOpts and answers the options with the choices applied,
    // however the dialog was closed (there is no cancel).
    static TVantrelLoadOptions Execute(const TVantrelLoadOptions& AOpts);
    // The dialog that Execute shows, while it is shown; null otherwise.
    static TLoadOptionsForm* Current();

    fmx::TEdit* Filename() const { return FFilename; }
    fmx::TComboBox* TextureLimits() const { return FTextureLimits; }
    fmx::TCheckBox* ImportLights() const { return FImportLights; }
    fmx::TCheckBox* ImportCameras() const { return FImportCameras; }
    fmx::TCheckBox* ImportAnims() const { return FImportAnims; }
    fmx::TComboBox* Caching() const { return FCaching; }
    fmx::TCheckBox* CompressedCache() const { return FCompressedCache; }
    fmx::TListBox* AnimationList() const { return FAnimationList; }
    fmx::TButton* RemoveAnimationButton() const { return FRemAnimBtn; }
    fmx::TButton* AddAnimationButton() const { return FAddAnimBtn; }
    fmx::TButton* OKButton() const { return FOKButton; }

private:
    void Setup(const TVantrelLoadOptions& AOpts);
    void AddAnimationClick(fmx::TObject* ASender);
    void RemoveAnimationClick(fmx::TObject* ASender);
    void FormShow(fmx::TObject* ASender);
    void FormClose(fmx::TObject* ASender, fmx::TCloseAction& AAction);

    // The controls, owned by the form.
    fmx::TGroupBox* FFileGroup = nullptr;
    fmx::TEdit* FFilename = nullptr;
    fmx::TGroupBox* FImportGroup = nullptr;
    fmx::TCheckBox* FImportLights = nullptr;
    fmx::TCheckBox* FImportCameras = nullptr;
    fmx::TGroupBox* FTexGroup = nullptr;
    fmx::TComboBox* FTextureLimits = nullptr;
    fmx::TGroupBox* FAnimGroup = nullptr;
    fmx::TCheckBox* FImportAnims = nullptr;
    fmx::TComboBox* FCaching = nullptr;
    fmx::TCheckBox* FCompressedCache = nullptr;
    fmx::TGroupBox* FAnimSubGroup = nullptr;
    fmx::TListBox* FAnimationList = nullptr;
    fmx::TButton* FRemAnimBtn = nullptr;
    fmx::TButton* FAddAnimBtn = nullptr;
    fmx::TButton* FOKButton = nullptr;
};

// Frees the shared log window and the load options dialog's working copy (shut-down).
void FinalizeEngineDialogs();

} // namespace vantrel
