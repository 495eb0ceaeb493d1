/*
 * Loads streams into memory and walks the bytes as binary data or as text, with one path for
 * reported failures. StreamBytesLeft sizes a stream, and both load functions call it before they
 * allocate. TCheckedReader compares a request with what remains before its cursor moves, while
 * TTextCursor hands out lines, and words that the free NextWord cuts from the current line. Cursor
 * failures gain their context and byte or line number in ReaderErrorText and end in Raise, whereas
 * the word parsers just return false.
 */
#include "framework/core/checked_reader.h"

#include <charconv>
#include <type_traits>

#include "framework/core/large_block.h"
#include "framework/core/short_decimal.h"
#include "framework/core/streams.h"
#include "framework/core/sysutils.h"

namespace fmx {

namespace {

[[noreturn]] void Raise(TReaderThrower thrower, const std::string& message)
{
    if (thrower) thrower(message);
    // Reached when the thrower is null or returns, which keeps the noreturn promise that callers
    // rely on.
    throw Exception(message);
}

} // namespace

std::string ReaderErrorText(std::string_view message, std::string_view context, std::string_view unit, uint64_t n)
{
    std::string s(message);
    s += " (";
    if (!context.empty()) {
        s += context;
        s += ' ';
    }
    s += "at ";
    s += unit;
    s += ' ';
    s += std::to_string(n);
    s += ')';
    return s;
}

uint64_t StreamBytesLeft(TStream& stream, TReaderThrower thrower, uint64_t maxBytes)
{
    const int64_t size = stream.Size();
    const int64_t pos = stream.Position();
    // Must come before the unsigned subtraction, where a position beyond the size would wrap to a
    // huge count. Size 100 at position 40 gives 60.
    if (size < 0 || pos < 0 || pos > size) Raise(thrower, "stream size unknown");
    const uint64_t n = static_cast<uint64_t>(size - pos);
    if (n > maxBytes) Raise(thrower, "file too large: " + std::to_string(n) + " bytes");
    return n;
}

TStreamBuffer ReadStreamToBuffer(TStream& stream, TReaderThrower thrower, uint64_t maxBytes)
{
    const uint64_t n = StreamBytesLeft(stream, thrower, maxBytes);
    TStreamBuffer buffer;
    buffer.Data = AllocateByteBuffer(static_cast<size_t>(n));
    if (n > 0 && stream.Read(buffer.Data.get(), static_cast<int64_t>(n)) != static_cast<int64_t>(n))
        // A file whose size was just taken came up short: another process cut it meanwhile.
        Raise(thrower,
            dynamic_cast<TFileStream*>(&stream) ? "stream read error: the file was cut short while it was read"
                                                : "stream read error");
    buffer.Size = static_cast<size_t>(n);
    return buffer;
}

std::string ReadStreamToString(TStream& stream, TReaderThrower thrower, uint64_t maxBytes)
{
    const uint64_t n = StreamBytesLeft(stream, thrower, maxBytes);
    // A whole model file: on huge pages, as zeroing it would fault each small page in.
    std::string data;
    data.reserve(static_cast<size_t>(n));
    // Advice has to fall between reserve and resize: reserve only obtains the memory, while resize
    // writes zeros and so touches the pages.
    if (n >= LargeBlockThreshold) AdviseHugePages(data.data(), static_cast<size_t>(n));
    data.resize(static_cast<size_t>(n));
    if (n > 0 && stream.Read(data.data(), static_cast<int64_t>(n)) != static_cast<int64_t>(n))
        Raise(thrower, "stream read error");
    return data;
}

TCheckedReader::TCheckedReader(const void* data, size_t size, TReaderThrower thrower, std::string_view context)
    : FData(static_cast<const uint8_t*>(data)), FSize(data ? size : 0), FThrower(thrower), FContext(context)
{ }

void TCheckedReader::FailShort(uint64_t n, std::string_view what) const
{
    std::string m = "unexpected end of data";
    if (!what.empty()) {
        m += " reading ";
        m += what;
    }
    m += ": " + std::to_string(n) + " bytes needed, " + std::to_string(Remaining()) + " left";
    Fail(m);
}

void TCheckedReader::FailSeek(uint64_t position) const
{
    Fail("seek past the end of data to " + std::to_string(position));
}

uint64_t TCheckedReader::NeedCount(uint64_t count, uint64_t size, std::string_view what) const
{
    uint64_t total = 0;
    // With 100 bytes left, 10 items of 12 bytes need 120 and fail. A product beyond 64 bits fails
    // too, rather than wrapping to a small total that would pass. The cursor stays where it is.
    if (!CheckedMul(count, size, total) || total > Remaining()) {
        std::string m = "count ";
        m += std::to_string(count);
        if (!what.empty()) {
            m += " of ";
            m += what;
        }
        m += " exceeds the data left (" + std::to_string(Remaining()) + " bytes)";
        Fail(m);
    }
    return total;
}

void TCheckedReader::FailDepth() const { Fail("nesting deeper than " + std::to_string(FDepthLimit)); }

void TCheckedReader::Fail(std::string_view message) const { FailAt(FPos, message); }

void TCheckedReader::FailAt(size_t position, std::string_view message) const
{
    Raise(FThrower, ReaderErrorText(message, FContext, "byte", position));
}

TTextCursor::TTextCursor(std::string_view text, TReaderThrower thrower, std::string_view context)
    : FText(text), FThrower(thrower), FContext(context)
{ }

bool TTextCursor::NextWord(std::string_view& word)
{
    for (;;) {
        // The qualifier is needed because the member of the same name hides the free function.
        if (fmx::NextWord(FRest, word)) return true;
        std::string_view line;
        if (!NextLine(line)) return false;
        // Set after NextLine, which clears FRest. Blank lines yield no word, so the loop moves on
        // to the next line.
        FRest = line;
    }
}

bool TTextCursor::NextLine(std::string_view& line)
{
    FRest = {};
    if (FPos >= FText.size()) return false;
    const char* begin = FText.data() + FPos;
    const size_t left = FText.size() - FPos;
    size_t i = 0;
    while (i < left && begin[i] != '\n' && begin[i] != '\r') ++i;
    line = std::string_view(begin, i);
    FPos += i;
    // In "a\r\nb" the first line stops at offset 1 and FPos ends at 3, on "b". A line end that
    // closes the text starts no further empty line.
    if (i < left) {
        // CR LF counts as one line end.
        if (begin[i] == '\r' && i + 1 < left && begin[i + 1] == '\n') ++FPos;
        ++FPos;
    }
    ++FLine;
    return true;
}

void TTextCursor::Enter()
{
    // Checked before the increment, so a refused level needs no Leave; a TDepthGuard whose
    // constructor throws runs no destructor.
    if (FDepth >= FDepthLimit) Fail("nesting deeper than " + std::to_string(FDepthLimit));
    ++FDepth;
}

void TTextCursor::Fail(std::string_view message) const
{
    Raise(FThrower, ReaderErrorText(message, FContext, "line", FLine));
}

std::string_view TrimBlanks(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool NextWord(std::string_view& text, std::string_view& word)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && IsBlank(text[i])) ++i;
    if (i == n) {
        text = {};
        return false;
    }
    size_t j = i;
    while (j < n && !IsBlank(text[j])) ++j;
    // For "  ab c", i is 2 and j is 4: word becomes "ab" and text keeps " c". Both are views into
    // the caller's characters.
    word = text.substr(i, j - i);
    text = text.substr(j);
    return true;
}

