/*
 * Walks the folder tree in one reused modal window and hands the picked entry to a callback. CD
 * does the real work: it rebuilds the list and rewrites the folder edit, while the list, search
 * and refresh handlers merely work out a path for it. The edit's text therefore doubles as the
 * record of the current folder. Folder entries end in "/" and file entries do not, and that suffix
 * is how a click tells them apart. SelectFile reads the selection from the list after the modal
 * run has ended.
 */
#include "app/file_selection.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "framework/core/sysutils.h"

namespace shapeloom {

using namespace fmx;

// SelectFile dereferences this pointer, so it may run only between main creating the window and
// deleting it.
TfmSelect* fmSelect = nullptr;

namespace {

bool EndsWithDelimiter(const std::string& APath) { return !APath.empty() && APath.back() == '/'; }

std::string HomePath()
{
    // An empty HOME counts as unset, and the lookup then falls back to the password database.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// XDG_DOCUMENTS_DIR of the user-dirs file: "$HOME/..." or an absolute path, in double quotes.
std::string XdgDocumentsPath(const std::string& AHome)
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string file = (config && *config ? std::string(config) : AHome + "/.config") + "/user-dirs.dirs";
    // If the file cannot be opened, the first getline fails, the loop body never runs and the
    // result is "".
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOCUMENTS_DIR=";
        // rfind with position 0 is a starts-with test, so a commented-out or indented entry does
        // not match.
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        // The first matching line decides, even when it is malformed. The size test keeps a lone
        // quote from passing as both the opening and the closing one.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
        value = value.substr(1, value.size() - 2);
        // With home "/home/u", "$HOME/Docs" loses its first 5 characters and becomes
        // "/home/u/Docs".
        if (value.rfind("$HOME", 0) == 0) value = AHome + value.substr(5);
        return value.empty() || value.front() != '/' ? std::string() : value;
    }
    return {};
}

} // namespace

std::string DocumentsPath()
{
    std::string home = HomePath();
    std::string documents = XdgDocumentsPath(home);
    std::error_code ec;
    // The error_code overload makes an unreadable or missing path count as no folder instead of
    // throwing.
    if (!documents.empty() && std::filesystem::is_directory(documents, ec)) return documents;
    return home;
}

std::string ParentFolder(const std::string& APath)
{
    const size_t at = APath.rfind('/');
    if (at == std::string::npos) return {};
    return at == 0 ? std::string("/") : APath.substr(0, at);
}

// ---------------------------------------------------------------- TfmSelect

TfmSelect::TfmSelect(TComponent* AOwner) : TForm(AOwner)
{
    SetCaption("Select a file ...");
    SetClientSize(640, 480);
    Fill = TAlphaColors::White;
    Position = TFormPosition::ScreenCenter;
    WindowState = TWindowState::wsMaximized;

    Panel1 = AddAlignedControl<TPanel>(this, this, TAlignLayout::Client, 480);
    btnRefresh = AddAlignedControl<TButton>(Panel1, this, TAlignLayout::MostTop, 48);
    btnRefresh->SetText("Refresh");
    btnRefresh->OnClick = TNotifyEvent::Of<&TfmSelect::btnRefreshClick>(this);
    edtCurrentFolder = AddAlignedControl<TEdit>(Panel1, this, TAlignLayout::MostBottom, 48);
    edtCurrentFolder->Touch.InteractiveGestures = {TInteractiveGesture::LongTap, TInteractiveGesture::DoubleTap};
    // The button is a child of the edit, so it sits inside the edit's right end.
    SearchEditButton1 = AddAlignedControl<TButton>(edtCurrentFolder, this, TAlignLayout::Right, 44);
    SearchEditButton1->SetWidth(52);
    SearchEditButton1->SetText("Search");
    SearchEditButton1->CanFocus = false;
    SearchEditButton1->OnClick = TNotifyEvent::Of<&TfmSelect::SearchEditButton1Click>(this);
    lstItems = AddAlignedControl<TListBox>(Panel1, this, TAlignLayout::Client, 300);
    lstItems->OnClick = TNotifyEvent::Of<&TfmSelect::lstItemsClick>(this);

    pnlDirectoryNotExist = AddAlignedControl<TPanel>(this, this, TAlignLayout::MostTop, 64);
    pnlDirectoryNotExist->SetVisible(false);
    lblDirectoryNotExist = AddAlignedControl<TLabel>(pnlDirectoryNotExist, this, TAlignLayout::Client, 32, TBounds(16));
    btnSelect = AddAlignedControl<TButton>(this, this, TAlignLayout::MostBottom, 48, TBounds(8));
    btnSelect->SetText("Select");
    btnSelect->OnClick = TNotifyEvent::Of<&TfmSelect::btnSelectClick>(this);

    OnCreate = TNotifyEvent::Of<&TfmSelect::FormCreate>(this);
}

