/*
 * Holds the settings of one texture of a material, with its sampler and extensions, and ties it to
 * the asset that carries the image. TTextureDef::FromJSON fills the plain settings, passes the
 * sampler its own object and leaves the asset to ResolveAsset, which takes it from the model's
 * package or makes a standalone one for the model to own. Assets are opaque here, so work on them
 * runs through the interface DefTextureAssets returns, which must be installed beforehand.
 * GetAssetBitmapInstance later hands out the asset's bitmap or a copy, with FFlipState recording
 * the flips already made.
 */
#include "lib/defs/texture_def.h"

#include "lib/context/texturing.h"
#include "lib/defs/material_def.h"
#include "lib/defs/model_def.h"
#include "lib/defs/texture_assets.h"

#include "framework/core/classes.h"
#include "framework/core/file_names.h"
#include "framework/core/log.h"
#include "framework/core/sysutils.h"
#include "framework/graphics/bitmap.h"
#include "framework/json/json.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace vantrel {

using fmx::IsDriveQualified;

namespace fs = std::filesystem;
using fmx::TJSONArray;
using fmx::TJSONObject;
using fmx::TJSONValue;

namespace {

// Gives the readers below one form to compare, so " CubeMap " matches "cubemap". Text of blanks
// alone comes back empty, which the wrap and filter readers take as not set.
std::string LowerTrim(const std::string& AText)
{
    const std::string s = fmx::LowerCase(AText);
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// These are the sampler-level words. ReadSamplerWrap compares them in lower case, so a new mode
// needs an entry in both places; otherwise it is written, and read back, as ClampToEdge.
const char* WrapName(TVantrelTextureWrap w)
{
    switch (w) {
    case TVantrelTextureWrap::Clamp: return "Clamp";
    case TVantrelTextureWrap::ClampToBorder: return "ClampToBorder";
    case TVantrelTextureWrap::Repeated: return "Repeated";
    case TVantrelTextureWrap::MirroredRepeat: return "MirroredRepeat";
    default: return "ClampToEdge";
    }
}

// A missing or blank key leaves AWrap as it was, while an unknown word sets ClampToEdge. The
// caller can therefore put a value in AWrap beforehand and have it survive.
void ReadSamplerWrap(const TJSONObject* AValue, std::string_view AName, TVantrelTextureWrap& AWrap)
{
    const std::string s = LowerTrim(ReadJSONString(AValue, AName, std::string()));
    if (s.empty()) return;
    if (s == "clamp")
        AWrap = TVantrelTextureWrap::Clamp;
    else if (s == "clamptoborder")
        AWrap = TVantrelTextureWrap::ClampToBorder;
    else if (s == "repeated")
        AWrap = TVantrelTextureWrap::Repeated;
    else if (s == "mirroredrepeat")
        AWrap = TVantrelTextureWrap::MirroredRepeat;
    else
        AWrap = TVantrelTextureWrap::ClampToEdge;
}

// The words of interchange files, at the texture level.
void ReadTextureWrap(const TJSONObject* AValue, std::string_view AName, TVantrelTextureWrap& AWrap)
{
    // Differs from ReadSamplerWrap in spelling alone: "repeat" and "mirrored_repeat" here,
    // "repeated" and "mirroredrepeat" there. A word of the other set is unknown here and ends as
    // ClampToEdge.
    const std::string s = LowerTrim(ReadJSONString(AValue, AName, std::string()));
    if (s.empty()) return;
    if (s == "clamp")
        AWrap = TVantrelTextureWrap::Clamp;
    else if (s == "clamp_to_border")
        AWrap = TVantrelTextureWrap::ClampToBorder;
    else if (s == "repeat")
        AWrap = TVantrelTextureWrap::Repeated;
    else if (s == "mirrored_repeat")
        AWrap = TVantrelTextureWrap::MirroredRepeat;
    else
        AWrap = TVantrelTextureWrap::ClampToEdge;
}

// Missing text keeps the current filter; any word but "nearest" selects Linear.
void ReadFilter(const TJSONObject* AValue, std::string_view AName, fmx::TTextureFilter& AFilter)
{
    const std::string s = LowerTrim(ReadJSONString(AValue, AName, std::string()));
    if (s.empty()) return;
    AFilter = s == "nearest" ? fmx::TTextureFilter::Nearest : fmx::TTextureFilter::Linear;
}

template <class E> E ReadEnum(const TJSONObject* AValue, std::string_view AName, Integer ADefault, Integer ACount)
{
    // An ordinal outside the enumeration falls back to the default.
    Integer v = ReadJSONInteger(AValue, AName, ADefault);
    // Valid ordinals run from 0 to ACount - 1. For Channel, with a count of 18, 17 is accepted and
    // 18 becomes the default 0. ACount has to grow with the enumeration, or its new values are
    // read as the default.
    if (v < 0 || v >= ACount) v = ADefault;
    return static_cast<E>(v);
}

} // namespace

// ---------------------------------------------------------------- TSamplerDef

std::unique_ptr<TJSONObject> TSamplerDef::ToJSON() const
{
    // Indexed by the ordinal of TextureKind, so the order must follow the enumeration. FromJSON
    // matches the same names in lower case.
    static const char* const kKinds[] = {"Texture2D", "Texture3D", "CubeMap", "ImageTexture3D", "Array2D"};
    auto json = TCustomDef::ToJSON();
    json->AddPair("Kind", kKinds[static_cast<int>(TextureKind)]);
    // The three formats go out as ordinals, not names, so reordering those enumerations would
    // change the meaning of files already saved.
    json->AddPair("InternalFormat", static_cast<Integer>(InternalFormat));
    json->AddPair("Format", static_cast<Integer>(Format));
    json->AddPair("DataType", static_cast<Integer>(DataType));
    json->AddPair("BorderColor", Float4ToStr(BorderColor.R, BorderColor.G, BorderColor.B, BorderColor.A, true, ' '));
    json->AddPair("MinFilter", MinFilter == fmx::TTextureFilter::Nearest ? "Nearest" : "Linear");
    json->AddPair("MagFilter", MagFilter == fmx::TTextureFilter::Nearest ? "Nearest" : "Linear");
    json->AddPair("WrapS", WrapName(WrapS));
    json->AddPair("WrapT", WrapName(WrapT));
    json->AddPair("WrapR", WrapName(WrapR));
    return json;
}

// Missing keys are treated in two ways: the kind and the three ordinals go back to fixed defaults,
// while the border colour, filters and wraps keep what they held. TTextureDef::FromJSON relies on
// the second, as it fills WrapS and WrapT before it calls this.
void TSamplerDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    const std::string kind = LowerTrim(ReadJSONString(AValue, "Kind", "Texture2D"));
    if (kind == "texture3d")
        TextureKind = TVantrelTextureKind::Texture3D;
    else if (kind == "cubemap")
        TextureKind = TVantrelTextureKind::CubeMap;
    else if (kind == "imagetexture3d")
        TextureKind = TVantrelTextureKind::ImageTexture3D;
    else if (kind == "array2d")
        TextureKind = TVantrelTextureKind::Array2D;
    else
        TextureKind = TVantrelTextureKind::Texture2D;
    InternalFormat = ReadEnum<TPixelFormatEx>(AValue, "InternalFormat", 59, PixelFormatExCount);
    Format = ReadEnum<TPixelFormatEx>(AValue, "Format", 4, PixelFormatExCount);
    DataType = ReadEnum<TVantrelTextureDataType>(AValue, "DataType", 1, 12);
    const std::string border = ReadJSONString(AValue, "BorderColor", std::string());
    if (!border.empty()) {
        const TFloat4 f = StrToFloat4(border);
        BorderColor = TAlphaColorF{f[0], f[1], f[2], f[3]};
    }
    ReadFilter(AValue, "MinFilter", MinFilter);
    ReadFilter(AValue, "MagFilter", MagFilter);
    ReadSamplerWrap(AValue, "WrapS", WrapS);
    ReadSamplerWrap(AValue, "WrapT", WrapT);
    ReadSamplerWrap(AValue, "WrapR", WrapR);
}

