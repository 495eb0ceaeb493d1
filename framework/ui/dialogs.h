#pragma once
// The platform's stock dialogs: a message box and the file-open dialog.

#include <functional>
#include <string>
#include <vector>

#include "framework/core/classes.h"
#include "framework/core/sets.h"
#include "framework/ui/forms.h"
#include "framework/ui/std_controls.h"

namespace fmx {

// A modal box with the text and an "OK" button on a display; without one nobody could close
// it, so the text goes to the log instead.
void ShowMessage(const std::string& AMessage);

enum class TOpenOption : uint8_t { ofAllowMultiSelect, ofPathMustExist, ofFileMustExist };
using TOpenOptions = TSet<TOpenOption>;

// Asks the user for files. There is no system file dialog here: Execute shows the framework's
// own window (TOpenDialogForm) on a display, or runs the implementation a test installed
// (SetImplementation). Without either it answers false, as a cancel does.
class TOpenDialog : public TComponent
{
    FMX_CLASS_INFO(TOpenDialog, TComponent, "FMX.Dialogs")
public:
    using TImplementation = std::function<bool(TOpenDialog&)>;

    using TComponent::TComponent;
    std::string Title;
    std::string DefaultExt;
    std::string Filter;
    std::string InitialDir;
    TOpenOptions Options;
    // The chosen files after Execute answered true.
    std::vector<std::string> Files;
    std::string FileName() const { return Files.empty() ? std::string() : Files.front(); }

    bool Execute();
    // Returns the implementation it replaces.
    static TImplementation SetImplementation(TImplementation AImplementation);
};

// The window of TOpenDialog::Execute: the folder in an edit box with "Go", a notice line, the
// folder's entries (".." unless at the root, then the sub-folders with a trailing "/", then
// the files, each sorted by name), the file name box, "Open" and "Cancel". A folder entry
// enters the folder; a file entry puts its name into the file name box (with multi-select it
// is added to or taken from the names there, each in double quotes). "Open" takes the names
// of the box (relative to the folder unless absolute), adds the default extension to a name
// without one, checks them against the options, fills the dialog's Files and closes with
// mrOk; a name that fails a check is shown in the notice and the window stays.
class TOpenDialogForm : public TForm
{
public:
    explicit TOpenDialogForm(TOpenDialog& ADialog);

    // Shows AFolder ("/" added at the end); false with a notice when it is no folder.
    bool ChangeFolder(std::string AFolder);
    const std::string& Folder() const { return FFolder; }
    // What "Open" does; false when the window stays open.
    bool Accept();
    // The names in the file name box.
    std::vector<std::string> ChosenNames() const;

    TEdit* FolderEdit = nullptr;
    TButton* GoButton = nullptr;
    TLabel* Notice = nullptr;
    TListBox* Items = nullptr;
    TEdit* FileNameEdit = nullptr;
    TButton* OpenButton = nullptr;
    TButton* CancelButton = nullptr;

private:
    void ItemsClick(TObject* ASender);
    void GoClick(TObject* ASender);
    void OpenClick(TObject* ASender);
    void ShowNotice(const std::string& AText);

    TOpenDialog& FDialog;
    std::string FFolder;
};

} // namespace fmx
