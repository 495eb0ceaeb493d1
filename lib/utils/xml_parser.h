#pragma once
// The XML document's text reader: decodes a byte stream (UTF-8 or UTF-16, found from the
// byte-order mark) and keeps every decoded character, so that the parser can look back and
// step back freely by setting the position. Positions count UTF-16 code units.

#include "framework/core/streams.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vantrel {

enum class TQd_Encoding { UTF8, UTF16LE, UTF16BE };

class TQd_StreamReader
{
public:
    explicit TQd_StreamReader(fmx::TStream* Stream);
    TQd_StreamReader(fmx::TStream* Stream, bool DetectBOM);
    TQd_StreamReader(fmx::TStream* Stream, TQd_Encoding Encoding, bool DetectBOM = true, int32_t BufferSize = 4096);
    explicit TQd_StreamReader(const std::string& Filename);
    TQd_StreamReader(const std::string& Filename, bool DetectBOM);
    TQd_StreamReader(
        const std::string& Filename, TQd_Encoding Encoding, bool DetectBOM = true, int32_t BufferSize = 4096);
    ~TQd_StreamReader();
    TQd_StreamReader(const TQd_StreamReader&) = delete;
    TQd_StreamReader& operator=(const TQd_StreamReader&) = delete;

    void Close();
    // The character after the current one, without moving.
    int32_t Peek();
    // The character at the position, or -1 at or past the decoded end; moves on by one always.
    int32_t Read()
    {
        if (InternalIndex >= 0 && InternalIndex < static_cast<int64_t>(BufferedData.size()))
            return BufferedData[static_cast<size_t>(InternalIndex++)];
        return ReadSlow();
    }
    int32_t Read(std::u16string& Buffer, int32_t Index, int32_t Count);
    int32_t ReadBlock(std::u16string& Buffer, int32_t Index, int32_t Count);
    int32_t ReadBlock(std::u16string& Buffer, int32_t Count);
    std::u16string ReadLine();
    std::u16string ReadToEnd();
    void Rewind() { }
    // The character at the position without moving or refilling; -1 at or past the end.
    int32_t Current() const
    {
        if (InternalIndex >= 0 && InternalIndex < static_cast<int64_t>(BufferedData.size()))
            return BufferedData[static_cast<size_t>(InternalIndex)];
        return -1;
    }
    void revert(int64_t pCount);
    void forward(int64_t pCount);

    void DiscardBufferedData();
    void OwnStream() { OwnsStream = true; }
    bool eod() const { return InternalIndex >= static_cast<int64_t>(BufferedData.size()); }
    bool IsDataToBuffer(int64_t pCount, int64_t pOffset);
    // Decodes the rest of the stream (the position stays).
    void BufferAll();

    int64_t position() const { return InternalIndex; }
    void setPosition(int64_t value) { InternalIndex = value; }
    bool EndOfStream() const { return NoDataInStream && BufferedData.empty(); }
    TQd_Encoding CurrentEncoding() const { return Encoding; }
    fmx::TStream* BaseStream() const { return Stream; }
    int32_t bufferSize() const { return BufferSize; }
    // The decoded text so far.
    const std::u16string& text() const { return BufferedData; }

private:
    void Init(fmx::TStream* stream, TQd_Encoding encoding, bool detectBOM, int32_t bufferSize);
    int32_t ReadSlow();
    // Decodes one more block; false when the stream had nothing more.
    bool FillBuffer();
    void Decode(const uint8_t* p, size_t n, bool last);

    int64_t InternalIndex = 0;
    std::u16string BufferedData;
    int32_t BufferSize = 4096;
    bool DetectBOM = true;
    TQd_Encoding Encoding = TQd_Encoding::UTF8;
    bool NoDataInStream = false;
    bool OwnsStream = false;
    bool SkipPreamble = false;
    bool Closed = false;
    fmx::TStream* Stream = nullptr;
    std::unique_ptr<fmx::TStream> FOwned;
    std::string FCarry; // bytes of a character that the last block cut in two
    std::string FBlock; // the bytes of one refill, kept between refills
};

// UTF-16 text to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* p, size_t n);
inline std::string Utf16ToUtf8(const std::u16string& s) { return Utf16ToUtf8(s.data(), s.size()); }

} // namespace vantrel
