/*
 * Reads, updates and writes ZIP archives on one seekable stream that the entries share. Opening
 * for reading loads the central directory into a list of headers; reading an entry finds its local
 * header, then pulls the data through a decompressor chosen by method number. Adding writes header
 * and data at the end of the entry data and appends to the list. Closing writes that list behind
 * the last entry and, for an archive opened by name, puts the new file in place. Until then the
 * added entries stand in no directory.
 */
#include "lib/utils/zip_file.h"
#include "framework/core/checked_reader.h"
#include "framework/core/file_writer.h"
#include "framework/core/utf8.h"

#include "framework/zip/zlib_streams.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace vantrel {

namespace fs = std::filesystem;
using fmx::Format;
using fmx::TSeekOrigin;

namespace {

const char* const SZipNotOpen = "File must be open";
const char* const SZipNotRead = "File must be open for reading";
const char* const SZipNotWrite = "File must be open for writing";
const char* const SZipNotEmpty = "Zip file must be empty";
const char* const SZipNoName = "File name must not be empty";
const char* const SZipFileNotFound = "The specified file was not found";
const char* const SZipInvalidArgument = "Invalid argument";

// Signatures as Get32 yields them from little-endian bytes: a local header starts with 50 4B 03
// 04, which reads as 0x04034B50.
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr int64_t kZip64EndRecordSize = 56;
constexpr int64_t kZip64LocatorSize = 20;
// These three sizes cover the fixed part of each record only; names, extra fields and comments
// follow it and are counted separately.
constexpr int64_t kLocalHeaderSize = 30;
constexpr int64_t kCentralHeaderSize = 46;
constexpr int64_t kEndRecordSize = 22;
// The largest step by which ReadBytes grows its result, and the largest buffer of ExtractTo, so
// that memory use does not jump to an entry's declared size at once.
constexpr int64_t kCopyBufferSize = 1 << 20;

[[noreturn]] void ReadError(const char* what, int64_t at)
{
    throw EZipException(Format("Zip read error: %s at byte %d", {what, at}));
}

[[noreturn]] void WriteError(const char* what) { throw EZipException(Format("Zip write error: %s", {what})); }

// Combines the bytes by value, so the result does not depend on the machine's byte order: 0x34
// followed by 0x12 gives 0x1234. The caller must have two readable bytes at p.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p)
{
    // The cast comes before the shift because a uint8_t is promoted to int otherwise, and a top
    // byte of 0x80 or more shifted by 24 would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
        (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p)
{
    return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}
void Put16(TBytes& b, uint16_t v)
{
    // The cast keeps the low eight bits, so 0x1234 is appended as 0x34, 0x12, the order that Get16
    // expects.
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(TBytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutBytes(TBytes& b, const TBytes& src) { b.insert(b.end(), src.begin(), src.end()); }

// Reads exactly count bytes or fails with where it ran short.
void ReadExact(TStream& s, void* buffer, int64_t count, const char* what)
{
    // Taken before the read, so that the error names the start of the block that failed. A count
    // of zero touches neither stream nor buffer, which lets callers pass the data pointer of an
    // empty vector.
    int64_t at = s.Position();
    if (count > 0 && s.Read(buffer, count) != count) ReadError(what, at);
}

void WriteExact(TStream& s, const void* buffer, int64_t count)
{
    // A partial write is an error at once; the rest is not tried again.
    if (count > 0 && s.Write(buffer, count) != count) WriteError("short write to the archive stream");
}

// Code page 437 above 0x7F.
const char16_t kCP437[128] = {0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF,
    0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524,
    0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C,
    0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590,
    0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E,
    0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7,
    0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

using fmx::AppendUtf8;

// Bytes below 0x80 are ASCII and stand for themselves; the others index the table from 0x80. Byte
// 0x82, for example, takes entry 2, U+00E9, and becomes two bytes of UTF-8.
std::string CP437ToUtf8(const TBytes& b)
{
    std::string out;
    out.reserve(b.size());
    for (uint8_t c : b) AppendUtf8(out, c < 0x80 ? c : kCP437[c - 0x80]);
    return out;
}

// The reverse of CP437ToUtf8, found by searching the table: U+00E9 sits at entry 2 and becomes
// 0x82. It loses information, since a character outside the code page turns into a question mark,
// so two different names can end up as the same bytes.
TBytes Utf8ToCP437(const std::string& s)
{
    TBytes out;
    for (size_t i = 0; i < s.size();) {
        uint32_t cp;
        i += fmx::DecodeUtf8(reinterpret_cast<const uint8_t*>(s.data()) + i, s.size() - i, cp);
        uint8_t c = '?';
        if (cp < 0x80) {
            c = static_cast<uint8_t>(cp);
        } else {
            for (int k = 0; k < 128; ++k)
                if (kCP437[k] == cp) {
                    c = static_cast<uint8_t>(0x80 + k);
                    break;
                }
        }
        out.push_back(c);
    }
    return out;
}

// Folds only the letters A to Z, so "README.TXT" equals "readme.txt", while bytes of non-ASCII
// characters must match exactly.
bool SameTextAscii(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Passes everything straight to the archive stream; reads stop at the entry's stored size.
class TStoredStream : public TStream
{
public:
    // A negative limit means no limit; the compressor side uses that, as the length is not known
    // while writing.
    TStoredStream(TStream& stream, int64_t limit) : FStream(stream), FLeft(limit) { }
    int64_t Read(void* buffer, int64_t count) override
    {
        // With 10 bytes left, a request for 16 is cut to 10 and the next one to 0, so a reader
        // cannot run on into the header of the following entry.
        if (FLeft >= 0) count = std::min(count, FLeft);
        int64_t n = FStream.Read(buffer, count);
        if (FLeft >= 0 && n > 0) FLeft -= n;
        FPos += std::max<int64_t>(n, 0);
        return n;
    }
    int64_t Write(const void* buffer, int64_t count) override
    {
        int64_t n = FStream.Write(buffer, count);
        FPos += std::max<int64_t>(n, 0);
        return n;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        // A request that moves nothing is how the current position is asked for, so it must be
        // answered; any real move would put the byte counts out of step with the archive stream.
        if (offset == 0 && origin == TSeekOrigin::soCurrent) return FPos;
        throw EZipException("Invalid stream operation: an entry stream cannot seek");
    }
    int64_t GetSize() override { return FLeft >= 0 ? FPos + FLeft : FPos; }

private:
    TStream& FStream;
    // Bytes the entry may still yield, or negative for no limit.
    int64_t FLeft;
    // Counted from the start of the entry, not of the archive.
    int64_t FPos = 0;
};

// The pair of factories for one method. Either may be empty: Read and Add test the one they need
// and refuse the method if it is missing.
struct THandler {
    TZipCompressorMaker Compressor;
    TZipDecompressorMaker Decompressor;
};

// Guards the map that Handlers returns, which the whole process shares. Callers take the lock
// before they call Handlers and hold it while they use the map.
std::mutex& RegistryLock()
{
    static std::mutex m;
    return m;
}

// The default handlers are in place on first use, so no start-up order matters.
std::map<uint16_t, THandler>& Handlers()
{
    static std::map<uint16_t, THandler> handlers = [] {
        std::map<uint16_t, THandler> h;
        // Stored data need no conversion, so both directions use the same pass-through class. Only
        // the reading side is bounded, by the compressed size from the directory.
        h[zcStored] = {[](TStream& out, TVantrelZipFile&, const TZipHeader&) -> std::unique_ptr<TStream> {
                           return std::make_unique<TStoredStream>(out, -1);
                       },
            [](TStream& in, TVantrelZipFile&, const TZipHeader& item) -> std::unique_ptr<TStream> {
                return std::make_unique<TStoredStream>(in, item.CompressedSize);
            }};
        h[zcDeflate] = {[](TStream& out, TVantrelZipFile&, const TZipHeader&) -> std::unique_ptr<TStream> {
                            // A window value of -15 asks zlib for raw deflate data with a 32 KiB
                            // window and no zlib header or trailer, which is the form a ZIP entry
                            // holds. The reading side below must use the same value.
                            return std::make_unique<fmx::TZCompressionStream>(
                                out, fmx::TZCompressionLevel::zcDefault, -15);
                        },
            [](TStream& in, TVantrelZipFile& zip, const TZipHeader& item) -> std::unique_ptr<TStream> {
                auto s = std::make_unique<fmx::TZDecompressionStream>(in, -15, item.CompressedSize);
                s->SetOutputLimit(item.UncompressedSize, "declared size");
                // The callback keeps a reference to the archive object, so the entry stream must
                // not outlive it.
                s->OnProgress = [&zip](int64_t pos) { zip.DoProgress(pos); };
                return s;
            }};
        return h;
    }();
    return handlers;
}

// Copies the pair out while the lock is held, so the factories run later without it and a handler
// may itself use the registry. Returns false, with out untouched, for an unregistered method.
bool FindHandler(uint16_t method, THandler& out)
{
    std::lock_guard<std::mutex> lock(RegistryLock());
    auto it = Handlers().find(method);
    if (it == Handlers().end()) return false;
    out = it->second;
    return true;
}

// Position of the end record, searched over the largest span it can lie in (comment of
// 65535 bytes plus the record). Returns -1 when there is none.
int64_t FindEndRecord(TStream& s, TBytes& record, TBytes& comment)
{
    int64_t size = s.Size();
    if (size < kEndRecordSize) return -1;
    // The end record is 22 bytes, so at most 65557 bytes have to be looked at, however large the
    // archive is.
    int64_t window = std::min<int64_t>(size, 65535 + kEndRecordSize);
    TBytes buf(static_cast<size_t>(window));
    s.SetPosition(size - window);
    ReadExact(s, buf.data(), window, "cannot read the end of the archive");
    // Searches from the last place where a whole record fits towards the front, so the record
    // nearest the end wins. In a 100-byte archive with an 8-byte comment the search starts at 78
    // and finds the record at 70, where 70 + 22 + 8 is exactly the window.
    for (int64_t i = window - kEndRecordSize; i >= 0; --i) {
        if (Get32(&buf[i]) != kEndSignature) continue;
        uint16_t commentLen = Get16(&buf[i + 20]);
        if (i + kEndRecordSize + commentLen > window) continue; // a signature inside a comment
        record.assign(buf.begin() + i, buf.begin() + i + kEndRecordSize);
        comment.assign(buf.begin() + i + kEndRecordSize, buf.begin() + i + kEndRecordSize + commentLen);
        // Turns the index within the window into a stream position: for 1000000 bytes the window
        // starts at 934443, so index 65535 means position 999978.
        return size - window + i;
    }
    return -1;
}

// Continues a running CRC: start with 0, then pass the previous result with each further block.
// The outcome is the same as for one call over all the bytes.
uint32_t Crc32Update(uint32_t crc, const uint8_t* data, int64_t n)
{
    while (n > 0) {
        // The length parameter of zlib's crc32 is an unsigned int, which would drop the upper bits
        // of a larger count. Slices of 1 GiB fit; 3 GiB take three rounds.
        uInt chunk = static_cast<uInt>(std::min<int64_t>(n, 1 << 30));
        crc = static_cast<uint32_t>(crc32(crc, data, chunk));
        data += chunk;
        n -= chunk;
    }
    return crc;
}

// A path component that would reach outside the target folder.
bool IsUnsafeEntryName(const std::string& name)
{
    if (name.empty()) return true;
    // An absolute name would replace the target folder when joined to it; a leading backslash is
    // refused too, since both characters count as separators here.
    if (name[0] == '/' || name[0] == '\\') return true;
    if (name.size() >= 2 && name[1] == ':') return true; // drive letter
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        // Only a whole component counts: "a/../b" is refused, while "a..b" is an ordinary name.
        if (part == "..") return true;
        // System calls take the path as a C string and would stop at an embedded zero byte, so
        // they would use another name than the one tested.
        if (part.find('\0') != std::string::npos) return true;
        start = end + 1;
    }
    return false;
}

// Splits at both kinds of slash and drops empty and "." components, so "a//./b/" gives "a" and
// "b". It keeps "..", so IsUnsafeEntryName has to refuse such names beforehand.
std::vector<std::string> SplitPath(const std::string& name)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        // When the last component ends at the end of the name, this moves start to size + 1 and so
        // ends the loop.
        start = end + 1;
    }
    return parts;
}

// The archive file while it is written: the file writer's bytes, which replace the file only
// when the archive closes, and its failures raised as the archive's own.
class TZipFileWriter : public fmx::TStream
{
public:
    // The writer is created inside Guard as well, so a failure to open the file also reaches the
    // caller as an EZipException.
    TZipFileWriter(const std::string& fileName, bool update)
        : FWriter(Guard([&] { return std::make_unique<fmx::TFileWriter>(fileName, Options(update)); }))
    { }
    int64_t Read(void* buffer, int64_t count) override
    {
        return Guard([&] { return FWriter->Read(buffer, count); });
    }
    int64_t Write(const void* buffer, int64_t count) override
    {
        return Guard([&] { return FWriter->Write(buffer, count); });
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        return Guard([&] { return FWriter->Seek(offset, origin); });
    }
    int64_t GetSize() override
    {
        return Guard([&] { return FWriter->GetSize(); });
    }
    void SetSize(int64_t newSize) override
    {
        Guard([&] {
            FWriter->SetSize(newSize);
            return 0;
        });
    }
    // Close calls this after the directory has been written. An object destroyed without it leaves
    // the target file as it was.
    void Commit()
    {
        Guard([&] {
            FWriter->Commit();
            return 0;
        });
    }

private:
    static fmx::TFileWriterOptions Options(bool update)
    {
        fmx::TFileWriterOptions o;
        // An update starts from the existing archive's bytes, because its entries stay where they
        // are; a new archive starts empty.
        o.StartFromTarget = update;
        return o;
    }
    // Runs the call and hands its result through, turning a stream error into an EZipException
    // with the same message. Other exceptions pass unchanged.
    template <class F> static auto Guard(F&& f) -> decltype(f())
    {
        try {
            return f();
        } catch (const fmx::EStreamError& e) {
            throw EZipException(e.Message());
        }
    }
    std::unique_ptr<fmx::TFileWriter> FWriter;
};

void CheckNoLink(const fs::path& p)
{
    std::error_code ec;
    // Asks about the path itself and not about what a link points to. A path that does not exist
    // yet passes, which is the normal case for a new file or folder.
    auto st = fs::symlink_status(p, ec);
    if (!ec && fs::is_symlink(st))
        throw EZipException(Format("Refusing to extract through the symbolic link \"%s\"", {p.string()}));
}

} // namespace

// Used for error messages. A name here does not mean that the method can be read or written; that
// depends on the registered handlers.
std::string CompressionMethodName(uint16_t method)
{
    switch (method) {
    case 0: return "Stored";
    case 1: return "Shrunk";
    case 2: return "Reduced1";
    case 3: return "Reduced2";
    case 4: return "Reduced3";
    case 5: return "Reduced4";
    case 6: return "Imploded";
    case 7: return "Tokenized";
    case 8: return "Deflated";
    case 9: return "Deflated64";
    case 10: return "Imploded(TERSE)";
    case 12: return "BZIP2";
    case 14: return "LZMA";
    case 18: return "TERSE";
    case 19: return "LZ77";
    case 97: return "WavPack";
    case 98: return "PPMd version I, Rev 1";
    default: return "Unknown";
    }
}

// Packs local time into the DOS format, date in the upper 16 bits and time in the lower. Seconds
// are halved to fit five bits, so odd seconds are lost: 13:30:10 gives 5 + 30 * 32 + 13 * 2048 =
// 27589. Zero is returned for a time that cannot be expressed, and DosDateTimeToDateTime rejects
// zero because its month is 0.
uint32_t DateTimeToDosDateTime(int64_t unixTime)
{
    std::time_t t = static_cast<std::time_t>(unixTime);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return 0;
    int year = tm.tm_year + 1900;
    // The year has seven bits counted from 1980, so 1980 + 127 = 2107 is the last one that fits.
    if (year < 1980 || year > 2107) return 0;
    uint32_t date = static_cast<uint32_t>(tm.tm_mday + (tm.tm_mon + 1) * 32 + (year - 1980) * 512);
    uint32_t time = static_cast<uint32_t>(tm.tm_sec / 2 + tm.tm_min * 32 + tm.tm_hour * 2048);
    return (date << 16) | time;
}

// Unpacks the fields and checks them before the conversion, since mktime would quietly normalise
// an impossible date into another one. On false, unixTime keeps its old value.
bool DosDateTimeToDateTime(uint32_t dosDateTime, int64_t& unixTime)
{
    uint32_t date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
    int day = date & 31, month = (date >> 5) & 15, year = static_cast<int>((date >> 9) & 127) + 1980;
    int sec = (time & 31) * 2, min = (time >> 5) & 63, hour = (time >> 11) & 31;
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The bit fields can hold more than a valid time: five bits of seconds doubled reach 62, and
    // four bits of month reach 15. The month is tested first because it indexes the table of days.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || min > 59 || sec > 59) return false;
    // The table allows 29 days in February, so that day needs the leap year rule; 2100 lies within
    // the range and is not a leap year.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return false;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    // Leaves it to mktime to find out whether daylight saving time applies, matching the local
    // time that DateTimeToDosDateTime stores.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return false;
    unixTime = static_cast<int64_t>(t);
    return true;
}

TVantrelZipFile::TVantrelZipFile() = default;

// An archive still open for writing is finished here. Callers who need to know whether that worked
// must call Close themselves.
TVantrelZipFile::~TVantrelZipFile()
{
    try {
        Close();
    } catch (...) {
        // The directory could not be written; a destructor has no one to tell.
    }
}

void TVantrelZipFile::CheckFileName(const std::string& fileName)
{
    if (fileName.empty()) throw EZipException(SZipNoName);
}

// Replaces the pair already registered for the method, including the built-in ones. Entry streams
// that exist already are not affected, because FindHandler hands out copies.
void TVantrelZipFile::RegisterCompressionHandler(
    uint16_t method, TZipCompressorMaker compressor, TZipDecompressorMaker decompressor)
{
    std::lock_guard<std::mutex> lock(RegistryLock());
    Handlers()[method] = {std::move(compressor), std::move(decompressor)};
}

void TVantrelZipFile::Open(const std::string& zipFileName, TZipMode openMode)
{
    Close();
    std::unique_ptr<TStream> file;
    switch (openMode) {
    case zmRead: file = std::make_unique<fmx::TFileStream>(zipFileName, fmx::fmOpenRead); break;
    case zmReadWrite:
        // An update works on a copy that replaces the file on Close: a failure on the way (a full
        // disk while the directory is rewritten) leaves the archive as it was.
        if (::access(zipFileName.c_str(), F_OK) != 0)
            throw fmx::EFOpenError(Format("Cannot open file \"%s\". %s", {zipFileName, std::strerror(errno)}));
        // Starts with the bytes of the old archive, unlike the write mode below.
        file = std::make_unique<TZipFileWriter>(zipFileName, true);
        break;
    case zmWrite: file = std::make_unique<TZipFileWriter>(zipFileName, false); break;
    default: throw EZipException(SZipInvalidArgument);
    }
    Open(file.get(), openMode); // on failure the file stream goes with `file`
    // Ownership is taken only after the other Open has succeeded. It must also come after it,
    // since that Open calls Close, which resets FFileStream.
    FFileStream = std::move(file);
}

// Works on a stream that the caller owns and must keep alive until Close. The archive starts at
// the stream's current position, and entry offsets count from there, so other data may precede it.
void TVantrelZipFile::Open(TStream* zipFileStream, TZipMode openMode)
{
    Close();
    if (openMode == zmClosed || !zipFileStream) throw EZipException(SZipInvalidArgument);
    if (openMode == zmRead && zipFileStream->Size() == 0)
        throw EZipException("Stream read error: the archive is empty");
    FStream = zipFileStream;
    FStartFileData = FStream->Position();
    FEndFileData = FStartFileData;
    if (openMode == zmRead || openMode == zmReadWrite) {
        // The mode is still closed while the directory is read. On failure the members are reset,
        // so a later Close or the destructor does not try to write to this stream.
        try {
            ReadCentralHeader();
        } catch (...) {
            FStream = nullptr;
            FFiles.clear();
            FComment.clear();
            throw;
        }
    }
    FMode = openMode;
}

// Writes the directory if the archive was open for writing, then returns to the closed state.
// Calling it again does nothing more, which is why both Open overloads and the destructor can
// start with it.
void TVantrelZipFile::Close()
{
    try {
        if (FMode == zmReadWrite || FMode == zmWrite) {
            WriteCentralDirectory();
            // The directory has to be in the file before it replaces the target. For a caller's
            // own stream the cast yields null and there is nothing to commit.
            if (auto* writer = dynamic_cast<TZipFileWriter*>(FFileStream.get())) writer->Commit();
        }
    } catch (...) {
        // The state is cleared on failure too, so the destructor does not repeat the failed write.
        // Dropping the file stream without Commit leaves the old archive in place.
        FMode = zmClosed;
        FFiles.clear();
        FStream = nullptr;
        FFileStream.reset();
        throw;
    }
    FMode = zmClosed;
    FFiles.clear();
    FStream = nullptr;
    FFileStream.reset();
}

// Finds the end record, follows the Zip64 locator if there is one, then loads the directory in one
// block and splits it into headers. Counts and offsets are compared with the space available
// before they are used for positions or allocations.
void TVantrelZipFile::ReadCentralHeader()
{
    FFiles.clear();
    FComment.clear();
    int64_t streamSize = FStream->Size();
    if (streamSize - FStartFileData <= 0) return; // an empty stream is an empty archive
    TBytes record;
    int64_t endPos = FindEndRecord(*FStream, record, FComment);
    if (endPos < 0) ReadError("no end of central directory record", streamSize);
    int64_t count = Get16(&record[10]);
    uint64_t dirOffset = Get32(&record[16]);
    // More than 65535 entries, or a directory beyond 4 GiB, are only in the Zip64 end record,
    // which a locator right before the end record points to.
    int64_t dirEnd = endPos;
    // Without room for both Zip64 records before the end record there can be no locator. This test
    // also keeps the subtraction in the offset check below from going negative.
    if (endPos - FStartFileData >= kZip64LocatorSize + kZip64EndRecordSize) {
        uint8_t loc[kZip64LocatorSize];
        FStream->SetPosition(endPos - kZip64LocatorSize);
        ReadExact(*FStream, loc, kZip64LocatorSize, "cannot read the Zip64 end record locator");
        if (Get32(loc) == kZip64LocatorSignature) {
            const uint64_t recordOffset = Get64(loc + 8);
            const int64_t locatorPos = endPos - kZip64LocatorSize;
            // Compared as unsigned before it is converted, so a value of 2^63 or more is refused
            // instead of turning into a negative position.
            if (recordOffset > uint64_t(locatorPos - FStartFileData - kZip64EndRecordSize))
                ReadError("Zip64 end record offset beyond its locator", locatorPos);
            const int64_t recordPos = FStartFileData + int64_t(recordOffset);
            uint8_t z[kZip64EndRecordSize];
            FStream->SetPosition(recordPos);
            ReadExact(*FStream, z, kZip64EndRecordSize, "cannot read the Zip64 end record");
            if (Get32(z) != kZip64EndSignature) ReadError("no Zip64 end record where its locator points", recordPos);
            const uint64_t total = Get64(z + 32);
            dirOffset = Get64(z + 48);
            // Divides instead of multiplying, since a huge total times 46 would wrap around and
            // pass. With 4600 bytes before the record, at most 100 entries are accepted.
            if (total > uint64_t(recordPos - FStartFileData) / kCentralHeaderSize)
                ReadError("entry count larger than the central directory", recordPos);
            count = int64_t(total);
            // In this form the directory ends at the Zip64 end record and no longer at the
            // ordinary one.
            dirEnd = recordPos;
        }
    }
    if (dirOffset > uint64_t(dirEnd - FStartFileData))
        ReadError("central directory offset beyond its end record", endPos);
    int64_t dirStart = FStartFileData + int64_t(dirOffset);
    int64_t dirBytes = dirEnd - dirStart;
    // Each entry takes at least 46 bytes. The test bounds the count before the header list is
    // reserved for it.
    if (count * kCentralHeaderSize > dirBytes) ReadError("entry count larger than the central directory", endPos);
    // The entry data end where the directory starts. In an update, new entries are written from
    // here over the old directory, and Close writes the full directory behind them.
    FEndFileData = dirStart;

    TBytes dir(static_cast<size_t>(dirBytes));
    FStream->SetPosition(dirStart);
    ReadExact(*FStream, dir.data(), dirBytes, "cannot read the central directory");
    FFiles.reserve(static_cast<size_t>(count));
    fmx::TCheckedReader cursor(dir.data(), dir.size(), fmx::ThrowAs<EZipException>, "zip central directory");
    bool allUtf8 = true;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t p = int64_t(cursor.Position());
        // Tested before the cursor is asked, so that the error names the position within the
        // archive rather than within the directory buffer.
        if (cursor.Remaining() < size_t(kCentralHeaderSize))
            ReadError("central directory ends inside an entry", dirStart + p);
        const uint8_t* h = cursor.Need(kCentralHeaderSize);
        if (Get32(h) != kCentralSignature)
            throw EZipException(Format("Invalid zip central header signature at byte %d", {dirStart + p}));
        TZipHeader z;
        z.MadeByVersion = Get16(h + 4);
        z.RequiredVersion = Get16(h + 6);
        z.Flag = Get16(h + 8);
        z.CompressionMethod = Get16(h + 10);
        z.ModifiedDateTime = Get32(h + 12);
        z.CRC32 = Get32(h + 16);
        z.CompressedSize = Get32(h + 20);
        z.UncompressedSize = Get32(h + 24);
        z.FileNameLength = Get16(h + 28);
        z.ExtraFieldLength = Get16(h + 30);
        z.FileCommentLength = Get16(h + 32);
        z.DiskNumberStart = Get16(h + 34);
        z.InternalAttributes = Get16(h + 36);
        z.ExternalAttributes = Get32(h + 38);
        z.LocalHeaderOffset = Get32(h + 42);
        // Three 16-bit lengths add up to at most 196605, so the sum cannot overflow, and this one
        // check covers the three reads below.
        const size_t varLen = size_t(z.FileNameLength) + z.ExtraFieldLength + z.FileCommentLength;
        if (cursor.Remaining() < varLen) ReadError("central directory ends inside an entry name", dirStart + p);
        const uint8_t* v = cursor.Need(z.FileNameLength);
        z.FileName.assign(v, v + z.FileNameLength);
        v = cursor.Need(z.ExtraFieldLength);
        z.ExtraField.assign(v, v + z.ExtraFieldLength);
        v = cursor.Need(z.FileCommentLength);
        z.FileComment.assign(v, v + z.FileCommentLength);
        // The true values of these would be in a Zip64 extra field, which is not read.
        if (z.CompressedSize == 0xFFFFFFFFu || z.UncompressedSize == 0xFFFFFFFFu || z.LocalHeaderOffset == 0xFFFFFFFFu)
            throw EZipException(Format("Zip entry \"%s\" at byte %d needs Zip64 sizes or offsets (4 GiB or more), "
                                       "which are not supported",
                {DecodeName(z), dirStart + p}));
        // A local header must fit completely before the directory. The sum is formed in 64 bits,
        // so an offset near 4 GiB does not wrap.
        if (FStartFileData + int64_t(z.LocalHeaderOffset) + kLocalHeaderSize > FEndFileData)
            ReadError("entry offset outside the entry data", dirStart + p);
        // Bit 11 of the flags marks a name and comment in UTF-8. One entry without it makes the
        // whole archive count as not UTF-8.
        if ((z.Flag & (1 << 11)) == 0) allUtf8 = false;
        FFiles.push_back(std::move(z));
    }
    // Decides how names added later and the archive comment are encoded; existing entries keep
    // going by their own flag. An archive with an end record but no entries counts as UTF-8.
    FUTF8Support = allUtf8;
}

// Builds the directory and the end record in memory and writes them in one go behind the last
// entry. The header list is the source, so comments changed since opening are included.
void TVantrelZipFile::WriteCentralDirectory()
{
    // Checked before anything is written: an archive read with more entries keeps its directory.
    if (FFiles.size() > 0xFFFF) WriteError("too many entries without Zip64");
    // Earlier reads and adds leave the stream elsewhere. Starting at the end of the entry data
    // also overwrites whatever a failed Add left behind.
    FStream->SetPosition(FEndFileData);
    TBytes b;
    for (const TZipHeader& z : FFiles) {
        Put32(b, kCentralSignature);
        Put16(b, z.MadeByVersion);
        Put16(b, z.RequiredVersion);
        Put16(b, z.Flag);
        Put16(b, z.CompressionMethod);
        Put32(b, z.ModifiedDateTime);
        Put32(b, z.CRC32);
        Put32(b, z.CompressedSize);
        Put32(b, z.UncompressedSize);
        // The lengths come from the byte vectors themselves and not from the stored length fields,
        // so they match the bytes that follow.
        Put16(b, static_cast<uint16_t>(z.FileName.size()));
        Put16(b, static_cast<uint16_t>(z.ExtraField.size()));
        Put16(b, static_cast<uint16_t>(z.FileComment.size()));
        Put16(b, z.DiskNumberStart);
        Put16(b, z.InternalAttributes);
        Put32(b, z.ExternalAttributes);
        Put32(b, z.LocalHeaderOffset);
        PutBytes(b, z.FileName);
        PutBytes(b, z.ExtraField);
        PutBytes(b, z.FileComment);
    }
    // Offsets in the file count from the archive's start, which need not be the stream's start.
    int64_t dirOffset = FEndFileData - FStartFileData;
    if (static_cast<int64_t>(b.size()) > 0xFFFFFFFFLL || dirOffset > 0xFFFFFFFFLL)
        WriteError("archive too large without Zip64");
    size_t commentLen = std::min<size_t>(FComment.size(), 65535);
    Put32(b, kEndSignature);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, static_cast<uint16_t>(FFiles.size()));
    Put16(b, static_cast<uint16_t>(FFiles.size()));
    // The signature and the four 16-bit fields above make up the 12 bytes. With a single entry
    // named "a.txt" and no extra field or comment, the buffer holds 63 bytes here and the size
    // written is 51.
    Put32(b, static_cast<uint32_t>(b.size() - 12)); // the directory, without the 12 end-record bytes so far
    Put32(b, static_cast<uint32_t>(dirOffset));
    Put16(b, static_cast<uint16_t>(commentLen));
    b.insert(b.end(), FComment.begin(), FComment.begin() + static_cast<ptrdiff_t>(commentLen));
    WriteExact(*FStream, b.data(), static_cast<int64_t>(b.size()));
    // A shorter directory than the one read must not leave the old end record behind it,
    // where the backwards search would find it first.
    int64_t end = FStream->Position();
    if (FStream->Size() > end) FStream->SetSize(end);
}

