#pragma once
// GPU texture as the platform presents it: size, format, style and a platform handle that the
// default context class creates and releases.

#include <cstdint>
#include <string>

#include "framework/scene3d/types3d.h"

namespace fmx {

class TTexture
{
public:
    TTexture();
    virtual ~TTexture();
    TTexture(const TTexture&) = delete;
    TTexture& operator=(const TTexture&) = delete;

    virtual std::string ClassName() const { return "TTexture"; }

    int32_t GetWidth() const { return FWidth; }
    int32_t GetHeight() const { return FHeight; }
    void SetSize(int32_t width, int32_t height);
    void SetWidth(int32_t w) { SetSize(w, FHeight); }
    void SetHeight(int32_t h) { SetSize(FWidth, h); }

    uintptr_t GetHandle() const { return FHandle; }
    void SetHandle(uintptr_t h) { FHandle = h; }
    bool IsEmpty() const { return FWidth * FHeight == 0; }

    TPixelFormat GetPixelFormat() const { return FPixelFormat; }
    void SetPixelFormat(TPixelFormat f) { FPixelFormat = f; }
    TTextureStyles GetStyle() const { return FStyle; }
    void SetStyle(TTextureStyles s) { FStyle = s; }
    TTextureFilter GetMinFilter() const { return FMinFilter; }
    void SetMinFilter(TTextureFilter f) { FMinFilter = f; }
    TTextureFilter GetMagFilter() const { return FMagFilter; }
    void SetMagFilter(TTextureFilter f) { FMagFilter = f; }
    float GetTextureScale() const { return FTextureScale; }
    void SetTextureScale(float s) { FTextureScale = s; }

    // Creates / releases the platform object through the default context class.
    void Initialize();
    void Finalize();
    void UpdateTexture(const void* bits, int32_t pitch);

    // Copies size, format, style and filters (not the platform handle).
    virtual void Assign(const TTexture* source);

protected:
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    uintptr_t FHandle = 0;
    TPixelFormat FPixelFormat = TPixelFormat::BGRA;
    TTextureStyles FStyle{};
    TTextureFilter FMinFilter = TTextureFilter::Linear;
    TTextureFilter FMagFilter = TTextureFilter::Linear;
    float FTextureScale = 1.0f;
};

} // namespace fmx