bool TfmSelect::CD(std::string AFolder)
{
    lstItems->Clear();
    pnlDirectoryNotExist->SetVisible(false);
    // The "/" is needed further down, where entry paths are made by plain concatenation, and by
    // the ".." step, which strips it again.
    if (!AFolder.empty() && !EndsWithDelimiter(AFolder)) AFolder += '/';
    edtCurrentFolder->SetText(AFolder);

    namespace fs = std::filesystem;
    std::error_code ec;
    if (AFolder.empty() || !fs::is_directory(AFolder, ec)) {
        lblDirectoryNotExist->SetText("Directory " + AFolder + " does not exist.");
        pnlDirectoryNotExist->SetVisible(true);
        return false;
    }
    // The root has no parent to go up to.
    if (ParentFolder(AFolder) != AFolder && AFolder != "/") lstItems->Add("..");
    // Kept apart so that folders are listed before files. Within each group the order is the
    // directory iterator's, which is unspecified.
    std::vector<std::string> folders, files;
    fs::directory_iterator it(AFolder, ec);
    // A folder can exist and still refuse to be listed, for example for lack of read permission.
    // That ends in an exception, not in the notice panel.
    if (ec) throw Exception("cannot list " + AFolder + ": " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw Exception("cannot list " + AFolder + ": " + ec.message());
        const std::string path = AFolder + it->path().filename().string();
        // A separate error code keeps one bad entry from ending the listing: when its kind cannot
        // be read, such as for a dangling link, it is listed as a file. A link to a folder counts
        // as a folder.
        std::error_code kind;
        if (it->is_directory(kind))
            folders.push_back(path + '/');
        else
            files.push_back(path);
    }
    for (const std::string& f : folders) lstItems->Add(f);
    for (const std::string& f : files) lstItems->Add(f);
    return true;
}

void TfmSelect::FormCreate(TObject*) { pnlDirectoryNotExist->SetVisible(false); }

void TfmSelect::btnSelectClick(TObject*) { SetModalResult(mrOk); }

void TfmSelect::lstItemsClick(TObject*)
{
    if (lstItems->GetItemIndex() < 0) return;
    const std::string selected = lstItems->Selected();
    // For "..", the folder text "/a/b/" becomes "/a/b" and then "/a", which CD completes to "/a/".
    if (selected != "..") {
        // A file only stays selected for "Select".
        if (EndsWithDelimiter(selected)) CD(selected);
        return;
    }
    // The folder text ends in "/": its parent drops that, the parent of that goes up.
    CD(ParentFolder(ParentFolder(edtCurrentFolder->GetText())));
}

void TfmSelect::SearchEditButton1Click(TObject*) { CD(edtCurrentFolder->GetText()); }

void TfmSelect::btnRefreshClick(TObject*)
{
    if (!edtCurrentFolder->GetText().empty())
        CD(edtCurrentFolder->GetText());
    else
        CD(DocumentsPath());
}

void SelectFile(TCallback ACallback)
{
    fmSelect->Callback = std::move(ACallback);
    // Each run starts at the documents folder again, not where the last one ended.
    fmSelect->CD(DocumentsPath());
    // Every way of closing (Select, the close button, ...) ends in the completion step.
    fmSelect->ShowModal();
    // Calling an empty std::function would throw, so a caller may pass no callback.
    if (!fmSelect->Callback) return;
    // The modal result plays no part here: an entry that is still selected is passed on however
    // the window was closed.
    const std::string result = fmSelect->lstItems->GetItemIndex() < 0 ? std::string() : fmSelect->lstItems->Selected();
    fmSelect->Callback(result);
}

} // namespace shapeloom