std::string TVantrelZipFile::DecodeName(const TZipHeader& header) const
{
    // Each entry says itself whether its name is UTF-8; a mixed archive keeps both kinds right.
    if (header.Flag & (1 << 11)) return std::string(header.FileName.begin(), header.FileName.end());
    return CP437ToUtf8(header.FileName);
}

// Follows the setting for the whole archive, unlike DecodeName, which goes by the entry's flag.
// AddWithHeader sets that flag from the same setting, so names added there read back with the
// matching decoder.
TBytes TVantrelZipFile::EncodeName(const std::string& name) const
{
    if (FUTF8Support) return TBytes(name.begin(), name.end());
    return Utf8ToCP437(name);
}

// Compares decoded names one by one, ignoring ASCII case. With duplicate names the first one wins,
// so later ones can be reached by index only. The result -1 may be passed on, as EntryDataStart
// rejects it as file not found.
int TVantrelZipFile::IndexOf(const std::string& fileName) const
{
    for (size_t i = 0; i < FFiles.size(); ++i)
        if (SameTextAscii(DecodeName(FFiles[i]), fileName)) return static_cast<int>(i);
    return -1;
}

void TVantrelZipFile::CheckReadable() const
{
    if (FMode != zmRead && FMode != zmReadWrite) throw EZipException(SZipNotRead);
}

