#pragma once
// Asset packages: a manager owns packages, a package owns one group per media kind, a group
// owns the assets of one asset class keyed by GUID, and an asset may own sub-groups of further
// assets (a model asset keeps its textures there). Every package is backed by a zip archive
// reached through a counted archive reference, in which groups and assets store themselves.

#include "framework/core/classes.h"
#include "framework/core/file_names.h"
#include "framework/core/guid.h"
#include "framework/core/streams.h"
#include "framework/math/math3d.h"
#include "lib/defs/load_options.h"
#include "lib/utils/zip_file.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <span>
#include <string_view>
#include <vector>

namespace fmx {
class TBitmap;
class TJSONObject;
} // namespace fmx

namespace vantrel {

class TVantrelArchiveReference;
class TVantrelArchiveReferences;
class TVantrelAssetsManager;
class TVantrelAssetsPackage;
class TVantrelAssetsGroup;
class TVantrelAsset;
class TModelDef;
class TVantrelTextureBitmap;

class EVantrelAssetsException : public fmx::EAbort
{
public:
    using fmx::EAbort::EAbort;
};

enum class TVantrelPackageEvent : int32_t {
    PackageModified = 0,
    PackageInitialize = 1,
    PackageClear = 2,
    PackageName = 3,
    PackageLoad = 4,
    PackageAssign = 5,
    GroupsModified = 6,
    GroupAssign = 7,
    GroupAdd = 8,
    GroupRemove = 9,
    GroupClear = 10,
    AssetsModified = 11,
    AssetAdd = 12,
    AssetRemove = 13,
    AssetClear = 14
};
// (sender package, event, item or null)
using TOnPackageEvent = std::function<void(TVantrelAssetsPackage*, TVantrelPackageEvent, fmx::TObject*)>;

enum class TVantrelLevelOfDetail : int32_t { LowQuality, MediumQuality, HighQuality, ExcellentQuality };

enum class TAssetState : int32_t { asUndef = 0, asLoading = 1, asLoaded = 2, asStoring = 3, asStored = 4 };

enum TAssetImportFlag : uint8_t { StrictFileName = 0, Cached = 1 };
struct TAssetImportFlags {
    uint8_t Mask = 0;
    constexpr TAssetImportFlags() = default;
    constexpr TAssetImportFlags(std::initializer_list<TAssetImportFlag> flags)
    {
        for (auto f : flags) Mask |= uint8_t(1u << f);
    }
    constexpr bool Contains(TAssetImportFlag f) const { return (Mask >> f) & 1u; }
    constexpr bool IsEmpty() const { return Mask == 0; }
};

// The class-level side of an asset class: its media kind, its extensions and the operations
// that act on the class (make an asset, import one into a group).
struct TVantrelAssetClassInfo {
    fmx::TClass Class = nullptr; // run-time class: qualified name and ancestry
    const TVantrelAssetClassInfo* Parent = nullptr;
    int32_t GroupId = -1; // -1: no media kind (base and stream classes)
    std::string_view GroupDescr;
    std::span<const std::string_view> SupportedExtensions; // a constant list, lower case
    std::unique_ptr<TVantrelAsset> (*Create)(TVantrelAssetsGroup* AGroup) = nullptr;
    // Returns the new asset, already entered in AGroup's dictionary; null when nothing was made.
    TVantrelAsset* (*ImportFromFile)(
        TVantrelAssetsGroup* AGroup, const std::string& AFilename, TAssetImportFlags AFlags) = nullptr;
    TVantrelAsset* (*ImportFromStream)(TVantrelAssetsGroup* AGroup, const std::string& AFilename, fmx::TStream* AStream,
        TAssetImportFlags AFlags) = nullptr;

