/*
 * Moves images between format readers and writers and a file, stream or memory block, and keeps
 * the option table and format list they share. A load or save picks one of three operation
 * records, copies it into the format object's FIO, opens a handle under a guard and runs the
 * virtual methods, which reach the data through FIO. Files pass through a buffered window, while
 * streams and memory are used directly. Options are pointers to bound variables, and the table is
 * built before the formats that bind into it. CurrentIO is shared, so selecting and copying a
 * record belong together.
 */
#include "lib/image/imaging_io.h"

#include <algorithm>
#include <cstring>

#include "framework/core/file_names.h"
#include "framework/core/file_writer.h"
#include "framework/core/streams.h"
#include "lib/image/imaging.h"
#include "lib/image/imaging_dds.h"
#include "lib/image/imaging_tga.h"
#include "lib/image/imaging_utility.h"

namespace vantrel {

// ---- I/O records ----------------------------------------------------------------------------------

namespace {

struct TFileHandle {
    // A file stream to read; a file writer to write, which replaces the file on Close only.
    std::unique_ptr<fmx::TStream> File;
    // Declared after File so that it is destroyed first: its destructor still uses the stream,
    // which it does not own.
    std::unique_ptr<TBufferedStream> Buffered;
    bool Writing = false;
};

// These casts cannot check the handle, so each is valid only for handles opened by the matching
// record: a file handle, the caller's stream or the caller's memory state.
TBufferedStream& Buf(TImageHandle h) { return *static_cast<TFileHandle*>(h)->Buffered; }
fmx::TStream& Str(TImageHandle h) { return *static_cast<fmx::TStream*>(h); }
TMemoryIOState& Mem(TImageHandle h) { return *static_cast<TMemoryIOState*>(h); }

fmx::TSeekOrigin Origin(int32_t o)
{
    return o == 1 ? fmx::TSeekOrigin::soCurrent : o == 2 ? fmx::TSeekOrigin::soEnd : fmx::TSeekOrigin::soBeginning;
}

// The entries are matched to TImageIOOps by position: Open, Close, Abort, Eof, Seek, Tell, Read,
// Write. Reordering the struct means reordering all three tables.
const TImageIOOps FileIO = {
    [](const char* name, bool forWriting, void*) -> TImageHandle {
        auto h = std::make_unique<TFileHandle>();
        if (forWriting)
            h->File = std::make_unique<fmx::TFileWriter>(name);
        else
            h->File = std::make_unique<fmx::TFileStream>(name, fmx::fmOpenRead | fmx::fmShareDenyWrite);
        h->Writing = forWriting;
        h->Buffered = std::make_unique<TBufferedStream>(h->File.get());
        return h.release();
    },
    [](TImageHandle h) {
        std::unique_ptr<TFileHandle> owned(static_cast<TFileHandle*>(h));
        // Flushed here, not in the destructor, so that a failed last write reaches the caller.
        owned->Buffered->Commit();
        if (owned->Writing) static_cast<fmx::TFileWriter&>(*owned->File).Commit();
    },
    [](TImageHandle h) {
        std::unique_ptr<TFileHandle> owned(static_cast<TFileHandle*>(h));
        // The buffer is dropped unwritten, and with the writer the half-written file.
        owned->Buffered.reset();
    },
    [](TImageHandle h) { return Buf(h).Position() >= Buf(h).Size(); },
    [](TImageHandle h, int64_t offset, int32_t origin) { return Buf(h).Seek(offset, origin); },
    [](TImageHandle h) { return Buf(h).Position(); },
    [](TImageHandle h, void* b, int64_t n) { return Buf(h).Read(b, n); },
    [](TImageHandle h, const void* b, int64_t n) { return Buf(h).Write(b, n); },
};

// The handle is the caller's stream itself, so Close does nothing and the null Abort falls back to
// it.
const TImageIOOps StreamIO = {
    [](const char*, bool, void* ctx) -> TImageHandle { return ctx; },
    [](TImageHandle) {},
    nullptr,
    [](TImageHandle h) { return Str(h).Position() >= Str(h).Size(); },
    [](TImageHandle h, int64_t offset, int32_t origin) {
        if (origin < 0 || origin > 2) return Str(h).Position();
        return Str(h).Seek(offset, Origin(origin));
    },
    [](TImageHandle h) { return Str(h).Position(); },
    [](TImageHandle h, void* b, int64_t n) { return n > 0 ? Str(h).Read(b, n) : int64_t(0); },
    [](TImageHandle h, const void* b, int64_t n) { return n > 0 ? Str(h).Write(b, n) : int64_t(0); },
};

const TImageIOOps MemoryIO = {
    [](const char*, bool, void* ctx) -> TImageHandle { return ctx; },
    [](TImageHandle) {},
    nullptr,
    [](TImageHandle h) { return Mem(h).Position >= Mem(h).Size; },
    [](TImageHandle h, int64_t offset, int32_t origin) {
        TMemoryIOState& m = Mem(h);
        int64_t pos = m.Position;
        if (origin == 0)
            pos = offset;
        else if (origin == 1)
            pos += offset;
        else if (origin == 2)
            pos = m.Size + offset;
        // Clamped to the block: a position outside it would let a later read or write escape.
        m.Position = std::clamp<int64_t>(pos, 0, m.Size);
        return m.Position;
    },
    [](TImageHandle h) { return Mem(h).Position; },
    [](TImageHandle h, void* b, int64_t count) {
        TMemoryIOState& m = Mem(h);
        int64_t n = std::min(count, m.Size - m.Position);
        if (n <= 0) return int64_t(0);
        std::memcpy(b, static_cast<const Byte*>(m.Data) + m.Position, size_t(n));
        m.Position += n;
        return n;
    },
    [](TImageHandle h, const void* b, int64_t count) {
        TMemoryIOState& m = Mem(h);
        // A full buffer shows as a short count, not an exception; WriteAll turns it into false,
        // which is how a save can learn that the images did not fit.
        int64_t n = std::min(count, m.Size - m.Position);
        if (n <= 0) return int64_t(0);
        std::memcpy(static_cast<Byte*>(m.Data) + m.Position, b, size_t(n));
        m.Position += n;
        return n;
    },
};

TImageIOOps CurrentIO;

} // namespace

void UseFileIO() { CurrentIO = FileIO; }
void UseStreamIO() { CurrentIO = StreamIO; }
void UseMemoryIO() { CurrentIO = MemoryIO; }
void CopyCurrentIO(TImageIOOps& ops) { ops = CurrentIO; }

// ---- TBufferedStream ------------------------------------------------------------------------------

TBufferedStream::TBufferedStream(fmx::TStream* stream) : FBuffer(16384), FStream(stream) { FSize = stream->Size(); }

TBufferedStream::~TBufferedStream()
{
    // A destructor must not throw: callers that need to know whether the data reached the
    // stream call Commit first.
    try {
        Commit();
        FStream->SetPosition(Position());
    } catch (...) { }
}

// Fills the window from FBufStart. A short read is accepted, as the last window of the data is
// often not full, but zero bytes throws, because both callers ask only when FBufStart should still
// lie inside the data.
void TBufferedStream::ReadBuffer()
{
    if (FStream->Seek(FBufStart, fmx::TSeekOrigin::soBeginning) != FBufStart)
        throw fmx::Exception("TBufferedStream.ReadBuffer: seek failed");
    FBytesInBuf = FStream->Read(FBuffer.data(), FBufSize);
    if (FBytesInBuf <= 0) {
        FBytesInBuf = 0;
        throw fmx::Exception("TBufferedStream.ReadBuffer: read failed");
    }
}

// Writes the whole valid part of the window, not just the changed bytes. FDirty stays set when
// this throws, because the callers clear it only afterwards.
void TBufferedStream::WriteBuffer()
{
    if (FStream->Seek(FBufStart, fmx::TSeekOrigin::soBeginning) != FBufStart)
        throw fmx::Exception("TBufferedStream.WriteBuffer: seek failed");
    if (FStream->Write(FBuffer.data(), FBytesInBuf) != FBytesInBuf)
        throw fmx::Exception("TBufferedStream.WriteBuffer: write failed");
}

// Steps to the next window after the current one is used up. Loading it is left to the next Read
// or Write, since at the end of the data there would be nothing to read and ReadBuffer would
// throw.
void TBufferedStream::MoveOn()
{
    if (FDirty) {
        WriteBuffer();
        FDirty = false;
    }
    FBufStart += FBufSize;
    FBufPos = 0;
    FBytesInBuf = 0;
}

int64_t TBufferedStream::Read(void* buffer, int64_t count)
{
    // Cut to what is left, so a read at or past the end gives 0 and not an error. With enough
    // data, a read of 10 at position 16380 takes 4 bytes, moves to the next window and takes 6
    // there.
    count = std::min(count, FSize - Position());
    if (count <= 0) return 0;
    auto out = static_cast<Byte*>(buffer);
    int64_t done = 0;
    while (done < count) {
        if (FBytesInBuf == 0) ReadBuffer();
        int64_t avail = FBytesInBuf - FBufPos;
        // Reached when the stream delivered fewer bytes than its size promised; without the throw
        // the loop would not advance.
        if (avail <= 0) throw fmx::Exception("TBufferedStream.ReadBuffer: read failed");
        int64_t n = std::min(avail, count - done);
        std::memcpy(out + done, FBuffer.data() + FBufPos, size_t(n));
        FBufPos += n;
        done += n;
        if (FBufPos == FBufSize) MoveOn();
    }
    return count;
}

int64_t TBufferedStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0) return 0;
    auto in = static_cast<const Byte*>(buffer);
    int64_t done = 0;
    while (done < count) {
        // Existing data is loaded before it is partly overwritten, because WriteBuffer later
        // writes the window from its start. At the very end of the data there is nothing to load.
        if (FBytesInBuf == 0 && FBufStart < FSize) ReadBuffer();
        int64_t n = std::min<int64_t>(FBufSize - FBufPos, count - done);
        std::memcpy(FBuffer.data() + FBufPos, in + done, size_t(n));
        FDirty = true;
        FBufPos += n;
        done += n;
        FBytesInBuf = std::max(FBytesInBuf, FBufPos);
        // The size counts bytes still waiting in the window, so Size, Seek from the end and Read
        // see them before any flush.
        FSize = std::max(FSize, FBufStart + FBytesInBuf);
        if (FBufPos == FBufSize) MoveOn();
    }
    return count;
}