// Checks the index, reads the entry's local header and returns where its data start. The stream is
// left at exactly that position, because name and extra field are read last; Read relies on this
// when it creates the decompressor.
int64_t TVantrelZipFile::EntryDataStart(int index, TZipHeader& localHeader)
{
    CheckReadable();
    if (index < 0 || index >= static_cast<int>(FFiles.size())) throw EZipException(SZipFileNotFound);
    const TZipHeader& central = FFiles[static_cast<size_t>(index)];
    int64_t at = FStartFileData + central.LocalHeaderOffset;
    int64_t size = FStream->Size();
    if (at + kLocalHeaderSize > size) ReadError("local header beyond the end of the archive", at);
    FStream->SetPosition(at);
    uint8_t h[kLocalHeaderSize];
    ReadExact(*FStream, h, kLocalHeaderSize, "cannot read a local header");
    if (Get32(h) != kLocalSignature) throw EZipException(Format("Invalid zip local header signature at byte %d", {at}));
    localHeader = TZipHeader();
    localHeader.MadeByVersion = central.MadeByVersion;
    // The fields sit two bytes earlier than in a directory entry, since a local header has no
    // MadeByVersion; that value is taken from the directory.
    localHeader.RequiredVersion = Get16(h + 4);
    localHeader.Flag = Get16(h + 6);
    localHeader.CompressionMethod = Get16(h + 8);
    localHeader.ModifiedDateTime = Get32(h + 10);
    localHeader.CRC32 = Get32(h + 14);
    localHeader.CompressedSize = Get32(h + 18);
    localHeader.UncompressedSize = Get32(h + 22);
    localHeader.FileNameLength = Get16(h + 26);
    localHeader.ExtraFieldLength = Get16(h + 28);
    localHeader.LocalHeaderOffset = central.LocalHeaderOffset;
    // The local lengths must be used here, since the local extra field may differ in size from the
    // one in the directory.
    int64_t dataStart = at + kLocalHeaderSize + localHeader.FileNameLength + localHeader.ExtraFieldLength;
    if (dataStart > size) ReadError("local header name beyond the end of the archive", at);
    localHeader.FileName.resize(localHeader.FileNameLength);
    ReadExact(*FStream, localHeader.FileName.data(), localHeader.FileNameLength, "cannot read a local header name");
    localHeader.ExtraField.resize(localHeader.ExtraFieldLength);
    ReadExact(*FStream, localHeader.ExtraField.data(), localHeader.ExtraFieldLength, "cannot read a local extra field");
    // Uses the directory's size, as the local header may hold zeros when the sizes follow the data
    // in a descriptor.
    if (dataStart + int64_t(central.CompressedSize) > size)
        ReadError("entry data beyond the end of the archive", dataStart);
    // Stored data are copied as they are, so both sizes have to agree; a difference means that one
    // of them is wrong.
    if (central.CompressionMethod == zcStored && central.UncompressedSize != central.CompressedSize)
        ReadError("stored entry with differing sizes", at);
    return dataStart;
}

