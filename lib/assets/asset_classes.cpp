/*
 * Defines the classes of assets a package can hold and moves each asset between disk files, memory
 * and the package archive. A class table gives each class its group, its extensions and its import
 * functions, and the stored class name leads back to the table when a package is read. An asset in
 * the archive is a folder with a JSON description and a content entry: imports end in
 * StoreToArchive, which writes both, and LoadFromArchive makes the asset from the description and
 * then has it read its content. FState and the counted archive opens let these steps nest, and
 * FReadingFromArchive keeps a load from writing back what it reads. Texture images are decoded
 * late and may be dropped and decoded again. RegisterAssetClasses has to run before model
 * definitions can reach texture assets through the view at the end.
 */
#include "lib/assets/assets_manager.h"

#include "framework/core/large_block.h"
#include "framework/core/log.h"
#include "framework/core/netencoding.h"
#include "framework/graphics/bitmap.h"
#include "framework/json/json.h"
#include "lib/assets/archive_reference.h"
#include "lib/assets/loader.h"
#include "lib/image/imaging_dds.h"
#include "lib/image/imaging_import.h"
#include "lib/image/imaging_tga.h"
#include "lib/image/imaging.h"

#include "lib/context/backend.h"
#include "lib/context/texturing.h"
#include "lib/defs/material_def.h"
#include "lib/defs/model_def.h"
#include "lib/defs/texture_def.h"
#include "lib/defs/texture_assets.h"
#include "lib/formats/v3d/v3d_exporter.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <memory>

namespace vantrel {

using fmx::IsDriveQualified;

namespace fs = std::filesystem;

namespace {

// Matches the Create pointer of the class info. The asset knows its group but is not in it yet;
// LoadFromArchive hands it to AddAsset once its stored id is set.
template <class T> std::unique_ptr<TVantrelAsset> CreateAsset(TVantrelAssetsGroup* AGroup)
{
    return std::make_unique<T>(AGroup);
}

// The class import of the classes whose assets are made and then imported from a stream.
template <class T> TVantrelAsset* ClassImportFromStream(
    TVantrelAssetsGroup* AGroup, const std::string& AFilename, fmx::TStream* AStream, TAssetImportFlags AFlags)
{
    // Without a group or a stream nothing is created, so a null result leaves the group as it was.
    if (!AGroup || !AStream) return nullptr;
    // The unique_ptr holds the asset until the import has succeeded, so an import that throws
    // frees it and it does not enter the group.
    auto asset = std::make_unique<T>(AGroup);
    asset->ImportFromStream(AFilename, AStream, AFlags);
    return AGroup->EnterAsset(std::move(asset));
}

// Opens the file (read access, others may read and write) and runs the class stream import.
template <class T>
TVantrelAsset* ClassImportFromFile(TVantrelAssetsGroup* AGroup, const std::string& AFilename, TAssetImportFlags AFlags)
{
    // The stream ends with this call. An import has to copy whatever it wants to keep, as
    // TVantrelStreamAsset does into its own memory stream.
    fmx::TFileStream stream(AFilename, fmx::fmOpenRead | fmx::fmShareDenyNone);
    return ClassImportFromStream<T>(AGroup, AFilename, &stream, AFlags);
}

// Fills in the fields every class has; Create and the import functions are left for the caller to
// set. The extensions are held as a span and not copied, so the array behind them must outlive the
// info, which is why the callers pass static arrays.
TVantrelAssetClassInfo MakeInfo(fmx::TClass AClass, const TVantrelAssetClassInfo* AParent, int32_t AGroupId,
    std::string_view AGroupDescr, std::span<const std::string_view> AExtensions)
{
    TVantrelAssetClassInfo info;
    info.Class = AClass;
    info.Parent = AParent;
    info.GroupId = AGroupId;
    info.GroupDescr = AGroupDescr;
    info.SupportedExtensions = AExtensions;
    return info;
}

// Asking for the parent's info here initialises the parent's static first. The chain runs from the
// concrete class to TVantrelStreamAsset to TVantrelAsset without a cycle, so the nested static
// initialisation ends.
template <class T> TVantrelAssetClassInfo StreamInfo(
    int32_t AGroupId, std::string_view AGroupDescr, std::span<const std::string_view> AExtensions)
{
    TVantrelAssetClassInfo info =
        MakeInfo(T::ClassInfo(), TVantrelStreamAsset::StaticAssetClass(), AGroupId, AGroupDescr, AExtensions);
    info.Create = &CreateAsset<T>;
    info.ImportFromFile = &ClassImportFromFile<T>;
    info.ImportFromStream = &ClassImportFromStream<T>;
    return info;
}

} // namespace

// ---------------------------------------------------------------------- class table

TVantrelAssetClass TVantrelAsset::StaticAssetClass()
{
    // The root of the parent chain. It sets no Create function and has group id -1 and no
    // extensions, so it serves as a parent and not as a class to import into.
    static const TVantrelAssetClassInfo info = MakeInfo(ClassInfo(), nullptr, -1, {}, {});
    return &info;
}

// Uses the texture's own import functions and not the stream templates, because a texture may be
// imported by name alone with a null stream, which ClassImportFromStream<T> would turn down.
TVantrelAssetClass TVantrelTextureAsset::StaticAssetClass()
{
    static constexpr std::string_view extensions[] = {
        ".bmp", ".jpg", ".jpeg", ".dds", ".gif", ".png", ".tif", ".tiff", ".tga"};
    static const TVantrelAssetClassInfo info = [] {
        TVantrelAssetClassInfo i = MakeInfo(ClassInfo(), TVantrelAsset::StaticAssetClass(), 1, "TEXTURE", extensions);
        i.Create = &CreateAsset<TVantrelTextureAsset>;
        i.ImportFromFile = &TVantrelTextureAsset::ClassImportFromFile;
        i.ImportFromStream = &TVantrelTextureAsset::ClassImportFromStream;
        return i;
    }();
    return &info;
}

// Group id 0 is also the place of this kind in StandardMediaKinds, and so the index of the MODEL
// sub-group in a model asset.
TVantrelAssetClass TVantrelModelAsset::StaticAssetClass()
{
    static constexpr std::string_view extensions[] = {
        ".obj", ".v3d", ".dae", ".stl", ".x3d", ".x3dvz", ".x3dz", ".fbx", ".gltf", ".glb", ".babylon", ".ply", ".skp"};
    static const TVantrelAssetClassInfo info = [] {
        TVantrelAssetClassInfo i = MakeInfo(ClassInfo(), TVantrelAsset::StaticAssetClass(), 0, "MODEL", extensions);
        i.Create = &CreateAsset<TVantrelModelAsset>;
        i.ImportFromFile = &ClassImportFromFile<TVantrelModelAsset>;
        i.ImportFromStream = &ClassImportFromStream<TVantrelModelAsset>;
        return i;
    }();
    return &info;
}

// Shared parent of the kinds whose content is kept as plain bytes. It can be created, so a stored
// description naming it loads, but it has no import functions and no extensions of its own.
TVantrelAssetClass TVantrelStreamAsset::StaticAssetClass()
{
    static const TVantrelAssetClassInfo info = [] {
        TVantrelAssetClassInfo i = MakeInfo(ClassInfo(), TVantrelAsset::StaticAssetClass(), -1, {}, {});
        i.Create = &CreateAsset<TVantrelStreamAsset>;
        return i;
    }();
    return &info;
}

// Each use gives its class a function-local static array and info: they are built on the first
// call and keep one address from then on, so a class can be compared and held by pointer. The
// extensions come last because the variadic part takes their commas.
#define VANTREL_STREAM_ASSET_INFO(Class, Id, Descr, ...)                                                               \
    TVantrelAssetClass Class::StaticAssetClass()                                                                       \
    {                                                                                                                  \
        static constexpr std::string_view extensions[] = {__VA_ARGS__};                                                \
        static const TVantrelAssetClassInfo info = StreamInfo<Class>(Id, Descr, extensions);                           \
        return &info;                                                                                                  \
    }

// Extensions are written in lower case with their dot, since GetSubGroupByExtension and
// ImportFromStream lower-case the extension they look for before they ask the class.
VANTREL_STREAM_ASSET_INFO(TVantrelAudioAsset, 2, "AUDIO", ".aiff", ".asf", ".asx", ".dls", ".flac", ".fsb", ".it",
    ".m3u", ".midi", ".mod", ".mp2", ".mp3", ".ogg", ".pls", ".s3m", ".vag", ".wav", ".wax", ".wma", ".xm", ".xma")
VANTREL_STREAM_ASSET_INFO(TVantrelVideoAsset, 3, "VIDEO", ".mp4", ".mpg", ".mpeg")
VANTREL_STREAM_ASSET_INFO(TVantrelMiscAsset, 4, "MISC", ".txt", ".json", ".xml", ".pdf")
VANTREL_STREAM_ASSET_INFO(TVantrelDialogueAsset, 5, "DIALOGUE", ".dlg", ".dia")
VANTREL_STREAM_ASSET_INFO(TVantrelInventoryAsset, 6, "INVENTORY", ".iff")
VANTREL_STREAM_ASSET_INFO(TVantrelScriptAsset, 7, "SCRIPT", ".pas")
VANTREL_STREAM_ASSET_INFO(TVantrelPrefabAsset, 8, "PREFAB", ".prefab", ".prefabz")
VANTREL_STREAM_ASSET_INFO(TVantrelSkillsAsset, 9, "SKILLS", ".ssf")

#undef VANTREL_STREAM_ASSET_INFO

const std::array<TVantrelMediaKind, 10>& StandardMediaKinds()
{
    // The order is part of the contract: each kind stands at the index equal to its class's group
    // id, for example MODEL at 0, TEXTURE at 1 and SKILLS at 9. Model assets create their
    // sub-groups in this order and are then asked for them by number, so a new kind goes at the
    // end with the next id.
    static const std::array<TVantrelMediaKind, 10> kinds{{
        {&TVantrelModelAsset::StaticAssetClass, "MODEL", "MODELS"},
        {&TVantrelTextureAsset::StaticAssetClass, "TEXTURE", "TEXTURES"},
        {&TVantrelAudioAsset::StaticAssetClass, "AUDIO", "AUDIO"},
        {&TVantrelVideoAsset::StaticAssetClass, "VIDEO", "VIDEO"},
        {&TVantrelMiscAsset::StaticAssetClass, "MISC", "MISC"},
        {&TVantrelDialogueAsset::StaticAssetClass, "DIALOGUE", "DIALOGUES"},
        {&TVantrelInventoryAsset::StaticAssetClass, "INVENTORY", "INVENTORY"},
        {&TVantrelScriptAsset::StaticAssetClass, "SCRIPT", "SCRIPTS"},
        {&TVantrelPrefabAsset::StaticAssetClass, "PREFAB", "PREFABS"},
        {&TVantrelSkillsAsset::StaticAssetClass, "SKILLS", "SKILLS"},
    }};
    return kinds;
}

namespace {
// The classes that can be found by name when a package is read. A class left out is unknown to
// FindAssetClassByName, and its stored assets are skipped with a warning. The array size must
// match the list: a size too large leaves null function pointers that the loops would call.
const std::array<TVantrelAssetClass (*)(), 12>& AllAssetClasses()
{
    static const std::array<TVantrelAssetClass (*)(), 12> all{{
        &TVantrelAsset::StaticAssetClass,
        &TVantrelTextureAsset::StaticAssetClass,
        &TVantrelModelAsset::StaticAssetClass,
        &TVantrelStreamAsset::StaticAssetClass,
        &TVantrelAudioAsset::StaticAssetClass,
        &TVantrelVideoAsset::StaticAssetClass,
        &TVantrelMiscAsset::StaticAssetClass,
        &TVantrelDialogueAsset::StaticAssetClass,
        &TVantrelInventoryAsset::StaticAssetClass,
        &TVantrelScriptAsset::StaticAssetClass,
        &TVantrelPrefabAsset::StaticAssetClass,
        &TVantrelSkillsAsset::StaticAssetClass,
    }};
    return all;
}
} // namespace

// Compares the full name exactly, case included, with the "Type" text from the description.
// Renaming a class therefore makes the assets stored under its former name unknown to
// LoadFromArchive.
TVantrelAssetClass FindAssetClassByName(std::string_view AQualifiedName)
{
    for (auto get : AllAssetClasses()) {
        TVantrelAssetClass cls = get();
        if (cls->QualifiedName() == AQualifiedName) return cls;
    }
    return nullptr;
}

namespace {
void InstallDefTextureAssets(); // the definitions' view, at the end of this file
}

void RegisterAssetClasses()
{
    for (auto get : AllAssetClasses()) fmx::RegisterClass(get()->Class);
    // From here on texture definitions can create, find and decode texture assets; before this
    // call they have no view to do it through.
    InstallDefTextureAssets();
}

void UnregisterAssetClasses()
{
    // The view goes first, in the reverse order of the registration, so that definitions stop
    // reaching texture assets before the classes are unregistered.
    SetDefTextureAssets(nullptr);
    for (auto get : AllAssetClasses()) fmx::UnRegisterClass(get()->Class);
}

// With Owns false the handle is a plain reference and letting go of it frees nothing.
// LoadContentFromArchive relies on this flag to tell a definition it receives from one the asset
// already holds.
void TModelDefDeleter::operator()(TModelDef* ADef) const
{
    if (Owns) delete ADef;
}

// ----------------------------------------------------------------------- base asset

TVantrelAsset::TVantrelAsset(TVantrelAssetsGroup* AGroup)
    : FGroup(AGroup), FSubGroups(std::make_unique<TVantrelAssetsGroupCollection>(this)), FId(fmx::TGUID::NewGuid())
{ }

// The sub-groups are destroyed here by hand while the other members of this asset are still alive,
// since the collection was created with this asset as its owner and may refer back to it.
TVantrelAsset::~TVantrelAsset() { FSubGroups.reset(); }

// Makes the name absolute and resolves "." and ".." as text, without following links:
// "/a/b/../c.png" becomes "/a/c.png". If the absolute path can't be formed, the name comes back as
// given and nothing is thrown.
std::string TVantrelAsset::SourceFileOf(const std::string& AFilename)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(AFilename), ec);
    return ec ? AFilename : absolute.lexically_normal().string();
}

