/*
 * Holds a material with its textures, shaders, behaviour references, extensions and sub-materials,
 * and turns the whole tree into JSON and back. The material owns those parts in lists that come
 * into being on first use, while behaviours and referenced materials are just pointed at.
 * References carry an id next to the pointer: a reader looks the id up in the model, and what is
 * not found yet is queued for LateResolveFromJSON. A material with a model and an id registers
 * itself there and unregisters when destroyed, so the model must outlive it.
 */
#include "lib/defs/material_def.h"

#include "lib/defs/model_def.h"

#include "framework/core/sysutils.h"
#include "framework/json/json.h"

#include <algorithm>
#include <cctype>

namespace vantrel {

using fmx::TJSONArray;
using fmx::TJSONObject;
using fmx::TJSONValue;

namespace {

std::string MaterialColorText(const TAlphaColorF& c) { return Float4ToStr(c.R, c.G, c.B, c.A, true, ' '); }

std::string UpperCase(std::string s)
{
    // The cast to unsigned char matters: toupper is undefined for negative values, which plain
    // char can hold for non-ASCII bytes.
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// Items are dereferenced unchecked, so a list must not hold null. An empty list gives an empty
// array.
template <class TList> std::unique_ptr<TJSONArray> ListToJSON(const TList& AList)
{
    auto array = std::make_unique<TJSONArray>();
    for (const auto& item : AList) array->Add(item->ToJSON());
    return array;
}

// Counts the list object once and then what each item reports; a list that was not created counts
// as 0.
template <class TList> Int64 ListSize(const TList* AList)
{
    if (!AList) return 0;
    Int64 size = sizeof(TList);
    for (const auto& item : *AList) size += item->GetSize();
    return size;
}

} // namespace

// ---------------------------------------------------------------- TExtensionDef

TExtensionDef::TExtensionDef() : FProperties(std::make_unique<TProperties>()) { }
TExtensionDef::~TExtensionDef() = default;

Int64 TExtensionDef::GetSize() const { return TCustomDef::GetSize() + FProperties->GetSize(); }

std::unique_ptr<TJSONObject> TExtensionDef::ToJSON() const
{
    auto json = TCustomDef::ToJSON();
    // The properties go into the extension's own object, beside the base pairs and not under a key
    // of their own. FromJSON accordingly hands them the same object.
    FProperties->ToJSON(json.get());
    return json;
}

void TExtensionDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    FProperties->FromJSON(AValue);
}

// The first match wins here, while TMaterialDef::GetExtension returns the last one; the two differ
// when an id repeats.
TExtensionDef* TExtensionDefList::FindExtensionById(std::string_view AId) const
{
    for (const auto& e : *this)
        if (e->Id() == AId) return e.get();
    return nullptr;
}

// ---------------------------------------------------------------- TShaderDef

void TShaderDef::SetSourceText(std::string_view AText)
{
    // Splits at CR, LF or CR LF and keeps blank lines between breaks. "a\r\nb\n\nc" gives "a",
    // "b", "" and "c". A break at the very end adds no further line, so "a\n" is one line, and
    // empty text gives none.
    SourceCode.clear();
    size_t start = 0;
    while (start < AText.size()) {
        size_t end = AText.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            SourceCode.emplace_back(AText.substr(start));
            break;
        }
        SourceCode.emplace_back(AText.substr(start, end - start));
        // CR LF is stepped over as one break; taken as two it would put a blank line after each
        // line of such text. The length test keeps the look-ahead inside the text when CR is the
        // last character.
        start = end + ((AText[end] == '\r' && end + 1 < AText.size() && AText[end + 1] == '\n') ? 2 : 1);
    }
}

// Every line is closed with LF, the last one too, so "a\r\nb" comes back as "a\nb\n". Splitting
// that again yields the same lines, which keeps repeated saving and loading stable.
std::string TShaderDef::SourceText() const
{
    std::string text;
    for (const auto& line : SourceCode) text.append(line).append("\n");
    return text;
}

