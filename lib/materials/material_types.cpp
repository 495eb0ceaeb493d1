/*
 * Keeps the data that describes a material's textures in two kinds of collection entry: one refers
 * to an existing texture, the other owns a bitmap from which a texture is made. A bitmap entry
 * holds its own copy of the format, wrapping, filter and border settings, and its setters write
 * that copy first and then push it to the bitmap inside a setup phase. Changes travel outwards
 * through Change, which looks up the owning pool and calls its OnUpdate. Entries exchange settings
 * with a texture definition through LoadFromDefinition and StoreToDefinition, and AssignTo turns a
 * bitmap entry into a texture entry by handing over the bitmap's texture.
 */
#include "lib/materials/material_types.h"

#include "framework/graphics/bitmap.h"
#include "lib/defs/texture_def.h"

namespace vantrel {

namespace {
// One setup phase of the bitmap: the texture is rebuilt once, when the outermost phase ends.
template <class F> void InSetup(TVantrelTextureBitmap* ABitmap, F&& ABody)
{
    if (!ABitmap) return;
    ABitmap->BeginSetup();
    try {
        ABody(*ABitmap);
    } catch (...) {
        // The phase is closed on the failure path too, so BeginSetup and EndSetup stay paired;
        // otherwise the bitmap would stay in setup after an exception.
        ABitmap->EndSetup();
        throw;
    }
    ABitmap->EndSetup();
}

// Tells for which kinds a separate R wrap is passed on to the bitmap. For other kinds the R value
// stays in the entry's FWrapping.
bool HasRWrap(TVantrelTextureKind AKind)
{
    return AKind == TVantrelTextureKind::Texture3D || AKind == TVantrelTextureKind::ImageTexture3D;
}
} // namespace

// ---------------------------------------------------------------- texture pool

fmx::TAlphaColor TVantrelTexturePoolEntry::GetBorderColor() const { return FBorderColor.ToAlphaColor(); }
void TVantrelTexturePoolEntry::SetBorderColor(fmx::TAlphaColor AValue) { FBorderColor = TAlphaColorF::Create(AValue); }

void TVantrelTexturePoolEntry::SetPixelFormat(
    TVantrelTextureKind ATextureKind, TPixelFormatEx AComps, TPixelFormatEx AFormat, TVantrelTextureDataType ADataType)
{
    FTextureKind = ATextureKind;
    FInternalFormat = AComps;
    FFormat = AFormat;
    FDataType = ADataType;
}

void TVantrelTexturePoolEntry::Assign(const fmx::TPersistent* ASource)
{
    if (const auto* src = dynamic_cast<const TVantrelTexturePoolEntry*>(ASource)) {
        FName = src->FName;
        FTiling = src->FTiling;
        FTexture = src->FTexture;
        FIsDynamic = src->FIsDynamic;
        FIgnoreInArray = src->FIgnoreInArray;
        FShaderKind = src->FShaderKind;
        FTextureKind = src->FTextureKind;
        FInternalFormat = src->FInternalFormat;
        FFormat = src->FFormat;
        FDataType = src->FDataType;
        FWrapping = src->FWrapping;
        FMinMagFilter = src->FMinMagFilter;
        FBorderColor = src->FBorderColor;
        return;
    }
    fmx::TCollectionItem::Assign(ASource);
}

// Compares pointers, not contents, and returns the first match or -1. A null argument finds the
// first entry that has no texture.
int TVantrelTexturePool::IndexOfTexture(const fmx::TTexture* ATexture) const
{
    for (int i = 0; i < Count(); ++i)
        if (Entry(i)->GetTexture() == ATexture) return i;
    return -1;
}

// ---------------------------------------------------------------- bitmap pool

TVantrelBitmapPoolEntry::TVantrelBitmapPoolEntry(fmx::TCollection* ACollection)
    : fmx::TCollectionItem(ACollection), FBitmap(TVantrelTextureBitmap::Create())
{
    // The default format is pushed before OnChange is connected, so events raised by this step are
    // not forwarded. The Change at the end then announces the entry.
    ApplyFormatToBitmap();
    FBitmap->OnChange = [this](fmx::TTextureBitmap*) { Change(); };
    Change();
}

TVantrelBitmapPoolEntry::~TVantrelBitmapPoolEntry()
{
    // The handler captures this, so it is detached first; a later bitmap event would otherwise
    // call into a destroyed entry.
    if (FBitmap) FBitmap->OnChange = nullptr;
}

// Does nothing when the entry has no bitmap pool as its collection or the pool has no OnUpdate. It
// also serves as the bitmap's OnChange handler, so one setter can notify more than once if the
// bitmap raises its own event; listeners must tolerate repeats.
void TVantrelBitmapPoolEntry::Change()
{
    if (auto* pool = dynamic_cast<TVantrelBitmapPool*>(Collection()); pool && pool->OnUpdate) pool->OnUpdate(this);
}

// Pushes the format group only. Wrapping, filters and border have their own setters and are not
// sent again from here.
void TVantrelBitmapPoolEntry::ApplyFormatToBitmap()
{
    InSetup(FBitmap.get(), [this](TVantrelTextureBitmap& b) {
        b.SetKind(FTextureKind);
        b.ProtectFormatSettings = FProtectFormatSettings;
        b.SetComponents(FInternalFormat);
        b.SetFormat(FFormat);
        b.SetDataType(FDataType);
    });
}

void TVantrelBitmapPoolEntry::SetName(const std::string& AName)
{
    FName = AName;
    Change();
}

void TVantrelBitmapPoolEntry::SetTextureKind(TVantrelTextureKind AValue)
{
    FTextureKind = AValue;
    ApplyFormatToBitmap();
    Change();
}

void TVantrelBitmapPoolEntry::SetInternalFormat(TPixelFormatEx AValue)
{
    FInternalFormat = AValue;
    // The pixel format is derived again from the new internal format and the current format,
    // before the push, so the bitmap receives the two together.
    FFormat = TPixelFormatExHelper::CompatibleFormat(AValue, FFormat);
    ApplyFormatToBitmap();
    Change();
}

void TVantrelBitmapPoolEntry::SetFormat(TPixelFormatEx AValue)
{
    FFormat = TPixelFormatExHelper::CompatibleFormat(AValue, AValue);
    ApplyFormatToBitmap();
    Change();
}

void TVantrelBitmapPoolEntry::SetDataType(TVantrelTextureDataType AValue)
{
    FDataType = AValue;
    ApplyFormatToBitmap();
    Change();
}

void TVantrelBitmapPoolEntry::SetWrapS(TVantrelTextureWrap AValue)
{
    FWrapping.S = AValue;
    InSetup(FBitmap.get(), [&](TVantrelTextureBitmap& b) { b.WrapS = AValue; });
    Change();
}
void TVantrelBitmapPoolEntry::SetWrapT(TVantrelTextureWrap AValue)
{
    FWrapping.T = AValue;
    InSetup(FBitmap.get(), [&](TVantrelTextureBitmap& b) { b.WrapT = AValue; });
    Change();
}
void TVantrelBitmapPoolEntry::SetWrapR(TVantrelTextureWrap AValue)
{
    FWrapping.R = AValue;
    InSetup(FBitmap.get(), [&](TVantrelTextureBitmap& b) { b.WrapR = AValue; });
    Change();
}
void TVantrelBitmapPoolEntry::SetMinFilter(fmx::TTextureFilter AValue)
{
    FMinMagFilter.Min = AValue;
    InSetup(FBitmap.get(), [&](TVantrelTextureBitmap& b) { b.MinFilter = AValue; });
    Change();
}
void TVantrelBitmapPoolEntry::SetMagFilter(fmx::TTextureFilter AValue)
{
    FMinMagFilter.Mag = AValue;
    InSetup(FBitmap.get(), [&](TVantrelTextureBitmap& b) { b.MagFilter = AValue; });
    Change();
}

fmx::TAlphaColor TVantrelBitmapPoolEntry::GetBorderColor() const { return FBorderColor.ToAlphaColor(); }
void TVantrelBitmapPoolEntry::SetBorderColor(fmx::TAlphaColor AValue)
{
    FBorderColor = TAlphaColorF::Create(AValue);
    InSetup(FBitmap.get(), [&](TVantrelTextureBitmap& b) { b.BorderColor = FBorderColor; });
    Change();
}

// A null bitmap is ignored and the present image stays. There is no direct Change here:
// notification depends on the bitmap's OnChange.
void TVantrelBitmapPoolEntry::SetBitmap(const fmx::TBitmap* AValue)
{
    if (AValue && FBitmap) FBitmap->Assign(AValue);
}

void TVantrelBitmapPoolEntry::GetPixelFormat(
    TPixelFormatEx& AComps, TPixelFormatEx& AFormat, TVantrelTextureDataType& ADataType) const
{
    AComps = FInternalFormat;
    AFormat = FFormat;
    ADataType = FDataType;
}

// Updates the entry alone. The bitmap sees these values at the next ApplyFormatToBitmap, and no
// Change is sent.
void TVantrelBitmapPoolEntry::SetPixelFormatNoUpdate(TVantrelTextureKind ATextureKind, TPixelFormatEx AComps,
    TPixelFormatEx AFormat, TVantrelTextureDataType ADataType, bool AProtectFormatSettings)
{
    FTextureKind = ATextureKind;
    FInternalFormat = AComps;
    FFormat = AFormat;
    FDataType = ADataType;
    FProtectFormatSettings = AProtectFormatSettings;
}

// With a non-empty image and the same three format values, the call returns before storing
// anything, so the protect flag also keeps its old value and no Change follows. An empty bitmap
// always takes the full path.
void TVantrelBitmapPoolEntry::SetPixelFormat(TVantrelTextureKind ATextureKind, TPixelFormatEx AComps,
    TPixelFormatEx AFormat, TVantrelTextureDataType ADataType, bool AProtectFormatSettings)
{
    // The texture kind is not compared: an image already in this format keeps its texture.
    if (FBitmap && !FBitmap->IsEmpty() && AComps == FInternalFormat && AFormat == FFormat && ADataType == FDataType)
        return;
    SetPixelFormatNoUpdate(ATextureKind, AComps, AFormat, ADataType, AProtectFormatSettings);
    ApplyFormatToBitmap();
    Change();
}

// Like the other grouped setters below, it does not call Change itself; a caller that needs a
// notification sends it afterwards, as LoadFromDefinition does.
void TVantrelBitmapPoolEntry::SetTextureWrapping(TVantrelTextureWrap AWrap)
{
    FWrapping = {AWrap, AWrap, AWrap};
    InSetup(FBitmap.get(), [&](TVantrelTextureBitmap& b) {
        b.WrapS = AWrap;
        b.WrapT = AWrap;
        if (HasRWrap(FTextureKind) || FTextureKind == TVantrelTextureKind::Array2D) b.WrapR = AWrap;
    });
}

void TVantrelBitmapPoolEntry::SetTextureWrapping(
    TVantrelTextureWrap AWrapS, TVantrelTextureWrap AWrapT, TVantrelTextureWrap AWrapR)
{
    // All three values are remembered even when R is not forwarded, so StoreToDefinition and
    // AssignTo still carry R.
    FWrapping = {AWrapS, AWrapT, AWrapR};
    InSetup(FBitmap.get(), [&](TVantrelTextureBitmap& b) {
        b.WrapS = AWrapS;
        b.WrapT = AWrapT;
        if (HasRWrap(FTextureKind)) b.WrapR = AWrapR;
    });
}

void TVantrelBitmapPoolEntry::SetTextureMinMagFilter(fmx::TTextureFilter AMin, fmx::TTextureFilter AMag)
{
    FMinMagFilter = {AMin, AMag};
    InSetup(FBitmap.get(), [&](TVantrelTextureBitmap& b) {
        b.MinFilter = AMin;
        b.MagFilter = AMag;
    });
}

void TVantrelBitmapPoolEntry::SetExtendedProperties(TVantrelTextureWrap AWrapS, TVantrelTextureWrap AWrapT,
    TVantrelTextureWrap AWrapR, fmx::TTextureFilter AMin, fmx::TTextureFilter AMag, fmx::TAlphaColor ABorder,
    fmx::TTextureStyles AStyles)
{
    FWrapping = {AWrapS, AWrapT, AWrapR};
    FMinMagFilter = {AMin, AMag};
    FBorderColor = TAlphaColorF::Create(ABorder);
    InSetup(FBitmap.get(), [&](TVantrelTextureBitmap& b) {
        b.WrapS = AWrapS;
        b.WrapT = AWrapT;
        if (HasRWrap(FTextureKind)) b.WrapR = AWrapR;
        b.MinFilter = AMin;
        b.MagFilter = AMag;
        b.BorderColor = FBorderColor;
        // The style goes to the bitmap only; the entry keeps no field for it.
        b.Style = AStyles;
    });
}

// Reads the image, tiling, wrapping, filters and border. The texture kind, formats and flags that
// StoreToDefinition writes are not read back, and without a sampler the current sampling settings
// remain.
void TVantrelBitmapPoolEntry::LoadFromDefinition(TTextureDef* ADef)
{
    if (!ADef) return;
    TTextureDef::TBitmapInstance b = ADef->GetAssetBitmapInstance(false);
    SetBitmap(b.Bitmap);
    FTiling = ADef->Tiling;
    if (const TSamplerDef* s = ADef->Sampler()) {
        SetTextureWrapping(s->WrapS, s->WrapT, s->WrapR);
        SetTextureMinMagFilter(s->MinFilter, s->MagFilter);
        // Passes through the packed colour type, so the float channels are reduced to 8 bits each.
        // This setter also calls Change, before the final one below.
        SetBorderColor(s->BorderColor.ToAlphaColor());
    }
    Change();
}

// Writes settings only: the entry's name and image are not stored in the definition.
void TVantrelBitmapPoolEntry::StoreToDefinition(TTextureDef* ADef) const
{
    if (!ADef) return;
    ADef->Tiling = FTiling;
    ADef->IsDynamic = FIsDynamic;
    ADef->IgnoreInArray = FIgnoreInArray;
    ADef->Destination = FShaderKind;
    if (TSamplerDef* s = ADef->Sampler()) {
        s->TextureKind = FTextureKind;
        s->InternalFormat = FInternalFormat;
        s->Format = FFormat;
        s->DataType = FDataType;
        s->BorderColor = FBorderColor;
        s->MinFilter = FMinMagFilter.Min;
        s->MagFilter = FMinMagFilter.Mag;
        s->WrapS = FWrapping.S;
        s->WrapT = FWrapping.T;
        s->WrapR = FWrapping.R;
    }
}

void TVantrelBitmapPoolEntry::AssignTo(fmx::TPersistent* ADest) const
{
    if (auto* t = dynamic_cast<TVantrelTexturePoolEntry*>(ADest)) {
        t->FName = FName;
        t->FTiling = FTiling;
        // The target receives the bitmap's own texture pointer, or null without a bitmap, so no
        // image data is copied here.
        t->FTexture = FBitmap ? FBitmap->GetTexture() : nullptr;
        t->FIsDynamic = FIsDynamic;
        t->FIgnoreInArray = FIgnoreInArray;
        t->FShaderKind = FShaderKind;
        t->FTextureKind = FTextureKind;
        t->FInternalFormat = FInternalFormat;
        t->FFormat = FFormat;
        t->FDataType = FDataType;
        t->FWrapping = FWrapping;
        t->FMinMagFilter = FMinMagFilter;
        t->FBorderColor = FBorderColor;
        return;
    }
    if (auto* b = dynamic_cast<TVantrelBitmapPoolEntry*>(ADest)) {
        b->FName = FName;
        b->FTiling = FTiling;
        // The image is copied into the target's own bitmap, so the two entries do not share one.
        // The fields after it are written directly, without the setters: they are not pushed to
        // that bitmap and send no Change.
        if (FBitmap && b->FBitmap) b->FBitmap->Assign(static_cast<const fmx::TTextureBitmap*>(FBitmap.get()));
        b->FIsDynamic = FIsDynamic;
        b->FIgnoreInArray = FIgnoreInArray;
        b->FShaderKind = FShaderKind;
        b->FTextureKind = FTextureKind;
        b->FInternalFormat = FInternalFormat;
        b->FFormat = FFormat;
        b->FDataType = FDataType;
        b->FWrapping = FWrapping;
        b->FMinMagFilter = FMinMagFilter;
        b->FBorderColor = FBorderColor;
        b->FProtectFormatSettings = FProtectFormatSettings;
        return;
    }
    fmx::TCollectionItem::AssignTo(ADest);
}

} // namespace vantrel
