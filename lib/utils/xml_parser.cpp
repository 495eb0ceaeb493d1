/*
 * Reads a byte stream block by block, decodes UTF-8 or UTF-16 into UTF-16 units and serves them as
 * characters, lines or runs. Every constructor goes through Init; after that the reading methods
 * call FillBuffer whenever InternalIndex reaches the end of BufferedData, and FillBuffer settles
 * the encoding on the first block and passes whole characters to Decode. Decoded text stays in
 * BufferedData until Close or DiscardBufferedData, so moving back is only a change of
 * InternalIndex. Utf16ToUtf8 stands apart and turns such units back into UTF-8.
 */
#include "lib/utils/xml_parser.h"
#include "framework/core/utf8.h"

#include "framework/core/sysutils.h"

#include <algorithm>

namespace vantrel {

std::string Utf16ToUtf8(const char16_t* p, size_t n)
{
    size_t ascii = 0;
    while (ascii < n && p[ascii] < 0x80) ++ascii;
    if (ascii == n) return std::string(p, p + n); // the common case, sized exactly
    // A unit outside a surrogate pair needs at most three bytes, so the loop can write without
    // bounds checks; the resize at the end trims the rest.
    std::string out(n * 3, '\0');
    char* o = out.data();
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = p[i];
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        // A high surrogate counts only with a low one right behind it: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. A surrogate left alone, also as the last unit, becomes
        // U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        o = fmx::EncodeUtf8(o, c); // a pair of two units becomes four bytes: within the 3 per unit reserved
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

TQd_StreamReader::TQd_StreamReader(fmx::TStream* Stream) { Init(Stream, TQd_Encoding::UTF8, true, 4096); }

TQd_StreamReader::TQd_StreamReader(fmx::TStream* Stream, bool DetectBOM)
{
    Init(Stream, TQd_Encoding::UTF8, DetectBOM, 4096);
}

TQd_StreamReader::TQd_StreamReader(fmx::TStream* Stream, TQd_Encoding Encoding, bool DetectBOM, int32_t BufferSize)
{
    Init(Stream, Encoding, DetectBOM, BufferSize);
}

TQd_StreamReader::TQd_StreamReader(const std::string& Filename)
    : TQd_StreamReader(Filename, TQd_Encoding::UTF8, true, 4096)
{ }

TQd_StreamReader::TQd_StreamReader(const std::string& Filename, bool DetectBOM)
    : TQd_StreamReader(Filename, TQd_Encoding::UTF8, DetectBOM, 4096)
{ }

TQd_StreamReader::TQd_StreamReader(
    const std::string& Filename, TQd_Encoding Encoding, bool DetectBOM, int32_t BufferSize)
{
    FOwned = std::make_unique<fmx::TFileStream>(Filename, fmx::fmOpenRead | fmx::fmShareDenyWrite);
    Init(FOwned.get(), Encoding, DetectBOM, BufferSize);
    // Without this flag Close would release the file stream instead of deleting it, and the file
    // would stay open.
    OwnsStream = true;
}

TQd_StreamReader::~TQd_StreamReader() { Close(); }

void TQd_StreamReader::Init(fmx::TStream* stream, TQd_Encoding encoding, bool detectBOM, int32_t bufferSize)
{
    if (!stream) throw fmx::EArgumentException("Argument \"Stream\" must not be nil");
    Stream = stream;
    Encoding = encoding;
    DetectBOM = detectBOM;
    // One of the two flags is set either way, so the first block is checked for a mark in both
    // modes: to choose the encoding, or just to drop the mark of the given one.
    SkipPreamble = !detectBOM;
    BufferSize = std::max<int32_t>(bufferSize, 128);
}

// Can run twice, as it does when the destructor follows an explicit call: Stream is null by then,
// so the reset that takes over a caller's stream has nothing to delete.
void TQd_StreamReader::Close()
{
    if (OwnsStream) {
        if (!FOwned) FOwned.reset(Stream); // OwnStream() on a stream the caller made
        FOwned.reset();
    } else {
        (void)FOwned.release();
    }
    Stream = nullptr;
    BufferedData.clear();
    BufferedData.shrink_to_fit();
    Closed = true;
}

// Appends the decoded units of n bytes to BufferedData. FillBuffer cuts the blocks so that a
// character split between two of them arrives here whole.
void TQd_StreamReader::Decode(const uint8_t* p, size_t n, bool last)
{
    size_t base = BufferedData.size();
    // At most one unit per byte, plus one for a dangling odd byte. Growth is doubled by hand:
    // resize alone reallocates to the exact size on every block.
    if (base + n + 1 > BufferedData.capacity())
        BufferedData.reserve(std::max(BufferedData.capacity() * 2, base + n + 1));
    BufferedData.resize(base + n + 1);
    char16_t* o = BufferedData.data() + base;
    if (Encoding == TQd_Encoding::UTF8) {
        size_t i = 0;
        while (i < n) {
            uint8_t b = p[i];
            if (b < 0x80) {
                *o++ = static_cast<char16_t>(b);
                ++i;
                continue;
            }
            uint32_t cp;
            i += fmx::DecodeUtf8(p + i, n - i, cp);
            if (cp < 0x10000) {
                *o++ = static_cast<char16_t>(cp);
            } else {
                // For U+1F600 the remainder is 0xF600, which gives the units D83D and DE00.
                cp -= 0x10000;
                *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
                *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            }
        }
    } else {
        bool le = Encoding == TQd_Encoding::UTF16LE;
        size_t units = n / 2;
        for (size_t k = 0; k < units; ++k) {
            uint8_t a = p[2 * k], b = p[2 * k + 1];
            *o++ = static_cast<char16_t>(le ? (a | (b << 8)) : ((a << 8) | b));
        }
        // An odd byte is replaced only at the end of the stream; before that FillBuffer carries it
        // into the next block.
        if ((n & 1) && last) *o++ = u'\xFFFD';
    }
    BufferedData.resize(static_cast<size_t>(o - BufferedData.data()));
}

// Decodes one more block behind the text already buffered; false means nothing more can come,
// which is what ends the callers' loops.
bool TQd_StreamReader::FillBuffer()
{
    if (Closed || !Stream || NoDataInStream) return false;
    bool first = BufferedData.empty() && (DetectBOM || SkipPreamble);
    if (BufferedData.empty() && BufferedData.capacity() < 1024) {
        // Every byte gives at most one unit: room for the rest of the stream at once saves
        // copying the text on each doubling.
        int64_t left = Stream->Size() - Stream->Position();
        if (left > 0) BufferedData.reserve(static_cast<size_t>(left) + 1);
    }
    std::string& buf = FBlock;
    // The bytes held back from the previous block go in front of the new ones, so the cut
    // character is complete again.
    buf.assign(FCarry);
    size_t carried = buf.size();
    buf.resize(carried + static_cast<size_t>(BufferSize) + 4);
    int64_t got = Stream->Read(buf.data() + carried, BufferSize);
    if (got < 0) got = 0;
    // A short read is taken as the end, so the stream has to fill the whole block as long as it
    // has data.
    NoDataInStream = got < BufferSize;
    buf.resize(carried + static_cast<size_t>(got));
    FCarry.clear();
    const auto* p = reinterpret_cast<const uint8_t*>(buf.data());
    size_t start = 0, n = buf.size();

    // With detection on, every branch sets Encoding, so the one given to the constructor is
    // replaced, by UTF-8 if nothing else fits.
    if (first && DetectBOM) {
        if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
            Encoding = TQd_Encoding::UTF8;
            start = 3;
        } else if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
            Encoding = TQd_Encoding::UTF16LE;
            start = 2;
        } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
            Encoding = TQd_Encoding::UTF16BE;
            start = 2;
        } else if (n >= 2 && p[0] == '<' && p[1] == 0) {
            Encoding = TQd_Encoding::UTF16LE; // UTF-16 without a mark, told by its first "<"
        } else if (n >= 2 && p[0] == 0 && p[1] == '<') {
            Encoding = TQd_Encoding::UTF16BE;
        } else {
            Encoding = TQd_Encoding::UTF8;
        }
        DetectBOM = false;
    } else if (first && SkipPreamble) {
        if (Encoding == TQd_Encoding::UTF8 && n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
            start = 3;
        else if (Encoding == TQd_Encoding::UTF16LE && n >= 2 && p[0] == 0xFF && p[1] == 0xFE)
            start = 2;
        else if (Encoding == TQd_Encoding::UTF16BE && n >= 2 && p[0] == 0xFE && p[1] == 0xFF)
            start = 2;
        SkipPreamble = false;
    }

    // Keep a character that the block cut in two for the next block.
    size_t end = n;
    if (!NoDataInStream) {
        if (Encoding == TQd_Encoding::UTF8) {
            // Walks back over continuation bytes to the lead byte. A block ending in E2 82 finds
            // E2 at back = 2 with a length of 3, so both bytes are carried; with all three bytes
            // present nothing is.
            for (size_t back = 1; back <= 4 && back <= end - start; ++back) {
                uint8_t b = p[end - back];
                if ((b & 0xC0) == 0x80) continue;
                int len = fmx::Utf8SequenceLength(b);
                if (len > static_cast<int>(back)) end -= back;
                break;
            }
        } else {
            if ((end - start) & 1) --end;
            if (end - start >= 2) {
                bool le = Encoding == TQd_Encoding::UTF16LE;
                char16_t last =
                    static_cast<char16_t>(le ? (p[end - 2] | (p[end - 1] << 8)) : ((p[end - 2] << 8) | p[end - 1]));
                // A high surrogate waits for its partner, so that a pair enters the buffer in one
                // step.
                if (last >= 0xD800 && last <= 0xDBFF) end -= 2;
            }
        }
        FCarry.assign(buf.data() + end, n - end);
    }
    Decode(p + start, end - start, NoDataInStream);
    // Carried bytes count as progress even if the read itself gave none, since they have just been
    // decoded.
    return got > 0 || carried > 0;
}

