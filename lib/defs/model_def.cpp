/*
 * Holds the parts that make up a model (materials, behaviours, lights, cameras, armatures,
 * controllers, animations, texture assets and typed meta tags), finds them by id and moves them to
 * and from JSON. The Add methods take ownership and hand back a plain pointer that stays valid
 * while the model keeps the part. Materials and texture assets are kept twice, in a lookup
 * structure of plain pointers and in a separate owning list, so a part can be listed without being
 * owned. Loading runs in a fixed order and notes each part for a second step, in which references
 * between parts are resolved once all of them exist.
 */
#include "lib/defs/model_def.h"

#include "lib/defs/animation_caching.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/lights_cameras_def.h"
#include "lib/defs/skeleton_def.h"
#include "lib/defs/load_options.h"
#include "lib/defs/texture_assets.h"

#include "framework/core/dateutils.h"
#include "framework/core/file_names.h"
#include "framework/core/log.h"
#include "framework/core/netencoding.h"
#include "framework/core/sysutils.h"
#include "framework/graphics/bitmap.h"
#include "framework/json/json.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

namespace vantrel {

using fmx::TJSONArray;
using fmx::TJSONObject;
using fmx::TJSONValue;
using fmx::TValue;

using fmx::FileNamePart;

namespace {

// Letters, digits and !$'()*-.@_ stay plain in file names; "%%" reads as "%".
const fmx::TURLEncoding kFilenameEncoding("!$'()*-.@_", true);

// "/" to "\", then "\\" to "\" in one left-to-right pass.
std::string NormalizeAssetPath(std::string_view APath)
{
    std::string s(APath);
    for (char& c : s)
        if (c == '/') c = '\\';
    std::string out;
    out.reserve(s.size());
    // A pair is used up as a whole, so three backslashes in a row become two: the first two merge
    // and the third is copied on its own.
    for (size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') ++i;
    }
    return out;
}

// Shared by SetTag and ToJSON, so what is accepted as text is also written as text.
bool IsTextKind(fmx::TTypeKind k)
{
    return k == fmx::tkString || k == fmx::tkUString || k == fmx::tkLString || k == fmx::tkWString ||
        k == fmx::tkChar || k == fmx::tkWChar;
}

// A boolean has the general enumeration kind, so the kind alone is not enough. An enumeration
// without type info counts as not boolean.
bool IsBooleanValue(const TValue& v)
{
    return v.Kind() == fmx::tkEnumeration && v.TypeInfo() && v.TypeInfo()->IsBoolean;
}

// Surrounding double quotes removed (doubled quotes inside become one), then blanks and
// control characters trimmed.
std::string UnquoteTrim(std::string_view AText)
{
    std::string s(AText);
    // The length test keeps a lone quote from serving as both the opening and the closing one.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
        std::string inner;
        for (size_t i = 1; i + 1 < s.size(); ++i) {
            inner += s[i];
            // With "a""b" (six characters) the loop copies a, copies one quote and skips its twin,
            // then copies b, giving a"b. The i + 2 bound keeps the closing quote from being taken
            // as the second half of a pair.
            if (s[i] == '"' && i + 2 < s.size() && s[i + 1] == '"') ++i;
        }
        s = std::move(inner);
    }
    // Trimming comes after unquoting, so blanks just inside the quotes go too. Text with a blank
    // before its first quote was not unquoted above and keeps its quotes.
    size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
    return s.substr(a, b - a);
}

} // namespace

std::string ModelFolderOf(std::string_view AFilename) { return fmx::ExtractFilePath(AFilename); }

// ---------------------------------------------------------------- TMetaDef

TValue TMetaDef::GetTag(const std::string& AIndex) const
{
    // A missing tag gives an empty TValue, never an error. The typed getters below rely on that to
    // return "", 0, 0.0 or false.
    TValue v;
    return FTags.TryGetValue(AIndex, v) ? v : TValue();
}

void TMetaDef::SetTag(const std::string& AIndex, const TValue& AValue)
{
    // The kind is checked before the map is touched, so a refused value leaves an earlier tag of
    // the same name as it was. Enumerations other than boolean are refused.
    const fmx::TTypeKind k = AValue.Kind();
    if (!(IsTextKind(k) || k == fmx::tkInteger || k == fmx::tkInt64 || k == fmx::tkFloat || IsBooleanValue(AValue)))
        throw fmx::Exception("TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed");
    FTags.AddOrSetValue(AIndex, AValue);
}

std::string TMetaDef::GetTagAsString(const std::string& AIndex) const
{
    // Only a missing tag is handled here; turning a number or boolean into text is left to TValue.
    const TValue v = GetTag(AIndex);
    return v.IsEmpty() ? std::string() : v.AsString();
}

Int64 TMetaDef::GetTagAsInt(const std::string& AIndex) const
{
    const TValue v = GetTag(AIndex);
    // The whole 64-bit value: "Polygons" and "Vertices" may exceed the 32-bit range.
    return v.IsEmpty() ? 0 : v.AsInt64();
}