// Null for an asset without a group, such as one made by NewTextureAsset. The archive steps in
// this file test for this and are skipped for such assets.
TVantrelAssetsPackage* TVantrelAsset::Package() const { return FGroup ? FGroup->Package() : nullptr; }

TVantrelAssetsGroup* TVantrelAsset::AddSubGroup(TVantrelAssetClass AAssetClass)
{
    if (!FSubGroups || !AAssetClass) return nullptr;
    // Asking twice for the same class gives the same group, found by its description, so callers
    // may add without checking first.
    if (TVantrelAssetsGroup* group = GetSubGroup(AAssetClass->GroupDescr)) return group;
    auto* group = static_cast<TVantrelAssetsGroup*>(FSubGroups->Add());
    group->Initialize(AAssetClass);
    // The display name is the key that GetSubGroup looks up by name, and LoadFromArchive compares
    // it with the folder names in the archive. Without it the next AddSubGroup would add the group
    // a second time.
    group->SetDisplayName(std::string(AAssetClass->GroupDescr));
    return group;
}

TVantrelAssetsGroup* TVantrelAsset::GetSubGroup(int32_t AIdx) const
{
    // Takes any index, including the -1 that GetSubGroupIndex gives for an unknown name, and
    // answers null. The lookup by name and both RemoveSubGroup methods depend on this.
    if (!FSubGroups || AIdx < 0 || AIdx >= FSubGroups->Count()) return nullptr;
    return FSubGroups->Items(AIdx);
}

TVantrelAssetsGroup* TVantrelAsset::GetSubGroup(std::string_view AName) const
{
    return GetSubGroup(GetSubGroupIndex(AName));
}

// The comparison is exact and case-sensitive, and the first match wins; -1 means there is none.
int32_t TVantrelAsset::GetSubGroupIndex(std::string_view AName) const
{
    if (!FSubGroups) return -1;
    for (int i = 0; i < FSubGroups->Count(); ++i)
        if (FSubGroups->Items(i)->DisplayName() == AName) return i;
    return -1;
}

int32_t TVantrelAsset::GetSubGroupIndex(const TVantrelAssetsGroup* AGroup) const
{
    if (!FSubGroups) return -1;
    for (int i = 0; i < FSubGroups->Count(); ++i)
        if (FSubGroups->Items(i) == AGroup) return i;
    return -1;
}

// Picks the first sub-group whose class lists the extension, ignoring case, so ".PNG" finds the
// texture group. Groups without a class are passed over.
TVantrelAssetsGroup* TVantrelAsset::GetSubGroupByExtension(std::string_view AExt) const
{
    if (!FSubGroups) return nullptr;
    const std::string ext = fmx::LowerCase(std::string(AExt));
    for (int i = 0; i < FSubGroups->Count(); ++i) {
        TVantrelAssetsGroup* group = FSubGroups->Items(i);
        if (group->AssetClass() && group->AssetClass()->IsExtensionSupported(ext)) return group;
    }
    return nullptr;
}

void TVantrelAsset::RemoveSubGroup(int32_t AIdx)
{
    // An index out of range is ignored, so removing by an unknown name does nothing.
    if (GetSubGroup(AIdx)) FSubGroups->Delete(AIdx);
}

void TVantrelAsset::RemoveSubGroup(std::string_view AName) { RemoveSubGroup(GetSubGroupIndex(AName)); }

void TVantrelAsset::ClearSubGroup(int32_t AIdx)
{
    if (TVantrelAssetsGroup* group = GetSubGroup(AIdx)) group->Clear(false);
}

// Searches just the sub-group that the file's extension leads to. A name whose extension fits no
// existing sub-group gives null, and no group is created for it.
TVantrelAsset* TVantrelAsset::FindSubAsset(const std::string& AFilename, bool AStrict) const
{
    TVantrelAssetsGroup* group = GetSubGroupByExtension(ExtractAssetFileExt(AFilename));
    return group ? group->FindAssetByFilename(AFilename, AStrict) : nullptr;
}

