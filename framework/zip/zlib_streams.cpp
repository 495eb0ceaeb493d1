/*
 * Compresses and inflates zlib data through stream objects, with a one-call path for small arrays
 * already in memory. Writes to the compression stream pass through deflate into a fixed buffer
 * that is emptied into the destination; Finish drains what deflate still holds and ends the
 * stream, so it must come after the last Write. The decompression stream pulls source bytes on
 * demand, and its forward Seek is built on Read. Both keep running totals of uncompressed bytes,
 * which serve as their positions.
 */
#include "framework/zip/zlib_streams.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace fmx {

namespace {
constexpr size_t kBufferSize = 65536;

// zcNone still produces a deflate stream, made of stored blocks, so it is inflated like the
// others.
int LevelOf(TZCompressionLevel level)
{
    switch (level) {
    case TZCompressionLevel::zcNone: return Z_NO_COMPRESSION;
    case TZCompressionLevel::zcFastest: return Z_BEST_SPEED;
    case TZCompressionLevel::zcMax: return Z_BEST_COMPRESSION;
    default: return Z_DEFAULT_COMPRESSION;
    }
}
} // namespace

// The allowance grows with the compressed size but stays between Floor and MaxSize, and MaxSize
// wins if the two conflict. With MaxSize 1000, Ratio 10 and Floor 50, 3 bytes give 50, 20 give 200
// and 101 give 1000. A negative size or a ratio of zero or less yields MaxSize.
int64_t TInflateLimit::For(int64_t ACompressed) const
{
    if (ACompressed < 0 || Ratio <= 0) return MaxSize;
    // Comparing by division first keeps the product from overflowing int64_t.
    const int64_t scaled = ACompressed > MaxSize / Ratio ? MaxSize : ACompressed * Ratio;
    return std::min(MaxSize, std::max(scaled, Floor));
}

struct TZCompressionStream::State {
    z_stream z{};
    uint8_t out[kBufferSize];
};