namespace {

template <class T> bool ParseWhole(std::string_view word, T& value)
{
    const char* b = word.data();
    const char* e = b + word.size();
    // from_chars takes no leading "+", which writers of text formats do emit.
    if (b != e && *b == '+' && e - b > 1 && b[1] != '-') ++b;
    if (b == e) return false;
    if constexpr (std::is_same_v<T, float>) {
        float v = 0;
        if (ParseShortFloat(b, e, v) == e) {
            value = v;
            return true;
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        // The short-decimal route counts only if it consumes the whole word; otherwise from_chars
        // decides.
        TShortDecimal d;
        if (ScanShortDecimal(b, e, d) == e && ShortDecimalToDouble(d, value)) return true;
    }
    T v{};
    auto r = std::from_chars(b, e, v);
    // Trailing characters make the word invalid, so "12x" fails, as does a number out of range for
    // T.
    if (r.ec != std::errc() || r.ptr != e) return false;
    value = v;
    return true;
}

} // namespace

bool ParseFloatWord(std::string_view word, float& value) { return ParseWhole(word, value); }

bool ParseDoubleWord(std::string_view word, double& value) { return ParseWhole(word, value); }
bool ParseIntWord(std::string_view word, int64_t& value) { return ParseWhole(word, value); }

} // namespace fmx
