/*
 * Sets up the material variants in two places: DoInitialize fixes the start values, and the node
 * hooks put the matching defines into the vertex and fragment shader builders. Each override calls
 * its base first and then changes the result, so the variant's own values win. On the source side,
 * the bump-map source adds a named specular slot to the bitmap pool, and its accessors find that
 * slot by name. Two functions at the end register and unregister the source classes.
 */
#include "lib/materials/material_variants.h"

namespace vantrel {

void TVantrelVertexColorMaterial::DoInitialize()
{
    TVantrelDefaultMaterial::DoInitialize();
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(false);
    SetUseTexture0(false);
    SetUseVertexColor(true);
}

namespace {
// Turns the texture defines off as well as the colour defines on, matching the switches set in
// DoInitialize. A builder that does not exist yet is skipped.
void VertexColourDefines(TVantrelNodeBuilder* ABuilder)
{
    if (!ABuilder) return;
    ABuilder->AddDefine("USE_VERTEXCOLOR");
    ABuilder->AddDefine("LIGHTING");
    ABuilder->RemoveDefine("USE_TEXTURE");
    ABuilder->RemoveDefine("USE_TEXTURE0");
}
} // namespace

void TVantrelVertexColorMaterial::BuildVertexShaderSource()
{
    TVantrelDefaultMaterial::BuildVertexShaderSource();
    VertexColourDefines(FVSNode.get());
}

void TVantrelVertexColorMaterial::BuildFragmentShaderSource()
{
    TVantrelDefaultMaterial::BuildFragmentShaderSource();
    VertexColourDefines(FFSNode.get());
}

void TVantrelLambertMaterial::DoInitialize()
{
    TVantrelDefaultMaterial::DoInitialize();
    // The shading model number tells the variants apart: 0 here, 1 for Phong and 2 for Blinn.
    FShaderData.ShadingModel = 0;
    SetUseLighting(true);
    // Lambert shading is purely diffuse, which is why no shininess is set here either.
    SetUseSpecular(false);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

void TVantrelPhongMaterial::DoInitialize()
{
    TVantrelDefaultMaterial::DoInitialize();
    FShaderData.ShadingModel = 1;
    SetShininess(50.0f);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

void TVantrelBlinnMaterial::DoInitialize()
{
    // The base call must come first, or its defaults could overwrite the values below. Apart from
    // shading model 2 the setup equals that of Phong.
    TVantrelDefaultMaterial::DoInitialize();
    FShaderData.ShadingModel = 2;
    SetShininess(50.0f);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

void TVantrelNormalMapMaterial::DoInitialize()
{
    TVantrelDefaultMaterial::DoInitialize();
    SetShadingModel(TVantrelShadingModel::smBlinnPhong);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

void TVantrelNormalMapMaterial::AddFixedDefines(TVantrelNodeBuilder& ABuilder)
{
    for (const char* d : {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP"})
        ABuilder.AddDefine(d);
}

void TVantrelNormalMapMaterial::CreateVertexShaderNode()
{
    // The base call creates the node that the next line dereferences, so the order cannot be
    // swapped.
    TVantrelDefaultMaterial::CreateVertexShaderNode();
    AddFixedDefines(*FVSNode);
}

void TVantrelNormalMapMaterial::CreateFragmentShaderNode()
{
    TVantrelDefaultMaterial::CreateFragmentShaderNode();
    AddFixedDefines(*FFSNode);
}

void TVantrelBumpMapMaterial::AddFixedDefines(TVantrelNodeBuilder& ABuilder)
{
    // Being virtual, this runs from both node hooks of the normal-map class, so SPECULARMAP
    // reaches the vertex and the fragment shader without overriding those hooks again.
    TVantrelNormalMapMaterial::AddFixedDefines(ABuilder);
    ABuilder.AddDefine("SPECULARMAP");
}

// ---------------------------------------------------------------- sources

TVantrelBumpMapMaterialSource::TVantrelBumpMapMaterialSource(fmx::TComponent* AOwner)
    : TVantrelNormalMapMaterialSource(AOwner, MaterialFactoryOf<TVantrelBumpMapMaterial>())
{
    // The base constructor filled the slots before this class's own slot could take part.
    if (!HasState(fmx::csLoading)) RefreshDefaultBitmaps();
}

void TVantrelBumpMapMaterialSource::RegisterDefaultBitmaps()
{
    // Slots belong to a material, so nothing is registered while there is none.
    if (!GetMaterial()) return;
    TVantrelBitmapPoolEntry* e = AddBitmap("SpecularMapTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
        TVantrelTextureDataType::dtUnsignedByte, false, true, true, fmx::TContextShaderKind::PixelShader,
        TVantrelTextureKind::Texture2D);
    // First of the slots, as when it is added before the others.
    e->SetIndex(0);
    TVantrelNormalMapMaterialSource::RegisterDefaultBitmaps();
}

TVantrelTextureBitmap* TVantrelBumpMapMaterialSource::GetSpecularMap()
{
    // A missing slot gives null at design time, so that a form designer can still show the
    // property, but raises an exception at run time.
    if (TVantrelTextureBitmap* b = FindBitmapByName("SpecularMapTexture")) return b;
    if (Designing()) return nullptr;
    throw EVantrelMaterialException("TVantrelBumpMapMaterialSource.GetSpecularMap not activated in material");
}

void TVantrelBumpMapMaterialSource::SetSpecularMap(const fmx::TBitmap* AValue)
{
    // Unlike the getter, writing to a missing slot is silently ignored.
    if (TVantrelBitmapPoolEntry* e = FindBitmapEntryByName("SpecularMapTexture")) e->SetBitmap(AValue);
}

void RegisterMaterialVariantClasses()
{
    // The order is from base to derived: the default source comes first and the bump-map source
    // follows the normal-map source it extends.
    for (fmx::TClass c : {TVantrelDefaultMaterialSource::ClassInfo(), TVantrelVertexColorMaterialSource::ClassInfo(),
             TVantrelLambertMaterialSource::ClassInfo(), TVantrelPhongMaterialSource::ClassInfo(),
             TVantrelBlinnMaterialSource::ClassInfo(), TVantrelNormalMapMaterialSource::ClassInfo(),
             TVantrelBumpMapMaterialSource::ClassInfo()})
        fmx::RegisterClass(c);
}

void UnregisterMaterialVariantClasses()
{
    // Exactly the reverse of the registration order, so a derived class is removed before its
    // base. Keep both lists in step when adding a variant.
    for (fmx::TClass c : {TVantrelBumpMapMaterialSource::ClassInfo(), TVantrelNormalMapMaterialSource::ClassInfo(),
             TVantrelBlinnMaterialSource::ClassInfo(), TVantrelPhongMaterialSource::ClassInfo(),
             TVantrelLambertMaterialSource::ClassInfo(), TVantrelVertexColorMaterialSource::ClassInfo(),
             TVantrelDefaultMaterialSource::ClassInfo()})
        fmx::UnRegisterClass(c);
}

} // namespace vantrel