TZCompressionStream::TZCompressionStream(TStream& dest, TZCompressionLevel level, int windowBits)
    : FState(std::make_unique<State>()), FDest(dest)
{
    if (deflateInit2(&FState->z, LevelOf(level), Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EZCompressionError("zlib: cannot initialise the compressor");
}

// May still write to the destination, which therefore has to outlive this object. After an
// explicit Finish, even one that threw, the call below returns at once.
TZCompressionStream::~TZCompressionStream()
{
    try {
        Finish();
    } catch (...) {
        // A destructor cannot report; callers that care call Finish() themselves.
    }
    deflateEnd(&FState->z);
}

int64_t TZCompressionStream::Read(void*, int64_t)
{
    throw EZCompressionError("Invalid stream operation: a compression stream cannot be read");
}

int64_t TZCompressionStream::Write(const void* buffer, int64_t count)
{
    if (FFinished) throw EZCompressionError("zlib: write after the compressed stream was finished");
    if (count <= 0) return 0;
    z_stream& z = FState->z;
    const auto* p = static_cast<const uint8_t*>(buffer);
    int64_t left = count;
    while (left > 0) {
        // zlib counts input in a 32-bit uInt, so a 64-bit count is fed in pieces: 2.5 GiB goes in
        // as 1, 1 and 0.5 GiB.
        uInt chunk = static_cast<uInt>(std::min<int64_t>(left, 1 << 30));
        z.next_in = const_cast<Bytef*>(p);
        z.avail_in = chunk;
        // Ends once the input is taken, not once its output is out: deflate may hold bytes back
        // until a later Write or Finish.
        while (z.avail_in > 0) {
            z.next_out = FState->out;
            z.avail_out = kBufferSize;
            if (deflate(&z, Z_NO_FLUSH) == Z_STREAM_ERROR) throw EZCompressionError("zlib: compression failed");
            size_t have = kBufferSize - z.avail_out;
            if (have) {
                FDest.WriteBuffer(FState->out, static_cast<int64_t>(have));
                FTotalOut += static_cast<int64_t>(have);
            }
        }
        p += chunk;
        left -= chunk;
    }
    FTotalIn += count;
    return count;
}

void TZCompressionStream::Finish()
{
    if (FFinished) return;
    // Set before the work, so a Finish that throws is not retried by the destructor and later
    // writes are refused.
    FFinished = true;
    z_stream& z = FState->z;
    z.next_in = nullptr;
    z.avail_in = 0;
    int rc;
    // One call may not empty deflate's pending output, so a fresh buffer is offered until
    // Z_STREAM_END.
    do {
        z.next_out = FState->out;
        z.avail_out = kBufferSize;
        rc = deflate(&z, Z_FINISH);
        if (rc == Z_STREAM_ERROR) throw EZCompressionError("zlib: compression failed");
        size_t have = kBufferSize - z.avail_out;
        if (have) {
            FDest.WriteBuffer(FState->out, static_cast<int64_t>(have));
            FTotalOut += static_cast<int64_t>(have);
        }
    } while (rc != Z_STREAM_END);
}

// Supports position queries and a seek to the place already reached, counted in uncompressed
// bytes.
int64_t TZCompressionStream::Seek(int64_t offset, TSeekOrigin origin)
{
    if (offset == 0 && origin == TSeekOrigin::soCurrent) return FTotalIn;
    if (origin == TSeekOrigin::soBeginning && offset == FTotalIn) return FTotalIn;
    throw EZCompressionError("Invalid stream operation: a compression stream cannot seek");
}

struct TZDecompressionStream::State {
    z_stream z{};
    uint8_t in[kBufferSize];
};

// A negative sourceLimit means no limit on the compressed bytes taken. The start position is kept
// for error messages: a stream begun at 200 that fails after 57 consumed bytes reports byte 257,
// although the source itself has been read further ahead.
TZDecompressionStream::TZDecompressionStream(TStream& source, int windowBits, int64_t sourceLimit)
    : FState(std::make_unique<State>()), FSource(source), FSourceLeft(sourceLimit), FSourceStart(source.Position())
{
    if (inflateInit2(&FState->z, windowBits) != Z_OK)
        throw EZDecompressionError("zlib: cannot initialise the decompressor");
}

TZDecompressionStream::~TZDecompressionStream() { inflateEnd(&FState->z); }

int64_t TZDecompressionStream::Read(void* buffer, int64_t count)
{
    // After the proper end of the stream reads give 0, whereas a source that runs dry earlier
    // raises.
    if (count <= 0 || FEnded) return 0;
    z_stream& z = FState->z;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    // One byte past the limit is asked for, so that a stream of exactly the limit still ends.
    if (FOutputLimit >= 0) count = std::min(count, FOutputLimit - FTotalOut + 1);
    while (done < count && !FEnded) {
        if (z.avail_in == 0) {
            int64_t want = static_cast<int64_t>(kBufferSize);
            if (FSourceLeft >= 0) want = std::min(want, FSourceLeft);
            int64_t got = want > 0 ? FSource.Read(FState->in, want) : 0;
            if (got <= 0) {
                int64_t at = FSourceStart + static_cast<int64_t>(z.total_in);
                throw EZDecompressionError(Format("zlib: compressed data end unexpectedly at byte %d", {at}));
            }
            if (FSourceLeft >= 0) FSourceLeft -= got;
            z.next_in = FState->in;
            z.avail_in = static_cast<uInt>(got);
        }
        uInt chunk = static_cast<uInt>(std::min<int64_t>(count - done, 1 << 30));
        z.next_out = out + done;
        z.avail_out = chunk;
        int rc = inflate(&z, Z_NO_FLUSH);
        done += chunk - z.avail_out;
        if (rc == Z_STREAM_END) {
            FEnded = true;
            // Hand back what inflate did not use so that data after the stream stay readable.
            if (z.avail_in > 0) FSource.Seek(-static_cast<int64_t>(z.avail_in), TSeekOrigin::soCurrent);
            if (FSourceLeft >= 0) FSourceLeft += z.avail_in;
            // Cleared last, since the seek and the limit above both need the unused count. With
            // 100 bytes left over, the source moves back 100 and regains 100 of its limit.
            z.avail_in = 0;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            int64_t at = FSourceStart + static_cast<int64_t>(z.total_in);
            throw EZDecompressionError(
                Format("zlib: invalid compressed data at byte %d (%s)", {at, z.msg ? z.msg : "error"}));
        }
    }
    FTotalOut += done;
    // With a limit of 100, a first read asks for at most 101 bytes; getting the 101st raises.
    // Further reads then ask for 0 bytes and raise again.
    if (FOutputLimit >= 0 && FTotalOut > FOutputLimit)
        throw EZDecompressionError(
            Format("zlib: inflated data exceed the %s of %d bytes", {std::string(FLimitName), FOutputLimit}));
    if (OnProgress) OnProgress(FTotalOut);
    return done;
}

int64_t TZDecompressionStream::Write(const void*, int64_t)
{
    throw EZDecompressionError("Invalid stream operation: a decompression stream cannot be written");
}

// Moves forward by inflating and discarding: from 10000 to 30000 takes reads of up to 8192, 8192
// and 3616 bytes. If the data end first, the position reached is returned, short of the target.
int64_t TZDecompressionStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t target;
    if (origin == TSeekOrigin::soCurrent)
        target = FTotalOut + offset;
    else if (origin == TSeekOrigin::soBeginning)
        target = offset;
    else
        throw EZDecompressionError("Invalid stream operation: a decompression stream cannot seek from its end");
    if (target < FTotalOut)
        throw EZDecompressionError("Invalid stream operation: a decompression stream cannot seek back");
    uint8_t skip[8192];
    while (FTotalOut < target) {
        int64_t n = Read(skip, std::min<int64_t>(target - FTotalOut, sizeof skip));
        if (n <= 0) break;
    }
    return FTotalOut;
}

int64_t TZDecompressionStream::GetSize()
{
    throw EZDecompressionError("Invalid stream operation: the size of a decompression stream is unknown");
}

// True only if the data inflate to exactly APlainSize bytes: with a null length argument,
// libdeflate treats shorter output as a failure too. A decompressor that could not be allocated
// also gives false.
bool InflateWhole(const void* ASource, size_t ASourceSize, void* APlain, size_t APlainSize)
{
    // One decompressor per thread, kept: making one costs more than inflating a small array.
    struct TFree {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    thread_local const std::unique_ptr<libdeflate_decompressor, TFree> inflater(libdeflate_alloc_decompressor());
    return inflater &&
        libdeflate_zlib_decompress(inflater.get(), ASource, ASourceSize, APlain, APlainSize, nullptr) ==
        LIBDEFLATE_SUCCESS;
}

} // namespace fmx
