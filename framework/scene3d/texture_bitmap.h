#pragma once
// A bitmap whose image also lives in a GPU texture that it owns.

#include <functional>
#include <memory>
#include <mutex>

#include "framework/graphics/bitmap.h"
#include "framework/scene3d/textures.h"

namespace fmx {

class TTextureBitmap : public TBitmap
{
public:
    TTextureBitmap();
    virtual ~TTextureBitmap();
    TTextureBitmap(const TTextureBitmap&) = delete;
    TTextureBitmap& operator=(const TTextureBitmap&) = delete;

    virtual std::string ClassName() const { return "TTextureBitmap"; }

    // The owned texture, made through CreateTexture on first use; it follows the bitmap's size.
    TTexture* GetTexture();
    void SetSize(int32_t width, int32_t height);
    float GetBitmapScale() const { return FBitmapScale; }
    void SetBitmapScale(float s) { FBitmapScale = s; }
    TPixelFormat GetPixelFormat() const { return FPixelFormat; }

    // Copies another bitmap's image (and nothing of its texture).
    void Assign(const TBitmap* source);
    // As Assign, taking the image over rather than copying it; the source is left empty.
    void Adopt(TBitmap&& source);
    // The same from a texture bitmap; subclasses also take over their own settings.
    virtual void Assign(const TTextureBitmap* source) { Assign(static_cast<const TBitmap*>(source)); }

    // Raised when the image changed.
    std::function<void(TTextureBitmap*)> OnChange;
    void NotifyChange();

    std::recursive_mutex& Lock() { return FLock; }

protected:
    virtual std::unique_ptr<TTexture> CreateTexture() { return std::make_unique<TTexture>(); }
    // Releases the texture's platform object.
    virtual void DestroyResources();
    // The platform bitmap handle: made again for a new pixel format.
    virtual void CreateHandle(TPixelFormat format) { FPixelFormat = format; }
    virtual void ReleaseHandle() { }

    std::unique_ptr<TTexture> FTexture;
    float FBitmapScale = 1.0f;
    TPixelFormat FPixelFormat = TPixelFormat::BGRA;
    std::recursive_mutex FLock;
};

} // namespace fmx