    std::string QualifiedName() const { return Class->QualifiedName(); }
    std::string_view ShortName() const { return Class->Name; }
    // Exact, case-sensitive: callers lower-case first.
    bool IsExtensionSupported(std::string_view AExt) const;
    bool InheritsFrom(const TVantrelAssetClassInfo* AOther) const;
};
using TVantrelAssetClass = const TVantrelAssetClassInfo*;

// The ten media kinds by index: class, name, and the plural second name older packages use.
struct TVantrelMediaKind {
    TVantrelAssetClass (*AssetClass)();
    std::string_view Name;
    std::string_view SecondName;
};
const std::array<TVantrelMediaKind, 10>& StandardMediaKinds();

// The first standard class (kind order) that lists AExt; null when none. Case-sensitive.
TVantrelAssetClass GetSupportedAssetClass(std::string_view AExt);
// The asset classes by qualified name ("Vantrel.AssetsManager.TVantrelTextureAsset").
TVantrelAssetClass FindAssetClassByName(std::string_view AQualifiedName);

// Start-up and shut-down of the unit: the twelve classes with the framework's class registry,
// and the view of texture assets, packages and groups that the definitions use.
void RegisterAssetClasses();
void UnregisterAssetClasses();

// The text of an archive entry (a leading UTF-8 byte-order mark dropped); empty when absent.
std::string ReadArchiveText(TVantrelArchiveReference* AArchive, const std::string& AName);
// A group or asset description parsed: a text that is no JSON object raises
// EVantrelAssetsException naming the entry and the parser's reason, so that a damaged
// description never drops its assets unnoticed.
std::unique_ptr<fmx::TJSONObject> ParseDescription(const std::string& AText, const std::string& AName);
// An entry name split at "/" and "\", empty components kept.
std::vector<std::string> SplitArchivePath(std::string_view APath);

// A package file name with its placeholders ("{HOME}", "{ASSETS}", "{DOCS}", "{LIB}",
// "{PUBLIC}", "{DOWNLOADS}", "{SHARED_DOCS}", "{SHARED_DOWNLOADS}", any letter case) replaced
// by the user's folders; an unknown brace group stays as it is. A relative result is taken
// against the program's folder.
std::string ResolvePackagePath(const std::string& APath);
// Whether a file can be created in AFolder: a unique temporary file made exclusively there,
// then removed.
bool CanWriteToFolder(const std::string& AFolder);

// The file-name part of a path and its extension, by the shared rule of framework/core/file_names.h.
inline std::string ExtractAssetFileName(std::string_view APath) { return fmx::ExtractFileName(APath); }
inline std::string ExtractAssetFileExt(std::string_view APath) { return fmx::ExtractFileExt(APath); }

// ------------------------------------------------------------------------- collections

class TVantrelAssetsGroupCollection : public fmx::TOwnedCollection
{
public:
    // AOwner: the package (its groups) or an asset (its sub-groups).
    explicit TVantrelAssetsGroupCollection(fmx::TPersistent* AOwner);
    TVantrelAssetsGroup* Items(int AIndex) const;
    // The owner package, or the package of the owner asset's group (nested sub-groups
    // included); null for the sub-groups of a free-standing asset.
    TVantrelAssetsPackage* Package() const;
    TVantrelAsset* OwnerAsset() const;
};

class TVantrelAssetsPackageCollection : public fmx::TOwnedCollection
{
public:
    explicit TVantrelAssetsPackageCollection(TVantrelAssetsManager* AOwner);
    TVantrelAssetsPackage* Items(int AIndex) const;
};

// The GUID-keyed asset dictionary of a group. It owns its assets: a removed entry frees its
// asset, with the group's AssetRemove events around the freeing.
class TVantrelAssetDictionary : public fmx::TDictionary<fmx::TGUID, std::unique_ptr<TVantrelAsset>>
{
public:
    explicit TVantrelAssetDictionary(TVantrelAssetsGroup* AGroup) : FGroup(AGroup) { }
    ~TVantrelAssetDictionary() override;

protected:
    void ValueNotify(const std::unique_ptr<TVantrelAsset>& AValue, fmx::TCollectionNotification AAction) override;

private:
    TVantrelAssetsGroup* FGroup;
};

// ------------------------------------------------------------------------------- group

class TVantrelAssetsGroup : public fmx::TCollectionItem
{
    FMX_CLASS_INFO(TVantrelAssetsGroup, fmx::TCollectionItem, "Vantrel.AssetsManager")
public:
    explicit TVantrelAssetsGroup(fmx::TCollection* ACollection);
    TVantrelAssetsGroup(fmx::TCollection* ACollection, TVantrelAssetClass AAssetClass); // CreateForAsset
    ~TVantrelAssetsGroup() override;

    void Initialize(TVantrelAssetClass AAssetClass);

    std::string DisplayName() const override { return FDescr; }
    void SetDisplayName(const std::string& AValue) { FDescr = AValue; }
    TVantrelAsset* OwnerAsset() const { return FOwnerAsset; }
    TVantrelAssetClass AssetClass() const { return FAssetClass; }
    TVantrelAssetDictionary* Assets() const { return FAssets.get(); }
    TVantrelAssetsPackage* Package() const;
    // The package's index of this group's name; -1 outside a package.
    int32_t GroupIndex() const;

