// Images, effects and materials: each image's texture asset, each effect's kind, colours and
// textures from its common profile (the 1.4 surface and sampler chains and the 1.5 forms), and
// each material carrying the effect its instance_effect names.

#include "lib/formats/dae/dae_model.h"

#include "framework/core/checked_reader.h"
#include "framework/core/file_names.h"
#include "framework/core/netencoding.h"
#include "framework/core/log.h"
#include "framework/core/sysutils.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/loader.h"
#include "lib/defs/texture_def.h"
#include "lib/defs/vertex_cache.h"
#include "lib/formats/dae/dae_reader_util.h"
#include "lib/formats/dae/schema/dae_interfaces.h"
#include "lib/utils/zip_file.h"

#include <filesystem>

namespace vantrel {

using namespace dae;

namespace {

struct TDAESurface {
    std::string FID;
    std::string FSource;
};

// The text of the last child named ATag (any case), or of its "ref" child (1.5).
std::string LastChildText(const fmx::TXMLChildElement& ANode, std::string_view ATag)
{
    std::string_view result;
    for (auto& child : ANode.Elements())
        if (fmx::SameText(child.LocalName(), ATag)) {
            result = child.HasElement("ref") ? child.Node().FirstElement("ref")->ElementText() : child.Text();
        }
    return std::string(result);
}

std::string FindSurfaceSource(std::string_view AId, const std::vector<TDAESurface>& ASurfaces)
{
    for (const auto& s : ASurfaces)
        if (fmx::SameText(s.FID, AId)) return s.FSource;
    return {};
}

bool Present(const fmx::TXMLNode* ANode) { return ANode && ANode->HasChildNodes(); }

// AName is AText followed by ASuffix, ignoring letter case.
bool SameTextWithSuffix(std::string_view AName, std::string_view AText, std::string_view ASuffix)
{
    return AName.size() == AText.size() + ASuffix.size() && fmx::SameText(AName.substr(0, AText.size()), AText) &&
        fmx::SameText(AName.substr(AText.size()), ASuffix);
}

} // namespace

TDAETexture* TDAEModel::FindTextureByName(std::string_view AName) const
{
    if (AName.empty()) return nullptr;
    for (const auto& t : FImageList)
        if (fmx::SameText(t->FId, AName) || SameTextWithSuffix(AName, t->FId, "-sampler") ||
            fmx::SameText(t->FName, AName) || SameTextWithSuffix(AName, t->FName, "-sampler"))
            return t.get();
    return nullptr;
}

TVXEffect* TDAEModel::FindEffect(std::string_view AUrl) const
{
    for (const auto& e : FEffects)
        if (fmx::SameText(e->FId, AUrl)) return e.get();
    return nullptr;
}

namespace {
// The archive entry an image name stands for: a relative name under the document's folder in
// the archive, else (absolute, or leaving that folder) the bare file name beside the document.
// Empty when the archive has no such entry.
std::string ArchiveEntryOf(TVantrelZipFile& AZip, const TDAEArchive& AArchive, const std::string& AName)
{
    const std::string name = fmx::SlashedPath(AName);
    const std::filesystem::path rel(name);
    bool escapes = rel.is_absolute() || fmx::IsDriveQualified(name);
    for (const auto& part : rel)
        if (part == "..") escapes = true;
    std::string entry = AArchive.Folder + (escapes ? fmx::ExtractFileName(name) : name);
    if (entry.starts_with("./")) entry.erase(0, 2);
    for (size_t at; (at = entry.find("/./")) != std::string::npos;) entry.erase(at, 2);
    return AZip.IndexOf(entry) >= 0 ? entry : std::string();
}
} // namespace

bool TDAEModel::LoadArchiveImage(TDAETexture& ATexture, const std::string& AName)
{
    TBytes bytes;
    std::string entry;
    try {
        fmx::TBytesStream zipStream(TBytes(FArchive->Bytes.begin(), FArchive->Bytes.end()));
        TVantrelZipFile zip;
        zip.Open(&zipStream, zmRead);
        entry = ArchiveEntryOf(zip, *FArchive, AName);
        if (entry.empty()) return false;
        bytes = zip.Read(zip.IndexOf(entry));
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const std::exception& e) {
        TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::MissingTexture,
            "<WARNING> image \"" + AName + "\" in the archive: " + e.what(), AName);
        return false;
    }
    // Named after the archive and the entry, so that each archive's images stay its own.
    const std::string path = Filename() + "/" + entry;
    try {
        fmx::TBytesStream stream(std::move(bytes));
        if (auto* package = dynamic_cast<TVantrelAssetsPackage*>(Package())) {
            auto* asset = dynamic_cast<TVantrelTextureAsset*>(
                package->GetOwnerAssetFromStream(dynamic_cast<TVantrelAsset*>(Asset()), 1, path, &stream));
            if (asset && asset->Bitmap()) ATexture.FAsset = asset;
        } else {
            auto asset = std::make_unique<TVantrelTextureAsset>(nullptr);
            asset->ImportFromStream(path, &stream, {TAssetImportFlag::Cached});
            if (asset->Bitmap()) {
                ATexture.FAsset = asset.get();
                AddStandaloneTextureAsset(std::move(asset));
            }
        }
    } catch (const fmx::EInternalError&) {
        throw; // a program fault, not a broken file
    } catch (const fmx::Exception& e) {
        TVantrelLoader::ReportWarning(
            TVantrelLoadWarningKind::MissingTexture, "<WARNING> image \"" + path + "\": " + e.what(), path);
    }
    if (!ATexture.FAsset)
        TVantrelLoader::ReportWarning(TVantrelLoadWarningKind::MissingTexture,
            "<WARNING> image \"" + path + "\" does not decode and gives no texture", path);
    return true;
}

