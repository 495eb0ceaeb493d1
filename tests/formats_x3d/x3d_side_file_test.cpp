// Texture files an X3D document names come only from below its folder.

#include "tests/formats_x3d/x3d_test_support.h"

#include "lib/assets/assets_manager.h"
#include "lib/defs/texture_def.h"
#include "tests/support/side_file_table.h"

using namespace x3d_test;

namespace {

// One MFString item: "\" and the quote escaped.
std::string Quoted(const std::string& AText)
{
    // A name such as a\b"c comes back as "a\\b\"c", with the outer quotes included.
    std::string out = "\"";
    for (char c : AText) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Names the layout marks as readable must give a diffuse texture whose asset file holds "inside".
// The others must leave the material without a diffuse texture, while the document itself still
// loads and yields its mesh.
TEST(X3DSideFiles, ImageTextureUrls)
{
    side_file_test::TLayout layout("x3d_side", ".png", "inside", "outside");
    for (const auto& c : layout.Cases()) {
        // The attribute stands in single quotes so that the double quotes from Quoted can stay
        // inside it as they are.
        auto model = Load(
            Scene("<Shape><Appearance><Material/><ImageTexture url='" + Quoted(c.Name) + "'/></Appearance></Shape>"),
            layout.Model("scene.x3d"));
        TMaterialDef* m = Meshes(*model).at(0)->Material()->Reference;
        TTextureDef* texture = m->GetTexture(TColorChannelDef::Diffuse);
        if (c.Read) {
            ASSERT_NE(texture, nullptr) << c.Label;
            ASSERT_NE(texture->AssetRef(), nullptr) << c.Label;
            EXPECT_EQ(reader_test::ReadFile(texture->AssetRef()->OriginalFilename()), "inside") << c.Label;
        } else {
            EXPECT_EQ(texture, nullptr) << c.Label;
        }
    }
}

} // namespace