    // Short class name; without a class, the standard class of GroupIndex (which the group
    // then takes), else "TVantrelAsset".
    std::string GetAssetClassName();
    // A registered asset class by name; an unknown name sets the base class, a registered
    // class of another kind changes nothing.
    void SetAssetClassName(const std::string& AName);

    // The first asset whose Filename is AFilename (strict) or whose file-name part is AFilename's
    // (not strict). A path (not a bare name) finds an asset that knows the file it was made for
    // (SourceFile) only when it names that same file: a file of the same name in another folder
    // is another asset.
    TVantrelAsset* FindAssetByFilename(const std::string& AFilename, bool AStrict) const;
    TVantrelAsset* GetAssetFromId(const fmx::TGUID& AId) const;
    TVantrelAsset* GetAssetFromFile(const std::string& AFilename, bool AStrict);
    TVantrelAsset* GetAssetFromStream(const std::string& AFilename, fmx::TStream* AStream, bool AStrict);
    // The asset's SourceFile is the file AFilename names when it is a path.
    TVantrelAsset* AddEmptyAsset(const std::string& AFilename, bool AStrict);
    // Null without an asset class; the dictionary's duplicate error when AId is present.
    TVantrelAsset* AddEmptyAsset(const fmx::TGUID& AId);
    // Takes the asset over when it is added (true); false (asset freed) for a GUID that is
    // present; EVantrelAssetsException for an asset of another class (asset freed).
    virtual bool AddAsset(std::unique_ptr<TVantrelAsset> AAsset);
    // Enters an asset made on this group by a class import.
    TVantrelAsset* EnterAsset(std::unique_ptr<TVantrelAsset> AAsset);

    // Empties the group; with ADeleteInArchive its entries go from the package archive too.
    void Clear(bool ADeleteInArchive);
    void Delete() { Clear(true); }
    void Assign(const fmx::TPersistent* ASource) override;

    std::string GetArchivePath() const;
    static std::string GetJSONPath(const std::string& AFolder) { return AFolder + "/group.json"; }
    void StoreToArchive(TVantrelArchiveReference* AArchive);
    std::unique_ptr<fmx::TJSONObject> ToJSON() const;
    // "Id" is required; "Descr" names the group.
    void FromJSON(const fmx::TJSONObject* AValue);
    // A group read from AFolder's "group.json" and added to ACollection; null when the
    // description is missing, does not parse, or names no asset class.
    static TVantrelAssetsGroup* LoadFromArchive(
        TVantrelAssetsGroupCollection* ACollection, TVantrelArchiveReference* AArchive, const std::string& AFolder);

    int64_t GetSize() const;
    std::string Log(const std::string& AIndent) const;

    // Raises AEvent on the group's package when it has one and a handler is assigned.
    void DoEvent(TVantrelPackageEvent AEvent, bool AAfter, fmx::TObject* AItem) const;

private:
    friend class TVantrelAssetDictionary;
    friend class TVantrelAsset;
    void DoAssetNotify(std::unique_ptr<TVantrelAsset>& AValue, fmx::TCollectionNotification AAction);
    TVantrelAsset* NewAsset(const fmx::TGUID* AId, const std::string& AFilename);

    std::string FDescr;
    TVantrelAsset* FOwnerAsset = nullptr; // not owned
    TVantrelAssetClass FAssetClass = nullptr;
    std::unique_ptr<TVantrelAssetDictionary> FAssets;
    bool FDestroying = false;
};

// ----------------------------------------------------------------------------- package

class TVantrelAssetsPackage : public fmx::TCollectionItem
{
    FMX_CLASS_INFO(TVantrelAssetsPackage, fmx::TCollectionItem, "Vantrel.AssetsManager")
public:
    explicit TVantrelAssetsPackage(fmx::TCollection* ACollection);
    ~TVantrelAssetsPackage() override;

