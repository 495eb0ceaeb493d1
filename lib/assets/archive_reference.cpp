/*
 * Shares zip archives among several users: a reference wraps an archive and its stream, and a
 * registry keeps the references by id. Nested opens are counted: the first acquires the stream,
 * and the last close writes the directory, commits and releases. An operation takes the recursive
 * lock, opens through a scope object, works on the archive and closes again. Subclasses supply the
 * stream: a file is updated as a copy that replaces it on commit, while an in-memory archive keeps
 * its bytes between opens. A separate use count decides when the registry frees a reference.
 */
#include "lib/assets/archive_reference.h"

#include "lib/utils/gzip_stream.h"

#include "framework/core/file_writer.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>

namespace vantrel {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kCopyBufferSize = 1 << 20;

// Copies the source's content from position 0 to the end of the target.
void CopyWhole(fmx::TStream& source, fmx::TStream& target)
{
    source.SetPosition(0);
    int64_t left = source.Size();
    // The buffer matches the content, from one byte up to 1 MiB: 2.5 MiB goes out as 1, 1 and 0.5
    // MiB, and an empty source writes nothing.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(left, 1), kCopyBufferSize)));
    while (left > 0) {
        int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
        source.ReadBuffer(buf.data(), n);
        target.WriteBuffer(buf.data(), n);
        left -= n;
    }
}

} // namespace

// --- reference ---

TVantrelArchiveReference::TVantrelArchiveReference(TVantrelAssetsManager* manager, const std::string& id)
    : FManager(manager), FId(id)
{ }

TVantrelArchiveReference::~TVantrelArchiveReference() = default;

// A positive open count is not enough: a missing or empty archive opened for reading has no open
// zip, and CloseArchive leaves a zip object behind in closed mode.
bool TVantrelArchiveReference::GetIsOpened()
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FArchive && FArchive->Mode() != zmClosed;
}

// Counts the open, then does real work only for the outermost one or for a writer inside a
// read-only one. Reading a missing or empty archive succeeds and stays counted, so readers must
// check FArchive and its mode before use.
void TVantrelArchiveReference::OpenFor(bool forWrite)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    bool first = FOpenCount.fetch_add(1) == 0;
    // With one reader open, a second reader returns here, while a writer goes on to the reopen
    // below; the archive then stays writable until the last close.
    if (!first && (!forWrite || FWritable)) return;
    try {
        if (!first) {
            // A read-only open inside which an update begins: reopen for writing. A read-only
            // archive has nothing pending, so closing it loses nothing.
            if (FArchive) FArchive->Close();
            ReleaseStream();
        }
        FWritable = forWrite;
        if (!AcquireStream(forWrite)) return; // nothing to read yet
        fmx::TStream* s = GetStream();
        s->SetPosition(0);
        if (!forWrite && s->Size() == 0) return; // an empty archive has no entries to read
        if (!FArchive) FArchive = std::make_unique<TVantrelZipFile>();
        FArchive->Open(s, forWrite ? zmReadWrite : zmRead);
    } catch (...) {
        // The zip goes before the stream it was opened on. The count is taken back because a
        // caller whose open threw makes no matching Close.
        FArchive.reset();
        ReleaseStream();
        FOpenCount.fetch_sub(1);
        throw;
    }
}

void TVantrelArchiveReference::Open() { OpenFor(true); }

void TVantrelArchiveReference::Close()
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (FOpenCount.load() <= 0) return;
    // fetch_sub returns the count before the subtraction: 2 means an outer open still needs the
    // archive, 1 means this was the last.
    if (FOpenCount.fetch_sub(1) != 1) return;
    // Moved out first, so FArchive is already null if the directory write or the commit throws.
    std::unique_ptr<TVantrelZipFile> archive = std::move(FArchive);
    try {
        if (archive) archive->Close(); // writes the directory in update mode
        // Must follow the zip's Close: the directory has to be in the stream before the stream
        // replaces the file.
        CommitStream();
    } catch (...) {
        ReleaseStream();
        throw;
    }
    archive.reset();
    ReleaseStream();
}

// Counts like Close, but keeps the closed zip object in FArchive, where the next OpenFor finds it
// and opens it again instead of making a new one.
void TVantrelArchiveReference::CloseArchive()
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (FOpenCount.load() <= 0) return;
    if (FOpenCount.fetch_sub(1) != 1) return;
    try {
        if (FArchive) FArchive->Close();
        CommitStream();
    } catch (...) {
        ReleaseStream();
        throw;
    }
    ReleaseStream();
}

