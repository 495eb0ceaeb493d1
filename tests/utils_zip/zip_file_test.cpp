/*
 * Tests the zip reader and writer in both directions: archives written here are checked by Python
 * and unzip, and archives made by Python are read back here. An archive object goes through Open
 * with a mode, then adds or reads, then Close, and may be opened again afterwards. Several tests
 * patch bytes at fixed offsets of the zip format to see damage, encryption flags and odd names
 * handled. Others cover removal of entries, whole directories, and entry counts beyond what the
 * classic end record can hold.
 */
#include "lib/utils/gzip_stream.h"
#include "lib/utils/zip_file.h"

#include "test_util.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace vantrel;
using namespace ziptest;

namespace {

// The literal is split because a hex escape takes in all hex digits that follow: the b of bel and
// of ber would otherwise become part of the escape.
const std::string kUtf8Name = "M\xC3\xB6"
                              "bel/\xC3\xBC"
                              "ber.txt"; // Möbel/über.txt

// Gives four entries that cover stored, deflated, empty and non-ASCII names. The tests below count
// on this order: the entry comment goes to index 0, stored.txt, and the removal test takes out
// index 1 and then the last.
void WriteSampleArchive(const std::string& path)
{
    TVantrelZipFile zip;
    zip.Open(path, zmWrite);
    zip.Add(Bytes("stored text"), "stored.txt", zcStored);
    zip.Add(Bytes(SampleData(200000)), "dir/deflated.bin", zcDeflate);
    zip.Add(Bytes(""), "empty.txt", zcDeflate);
    zip.Add(Bytes("unicode"), kUtf8Name, zcDeflate);
    zip.SetComment("archive comment");
    zip.SetFileComment(0, "entry comment");
    zip.Close();
}

} // namespace

TEST(ZipFile, ArchivesWeWriteAreAcceptedByPythonAndUnzip)
{
    TempDir dir("zipw");
    std::string zipPath = dir / "ours.zip";
    WriteSampleArchive(zipPath);
    // Python gets the expected bytes as a file, to compare with the deflated entry.
    WriteFile(dir / "big.bin", SampleData(200000));

    EXPECT_EQ(RunTool("unzip -tq '" + zipPath + "'"), 0);
    const char* script = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
assert z.comment == b'archive comment', z.comment
assert z.namelist() == ['stored.txt', 'dir/deflated.bin', 'empty.txt', 'M\u00f6bel/\u00fcber.txt'], z.namelist()
assert z.read('stored.txt') == b'stored text'
assert z.getinfo('stored.txt').compress_type == zipfile.ZIP_STORED
assert z.getinfo('stored.txt').comment == b'entry comment'
assert z.getinfo('dir/deflated.bin').compress_type == zipfile.ZIP_DEFLATED
assert z.read('dir/deflated.bin') == open(sys.argv[2], 'rb').read()
assert z.read('empty.txt') == b''
assert z.read('M\u00f6bel/\u00fcber.txt') == b'unicode'
)";
    EXPECT_EQ(RunPython(dir, script, "'" + zipPath + "' '" + (dir / "big.bin") + "'"), 0);
}

