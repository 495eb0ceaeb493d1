#pragma once
// The viewer's own file selection window: a maximised window listing the folders and files of
// one folder, in which the user walks the folder tree, types a folder, refreshes and selects
// one entry. SelectFile shows the single instance modally and hands the selected entry (a full
// path, a folder path ending in "/", or "" for none) to a callback when the window closes.

#include <functional>
#include <string>

#include "framework/ui/forms.h"
#include "framework/ui/std_controls.h"

namespace shapeloom {

// Receives the selected entry, or "" when none was selected.
using TCallback = std::function<void(const std::string& ASelected)>;

class TfmSelect : public fmx::TForm
{
public:
    explicit TfmSelect(fmx::TComponent* AOwner = nullptr);

    // Shows AFolder (a trailing "/" added); False, with the notice panel shown and the list
    // empty, when it is no folder.
    bool CD(std::string AFolder);

    void FormCreate(fmx::TObject* ASender);
    void btnSelectClick(fmx::TObject* ASender);
    void lstItemsClick(fmx::TObject* ASender);
    void SearchEditButton1Click(fmx::TObject* ASender);
    void btnRefreshClick(fmx::TObject* ASender);

    // The callback of the current selection; kept until the next SelectFile.
    TCallback Callback;

    // The controls, owned by the form.
    fmx::TPanel* Panel1 = nullptr;
    fmx::TButton* btnRefresh = nullptr;
    fmx::TListBox* lstItems = nullptr;
    fmx::TEdit* edtCurrentFolder = nullptr;
    fmx::TButton* SearchEditButton1 = nullptr;
    fmx::TPanel* pnlDirectoryNotExist = nullptr;
    fmx::TLabel* lblDirectoryNotExist = nullptr;
    fmx::TButton* btnSelect = nullptr;
};

// The one selection window (made at start-up, reused by every SelectFile).
extern TfmSelect* fmSelect;

// Stores ACallback, shows the documents folder, runs the window modally and, however it closed,
// calls the callback with the selected entry or "". Returns once the callback has run.
void SelectFile(TCallback ACallback);

// The user's documents folder: the XDG documents directory when it exists, else the home folder.
std::string DocumentsPath();

// Everything before the last "/", the root "/" kept: "/a/b/" -> "/a/b", "/a" -> "/", "/" -> "/".
// A path without "/" has the empty parent.
std::string ParentFolder(const std::string& APath);

} // namespace shapeloom
