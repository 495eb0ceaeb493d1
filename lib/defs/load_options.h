#pragma once
// The bitmap cache: decoded texture bitmaps carried from one load of a model to the next. The
// load-options record the cache travels in is the loading layer's.

#include "lib/assets/load_options.h"

#include "framework/core/classes.h"

#include <memory>
#include <string>
#include <string_view>

namespace fmx {
class TBitmap;
}

namespace vantrel {

class TVantrelBitmapCacheEntry : public fmx::TCollectionItem {
    FMX_CLASS_INFO(TVantrelBitmapCacheEntry, fmx::TCollectionItem, "Vantrel.DefTypes")
public:
    // Joins ACollection with a new, empty bitmap of its own.
    explicit TVantrelBitmapCacheEntry(fmx::TCollection* ACollection);
    ~TVantrelBitmapCacheEntry() override;

    const std::string& Filename() const { return FFilename; }
    void SetFilename(const std::string& AValue) { FFilename = AValue; }
    fmx::TBitmap* Bitmap() const { return FBitmap; }
    // Copies ABitmap's content into the entry's own bitmap; ignored while IsOnlyRef.
    void SetBitmap(const fmx::TBitmap* ABitmap);
    // True when the bitmap is borrowed: the entry does not free it.
    bool IsOnlyRef() const { return FIsOnlyRef; }
    void SetIsOnlyRef(bool AValue) { FIsOnlyRef = AValue; }
    // Frees the own bitmap and borrows AReference from then on.
    void SetBitmapReference(const std::string& AFilename, fmx::TBitmap* AReference);
    // Hands the own bitmap over (the entry then borrows it); null while IsOnlyRef.
    std::unique_ptr<fmx::TBitmap> ReleaseBitmap();

    // Copies this entry's bitmap content into ADest's bitmap; another class: EConvertError.
    void AssignTo(fmx::TPersistent* ADest) const;

private:
    std::string FFilename;
    bool FIsOnlyRef = false;
    fmx::TBitmap* FBitmap = nullptr; // owned unless FIsOnlyRef
};

class TVantrelBitmapCache : public fmx::TOwnedCollection {
public:
    explicit TVantrelBitmapCache(fmx::TPersistent* AOwner);

    TVantrelBitmapCacheEntry* Items(int AIndex) const { return ItemAs<TVantrelBitmapCacheEntry>(AIndex); }
    TVantrelBitmapCacheEntry* AddEntry() { return static_cast<TVantrelBitmapCacheEntry*>(Add()); }
    // The first entry whose Filename equals AFilename, else the first whose file-name part
    // equals AFilename's; case-sensitive; null when none.
    TVantrelBitmapCacheEntry* FindBitmap(std::string_view AFilename) const;
};

} // namespace vantrel