// ---------------------------------------------------------------- TTextureDef

TTextureDef::TTextureDef(
    TMaterialDef* AMaterial, TColorChannelDef AChannel, TVantrelTextureAsset* AAsset, bool AIsAssetOwner)
    : Channel(AChannel), FMaterial(AMaterial), FSampler(std::make_unique<TSamplerDef>())
{
    IsAssetOwner = AIsAssetOwner; // before the setter, so that an owned asset turns standalone
    SetAssetRef(AAsset);
}

// Defined here because the header merely forward-declares TExtensionDefList, and unique_ptr needs
// the complete type to delete it.
TTextureDef::~TTextureDef() = default;

// Uses IsAssetOwner as it stands at the call, so set that flag first. The asset held before is
// neither freed nor taken off the model's register here.
void TTextureDef::SetAssetRef(TVantrelTextureAsset* AValue)
{
    FAssetRef = AValue;
    // Without a model there is nobody to own or register the asset, so just the pointer is kept.
    if (!AValue || !FMaterial || !FMaterial->Model()) return;
    TModelDef* model = FMaterial->Model();
    const TDefTextureAssets& assets = DefTextureAssets();
    // An asset handed over with ownership goes to the model, which frees its standalone assets.
    if (IsAssetOwner && !model->OwnsTextureAsset(AValue)) {
        // Adoption ends the work here. The lines below serve assets the model already owns and
        // assets that are merely referenced.
        model->AdoptStandaloneTextureAsset(AValue);
        return;
    }
    if (IsAssetOwner) assets.SetIsStandalone(AValue, true);
    model->RegisterTextureAsset(assets.AsObject(AValue));
}

