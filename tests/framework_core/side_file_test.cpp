// The resolver every reader uses for the files a model names.

#include "framework/core/file_names.h"
#include "tests/support/side_file_table.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using fmx::ResolveSideFile;

TEST(SideFiles, TableOfNames)
{
    side_file_test::TLayout layout("side_core", ".png", "inside", "outside");
    for (const auto& c : layout.Cases()) {
        const fmx::TSideFile file = ResolveSideFile(layout.ModelFolder(), c.Name);
        if (c.Read) {
            ASSERT_TRUE(file.Found()) << c.Label;
            EXPECT_EQ(reader_test::ReadFile(file.Path), "inside") << c.Label;
        } else {
            EXPECT_FALSE(file.Found()) << c.Label << " -> " << file.Path;
            EXPECT_FALSE(file.Refused.empty()) << c.Label;
            EXPECT_NE(file.RefusedMessage().find("refused: "), std::string::npos) << c.Label;
        }
    }
}

TEST(SideFiles, RefusedMessageNamesThePath)
{
    side_file_test::TLayout layout("side_msg", ".bin", "inside", "outside");
    const fmx::TSideFile up = ResolveSideFile(layout.ModelFolder(), "../outside/secret.bin");
    EXPECT_EQ(up.RefusedMessage(), "side file outside the model's folder refused: " + layout.Outside());
    const fmx::TSideFile link = ResolveSideFile(layout.ModelFolder(), "link.bin");
    EXPECT_EQ(link.Refused, layout.ModelFolder() + "link.bin");
    const fmx::TSideFile web = ResolveSideFile(layout.ModelFolder(), "http://example.org/in.bin?x=1");
    EXPECT_EQ(web.Path, layout.Inside()) << "another scheme: the bare name beside the model";
    EXPECT_EQ(web.Refused, "http://example.org/in.bin?x=1");
    // Found where the name leads: nothing refused.
    EXPECT_TRUE(ResolveSideFile(layout.ModelFolder(), "sub/../in.bin").Refused.empty());
    // Missing inside: neither found nor refused.
    const fmx::TSideFile missing = ResolveSideFile(layout.ModelFolder(), "sub/none.bin");
    EXPECT_FALSE(missing.Found());
    EXPECT_TRUE(missing.Refused.empty());
    EXPECT_FALSE(ResolveSideFile(layout.ModelFolder(), "").Found());
    EXPECT_FALSE(ResolveSideFile(layout.ModelFolder(), "..").Found());
    // A folder of the name is no file.
    EXPECT_FALSE(ResolveSideFile(layout.ModelFolder(), "sub").Found());
}

TEST(SideFiles, AWiderRootAdmitsWhatLiesBelowIt)
{
    side_file_test::TLayout layout("side_root", ".png", "inside", "outside");
    const std::string root = layout.Root();
    for (const std::string& name : {std::string("../outside/secret.png"), layout.Outside(), std::string("link.png")}) {
        const fmx::TSideFile file = ResolveSideFile(layout.ModelFolder(), name, root);
        ASSERT_TRUE(file.Found()) << name;
        EXPECT_EQ(reader_test::ReadFile(file.Path), "outside") << name;
    }
    // Still nothing above the wider root.
    EXPECT_FALSE(ResolveSideFile(layout.ModelFolder(), "../../x.png", root).Found());
    EXPECT_FALSE(ResolveSideFile(layout.ModelFolder(), "file://" + layout.Outside(), root).Found());
}

