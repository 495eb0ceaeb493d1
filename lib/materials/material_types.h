/*
 * Carries texture settings from the editable side of a material to the side used for drawing. An
 * entry of the bitmap pool owns its image, and edits that end in Change are reported to the pool's
 * OnUpdate handler; AssignTo copies the settings and the bitmap's texture into a texture pool
 * entry, which merely points at that texture. The two entry types hold the same format, sampler
 * and shader fields with the same defaults, and each is a friend of the other. A setting added to
 * one therefore has to be added to the other and to the copying between them.
 */
#pragma once
// The two collections through which a material binds several textures at once: the bitmap pool
// of a material source (each entry owns a texture bitmap and the settings the shader generator
// needs) and the texture pool of a material (references to GPU textures with the same settings,
// rebuilt from the bitmap pool).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/core/classes.h"
#include "framework/math/colors.h"
#include "framework/scene3d/types3d.h"
#include "lib/context/texturing.h"

namespace fmx {
class TTexture;
}

namespace vantrel {

class TTextureDef;

// One wrap mode per texture coordinate, named as in OpenGL: S runs horizontally, T vertically and
// R through the depth. A 2D texture is not sampled along R, so that value matters only for kinds
// with a third coordinate.
struct TVantrelTextureWrapping {
    TVantrelTextureWrap S = TVantrelTextureWrap::Clamp;
    TVantrelTextureWrap T = TVantrelTextureWrap::Clamp;
    TVantrelTextureWrap R = TVantrelTextureWrap::Clamp;
};
// Min applies when the texture is drawn smaller than its size, Mag when it is drawn larger.
struct TVantrelMinMagFilter {
    fmx::TTextureFilter Min = fmx::TTextureFilter::Linear;
    fmx::TTextureFilter Mag = fmx::TTextureFilter::Linear;
};

// A passive record: the inline setters store the value and tell nobody, unlike the tiling setters
// of the bitmap pool entry. Code that changes an entry here has to trigger any further update
// itself.
class TVantrelTexturePoolEntry : public fmx::TCollectionItem
{
    FMX_CLASS_INFO(TVantrelTexturePoolEntry, fmx::TCollectionItem, "Vantrel.Material.Types")
public:
    explicit TVantrelTexturePoolEntry(fmx::TCollection* ACollection) : fmx::TCollectionItem(ACollection) { }

    std::string DisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AName) { FName = AName; }
    const fmx::TPointF& GetTiling() const { return FTiling; }
    void SetTiling(const fmx::TPointF& AValue) { FTiling = AValue; }
    fmx::TTexture* GetTexture() const { return FTexture; }
    // Stores the bare pointer and neither frees the previous texture nor takes over the new one.
    // The texture must outlive its use through this entry, or be replaced here first.
    void SetTexture(fmx::TTexture* AValue) { FTexture = AValue; }
    bool GetIsDynamic() const { return FIsDynamic; }
    void SetIsDynamic(bool AValue) { FIsDynamic = AValue; }
    bool GetIgnoreInArray() const { return FIgnoreInArray; }
    void SetIgnoreInArray(bool AValue) { FIgnoreInArray = AValue; }
    fmx::TContextShaderKind GetShaderKind() const { return FShaderKind; }
    void SetShaderKind(fmx::TContextShaderKind AValue) { FShaderKind = AValue; }
    TVantrelTextureKind GetTextureKind() const { return FTextureKind; }
    TPixelFormatEx GetInternalFormat() const { return FInternalFormat; }
    TPixelFormatEx GetFormat() const { return FFormat; }
    TVantrelTextureDataType GetDataType() const { return FDataType; }
    const TVantrelTextureWrapping& GetWrapping() const { return FWrapping; }
    const TVantrelMinMagFilter& GetMinMagFilter() const { return FMinMagFilter; }
    fmx::TAlphaColor GetBorderColor() const;
    void SetBorderColor(fmx::TAlphaColor AValue);

    // The texture kind and the three format values have getters but no setters of their own in
    // this class, because they describe one upload format and have to fit together.
    void SetPixelFormat(TVantrelTextureKind ATextureKind, TPixelFormatEx AComps, TPixelFormatEx AFormat,
        TVantrelTextureDataType ADataType);
    void Assign(const fmx::TPersistent* ASource) override;

private:
    // Wrapping and filters have no public setter in this class, so the bitmap pool entry needs
    // access to the private fields to fill them in.
    friend class TVantrelBitmapPoolEntry;
    std::string FName;
    fmx::TPointF FTiling{1, 1};
    fmx::TTexture* FTexture = nullptr; // not owned
    bool FIsDynamic = false;
    bool FIgnoreInArray = false;
    fmx::TContextShaderKind FShaderKind = fmx::TContextShaderKind::PixelShader;
    TVantrelTextureKind FTextureKind = TVantrelTextureKind::Texture2D;
    TPixelFormatEx FInternalFormat = TPixelFormatEx::RGBA8;
    TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
    TVantrelTextureDataType FDataType = TVantrelTextureDataType::dtUnsignedByte;
    TVantrelTextureWrapping FWrapping;
    TVantrelMinMagFilter FMinMagFilter;
    // Held as floating-point channels while the accessors use the packed TAlphaColor, so reading
    // and writing the border colour both convert.
    fmx::TAlphaColorF FBorderColor;
};