// Ends the session whatever the open count. The subclasses call it from their own destructors,
// since by the time the base destructor runs their stream overrides can no longer be reached.
void TVantrelArchiveReference::ForceClose() noexcept
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FOpenCount.store(0);
    try {
        if (FArchive) FArchive->Close();
        CommitStream();
    } catch (...) {
        // Freeing cannot report a failed directory write; the file keeps its earlier content.
    }
    FArchive.reset();
    ReleaseStream();
}

namespace {
// Open ... Close around one operation, also when it fails.
class TOpenScope
{
public:
    // If the open throws, the destructor never runs, which is why OpenFor must undo its own count.
    TOpenScope(TVantrelArchiveReference& ref, bool forWrite, void (TVantrelArchiveReference::*open)(bool)) : FRef(ref)
    {
        (FRef.*open)(forWrite);
    }
    // A failed close must reach the caller, as it means the update was not written, hence
    // noexcept(false). While another exception is unwinding this scope, a second one would
    // terminate the program, so it is swallowed and the first goes on.
    ~TOpenScope() noexcept(false)
    {
        if (std::uncaught_exceptions() > FUncaught) {
            try {
                FRef.Close();
            } catch (...) { }
        } else {
            FRef.Close();
        }
    }

private:
    TVantrelArchiveReference& FRef;
    // Taken at construction, so a scope made while an older exception is already unwinding still
    // tells its own failure from that one.
    int FUncaught = std::uncaught_exceptions();
};
} // namespace

// The lock is declared before the scope and so outlives it: the closing work at the end of the
// function still runs under the lock.
#define VANTREL_ARCHIVE_SCOPE(write)                                                                                   \
    std::lock_guard<std::recursive_mutex> lock_(FLock);                                                                \
    TOpenScope scope_(*this, write, &TVantrelArchiveReference::OpenFor)

bool TVantrelArchiveReference::FileExists(const std::string& name)
{
    VANTREL_ARCHIVE_SCOPE(false);
    return FArchive && FArchive->Mode() != zmClosed && FArchive->IndexOf(name) >= 0;
}

void TVantrelArchiveReference::AddFromStream(fmx::TStream& stream, const std::string& name, uint16_t compression)
{
    VANTREL_ARCHIVE_SCOPE(true);
    FArchive->Add(stream, name, compression);
}

// Inflates the entry piece by piece straight into the target and checks it only at the end, so
// after an exception the target may already hold bytes of the entry. On success the target is
// rewound to 0.
void TVantrelArchiveReference::ReadToStream(const std::string& name, fmx::TStream* stream, TZipHeader& localHeader)
{
    if (!stream) return;
    VANTREL_ARCHIVE_SCOPE(false);
    if (!FArchive || FArchive->Mode() == zmClosed) throw EZipException("The specified file was not found");
    int index = FArchive->IndexOf(name);
    std::unique_ptr<fmx::TStream> entry = FArchive->Read(index, localHeader);
    TZipHeader central = FArchive->GetFileInfo(index);
    std::vector<uint8_t> buf(static_cast<size_t>(kCopyBufferSize));
    uLong crc = crc32(0, nullptr, 0);
    int64_t total = 0;
    try {
        for (;;) {
            int64_t n = entry->Read(buf.data(), static_cast<int64_t>(buf.size()));
            if (n <= 0) break;
            crc = crc32(crc, buf.data(), static_cast<uInt>(n));
            stream->WriteBuffer(buf.data(), n);
            total += n;
        }
    } catch (const fmx::EZLibError& e) {
        throw EZipException(fmx::Format("Zip entry \"%s\": %s", {name, e.Message()}));
    }
    // Length and checksum are compared with the central directory's record; localHeader is not
    // consulted for either.
    if (total != int64_t(central.UncompressedSize))
        throw EZipException(fmx::Format("Zip entry \"%s\" holds %d bytes, its directory says %d",
            {name, total, int64_t(central.UncompressedSize)}));
    if (static_cast<uint32_t>(crc) != central.CRC32)
        throw EZipException(fmx::Format("CRC error in zip entry \"%s\"", {name}));
    stream->SetPosition(0);
}

// A name that is not in the archive is no error, though the archive is still opened for writing
// and closed.
void TVantrelArchiveReference::DeleteFile(const std::string& name)
{
    VANTREL_ARCHIVE_SCOPE(true);
    if (FArchive && FArchive->IndexOf(name) >= 0) RemoveZipEntry(*FArchive, name);
}

