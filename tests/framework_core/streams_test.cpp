#include "framework/core/streams.h"
#include "framework/core/sysutils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>

using namespace fmx;

TEST(Streams, MemoryStreamGrowsAndClampsSeeks)
{
    TMemoryStream m;
    m.WriteValue<uint32_t>(0xDEADBEEF);
    m.WriteBuffer("xyz", 3);
    EXPECT_EQ(m.Size(), 7);
    EXPECT_EQ(m.Seek(100, TSeekOrigin::soBeginning), 7);
    EXPECT_EQ(m.Seek(-100, TSeekOrigin::soCurrent), 0);
    EXPECT_EQ(m.ReadValue<uint32_t>(), 0xDEADBEEFu);
    char buf[8] = {};
    EXPECT_EQ(m.Read(buf, 8), 3);
    EXPECT_THROW(m.ReadBuffer(buf, 1), EReadError);
}

TEST(Streams, FileStreamRoundTripAndErrors)
{
    auto path = std::filesystem::temp_directory_path() / "shapeloom_stream_test.bin";
    {
        TFileStream f(path.string(), fmCreate);
        f.WriteBuffer("hello", 5);
        f.SetSize(3);
    }
    TMemoryStream m;
    m.LoadFromFile(path.string());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 3), "hel");
    std::filesystem::remove(path);
    EXPECT_THROW(TFileStream(path.string(), fmOpenRead), EFOpenError);
}

// The open is made non-blocking only to examine what it opened: the stream that comes out of it
// blocks as a plain file descriptor does, in every opening mode, and keeps its access mode.
TEST(Streams, FileStreamLeavesNoNonBlockingFlag)
{
    auto path = std::filesystem::temp_directory_path() / "shapeloom_stream_flags.bin";
    {
        TFileStream(path.string(), fmCreate).WriteBuffer("abc", 3);
    }
    const struct {
        uint16_t Mode;
        int Access;
    } cases[] = {{fmOpenRead | fmShareDenyNone, O_RDONLY}, {fmOpenReadWrite, O_RDWR}, {fmOpenWrite, O_WRONLY}};
    for (const auto& c : cases) {
        TFileStream f(path.string(), c.Mode);
        const int flags = fcntl(f.Handle(), F_GETFL);
        ASSERT_NE(flags, -1);
        EXPECT_EQ(flags & O_NONBLOCK, 0) << c.Mode;
        EXPECT_EQ(flags & O_ACCMODE, c.Access) << c.Mode;
        EXPECT_NE(fcntl(f.Handle(), F_GETFD) & FD_CLOEXEC, 0) << c.Mode;
    }
    std::filesystem::remove(path);
}

namespace {

std::string FileText(const std::filesystem::path& APath)
{
    TMemoryStream m;
    m.LoadFromFile(APath.string());
    return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

void AppendText(const std::filesystem::path& APath, const std::string& AText)
{
    std::FILE* f = std::fopen(APath.string().c_str(), "ab");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(AText.data(), 1, AText.size(), f), AText.size());
    std::fclose(f);
}

} // namespace

// The stream keeps its own idea of position and size; what it reads must come from where it says it
// is, and a file that grows under it after a read must show its new size.
TEST(Streams, FileStreamPositionAndSizeFollowTheFile)
{
    const auto path = std::filesystem::temp_directory_path() / "shapeloom_stream_position.bin";
    {
        TFileStream f(path.string(), fmCreate);
        f.WriteBuffer("0123456789", 10);
    }
    TFileStream f(path.string(), fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(f.Size(), 10);
    EXPECT_EQ(f.Position(), 0);
    char buf[16] = {};
    ASSERT_EQ(f.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(f.Position(), 4);
    AppendText(path, "abcde");
    EXPECT_EQ(f.Size(), 15);
    struct TCase {
        int64_t Offset;
        TSeekOrigin Origin;
        int64_t Expected; // -1: the seek fails and the position stays
        const char* Next; // the two bytes read from there
    };
    const TCase cases[] = {
        {3, TSeekOrigin::soBeginning, 3, "34"},
        {0, TSeekOrigin::soCurrent, 5, "56"},
        {5, TSeekOrigin::soBeginning, 5, "56"}, // the position it is already at
        {-4, TSeekOrigin::soEnd, 11, "bc"},
        {-20, TSeekOrigin::soBeginning, -1, "de"},
        {-3, TSeekOrigin::soCurrent, 12, "cd"},
    };
    int64_t before = f.Position();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Next);
        const int64_t got = f.Seek(c.Offset, c.Origin);
        EXPECT_EQ(got, c.Expected);
        const int64_t at = c.Expected < 0 ? before : c.Expected;
        EXPECT_EQ(f.Position(), at);
        ASSERT_EQ(f.Read(buf, 2), 2);
        EXPECT_EQ(std::string(buf, 2), c.Next);
        before = at + 2;
        EXPECT_EQ(f.Position(), before);
    }
    EXPECT_EQ(f.Read(buf, 16), 1);
    EXPECT_EQ(f.Position(), 15);
    EXPECT_EQ(f.Read(buf, 16), 0);
    EXPECT_EQ(f.Position(), 15);
    // Grown before the first transfer: a seek from the end finds the new end, and the size agrees.
    TFileStream g(path.string(), fmOpenRead | fmShareDenyNone);
    AppendText(path, "fg");
    EXPECT_EQ(g.Seek(0, TSeekOrigin::soEnd), 17);
    EXPECT_EQ(g.Size(), 17);
    std::filesystem::remove(path);
}

TEST(Streams, FileStreamWritesAndTruncationKeepPositionAndSize)
{
    const auto path = std::filesystem::temp_directory_path() / "shapeloom_stream_truncate.bin";
    {
        TFileStream f(path.string(), fmCreate);
        f.WriteBuffer("0123456789", 10);
    }
    {
        TFileStream f(path.string(), fmOpenReadWrite);
        EXPECT_EQ(f.Size(), 10);
        f.SetPosition(8);
        f.WriteBuffer("xyzw", 4);
        EXPECT_EQ(f.Position(), 12);
        EXPECT_EQ(f.Size(), 12);
        f.SetSize(6);
        EXPECT_EQ(f.Size(), 6);
        EXPECT_EQ(f.Position(), 6);
        f.WriteBuffer("Q", 1);
        f.SetPosition(2);
        f.WriteBuffer("R", 1);
        EXPECT_EQ(f.Position(), 3);
        EXPECT_EQ(f.Size(), 7);
    }
    EXPECT_EQ(FileText(path), "01R345Q");
    std::filesystem::remove(path);
}