// Returns a stream over the entry's decoded data after every check on the headers has passed. That
// stream reads from the shared archive stream, so it must be used up before another entry is
// opened, and it must not outlive the archive.
std::unique_ptr<TStream> TVantrelZipFile::Read(int index, TZipHeader& localHeader)
{
    EntryDataStart(index, localHeader);
    const TZipHeader& central = FFiles[static_cast<size_t>(index)];
    // Encrypted data would come out as noise or fail in the decompressor: refuse it plainly.
    if ((central.Flag | localHeader.Flag) & 1)
        throw EZipException(Format("zip encoding not supported: entry \"%s\" is encrypted", {DecodeName(central)}));
    // The limit follows from the compressed size, and it is applied to the declared size before a
    // decompressor exists or memory is allocated.
    const int64_t limit = InflateLimit.For(central.CompressedSize);
    if (int64_t(central.UncompressedSize) > limit)
        throw EZipException(Format("Zip entry \"%s\" declares %d bytes, more than the inflate limit of %d bytes",
            {DecodeName(central), int64_t(central.UncompressedSize), limit}));
    THandler handler;
    if (!FindHandler(central.CompressionMethod, handler) || !handler.Decompressor)
        throw EZipException(
            Format("zip encoding not supported: %s", {CompressionMethodName(central.CompressionMethod)}));
    return handler.Decompressor(*FStream, *this, central);
}