int32_t TQd_StreamReader::ReadSlow()
{
    if (Closed || EndOfStream()) return -1;
    while (InternalIndex >= static_cast<int64_t>(BufferedData.size()) && FillBuffer()) { }
    int32_t c = -1;
    if (InternalIndex >= 0 && InternalIndex < static_cast<int64_t>(BufferedData.size()))
        c = BufferedData[static_cast<size_t>(InternalIndex)];
    ++InternalIndex;
    return c;
}

// Looks at the unit after the one at InternalIndex, without moving: with "ab" and index 0 it
// returns "b". If there is no such unit and EndOfStream did not already end the call, it raises
// ERangeError.
int32_t TQd_StreamReader::Peek()
{
    if (Closed || EndOfStream()) return -1;
    while (InternalIndex + 1 >= static_cast<int64_t>(BufferedData.size()) && FillBuffer()) { }
    if (InternalIndex + 1 < 0 || InternalIndex + 1 >= static_cast<int64_t>(BufferedData.size()))
        throw fmx::ERangeError(fmx::Format("Peek beyond the decoded text at %d", {InternalIndex + 1}));
    return BufferedData[static_cast<size_t>(InternalIndex + 1)];
}

int32_t TQd_StreamReader::Read(std::u16string& Buffer, int32_t Index, int32_t Count)
{
    if (Closed || EndOfStream()) return -1;
    while (InternalIndex + Count > static_cast<int64_t>(BufferedData.size()) && FillBuffer()) { }
    int64_t avail = static_cast<int64_t>(BufferedData.size()) - InternalIndex;
    // The inner max keeps the upper bound from falling below zero, which std::clamp requires; a
    // negative Count thus reads nothing.
    int32_t n = static_cast<int32_t>(std::clamp<int64_t>(avail, 0, std::max(Count, 0)));
    if (n <= 0) return 0;
    // Buffer grows when needed but never shrinks, so only the returned count tells how much of it
    // is new. Index must not be negative.
    if (static_cast<int64_t>(Buffer.size()) < static_cast<int64_t>(Index) + n)
        Buffer.resize(static_cast<size_t>(Index) + n);
    std::copy_n(BufferedData.begin() + InternalIndex, n, Buffer.begin() + Index);
    InternalIndex += n;
    return n;
}

