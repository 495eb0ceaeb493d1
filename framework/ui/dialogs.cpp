/*
 * Shows a message box and a file-open window, both built from the framework's own controls and run
 * through ShowModal. Asking for files first tries a replaceable implementation and otherwise opens
 * the window, whose state is the current folder, the list of its entries and the file name box.
 * Clicking an entry either moves to another folder or edits that box. Accepting reads the names
 * back from the box and checks each one; only when all pass are they written to the dialog and
 * mrOk set, which ends the modal loop.
 */
#include "framework/ui/dialogs.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "framework/core/log.h"
#include "framework/ui/forms.h"
#include "framework/ui/std_controls.h"

namespace fmx {

namespace {
// The static is built on first use, so an implementation can be installed at any time, even while
// other statics are being initialised.
TOpenDialog::TImplementation& OpenImplementation()
{
    static TOpenDialog::TImplementation implementation;
    return implementation;
}

// The box's size for a text: wide enough for a path, as tall as the wrapped text needs up to
// a limit beyond which the text scrolls. ImGui's default font is 7 pixels wide, 17 a line.
constexpr float MessageWidth = 520;
constexpr float MessageMaxHeight = 420;
constexpr float MessageMargin = 16;
constexpr float MessageButtonRow = 48;

// Estimates the wrapped height before any control exists. A line holds floor((520 - 32 - 16) / 7)
// = 67 characters, so 100 characters count as two lines and an empty line still counts as one.
float MessageTextHeight(const std::string& AMessage)
{
    const float charsPerLine = std::floor((MessageWidth - 2 * MessageMargin - 16) / 7.0f);
    float lines = 0;
    size_t start = 0;
    // The test is <= so that an empty text, or the empty line after a final newline, is counted
    // once; start then becomes size + 1 and the loop ends.
    while (start <= AMessage.size()) {
        size_t end = AMessage.find('\n', start);
        if (end == std::string::npos) end = AMessage.size();
        lines += std::max(1.0f, std::ceil(static_cast<float>(end - start) / charsPerLine));
        start = end + 1;
    }
    return lines * 17.0f;
}
} // namespace

void ShowMessage(const std::string& AMessage)
{
    if (!TApplication::HasDisplay()) {
        Log.d(AMessage);
        return;
    }
    // The box lives on the stack and owns the controls created below, so they are destroyed with
    // it on return.
    TForm box;
    box.SetCaption(Application().MainForm() ? Application().MainForm()->GetCaption() : std::string());
    // The text may take at most 420 - 32 - 48 = 340 pixels, or 20 lines. Adding the margins and
    // the button row back gives a box between 120 and 420 high: one line would need 97 and gets
    // 120, three lines get 131.
    const float textHeight =
        std::min(MessageTextHeight(AMessage), MessageMaxHeight - 2 * MessageMargin - MessageButtonRow);
    box.SetClientSize(static_cast<int>(MessageWidth),
        static_cast<int>(std::max(120.0f, textHeight + 2 * MessageMargin + MessageButtonRow)));
    box.Position = TFormPosition::ScreenCenter;
    // The button first at the bottom, so that the text takes what is left and never covers it;
    // a text longer than that scrolls.
    auto* ok = new TButton(&box);
    ok->SetParent(&box);
    ok->SetText("OK");
    ok->SetHeight(32);
    // Side margins of 520 / 2 - 60 = 200 leave the button 120 pixels in the middle.
    ok->SetMargins(TBounds(MessageWidth / 2 - 60, 8, MessageWidth / 2 - 60, 8));
    ok->SetAlign(TAlignLayout::MostBottom);
    ok->ModalResult = mrOk;
    auto* text = new TLabel(&box);
    text->SetParent(&box);
    text->SetText(AMessage);
    text->WordWrap = true;
    text->SetMargins(TBounds(MessageMargin, MessageMargin, MessageMargin, 0));
    text->SetAlign(TAlignLayout::Client);
    box.ShowModal();
}

// Files is emptied first, so after a cancel or a failure to show anything FileName() is empty
// instead of naming an earlier choice.
bool TOpenDialog::Execute()
{
    Files.clear();
    // A copy is called, so an implementation that installs another one while it runs does not
    // destroy the function it is running in.
    const TImplementation implementation = OpenImplementation();
    if (implementation) return implementation(*this);
    // Without a display nobody could answer.
    if (!TApplication::HasDisplay()) return false;
    TOpenDialogForm form(*this);
    return form.ShowModal() == mrOk;
}

// Passing the returned function back restores the earlier state; an empty function makes Execute
// use the window again.
TOpenDialog::TImplementation TOpenDialog::SetImplementation(TImplementation AImplementation)
{
    TImplementation previous = std::move(OpenImplementation());
    OpenImplementation() = std::move(AImplementation);
    return previous;
}

// ---------------------------------------------------------------- the file-open window

namespace {
namespace fs = std::filesystem;

bool IsAbsolute(const std::string& APath) { return !APath.empty() && APath.front() == '/'; }

// The result keeps its trailing slash, as FFolder does: "/home/user/" gives "/home/", and both
// "/home/" and "/" give "/".
std::string ParentOf(const std::string& AFolder)
{
    std::string folder = AFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const size_t at = folder.rfind('/');
    return at == std::string::npos || at == 0 ? std::string("/") : folder.substr(0, at + 1);
}

std::string Quoted(const std::string& AName) { return "\"" + AName + "\""; }
} // namespace

// The dialog is held by reference and must outlive the window. ChangeFolder comes last because it
// writes to the folder box, the notice, the list and the file name box, which must all exist by
// then.
TOpenDialogForm::TOpenDialogForm(TOpenDialog& ADialog) : TForm(nullptr), FDialog(ADialog)
{
    SetCaption(ADialog.Title.empty() ? std::string("Open") : ADialog.Title);
    SetClientSize(640, 480);
    Position = TFormPosition::ScreenCenter;

    auto* folderRow = AddAlignedControl<TPanel>(this, this, TAlignLayout::MostTop, 32, TBounds(8, 8, 8, 0));
    GoButton = AddAlignedControl<TButton>(folderRow, this, TAlignLayout::Right, 32, TBounds(8, 0, 0, 0));
    GoButton->SetWidth(60);
    GoButton->SetText("Go");
    GoButton->OnClick = TNotifyEvent::Of<&TOpenDialogForm::GoClick>(this);
    FolderEdit = AddAlignedControl<TEdit>(folderRow, this, TAlignLayout::Client, 32);
    Notice = AddAlignedControl<TLabel>(this, this, TAlignLayout::Top, 24, TBounds(8, 4, 8, 0));
    Notice->FontColor = 0xFFC00000;
    Notice->SetVisible(false);

    auto* buttonRow = AddAlignedControl<TPanel>(this, this, TAlignLayout::MostBottom, 32, TBounds(8, 4, 8, 8));
    CancelButton = AddAlignedControl<TButton>(buttonRow, this, TAlignLayout::Right, 32, TBounds(8, 0, 0, 0));
    CancelButton->SetWidth(100);
    CancelButton->SetText("Cancel");
    CancelButton->ModalResult = mrCancel;
    OpenButton = AddAlignedControl<TButton>(buttonRow, this, TAlignLayout::Right, 32);
    OpenButton->SetWidth(100);
    OpenButton->SetText("Open");
    // Unlike Cancel, this button gets no ModalResult: the window may close only after Accept has
    // passed every name.
    OpenButton->OnClick = TNotifyEvent::Of<&TOpenDialogForm::OpenClick>(this);
    FileNameEdit = AddAlignedControl<TEdit>(this, this, TAlignLayout::Bottom, 32, TBounds(8, 4, 8, 0));

    Items = AddAlignedControl<TListBox>(this, this, TAlignLayout::Client, 300, TBounds(8, 4, 8, 0));
    Items->OnClick = TNotifyEvent::Of<&TOpenDialogForm::ItemsClick>(this);

    std::error_code ec;
    std::string start = ADialog.InitialDir;
    // For a missing InitialDir the first call can leave an error in ec, but current_path
    // overwrites it, so the next line sees only the result of the last call.
    if (start.empty() || !fs::is_directory(start, ec)) start = fs::current_path(ec).string();
    if (ec || start.empty()) start = "/";
    ChangeFolder(start);
}

void TOpenDialogForm::ShowNotice(const std::string& AText)
{
    Notice->SetText(AText);
    Notice->SetVisible(!AText.empty());
}

// The folder box takes the new path before the checks, so a failed path stays there to be
// corrected. FFolder, the list and the file name box change only after the whole folder has been
// read.
bool TOpenDialogForm::ChangeFolder(std::string AFolder)
{
    if (AFolder.empty() || AFolder.back() != '/') AFolder += '/';
    FolderEdit->SetText(AFolder);
    std::error_code ec;
    if (!fs::is_directory(AFolder, ec)) {
        ShowNotice("Folder not found: " + AFolder);
        return false;
    }
    std::vector<std::string> folders, files;
    // With an error code the iterator does not throw: a failed open or step sets ec and ends the
    // loop, and the partial listing is then dropped.
    for (fs::directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec)) {
        // Each entry has its own error code, so one that cannot be examined, such as a dangling
        // link, is listed as a file and does not abort the listing.
        std::error_code kind;
        const std::string name = it->path().filename().string();
        if (it->is_directory(kind))
            folders.push_back(name + '/');
        else
            files.push_back(name);
    }
    if (ec) {
        ShowNotice("Folder cannot be read: " + AFolder + " (" + ec.message() + ")");
        return false;
    }
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    FFolder = AFolder;
    ShowNotice({});
    Items->Clear();
    if (FFolder != "/") Items->Add("..");
    for (const std::string& f : folders) Items->Add(f);
    for (const std::string& f : files) Items->Add(f);
    // The names in the box were relative to the previous folder, so they are dropped.
    FileNameEdit->SetText({});
    return true;
}

