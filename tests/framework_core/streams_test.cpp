#include "framework/core/streams.h"
#include "framework/core/sysutils.h"

#include <gtest/gtest.h>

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