int32_t TQd_StreamReader::ReadBlock(std::u16string& Buffer, int32_t Index, int32_t Count)
{
    // Sizes Buffer for the full Count beforehand: with Count 10 and three units left, it holds at
    // least ten units and the result is 3.
    if (static_cast<int32_t>(Buffer.size()) < Count) Buffer.resize(static_cast<size_t>(std::max(Count, 0)));
    return Read(Buffer, Index, Count);
}

int32_t TQd_StreamReader::ReadBlock(std::u16string& Buffer, int32_t Count) { return ReadBlock(Buffer, 0, Count); }

// Ends a line at LF, CR or CR LF and leaves the ending out. An empty line and the end of the text
// both give an empty string.
std::u16string TQd_StreamReader::ReadLine()
{
    std::u16string line;
    for (;;) {
        while (InternalIndex >= static_cast<int64_t>(BufferedData.size()) && FillBuffer()) { }
        if (InternalIndex >= static_cast<int64_t>(BufferedData.size())) return line;
        char16_t c = BufferedData[static_cast<size_t>(InternalIndex++)];
        if (c == u'\n') return line;
        if (c == u'\r') {
            // The CR may be the last unit buffered; without filling first, an LF in the next block
            // would be read as another, empty line.
            while (InternalIndex >= static_cast<int64_t>(BufferedData.size()) && FillBuffer()) { }
            if (Current() == u'\n') ++InternalIndex;
            return line;
        }
        line += c;
    }
}