std::unique_ptr<TJSONObject> TShaderDef::ToJSON() const
{
    auto json = TCustomDef::ToJSON();
    switch (Kind) {
    case TContextShaderKindEx::VertexShader: json->AddPair("Kind", "VertexShader"); break;
    case TContextShaderKindEx::PixelShader: json->AddPair("Kind", "PixelShader"); break;
    case TContextShaderKindEx::GeometryShader: json->AddPair("Kind", "GeometryShader"); break;
    default: break; // the tessellation kinds have no written form
    }
    // Indexed by the enum's number, so the order must follow TShaderLanguage, and a new language
    // needs an entry here and a branch in FromJSON.
    static const char* const kLanguages[] = {"GLSL", "HLSL", "MSL"};
    json->AddPair("Language", kLanguages[static_cast<int>(Language)]);
    json->AddPair("SourceCode", SourceText());
    return json;
}

void TShaderDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    // Kind words match in any case. A missing or unknown one leaves Kind unchanged, which is also
    // what happens to the kinds ToJSON does not write.
    const std::string kind = UpperCase(ReadJSONString(AValue, "Kind", std::string()));
    if (kind == "VERTEXSHADER")
        Kind = TContextShaderKindEx::VertexShader;
    else if (kind == "PIXELSHADER")
        Kind = TContextShaderKindEx::PixelShader;
    else if (kind == "GEOMETRYSHADER")
        Kind = TContextShaderKindEx::GeometryShader;
    // A missing language counts as GLSL, while an unknown word keeps the present value.
    const std::string language = UpperCase(ReadJSONString(AValue, "Language", "GLSL"));
    if (language == "GLSL")
        Language = TShaderLanguage::GLSL;
    else if (language == "HLSL")
        Language = TShaderLanguage::HLSL;
    else if (language == "MSL")
        Language = TShaderLanguage::MSL;
    SetSourceText(ReadJSONString(AValue, "SourceCode", std::string()));
}

// ---------------------------------------------------------------- TBehaviourDef

TBehaviourDef::TBehaviourDef() : FProperties(std::make_unique<TProperties>())
{
    // A fresh id lets references find the behaviour without the caller naming it:
    // AddMaterialBehaviourRef copies this id into the reference.
    FId = fmx::TGUID::NewGuid().ToString();
}

TBehaviourDef::~TBehaviourDef() = default;

std::unique_ptr<TJSONObject> TBehaviourDef::ToJSON() const
{
    auto json = TCustomDef::ToJSON();
    // The class name is for whoever reads the file; FromJSON below does not look at it.
    json->AddPair("Type", std::string(ClassName()));
    json->AddPair("PrefabClass", PrefabClass);
    FProperties->ToJSON(json.get());
    return json;
}

void TBehaviourDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    PrefabClass = ReadJSONString(AValue, "PrefabClass", std::string());
    FProperties->FromJSON(AValue);
}

// ---------------------------------------------------------------- references

std::unique_ptr<TJSONObject> TBehaviourRefDef::ToJSON() const
{
    auto json = TCustomDef::ToJSON();
    json->AddPair("Name", DisplayName);
    // Written only when resolved, and not read back: FromJSON finds the behaviour through the
    // reference's own id.
    if (Reference) json->AddPair("Reference", Reference->Id());
    return json;
}

void TBehaviourRefDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    DisplayName = ReadJSONString(AValue, "Name", std::string());
    // Any earlier pointer is dropped. The behaviour may stand later in the file, so a failed
    // lookup queues this object by address and it has to stay alive until the late pass.
    Reference = AModel ? AModel->FindBehaviourById(FId) : nullptr;
    if (!Reference && AModel) AModel->AddLateResolve(this, AValue);
}

bool TBehaviourRefDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* /*AValue*/)
{
    // Repeats the lookup by id for a reference that is still open. An id that is still unknown
    // leaves Reference null, and the result is true all the same.
    if (!Reference && AModel) Reference = AModel->FindBehaviourById(FId);
    return true;
}

std::unique_ptr<TJSONObject> TMaterialRefDef::ToJSON() const
{
    auto json = TCustomDef::ToJSON();
    if (Reference) json->AddPair("Reference", Reference->Id());
    return json;
}

void TMaterialRefDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    // Unlike a behaviour reference, this one does not try a lookup now; it leaves the search to
    // the late pass.
    if (AModel) AModel->AddLateResolve(this, AValue);
}

