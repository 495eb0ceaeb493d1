#pragma once
// The one way a file is written: whole or not at all.
//
// The bytes go to a temporary file beside the target; Commit flushes it to the disk, renames it
// over the target and syncs the folder. Until then the target keeps its earlier content, and a
// reader that opens it meanwhile sees the old file, afterwards the new one, never a part. A
// writer dropped without Commit (an exception on the way) removes the temporary file.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <type_traits>

#include "framework/core/streams.h"
#include "framework/core/sysutils.h"

namespace fmx {

struct TFileWriterOptions {
    // Permissions of a new file (before the umask); a replaced file keeps its own.
    mode_t Mode = 0644;
    // A target that is a symbolic link: false replaces the link itself, so that a link planted
    // at the name cannot send the bytes elsewhere.
    bool FollowLinks = true;
    // Start from a copy of the target's bytes (position 0) for an update in place; a missing
    // target starts empty.
    bool StartFromTarget = false;
};

class TFileWriter : public TStream
{
public:
    // Raises EFCreateError (target, cause) when the temporary file cannot be made.
    explicit TFileWriter(const std::string& fileName, const TFileWriterOptions& options = {});
    ~TFileWriter() override;
    TFileWriter(const TFileWriter&) = delete;
    TFileWriter& operator=(const TFileWriter&) = delete;

    // Write raises EWriteError (target, cause) rather than return short: a sink that runs out
    // of room has no partial answer worth passing on.
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;

    // Makes the written bytes the target's content; raises EWriteError (target, cause) and
    // leaves the target as it was when that cannot be done. Once only.
    void Commit();
    // Drops the written bytes; the target stays as it was.
    void Discard() noexcept;
    bool Committed() const { return FCommitted; }

    // The file that Commit replaces (a followed link's target).
    const std::string& FileName() const { return FTarget; }
    const std::string& TemporaryName() const { return FTemporary; }

private:
    [[noreturn]] void Fail(const char* what, int error);
    void CheckOpen() const;

    std::string FTarget;
    std::string FTemporary;
    // The message of the failure that discarded the bytes, raised again by every later call.
    std::string FFailure;
    int FHandle = -1;
    bool FCommitted = false;
};

// Writes the file through a TFileWriter: produce fills the stream, then it is committed. An
// EStreamError on the way (the writer's own, or one that produce raised) becomes an E with its
// message, so that each area reports a failed write with its own class.
template <class E = EWriteError, class Produce>
void WriteFileAtomically(const std::string& fileName, Produce&& produce, const TFileWriterOptions& options = {})
{
    try {
        TFileWriter writer(fileName, options);
        produce(static_cast<TStream&>(writer));
        writer.Commit();
    } catch (const EStreamError& e) {
        if constexpr (std::is_base_of_v<EStreamError, E>)
            throw;
        else
            throw E(e.Message());
    }
}

} // namespace fmx