// A double quote anywhere switches to quoted mode: "a.txt" "b c.txt" gives two names, text between
// the pairs is ignored, and an unclosed quote ends the search. Without quotes the whole text,
// trimmed of blanks and tabs, is one name, so inner spaces need no quoting.
std::vector<std::string> TOpenDialogForm::ChosenNames() const
{
    const std::string& text = FileNameEdit->GetText();
    std::vector<std::string> names;
    if (text.find('"') != std::string::npos) {
        for (size_t at = text.find('"'); at != std::string::npos;) {
            const size_t end = text.find('"', at + 1);
            if (end == std::string::npos) break;
            if (end > at + 1) names.push_back(text.substr(at + 1, end - at - 1));
            at = text.find('"', end + 1);
        }
        return names;
    }
    const size_t first = text.find_first_not_of(" \t");
    if (first != std::string::npos) names.push_back(text.substr(first, text.find_last_not_of(" \t") - first + 1));
    return names;
}

void TOpenDialogForm::ItemsClick(TObject*)
{
    if (Items->GetItemIndex() < 0) return;
    const std::string entry = Items->Selected();
    if (entry == "..") {
        ChangeFolder(ParentOf(FFolder));
        return;
    }
    // A file name cannot contain a slash, so the trailing one added by ChangeFolder marks folders
    // unambiguously.
    if (entry.back() == '/') {
        ChangeFolder(FFolder + entry);
        return;
    }
    if (!FDialog.Options.Contains(TOpenOption::ofAllowMultiSelect)) {
        FileNameEdit->SetText(entry);
        return;
    }
    std::vector<std::string> names = ChosenNames();
    // A click toggles the name: with "a" "b" in the box, clicking a leaves "b", and clicking it
    // again gives "b" "a".
    const auto found = std::find(names.begin(), names.end(), entry);
    if (found != names.end())
        names.erase(found);
    else
        names.push_back(entry);
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : " ") + Quoted(name);
    FileNameEdit->SetText(text);
}