// A pointer that is already set is kept, so a reference linked by hand is not replaced by a search
// on its id.
bool TMaterialRefDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* /*AValue*/)
{
    if (!Reference && AModel) Reference = AModel->FindMaterialById(FId);
    return true;
}

// Makes a reference from a bare id that the caller has read. Without a model it carries the id
// alone; with one it is linked at once or queued.
std::unique_ptr<TMaterialRefDef> ReadMaterialRef(TModelDef* AModel, const std::string& AId, const TJSONObject* AValue)
{
    auto ref = std::make_unique<TMaterialRefDef>();
    ref->SetId(AId);
    if (AModel) {
        ref->Reference = AModel->FindMaterialById(AId);
        // The queue gets the address of the object, which stays the same when the unique_ptr moves
        // to the caller. The caller must keep the object until the late pass has run.
        if (!ref->Reference) AModel->AddLateResolve(ref.get(), AValue);
    }
    return ref;
}

// The id is copied at this moment, so renaming the material afterwards does not update the
// reference.
std::unique_ptr<TMaterialRefDef> MakeMaterialRef(TMaterialDef* AMaterial)
{
    if (!AMaterial) return nullptr;
    auto ref = std::make_unique<TMaterialRefDef>();
    ref->SetId(AMaterial->Id());
    ref->Reference = AMaterial;
    return ref;
}

// ---------------------------------------------------------------- TMaterialDef

TMaterialDef::TMaterialDef(TModelDef* AModel, const std::string& AId) : FModel(AModel)
{
    FId = AId;
    // A material without an id is not registered; FromJSON makes up for it once an id has been
    // read.
    if (FModel && !FId.empty()) FModel->RegisterMaterial(FId, this);
}

// Releases the parts while the material is still whole. Sub-materials go through this destructor
// themselves and take their own entries out of their model before this one does.
TMaterialDef::~TMaterialDef()
{
    FTextures.reset();
    FShaders.reset();
    FBehaviourRefs.reset();
    FExtensions.reset();
    ClearLayeredMaterials();
    if (FModel) FModel->UnregisterMaterial(this);
}

// The list stores owning pointers, so the returned address stays good while the list grows and
// ends when the texture is removed. Null is ignored and does not create the list.
TTextureDef* TMaterialDef::AddTexture(std::unique_ptr<TTextureDef> ATexDef)
{
    if (!ATexDef) return nullptr;
    if (!FTextures) FTextures = std::make_unique<TTextureDefList>();
    FTextures->push_back(std::move(ATexDef));
    return FTextures->back().get();
}

TTextureDef* TMaterialDef::AddTexture(TColorChannelDef AChannel, TVantrelTextureAsset* AAsset, bool AIsAssetOwner)
{
    return AddTexture(std::make_unique<TTextureDef>(this, AChannel, AAsset, AIsAssetOwner));
}

// Several textures may share a channel; the one added first is returned.
TTextureDef* TMaterialDef::GetTexture(TColorChannelDef AChannel) const
{
    if (FTextures)
        for (const auto& t : *FTextures)
            if (t->Channel == AChannel) return t.get();
    return nullptr;
}

// The emptied list stays, so ToJSON then writes an empty "Textures" array, where a material that
// had no texture writes no such pair.
void TMaterialDef::ClearTextures()
{
    if (FTextures) FTextures->clear();
}

// Ids are not checked for repeats. A second shader with the same id is stored but GetShader keeps
// finding the first.
TShaderDef* TMaterialDef::AddShader(
    const std::string& AId, TContextShaderKindEx AKind, std::string_view ASourceCode, TShaderLanguage ALanguage)
{
    auto shader = std::make_unique<TShaderDef>();
    shader->SetId(AId);
    shader->Kind = AKind;
    shader->Language = ALanguage;
    shader->SetSourceText(ASourceCode);
    if (!FShaders) FShaders = std::make_unique<TShaderDefList>();
    FShaders->push_back(std::move(shader));
    return FShaders->back().get();
}

TShaderDef* TMaterialDef::GetShader(std::string_view AId) const
{
    if (FShaders)
        for (const auto& s : *FShaders)
            if (s->Id() == AId) return s.get();
    return nullptr;
}

TShaderDef* TMaterialDef::GetShader(TContextShaderKindEx AKind) const
{
    if (FShaders)
        for (const auto& s : *FShaders)
            if (s->Kind == AKind) return s.get();
    return nullptr;
}