TEST(ZipFile, ReadsPythonArchivesWithIdenticalBytes)
{
    TempDir dir("zipr");
    WriteFile(dir / "big.bin", SampleData(300000, 7));
    const char* script = R"(
import sys, zipfile
d = sys.argv[1]
with zipfile.ZipFile(d + '/py.zip', 'w') as z:
    z.writestr('plain.txt', b'hello stored', compress_type=zipfile.ZIP_STORED)
    z.writestr('sub/big.bin', open(d + '/big.bin', 'rb').read(), compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('\u00e9t\u00e9/\u65e5\u672c.txt', 'caf\u00e9'.encode('utf-8'), compress_type=zipfile.ZIP_DEFLATED)
    z.comment = b'made by python'
# Written to an unseekable stream: sizes go into data descriptors (flag bit 3).
class Pipe:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
    def seekable(self): return False
    def tell(self): raise OSError('unseekable')
with open(d + '/stream.zip', 'wb') as f:
    with zipfile.ZipFile(Pipe(f), 'w') as z:
        z.writestr('s.bin', open(d + '/big.bin', 'rb').read()[:100000], compress_type=zipfile.ZIP_DEFLATED)
        z.writestr('t.txt', b'stored after a descriptor', compress_type=zipfile.ZIP_STORED)
)";
    // An assertion, since the rest of the test has nothing to open if the script failed.
    ASSERT_EQ(RunPython(dir, script, "'" + dir.Path().string() + "'"), 0);

    TVantrelZipFile zip;
    zip.Open(dir / "py.zip", zmRead);
    ASSERT_EQ(zip.FileCount(), 3);
    EXPECT_EQ(zip.GetComment(), "made by python");
    // Names come back as UTF-8, in the order of the archive's directory.
    EXPECT_EQ(zip.FileNames()[2], "\xC3\xA9t\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt");
    EXPECT_EQ(Text(zip.Read("plain.txt")), "hello stored");
    EXPECT_EQ(Text(zip.Read("sub/big.bin")), SampleData(300000, 7));
    fmx::TMemoryStream m;
    std::vector<std::string> progress;
    zip.OnProgress = [&](TVantrelZipFile&, const std::string& name, const TZipHeader&, int64_t) {
        progress.push_back(name);
    };
    zip.Extract(zip.FileNames()[2], m);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), m.Size()), "caf\xC3\xA9");
    ASSERT_FALSE(progress.empty());
    // Extraction into a stream reports its progress under the name temp, not under the entry's
    // own.
    EXPECT_EQ(progress.back(), "temp");
    EXPECT_THROW(zip.Extract("missing.txt", m), EZipException);

    // Neither out nor its sub folder exists yet, so extraction has to create both.
    zip.ExtractAll(dir / "out");
    EXPECT_EQ(ReadFile(dir / "out/sub/big.bin"), SampleData(300000, 7));
    EXPECT_EQ(ReadFile(dir / "out/plain.txt"), "hello stored");
    zip.Close();

    zip.Open(dir / "stream.zip", zmRead);
    ASSERT_EQ(zip.FileCount(), 2);
    TZipHeader local;
    // This overload also hands back the local header. Flag bit 3 says that the sizes follow the
    // data in a descriptor, so that header can't be relied on for them.
    zip.Read(0, local);
    EXPECT_TRUE(local.Flag & (1 << 3));
    EXPECT_EQ(Text(zip.Read("s.bin")), SampleData(300000, 7).substr(0, 100000));
    // The second entry lies behind the first one's descriptor, and being stored it has no end mark
    // of its own: both its start and its length must come out right.
    EXPECT_EQ(Text(zip.Read("t.txt")), "stored after a descriptor");
}

TEST(ZipFile, OpenModesNamesAndMessages)
{
    fmx::TMemoryStream empty;
    TVantrelZipFile zip;
    // An empty stream holds no archive to read, and zmClosed is not a mode to open with. In
    // zmReadWrite the same stream counts as a new archive with no entries.
    EXPECT_THROW(zip.Open(&empty, zmRead), EZipException);
    EXPECT_THROW(zip.Open(&empty, zmClosed), EZipException);

    zip.Open(&empty, zmReadWrite);
    EXPECT_EQ(zip.FileCount(), 0);
    zip.Add(Bytes("<COLLADA/>"), "Model.DAE");
    EXPECT_EQ(zip.IndexOf("model.dae"), 0);
    EXPECT_EQ(zip.IndexOf("other.dae"), -1);
    // Flag bit 11 marks the name as UTF-8, and it is set even for a plain ASCII name.
    EXPECT_TRUE(zip.GetFileInfo(0).Flag & (1 << 11));
    EXPECT_THROW(zip.Add(Bytes("x"), ""), EZipException);
    // The refused adds must leave the archive usable: it is closed normally below and read back.
    EXPECT_EQ(test_support::MessageOf<EZipException>([&] { zip.Add(Bytes("x"), "x.bz2", zcBZIP2); }),
        "zip encoding not supported: BZIP2");
    zip.Close();

    empty.SetPosition(0);
    zip.Open(&empty, zmRead);
    EXPECT_EQ(Text(zip.Read("MODEL.dae")), "<COLLADA/>");
    EXPECT_THROW(zip.Add(Bytes("x"), "y"), EZipException); // read-only
    // Only index 0 exists, so 5 is out of range.
    EXPECT_THROW(zip.Read(5), EZipException);
    zip.Close();
    // A closed archive has no count to give; asking is an error, not 0.
    EXPECT_THROW(zip.FileCount(), EZipException);
}

