/*
 * Keeps media assets in a tree of manager, packages, groups and assets, where an asset can hold
 * sub-groups of its own, and moves packages to and from zip archives. A request for a file goes to
 * the package, which picks a group by index, name or extension; the group returns the asset it
 * already has or imports a new one. Changes climb back as before/after events, from the asset
 * dictionary through the group to the two handlers of its package. Archive paths mirror the tree
 * as pairs of group name and GUID, and loading rebuilds the groups from them. A package holds one
 * archive reference until Close, and loading runs in a fixed order: release the old archive,
 * clear, read, then add the standard groups that are absent. The helpers at the top turn
 * placeholder names into absolute Linux paths.
 */
#include "lib/assets/assets_manager.h"

#include "framework/core/log.h"
#include "framework/json/json.h"
#include "lib/assets/archive_reference.h"
#include "lib/assets/loader.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace vantrel {

namespace {

// Does not return, so callers use the group pointer right after their null check without another
// branch.
[[noreturn]] void RaiseInvalidGroup(int32_t AIdx, const std::string& AWhat)
{
    throw EVantrelAssetsException(fmx::Format("invalid group name \"%d\" for asset \"%s\"", {AIdx, AWhat}));
}

// HOME counts only when it is absolute; otherwise the user database answers, and the root folder
// is the last resort. The result is therefore not empty when HOME is used or nothing is found.
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// An XDG base folder from its variable (only absolute values count), else the default.
std::string XdgBase(const char* AVariable, const std::string& ADefault)
{
    // A relative value is treated like an unset variable.
    const char* value = std::getenv(AVariable);
    return value && value[0] == '/' ? std::string(value) : ADefault;
}

// A user folder of user-dirs.dirs ("XDG_DOCUMENTS_DIR="$HOME/Documents""), else home/ADefault.
std::string XdgUserFolder(const std::string& AKey, const char* ADefault)
{
    // With home "/home/u", the line XDG_DOCUMENTS_DIR="$HOME/Docs" loses its quotes, then "$HOME"
    // is replaced, which gives "/home/u/Docs". If the file cannot be opened the loop does not run
    // and the default is returned.
    const std::string home = HomeFolder();
    std::ifstream dirs(XdgBase("XDG_CONFIG_HOME", home + "/.config") + "/user-dirs.dirs");
    for (std::string line; std::getline(dirs, line);) {
        // Comparing the key together with "=" keeps a longer key that starts the same from
        // matching, and skips comment lines as well.
        if (line.compare(0, AKey.size() + 1, AKey + "=") != 0) continue;
        std::string value = line.substr(AKey.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // Only a leading "$HOME" is expanded, its five characters being replaced by the home
        // folder; variables further inside the value stay as text.
        if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
        // A matching line whose value is not absolute does not end the search; a later line with
        // the same key may still supply one.
        if (!value.empty() && value[0] == '/') return value;
    }
    return home + "/" + ADefault;
}

// The symbolic link /proc/self/exe names the running executable, so the result does not depend on
// the working directory. Only when the link cannot be read does the working directory stand in.
std::string ProgramFolder()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path(ec).string() : exe.parent_path().string();
}

// Takes the first entry of the colon-separated list: "/opt/share:/usr/share" gives "/opt/share".
// Without a colon, find returns npos and substr keeps the whole value. An unset, empty or relative
// first entry falls back to the fixed folder.
std::string FirstDataDir()
{
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string first = dirs ? std::string(dirs).substr(0, std::string(dirs).find(':')) : std::string();
    return !first.empty() && first[0] == '/' ? first : std::string("/usr/local/share");
}

// The folder of a placeholder (braces included, any letter case); empty when unknown.
std::string PlaceholderFolder(std::string AName)
{
    // Only ASCII letters are raised, independent of the locale, which is enough for the names
    // compared below.
    for (char& c : AName)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    const std::string home = HomeFolder();
    if (AName == "{HOME}") return XdgBase("XDG_DATA_HOME", home + "/.local/share");
    if (AName == "{ASSETS}") return XdgBase("XDG_DATA_HOME", home + "/.local/share") + "/assets";
    if (AName == "{DOCS}") return XdgUserFolder("XDG_DOCUMENTS_DIR", "Documents");
    if (AName == "{LIB}") return ProgramFolder();
    if (AName == "{PUBLIC}") return FirstDataDir();
    if (AName == "{DOWNLOADS}") return XdgUserFolder("XDG_DOWNLOAD_DIR", "Downloads");
    if (AName == "{SHARED_DOCS}" || AName == "{SHARED_DOWNLOADS}")
        return XdgUserFolder("XDG_PUBLICSHARE_DIR", "Public");
    // The empty result tells ResolvePackagePath to keep the text as it was written.
    return {};
}

} // namespace

// Expands placeholders, collapses repeated slashes and makes the result absolute. With a documents
// folder "/home/u/Documents", "{DOCS}/a.pkg" first becomes "/home/u/Documents//a.pkg" and then
// "/home/u/Documents/a.pkg". A plain "a.pkg" lands in the program folder.
std::string ResolvePackagePath(const std::string& APath)
{
    std::string path;
    size_t i = 0;
    while (i < APath.size()) {
        if (APath[i] != '{') {
            path += APath[i++];
            continue;
        }
        const size_t close = APath.find('}', i);
        // A brace that is not closed takes the rest of the path as its group. No known placeholder
        // lacks the closing brace, so that text is copied unchanged.
        const size_t end = close == std::string::npos ? APath.size() : close + 1;
        const std::string group = APath.substr(i, end - i);
        const std::string folder = PlaceholderFolder(group);
        // The scan goes on behind the inserted folder, so a folder name holding braces
        // cannot make it loop.
        path += folder.empty() ? group : folder + "/";
        i = end;
    }
    // "{DOCS}/x" gives a doubled separator; the folders are absolute, so one is enough.
    std::string cleaned;
    // Runs of slashes shrink to one anywhere in the path, also those that were already in the
    // caller's text.
    for (char c : path)
        if (!(c == '/' && !cleaned.empty() && cleaned.back() == '/')) cleaned += c;
    const size_t slash = cleaned.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : cleaned.substr(0, slash);
    if (cleaned.empty() || cleaned[0] != '/') {
        if (folder.empty() || folder[0] != '/') return ProgramFolder() + "/" + cleaned;
    }
    return cleaned;
}

// Tests write access by creating a real file, because permission bits alone do not show things
// such as a read-only mount. An empty folder name means the working directory, and a folder that
// does not exist counts as not writable.
bool CanWriteToFolder(const std::string& AFolder)
{
    std::string templ = (AFolder.empty() ? std::string(".") : AFolder) + "/.vantrel-write-probe-XXXXXX";
    // mkstemp writes the generated name over the trailing X characters, so it needs a writable
    // buffer that ends in a null character.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    // mkstemp creates exclusively (O_EXCL) with a unique name: no file of the user is touched.
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    // Only the fact that the file could be created matters; it is closed and removed again at
    // once.
    close(fd);
    unlink(name.data());
    return true;
}