// Takes out all shaders with this id, not just the one GetShader returns. Pointers to them end
// here, and AId must not refer to the id text of a shader being removed.
void TMaterialDef::RemoveShader(std::string_view AId)
{
    if (FShaders) std::erase_if(*FShaders, [&](const auto& s) { return s->Id() == AId; });
}

void TMaterialDef::RemoveShaders(TContextShaderKindEx AKind)
{
    if (FShaders) std::erase_if(*FShaders, [&](const auto& s) { return s->Kind == AKind; });
}

void TMaterialDef::ClearShaders()
{
    if (FShaders) FShaders->clear();
}

// Needs a display name as well as a behaviour, else nothing is added. The behaviour itself stays
// with its owner and must outlive the pointer stored here.
TBehaviourRefDef* TMaterialDef::AddMaterialBehaviourRef(const std::string& ADisplayName, TBehaviourDef* ABehaviour)
{
    if (ADisplayName.empty() || !ABehaviour) return nullptr;
    auto ref = std::make_unique<TBehaviourRefDef>();
    ref->SetId(ABehaviour->Id());
    ref->DisplayName = ADisplayName;
    ref->Reference = ABehaviour;
    if (!FBehaviourRefs) FBehaviourRefs = std::make_unique<TBehaviourRefDefList>();
    FBehaviourRefs->push_back(std::move(ref));
    return FBehaviourRefs->back().get();
}

namespace {

// Searches from the back, so the newest of several matches wins: with two extensions "X", the
// second is returned. The front() in the return type is not evaluated and merely names the pointer
// type, so a null or empty list is fine.
template <class TList, class TPred> auto LastMatch(const TList* AList, TPred APred) -> decltype(AList->front().get())
{
    if (AList)
        for (auto it = AList->rbegin(); it != AList->rend(); ++it)
            if (APred(**it)) return it->get();
    return nullptr;
}

} // namespace

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRef(std::string_view AUniqueID) const
{
    return LastMatch(FBehaviourRefs.get(), [&](const TBehaviourRefDef& r) { return r.Id() == AUniqueID; });
}

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRef(const TBehaviourDef* ABehaviour) const
{
    // Compares addresses, not ids. Passing null therefore finds the last reference that has not
    // been resolved yet.
    return LastMatch(FBehaviourRefs.get(), [&](const TBehaviourRefDef& r) { return r.Reference == ABehaviour; });
}

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRefByDisplayName(std::string_view ADisplayName) const
{
    return LastMatch(FBehaviourRefs.get(), [&](const TBehaviourRefDef& r) { return r.DisplayName == ADisplayName; });
}

void TMaterialDef::RemoveMaterialBehaviourRef(std::string_view AId)
{
    if (FBehaviourRefs) std::erase_if(*FBehaviourRefs, [&](const auto& r) { return r->Id() == AId; });
}

void TMaterialDef::RemoveMaterialBehaviourRef(const TBehaviourDef* ABehaviour)
{
    // Likewise by address, so null removes all unresolved references. Any of them still queued for
    // the late pass would leave a dangling address there.
    if (FBehaviourRefs) std::erase_if(*FBehaviourRefs, [&](const auto& r) { return r->Reference == ABehaviour; });
}

void TMaterialDef::ClearMaterialBehaviourRefs()
{
    if (FBehaviourRefs) FBehaviourRefs->clear();
}

// Adding an id again makes a second extension, which then hides the first from GetExtension until
// RemoveExtension drops both.
TExtensionDef* TMaterialDef::AddExtension(const std::string& AId)
{
    if (!FExtensions) FExtensions = std::make_unique<TExtensionDefList>();
    auto ext = std::make_unique<TExtensionDef>();
    ext->SetId(AId);
    FExtensions->push_back(std::move(ext));
    return FExtensions->back().get();
}

TExtensionDef* TMaterialDef::GetExtension(std::string_view AId) const
{
    return LastMatch(FExtensions.get(), [&](const TExtensionDef& e) { return e.Id() == AId; });
}

void TMaterialDef::RemoveExtension(std::string_view AId)
{
    if (FExtensions) std::erase_if(*FExtensions, [&](const auto& e) { return e->Id() == AId; });
}

