// Material sources from and to material definitions: fixed fields, textures, shaders,
// behaviour references and the named extensions for what the fixed fields cannot hold.

#include <cmath>

#include "framework/core/log.h"
#include "lib/defs/texture_assets.h"
#include "lib/materials/default_material.h"
#include "lib/materials/material_behaviour.h"
#include "lib/materials/material_factory.h"
#include "lib/materials/pbr_material.h"
#include "lib/scene/control.h"

namespace vantrel {

namespace {

// Returns the definition's extension of that id and adds one only when it is absent. A second
// store into the same definition therefore overwrites the keys of the first, and keys that are not
// written again keep their values.
TExtensionDef* ExtensionOrAdd(TMaterialDef* ADef, const std::string& AId)
{
    if (TExtensionDef* e = ADef->GetExtension(AId)) return e;
    return ADef->AddExtension(AId);
}

// False means the key is absent and AValue is untouched. The loaders pass locals without an
// initial value, so they may use them only after a true result; a missing key thus leaves the
// source's current setting alone.
template <class T> bool ReadKey(const TExtensionDef* AExt, const std::string& AKey, T& AValue)
{
    const fmx::TValue* v = AExt->Properties()->Find(AKey);
    if (!v) return false;
    AValue = v->AsType<T>();
    return true;
}

// False both for a slot that does not exist and for one whose bitmap is empty. Callers that must
// tell the two apart ask FindBitmapByName first.
bool BitmapNotEmpty(const TVantrelDefaultMaterialSource& S, const std::string& AName)
{
    const TVantrelTextureBitmap* b = S.FindBitmapByName(AName);
    return b && !b->IsEmpty();
}

using TSwitch = std::pair<const char*,
    std::pair<bool (TVantrelDefaultMaterialSource::*)(), void (TVantrelDefaultMaterialSource::*)(bool)>>;
// Builds one row from a property name: the name as text becomes the key, and the pasted Get and
// Set names become the member pointers. Renaming a property here also renames its key, so values
// stored under the old key would no longer be found.
#define VANTREL_SWITCH(N)                                                                                              \
    TSwitch                                                                                                            \
    {                                                                                                                  \
#N, { &TVantrelDefaultMaterialSource::Get##N, &TVantrelDefaultMaterialSource::Set##N }                         \
    }
// One table drives both directions, so a switch added here is stored and loaded without further
// code. The order matters because the PBR source walks the rows from FirstPBRSwitch to the end:
// with eleven rows and a start of 5, that is indices 5 to 10. A new row that is not a PBR switch
// must go before UsePBRAlbedoTexture, and FirstPBRSwitch must then grow by one.
const TSwitch MapSwitches[] = {
    VANTREL_SWITCH(UseNormalMapping),
    VANTREL_SWITCH(UseSpecularMapping),
    VANTREL_SWITCH(UseEmissiveTexture),
    VANTREL_SWITCH(UseDepthMap),
    VANTREL_SWITCH(UseDisplacementMapping),
    VANTREL_SWITCH(UsePBRAlbedoTexture),
    VANTREL_SWITCH(UsePBRMetallicTexture),
    VANTREL_SWITCH(UsePBRRoughnessTexture),
    VANTREL_SWITCH(UsePBRAOTexture),
    VANTREL_SWITCH(UsePBREmissiveTexture),
    VANTREL_SWITCH(UsePBRSpecularTexture),
};
// The PBR switches are the last six of the map switches.
constexpr int FirstPBRSwitch = 5;
#undef VANTREL_SWITCH

} // namespace

// Applies the definition in layers, each overriding the one before: fixed fields, then switches
// derived from the texture list, then the named extensions. Moving the extensions forward would
// let the texture list overwrite switches that were stored explicitly.
void TVantrelDefaultMaterialSource::LoadFromDefinition(TCustomDef* ADef)
{
    // A null pointer and a definition of another type both end here, with the source unchanged.
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (!def) return;
    // The tag ties the source to its definition; the material factory compares this pointer to
    // find a source that already exists for a definition.
    TagObject = def;
    SetShadingModel(def->ShadingModel);
    SetUseTexturing(def->UseTexturing);
    SetUseTexture0(def->UseTexture0);
    SetUseLighting(def->UseLighting);
    SetUseVertexColor(def->UseVertexColor);
    SetUseSpecular(def->UseSpecular);
    SetUseColorClipping(def->UseClipping);
    SetClippingColorF(def->Clipping);
    SetUseAlphaCutoff(def->UseAlphaCutoff);
    SetAlphaCutoff(def->AlphaCutoff);
    SetParallaxLevels(def->ParallaxLevels);
    SetNormalIntensity(def->NormalIntensity);
    SetTonemapping(def->Tonemapping);
    SetTonemappingExposure(def->TonemappingExposure);
    SetDiffuseF(def->Diffuse);
    SetAmbientF(def->Ambient);
    SetEmissiveF(def->Emissive);
    SetSpecularF(def->Specular);
    SetShininess(TVantrelMaterial::ShininessFromSpecPow(def->SpecPow));
    SetBrightness(def->Brightness);
    SetReflectionPower(def->ReflectionPower);
    SetReflections(def->UseReflection);
    SetRefractionPower(def->RefractionPower);
    SetRefractions(def->UseRefraction);
    SetMetallicBias(def->Metallic);
    SetRoughnessBias(def->Roughness);
    SetAOBias(def->AO);

    if (TShaderDefList* shaders = def->Shaders())
        for (const std::unique_ptr<TShaderDef>& sh : *shaders) {
            // Kinds other than vertex and pixel are passed over. When the list holds two shaders
            // of one kind, the later one replaces the earlier.
            if (!sh) continue;
            if (sh->Kind == TContextShaderKindEx::VertexShader)
                SetVertexShader(sh->SourceCode);
            else if (sh->Kind == TContextShaderKindEx::PixelShader)
                SetSurfaceShader(sh->SourceCode);
        }

    // A definition without textures skips the whole block, so the map switches the source already
    // has survive. With at least one texture, texturing is turned on even if the UseTexturing
    // field said false.
    if (TTextureDefList* textures = def->Textures(); textures && !textures->empty()) {
        SetUseTexturing(true);
        // Clears the switches first so that a source loaded a second time does not keep a map
        // switched on that the new definition lacks. The loop below turns on only those whose
        // channel occurs.
        for (auto setter : {&TVantrelDefaultMaterialSource::SetUseDisplacementMapping,
                 &TVantrelDefaultMaterialSource::SetUseNormalMapping,
                 &TVantrelDefaultMaterialSource::SetUseSpecularMapping,
                 &TVantrelDefaultMaterialSource::SetUseEmissiveTexture, &TVantrelDefaultMaterialSource::SetUseDepthMap,
                 &TVantrelDefaultMaterialSource::SetUseParallaxOcclusion,
                 &TVantrelDefaultMaterialSource::SetUsePBRAlbedoTexture,
                 &TVantrelDefaultMaterialSource::SetUsePBRMetallicTexture,
                 &TVantrelDefaultMaterialSource::SetUsePBRRoughnessTexture,
                 &TVantrelDefaultMaterialSource::SetUsePBRAOTexture,
                 &TVantrelDefaultMaterialSource::SetUsePBREmissiveTexture,
                 &TVantrelDefaultMaterialSource::SetUsePBRSpecularTexture})
            (this->*setter)(false);
        const bool pbr = def->ShadingModel == TVantrelShadingModel::smPBR;
        for (const std::unique_ptr<TTextureDef>& t : *textures) {
            if (!t) continue;
            using C = TColorChannelDef;
            // The channel's enum value is the index into ChannelTextureNames, and
            // StoreToDefinition searches the same table backwards. Names and enum must stay in the
            // same order, or textures land in the wrong slots.
            const std::string name = t->Channel == C::UserSpecific
                ? fmx::Format("Texture%d", {static_cast<int>(textures->size())})
                : std::string(ChannelTextureNames[static_cast<int>(t->Channel)]);
            const TSamplerDef* s = t->Sampler();
            TVantrelBitmapPoolEntry* e = AddBitmap(name, s->InternalFormat, s->Format, s->DataType, t->IsDynamic,
                t->IgnoreInArray, true, t->Destination, s->TextureKind);
            // Diffuse, emissive and specular textures serve both shading models and need the pbr
            // test to pick their switch. A diffuse texture outside PBR sets none here, because
            // UseTexture0 has already come from the fixed fields. Channels without a case still
            // get their pool entry.
            switch (t->Channel) {
            case C::Diffuse:
                if (pbr) SetUsePBRAlbedoTexture(true);
                break;
            case C::Emissive: pbr ? SetUsePBREmissiveTexture(true) : SetUseEmissiveTexture(true); break;
            case C::Specular:
                if (pbr) {
                    SetUsePBRSpecularTexture(true);
                } else {
                    SetUseSpecular(true);
                    SetUseSpecularMapping(true);
                }
                break;
            case C::Normal: SetUseNormalMapping(true); break;
            case C::Environment: SetEnvironment(true); break;
            case C::Displacement: SetUseDisplacementMapping(true); break;
            case C::Metalness: SetUsePBRMetallicTexture(true); break;
            case C::Roughness: SetUsePBRRoughnessTexture(true); break;
            case C::AO: SetUsePBRAOTexture(true); break;
            case C::POM: SetUseParallaxOcclusion(true); break;
            case C::Depth: SetUseDepthMap(true); break;
            default: break;
            }
            e->LoadFromDefinition(t.get());
        }
        // Runs once, after the loop has loaded every entry.
        UpdateDefaultBitmaps();
    }

    // Behaviours are components of the model, not part of the definition, so a source for which
    // FindModel returns nothing attaches none.
    if (TBehaviourRefDefList* refs = def->BehaviourRefs(); refs && !refs->empty())
        if (fmx::TComponent* model = FindModel())
            for (const std::unique_ptr<TBehaviourRefDef>& r : *refs) {
                if (!r) continue;
                // An unresolved reference is only logged. The search below goes by id and does not
                // use the pointer, so the behaviour can still be found and attached.
                if (!r->Reference)
                    fmx::Log.d(fmx::Format("failed to find material behaviour reference \"%s\" (\"%s\") on loading "
                                           "material from definition",
                        {r->Id(), r->DisplayName}));
                const std::string id = r->Id();
                fmx::TComponent* found = FindComponentDeepSearchByFilter(model, [&](fmx::TComponent* C) {
                    auto* b = dynamic_cast<TVantrelMaterialBehaviour*>(C);
                    return b && b->GetDef() && b->GetDef()->Id() == id;
                });
                // The static cast relies on the filter, which accepts only components that passed
                // the dynamic cast to a behaviour.
                if (found) AttachMaterialBehaviour(static_cast<TVantrelMaterialBehaviour*>(found));
            }

    // Each key is optional by itself: an extension holding only "Shadows" changes the shadows and
    // leaves intensity and method as they are.
    if (const TExtensionDef* ext = def->GetExtension("Shading")) {
        float f;
        bool b;
        int32_t i;
        if (ReadKey(ext, "ShadingIntensity", f)) SetShadingIntensity(f);
        if (ReadKey(ext, "Shadows", b)) SetShadows(b);
        if (ReadKey(ext, "ShadowMethod", i)) SetShadowMethod(static_cast<TVantrelShadowMethod>(i));
    }
    // Restores switches that differ from what the textures suggest. With a normal texture present
    // and "UseNormalMapping" stored as false, the texture loop sets the switch to true and this
    // line sets it back to false.
    if (const TExtensionDef* ext = def->GetExtension("Maps"))
        for (const TSwitch& sw : MapSwitches)
            if (bool b; ReadKey(ext, sw.first, b)) (this->*sw.second.second)(b);
    // UseDisplacementMapping also has a row in MapSwitches. This extension is read after "Maps",
    // so its value wins if the two differ.
    if (const TExtensionDef* ext = def->GetExtension("Displacement")) {
        if (bool b; ReadKey(ext, "UseDisplacementMapping", b)) SetUseDisplacementMapping(b);
        if (fmx::TVector3D d; ReadKey(ext, "Displacement", d)) SetDisplacement(d);
    }
}

// Counterpart of LoadFromDefinition: a field or key added to one must be added to the other, under
// the same name and type, to survive a round trip.
void TVantrelDefaultMaterialSource::StoreToDefinition(TCustomDef* ADef)
{
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (!def) return;
    def->TypeName = QualifiedClassName();
    def->ShadingModel = GetShadingModel();
    def->UseTexturing = GetUseTexturing();
    def->UseTexture0 = GetUseTexture0();
    def->UseLighting = GetUseLighting();
    def->UseVertexColor = GetUseVertexColor();
    def->UseSpecular = GetUseSpecular();
    def->UseClipping = GetUseColorClipping();
    def->Clipping = GetClippingColorF();
    def->UseAlphaCutoff = GetUseAlphaCutoff();
    def->AlphaCutoff = GetAlphaCutoff();
    def->ParallaxLevels = GetParallaxLevels();
    def->NormalIntensity = GetNormalIntensity();
    def->Tonemapping = GetTonemapping();
    def->TonemappingExposure = GetTonemappingExposure();
    def->Diffuse = GetDiffuseF();
    def->Ambient = GetAmbientF();
    def->Emissive = GetEmissiveF();
    def->Specular = GetSpecularF();
    // Loading passes this value through ShininessFromSpecPow, which leaves whole numbers from 1 to
    // 100 unchanged: a shininess of 32 is stored as 32 and comes back as 32.
    def->SpecPow = GetShininess();
    def->Brightness = GetBrightness();
    def->ReflectionPower = GetReflectionPower();
    def->UseReflection = GetReflections();
    def->RefractionPower = GetRefractionPower();
    def->UseRefraction = GetRefractions();
    def->Metallic = GetMetallicBias();
    def->Roughness = GetRoughnessBias();
    def->AO = GetAOBias();

    // Empty source writes nothing, so a shader already in the definition stays. An existing shader
    // of that kind has its lines replaced; otherwise the lines are joined into one text, each
    // ended by a newline, so "a" and "b" become "a\nb\n".
    auto storeShader = [&](const std::vector<std::string>& ALines, TContextShaderKindEx AKind, const char* AId) {
        if (ALines.empty()) return;
        if (TShaderDef* sh = def->GetShader(AKind)) {
            sh->SourceCode = ALines;
            return;
        }
        std::string text;
        for (const std::string& l : ALines) text += l + "\n";
        def->AddShader(AId, AKind, text, TShaderLanguage::GLSL);
    };
    storeShader(GetVertexShader(), TContextShaderKindEx::VertexShader, "VertexShader");
    storeShader(GetSurfaceShader(), TContextShaderKindEx::PixelShader, "PixelShader");

    // The list is rebuilt from the bitmap pool, so old textures must go first or a second store
    // would add each of them again.
    def->ClearTextures();
    if (FBitmaps)
        for (int i = 0; i < FBitmaps->Count(); ++i) {
            TVantrelBitmapPoolEntry* e = FBitmaps->Entry(i);
            TColorChannelDef channel = TColorChannelDef::UserSpecific;
            // Reverses the name lookup of loading: the index of the matching name is the channel
            // value. A name outside the table stays UserSpecific.
            for (int c = 0; c < 18; ++c)
                if (e->GetName() == ChannelTextureNames[c]) {
                    channel = static_cast<TColorChannelDef>(c);
                    break;
                }
            // The image travels in a standalone texture asset that the texture definition
            // owns, so a stored model keeps its sources' images. Without an installed asset
            // library, an image or a model to own the asset only the settings are stored.
            TVantrelTextureAsset* asset = nullptr;
            const TDefTextureAssets* assets = InstalledDefTextureAssets();
            const TVantrelTextureBitmap* bitmap = e->GetBitmap();
            if (assets && def->Model() && bitmap && !bitmap->IsEmpty() && !e->GetName().empty()) {
                asset = assets->NewTextureAsset();
                // Until AddTexture receives the asset nothing else owns it, so a failed import
                // must free it here before the exception travels on. The import is given its own
                // copy of the bitmap, and the pool entry keeps the original.
                try {
                    // Named with the format it is stored in: an asset without an image
                    // extension could not hand its bitmap out again.
                    assets->ImportFromCachedBitmap(asset, e->GetName() + ".png",
                        std::make_unique<fmx::TBitmap>(static_cast<const fmx::TBitmap&>(*bitmap)));
                } catch (...) {
                    assets->FreeTextureAsset(asset);
                    throw;
                }
            }
            // The last argument hands ownership to the texture definition exactly when there is an
            // asset. Without one the texture is still added, so the entry's settings are kept.
            TTextureDef* t = def->AddTexture(channel, asset, asset != nullptr);
            e->StoreToDefinition(t);
        }

    // Items without a behaviour are skipped. The reference carries the item's display name and the
    // behaviour's definition; loading matches on the definition's id, not on the name.
    if (TVantrelMaterialBehaviourCollection* c = GetBehaviours())
        for (int i = 0; i < c->Count(); ++i)
            if (TVantrelMaterialBehaviour* b = c->Item(i)->GetBehaviour())
                def->AddMaterialBehaviourRef(c->Item(i)->DisplayName(), b->GetDef());

    TProperties* shading = ExtensionOrAdd(def, "Shading")->Properties();
    shading->AddOrSetValue("ShadingIntensity", fmx::TValue(GetShadingIntensity()));
    shading->AddOrSetValue("Shadows", fmx::TValue(GetShadows()));
    shading->AddOrSetValue("ShadowMethod", fmx::TValue(static_cast<int32_t>(GetShadowMethod())));
    TProperties* maps = ExtensionOrAdd(def, "Maps")->Properties();
    for (const TSwitch& sw : MapSwitches) maps->AddOrSetValue(sw.first, fmx::TValue((this->*sw.second.first)()));
    TProperties* disp = ExtensionOrAdd(def, "Displacement")->Properties();
    disp->AddOrSetValue("UseDisplacementMapping", fmx::TValue(GetUseDisplacementMapping()));
    disp->AddOrSetValue("Displacement", fmx::TValue::From(GetDisplacement()));
    // Records whether the slot holds an image, which the switch alone cannot tell: mapping may be
    // on while the slot is empty.
    disp->AddOrSetValue("DisplacementMap", fmx::TValue(BitmapNotEmpty(*this, "DisplacementMapTexture")));
}

// ---------------------------------------------------------------- parallax and PBR sources

void TVantrelPOMMaterialSource::LoadFromDefinition(TCustomDef* ADef)
{
    // The base goes first because it sets the same two properties from the fixed field and the
    // texture list; the extension then has the last word. With a POM texture and a stored
    // UseParallaxOcclusion of false, the base turns the switch on and the key turns it off again.
    TVantrelDefaultMaterialSource::LoadFromDefinition(ADef);
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (!def) return;
    if (const TExtensionDef* ext = def->GetExtension("ParallaxOcclusionMapping")) {
        if (int32_t levels; ReadKey(ext, "ParallaxLevels", levels)) SetParallaxLevels(levels);
        if (bool b; ReadKey(ext, "UseParallaxOcclusion", b)) SetUseParallaxOcclusion(b);
    }
}

void TVantrelPOMMaterialSource::StoreToDefinition(TCustomDef* ADef)
{
    // The base returns silently for a definition of another type, so the cast has to be repeated
    // here before anything is written.
    TVantrelDefaultMaterialSource::StoreToDefinition(ADef);
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (!def) return;
    TProperties* p = ExtensionOrAdd(def, "ParallaxOcclusionMapping")->Properties();
    p->AddOrSetValue("UseParallaxOcclusion", fmx::TValue(GetUseParallaxOcclusion()));
    p->AddOrSetValue("ParallaxLevels", fmx::TValue(GetParallaxLevels()));
    // Leaves three states apart: no key when the slot does not exist, false when it is empty, true
    // when it holds an image.
    if (FindBitmapByName("POMTexture"))
        p->AddOrSetValue("ParallaxOcclusionMap", fmx::TValue(BitmapNotEmpty(*this, "POMTexture")));
}

void TVantrelPBRMaterialSource::LoadFromDefinition(TCustomDef* ADef)
{
    // Loads through the whole chain, default source first, then parallax, then the keys below. The
    // six PBR switches are thus set by the texture list, by "Maps" and last by "PBR", which
    // prevails.
    TVantrelPOMMaterialSource::LoadFromDefinition(ADef);
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (!def) return;
    if (const TExtensionDef* ext = def->GetExtension("PBR"))
        for (int i = FirstPBRSwitch; i < static_cast<int>(std::size(MapSwitches)); ++i)
            if (bool b; ReadKey(ext, MapSwitches[i].first, b)) (this->*MapSwitches[i].second.second)(b);
}

void TVantrelPBRMaterialSource::StoreToDefinition(TCustomDef* ADef)
{
    TVantrelPOMMaterialSource::StoreToDefinition(ADef);
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (!def) return;
    // The same six switches already stand in "Maps", written by the default source. Both come from
    // the same getters within one store, so they agree.
    TProperties* p = ExtensionOrAdd(def, "PBR")->Properties();
    for (int i = FirstPBRSwitch; i < static_cast<int>(std::size(MapSwitches)); ++i)
        p->AddOrSetValue(MapSwitches[i].first, fmx::TValue((this->*MapSwitches[i].second.first)()));
    // Pairs the key with the name of the pool entry. They differ only for the normal and specular
    // maps, whose keys drop the "Texture" ending.
    const std::pair<const char*, const char*> bitmaps[] = {{"NormalMap", "NormalMapTexture"},
        {"SpecularMap", "SpecularMapTexture"}, {"MetalnessTexture", "MetalnessTexture"},
        {"RoughnessTexture", "RoughnessTexture"}, {"AmbientOcclusionTexture", "AmbientOcclusionTexture"},
        {"EmissiveTexture", "EmissiveTexture"}};
    for (const auto& [key, entry] : bitmaps)
        if (FindBitmapByName(entry)) p->AddOrSetValue(key, fmx::TValue(BitmapNotEmpty(*this, entry)));
}

} // namespace vantrel
