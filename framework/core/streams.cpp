/*
 * Implements byte streams over memory and over POSIX file descriptors. The base class builds
 * exact-count transfers, whole-stream copies and a size query out of Read, Write and Seek, turning
 * short counts into exceptions. Memory streams share a pointer, a size and a position that
 * SetPointer keeps in agreement, so it has to run after each resize of the buffer behind them. The
 * file stream remembers its position and the size found at open, which spares system calls until
 * an operation may have made that size stale.
 */
#include "framework/core/streams.h"

#include "framework/core/file_writer.h"
#include "framework/core/sysutils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fmx {

// Measures by seeking to the end and then back, so the position is the same afterwards only if
// both seeks succeed.
int64_t TStream::GetSize()
{
    int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

// A short read throws, but the bytes that did arrive have already been consumed and stored in
// buffer.
void TStream::ReadBuffer(void* buffer, int64_t count)
{
    if (count < 0 || Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    if (count < 0 || Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    // Zero means the whole source from its start, not nothing. The destination is written from its
    // current position in either case.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    uint8_t buf[65536];
    int64_t left = count;
    while (left > 0) {
        // The last piece is the remainder: 150000 bytes go as 65536, 65536 and 18928.
        int64_t n = std::min<int64_t>(left, sizeof buf);
        source.ReadBuffer(buf, n);
        WriteBuffer(buf, n);
        left -= n;
    }
    return count;
}

// --- memory streams ---

void TCustomMemoryStream::SetPointer(uint8_t* memory, int64_t size)
{
    // Only the pointer is stored, so the memory must outlive its use here. The position survives
    // unless the new size is smaller: position 7 becomes 4 when size is 4.
    FMemory = memory;
    FSize = size;
    FPosition = std::clamp<int64_t>(FPosition, 0, size);
}

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || FPosition >= FSize) return 0;
    int64_t n = std::min(count, FSize - FPosition);
    std::memcpy(buffer, FMemory + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    // The offset is added to the base for soEnd too, so with size 10 an offset of -3 lands on 7.
    int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPosition : FSize;
    int64_t target = base + offset;
    // Memory streams hold no holes: a seek past either end stops at it.
    FPosition = std::clamp<int64_t>(target, 0, FSize);
    return FPosition;
}

// Writes the whole content whatever FPosition is, and leaves FPosition alone.
void TCustomMemoryStream::SaveToStream(TStream& stream)
{
    if (FSize > 0) stream.WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(const std::string& fileName)
{
    WriteFileAtomically(fileName, [&](TStream& f) { SaveToStream(f); });
}

TPointerStream::TPointerStream(const void* memory, int64_t size)
{
    SetPointer(static_cast<uint8_t*>(const_cast<void*>(memory)), size);
}

// Storing nothing is what makes the const_cast in the constructor harmless; WriteBuffer with a
// positive count therefore throws.
int64_t TPointerStream::Write(const void*, int64_t) { return 0; }

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0) return 0;
    int64_t end = FPosition + count;
    if (end > static_cast<int64_t>(FData.size())) {
        // Growing by at least half keeps repeated small writes from copying the buffer each time:
        // one byte more than 100 reserves 150, while FSize becomes 101.
        size_t cap = std::max<size_t>(static_cast<size_t>(end), FData.size() + FData.size() / 2);
        FData.resize(cap);
    }
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    // The resize may have moved the data, so the pointer is set anew. Overwriting in the middle
    // keeps the old FSize.
    SetPointer(FData.data(), std::max(FSize, end));
    return count;
}

void TMemoryStream::SetSize(int64_t newSize)
{
    if (newSize < 0) throw EStreamError("Invalid stream size");
    FData.resize(static_cast<size_t>(newSize));
    SetPointer(FData.data(), newSize);
}

void TMemoryStream::Clear()
{
    FData.clear();
    FPosition = 0;
    SetPointer(nullptr, 0);
}

void TMemoryStream::LoadFromStream(TStream& stream)
{
    stream.SetPosition(0);
    int64_t n = stream.Size();
    // Room must exist before the read below. If the source then delivers too little, ReadBuffer
    // throws with this stream already resized.
    SetSize(n);
    if (n > 0) stream.ReadBuffer(FData.data(), n);
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

TBytesStream::TBytesStream(TBytes bytes)
{
    FData = std::move(bytes);
    SetPointer(FData.data(), static_cast<int64_t>(FData.size()));
}

TStringStream::TStringStream(const std::string& text) : TBytesStream(TBytes(text.begin(), text.end())) { }

// --- file stream ---

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : FFileName(fileName)
{
    // Creating truncates an existing file and returns before the checks and size tracking below.
    if ((mode & 0xFF00) == fmCreate) {
        FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (FHandle < 0) throw EFCreateError(Format("Cannot create file \"%s\". %s", {fileName, std::strerror(errno)}));
        return;
    }
    int flags = O_CLOEXEC;
    switch (mode & 3) {
    case fmOpenWrite: flags |= O_WRONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
    }
    // Only regular files are opened: a FIFO would block the open or the first read forever and
    // a device (a link to /dev/zero) never ends. O_NONBLOCK lets the open itself return so that
    // the check can be made on what was opened, not on a name that may change meanwhile.
    FHandle = ::open(fileName.c_str(), flags | O_NONBLOCK);
    if (FHandle < 0) throw EFOpenError(Format("Cannot open file \"%s\". %s", {fileName, std::strerror(errno)}));
    struct stat st { };
    const char* refused = nullptr;
    if (::fstat(FHandle, &st) != 0)
        refused = "Cannot be examined";
    else if (S_ISDIR(st.st_mode))
        refused = "Is a directory";
    else if (S_ISFIFO(st.st_mode))
        refused = "Not a regular file (a FIFO)";
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        refused = "Not a regular file (a device)";
    else if (!S_ISREG(st.st_mode))
        refused = "Not a regular file";
    // No destructor runs for an object whose constructor throws, so the descriptor has to be
    // closed here.
    if (refused) {
        ::close(FHandle);
        FHandle = -1;
        throw EFOpenError(Format("Cannot open file \"%s\". %s", {fileName, std::string(refused)}));
    }
    // Linux ignores O_NONBLOCK on a regular file, so it stays until the descriptor is handed out
    // (a system call less per load of a small file). F_SETFL then changes only the modifiable
    // flags (of which the open set O_NONBLOCK alone) and ignores the rest.
    FOpenFlags = flags;
    // Read, Write and Seek move FPosition along with the kernel's offset, which lets Seek answer
    // some calls itself.
    FTracked = true;
    FKnownSize = static_cast<int64_t>(st.st_size);
}

int TFileStream::Handle() const
{
    // -1 marks that no flags are left to restore, so the fcntl runs at most once per stream.
    if (FOpenFlags != -1) {
        ::fcntl(FHandle, F_SETFL, FOpenFlags);
        FOpenFlags = -1;
    }
    return FHandle;
}

TFileStream::~TFileStream()
{
    if (FHandle >= 0) ::close(FHandle);
}

// Keeps reading until count is met, the file ends or an error occurs. An error after some bytes
// returns just their count, as the end of the file would.
int64_t TFileStream::Read(void* buffer, int64_t count)
{
    int64_t total = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (total < count) {
        ssize_t n = ::read(FHandle, p + total, static_cast<size_t>(count - total));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    FKnownSize = -1;
    FPosition += total;
    return total;
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
    int64_t total = 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    while (total < count) {
        ssize_t n = ::write(FHandle, p + total, static_cast<size_t>(count - total));
        // An interrupted call transferred nothing and is repeated; a partial write continues from
        // p + total.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    FKnownSize = -1;
    FPosition += total;
    return total;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    // Seeking to where the stream already stands needs no system call and keeps FKnownSize valid.
    // A seek from the end always asks the kernel.
    if (FTracked &&
        ((origin == TSeekOrigin::soCurrent && offset == 0) ||
            (origin == TSeekOrigin::soBeginning && offset == FPosition)))
        return FPosition;
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    if (r < 0) return -1;
    // A seek from the end may have met a size the open's answer no longer has.
    FKnownSize = -1;
    FPosition = static_cast<int64_t>(r);
    return FPosition;
}

int64_t TFileStream::GetSize()
{
    // Neither this answer nor fstat moves the file position, unlike the base class's seeks. A
    // failed fstat reports 0.
    if (FKnownSize >= 0) return FKnownSize;
    struct stat st { };
    if (::fstat(FHandle, &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

void TFileStream::SetSize(int64_t newSize)
{
    FKnownSize = -1;
    if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
        throw EStreamError(Format("Cannot set the size of \"%s\". %s", {FFileName, std::strerror(errno)}));
    // ftruncate leaves the offset where it was, so after shrinking it is pulled back to the new
    // end; otherwise the next write would leave a gap of zeros.
    if (Position() > newSize) SetPosition(newSize);
}

} // namespace fmx