TVantrelAsset* TVantrelAsset::AddSubAssetFromFile(const std::string& AFilename)
{
    if (!FSubGroups) return nullptr;
    const std::string ext = fmx::LowerCase(ExtractAssetFileExt(AFilename));
    TVantrelAssetsGroup* group = GetSubGroupByExtension(ext);
    // A missing sub-group is created on demand from the class that supports the extension. With
    // "wood.PNG" the search is for ".png"; if no sub-group takes it, the class found for it gets a
    // new one. An extension without a class raises an exception, so nothing is added to an
    // unsuitable group.
    if (!group) {
        TVantrelAssetClass cls = GetSupportedAssetClass(ext);
        if (!cls)
            throw EVantrelAssetsException(
                fmx::Format("no valid asset subgroup for this media type found: %s [\"%s\"]", {AFilename, ext}));
        group = AddSubGroup(cls);
        if (!group)
            throw EVantrelAssetsException(
                fmx::Format("no valid asset subgroup for this media type added: %s [\"%s\"]", {AFilename, ext}));
    }
    return group->GetAssetFromFile(AFilename, false);
}

// AIdx is the position of the sub-group and not an asset index. A missing sub-group is an error
// here, unlike in GetSubGroup, which answers null.
TVantrelAsset* TVantrelAsset::GetSubAssetFromId(int32_t AIdx, const fmx::TGUID& AId) const
{
    TVantrelAssetsGroup* group = GetSubGroup(AIdx);
    if (!group)
        throw EVantrelAssetsException(
            fmx::Format("invalid group name \"%d\" for asset \"%s\"", {AIdx, fmx::GUIDToString(AId)}));
    return group->GetAssetFromId(AId);
}

TVantrelAsset* TVantrelAsset::GetSubAssetFromFile(int32_t AIdx, const std::string& AFilename) const
{
    TVantrelAssetsGroup* group = GetSubGroup(AIdx);
    if (!group)
        throw EVantrelAssetsException(fmx::Format("invalid group name \"%d\" for asset \"%s\"", {AIdx, AFilename}));
    return group->GetAssetFromFile(AFilename, false);
}

TVantrelAsset* TVantrelAsset::GetSubAssetFromStream(
    int32_t AIdx, const std::string& AFilename, fmx::TStream* AStream) const
{
    TVantrelAssetsGroup* group = GetSubGroup(AIdx);
    if (!group)
        throw EVantrelAssetsException(fmx::Format("invalid group name \"%d\" for asset \"%s\"", {AIdx, AFilename}));
    return group->GetAssetFromStream(AFilename, AStream, false);
}

// The path is the group's path followed by this asset's id, or the id alone without a group.
// Because it depends on FId, it is right for a loaded asset only after FromJSON has set the stored
// id.
std::string TVantrelAsset::GetArchivePath() const
{
    const std::string id = fmx::GUIDToString(FId);
    return FGroup ? FGroup->GetArchivePath() + "/" + id : id;
}

// The content lies in the asset's folder next to its description, under the bare file name;
// folders in FFilename don't reach the archive.
std::string TVantrelAsset::ContentEntryName() const { return GetArchivePath() + "/" + ExtractAssetFileName(FFilename); }

// Adding does not replace an entry of the same name, so the former one has to go first. The stream
// is stored from its current position, so callers that have just written to it must set it back to
// 0.
void TVantrelAsset::ReplaceEntry(
    TVantrelArchiveReference* AArchive, const std::string& AName, fmx::TStream& AStream, uint16_t ACompression)
{
    AArchive->DeleteFile(AName);
    AArchive->AddFromStream(AStream, AName, ACompression);
}

void TVantrelAsset::WriteDescription(TVantrelArchiveReference* AArchive, const std::string& AGroupFolder)
{
    // A group is written whole the first time one of its assets goes into the archive.
    if (FGroup && !AArchive->FileExists(TVantrelAssetsGroup::GetJSONPath(AGroupFolder)))
        FGroup->StoreToArchive(AArchive);
    // Taken from this asset's own id and group, and not from AGroupFolder, which serves just to
    // check whether the group's description is there.
    const std::string folder = GetArchivePath();
    auto json = ToJSON();
    // The path is added at this point and not in ToJSON, because it describes the place in the
    // archive and not the asset itself.
    json->AddPair("path", GetJSONPath(folder));
    fmx::TStringStream text(json->ToJSON());
    ReplaceEntry(AArchive, GetJSONPath(folder), text);
    // Sub-groups follow their owner, so one call stores the whole tree below this asset while the
    // caller's open archive stays open.
    for (int i = 0; i < FSubGroups->Count(); ++i) FSubGroups->Items(i)->StoreToArchive(AArchive);
}

void TVantrelAsset::StoreToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupFolder)
{
    if (!AArchive) return;
    // Opens are counted, so this one nests in a caller's open and in those of the sub-assets. Each
    // way out has to match it with one Close: with one too few the count does not return to zero
    // and the directory is not written.
    AArchive->Open();
    try {
        WriteDescription(AArchive, AGroupFolder);
    } catch (...) {
        AArchive->Close();
        throw;
    }
    AArchive->Close();
}

void TVantrelAsset::ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags)
{
    fmx::TFileStream stream(AFilename, fmx::fmOpenRead);
    ImportFromStream(AFilename, &stream, AFlags);
}

// Stores the asset again through the virtual StoreToArchive, so each class decides what is
// written. Without a package or an archive it returns quietly, which lets SetModel call it for any
// asset.
void TVantrelAsset::UpdateInArchive()
{
    TVantrelAssetsPackage* package = Package();
    if (!package) return;
    TVantrelArchiveReference* archive = package->GetArchive();
    if (!archive) return;
    archive->Open();
    try {
        StoreToArchive(archive, GetArchivePath());
    } catch (...) {
        archive->Close();
        throw;
    }
    archive->Close();
}

// An estimate: the size of the base object plus two bytes for each byte of the file name, so a
// name of 10 bytes adds 20. Content is left to the subclasses.
int64_t TVantrelAsset::GetSize() const { return int64_t(sizeof(*this)) + 2 * int64_t(FFilename.size()); }

// "Type" is what LoadFromArchive uses to choose the class, and "Id" is the one field FromJSON
// insists on. The file name is URL-encoded here and decoded there, so both sides have to change
// together.
std::unique_ptr<fmx::TJSONObject> TVantrelAsset::ToJSON() const
{
    auto json = std::make_unique<fmx::TJSONObject>();
    json->AddPair("Type", QualifiedClassName());
    json->AddPair("Id", fmx::GUIDToString(FId));
    json->AddPair("Version", "1.3");
    json->AddPair("Filename", fmx::TNetEncoding::URL.Encode(FFilename));
    json->AddPair("Extension", FExtension);
    return json;
}

void TVantrelAsset::FromJSON(const fmx::TJSONObject* AValue)
{
    std::string text;
    // Throws for a null value as well as for a missing id, so overrides that call this first can
    // use the value afterwards.
    if (!AValue || !AValue->TryGetValue("Id", text)) throw fmx::Exception("failed to load asset - id not set");
    // Replaces the random id from the constructor, and with it the archive path, so it must happen
    // before the asset is entered in a group.
    FId = fmx::StringToGUID(text);
    if (AValue->TryGetValue("Filename", text)) FFilename = fmx::TNetEncoding::URL.Decode(text);
    if (AValue->TryGetValue("Extension", text)) FExtension = text;
}

