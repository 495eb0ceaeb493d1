// Texture files an FBX file names come only from below its folder.

#include "lib/formats/fbx/fbx_loader.h"

#include "lib/assets/assets_manager.h"
#include "lib/defs/material_def.h"
#include "lib/defs/texture_def.h"
#include "tests/formats_fbx/fbx_writer.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/side_file_table.h"
#include "tests/support/test_support.h"

using namespace vantrel;
using namespace fbx_test;

namespace {

// One 1x1 PNG: the texture asset decodes what it imports.
const std::string& FbxSidePng = side_file_test::OnePixelPng;

// The connections run from child to parent: geometry 200 to model 100, model 100 to the root 0,
// material 300 to the model, and texture 400 to the material's DiffuseColor property. A break in
// that chain would leave the material without a texture for a reason other than its file name.
Scene TexturedTriangle(const std::string& ANode, const std::string& AName)
{
    Scene s;
    s.Model(100, "Tri", "Mesh");
    s.Objects.push_back(N("Geometry", {L(200), S(ObjName("g", "Geometry")), S("Mesh")},
        {N("Vertices", {ArrD({0, 0, 0, 1, 0, 0, 0, 1, 0}, true)}), N("PolygonVertexIndex", {ArrI({0, 1, -3})})}));
    s.OO(200, 100);
    s.OO(100, 0);
    s.Object(
        "Material", 300, "M", "Material", "", {N("Properties70", {}, {P("ShadingModel", "KString", {S("Lambert")})})});
    s.OO(300, 100);
    // ANode picks the entry that carries the file name, so each one is tried with no other name
    // beside it.
    s.Object("Texture", 400, "T", "Texture", "", {N(ANode, {S(AName)})});
    s.OP(400, 300, "DiffuseColor");
    return s;
}

TEST(FBXSideFiles, TextureNames)
{
    side_file_test::TLayout layout("fbx_side", ".png", FbxSidePng, FbxSidePng);
    TVantrelLoaderFBX loader;
    for (const char* node : {"RelativeFilename", "Media"}) {
        for (const auto& c : layout.Cases()) {
            auto model = reader_test::Load(loader, TexturedTriangle(node, c.Name).Bytes(), layout.Model("scene.fbx"));
            TMaterialDef* m = model->GetMaterial("MMat");
            ASSERT_NE(m, nullptr) << c.Label;
            TTextureDef* texture = m->GetTexture(TColorChannelDef::Diffuse);
            if (c.Read) {
                ASSERT_NE(texture, nullptr) << node << ": " << c.Label;
                ASSERT_NE(texture->AssetRef(), nullptr);
                // rfind from position 0 can match only at the start, so a result of 0 means the
                // path begins with the model's folder.
                EXPECT_EQ(texture->AssetRef()->OriginalFilename().rfind(layout.ModelFolder(), 0), 0u) << c.Label;
                EXPECT_EQ(texture->AssetRef()->OriginalFilename().find("link"), std::string::npos) << c.Label;
            } else {
                // A refused name costs the texture alone: the model still loads and its material
                // is still there.
                EXPECT_EQ(texture, nullptr) << node << ": " << c.Label;
            }
        }
    }
}

} // namespace