TEST(ZipFile, CodePage437NamesAndDosTimes)
{
    fmx::TMemoryStream m;
    {
        TVantrelZipFile zip;
        zip.Open(&m, zmWrite);
        // The choice holds for the whole archive, so it has to be made before the first Add.
        zip.SetUTF8Support(false);
        zip.Add(Bytes("a"), "caf\xC3\xA9.txt");                // café
        EXPECT_THROW(zip.SetUTF8Support(true), EZipException); // not empty any more
        zip.Close();
    }
    m.SetPosition(0);
    TVantrelZipFile zip;
    zip.Open(&m, zmRead);
    // The setting is not carried over from the writer: this is a new object, which learns it from
    // the archive.
    EXPECT_FALSE(zip.UTF8Support());
    // GetFileInfo shows the name as stored, where é is the single byte 82 of code page 437.
    // GetFileName decodes it to UTF-8.
    EXPECT_EQ(zip.GetFileInfo(0).FileName, Bytes("caf\x82.txt"));
    EXPECT_EQ(zip.GetFileName(0), "caf\xC3\xA9.txt");

    std::tm tm{};
    // The year 1979 lies before 1980, where DOS dates begin, and such times become 0.
    tm.tm_year = 79;
    tm.tm_mon = 5;
    tm.tm_mday = 1;
    // A value of -1 lets mktime work out whether daylight saving applies.
    tm.tm_isdst = -1;
    EXPECT_EQ(DateTimeToDosDateTime(std::mktime(&tm)), 0u);
    tm.tm_year = 124; // 2024-06-01 10:20:30
    tm.tm_hour = 10;
    tm.tm_min = 20;
    tm.tm_sec = 30;
    int64_t t = std::mktime(&tm);
    uint32_t dos = DateTimeToDosDateTime(t);
    // The date half holds the day in the low 5 bits, the month in the next 4 and the years since
    // 1980 above: 1, 6 and 2024 - 1980 = 44.
    EXPECT_EQ(dos >> 16, 1u + 6 * 32 + 44 * 512);
    // The time half counts seconds in steps of two, so 30 is stored as 15. An odd second would not
    // survive the way back that is checked below.
    EXPECT_EQ(dos & 0xFFFF, 15u + 20 * 32 + 10 * 2048);
    int64_t back = 0;
    ASSERT_TRUE(DosDateTimeToDateTime(dos, back));
    EXPECT_EQ(back, t);
    EXPECT_FALSE(DosDateTimeToDateTime(0, back)); // day 0, month 0
}

TEST(ZipFile, RemovedEntriesLeaveArchivesBothToolsAccept)
{
    TempDir dir("zipdel");
    std::string zipPath = dir / "del.zip";
    WriteSampleArchive(zipPath);
    {
        TVantrelZipFile zip;
        zip.Open(zipPath, zmReadWrite);
        RemoveZipEntry(zip, "DIR/deflated.bin"); // middle, found without regard to case
        // Removing a name that isn't there does nothing and throws nothing, so of four entries
        // three are left.
        RemoveZipEntry(zip, "not-there.txt");
        EXPECT_EQ(zip.FileCount(), 3);
        zip.Close();
    }
    // The entries behind the removed one now start earlier. Both tools find them through the
    // directory, so its offsets must have moved along with the data.
    EXPECT_EQ(RunTool("unzip -tq '" + zipPath + "'"), 0);
    const char* script = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
assert z.namelist() == ['stored.txt', 'empty.txt', 'M\u00f6bel/\u00fcber.txt'], z.namelist()
assert z.read('M\u00f6bel/\u00fcber.txt') == b'unicode'
)";
    EXPECT_EQ(RunPython(dir, script, "'" + zipPath + "'"), 0);

    // The last entry in the data: the stream is cut where it began.
    TVantrelZipFile zip;
    zip.Open(zipPath, zmReadWrite);
    // Taken before the removal, while index 2 still is the entry about to go.
    uint32_t lastStart = zip.GetFileInfo(2).LocalHeaderOffset;
    RemoveZipEntry(zip, kUtf8Name);
    zip.Close();
    zip.Open(zipPath, zmRead);
    ASSERT_EQ(zip.FileCount(), 2);
    EXPECT_EQ(Text(zip.Read("stored.txt")), "stored text");
    // The last entry left has its header before the point where the removed one began.
    EXPECT_EQ(zip.GetFileInfo(1).LocalHeaderOffset < lastStart, true);
    zip.Close();
    EXPECT_EQ(RunTool("unzip -tq '" + zipPath + "'"), 0);
}