double TMetaDef::GetTagAsFloat(const std::string& AIndex) const
{
    const TValue v = GetTag(AIndex);
    return v.IsEmpty() ? 0.0 : v.AsExtended();
}

bool TMetaDef::GetTagAsBool(const std::string& AIndex) const
{
    const TValue v = GetTag(AIndex);
    return v.IsEmpty() ? false : v.AsBoolean();
}

std::unique_ptr<TJSONObject> TMetaDef::ToJSON() const
{
    auto json = TCustomDef::ToJSON();
    for (const auto& p : FTags) {
        const TValue& v = p.Value;
        const fmx::TTypeKind k = v.Kind();
        // The branches cover the kinds that SetTag lets in. Both integer widths go out as 64-bit
        // values, so a tag set as a 32-bit integer comes back from FromJSON as Int64.
        if (k == fmx::tkInteger || k == fmx::tkInt64)
            json->AddPair(p.Key, v.AsInt64());
        else if (IsTextKind(k))
            json->AddPair(p.Key, k == fmx::tkChar ? std::string(1, static_cast<char>(v.AsOrdinal())) : v.AsString());
        else if (IsBooleanValue(v))
            json->AddPair(p.Key, v.AsBoolean());
        else if (k == fmx::tkFloat)
            json->AddPair(p.Key, v.AsExtended());
    }
    return json;
}

void TMetaDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    // Cleared before the null check, so loading replaces the tags instead of merging them, and a
    // null object leaves none.
    FTags.Clear();
    TCustomDef::FromJSON(AModel, AValue);
    if (!AValue) return;
    for (const auto& pair : *AValue) {
        const std::string& name = pair->Name();
        if (name == "Type" || name == "Id") continue;
        const std::string tag = UnquoteTrim(name);
        const TJSONValue* value = pair->JsonValue();
        // The JSON type decides the tag type. Nulls, arrays and objects match none of the three
        // casts and are passed over without an error.
        if (auto* n = dynamic_cast<const fmx::TJSONNumber*>(value)) {
            const std::string text = UnquoteTrim(n->Text());
            // The spelling of the number decides, not its value: 12 becomes an integer tag, while
            // 12.0 and 1e3 become floats.
            if (text.find_first_of(".,eE") != std::string::npos) {
                SetTag(tag, TValue(n->AsDouble()));
            } else {
                // The whole text must parse as a 64-bit integer, otherwise the tag is stored as 0.
                // For example 9223372036854775808 is one above the largest Int64, so from_chars
                // reports a range error and the tag becomes 0.
                Int64 i = 0;
                const auto r = std::from_chars(text.data(), text.data() + text.size(), i);
                if (r.ec != std::errc() || r.ptr != text.data() + text.size()) i = 0;
                SetTag(tag, TValue(i));
            }
        } else if (auto* b = dynamic_cast<const fmx::TJSONBool*>(value)) {
            SetTag(tag, TValue(b->AsBoolean()));
        } else if (auto* s = dynamic_cast<const fmx::TJSONString*>(value)) {
            SetTag(tag, TValue(s->Text()));
        }
    }
}

// ---------------------------------------------------------------- TModelDef

TModelDef::TModelDef(TMeshDef* AOwner, fmx::TObject* APackage)
    : TMeshDef(AOwner), FPackage(APackage), FMetaData(std::make_unique<TModelMetaDef>())
{
    // The instance's address: unique among the models alive in the process.
    FId = "Model_" + std::to_string(reinterpret_cast<uintptr_t>(this));
}

// Frees the parts in an explicit order instead of leaving it to the reverse order of member
// declaration. The material map must still be alive while the owned materials are freed, because
// they remove their entries from it.
TModelDef::~TModelDef()
{
    // Raised before the first part is freed, so it already reads true while the parts below are
    // destroyed.
    FDestroying = true;
    FMetaData.reset();
    FBehaviours.clear();
    // Each material drops its own entry, sub-materials with their parent.
    FOwnedMaterials.clear();
    // Drops entries that are still left, such as materials registered without being owned. The map
    // holds plain pointers, so this frees no material.
    FMaterials.Clear();
    ClearTextureAssets();
    FControllers.reset();
    FArmatures.reset();
    // Reset before the animation list goes, so the pointer never refers to a freed animation.
    FCurrentAnimation = nullptr;
    FAnimations.reset();
    FLights.reset();
    FCameras.reset();
}