std::unique_ptr<TStream> TVantrelZipFile::Read(const std::string& fileName, TZipHeader& localHeader)
{
    return Read(IndexOf(fileName), localHeader);
}

// Reads the entry through ReadBytes and adds its name to errors from the decompressor, which does
// not know it. By the time such an error can occur the index has been checked, so looking up the
// name is valid.
TBytes TVantrelZipFile::Read(int index)
{
    try {
        return ReadBytes(index);
    } catch (const fmx::EZLibError& e) {
        throw EZipException(
            Format("Zip entry \"%s\": %s", {DecodeName(FFiles[static_cast<size_t>(index)]), e.Message()}));
    }
}

// Reads the whole entry into memory and checks its length and CRC against the directory. Nothing
// is returned unless both match.
TBytes TVantrelZipFile::ReadBytes(int index)
{
    TZipHeader local;
    std::unique_ptr<TStream> s = Read(index, local);
    const TZipHeader& central = FFiles[static_cast<size_t>(index)];
    TBytes out;
    if (local.Flag & (1 << 3)) {
        // Sizes in a data descriptor: read until the entry stream runs dry.
        size_t chunk = 4096;
        // Counts the bytes really read, while the vector is always one chunk ahead. For 10000
        // bytes the first read fills 4096, the second gets 5904 of 8192, and that short read ends
        // the loop.
        size_t used = 0;
        for (;;) {
            out.resize(used + chunk);
            int64_t n = s->Read(out.data() + used, static_cast<int64_t>(chunk));
            used += static_cast<size_t>(std::max<int64_t>(n, 0));
            // The directory's size is the one to trust: more data than it says is damage.
            if (used > central.UncompressedSize) ReadError("entry data longer than its size", FStream->Position());
            if (n < static_cast<int64_t>(chunk)) break;
            chunk *= 2;
        }
        out.resize(used);
    } else {
        // Grow with what the entry really yields, so a lying size cannot make us allocate it.
        int64_t want = central.UncompressedSize;
        while (static_cast<int64_t>(out.size()) < want) {
            size_t used = out.size();
            size_t step = static_cast<size_t>(std::min<int64_t>(want - static_cast<int64_t>(used), kCopyBufferSize));
            out.resize(used + step);
            int64_t n = s->Read(out.data() + used, static_cast<int64_t>(step));
            if (n != static_cast<int64_t>(step)) ReadError("entry data end before its size", FStream->Position());
        }
        // Asks for one byte beyond the declared size, because the loop stops as soon as it has
        // enough and would not notice that the entry goes on.
        uint8_t more = 0;
        if (s->Read(&more, 1) > 0) ReadError("entry data longer than its size", FStream->Position());
    }
    if (Crc32Update(0, out.data(), static_cast<int64_t>(out.size())) != central.CRC32)
        throw EZipException(Format("CRC error in zip entry \"%s\"", {DecodeName(central)}));
    return out;
}

