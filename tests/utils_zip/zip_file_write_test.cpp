/*
 * Checks that a failed write of a zip archive, or of a file extracted from one, leaves the earlier
 * file in place, and that an update reaches the archive's path only on Close. The helpers each do
 * one whole job on a path, from Open to Close, so the fault test can use them both for a first
 * file of 10 bytes and for the write of 200000 bytes that has to fail.
 */
#include "lib/utils/zip_file.h"

#include "test_util.h"
#include "tests/support/failed_write.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace ziptest;

namespace {

fmx::TBytes Filled(size_t n) { return fmx::TBytes(n, uint8_t('z')); }

// A new archive of one stored entry of n bytes.
void WriteArchive(const std::string& path, size_t n)
{
    TVantrelZipFile zip;
    zip.Open(path, zmWrite);
    zip.Add(Filled(n), "x.bin", zcStored);
    zip.Close();
}

// The archive of path opened for update and an entry of n bytes added.
void UpdateArchive(const std::string& path, size_t n)
{
    TVantrelZipFile zip;
    zip.Open(path, zmReadWrite);
    zip.Add(Filled(n), "added.bin", zcStored);
    zip.Close();
}

// Extract is given a directory and not a file name, so path must end in x.bin, the entry's name,
// for the result to land on it.
void ExtractEntry(const std::string& archive, const std::string& path)
{
    TVantrelZipFile zip;
    zip.Open(archive, zmRead);
    zip.Extract("x.bin", fs::path(path).parent_path().string(), false);
    zip.Close();
}

} // namespace

TEST(ZipFileWrite, AFailedWriteKeepsTheEarlierFile)
{
    // The archives to extract from lie off the small file system.
    TempDir sources("zip_write_sources");
    WriteArchive(sources / "small.zip", 10);
    WriteArchive(sources / "large.zip", 200000);
    TempDir dir("zip_write_faults");
    const auto isZipError = test_support::IsA<EZipException>;
    // Each row holds a label, the file's name, the write that succeeds, the one that must fail and
    // the check of its exception.
    test_support::ExpectFailedWritesKeepTheFile(
        {
            {"new", "new.zip", [](const std::string& p) { WriteArchive(p, 10); },
                [](const std::string& p) { WriteArchive(p, 200000); }, isZipError},
            {"update", "update.zip", [](const std::string& p) { WriteArchive(p, 10); },
                [](const std::string& p) { UpdateArchive(p, 200000); }, isZipError},
            {"extract", "x.bin", [&](const std::string& p) { ExtractEntry(sources / "small.zip", p); },
                [&](const std::string& p) { ExtractEntry(sources / "large.zip", p); }, isZipError},
        },
        dir.Path().string());
}

TEST(ZipFileWrite, AnUpdateReplacesTheArchiveWhenItCloses)
{
    TempDir dir("zip_update");
    const std::string path = dir / "u.zip";
    WriteArchive(path, 10);
    const std::string before = ReadFile(path);
    TVantrelZipFile zip;
    zip.Open(path, zmReadWrite);
    zip.Add(Filled(100), "added.bin", zcStored);
    EXPECT_EQ(ReadFile(path), before) << "the update is not seen before Close";
    zip.Close();
    EXPECT_EQ(RunTool("unzip -tq '" + path + "'"), 0);
    zip.Open(path, zmRead);
    // x.bin from WriteArchive and added.bin from the update.
    EXPECT_EQ(zip.FileCount(), 2);
    zip.Close();
    // A missing archive cannot be updated.
    EXPECT_THROW(zip.Open(dir / "missing.zip", zmReadWrite), fmx::EFOpenError);
    EXPECT_FALSE(fs::exists(dir / "missing.zip"));
}
