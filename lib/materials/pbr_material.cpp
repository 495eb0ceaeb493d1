/*
 * Builds the parallax and PBR materials as two layers, with PBR on top of parallax on both the
 * material and the source side. The materials set start values and add their defines to the shader
 * nodes; the sources register named bitmap slots and give access to them by name. In each override
 * the inherited step runs first, because it creates the nodes or slots that the next layer adds
 * to. Whether parallax edges are discarded is kept as a define in the nodes and not in a separate
 * field.
 */
#include "lib/materials/pbr_material.h"

namespace vantrel {

namespace {
// Does nothing for a null builder, so callers can pass the node pointer without testing it.
void AddDefines(TVantrelNodeBuilder* ABuilder, std::initializer_list<const char*> ANames)
{
    if (ABuilder)
        for (const char* n : ANames) ABuilder->AddDefine(n);
}
} // namespace

// ---------------------------------------------------------------- parallax material

void TVantrelPOMMaterial::DoInitialize()
{
    TVantrelDefaultMaterial::DoInitialize();
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

void TVantrelPOMMaterial::CreateVertexShaderNode()
{
    TVantrelDefaultMaterial::CreateVertexShaderNode();
    // POM_DISCARD is among the initial defines, so a new material discards parallax edges until
    // SetParallaxDiscardEdges(false) removes it.
    AddDefines(FVSNode.get(),
        {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "POM", "POM_DISCARD"});
}

void TVantrelPOMMaterial::CreateFragmentShaderNode()
{
    TVantrelDefaultMaterial::CreateFragmentShaderNode();
    AddDefines(FFSNode.get(),
        {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "POM", "POM_DISCARD"});
}

// Asking the fragment node is enough, since the setter changes both nodes alike. Without that node
// the answer is false.
bool TVantrelPOMMaterial::GetParallaxDiscardEdges() const { return FFSNode && FFSNode->Defined("POM_DISCARD"); }

void TVantrelPOMMaterial::SetParallaxDiscardEdges(bool AValue)
{
    // The casts bring both pointers to the common builder type, as a braced list in a range-for
    // needs elements of one type. Both stages must get the same define, or they would be compiled
    // for different settings.
    for (TVantrelNodeBuilder* b :
        {static_cast<TVantrelNodeBuilder*>(FVSNode.get()), static_cast<TVantrelNodeBuilder*>(FFSNode.get())}) {
        if (!b) continue;
        if (AValue)
            b->AddDefine("POM_DISCARD");
        else
            b->RemoveDefine("POM_DISCARD");
    }
    // Has to follow the loop, so that the program is updated with the new defines, and precede the
    // notification, so that listeners meet the updated material. Both calls run even when the
    // value did not change.
    UpdateShaderProgram();
    NotifyChanged();
}

// ---------------------------------------------------------------- PBR material

void TVantrelPBRMaterial::DoInitialize()
{
    TVantrelPOMMaterial::DoInitialize();
    // Only the first entry of the material array is adjusted; any others keep what the base set.
    TVantrelShaderMaterial& m = FShaderData.Material[0];
    // A low ambient share of 3 percent per colour channel, with full alpha.
    m.Ambient = TAlphaColorF{0.03f, 0.03f, 0.03f, 1.0f};
    // Scales what the base initialisation left instead of setting fixed numbers, so it depends on
    // that call running first. A component of 1.0 becomes 0.5; repeating this step without the
    // base reset would give 0.25.
    m.Displacement = fmx::TVector3D(
        m.Displacement.X * 0.5f, m.Displacement.Y * 0.5f, m.Displacement.Z * 0.5f, m.Displacement.W * 0.5f);
    FShaderData.ShadingModel = 3;
    SetNormalIntensity(0.1f);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
    // These four switches match the PBR_TEX_ALBEDO, METALLIC, ROUGHNESS and AO defines of the
    // fragment node. Change a switch and its define together.
    SetUsePBRAlbedoTexture(true);
    SetUsePBRMetallicTexture(true);
    SetUsePBRRoughnessTexture(true);
    SetUsePBRAOTexture(true);
}

void TVantrelPBRMaterial::CreateVertexShaderNode()
{
    TVantrelPOMMaterial::CreateVertexShaderNode();
    // The parallax layer has already added all of these except PBR. The per-texture defines are
    // left to the fragment node.
    AddDefines(FVSNode.get(), {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "PBR"});
}

void TVantrelPBRMaterial::CreateFragmentShaderNode()
{
    TVantrelPOMMaterial::CreateFragmentShaderNode();
    AddDefines(FFSNode.get(),
        {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "PBR", "PBR_TEX",
            "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO"});
}

// ---------------------------------------------------------------- parallax source

TVantrelPOMMaterialSource::TVantrelPOMMaterialSource(fmx::TComponent* AOwner)
    : TVantrelPOMMaterialSource(AOwner, MaterialFactoryOf<TVantrelPOMMaterial>())
{ }

// Also the path by which the PBR source passes in its own factory. While this body runs, virtual
// calls reach no further than this class, so the PBR slots cannot be registered yet.
TVantrelPOMMaterialSource::TVantrelPOMMaterialSource(fmx::TComponent* AOwner, TMaterialFactory AFactory)
    : TVantrelDefaultMaterialSource(AOwner, std::move(AFactory))
{
    // The base constructor filled the slots before this class's own slots could take part.
    if (!HasState(fmx::csLoading)) RefreshDefaultBitmaps();
}

// Shared by the bitmap getters of both sources. A missing slot returns null at design time and
// throws with the caller's message at run time, so a caller that runs in the designer has to
// handle null.
TVantrelTextureBitmap* TVantrelPOMMaterialSource::BitmapOrFailWith(const std::string& AName, const char* AMessage)
{
    if (TVantrelTextureBitmap* b = FindBitmapByName(AName)) return b;
    if (Designing()) return nullptr;
    throw EVantrelMaterialException(AMessage);
}

TVantrelTextureBitmap* TVantrelPOMMaterialSource::GetParallaxOcclusionMap()
{
    return BitmapOrFailWith("POMTexture", "TVantrelPOMMaterialSource.ParallaxOcclusionMap not activated in material");
}

void TVantrelPOMMaterialSource::SetParallaxOcclusionMap(const fmx::TBitmap* AValue)
{
    // Without such a slot the image is dropped and no error is raised.
    if (TVantrelBitmapPoolEntry* e = FindBitmapEntryByName("POMTexture")) e->SetBitmap(AValue);
}

bool TVantrelPOMMaterialSource::GetParallaxDiscardEdges()
{
    // The unchecked cast relies on the factory: a derived source must supply a TVantrelPOMMaterial
    // or a descendant of it, as the PBR source does.
    return static_cast<TVantrelPOMMaterial*>(Material())->GetParallaxDiscardEdges();
}

void TVantrelPOMMaterialSource::SetParallaxDiscardEdges(bool AValue)
{
    static_cast<TVantrelPOMMaterial*>(Material())->SetParallaxDiscardEdges(AValue);
}

void TVantrelPOMMaterialSource::RegisterDefaultBitmaps()
{
    if (!GetMaterial()) return;
    // Inherited slots are registered before the parallax slot, which keeps them ahead of it in a
    // fresh pool.
    TVantrelDefaultMaterialSource::RegisterDefaultBitmaps();
    AddBitmap("POMTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, TVantrelTextureDataType::dtUnsignedByte, false,
        true, true, fmx::TContextShaderKind::PixelShader, TVantrelTextureKind::Texture2D);
    RebuildTexturePool();
}

// ---------------------------------------------------------------- PBR source

TVantrelPBRMaterialSource::TVantrelPBRMaterialSource(fmx::TComponent* AOwner)
    : TVantrelPOMMaterialSource(AOwner, MaterialFactoryOf<TVantrelPBRMaterial>())
{
    // Repeats the refresh at this level, because only now does the virtual call reach the PBR
    // version of RegisterDefaultBitmaps. It is skipped while the component is being loaded.
    if (!HasState(fmx::csLoading)) RefreshDefaultBitmaps();
}

TVantrelTextureBitmap* TVantrelPBRMaterialSource::GetMetalnessTexture()
{
    return BitmapOrFailWith("MetalnessTexture", "TVantrelPBRMaterialSource.MetalnessTexture not activated in material");
}

TVantrelTextureBitmap* TVantrelPBRMaterialSource::GetRoughnessTexture()
{
    return BitmapOrFailWith("RoughnessTexture", "TVantrelPBRMaterialSource.RoughnessTexture not activated in material");
}

TVantrelTextureBitmap* TVantrelPBRMaterialSource::GetAmbientOcclusionTexture()
{
    return BitmapOrFailWith(
        "AmbientOcclusionTexture", "TVantrelPBRMaterialSource.AmbientOcclusionTexture not activated in material");
}

TVantrelTextureBitmap* TVantrelPBRMaterialSource::GetEmissiveTexture()
{
    return BitmapOrFailWith("EmissiveTexture", "TVantrelPBRMaterialSource.EmissiveTexture not activated in material");
}

TVantrelTextureBitmap* TVantrelPBRMaterialSource::GetSpecularMap()
{
    return BitmapOrFailWith("SpecularMapTexture", "TVantrelPBRMaterialSource.GetSpecularMap not activated in material");
}

void TVantrelPBRMaterialSource::AssignBitmap(const std::string& AName, const fmx::TBitmap* AValue)
{
    // Common body for writing a slot by name; an unknown name leaves the pool unchanged.
    if (TVantrelBitmapPoolEntry* e = FindBitmapEntryByName(AName)) e->SetBitmap(AValue);
}

void TVantrelPBRMaterialSource::RegisterDefaultBitmaps()
{
    if (!GetMaterial()) return;
    TVantrelPOMMaterialSource::RegisterDefaultBitmaps();
    // The names must match the strings used by the getters exactly, as they are the only link
    // between a property and its slot.
    for (const char* n :
        {"MetalnessTexture", "RoughnessTexture", "AmbientOcclusionTexture", "EmissiveTexture", "SpecularMapTexture"})
        AddBitmap(n, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TVantrelTextureDataType::dtUnsignedByte, false, true,
            false, fmx::TContextShaderKind::PixelShader, TVantrelTextureKind::Texture2D);
    // The parallax step rebuilt the texture pool before these five slots existed, so it has to be
    // rebuilt once more to include them.
    RebuildTexturePool();
}

void RegisterPBRMaterialClasses()
{
    // The parallax source goes first because the PBR source derives from it; unregistering runs
    // the other way round.
    fmx::RegisterClass(TVantrelPOMMaterialSource::ClassInfo());
    fmx::RegisterClass(TVantrelPBRMaterialSource::ClassInfo());
}

void UnregisterPBRMaterialClasses()
{
    fmx::UnRegisterClass(TVantrelPBRMaterialSource::ClassInfo());
    fmx::UnRegisterClass(TVantrelPOMMaterialSource::ClassInfo());
}

} // namespace vantrel
