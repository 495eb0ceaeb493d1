/*
 * Checks the gzip reading stream against data from the gzip tool and from the library's own
 * compressor. It must accept gzip framing only, report cut or damaged input as an error instead of
 * a short result, and stop at a given output limit. The last test works through the arithmetic
 * that derives such a limit from the compressed size.
 */
#include "lib/utils/gzip_stream.h"

#include "test_util.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace ziptest;

namespace {

// The buffer is much smaller than the samples, so inflating has to carry its state over many
// reads. A result of 0 or less ends the loop; damage shows up as an exception from Read.
std::string InflateAll(fmx::TStream& s)
{
    std::string out;
    char buf[3000];
    for (;;) {
        int64_t n = s.Read(buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

} // namespace

TEST(GZipStream, InflatesWhatGzipMade)
{
    TempDir dir("gz");
    std::string text = SampleData(123457, 3);
    WriteFile(dir / "t.txt", text);
    ASSERT_EQ(RunTool("gzip -9 -k '" + (dir / "t.txt") + "'"), 0);
    std::string gz = ReadFile(dir / "t.txt.gz");

    fmx::TBytesStream src(Bytes(gz));
    TGZDecompressionStream s(src);
    EXPECT_EQ(InflateAll(s), text);
    EXPECT_TRUE(s.AtEnd());
}

TEST(GZipStream, OtherFramingsTruncationAndGarbageFail)
{
    std::string text = SampleData(40000, 5);
    fmx::TBytesStream zlibData;
    {
        // The last argument selects the framing as in zlib: 15 gives a zlib header, and adding 16,
        // as in 31 below, gives a gzip one. The inner block ends the compressor's life, which
        // completes the data before it is used.
        fmx::TZCompressionStream c(zlibData, fmx::TZCompressionLevel::zcDefault, 15);
        c.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    }
    fmx::TBytesStream gzData;
    {
        fmx::TZCompressionStream c(gzData, fmx::TZCompressionLevel::zcDefault, 31);
        c.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    }
    fmx::TBytes gz = gzData.GetBytes();

    zlibData.SetPosition(0);
    TGZDecompressionStream fromZlib(zlibData);
    EXPECT_THROW(InflateAll(fromZlib), fmx::EZDecompressionError);

    // Half the data breaks off in mid-stream, which must not pass for a normal end.
    fmx::TBytesStream truncated(fmx::TBytes(gz.begin(), gz.begin() + gz.size() / 2));
    TGZDecompressionStream t(truncated);
    EXPECT_THROW(InflateAll(t), fmx::EZDecompressionError);

    fmx::TBytes garbled = gz;
    // Starting at 20 skips the 10-byte gzip header, so the damage hits the compressed data. Every
    // byte touched does change: 30x + 7 is odd and can't be a multiple of 256.
    for (size_t i = 20; i < 200; ++i) garbled[i] = static_cast<uint8_t>(garbled[i] * 31 + 7);
    fmx::TBytesStream g(garbled);
    TGZDecompressionStream gs(g);
    EXPECT_THROW(InflateAll(gs), fmx::EZDecompressionError);

    // The same bytes undamaged still inflate, so the failures above come from the changes made to
    // them.
    fmx::TBytesStream ok(gz);
    TGZDecompressionStream os(ok);
    EXPECT_EQ(InflateAll(os), text);
}

TEST(GZipStream, OutputLimitAllowsExactlyItsBytesAndNamesItself)
{
    const std::string text = SampleData(50000, 7);
    fmx::TStringStream packed;
    {
        fmx::TZCompressionStream z(packed, fmx::TZCompressionLevel::zcDefault, 15 + 16);
        z.WriteBuffer(text.data(), int64_t(text.size()));
    }
    // The text is 50000 bytes long: a limit of just that size lets it all through, and one byte
    // less must fail.
    for (const int64_t limit : {int64_t(50000), int64_t(49999)}) {
        packed.SetPosition(0);
        TGZDecompressionStream gz(packed);
        gz.SetOutputLimit(limit);
        if (limit == 50000) {
            EXPECT_EQ(InflateAll(gz), text);
        } else {
            try {
                InflateAll(gz);
                ADD_FAILURE() << "no error past the limit";
            } catch (const fmx::EZDecompressionError& e) {
                EXPECT_NE(e.Message().find("inflate limit of 49999 bytes"), std::string::npos) << e.Message();
            }
        }
    }
}

TEST(GZipStream, InflateLimitIsTheSmallerOfCapAndRatioAboveTheFloor)
{
    const fmx::TInflateLimit limit; // 2 GiB, 64 to 1, 64 MiB floor
    const struct {
        int64_t Compressed, Expected;
    } cases[] = {
        {-1, int64_t(2) << 30},                 // unknown size: the cap
        {1000, int64_t(64) << 20},              // a small file: the floor
        {int64_t(2) << 20, int64_t(128) << 20}, // 2 MiB at 64 to 1
        {int64_t(1) << 30, int64_t(2) << 30},   // the cap, without overflow
    };
    // 1000 bytes times 64 is 64000, far below the floor, so 64 MiB applies. 1 GiB times 64 is 64
    // GiB, which the cap brings down to 2 GiB; that product needs 64-bit arithmetic.
    for (const auto& c : cases) EXPECT_EQ(limit.For(c.Compressed), c.Expected) << c.Compressed;
}