void TDAEModel::LoadImages(TXMLLibrary_images_type& ALibrary)
{
    // Exporters give many images one file (a placeholder texture, say): each name is looked
    // for once, the folders and links walked once per load.
    const std::string folder = ModelFolderOf(Filename()), root = SideFileRoot();
    struct TResolved {
        std::string Name;
        fmx::TSideFile Side;
        bool Reported = false; // a missing file is reported once
    };
    std::vector<TResolved> resolved;
    size_t images = 0;
    for ([[maybe_unused]] auto& element : ALibrary.Elements("image")) ++images;
    resolved.reserve(images);
    const auto resolve = [&](const std::string& AName) -> TResolved& {
        for (TResolved& r : resolved)
            if (r.Name == AName) return r;
        return resolved.emplace_back(TResolved{AName, fmx::ResolveSideFile(folder, AName, root)});
    };
    for (auto& element : ALibrary.Elements("image")) {
        auto texture = std::make_unique<TDAETexture>();
        texture->FId = element.AttributeText("id");
        texture->FName = element.AttributeText("name");
        std::string name;
        if (fmx::TXMLChildElement init = element.Node().FirstElementView("init_from")) {
            // 1.5 names the file in a "ref" child, 1.4 in the text.
            name = fmx::PercentDecode(
                fmx::TrimBlanks(init.HasElement("ref") ? init.Node().FirstElement("ref")->ElementText() : init.Text()));
        }
        if (name.starts_with("file://")) name.erase(0, 7);
        // Exporters write the author's absolute paths: those, and names that leave the
        // document's folder, are looked for as the bare file name beside the document.
        std::string path = name;
        TResolved* side = nullptr;
        if (!name.empty() && FArchive && LoadArchiveImage(*texture, name)) {
            // found in the document's archive
        } else if (!name.empty() && (side = &resolve(name))->Side.Found()) {
            path = side->Side.Path;
            // The asset only records the file: the image is decoded when its bitmap is first
            // used, so a load does not pay for textures nobody draws.
            try {
                if (auto* package = dynamic_cast<TVantrelAssetsPackage*>(Package())) {
                    texture->FAsset = dynamic_cast<TVantrelTextureAsset*>(
                        package->GetOwnerAssetFromFile(dynamic_cast<TVantrelAsset*>(Asset()), 1, path));
                } else {
                    auto asset = std::make_unique<TVantrelTextureAsset>(nullptr);
                    asset->ImportFromFile(path, {});
                    texture->FAsset = asset.get();
                    AddStandaloneTextureAsset(std::move(asset));
                }
            } catch (const fmx::EInternalError&) {
                throw; // a program fault, not a broken file
            } catch (const fmx::Exception& e) {
                TVantrelLoader::ReportWarning(
                    TVantrelLoadWarningKind::MissingTexture, "<WARNING> image \"" + path + "\": " + e.what(), path);
            }
            if (!texture->FAsset)
                TVantrelLoader::ReportWarning(
                    TVantrelLoadWarningKind::MissingTexture, "<WARNING> image \"" + path + "\" gives no texture", path);
        } else if (!name.empty() && !(side && side->Reported)) {
            const bool refused = side && !side->Side.Refused.empty();
            TVantrelLoader::ReportWarning(
                refused ? TVantrelLoadWarningKind::SideFile : TVantrelLoadWarningKind::MissingTexture,
                "<WARNING> image file \"" + name + "\" not found" +
                    (refused ? " (" + side->Side.RefusedMessage() + ")" : std::string()),
                name);
            if (side) side->Reported = true;
        }
        FImageList.push_back(std::move(texture));
    }
}

