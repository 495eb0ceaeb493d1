/*
 * Checks the registry that hands out shared archives, and the way an archive is opened and closed
 * around each operation. An archive may stand for a file, which is shared by name and counted, or
 * for a package held in memory. Single operations open and close it themselves; inside an outer
 * Open or a save callback they join the archive that is already open, which lasts until the
 * outermost close. The zip files that result are also checked with outside tools.
 */
#include "lib/assets/archive_reference.h"

#include "test_util.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace ziptest;

namespace {

// ReadToStream is expected to leave the stream rewound, ready for the caller to read. The text is
// taken from the whole memory block and doesn't depend on the position.
std::string ReadEntry(TVantrelArchiveReference& ref, const std::string& name)
{
    fmx::TMemoryStream out;
    TZipHeader local;
    ref.ReadToStream(name, &out, local);
    EXPECT_EQ(out.Position(), 0);
    return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

void AddText(TVantrelArchiveReference& ref, const std::string& name, const std::string& text)
{
    fmx::TStringStream s(text);
    ref.AddFromStream(s, name);
}

} // namespace

TEST(ArchiveReference, SharedFileReferencesAreCountedAndFreed)
{
    TempDir dir("aref");
    std::string file = dir / "pkg.zip";
    TVantrelArchiveReferences registry(nullptr);
    TVantrelArchiveReference* a = registry.CreateArchiveByFilename(file);
    TVantrelArchiveReference* b = registry.CreateArchiveByFilename(file);
    // The same path gives the same object with its count raised, so each create call needs a
    // DecRef of its own.
    ASSERT_EQ(a, b);
    EXPECT_EQ(a->RefCount(), 2);

    // Reading a missing archive neither fails nor creates the file.
    EXPECT_FALSE(a->FileExists("model.v3d"));
    EXPECT_TRUE(a->GetFileNames().empty());
    EXPECT_FALSE(fs::exists(file));

    AddText(*a, "model.v3d", "definition");
    EXPECT_FALSE(a->IsOpened()); // closed between operations, the file complete
    EXPECT_EQ(RunTool("unzip -tq '" + file + "'"), 0);

    // The first DecRef only gives up one of two references. The second takes the archive out of
    // the registry, after which neither a nor b may be used.
    a->DecRef();
    EXPECT_TRUE(registry.ArchiveExists(file));
    // Entry names are matched without regard to case.
    EXPECT_EQ(ReadEntry(*b, "MODEL.v3d"), "definition");
    b->DecRef();
    EXPECT_FALSE(registry.ArchiveExists(file));
}

TEST(ArchiveReference, InMemoryEntriesAddTestDeleteAndSave)
{
    TempDir dir("amem");
    TVantrelArchiveReferences registry(nullptr);
    TVantrelArchiveReference* ref = registry.CreateArchiveInMemory("TestPackage");
    EXPECT_EQ(ref->Id(), "TestPackage");
    EXPECT_FALSE(ref->FileExists("a.txt"));
    AddText(*ref, "a.txt", "first");
    EXPECT_TRUE(ref->FileExists("a.txt"));
    AddText(*ref, "b.bin", SampleData(70000));
    AddText(*ref, "a.txt", "second"); // not replaced: two entries of that name
    EXPECT_EQ(ref->GetFileNames(), (std::vector<std::string>{"a.txt", "b.bin", "a.txt"}));
    // With two entries of one name, reading by name gives the one added first.
    EXPECT_EQ(ReadEntry(*ref, "a.txt"), "first");

    // Each call deletes a single entry, so it takes two to be rid of both a.txt entries.
    ref->DeleteFile("a.txt");
    ref->DeleteFile("a.txt");
    EXPECT_FALSE(ref->FileExists("a.txt"));
    EXPECT_EQ(ReadEntry(*ref, "b.bin"), SampleData(70000));
    fmx::TMemoryStream sink;
    TZipHeader local;
    // Reading an absent entry throws, where FileExists merely answers false.
    EXPECT_THROW(ref->ReadToStream("a.txt", &sink, local), EZipException);

    int stored = 0;
    // The callback runs once, with the archive open, before the result is written out; group.json
    // added there is therefore in the saved file. It also stays in the package, as the copy made
    // below shows.
    ref->SaveToFile(
        [&](TVantrelArchiveReference& r) {
            ++stored;
            AddText(r, "group.json", "{}"); // nested operations inside the save
            EXPECT_TRUE(r.IsOpened());
        },
        dir / "saved.zip");
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(RunTool("unzip -tq '" + (dir / "saved.zip") + "'"), 0);
    const char* script = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
assert z.namelist() == ['b.bin', 'group.json'], z.namelist()
)";
    EXPECT_EQ(RunPython(dir, script, "'" + (dir / "saved.zip") + "'"), 0);

    // A second package made from that stream's bytes sees the same entries.
    fmx::TMemoryStream image;
    // An empty callback is allowed when there is nothing to add.
    ref->SaveToStream({}, image);
    // Rewound so that the new package reads the image from its first byte.
    image.SetPosition(0);
    TVantrelArchiveReference* copy = registry.CreateArchiveByStream("Copy", &image);
    EXPECT_EQ(ReadEntry(*copy, "group.json"), "{}");
    // Clearing drops the packages though their references were never given back, so ref and copy
    // are dead pointers from here on.
    registry.ClearArchives();
    EXPECT_FALSE(registry.ArchiveExists("TestPackage"));
}

TEST(ArchiveReference, NestedOpenKeepsTheArchiveUntilTheOutermostClose)
{
    TVantrelArchiveReferences registry(nullptr);
    TVantrelArchiveReference* ref = registry.CreateArchiveInMemory("nested");
    // This outer Open keeps the archive in place while the helpers below open and close it inside.
    ref->Open();
    TVantrelZipFile* archive = ref->Archive();
    ASSERT_NE(archive, nullptr);
    AddText(*ref, "one.txt", "1");
    EXPECT_EQ(ref->Archive(), archive); // the inner Close left it alone
    EXPECT_TRUE(ref->IsOpened());
    EXPECT_TRUE(ref->FileExists("one.txt"));
    AddText(*ref, "two.txt", "2");
    ref->Close();
    EXPECT_FALSE(ref->IsOpened());
    EXPECT_EQ(ref->Archive(), nullptr);
    // The entries outlive the archive object: the read opens the package afresh and finds what was
    // added before the Close.
    EXPECT_EQ(ReadEntry(*ref, "two.txt"), "2");

    // A read-only open that an update joins is upgraded, and the update is kept.
    TVantrelArchiveReference* file = nullptr;
    TempDir dir("anest");
    file = registry.CreateArchiveByFilename(dir / "n.zip");
    AddText(*file, "x.txt", "x");
    // The save goes to the archive's own path, so the file being read is also the one being
    // replaced.
    file->SaveToFile(
        [&](TVantrelArchiveReference& r) {
            EXPECT_TRUE(r.FileExists("x.txt"));
            AddText(r, "y.txt", "y");
        },
        dir / "n.zip");
    EXPECT_EQ(file->GetFileNames(), (std::vector<std::string>{"x.txt", "y.txt"}));
    EXPECT_EQ(RunTool("unzip -tq '" + (dir / "n.zip") + "'"), 0);
}