std::vector<std::string> TVantrelArchiveReference::GetFileNames()
{
    VANTREL_ARCHIVE_SCOPE(false);
    if (!FArchive || FArchive->Mode() == zmClosed) return {};
    return FArchive->FileNames();
}

void TVantrelArchiveReference::StoreGroups(const TStorePackageGroups& storeGroups)
{
    // One update around all groups; the empty open/close also makes a valid empty archive.
    VANTREL_ARCHIVE_SCOPE(true);
    // Operations the callback makes on this reference nest inside the open above, for example 1 to
    // 2 and back to 1, so the directory is written once at the end and not per entry.
    if (storeGroups) storeGroups(*this);
}

// The base only updates the archive in its own stream and ignores the name; the file and in-memory
// references override this to copy the result out too.
void TVantrelArchiveReference::SaveToFile(const TStorePackageGroups& storeGroups, const std::string&)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    StoreGroups(storeGroups);
}

void TVantrelArchiveReference::SaveToStream(const TStorePackageGroups& storeGroups, fmx::TStream&)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    StoreGroups(storeGroups);
}

void TVantrelArchiveReference::IncRef() { FRefCount.fetch_add(1); }

// Dropping from 1 to 0 makes the registry destroy the reference, even if opens are still counted;
// the destructor's ForceClose then ends them.
void TVantrelArchiveReference::DecRef()
{
    // The registry frees this object: nothing may touch it afterwards.
    if (FRefCount.fetch_sub(1) - 1 <= 0 && FRegistry) FRegistry->CloseArchive(FId);
}

// --- file reference ---

TVantrelFileArchiveReference::~TVantrelFileArchiveReference() { ForceClose(); }

// A writable stream also serves readers, but a read-only one is replaced when a writer comes.
// False means there is no file to read; for writing, a missing file is no obstacle.
bool TVantrelFileArchiveReference::AcquireStream(bool forWrite)
{
    if (FStream && (FStreamWritable || !forWrite)) return true;
    FStream.reset();
    std::error_code ec;
    bool exists = fs::exists(Id(), ec);
    if (!forWrite) {
        if (!exists) return false;
        FStream = std::make_unique<fmx::TFileStream>(Id(), fmx::fmOpenRead | fmx::fmShareDenyNone);
    } else {
        // A copy of the archive is updated and renamed over it: the directory that the update
        // rewrites at the end of the data never overwrites the only one there is.
        fmx::TFileWriterOptions update;
        update.StartFromTarget = true;
        FStream = std::make_unique<fmx::TFileWriter>(Id(), update);
    }
    FStreamWritable = forWrite;
    return true;
}

void TVantrelFileArchiveReference::CommitStream()
{
    // The cast gives null for a read-only stream or none at all, so a reading session commits
    // nothing.
    if (auto* writer = dynamic_cast<fmx::TFileWriter*>(FStream.get())) writer->Commit();
}

void TVantrelFileArchiveReference::ReleaseStream()
{
    FStream.reset();
    FStreamWritable = false;
}

void TVantrelFileArchiveReference::SaveToFile(const TStorePackageGroups& storeGroups, const std::string& fileName)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // The update is committed when this open closes as the outermost one, so the source opened
    // below reads the finished archive from disk.
    StoreGroups(storeGroups);
    if (fileName == Id()) return;
    fmx::TFileStream source(Id(), fmx::fmOpenRead | fmx::fmShareDenyNone);
    // The target is replaced once the copy is whole, never removed first.
    fmx::WriteFileAtomically(fileName, [&](fmx::TStream& target) { CopyWhole(source, target); });
}

void TVantrelFileArchiveReference::SaveToStream(const TStorePackageGroups& storeGroups, fmx::TStream& stream)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    StoreGroups(storeGroups);
    fmx::TFileStream source(Id(), fmx::fmOpenRead | fmx::fmShareDenyNone);
    CopyWhole(source, stream);
}

// --- in-memory reference ---

TVantrelInMemoryArchiveReference::~TVantrelInMemoryArchiveReference() { ForceClose(); }

bool TVantrelInMemoryArchiveReference::AcquireStream(bool)
{
    if (!FStream) FStream = std::make_unique<fmx::TMemoryStream>();
    return true;
}

// The stream is the archive's only storage, so it is rewound and kept, where the file reference
// drops its stream.
void TVantrelInMemoryArchiveReference::ReleaseStream()
{
    if (FStream) FStream->SetPosition(0);
}

