#pragma once
// File-format base class, I/O operation records, the buffered file stream, options and the
// registry of file formats.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/image/imaging_types.h"

namespace fmx {
class TStream;
}

namespace vantrel {

using TImageHandle = void*;

struct TImageIOOps {
    TImageHandle (*Open)(const char* name, bool forWriting, void* context) = nullptr;
    void (*Close)(TImageHandle handle) = nullptr;
    // Closes a handle whose work failed: a file being written is dropped, the earlier one kept.
    // Null: Close serves.
    void (*Abort)(TImageHandle handle) = nullptr;
    bool (*Eof)(TImageHandle handle) = nullptr;
    int64_t (*Seek)(TImageHandle handle, int64_t offset, int32_t origin) = nullptr;
    int64_t (*Tell)(TImageHandle handle) = nullptr;
    int64_t (*Read)(TImageHandle handle, void* buffer, int64_t count) = nullptr;
    int64_t (*Write)(TImageHandle handle, const void* buffer, int64_t count) = nullptr;
};

struct TMemoryIOState {
    void* Data = nullptr;
    int64_t Position = 0;
    int64_t Size = 0; // bytes to read, or the capacity of the buffer to write
};

void UseFileIO();
void UseStreamIO();
void UseMemoryIO();
void CopyCurrentIO(TImageIOOps& ops);

// A 16384-byte window over a stream it does not own, so that many small reads and seeks
// do not reach the file one by one.
class TBufferedStream
{
public:
    explicit TBufferedStream(fmx::TStream* stream);
    ~TBufferedStream();
    TBufferedStream(const TBufferedStream&) = delete;
    TBufferedStream& operator=(const TBufferedStream&) = delete;

    int64_t Read(void* buffer, int64_t count);
    int64_t Write(const void* buffer, int64_t count);
    int64_t Seek(int64_t offset, int32_t origin);
    void Commit();

    fmx::TStream* Stream() const { return FStream; }
    int64_t Position() const { return FBufStart + FBufPos; }
    void SetPosition(int64_t pos) { Seek(pos, 0); }
    int64_t Size() const { return FSize; }

private:
    void ReadBuffer();
    void WriteBuffer();
    void MoveOn();

    std::vector<Byte> FBuffer;
    int32_t FBufSize = 16384;
    int64_t FBufStart = 0;
    int64_t FBufPos = 0;
    int64_t FBytesInBuf = 0;
    int64_t FSize = 0;
    bool FDirty = false;
    fmx::TStream* FStream;
};

// Option ids of the library.
constexpr int32_t ImagingTargaRLE = 13;
constexpr int32_t ImagingDDSLoadedCubeMap = 14;
constexpr int32_t ImagingDDSLoadedVolume = 15;
constexpr int32_t ImagingDDSLoadedMipMapCount = 16;
constexpr int32_t ImagingDDSLoadedDepth = 17;
constexpr int32_t ImagingDDSSaveCubeMap = 18;
constexpr int32_t ImagingDDSSaveVolume = 19;
constexpr int32_t ImagingDDSSaveMipMapCount = 20;
constexpr int32_t ImagingDDSSaveDepth = 21;
constexpr int32_t ImagingColorReductionMask = 128;
constexpr int32_t ImagingLoadOverrideFormat = 129;
constexpr int32_t ImagingSaveOverrideFormat = 130;
constexpr int32_t ImagingMipMapFilter = 131;
constexpr int32_t InvalidOption = -2147483647;

bool BindOption(int32_t id, int32_t* variable);
// Clears the slot when it still points at variable.
void UnbindOption(int32_t id, int32_t* variable);
int32_t ReadOption(int32_t id);
bool SetOption(int32_t id, int32_t value);
int32_t OptionArrayLength();

// Saves and restores the values of all options, up to eight levels deep.
class TOptionStack
{
public:
    bool Push();
    bool Pop();

private:
    std::vector<int32_t> FStack[8];
    int32_t FPosition = -1;
};
TOptionStack& OptionStack();
inline bool PushOptions() { return OptionStack().Push(); }
inline bool PopOptions() { return OptionStack().Pop(); }

class TImageFileFormat
{
public:
    TImageFileFormat();
    virtual ~TImageFileFormat();
    TImageFileFormat(const TImageFileFormat&) = delete;
    TImageFileFormat& operator=(const TImageFileFormat&) = delete;