    void Initialize();
    std::string DisplayName() const override { return FDescr; }
    void SetDisplayName(const std::string& AValue);
    const fmx::TGUID& GUID() const { return FGUID; }
    const std::string& Filename() const { return FFilename; }
    // Takes the name as given (placeholders kept); a non-empty one is resolved, its folder
    // probed for write access (none: Filename emptied, fmx::Exception) and, in a manager,
    // the file read (or created when only its folder exists).
    void SetFilename(const std::string& AValue);
    TVantrelAssetsGroupCollection* Groups() const { return FGroups.get(); }
    // Assigns the items of AGroups (initializing first when there is no collection).
    void SetGroups(const TVantrelAssetsGroupCollection* AGroups);
    // Reads the file again when the package has a file name.
    void Refresh();
    TVantrelAssetsManager* Manager() const;
    bool HasArchive() const { return FArchive != nullptr; }
    // The attached archive reference, made on demand: in memory (named after the package)
    // without a file name, else on the file.
    TVantrelArchiveReference* GetArchive();
    TVantrelArchiveReference* Archive() { return GetArchive(); }

    TOnPackageEvent OnModifyBefore;
    TOnPackageEvent OnModifyAfter;

    TVantrelAssetsGroup* AddGroup(TVantrelAssetClass AAssetClass);
    // Null outside the collection. For indexes 0 to 9 the group there must bear one of the
    // two names of that kind; else it is looked up by name (after a log line).
    TVantrelAssetsGroup* GetGroup(int32_t AIdx);
    TVantrelAssetsGroup* GetGroup(std::string_view AName) const;
    int32_t GetGroupIndex(std::string_view AName) const;
    int32_t GetGroupIndex(const TVantrelAssetsGroup* AGroup) const;
    TVantrelAssetsGroup* GetGroupByExtension(std::string_view AExt) const;
    void RemoveGroup(int32_t AIdx);
    void RemoveGroup(std::string_view AName);
    void ClearGroup(int32_t AIdx, bool ADeleteInArchive);

    TVantrelAsset* FindAsset(const std::string& AFilename, bool AStrict) const;
    bool AssetExists(const std::string& AFilename) const { return FindAsset(AFilename, false) != nullptr; }
    TVantrelAsset* GetAssetFromId(int32_t AGroup, const fmx::TGUID& AId);
    TVantrelAsset* GetAssetFromFile(int32_t AGroup, const std::string& AFilename);
    TVantrelAsset* GetAssetFromFile(std::string_view AGroupName, const std::string& AFilename);
    TVantrelAsset* GetAssetFromStream(int32_t AGroup, const std::string& AFilename, fmx::TStream* AStream);
    TVantrelAsset* GetOwnerAssetFromFile(TVantrelAsset* AOwner, int32_t AGroup, const std::string& AFilename);
    TVantrelAsset* GetOwnerAssetFromStream(
        TVantrelAsset* AOwner, int32_t AGroup, const std::string& AFilename, fmx::TStream* AStream);
    TVantrelAsset* GetOwnerAssetFromId(TVantrelAsset* AOwner, int32_t AGroup, const fmx::TGUID& AId);
    TVantrelAsset* FindAssetByArchivePath(std::string_view APath) const;
    TVantrelAsset* AddAssetFromFile(const std::string& AFilename);

    // Releases the archive reference (one count).
    void Close();
    // Removes all groups (their assets freed); with ADeleteInArchive every archive entry too.
    void Clear(bool ADeleteInArchive);
    void Delete() { Clear(true); }
    // Nothing without an attached archive; else every group is stored and the archive copied.
    void SaveToFile(const std::string& AFilename);
    void SaveToStream(fmx::TStream& AStream);
    // Closes and clears the package, attaches the archive and reads its groups and assets in
    // the archive's entry order; the standard groups it lacked follow. A failure leaves the
    // package cleared with the archive attached.
    void LoadFromFile(const std::string& AFilename);
    void LoadFromStream(fmx::TStream& AStream);
    void Assign(const fmx::TPersistent* ASource) override;

    void SetUserLoadOptions(const TVantrelLoadOptions& AOptions);
    void UnsetUserLoadOptions();
    bool UserLoadOptionsActive() const { return FUserOptionsSet; }
    const TVantrelLoadOptions& UserLoadOptions() const { return FUserOptions; }

    int64_t GetSize() const;
    std::string Log() const;

    void DoEvent(TVantrelPackageEvent AEvent, bool AAfter, fmx::TObject* AItem);

private:
    void StoreGroups(TVantrelArchiveReference& AArchive);
    void ReadArchiveContents();
    void ReadArchiveContentsChecked();

