/*
 * Turns a material definition into a material source the scene can use, reusing one that already
 * exists where it can. A material reference is resolved first; if it points to a definition and
 * there is an owner, the component tree is searched for a source tagged with that definition.
 * Otherwise a new source is built by kind, with a layered definition building one source per layer
 * by recursion. Each new source is tagged with its definition through TagObject, and later
 * searches depend on that tag.
 */
#include "lib/materials/material_factory.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "lib/materials/default_material.h"
#include "lib/materials/layered_material.h"
#include "lib/materials/material_variants.h"
#include "lib/materials/pbr_material.h"
#include "lib/scene/control.h"
#include "lib/scene/model_link.h"

namespace vantrel {

namespace {

using TSource = TVantrelDefaultMaterialSource;

// Depth-first over owned components, each before its own components.
fmx::TMaterialSource* FindSourceOf(fmx::TComponent* ARoot, const TMaterialDef* ADef)
{
    // The root itself is not tested, only what it owns at any depth. The match is by definition
    // pointer, so two definitions with equal contents still count as different.
    for (int i = 0; i < ARoot->ComponentCount(); ++i) {
        fmx::TComponent* c = ARoot->Components(i);
        if (auto* d = dynamic_cast<TSource*>(c); d && d->TagObject == ADef) return d;
        if (auto* l = dynamic_cast<TVantrelLayeredMaterialSource*>(c); l && l->TagObject == ADef) return l;
        if (fmx::TMaterialSource* found = FindSourceOf(c, ADef)) return found;
    }
    return nullptr;
}

// A mesh searches from the model it belongs to, found up its parent chain.
fmx::TComponent* SearchRoot(TVantrelControl* AOwner)
{
    // Searching from the model lets meshes of one model share a source. A mesh with no model above
    // it falls back to itself, as does any other control, and then finds only sources among its
    // own components.
    if (AOwner->ClassName() == "TVantrelMesh")
        for (fmx::TFmxObject* p = AOwner->GetParent(); p; p = p->GetParent())
            if (dynamic_cast<IVantrelSceneModel*>(p)) return p;
    return AOwner;
}

// Clipping, alpha cutoff and tonemapping, split from the colours so that each kind can combine the
// groups it needs.
void SetA(TSource* S, const TMaterialDef& D)
{
    S->SetUseColorClipping(D.UseClipping);
    S->SetClippingColorF(D.Clipping);
    S->SetUseAlphaCutoff(D.UseAlphaCutoff);
    S->SetAlphaCutoff(D.AlphaCutoff);
    S->SetTonemapping(D.Tonemapping);
}

// The emissive colour is left out, so callers decide for themselves whether to set it.
void SetB(TSource* S, const TMaterialDef& D)
{
    S->SetDiffuseF(D.Diffuse);
    S->SetAmbientF(D.Ambient);
}

// The definition's specular power may be a fraction or an exponent, so it is converted to the
// source's range of 1 to 100 instead of being copied.
void SetC(TSource* S, const TMaterialDef& D)
{
    S->SetSpecularF(D.Specular);
    S->SetShininess(TVantrelMaterial::ShininessFromSpecPow(D.SpecPow));
    S->SetBrightness(D.Brightness);
    S->SetReflectionPower(D.ReflectionPower);
    S->SetReflections(D.UseReflection);
    S->SetRefractionPower(D.RefractionPower);
    S->SetRefractions(D.UseRefraction);
}

void SetFull(TSource* S, const TMaterialDef& D)
{
    SetA(S, D);
    SetB(S, D);
    S->SetEmissiveF(D.Emissive);
    SetC(S, D);
}

// Calls AApply with the bitmap of the definition's texture of AChannel; false without one.
bool WithTexture(
    const TMaterialDef& D, TColorChannelDef AChannel, const std::function<void(const fmx::TBitmap*)>& AApply)
{
    // The result tells whether the definition has a texture of that channel, not whether its
    // bitmap is non-null. AApply runs while the bitmap instance is still in scope and should not
    // count on the pointer afterwards.
    TTextureDef* t = D.GetTexture(AChannel);
    if (!t) return false;
    TTextureDef::TBitmapInstance b = t->GetAssetBitmapInstance(false);
    AApply(b.Bitmap);
    return true;
}

// Kinds Lambert, Phong and Blinn.
void DiffuseTextureRule(TSource* S, const TMaterialDef& D)
{
    // Sets both switches in either case, so they follow the texture's presence and not the
    // definition's own UseTexturing and UseTexture0.
    if (D.GetTexture(TColorChannelDef::Diffuse)) {
        S->SetUseTexturing(true);
        S->SetUseTexture0(true);
        WithTexture(D, TColorChannelDef::Diffuse, [&](const fmx::TBitmap* B) { S->SetTexture(B); });
        S->UpdateDefaultBitmaps();
    } else {
        S->SetUseTexturing(false);
        S->SetUseTexture0(false);
    }
}

template <class T> T* Make(TVantrelControl* AOwner) { return new T(AOwner); }

// Builds a new source owned by AOwner on every call and leaves the tag to CreateMaterial. Textures
// are applied after the colours and switches, so a texture that is present can override a flag set
// before.
TSource* MakeByKind(TVantrelControl* AOwner, const TMaterialDef& D)
{
    using K = TMaterialDefKind;
    using C = TColorChannelDef;
    switch (D.Kind) {
    case K::mkColor: {
        TSource* s = Make<TVantrelLambertMaterialSource>(AOwner);
        s->SetUseTexturing(false);
        s->SetUseTexture0(false);
        s->SetUseVertexColor(false);
        s->SetUseLighting(true);
        SetFull(s, D);
        return s;
    }
    case K::mkLambert:
    case K::mkPhong:
    case K::mkBlinnPhong: {
        // The casts give the three branches one common pointer type, without which the conditional
        // expression would not compile.
        TSource* s = D.Kind == K::mkLambert ? static_cast<TSource*>(Make<TVantrelLambertMaterialSource>(AOwner))
            : D.Kind == K::mkPhong          ? static_cast<TSource*>(Make<TVantrelPhongMaterialSource>(AOwner))
                                            : static_cast<TSource*>(Make<TVantrelBlinnMaterialSource>(AOwner));
        s->SetUseLighting(true);
        SetFull(s, D);
        DiffuseTextureRule(s, D);
        return s;
    }
    case K::mkNormalMap: {
        auto* s = Make<TVantrelNormalMapMaterialSource>(AOwner);
        s->SetUseTexturing(true);
        s->SetUseLighting(true);
        // The full set, as for the bump-map kind: without the emissive colour an unlit
        // normal-mapped surface lost its definition's colour and drew black.
        SetFull(s, D);
        // Without a diffuse texture only the first texture is switched off. Texturing itself stays
        // on because the normal map still needs it.
        if (!WithTexture(D, C::Diffuse, [&](const fmx::TBitmap* B) {
                s->SetUseTexture0(true);
                s->SetTexture(B);
            }))
            s->SetUseTexture0(false);
        WithTexture(D, C::Normal, [&](const fmx::TBitmap* B) { s->SetNormalMap(B); });
        s->UpdateDefaultBitmaps();
        return s;
    }
    case K::mkBumpMap: {
        auto* s = Make<TVantrelBumpMapMaterialSource>(AOwner);
        s->SetUseTexturing(true);
        s->SetUseLighting(true);
        SetFull(s, D);
        if (!WithTexture(D, C::Diffuse, [&](const fmx::TBitmap* B) {
                s->SetUseTexture0(true);
                s->SetTexture(B);
            }))
            s->SetUseTexturing(false);
        WithTexture(D, C::Normal, [&](const fmx::TBitmap* B) { s->SetNormalMap(B); });
        WithTexture(D, C::Specular, [&](const fmx::TBitmap* B) { s->SetSpecularMap(B); });
        s->UpdateDefaultBitmaps();
        return s;
    }
    case K::mkVertexColor: {
        TSource* s = Make<TVantrelVertexColorMaterialSource>(AOwner);
        s->SetUseTexturing(false);
        s->SetUseTexture0(false);
        s->SetUseVertexColor(true);
        s->SetUseLighting(true);
        SetFull(s, D);
        return s;
    }
    case K::mkCustom: {
        TSource* s = Make<TVantrelDefaultMaterialSource>(AOwner);
        s->SetShadingModel(D.ShadingModel);
        s->SetUseTexturing(D.UseTexturing);
        s->SetUseTexture0(D.UseTexture0);
        s->SetUseLighting(D.UseLighting);
        s->SetUseVertexColor(D.UseVertexColor);
        s->SetUseSpecular(D.UseSpecular);
        SetFull(s, D);
        // The definition's flags apply unless it has a diffuse texture: with UseTexturing false
        // and such a texture present, both switches end up true.
        WithTexture(D, C::Diffuse, [&](const fmx::TBitmap* B) {
            s->SetUseTexturing(true);
            s->SetUseTexture0(true);
            s->SetTexture(B);
            s->UpdateDefaultBitmaps();
        });
        return s;
    }
    case K::mkPBR: {
        auto* s = Make<TVantrelPBRMaterialSource>(AOwner);
        s->SetUseTexturing(true);
        s->SetUseTexture0(true);
        s->SetUseLighting(D.UseLighting);
        SetA(s, D);
        s->SetUseParallaxOcclusion(false);
        s->SetNormalIntensity(1.0f);
        SetB(s, D);
        s->SetEmissiveF(D.Emissive);
        SetC(s, D);
        s->SetMetallicBias(D.Metallic);
        s->SetRoughnessBias(D.Roughness);
        s->SetAOBias(D.AO);
        // A switch with its slot, or the switch off.
        auto map = [&](C AChannel, void (TSource::*ASwitch)(bool),
                       const std::function<void(const fmx::TBitmap*)>& AApply) {
            (s->*ASwitch)(WithTexture(D, AChannel, [&](const fmx::TBitmap* B) {
                (s->*ASwitch)(true);
                // The switch is already on when the slot is filled. The outer call then sets it
                // from the result of WithTexture: true again, or false when the channel has no
                // texture.
                AApply(B);
            }));
        };
        map(C::Diffuse, &TSource::SetUsePBRAlbedoTexture, [&](const fmx::TBitmap* B) { s->SetTexture(B); });
        // Normal and displacement maps go without the helper, so a missing texture leaves their
        // switches as the source has them.
        WithTexture(D, C::Normal, [&](const fmx::TBitmap* B) { s->SetNormalMap(B); });
        map(C::Metalness, &TSource::SetUsePBRMetallicTexture,
            [&](const fmx::TBitmap* B) { s->SetMetalnessTexture(B); });
        map(C::Roughness, &TSource::SetUsePBRRoughnessTexture,
            [&](const fmx::TBitmap* B) { s->SetRoughnessTexture(B); });
        map(C::AO, &TSource::SetUsePBRAOTexture, [&](const fmx::TBitmap* B) { s->SetAmbientOcclusionTexture(B); });
        map(C::Emissive, &TSource::SetUsePBREmissiveTexture, [&](const fmx::TBitmap* B) {
            // Must run after the definition's emissive colour has been set, or that would
            // overwrite the white. Alpha takes no part in the test: (0, 0, 0, 1) becomes white,
            // while (1, 0.5, 0, 1) is kept.
            s->SetEmissiveTexture(B);
            // The program multiplies the map by the emissive colour, so a colour the definition
            // gives (a glTF emissive factor) stays; only a definition without one (black) lets
            // the map shine in its own colours.
            if (D.Emissive.R == 0 && D.Emissive.G == 0 && D.Emissive.B == 0) s->SetEmissiveF(TAlphaColorF{1, 1, 1, 1});
        });
        map(C::Specular, &TSource::SetUsePBRSpecularTexture, [&](const fmx::TBitmap* B) { s->SetSpecularMap(B); });
        WithTexture(D, C::Displacement, [&](const fmx::TBitmap* B) { s->SetDisplacementMap(B); });
        s->UpdateDefaultBitmaps();
        return s;
    }
    // Fallback for kinds without a case: a Lambert source, textured if the definition has a
    // diffuse texture and plainly coloured if not.
    default: {
        TSource* s = Make<TVantrelLambertMaterialSource>(AOwner);
        if (D.GetTexture(C::Diffuse)) {
            s->SetUseTexturing(true);
            s->SetUseTexture0(true);
            s->SetUseLighting(true);
            s->SetUseVertexColor(false);
            SetA(s, D);
            SetB(s, D);
            SetC(s, D);
            WithTexture(D, C::Diffuse, [&](const fmx::TBitmap* B) { s->SetTexture(B); });
        } else {
            s->SetUseLighting(true);
            s->SetUseVertexColor(false);
            s->SetUseTexturing(false);
            s->SetUseTexture0(false);
            SetFull(s, D);
        }
        return s;
    }
    }
}

} // namespace

// Values below 1 are read as a fraction of 100, others as the shininess itself, both rounded up
// and held within 1 to 100. So 0.5 gives 50, 32.4 gives 33, 250 gives 100 and 0 gives 1. The scale
// jumps at the border: 1.0 gives 1, not 100.
float TVantrelMaterial::ShininessFromSpecPow(float ASpecPow)
{
    const float s = ASpecPow < 1.0f ? std::ceil(ASpecPow * 100.0f) : std::ceil(ASpecPow);
    return std::min(std::max(s, 1.0f), 100.0f);
}

// The result may be a source that is already in use and owned elsewhere, so callers must not treat
// it as theirs to change or delete. Null comes back for a missing model or reference, or when the
// id is unknown to the model.
fmx::TMaterialSource* TVantrelMaterial::CreateMaterial(
    TVantrelControl* AOwner, TModelDef* AModel, TMaterialRefDef* ADef)
{
    if (!AModel || !ADef) return nullptr;
    TMaterialDef* def = ADef->Reference;
    if (def) {
        if (AOwner)
            if (fmx::TMaterialSource* found = FindSourceOf(SearchRoot(AOwner), def)) return found;
    } else {
        // An unresolved reference is looked up in the model by id and goes straight to building,
        // without a search for an existing source.
        def = AModel->GetMaterial(ADef->Id());
        if (!def) return nullptr;
    }
    return CreateMaterial(AOwner, def);
}

fmx::TMaterialSource* TVantrelMaterial::CreateMaterial(TVantrelControl* AOwner, TMaterialDef* ADef)
{
    if (!ADef) return nullptr;
    if (ADef->Kind == TMaterialDefKind::mkLayered) {
        auto* layered = new TVantrelLayeredMaterialSource(AOwner);
        layered->TagObject = ADef;
        // Layers keep the order of the sub-definitions. Each layer's source is created with AOwner
        // as owner, not the layered source, and carries its own tag, so a search can also find it
        // alone. A layered sub-definition nests through the same recursion.
        if (TMaterialDefList* subs = ADef->Materials())
            for (const std::unique_ptr<TMaterialDef>& sub : *subs)
                layered->AddLayer("", CreateMaterial(AOwner, sub.get()));
        return layered;
    }
    TSource* s = MakeByKind(AOwner, *ADef);
    // Without the tag FindSourceOf could not match this source, and the next reference to the same
    // definition would build another.
    s->TagObject = ADef;
    return s;
}

} // namespace vantrel
