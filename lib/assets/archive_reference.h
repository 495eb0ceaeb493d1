#pragma once
// Counted references on a package's zip archive, in a file or in memory, shared through the
// assets manager's registry. Each operation opens the archive and closes it again, so between
// operations the archive is complete on disk or in memory.

#include "framework/core/streams.h"
#include "lib/utils/zip_file.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel {

class TVantrelAssetsManager;
class TVantrelArchiveReferences;
class TVantrelArchiveReference;

// Writes a package's groups into the archive; the package supplies it when it saves.
using TStorePackageGroups = std::function<void(TVantrelArchiveReference& archive)>;

class TVantrelArchiveReference
{
public:
    TVantrelArchiveReference(TVantrelAssetsManager* manager, const std::string& id);
    virtual ~TVantrelArchiveReference();
    TVantrelArchiveReference(const TVantrelArchiveReference&) = delete;
    TVantrelArchiveReference& operator=(const TVantrelArchiveReference&) = delete;

    virtual fmx::TStream* GetStream() = 0;
    virtual bool GetIsOpened();

    // Opens are counted: only the first opens the archive and only the matching last Close
    // closes it (writing the directory), so an inner operation never pulls the archive away
    // from an outer one. Open() is for update; operations that only read open read-only.
    virtual void Open();
    // An open that only reads (a read-only file serves); an update inside it reopens.
    void OpenRead() { OpenFor(false); }
    virtual void Close();

    virtual bool FileExists(const std::string& name);
    // Adds an entry (deflated unless another method is named) from the stream's position to its
    // end; an entry of the same name is not replaced.
    virtual void AddFromStream(fmx::TStream& stream, const std::string& name, uint16_t compression = zcDeflate);
    // Copies the entry's whole content into the stream and sets it to position 0.
    virtual void ReadToStream(const std::string& name, fmx::TStream* stream, TZipHeader& localHeader);
    virtual void DeleteFile(const std::string& name);
    virtual void SaveToFile(const TStorePackageGroups& storeGroups, const std::string& fileName);
    virtual void SaveToStream(const TStorePackageGroups& storeGroups, fmx::TStream& stream);

    void IncRef();
    void DecRef();
    void CloseArchive();

    std::vector<std::string> GetFileNames();

    TVantrelAssetsManager* Manager() const { return FManager; }
    const std::string& Id() const { return FId; }
    TVantrelZipFile* Archive() const { return FArchive.get(); }
    int RefCount() const { return FRefCount.load(); }
    bool IsOpened() { return GetIsOpened(); }

protected:
    // Makes the stream the archive lives on; forWrite=false may find none (no file yet).
    virtual bool AcquireStream(bool forWrite) = 0;
    // Makes what an update wrote the archive's content; called once the archive closed well,
    // before ReleaseStream (which on its own drops an unfinished update).
    virtual void CommitStream() { }
    virtual void ReleaseStream() = 0;
    void OpenFor(bool forWrite);
    void StoreGroups(const TStorePackageGroups& storeGroups);
    // For the destructors of the subclasses, whose streams go with them.
    void ForceClose() noexcept;

    std::recursive_mutex FLock;

private:
    friend class TVantrelArchiveReferences;

    TVantrelAssetsManager* FManager;
    TVantrelArchiveReferences* FRegistry = nullptr;
    std::string FId;
    std::atomic<int32_t> FRefCount{0};
    std::atomic<int32_t> FOpenCount{0};
    std::unique_ptr<TVantrelZipFile> FArchive;
    bool FWritable = false;
};

class TVantrelFileArchiveReference : public TVantrelArchiveReference
{
public:
    using TVantrelArchiveReference::TVantrelArchiveReference;
    ~TVantrelFileArchiveReference() override;
    fmx::TStream* GetStream() override { return FStream.get(); }
    void SaveToFile(const TStorePackageGroups& storeGroups, const std::string& fileName) override;
    void SaveToStream(const TStorePackageGroups& storeGroups, fmx::TStream& stream) override;

protected:
    bool AcquireStream(bool forWrite) override;
    void CommitStream() override;
    void ReleaseStream() override;

private:
    // The file to read, or for an update a file writer that starts from its bytes and
    // replaces it on commit, so that an update cut short leaves the archive as it was.
    std::unique_ptr<fmx::TStream> FStream;
    bool FStreamWritable = false;
};

class TVantrelInMemoryArchiveReference : public TVantrelArchiveReference
{
public:
    using TVantrelArchiveReference::TVantrelArchiveReference;
    ~TVantrelInMemoryArchiveReference() override;
    fmx::TStream* GetStream() override { return FStream.get(); }
    void SaveToFile(const TStorePackageGroups& storeGroups, const std::string& fileName) override;
    void SaveToStream(const TStorePackageGroups& storeGroups, fmx::TStream& stream) override;
    // Takes a copy of the stream's content from its current position.
    void ApplyStream(fmx::TStream* stream);

protected:
    bool AcquireStream(bool forWrite) override;
    void ReleaseStream() override;

private:
    std::unique_ptr<fmx::TMemoryStream> FStream;
};

// The manager's registry: id (case-sensitive) to reference; it owns the references it holds.
class TVantrelArchiveReferences
{
public:
    explicit TVantrelArchiveReferences(TVantrelAssetsManager* manager) : FManager(manager) { }
    ~TVantrelArchiveReferences();
    TVantrelArchiveReferences(const TVantrelArchiveReferences&) = delete;
    TVantrelArchiveReferences& operator=(const TVantrelArchiveReferences&) = delete;

    TVantrelArchiveReference* CreateArchiveByFilename(const std::string& fileName);
    TVantrelArchiveReference* CreateArchiveByStream(const std::string& id, fmx::TStream* stream);
    TVantrelArchiveReference* CreateArchiveInMemory(const std::string& id);
    TVantrelArchiveReference* GetArchive(const std::string& id);
    bool ArchiveExists(const std::string& id);
    void CloseArchive(const std::string& id);
    void ClearArchives();

private:
    TVantrelArchiveReference* Register(std::unique_ptr<TVantrelArchiveReference> ref);

    TVantrelAssetsManager* FManager;
    std::recursive_mutex FLock;
    std::map<std::string, std::unique_ptr<TVantrelArchiveReference>> FItems;
};

} // namespace vantrel