    TVantrelArchiveReference* FArchive = nullptr; // one count held; the registry owns it
    std::string FFilename;
    fmx::TGUID FGUID;
    std::string FDescr;
    std::unique_ptr<TVantrelAssetsGroupCollection> FGroups;
    bool FUserOptionsSet = false;
    TVantrelLoadOptions FUserOptions;
};

// ----------------------------------------------------------------------------- manager

class TVantrelAssetsManager : public fmx::TComponent
{
    FMX_CLASS_INFO(TVantrelAssetsManager, fmx::TComponent, "Vantrel.AssetsManager")
public:
    explicit TVantrelAssetsManager(fmx::TComponent* AOwner = nullptr);
    ~TVantrelAssetsManager() override;

    TVantrelArchiveReferences* ArchiveReferences() const { return FArchiveReferences.get(); }
    TVantrelAssetsPackageCollection* Packages() const { return FPackages.get(); }
    TVantrelLevelOfDetail LOD = TVantrelLevelOfDetail::LowQuality;

    virtual TVantrelAssetsPackage* AddEmptyPackage(const std::string& AName);
    virtual int32_t GetPackageIndex(const fmx::TGUID& AId) const;
    virtual int32_t GetPackageIndex(std::string_view AName) const;
    virtual TVantrelAssetsPackage* GetPackage(const fmx::TGUID& AId) const;
    virtual TVantrelAssetsPackage* GetPackage(std::string_view AName) const;
    virtual void RemovePackage(const fmx::TGUID& AId);
    virtual void RemovePackage(std::string_view AName);
    void ClearPackages();
    void Refresh();
    // A package named after the file-name part, read from the whole file name.
    virtual TVantrelAssetsPackage* LoadPackageFromFile(const std::string& AFilename);
    virtual int64_t GetSize() const;

private:
    std::unique_ptr<TVantrelArchiveReferences> FArchiveReferences;
    std::unique_ptr<TVantrelAssetsPackageCollection> FPackages;
};

// ------------------------------------------------------------------------------ assets

class TVantrelAsset : public fmx::TPersistent
{
    FMX_CLASS_INFO(TVantrelAsset, fmx::TPersistent, "Vantrel.AssetsManager")
public:
    // AGroup: the owning group, or null for a free-standing asset. The asset is not entered in
    // the group's dictionary here.
    explicit TVantrelAsset(TVantrelAssetsGroup* AGroup);
    ~TVantrelAsset() override;

    static TVantrelAssetClass StaticAssetClass();
    virtual TVantrelAssetClass AssetClass() const { return StaticAssetClass(); }

    TVantrelAssetsGroup* Group() const { return FGroup; }
    TVantrelAssetsGroupCollection* SubGroups() const { return FSubGroups.get(); }
    const fmx::TGUID& Id() const { return FId; }
    void SetId(const fmx::TGUID& AId) { FId = AId; }
    const std::string& Filename() const { return FFilename; }
    void SetFilename(const std::string& AValue) { FFilename = AValue; }
    const std::string& Extension() const { return FExtension; }
    void SetExtension(const std::string& AValue) { FExtension = AValue; }
    bool Cached() const { return FCached; }
    // The absolute, normal path of the file the asset was made for; empty when unknown (an
    // asset read from a package archive). Kept in memory only.
    const std::string& SourceFile() const { return FSourceFile; }
    void SetSourceFile(const std::string& AValue) { FSourceFile = AValue; }
    // The form SourceFile takes for a file name (relative names against the working folder).
    static std::string SourceFileOf(const std::string& AFilename);
    bool IsStandalone() const { return FIsStandalone; }
    void SetIsStandalone(bool AValue) { FIsStandalone = AValue; }
    TAssetState State() const { return FState; }
    // The package of the asset's group; null for a free-standing asset.
    TVantrelAssetsPackage* Package() const;

    TVantrelAssetsGroup* AddSubGroup(TVantrelAssetClass AAssetClass);
    TVantrelAssetsGroup* GetSubGroup(int32_t AIdx) const;
    TVantrelAssetsGroup* GetSubGroup(std::string_view AName) const;
    int32_t GetSubGroupIndex(std::string_view AName) const;
    int32_t GetSubGroupIndex(const TVantrelAssetsGroup* AGroup) const;
    TVantrelAssetsGroup* GetSubGroupByExtension(std::string_view AExt) const;
    void RemoveSubGroup(int32_t AIdx);
    void RemoveSubGroup(std::string_view AName);
    void ClearSubGroup(int32_t AIdx);
    TVantrelAsset* FindSubAsset(const std::string& AFilename, bool AStrict) const;
    bool SubAssetExists(const std::string& AFilename, bool AStrict) const { return FindSubAsset(AFilename, AStrict); }
    TVantrelAsset* AddSubAssetFromFile(const std::string& AFilename);
    TVantrelAsset* GetSubAssetFromId(int32_t AIdx, const fmx::TGUID& AId) const;
    TVantrelAsset* GetSubAssetFromFile(int32_t AIdx, const std::string& AFilename) const;
    TVantrelAsset* GetSubAssetFromStream(int32_t AIdx, const std::string& AFilename, fmx::TStream* AStream) const;

