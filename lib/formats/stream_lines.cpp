#include "lib/formats/stream_lines.h"

#include "lib/formats/reader_front_end.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

TStreamLines::TStreamLines(fmx::TStream& AStream, std::string_view AName) : FStream(AStream), FName(AName)
{
    // Blocks are cut to what the stream holds, so that a small file does not fill a whole one.
    const int64_t size = AStream.Size(), at = AStream.Position();
    FLeft = size >= at && at >= 0 ? uint64_t(size - at) : UINT64_MAX;
}

TStreamLines::TStreamLines(fmx::TStream& AStream, std::string_view AName, uint64_t ALeft)
    : FStream(AStream), FName(AName), FLeft(ALeft)
{ }

std::string_view TStreamLines::Peek(size_t n)
{
    while (FSize - FPos < n && !FEnd) Refill();
    return std::string_view(FBuffer.get() + FPos, std::min(n, FSize - FPos));
}

bool TStreamLines::NextLine(std::string_view& ALine)
{
    for (;;) {
        const char* b = FBuffer.get() + FPos;
        const size_t left = FSize - FPos;
        size_t i = FScanned;
        // The next LF; a CR before it ends the line there.
        const void* lf = i < left ? std::memchr(b + i, '\n', left - i) : nullptr;
        const size_t end = lf ? size_t(static_cast<const char*>(lf) - b) : left;
        const void* cr = i < end ? std::memchr(b + i, '\r', end - i) : nullptr;
        i = cr ? size_t(static_cast<const char*>(cr) - b) : end;
        // A CR that ends the block may be the first half of CR LF: the block after decides.
        if (i < left && !(b[i] == '\r' && i + 1 == left && !FEnd)) {
            ALine = std::string_view(b, i);
            FPos += i + 1;
            if (b[i] == '\r' && i + 1 < left && b[i + 1] == '\n') ++FPos;
            FScanned = 0;
            ++FLine;
            return true;
        }
        if (FEnd) {
            FScanned = 0;
            if (left == 0) return false;
            ALine = std::string_view(b, left);
            FPos = FSize;
            ++FLine;
            return true;
        }
        // Scanning goes on where it stopped, so a long line is not searched again.
        FScanned = i;
        Refill();
    }
}

bool TStreamLines::NextSpan(std::string_view& ASpan)
{
    for (;;) {
        const char* b = FBuffer.get() + FPos;
        const size_t left = FSize - FPos;
        if (FEnd) {
            FScanned = 0;
            if (left == 0) return false;
            ASpan = std::string_view(b, left);
            FPos = FSize;
            return true;
        }
        // The last line end of the window: an LF, or else a CR that is not the window's last
        // byte (that one may be the first half of CR LF, which the block after decides).
        const size_t from = std::min(FScanned, left);
        size_t end = 0;
        // An empty window may have no buffer yet: memrchr takes no null even for no bytes.
        if (const void* lf = left > from ? memrchr(b + from, '\n', left - from) : nullptr) {
            end = size_t(static_cast<const char*>(lf) - b) + 1;
        } else if (left - from > 1) {
            if (const void* cr = memrchr(b + from, '\r', left - from - 1))
                end = size_t(static_cast<const char*>(cr) - b) + 1;
        }
        if (end > 0) {
            ASpan = std::string_view(b, end);
            FPos += end;
            FScanned = 0;
            return true;
        }
        // What was searched is not searched again, so a long line costs its length once.
        FScanned = left > 0 ? left - 1 : 0;
        Refill();
    }
}

void TStreamLines::Fail(std::string_view AMessage) const
{
    ThrowReaderError(std::string(AMessage) + " (" + (FName.empty() ? std::string() : FName + " ") + "at line " +
        std::to_string(FLine) + ")");
}

void TStreamLines::Refill()
{
    const size_t kept = FSize - FPos;
    const size_t want = size_t(std::min<uint64_t>(BlockSize, FLeft));
    if (kept + want > FCapacity) {
        // Only a line longer than a block grows the window past one block and a bit.
        const size_t capacity = std::max(kept + want, FCapacity + FCapacity / 2);
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        if (kept > 0) std::memcpy(grown.get(), FBuffer.get() + FPos, kept);
        FBuffer = std::move(grown);
        FCapacity = capacity;
    } else if (kept > 0 && FPos > 0) {
        std::memmove(FBuffer.get(), FBuffer.get() + FPos, kept);
    }
    FPos = 0;
    FSize = kept;
    int64_t got = 0;
    if (want > 0) got = std::max<int64_t>(FStream.Read(FBuffer.get() + kept, int64_t(want)), 0);
    FSize = kept + size_t(got);
    FLeft -= std::min<uint64_t>(FLeft, uint64_t(got));
    if (got == 0) FEnd = true;
}

} // namespace vantrel
