// Bitmap and texture pools: update events, the pixel-format short cut, wrapping by texture kind
// and texture look-up.

#include <gtest/gtest.h>

#include "lib/materials/material_types.h"
#include "tests/context_gl/gl_context_fixture.h"

namespace vantrel::materialtesting {
namespace {

using W = TVantrelTextureWrap;

// Adds nothing to the GL fixture; it only gives these tests a group name of their own.
class MaterialPools : public gltesting::GLTest
{ };

TEST_F(MaterialPools, BitmapPoolEntryReportsItsCreationAndChangesToThePoolOnly)
{
    TVantrelBitmapPool pool(nullptr);
    int updates = 0;
    // The handler is in place before AddEntry, so the report of the creation is counted too.
    pool.OnUpdate = [&](TVantrelBitmapPoolEntry*) { ++updates; };
    TVantrelBitmapPoolEntry* e = pool.AddEntry();
    EXPECT_EQ(updates, 1);
    e->SetName("A");
    e->SetTilingX(2);
    // One report for the creation and one for each of the two setters: 1 + 2 = 3.
    EXPECT_EQ(updates, 3);
    e->SetTextureWrapping(W::Repeated); // the setters without a change report
    EXPECT_EQ(updates, 3);

    fmx::TCollection other(fmx::TCollection::ItemClassOf<TVantrelBitmapPoolEntry>());
    // This entry lives in a plain collection, so it has no pool to report to and must cope with
    // that.
    static_cast<TVantrelBitmapPoolEntry*>(other.Add())->SetName("B");
    EXPECT_EQ(updates, 3);
}

TEST_F(MaterialPools, SetPixelFormatKeepsAFilledBitmapInTheSameFormat)
{
    TVantrelBitmapPool pool(nullptr);
    int updates = 0;
    TVantrelBitmapPoolEntry* e = pool.AddEntry();
    pool.OnUpdate = [&](TVantrelBitmapPoolEntry*) { ++updates; };
    // The temporary bitmap is freed at the end of this statement, so the entry has to copy the
    // image instead of keeping the pointer.
    e->SetBitmap(std::make_unique<fmx::TBitmap>(2, 2).get());
    // Drops whatever SetBitmap reported, so that only SetPixelFormat is counted.
    updates = 0;
    // All three format values equal the current ones, so the call ends early: nothing is reported,
    // and the CubeMap kind passed along is not taken over either.
    e->SetPixelFormat(TVantrelTextureKind::CubeMap, e->GetInternalFormat(), e->GetFormat(), e->GetDataType(), false);
    EXPECT_EQ(updates, 0);
    EXPECT_EQ(e->GetTextureKind(), TVantrelTextureKind::Texture2D);
    e->SetPixelFormat(TVantrelTextureKind::Texture2D, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA,
        TVantrelTextureDataType::dtUnsignedByte, true);
    // Several settings change in this call, yet they are reported as a single update.
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(e->GetFormat(), TPixelFormatEx::RGBA);
    EXPECT_TRUE(e->GetProtectFormatSettings());
}

TEST_F(MaterialPools, ThirdWrapReachesTheBitmapOnlyForVolumeKinds)
{
    TVantrelBitmapPool pool(nullptr);
    TVantrelBitmapPoolEntry* e = pool.AddEntry();
    e->SetTextureKind(TVantrelTextureKind::Array2D);
    e->SetTextureWrapping(W::MirroredRepeat);
    // The form with one argument sets all directions, R included, whatever the kind.
    EXPECT_EQ(e->GetBitmap()->WrapR, W::MirroredRepeat);
    e->SetTextureWrapping(W::Repeated, W::Repeated, W::ClampToBorder);
    EXPECT_EQ(e->GetBitmap()->WrapS, W::Repeated);
    // The form with three arguments passes S and T on, but holds R back for an Array2D. The bitmap
    // keeps its earlier value while the entry itself records ClampToBorder.
    EXPECT_EQ(e->GetBitmap()->WrapR, W::MirroredRepeat);
    EXPECT_EQ(e->GetWrapping().R, W::ClampToBorder);
}

TEST_F(MaterialPools, TexturePoolEntriesCopyFromBitmapEntriesAndAreFoundByTexture)
{
    TVantrelBitmapPool bitmaps(nullptr);
    TVantrelBitmapPoolEntry* b = bitmaps.AddEntry();
    b->SetName("Albedo");
    b->SetTiling({2, 3});
    b->SetIsDynamic(true);
    TVantrelTexturePool textures(nullptr);
    TVantrelTexturePoolEntry* t0 = textures.AddEntry();
    t0->Assign(b);
    TVantrelTexturePoolEntry* t1 = textures.AddEntry();
    // Assign also accepts another texture entry, so the settings arrive here by way of t0.
    t1->Assign(t0);
    EXPECT_EQ(t1->DisplayName(), "Albedo");
    EXPECT_EQ(t1->GetTiling().Y, 3);
    EXPECT_TRUE(t1->GetIsDynamic());
    ASSERT_NE(t1->GetTexture(), nullptr);
    // The texture is shared, not copied: both entries point to the one made by the bitmap.
    EXPECT_EQ(t1->GetTexture(), b->GetBitmap()->GetTexture());
    // t0 and t1 hold the same texture, and the look-up returns the first match.
    EXPECT_EQ(textures.IndexOfTexture(b->GetBitmap()->GetTexture()), 0);
    fmx::TTexture unrelated;
    EXPECT_EQ(textures.IndexOfTexture(&unrelated), -1);
}

} // namespace
} // namespace vantrel::materialtesting