    // The group's folder, "/", the GUID text.
    virtual std::string GetArchivePath() const;
    static std::string GetJSONPath(const std::string& AFolder) { return AFolder + "/asset.json"; }
    virtual void StoreToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupFolder);
    virtual void LoadContentFromArchive(TVantrelArchiveReference*, const std::string&) { }
    // The asset of AAssetFolder's "asset.json" in AGroup (made, or the one of that GUID the
    // group has), with its content and sub-assets; null without a description or class.
    static TVantrelAsset* LoadFromArchive(
        TVantrelArchiveReference* AArchive, TVantrelAssetsGroup* AGroup, const std::string& AAssetFolder);
    // Opens the file for reading and calls the instance ImportFromStream.
    virtual void ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags);
    virtual void ImportFromStream(const std::string& AFilename, fmx::TStream* AStream, TAssetImportFlags AFlags) = 0;
    // Rewrites the asset (and, first, its whole group when missing) in the package archive.
    void UpdateInArchive();
    virtual int64_t GetSize() const;
    virtual std::unique_ptr<fmx::TJSONObject> ToJSON() const;
    virtual void FromJSON(const fmx::TJSONObject* AValue);
    std::string Log(const std::string& AIndent) const;

protected:
    // Replaces AName in the archive with AStream's content from its position (delete, then add).
    static void ReplaceEntry(TVantrelArchiveReference* AArchive, const std::string& AName, fmx::TStream& AStream,
        uint16_t ACompression = zcDeflate);
    void WriteDescription(TVantrelArchiveReference* AArchive, const std::string& AGroupFolder);
    // The content entry: the asset's folder, "/", the file-name part of Filename.
    std::string ContentEntryName() const;

    TVantrelAssetsGroup* FGroup;
    std::unique_ptr<TVantrelAssetsGroupCollection> FSubGroups;
    fmx::TGUID FId;
    std::string FFilename;
    std::string FExtension;
    std::string FSourceFile;
    bool FCached = false;
    bool FIsStandalone = false;
    int32_t FReadingFromArchive = 0;
    TAssetState FState = TAssetState::asUndef;

private:
    friend class TVantrelAssetsGroup;
};

class TVantrelTextureAsset : public TVantrelAsset
{
    FMX_CLASS_INFO(TVantrelTextureAsset, TVantrelAsset, "Vantrel.AssetsManager")
public:
    explicit TVantrelTextureAsset(TVantrelAssetsGroup* AGroup);
    ~TVantrelTextureAsset() override;
    static TVantrelAssetClass StaticAssetClass();
    TVantrelAssetClass AssetClass() const override { return StaticAssetClass(); }

    const std::string& OriginalFilename() const { return FOriginalFilename; }
    // The folder tree that file-borne texture names must stay in; empty: no restriction
    // (a file the user named). Taken from the running load when the asset is imported.
    const std::string& BaseFolder() const { return FBaseFolder; }
    void SetBaseFolder(const std::string& AValue) { FBaseFolder = AValue; }

    // The decoded bitmap, decoded and kept on first use (owned by the asset); null when the
    // image is not found or its path is refused.
    fmx::TBitmap* Bitmap() { return GetBitmap(); }
    // The same bitmap as the engine's texture bitmap: what the asset decodes itself is one
    // whenever a texture-bitmap class is installed (null otherwise).
    TVantrelTextureBitmap* TextureBitmap();
    virtual fmx::TBitmap* GetBitmap();
    virtual std::unique_ptr<fmx::TBitmap> LoadBitmapFromArchive(TVantrelArchiveReference* AArchive);
    // Frees the decoded image when the package archive holds the image's bytes (it is decoded
    // again from there when asked for); the flips named are those the definitions made on the
    // freed image, made again on the next decode. False when nothing was freed.
    bool ReleaseDecodedImage(bool AFlippedVertically, bool AFlippedHorizontally);
    // Takes ABitmap over as the asset's bitmap; returns the bitmap kept (ABitmap, or the
    // texture bitmap made from it when that class is installed).
    virtual fmx::TBitmap* ImportFromCachedBitmap(const std::string& AFilename, std::unique_ptr<fmx::TBitmap> ABitmap);