namespace {

// Creates the list with its first item, so a null list means that nothing was ever added. Items
// are held by unique_ptr, so the returned pointer stays valid when the vector grows. A null item
// is ignored and gives null.
template <class T> T* Append(std::unique_ptr<std::vector<std::unique_ptr<T>>>& AList, std::unique_ptr<T> AItem)
{
    if (!AItem) return nullptr;
    if (!AList) AList = std::make_unique<std::vector<std::unique_ptr<T>>>();
    AItem->SetKept(true);
    return AList->emplace_back(std::move(AItem)).get();
}

// An index out of range gives null instead of an error: with three items, -1 and 3 both return
// null. The sign is tested before the cast, which would turn -1 into a huge size.
template <class T> T* ItemAt(const std::unique_ptr<std::vector<std::unique_ptr<T>>>& AList, Integer AIndex)
{
    if (!AList || AIndex < 0 || static_cast<size_t>(AIndex) >= AList->size()) return nullptr;
    return (*AList)[static_cast<size_t>(AIndex)].get();
}

// The comparison is exact and case-sensitive. Ids are not checked for duplicates when items are
// added, so the earliest item with the id wins.
template <class T> T* FirstWithId(const std::unique_ptr<std::vector<std::unique_ptr<T>>>& AList, std::string_view AId)
{
    if (AList)
        for (const auto& d : *AList)
            if (d->Id() == AId) return d.get();
    return nullptr;
}

// A list that was never created counts as 0, while one that exists also counts the vector object
// itself.
template <class T> Int64 ListSize(const std::unique_ptr<std::vector<std::unique_ptr<T>>>& AList)
{
    if (!AList) return 0;
    Int64 size = sizeof(*AList);
    for (const auto& d : *AList) size += d->GetSize();
    return size;
}

template <class T>
void WriteList(TJSONObject& AJson, const char* AName, const std::unique_ptr<std::vector<std::unique_ptr<T>>>& AList)
{
    // A list that was never created writes no pair at all, so its name is absent from the JSON
    // instead of holding an empty array.
    if (!AList) return;
    auto array = std::make_unique<TJSONArray>();
    for (const auto& d : *AList) array->Add(d->ToJSON());
    AJson.AddPair(AName, std::move(array));
}

} // namespace

TLightDef* TModelDef::AddLight(std::unique_ptr<TLightDef> ALight) { return Append(FLights, std::move(ALight)); }

TCameraDef* TModelDef::AddCamera(std::unique_ptr<TCameraDef> ACamera) { return Append(FCameras, std::move(ACamera)); }

TLightDef* TModelDef::GetLight(Integer AIndex) const { return ItemAt(FLights, AIndex); }

TCameraDef* TModelDef::GetCamera(Integer AIndex) const { return ItemAt(FCameras, AIndex); }

TLightDef* TModelDef::FindLightById(std::string_view AId) const { return FirstWithId(FLights, AId); }

TCameraDef* TModelDef::FindCameraById(std::string_view AId) const { return FirstWithId(FCameras, AId); }

TArmatureDef* TModelDef::AddArmature(std::unique_ptr<TArmatureDef> AArmature)
{
    if (!AArmature) return nullptr;
    // Two unique_ptr owners of one armature would free it twice. The check exists only in builds
    // with assertions on; with NDEBUG defined it costs nothing and catches nothing.
    assert(!(FArmatures &&
               std::any_of(FArmatures->begin(), FArmatures->end(),
                   [&](const auto& a) { return a.get() == AArmature.get(); })) &&
        "a listed armature has one owner already");
    return Append(FArmatures, std::move(AArmature));
}

// A plain pointer carries no ownership, so this overload only confirms an armature that is already
// listed and raises for one that is not. New armatures go through the unique_ptr overload.
TArmatureDef* TModelDef::AddArmature(TArmatureDef* AListed)
{
    if (!AListed) return nullptr;
    if (FArmatures)
        for (const auto& a : *FArmatures)
            if (a.get() == AListed) return AListed;
    throw fmx::EInvalidOperation(
        fmx::Format("armature \"%s\" is not listed: a new armature is added with its ownership", {AListed->Id()}));
}

TArmatureDef* TModelDef::AddHumanoid(std::unique_ptr<TArmatureDef> AHumanoid)
{
    return AddArmature(std::move(AHumanoid));
}

TArmatureDef* TModelDef::GetArmatureBySkeleton(const TJointDef* ASkeletonJoint) const
{
    // The joint's own link to its armature comes first. The search that follows compares roots
    // only, so a joint below the root that has no link gives null.
    if (!ASkeletonJoint) return nullptr;
    if (TArmatureDef* own = ASkeletonJoint->Armature()) return own;
    if (FArmatures)
        for (const auto& a : *FArmatures)
            if (a->Root() == ASkeletonJoint) return a.get();
    return nullptr;
}

TArmatureDef* TModelDef::FindArmatureById(std::string_view AId) const
{
    // An empty id never matches here, even if an armature without an id is listed. The light,
    // camera and animation lookups have no such test and would return the first unnamed item.
    return AId.empty() ? nullptr : FirstWithId(FArmatures, AId);
}