TEST(ZipFile, ZipSlipIsRefusedAndNothingLandsOutside)
{
    TempDir dir("zipslip");
    // Five of the names leave the target by their text alone: upward steps, an absolute path, a
    // drive letter, steps that climb out only once ok is left again, and backslashes. The sixth
    // looks harmless and leaves through a link in the target folder.
    const char* script = R"(
import sys, zipfile
d = sys.argv[1]
for i, name in enumerate(['../evil.txt', '/abs/evil.txt', 'C:/evil.txt', 'ok/../../evil.txt', '..\\evil.txt', 'link/evil.txt']):
    with zipfile.ZipFile('%s/slip%d.zip' % (d, i), 'w') as z:
        z.writestr('good.txt', b'fine')
        z.writestr(name, b'pwned')
)";
    ASSERT_EQ(RunPython(dir, script, "'" + dir.Path().string() + "'"), 0);
    fs::create_directories(dir.Path() / "elsewhere");
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        std::string target = dir / ("out" + std::to_string(i));
        fs::create_directories(target);
        // The link makes link/evil.txt resolve to a folder outside the target, which a check of
        // the name's text alone would not notice.
        fs::create_directory_symlink(dir.Path() / "elsewhere", fs::path(target) / "link");
        TVantrelZipFile zip;
        zip.Open(dir / ("slip" + std::to_string(i) + ".zip"), zmRead);
        // The good entry of the same archive still extracts: the refusal is for one entry, not for
        // the archive.
        zip.Extract(0, target);
        EXPECT_EQ(ReadFile(target + "/good.txt"), "fine");
        EXPECT_THROW(zip.Extract(1, target), EZipException);
        zip.Close();
    }
    int found = 0;
    for (auto& e : fs::recursive_directory_iterator(dir.Path()))
        if (e.path().filename() == "evil.txt") ++found;
    EXPECT_EQ(found, 0);
    // The walk above covers only the temporary folder, so the absolute path is looked up
    // separately.
    EXPECT_FALSE(fs::exists("/abs/evil.txt"));
}

