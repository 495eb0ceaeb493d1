#pragma once
// Bounds-checked cursors over bytes read from outside (model files, images, packages).
// Every size and count from a file goes through here before anything is allocated or read,
// and every failure reports through one function that names where in the file it happened.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "framework/core/byte_buffer.h"
#include "framework/core/short_decimal.h" // ParseShortFloat for the readers of number lists

namespace fmx {

class TStream;

// Raises the caller's exception class with the finished message. It must not return; a
// thrower that does return is backed by an fmx::Exception.
using TReaderThrower = void (*)(const std::string& message);

// The thrower for exception class E (constructible from a message string).
template <class E> [[noreturn]] void ThrowAs(const std::string& message) { throw E(message); }

// a * b, false when it does not fit in 64 bits.
inline bool CheckedMul(uint64_t a, uint64_t b, uint64_t& result) { return !__builtin_mul_overflow(a, b, &result); }
inline bool CheckedAdd(uint64_t a, uint64_t b, uint64_t& result) { return !__builtin_add_overflow(a, b, &result); }

// A reader's error text: "message (context at unit n)", such as "... (model.ply at byte 12)";
// the context may be empty.
std::string ReaderErrorText(std::string_view message, std::string_view context, std::string_view unit, uint64_t n);

// Reads the rest of a stream (from its position) into memory, at most maxBytes; the size is
// checked before the buffer is made.
std::string ReadStreamToString(TStream& stream, TReaderThrower thrower, uint64_t maxBytes = uint64_t(1) << 34);

// The bytes from the stream's position to its end, refused ("stream size unknown", "file too
// large: N bytes") before anything is sized by them.
uint64_t StreamBytesLeft(TStream& stream, TReaderThrower thrower, uint64_t maxBytes = uint64_t(1) << 34);

// Bytes read whole into a buffer left uninitialised when made (a std::string would be zeroed
// first; a big one on huge pages): Size bytes, with room for one more after them (a
// terminating NUL).
struct TStreamBuffer {
    TByteBuffer Data;
    size_t Size = 0;
    std::string_view View() const { return {Data.get(), Size}; }
};
// ReadStreamToString's checks and messages, into a TStreamBuffer; a file that comes up short of
// the size just taken (cut by another process) fails with "stream read error: the file was cut
// short while it was read".
TStreamBuffer ReadStreamToBuffer(TStream& stream, TReaderThrower thrower, uint64_t maxBytes = uint64_t(1) << 34);

// Cursor over a block of bytes that it does not own.
class TCheckedReader
{
public:
    TCheckedReader(const void* data, size_t size, TReaderThrower thrower, std::string_view context = {});

    size_t Position() const { return FPos; }
    size_t Size() const { return FSize; }
    // Bounds written as subtractions, so no position plus length can wrap.
    size_t Remaining() const { return FSize - FPos; }
    bool AtEnd() const { return FPos == FSize; }
    const uint8_t* Data() const { return FData; }

    // n bytes at the cursor, which moves past them; fails when fewer remain. Inline, as readers
    // call them per value: only the failure is out of line.
    const uint8_t* Need(uint64_t n, std::string_view what = {})
    {
        const uint8_t* p = Peek(n, what);
        FPos += static_cast<size_t>(n);
        return p;
    }
    // The same without moving.
    const uint8_t* Peek(uint64_t n, std::string_view what = {}) const
    {
        if (n > Remaining()) [[unlikely]]
            FailShort(n, what);
        return FData + FPos;
    }
    void Skip(uint64_t n, std::string_view what = {}) { Need(n, what); }
    void Seek(uint64_t position)
    {
        if (position > FSize) [[unlikely]]
            FailSeek(position);
        FPos = static_cast<size_t>(position);
    }

    // count * size bytes, checked against what remains (and for overflow) before any
    // allocation that the count implies; gives the byte total.
    uint64_t NeedCount(uint64_t count, uint64_t size, std::string_view what = {}) const;