// Reads one asset and then, by recursion, the assets below it. A missing description, a missing
// "Type" or an unknown class gives null and not an exception, so one strange entry doesn't stop
// the package from loading.
TVantrelAsset* TVantrelAsset::LoadFromArchive(
    TVantrelArchiveReference* AArchive, TVantrelAssetsGroup* AGroup, const std::string& AAssetFolder)
{
    if (!AArchive || !AGroup) return nullptr;
    const std::string text = ReadArchiveText(AArchive, GetJSONPath(AAssetFolder));
    if (text.empty()) return nullptr;
    const std::unique_ptr<fmx::TJSONObject> parsed = ParseDescription(text, GetJSONPath(AAssetFolder));
    const fmx::TJSONObject* json = parsed.get();
    std::string type;
    if (!json->TryGetValue("Type", type)) {
        fmx::Log.d("<WARNING> no \"Type\" in \"%s\" - asset skipped", {GetJSONPath(AAssetFolder)});
        return nullptr;
    }
    TVantrelAssetClass cls = FindAssetClassByName(type);
    if (!cls || !cls->Create) {
        fmx::Log.d("<WARNING> unknown asset class \"%s\" in \"%s\" - asset skipped", {type, GetJSONPath(AAssetFolder)});
        return nullptr;
    }

    std::unique_ptr<TVantrelAsset> created = cls->Create(AGroup);
    created->FState = TAssetState::asLoading;
    // The stored id has to be in place before AddAsset, because the branch for a refused asset
    // looks the existing one up by that id.
    created->FromJSON(json);
    TVantrelAsset* asset = created.get();
    // Copied now because AddAsset takes the ownership: if it refuses the asset, the raw pointer
    // may no longer be valid, but the id still serves to find the one already there.
    const fmx::TGUID id = asset->Id();
    if (AGroup->AddAsset(std::move(created))) {
        // While the count is above zero, SetModel keeps the definition without writing it back to
        // the archive it is just being read from. Both ways out have to take the count back, or
        // later changes would not be stored.
        ++asset->FReadingFromArchive;
        try {
            asset->LoadContentFromArchive(AArchive, AAssetFolder);
        } catch (...) {
            --asset->FReadingFromArchive;
            // The asset is already in the group at this point, so its state must not stay at
            // loading when its content fails.
            asset->FState = TAssetState::asLoaded;
            throw;
        }
        --asset->FReadingFromArchive;
    } else {
        asset = AGroup->GetAssetFromId(id); // a later content file of an asset read before
    }
    if (!asset) return nullptr;
    asset->FState = TAssetState::asLoaded;

    // Sub-assets: entries exactly three levels below the folder (sub-group, GUID, file).
    const std::string prefix = AAssetFolder + "/";
    for (const std::string& name : AArchive->GetFileNames()) {
        // The prefix ends in a slash, so folder "A" doesn't also take the entries of "AB".
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::vector<std::string> rest = SplitArchivePath(std::string_view(name).substr(prefix.size()));
        // With prefix "A/", the entry "A/TEXTURE/{id}/wood.png" leaves three parts and is taken.
        // "A/TEXTURE/{id}/AUDIO/{id2}/x.wav" leaves five and is passed over here; the recursive
        // call for the texture's folder finds it, since it is three levels below that one.
        if (rest.size() != 3) continue;
        TVantrelAssetsGroup* sub = asset->GetSubGroup(rest[0]);
        if (!sub) sub = TVantrelAssetsGroup::LoadFromArchive(asset->SubGroups(), AArchive, prefix + rest[0]);
        // The description is skipped so that the content entry starts the load of a sub-asset. If
        // a folder holds several content files, the later ones reach an asset the group has
        // already and reuse it.
        if (!sub || rest[2].find('.') == std::string::npos || rest[2] == "asset.json") continue;
        LoadFromArchive(AArchive, sub, prefix + rest[0] + "/" + rest[1]);
    }
    return asset;
}

std::string TVantrelAsset::Log(const std::string& AIndent) const
{
    std::string text = fmx::Format("%s%s (%s)\r\n", {AIndent, FFilename, FExtension});
    // The indent doubles from one level to the next: two spaces are passed on as four. An empty
    // indent stays empty at all depths.
    for (int i = 0; i < FSubGroups->Count(); ++i) text += FSubGroups->Items(i)->Log(AIndent + AIndent);
    return text;
}

// -------------------------------------------------------------------- texture asset

namespace {

// The folder of the model file the running load reads, absolute; empty without a load.
// An absolute name of plain steps (no empty, "." or ".." step) is its own normal form: its folder
// is the text before the last "/", with no path algebra.
std::string PlainParentFolder(const std::string& APath)
{
    // An empty result means "not a plain name", not "no folder", and CurrentModelFolder then takes
    // the long way. Relative names, names beginning with "//" and names ending in a slash are
    // turned away here.
    if (APath.size() < 2 || APath[0] != '/' || APath[1] == '/' || APath.back() == '/') return {};
    for (size_t at = 1; at < APath.size();) {
        // The last step has no slash after it, so the missing position is cut to the length of the
        // name. For "/models/car.obj" the steps are "models" and "car.obj", and the folder
        // returned is "/models".
        const size_t slash = std::min(APath.find('/', at), APath.size());
        const std::string_view step(APath.data() + at, slash - at);
        if (step.empty() || step == "." || step == "..") return {};
        at = slash + 1;
    }
    const size_t last = APath.rfind('/');
    // A file right below the root, such as "/car.obj", has its slash at 0. Cutting there would
    // give an empty text, which means something else to the caller, so the root is returned by
    // itself.
    return last == 0 ? std::string("/") : APath.substr(0, last);
}

// Depends on the load running on the calling thread, so it has to be asked while that load is
// active; textures keep the answer in FBaseFolder for later. An empty result switches
// ResolveTextureFile to treating names as the user's own.
std::string CurrentModelFolder()
{
    const TVantrelLoaderThreadInfo& info = TVantrelLoader::CurrentLoaderThreadInfo();
    if (!info.Loader || info.Options.FileInfo.PathOrUID.empty()) return {};
    if (std::string plain = PlainParentFolder(info.Options.FileInfo.PathOrUID); !plain.empty()) return plain;
    std::error_code ec;
    fs::path model = fs::absolute(fs::path(info.Options.FileInfo.PathOrUID), ec);
    if (ec) return {};
    return model.lexically_normal().parent_path().string();
}

bool IsRegularFile(const fs::path& APath)
{
    // The error_code form reports a missing or unreadable path as false and doesn't throw.
    std::error_code ec;
    return fs::is_regular_file(APath, ec);
}

} // namespace

// The file a texture name stands for. Without a base folder the name is the user's own
// (the name as given, then its bare file name in the working folder). With one, file-borne
// names go through the side-file resolver; a name that leaves the tree is logged and not opened.
static std::string ResolveTextureFile(const std::string& AName, const std::string& ABaseFolder)
{
    std::string bare = ExtractAssetFileName(AName);
    // "." and ".." name folders and not files, so they are no use as a fallback in the working
    // folder.
    const bool bareUsable = !bare.empty() && bare != "." && bare != "..";
    if (ABaseFolder.empty()) {
        // The name as given comes first; the bare name is the second choice, for a file that was
        // moved into the working folder.
        if (IsRegularFile(AName)) return AName;
        if (bareUsable && IsRegularFile(bare)) return bare;
        return {};
    }
    // A running load may have widened where the files a model names come from.
    const fmx::TSideFile file = fmx::ResolveSideFile(ABaseFolder + "/", AName, TVantrelLoader::CurrentSideFileRoot());
    // A refused name and a name that was not found both give an empty path; the log is what tells
    // them apart.
    if (!file.Found() && !file.Refused.empty())
        fmx::Log.d("<WARNING> texture path leaves the model folder, not opened: %s", {AName});
    return file.Path;
}

namespace {

std::unique_ptr<fmx::TBitmap> NewTextureBitmap() { return std::make_unique<fmx::TBitmap>(); }

} // namespace

// At most one of the two bitmap members is set afterwards. Passing null drops the image, which is
// how ReleaseDecodedImage uses it. Pointers to the former bitmap are invalid after this call.
void TVantrelTextureAsset::SetCachedBitmap(std::unique_ptr<fmx::TBitmap> ABitmap)
{
    // A decoded image becomes the engine's texture bitmap when that class is installed; the
    // plain bitmap is kept otherwise (no render context in this process).
    FTextureBitmap.reset();
    FCachedBitmap.reset();
    if (ABitmap && ContextBackend().TextureBitmapClass) {
        // A texture bitmap handed in is kept as it is: callers hold on to it.
        if (dynamic_cast<TVantrelTextureBitmap*>(ABitmap.get())) {
            // Ownership moves without a new object, so a pointer the caller took before handing
            // the bitmap in stays good. Adopt, below, moves the pixels into another object
            // instead.
            FTextureBitmap.reset(static_cast<TVantrelTextureBitmap*>(ABitmap.release()));
            return;
        }
        std::unique_ptr<TVantrelTextureBitmap> texture = TVantrelTextureBitmap::Create();
        texture->Adopt(std::move(*ABitmap)); // the decoded pixels, not a copy of them
        FTextureBitmap.reset(texture.release());
        return;
    }
    FCachedBitmap = std::move(ABitmap);
}

void TVantrelTextureAsset::FreeTextureBitmap(TVantrelTextureBitmap* ABitmap) { delete ABitmap; }

// Gives whichever of the two members holds the image, or null. The asset keeps the ownership.
fmx::TBitmap* TVantrelTextureAsset::CachedBitmap() const
{
    return FTextureBitmap ? static_cast<fmx::TBitmap*>(FTextureBitmap.get()) : FCachedBitmap.get();
}

TVantrelTextureAsset::TVantrelTextureAsset(TVantrelAssetsGroup* AGroup) : TVantrelAsset(AGroup) { }

TVantrelTextureBitmap* TVantrelTextureAsset::TextureBitmap()
{
    // Called for its effect of decoding the image. The result can still be null afterwards:
    // without an installed texture bitmap class the image is held as a plain bitmap, which Bitmap
    // still offers.
    GetBitmap();
    return FTextureBitmap.get();
}

TVantrelTextureAsset::~TVantrelTextureAsset() = default;

// The null stream makes ImportFromStream skip its decoding step. If the package has an archive
// without this asset, the image is needed at once all the same, because storing it calls
// GetBitmap.
TVantrelAsset* TVantrelTextureAsset::ClassImportFromFile(
    TVantrelAssetsGroup* AGroup, const std::string& AFilename, TAssetImportFlags AFlags)
{
    // The file is read when the bitmap is first needed.
    return ClassImportFromStream(AGroup, AFilename, nullptr, AFlags);
}