int64_t TBufferedStream::Seek(int64_t offset, int32_t origin)
{
    switch (origin) {
    case 0: break;
    case 1: offset += Position(); break;
    case 2: offset += FSize; break;
    default: throw fmx::Exception("TBufferedStream.Seek: invalid origin");
    }
    offset = std::max<int64_t>(offset, 0);
    // Windows start at multiples of the buffer size. Offset 20000 gives start 16384 and FBufPos
    // 3616.
    int64_t start = offset / FBufSize * FBufSize;
    if (start != FBufStart) {
        // Written before FBufStart changes, since WriteBuffer uses it as the target offset.
        if (FDirty) {
            WriteBuffer();
            FDirty = false;
        }
        FBufStart = start;
        FBytesInBuf = 0;
    }
    FBufPos = offset - start;
    return offset;
}

void TBufferedStream::Commit()
{
    if (FDirty) {
        WriteBuffer();
        FDirty = false;
    }
}

// ---- options --------------------------------------------------------------------------------------

namespace {

// Slots maps an option id to the variable that holds its value, null where none is bound. The
// general options live here and are bound by the constructor. The table stores addresses, so other
// owners must unbind before their variable dies.
struct TOptions {
    std::vector<int32_t*> Slots = std::vector<int32_t*>(256, nullptr);
    TOptionStack Stack;
    int32_t ColorReductionMask = 255;
    int32_t LoadOverrideFormat = 0;
    int32_t SaveOverrideFormat = 0;
    int32_t MipMapFilter = 1;