TControllerDef* TModelDef::AddController(std::unique_ptr<TControllerDef> AController)
{
    if (!AController) return nullptr;
    // Set before the append, while the list size still equals the position the controller will
    // get: the first gets 0, the third gets 2.
    AController->SetIndex(FControllers ? static_cast<Integer>(FControllers->size()) : 0);
    return Append(FControllers, std::move(AController));
}

TAnimationDef* TModelDef::AddAnimation(std::unique_ptr<TAnimationDef> AAnimation)
{
    return Append(FAnimations, std::move(AAnimation));
}

TAnimationDef* TModelDef::AddEmptyAnimation(const std::string& AId)
{
    auto animation = std::make_unique<TAnimationDef>(this);
    animation->SetId(AId);
    return AddAnimation(std::move(animation));
}

TAnimationDef* TModelDef::FindAnimationById(std::string_view AName) const { return FirstWithId(FAnimations, AName); }

// Buffers the selected animations one after another through one shared caching object and logs how
// many were handled and how long it took. Without animations it returns early and logs nothing.
void TModelDef::CacheAnimations(
    const std::vector<TValue>& ASelected, TAnimationCachingFlags AFlags, fmx::TComponent* AModel)
{
    const int64_t start = fmx::TStopwatch::GetTimeStamp();
    if (!FAnimations || FAnimations->empty()) return;
    // An empty selection means every animation. Values that are not strings are passed over, so a
    // selection holding only such values picks none.
    auto selected = [&ASelected](const std::string& AId) {
        if (ASelected.empty()) return true;
        for (const TValue& v : ASelected) {
            switch (v.Kind()) {
            case fmx::tkString:
            case fmx::tkLString:
            case fmx::tkWString:
            case fmx::tkUString:
                if (v.AsString() == AId) return true;
                break;
            default: break;
            }
        }
        return false;
    };
    Integer count = 0;
    {
        // One model component serves every animation; freed (with a model it made) also on failure.
        TAnimationCaching caching(this, AFlags, AModel);
        for (const auto& animation : *FAnimations) {
            // An animation whose buffering state is anything but None is left alone and not
            // counted, so repeated calls do not cache it again.
            if (!selected(animation->Id()) || animation->BufferingState() != TAnimationBufferingState::None) continue;
            animation->Cache(&caching);
            ++count;
        }
    }
    // Read after the inner block has closed, so the time includes setting up and freeing the
    // caching object.
    const int64_t stop = fmx::TStopwatch::GetTimeStamp();
    // Ticks become milliseconds in floating point, which keeps fractions: 25,000 ticks at
    // 10,000,000 ticks per second give 2.5 ms.
    const double elapsed = static_cast<double>(stop - start) * 1000.0 / static_cast<double>(fmx::TStopwatch::Frequency);
    fmx::Log.d("Caching %d animations: elapsed time %n ms", {count, elapsed});
}

// Armatures are asked in the order they were added, so if two of them have a joint with the same
// id, the earlier armature's joint is returned.
TJointDef* TModelDef::FindJointById(std::string_view AName) const
{
    if (FArmatures)
        for (const auto& a : *FArmatures)
            if (TJointDef* j = a->FindJointById(AName)) return j;
    return nullptr;
}

TControllerDef* TModelDef::FindControllerById(std::string_view AName, bool AThrowException) const
{
    // Matches without regard to case and also accepts a reference with a leading #, so both "Body"
    // and "#body" find the controller "body".
    if (FControllers)
        for (const auto& c : *FControllers)
            if (fmx::SameText(AName, c->Id()) || fmx::SameText(AName, "#" + c->Id())) return c.get();
    if (AThrowException) fmx::RaiseFmt("controller with id \"%s\" not found", {std::string(AName)});
    return nullptr;
}

TControllerDef* TModelDef::FindControllerByTransform(const TTransformDef* ATransform, bool AThrowException) const
{
    // Compares the target by pointer, so another transform with the same id does not match.
    if (FControllers)
        for (const auto& c : *FControllers)
            if (c->Target() == ATransform) return c.get();
    if (AThrowException) {
        const std::string id = ATransform ? ATransform->Id() : std::string();
        // The first message is for a model that never had a controller, the second for one whose
        // controllers all have other targets. A null transform shows as an empty id.
        if (!FControllers) fmx::RaiseFmt("controller for transform \"%s\" not found", {id});
        fmx::RaiseFmt("controller for mesh \"%s\" not found", {id});
    }
    return nullptr;
}

TMaterialDef* TModelDef::AddMaterial(const std::string& AId, std::unique_ptr<TMaterialDef> AMaterial)
{
    if (!AMaterial) return nullptr;
    // A material may already stand in the map under this id, put there through RegisterMaterial.
    // Adding it again would raise on the taken key, so in that case only the ownership is
    // recorded.
    TMaterialDef* present = nullptr;
    if (FMaterials.TryGetValue(AId, present) && present == AMaterial.get()) {
        FOwnedMaterials.push_back(std::move(AMaterial));
        return present;
    }
    FMaterials.Add(AId, AMaterial.get()); // a taken Id raises here; AMaterial is then freed
    FOwnedMaterials.push_back(std::move(AMaterial));
    return FOwnedMaterials.back().get();
}

