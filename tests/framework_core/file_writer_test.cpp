/*
 * Checks that TFileWriter and WriteFileAtomically replace a file whole on commit and otherwise
 * leave the earlier one as it was. The tests write into temporary folders and read the target
 * back, and some count the folder's entries, since pending bytes wait in a second file beside the
 * target. Further tests cover refused targets, symbolic links, permissions, updates that begin
 * with the old bytes, a reader running alongside the writer, and writes that fail part way.
 */
#include "framework/core/file_writer.h"
#include "framework/core/streams.h"

#include "tests/support/failed_write.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace fmx;
using test_support::ReadWholeFile;

namespace {

namespace fs = std::filesystem;

// Counts direct entries only, without descending into folders. One entry above the expected number
// means a pending file is present.
size_t EntriesIn(const fs::path& folder)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
}

// Writes and commits in one step: the callback fills the stream, and the file is replaced once it
// returns without an exception.
void WriteText(const std::string& path, const std::string& text, const TFileWriterOptions& options = {})
{
    WriteFileAtomically(
        path, [&](TStream& s) { s.WriteBuffer(text.data(), int64_t(text.size())); }, options);
}

// Gives the same bytes on each call, so a shorter result is a prefix of a longer one. The start
// value must not be zero, because shifts and xors would keep it zero for good.
std::string Noise(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 0x9E3779B9u;
    for (char& c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x);
    }
    return s;
}

} // namespace

TEST(FileWriter, ReplacesTheFileOnCommitOnly)
{
    test_support::TempDir dir("file_writer");
    const std::string path = dir / "a.txt";
    WriteText(path, "first");
    ::chmod(path.c_str(), 0640);
    {
        TFileWriter w(path);
        w.WriteBuffer("second, longer", 14);
        // Not yet: the old bytes stay until the commit, the new ones wait beside them.
        EXPECT_EQ(ReadWholeFile(path), "first");
        // The target and the pending file.
        EXPECT_EQ(EntriesIn(dir.Path()), 2u);
        w.Commit();
        // A commit ends the writer's use; later writes are refused and cannot reach the new file.
        EXPECT_THROW(w.WriteBuffer("x", 1), EWriteError);
    }
    EXPECT_EQ(ReadWholeFile(path), "second, longer");
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
    struct stat st { };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";

    // Dropped without commit, or left by an exception: the file is as it was, nothing beside it.
    {
        TFileWriter w(path);
        w.WriteBuffer("lost", 4);
    }
    EXPECT_THROW(WriteFileAtomically(path,
                     [](TStream& s) {
                         s.WriteBuffer("half", 4);
                         // Thrown after four bytes were written: the caller gets this same
                         // exception type, and the half-written text must vanish.
                         throw EConvertError("produce failed");
                     }),
        EConvertError);
    EXPECT_EQ(ReadWholeFile(path), "second, longer");
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

TEST(FileWriter, RefusesWhatItCannotReplace)
{
    test_support::TempDir dir("file_writer_refuse");
    fs::create_directory(dir.Path() / "folder");
    const struct {
        std::string Path;
        std::string Cause;
    } cases[] = {
        {dir / "missing/a.txt", "No such file or directory"},
        {dir / "folder", "Not a regular file"},
        {"/dev/null", "Not a regular file"},
    };
    // The refusal has to come from the constructor, before any byte is written, and its message
    // must name both the quoted path and the cause.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        try {
            TFileWriter w(c.Path);
            // Reached only when the constructor accepted the path.
            ADD_FAILURE() << "no exception";
        } catch (const EFCreateError& e) {
            EXPECT_NE(e.Message().find("\"" + c.Path + "\""), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find(c.Cause), std::string::npos) << e.Message();
        }
    }
    EXPECT_TRUE(fs::is_directory(dir.Path() / "folder"));
}