    // The slots point into this object, so it must not be copied or moved; Options keeps the
    // single instance.
    TOptions()
    {
        Slots[ImagingColorReductionMask] = &ColorReductionMask;
        Slots[ImagingLoadOverrideFormat] = &LoadOverrideFormat;
        Slots[ImagingSaveOverrideFormat] = &SaveOverrideFormat;
        Slots[ImagingMipMapFilter] = &MipMapFilter;
    }
};

TOptions& Options()
{
    static TOptions options;
    return options;
}

} // namespace

// A later binding of the same id replaces the earlier one. The table grows on demand: id 300 on
// 256 slots makes it 556 long.
bool BindOption(int32_t id, int32_t* variable)
{
    if (!variable) throw EImagingError("Assertion failed: option variable must not be null");
    if (id < 0) return false;
    TOptions& o = Options();
    if (size_t(id) >= o.Slots.size()) o.Slots.resize(size_t(id) + 256, nullptr);
    o.Slots[size_t(id)] = variable;
    return true;
}

// The address check keeps an object that is going away from removing the binding of a newer one
// that took over the id.
void UnbindOption(int32_t id, int32_t* variable)
{
    TOptions& o = Options();
    if (id >= 0 && size_t(id) < o.Slots.size() && o.Slots[size_t(id)] == variable) o.Slots[size_t(id)] = nullptr;
}