TEST(SideFiles, LinkedModelFolderAndLinksInside)
{
    side_file_test::TLayout layout("side_links", ".png", "inside", "outside");
    // The model reached through a linked folder: its files are still its own.
    const fs::path linked = fs::path(layout.Root()) / "linked";
    fs::create_directory_symlink(fs::path(layout.Root()) / "model", linked);
    const fmx::TSideFile viaLink = ResolveSideFile(linked.string() + "/", "sub/in.png");
    ASSERT_TRUE(viaLink.Found());
    EXPECT_EQ(reader_test::ReadFile(viaLink.Path), "inside");
    // A link inside the folder to a file inside it is followed.
    fs::create_symlink(fs::path(layout.ModelFolder()) / "sub" / "in.png", fs::path(layout.ModelFolder()) / "near.png");
    EXPECT_TRUE(ResolveSideFile(layout.ModelFolder(), "near.png").Found());
    // A linked folder inside that points out is refused like a linked file.
    fs::create_directory_symlink(fs::path(layout.Root()) / "outside", fs::path(layout.ModelFolder()) / "out");
    EXPECT_FALSE(ResolveSideFile(layout.ModelFolder(), "out/secret.png").Found());
}

// Every step below the root is examined, whatever the way to the root: a link anywhere on
// the path (file, folder, folder of a folder) is followed before the check, through a root that
// is itself a link, and through a wider root.
TEST(SideFiles, LinksAtEveryStepBelowALinkedRoot)
{
    side_file_test::TLayout layout("side_steps", ".png", "inside", "outside");
    const fs::path model(layout.ModelFolder()), top(layout.Root());
    fs::create_directories(model / "a" / "b");
    fs::copy_file(model / "in.png", model / "a" / "b" / "in.png");
    fs::create_directory_symlink(top / "outside", model / "a" / "out");
    fs::create_directory_symlink(model / "a", model / "a" / "b" / "up"); // a folder link inside
    fs::create_directory_symlink(top / "outside", model / "a" / "b" / "far");
    fs::create_symlink(top / "outside" / "secret.png", model / "a" / "b" / "s.png");
    fs::create_directory_symlink(model, top / "linked");
    struct TRow {
        std::string Name;
        bool Read; // the inside file is read; false: refused
    };
    const TRow rows[] = {
        {"a/b/in.png", true},
        {"a/b/up/b/in.png", true},
        {"a/out/secret.png", false},
        {"a/b/far/secret.png", false},
        {"a/b/s.png", false},
        {"a/b/up/out/secret.png", false},
        {"a/b/up/b/s.png", false},
    };
    for (const std::string& folder : {model.string(), (top / "linked").string() + "/"})
        for (const std::string& root : {std::string(), folder}) {
            for (const TRow& row : rows) {
                const fmx::TSideFile file = ResolveSideFile(folder, row.Name, root);
                const std::string label = folder + " | " + row.Name + " | root " + root;
                if (row.Read) {
                    ASSERT_TRUE(file.Found()) << label;
                    EXPECT_EQ(reader_test::ReadFile(file.Path), "inside") << label;
                    EXPECT_TRUE(fmx::IsSideFileInside(root.empty() ? folder : root, file.Path)) << label;
                } else {
                    EXPECT_FALSE(file.Found()) << label << " -> " << file.Path;
                    EXPECT_EQ(file.Refused, (fs::path(folder) / row.Name).lexically_normal().string()) << label;
                    EXPECT_FALSE(fmx::IsSideFileInside(root.empty() ? folder : root, folder + row.Name)) << label;
                }
            }
            // A folder, through a link or not, is no file and is not refused either.
            for (const char* name : {"a/b", "a/b/up", "a/b/up/b"}) {
                const fmx::TSideFile file = ResolveSideFile(folder, name, root);
                EXPECT_FALSE(file.Found()) << name;
                EXPECT_TRUE(file.Refused.empty()) << name;
            }
        }
    // The linked files all lie below a root that holds both folders.
    for (const TRow& row : rows)
        EXPECT_TRUE(ResolveSideFile(model.string(), row.Name, top.string()).Found()) << row.Name;
}

