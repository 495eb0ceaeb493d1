// Images and other documents a COLLADA document names come only from below its folder.

#include "lib/formats/dae/dae_loader.h"

#include "lib/assets/assets_manager.h"
#include "lib/defs/material_def.h"
#include "lib/defs/texture_def.h"
#include "lib/formats/dae/dae_model.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/side_file_table.h"
#include "tests/support/test_support.h"

using namespace vantrel;

namespace {

const std::string& Png = side_file_test::OnePixelPng;

std::string Doc(const std::string& ABody)
{
    return "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">" +
        ABody + "</COLLADA>";
}

std::string Scene(const std::string& ANodes)
{
    return Doc("<library_visual_scenes><visual_scene id=\"S\">" + ANodes + "</visual_scene></library_visual_scenes>");
}

// One loader instance serves every call here, so a load that was refused is followed by further
// loads on the same object. Ownership passes from the general model pointer to one typed for the
// COLLADA model.
std::unique_ptr<TDAEModel> Read(const std::string& ABytes, const std::string& APath)
{
    static TVantrelLoaderDAE loader;
    auto model = reader_test::Load(loader, ABytes, APath);
    return std::unique_ptr<TDAEModel>(dynamic_cast<TDAEModel*>(model.release()));
}

TEST(DAESideFiles, ImageNames)
{
    side_file_test::TLayout layout("dae_side_img", ".png", Png, Png);
    for (const auto& c : layout.Cases()) {
        // The image is reached through the whole chain: material "mat" names effect "fx", its
        // diffuse texture names image "img", and that image's init_from holds the case's name. A
        // break in any link would also give a null texture.
        const std::string doc = Doc("<library_images><image id=\"img\"><init_from>" + c.Name +
            "</init_from></image></library_images>"
            "<library_effects><effect id=\"fx\"><profile_COMMON><technique sid=\"t\"><lambert><diffuse>"
            "<texture texture=\"img\"/></diffuse></lambert></technique></profile_COMMON></effect></library_effects>"
            "<library_materials><material id=\"mat\" name=\"mat\"><instance_effect url=\"#fx\"/></material>"
            "</library_materials>");
        const auto model = Read(doc, layout.Model("doc.dae"));
        TTextureDef* texture = model->GetMaterial("mat")->GetTexture(TColorChannelDef::Diffuse);
        if (c.Read) {
            ASSERT_NE(texture, nullptr) << c.Label;
            ASSERT_NE(texture->AssetRef(), nullptr) << c.Label;
            // rfind with start 0 can match at position 0 only, so this is a prefix test: the
            // stored name must begin with the model's folder.
            EXPECT_EQ(texture->AssetRef()->OriginalFilename().rfind(layout.ModelFolder(), 0), 0u) << c.Label;
            EXPECT_EQ(texture->AssetRef()->OriginalFilename().find("link"), std::string::npos) << c.Label;
        } else {
            // A refused image does not stop the load: the model still arrives and just the texture
            // is absent. Referenced documents, tested below, raise instead.
            EXPECT_EQ(texture, nullptr) << c.Label;
        }
    }
}

TEST(DAESideFiles, ReferencedDocumentNames)
{
    const std::string parts = Scene("<node id=\"Arm\"><translate>1 2 3</translate></node>");
    side_file_test::TLayout layout("dae_side_doc", ".dae", parts, parts);
    for (const auto& c : layout.Cases()) {
        const std::string doc = Scene("<node id=\"N\"><instance_node url=\"" + c.Name + "#Arm\"/></node>");
        if (c.Read) {
            const auto model = Read(doc, layout.Model("main.dae"));
            const TDAEVisualNode* n = model->FindNodeByUrl("#N", true);
            ASSERT_EQ(n->FChildren.size(), 1u) << c.Label;
            // Translations stand in the fourth row of the matrix, so m42 is the y part: 2 out of
            // "1 2 3". This shows that the node's content was read and not just its id.
            EXPECT_FLOAT_EQ(n->FChildren[0]->FTransformation.m42, 2.f) << c.Label;
        } else {
            // The model is read inside the lambda because the refusal is raised during the load
            // itself.
            const std::string message =
                test_support::MessageOf<EVantrelLoaderException>([&] { Read(doc, layout.Model("main.dae")); });
            EXPECT_NE(message.find("side file outside the model's folder refused: "), std::string::npos)
                << c.Label << " -> " << message;
        }
    }

    // A document in a subfolder may name one beside the top document: the top document's
    // folder is the root of every document it leads to.
    reader_test::WriteFile(
        layout.Model("sub/chain.dae"), Scene("<node id=\"C\"><instance_node url=\"../in.dae#Arm\"/></node>"));
    const auto model =
        Read(Scene("<node id=\"N\"><instance_node url=\"sub/chain.dae#C\"/></node>"), layout.Model("main.dae"));
    // Just C is counted under N. The inner reference to ../in.dae is covered as well, since a
    // refusal would have raised before this line.
    ASSERT_EQ(model->FindNodeByUrl("#N", true)->FChildren.size(), 1u);
    // ... and nothing above it.
    reader_test::WriteFile(layout.Model("sub/escape.dae"),
        Scene("<node id=\"E\"><instance_node url=\"../../outside/secret.dae#Arm\"/></node>"));
    // Seen from sub/, the first ".." reaches the top document's folder, which is still allowed,
    // and the second one leaves it.
    EXPECT_NE(test_support::MessageOf<EVantrelLoaderException>([&] {
        Read(Scene("<node id=\"N\"><instance_node url=\"sub/escape.dae#E\"/></node>"), layout.Model("main.dae"));
    }).find("refused"),
        std::string::npos);
}

} // namespace