TBytes TVantrelZipFile::Read(const std::string& fileName) { return Read(IndexOf(fileName)); }

void TVantrelZipFile::Extract(int index, TStream& stream)
{
    try {
        ExtractTo(index, stream);
    } catch (const fmx::EZLibError& e) {
        throw EZipException(
            Format("Zip entry \"%s\": %s", {DecodeName(FFiles[static_cast<size_t>(index)]), e.Message()}));
    }
}

// Like ReadBytes, but passes the data on block by block, so memory use stays within 1 MiB. The CRC
// is known only at the end, so on an error the target may already hold part of the data; the file
// variant writes atomically for that reason.
void TVantrelZipFile::ExtractTo(int index, TStream& stream)
{
    TZipHeader local;
    std::unique_ptr<TStream> s = Read(index, local);
    const TZipHeader& central = FFiles[static_cast<size_t>(index)];
    FCurrentFile = "temp";
    // Points to a local variable, so both ways out of this method have to clear it. While it is
    // set, DoProgress reports to the caller.
    FCurrentHeader = &local;
    try {
        if ((local.Flag & (1 << 3)) || central.UncompressedSize != 0) {
            // The lower bound of 1 keeps the buffer from being empty when the directory gives a
            // size of zero.
            TBytes buf(static_cast<size_t>(
                std::min<int64_t>(std::max<uint32_t>(central.UncompressedSize, 1), kCopyBufferSize)));
            int64_t left = central.UncompressedSize;
            uint32_t crc = 0;
            while (left > 0) {
                // An entry of 2.5 MiB takes two full blocks and one of half a MiB. A block that
                // comes back short means that the data ended too early.
                int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
                if (s->Read(buf.data(), n) != n) ReadError("entry data end before its size", FStream->Position());
                crc = Crc32Update(crc, buf.data(), n);
                stream.WriteBuffer(buf.data(), n);
                left -= n;
            }
            uint8_t more = 0;
            if (s->Read(&more, 1) > 0) ReadError("entry data longer than its size", FStream->Position());
            if (crc != central.CRC32)
                throw EZipException(Format("CRC error in zip entry \"%s\"", {DecodeName(central)}));
        }
        if (OnProgress) OnProgress(*this, FCurrentFile, local, stream.Position());
    } catch (...) {
        FCurrentFile.clear();
        FCurrentHeader = nullptr;
        throw;
    }
    FCurrentFile.clear();
    FCurrentHeader = nullptr;
}

void TVantrelZipFile::Extract(const std::string& fileName, TStream& stream) { Extract(IndexOf(fileName), stream); }

// Extracts one entry below the given folder. The name is checked, the folders are created level by
// level, the content is written atomically, and time and read-only state are set last.
void TVantrelZipFile::Extract(int index, const std::string& path, bool createSubDirs)
{
    CheckReadable();
    if (index < 0 || index >= static_cast<int>(FFiles.size())) throw EZipException(SZipFileNotFound);
    const TZipHeader& central = FFiles[static_cast<size_t>(index)];
    std::string name;
    // A Unicode path in the extra field takes precedence over the stored name. The check below has
    // to look at this final name, since it is the one used for the path.
    if (!GetUTF8PathFromExtraField(central, name)) name = DecodeName(central);
    if (IsUnsafeEntryName(name))
        throw EZipException(Format("Zip entry \"%s\" would be extracted outside the target folder", {name}));
    // The check above refuses an empty name, so there is a last character. A trailing slash is
    // what marks a folder entry.
    bool isFolder = name.back() == '/' || name.back() == '\\';
    std::vector<std::string> parts = SplitPath(name);
    // A name such as "./" leaves no component and stands for the target folder itself, so there is
    // nothing to create.
    if (parts.empty()) return;
    // Keeps only the last component: "a/b/c.txt" becomes "c.txt" directly in the target folder.
    // Entries with the same last component then share one path.
    if (!createSubDirs) parts.erase(parts.begin(), parts.end() - 1);

    fs::path target = fs::path(path);
    {
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec) throw EZipException(Format("Cannot create the folder \"%s\": %s", {path, ec.message()}));
    }
    // For a file the last component is its own name and is handled after the loop; for a folder
    // entry all components are folders.
    size_t dirParts = isFolder ? parts.size() : parts.size() - 1;
    for (size_t i = 0; i < dirParts; ++i) {
        target /= parts[i];
        // Each level is checked before it is created or passed through, because a link further up
        // would redirect everything below it.
        CheckNoLink(target);
        if (createSubDirs) {
            std::error_code ec;
            fs::create_directory(target, ec);
            if (ec && !fs::is_directory(target))
                throw EZipException(Format("Cannot create the folder \"%s\": %s", {target.string(), ec.message()}));
        }
    }
    if (isFolder) return;
    target /= parts.back();
    CheckNoLink(target);

    // Links were refused above; one planted meanwhile is replaced, not followed.
    fmx::TFileWriterOptions replaceLinks;
    replaceLinks.FollowLinks = false;
    fmx::WriteFileAtomically<EZipException>(
        target.string(), [&](fmx::TStream& out) { Extract(index, out); }, replaceLinks);
    int64_t t = 0;
    // If the stored time is not valid, the file keeps the time at which it was written. Both
    // access and modification time are set to the entry's time.
    if (DosDateTimeToDateTime(central.ModifiedDateTime, t)) {
        struct timeval tv[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
        ::utimes(target.c_str(), tv);
    }
    // The upper byte names the system that made the entry, and 0 stands for DOS, where the lowest
    // attribute bit means read-only. AddWithHeader writes that value, so the state set by Add
    // comes back here.
    if ((central.MadeByVersion >> 8) == 0 && (central.ExternalAttributes & 0x01)) // DOS read-only
        ::chmod(target.c_str(), 0444);
}

void TVantrelZipFile::Extract(const std::string& fileName, const std::string& path, bool createSubDirs)
{
    CheckReadable();
    int i = IndexOf(fileName);
    if (i < 0) throw EZipException(SZipFileNotFound);
    Extract(i, path, createSubDirs);
}

// Stops at the first entry that fails; files extracted before it stay in the folder.
void TVantrelZipFile::ExtractAll(const std::string& path)
{
    CheckReadable();
    for (int i = 0; i < static_cast<int>(FFiles.size()); ++i) Extract(i, path, true);
}