void TDAEModel::LoadEffects(TXMLLibrary_effects_type& ALibrary)
{
    // The generated accessors of single children add the child when it is absent, so those
    // are looked up first and only then taken as their classes; attributes are read plainly.
    auto effects = ALibrary.Get_effect();
    // Emptied for each effect, their room kept.
    std::vector<TDAESurface> surfaces, samplers;
    std::vector<bool> direct; // the sampler names its image itself (1.5 instance_image)
    for (int e = 0; e < effects->Count(); ++e) {
        auto* element = fmx::TXMLNode::CastNode<TXMLEffect_type>(effects->Item(e));
        auto effect = std::make_unique<TVXEffect>();
        effect->FId = "#";
        effect->FId += element->AttributeText("id");
        auto* profile = fmx::TXMLNode::CastNode<TXMLProfile_common_type>(element->FirstElement("profile_COMMON"));
        if (!profile) {
            FEffects.push_back(std::move(effect));
            continue;
        }
        surfaces.clear();
        samplers.clear();
        direct.clear();
        // The newparam list's items, read in place.
        for (auto& param : profile->ItemElements("newparam")) {
            const std::string_view sid = param.AttributeText("sid");
            for (auto& child : param.Elements()) {
                if (fmx::SameText(child.LocalName(), "surface")) {
                    surfaces.push_back({std::string(sid), LastChildText(child, "init_from")});
                } else if (fmx::SameText(child.LocalName(), "sampler2D")) {
                    const fmx::TXMLChildElement& sampler = child;
                    if (fmx::TXMLChildElement image = sampler.FirstElementView("instance_image")) {
                        samplers.push_back({std::string(sid), std::string(StripHash(image.AttributeText("url")))});
                        direct.push_back(true);
                    } else {
                        samplers.push_back({std::string(sid), LastChildText(sampler, "source")});
                        direct.push_back(false);
                    }
                }
            }
        }
        for (size_t i = 0; i < samplers.size(); ++i)
            if (!direct[i]) samplers[i].FSource = FindSurfaceSource(samplers[i].FSource, surfaces);

        const auto loadColorOrTexture = [&](TVXPhongMapMode AMode, fmx::TXMLNode* ANode) {
            auto* AElement = fmx::TXMLNode::CastNode<TXMLFx_common_color_or_texture_type>(ANode);
            if (!AElement) return;
            TVXEffect::TMap& map = effect->Map(AMode);
            if (!map.Texture)
                if (fmx::TXMLChildElement tex = AElement->FirstElementView("texture")) {
                    const std::string_view name = tex.AttributeText("texture");
                    const std::string image = FindSurfaceSource(name, samplers);
                    // No sampler of that name: exporters also name the image directly.
                    map.Texture = FindTextureByName(image.empty() ? name : std::string_view(image));
                }
            if (fmx::TXMLChildElement colour = AElement->FirstElementView("color")) {
                const TSingleArray& v = FNumbers;
                ReadFloats(colour.Text(), FNumbers);
                if (v.size() >= 3) map.Color = TAlphaColorF{v[0], v[1], v[2], v.size() >= 4 ? v[3] : map.Color.A};
            }
        };

        auto* technique =
            fmx::TXMLNode::CastNode<TXMLProfile_common_type_technique>(profile->FirstElement("technique"));
        const std::string sid = technique ? LowerCase(technique->AttributeText("sid")) : std::string();
        const TMaterialDefKind techniqueKind = sid == "common" ? TMaterialDefKind::mkDefault
            : sid == "lambert"                                 ? TMaterialDefKind::mkLambert
            : sid == "blinn"                                   ? TMaterialDefKind::mkBlinnPhong
                                                               : TMaterialDefKind::mkPhong;
        effect->FKind = techniqueKind;
        if (technique && technique->HasChildNodes()) {
            static const std::pair<const char*, TMaterialDefKind> shadings[] = {
                {"lambert", TMaterialDefKind::mkLambert}, {"blinn", TMaterialDefKind::mkBlinnPhong},
                {"phong", TMaterialDefKind::mkPhong}};
            for (const auto& [tag, kind] : shadings) {
                fmx::TXMLNode* shading = technique->FirstElement(tag);
                if (techniqueKind == TMaterialDefKind::mkDefault && Present(shading)) effect->FKind = kind;
                if (!shading) continue;
                loadColorOrTexture(TVXPhongMapMode::Ambient, shading->FirstElement("ambient"));
                loadColorOrTexture(TVXPhongMapMode::Diffuse, shading->FirstElement("diffuse"));
                if (kind != TMaterialDefKind::mkLambert)
                    loadColorOrTexture(TVXPhongMapMode::Specular, shading->FirstElement("specular"));
            }
            for (auto& extra : technique->ItemElements("extra"))
                for (auto& t : extra.Elements("technique"))
                    if (t.HasElement("displacement"))
                        loadColorOrTexture(TVXPhongMapMode::Displacement, t.Node().FirstElement("displacement"));
        }
        FEffects.push_back(std::move(effect));
    }
}