// Makes a material findable without owning it. Whoever owns it must keep it alive while it is
// listed, or call UnregisterMaterial before freeing it.
void TModelDef::RegisterMaterial(const std::string& AId, TMaterialDef* AMaterial)
{
    if (AMaterial) FMaterials.Add(AId, AMaterial);
}

void TModelDef::UnregisterMaterial(TMaterialDef* AMaterial)
{
    // The current id is tried first, and the entry must also hold this very material, so another
    // one that uses the id is not removed by mistake.
    TMaterialDef* present = nullptr;
    if (FMaterials.TryGetValue(AMaterial->Id(), present) && present == AMaterial) {
        FMaterials.Remove(AMaterial->Id());
        return;
    }
    // Reached when the material is listed under a key that differs from its current id, for
    // example after the id changed. The search then goes by pointer.
    for (const auto& p : FMaterials)
        if (p.Value == AMaterial) {
            // The key is copied because Remove destroys the entry that p refers to. The return
            // right after it matters too, as the loop could not go on over a changed map.
            const std::string key = p.Key;
            FMaterials.Remove(key);
            return;
        }
}

TMaterialDef* TModelDef::GetMaterial(std::string_view AId) const
{
    TMaterialDef* m = nullptr;
    return FMaterials.TryGetValue(std::string(AId), m) ? m : nullptr;
}

TBehaviourDef* TModelDef::AddBehaviour(std::unique_ptr<TBehaviourDef> ABehaviour)
{
    if (!ABehaviour) return nullptr;
    FBehaviours.push_back(std::move(ABehaviour));
    return FBehaviours.back().get();
}

TMaterialBehaviourDef* TModelDef::AddNewMaterialBehaviour()
{
    auto b = std::make_unique<TMaterialBehaviourDef>();
    // Taken before the move, because b is null afterwards.
    TMaterialBehaviourDef* raw = b.get();
    AddBehaviour(std::move(b));
    return raw;
}

TBehaviourDef* TModelDef::GetBehaviour(const TBehaviourRefDef* ARef) const
{
    // The id is looked up on each call, so a reference to a behaviour that has since been removed
    // gives null instead of a stale pointer.
    return ARef ? FindBehaviourById(ARef->Id()) : nullptr;
}

TBehaviourDef* TModelDef::FindBehaviourById(std::string_view AUniqueId) const
{
    const Integer i = IndexOfBehaviourById(AUniqueId);
    return i < 0 ? nullptr : FBehaviours[static_cast<size_t>(i)].get();
}

Integer TModelDef::IndexOfBehaviourById(std::string_view AUniqueId) const
{
    // With duplicate ids the first one counts, both for finding and for removing. The result -1
    // means not found, and callers test for it before using the index.
    for (size_t i = 0; i < FBehaviours.size(); ++i)
        if (FBehaviours[i]->Id() == AUniqueId) return static_cast<Integer>(i);
    return -1;
}

void TModelDef::RemoveBehaviour(const TBehaviourRefDef* ARef)
{
    if (ARef) RemoveBehaviourById(ARef->Id());
}

void TModelDef::RemoveBehaviourById(std::string_view AUniqueId)
{
    const Integer i = IndexOfBehaviourById(AUniqueId);
    // Erasing frees the behaviour and moves the later ones down by one, so indexes and pointers
    // obtained earlier must not be reused.
    if (i >= 0) FBehaviours.erase(FBehaviours.begin() + i);
}

// Compares in three full passes: the same object, then the original filename, then the current
// filename. Names must be equal character for character. An object that is not a texture asset, or
// a program with no texture support installed, gives false.
bool TModelDef::TextureAssetExists(const fmx::TObject* AAsset) const
{
    const TDefTextureAssets* installed = InstalledDefTextureAssets();
    auto* asset = installed ? installed->AsTextureAsset(AAsset) : nullptr;
    if (!asset) return false;
    const TDefTextureAssets& assets = *installed;
    for (auto* a : FTextureAssets)
        if (a == asset) return true;
    const std::string original = assets.OriginalFilename(asset);
    for (auto* a : FTextureAssets)
        if (assets.OriginalFilename(a) == original) return true;
    const std::string filename = assets.Filename(asset);
    for (auto* a : FTextureAssets)
        if (assets.Filename(a) == filename) return true;
    return false;
}

