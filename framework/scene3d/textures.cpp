/*
 * Holds a texture's size and settings and hands its platform work to the default context class.
 * Without such a class, initialising and updating do nothing.
 */
#include "framework/scene3d/textures.h"

#include "framework/scene3d/context3d.h"

namespace fmx {

TTexture::TTexture() = default;

TTexture::~TTexture()
{
    // A texture that still holds a platform object gives it back to the class that made it.
    if (FHandle != 0) {
        try {
            Finalize();
        } catch (...) { }
    }
}

void TTexture::SetSize(int32_t width, int32_t height)
{
    if (width == FWidth && height == FHeight) return;
    // The platform object was made for the old size, so it is released while the fields still hold
    // that size.
    if (FHandle != 0) Finalize();
    FWidth = width;
    FHeight = height;
}

void TTexture::Initialize()
{
    if (const TContext3DClass* cls = TContextManager::DefaultContextClass()) cls->InitializeTexture(*this);
}

void TTexture::Finalize()
{
    if (const TContext3DClass* cls = TContextManager::DefaultContextClass()) cls->FinalizeTexture(*this);
    // Cleared here whatever the context class does, so the destructor does not finalise a second
    // time.
    FHandle = 0;
}

void TTexture::UpdateTexture(const void* bits, int32_t pitch)
{
    if (const TContext3DClass* cls = TContextManager::DefaultContextClass()) cls->UpdateTexture(*this, bits, pitch);
}

void TTexture::Assign(const TTexture* source)
{
    if (!source || source == this) return;
    // Resizing comes first and drops a platform object of another size; the source's handle and
    // pixels are not copied.
    SetSize(source->FWidth, source->FHeight);
    FPixelFormat = source->FPixelFormat;
    FStyle = source->FStyle;
    FMinFilter = source->FMinFilter;
    FMagFilter = source->FMagFilter;
    FTextureScale = source->FTextureScale;
}

} // namespace fmx