    bool LoadFromFile(const std::string& fileName, TDynImageDataArray& images, bool onlyFirstLevel = false);
    bool LoadFromStream(fmx::TStream& stream, TDynImageDataArray& images, bool onlyFirstLevel = false);
    bool LoadFromMemory(const void* data, int64_t size, TDynImageDataArray& images, bool onlyFirstLevel = false);
    bool SaveToFile(const std::string& fileName, const TDynImageDataArray& images, bool onlyFirstLevel = false);
    bool SaveToStream(fmx::TStream& stream, const TDynImageDataArray& images, bool onlyFirstLevel = false);
    // size: in the buffer's capacity, out the bytes written. False when the images did not fit.
    bool SaveToMemory(void* data, int64_t& size, const TDynImageDataArray& images, bool onlyFirstLevel = false);
    bool MakeCompatible(const TImageData& image, TImageData& compatible, bool& mustBeFreed);
    virtual bool TestFormat(TImageHandle handle);
    bool TestFileName(const std::string& fileName) const;
    virtual void CheckOptionsValidity() { }

    const std::string& Name() const { return FName; }
    bool CanLoad() const { return FCanLoad; }
    bool CanSave() const { return FCanSave; }
    bool IsMultiImageFormat() const { return FIsMultiImageFormat; }
    const std::vector<std::string>& Extensions() const { return FExtensions; }
    const std::vector<std::string>& Masks() const { return FMasks; }
    TImageFormats SupportedFormats() { return GetSupportedFormats(); }

protected:
    virtual TImageFormats GetSupportedFormats() { return FSupportedFormats; }
    virtual bool LoadImages(TImageHandle handle, TDynImageDataArray& images, bool onlyFirstLevel);
    virtual bool SaveImage(TImageHandle handle, const TDynImageDataArray& images, int32_t index);
    virtual void ConvertToStorable(TImageData&, const TFormatDescriptor&) { }
    virtual bool IsStorable(const TImageData& image);

    void SetMasks(const std::string& masks);
    bool BeginLoad(TImageHandle handle, TDynImageDataArray& images);
    bool FinishLoad(TDynImageDataArray& images, bool loaded);
    bool BeginSave(TImageHandle handle, const TDynImageDataArray& images, int32_t& index);
    static const TFormatDescriptor& DescriptorOf(TImageFormat format);

    // Reader helpers over the current I/O record.
    int64_t Read(TImageHandle h, void* buffer, int64_t count) { return FIO.Read(h, buffer, count); }
    int64_t Write(TImageHandle h, const void* buffer, int64_t count) { return FIO.Write(h, buffer, count); }
    int64_t Seek(TImageHandle h, int64_t offset, int32_t origin) { return FIO.Seek(h, offset, origin); }
    int64_t Tell(TImageHandle h) { return FIO.Tell(h); }
    // Bytes between the position and the end of the data.
    int64_t Remaining(TImageHandle h);
    // Reads exactly count bytes or raises EImagingError naming the offset and what was read.
    void ReadExact(TImageHandle h, void* buffer, int64_t count, const char* what);
    // The bytes from the position to the end of the data when the load reads from memory, so that
    // a reader can decode them in place; nullptr for file and stream loads.
    const Byte* MemoryAtPosition(TImageHandle h, int64_t& available);
    // Writes exactly count bytes; false on a short write.
    bool WriteAll(TImageHandle h, const void* buffer, int64_t count);

    std::vector<std::string> FExtensions;
    std::vector<std::string> FMasks;
    std::string FName = "Unknown and unsupported format";
    bool FCanLoad = false;
    bool FCanSave = false;
    bool FIsMultiImageFormat = false;
    TImageFormats FSupportedFormats;
    int32_t FFirstIdx = 0;
    int32_t FLastIdx = 0;
    TImageIOOps FIO;

private:
    std::string FirstExtension() const { return FExtensions.empty() ? std::string() : FExtensions.front(); }
    bool SaveWithHandle(TImageHandle handle, const TDynImageDataArray& images, bool onlyFirstLevel);
};

// The registered file formats, DDS then TGA, made on first use.
const std::vector<std::unique_ptr<TImageFileFormat>>& ImageFileFormats();
template <class T> void AddImageFileFormat();
void AddImageFileFormatObject(std::unique_ptr<TImageFileFormat> format);

template <class T> void AddImageFileFormat() { AddImageFileFormatObject(std::make_unique<T>()); }

} // namespace vantrel