TEST(ZipFile, HostileArchivesFailWithZipExceptions)
{
    fmx::TMemoryStream m;
    {
        TVantrelZipFile zip;
        zip.Open(&m, zmWrite);
        zip.Add(Bytes(SampleData(50000)), "a.bin");
        zip.Add(Bytes("tail"), "b.txt", zcStored);
        zip.Close();
    }
    const fmx::TBytes good(m.Memory(), m.Memory() + m.Size());
    // Searches backwards from the end record, which is 22 bytes long when there is no comment, so
    // the first match is the directory header of the last entry, b.txt. The forward search below
    // finds the one of a.bin.
    auto offsetOfCentral = [&]() {
        for (size_t i = good.size() - 22; i > 0; --i)
            if (good[i] == 0x50 && good[i + 1] == 0x4B && good[i + 2] == 1 && good[i + 3] == 2) return i;
        return size_t(0);
    };
    size_t secondCentral = offsetOfCentral();
    size_t firstCentral = 0;
    for (size_t i = 0; i + 4 < good.size(); ++i)
        if (good[i] == 0x50 && good[i + 1] == 0x4B && good[i + 2] == 1 && good[i + 3] == 2) {
            firstCentral = i;
            break;
        }
    // Zip fields are little-endian, lowest byte first.
    auto put32 = [](fmx::TBytes& b, size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    struct Case {
        const char* what;
        std::function<void(fmx::TBytes&)> damage;
    };
    // In the end record, offset 10 is the entry count and 16 the start of the directory; in a
    // directory header, 20 and 24 are the two sizes and 42 the local header's offset. The
    // stored-data case flips a bit two bytes before the directory, turning tail into tahl, which
    // only the checksum can reveal.
    std::vector<Case> cases = {
        {"no end record", [](fmx::TBytes& b) { b.resize(b.size() - 10); }},
        {"entry count larger than the directory",
            [](fmx::TBytes& b) {
                // Low byte first, this makes the count 0x7FFF, or 32767, for a directory of two
                // entries.
                b[b.size() - 22 + 10] = 0xFF;
                b[b.size() - 22 + 11] = 0x7F;
            }},
        {"directory offset past its end", [&](fmx::TBytes& b) { put32(b, b.size() - 22 + 16, 0x7FFFFFF0); }},
        {"huge uncompressed size", [&](fmx::TBytes& b) { put32(b, firstCentral + 24, 0xFFFFFFF0); }},
        {"huge compressed size", [&](fmx::TBytes& b) { put32(b, firstCentral + 20, 0xFFFFFFF0); }},
        {"local offset out of range", [&](fmx::TBytes& b) { put32(b, secondCentral + 42, 0x7FFFFFF0); }},
        {"garbled deflate data",
            [](fmx::TBytes& b) {
                // The local header takes 30 bytes and the name a.bin 5 more, so 40 lies within the
                // compressed data.
                for (size_t i = 40; i < 400; ++i) b[i] ^= 0x5A;
            }},
        {"bad local signature", [](fmx::TBytes& b) { b[0] = 'X'; }},
        {"stored data changed", [&](fmx::TBytes& b) { b[firstCentral - 2] ^= 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fmx::TBytes bad = good;
        c.damage(bad);
        fmx::TBytesStream s(bad);
        TVantrelZipFile zip;
        // Some damage shows at Open and some only once the data is read, so all three calls are
        // tried. Read and Extract are both run because they deliver the data in different ways. An
        // exception of another type isn't caught here and fails the test.
        try {
            zip.Open(&s, zmRead);
            for (int i = 0; i < zip.FileCount(); ++i) {
                zip.Read(i);
                fmx::TMemoryStream out;
                zip.Extract(i, out);
            }
            ADD_FAILURE() << "no exception";
        } catch (const EZipException&) { }
    }
}

TEST(ZipFile, EndRecordBehindTheLongestCommentIsFound)
{
    fmx::TMemoryStream m;
    TVantrelZipFile zip;
    zip.Open(&m, zmWrite);
    zip.Add(Bytes("x"), "x.txt");
    // The comment's length is a 16-bit field, hence the cut. The end record then starts 65535 + 22
    // = 65557 bytes before the end of the file, and the search must reach back that far.
    zip.SetComment(std::string(70000, 'c')); // cut to 65535
    zip.Close();
    m.SetPosition(0);
    zip.Open(&m, zmRead);
    EXPECT_EQ(zip.GetComment().size(), 65535u);
    EXPECT_EQ(Text(zip.Read(0)), "x");
}

TEST(ZipFile, DirectoryContentsRoundTrip)
{
    TempDir dir("zipdir");
    fs::create_directories(dir.Path() / "src/a/b");
    WriteFile(dir / "src/top.txt", "top");
    WriteFile(dir / "src/a/b/deep.txt", SampleData(10000));
    std::string zipPath = dir / "tree.zip";
    // Entry names are relative to src, so the copy has top.txt directly under it, with no src
    // folder between.
    TVantrelZipFile::ZipDirectoryContents(zipPath, dir / "src");
    EXPECT_TRUE(TVantrelZipFile::IsValid(zipPath));
    // A file that is no archive gives false, not an exception.
    EXPECT_FALSE(TVantrelZipFile::IsValid(dir / "src/top.txt"));
    EXPECT_EQ(RunTool("unzip -tq '" + zipPath + "'"), 0);
    TVantrelZipFile::ExtractZipFile(zipPath, dir / "copy");
    EXPECT_EQ(ReadFile(dir / "copy/a/b/deep.txt"), SampleData(10000));
    EXPECT_EQ(ReadFile(dir / "copy/top.txt"), "top");
}

TEST(ZipFile, UnicodePathExtraFieldNamesTheExtractedFile)
{
    TempDir dir("zipupath");
    // Builds the extra field that carries a UTF-8 name: the id 0x7075 low byte first, a 16-bit
    // size, the version 1, the checksum of the raw name and then the new name. The size counts
    // version and checksum as 5 bytes plus the name: the good entry's 17-byte name gives 22.
    auto makeExtra = [](const fmx::TBytes& rawName, const std::string& utf8, bool goodCrc) {
        uint32_t crc = 0;
        {
            // CRC-32 of the raw name, as the field requires.
            fmx::TBytesStream probe;
            TVantrelZipFile z;
            z.Open(&probe, zmWrite);
            // The raw name is stored as an entry's content, so that the library computes its
            // CRC-32.
            z.Add(rawName, "probe", zcStored);
            crc = z.GetFileInfo(0).CRC32;
        }
        // One flipped bit makes the checksum disagree with the raw name, as if the entry had been
        // renamed without updating the field. The field must then be ignored.
        if (!goodCrc) crc ^= 1;
        fmx::TBytes e = {0x75, 0x70};
        uint16_t size = static_cast<uint16_t>(5 + utf8.size());
        e.push_back(static_cast<uint8_t>(size));
        e.push_back(static_cast<uint8_t>(size >> 8));
        e.push_back(1);
        for (int k = 0; k < 4; ++k) e.push_back(static_cast<uint8_t>(crc >> (8 * k)));
        e.insert(e.end(), utf8.begin(), utf8.end());
        return e;
    };
    fmx::TMemoryStream m;
    {
        TVantrelZipFile zip;
        zip.Open(&m, zmWrite);
        for (bool good : {true, false}) {
            TZipHeader h;
            h.CompressionMethod = zcDeflate;
            // The byte 82 is é in code page 437. This header is filled in by hand, so the name is
            // stored as these raw bytes.
            h.FileName = Bytes(good ? "caf\x82.txt" : "na\x82ve.txt");
            h.ExtraField = makeExtra(h.FileName, good ? "caf\xC3\xA9-unicode.txt" : "ignored.txt", good);
            fmx::TStringStream data(good ? "good" : "bad crc");
            zip.Add(data, h);
        }
        zip.Close();
    }
    m.SetPosition(0);
    TVantrelZipFile zip;
    zip.Open(&m, zmRead);
    std::string name;
    EXPECT_TRUE(TVantrelZipFile::GetUTF8PathFromExtraField(zip.GetFileInfo(0), name));
    EXPECT_EQ(name, "caf\xC3\xA9-unicode.txt");
    EXPECT_FALSE(TVantrelZipFile::GetUTF8PathFromExtraField(zip.GetFileInfo(1), name));
    zip.ExtractAll(dir / "out");
    EXPECT_EQ(ReadFile(dir / "out/caf\xC3\xA9-unicode.txt"), "good");
    EXPECT_EQ(ReadFile(dir / "out/na\xC3\xA9ve.txt"), "bad crc"); // the code page 437 name
}

TEST(ZipFile, MoreThan65535EntriesAreReadThroughTheZip64EndRecord)
{
    TempDir dir("zip64");
    const char* script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for i in range(70000):
        z.writestr('e%d' % i, b'%d' % (i * 7))
)";
    std::string path = dir / "many.zip";
    ASSERT_EQ(RunPython(dir, script, "'" + path + "'"), 0);
    const std::string before = ReadFile(path);
    {
        TVantrelZipFile zip;
        zip.Open(path, zmRead);
        ASSERT_EQ(zip.FileCount(), 70000);
        // The indexes lie on both sides of 65535, the largest count the 16-bit field of the
        // classic end record can hold. Content is the index times 7, so a neighbouring entry would
        // be noticed.
        for (int i : {0, 65534, 65535, 65536, 69999}) {
            EXPECT_EQ(zip.GetFileName(i), "e" + std::to_string(i));
            EXPECT_EQ(Text(zip.Read(i)), std::to_string(i * 7));
        }
        EXPECT_EQ(zip.IndexOf("e69999"), 69999);
    }
    // Our writer has no Zip64 records: it refuses to write such a directory and leaves the file as it was.
    {
        TVantrelZipFile zip;
        zip.Open(path, zmReadWrite);
        EXPECT_THROW(zip.Add(Bytes("x"), "extra"), EZipException);
        // Close throws as well, so a caller who ignored the failed Add still learns that nothing
        // was saved.
        EXPECT_THROW(zip.Close(), EZipException);
    }
    EXPECT_EQ(ReadFile(path), before);

    // A locator pointing at no Zip64 end record is damage, not an archive without entries.
    std::string bad = before;
    // The locator is 20 bytes long and stands right before the 22-byte end record, as this archive
    // has no comment.
    const size_t locator = bad.size() - 22 - 20;
    ASSERT_EQ(bad.compare(locator, 4, "PK\x06\x07"), 0);
    // Offset 8 is the low byte of the Zip64 end record's position, so the flip moves the target by
    // 16 bytes.
    bad[locator + 8] ^= 0x10;
    WriteFile(dir / "bad.zip", bad);
    TVantrelZipFile zip;
    EXPECT_THROW(zip.Open(dir / "bad.zip", zmRead), EZipException);
}

TEST(ZipFile, EncryptedEntriesAreRefused)
{
    TempDir dir("zipenc");
    const char* script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('plain.txt', b'readable', compress_type=zipfile.ZIP_STORED)
    z.writestr('secret.txt', b'looks stored', compress_type=zipfile.ZIP_STORED)
    z.writestr('secret.bin', b'deflated ' * 50, compress_type=zipfile.ZIP_DEFLATED)
)";
    std::string path = dir / "enc.zip";
    ASSERT_EQ(RunPython(dir, script, "'" + path + "'"), 0);
    // Set the encryption flag by hand on the last two entries, in local and central headers.
    std::string data = ReadFile(path);
    int seen = 0;
    // The bound leaves room for the 46 fixed bytes of a directory header, the longer of the two
    // kinds searched for.
    for (size_t i = 0; i + 46 < data.size(); ++i) {
        const bool local = data.compare(i, 4, "PK\x03\x04") == 0, central = data.compare(i, 4, "PK\x01\x02") == 0;
        if (!local && !central) continue;
        // The flags sit at offset 6 in a local header and 8 in a directory header, and the name
        // follows the 30 or 46 fixed bytes.
        const size_t flagAt = i + (local ? 6 : 8), nameAt = i + (local ? 30 : 46);
        if (data.compare(nameAt, 6, "secret") == 0) {
            // Bit 0 of the flags marks an entry as encrypted; the data itself stays as it was.
            data[flagAt] = static_cast<char>(data[flagAt] | 1);
            ++seen;
        }
    }
    // Two entries with two headers each. Any other count means that the patching missed one or hit
    // something else.
    ASSERT_EQ(seen, 4);
    WriteFile(path, data);

    TVantrelZipFile zip;
    zip.Open(path, zmRead);
    // An entry without the flag stays readable beside the flagged ones.
    EXPECT_EQ(Text(zip.Read("plain.txt")), "readable");
    // One stored and one deflated entry, because the refusal must not depend on the method.
    // Without it, the stored one would come back as if it were plain content.
    for (const char* name : {"secret.txt", "secret.bin"}) {
        SCOPED_TRACE(name);
        // Way 0 goes through Read and way 1 through Extract; both must give the same message, with
        // the entry's name in it.
        for (int way = 0; way < 2; ++way) {
            EXPECT_EQ(test_support::MessageOf<EZipException>([&] {
                if (way == 0) zip.Read(name);
                fmx::TMemoryStream out;
                if (way == 1) zip.Extract(name, out);
            }),
                std::string("zip encoding not supported: entry \"") + name + "\" is encrypted");
        }
    }
}