TVantrelAsset* TVantrelTextureAsset::ClassImportFromStream(
    TVantrelAssetsGroup* AGroup, const std::string& AFilename, fmx::TStream* AStream, TAssetImportFlags AFlags)
{
    if (!AGroup) return nullptr;
    auto asset = std::make_unique<TVantrelTextureAsset>(AGroup);
    asset->ImportFromStream(AFilename, AStream, AFlags);
    return AGroup->EnterAsset(std::move(asset));
}

void TVantrelTextureAsset::ApplyLoaderLimits(fmx::TBitmap& ABitmap)
{
    // Cleared first so that the answer belongs to this decode and not to an earlier one.
    // StoreSourceBytes reads it: an image cut from 4096 to 2048 pixels must not be stored as its
    // full-size file bytes.
    FResized = false;
    const TVantrelLoaderThreadInfo& info = TVantrelLoader::CurrentLoaderThreadInfo();
    const fmx::TPoint limits = info.Options.TextureLimits;
    // Outside a load there are no limits, and limits of (0, 0) mean none were set.
    if (!info.Loader || limits == fmx::TPoint(0, 0)) return;
    const int w = ABitmap.Width(), h = ABitmap.Height();
    TVantrelLoader::LimitTextureSize(&ABitmap, limits);
    FResized = ABitmap.Width() != w || ABitmap.Height() != h;
}

void TVantrelTextureAsset::ImportFromStream(
    const std::string& AFilename, fmx::TStream* AStream, TAssetImportFlags AFlags)
{
    if (AFilename.empty()) throw EVantrelAssetsException("AssetsManager.TextureAsset - filename empty");
    // The full name is kept for finding the file later, while FFilename, the bare name, goes into
    // the archive paths.
    FOriginalFilename = AFilename;
    FFilename = ExtractAssetFileName(AFilename);
    // Remembered during the import because a late decode can run after the load has ended, when
    // the model's folder can no longer be asked for. A folder set earlier is kept.
    if (FBaseFolder.empty()) FBaseFolder = CurrentModelFolder();
    bool fromStream = false;
    if (AFlags.Contains(TAssetImportFlag::Cached) && AStream) {
        // Decoding moves the stream, so its starting position is kept for StoreSourceBytes to go
        // back to.
        const int64_t start = AStream->Position();
        auto bitmap = NewTextureBitmap();
        bitmap->LoadFromStream(*AStream);
        ApplyLoaderLimits(*bitmap);
        SetCachedBitmap(std::move(bitmap));
        FCached = true;
        // The image now comes from the stream, so a file path left from an earlier decode must not
        // stand for it when its bytes are stored.
        FDecodedFile.clear();
        FImportStart = start;
        fromStream = true;
    }
    if (FGroup) {
        TVantrelAssetsPackage* package = FGroup->Package();
        if (package) {
            TVantrelArchiveReference* archive = package->GetArchive();
            // An asset whose description is already in the archive is not stored again by an
            // import.
            if (archive && !archive->FileExists(GetJSONPath(GetArchivePath()))) {
                // The stream's own bytes can be stored only while it is at hand.
                FImportStream = fromStream ? AStream : nullptr;
                try {
                    StoreToArchive(archive, GetArchivePath());
                } catch (...) {
                    FImportStream = nullptr;
                    throw;
                }
                // The stream belongs to the caller, so the pointer is cleared on both ways out of
                // the store; a later store would otherwise read a stream that may be gone.
                FImportStream = nullptr;
            }
        }
    } else if (FExtension.empty()) {
        FExtension = ExtractAssetFileExt(AFilename);
    }
}

// Takes over an image decoded elsewhere and writes nothing to an archive. Marking it standalone
// keeps ReleaseDecodedImage from dropping it. The returned pointer still belongs to the asset.
fmx::TBitmap* TVantrelTextureAsset::ImportFromCachedBitmap(
    const std::string& AFilename, std::unique_ptr<fmx::TBitmap> ABitmap)
{
    if (AFilename.empty()) throw EVantrelAssetsException("AssetsManager.TextureAsset - filename empty");
    FOriginalFilename = AFilename;
    FFilename = ExtractAssetFileName(AFilename);
    FExtension = ExtractAssetFileExt(AFilename);
    FCached = true;
    FIsStandalone = true;
    FDecodedFile.clear(); // a bitmap decoded elsewhere: no file bytes stand for it
    FResized = false;
    SetCachedBitmap(std::move(ABitmap));
    return CachedBitmap();
}

// Gives null when the archive has no content entry for this asset, and GetBitmap then goes on to
// the file. The entry is read whole into memory, so it is decoded from position 0 whatever the
// archive's own stream does.
std::unique_ptr<fmx::TBitmap> TVantrelTextureAsset::LoadBitmapFromArchive(TVantrelArchiveReference* AArchive)
{
    if (!AArchive) return nullptr;
    const std::string entry = ContentEntryName();
    AArchive->OpenRead();
    std::unique_ptr<fmx::TBitmap> bitmap;
    try {
        if (AArchive->FileExists(entry)) {
            fmx::TMemoryStream data;
            TZipHeader header;
            AArchive->ReadToStream(entry, &data, header);
            bitmap = NewTextureBitmap();
            bitmap->LoadFromStream(data);
        }
    } catch (...) {
        AArchive->Close();
        throw;
    }
    AArchive->Close();
    return bitmap;
}

std::unique_ptr<fmx::TBitmap> TVantrelTextureAsset::DecodeFile(const std::string& APath)
{
    // The comparisons below and the one in StoreSourceBytes use lower case, so ".PNG" has to
    // become ".png" first.
    FExtension = fmx::LowerCase(FExtension);
    fmx::TFileStream stream(APath, fmx::fmOpenRead | fmx::fmShareDenyNone);
    auto bitmap = NewTextureBitmap();
    static const char* const codecs[] = {".bmp", ".gif", ".jpg", ".jpeg", ".png", ".tif", ".tiff"};
    bool framework = false;
    for (const char* c : codecs) framework = framework || FExtension == c;
    if (framework) {
        bitmap->LoadFromStream(stream);
    } else if (FExtension == ".dds" || FExtension == ".tga") {
        std::unique_ptr<TImageFileFormat> format;
        if (FExtension == ".dds")
            format = std::make_unique<TDDSFileFormat>();
        else
            format = std::make_unique<TTargaFileFormat>();
        // One read of the whole file: the decoders then take rows and packets straight from
        // memory rather than a file read (and seeks) per row.
        const int64_t size = std::max<int64_t>(stream.Size(), 0);
        uint8_t* block = static_cast<uint8_t*>(fmx::AllocateLargeBlock(size_t(size), fmx::ScratchBlockThreshold));
        // Takes charge of the block at once, so it is freed on each way out, the exceptions
        // included.
        const std::unique_ptr<uint8_t, decltype(&fmx::FreeLargeBlock)> bytes(block, &fmx::FreeLargeBlock);
        if (size > 0) stream.ReadBuffer(bytes.get(), size);
        TDynImageDataArray images;
        if (!format->LoadFromMemory(bytes.get(), size, images, true) || images.empty()) {
            // The decoded images have to be released by hand: here, when the conversion throws,
            // and after it succeeds.
            ReleaseImageArray(images);
            throw EVantrelAssetsException(fmx::Format("AssetsManager.TextureAsset - failed to decode \"%s\"", {APath}));
        }
        try {
            // Just the first image becomes the bitmap; any others the decoder found are released
            // unused.
            ConvertImageToBitmap(images[0], *bitmap);
        } catch (...) {
            ReleaseImageArray(images);
            throw;
        }
        ReleaseImageArray(images);
    } else {
        throw EVantrelAssetsException(
            fmx::Format("AssetsManager.TextureAsset - unsupported file format \"%s\"", {FExtension}));
    }
    ApplyLoaderLimits(*bitmap);
    // Set after everything else has succeeded, so a failed decode does not name a file whose bytes
    // StoreSourceBytes would then store.
    FDecodedFile = APath;
    return bitmap;
}

// Looks for the image in a fixed order: the decoded one in memory, the package archive, then a
// file on disk. An unusable extension or a failing decode throws, while a file that can't be found
// gives null, so callers must expect both.
fmx::TBitmap* TVantrelTextureAsset::GetBitmap()
{
    if (FExtension.empty()) FExtension = ExtractAssetFileExt(FFilename);
    if (FExtension.empty())
        throw EVantrelAssetsException(
            fmx::Format("AssetsManager.TextureAsset exception - missing file extension `%s`", {FExtension}));
    // Turns away a lone "." and an extension without its dot, such as "png".
    if (FExtension.size() < 2 || FExtension[0] != '.')
        throw EVantrelAssetsException(
            fmx::Format("AssetsManager.TextureAsset exception - invalid file extension `%s`", {FExtension}));
    if (FCached && CachedBitmap() && !CachedBitmap()->IsEmpty()) return CachedBitmap();

    if (TVantrelAssetsPackage* package = Package()) {
        TVantrelArchiveReference* archive = package->GetArchive();
        if (archive && archive->FileExists(ContentEntryName())) {
            // The archive's copy wins over a file on disk, so a stored package shows the same
            // image even if the source file has changed or gone.
            if (auto bitmap = LoadBitmapFromArchive(archive)) return KeepDecoded(std::move(bitmap));
        }
    }

    std::string base = FBaseFolder.empty() ? CurrentModelFolder() : FBaseFolder;
    std::string name = FOriginalFilename.empty() ? FFilename : FOriginalFilename;
    // A name read from a package, with no model folder to resolve it against, is cut to its last
    // part: "../other/wood.png" is looked up as "wood.png".
    if (FNamesFromFile && base.empty() && ExtractAssetFileName(name) != name) {
        fmx::Log.d("<WARNING> texture path leaves the model folder, not opened: %s", {name});
        name = ExtractAssetFileName(name);
    }
    std::string path = ResolveTextureFile(name, base);
    if (path.empty()) {
        fmx::Log.d("failed to load texture %s (\"%s\") [%s]", {FOriginalFilename, FFilename, fmx::GUIDToString(FId)});
        // FCached is left alone, so the next call tries again and finds a file that has turned up
        // since.
        return nullptr;
    }
    return KeepDecoded(DecodeFile(path));
}