void TMaterialDef::ClearExtensions()
{
    if (FExtensions) FExtensions->clear();
}

// Guards the sub-material calls: they raise unless Kind is mkLayered, so Kind has to be set first.
// ClearLayeredMaterials does without the check because the destructor uses it for materials of all
// kinds.
void TMaterialDef::CheckLayered(const char* AVerb) const
{
    if (Kind != TMaterialDefKind::mkLayered)
        fmx::RaiseFmt("cannot %s submaterial %s none layered material - set \"<TMaterialDef>.Kind\" at first to "
                      "\"TMaterialDefKind.Layered\"",
            {AVerb, std::string(AVerb) == "add" ? "to" : "of"});
}

TMaterialDef* TMaterialDef::AddLayeredMaterial(std::unique_ptr<TMaterialDef> AMaterial)
{
    // Comes before the null test, so a material of another kind raises even when there is nothing
    // to add. The rejected sub-material is freed with the parameter.
    CheckLayered("add");
    if (!AMaterial) return nullptr;
    AMaterial->FParentMaterial = this;
    if (!FMaterials) FMaterials = std::make_unique<TMaterialDefList>();
    FMaterials->push_back(std::move(AMaterial));
    return FMaterials->back().get();
}

// Looks at the direct sub-materials; those nested deeper are not searched.
TMaterialDef* TMaterialDef::GetLayeredMaterial(std::string_view AId) const
{
    CheckLayered("get");
    if (FMaterials)
        for (const auto& m : *FMaterials)
            if (m->Id() == AId) return m.get();
    return nullptr;
}

TMaterialDef* TMaterialDef::GetLayeredMaterialByIndex(Integer AIdx) const
{
    CheckLayered("get");
    // The negative test must precede the cast, which would turn -1 into a huge number. With three
    // sub-materials the indices 0 to 2 are valid and others give null.
    if (!FMaterials || AIdx < 0 || static_cast<size_t>(AIdx) >= FMaterials->size()) return nullptr;
    return (*FMaterials)[static_cast<size_t>(AIdx)].get();
}

// Drops the list itself, not just its content, so ToJSON leaves "Materials" out afterwards.
void TMaterialDef::ClearLayeredMaterials() { FMaterials.reset(); }

// Sub-materials answer through this same method, so the sum covers the whole tree below. Behaviour
// references count with their own size and not with that of the behaviour they point at.
Int64 TMaterialDef::GetSize() const
{
    return TCustomDef::GetSize() + ListSize(FTextures.get()) + ListSize(FShaders.get()) +
        ListSize(FBehaviourRefs.get()) + ListSize(FExtensions.get()) + ListSize(FMaterials.get());
}

