#pragma once
// Texture definitions of a material: the channel a texture feeds, its sampler, flipping and
// tiling, and the texture asset that holds the image (never owned by the texture).

#include "lib/context/texturing.h"
#include "lib/defs/def_types.h"
#include "framework/scene3d/types3d.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fmx {
class TBitmap;
}

namespace vantrel {

class TMaterialDef;
class TExtensionDef;
class TExtensionDefList;
class TVantrelTextureAsset;

enum class TColorChannelDef : uint8_t {
    Diffuse,
    Ambient,
    Emissive,
    Specular,
    Normal,
    Opacity,
    Reflection,
    Refraction,
    Environment,
    Lightmap,
    Displacement,
    Metalness,
    Roughness,
    AO,
    HeightMap,
    POM,
    Depth,
    UserSpecific
};

class TSamplerDef : public TCustomDef
{
    VANTREL_DEF_CLASS(TSamplerDef, TCustomDef)
public:
    TSamplerDef() = default;

    TVantrelTextureKind TextureKind = TVantrelTextureKind::Texture2D;
    TPixelFormatEx InternalFormat = TPixelFormatEx::RGBA8;
    TPixelFormatEx Format = TPixelFormatEx::BGRA;
    TVantrelTextureDataType DataType = TVantrelTextureDataType::dtUnsignedByte;
    TAlphaColorF BorderColor{0, 0, 0, 0};
    fmx::TTextureFilter MinFilter = fmx::TTextureFilter::Linear;
    fmx::TTextureFilter MagFilter = fmx::TTextureFilter::Linear;
    TVantrelTextureWrap WrapS = TVantrelTextureWrap::ClampToEdge;
    TVantrelTextureWrap WrapT = TVantrelTextureWrap::ClampToEdge;
    TVantrelTextureWrap WrapR = TVantrelTextureWrap::ClampToEdge;

    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;
};

class TTextureDef : public TCustomDef
{
    VANTREL_DEF_CLASS(TTextureDef, TCustomDef)
public:
    // AAsset is referenced, never freed here; with AIsAssetOwner the asset is standalone and
    // the model frees it.
    TTextureDef(TMaterialDef* AMaterial, TColorChannelDef AChannel, TVantrelTextureAsset* AAsset, bool AIsAssetOwner);
    ~TTextureDef() override;

    TTextureFlippings FlipState() const { return FFlipState; }
    TMaterialDef* Material() const { return FMaterial; }
    TColorChannelDef Channel = TColorChannelDef::Diffuse;
    TSamplerDef* Sampler() const { return FSampler.get(); }
    bool IsAssetOwner = false;
    TVantrelTextureAsset* AssetRef() const { return FAssetRef; }
    // Marks an owned asset standalone and registers the asset with the material's model.
    void SetAssetRef(TVantrelTextureAsset* AValue);
    TTextureFlippings Flipping{TTextureFlipping::Vertical};
    TPointF Tiling{1, 1};
    bool IsDynamic = false;
    bool IgnoreInArray = false;
    fmx::TContextShaderKind Destination = fmx::TContextShaderKind::PixelShader;
    TExtensionDefList* Extensions() const { return FExtensions.get(); }

    TVantrelTextureWrap WrapS() const { return FSampler->WrapS; }
    void SetWrapS(TVantrelTextureWrap v) { FSampler->WrapS = v; }
    TVantrelTextureWrap WrapT() const { return FSampler->WrapT; }
    void SetWrapT(TVantrelTextureWrap v) { FSampler->WrapT = v; }
    TVantrelTextureWrap WrapR() const { return FSampler->WrapR; }
    void SetWrapR(TVantrelTextureWrap v) { FSampler->WrapR = v; }

    // Null without an asset. With ADoClone (forced for a cached standalone asset) a new texture
    // bitmap the caller owns (in Owned); otherwise the asset's own bitmap with the flips
    // applied (each flip once).
    struct TBitmapInstance {
        fmx::TBitmap* Bitmap = nullptr; // Owned.get() or the asset's bitmap
        std::unique_ptr<TVantrelTextureBitmap> Owned;
    };
    TBitmapInstance GetAssetBitmapInstance(bool ADoClone);

    TExtensionDef* AddExtension(const std::string& AId);
    TExtensionDef* GetExtension(std::string_view AId) const;
    void RemoveExtension(std::string_view AId);
    void ClearExtensions();

    Int64 GetSize() const override;
    fmx::TObject* GetAssetsPackage() const override;
    std::unique_ptr<fmx::TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const fmx::TJSONObject* AValue) override;

private:
    void ResolveAsset(const fmx::TJSONObject& AAsset);

    TTextureFlippings FFlipState;
    TMaterialDef* FMaterial; // the owning material; not owned
    std::unique_ptr<TSamplerDef> FSampler;
    TVantrelTextureAsset* FAssetRef = nullptr; // never owned
    std::unique_ptr<TExtensionDefList> FExtensions;
};

using TTextureDefList = std::vector<std::unique_ptr<TTextureDef>>;

} // namespace vantrel