void TDAEModel::LoadMaterials(TXMLLibrary_materials_type& ALibrary)
{
    static const std::pair<TVXPhongMapMode, TColorChannelDef> channels[] = {
        {TVXPhongMapMode::Diffuse, TColorChannelDef::Diffuse}, {TVXPhongMapMode::Ambient, TColorChannelDef::Ambient},
        {TVXPhongMapMode::Emission, TColorChannelDef::Emissive},
        {TVXPhongMapMode::Specular, TColorChannelDef::Specular},
        {TVXPhongMapMode::Displacement, TColorChannelDef::Normal}};
    for (auto& element : ALibrary.Elements("material")) {
        const std::string id(element.AttributeText("id"));
        const fmx::TXMLChildElement instance = element.Node().FirstElementView("instance_effect");
        const std::string_view url = instance ? instance.AttributeText("url") : std::string_view();
        TVXEffect* effect = FindEffect(url);
        if (!effect)
            throw EDAEError("Effect ID " + std::string(url) + " not found. File is corrupt. (in \"" +
                fmx::ExtractFileName(Filename()) + "\")");
        if (id.empty()) {
            // Nothing can name it: the model would hold it nowhere.
            fmx::Log.d("<NOTICE> material without id skipped");
            continue;
        }
        TMaterialDef* material = AddMaterial(id, std::make_unique<TMaterialDef>(this, id));
        material->Kind = effect->FKind;
        material->Diffuse = effect->Map(TVXPhongMapMode::Diffuse).Color;
        material->Ambient = effect->Map(TVXPhongMapMode::Ambient).Color;
        material->Emissive = effect->Map(TVXPhongMapMode::Emission).Color;
        material->Specular = effect->Map(TVXPhongMapMode::Specular).Color;
        for (const auto& [mode, channel] : channels) {
            const TDAETexture* texture = effect->Map(mode).Texture;
            if (!texture || !texture->FAsset) continue;
            if (mode == TVXPhongMapMode::Displacement)
                material->Kind = effect->Map(TVXPhongMapMode::Specular).Texture ? TMaterialDefKind::mkBumpMap
                                                                                : TMaterialDefKind::mkNormalMap;
            TTextureDef* added = material->AddTexture(channel, texture->FAsset, false);
            added->Flipping = {};
        }
    }
}

} // namespace vantrel
