// Material libraries and texture maps an OBJ file names come only from below its folder.

#include "lib/formats/obj/obj_loader.h"

#include "lib/defs/material_def.h"
#include "lib/defs/texture_def.h"
#include "lib/assets/assets_manager.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/side_file_table.h"
#include "tests/support/test_support.h"

using namespace vantrel;

namespace {

// Loads a one-triangle OBJ whose text names a material library or a texture map, and tells from
// the result which file was opened. The candidate files differ in content, so the material found,
// or the bytes behind the texture, reveal the source. Two tests walk the layout's cases and hold
// the outcome against each case's Read flag; the last one widens the permitted root through the
// load options.
const char* const Triangle = "v 0 0 0\nv 1 0 0\nv 1 1 0\n";

TEST(OBJSideFiles, MaterialLibraryNames)
{
    side_file_test::TLayout layout("obj_side_mtl", ".mtl", "newmtl Inside\n", "newmtl Outside\n");
    TVantrelLoaderOBJ loader;
    for (const auto& c : layout.Cases()) {
        const std::string obj = std::string(Triangle) + "mtllib " + c.Name + "\nf 1 2 3\n";
        auto model = reader_test::Load(loader, obj, layout.Model("m.obj"));
        // A refused library does not fail the load: the model still comes back, only without that
        // material, so both kinds of case are checked on a loaded model.
        EXPECT_EQ(model->GetMaterial("Inside") != nullptr, c.Read) << c.Label;
        EXPECT_EQ(model->GetMaterial("Outside"), nullptr) << c.Label;
    }
}

TEST(OBJSideFiles, TextureMapNames)
{
    side_file_test::TLayout layout("obj_side_map", ".png", "inside", "outside");
    TVantrelLoaderOBJ loader;
    const std::string obj = std::string(Triangle) + "mtllib lib.mtl\nusemtl M\nf 1 2 3\n";
    for (const auto& c : layout.Cases()) {
        // Rewritten for each case under the model's own folder, so the library itself is accepted
        // and only the map's name is on trial.
        reader_test::WriteFile(layout.Model("lib.mtl"), "newmtl M\nmap_Kd " + c.Name + "\n");
        if (c.Read) {
            auto model = reader_test::Load(loader, obj, layout.Model("m.obj"));
            TTextureDef* texture = model->GetMaterial("M")->GetTexture(TColorChannelDef::Diffuse);
            ASSERT_NE(texture, nullptr) << c.Label;
            ASSERT_NE(texture->AssetRef(), nullptr) << c.Label;
            EXPECT_EQ(reader_test::ReadFile(texture->AssetRef()->OriginalFilename()), "inside") << c.Label;
        } else {
            // Unlike a library, a refused map makes the load throw. The message is checked too, so
            // that a failure for some other reason does not pass.
            const std::string message =
                test_support::MessageOf<fmx::Exception>([&] { reader_test::Load(loader, obj, layout.Model("m.obj")); });
            EXPECT_NE(message.find("side file outside the model's folder refused: "), std::string::npos)
                << c.Label << " -> " << message;
        }
    }
}

TEST(OBJSideFiles, AWiderRootLetsATrustedFileReachFurther)
{
    side_file_test::TLayout layout("obj_side_root", ".mtl", "newmtl Inside\n", "newmtl Outside\n");
    TVantrelLoaderOBJ loader;
    const std::string obj = std::string(Triangle) + "mtllib ../outside/secret.mtl\nf 1 2 3\n";
    fmx::TStringStream stream(obj);
    auto options = TVantrelLoadOptions::Create(layout.Model("m.obj"), nullptr, nullptr);
    // The name steps up out of the model's folder, so the root has to be a folder above it. The
    // setting belongs to these options alone: the later load with the same loader is refused
    // again.
    options.SideFileRoot = layout.Root();
    auto model = loader.LoadModelDefFromStream(&stream, options);
    EXPECT_NE(model->GetMaterial("Outside"), nullptr);
    // Off by default.
    EXPECT_EQ(reader_test::Load(loader, obj, layout.Model("m.obj"))->GetMaterial("Outside"), nullptr);
}

} // namespace