fmx::TBitmap* TVantrelTextureAsset::KeepDecoded(std::unique_ptr<fmx::TBitmap> ABitmap)
{
    SetCachedBitmap(std::move(ABitmap));
    FCached = true;
    fmx::TBitmap* bitmap = CachedBitmap();
    // Applies the flips that ReleaseDecodedImage noted when it dropped the image. They are cleared
    // right after, so they are applied once per decode and a later decode starts without them.
    if (bitmap && FFlipVerticallyOnDecode) bitmap->FlipVertical();
    if (bitmap && FFlipHorizontallyOnDecode) bitmap->FlipHorizontal();
    FFlipVerticallyOnDecode = FFlipHorizontallyOnDecode = false;
    return bitmap;
}

// Frees the memory of a decoded image when it can be had again from the archive, and returns false
// when nothing was dropped. The two flags tell which flips the dropped image carried; GetBitmap
// restores them on the next decode. Pointers to the bitmap are invalid after a true result.
bool TVantrelTextureAsset::ReleaseDecodedImage(bool AFlippedVertically, bool AFlippedHorizontally)
{
    // A bitmap handed in has no bytes of its own in the archive.
    if (!FCached || FIsStandalone || !CachedBitmap()) return false;
    TVantrelAssetsPackage* package = Package();
    if (!package || !package->HasArchive()) return false;
    TVantrelArchiveReference* archive = package->GetArchive();
    archive->OpenRead();
    bool stored = false;
    try {
        stored = archive->FileExists(ContentEntryName());
    } catch (...) {
        archive->Close();
        throw;
    }
    archive->Close();
    // Without a content entry the decoded image may be the only copy at hand, so it stays.
    if (!stored) return false;
    SetCachedBitmap(nullptr);
    FCached = false;
    FFlipVerticallyOnDecode = AFlippedVertically;
    FFlipHorizontallyOnDecode = AFlippedHorizontally;
    return true;
}

void TVantrelTextureAsset::StoreToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupFolder)
{
    // Guards against re-entry: WriteDescription may store the whole group, which can lead back to
    // this asset while it is still being written.
    if (FState == TAssetState::asStoring || !AArchive) return;
    FState = TAssetState::asStoring;
    AArchive->Open();
    try {
        if (!AArchive->FileExists(ContentEntryName())) {
            // Only an image that decodes goes into the package, description included.
            if (fmx::TBitmap* bitmap = GetBitmap()) {
                // Comes after GetBitmap, which fills in FExtension when it is empty, so the
                // description gets the extension.
                WriteDescription(AArchive, AGroupFolder);
                // The image's own file bytes where they serve; a PNG of the decoded image else.
                if (!StoreSourceBytes(AArchive)) {
                    // The entry keeps the source name, so "wood.tga" may hold PNG data. That works
                    // because LoadBitmapFromArchive hands the decoder just the bytes and no
                    // extension.
                    fmx::TMemoryStream png;
                    bitmap->SaveToStream(png, "png");
                    png.SetPosition(0);
                    ReplaceEntry(AArchive, ContentEntryName(), png);
                }
            }
            FState = TAssetState::asStored;
        }
    } catch (...) {
        // Leaves the storing state, so the guard at the top lets a later attempt through.
        FState = TAssetState::asUndef;
        AArchive->Close();
        throw;
    }
    AArchive->Close();
}

namespace {

// Images that are compressed already are stored as they are: deflating them again costs time
// and gains nothing.
bool IsCompressedImage(fmx::TStream& AStream)
{
    uint8_t head[4] = {};
    const int64_t at = AStream.Position();
    const int64_t n = AStream.Read(head, 4);
    // The same stream is stored right after this look at it, so its position must be as before. A
    // stream of fewer than 4 bytes counts as not compressed.
    AStream.SetPosition(at);
    if (n < 4) return false;
    const bool png = head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G';
    const bool jpeg = head[0] == 0xFF && head[1] == 0xD8;
    const bool gif = head[0] == 'G' && head[1] == 'I' && head[2] == 'F';
    return png || jpeg || gif;
}

} // namespace

// Returns false when the original bytes can't stand for the decoded image: it was made smaller,
// its source is unknown, its format is not one of the listed codecs or its file won't open. The
// caller then stores a PNG. A stream from a running import comes before the decoded file.
bool TVantrelTextureAsset::StoreSourceBytes(TVantrelArchiveReference* AArchive)
{
    if (FResized) return false;
    std::unique_ptr<fmx::TFileStream> file;
    fmx::TStream* source = nullptr;
    if (FImportStream) {
        source = FImportStream;
        // Decoding has moved the stream, and entries are stored from the current position, so it
        // goes back to where the image began.
        source->SetPosition(FImportStart);
    } else if (!FDecodedFile.empty()) {
        // The archive's reading decodes through the framework's codecs: DDS and TGA files go
        // in as PNG.
        static const char* const codecs[] = {".bmp", ".gif", ".jpg", ".jpeg", ".png", ".tif", ".tiff"};
        bool framework = false;
        for (const char* c : codecs) framework = framework || FExtension == c;
        if (!framework) return false;
        try {
            file = std::make_unique<fmx::TFileStream>(FDecodedFile, fmx::fmOpenRead | fmx::fmShareDenyNone);
        } catch (const fmx::Exception&) {
            return false; // gone since the decode: the decoded image serves
        }
        source = file.get();
    } else {
        return false;
    }
    ReplaceEntry(AArchive, ContentEntryName(), *source, IsCompressedImage(*source) ? zcStored : zcDeflate);
    return true;
}

std::unique_ptr<fmx::TJSONObject> TVantrelTextureAsset::ToJSON() const
{
    auto json = TVantrelAsset::ToJSON();
    // The stored original name is the archive-relative one: the source path stays private.
    json->AddPair("OriginalFilename", fmx::TNetEncoding::URL.Encode(FFilename));
    return json;
}

void TVantrelTextureAsset::FromJSON(const fmx::TJSONObject* AValue)
{
    // Comes first because it throws for a null value or a missing id, which makes the use of
    // AValue below valid.
    TVantrelAsset::FromJSON(AValue);
    std::string text;
    if (AValue->TryGetValue("OriginalFilename", text)) FOriginalFilename = fmx::TNetEncoding::URL.Decode(text);
    // The names are file-borne: a model file's stay in its folder tree, a package's are
    // taken as bare file names (the form this system writes).
    if (FBaseFolder.empty()) FBaseFolder = CurrentModelFolder();
    // True when no model folder is known; GetBitmap then uses just the last part of the name.
    FNamesFromFile = FBaseFolder.empty();
}

// ---------------------------------------------------------------------- model asset

TVantrelModelAsset::TVantrelModelAsset(TVantrelAssetsGroup* AGroup) : TVantrelAsset(AGroup)
{
    // Adds one sub-group for each media kind in table order, so a sub-group's index equals its
    // class's group id. TextureGroup asks for number 1 on that basis.
    for (const auto& kind : StandardMediaKinds()) AddSubGroup(kind.AssetClass());
}

TVantrelModelAsset::~TVantrelModelAsset() = default;

void TVantrelModelAsset::SetModel(std::unique_ptr<TModelDef, TModelDefDeleter> AModel)
{
    // The definition this asset holds, handed back: it stays as it is held.
    if (AModel && AModel.get() == FModel.get()) {
        (void)AModel.release();
        return;
    }
    // An owned former definition is freed here. Passing null therefore clears the model, and
    // nothing is written to the archive in that case.
    FModel = std::move(AModel);
    if (!FModel) return;
    // Kept here from now on: the models that hold it no longer free it.
    FModel->SetKept(true);
    FModel->SetAsset(this);
    // Skipped during a load from the archive, whose content is up to date. Otherwise the model is
    // stored first and memory is released after that, since images can be dropped only when their
    // bytes are in the archive.
    if (FReadingFromArchive <= 0) {
        UpdateInArchive();
        ReleaseOtherModelsImages();
    }
}