// Splits on both slash kinds and keeps empty parts: "a//b" gives "a", "" and "b". Even an empty
// path gives one empty part, so parts[0] exists for every input, which ReadArchiveContents relies
// on.
std::vector<std::string> SplitArchivePath(std::string_view APath)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // The loop runs one step past the last character so that the end of the text closes the final
    // part like a separator would.
    for (size_t i = 0; i <= APath.size(); ++i) {
        if (i == APath.size() || APath[i] == '/' || APath[i] == '\\') {
            parts.emplace_back(APath.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Returns the entry's text, or an empty string when the entry does not exist, so callers cannot
// tell a missing entry from an empty one. LoadFromArchive treats both as "no group here".
std::string ReadArchiveText(TVantrelArchiveReference* AArchive, const std::string& AName)
{
    // Opening stands outside the try block: if it throws, there is no successful open to be
    // matched by a Close.
    AArchive->OpenRead();
    std::string text;
    try {
        if (AArchive->FileExists(AName)) {
            fmx::TMemoryStream data;
            TZipHeader header;
            AArchive->ReadToStream(AName, &data, header);
            text.assign(reinterpret_cast<const char*>(data.Memory()), size_t(data.Size()));
        }
    } catch (...) {
        AArchive->Close();
        throw;
    }
    AArchive->Close();
    // A UTF-8 byte order mark is cut off so that the JSON parser sees the opening brace first. A
    // text of just the mark becomes empty.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return text;
}

// The comparison is exact, so the extension must be spelled as in the list; GetGroupByExtension
// and AddAssetFromFile lower it before they ask.
bool TVantrelAssetClassInfo::IsExtensionSupported(std::string_view AExt) const
{
    return std::find(SupportedExtensions.begin(), SupportedExtensions.end(), AExt) != SupportedExtensions.end();
}

// Walks the parent chain starting at this class itself, so a class inherits from itself. Identity
// is by pointer, and a null argument gives false.
bool TVantrelAssetClassInfo::InheritsFrom(const TVantrelAssetClassInfo* AOther) const
{
    for (const TVantrelAssetClassInfo* c = this; c; c = c->Parent)
        if (c == AOther) return true;
    return false;
}

// Asks the standard kinds in table order, so an extension listed by two kinds goes to the earlier
// one. Null means that no standard kind takes it.
TVantrelAssetClass GetSupportedAssetClass(std::string_view AExt)
{
    for (const auto& kind : StandardMediaKinds()) {
        TVantrelAssetClass cls = kind.AssetClass();
        if (cls->IsExtensionSupported(AExt)) return cls;
    }
    return nullptr;
}

// ------------------------------------------------------------------------- collections

TVantrelAssetsGroupCollection::TVantrelAssetsGroupCollection(fmx::TPersistent* AOwner)
    : fmx::TOwnedCollection(AOwner, fmx::TCollection::ItemClassOf<TVantrelAssetsGroup>())
{ }

TVantrelAssetsGroup* TVantrelAssetsGroupCollection::Items(int AIndex) const
{
    // The static cast holds because the constructor registers TVantrelAssetsGroup as the item
    // class.
    return static_cast<TVantrelAssetsGroup*>(fmx::TCollection::Items(AIndex));
}

// Null when the collection belongs directly to a package; this is how a group learns whether it is
// a sub-group.
TVantrelAsset* TVantrelAssetsGroupCollection::OwnerAsset() const { return dynamic_cast<TVantrelAsset*>(Owner()); }

// Finds the package at the top of the tree. For a sub-group the call goes from the owning asset to
// that asset's group and on to that group's collection, one level per step, until a collection
// owned by a package is reached.
TVantrelAssetsPackage* TVantrelAssetsGroupCollection::Package() const
{
    fmx::TPersistent* owner = Owner();
    if (!owner)
        throw fmx::Exception("Unexpected group collection owner. Only package or asset allowed, but not assigned");
    if (auto* package = dynamic_cast<TVantrelAssetsPackage*>(owner)) return package;
    if (auto* asset = dynamic_cast<TVantrelAsset*>(owner)) {
        // A free-standing asset's sub-groups belong to no package.
        return asset->Group() ? asset->Group()->Package() : nullptr;
    }
    throw fmx::Exception(fmx::Format(
        "Unexpected group collection owner. Only package or asset allowed, but %s found", {owner->ClassName()}));
}

TVantrelAssetsPackageCollection::TVantrelAssetsPackageCollection(TVantrelAssetsManager* AOwner)
    : fmx::TOwnedCollection(AOwner, fmx::TCollection::ItemClassOf<TVantrelAssetsPackage>())
{ }

TVantrelAssetsPackage* TVantrelAssetsPackageCollection::Items(int AIndex) const
{
    return static_cast<TVantrelAssetsPackage*>(fmx::TCollection::Items(AIndex));
}

TVantrelAssetDictionary::~TVantrelAssetDictionary()
{
    // Through our own notification, while the group still exists.
    Clear();
}

void TVantrelAssetDictionary::ValueNotify(
    const std::unique_ptr<TVantrelAsset>& AValue, fmx::TCollectionNotification AAction)
{
    // The dictionary hands over a value it no longer holds; freeing it here keeps the
    // events around the freeing.
    FGroup->DoAssetNotify(const_cast<std::unique_ptr<TVantrelAsset>&>(AValue), AAction);
}

// ------------------------------------------------------------------------------- group

TVantrelAssetsGroup::TVantrelAssetsGroup(fmx::TCollection* ACollection)
    : fmx::TCollectionItem(ACollection), FAssets(std::make_unique<TVantrelAssetDictionary>(this))
{
    // Sub-groups remember their owner asset here; GetArchivePath later builds the nested path from
    // it.
    if (auto* groups = dynamic_cast<TVantrelAssetsGroupCollection*>(ACollection)) FOwnerAsset = groups->OwnerAsset();
}

TVantrelAssetsGroup::TVantrelAssetsGroup(fmx::TCollection* ACollection, TVantrelAssetClass AAssetClass)
    : TVantrelAssetsGroup(ACollection)
{
    Initialize(AAssetClass);
}

TVantrelAssetsGroup::~TVantrelAssetsGroup()
{
    // The package may be going too: no handlers are called from here.
    FDestroying = true;
    // Emptying the dictionary now, while the group's members still exist, lets its notifications
    // call back into this object. DoEvent returns early because of the flag, so the assets are
    // freed without events.
    FAssets->Clear();
}

// Changes the class only; assets already in the dictionary stay where they are.
void TVantrelAssetsGroup::Initialize(TVantrelAssetClass AAssetClass)
{
    FAssetClass = AAssetClass;
    if (!FAssets) FAssets = std::make_unique<TVantrelAssetDictionary>(this);
}

TVantrelAssetsPackage* TVantrelAssetsGroup::Package() const
{
    auto* groups = dynamic_cast<TVantrelAssetsGroupCollection*>(Collection());
    return groups ? groups->Package() : nullptr;
}

// Looks the position up by name, so of two groups with the same name both get the index of the
// first. Sub-groups get -1, as their collection is owned by an asset and not by a package.
int32_t TVantrelAssetsGroup::GroupIndex() const
{
    auto* groups = dynamic_cast<TVantrelAssetsGroupCollection*>(Collection());
    if (!groups) return -1;
    auto* package = dynamic_cast<TVantrelAssetsPackage*>(groups->Owner());
    return package ? package->GetGroupIndex(FDescr) : -1;
}

// Passes an event on to the package and drops it silently when the group is being destroyed, has
// no group collection or leads to no package.
void TVantrelAssetsGroup::DoEvent(TVantrelPackageEvent AEvent, bool AAfter, fmx::TObject* AItem) const
{
    if (FDestroying) return;
    // Group events go to the package the group belongs to, directly or through its owner asset.
    auto* groups = dynamic_cast<TVantrelAssetsGroupCollection*>(Collection());
    if (!groups) return;
    const TVantrelAsset* owner = groups->OwnerAsset();
    TVantrelAssetsPackage* package = owner ? owner->Package() : dynamic_cast<TVantrelAssetsPackage*>(groups->Owner());
    if (package) package->DoEvent(AEvent, AAfter, AItem);
}

// Without a class of its own, a group at position 0 to 9 takes the class of the standard kind with
// that number and remembers it. Any other position answers with the base class name and remembers
// nothing, so a later call can still settle the class.
std::string TVantrelAssetsGroup::GetAssetClassName()
{
    if (!FAssetClass) {
        int32_t idx = GroupIndex();
        if (idx >= 0 && idx < 10)
            FAssetClass = StandardMediaKinds()[size_t(idx)].AssetClass();
        else
            return std::string(TVantrelAsset::StaticAssetClass()->ShortName());
    }
    return std::string(FAssetClass->ShortName());
}

// An unregistered name resets the group to the base asset class. A registered class that is not an
// asset class, or one without class info, leaves the present class untouched.
void TVantrelAssetsGroup::SetAssetClassName(const std::string& AName)
{
    fmx::TClass cls = fmx::FindClassByName(AName);
    if (!cls) {
        FAssetClass = TVantrelAsset::StaticAssetClass();
        return;
    }
    if (!cls->InheritsFrom(TVantrelAsset::ClassInfo())) return;
    if (TVantrelAssetClass info = FindAssetClassByName(cls->QualifiedName())) FAssetClass = info;
}

// Strict look-ups compare the names as they stand. Otherwise only the file name part counts, and a
// path given by the caller is also checked against the source file the asset knows: "/a/tex.png"
// does not find an asset read from "/b/tex.png", while a bare "tex.png" does.
TVantrelAsset* TVantrelAssetsGroup::FindAssetByFilename(const std::string& AFilename, bool AStrict) const
{
    const std::string name = AStrict ? AFilename : ExtractAssetFileName(AFilename);
    std::string source; // made on the first candidate that knows its file
    for (const auto& pair : *FAssets) {
        const std::string& f = pair.Value->Filename();
        if (f != name && (AStrict || ExtractAssetFileName(f) != name)) continue;
        // When name equals AFilename, the caller gave no folder or asked strictly, so there is
        // nothing to compare with the known source. Assets that know no source file match by name
        // alone.
        if (const std::string& known = pair.Value->SourceFile(); !known.empty() && name != AFilename) {
            if (source.empty()) source = TVantrelAsset::SourceFileOf(AFilename);
            if (known != source) continue; // a file of the same name elsewhere
        }
        return pair.Value.get();
    }
    return nullptr;
}

// The pointer returned is only borrowed; the dictionary keeps ownership, and clearing the group
// makes it dangle.
TVantrelAsset* TVantrelAssetsGroup::GetAssetFromId(const fmx::TGUID& AId) const
{
    const auto* found = FAssets->Find(AId);
    return found ? found->get() : nullptr;
}

// Returns the asset already held for this file and imports only when there is none, so repeated
// requests share one object. A class without an import function gives null, and no event is raised
// in that case.
TVantrelAsset* TVantrelAssetsGroup::GetAssetFromFile(const std::string& AFilename, bool AStrict)
{
    if (TVantrelAsset* asset = FindAssetByFilename(AFilename, AStrict)) return asset;
    if (!FAssetClass || !FAssetClass->ImportFromFile) return nullptr;
    // No asset exists yet, so the first event carries null and the second one the result. If the
    // import throws, the second event does not come.
    DoEvent(TVantrelPackageEvent::AssetAdd, false, nullptr);
    TAssetImportFlags flags = AStrict ? TAssetImportFlags{StrictFileName} : TAssetImportFlags{};
    TVantrelAsset* asset = FAssetClass->ImportFromFile(this, AFilename, flags);
    DoEvent(TVantrelPackageEvent::AssetAdd, true, asset);
    return asset;
}

// Works like GetAssetFromFile but builds the asset itself: create, fill from the stream, then
// enter. When an asset of that name is found, the stream is not read at all.
TVantrelAsset* TVantrelAssetsGroup::GetAssetFromStream(
    const std::string& AFilename, fmx::TStream* AStream, bool AStrict)
{
    if (TVantrelAsset* asset = FindAssetByFilename(AFilename, AStrict)) return asset;
    if (!FAssetClass || !FAssetClass->Create) return nullptr;
    DoEvent(TVantrelPackageEvent::AssetAdd, false, nullptr);
    std::unique_ptr<TVantrelAsset> created = FAssetClass->Create(this);
    TAssetImportFlags flags;
    // The flags are bit positions, so each is shifted into the mask. The test covers classes
    // derived from the texture class as well as the class itself.
    if (FAssetClass->InheritsFrom(TVantrelTextureAsset::StaticAssetClass())) flags.Mask |= 1u << Cached;
    if (AStrict) flags.Mask |= 1u << StrictFileName;
    // The asset is still owned by the local pointer here. If reading the stream fails, it is freed
    // and has not been entered in the dictionary.
    created->ImportFromStream(AFilename, AStream, flags);
    TVantrelAsset* asset = EnterAsset(std::move(created));
    DoEvent(TVantrelPackageEvent::AssetAdd, true, asset);
    return asset;
}

// Shared by both AddEmptyAsset overloads. AId may be null, in which case the asset keeps the id it
// was created with.
TVantrelAsset* TVantrelAssetsGroup::NewAsset(const fmx::TGUID* AId, const std::string& AFilename)
{
    if (!FAssetClass || !FAssetClass->Create) return nullptr;
    DoEvent(TVantrelPackageEvent::AssetAdd, false, nullptr);
    std::unique_ptr<TVantrelAsset> created = FAssetClass->Create(this);
    // The id must be set before the asset is added, because it becomes the dictionary key.
    if (AId) created->SetId(*AId);
    created->SetFilename(AFilename);
    // Ownership moves into the dictionary on the next line, so the plain pointer is taken first
    // for the key, the event and the result.
    TVantrelAsset* asset = created.get();
    FAssets->Add(asset->Id(), std::move(created)); // a present GUID: EListError, asset freed
    DoEvent(TVantrelPackageEvent::AssetAdd, true, asset);
    return asset;
}

// Adds an asset without reading a file. For "/a/tex.png" the asset is named "tex.png" and its
// source file is derived from the full path; with AStrict the whole path stays as the name. No
// look-up is made first, so a second call with the same name does not return the first asset.
TVantrelAsset* TVantrelAssetsGroup::AddEmptyAsset(const std::string& AFilename, bool AStrict)
{
    TVantrelAsset* asset = NewAsset(nullptr, AStrict ? AFilename : ExtractAssetFileName(AFilename));
    // A bare name names no file: only a path becomes the asset's key.
    if (asset && ExtractAssetFileName(AFilename) != AFilename)
        asset->SetSourceFile(TVantrelAsset::SourceFileOf(AFilename));
    return asset;
}

TVantrelAsset* TVantrelAssetsGroup::AddEmptyAsset(const fmx::TGUID& AId) { return NewAsset(&AId, std::string()); }

// Takes ownership and raises no event of its own; the caller places the AssetAdd events around it.
TVantrelAsset* TVantrelAssetsGroup::EnterAsset(std::unique_ptr<TVantrelAsset> AAsset)
{
    TVantrelAsset* asset = AAsset.get();
    FAssets->Add(asset->Id(), std::move(AAsset));
    return asset;
}

// Takes ownership in every case: when it returns false or throws, the asset passed in is freed
// with the parameter, and pointers the caller kept to it are dead.
bool TVantrelAssetsGroup::AddAsset(std::unique_ptr<TVantrelAsset> AAsset)
{
    if (!AAsset) return false;
    // The class must be the same one, not merely a derived one, since a group stands for a single
    // asset class.
    if (AAsset->AssetClass() != FAssetClass)
        throw EVantrelAssetsException(fmx::Format("failed to add existing asset - invalid group class %s <> %s",
            {FAssetClass ? FAssetClass->QualifiedName() : std::string(), AAsset->QualifiedClassName()}));
    // Checked before the events and before Add, so that a duplicate id is an ordinary false here
    // and not the exception Add would raise.
    if (FAssets->ContainsKey(AAsset->Id())) {
        fmx::Log.d("asset \"%s\" already exists in group \"%s\" - could be an asset loaded implicitly by another "
                   "asset (maybe a texture autoloaded by a model)",
            {AAsset->Filename(), FDescr});
        return false;
    }
    TVantrelAsset* asset = AAsset.get();
    DoEvent(TVantrelPackageEvent::AssetAdd, false, asset);
    // The back pointer is set before the asset becomes reachable through the dictionary.
    asset->FGroup = this;
    FAssets->Add(asset->Id(), std::move(AAsset));
    DoEvent(TVantrelPackageEvent::AssetAdd, true, asset);
    return true;
}

// Frees a value that leaves the dictionary. The first event still gets the living asset, the
// second gets null because the object is gone by then. Other notifications and empty values are
// ignored.
void TVantrelAssetsGroup::DoAssetNotify(std::unique_ptr<TVantrelAsset>& AValue, fmx::TCollectionNotification AAction)
{
    if (AAction != fmx::TCollectionNotification::cnDeleting || !AValue) return;
    DoEvent(TVantrelPackageEvent::AssetRemove, false, AValue.get());
    AValue.reset();
    DoEvent(TVantrelPackageEvent::AssetRemove, true, nullptr);
}

// Empties the group and, if asked, deletes its entries from the archive first. That order matters:
// the entry names are worked out from the assets, which no longer exist after the dictionary is
// cleared.
void TVantrelAssetsGroup::Clear(bool ADeleteInArchive)
{
    DoEvent(TVantrelPackageEvent::GroupClear, false, this);
    TVantrelAssetsPackage* package = Package();
    if (ADeleteInArchive && package && package->HasArchive()) {
        TVantrelArchiveReference* archive = package->GetArchive();
        // The recursion into sub-groups opens the same archive again inside this section, so every
        // Open must be matched by one Close, also when something throws.
        archive->Open();
        try {
            for (auto& pair : *FAssets) {
                TVantrelAsset* asset = pair.Value.get();
                // Delete shifts the remaining sub-groups down, so index 0 is the next one until
                // none are left. Each is cleared in the archive before it is deleted, while its
                // path can still be built.
                while (asset->SubGroups()->Count() > 0) {
                    asset->SubGroups()->Items(0)->Clear(true);
                    asset->SubGroups()->Delete(0);
                }
                // Two entries go for each asset, its JSON description and its data file.
                archive->DeleteFile(TVantrelAsset::GetJSONPath(asset->GetArchivePath()));
                archive->DeleteFile(asset->GetArchivePath() + "/" + ExtractAssetFileName(asset->Filename()));
            }
            // The group's own description is deleted once the entries of its assets are gone.
            archive->DeleteFile(GetJSONPath(GetArchivePath()));
        } catch (...) {
            archive->Close();
            throw;
        }
        archive->Close();
    }
    DoEvent(TVantrelPackageEvent::AssetClear, false, FAssets.get());
    // Each asset freed here raises its own pair of AssetRemove events through the dictionary,
    // nested between the two AssetClear events.
    FAssets->Clear();
    DoEvent(TVantrelPackageEvent::AssetClear, true, FAssets.get());
    DoEvent(TVantrelPackageEvent::GroupClear, true, this);
}

// Takes over the description of another group but not its assets. Assets held so far are freed, so
// the group is empty afterwards.
void TVantrelAssetsGroup::Assign(const fmx::TPersistent* ASource)
{
    auto* source = dynamic_cast<const TVantrelAssetsGroup*>(ASource);
    if (!source) {
        fmx::TCollectionItem::Assign(ASource);
        return;
    }
    DoEvent(TVantrelPackageEvent::GroupAssign, false, this);
    FDescr = source->FDescr;
    FOwnerAsset = source->FOwnerAsset;
    FAssetClass = source->FAssetClass;
    DoEvent(TVantrelPackageEvent::AssetClear, false, FAssets.get());
    FAssets->Clear();
    DoEvent(TVantrelPackageEvent::AssetClear, true, FAssets.get());
    DoEvent(TVantrelPackageEvent::GroupAssign, true, this);
}

// A group directly in a package lives in a folder of its own name. A sub-group is appended to its
// owner's path: an owner at "G/{id}" and a sub-group "S" give "G/{id}/S".
std::string TVantrelAssetsGroup::GetArchivePath() const
{
    if (FOwnerAsset) return FOwnerAsset->GetArchivePath() + "/" + FDescr;
    return FDescr;
}

std::unique_ptr<fmx::TJSONObject> TVantrelAssetsGroup::ToJSON() const
{
    auto json = std::make_unique<fmx::TJSONObject>();
    json->AddPair("Id", ID());
    json->AddPair("Descr", FDescr);
    json->AddPair("Version", "1.3");
    // LoadFromArchive skips a group whose description has no class, so a group stored without one
    // is not read back.
    if (FAssetClass) json->AddPair("AssetClass", FAssetClass->QualifiedName());
    return json;
}

// Writes the group's description and then its assets below the same folder. A null archive is
// ignored.
void TVantrelAssetsGroup::StoreToArchive(TVantrelArchiveReference* AArchive)
{
    if (!AArchive) return;
    AArchive->Open();
    try {
        const std::string folder = GetArchivePath();
        auto json = ToJSON();
        json->AddPair("path", GetJSONPath(folder));
        fmx::TStringStream text(json->ToJSON());
        // The old description is deleted before the new one is added, so that storing twice does
        // not leave two entries of the same name.
        AArchive->DeleteFile(GetJSONPath(folder));
        AArchive->AddFromStream(text, GetJSONPath(folder));
        for (auto& pair : *FAssets) pair.Value->StoreToArchive(AArchive, folder);
    } catch (...) {
        AArchive->Close();
        throw;
    }
    AArchive->Close();
}

// "Id" must be present as a sign of a proper group description, but its value is not taken over. A
// missing "Descr" leaves the name as it is.
void TVantrelAssetsGroup::FromJSON(const fmx::TJSONObject* AValue)
{
    int32_t id = 0;
    if (!AValue || !AValue->TryGetValue("Id", id))
        throw EVantrelAssetsException("failed to read group from json - missing \"Id\" field");
    std::string descr;
    if (AValue->TryGetValue("Descr", descr)) FDescr = descr;
}

// Turns text into a JSON object or throws the exception type of this area, with the entry's name
// in the message. Valid JSON that is not an object, such as an array, is refused as well.
std::unique_ptr<fmx::TJSONObject> ParseDescription(const std::string& AText, const std::string& AName)
{
    std::unique_ptr<fmx::TJSONValue> parsed;
    try {
        parsed = fmx::TJSONObject::ParseJSONValue(AText, false, true);
    } catch (const fmx::EJSONParseException& e) {
        throw EVantrelAssetsException(fmx::Format("failed to read \"%s\" - %s", {AName, std::string(e.what())}));
    }
    if (!dynamic_cast<fmx::TJSONObject*>(parsed.get()))
        throw EVantrelAssetsException(fmx::Format("failed to read \"%s\" - not a JSON object", {AName}));
    // The type was checked above, so the cast holds; release hands the object over without copying
    // it.
    return std::unique_ptr<fmx::TJSONObject>(static_cast<fmx::TJSONObject*>(parsed.release()));
}

// Reads only the group's description; its assets are loaded by ReadArchiveContents. A missing
// entry, a missing class or an unknown class gives null and the group is skipped, while broken
// JSON throws.
TVantrelAssetsGroup* TVantrelAssetsGroup::LoadFromArchive(
    TVantrelAssetsGroupCollection* ACollection, TVantrelArchiveReference* AArchive, const std::string& AFolder)
{
    if (!ACollection || !AArchive) return nullptr;
    const std::string text = ReadArchiveText(AArchive, GetJSONPath(AFolder));
    if (text.empty()) return nullptr;
    const std::unique_ptr<fmx::TJSONObject> parsed = ParseDescription(text, GetJSONPath(AFolder));
    const fmx::TJSONObject* json = parsed.get();
    std::string className;
    if (!json->TryGetValue("AssetClass", className)) {
        fmx::Log.d("<WARNING> no \"AssetClass\" in \"%s\" - group skipped", {GetJSONPath(AFolder)});
        return nullptr;
    }
    // Only the asset classes themselves: no name in a file chooses any other class.
    TVantrelAssetClass cls = FindAssetClassByName(className);
    if (!cls) {
        fmx::Log.d("<WARNING> unknown asset class \"%s\" in \"%s\" - group skipped", {className, GetJSONPath(AFolder)});
        return nullptr;
    }
    // The group is added only after the checks above, so a skipped one leaves no trace in the
    // collection.
    auto* group = static_cast<TVantrelAssetsGroup*>(ACollection->Add());
    group->Initialize(cls);
    try {
        group->FromJSON(json);
    } catch (...) {
        delete group; // leaves the collection
        throw;
    }
    return group;
}

// An estimate: the object itself, what each asset reports, and a flat 16 bytes for each dictionary
// entry.
int64_t TVantrelAssetsGroup::GetSize() const
{
    int64_t size = sizeof(*this);
    for (const auto& pair : *FAssets) size += pair.Value->GetSize() + 16;
    return size;
}

std::string TVantrelAssetsGroup::Log(const std::string& AIndent) const
{
    std::string text = fmx::Format("%s%s (%s)\r\n",
        {AIndent, FDescr, FAssetClass ? std::string(FAssetClass->ShortName()) : std::string("TVantrelAsset")});
    // Assets are written with the indent doubled: the four spaces that the package passes become
    // eight.
    for (const auto& pair : *FAssets) text += pair.Value->Log(AIndent + AIndent);
    return text;
}

// ----------------------------------------------------------------------------- package

TVantrelAssetsPackage::TVantrelAssetsPackage(fmx::TCollection* ACollection) : fmx::TCollectionItem(ACollection)
{
    Initialize();
}

TVantrelAssetsPackage::~TVantrelAssetsPackage()
{
    // The handlers go first so that tearing down the groups cannot call out of a half-destroyed
    // package. The archive reference is released last, after the groups.
    OnModifyBefore = nullptr;
    OnModifyAfter = nullptr;
    FGroups.reset();
    Close();
}

// Picks one of two handlers by AAfter. An unset handler is skipped, so events cost nothing for
// packages nobody watches.
void TVantrelAssetsPackage::DoEvent(TVantrelPackageEvent AEvent, bool AAfter, fmx::TObject* AItem)
{
    const TOnPackageEvent& handler = AAfter ? OnModifyAfter : OnModifyBefore;
    if (handler) handler(this, AEvent, AItem);
}

// Can be called repeatedly. The GUID and the collection are made only once, and AddGroup returns a
// group that is already there, so later calls just fill in standard groups that are absent.
void TVantrelAssetsPackage::Initialize()
{
    DoEvent(TVantrelPackageEvent::PackageInitialize, false, this);
    if (!FGroups) {
        FGUID = fmx::TGUID::NewGuid();
        FGroups = std::make_unique<TVantrelAssetsGroupCollection>(this);
    }
    for (const auto& kind : StandardMediaKinds()) AddGroup(kind.AssetClass());
    DoEvent(TVantrelPackageEvent::PackageInitialize, true, this);
}

void TVantrelAssetsPackage::SetDisplayName(const std::string& AValue)
{
    DoEvent(TVantrelPackageEvent::PackageName, false, this);
    FDescr = AValue;
    DoEvent(TVantrelPackageEvent::PackageName, true, this);
}

// Null for a package that is not in a manager's collection; loading and GetArchive then throw,
// whereas SetFilename only stores the name.
TVantrelAssetsManager* TVantrelAssetsPackage::Manager() const
{
    auto* packages = dynamic_cast<TVantrelAssetsPackageCollection*>(Collection());
    return packages ? dynamic_cast<TVantrelAssetsManager*>(packages->Owner()) : nullptr;
}

// Gets the archive on first use and keeps it until Close. A package without a filename works on an
// archive in memory, one with a filename on that file.
TVantrelArchiveReference* TVantrelAssetsPackage::GetArchive()
{
    if (FArchive) return FArchive;
    TVantrelAssetsManager* manager = Manager();
    if (!manager) throw fmx::Exception("missing assets manager reference in package");
    TVantrelArchiveReferences* refs = manager->ArchiveReferences();
    if (!refs) throw fmx::Exception("missing archive references in assets manager");
    FArchive = FFilename.empty() ? refs->CreateArchiveInMemory(FDescr) : refs->CreateArchiveByFilename(FFilename);
    return FArchive;
}

// Returns the existing group of this kind, found under either of its two names, before it makes a
// new one. That keeps repeated Initialize calls from adding duplicates.
TVantrelAssetsGroup* TVantrelAssetsPackage::AddGroup(TVantrelAssetClass AAssetClass)
{
    if (!FGroups || !AAssetClass) return nullptr;
    DoEvent(TVantrelPackageEvent::GroupAdd, false, nullptr);
    if (TVantrelAssetsGroup* group = GetGroup(AAssetClass->GroupDescr)) return group;
    // A package written with the plural names has its kind's group already.
    const int32_t kind = AAssetClass->GroupId;
    if (kind >= 0 && kind < 10)
        if (TVantrelAssetsGroup* group = GetGroup(StandardMediaKinds()[size_t(kind)].SecondName)) return group;
    auto* group = static_cast<TVantrelAssetsGroup*>(FGroups->Add());
    group->Initialize(AAssetClass);
    group->SetDisplayName(std::string(AAssetClass->GroupDescr));
    DoEvent(TVantrelPackageEvent::GroupAdd, true, group);
    return group;
}

// For the first ten indexes the number means a media kind, not just a position. If the group at
// that place bears neither name of the kind, the group is looked up by name, so the result may sit
// at another index or be null. From index 10 on, the position alone decides.
TVantrelAssetsGroup* TVantrelAssetsPackage::GetGroup(int32_t AIdx)
{
    if (!FGroups || AIdx < 0 || AIdx >= FGroups->Count()) return nullptr;
    TVantrelAssetsGroup* group = FGroups->Items(AIdx);
    if (AIdx >= 10) return group;
    const TVantrelMediaKind& kind = StandardMediaKinds()[size_t(AIdx)];
    const std::string& name = group->DisplayName();
    if (name == kind.Name || name == kind.SecondName) return group;
    // Packages read from an archive list their groups in archive order.
    fmx::Log.d("invalid group id <> name correlation found for \"%s\"", {kind.Name});
    if (TVantrelAssetsGroup* byName = GetGroup(kind.Name)) return byName;
    return GetGroup(kind.SecondName);
}

TVantrelAssetsGroup* TVantrelAssetsPackage::GetGroup(std::string_view AName) const
{
    int32_t idx = GetGroupIndex(AName);
    return idx < 0 ? nullptr : FGroups->Items(idx);
}

// Names are compared exactly, including letter case, and the first match wins.
int32_t TVantrelAssetsPackage::GetGroupIndex(std::string_view AName) const
{
    if (!FGroups) return -1;
    for (int i = 0; i < FGroups->Count(); ++i)
        if (FGroups->Items(i)->DisplayName() == AName) return i;
    return -1;
}

// Compares by identity, so it tells apart groups that share a name.
int32_t TVantrelAssetsPackage::GetGroupIndex(const TVantrelAssetsGroup* AGroup) const
{
    if (!FGroups) return -1;
    for (int i = 0; i < FGroups->Count(); ++i)
        if (FGroups->Items(i) == AGroup) return i;
    return -1;
}

// The first group in collection order whose class takes the extension wins, so the order of groups
// matters when two classes share one. Groups without a class are passed over.
TVantrelAssetsGroup* TVantrelAssetsPackage::GetGroupByExtension(std::string_view AExt) const
{
    if (!FGroups) return nullptr;
    const std::string ext = fmx::LowerCase(std::string(AExt));
    for (int i = 0; i < FGroups->Count(); ++i) {
        TVantrelAssetsGroup* group = FGroups->Items(i);
        if (group->AssetClass() && group->AssetClass()->IsExtensionSupported(ext)) return group;
    }
    return nullptr;
}

// An index out of range removes nothing. A removal shifts later groups down: after removing index
// 3, the old group 4 sits at 3, and GetGroup(3) notices the foreign name and searches by name.
void TVantrelAssetsPackage::RemoveGroup(int32_t AIdx)
{
    DoEvent(TVantrelPackageEvent::GroupRemove, false, nullptr);
    if (FGroups && AIdx >= 0 && AIdx < FGroups->Count()) FGroups->Delete(AIdx);
    DoEvent(TVantrelPackageEvent::GroupRemove, true, nullptr);
}

// An unknown name becomes -1, which the range check in the other overload turns into no removal.
void TVantrelAssetsPackage::RemoveGroup(std::string_view AName) { RemoveGroup(GetGroupIndex(AName)); }

void TVantrelAssetsPackage::ClearGroup(int32_t AIdx, bool ADeleteInArchive)
{
    if (TVantrelAssetsGroup* group = GetGroup(AIdx)) group->Clear(ADeleteInArchive);
}

// Only searches and never imports; the extension alone decides which group is asked.
TVantrelAsset* TVantrelAssetsPackage::FindAsset(const std::string& AFilename, bool AStrict) const
{
    TVantrelAssetsGroup* group = GetGroupByExtension(ExtractAssetFileExt(AFilename));
    return group ? group->FindAssetByFilename(AFilename, AStrict) : nullptr;
}

// A missing group throws, but an id that the group does not hold gives null.
TVantrelAsset* TVantrelAssetsPackage::GetAssetFromId(int32_t AGroup, const fmx::TGUID& AId)
{
    TVantrelAssetsGroup* group = GetGroup(AGroup);
    if (!group) RaiseInvalidGroup(AGroup, fmx::GUIDToString(AId));
    return group->GetAssetFromId(AId);
}

// Finds the asset or imports it in the group of the given kind, comparing names loosely, by their
// file name part. A missing group throws.
TVantrelAsset* TVantrelAssetsPackage::GetAssetFromFile(int32_t AGroup, const std::string& AFilename)
{
    TVantrelAssetsGroup* group = GetGroup(AGroup);
    if (!group) RaiseInvalidGroup(AGroup, AFilename);
    if (AGroup >= 0 && AGroup < 10) {
        const TVantrelMediaKind& kind = StandardMediaKinds()[size_t(AGroup)];
        if (group->DisplayName() != kind.Name && group->DisplayName() != kind.SecondName) {
            fmx::Log.d(
                "invalid group-name correlation detected due to deprecated package - trying to find group \"%s\"",
                {kind.Name});
            if (TVantrelAsset* asset = GetAssetFromFile(kind.Name, AFilename)) return asset;
            return GetAssetFromFile(kind.SecondName, AFilename);
        }
    }
    return group->GetAssetFromFile(AFilename, false);
}

// Unlike the overload with an index, an unknown group name gives null here and does not throw.
TVantrelAsset* TVantrelAssetsPackage::GetAssetFromFile(std::string_view AGroupName, const std::string& AFilename)
{
    TVantrelAssetsGroup* group = GetGroup(AGroupName);
    return group ? group->GetAssetFromFile(AFilename, false) : nullptr;
}

TVantrelAsset* TVantrelAssetsPackage::GetAssetFromStream(
    int32_t AGroup, const std::string& AFilename, fmx::TStream* AStream)
{
    TVantrelAssetsGroup* group = GetGroup(AGroup);
    if (!group) RaiseInvalidGroup(AGroup, AFilename);
    return group->GetAssetFromStream(AFilename, AStream, false);
}

// With an owner, the asset is looked up and created in the owner's sub-group, so it lives and is
// stored below that asset. Without an owner, the package's own group is used.
TVantrelAsset* TVantrelAssetsPackage::GetOwnerAssetFromFile(
    TVantrelAsset* AOwner, int32_t AGroup, const std::string& AFilename)
{
    if (!AOwner) return GetAssetFromFile(AGroup, AFilename);
    TVantrelAssetsGroup* group = AOwner->GetSubGroup(AGroup);
    if (!group) RaiseInvalidGroup(AGroup, AFilename);
    return group->GetAssetFromFile(AFilename, false);
}

TVantrelAsset* TVantrelAssetsPackage::GetOwnerAssetFromStream(
    TVantrelAsset* AOwner, int32_t AGroup, const std::string& AFilename, fmx::TStream* AStream)
{
    if (!AOwner) return GetAssetFromStream(AGroup, AFilename, AStream);
    TVantrelAssetsGroup* group = AOwner->GetSubGroup(AGroup);
    if (!group) RaiseInvalidGroup(AGroup, AFilename);
    return group->GetAssetFromStream(AFilename, AStream, false);
}

// Searches only the owner's sub-group; an asset with this id in the package's own group is not
// found through an owner.
TVantrelAsset* TVantrelAssetsPackage::GetOwnerAssetFromId(TVantrelAsset* AOwner, int32_t AGroup, const fmx::TGUID& AId)
{
    if (!AOwner) return GetAssetFromId(AGroup, AId);
    TVantrelAssetsGroup* group = AOwner->GetSubGroup(AGroup);
    if (!group) RaiseInvalidGroup(AGroup, fmx::GUIDToString(AId));
    return group->GetAssetFromId(AId);
}

// Follows an archive path down the tree. For "G/{id1}/S/{id2}/x.png" the first round finds {id1}
// in group G, the second finds {id2} in its sub-group S. The last component is not compared with
// the asset's filename.
TVantrelAsset* TVantrelAssetsPackage::FindAssetByArchivePath(std::string_view APath) const
{
    const std::vector<std::string> parts = SplitArchivePath(APath);
    if (parts.size() < 3) return nullptr;
    TVantrelAsset* asset = nullptr;
    // Pairs of (group name, GUID) lead down; the last component is the entry's own name.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        TVantrelAssetsGroup* group = asset ? asset->GetSubGroup(parts[i]) : GetGroup(parts[i]);
        if (!group) return nullptr;
        fmx::TGUID id;
        if (!fmx::TryStringToGUID(parts[i + 1], id)) return nullptr;
        asset = group->GetAssetFromId(id);
        if (!asset) return nullptr;
        // Stops when only the entry's own name is left. With five parts, i is 2 in the second
        // round and 2 + 3 reaches 5.
        if (i + 3 >= parts.size()) break;
    }
    return asset;
}

// Prefers a group the package already has and adds a standard one only when none takes the
// extension. A file that is already present returns its existing asset. An extension without any
// class throws before a group is added.
TVantrelAsset* TVantrelAssetsPackage::AddAssetFromFile(const std::string& AFilename)
{
    const std::string ext = fmx::LowerCase(ExtractAssetFileExt(AFilename));
    TVantrelAssetsGroup* group = GetGroupByExtension(ext);
    if (!group) {
        TVantrelAssetClass cls = GetSupportedAssetClass(ext);
        if (!cls)
            throw EVantrelAssetsException(
                fmx::Format("no valid asset group for this media type found: %s [\"%s\"]", {AFilename, ext}));
        group = AddGroup(cls);
        if (!group)
            throw EVantrelAssetsException(
                fmx::Format("no valid asset group for this media type added: %s [\"%s\"]", {AFilename, ext}));
    }
    return group->GetAssetFromFile(AFilename, false);
}

void TVantrelAssetsPackage::Close()
{
    if (!FArchive) return;
    TVantrelArchiveReference* archive = FArchive;
    // The member is cleared before the reference is given back, so the package holds no pointer to
    // an archive it has released, and a second Close does nothing.
    FArchive = nullptr;
    archive->DecRef();
}

// Removes the groups themselves, the standard ones included, so Initialize has to follow before
// the package can be used as usual; the load methods do that.
void TVantrelAssetsPackage::Clear(bool ADeleteInArchive)
{
    DoEvent(TVantrelPackageEvent::PackageClear, false, this);
    // Uses the archive only if one is already held. GetArchive is avoided here, as it would create
    // one just to empty it.
    if (ADeleteInArchive && FArchive) {
        FArchive->Open();
        try {
            for (const auto& name : FArchive->GetFileNames()) FArchive->DeleteFile(name);
        } catch (...) {
            FArchive->Close();
            throw;
        }
        FArchive->Close();
    }
    if (FGroups) FGroups->Clear();
    DoEvent(TVantrelPackageEvent::PackageClear, true, this);
}

void TVantrelAssetsPackage::StoreGroups(TVantrelArchiveReference& AArchive)
{
    for (int i = 0; i < FGroups->Count(); ++i) FGroups->Items(i)->StoreToArchive(&AArchive);
}

// The archive calls back with the reference to write to, and the groups are stored into that one.
// A package that holds no archive writes nothing; a load or GetArchive provides one.
void TVantrelAssetsPackage::SaveToFile(const std::string& AFilename)
{
    if (!FArchive) return;
    FArchive->SaveToFile([this](TVantrelArchiveReference& a) { StoreGroups(a); }, AFilename);
}

void TVantrelAssetsPackage::SaveToStream(fmx::TStream& AStream)
{
    if (!FArchive) return;
    FArchive->SaveToStream([this](TVantrelArchiveReference& a) { StoreGroups(a); }, AStream);
}

// Needs FArchive to be set. The first entry of a folder creates its group, and later entries find
// it by name. An entry "G/{id}/tex.png" loads the asset at "G/{id}", while "G/{id}/asset.json" is
// passed over so that the asset is not loaded twice. Deeper entries, such as the five parts of an
// asset in a sub-group, are passed over too.
void TVantrelAssetsPackage::ReadArchiveContents()
{
    FArchive->OpenRead();
    try {
        for (const std::string& name : FArchive->GetFileNames()) {
            const std::vector<std::string> parts = SplitArchivePath(name);
            TVantrelAssetsGroup* group = nullptr;
            int32_t idx = GetGroupIndex(parts[0]);
            // The group bearing the folder's name; an index look-up would apply the kind
            // check meant for callers and miss groups listed in another order.
            if (idx >= 0)
                group = FGroups->Items(idx);
            else if (FArchive->FileExists(TVantrelAssetsGroup::GetJSONPath(parts[0])))
                group = TVantrelAssetsGroup::LoadFromArchive(FGroups.get(), FArchive, parts[0]);
            if (!group || parts.size() != 3 || name.find('.') == std::string::npos || parts[2] == "asset.json")
                continue;
            TVantrelAsset::LoadFromArchive(FArchive, group, parts[0] + "/" + parts[1]);
        }
    } catch (...) {
        FArchive->Close();
        throw;
    }
    FArchive->Close();
}

// The two handlers that rethrow must stand before the general one, or their exceptions would be
// replaced by a new one and lose their type.
void TVantrelAssetsPackage::ReadArchiveContentsChecked()
{
    // Damaged archives and descriptions end in this area's exception with the cause's
    // message (a model's own read keeps the loader's), the package left cleared.
    try {
        ReadArchiveContents();
    } catch (const EVantrelAssetsException&) {
        throw;
    } catch (const EVantrelLoaderException&) {
        throw;
    } catch (const std::exception& e) {
        throw EVantrelAssetsException(e.what());
    }
}

// Replaces the package's contents with those of the file. The name is opened as given; SetFilename
// resolves placeholders before it calls here. If anything throws, the second PackageLoad event
// does not come.
void TVantrelAssetsPackage::LoadFromFile(const std::string& AFilename)
{
    DoEvent(TVantrelPackageEvent::PackageLoad, false, this);
    // The old archive is released first, and Clear(false) drops only the objects in memory, so the
    // entries of the old file stay intact.
    Close();
    Clear(false);
    // A name with placeholders that stands for this file stays as it was given.
    if (ResolvePackagePath(FFilename) != AFilename) FFilename = AFilename;
    TVantrelAssetsManager* manager = Manager();
    if (!manager) throw fmx::Exception("missing assets manager reference in package on loading from file");
    if (!manager->ArchiveReferences())
        throw fmx::Exception("missing archive references in assets manager on loading from file");
    FArchive = manager->ArchiveReferences()->CreateArchiveByFilename(AFilename);
    ReadArchiveContentsChecked();
    // Runs after reading, so the archive's groups come first in their own order and absent
    // standard groups are appended. This is why GetGroup compares names and does not trust the
    // index.
    Initialize();
    DoEvent(TVantrelPackageEvent::PackageLoad, true, this);
}

// Same order as LoadFromFile, but the archive is registered under the display name and the stored
// filename is left alone.
void TVantrelAssetsPackage::LoadFromStream(fmx::TStream& AStream)
{
    DoEvent(TVantrelPackageEvent::PackageLoad, false, this);
    Close();
    Clear(false);
    TVantrelAssetsManager* manager = Manager();
    if (!manager) throw fmx::Exception("missing assets manager reference in package on loading from stream");
    if (!manager->ArchiveReferences())
        throw fmx::Exception("missing archive references in assets manager on loading from stream");
    try {
        FArchive = manager->ArchiveReferences()->CreateArchiveByStream(FDescr, &AStream);
    } catch (const std::exception& e) {
        throw EVantrelAssetsException(std::string("failed to read package - ") + e.what());
    }
    ReadArchiveContentsChecked();
    Initialize();
    DoEvent(TVantrelPackageEvent::PackageLoad, true, this);
}

// Takes over the GUID as well, so both packages then answer to the same id. The filename and the
// archive reference remain this package's own.
void TVantrelAssetsPackage::Assign(const fmx::TPersistent* ASource)
{
    DoEvent(TVantrelPackageEvent::PackageAssign, false, const_cast<fmx::TPersistent*>(ASource));
    auto* source = dynamic_cast<const TVantrelAssetsPackage*>(ASource);
    if (!source) {
        fmx::TCollectionItem::Assign(ASource);
        return;
    }
    FGUID = source->FGUID;
    FDescr = source->FDescr;
    FGroups->Assign(source->FGroups.get());
    DoEvent(TVantrelPackageEvent::PackageAssign, true, const_cast<fmx::TPersistent*>(ASource));
}

// A null argument leaves the existing groups in place.
void TVantrelAssetsPackage::SetGroups(const TVantrelAssetsGroupCollection* AGroups)
{
    DoEvent(TVantrelPackageEvent::GroupAssign, false, FGroups.get());
    if (!FGroups) Initialize();
    if (AGroups) FGroups->Assign(AGroups);
    DoEvent(TVantrelPackageEvent::GroupAssign, true, FGroups.get());
}

// Sets the file and loads it at once if the package belongs to a manager. An empty name only
// clears the setting and keeps the contents. Without write access the name is cleared again and an
// exception is thrown, before the present contents are touched.
void TVantrelAssetsPackage::SetFilename(const std::string& AValue)
{
    namespace fs = std::filesystem;
    FFilename = AValue;
    if (AValue.empty()) return;
    // Only the local path is resolved; FFilename keeps its placeholders, and LoadFromFile leaves
    // it so because both stand for the same file.
    const std::string path = ResolvePackagePath(AValue);
    const std::string folder = fs::path(path).parent_path().string();
    if (!CanWriteToFolder(folder)) {
        FFilename.clear();
        throw fmx::Exception("Failed to read/write package - missing write-access in folder: " + folder);
    }
    if (!Manager()) return;
    std::error_code ec;
    // A missing file in an existing folder is made by the archive reference.
    if (fs::exists(path, ec) || fs::is_directory(folder, ec)) LoadFromFile(path);
}

// Loads the file again, so assets that were never stored are dropped. A package without a filename
// is left as it is.
void TVantrelAssetsPackage::Refresh()
{
    // Passes a copy because SetFilename assigns and may clear FFilename, and a reference to that
    // member would change under it.
    if (!FFilename.empty()) SetFilename(std::string(FFilename));
}

// The flag records that options were set on purpose, which cannot be seen from values that equal
// the defaults.
void TVantrelAssetsPackage::SetUserLoadOptions(const TVantrelLoadOptions& AOptions)
{
    FUserOptions = AOptions;
    FUserOptionsSet = true;
}

void TVantrelAssetsPackage::UnsetUserLoadOptions()
{
    FUserOptionsSet = false;
    FUserOptions = TVantrelLoadOptions();
}

int64_t TVantrelAssetsPackage::GetSize() const
{
    int64_t size = sizeof(*this);
    if (FGroups)
        for (int i = 0; i < FGroups->Count(); ++i) size += FGroups->Items(i)->GetSize();
    return size;
}

std::string TVantrelAssetsPackage::Log() const
{
    std::string text = fmx::Format("%s (%s)\r\n", {FDescr, FFilename});
    if (FGroups)
        for (int i = 0; i < FGroups->Count(); ++i) text += FGroups->Items(i)->Log("    ");
    return text;
}

// ----------------------------------------------------------------------------- manager

TVantrelAssetsManager::TVantrelAssetsManager(fmx::TComponent* AOwner)
    : fmx::TComponent(AOwner), FArchiveReferences(std::make_unique<TVantrelArchiveReferences>(this)),
      FPackages(std::make_unique<TVantrelAssetsPackageCollection>(this))
{ }

TVantrelAssetsManager::~TVantrelAssetsManager()
{
    // Packages first: each releases its archive reference into the registry.
    FPackages.reset();
    FArchiveReferences.reset();
}

// The new package belongs to the collection, and the pointer returned is borrowed. Names are not
// checked for duplicates; look-ups by name then find the first one.
TVantrelAssetsPackage* TVantrelAssetsManager::AddEmptyPackage(const std::string& AName)
{
    if (!FPackages) return nullptr;
    auto* package = static_cast<TVantrelAssetsPackage*>(FPackages->Add());
    package->SetDisplayName(AName);
    package->Initialize();
    return package;
}

// Linear search; -1 means not found, which GetPackage turns into null and RemovePackage into no
// action.
int32_t TVantrelAssetsManager::GetPackageIndex(const fmx::TGUID& AId) const
{
    for (int i = 0; i < FPackages->Count(); ++i)
        if (FPackages->Items(i)->GUID() == AId) return i;
    return -1;
}

int32_t TVantrelAssetsManager::GetPackageIndex(std::string_view AName) const
{
    for (int i = 0; i < FPackages->Count(); ++i)
        if (FPackages->Items(i)->DisplayName() == AName) return i;
    return -1;
}

TVantrelAssetsPackage* TVantrelAssetsManager::GetPackage(const fmx::TGUID& AId) const
{
    int32_t i = GetPackageIndex(AId);
    return i < 0 ? nullptr : FPackages->Items(i);
}

TVantrelAssetsPackage* TVantrelAssetsManager::GetPackage(std::string_view AName) const
{
    int32_t i = GetPackageIndex(AName);
    return i < 0 ? nullptr : FPackages->Items(i);
}

// Deleting the item destroys the package, which also releases its archive; pointers to it or its
// assets must not be used afterwards.
void TVantrelAssetsManager::RemovePackage(const fmx::TGUID& AId)
{
    int32_t i = GetPackageIndex(AId);
    if (i >= 0) FPackages->Delete(i);
}

void TVantrelAssetsManager::RemovePackage(std::string_view AName)
{
    int32_t i = GetPackageIndex(AName);
    if (i >= 0) FPackages->Delete(i);
}

void TVantrelAssetsManager::ClearPackages() { FPackages->Clear(); }

// A package that throws while reloading ends the loop, so the packages behind it are not
// refreshed.
void TVantrelAssetsManager::Refresh()
{
    for (int i = 0; i < FPackages->Count(); ++i) FPackages->Items(i)->Refresh();
}

// The package is named after the file without its folder: "/a/b.pkg" gives "b.pkg". If loading
// throws, the new package stays in the manager until it is removed.
TVantrelAssetsPackage* TVantrelAssetsManager::LoadPackageFromFile(const std::string& AFilename)
{
    TVantrelAssetsPackage* package = AddEmptyPackage(std::filesystem::path(AFilename).filename().string());
    if (package) package->LoadFromFile(AFilename);
    return package;
}

// Adds up the packages' own estimates; the archives they hold are not counted.
int64_t TVantrelAssetsManager::GetSize() const
{
    int64_t size = sizeof(*this);
    for (int i = 0; i < FPackages->Count(); ++i) size += FPackages->Items(i)->GetSize();
    return size;
}

} // namespace vantrel