void TQd_StreamReader::BufferAll()
{
    while (FillBuffer()) { }
}

std::u16string TQd_StreamReader::ReadToEnd()
{
    BufferAll();
    std::u16string rest;
    if (InternalIndex < static_cast<int64_t>(BufferedData.size()))
        rest = BufferedData.substr(static_cast<size_t>(std::max<int64_t>(InternalIndex, 0)));
    InternalIndex = static_cast<int64_t>(BufferedData.size());
    return rest;
}

void TQd_StreamReader::revert(int64_t pCount)
{
    InternalIndex -= pCount;
    if (InternalIndex < 0) throw fmx::Exception("invalid internal index revert");
}

// May leave the index beyond the text when the stream ends first; the reading methods check for
// that.
void TQd_StreamReader::forward(int64_t pCount)
{
    InternalIndex += pCount;
    while (InternalIndex >= static_cast<int64_t>(BufferedData.size()) && FillBuffer()) { }
}

// Reading resumes at the stream's current position, not at the character last read. The encoding
// already found is kept, and no new mark is looked for once the first block has been decoded.
void TQd_StreamReader::DiscardBufferedData()
{
    InternalIndex = 0;
    BufferedData.clear();
    FCarry.clear();
    NoDataInStream = false;
}

bool TQd_StreamReader::IsDataToBuffer(int64_t pCount, int64_t pOffset)
{
    int64_t index = InternalIndex + (pOffset > 0 ? pOffset : 0) + pCount;
    if (index < static_cast<int64_t>(BufferedData.size())) return false;
    // Compares a position in units with a size in bytes. As a byte gives at most one unit, true
    // means only that more may come: 400 bytes of UTF-16 hold 200 units, yet index 250 still
    // passes.
    return Stream && index < Stream->Size();
}

} // namespace vantrel