// Replaces the content with what lies between the source's position and its end: a 100-byte stream
// at position 40 gives 60 bytes. Null keeps the old content; a source at its end leaves an empty
// archive.
void TVantrelInMemoryArchiveReference::ApplyStream(fmx::TStream* stream)
{
    if (!stream) return;
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (!FStream) FStream = std::make_unique<fmx::TMemoryStream>();
    int64_t n = stream->Size() - stream->Position();
    FStream->SetSize(0);
    FStream->SetPosition(0);
    if (n > 0) FStream->CopyFrom(*stream, n);
    FStream->SetPosition(0);
}

void TVantrelInMemoryArchiveReference::SaveToFile(const TStorePackageGroups& storeGroups, const std::string& fileName)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    StoreGroups(storeGroups);
    try {
        fmx::WriteFileAtomically(fileName, [&](fmx::TStream& target) { CopyWhole(*FStream, target); });
    } catch (...) {
        FStream->SetPosition(0);
        throw;
    }
    FStream->SetPosition(0);
}

void TVantrelInMemoryArchiveReference::SaveToStream(const TStorePackageGroups& storeGroups, fmx::TStream& stream)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    StoreGroups(storeGroups);
    CopyWhole(*FStream, stream);
    FStream->SetPosition(0);
}

// --- registry ---

TVantrelArchiveReferences::~TVantrelArchiveReferences() { ClearArchives(); }

// The caller holds the registry lock and has found the id free. The new reference starts with a
// use count of 1, which belongs to whoever asked for it.
TVantrelArchiveReference* TVantrelArchiveReferences::Register(std::unique_ptr<TVantrelArchiveReference> ref)
{
    ref->FRegistry = this;
    ref->IncRef();
    TVantrelArchiveReference* raw = ref.get();
    FItems[ref->Id()] = std::move(ref);
    return raw;
}

// Each call adds one use that a DecRef must give back, whether the reference is new or found. The
// name serves as the key just as it is passed.
TVantrelArchiveReference* TVantrelArchiveReferences::CreateArchiveByFilename(const std::string& fileName)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    auto it = FItems.find(fileName);
    if (it != FItems.end()) {
        it->second->IncRef();
        return it->second.get();
    }
    return Register(std::make_unique<TVantrelFileArchiveReference>(FManager, fileName));
}

// If the id is already registered, the stream is ignored and the existing archive keeps its
// content.
TVantrelArchiveReference* TVantrelArchiveReferences::CreateArchiveByStream(const std::string& id, fmx::TStream* stream)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    auto it = FItems.find(id);
    if (it != FItems.end()) {
        it->second->IncRef();
        return it->second.get();
    }
    auto ref = std::make_unique<TVantrelInMemoryArchiveReference>(FManager, id);
    ref->ApplyStream(stream);
    return Register(std::move(ref));
}

TVantrelArchiveReference* TVantrelArchiveReferences::CreateArchiveInMemory(const std::string& id)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    auto it = FItems.find(id);
    if (it != FItems.end()) {
        it->second->IncRef();
        return it->second.get();
    }
    return Register(std::make_unique<TVantrelInMemoryArchiveReference>(FManager, id));
}

// Adds no use: the pointer is good only while someone else's use keeps the reference registered.
TVantrelArchiveReference* TVantrelArchiveReferences::GetArchive(const std::string& id)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    auto it = FItems.find(id);
    return it == FItems.end() ? nullptr : it->second.get();
}

bool TVantrelArchiveReferences::ArchiveExists(const std::string& id) { return GetArchive(id) != nullptr; }

void TVantrelArchiveReferences::CloseArchive(const std::string& id)
{
    std::unique_ptr<TVantrelArchiveReference> gone;
    std::lock_guard<std::recursive_mutex> lock(FLock);
    auto it = FItems.find(id);
    if (it == FItems.end()) return;
    // The entry leaves the map before the object dies, so no lookup can find it half destroyed.
    // DecRef passes the object's own id, so id must not be read after the reset.
    gone = std::move(it->second);
    FItems.erase(it);
    gone.reset();
}

// Frees the references whatever their use counts, so pointers handed out earlier are dead
// afterwards. Each is taken out of the map before its destructor closes the archive.
void TVantrelArchiveReferences::ClearArchives()
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    while (!FItems.empty()) {
        std::unique_ptr<TVantrelArchiveReference> gone = std::move(FItems.begin()->second);
        FItems.erase(FItems.begin());
    }
}

} // namespace vantrel