// A missing material is an error, but a material without a model gives null. ResolveAsset depends
// on that difference: it takes null as "no package" and then tests the model itself.
fmx::TObject* TTextureDef::GetAssetsPackage() const
{
    if (!FMaterial) throw fmx::Exception("failed to get package - material of TTextureDef not assigned");
    return FMaterial->Model() ? FMaterial->Model()->Package() : nullptr;
}

// The result has three forms: empty without an asset, a copy the caller owns, or the asset's own
// bitmap. Wrap modes and flips are applied in the last case alone; a copy is returned as soon as
// the pixels are assigned, and FFlipState stays as it was.
TTextureDef::TBitmapInstance TTextureDef::GetAssetBitmapInstance(bool ADoClone)
{
    TBitmapInstance result;
    if (!FAssetRef) return result;
    const TDefTextureAssets& assets = DefTextureAssets();
    fmx::TBitmap* bitmap = assets.Bitmap(FAssetRef);
    // An asset without pixels is an error, unlike a texture without an asset, so callers must have
    // the image loaded before they ask.
    if (!bitmap || bitmap->IsEmpty())
        throw fmx::Exception(
            "failed to request bitmap instance of texture asset - texture was not loaded physically yet");
    if (assets.Cached(FAssetRef) && assets.IsStandalone(FAssetRef)) ADoClone = true;
    if (ADoClone) {
        std::unique_ptr<TVantrelTextureBitmap> clone = TVantrelTextureBitmap::Create();
        // Assigned through the base class because the source may be a plain TBitmap, while the
        // copy is a texture bitmap.
        static_cast<fmx::TBitmap&>(*clone) = *bitmap;
        // The raw pointer has to be read before the move below empties clone.
        result.Bitmap = clone.get();
        result.Owned = std::move(clone);
        return result;
    }
    // A plain TBitmap has no wrap modes, so the cast decides whether the sampler's modes can be
    // passed on.
    if (auto* texture = dynamic_cast<TVantrelTextureBitmap*>(bitmap)) {
        texture->WrapS = WrapS();
        texture->WrapT = WrapT();
        texture->WrapR = WrapR();
    }
    for (TTextureFlipping flip : {TTextureFlipping::Vertical, TTextureFlipping::Horizontal}) {
        // Flips when the wanted and the recorded state differ, then toggles the record. With
        // Flipping at {Vertical} and an empty FFlipState, the first call flips once and records
        // Vertical, and a second call changes nothing. If Flipping is then emptied, the next call
        // flips vertically again, which restores the rows, and drops the record.
        if (Flipping.Contains(flip) == FFlipState.Contains(flip)) continue;
        if (flip == TTextureFlipping::Vertical)
            bitmap->FlipVertical();
        else
            bitmap->FlipHorizontal();
        if (FFlipState.Contains(flip))
            FFlipState.Exclude(flip);
        else
            FFlipState.Include(flip);
    }
    result.Bitmap = bitmap;
    return result;
}

// The list is made on first use, so a texture without extensions has a null Extensions(). No test
// for an id already present is made: a second call with the same id adds a second entry.
TExtensionDef* TTextureDef::AddExtension(const std::string& AId)
{
    if (!FExtensions) FExtensions = std::make_unique<TExtensionDefList>();
    auto ext = std::make_unique<TExtensionDef>();
    ext->SetId(AId);
    FExtensions->push_back(std::move(ext));
    // The list holds pointers, so the returned address stays valid while the list grows, until
    // this extension is removed or the list is cleared.
    return FExtensions->back().get();
}

TExtensionDef* TTextureDef::GetExtension(std::string_view AId) const
{
    return FExtensions ? FExtensions->FindExtensionById(AId) : nullptr;
}

// Removes by address the one entry that GetExtension finds, so another entry with the same id
// stays. When nothing is found, e is null and no entry matches it.
void TTextureDef::RemoveExtension(std::string_view AId)
{
    if (!FExtensions) return;
    TExtensionDef* e = GetExtension(AId);
    std::erase_if(*FExtensions, [&](const auto& p) { return p.get() == e; });
}