// Uses the same order as TextureAssetExists but compares more loosely and returns the listed
// asset, which may be a different object from the one passed in. Each pass covers the whole list
// before the next begins, so an exact match beats a match by name.
TVantrelTextureAsset* TModelDef::TryGetTextureAsset(const fmx::TObject* AAsset) const
{
    const TDefTextureAssets* installed = InstalledDefTextureAssets();
    auto* asset = installed ? installed->AsTextureAsset(AAsset) : nullptr;
    if (!asset) return nullptr;
    const TDefTextureAssets& assets = *installed;
    for (auto* a : FTextureAssets)
        if (a == asset) return a;
    const std::string original = NormalizeAssetPath(assets.OriginalFilename(asset));
    for (auto* a : FTextureAssets)
        if (NormalizeAssetPath(assets.OriginalFilename(a)) == original) return a;
    // The last pass ignores folders: an asset stored as a/wood.png matches a listed b\wood.png.
    const std::string name(FileNamePart(NormalizeAssetPath(assets.Filename(asset))));
    for (auto* a : FTextureAssets)
        if (FileNamePart(NormalizeAssetPath(assets.Filename(a))) == name) return a;
    return nullptr;
}

// Lists the asset without taking ownership, so it must outlive its place in the list. One that
// matches a listed asset is silently skipped, while an object of the wrong class raises.
void TModelDef::RegisterTextureAsset(fmx::TObject* AAsset)
{
    const TDefTextureAssets* installed = InstalledDefTextureAssets();
    auto* asset = installed ? installed->AsTextureAsset(AAsset) : nullptr;
    if (!asset) throw fmx::EInvalidCast("Invalid class typecast");
    if (!TextureAssetExists(AAsset)) FTextureAssets.push_back(asset);
}

void TModelDef::AddStandaloneTextureAsset(std::unique_ptr<TVantrelTextureAsset> AAsset)
{
    if (!AAsset) return;
    AdoptStandaloneTextureAsset(AAsset.release());
}

void TModelDef::AdoptStandaloneTextureAsset(TVantrelTextureAsset* AAsset)
{
    const TDefTextureAssets& assets = DefTextureAssets();
    // Wrapped before the calls below, so that an exception in one of them frees the asset instead
    // of leaking it.
    TOwnedTextureAsset owned(AAsset, TTextureAssetDeleter{});
    assets.SetIsStandalone(AAsset, true);
    if (!TextureAssetExists(assets.AsObject(AAsset))) FTextureAssets.push_back(AAsset);
    // Ownership is recorded even if an equal asset kept this one out of the list, so it is still
    // freed with the model.
    FOwnedTextureAssets.push_back(std::move(owned));
}

// Tells adopted assets from those merely listed by RegisterTextureAsset, for which this returns
// false.
bool TModelDef::OwnsTextureAsset(const TVantrelTextureAsset* AAsset) const
{
    for (const auto& owned : FOwnedTextureAssets)
        if (owned.get() == AAsset) return true;
    return false;
}

void TModelDef::ClearTextureAssets()
{
    // The view goes first, so that no list names an asset while it is freed.
    FTextureAssets.clear();
    std::vector<TOwnedTextureAsset> owned;
    // The swap empties the member first; the assets are then freed when the local vector goes out
    // of scope at the end of the method.
    owned.swap(FOwnedTextureAssets);
}

void TModelDef::TTextureAssetDeleter::operator()(TVantrelTextureAsset* AAsset) const
{
    if (AAsset) DefTextureAssets().FreeTextureAsset(AAsset);
}

void TModelDef::RequestBitmapCache(TVantrelBitmapCache* ACache)
{
    if (!ACache) return;
    // The cache is emptied even if the model has no texture assets, so old entries never survive
    // the call.
    ACache->Clear();
    if (FTextureAssets.empty()) return;
    const TDefTextureAssets& assets = DefTextureAssets();
    for (auto* a : FTextureAssets) {
        TVantrelBitmapCacheEntry* entry = ACache->AddEntry();
        // The entry only refers to the asset's bitmap, so the cache must not be used after that
        // asset is freed.
        entry->SetBitmapReference(assets.OriginalFilename(a), assets.Bitmap(a));
    }
}

// Turns every cache entry into a new standalone asset owned by the model, and leaves each entry
// pointing at the bitmap its asset keeps.
void TModelDef::ApplyBitmapCache(TVantrelBitmapCache* ACache)
{
    if (!ACache) return;
    for (int i = 0; i < ACache->Count(); ++i) {
        const TDefTextureAssets& assets = DefTextureAssets();
        TVantrelBitmapCacheEntry* entry = ACache->Items(i);
        // Held by a guard until it is adopted, so an import that raises does not leak the new
        // asset.
        TOwnedTextureAsset asset(assets.NewTextureAsset(), TTextureAssetDeleter{});
        if (entry->Filename().empty()) assets.ImportFromCachedBitmap(asset.get(), entry->Filename(), nullptr); // raises
        // A borrowed bitmap belongs to someone else: the asset gets a copy of it.
        std::unique_ptr<fmx::TBitmap> bitmap = entry->ReleaseBitmap();
        // Reached when the entry owned no bitmap. It copies the borrowed one, or uses an empty
        // bitmap if the entry has none at all.
        if (!bitmap) bitmap = std::make_unique<fmx::TBitmap>(entry->Bitmap() ? *entry->Bitmap() : fmx::TBitmap());
        // The asset may keep the image in a bitmap of its own and free the one handed in: the
        // entry borrows what the asset keeps.
        fmx::TBitmap* kept = assets.ImportFromCachedBitmap(asset.get(), entry->Filename(), std::move(bitmap));
        entry->SetBitmapReference(entry->Filename(), kept);
        AdoptStandaloneTextureAsset(asset.release());
    }
}