    // Class operations.
    static TVantrelAsset* ClassImportFromFile(
        TVantrelAssetsGroup* AGroup, const std::string& AFilename, TAssetImportFlags AFlags);
    static TVantrelAsset* ClassImportFromStream(
        TVantrelAssetsGroup* AGroup, const std::string& AFilename, fmx::TStream* AStream, TAssetImportFlags AFlags);

    using TVantrelAsset::ImportFromFile;
    void ImportFromStream(const std::string& AFilename, fmx::TStream* AStream, TAssetImportFlags AFlags) override;
    void StoreToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupFolder) override;
    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    void FromJSON(const fmx::TJSONObject* AValue) override;

private:
    std::unique_ptr<fmx::TBitmap> DecodeFile(const std::string& APath);
    void ApplyLoaderLimits(fmx::TBitmap& ABitmap);
    // Writes the bytes the cached image was decoded from as the content entry; false when they
    // cannot serve (no such bytes, a format the archive's reading does not decode, a resized
    // image).
    bool StoreSourceBytes(TVantrelArchiveReference* AArchive);

    std::string FOriginalFilename;
    std::string FBaseFolder;
    bool FNamesFromFile = false; // read from a description: only the bare name is looked for
    // Where the cached image came from: the file decoded, or the stream being imported (only
    // during the import); and whether the loader's limits resized it.
    std::string FDecodedFile;
    fmx::TStream* FImportStream = nullptr;
    int64_t FImportStart = 0;
    bool FResized = false;
    bool FFlipVerticallyOnDecode = false;
    bool FFlipHorizontallyOnDecode = false;
    // The decoded image becomes the cached one, with the flips a release recorded.
    fmx::TBitmap* KeepDecoded(std::unique_ptr<fmx::TBitmap> ABitmap);
    void SetCachedBitmap(std::unique_ptr<fmx::TBitmap> ABitmap);
    fmx::TBitmap* CachedBitmap() const;

    std::unique_ptr<fmx::TBitmap> FCachedBitmap;
    // Held apart: the plain bitmap class has no virtual destructor.
    std::unique_ptr<TVantrelTextureBitmap, void (*)(TVantrelTextureBitmap*)> FTextureBitmap{
        nullptr, &FreeTextureBitmap};
    static void FreeTextureBitmap(TVantrelTextureBitmap* ABitmap);
};

// Frees a model definition; kept out of line so that this header needs no definition types.
// A handle made with Owns false only refers to a definition that a model asset keeps (a reader
// handing back the asset's definition).
struct TModelDefDeleter {
    bool Owns = true;
    void operator()(TModelDef* ADef) const;
};

class TVantrelModelAsset : public TVantrelAsset
{
    FMX_CLASS_INFO(TVantrelModelAsset, TVantrelAsset, "Vantrel.AssetsManager")
public:
    // Adds the ten standard sub-groups in kind order: sub-group index = media-kind index.
    explicit TVantrelModelAsset(TVantrelAssetsGroup* AGroup);
    ~TVantrelModelAsset() override;
    static TVantrelAssetClass StaticAssetClass();
    TVantrelAssetClass AssetClass() const override { return StaticAssetClass(); }

    TModelDef* Model() const { return FModel.get(); }
    // Takes the definition over (a definition held before is not freed by the platform's
    // form; here it is, as nothing else holds it) and, unless the content is being read from
    // the archive, updates the asset in the package archive.
    virtual void SetModel(std::unique_ptr<TModelDef, TModelDefDeleter> AModel);
    // The options a read of this asset's content uses: (Filename, Extension, package, this),
    // or the package's user options with an empty path or extension filled in.
    TVantrelLoadOptions GetLoadOptions() const;

    void ImportFromStream(const std::string& AFilename, fmx::TStream* AStream, TAssetImportFlags AFlags) override;
    void StoreToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupFolder) override;
    // Reads the stored definition through the reader of its extension; an asset stored
    // without content keeps no definition.
    void LoadContentFromArchive(TVantrelArchiveReference* AArchive, const std::string& AAssetFolder) override;

private:
    // A session keeps every model's definition and stored textures, but only the model being
    // built needs its textures decoded: the other models' decoded images go.
    void ReleaseOtherModelsImages();

    std::unique_ptr<TModelDef, TModelDefDeleter> FModel;
};