// The class passed to the base constructor decides what Add creates, and the typed accessors below
// depend on it being the entry class.
class TVantrelTexturePool : public fmx::TOwnedCollection
{
public:
    explicit TVantrelTexturePool(fmx::TPersistent* AOwner)
        : fmx::TOwnedCollection(AOwner, ItemClassOf<TVantrelTexturePoolEntry>())
    { }

    TVantrelTexturePoolEntry* Entry(int AIndex) const { return ItemAs<TVantrelTexturePoolEntry>(AIndex); }
    // The static cast does no check at run time; it holds because the constructor names this entry
    // class as the item class.
    TVantrelTexturePoolEntry* AddEntry() { return static_cast<TVantrelTexturePoolEntry*>(Add()); }
    bool GetDeclareAsArray() const { return FDeclareAsArray; }
    // Only stores the flag. It sits on the pool and not on an entry because it concerns the
    // declaration of all textures together; a single entry opts out through IgnoreInArray.
    void SetDeclareAsArray(bool AValue) { FDeclareAsArray = AValue; }
    // The first entry that refers to ATexture; -1 when none does.
    int IndexOfTexture(const fmx::TTexture* ATexture) const;

private:
    bool FDeclareAsArray = false;
};

// The editable counterpart of the texture pool entry. It owns the bitmap, so a pointer from
// GetBitmap is valid no longer than the entry itself, and deleting the entry also ends the bitmap
// whose texture a texture pool may refer to.
class TVantrelBitmapPoolEntry : public fmx::TCollectionItem
{
    FMX_CLASS_INFO(TVantrelBitmapPoolEntry, fmx::TCollectionItem, "Vantrel.Material.Types")
public:
    explicit TVantrelBitmapPoolEntry(fmx::TCollection* ACollection);
    ~TVantrelBitmapPoolEntry() override;

    std::string DisplayName() const override { return FName; }
    const std::string& GetName() const { return FName; }
    void SetName(const std::string& AName);
    const fmx::TPointF& GetTiling() const { return FTiling; }
    // Reports the change without comparing old and new values, so assigning the same tiling again
    // also fires the notification.
    void SetTiling(const fmx::TPointF& AValue)
    {
        FTiling = AValue;
        Change();
    }
    float GetTilingX() const { return FTiling.X; }
    // Setting X and then Y through the single-axis setters notifies twice, the first time with
    // only X updated. Going from (1, 1) to (2, 3) this way reports (2, 1) and then (2, 3);
    // SetTiling reports (2, 3) once.
    void SetTilingX(float AValue)
    {
        FTiling.X = AValue;
        Change();
    }
    float GetTilingY() const { return FTiling.Y; }
    void SetTilingY(float AValue)
    {
        FTiling.Y = AValue;
        Change();
    }
    bool GetIsDynamic() const { return FIsDynamic; }
    // This setter and those for IgnoreInArray and ShaderKind do not call Change. A texture pool
    // built earlier keeps the old values until something else causes a copy.
    void SetIsDynamic(bool AValue) { FIsDynamic = AValue; }
    bool GetIgnoreInArray() const { return FIgnoreInArray; }
    void SetIgnoreInArray(bool AValue) { FIgnoreInArray = AValue; }
    fmx::TContextShaderKind GetShaderKind() const { return FShaderKind; }
    void SetShaderKind(fmx::TContextShaderKind AValue) { FShaderKind = AValue; }
    TVantrelTextureKind GetTextureKind() const { return FTextureKind; }
    void SetTextureKind(TVantrelTextureKind AValue);
    TPixelFormatEx GetInternalFormat() const { return FInternalFormat; }
    void SetInternalFormat(TPixelFormatEx AValue);
    TPixelFormatEx GetFormat() const { return FFormat; }
    void SetFormat(TPixelFormatEx AValue);
    TVantrelTextureDataType GetDataType() const { return FDataType; }
    void SetDataType(TVantrelTextureDataType AValue);
    const TVantrelTextureWrapping& GetWrapping() const { return FWrapping; }
    void SetWrapS(TVantrelTextureWrap AValue);
    void SetWrapT(TVantrelTextureWrap AValue);
    void SetWrapR(TVantrelTextureWrap AValue);
    const TVantrelMinMagFilter& GetMinMagFilter() const { return FMinMagFilter; }
    void SetMinFilter(fmx::TTextureFilter AValue);
    void SetMagFilter(fmx::TTextureFilter AValue);
    fmx::TAlphaColor GetBorderColor() const;
    void SetBorderColor(fmx::TAlphaColor AValue);
    bool GetProtectFormatSettings() const { return FProtectFormatSettings; }
    // Stored without a notification. The flag exists only on this side; the texture pool entry has
    // no matching field.
    void SetProtectFormatSettings(bool AValue) { FProtectFormatSettings = AValue; }
    // The owned bitmap; a write copies the given image into it.
    TVantrelTextureBitmap* GetBitmap() const { return FBitmap.get(); }
    void SetBitmap(const fmx::TBitmap* AValue);

