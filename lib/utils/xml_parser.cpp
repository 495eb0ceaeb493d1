#include "lib/utils/xml_parser.h"

#include "framework/core/sysutils.h"

#include <algorithm>

namespace vantrel {

namespace {

void AppendCodePoint(std::u16string& out, uint32_t cp)
{
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

// Length of the UTF-8 sequence a lead byte starts; 0 for a byte that starts none.
int Utf8Length(uint8_t b)
{
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 0;
}

} // namespace

std::string Utf16ToUtf8(const char16_t* p, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = p[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

TQd_StreamReader::TQd_StreamReader(fmx::TStream* Stream) { Init(Stream, TQd_Encoding::UTF8, true, 4096); }

TQd_StreamReader::TQd_StreamReader(fmx::TStream* Stream, bool DetectBOM) { Init(Stream, TQd_Encoding::UTF8, DetectBOM, 4096); }

TQd_StreamReader::TQd_StreamReader(fmx::TStream* Stream, TQd_Encoding Encoding, bool DetectBOM, int32_t BufferSize)
{
    Init(Stream, Encoding, DetectBOM, BufferSize);
}

TQd_StreamReader::TQd_StreamReader(const std::string& Filename) : TQd_StreamReader(Filename, TQd_Encoding::UTF8, true, 4096) {}

TQd_StreamReader::TQd_StreamReader(const std::string& Filename, bool DetectBOM)
    : TQd_StreamReader(Filename, TQd_Encoding::UTF8, DetectBOM, 4096)
{
}

TQd_StreamReader::TQd_StreamReader(const std::string& Filename, TQd_Encoding Encoding, bool DetectBOM, int32_t BufferSize)
{
    FOwned = std::make_unique<fmx::TFileStream>(Filename, fmx::fmOpenRead | fmx::fmShareDenyWrite);
    Init(FOwned.get(), Encoding, DetectBOM, BufferSize);
    OwnsStream = true;
}

TQd_StreamReader::~TQd_StreamReader()
{
    Close();
}

void TQd_StreamReader::Init(fmx::TStream* stream, TQd_Encoding encoding, bool detectBOM, int32_t bufferSize)
{
    if (!stream) throw fmx::EArgumentException("Argument \"Stream\" must not be nil");
    Stream = stream;
    Encoding = encoding;
    DetectBOM = detectBOM;
    SkipPreamble = !detectBOM;
    BufferSize = std::max<int32_t>(bufferSize, 128);
}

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

void TQd_StreamReader::Decode(const uint8_t* p, size_t n, bool last)
{
    if (Encoding == TQd_Encoding::UTF8) {
        BufferedData.reserve(BufferedData.size() + n);
        size_t i = 0;
        while (i < n) {
            uint8_t b = p[i];
            if (b < 0x80) {
                BufferedData += static_cast<char16_t>(b);
                ++i;
                continue;
            }
            int len = Utf8Length(b);
            if (len == 0 || i + len > n) {
                BufferedData += u'\xFFFD';
                ++i;
                continue;
            }
            uint32_t cp = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
            bool ok = true;
            for (int k = 1; k < len; ++k) {
                if ((p[i + k] & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
            static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                BufferedData += u'\xFFFD';
                ++i;
                continue;
            }
            AppendCodePoint(BufferedData, cp);
            i += len;
        }
    } else {
        bool le = Encoding == TQd_Encoding::UTF16LE;
        size_t units = n / 2;
        BufferedData.reserve(BufferedData.size() + units + 1);
        for (size_t k = 0; k < units; ++k) {
            uint8_t a = p[2 * k], b = p[2 * k + 1];
            BufferedData += static_cast<char16_t>(le ? (a | (b << 8)) : ((a << 8) | b));
        }
        if ((n & 1) && last) BufferedData += u'\xFFFD';
    }
}

bool TQd_StreamReader::FillBuffer()
{
    if (Closed || !Stream || NoDataInStream) return false;
    bool first = BufferedData.empty() && (DetectBOM || SkipPreamble);
    std::string buf = FCarry;
    size_t carried = buf.size();
    buf.resize(carried + static_cast<size_t>(BufferSize) + 4);
    int64_t got = Stream->Read(buf.data() + carried, BufferSize);
    if (got < 0) got = 0;
    NoDataInStream = got < BufferSize;
    buf.resize(carried + static_cast<size_t>(got));
    FCarry.clear();
    const auto* p = reinterpret_cast<const uint8_t*>(buf.data());
    size_t start = 0, n = buf.size();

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
        if (Encoding == TQd_Encoding::UTF8 && n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) start = 3;
        else if (Encoding == TQd_Encoding::UTF16LE && n >= 2 && p[0] == 0xFF && p[1] == 0xFE) start = 2;
        else if (Encoding == TQd_Encoding::UTF16BE && n >= 2 && p[0] == 0xFE && p[1] == 0xFF) start = 2;
        SkipPreamble = false;
    }

    // Keep a character that the block cut in two for the next block.
    size_t end = n;
    if (!NoDataInStream) {
        if (Encoding == TQd_Encoding::UTF8) {
            for (size_t back = 1; back <= 4 && back <= end - start; ++back) {
                uint8_t b = p[end - back];
                if ((b & 0xC0) == 0x80) continue;
                int len = Utf8Length(b);
                if (len > static_cast<int>(back)) end -= back;
                break;
            }
        } else {
            if ((end - start) & 1) --end;
            if (end - start >= 2) {
                bool le = Encoding == TQd_Encoding::UTF16LE;
                char16_t last = static_cast<char16_t>(le ? (p[end - 2] | (p[end - 1] << 8)) : ((p[end - 2] << 8) | p[end - 1]));
                if (last >= 0xD800 && last <= 0xDBFF) end -= 2;
            }
        }
        FCarry.assign(buf.data() + end, n - end);
    }
    Decode(p + start, end - start, NoDataInStream);
    return got > 0 || carried > 0;
}

int32_t TQd_StreamReader::ReadSlow()
{
    if (Closed || EndOfStream()) return -1;
    while (InternalIndex >= static_cast<int64_t>(BufferedData.size()) && FillBuffer()) {
    }
    int32_t c = -1;
    if (InternalIndex >= 0 && InternalIndex < static_cast<int64_t>(BufferedData.size()))
        c = BufferedData[static_cast<size_t>(InternalIndex)];
    ++InternalIndex;
    return c;
}

int32_t TQd_StreamReader::Peek()
{
    if (Closed || EndOfStream()) return -1;
    while (InternalIndex + 1 >= static_cast<int64_t>(BufferedData.size()) && FillBuffer()) {
    }
    if (InternalIndex + 1 < 0 || InternalIndex + 1 >= static_cast<int64_t>(BufferedData.size()))
        throw fmx::ERangeError(fmx::Format("Peek beyond the decoded text at %d", {InternalIndex + 1}));
    return BufferedData[static_cast<size_t>(InternalIndex + 1)];
}

int32_t TQd_StreamReader::Read(std::u16string& Buffer, int32_t Index, int32_t Count)
{
    if (Closed || EndOfStream()) return -1;
    while (InternalIndex + Count > static_cast<int64_t>(BufferedData.size()) && FillBuffer()) {
    }
    int64_t avail = static_cast<int64_t>(BufferedData.size()) - InternalIndex;
    int32_t n = static_cast<int32_t>(std::clamp<int64_t>(avail, 0, std::max(Count, 0)));
    if (n <= 0) return 0;
    if (static_cast<int64_t>(Buffer.size()) < static_cast<int64_t>(Index) + n) Buffer.resize(static_cast<size_t>(Index) + n);
    std::copy_n(BufferedData.begin() + InternalIndex, n, Buffer.begin() + Index);
    InternalIndex += n;
    return n;
}

int32_t TQd_StreamReader::ReadBlock(std::u16string& Buffer, int32_t Index, int32_t Count)
{
    if (static_cast<int32_t>(Buffer.size()) < Count) Buffer.resize(static_cast<size_t>(std::max(Count, 0)));
    return Read(Buffer, Index, Count);
}

int32_t TQd_StreamReader::ReadBlock(std::u16string& Buffer, int32_t Count)
{
    return ReadBlock(Buffer, 0, Count);
}

std::u16string TQd_StreamReader::ReadLine()
{
    std::u16string line;
    for (;;) {
        while (InternalIndex >= static_cast<int64_t>(BufferedData.size()) && FillBuffer()) {
        }
        if (InternalIndex >= static_cast<int64_t>(BufferedData.size())) return line;
        char16_t c = BufferedData[static_cast<size_t>(InternalIndex++)];
        if (c == u'\n') return line;
        if (c == u'\r') {
            while (InternalIndex >= static_cast<int64_t>(BufferedData.size()) && FillBuffer()) {
            }
            if (Current() == u'\n') ++InternalIndex;
            return line;
        }
        line += c;
    }
}

void TQd_StreamReader::BufferAll()
{
    while (FillBuffer()) {
    }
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

void TQd_StreamReader::forward(int64_t pCount)
{
    InternalIndex += pCount;
    while (InternalIndex >= static_cast<int64_t>(BufferedData.size()) && FillBuffer()) {
    }
}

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
    return Stream && index < Stream->Size();
}

} // namespace vantrel