void TOpenDialogForm::GoClick(TObject*) { ChangeFolder(FolderEdit->GetText()); }

void TOpenDialogForm::OpenClick(TObject*) { Accept(); }

// Nothing reaches the dialog until every name has passed, so a refusal halfway leaves Files as it
// was.
bool TOpenDialogForm::Accept()
{
    const std::vector<std::string> names = ChosenNames();
    if (names.empty()) {
        ShowNotice("Choose a file.");
        return false;
    }
    if (names.size() > 1 && !FDialog.Options.Contains(TOpenOption::ofAllowMultiSelect)) {
        ShowNotice("Choose one file only.");
        return false;
    }
    std::string ext = FDialog.DefaultExt;
    // DefaultExt may be given with or without its dot: "txt" and ".txt" both append ".txt".
    if (!ext.empty() && ext.front() != '.') ext.insert(ext.begin(), '.');
    std::vector<std::string> files;
    for (const std::string& name : names) {
        std::string path = IsAbsolute(name) ? name : FFolder + name;
        // Only the last path component is searched for a dot, so with "txt" the name "v1.2/notes"
        // becomes "v1.2/notes.txt", while "notes.dat" is left alone. The checks below see the
        // completed path.
        const std::string file = fs::path(path).filename().string();
        if (!ext.empty() && !file.empty() && file.find('.') == std::string::npos) path += ext;
        std::error_code ec;
        if (FDialog.Options.Contains(TOpenOption::ofPathMustExist) &&
            !fs::is_directory(fs::path(path).parent_path(), ec)) {
            ShowNotice("Folder not found: " + fs::path(path).parent_path().string());
            return false;
        }
        if (FDialog.Options.Contains(TOpenOption::ofFileMustExist) && !fs::is_regular_file(path, ec)) {
            ShowNotice("File not found: " + path);
            return false;
        }
        files.push_back(path);
    }
    FDialog.Files = files;
    SetModalResult(mrOk);
    return true;
}

} // namespace fmx