    // Returns the three format values through the reference parameters; the texture kind is not
    // among them and has to be read with GetTextureKind.
    void GetPixelFormat(TPixelFormatEx& AComps, TPixelFormatEx& AFormat, TVantrelTextureDataType& ADataType) const;
    void SetPixelFormat(TVantrelTextureKind ATextureKind, TPixelFormatEx AComps, TPixelFormatEx AFormat,
        TVantrelTextureDataType ADataType, bool AProtectFormatSettings);
    void SetPixelFormatNoUpdate(TVantrelTextureKind ATextureKind, TPixelFormatEx AComps, TPixelFormatEx AFormat,
        TVantrelTextureDataType ADataType, bool AProtectFormatSettings);
    void SetTextureWrapping(TVantrelTextureWrap AWrap);
    void SetTextureWrapping(TVantrelTextureWrap AWrapS, TVantrelTextureWrap AWrapT, TVantrelTextureWrap AWrapR);
    void SetTextureMinMagFilter(fmx::TTextureFilter AMin, fmx::TTextureFilter AMag);
    void SetExtendedProperties(TVantrelTextureWrap AWrapS, TVantrelTextureWrap AWrapT, TVantrelTextureWrap AWrapR,
        fmx::TTextureFilter AMin, fmx::TTextureFilter AMag, fmx::TAlphaColor ABorder, fmx::TTextureStyles AStyles);

    // The asset's image, tiling and sampler settings of ADef.
    void LoadFromDefinition(TTextureDef* ADef);
    void StoreToDefinition(TTextureDef* ADef) const;

    // To a texture pool entry (the texture of the bitmap) or another bitmap pool entry.
    void AssignTo(fmx::TPersistent* ADest) const override;

protected:
    // Fires the pool's OnUpdate when the entry lives in a bitmap pool.
    virtual void Change();
    void ApplyFormatToBitmap();

private:
    // Gives the texture pool entry direct access to these fields when it copies from a bitmap pool
    // entry.
    friend class TVantrelTexturePoolEntry;
    std::string FName;
    fmx::TPointF FTiling{1, 1};
    // Sole owner of the bitmap. Others receive the raw pointer through GetBitmap and must not
    // delete it.
    std::unique_ptr<TVantrelTextureBitmap> FBitmap;
    bool FIsDynamic = false;
    bool FIgnoreInArray = false;
    fmx::TContextShaderKind FShaderKind = fmx::TContextShaderKind::PixelShader;
    TVantrelTextureKind FTextureKind = TVantrelTextureKind::Texture2D;
    // The internal format is how the GPU stores a pixel; format and data type describe the pixels
    // handed over in memory. With BGRA and unsigned bytes a pixel takes 4 bytes, so a 256 x 256
    // image is 262144 bytes.
    TPixelFormatEx FInternalFormat = TPixelFormatEx::RGBA8;
    TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
    TVantrelTextureDataType FDataType = TVantrelTextureDataType::dtUnsignedByte;
    TVantrelTextureWrapping FWrapping;
    TVantrelMinMagFilter FMinMagFilter;
    fmx::TAlphaColorF FBorderColor;
    bool FProtectFormatSettings = false;
};

// Adds to the texture pool's design a single notification point for its entries, so the owner need
// not attach to each entry separately.
class TVantrelBitmapPool : public fmx::TOwnedCollection
{
public:
    explicit TVantrelBitmapPool(fmx::TPersistent* AOwner)
        : fmx::TOwnedCollection(AOwner, ItemClassOf<TVantrelBitmapPoolEntry>())
    { }

    TVantrelBitmapPoolEntry* Entry(int AIndex) const { return ItemAs<TVantrelBitmapPoolEntry>(AIndex); }
    TVantrelBitmapPoolEntry* AddEntry() { return static_cast<TVantrelBitmapPoolEntry*>(Add()); }
    bool GetDeclareAsArray() const { return FDeclareAsArray; }
    void SetDeclareAsArray(bool AValue) { FDeclareAsArray = AValue; }

    // Holds one handler, so assigning a new one replaces the old. It is empty until the owner sets
    // it, and calling an empty std::function throws, so test it before each call.
    std::function<void(TVantrelBitmapPoolEntry*)> OnUpdate;

private:
    bool FDeclareAsArray = false;
};

} // namespace vantrel
