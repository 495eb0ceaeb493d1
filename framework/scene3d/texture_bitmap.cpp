/*
 * Keeps a bitmap and its lazily made texture at the same size and reports changes through
 * OnChange. Pixels are not uploaded to the texture here.
 */
#include "framework/scene3d/texture_bitmap.h"

#include <cstring>
#include <utility>

namespace fmx {

TTextureBitmap::TTextureBitmap() = default;
TTextureBitmap::~TTextureBitmap() = default;

TTexture* TTextureBitmap::GetTexture()
{
    if (!FTexture) {
        FTexture = CreateTexture();
        if (FTexture) FTexture->SetSize(Width(), Height());
    }
    return FTexture.get();
}

void TTextureBitmap::SetSize(int32_t width, int32_t height)
{
    // An unchanged size raises no notification.
    if (width == Width() && height == Height()) return;
    TBitmap::SetSize(width, height);
    if (FTexture) FTexture->SetSize(width, height);
    NotifyChange();
}

void TTextureBitmap::Assign(const TBitmap* source)
{
    if (!source || source == this) return;
    SetSize(source->Width(), source->Height());
    TBitmap& src = const_cast<TBitmap&>(*source);
    TBitmapData from, to;
    // The size has already been taken over at this point, so a source that cannot be mapped still
    // leaves this bitmap resized.
    if (!src.Map(TMapAccess::Read, from)) return;
    if (Map(TMapAccess::Write, to)) {
        // Copied row by row, since the two bitmaps may differ in pitch; at 4 bytes a pixel, a
        // width of 100 copies 400 bytes a row.
        for (int32_t y = 0; y < Height(); ++y)
            std::memcpy(to.GetScanline(y), from.GetScanline(y), static_cast<size_t>(Width()) * 4);
        Unmap(to);
    }
    src.Unmap(from);
    NotifyChange();
}

void TTextureBitmap::Adopt(TBitmap&& source)
{
    if (&source == this) return;
    // Compared before the move, which replaces this bitmap's size.
    const bool resized = source.Width() != Width() || source.Height() != Height();
    TBitmap::operator=(std::move(source));
    source = TBitmap();
    // The notifications of Assign: one for the new size, one for the new image.
    if (resized) {
        if (FTexture) FTexture->SetSize(Width(), Height());
        NotifyChange();
    }
    NotifyChange();
}

void TTextureBitmap::NotifyChange()
{
    if (OnChange) OnChange(this);
}

void TTextureBitmap::DestroyResources()
{
    // Only the platform object goes; the TTexture and its size stay.
    if (FTexture && FTexture->GetHandle() != 0) FTexture->Finalize();
}

} // namespace fmx
