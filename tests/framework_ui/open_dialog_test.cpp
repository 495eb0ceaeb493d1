// The framework's file-open window, driven without a display: the listing, walking the folders,
// choosing one or several files, the default extension and the existence checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "framework/ui/dialogs.h"
#include "tests/framework_gl/gl_harness.h"

using namespace fmx;

namespace {

namespace fs = std::filesystem;

class OpenDialogWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side out of each other's folders.
        Dir = fs::temp_directory_path() / ("open_dialog_" + std::to_string(::getpid()));
        // A folder left by an earlier run with the same process id would add entries to the
        // listings.
        fs::remove_all(Dir);
        fs::create_directories(Dir / "b_folder");
        fs::create_directories(Dir / "a_folder");
        for (const char* name : {"walk.dae", "run.dae", "notes"}) std::ofstream(Dir / name) << "x";
        std::ofstream(Dir / "a_folder" / "inner.dae") << "x";
        // The trailing slash matches what the form's Folder() returns, and lets names be appended
        // directly.
        Folder = Dir.string() + "/";
    }
    void TearDown() override { fs::remove_all(Dir); }

    static void Choose(TOpenDialogForm& AForm, const std::string& AEntry)
    {
        const auto& items = AForm.Items->Strings();
        const auto it = std::find(items.begin(), items.end(), AEntry);
        // A failed ASSERT here leaves Choose but not the calling test, which goes on with its next
        // statement. It also keeps the end iterator from being turned into an index.
        ASSERT_NE(it, items.end()) << AEntry;
        // Selecting alone does nothing; Click then acts on the selected entry, so the index has to
        // be set first.
        AForm.Items->SetItemIndex(static_cast<int>(it - items.begin()));
        AForm.Items->Click();
    }

    gltest::TScopedEnv FHeadless{gl::HeadlessEnvVar, "1"};
    fs::path Dir;
    std::string Folder;
};

TEST_F(OpenDialogWindow, ListsTheFolderAndWalksItsTree)
{
    TOpenDialog dialog;
    dialog.Title = "Select an animation file ...";
    dialog.InitialDir = Dir.string();
    // The form is built directly because Execute gives up without a display. It takes title and
    // start folder from the dialog, so these are set beforehand.
    TOpenDialogForm form(dialog);
    EXPECT_EQ(form.GetCaption(), "Select an animation file ...");
    EXPECT_EQ(form.Folder(), Folder);
    EXPECT_EQ(form.FolderEdit->GetText(), Folder);
    // Expected order: "..", then folders with a trailing slash, then files, both groups by name.
    // The set-up creates them in a different order, so the listing has to sort.
    EXPECT_EQ(form.Items->Strings(),
        (std::vector<std::string>{"..", "a_folder/", "b_folder/", "notes", "run.dae", "walk.dae"}));

    Choose(form, "a_folder/");
    EXPECT_EQ(form.Folder(), Folder + "a_folder/");
    EXPECT_EQ(form.Items->Strings(), (std::vector<std::string>{"..", "inner.dae"}));
    Choose(form, "..");
    EXPECT_EQ(form.Folder(), Folder);

    // A typed folder; one that does not exist keeps the list and says so.
    form.FolderEdit->Type(Folder + "b_folder");
    // The folder was typed without a trailing slash; Folder() must come back with one.
    form.GoButton->Click();
    EXPECT_EQ(form.Folder(), Folder + "b_folder/");
    EXPECT_EQ(form.Items->Strings(), (std::vector<std::string>{".."}));
    form.FolderEdit->Type(Folder + "missing");
    form.GoButton->Click();
    EXPECT_EQ(form.Folder(), Folder + "b_folder/");
    EXPECT_TRUE(form.Notice->GetVisible());
    EXPECT_NE(form.Notice->GetText().find("missing"), std::string::npos);

    // The root has no "..".
    EXPECT_TRUE(form.ChangeFolder("/"));
    // The empty check comes first because front() on an empty vector is undefined.
    EXPECT_TRUE(form.Items->Strings().empty() || form.Items->Strings().front() != "..");
}