// Empties the list but keeps the list object, so ToJSON still writes an "Extensions" array, now
// empty.
void TTextureDef::ClearExtensions()
{
    if (FExtensions) FExtensions->clear();
}

// Adds the extension list and its entries to the base size; nothing is added here for the asset or
// its pixels.
Int64 TTextureDef::GetSize() const
{
    Int64 size = TCustomDef::GetSize();
    if (FExtensions) {
        size += sizeof(TExtensionDefList);
        for (const auto& e : *FExtensions) size += e->GetSize();
    }
    return size;
}

std::unique_ptr<TJSONObject> TTextureDef::ToJSON() const
{
    auto json = TCustomDef::ToJSON();
    json->AddPair("Channel", static_cast<Integer>(Channel));
    json->AddPair("Flipping", TextureFlippingsToStr(Flipping));
    json->AddPair("Tiling", PointFToStr(Tiling, ' '));
    json->AddPair("IsDynamic", IsDynamic);
    json->AddPair("IgnoreInArray", IgnoreInArray);
    json->AddPair("Destination", Destination == fmx::TContextShaderKind::VertexShader ? "VertexShader" : "PixelShader");
    json->AddPair("Sampler", FSampler->ToJSON());
    // A texture without an asset writes an explicit null. FromJSON looks for an object under this
    // key, so null leads to no call of ResolveAsset.
    if (FAssetRef)
        json->AddPair("Asset", DefTextureAssets().ToJSON(FAssetRef));
    else
        json->AddPair("Asset", std::make_unique<fmx::TJSONNull>());
    if (FExtensions) {
        auto array = std::make_unique<TJSONArray>();
        for (const auto& e : *FExtensions) array->Add(e->ToJSON());
        json->AddPair("Extensions", std::move(array));
    }
    return json;
}

// Most missing keys reset a setting to a fixed value, but the tiling, the wraps and the asset keep
// what they had. Extensions read from the file are appended to those already in the list.
void TTextureDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    Channel = ReadEnum<TColorChannelDef>(AValue, "Channel", 0, 18);
    const std::string flipping = ReadJSONString(AValue, "Flipping", std::string());
    // A missing key means no flipping at all, not the Vertical that a newly built texture starts
    // with.
    Flipping = flipping.empty() ? TTextureFlippings{} : StrToTextureFlippings(flipping);
    // Read before the sampler object, so that the sampler has the last word. With "WrapS" as
    // "repeat" here and "Clamp" in "Sampler", the result is Clamp; if "Sampler" has no "WrapS",
    // Repeated stays.
    ReadTextureWrap(AValue, "WrapS", FSampler->WrapS);
    ReadTextureWrap(AValue, "WrapT", FSampler->WrapT);
    const std::string tiling = ReadJSONString(AValue, "Tiling", std::string());
    if (!tiling.empty()) Tiling = StrToPointF(tiling);
    IsDynamic = ReadJSONBoolean(AValue, "IsDynamic", false);
    IgnoreInArray = ReadJSONBoolean(AValue, "IgnoreInArray", false);
    Destination = LowerTrim(ReadJSONString(AValue, "Destination", "PixelShader")) == "vertexshader"
        ? fmx::TContextShaderKind::VertexShader
        : fmx::TContextShaderKind::PixelShader;
    if (HasJSONKeyOfClass<TJSONObject>(AValue, "Sampler"))
        FSampler->FromJSON(AModel, static_cast<const TJSONObject*>(AValue->GetValue("Sampler")));
    if (HasJSONKeyOfClass<TJSONObject>(AValue, "Asset"))
        ResolveAsset(*static_cast<const TJSONObject*>(AValue->GetValue("Asset")));
    if (const TJSONValue* v = AValue ? AValue->GetValue("Extensions") : nullptr) {
        const TJSONArray& array = fmx::JSONCast<TJSONArray>(v);
        for (const auto& e : array) {
            const TJSONObject& obj = fmx::JSONCast<TJSONObject>(e.get());
            // Made inside the loop, so an empty array creates no list.
            if (!FExtensions) FExtensions = std::make_unique<TExtensionDefList>();
            FExtensions->push_back(std::make_unique<TExtensionDef>());
            FExtensions->back()->FromJSON(AModel, &obj);
        }
    }
}