// Writes the local header, the data and then the header once more with the values found on the
// way. An entry joins the list only when all of this has worked. The caller's localHeader receives
// the offset, the sizes and the CRC.
void TVantrelZipFile::Add(TStream& data, TZipHeader& localHeader, const TZipHeader* centralHeader)
{
    if (FMode != zmReadWrite && FMode != zmWrite) throw EZipException(SZipNotWrite);
    if (FFiles.size() >= 0xFFFF) WriteError("too many entries without Zip64");
    THandler handler;
    if (!FindHandler(localHeader.CompressionMethod, handler) || !handler.Compressor)
        throw EZipException(
            Format("zip encoding not supported: %s", {CompressionMethodName(localHeader.CompressionMethod)}));

    // Reading entries in update mode moves the stream, so it has to be set back to the end of the
    // entry data.
    FStream->SetPosition(FEndFileData);
    int64_t offset = FEndFileData - FStartFileData;
    if (offset > 0xFFFFFFFFLL) WriteError("archive too large without Zip64");
    localHeader.LocalHeaderOffset = static_cast<uint32_t>(offset);
    // Raises the version in the low byte to at least 20 and keeps the system in the high byte:
    // 0x030A becomes 0x0314.
    if ((localHeader.MadeByVersion & 0xFF) < 20)
        localHeader.MadeByVersion = static_cast<uint16_t>((localHeader.MadeByVersion & 0xFF00) | 20);
    if (localHeader.RequiredVersion < 20) localHeader.RequiredVersion = 20;
    localHeader.FileNameLength = static_cast<uint16_t>(localHeader.FileName.size());
    localHeader.ExtraFieldLength = static_cast<uint16_t>(localHeader.ExtraField.size());

    // Writes the 26 bytes between the signature and the name. It captures the header by reference,
    // so the second call below picks up the CRC and sizes set in between.
    auto fields = [&](TBytes& b) {
        Put16(b, localHeader.RequiredVersion);
        Put16(b, localHeader.Flag);
        Put16(b, localHeader.CompressionMethod);
        Put32(b, localHeader.ModifiedDateTime);
        Put32(b, localHeader.CRC32);
        Put32(b, localHeader.CompressedSize);
        Put32(b, localHeader.UncompressedSize);
        Put16(b, localHeader.FileNameLength);
        Put16(b, localHeader.ExtraFieldLength);
    };
    TBytes h;
    Put32(h, kLocalSignature);
    // CRC and sizes are not known yet. This first header reserves the space and determines where
    // the data start.
    fields(h);
    PutBytes(h, localHeader.FileName);
    PutBytes(h, localHeader.ExtraField);
    WriteExact(*FStream, h.data(), static_cast<int64_t>(h.size()));
    int64_t dataStart = FStream->Position();

    // One pass over the data: the CRC is taken as the bytes go to the compressor.
    uint32_t crc = 0;
    int64_t total = 0;
    FCurrentHeader = &localHeader;
    FCurrentFile = DecodeName(localHeader);
    try {
        std::unique_ptr<TStream> c = handler.Compressor(*FStream, *this, localHeader);
        TBytes buf(16384);
        for (;;) {
            int64_t n = data.Read(buf.data(), static_cast<int64_t>(buf.size()));
            if (n <= 0) break;
            crc = Crc32Update(crc, buf.data(), n);
            c->WriteBuffer(buf.data(), n);
            total += n;
            if (localHeader.CompressionMethod == zcDeflate) DoProgress(total);
        }
        // Must come before the position is read below, as the compressor may still hold back
        // output until it is finished.
        if (auto* z = dynamic_cast<fmx::TZCompressionStream*>(c.get())) z->Finish();
    } catch (...) {
        FCurrentHeader = nullptr;
        FCurrentFile.clear();
        throw;
    }
    FCurrentHeader = nullptr;
    FCurrentFile.clear();
    int64_t compressed = FStream->Position() - dataStart;
    // Raised before the end of the entry data moves on, so the oversized entry is not recorded and
    // the next write starts over at the same place.
    if (total > 0xFFFFFFFFLL || compressed > 0xFFFFFFFFLL) WriteError("entry too large without Zip64");
    localHeader.CRC32 = crc;
    localHeader.UncompressedSize = static_cast<uint32_t>(total);
    localHeader.CompressedSize = static_cast<uint32_t>(compressed);
    FEndFileData = FStream->Position();

    TBytes fixed;
    fields(fixed);
    // Skips the 4-byte signature and overwrites the 26 bytes up to the name at byte 30. This fits
    // because neither the name nor the extra field has changed length.
    FStream->SetPosition(FStartFileData + offset + 4);
    WriteExact(*FStream, fixed.data(), static_cast<int64_t>(fixed.size()));
    FStream->SetPosition(FEndFileData);

    // A separate directory header lets the caller store another name, extra field or comment
    // there. Its sizes, CRC and offset are replaced by the real ones, but its compression method
    // is kept and must match the data, since Read chooses the decompressor by it.
    TZipHeader central = centralHeader ? *centralHeader : localHeader;
    central.CRC32 = crc;
    central.UncompressedSize = localHeader.UncompressedSize;
    central.CompressedSize = localHeader.CompressedSize;
    central.LocalHeaderOffset = localHeader.LocalHeaderOffset;
    if (centralHeader) {
        if ((central.MadeByVersion & 0xFF) < 20)
            central.MadeByVersion = static_cast<uint16_t>((central.MadeByVersion & 0xFF00) | 20);
        if (central.RequiredVersion < 20) central.RequiredVersion = 20;
    }
    central.FileNameLength = static_cast<uint16_t>(central.FileName.size());
    central.ExtraFieldLength = static_cast<uint16_t>(central.ExtraField.size());
    central.FileCommentLength = static_cast<uint16_t>(central.FileComment.size());
    FFiles.push_back(std::move(central));
}

// Builds the header for the simpler Add overloads. An unknown method and an empty or overlong name
// are refused before anything is written.
void TVantrelZipFile::AddWithHeader(TStream& data, const std::string& archiveFileName, uint16_t compression,
    uint32_t dosDateTime, uint32_t externalAttributes)
{
    if (FMode != zmReadWrite && FMode != zmWrite) throw EZipException(SZipNotWrite);
    THandler handler;
    if (!FindHandler(compression, handler))
        throw EZipException(Format("zip encoding not supported: %s", {CompressionMethodName(compression)}));
    CheckFileName(archiveFileName);
    TZipHeader h;
    // A high byte of 0 marks the attributes as DOS attributes, as Extract expects; Add raises the
    // low byte to 20.
    h.MadeByVersion = 0;
    h.Flag = FUTF8Support ? (1 << 11) : 0;
    h.CompressionMethod = compression;
    h.ModifiedDateTime = dosDateTime;
    h.ExternalAttributes = externalAttributes;
    h.FileName = EncodeName(archiveFileName);
    // Measured after encoding, since the length field counts bytes and not characters.
    if (h.FileName.size() > 0xFFFF) throw EZipException(Format("Zip entry name too long: %s", {archiveFileName}));
    Add(data, h, nullptr);
}

void TVantrelZipFile::Add(const std::string& fileName, const std::string& archiveFileName, uint16_t compression)
{
    if (FMode != zmReadWrite && FMode != zmWrite) throw EZipException(SZipNotWrite);
    // Without an archive name the entry gets the bare file name, so the folders of the source path
    // are not stored.
    std::string name = archiveFileName.empty() ? fs::path(fileName).filename().string() : archiveFileName;
    fmx::TFileStream in(fileName, fmx::fmOpenRead);
    struct stat st { };
    uint32_t when = 0, attrs = 0;
    // If the status cannot be read the file is still added, with time 0, which Extract treats as
    // no valid time.
    if (::stat(fileName.c_str(), &st) == 0) {
        when = DateTimeToDosDateTime(static_cast<int64_t>(st.st_mtime));
        // A file its owner may not write to is marked with the DOS read-only bit.
        if ((st.st_mode & S_IWUSR) == 0) attrs |= 0x01;
    }
    AddWithHeader(in, name, compression, when, attrs);
}

