// Texture files a Babylon scene names come only from below its folder.

#include "lib/formats/babylon/babylon_loader.h"

#include "lib/assets/assets_manager.h"
#include "lib/defs/material_def.h"
#include "lib/defs/texture_def.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/side_file_table.h"
#include "tests/support/test_support.h"

using namespace vantrel;

namespace {

// A reference to the shared image bytes, so no copy is made.
const std::string& Png = side_file_test::OnePixelPng;

// Escapes only the backslash and the quote, so a\b becomes a\\b and the loader sees the name as
// the table wrote it. Control characters would need more than this.
std::string JsonText(const std::string& AText)
{
    std::string out;
    for (char c : AText) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

TEST(BabylonSideFiles, TextureNames)
{
    side_file_test::TLayout layout("babylon_side", ".png", Png, Png);
    TVantrelLoaderBabylon loader;
    // Each case states through Read whether the name must load or be refused.
    for (const auto& c : layout.Cases()) {
        const std::string scene =
            "{\"materials\":[{\"id\":\"M\",\"diffuseTexture\":{\"name\":\"" + JsonText(c.Name) + "\"}}]}";
        if (c.Read) {
            auto model = reader_test::Load(loader, scene, layout.Model("s.babylon"));
            TTextureDef* texture = model->GetMaterial("M")->GetTexture(TColorChannelDef::Diffuse);
            ASSERT_NE(texture, nullptr) << c.Label;
            ASSERT_NE(texture->AssetRef(), nullptr) << c.Label;
            // Calling rfind with position 0 tests for a prefix: only a path that begins with the
            // model's folder gives 0.
            EXPECT_EQ(texture->AssetRef()->OriginalFilename().rfind(layout.ModelFolder(), 0), 0u) << c.Label;
            // The recorded path must not contain "link", even where the scene's name does.
            EXPECT_EQ(texture->AssetRef()->OriginalFilename().find("link"), std::string::npos) << c.Label;
        } else {
            const std::string message = test_support::MessageOf<fmx::Exception>(
                [&] { reader_test::Load(loader, scene, layout.Model("s.babylon")); });
            // Only the fixed part of the message is searched for, since the rest depends on the
            // name.
            EXPECT_NE(message.find("side file outside the model's folder refused: "), std::string::npos)
                << c.Label << " -> " << message;
        }
    }
}

} // namespace