TEST_F(OpenDialogWindow, OpenTakesTheChosenFilesWithTheDefaultExtension)
{
    TOpenDialog dialog;
    dialog.InitialDir = Dir.string();
    dialog.DefaultExt = ".dae";
    dialog.Options = {TOpenOption::ofAllowMultiSelect, TOpenOption::ofPathMustExist, TOpenOption::ofFileMustExist};
    {
        TOpenDialogForm form(dialog);
        EXPECT_EQ(form.GetCaption(), "Open");
        Choose(form, "walk.dae");
        Choose(form, "run.dae");
        EXPECT_EQ(form.FileNameEdit->GetText(), "\"walk.dae\" \"run.dae\"");
        Choose(form, "walk.dae"); // chosen again: taken back
        Choose(form, "walk.dae");
        // Accept fills dialog.Files and sets the modal result. Taking walk.dae back left run.dae
        // alone, and choosing it again put it behind, so the files come out in the order of choice
        // and not of the listing.
        ASSERT_TRUE(form.Accept());
        EXPECT_EQ(form.GetModalResult(), mrOk);
        EXPECT_EQ(dialog.Files, (std::vector<std::string>{Folder + "run.dae", Folder + "walk.dae"}));
    }
    {
        // A typed name without extension gets the default one; an absolute name stays.
        TOpenDialogForm form(dialog);
        // Several names are typed in quotes with a space between them. "walk" becomes walk.dae in
        // the current folder, while the absolute path is not joined to that folder.
        form.FileNameEdit->Type("\"walk\" \"" + Folder + "a_folder/inner.dae\"");
        ASSERT_TRUE(form.Accept());
        EXPECT_EQ(dialog.Files, (std::vector<std::string>{Folder + "walk.dae", Folder + "a_folder/inner.dae"}));
    }
    struct TCase {
        std::string Typed;
        const char* Notice;
    };
    // The last case fails on both folder and file; the notice names the folder, so that check has
    // to come first.
    for (const TCase& c : {TCase{"", "Choose a file."}, TCase{"missing.dae", "File not found: "},
             TCase{"nowhere/x.dae", "Folder not found: "}}) {
        SCOPED_TRACE(c.Typed);
        // A marker entry: a refused Accept must leave the dialog's file list untouched.
        dialog.Files = {"kept"};
        TOpenDialogForm form(dialog);
        form.FileNameEdit->Type(c.Typed);
        EXPECT_FALSE(form.Accept());
        EXPECT_EQ(form.GetModalResult(), mrNone);
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix; the notice may go on with the name.
        EXPECT_EQ(form.Notice->GetText().rfind(c.Notice, 0), 0u) << form.Notice->GetText();
        EXPECT_EQ(dialog.Files, std::vector<std::string>{"kept"});
    }
}

TEST_F(OpenDialogWindow, WithoutMultiSelectOneFileOnlyAndNoExistenceCheckWhenNotAsked)
{
    TOpenDialog dialog;
    dialog.InitialDir = Dir.string();
    TOpenDialogForm form(dialog);
    Choose(form, "walk.dae");
    // Without multi-select the second choice replaces the first, and a single name is shown
    // without quotes.
    Choose(form, "run.dae");
    EXPECT_EQ(form.FileNameEdit->GetText(), "run.dae");
    form.FileNameEdit->Type("\"walk.dae\" \"run.dae\"");
    EXPECT_FALSE(form.Accept());
    form.FileNameEdit->Type("new.dae");
    // new.dae does not exist, but without ofFileMustExist that is no reason to refuse it.
    ASSERT_TRUE(form.Accept());
    EXPECT_EQ(dialog.Files, std::vector<std::string>{Folder + "new.dae"});
}

TEST_F(OpenDialogWindow, ExecuteWithoutADisplayAnswersFalse)
{
    TOpenDialog dialog;
    dialog.Files = {"old"};
    EXPECT_FALSE(dialog.Execute());
    // The old entry is gone although Execute failed, so a caller who ignores the answer does not
    // pick up a stale file.
    EXPECT_TRUE(dialog.Files.empty());
}

} // namespace