class TVantrelStreamAsset : public TVantrelAsset
{
    FMX_CLASS_INFO(TVantrelStreamAsset, TVantrelAsset, "Vantrel.AssetsManager")
public:
    explicit TVantrelStreamAsset(TVantrelAssetsGroup* AGroup);
    ~TVantrelStreamAsset() override;
    static TVantrelAssetClass StaticAssetClass();
    TVantrelAssetClass AssetClass() const override { return StaticAssetClass(); }

    fmx::TMemoryStream* Stream() const { return FStream.get(); }

    void ImportFromStream(const std::string& AFilename, fmx::TStream* AStream, TAssetImportFlags AFlags) override;
    void StoreToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupFolder) override;
    void LoadContentFromArchive(TVantrelArchiveReference* AArchive, const std::string& AAssetFolder) override;
    int64_t GetSize() const override;

private:
    std::unique_ptr<fmx::TMemoryStream> FStream;
};

// NOLINTBEGIN(bugprone-macro-parentheses): the argument is a class name, which cannot stand in parentheses
#define VANTREL_STREAM_ASSET(Class)                                                                                    \
    class Class : public TVantrelStreamAsset                                                                           \
    {                                                                                                                  \
        FMX_CLASS_INFO(Class, TVantrelStreamAsset, "Vantrel.AssetsManager")                                            \
    public:                                                                                                            \
        explicit Class(TVantrelAssetsGroup* AGroup) : TVantrelStreamAsset(AGroup) { }                                  \
        static TVantrelAssetClass StaticAssetClass();                                                                  \
        TVantrelAssetClass AssetClass() const override { return StaticAssetClass(); }                                  \
    };
// NOLINTEND(bugprone-macro-parentheses)

VANTREL_STREAM_ASSET(TVantrelAudioAsset)
VANTREL_STREAM_ASSET(TVantrelVideoAsset)
VANTREL_STREAM_ASSET(TVantrelMiscAsset)
VANTREL_STREAM_ASSET(TVantrelScriptAsset)
VANTREL_STREAM_ASSET(TVantrelPrefabAsset)

// The components the game-data assets make from their bytes. The game-data systems derive
// their dialogue system, inventory and skill system from it and install a factory for each.
class TVantrelGameDataComponent : public fmx::TComponent
{
public:
    explicit TVantrelGameDataComponent(fmx::TComponent* AOwner = nullptr) : fmx::TComponent(AOwner) { }
    // Reads the component's document from the stream's position.
    virtual void LoadFromStream(fmx::TStream& AStream) = 0;
};
enum class TVantrelGameDataKind : uint8_t { Dialogue, Inventory, Skills };
using TVantrelGameDataFactory = std::unique_ptr<TVantrelGameDataComponent> (*)();
// Installs (or, with null, removes) the maker of one kind of component.
void SetGameDataFactory(TVantrelGameDataKind AKind, TVantrelGameDataFactory AFactory);

// A stream asset whose content is read into a game-data component on first use; the asset
// keeps the component. Null without content or without an installed maker.
// NOLINTBEGIN(bugprone-macro-parentheses): class and method names cannot stand in parentheses
#define VANTREL_GAME_DATA_ASSET(Class, Accessor)                                                                       \
    class Class : public TVantrelStreamAsset                                                                           \
    {                                                                                                                  \
        FMX_CLASS_INFO(Class, TVantrelStreamAsset, "Vantrel.AssetsManager")                                            \
    public:                                                                                                            \
        explicit Class(TVantrelAssetsGroup* AGroup) : TVantrelStreamAsset(AGroup) { }                                  \
        ~Class() override;                                                                                             \
        static TVantrelAssetClass StaticAssetClass();                                                                  \
        TVantrelAssetClass AssetClass() const override { return StaticAssetClass(); }                                  \
        TVantrelGameDataComponent* Accessor();                                                                         \
                                                                                                                       \
    private:                                                                                                           \
        std::unique_ptr<TVantrelGameDataComponent> FComponent;                                                         \
    };
// NOLINTEND(bugprone-macro-parentheses)

VANTREL_GAME_DATA_ASSET(TVantrelDialogueAsset, DialogueSystem)
VANTREL_GAME_DATA_ASSET(TVantrelInventoryAsset, Inventory)
VANTREL_GAME_DATA_ASSET(TVantrelSkillsAsset, SkillSystem)

#undef VANTREL_GAME_DATA_ASSET
#undef VANTREL_STREAM_ASSET

} // namespace vantrel