int32_t ReadOption(int32_t id)
{
    TOptions& o = Options();
    if (id >= 0 && size_t(id) < o.Slots.size() && o.Slots[size_t(id)]) return *o.Slots[size_t(id)];
    return InvalidOption;
}

bool SetOption(int32_t id, int32_t value)
{
    TOptions& o = Options();
    if (id < 0 || size_t(id) >= o.Slots.size() || !o.Slots[size_t(id)]) return false;
    *o.Slots[size_t(id)] = value;
    return true;
}

int32_t OptionArrayLength() { return int32_t(Options().Slots.size()); }

TOptionStack& OptionStack() { return Options().Stack; }

// FPosition is the index of the top level and -1 when empty. The limit of 6 is tested before the
// increment, so the eighth push fills level 7 and a ninth returns false. Unbound slots are
// recorded as 0.
bool TOptionStack::Push()
{
    if (FPosition > 6) return false;
    TOptions& o = Options();
    ++FPosition;
    auto& level = FStack[FPosition];
    level.resize(o.Slots.size());
    for (size_t i = 0; i < o.Slots.size(); ++i) level[i] = o.Slots[i] ? *o.Slots[i] : 0;
    return true;
}

bool TOptionStack::Pop()
{
    if (FPosition < 0) return false;
    TOptions& o = Options();
    auto& level = FStack[FPosition];
    // Brings the table back to its length at Push, then writes only to slots bound now. It
    // restores values, not bindings, so a variable unbound since is not touched.
    o.Slots.resize(level.size(), nullptr);
    for (size_t i = 0; i < level.size(); ++i)
        if (o.Slots[i]) *o.Slots[i] = level[i];
    --FPosition;
    return true;
}

int32_t ReadColorReductionMask()
{
    int32_t v = ReadOption(ImagingColorReductionMask);
    return v == InvalidOption ? 255 : v;
}

// ---- registry -------------------------------------------------------------------------------------

namespace {

struct TRegistry {
    std::vector<std::unique_ptr<TImageFileFormat>> Formats;
};

TRegistry& Registry()
{
    // Runs once. The constructors of the two formats must not call Registry themselves, as
    // re-entering the initialisation of a static is undefined.
    static TRegistry* registry = [] {
        Options(); // the option table outlives the format objects that bind into it
        static TRegistry r;
        r.Formats.push_back(std::make_unique<TDDSFileFormat>());
        r.Formats.push_back(std::make_unique<TTargaFileFormat>());
        return &r;
    }();
    return *registry;
}

} // namespace

