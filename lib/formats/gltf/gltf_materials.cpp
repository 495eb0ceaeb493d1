// Images, samplers, textures and materials.
#include "lib/formats/gltf/gltf_model_util.h"

namespace vantrel {

using namespace gltf_detail;

namespace {

// The length test must come first: with a suffix longer than the text the subtraction would wrap
// round and substr would throw. Both sides are lowered, so "Wood.PNG" ends with ".png".
bool EndsWithNoCase(std::string_view AText, std::string_view ASuffix)
{
    return AText.size() >= ASuffix.size() &&
        fmx::LowerCase(std::string(AText.substr(AText.size() - ASuffix.size()))) ==
        fmx::LowerCase(std::string(ASuffix));
}

// A mimeType settles the answer alone: an unknown one gives an empty string even when AName ends
// in a known extension. Only without a mimeType is the name looked at, and then just the listed
// extensions count.
std::string ImageExtension(const TJSONObject& AImage, const std::string& AName)
{
    std::string mime;
    if (StringMember(AImage, "mimeType", mime)) {
        mime = fmx::LowerCase(mime);
        if (mime == "image/jpg") return ".jpg";
        if (mime == "image/jpeg") return ".jpeg";
        if (mime == "image/png") return ".png";
        if (mime == "image/bmp") return ".bmp";
        if (mime == "image/tga") return ".tga";
        if (mime == "image/dds") return ".dds";
        return {};
    }
    std::string ext = fmx::LowerCase(fmx::ExtractFileExt(AName));
    for (const char* known : {".jpg", ".jpeg", ".png", ".bmp", ".tga", ".dds"})
        if (ext == known) return ext;
    return {};
}

// The fallback for embedded images whose entry has no usable mimeType. Unlike ImageExtension it
// folds "image/jpeg" into ".jpg".
std::string MediaTypeExtension(std::string AMedia)
{
    AMedia = fmx::LowerCase(AMedia);
    if (AMedia == "image/jpeg" || AMedia == "image/jpg") return ".jpg";
    if (AMedia == "image/png") return ".png";
    if (AMedia == "image/bmp") return ".bmp";
    if (AMedia == "image/tga") return ".tga";
    if (AMedia == "image/dds") return ".dds";
    return {};
}

// Reads four floats without a check, so ABuffer must hold that many.
void CopyColor(TAlphaColorF& ATarget, const float* ABuffer)
{
    ATarget = TAlphaColorF(ABuffer[0], ABuffer[1], ABuffer[2], ABuffer[3]);
}

// The limit is applied in double before narrowing. AMax lets a caller stay just under 1, as the
// SpecPow values do with 0.99999.
float Clamp01(double v, float AMax = 1.f) { return float(std::clamp(v, 0.0, double(AMax))); }

} // namespace

TGLTFImageDef::TGLTFImageDef() = default;
TGLTFImageDef::~TGLTFImageDef() = default;

// Gives the resolved path or ends in Fail. A refused file is reported with the resolver's own
// message, so it is not mistaken for one that is merely absent.
std::string TGLTFModel::FindImageFile(const std::string& AName) const
{
    fmx::TSideFile file = fmx::ResolveSideFile(FFolder, AName, FOptions.SideFileRoot, fmx::TSideFileSearch::Images);
    // The explicit move is needed to avoid a copy: a member of a local is not moved implicitly on
    // return.
    if (file.Found()) return std::move(file.Path);
    if (!file.Refused.empty()) Fail(file.RefusedMessage());
    Fail("image file \"" + AName + "\" not found");
}

// Adds exactly one element to FImages for each entry, in file order, since a texture's "source" is
// an index into that list. FViews and the buffers behind it must be filled before. An entry is
// taken from its buffer view first, then from a "data:" uri, and last from a side file.
void TGLTFModel::ReadImages()
{
    FImages.clear();
    const TJSONArray* images = ArrayMember(*FJSON, "images");
    if (!images) return;
    for (int i = 0; i < images->Count(); ++i) {
        const TJSONObject& entry = ObjectAt(*images, i);
        int64_t viewIndex = 0;
        std::string name;
        // A view of the document's text: an embedded image's uri is most of the file.
        std::string_view uri;
        const TJSONValue* uriValue = entry.GetValue("uri");
        if (uriValue) uri = fmx::JSONCast<TJSONString>(uriValue).Text();
        if (IntMember(entry, "bufferView", viewIndex)) {
            // The sign is tested before the cast, as a negative index would turn into a huge
            // size_t.
            if (viewIndex < 0 || size_t(viewIndex) >= FViews.size())
                Fail("buffer view index " + std::to_string(viewIndex) + " out of range (" +
                    std::to_string(FViews.size()) + " views)");
            const TGLTFBufferView& view = *FViews[size_t(viewIndex)];
            auto image = std::make_unique<TGLTFImageDef>();
            // The image has no file, so a name is made up from the view: view 3 with mimeType
            // "image/png" becomes "img-3.png".
            image->URI = "img-" + std::to_string(viewIndex) + ImageExtension(entry, {});
            image->SetId(image->URI);
            const auto& data = view.Buffer->Data;
            // With negatives ruled out first, the sum is taken in uint64_t, where two non-negative
            // 64-bit values cannot overflow.
            if (view.ByteOffset < 0 || view.ByteLength < 0 ||
                uint64_t(view.ByteOffset) + uint64_t(view.ByteLength) > data.size())
                Fail("Stream read error");
            image->Binary = std::make_unique<fmx::TMemoryStream>();
            image->Binary->Write(data.data() + view.ByteOffset, view.ByteLength);
            // Writing leaves the position at the end, so the stream is rewound for whoever reads
            // the image.
            image->Binary->SetPosition(0);
            FImages.push_back(std::move(image));
            continue;
        }
        if (uri.starts_with("data:")) {
            // An embedded image: "data:<media type>;base64,<data>".
            const size_t comma = uri.find(',');
            // Takes what lies between "data:" (5 characters) and the comma. For
            // "data:image/png;base64,AAAA" the comma is at 21, so 16 characters are cut out:
            // "image/png;base64". Without a comma the whole rest is taken, and the next check
            // rejects it.
            const std::string header =
                fmx::LowerCase(uri.substr(5, comma == std::string::npos ? std::string::npos : comma - 5));
            if (comma == std::string::npos || header.find(";base64") == std::string::npos)
                Fail("invalid embedded data container format - currently only \"base64\" supported");
            // The entry's own mimeType is preferred; the media type inside the uri serves only
            // when that gives nothing.
            std::string ext = ImageExtension(entry, {});
            if (ext.empty()) ext = MediaTypeExtension(header.substr(0, header.find(';')));
            auto image = std::make_unique<TGLTFImageDef>();
            // Numbered by image, not by view, and the "data" part keeps these names apart from the
            // "img-3" kind.
            image->URI = "img-data" + std::to_string(i) + ext;
            image->SetId(image->URI);
            // The decoded bytes become the stream's own, at position 0.
            image->Binary =
                std::make_unique<fmx::TBytesStream>(fmx::TBase64Encoding(0).DecodeStringToBytes(uri.substr(comma + 1)));
            FImages.push_back(std::move(image));
            continue;
        }
        // The uri is decoded only if it holds a '%': "my%20wood.png" becomes "my wood.png". A
        // "name" stands in for the file name only when there is no uri at all.
        if (uriValue)
            name = uri.find('%') == std::string_view::npos ? std::string(uri) : fmx::PercentDecode(uri);
        else if (!StringMember(entry, "name", name))
            Fail("missing \"uri\" or \"name\" property in \"image\" object");
        const std::string ext = ImageExtension(entry, name);
        const std::string lowerExt = fmx::LowerCase(fmx::ExtractFileExt(name));
        const bool isJpeg = ext == ".jpg" || ext == ".jpeg";
        // Adds the extension the type calls for when the name lacks it: "wood" with "image/png" is
        // looked up as "wood.png". The two JPEG spellings count as equal, so "wood.jpeg" with
        // "image/jpg" stays as it is.
        if (!ext.empty() && !EndsWithNoCase(name, ext) && !(isJpeg && (lowerExt == ".jpg" || lowerExt == ".jpeg")))
            name += ext;
        // A plain TImageDef, not a TGLTFImageDef: the cast in ReadTextures tells side files from
        // embedded images by this.
        auto image = std::make_unique<TImageDef>();
        image->URI = FindImageFile(name);
        image->SetId(name);
        FImages.push_back(std::move(image));
    }
}

// Keeps file order, as textures name their sampler by index. A filter the entry does not give
// keeps the default of TSamplerDef.
void TGLTFModel::ReadSamplers()
{
    FSamplers.clear();
    const TJSONArray* samplers = ArrayMember(*FJSON, "samplers");
    if (!samplers) return;
    for (int i = 0; i < samplers->Count(); ++i) {
        const TJSONObject& entry = ObjectAt(*samplers, i);
        auto sampler = std::make_unique<TSamplerDef>();
        int64_t v = 0;
        if (IntMember(entry, "magFilter", v))
            sampler->MagFilter = v == 9728 ? fmx::TTextureFilter::Nearest : fmx::TTextureFilter::Linear;
        if (IntMember(entry, "minFilter", v))
            sampler->MinFilter = v == 9728 ? fmx::TTextureFilter::Nearest : fmx::TTextureFilter::Linear;
        FSamplers.push_back(std::move(sampler));
    }
}

// Runs after ReadImages and ReadSamplers, whose lists it checks indices against. FTextures and
// FTextureAssets grow in step, so one index serves both in AttachTexture.
void TGLTFModel::ReadTextures()
{
    FTextures.clear();
    FTextureAssets.clear();
    const TJSONArray* textures = ArrayMember(*FJSON, "textures");
    if (!textures) return;
    auto* package = dynamic_cast<TVantrelAssetsPackage*>(Package());
    auto* owner = dynamic_cast<TVantrelAsset*>(Asset());
    // One asset per image, however many textures use it.
    std::vector<TVantrelTextureAsset*> imageAssets(FImages.size(), nullptr);
    for (int i = 0; i < textures->Count(); ++i) {
        const TJSONObject& entry = ObjectAt(*textures, i);
        const TJSONValue* source = entry.GetValue("source");
        if (!source) Fail("image source in texture not found");
        const double sourceIndex = fmx::JSONCast<TJSONNumber>(source).AsDouble();
        // The range is checked while the value is still a double, because converting one that
        // size_t cannot hold is undefined. A fraction is cut off afterwards.
        if (sourceIndex < 0 || sourceIndex >= double(FImages.size())) Fail("image source object not found");
        const size_t imageIndex = size_t(sourceIndex);
        TImageDef* image = FImages[imageIndex].get();
        // A reference into the vector, so the assignments below also fill the slot for later
        // textures. If textures 0 and 2 both name image 1, the second finds the asset made for the
        // first.
        TVantrelTextureAsset*& asset = imageAssets[imageIndex];
        if (!asset) {
            auto* binary = dynamic_cast<TGLTFImageDef*>(image);
            if (package) {
                TVantrelAsset* found = binary && binary->Binary
                    ? package->GetOwnerAssetFromStream(owner, 1, image->URI, binary->Binary.get())
                    : package->GetOwnerAssetFromFile(owner, 1, image->URI);
                // Null if the package gives nothing or an asset of another kind. The slot then
                // stays empty, and a later texture with this image asks again.
                asset = dynamic_cast<TVantrelTextureAsset*>(found);
            } else {
                auto made = std::make_unique<TVantrelTextureAsset>(nullptr);
                if (binary && binary->Binary) {
                    // The stream stays with the image definition and is only lent here, so it is
                    // set back to the start before the import.
                    binary->Binary->SetPosition(0);
                    made->ImportFromStream(image->URI, binary->Binary.get(), {TAssetImportFlag::Cached});
                } else if (::faccessat(AT_FDCWD, image->URI.c_str(), R_OK, AT_EACCESS) == 0) {
                    // The bitmap is read when it is first needed; an import from the file would
                    // only open and close it to learn that it opens, four system calls an image
                    // where the resolver's look and this check of access take two.
                    made->ImportFromStream(image->URI, nullptr, {});
                } else {
                    made->ImportFromFile(image->URI, {}); // its open tells why the file cannot be read
                }
                // The raw pointer is taken before the move, which leaves made empty.
                asset = made.get();
                AddStandaloneTextureAsset(std::move(made));
            }
        }
        FTextureAssets.push_back(asset);
        FTextures.push_back(std::make_unique<TTextureDef>(nullptr, TColorChannelDef::Diffuse, asset, false));
        int64_t sampler = 0;
        if (IntMember(entry, "sampler", sampler) && (sampler < 0 || size_t(sampler) >= FSamplers.size()))
            Fail("texture sampler given, but not found");
    }
}

void TGLTFModel::AttachTexture(TMaterialDef* AMaterial, Integer AIndex, TColorChannelDef AChannel)
{
    // A negative index is how ReadMaterial says that the file names no texture for this channel;
    // it is no error.
    if (AIndex < 0) return;
    if (size_t(AIndex) >= FTextures.size())
        Fail("texture index " + std::to_string(AIndex) + " out of range (" + std::to_string(FTextures.size()) +
            " textures)");
    // The shared entry keeps the channel of its latest use, while the material gets an entry of
    // its own for each call. A metallic-roughness map is attached twice this way.
    FTextures[size_t(AIndex)]->Channel = AChannel;
    TTextureDef* added = AMaterial->AddTexture(AChannel, FTextureAssets[size_t(AIndex)], Package() == nullptr);
    added->Flipping = {};
}

void TGLTFModel::ReadMaterials()
{
    FOrderedMaterials.clear();
    const std::string emptyId = "gltf_default_material";
    // Added before the file's materials, so its id is already taken and a file material of the
    // same name gets a suffix. It stays out of FOrderedMaterials, which keeps index 0 for the
    // file's first material.
    FEmptyMaterial = AddMaterial(emptyId, std::make_unique<TMaterialDef>(this, emptyId));
    const TJSONArray* materials = ArrayMember(*FJSON, "materials");
    if (!materials) return;
    for (int i = 0; i < materials->Count(); ++i) ReadMaterial(ObjectAt(*materials, i));
}

// Collects factors and texture indices first and attaches the textures near the end, when it is
// known whether the material is PBR. ReadTextures must have run by then.
void TGLTFModel::ReadMaterial(const TJSONObject& AValue)
{
    std::string base;
    if (!StringMember(AValue, "name", base)) base = fmx::TGUID::NewGuid().ToString();
    // Names repeat in valid files: later ones get a suffix.
    std::string id = base;
    // The counter is held by reference and outlives the call, so suffixes already used are not
    // tried again. Three materials named "wood" become "wood", "wood_1" and "wood_2"; a name that
    // happens to be taken is stepped over.
    for (int& n = FNextSuffix["material:" + base]; GetMaterial(id);) id = base + "_" + std::to_string(++n);
    TMaterialDef* m = AddMaterial(id, std::make_unique<TMaterialDef>(this, id));
    FOrderedMaterials.push_back(m);

    Integer occlusion = -1, normal = -1, emissive = -1, diffuse = -1, metallic = -1, roughness = -1, specular = -1;
    // Leaves AIndex untouched when the reference or its "index" is missing, so -1 survives as "no
    // texture".
    auto indexOf = [](const TJSONObject* ARef, Integer& AIndex) {
        int64_t v = 0;
        if (ARef && IntMember(*ARef, "index", v)) AIndex = ToInteger(v);
    };
    indexOf(ObjectMember(AValue, "occlusionTexture"), occlusion);
    indexOf(ObjectMember(AValue, "normalTexture"), normal);
    indexOf(ObjectMember(AValue, "emissiveTexture"), emissive);

    float buffer[4] = {1, 1, 1, 1};
    // glTF's base colour factor is white when the file gives none; the definition's own grey
    // default would darken every base-colour texture by a factor the file never set.
    CopyColor(m->Diffuse, buffer);
    m->Specular = TAlphaColorF(0.5f, 0.5f, 0.5f, 1);
    m->SpecPow = 0.99999f;
    if (const TJSONArray* f = ArrayMember(AValue, "emissiveFactor")) {
        // glTF gives this factor three numbers, so the fourth, the alpha, starts at 1.
        float e[4] = {1, 1, 1, 1};
        ReadNumbers(*f, e, 4);
        CopyColor(m->Emissive, e);
    }
    bool pbr = false;
    double v = 0;
    if (const TJSONObject* p = ObjectMember(AValue, "pbrMetallicRoughness")) {
        pbr = true;
        indexOf(ObjectMember(*p, "baseColorTexture"), diffuse);
        if (const TJSONObject* mr = ObjectMember(*p, "metallicRoughnessTexture")) {
            // Set before the factors are read: a map without factors then counts in full, while
            // factors in the file still replace these values.
            m->Metallic = m->Roughness = m->AO = 1;
            indexOf(mr, metallic);
            // One image carries both values, so the same index is later attached to both channels.
            roughness = metallic;
        }
        if (const TJSONArray* f = ArrayMember(*p, "baseColorFactor")) {
            ReadNumbers(*f, buffer, 4);
            CopyColor(m->Diffuse, buffer);
        }
        if (FloatMember(*p, "metallicFactor", v)) {
            m->Metallic = Clamp01(v);
            // A factor of 0 is kept just above zero when there is a map, and stored as 0 when
            // there is none. This relies on the map's index having been read above.
            if (metallic >= 0 && m->Metallic < 0.00001f) m->Metallic = 0.00001f;
        }
        if (FloatMember(*p, "roughnessFactor", v)) {
            m->Roughness = Clamp01(v);
            if (roughness >= 0 && m->Roughness < 0.00001f) m->Roughness = 0.00001f;
        }
    }
    if (const TJSONObject* ext = ObjectMember(AValue, "extensions")) {
        if (const TJSONObject* sg = ObjectMember(*ext, "KHR_materials_pbrSpecularGlossiness")) {
            // These defaults apply only without a pbrMetallicRoughness block; with one, the values
            // it set are kept.
            if (!pbr) {
                m->Specular = TAlphaColorF(1, 1, 1, 1);
                m->SpecPow = 0.99999f;
                m->Metallic = m->Roughness = m->AO = 1;
                pbr = true;
            }
            if (const TJSONArray* f = ArrayMember(*sg, "diffuseFactor")) {
                ReadNumbers(*f, buffer, 4);
                CopyColor(m->Diffuse, buffer);
            }
            if (const TJSONObject* t = ObjectMember(*sg, "diffuseTexture")) {
                // This texture replaces the base colour texture. Clearing the index first means
                // that a reference without "index" leaves no texture, not the earlier one.
                diffuse = -1;
                indexOf(t, diffuse);
            }
            if (FloatMember(*sg, "glossinessFactor", v)) m->SpecPow = Clamp01(v, 0.99999f);
            if (const TJSONArray* f = ArrayMember(*sg, "specularFactor")) {
                ReadNumbers(*f, buffer, 4);
                CopyColor(m->Specular, buffer);
            }
            if (const TJSONObject* t = ObjectMember(*sg, "specularGlossinessTexture")) {
                specular = -1;
                indexOf(t, specular);
            }
        }
        // The strength is kept in the alpha, scaled to tenths: 5 gives 0.5, and 10 or more gives
        // 1. It must follow the emissiveFactor, whose copy overwrites the alpha.
        if (const TJSONObject* es = ObjectMember(*ext, "KHR_materials_emissive_strength"))
            m->Emissive.A = FloatMember(*es, "emissiveStrength", v) ? Clamp01(v / 10.0) : 1.f;
        // Read after the glossiness extension, so its values win where a material has both.
        if (const TJSONObject* sp = ObjectMember(*ext, "KHR_materials_specular")) {
            if (FloatMember(*sp, "specularFactor", v)) m->SpecPow = Clamp01(v, 0.99999f);
            if (const TJSONArray* f = ArrayMember(*sp, "specularColorFactor")) {
                ReadNumbers(*f, buffer, 4);
                CopyColor(m->Specular, buffer);
            }
        }
        if (ObjectMember(*ext, "KHR_materials_unlit")) m->UseLighting = false;
    }
    if (pbr) {
        m->Kind = TMaterialDefKind::mkPBR;
        AttachTexture(m, diffuse, TColorChannelDef::Diffuse);
        AttachTexture(m, specular, TColorChannelDef::Specular);
        AttachTexture(m, normal, TColorChannelDef::Normal);
        AttachTexture(m, occlusion, TColorChannelDef::AO);
        AttachTexture(m, roughness, TColorChannelDef::Roughness);
        AttachTexture(m, metallic, TColorChannelDef::Metalness);
        // The emission is the factor times the map, and the factor is black unless the file
        // writes one: a map under a black factor gives no light. It is left off, since the
        // material factory lets a map under a black colour shine in its own colours, as an
        // OBJ or FBX file's emissive map without a colour means.
        if (m->Emissive.R > 0 || m->Emissive.G > 0 || m->Emissive.B > 0)
            AttachTexture(m, emissive, TColorChannelDef::Emissive);
    } else {
        m->Kind = TMaterialDefKind::mkColor;
    }
    // Only a literal true switches it on; without the key the definition's default stays.
    if (const TJSONValue* ds = AValue.GetValue("doubleSided")) m->DoubleSided = ds->Kind() == TJSONKind::True;
    std::string alphaMode;
    if (StringMember(AValue, "alphaMode", alphaMode)) {
        alphaMode = Upper(alphaMode);
        if (alphaMode == "MASK") {
            m->UseOpacity = m->UseAlphaCutoff = true;
            if (FloatMember(AValue, "alphaCutoff", v)) {
                // A cutoff from the file is taken as it stands, without limiting it to 0..1.
                // Clipping is switched on only in the branch where the file gives none.
                m->AlphaCutoff = float(v);
            } else {
                m->AlphaCutoff = 0.5f;
                m->UseClipping = true;
                m->Clipping = TAlphaColorF(0, 0, 0, 0.05f);
            }
        } else if (alphaMode == "BLEND") {
            m->UseOpacity = true;
            m->Opacity = 0.75f;
        } else {
            // Reached by "OPAQUE" and by any unknown mode. A material without alphaMode does not
            // get here and keeps its default.
            m->UseOpacity = false;
        }
    }
}

// AIndex is the position in the file's "materials" array. A negative index fails too; it does not
// stand for the default material.
TMaterialDef* TGLTFModel::GetMaterialByIndex(int64_t AIndex) const
{
    if (AIndex < 0 || size_t(AIndex) >= FOrderedMaterials.size())
        Fail("failed to request material at index #" + std::to_string(AIndex));
    return FOrderedMaterials[size_t(AIndex)];
}

} // namespace vantrel