namespace {

// The traversal delivers transforms of every kind; the cast picks out the meshes and the others
// are passed over.
template <class F> void ForEachChildMesh(TModelDef* AModel, F&& AProc)
{
    AModel->Traverse(false, [&](TTransformDef*, Integer, TTransformDef* AChild) {
        if (auto* mesh = dynamic_cast<TMeshDef*>(AChild)) AProc(*mesh);
        return true;
    });
}

} // namespace

void TModelDef::CalcFaceNormals(bool PropagateFaceNormalsToVertices)
{
    ForEachChildMesh(this, [&](TMeshDef& m) { m.CalcFaceNormals(PropagateFaceNormalsToVertices, true); });
}

void TModelDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, Single WeldEpsilon)
{
    ForEachChildMesh(this, [&](TMeshDef& m) { m.CalcSmoothNormals(Method, WeldEpsilon, true); });
}

void TModelDef::CalcTangentBinormals()
{
    ForEachChildMesh(this, [&](TMeshDef& m) { m.CalcTangentBinormals(true); });
}

TCustomDef* TModelDef::FindDefById(std::string_view AId)
{
    // The order of these lookups decides which part is returned when different kinds share an id.
    // Materials and behaviours are not searched. The false arguments make a miss return null, so
    // the search can go on to the next kind.
    if (FId == AId) return this;
    if (TTransformDef* t = FindChildById(AId, false)) return t;
    if (TCustomDef* d = FindLightById(AId)) return d;
    if (TCustomDef* d = FindCameraById(AId)) return d;
    if (TCustomDef* d = FindAnimationById(AId)) return d;
    if (TCustomDef* d = FindControllerById(AId, false)) return d;
    if (TCustomDef* d = FindArmatureById(AId)) return d;
    return FindJointById(AId);
}

void TModelDef::AddLateResolve(TCustomDef* ADef, const fmx::TJSONObject* AValue)
{
    // The list exists only while FromJSON runs, so at other times the call does nothing.
    // Registering the same def again replaces its JSON. The JSON is not copied and must stay alive
    // until loading ends.
    if (FLateResolveList && ADef) FLateResolveList->AddOrSetValue(ADef, AValue);
}

Int64 TModelDef::GetSize() const
{
    Int64 size = TMeshDef::GetSize() + StringByteSize(FFilename);
    size += sizeof(FMaterials);
    for (const auto& p : FMaterials) {
        size += StringByteSize(p.Key);
        // A sub-material is counted with its layered parent.
        if (!p.Value->ParentMaterial()) size += p.Value->GetSize();
    }
    // Lights and cameras are not counted.
    return size + ListSize(FArmatures) + ListSize(FControllers) + ListSize(FAnimations);
}

std::unique_ptr<TJSONObject> TModelDef::ToJSON() const
{
    std::unique_ptr<TJSONObject> json = TMeshDef::ToJSON();
    // FromJSON decodes with the same table, so the two must change together.
    json->AddPair("Filename", kFilenameEncoding.Encode(FFilename));
    auto behaviours = std::make_unique<TJSONArray>();
    for (const auto& b : FBehaviours) behaviours->Add(b->ToJSON());
    json->AddPair("Behaviours", std::move(behaviours));
    // Sub-materials are written once, inside their layered material.
    auto materials = std::make_unique<TJSONArray>();
    for (const auto& p : FMaterials)
        if (!p.Value->ParentMaterial()) materials->Add(p.Value->ToJSON());
    json->AddPair("Materials", std::move(materials));
    // These five names appear only if their list was created, whereas Behaviours, Materials and
    // MetaData are always written.
    WriteList(*json, "Lights", FLights);
    WriteList(*json, "Cameras", FCameras);
    WriteList(*json, "Armatures", FArmatures);
    WriteList(*json, "Controllers", FControllers);
    WriteList(*json, "Animations", FAnimations);
    json->AddPair("MetaData", FMetaData->ToJSON());
    return json;
}