std::unique_ptr<TJSONObject> TMaterialDef::ToJSON() const
{
    auto json = TCustomDef::ToJSON();
    json->AddPair("Type", TypeName);
    // Tells which model the material came from. Reading ignores it, as the model is given by the
    // constructor.
    json->AddPair("Model", FModel ? FModel->Id() : std::string());
    // Enums are stored as numbers, here and below, so renumbering one changes the meaning of files
    // already written.
    json->AddPair("Kind", static_cast<Integer>(Kind));
    // These switches apply to custom materials alone; FromJSON reads them under the same
    // condition.
    if (Kind == TMaterialDefKind::mkCustom) {
        json->AddPair("ShadingModel", static_cast<Integer>(ShadingModel));
        json->AddPair("UseTexturing", UseTexturing);
        json->AddPair("UseTexture0", UseTexture0);
        json->AddPair("UseLighting", UseLighting);
        json->AddPair("UseVertexColor", UseVertexColor);
        json->AddPair("UseSpecular", UseSpecular);
    }
    json->AddPair("UseOpacity", UseOpacity);
    json->AddPair("Opacity", static_cast<double>(Opacity));
    json->AddPair("DoubleSided", DoubleSided);
    json->AddPair("Diffuse", MaterialColorText(Diffuse));
    json->AddPair("Ambient", MaterialColorText(Ambient));
    json->AddPair("Emissive", MaterialColorText(Emissive));
    json->AddPair("Specular", MaterialColorText(Specular));
    json->AddPair("SpecPow", static_cast<double>(SpecPow));
    json->AddPair("Brightness", static_cast<double>(Brightness));
    json->AddPair("ReflectionColor", MaterialColorText(ReflectionColor));
    json->AddPair("ReflectionPower", static_cast<double>(ReflectionPower));
    json->AddPair("UseReflection", UseReflection);
    json->AddPair("RefractionColor", MaterialColorText(RefractionColor));
    json->AddPair("RefractionPower", static_cast<double>(RefractionPower));
    json->AddPair("UseRefraction", UseRefraction);
    json->AddPair("Metallic", static_cast<double>(Metallic));
    json->AddPair("Roughness", static_cast<double>(Roughness));
    json->AddPair("AO", static_cast<double>(AO));
    json->AddPair("UseClipping", UseClipping);
    json->AddPair("Clipping", MaterialColorText(Clipping));
    json->AddPair("UseAlphaCutoff", UseAlphaCutoff);
    json->AddPair("AlphaCutoff", static_cast<double>(AlphaCutoff));
    json->AddPair("ParallaxOcclusionMapping", ParallaxOcclusionMapping);
    json->AddPair("ParallaxLevels", ParallaxLevels);
    json->AddPair("NormalIntensity", static_cast<double>(NormalIntensity));
    json->AddPair("Tonemapping", static_cast<Integer>(Tonemapping));
    json->AddPair("TonemappingExposure", static_cast<double>(TonemappingExposure));
    // A list that was not created leaves its pair out, which tells it from one that was created
    // and emptied.
    if (FTextures) json->AddPair("Textures", ListToJSON(*FTextures));
    if (FShaders) json->AddPair("Shaders", ListToJSON(*FShaders));
    if (FBehaviourRefs) json->AddPair("BehaviourRefs", ListToJSON(*FBehaviourRefs));
    if (FExtensions) json->AddPair("Extensions", ListToJSON(*FExtensions));
    if (FMaterials) json->AddPair("Materials", ListToJSON(*FMaterials));
    return json;
}

void TMaterialDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    TypeName = ReadJSONString(AValue, "Type", std::string());
    // The base read may have brought in an id the constructor did not have. The comparison skips a
    // second registration when the model already knows this object under that id.
    if (FModel && !FId.empty() && FModel->GetMaterial(FId) != this) FModel->RegisterMaterial(FId, this);

    // Brings a foreign number into range before the cast: 12 becomes 10, -1 becomes 0. Kind must
    // be read this early, as the custom switches and the sub-materials below depend on it.
    Kind = static_cast<TMaterialDefKind>(std::clamp(ReadJSONInteger(AValue, "Kind", 0), 0, 10));
    if (Kind == TMaterialDefKind::mkCustom) {
        ShadingModel = static_cast<TVantrelShadingModel>(std::clamp(ReadJSONInteger(AValue, "ShadingModel", 0), 0, 3));
        UseTexturing = ReadJSONBoolean(AValue, "UseTexturing", false);
        UseTexture0 = ReadJSONBoolean(AValue, "UseTexture0", false);
        UseLighting = ReadJSONBoolean(AValue, "UseLighting", false);
        UseVertexColor = ReadJSONBoolean(AValue, "UseVertexColor", false);
        UseSpecular = ReadJSONBoolean(AValue, "UseSpecular", false);
    }
    // There are two sorts of fallback from here on. The switches and some numbers go back to a
    // fixed value when missing, Opacity to 1 for instance, while colours and the others keep what
    // the material already has.
    UseOpacity = ReadJSONBoolean(AValue, "UseOpacity", false);
    Opacity = static_cast<Single>(ReadJSONFloat(AValue, "Opacity", 1));
    DoubleSided = ReadJSONBoolean(AValue, "DoubleSided", false);
    Diffuse = ReadJSONFloat4(AValue, "Diffuse", Diffuse);
    Ambient = ReadJSONFloat4(AValue, "Ambient", Ambient);
    Emissive = ReadJSONFloat4(AValue, "Emissive", Emissive);
    Specular = ReadJSONFloat4(AValue, "Specular", Specular);
    SpecPow = static_cast<Single>(ReadJSONFloat(AValue, "SpecPow", SpecPow));
    Brightness = static_cast<Single>(ReadJSONFloat(AValue, "Brightness", Brightness));
    ReflectionColor = ReadJSONFloat4(AValue, "ReflectionColor", ReflectionColor);
    ReflectionPower = static_cast<Single>(ReadJSONFloat(AValue, "ReflectionPower", ReflectionPower));
    UseReflection = ReadJSONBoolean(AValue, "UseReflection", false);
    RefractionColor = ReadJSONFloat4(AValue, "RefractionColor", RefractionColor);
    RefractionPower = static_cast<Single>(ReadJSONFloat(AValue, "RefractionPower", RefractionPower));
    UseRefraction = ReadJSONBoolean(AValue, "UseRefraction", false);
    Metallic = static_cast<Single>(ReadJSONFloat(AValue, "Metallic", Metallic));
    Roughness = static_cast<Single>(ReadJSONFloat(AValue, "Roughness", Roughness));
    AO = static_cast<Single>(ReadJSONFloat(AValue, "AO", AO));
    Clipping = ReadJSONFloat4(AValue, "Clipping", Clipping);
    // Clipping has to be read before this. Without the key the switch follows the colour's alpha:
    // an alpha of 1 turns clipping on, 0 leaves it off. A key that is present wins over the alpha.
    UseClipping = HasJSONKey(AValue, "UseClipping") ? ReadJSONBoolean(AValue, "UseClipping", false) : Clipping.A > 0;
    AlphaCutoff = static_cast<Single>(ReadJSONFloat(AValue, "AlphaCutoff", 0));
    UseAlphaCutoff = ReadJSONBoolean(AValue, "UseAlphaCutoff", false);
    ParallaxOcclusionMapping = ReadJSONBoolean(AValue, "ParallaxOcclusionMapping", false);
    ParallaxLevels = ReadJSONInteger(AValue, "ParallaxLevels", 16);
    NormalIntensity = static_cast<Single>(ReadJSONFloat(AValue, "NormalIntensity", 0));
    Tonemapping = static_cast<TVantrelTonemapping>(std::clamp(ReadJSONInteger(AValue, "Tonemapping", 0), 0, 10));
    TonemappingExposure = static_cast<Single>(ReadJSONFloat(AValue, "TonemappingExposure", 0));

    // Children are appended to what is there, so reading twice into one material doubles them.
    // Each texture starts on the Diffuse channel without an asset, joins the list and then reads
    // its own values.
    ForEachJSONChild(AValue, "Textures", [&](const TJSONObject& obj) {
        TTextureDef* tex = AddTexture(std::make_unique<TTextureDef>(this, TColorChannelDef::Diffuse, nullptr, false));
        tex->FromJSON(AModel, &obj);
    });
    ForEachJSONChild(AValue, "Shaders", [&](const TJSONObject& obj) {
        if (!FShaders) FShaders = std::make_unique<TShaderDefList>();
        FShaders->push_back(std::make_unique<TShaderDef>());
        FShaders->back()->FromJSON(AModel, &obj);
    });
    ForEachJSONChild(AValue, "BehaviourRefs", [&](const TJSONObject& obj) {
        if (!FBehaviourRefs) FBehaviourRefs = std::make_unique<TBehaviourRefDefList>();
        // The list takes the reference before it is read, because reading may queue its address
        // with the model. It stays put when the list grows.
        FBehaviourRefs->push_back(std::make_unique<TBehaviourRefDef>());
        FBehaviourRefs->back()->FromJSON(AModel, &obj);
    });
    ForEachJSONChild(AValue, "Extensions", [&](const TJSONObject& obj) {
        if (!FExtensions) FExtensions = std::make_unique<TExtensionDefList>();
        FExtensions->push_back(std::make_unique<TExtensionDef>());
        FExtensions->back()->FromJSON(AModel, &obj);
    });
    ForEachJSONChild(AValue, "Materials", [&](const TJSONObject& obj) {
        // A file that lists sub-materials under a Kind other than mkLayered fails here with the
        // error of CheckLayered, before a sub-material is made.
        CheckLayered("add");
        // The empty id keeps the constructor from registering; the FromJSON call below does it
        // under the id it reads. That call also descends into further layers.
        TMaterialDef* sub = AddLayeredMaterial(std::make_unique<TMaterialDef>(FModel, std::string()));
        sub->FromJSON(AModel, &obj);
    });
}

} // namespace vantrel
