#pragma once
// Compression streams over zlib: deflate into a target stream, inflate from a source stream.
// Window bits choose the framing as zlib does: -8..-15 raw deflate, 8..15 zlib, 16+ gzip.

#include "framework/core/streams.h"
#include "framework/core/sysutils.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace fmx {

class EZLibError : public Exception
{
public:
    using Exception::Exception;
};
class EZCompressionError : public EZLibError
{
public:
    using EZLibError::EZLibError;
};
class EZDecompressionError : public EZLibError
{
public:
    using EZLibError::EZLibError;
};

// How much an inflated stream may yield: the smaller of MaxSize and Ratio times its compressed
// size, but never less than Floor, since small honest files (a flat texture, a buffer of zeros)
// compress far better than any ratio a bomb must beat.
struct TInflateLimit {
    int64_t MaxSize = int64_t(2) << 30;
    int64_t Ratio = 64;
    int64_t Floor = int64_t(64) << 20;
    // The bound for ACompressed bytes of input (< 0: unknown, MaxSize).
    int64_t For(int64_t ACompressed) const;
};

enum class TZCompressionLevel { zcNone, zcFastest, zcDefault, zcMax };

// Write-only. Finish() (or the destructor) flushes the deflate tail into the target.
class TZCompressionStream : public TStream
{
public:
    TZCompressionStream(TStream& dest, TZCompressionLevel level = TZCompressionLevel::zcDefault, int windowBits = 15);
    ~TZCompressionStream() override;
    TZCompressionStream(const TZCompressionStream&) = delete;
    TZCompressionStream& operator=(const TZCompressionStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // Only position queries: the stream cannot seek.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return FTotalIn; }

    void Finish();
    int64_t TotalIn() const { return FTotalIn; }
    int64_t TotalOut() const { return FTotalOut; }

private:
    struct State;
    std::unique_ptr<State> FState;
    TStream& FDest;
    int64_t FTotalIn = 0;
    int64_t FTotalOut = 0;
    bool FFinished = false;
};

// Read-only and forward-only. A stream that ends before its end marker, or has bad data,
// raises EZDecompressionError naming the source offset.
class TZDecompressionStream : public TStream
{
public:
    // sourceLimit < 0: read the source to its end; otherwise never read more than that many bytes.
    explicit TZDecompressionStream(TStream& source, int windowBits = 15, int64_t sourceLimit = -1);
    ~TZDecompressionStream() override;
    TZDecompressionStream(const TZDecompressionStream&) = delete;
    TZDecompressionStream& operator=(const TZDecompressionStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // Position queries and forward seeks (which inflate and drop the bytes).
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override;

    bool AtEnd() const { return FEnded; }
    // A read that would take the output past AMaxOut bytes raises EZDecompressionError naming
    // the limit (AWhat says which: "declared size", "inflate limit"). < 0: no limit.
    void SetOutputLimit(int64_t AMaxOut, const char* AWhat = "inflate limit")
    {
        FOutputLimit = AMaxOut;
        FLimitName = AWhat;
    }
    // Called after each read with the number of decompressed bytes so far.
    std::function<void(int64_t)> OnProgress;

private:
    struct State;
    std::unique_ptr<State> FState;
    TStream& FSource;
    int64_t FSourceLeft;
    int64_t FSourceStart;
    int64_t FTotalOut = 0;
    int64_t FOutputLimit = -1;
    const char* FLimitName = "inflate limit";
    bool FEnded = false;
};

// A whole zlib stream (header, deflate data, checksum) inflated into exactly APlain bytes in one
// call, at about twice zlib's speed: true only when the stream is sound and holds exactly that
// many bytes. Callers that must tell a damaged stream's fault keep zlib's streams for that case.
bool InflateWhole(const void* ASource, size_t ASourceSize, void* APlain, size_t APlainSize);

} // namespace fmx
