#pragma once
// Byte streams: the abstract TStream and the memory and file streams built on it.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fmx {

using TBytes = std::vector<uint8_t>;

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream
{
public:
    virtual ~TStream() = default;

    // Reads or writes at most count bytes and returns how many moved.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    virtual int64_t GetSize();
    virtual void SetSize(int64_t newSize);
    int64_t Size() { return GetSize(); }

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

    // Whole transfers: raise EReadError / EWriteError when the stream runs short.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source (all of it from its start when count is 0).
    int64_t CopyFrom(TStream& source, int64_t count);

    template <class T> T ReadValue()
    {
        T v{};
        ReadBuffer(&v, sizeof v);
        return v;
    }
    template <class T> void WriteValue(const T& v) { WriteBuffer(&v, sizeof v); }
};

// A stream over a block of memory. Seeks are clamped to [0, size] of the block.
class TCustomMemoryStream : public TStream
{
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return FSize; }

    uint8_t* Memory() const { return FMemory; }
    void SaveToStream(TStream& stream);
    void SaveToFile(const std::string& fileName);

protected:
    void SetPointer(uint8_t* memory, int64_t size);
    uint8_t* FMemory = nullptr;
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

// Read-only view of memory it does not own.
class TPointerStream : public TCustomMemoryStream
{
public:
    TPointerStream(const void* memory, int64_t size);
    int64_t Write(const void* buffer, int64_t count) override;
};

class TMemoryStream : public TCustomMemoryStream
{
public:
    TMemoryStream() = default;
    int64_t Write(const void* buffer, int64_t count) override;
    void SetSize(int64_t newSize) override;
    void Clear();
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& fileName);
    const TBytes& Bytes() const { return FData; }

protected:
    TBytes FData;
};

class TBytesStream : public TMemoryStream
{
public:
    TBytesStream() = default;
    explicit TBytesStream(TBytes bytes);
    // The used bytes (the stream's size), copied out.
    TBytes GetBytes() const { return TBytes(FData.begin(), FData.begin() + FSize); }
};

class TStringStream : public TBytesStream
{
public:
    TStringStream() = default;
    explicit TStringStream(const std::string& text);
    std::string DataString() const
    {
        return std::string(reinterpret_cast<const char*>(FData.data()), static_cast<size_t>(FSize));
    }
};

// File open modes as the platform combines them. fmCreate truncates the file in place: the
// engine writes files through TFileWriter (file_writer.h) instead.
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;

class TFileStream : public TStream
{
public:
    TFileStream(const std::string& fileName, uint16_t mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;
    const std::string& FileName() const { return FFileName; }
    // The descriptor as a plain open gives it (blocking): the stream's own reads and writes of a
    // regular file ignore O_NONBLOCK, so the open's flag is cleared only when it is handed out.
    int Handle() const;

private:
    std::string FFileName;
    int FHandle = -1;
    mutable int FOpenFlags = -1; // the flags to restore; -1 once restored (or never changed)
    // A regular file opened here: its offset moves only through this stream, so it is kept here
    // and a whole-file read costs no lseek. FKnownSize is the open's fstat answer, good until the
    // stream first moves data (the file may change under it later).
    bool FTracked = false;
    int64_t FPosition = 0;
    int64_t FKnownSize = -1;
};

} // namespace fmx