void TVantrelZipFile::Add(const TBytes& data, const std::string& archiveFileName, uint16_t compression)
{
    fmx::TPointerStream in(data.data(), static_cast<int64_t>(data.size()));
    AddWithHeader(in, archiveFileName, compression, DateTimeToDosDateTime(std::time(nullptr)), 0);
}

void TVantrelZipFile::Add(
    TStream& data, const std::string& archiveFileName, uint16_t compression, uint32_t externalAttributes)
{
    AddWithHeader(data, archiveFileName, compression, DateTimeToDosDateTime(std::time(nullptr)), externalAttributes);
}

std::string TVantrelZipFile::GetComment() const
{
    if (FMode == zmClosed) throw EZipException(SZipNotOpen);
    return FUTF8Support ? std::string(FComment.begin(), FComment.end()) : CP437ToUtf8(FComment);
}

// Changes the comment in memory only; it reaches the archive on Close. The length field has 16
// bits, so the encoded text is cut at 65535 bytes.
void TVantrelZipFile::SetComment(const std::string& value)
{
    if (FMode != zmReadWrite && FMode != zmWrite) throw EZipException(SZipNotWrite);
    FComment = EncodeName(value);
    if (FComment.size() > 65535) FComment.resize(65535);
}

std::string TVantrelZipFile::GetFileComment(int index) const
{
    if (FMode == zmClosed) throw EZipException(SZipNotOpen);
    if (index < 0 || index >= static_cast<int>(FFiles.size())) throw EZipException(SZipFileNotFound);
    const TZipHeader& h = FFiles[static_cast<size_t>(index)];
    if (h.Flag & (1 << 11)) return std::string(h.FileComment.begin(), h.FileComment.end());
    return CP437ToUtf8(h.FileComment);
}

// Encodes by the entry's own flag, as GetFileComment decodes, and not by the setting for the
// archive. Like the archive comment, it is written on Close.
void TVantrelZipFile::SetFileComment(int index, const std::string& value)
{
    if (FMode != zmReadWrite && FMode != zmWrite) throw EZipException(SZipNotWrite);
    if (index < 0 || index >= static_cast<int>(FFiles.size())) throw EZipException(SZipFileNotFound);
    TZipHeader& h = FFiles[static_cast<size_t>(index)];
    h.FileComment = (h.Flag & (1 << 11)) ? TBytes(value.begin(), value.end()) : Utf8ToCP437(value);
    if (h.FileComment.size() > 65535) h.FileComment.resize(65535);
    h.FileCommentLength = static_cast<uint16_t>(h.FileComment.size());
}

TZipHeader TVantrelZipFile::GetFileInfo(int index) const
{
    if (FMode == zmClosed) throw EZipException(SZipNotOpen);
    if (index < 0 || index >= static_cast<int>(FFiles.size())) throw EZipException(SZipFileNotFound);
    return FFiles[static_cast<size_t>(index)];
}

std::string TVantrelZipFile::GetFileName(int index) const { return DecodeName(GetFileInfo(index)); }

int TVantrelZipFile::FileCount() const
{
    if (FMode == zmClosed) throw EZipException(SZipNotOpen);
    return static_cast<int>(FFiles.size());
}

std::vector<std::string> TVantrelZipFile::FileNames() const
{
    if (FMode == zmClosed) throw EZipException(SZipNotOpen);
    std::vector<std::string> names;
    names.reserve(FFiles.size());
    for (const TZipHeader& h : FFiles) names.push_back(DecodeName(h));
    return names;
}

std::vector<TZipHeader> TVantrelZipFile::FileInfos() const
{
    if (FMode == zmClosed) throw EZipException(SZipNotOpen);
    return FFiles;
}

// Allowed only while there are no entries, since the names already added were encoded with the old
// setting. Setting the present value again is accepted in any mode, even when closed.
void TVantrelZipFile::SetUTF8Support(bool value)
{
    if (value == FUTF8Support) return;
    if (FMode != zmReadWrite && FMode != zmWrite) throw EZipException(SZipNotWrite);
    if (!FFiles.empty()) throw EZipException(SZipNotEmpty);
    FUTF8Support = value;
}

// Reports only while Add or ExtractTo has set the current header. A decompressor used through Read
// also calls this, and then nothing is reported.
void TVantrelZipFile::DoProgress(int64_t position)
{
    if (OnProgress && FCurrentHeader) OnProgress(*this, FCurrentFile, *FCurrentHeader, position);
}

// Looks only for an end record; the directory and the entries are not examined, so opening or
// reading can still fail.
bool TVantrelZipFile::IsValid(const std::string& zipFileName)
{
    try {
        fmx::TFileStream f(zipFileName, fmx::fmOpenRead);
        TBytes record, comment;
        return FindEndRecord(f, record, comment) >= 0;
    } catch (const fmx::Exception&) {
        return false;
    }
}

void TVantrelZipFile::ExtractZipFile(
    const std::string& zipFileName, const std::string& path, const TZipProgressEvent& progress)
{
    TVantrelZipFile zip;
    zip.OnProgress = progress;
    zip.Open(zipFileName, zmRead);
    zip.ExtractAll(path);
    zip.Close();
}

void TVantrelZipFile::ZipDirectoryContents(
    const std::string& zipFileName, const std::string& path, uint16_t compression, const TZipProgressEvent& progress)
{
    std::error_code ec;
    // The old archive is removed and the files are listed before the new one is opened, which
    // keeps an archive that lies inside the folder from being packed into itself.
    if (fs::exists(zipFileName, ec)) fs::remove(zipFileName, ec);
    std::vector<fs::path> files;
    // Only regular files are collected, so empty folders do not appear in the archive.
    for (auto it = fs::recursive_directory_iterator(path); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) files.push_back(it->path());
    // The directory iterator gives no fixed order; sorting makes the order of entries the same for
    // the same set of files.
    std::sort(files.begin(), files.end());
    TVantrelZipFile zip;
    zip.OnProgress = progress;
    zip.Open(zipFileName, zmWrite);
    // Names are stored relative to the folder and with forward slashes, the separator that ZIP
    // uses.
    for (const fs::path& f : files) zip.Add(f.string(), fs::relative(f, path).generic_string(), compression);
    zip.Close();
}

// Looks for the Unicode path block in the extra field, a sequence of blocks that each have a
// 2-byte tag, a 2-byte size and that many bytes. Returns false, with fileName unchanged, if there
// is none or it does not apply.
bool TVantrelZipFile::GetUTF8PathFromExtraField(const TZipHeader& header, std::string& fileName)
{
    const TBytes& e = header.ExtraField;
    size_t p = 0;
    while (p + 4 <= e.size()) {
        uint16_t tag = Get16(&e[p]);
        uint16_t size = Get16(&e[p + 2]);
        // A block that claims more bytes than are left makes the rest unreadable, so the search
        // ends here.
        if (p + 4 + size > e.size()) return false;
        if (tag == 0x7075) {
            // One version byte and the 4-byte CRC come before the name.
            if (size < 5) return false;
            uint32_t crc = Get32(&e[p + 5]);
            uint32_t nameCrc = Crc32Update(0, header.FileName.data(), static_cast<int64_t>(header.FileName.size()));
            // The CRC is that of the ordinary name for which the block was made. If an entry was
            // renamed without updating the block, they differ and the ordinary name is used.
            if (crc != nameCrc) return false;
            // The name starts after the 4-byte block head, the version byte and the CRC, hence p +
            // 9. A size of 8 leaves three bytes for it, up to p + 12.
            fileName.assign(
                e.begin() + static_cast<ptrdiff_t>(p + 9), e.begin() + static_cast<ptrdiff_t>(p + 4 + size));
            return true;
        }
        p += 4 + size;
    }
    return false;
}

} // namespace vantrel
