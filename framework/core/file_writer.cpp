#include "framework/core/file_writer.h"

#include "framework/core/log.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fmx {

namespace {

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file a link points at, resolved link by link (a relative link is relative to its own
// folder); a chain that loops or runs too long is left to the open to refuse.
std::string FollowLink(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st { };
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0) return path;
        target.resize(static_cast<size_t>(n));
        path = target[0] == '/' ? target : FolderOf(path) + "/" + target;
    }
    return path;
}

bool CopyBytes(int from, int to)
{
    // The kernel copies without a round trip through user memory (and shares blocks where the
    // file system can); a plain read and write loop covers the rest.
    for (;;) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
        if (n > 0) continue;
        if (n == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return false;
        break;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = ENOSPC;
                return false;
            }
            done += w;
        }
    }
}

} // namespace

TFileWriter::TFileWriter(const std::string& fileName, const TFileWriterOptions& options)
    : FTarget(options.FollowLinks ? FollowLink(fileName) : fileName)
{
    if (fileName.empty()) throw EFCreateError("Cannot create file \"\". No file name");
    struct stat old { };
    const bool exists = ::lstat(FTarget.c_str(), &old) == 0;
    // Only a regular file (or a link replaced as such) is replaced: a rename over a folder, a
    // device or a pipe would swap the node itself for a plain file.
    if (exists && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode))
        throw EFCreateError(Format("Cannot create file \"%s\". Not a regular file", {FTarget}));
    // A file the caller may not write stays so, though the folder would allow the rename.
    if (exists && S_ISREG(old.st_mode) && ::access(FTarget.c_str(), W_OK) != 0)
        throw EFCreateError(Format("Cannot create file \"%s\". %s", {FTarget, std::strerror(errno)}));

    const std::string folder = FolderOf(FTarget);
    std::string base = FTarget.substr(FTarget.rfind('/') == std::string::npos ? 0 : FTarget.rfind('/') + 1);
    // Room for the dot and the suffix within a file name's 255 bytes.
    if (base.size() > 200) base.resize(200);
    std::random_device seed;
    std::mt19937_64 random((uint64_t(seed()) << 32) ^ seed() ^ uint64_t(::getpid()));
    int error = 0;
    for (int attempt = 0; attempt < 16 && FHandle < 0; ++attempt) {
        FTemporary = Format("%s/.%s.%x.tmp", {folder, base, int64_t(random() & 0xFFFFFFFFFFFull)});
        FHandle = ::open(FTemporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.Mode);
        error = errno;
        if (FHandle < 0 && error != EEXIST) break;
    }
    if (FHandle < 0) {
        FTemporary.clear();
        throw EFCreateError(Format("Cannot create file \"%s\". %s", {FTarget, std::strerror(error)}));
    }
    if (exists && S_ISREG(old.st_mode)) {
        // The replacement keeps the file's permissions and, where allowed, its owner.
        if (::fchmod(FHandle, old.st_mode & 07777) != 0 && errno != EPERM) Fail("Cannot create file", errno);
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) (void)!::fchown(FHandle, old.st_uid, old.st_gid);
    }
    if (options.StartFromTarget && exists && S_ISREG(old.st_mode)) {
        const int source = ::open(FTarget.c_str(), O_RDONLY | O_CLOEXEC);
        if (source < 0) Fail("Cannot open file", errno);
        const bool copied = CopyBytes(source, FHandle);
        const int copyError = errno;
        ::close(source);
        if (!copied) Fail("Cannot write file", copyError);
        if (::lseek(FHandle, 0, SEEK_SET) != 0) Fail("Cannot write file", errno);
    }
}

TFileWriter::~TFileWriter() { Discard(); }

void TFileWriter::Fail(const char* what, int error)
{
    const std::string message = Format("%s \"%s\". %s", {what, FTarget, std::strerror(error)});
    FFailure = message;
    Discard();
    if (std::strcmp(what, "Cannot create file") == 0) throw EFCreateError(message);
    throw EWriteError(message);
}

void TFileWriter::CheckOpen() const
{
    if (FHandle >= 0) return;
    // A caller that goes on after a failure (closing an archive on the way out) hears the cause.
    if (!FFailure.empty()) throw EWriteError(FFailure);
    throw EWriteError(
        Format("Cannot write file \"%s\". The file is already %s", {FTarget, FCommitted ? "written" : "discarded"}));
}

void TFileWriter::Discard() noexcept
{
    if (FHandle >= 0) {
        ::close(FHandle);
        FHandle = -1;
    }
    if (!FCommitted && !FTemporary.empty()) ::unlink(FTemporary.c_str());
    FTemporary.clear();
}

int64_t TFileWriter::Read(void* buffer, int64_t count)
{
    CheckOpen();
    int64_t total = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (total < count) {
        const ssize_t n = ::read(FHandle, p + total, static_cast<size_t>(count - total));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    return total;
}

int64_t TFileWriter::Write(const void* buffer, int64_t count)
{
    CheckOpen();
    int64_t total = 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    while (total < count) {
        const ssize_t n = ::write(FHandle, p + total, static_cast<size_t>(count - total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("Cannot write file", errno);
        if (n == 0) Fail("Cannot write file", ENOSPC);
        total += n;
    }
    return total;
}

int64_t TFileWriter::Seek(int64_t offset, TSeekOrigin origin)
{
    CheckOpen();
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
        : origin == TSeekOrigin::soCurrent                ? SEEK_CUR
                                                          : SEEK_END;
    const off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t TFileWriter::GetSize()
{
    CheckOpen();
    struct stat st { };
    if (::fstat(FHandle, &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

void TFileWriter::SetSize(int64_t newSize)
{
    CheckOpen();
    if (newSize < 0 || ::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
        Fail("Cannot set the size of file", newSize < 0 ? EINVAL : errno);
    if (Position() > newSize) SetPosition(newSize);
}

void TFileWriter::Commit()
{
    CheckOpen();
    // On the disk before the name points at it: a crash after the rename must not leave the
    // name on a file whose blocks never arrived.
    if (::fsync(FHandle) != 0) Fail("Cannot write file", errno);
    const int handle = FHandle;
    FHandle = -1;
    if (::close(handle) != 0) Fail("Cannot write file", errno);
    if (::rename(FTemporary.c_str(), FTarget.c_str()) != 0) Fail("Cannot write file", errno);
    FCommitted = true;
    FTemporary.clear();
    // The rename itself reaches the disk with the folder. The file is complete and in place
    // by now, so a folder that cannot be synced is a warning, not a failed write.
    const int dir = ::open(FolderOf(FTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        if (::fsync(dir) != 0 && errno != EINVAL)
            Log.d("<WARNING> cannot sync the folder of \"%s\": %s", {FTarget, std::string(std::strerror(errno))});
        ::close(dir);
    }
}

} // namespace fmx
