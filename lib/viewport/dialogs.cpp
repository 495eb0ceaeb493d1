/*
 * Builds three small windows in code and keeps the little state they share in function-local
 * statics. The log window is either one reused instance or a throwaway that frees itself. The
 * progress window starts a background task when it is shown; the task waits, then has the main
 * thread run the procedure, which ends the modal loop. The load options dialog fills its controls
 * from the caller's options, and its close handler writes the choices into a working copy that
 * Execute returns. FinalizeEngineDialogs releases the shared window and that copy.
 */
#include "lib/viewport/dialogs.h"

#include <chrono>
#include <optional>

#include "framework/core/log.h"
#include "framework/core/threads.h"
#include "framework/ui/dialogs.h"

namespace vantrel {

using namespace fmx;

namespace {

// Answers a reference to the owning pointer itself, so Open can fill it and FinalizeEngineDialogs
// can empty it.
std::unique_ptr<TLoggingForm>& SharedLogWindow()
{
    static std::unique_ptr<TLoggingForm> window;
    return window;
}

// The options Execute works on; kept until the next call and freed at shut-down.
std::optional<TVantrelLoadOptions>& WorkingCopy()
{
    static std::optional<TVantrelLoadOptions> copy;
    return copy;
}

// Does not own the dialog: Execute sets it just before the modal loop and clears it before the
// dialog is freed.
TLoadOptionsForm*& CurrentLoadOptionsForm()
{
    static TLoadOptionsForm* current = nullptr;
    return current;
}

// Indexed by the position in the texture combo box, so the order and number of entries must match
// the items added in Setup. 0 stands for no limit.
constexpr int32_t TextureLimitSizes[] = {0, 128, 256, 512, 1024, 2048, 4096};

// The enumerators are bit positions, not masks: one with the value 2 is tested with the mask 4.
// Bit makes the same mask for setting a flag.
bool Has(TAnimationCachingFlags AFlags, TAnimationCachingFlag AFlag)
{
    return (AFlags & (1u << static_cast<unsigned>(AFlag))) != 0;
}

TAnimationCachingFlags Bit(TAnimationCachingFlag AFlag)
{
    return static_cast<TAnimationCachingFlags>(1u << static_cast<unsigned>(AFlag));
}

} // namespace

// ---------------------------------------------------------------- log window

TLoggingForm::TLoggingForm(TComponent* AOwner) : TForm(AOwner)
{
    BorderStyle = TFmxFormBorderStyle::SizeToolWin;
    SetClientSize(640, 280);
    Position = TFormPosition::ScreenCenter;
    // The form passed to the constructor owns the memo and frees it, so FMemo is never deleted
    // here.
    FMemo = new TMemo(this);
    FMemo->SetParent(this);
    FMemo->SetMargins(TBounds(4));
    FMemo->SetAlign(TAlignLayout::Client);
    FMemo->ReadOnly = true;
    FMemo->FontSize = 10;
    FMemo->FontFamily = "Consolas";
}

TLoggingForm* TLoggingForm::Shared() { return SharedLogWindow().get(); }

// Caption and text are replaced on every call, so a reused window loses its earlier message.
TLoggingForm* TLoggingForm::Open(const std::string& ATitle, const std::string& AMessage, bool AReuse)
{
    TLoggingForm* window;
    if (AReuse) {
        if (!SharedLogWindow()) SharedLogWindow() = std::make_unique<TLoggingForm>();
        window = SharedLogWindow().get();
    } else {
        window = new TLoggingForm();
        // No smart pointer holds this window, so closing it has to free it, and the returned
        // pointer is valid only until then. The shared window must not get this handler, because
        // SharedLogWindow would go on pointing at a freed form.
        window->OnClose =
            TCloseEvent([](TObject*, TObject*, TCloseAction& AAction) { AAction = TCloseAction::caFree; }, nullptr);
    }
    window->SetCaption(ATitle);
    window->FMemo->SetText(AMessage);
    window->Show();
    window->BringToFront();
    return window;
}

// ---------------------------------------------------------------- progress window

// Waits a second, then runs the window's procedure on the main thread and waits for it.
class TProgressForm::TTask : public TThread
{
public:
    explicit TTask(TProgressForm* AForm) : FForm(AForm) { }
    ~TTask() override
    {
        // Terminate comes first so that the wait in Execute ends early. WaitFor then keeps this
        // object, and the form it points to, alive until the thread has stopped using them.
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override
    {
        // Sleeping in slices of 5 ms lets the thread notice Terminate quickly instead of holding
        // up the form's destructor for the rest of the second. The steady clock is not moved by
        // changes to the system time.
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
        while (!Terminated() && std::chrono::steady_clock::now() < due) TThread::Sleep(5);
        if (Terminated()) return;
        Synchronize([this] {
            // The window may have been closed meanwhile and be going.
            if (!Terminated()) FForm->RunProc();
        });
    }

private:
    TProgressForm* FForm; // not owned: the form owns the task
};

TProgressForm::TProgressForm(TComponent* AOwner) : TForm(AOwner)
{
    SetClientSize(400, 168);
    BorderStyle = TFmxFormBorderStyle::Single;
    Position = TFormPosition::ScreenCenter;
    FLabel = new TLabel(this);
    FLabel->SetParent(this);
    FLabel->SetAlign(TAlignLayout::Client);
    FLabel->TextAlign = TTextAlign::Center;
}

// The task is stopped before any member goes. Left to the implicit order, FFailure, declared after
// FTask, would be destroyed while the thread could still be running RunProc.
TProgressForm::~TProgressForm() { FTask.reset(); }

void TProgressForm::DoShow()
{
    TForm::DoShow();
    // The form may be shown more than once; the test keeps one task, and so one run of the
    // procedure, per window.
    if (!FTask) {
        FTask = std::make_unique<TTask>(this);
        FTask->Start();
    }
}

// Called by the task through Synchronize, so it runs on the main thread inside the modal loop of
// Open. No exception of the procedure may leave it.
void TProgressForm::RunProc()
{
    try {
        // An empty procedure is skipped; calling an empty std::function would throw.
        if (FProc) FProc(this);
    } catch (const Exception& e) {
        const std::string text = "<ERROR> " + e.Message();
        Log.d(text);
        ShowMessage(text);
    } catch (...) {
        // Raised again from Open once the window has closed: out of here it would only reach
        // the background task.
        FFailure = std::current_exception();
    }
    // Reached after success and after either handler, because the modal result is what ends
    // ShowModal in Open. Without it a failed procedure would leave the window standing.
    FLabel->SetText("Done");
    SetModalResult(mrOk);
}

void TProgressForm::Open(const std::string& AText, TProc AProc)
{
    auto window = std::make_unique<TProgressForm>();
    window->SetCaption(AText);
    window->BringToFront();
    window->FLabel->SetText(AText);
    // Has to be in place before ShowModal, since showing the window starts the task that calls it.
    window->FProc = std::move(AProc);
    window->ShowModal();
    // Copied out because the window holds the exception and is destroyed on the next line. That
    // way the window is gone before the caller handles the error.
    std::exception_ptr failure = window->FFailure;
    window.reset();
    if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- load options dialog

TLoadOptionsForm::TLoadOptionsForm(TComponent* AOwner) : TForm(AOwner) { }

TLoadOptionsForm* TLoadOptionsForm::Current() { return CurrentLoadOptionsForm(); }

// Creates the controls and loads them from AOpts. Call it once per form, as a second call would
// add another set of controls. The handlers are attached at the end, and FormClose depends on all
// the controls made here.
void TLoadOptionsForm::Setup(const TVantrelLoadOptions& AOpts)
{
    SetCaption("Load Options ...");
    SetClientSize(640, 860);
    BorderStyle = TFmxFormBorderStyle::Single;
    Position = TFormPosition::ScreenCenter;

    FFileGroup = AddAlignedControl<TGroupBox>(this, this, TAlignLayout::MostTop, 80, TBounds(8, 8, 8, 8));
    FFileGroup->SetText("File");
    FFilename = AddAlignedControl<TEdit>(FFileGroup, this, TAlignLayout::MostTop, 32, TBounds(8, 32, 8, 0));
    FFilename->ReadOnly = true;
    FFilename->SetText(AOpts.FileInfo.PathOrUID);

    FTexGroup = AddAlignedControl<TGroupBox>(this, this, TAlignLayout::Top, 80, TBounds(8, 8, 8, 8));
    FTexGroup->SetText("Textures");
    FTextureLimits = AddAlignedControl<TComboBox>(FTexGroup, this, TAlignLayout::Top, 32, TBounds(8, 32, 8, 0));
    // Same order as TextureLimitSizes: FormClose turns the item's position into a size, not its
    // text.
    for (const char* item : {"Unlimited", "128 x 128 px", "256 x 256 px", "512 x 512 px", "1024 x 1024 px",
             "2048 x 2048 px", "4096 x 4096 px"})
        FTextureLimits->Add(item);
    // The list starts at "Unlimited" whatever the options hold.
    FTextureLimits->SetItemIndex(0);

    FImportGroup = AddAlignedControl<TGroupBox>(this, this, TAlignLayout::Top, 128, TBounds(8, 8, 8, 8));
    FImportGroup->SetText("Import");
    FImportLights = AddAlignedControl<TCheckBox>(FImportGroup, this, TAlignLayout::MostTop, 32, TBounds(8, 32, 8, 0));
    FImportLights->SetText("Import Lights");
    FImportLights->SetIsChecked(AOpts.ImportLights);
    FImportCameras = AddAlignedControl<TCheckBox>(FImportGroup, this, TAlignLayout::Top, 32, TBounds(8, 8, 8, 0));
    FImportCameras->SetText("Import Cameras");
    FImportCameras->SetIsChecked(AOpts.ImportCameras);

    FAnimGroup = AddAlignedControl<TGroupBox>(this, this, TAlignLayout::Top, 420, TBounds(8, 8, 8, 8));
    FAnimGroup->SetText("Animations");
    FImportAnims = AddAlignedControl<TCheckBox>(FAnimGroup, this, TAlignLayout::MostTop, 32, TBounds(8, 32, 8, 0));
    FImportAnims->SetText("Import Animations");
    FImportAnims->SetIsChecked(AOpts.ImportAnimations);
    FCaching = AddAlignedControl<TComboBox>(FAnimGroup, this, TAlignLayout::Top, 32, TBounds(8, 8, 8, 0));
    // FormClose reads these items by position: 0 no caching, 1 all attributes, 2 vertex positions.
    for (const char* item : {"No Caching", "All Attributes", "VertexPosition Only"}) FCaching->Add(item);
    // The list can show one mode only, so all attributes wins when both flags are set, and closing
    // the dialog then stores that flag without the other.
    if (Has(AOpts.Caching, TAnimationCachingFlag::AllAttributes))
        FCaching->SetItemIndex(1);
    else if (Has(AOpts.Caching, TAnimationCachingFlag::VertexPosition))
        FCaching->SetItemIndex(2);
    else
        FCaching->SetItemIndex(0);
    FCompressedCache = AddAlignedControl<TCheckBox>(FAnimGroup, this, TAlignLayout::Top, 32, TBounds(8, 8, 8, 0));
    FCompressedCache->SetText("Compressed Cache");
    // Compression is a separate flag that FormClose adds to whichever mode is chosen.
    FCompressedCache->SetIsChecked(Has(AOpts.Caching, TAnimationCachingFlag::Compressed));
    FAnimSubGroup = AddAlignedControl<TGroupBox>(FAnimGroup, this, TAlignLayout::MostBottom, 256, TBounds(8, 8, 8, 8));
    FAnimSubGroup->SetText("Additional Animations");
    // The options' additional animations are not listed: the list starts empty.
    FAnimationList = AddAlignedControl<TListBox>(FAnimSubGroup, this, TAlignLayout::Client, 0, TBounds(8, 32, 8, 8));
    FRemAnimBtn = AddAlignedControl<TButton>(FAnimSubGroup, this, TAlignLayout::Bottom, 32, TBounds(8, 8, 8, 8));
    FRemAnimBtn->SetText("Remove Animation");
    FRemAnimBtn->OnClick = TNotifyEvent::Of<&TLoadOptionsForm::RemoveAnimationClick>(this);
    FAddAnimBtn = AddAlignedControl<TButton>(FAnimSubGroup, this, TAlignLayout::Bottom, 32, TBounds(8, 0, 8, 0));
    FAddAnimBtn->SetText("Add Animation");
    FAddAnimBtn->OnClick = TNotifyEvent::Of<&TLoadOptionsForm::AddAnimationClick>(this);

    FOKButton = AddAlignedControl<TButton>(this, this, TAlignLayout::MostBottom, 32, TBounds(8, 16, 8, 8));
    FOKButton->SetText("OK");
    FOKButton->ModalResult = mrOk;

    OnShow = TNotifyEvent::Of<&TLoadOptionsForm::FormShow>(this);
    OnClose = TCloseEvent::Of<&TLoadOptionsForm::FormClose>(this);
}

void TLoadOptionsForm::AddAnimationClick(TObject*)
{
    TOpenDialog dialog;
    dialog.Title = "Select an animation file ...";
    dialog.DefaultExt = ".dae";
    dialog.Options = {TOpenOption::ofAllowMultiSelect, TOpenOption::ofPathMustExist, TOpenOption::ofFileMustExist};
    // Nothing is added when the file dialog is cancelled. Chosen files go to the end of the list,
    // with no check here for ones already in it.
    if (dialog.Execute())
        for (const std::string& file : dialog.Files) FAnimationList->Add(file);
}

void TLoadOptionsForm::RemoveAnimationClick(TObject*)
{
    // The index is negative while nothing is selected, and the click then does nothing.
    if (FAnimationList->GetItemIndex() >= 0) FAnimationList->Delete(FAnimationList->GetItemIndex());
}

void TLoadOptionsForm::FormShow(TObject*) { Application().ProcessMessages(); }

// Carries the choices from the controls to the working copy, whichever way the dialog is closed.
// It needs the copy that Execute fills before the dialog is made, as the optional is dereferenced
// unchecked.
void TLoadOptionsForm::FormClose(TObject*, TCloseAction&)
{
    TVantrelLoadOptions& opts = *WorkingCopy();
    const int limit = FTextureLimits->GetItemIndex();
    // No selection (-1), "Unlimited" (0) and a position past the table all give 0. Position 4
    // gives 1024, stored as a limit of 1024 by 1024.
    const int32_t size =
        limit > 0 && limit < static_cast<int>(std::size(TextureLimitSizes)) ? TextureLimitSizes[limit] : 0;
    opts.TextureLimits = TPoint(size, size);
    opts.ImportLights = FImportLights->GetIsChecked();
    opts.ImportCameras = FImportCameras->GetIsChecked();
    opts.ImportAnimations = FImportAnims->GetIsChecked();
    // Built up from zero, so flags of the incoming options that are no longer chosen disappear.
    TAnimationCachingFlags caching = 0;
    if (FCaching->GetItemIndex() == 1)
        caching = Bit(TAnimationCachingFlag::AllAttributes);
    else if (FCaching->GetItemIndex() == 2)
        caching = Bit(TAnimationCachingFlag::VertexPosition);
    if (FCompressedCache->GetIsChecked()) caching |= Bit(TAnimationCachingFlag::Compressed);
    opts.Caching = caching;
    // When ticked, the list replaces the incoming additional animations, even if it is empty; when
    // not ticked, the incoming ones stay in the options.
    if (FImportAnims->GetIsChecked()) opts.AdditionalAnimations = FAnimationList->Strings();
    SetModalResult(mrOk);
}

TVantrelLoadOptions TLoadOptionsForm::Execute(const TVantrelLoadOptions& AOpts)
{
    // The whole of AOpts is copied, so settings the dialog has no control for come back unchanged.
    WorkingCopy() = AOpts;
    auto dialog = std::make_unique<TLoadOptionsForm>();
    dialog->Setup(AOpts);
    dialog->BringToFront();
    // Set before ShowModal, which blocks until the dialog closes; this is what lets Current answer
    // in the meantime. It is cleared on the exception path as well, since the dialog is freed
    // either way.
    CurrentLoadOptionsForm() = dialog.get();
    try {
        dialog->ShowModal();
    } catch (...) {
        CurrentLoadOptionsForm() = nullptr;
        throw;
    }
    CurrentLoadOptionsForm() = nullptr;
    // Holds the choices because FormClose ran during ShowModal. The caller gets its own copy.
    return *WorkingCopy();
}

// Pointers to the shared log window are invalid after this, and Shared answers null again. A
// second call finds both empty and does nothing.
void FinalizeEngineDialogs()
{
    SharedLogWindow().reset();
    WorkingCopy().reset();
}

} // namespace vantrel