const std::vector<std::unique_ptr<TImageFileFormat>>& ImageFileFormats() { return Registry().Formats; }

void AddImageFileFormatObject(std::unique_ptr<TImageFileFormat> format)
{
    Registry().Formats.push_back(std::move(format));
}

// ---- TImageFileFormat -----------------------------------------------------------------------------

TImageFileFormat::TImageFileFormat() { Options(); }
TImageFileFormat::~TImageFileFormat() = default;

// Splits a comma-separated list and trims blanks, so "*.tga, *.dds" gives two masks and the
// extensions tga and dds. Empty parts are skipped, and a mask with the extension * adds no
// extension.
void TImageFileFormat::SetMasks(const std::string& masks)
{
    FExtensions.clear();
    FMasks.clear();
    size_t start = 0;
    while (start <= masks.size()) {
        size_t comma = masks.find(',', start);
        std::string m = masks.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        auto b = m.find_first_not_of(" \t"), e = m.find_last_not_of(" \t");
        m = b == std::string::npos ? std::string() : m.substr(b, e - b + 1);
        if (!m.empty()) {
            FMasks.push_back(m);
            std::string ext = ExtensionWithoutDot(m);
            if (!ext.empty() && ext != "*") FExtensions.push_back(ext);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

bool TImageFileFormat::TestFileName(const std::string& fileName) const
{
    const std::string name = fmx::ExtractFileName(fileName);
    for (const std::string& m : FMasks)
        if (MatchesMask(name, m, false)) return true;
    return false;
}

bool TImageFileFormat::TestFormat(TImageHandle) { return false; }

bool TImageFileFormat::LoadImages(TImageHandle, TDynImageDataArray&, bool)
{
    RaiseImagingError("Image Format \"%s\" does not support loading images.", {FName});
}

bool TImageFileFormat::SaveImage(TImageHandle, const TDynImageDataArray&, int32_t)
{
    RaiseImagingError("Image Format \"%s\" does not support saving images.", {FName});
}

bool TImageFileFormat::IsStorable(const TImageData& image)
{
    auto v = int32_t(image.Format);
    return v >= 0 && v <= 231 && GetSupportedFormats().Contains(image.Format);
}

const TFormatDescriptor& TImageFileFormat::DescriptorOf(TImageFormat format)
{
    const TFormatDescriptor* d = GetFormatDescriptor(format);
    if (!d) throw EImagingError("Assertion failed: unknown image format");
    return *d;
}

int64_t TImageFileFormat::Remaining(TImageHandle h)
{
    int64_t pos = Tell(h);
    int64_t end = Seek(h, 0, 2);
    Seek(h, pos, 0);
    return std::max<int64_t>(end - pos, 0);
}

const Byte* TImageFileFormat::MemoryAtPosition(TImageHandle h, int64_t& available)
{
    available = 0;
    // The record is recognised by its Read function; only under MemoryIO does the handle point to
    // a TMemoryIOState. The position is not advanced, so a reader that decodes in place must Seek
    // past what it used if it reads on.
    if (FIO.Read != MemoryIO.Read || !h) return nullptr;
    const TMemoryIOState& m = Mem(h);
    available = std::max<int64_t>(m.Size - m.Position, 0);
    return static_cast<const Byte*>(m.Data) + m.Position;
}

// With 18 bytes asked at offset 100 and 10 delivered, the message says the file ends at byte 110,
// 8 bytes short. A zero count succeeds without a read; a negative one raises.
void TImageFileFormat::ReadExact(TImageHandle h, void* buffer, int64_t count, const char* what)
{
    int64_t at = Tell(h);
    int64_t got = count > 0 ? Read(h, buffer, count) : 0;
    if (got != count)
        throw EImagingError(fmx::Format("%s: file ends at byte %d, %d bytes short",
            {what, at + std::max<int64_t>(got, 0), count - std::max<int64_t>(got, 0)}));
}

bool TImageFileFormat::WriteAll(TImageHandle h, const void* buffer, int64_t count)
{
    return count <= 0 || Write(h, buffer, count) == count;
}

bool TImageFileFormat::BeginLoad(TImageHandle handle, TDynImageDataArray& images)
{
    ReleaseImageArray(images);
    return handle != nullptr;
}

bool TImageFileFormat::FinishLoad(TDynImageDataArray& images, bool loaded)
{
    if (!loaded) return false;
    bool ok = AreImagesValid(images);
    int32_t over = ReadOption(ImagingLoadOverrideFormat);
    if (ok && over != 0 && over != InvalidOption && IsFormatValid(TImageFormat(over)))
        for (TImageData& img : images) ChangeImageFormat(img, TImageFormat(over));
    return ok;
}

// Settles which images a writer takes, as FFirstIdx to FLastIdx, and corrects index in place for
// SaveImage. In a multi-image format with 5 images, -1 selects 0 to 4, 2 selects just 2 and 9
// falls back to 0. A single-image format uses one index, with 0 for any outside the array.
bool TImageFileFormat::BeginSave(TImageHandle handle, const TDynImageDataArray& images, int32_t& index)
{
    CheckOptionsValidity();
    if (!FCanSave || handle == nullptr) return false;
    if (images.empty()) throw EImagingError("Assertion failed: no images to save");
    const int32_t len = int32_t(images.size());
    if (!FIsMultiImageFormat) {
        if (index < 0 || index >= len) index = 0;
        FFirstIdx = FLastIdx = index;
        return IsImageValid(images[size_t(index)]);
    }
    if (index >= len) index = 0;
    if (index < 0) {
        index = 0;
        FFirstIdx = 0;
        FLastIdx = len - 1;
    } else {
        FFirstIdx = FLastIdx = index;
    }
    for (int32_t i = FFirstIdx; i <= FLastIdx; ++i)
        if (!IsImageValid(images[size_t(i)])) return false;
    return true;
}

namespace {

// Closes a handle on every path out of an entry point. The success path closes through
// CloseNow so that a failure to close (the last flush of a file) is reported; every other path
// aborts, so that a file being written keeps its earlier content.
struct THandleGuard {
    const TImageIOOps& IO;
    TImageHandle Handle = nullptr;
    void CloseNow()
    {
        // Cleared before the call, so if Close throws, the destructor finds no handle and does not
        // release it twice.
        TImageHandle h = Handle;
        Handle = nullptr;
        if (h) IO.Close(h);
    }
    // Closes on success, aborts otherwise; hands the outcome on.
    bool Finish(bool ok)
    {
        if (ok)
            CloseNow();
        else
            AbortNow();
        return ok;
    }
    void AbortNow()
    {
        TImageHandle h = Handle;
        Handle = nullptr;
        if (h) (IO.Abort ? IO.Abort : IO.Close)(h);
    }
    ~THandleGuard()
    {
        try {
            AbortNow();
        } catch (...) {
            // Already unwinding from the failure that matters.
        }
    }
};

} // namespace

// The guard lives inside the try block, so the handle is already released when the catch block
// frees the images and raises the error naming the file. The error raised for a failed TestFormat
// takes the same path.
bool TImageFileFormat::LoadFromFile(const std::string& fileName, TDynImageDataArray& images, bool onlyFirstLevel)
{
    if (!FCanLoad) return false;
    try {
        UseFileIO();
        CopyCurrentIO(FIO);
        THandleGuard g{FIO};
        g.Handle = FIO.Open(fileName.c_str(), false, nullptr);
        // Nothing seeks between this test and LoadImages, so TestFormat has to leave the position
        // where the reader expects it.
        if (!TestFormat(g.Handle))
            RaiseImagingError("File \"%s\" is not valid image in \"%s\" format.", {fileName, FName});
        bool ok = BeginLoad(g.Handle, images) && LoadImages(g.Handle, images, onlyFirstLevel);
        return FinishLoad(images, ok);
    } catch (...) {
        // A failed load hands back no half-filled array the caller would have to free.
        ReleaseImageArray(images);
        RaiseImagingError(
            "Error while loading images from file \"%s\" (file format: %s).", {fileName, FirstExtension()});
    }
}

bool TImageFileFormat::LoadFromStream(fmx::TStream& stream, TDynImageDataArray& images, bool onlyFirstLevel)
{
    if (!FCanLoad) return false;
    // Restored only after an exception; a load that succeeds or returns false leaves the stream
    // where the reader stopped.
    const int64_t start = stream.Position();
    try {
        UseStreamIO();
        CopyCurrentIO(FIO);
        THandleGuard g{FIO};
        g.Handle = FIO.Open(nullptr, false, &stream);
        if (!TestFormat(g.Handle))
            RaiseImagingError(
                "Stream %p does not contain valid image in \"%s\" format.", {static_cast<const void*>(&stream), FName});
        bool ok = BeginLoad(g.Handle, images) && LoadImages(g.Handle, images, onlyFirstLevel);
        return FinishLoad(images, ok);
    } catch (...) {
        ReleaseImageArray(images);
        stream.SetPosition(start);
        RaiseImagingError("Error while loading images from stream %p (file format: %s).",
            {static_cast<const void*>(&stream), FirstExtension()});
    }
}

bool TImageFileFormat::LoadFromMemory(const void* data, int64_t size, TDynImageDataArray& images, bool onlyFirstLevel)
{
    if (!FCanLoad) return false;
    try {
        UseMemoryIO();
        CopyCurrentIO(FIO);
        // Declared before the guard so that it outlives the handle pointing to it. The cast is
        // needed as one record serves both directions; a reader must not call Write here, as the
        // caller's block may be constant. A negative size counts as 0.
        TMemoryIOState state{const_cast<void*>(data), 0, std::max<int64_t>(size, 0)};
        THandleGuard g{FIO};
        g.Handle = FIO.Open(nullptr, false, &state);
        if (!TestFormat(g.Handle))
            RaiseImagingError(
                "Memory %p (%d Bytes) does not contain valid image in \"%s\" format.", {data, size, FName});
        bool ok = BeginLoad(g.Handle, images) && LoadImages(g.Handle, images, onlyFirstLevel);
        return FinishLoad(images, ok);
    } catch (...) {
        ReleaseImageArray(images);
        RaiseImagingError(
            "Error while loading images from memory %p (%d Bytes) (file format: %s).", {data, size, FirstExtension()});
    }
}

// A single-image format writes its images one after another to the same handle, in contrast to
// SaveToFile, which gives each its own file.
bool TImageFileFormat::SaveWithHandle(TImageHandle handle, const TDynImageDataArray& images, bool onlyFirstLevel)
{
    if (FIsMultiImageFormat || onlyFirstLevel) {
        int32_t index = onlyFirstLevel ? 0 : -1;
        return BeginSave(handle, images, index) && SaveImage(handle, images, index);
    }
    for (int32_t i = 0; i < int32_t(images.size()); ++i) {
        int32_t index = i;
        if (!(BeginSave(handle, images, index) && SaveImage(handle, images, index))) return false;
    }
    return true;
}

bool TImageFileFormat::SaveToFile(const std::string& fileName, const TDynImageDataArray& images, bool onlyFirstLevel)
{
    if (!FCanSave || !AreImagesValid(images)) return false;
    try {
        UseFileIO();
        CopyCurrentIO(FIO);
        if (FIsMultiImageFormat || onlyFirstLevel || images.size() == 1) {
            THandleGuard g{FIO};
            g.Handle = FIO.Open(fileName.c_str(), true, nullptr);
            // -1 asks a multi-image format for all images; BeginSave turns it into 0 for a
            // single-image one.
            int32_t index = onlyFirstLevel ? 0 : -1;
            return g.Finish(BeginSave(g.Handle, images, index) && SaveImage(g.Handle, images, index));
        }
        std::string ext = ExtensionWithoutDot(fileName);
        // Cuts the extension and its dot to put a three-digit number before it: three images saved
        // as sky.tga become sky000.tga, sky001.tga and sky002.tga.
        std::string base = ext.empty() ? fileName : fileName.substr(0, fileName.size() - ext.size() - 1);
        std::string dotExt = ext.empty() ? std::string() : "." + ext;
        for (int32_t i = 0; i < int32_t(images.size()); ++i) {
            // A guard for each file, so every file is closed before the next opens. When one
            // fails, those already finished stay.
            THandleGuard g{FIO};
            g.Handle = FIO.Open((base + fmx::Format("%.3d", {i}) + dotExt).c_str(), true, nullptr);
            int32_t index = i;
            if (!g.Finish(BeginSave(g.Handle, images, index) && SaveImage(g.Handle, images, index))) return false;
        }
        return true;
    } catch (...) {
        RaiseImagingError("Error while saving images to file \"%s\" (file format: %s).", {fileName, FirstExtension()});
    }
}

bool TImageFileFormat::SaveToStream(fmx::TStream& stream, const TDynImageDataArray& images, bool onlyFirstLevel)
{
    if (!FCanSave || !AreImagesValid(images)) return false;
    const int64_t start = stream.Position();
    try {
        UseStreamIO();
        CopyCurrentIO(FIO);
        THandleGuard g{FIO};
        g.Handle = FIO.Open(nullptr, true, &stream);
        return SaveWithHandle(g.Handle, images, onlyFirstLevel);
    } catch (...) {
        stream.SetPosition(start);
        RaiseImagingError("Error while saving images to stream %p (file format: %s).",
            {static_cast<const void*>(&stream), FirstExtension()});
    }
}

bool TImageFileFormat::SaveToMemory(void* data, int64_t& size, const TDynImageDataArray& images, bool onlyFirstLevel)
{
    if (!FCanSave || !AreImagesValid(images)) return false;
    const int64_t capacity = size;
    try {
        UseMemoryIO();
        CopyCurrentIO(FIO);
        TMemoryIOState state{data, 0, std::max<int64_t>(capacity, 0)};
        THandleGuard g{FIO};
        g.Handle = FIO.Open(nullptr, true, &state);
        bool ok = SaveWithHandle(g.Handle, images, onlyFirstLevel);
        // Taken from the final position, so a writer that goes back to patch a header must return
        // to the end of its data. It is set on a false result too, but not after an exception in
        // the save.
        size = state.Position;
        return ok;
    } catch (...) {
        RaiseImagingError("Error while saving images to memory %p (%d Bytes) (file format: %s).",
            {static_cast<const void*>(data), capacity, FirstExtension()});
    }
}

// With no override and a storable image the result shares the caller's pixels, so mustBeFreed is
// false. Otherwise it is a separate copy, which the caller has to free even when the result is
// false.
bool TImageFileFormat::MakeCompatible(const TImageData& image, TImageData& compatible, bool& mustBeFreed)
{
    compatible = TImageData{};
    mustBeFreed = false;
    int32_t over = ReadOption(ImagingSaveOverrideFormat);
    const bool overridden = over != 0 && over != InvalidOption && IsFormatValid(TImageFormat(over));
    if (!overridden && IsStorable(image)) {
        compatible = image;
        return true;
    }
    // The copy is owned until it is handed out, so a failed conversion frees it.
    TImageOwner converted;
    DuplicateImage(image, converted.Data());
    if (overridden) ChangeImageFormat(converted.Data(), TImageFormat(over));
    // The override may name a format this class cannot store, so the copy is checked again and
    // ConvertToStorable has the last word. Its default does nothing, and then the function returns
    // false.
    if (!IsStorable(converted.Data())) ConvertToStorable(converted.Data(), DescriptorOf(converted.Data().Format));
    const bool result = IsStorable(converted.Data());
    compatible = converted.Release();
    mustBeFreed = compatible.Bits != image.Bits;
    return result;
}

} // namespace vantrel
