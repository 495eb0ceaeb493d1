// The file selection window driven headless over a temporary folder tree: the listing and its
// order of kinds, the parent entry (none at "/"), the folder text, the notice for a missing
// folder, entering and leaving folders, and SelectFile handing the full path or "" to its
// callback however the window closes, always starting in the documents folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/file_selection.h"
#include "framework/core/threads.h"
#include "framework/gl/native_context.h"
#include "tests/framework_gl/gl_harness.h"

namespace shapeloom {
namespace {

namespace fs = std::filesystem;
using fmx::TThread;

// home/                      (HOME)
//   .config/user-dirs.dirs   XDG_DOCUMENTS_DIR="$HOME/Docs" when asked for
//   Docs/ models/ cube.stl   teapot.obj   notes.txt   shortcut -> models
class FileSelection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Root = fs::temp_directory_path() / ("select_" + std::to_string(::getpid()));
        fs::remove_all(Root);
        Home = (Root / "home").string();
        fs::create_directories(Root / "home" / ".config");
        fs::create_directories(Root / "home" / "Docs" / "models");
        Touch(Root / "home" / "Docs" / "teapot.obj");
        Touch(Root / "home" / "Docs" / "notes.txt");
        Touch(Root / "home" / "Docs" / "models" / "cube.stl");
        fs::create_directory_symlink(Root / "home" / "Docs" / "models", Root / "home" / "Docs" / "shortcut");
        FHome.emplace("HOME", Home.c_str());
        FConfig.emplace("XDG_CONFIG_HOME", nullptr);
        Window = std::make_unique<TfmSelect>();
        fmSelect = Window.get();
    }
    void TearDown() override
    {
        fmSelect = nullptr;
        Window.reset();
        fmx::Application().ProcessMessages();
        fs::remove_all(Root);
    }

    static void Touch(const fs::path& APath) { std::ofstream(APath) << "x"; }
    void UseXdgDocuments() const
    {
        std::ofstream(fs::path(Home) / ".config" / "user-dirs.dirs")
            << "# written by "
               "xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
    }
    std::vector<std::string> Items() const { return Window->lstItems->Strings(); }
    int IndexOf(const std::string& AItem) const
    {
        const auto items = Items();
        const auto it = std::find(items.begin(), items.end(), AItem);
        return it == items.end() ? -1 : static_cast<int>(it - items.begin());
    }
    // What the user does while the window is shown, one step per loop pass.
    static void WhenShown(std::vector<std::function<void()>> ASteps)
    {
        auto steps = std::make_shared<std::vector<std::function<void()>>>(std::move(ASteps));
        auto next = std::make_shared<std::function<void(size_t)>>();
        *next = [steps, next](size_t i) {
            if (i >= steps->size()) return;
            (*steps)[i]();
            TThread::ForceQueue(nullptr, [next, i] { (*next)(i + 1); });
        };
        TThread::ForceQueue(nullptr, [next] { (*next)(0); });
    }
    void Click(const std::string& AItem)
    {
        const int index = IndexOf(AItem);
        ASSERT_GE(index, 0) << AItem;
        Window->lstItems->SetItemIndex(index);
        Window->lstItems->Click();
    }
    // SelectFile with the steps; what the callback received (nullopt: it did not run).
    std::optional<std::string> Select(std::vector<std::function<void()>> ASteps)
    {
        std::optional<std::string> received;
        WhenShown(std::move(ASteps));
        SelectFile([&](const std::string& ASelected) { received = ASelected; });
        return received;
    }

    fs::path Root;
    std::string Home;
    std::unique_ptr<TfmSelect> Window;

private:
    gltest::TScopedEnv FHeadless{fmx::gl::HeadlessEnvVar, "1"};
    std::optional<gltest::TScopedEnv> FHome, FConfig;
};

TEST_F(FileSelection, ListsTheParentThenFoldersThenFilesAsFullPaths)
{
    const std::string docs = Home + "/Docs";
    ASSERT_TRUE(Window->CD(docs));
    EXPECT_EQ(Window->edtCurrentFolder->GetText(), docs + "/");
    EXPECT_FALSE(Window->pnlDirectoryNotExist->GetVisible());
    const auto items = Items();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0], "..");
    // Folders (links followed) before files, each in the file system's order.
    std::vector<std::string> folders(items.begin() + 1, items.begin() + 3), files(items.begin() + 3, items.end());
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(folders, (std::vector<std::string>{docs + "/models/", docs + "/shortcut/"}));
    EXPECT_EQ(files, (std::vector<std::string>{docs + "/notes.txt", docs + "/teapot.obj"}));

    ASSERT_TRUE(Window->CD(docs + "/"));
    EXPECT_EQ(Window->edtCurrentFolder->GetText(), docs + "/"); // not doubled
}