namespace {

// Visits the textures of the material and, by recursion, those of its nested materials. Null
// entries are passed over, and a texture asset used in several places is visited once for each.
template <class F> void ForEachTextureDef(const TMaterialDef& AMaterial, F&& AVisit)
{
    if (const TTextureDefList* textures = AMaterial.Textures())
        for (const auto& t : *textures)
            if (t) AVisit(*t);
    if (const TMaterialDefList* layers = AMaterial.Materials())
        for (const auto& m : *layers)
            if (m) ForEachTextureDef(*m, AVisit);
}

template <class F> void ForEachTextureDef(const TModelDef& AModel, F&& AVisit)
{
    for (const auto& pair : AModel.Materials())
        if (pair.Value) ForEachTextureDef(*pair.Value, AVisit);
}

} // namespace

// Keeps decoded images in memory just for the current model: it drops those of the other models in
// the group, except the ones this model uses too. A dropped image comes back through GetBitmap
// when it is asked for.
void TVantrelModelAsset::ReleaseOtherModelsImages()
{
    if (!FGroup || !FModel || !Package()) return;
    std::set<const TVantrelTextureAsset*> mine;
    ForEachTextureDef(*FModel, [&](const TTextureDef& t) { mine.insert(t.AssetRef()); });
    for (const auto& pair : *FGroup->Assets()) {
        auto* other = dynamic_cast<TVantrelModelAsset*>(pair.Value.get());
        if (!other || other == this || !other->Model()) continue;
        ForEachTextureDef(*other->Model(), [&](const TTextureDef& t) {
            TVantrelTextureAsset* asset = t.AssetRef();
            // Texture assets may be shared between models, so one that this model needs is kept
            // even if another model led here.
            if (!asset || mine.count(asset)) return;
            // The flips come from the definition, because the asset can't tell which were applied.
            // If two definitions share the asset, the second call finds nothing cached and
            // returns, so the flips noted first stay.
            const TTextureFlippings flips = t.FlipState();
            asset->ReleaseDecodedImage(
                flips.Contains(TTextureFlipping::Vertical), flips.Contains(TTextureFlipping::Horizontal));
        });
    }
}

TVantrelLoadOptions TVantrelModelAsset::GetLoadOptions() const
{
    TVantrelAssetsPackage* package = Package();
    if (package && package->UserLoadOptionsActive()) {
        TVantrelLoadOptions options = package->UserLoadOptions();
        // Options set by the user are used as they are; just an empty path or extension is filled
        // in from this asset, so the loader can choose a reader.
        if (options.FileInfo.PathOrUID.empty()) options.FileInfo.PathOrUID = FFilename;
        if (options.FileInfo.Ext.empty()) options.FileInfo.Ext = FExtension;
        return options;
    }
    return TVantrelLoadOptions::Create(FFilename, FExtension, package, const_cast<TVantrelModelAsset*>(this));
}

void TVantrelModelAsset::ImportFromStream(const std::string& AFilename, fmx::TStream* AStream, TAssetImportFlags)
{
    if (AFilename.empty()) throw EVantrelAssetsException("AssetsManager.TextureAsset - filename empty");
    FFilename = ExtractAssetFileName(AFilename);
    FExtension = fmx::LowerCase(ExtractAssetFileExt(AFilename));
    if (FExtension.size() < 2 || FExtension[0] != '.')
        throw EVantrelAssetsException("AssetsManager.TextureAsset exception - invalid file extension");
    // The request names this asset, so the definition comes to it (SetModel).
    TVantrelLoadedModelDef loaded = TVantrelLoader::LoadUndefinedModelDefFromStream(
        AStream, TVantrelLoadOptions::Create(AFilename, Package(), this));
    // If the loader has already given the definition to this asset, Owned is empty and there is
    // nothing left to do here.
    if (loaded.Owned) SetModel(std::move(loaded.Owned));
    // SetModel has stored the asset already unless nothing was read.
    if (TVantrelAssetsPackage* package = Package(); package && FState != TAssetState::asStored)
        StoreToArchive(package->GetArchive(), FGroup->GetArchivePath());
}

void TVantrelModelAsset::StoreToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupFolder)
{
    if (FState == TAssetState::asStoring || !AArchive) return;
    FState = TAssetState::asStoring;
    AArchive->Open();
    try {
        // Set before the description is written, because the description records it. For "car.obj"
        // the entry name stays "car.obj" while the stored extension is ".v3d", and on loading
        // GetLoadOptions passes on that extension, so the content is read as V3D.
        FExtension = ".v3d";
        WriteDescription(AArchive, AGroupFolder);
        // The content entry keeps the source file's name but holds the definition as V3D.
        if (FModel) {
            fmx::TMemoryStream data;
            TVantrelV3DExporter::SaveModelDefToStream(FModel.get(), data, TVantrelV3DFormat::JSONFormat, {});
            data.SetPosition(0);
            ReplaceEntry(AArchive, ContentEntryName(), data);
        }
    } catch (...) {
        FState = TAssetState::asUndef;
        AArchive->Close();
        throw;
    }
    AArchive->Close();
    // Reached after the archive has been closed without an exception. ImportFromStream tests this
    // state to avoid storing the model twice.
    FState = TAssetState::asStored;
}

void TVantrelModelAsset::LoadContentFromArchive(TVantrelArchiveReference* AArchive, const std::string& AAssetFolder)
{
    if (!AArchive) return;
    // Built from the folder being read and not from ContentEntryName, so it follows the archive's
    // own layout.
    const std::string entry = AAssetFolder + "/" + ExtractAssetFileName(FFilename);
    AArchive->OpenRead();
    fmx::TMemoryStream data;
    bool present = false;
    try {
        present = AArchive->FileExists(entry);
        if (present) {
            TZipHeader header;
            AArchive->ReadToStream(entry, &data, header);
        }
    } catch (...) {
        AArchive->Close();
        throw;
    }
    // The entry is now in memory, so the archive can be closed before the definition is parsed,
    // which may take long or throw.
    AArchive->Close();
    // A model without a content entry is no error; the asset stays as it is.
    if (!present) return;
    // Has to come before the reading: a reader may give its definition to this asset through
    // SetModel, and a reset afterwards would free what it had just delivered.
    FModel.reset();
    TModelDefPtr model = TVantrelLoader::ReadModelDefByExtension(&data, GetLoadOptions());
    if (!model) return;
    // A reader that gave the definition to this asset already (the native one) hands back a
    // handle that does not own it.
    if (!model.get_deleter().Owns) {
        (void)model.release();
        return;
    }
    // A definition that comes with its ownership is tied to the package and the asset by hand.
    // Setting FModel directly, and not through SetModel, leaves the archive untouched.
    model->SetPackage(Package());
    model->SetAsset(this);
    model->SetKept(true);
    FModel = std::move(model);
}

// --------------------------------------------------------------------- stream asset

TVantrelStreamAsset::TVantrelStreamAsset(TVantrelAssetsGroup* AGroup)
    : TVantrelAsset(AGroup), FStream(std::make_unique<fmx::TMemoryStream>())
{ }

TVantrelStreamAsset::~TVantrelStreamAsset() = default;

void TVantrelStreamAsset::ImportFromStream(const std::string& AFilename, fmx::TStream* AStream, TAssetImportFlags)
{
    if (AFilename.empty()) throw EVantrelAssetsException("AssetsManager.AudioAsset - filename empty");
    FFilename = ExtractAssetFileName(AFilename);
    std::string ext = ExtractAssetFileExt(AFilename);
    if (ext.size() < 2 || ext[0] != '.')
        throw EVantrelAssetsException("AssetsManager.AudioAsset exception - invalid file extension");
    ext = fmx::LowerCase(ext);
    // AssetClass is asked on the actual object, so each kind checks its own extensions. All checks
    // come before FStream is cleared, so a rejected file leaves the bytes held so far.
    if (!AssetClass()->IsExtensionSupported(ext))
        throw EVantrelAssetsException(fmx::Format("AssetsManager.AudioAsset - unsupported file format \"%s\"", {ext}));
    FExtension = ext;
    FStream->Clear();
    if (AStream) {
        // Copies from the current position to the end: a stream of 100 bytes at position 20 gives
        // 80. With no stream, or nothing left in it, the asset is empty but still stored.
        int64_t count = AStream->Size() - AStream->Position();
        if (count > 0) FStream->CopyFrom(*AStream, count);
    }
    FStream->SetPosition(0);
    FCached = true;
    if (TVantrelAssetsPackage* package = Package()) StoreToArchive(package->GetArchive(), FGroup->GetArchivePath());
}

void TVantrelStreamAsset::StoreToArchive(TVantrelArchiveReference* AArchive, const std::string& AGroupFolder)
{
    if (FState == TAssetState::asStoring || !AArchive) return;
    FState = TAssetState::asStoring;
    AArchive->Open();
    try {
        WriteDescription(AArchive, AGroupFolder);
        // The archive is given a copy, so FStream ends at position 0 whatever storing does to the
        // stream it reads. An asset without bytes gets an empty entry.
        fmx::TMemoryStream copy;
        FStream->SetPosition(0);
        if (FStream->Size() > 0) copy.CopyFrom(*FStream, FStream->Size());
        FStream->SetPosition(0);
        copy.SetPosition(0);
        ReplaceEntry(AArchive, ContentEntryName(), copy);
    } catch (...) {
        FState = TAssetState::asUndef;
        AArchive->Close();
        throw;
    }
    AArchive->Close();
    FState = TAssetState::asStored;
}