TEST(FileWriter, LinksAreFollowedOrReplacedAsAsked)
{
    test_support::TempDir dir("file_writer_links");
    const std::string real = dir / "real.txt";
    const std::string link = dir / "link.txt";
    WriteText(real, "old");
    // The link's target is relative, so it is resolved from the link's own folder.
    fs::create_symlink("real.txt", link);
    WriteText(link, "through the link");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadWholeFile(real), "through the link");

    // With FollowLinks off, the name itself is replaced by a regular file, and real.txt keeps the
    // text from the write before.
    WriteText(link, "in place of the link", {.FollowLinks = false});
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(ReadWholeFile(link), "in place of the link");
    EXPECT_EQ(ReadWholeFile(real), "through the link");

    // A new file gets the mode asked for (the umask permitting it).
    const mode_t mask = ::umask(022);
    // The umask is fixed at 022 just before, so 0600 loses no bits. It belongs to the whole
    // process and is therefore put back right after.
    WriteText(dir / "private.txt", "x", {.Mode = 0600});
    ::umask(mask);
    struct stat st { };
    ASSERT_EQ(::stat((dir / "private.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileWriter, AnUpdateStartsFromTheOldBytes)
{
    test_support::TempDir dir("file_writer_update");
    const std::string path = dir / "u.bin";
    const std::string old = Noise(300000);
    WriteText(path, old);
    TFileWriter w(path, {.StartFromTarget = true});
    // The old bytes are loaded but the position is at the start, so a write without a seek would
    // overwrite the head.
    EXPECT_EQ(w.Position(), 0);
    ASSERT_EQ(w.Size(), int64_t(old.size()));
    std::string head(4, '\0');
    w.ReadBuffer(head.data(), 4);
    EXPECT_EQ(head, old.substr(0, 4));
    // The read above left the position at 4; appending needs this seek.
    w.Seek(0, TSeekOrigin::soEnd);
    w.WriteBuffer("tail", 4);
    w.Commit();
    EXPECT_EQ(ReadWholeFile(path), old + "tail");

    TFileWriter fresh(dir / "new.bin", {.StartFromTarget = true});
    // With no target to start from, the update begins empty instead of failing.
    EXPECT_EQ(fresh.Size(), 0);
}

TEST(FileWriter, AConcurrentReaderSeesOneWholeFileOrTheOther)
{
    test_support::TempDir dir("file_writer_reader");
    const std::string path = dir / "shared.bin";
    // Sizes apart, so that a part of the long one is never mistaken for the short one.
    const std::string a = Noise(1 << 20), b = std::string(300000, 'b');
    // The file must exist before the reader starts, since a missing name counts as wrong.
    WriteText(path, a);
    std::atomic<bool> done{false};
    std::set<size_t> sizes;
    int reads = 0, wrong = 0;
    std::thread reader([&] {
        // At least 20 reads take place even if the writer finishes first.
        while (!done.load() || reads < 20) {
            const std::optional<std::string> seen = ReadWholeFile(path);
            ++reads;
            if (!seen) {
                ++wrong; // the name must never be missing
                continue;
            }
            sizes.insert(seen->size());
            if (*seen != a && *seen != b) ++wrong;
        }
    });
    // Written in small pieces, so that a writer in place would show many partial sizes.
    for (int i = 0; i < 40; ++i) {
        const std::string& text = i % 2 ? a : b;
        TFileWriter w(path);
        // Pieces of 4096 bytes: the long text takes 256 of them, the short one 74, the last
        // holding 992 bytes.
        for (size_t at = 0; at < text.size(); at += 4096)
            w.WriteBuffer(text.data() + at, int64_t(std::min<size_t>(4096, text.size() - at)));
        w.Commit();
    }
    done = true;
    // sizes, reads and wrong are not atomic; joining first is what allows this thread to read
    // them.
    reader.join();
    EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
    // At most two, because the reader may happen to see only one of the sizes.
    EXPECT_LE(sizes.size(), 2u);
}

TEST(FileWriter, AFailedWriteKeepsTheEarlierFile)
{
    test_support::TempDir dir("file_writer_faults");
    const std::string large = Noise(200000);
    const auto isWriteError = test_support::IsA<EWriteError>;
    // Each row holds a label, a file name, a step that writes the small file, a step that writes
    // the large one, and a check of the exception type.
    test_support::ExpectFailedWritesKeepTheFile(
        {
            {"writer", "plain.bin", [](const std::string& p) { WriteText(p, "small"); },
                [&](const std::string& p) { WriteText(p, large); }, isWriteError},
            {"memory_stream", "memory.bin",
                [](const std::string& p) {
                    TStringStream s("small");
                    s.SaveToFile(p);
                },
                [&](const std::string& p) {
                    TStringStream s(large);
                    s.SaveToFile(p);
                },
                isWriteError},
            // An update in place: the copy of the old bytes takes the room, not the old file.
            {"update", "update.bin", [](const std::string& p) { WriteText(p, "small"); },
                [&](const std::string& p) {
                    WriteFileAtomically(p,
                        [&](TStream& s) {
                            // Moves past the five bytes of "small", so the write appends and would
                            // end at 200005 bytes.
                            s.Seek(0, TSeekOrigin::soEnd);
                            s.WriteBuffer(large.data(), int64_t(large.size()));
                        },
                        {.StartFromTarget = true});
                },
                isWriteError},
        },
        dir.Path().string());
}