// The path handed back is the lexically normal one, however the folder and the name are spelt.
TEST(SideFiles, FoundPathIsTheNormalSpelling)
{
    side_file_test::TLayout layout("side_spell", ".png", "inside", "outside");
    const std::string top = layout.Root(), want = top + "/model/sub/in.png";
    const std::string folders[] = {top + "/model/", top + "/model", top + "/./model/", top + "//model/",
        top + "/model/sub/../", top + "\\model\\", top + "/model/."};
    const std::string names[] = {"sub/in.png", "sub//in.png", "./sub/in.png", "sub/./in.png", "sub\\in.png",
        "file:sub/in.png", "x/../sub/in.png"};
    for (const std::string& folder : folders)
        for (const std::string& name : names) {
            const fmx::TSideFile file = ResolveSideFile(folder, name);
            EXPECT_EQ(file.Path, want) << folder << " + " << name;
            EXPECT_TRUE(file.Refused.empty()) << folder << " + " << name;
        }
    // Beside the model and at the top of the file system.
    EXPECT_EQ(ResolveSideFile(top + "/model/sub/", "in.png").Path, want);
    EXPECT_EQ(ResolveSideFile("/", top.substr(1) + "/model/sub/in.png").Path, want);
    // An absolute name inside, and a wider root however spelt.
    for (const std::string& folder : folders) {
        EXPECT_EQ(ResolveSideFile(folder, want).Path, want) << folder;
        EXPECT_EQ(ResolveSideFile(folder, top + "/model/./sub//in.png").Path, want) << folder;
        for (const std::string& root : {top, top + "/", top + "/./", top + "//", top + "/model/..", std::string("/")}) {
            EXPECT_EQ(ResolveSideFile(folder, "sub/in.png", root).Path, want) << folder << " root " << root;
            EXPECT_EQ(ResolveSideFile(folder, want, root).Path, want) << folder << " root " << root;
        }
    }
    // Not strictly below the root: the root itself, or a folder whose name only begins alike.
    EXPECT_FALSE(ResolveSideFile(top + "/model/sub/", "in.png", top + "/model/sub/in.png").Found());
    EXPECT_FALSE(ResolveSideFile(top + "/model/sub/", "in.png", top + "/model/su").Found());
}

// What is missing or refused is told the same way whether a step exists or not: a name that
// leaves the folder is refused in its normal spelling even when nothing is there, a missing
// file or folder inside is neither found nor refused, and the bare name beside the model is
// the fallback of every name that is not found where it points.
TEST(SideFiles, MissingAndRefusedNames)
{
    side_file_test::TLayout layout("side_missing", ".png", "inside", "outside");
    const std::string folder = layout.ModelFolder();
    const auto normal = [&](const std::string& AName) {
        return (fs::path(folder) / AName).lexically_normal().string();
    };
    struct TRow {
        std::string Name;
        std::string Root;
        bool Found;          // the inside file beside the model or below it
        std::string Refused; // expected refused path, empty for none
    };
    const TRow rows[] = {
        {"./../outside/none.png", "", false, normal("../outside/none.png")},
        {"sub/../../outside/secret.png", "", false, normal("../outside/secret.png")},
        {"../outside/none.png", layout.Root(), false, ""},
        {"textures/in.png", "", true, ""},
        {"textures/none.png", "", false, ""},
        {"sub/none/deeper.png", "", false, ""},
        {"in.png/x.png", "", false, ""},
        {"../model/sub/in.png", "", true, ""},
        {"D:\\art\\in.png", "", true, "D:\\art\\in.png"},
        {"D:\\art\\none.png", "", false, "D:\\art\\none.png"},
        {"http://example.org/none.png?a=1", "", false, "http://example.org/none.png?a=1"},
    };
    for (const TRow& row : rows) {
        const fmx::TSideFile file = ResolveSideFile(folder, row.Name, row.Root);
        EXPECT_EQ(file.Found(), row.Found) << row.Name << " -> " << file.Path;
        if (row.Found) {
            EXPECT_EQ(reader_test::ReadFile(file.Path), "inside") << row.Name;
        }
        EXPECT_EQ(file.Refused, row.Refused) << row.Name;
    }
}