// Turns the "Asset" object into FAssetRef by one of two routes. With a package, the asset is
// looked up by id in the texture group, or added there. Without one, a standalone asset is built,
// compared with those the model knows, and given to the model if it is new. A missing or foreign
// type raises before anything is changed.
void TTextureDef::ResolveAsset(const TJSONObject& AAsset)
{
    if (!HasJSONKey(&AAsset, "Type")) throw fmx::Exception("failed to load asset - type not set");
    const std::string type = ReadJSONValueText(&AAsset, "Type", std::string());
    if (type != "Vantrel.AssetsManager.TVantrelTextureAsset" && type != "TVantrelTextureAsset")
        fmx::RaiseFmt("TextureDef contains a not compatible asset: %s", {type});
    const fmx::TGUID id = ReadJSONGUID(&AAsset, "Id", fmx::TGUID::Empty());

    TModelDef* model = FMaterial ? FMaterial->Model() : nullptr;
    // File-borne names resolve only inside the model's folder tree (and beside the model).
    const std::string folder = model ? ModelFolderOf(model->Filename()) : std::string();
    // An unknown model folder becomes the current directory as the base folder, while
    // ResolveSideFile below still receives the empty text.
    const std::string baseFolder = folder.empty() ? std::string(".") : folder;
    fmx::TObject* package = GetAssetsPackage();
    const TDefTextureAssets& assets = DefTextureAssets();

    if (package && assets.IsPackage(package)) {
        fmx::TObject* owner = model ? model->Asset() : nullptr;
        // A hit by id ends the work: the remaining fields of the file's object are not applied to
        // an asset the package already has.
        if (TVantrelTextureAsset* texture = assets.FindTexture(package, owner, id)) {
            SetAssetRef(texture);
            return;
        }
        TVantrelAssetsGroup* group = assets.TextureGroup(package, owner);
        if (!group) throw fmx::Exception("failed to load asset - package has no texture group");
        TVantrelTextureAsset* texture = assets.AddEmptyTexture(group, id);
        if (!texture) throw fmx::Exception("failed to load asset - texture group holds no texture assets");
        // Set ahead of FromJSON and the import, so that both run on an asset that has its base
        // folder.
        assets.SetBaseFolder(texture, baseFolder);
        SetAssetRef(texture);
        assets.FromJSON(texture, &AAsset);
        const fmx::TSideFile file = fmx::ResolveSideFile(folder, assets.Filename(texture));
        // A refused name does not stop the load. It is logged, Path decides as usual, and with an
        // empty Path the asset keeps its names without an image being imported.
        if (!file.Found() && !file.Refused.empty()) fmx::Log.d("<WARNING> " + file.RefusedMessage());
        const std::string& path = file.Path;
        if (!path.empty())
            assets.ImportFromFile(texture, path);
        else
            assets.ImportFromStream(texture, assets.Filename(texture));
        return;
    }

    // GetAssetsPackage has already raised for a missing material, so this catches a material that
    // has no model to own the new asset.
    if (!model) throw fmx::Exception("failed to load asset - texture of a material without model");
    // Freed here unless the model takes it over.
    struct TFree {
        const TDefTextureAssets* Assets;
        void operator()(TVantrelTextureAsset* AAsset) const { Assets->FreeTextureAsset(AAsset); }
    };
    // Holds the asset while FromJSON and the lookup run, so an exception or the early return below
    // frees it.
    std::unique_ptr<TVantrelTextureAsset, TFree> texture(assets.NewTextureAsset(), TFree{&assets});
    assets.SetBaseFolder(texture.get(), baseFolder);
    assets.FromJSON(texture.get(), &AAsset);
    // The temporary asset serves as the search key and is freed on return. The match comes from
    // the model's own register, so FAssetRef is set directly and ownership is switched off.
    if (TVantrelTextureAsset* known = model->TryGetTextureAsset(assets.AsObject(texture.get()))) {
        IsAssetOwner = false;
        FAssetRef = known;
        return;
    }
    std::string path = assets.Filename(texture.get());
    const std::string slashed = fmx::SlashedPath(path);
    // Relative names get the model's folder in front: "models/" and "wood.png" give
    // "models/wood.png". Rooted, drive-qualified and empty names stay as they are. The join adds
    // no separator, and the slashed copy serves for the test alone.
    if (!slashed.empty() && slashed[0] != '/' && !IsDriveQualified(slashed)) path = folder + path;
    IsAssetOwner = true;
    // Kept because release() empties the smart pointer, while the calls after the adoption still
    // need the address.
    TVantrelTextureAsset* raw = texture.get();
    model->AdoptStandaloneTextureAsset(texture.release());
    // Comes after the adoption: once the model reports the asset as its own, this call marks it
    // standalone and registers it instead of adopting it again.
    SetAssetRef(raw);
    // Only the names are recorded; the asset opens nothing outside its base folder.
    assets.ImportFromStream(raw, path);
}

} // namespace vantrel
