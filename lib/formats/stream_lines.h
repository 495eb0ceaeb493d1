#pragma once
// Lines of a stream, read in blocks and numbered as the text cursor numbers them (LF, CR LF or
// a lone CR end a line), so that a large text file is never held whole.

#include "framework/core/streams.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vantrel {

class TStreamLines
{
public:
    // AName names the file in messages.
    TStreamLines(fmx::TStream& AStream, std::string_view AName);
    // The same for a stream known to hold ALeft bytes from its position on.
    TStreamLines(fmx::TStream& AStream, std::string_view AName, uint64_t ALeft);

    // The first bytes not yet read, up to n (fewer at the end of the stream); Skip passes some
    // of them. Before the first line.
    std::string_view Peek(size_t n);
    void Skip(size_t n) { FPos += std::min(n, FSize - FPos); }

    // The next line without its end; false at the end of the stream. The view stays valid
    // until the next call.
    bool NextLine(std::string_view& ALine);
    // The next run of whole lines with their ends (the last one may lack its end at the end of
    // the stream); false at the end. For a reader that walks the bytes itself: it counts the
    // lines through SetLine. The view stays valid until the next call.
    bool NextSpan(std::string_view& ASpan);
    // The number (from 1) of the line NextLine gave last, 0 before the first.
    size_t Line() const { return FLine; }
    void SetLine(size_t ALine) { FLine = ALine; }

    // "<message> (<file> at line <n>)", as the text cursor words it; raised as the readers'
    // exception.
    [[noreturn]] void Fail(std::string_view AMessage) const;

private:
    static constexpr size_t BlockSize = size_t(1) << 20;

    void Refill();

    fmx::TStream& FStream;
    std::string FName;
    // The window of the stream: FSize bytes read, from FPos on not yet given out. Not a string,
    // whose growth would clear the bytes that a read overwrites at once.
    std::unique_ptr<char[]> FBuffer;
    size_t FSize = 0;
    size_t FCapacity = 0;
    size_t FPos = 0;
    size_t FScanned = 0; // of the line being sought, how much was searched
    size_t FLine = 0;
    uint64_t FLeft; // bytes of the stream not read yet
    bool FEnd = false;
};

} // namespace vantrel