// The image search finds what other tools' files name loosely, and nothing the plain rules refuse.
TEST(SideFiles, ImageSearchLooksFurtherInsideTheFolderOnly)
{
    side_file_test::TLayout layout("side_images", ".png", "inside", "outside");
    const std::string folder = layout.ModelFolder();
    std::filesystem::create_directories(folder + "textures");
    std::filesystem::create_directories(folder + "deep/er");
    reader_test::WriteFile(folder + "textures/wood.png", "inside");
    reader_test::WriteFile(folder + "sub/Stone.PNG", "inside");
    reader_test::WriteFile(folder + "deep/er/moss.png", "inside");
    struct TRow {
        const char* Name;
        std::string Found; // empty: nothing found
    };
    const TRow rows[] = {
        {"in.png", folder + "in.png"},
        {"wood.png", folder + "textures/wood.png"},
        {"sub/stone.png", folder + "sub/Stone.PNG"},
        {"er/MOSS.png", folder + "deep/er/moss.png"},
        {"missing.png", ""},
        {"link.png", ""},
    };
    for (const TRow& row : rows)
        EXPECT_EQ(fmx::ResolveSideFile(folder, row.Name, {}, fmx::TSideFileSearch::Images).Path, row.Found) << row.Name;
    for (const char* name : {"wood.png", "sub/stone.png", "er/MOSS.png"})
        EXPECT_FALSE(fmx::ResolveSideFile(folder, name).Found()) << name << ": the plain rules alone find it";
    const fmx::TSideFile refused =
        fmx::ResolveSideFile(folder, "../outside/secret.png", {}, fmx::TSideFileSearch::Images);
    EXPECT_FALSE(refused.Found());
    EXPECT_FALSE(refused.Refused.empty());
}

// Within a memo every case resolves as it does without one, the second time from what the
// first saw (the links, the refusals and the folders on the way are what the memo holds).
TEST(SideFiles, AMemoAnswersAsTheFileSystemDoes)
{
    side_file_test::TLayout layout("side_memo", ".png", "inside", "outside");
    const fmx::TSideFileMemo memo;
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& c : layout.Cases()) {
            const fmx::TSideFile file = ResolveSideFile(layout.ModelFolder(), c.Name);
            if (c.Read) {
                ASSERT_TRUE(file.Found()) << c.Label << " pass " << pass;
                EXPECT_EQ(reader_test::ReadFile(file.Path), "inside") << c.Label << " pass " << pass;
            } else {
                EXPECT_FALSE(file.Found()) << c.Label << " pass " << pass << " -> " << file.Path;
                EXPECT_FALSE(file.Refused.empty()) << c.Label << " pass " << pass;
            }
        }
}

// A memo lasts as long as its outermost scope: a file that appears meanwhile stays unseen until
// the last scope closes, and the next memo looks again.
TEST(SideFiles, AMemoLastsUntilItsOutermostScopeCloses)
{
    side_file_test::TLayout layout("side_memo_life", ".png", "inside", "outside");
    const std::string folder = layout.ModelFolder();
    {
        const fmx::TSideFileMemo outer;
        EXPECT_FALSE(ResolveSideFile(folder, "late.png").Found());
        EXPECT_FALSE(ResolveSideFile(folder, "textures/late.png").Found());
        reader_test::WriteFile(folder + "late.png", "inside");
        std::filesystem::create_directories(folder + "textures");
        reader_test::WriteFile(folder + "textures/late.png", "inside");
        {
            const fmx::TSideFileMemo inner;
            EXPECT_FALSE(ResolveSideFile(folder, "late.png").Found());
        }
        EXPECT_FALSE(ResolveSideFile(folder, "late.png").Found()) << "the inner scope kept the memo open";
        EXPECT_FALSE(ResolveSideFile(folder, "textures/late.png").Found()) << "its folder was missing";
    }
    EXPECT_EQ(ResolveSideFile(folder, "late.png").Path, folder + "late.png");
    const fmx::TSideFileMemo next;
    EXPECT_EQ(ResolveSideFile(folder, "textures/late.png").Path, folder + "textures/late.png");
}

} // namespace