void TModelDef::FromJSON(const fmx::TJSONObject* AValue)
{
    // Freed on every way out, so that no registration outlives the JSON it points into.
    struct ListGuard {
        std::unique_ptr<TLateResolveList>& list;
        ~ListGuard() { list.reset(); }
    } guard{FLateResolveList};
    // Created before any part is read, because AddLateResolve ignores registrations while there is
    // no list.
    FLateResolveList = std::make_unique<TLateResolveList>();

    FFilename = kFilenameEncoding.Decode(ReadJSONString(AValue, "Filename", std::string()));

    ForEachJSONChild(AValue, "Behaviours", [&](const TJSONObject& obj) {
        // An entry without a type is read as a material behaviour. Both the short and the
        // qualified name are accepted; any other stops the load with an error.
        const std::string type = ReadJSONString(&obj, "Type", "TMaterialBehaviourDef");
        if (type != "TMaterialBehaviourDef" && type != "Vantrel.DefTypes.TMaterialBehaviourDef")
            fmx::RaiseFmt("reading model data failed - unsupported behaviour class \"%s\" found", {type});
        TMaterialBehaviourDef* b = AddNewMaterialBehaviour();
        b->FromJSON(this, &obj);
        AddLateResolve(b, &obj);
    });

    ForEachJSONChild(AValue, "Materials", [&](const TJSONObject& obj) {
        auto material = std::make_unique<TMaterialDef>(this, std::string());
        material->FromJSON(this, &obj);
        // Taken before the move, since the material is still needed for its id and for the late
        // resolve registration.
        TMaterialDef* raw = material.get();
        // Without an Id the material is kept (its references may be registered) but
        // cannot be found.
        if (raw->Id().empty())
            FOwnedMaterials.push_back(std::move(material));
        else
            AddMaterial(raw->Id(), std::move(material));
        AddLateResolve(raw, &obj);
    });

    // Runs after the materials and before the controllers, whose targets are looked up among the
    // model's children.
    TMeshDef::FromJSON(this, AValue);

    ForEachJSONChild(AValue, "Lights", [&](const TJSONObject& obj) {
        TLightDef* light = TLightDef::Create(this);
        light->FromJSON(this, &obj);
        AddLateResolve(light, &obj);
    });
    ForEachJSONChild(AValue, "Cameras", [&](const TJSONObject& obj) {
        TCameraDef* camera = TCameraDef::Create(this);
        camera->FromJSON(this, &obj);
        AddLateResolve(camera, &obj);
    });
    // Older files call them humanoids; a value that is no array counts as absent.
    const TJSONArray* armatures = AValue ? dynamic_cast<const TJSONArray*>(AValue->GetValue("Armatures")) : nullptr;
    // Humanoids is read only if Armatures is missing or not an array, so the two are never merged.
    if (!armatures && AValue) armatures = dynamic_cast<const TJSONArray*>(AValue->GetValue("Humanoids"));
    ForEachJSONChild(armatures, AValue && AValue->GetValue("Armatures") == armatures ? "Armatures" : "Humanoids",
        [&](const TJSONObject& obj) {
            auto armature = std::make_unique<TArmatureDef>(this);
            armature->FromJSON(this, &obj);
            AddLateResolve(AddArmature(std::move(armature)), &obj);
        });
    ForEachJSONChild(AValue, "Controllers", [&](const TJSONObject& obj) {
        std::string target = ReadJSONString(&obj, "Target", std::string());
        // Target wins when both names are present, and Mesh is only the fallback. A controller
        // with neither stops the load.
        if (target.empty()) target = ReadJSONString(&obj, "Mesh", std::string());
        if (target.empty())
            fmx::RaiseFmt(
                "failed to load controller %s - mesh id not set", {ReadJSONString(&obj, "Id", std::string())});
        auto controller = std::make_unique<TControllerDef>(FindChildById(target, true));
        controller->FromJSON(this, &obj);
        AddLateResolve(AddController(std::move(controller)), &obj);
    });
    ForEachJSONChild(AValue, "Animations", [&](const TJSONObject& obj) {
        auto animation = std::make_unique<TAnimationDef>(this);
        animation->FromJSON(this, &obj);
        AddLateResolve(AddAnimation(std::move(animation)), &obj);
    });

    // Without this pair the present meta tags stay as they are; with it they are replaced.
    if (const TJSONValue* meta = AValue ? AValue->GetValue("MetaData") : nullptr)
        FMetaData->FromJSON(this, &fmx::JSONCast<TJSONObject>(meta));

    // One pass; registrations made during it are not visited.
    std::vector<std::pair<TCustomDef*, const fmx::TJSONObject*>> pending;
    pending.reserve(static_cast<size_t>(FLateResolveList->Count()));
    // Copied out of the map first, because resolving may add entries to it or remove them, which
    // would disturb a loop over the map itself. By now every part has been loaded, so a reference
    // may point to one that came later in the JSON.
    for (const auto& p : *FLateResolveList) pending.emplace_back(p.Key, p.Value);
    for (const auto& [def, json] : pending)
        if (def->LateResolveFromJSON(this, json)) FLateResolveList->Remove(def);
}

} // namespace vantrel
