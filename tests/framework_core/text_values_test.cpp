/*
 * Checks conversions between values and their text forms: GUIDs, URL and percent escapes,
 * day-count dates, and file names split into folder, name and extension. Fixed inputs are compared
 * with literal results, and where a conversion has an inverse the result is also sent back through
 * it. Malformed text must be reported by a false return or an EConvertError, depending on the
 * function called. One test forks a process and compares ids over a pipe, so it relies on POSIX
 * calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <unordered_set>

#include <sys/wait.h>
#include <unistd.h>

#include "framework/core/dateutils.h"
#include "framework/core/guid.h"
#include "framework/core/file_names.h"
#include "framework/core/netencoding.h"
#include "framework/core/sysutils.h"
#include "tests/support/test_support.h"

using namespace fmx;

TEST(Guid, TextFormRoundTrip)
{
    // The digits differ from byte to byte, so a swapped or shifted byte shows up. The fourth group
    // fills the first two bytes of D4 and the last group the other six, hence 0x0A at index 0 and
    // 0x71 at index 7.
    const char* text = "{0123ABCD-4567-89EF-0A1B-2C3D4E5F6071}";
    TGUID g = StringToGUID(text);
    EXPECT_EQ(g.D1, 0x0123ABCDu);
    EXPECT_EQ(g.D2, 0x4567);
    EXPECT_EQ(g.D3, 0x89EF);
    EXPECT_EQ(g.D4[0], 0x0A);
    EXPECT_EQ(g.D4[7], 0x71);
    EXPECT_EQ(GUIDToString(g), text);
    EXPECT_EQ(StringToGUID("{0123abcd-4567-89ef-0a1b-2c3d4e5f6071}"), g); // lower case reads too
    EXPECT_TRUE(TGUID::Empty().IsEmpty());
    EXPECT_EQ(TGUID().ToString(), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, MalformedTextRaisesConvertError)
{
    // Each entry breaks the form in one way. The one ending in F-6071 keeps the right length and
    // number of dashes but moves the last dash, and the plus sign is something a lenient number
    // parser would accept as part of the first group.
    const char* bad[] = {
        "",
        "0123ABCD-4567-89EF-0A1B-2C3D4E5F6071",
        "{0123ABCD-4567-89EF-0A1B-2C3D4E5F607}",
        "{0123ABCD-4567-89EF-0A1B-2C3D4E5F60711}",
        "{0123ABCD_4567-89EF-0A1B-2C3D4E5F6071}",
        "{0123ABCG-4567-89EF-0A1B-2C3D4E5F6071}",
        "(0123ABCD-4567-89EF-0A1B-2C3D4E5F6071)",
        "{0123ABCD-4567-89EF-0A1B2C3D4E5F-6071}",
        "{+123ABCD-4567-89EF-0A1B-2C3D4E5F6071}",
    };
    for (const char* t : bad) {
        TGUID g;
        EXPECT_FALSE(TryStringToGUID(t, g)) << t;
    }
    EXPECT_EQ(
        test_support::MessageOf<EConvertError>([&] { StringToGUID("{nope}"); }), "'{nope}' is not a valid GUID value");
}

TEST(Guid, NewGuidsAreVersion4AndDistinct)
{
    std::unordered_set<TGUID> seen;
    for (int i = 0; i < 1000; ++i) {
        TGUID g = TGUID::NewGuid();
        // The version is the top four bits of D3. The variant is the top two bits of D4[0], which
        // must be binary 10, so that byte lies between 0x80 and 0xBF.
        EXPECT_EQ(g.D3 >> 12, 4);
        EXPECT_EQ(g.D4[0] & 0xC0, 0x80);
        EXPECT_TRUE(seen.insert(g).second);
        EXPECT_EQ(StringToGUID(g.ToString()), g);
    }
}

// Ids come from a batch of random bytes kept per thread: a forked child must not hand out the
// ids its parent goes on to make from the same batch.
TEST(Guid, AForkedChildMakesOtherIdsThanItsParent)
{
    // Without this call both processes could fetch their own bytes after the fork, and the test
    // would pass without exercising a shared batch.
    TGUID::NewGuid(); // the batch is fetched before the fork
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports only through the pipe and its exit code. Leaving by _exit keeps it from
    // running the rest of the tests or flushing output buffers copied from the parent.
    if (child == 0) {
        const TGUID g = TGUID::NewGuid();
        const ssize_t n = ::write(fds[1], &g, sizeof g);
        ::_exit(n == ssize_t(sizeof g) ? 0 : 1);
    }
    ::close(fds[1]);
    TGUID fromChild;
    // The parent has closed its own write end, so a child that dies before writing gives end of
    // file here instead of a read that waits forever.
    ASSERT_EQ(::read(fds[0], &fromChild, sizeof fromChild), ssize_t(sizeof fromChild));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // This is the parent's first id since the fork, the one that would equal the child's if both
    // went on from the same batch.
    EXPECT_NE(TGUID::NewGuid(), fromChild);
}

TEST(UrlEncoding, RoundTripWithUtf8)
{
    // The last sample passes its length because a plain literal would end at the NUL, after three
    // bytes.
    const std::string samples[] = {
        "textures/wall 01.png",
        "Ünïcødé – ファイル.dae",
        "a+b=c&d?e#f%g",
        "",
        "~!*'()",
        std::string("nul\0byte", 8),
    };
    for (const auto& s : samples) EXPECT_EQ(TNetEncoding::URL.Decode(TNetEncoding::URL.Encode(s)), s);
    EXPECT_EQ(TNetEncoding::URL.Encode("wall 01.png"), "wall+01.png");
    EXPECT_EQ(TNetEncoding::URL.Encode("ä/b"), "%C3%A4%2Fb");
    EXPECT_EQ(TNetEncoding::URL.Encode("a-b_c.d*e"), "a-b_c.d*e");
    EXPECT_EQ(TNetEncoding::URL.Decode("%c3%a4+x"), "ä x");

    // An instance with more plain characters and "%%" for a percent sign; the default keeps
    // "%%" an error.
    const TURLEncoding names("!$'()*-.@_", true);
    EXPECT_EQ(names.Encode("a(1)@b!$'.png 100%"), "a(1)@b!$'.png+100%25");
    // Left to right: "%%" gives a percent sign, the plus a space, and "%25" another percent sign.
    // Encoding still writes "%25", never the doubled form.
    EXPECT_EQ(names.Decode("100%%+%25"), "100% %");
    EXPECT_EQ(TNetEncoding::URL.Encode("a(1)@b"), "a%281%29%40b");
    EXPECT_THROW(TNetEncoding::URL.Decode("100%%"), EConvertError);
}

TEST(UrlEncoding, BrokenEscapesRaise)
{
    for (const char* t : {"abc%", "abc%4", "%G1", "x%zz"})
        EXPECT_THROW(TNetEncoding::URL.Decode(t), EConvertError) << t;
    // The position counts from zero and points at the percent sign.
    EXPECT_EQ(test_support::MessageOf<EConvertError>([&] { TNetEncoding::URL.Decode("ab%4x"); }),
        "Invalid URL encoded character (%4x) at position 2");
}

// Side-file names in models: escapes as bytes, everything else (even broken escapes) as written.
TEST(UrlEncoding, PercentDecodeKeepsWhatIsNotAnEscape)
{
    // Unlike URL.Decode, a plus stays a plus. After a broken escape the scan goes on, so "%zz%41"
    // keeps its first three characters and still decodes the last three to "A".
    const std::pair<const char*, const char*> cases[] = {
        {"wall%2001.png", "wall 01.png"},
        {"a+b.png", "a+b.png"},
        {"%C3%a4.dae", "\xC3\xA4.dae"},
        {"100%", "100%"},
        {"x%4", "x%4"},
        {"%zz%41", "%zzA"},
        {"end%41", "endA"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(PercentDecode(in), out) << in;
}

TEST(Dates, DaysSince18991230)
{
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDate(1970, 1, 1), 25569.0);
    EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
    EXPECT_EQ(EncodeDate(2024, 2, 29), 45351.0);
    EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
    EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    // Before day zero the time of day counts away from zero: day -1 and a quarter day make -1.25,
    // not -0.75. Decoding must split the number the same way to get 6 o'clock on the 29th.
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);

    int y, m, d, h, n, s, z;
    DecodeDateTime(-1.25, y, m, d, h, n, s, z);
    EXPECT_EQ((std::vector<int>{y, m, d, h}), (std::vector<int>{1899, 12, 29, 6}));
    DecodeDateTime(EncodeDateTime(2024, 2, 29, 23, 59, 59, 999), y, m, d, h, n, s, z);
    EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, z}), (std::vector<int>{2024, 2, 29, 23, 59, 59, 999}));
    // The value is about 0.009 ms short of midnight, less than the millisecond resolution can
    // hold, so the carry must reach the day and here the month.
    DecodeDate(45351.9999999999, y, m, d); // rounds to the next midnight
    EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{2024, 3, 1}));

    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeDate(2024, 13, 1), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
}

TEST(Dates, UnixAndIsoText)
{
    EXPECT_EQ(DateTimeToUnix(EncodeDate(1970, 1, 1)), 0);
    EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2001, 9, 9, 1, 46, 40, 0)), 1000000000);
    EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1969, 12, 31, 23, 59, 59, 0)), -1);
    EXPECT_DOUBLE_EQ(UnixToDateTime(1000000000), EncodeDateTime(2001, 9, 9, 1, 46, 40, 0));
    // 25570 days before 1970 is 25569 - 25570 = -1. The product exceeds 32 bits, hence int64_t.
    EXPECT_DOUBLE_EQ(UnixToDateTime(int64_t{-86400} * 25570), -1.0);

    TDateTime t = EncodeDateTime(2024, 2, 29, 13, 45, 30, 250);
    EXPECT_EQ(DateToISO8601(t), "2024-02-29T13:45:30.250Z");
    // The tolerance is in days: 1e-9 is under a tenth of a millisecond.
    EXPECT_NEAR(ISO8601ToDate("2024-02-29T13:45:30.250Z"), t, 1e-9);
    EXPECT_NEAR(ISO8601ToDate("2024-02-29T15:45:30.250+02:00"), t, 1e-9);
    EXPECT_EQ(ISO8601ToDate("2024-02-29"), EncodeDate(2024, 2, 29));
    for (const char* bad : {"", "2024-02-30", "2024-2-1", "2024-02-29T25:00", "2024-02-29X", "2024-02-29T10:00:00."})
        EXPECT_THROW(ISO8601ToDate(bad), EConvertError) << bad;

    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", t), "2024-02-29 13:45:30.250");
    // Directly after an hour, "mm" means minutes; elsewhere it is the month, as in the line above.
    EXPECT_EQ(FormatDateTime("d/m/yy h:mm", t), "29/2/24 13:45");
}

TEST(Dates, NowIsNearTheSystemClock)
{
    TDateTime utc = NowUTC();
    int64_t unixNow = static_cast<int64_t>(std::time(nullptr));
    EXPECT_LE(std::llabs(DateTimeToUnix(utc) - unixNow), 2);
    EXPECT_LE(std::fabs(Now() - utc), 1.0); // within a day of zone offset
}

TEST(FileNames, OneSeparatorRuleForFileBorneNames)
{
    struct Case {
        const char* path;
        const char* name;
        const char* folder;
        const char* ext;
    } cases[] = {
        {"textures/wall.png", "wall.png", "textures/", ".png"},
        {"C:\\models\\car.DAE", "car.DAE", "C:\\models\\", ".DAE"},
        {"C:car.dae", "car.dae", "C:", ".dae"},                     // a drive prefix ends the folder part
        {"my:model.v3d", "my:model.v3d", "", ".v3d"},               // any other colon is part of the name
        {"dir.v2/readme", "readme", "dir.v2/", ""},                 // a dot in a folder is no extension
        {"models/my.model.obj", "my.model.obj", "models/", ".obj"}, // the last dot starts it
        {"C:\\a.b\\sky.v2.TGA", "sky.v2.TGA", "C:\\a.b\\", ".TGA"},
        {"a/b\\", "", "a/b\\", ""},
        {".hidden", ".hidden", "", ".hidden"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
        EXPECT_EQ(ExtractFilePath(c.path), c.folder) << c.path;
        EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
        // The folder part keeps its closing separator or drive colon, so the two parts joined give
        // back the path unchanged.
        EXPECT_EQ(ExtractFilePath(c.path) + ExtractFileName(c.path), c.path);
    }
    EXPECT_EQ(SlashedPath("a\\b/c\\"), "a/b/c/");
}

TEST(FileNames, InsideFolderRejectsEscapes)
{
    EXPECT_TRUE(IsInsideFolder("/m", "/m/tex/a.png"));
    // The dot-dot is resolved before comparing: this becomes /m/a.png, still below the folder.
    EXPECT_TRUE(IsInsideFolder("/m/", "/m/x/../a.png"));
    EXPECT_FALSE(IsInsideFolder("/m", "/m/../other/a.png"));
    EXPECT_FALSE(IsInsideFolder("/m", "/m"));
    EXPECT_FALSE(IsInsideFolder("/m", "/elsewhere/a.png"));
    EXPECT_FALSE(IsInsideFolder("models", "/abs/a.png"));
    EXPECT_TRUE(IsDriveQualified("d:x"));
    EXPECT_FALSE(IsDriveQualified("1:x"));
}