TEST_F(FileSelection, RootHasNoParentEntry)
{
    ASSERT_TRUE(Window->CD("/"));
    EXPECT_EQ(Window->edtCurrentFolder->GetText(), "/");
    EXPECT_EQ(IndexOf(".."), -1);
    EXPECT_GT(Window->lstItems->Count(), 0);
}

TEST_F(FileSelection, MissingFolderOrFileIsReportedInTheWindow)
{
    struct TCase {
        std::string Folder, Notice;
    };
    const std::string missing = Home + "/nowhere";
    for (const TCase& c : {TCase{missing, "Directory " + missing + "/ does not exist."},
             TCase{Home + "/Docs/teapot.obj", "Directory " + Home + "/Docs/teapot.obj/ does not exist."},
             TCase{"", "Directory  does not exist."}}) {
        SCOPED_TRACE(c.Folder);
        Window->CD(Home); // a full list first
        EXPECT_FALSE(Window->CD(c.Folder));
        EXPECT_EQ(Window->lstItems->Count(), 0);
        EXPECT_TRUE(Window->pnlDirectoryNotExist->GetVisible());
        EXPECT_EQ(Window->lblDirectoryNotExist->GetText(), c.Notice);
    }
}

TEST_F(FileSelection, ListClicksEnterFoldersGoUpAndSelectFiles)
{
    const std::string docs = Home + "/Docs/";
    Window->CD(docs);
    Click(docs + "models/");
    EXPECT_EQ(Window->edtCurrentFolder->GetText(), docs + "models/");
    EXPECT_EQ(Window->lstItems->GetItemIndex(), -1); // the list was rebuilt
    Click("..");
    EXPECT_EQ(Window->edtCurrentFolder->GetText(), docs);
    Click(docs + "teapot.obj");
    EXPECT_EQ(Window->edtCurrentFolder->GetText(), docs);
    EXPECT_EQ(Window->lstItems->Selected(), docs + "teapot.obj");

    // From a folder right under the root, ".." goes to the root.
    Window->CD("/tmp");
    Click("..");
    EXPECT_EQ(Window->edtCurrentFolder->GetText(), "/");
    EXPECT_EQ(IndexOf(".."), -1);

    // A typed folder is shown by the search button; Refresh shows the folder text again.
    Window->edtCurrentFolder->Type(docs + "models");
    Window->SearchEditButton1->Click();
    EXPECT_EQ(Items(), (std::vector<std::string>{"..", docs + "models/cube.stl"}));
    Touch(fs::path(docs) / "models" / "sphere.ply");
    Window->btnRefresh->Click();
    EXPECT_EQ(Window->lstItems->Count(), 3);
}

TEST_F(FileSelection, DocumentsFolderIsTheXdgOneWhenItExistsElseHome)
{
    EXPECT_EQ(DocumentsPath(), Home);
    UseXdgDocuments();
    EXPECT_EQ(DocumentsPath(), Home + "/Docs");
    fs::remove_all(fs::path(Home) / "Docs");
    EXPECT_EQ(DocumentsPath(), Home);
}

TEST_F(FileSelection, SelectFileHandsTheFullPathOrEmptyToTheCallback)
{
    UseXdgDocuments();
    const std::string docs = Home + "/Docs/";
    // Starts in the documents folder; a file chosen in a sub-folder, then "Select".
    EXPECT_EQ(Select({[&] { EXPECT_EQ(Window->edtCurrentFolder->GetText(), docs); }, [&] { Click(docs + "models/"); },
                  [&] { Click(docs + "models/cube.stl"); }, [&] { Window->btnSelect->Click(); }}),
        docs + "models/cube.stl");
    EXPECT_FALSE(Window->GetVisible());

    // Entering a folder clears the selection: "Select" then hands "".
    EXPECT_EQ(Select({[&] { Click(docs + "models/"); }, [&] { Window->btnSelect->Click(); }}), "");
    // The close button with an entry selected still hands that entry; a second call started
    // in the documents folder again, not in models/.
    EXPECT_EQ(Select({[&] { Click(docs + "teapot.obj"); }, [&] { Window->Close(); }}), docs + "teapot.obj");
    // A folder entry selected at "Select" is handed over as the folder path.
    EXPECT_EQ(Select({[&] { Window->lstItems->SetItemIndex(IndexOf(docs + "shortcut/")); },
                  [&] { Window->btnSelect->Click(); }}),
        docs + "shortcut/");
    // "Refresh" with an empty folder text goes back to the documents folder.
    EXPECT_EQ(Select({[&] { Window->CD(""); }, [&] { Window->btnRefresh->Click(); },
                  [&] { EXPECT_EQ(Window->edtCurrentFolder->GetText(), docs); }, [&] { Window->btnSelect->Click(); }}),
        "");
}

} // namespace
} // namespace shapeloom
