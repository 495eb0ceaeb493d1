#include "lib/formats/stream_lines.h"

#include "lib/formats/reader_front_end.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

bool TStreamLines::NextLine(std::string_view& ALine)
{
    for (;;) {
        const char* b = FBuffer.data() + FPos;
        const size_t left = FBuffer.size() - FPos;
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
            if (b[i] == '\r' && i + 1 < left && b[i + 1] == '\n')
                ++FPos;
            FScanned = 0;
            ++FLine;
            return true;
        }
        if (FEnd) {
            FScanned = 0;
            if (left == 0)
                return false;
            ALine = std::string_view(b, left);
            FPos = FBuffer.size();
            ++FLine;
            return true;
        }
        // Scanning goes on where it stopped, so a long line is not searched again.
        FScanned = i;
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
    FBuffer.erase(0, FPos);
    FPos = 0;
    const size_t kept = FBuffer.size();
    FBuffer.resize(kept + BlockSize);
    const int64_t got = FStream.Read(FBuffer.data() + kept, int64_t(BlockSize));
    FBuffer.resize(kept + size_t(std::max<int64_t>(got, 0)));
    if (got <= 0)
        FEnd = true;
}

} // namespace vantrel
