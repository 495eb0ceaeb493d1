#pragma once
// The engine's zip archive: stored and deflated entries, UTF-8 or code page 437 names,
// archive and entry comments. The Zip64 end record is read (more than 65535 entries); Zip64
// entry sizes and offsets, encryption and spanning are refused.

#include "framework/core/streams.h"
#include "framework/core/sysutils.h"
#include "framework/zip/zlib_streams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

using fmx::TBytes;
using fmx::TStream;

class EZipException : public fmx::Exception
{
public:
    using fmx::Exception::Exception;
};

enum TZipMode { zmClosed = 0, zmRead = 1, zmReadWrite = 2, zmWrite = 3 };

enum TZipCompression : uint16_t {
    zcStored = 0,
    zcShrunk = 1,
    zcReduce1 = 2,
    zcReduce2 = 3,
    zcReduce3 = 4,
    zcReduce4 = 5,
    zcImplode = 6,
    zcTokenize = 7,
    zcDeflate = 8,
    zcDeflate64 = 9,
    zcPKImplode = 10,
    zcBZIP2 = 12,
    zcLZMA = 14,
    zcTERSE = 18,
    zcLZ77 = 19,
    zcWavePack = 97,
    zcPPMdI1 = 98
};

// A central directory record, in memory.
struct TZipHeader {
    uint16_t MadeByVersion = 0;
    uint16_t RequiredVersion = 0;
    uint16_t Flag = 0;
    uint16_t CompressionMethod = 0;
    uint32_t ModifiedDateTime = 0; // DOS date in the high half, DOS time in the low half
    uint32_t CRC32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint16_t FileNameLength = 0;
    uint16_t ExtraFieldLength = 0;
    uint16_t FileCommentLength = 0;
    uint16_t DiskNumberStart = 0;
    uint16_t InternalAttributes = 0;
    uint32_t ExternalAttributes = 0;
    uint32_t LocalHeaderOffset = 0;
    TBytes FileName;
    TBytes ExtraField;
    TBytes FileComment;
};

class TVantrelZipFile;

using TZipProgressEvent = std::function<void(
    TVantrelZipFile& sender, const std::string& fileName, const TZipHeader& header, int64_t position)>;
// Compressor: writes compressed data into outStream. Decompressor: reads the entry's data from
// the archive stream, positioned at the data.
using TZipCompressorMaker =
    std::function<std::unique_ptr<TStream>(TStream& outStream, TVantrelZipFile& zip, const TZipHeader& item)>;
using TZipDecompressorMaker =
    std::function<std::unique_ptr<TStream>(TStream& inStream, TVantrelZipFile& zip, const TZipHeader& item)>;

std::string CompressionMethodName(uint16_t method);

class TVantrelZipFile
{
public:
    TVantrelZipFile();
    virtual ~TVantrelZipFile();
    TVantrelZipFile(const TVantrelZipFile&) = delete;
    TVantrelZipFile& operator=(const TVantrelZipFile&) = delete;

    // zmRead opens the file read-only, zmReadWrite read-write, zmWrite creates it anew.
    void Open(const std::string& zipFileName, TZipMode openMode);
    // The stream is not owned; offsets in the archive are relative to its position now.
    void Open(TStream* zipFileStream, TZipMode openMode);
    void Close();

    // First entry whose name equals the given one without regard to case, else -1.
    int IndexOf(const std::string& fileName) const;

    // A new stream of the entry's uncompressed data (the caller owns it) and the local header.
    std::unique_ptr<TStream> Read(int index, TZipHeader& localHeader);
    std::unique_ptr<TStream> Read(const std::string& fileName, TZipHeader& localHeader);
    TBytes Read(int index);
    TBytes Read(const std::string& fileName);

    // Extraction into the caller's stream.
    void Extract(int index, TStream& stream);
    void Extract(const std::string& fileName, TStream& stream);
    // Extraction into a folder. Names that would leave the folder (absolute, with a drive or
    // root, or climbing with "..") are refused, and no symbolic link inside it is followed.
    void Extract(int index, const std::string& path, bool createSubDirs = true);
    void Extract(const std::string& fileName, const std::string& path, bool createSubDirs = true);
    void ExtractAll(const std::string& path);

    void Add(TStream& data, TZipHeader& localHeader, const TZipHeader* centralHeader = nullptr);
    void Add(const std::string& fileName, const std::string& archiveFileName = "", uint16_t compression = zcDeflate);
    void Add(const TBytes& data, const std::string& archiveFileName, uint16_t compression = zcDeflate);
    void Add(TStream& data, const std::string& archiveFileName, uint16_t compression = zcDeflate,
        uint32_t externalAttributes = 0);

    std::string GetComment() const;
    void SetComment(const std::string& value);
    std::string GetFileComment(int index) const;
    void SetFileComment(int index, const std::string& value);
    TZipHeader GetFileInfo(int index) const;
    std::string GetFileName(int index) const;
    int FileCount() const;
    std::vector<std::string> FileNames() const;
    std::vector<TZipHeader> FileInfos() const;

    bool UTF8Support() const { return FUTF8Support; }
    void SetUTF8Support(bool value);
    TZipMode Mode() const { return FMode; }

    TZipProgressEvent OnProgress;
    // No entry yields more than its declared size; a declared size past this limit (taken on
    // the entry's compressed size) is refused before anything is inflated.
    fmx::TInflateLimit InflateLimit;

    static bool IsValid(const std::string& zipFileName);
    static void ExtractZipFile(
        const std::string& zipFileName, const std::string& path, const TZipProgressEvent& progress = {});
    static void ZipDirectoryContents(const std::string& zipFileName, const std::string& path,
        uint16_t compression = zcDeflate, const TZipProgressEvent& progress = {});
    static bool GetUTF8PathFromExtraField(const TZipHeader& header, std::string& fileName);
    static void RegisterCompressionHandler(
        uint16_t method, TZipCompressorMaker compressor, TZipDecompressorMaker decompressor);

    // Progress from inside a compression stream.
    void DoProgress(int64_t position);

protected:
    virtual void CheckFileName(const std::string& fileName);

private:
    friend void RemoveZipEntry(TVantrelZipFile& zipFile, const std::string& fileName);

    TBytes ReadBytes(int index);
    void ExtractTo(int index, TStream& stream);
    void ReadCentralHeader();
    void WriteCentralDirectory();
    std::string DecodeName(const TZipHeader& header) const;
    TBytes EncodeName(const std::string& name) const;
    void CheckReadable() const;
    int64_t EntryDataStart(int index, TZipHeader& localHeader);
    void AddWithHeader(TStream& data, const std::string& archiveFileName, uint16_t compression, uint32_t dosDateTime,
        uint32_t externalAttributes);

    TZipMode FMode = zmClosed;
    TStream* FStream = nullptr;
    std::unique_ptr<TStream> FFileStream;
    int64_t FStartFileData = 0;
    int64_t FEndFileData = 0;
    std::vector<TZipHeader> FFiles;
    TBytes FComment;
    bool FUTF8Support = true;
    std::string FCurrentFile;
    const TZipHeader* FCurrentHeader = nullptr;
};

// DOS date and time of a local time (seconds since the epoch); 0 outside the years 1980..2107.
uint32_t DateTimeToDosDateTime(int64_t unixTime);
// Decodes to a Unix time; false when the fields form no valid date and time.
bool DosDateTimeToDateTime(uint32_t dosDateTime, int64_t& unixTime);

} // namespace vantrel