    template <class T> T Read(std::string_view what = {})
    {
        T v;
        std::memcpy(&v, Need(sizeof v, what), sizeof v);
        return v;
    }
    // Big-endian form of an arithmetic value.
    template <class T> T ReadBE(std::string_view what = {})
    {
        uint8_t b[sizeof(T)];
        const uint8_t* p = Need(sizeof b, what);
        for (size_t i = 0; i < sizeof b; ++i) b[i] = p[sizeof b - 1 - i];
        T v;
        std::memcpy(&v, b, sizeof v);
        return v;
    }

    // Nesting: Enter fails beyond the limit. Pair through TDepthGuard.
    void SetDepthLimit(int limit) { FDepthLimit = limit; }
    void Enter()
    {
        if (FDepth >= FDepthLimit) [[unlikely]]
            FailDepth();
        ++FDepth;
    }
    void Leave() { --FDepth; }
    int Depth() const { return FDepth; }

    // The one way a reader fails: "<message> (<context> at byte <n>)".
    [[noreturn]] void Fail(std::string_view message) const;
    [[noreturn]] void FailAt(size_t position, std::string_view message) const;

private:
    [[noreturn]] void FailShort(uint64_t n, std::string_view what) const;
    [[noreturn]] void FailSeek(uint64_t position) const;
    [[noreturn]] void FailDepth() const;

    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
    int FDepth = 0;
    int FDepthLimit = 64;
    TReaderThrower FThrower;
    std::string FContext;
};

// Cursor over a text, one line at a time (LF, CR LF or a lone CR end a line), that counts
// lines for its messages.
class TTextCursor
{
public:
    TTextCursor(std::string_view text, TReaderThrower thrower, std::string_view context = {});

    // The next line without its end; false at the end of the text.
    bool NextLine(std::string_view& line);
    // The next word (characters other than those with codes 1 to 32), across line ends;
    // false at the end of the text. Words and lines do not mix: NextLine drops the rest of the
    // line that NextWord was reading.
    bool NextWord(std::string_view& word);
    // The number (from 1) of the line NextLine gave last, 0 before the first.
    size_t Line() const { return FLine; }
    size_t Offset() const { return FPos; }
    bool AtEnd() const { return FPos >= FText.size(); }
    std::string_view Rest() const { return FText.substr(FPos); }

    void SetDepthLimit(int limit) { FDepthLimit = limit; }
    void Enter();
    void Leave() { --FDepth; }

    // "<message> (<context> line <n>)".
    [[noreturn]] void Fail(std::string_view message) const;

private:
    std::string_view FText;
    std::string_view FRest; // what NextWord has not taken of the current line
    size_t FPos = 0;
    size_t FLine = 0;
    int FDepth = 0;
    int FDepthLimit = 64;
    TReaderThrower FThrower;
    std::string FContext;
};

// Scope of one nesting level of either cursor.
template <class Cursor> class TDepthGuard
{
public:
    explicit TDepthGuard(Cursor& c) : FCursor(c) { FCursor.Enter(); }
    ~TDepthGuard() { FCursor.Leave(); }
    TDepthGuard(const TDepthGuard&) = delete;
    TDepthGuard& operator=(const TDepthGuard&) = delete;

private:
    Cursor& FCursor;
};

// Word helpers for text formats. Blanks are the characters with codes 1 to 32.
inline bool IsBlank(char c) { return c != 0 && static_cast<unsigned char>(c) <= 32; }
std::string_view TrimBlanks(std::string_view s);
// The next blank-separated word of text (which moves past it); false when none is left.
bool NextWord(std::string_view& text, std::string_view& word);
// Invariant number parsing of a whole word; false when it is not a number.
bool ParseFloatWord(std::string_view word, float& value);
bool ParseDoubleWord(std::string_view word, double& value);
bool ParseIntWord(std::string_view word, int64_t& value);

} // namespace fmx