void TVantrelStreamAsset::LoadContentFromArchive(TVantrelArchiveReference* AArchive, const std::string& AAssetFolder)
{
    if (!AArchive) return;
    TZipHeader header;
    fmx::TMemoryStream data;
    AArchive->OpenRead();
    try {
        AArchive->ReadToStream(AAssetFolder + "/" + ExtractAssetFileName(FFilename), &data, header);
    } catch (...) {
        AArchive->Close();
        throw;
    }
    AArchive->Close();
    // The held bytes are replaced only after the entry has been read, so a read that throws leaves
    // them as they were.
    FStream->Clear();
    if (data.Size() > 0) FStream->CopyFrom(data, data.Size());
    FStream->SetPosition(0);
}

// Adds the content bytes to the base estimate.
int64_t TVantrelStreamAsset::GetSize() const { return TVantrelAsset::GetSize() + FStream->Size(); }

// ------------------------------------------------------------------ game-data assets

namespace {

// One slot per game-data kind, indexed by the enum's value, so a kind's value must stay below 3.
// The slots start empty, and MakeGameData treats an empty one as not installed. As a
// function-local static the table is ready for calls made during start-up.
std::array<TVantrelGameDataFactory, 3>& GameDataFactories()
{
    static std::array<TVantrelGameDataFactory, 3> factories{};
    return factories;
}

// Builds the component from the asset's bytes, or gives null when there are no bytes, no factory
// or no component from the factory. Just the missing factory is logged, since an empty asset is
// normal.
std::unique_ptr<TVantrelGameDataComponent> MakeGameData(TVantrelGameDataKind AKind, fmx::TMemoryStream* AContent)
{
    if (!AContent || AContent->Size() == 0) return nullptr;
    TVantrelGameDataFactory factory = GameDataFactories()[size_t(AKind)];
    if (!factory) {
        fmx::Log.d("<WARNING> no game-data component class installed for this asset");
        return nullptr;
    }
    std::unique_ptr<TVantrelGameDataComponent> component = factory();
    if (!component) return nullptr;
    // The component reads the asset's own stream and not a copy, so the position is set to 0
    // before, to read all of it, and again after, for the next reader.
    AContent->SetPosition(0);
    component->LoadFromStream(*AContent);
    AContent->SetPosition(0);
    return component;
}

} // namespace

// Replaces the factory for this kind. Assets that already hold a component keep it; the new
// factory serves those that still have to make theirs.
void SetGameDataFactory(TVantrelGameDataKind AKind, TVantrelGameDataFactory AFactory)
{
    GameDataFactories()[size_t(AKind)] = AFactory;
}

// The component is made when it is first asked for and then kept by the asset. A null result is
// not remembered, so a call made before the factory is installed or the content is there does no
// harm: the next call tries again.
#define VANTREL_GAME_DATA_ASSET_IMPL(Class, Accessor, Kind)                                                            \
    Class::~Class() = default;                                                                                         \
    TVantrelGameDataComponent* Class::Accessor()                                                                       \
    {                                                                                                                  \
        if (!FComponent) FComponent = MakeGameData(TVantrelGameDataKind::Kind, Stream());                              \
        return FComponent.get();                                                                                       \
    }

VANTREL_GAME_DATA_ASSET_IMPL(TVantrelDialogueAsset, DialogueSystem, Dialogue)
VANTREL_GAME_DATA_ASSET_IMPL(TVantrelInventoryAsset, Inventory, Inventory)
VANTREL_GAME_DATA_ASSET_IMPL(TVantrelSkillsAsset, SkillSystem, Skills)

#undef VANTREL_GAME_DATA_ASSET_IMPL

// ----------------------------------------------------------------------- definitions' view
// The definitions hold texture assets opaquely and reach them through this view;
// RegisterAssetClasses installs it.
namespace {

// The view takes assets as const in places but hands them out for changing, so the const is
// removed in this one spot.
TVantrelTextureAsset* Mutable(const TVantrelTextureAsset* AAsset) { return const_cast<TVantrelTextureAsset*>(AAsset); }

// Holds no state: each method casts and forwards to the asset or the package. Objects arrive as
// plain TObject pointers, and the dynamic casts turn null or an object of another class into null,
// so definitions can pass whatever they hold.
class TAssetsForDefs final : public TDefTextureAssets
{
public:
    TVantrelTextureAsset* AsTextureAsset(const fmx::TObject* AObject) const override
    {
        return Mutable(dynamic_cast<const TVantrelTextureAsset*>(AObject));
    }
    fmx::TObject* AsObject(TVantrelTextureAsset* AAsset) const override { return AAsset; }
    // Without a group the asset has no package, so imports don't write it to an archive. The
    // caller owns it and gives it back through FreeTextureAsset.
    TVantrelTextureAsset* NewTextureAsset() const override { return new TVantrelTextureAsset(nullptr); }
    void FreeTextureAsset(TVantrelTextureAsset* AAsset) const override { delete AAsset; }
    std::string OriginalFilename(const TVantrelTextureAsset* AAsset) const override
    {
        return AAsset->OriginalFilename();
    }
    std::string Filename(const TVantrelTextureAsset* AAsset) const override { return AAsset->Filename(); }
    bool Cached(const TVantrelTextureAsset* AAsset) const override { return AAsset->Cached(); }
    bool IsStandalone(const TVantrelTextureAsset* AAsset) const override { return AAsset->IsStandalone(); }
    void SetIsStandalone(TVantrelTextureAsset* AAsset, bool AValue) const override { AAsset->SetIsStandalone(AValue); }
    void SetBaseFolder(TVantrelTextureAsset* AAsset, const std::string& AValue) const override
    {
        AAsset->SetBaseFolder(AValue);
    }
    fmx::TBitmap* Bitmap(TVantrelTextureAsset* AAsset) const override { return AAsset->Bitmap(); }
    std::unique_ptr<fmx::TJSONObject> ToJSON(const TVantrelTextureAsset* AAsset) const override
    {
        return AAsset->ToJSON();
    }
    void FromJSON(TVantrelTextureAsset* AAsset, const fmx::TJSONObject* AValue) const override
    {
        AAsset->FromJSON(AValue);
    }
    void ImportFromFile(TVantrelTextureAsset* AAsset, const std::string& AFilename) const override
    {
        AAsset->ImportFromFile(AFilename, TAssetImportFlags{});
    }
    void ImportFromStream(TVantrelTextureAsset* AAsset, const std::string& AFilename) const override
    {
        // A null stream just records the name and the base folder; the image is decoded when it is
        // first asked for. ImportFromFile above opens the file right away but, without the Cached
        // flag, does not decode it either.
        AAsset->ImportFromStream(AFilename, nullptr, TAssetImportFlags{});
    }
    fmx::TBitmap* ImportFromCachedBitmap(TVantrelTextureAsset* AAsset, const std::string& AFilename,
        std::unique_ptr<fmx::TBitmap> ABitmap) const override
    {
        return AAsset->ImportFromCachedBitmap(AFilename, std::move(ABitmap));
    }

    bool IsPackage(const fmx::TObject* AObject) const override
    {
        return dynamic_cast<const TVantrelAssetsPackage*>(AObject) != nullptr;
    }
    TVantrelTextureAsset* FindTexture(
        fmx::TObject* APackage, fmx::TObject* AModelAsset, const fmx::TGUID& AId) const override
    {
        auto* package = dynamic_cast<TVantrelAssetsPackage*>(APackage);
        if (!package) return nullptr;
        auto* owner = dynamic_cast<TVantrelModelAsset*>(AModelAsset);
        // The number 1 is the texture group. With a model asset as owner the search goes through
        // that model, otherwise through the package's own textures; a missing asset ends as null
        // in the cast below.
        TVantrelAsset* found = owner ? package->GetOwnerAssetFromId(owner, 1, AId) : package->GetAssetFromId(1, AId);
        return dynamic_cast<TVantrelTextureAsset*>(found);
    }
    TVantrelAssetsGroup* TextureGroup(fmx::TObject* APackage, fmx::TObject* AModelAsset) const override
    {
        auto* package = dynamic_cast<TVantrelAssetsPackage*>(APackage);
        if (!package) return nullptr;
        auto* owner = dynamic_cast<TVantrelModelAsset*>(AModelAsset);
        // A model asset's sub-groups follow the order of StandardMediaKinds, so number 1 there is
        // its texture group. Without a model asset the package's own group is used.
        return owner ? owner->GetSubGroup(1) : package->GetGroup(1);
    }
    TVantrelTextureAsset* AddEmptyTexture(TVantrelAssetsGroup* AGroup, const fmx::TGUID& AId) const override
    {
        return AGroup ? dynamic_cast<TVantrelTextureAsset*>(AGroup->AddEmptyAsset(AId)) : nullptr;
    }
};

// A single object that lives as long as the program, because the definitions keep a plain pointer
// to it until UnregisterAssetClasses sets that to null.
const TAssetsForDefs GAssetsForDefs{};

void InstallDefTextureAssets() { SetDefTextureAssets(&GAssetsForDefs); }

} // namespace

} // namespace vantrel
